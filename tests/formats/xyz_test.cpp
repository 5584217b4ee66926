/*
 * Tests the XYZ point loader, which turns each line of three blank-separated numbers into one
 * point of a point layer with the columns "id" and "h". Each test writes a file into a temporary
 * directory through XyzTest::load, loads it into a fresh geo set with datasourceXyz_loadLayer, and
 * checks the result with expectPoints, which ties element i to point i. DecimalSeparatorScope
 * fixes the process decimal separator, so the expected height text is known. An array-size hook,
 * cleared in TearDown, records or fails each size the loader reserves; through it the tests trace
 * the estimate of one point per 20 bytes, the growth step, the final cut and the out-of-memory
 * paths.
 */
#include "formats/datasourcexyz.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

using testtext::u8;

namespace {

// The attribute string as the loader stores it: the running id, '#', the height with three
// decimals, '#'. For example, "1#412.500#".
struct ExpectedPoint {
    std::string values;  // the attribute string
    double x;
    double y;
    double z;
};

// Fails the test for any column that has a type set, so every column the loader makes must stay
// untyped.
std::vector<std::string> columnsOf(const TLayer& layer)
{
    std::vector<std::string> out;
    for (const TColumn& c : layer.aColumns) {
        out.push_back(u8(c.name));
        EXPECT_TRUE(c.colType.isEmpty());
    }
    return out;
}

// Checks the layer element by element: element i owns point i, both arrays hold exactly the points.
void expectPoints(const TLayer& layer, const std::vector<ExpectedPoint>& expected)
{
    // The columns are checked before the counts, so an empty expected list still requires the two
    // columns "id" and "h".
    EXPECT_EQ(columnsOf(layer), (std::vector<std::string>{"id", "h"}));
    // These are ASSERTs so the test stops on a count mismatch before the loop below indexes past
    // either array.
    ASSERT_EQ(layer.elementCount, int(expected.size()));
    ASSERT_EQ(layer.pointCount, int(expected.size()));
    ASSERT_EQ(layer.aElements.size(), expected.size());
    ASSERT_EQ(layer.aPoints.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        const TElement& e = layer.aElements[i];
        EXPECT_EQ(e.objectId, int(i));
        EXPECT_TRUE(e.isDisplay);
        EXPECT_FALSE(e.isDeleted);
        EXPECT_FALSE(e.isSelected);
        // A point element spans one point: its start and end index are both i, and the point
        // refers back through elemIndex with seqIndex 0.
        EXPECT_EQ(e.startPointIndex, int(i));
        EXPECT_EQ(e.endPointIndex, int(i));
        EXPECT_EQ(u8(e.sColumnValues), expected[i].values);
        const TPnt& p = layer.aPoints[i];
        EXPECT_DOUBLE_EQ(p.x, expected[i].x);
        EXPECT_DOUBLE_EQ(p.y, expected[i].y);
        EXPECT_DOUBLE_EQ(p.z, expected[i].z);
        EXPECT_FALSE(p.isArcPnt);
        EXPECT_EQ(p.elemIndex, int(i));
        EXPECT_EQ(p.seqIndex, 0);
    }
}

class XyzTest : public testing::Test {
protected:
    void SetUp() override { geoData_initGeoSet(geoSet); }
    // Clearing the hook here keeps a recording or throwing hook from reaching the next test.
    void TearDown() override { datasourceXyz_setArraySizeHook({}); }

    // Index -1 makes the loader add a new layer. The path is returned for the filename checks.
    QString load(const QByteArray& text, const QString& name = QStringLiteral("h.xyz"))
    {
        const QString path = dir.write(name, text);
        datasourceXyz_loadLayer(geoSet, -1, path);
        return path;
    }

    TestDir dir;
    TGeoSet geoSet;
};

// CR LF and LF line ends are mixed. The test expects only the first two points, so the
// tab-separated third line and the text line both yield nothing.
const QByteArray kFixture = "2600000.0 1200000.0 412.5\r\n"
                            "2600001.0   1200000.0   413\n"
                            "2600002.0\t1200000.0\t414\r\n"
                            "bad line here\n";

TEST_F(XyzTest, FixtureGivesOnePointLayerElementByElement)
{
    DecimalSeparatorScope sep(u'.');
    TraceRecorder trace;
    const QString path = load(kFixture);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& layer = geoSet.aLayers[0];
    EXPECT_EQ(u8(layer.layerName), "h.xyz");
    EXPECT_EQ(u8(layer.tableName), "h.xyz");
    EXPECT_EQ(layer.dataFilename, path);
    EXPECT_EQ(layer.graphicType, gtPoint);
    EXPECT_FALSE(layer.isReadOnlyData);
    EXPECT_FALSE(layer.isReadOnlyUserSet);
    EXPECT_FALSE(layer.isInvalidData);
    EXPECT_TRUE(layer.isDataProcessed);
    // The ids count accepted points only, so the rejected lines leave no gap after id 2.
    expectPoints(layer, {{"1#412.500#", 2600000.0, 1200000.0, 412.5}, {"2#413.000#", 2600001.0, 1200000.0, 413}});
    // The extents come from the post-load processing.
    EXPECT_DOUBLE_EQ(layer.aElements[1].xl, 2600001.0);
    EXPECT_EQ(geoData_getValueByName(geoSet, 0, 0, QStringLiteral("id")), QStringLiteral("1"));
    EXPECT_EQ(geoData_getValueByName(geoSet, 0, 0, QStringLiteral("h")), QStringLiteral("412.500"));
    EXPECT_FALSE(geoData_isLoading);
    // A trace message with level 0 fails the test and prints its text.
    for (const auto& m : trace.messages)
        EXPECT_NE(m.level, 0) << u8(m.text);
    // Once loading ends, the progress position is back to 0 and the text is empty, yet one report
    // during the load named the file.
    EXPECT_EQ(debugMessage_progressPosition(), 0);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
    bool named = false;
    for (const auto& p : trace.progress)
        named = named || p.text == QStringLiteral("Lade Daten...  (h.xyz)");
    EXPECT_TRUE(named);
}

struct LineCase {
    const char* name;
    const char* line;
    bool read;
    double x, y, z;
};

// One line under each process separator: values with "." or "," are read under both, and the height
// text keeps the process separator.
TEST_F(XyzTest, LineTable)
{
    // Only blanks separate the values. A tab between two values rejects the line, while a trailing
    // tab is accepted. A rejected line still leaves a layer with its columns and no points.
    const std::vector<LineCase> cases = {
        {"blanks", "1 2 3", true, 1, 2, 3},
        {"several blanks", "1    2     3.25", true, 1, 2, 3.25},
        {"leading and trailing blanks", "   1 2 3   ", true, 1, 2, 3},
        {"trailing tab", "1 2 3\t", true, 1, 2, 3},
        {"decimal point", "2600000.5 1200000.25 412.5", true, 2600000.5, 1200000.25, 412.5},
        {"decimal comma", "2600000,5 1200000,25 412,5", true, 2600000.5, 1200000.25, 412.5},
        {"negative and exponent", "-1.5 2E3 -0.001", true, -1.5, 2000, -0.001},
        {"tabs", "1\t2\t3", false, 0, 0, 0},
        {"tab between y and h", "1 2\t3", false, 0, 0, 0},
        {"fourth value", "1 2 3 4", false, 0, 0, 0},
        {"two values", "1 2", false, 0, 0, 0},
        {"one value", "1", false, 0, 0, 0},
        {"text", "x y z", false, 0, 0, 0},
        {"thousands separators", "1,000.5 2 3", false, 0, 0, 0},
        {"infinity", "inf 2 3", false, 0, 0, 0},
        {"blank only", "     ", false, 0, 0, 0},
    };
    // Every case runs under both separators. The coordinates expected are the same under each;
    // only the height text changes.
    for (const QChar separator : {QChar(u'.'), QChar(u',')}) {
        for (const LineCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with separator " + char(separator.unicode()));
            DecimalSeparatorScope sep(separator);
            TGeoSet set;
            geoData_initGeoSet(set);
            const QString path = dir.write(QStringLiteral("line.xyz"), QByteArray(c.line) + "\n");
            datasourceXyz_loadLayer(set, -1, path);
            ASSERT_EQ(set.aLayers.size(), 1u);
            if (!c.read) {
                expectPoints(set.aLayers[0], {});
                continue;
            }
            // Under ',' a height of 3.25 gives "3,250", so the check that follows finds the
            // separator in it.
            std::string h = u8(Format(u"%1.3f", {c.z}));
            EXPECT_NE(h.find(char(separator.unicode())), std::string::npos);
            expectPoints(set.aLayers[0], {{"1#" + h + "#", c.x, c.y, c.z}});
        }
    }
}

TEST_F(XyzTest, HeightKeepsTheRegionalDecimalComma)
{
    DecimalSeparatorScope sep(u',');
    // Under ',' the comma coordinates of the second line are read, and both heights are written
    // with a comma: "412,500" and "7,000".
    load("2600000.0 1200000.0 412.5\n2600001,0 1200000,0 7\n");
    expectPoints(geoSet.aLayers[0],
                 {{"1#412,500#", 2600000.0, 1200000.0, 412.5}, {"2#7,000#", 2600001.0, 1200000.0, 7}});
}

TEST_F(XyzTest, LastLineWithoutLineEndAndEmptyLinesAreHandled)
{
    DecimalSeparatorScope sep(u'.');
    // The empty LF and CR LF lines use no id, and the last line without a line end is still read
    // as id 2.
    load("\n\r\n1 2 3\n\n\n4 5 6");
    expectPoints(geoSet.aLayers[0], {{"1#3.000#", 1, 2, 3}, {"2#6.000#", 4, 5, 6}});
}

// 2,000 bytes: 100 lines of 20 bytes each.
QByteArray hundredPoints()
{
    QByteArray text;
    for (int i = 0; i < 100; ++i)
        text += QByteArray::number(100000 + i) + " 2000000 12.5\n";  // 6 + 1 + 7 + 1 + 4 + 1 = 20 bytes
    return text;
}

// 2000 bytes / 20 gives a first reservation of 100. The final cut to the 100 points read is the
// second call, with no growth between them.
TEST_F(XyzTest, EstimateFitsWithoutGrowth)
{
    DecimalSeparatorScope sep(u'.');
    const QByteArray text = hundredPoints();
    ASSERT_EQ(text.size(), 2000);
    std::vector<size_t> sizes;
    datasourceXyz_setArraySizeHook([&](size_t n) { sizes.push_back(n); });
    load(text);
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100}));
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 100);
    EXPECT_EQ(u8(geoSet.aLayers[0].aElements[99].sColumnValues), "100#12.500#");
    EXPECT_DOUBLE_EQ(geoSet.aLayers[0].aPoints[99].x, 100099);
}

TEST_F(XyzTest, MorePointsThanTheEstimateGrowByStepsAndAreCut)
{
    DecimalSeparatorScope sep(u'.');
    // 4-byte lines: five times the estimate of one point per 20 bytes.
    QByteArray text;
    for (int i = 0; i < 50; ++i)
        text += "1 " + QByteArray::number(i % 10) + " 3\n";  // 6 bytes
    text += "1 2 3";
    std::vector<size_t> sizes;
    datasourceXyz_setArraySizeHook([&](size_t n) { sizes.push_back(n); });
    load(text);
    // 50 lines of 6 bytes plus 5 bytes make 305 bytes, so the estimate is 15. The 16th point grows
    // the array by 100000 to 100015, and the end cuts it to 51.
    const size_t estimate = size_t(text.size()) / 20;
    EXPECT_EQ(sizes, (std::vector<size_t>{estimate, estimate + 100000, 51}));
    // The immediately called lambda builds the 51 expected points, with ids counting from 1.
    expectPoints(geoSet.aLayers[0], [] {
        std::vector<ExpectedPoint> e;
        for (int i = 0; i < 50; ++i)
            e.push_back({std::to_string(i + 1) + "#3.000#", 1, double(i % 10), 3});
        e.push_back({"51#3.000#", 1, 2, 3});
        return e;
    }());
}

TEST_F(XyzTest, NoMemoryForTheEstimateShowsTheMessageAndKeepsTheColumns)
{
    DecimalSeparatorScope sep(u'.');
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    // Every non-zero reservation throws, so even the estimate fails. One message dialog is shown,
    // and the layer keeps its columns with no points.
    datasourceXyz_setArraySizeHook([](size_t n) {
        if (n > 0) throw std::bad_alloc();
    });
    load(hundredPoints());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
    EXPECT_EQ(u8(dialogs.requests[0].text), "No enougth memory.");
    expectPoints(geoSet.aLayers[0], {});
    EXPECT_FALSE(geoData_isLoading);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
}

TEST_F(XyzTest, FailedGrowthKeepsThePointsRead)
{
    DecimalSeparatorScope sep(u'.');
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    int calls = 0;
    // The first call reserves the estimate, 45 / 20 = 2. The second call, the growth for the third
    // point, throws. The two points read are kept, no dialog is shown, the count is logged, and
    // the layer is still processed.
    datasourceXyz_setArraySizeHook([&](size_t) {
        if (++calls == 2) throw std::bad_alloc();  // the first growth
    });
    TraceRecorder trace;
    // 45 bytes: an estimate of two points, then the third needs growth.
    load("1 1 1\n2 2 2\n3 3 3\n4 4 4\n5 5 5\n6 6 6\n7 7 7\n888");
    EXPECT_TRUE(dialogs.requests.empty());
    expectPoints(geoSet.aLayers[0], {{"1#1.000#", 1, 1, 1}, {"2#2.000#", 2, 2, 2}});
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceXyz"), QStringLiteral("2 points read")));
    EXPECT_TRUE(geoSet.aLayers[0].isDataProcessed);
    EXPECT_FALSE(geoData_isLoading);
}

TEST_F(XyzTest, DamagedAndTruncatedInputKeepsWhatWasRead)
{
    DecimalSeparatorScope sep(u'.');
    // The second line holds bytes that are not numbers and is skipped. The 1000 0x7f bytes
    // appended to "7 8 9" spoil that line, so it yields no point. The cut last line "13 14 1" is
    // still read, with height 1.
    QByteArray damaged("1 2 3\n\xff\xfe\x01\x80 \x9d \x81\n4 5 6\n7 8 9");
    damaged += QByteArray(1000, '\x7f');
    damaged += "\n10 11 12\n";
    damaged += QByteArray("13 14 1", 7);  // cut in the middle of a line
    load(damaged);
    expectPoints(geoSet.aLayers[0], {{"1#3.000#", 1, 2, 3},
                                     {"2#6.000#", 4, 5, 6},
                                     {"3#12.000#", 10, 11, 12},
                                     {"4#1.000#", 13, 14, 1}});
}

TEST_F(XyzTest, ReloadReplacesTheLayerContents)
{
    DecimalSeparatorScope sep(u'.');
    const QString path = load("1 2 3\n4 5 6\n");
    dir.write(QStringLiteral("h.xyz"), "7 8 9\n");
    geoSet.aLayers[0].layerName = QStringLiteral("heights");
    // With layer index 0 the given path is not used: the file stored in the layer is read again,
    // the layer name set by hand stays, and the ids start over at 1.
    datasourceXyz_loadLayer(geoSet, 0, QStringLiteral("/ignored.xyz"));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(u8(geoSet.aLayers[0].layerName), "heights");
    EXPECT_EQ(geoSet.aLayers[0].dataFilename, path);
    expectPoints(geoSet.aLayers[0], {{"1#9.000#", 7, 8, 9}});
}

TEST_F(XyzTest, MissingFileOrBadLayerLoadsNothing)
{
    // A missing file adds no layer, and index 3 names no layer, so nothing is added either. In
    // both cases the loading flag and the progress text are cleared.
    datasourceXyz_loadLayer(geoSet, -1, dir.file(QStringLiteral("none.xyz")));
    EXPECT_TRUE(geoSet.aLayers.empty());
    datasourceXyz_loadLayer(geoSet, 3, dir.file(QStringLiteral("none.xyz")));
    EXPECT_TRUE(geoSet.aLayers.empty());
    EXPECT_FALSE(geoData_isLoading);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
}

TEST_F(XyzTest, FileNameLetterCaseFallback)
{
    DecimalSeparatorScope sep(u'.');
    // The file exists only under another letter case, and the loader still finds it from the
    // lower-case name.
    dir.write(QStringLiteral("Heights.XYZ"), "1 2 3\n");
    datasourceXyz_loadLayer(geoSet, -1, dir.file(QStringLiteral("heights.xyz")));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    expectPoints(geoSet.aLayers[0], {{"1#3.000#", 1, 2, 3}});
}

TEST_F(XyzTest, ProgressTextEveryTenThousandPoints)
{
    DecimalSeparatorScope sep(u'.');
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "1 2 3\n";
    TraceRecorder trace;
    load(text, QStringLiteral("big.xyz"));
    // Every progress report carries the text shown; each new text counts once.
    std::vector<std::string> counts;
    // Progress is reported more often than its text changes, so repeated texts in a row are folded
    // into one. The texts then name only the 10000th and 20000th point.
    for (const auto& p : trace.progress)
        if (p.text.startsWith(QStringLiteral("Ebene")) && (counts.empty() || counts.back() != u8(p.text)))
            counts.push_back(u8(p.text));
    EXPECT_EQ(counts, (std::vector<std::string>{"Ebene big.xyz: 10000 Objekte", "Ebene big.xyz: 20000 Objekte"}));
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 20000);
}

} // namespace
