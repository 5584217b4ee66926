// Legend files: logical lines, the keyword line syntax, the three load modes and the ordering of
// layers by a legend.
#include "formats/geolegend.h"
#include "formats/geolegend_internal.h"

#include "database/datasourcedbquery.h"
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegendkeys.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "mapview/glyphoffsets.h"
#include "mapview/heightdata.h"
#include "mapview/rasterimages.h"
#include "platform/system.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <limits>
#include <utility>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(geoLegend_traceModule);

// The lines of a legend file: a byte-order mark selects UTF-8 or UTF-16, otherwise Windows-1252.
// readError given: after a read error the lines read whole before it, and the reason.
TStringList readLegendLines(const QString& fileName, QString* readError = nullptr)
{
    TStringList lines;
    lines.setText(text_readFileWithBom(fileName, readError));
    return lines;
}

// The folders a legend's names are looked for from: its own folder and every folder above it, up to
// the root.
constexpr int kLegendParentLevels = std::numeric_limits<int>::max();

// The names of a legend are found from its folder and the folders above it, never from the program's
// working folder: a file that is missing there is not bound to an unrelated one beside wherever the
// program was started, and its name stays joined to the legend's folder.
QString resolveFileName(const QString& name, const QString& baseFolder)
{
    return fileFunc_findFileNear(name, baseFolder, kLegendParentLevels);
}

// What one legend load keeps beside the geo set.
struct LegendLoad {
    LegendLoad(TGeoSet& geoSet, bool createLayers, QString baseFolder)
        : geoSet(geoSet), createLayers(createLayers), baseFolder(std::move(baseFolder))
    {
    }

    TGeoSet& geoSet;
    bool createLayers;
    QString baseFolder;
    int groupBase = 0;
    // "name as written=unique name" per group line of the legend; the first entry of a name answers.
    TStringList groupMap;
    // The names of the geo set's groups, A-Z folded, filled at the first group line; the empty name
    // counts as taken (the group being added has it while its name is sought). Per name as written
    // (folded), the last suffix found taken: its next copy tries the one after it.
    QSet<QString> takenGroupNames;
    bool groupNamesKnown = false;
    QHash<QString, int> lastGroupSuffix;
    bool anyLayerLine = false;
    int layerCountAfterLastCompleted = -1;
};

void readGroupLine(LegendLoad& load, const TStringList& items)
{
    TGeoSet& geoSet = load.geoSet;
    const QString written = geoLegend_getItemValue(items, QStringLiteral("name"));
    if (!load.groupNamesKnown) {
        for (const TLayerGroup& g : geoSet.aGroups) load.takenGroupNames.insert(text_upperAZ(g.groupName));
        load.takenGroupNames.insert(QString());
        load.groupNamesKnown = true;
    }
    geoSet.aGroups.emplace_back();
    // The first of written, written_1, written_2, ... that no group has; names are only ever added, so
    // the suffixes found taken for an earlier copy of the name are not tried again.
    QString unique = written;
    QString folded = text_upperAZ(written);
    if (load.takenGroupNames.contains(folded)) {
        int& suffix = load.lastGroupSuffix[folded];
        do {
            unique = written + u'_' + QString::number(++suffix);
        } while (load.takenGroupNames.contains(text_upperAZ(unique)));
        folded = text_upperAZ(unique);
    }
    load.takenGroupNames.insert(folded);
    TLayerGroup& group = geoSet.aGroups.back();
    group.groupName = unique;
    group.isDisplay = geoLegend_getItemValue(items, QStringLiteral("display")) != u"0";
    group.isExpanded = geoLegend_getItemValue(items, QStringLiteral("expanded")) != u"0";
    load.groupMap.add(written + u'=' + unique);
}

void readQueryLine(TGeoSet& geoSet, const TStringList& items)
{
    TQuery query;
    query.name = geoLegend_getItemValue(items, QStringLiteral("name"));
    query.tableName = geoLegend_getItemValue(items, QStringLiteral("table"));
    query.attrName1 = geoLegend_getItemValue(items, QStringLiteral("searchAttr1"));
    query.attrName2 = geoLegend_getItemValue(items, QStringLiteral("searchAttr2"));
    query.attrName3 = geoLegend_getItemValue(items, QStringLiteral("searchAttr3"));
    query.isSubStr1 = geoLegend_getItemValue(items, QStringLiteral("substr1")) == u"1";
    query.isSubStr2 = geoLegend_getItemValue(items, QStringLiteral("substr2")) == u"1";
    query.isSubStr3 = geoLegend_getItemValue(items, QStringLiteral("substr3")) == u"1";
    geoSet.aQueries.push_back(std::move(query));
}

void readRasterLine(LegendLoad& load, const TStringList& items)
{
    const QString file = resolveFileName(geoLegend_getItemValue(items, QStringLiteral("filename")), load.baseFolder);
    const int index = geoRaster_addRasterFile(load.geoSet, file);
    if (index < 0 || index >= int(geoRaster_rasterLayers.size())) return;
    TRasterLayer& raster = geoRaster_rasterLayers[index];
    if (geoLegend_getItemValue(items, QStringLiteral("DISPLAY")) == u"0") raster.isDisplay = false;
    raster.minScale = strings_strToInt(geoLegend_getItemValue(items, QStringLiteral("MINSCALE")));
    raster.maxScale = strings_strToInt(geoLegend_getItemValue(items, QStringLiteral("MAXSCALE")));
}

void readZDataLine(LegendLoad& load, const TStringList& items)
{
    const QString file = resolveFileName(geoLegend_getItemValue(items, QStringLiteral("filename")), load.baseFolder);
    if (!fileFunc_fileExists(file)) return;
    const int index = geoZData_addHeightFile(load.geoSet, file);
    if (index < 0 || index >= int(geoZData_zDataSets.size())) return;
    if (geoLegend_getItemValue(items, QStringLiteral("DISPLAY")) == u"0") geoZData_zDataSets[index].isDisplay = false;
}

int graphicTypeOfDummy(const QString& dataFile)
{
    static const std::pair<const char16_t*, int> kTypes[] = {
        {u"#dummy:point", 1}, {u"#dummy:line", 2}, {u"#dummy:shape", 3}, {u"#dummy:label", 4},
        {u"#dummy:dim", 5},   {u"#dummy:mt", 6},   {u"#dummy:legend", 7}};
    const QString lower = text_lowerAZ(dataFile);
    for (const auto& [name, type] : kTypes)
        if (lower == QStringView(name)) return type;
    return -1;
}

void readLayerLine(LegendLoad& load, const QString& keyword, const TStringList& items)
{
    TGeoSet& geoSet = load.geoSet;
    int layerIndex = -1;
    if (load.createLayers) {
        load.anyLayerLine = true;
        layerIndex = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[layerIndex];
        layer.isQueryLayer = false;
        if (text_sameText(keyword, u"querylayer")) {
            layer.isQueryLayer = true;
            layer.queryFilter = geoLegend_getItemValue(items, QStringLiteral("queryfilter"));
            layer.layerName = geoLegend_getItemValue(items, QStringLiteral("layername"));
            layer.infoText = geoLegend_getItemValue(items, QStringLiteral("infotext"));
            layer.tableName = geoLegend_getItemValue(items, QStringLiteral("querylayer"));
            layer.whereClause.clear();
        } else {
            layer.layerName = geoLegend_getItemValue(items, QStringLiteral("layername"));
            layer.tableName = geoLegend_getItemValue(items, QStringLiteral("table"));
            layer.infoText = geoLegend_getItemValue(items, QStringLiteral("infotext"));
            layer.whereClause = geoLegend_getItemValue(items, QStringLiteral("whereClause"));
            layer.specialOperatidValue1 = geoLegend_getItemValue(items, QStringLiteral("specialOperatidValue1"));
            layer.specialOperatidValue2 = geoLegend_getItemValue(items, QStringLiteral("specialOperatidValue2"));
            layer.specialOperatidValue3 = geoLegend_getItemValue(items, QStringLiteral("specialOperatidValue3"));
            layer.specialOperatidValue4 = geoLegend_getItemValue(items, QStringLiteral("specialOperatidValue4"));
        }
        if (layer.layerName.isEmpty()) layer.layerName = layer.tableName;
        layer.dataFilename = geoLegend_getItemValue(items, QStringLiteral("datafile"));
        layer.dataFilenameOrigin = geoLegend_getItemValue(items, QStringLiteral("datafileorigin"));
        if (text_startsWithFolded(layer.dataFilename, u"#legstorevxm"))
            layer.dataFilename = fileFunc_changeFileExt(geoSet.activeLoadedLegFilename, QStringLiteral(".vxm"));
        const bool isDummy = text_startsWithFolded(layer.dataFilename, u"#dummy:");
        if (isDummy) {
            const int type = graphicTypeOfDummy(layer.dataFilename);
            if (type >= 0) layer.graphicType = type;
        }
        if (!layer.isQueryLayer && !isDummy && !layer.dataFilename.isEmpty())
            layer.dataFilename = geoLegend_resolveDataFile(layer.dataFilename, load.baseFolder, layer.tableName);
    } else {
        const QString table = geoLegend_getItemValue(items, QStringLiteral("table"));
        for (int i = 0; i < int(geoSet.aLayers.size()); ++i)
            if (text_sameText(geoSet.aLayers[i].tableName, table)) {
                layerIndex = i;
                break;
            }
        if (layerIndex < 0) return;
    }
    geoLegend_applyLayerKeys(geoSet, layerIndex, items, load.groupBase, load.groupMap);
    geoDataGlyphOffset_setLayerGlyphOffsets(geoSet, layerIndex);
    if (load.createLayers) load.layerCountAfterLastCompleted = layerIndex + 1;
}

void readLine(LegendLoad& load, const QString& line)
{
    QString keyword;
    TStringList items;
    geoLegend_parseLegendLine(line, keyword, items);
    if (text_sameText(keyword, u"property"))
        geoLegend_setLegendProperty(load.geoSet, geoLegend_getItemValue(items, QStringLiteral("name")),
                                    geoLegend_getItemValue(items, QStringLiteral("value")));
    else if (text_sameText(keyword, u"query"))
        readQueryLine(load.geoSet, items);
    else if (text_sameText(keyword, u"raster"))
        readRasterLine(load, items);
    else if (text_sameText(keyword, u"zdata"))
        readZDataLine(load, items);
    else if (text_sameText(keyword, u"group"))
        readGroupLine(load, items);
    else if (text_sameText(keyword, u"layer") || text_sameText(keyword, u"querylayer"))
        readLayerLine(load, keyword, items);
}

// One DXF file is read into one layer only: a layer whose table is not the file's name is renamed to
// it, and later layers of the same file whose table is not its name lose their data file.
void assignDxfFilesToOneLayer(TGeoSet& geoSet)
{
    for (int i = 0; i < int(geoSet.aLayers.size()); ++i) {
        TLayer& layer = geoSet.aLayers[i];
        if (!text_sameText(geoLegend_extension(layer.dataFilename), u".dxf")) continue;
        const QString fileName = fileFunc_extractFileName(layer.dataFilename);
        if (text_sameText(layer.tableName, fileName)) continue;
        layer.tableName = fileName;
        for (int j = i + 1; j < int(geoSet.aLayers.size()); ++j) {
            TLayer& later = geoSet.aLayers[j];
            if (text_sameText(later.dataFilename, layer.dataFilename)
                && !text_sameText(later.tableName, fileFunc_extractFileName(later.dataFilename)))
                later.dataFilename.clear();
        }
    }
}

} // namespace

// ---- keyword lines ------------------------------------------------------------------------------------

void geoLegend_readLogicalLine(const TStringList& lines, int& lineIndex, QString& line)
{
    line.clear();
    if (lineIndex < 0 || lineIndex >= lines.count()) return;
    line = strings_trimControl(lines[lineIndex]);
    while (!line.isEmpty() && line.endsWith(u',') && lineIndex + 1 < lines.count()) {
        ++lineIndex;
        line += strings_trimControl(lines[lineIndex]);
    }
}

void geoLegend_parseLegendLine(QStringView line, QString& keyword, TStringList& items)
{
    strings_parseKeywordLine(line, keyword, items, KeywordLineStyle::Legend);
}

QString geoLegend_getItemValue(const TStringList& items, const QString& key)
{
    return items.value(key);
}

bool geoLegend_hasItemKey(const TStringList& items, const QString& key) { return items.indexOfName(key) >= 0; }

// ---- data files ---------------------------------------------------------------------------------------

QString geoLegend_resolveDataFile(const QString& dataFile, const QString& baseFolder, const QString& tableName)
{
    const QString name = strings_trimControl(dataFile);
    static const QString kStoreVariable = QStringLiteral("$(defaultdocumentstorepath)");
    if (text_startsWithFolded(name, kStoreVariable)) {
        // The default document store is the empty folder here.
        const QString replaced = resolveFileName(QString(name).replace(kStoreVariable, QString()), baseFolder);
        if (fileFunc_fileExists(replaced)) return replaced;
    }
    QString p = resolveFileName(name, baseFolder);
    auto tryName = [&](const QString& candidate) {
        const QString resolved = resolveFileName(candidate, baseFolder);
        if (!fileFunc_fileExists(resolved)) return false;
        p = resolved;
        return true;
    };
    if (fileFunc_fileExists(p)) return p;

    auto extIs = [&](std::initializer_list<const char16_t*> exts) {
        const QString ext = text_lowerAZ(geoLegend_extension(p));
        for (const char16_t* e : exts)
            if (ext == QStringView(e)) return true;
        return false;
    };
    if (extIs({u".gdb"})) p = fileFunc_findFolderNear(p, baseFolder, kLegendParentLevels);
    if (extIs({u".vxm", u".bdf"})) {
        if (!tryName(fileFunc_changeFileExt(p, QStringLiteral(".vxmc"))))
            tryName(fileFunc_extractFileDir(p) + u'/' + tableName + QStringLiteral(".vxmc"));
    }
    if (extIs({u".vxm", u".vxmc"})) tryName(fileFunc_changeFileExt(p, QStringLiteral(".bdf")));
    if (extIs({u".vxmc", u".bdf"})) tryName(fileFunc_changeFileExt(p, QStringLiteral(".vxm")));
    if (extIs({u".dxf"}))
        tryName(fileFunc_changeFileExt(p, QStringLiteral(".dxfg")));
    else if (extIs({u".dxfg"}))
        tryName(fileFunc_changeFileExt(p, QStringLiteral(".dxf")));
    return p;
}

// ---- loading a legend ---------------------------------------------------------------------------------

namespace {

// Empties the set and what was kept for its layers, for a legend that replaces the one loaded.
void clearForNewLegend(TGeoSet& geoSet)
{
    geoSet.isLegendChanged = false;
    geoSet.isTransformed = false;
    geoSet.activeLoadedLegFilename.clear();
    geoData_clearGeoSet(geoSet);
    geoLegend_clearLegendProperties(geoSet);
    datasourceVxm_freeLineCache();
    geoLegend_runGeoSetClearHooks(geoSet);
    datasourceDbQuery_freeConnections();
    geoRaster_freeRasters();
}

// The legend's lines; none, with the user told and unreadPart saying so, when the file cannot be opened.
// After a read error the lines read whole before it, with the user told and unreadPart saying where the
// reading stopped.
TStringList readLinesOrTell(const QString& legendFile, const QString& fileName, QString& unreadPart)
{
    unreadPart.clear();
    try {
        QString readError;
        const QString readName = fileCacheLocal_getCachedFile(legendFile);
        TStringList lines = readLegendLines(readName, &readError);
        if (!readError.isEmpty()) {
            formatFiles_reportReadError(kModule, fileName, readError);
            unreadPart = QStringLiteral("Zeile %1 der Legende '%2' kann nicht gelesen werden")
                             .arg(lines.count() + 1)
                             .arg(fileName);
        }
        return lines;
    } catch (...) {
        debugMessage_showUserMessage(
            language_fmtLoadStr(502, {fileName}, QStringLiteral("Datei '%s' kann nicht geöffnet werden.")));
        // A share that failed once: the legend's layers may stand in every line of it.
        unreadPart = QStringLiteral("Legende '%1' kann nicht geöffnet werden").arg(fileName);
    }
    return TStringList();
}

// Each logical line in turn; a line that fails is traced and the next one read.
void readAllLines(LegendLoad& load, const TStringList& lines)
{
    for (int i = 0; i < lines.count(); ++i) {
        QString line;
        geoLegend_readLogicalLine(lines, i, line);
        try {
            readLine(load, line);
        } catch (...) {
            debugMessage_write(kModule, 0, Format(u"Exception: reading legend line %d.", {i}));
        }
    }
}

// The data of the new layers from firstNewLayer on, and the legend's update file applied to them.
void loadNewLayerData(TGeoSet& geoSet, const QString& legendFile, int firstNewLayer, const QElapsedTimer& timer)
{
    const int layerCount = int(geoSet.aLayers.size());
    loadAllLayerData(geoSet, firstNewLayer, layerCount - 1);
    const QString update = fileFunc_findExistingFile(geoLegend_updateFileName(legendFile));
    // The update file is kept until every layer it changes has been saved, and while it holds other
    // bytes than those applied.
    std::shared_ptr<FormatFileAccount> updateRead;
    if (!update.isEmpty() && geoLegend_updateDataStructure(geoSet, update, &updateRead))
        formatFiles_removeAccounted(kModule, updateRead.get(), update);
    debugMessage_write(kModule, 4,
                       Format(u"%d milli secs to load data (load legend from '%s').",
                              {qint64(timer.elapsed()), legendFile}));
}

// The joined tables and the queries of the layers from firstNewLayer on.
void joinAndPrepareNewLayers(TGeoSet& geoSet, int firstNewLayer)
{
    for (int i = firstNewLayer; i < int(geoSet.aLayers.size()); ++i) {
        geoJoinedData_joinLayer(geoSet, i);
        if (!geoSet.aLayers[i].joinTablename.isEmpty()) geoData_updateElements(geoSet, i, -1, -1, false);
    }
    for (int i = firstNewLayer; i < int(geoSet.aLayers.size()); ++i)
        geoData_prepareQueryLayer(geoSet, i);
}

} // namespace

void geoLegendLoadLegFile(TGeoSet& geoSet, const QString& fileName, bool createLayers, bool loadData, bool clearFirst)
{
    const GeoLegendLoadGuard loading(fileName);
    if (loading.isRefused()) return;
    const IDebugFuncGuard guard =
        debugMessage_createFuncGuard(kModule, 3, QStringLiteral("geoLegendLoadLegFile: ") + fileName);
    PlatformBusyCursor busy;
    if (createLayers && clearFirst) clearForNewLegend(geoSet);

    const QString legendFile = fileFunc_findExistingFile(fileFunc_normalizedPath(fileName));
    if (legendFile.isEmpty()) {
        debugMessage_showUserMessage(
            language_fmtLoadStr(502, {fileName}, QStringLiteral("Datei '%s' kann nicht geöffnet werden.")));
        geoSet.isLegendChanged = false;
        return;
    }

    LegendLoad load(geoSet, createLayers, fileFunc_extractFileDir(legendFile));
    if (createLayers && clearFirst) geoSet.activeLoadedLegFilename = legendFile;
    QElapsedTimer timer;
    timer.start();
    const int firstNewLayer = int(geoSet.aLayers.size());
    load.groupBase = int(geoSet.aGroups.size());
    load.layerCountAfterLastCompleted = firstNewLayer;

    QString unreadPart;
    readAllLines(load, readLinesOrTell(legendFile, fileName, unreadPart));
    if (!unreadPart.isEmpty()) geoSet.legendUnreadPart = unreadPart;

    if (createLayers && load.anyLayerLine && load.layerCountAfterLastCompleted < int(geoSet.aLayers.size())) {
        geoSet.aLayers.resize(std::max(load.layerCountAfterLastCompleted, 0));
        ++geoData_structureCounter;
    }
    assignDxfFilesToOneLayer(geoSet);
    geoLegend_setCadLayerNameLists(geoSet, geoLegend_getLegendProperty(geoSet, QStringLiteral("DisabledCADLayerNames")),
                                   QStringLiteral("-"),
                                   geoLegend_getLegendProperty(geoSet, QStringLiteral("InactiveCADLayerNames")));

    if (createLayers) {
        if (loadData) {
            loadNewLayerData(geoSet, legendFile, firstNewLayer, timer);
        } else {
            const int layerCount = int(geoSet.aLayers.size());
            for (int i = firstNewLayer; i < layerCount; ++i)
                geoData_updateElements(geoSet, i, -1, -1, false);
        }
        // A legend read in part: its layers are read-only, as the user was told (after their data, whose
        // readers set the flags from their own files).
        if (!unreadPart.isEmpty())
            for (int i = firstNewLayer; i < int(geoSet.aLayers.size()); ++i) {
                geoSet.aLayers[size_t(i)].isReadOnlyUserSet = true;
                geoSet.aLayers[size_t(i)].isReadOnlyData = true;
            }
    }
    joinAndPrepareNewLayers(geoSet, firstNewLayer);
    geoSet.isLegendChanged = false;
}

void geoLegend_applyLegendFile(TGeoSet& geoSet, const QString& fileName)
{
    geoLegendLoadLegFile(geoSet, fileName, false, true, true);
}

// ---- ordering -----------------------------------------------------------------------------------------

void geoLegendSortLegByLegFile(TGeoSet& geoSet, int startIndex, const QString& fileName)
{
    PlatformBusyCursor busy;
    const QString legendFile = fileFunc_findExistingFile(fileName);
    if (legendFile.isEmpty()) return;
    TStringList lines;
    try {
        lines = readLegendLines(legendFile);
    } catch (...) {
        debugMessage_write(kModule, 0, QStringLiteral("Exception in geoLegendSortLegByLegFile."));
        return;
    }
    int p = std::max(startIndex, 0);
    for (int i = 0; i < lines.count(); ++i) {
        QString line;
        geoLegend_readLogicalLine(lines, i, line);
        try {
            QString keyword;
            TStringList items;
            geoLegend_parseLegendLine(line, keyword, items);
            if (!text_sameText(keyword, u"layer") && !text_sameText(keyword, u"querylayer")) continue;
            const QString table = geoLegend_getItemValue(items, QStringLiteral("table"));
            for (int j = p; j < int(geoSet.aLayers.size()); ++j)
                if (text_sameText(geoSet.aLayers[j].tableName, table)) {
                    if (j != p) std::swap(geoSet.aLayers[j], geoSet.aLayers[p]);
                    ++p;
                    break;
                }
        } catch (...) {
            debugMessage_write(kModule, 0, QStringLiteral("Exception in geoLegendSortLegByLegFile."));
        }
    }
    if (p < int(geoSet.aLayers.size())) {
        geoSet.aLayers.resize(p);
        ++geoData_structureCounter;
    }
}
