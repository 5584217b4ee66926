// The saves the user's entries make over files that a share and a colleague share: a legend loaded with
// its data files and its data-structure update (".upd"), the plan-title template loaded and saved, a
// print series loaded and changed (a tick, a page added, all pages switched, sorted, "save as"), an
// answer of the wizard's value mapping and the wizard's settings saved at the end of a run. An input
// chooses the entry, a fault, where it strikes and the files' contents:
//
//     entry=series fault=readerror read=0 at=4096 file=own save=own change=tick
//     <the file under test: data file, template, series or ".ini">
//     ==other==
//     <another program's bytes: what replaces the file, or the other file a "save as" chooses>
//     ==leg==
//     <the legend (entry legend); without it one layer line per table of the data file>
//     ==upd==
//     <the update file (entry legend); without it a new column for the data file's first table>
//
// The first line holds key=value words; a value not known chooses by its bytes, so that every input
// runs. The faults (through the test seams of the one whole-file read and of the accounted write):
//   openfails  the open of a file fails once, at its read number `read` (0: the load's)
//   readerror  that read fails with an input/output error after `at` bytes
//   missing    the file is missing at the load and back at the write
//   replaced   another program replaces the file between the load and the write
//   sametime   the same, with a file of the same size and modification time
//   during     another program writes the file while the save runs, right before the replacement
//   inplace    another program writes the file in place between the load and the write, keeping its
//              size and modification time (a share with coarse times, a tool that keeps the time)
//   stalecopy  (with cache=on) the local file cache holds a copy of the file, and another program
//              writes the file before the load, keeping its size and modification time: the copy
//              looks current and is stale
//   emptycopy  (with cache=on) the cache's copy of the file is empty with the file's time, as a power
//              cut during its making leaves it
// cache=on reads the data files, the template and the update file through the local file cache.
//
// The property, for every file of the entry: it is byte for byte what it was (what another program
// made of it last) and the user was told (a user message, a message box, or, in the wizard, whose log
// window shows them, a trace line of level 0 naming the file), or the write kept every byte its load
// did not account for:
//   legend    a data file written holds every line outside its tables and every item of each table
//             as the file held them (the new columns added), and the load read that very file; the
//             update file is deleted only when every definition in it was read (a comment before its
//             first table aside) and every layer of each table it names holds its columns (of every
//             block of the table) in its data file; the legend itself is never written
//   template  written over its own file: the lines outside the title's tables kept, the load having
//             read that very file;
//             another file chosen in the save dialog holds exactly what a new file would
//   series    the file holds exactly the series with the change, and the load read that very file
//             (another file chosen in "save as": exactly the series)
//   mapping   the file holds its lines as they are at the write, the answer's line in the place of the
//             line that maps the value to a code then, else appended
//   settings  the file holds its lines as they are at the write, the remembered keys set

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "formats/datasourcebinary.h"
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "fuzz/support/formatsfixture.h"
#include "fuzz/support/savedfiles.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importquestions.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/engine/valuemapping.h"
#include "platform/clock.h"
#include "platform/wholefile.h"
#include "printout/plantitle.h"
#include "printout/printseries.h"

namespace {

// ---- the input ----------------------------------------------------------------------------------------

// One of the names, by the value: the name itself, else a choice by its bytes.
int choose(const QByteArray& value, std::initializer_list<const char*> names)
{
    int i = 0;
    for (const char* name : names) {
        if (value == name)
            return i;
        ++i;
    }
    unsigned sum = 0;
    for (const char c : value)
        sum += uchar(c);
    return int(sum % unsigned(names.size()));
}

enum class Entry { legend, templ, series, mapping, settings };
enum class Fault { none, openFails, readError, missing, replaced, sameTime, during, inPlace, staleCopy, emptyCopy };

struct Input {
    Entry entry = Entry::legend;
    Fault fault = Fault::none;
    int read = 0;     // the read of the file that fails (0: the first)
    qint64 at = 0;    // the byte after which it fails
    int file = 0;     // which file of the entry the fault strikes
    int save = 0;     // template, series: 0 its own file, 1 another existing file, 2 a new file
    int change = 0;   // series: tick, add, all, sort, save as
    bool cache = false; // the local file cache is on
    QByteArray main;  // the file under test
    std::optional<QByteArray> other, legend, update;
};

Input parse(const QByteArray& bytes)
{
    Input in;
    const qsizetype eol = bytes.indexOf('\n');
    const QByteArray head = eol < 0 ? bytes : bytes.left(eol);
    QByteArray body = eol < 0 ? QByteArray() : bytes.mid(eol + 1);
    for (const QByteArray& word : head.simplified().split(' ')) {
        const qsizetype eq = word.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = word.left(eq), value = word.mid(eq + 1);
        if (key == "entry")
            in.entry = Entry(choose(value, {"legend", "template", "series", "mapping", "settings"}));
        else if (key == "fault")
            in.fault = Fault(choose(value, {"none", "openfails", "readerror", "missing", "replaced", "sametime", "during",
                                            "inplace", "stalecopy", "emptycopy"}));
        else if (key == "cache")
            in.cache = choose(value, {"off", "on"}) == 1;
        else if (key == "read")
            in.read = std::clamp(value.toInt(), 0, 7);
        else if (key == "at")
            in.at = std::clamp<qint64>(value.toLongLong(), 0, 1 << 20);
        else if (key == "file")
            in.file = choose(value, {"own", "other", "upd", "leg"});
        else if (key == "save")
            in.save = choose(value, {"own", "other", "new"});
        else if (key == "change")
            in.change = choose(value, {"tick", "add", "all", "sort", "saveas"});
    }
    // The parts after the marker lines, in any order; the text before the first is the file under test.
    std::optional<QByteArray>* part = nullptr;
    qsizetype start = 0;
    const auto take = [&](qsizetype end) {
        const QByteArray text = body.mid(start, end - start);
        if (part)
            *part = text;
        else
            in.main = text;
    };
    for (qsizetype at = 0; at <= body.size();) {
        const qsizetype next = body.indexOf('\n', at);
        const qsizetype lineEnd = next < 0 ? body.size() : next;
        QByteArray line = body.mid(at, lineEnd - at);
        if (line.endsWith('\r'))
            line.chop(1);
        std::optional<QByteArray>* marker = line == "==other==" ? &in.other
                                          : line == "==leg=="   ? &in.legend
                                          : line == "==upd=="   ? &in.update
                                                                : nullptr;
        if (marker) {
            // The line end before the marker belongs to the marker.
            qsizetype end = at;
            if (end > start && body[end - 1] == '\n')
                --end;
            if (end > start && body[end - 1] == '\r')
                --end;
            take(end);
            part = marker;
            start = next < 0 ? body.size() : next + 1;
        }
        if (next < 0)
            break;
        at = next + 1;
    }
    take(body.size());
    return in;
}

// ---- what the user was told ---------------------------------------------------------------------------

QStringList& told()
{
    static QStringList texts;
    return texts;
}

void recordUserMessage(const QString& text)
{
    told().append(text);
}

// The wizard shows the trace lines of level 0 in its log window.
void recordTrace(const QString&, int level, const QString& text)
{
    if (level == 0)
        told().append(text);
}

// The message boxes of the print-out, answered as a user would: the names typed, the files chosen.
class Dialogs : public ScriptedDialogService {
public:
    void showMessage(const QString& msg) override
    {
        told().append(msg);
        ScriptedDialogService::showMessage(msg);
    }
};

bool toldAbout(const QString& file)
{
    for (const QString& text : told())
        if (text.contains(file))
            return true;
    return false;
}

QByteArray fileBytes(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- the faults ---------------------------------------------------------------------------------------

// The fault of an input on one file of the entry: the read seam makes the file's `read`-th read fail;
// what another program does to the file happens at between() (once: the load is over) or, for
// "during", right before a save replaces the file. last() is what the file holds when nobody but the
// fault wrote it since.
class FaultOnFile {
public:
    FaultOnFile(const Input& in, const QString& path, const QByteArray& bytes, const QByteArray& other)
        : m_in(in), m_path(path), m_name(QFileInfo(path).fileName()), m_last(bytes), m_other(other)
    {
        if (in.fault == Fault::missing)
            QFile::remove(path);
        if (in.fault == Fault::staleCopy || in.fault == Fault::emptyCopy)
            spoilCopy();
        platform_setReadFaultHook([this](const QString& opened) -> qint64 {
            const QString name = QFileInfo(opened).fileName();
            if (name == m_loadEndsAt)
                between();
            if (name != m_name)
                return -1;
            const int n = m_reads++;
            if (n != m_in.read || (m_in.fault != Fault::openFails && m_in.fault != Fault::readError))
                return -1;
            // A file that ends before that byte is read to its end: the error does not strike.
            if (m_in.fault == Fault::readError && QFileInfo(opened).size() < m_in.at)
                return -1;
            m_fired = true;
            m_firedAtLoad = m_loading && (n == 0 || !m_dataReadFirst);
            return m_in.fault == Fault::openFails ? platform_readFaultAtOpen : m_in.at;
        });
        if (in.fault == Fault::during)
            formatFiles_setBeforeCommitHook([this](const QString& target) {
                if (QFileInfo(target).fileName() == m_name && !m_duringDone) {
                    m_duringDone = true;
                    writeOther();
                }
                return true;
            });
    }
    ~FaultOnFile() { end(); }
    FaultOnFile(const FaultOnFile&) = delete;
    FaultOnFile& operator=(const FaultOnFile&) = delete;

    // The load is over at the first read of that file (the legend's update reads its update file after
    // the layers' data).
    void endLoadAtReadOf(const QString& path) { m_loadEndsAt = QFileInfo(path).fileName(); }
    // The load reads the file's data in its first read; the later reads of the load only probe the
    // file's head for each layer's time stamp, and a fault there leaves what the load read as it is.
    void dataReadFirst() { m_dataReadFirst = true; }

    // The load is over: the file missing at it is back, or another program replaces it.
    void between()
    {
        if (m_betweenDone)
            return;
        m_betweenDone = true;
        m_loading = false;
        if (m_in.fault == Fault::missing) {
            fuzzsupport::writeFile(m_name, m_last);
        } else if (m_in.fault == Fault::replaced) {
            writeOther();
        } else if ((m_in.fault == Fault::inPlace || m_in.fault == Fault::sameTime)
                   && !writeSameSizeAndTime(m_in.fault == Fault::inPlace)) {
            writeOther();
        }
    }

    // The seams are left alone from here on.
    void end()
    {
        platform_setReadFaultHook({});
        formatFiles_setBeforeCommitHook({});
    }

    const QString& path() const { return m_path; }
    const QByteArray& last() const { return m_last; }
    // The fault made a read of the file fail, at the load or later.
    bool fired() const { return m_fired; }
    // What the load read is not what the file holds at the write: it was missing, another program
    // replaced it or writes it during the save, or its read failed.
    bool notAsLoaded() const
    {
        return m_in.fault == Fault::missing || m_in.fault == Fault::replaced || m_in.fault == Fault::sameTime
            || m_in.fault == Fault::during || m_in.fault == Fault::inPlace || m_firedAtLoad || m_copyStale;
    }

private:
    // With the cache on: the cache's copy of the file made, then spoilt as the input says. A stale
    // copy: another program writes the file after the copy was made, keeping its size and time. An
    // empty copy: the copy cut to nothing, with the file's time, as a power cut leaves it.
    void spoilCopy()
    {
        const QString copy = fileCacheLocal_getCachedFile(m_path);
        if (copy == m_path)
            return;
        if (m_in.fault == Fault::staleCopy) {
            m_copyStale = writeSameSizeAndTime(true);
            return;
        }
        struct stat before {};
        if (::stat(QFile::encodeName(m_path).constData(), &before) != 0)
            return;
        QFile::resize(copy, 0);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0);
    }

    // Another program's file of the same size and modification time in the file's place: its last
    // byte changed, written into the same file (inPlace) or as a new file renamed over it. False when
    // the file is empty or cannot be written so.
    bool writeSameSizeAndTime(bool inPlace)
    {
        struct stat before {};
        const QByteArray path = QFile::encodeName(m_path);
        if (m_last.isEmpty() || ::stat(path.constData(), &before) != 0)
            return false;
        QByteArray same = m_last;
        same[same.size() - 1] = char(same[same.size() - 1] ^ 1);
        if (inPlace) {
            QFile file(m_path);
            if (!file.open(QIODevice::ReadWrite) || file.write(same) != same.size())
                return false;
        } else {
            const QString other = fuzzsupport::writeFile(QStringLiteral("other.tmp"), same);
            QFile::remove(m_path);
            QFile::rename(other, m_path);
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, path.constData(), times, 0);
        m_last = same;
        return true;
    }

    void writeOther()
    {
        fuzzsupport::writeFile(m_name, m_other);
        m_last = m_other;
    }

    const Input& m_in;
    QString m_path;
    QString m_name;
    QByteArray m_last;
    QByteArray m_other;
    QString m_loadEndsAt;
    int m_reads = 0;
    bool m_loading = true;
    bool m_fired = false;
    bool m_firedAtLoad = false;
    bool m_dataReadFirst = false;
    bool m_betweenDone = false;
    bool m_duringDone = false;
    bool m_copyStale = false;
};

// The bytes of a file as they are now: what the fault left when it is the file struck, else as written.
QByteArray nowOf(const FaultOnFile& fault, const QString& file, const QByteArray& written)
{
    return file == fault.path() ? fault.last() : written;
}

// A file the user chose in a save dialog that no load read: unchanged, with the user told (unless it
// holds what the save writes), or exactly what the save writes, and then it was read whole right before
// the write, and nobody wrote it while the save ran.
void checkChosenFile(const Input& in, const FaultOnFile& fault, const QString& file, const QByteArray& written,
                     const QByteArray& saved)
{
    const QByteArray now = nowOf(fault, file, written);
    const QByteArray after = fileBytes(file);
    if (after == now) {
        FUZZ_CHECK(saved == now || toldAbout(file), QStringLiteral("%1 was not written, and the user was told nothing").arg(file));
        return;
    }
    FUZZ_CHECK(after == saved, QStringLiteral("%1 holds other than what was saved").arg(file));
    FUZZ_CHECK(file != fault.path() || !(fault.fired() || in.fault == Fault::during),
               QStringLiteral("%1 was written over, though it was not read whole right before").arg(file));
}

// ---- legend and its update ----------------------------------------------------------------------------

const QString kNewColumn = QStringLiteral("fuzz_neu");

void legendEntry(const Input& in)
{
    const bool binary = fuzzsupport::isBinaryLayerFile(in.main);
    const QString ext = binary ? QStringLiteral(".bdf") : QStringLiteral(".vxm");
    const QString data = fuzzsupport::writeFile(QStringLiteral("data") + ext, in.main);
    const QString data2 = fuzzsupport::writeFile(QStringLiteral("data2") + ext, in.main);
    // A picture a row may link to by another computer's path ("Z:\Kanal\Fotos\s3.jpg"): the legend finds it
    // below the data file's folder.
    QDir(fuzzsupport::folder()).mkpath(QStringLiteral("Fotos"));
    fuzzsupport::writeFile(QStringLiteral("Fotos/s3.jpg"), "jpg");

    // The tables of the data file, for the legend and the update made here.
    QStringList tables;
    {
        TGeoSet all;
        geoData_initGeoSet(all);
        if (binary)
            datasourceBinary_loadLayer(all, -1, data);
        else
            datasourceVxm_loadLayer(all, -1, data);
        for (const TLayer& layer : all.aLayers)
            if (!layer.tableName.isEmpty() && !tables.contains(layer.tableName) && tables.size() < 3)
                tables.append(layer.tableName);
        datasourceVxm_freeLineCache();
    }
    QByteArray legendText = in.legend.value_or(QByteArray());
    if (!in.legend)
        for (const QString& table : tables.isEmpty() ? QStringList{QStringLiteral("roads")} : tables)
            legendText += "layer = table=" + table.toUtf8() + ", datafile=data" + ext.toUtf8() + "\r\n";
    const QByteArray updateText =
        in.update.value_or("TABLE = " + (tables.isEmpty() ? QByteArray("roads") : tables[0].toUtf8()) + ";\r\nCOLUMN = "
                           + kNewColumn.toUtf8() + ", \"char(10)\";\r\n");
    const QString legend = fuzzsupport::writeFile(QStringLiteral("net.leg"), legendText);
    const QString update = fuzzsupport::writeFile(QStringLiteral("net_updatedatastructure.upd"), updateText);

    // The fault strikes a data file, the update file or the legend.
    const QString struck = in.file == 1 ? data2 : in.file == 2 ? update : in.file == 3 ? legend : data;
    const QByteArray struckBytes = struck == update ? updateText : struck == legend ? legendText : in.main;
    const QByteArray appended = struck == update || struck == legend ? QByteArray("\r\n")
                              : binary                               ? QByteArray(4, '\0')
                                                                     : QByteArray("\r\nDATA = \"fremd\";\r\n");
    FaultOnFile fault(in, struck, struckBytes, in.other.value_or(struckBytes + appended));
    // The load is over when the update begins.
    fault.endLoadAtReadOf(update);
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    geoLegendLoadLegFile(geoSet, legend, true, true, true);
    fault.between();
    fault.end();
    fuzzsupport::checkGeoSet(geoSet, "legend");

    FUZZ_CHECK(fileBytes(legend) == nowOf(fault, legend, legendText), QStringLiteral("the legend was written"));
    // Each data file: unchanged, or written from the file as it is, the load having read it as it is.
    for (const QString& file : {data, data2}) {
        const QByteArray now = nowOf(fault, file, in.main);
        const QByteArray after = fileBytes(file);
        if (after == now)
            continue;
        FUZZ_CHECK(file != struck || !fault.notAsLoaded(),
                   QStringLiteral("%1 written over, though its load did not read it as it is").arg(file));
        QStringList saved;
        for (const TLayer& layer : geoSet.aLayers)
            if (QFileInfo(layer.dataFilename).fileName() == QFileInfo(file).fileName() && !saved.contains(layer.tableName))
                saved.append(layer.tableName);
        if (binary) {
            FUZZ_CHECK(saved.size() == 1, QStringLiteral("%1 written for %2 tables").arg(file).arg(saved.size()));
            fuzzsupport::checkBdfFile(now, after, saved.value(0), true);
        } else {
            for (const QString& table : fuzzsupport::vxmTableNames(now))
                if (!saved.contains(table, Qt::CaseInsensitive))
                    saved.append(table);
            fuzzsupport::checkVxmFile(now, after, saved, true);
        }
    }
    // The update file: deleted only when every definition in it was read and every layer it names holds
    // its columns in its data file.
    if (QFile::exists(update)) {
        // (An update file missing at the load is not there for it to apply.)
        FUZZ_CHECK(!told().isEmpty() || (struck == update && in.fault == Fault::missing),
                   QStringLiteral("the update file stays, and the user was told nothing"));
        return;
    }
    FUZZ_CHECK(!(struck == update && fault.fired()), QStringLiteral("the update file was deleted after a failed read of it"));
    const QString copy = fuzzsupport::writeFile(QStringLiteral("check.upd"), nowOf(fault, update, updateText));
    TGeoSet named;
    geoData_initGeoSet(named);
    const FormatFileAccountPtr read = datasourceVxm_loadFile(named, copy);
    FUZZ_CHECK(read && formatFiles_accountUnreadDefinitions(*read).isEmpty(),
               QStringLiteral("the update file was deleted, though its definitions cannot be read whole: %1")
                   .arg(read ? formatFiles_accountUnreadDefinitions(*read) : QStringLiteral("no account")));
    datasourceVxm_freeLineCache();
    // The layers of the legend as its load read it (another program may have changed it since), with
    // their data files as they are now.
    const QString legendAsLoaded = fuzzsupport::writeFile(QStringLiteral("check.leg"), legendText);
    TGeoSet back;
    geoData_initGeoSet(back);
    geoLegendLoadLegFile(back, legendAsLoaded, true, true, true);
    for (const TLayer& table : named.aLayers)
        for (const int l : geoLegend_updateLayersOf(back, table.tableName))
            for (const TColumn& column : table.aColumns) {
                const TLayer& layer = back.aLayers[size_t(l)];
                FUZZ_CHECK(geoData_getColIndex(back, l, column.name) >= 0,
                           QStringLiteral("the update file was deleted, but layer %1 in '%2' lacks its column %3")
                               .arg(layer.tableName, layer.dataFilename, column.name));
            }
}

// ---- the plan-title template --------------------------------------------------------------------------

const QByteArray kOtherTemplate = "// Plantitel eines Kollegen\r\nTABLE = fremd;\r\nTYPE = POINT;\r\nCOLUMNS = id;\r\n"
                                  "DATA = \"1\";\r\nPOINT = 1, 2;\r\n";

void templateEntry(const Input& in)
{
    const QString own = fuzzsupport::writeFile(QStringLiteral("title.ptf"), in.main);
    const QByteArray otherBytes = in.other.value_or(kOtherTemplate);
    const QString other = fuzzsupport::writeFile(QStringLiteral("other.ptf"), otherBytes);
    const QString fresh = fuzzsupport::folder() + QStringLiteral("/new.ptf");
    const QString target = in.save == 0 ? own : in.save == 1 ? other : fresh;

    TGeoSet mapSet, titleSet;
    geoData_initGeoSet(mapSet);
    geoData_initGeoSet(titleSet);
    PlanTitleWindowState state;
    state.mapSet = &mapSet;
    state.titleSet = &titleSet;
    state.hooks.createDefaultTitle = [](TGeoSet& title, TGeoSet&) {
        const int l = geoData_addLayer(title);
        title.aLayers[size_t(l)].tableName = QStringLiteral("cadline");
    };
    Dialogs dialogs;
    ScopedDialogService scope(&dialogs);

    // The fault strikes the template or the other file.
    const QString struck = in.file == 1 ? other : own;
    const QByteArray struckBytes = struck == other ? otherBytes : in.main;
    FaultOnFile fault(in, struck, struckBytes,
                      in.other && struck == own ? *in.other : struckBytes + "\r\nTABLE = fremd;\r\nDATA = \"1\";\r\n");
    fault.dataReadFirst();
    dialogs.answerText(own);
    planTitle_loadTemplate(state);
    fault.between();
    dialogs.answerText(target);
    const bool saved = planTitle_saveTemplate(state);
    fault.end();
    fuzzsupport::checkGeoSet(titleSet, "title");

    // What the title writes into a new file.
    const QString asNewFile = fuzzsupport::folder() + QStringLiteral("/asnew.ptf");
    planTitle_writeTemplateFile(titleSet, asNewFile, nullptr, nullptr, FormatFileTarget::chosenInDialog);
    const QByteArray asNew = fileBytes(asNewFile);

    const QByteArray ownNow = nowOf(fault, own, in.main);
    const QByteArray ownAfter = fileBytes(own);
    if (target != own) {
        FUZZ_CHECK(ownAfter == ownNow, QStringLiteral("the template's own file was written by a save into another"));
    } else if (ownAfter == ownNow) {
        FUZZ_CHECK(saved || toldAbout(own), QStringLiteral("the template was not saved, and the user was told nothing"));
    } else {
        FUZZ_CHECK(saved, QStringLiteral("a save that failed changed the template"));
        FUZZ_CHECK(struck != own || !fault.notAsLoaded(),
                   QStringLiteral("the template was written over, though its load did not read it as it is"));
        // The title's tables are the template's as the load read them whole (moved to the corner, texts
        // typed as such): they are written as the title holds them, every other line as it was.
        QStringList tables;
        for (const TLayer& layer : titleSet.aLayers)
            tables.append(layer.tableName);
        fuzzsupport::checkVxmOutside(ownNow, ownAfter, tables);
    }
    if (target == other)
        checkChosenFile(in, fault, other, otherBytes, asNew);
    else
        FUZZ_CHECK(fileBytes(other) == nowOf(fault, other, otherBytes), QStringLiteral("a file no save chose was written"));
    if (target == fresh)
        checkChosenFile(in, fault, fresh, QByteArray(), asNew);
}

// ---- the print series ---------------------------------------------------------------------------------

const QByteArray kOtherSeries = "// Druckserie eines Kollegen\r\n"
                                "PLOTPAGE = Name=\"K\", pageX=\"1.000\", pageY=\"2.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n";

void seriesEntry(const Input& in)
{
    const QString legend = fuzzsupport::writeFile(QStringLiteral("net.leg"), {});
    const QString own = fuzzsupport::writeFile(QStringLiteral("net.psd"), in.main);
    const QByteArray otherBytes = in.other.value_or(kOtherSeries);
    const QString other = fuzzsupport::writeFile(QStringLiteral("other.psd"), otherBytes);
    const QString fresh = fuzzsupport::folder() + QStringLiteral("/new.psd");
    const bool saveAs = in.change == 4;
    const QString target = !saveAs || in.save == 0 ? own : in.save == 1 ? other : fresh;

    TGeoSet mapSet;
    geoData_initGeoSet(mapSet);
    mapSet.activeLoadedLegFilename = legend;
    mapSet.drawScreenXH = 600;
    mapSet.drawScreenYH = 800;
    mapSet.scalePixelToMeter = 6;
    PrintSeriesState state;
    state.mapSet = &mapSet;
    Dialogs dialogs;
    ScopedDialogService scope(&dialogs);

    // The fault strikes the series or the other file.
    const QString struck = in.file == 1 ? other : own;
    const QByteArray struckBytes = struck == other ? otherBytes : in.main;
    FaultOnFile fault(in, struck, struckBytes,
                      in.other && struck == own
                          ? *in.other
                          : struckBytes + "\r\nPLOTPAGE = Name=\"Fremd\", pageX=\"1\", pageY=\"2\", pageScale=\"500\";\r\n");
    printSeries_loadFile(state, own);
    const std::vector<TPlotSeriePage> loadedPages = state.pages;
    const std::vector<PrintSeriesKeptLine> loadedKept = state.keptLines;
    fault.between();

    const int k = state.pages.empty() ? -1 : int(size_t(in.read + in.at) % state.pages.size());
    switch (in.change) {
    case 0:
        if (k >= 0) {
            printSeries_itemClicked(state, k, !state.pages[size_t(k)].enabled);
            break;
        }
        [[fallthrough]];
    case 1:
        dialogs.answerText(QStringLiteral("Neu"));
        printSeries_addCurrentArea(state, 11, 12, QStringLiteral("1:200"));
        break;
    case 2:
        printSeries_setAllEnabled(state, k >= 0 && !state.pages[size_t(k)].enabled);
        break;
    case 3:
        printSeries_sortByName(state);
        break;
    default:
        dialogs.answerText(target);
        printSeries_saveAsWithDialog(state);
        break;
    }
    fault.end();
    const QByteArray series = printSeries_fileBytes(state.pages, state.keptLines);

    // The series' own file: unchanged (and the user told when the change needed a write), or the series
    // over the very file its load read whole.
    const QByteArray ownNow = nowOf(fault, own, in.main);
    const QByteArray ownAfter = fileBytes(own);
    if (target != own) {
        FUZZ_CHECK(ownAfter == ownNow, QStringLiteral("the series' own file was written by a save into another"));
    } else if (ownAfter == ownNow) {
        FUZZ_CHECK(series == ownNow || toldAbout(own), QStringLiteral("the change was not saved, and the user was told nothing"));
    } else {
        FUZZ_CHECK(ownAfter == series, QStringLiteral("the file holds other than the series"));
        const QString copy = fuzzsupport::writeFile(QStringLiteral("check.psd"), ownNow);
        PrintSeriesState read;
        printSeries_loadFile(read, copy);
        bool sameRead = read.pages.size() == loadedPages.size() && read.keptLines == loadedKept;
        for (size_t i = 0; sameRead && i < loadedPages.size(); ++i)
            sameRead = read.pages[i] == loadedPages[i] && read.pages[i].sourceLine == loadedPages[i].sourceLine;
        FUZZ_CHECK(sameRead && (struck != own || !fault.notAsLoaded()),
                   QStringLiteral("the series was written over a file its load did not read as it is (%1 pages loaded, "
                                  "%2 in the file)")
                       .arg(loadedPages.size())
                       .arg(read.pages.size()));
    }
    if (target == other)
        checkChosenFile(in, fault, other, otherBytes, series);
    else
        FUZZ_CHECK(fileBytes(other) == nowOf(fault, other, otherBytes), QStringLiteral("a file no save chose was written"));
    if (target == fresh)
        checkChosenFile(in, fault, fresh, QByteArray(), series);
}

// ---- the wizard: a value mapping answered, the settings saved -------------------------------------------

class Answering : public ImportQuestions {
public:
    std::optional<QString> askValueMapping(const ValueMappingQuestion&) override
    {
        asked = true;
        return QStringLiteral("77");
    }
    bool asked = false;
};

// The lines as the wizard reads them, each as Windows-1252 gives it back.
QStringList linesOf(const QByteArray& bytes)
{
    const QString copy = fuzzsupport::writeFile(QStringLiteral("check.ini"), bytes);
    QStringList lines;
    for (const QString& line : importSettings_readLines(copy))
        lines.append(ansi_decode(ansi_encode(line)));
    return lines;
}

void wizardEntry(const Input& in)
{
    const QString ini = fuzzsupport::writeFile(QStringLiteral("Inspex.ini"), in.main);
    FaultOnFile fault(in, ini, in.main, in.other.value_or(in.main + "\r\nlookup.fremd.spalte.wert=1\r\n"));
    const QString key = valueMapping_key(QStringLiteral("fuzz"), QStringLiteral("spalte"), QStringLiteral("wert"));
    bool written = false;
    bool needed = true;
    ImportSettingsRemembered values;
    values.kavenodatabase = QStringLiteral("/fuzz/kanal.gdb");
    values.qualifier = QStringLiteral("dbo");
    if (in.entry == Entry::mapping) {
        Answering questions;
        ValueMapping mapping(ini, questions, [](const QString&, const QString&) {
            return std::optional<TStringList>(TStringList(QStringList{QStringLiteral("77=Fuzz")}));
        });
        mapping.load();
        fault.between();
        mapping.getLookp(QStringLiteral("fuzz"), QStringLiteral("spalte"), QStringLiteral("wert"));
        needed = questions.asked;
    } else {
        importSettings_load(ini);
        fault.between();
        written = importSettings_save(ini, values);
    }
    fault.end();

    const QByteArray now = fault.last();
    const QByteArray after = fileBytes(ini);
    FUZZ_CHECK(in.entry == Entry::mapping || written || after == now,
               QStringLiteral("a save of the settings that failed changed the file"));
    if (after == now && !written) {
        FUZZ_CHECK(!needed || toldAbout(ini), QStringLiteral("the file was not written, and the user was told nothing"));
        return;
    }
    QStringList expected = linesOf(now);
    if (in.entry == Entry::mapping) {
        // The answer in the place of the line that maps the value to a code at the write (another
        // copy's answer, or the file's line that a failed read at the start hid), else appended.
        const TStringList lines(expected);
        qsizetype at = -1;
        for (qsizetype i = 0; i < lines.count() && at < 0; ++i)
            if (strings_compareText(lines.name(i), key) == 0 && !lines.valueFromIndex(i).isEmpty())
                at = i;
        if (at < 0)
            expected.append(key + QStringLiteral("=77"));
        else
            expected[at] = key + QStringLiteral("=77");
    } else {
        TStringList lines(expected);
        importSettings_applyRemembered(lines, values);
        expected = lines.items();
    }
    for (QString& line : expected)
        line = ansi_decode(ansi_encode(line));
    FUZZ_CHECK(linesOf(after) == expected,
               QStringLiteral("the file holds %1 lines, not its %2 lines as they are at the write with the change")
                   .arg(linesOf(after).size())
                   .arg(expected.size()));
}

} // namespace

void fuzzsupport::setUp()
{
    initializeFormats();
    // The saves' time stamps: a save and the same save into a new file write the same bytes.
    static ManualClock clock(QDateTime(QDate(2026, 3, 7), QTime(9, 30)));
    platform_setClock(&clock);
    debugMessage_setUserMessageCallback(recordUserMessage);
    debugMessage_setMessageCallback(recordTrace);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput)
        return -1;
    fuzzsupport::resetFormats();
    planTitle_initialize();
    told().clear();
    const Input in = parse(fuzzsupport::bytes(data, size));
    fileCacheLocal_setCacheFolder(in.cache ? fuzzsupport::folder() + QStringLiteral("/localcache") : QString());
    switch (in.entry) {
    case Entry::legend: legendEntry(in); break;
    case Entry::templ: templateEntry(in); break;
    case Entry::series: seriesEntry(in); break;
    case Entry::mapping:
    case Entry::settings: wizardEntry(in); break;
    }
    platform_setReadFaultHook({});
    formatFiles_setBeforeCommitHook({});
    datasourceVxm_freeLineCache();
    fileCacheLocal_setCacheFolder(QString());
    return 0;
}
