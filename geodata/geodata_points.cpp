// Element geometry in the layer's flat point array.
//
// Every element owns one contiguous run of slots; a slot whose elemIndex is -1 is free. Placing points
// never writes into a slot that is in use and never splits another element's run: a free gap is used
// only when it is large enough, otherwise the points go after the last used slot.

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/geodata_internal.h"
#include "geodata/geometry.h"
#include "geodata/geotransform.h"

namespace {

// Free slots added at least when geoData_appendElementPoints grows a layer's point array.
constexpr qint64 kMinAppendGrowth = 8;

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
        // Slots in the range that carry another index are left alone, so a range that overlaps
        // another element's run cannot free that element's points.
        for (int i = s; i <= t; ++i)
            if (layer.aPoints[size_t(i)].elemIndex == elemIndex) layer.aPoints[size_t(i)] = freeSlot();
    }
    e.startPointIndex = -1;
    e.endPointIndex = -1;
}

void renumberParts(TPntArray& pnts)
{
    // Parts are numbered 0, 1, 2 … at each change of the incoming seqIndex, not by its value:
    // incoming 5, 5, 7, 7, 5 becomes 0, 0, 1, 1, 2.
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
    // Does nothing unless the layer has both coordinate columns; the point is converted by
    // geoTransform_untransformLayerPoint before it is written as text. Unlike
    // geoData_writeElemCoordColumns, this leaves geoData_doMarkModified as it is.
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
    // renumberParts works on the array it is given, so geoData_setElemPointsVar hands the caller's
    // array back renumbered, while geoData_setElemPoints works on a copy.
    renumberParts(pnts);
    const int n = int(pnts.size());
    TElement& e = layer->aElements[size_t(elemIndex)];

    int s, t;
    bool inPlace = false;
    // The points go in place when the old run has at least n slots. Every slot of the run is freed
    // and the first n are rewritten, so a shorter geometry leaves free slots at the run's tail,
    // and endPointIndex moves back to the last slot written.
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
    // With no points the element ends with no range; in the in-place case the loop above has
    // already freed its slots.
    if (n == 0) {
        if (!inPlace) freeElementRun(*layer, elemIndex);
        e.startPointIndex = -1;
        e.endPointIndex = -1;
    } else if (!inPlace) {
        // The old run is freed before placing, so its slots count as free both for pastLastUsed
        // and for the free-stretch check at pointCount.
        freeElementRun(*layer, elemIndex);
        if (appendAtPointCount)
            geoData_appendPointsAtPointCount(geoSet, layerIndex, elemIndex, n, pnts);
        else
            geoData_appendPointsAfterLastUsed(geoSet, layerIndex, elemIndex, n, pnts);
    }
    // Only the first point goes to the coordinate columns, and only for a non-empty geometry.
    if (n > 0) writeCoordColumnsMarking(geoSet, layerIndex, elemIndex, pnts[0].x, pnts[0].y);
    geodata_internal::markGeometryChange(*layer, layer->aElements[size_t(elemIndex)]);
}

} // namespace

namespace geodata_internal {

bool elementRun(const TLayer& layer, int elemIndex, int& start, int& end)
{
    // Both outputs are -1 whenever the result is false.
    start = end = -1;
    if (elemIndex < 0 || size_t(elemIndex) >= layer.aElements.size()) return false;
    const TElement& e = layer.aElements[size_t(elemIndex)];
    // An element with no start, a reversed range, or a start past the array has no run.
    if (e.startPointIndex < 0 || e.endPointIndex < e.startPointIndex) return false;
    if (size_t(e.startPointIndex) >= layer.aPoints.size()) return false;
    start = e.startPointIndex;
    // The end is clamped to the last slot: start 10 and end 20 in an array of 15 slots give 10 ..
    // 14. The elemIndex of the slots is not checked.
    end = std::min(e.endPointIndex, int(layer.aPoints.size()) - 1);
    return true;
}

void markGeometryChange(TLayer& layer, TElement& element)
{
    // Nothing is flagged while geoData_isMarking is false.
    if (!geoData_isMarking()) return;
    layer.isDataUnsaved = true;
    layer.isLayerDrawRequest = true;
    element.isModified = true;
}

} // namespace geodata_internal

void geoData_growPoints(TGeoSet& geoSet, int layerIndex, int n)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    // Sequential readers write the slots from pointCount on without looking at them. An edit may have
    // placed a run behind the last used slot without moving pointCount (or points were written
    // without it): the append position then moves behind every used slot, so that those writes land
    // in free slots only.
    const int used = pastLastUsed(*layer);
    // pointCount only ever rises here; with n <= 0 that is all the call does.
    if (layer->pointCount < used) layer->pointCount = used;
    if (n <= 0) return;
    // The new free slots go at the end, behind every existing slot.
    layer->aPoints.resize(layer->aPoints.size() + size_t(n), freeSlot());
}

void geoData_getElemPoints(const TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pnts)
{
    pnts.clear();
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    int s, t;
    if (!layer || !geodata_internal::elementRun(*layer, elemIndex, s, t)) return;
    // The copy keeps each slot's elemIndex and seqIndex as stored; an element without a run gives
    // an empty array.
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
    // count is capped at the number of given points, and nothing is placed for count <= 0.
    count = std::min(count, int(pnts.size()));
    if (count <= 0) return;

    const int len = int(layer->aPoints.size());
    int p = -1;
    const int pc = layer->pointCount;
    // pointCount is taken as the position only when it is above 0, lies inside the array and its
    // slot is free.
    if (pc > 0 && pc < len && layer->aPoints[size_t(pc)].elemIndex < 0) {
        // Only the free slots contiguous from the append position count as room; the scan stops once
        // there is room for count points, so that readers filling reserved slots stay linear.
        int f = pc;
        while (f < len && f - pc < count && layer->aPoints[size_t(f)].elemIndex < 0) ++f;
        // It is taken when the free stretch holds count points or reaches the array's end, which
        // growFor then extends. Example: pointCount 10, 12 slots with 10 and 11 free, count 5: the
        // scan stops at 12, p is 10 and the array grows.
        if (f == len || f - pc >= count) p = pc;
    }
    // Otherwise the run goes behind the last used slot, which may lie before pointCount.
    if (p < 0) p = pastLastUsed(*layer);
    if (int(layer->aPoints.size()) - p < count) growFor(*layer, count);

    placePoints(*layer, elemIndex, p, count, pnts);
    // pointCount follows the placed run, even when that run went behind the last used slot and
    // below the old pointCount.
    layer->pointCount = p + count;
    geoData_writeElemCoordColumns(geoSet, layerIndex, elemIndex);
}

void geoData_appendElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !element || pnts.empty()) return;
    // Points written behind pointCount by someone else: the append position moves behind them.
    const size_t first = size_t(std::max(layer->pointCount, 0));
    // Only the slots the new points would take are checked, and only those that already exist.
    for (size_t k = first; k < first + pnts.size() && k < layer->aPoints.size(); ++k)
        if (layer->aPoints[k].elemIndex >= 0) {
            geoData_growPoints(geoSet, layerIndex, 0);
            break;
        }
    // The points go at pointCount; the element's old run, if any, is not freed here.
    const qint64 start = std::max(layer->pointCount, 0);
    const qint64 need = start + qint64(pnts.size());
    // need is summed in 64 bits, so it can be tested against INT_MAX before any int index is
    // formed.
    if (need > INT_MAX) throw std::length_error("a layer cannot hold more than 2147483647 points");
    if (qint64(layer->aPoints.size()) < need) {
        // At least half of what is held, so that a low reservation does not grow the array per element;
        // at least a few slots, so that a small layer does not grow per point.
        const qint64 grow = std::max<qint64>({need - qint64(layer->aPoints.size()), qint64(layer->aPoints.size()) / 2,
                                              kMinAppendGrowth});
        geoData_growPoints(geoSet, layerIndex, int(std::min<qint64>(grow, INT_MAX - qint64(layer->aPoints.size()))));
    }
    // growPoints may have moved the append position behind slots in use.
    const int p = layer->pointCount;
    // This is checked again, because growPoints may have raised pointCount after the size check
    // above.
    if (qint64(p) + qint64(pnts.size()) > qint64(layer->aPoints.size()))
        geoData_growPoints(geoSet, layerIndex, int(pnts.size()));
    int part = 0;
    for (size_t k = 0; k < pnts.size(); ++k) {
        TPnt pnt = pnts[k];
        // Parts are renumbered from 0 as renumberParts does, and each point is stamped with the
        // element.
        if (k > 0 && pnt.seqIndex != pnts[k - 1].seqIndex) ++part;
        pnt.seqIndex = part;
        pnt.elemIndex = elemIndex;
        layer->aPoints[size_t(p) + k] = pnt;
    }
    element->startPointIndex = p;
    element->endPointIndex = p + int(pnts.size()) - 1;
    layer->pointCount = p + int(pnts.size());
}

void geoData_appendPointsAfterLastUsed(TGeoSet& geoSet, int layerIndex, int elemIndex, int count,
                                       const TPntArray& pnts)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || !geoData_element(geoSet, layerIndex, elemIndex)) return;
    count = std::min(count, int(pnts.size()));
    if (count <= 0) return;
    // The run goes behind the last used slot and pointCount is left unchanged; geoData_growPoints
    // later moves pointCount behind such a run.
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
    // The flag is saved, cleared for the two writes and restored, so these writes happen with
    // geoData_doMarkModified off.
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
    // Only elements below elementCount that are not deleted and have a start take part.
    const int count = std::min(layer->elementCount, int(layer->aElements.size()));
    auto takesPart = [&](int j) {
        const TElement& e = layer->aElements[size_t(j)];
        return !e.isDeleted && e.startPointIndex >= 0;
    };
    auto integerValue = [](const QString& v) {
        qint64 n = 0;
        return strings_tryStrToInt64(v, n) ? n : qint64(0);
    };

    // m is the lowest integer value and is never above 0; text that is not an integer counts as 0.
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
        // When some value is negative, every value becomes its integer value minus m, so all are
        // at least 0: -3 and 12 become 0 and 15. Text that is not an integer then becomes -m.
        if (m < 0) v = QString::number(integerValue(v) - m);
        // Values are padded to 9 characters with leading zeros, then '=' and the element index
        // padded to 9 are added, so equal values keep element order: value 15 of element 1 gives
        // "000000015=000000001". Values longer than 9 characters are not padded.
        QString key = v.size() < 9 ? QString(9 - v.size(), u'0') + v : v;
        key += u'=';
        key += QString::number(j).rightJustified(9, u'0');
        keys.push_back({key, j});
    }
    // Keys are sorted with text_compareText; only the element indexes are kept, in that order.
    std::sort(keys.begin(), keys.end(),
              [](const Key& a, const Key& b) { return text_compareText(a.text, b.text) < 0; });
    layer->aElementDrawOrderIndexies.clear();
    layer->aElementDrawOrderIndexies.reserve(keys.size());
    for (const Key& k : keys) layer->aElementDrawOrderIndexies.push_back(k.elem);
}

// ---- adding single points -----------------------------------------------------------------------------

namespace {

// Growth when a single point needs room behind slot p: the element's point count + 900, at least 1000.
void growForElement(TLayer& layer, int elementPoints)
{
    // Example: an element with 50 points grows the array by 1000 slots, one with 300 points by
    // 1200.
    const int by = std::max(elementPoints + 900, 1000);
    layer.aPoints.resize(layer.aPoints.size() + size_t(by), freeSlot());
}

QString exceptionText(int layerIndex, int elemIndex)
{
    return QStringLiteral("Exception! layerIndex=%1 elemidx=%2").arg(layerIndex).arg(elemIndex);
}

} // namespace

void geoData_addPointToElem(TGeoSet& geoSet, int layerIndex, int elemIndex, double x, double y, bool isArcPnt,
                            bool startNewPart)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || !geoData_element(geoSet, layerIndex, elemIndex)) {
        debugMessage_showUserMessage(exceptionText(layerIndex, elemIndex));
        return;
    }
    try {
        TPntArray& pts = layer->aPoints;
        int len = int(pts.size());
        // For an element with no run the new point starts at pointCount; for one with a run, p
        // moves to the slot right after the run.
        int p = std::clamp(layer->pointCount, 0, len);
        bool recount = false;
        int s, t;
        const bool hasPoints = geodata_internal::elementRun(*layer, elemIndex, s, t);
        if (hasPoints) {
            p = t + 1;
            recount = p > layer->pointCount;
        } else {
            // A new run never starts inside another element's run: move behind it.
            while (p > 0 && p < len && pts[size_t(p)].elemIndex >= 0 &&
                   pts[size_t(p)].elemIndex == pts[size_t(p - 1)].elemIndex)
                ++p;
            // The skip stops at the end of the run p lands in, at a free slot, or at the start of
            // another element's run, which the shift below makes room in front of.
            recount = p > layer->pointCount;
        }
        const int elementPoints = hasPoints ? t - s + 1 : 0;

        // At the array's end, free slots are appended so that slot p exists.
        if (p == len) {
            growForElement(*layer, elementPoints);
            len = int(pts.size());
        }
        // When slot p is taken, the first free slot f behind it is found (the array grows when
        // there is none), and slots p .. f - 1 move up by one so that p becomes free.
        if (pts[size_t(p)].elemIndex >= 0) {
            int f = p + 1;
            while (f < len && pts[size_t(f)].elemIndex >= 0) ++f;
            if (f == len) {
                growForElement(*layer, elementPoints);
                len = int(pts.size());
            }
            if (f >= layer->pointCount) recount = true;
            // Move the runs p .. f - 1 up by one slot; each moved run starts at or after p.
            std::move_backward(pts.begin() + p, pts.begin() + f, pts.begin() + f + 1);
            // Walks the moved runs from p + 1 to f, and raises both ends of each owner whose run
            // started at or after p. Example: element A in 0..2 appends, B holds 3..4 and slot 5
            // is free: B moves to 4..5 and the new point takes 3.
            int k = p + 1;
            while (k <= f) {
                const int owner = pts[size_t(k)].elemIndex;
                int runEnd = k;
                while (runEnd + 1 <= f && pts[size_t(runEnd + 1)].elemIndex == owner) ++runEnd;
                if (owner >= 0 && size_t(owner) < layer->aElements.size()) {
                    TElement& moved = layer->aElements[size_t(owner)];
                    if (moved.startPointIndex >= p) {
                        ++moved.startPointIndex;
                        ++moved.endPointIndex;
                    }
                }
                k = runEnd + 1;
            }
        }
        if (recount) {
            // pointCount is recomputed as one past the last used slot.
            layer->pointCount = len;
            while (layer->pointCount > 0 && pts[size_t(layer->pointCount - 1)].elemIndex < 0) --layer->pointCount;
        }

        TElement& e = layer->aElements[size_t(elemIndex)];
        TPnt& slot = pts[size_t(p)];
        slot.x = x;
        slot.y = y;
        slot.z = std::numeric_limits<double>::quiet_NaN();
        slot.isArcPnt = isArcPnt;
        slot.elemIndex = elemIndex;
        // The point continues the part of the element's last point, or takes the next part number
        // when startNewPart is set; the first point of an element gets 0, or 1 with startNewPart.
        slot.seqIndex = (hasPoints ? pts[size_t(t)].seqIndex : 0) + (startNewPart ? 1 : 0);
        if (!hasPoints) e.startPointIndex = p;
        e.endPointIndex = p;
        // pointCount rises only when the point lands exactly on it.
        if (p == layer->pointCount) ++layer->pointCount;

        writeCoordColumnsMarking(geoSet, layerIndex, elemIndex, x, y);
        geodata_internal::markGeometryChange(*layer, e);
    } catch (const std::exception&) {
        debugMessage_showUserMessage(exceptionText(layerIndex, elemIndex));
    }
}

// ---- arc flags ----------------------------------------------------------------------------------------------

void geoData_cleanArcFlags(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    int s, t;
    if (!layer || !geodata_internal::elementRun(*layer, elemIndex, s, t)) return;
    TPntArray& pts = layer->aPoints;
    // The first and last points of a run can never be arc middles.
    pts[size_t(s)].isArcPnt = false;
    pts[size_t(t)].isArcPnt = false;
    for (int i = s; i <= t; ++i) {
        TPnt& P = pts[size_t(i)];
        if (i > s) {
            TPnt& A = pts[size_t(i - 1)];
            // At a change of part, both points at the border lose the flag; of two arc points in a
            // row, the later one loses it.
            if (P.seqIndex != A.seqIndex) {
                P.isArcPnt = false;
                A.isArcPnt = false;
            }
            if (P.isArcPnt && A.isArcPnt) P.isArcPnt = false;
        }
        if (!P.isArcPnt) continue;
        bool clear = false;
        if (i == s || i == t || pts[size_t(i - 1)].isArcPnt) {
            clear = true;
        } else {
            const TPnt& A = pts[size_t(i - 1)];
            const TPnt& B = pts[size_t(i + 1)];
            const double c = std::hypot(B.x - A.x, B.y - A.y);
            const double a = std::hypot(P.x - A.x, P.y - A.y);
            const double b = std::hypot(B.x - P.x, B.y - P.y);
            const double turn = geometry_getAngleDiff(geometry_getAngle(P.x - A.x, P.y - A.y),
                                                      geometry_getAngle(B.x - P.x, B.y - P.y));
            // The flag is cleared when either leg is at least as long as the chord, when one leg
            // is at most 1/100 of the other, or when the turn at P is below 0.5 degree. Example:
            // A(0,0), P(1,1), B(2,0) have legs of about 1.414 against a chord of 2, so the leg
            // tests keep the flag.
            clear = a >= c || b >= c || 100 * a <= b || 100 * b <= a || turn * 180.0 / std::numbers::pi < 0.5;
        }
        if (clear) {
            P.isArcPnt = false;
            // Only clears made by the geometric test call markGeometryChange.
            geodata_internal::markGeometryChange(*layer, layer->aElements[size_t(elemIndex)]);
        }
    }
}

// ---- compaction -------------------------------------------------------------------------------------------

void geoData_compactElements(TGeoSet& geoSet, int layerIndex, bool shrinkArray)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    std::vector<TElement>& elems = layer->aElements;
    // count is clamped to the element array, so elementCount cannot index past it.
    const int count = std::clamp(layer->elementCount, 0, int(elems.size()));
    std::vector<int> newIndex(elems.size(), -1);
    int k = 0;
    for (int j = 0; j < count; ++j) {
        if (elems[size_t(j)].isDeleted) continue;
        newIndex[size_t(j)] = k;
        // Kept elements move forward in their order; newIndex maps each old index to its new one,
        // and -1 for a removed element.
        if (k != j) elems[size_t(k)] = std::move(elems[size_t(j)]);
        ++k;
    }
    layer->elementCount = k;
    // Spares are reset completely: nothing of a removed element stays behind.
    TElement spare;
    spare.isDeleted = true;
    // Every slot from k on is reset, including those that were beyond elementCount.
    for (size_t j = size_t(k); j < elems.size(); ++j) elems[j] = spare;

    // All slots are freed, then re-stamped from each kept element's range, so the points of
    // removed elements become free slots that keep their coordinates.
    for (TPnt& p : layer->aPoints) p.elemIndex = -1;
    for (int j = 0; j < k; ++j) {
        int s, t;
        if (!geodata_internal::elementRun(*layer, j, s, t)) continue;
        for (int i = s; i <= t; ++i) layer->aPoints[size_t(i)].elemIndex = j;
    }
    // A draw order names the same elements under their new indexes.
    std::vector<int> order;
    order.reserve(layer->aElementDrawOrderIndexies.size());
    // Entries that are out of range or name removed elements are dropped from the draw order.
    for (int old : layer->aElementDrawOrderIndexies)
        if (old >= 0 && size_t(old) < newIndex.size() && newIndex[size_t(old)] >= 0) order.push_back(newIndex[size_t(old)]);
    layer->aElementDrawOrderIndexies = std::move(order);

    if (shrinkArray) elems.resize(size_t(k));
    // For CAD layers that have a "caddraworder" column, the draw order is built again from that
    // column.
    if (layer->isCadLayer) {
        const int orderCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("caddraworder"));
        if (orderCol >= 0) geoData_buildDrawOrder(geoSet, layerIndex, orderCol);
    }
}

void geoData_compactPoints(TGeoSet& geoSet, int layerIndex, bool shrinkArray)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    TPntArray& pts = layer->aPoints;
    size_t used = 0;
    // Used slots move forward in their order; the tail is reset to free slots.
    for (size_t i = 0; i < pts.size(); ++i) {
        if (pts[i].elemIndex < 0) continue;
        if (used != i) pts[used] = pts[i];
        ++used;
    }
    for (size_t i = used; i < pts.size(); ++i) pts[i] = freeSlot();
    layer->pointCount = int(used);
    // All ranges are cleared and rebuilt from runs of equal elemIndex; an element whose slots are
    // not contiguous ends with the range of its last run.
    for (TElement& e : layer->aElements) {
        e.startPointIndex = -1;
        e.endPointIndex = -1;
    }
    size_t i = 0;
    while (i < used) {
        const int owner = pts[i].elemIndex;
        size_t end = i;
        while (end + 1 < used && pts[end + 1].elemIndex == owner) ++end;
        if (size_t(owner) < layer->aElements.size()) {
            layer->aElements[size_t(owner)].startPointIndex = int(i);
            layer->aElements[size_t(owner)].endPointIndex = int(end);
        }
        // After the loop pointCount equals the number of used slots, and 0 when there are none.
        layer->pointCount = int(end + 1);
        i = end + 1;
    }
    // With shrinkArray no free slots remain behind the used ones.
    if (shrinkArray) pts.resize(size_t(layer->pointCount));
}

// ---- point rotation -----------------------------------------------------------------------------------------

double geoData_rotationToStored(double d, int mode)
{
    // Example: 90 degrees is stored as pi/2 in mode 1, 400 in mode 2, 360 in mode 3 and pi in mode
    // 4; any other mode stores the degrees unchanged.
    switch (mode) {
    case 1: return d * std::numbers::pi / 180.0;
    case 2: return 500.0 - d * 200.0 / 180.0;
    case 3: return 450.0 - d;
    case 4: return 3.0 * std::numbers::pi / 2.0 - d * std::numbers::pi / 180.0;
    default: return d;
    }
}

double geoData_rotationFromStored(double v, int mode)
{
    // Each case inverts its counterpart in geoData_rotationToStored: in mode 2, a stored 400 gives
    // (500 - 400) * 0.9 = 90 degrees.
    switch (mode) {
    case 1: return v * 180.0 / std::numbers::pi;
    case 2: return (500.0 - v) * 180.0 / 200.0;
    case 3: return 450.0 - v;
    case 4: return (3.0 * std::numbers::pi / 2.0 - v) * 180.0 / std::numbers::pi;
    default: return v;
    }
}

double geoData_getPointRotation(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !e || layer->pointRotColIdx < 0) return 0;
    const QString v = geoData_getValue(*e, layer->pointRotColIdx);
    // An empty value gives 0, and text that is not a number reads as 0. The degrees from
    // geoData_rotationFromStored are turned into radians.
    if (v.isEmpty()) return 0;
    return geoData_rotationFromStored(strings_strToFloatDef(v, 0), layer->pointRotMode) * std::numbers::pi / 180.0;
}

void geoData_setPointRotation(TGeoSet& geoSet, int layerIndex, int elemIndex, double radians)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !e || layer->pointRotColIdx < 0) return;
    // pointRot keeps degrees, while the column gets the value converted for the layer's
    // pointRotMode.
    const double d = radians * 180.0 / std::numbers::pi;
    e->pointRot = d;
    geoData_setValue(*e, layer->pointRotColIdx,
                     strings_floatToStrPoint(geoData_rotationToStored(d, layer->pointRotMode)));
    // Only the element is flagged, and only while marking; the layer's flags stay as they are.
    if (geoData_isMarking()) e->isModified = true;
}

// ---- consistency report -------------------------------------------------------------------------------------

void geoData_checkLayer(const TGeoSet& geoSet, int layerIndex, TStringList& report)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) {
        report.add(exceptionText(layerIndex, -1));
        return;
    }
    const auto n = [](qint64 v) { return QString::number(v); };
    report.add(QStringLiteral("CHECK TABLE '") + layer->tableName + u'\'');
    const TPntArray& pts = layer->aPoints;
    const int len = int(pts.size());
    const int count = std::min(layer->elementCount, int(layer->aElements.size()));
    for (int i = 0; i < count; ++i) {
        const TElement& e = layer->aElements[size_t(i)];
        const int s = e.startPointIndex, t = e.endPointIndex;
        // Elements with neither end set are skipped.
        if (s < 0 && t < 0) continue;
        // k counts the contiguous slots from s that carry i and is compared with t - s + 1.
        // Example: s 4 and t 6, but only slots 4 and 5 carry i: k is 2 and an index error is
        // reported.
        int k = 0;
        if (s >= 0 && s < len) {
            k = 1;
            while (s + k < len && pts[size_t(s + k)].elemIndex == i) ++k;
        }
        if (qint64(k) != qint64(t) - s + 1)
            report.add(QStringLiteral("elem %1: index err start=%2 end=%3 count=%4").arg(n(i), n(s), n(t), n(k)));
        if (t >= len)
            report.add(QStringLiteral("elem %1: index end=%2 higher than count=%3").arg(n(i), n(t), n(len)));
    }
    // The second pass walks the array in runs of equal owner. Free runs are passed over, an owner
    // at or above elementCount is reported, and for a live owner the run's first and last slots
    // must match its range.
    int s = 0;
    while (s < len) {
        const int owner = pts[size_t(s)].elemIndex;
        int k = 1;
        while (s + k < len && pts[size_t(s + k)].elemIndex == owner) ++k;
        if (owner >= 0) {
            if (owner >= layer->elementCount) {
                report.add(QStringLiteral("point %1: index elemidx=%2 higher than array count=%3")
                               .arg(n(s), n(owner), n(layer->elementCount)));
            } else if (size_t(owner) < layer->aElements.size() && !layer->aElements[size_t(owner)].isDeleted) {
                const TElement& e = layer->aElements[size_t(owner)];
                if (e.startPointIndex != s)
                    report.add(QStringLiteral("point %1: startPointIndex=%2 for elemidx=%3 is different from point array index.")
                                   .arg(n(s), n(e.startPointIndex), n(owner)));
                if (s + k != e.endPointIndex + 1)
                    report.add(QStringLiteral("point %1: endPointIndex=%2 for elemidx=%3 is different from point array index.")
                                   .arg(n(s + k - 1), n(e.endPointIndex), n(owner)));
            }
        }
        s += k;
    }
}
