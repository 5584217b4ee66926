/*
 * Reads a geo set's similarity transformation from its legend properties and applies it to single
 * points, forward or back. geoTransform_getTransformation parses the six values through
 * propertyNumber, and geoTransform_transformPoint does the arithmetic. The layer functions combine
 * both, but only after layerIsShownTransformed confirms that the set is held transformed, the
 * layer takes part and a pivot is stored.
 */
#include "geodata/geotransform.h"

#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "geodata/geometry.h"

bool geoTransform_doTransformPositionColumns = false;

namespace {

double propertyNumber(const TGeoSet& geoSet, const QString& name, double def)
{
    // An absent or empty property gives def without any parsing.
    const QString v = geoTransform_getLegendProperty(geoSet, name);
    if (v.isEmpty()) return def;
    return strings_strToFloatDef(v, def);
}

bool layerIsShownTransformed(const TGeoSet& geoSet, int layerIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    // All four conditions must hold; an index that names no layer gives false before the layer is
    // touched.
    return layer && geoSet.isTransformed && layer->isTransformEnabled && geoTransform_hasTransformation(geoSet);
}

} // namespace

QString geoTransform_getLegendProperty(const TGeoSet& geoSet, const QString& name)
{
    return geoSet.slLegendProperties.value(name);
}

bool geoTransform_hasTransformation(const TGeoSet& geoSet)
{
    // Only the pivot's x decides whether a transformation exists, so the other five properties may
    // be missing and take their defaults.
    return !geoTransform_getLegendProperty(geoSet, QStringLiteral("transformation_pivotx")).isEmpty();
}

void geoTransform_getTransformation(const TGeoSet& geoSet, double& pivotX, double& pivotY, double& offsetX,
                                    double& offsetY, double& scale, double& angle)
{
    // The identity values are set first, so a set without a transformation still gets defined
    // outputs.
    pivotX = pivotY = offsetX = offsetY = angle = 0;
    scale = 1;
    if (!geoTransform_hasTransformation(geoSet)) return;
    pivotX = propertyNumber(geoSet, QStringLiteral("transformation_pivotx"), 0);
    pivotY = propertyNumber(geoSet, QStringLiteral("transformation_pivoty"), 0);
    offsetX = propertyNumber(geoSet, QStringLiteral("transformation_offsetx"), 0);
    offsetY = propertyNumber(geoSet, QStringLiteral("transformation_offsety"), 0);
    scale = propertyNumber(geoSet, QStringLiteral("transformation_scale"), 1);
    // This catches 0, negatives and NaN (every comparison with NaN is false). The untransform
    // divides by scale, so a stored "0" becomes 1 instead of an infinite 1/s.
    if (!(scale > 0)) scale = 1;
    angle = propertyNumber(geoSet, QStringLiteral("transformation_angle"), 0);
}

void geoTransform_transformPoint(double& x, double& y, bool reverse, double pivotX, double pivotY, double offsetX,
                                 double offsetY, double scale, double angle)
{
    // In reverse mode the offset is added before scaling and rotating, so the negated offsets
    // passed by the untransform first take the forward shift off.
    if (reverse) {
        x += offsetX;
        y += offsetY;
    }
    double dx = (x - pivotX) * scale;
    double dy = (y - pivotY) * scale;
    geometry_rotateVector(dx, dy, angle);
    if (reverse) {
        x = pivotX + dx;
        y = pivotY + dy;
    } else {
        x = pivotX + offsetX + dx;
        y = pivotY + offsetY + dy;
    }
}

void geoTransform_untransformLayerPoint(const TGeoSet& geoSet, int layerIndex, double& x, double& y)
{
    if (!layerIsShownTransformed(geoSet, layerIndex)) return;
    double px, py, ox, oy, s, a;
    geoTransform_getTransformation(geoSet, px, py, ox, oy, s, a);
    // Example: pivot (0,0), offset (10,0), scale 2, angle 0 sends (1,1) forward to (12,2). Reverse
    // with offset (-10,0) and scale 0.5 gives (2,2)*0.5 = (1,1).
    geoTransform_transformPoint(x, y, true, px, py, -ox, -oy, 1.0 / s, -a);
}

void geoTransform_transformLayerPoint(const TGeoSet& geoSet, int layerIndex, double& x, double& y)
{
    if (!layerIsShownTransformed(geoSet, layerIndex)) return;
    double px, py, ox, oy, s, a;
    geoTransform_getTransformation(geoSet, px, py, ox, oy, s, a);
    geoTransform_transformPoint(x, y, false, px, py, ox, oy, s, a);
}
