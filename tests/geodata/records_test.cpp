// Record defaults, module state and the stored point form.

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <limits>
#include <variant>

#include "geodata/geodata.h"
#include "geodata/geotransform.h"
#include "geodata/undo.h"
#include "geodata_testutil.h"

namespace {

using Value = std::variant<bool, int, double, QString>;

// One named check: the value read from a record and the value it should hold, both in one variant.
// The expected literal must have the field's type: writing 1000 for a double field puts an int in
// the variant and fails the index check.
struct Field {
    const char* name;
    Value actual;
    Value expected;
};

void expectFields(const std::vector<Field>& fields)
{
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        // The index comparison catches a type mismatch first, so the value comparison below
        // compares like with like.
        EXPECT_EQ(f.actual.index(), f.expected.index());
        // QString values are compared as std::string, which gtest can print when a check fails.
        if (std::holds_alternative<QString>(f.actual))
            EXPECT_EQ(std::get<QString>(f.actual).toStdString(), std::get<QString>(f.expected).toStdString());
        else
            EXPECT_TRUE(f.actual == f.expected);
    }
}

// kLow is a very large positive value and kHigh is its negative. An element's box starts with its
// low bounds at kLow and its high bounds at kHigh, so it starts out empty, with low above high.
constexpr double kLow = 999999999.999;
constexpr double kHigh = -999999999.999;

} // namespace

TEST(GeoDataRecords, FreshRecordsAreAllZero)
{
    // Value-initialised records: the point indexes default to -1, while the other fields checked
    // here are zero or empty.
    const TElement e{};
    EXPECT_EQ(e.objectId, 0);
    EXPECT_EQ(e.startPointIndex, -1);  // a spare never claims a point slot
    EXPECT_EQ(e.endPointIndex, -1);
    EXPECT_FALSE(e.isDisplay);
    EXPECT_TRUE(e.sColumnValues.isEmpty());
    const TPnt p{};
    EXPECT_EQ(p.elemIndex, 0);
    EXPECT_EQ(p.z, 0.0);
}

TEST(GeoDataRecords, LoadingScopeRestoresTheFlagItFound)
{
    ModelSwitchesGuard guard;
    geoData_isLoading = false;
    {
        // The scope raises the flag and, when it ends, restores the value it found.
        LoadingScope outer;
        EXPECT_TRUE(geoData_isLoading);
        // geoData_isMarking reports false inside a loading scope.
        EXPECT_FALSE(geoData_isMarking());
        {
            // The inner scope found true and restores true, so the outer load stays marked as
            // loading. The flag is saved and restored, not counted.
            LoadingScope inner;
            EXPECT_TRUE(geoData_isLoading);
        }
        // The inner load is over; the outer one is still loading.
        EXPECT_TRUE(geoData_isLoading);
    }
    EXPECT_FALSE(geoData_isLoading);

    // A scope left by an exception restores the flag as well.
    try {
        // The scope's destructor runs while the exception unwinds, so the flag goes back to false.
        LoadingScope loading;
        throw std::runtime_error("reader failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(geoData_isLoading);
}

TEST(GeoDataRecords, ModuleStateAtStart)
{
    // Every module value is moved away from its start value first, so that geodata_initialize
    // visibly resets each one.
    geoData_isLoading = true;
    geoData_doMarkModified = false;
    geoData_pointGrowBy = 5;
    geoData_geoSetCounter = 9;
    geoTransform_doTransformPositionColumns = true;
    geoGraphics_fixedScaleNumber = 2500;
    // A pending undo operation and a changed position, both of which initialisation must discard.
    undo::operations.push_back(TUndoOperation());
    undo::positions.value2 = 17;
    // After this call the module is in its start state, which later tests rely on.
    geodata_initialize();
    EXPECT_FALSE(geoData_isLoading);
    EXPECT_TRUE(geoData_doMarkModified);
    // The point growth step returns to 1000 and the geo set counter to 0.
    EXPECT_EQ(geoData_pointGrowBy, 1000);
    EXPECT_EQ(geoData_geoSetCounter, 0);
    EXPECT_EQ(geoData_getMeasureCanvas(), nullptr);
    EXPECT_FALSE(geoStructure_doSkipAttributeValues);
    EXPECT_FALSE(geoTransform_doTransformPositionColumns);
    EXPECT_TRUE(ruleEngine_databases.empty());
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 0);
    EXPECT_EQ(geoGraphics_fixedScaleWidthFactor, 1.0);
    EXPECT_FALSE(geoGraphics_doExpandLabelVariables);
    EXPECT_TRUE(undo::isEnabled);
    EXPECT_TRUE(undo::operations.empty());
    // The undo positions return to their own start values, not all to zero.
    EXPECT_EQ(undo::positions.value1, 0);
    EXPECT_EQ(undo::positions.value2, -1);
    EXPECT_TRUE(undo::positions.value3);
    EXPECT_EQ(undo::positions.value6, -1);
}

TEST(GeoDataRecords, GeoSetsAreNumberedFromOneInAFreshProcess)
{
    // The reset counter makes the numbering start at one. Each geoData_initGeoSet raises the
    // counter and names the set after it: 0 becomes 1 for a, then 2 for b, and the counter ends at
    // 2.
    geodata_initialize();
    TGeoSet a, b;
    geoData_initGeoSet(a);
    geoData_initGeoSet(b);
    EXPECT_EQ(a.geoSetName, QStringLiteral("GeoSet1"));
    EXPECT_EQ(b.geoSetName, QStringLiteral("GeoSet2"));
    EXPECT_EQ(geoData_geoSetCounter, 2);
}

TEST(GeoDataRecords, InitGeoSetDefaults)
{
    TGeoSet g;
    // The silver flag is set before the call and expected to stay true, because initialisation
    // leaves it as it is.
    g.doDrawInactiveAsSilver = true;
    // A layer and two list entries are added first, so the clearing done by initialisation can be
    // seen.
    g.aLayers.emplace_back();
    g.slEnvVariables.add(QStringLiteral("a=b"));
    g.slLegendProperties.add(QStringLiteral("x=y"));
    geoData_initGeoSet(g);
    // Each expected literal has the field's own type, for example int 1000 for drawScreenXH but
    // double 1.0 for scalePixelToMeter. A mismatch fails on the variant index.
    expectFields({
        {"doDrawInactiveAsSilver (not set)", g.doDrawInactiveAsSilver, true},
        {"screenMinX", g.screenMinX, 0.0},
        {"screenMinY", g.screenMinY, 0.0},
        {"drawScreenXH", g.drawScreenXH, 1000},
        {"drawScreenYH", g.drawScreenYH, 1000},
        {"scalePixelToMeter", g.scalePixelToMeter, 1.0},
        {"activeRotation", g.activeRotation, 0.0},
        {"activeReferenceScale", g.activeReferenceScale, 0},
        {"layers empty", g.aLayers.empty(), true},
        {"groups empty", g.aGroups.empty(), true},
        {"queries empty", g.aQueries.empty(), true},
        {"blocks empty", g.aBlockSymbols.empty(), true},
        {"styles empty", g.aSymbologyStyles.empty(), true},
        {"style names empty", g.aSymbologyStyleNames.isEmpty(), true},
        {"colNameEditStatus", g.colNameEditStatus, QString()},
        {"activeLoadedLegFilename", g.activeLoadedLegFilename, QString()},
        {"queryDrawCircleSize", g.queryDrawCircleSize, 1.0},
        {"selectedElemColor", g.selectedElemColor, 255},
        {"selectedElemWidth", g.selectedElemWidth, 1},
        {"selectedElemWidthRefScale", g.selectedElemWidthRefScale, 0},
        {"selectedElemWidthMinPixel", g.selectedElemWidthMinPixel, 3},
        {"queryDrawCirclePointsOnly", g.queryDrawCirclePointsOnly, true},
        {"doDrawSelectedElemPoints", g.doDrawSelectedElemPoints, false},
        {"doShowPointCross", g.doShowPointCross, false},
        {"doDrawLinestyles", g.doDrawLinestyles, false},
        {"colorBackground", g.colorBackground, 16777215},
        {"doCorrectBrighnessFromBackground", g.doCorrectBrighnessFromBackground, false},
        {"slListDisabledCADLayerNames", g.slListDisabledCADLayerNames.isEmpty(), true},
        {"slListInactiveCADLayerNames", g.slListInactiveCADLayerNames.isEmpty(), true},
        {"slLegendProperties", g.slLegendProperties.isEmpty(), true},
        {"slEnvVariables", g.slEnvVariables.isEmpty(), true},
        {"doDrawTexts", g.doDrawTexts, true},
        {"doDrawLineTextPointSymbols", g.doDrawLineTextPointSymbols, true},
        {"doDrawPics", g.doDrawPics, true},
        {"isTransformed", g.isTransformed, false},
        {"isLegendChanged", g.isLegendChanged, false},
        {"selectPixelTolerance", g.selectPixelTolerance, 3},
        {"snapPixelTolerance", g.snapPixelTolerance, 3},
        {"doShowGridRaster", g.doShowGridRaster, false},
        {"gridRasterSize", g.gridRasterSize, 0.0},
        {"gridRasterXOffset", g.gridRasterXOffset, 0.0},
        {"gridRasterYOffset", g.gridRasterYOffset, 0.0},
        {"gridRasterRotation", g.gridRasterRotation, 0.0},
        {"gridDrawPixelSize", g.gridDrawPixelSize, 1},
        {"gridRasterDrawMode", g.gridRasterDrawMode, 0},
        {"minQueryZoomScale", g.minQueryZoomScale, 100.0},
        {"generalCadBlockscale", g.generalCadBlockscale, 1.0},
        {"generalCadTextscale", g.generalCadTextscale, 1.0},
        {"generalCadWidthscale", g.generalCadWidthscale, 1.0},
        {"generalCadPrintReferenceScale", g.generalCadPrintReferenceScale, 0},
        {"generalCadPrintReferenceCadScaleFactor", g.generalCadPrintReferenceCadScaleFactor, 1.0},
        {"doLoadStartCoord", g.doLoadStartCoord, false},
        {"startCoordX", g.startCoordX, 0.0},
        {"startCoordY", g.startCoordY, 0.0},
        {"startCoordScale", g.startCoordScale, 1},
        {"doLoadPrintCoord", g.doLoadPrintCoord, false},
        {"printCoordX", g.printCoordX, 0.0},
        {"printCoordY", g.printCoordY, 0.0},
        {"printCoordScale", g.printCoordScale, 1},
        {"printReferenceScaleFactor", g.printReferenceScaleFactor, 1.0},
        {"printRotation", g.printRotation, 0.0},
        {"printBorderMode", g.printBorderMode, 0},
        {"printBorderOffsetLeftCm", g.printBorderOffsetLeftCm, 0.0},
        {"printBorderOffsetTopCm", g.printBorderOffsetTopCm, 0.0},
        {"printBorderOffsetRightCm", g.printBorderOffsetRightCm, 0.0},
        {"printBorderOffsetBottomCm", g.printBorderOffsetBottomCm, 0.0},
        {"printTitleVxm", g.printTitleVxm, QString()},
        {"printPrinterName", g.printPrinterName, QString()},
        {"printPaperSize", g.printPaperSize, QString()},
        {"printDocumentTitle", g.printDocumentTitle, QString()},
        {"jpgFilename", g.jpgFilename, QString()},
        {"doShowTitle", g.doShowTitle, false},
        {"printPortraitPaperMode", g.printPortraitPaperMode, 1},
        {"printTitelOrientation", g.printTitelOrientation, 0},
        {"printTitelOrientationAdjustPercent", g.printTitelOrientationAdjustPercent, 0.2},
        {"printTitelOrientationAdjustMode", g.printTitelOrientationAdjustMode, -1},
        {"printTitelScaleFactor", g.printTitelScaleFactor, 1.0},
        {"doShowFrame", g.doShowFrame, true},
        {"frameWidthMM", g.frameWidthMM, 0.0},
        {"frameColor", g.frameColor, 0},
        {"printAsJpg", g.printAsJpg, false},
        {"jpgWidth", g.jpgWidth, 0},
        {"jpgHeight", g.jpgHeight, 0},
        {"jpgPixelPerInch", g.jpgPixelPerInch, 300},
    });
}

TEST(GeoDataRecords, InitSymbologyDefaults)
{
    TSymbology s;
    // Values are set on the symbology and on a nested point symbology, so the reset of both levels
    // can be seen.
    s.pattern = QStringLiteral("x");
    s.symbLinePoint.pointBlockName = QStringLiteral("b");
    geoData_initSymbology(s);
    expectFields({
        {"color", s.color, 0},
        {"fillColor", s.fillColor, -1},
        {"style", s.style, 0},
        {"width", s.width, 1},
        {"lineTopColor", s.lineTopColor, -1},
        {"lineTopWidth", s.lineTopWidth, 1},
        {"pattern", s.pattern, QString()},
        {"symbLinePointDist", s.symbLinePointDist, 1000},
    });
    // All six point symbologies of a symbology get the same defaults.
    for (const TSymbologyPoint* p : {&s.symbPoint, &s.symbLineStartPoint, &s.symbLineMiddlePoint,
                                     &s.symbLineVertexPoint, &s.symbLineEndPoint, &s.symbLinePoint}) {
        expectFields({
            {"pointSize", p->pointSize, 0.0},
            {"pointColor", p->pointColor, 0},
            {"pointFillColor", p->pointFillColor, -1},
            {"pointWidth", p->pointWidth, 1},
            {"pointBlockName", p->pointBlockName, QString()},
            {"pointBlockScale", p->pointBlockScale, 1.0},
            {"pointFontName1", p->pointFontName1, QString()},
            {"pointFontSize1", p->pointFontSize1, 1.0},
            {"pointFontSymbol1", p->pointFontSymbol1, 65},
            {"pointFontColor1", p->pointFontColor1, 0},
            {"pointFontXOffset1", p->pointFontXOffset1, 0.0},
            {"pointFontYOffset1", p->pointFontYOffset1, 0.0},
            {"pointFontGlyphYOffset1", p->pointFontGlyphYOffset1, 0},
            {"pointFontName2", p->pointFontName2, QString()},
            {"pointFontSize2", p->pointFontSize2, 1.0},
            {"pointFontSymbol2", p->pointFontSymbol2, 65},
            {"pointFontColor2", p->pointFontColor2, 0},
            {"pointFontXOffset2", p->pointFontXOffset2, 0.0},
            {"pointFontYOffset2", p->pointFontYOffset2, 0.0},
            {"pointFontGlyphYOffset2", p->pointFontGlyphYOffset2, 0},
        });
    }
    TSymbologyPoint sized;
    // geoData_initSymbologyPoint sets the point size from its second argument. The others above
    // start at 0.0.
    geoData_initSymbologyPoint(sized, 2.5);
    EXPECT_EQ(sized.pointSize, 2.5);
}

TEST(GeoDataRecords, InitLayerDefaults)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // geoData_addLayer returns the index of the new layer, here 0 in an empty set, and gives it
    // layer defaults.
    const int l = geoData_addLayer(g);
    ASSERT_EQ(l, 0);
    TLayer& x = g.aLayers[0];
    TSymbology sym;
    // The layer's default symbology must equal a freshly initialised one under TSymbology's ==.
    geoData_initSymbology(sym);
    std::vector<Field> fields = {
        {"isDisplay", x.isDisplay, true},
        {"isSelectable", x.isSelectable, true},
        {"isSnapable", x.isSnapable, true},
        {"doUseCadScales", x.doUseCadScales, true},
        {"printMode", x.printMode, 1},
        {"groupIndex", x.groupIndex, -1},
        {"labelHeight", x.labelHeight, 1.0},
        {"labelFontName", x.labelFontName, QStringLiteral("Arial")},
        {"defaultSymbology", x.defaultSymbology == sym, true},
    };
    // The remaining fields are grouped by expected value: false for these flags, 0 for the ints,
    // -1 for every column index and 0.0 for the doubles.
    for (auto [name, v] : std::vector<std::pair<const char*, bool>>{
             {"isQueryLayer", x.isQueryLayer}, {"isReadOnlyUserSet", x.isReadOnlyUserSet},
             {"isReadOnlyData", x.isReadOnlyData}, {"isInvalidData", x.isInvalidData},
             {"isDataProcessed", x.isDataProcessed}, {"isHidden", x.isHidden},
             {"isForegroundDrawLayer", x.isForegroundDrawLayer}, {"isDynamicDrawLayer", x.isDynamicDrawLayer},
             {"isTransformEnabled", x.isTransformEnabled}, {"isRelaxDraw", x.isRelaxDraw},
             {"isSqlDatabase", x.isSqlDatabase}, {"isDataUnsaved", x.isDataUnsaved},
             {"isLayerDrawRequest", x.isLayerDrawRequest}, {"wasDataModified", x.wasDataModified},
             {"labelIsReadableAngle", x.labelIsReadableAngle}, {"labelIsKavenoExpertJust", x.labelIsKavenoExpertJust},
             {"isCadLayer", x.isCadLayer}})
        fields.push_back({name, v, false});
    for (auto [name, v] : std::vector<std::pair<const char*, int>>{
             {"graphicType", x.graphicType}, {"maxScale", x.maxScale}, {"minScale", x.minScale},
             {"pointRotMode", x.pointRotMode}, {"labelPosition", x.labelPosition}, {"labelColor", x.labelColor},
             {"labelMaxScale", x.labelMaxScale}, {"minPixelSize", x.minPixelSize}, {"maxPixelSize", x.maxPixelSize},
             {"referenceScale", x.referenceScale}, {"elementCount", x.elementCount}, {"pointCount", x.pointCount}})
        fields.push_back({name, v, 0});
    for (auto [name, v] : std::vector<std::pair<const char*, int>>{
             {"pointRotColIdx", x.pointRotColIdx}, {"pointXCoordIdx", x.pointXCoordIdx},
             {"pointYCoordIdx", x.pointYCoordIdx}, {"pointSizeColIdx", x.pointSizeColIdx},
             {"labelTextColIdx", x.labelTextColIdx}, {"labelAngleColIdx", x.labelAngleColIdx},
             {"labelJustColIdx", x.labelJustColIdx}, {"labelSizeColIdx", x.labelSizeColIdx},
             {"labelFontColIdx", x.labelFontColIdx}, {"labelPosXColIdx", x.labelPosXColIdx},
             {"labelPosYColIdx", x.labelPosYColIdx}, {"cadLayerColIdx", x.cadLayerColIdx},
             {"cadBlockNameColIdx", x.cadBlockNameColIdx}, {"cadBlockXScaleColIdx", x.cadBlockXScaleColIdx},
             {"cadBlockYScaleColIdx", x.cadBlockYScaleColIdx}, {"cadColorColIdx", x.cadColorColIdx},
             {"cadWidthColIdx", x.cadWidthColIdx}, {"cadFillColorColIdx", x.cadFillColorColIdx},
             {"cadEndCapStyleColIdx", x.cadEndCapStyleColIdx}, {"cadStyleColIdx", x.cadStyleColIdx}})
        fields.push_back({name, v, -1});
    // The file date and the load time stamp are converted to double so they fit the double group.
    for (auto [name, v] : std::vector<std::pair<const char*, double>>{
             {"pointRotOffset", x.pointRotOffset}, {"labelXOffset", x.labelXOffset},
             {"labelYOffset", x.labelYOffset}, {"labelRotOffset", x.labelRotOffset},
             {"gridRasterSize", x.gridRasterSize}, {"fixedScalePixelToMeter", x.fixedScalePixelToMeter},
             {"dataFileDate", double(x.dataFileDate)}, {"dataFileLoadTimeStamp", double(x.dataFileLoadTimeStamp)}})
        fields.push_back({name, v, 0.0});
    expectFields(fields);
    // The property and category lists and all per-layer arrays start empty.
    EXPECT_TRUE(x.slProperties.isEmpty());
    EXPECT_TRUE(x.categoryStrings.isEmpty());
    EXPECT_TRUE(x.categoryStringsDescr.isEmpty());
    EXPECT_TRUE(x.aColumns.empty() && x.aElements.empty() && x.aPoints.empty() && x.aCategorySymbologies.empty() &&
                x.aElementDrawOrderIndexies.empty() && x.aPointsAlternativPos.empty());
}

TEST(GeoDataRecords, InitLayerResetsUsedLayerButKeepsUntouchedFields)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // The helpers give the layer one column and one element, so that clearing columns and elements
    // can be seen.
    const int l = addLayerWithColumns(g, QStringLiteral("t"), {QStringLiteral("a")});
    TLayer& x = g.aLayers[size_t(l)];
    addElementWithValues(g, l, {QStringLiteral("1")});
    x.layerName = QStringLiteral("name");
    x.labelJustStr = QStringLiteral("CC");
    x.categoryStrings.add(QStringLiteral("k"));
    x.slProperties.add(QStringLiteral("p=1"));
    x.isCadLayer = true;
    x.groupIndex = 3;
    x.queryFilter = QStringLiteral("f");
    x.isGraphicTable = true;
    x.qualifier = QStringLiteral("q");
    x.objectIdColName = QStringLiteral("oid");
    x.geometryColName = QStringLiteral("geom");
    x.labelFontStyle = QStringLiteral("B");
    x.labelTextBorder = QStringLiteral("ls=10");
    x.labelColorSameAsSymbol = true;
    // Re-initialising a used layer clears its name, justification, lists, CAD flag, group, columns
    // and elements. The fields marked "kept" keep their values, so a new layer field must be put
    // on one side of this test or the other.
    geoData_initLayer(g, l);
    expectFields({
        {"layerName", x.layerName, QString()},
        {"labelJustStr", x.labelJustStr, QString()},
        {"categoryStrings", x.categoryStrings.isEmpty(), true},
        {"slProperties", x.slProperties.isEmpty(), true},
        {"isCadLayer", x.isCadLayer, false},
        {"groupIndex", x.groupIndex, -1},
        {"columns", x.aColumns.empty(), true},
        {"elements", x.aElements.empty(), true},
        {"queryFilter kept", x.queryFilter, QStringLiteral("f")},
        {"isGraphicTable kept", x.isGraphicTable, true},
        {"qualifier kept", x.qualifier, QStringLiteral("q")},
        {"objectIdColName kept", x.objectIdColName, QStringLiteral("oid")},
        {"geometryColName kept", x.geometryColName, QStringLiteral("geom")},
        {"labelFontStyle kept", x.labelFontStyle, QStringLiteral("B")},
        {"labelTextBorder kept", x.labelTextBorder, QStringLiteral("ls=10")},
        {"labelColorSameAsSymbol kept", x.labelColorSameAsSymbol, true},
    });
}

TEST(GeoDataRecords, InitElementDefaults)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = addLayerWithColumns(g, QStringLiteral("t"), {QStringLiteral("a")});
    const int e = addElementWithValues(g, l, {QStringLiteral("v")});
    TElement& x = g.aLayers[size_t(l)].aElements[size_t(e)];
    // Flags, point indexes, label and tile values are all set away from their defaults before the
    // call.
    x.isDeleted = x.isSelected = x.isModified = true;
    x.isDisplay = false;
    x.startPointIndex = x.endPointIndex = 4;
    x.labelString = QStringLiteral("label");
    x.joinedElemIndex = x.categoryDrawIndex = 2;
    x.pointRot = x.labelRot = 45;
    x.labelX = 7;
    x.labelY = 8;
    x.labelDoUseOffset = true;
    x.labelJust = QStringLiteral("CC");
    x.labelSize = 3;
    x.labelFontname = QStringLiteral("Courier");
    x.tileId = 12;
    // Element defaults: the object id becomes the element's index e, the point indexes go back to
    // -1, the box is set empty with kLow and kHigh, and the time bounds become NaN. The label
    // position, justification, size, font and tile id keep the values set above.
    geoData_initElement(g, l, e);
    expectFields({
        {"objectId", x.objectId, e},
        {"isDisplay", x.isDisplay, true},
        {"isDeleted", x.isDeleted, false},
        {"isSelected", x.isSelected, false},
        {"isModified", x.isModified, false},
        {"startPointIndex", x.startPointIndex, -1},
        {"endPointIndex", x.endPointIndex, -1},
        {"sColumnValues", x.sColumnValues.text(), QString()},
        {"labelString", x.labelString, QString()},
        {"xl", x.xl, kLow},
        {"yl", x.yl, kLow},
        {"xh", x.xh, kHigh},
        {"yh", x.yh, kHigh},
        {"joinedElemIndex", x.joinedElemIndex, -1},
        {"categoryDrawIndex", x.categoryDrawIndex, -1},
        {"timebasedStart is NaN", std::isnan(x.timebasedStart), true},
        {"timebasedEnd is NaN", std::isnan(x.timebasedEnd), true},
        {"pointRot", x.pointRot, 0.0},
        {"labelRot", x.labelRot, 0.0},
        {"labelX kept", x.labelX, 7.0},
        {"labelY kept", x.labelY, 8.0},
        {"labelDoUseOffset kept", x.labelDoUseOffset, true},
        {"labelJust kept", x.labelJust, QStringLiteral("CC")},
        {"labelSize kept", x.labelSize, 3.0},
        {"labelFontname kept", x.labelFontname, QStringLiteral("Courier")},
        {"tileId kept", x.tileId, 12},
    });
    // In a layer marked as an SQL database, initialisation sets the object id to -1 instead of the
    // element index.
    g.aLayers[size_t(l)].isSqlDatabase = true;
    geoData_initElement(g, l, e);
    EXPECT_EQ(x.objectId, -1);
}

TEST(GeoDataRecords, BadIndexesAreIgnoredByInitialisers)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // Layer 0 of a set with no layers, layer -1, and an element of a missing layer are all left
    // alone. No layer or element is created.
    geoData_initLayer(g, 0);
    geoData_initLayer(g, -1);
    geoData_initElement(g, 0, 0);
    const int l = geoData_addLayer(g);
    // Element 5 of a layer with no elements is ignored too, so the set keeps the single layer made
    // by geoData_addLayer and that layer stays empty.
    geoData_initElement(g, l, 5);
    EXPECT_EQ(g.aLayers.size(), 1u);
    EXPECT_TRUE(g.aLayers[0].aElements.empty());
}

// ---- stored point form -----------------------------------------------------------------------------------

TEST(GeoDataPointCodec, MatchesGoldenBytes)
{
    // Every field gets a value unlike its default, so each one shows in the encoding.
    TPnt p;
    p.x = 1.5;
    p.y = -2.25;
    p.z = 3;
    p.isArcPnt = true;
    p.elemIndex = 7;
    p.seqIndex = 2;
    // QByteArray::fromHex skips characters that are not hex digits, so the spaces in the literal
    // do not change the bytes, as the size check of 40 confirms.
    const QByteArray golden = QByteArray::fromHex("0000000000 00f83f"
                                                  "000000000000 02c0"
                                                  "000000000000 0840"
                                                  "01000000"
                                                  "07000000"
                                                  "02000000"
                                                  "00000000");
    ASSERT_EQ(golden.size(), 40);
    char bytes[40];
    // The buffer is prefilled with 0x55, so any of the 40 bytes the encoder left unwritten would
    // show in the comparison.
    std::memset(bytes, 0x55, sizeof bytes);
    geoData_encodePnt(p, bytes);
    EXPECT_EQ(QByteArray(bytes, 40).toHex(), golden.toHex());
    // Decoding the golden bytes must give back a point equal to p under TPnt's ==.
    EXPECT_EQ(geoData_decodePnt(golden.constData()), p);

    TPnt negative = p;
    negative.isArcPnt = false;
    negative.elemIndex = -1;
    negative.seqIndex = -2;
    // The array encoder gives the same 40-byte record per point.
    const QByteArray n = geoData_encodePnts({negative});
    // Only the 16 bytes from offset 24 are compared. The arc flag and both indexes differ from the
    // golden point there.
    EXPECT_EQ(n.mid(24, 16).toHex(), QByteArray("00000000fffffffffeffffff00000000"));
}

TEST(GeoDataPointCodec, ReadsDamagedRecordsLeniently)
{
    QByteArray bytes = geoData_encodePnts({pnt(1, 2)});
    bytes[24] = 2;  // arc byte other than 0/1
    // The other bytes are overwritten with 0xAB, and the decoded values below show that they do
    // not change the decoded point.
    for (int i : {25, 26, 27, 36, 37, 38, 39}) bytes[i] = char(0xAB);
    const TPnt p = geoData_decodePnt(bytes.constData());
    // Any nonzero arc byte, here 2, is read as true.
    EXPECT_TRUE(p.isArcPnt);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.elemIndex, -1);
    EXPECT_EQ(p.seqIndex, 0);
}

TEST(GeoDataPointCodec, ArraysRoundTripWithNaNHeight)
{
    TPntArray pnts = {pnt(1, 2, 0), pnt(3, 4, 1, true), pnt(-5.5, 1e300, 1)};
    // A NaN height and a negative zero must come back bit for bit. The signbit check tells -0.0
    // from 0.0, which == cannot do.
    pnts[0].z = std::numeric_limits<double>::quiet_NaN();
    pnts[1].z = -0.0;
    // A large element index must survive the round trip.
    pnts[2].elemIndex = 123456;
    QByteArray bytes = geoData_encodePnts(pnts);
    ASSERT_EQ(bytes.size(), 3 * 40);
    bytes.append("xyz");  // a trailing incomplete record is ignored
    // The 3 × 40 + 3 = 123 bytes decode to 3 whole records, and the 3 extra bytes are dropped.
    const TPntArray back = geoData_decodePnts(bytes);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(std::isnan(back[0].z));
    EXPECT_TRUE(std::signbit(back[1].z));
    // z is left out of this loop because a NaN never compares equal, so it is checked on its own
    // above.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].x, pnts[i].x);
        EXPECT_EQ(back[i].y, pnts[i].y);
        EXPECT_EQ(back[i].isArcPnt, pnts[i].isArcPnt);
        EXPECT_EQ(back[i].elemIndex, pnts[i].elemIndex);
        EXPECT_EQ(back[i].seqIndex, pnts[i].seqIndex);
    }
}

// ---- hooks ------------------------------------------------------------------------------------------------

namespace {
// A lookup that fills all three outputs from its inputs.
void fakePictureInfo(const TGeoSet&, const QString& picName, QString& fileName, int& width, int& height,
                     const QString& basePath)
{
    fileName = basePath + u'/' + picName;
    width = 40;
    height = 30;
}
// A lookup that fills part of the outputs and then throws.
void throwingPictureInfo(const TGeoSet&, const QString&, QString& fileName, int& width, int&, const QString&)
{
    fileName = QStringLiteral("half");
    width = 3;
    throw std::runtime_error("boom");
}
} // namespace

TEST(GeoDataHooks, PictureInfoGoesThroughTheInstalledLookup)
{
    TGeoSet g;
    QString file = QStringLiteral("old");
    int w = 9, h = 9;
    // With no lookup installed, the outputs are cleared to an empty name and zero sizes, whatever
    // they held before.
    geoData_setPictureFileInfoCallback(nullptr);
    geoData_getPictureFileInfo(g, QStringLiteral("p.jpg"), file, w, h, QStringLiteral("/base"));
    EXPECT_TRUE(file.isEmpty());
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    // An installed lookup's outputs are handed back to the caller unchanged.
    geoData_setPictureFileInfoCallback(fakePictureInfo);
    geoData_getPictureFileInfo(g, QStringLiteral("p.jpg"), file, w, h, QStringLiteral("/base"));
    EXPECT_EQ(file, QStringLiteral("/base/p.jpg"));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);

    geoData_setPictureFileInfoCallback(throwingPictureInfo);
    // The exception does not leave geoData_getPictureFileInfo, and the partly written name and
    // width are replaced by empty and zero.
    geoData_getPictureFileInfo(g, QStringLiteral("p.jpg"), file, w, h, QStringLiteral("/base"));
    EXPECT_TRUE(file.isEmpty());
    EXPECT_EQ(w, 0);
    // The lookup is removed so later tests see no installed lookup.
    geoData_setPictureFileInfoCallback(nullptr);
}
