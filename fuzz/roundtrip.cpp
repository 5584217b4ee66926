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
#include "fuzz/support/savedfiles.h"
#include "geodata/geodata.h"
#include "platform/wholefile.h"

namespace {

const QString kNewColumn = QStringLiteral("roundtrip_new");
const QString kMissingTable = QStringLiteral("roundtrip_missing");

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
            samePoints = fuzzsupport::samePoint(a.points[p], b.points[p]);
        FUZZ_CHECK(samePoints, QStringLiteral("table %1, element %2: %3 points read back as %4 other ones")
                                   .arg(table)
                                   .arg(e)
                                   .arg(a.points.size())
                                   .arg(b.points.size()));
    }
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
        fuzzsupport::checkBdfFile(input, saved, table, withNewColumn);
    else
        fuzzsupport::checkVxmFile(input, saved, QStringList{table});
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
    const bool binary = fuzzsupport::isBinaryLayerFile(input);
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
