/*
 * Moves the view of a TGeoSet and finds elements in it. The view is given by screenMinX/Y (the
 * world position of its lower-left corner), drawScreenXH/YH (its size in pixels) and
 * scalePixelToMeter (pixels per world unit). Centring and zooming recompute the corner from a kept
 * centre or screen point, and the zoom functions bound each step through zoomedScale. Fitting to
 * an extent or to the selection picks the scale that shows the whole box, and applyFit then limits
 * how close it comes; picking walks runs of consecutive points per element.
 */
#include "mapview/navigation.h"

#include "geodata/geometry.h"
#include "geodata/geoqueries.h"
#include "mapview/geographics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Divides by the scale; the callers here check that it is positive first.
void viewCentre(const TGeoSet& geoSet, double& cx, double& cy)
{
    const double s = geoSet.scalePixelToMeter;
    cx = geoSet.screenMinX + geoSet.drawScreenXH / s / 2;
    cy = geoSet.screenMinY + geoSet.drawScreenYH / s / 2;
}

// Number of used element entries of a layer (elementCount bounded by the array).
int usedElements(const TLayer& layer)
{
    return std::clamp(layer.elementCount, 0, int(layer.aElements.size()));
}

// Assigns a fitted scale and centres the view on (cx, cy); then at least scale number minQueryZoomScale.
void applyFit(TGeoSet& geoSet, double scale, double cx, double cy)
{
    geoSet.scalePixelToMeter = scale;
    geoNavigation_centerAt(geoSet, cx, cy);
    // The check compares scale numbers: a fit giving 500 with a minQueryZoomScale of 1000 is
    // widened to 1000, so a fit never comes closer than that.
    if (geoNavigation_getScale(geoSet) < geoSet.minQueryZoomScale)
        geoNavigation_setScale(geoSet, geoSet.minQueryZoomScale);
}

// A fitted scale is usable when it is a positive finite number (a view without size, or a rectangle
// inverted in one axis only, gives none).
bool isUsableScale(double scale) { return std::isfinite(scale) && scale > 0; }

// The scale a zoom step from current to next leaves: at most cap, and not below the smallest scale, or
// not below current when the view is already below that (a fit to a huge extent); current when the
// result would not be a positive finite number.
double zoomedScale(double current, double next, double cap)
{
    next = std::min(next, cap);
    next = std::max(next, std::min(current, geoNavigation_minPixelPerUnit));
    return isUsableScale(next) ? next : current;
}

} // namespace

double geoNavigation_getScale(const TGeoSet& geoSet)
{
    const double s = geoSet.scalePixelToMeter;
    // 3000 divided by pixels per unit: s = 3 gives scale number 1000; the result is 0 when the
    // view has no scale.
    return s > 0 ? 3000.0 / s : 0.0;
}

void geoNavigation_setScale(TGeoSet& geoSet, double scaleNumber)
{
    // Needs an existing positive scale, since the centre is read from the current view; a
    // non-positive number becomes 1. The number is capped at geoNavigation_maxScaleNumber and the
    // pixels per unit at geoNavigation_maxPixelPerUnit, so 1000 gives s = 3 unless that exceeds
    // the cap; the centre stays where it was.
    if (!(geoSet.scalePixelToMeter > 0)) return;
    if (!(scaleNumber > 0)) scaleNumber = 1;
    double cx = 0, cy = 0;
    viewCentre(geoSet, cx, cy);
    scaleNumber = std::min(scaleNumber, geoNavigation_maxScaleNumber);
    const double s = std::min(3000.0 / scaleNumber, geoNavigation_maxPixelPerUnit);
    geoSet.scalePixelToMeter = s;
    geoSet.screenMinX = cx - geoSet.drawScreenXH / s / 2;
    geoSet.screenMinY = cy - geoSet.drawScreenYH / s / 2;
}

void geoNavigation_centerAt(TGeoSet& geoSet, double x, double y)
{
    // Keeps the scale and puts (x, y) at the view's centre: W = 800, s = 2 and x = 1000 give
    // screenMinX 800.
    const double s = geoSet.scalePixelToMeter;
    if (!(s > 0)) return;
    geoSet.screenMinX = x - geoSet.drawScreenXH / s / 2;
    geoSet.screenMinY = y - geoSet.drawScreenYH / s / 2;
}

void geoNavigation_zoomIn(TGeoSet& geoSet, double factor)
{
    // Zooms about the view centre: factor 1.2 at s = 2 gives 2.4, within the bounds of
    // zoomedScale.
    if (!(geoSet.scalePixelToMeter > 0) || !(factor > 0)) return;
    double cx = 0, cy = 0;
    viewCentre(geoSet, cx, cy);
    geoSet.scalePixelToMeter = zoomedScale(geoSet.scalePixelToMeter, geoSet.scalePixelToMeter * factor,
                                           geoNavigation_maxPixelPerUnit);
    geoNavigation_centerAt(geoSet, cx, cy);
}

void geoNavigation_zoomIn(TGeoSet& geoSet, double factor, double unused)
{
    (void)unused;
    geoNavigation_zoomIn(geoSet, factor);
}

void geoNavigation_zoomOut(TGeoSet& geoSet, double factor)
{
    // Divides by the factor; with an infinite cap, only the lower bound of zoomedScale applies.
    if (!(geoSet.scalePixelToMeter > 0) || !(factor > 0)) return;
    double cx = 0, cy = 0;
    viewCentre(geoSet, cx, cy);
    geoSet.scalePixelToMeter = zoomedScale(geoSet.scalePixelToMeter, geoSet.scalePixelToMeter / factor,
                                           std::numeric_limits<double>::infinity());
    geoNavigation_centerAt(geoSet, cx, cy);
}

void geoNavigation_zoomAtScreenPoint(TGeoSet& geoSet, int sx, int sy, double factor)
{
    // Bounded by geoNavigation_maxPixelPerUnit.
    geoNavigation_zoomAtScreenPoint(geoSet, sx, sy, factor, geoNavigation_maxPixelPerUnit);
}

// Keeps the world point under pixel (sx, sy) in place while the scale changes. Unrotated, the
// corner follows directly: the point at x 1000 under sx = 200 at the new s = 4 gives screenMinX
// 950. Rotated, the pixel is converted again at the new scale, and the view is shifted by how far
// the point moved.
void geoNavigation_zoomAtScreenPoint(TGeoSet& geoSet, int sx, int sy, double factor, double limit)
{
    if (!(geoSet.scalePixelToMeter > 0) || !(factor > 0) || !(limit > 0)) return;
    double x1 = 0, y1 = 0;
    geoGraphics_screenToWorld(geoSet, sx, sy, x1, y1);
    const double s = zoomedScale(geoSet.scalePixelToMeter, geoSet.scalePixelToMeter * factor, limit);
    geoSet.scalePixelToMeter = s;
    if (geoSet.activeRotation == 0) {
        geoSet.screenMinX = x1 - sx / s;
        geoSet.screenMinY = y1 - (geoSet.drawScreenYH - sy) / s;
        return;
    }
    double x2 = 0, y2 = 0;
    geoGraphics_screenToWorld(geoSet, sx, sy, x2, y2);
    geoSet.screenMinX -= x2 - x1;
    geoSet.screenMinY -= y2 - y1;
}

void geoNavigation_zoomToExtent(TGeoSet& geoSet, double xl, double yl, double xh, double yh)
{
    // Any NaN bound leaves the view unchanged.
    if (std::isnan(xl) || std::isnan(yl) || std::isnan(xh) || std::isnan(yh)) return;
    // A box with extent in either axis is fitted, and a side under 1e-9 is widened by 1e-9 so the
    // division stays finite. The smaller ratio wins so the whole box shows: a view of 800 x 600
    // and a box of 400 x 100 give min(2, 6) = 2.
    if (xh > xl || yh > yl) {
        if (xh - xl < 1e-9) xh += 1e-9;
        if (yh - yl < 1e-9) yh += 1e-9;
        const double scale = std::min(geoSet.drawScreenXH / (xh - xl), geoSet.drawScreenYH / (yh - yl));
        if (!isUsableScale(scale)) return;
        applyFit(geoSet, scale, (xl + xh) / 2, (yl + yh) / 2);
    } else if (std::abs(xl - xh) <= 1e-9 && std::abs(yl - yh) <= 1e-9) {
        // A single point (both sides within 1e-9) is centred and shown at minQueryZoomScale; a box
        // inverted in both axes changes nothing.
        geoNavigation_centerAt(geoSet, xl, yl);
        geoNavigation_setScale(geoSet, geoSet.minQueryZoomScale);
    }
}

void geoNavigation_zoomToFullExtent(TGeoSet& geoSet)
{
    double xl = 0, yl = 0, xh = 0, yh = 0;
    geoData_getExtent(geoSet, xl, yl, xh, yh, true, false);
    // Adds 5% of the extent on each side: x from 0 to 100 is fitted as -5 to 105.
    const double dx = (xh - xl) * 0.05, dy = (yh - yl) * 0.05;
    geoNavigation_zoomToExtent(geoSet, xl - dx, yl - dy, xh + dx, yh + dy);
}

void geoNavigation_zoomToSelection(TGeoSet& geoSet)
{
    // Starts from the empty-extent bounds and grows over the selected, undeleted elements that
    // have points.
    double xl = geoData_emptyExtentLow, yl = geoData_emptyExtentLow;
    double xh = geoData_emptyExtentHigh, yh = geoData_emptyExtentHigh;
    bool found = false;
    for (const TLayer& layer : geoSet.aLayers) {
        const int n = usedElements(layer);
        for (int j = 0; j < n; ++j) {
            const TElement& e = layer.aElements[size_t(j)];
            if (!e.isSelected || e.isDeleted || e.startPointIndex < 0) continue;
            xl = std::min(xl, e.xl);
            yl = std::min(yl, e.yl);
            xh = std::max(xh, e.xh);
            yh = std::max(yh, e.yh);
            found = true;
        }
    }
    if (!found) return;
    // An axis narrower than 10 units is widened by 5 on each side, so a single selected point at x
    // 20 shows 15 to 25 and the scale stays finite.
    if (xh - xl < 10) {
        xl -= 5;
        xh += 5;
    }
    if (yh - yl < 10) {
        yl -= 5;
        yh += 5;
    }
    const double scale = std::min(geoSet.drawScreenXH / (xh - xl), geoSet.drawScreenYH / (yh - yl));
    if (!isUsableScale(scale)) return;
    applyFit(geoSet, scale, (xl + xh) / 2, (yl + yh) / 2);
}

// Returns the index of the first undeleted element, among the used entries, whose value in column
// colName equals value exactly; returns -1 when the layer or column is missing or nothing matches.
int geoNavigation_findElementByValue(const TGeoSet& geoSet, int layerIndex, const QString& colName,
                                     const QString& value)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return -1;
    const int col = geoData_getColIndex(geoSet, layerIndex, colName);
    if (col < 0) return -1;
    const int n = usedElements(*layer);
    for (int j = 0; j < n; ++j) {
        const TElement& e = layer->aElements[size_t(j)];
        if (!e.isDeleted && geoData_getValue(e, col) == value) return j;
    }
    return -1;
}

namespace {

// One element's run of consecutive points in a layer's point array.
struct PointRun {
    int elemIndex;
    int first;
    int last;
};

// Splits the layer's points into runs of equal elemIndex. It keeps the runs whose element is in
// the used range, not deleted, displayed, and not on a CAD layer named in
// slListDisabledCADLayerNames; an element whose points are not consecutive yields several runs.
std::vector<PointRun> pickableRuns(const TGeoSet& geoSet, const TLayer& layer)
{
    std::vector<PointRun> runs;
    const int np = int(layer.aPoints.size());
    const int ne = usedElements(layer);
    // The CAD name test runs only when the layer has a CAD column and the disabled list is not
    // empty.
    const bool testCad = layer.cadLayerColIdx >= 0 && !geoSet.slListDisabledCADLayerNames.isEmpty();
    int i = 0;
    while (i < np) {
        const int elem = layer.aPoints[size_t(i)].elemIndex;
        int last = i;
        while (last + 1 < np && layer.aPoints[size_t(last + 1)].elemIndex == elem) ++last;
        const int first = i;
        i = last + 1;
        if (elem < 0 || elem >= ne) continue;
        const TElement& e = layer.aElements[size_t(elem)];
        if (e.isDeleted || !e.isDisplay) continue;
        if (testCad && geoSet.slListDisabledCADLayerNames.indexOf(geoData_getValue(e, layer.cadLayerColIdx)) >= 0)
            continue;
        runs.push_back({elem, first, last});
    }
    return runs;
}

} // namespace

// Point elements (runs of a single point) are searched first, and any hit within tolerance wins
// over every line, even a closer one. best starts at tolerance and the tests are strict, so an
// element exactly at tolerance is not picked, and ties keep the first found in layer order. Both
// outputs stay -1 when nothing is found.
bool geoNavigation_pickElement(const TGeoSet& geoSet, double x, double y, double tolerance, bool onlySelectable,
                               int& layerIndex, int& elemIndex)
{
    layerIndex = -1;
    elemIndex = -1;
    double best = tolerance;
    std::vector<std::pair<int, std::vector<PointRun>>> layers;
    for (int li = 0; li < int(geoSet.aLayers.size()); ++li) {
        const TLayer& layer = geoSet.aLayers[size_t(li)];
        if (!geoData_isLayerVisible(geoSet, li, onlySelectable)) continue;
        if (onlySelectable && !layer.isSelectable) continue;
        layers.emplace_back(li, pickableRuns(geoSet, layer));
    }
    // Pass 1: point elements.
    for (const auto& [li, runs] : layers) {
        const TPntArray& pts = geoSet.aLayers[size_t(li)].aPoints;
        for (const PointRun& r : runs) {
            if (r.first != r.last) continue;
            const TPnt& p = pts[size_t(r.first)];
            const double d = std::hypot(x - p.x, y - p.y);
            if (d < tolerance && d < best) {
                best = d;
                layerIndex = li;
                elemIndex = r.elemIndex;
            }
        }
    }
    if (layerIndex >= 0) return true;
    // Pass 2: lines. The distance is taken to the point of the segment's direction that lies as far
    // from the segment's start as the query point does.
    for (const auto& [li, runs] : layers) {
        const TPntArray& pts = geoSet.aLayers[size_t(li)].aPoints;
        for (const PointRun& r : runs) {
            for (int i = r.first; i < r.last; ++i) {
                const TPnt& p1 = pts[size_t(i)];
                const TPnt& p2 = pts[size_t(i + 1)];
                const double len = std::hypot(p2.x - p1.x, p2.y - p1.y);
                const double c = std::hypot(x - p1.x, y - p1.y);
                // Segments whose start lies farther from the query than their length plus
                // tolerance are skipped. Example: for segment (0, 0) to (10, 0) and query (3, 4),
                // c = 5, the point taken is (5, 0), and d = hypot(-2, 4), about 4.47.
                if (!(c < len + tolerance)) continue;
                // A segment of zero length has no direction: its point is its start.
                const double rx = len > 0 ? p1.x + c * (p2.x - p1.x) / len : p1.x;
                const double ry = len > 0 ? p1.y + c * (p2.y - p1.y) / len : p1.y;
                const double d = std::hypot(x - rx, y - ry);
                if (d < tolerance && d < best) {
                    best = d;
                    layerIndex = li;
                    elemIndex = r.elemIndex;
                }
            }
        }
    }
    return layerIndex >= 0;
}

// The same search with the outputs first.
bool geoNavigation_pickElement(const TGeoSet& geoSet, int& layerIndex, int& elemIndex, double x, double y,
                               double tolerance, bool onlySelectable)
{
    return geoNavigation_pickElement(geoSet, x, y, tolerance, onlySelectable, layerIndex, elemIndex);
}

// Forwards with alongDistance moved from the last place to just before footX.
void geoNavigation_getNearestPointOnElement(const TGeoSet& geoSet, int layerIndex, int elemIndex, double x,
                                            double y, double& distance, double& footX, double& footY,
                                            int& segmentIndex, double& alongDistance)
{
    geoNavigation_getNearestPointOnElement(geoSet, layerIndex, elemIndex, x, y, distance, alongDistance, footX, footY,
                                           segmentIndex);
}

void geoNavigation_getNearestPointOnElement(const TGeoSet& geoSet, int layerIndex, int elemIndex, double x,
                                            double y, double& distance, double& alongDistance, double& footX,
                                            double& footY, int& segmentIndex)
{
    // Results when nothing is measured: distance 1e16, no segment, zero along-distance and the
    // foot at the query point.
    distance = 1e16;
    segmentIndex = -1;
    alongDistance = 0;
    footX = x;
    footY = y;
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !e) return;
    const int np = int(layer->aPoints.size());
    const int start = e->startPointIndex;
    if (start < 0 || start >= np) return;
    // The end index is clamped to the last point; an element of one point measures to that point
    // and reports it as the segment.
    const int end = std::min(e->endPointIndex, np - 1);
    if (end <= start) {
        const TPnt& p = layer->aPoints[size_t(start)];
        segmentIndex = start;
        distance = std::hypot(x - p.x, y - p.y);
        footX = p.x;
        footY = p.y;
        return;
    }
    double summed = 0;  // length of the segments before segment i, within parts
    for (int i = start; i < end; ++i) {
        const TPnt& p1 = layer->aPoints[size_t(i)];
        const TPnt& p2 = layer->aPoints[size_t(i + 1)];
        // A pair that spans two parts is not a segment and does not add to summed.
        if (p1.seqIndex != p2.seqIndex) continue;
        const double len = std::hypot(p2.x - p1.x, p2.y - p1.y);
        const double angle = geometry_getAngle(p2.x - p1.x, p2.y - p1.y);
        double qx = x, qy = y;
        // The query is rotated about p1 by minus the segment's angle so the segment lies along x
        // from p1. Before p1 or past p2 the nearest point is that end; otherwise it is the
        // perpendicular foot, rotated back. Segment (0, 0) to (10, 0) with query (4, 3) gives
        // distance 3, offset 4 and foot (4, 0).
        geometry_rotatePoint(qx, qy, p1.x, p1.y, -angle);
        double d = 0, offset = 0, fx = 0, fy = 0;
        if (qx < p1.x) {
            d = std::hypot(x - p1.x, y - p1.y);
            fx = p1.x;
            fy = p1.y;
        } else if (qx > p1.x + len) {
            d = std::hypot(x - p2.x, y - p2.y);
            offset = len;
            fx = p2.x;
            fy = p2.y;
        } else {
            d = std::abs(qy - p1.y);
            offset = qx - p1.x;
            fx = qx;
            fy = p1.y;
            geometry_rotatePoint(fx, fy, p1.x, p1.y, angle);
        }
        // The strict comparison keeps the first segment on ties; alongDistance adds the lengths of
        // the element's earlier segments.
        if (d < distance) {
            distance = d;
            segmentIndex = i;
            alongDistance = offset + summed;
            footX = fx;
            footY = fy;
        }
        summed += len;
    }
}

void geoNavigation_clearSelection(TGeoSet& geoSet)
{
    // Clears every entry of aElements, including those past elementCount.
    for (TLayer& layer : geoSet.aLayers)
        for (TElement& e : layer.aElements) e.isSelected = false;
}

int geoNavigation_countSelected(const TGeoSet& geoSet)
{
    // Counts only the used entries; selected elements that are deleted are counted too.
    int count = 0;
    for (const TLayer& layer : geoSet.aLayers) {
        const int n = usedElements(layer);
        for (int j = 0; j < n; ++j)
            if (layer.aElements[size_t(j)].isSelected) ++count;
    }
    return count;
}
