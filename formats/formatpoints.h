#pragma once
// Writing an element's points the way sequential readers do: into the free slots from the layer's
// append position (pointCount) on, which geoData_growPoints reserves, growing the point array when
// they run out. Unlike geoData_setElemPoints it never searches the array for room, so a reader that
// reserved room for a whole file pays nothing per element for the slots still free; and the array
// grows by what the layer holds (at least a few slots), so that a layer of a few points takes room
// for a few points, not a thousand.

#include "geodata/geodata.h"

// Gives an element without geometry the points (parts renumbered 0, 1, 2, ... in order of
// appearance; elemIndex set). Nothing for an empty array or a bad index. Throws std::length_error
// when the layer would hold more points than an int counts.
void formatPoints_appendElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts);

// Replaces an element's points: in its own slots when they are enough (as geoData_setElemPoints
// does), else its old slots are freed and the points appended as above. The layer's coordinate
// columns, when it has them, get the first point. For layers whose points are appended at pointCount.
void formatPoints_setElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts);
