// Processing of a layer after loading: CAD columns, points from coordinate columns, labels,
// justification, categories, time windows and deleted marks.

#include <cmath>
#include <numbers>

#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "geodata_testutil.h"
#include "tests/support/testsupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A layer filled the way a reader fills it: columns, elements with values, points, while loading.
int loadLayer(TGeoSet& g, const QString& table, int type, const QStringList& columns,
              const std::vector<QStringList>& rows, const std::vector<TPntArray>& geometry = {})
{
    // Held for the whole fill and released on return, so every column, value and point below is
    // added inside one loading scope.
    LoadingScope loading;
    const int l = addLayerWithColumns(g, table, columns);
    g.aLayers[size_t(l)].graphicType = type;
    for (size_t r = 0; r < rows.size(); ++r) {
        const int e = addElementWithValues(g, l, rows[r]);
        // Geometry is optional per row. An empty entry, or a geometry vector shorter than the
        // rows, leaves that element without points, and several tests rely on this for their
        // no-points cases.
        if (r < geometry.size() && !geometry[r].empty()) geoData_setElemPoints(g, l, e, geometry[r], true);
    }
    return l;
}

// Indexes straight into the element array with no check, so the caller must pass a valid layer and
// element.
TElement& elem(TGeoSet& g, int l, int e) { return g.aLayers[size_t(l)].aElements[size_t(e)]; }

void expectLayerConsistent(const TGeoSet& g, int l)
{
    TStringList report;
    geoData_checkLayer(g, l, report);
    // A consistent layer yields exactly one report line. On failure the whole report is printed to
    // show which check tripped.
    EXPECT_EQ(report.count(), 1) << report.text().toStdString();
}

} // namespace

TEST(GeoPostLoad, PointsFromCoordinateColumns)
{
    ModelSwitchesGuard guard;
    TGeoSet g;
    geoData_initGeoSet(g);
    // Element 2 has an empty y and keeps the geometry it was loaded with; element 3 has text in x.
    const int l = loadLayer(g, QStringLiteral("schacht"), gtLabel, {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("name")},
                            {{QStringLiteral("10.5"), QStringLiteral("20"), QStringLiteral("a")},
                             {QStringLiteral("1,5"), QStringLiteral("-2"), QStringLiteral("b")},
                             {QStringLiteral("7"), QString(), QStringLiteral("c")},
                             {QStringLiteral("abc"), QStringLiteral("3"), QStringLiteral("d")}},
                            {{pnt(100, 100), pnt(101, 101)}, {}, {pnt(5, 6)}, {}});
    TLayer& layer = g.aLayers[size_t(l)];
    // The coordinate column names are given in lower case while the columns are X and Y, so the
    // match ignores case.
    layer.pointXCoordName = QStringLiteral("x");
    layer.pointYCoordName = QStringLiteral("y");
    // Where both values parse, processing replaces the loaded geometry with one point from the
    // columns. Element 0 drops its two loaded points for (10.5, 20), and the comma in element 1's
    // "1,5" is read as a decimal point.
    geoData_processDataAfterLoad(g, l, -1, -1);

    struct Case {
        int elem;
        bool hasPoint;
        double x, y;
    };
    // Element 2 keeps its loaded (5, 6) because its y is empty. Element 3 had no geometry and gets
    // none, because "abc" does not parse.
    const Case cases[] = {{0, true, 10.5, 20}, {1, true, 1.5, -2}, {2, true, 5, 6}, {3, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elem);
        const TPntArray pts = geoData_getElemPoints(g, l, c.elem);
        ASSERT_EQ(pts.size(), c.hasPoint ? 1u : 0u);
        if (c.hasPoint) {
            EXPECT_DOUBLE_EQ(pts[0].x, c.x);
            EXPECT_DOUBLE_EQ(pts[0].y, c.y);
        }
    }
    // The point counter must stay equal to the point array's size after points were replaced.
    EXPECT_EQ(layer.pointCount, int(layer.aPoints.size()));
    expectLayerConsistent(g, l);
    // Processing leaves the layer marked processed and not unsaved, even though element
    // coordinates changed.
    EXPECT_TRUE(layer.isDataProcessed);
    EXPECT_FALSE(layer.isDataUnsaved);
}

TEST(GeoPostLoad, DeletedMarksAndModifiedFlags)
{
    ModelSwitchesGuard guard;
    TGeoSet g;
    geoData_initGeoSet(g);
    // A LastEditState of "4" marks an element deleted. The trailing blank in "4 " is enough to
    // keep element 2, and "1" or an empty value keep theirs too.
    const int l = loadLayer(g, QStringLiteral("t"), gtPoint, {QStringLiteral("id"), QStringLiteral("LastEditState")},
                            {{QStringLiteral("1"), QStringLiteral("4")},
                             {QStringLiteral("2"), QStringLiteral("1")},
                             {QStringLiteral("3"), QStringLiteral("4 ")},
                             {QStringLiteral("4"), QString()}},
                            {{pnt(0, 0)}, {pnt(1, 1)}, {pnt(2, 2)}, {pnt(3, 3)}});
    // All elements and the layer start out changed, so the test can see processing clear every
    // flag on deleted and kept elements alike.
    for (int j = 0; j < 4; ++j) elem(g, l, j).isModified = true;
    g.aLayers[size_t(l)].isDataUnsaved = true;
    geoData_processDataAfterLoad(g, l, -1, -1);
    const bool deleted[] = {true, false, false, false};
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(elem(g, l, j).isDeleted, deleted[j]);
        EXPECT_FALSE(elem(g, l, j).isModified);
    }
    EXPECT_FALSE(g.aLayers[size_t(l)].isDataUnsaved);
}

TEST(GeoPostLoad, ElementCountBeyondTheArrayAndBadIndexes)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = loadLayer(g, QStringLiteral("t"), gtPoint, {QStringLiteral("id")}, {{QStringLiteral("1")}}, {{pnt(1, 2)}});
    TLayer& layer = g.aLayers[size_t(l)];
    // The array holds one element while the counter claims five, so processing has to follow the
    // array and clip the counter.
    layer.aElements.resize(1);
    layer.elementCount = 5;
    // The upper bound 99 lies past the end and processing still completes. The calls below pass a
    // missing layer (7 and -1), a missing element 3 and a reversed range 4..2, and the test only
    // requires that none of them crash.
    geoData_processDataAfterLoad(g, l, -1, 99);
    EXPECT_EQ(layer.elementCount, 1);
    EXPECT_TRUE(layer.isDataProcessed);
    geoData_processDataAfterLoad(g, 7, -1, -1);
    geoData_processDataAfterLoad(g, -1, -1, -1);
    geoData_updateElement(g, l, 3);
    geoData_updateElements(g, l, 4, 2, false);
}

TEST(GeoPostLoad, DimensionLayerFromCadLines)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // cadcolor and cadwidth make this a CAD line layer. The extra DimText column turns it into a
    // dimension layer whose label is the stored measure.
    const int l = loadLayer(g, QStringLiteral("dim"), gtLine,
                            {QStringLiteral("cadcolor"), QStringLiteral("cadwidth"), QStringLiteral("DimText")},
                            {{QStringLiteral("1"), QStringLiteral("35"), QStringLiteral("12.40")}},
                            {{pnt(0, 0), pnt(0, 10), pnt(5, 10)}});
    geoData_processDataAfterLoad(g, l, -1, -1);
    const TLayer& layer = g.aLayers[size_t(l)];
    EXPECT_EQ(layer.graphicType, gtDim);
    EXPECT_TRUE(layer.isCadLayer);
    EXPECT_EQ(layer.cadColorColIdx, 0);
    EXPECT_EQ(layer.cadWidthColIdx, 1);
    EXPECT_EQ(layer.labelAngleColName, QStringLiteral("<linerotation>"));
    const TElement& e = elem(g, l, 0);
    EXPECT_EQ(e.labelString, QStringLiteral("12.40"));
    // Dimension labels sit on the middle of the first segment, not at half the line's length. The
    // segment (0,0)-(0,10) gives (0, 5), where half the total length of 15 would give (0, 7.5),
    // and its northward direction gives the rotation of 90.
    EXPECT_EQ(e.labelJust, QStringLiteral("CB"));
    EXPECT_DOUBLE_EQ(e.labelX, 0);
    EXPECT_DOUBLE_EQ(e.labelY, 5);
    EXPECT_NEAR(e.labelRot, 90, 1e-9);
}

TEST(GeoPostLoad, CadGroupsChangeTheLayer)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // A point layer with CAD text columns becomes a label layer that takes its text, size,
    // rotation and justification from these columns.
    const int texts = loadLayer(g, QStringLiteral("txt"), gtPoint,
                                {QStringLiteral("cadtextsize"), QStringLiteral("cadrotate"), QStringLiteral("cadlabel"),
                                 QStringLiteral("cadjustification"), QStringLiteral("cadcolor")},
                                {{QStringLiteral("2.5"), QStringLiteral("30"), QStringLiteral("Hallo"), QStringLiteral("cc"),
                                  QStringLiteral("255")}},
                                {{pnt(10, 20)}});
    // A point layer with block columns stays a point layer. It has no rows, which shows that the
    // columns alone decide this.
    const int blocks = loadLayer(g, QStringLiteral("blk"), gtPoint,
                                 {QStringLiteral("cadblockname"), QStringLiteral("cadrotate"), QStringLiteral("cadblockscale"),
                                  QStringLiteral("cadsize"), QStringLiteral("cadlayer")},
                                 {});
    // A table named BlockInfo is hidden after processing.
    const int info = loadLayer(g, QStringLiteral("BlockInfo"), gtAttr, {QStringLiteral("category"), QStringLiteral("name")}, {});
    for (int l : {texts, blocks, info}) geoData_processDataAfterLoad(g, l, -1, -1);

    const TLayer& t = g.aLayers[size_t(texts)];
    EXPECT_EQ(t.graphicType, gtLabel);
    EXPECT_TRUE(t.isCadLayer);
    // Columns for font style and text border are appended after the five loaded ones, giving
    // seven.
    EXPECT_EQ(t.aColumns.size(), 7u);
    EXPECT_EQ(t.aColumns[5].name, QStringLiteral("cadfontstyle"));
    EXPECT_EQ(t.aColumns[6].name, QStringLiteral("cadTextBorder"));
    EXPECT_EQ(t.defaultSymbology.symbPoint.pointSize, 0);
    const TElement& e = elem(g, texts, 0);
    EXPECT_EQ(e.labelString, QStringLiteral("Hallo"));
    // The justification is upper-cased, and the rotation column feeds both the label rotation and
    // the point rotation.
    EXPECT_EQ(e.labelJust, QStringLiteral("CC"));
    EXPECT_DOUBLE_EQ(e.labelSize, 2.5);
    EXPECT_NEAR(e.labelRot, 30, 1e-9);
    EXPECT_NEAR(e.pointRot, 30, 1e-9);
    EXPECT_EQ(e.labelFontname, QStringLiteral("Arial"));  // no font column: the layer's font

    const TLayer& b = g.aLayers[size_t(blocks)];
    EXPECT_EQ(b.graphicType, gtPoint);
    EXPECT_TRUE(b.isCadLayer);
    EXPECT_EQ(b.cadBlockNameColIdx, 0);
    // cadblockscale serves as both the x and the y scale column.
    EXPECT_EQ(b.cadBlockXScaleColIdx, 2);
    EXPECT_EQ(b.cadBlockYScaleColIdx, 2);
    // cadsize is recorded by name as the layer's point size column rather than by index.
    EXPECT_EQ(b.pointSizeColName, QStringLiteral("cadsize"));
    EXPECT_EQ(b.cadLayerColIdx, 4);
    EXPECT_TRUE(g.aLayers[size_t(info)].isHidden);
}

TEST(GeoPostLoad, TemplateLabelsAreExpandedAndDecoded)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = loadLayer(g, QStringLiteral("t"), gtPoint, {QStringLiteral("nr"), QStringLiteral("name")},
                            {{QStringLiteral("7"), QStringLiteral("A&#60;B")}, {QStringLiteral("8"), QString()}},
                            {{pnt(1, 2)}, {}});
    // Each [column] in the template is replaced by that element's value.
    g.aLayers[size_t(l)].labelFormatString = QStringLiteral("S[nr]: [name]");
    geoData_processDataAfterLoad(g, l, -1, -1);
    // The numeric character reference &#60; in the value is decoded to <. Element 1's empty name
    // leaves nothing after the colon.
    EXPECT_EQ(elem(g, l, 0).labelString, QStringLiteral("S7: A<B"));
    EXPECT_EQ(elem(g, l, 1).labelString, QStringLiteral("S8: "));
    // The label anchors on the element's point and uses the layer's offset.
    EXPECT_DOUBLE_EQ(elem(g, l, 0).labelX, 1);
    EXPECT_DOUBLE_EQ(elem(g, l, 0).labelY, 2);
    EXPECT_TRUE(elem(g, l, 0).labelDoUseOffset);
}

namespace {

// A layer whose labels come from the column "txt"; justification from "just" when asked.
struct LabelLayer {
    // Each fixture owns its set, so every test starts from a fresh init.
    TGeoSet g;
    int l = -1;
    LabelLayer(int type, const std::vector<QStringList>& rows, const std::vector<TPntArray>& geometry,
               const QStringList& extraColumns = {})
    {
        geoData_initGeoSet(g);
        // txt and just are columns 0 and 1, so extra columns start at index 2, which the tests use
        // when they set values by index.
        QStringList columns{QStringLiteral("txt"), QStringLiteral("just")};
        columns += extraColumns;
        l = loadLayer(g, QStringLiteral("t"), type, columns, rows, geometry);
        // Only the text column is named. The justification column name stays unset unless a test
        // sets it.
        layer().labelTextColName = QStringLiteral("txt");
    }
    TLayer& layer() { return g.aLayers[size_t(l)]; }
    TElement& element(int e) { return g.aLayers[size_t(l)].aElements[size_t(e)]; }
    // Safe to call again after a test changes layer settings, because each call reprocesses the
    // whole layer.
    void process() { geoData_processDataAfterLoad(g, l, -1, -1); }
};

} // namespace

TEST(GeoPostLoad, JustificationFromTheColumn)
{
    struct Case {
        const char* value;
        const char* expertLayer;     // stored code in a layer that also holds LH
        const char* ordinaryLayer;   // stored code in a layer without such values
    };
    // In an expert layer the second letter is read on a different scale: LL becomes LB, LH becomes
    // LC and RC becomes RT, while an ordinary layer keeps RC. In both kinds of layer, codes are
    // upper-cased, and codes that are not two letters long, such as R, RTX or empty, are stored
    // unchanged.
    const Case cases[] = {
        {"LL", "LB", "LB"}, {"LH", "LC", "LC"}, {"RC", "RT", "RC"}, {"CB", "CB", "CB"},
        {"cc", "CC", "CC"}, {"R", "R", "R"},    {"", "", ""},       {"RTX", "RTX", "RTX"},
    };
    // The ordinary layer holds every value but LL and LH, whose presence makes a layer an expert one.
    for (bool expert : {true, false}) {
        std::vector<QStringList> rows;
        // Records which case each row came from. The ordinary pass skips rows, so element i then
        // matches used[i], not cases[i].
        std::vector<const Case*> used;
        for (const Case& c : cases) {
            const QString v = QString::fromLatin1(c.value);
            if (!expert && (v == QStringLiteral("LL") || v == QStringLiteral("LH"))) continue;
            rows.push_back({QStringLiteral("a"), v});
            used.push_back(&c);
        }
        LabelLayer f(gtPoint, rows, {});
        f.layer().labelJustColName = QStringLiteral("just");
        f.process();
        // The layer is flagged expert exactly when LL or LH occurs among its values.
        EXPECT_EQ(f.layer().labelIsKavenoExpertJust, expert);
        for (size_t i = 0; i < used.size(); ++i) {
            SCOPED_TRACE(std::string(used[i]->value) + (expert ? " expert" : " ordinary"));
            EXPECT_EQ(f.element(int(i)).labelJust,
                      QString::fromLatin1(expert ? used[i]->expertLayer : used[i]->ordinaryLayer));
        }
    }
    // Without a justification column the layer's code counts, LB when it has none.
    LabelLayer f(gtPoint, {{QStringLiteral("a"), QStringLiteral("RT")}}, {});
    // The just column holds RT, but no justification column name is set, so the value is ignored
    // and the layer's empty code gives LB.
    f.process();
    EXPECT_EQ(f.element(0).labelJust, QStringLiteral("LB"));
    // The layer code is upper-cased too, and processing again applies it to every element.
    f.layer().labelJustStr = QStringLiteral("cc");
    f.process();
    EXPECT_EQ(f.element(0).labelJust, QStringLiteral("CC"));
}

TEST(GeoPostLoad, LabelOriginWithReadableAngles)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // "abcd" at height 2 is 3.6 wide (estimate).
    struct Case {
        const char* just;
        double rotation;
        bool readable;
        double rotationAfter, x, y;
    };
    // The result is the top left corner of the text box for a point at (0, 0), with y pointing up.
    // LB lifts the point by the height of 2, LT leaves it, CC moves it half the width and half the
    // height to (-1.8, 1), and H counts as a middle letter like C.
    const Case cases[] = {
        {"LB", 0, true, 0, 0, 2},
        {"lb", 0, false, 0, 0, 2},
        {"CC", 0, false, 0, -1.8, 1},
        {"RH", 0, false, 0, -3.6, 1},
        {"LT", 0, false, 0, 0, 0},
        {"X", 0, false, 0, 0, 2},      // shorter than two letters: LB
        {"XY", 0, false, 0, 0, 0},     // unknown code: no move
        {"CCX", 0, false, 0, 0, 0},
        {"LB", 180, true, 360, -3.6, 0},  // turned: RT
        {"LB", 180, false, 180, 0, -2},
        {"LB", 200, true, 20, -3.6 * std::cos(20 * kPi / 180), -3.6 * std::sin(20 * kPi / 180)},
        {"LB", 90, true, 90, -2, 0},
        {"LB", 270, true, 270, 2, 0},
    };
    // With readable angles, 180 and 200 are turned by 180 to 360 and 20 and the code is mirrored
    // to RT, so for 200 the offset (-3.6, 0) is rotated by 20 degrees; 90 and 270 are kept.
    // Without readable angles, the LB offset (0, 2) is rotated as given, which yields (0, -2) at
    // 180.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.just) + " " + std::to_string(c.rotation));
        double x = 0, y = 0, rotation = c.rotation;
        // Height 2 and text abcd give a width of 3.6, from 4 letters × 0.45 × 2. x, y and rotation
        // are changed in place.
        geoData_getLabelOrigin(g, x, y, rotation, 2, QString::fromLatin1(c.just), 0, 0, QStringLiteral("abcd"), QString(),
                               QString(), c.readable, 0);
        EXPECT_NEAR(rotation, c.rotationAfter, 1e-9);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
    }
}

TEST(GeoPostLoad, LineLabelPositions)
{
    struct Case {
        int position;
        const char* angleSource;
        double x, y, rot;
    };
    // The line (0,0)-(10,0)-(10,10) is 20 long. Position 0 is its start with the first segment's
    // direction 0, position 1 its middle at length 10 on the corner, and position 2 its end with
    // the last segment's direction 90. The angle source is matched without regard to case, and
    // only <linerotation> turns the label.
    const Case cases[] = {
        {0, "<linerotation>", 0, 0, 0},
        {1, "<LineRotation>", 10, 0, 90},  // half the length lies on the vertex: the later segment
        {2, "<linerotation>", 10, 10, 90},
        {2, "", 10, 10, 0},                // no angle source: no rotation
        {2, "<pointrotation>", 10, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        LabelLayer f(gtLine, {{QStringLiteral("a")}}, {{pnt(0, 0), pnt(10, 0), pnt(10, 10)}});
        f.layer().labelPosition = c.position;
        f.layer().labelAngleColName = QString::fromLatin1(c.angleSource);
        f.process();
        EXPECT_NEAR(f.element(0).labelX, c.x, 1e-9);
        EXPECT_NEAR(f.element(0).labelY, c.y, 1e-9);
        EXPECT_NEAR(f.element(0).labelRot, c.rot, 1e-9);
    }
    // The angle from a column plus the layer's offset; the point rotation with its offset.
    LabelLayer f(gtPoint, {{QStringLiteral("a"), QString(), QStringLiteral("15"), QStringLiteral("100")}}, {{pnt(1, 1)}},
                 {QStringLiteral("winkel"), QStringLiteral("rot")});
    // The column value 15 plus the offset 5 gives 20.
    f.layer().labelAngleColName = QStringLiteral("winkel");
    f.layer().labelRotOffset = 5;
    f.layer().pointRotColName = QStringLiteral("rot");
    f.layer().pointRotMode = 2;  // gon, clockwise from north
    f.layer().pointRotOffset = 1;
    f.process();
    EXPECT_NEAR(f.element(0).labelRot, 20, 1e-9);
    // 100 gon clockwise from north points east, which comes out as 360 rather than 0. The offset 1
    // is then added without wrapping, giving 361.
    EXPECT_NEAR(f.element(0).pointRot, 361, 1e-9);
}

TEST(GeoPostLoad, PolygonLabelPositions)
{
    // position / 3 picks the left, centre or right of the 4 x 2 box, and position % 3 picks its
    // top, middle or bottom. Position 5, for example, gives (2, 0).
    const double expected[9][2] = {{0, 2}, {0, 1}, {0, 0}, {2, 2}, {2, 1}, {2, 0}, {4, 2}, {4, 1}, {4, 0}};
    for (int position = 0; position < 9; ++position) {
        SCOPED_TRACE(position);
        LabelLayer f(gtShape, {{QStringLiteral("a")}}, {{pnt(0, 0), pnt(4, 0), pnt(4, 2), pnt(0, 2), pnt(0, 0)}});
        f.layer().labelPosition = position;
        f.process();
        EXPECT_DOUBLE_EQ(f.element(0).labelX, expected[position][0]);
        EXPECT_DOUBLE_EQ(f.element(0).labelY, expected[position][1]);
        // A polygon's extent holds only its points.
        EXPECT_DOUBLE_EQ(f.element(0).xh, 4);
        EXPECT_DOUBLE_EQ(f.element(0).yh, 2);
    }
}

TEST(GeoPostLoad, StoredLabelPositionAndTransformation)
{
    // LabelX and LabelY are columns 2 and 3. Element 0's stored (5, 6) is used as is, with no
    // offset. Element 1 lacks LabelY, so it falls back to its point (2, 2) and the layer offset.
    LabelLayer f(gtPoint,
                 {{QStringLiteral("a"), QString(), QStringLiteral("5"), QStringLiteral("6")},
                  {QStringLiteral("b"), QString(), QStringLiteral("5"), QString()}},
                 {{pnt(1, 1)}, {pnt(2, 2)}}, {QStringLiteral("LabelX"), QStringLiteral("LabelY")});
    f.process();
    EXPECT_DOUBLE_EQ(f.element(0).labelX, 5);
    EXPECT_DOUBLE_EQ(f.element(0).labelY, 6);
    EXPECT_FALSE(f.element(0).labelDoUseOffset);
    EXPECT_DOUBLE_EQ(f.element(1).labelX, 2);
    EXPECT_TRUE(f.element(1).labelDoUseOffset);

    // A transformed set shows stored positions transformed (shift by 100, 200).
    f.g.slLegendProperties = TStringList{QStringLiteral("transformation_pivotx=0"), QStringLiteral("transformation_offsetx=100"),
                                         QStringLiteral("transformation_offsety=200")};
    // The set and the layer are both marked transformed and the layer is processed again, so the
    // stored (5, 6) is shown as (105, 206).
    f.g.isTransformed = true;
    f.layer().isTransformEnabled = true;
    f.process();
    EXPECT_DOUBLE_EQ(f.element(0).labelX, 105);
    EXPECT_DOUBLE_EQ(f.element(0).labelY, 206);
}

TEST(GeoPostLoad, OriginTableLabels)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // In this origin table, sid links to text. Row 1 is then deleted, sid 1 occurs twice and one
    // row has an empty sid.
    const int covers = loadLayer(g, QStringLiteral("deckel"), gtAttr, {QStringLiteral("sid"), QStringLiteral("text")},
                                 {{QStringLiteral("1"), QStringLiteral("D1")},
                                  {QStringLiteral("2"), QStringLiteral("alt")},
                                  {QStringLiteral("1"), QStringLiteral("zweiter")},
                                  {QString(), QStringLiteral("ohne")},
                                  {QStringLiteral("A"), QStringLiteral("gross")}});
    g.aLayers[size_t(covers)].aElements[1].isDeleted = true;
    const int l = loadLayer(g, QStringLiteral("schacht"), gtPoint, {QStringLiteral("ID")},
                            {{QStringLiteral("1")}, {QStringLiteral("2")}, {QString()}, {QStringLiteral("3")}, {QStringLiteral("a")}},
                            {{pnt(0, 0)}, {pnt(1, 0)}, {pnt(2, 0)}, {pnt(3, 0)}, {pnt(4, 0)}});
    // The table, key and column names are all written in a different case from the layers, so each
    // lookup ignores case.
    g.aLayers[size_t(l)].labelFormatString =
        QStringLiteral("originTable=Deckel; labelLinkCol=id; originLinkCol=SID; originLabelCol=Text");
    geoData_processDataAfterLoad(g, l, -1, -1);
    // ID 1 gets the first matching row, D1, not zweiter. ID 2 matches only a deleted row, an empty
    // ID does not match the empty sid, 3 has no row, and a matches A.
    const char* expected[] = {"D1", "", "", "", "gross"};
    for (int j = 0; j < 5; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(g.aLayers[size_t(l)].aElements[size_t(j)].labelString, QString::fromLatin1(expected[j]));
    }
    // An origin table that does not exist gives no labels and no template text.
    g.aLayers[size_t(l)].labelFormatString = QStringLiteral("origintable=fehlt;[id]");
    // The template part [id] would produce text, but the missing table empties every label.
    geoData_processDataAfterLoad(g, l, -1, -1);
    EXPECT_EQ(g.aLayers[size_t(l)].aElements[0].labelString, QString());
}

TEST(GeoPostLoad, CategoriesByRangeAndByKey)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = loadLayer(g, QStringLiteral("t"), gtPoint, {QStringLiteral("a"), QStringLiteral("b")},
                            {{QStringLiteral("0")}, {QStringLiteral("9.5")}, {QStringLiteral("10")}, {QStringLiteral("25")},
                             {QStringLiteral("abc")}, {QStringLiteral("-1")}, {QStringLiteral("20")}});
    TLayer& layer = g.aLayers[size_t(l)];
    // These are range keys low/high on column a. The low bound belongs to its range and the high
    // bound to the next, so 10 lands in 10/20.
    layer.categoryColName1 = QStringLiteral("A");
    layer.categoryColName2 = QStringLiteral("...");
    layer.categoryStrings = TStringList{QStringLiteral("0/10"), QStringLiteral("10/20"), QStringLiteral("20/30")};
    // Values 20 and 25 fall in the third range, which has no style, so they get -1. A value of -1
    // lies below every range.
    layer.aCategorySymbologies.resize(2);  // no style for the third key
    geoData_processDataAfterLoad(g, l, -1, -1);
    // abc lands in the first range, as it would if it were read as 0.
    const int expected[] = {0, 0, 1, -1, 0, -1, -1};
    for (int j = 0; j < 7; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(layer.aElements[size_t(j)].categoryDrawIndex, expected[j]);
        // The stored draw index must equal the index computed afresh against the layer itself
        // (-1).
        EXPECT_EQ(geoData_getCategoryIndex(g, l, j, -1), expected[j]);
    }

    // Keys from one or two columns; another layer's categories applied to these elements.
    const int def = addLayerWithColumns(g, QStringLiteral("def"), {});
    TLayer& d = g.aLayers[size_t(def)];
    d.categoryColName1 = QStringLiteral("a");
    d.categoryColName2 = QStringLiteral("b");
    d.categoryStrings = TStringList{QStringLiteral("X"), QStringLiteral("y/Z")};
    d.aCategorySymbologies.resize(2);
    struct Case {
        const char* a;
        const char* b;
        int index;
    };
    // The one-part key X matches on column a alone, whatever b holds. The key y/Z needs both
    // parts, which are matched without regard to case.
    for (const Case& c : {Case{"x", "", 0}, Case{"x", "q", 0}, Case{"y", "z", 1}, Case{"y", "", -1}, Case{"q", "z", -1}}) {
        SCOPED_TRACE(std::string(c.a) + "/" + c.b);
        TElement& e = g.aLayers[size_t(l)].aElements[0];
        geoData_setValue(e, 0, QString::fromLatin1(c.a));
        geoData_setValue(e, 1, QString::fromLatin1(c.b));
        EXPECT_EQ(geoData_getCategoryIndex(g, l, 0, def), c.index);
    }
    // A missing category layer, or one without a first category column, gives -1.
    EXPECT_EQ(geoData_getCategoryIndex(g, l, 0, 9), -1);
    g.aLayers[size_t(def)].categoryColName1.clear();
    EXPECT_EQ(geoData_getCategoryIndex(g, l, 0, def), -1);
}

TEST(GeoPostLoad, TimeWindows)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // The start and end column names are matched without regard to case. Values are read as
    // numbers, and the part after the dot becomes a fraction.
    const int l = loadLayer(g, QStringLiteral("t"), gtPoint, {QStringLiteral("timebased_start"), QStringLiteral("TIMEBASED_END")},
                            {{QStringLiteral("20240131.1200"), QString()},
                             {QStringLiteral("x"), QStringLiteral("20250101")},
                             {QStringLiteral("20240131"), QStringLiteral("20240201")}});
    // A deleted element is skipped by the whole-layer processing.
    g.aLayers[size_t(l)].aElements[2].isDeleted = true;
    geoData_processDataAfterLoad(g, l, -1, -1);
    const TLayer& layer = g.aLayers[size_t(l)];
    EXPECT_NEAR(double(layer.aElements[0].timebasedStart), 20240131.12, 1e-6);
    // Empty or unparsable values become NaN.
    EXPECT_TRUE(std::isnan(layer.aElements[0].timebasedEnd));
    EXPECT_TRUE(std::isnan(layer.aElements[1].timebasedStart));
    EXPECT_EQ(double(layer.aElements[1].timebasedEnd), 20250101.0);
    EXPECT_TRUE(std::isnan(layer.aElements[2].timebasedStart));
    // A single update also fills a deleted element.
    geoData_updateElement(g, l, 2);
    EXPECT_EQ(double(layer.aElements[2].timebasedEnd), 20240201.0);
}

namespace {
// Reports a file path built from base and name. It gives a 200 x 100 size only for quer.jpg, and 0
// x 0 otherwise, which counts as an unknown size.
void pictureInfo(const TGeoSet&, const QString& name, QString& file, int& w, int& h, const QString& base)
{
    file = base + name;
    w = name == QStringLiteral("quer.jpg") ? 200 : 0;
    h = name == QStringLiteral("quer.jpg") ? 100 : 0;
}
} // namespace

TEST(GeoPostLoad, ExtentsWithLabelBlockAndPicture)
{
    // picturelink and picturesize are columns 2 and 3. Element 3 has two points and empty text.
    LabelLayer f(gtPoint,
                 {{QStringLiteral("abcd"), QString(), QStringLiteral("quer.jpg"), QStringLiteral("10")},
                  {QStringLiteral("abcd")},
                  {QStringLiteral("abcd"), QString(), QStringLiteral("nix.png"), QStringLiteral("4")},
                  {QString()}},
                 {{pnt(100, 100)}, {}, {pnt(0, 0)}, {pnt(50, 50), pnt(60, 60)}},
                 {QStringLiteral("picturelink"), QStringLiteral("picturesize")});
    // A height of 2 makes each abcd label box 3.6 x 2.
    f.layer().labelHeight = 2;
    // The callback is installed only around processing and cleared right after it, so no other
    // test sees it.
    geoData_setPictureFileInfoCallback(pictureInfo);
    f.process();
    geoData_setPictureFileInfoCallback(nullptr);

    struct Case {
        int elem;
        double xl, yl, xh, yh;
    };
    // A picture size of 10 scales the 200 x 100 picture to 10 x 5, centred on (100, 100). An
    // unknown size gives a 4 x 4 square around (0, 0), which the label box widens to 3.6 on the
    // right. Element 1 keeps the start values of an empty extent.
    const Case cases[] = {
        {0, 95, 97.5, 105, 102.5},      // the picture box 10 x 5 holds the label box 3.6 x 2
        {1, 999999999.999, 999999999.999, -999999999.999, -999999999.999},  // no points: no label box
        {2, -2, -2, 3.6, 2},            // unknown picture size: square
        {3, 50, 50, 60, 60},            // two points: the points only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elem);
        const TElement& e = f.element(c.elem);
        EXPECT_DOUBLE_EQ(e.xl, c.xl);
        EXPECT_DOUBLE_EQ(e.yl, c.yl);
        EXPECT_DOUBLE_EQ(e.xh, c.xh);
        EXPECT_DOUBLE_EQ(e.yh, c.yh);
    }
    // Without the picture columns' values the label box counts.
    geoData_setValue(f.element(0), 3, QString());
    geoData_setValue(f.element(0), 2, QString());
    // With the picture gone, the label box from (100, 100) reaches 103.6 by 102.
    geoData_updateElement(f.g, f.l, 0);
    EXPECT_DOUBLE_EQ(f.element(0).xh, 103.6);
    EXPECT_DOUBLE_EQ(f.element(0).yh, 102);

    // A block symbol widens the extent.
    TBlockSymbol b;
    b.blockName = QStringLiteral("kreis");
    b.xl = -5, b.yl = -5, b.xh = 5, b.yh = 5;
    f.g.aBlockSymbols.push_back(b);
    // Column 2 is now read as the block name, and the lookup of Kreis finds kreis regardless of
    // case.
    f.layer().cadBlockNameColIdx = 2;
    geoData_setValue(f.element(0), 2, QStringLiteral("Kreis"));
    // The block box of ±5 around (100, 100) gives an xl of 95 and a yh of 105.
    geoData_updateElemExtent(f.g, f.l, 0, true);
    EXPECT_DOUBLE_EQ(f.element(0).xl, 95);
    EXPECT_DOUBLE_EQ(f.element(0).yh, 105);
}

TEST(GeoPostLoad, OnlyVisibleVariantsSkipHiddenLayersAndElementsOutsideTheView)
{
    LabelLayer f(gtPoint, {{QStringLiteral("a")}, {QStringLiteral("b")}}, {{pnt(5, 5)}, {pnt(500, 500)}});
    f.process();
    // A scale of 1 and a screen size of 100 put (5, 5) inside the view and (500, 500) outside it.
    f.g.scalePixelToMeter = 1;
    f.g.drawScreenXH = 100;
    f.g.drawScreenYH = 100;
    TElement& in = f.element(0);
    TElement& out = f.element(1);
    geoData_setValue(in, 0, QStringLiteral("A2"));
    geoData_setValue(out, 0, QStringLiteral("B2"));
    in.xh = 20;  // stale extents that a recomputation would repair
    out.xh = 700;

    f.layer().isDisplay = false;
    // On a hidden layer, the only-visible update touches neither labels nor extents.
    geoData_updateElements(f.g, f.l, -1, -1, true);
    EXPECT_EQ(in.labelString, QStringLiteral("a"));
    EXPECT_DOUBLE_EQ(in.xh, 20);

    f.layer().isDisplay = true;
    geoData_updateElements(f.g, f.l, -1, -1, true);
    EXPECT_EQ(in.labelString, QStringLiteral("A2"));
    EXPECT_EQ(out.labelString, QStringLiteral("B2"));  // labels of the whole range
    EXPECT_DOUBLE_EQ(in.xh, 5 + 0.45 * 2);           // recomputed: in the view
    EXPECT_DOUBLE_EQ(out.xh, 700);                    // outside the view: left alone
    // Without the view test every element is recomputed.
    geoData_updateExtents(f.g, f.l, -1, -1, false);
    // This is 500 plus 0.45 per character for the two characters of B2.
    EXPECT_DOUBLE_EQ(out.xh, 500 + 0.45 * 2);
}

TEST(GeoPostLoad, CadDrawOrderIsBuiltFromTheColumn)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // The draw order values are 5, -2, empty and 1, and element 3 has no geometry.
    const int l = loadLayer(g, QStringLiteral("cad"), gtLine,
                            {QStringLiteral("cadcolor"), QStringLiteral("cadwidth"), QStringLiteral("caddraworder")},
                            {{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("5")},
                             {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("-2")},
                             {QStringLiteral("1"), QStringLiteral("1"), QString()},
                             {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}},
                            {{pnt(0, 0), pnt(1, 1)}, {pnt(0, 0), pnt(1, 1)}, {pnt(0, 0), pnt(1, 1)}, {}});
    // Records trace output during processing so the message check below can run.
    TraceRecorder trace;
    geoData_processDataAfterLoad(g, l, -1, -1);
    // Elements are sorted by value, with the empty one between -2 and 5. Element 3 is left out,
    // although its value of 1 would place it before element 0.
    EXPECT_EQ(g.aLayers[size_t(l)].aElementDrawOrderIndexies, (std::vector<int>{1, 2, 0}));
    // The element without geometry is not a fault of the draw order.
    EXPECT_FALSE(trace.contains(QStringLiteral("geoGraphics"), QStringLiteral("elem not handled")));
}

TEST(GeoPostLoad, QueryLayerAndDefaultLabelColumns)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int src = loadLayer(g, QStringLiteral("Haltung"), gtLine,
                              {QStringLiteral("Label"), QStringLiteral("LABELROT"), QStringLiteral("justification"),
                               QStringLiteral("textsize"), QStringLiteral("rotation"), QStringLiteral("labelx")},
                              {});
    // The invalid mark is set on the source so the test can see the query layer copy it.
    g.aLayers[size_t(src)].isInvalidData = true;
    // Label columns are picked from the source's column names without regard to case.
    geoData_setDefaultLabelColumns(g, src);
    const TLayer& s = g.aLayers[size_t(src)];
    EXPECT_EQ(s.labelTextColName, QStringLiteral("Label"));
    EXPECT_EQ(s.labelAngleColName, QStringLiteral("LABELROT"));
    EXPECT_EQ(s.labelJustColName, QStringLiteral("justification"));
    EXPECT_EQ(s.labelSizeColName, QStringLiteral("textsize"));
    EXPECT_EQ(s.pointRotColName, QStringLiteral("rotation"));

    const int q = geoData_addLayer(g);
    TLayer& query = g.aLayers[size_t(q)];
    query.isQueryLayer = true;
    // The table name differs in case from Haltung, and the query layer's column names differ from
    // the source's, yet both still match.
    query.tableName = QStringLiteral("haltung");
    query.labelTextColName = QStringLiteral("label");
    query.pointRotColName = QStringLiteral("ROTATION");
    // The query layer takes the source's type, invalid mark and six columns, then resolves its
    // column names to indices. labelx is found as the x position column, and with no labely column
    // the y index stays -1.
    geoData_prepareQueryLayer(g, q);
    EXPECT_EQ(query.graphicType, gtLine);
    EXPECT_TRUE(query.isInvalidData);
    EXPECT_EQ(query.aColumns.size(), 6u);
    EXPECT_EQ(query.labelTextColIdx, 0);
    EXPECT_EQ(query.pointRotColIdx, 4);
    EXPECT_EQ(query.labelPosXColIdx, 5);
    EXPECT_EQ(query.labelPosYColIdx, -1);
}

TEST(GeoPostLoad, CoordinatePointsOfATransformedSetAndOtherLayerTypes)
{
    struct Case {
        const char* name;
        int type;
        bool transformed, enabled;
        bool hasPoint;
        double x, y;
    };
    const Case cases[] = {
        {"point layer", gtPoint, false, false, true, 10, 20},
        {"transformed set", gtPoint, true, true, true, 110, 220},
        {"layer outside the transformation", gtPoint, true, false, true, 10, 20},
        {"line layer takes no points from columns", gtLine, false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet g;
        geoData_initGeoSet(g);
        const int l = loadLayer(g, QStringLiteral("t"), c.type, {QStringLiteral("x"), QStringLiteral("y")},
                                {{QStringLiteral("10"), QStringLiteral("20")}});
        TLayer& layer = g.aLayers[size_t(l)];
        layer.pointXCoordName = QStringLiteral("X");
        layer.pointYCoordName = QStringLiteral("Y");
        // This shifts by (100, 200) with pivot x 0. It applies only when the set is transformed
        // and the layer takes part.
        g.slLegendProperties = TStringList{QStringLiteral("transformation_pivotx=0"),
                                           QStringLiteral("transformation_offsetx=100"),
                                           QStringLiteral("transformation_offsety=200")};
        g.isTransformed = c.transformed;
        layer.isTransformEnabled = c.enabled;
        // A line layer gets no point from the columns, even with both names set.
        geoData_processDataAfterLoad(g, l, -1, -1);
        const TPntArray pts = geoData_getElemPoints(g, l, 0);
        ASSERT_EQ(pts.size(), c.hasPoint ? 1u : 0u);
        if (c.hasPoint) {
            EXPECT_DOUBLE_EQ(pts[0].x, c.x);
            EXPECT_DOUBLE_EQ(pts[0].y, c.y);
        }
        // The columns keep the stored coordinates and the element stays unmodified.
        EXPECT_EQ(geoData_getValue(layer.aElements[0], 0), QStringLiteral("10"));
        EXPECT_EQ(geoData_getValue(layer.aElements[0], 1), QStringLiteral("20"));
        EXPECT_FALSE(layer.aElements[0].isModified);
    }
}
