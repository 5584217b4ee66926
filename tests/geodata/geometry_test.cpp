// Plane geometry helpers and the point transformation.

#include <cmath>

#include "geodata/geodata.h"
#include "geodata/geometry.h"
#include "geodata/geotransform.h"
#include "geodata_testutil.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
// Tolerance for the angle, intersection and rotation checks; the circle, arc and transformation
// checks use the looser 1e-9 instead.
constexpr double kEps = 1e-12;
} // namespace

// The expected angles run counterclockwise from the positive x axis and stay in [0, 2π), so (1,
// -1) gives 7π/4 rather than -π/4. The zero vector is expected to give π/2, the same as straight
// up. Example: (2, -2√3) points π/3 below the axis and is expected as 5π/3.
TEST(GeoGeometry, DirectionAngles)
{
    struct Case {
        double dx, dy, expected;
    };
    const Case cases[] = {
        {0, 0, kPi / 2},  {0, -1, 3 * kPi / 2}, {-1, 0, kPi},          {1, -1, 7 * kPi / 4}, {1, 0, 0},
        {1, 1, kPi / 4},  {-1, 1, 3 * kPi / 4}, {-1, -1, 5 * kPi / 4}, {0, 5, kPi / 2},      {2, -2 * std::sqrt(3.0), 5 * kPi / 3},
    };
    for (const Case& c : cases) {
        // The message names the vector, so a failing case can be told apart in the output.
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        EXPECT_NEAR(geometry_getAngle(c.dx, c.dy), c.expected, kEps);
    }
}

TEST(GeoGeometry, AngleDifferencesAndMeans)
{
    // The difference is taken the shorter way round: 0.1 and 2π-0.1 are 0.2 apart across zero, not
    // 2π-0.2, and opposite directions give π.
    EXPECT_NEAR(geometry_getAngleDiff(0.1, 2 * kPi - 0.1), 0.2, kEps);
    EXPECT_NEAR(geometry_getAngleDiff(1, 2), 1, kEps);
    EXPECT_NEAR(geometry_getAngleDiff(0, kPi), kPi, kEps);

    // The mean follows the shorter arc, so 0.1 and -0.1 (written as 2π-0.1) average to 0, not π.
    EXPECT_NEAR(geometry_getMeanAngle(0.1, 2 * kPi - 0.1), 0, kEps);
    EXPECT_NEAR(geometry_getMeanAngle(1, 2), 1.5, kEps);
    EXPECT_NEAR(geometry_getMeanAngle(0.5, 2 * kPi - 0.1), 0.2, kEps);  // not normalised: may be small
    // Here the short arc runs from -0.5 to 0.1, so the mean comes back as -0.2 instead of being
    // wrapped to 2π-0.2.
    EXPECT_NEAR(geometry_getMeanAngle(0.1, 2 * kPi - 0.5), -0.2, kEps);

    // The third angle is tested against the arc from the first to the second, with the last
    // argument as tolerance; π lies outside the quarter arc from 0 to π/2.
    EXPECT_TRUE(geometry_isAngleBetween(0, kPi / 2, kPi / 4, 0.01));
    EXPECT_FALSE(geometry_isAngleBetween(0, kPi / 2, kPi, 0.01));
    EXPECT_TRUE(geometry_isAngleBetween(2 * kPi - 0.2, 0.2, 0.0, 0.01));  // across zero
    EXPECT_TRUE(geometry_isAngleBetween(0, kPi / 2, kPi / 2, 0.01));       // end included
}

TEST(GeoGeometry, BendTest)
{
    // A bend needs a real change of direction: a straight continuation is not one, and neither is
    // a leg of zero length, whether it is the first leg or the second.
    EXPECT_FALSE(geometry_isBend(0, 0, 1, 0, 2, 0));  // collinear
    EXPECT_FALSE(geometry_isBend(0, 0, 0, 0, 2, 0));  // zero-length leg
    EXPECT_FALSE(geometry_isBend(0, 0, 1, 0, 1, 0));
    EXPECT_TRUE(geometry_isBend(0, 0, 1, 0, 2, 1));
    // just is 0.1 degree in radians. The third point sits one unit beyond (1, 0) at 0.999 and at
    // 1.01 times that angle, so the bend threshold lies between the two.
    const double just = 0.1 * kPi / 180;
    EXPECT_FALSE(geometry_isBend(0, 0, 1, 0, 1 + std::cos(just * 0.999), std::sin(just * 0.999)));
    EXPECT_TRUE(geometry_isBend(0, 0, 1, 0, 1 + std::cos(just * 1.01), std::sin(just * 1.01)));
}

TEST(GeoGeometry, LineIntersection)
{
    double x, y;
    // The segments (0,0)-(2,0) and (1,-1)-(1,1) meet at (1, 0).
    geometry_intersectLines(0, 0, 2, 0, 1, -1, 1, 1, x, y);
    EXPECT_NEAR(x, 1, kEps);
    EXPECT_NEAR(y, 0, kEps);
    // Parallel lines have no crossing, and both outputs come back as NaN.
    geometry_intersectLines(0, 0, 1, 1, 5, 0, 6, 1, x, y);  // parallel
    EXPECT_TRUE(std::isnan(x) && std::isnan(y));
    // The result is the crossing of the infinite lines, here (10, 0), even though it lies outside
    // both point pairs.
    geometry_intersectLines(0, 0, 1, 0, 10, 5, 10, 6, x, y);  // beyond both segments
    EXPECT_NEAR(x, 10, kEps);
    EXPECT_NEAR(y, 0, kEps);
}

TEST(GeoGeometry, SegmentIntersectionTable)
{
    struct Case {
        const char* name;
        double c[8];
        bool crosses;
        double x, y;
    };
    const Case cases[] = {
        {"cross", {0, 0, 2, 2, 0, 2, 2, 0}, true, 1, 1},
        {"touch at end points", {0, 0, 1, 0, 1, 0, 1, 1}, true, 1, 0},
        {"T touch", {0, 0, 2, 0, 1, 0, 1, 3}, true, 1, 0},
        {"parallel", {0, 0, 1, 0, 0, 1, 1, 1}, false, 0, 0},
        {"collinear overlapping", {0, 0, 2, 0, 1, 0, 3, 0}, false, 0, 0},
        {"lines cross outside", {0, 0, 1, 0, 2, -1, 2, 1}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double* p = c.c;
        // -7 marks the outputs as unwritten, so the else branch can show that a false answer
        // leaves them alone.
        double x = -7, y = -7;
        // Collinear overlapping segments are expected to report no crossing, just like parallel
        // ones.
        EXPECT_EQ(geometry_intersectSegments(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], x, y), c.crosses);
        if (c.crosses) {
            EXPECT_NEAR(x, c.x, kEps);
            EXPECT_NEAR(y, c.y, kEps);
        } else {
            EXPECT_EQ(x, -7);  // outputs untouched
        }
        double bx = -7, by = -7;
        // The box variant must give the same answer for every case; what it writes on false is
        // checked separately below.
        EXPECT_EQ(geometry_intersectSegmentsInBox(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], bx, by), c.crosses);
        if (c.crosses) {
            EXPECT_NEAR(bx, c.x, kEps);
            EXPECT_NEAR(by, c.y, kEps);
        }
    }
    // The box test keeps the crossing of the lines even when it answers false, and 0, 0 when parallel.
    double x, y;
    // The first segment ends at x = 1, so the crossing of the lines at (2, 0) lies outside it, yet
    // it is still written to the outputs.
    EXPECT_FALSE(geometry_intersectSegmentsInBox(0, 0, 1, 0, 2, -1, 2, 1, x, y));
    EXPECT_NEAR(x, 2, kEps);
    EXPECT_NEAR(y, 0, kEps);
    EXPECT_FALSE(geometry_intersectSegmentsInBox(0, 0, 1, 0, 0, 1, 1, 1, x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(GeoGeometry, LinearSolve)
{
    long double X, Y;
    // The system 2X + Y = 5, X + 3Y = 10 has X = 1 and Y = 3. The two off-diagonal coefficients
    // are both 1, so this case does not pin down their order.
    EXPECT_TRUE(geometry_solveLinear2x2(2, 1, 1, 3, 5, 10, X, Y));
    EXPECT_NEAR(double(X), 1, kEps);
    EXPECT_NEAR(double(Y), 3, kEps);
    X = Y = 9;
    // The determinant 1·4 - 2·2 is 0, so the call fails and both outputs are set to zero,
    // overwriting the 9s.
    EXPECT_FALSE(geometry_solveLinear2x2(1, 2, 2, 4, 1, 1, X, Y));
    EXPECT_EQ(X, 0);
    EXPECT_EQ(Y, 0);
    // A determinant of 1e-17 is rejected as well, so nearly singular systems are treated as
    // singular.
    EXPECT_FALSE(geometry_solveLinear2x2(1e-9L, 0, 0, 1e-8L, 1, 1, X, Y));  // |det| = 1e-17
}

TEST(GeoGeometry, CirclesAndArcs)
{
    double cx, cy, r;
    // The circle through (0,0), (1,1) and (2,0) has centre (1, 0) and radius 1.
    geometry_getCircleFrom3Points(0, 0, 1, 1, 2, 0, cx, cy, r);
    EXPECT_NEAR(cx, 1, 1e-9);
    EXPECT_NEAR(cy, 0, 1e-9);
    EXPECT_NEAR(r, 1, 1e-9);
    // For collinear points the radius is 0 and the centre is (1, 1), which here is both the middle
    // point and the mean of the three points.
    geometry_getCircleFrom3Points(0, 0, 1, 1, 2, 2, cx, cy, r);  // collinear
    EXPECT_EQ(cx, 1);
    EXPECT_EQ(cy, 1);
    EXPECT_EQ(r, 0);

    double s, e, sweep;
    // From (1,0) over (0,1) to (-1,0) the arc runs counterclockwise: start 0, end π, sweep +π.
    // Taking the same points in reverse flips the sign of the sweep.
    geometry_getArcAngles(1, 0, 0, 1, -1, 0, s, e, sweep);
    EXPECT_NEAR(s, 0, 1e-9);
    EXPECT_NEAR(e, kPi, 1e-9);
    EXPECT_NEAR(sweep, kPi, 1e-9);
    geometry_getArcAngles(-1, 0, 0, 1, 1, 0, s, e, sweep);
    EXPECT_NEAR(sweep, -kPi, 1e-9);
    // Start (1,0), middle (0,-1), end (0,1): the arc must pass the middle point. So it goes
    // clockwise from 0 down through -π/2 to π/2, a sweep of -3π/2 rather than the short +π/2.
    geometry_getArcAngles(1, 0, 0, -1, 0, 1, s, e, sweep);  // three quarters clockwise... the long way
    EXPECT_NEAR(sweep, -3 * kPi / 2, 1e-9);
}

TEST(GeoGeometry, Rotations)
{
    double x = 2, y = 1;
    // Rotation is counterclockwise about (1, 1): the offset (1, 0) turns into (0, 1), so (2, 1)
    // becomes (1, 2).
    geometry_rotatePoint(x, y, 1, 1, kPi / 2);
    EXPECT_NEAR(x, 1, kEps);
    EXPECT_NEAR(y, 2, kEps);
    x = 1;
    y = 1;
    geometry_rotatePoint(x, y, 1, 1, 1.234);  // the centre stays
    EXPECT_NEAR(x, 1, kEps);
    EXPECT_NEAR(y, 1, kEps);
    double dx = 3, dy = 4;
    // The vector form rotates about the origin, so turning by π negates both components.
    geometry_rotateVector(dx, dy, kPi);
    EXPECT_NEAR(dx, -3, kEps);
    EXPECT_NEAR(dy, -4, kEps);
}

// ---- transformation ------------------------------------------------------------------------------------

TEST(GeoTransform, ForwardAndReverseExample)
{
    // Forward trace: (101,100) lies at (1,0) from the pivot (100,100). Scaling by 2 gives (2,0),
    // rotating by π/2 gives (0,2), adding the pivot back gives (100,102), and the offset (10,0)
    // gives (110,102).
    double x = 101, y = 100;
    geoTransform_transformPoint(x, y, false, 100, 100, 10, 0, 2, kPi / 2);
    EXPECT_NEAR(x, 110, 1e-9);
    EXPECT_NEAR(y, 102, 1e-9);
    // With the flag set, the steps run in reverse order with the inverted parameters. The offset
    // -10 comes first and gives (100,102), which is (0,2) from the pivot. Rotating by -π/2 gives
    // (2,0), scaling by 0.5 gives (1,0), and the result is (101,100) again.
    geoTransform_transformPoint(x, y, true, 100, 100, -10, 0, 0.5, -kPi / 2);
    EXPECT_NEAR(x, 101, 1e-9);
    EXPECT_NEAR(y, 100, 1e-9);
}

TEST(GeoTransform, SettingsFromLegendProperties)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    double px, py, ox, oy, s, a;
    // Without a pivot there is no transformation, whatever other keys say.
    g.slLegendProperties.setText(QStringLiteral("transformation_offsetx=5\ntransformation_scale=3\n"
                                                "transformation_angle=1"));
    EXPECT_FALSE(geoTransform_hasTransformation(g));
    // Without a transformation the getter reports the neutral values: pivot 0, offset 0, scale 1,
    // angle 0.
    geoTransform_getTransformation(g, px, py, ox, oy, s, a);
    EXPECT_EQ(px, 0);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(a, 0);

    // Key names match regardless of case, and a decimal comma is read like a point: 100,5 becomes
    // 100.5 and 0,5 becomes 0.5. The missing offsety key reads as 0.
    g.slLegendProperties.setText(QStringLiteral("Transformation_PivotX=100,5\ntransformation_pivoty=200.25\n"
                                                "transformation_offsetx=-3\ntransformation_scale=0\n"
                                                "transformation_angle=0,5"));
    EXPECT_TRUE(geoTransform_hasTransformation(g));
    // A lookup by an upper-case key returns the stored text as it is, without conversion.
    EXPECT_EQ(geoTransform_getLegendProperty(g, QStringLiteral("TRANSFORMATION_PIVOTY")), QStringLiteral("200.25"));
    geoTransform_getTransformation(g, px, py, ox, oy, s, a);
    EXPECT_EQ(px, 100.5);
    EXPECT_EQ(py, 200.25);
    EXPECT_EQ(ox, -3);
    EXPECT_EQ(oy, 0);
    EXPECT_EQ(s, 1);  // 0 counts as 1
    EXPECT_EQ(a, 0.5);

    // A negative scale falls back to 1, just like zero, while 2.5 is kept.
    g.slLegendProperties.setValue(QStringLiteral("transformation_scale"), QStringLiteral("-2"));
    geoTransform_getTransformation(g, px, py, ox, oy, s, a);
    EXPECT_EQ(s, 1);
    g.slLegendProperties.setValue(QStringLiteral("transformation_scale"), QStringLiteral("2.5"));
    geoTransform_getTransformation(g, px, py, ox, oy, s, a);
    EXPECT_EQ(s, 2.5);
}

TEST(GeoTransform, LayerPointsFollowTheSetAndLayerFlags)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = geoData_addLayer(g);
    g.slLegendProperties.setText(QStringLiteral("transformation_pivotx=100\ntransformation_pivoty=100\n"
                                                "transformation_offsetx=10\ntransformation_scale=2\n"
                                                "transformation_angle=1.5707963267948966"));
    // The properties repeat the parameters of the previous test, with the angle π/2 written out.
    // Once the set flag and the layer flag are both on, untransforming (110, 102) should give
    // (101, 100).
    double x = 110, y = 102;
    geoTransform_untransformLayerPoint(g, l, x, y);  // set not transformed: unchanged
    EXPECT_EQ(x, 110);
    g.isTransformed = true;
    geoTransform_untransformLayerPoint(g, l, x, y);  // layer not enabled: unchanged
    EXPECT_EQ(x, 110);
    g.aLayers[0].isTransformEnabled = true;
    geoTransform_untransformLayerPoint(g, l, x, y);
    EXPECT_NEAR(x, 101, 1e-9);
    EXPECT_NEAR(y, 100, 1e-9);
    // Transforming back reproduces the input, so the two layer calls undo each other.
    geoTransform_transformLayerPoint(g, l, x, y);
    EXPECT_NEAR(x, 110, 1e-9);
    EXPECT_NEAR(y, 102, 1e-9);
    // Only one layer was added, so index 7 names no layer.
    geoTransform_transformLayerPoint(g, 7, x, y);  // bad layer: unchanged
    EXPECT_NEAR(x, 110, 1e-9);
}
