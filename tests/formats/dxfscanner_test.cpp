// Entity geometry and the colour, line type and text helpers of the DXF reader.

#include "formats/datasourcedxf.h"
#include "tests/formats/dxftestsupport.h"

#include "foundation/ansi.h"

#include <gtest/gtest.h>
#include <cmath>
#include <numbers>

using namespace dxftest;
using testtext::q;
using testtext::u8;

namespace {

class DxfEntityTest : public DxfFixture {
protected:
    // Returns the index of the last layer: 0 after a load into an empty set, or -1 if the load
    // added none.
    int load(const QByteArray& text)
    {
        const QString path = dir.write(QStringLiteral("plan.dxf"), text);
        datasourceDxf_loadLayer(geoSet, -1, path);
        return int(geoSet.aLayers.size()) - 1;
    }
};

// A number beyond the range of a double reads as 0; one too large is told apart from one too small to
// tell from 0.
TEST(DxfNumbers, BeyondTheRangeReadsAsZeroAndTooLargeIsToldApart)
{
    // Every case must parse. Values above the double range set tooLarge and give 0, and values
    // below the smallest double give 0 without it. For example, 0.001e312 is 1e309 and .5e309 is
    // 5e308, both above about 1.8e308, while 1000e-330 is 1e-327, below about 4.9e-324.
    // Surrounding spaces are passed over.
    const struct {
        const char* text;
        double value;
        bool tooLarge;
    } cases[] = {
        {"1e400", 0, true},      {"-1E+400", 0, true},
        {"0.001e312", 0, true},  {"123456e305", 0, true},
        {".5e309", 0, true},     {"1e99999999999999999999", 0, true},
        {"1e-400", 0, false},    {"-0.0001e-330", 0, false},
        {"1000e-330", 0, false}, {"1e-99999999999999999999", 0, false},
        {"1e300", 1e300, false}, {" -2.5 ", -2.5, false},
    };
    for (const auto& c : cases) {
        // v starts at 7 so the check shows that the parse wrote 0 rather than leaving the value.
        double v = 7;
        bool tooLarge = false;
        EXPECT_TRUE(dxf::tryParseNumber(QByteArrayView(c.text), v, &tooLarge)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(tooLarge, c.tooLarge) << c.text;
    }
}

// Each case is one drawing. Pt holds x, y, the arc point flag and the index of the part the point
// belongs to, as the comparisons below read it.
struct GeometryCase {
    const char* name;
    std::string entities;
    std::vector<Pt> points;  // of the one element; empty: no element
};

// The cosine and sine of 45 degrees, the middle of a quarter arc of radius 1.
const double s2 = std::sqrt(0.5);

// A bulge of 1 from (0, 0) to (2, 0) is a half circle about (1, 0), and its middle (1, -1) becomes
// an arc point; when closed, the bulge from (2, 0) back gives (1, 1). A 270-degree arc is cut into
// four steps of 67.5 degrees. A SOLID takes its corners in the order 1, 2, 4, 3. The POLYLINE's
// own point (9, 9) and a vertex with flag 16 add nothing. In the two-path hatch the second path
// carries part 1.
const GeometryCase kGeometryCases[] = {
    {"LineTwoPoints", "0 LINE|8 L|10 0|20 0|11 10|21 0", {{0, 0, false, 0}, {10, 0, false, 0}}},
    {"PointOnePoint", "0 POINT|8 L|10 3|20 4", {{3, 4, false, 0}}},
    {"LwPolylineBulge", "0 LWPOLYLINE|8 L|90 2|70 0|10 0|20 0|42 1|10 2|20 0",
     {{0, 0, false, 0}, {1, -1, true, 0}, {2, 0, false, 0}}},
    {"ClosedLwPolylineClosesWithArc", "0 LWPOLYLINE|8 L|90 2|70 1|10 0|20 0|10 2|20 0|42 1",
     {{0, 0, false, 0}, {2, 0, false, 0}, {1, 1, true, 0}, {0, 0, false, 0}}},
    {"PolylineVerticesOwnPointAndFlag16Skipped",
     "0 POLYLINE|8 L|66 1|10 9|20 9|70 0|0 VERTEX|8 L|10 1|20 1|0 VERTEX|8 L|10 5|20 5|70 16|0 VERTEX|8 L|10 2|20 2|"
     "0 SEQEND|8 L",
     {{1, 1, false, 0}, {2, 2, false, 0}}},
    {"PolylineVertexBulge",
     "0 POLYLINE|8 L|66 1|70 0|0 VERTEX|8 L|10 0|20 0|42 1|0 VERTEX|8 L|10 2|20 0|0 SEQEND|8 L",
     {{0, 0, false, 0}, {1, -1, true, 0}, {2, 0, false, 0}}},
    {"ArcQuarterThreePoints", "0 ARC|8 L|10 0|20 0|40 1|50 0|51 90",
     {{1, 0, false, 0}, {s2, s2, true, 0}, {0, 1, false, 0}}},
    {"ArcThreeQuartersFivePoints", "0 ARC|8 L|10 0|20 0|40 1|50 0|51 270",
     {{1, 0, false, 0},
      {std::cos(3 * std::numbers::pi / 8), std::sin(3 * std::numbers::pi / 8), true, 0},
      {std::cos(6 * std::numbers::pi / 8), std::sin(6 * std::numbers::pi / 8), false, 0},
      {std::cos(9 * std::numbers::pi / 8), std::sin(9 * std::numbers::pi / 8), true, 0},
      {0, -1, false, 0}}},
    {"CircleFivePoints", "0 CIRCLE|8 L|10 0|20 0|40 1",
     {{1, 0, false, 0}, {0, -1, true, 0}, {-1, 0, false, 0}, {0, 1, true, 0}, {1, 0, false, 0}}},
    {"CircleRadiusZeroNoPoints", "0 CIRCLE|8 L|10 0|20 0|40 0", {}},
    {"EllipseRatioOneIsCircle", "0 ELLIPSE|8 L|10 0|20 0|11 1|21 0|40 1",
     {{0, 1, false, 0}, {-1, 0, true, 0}, {0, -1, false, 0}, {1, 0, true, 0}, {0, 1, false, 0}}},
    {"SolidRingOrder", "0 SOLID|8 L|10 0|20 0|11 1|21 0|12 0|22 1|13 1|23 1",
     {{0, 0, false, 0}, {1, 0, false, 0}, {1, 1, false, 0}, {0, 1, false, 0}, {0, 0, false, 0}}},
    {"Face3DClosed", "0 3DFACE|8 L|10 0|20 0|11 1|21 0|12 1|22 1|13 0|23 1",
     {{0, 0, false, 0}, {1, 0, false, 0}, {1, 1, false, 0}, {0, 1, false, 0}, {0, 0, false, 0}}},
    {"TextAtAlignmentPoint", "0 TEXT|8 L|10 0|20 0|40 1|1 A|72 1|73 3|11 5|21 5", {{5, 5, false, 0}}},
    {"MTextFirstPoint", "0 MTEXT|8 L|10 2|20 3|40 1|1 A|11 0|21 1", {{2, 3, false, 0}}},
    {"ExtrusionMirrorsX", "0 LWPOLYLINE|8 L|10 1|20 0|10 2|20 0|210 0|220 0|230 -1", {{-1, 0, false, 0}, {-2, 0, false, 0}}},
    // LINE coordinates are world coordinates: its extrusion direction only orients its thickness.
    {"LineExtrusionKeepsWorldCoordinates", "0 LINE|8 L|10 1|20 0|11 2|21 0|210 0|220 0|230 -1",
     {{1, 0, false, 0}, {2, 0, false, 0}}},
    // Older drawings write the codes of a LINE or SOLID in the order 10, 11, 20, 21.
    {"LineCodesInterleaved", "0 LINE|8 L|10 0|11 10|20 1|21 2", {{0, 1, false, 0}, {10, 2, false, 0}}},
    {"SolidCodesInterleaved", "0 SOLID|8 L|10 0|11 1|12 0|13 1|20 0|21 0|22 1|23 1",
     {{0, 0, false, 0}, {1, 0, false, 0}, {1, 1, false, 0}, {0, 1, false, 0}, {0, 0, false, 0}}},
    {"SplineControlPoints", "0 SPLINE|8 L|70 8|10 0|20 0|10 1|20 1|10 2|20 0", {{0, 0, false, 0}, {1, 1, false, 0}, {2, 0, false, 0}}},
    {"HatchPolylinePathFlag0",
     "0 HATCH|8 L|10 0|20 0|30 0|2 SOLID|70 1|71 0|91 1|92 2|72 0|73 1|93 3|10 0|20 0|10 1|20 0|10 1|20 1|97 0|75 0|76 1|98 0",
     {{0, 0, false, 0}, {1, 0, false, 0}, {1, 1, false, 0}, {0, 0, false, 0}}},
    {"HatchPolylinePathFlag1",
     "0 HATCH|8 L|10 0|20 0|30 0|2 SOLID|70 1|71 0|91 1|92 2|72 1|73 1|93 3|10 0|20 0|10 1|20 0|10 1|20 1|97 0|75 0|76 1|98 0",
     {{0, 0, false, 0}, {1, 0, false, 0}, {1, 1, false, 0}, {0, 0, false, 0}}},
    {"HatchPolylinePathBulge", "0 HATCH|8 L|91 1|92 2|72 1|73 1|93 2|10 0|20 0|42 1|10 2|20 0|97 0",
     {{0, 0, false, 0}, {1, -1, true, 0}, {2, 0, false, 0}, {0, 0, false, 0}}},
    {"HatchTwoLineEdgePaths",
     "0 HATCH|8 L|91 2|92 1|93 2|72 1|10 0|20 0|11 1|21 0|72 1|10 1|20 0|11 0|21 1|97 0|"
     "92 1|93 2|72 1|10 5|20 5|11 6|21 5|72 1|10 6|20 5|11 5|21 6|97 0",
     {{0, 0, false, 0}, {1, 0, false, 0}, {0, 0, false, 0}, {5, 5, false, 1}, {6, 5, false, 1}, {5, 5, false, 1}}},
    // A boundary vertex whose x never came adds no point.
    {"HatchVertexWithoutX", "0 HATCH|8 L|91 1|92 2|72 1|73 1|93 3|20 7|10 0|20 0|10 1|20 0|10 1|20 1|97 0",
     {{0, 0, false, 0}, {1, 0, false, 0}, {1, 1, false, 0}, {0, 0, false, 0}}},
    {"UnknownEntityIgnored", "0 DIMENSION|8 L|10 0|20 0|11 1|21 1", {}},
};

class DxfGeometry : public DxfEntityTest, public testing::WithParamInterface<GeometryCase> {};

// Each entity must give exactly one element with the listed points, or no element when the list is
// empty.
TEST_P(DxfGeometry, EntityPoints)
{
    const GeometryCase& c = GetParam();
    const int li = load(drawing(c.entities));
    ASSERT_EQ(li, 0);
    const TLayer& l = geoSet.aLayers[0];
    // An empty list stands for an entity that adds nothing, such as a circle of radius 0 or an
    // unknown type.
    if (c.points.empty()) {
        EXPECT_EQ(l.elementCount, 0);
        return;
    }
    ASSERT_EQ(l.elementCount, 1);
    const std::vector<Pt> got = pointsOf(geoSet, 0, 0);
    ASSERT_EQ(got.size(), c.points.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_NEAR(got[i].x, c.points[i].x, 1e-9);
        EXPECT_NEAR(got[i].y, c.points[i].y, 1e-9);
        // The arc flag and the part index must match as well as the coordinates.
        EXPECT_EQ(got[i].arc, c.points[i].arc);
        EXPECT_EQ(got[i].part, c.points[i].part);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DxfGeometry, testing::ValuesIn(kGeometryCases),
                         [](const testing::TestParamInfo<GeometryCase>& i) { return std::string(i.param.name); });

// One case holds the entities, an optional LAYER table entry, and one column with its expected
// text.
struct ColumnCase {
    const char* name;
    std::string entities;
    std::string layers;
    const char* column;
    QString value;
};

// Colours are packed as red + 256 green + 65536 blue: number 1 gives 255, 3 gives 65280, and 7
// gives 131586, that is (2, 2, 2). A true colour 420 holds red in its high byte, so 16711680 gives
// 255 and 255 gives 16711680, and it wins over the colour number. Layer names match regardless of
// case, so "walls" finds Walls.
const ColumnCase kColumnCases[] = {
    {"Colour1", "0 LINE|8 L|62 1|10 0|20 0|11 1|21 0", "", "cadcolor", "255"},
    {"Colour7NearBlack", "0 LINE|8 L|62 7|10 0|20 0|11 1|21 0", "", "cadcolor", "131586"},
    {"Colour256", "0 LINE|8 L|62 256|10 0|20 0|11 1|21 0", "", "cadcolor", "0"},
    {"ColourNegative", "0 LINE|8 L|62 -3|10 0|20 0|11 1|21 0", "", "cadcolor", "0"},
    {"TrueColour", "0 LINE|8 L|62 3|420 16711680|10 0|20 0|11 1|21 0", "", "cadcolor", "255"},
    {"LayerColour", "0 LINE|8 walls|10 0|20 0|11 1|21 0", "0 LAYER|2 Walls|62 3", "cadcolor", "65280"},
    {"LayerTrueColourWins", "0 LINE|8 Walls|10 0|20 0|11 1|21 0", "0 LAYER|2 Walls|62 3|420 255", "cadcolor", "16711680"},
    {"LayerZeroNoColour", "0 LINE|8 0|10 0|20 0|11 1|21 0", "0 LAYER|2 0|62 3", "cadcolor", "-1"},
    {"SolidFillColour", "0 SOLID|8 L|62 1|10 0|20 0|11 1|21 0|12 0|22 1|13 1|23 1", "", "cadfillcolor", "255"},
    {"LineNoFill", "0 LINE|8 L|62 1|10 0|20 0|11 1|21 0", "", "cadfillcolor", ""},
    {"LwPolylineWidth", "0 LWPOLYLINE|8 L|43 0.5|10 0|20 0|10 1|20 0", "", "cadwidth", "0.5"},
    {"LineWidth", "0 LINE|8 L|10 0|20 0|11 1|21 0", "", "cadwidth", "0.001"},
    {"Dashed", "0 LINE|8 L|6 DASHED|10 0|20 0|11 1|21 0", "", "cadstyle", "1"},
    {"Continuous", "0 LINE|8 L|6 Continuous|10 0|20 0|11 1|21 0", "", "cadstyle", ""},
    {"HiddenMapped", "0 LINE|8 L|6 Hidden|10 0|20 0|11 1|21 0", "", "cadstyle", "3"},
    {"PhantomUnmapped", "0 LINE|8 L|6 PHANTOM|10 0|20 0|11 1|21 0", "", "cadstyle", "PHANTOM"},
    {"TextSize", "0 TEXT|8 L|10 0|20 0|40 2.5|1 A", "", "cadtextsize", "4.250"},
    {"TextJustification", "0 TEXT|8 L|10 0|20 0|40 1|1 A|72 1|73 3|11 5|21 5", "", "cadjustification", "CT"},
    {"TextRotation", "0 TEXT|8 L|10 0|20 0|40 1|50 45|1 A", "", "cadrotate", "45.000"},
    {"MTextDirection", "0 MTEXT|8 L|10 0|20 0|40 1|1 A|11 0|21 1", "", "cadrotate", "90.000"},
    {"MTextAttachment", "0 MTEXT|8 L|10 0|20 0|40 1|71 5|1 A", "", "cadjustification", "CC"},
    {"MTextDecoded", "0 MTEXT|8 L|10 0|20 0|40 1|1 {\\fArial;Hello\\PWorld}", "", "cadlabel", "Hello\rWorld"},
    {"LineNoRotation", "0 LINE|8 L|10 0|20 0|11 1|21 0", "", "cadrotate", ""},
    {"Handle", "0 LINE|5 1A|8 L|10 0|20 0|11 1|21 0", "", "dxfref", "1A"},
    {"NoHandle", "0 LINE|8 L|10 0|20 0|11 1|21 0", "", "dxfref", ""},
    {"CircleHandleAndLayer", "0 CIRCLE|5 2B|8 Walls|62 1|10 0|20 0|40 1", "", "dxfref", "2B"},
    {"TypeName", "0 LWPOLYLINE|8 L|10 0|20 0|10 1|20 0", "", "dxftype", "LWPOLYLINE"},
    {"LayerNameRepaired", "0 LINE|8 \xC3\x9C" "BERSICHT|10 0|20 0|11 1|21 0", "", "cadlayer", q(u"ÜBERSICHT")},
    // A POLYLINE keeps its own handle, not that of its last vertex.
    {"PolylineOwnHandle",
     "0 POLYLINE|5 AA|8 L|66 1|70 0|0 VERTEX|5 AB|8 L|10 0|20 0|0 VERTEX|5 AC|8 L|10 1|20 0|0 SEQEND|5 AD|8 L", "", "dxfref",
     "AA"},
    // A text in a mirrored plane (extrusion 0, 0, -1) runs the other way.
    {"TextExtrusionTurnsRotation", "0 TEXT|8 L|10 2|20 3|40 1|50 30|1 A|230 -1", "", "cadrotate", "150.000"},
    {"TextUpwardExtrusionKeepsRotation", "0 TEXT|8 L|10 2|20 3|40 1|50 30|1 A|210 0|220 0|230 1", "", "cadrotate",
     "30.000"},
};

// Other rules the cases fix: an MTEXT direction of (0, 1) gives 90 degrees, attachment 5 gives CC,
// and \P becomes a carriage return. With extrusion (0, 0, -1) a text angle of 30 becomes 150, that
// is 180 minus the angle. A LINE has no rotation and a width of 0.001.
class DxfColumns : public DxfEntityTest, public testing::WithParamInterface<ColumnCase> {};

TEST_P(DxfColumns, ElementColumn)
{
    const ColumnCase& c = GetParam();
    // A settings file in the same folder maps the line type HIDDEN to style 3, and the "Hidden"
    // case finds it regardless of case. PHANTOM is not mapped and keeps its name.
    dir.write(QStringLiteral("dxfsettings.set"), "dxflinestylemap1=HIDDEN:3\r\n");
    // The layers string goes in as the table part of the drawing; the blocks part stays empty.
    load(drawing(c.entities, std::string(), c.layers));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    EXPECT_EQ(column(geoSet, 0, 0, c.column), c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, DxfColumns, testing::ValuesIn(kColumnCases),
                         [](const testing::TestParamInfo<ColumnCase>& i) { return std::string(i.param.name); });

TEST_F(DxfEntityTest, DxfLineIsTheNumberOfTheTypeLine)
{
    load(drawing("0 LINE|8 L|10 0|20 0|11 1|21 0"));
    // "0 SECTION|2 ENTITIES|0 LINE": the type name LINE is on line 6.
    EXPECT_EQ(column(geoSet, 0, 0, "dxfline"), QStringLiteral("6"));
}

// Entities with more vertices than a fixed buffer would take keep all of them.
TEST_F(DxfEntityTest, LongPolylineKeepsEveryVertex)
{
    // Group 90 declares 60001 vertices, and the loop writes x from 0 to 60000, which is 60001
    // vertices.
    std::string e = "0 LWPOLYLINE|8 L|90 60001";
    for (int i = 0; i <= 60000; ++i) e += "|10 " + std::to_string(i) + "|20 0";
    load(drawing(e));
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    const std::vector<Pt> pts = pointsOf(geoSet, 0, 0);
    ASSERT_EQ(pts.size(), 60001u);
    EXPECT_EQ(pts.back().x, 60000.0);
}

// An ellipse with a minor-to-major ratio below 1 is drawn as an ellipse, not as the circle of its
// major axis.
TEST_F(DxfEntityTest, EllipseWithRatioIsSampledAsEllipse)
{
    // The centre is (10, 0) and the major axis (2, 0) with ratio 0.5, so the half-axes are 2 and
    // 1, and the parameters run from 0 to 2π. Every point must satisfy ((x - 10) / 2)² + y² = 1,
    // the top must reach y = 1, and the curve must close.
    load(drawing("0 ELLIPSE|8 L|10 10|20 0|11 2|21 0|40 0.5|41 0|42 6.283185307179586"));
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    const std::vector<Pt> pts = pointsOf(geoSet, 0, 0);
    ASSERT_GT(pts.size(), 20u);
    double maxY = 0;
    for (const Pt& p : pts) {
        EXPECT_NEAR((p.x - 10) * (p.x - 10) / 4 + p.y * p.y / 1, 1.0, 1e-9);
        maxY = std::max(maxY, p.y);
    }
    EXPECT_NEAR(maxY, 1.0, 1e-9);
    EXPECT_NEAR(pts.front().x, pts.back().x, 1e-9);
    EXPECT_NEAR(pts.front().y, pts.back().y, 1e-9);
}

TEST_F(DxfEntityTest, HatchEllipticEdgeWithRatioIsAnEllipse)
{
    // An edge of type 3 with centre (0, 0), major axis (4, 0) and ratio 0.25 has half-axes 4 and
    // 1, so every point satisfies x²/16 + y² = 1.
    load(drawing("0 HATCH|8 L|91 1|92 1|93 1|72 3|10 0|20 0|11 4|21 0|40 0.25|50 0|51 360|73 1|97 0"));
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    for (const Pt& p : pointsOf(geoSet, 0, 0)) EXPECT_NEAR(p.x * p.x / 16 + p.y * p.y, 1.0, 1e-9);
}

struct TextCase {
    const char* name;
    QByteArray header;  // HEADER section items, or empty
    QByteArray value;   // bytes of the group 1 value
    QString expected;
};

// With no $ACADVER, or with AC1015, both ANSI bytes and valid UTF-8 decode to the same text.
// AC1021 and AC1024 drawings decode as UTF-8, and there a byte that is not UTF-8 becomes U+FFFD.
const TextCase kTextCases[] = {
    {"AnsiBeforeAutoCad2007", "", "Gr\xF6\xDF" "e", q(u"Größe")},
    {"Utf8Bytes", "", "Gr\xC3\xB6\xC3\x9F" "e", q(u"Größe")},
    {"Utf8Drawing", "0 SECTION\r\n2\r\nHEADER\r\n9\r\n$ACADVER\r\n1\r\nAC1021\r\n0\r\nENDSEC\r\n", "Gr\xC3\xB6\xC3\x9F" "e",
     q(u"Größe")},
    {"AnsiDrawingOld", "0 SECTION\r\n2\r\nHEADER\r\n9\r\n$ACADVER\r\n1\r\nAC1015\r\n0\r\nENDSEC\r\n", "Gr\xF6\xDF" "e",
     q(u"Größe")},
    {"BadBytesInUtf8Drawing", "0 SECTION\r\n2\r\nHEADER\r\n9\r\n$ACADVER\r\n1\r\nAC1024\r\n0\r\nENDSEC\r\n", "Gr\xF6" "e",
     q(u"Gr\uFFFDe")},
};

class DxfGroup1 : public DxfEntityTest, public testing::WithParamInterface<TextCase> {};

TEST_P(DxfGroup1, TextDecoding)
{
    const TextCase& c = GetParam();
    QByteArray text = c.header;
    // The headers use CR LF everywhere except after their first "0"; the replace mends that one
    // place.
    if (!text.isEmpty()) text.replace("0 SECTION", "0\r\nSECTION");
    // The file is put together by hand with CR LF after every line, so the value's bytes reach it
    // unchanged.
    text += "0\r\nSECTION\r\n2\r\nENTITIES\r\n0\r\nTEXT\r\n8\r\nL\r\n10\r\n0\r\n20\r\n0\r\n40\r\n1\r\n1\r\n" + c.value +
            "\r\n0\r\nENDSEC\r\n0\r\nEOF\r\n";
    load(text);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    EXPECT_EQ(column(geoSet, 0, 0, "cadlabel"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DxfGroup1, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// The arbitrary-axis rule: entities whose coordinates lie in the plane of their extrusion direction
// (object coordinates) are placed in world coordinates; the plan shows x and y.
struct ExtrusionCase {
    const char* name;
    std::string entities;
    std::vector<std::pair<double, double>> points;
};

class DxfExtrusion : public DxfEntityTest, public testing::WithParamInterface<ExtrusionCase> {};

TEST_P(DxfExtrusion, PlacedInWorldCoordinates)
{
    const ExtrusionCase& c = GetParam();
    // The block L, a line from (0, 0) to (1, 0), is present in every case so that the insert cases
    // can use it.
    load(drawing(c.entities, "0 BLOCK|8 0|2 L|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 ENDBLK|8 0"));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    const std::vector<Pt> got = pointsOf(geoSet, 0, 0);
    ASSERT_EQ(got.size(), c.points.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, c.points[i].first, 1e-9) << i;
        EXPECT_NEAR(got[i].y, c.points[i].second, 1e-9) << i;
    }
}

// For direction (1, 0, 0) object x is world y and the elevation is world x, so (1, 2) at elevation
// 5 lands on (5, 1). For (0, 1, 0) object x is world -x, so (1, 2) lands on (-1, 5). For (0, 0,
// -1) object x is world -x and y stays, so inserting L at (10, 0) turned by 90 degrees gives (10,
// 0)-(10, 1), which is mirrored to x = -10.
const ExtrusionCase kExtrusionCases[] = {
    // A vertical plane facing x: object x runs along world y, the elevation (38) is world x.
    {"LwPolylineInPlaneFacingX", "0 LWPOLYLINE|8 L|38 5|10 1|20 2|10 3|20 4|210 1|220 0|230 0", {{5, 1}, {5, 3}}},
    // Facing y: object x runs along world -x, the elevation is world y.
    {"LwPolylineInPlaneFacingY", "0 LWPOLYLINE|8 L|38 5|10 1|20 2|10 3|20 4|210 0|220 1|230 0", {{-1, 5}, {-3, 5}}},
    {"DirectionIsNormalised", "0 LWPOLYLINE|8 L|10 1|20 2|10 3|20 4|210 0|220 0|230 -2", {{-1, 2}, {-3, 4}}},
    {"NullDirectionIsUpward", "0 LWPOLYLINE|8 L|10 1|20 2|10 3|20 4|210 0|220 0|230 0", {{1, 2}, {3, 4}}},
    {"CircleMirrored", "0 CIRCLE|8 L|10 3|20 0|40 1|210 0|220 0|230 -1", {{-4, 0}, {-3, -1}, {-2, 0}, {-3, 1}, {-4, 0}}},
    {"ArcMirrored", "0 ARC|8 L|10 0|20 0|40 1|50 0|51 90|230 -1", {{-1, 0}, {-std::sqrt(0.5), std::sqrt(0.5)}, {0, 1}}},
    {"TextMirrored", "0 TEXT|8 L|10 2|20 3|40 1|1 A|230 -1", {{-2, 3}}},
    // The insert turns by 90 degrees in its plane, which is mirrored: the block line (0,0)-(1,0)
    // ends up from (-10, 0) to (-10, 1).
    {"InsertTurnedInMirroredPlane", "0 INSERT|8 0|2 L|10 10|20 0|50 90|230 -1", {{-10, 1}, {-10, 0}}},
    {"InsertInPlaneFacingX", "0 INSERT|8 0|2 L|10 10|20 0|30 2|210 1|220 0|230 0", {{2, 11}, {2, 10}}},
    {"PolylineMirrored", "0 POLYLINE|8 L|66 1|70 0|210 0|220 0|230 -1|0 VERTEX|8 L|10 1|20 1|0 VERTEX|8 L|10 2|20 1|0 SEQEND|8 L",
     {{-1, 1}, {-2, 1}}},
    {"HatchMirrored", "0 HATCH|8 L|10 0|20 0|30 0|210 0|220 0|230 -1|2 SOLID|70 1|71 0|91 1|92 2|72 0|73 1|93 3|10 0|20 0|"
     "10 1|20 0|10 1|20 1|97 0", {{0, 0}, {-1, 0}, {-1, 1}, {0, 0}}},
    // World coordinates: POINT and LINE do not move.
    {"PointKeepsWorldCoordinates", "0 POINT|8 L|10 3|20 4|230 -1", {{3, 4}}},
};
// In InsertInPlaneFacingX the insert point (10, 0) at elevation 2 lands on world (2, 10), and the
// block line along object x runs along world y to (2, 11).
INSTANTIATE_TEST_SUITE_P(Cases, DxfExtrusion, testing::ValuesIn(kExtrusionCases),
                         [](const testing::TestParamInfo<ExtrusionCase>& i) { return std::string(i.param.name); });

// Angles and parameters far out of range (1e300) or out of the number range once turned into radians
// end: they are taken modulo a full turn; a sweep that is no number at all is refused.
struct AngleCase {
    const char* name;
    std::string entities;
    int elements;
    double ratio;  // the points lie on x^2 + (y / ratio)^2 = 1 (a circle of radius 1 for 1)
};

class DxfHostileAngles : public DxfEntityTest, public testing::WithParamInterface<AngleCase> {};

// Each element must have between 1 and 400 points, all finite. Only points not marked as arc
// points are checked to lie on the curve.
TEST_P(DxfHostileAngles, LoadEndsWithPointsOnTheCurve)
{
    const AngleCase& c = GetParam();
    load(drawing(c.entities));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, c.elements);
    for (int e = 0; e < c.elements; ++e) {
        const std::vector<Pt> pts = pointsOf(geoSet, 0, e);
        ASSERT_FALSE(pts.empty());
        ASSERT_LE(pts.size(), 400u);
        for (const Pt& p : pts) {
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            if (!p.arc) {
                EXPECT_NEAR(p.x * p.x + (p.y / c.ratio) * (p.y / c.ratio), 1.0, 1e-6);
            }
        }
    }
}

// In the refused case the parameter sweep 1.7e308 - (-1.7e308) = 3.4e308 is above the largest
// double, about 1.8e308, so it is not finite and no element is made. Every other case keeps one
// element on its curve.
const AngleCase kAngleCases[] = {
    {"EllipseHugeEndAngle", "0 ELLIPSE|8 L|10 0|20 0|11 1|21 0|50 0|51 1e300", 1, 1},
    {"EllipseHugeNegativeStartAngle", "0 ELLIPSE|8 L|10 0|20 0|11 1|21 0|50 -1e300|51 90", 1, 1},
    {"EllipseAnglesAtTheNumberLimit", "0 ELLIPSE|8 L|10 0|20 0|11 1|21 0|50 1.7e308|51 -1.7e308", 1, 1},
    {"EllipseHugeEndParameter", "0 ELLIPSE|8 L|10 0|20 0|11 1|21 0|40 0.5|41 0|42 1e300", 1, 0.5},
    {"EllipseHugeParameters", "0 ELLIPSE|8 L|10 0|20 0|11 1|21 0|40 0.5|41 -1e300|42 1e300", 1, 0.5},
    {"EllipseSweepNoNumberIsRefused", "0 ELLIPSE|8 L|10 0|20 0|11 1|21 0|40 0.5|41 -1.7e308|42 1.7e308", 0, 0.5},
    {"HatchEdgeHugeEndAngle", "0 HATCH|8 L|91 1|92 1|93 1|72 3|10 0|20 0|11 1|21 0|40 1|50 0|51 1e300|73 1|97 0", 1, 1},
    {"HatchEllipticEdgeHugeAngles",
     "0 HATCH|8 L|91 1|92 1|93 1|72 3|10 0|20 0|11 1|21 0|40 0.5|50 -1.7e308|51 1.7e308|73 1|97 0", 1, 0.5},
    {"ArcHugeAngles", "0 ARC|8 L|10 0|20 0|40 1|50 -1e300|51 1.7e308", 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, DxfHostileAngles, testing::ValuesIn(kAngleCases),
                         [](const testing::TestParamInfo<AngleCase>& i) { return std::string(i.param.name); });

TEST(DxfColours, PaletteEntries)
{
    // rgb puts red in the low byte, so rgb(255, 0, 0) is 255.
    auto rgb = [](int r, int g, int b) { return r + 256 * g + 65536 * b; };
    // Index 250 and indices outside 1 to 255 give 0. Index 7 in the palette is (254, 254, 254).
    const std::pair<int, int> cases[] = {
        {1, rgb(255, 0, 0)},       {7, rgb(254, 254, 254)}, {8, rgb(65, 65, 65)},     {10, rgb(255, 0, 0)},
        {11, rgb(255, 170, 170)},  {20, rgb(255, 63, 0)},   {22, rgb(189, 46, 0)},    {30, rgb(255, 127, 0)},
        {50, rgb(255, 255, 0)},    {130, rgb(0, 255, 255)}, {170, rgb(0, 0, 255)},    {249, rgb(79, 53, 59)},
        {250, 0},                  {255, rgb(255, 255, 255)}, {300, 0},               {-1, 0},
    };
    for (const auto& [index, colour] : cases) EXPECT_EQ(datasourceDxf_getAciColor(index), colour) << index;
    // colorOfNumber differs from the palette: 7 gives (2, 2, 2) = 131586, and 0 and 255 give (1,
    // 1, 1) = 65793.
    EXPECT_EQ(datasourceDxf_colorOfNumber(7), 131586);
    EXPECT_EQ(datasourceDxf_colorOfNumber(0), 65793);
    EXPECT_EQ(datasourceDxf_colorOfNumber(255), 65793);
    // trueColor swaps the red and blue bytes, so 16711680, red in the high byte, becomes 255.
    EXPECT_EQ(datasourceDxf_trueColor(16711680), 255);
}

TEST(DxfTexts, MTextDecoding)
{
    // A code ending at ';', such as \A1;, is dropped whole. A backslash before another letter is
    // dropped alone, so x\y gives xy. \\, \{ and \} give the character itself, underline and
    // overline switches vanish, braces only group, and %%176 gives the degree sign.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("\\A1;50%%d"), QStringLiteral("50d")},
        {QStringLiteral("12%%176"), q(u"12°")},
        {QStringLiteral("10%"), QStringLiteral("10%")},
        {QStringLiteral("5%%%d"), QStringLiteral("5")},
        {QStringLiteral("\\LUnder\\l and \\Oover\\o"), QStringLiteral("Under and over")},
        {QStringLiteral("a\\\\b\\{c\\}"), QStringLiteral("a\\b{c}")},
        {QStringLiteral("{\\H2.5x;Big}"), QStringLiteral("Big")},
        {QStringLiteral("x\\y"), QStringLiteral("xy")},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(datasourceDxf_decodeMText(in), out) << u8(in);
    // \f is removed up to its ';'. The trailing "\fX" has no ';' and loses only the backslash and
    // the f, leaving X.
    EXPECT_EQ(datasourceDxf_removeFontCodes(QStringLiteral("\\fArial|b0;Hi\\fX")), QStringLiteral("HiX"));
    EXPECT_EQ(datasourceDxf_decodeMText(datasourceDxf_removeFontCodes(QStringLiteral("{\\fArial|b0|i0;Hello\\PWorld}"))),
              QStringLiteral("Hello\rWorld"));
}

// Texts of a few megabytes full of codes decode in one pass over the text.
TEST(DxfTexts, LongTextsFullOfCodes)
{
    // 400000 copies make texts of up to two million characters.
    const int n = 400000;
    EXPECT_EQ(datasourceDxf_decodeMText(QStringLiteral("x\\A1;").repeated(n)), QStringLiteral("x").repeated(n));
    EXPECT_EQ(datasourceDxf_decodeMText(QStringLiteral("a\\b").repeated(n)), QStringLiteral("ab").repeated(n));
    EXPECT_EQ(datasourceDxf_removeFontCodes(QStringLiteral("y\\fArial;").repeated(n)), QStringLiteral("y").repeated(n));
    EXPECT_EQ(datasourceDxf_removeFontCodes(QStringLiteral("y\\fA").repeated(n)), QStringLiteral("yA").repeated(n));
    // A font switch that the removal of another one puts together is removed as well.
    EXPECT_EQ(datasourceDxf_removeFontCodes(QStringLiteral("\\\\f;f;z")), QStringLiteral("z"));
    // "\q;" goes whole as a code ending at ';', and "\s" loses only its backslash.
    EXPECT_EQ(datasourceDxf_decodeMText(QStringLiteral("p\\q;r\\s")), QStringLiteral("prs"));
}

TEST(DxfTexts, RepairUtf8)
{
    // ansi_decode of the two UTF-8 bytes of Ü gives two wrong characters, and the repair turns
    // them back into Ü. Text that is already right stays as it is.
    EXPECT_EQ(datasourceDxf_repairUtf8(ansi_decode("\xC3\x9C" "BERSICHT")), q(u"ÜBERSICHT"));
    EXPECT_EQ(datasourceDxf_repairUtf8(q(u"Übersicht")), q(u"Übersicht"));
    EXPECT_EQ(datasourceDxf_repairUtf8(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(DxfPoints, CleanPoints)
{
    auto pt = [](double x, double y, int part, bool arc = false) {
        TPnt p;
        p.x = x;
        p.y = y;
        p.seqIndex = part;
        p.isArcPnt = arc;
        return p;
    };
    // The points at 1 and 1.000005 lie so close that they merge into one at their mean, 1.0000025,
    // which is not an arc point. Part 1 holds only (5, 5) and is dropped, which leaves five
    // points.
    TPntArray pts = {pt(0, 0, 0), pt(1, 0, 0, true), pt(1.000005, 0, 0), pt(2, 0, 0), pt(5, 5, 1), pt(3, 3, 2), pt(4, 4, 2)};
    datasourceDxf_cleanPoints(pts);
    ASSERT_EQ(pts.size(), 5u);
    EXPECT_DOUBLE_EQ(pts[1].x, 1.0000025);
    EXPECT_FALSE(pts[1].isArcPnt);
    EXPECT_EQ(pts[2].x, 2.0);
    EXPECT_EQ(pts[3].x, 3.0);  // the part of one point (5, 5) is gone
    EXPECT_EQ(pts[3].seqIndex, 2);
}

TEST(DxfPoints, ArcPointFromRadius)
{
    double x = 0, y = 0;
    ASSERT_TRUE(datasourceDxf_getArcPointFromRadius(x, y, 2, 0, 0, 0, -1));
    EXPECT_NEAR(x, 1, 1e-12);
    EXPECT_NEAR(y, 1, 1e-12);
    EXPECT_FALSE(datasourceDxf_getArcPointFromRadius(x, y, 1, 1, 1, 1, 5));
    EXPECT_FALSE(datasourceDxf_getArcPointFromRadius(x, y, 0, 0, 4, 0, 1));
}

}  // namespace
