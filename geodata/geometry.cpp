/*
 * Computes plane geometry in double, with intersection determinants and parameters formed in long
 * double. Direction angles come from the atan of the absolute slope, mapped by quadrant. Angle
 * differences, betweenness, bisectors and the bend test are built on those angles. The circle
 * through three points is the crossing of two perpendicular bisectors, found with the line
 * intersection, and arc angles are measured from that centre.
 */
#include "geodata/geometry.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using LD = long double;

double radToDeg(double r) { return r * 180.0 / kPi; }

// The determinant shared by the line and segment intersections.
LD crossDet(LD x1, LD y1, LD x2, LD y2, LD x3, LD y3, LD x4, LD y4)
{
    return (x1 * y4 + x4 * y2 + x2 * y3 + x3 * y1) - (x4 * y1 + x1 * y3 + x3 * y2 + x2 * y4);
}

// Numerator of the parameter on line/segment B.
LD paramB(LD x1, LD y1, LD x2, LD y2, LD x3, LD y3)
{
    return x3 * y1 + x2 * y3 + x1 * y2 - x2 * y1 - x3 * y2 - x1 * y3;
}

bool inClosedRange(double v, double a, double b)
{
    return a <= b ? (v >= a && v <= b) : (v >= b && v <= a);
}

} // namespace

// The quadrant maps the reference angle, so (-1, 1) gives pi - pi/4 = 3pi/4 and (1, -1) gives 2pi
// - pi/4 = 7pi/4; dx == 0 avoids the division and picks straight up or down.
double geometry_getAngle(double dx, double dy)
{
    double a;
    if (dx > 0) {
        const double q = std::fabs(dy) / std::fabs(dx);
        if (dy > 0)
            a = std::atan(q);
        else if (dy == 0)
            a = 0;
        else
            a = kTwoPi - std::atan(q);
    } else if (dx < 0) {
        const double q = std::fabs(dy) / std::fabs(dx);
        if (dy > 0)
            a = kPi - std::atan(q);
        else if (dy == 0)
            a = kPi;
        else
            a = kPi + std::atan(q);
    } else {
        a = dy >= 0 ? kPi / 2 : 3 * kPi / 2;
    }
    if (a > kTwoPi)
        a -= kTwoPi;
    else if (a < 0)
        a += kTwoPi;
    return a;
}

// For angles in [0, 2pi) the raw difference is below 2pi, and replacing anything above pi by 2pi
// minus it lands in [0, pi]: 0.1 and 6.2 give 6.1, then about 0.183.
double geometry_getAngleDiff(double angle1, double angle2)
{
    double d = std::fabs(angle1 - angle2);
    if (d > kPi) d = kTwoPi - d;
    if (d > kPi) d = kTwoPi - d;
    return d;
}

// On the shorter arc the two part differences add up to the whole; off it they add up to more,
// e.g. 0 and pi/2 with angle pi give 3pi/2 against pi/2. The test is strict, so a zero tolerance
// never gives true.
bool geometry_isAngleBetween(double angle1, double angle2, double angle, double toleranceDegrees)
{
    const double whole = geometry_getAngleDiff(angle1, angle2);
    const double parts = geometry_getAngleDiff(angle1, angle) + geometry_getAngleDiff(angle2, angle);
    return radToDeg(std::fabs(whole - parts)) < toleranceDegrees;
}

// When the two straddle 0 the plain average points the other way, so the opposite direction is
// taken: 0.1 and 6.1 average 3.1, which is 3.0 from angle1, while 3.1 - pi is about 0.14 from it.
double geometry_getMeanAngle(double angle1, double angle2)
{
    const double m = (angle1 + angle2) / 2;
    if (geometry_getAngleDiff(m - kPi, angle1) < geometry_getAngleDiff(m, angle1)) return m - kPi;
    return m;
}

bool geometry_isBend(double x1, double y1, double x2, double y2, double x3, double y3)
{
    const double l1 = std::hypot(x2 - x1, y2 - y1);
    const double l2 = std::hypot(x3 - x2, y3 - y2);
    if (!(l1 > 0) || !(l2 > 0)) return false;
    const double d = geometry_getAngleDiff(geometry_getAngle(x2 - x1, y2 - y1), geometry_getAngle(x3 - x2, y3 - y2));
    return radToDeg(d) > 0.1;
}

void geometry_intersectLines(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                             double y4, double& x, double& y)
{
    x = kNaN;
    y = kNaN;
    const LD d = crossDet(x1, y1, x2, y2, x3, y3, x4, y4);
    // Only an exact zero counts as parallel; the NaN outputs set above are then left as they are.
    if (d == 0) return;
    const LD t = paramB(x1, y1, x2, y2, x3, y3) / d;
    x = double(x3 + t * (LD(x4) - x3));
    y = double(y3 + t * (LD(y4) - y3));
}

void geometry_getCircleFrom3Points(double x1, double y1, double x2, double y2, double x3, double y3, double& cx,
                                   double& cy, double& radius)
{
    // Each bisector is given by the chord's midpoint and a second point along the chord's
    // direction turned by pi/2; only the line matters, not the length 10.
    const double mx12 = (x1 + x2) / 2, my12 = (y1 + y2) / 2;
    const double a12 = geometry_getAngle(x2 - x1, y2 - y1) + kPi / 2;
    const double mx23 = (x2 + x3) / 2, my23 = (y2 + y3) / 2;
    const double a23 = geometry_getAngle(x3 - x2, y3 - y2) + kPi / 2;
    geometry_intersectLines(mx12, my12, mx12 + 10 * std::cos(a12), my12 + 10 * std::sin(a12), mx23, my23,
                            mx23 + 10 * std::cos(a23), my23 + 10 * std::sin(a23), cx, cy);
    // NaN means the bisectors were reported parallel; the centre falls back to P2 with radius 0.
    if (std::isnan(cx) || std::isnan(cy)) {
        cx = x2;
        cy = y2;
        radius = 0;
        return;
    }
    radius = std::hypot(x1 - cx, y1 - cy);
}

void geometry_getArcAngles(double x1, double y1, double x2, double y2, double x3, double y3, double& startAngle,
                           double& endAngle, double& sweep)
{
    double cx, cy, r;
    geometry_getCircleFrom3Points(x1, y1, x2, y2, x3, y3, cx, cy, r);
    startAngle = geometry_getAngle(x1 - cx, y1 - cy);
    endAngle = geometry_getAngle(x3 - cx, y3 - cy);
    const double mid = geometry_getAngle(x2 - cx, y2 - cy);
    // e and m are the counter-clockwise turns from the start to the end and to P2. If P2 comes no
    // later than the end, the arc runs counter-clockwise and sweeps e, otherwise it sweeps -(2pi -
    // e). Example about the origin from (1,0) to (-1,0): P2 (0,1) gives pi, P2 (0,-1) gives -pi.
    double e = endAngle - startAngle;
    double m = mid - startAngle;
    if (e < 0) e += kTwoPi;
    if (m < 0) m += kTwoPi;
    sweep = e >= m ? e : -(kTwoPi - e);
}

bool geometry_solveLinear2x2(long double a11, long double a12, long double a21, long double a22, long double b1,
                             long double b2, long double& X, long double& Y)
{
    // Cramer's rule with an absolute limit on |det|. Example: rows 1, 1 and 1, -1 with b 3, 1 give
    // det -2, X = 2, Y = 1.
    const LD det = a11 * a22 - a12 * a21;
    if (std::fabs(det) <= 1e-16L) {
        X = 0;
        Y = 0;
        return false;
    }
    X = (b1 * a22 - a12 * b2) / det;
    Y = (a11 * b2 - a21 * b1) / det;
    return true;
}

bool geometry_intersectSegmentsInBox(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                                     double y4, double& x, double& y)
{
    x = 0;
    y = 0;
    LD s, u;
    if (!geometry_solveLinear2x2(LD(x2) - x1, -(LD(x4) - x3), LD(y2) - y1, -(LD(y4) - y3), LD(x3) - x1,
                                 LD(y3) - y1, s, u))
        return false;
    x = double(x1 + s * (LD(x2) - x1));
    y = double(y1 + s * (LD(y2) - y1));
    // A point on both lines that lies within each segment's x and y ranges lies on both segments,
    // so these range tests take the place of checking s and u against [0, 1].
    return inClosedRange(x, x1, x2) && inClosedRange(x, x3, x4) && inClosedRange(y, y1, y2) &&
           inClosedRange(y, y3, y4);
}

bool geometry_intersectSegments(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                                double y4, double& x, double& y)
{
    const LD d = crossDet(x1, y1, x2, y2, x3, y3, x4, y4);
    if (d == 0) return false;
    const LD u = paramB(x1, y1, x2, y2, x3, y3) / d;
    // The negated tests also reject NaN; x and y stay untouched on every false return.
    if (!(u >= 0 && u <= 1)) return false;
    // Position on P1P2; in the example above it is -2 / -4 = 0.5.
    const LD s = (LD(x3) * y1 + LD(x1) * y4 + LD(x4) * y3 - LD(x4) * y1 - LD(x3) * y4 - LD(x1) * y3) / d;
    if (!(s >= 0 && s <= 1)) return false;
    x = double(x3 + u * (LD(x4) - x3));
    y = double(y3 + u * (LD(y4) - y3));
    return true;
}

void geometry_rotatePoint(double& x, double& y, double cx, double cy, double angle)
{
    // Turns the point through its radius and direction about the centre; a point on the centre
    // stays there.
    const double r = std::hypot(x - cx, y - cy);
    const double a = geometry_getAngle(x - cx, y - cy) + angle;
    x = cx + r * std::cos(a);
    y = cy + r * std::sin(a);
}

void geometry_rotateVector(double& dx, double& dy, double angle)
{
    const double r = std::hypot(dx, dy);
    const double a = geometry_getAngle(dx, dy) + angle;
    dx = r * std::cos(a);
    dy = r * std::sin(a);
}
