// The DXF reader: load sequence, CAD layer, element creation, settings file, post-load steps.

#include "formats/datasourcedxf.h"

#include "formats/cadworldfile.h"
#include "formats/datasourcedxfelements.h"
#include "formats/datasourcedxfscanner.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geotransform.h"
#include "geodata/layertransform.h"
#include "geodata/postload.h"
#include "platform/system.h"

#include <QScopeGuard>
#include <climits>
#include <cmath>
#include <numbers>

using namespace dxf;

namespace {

QString& settingsFolder()
{
    static QString folder;
    return folder;
}

void loadLineStyleMap()
{
    TStringList& map = loadTables().lineStyleMap;
    map.clear();
    const QString folder = settingsFolder().isEmpty() ? platform_programFolder() : settingsFolder();
    const QString path = fileFunc_findExistingFile(folder + QStringLiteral("/dxfsettings.set"));
    if (path.isEmpty()) return;
    try {
        TStringList lines;
        strings_loadAnsiTextFile(lines, path);
        for (qsizetype i = 1; i <= lines.count(); ++i) {
            QString v = lines.value(QStringLiteral("dxflinestylemap%1").arg(i));
            if (v.isEmpty()) continue;
            const qsizetype eq = v.indexOf(u'=');
            if (eq >= 0) v = v.mid(eq + 1);
            v.replace(u':', u'=');
            map.add(v);
        }
    } catch (...) {
        // A settings file that cannot be read leaves the map as far as it got.
    }
}

bool isElementType(EType k)
{
    switch (k) {
    case EType::Line: case EType::Text: case EType::MText: case EType::Arc: case EType::Circle:
    case EType::Ellipse: case EType::Insert: case EType::Point: case EType::Polyline: case EType::Solid:
    case EType::Face3D: case EType::Spline: case EType::Hatch: case EType::LwPolyline:
        return true;
    default:
        return false;
    }
}

struct EntityLoad {
    TGeoSet& geoSet;
    int layer;
    bool filterOn;
    QString filterName;
    qsizetype progressThreshold = 1000;
    int lastElement = -1;
    QString scratch;
    LeftOutEntities leftOut;

    void createElement(DxfEntity& r)
    {
        if (!isElementType(r.kind)) return;
        applyFinalPointRules(r, true);
        if (r.points.empty()) return;
        // A coordinate beyond the range of numbers reads as 0: such an entity (an insert with its block)
        // is left out rather than drawn to the origin.
        if (r.hasTooLargeCoordinate) {
            if (r.kind == EType::Insert || !filterOn || text_sameText(r.layerName, filterName))
                leftOut.note(r);
            return;
        }
        const int colour = r.colour == -1 ? getLayerColor(r.layerName) : r.colour;
        if (r.kind == EType::Insert) {
            expandInsert(geoSet, layer, r.name, insertOf(r), colour);
            return;
        }
        if (filterOn && !text_sameText(r.layerName, filterName)) return;
        placeInWorld(r);
        const int e = geoData_addElement(geoSet, layer, false, elementGrowth());
        if (e < 0) return;
        lastElement = e;
        TElement& el = geoSet.aLayers[size_t(layer)].aElements[size_t(e)];

        const bool isText = r.kind == EType::Text || r.kind == EType::MText;
        QString label;
        if (isText) label = datasourceDxf_decodeMText(datasourceDxf_removeFontCodes(datasourceDxf_repairUtf8(r.text)));
        const bool filled = r.kind == EType::Solid || r.kind == EType::Hatch;
        RowBuilder row(scratch);
        row.add(r.layerName);
        row.addInt(colour);
        if (filled)
            row.addInt(colour);
        else
            row.addEmpty();
        if (r.kind == EType::LwPolyline && !std::isnan(r.width))
            row.add(strings_floatToStrPoint(r.width));
        else
            row.addLatin1("0.001");
        if (r.lineType.isEmpty())
            row.addEmpty();
        else
            row.add(lineStyleText(r.lineType));
        row.addEmpty();
        row.addLatin1("1.0");
        row.addLatin1("1.0");
        if (r.hasText)
            row.add(fixed3(r.rotation * 180 / std::numbers::pi));
        else
            row.addEmpty();
        row.add(label);
        if (label.isEmpty()) {
            row.addEmpty(2);
        } else {
            row.add(fixed3(r.textSize));
            row.add(r.kind == EType::MText ? r.attachment : r.textJust);
        }
        row.addEmpty(3);
        row.addInt(r.startLine);
        row.add(r.type);
        row.addEmpty();
        row.addRaw(r.handleRaw);
        el.sColumnValues = row.row();

        for (TPnt& p : r.points) p.elemIndex = e;
        datasourceDxf_cleanPoints(r.points);
        storeElementPoints(geoSet, layer, e, r.points);
    }
};

// One load of a DXF file into a layer: the file (cached or read), the target layer, the entity walk and
// the steps after it. The caller holds the loading scopes around it.
class DxfLayerLoad {
public:
    DxfLayerLoad(TGeoSet& set, int layer, const QString& name)
        : geoSet(set), layerIndex(layer), fileName(name), target(layer)
    {
    }

    void run()
    {
        BlockState& blocks = blockState();
        if (layerIndex >= 0 && !geoData_layer(geoSet, layerIndex)) return;
        newLayersStart = int(geoSet.aLayers.size());
        blocks.groupCounter = datasourceDxf_getNextGroupId(geoSet);
        chooseFilter();
        debugMessage_setProgressPosition(0);
        debugMessage_setProgressText(QString());
        try {
            if (!openFile()) return;
            prepareTarget();
            if (!filterOn) reserveRoom();
            if (!file.fileName.isEmpty()) readEntities();
        } catch (const DxfError& ex) {
            datasourceDxf_log(0, QStringLiteral("Error reading DXF file (line %1): %2").arg(lineIndex).arg(ex.message()));
        } catch (const std::exception& ex) {
            datasourceDxf_log(0, QStringLiteral("Error reading DXF file (line %1): %2").arg(lineIndex).arg(QString::fromLocal8Bit(ex.what())));
        }
        if (target < 0) return;
        if (blocks.limit.exceeded) reportExpansionCut(blocks.limit);
        reportLeftOut();
        finishLayers();
        platform_processMessages();
    }

private:
    TGeoSet& geoSet;
    const int layerIndex;
    QString fileName;
    int target;
    DxfFile& file = cachedFile();
    int newLayersStart = 0;
    qsizetype lineIndex = 0;  // the line read last, for the error message
    LeftOutEntities leftOut;  // of the entities, with those of the blocks added at the end
    // Only the entities of the DXF layer filterName, when filterOn.
    bool filterOn = false;
    QString filterName;
    // The file as cached, or as named; exists when either is there.
    QString dataFile;
    bool exists = false;

    // A layer whose table is not the file itself takes only the entities of the DXF layer of its name.
    void chooseFilter()
    {
        if (layerIndex < 0) return;
        const QString table = geoSet.aLayers[size_t(layerIndex)].tableName;
        if (!text_lowerAZ(table).contains(u".dxf")) {
            filterOn = true;
            filterName = table;
        }
    }

    // Takes the cached file when it is the layer's and unchanged, else reads the file and its blocks.
    // False when the file does not exist and no layer is to be added.
    bool openFile()
    {
        const QString layerFile = layerIndex >= 0 ? geoSet.aLayers[size_t(layerIndex)].dataFilename : QString();
        bool reuse = layerIndex >= 0 && !file.fileName.isEmpty() && text_sameText(file.fileName, layerFile);
        // A file changed since it was cached is read again.
        if (reuse) reuse = platform_fileStamp(fileFunc_findExistingFile(layerFile)) == file.stamp;
        if (!reuse) {
            file.clear();
            if (layerIndex >= 0) fileName = layerFile;
            readFileIntoCache(fileName, true);
            clearBlocks();
            datasourceDxf_createBlocksFromDxfFile(file.fileName);
        }
        // The file as cached, or as named when it exists but could not be read (its layer stays empty);
        // one that is no regular file counts as missing.
        dataFile = !file.fileName.isEmpty() ? file.fileName : fileName;
        exists = !file.fileName.isEmpty() || platform_fileStamp(fileFunc_findExistingFile(fileName)).exists;
        if (layerIndex >= 0 && exists) geoSet.aLayers[size_t(layerIndex)].isInvalidData = false;
        debugMessage_setProgressMax(int(std::min<qsizetype>(file.lineCount, INT_MAX)));
        elementGrowth() = int(std::clamp<qsizetype>(file.bytes.size() / 80, 100, 10000));
        blockState().limit.reset(file.bytes.size());
        // A missing file adds no layer.
        return layerIndex >= 0 || exists;
    }

    // The layer the elements go to: a new CAD layer named after the file, or the given one made a CAD layer.
    void prepareTarget()
    {
        if (layerIndex < 0) {
            target = geoData_addLayer(geoSet);
            TLayer& l = geoSet.aLayers[size_t(target)];
            l.layerName = fileFunc_extractFileName(dataFile);
            l.tableName = l.layerName;
            l.defaultSymbology.symbPoint.pointSize = 0;
            datasourceDxf_initCadLayer(geoSet, target, dataFile);
        } else if (exists) {
            datasourceDxf_initCadLayer(geoSet, target, dataFile);
        }
        geoSet.aLayers[size_t(target)].doUseCadScales = false;
        prepareLayerPoints(geoSet, target);
    }

    // Room taken (not touched) for what a file of this size can hold at most, about one entity per 80
    // bytes and one point per 20 bytes, so that the arrays do not grow by copying themselves; inserts of
    // blocks beyond that grow them as usual.
    void reserveRoom()
    {
        TLayer& l = geoSet.aLayers[size_t(target)];
        const size_t bytes = size_t(file.bytes.size());
        // Memory is advised for huge pages: the arrays of a large drawing are filled from start to end,
        // and touching them page by page is a good part of the load time.
        l.aElements.reserve(size_t(std::max(l.elementCount, 0)) + bytes / 80 + size_t(elementGrowth()));
        l.aPoints.reserve(l.aPoints.size() + bytes / 20 + 1000);
        platform_adviseHugePages(l.aElements.data(), l.aElements.capacity() * sizeof(TElement));
        platform_adviseHugePages(l.aPoints.data(), l.aPoints.capacity() * sizeof(TPnt));
    }

    // Every entity of the ENTITIES section becomes an element, with the progress shown every 1000 lines.
    void readEntities()
    {
        EntityLoad load{geoSet, target, filterOn, filterName, 1000, -1, QString(), {}};
        DxfScanner scanner(file, Pass::Entities);
        // The entities left out are counted also when the walk ends at a damage.
        const auto count = qScopeGuard([&] { leftOut.add(load.leftOut); });
        try {
            scanner.walk([&](DxfEntity& r) {
                lineIndex = scanner.lineIndex();
                if (scanner.inEntities() && !r.points.empty()) load.createElement(r);
                debugMessage_setProgressPosition(int(std::min<qsizetype>(lineIndex, INT_MAX)));
                if (lineIndex > load.progressThreshold) {
                    load.progressThreshold += 1000;
                    debugMessage_setProgressText(
                        language_fmtLoadStr(608, {geoSet.aLayers[size_t(target)].layerName, load.lastElement},
                                            QStringLiteral("Ebene %s: %d Objekte")));
                }
                return true;
            });
        } catch (...) {
            lineIndex = std::max<qsizetype>(scanner.lineIndex() - 1, 0);
            throw;
        }
    }

    void reportExpansionCut(const ExpansionLimit& limit) const
    {
        debugMessage_showUserMessage(
            QStringLiteral("Zeichnung \"%1\": Die Blockeinfügungen ergeben mehr als %2 Objekte oder %3 Punkte. "
                           "%4 Einfügungen wurden nicht oder nur zum Teil geladen; alle übrigen Objekte wurden gelesen.")
                .arg(file.fileName.isEmpty() ? fileName : file.fileName)
                .arg(limit.budget.elements)
                .arg(limit.budget.points)
                .arg(limit.insertsCut));
    }

    // The entities of the drawing and of its blocks left out for a coordinate beyond the range of numbers.
    void reportLeftOut()
    {
        leftOut.add(blockState().leftOut);
        if (leftOut.count == 0)
            return;
        datasourceDxf_log(0,
                          QStringLiteral("DXF file \"%1\": %2 entities left out, a coordinate of theirs is beyond the "
                                         "range of numbers (the first at line %3).")
                              .arg(file.fileName.isEmpty() ? fileName : file.fileName)
                              .arg(leftOut.count)
                              .arg(leftOut.firstLine));
    }

    // The loaded layers: read-only when filtered, processed, and placed by the drawing's world file.
    void finishLayers()
    {
        if (fileName.isEmpty() && layerIndex >= 0) fileName = geoSet.aLayers[size_t(layerIndex)].dataFilename;
        CadWorldTransform world = datasourceDxf_readCadWorldFile(fileName);
        const int first = layerIndex >= 0 ? layerIndex : newLayersStart;
        const int last = layerIndex >= 0 ? layerIndex : int(geoSet.aLayers.size()) - 1;
        for (int li = first; li <= last; ++li) {
            TLayer& l = geoSet.aLayers[size_t(li)];
            if (filterOn) {
                l.isReadOnlyUserSet = true;
                l.isReadOnlyData = true;
            }
            l.doUseCadScales = false;
            l.isDataUnsaved = false;
            geoData_processDataAfterLoad(geoSet, li, -1, -1);
            if (!std::isnan(world.pivotX)) {
                geoTransform_doTransformPositionColumns = true;
                transformLayer(geoSet, li, false, world.pivotX, world.pivotY, world.offsetX, world.offsetY, world.scale,
                               world.angle, false);
                geoTransform_doTransformPositionColumns = false;
            }
        }
    }
};

}  // namespace

void datasourceDxf_setSettingsFolder(const QString& folder) { settingsFolder() = folder; }

void datasourceDxf_clearFileCache()
{
    cachedFile().clear();
    clearBlocks();
}

int datasourceDxf_getNextGroupId(const TGeoSet& geoSet)
{
    int largest = 0;
    for (int li = 0; li < int(geoSet.aLayers.size()); ++li) {
        const int col = geoData_getColIndex(geoSet, li, QStringLiteral("groupid"));
        if (col < 0) continue;
        const TLayer& l = geoSet.aLayers[size_t(li)];
        const int n = std::min(l.elementCount, int(l.aElements.size()));
        for (int e = 0; e < n; ++e) largest = std::max(largest, strings_strToInt(geoData_getValue(l.aElements[size_t(e)], col)));
    }
    return largest + 1;
}

void datasourceDxf_initCadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    TLayer* l = geoData_layer(geoSet, layerIndex);
    if (!l) return;
    static const char* const names[19] = {"cadlayer", "cadcolor", "cadfillcolor", "cadwidth", "cadstyle",
                                          "cadblockname", "cadblockxscale", "cadblockyscale", "cadrotate",
                                          "cadlabel", "cadtextsize", "cadjustification", "cadfontname",
                                          "cadpattern", "groupid", "dxfline", "dxftype", "dxfblock", "dxfref"};
    l->dataFilename = fileName;
    l->graphicType = gtMt;
    l->isReadOnlyUserSet = true;
    l->isReadOnlyData = true;
    l->aColumns.resize(19);
    for (int i = 0; i < 19; ++i) {
        TColumn c;
        c.name = QString::fromLatin1(names[i]);
        l->aColumns[size_t(i)] = c;
    }
    l->labelTextColName = QStringLiteral("cadlabel");
    l->labelJustColName = QStringLiteral("cadjustification");
    l->labelSizeColName = QStringLiteral("cadtextsize");
    l->pointRotColName = QStringLiteral("cadrotate");
    l->isCadLayer = true;
    l->cadBlockNameColIdx = 5;
    l->cadBlockXScaleColIdx = 6;
    l->cadBlockYScaleColIdx = 7;
    l->cadColorColIdx = 1;
    l->cadWidthColIdx = 3;
    l->cadFillColorColIdx = 2;
    l->cadStyleColIdx = 4;
}

void datasourceDxf_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    LoadingScope loading;
    DecimalSeparatorScope separator(u'.');
    LoadTables& tables = loadTables();
    struct LoadState {
        LoadTables& tables;
        ~LoadState()
        {
            tables.layerColours.clear();
            tables.lineStyleMap.clear();
        }
    } loadState{tables};
    tables.layerColours.clear();
    blockState().limit.reset(0);
    loadLineStyleMap();
    DxfLayerLoad(geoSet, layerIndex, fileName).run();
}
