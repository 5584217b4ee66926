#pragma once
// Transforming a layer in place with the similarity transformation of geotransform.h: its points, its
// CAD size columns, optionally its stored label positions, and its point rotations; then its labels,
// extents, categories and time windows are recomputed.

struct TGeoSet;

// Moves every point of the layer's elements that are not deleted (with onlySelected only of the selected
// ones) as geoTransform_transformPoint does, multiplies the non-empty "cadwidth", "cadblockxscale",
// "cadblockyscale" and "cadtextsize" values by scale, moves the "labelx"/"labely" pair too while
// geoTransform_doTransformPositionColumns is set, and adds angle (radians) to each point rotation.
void transformLayer(TGeoSet& geoSet, int layerIndex, bool reverse, double pivotX, double pivotY, double offsetX,
                    double offsetY, double scale, double angle, bool onlySelected);
