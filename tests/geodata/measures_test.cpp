// Lengths with arcs, the point at a distance and the piece between two distances.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "geodata/geodata.h"
#include "geodata/geoqueries.h"
#include "geodata/postload.h"
#include "geodata_testutil.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Two legs of 10 each, so the length is 20 and the corner lies at distance 10.
TPntArray polyline()  // (0,0)-(10,0)-(10,10)
{
    return {pnt(0, 0), pnt(10, 0), pnt(10, 10)};
}

// The arc flag on the middle point bends the line into a half circle of radius 1 around (1,0), so
// its length is π. Going up and over from left to right makes it clockwise.
TPntArray halfCircleClockwise()  // over the top from (0,0) to (2,0)
{
    return {pnt(0, 0), pnt(1, 1, 0, true), pnt(2, 0)};
}

// Holds what the along-distance lookup reports: whether the distance lies on the line, the point,
// its direction in radians, and seg, the index of the point that begins the segment holding it (-1
// when nothing is found).
struct AtDist {
    bool found;
    double x, y, angle;
    int seg;
};

AtDist at(const TPntArray& pts, double dist)
{
    // r{} zero-fills the fields, so every field has a defined value whatever the lookup writes.
    AtDist r{};
    r.found = geoData_getPointAtDistInArray(r.x, r.y, r.angle, r.seg, pts, dist);
    return r;
}

} // namespace

// Checks geoData_getLength against lengths worked out by hand. It then checks
// geoData_getElemLength on the same half circle stored as an element of a layer.
TEST(GeoDataMeasures, Lengths)
{
    struct Case {
        const char* name;
        TPntArray pts;
        double length;
    };
    // The quarter arc has radius 1, so π/2 plus the 2-long leg from (0,1) to (0,3). The parts case
    // is 1 for (0,0)-(1,0) plus 2 for (5,5)-(5,7), and the jump between parts adds nothing. A
    // middle point on the chord spans no circle, so its legs 1+2 count. An arc flag on the last
    // point has no following point, leaving the plain 5 of a 3-4-5 triangle.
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
    // The same half circle goes through a layer: an element gets its geometry from
    // geoData_setElemPoints and is measured by geoData_getElemLength.
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = geoData_addLayer(g);
    geoData_addElement(g, l, false, 1);
    geoData_setElemPoints(g, l, 0, halfCircleClockwise(), true);
    EXPECT_NEAR(geoData_getElemLength(g, l, 0), kPi, 1e-9);
}

// Walks the 20-long polyline. A distance on the corner belongs to the later leg, so its direction
// is π/2 (straight up) and seg is 1.
TEST(GeoDataMeasures, PointAtDistanceOnAPolyline)
{
    const TPntArray pts = polyline();
    AtDist r = at(pts, 10);  // on the vertex: the later segment
    EXPECT_TRUE(r.found);
    EXPECT_NEAR(r.x, 10, 1e-12);
    EXPECT_NEAR(r.y, 0, 1e-12);
    EXPECT_NEAR(r.angle, kPi / 2, 1e-12);
    EXPECT_EQ(r.seg, 1);
    // 15 is 5 along the second leg from (10,0), which gives (10,5).
    r = at(pts, 15);
    EXPECT_TRUE(r.found);
    EXPECT_NEAR(r.x, 10, 1e-12);
    EXPECT_NEAR(r.y, 5, 1e-12);
    // Distance 0 is the start of the first leg, heading along +x, and the angle is compared
    // exactly.
    r = at(pts, 0);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.seg, 0);
    EXPECT_EQ(r.angle, 0);
    // 25 lies past the length 20: nothing is found and seg is set to -1.
    r = at(pts, 25);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.seg, -1);
    // A negative distance is not on the line either.
    r = at(pts, -1);
    EXPECT_FALSE(r.found);

    // geoData_getPointAtDist reads the element's stored points and must agree with the array form
    // at 15. Element index 3 does not exist in the layer, so the lookup returns false.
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
    // Clockwise from angle π around (1,0), a walk of π/4 reaches angle 3π/4, which is (1−√½, √½).
    // The clockwise tangent there is 3π/4 − π/2 = π/4.
    EXPECT_TRUE(r.found);
    EXPECT_NEAR(r.x, 1 - std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.y, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.angle, kPi / 4, 1e-12);
    EXPECT_EQ(r.seg, 0);
    // 3π/4 lies past the middle point at π/2. The position is at angle π/4, which is (1+√½, √½),
    // and its tangent is π/4 − π/2 = −π/4. The segment now starts at the middle point, index 1.
    r = at(halfCircleClockwise(), 3 * kPi / 4);
    EXPECT_NEAR(r.x, 1 + std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.angle, -kPi / 4, 1e-12);
    EXPECT_EQ(r.seg, 1);  // past the middle point
    // Counter-clockwise.
    r = at({pnt(2, 0), pnt(1, 1, 0, true), pnt(0, 0)}, kPi / 4);
    // Counter-clockwise from (2,0) at angle 0, the same π/4 lands at (1+√½, √½) with the tangent
    // π/4 + π/2 = 3π/4.
    EXPECT_NEAR(r.x, 1 + std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.y, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(r.angle, 3 * kPi / 4, 1e-12);
    // The start of an arc is not on it (the distance must lie beyond what was walked).
    EXPECT_FALSE(at(halfCircleClockwise(), 0).found);
    // A collinear "arc" is walked along its legs.
    r = at({pnt(0, 0), pnt(1, 0, 0, true), pnt(3, 0)}, 2);
    // Distance 2 lies 1 into the second leg (1,0)-(3,0), which gives x = 2 and seg 1.
    EXPECT_TRUE(r.found);
    EXPECT_NEAR(r.x, 2, 1e-12);
    EXPECT_EQ(r.seg, 1);
    // Parts: the gap between them has no length.
    r = at({pnt(0, 0), pnt(1, 0), pnt(5, 5, 1), pnt(5, 7, 1)}, 1.5);
    // 1.5 passes the first part's length of 1. The remaining 0.5 runs up from (5,5) on the segment
    // starting at index 2.
    EXPECT_NEAR(r.x, 5, 1e-12);
    EXPECT_NEAR(r.y, 5.5, 1e-12);
    EXPECT_EQ(r.seg, 2);
}

// For each case, builds the expected list by calling geoData_getPointAtDist at the stepped
// distances and keeping the points inside the box. That list must equal exactly what
// geoData_forEachPointAtDistSteps reports through its callback.
TEST(GeoDataMeasures, PointsAtDistanceStepsAreThePointsAtThoseDistances)
{
    // Radius 1000, and h = r·√½ puts the three-quarter arc's middle point at 135°, between its
    // start at 0° and its end at 270°.
    const double r = 1000, h = std::sqrt(0.5) * r;
    struct Case {
        const char* name;
        TPntArray pts;
        TDistSteps steps;
        // Set to false only for the box that lies beside the line, where no point may be reported.
        bool someInBox = true;
    };
    // A box of ±1e9 holds every point of these lines, so only the distances select.
    const double all = 1e9;
    // The last two cases hold a point with a NaN or infinite coordinate. The stepping must pass
    // over it the same way the single lookup does.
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
        {"a point that is no place between two legs",
         {pnt(0, 0), pnt(std::numeric_limits<double>::quiet_NaN(), 3), pnt(10, 0), pnt(10, 10)},
         {0, 2.5, 1, -all, -all, all, all}},
        {"a point that is no place before an arc",
         {pnt(0, 0), pnt(std::numeric_limits<double>::infinity(), 0), pnt(1, 1, 0, true), pnt(2, 0)},
         {0.1, 0.3, 1, -all, -all, all, all}},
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
        // k counts steps and advances by `every`, so with every = 3 the distances are first, first
        // + 3·step, first + 6·step, and so on, as long as they stay below the element's length.
        for (double k = 0; c.steps.first + k * c.steps.step < len; k += c.steps.every) {
            AtDist p{};
            // Every stepped distance lies before the length, so each one must be found; ASSERT
            // stops the case otherwise.
            ASSERT_TRUE(geoData_getPointAtDist(p.x, p.y, p.angle, p.seg, g, l, 0, c.steps.first + k * c.steps.step));
            if (p.x >= c.steps.xl && p.x <= c.steps.xh && p.y >= c.steps.yl && p.y <= c.steps.yh)
                want.push_back({p.x, p.y, p.angle});
        }
        geoData_forEachPointAtDistSteps(g, l, 0, c.steps, [&](double x, double y, double angle) {
            got.push_back({x, y, angle});
        });
        // Exact equality: the stepping must yield the same doubles as the single lookup, not
        // merely close ones.
        EXPECT_EQ(got, want);
        // Guards against a case passing only because both lists are empty.
        EXPECT_EQ(!want.empty(), c.someInBox);
    }
}

TEST(GeoDataMeasures, PieceBetweenDistances)
{
    auto piece = [](const TPntArray& pts, double from, double to) {
        // The output starts with a stray point. Since no expected result contains (99,99), the
        // call must replace the array's contents rather than append to them.
        TPntArray part = {pnt(99, 99)};
        geoData_getGeomPartByAlongDist(pts, part, from, to);
        std::vector<std::tuple<double, double, int>> r;
        // Rounding to 1e-9 lets exact tuple comparison absorb rounding in the cut points.
        for (const TPnt& p : part) r.emplace_back(std::round(p.x * 1e9) / 1e9, std::round(p.y * 1e9) / 1e9, p.seqIndex);
        return r;
    };
    using V = std::vector<std::tuple<double, double, int>>;
    // 5 to 15 gives the cut point (5,0), the corner (10,0) and the cut point (10,5), all in part
    // 0.
    EXPECT_EQ(piece(polyline(), 5, 15), (V{{5, 0, 0}, {10, 0, 0}, {10, 5, 0}}));
    // Reversed distances yield the same piece.
    EXPECT_EQ(piece(polyline(), 15, 5), piece(polyline(), 5, 15));
    // A negative start is clamped to the line's first point (0,0).
    EXPECT_EQ(piece(polyline(), -3, 5), (V{{0, 0, 0}, {5, 0, 0}}));
    // 12 lies 2 up the second leg, and an end past 20 stops at the last point (10,10).
    EXPECT_EQ(piece(polyline(), 12, 100), (V{{10, 2, 0}, {10, 10, 0}}));
    // An empty range and an empty line both give an empty piece.
    EXPECT_EQ(piece(polyline(), 7, 7), V{});
    EXPECT_EQ(piece({}, 0, 5), V{});
    // Across parts: the start takes the part of the first copied point, the end that of the point before.
    const TPntArray twoParts = {pnt(0, 0), pnt(10, 0), pnt(20, 20, 1), pnt(20, 30, 1)};
    // 15 lies 5 past the first part's length of 10, which puts the end at (20,25) on the second
    // part; the gap between the parts has no length.
    EXPECT_EQ(piece(twoParts, 5, 15), (V{{5, 0, 0}, {10, 0, 0}, {20, 20, 1}, {20, 25, 1}}));
    // From 0 on an arc: the first point stands in for the start.
    const V arcPiece = piece(halfCircleClockwise(), 0, kPi / 2);
    // Three points: the start (0,0), the middle point (1,1) copied whole, and the end at π/2,
    // which on this circle is also (1,1).
    ASSERT_EQ(arcPiece.size(), 3u);
    EXPECT_EQ(arcPiece[0], (std::tuple<double, double, int>{0, 0, 0}));
    EXPECT_EQ(arcPiece[2], (std::tuple<double, double, int>{1, 1, 0}));

    // Without the stray point, the fields of the copied points are checked: z is 0, the end
    // carries no arc flag, and elemIndex is 0.
    TPntArray part;
    geoData_getGeomPartByAlongDist(polyline(), part, 5, 15);
    EXPECT_EQ(part.front().z, 0);
    EXPECT_FALSE(part.back().isArcPnt);
    EXPECT_EQ(part.back().elemIndex, 0);
}

namespace {

// A line of an optional straight lead-in, a counter-clockwise circular arc and a straight leg, both legs
// along the arc's tangent; mirrored at the x axis it is the same line on a clockwise arc. Along-distances
// and the expected points, segments and pieces are worked out from the circle itself.
struct ArcLine {
    // startDeg is the arc's first angle on the circle and sweepDeg its turn. middleFraction is the
    // share of the arc walked before the middle point, and leadIn is the length of the straight
    // leg before the arc (0 for none).
    double startDeg, sweepDeg, middleFraction, leadIn;
    // Centre (3,−2), radius 2.5 and the 2-long leg after the arc are the same for every line.
    static constexpr double cx = 3, cy = -2, r = 2.5, legOut = 2;

    double theta0() const { return startDeg * kPi / 180; }
    double sweep() const { return sweepDeg * kPi / 180; }
    double arcLength() const { return r * sweep(); }
    double length() const { return leadIn + arcLength() + legOut; }
    int arcStart() const { return leadIn > 0 ? 1 : 0; } // index of the arc's first point

    // The point, its direction and its segment at an along-distance, counter-clockwise.
    AtDist expectedAt(double d) const
    {
        // On the lead-in, the counter-clockwise tangent at t0 is (−sin t0, cos t0). Stepping
        // `back` against it adds back·(sin t0, −cos t0) to the arc's start, and the direction is
        // t0 + π/2.
        const double t0 = theta0(), t1 = t0 + sweep();
        if (d <= leadIn) {
            const double back = leadIn - d;
            return {true, cx + r * std::cos(t0) + back * std::sin(t0), cy + r * std::sin(t0) - back * std::cos(t0),
                    t0 + kPi / 2, 0};
        }
        if (d <= leadIn + arcLength()) {
            // On the arc the angle advances by walked / r radians; for example, r = 2.5 and walked
            // = 1.25 turn it by 0.5.
            const double walked = d - leadIn, t = t0 + walked / r;
            const bool pastMiddle = walked >= middleFraction * arcLength() - 1e-9; // the middle point too
            return {true, cx + r * std::cos(t), cy + r * std::sin(t), t + kPi / 2, arcStart() + (pastMiddle ? 1 : 0)};
        }
        // Past the arc the point runs along the end tangent (−sin t1, cos t1). Its segment starts
        // at the arc's end point, index arcStart() + 2.
        const double on = d - leadIn - arcLength();
        return {true, cx + r * std::cos(t1) - on * std::sin(t1), cy + r * std::sin(t1) + on * std::cos(t1),
                t1 + kPi / 2, arcStart() + 2};
    }

    // Builds the line's own points from expectedAt: the optional lead-in start, the arc start, the
    // flagged middle point, the arc end and the leg end. Clockwise mirrors y, which reverses the
    // turn but changes no length.
    TPntArray points(bool clockwise) const
    {
        const double s = clockwise ? -1 : 1;
        TPntArray pts;
        auto add = [&](const AtDist& a, bool arc) { pts.push_back(pnt(a.x, s * a.y, 0, arc)); };
        if (leadIn > 0)
            add(expectedAt(0), false);
        add(expectedAt(leadIn), false);
        add(expectedAt(leadIn + middleFraction * arcLength()), true);
        add(expectedAt(leadIn + arcLength()), false);
        add(expectedAt(length()), false);
        return pts;
    }

    // The piece copies whole points only: the arc stays an arc in it when its middle point lies inside
    // the piece, else the piece runs along the chord of what it covers of the arc.
    double expectedPieceLength(double from, double to) const
    {
        // u..v is the stretch of the arc that lies inside [from, to]. When it is empty, the piece
        // is straight and exactly to − from long.
        const double u = std::max(from, leadIn), v = std::min(to, leadIn + arcLength());
        if (!(u < v))
            return to - from;
        // The middle point, and with it the arc, stays only when from lies before it and to lies
        // past it, as read from the segments of the two ends.
        const bool keepsArc = expectedAt(from).seg <= arcStart() && expectedAt(to).seg > arcStart();
        // Otherwise the covered stretch becomes its chord 2r·sin(θ/2) with θ = (v − u)/r. For
        // example, v − u = r·π/2 gives 2r·sin(π/4) ≈ 1.414r.
        const double covered = keepsArc ? v - u : 2 * r * std::sin((v - u) / (2 * r));
        // The straight shares keep their length; only the arc's share is swapped for what replaces
        // it.
        return to - from - (v - u) + covered;
    }
};

double angleGap(double a, double b) // a − b folded into (−π, π]
{
    // fmod keeps the sign of a − b, so d lies in (−2π, 2π) and one shift either way brings it into
    // range. For example, 7π/4 becomes −π/4.
    double d = std::fmod(a - b, 2 * kPi);
    if (d > kPi)
        d -= 2 * kPi;
    if (d <= -kPi)
        d += 2 * kPi;
    return d;
}

std::vector<ArcLine> arcLines()
{
    // 3 sweeps × 3 middle positions × 2 starts × 2 lead-ins give 36 lines. Sweeps past a half turn
    // and off-centre middle points test arcs whose middle point is not the arc's midpoint.
    std::vector<ArcLine> lines;
    for (double sweep : {90.0, 180.0, 270.0})
        for (double middle : {0.5, 1.0 / 6, 0.8})
            for (double start : {20.0, 300.0})
                for (double leadIn : {0.0, 1.0})
                    lines.push_back({start, sweep, middle, leadIn});
    return lines;
}

std::string describe(const ArcLine& l, bool clockwise)
{
    // Names the line in SCOPED_TRACE output, so a failure shows which of the 72 variants broke.
    std::ostringstream s;
    s << (clockwise ? "clockwise " : "counter-clockwise ") << l.sweepDeg << " degrees from " << l.startDeg
      << ", middle point at " << l.middleFraction << ", lead-in " << l.leadIn;
    return s.str();
}

} // namespace

TEST(GeoDataMeasures, PointAtDistanceOnArcsOfEitherTurn)
{
    // For each line and turn, compares each lookup with the value worked out from the circle.
    // Clockwise results are compared mirrored in y and in the angle.
    for (const ArcLine& line : arcLines()) {
        const double A = line.arcLength(), L0 = line.leadIn;
        // Includes the middle point's own fraction, where the segment index changes.
        const double fractions[] = {0.02, 0.1, 0.25, line.middleFraction, 0.4, 0.5, 0.6, 0.75, 0.9, 0.98};
        std::vector<double> dists;
        for (double f : fractions)
            dists.push_back(L0 + f * A);
        // 1.5 past the arc lies on the 2-long leg, and L0/2 lies on the lead-in when there is one.
        dists.push_back(L0 + A + 1.5);
        if (L0 > 0)
            dists.push_back(L0 / 2);
        for (bool clockwise : {false, true}) {
            SCOPED_TRACE(describe(line, clockwise));
            const TPntArray pts = line.points(clockwise);
            EXPECT_NEAR(geoData_getLength(pts), line.length(), 1e-9);
            const double s = clockwise ? -1 : 1;
            for (double d : dists) {
                SCOPED_TRACE("at " + std::to_string(d));
                const AtDist want = line.expectedAt(d), got = at(pts, d);
                EXPECT_TRUE(got.found);
                EXPECT_NEAR(got.x, want.x, 1e-9);
                EXPECT_NEAR(got.y, s * want.y, 1e-9);
                // Angles are compared modulo 2π, because the lookup and the formula may differ by
                // a whole turn. Mirroring turns an angle a into −a.
                EXPECT_NEAR(angleGap(got.angle, s * want.angle), 0, 1e-9);
                EXPECT_EQ(got.seg, want.seg);
            }
        }
    }
}

TEST(GeoDataMeasures, PiecesOfArcsOfEitherTurn)
{
    // Cuts pieces that cross the lead-in, the arc and the leg. It checks the copied points, their
    // arc flags, and the piece length against expectedPieceLength.
    for (const ArcLine& line : arcLines()) {
        const double A = line.arcLength(), L0 = line.leadIn, end = line.length();
        const std::pair<double, double> pieces[] = {
            {L0 + 0.25 * A, L0 + 0.75 * A},
            {L0 + 0.1 * A, L0 + 0.4 * A},
            {L0 + 0.6 * A, L0 + 0.9 * A},
            {L0 + 0.6 * A, L0 + A + 1},
            {L0 + 0.05 * A, L0 + A + 1},
            {L0 / 2, L0 + 0.3 * A},
            {0, L0 + 0.7 * A},
            {L0 + 0.3 * A, end},
            {L0 + 0.95 * A, L0 + A + 0.5},
        };
        for (bool clockwise : {false, true}) {
            SCOPED_TRACE(describe(line, clockwise));
            const TPntArray pts = line.points(clockwise);
            const double s = clockwise ? -1 : 1;
            for (const auto& [from, to] : pieces) {
                // Skips any range that is empty or reversed.
                if (!(from < to))
                    continue;
                SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
                TPntArray part;
                geoData_getGeomPartByAlongDist(pts, part, from, to);
                // The start, the points of the line between the two distances, the end.
                const AtDist a = line.expectedAt(from), b = line.expectedAt(to);
                // The expected piece is the start cut, then each line point from the one after the
                // start's segment up to the one that begins the end's segment, then the end cut.
                TPntArray want = {pnt(a.x, s * a.y)};
                for (int i = a.seg + 1; i <= b.seg; ++i)
                    want.push_back(pts[size_t(i)]);
                want.push_back(pnt(b.x, s * b.y));
                EXPECT_EQ(part.size(), want.size());
                // Stops on a size mismatch so the loop below does not index past part.
                if (part.size() != want.size())
                    continue;
                for (size_t i = 0; i < want.size(); ++i) {
                    EXPECT_NEAR(part[i].x, want[i].x, 1e-9) << "point " << i;
                    EXPECT_NEAR(part[i].y, want[i].y, 1e-9) << "point " << i;
                    EXPECT_EQ(part[i].isArcPnt, want[i].isArcPnt) << "point " << i;
                }
                // The piece's length shows whether the arc survived as an arc or became a chord.
                EXPECT_NEAR(geoData_getLength(part), line.expectedPieceLength(from, to), 1e-9);
            }
        }
    }
}

TEST(GeoDataMeasures, PieceOfAClockwiseQuarterArcAndItsLeg)
{
    // A clockwise quarter arc of radius 1 from (1,0) to (0,−1), then 2 straight down.
    const TPntArray pts = {pnt(1, 0), pnt(std::sqrt(0.5), -std::sqrt(0.5), 0, true), pnt(0, -1), pnt(0, -3)};
    TPntArray part;
    // The arc is π/2 ≈ 1.571 long, so 2.5 lies 0.93 down the leg from (0,−1).
    geoData_getGeomPartByAlongDist(pts, part, 1.0, 2.5);
    // From 1.0 (past the middle point) the piece takes the chord to the arc's end, then 0.93 of the leg.
    ASSERT_EQ(part.size(), 3u);
    // Walking 1.0 clockwise on the unit circle from angle 0 reaches angle −1, which is (cos 1,
    // −sin 1).
    EXPECT_NEAR(part[0].x, std::cos(1.0), 1e-12);
    EXPECT_NEAR(part[0].y, -std::sin(1.0), 1e-12);
    EXPECT_NEAR(part[1].x, 0, 1e-12);
    EXPECT_NEAR(part[1].y, -1, 1e-12);
    EXPECT_NEAR(part[2].x, 0, 1e-12);
    EXPECT_NEAR(part[2].y, -1 - (2.5 - kPi / 2), 1e-12);
    // The chord over the remaining π/2 − 1 radians, 2·sin((π/2 − 1)/2), plus the part of the leg.
    EXPECT_NEAR(geoData_getLength(part), 2 * std::sin((kPi / 2 - 1) / 2) + 2.5 - kPi / 2, 1e-12);
}

TEST(GeoDataMeasures, PointsThatAreNoPlaceAreLeftOut)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        TPntArray pts;
    };
    const Case cases[] = {
        {"NaN vertex in a polyline", {pnt(0, 0), pnt(10, 0), pnt(nan, nan), pnt(10, 10), pnt(0, 10)}},
        {"only x is NaN", {pnt(0, 0), pnt(nan, 5), pnt(10, 0), pnt(10, 10)}},
        {"infinite vertex", {pnt(0, 0), pnt(10, 0), pnt(inf, inf), pnt(10, 10)}},
        {"minus infinite y", {pnt(0, 0), pnt(5, -inf), pnt(10, 0), pnt(10, 4)}},
        {"first and last are NaN", {pnt(nan, nan), pnt(0, 0), pnt(10, 0), pnt(10, 10), pnt(nan, 1)}},
        {"closed ring", {pnt(0, 0), pnt(10, 0), pnt(nan, nan), pnt(10, 10), pnt(0, 10), pnt(0, 0)}},
        {"before an arc's middle point", {pnt(0, 0), pnt(nan, nan), pnt(1, 1, 0, true), pnt(2, 0), pnt(2, 5)}},
        {"between an arc's middle and end", {pnt(0, 0), pnt(1, 1, 0, true), pnt(inf, 0), pnt(2, 0), pnt(2, -3)}},
        {"the arc's middle point itself", {pnt(0, 0), pnt(nan, nan, 0, true), pnt(2, 0), pnt(2, 3)}},
        {"at a change of part", {pnt(0, 0), pnt(5, 0), pnt(nan, nan, 1), pnt(5, 5, 1), pnt(5, 9, 1)}},
        {"several in a row", {pnt(0, 0), pnt(nan, nan), pnt(inf, -inf), pnt(nan, 3), pnt(3, 4), pnt(3, 8)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same line without those points; clean[k] is pts[index[k]].
        TPntArray clean;
        std::vector<int> index;
        // std::isfinite rejects NaN and ±infinity alike, and index records where each kept point
        // came from.
        for (size_t i = 0; i < c.pts.size(); ++i)
            if (std::isfinite(c.pts[i].x) && std::isfinite(c.pts[i].y)) {
                clean.push_back(c.pts[i]);
                index.push_back(int(i));
            }
        const double L = geoData_getLength(clean);
        // Guards that each case still has a real line once cleaned.
        ASSERT_GT(L, 0);
        // EXPECT_EQ, not NEAR: the bad points must add nothing, not even rounding.
        EXPECT_EQ(geoData_getLength(c.pts), L);

        TGeoSet g;
        geoData_initGeoSet(g);
        const int l = geoData_addLayer(g);
        geoData_addElement(g, l, false, 1);
        geoData_setElemPoints(g, l, 0, c.pts, true);
        EXPECT_EQ(geoData_getElemLength(g, l, 0), L);
        // The element's extent and the set's extent must both be the min/max of the finite points
        // only.
        geoData_updateElemExtent(g, l, 0, true);
        double xl, yl, xh, yh;
        geoData_getExtent(g, xl, yl, xh, yh, false, false);
        const TElement& e = g.aLayers[size_t(l)].aElements[0];
        std::vector<double> xs, ys;
        for (const TPnt& p : clean) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
        const auto [cxl, cxh] = std::minmax_element(xs.begin(), xs.end());
        const auto [cyl, cyh] = std::minmax_element(ys.begin(), ys.end());
        EXPECT_EQ((std::vector<double>{e.xl, e.yl, e.xh, e.yh}), (std::vector<double>{*cxl, *cyl, *cxh, *cyh}));
        EXPECT_EQ((std::vector<double>{xl, yl, xh, yh}), (std::vector<double>{*cxl, *cyl, *cxh, *cyh}));

        for (double f : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 1.0}) {
            SCOPED_TRACE("at " + std::to_string(f) + " of the length");
            const AtDist want = at(clean, f * L), got = at(c.pts, f * L);
            EXPECT_EQ(got.found, want.found);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.angle, want.angle);
            // Segment indices refer to the full array, so the clean index maps back through index;
            // -1 stays -1.
            EXPECT_EQ(got.seg, want.seg < 0 ? -1 : index[size_t(want.seg)]);
            double x, y, a;
            int seg;
            // The element lookup must match the cleaned array's result too.
            EXPECT_EQ(geoData_getPointAtDist(x, y, a, seg, g, l, 0, f * L), want.found);
            EXPECT_EQ(x, want.x);
            EXPECT_EQ(y, want.y);
        }
        // Pieces at four fractions of the length must equal, point for point, those of the cleaned
        // line.
        for (const auto& [from, to] : {std::pair{0.2, 0.6}, {0.0, 0.5}, {0.45, 1.0}, {0.0, 1.0}}) {
            SCOPED_TRACE("piece from " + std::to_string(from) + " to " + std::to_string(to));
            TPntArray want, got;
            geoData_getGeomPartByAlongDist(clean, want, from * L, to * L);
            geoData_getGeomPartByAlongDist(c.pts, got, from * L, to * L);
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(got, want);
        }
    }
}
