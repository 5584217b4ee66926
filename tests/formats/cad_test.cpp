/*
 * Tests the CAD drawing loader. Each test loads a drawing with datasourceCad_loadLayer into a
 * TGeoSet, then checks the five layers it yields, with their columns, points, attribute values and
 * read-only flags. Most tests need ogr2ogr to turn a CSV of WKT rows into a DGN file, and the
 * fixture skips the test when that fails. The curve and arc tests instead restrict the loader to
 * GDAL's CSV driver with datasourceCad_setDriversForTests and reset it with an empty list
 * afterwards. Further cases cover files that cannot be read, a read fault injected halfway,
 * truncated and byte-damaged drawings, and the mapping of text justifications.
 */
#include "formats/datasourcecad.h"

#include "formats/formatfiles.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "tests/support/diskfaults.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using testtext::u8;
using layerview::columnsOf;
using layerview::value;

namespace {

// The drawing of the tests: a line, a long line of 9000 vertices (a DGN complex chain; left out on
// request), a text, a point and a shape, on
// levels 3, 1, 5, 1 and 4 with colour indexes 3, 1, 2, 4 and 5.
QByteArray drawingCsv(bool withLongLine)
{
    // The long line's vertices run x = 0..8999 with y = x % 7, so y cycles through 0..6 and the
    // ends of the pieces can be predicted: the last vertex is (8999, 4), since 8999 = 7 * 1285 +
    // 4.
    QByteArray longLine = "LINESTRING (";
    for (int i = 0; i < 9000; ++i) {
        if (i) longLine += ',';
        longLine += QByteArray::number(i) + ' ' + QByteArray::number(i % 7);
    }
    longLine += ')';
    // CSV quoting doubles the quotes inside the LABEL style. The rows come out in the order short
    // line, long line (if asked for), text, point and polygon. Level and ColorIndex become the DGN
    // element attributes.
    return "WKT,OGR_STYLE,Level,ColorIndex\n"
           "\"LINESTRING (0 0,10 0,10 5)\",,3,3\n"
           + (withLongLine ? "\"" + longLine + "\",,1,1\n" : QByteArray()) +
           "\"POINT (5 5)\",\"LABEL(t:\"\"Hello\"\",s:2.5g,a:30)\",5,2\n"
           "\"POINT (1 1)\",,1,4\n"
           "\"POLYGON ((0 0,10 0,10 10,0 10,0 0))\",,4,5\n";
}

// Writes the drawing as DGN with GDAL's own DGN writer; '' when ogr2ogr is not there.
QString makeDgn(const TestDir& dir, const QString& name, bool withLongLine = true)
{
    // An empty result means the tool is not on the search path, and the caller then skips its
    // test.
    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    if (ogr2ogr.isEmpty()) return QString();
    const QString csv = dir.write(QStringLiteral("drawing.csv"), drawingCsv(withLongLine));
    const QString dgn = dir.file(name);
    QProcess p;
    // The GEOM_POSSIBLE_NAMES=WKT open option makes GDAL's CSV reader take the geometry from the
    // WKT column instead of keeping it as text.
    p.start(ogr2ogr, {QStringLiteral("-f"), QStringLiteral("DGN"), dgn, csv, QStringLiteral("-oo"),
                      QStringLiteral("GEOM_POSSIBLE_NAMES=WKT")});
    // The wait is capped at 60 seconds. A timeout, a nonzero exit or a missing output file all
    // return an empty path, so the caller treats them like a missing tool.
    if (!p.waitForFinished(60000) || p.exitCode() != 0 || !QFile::exists(dgn)) return QString();
    return dgn;
}

// Compares exactly with the defaulted ==, and PrintTo below lets gtest print it in failure
// messages.
struct Pt {
    double x;
    double y;
    bool operator==(const Pt&) const = default;
};
void PrintTo(const Pt& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

// Keeps only x and y of each TPnt, so expected vectors ignore flags such as isArcPnt.
std::vector<Pt> pointsOf(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    return layerview::pointsOf(geoSet, layerIndex, elemIndex, [](const TPnt& p) { return Pt{p.x, p.y}; });
}

// The attribute columns every DGN layer starts with, in this order; plus() appends the columns of
// one layer type.
const std::vector<std::string> kDgnFields = {"Type",     "Level", "GraphicGroup", "ColorIndex", "Weight",
                                             "Style",    "EntityNum", "MSLink", "Text", "ULink"};

// Takes the first list by value, so the shared kDgnFields constant is never changed.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CadTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(geoSet);
        dgn = makeDgn(dir, QStringLiteral("plan.dgn"));
        // GTEST_SKIP in SetUp skips the test body as well.
        if (dgn.isEmpty()) GTEST_SKIP() << "ogr2ogr with the DGN driver is needed";
    }

    TestDir dir;
    TGeoSet geoSet;
    QString dgn;
};

TEST_F(CadTest, DrawingGivesFiveReadOnlyCadLayers)
{
    // Index -1 together with a file path loads the whole drawing as new layers, appended to the
    // set.
    datasourceCad_loadLayer(geoSet, -1, dgn);

    ASSERT_EQ(geoSet.aLayers.size(), 5u);
    // The loader always makes these five layers in this order, even when one of them stays empty.
    // types[] holds the graphicType expected for each layer, in the same order.
    const char* tables[] = {"Point", "Polyline", "Polygon", "MultiPatch", "Annotation"};
    const int types[] = {1, 2, 3, 0, 1};
    for (int l = 0; l < 5; ++l) {
        const TLayer& layer = geoSet.aLayers[size_t(l)];
        SCOPED_TRACE(tables[l]);
        EXPECT_EQ(u8(layer.layerName), std::string("plan.dgn ") + tables[l]);
        EXPECT_EQ(u8(layer.tableName), tables[l]);
        EXPECT_EQ(layer.dataFilename, dgn);
        EXPECT_EQ(layer.graphicType, types[l]);
        EXPECT_TRUE(layer.isCadLayer);
        EXPECT_TRUE(layer.isReadOnlyUserSet);
        EXPECT_TRUE(layer.isReadOnlyData);
        EXPECT_FALSE(layer.isSqlDatabase);
        // The two index fields must point at the Layer and CadColor columns, and CadColor must
        // exist on every layer.
        EXPECT_EQ(layer.cadLayerColIdx, geoData_getColIndex(geoSet, l, QStringLiteral("Layer")));
        EXPECT_EQ(layer.cadColorColIdx, geoData_getColIndex(geoSet, l, QStringLiteral("CadColor")));
        EXPECT_GE(layer.cadColorColIdx, 0);
    }
    // The Polyline layer has just the common columns plus colour ones. The Annotation layer adds
    // text height, font, angle and two justification columns.
    EXPECT_EQ(columnsOf(geoSet.aLayers[1]), plus(kDgnFields, {"Layer", "Color", "CadColor"}));
    EXPECT_EQ(columnsOf(geoSet.aLayers[4]), plus(kDgnFields, {"Layer", "Color", "Height", "TxtFont", "TxtAngle",
                                                              "TxtJust", "CadColor", "TxtJustification"}));

    // Point: the zero-length line DGN draws a point with.
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    // The point row at (1, 1) on level 1 with colour index 4.
    EXPECT_EQ(pointsOf(geoSet, 0, 0), std::vector<Pt>({{1, 1}}));
    EXPECT_EQ(value(geoSet, 0, 0, "Layer"), "1");
    EXPECT_EQ(value(geoSet, 0, 0, "Color"), "4");
    // The expected CadColor values here follow red + 256 * green + 65536 * blue, so yellow is 255
    // + 256 * 255 = 65535.
    EXPECT_EQ(value(geoSet, 0, 0, "CadColor"), std::to_string(255 + 256 * 255));  // yellow

    // Polyline: the short line, then the long one in pieces (below).
    ASSERT_GE(geoSet.aLayers[1].elementCount, 1);
    // Element 0 is the short line; the long line follows as elements 1 to 3.
    EXPECT_EQ(pointsOf(geoSet, 1, 0), std::vector<Pt>({{0, 0}, {10, 0}, {10, 5}}));
    EXPECT_EQ(value(geoSet, 1, 0, "Layer"), "3");
    EXPECT_EQ(value(geoSet, 1, 0, "Color"), "3");
    EXPECT_EQ(value(geoSet, 1, 0, "CadColor"), "255");  // red

    ASSERT_EQ(geoSet.aLayers[2].elementCount, 1);
    EXPECT_EQ(pointsOf(geoSet, 2, 0), std::vector<Pt>({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    EXPECT_EQ(value(geoSet, 2, 0, "CadColor"), std::to_string(255 + 65536 * 255));  // magenta

    // MultiPatch receives nothing from this drawing but still exists.
    EXPECT_EQ(geoSet.aLayers[3].elementCount, 0);

    const TLayer& annotation = geoSet.aLayers[4];
    ASSERT_EQ(annotation.elementCount, 1);
    // The style LABEL(t:"Hello", s:2.5g, a:30) gives Text, Height 2.5 and TxtAngle 30. With no
    // anchor in the style, the justification defaults to Left / LB.
    EXPECT_EQ(pointsOf(geoSet, 4, 0), std::vector<Pt>({{5, 5}}));
    EXPECT_EQ(value(geoSet, 4, 0, "Text"), "Hello");
    EXPECT_EQ(value(geoSet, 4, 0, "Height"), "2.5");
    EXPECT_EQ(value(geoSet, 4, 0, "TxtAngle"), "30");
    EXPECT_EQ(value(geoSet, 4, 0, "TxtJust"), "Left");
    EXPECT_EQ(value(geoSet, 4, 0, "TxtJustification"), "LB");
    EXPECT_EQ(value(geoSet, 4, 0, "CadColor"), std::to_string(256 * 255));  // green
    // The annotation layer draws no point symbol, and its label settings name its columns in lower
    // case.
    EXPECT_EQ(annotation.defaultSymbology.symbPoint.pointSize, 0);
    EXPECT_EQ(u8(annotation.labelTextColName), "text");
    EXPECT_EQ(u8(annotation.labelJustColName), "txtjustification");
    EXPECT_EQ(u8(annotation.labelSizeColName), "height");
    EXPECT_EQ(u8(annotation.labelFontColName), "txtfont");
    EXPECT_EQ(u8(annotation.pointRotColName), "txtangle");
}

TEST_F(CadTest, LongLineIsCutIntoPiecesOfAtMost4000Points)
{
    datasourceCad_loadLayer(geoSet, -1, dgn);
    ASSERT_EQ(geoSet.aLayers.size(), 5u);
    const TLayer& lines = geoSet.aLayers[1];
    // The 9000 vertices become pieces of at most 4000 points that share their joint vertices: 4000
    // + 4000 + 1002 = 9002 points, two more than 9000 because each of the two joints is counted
    // twice. With the short line that makes 4 elements.
    ASSERT_EQ(lines.elementCount, 4);
    const std::vector<Pt> a = pointsOf(geoSet, 1, 1);
    const std::vector<Pt> b = pointsOf(geoSet, 1, 2);
    const std::vector<Pt> c = pointsOf(geoSet, 1, 3);
    EXPECT_EQ(a.size(), 4000u);
    EXPECT_EQ(b.size(), 4000u);
    EXPECT_EQ(c.size(), 1002u);
    ASSERT_FALSE(a.empty() || b.empty() || c.empty());
    EXPECT_EQ(a.front(), (Pt{0, 0}));
    // Each piece starts where the previous one ends, so the pieces join without a gap.
    EXPECT_EQ(b.front(), a.back());
    EXPECT_EQ(c.front(), b.back());
    EXPECT_EQ(c.back(), (Pt{8999, 8999 % 7}));
    // Every piece keeps the feature's objectId and attribute values, and every point has seqIndex
    // 0.
    for (int e = 1; e <= 3; ++e) {
        EXPECT_EQ(lines.aElements[size_t(e)].objectId, lines.aElements[1].objectId);
        EXPECT_EQ(lines.aElements[size_t(e)].sColumnValues, lines.aElements[1].sColumnValues);
        for (const TPnt& p : geoData_getElemPoints(geoSet, 1, e)) ASSERT_EQ(p.seqIndex, 0);
    }
    EXPECT_EQ(value(geoSet, 1, 1, "Layer"), "1");
}

// A whole drawing is read once for its five layers: as many features as a reload of one layer reads.
TEST_F(CadTest, DrawingIsReadOncePerLoad)
{
    // A layer given only tableName and dataFilename; loading it by index with an empty path
    // reloads that one table from its drawing.
    const int l = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(l)].tableName = QStringLiteral("Polyline");
    geoSet.aLayers[size_t(l)].dataFilename = dgn;
    const qint64 start = datasourceCad_featureReadCount();
    datasourceCad_loadLayer(geoSet, l, QString());
    const qint64 oneLayer = datasourceCad_featureReadCount() - start;
    // Reading one layer still reads all 5 rows of the drawing. The full load must read the same 5,
    // not 5 for each of its five layers.
    EXPECT_EQ(oneLayer, 5);
    datasourceCad_loadLayer(geoSet, -1, dgn);
    EXPECT_EQ(datasourceCad_featureReadCount() - start - oneLayer, oneLayer);
    // The reloaded layer stays at index 0 and the full load appends five more, so Point is at 1,
    // Polyline (4 pieces) at 2 and Annotation at 5.
    ASSERT_EQ(geoSet.aLayers.size(), 6u);
    EXPECT_EQ(geoSet.aLayers[1].elementCount, 1);
    EXPECT_EQ(geoSet.aLayers[2].elementCount, 4);
    EXPECT_EQ(geoSet.aLayers[5].elementCount, 1);
}

TEST_F(CadTest, OneLayerIsReloadedFromItsDrawing)
{
    const int l = geoData_addLayer(geoSet);
    // The lower-case name still finds the Annotation table, so table names are matched without
    // regard to case.
    geoSet.aLayers[size_t(l)].tableName = QStringLiteral("annotation");
    geoSet.aLayers[size_t(l)].dataFilename = dgn;
    datasourceCad_loadLayer(geoSet, l, QString());
    // Reloading a single layer adds no other layers.
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    EXPECT_EQ(value(geoSet, 0, 0, "Text"), "Hello");
    EXPECT_TRUE(geoSet.aLayers[0].isReadOnlyData);
}

// Files the drivers cannot read leave the five layers empty; an existing drawing that cannot be read
// is named in an error trace.
struct UnreadableCase {
    // write false leaves the file absent. refused true expects an error trace that names the file.
    const char* name;
    const char* file;
    QByteArray bytes;  // written unless the case is about a missing file
    bool write;
    bool refused;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class CadUnreadableTest : public testing::TestWithParam<UnreadableCase> {};

TEST_P(CadUnreadableTest, LeavesTheLayersEmpty)
{
    TestDir dir;
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const QString file = GetParam().write ? dir.write(QString::fromLatin1(GetParam().file), GetParam().bytes)
                                          : dir.file(QString::fromLatin1(GetParam().file));
    // Captures the traces emitted during the load, for the check at the end.
    TraceRecorder trace;
    datasourceCad_loadLayer(geoSet, -1, file);
    ASSERT_EQ(geoSet.aLayers.size(), 5u);
    for (const TLayer& layer : geoSet.aLayers) {
        EXPECT_EQ(layer.elementCount, 0);
        // Unlike the readable drawing's layers, every layer of an unreadable file has
        // isSqlDatabase set.
        EXPECT_TRUE(layer.isSqlDatabase);
    }
    // Only a file that exists and has a drawing extension gives the trace. A missing file or a
    // .txt file loads silently.
    EXPECT_EQ(trace.contains(QStringLiteral("datasourceCad"), QStringLiteral("cannot be read")), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CadUnreadableTest,
    testing::Values(UnreadableCase{"missing", "absent.dgn", {}, false, false},
                    UnreadableCase{"otherType", "plan.txt", "not a drawing", true, false},
                    UnreadableCase{"textAsDgn", "plan.dgn", "not a drawing at all, just text\n", true, true},
                    UnreadableCase{"emptyDwg", "plan.dwg", "", true, true},
                    UnreadableCase{"unknownDwgVersion", "plan.dwg", QByteArray("AC1032") + QByteArray(200, '\0'), true,
                                   true}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// Geometries the DGN writer cannot make, read through GDAL's CSV driver (WKT and OGR_STYLE columns).
class CadCurveTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Limiting the loader to the CSV driver lets it read geometries the DGN writer cannot
        // make; TearDown restores the default with an empty list.
        datasourceCad_setDriversForTests({QStringLiteral("CSV")});
        geoData_initGeoSet(geoSet);
        // The rows are a full circle, a blue half circle, a three-quarter arc, a polygon with a
        // hole and two labels with different anchors.
        const QString file =
            dir.write(QStringLiteral("curves.csv"),
                      "WKT,OGR_STYLE,Level\n"
                      "\"CIRCULARSTRING (0 0,2 0,0 0)\",,1\n"
                      "\"CIRCULARSTRING (0 0,1 1,2 0)\",\"PEN(c:#0000FF)\",2\n"
                      "\"CIRCULARSTRING (1 0,0 1,0 -1)\",,3\n"
                      "\"POLYGON ((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 3,2 2))\",,4\n"
                      "\"POINT (5 5)\",\"LABEL(t:\"\"Mitte\"\",p:2,c:#FF0000)\",5\n"
                      "\"POINT (6 6)\",\"LABEL(t:\"\"Rechts\"\",p:12)\",5\n");
        datasourceCad_loadLayer(geoSet, -1, file);
    }
    void TearDown() override { datasourceCad_setDriversForTests({}); }

    // arc marks a point expected to have isArcPnt set.
    struct ArcPt {
        double x;
        double y;
        bool arc;
    };
    // Compares within 1e-9 because arc points are computed with trigonometry.
    void expectPoints(int layer, int elem, const std::vector<ArcPt>& expected)
    {
        const TPntArray got = geoData_getElemPoints(geoSet, layer, elem);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, expected[i].x, 1e-9) << i;
            EXPECT_NEAR(got[i].y, expected[i].y, 1e-9) << i;
            EXPECT_EQ(got[i].isArcPnt, expected[i].arc) << i;
        }
    }

    TestDir dir;
    TGeoSet geoSet;
};

TEST_F(CadCurveTest, ArcsBecomeThreePointArcs)
{
    ASSERT_EQ(geoSet.aLayers.size(), 5u);
    // All three circular strings land on the Polyline layer.
    ASSERT_EQ(geoSet.aLayers[1].elementCount, 3);
    // A full circle: two half circles.
    expectPoints(1, 0, {{0, 0, false}, {1, -1, true}, {2, 0, false}, {1, 1, true}, {0, 0, false}});
    // Half a circle: one arc.
    expectPoints(1, 1, {{0, 0, false}, {1, 1, true}, {2, 0, false}});
    // PEN(c:#0000FF) is pure blue, which gives 65536 * 255 in CadColor.
    EXPECT_EQ(value(geoSet, 1, 1, "CadColor"), std::to_string(65536 * 255));
    // Three quarters of a circle: two arcs through the points at 1/4, 1/2 and 3/4 of the sweep.
    const double r = std::sqrt(0.5);
    // The arc runs on the unit circle from angle 0 through 90 degrees to 270 degrees. It is split
    // at 135 degrees, which gives (-r, r). Each half's middle lies at 67.5 degrees = 3π/8, giving
    // (c, s), and at 202.5 degrees, giving (-s, -c).
    const double c = std::cos(3 * M_PI / 8), s = std::sin(3 * M_PI / 8);
    expectPoints(1, 2, {{1, 0, false}, {c, s, true}, {-r, r, false}, {-s, -c, true}, {0, -1, false}});
}

TEST_F(CadCurveTest, PolygonWithHoleGivesTwoElementsOfOneFeature)
{
    ASSERT_EQ(geoSet.aLayers.size(), 5u);
    const TLayer& polygons = geoSet.aLayers[2];
    // The hole becomes a second element with the same objectId and attributes as the outer ring.
    ASSERT_EQ(polygons.elementCount, 2);
    EXPECT_EQ(polygons.aElements[0].objectId, polygons.aElements[1].objectId);
    EXPECT_EQ(polygons.aElements[0].sColumnValues, polygons.aElements[1].sColumnValues);
    EXPECT_EQ(value(geoSet, 2, 0, "Layer"), "4");
    EXPECT_EQ(pointsOf(geoSet, 2, 0), std::vector<Pt>({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    EXPECT_EQ(pointsOf(geoSet, 2, 1), std::vector<Pt>({{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}}));
}

// Label anchor p:2 gives Center / CB and p:12 gives Right / RB. Colour #FF0000 gives 255, and a
// label without a colour gives 0.
TEST_F(CadCurveTest, AnnotationJustificationAndColourComeFromTheLabel)
{
    ASSERT_EQ(geoSet.aLayers.size(), 5u);
    ASSERT_EQ(geoSet.aLayers[4].elementCount, 2);
    EXPECT_EQ(value(geoSet, 4, 0, "Text"), "Mitte");
    EXPECT_EQ(value(geoSet, 4, 0, "TxtJust"), "Center");
    EXPECT_EQ(value(geoSet, 4, 0, "TxtJustification"), "CB");
    EXPECT_EQ(value(geoSet, 4, 0, "CadColor"), "255");
    EXPECT_EQ(value(geoSet, 4, 1, "TxtJust"), "Right");
    EXPECT_EQ(value(geoSet, 4, 1, "TxtJustification"), "RB");
    EXPECT_EQ(value(geoSet, 4, 1, "CadColor"), "0");
}

// The arc point of an arc is the middle of the arc, wherever the drawing's intermediate point lies on
// it; three points on a line keep the middle of their chord as a plain vertex.
TEST(CadArcs, ArcPointIsTheMiddleOfTheArc)
{
    datasourceCad_setDriversForTests({QStringLiteral("CSV")});
    TestDir dir;
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    // In the first row, (0.2, 0.6) lies on the circle through (0, 0) and (2, 0) centred at (1, 0),
    // since 0.8² + 0.6² = 1. The arc's middle is therefore (1, 1). The second row's points are
    // collinear.
    datasourceCad_loadLayer(geoSet, -1,
                            dir.write(QStringLiteral("arcs.csv"), "WKT,Level\n"
                                                                  "\"CIRCULARSTRING (0 0,0.2 0.6,2 0)\",1\n"
                                                                  "\"CIRCULARSTRING (0 0,1 0,2 0)\",2\n"));
    // The drivers are reset before any ASSERT, so a failing assertion cannot leave the CSV driver
    // selected for later tests.
    datasourceCad_setDriversForTests({});
    ASSERT_EQ(geoSet.aLayers.size(), 5u);
    ASSERT_EQ(geoSet.aLayers[1].elementCount, 2);
    const TPntArray arc = geoData_getElemPoints(geoSet, 1, 0);
    ASSERT_EQ(arc.size(), 3u);
    EXPECT_NEAR(arc[1].x, 1, 1e-9);
    EXPECT_NEAR(arc[1].y, 1, 1e-9);
    EXPECT_TRUE(arc[1].isArcPnt);
    const TPntArray straight = geoData_getElemPoints(geoSet, 1, 1);
    EXPECT_EQ(pointsOf(geoSet, 1, 1), std::vector<Pt>({{0, 0}, {1, 0}, {2, 0}}));
    for (const TPnt& p : straight) EXPECT_FALSE(p.isArcPnt);
}

TEST(CadJustification, FollowsTheTextJustification)
{
    // Center and Right match in any case; anything else, the empty string and Middle included,
    // gives LB.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Center", "CB"}, {"CENTER", "CB"}, {"center", "CB"}, {"Right", "RB"},
        {"rIGHT", "RB"},  {"Left", "LB"},   {"", "LB"},       {"Middle", "LB"}};
    for (const auto& [just, expected] : cases)
        EXPECT_EQ(u8(datasourceCad_justification(QString::fromLatin1(just))), expected) << just;
}

// The drawing cut at many lengths and with damaged bytes: whatever GDAL makes of it, the load ends
// without a crash and every element is a piece of at most 4000 points.
QStringList g_shownCad;
// Collects every message shown to the user, so the test can compare the exact list.
void recordShownCad(const QString& text) { g_shownCad << text; }

// A drawing whose read fails past a byte (a share that fails halfway) loads the lines before the error,
// read-only as every drawing, and the user is told that the drawing was not read whole; read whole, it
// loads every line without a word.
TEST_F(CadTest, ADrawingReadOnlyInPartSaysSo)
{
    // SetUp has already skipped the test when ogr2ogr could not make a DGN, so the path found here
    // is used without a check.
    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    // 300 separate two-vertex lines, so a partial read shows up as a count strictly between 0 and
    // 300.
    QByteArray csv = "WKT,Level\n";
    for (int i = 0; i < 300; ++i)
        csv += "\"LINESTRING (" + QByteArray::number(i) + " 0," + QByteArray::number(i) + " 10)\",1\n";
    const QString lines = dir.file(QStringLiteral("lines.dgn"));
    QProcess p;
    p.start(ogr2ogr, {QStringLiteral("-f"), QStringLiteral("DGN"), lines, dir.write(QStringLiteral("lines.csv"), csv),
                      QStringLiteral("-oo"), QStringLiteral("GEOM_POSSIBLE_NAMES=WKT")});
    ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0);
    const qint64 size = QFileInfo(lines).size();
    debugMessage_setUserMessageCallback(recordShownCad);
    // Resets the message callback when the test leaves by any path, including a failed ASSERT.
    struct Restore {
        ~Restore() { debugMessage_setUserMessageCallback(nullptr); }
    } restore;
    struct Case {
        const char* name;
        std::optional<qint64> at; // the byte after which the read fails; none: read whole
    };
    for (const Case& c : {Case{"read whole", std::nullopt}, Case{"a read error past the middle", size / 2}}) {
        SCOPED_TRACE(c.name);
        g_shownCad.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        {
            // The fault lives only in this block, so it affects only the load and not the checks
            // that follow.
            std::optional<testfaults::ReadFault> fault;
            if (c.at)
                fault.emplace(QStringLiteral("lines.dgn"), *c.at);
            datasourceCad_loadLayer(set, -1, lines);
        }
        ASSERT_EQ(set.aLayers.size(), 5u);
        const TLayer& polyline = set.aLayers[1];
        for (const TLayer& layer : set.aLayers)
            EXPECT_TRUE(layer.isReadOnlyData && layer.isReadOnlyUserSet);
        if (!c.at) {
            EXPECT_EQ(polyline.elementCount, 300);
            EXPECT_TRUE(g_shownCad.isEmpty()) << u8(g_shownCad.join(u'\n'));
            continue;
        }
        EXPECT_GT(polyline.elementCount, 0);
        EXPECT_LT(polyline.elementCount, 300);
        // A partial read shows exactly one message, built from the file name and the reason the
        // fault reports.
        EXPECT_EQ(g_shownCad, QStringList{formatFiles_readErrorMessage(
                                   lines, testfaults::ReadFault::reason(lines, *c.at))});
    }
}

TEST_F(CadTest, CutAndDamagedDrawingsLoadWithoutCrash)
{
    // The drawing without the long line keeps the file small, so the thousands of loads below stay
    // quick.
    const QString small = makeDgn(dir, QStringLiteral("small.dgn"), false);
    ASSERT_FALSE(small.isEmpty());
    QFile f(small);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray full = f.readAll();
    f.close();
    ASSERT_GT(full.size(), 500);
    // Every load must give the five layers, and no element may exceed 4000 points.
    auto check = [&](const QByteArray& bytes) {
        TGeoSet set;
        geoData_initGeoSet(set);
        datasourceCad_loadLayer(set, -1, dir.write(QStringLiteral("cut.dgn"), bytes));
        ASSERT_EQ(set.aLayers.size(), 5u);
        for (size_t l = 0; l < set.aLayers.size(); ++l)
            for (int e = 0; e < set.aLayers[l].elementCount; ++e)
                ASSERT_LE(geoData_getElemPoints(set, int(l), e).size(), 4000u);
    };
    // The drawn elements follow the seed part of the file: there every byte, before it every 61st.
    const qsizetype elementsFrom = full.size() - 768;
    // Steps by 61 bytes until cut reaches elementsFrom, then by 1 byte. The bound is inclusive, so
    // the intact file is checked too.
    for (qsizetype cut = 0; cut <= full.size(); cut += cut < elementsFrom ? 61 : 1)
        check(full.left(cut));
    // Sets each third byte of the last 768 bytes to 0xFF, one byte at a time, on a fresh copy.
    for (qsizetype i = elementsFrom; i < full.size(); i += 3) {
        QByteArray damaged = full;
        damaged[i] = char(0xFF);
        check(damaged);
    }
}

} // namespace
