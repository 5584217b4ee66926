// Multi-part geometry: part primitives, chaining, repair of self-intersecting and looping lines,
// point-in-polygon, rectangle tests and clipping.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "geodata/geommultipart.h"
#include "geodata_testutil.h"

namespace {

// A row of the test tables: coordinates plus the part number, which make stores as seqIndex.
struct XYS {
    double x, y;
    int seq;
};

// Builds a point array from the table, one pnt per entry, each carrying its part number.
TPntArray make(std::initializer_list<XYS> pts)
{
    TPntArray a;
    for (const XYS& p : pts) a.push_back(pnt(p.x, p.y, p.seq));
    return a;
}

// Coordinates are compared within eps and part numbers exactly. The size check is an ASSERT, so on
// a length mismatch this helper returns before it indexes past the shorter array.
void expectPoints(const TPntArray& actual, const std::vector<XYS>& want, double eps = 1e-9)
{
    ASSERT_EQ(actual.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(actual[i].x, want[i].x, eps) << "point " << i;
        EXPECT_NEAR(actual[i].y, want[i].y, eps) << "point " << i;
        EXPECT_EQ(actual[i].seqIndex, want[i].seq) << "point " << i;
    }
}

// Shoelace area over consecutive pairs, with no wrap-around term. It is right only for rings whose
// last point repeats the first, as every ring passed here does; a closed 10 by 10 square gives
// 100.
double area(const TPntArray& ring)
{
    double a = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i) a += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
    return std::fabs(a) / 2;
}

} // namespace

TEST(GeomParts, AppendPointStartsPartsAndCopiesTheLastPoint)
{
    TPntArray a;
    // The first point in an empty array gets part 0, element index -1 and no arc flag.
    geom_appendPoint(a, false, 1, 2);
    a[0].z = 7;
    geom_appendPoint(a, false, 3, 4);
    // Passing true starts a new part, numbered one above the previous point's part. The new point
    // copies the previous point's other fields, such as z = 7.
    geom_appendPoint(a, true, 5, 6);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].elemIndex, -1);
    EXPECT_FALSE(a[0].isArcPnt);
    EXPECT_EQ(a[0].seqIndex, 0);
    EXPECT_EQ(a[1].seqIndex, 0);
    EXPECT_EQ(a[2].seqIndex, 1);
    EXPECT_EQ(a[2].z, 7);  // copied from the point before
    EXPECT_EQ(a[2].x, 5);
}

TEST(GeomParts, RenumberFollowsArrayOrder)
{
    // Part numbers are replaced in order of appearance, so 5, 9 and 2 become 0, 1 and 2 whatever
    // their values were.
    TPntArray a = make({{0, 0, 5}, {1, 0, 5}, {2, 0, 9}, {3, 0, 9}, {4, 0, 2}});
    geom_renumberParts(a);
    expectPoints(a, {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}, {4, 0, 2}});
}

TEST(GeomParts, InsertTakesTheDisplacedPointsFieldsAndClearsArcsAround)
{
    TPntArray a = {pnt(0, 0, 0, true), pnt(1, 1, 3, true), pnt(2, 2, 3, true), pnt(3, 3, 3, true)};
    a[2].z = 9;
    // Inserting at index 2 moves the old point 2 to index 3. The new point takes that point's z of
    // 9 and its part 3. The arc flag is cleared on the new point and on both its neighbours, while
    // the outer ends keep theirs.
    geom_insertPoint(a, 2, 1.5, 1.5);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[2].x, 1.5);
    EXPECT_EQ(a[2].z, 9);
    EXPECT_EQ(a[2].seqIndex, 3);
    const bool arcs[5] = {true, false, false, false, true};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[size_t(i)].isArcPnt, arcs[i]) << i;

    const TPntArray before = a;
    // Index 5 equals the size and -1 is negative; both leave the array unchanged, so this call
    // cannot append at the end.
    geom_insertPoint(a, 5, 9, 9);
    geom_insertPoint(a, -1, 9, 9);
    EXPECT_EQ(a, before);
}

TEST(GeomParts, PartEndsExtractDeleteAndAddPart)
{
    TPntArray a = make({{0, 0, 0}, {1, 0, 0}, {5, 5, 1}, {6, 6, 1}, {7, 7, 1}, {9, 9, 0}});
    double fx, fy, lx, ly;
    // Part 1 runs from (5,5) to (7,7); part 4 does not exist, so the next call answers false.
    ASSERT_TRUE(geom_getPartEnds(1, a, fx, fy, lx, ly));
    EXPECT_EQ(fx, 5);
    EXPECT_EQ(ly, 7);
    EXPECT_FALSE(geom_getPartEnds(4, a, fx, fy, lx, ly));

    TPntArray part;
    // The last point again carries part 0, so the range from the first to the last point numbered
    // 0 covers the whole array, part 1 included.
    geom_extractPart(a, 0, part);  // first to last point with that number, inclusive
    EXPECT_EQ(part.size(), 6u);
    geom_extractPart(a, 4, part);
    EXPECT_TRUE(part.empty());

    TPntArray d = a;
    // (9,9) keeps its number 0, and the remaining points are not renumbered.
    geom_deletePart(d, 0);  // the first run only
    expectPoints(d, {{5, 5, 1}, {6, 6, 1}, {7, 7, 1}, {9, 9, 0}});

    TPntArray b = make({{0, 0, 0}, {1, 0, 2}});
    // The existing parts are renumbered 0 and 1, and the added parts follow as 2 and 3, whatever
    // numbers they carried.
    geom_addPart(b, make({{8, 8, 0}, {9, 9, 1}}));
    expectPoints(b, {{0, 0, 0}, {1, 0, 1}, {8, 8, 2}, {9, 9, 3}});
}

TEST(GeomParts, AddPartToGeomEndJoinsAtMatchingEnds)
{
    struct Case {
        const char* name;
        TPntArray run;
        std::vector<XYS> expected;
    };
    // Each case starts from (0,0)-(1,0) in part 7. The run's points of part 4 take part 7 and are
    // joined without merging, so the shared point appears twice.
    const std::vector<Case> cases = {
        {"last=first: append", make({{1, 0, 4}, {2, 0, 4}}), {{0, 0, 7}, {1, 0, 7}, {1, 0, 7}, {2, 0, 7}}},
        {"last=last: append reversed", make({{2, 0, 4}, {1, 0, 4}}), {{0, 0, 7}, {1, 0, 7}, {1, 0, 7}, {2, 0, 7}}},
        {"first=first: prepend reversed", make({{0, 0, 4}, {-1, 0, 4}}),
         {{-1, 0, 7}, {0, 0, 7}, {0, 0, 7}, {1, 0, 7}}},
        {"first=last: prepend in own direction", make({{-1, 0, 4}, {0, 0, 4}}),
         {{-1, 0, 7}, {0, 0, 7}, {0, 0, 7}, {1, 0, 7}}},
        {"no match: append", make({{5, 5, 4}, {6, 6, 4}}), {{0, 0, 7}, {1, 0, 7}, {5, 5, 7}, {6, 6, 7}}},
        {"last matching rule wins", make({{1, 0, 4}, {0, 0, 4}}), {{1, 0, 7}, {0, 0, 7}, {0, 0, 7}, {1, 0, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPntArray a = make({{0, 0, 7}, {1, 0, 7}});
        // In the last case the run (1,0)-(0,0) both starts at the target's end and ends at its
        // start. The expected result is a prepend in the run's own direction, so the later rule in
        // the list decides.
        geom_addPartToGeomEnd(a, c.run, 4);
        expectPoints(a, c.expected);
    }
    TPntArray empty;
    // With an empty target only the points of part 4, (2,2) and (3,3), are taken, and they become
    // part 0.
    geom_addPartToGeomEnd(empty, make({{1, 1, 3}, {2, 2, 4}, {3, 3, 4}, {4, 4, 3}}), 4);
    expectPoints(empty, {{2, 2, 0}, {3, 3, 0}});
    TPntArray untouched = make({{0, 0, 0}});
    // A run with no point in part 4 adds nothing.
    geom_addPartToGeomEnd(untouched, make({{1, 1, 3}}), 4);
    EXPECT_EQ(untouched.size(), 1u);
}

TEST(GeomParts, SortChainsShuffledAndReversedParts)
{
    TPntArray a = make({{1, 0, 0}, {2, 0, 0}, {4, 0, 1}, {3, 0, 1}, {0, 0, 2}, {1, 0, 2}});
    // Parts are chained end to end, turned round where needed, and renumbered. Part 2 (0 to 1)
    // comes first, then part 0 (1 to 2), then part 1 reversed so that it runs from 3 to 4.
    geom_sortMultiPartsByCoord(a);
    expectPoints(a, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {2, 0, 1}, {3, 0, 2}, {4, 0, 2}});

    TPntArray one = make({{0, 0, 3}, {1, 0, 3}});
    // A single part is only renumbered, from 3 to 0.
    geom_sortMultiPartsByCoord(one);
    expectPoints(one, {{0, 0, 0}, {1, 0, 0}});
}

TEST(GeomParts, OnePointPartsAreRemoved)
{
    TPntArray a = make({{0, 0, 0}, {1, 0, 1}, {2, 0, 1}, {3, 0, 2}});
    // Parts 0 and 2 hold one point each and are removed. The remaining part keeps its number 1,
    // and the return value reports whether anything was removed.
    EXPECT_TRUE(geom_deleteOnePointParts(a));
    expectPoints(a, {{1, 0, 1}, {2, 0, 1}});
    EXPECT_FALSE(geom_deleteOnePointParts(a));
}

TEST(GeomParts, CloseGapJoinsAndIdenticalEndsMergeToTheirMidpoint)
{
    TPntArray a = make({{0, 0, 0}, {1, 0, 0}, {1.0005, 0, 1}, {2, 0, 1}, {5, 0, 2}, {6, 0, 2}});
    // Part 1 starts 0.0005 from the end of part 0, which is within 0.001. It therefore joins part
    // 0 without any point moving, and part 2 becomes part 1.
    EXPECT_TRUE(geom_joinCloseParts(a, 0.001));
    expectPoints(a, {{0, 0, 0}, {1, 0, 0}, {1.0005, 0, 0}, {2, 0, 0}, {5, 0, 1}, {6, 0, 1}});
    a[1].isArcPnt = true;
    // The neighbours (1,0) and (1.0005,0) are replaced by their midpoint at 1.00025, and the
    // merged point loses the arc flag.
    EXPECT_TRUE(geom_deleteIdentPoints(a, 0.001));
    expectPoints(a, {{0, 0, 0}, {1.00025, 0, 0}, {2, 0, 0}, {5, 0, 1}, {6, 0, 1}});
    EXPECT_FALSE(a[1].isArcPnt);
    // Both calls return false once there is nothing left to join or merge.
    EXPECT_FALSE(geom_joinCloseParts(a, 0.001));
    EXPECT_FALSE(geom_deleteIdentPoints(a, 0.001));

    // A run of near-identical points collapses step by step into one point; other parts stay apart.
    TPntArray b = make({{0, 0, 0}, {0.0004, 0, 0}, {0.0008, 0, 0}, {0.0008, 0, 1}});
    // Trace: 0 and 0.0004 merge to 0.0002. That point is 0.0006 from 0.0008, so they merge again
    // to 0.0005. The point of part 1 at 0.0008 stays separate.
    EXPECT_TRUE(geom_deleteIdentPoints(b, 0.001));
    expectPoints(b, {{0.0005, 0, 0}, {0.0008, 0, 1}});
}

TEST(GeomRepair, FigureEightGetsOneVertexInEachCrossingSegment)
{
    TPntArray a = make({{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}});
    // The diagonals (0,0)-(10,10) and (10,0)-(0,10) cross at (5,5), and that vertex is inserted
    // into both segments.
    EXPECT_TRUE(geom_createVerticesBySelfIntersections(a));
    expectPoints(a, {{0, 0, 0}, {5, 5, 0}, {10, 10, 0}, {10, 0, 0}, {5, 5, 0}, {0, 10, 0}});
    // The crossing now lies on vertices, so a second run finds nothing to add.
    EXPECT_FALSE(geom_createVerticesBySelfIntersections(a));

    // Crossing at a vertex (within 0.001) adds nothing; crossings between parts count too.
    TPntArray touch = make({{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {5, 5, 0}, {5, 0.0005, 0}});
    EXPECT_FALSE(geom_createVerticesBySelfIntersections(touch));
    TPntArray parts = make({{0, 0, 0}, {10, 0, 0}, {5, -5, 1}, {5, 5, 1}});
    // Part 0, (0,0)-(10,0), and part 1, (5,-5)-(5,5), cross at (5,0). That point is inserted into
    // each part with that part's number.
    EXPECT_TRUE(geom_createVerticesBySelfIntersections(parts));
    expectPoints(parts, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {5, -5, 1}, {5, 0, 1}, {5, 5, 1}});
}

TEST(GeomRepair, LoopsBecomePartsOfTheirOwn)
{
    const TPntArray line = make({{0, 0, 0}, {10, 0, 0}, {12, 0, 0}, {12, 2, 0}, {10, 0.0005, 0}, {20, 0, 0}});
    TPntArray a = line;
    // The line returns to within 0.001 of (10,0) at (10,0.0005), and the stretch in between
    // becomes part 1. Its end points are repeated so that part 0 ends and part 2 starts at them,
    // and the rest of the line continues as part 2.
    EXPECT_TRUE(geom_markLoopsAsParts(a, 0.001, 0));
    expectPoints(a, {{0, 0, 0},
                     {10, 0, 0},
                     {10, 0, 1},
                     {12, 0, 1},
                     {12, 2, 1},
                     {10, 0.0005, 1},
                     {10, 0.0005, 2},
                     {20, 0, 2}});
    TPntArray tooLong = line;  // the loop is about 6.8 long
    // The loop measures 2 + 2 + √8, about 6.8, which exceeds the limit of 5. A limit of 0, as in
    // the call above, marks loops of any length.
    EXPECT_FALSE(geom_markLoopsAsParts(tooLong, 0.001, 5));
    EXPECT_EQ(tooLong, line);
    // Two consecutive points 0.0001 apart count as a duplicate, not as a loop, so nothing is
    // marked.
    TPntArray duplicate = make({{0, 0, 0}, {1, 0, 0}, {1, 0.0001, 0}, {2, 0, 0}});
    EXPECT_FALSE(geom_markLoopsAsParts(duplicate, 0.001, 0));
}

TEST(GeomRepair, RingLoopsUpToTheLengthAreRemoved)
{
    const TPntArray a = make({{0, 0, 0}, {5, 0, 0}, {5, 0, 1}, {6, 0, 1}, {6, 1, 1}, {5, 0, 1}, {5, 0, 2}, {9, 0, 2}});
    TPntArray any = a;
    // Part 1 is the closed ring (5,0)-(6,0)-(6,1)-(5,0) with length 2 + √2 ≈ 3.41. It is removed,
    // and part 2 is renumbered to 1.
    EXPECT_TRUE(geom_deleteRingLoops(any, 0.001, 0));
    expectPoints(any, {{0, 0, 0}, {5, 0, 0}, {5, 0, 1}, {9, 0, 1}});
    TPntArray shortOnly = a;  // the ring is about 3.4 long
    EXPECT_FALSE(geom_deleteRingLoops(shortOnly, 0.001, 3));
    EXPECT_EQ(shortOnly, a);
    // A ring moving into the place of a removed one is examined as well.
    TPntArray twoRings = make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {5, 5, 1}, {6, 5, 1}, {5, 5, 1}});
    // Part 0 is itself a closed ring from (0,0) back to (0,0), and part 1 is the ring
    // (5,5)-(6,5)-(5,5). Removing the first moves the second into its place, and both are removed.
    EXPECT_TRUE(geom_deleteRingLoops(twoRings, 0.001, 0));
    EXPECT_TRUE(twoRings.empty());
}

TEST(GeomRepair, CleanGeometryCutsTheLoopAndJoinsTheLine)
{
    const TPntArray line = make({{0, 0, 0}, {10, 0, 0}, {12, 0, 0}, {12, -2, 0}, {10, 0.0005, 0}, {20, 5, 0}});
    TPntArray a = line;
    // With both switches on, the loop (10,0)-(12,0)-(12,-2)-(10,0.0005) is cut out and the line is
    // joined again. Its two ends, 0.0005 apart, merge to the midpoint (10, 0.00025).
    geom_cleanGeometry(a, true, true, 0.001, 0.001);
    expectPoints(a, {{0, 0, 0}, {10, 0.00025, 0}, {20, 5, 0}});

    TPntArray keep = line;
    // With both switches off the loop is only split off: the six points plus the two repeated end
    // points make eight.
    geom_cleanGeometry(keep, false, false, 0.001, 0.001);
    ASSERT_EQ(keep.size(), 8u);
    EXPECT_EQ(keep.back().seqIndex, 2);  // line, loop, line: three parts in a chain

    TPntArray empty;
    geom_cleanGeometry(empty, true, true, 0.001, 0.001);
    EXPECT_TRUE(empty.empty());
}

TEST(GeomTests, PointInPolygon)
{
    // Part 1 is a square inside the outer ring and acts as a hole, so points within it count as
    // outside.
    const TPntArray withHole =
        make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {3, 3, 1}, {7, 3, 1}, {7, 7, 1}, {3, 7, 1}, {3, 3, 1}});
    const TPntArray ell = make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {4, 10, 0}, {4, 5, 0}, {0, 5, 0}, {0, 0, 0}});
    const TPntArray diamond = make({{5, 0, 0}, {10, 5, 0}, {5, 10, 0}, {0, 5, 0}, {5, 0, 0}});
    struct Case {
        const char* name;
        const TPntArray* poly;
        double x, y;
        bool inside;
    };
    const Case cases[] = {
        {"in the ring", &withHole, 1, 1, true},
        {"in the hole", &withHole, 5, 5, false},
        {"outside the box", &withHole, 20, 20, false},
        {"horizontal edge left of the point at its height", &ell, 6, 5, true},
        {"above the lower arm", &ell, 2, 6, false},
        {"in the lower arm", &ell, 2, 4, true},
        {"ray through a vertex", &diamond, 2, 5, true},
        {"ray through a vertex, outside", &diamond, 0.5, 1, false},
    };
    // The ell has a horizontal edge from (4,5) to (0,5) at the height of (6,5), and the diamond
    // has vertices at (0,5) and (10,5) on the horizontal through (2,5). Neither case may flip the
    // answer.
    for (const Case& c : cases) EXPECT_EQ(geom_isPointInPolygon(*c.poly, c.x, c.y), c.inside) << c.name;
    // An empty polygon contains nothing.
    EXPECT_FALSE(geom_isPointInPolygon(TPntArray(), 0, 0));
}

TEST(GeomTests, IntersectsRect)
{
    const TPntArray around = make({{-5, -5, 0}, {15, -5, 0}, {15, 15, 0}, {-5, 15, 0}, {-5, -5, 0}});
    struct Case {
        const char* name;
        TPntArray pnts;
        bool isPolygon;
        bool expected;
    };
    const Case cases[] = {
        {"point inside", make({{5, 5, 0}}), false, true},
        {"point on the edge", make({{10, 5, 0}}), false, true},
        {"point outside", make({{50, 50, 0}}), false, false},
        {"segment across", make({{-10, 5, 0}, {20, 5, 0}}), false, true},
        {"segment beside", make({{-10, 20, 0}, {20, 20, 0}}), false, false},
        {"polygon around", around, true, true},
        {"ring around, as a line", around, false, false},
        {"empty", TPntArray(), true, false},
    };
    // The rectangle is (0,0)-(10,10), and points on its border count. The surrounding ring
    // intersects only when read as an area; read as a line, its edges stay outside the rectangle.
    for (const Case& c : cases)
        EXPECT_EQ(geom_intersectsRect(c.pnts, c.isPolygon, 0, 0, 10, 10), c.expected) << c.name;
}

TEST(GeomClip, LinesAreCutAtTheBorder)
{
    TPntArray a = make({{-10, 5, 0}, {20, 5, 0}});
    geom_clipToRect(a, false, 0, 0, 10, 10);
    // The segment is cut where it crosses x = 0 and x = 10.
    expectPoints(a, {{0, 5, 0}, {10, 5, 0}});

    // A line that leaves and comes back gives two parts, not a shortcut across the rectangle.
    TPntArray back = make({{2, 2, 0}, {2, 20, 0}, {8, 20, 0}, {8, 2, 0}});
    // The line leaves through the top at (2,10) and returns at (8,10). The part outside is
    // dropped, and the two pieces inside become parts 0 and 1.
    geom_clipToRect(back, false, 0, 0, 10, 10);
    expectPoints(back, {{2, 2, 0}, {2, 10, 0}, {8, 10, 1}, {8, 2, 1}});

    TPntArray onEdge = make({{0, 5, 0}, {5, 5, 0}, {10.0005, 5, 0}});
    // The last point lies only 0.0005 beyond x = 10, and the line is expected back unchanged.
    geom_clipToRect(onEdge, false, 0, 0, 10, 10);
    expectPoints(onEdge, {{0, 5, 0}, {5, 5, 0}, {10.0005, 5, 0}});

    // A point or a polygon lying wholly outside is removed, leaving an empty array.
    TPntArray far = make({{100, 100, 0}});
    geom_clipToRect(far, false, 0, 0, 10, 10);
    EXPECT_TRUE(far.empty());
    TPntArray farLine = make({{100, 100, 0}, {200, 100, 0}});
    geom_clipToRect(farLine, true, 0, 0, 10, 10);
    EXPECT_TRUE(farLine.empty());
}

TEST(GeomClip, PolygonsAreClippedAsAreas)
{
    TPntArray cover = make({{-5, -5, 0}, {15, -5, 0}, {15, 15, 0}, {-5, 15, 0}, {-5, -5, 0}});
    // A ring covering the rectangle reduces to the rectangle itself: five points, closed, all on
    // corners, with area 100.
    geom_clipToRect(cover, true, 0, 0, 10, 10);
    ASSERT_EQ(cover.size(), 5u);
    EXPECT_EQ(cover.front(), cover.back());
    EXPECT_DOUBLE_EQ(area(cover), 100);
    for (const TPnt& p : cover) {
        EXPECT_TRUE(p.x == 0 || p.x == 10);
        EXPECT_TRUE(p.y == 0 || p.y == 10);
    }

    // A ring that cuts the corners without a vertex in them keeps exactly the area inside.
    TPntArray diamond = make({{5, -3, 0}, {13, 5, 0}, {5, 13, 0}, {-3, 5, 0}, {5, -3, 0}});
    // The diamond's edges cut off the four corners, each as a triangle with legs 2 and area 2,
    // leaving 100 - 8 = 92. The resulting octagon has eight vertices plus the repeated start,
    // which makes nine points.
    geom_clipToRect(diamond, true, 0, 0, 10, 10);
    EXPECT_EQ(diamond.size(), 9u);
    EXPECT_NEAR(area(diamond), 92, 1e-9);

    // Rings lying wholly inside are kept exactly, part numbers included.
    const TPntArray inside = make({{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 1, 0}, {4, 4, 1}, {5, 4, 1}, {4, 5, 1}, {4, 4, 1}});
    TPntArray kept = inside;
    geom_clipToRect(kept, true, 0, 0, 10, 10);
    EXPECT_EQ(kept, inside);

    // Two rings: the one outside goes, the one across keeps its part inside.
    TPntArray two = make({{20, 20, 0}, {30, 20, 0}, {30, 30, 0}, {20, 20, 0},
                          {8, 8, 1}, {12, 8, 1}, {12, 12, 1}, {8, 12, 1}, {8, 8, 1}});
    // The first ring lies outside and is removed. The second is cut to the square (8,8)-(10,10)
    // with area 4 and renumbered to part 0.
    geom_clipToRect(two, true, 0, 0, 10, 10);
    ASSERT_EQ(two.size(), 5u);
    EXPECT_EQ(two.front().seqIndex, 0);
    EXPECT_NEAR(area(two), 4, 1e-9);
}
