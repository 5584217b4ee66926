#pragma once
// CAD world file: a sidecar next to a drawing that places its local coordinates in world coordinates by
// a similarity transformation (shift, uniform scale, rotation). "<name>.wld" holds two control-point
// links "x1,y1 x2,y2" (drawing point, blank, world point) on its first two lines; "<name>.inf" states
// the transformation with the keys pivotx, pivoty, offsetx, offsety, scale and angle (radians); without
// pivotx it states none, and other keys that are missing or hold no number count as 0 (the scale as 1).
// The values are those transformLayer takes: a point p goes to pivot + offset + R(angle) scale (p - pivot).

#include <QString>

struct CadWorldTransform {
    double pivotX;
    double pivotY;
    double offsetX;
    double offsetY;
    double scale;
    double angle;  // radians, counter-clockwise
};

// The transformation of the sidecar of a data file: the ".wld" file when it exists and has two lines,
// else the ".inf" file (pivotX not-a-number when it has no pivotx); all not-a-number when neither can be
// read.
CadWorldTransform datasourceDxf_readCadWorldFile(const QString& fileName);

// The transformation that maps drawing point c1 onto world point w1 and c2 onto w2; the identity
// (pivot 0, offset 0, scale 1, angle 0) when either pair of points coincides.
CadWorldTransform datasourceDxf_getTransformFromControlPoints(double c1x, double c1y, double w1x, double w1y,
                                                              double c2x, double c2y, double w2x, double w2y);

// The same two with the six values as out-parameters.
void datasourceDxf_readCadWorldFile(const QString& fileName, double& pivotX, double& pivotY, double& offsetX,
                                    double& offsetY, double& scale, double& angle);
void datasourceDxf_getTransformFromControlPoints(double& pivotX, double& pivotY, double& offsetX, double& offsetY,
                                                 double& scale, double& angle, double c1x, double c1y, double w1x,
                                                 double w1y, double c2x, double c2y, double w2x, double w2y);
