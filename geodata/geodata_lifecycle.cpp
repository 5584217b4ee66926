// Defaults of the records; adding and removing layers, groups and elements; copying layers.

#include <algorithm>
#include <limits>

#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"

namespace {

// Sets records to their starting values and manages a geo set's arrays. Layers and groups are
// added and removed, elements are appended into an element array padded with spare slots, and
// layers, their presentation or single element values are copied within or between sets.
// geoData_initGeoSet and geoData_initLayer each split their work into helpers for separate groups
// of settings. Adding and deleting layers, and initialising or clearing a set, raise
// geoData_structureCounter; adding a group or an element does not. Copying accepts a source and a
// target in the same set.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Columns of this type get the next free integer in geoData_addElement and are skipped by
// geoData_copyElementValues.
bool isAutoinc(const TColumn& column) { return text_sameText(column.colType, u"autoinc"); }

// Largest integer value of a column over the elements 0 .. last; text that is no integer counts as 0,
// and the result is at least 0.
qint64 largestIntegerValue(const TLayer& layer, int colIndex, int last)
{
    qint64 m = 0;
    // The loop also stops at the array size, so last may lie past it. Because m starts at 0,
    // negative values never win: values 3, "abc" and 7 give 7, so a new element gets 8.
    for (int j = 0; j <= last && size_t(j) < layer.aElements.size(); ++j) {
        qint64 v = 0;
        if (!strings_tryStrToInt64(geoData_getValue(layer.aElements[size_t(j)], colIndex), v)) v = 0;
        m = std::max(m, v);
    }
    return m;
}

} // namespace

namespace {

// The view: screen size, scale and rotation.
void initView(TGeoSet& g)
{
    g.screenMinX = 0;
    g.screenMinY = 0;
    g.drawScreenXH = 1000;
    g.drawScreenYH = 1000;
    g.scalePixelToMeter = 1.0;
    g.activeRotation = 0;
    g.activeReferenceScale = 0;
}

// The contents: layers, groups, queries, blocks and styles.
void initContents(TGeoSet& g)
{
    g.aLayers.clear();
    g.aGroups.clear();
    g.aQueries.clear();
    g.aBlockSymbols.clear();
    g.aSymbologyStyles.clear();
    g.aSymbologyStyleNames.clear();
    g.colNameEditStatus.clear();
    g.activeLoadedLegFilename.clear();
    g.legendUnreadPart.clear();
}

// Drawing and selection, the CAD layer lists, legend properties and variables, snapping and the grid.
void initDrawing(TGeoSet& g)
{
    g.queryDrawCircleSize = 1.0;
    g.selectedElemColor = 255;
    g.selectedElemWidth = 1;
    g.selectedElemWidthRefScale = 0;
    g.selectedElemWidthMinPixel = 3;
    g.queryDrawCirclePointsOnly = true;
    g.doDrawSelectedElemPoints = false;
    g.doShowPointCross = false;
    g.doDrawLinestyles = false;
    g.colorBackground = 16777215;
    g.doCorrectBrighnessFromBackground = false;
    g.slListDisabledCADLayerNames.clear();
    g.slListInactiveCADLayerNames.clear();
    g.slLegendProperties.clear();
    g.slEnvVariables.clear();
    g.doDrawTexts = true;
    g.doDrawLineTextPointSymbols = true;
    g.doDrawPics = true;
    g.isTransformed = false;
    g.isLegendChanged = false;
    g.selectPixelTolerance = 3;
    g.snapPixelTolerance = 3;
    g.doShowGridRaster = false;
    g.gridRasterSize = 0;
    g.gridRasterXOffset = 0;
    g.gridRasterYOffset = 0;
    g.gridRasterRotation = 0;
    g.gridDrawPixelSize = 1;
    g.gridRasterDrawMode = 0;
    g.minQueryZoomScale = 100.0;
}

// The CAD scales.
void initCadScales(TGeoSet& g)
{
    g.generalCadBlockscale = 1.0;
    g.generalCadTextscale = 1.0;
    g.generalCadWidthscale = 1.0;
    g.generalCadPrintReferenceScale = 0;
    g.generalCadPrintReferenceCadScaleFactor = 1.0;
}

// The start and print views, the print-out and the image export.
void initPrint(TGeoSet& g)
{
    g.doLoadStartCoord = false;
    g.startCoordX = 0;
    g.startCoordY = 0;
    g.startCoordScale = 1;
    g.doLoadPrintCoord = false;
    g.printCoordX = 0;
    g.printCoordY = 0;
    g.printCoordScale = 1;
    g.printReferenceScaleFactor = 1.0;
    g.printRotation = 0;
    g.printBorderMode = 0;
    g.printBorderOffsetLeftCm = 0;
    g.printBorderOffsetTopCm = 0;
    g.printBorderOffsetRightCm = 0;
    g.printBorderOffsetBottomCm = 0;
    g.printTitleVxm.clear();
    g.printPrinterName.clear();
    g.printPaperSize.clear();
    g.printDocumentTitle.clear();
    g.jpgFilename.clear();
    g.doShowTitle = false;
    g.printPortraitPaperMode = 1;
    g.printTitelOrientation = 0;
    g.printTitelOrientationAdjustPercent = 0.2;
    g.printTitelOrientationAdjustMode = -1;
    g.printTitelScaleFactor = 1.0;
    g.doShowFrame = true;
    g.frameWidthMM = 0;
    g.frameColor = 0;
    g.printAsJpg = false;
    g.jpgWidth = 0;
    g.jpgHeight = 0;
    g.jpgPixelPerInch = 300;
}

} // namespace

// The name is "GeoSet" followed by the counter after its increment; a counter at 4 gives
// "GeoSet5".
void geoData_initGeoSet(TGeoSet& g)
{
    ++geoData_geoSetCounter;
    ++geoData_structureCounter;
    g.geoSetName = QStringLiteral("GeoSet") + QString::number(geoData_geoSetCounter);
    initView(g);
    initContents(g);
    initDrawing(g);
    initCadScales(g);
    initPrint(g);
    // doDrawInactiveAsSilver is left as it is.
}

// Unlike geoData_initGeoSet, this keeps the name, the view, drawing and print settings, the block
// symbols, the symbology styles and their names, colNameEditStatus and activeLoadedLegFilename.
void geoData_clearGeoSet(TGeoSet& g)
{
    ++geoData_structureCounter;
    g.aLayers.clear();
    g.legendUnreadPart.clear();
    g.aQueries.clear();
    g.aGroups.clear();
    g.slEnvVariables.clear();
    g.slLegendProperties.clear();
    g.slListDisabledCADLayerNames.clear();
    g.slListInactiveCADLayerNames.clear();
}

void geoData_initSymbologyPoint(TSymbologyPoint& p, double pointSize)
{
    // Only the size is taken from the caller; every other setting starts from fixed values.
    p.pointSize = pointSize;
    p.pointColor = 0;
    p.pointFillColor = -1;
    p.pointWidth = 1;
    p.pointBlockName.clear();
    p.pointBlockScale = 1.0;
    p.pointFontName1.clear();
    p.pointFontSize1 = 1.0;
    p.pointFontSymbol1 = 65;
    p.pointFontColor1 = 0;
    p.pointFontXOffset1 = 0;
    p.pointFontYOffset1 = 0;
    p.pointFontGlyphYOffset1 = 0;
    p.pointFontName2.clear();
    p.pointFontSize2 = 1.0;
    p.pointFontSymbol2 = 65;
    p.pointFontColor2 = 0;
    p.pointFontXOffset2 = 0;
    p.pointFontYOffset2 = 0;
    p.pointFontGlyphYOffset2 = 0;
}

void geoData_initSymbology(TSymbology& s)
{
    s.color = 0;
    s.fillColor = -1;
    s.style = 0;
    s.width = 1;
    s.lineTopColor = -1;
    s.lineTopWidth = 1;
    s.pattern.clear();
    // All six point symbologies of a symbology start with size 0.
    geoData_initSymbologyPoint(s.symbPoint, 0);
    geoData_initSymbologyPoint(s.symbLineStartPoint, 0);
    geoData_initSymbologyPoint(s.symbLineMiddlePoint, 0);
    geoData_initSymbologyPoint(s.symbLineVertexPoint, 0);
    geoData_initSymbologyPoint(s.symbLineEndPoint, 0);
    geoData_initSymbologyPoint(s.symbLinePoint, 0);
    s.symbLinePointDist = 1000;
}

// The new layer is appended first and then initialised through geoData_initLayer by its index,
// which is also the return value.
int geoData_addLayer(TGeoSet& geoSet)
{
    ++geoData_structureCounter;
    geoSet.aLayers.emplace_back();
    const int i = int(geoSet.aLayers.size()) - 1;
    geoData_initLayer(geoSet, i);
    return i;
}

namespace {

// The flags of a new layer: shown, selectable and snappable, nothing else.
void initLayerFlags(TLayer& l)
{
    l.isQueryLayer = false;
    l.isReadOnlyUserSet = false;
    l.isReadOnlyData = false;
    l.isInvalidData = false;
    l.isDataProcessed = false;
    l.isHidden = false;
    l.isForegroundDrawLayer = false;
    l.isDynamicDrawLayer = false;
    l.isTransformEnabled = false;
    l.isRelaxDraw = false;
    l.isSqlDatabase = false;
    l.isDataUnsaved = false;
    l.isLayerDrawRequest = false;
    l.wasDataModified = false;
    l.labelIsReadableAngle = false;
    l.labelIsKavenoExpertJust = false;
    l.isCadLayer = false;
    l.isDisplay = true;
    l.isSelectable = true;
    l.isSnapable = true;
    l.doUseCadScales = true;
}

// Its numbers: kind, scales, label settings, counts; no column of any role.
void initLayerNumbers(TLayer& l)
{
    l.graphicType = 0;
    l.maxScale = 0;
    l.minScale = 0;
    l.pointRotMode = 0;
    l.labelPosition = 0;
    l.labelColor = 0;
    l.labelMaxScale = 0;
    l.minPixelSize = 0;
    l.maxPixelSize = 0;
    l.referenceScale = 0;
    l.elementCount = 0;
    l.pointCount = 0;
    l.printMode = 1;
    // -1 means no group, the same value geoData_copyLayerPresentation falls back to.
    l.groupIndex = -1;
    // Every column-role index starts at -1, which the label and extent code reads as "no such
    // column".
    l.pointRotColIdx = -1;
    l.pointXCoordIdx = -1;
    l.pointYCoordIdx = -1;
    l.pointSizeColIdx = -1;
    l.labelTextColIdx = -1;
    l.labelAngleColIdx = -1;
    l.labelJustColIdx = -1;
    l.labelSizeColIdx = -1;
    l.labelFontColIdx = -1;
    l.labelPosXColIdx = -1;
    l.labelPosYColIdx = -1;
    l.cadLayerColIdx = -1;
    l.cadBlockNameColIdx = -1;
    l.cadBlockXScaleColIdx = -1;
    l.cadBlockYScaleColIdx = -1;
    l.cadColorColIdx = -1;
    l.cadWidthColIdx = -1;
    l.cadFillColorColIdx = -1;
    l.cadEndCapStyleColIdx = -1;
    l.cadStyleColIdx = -1;

    l.pointRotOffset = 0;
    l.labelXOffset = 0;
    l.labelYOffset = 0;
    l.labelRotOffset = 0;
    l.gridRasterSize = 0;
    l.fixedScalePixelToMeter = 0;
    l.labelHeight = 1.0;
    l.dataFileDate = 0;
    l.dataFileLoadTimeStamp = 0;
}

// Its names and texts, symbology, columns, elements and points.
void initLayerContents(TLayer& l)
{
    for (QString* s : {&l.layerName, &l.infoText, &l.tableName, &l.whereClause, &l.specialOperatidValue1,
                       &l.specialOperatidValue2, &l.specialOperatidValue3, &l.specialOperatidValue4,
                       &l.dataFilename, &l.dataFilenameOrigin, &l.joinTablename, &l.joinColLink1, &l.joinColLink2,
                       &l.dataColLink1, &l.dataColLink2, &l.categoryColName1, &l.categoryColName2,
                       &l.pointRotColName, &l.pointXCoordName, &l.pointYCoordName, &l.pointSizeColName,
                       &l.labelFormatString, &l.labelTextColName, &l.labelAngleColName, &l.labelJustColName,
                       &l.labelSizeColName, &l.labelFontColName, &l.labelJustStr})
        s->clear();
    l.fileAccount.reset();
    // Arial is the same font geoData_getLabelOrigin falls back to when it is given none.
    l.labelFontName = QStringLiteral("Arial");

    l.slProperties.clear();
    l.categoryStrings.clear();
    l.categoryStringsDescr.clear();
    geoData_initSymbology(l.defaultSymbology);
    l.aColumns.clear();
    l.aCategorySymbologies.clear();
    l.aElements.clear();
    l.aElementDrawOrderIndexies.clear();
    l.aPoints.clear();
    l.aPointsAlternativPos.clear();
    // queryFilter, isGraphicTable, qualifier, objectIdColName, geometryColName, labelFontStyle,
    // labelTextBorder and labelColorSameAsSymbol are left as they are.
}

} // namespace

void geoData_initLayer(TGeoSet& geoSet, int layerIndex)
{
    TLayer* lp = geoData_layer(geoSet, layerIndex);
    // An index with no layer leaves the set unchanged.
    if (!lp) return;
    initLayerFlags(*lp);
    initLayerNumbers(*lp);
    initLayerContents(*lp);
}

void geoData_deleteLayer(TGeoSet& geoSet, int layerIndex)
{
    if (!geoData_layer(geoSet, layerIndex)) return;
    ++geoData_structureCounter;
    // Later layers move down by one index; this function adjusts no stored layer index.
    geoSet.aLayers.erase(geoSet.aLayers.begin() + layerIndex);
}

int geoData_addLayerGroup(TGeoSet& geoSet, const QString& name)
{
    const size_t n = geoSet.aGroups.size();
    QString candidate = name;
    int k = 1;
    auto taken = [&](const QString& c) {
        for (size_t i = 0; i < n; ++i)
            if (text_sameText(geoSet.aGroups[i].groupName, c)) return true;
        return false;
    };
    // Names are compared with text_sameText. With groups "Roads" and "Roads (2)" present, adding
    // "Roads" gives "Roads (3)".
    while (taken(candidate)) {
        ++k;
        candidate = name + QStringLiteral(" (") + QString::number(k) + u')';
    }
    TLayerGroup group;
    group.groupName = candidate;
    group.isDisplay = true;
    group.isExpanded = true;
    geoSet.aGroups.push_back(std::move(group));
    // n was read before the push, so it is the new group's index.
    return int(n);
}

void geoData_initElement(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !e) return;
    // Elements of SQL layers get objectId -1; others take their own index.
    e->objectId = layer->isSqlDatabase ? -1 : elemIndex;
    e->isDisplay = true;
    e->isDeleted = false;
    e->isSelected = false;
    e->isModified = false;
    // Both point indices at -1 mean the element has no points assigned yet.
    e->startPointIndex = -1;
    e->endPointIndex = -1;
    e->sColumnValues.clear();
    e->labelString.clear();
    e->xl = geoData_emptyExtentLow;
    e->yl = geoData_emptyExtentLow;
    e->xh = geoData_emptyExtentHigh;
    e->yh = geoData_emptyExtentHigh;
    e->joinedElemIndex = -1;
    e->categoryDrawIndex = -1;
    // NaN marks an unset time range.
    e->timebasedStart = kNaN;
    e->timebasedEnd = kNaN;
    e->pointRot = 0;
    e->labelRot = 0;
    // labelX, labelY, labelDoUseOffset, labelJust, labelSize, labelFontname and tileId are left as
    // they are.
}

int geoData_addElement(TGeoSet& geoSet, int layerIndex, bool withDefaults, int growBy)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return -1;
    // A negative count is treated as 0, so the first element goes into slot 0.
    if (layer->elementCount < 0) layer->elementCount = 0;
    const int i = layer->elementCount;
    // When no slot is free, the array grows to i plus growBy, or by at least 1. The slots after i
    // are marked deleted with no values, ready for later calls. With 5 elements in 5 slots and
    // growBy 10 there are 15 slots: slot 5 is used and slots 6 to 14 are spares.
    if (layer->aElements.size() <= size_t(i)) {
        const size_t oldSize = layer->aElements.size();
        layer->aElements.resize(size_t(i) + size_t(std::max(growBy, 1)));
        // Every new entry after index i is a spare.
        for (size_t k = std::max(oldSize, size_t(i) + 1); k < layer->aElements.size(); ++k) {
            layer->aElements[k].isDeleted = true;
            layer->aElements[k].sColumnValues.clear();
        }
    }
    geoData_initElement(geoSet, layerIndex, i);
    layer->elementCount = i + 1;

    // Each column gets its default value. Autoinc columns then get the largest value over elements
    // 0..i plus 1, except an objectid column on an SQL layer, which keeps its default. The range
    // includes the new element, whose default is already set, so a default of "100" over existing
    // values up to 7 gives 101.
    if (withDefaults) {
        TElement& e = layer->aElements[size_t(i)];
        for (size_t c = 0; c < layer->aColumns.size(); ++c) {
            const TColumn& column = layer->aColumns[c];
            geoData_setValue(e, int(c), column.defaultValue);
            if (isAutoinc(column) && !(layer->isSqlDatabase && text_sameText(column.name, u"objectid"))) {
                const qint64 m = largestIntegerValue(*layer, int(c), i);
                geoData_setValue(e, int(c), QString::number(m + 1));
            }
        }
    }

    // The draw-order list is extended only when it is already in use; an empty list stays empty.
    if (!layer->aElementDrawOrderIndexies.empty()) layer->aElementDrawOrderIndexies.push_back(i);
    debugCheckaElementDrawOrderIndexies(geoSet, layerIndex);
    return i;
}

void geoData_resetAllElements(TGeoSet& geoSet)
{
    for (size_t l = 0; l < geoSet.aLayers.size(); ++l) {
        // Only slots below both elementCount and the array size are reset. The count stays as it
        // is, and column values are cleared through geoData_initElement.
        const int count = std::min<qsizetype>(geoSet.aLayers[l].elementCount, qsizetype(geoSet.aLayers[l].aElements.size()));
        for (int e = 0; e < count; ++e) geoData_initElement(geoSet, int(l), e);
    }
}

namespace {

// Names, what the user may do with the layer, its symbology, categories and scale range.
void copyLayerLook(const TLayer& s, TLayer& d)
{
    d.layerName = s.layerName;
    d.infoText = s.infoText;
    d.isDisplay = s.isDisplay;
    d.isSelectable = s.isSelectable;
    d.isSnapable = s.isSnapable;
    d.isHidden = s.isHidden;
    d.isForegroundDrawLayer = s.isForegroundDrawLayer;
    d.isDynamicDrawLayer = s.isDynamicDrawLayer;
    d.defaultSymbology = s.defaultSymbology;
    d.categoryStrings = s.categoryStrings;
    d.categoryStringsDescr = s.categoryStringsDescr;
    d.categoryColName1 = s.categoryColName1;
    d.categoryColName2 = s.categoryColName2;
    d.maxScale = s.maxScale;
    d.minScale = s.minScale;
    d.printMode = s.printMode;
}

// The columns of the point rotation, coordinates and size.
void copyPointColumns(const TLayer& s, TLayer& d)
{
    d.pointRotColIdx = s.pointRotColIdx;
    d.pointRotColName = s.pointRotColName;
    d.pointRotMode = s.pointRotMode;
    d.pointRotOffset = s.pointRotOffset;
    d.pointXCoordIdx = s.pointXCoordIdx;
    d.pointXCoordName = s.pointXCoordName;
    d.pointYCoordIdx = s.pointYCoordIdx;
    d.pointYCoordName = s.pointYCoordName;
    d.pointSizeColIdx = s.pointSizeColIdx;
    d.pointSizeColName = s.pointSizeColName;
}

// The label: its columns, format, placement and font.
void copyLabelSettings(const TLayer& s, TLayer& d)
{
    d.labelTextColIdx = s.labelTextColIdx;
    d.labelAngleColIdx = s.labelAngleColIdx;
    d.labelJustColIdx = s.labelJustColIdx;
    d.labelSizeColIdx = s.labelSizeColIdx;
    d.labelFontColIdx = s.labelFontColIdx;
    d.labelPosXColIdx = s.labelPosXColIdx;
    d.labelPosYColIdx = s.labelPosYColIdx;
    d.labelFormatString = s.labelFormatString;
    d.labelTextColName = s.labelTextColName;
    d.labelAngleColName = s.labelAngleColName;
    d.labelJustColName = s.labelJustColName;
    d.labelSizeColName = s.labelSizeColName;
    d.labelFontColName = s.labelFontColName;
    d.labelPosition = s.labelPosition;
    d.labelXOffset = s.labelXOffset;
    d.labelYOffset = s.labelYOffset;
    d.labelFontName = s.labelFontName;
    d.labelFontStyle = s.labelFontStyle;
    d.labelTextBorder = s.labelTextBorder;
    d.labelHeight = s.labelHeight;
    d.labelColor = s.labelColor;
    d.labelColorSameAsSymbol = s.labelColorSameAsSymbol;
    d.labelJustStr = s.labelJustStr;
    d.labelIsReadableAngle = s.labelIsReadableAngle;
    d.labelIsKavenoExpertJust = s.labelIsKavenoExpertJust;
    d.labelMaxScale = s.labelMaxScale;
}

// The CAD columns, the scales of the drawing and the category symbologies.
void copyCadSettings(const TLayer& s, TLayer& d)
{
    d.isCadLayer = s.isCadLayer;
    d.cadLayerColIdx = s.cadLayerColIdx;
    d.cadBlockNameColIdx = s.cadBlockNameColIdx;
    d.cadBlockXScaleColIdx = s.cadBlockXScaleColIdx;
    d.cadBlockYScaleColIdx = s.cadBlockYScaleColIdx;
    d.cadColorColIdx = s.cadColorColIdx;
    d.cadWidthColIdx = s.cadWidthColIdx;
    d.cadFillColorColIdx = s.cadFillColorColIdx;
    d.cadEndCapStyleColIdx = s.cadEndCapStyleColIdx;
    d.cadStyleColIdx = s.cadStyleColIdx;
    d.gridRasterSize = s.gridRasterSize;
    d.fixedScalePixelToMeter = s.fixedScalePixelToMeter;
    d.referenceScale = s.referenceScale;
    d.doUseCadScales = s.doUseCadScales;
    d.minPixelSize = s.minPixelSize;
    d.maxPixelSize = s.maxPixelSize;
    d.aCategorySymbologies = s.aCategorySymbologies;
}

} // namespace

void geoData_copyLayerPresentation(const TGeoSet& src, int srcLayer, TGeoSet& dst, int dstLayer)
{
    const TLayer* sp = geoData_layer(src, srcLayer);
    TLayer* dp = geoData_layer(dst, dstLayer);
    if (!sp || !dp) return;
    // A layer given as both source and target is left unchanged.
    if (sp == dp) return;
    const TLayer& s = *sp;
    TLayer& d = *dp;

    // The group index is kept only when both sets have a group at that index with exactly the same
    // name; otherwise the target gets no group.
    int group = s.groupIndex;
    if (group < 0 || size_t(group) >= dst.aGroups.size() || size_t(group) >= src.aGroups.size() ||
        dst.aGroups[size_t(group)].groupName != src.aGroups[size_t(group)].groupName)
        group = -1;
    d.groupIndex = group;

    copyLayerLook(s, d);
    copyPointColumns(s, d);
    copyLabelSettings(s, d);
    copyCadSettings(s, d);
    // isTransformEnabled, isRelaxDraw and labelRotOffset stay the target's own.
}

void geoData_copyLayer(const TGeoSet& src, int srcLayer, TGeoSet& dst, int dstLayer, bool noElements,
                       bool onlySelected, bool withPresentation)
{
    if (!geoData_layer(src, srcLayer) || !geoData_layer(dst, dstLayer)) return;
    if (&src == &dst && srcLayer == dstLayer) return;  // a layer copied onto itself stays as it is
    // The source layer may live in the same set as the target; nothing below resizes the layer array,
    // so the reference stays valid.
    const TLayer& s = src.aLayers[size_t(srcLayer)];
    TLayer& d = dst.aLayers[size_t(dstLayer)];

    // The target becomes writable and loses any file name, file account or SQL flag, while its
    // data flags and kind follow the source.
    d.isReadOnlyUserSet = false;
    d.isReadOnlyData = false;
    d.isInvalidData = s.isInvalidData;
    d.tableName = s.tableName;
    d.isDataUnsaved = s.isDataUnsaved;
    d.wasDataModified = s.wasDataModified;
    d.graphicType = s.graphicType;
    d.dataFilename.clear();
    d.fileAccount.reset();
    d.isSqlDatabase = false;

    if (withPresentation) geoData_copyLayerPresentation(src, srcLayer, dst, dstLayer);

    // Columns are always copied and the target's elements, points and draw order are always
    // emptied, even when noElements is set.
    d.aColumns = s.aColumns;
    d.aElements.clear();
    d.aPoints.clear();
    d.aElementDrawOrderIndexies.clear();
    d.elementCount = 0;
    d.pointCount = 0;
    if (noElements) return;

    // Each selected element is copied with its point indices reset, and its points are then
    // written into the target's point array through geoData_setElemPoints. The count is raised
    // before that call so that index n - 1 lies within the counted elements at that moment.
    if (onlySelected) {
        int n = 0;
        for (size_t j = 0; j < s.aElements.size(); ++j) {
            if (!s.aElements[j].isSelected) continue;
            d.aElements.push_back(s.aElements[j]);
            TElement& e = d.aElements.back();
            e.startPointIndex = -1;
            e.endPointIndex = -1;
            d.elementCount = ++n;
            geoData_setElemPoints(dst, dstLayer, n - 1, geoData_getElemPoints(src, srcLayer, int(j)), false);
        }
        d.elementCount = n;
    } else {
        // The whole arrays are copied, including deleted and spare slots. pointCount follows the
        // copied array's size, not the source's own pointCount.
        d.aElements = s.aElements;
        d.aPoints = s.aPoints;
        d.elementCount = s.elementCount;
        d.pointCount = int(d.aPoints.size());
    }
}

void geoData_copyElementValues(const TGeoSet& src, int srcLayer, int srcElem, TGeoSet& dst, int dstLayer,
                               int dstElem)
{
    const TLayer* s = geoData_layer(src, srcLayer);
    const TElement* se = geoData_element(src, srcLayer, srcElem);
    TElement* de = geoData_element(dst, dstLayer, dstElem);
    if (!s || !se || !de) return;
    // The source element may be the target itself; read its values before writing.
    const TElement source = *se;
    // Values are matched by column name in the target layer. Columns missing there, and autoinc
    // columns, keep the target's value.
    for (size_t c = 0; c < s->aColumns.size(); ++c) {
        const TColumn& column = s->aColumns[c];
        const int d = geoData_getColIndex(dst, dstLayer, column.name);
        if (d < 0 || isAutoinc(column)) continue;
        geoData_setValue(*de, d, geoData_getValue(source, int(c)));
    }
    // The element is flagged modified only while marking is on.
    if (geoData_isMarking()) de->isModified = true;
}
