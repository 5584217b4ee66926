// The legend property list of a geo set, the data loading of a range of layers and the data-structure
// update file.
#include "formats/geolegend.h"
#include "formats/geolegend_internal.h"

#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "platform/system.h"

#include <QElapsedTimer>
#include <QHash>

namespace {

const QString kModule = QString::fromLatin1(geoLegend_traceModule);

// Splits a name list at "#" and ";"; a separator at the very end adds no empty name.
QStringList splitNames(const QString& text)
{
    QStringList names;
    QString name;
    for (const QChar c : text) {
        if (c == u'#' || c == u';') {
            names.append(name);
            name.clear();
        } else {
            name.append(c);
        }
    }
    if (!name.isEmpty()) names.append(name);
    return names;
}

void addNames(TStringList& list, const QString& text, TGeoSet* hideIn)
{
    if (text == u"-") return;
    for (const QString& raw : splitNames(text)) {
        const QString name = strings_decodeXmlChars(raw);
        if (hideIn) {
            if (TLayer* layer = geoData_layer(*hideIn, geoData_getLayerIndex(*hideIn, name, true)))
                layer->isDisplay = false;
        }
        if (list.indexOf(name) < 0) list.add(name);
    }
}

} // namespace

// ---- legend properties ------------------------------------------------------------------------------

void geoLegend_clearLegendProperties(TGeoSet& geoSet) { geoSet.slLegendProperties.clear(); }

void geoLegend_getLegendProperty(const TGeoSet& geoSet, const QString& name, QString& value)
{
    value = geoSet.slLegendProperties.value(name);
}

QString geoLegend_getLegendProperty(const TGeoSet& geoSet, const QString& name)
{
    return geoSet.slLegendProperties.value(name);
}

void geoLegend_setLegendProperty(TGeoSet& geoSet, const QString& name, const QString& value)
{
    if (geoSet.slLegendProperties.value(name) == value) return;
    // The legend transformation keeps its scale at 1.
    const QString stored = text_sameText(name, u"transformation_scale") ? QStringLiteral("1.0") : value;
    geoSet.slLegendProperties.setValue(name, stored);
    geoSet.isLegendChanged = true;
}

void geoLegend_setCadLayerNameLists(TGeoSet& geoSet, const QString& disabledNames, const QString& hiddenNames,
                                    const QString& inactiveNames)
{
    addNames(geoSet.slListDisabledCADLayerNames, disabledNames, nullptr);
    addNames(geoSet.slListDisabledCADLayerNames, hiddenNames, &geoSet);
    addNames(geoSet.slListInactiveCADLayerNames, inactiveNames, nullptr);
}

// ---- data loading of layers -----------------------------------------------------------------------------

void loadAllLayerData(TGeoSet& geoSet, int firstIndex, int lastIndex)
{
    // Refused as a whole, not layer by layer, when it comes from the events of a running load.
    const GeoLegendLoadGuard loading(geoSet.activeLoadedLegFilename);
    if (loading.isRefused()) return;
    const IDebugFuncGuard guard = debugMessage_createFuncGuard(kModule, 4, QStringLiteral("loadAllLayerData"));
    PlatformBusyCursor busy;
    geoLegend_neplanPending = false;
    const GeoLegendVxmCacheKept keepVxmLines;
    for (int i = firstIndex; i >= 0 && i < int(geoSet.aLayers.size()) && i <= lastIndex; ++i) {
        QElapsedTimer timer;
        timer.start();
        try {
            geoLegend_loadLayerData(geoSet, i, false);
            const TLayer* layer = geoData_layer(geoSet, i);
            if (layer && !layer->dataFilename.isEmpty())
                debugMessage_write(
                    kModule, 5,
                    Format(u"%d milli secs to load %d data rows from table \"%s\", file \"%s\" filesize=%1.0f",
                           {qint64(timer.elapsed()), layer->elementCount, layer->tableName, layer->dataFilename,
                            double(fileFunc_getFileSize(layer->dataFilename))}));
        } catch (...) {
            // The layer keeps what the reader left; the next one is loaded.
            debugMessage_write(kModule, 0, Format(u"Exception in loadAllLayerData, layer %d.", {i}));
        }
    }
    geoLegend_runPostLoadPasses(geoSet);
}

// ---- data-structure update file ---------------------------------------------------------------------

QString geoLegend_updateFileName(const QString& legendFileName)
{
    return fileFunc_changeFileExt(legendFileName, QStringLiteral("_updatedatastructure.upd"));
}

std::vector<int> geoLegend_updateLayersOf(const TGeoSet& geoSet, const QString& table)
{
    std::vector<int> found;
    for (const bool byLayerName : {false, true}) {
        for (int i = 0; i < int(geoSet.aLayers.size()); ++i) {
            const TLayer& layer = geoSet.aLayers[size_t(i)];
            if (!layer.isQueryLayer && text_sameText(byLayerName ? layer.layerName : layer.tableName, table))
                found.push_back(i);
        }
        if (!found.empty())
            break;
    }
    return found;
}

namespace {

// Adds the columns the layer lacks.
void addMissing(TLayer& layer, const std::vector<const TColumn*>& columns)
{
    for (const TColumn* column : columns) {
        bool has = false;
        for (const TColumn& c : layer.aColumns)
            has = has || text_sameText(c.name, column->name);
        if (!has)
            geoData_addColumn(layer, column->name, column->colType);
    }
}

// Gives the layer of the geo set its missing columns in its data file: its table is read anew from the
// file, as the reader reads it (the rows as in the file, not as the legend left them after the load:
// picture links resolved, points set from coordinate columns), the columns are added to that and it is
// saved, on the account of the legend's load of the file. Empty when done, else the reason for the
// user's list.
QString addColumnsInFile(TGeoSet& geoSet, int layerIndex, const std::vector<const TColumn*>& missing,
                         const TLegendLayerFileSaver& saver, bool writesWholeFile, const QString& file)
{
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    // What the file holds decides first (the user is told the account's reason); a layer the user
    // made read-only is named so in the list.
    const FormatFileDrop drop{QStringList{layer.tableName}, writesWholeFile, writesWholeFile};
    QString refusal;
    switch (formatFiles_layerSaveRefusal(layer, file, drop, &refusal)) {
    case FormatFileLayerRefusal::none:
        break;
    case FormatFileLayerRefusal::account:
        formatFiles_reportRefusedWrite(kModule, file, refusal);
        return QStringLiteral("nicht gespeichert");
    case FormatFileLayerRefusal::readOnly:
        return QStringLiteral("schreibgeschützt");
    }
    if (!layer.fileAccount)
        return QStringLiteral("nicht gespeichert");
    // The account of the legend's load (shared by the layers read with it), with the bytes it read.
    const FormatFileAccount loadedRead = *layer.fileAccount;
    TGeoSet rows;
    geoData_initGeoSet(rows);
    const int r = geoData_addLayer(rows);
    TLayer& read = rows.aLayers[size_t(r)];
    read.tableName = layer.tableName;
    read.layerName = layer.layerName;
    read.dataFilename = layer.dataFilename;
    read.isInvalidData = true;
    geoLegend_readLayerRows(rows, r);
    // The rows read now are those the legend's load read only when the file is the same.
    if (!read.fileAccount || read.fileAccount->digest.isEmpty() || read.fileAccount->digest != loadedRead.digest
        || read.fileAccount->bytesRead != loadedRead.bytesRead) {
        formatFiles_reportRefusedWrite(kModule, file, formatFiles_changedText());
        return QStringLiteral("nicht gespeichert");
    }
    const size_t before = read.aColumns.size();
    addMissing(read, missing);
    if (read.aColumns.size() > before && !saver(rows, r))
        return QStringLiteral("nicht gespeichert");
    addMissing(layer, missing);
    // The layers read from the file as it was loaded hold the file as it is now.
    for (TLayer& other : geoSet.aLayers)
        if (other.fileAccount && other.fileAccount->digest == loadedRead.digest
            && other.fileAccount->identity == loadedRead.identity && formatFiles_accountIsFor(*other.fileAccount, file)) {
            other.fileAccount->identity = read.fileAccount->identity;
            other.fileAccount->digest = read.fileAccount->digest;
            other.fileAccount->bytesRead = read.fileAccount->bytesRead;
        }
    return QString();
}

// A table of an update file: its name as first written and the columns of all its blocks, each name
// once (the first definition of a name counts), in the order of the file.
struct UpdateTable {
    QString name;
    std::vector<const TColumn*> columns;
};

std::vector<UpdateTable> updateTablesOf(const TGeoSet& update)
{
    std::vector<UpdateTable> tables;
    QHash<QString, size_t> byName;
    for (const TLayer& block : update.aLayers) {
        const QString folded = text_lowerAZ(block.tableName);
        auto it = byName.constFind(folded);
        if (it == byName.constEnd()) {
            it = byName.insert(folded, tables.size());
            tables.push_back({block.tableName, {}});
        }
        UpdateTable& table = tables[*it];
        for (const TColumn& column : block.aColumns) {
            bool has = false;
            for (const TColumn* c : table.columns)
                has = has || text_sameText(c->name, column.name);
            if (!has)
                table.columns.push_back(&column);
        }
    }
    return tables;
}

} // namespace

bool geoLegend_updateDataStructure(TGeoSet& geoSet, const QString& updateFileName,
                                   std::shared_ptr<FormatFileAccount>* updateRead)
{
    // The layers that needed columns and did not get them saved, each with the reason.
    QStringList notUpdated;
    try {
        TGeoSet update;
        geoData_initGeoSet(update);
        const FormatFileAccountPtr read = datasourceVxm_loadFile(update, updateFileName);
        if (updateRead)
            *updateRead = read;
        // An update file read only in part would be applied in part, and then deleted. It is read for
        // its tables' definitions alone, never written back: a line before its first table that belongs
        // in none (a comment), or a table given in several blocks (columns added in steps), leaves
        // nothing of them unread.
        const QString unread = read ? formatFiles_accountUnreadDefinitions(*read) : formatFiles_notLoadedText();
        if (!unread.isEmpty()) {
            const QString text = QStringLiteral("Datenstruktur aus '%1' nicht übernommen: %2; die Datei bleibt erhalten.")
                                     .arg(updateFileName, unread);
            debugMessage_write(kModule, 1, text);
            debugMessage_showUserMessage(text);
            return false;
        }
        const std::vector<UpdateTable> tables = updateTablesOf(update);
        // A legend read only in part may name layers of every table in the lines it did not read, in
        // other files than those of the lines read: nothing is written, and each table is named with the
        // reason, as one without a layer.
        for (const UpdateTable& table : tables) {
            if (!geoSet.legendUnreadPart.isEmpty()) {
                notUpdated << table.name + QStringLiteral(" (%1)").arg(geoSet.legendUnreadPart);
                continue;
            }
            // A table the legend (read whole) has no layer for changes nothing here.
            const std::vector<int> named = geoLegend_updateLayersOf(geoSet, table.name);
            for (const int layerIndex : named) {
                TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
                std::vector<const TColumn*> missing;
                for (const TColumn* column : table.columns)
                    if (geoData_getColIndex(geoSet, layerIndex, column->name) < 0)
                        missing.push_back(column);
                if (missing.empty())
                    continue;
                // A layer that lacks columns and cannot get them now keeps the update file, with the
                // reason: its data file is not there (a share that is offline), its format has no saver,
                // the account of its load does not allow the save (its file holds what the layer does
                // not), or it is read-only.
                // Layers of one table in several files are told apart by their file.
                const QString name = named.size() > 1
                                       ? QStringLiteral("%1 in '%2'").arg(table.name, layer.dataFilename)
                                       : table.name;
                if (layer.dataFilename.isEmpty() || text_startsWithFolded(layer.dataFilename, u"#dummy:")) {
                    notUpdated << name + QStringLiteral(" (keine Datendatei)");
                    continue;
                }
                const QString file = fileFunc_findExistingFile(layer.dataFilename);
                if (file.isEmpty()) {
                    notUpdated << name + QStringLiteral(" (Datei '%1' nicht gefunden)").arg(layer.dataFilename);
                    continue;
                }
                const QString ext = text_lowerAZ(geoLegend_extension(layer.dataFilename));
                bool writesWholeFile = false;
                const TLegendLayerFileSaver* saver = geoLegend_layerFileSaver(ext, &writesWholeFile);
                if (!saver) {
                    notUpdated << name + QStringLiteral(" (Format '%1' wird nicht gespeichert)").arg(ext);
                    continue;
                }
                if (const QString why = addColumnsInFile(geoSet, layerIndex, missing, *saver, writesWholeFile, file); !why.isEmpty()) {
                    notUpdated << name + QStringLiteral(" (%1)").arg(why);
                    debugMessage_write(kModule, 0,
                                       Format(u"Data structure update of \"%s\" not saved to \"%s\".",
                                              {table.name, layer.dataFilename}));
                }
            }
        }
    } catch (...) {
        debugMessage_write(kModule, 0, Format(u"Exception in data structure update \"%s\".", {updateFileName}));
        return false;
    }
    if (notUpdated.isEmpty())
        return true;
    const QString text = QStringLiteral("Datenstruktur aus '%1' nicht übernommen für: %2; die Datei bleibt erhalten.")
                             .arg(updateFileName, notUpdated.join(QStringLiteral(", ")));
    debugMessage_write(kModule, 1, text);
    debugMessage_showUserMessage(text);
    return false;
}
