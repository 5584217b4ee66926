/*
 * Checks datasourceVxmCompressed_loadLayer by writing small files of tagged lines into a test
 * directory, loading each into a TGeoSet and comparing the layer it builds. The tags are T table
 * name, E and V counts, S geometry type, C and F columns, D domain values, R element attribute
 * strings, P and A points, and G part breaks. VxmcTest initializes the geo set for every test;
 * load writes and reads one file, and expectFixture holds the checks that kFixture and its
 * variants must pass. Tests that loop over cases clear the set first, because every load with
 * index -1 adds a layer and the checks expect exactly one.
 */
#include "formats/datasourcevxmcompressed.h"

#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "tests/support/heappeak.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testtext::u8;
using layerview::valuesOf;

namespace {

// A line layer with two columns, one domain value on kind, and two elements. The first element has
// three points, and its G: line puts the last point in part 1. The second element has no points.
// CRLF line ends let the other line-end variants be built with replace.
const QByteArray kFixture = "T:roads\r\n"
                            "E:2\r\n"
                            "V:3\r\n"
                            "S:LINE\r\n"
                            "C:name,char(20)\r\n"
                            "C:kind,char(1)\r\n"
                            "D:M,main\r\n"
                            "R:Main#M#\r\n"
                            "P:0,0\r\n"
                            "A:5,5\r\n"
                            "G:\r\n"
                            "P:10,0,5\r\n"
                            "R:b#\r\n";

// One expected point; seq is compared with seqIndex, the part counter that each G: line raises
// within an element.
struct Pt {
    double x, y, z;
    bool arc;
    int seq;
};

// Asserts the point count first, so a size mismatch ends the check before indexing, then compares
// every field and requires each point's elemIndex to be e.
void expectPoints(const TGeoSet& gs, int li, int e, const std::vector<Pt>& expected)
{
    const TPntArray pts = geoData_getElemPoints(gs, li, e);
    ASSERT_EQ(pts.size(), expected.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(pts[i].x, expected[i].x);
        EXPECT_DOUBLE_EQ(pts[i].y, expected[i].y);
        EXPECT_DOUBLE_EQ(pts[i].z, expected[i].z);
        EXPECT_EQ(pts[i].isArcPnt, expected[i].arc);
        EXPECT_EQ(pts[i].seqIndex, expected[i].seq);
        EXPECT_EQ(pts[i].elemIndex, e);
    }
}

class VxmcTest : public testing::Test {
protected:
    // Each test starts from an initialized, empty geo set.
    void SetUp() override { geoData_initGeoSet(geoSet); }

    // Index -1 makes the load add a new layer. The path is returned so callers can compare it with
    // dataFilename, and reusing the default name overwrites the previous file.
    QString load(const QByteArray& text, const QString& name = QStringLiteral("t.vxmc"))
    {
        const QString path = dir.write(name, text);
        datasourceVxmCompressed_loadLayer(geoSet, -1, path);
        return path;
    }
    // The fixture's checks, for every variant that must read the same.
    void expectFixture(const QString& path)
    {
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        const TLayer& l = geoSet.aLayers[0];
        // Both names come from the single T line.
        EXPECT_EQ(u8(l.layerName), "roads");
        EXPECT_EQ(u8(l.tableName), "roads");
        EXPECT_EQ(l.dataFilename, path);
        EXPECT_EQ(l.graphicType, gtLine);
        ASSERT_EQ(l.aColumns.size(), 2u);
        EXPECT_EQ(u8(l.aColumns[0].name), "name");
        EXPECT_EQ(u8(l.aColumns[0].colType), "char(20)");
        EXPECT_EQ(u8(l.aColumns[1].name), "kind");
        EXPECT_EQ(u8(l.aColumns[1].colType), "char(1)");
        ASSERT_EQ(l.aColumns[1].aDomainValues.size(), 1u);
        EXPECT_EQ(u8(l.aColumns[1].aDomainValues[0].value), "M");
        EXPECT_EQ(u8(l.aColumns[1].aDomainValues[0].descr), "main");
        EXPECT_TRUE(l.aColumns[0].aDomainValues.empty());
        // Attribute strings keep their '#' separators exactly as they stand in the R lines.
        EXPECT_EQ(valuesOf(l), (std::vector<std::string>{"Main#M#", "b#"}));
        // The A line gives the arc point. The G: line before P:10,0,5 raises seq to 1, and the
        // two-value P line gets z 0.
        expectPoints(geoSet, 0, 0, {{0, 0, 0, false, 0}, {5, 5, 0, true, 0}, {10, 0, 5, false, 1}});
        // An element without points has -1 for both indices rather than an empty range.
        EXPECT_EQ(l.aElements[1].startPointIndex, -1);
        EXPECT_EQ(l.aElements[1].endPointIndex, -1);
        // A freshly written test file is writable, so neither read-only flag is set.
        EXPECT_FALSE(l.isReadOnlyData);
        EXPECT_FALSE(l.isReadOnlyUserSet);
    }

    TestDir dir;
    TGeoSet geoSet;
};

TEST_F(VxmcTest, FixtureGivesTheLayer)
{
    const QString path = load(kFixture);
    expectFixture(path);
    const TLayer& l = geoSet.aLayers[0];
    // Both arrays hold exactly the header's E:2 and V:3 entries, with no spare slots.
    EXPECT_EQ(l.aPoints.size(), 3u);
    EXPECT_EQ(l.aElements.size(), 2u);
    // The append position lies behind the three points read.
    EXPECT_EQ(l.pointCount, 3);
}

// The same content must load identically with blank lines inserted, with only LF or only CR as
// line ends, and without an end on the last line.
TEST_F(VxmcTest, EmptyLinesAndOtherLineEndsReadTheSame)
{
    struct Case {
        const char* name;
        QByteArray text;
    };
    QByteArray blanks = kFixture;
    // Adds one blank line after the first point and two before the second element.
    blanks.replace("P:0,0\r\n", "P:0,0\r\n\r\n");
    blanks.replace("R:b#\r\n", "\r\n\r\nR:b#\r\n");
    QByteArray lf = kFixture;
    lf.replace("\r\n", "\n");
    QByteArray cr = kFixture;
    cr.replace("\r\n", "\r");
    QByteArray noEnd = kFixture;
    // chop(2) removes the final CRLF, so the last R line ends at end of file.
    noEnd.chop(2);
    const std::vector<Case> cases = {
        {"empty lines", blanks}, {"LF", lf}, {"CR", cr}, {"no last line end", noEnd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared because expectFixture asserts exactly one layer.
        geoData_clearGeoSet(geoSet);
        expectFixture(load(c.text));
    }
}

// Only the exact upper-case names POINT, SHAPE, LABEL, MT and ATTR pick their types. DIM, LEGEND,
// lower case, a trailing blank or no S line all give gtAttr. Of two S lines, LINE then DIM keeps
// LINE, and POINT then LINE gives LINE.
TEST_F(VxmcTest, GeometryTypeLines)
{
    struct Case {
        const char* lines;
        int expected;
    };
    const std::vector<Case> cases = {
        {"S:POINT\n", gtPoint},          {"S:SHAPE\n", gtShape},         {"S:LABEL\n", gtLabel},
        {"S:MT\n", gtMt},                {"S:ATTR\n", gtAttr},           {"S:DIM\n", gtAttr},
        {"S:LEGEND\n", gtAttr},          {"S:point\n", gtAttr},          {"S:LINE \n", gtAttr},
        {"S:LINE\nS:DIM\n", gtLine},     {"S:POINT\nS:LINE\n", gtLine},  {"", gtAttr},
        {"R:a#\nS:LINE\n", gtAttr},  // after the first element: no header line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        geoData_clearGeoSet(geoSet);
        // Every case gets a table line and one element, so a layer is always produced.
        load(QByteArray("T:t\n") + c.lines + "R:x#\n");
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        EXPECT_EQ(geoSet.aLayers[0].graphicType, c.expected);
    }
}

// A C line splits at its first comma only, so "a,b,c" gives name a with type "b,c". Without a
// comma, the whole text becomes the type and the name is empty. F lists bare names, trimmed, and a
// trailing comma adds an empty one. An F line replaces columns from earlier C lines, while a later
// C line appends to F columns.
TEST_F(VxmcTest, ColumnLines)
{
    struct Case {
        const char* lines;
        std::vector<std::string> expected;  // name:type
    };
    const std::vector<Case> cases = {
        {"C:width,float\n", {"width:float"}},
        {"C:width\n", {":width"}},
        {"C:a,b,c\n", {"a:b,c"}},
        {"F: a , b,\n", {"a:", "b:", ":"}},
        {"C:x,y\nF:a,b\n", {"a:", "b:"}},
        {"F:a\nC:b,int\n", {"a:", "b:int"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        geoData_clearGeoSet(geoSet);
        load(QByteArray("T:t\n") + c.lines);
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        std::vector<std::string> got;
        for (const TColumn& col : geoSet.aLayers[0].aColumns)
            got.push_back(u8(col.name) + ":" + u8(col.colType));
        EXPECT_EQ(got, c.expected);
    }
}

// A D line before any C line is dropped, and each D joins the column of the latest C line. "D:2"
// has no comma, so its value is empty and "2" becomes the description.
TEST_F(VxmcTest, DomainValuesBelongToTheLastColumnLine)
{
    load("T:t\nD:0,before\nC:a,int\nD:1,one\nD:2\nC:b,int\nD:3,three\n");
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& l = geoSet.aLayers[0];
    ASSERT_EQ(l.aColumns.size(), 2u);
    ASSERT_EQ(l.aColumns[0].aDomainValues.size(), 2u);
    EXPECT_EQ(u8(l.aColumns[0].aDomainValues[0].value), "1");
    EXPECT_EQ(u8(l.aColumns[0].aDomainValues[0].descr), "one");
    EXPECT_EQ(u8(l.aColumns[0].aDomainValues[1].value), "");
    EXPECT_EQ(u8(l.aColumns[0].aDomainValues[1].descr), "2");
    ASSERT_EQ(l.aColumns[1].aDomainValues.size(), 1u);
    EXPECT_EQ(u8(l.aColumns[1].aDomainValues[0].descr), "three");
}

TEST_F(VxmcTest, AttributeStringIsKeptAsItIs)
{
    // The two C lines have empty types after the comma. The second R string keeps its '&'
    // sequences undecoded and unsplit in sColumnValues.
    load("T:t\nC:a,\nC:b,\nR:a#b#\nR:x&035y#&038#\n");
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& l = geoSet.aLayers[0];
    EXPECT_EQ(u8(geoData_getValue(l.aElements[0], 0)), "a");
    EXPECT_EQ(u8(geoData_getValue(l.aElements[0], 1)), "b");
    EXPECT_EQ(u8(l.aElements[1].sColumnValues), "x&035y#&038#");
}

TEST_F(VxmcTest, PointLines)
{
    // Any malformed point gets the missing coordinate for x and y and keeps z at 0.
    const double m = geoData_missingCoordinate;
    struct Case {
        const char* line;
        double x, y, z;
        bool arc;
    };
    // Malformed here means the wrong separator, a non-number in any place, no values or four
    // values. Exponents in either case are read.
    const std::vector<Case> cases = {
        {"P:1,2", 1, 2, 0, false},        {"P:1,2,3", 1, 2, 3, false},   {"A:1.5,-2.25,0.5", 1.5, -2.25, 0.5, true},
        {"P: 7 , 8 ", 7, 8, 0, false},    {"P:1;2", m, m, 0, false},     {"P:1,x", m, m, 0, false},
        {"P:1,2,x", m, m, 0, false},      {"P:", m, m, 0, false},        {"P:1,2,3,4", m, m, 0, false},
        {"P:1e3,2E-1", 1000, 0.2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (QChar sep : {QChar(u'.'), QChar(u',')}) {
            DecimalSeparatorScope scope(sep);
            geoData_clearGeoSet(geoSet);
            load(QByteArray("T:t\nS:POINT\nR:a#\n") + c.line + "\n");
            ASSERT_EQ(geoSet.aLayers.size(), 1u);
            expectPoints(geoSet, 0, 0, {{c.x, c.y, c.z, c.arc, 0}});
            EXPECT_EQ(strings_getDecimalSeparator(), sep);
        }
    }
}

TEST_F(VxmcTest, PartsFollowTheGroupLines)
{
    // Element b starts with G:, so its first point is in part 1. The two further G: lines give 6,6
    // part 3 even though no point lies between them, because the counter rises with every G: and
    // restarts at each R line.
    load("T:t\nS:LINE\nR:a#\nP:0,0\nP:1,0\nG:\nP:2,0\nR:b#\nG:\nP:5,5\nG:\nG:\nP:6,6\n");
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    expectPoints(geoSet, 0, 0, {{0, 0, 0, false, 0}, {1, 0, 0, false, 0}, {2, 0, 0, false, 1}});
    expectPoints(geoSet, 0, 1, {{5, 5, 0, false, 1}, {6, 6, 0, false, 3}});
}

// E and V only size the arrays in advance. Short, missing, non-numeric, negative or huge counts
// must not change what is read.
TEST_F(VxmcTest, HeaderCountsOnlySizeTheArrays)
{
    struct Case {
        const char* name;
        const char* counts;
    };
    const std::vector<Case> cases = {
        {"short", "E:1\nV:1\n"},
        {"none", ""},
        {"not numbers", "E:x\nV:\n"},
        {"negative", "E:-5\nV:-7\n"},
        {"damaged", "E:2000000000\nV:2147483647\n"},
    };
    QByteArray body = "R:a#\nP:0,0\nP:1,1\nR:b#\nP:2,2\nR:c#\n";
    // Element c gets 6000 points, far more than any count given, so the arrays must grow while
    // reading.
    for (int i = 0; i < 6000; ++i)
        body += "P:" + QByteArray::number(i) + ",0\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        geoData_clearGeoSet(geoSet);
        TraceRecorder trace;
        load(QByteArray("T:t\n") + c.counts + "S:LINE\n" + body);
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        const TLayer& l = geoSet.aLayers[0];
        EXPECT_EQ(valuesOf(l), (std::vector<std::string>{"a#", "b#", "c#"}));
        EXPECT_EQ(geoData_getElemPoints(geoSet, 0, 0).size(), 2u);
        EXPECT_EQ(geoData_getElemPoints(geoSet, 0, 1).size(), 1u);
        EXPECT_EQ(geoData_getElemPoints(geoSet, 0, 2).size(), 6000u);
        // The arrays never outgrow what the file's lines can fill (plus one growth step).
        EXPECT_LE(l.aElements.size(), 1000u + 6010u);
        EXPECT_LE(l.aPoints.size(), 6003u + 5000u);
        // Slots past the 6003 real points must stay unassigned.
        for (size_t p = 6003; p < l.aPoints.size(); ++p)
            ASSERT_EQ(l.aPoints[p].elemIndex, -1);  // spare slots belong to no element
        // Only the huge counts write a trace line mentioning E: in the reader's module.
        const bool damaged = std::string(c.name) == "damaged";
        EXPECT_EQ(trace.contains(QString::fromLatin1(datasourceVxmCompressed_traceModule), QStringLiteral("E:")),
                  damaged);
    }
}

// Counts of two thousand million must not reserve memory while only blank lines follow. The arrays
// end at exactly 2 and 3 entries, the trace reports that the counts exceed them, and the heap peak
// must stay under 60 MB where the heap is counted.
TEST_F(VxmcTest, HeaderCountsDoNotMakeRoomForBlankLines)
{
    // Two million line breaks (2 MB) between two elements, under counts of two thousand million.
    const QByteArray text = "T:t\nE:2000000000\nV:2000000000\nS:LINE\nR:a#\nP:1,1\n" + QByteArray(2000000, '\n') +
                            "R:b#\nP:2,2\nP:3,3\n";
    const QString path = dir.write(QStringLiteral("blank.vxmc"), text);
    TraceRecorder trace;
    const HeapPeak peak;
    datasourceVxmCompressed_loadLayer(geoSet, -1, path);
    const long long held = peak.peakBytes();

    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& l = geoSet.aLayers[0];
    EXPECT_EQ(valuesOf(l), (std::vector<std::string>{"a#", "b#"}));
    EXPECT_EQ(geoData_getElemPoints(geoSet, 0, 1).size(), 2u);
    EXPECT_EQ(l.aElements.size(), 2u);
    EXPECT_EQ(l.aPoints.size(), 3u);
    EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceVxmCompressed_traceModule),
                               QStringLiteral("exceed the 2 elements and 3 points")));
    if (!HeapPeak::available()) GTEST_SKIP() << "the heap is not counted in this build";
    EXPECT_LT(held, 60ll << 20) << held / (1 << 20) << " MB";
}

TEST_F(VxmcTest, PointsBeforeTheFirstElementAreIgnored)
{
    // P, A and G lines before the first R line belong to no element and are dropped.
    load("T:t\nP:9,9\nA:8,8\nG:\nR:a#\nP:1,1\n");
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    expectPoints(geoSet, 0, 0, {{1, 1, 0, false, 0}});
}

// With an existing layer index, the file comes from the layer's dataFilename and the path argument
// is not used. The T line replaces layerName while tableName stays "other", and isInvalidData is
// cleared.
TEST_F(VxmcTest, LoadingIntoAnExistingLayer)
{
    const QString path = dir.write(QStringLiteral("x.vxmc"), kFixture);
    const int li = geoData_addLayer(geoSet);
    TLayer& l = geoSet.aLayers[size_t(li)];
    l.tableName = QStringLiteral("other");
    l.layerName = QStringLiteral("Other name");
    l.dataFilename = path;
    l.isInvalidData = true;
    datasourceVxmCompressed_loadLayer(geoSet, li, QStringLiteral("ignored.vxmc"));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(u8(l.layerName), "roads");
    EXPECT_EQ(u8(l.tableName), "other");
    EXPECT_EQ(l.dataFilename, path);
    EXPECT_FALSE(l.isInvalidData);
    EXPECT_EQ(valuesOf(l), (std::vector<std::string>{"Main#M#", "b#"}));
    expectPoints(geoSet, li, 0, {{0, 0, 0, false, 0}, {5, 5, 0, true, 0}, {10, 0, 5, false, 1}});
}

TEST_F(VxmcTest, NothingLoadsWithoutATableNameOrAFile)
{
    // No T line, an empty T value, a T line after the first element, or a missing file each leave
    // the set without a layer.
    load("E:1\nS:LINE\nR:a#\nP:1,1\n");
    EXPECT_TRUE(geoSet.aLayers.empty());
    load("T:\nR:a#\n");
    EXPECT_TRUE(geoSet.aLayers.empty());
    load("R:a#\nT:late\n");  // the header ends at the first element
    EXPECT_TRUE(geoSet.aLayers.empty());
    datasourceVxmCompressed_loadLayer(geoSet, -1, dir.file(QStringLiteral("missing.vxmc")));
    EXPECT_TRUE(geoSet.aLayers.empty());
}

TEST_F(VxmcTest, ReadOnlyFileGivesAReadOnlyLayer)
{
    const QString path = dir.write(QStringLiteral("ro.vxmc"), kFixture);
    // Removing all write permission must make both read-only flags true.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    datasourceVxmCompressed_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_TRUE(geoSet.aLayers[0].isReadOnlyData);
    EXPECT_TRUE(geoSet.aLayers[0].isReadOnlyUserSet);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// Loads every prefix of kFixture, from empty to whole. Whatever the cut, elementCount must fit the
// element array and each element's point range must be ordered and inside the point array.
TEST_F(VxmcTest, AFileCutAtAnyByteLoadsWithoutACrash)
{
    for (qsizetype cut = 0; cut <= kFixture.size(); ++cut) {
        SCOPED_TRACE(cut);
        geoData_clearGeoSet(geoSet);
        load(kFixture.left(cut), QStringLiteral("cut.vxmc"));
        if (cut < 3) {  // "T:r" is the first table name
            EXPECT_TRUE(geoSet.aLayers.empty());
            continue;
        }
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        const TLayer& l = geoSet.aLayers[0];
        ASSERT_LE(size_t(l.elementCount), l.aElements.size());
        for (int e = 0; e < l.elementCount; ++e) {
            const TElement& el = l.aElements[size_t(e)];
            if (el.startPointIndex < 0) continue;
            ASSERT_LE(el.startPointIndex, el.endPointIndex);
            ASSERT_LT(size_t(el.endPointIndex), l.aPoints.size());
        }
    }
}

} // namespace
