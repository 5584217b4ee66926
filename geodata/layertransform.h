#pragma once
// Transforming a layer in place with the similarity transformation of geotransform.h: its points, its
// CAD size columns, optionally its stored label positions, and its point rotations; then its labels,
// extents, categories and time windows are recomputed.

#include <array>

struct TGeoSet;
struct TLayer;

// Moves every point of the layer's elements that are not deleted (with onlySelected only of the selected
// ones) as geoTransform_transformPoint does, multiplies the non-empty "cadwidth", "cadblockxscale",
// "cadblockyscale" and "cadtextsize" values by scale, moves the "labelx"/"labely" pair too while
// geoTransform_doTransformPositionColumns is set, and adds angle (radians) to each point rotation.
void transformLayer(TGeoSet& geoSet, int layerIndex, bool reverse, double pivotX, double pivotY, double offsetX,
                    double offsetY, double scale, double angle, bool onlySelected);

// The CAD size columns that a transformation scales ("cadwidth", "cadblockxscale", "cadblockyscale",
// "cadtextsize"), -1 where the layer has none.
std::array<int, 4> transformLayer_sizeColumns(const TGeoSet& geoSet, int layerIndex);
// The first steps of transformLayer for one element: its points are moved (a point that cannot be
// transformed stays where it was) and its non-empty size column values multiplied by scale.
void transformLayer_elementPointsAndSizes(TLayer& layer, int elemIndex, const std::array<int, 4>& sizeCols,
                                          bool reverse, double pivotX, double pivotY, double offsetX,
                                          double offsetY, double scale, double angle);
// The last step of transformLayer for one element: adds angle (radians) to its point rotation, kept
// within a full turn. Nothing when the layer has no rotation column.
void transformLayer_addPointRotation(TGeoSet& geoSet, int layerIndex, int elemIndex, double angle);
