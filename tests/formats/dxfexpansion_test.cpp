// DXF block inserts from drawings of others: nesting that multiplies (a budget per load, a message,
// what was read is kept), blocks that no insert uses, long chains of blocks, block arrays.

#include "formats/datasourcedxf.h"
#include "tests/formats/dxftestsupport.h"

#include "foundation/debugmessages.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>

using namespace dxftest;
using testtext::u8;

namespace {

std::vector<QString> g_userMessages;
void recordUserMessage(const QString& text) { g_userMessages.push_back(text); }

class DxfExpansionTest : public DxfFixture {
protected:
    void SetUp() override
    {
        DxfFixture::SetUp();
        g_userMessages.clear();
        debugMessage_setUserMessageCallback(&recordUserMessage);
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        DxfFixture::TearDown();
    }
    // Loads the drawing; returns its size in bytes.
    qint64 load(const QByteArray& text, const QString& name = QStringLiteral("blocks.dxf"))
    {
        datasourceDxf_loadLayer(geoSet, -1, dir.write(name, text));
        return text.size();
    }
    const TLayer& layer() const { return geoSet.aLayers[0]; }
};

// Blocks <prefix>0 (one LINE) to <prefix><levels>, each block holding `fan` inserts of the one below:
// inserting the top block would make fan^levels lines.
std::string nestedBlocks(const std::string& prefix, int levels, int fan)
{
    std::string s = "0 BLOCK|8 0|2 " + prefix + "0|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 ENDBLK|8 0";
    for (int level = 1; level <= levels; ++level) {
        s += "|0 BLOCK|8 0|2 " + prefix + std::to_string(level) + "|10 0|20 0";
        for (int i = 0; i < fan; ++i)
            s += "|0 INSERT|8 0|2 " + prefix + std::to_string(level - 1) + "|10 " + std::to_string(i) + "|20 " +
                 std::to_string(level);
        s += "|0 ENDBLK|8 0";
    }
    return s;
}

// Seven levels of ten inserts each would make ten million lines from a file of a few kilobytes. The
// load stops expanding inserts when the budget of the file's size is used up, says so, and keeps the
// entities before and after the insert.
TEST_F(DxfExpansionTest, MultiplyingInsertsStopAtTheBudgetWithAMessage)
{
    const qint64 bytes = load(drawing("0 LINE|8 before|10 0|20 0|11 1|21 0|0 INSERT|8 0|2 B7|10 0|20 0|"
                                      "0 LINE|8 after|10 5|20 5|11 6|21 5",
                                      nestedBlocks("B", 7, 10)),
                              QStringLiteral("bomb.dxf"));
    const DxfExpansionBudget budget = datasourceDxf_expansionBudget(bytes);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_LE(layer().elementCount, 2 + budget.elements);
    EXPECT_LE(layer().pointCount, 4 + budget.points);
    // Budgets are far below what the nesting would make.
    EXPECT_LT(budget.elements, 10'000'000 / 10);
    EXPECT_LT(budget.points, 20'000'000 / 10);
    EXPECT_GT(layer().elementCount, 2);
    EXPECT_EQ(u8(column(geoSet, 0, 0, "cadlayer")), "before");
    EXPECT_EQ(u8(column(geoSet, 0, layer().elementCount - 1, "cadlayer")), "after");
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_TRUE(g_userMessages[0].contains(QStringLiteral("bomb.dxf"))) << u8(g_userMessages[0]);
    EXPECT_TRUE(g_userMessages[0].contains(QStringLiteral("Blockeinfügungen"))) << u8(g_userMessages[0]);
    TStringList report;
    geoData_checkLayer(geoSet, 0, report);
    EXPECT_EQ(report.count(), 1) << u8(report.text());
}

// The budget grows with the file, between a floor and a cap.
TEST(DxfExpansionBudget, FromTheFileSize)
{
    const DxfExpansionBudget small = datasourceDxf_expansionBudget(100);
    const DxfExpansionBudget medium = datasourceDxf_expansionBudget(1'000'000);
    const DxfExpansionBudget huge = datasourceDxf_expansionBudget(qint64(1) << 40);
    EXPECT_GT(small.elements, 0);
    EXPECT_GT(small.points, small.elements);
    EXPECT_GT(medium.elements, small.elements);
    EXPECT_GE(huge.elements, medium.elements);
    EXPECT_EQ(huge.elements, datasourceDxf_expansionBudget(qint64(1) << 50).elements);
    EXPECT_EQ(huge.points, datasourceDxf_expansionBudget(qint64(1) << 50).points);
}

// Blocks that no insert of the drawing uses cost nothing, however deeply they nest.
TEST_F(DxfExpansionTest, UnusedBlocksAreNotExpanded)
{
    load(drawing("0 INSERT|8 0|2 USED|10 0|20 0",
                 nestedBlocks("U", 9, 10) + "|0 BLOCK|8 0|2 USED|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 ENDBLK|8 0"));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(layer().elementCount, 1);
    EXPECT_TRUE(g_userMessages.empty());
}

// A chain of 20000 blocks, each inserting the next one step to the right; the last holds a line.
TEST_F(DxfExpansionTest, LongChainOfBlocksReachesItsLeaf)
{
    const int n = 20000;
    std::string blocks;
    for (int i = 0; i < n; ++i) {
        blocks += "0 BLOCK|8 0|2 C" + std::to_string(i) + "|10 0|20 0|";
        if (i + 1 < n)
            blocks += "0 INSERT|8 0|2 C" + std::to_string(i + 1) + "|10 1|20 0|";
        else
            blocks += "0 LINE|8 0|10 0|20 0|11 1|21 0|";
        blocks += "0 ENDBLK|8 0|";
    }
    blocks.pop_back();
    load(drawing("0 INSERT|8 0|2 C0|10 0|20 0", blocks));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(layer().elementCount, 1);
    expectPoints(pointsOf(geoSet, 0, 0), {{n, 0}, {n - 1, 0}});
    EXPECT_EQ(u8(column(geoSet, 0, 0, "dxfblock")), "C0:C" + std::to_string(n - 1));
    EXPECT_TRUE(g_userMessages.empty());
}

struct ArrayCase {
    const char* name;
    std::string insert;  // the INSERT's groups after its block name
    std::vector<std::pair<double, double>> starts;  // the first point of each element (the line's end)
};

void PrintTo(const ArrayCase& c, std::ostream* os) { *os << c.name; }

class DxfBlockArray : public DxfExpansionTest, public testing::WithParamInterface<ArrayCase> {};

// A block line from (0,0) to (1,0) inserted as an array: one copy per row and column, spaced in the
// insert's turned plane; all copies are one group.
TEST_P(DxfBlockArray, OneCopyPerRowAndColumn)
{
    const ArrayCase& c = GetParam();
    load(drawing("0 INSERT|8 0|2 L|" + c.insert, "0 BLOCK|8 0|2 L|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 ENDBLK|8 0"));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(layer().elementCount, int(c.starts.size()));
    for (int e = 0; e < layer().elementCount; ++e) {
        const std::vector<Pt> pts = pointsOf(geoSet, 0, e);
        ASSERT_EQ(pts.size(), 2u) << e;
        EXPECT_NEAR(pts[0].x, c.starts[size_t(e)].first, 1e-9) << e;
        EXPECT_NEAR(pts[0].y, c.starts[size_t(e)].second, 1e-9) << e;
        EXPECT_EQ(u8(column(geoSet, 0, e, "groupid")), "1") << e;
    }
}

const ArrayCase kArrayCases[] = {
    {"ThreeColumnsTwoRows", "10 100|20 0|70 3|71 2|44 10|45 5",
     {{101, 0}, {111, 0}, {121, 0}, {101, 5}, {111, 5}, {121, 5}}},
    {"TurnedByNinetyDegrees", "10 0|20 0|50 90|70 2|71 1|44 10", {{0, 1}, {0, 11}}},
    {"SingleCopyWithoutCounts", "10 7|20 7", {{8, 7}}},
    {"NonPositiveCountsAreOne", "10 7|20 7|70 0|71 -4|44 10|45 10", {{8, 7}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, DxfBlockArray, testing::ValuesIn(kArrayCases),
                         [](const testing::TestParamInfo<ArrayCase>& i) { return std::string(i.param.name); });

// An array inside a block is expanded as well.
TEST_F(DxfExpansionTest, ArrayInsideABlock)
{
    load(drawing("0 INSERT|8 0|2 OUT|10 0|20 0",
                 "0 BLOCK|8 0|2 L|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 ENDBLK|8 0|"
                 "0 BLOCK|8 0|2 OUT|10 0|20 0|0 INSERT|8 0|2 L|10 0|20 0|70 2|71 2|44 3|45 4|0 ENDBLK|8 0"));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(layer().elementCount, 4);
}

// A huge array stops at the budget; one of an empty block adds nothing and ends at once.
TEST_F(DxfExpansionTest, HugeArrays)
{
    const qint64 bytes = load(drawing("0 INSERT|8 0|2 L|10 0|20 0|70 30000|71 30000|44 1|45 1|"
                                      "0 INSERT|8 0|2 E|10 0|20 0|70 30000|71 30000|44 1|45 1",
                                      "0 BLOCK|8 0|2 L|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 ENDBLK|8 0|"
                                      "0 BLOCK|8 0|2 E|10 0|20 0|0 INSERT|8 0|2 MISSING|10 0|20 0|0 ENDBLK|8 0"));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_LE(layer().elementCount, datasourceDxf_expansionBudget(bytes).elements);
    EXPECT_GT(layer().elementCount, 0);
    ASSERT_EQ(g_userMessages.size(), 1u);
}

}  // namespace
