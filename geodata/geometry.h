#pragma once
// Plane geometry helpers: direction angles, angle comparisons, a bend test, line and segment
// intersections, the circle through three points, the angles of a three-point arc, and rotations.
// Stateless; nothing raises. Angles are radians counter-clockwise from the positive x axis; a direction
// angle lies in [0, 2pi). Intermediate sums and products are formed in long double.

// Direction angle of (dx, dy); the zero vector gives pi/2.
double geometry_getAngle(double dx, double dy);
// Unsigned difference of two direction angles, in [0, pi].
double geometry_getAngleDiff(double angle1, double angle2);
// True when angle lies on the shorter arc between angle1 and angle2 (tolerance in degrees).
bool geometry_isAngleBetween(double angle1, double angle2, double angle, double toleranceDegrees);
// Bisector of the smaller angle between two directions (not normalised: may be negative).
double geometry_getMeanAngle(double angle1, double angle2);
// True when the polyline P1-P2-P3 turns at P2 by more than 0.1 degree; false for a zero-length leg.
bool geometry_isBend(double x1, double y1, double x2, double y2, double x3, double y3);
// Intersection of the infinite lines P1P2 and P3P4; NaN, NaN when they are parallel.
void geometry_intersectLines(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                             double y4, double& x, double& y);
// Circle through three points; collinear points give the centre P2 and the radius 0.
void geometry_getCircleFrom3Points(double x1, double y1, double x2, double y2, double x3, double y3, double& cx,
                                   double& cy, double& radius);
// Angles of the arc from P1 through P2 to P3: start and end direction from the centre, and the signed
// sweep (positive counter-clockwise).
void geometry_getArcAngles(double x1, double y1, double x2, double y2, double x3, double y3, double& startAngle,
                           double& endAngle, double& sweep);
// Solves a11*X + a12*Y = b1, a21*X + a22*Y = b2; false (X = Y = 0) when |det| <= 1e-16.
bool geometry_solveLinear2x2(long double a11, long double a12, long double a21, long double a22, long double b1,
                             long double b2, long double& X, long double& Y);
// Segments P1P2 and P3P4 cross: the crossing of the lines lies within both coordinate ranges (closed,
// no tolerance). x, y hold the crossing of the lines even when false (0, 0 when parallel).
bool geometry_intersectSegmentsInBox(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                                     double y4, double& x, double& y);
// Segments P1P2 and P3P4 cross (both parameters in [0, 1]); x, y written only when true.
bool geometry_intersectSegments(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                                double y4, double& x, double& y);
// Rotates the point counter-clockwise about (cx, cy).
void geometry_rotatePoint(double& x, double& y, double cx, double cy, double angle);
// Rotates the vector counter-clockwise, keeping its length.
void geometry_rotateVector(double& dx, double& dy, double angle);
