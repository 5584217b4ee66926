// The ".dbf" catalogue: numbered "datatable"/"datafile" keys naming the binary layer file of each table.
#include "formats/datasourcebinary.h"

#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"

#include <QHash>
#include <QUuid>
#include <algorithm>
#include <climits>
#include <exception>

namespace {

const QString kModule = QString::fromLatin1(datasourceBinary_traceModule);
// Catalogue numbers run from 1 to this; keys with a higher number are never looked at, and gaps
// below it are allowed.
constexpr int kMaxCatalogueNumber = 999;

// The catalogue's name=value entries by lower-case (A-Z folded) name; the first entry of a name wins.
QHash<QString, QString> readCatalogue(const QString& fileName)
{
    QHash<QString, QString> entries;
    // A catalogue that cannot be found gives an empty hash, so every lookup in it finds nothing.
    const QString existing = fileFunc_findExistingFile(fileName);
    if (existing.isEmpty()) return entries;
    try {
        const QStringList lines = text_splitLines(ansi_decode(formatFiles_readTextBytes(existing)));
        for (const QString& line : lines) {
            const qsizetype eq = line.indexOf(u'=');
            // Skips lines without '=' and lines whose name part is empty, that is, with '=' at the
            // first position.
            if (eq <= 0) continue;
            QString key = line.left(eq).trimmed();
            // Only ASCII A-Z is folded: "DataTable1" becomes "datatable1", while other letters
            // keep their case.
            for (QChar& c : key)
                if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
            // A later entry with the same folded name is ignored.
            if (!entries.contains(key)) entries.insert(key, line.mid(eq + 1).trimmed());
        }
    } catch (const std::exception& e) {
        // A failure while reading or decoding is traced at level 1, and the entries gathered up to
        // then are returned.
        debugMessage_write(kModule, 1, QStringLiteral("Cannot read catalogue %1: %2")
                                           .arg(fileName, QString::fromLocal8Bit(e.what())));
    }
    return entries;
}

// A new UUID in braces and upper case, 38 characters, which fits the char(40) Globalid column.
QString newGuid() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

// The standard columns of a catalogue layer, each added only when the layer lacks it.
void completeColumns(TGeoSet& geoSet, int layerIndex)
{
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    if (geoData_getColIndex(geoSet, layerIndex, QStringLiteral("objectid")) < 0) {
        // An existing "id" column is renamed to "Objectid" instead of a new one being added, so
        // its values become the object ids that datasourceDbf_loadLayer checks.
        const int id = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("id"));
        if (id >= 0)
            layer.aColumns[size_t(id)].name = QStringLiteral("Objectid");
        else
            geoData_addColumn(layer, QStringLiteral("Objectid"), QStringLiteral("integer"));
    }
    if (geoData_getColIndex(geoSet, layerIndex, QStringLiteral("globalid")) < 0)
        geoData_addColumn(layer, QStringLiteral("Globalid"), QStringLiteral("char(40)"));
    if (geoData_getColIndex(geoSet, layerIndex, QStringLiteral("lastedituser")) < 0)
        geoData_addColumn(layer, QStringLiteral("lastedituser"), QStringLiteral("char(50)"));
    if (geoData_getColIndex(geoSet, layerIndex, QStringLiteral("lastedittimestamp")) < 0)
        geoData_addColumn(layer, QStringLiteral("lastedittimestamp"), QStringLiteral("float"));
}

// The loop bound is elementCount clamped to 0..aElements.size(), so a count out of step with the
// vector never indexes past it.
int elementCountOf(const TLayer& layer) { return std::clamp(layer.elementCount, 0, int(layer.aElements.size())); }

} // namespace

// Tries datatable1 to datatable999 and takes the first whose value matches tableName by
// strings_compareText; its datafileN path, with slashes, is joined onto the catalogue's folder.
// Example: catalogue "D:/x/cat.dbf" with datatable3=Roads and datafile3=roads.bin gives
// "D:/x/roads.bin" for table "Roads". With no matching table the result is an empty string.
QString datasourceDbf_findDataFile(const QString& catalogueFileName, const QString& tableName)
{
    const QHash<QString, QString> entries = readCatalogue(catalogueFileName);
    for (int n = 1; n <= kMaxCatalogueNumber; ++n) {
        const auto table = entries.constFind(QStringLiteral("datatable%1").arg(n));
        if (table == entries.constEnd() || strings_compareText(*table, tableName) != 0) continue;
        const QString dataFile = fileFunc_toSlashes(entries.value(QStringLiteral("datafile%1").arg(n)));
        const QString folder = fileFunc_extractFileDir(fileFunc_toSlashes(catalogueFileName));
        return folder.isEmpty() ? dataFile : folder + u'/' + dataFile;
    }
    return QString();
}

// The next free object id is one more than the largest objectid among the elements not deleted.
// Example: ids 3 and 7 plus a deleted 9 give 8. A missing layer, or one without elements, gives 1;
// the result is 0 when the largest id is already INT_MAX.
int datasourceDbf_getNextObjectId(TGeoSet& geoSet, int layerIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return 1;
    int largest = 0;
    for (int e = 0; e < elementCountOf(*layer); ++e) {
        if (layer->aElements[size_t(e)].isDeleted) continue;
        largest = std::max(largest, strings_strToInt(geoData_getValueByName(geoSet, layerIndex, e, QStringLiteral("objectid"))));
    }
    return largest < INT_MAX ? largest + 1 : 0;
}

void datasourceDbf_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    // An empty fileName reloads from the catalogue that the layer already names.
    const QString catalogue = fileName.isEmpty() ? layer->dataFilename : fileName;
    if (fileFunc_findExistingFile(catalogue).isEmpty()) return;

    // For a moment dataFilename names the table's binary file, which datasourceBinary_loadLayer
    // reads when it is given an empty file name; a table that the catalogue does not list loads
    // nothing.
    layer->dataFilename = datasourceDbf_findDataFile(catalogue, layer->tableName);
    if (!layer->dataFilename.isEmpty()) datasourceBinary_loadLayer(geoSet, layerIndex, QString());
    // The layer is taken again from aLayers after the binary load, so the code does not rely on
    // the earlier pointer.
    layer = &geoSet.aLayers[size_t(layerIndex)];
    // The layer names the catalogue again, so a later reload with an empty fileName goes through
    // the catalogue.
    layer->dataFilename = catalogue;

    completeColumns(geoSet, layerIndex);
    // The id the next element without one gets; 0 before the first such element, -1 once the ids have
    // reached the largest integer.
    int nextId = 0;
    // Counts the elements left without an id because the ids ran up to INT_MAX; they are reported
    // once after the loop.
    int withoutId = 0;
    for (int e = 0; e < elementCountOf(*layer); ++e) {
        if (layer->aElements[size_t(e)].isDeleted) continue;
        const int id = strings_strToInt(geoData_getValueByName(geoSet, layerIndex, e, QStringLiteral("objectid")));
        // Zero or a negative value counts as no id. The first such element fetches the next free
        // id once, and later ones count up from it. Example: ids 5, 0, 2, 0 give the two missing
        // ones 6 and 7.
        if (id <= 0) {
            if (nextId == 0) nextId = datasourceDbf_getNextObjectId(geoSet, layerIndex);
            // A 0 from datasourceDbf_getNextObjectId means INT_MAX is taken. The value -1 then
            // sticks, so the lookup is not repeated and every further element without an id is
            // counted.
            if (nextId <= 0) {
                nextId = -1;
                ++withoutId;
            } else {
                geoData_setValueByName(geoSet, layerIndex, e, QStringLiteral("objectid"), QString::number(nextId));
                nextId = nextId < INT_MAX ? nextId + 1 : -1;
            }
        }
        // Every element not deleted ends up with a Globalid; existing values are kept.
        if (geoData_getValueByName(geoSet, layerIndex, e, QStringLiteral("globalid")).isEmpty())
            geoData_setValueByName(geoSet, layerIndex, e, QStringLiteral("globalid"), newGuid());
    }
    // One user message per layer, giving the count and INT_MAX.
    if (withoutId > 0)
        debugMessage_showUserMessage(QStringLiteral("Ebene '%1': %2 Objekte ohne Objectid, denn die Nummern sind bis "
                                                    "%3 vergeben.")
                                         .arg(geoSet.aLayers[size_t(layerIndex)].tableName)
                                         .arg(withoutId)
                                         .arg(INT_MAX));
}
