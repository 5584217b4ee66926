#include "mapview/snapping.h"

#include "foundation/strings.h"
#include "geodata/geometry.h"
#include "geodata/geoqueries.h"
#include "mapview/geographics.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::vector<TPnt> geoSnap_candidatePoints;
std::vector<TPnt> geoSnap_xAlignments;
std::vector<TPnt> geoSnap_yAlignments;
bool geoSnap_isGridActive = false;
int geoSnap_lastVertexIndex = -1;
GeoSnapFeedback geoSnap_feedback;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHalfPi = M_PI / 2;

// Screen ends of the drawn alignment lines, so that erasing paints exactly the pixels that were
// painted even when the view has changed in between.
struct ScreenLine {
    bool drawn = false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
ScreenLine s_xLine, s_yLine;

// ---- bucket grid over the candidates ----------------------------------------------------------------
// Cells of equal size over the candidates' extent, each listing its candidates in list order. A query
// visits rings of cells around the query point, nearest rings first, and stops as soon as no farther
// ring can hold a candidate at or below the best distance found.
struct CandidateIndex {
    const TPnt* data = nullptr;  // the list the index was built for
    size_t count = 0;
    double minX = 0, minY = 0, cell = 1;
    long long cols = 0, rows = 0;
    std::vector<int> cellStart;  // cols * rows + 1 offsets into items
    std::vector<int> items;

    void clear()
    {
        data = nullptr;
        count = 0;
        cols = rows = 0;
        cellStart.clear();
        items.clear();
    }

    bool matches(const std::vector<TPnt>& pts) const { return data == pts.data() && count == pts.size() && cols > 0; }

    void build(const std::vector<TPnt>& pts)
    {
        clear();
        data = pts.data();
        count = pts.size();
        if (pts.empty()) return;
        double xl = pts[0].x, xh = xl, yl = pts[0].y, yh = yl;
        for (const TPnt& p : pts) {
            xl = std::min(xl, p.x);
            xh = std::max(xh, p.x);
            yl = std::min(yl, p.y);
            yh = std::max(yh, p.y);
        }
        const double w = xh - xl, h = yh - yl, n = double(pts.size());
        cell = std::sqrt(w * h / n);
        if (!(cell > 0)) cell = std::max(w, h) / n;
        if (!(cell > 0) || !std::isfinite(cell)) cell = 1;
        // At most about 2 cells per candidate.
        for (;;) {
            cols = (long long)(w / cell) + 1;
            rows = (long long)(h / cell) + 1;
            if (double(cols) * double(rows) <= 2 * n + 16) break;
            cell *= 1.5;
        }
        minX = xl;
        minY = yl;
        const size_t cells = size_t(cols * rows);
        cellStart.assign(cells + 1, 0);
        std::vector<int> cellOf(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            const long long cx = std::min(cols - 1, (long long)((pts[i].x - minX) / cell));
            const long long cy = std::min(rows - 1, (long long)((pts[i].y - minY) / cell));
            cellOf[i] = int(cy * cols + cx);
            ++cellStart[size_t(cellOf[i]) + 1];
        }
        for (size_t c = 0; c < cells; ++c) cellStart[c + 1] += cellStart[c];
        items.resize(pts.size());
        std::vector<int> fill(cellStart.begin(), cellStart.end() - 1);
        for (size_t i = 0; i < pts.size(); ++i) items[size_t(fill[size_t(cellOf[i])]++)] = int(i);
    }

    // First candidate with the smallest distance d among those with d * scale < tolerance.
    int nearest(const std::vector<TPnt>& pts, double x, double y, double scale, double tolerance) const
    {
        if (cols <= 0 || !std::isfinite(x) || !std::isfinite(y)) return -1;
        // Cell of the query point, clamped into a range that cannot overflow.
        const double fx = std::floor((x - minX) / cell), fy = std::floor((y - minY) / cell);
        const double lim = 4.0e9;
        const long long qx = (long long)std::clamp(fx, -lim, lim), qy = (long long)std::clamp(fy, -lim, lim);
        // A candidate in ring k (cells at Chebyshev distance k) lies at least (k - 1) * cell away.
        const long long dxOut = qx < 0 ? -qx : (qx >= cols ? qx - cols + 1 : 0);
        const long long dyOut = qy < 0 ? -qy : (qy >= rows ? qy - rows + 1 : 0);
        const long long kFirst = std::max(dxOut, dyOut);
        const long long kLast = std::max({qx, cols - 1 - qx, qy, rows - 1 - qy});
        const double reach = tolerance / scale;  // world distance the tolerance allows (for stopping only)
        int best = -1;
        double bestD = 0;
        auto visit = [&](long long cx, long long cy) {
            if (cx < 0 || cy < 0 || cx >= cols || cy >= rows) return;
            const size_t c = size_t(cy * cols + cx);
            for (int k = cellStart[c]; k < cellStart[c + 1]; ++k) {
                const int i = items[size_t(k)];
                const double ddx = pts[size_t(i)].x - x, ddy = pts[size_t(i)].y - y;
                const double d = std::sqrt(ddx * ddx + ddy * ddy);
                if (!(d * scale < tolerance)) continue;
                if (best < 0 || d < bestD || (d == bestD && i < best)) {
                    best = i;
                    bestD = d;
                }
            }
        };
        for (long long k = kFirst; k <= kLast; ++k) {
            const double lower = double(k - 1) * cell;
            if (lower > reach * (1 + 1e-9) + 1e-12) break;
            if (best >= 0 && lower > bestD) break;
            if (k == 0) {
                visit(qx, qy);
                continue;
            }
            const long long x0 = std::max(qx - k, 0LL), x1 = std::min(qx + k, cols - 1);
            const long long y0 = std::max(qy - k + 1, 0LL), y1 = std::min(qy + k - 1, rows - 1);
            for (long long cx = x0; cx <= x1; ++cx) {
                visit(cx, qy - k);
                visit(cx, qy + k);
            }
            for (long long cy = y0; cy <= y1; ++cy) {
                visit(qx - k, cy);
                visit(qx + k, cy);
            }
        }
        return best;
    }
};
CandidateIndex s_index;

double tolerancePixels(const TGeoSet& geoSet)
{
    if (geoSnap_isGridActive && geoSet.gridRasterSize > 0) return geoSnap_gridPixelTolerance;
    return geoSet.snapPixelTolerance;
}

// Sets the feedback pen and brush; the saver gives the previous ones back.
void setFeedbackPen(Canvas& canvas)
{
    CanvasPen pen = canvas.pen();
    pen.width = 1;
    pen.color = geoSnap_feedbackColor;
    pen.style = CanvasPenStyle::Solid;
    pen.mode = CanvasPenMode::NotXor;
    canvas.setPen(pen);
    CanvasBrush brush;
    brush.color = geoSnap_feedbackColor;
    brush.style = CanvasBrushStyle::Solid;
    canvas.setBrush(brush);
}

// The feedback circle as a filled disc without an outline: a filled and outlined shape would invert
// the pixels where fill and outline meet twice; a fill alone is inverted once and restored by the
// second drawing.
void drawCircle(Canvas& canvas, int sx, int sy)
{
    CanvasStateSaver saver(canvas);
    setFeedbackPen(canvas);
    canvas.setPenStyle(CanvasPenStyle::Clear);
    canvas.ellipse(sx - geoSnap_circleRadius, sy - geoSnap_circleRadius, sx + geoSnap_circleRadius,
                   sy + geoSnap_circleRadius);
}

void drawLine(Canvas& canvas, const ScreenLine& l)
{
    CanvasStateSaver saver(canvas);
    setFeedbackPen(canvas);
    canvas.line(l.x1, l.y1, l.x2, l.y2);
}

ScreenLine screenLine(const TGeoSet& geoSet, double x1, double y1, double x2, double y2)
{
    ScreenLine l;
    l.drawn = true;
    geoGraphics_worldToScreen(geoSet, l.x1, l.y1, x1, y1);
    geoGraphics_worldToScreen(geoSet, l.x2, l.y2, x2, y2);
    return l;
}

bool alignmentAllowed(const TGeoSet& geoSet, int layerIndex, const TPnt& entry)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (layer && layer->graphicType == gtLabel) return entry.elemIndex == gtLabel;
    return entry.elemIndex != gtLabel;
}

// Index of the first allowed alignment with the smallest distance in x (or y) below the tolerance.
int nearestAlignment(const TGeoSet& geoSet, int layerIndex, const std::vector<TPnt>& list, double v, bool useX,
                     double tolerance)
{
    int best = -1;
    double bestD = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!alignmentAllowed(geoSet, layerIndex, list[i])) continue;
        const double d = std::fabs((useX ? list[i].x : list[i].y) - v);
        if (!(d * geoSet.scalePixelToMeter < tolerance)) continue;
        if (best < 0 || d < bestD) {
            best = int(i);
            bestD = d;
        }
    }
    return best;
}

// Moves x (useX) or y onto the nearest allowed alignment and draws the feedback line from the moved
// position to the alignment point.
void alignTo(const TGeoSet& geoSet, Canvas& canvas, int layerIndex, bool useX, double tolerance, double& x, double& y,
             bool drawFeedback)
{
    const std::vector<TPnt>& list = useX ? geoSnap_xAlignments : geoSnap_yAlignments;
    const int i = nearestAlignment(geoSet, layerIndex, list, useX ? x : y, useX, tolerance);
    if (i < 0) return;
    const TPnt& a = list[size_t(i)];
    if (useX) x = a.x;
    else y = a.y;
    if (!drawFeedback) return;
    ScreenLine& line = useX ? s_xLine : s_yLine;
    line = screenLine(geoSet, x, y, a.x, a.y);
    drawLine(canvas, line);
    GeoSnapFeedback& f = geoSnap_feedback;
    (useX ? f.xLineX1 : f.yLineX1) = x;
    (useX ? f.xLineY1 : f.yLineY1) = y;
    (useX ? f.xLineX2 : f.yLineX2) = a.x;
    (useX ? f.xLineY2 : f.yLineY2) = a.y;
}

QString cellValue(const TElement& e, int colIndex) { return colIndex >= 0 ? geoData_getValue(e, colIndex) : QString(); }

void appendCandidate(double x, double y)
{
    if (geoSnap_candidatePoints.size() >= size_t(geoSnap_maxCandidates)) return;
    TPnt p;
    p.x = x;
    p.y = y;
    geoSnap_candidatePoints.push_back(p);
}

bool candidatesFull() { return geoSnap_candidatePoints.size() >= size_t(geoSnap_maxCandidates); }

// The world window of the view.
struct ViewWindow {
    double xl, yl, xh, yh;
    double width, height;
    bool contains(double x, double y) const { return x >= xl && x <= xh && y >= yl && y <= yh; }
};

// A box in the frame of the grid.
struct GridBox {
    double xl, yl, xh, yh;
};

void clearCandidates()
{
    geoSnap_isGridActive = false;
    geoSnap_candidatePoints.clear();
    geoSnap_candidatePoints.reserve(1000);
    geoSnap_xAlignments.clear();
    geoSnap_xAlignments.reserve(2010);
    geoSnap_yAlignments.clear();
    geoSnap_yAlignments.reserve(2010);
    s_index.clear();
}

// "#name#...#" of the disabled CAD layers for a layer with a CAD layer column; empty when none apply.
QString disabledCadLayers(const TGeoSet& geoSet, const TLayer& layer)
{
    QString disabled;
    if (layer.cadLayerColIdx >= 0 && !geoSet.slListDisabledCADLayerNames.isEmpty()) {
        disabled = QStringLiteral("#");
        for (int k = 0; k < geoSet.slListDisabledCADLayerNames.count(); ++k)
            disabled += geoSet.slListDisabledCADLayerNames[k] + u'#';
    }
    return disabled;
}

// The alignments at vertex pi of a CAD layer: a point or label in x and y, the middle of a straight
// segment that runs within the tolerance vertically in x, horizontally in y. Too many switch
// alignments off for the rest of the collection.
void addAlignments(const TLayer& layer, size_t pi, double alignTol, bool& alignmentsOn)
{
    const TPnt& p = layer.aPoints[pi];
    TPnt a;
    a.elemIndex = layer.graphicType;
    if (layer.graphicType == gtPoint || layer.graphicType == gtLabel) {
        a.x = p.x;
        a.y = p.y;
        geoSnap_xAlignments.push_back(a);
        geoSnap_yAlignments.push_back(a);
    } else if ((layer.graphicType == gtLine || layer.graphicType == gtShape) && pi > 0) {
        const TPnt& q = layer.aPoints[pi - 1];
        if (q.elemIndex == p.elemIndex && !q.isArcPnt && !p.isArcPnt) {
            a.x = (p.x + q.x) / 2;
            a.y = (p.y + q.y) / 2;
            if (std::fabs(p.x - q.x) <= alignTol) geoSnap_xAlignments.push_back(a);
            if (std::fabs(p.y - q.y) <= alignTol) geoSnap_yAlignments.push_back(a);
        }
    }
    if (geoSnap_xAlignments.size() + geoSnap_yAlignments.size() > size_t(geoSnap_maxAlignments)) {
        geoSnap_xAlignments.clear();
        geoSnap_yAlignments.clear();
        alignmentsOn = false;
    }
}

// The snap points of the block placed at point p of a CAD point layer, scaled and turned as placed.
void addBlockSnapPoints(const TGeoSet& geoSet, const TLayer& layer, const TElement& e, const TPnt& p)
{
    const QString blockName = cellValue(e, layer.cadBlockNameColIdx);
    const int b = blockName.isEmpty() ? -1 : geoData_findBlockSymbol(geoSet, blockName);
    if (b < 0) return;
    const TBlockSymbol& block = geoSet.aBlockSymbols[size_t(b)];
    double xs = strings_strToFloatDef(cellValue(e, layer.cadBlockXScaleColIdx), 0);
    double ys = strings_strToFloatDef(cellValue(e, layer.cadBlockYScaleColIdx), 0);
    if (!(xs > 0)) xs = 1;
    if (!(ys > 0)) ys = 1;
    const double rot = block.isBlockAlwaysZeroRot ? 0.0 : e.pointRot * M_PI / 180;
    for (const TBlockPnt& sp : block.aBlockSnapPoints) {
        double dx = sp.x, dy = sp.y;
        geometry_rotateVector(dx, dy, rot);
        appendCandidate(p.x + geoSet.generalCadBlockscale * xs * dx, p.y + geoSet.generalCadBlockscale * ys * dy);
    }
}

// The candidates of one snappable layer within the window: every vertex of an element that is not
// deleted or on a disabled CAD layer, a CAD layer's alignments and block snap points, label anchors.
void collectLayerCandidates(const TGeoSet& geoSet, int layerIndex, const ViewWindow& win, double alignTol,
                            int scaleNumber, bool& alignmentsOn)
{
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const QString disabled = disabledCadLayers(geoSet, layer);
    const bool hasLabelPos = layer.labelPosXColIdx >= 0 && layer.labelPosYColIdx >= 0;
    const bool labelScaleOk = layer.labelMaxScale == 0 || scaleNumber <= layer.labelMaxScale;
    int currentElem = -1;
    bool elemDisabled = false;
    for (size_t pi = 0; pi < layer.aPoints.size() && !candidatesFull(); ++pi) {
        const TPnt& p = layer.aPoints[pi];
        const int ei = p.elemIndex;
        if (ei != currentElem) {
            currentElem = ei;
            elemDisabled = false;
            if (!disabled.isEmpty() && ei >= 0 && size_t(ei) < layer.aElements.size()) {
                const QString cad = cellValue(layer.aElements[size_t(ei)], layer.cadLayerColIdx);
                elemDisabled = disabled.contains(u'#' + cad + u'#', Qt::CaseSensitive);
            }
        }
        if (!win.contains(p.x, p.y)) continue;
        if (ei < 0 || size_t(ei) >= layer.aElements.size()) continue;
        const TElement& e = layer.aElements[size_t(ei)];
        if (e.isDeleted || elemDisabled) continue;

        appendCandidate(p.x, p.y);
        if (alignmentsOn && layer.isCadLayer) addAlignments(layer, pi, alignTol, alignmentsOn);
        if (layer.graphicType == gtPoint && layer.isCadLayer) addBlockSnapPoints(geoSet, layer, e, p);
        if (!e.labelString.isEmpty() && labelScaleOk && hasLabelPos) {
            double lx = 0, ly = 0;
            if (geoData_getLabelPoint(geoSet, lx, ly, layerIndex, ei, true)) appendCandidate(lx, ly);
        }
    }
}

// The window seen in the frame of a grid of cell size g turned by r radians: the box around its four
// corners turned back by the rotation and moved by the offsets, widened by one cell, so that every
// grid point inside the window (edges included) is enumerated whatever the grid and view rotation.
GridBox gridFrameBox(const TGeoSet& geoSet, const ViewWindow& win, double g, double r)
{
    const double cs = std::cos(-r), sn = std::sin(-r);
    const double cx[4] = {win.xl, win.xh, win.xh, win.xl}, cy[4] = {win.yl, win.yl, win.yh, win.yh};
    double exl = std::numeric_limits<double>::infinity(), eyl = exl;
    double exh = -exl, eyh = -exl;
    for (int k = 0; k < 4; ++k) {
        const double rx = cx[k] * cs - cy[k] * sn, ry = cx[k] * sn + cy[k] * cs;
        exl = std::min(exl, rx - geoSet.gridRasterXOffset);
        exh = std::max(exh, rx - geoSet.gridRasterXOffset + g);
        eyl = std::min(eyl, ry - geoSet.gridRasterYOffset);
        eyh = std::max(eyh, ry - geoSet.gridRasterYOffset + g);
    }
    return {exl, eyl, exh, eyh};
}

// The points of a grid of cell size g (a layer's grid starts one cell further) that lie in the window.
void addGridPoints(const TGeoSet& geoSet, const ViewWindow& win, double g, bool layerGrid)
{
    double r = geoSet.gridRasterRotation * M_PI / 180;
    while (r < 0) r += kHalfPi;
    while (r > kHalfPi) r -= kHalfPi;
    const GridBox frame = gridFrameBox(geoSet, win, g, r);
    const double startX = std::trunc(frame.xl / g) * g - g + (layerGrid ? g : 0);
    const double startY = std::trunc(frame.yl / g) * g - g + (layerGrid ? g : 0);
    const double cr = std::cos(r), sr = std::sin(r);
    // Steps counted in integers so that rounding cannot add or lose a row.
    for (long long ix = 0; !candidatesFull(); ++ix) {
        const double gx = startX + double(ix) * g;
        if (!(gx < frame.xh)) break;
        for (long long iy = 0; !candidatesFull(); ++iy) {
            const double gy = startY + double(iy) * g;
            if (!(gy < frame.yh)) break;
            double px = gx + geoSet.gridRasterXOffset, py = gy + geoSet.gridRasterYOffset;
            if (r != 0) {
                const double tx = px * cr - py * sr;
                py = px * sr + py * cr;
                px = tx;
            }
            if (win.contains(px, py)) appendCandidate(px, py);
        }
    }
}

// The grid points within the window, of the layer's grid when it has one, else of the geo set's (which
// then makes the grid active), when the window holds fewer cells than the candidate limit. A grid that
// would fill the list adds none.
void collectGridCandidates(const TGeoSet& geoSet, int layerIndex, const ViewWindow& win)
{
    const size_t beforeGrid = geoSnap_candidatePoints.size();
    const TLayer* gridLayer = geoData_layer(geoSet, layerIndex);
    const bool layerGrid = gridLayer && gridLayer->gridRasterSize > 0;
    const double g = layerGrid ? gridLayer->gridRasterSize : geoSet.gridRasterSize;
    if (g > 0 && !candidatesFull()) {
        const double cells = std::nearbyint((win.width / g) * (win.height / g));
        const bool enumerate = layerGrid ? cells < geoSnap_maxCandidates
                                         : (cells >= 1 && cells < geoSnap_maxCandidates);
        if (enumerate) {
            if (!layerGrid) geoSnap_isGridActive = true;
            addGridPoints(geoSet, win, g, layerGrid);
        }
    }
    if (candidatesFull()) {
        geoSnap_candidatePoints.resize(beforeGrid);
        geoSnap_isGridActive = false;
    }
}

}  // namespace

GeoSnapFeedback::GeoSnapFeedback()
    : xLineX1(kNaN), xLineY1(kNaN), xLineX2(kNaN), xLineY2(kNaN), yLineX1(kNaN), yLineY1(kNaN), yLineX2(kNaN),
      yLineY2(kNaN)
{
}

void geoSnap_initialize()
{
    geoSnap_candidatePoints.clear();
    geoSnap_xAlignments.clear();
    geoSnap_yAlignments.clear();
    geoSnap_isGridActive = false;
    geoSnap_lastVertexIndex = -1;
    geoSnap_feedback = GeoSnapFeedback();
    s_xLine = s_yLine = ScreenLine();
    s_index.clear();
}

void geoSnap_finalize()
{
    geoSnap_initialize();
    geoSnap_candidatePoints.shrink_to_fit();
    geoSnap_xAlignments.shrink_to_fit();
    geoSnap_yAlignments.shrink_to_fit();
    s_index = CandidateIndex();
}

void geoSnap_eraseFeedback(const TGeoSet& geoSet, const GeoSnapTarget& target, bool draw)
{
    (void)geoSet;
    if (draw && target.mapImage && !target.isDrawingGraphics) {
        Canvas& c = *target.mapImage;
        if (geoSnap_feedback.circleIndex >= 0) drawCircle(c, geoSnap_feedback.circleX, geoSnap_feedback.circleY);
        if (s_xLine.drawn) drawLine(c, s_xLine);
        if (s_yLine.drawn) drawLine(c, s_yLine);
    }
    geoSnap_feedback = GeoSnapFeedback();
    s_xLine = s_yLine = ScreenLine();
}

void geoSnap_collectCandidates(const TGeoSet& geoSet, const GeoSnapTarget& target, int layerIndex)
{
    geoSnap_eraseFeedback(geoSet, target, true);
    clearCandidates();
    const double s = geoSet.scalePixelToMeter;
    // A view without a scale has no window.
    if (geoSet.aLayers.empty() || !(s > 0)) return;
    const double width = geoSet.drawScreenXH / s, height = geoSet.drawScreenYH / s;
    const ViewWindow win{geoSet.screenMinX,         geoSet.screenMinY, geoSet.screenMinX + width,
                         geoSet.screenMinY + height, width,             height};
    const double alignTol = geoSnap_alignPixelTolerance / s;
    const int scaleNumber = geoData_getScaleNumber(geoSet);
    bool alignmentsOn = true;
    for (size_t li = 0; li < geoSet.aLayers.size() && !candidatesFull(); ++li)
        if (geoSet.aLayers[li].isSnapable && geoData_isLayerVisible(geoSet, int(li), true))
            collectLayerCandidates(geoSet, int(li), win, alignTol, scaleNumber, alignmentsOn);
    collectGridCandidates(geoSet, layerIndex, win);
    geoSnap_candidatePoints.shrink_to_fit();
    geoSnap_xAlignments.shrink_to_fit();
    geoSnap_yAlignments.shrink_to_fit();
    s_index.build(geoSnap_candidatePoints);
}

int geoSnap_findNearestCandidate(const TGeoSet& geoSet, double x, double y)
{
    const double s = geoSet.scalePixelToMeter;
    if (!(s > 0) || geoSnap_candidatePoints.empty()) return -1;
    if (!s_index.matches(geoSnap_candidatePoints)) s_index.build(geoSnap_candidatePoints);
    return s_index.nearest(geoSnap_candidatePoints, x, y, s, tolerancePixels(geoSet));
}

void geoSnap_snapPoint(const TGeoSet& geoSet, const GeoSnapTarget& target, int layerIndex, double& x, double& y,
                       bool eraseFeedback, bool drawFeedback)
{
    if (!target.mapImage) return;
    if (target.isDrawingGraphics) drawFeedback = false;
    geoSnap_eraseFeedback(geoSet, target, eraseFeedback);
    Canvas& canvas = *target.mapImage;

    const int i = geoSnap_findNearestCandidate(geoSet, x, y);
    geoSnap_lastVertexIndex = i;
    if (i >= 0) {
        x = geoSnap_candidatePoints[size_t(i)].x;
        y = geoSnap_candidatePoints[size_t(i)].y;
        if (drawFeedback) {
            int sx = 0, sy = 0;
            geoGraphics_worldToScreen(geoSet, sx, sy, x, y);
            drawCircle(canvas, sx, sy);
            geoSnap_feedback.circleIndex = i;
            geoSnap_feedback.circleX = sx;
            geoSnap_feedback.circleY = sy;
        }
        return;
    }

    const double g = geoSet.gridRasterSize;
    if (geoSet.doShowGridRaster && g > 0) {
        x = std::nearbyint(x / g) * g;  // halves to even in the default rounding mode
        y = std::nearbyint(y / g) * g;
        return;
    }

    const double tol = tolerancePixels(geoSet);
    alignTo(geoSet, canvas, layerIndex, true, tol, x, y, drawFeedback);
    alignTo(geoSet, canvas, layerIndex, false, tol, x, y, drawFeedback);
}
