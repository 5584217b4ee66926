/*
 * Tests TWktFormatter in both directions. ParseGeometry turns well-known text into a flat point
 * array plus a type code: 1 for points, 2 for lines, 3 for polygons and 0 for rejected text.
 * GeometryAsText writes the points of one element's index range back as text, and its bool
 * argument reports whether arc points were among them. Parts and rings are not nested in the
 * array: each point carries seqIndex, and a change of seqIndex starts a new part or ring. Expected
 * arrays are built from compact P literals and compared through describe, so a mismatch prints
 * every point of both arrays.
 */
#include "database/datasourceogcwktformatter.h"

#include "foundation/strings.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace {

// Literal for an expected point, aggregate-initialised in the order x, y, z, seq, arc. For example
// {3, 4, 0, 1} is the point (3,4) in part 1, and any omitted member defaults to z 0, part 0 and no
// arc.
struct P {
    double x;
    double y;
    double z = 0;
    int seq = 0;
    bool arc = false;
};

// Copies the coordinates, part index and arc flag into a TPnt; every other TPnt member keeps its
// default value.
TPnt pnt(const P& p)
{
    TPnt t;
    t.x = p.x;
    t.y = p.y;
    t.z = p.z;
    t.seqIndex = p.seq;
    t.isArcPnt = p.arc;
    return t;
}

// Renders each point as "(x y z sN)", with " arc" added when flagged, using std::to_string at six
// decimals. Comparing two describe strings therefore checks coordinates, part index and arc flag
// at once, and a failing EXPECT_EQ shows the whole array.
std::string describe(const TPntArray& points)
{
    std::string s;
    for (const TPnt& p : points)
        s += std::string("(") + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + " s"
            + std::to_string(p.seqIndex) + (p.isArcPnt ? " arc" : "") + ")";
    return s;
}

// Builds the expected TPntArray in the order of the literals.
TPntArray pnts(const std::vector<P>& ps)
{
    TPntArray result;
    for (const P& p : ps)
        result.push_back(pnt(p));
    return result;
}

// ---- parser ----------------------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    const char16_t* wkt;
    // Type code ParseGeometry must report; 0 for every rejected text.
    int type;
    // Expected flattened points, with seq numbering the parts or rings from 0.
    std::vector<P> points;
};

// Lets googletest print a case by its name instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class WktParse : public testing::TestWithParam<ParseCase> {};

TEST_P(WktParse, TypeAndPoints)
{
    const ParseCase& c = GetParam();
    // Starts at -1 so the test proves ParseGeometry assigns the type in every case, including 0 on
    // rejection.
    int type = -1;
    TraceRecorder trace;
    const TPntArray got = TWktFormatter::ParseGeometry(QString::fromUtf16(c.wkt), type);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(describe(got), describe(pnts(c.points)));
    // Whatever the input, parsed points never carry the arc flag and always have elemIndex 0.
    for (const TPnt& p : got) {
        EXPECT_FALSE(p.isArcPnt);
        EXPECT_EQ(p.elemIndex, 0);
    }
}

// Covers blanks, tags in any letter case, the Z, M and ZM tags (z is kept, m is dropped), EMPTY,
// and multi geometries flattened with one seq per part. Rings are numbered across the polygons of
// a MULTIPOLYGON: the hole of the first polygon is seq 1 and the second shell is seq 2. An EMPTY
// part uses no seq number. Three numbers without a tag are read as x y z. Flat and nested
// MULTIPOINT give the same points.
const ParseCase parseCases[] = {
    {"Point", u"POINT(1 2)", 1, {{1, 2}}},
    {"PointBlanks", u"  POINT ( 1.5   -2.25e3 ) ", 1, {{1.5, -2250}}},
    {"Line", u"LINESTRING(2600000.125 1200000.5,2600010 1200020.75)", 2,
     {{2600000.125, 1200000.5}, {2600010, 1200020.75}}},
    {"PolygonRings", u"POLYGON ((1 2, 3 4, 5 6, 1 2), (7 8, 9 10, 11 12, 7 8))", 3,
     {{1, 2}, {3, 4}, {5, 6}, {1, 2}, {7, 8, 0, 1}, {9, 10, 0, 1}, {11, 12, 0, 1}, {7, 8, 0, 1}}},
    {"Empty", u"", 0, {}},
    {"OnlyBlanks", u"   ", 0, {}},
    {"LowerCaseTag", u"point(1 2)", 1, {{1, 2}}},
    {"MixedCaseTag", u"Polygon((0 0,1 0,1 1,0 0))", 3, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
    {"TwoBlanks", u"POINT(1  2)", 1, {{1, 2}}},
    {"TabsAndBreaks", u"LINESTRING(\r\n\t1\t2,\n 3 \t 4\r\n)", 2, {{1, 2}, {3, 4}}},
    {"PointZ", u"POINT Z (1 2 3)", 1, {{1, 2, 3}}},
    {"PointZLowerCase", u"point z(1 2 3)", 1, {{1, 2, 3}}},
    {"PointM", u"POINT M (1 2 5)", 1, {{1, 2, 0}}},
    {"PointZM", u"POINT ZM (1 2 3 4)", 1, {{1, 2, 3}}},
    {"ThreeNumbersAreZ", u"LINESTRING(1 2 3,4 5 6)", 2, {{1, 2, 3}, {4, 5, 6}}},
    {"LineZ", u"LINESTRING Z (1 2 3, 4 5 6)", 2, {{1, 2, 3}, {4, 5, 6}}},
    {"PolygonZ", u"POLYGON Z ((0 0 1,1 0 2,1 1 3,0 0 1))", 3, {{0, 0, 1}, {1, 0, 2}, {1, 1, 3}, {0, 0, 1}}},
    {"PointEmpty", u"POINT EMPTY", 1, {}},
    {"LineEmpty", u"linestring empty", 2, {}},
    {"PolygonZEmpty", u"POLYGON Z EMPTY", 3, {}},
    {"MultiPolygonEmpty", u"MULTIPOLYGON EMPTY", 3, {}},
    {"MultiPointNested", u"MULTIPOINT((1 2),(3 4))", 1, {{1, 2}, {3, 4, 0, 1}}},
    {"MultiPointFlat", u"MULTIPOINT(1 2, 3 4)", 1, {{1, 2}, {3, 4, 0, 1}}},
    {"MultiLine", u"MULTILINESTRING((1 2,3 4),(5 6,7 8))", 2, {{1, 2}, {3, 4}, {5, 6, 0, 1}, {7, 8, 0, 1}}},
    {"MultiLineZ", u"MULTILINESTRING Z ((1 2 3,4 5 6))", 2, {{1, 2, 3}, {4, 5, 6}}},
    {"MultiPolygon", u"MULTIPOLYGON(((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1)),((10 10,11 10,11 11,10 10)))", 3,
     {{0, 0}, {4, 0}, {4, 4}, {0, 0}, {1, 1, 0, 1}, {2, 1, 0, 1}, {2, 2, 0, 1}, {1, 1, 0, 1},
      {10, 10, 0, 2}, {11, 10, 0, 2}, {11, 11, 0, 2}, {10, 10, 0, 2}}},
    {"MultiLineWithEmptyPart", u"MULTILINESTRING(EMPTY,(1 2,3 4))", 2, {{1, 2}, {3, 4}}},
    // Anything that is not complete well-known text gives no points at all.
    {"Garbage", u"hello world", 0, {}},
    {"UnknownTag", u"CIRCULARSTRING(0 0,1 1,2 0)", 0, {}},
    {"Collection", u"GEOMETRYCOLLECTION(POINT(1 2))", 0, {}},
    {"TruncatedAfterTag", u"POINT(", 0, {}},
    {"TruncatedInPair", u"POINT(1", 0, {}},
    {"TruncatedBeforeClose", u"POINT(1 2", 0, {}},
    {"TruncatedLine", u"LINESTRING(1 2,3", 0, {}},
    {"TruncatedRing", u"POLYGON((1 2,3 4", 0, {}},
    {"TruncatedPolygon", u"POLYGON((0 0,1 1,0 0)", 0, {}},
    {"TruncatedMultiPolygon", u"MULTIPOLYGON(((0 0,1 1,0 0))", 0, {}},
    {"NotNumbers", u"POINT(a b)", 0, {}},
    {"HalfNumber", u"POINT(1 2x)", 0, {}},
    {"CommaInPair", u"POINT(1,2)", 0, {}},
    {"OneNumber", u"POINT(1)", 0, {}},
    {"FiveNumbers", u"POINT(1 2 3 4 5)", 0, {}},
    {"EmptyList", u"POINT()", 0, {}},
    {"TrailingText", u"POINT(1 2) x", 0, {}},
    {"MissingList", u"LINESTRING", 0, {}},
    {"NoTag", u"(1 2)", 0, {}},
    {"PolygonWithoutRings", u"POLYGON(1 2,3 4)", 0, {}},
};

// The case name becomes the test name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, WktParse, testing::ValuesIn(parseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Rejected text returns no points, sets type 0 and leaves a trace line under "wktParser" that
// quotes the input.
TEST(WktParseTrace, RejectedTextIsTraced)
{
    TraceRecorder trace;
    int type = -1;
    EXPECT_TRUE(TWktFormatter::ParseGeometry(QStringLiteral("POINT(1 x)"), type).empty());
    EXPECT_EQ(type, 0);
    EXPECT_TRUE(trace.contains(QStringLiteral("wktParser"), QStringLiteral("POINT(1 x)")));
}

TEST(WktParseTrace, NumbersIgnoreTheProcessDecimalSeparator)
{
    // With the process decimal separator set to a comma for this scope, a dot is still read as the
    // decimal point.
    DecimalSeparatorScope comma(u',');
    int type = 0;
    const TPntArray got = TWktFormatter::ParseGeometry(QStringLiteral("POINT(1.25 -0.5)"), type);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x, 1.25);
    EXPECT_EQ(got[0].y, -0.5);
}

// ---- writer ----------------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    int type;
    std::vector<P> points;
    // Expected text; empty for the types that have no geometry text.
    const char16_t* wkt;
    // Expected value of the writer's arc flag.
    bool hasArcs;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WktWrite : public testing::TestWithParam<WriteCase> {};

// The element's points are placed in the middle of a larger array, between points of other elements.
TEST_P(WktWrite, Text)
{
    const WriteCase& c = GetParam();
    // The points before and after the element carry seq 7 and 9. If the writer read outside
    // startPointIndex..endPointIndex, they would show up as extra coordinates or extra parts.
    TPntArray all = pnts({{-1, -1, 0, 7}, {-2, -2, 0, 7}});
    TElement element;
    // With no points, the element keeps TElement's default range, and the writer must produce the
    // EMPTY form.
    if (!c.points.empty()) {
        element.startPointIndex = int(all.size());
        for (const P& p : c.points)
            all.push_back(pnt(p));
        element.endPointIndex = int(all.size()) - 1;
    }
    all.push_back(pnt({-3, -3, 0, 9}));
    // Starts as the opposite of the expected value, so the test proves GeometryAsText assigns the
    // flag in both directions.
    bool hasArcs = !c.hasArcs;
    EXPECT_EQ(TWktFormatter::GeometryAsText(all, element, c.type, hasArcs), QString::fromUtf16(c.wkt));
    EXPECT_EQ(hasArcs, c.hasArcs);
}

// A change of seq turns a line into a MULTILINESTRING. Several shells turn a polygon into a
// MULTIPOLYGON, with each hole following the shell that contains it, whatever the ring order. Arc
// points are written as plain vertices but set the flag, and z is never written. Numbers keep 15
// significant digits: 2600000.123456789 becomes 2600000.12345679, and 0.1+0.2 becomes 0.3. Small
// values use an unpadded capital E, as in -1E-6. A point element with two points becomes a
// MULTIPOINT even within one part. Types 4 and 0 give empty text.
const WriteCase writeCases[] = {
    {"Point", 1, {{2600000.5, 1200000.25}}, u"POINT(2600000.5 1200000.25)", false},
    {"Line", 2, {{0, 0}, {10.5, -3}}, u"LINESTRING(0 0,10.5 -3)", false},
    {"TwoPartLine", 2, {{0, 0}, {1, 1}, {2, 2, 0, 1}, {3, 3, 0, 1}}, u"MULTILINESTRING((0 0,1 1),(2 2,3 3))", false},
    {"ThreePartLine", 2, {{0, 0}, {1, 1}, {2, 2, 0, 1}, {3, 3, 0, 1}, {4, 4, 0, 2}, {5, 5, 0, 2}},
     u"MULTILINESTRING((0 0,1 1),(2 2,3 3),(4 4,5 5))", false},
    {"PolygonWithHole", 3,
     {{0, 0}, {4, 0}, {4, 4}, {0, 0}, {1, 1, 0, 1}, {2, 1, 0, 1}, {2, 2, 0, 1}, {1, 1, 0, 1}},
     u"POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))", false},
    {"LineWithArc", 2, {{0, 0}, {1, 1, 0, 0, true}, {2, 0}}, u"LINESTRING(0 0,1 1,2 0)", true},
    {"PolygonWithArc", 3, {{0, 0}, {1, 1, 0, 0, true}, {2, 0}, {0, 0}}, u"POLYGON((0 0,1 1,2 0,0 0))", true},
    {"ArcInSecondPart", 2, {{0, 0}, {1, 0}, {5, 5, 0, 1}, {6, 6, 0, 1, true}, {7, 5, 0, 1}},
     u"MULTILINESTRING((0 0,1 0),(5 5,6 6,7 5))", true},
    {"ZIsNotWritten", 1, {{1, 2, 3}}, u"POINT(1 2)", false},
    {"Digits", 1, {{0.1 + 0.2, 2600000.123456789}}, u"POINT(0.3 2600000.12345679)", false},
    {"SmallAndNegative", 2, {{-0.000001, 1e-5}, {-12.5, 100}}, u"LINESTRING(-1E-6 1E-5,-12.5 100)", false},
    {"MultiPoint", 1, {{1, 2}, {3, 4, 0, 1}, {5, 6, 0, 2}}, u"MULTIPOINT((1 2),(3 4),(5 6))", false},
    {"PointElementWithTwoPoints", 1, {{1, 2}, {3, 4}}, u"MULTIPOINT((1 2),(3 4))", false},
    {"TwoShells", 3,
     {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {5, 5, 0, 1}, {6, 5, 0, 1}, {6, 6, 0, 1}, {5, 5, 0, 1}},
     u"MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))", false},
    {"ShellWithHoleAndShell", 3,
     {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {1, 1, 0, 1}, {2, 1, 0, 1}, {2, 2, 0, 1}, {1, 1, 0, 1},
      {10, 10, 0, 2}, {11, 10, 0, 2}, {11, 11, 0, 2}, {10, 10, 0, 2}},
     u"MULTIPOLYGON(((0 0,4 0,4 4,0 4,0 0),(1 1,2 1,2 2,1 1)),((10 10,11 10,11 11,10 10)))", false},
    // The hole of the second shell comes before it among the rings: it still goes with its shell.
    {"HoleBeforeItsShell", 3,
     {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {11, 11, 0, 1}, {12, 11, 0, 1}, {12, 12, 0, 1}, {11, 11, 0, 1},
      {10, 10, 0, 2}, {14, 10, 0, 2}, {14, 14, 0, 2}, {10, 14, 0, 2}, {10, 10, 0, 2}},
     u"MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((10 10,14 10,14 14,10 14,10 10),(11 11,12 11,12 12,11 11)))", false},
    // An island in the lake of a shell is a shell of its own.
    {"IslandInALake", 3,
     {{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}, {2, 2, 0, 1}, {7, 2, 0, 1}, {7, 7, 0, 1}, {2, 7, 0, 1}, {2, 2, 0, 1},
      {4, 4, 0, 2}, {5, 4, 0, 2}, {5, 5, 0, 2}, {4, 4, 0, 2}},
     u"MULTIPOLYGON(((0 0,9 0,9 9,0 9,0 0),(2 2,7 2,7 7,2 7,2 2)),((4 4,5 4,5 5,4 4)))", false},
    // A hole touching its shell at a corner is still its hole.
    {"HoleTouchingItsShell", 3,
     {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {0, 0, 0, 1}, {2, 1, 0, 1}, {1, 2, 0, 1}, {0, 0, 0, 1}},
     u"POLYGON((0 0,4 0,4 4,0 4,0 0),(0 0,2 1,1 2,0 0))", false},
    {"PointWithoutPoints", 1, {}, u"POINT EMPTY", false},
    {"LineWithoutPoints", 2, {}, u"LINESTRING EMPTY", false},
    {"PolygonWithoutPoints", 3, {}, u"POLYGON EMPTY", false},
    {"LabelType", 4, {{1, 2}}, u"", false},
    {"AttributeType", 0, {{1, 2}}, u"", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, WktWrite, testing::ValuesIn(writeCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// An unknown type code gives a null QString, clears the arc flag and traces the unsupported type
// under "geometryAsWkt".
TEST(WktWriteEdge, UnknownTypeIsTraced)
{
    TraceRecorder trace;
    TElement element;
    bool hasArcs = true;
    EXPECT_EQ(TWktFormatter::GeometryAsText({}, element, 7, hasArcs), QString());
    EXPECT_FALSE(hasArcs);
    EXPECT_TRUE(trace.contains(QStringLiteral("geometryAsWkt"), QStringLiteral("geometrytype 7 not supported yet")));
}

// The writer always uses a dot, whatever the process decimal separator.
TEST(WktWriteEdge, DecimalSeparatorOfTheProcessIsNotUsed)
{
    DecimalSeparatorScope comma(u',');
    const TPntArray points = pnts({{1.5, 2.25}});
    TElement element;
    element.startPointIndex = 0;
    element.endPointIndex = 0;
    bool hasArcs = false;
    EXPECT_EQ(TWktFormatter::GeometryAsText(points, element, 1, hasArcs), QStringLiteral("POINT(1.5 2.25)"));
}

// The range is clipped to the array. An end index of 5 on two points writes only index 1, a start
// index past the array writes EMPTY, and a negative start writes EMPTY even though the end index
// is within the array.
TEST(WktWriteEdge, RangeBeyondTheArrayIsCut)
{
    const TPntArray points = pnts({{1, 2}, {3, 4}});
    bool hasArcs = false;
    TElement element;
    element.startPointIndex = 1;
    element.endPointIndex = 5;
    EXPECT_EQ(TWktFormatter::GeometryAsText(points, element, 2, hasArcs), QStringLiteral("LINESTRING(3 4)"));
    element.startPointIndex = 4;
    EXPECT_EQ(TWktFormatter::GeometryAsText(points, element, 2, hasArcs), QStringLiteral("LINESTRING EMPTY"));
    element.startPointIndex = -1;
    element.endPointIndex = 1;
    EXPECT_EQ(TWktFormatter::GeometryAsText(points, element, 1, hasArcs), QStringLiteral("POINT EMPTY"));
}

// ---- round trips -----------------------------------------------------------------------------------

struct RoundTrip {
    const char* name;
    int type;
    std::vector<P> points;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class WktRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(WktRoundTrip, WrittenTextParsesBackToThePoints)
{
    const RoundTrip& c = GetParam();
    const TPntArray points = pnts(c.points);
    TElement element;
    // An empty case gets start -1, so the written text is the EMPTY form, which must still parse
    // back to the same type.
    element.startPointIndex = points.empty() ? -1 : 0;
    element.endPointIndex = int(points.size()) - 1;
    bool hasArcs = false;
    const QString wkt = TWktFormatter::GeometryAsText(points, element, c.type, hasArcs);
    int type = -1;
    const TPntArray back = TWktFormatter::ParseGeometry(wkt, type);
    // Streaming the written text makes a failure show what the writer produced.
    EXPECT_EQ(type, c.type) << wkt.toStdString();
    EXPECT_EQ(describe(back), describe(points)) << wkt.toStdString();
    // Written again, the parsed points give the same text.
    TElement again;
    again.startPointIndex = back.empty() ? -1 : 0;
    again.endPointIndex = int(back.size()) - 1;
    // Writing the parsed points again must give identical text, so writer and parser agree in both
    // directions.
    EXPECT_EQ(TWktFormatter::GeometryAsText(back, again, type, hasArcs), wkt);
}

// Every value has at most 15 significant digits, which the writer keeps, so parsing must restore
// each coordinate exactly, including values far from 1 and the seq of each part or hole.
const RoundTrip roundTrips[] = {
    {"Point", 1, {{2611234.567, 1267890.123}}},
    {"NegativeSmall", 1, {{-0.000125, 1e-9}}},
    {"Large", 1, {{1.5e20, -123456789012345.0}}},
    {"Line", 2, {{0, 0}, {1.25, 2.5}, {3, -4}}},
    {"TwoPartLine", 2, {{0, 0}, {1, 1}, {2, 2, 0, 1}, {3, 3, 0, 1}}},
    {"Polygon", 3, {{0, 0}, {4, 0}, {4, 4}, {0, 0}}},
    {"PolygonWithTwoHoles", 3,
     {{0, 0}, {9, 0}, {9, 9}, {0, 0}, {1, 1, 0, 1}, {2, 1, 0, 1}, {2, 2, 0, 1}, {1, 1, 0, 1},
      {5, 5, 0, 2}, {6, 5, 0, 2}, {6, 6, 0, 2}, {5, 5, 0, 2}}},
    {"EmptyLine", 2, {}},
    {"EmptyPolygon", 3, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, WktRoundTrip, testing::ValuesIn(roundTrips),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Every geometry type the parser reads is written back as what it is: the text of each type, parsed and
// written again, is the same text (in the writer's spelling).
TEST(WktTextRoundTrip, EveryTypeTheParserReads)
{
    // Pairs an input text with the text the writer must give back.
    const struct {
        const char16_t* text;
        const char16_t* written;  // nullptr: the text itself
    } cases[] = {
        {u"POINT(2600000.5 1200000.25)", nullptr},
        {u"MULTIPOINT((1 2),(3 4))", nullptr},
        {u"MULTIPOINT(1 2,3 4)", u"MULTIPOINT((1 2),(3 4))"},
        {u"MULTIPOINT((1 2))", u"POINT(1 2)"},
        {u"LINESTRING(0 0,10 0,10 10)", nullptr},
        {u"MULTILINESTRING((0 0,1 1),(5 5,6 6))", nullptr},
        {u"POLYGON((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 2))", nullptr},
        {u"MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0)),((20 20,30 20,30 30,20 30,20 20)))", nullptr},
        {u"MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 2)),((20 20,30 20,30 30,20 20)))", nullptr},
        {u"multipolygon Z (((0 0 1, 10 0 1, 10 10 1, 0 0 1)), ((20 20 2, 30 20 2, 30 30 2, 20 20 2)))",
         u"MULTIPOLYGON(((0 0,10 0,10 10,0 0)),((20 20,30 20,30 30,20 20)))"},
    };
    // The parsed type goes straight back to the writer, so each type must survive the trip. A
    // one-part MULTIPOINT comes back as POINT, a flat MULTIPOINT in nested form, and lower case,
    // blanks and z values are dropped.
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        int type = 0;
        const TPntArray points = TWktFormatter::ParseGeometry(text, type);
        // ASSERT stops the whole test at the first text that parses to nothing, since the writer
        // would have no range to write.
        ASSERT_FALSE(points.empty()) << text.toStdString();
        TElement element;
        element.startPointIndex = 0;
        element.endPointIndex = int(points.size()) - 1;
        bool hasArcs = false;
        EXPECT_EQ(TWktFormatter::GeometryAsText(points, element, type, hasArcs),
                  c.written ? QString::fromUtf16(c.written) : text);
    }
}

} // namespace
