#pragma once
// The similarity transformation (shift, rotation, uniform scale about a pivot) under which a geo set
// can be shown. It is kept as legend properties of the set (slLegendProperties, name=value, numbers
// with "." or ","):
//   transformation_pivotx, transformation_pivoty  pivot (0 when missing)
//   transformation_offsetx, transformation_offsety shift (0 when missing)
//   transformation_scale                            factor; missing, 0 or below counts as 1
//   transformation_angle                            radians counter-clockwise (0 when missing)
// A set has a transformation when transformation_pivotx has a value; TGeoSet::isTransformed says
// whether its points are currently held transformed.

#include <QString>

struct TGeoSet;

// Set around the layer transformation of some readers: the "labelx"/"labely" columns move too.
extern bool geoTransform_doTransformPositionColumns;

// Value of a legend property (name A-Z folded); '' when absent.
QString geoTransform_getLegendProperty(const TGeoSet& geoSet, const QString& name);
bool geoTransform_hasTransformation(const TGeoSet& geoSet);
// The six values; pivot and offsets 0, scale 1, angle 0 when the set has no transformation.
void geoTransform_getTransformation(const TGeoSet& geoSet, double& pivotX, double& pivotY, double& offsetX,
                                    double& offsetY, double& scale, double& angle);
// Forward: p' = (pivot + offset) + R(angle) * scale * (p - pivot).
// Reverse: p += offset first, then p' = pivot + R(angle) * scale * (p - pivot).
// A forward transformation is undone by calling reverse with the offsets and the angle negated and the
// scale inverted.
void geoTransform_transformPoint(double& x, double& y, bool reverse, double pivotX, double pivotY, double offsetX,
                                 double offsetY, double scale, double angle);
// Takes a point shown transformed back to the stored coordinates, when the set is transformed, the layer
// takes part in the transformation and the set has one; otherwise leaves it as it is.
void geoTransform_untransformLayerPoint(const TGeoSet& geoSet, int layerIndex, double& x, double& y);
// The forward counterpart under the same conditions.
void geoTransform_transformLayerPoint(const TGeoSet& geoSet, int layerIndex, double& x, double& y);
