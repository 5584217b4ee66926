// Lengths with arcs, the point at a distance and the piece between two distances.

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "geodata/geodata.h"
#include "geodata_testutil.h"

namespace {

constexpr double kPi = std::numbers::pi;

TPntArray polyline()  // (0,0)-(10,0)-(10,10)
{
    return {pnt(0, 0), pnt(10, 0), pnt(10, 10)};
}

TPntArray halfCircleClockwise()  // over the top from (0,0) to (2,0)
{
    return {pnt(0, 0), pnt(1, 1, 0, true), pnt(2, 0)};
}

struct AtDist {
    bool found;
    double x, y, angle;
    int seg;
};

AtDist at(const TPntArray& pts, double dist)
{
    AtDist r{};
    r.found = geoData_getPointAtDistInArray(r.x, r.y, r.angle, r.seg, pts, dist);
    return r;
}

} // namespace

TEST(GeoDataMeasures, Lengths)
{
    struct Case {
        const char* name;
        TPntArray pts;
        double length;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"one point", {pnt(3, 4)}, 0},
        {"polyline", polyline(), 20},
        {"half circle", halfCircleClockwise(), kPi},
        {"half circle counter-clockwise", {pnt(2, 0), pnt(1, 1, 0, true), pnt(0, 0)}, kPi},
        {"quarter arc then line", {pnt(1, 0), pnt(std::sqrt(0.5), std::sqrt(0.5), 0, true), pnt(0, 1), pnt(0, 3)}, kPi / 2 + 2},
        {"parts add no gap", {pnt(0, 0), pnt(1, 0), pnt(5, 5, 1), pnt(5, 7, 1)}, 3},
        {"collinear arc measures its legs", {pnt(0, 0), pnt(1, 0, 0, true), pnt(3, 0)}, 3},
        {"arc flag on the last point", {pnt(0, 0), pnt(3, 4, 0, true)}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(geoData_getLength(c.pts), c.length, 1e-9);
    }
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = geoData_addLayer(g);
    geoData_addElement(g, l, false, 1);
    geoData_setElemPoints(g, l, 0, halfCircleClockwise(), true);
    EXPECT_NEAR(geoData_getElemLength(g, l, 0), kPi, 1e-9);
}

TEST(GeoDataMeasures, PointAtDistanceOnAPolyline)
{
    const TPntArray pts = polyline();
    AtDist r = at(pts, 10);  // on the vertex: the later segment
    EXPECT_TRUE(r.found);
    EXPECT_NEAR(r.x, 10, 1e-12);
    EXPECT_NEAR(r.y, 0, 1e-12);
    EXPECT_NEAR(r.angle, kPi / 2, 1e-12);
    EXPECT_EQ(r.seg, 1);
    r = at(pts, 15);
    EXPECT_TRUE(r.found);
    EXPECT_NEAR(r.x, 10, 1e-12);
    EXPECT_NEAR(r.y, 5, 1e-12);
    r = at(pts, 0);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.seg, 0);
    EXPECT_EQ(r.angle, 0);
    r = at(pts, 25);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.seg, -1);
    r = at(pts, -1);
    EXPECT_FALSE(r.found);

    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = geoData_addLayer(g);
    geoData_addElement(g, l, false, 1);
    geoData_setElemPoints(g, l, 0, pts, true);
    double x, y, a;
    int seg;
    EXPECT_TRUE(geoData_getPointAtDist(x, y, a, seg, g, l, 0, 15));
    EXPECT_NEAR(y, 5, 1e-12);
    EXPECT_EQ(seg, 1);
    EXPECT_FALSE(geoData_getPointAtDist(x, y, a, seg, g, l, 3, 15));
}

TEST(GeoDataMeasures, PointAtDistanceOnArcs)
{
    // Clockwise: the direction points forward along the arc.
    AtDist r = at(halfCircleClockwise(), kPi / 4);
    EXPECT_TRUE(r.found);
    EXPECT_NEAR(r.x, 1 - std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.y, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.angle, kPi / 4, 1e-12);
    EXPECT_EQ(r.seg, 0);
    r = at(halfCircleClockwise(), 3 * kPi / 4);
    EXPECT_NEAR(r.x, 1 + std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.angle, -kPi / 4, 1e-12);
    EXPECT_EQ(r.seg, 1);  // past the middle point
    // Counter-clockwise.
    r = at({pnt(2, 0), pnt(1, 1, 0, true), pnt(0, 0)}, kPi / 4);
    EXPECT_NEAR(r.x, 1 + std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.y, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.angle, 3 * kPi / 4, 1e-12);
    // The start of an arc is not on it (the distance must lie beyond what was walked).
    EXPECT_FALSE(at(halfCircleClockwise(), 0).found);
    // A collinear "arc" is walked along its legs.
    r = at({pnt(0, 0), pnt(1, 0, 0, true), pnt(3, 0)}, 2);
    EXPECT_TRUE(r.found);
    EXPECT_NEAR(r.x, 2, 1e-12);
    EXPECT_EQ(r.seg, 1);
    // Parts: the gap between them has no length.
    r = at({pnt(0, 0), pnt(1, 0), pnt(5, 5, 1), pnt(5, 7, 1)}, 1.5);
    EXPECT_NEAR(r.x, 5, 1e-12);
    EXPECT_NEAR(r.y, 5.5, 1e-12);
    EXPECT_EQ(r.seg, 2);
}

TEST(GeoDataMeasures, PointsAtDistanceStepsAreThePointsAtThoseDistances)
{
    const double r = 1000, h = std::sqrt(0.5) * r;
    struct Case {
        const char* name;
        TPntArray pts;
        TDistSteps steps;
        bool someInBox = true;
    };
    const double all = 1e9;
    const Case cases[] = {
        {"polyline, distances on the vertex", polyline(), {0, 2.5, 1, -all, -all, all, all}},
        {"repeated vertex", {pnt(0, 0), pnt(10, 0), pnt(10, 0), pnt(10, 10)}, {0, 2.5, 1, -all, -all, all, all}},
        {"line into an arc and out",
         {pnt(-kPi / 4, 0), pnt(0, 0), pnt(1, 1, 0, true), pnt(2, 0), pnt(3, 0)},
         {0, kPi / 8, 1, -all, -all, all, all}},
        {"arcs both ways",
         {pnt(0, 0), pnt(1, 1, 0, true), pnt(2, 0), pnt(3, -1, 0, true), pnt(4, 0)},
         {0.1, 0.3, 1, -all, -all, all, all}},
        {"three quarters of a circle",
         {pnt(r, 0), pnt(-h, h, 0, true), pnt(0, -r)},
         {0.05, 0.7, 1, -all, -all, all, all}},
        {"parts", {pnt(0, 0), pnt(1, 0), pnt(5, 5, 1), pnt(5, 7, 1)}, {0.25, 0.5, 1, -all, -all, all, all}},
        {"every third, in a box", {pnt(0, 0), pnt(1000, 0), pnt(1000, 50)}, {0.25, 0.5, 3, 100.2, -1, 200.7, 1}},
        {"in and out of a box",
         {pnt(-500, -400), pnt(50, 35), pnt(600, -450), pnt(25, 70), pnt(25, 1000)},
         {0.05, 0.1, 7, 0, 0, 100, 75}},
        {"an arc through a box", {pnt(r, 0), pnt(0, r, 0, true), pnt(-r, 0)}, {0.025, 0.05, 1, 100, 900, 300, 1e6}},
        {"an arc larger than a half turn through a box",
         {pnt(r, 0), pnt(-h, h, 0, true), pnt(0, -r)},
         {0.025, 0.05, 2, -1e6, -1e6, -900, 0}},
        {"box beside the line", polyline(), {0.5, 1, 1, 20, 20, 30, 30}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet g;
        geoData_initGeoSet(g);
        const int l = geoData_addLayer(g);
        geoData_addElement(g, l, false, 1);
        geoData_setElemPoints(g, l, 0, c.pts, true);
        std::vector<std::array<double, 3>> want, got;
        const double len = geoData_getElemLength(g, l, 0);
        for (double k = 0; c.steps.first + k * c.steps.step < len; k += c.steps.every) {
            AtDist p{};
            ASSERT_TRUE(geoData_getPointAtDist(p.x, p.y, p.angle, p.seg, g, l, 0, c.steps.first + k * c.steps.step));
            if (p.x >= c.steps.xl && p.x <= c.steps.xh && p.y >= c.steps.yl && p.y <= c.steps.yh)
                want.push_back({p.x, p.y, p.angle});
        }
        geoData_forEachPointAtDistSteps(g, l, 0, c.steps, [&](double x, double y, double angle) {
            got.push_back({x, y, angle});
        });
        EXPECT_EQ(got, want);
        EXPECT_EQ(!want.empty(), c.someInBox);
    }
}

TEST(GeoDataMeasures, PieceBetweenDistances)
{
    auto piece = [](const TPntArray& pts, double from, double to) {
        TPntArray part = {pnt(99, 99)};
        geoData_getGeomPartByAlongDist(pts, part, from, to);
        std::vector<std::tuple<double, double, int>> r;
        for (const TPnt& p : part) r.emplace_back(std::round(p.x * 1e9) / 1e9, std::round(p.y * 1e9) / 1e9, p.seqIndex);
        return r;
    };
    using V = std::vector<std::tuple<double, double, int>>;
    EXPECT_EQ(piece(polyline(), 5, 15), (V{{5, 0, 0}, {10, 0, 0}, {10, 5, 0}}));
    EXPECT_EQ(piece(polyline(), 15, 5), piece(polyline(), 5, 15));
    EXPECT_EQ(piece(polyline(), -3, 5), (V{{0, 0, 0}, {5, 0, 0}}));
    EXPECT_EQ(piece(polyline(), 12, 100), (V{{10, 2, 0}, {10, 10, 0}}));
    EXPECT_EQ(piece(polyline(), 7, 7), V{});
    EXPECT_EQ(piece({}, 0, 5), V{});
    // Across parts: the start takes the part of the first copied point, the end that of the point before.
    const TPntArray twoParts = {pnt(0, 0), pnt(10, 0), pnt(20, 20, 1), pnt(20, 30, 1)};
    EXPECT_EQ(piece(twoParts, 5, 15), (V{{5, 0, 0}, {10, 0, 0}, {20, 20, 1}, {20, 25, 1}}));
    // From 0 on an arc: the first point stands in for the start.
    const V arcPiece = piece(halfCircleClockwise(), 0, kPi / 2);
    ASSERT_EQ(arcPiece.size(), 3u);
    EXPECT_EQ(arcPiece[0], (std::tuple<double, double, int>{0, 0, 0}));
    EXPECT_EQ(arcPiece[2], (std::tuple<double, double, int>{1, 1, 0}));

    TPntArray part;
    geoData_getGeomPartByAlongDist(polyline(), part, 5, 15);
    EXPECT_EQ(part.front().z, 0);
    EXPECT_FALSE(part.back().isArcPnt);
    EXPECT_EQ(part.back().elemIndex, 0);
}
