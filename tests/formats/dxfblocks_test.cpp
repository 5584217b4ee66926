// DXF blocks: joining block points, nested inserts and the expansion of inserts.

#include "formats/datasourcedxf.h"
#include "tests/formats/dxftestsupport.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace dxftest;
using testtext::u8;

namespace {

class DxfBlocksTest : public DxfFixture {
protected:
    // Writes the given entity, block and layer sections into a temporary DXF file, loads it with
    // layer index -1 and requires exactly one resulting layer. Each test reads that layer through
    // layer().
    void load(const std::string& entities, const std::string& blocks, const std::string& layers = std::string())
    {
        datasourceDxf_loadLayer(geoSet, -1, dir.write(QStringLiteral("blocks.dxf"), drawing(entities, blocks, layers)));
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
    }
    const TLayer& layer() const { return geoSet.aLayers[0]; }
};

struct JoinCase {
    const char* name;
    std::string second;  // the second LINE's colour group, or empty
    int elements;
};

class DxfBlockJoin : public DxfBlocksTest, public testing::WithParamInterface<JoinCase> {};

TEST_P(DxfBlockJoin, LinesMeetingEndToStart)
{
    const JoinCase& c = GetParam();
    // The block's first LINE runs from (0,0) to (1,0), and the second starts at (1,0). With equal
    // layer and colour they join into one element whose points run back to front, (1,1), (1,0),
    // (0,0). An added colour group keeps the two apart as two elements.
    load("0 INSERT|8 0|2 J|10 0|20 0",
         "0 BLOCK|8 0|2 J|10 0|20 0|0 LINE|8 A|10 0|20 0|11 1|21 0|0 LINE|8 A|" + c.second +
             "10 1|20 0|11 1|21 1|0 ENDBLK|8 0");
    ASSERT_EQ(layer().elementCount, c.elements);
    if (c.elements == 1) expectPoints(pointsOf(geoSet, 0, 0), {{1, 1}, {1, 0}, {0, 0}});
}

const JoinCase kJoinCases[] = {{"SameLayerAndColourJoin", "", 1}, {"OtherColourStaysApart", "62 1|", 2}};
INSTANTIATE_TEST_SUITE_P(Cases, DxfBlockJoin, testing::ValuesIn(kJoinCases),
                         [](const testing::TestParamInfo<JoinCase>& i) { return std::string(i.param.name); });

TEST_F(DxfBlocksTest, AnonymousBlockIsExpanded)
{
    // The anonymous block *U7 carries flag 70 1 and is still expanded. Its line from (0,0) to
    // (1,0) is shifted by the insert point (5,5) to (6,5) and (5,5), and the block name is kept in
    // the dxfblock column.
    load("0 INSERT|8 0|2 *U7|10 5|20 5", "0 BLOCK|8 0|2 *U7|70 1|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 ENDBLK|8 0");
    ASSERT_EQ(layer().elementCount, 1);
    expectPoints(pointsOf(geoSet, 0, 0), {{6, 5}, {5, 5}});
    EXPECT_EQ(u8(column(geoSet, 0, 0, "dxfblock")), "*U7");
}

TEST_F(DxfBlocksTest, BlockTextColourOnLayerZeroFromInsert)
{
    // The TEXT on layer 0 has no colour of its own, so it takes the insert's colour 1 and ends as
    // "255". The TEXT on layer Other keeps its own colour 3, which ends as "65280". The dxftype
    // column records the INSERT,TEXT chain.
    load("0 INSERT|8 0|62 1|2 T|10 0|20 0",
         "0 BLOCK|8 0|2 T|10 0|20 0|0 TEXT|8 0|10 1|20 0|40 1|1 Zero|0 TEXT|8 Other|62 3|10 2|20 0|40 1|1 Own|0 ENDBLK|8 0");
    ASSERT_EQ(layer().elementCount, 2);
    EXPECT_EQ(u8(column(geoSet, 0, 0, "cadlabel")), "Zero");
    EXPECT_EQ(u8(column(geoSet, 0, 0, "cadcolor")), "255");
    EXPECT_EQ(u8(column(geoSet, 0, 1, "cadlabel")), "Own");
    EXPECT_EQ(u8(column(geoSet, 0, 1, "cadcolor")), "65280");
    EXPECT_EQ(u8(column(geoSet, 0, 0, "dxftype")), "INSERT,TEXT");
}

TEST_F(DxfBlocksTest, EachInsertGetsTheNextGroupNumber)
{
    // The third INSERT names block NONE, which does not exist, so it yields no element. The three
    // remaining inserts still get group numbers 1, 2 and 3 without a gap.
    load("0 INSERT|8 0|2 B|10 0|20 0|0 INSERT|8 0|2 B|10 5|20 0|0 INSERT|8 0|2 NONE|10 5|20 0|0 INSERT|8 0|2 B|10 9|20 0",
         "0 BLOCK|8 0|2 B|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 ENDBLK|8 0");
    ASSERT_EQ(layer().elementCount, 3);
    EXPECT_EQ(u8(column(geoSet, 0, 0, "groupid")), "1");
    EXPECT_EQ(u8(column(geoSet, 0, 1, "groupid")), "2");
    EXPECT_EQ(u8(column(geoSet, 0, 2, "groupid")), "3");
}

TEST_F(DxfBlocksTest, NestedInsertMovedIntoParent)
{
    // Block B is defined before A, which inserts B at (5,0). A's own line keeps block name "A".
    // B's line is shifted by 5 to (6,0) and (5,0) and is named by the path "A:B".
    load("0 INSERT|8 0|2 A|10 0|20 0",
         "0 BLOCK|8 0|2 B|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 ENDBLK|8 0|"
         "0 BLOCK|8 0|2 A|10 0|20 0|0 LINE|8 0|10 0|20 3|11 1|21 3|0 INSERT|8 0|2 B|10 5|20 0|0 ENDBLK|8 0");
    ASSERT_EQ(layer().elementCount, 2);
    EXPECT_EQ(u8(column(geoSet, 0, 0, "dxfblock")), "A");
    expectPoints(pointsOf(geoSet, 0, 0), {{1, 3}, {0, 3}});
    EXPECT_EQ(u8(column(geoSet, 0, 1, "dxfblock")), "A:B");
    expectPoints(pointsOf(geoSet, 0, 1), {{6, 0}, {5, 0}});
}

// A nested insert in a block whose base point is not the origin, rotated: the child lands where the
// insert places it relative to the parent's base, and its texts are turned and scaled with it.
TEST_F(DxfBlocksTest, NestedInsertWithBasePointAndRotation)
{
    // A's base (10,10) equals the nested insert point, so B's origin lands on A's insert point
    // (100,100). B's line end (1,0) is scaled by 2 to (2,0) and turned 90 degrees to (0,2), giving
    // (100,102). The text at (1,0) lands there too, with rotation 90 and size "3.400".
    load("0 INSERT|8 0|2 A|10 100|20 100",
         "0 BLOCK|8 0|2 B|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 TEXT|8 0|10 1|20 0|40 1|1 t|0 ENDBLK|8 0|"
         "0 BLOCK|8 0|2 A|10 10|20 10|0 INSERT|8 0|2 B|10 10|20 10|41 2|42 2|50 90|0 ENDBLK|8 0");
    ASSERT_EQ(layer().elementCount, 2);
    expectPoints(pointsOf(geoSet, 0, 0), {{100, 102}, {100, 100}});
    expectPoints(pointsOf(geoSet, 0, 1), {{100, 102}});
    EXPECT_EQ(u8(column(geoSet, 0, 1, "cadrotate")), "90.000");
    EXPECT_EQ(u8(column(geoSet, 0, 1, "cadtextsize")), "3.400");
}

TEST_F(DxfBlocksTest, SelfReferenceAndMissingBlocksAreIgnored)
{
    // Block S inserts itself and the missing block Q, and both inserts are dropped. Only S's line
    // remains as the single element.
    load("0 INSERT|8 0|2 S|10 0|20 0",
         "0 BLOCK|8 0|2 S|10 0|20 0|0 LINE|8 0|10 0|20 0|11 1|21 0|0 INSERT|8 0|2 S|10 1|20 1|0 INSERT|8 0|2 Q|10 1|20 1|"
         "0 ENDBLK|8 0");
    ASSERT_EQ(layer().elementCount, 1);
}

TEST_F(DxfBlocksTest, BlockSymbolsHoldPointsRelativeToTheBase)
{
    // With no entities, only the block table is checked. The block EMPTY has no entities and is
    // not listed. In B1, points are stored minus the base (10,10), end first, so x is 12-10=2 and
    // then 10-10=0.
    load("", "0 BLOCK|8 0|2 B1|10 10|20 10|0 LINE|8 0|10 10|20 10|11 12|21 10|0 ENDBLK|8 0|0 BLOCK|8 0|2 EMPTY|10 0|20 0|0 ENDBLK|8 0");
    const auto& blocks = datasourceDxf_blockSymbols();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(u8(blocks[0].blockName), "B1");
    ASSERT_EQ(blocks[0].aBlockPoints.size(), 2u);
    EXPECT_EQ(blocks[0].aBlockPoints[0].x, 2.0);
    EXPECT_EQ(blocks[0].aBlockPoints[1].x, 0.0);
    EXPECT_EQ(blocks[0].aBlockPoints[0].width, 1);
}

}  // namespace
