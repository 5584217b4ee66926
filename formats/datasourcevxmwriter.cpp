// The VXM writer: one layer as a table block, a whole geo set as a new file, and one layer (or every
// layer of a set) saved back into its file (appended, as the file's only table, or in place of its
// blocks among other tables and lines).
//
// A file that exists is written only on the account of the load that read it (formatFiles_
// writeAccounted): the file is still the one read, and every line the save replaces was read whole;
// every other line is kept as the save's own read of the file gives it. Every file is written
// completely in memory first and then replaces the target as a whole (platform_replaceFile), asking
// once more right before the rename whether the file is still the one read. So:
//  - after a kill at any moment the file is the old one or the new one, whole;
//  - after a power cut likewise: the new bytes are on the disk before the rename;
//  - another reader meanwhile reads the old file or the new one, never a part of either; another
//    writer meanwhile (a colleague saving the same file) is not overwritten: the save is refused
//    and the user told that the file changed since the load, the colleague's file kept byte for byte
//    (a write in the last moment between that question and the rename aside).
#include "formats/datasourcevxm.h"

#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/datetime.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "geodata/geommultipart.h"
#include "platform/system.h"

#include <QFile>
#include <climits>
#include <cmath>
#include <exception>
#include <optional>

namespace {

const QString kModule = QStringLiteral("datasourceVxm");

// Line breaks (CR LF, CR or LF) and NUL characters in the names of one table: the reader splits the
// file into lines first and ends the text at a NUL, so each becomes one blank; the table's writer says
// how many names it changed.
int& namesWithBreaks()
{
    static int count = 0;
    return count;
}

QString withoutBreaks(const QString& text)
{
    bool found = false;
    for (QChar c : text)
        found = found || c == u'\r' || c == u'\n' || c == u'\0';
    if (!found)
        return text;
    ++namesWithBreaks();
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;  // CR LF is one break
        clean += (c == u'\r' || c == u'\n' || c == u'\0') ? QChar(u' ') : c;
    }
    return clean;
}

// Names, types, domain values and property names are written as they are unless they hold what the
// line syntax would split or strip: then they go in double quotes with inner quotes doubled, which
// the keyword-line parser reads back unchanged.
QString nameItem(const QString& name)
{
    const QString text = withoutBreaks(name);
    bool needsQuotes = false;
    for (QChar c : text)
        needsQuotes = needsQuotes || c == u',' || c == u';' || c == u'"' || c == u'\t';
    needsQuotes = needsQuotes || text.startsWith(u' ') || text.startsWith(u'=') || text.endsWith(u' ');
    if (!needsQuotes)
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString quotedItem(const QString& text)
{
    QString quoted = withoutBreaks(text);
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString escapedValue(const QString& value)
{
    QString s = strings_encodeXmlChars(value);
    if (s.startsWith(u' '))
        s.replace(0, 1, QStringLiteral("&#32;"));
    if (s.endsWith(u' '))
        s.replace(s.size() - 1, 1, QStringLiteral("&#32;"));
    return s;
}

QString timestamp()
{
    QString program = fileFunc_extractFileName(platform_programPath());
    const qsizetype dot = program.lastIndexOf(u'.');
    if (dot > 0)
        program.truncate(dot);
    return FormatDateTime(u"yyyymmdd\".\"hhnnsszzz", dateTime_now()) + QLatin1Char('-') + program;
}

QString typeLine(int graphicType)
{
    static const char* const names[] = {"POINT", "LINE", "SHAPE", "LABEL", "DIM", "MT", "LEGEND"};
    if (graphicType >= 1 && graphicType <= 7)
        return QStringLiteral("TYPE = %1;").arg(QLatin1String(names[graphicType - 1]));
    return QStringLiteral("TYPE = ATTR;");
}

// The user is told that the file was not saved, and why when the failure says so.
void reportSaveError(const QString& format, const QString& fileName, const std::exception* failure = nullptr)
{
    debugMessage_showUserMessage(formatFiles_saveFailedMessage(format, fileName, failure));
}

}  // namespace

namespace {

using LineWriter = std::function<void(const QString&)>;

// The table's properties with the save's time stamp among them (kept in memory), or the time stamp
// alone.
void writeProperties(TLayer& layer, const LineWriter& writeLine)
{
    const QString stamp = timestamp();
    if (layer.slProperties.isEmpty()) {
        writeLine(QStringLiteral("TABPROPERTY = \"lastsavetimestamp\", \"") + stamp + QStringLiteral("\";"));
        return;
    }
    layer.slProperties.setValue(QStringLiteral("lastsavetimestamp"), stamp);
    for (const QString& entry : layer.slProperties) {
        QString name, value;
        strings_splitNameValue(entry, name, value);
        writeLine(QStringLiteral("TABPROPERTY = ") + quotedItem(name) + QStringLiteral(", \"") +
                  strings_encodeXmlChars(value) + QStringLiteral("\";"));
    }
}

// The columns: one COLUMN line each (with its domain values) once a column has a type, domain values
// or meta information, else their names on one COLUMNS line.
void writeColumns(const TLayer& layer, const LineWriter& writeLine)
{
    if (layer.aColumns.empty()) return;
    bool typed = false, withMeta = false;
    for (const TColumn& c : layer.aColumns) {
        typed = typed || !c.colType.isEmpty() || !c.aDomainValues.empty();
        withMeta = withMeta || !c.colMetaInfo.isEmpty();
    }
    if (!typed && !withMeta) {
        QStringList names;
        for (const TColumn& c : layer.aColumns)
            names.append(nameItem(c.name));
        writeLine(QStringLiteral("COLUMNS = ") + names.join(QStringLiteral(", ")) + QLatin1Char(';'));
        return;
    }
    for (const TColumn& c : layer.aColumns) {
        QString line = QStringLiteral("COLUMN = ") + nameItem(c.name) + QStringLiteral(", ") + quotedItem(c.colType);
        if (withMeta)
            line += QStringLiteral(", ") + quotedItem(c.colMetaInfo);
        writeLine(line + QLatin1Char(';'));
        for (const TDomainValue& d : c.aDomainValues)
            writeLine(QStringLiteral("DOMAINLISTVALUE = ") + quotedItem(d.value) + QStringLiteral(", ") +
                      quotedItem(d.descr) + QLatin1Char(';'));
    }
}

// An element's points, a SUBGEOM line before each part after the first; a point that cannot be
// written is left out.
void writePoints(const TPntArray& pnts, const LineWriter& writeLine)
{
    int part = 0;
    for (size_t i = 0; i < pnts.size(); ++i) {
        const TPnt& p = pnts[i];
        if (i > 0 && p.seqIndex != pnts[i - 1].seqIndex)
            writeLine(QStringLiteral("SUBGEOM = %1;").arg(++part));
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        QString line = QLatin1String(p.isArcPnt ? "ARCPT = " : "POINT = ") + strings_floatToStrPoint(p.x) +
                       QStringLiteral(", ") + strings_floatToStrPoint(p.y);
        if (std::isfinite(p.z) && p.z != 0 && std::fabs(p.z - geoData_missingCoordinate) > 1)
            line += QStringLiteral(", ") + strings_floatToStrPoint(p.z);
        writeLine(line + QLatin1Char(';'));
    }
}

} // namespace

int datasourceVxm_writeTable(TGeoSet& geoSet, int layerIndex, const std::function<void(const QString&)>& writeLine,
                             double clipXl, double clipYl, double clipXh, double clipYh)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size()))
        return 0;
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    namesWithBreaks() = 0;
    writeLine(QStringLiteral("TABLE = ") + nameItem(layer.tableName) + QLatin1Char(';'));
    writeProperties(layer, writeLine);
    writeLine(typeLine(layer.graphicType));
    writeColumns(layer, writeLine);
    if (const int changed = namesWithBreaks(); changed > 0)
        debugMessage_write(kModule, 1,
                           QStringLiteral("Warning: table \"%1\": line breaks in %2 names (table, property, column, "
                                          "type or domain value) written as blanks.")
                               .arg(withoutBreaks(layer.tableName))
                               .arg(changed));

    const bool clip = !std::isnan(clipXl) && !std::isnan(clipYl) && !std::isnan(clipXh) && !std::isnan(clipYh);
    const int count = std::min<int>(layer.elementCount, int(layer.aElements.size()));
    // A layer with a "lasteditstate" column keeps its deleted elements: their state lives in that
    // column, and they are written as they were read.
    const bool keepDeleted = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("lasteditstate")) >= 0;
    int written = 0;
    TPntArray pnts;
    for (int e = 0; e < count; ++e) {
        const TElement& elem = layer.aElements[size_t(e)];
        if (elem.isDeleted && !keepDeleted)
            continue;
        if (clip && !(elem.xl <= clipXh && elem.yl <= clipYh && elem.xh >= clipXl && elem.yh >= clipYl))
            continue;
        QStringList vals;
        for (size_t c = 0; c < layer.aColumns.size(); ++c)
            vals.append(QLatin1Char('"') + escapedValue(geoData_getValue(elem, int(c))) + QLatin1Char('"'));
        writeLine(QStringLiteral("DATA = ") + vals.join(QStringLiteral(", ")) + QLatin1Char(';'));

        geoData_getElemPoints(geoSet, layerIndex, e, pnts);
        if (clip)
            geom_clipToRect(pnts, layer.graphicType == gtShape, clipXl, clipYl, clipXh, clipYh);
        writePoints(pnts, writeLine);
        ++written;
    }
    return written;
}

namespace {

// The account among the layers' that is of the file and allows the write, or else the first one of
// the file (the layers of one read share one; layers of the set read the file more than once have
// several); nullptr when none is of the file.
FormatFileAccountPtr* accountFor(TGeoSet& geoSet, const QString& fileName, const FormatFileDrop& drop)
{
    FormatFileAccountPtr* first = nullptr;
    for (TLayer& layer : geoSet.aLayers) {
        if (!layer.fileAccount || !formatFiles_accountIsFor(*layer.fileAccount, fileName))
            continue;
        if (formatFiles_writeRefusal(layer.fileAccount.get(), fileName, drop).isEmpty())
            return &layer.fileAccount;
        if (!first)
            first = &layer.fileAccount;
    }
    return first;
}

} // namespace

void datasourceVxm_saveGeoSet(TGeoSet& geoSet, const QString& fileName, bool onlyVisibleLayers, double clipXl,
                              double clipYl, double clipXh, double clipYh, FormatFileTarget target)
{
    try {
        QStringList lines;
        QStringList tables;
        auto add = [&lines](const QString& line) { lines.append(line); };
        for (int i = 0; i < int(geoSet.aLayers.size()); ++i) {
            if (onlyVisibleLayers && !geoSet.aLayers[size_t(i)].isDisplay)
                continue;
            datasourceVxm_writeTable(geoSet, i, add, clipXl, clipYl, clipXh, clipYh);
            lines.append(QString());
            tables.append(geoSet.aLayers[size_t(i)].tableName);
        }
        // The file is replaced as a whole: only over a file whose every byte a load of this set read, or
        // over a file the user chose that is read whole now (the user's choice drops its bytes).
        FormatFileDrop drop{tables, true};
        FormatFileAccountPtr none;
        FormatFileAccountPtr* account = accountFor(geoSet, fileName, drop);
        if (!account && target == FormatFileTarget::chosenInDialog) {
            none = formatFiles_accountOfChosenFile(fileName);
            drop = FormatFileDrop{{}, true};
        }
        QString error, refusal;
        if (!formatFiles_writeAccounted(account ? *account : none, fileName, ansi_encodeLines(lines), drop, &error,
                                        &refusal)) {
            if (!refusal.isEmpty()) {
                formatFiles_reportRefusedWrite(kModule, fileName, refusal);
                return;
            }
            throw EFileError(error);
        }
        fileCacheLocal_informFileSave(fileName);
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("Exception save vxm file=%1: %2").arg(fileName, QString::fromLocal8Bit(e.what())));
        reportSaveError(QStringLiteral("Datei \"%s\" kann nicht gespeichert werden."), fileName, &e);
    }
}

namespace {

// The file a layer is saved to: the given name (or the file found for it), else the layer's own
// file, which must exist; empty when there is none.
QString saveTarget(const TLayer& layer, const QString& fileName)
{
    if (fileName.isEmpty()) return fileFunc_findExistingFile(layer.dataFilename);
    const QString existing = fileFunc_findExistingFile(fileName);
    return existing.isEmpty() ? fileName : existing;
}

// The text of a file a layer is saved into, as lines: Windows-1252, or UTF-8 after a byte-order mark.
// The lines hold the file's bytes one character each (the Windows-1252 mapping is one to one), so
// that whatever a save does not replace goes back into the file as it was; only the table's own new
// lines are encoded in the file's encoding.
struct SavedText {
    QStringList lines;
    bool utf8 = false;

    // A line's text, as the reader decodes it.
    QString decoded(const QString& line) const { return utf8 ? QString::fromUtf8(ansi_encode(line)) : line; }
    // A line written by the writer, in the file's encoding.
    QString encoded(const QString& line) const { return utf8 ? ansi_decode(line.toUtf8()) : line; }
    QByteArray bytes(const QStringList& out) const
    {
        return (utf8 ? QByteArray(formatFiles_utf8Bom) : QByteArray()) + ansi_encodeLines(out);
    }
};

// The name of the table a line starts, when it is a TABLE line; nullopt otherwise. A TABLE line
// without a name gives an empty name.
std::optional<QString> tableLineName(const SavedText& text, const QString& line)
{
    if (!datasourceVxm_mayBeTableLine(line))
        return std::nullopt;
    QString keyword;
    TStringList values;
    strings_parseKeywordLine(text.decoded(line), keyword, values);
    if (strings_compareText(keyword, u"table") != 0)
        return std::nullopt;
    return values.at(0);
}

// The lines of the file that a load of the table alone reads: from the table's first TABLE line
// through the blocks right after it that carry the same name (or none), up to the next TABLE line of
// another table. first is -1 when the file lacks the table.
struct TableRun {
    qsizetype first = -1;
    qsizetype end = -1;
};
TableRun findTableRun(const SavedText& text, const QString& tableName)
{
    TableRun run;
    const QStringList& old = text.lines;
    for (qsizetype i = 0; i < old.size(); ++i) {
        const std::optional<QString> name = tableLineName(text, old[i]);
        if (!name)
            continue;
        if (datasourceVxm_developerMode)
            datasourceVxm_appendSaveLog(QStringLiteral("  %1 found in line %2").arg(old[i]).arg(i));
        if (run.first < 0) {
            if (strings_compareText(*name, tableName) == 0)
                run.first = i;
        } else if (!name->isEmpty() && strings_compareText(*name, tableName) != 0) {
            run.end = i;
            break;
        }
    }
    if (run.first >= 0 && run.end < 0)
        run.end = old.size();
    return run;
}

// True when every line of the file outside the run (all of them, for no run) is blank.
bool onlyBlankOutside(const QStringList& old, const TableRun& run)
{
    for (qsizetype i = 0; i < old.size(); ++i)
        if ((i < run.first || i >= run.end) && !old[i].trimmed().isEmpty())
            return false;
    return true;
}

// The lines the file holds after the save: the old ones with the table appended (doAppend, or a file
// that lacks the table), or the table alone when the file holds nothing else but blank lines, or the
// old ones with the table's run of blocks replaced and every other line kept.
QStringList savedLines(const SavedText& text, bool exists, const QStringList& table, const TableRun& run,
                       const QString& target, const QString& tableName, bool doAppend)
{
    const QStringList& old = text.lines;
    if (doAppend) {
        if (datasourceVxm_developerMode)
            datasourceVxm_appendSaveLog(QStringLiteral("  append file."));
        debugMessage_write(kModule, 5, QStringLiteral("append file"));
        debugMessage_write(kModule, 5, QStringLiteral("save vxm file=%1 table=%2").arg(target, tableName));
        QStringList out = old;
        if (exists) out << QString() << QString();
        out += table;
        return out;
    }
    if (onlyBlankOutside(old, run)) {
        if (datasourceVxm_developerMode)
            datasourceVxm_appendSaveLog(QStringLiteral("  rewrite file."));
        debugMessage_write(kModule, 2, QStringLiteral("save vxm file=%1").arg(target));
        return table;
    }
    debugMessage_write(kModule, 5, QStringLiteral("save vxm file=%1").arg(target));
    if (run.first < 0)
        return old + table + QStringList{QString()};
    if (datasourceVxm_developerMode)
        datasourceVxm_appendSaveLog(QStringLiteral("  table to replace ends in line %1").arg(run.end));
    QStringList out = old.mid(0, run.first) + table;
    out.append(QString());
    if (run.end >= old.size())
        out.append(QString());
    return out + old.mid(run.end);
}

// The text of the file the tables are saved into, as the save keeps it (nothing for a new file).
// Throws EFileError when it cannot be read whole: a save never writes from a part of it.
SavedText readSavedText(const QString& target, bool exists)
{
    SavedText text;
    if (!exists)
        return text;
    qint64 cutAt = -1;
    QByteArray bytes = formatFiles_readTextBytes(target, nullptr, &cutAt);
    if (cutAt >= 0)
        throw EFileError(QStringLiteral("\"%1\" is damaged at byte %2").arg(target).arg(cutAt));
    text.utf8 = bytes.startsWith(formatFiles_utf8Bom);
    if (text.utf8)
        bytes.remove(0, qsizetype(sizeof(formatFiles_utf8Bom) - 1));
    TStringList read;
    read.setText(ansi_decode(bytes));
    text.lines = read.items();
    return text;
}

// Writes the lines into the target through the one write of an accounted file, dropping what drop
// says; the account is brought up to the file written. False, with the user told why and nothing
// written, when the write is refused; throws EFileError when it fails.
bool writeAccountedLines(FormatFileAccountPtr& account, const QString& target, const SavedText& text,
                         const QStringList& out, const FormatFileDrop& drop)
{
    QString error, refusal;
    if (formatFiles_writeAccounted(account, target, text.bytes(out), drop, &error, &refusal)) {
        fileCacheLocal_informFileSave(target);
        return true;
    }
    if (refusal.isEmpty())
        throw EFileError(error);
    formatFiles_reportRefusedWrite(kModule, target, refusal);
    return false;
}

// Writes the layer's table into the target file as savedLines puts it together from the file's old
// text. False, with the user told why and nothing written, when the account of the layer's load does
// not allow it (formatFiles_refuseLayerSave: the file is not the one loaded, changed since, was not read
// to its end, or the lines the table replaces hold one the load did not read whole).
bool writeLayerFile(TGeoSet& geoSet, int layerIndex, const QString& target, bool doAppend)
{
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    // An appended table drops nothing of the file.
    const QStringList dropped = doAppend ? QStringList() : QStringList{layer.tableName};
    if (formatFiles_refuseLayerSave(kModule, layer, target, FormatFileDrop{dropped, false}))
        return false;
    const bool exists = fileFunc_fileExists(target);
    const SavedText text = readSavedText(target, exists);
    const TableRun run = doAppend ? TableRun{} : findTableRun(text, layer.tableName);
    QStringList table;
    datasourceVxm_writeTable(
        geoSet, layerIndex, [&](const QString& l) { table.append(text.encoded(l)); }, NAN, NAN, NAN, NAN);
    const QStringList out = savedLines(text, exists, table, run, target, layer.tableName, doAppend);
    return writeAccountedLines(layer.fileAccount, target, text, out, FormatFileDrop{dropped, false});
}

} // namespace

bool datasourceVxm_saveLayers(TGeoSet& geoSet, const QString& fileName, QString* error, bool* refused,
                              FormatFileTarget target)
{
    if (refused)
        *refused = false;
    const auto refuse = [refused] {
        if (refused)
            *refused = true;
        return false;
    };
    try {
        QStringList tables;
        for (const TLayer& layer : geoSet.aLayers)
            tables.append(layer.tableName);
        FormatFileDrop drop{tables, false};
        FormatFileAccountPtr none;
        FormatFileAccountPtr* found = accountFor(geoSet, fileName, drop);
        // A file the user chose that no layer's load read is replaced by the tables alone, on a whole
        // read of it right before the write.
        const bool chosen = !found && target == FormatFileTarget::chosenInDialog;
        if (chosen) {
            none = formatFiles_accountOfChosenFile(fileName);
            drop = FormatFileDrop{{}, true};
        }
        for (const TLayer& layer : geoSet.aLayers)
            if (!chosen && formatFiles_refuseLayerSave(kModule, layer, fileName))
                return refuse();
        FormatFileAccountPtr& account = found ? *found : none;
        if (const QString reason = formatFiles_writeRefusal(account.get(), fileName, drop);
            !reason.isEmpty()) {
            formatFiles_reportRefusedWrite(kModule, fileName, reason);
            return refuse();
        }
        const bool exists = !chosen && fileFunc_fileExists(fileName);
        SavedText text = readSavedText(fileName, exists);
        QStringList out = text.lines;
        for (int l = 0; l < int(geoSet.aLayers.size()); ++l) {
            QStringList table;
            datasourceVxm_writeTable(
                geoSet, l, [&](const QString& line) { table.append(text.encoded(line)); }, NAN, NAN, NAN, NAN);
            if (!exists) {
                // A new file: the tables one after the other, a blank line between two.
                if (l > 0)
                    out.append(QString());
                out += table;
                continue;
            }
            const QString& name = geoSet.aLayers[size_t(l)].tableName;
            out = savedLines(text, true, table, findTableRun(text, name), fileName, name, false);
            text.lines = out;
        }
        if (!writeAccountedLines(account, fileName, text, out, drop))
            return refuse();
        // The chosen file holds the tables written and nothing else (the write noted the tables it
        // replaced, here none).
        if (chosen)
            for (const QString& table : tables)
                account->noteTable(table, QString());
        // The layers saved share the account of the file as it is now.
        const FormatFileAccountPtr written = account;
        for (TLayer& layer : geoSet.aLayers)
            layer.fileAccount = written;
        return true;
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("Exception save vxm file=%1: %2").arg(fileName, QString::fromLocal8Bit(e.what())));
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

bool datasourceVxm_saveLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName, bool doAppend)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size()))
        return false;
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    if (datasourceVxm_developerMode) {
        datasourceVxm_appendSaveLog(QStringLiteral("Save vxm data: table=\"%1\" elems=%2 file=\"%3\"")
                                        .arg(layer.tableName)
                                        .arg(layer.elementCount)
                                        .arg(layer.dataFilename));
        datasourceVxm_makeBackup(layer.dataFilename);
    }
    debugMessage_setProgressText(language_fmtLoadStr(604, {layer.tableName}, QStringLiteral("Speichere Daten...  (%s)")));
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressMax(int(std::min<size_t>(layer.aPoints.size(), INT_MAX)));

    const QString target = saveTarget(layer, fileName);
    if (target.isEmpty()) {
        debugMessage_write(kModule, 1,
                           QStringLiteral("Exception save leg file=%1: target does not exists").arg(layer.dataFilename));
        reportSaveError(QStringLiteral("Datei '%s' kann nicht gespeichert werden."), layer.dataFilename);
        return false;
    }

    bool written = false;
    try {
        written = writeLayerFile(geoSet, layerIndex, target, doAppend);
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("Exception save vxm file=%1: %2").arg(target, QString::fromLocal8Bit(e.what())));
        reportSaveError(QStringLiteral("Datei '%s' kann nicht gespeichert werden."), target, &e);
    }
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
    return written;
}

QString datasourceVxm_makeBackup(const QString& fileName)
{
    const QString source = fileFunc_findExistingFile(fileName);
    if (source.isEmpty())
        return QString();
    const QString base = fileFunc_changeFileExt(source, QStringLiteral(".bak"));
    QString name = base;
    for (int n = 1; QFile::exists(name); ++n)
        name = base + QString::number(n);
    if (!QFile::copy(source, name))
        return QString();
    if (datasourceVxm_developerMode)
        datasourceVxm_appendSaveLog(QStringLiteral("  backup file: %1").arg(name));
    return name;
}

QString datasourceVxm_saveLogFileName()
{
    return fileFunc_getTempFolder() + QStringLiteral("/logDataSave.txt");
}

void datasourceVxm_appendSaveLog(const QString& text)
{
    // The per-run temporary folder is private to the process; a failed log line is not an error of the save.
    formatFiles_appendBytes(datasourceVxm_saveLogFileName(), ansi_encode(text + QStringLiteral("\r\n")));
}
