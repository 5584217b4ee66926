/*
 * Replaces an element's points, reusing its own run of layer slots when that run is long enough,
 * and otherwise freeing the old slots and appending the points.
 */
#include "formats/formatpoints.h"

void formatPoints_setElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !element) return;
    const int s = element->startPointIndex;
    const int t = element->endPointIndex;
    // The element owns a valid slot run only if its indices lie inside the layer's points.
    const bool hasRun = s >= 0 && t >= s && size_t(t) < layer->aPoints.size();
    // Example: a run of slots 3..5 holds 3 points, so 3 points go in place and 4 are appended.
    if (pnts.empty() || (hasRun && t - s + 1 >= int(pnts.size()))) {
        geoData_setElemPoints(geoSet, layerIndex, elemIndex, pnts, false);
        return;
    }
    // Frees only the slots this element still owns.
    if (hasRun)
        for (int i = s; i <= t; ++i)
            if (layer->aPoints[size_t(i)].elemIndex == elemIndex) layer->aPoints[size_t(i)].elemIndex = -1;
    // The indices are cleared so the append gives the element a new run.
    element->startPointIndex = -1;
    element->endPointIndex = -1;
    geoData_appendElementPoints(geoSet, layerIndex, elemIndex, pnts);
    geoData_writeElemCoordColumns(geoSet, layerIndex, elemIndex);
}
