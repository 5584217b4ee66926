// Transforming a whole layer in place.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "geodata/geodata_internal.h"
#include "geodata/geotransform.h"
#include "geodata/layertransform.h"
#include "geodata/postload.h"

// Indices of the four size columns that scale with the geometry; an entry is negative when the
// layer lacks that column and is then skipped.
std::array<int, 4> transformLayer_sizeColumns(const TGeoSet& geoSet, int layerIndex)
{
    return {geoData_getColIndex(geoSet, layerIndex, QStringLiteral("cadwidth")),
            geoData_getColIndex(geoSet, layerIndex, QStringLiteral("cadblockxscale")),
            geoData_getColIndex(geoSet, layerIndex, QStringLiteral("cadblockyscale")),
            geoData_getColIndex(geoSet, layerIndex, QStringLiteral("cadtextsize"))};
}

// Moves the element's point run, if geodata_internal::elementRun reports one, through
// geoTransform_transformPoint. It then multiplies each non-empty size value by scale and writes it
// back as text, e.g. cadtextsize 2.5 with scale 2 becomes 5.
void transformLayer_elementPointsAndSizes(TLayer& layer, int elemIndex, const std::array<int, 4>& sizeCols,
                                          bool reverse, double pivotX, double pivotY, double offsetX,
                                          double offsetY, double scale, double angle)
{
    int s, t;
    if (geodata_internal::elementRun(layer, elemIndex, s, t)) {
        for (int i = s; i <= t; ++i) {
            TPnt& p = layer.aPoints[size_t(i)];
            double x = p.x, y = p.y;
            geoTransform_transformPoint(x, y, reverse, pivotX, pivotY, offsetX, offsetY, scale, angle);
            // A point that cannot be transformed stays where it was.
            if (std::isfinite(x) && std::isfinite(y)) {
                p.x = x;
                p.y = y;
            }
        }
    }
    TElement& e = layer.aElements[size_t(elemIndex)];
    for (int c : sizeCols) {
        if (c < 0) continue;
        const QString v = geoData_getValue(e, c);
        // An empty size stays empty instead of being written as 0.
        if (v.isEmpty()) continue;
        geoData_setValue(e, c, strings_floatToStrPoint(strings_strToFloatDef(v, 0) * scale));
    }
}

// Adds angle, in radians, to the element's stored point rotation and hands the normalized sum to
// geoData_setPointRotation in radians; layers without a point rotation column are left alone.
void transformLayer_addPointRotation(TGeoSet& geoSet, int layerIndex, int elemIndex, double angle)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || layer->pointRotColIdx < 0) return;
    // The sum is formed in degrees from the stored value (as the point rotation reads it), so that a
    // whole-degree rotation turned by a whole-degree angle stays a whole number and does not pick up
    // the rounding of a large radian value.
    constexpr long double kPiL = std::numbers::pi_v<long double>;
    const QString v = geoData_getValue(layer->aElements[size_t(elemIndex)], layer->pointRotColIdx);
    const long double current =
        v.isEmpty() ? 0.0L : (long double)geoData_rotationFromStored(strings_strToFloatDef(v, 0), layer->pointRotMode);
    // Normalized to [0, 360): 350° plus π/6 gives 380 mod 360 = 20. A negative remainder is lifted
    // by 360, and a non-finite one becomes 0.
    long double d = std::fmod(current + (long double)angle * 180.0L / kPiL, 360.0L);
    if (d < 0) d += 360.0L;
    if (!std::isfinite(d)) d = 0;
    geoData_setPointRotation(geoSet, layerIndex, elemIndex, double(d * kPiL / 180.0L));
}

// Transforms each live element of the layer, or only selected ones when onlySelected is set. For
// each it updates the points and size columns, optionally the labelx/labely position, and the
// point rotation. geoData_updateElements then runs once after the loop for the whole layer.
void transformLayer(TGeoSet& geoSet, int layerIndex, bool reverse, double pivotX, double pivotY, double offsetX,
                    double offsetY, double scale, double angle, bool onlySelected)
{
    debugMessage_write(QStringLiteral("geoTransform"), 4,
                       (reverse ? QStringLiteral("transformLayer REVERSE layerIndex=%1")
                                : QStringLiteral("transformLayer layerIndex=%1"))
                           .arg(layerIndex));
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;

    const std::array<int, 4> sizeCols = transformLayer_sizeColumns(geoSet, layerIndex);
    const int labelXCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("labelx"));
    const int labelYCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("labely"));

    const int count = std::clamp(layer->elementCount, 0, int(layer->aElements.size()));
    for (int j = 0; j < count; ++j) {
        TElement& e = layer->aElements[size_t(j)];
        if (e.isDeleted || (onlySelected && !e.isSelected)) continue;

        transformLayer_elementPointsAndSizes(*layer, j, sizeCols, reverse, pivotX, pivotY, offsetX, offsetY, scale,
                                             angle);
        // Label position columns follow the geometry only when the module flag is set, both
        // columns exist and both values are present.
        if (geoTransform_doTransformPositionColumns && labelXCol >= 0 && labelYCol >= 0) {
            const QString vx = geoData_getValue(e, labelXCol);
            const QString vy = geoData_getValue(e, labelYCol);
            if (!vx.isEmpty() && !vy.isEmpty()) {
                double x = strings_strToFloatDef(vx, 0), y = strings_strToFloatDef(vy, 0);
                geoTransform_transformPoint(x, y, reverse, pivotX, pivotY, offsetX, offsetY, scale, angle);
                geoData_setValue(e, labelXCol, strings_floatToStrPoint(x));
                geoData_setValue(e, labelYCol, strings_floatToStrPoint(y));
            }
        }
        // Runs for every processed element, so with angle 0 an existing rotation is still
        // rewritten in normalized form.
        transformLayer_addPointRotation(geoSet, layerIndex, j, angle);
    }
    geoData_updateElements(geoSet, layerIndex, -1, -1, false);
}
