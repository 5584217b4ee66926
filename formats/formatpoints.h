#pragma once
// Element points written the way sequential readers do (see geoData_appendElementPoints).

#include "geodata/geodata.h"

// The readers' name for geoData_appendElementPoints.
inline void formatPoints_appendElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts)
{
    geoData_appendElementPoints(geoSet, layerIndex, elemIndex, pnts);
}

// Replaces an element's points: in its own slots when they are enough (as geoData_setElemPoints
// does), else its old slots are freed and the points appended at the append position. The layer's
// coordinate columns, when it has them, get the first point. For layers whose points are appended at
// pointCount.
void formatPoints_setElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts);
