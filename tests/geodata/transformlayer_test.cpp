// Transforming a layer in place: points, CAD size columns, label positions, point rotations.

#include <cmath>
#include <numbers>

#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "geodata/geotransform.h"
#include "geodata/layertransform.h"
#include "geodata/postload.h"
#include "geodata_testutil.h"
#include "tests/support/testsupport.h"

namespace {

// Converts degrees to radians: transformLayer takes its angle in radians, while the rotation
// column holds degrees.
constexpr double kDeg = std::numbers::pi / 180.0;

struct PositionSwitchScope {
    // The destructor sets the switch back to false, not to its earlier value, so the other tests
    // rely on false being the default.
    explicit PositionSwitchScope(bool on) { geoTransform_doTransformPositionColumns = on; }
    ~PositionSwitchScope() { geoTransform_doTransformPositionColumns = false; }
};

// Columns: cadwidth, cadtextsize, cadblockxscale, labelx, labely, rot, txt.
struct CadLayer {
    TGeoSet g;
    int l = -1;
    // Builds a line layer with three elements. Element 0 has three points, the second an arc
    // point. Element 1 has one point, a cadwidth that is not a number and empty labelx and rot.
    // Element 2 is marked deleted before the data is processed after load.
    CadLayer()
    {
        geoData_initGeoSet(g);
        l = addLayerWithColumns(g, QStringLiteral("cad"),
                                {QStringLiteral("CadWidth"), QStringLiteral("cadtextsize"), QStringLiteral("cadblockxscale"),
                                 QStringLiteral("labelx"), QStringLiteral("labely"), QStringLiteral("rot"),
                                 QStringLiteral("txt")});
        layer().graphicType = gtLine;
        layer().pointRotColName = QStringLiteral("rot");
        layer().labelTextColName = QStringLiteral("txt");
        // "0,5" has a decimal comma and is read as 0.5, since doubling it gives "1".
        add({QStringLiteral("35"), QString(), QStringLiteral("0,5"), QStringLiteral("1"), QStringLiteral("2"),
             QStringLiteral("350"), QStringLiteral("A")},
            {pnt(1, 0), pnt(2, 0, 0, true), pnt(3, 1)});
        add({QStringLiteral("abc"), QStringLiteral("2.5"), QString(), QString(), QStringLiteral("7"), QString(), QStringLiteral("B")},
            {pnt(10, 10)});
        add({QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
             QStringLiteral("0"), QStringLiteral("C")},
            {pnt(-4, -4)});
        element(2).isDeleted = true;
        geoData_processDataAfterLoad(g, l, -1, -1);
    }
    void add(const QStringList& values, const TPntArray& pts)
    {
        const int e = addElementWithValues(g, l, values);
        geoData_setElemPoints(g, l, e, pts, true);
    }
    TLayer& layer() { return g.aLayers[size_t(l)]; }
    TElement& element(int e) { return g.aLayers[size_t(l)].aElements[size_t(e)]; }
    QString value(int e, int c) { return geoData_getValue(element(e), c); }
};

} // namespace

TEST(GeoTransformLayer, SizeColumnsPointsAndRotations)
{
    CadLayer f;
    TraceRecorder trace;
    // The arguments are no reverse, pivot (0,0), offset (100,200), scale 2, angle 20 degrees and
    // all elements rather than only the selected ones.
    transformLayer(f.g, f.l, false, 0, 0, 100, 200, 2, 20 * kDeg, false);
    EXPECT_TRUE(trace.contains(QStringLiteral("geoTransform"), QStringLiteral("transformLayer layerIndex=0")));

    struct Case {
        int elem, col;
        const char* value;
    };
    // Rotations wrap into 0..360: 350 + 20 = 370 becomes 10. The label position columns keep "1"
    // and "2" because the position switch is off here.
    const Case cases[] = {
        {0, 0, "70"},   // cadwidth 35 x 2
        {0, 1, ""},     // empty size stays empty
        {0, 2, "1"},    // "0,5" x 2
        {0, 3, "1"},    // label positions move only with the switch
        {0, 4, "2"},
        {0, 5, "10"},   // 350 + 20 degrees
        {1, 0, "0"},    // not a number counts 0
        {1, 1, "5"},
        {1, 5, "20"},   // no rotation value: 0 + 20
        {2, 0, "1"},    // a deleted element is not touched
        {2, 5, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.elem) + "/" + std::to_string(c.col));
        EXPECT_EQ(f.value(c.elem, c.col), QString::fromLatin1(c.value));
    }
    // p' = (pivot + offset) + R(20 deg) * 2 * p
    const TPntArray pts = geoData_getElemPoints(f.g, f.l, 0);
    ASSERT_EQ(pts.size(), 3u);
    // Point (1,0) is scaled to (2,0), rotated by 20 degrees and shifted by (100,200), giving about
    // (101.879, 200.684).
    EXPECT_NEAR(pts[0].x, 100 + 2 * std::cos(20 * kDeg), 1e-9);
    EXPECT_NEAR(pts[0].y, 200 + 2 * std::sin(20 * kDeg), 1e-9);
    EXPECT_TRUE(pts[1].isArcPnt);
    EXPECT_DOUBLE_EQ(geoData_getElemPoints(f.g, f.l, 2)[0].x, -4);
    // Labels and extents follow the points.
    EXPECT_NEAR(f.element(1).labelX, 100 + 20 * std::cos(20 * kDeg) - 20 * std::sin(20 * kDeg), 1e-9);
    EXPECT_NEAR(f.element(1).xl, f.element(1).labelX, 1e-9);
}

TEST(GeoTransformLayer, LabelPositionColumnsWithTheSwitch)
{
    CadLayer f;
    PositionSwitchScope on(true);
    // With the switch on, offset (10,0) and scale 1: labelx goes from 1 to 11, and labely stays 2
    // because the y offset is 0.
    transformLayer(f.g, f.l, false, 0, 0, 10, 0, 1, 0, false);
    EXPECT_EQ(f.value(0, 3), QStringLiteral("11"));
    EXPECT_EQ(f.value(0, 4), QStringLiteral("2"));
    // Both values are needed.
    EXPECT_EQ(f.value(1, 3), QString());
    EXPECT_EQ(f.value(1, 4), QStringLiteral("7"));
}

TEST(GeoTransformLayer, ReverseRestoresAndOnlySelected)
{
    CadLayer f;
    const TPntArray before = geoData_getElemPoints(f.g, f.l, 0);
    PositionSwitchScope on(true);
    // The forward move uses pivot (5,6), offset (100,−50), scale 4 and 0.7 radians.
    transformLayer(f.g, f.l, false, 5, 6, 100, -50, 4, 0.7, false);
    TraceRecorder trace;
    // The reverse call is given the inverse offset, scale and angle with the same pivot. It must
    // bring the points and the cadwidth, label and rotation columns back to their values within
    // 1e-9.
    transformLayer(f.g, f.l, true, 5, 6, -100, 50, 0.25, -0.7, false);
    EXPECT_TRUE(trace.contains(QStringLiteral("geoTransform"), QStringLiteral("transformLayer REVERSE layerIndex=0")));
    const TPntArray after = geoData_getElemPoints(f.g, f.l, 0);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(after[i].x, before[i].x, 1e-9);
        EXPECT_NEAR(after[i].y, before[i].y, 1e-9);
    }
    EXPECT_NEAR(strings_strToFloatDef(f.value(0, 0), 0), 35, 1e-9);
    EXPECT_NEAR(strings_strToFloatDef(f.value(0, 3), 0), 1, 1e-9);
    EXPECT_NEAR(strings_strToFloatDef(f.value(0, 4), 0), 2, 1e-9);
    EXPECT_NEAR(strings_strToFloatDef(f.value(0, 5), 0), 350, 1e-9);

    // Only the selected element moves.
    f.element(1).isSelected = true;
    // Only element 1 is selected. Its point (10,10) shifts by (1,1) to x 11, while the unselected
    // element 0 keeps its points.
    transformLayer(f.g, f.l, false, 0, 0, 1, 1, 1, 0, true);
    EXPECT_NEAR(geoData_getElemPoints(f.g, f.l, 0)[0].x, before[0].x, 1e-9);
    EXPECT_DOUBLE_EQ(geoData_getElemPoints(f.g, f.l, 1)[0].x, 11);

    // A bad layer index only traces.
    transformLayer(f.g, 9, false, 0, 0, 1, 1, 1, 0, false);
}
