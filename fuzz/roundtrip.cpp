// The save round trip of the formats a layer is saved back into: an input is a binary layer file
// (".bdf", told by its version tag) or else VXM text (".vxm"; plan titles are VXM text too). Each
// table of the file, and one that the file lacks, is loaded alone into a layer as a legend's layer is
// (the layer names the table and the file); then, each time from the input as it was:
//   1. the layer is saved back unchanged into its file;
//   2. the legend's data-structure update adds a column to the layer.
//
// Checks, the rule of every saver: either the file keeps every byte (the save was refused), or
//   - a new load of the table gives the same elements (deleted ones among them), values and points,
//     and the new column, empty;
//   - what the file held outside the table is still there: the lines around the table's blocks of a
//     VXM file (line by line, blank lines aside); for a binary file, which holds one table per file,
//     the file held the table's block and nothing else;
//   - the saved table holds everything the file held of it, read without the reader: each item of
//     each line of a VXM table block (values, names, types, domain values, properties, anything after
//     the closing ";"), or the type, columns, element lines and point records of a binary block.
// With an input of a few hundred bytes or more, the VXM case is also loaded through a read that fails
// halfway (a flaky share): the save that follows must be refused. And each table is loaded while its
// open fails once, while the file is missing (it is back before the save), and before another program
// changes the file: then neither the save nor the update may change the file.

#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/datasourcebinary.h"
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "foundation/ansi.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"
#include "platform/wholefile.h"

namespace {

const QString kNewColumn = QStringLiteral("roundtrip_new");
const QString kMissingTable = QStringLiteral("roundtrip_missing");

bool isBinary(const QByteArray& bytes)
{
    QByteArray tag("\x08\x00\x00\x00", 4);
    for (char16_t c : std::u16string_view(datasourceBinary_versionTag))
        tag += QByteArray(1, char(c)) + QByteArray(1, '\0');
    return bytes.startsWith(tag);
}

// ---- the layer as loaded --------------------------------------------------------------------------

struct ElementState {
    bool deleted = false;
    QStringList values;
    TPntArray points;
};

struct LayerState {
    int graphicType = 0;
    QStringList columns;
    std::vector<ElementState> elements;
};

LayerState stateOf(TGeoSet& geoSet, int layerIndex)
{
    LayerState s;
    const TLayer& l = geoSet.aLayers[size_t(layerIndex)];
    s.graphicType = l.graphicType;
    for (const TColumn& c : l.aColumns)
        s.columns.append(c.name);
    const int n = std::min<int>(l.elementCount, int(l.aElements.size()));
    for (int e = 0; e < n; ++e) {
        ElementState es;
        es.deleted = l.aElements[size_t(e)].isDeleted;
        for (int c = 0; c < int(l.aColumns.size()); ++c)
            es.values.append(geoData_getValue(l.aElements[size_t(e)], c));
        geoData_getElemPoints(geoSet, layerIndex, e, es.points);
        s.elements.push_back(es);
    }
    return s;
}

bool samePoint(const TPnt& a, const TPnt& b)
{
    // The writer writes a coordinate with 15 significant digits.
    auto same = [](double x, double y) {
        return std::memcmp(&x, &y, sizeof x) == 0 || x == y
            || (std::isfinite(x) && std::isfinite(y) && std::abs(x - y) <= 1e-14 * std::max(std::abs(x), std::abs(y)));
    };
    return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) && a.isArcPnt == b.isArcPnt && a.seqIndex == b.seqIndex;
}

// The layer loaded again from the saved file against the layer before the save (with the new column
// when the update added it).
void checkReloaded(const LayerState& before, const LayerState& after, const QString& table, bool withNewColumn)
{
    QStringList columns = before.columns;
    if (withNewColumn && !columns.contains(kNewColumn))
        columns.append(kNewColumn);
    FUZZ_CHECK(after.columns == columns, QStringLiteral("table %1: columns %2 read back as %3")
                                             .arg(table, columns.join(u','), after.columns.join(u',')));
    FUZZ_CHECK(
        after.graphicType == before.graphicType,
        QStringLiteral("table %1: type %2 read back as %3").arg(table).arg(before.graphicType).arg(after.graphicType));
    FUZZ_CHECK(after.elements.size() == before.elements.size(), QStringLiteral("table %1: %2 elements read back as %3")
                                                                    .arg(table)
                                                                    .arg(before.elements.size())
                                                                    .arg(after.elements.size()));
    for (size_t e = 0; e < std::min(before.elements.size(), after.elements.size()); ++e) {
        const ElementState& a = before.elements[e];
        const ElementState& b = after.elements[e];
        FUZZ_CHECK(a.deleted == b.deleted,
                   QStringLiteral("table %1, element %2: deleted state changed").arg(table).arg(e));
        // The columns read back are those before (checked above), in their places: a name may be
        // given twice.
        for (int c = 0; c < int(before.columns.size()); ++c) {
            const QString value = b.values.value(c);
            FUZZ_CHECK(value == a.values.value(c),
                       QStringLiteral("table %1, element %2, column %3: '%4' read back as '%5'")
                           .arg(table)
                           .arg(e)
                           .arg(before.columns[c], a.values.value(c), value));
        }
        if (withNewColumn && !before.columns.contains(kNewColumn)) {
            const qsizetype at = after.columns.indexOf(kNewColumn);
            FUZZ_CHECK(at < 0 || b.values.value(at).isEmpty(),
                       QStringLiteral("table %1, element %2: the new column holds '%3'")
                           .arg(table)
                           .arg(e)
                           .arg(b.values.value(at)));
        }
        bool samePoints = a.points.size() == b.points.size();
        for (size_t p = 0; samePoints && p < a.points.size(); ++p)
            samePoints = samePoint(a.points[p], b.points[p]);
        FUZZ_CHECK(samePoints, QStringLiteral("table %1, element %2: %3 points read back as %4 other ones")
                                   .arg(table)
                                   .arg(e)
                                   .arg(a.points.size())
                                   .arg(b.points.size()));
    }
}

// ---- VXM text, read without the reader --------------------------------------------------------------

QStringList vxmLines(const QByteArray& bytes)
{
    const QByteArrayView bom(formatFiles_utf8Bom);
    if (bytes.startsWith(bom))
        return text_splitLines(QString::fromUtf8(QByteArrayView(bytes).sliced(bom.size())));
    return text_splitLines(ansi_decode(bytes));
}

std::optional<QString> tableName(const QString& line)
{
    QString keyword;
    TStringList values;
    strings_parseKeywordLine(line, keyword, values);
    if (strings_compareText(keyword, u"table") != 0)
        return std::nullopt;
    return values.at(0);
}

// The table's blocks as a save replaces them: its first TABLE line up to the next TABLE line of
// another name; first -1 when the file lacks the table.
std::pair<qsizetype, qsizetype> vxmRun(const QStringList& lines, const QString& table)
{
    qsizetype first = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QString> name = tableName(lines[i]);
        if (!name)
            continue;
        if (first < 0 && strings_compareText(*name, table) == 0)
            first = i;
        else if (first >= 0 && !name->isEmpty() && strings_compareText(*name, table) != 0)
            return {first, i};
    }
    return {first, first < 0 ? -1 : lines.size()};
}

QStringList nonBlank(const QStringList& lines)
{
    QStringList out;
    for (const QString& l : lines)
        if (!l.trimmed().isEmpty())
            out.append(l);
    return out;
}

bool isPointLine(const QString& line)
{
    const QString t = line.trimmed();
    return t.startsWith(u"POINT", Qt::CaseInsensitive) || t.startsWith(u"ARCPT", Qt::CaseInsensitive)
        || t.startsWith(u"SUBGEOM", Qt::CaseInsensitive);
}

// What the lines of a table's blocks hold, item by item, with how often each stands there. Point
// lines are compared through the elements. A TYPE, TABPROPERTY or COLUMNS line that repeats one before
// it holds nothing more (the load takes it as the same), so it counts once.
QHash<QString, int> vxmItems(const QStringList& lines)
{
    QHash<QString, int> items;
    QSet<QString> repeatable;
    const QChar sep(0x1f);
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty() || isPointLine(line))
            continue;
        QString keyword;
        TStringList values;
        strings_parseKeywordLine(line, keyword, values);
        const QString k = text_lowerAZ(keyword);
        QStringList v = values.items();
        if (k == u"table") {
            v.removeFirst();
        } else if (k == u"tabproperty") {
            if (text_lowerAZ(v.value(0)) == u"lastsavetimestamp")
                continue;
            if (!v.isEmpty())
                v[0] = text_lowerAZ(v[0]);
            if (v.size() > 1)
                v[1] = strings_decodeXmlChars(v[1]);
        } else if (k == u"type") {
            for (QString& t : v)
                t = t.toUpper();
            if (v == QStringList{QStringLiteral("ATTR")})
                continue;
        } else if (k == u"data") {
            for (QString& value : v)
                value = strings_decodeXmlChars(value);
            while (!v.isEmpty() && v.last().isEmpty())
                v.removeLast();
        }
        // The line parser keeps a tab only in a line's last place: written back inside a line, it
        // reads as a blank (a value's tab is written as a character reference and read back as such).
        for (QString& item : v)
            item.replace(u'\t', u' ');
        if (k == u"columns") {
            if (repeatable.contains(k + sep + v.join(sep)))
                continue;
            repeatable.insert(k + sep + v.join(sep));
            for (const QString& name : v)
                ++items[QStringLiteral("column") + sep + name];
            continue;
        } else if (k == u"column") {
            ++items[QStringLiteral("column") + sep + v.value(0)];
            if (v.size() > 1 && !v[1].isEmpty())
                ++items[QStringLiteral("coltype") + sep + v[0] + sep + v[1]];
            if (v.size() > 2 && !v[2].isEmpty())
                ++items[QStringLiteral("colmeta") + sep + v[0] + sep + v[2]];
            v = v.mid(3);
            if (v.isEmpty())
                continue;
        } else if (k == u"domainlistvalue") {
            if (v.size() == 1)
                v.append(v[0]);
        }
        if (k == u"table" && v.isEmpty())
            continue;
        if (k == u"type" || k == u"tabproperty") {
            if (repeatable.contains(k + sep + v.join(sep)))
                continue;
            repeatable.insert(k + sep + v.join(sep));
        }
        ++items[k + sep + v.join(sep)];
    }
    return items;
}

void checkVxmFile(const QByteArray& input, const QByteArray& saved, const QString& table)
{
    const QStringList a = vxmLines(input);
    const QStringList b = vxmLines(saved);
    const auto [aFirst, aEnd] = vxmRun(a, table);
    const auto [bFirst, bEnd] = vxmRun(b, table);
    FUZZ_CHECK(bFirst >= 0, QStringLiteral("table %1 not in the saved file").arg(table));
    if (bFirst < 0)
        return;
    QStringList aOutside = a, bOutside = b.mid(0, bFirst) + b.mid(bEnd);
    if (aFirst >= 0)
        aOutside = a.mid(0, aFirst) + a.mid(aEnd);
    FUZZ_CHECK(nonBlank(aOutside) == nonBlank(bOutside),
               QStringLiteral("table %1: the lines outside the table changed (%2 lines before, %3 after)")
                   .arg(table)
                   .arg(nonBlank(aOutside).size())
                   .arg(nonBlank(bOutside).size()));
    if (aFirst < 0)
        return;
    const QHash<QString, int> before = vxmItems(a.mid(aFirst, aEnd - aFirst));
    const QHash<QString, int> after = vxmItems(b.mid(bFirst, bEnd - bFirst));
    for (auto it = before.begin(); it != before.end(); ++it) {
        QString shown = it.key();
        shown.replace(QChar(0x1f), u'|');
        FUZZ_CHECK(after.value(it.key()) >= it.value(),
                   QStringLiteral("table %1: '%2' (%3 times in the file) written %4 times")
                       .arg(table, shown)
                       .arg(it.value())
                       .arg(after.value(it.key())));
    }
}

// ---- binary layer file, read without the reader ----------------------------------------------------

struct BdfBlock {
    QString name;
    qint32 type = 0;
    QStringList columns;
    qint32 elementCount = 0;
    QString text;
    std::vector<TPnt> points;
};

// The file's blocks; complete: the file is the version, whole blocks and the end mark, nothing else.
struct BdfFile {
    std::vector<BdfBlock> blocks;
    bool complete = false;
};

BdfFile parseBdf(const QByteArray& bytes)
{
    BdfFile file;
    qint64 pos = 0;
    auto int32 = [&](qint64 at, bool& ok) -> qint32 {
        if (at < 0 || at + 4 > bytes.size()) {
            ok = false;
            return 0;
        }
        return qFromLittleEndian<qint32>(bytes.constData() + at);
    };
    auto string = [&](qint64& at, qint64 end, bool& ok) -> QString {
        const qint32 n = int32(at, ok);
        if (!ok || n < 0 || at + 4 + qint64(n) * 2 > end) {
            ok = false;
            return {};
        }
        QString s(n, Qt::Uninitialized);
        for (qint32 i = 0; i < n; ++i)
            s[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + at + 4 + 2 * qint64(i)));
        at += 4 + qint64(n) * 2;
        return s;
    };
    bool ok = true;
    string(pos, bytes.size(), ok);
    while (ok) {
        const qint32 length = int32(pos, ok);
        if (!ok)
            break;
        if (length == 0) {
            file.complete = pos + 4 == bytes.size();
            break;
        }
        const qint64 end = pos + length;
        if (length < 28 || end > bytes.size())
            break;
        qint64 at = pos + 4;
        BdfBlock block;
        block.name = string(at, end, ok);
        block.type = int32(at, ok);
        at += 4;
        const qint32 columns = int32(at, ok);
        at += 4;
        for (qint32 c = 0; ok && c < columns && c < 100000; ++c)
            block.columns.append(string(at, end, ok));
        block.elementCount = int32(at, ok);
        at += 4;
        const qint32 units = int32(at, ok);
        if (!ok || units < 0 || at + 4 + qint64(units) * 2 > end)
            break;
        block.text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + at + 4), units);
        at += 4 + qint64(units) * 2;
        const qint32 points = int32(at, ok);
        at += 4;
        if (!ok || points < 0 || at + qint64(points) * geoData_storedPntSize != end)
            break;
        for (qint32 p = 0; p < points; ++p)
            block.points.push_back(geoData_decodePnt(bytes.constData() + at + qint64(p) * geoData_storedPntSize));
        file.blocks.push_back(block);
        pos = end;
    }
    return file;
}

QStringList columnPairs(const QStringList& columns)
{
    QStringList out;
    for (const QString& c : columns)
        out.append(c.contains(u';') ? c : c + u';');
    return out;
}

QStringList elementLines(const BdfBlock& block)
{
    QStringList lines = block.text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void checkBdfFile(const QByteArray& input, const QByteArray& saved, const QString& table, bool withNewColumn)
{
    const BdfFile a = parseBdf(input);
    const BdfFile b = parseBdf(saved);
    FUZZ_CHECK(b.complete && b.blocks.size() == 1,
               QStringLiteral("table %1: the saved file is no file of one block").arg(table));
    // One table per file: the file held nothing but the table's block, read whole.
    FUZZ_CHECK(a.complete && a.blocks.size() <= 1
                   && (a.blocks.empty() || strings_compareText(a.blocks[0].name, table) == 0),
               QStringLiteral("table %1: a file of %2 blocks%3 was replaced by one block")
                   .arg(table)
                   .arg(a.blocks.size())
                   .arg(a.complete ? QString() : QStringLiteral(" and bytes no block holds")));
    if (a.blocks.size() != 1 || b.blocks.size() != 1)
        return;
    const BdfBlock& x = a.blocks[0];
    const BdfBlock& y = b.blocks[0];
    FUZZ_CHECK(x.type == y.type,
               QStringLiteral("table %1: graphic type %2 written as %3").arg(table).arg(x.type).arg(y.type));
    QStringList columns = columnPairs(x.columns);
    if (withNewColumn)
        columns.append(kNewColumn + u';');
    FUZZ_CHECK(
        columnPairs(y.columns).mid(0, columns.size()) == columns,
        QStringLiteral("table %1: columns %2 written as %3").arg(table, columns.join(u','), y.columns.join(u',')));
    const QStringList xl = elementLines(x);
    const QStringList yl = elementLines(y);
    FUZZ_CHECK(yl.size() >= xl.size(),
               QStringLiteral("table %1: %2 element lines written as %3").arg(table).arg(xl.size()).arg(yl.size()));
    if (!withNewColumn)
        for (qsizetype i = 0; i < std::min(xl.size(), yl.size()); ++i)
            FUZZ_CHECK(
                xl[i] == yl[i],
                QStringLiteral("table %1: element line %2 '%3' written as '%4'").arg(table).arg(i).arg(xl[i], yl[i]));
    bool samePoints = x.points.size() == y.points.size();
    for (size_t p = 0; samePoints && p < x.points.size(); ++p)
        samePoints = samePoint(x.points[p], y.points[p]) && x.points[p].elemIndex == y.points[p].elemIndex;
    FUZZ_CHECK(samePoints, QStringLiteral("table %1: %2 point records written as %3 other ones")
                               .arg(table)
                               .arg(x.points.size())
                               .arg(y.points.size()));
}

// ---- the round trip ---------------------------------------------------------------------------------

QByteArray fileBytes(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A geo set with one layer for the table in the file, loaded as a legend's layer is.
int loadTable(TGeoSet& geoSet, const QString& file, const QString& table, bool binary)
{
    geoData_initGeoSet(geoSet);
    const int l = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(l)];
    layer.layerName = table;
    layer.tableName = table;
    layer.dataFilename = file;
    datasourceVxm_freeLineCache();
    if (binary)
        datasourceBinary_loadLayer(geoSet, l, QString());
    else
        datasourceVxm_loadLayer(geoSet, l, QString());
    fuzzsupport::checkLoadedGeoSet(geoSet, "table");
    return l;
}

void checkSaved(const QByteArray& input, const QString& file, const QString& table, bool binary,
                const LayerState& before, bool withNewColumn)
{
    const QByteArray saved = fileBytes(file);
    if (saved == input)
        return; // refused, or nothing to change
    TGeoSet back;
    const int l = loadTable(back, file, table, binary);
    checkReloaded(before, stateOf(back, l), table, withNewColumn);
    if (binary)
        checkBdfFile(input, saved, table, withNewColumn);
    else
        checkVxmFile(input, saved, table);
}

void roundTrip(const QByteArray& input, const QString& file, const QString& table, bool binary)
{
    // 1. The layer saved back unchanged.
    fuzzsupport::writeFile(file.section(u'/', -1), input);
    {
        TGeoSet geoSet;
        const int l = loadTable(geoSet, file, table, binary);
        const LayerState before = stateOf(geoSet, l);
        const bool saved = binary ? datasourceBinary_saveLayer(geoSet, l, QString())
                                  : datasourceVxm_saveLayer(geoSet, l, QString(), false);
        if (!saved)
            FUZZ_CHECK(fileBytes(file) == input,
                       QStringLiteral("table %1: a refused save changed the file").arg(table));
        checkSaved(input, file, table, binary, before, false);
    }
    // 2. The data-structure update adding a column.
    fuzzsupport::writeFile(file.section(u'/', -1), input);
    {
        TGeoSet geoSet;
        const int l = loadTable(geoSet, file, table, binary);
        const LayerState before = stateOf(geoSet, l);
        const QString update = fuzzsupport::writeFile(QStringLiteral("roundtrip_updatedatastructure.upd"),
                                                      "TABLE = " + table.toUtf8()
                                                          + ";\r\nCOLUMNS = " + kNewColumn.toUtf8() + ";\r\n");
        geoLegend_updateDataStructure(geoSet, update);
        checkSaved(input, file, table, binary, before, true);
    }
}

// The save after a load whose read of the file failed halfway must not write the part read.
void failedRead(const QByteArray& input, const QString& file, const QString& table)
{
    fuzzsupport::writeFile(file.section(u'/', -1), input);
    formatFiles_setReadFaultHook(
        [&](const QString& name) { return name.endsWith(u"input.vxm") ? input.size() / 2 : -1; });
    TGeoSet geoSet;
    const int l = loadTable(geoSet, file, table, false);
    formatFiles_setReadFaultHook({});
    const bool saved = datasourceVxm_saveLayer(geoSet, l, QString(), false);
    FUZZ_CHECK(!saved && fileBytes(file) == input,
               QStringLiteral("table %1: saved after a load that read %2 of %3 bytes")
                   .arg(table)
                   .arg(input.size() / 2)
                   .arg(input.size()));
}

// A load that did not read the file as it is at the save: its open failed once (a share that answers
// again a moment later), the file was missing and is back, or another program changed it since. Neither
// the save of the layer nor the data-structure update may write over the file then: it stays byte for
// byte as it is now.
void notAsLoaded(const QByteArray& input, const QString& file, const QString& table, bool binary)
{
    const QString name = file.section(u'/', -1);
    // What another program writes: the input with one more line or record at its end.
    const QByteArray changed = input + (binary ? QByteArray(4, '\0') : QByteArray("\r\nDATA = \"fremd\";\r\n"));
    enum Fault { openFails, missing, changedSince };
    for (const Fault fault : {openFails, missing, changedSince}) {
        for (const bool update : {false, true}) {
            if (fault == missing)
                QFile::remove(file);
            else
                fuzzsupport::writeFile(name, input);
            bool failed = false;
            formatFiles_setReadFaultHook([&](const QString& opened) {
                const bool fail = fault == openFails && !failed && opened.endsWith(name);
                failed = failed || fail;
                return fail ? platform_readFaultAtOpen : qint64(-1);
            });
            TGeoSet geoSet;
            const int l = loadTable(geoSet, file, table, binary);
            formatFiles_setReadFaultHook({});
            const QByteArray now = fault == changedSince ? changed : input;
            fuzzsupport::writeFile(name, now);
            if (update) {
                const QString upd = fuzzsupport::writeFile(QStringLiteral("roundtrip_updatedatastructure.upd"),
                                                           "TABLE = " + table.toUtf8() + ";\r\nCOLUMNS = "
                                                               + kNewColumn.toUtf8() + ";\r\n");
                geoLegend_updateDataStructure(geoSet, upd);
            } else if (binary) {
                datasourceBinary_saveLayer(geoSet, l, QString());
            } else {
                datasourceVxm_saveLayer(geoSet, l, QString(), false);
            }
            FUZZ_CHECK(fileBytes(file) == now,
                       QStringLiteral("table %1: %2 over a file %3")
                           .arg(table, update ? QStringLiteral("the update wrote") : QStringLiteral("a save wrote"),
                                fault == openFails ? QStringLiteral("whose open failed at the load")
                                : fault == missing ? QStringLiteral("missing at the load")
                                                   : QStringLiteral("changed since the load")));
        }
    }
}

} // namespace

void fuzzsupport::setUp()
{
    initializeFormats();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput)
        return -1;
    fuzzsupport::resetFormats();
    const QByteArray input = fuzzsupport::bytes(data, size);
    const bool binary = isBinary(input);
    const QString file = fuzzsupport::writeFile(binary ? QStringLiteral("input.bdf") : QStringLiteral("input.vxm"),
                                                input);

    // The tables of the file (at most four), and one it lacks.
    QStringList tables;
    {
        TGeoSet all;
        geoData_initGeoSet(all);
        if (binary)
            datasourceBinary_loadLayer(all, -1, file);
        else
            datasourceVxm_loadLayer(all, -1, file);
        for (const TLayer& layer : all.aLayers) {
            bool known = false;
            for (const QString& t : tables)
                known = known || strings_compareText(t, layer.tableName) == 0;
            // A name (of the table or a column) that ends in a tab comes from a line without its ";" (the
            // line parser keeps a tab only in a line's last place): no line can give it back, so such a
            // table is not saved back.
            bool tab = layer.tableName.contains(u'\t');
            for (const TColumn& c : layer.aColumns)
                tab = tab || c.name.contains(u'\t');
            if (!known && !layer.tableName.isEmpty() && !tab && tables.size() < 4)
                tables.append(layer.tableName);
        }
    }
    tables.append(kMissingTable);
    for (const QString& table : tables) {
        roundTrip(input, file, table, binary);
        notAsLoaded(input, file, table, binary);
    }
    if (!binary && input.size() >= 200 && tables.size() > 1)
        failedRead(input, file, tables[0]);

    datasourceVxm_freeLineCache();
    return 0;
}
