/*
 * Turns element points into plain and dashed lines, polygons, filled regions and hatches on a
 * canvas. An element's points are an inclusive range that may hold several parts, split wherever
 * seqIndex changes. Points with non-finite coordinates are dropped first, and only closed parts of
 * more than three points count as areas. World coordinates become pixels by offsetting from
 * screenMinX and screenMinY, scaling by scalePixelToMeter and flipping y against drawScreenYH,
 * with view rotation and clamping to ±50000. A hatch first builds the element's region as clip,
 * then draws two families of parallel lines cut at the boundary crossings.
 */
#include "mapview/linestyles.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "geodata/geometry.h"
#include "geodata/geoqueries.h"
#include "mapview/geographics.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>

namespace {

// A part is closed when its first and last points lie within 0.001 of each other in both x and y.
constexpr double closeTolerance = 0.001;
// Pixel coordinates are clamped to this bound, or to the view size plus it.
constexpr double pixelLimit = 50000;
// At most this many dash pieces per part; a longer walk draws the rest of the part solid.
constexpr long long maxDashPieces = 1000000;
// At most this many hatch lines per family across the view.
constexpr long long maxHatchLines = 200000;

int roundi(double v) { return geoData_roundToInt(v); }

// A coordinate at or below geoData_missingCoordinate in either axis marks a point without a
// position.
bool isNullCoord(const TPnt& p) { return p.x <= geoData_missingCoordinate || p.y <= geoData_missingCoordinate; }

// The element's inclusive point range in its layer, or false.
bool elemRange(const TGeoSet& g, int layerIndex, int elemIndex, int& first, int& last)
{
    if (layerIndex < 0 || layerIndex >= int(g.aLayers.size())) return false;
    const TLayer& layer = g.aLayers[size_t(layerIndex)];
    if (elemIndex < 0 || elemIndex >= int(layer.aElements.size())) return false;
    const TElement& e = layer.aElements[size_t(elemIndex)];
    first = e.startPointIndex;
    last = std::min(e.endPointIndex, int(layer.aPoints.size()) - 1);
    return first >= 0 && first <= last;
}

// The points [begin, end) of pts that are places: pts itself when every point of the range is one, else
// those points copied into spare, begin and end then indexing spare. A point with a coordinate that is
// not a finite number stands for no place; left out, it lets its neighbours join as if it were absent.
const TPntArray& finitePoints(const TPntArray& pts, int& begin, int& end, TPntArray& spare)
{
    // The first bad point decides. The good points before it are copied as a block and the rest
    // are filtered. E.g. the range [10, 15) with point 12 not finite gives spare = points 10, 11,
    // 13, 14, with begin 0 and end 4. The caller must keep spare alive while it uses the result.
    const auto from = pts.begin() + begin, to = pts.begin() + end;
    const auto bad = std::find_if_not(from, to, geoData_isFinitePoint);
    if (bad == to)
        return pts;
    spare.assign(from, bad);
    std::copy_if(bad, to, std::back_inserter(spare), geoData_isFinitePoint);
    begin = 0;
    end = int(spare.size());
    return spare;
}

// The element's points that are places (finitePoints): the inclusive range [first, last] of *pts, empty
// when the element has none.
struct ElemPoints {
    // An element without a valid range is left empty, with first 0 and last -1.
    ElemPoints(const TGeoSet& g, int layerIndex, int elemIndex)
    {
        if (!elemRange(g, layerIndex, elemIndex, first, last)) {
            first = 0;
            last = -1;
            return;
        }
        int end = last + 1;
        pts = &finitePoints(g.aLayers[size_t(layerIndex)].aPoints, first, end, spare);
        last = end - 1;
    }
    // Copying is deleted because pts may point at the object's own spare, and a copy would point
    // into the original.
    ElemPoints(const ElemPoints&) = delete;
    ElemPoints& operator=(const ElemPoints&) = delete;
    bool empty() const { return first > last; }

    TPntArray spare;
    // Points at spare while empty, so pts is never null.
    const TPntArray* pts = &spare;
    int first = 0, last = -1;
};

// Parts of the range as [begin, end) index pairs.
std::vector<std::pair<int, int>> partsOf(const TPntArray& pts, int first, int last)
{
    std::vector<std::pair<int, int>> parts;
    int begin = first;
    for (int i = first + 1; i <= last + 1; ++i) {
        if (i > last || pts[size_t(i)].seqIndex != pts[size_t(begin)].seqIndex) {
            parts.emplace_back(begin, i);
            begin = i;
        }
    }
    return parts;
}

double unrotatedX(const TGeoSet& g, double x) { return (x - g.screenMinX) * g.scalePixelToMeter; }
// Screen y grows downward, so a point at screenMinY maps to drawScreenYH. The scaled offset is
// rounded before the flip, whereas unrotatedX leaves it unrounded.
double unrotatedY(const TGeoSet& g, double y) { return g.drawScreenYH - double(roundi((y - g.screenMinY) * g.scalePixelToMeter)); }

// True when p differs by 5 pixels or more from a or from b along either axis. qint64 keeps the
// differences from overflowing int.
bool farFromNeighbour(const QPoint& p, const QPoint& a, const QPoint& b)
{
    return std::abs(qint64(p.x()) - a.x()) >= 5 || std::abs(qint64(p.y()) - a.y()) >= 5 ||
           std::abs(qint64(p.x()) - b.x()) >= 5 || std::abs(qint64(p.y()) - b.y()) >= 5;
}

QPoint plainPixel(const TGeoSet& g, const TPnt& p)
{
    return QPoint(roundi(unrotatedX(g, p.x)), roundi(unrotatedY(g, p.y)));
}

// Pixels of a closed ring pts[begin, end): arcs interpolated, view rotation applied, consecutive equal
// pixels and the closing pixel dropped, coordinates held within +-50000.
std::vector<QPoint> ringPixels(const TGeoSet& g, const TPntArray& pts, int begin, int end)
{
    const double s = g.scalePixelToMeter;
    std::vector<double> xs, ys;
    // The extra 500 leaves room for the points that arcs add.
    xs.reserve(size_t(end - begin) + 500);
    ys.reserve(size_t(end - begin) + 500);
    const auto add = [&](double x, double y) {
        xs.push_back(double(roundi((x - g.screenMinX) * s)));
        ys.push_back(unrotatedY(g, y));
    };
    for (int i = begin; i < end; ++i) {
        const TPnt& p = pts[size_t(i)];
        // An arc point needs a neighbour on each side; at either end of the range it is taken as a
        // plain point.
        if (p.isArcPnt && i > begin && i + 1 < end) {
            const TPnt& a = pts[size_t(i - 1)];
            const TPnt& b = pts[size_t(i + 1)];
            // An arc whose middle point lies within 5 pixels of both neighbours is drawn as a
            // plain point.
            if (farFromNeighbour(plainPixel(g, p), plainPixel(g, a), plainPixel(g, b))) {
                double cx = 0, cy = 0, r = 0, start = 0, stop = 0, sweep = 0;
                geometry_getCircleFrom3Points(a.x, a.y, p.x, p.y, b.x, b.y, cx, cy, r);
                geometry_getArcAngles(a.x, a.y, p.x, p.y, b.x, b.y, start, stop, sweep);
                // One step per 4 degrees of sweep, since radians * 45 / pi is degrees / 4. E.g. a
                // half circle (pi) gives 45 steps. The count is clamped to 4..100, and it is 4
                // when the sweep is not finite.
                const double steps = std::fabs(sweep) * 45 / M_PI;
                const int n = std::isfinite(steps) ? std::clamp(roundi(steps), 4, 100) : 4;
                // The steps run from the start angle in n equal parts; the end angle itself is
                // left out, since the next point b follows as the ring's next point.
                for (int k = 0; k < n; ++k) {
                    const double ang = start + k * sweep / n;
                    add(cx + r * std::cos(ang), cy + r * std::sin(ang));
                }
                continue;
            }
        }
        add(p.x, p.y);
    }
    std::vector<QPoint> ring;
    ring.reserve(xs.size());
    for (size_t i = 0; i < xs.size(); ++i) {
        double x = xs[i], y = ys[i];
        if (g.activeRotation != 0) {
            // Rotation works on the unrounded pixel, which is then rounded to whole pixels again.
            geoGraphics_rotateScreenPoint(g, x, y, true);
            x = std::nearbyint(x);
            y = std::nearbyint(y);
        }
        // Pixels that are not finite after rotation are dropped from the ring.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const QPoint q(roundi(std::clamp(x, -pixelLimit, pixelLimit)), roundi(std::clamp(y, -pixelLimit, pixelLimit)));
        if (!ring.empty() && ring.back() == q) continue;
        ring.push_back(q);
    }
    // When the ring ends on its first pixel, that closing repeat is dropped.
    if (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
    return ring;
}

bool isClosedPart(const TPntArray& pts, int begin, int end)
{
    const TPnt& a = pts[size_t(begin)];
    const TPnt& b = pts[size_t(end - 1)];
    return std::fabs(a.x - b.x) < closeTolerance && std::fabs(a.y - b.y) < closeTolerance;
}

// Draws consecutive pairs of a point run with segments and three-point arcs (null coordinates skipped).
void drawPointRun(TGeoSet& g, Canvas& canvas, const TPntArray& pts, size_t begin, size_t end)
{
    for (size_t i = begin; i + 1 < end; ++i) {
        const TPnt& a = pts[i];
        const TPnt& b = pts[i + 1];
        if (isNullCoord(a) || isNullCoord(b)) continue;
        if (b.isArcPnt && i + 2 < end) {
            const TPnt& c = pts[i + 2];
            if (!isNullCoord(c)) geoGraphics_drawArc3(g, canvas, a.x, a.y, b.x, b.y, c.x, c.y);
            ++i;
            continue;
        }
        geoGraphics_drawSegment(g, canvas, a.x, a.y, b.x, b.y);
    }
}

}  // namespace

// A '-' draws and a space is a gap of one unit. The default pattern has no gap and gives a solid
// line.
QString geoGraphics_lineStylePattern(int style)
{
    switch (style) {
    case 1: return QStringLiteral("------    ");
    case 2: return QStringLiteral("----------    ");
    case 3: return QStringLiteral(" --   ");
    case 4: return QStringLiteral("------  --  ");
    case 5: return QStringLiteral("------  --  --  ");
    case 6: return QStringLiteral("---    ");
    case 7: return QStringLiteral("--------  ----  ");
    default: return QStringLiteral("-");
    }
}

// One pattern character is a unit u: 1 pixel on screen, or 2 pixels at 300 dpi scaled to the print
// resolution, both in world units. A wide pen lengthens it to 0.4 pen widths times widthFactor.
// E.g. at 2 px per metre a 5 px pen with factor 1 gives 0.4 * 5 / 2 = 1 m, longer than the 0.5 m
// pixel unit.
void drawLineWithSimpleStyle(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int style,
                             double widthFactor)
{
    try {
        int first = 0, last = 0;
        if (!elemRange(geoSet, layerIndex, elemIndex, first, last)) return;
        const double s = geoSet.scalePixelToMeter;
        if (!(s > 0) || !std::isfinite(s)) return;
        double u = geoGraphics_isPrinting ? 2 / s * (geoGraphics_printDpi / 300.0) : 1 / s;
        const double byPen = 0.4 * canvas.pen().width * widthFactor / s;
        if (byPen > u) u = byPen;
        if (!(u > 0) || !std::isfinite(u)) return;
        const QString pattern = geoGraphics_lineStylePattern(style);
        const int len = int(pattern.size());
        const TPntArray& pts = geoSet.aLayers[size_t(layerIndex)].aPoints;
        for (const auto& [begin, end] : partsOf(pts, first, last)) {
            // Each part is copied, so lengths and along-distances are measured within that part
            // alone.
            const TPntArray part(pts.begin() + begin, pts.begin() + end);
            const double L = geoData_getLength(part);
            // A part with a non-finite length is skipped.
            if (!std::isfinite(L)) continue;
            // Walk the pattern: a gap character moves on by one unit, a run of dash characters is one
            // piece of the line (a pattern without gaps gives one piece of the whole part).
            int c = 0;
            double h = 0;
            long long pieces = 0;
            while (h < L) {
                if (pattern[c] == u' ') {
                    h += u;
                    c = (c + 1) % len;
                    continue;
                }
                double g = h + u;
                // The piece grows by one unit per further dash character, up to 2 * L. E.g. with
                // pattern 1 and u = 1 m, a piece runs from 0 to 6 m, four gaps move on to 10 m,
                // and the next piece runs from 10 to 16 m.
                while (g < 2 * L && pattern[(c + 1) % len] != u' ') {
                    c = (c + 1) % len;
                    g += u;
                }
                // Once maxDashPieces is reached, that piece runs to L, which ends the walk.
                if (++pieces >= maxDashPieces) g = L;
                TPntArray piece;
                geoData_getGeomPartByAlongDist(part, piece, h, g);
                drawPointRun(geoSet, canvas, piece, 0, piece.size());
                h = g;
                c = (c + 1) % len;
            }
        }
    } catch (const std::exception& e) {
        debugMessage_write(QStringLiteral("geoGraphics"), 3,
                           QStringLiteral("Exception in drawLineWithSimpleStyle (lay=%1 elem=%2): %3")
                               .arg(layerIndex)
                               .arg(elemIndex)
                               .arg(QString::fromUtf8(e.what())));
    }
}

void geoGraphics_drawLineString(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int firstPointIndex,
                                int pointCount)
{
    (void)elemIndex;
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size())) return;
    const TPntArray& layerPts = geoSet.aLayers[size_t(layerIndex)].aPoints;
    if (firstPointIndex < 0 || pointCount < 2 || firstPointIndex >= int(layerPts.size()))
        return;
    TPntArray spare;
    // The run is pointCount points from firstPointIndex, cut at the end of the layer.
    int first = firstPointIndex, stop = int(std::min(layerPts.size(), size_t(firstPointIndex) + size_t(pointCount)));
    const TPntArray& pts = finitePoints(layerPts, first, stop, spare);
    const size_t begin = size_t(first), end = size_t(stop);
    // Printing draws each pair through drawPointRun, with no window test and no pixel clamping.
    if (geoGraphics_isPrinting) {
        drawPointRun(geoSet, canvas, pts, begin, end);
        return;
    }
    const double s = geoSet.scalePixelToMeter;
    const int W = geoSet.drawScreenXH, H = geoSet.drawScreenYH;
    if (!(s > 0)) return;
    // The arc window is the view widened by one view size on each side. E.g. 800 px at 2 px per
    // metre reaches from screenMinX - 400 to screenMinX + 800 m.
    const double winXl = geoSet.screenMinX - W / s, winXh = geoSet.screenMinX + 2 * W / s;
    const double winYl = geoSet.screenMinY - H / s, winYh = geoSet.screenMinY + 2 * H / s;
    const auto pixelOf = [&](const TPnt& p) {
        double x = p.x, y = p.y;
        // Here the world point is rotated before conversion, whereas ringPixels rotates the pixel.
        if (geoSet.activeRotation != 0) geoGraphics_rotateWorldPoint(geoSet, x, y, false);
        return QPoint(roundi(std::clamp(unrotatedX(geoSet, x), -pixelLimit, W + pixelLimit)),
                      roundi(std::clamp(unrotatedY(geoSet, y), -pixelLimit, H + pixelLimit)));
    };
    std::vector<QPoint> line;
    const auto flush = [&] {
        if (line.size() >= 2) canvas.polyline(line);
        line.clear();
    };
    for (size_t i = begin; i < end; ++i) {
        const TPnt& p = pts[i];
        bool isArc = false;
        // An arc point becomes a true arc only when its three points do not all lie beyond the
        // same side of the window, and when it is far enough from its neighbours in pixels.
        // Otherwise it joins the polyline as a plain point.
        if (p.isArcPnt && i > begin && i + 1 < end) {
            const TPnt& a = pts[i - 1];
            const TPnt& b = pts[i + 1];
            const bool allLeft = a.x < winXl && p.x < winXl && b.x < winXl;
            const bool allRight = a.x > winXh && p.x > winXh && b.x > winXh;
            const bool allBelow = a.y < winYl && p.y < winYl && b.y < winYl;
            const bool allAbove = a.y > winYh && p.y > winYh && b.y > winYh;
            isArc = !(allLeft || allRight || allBelow || allAbove) &&
                    farFromNeighbour(plainPixel(geoSet, p), plainPixel(geoSet, a), plainPixel(geoSet, b));
        }
        if (isArc) {
            // The pending polyline ends at the arc's start point a. The arc point itself is not
            // added, so the next polyline starts at b.
            flush();
            const TPnt& a = pts[i - 1];
            const TPnt& b = pts[i + 1];
            if (!isNullCoord(a) && !isNullCoord(p) && !isNullCoord(b))
                geoGraphics_drawArc3(geoSet, canvas, a.x, a.y, p.x, p.y, b.x, b.y);
            continue;
        }
        // A null point adds nothing and does not break the polyline: the next point joins the
        // previous one. Equal consecutive pixels are added once.
        if (!isNullCoord(p)) {
            const QPoint q = pixelOf(p);
            if (line.empty() || line.back() != q) line.push_back(q);
        }
        // The last point flushes the polyline; a run of fewer than two pixels draws nothing.
        if (i + 1 == end) flush();
    }
}

// The whole range is taken as one ring, whatever parts it holds. It needs more than three points
// and a last point that closes on the first; otherwise it returns false without drawing.
bool geoGraphics_drawShapePolygon(const TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex)
{
    const ElemPoints places(geoSet, layerIndex, elemIndex);
    if (places.empty())
        return false;
    const int first = places.first, last = places.last;
    const TPntArray& pts = *places.pts;
    if (last - first + 1 <= 3 || !isClosedPart(pts, first, last + 1)) return false;
    const std::vector<QPoint> ring = ringPixels(geoSet, pts, first, last + 1);
    canvas.polygon(ring);
    return true;
}

// Each closed part of more than three points whose bounding box meets the unrotated view becomes
// one pixel ring. Open parts, short parts and parts wholly outside the view are left out, and an
// element without points gives an empty region.
GeoRegion geoGraphics_getElementRegion(const TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex)
{
    (void)canvas;
    GeoRegion rings;
    const ElemPoints places(geoSet, layerIndex, elemIndex);
    if (places.empty())
        return rings;
    const int first = places.first, last = places.last;
    const double s = geoSet.scalePixelToMeter;
    if (!(s > 0)) return rings;
    const double vxl = geoSet.screenMinX, vxh = geoSet.screenMinX + geoSet.drawScreenXH / s;
    const double vyl = geoSet.screenMinY, vyh = geoSet.screenMinY + geoSet.drawScreenYH / s;
    const TPntArray& pts = *places.pts;
    for (const auto& [begin, end] : partsOf(pts, first, last)) {
        if (end - begin <= 3 || !isClosedPart(pts, begin, end)) continue;
        double xl = pts[size_t(begin)].x, xh = xl, yl = pts[size_t(begin)].y, yh = yl;
        for (int i = begin; i < end; ++i) {
            xl = std::min(xl, pts[size_t(i)].x);
            xh = std::max(xh, pts[size_t(i)].x);
            yl = std::min(yl, pts[size_t(i)].y);
            yh = std::max(yh, pts[size_t(i)].y);
        }
        if (xh < vxl || xl > vxh || yh < vyl || yl > vyh) continue;
        std::vector<QPoint> ring = ringPixels(geoSet, pts, begin, end);
        if (!ring.empty()) rings.push_back(std::move(ring));
    }
    return rings;
}

bool geoGraphics_fillElementRegion(const TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex)
{
    const GeoRegion rings = geoGraphics_getElementRegion(geoSet, canvas, layerIndex, elemIndex);
    if (rings.empty()) return false;
    canvas.fillRings(rings);
    return true;
}

// Reads key=value out of a ;-separated text, e.g. key d1 gives 2 in c1=255;d1=2. The value runs to
// the next ; or to the end, and the result is empty when the key is absent.
QString geoGraphics_getHatchParam(const QString& pattern, const QString& key)
{
    const QString tag = key + u'=';
    const qsizetype at = pattern.indexOf(tag);
    if (at < 0) return {};
    const qsizetype from = at + tag.size();
    const qsizetype to = pattern.indexOf(u';', from);
    return pattern.mid(from, to < 0 ? -1 : to - from);
}

void geoGraphics_drawHatch(const TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, const QString& pattern)
{
    const GeoRegion rings = geoGraphics_getElementRegion(geoSet, canvas, layerIndex, elemIndex);
    // Without a region no closed part meets the view: every hatch line would lie outside it.
    if (rings.empty()) return;
    canvas.setClipRings(rings);
    {
        const CanvasPen saved = canvas.pen();
        // Two families, keyed c, d, a and w with suffix 1 or 2: colour, spacing, angle in degrees
        // and pen width. A family whose spacing is 0 or absent sets its pen but draws no lines.
        for (const char* family : {"1", "2"}) {
            const QString n = QString::fromLatin1(family);
            const int color = strings_strToInt(geoGraphics_getHatchParam(pattern, QStringLiteral("c") + n));
            const double spacing = strings_strToFloatDef(geoGraphics_getHatchParam(pattern, QStringLiteral("d") + n), 0);
            const double angle = strings_strToFloatDef(geoGraphics_getHatchParam(pattern, QStringLiteral("a") + n), 0);
            const double width = strings_strToFloatDef(geoGraphics_getHatchParam(pattern, QStringLiteral("w") + n), 0);
            CanvasPen pen = canvas.pen();
            pen.color = color;
            // The width is given in world units and is scaled to pixels by scalePixelToMeter and
            // geoGraphics_sizeFactor, then clamped.
            pen.width = geoGraphics_clampPenWidthF(geoGraphics_sizeFactor * 1.001 * geoSet.scalePixelToMeter * width);
            canvas.setPen(pen);
            if (spacing > 0)
                geoGraphics_drawHatchLines(canvas, geoSet, layerIndex, elemIndex, spacing * geoGraphics_sizeFactor,
                                           angle * M_PI / 180);
        }
        // Colour and width, the only pen fields the families change, are put back.
        CanvasPen back = canvas.pen();
        back.color = saved.color;
        back.width = saved.width;
        canvas.setPen(back);
    }
    canvas.clearClip();
}

void geoGraphics_drawHatchLines(Canvas& canvas, const TGeoSet& geoSet, int layerIndex, int elemIndex, double spacing,
                                double angle)
{
    int first = 0, last = 0;
    if (!elemRange(geoSet, layerIndex, elemIndex, first, last)) return;
    if (!(spacing > 0) || !std::isfinite(spacing) || !std::isfinite(angle)) return;
    const double s = geoSet.scalePixelToMeter;
    if (!(s > 0) || !std::isfinite(s)) return;
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    // Spacing of a CAD layer that uses CAD scales is multiplied by the general CAD width scale.
    if (layer.isCadLayer && layer.doUseCadScales) spacing *= geoSet.generalCadWidthscale;
    if (!(spacing > 0) || !std::isfinite(spacing)) return;
    while (std::fabs(spacing) * s < 4) spacing *= 2;
    // The angle is folded into [0, pi), since a line at angle + pi is the same line.
    angle = std::fmod(angle, M_PI);
    if (angle < 0) angle += M_PI;
    const TElement& e = layer.aElements[size_t(elemIndex)];
    const double D = std::hypot(e.xh - e.xl, e.yh - e.yl);
    const double cx = (e.xl + e.xh) / 2, cy = (e.yl + e.yh) / 2;
    if (!std::isfinite(D) || !std::isfinite(cx) || !std::isfinite(cy)) return;
    // Lines i = -(n + 1) .. n, n = round(D / spacing), at the offset -i * spacing along the normal from
    // the centre of the extent. Only those that pass the circle around the view (widened by the pen)
    // can show, so a huge shape seen close up costs no more than the view holds.
    const double nx = std::cos(angle + M_PI / 2), ny = std::sin(angle + M_PI / 2);
    const double W = geoSet.drawScreenXH, H = geoSet.drawScreenYH;
    const double vcx = geoSet.screenMinX + W / 2 / s, vcy = geoSet.screenMinY + H / 2 / s;
    // Radius of the circle around the view in world units, widened by the pen width plus 2 pixels.
    const double R = std::hypot(W, H) / 2 / s + (canvas.pen().width + 2) / s;
    // Offset of the extent's centre from the view's centre along the normal. Line i lies at along
    // - i * spacing from the view centre, which gives the bounds below.
    const double along = (cx - vcx) * nx + (cy - vcy) * ny;
    const double n = std::nearbyint(D / spacing);
    // E.g. with the view centred on the extent (along 0), R = 50 m and spacing 10 m, only lines i
    // = -5..5 are drawn, however large n is.
    const double lo = std::max(-(n + 1), std::ceil((along - R) / spacing));
    const double hi = std::min(n, std::floor((along + R) / spacing));
    // Nothing is drawn when a bound is not finite, when the range is empty or when it spans more
    // than maxHatchLines.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi || hi - lo > double(maxHatchLines)) return;
    const CanvasPen saved = canvas.pen();
    CanvasPen pen = saved;
    // Hatch lines use square caps and a solid style; the whole pen is restored afterwards.
    pen.cap = CanvasCapStyle::Square;
    pen.style = CanvasPenStyle::Solid;
    canvas.setPen(pen);
    for (long long i = (long long)lo; i <= (long long)hi; ++i)
        geoGraphics_drawHatchLine(canvas, geoSet, layerIndex, elemIndex, cx - double(i) * spacing * nx,
                                  cy - double(i) * spacing * ny, angle);
    canvas.setPen(saved);
}

void geoGraphics_drawHatchLine(Canvas& canvas, const TGeoSet& geoSet, int layerIndex, int elemIndex, double x,
                               double y, double angle)
{
    int first = 0, last = 0;
    if (!elemRange(geoSet, layerIndex, elemIndex, first, last)) return;
    const TElement& e = geoSet.aLayers[size_t(layerIndex)].aElements[size_t(elemIndex)];
    const double D = std::hypot(e.xh - e.xl, e.yh - e.yl);
    // The line reaches 2 D each way from (x, y), which is twice the extent's diagonal, so it
    // crosses the whole extent.
    const double dx = 2 * D * std::cos(angle), dy = 2 * D * std::sin(angle);
    TPntArray hits;
    geoGraphics_getHatchLineIntersections(geoSet, layerIndex, elemIndex, x - dx, y - dy, x + dx, y + dy, hits);
    if (hits.size() < 2) return;
    // Sorted by x descending, then by y descending, so the crossings follow the line's direction.
    // Pairs (0,1), (2,3) and so on are the inside spans, since crossings alternate between
    // entering and leaving. An odd last crossing stays unpaired and is not drawn.
    std::sort(hits.begin(), hits.end(), [](const TPnt& a, const TPnt& b) {
        if (a.x != b.x) return a.x > b.x;
        return a.y > b.y;
    });
    for (size_t i = 0; i + 1 < hits.size(); i += 2)
        geoGraphics_drawSegment(geoSet, canvas, hits[i].x, hits[i].y, hits[i + 1].x, hits[i + 1].y);
}

void geoGraphics_getHatchLineIntersections(const TGeoSet& geoSet, int layerIndex, int elemIndex, double x1, double y1,
                                           double x2, double y2, TPntArray& points)
{
    points.clear();
    const ElemPoints places(geoSet, layerIndex, elemIndex);
    if (places.empty())
        return;
    const int first = places.first, last = places.last;
    const TPntArray& pts = *places.pts;
    // Only closed parts bound a hatch: an open part has no inside.
    for (const auto& [begin, end] : partsOf(pts, first, last)) {
        // Only closed parts of more than three points give crossings, since an open part has no
        // inside.
        if (end - begin <= 3 || !isClosedPart(pts, begin, end)) continue;
        for (int i = begin; i + 1 < end; ++i) {
            const TPnt& a = pts[size_t(i)];
            const TPnt& b = pts[size_t(i + 1)];
            double x = 0, y = 0;
            // Each segment of the part that the hatch line meets adds its crossing point.
            if (geometry_intersectSegments(a.x, a.y, b.x, b.y, x1, y1, x2, y2, x, y)) {
                TPnt hit;
                hit.x = x;
                hit.y = y;
                points.push_back(hit);
            }
        }
    }
}
