// Element geometry in the layer's flat point array.
//
// Every element owns one contiguous run of slots; a slot whose elemIndex is -1 is free. Placing points
// never writes into a slot that is in use and never splits another element's run: a free gap is used
// only when it is large enough, otherwise the points go after the last used slot.

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/geodata_internal.h"
#include "geodata/geotransform.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TPnt freeSlot()
{
    TPnt p;
    p.elemIndex = -1;
    return p;
}

// Index one past the last used slot (trailing free slots counted back from the end).
int pastLastUsed(const TLayer& layer)
{
    int p = int(layer.aPoints.size());
    while (p > 0 && layer.aPoints[size_t(p - 1)].elemIndex < 0) --p;
    return p;
}

// Appends free slots so that at least `count` more points fit behind `room` free slots at the end.
void growFor(TLayer& layer, int count)
{
    const int by = count < geoData_pointGrowBy ? geoData_pointGrowBy : count + 1000;
    layer.aPoints.resize(layer.aPoints.size() + size_t(by), freeSlot());
}

// Copies count points to slots p .. p + count - 1 for element elem and sets its range.
void placePoints(TLayer& layer, int elemIndex, int p, int count, const TPntArray& pnts)
{
    for (int k = 0; k < count; ++k) {
        TPnt& slot = layer.aPoints[size_t(p + k)];
        slot = pnts[size_t(k)];
        slot.elemIndex = elemIndex;
    }
    TElement& e = layer.aElements[size_t(elemIndex)];
    e.startPointIndex = p;
    e.endPointIndex = p + count - 1;
}

// Frees the slots of an element's run that carry its index and clears its range.
void freeElementRun(TLayer& layer, int elemIndex)
{
    TElement& e = layer.aElements[size_t(elemIndex)];
    int s, t;
    if (geodata_internal::elementRun(layer, elemIndex, s, t)) {
        for (int i = s; i <= t; ++i)
            if (layer.aPoints[size_t(i)].elemIndex == elemIndex) layer.aPoints[size_t(i)] = freeSlot();
    }
    e.startPointIndex = -1;
    e.endPointIndex = -1;
}

void renumberParts(TPntArray& pnts)
{
    int number = 0;
    int previousIncoming = 0;
    for (size_t i = 0; i < pnts.size(); ++i) {
        const int incoming = pnts[i].seqIndex;
        if (i > 0 && incoming != previousIncoming) ++number;
        previousIncoming = incoming;
        pnts[i].seqIndex = number;
    }
}

void writeCoordColumnsMarking(TGeoSet& geoSet, int layerIndex, int elemIndex, double x, double y)
{
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    if (layer.pointXCoordIdx < 0 || layer.pointYCoordIdx < 0) return;
    geoTransform_untransformLayerPoint(geoSet, layerIndex, x, y);
    TElement& e = layer.aElements[size_t(elemIndex)];
    geoData_setValue(e, layer.pointXCoordIdx, strings_floatToStrPoint(x));
    geoData_setValue(e, layer.pointYCoordIdx, strings_floatToStrPoint(y));
}

void setElemPointsImpl(TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pnts, bool appendAtPointCount)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || !geoData_element(geoSet, layerIndex, elemIndex)) return;
    renumberParts(pnts);
    const int n = int(pnts.size());
    TElement& e = layer->aElements[size_t(elemIndex)];

    int s, t;
    bool inPlace = false;
    if (geodata_internal::elementRun(*layer, elemIndex, s, t) && t - s + 1 >= n) {
        inPlace = true;
        int last = s - 1;
        for (int i = s; i <= t; ++i) {
            layer->aPoints[size_t(i)] = freeSlot();
            const int k = i - s;
            if (k < n) {
                layer->aPoints[size_t(i)] = pnts[size_t(k)];
                layer->aPoints[size_t(i)].elemIndex = elemIndex;
                last = i;
            }
        }
        e.endPointIndex = last;
    }
    if (n == 0) {
        if (!inPlace) freeElementRun(*layer, elemIndex);
        e.startPointIndex = -1;
        e.endPointIndex = -1;
    } else if (!inPlace) {
        freeElementRun(*layer, elemIndex);
        if (appendAtPointCount)
            geoData_appendPointsAtPointCount(geoSet, layerIndex, elemIndex, n, pnts);
        else
            geoData_appendPointsAfterLastUsed(geoSet, layerIndex, elemIndex, n, pnts);
    }
    if (n > 0) writeCoordColumnsMarking(geoSet, layerIndex, elemIndex, pnts[0].x, pnts[0].y);
    geodata_internal::markGeometryChange(*layer, layer->aElements[size_t(elemIndex)]);
}

} // namespace

namespace geodata_internal {

bool elementRun(const TLayer& layer, int elemIndex, int& start, int& end)
{
    start = end = -1;
    if (elemIndex < 0 || size_t(elemIndex) >= layer.aElements.size()) return false;
    const TElement& e = layer.aElements[size_t(elemIndex)];
    if (e.startPointIndex < 0 || e.endPointIndex < e.startPointIndex) return false;
    if (size_t(e.startPointIndex) >= layer.aPoints.size()) return false;
    start = e.startPointIndex;
    end = std::min(e.endPointIndex, int(layer.aPoints.size()) - 1);
    return true;
}

void markGeometryChange(TLayer& layer, TElement& element)
{
    if (!geoData_isMarking()) return;
    layer.isDataUnsaved = true;
    layer.isLayerDrawRequest = true;
    element.isModified = true;
}

} // namespace geodata_internal

void geoData_growPoints(TGeoSet& geoSet, int layerIndex, int n)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || n <= 0) return;
    layer->aPoints.resize(layer->aPoints.size() + size_t(n), freeSlot());
}

void geoData_getElemPoints(const TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pnts)
{
    pnts.clear();
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    int s, t;
    if (!layer || !geodata_internal::elementRun(*layer, elemIndex, s, t)) return;
    pnts.assign(layer->aPoints.begin() + s, layer->aPoints.begin() + t + 1);
}

TPntArray geoData_getElemPoints(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    TPntArray pnts;
    geoData_getElemPoints(geoSet, layerIndex, elemIndex, pnts);
    return pnts;
}

void geoData_setElemPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts,
                           bool appendAtPointCount)
{
    TPntArray copy = pnts;
    setElemPointsImpl(geoSet, layerIndex, elemIndex, copy, appendAtPointCount);
}

void geoData_setElemPointsVar(TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pnts,
                              bool appendAtPointCount)
{
    setElemPointsImpl(geoSet, layerIndex, elemIndex, pnts, appendAtPointCount);
}

void geoData_appendPointsAtPointCount(TGeoSet& geoSet, int layerIndex, int elemIndex, int count,
                                      const TPntArray& pnts)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || !geoData_element(geoSet, layerIndex, elemIndex)) return;
    count = std::min(count, int(pnts.size()));
    if (count <= 0) return;

    const int len = int(layer->aPoints.size());
    int p = -1;
    const int pc = layer->pointCount;
    if (pc > 0 && pc < len && layer->aPoints[size_t(pc)].elemIndex < 0) {
        // Only the free slots contiguous from the append position count as room.
        int f = pc;
        while (f < len && layer->aPoints[size_t(f)].elemIndex < 0) ++f;
        if (f == len || f - pc >= count) p = pc;
    }
    if (p < 0) p = pastLastUsed(*layer);
    if (int(layer->aPoints.size()) - p < count) growFor(*layer, count);

    placePoints(*layer, elemIndex, p, count, pnts);
    layer->pointCount = p + count;
    geoData_writeElemCoordColumns(geoSet, layerIndex, elemIndex);
}

void geoData_appendPointsAfterLastUsed(TGeoSet& geoSet, int layerIndex, int elemIndex, int count,
                                       const TPntArray& pnts)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || !geoData_element(geoSet, layerIndex, elemIndex)) return;
    count = std::min(count, int(pnts.size()));
    if (count <= 0) return;
    const int p = pastLastUsed(*layer);
    if (int(layer->aPoints.size()) - p < count) growFor(*layer, count);
    placePoints(*layer, elemIndex, p, count, pnts);
}

void geoData_writeElemCoordColumns(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || layer->pointXCoordIdx < 0 || layer->pointYCoordIdx < 0) return;
    int s, t;
    if (!geodata_internal::elementRun(*layer, elemIndex, s, t)) return;
    double x = layer->aPoints[size_t(s)].x;
    double y = layer->aPoints[size_t(s)].y;
    geoTransform_untransformLayerPoint(geoSet, layerIndex, x, y);
    const bool saved = geoData_doMarkModified;
    geoData_doMarkModified = false;
    TElement& e = layer->aElements[size_t(elemIndex)];
    geoData_setValue(e, layer->pointXCoordIdx, strings_floatToStrPoint(x));
    geoData_setValue(e, layer->pointYCoordIdx, strings_floatToStrPoint(y));
    geoData_doMarkModified = saved;
}

void geoData_buildDrawOrder(TGeoSet& geoSet, int layerIndex, int colIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    const int count = std::min(layer->elementCount, int(layer->aElements.size()));
    auto takesPart = [&](int j) {
        const TElement& e = layer->aElements[size_t(j)];
        return !e.isDeleted && e.startPointIndex >= 0;
    };
    auto integerValue = [](const QString& v) {
        qint64 n = 0;
        return strings_tryStrToInt64(v, n) ? n : qint64(0);
    };

    qint64 m = 0;
    for (int j = 0; j < count; ++j)
        if (takesPart(j)) m = std::min(m, integerValue(geoData_getValue(layer->aElements[size_t(j)], colIndex)));

    struct Key {
        QString text;
        int elem;
    };
    std::vector<Key> keys;
    for (int j = 0; j < count; ++j) {
        if (!takesPart(j)) continue;
        QString v = geoData_getValue(layer->aElements[size_t(j)], colIndex);
        if (m < 0) v = QString::number(integerValue(v) - m);
        QString key = v.size() < 9 ? QString(9 - v.size(), u'0') + v : v;
        key += u'=';
        key += QString::number(j).rightJustified(9, u'0');
        keys.push_back({key, j});
    }
    std::sort(keys.begin(), keys.end(),
              [](const Key& a, const Key& b) { return text_compareText(a.text, b.text) < 0; });
    layer->aElementDrawOrderIndexies.clear();
    layer->aElementDrawOrderIndexies.reserve(keys.size());
    for (const Key& k : keys) layer->aElementDrawOrderIndexies.push_back(k.elem);
}
