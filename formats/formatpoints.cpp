#include "formats/formatpoints.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {

// Free slots added at least when a layer's point array grows.
constexpr qint64 kMinGrowth = 8;

} // namespace

void formatPoints_appendElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !element || pnts.empty()) return;
    // Points written behind pointCount by someone else: the append position moves behind them.
    const size_t first = size_t(std::max(layer->pointCount, 0));
    for (size_t k = first; k < first + pnts.size() && k < layer->aPoints.size(); ++k)
        if (layer->aPoints[k].elemIndex >= 0) {
            geoData_growPoints(geoSet, layerIndex, 0);
            break;
        }
    const qint64 start = std::max(layer->pointCount, 0);
    const qint64 need = start + qint64(pnts.size());
    if (need > INT_MAX) throw std::length_error("a layer cannot hold more than 2147483647 points");
    if (qint64(layer->aPoints.size()) < need) {
        // At least half of what is held, so that a low reservation does not grow the array per element;
        // at least a few slots, so that a small layer does not grow per point.
        const qint64 grow = std::max<qint64>({need - qint64(layer->aPoints.size()), qint64(layer->aPoints.size()) / 2,
                                              kMinGrowth});
        geoData_growPoints(geoSet, layerIndex, int(std::min<qint64>(grow, INT_MAX - qint64(layer->aPoints.size()))));
    }
    // growPoints may have moved the append position behind slots in use.
    const int p = layer->pointCount;
    if (qint64(p) + qint64(pnts.size()) > qint64(layer->aPoints.size()))
        geoData_growPoints(geoSet, layerIndex, int(pnts.size()));
    int part = 0;
    for (size_t k = 0; k < pnts.size(); ++k) {
        TPnt pnt = pnts[k];
        if (k > 0 && pnt.seqIndex != pnts[k - 1].seqIndex) ++part;
        pnt.seqIndex = part;
        pnt.elemIndex = elemIndex;
        layer->aPoints[size_t(p) + k] = pnt;
    }
    element->startPointIndex = p;
    element->endPointIndex = p + int(pnts.size()) - 1;
    layer->pointCount = p + int(pnts.size());
}

void formatPoints_setElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !element) return;
    const int s = element->startPointIndex;
    const int t = element->endPointIndex;
    const bool hasRun = s >= 0 && t >= s && size_t(t) < layer->aPoints.size();
    if (pnts.empty() || (hasRun && t - s + 1 >= int(pnts.size()))) {
        geoData_setElemPoints(geoSet, layerIndex, elemIndex, pnts, false);
        return;
    }
    if (hasRun)
        for (int i = s; i <= t; ++i)
            if (layer->aPoints[size_t(i)].elemIndex == elemIndex) layer->aPoints[size_t(i)].elemIndex = -1;
    element->startPointIndex = -1;
    element->endPointIndex = -1;
    formatPoints_appendElementPoints(geoSet, layerIndex, elemIndex, pnts);
    geoData_writeElemCoordColumns(geoSet, layerIndex, elemIndex);
}
