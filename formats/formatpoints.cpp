#include "formats/formatpoints.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

void formatPoints_appendElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !element || pnts.empty()) return;
    const qint64 start = std::max(layer->pointCount, 0);
    const qint64 need = start + qint64(pnts.size());
    if (need > INT_MAX) throw std::length_error("a layer cannot hold more than 2147483647 points");
    if (qint64(layer->aPoints.size()) < need) {
        // At least half of what is held, so that a low reservation does not grow the array per element.
        const qint64 grow = std::max<qint64>({need - qint64(layer->aPoints.size()), qint64(layer->aPoints.size()) / 2,
                                              qint64(geoData_pointGrowBy), 1000});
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
