/*
 * Draws block symbols at a world position with scale, rotation and an optional colour override,
 * and answers size and colour questions about them. geoGraphics_drawBlockSymbol checks the index
 * and normalises both scales, folding in geoGraphics_sizeFactor and optionally the general CAD
 * block scale. While the block is drawn it switches off the bright-colour substitution. It then
 * draws the picture or its outline, then each element, then the texts and finally the snap-point
 * crosses. Each element is a run of aBlockPoints with one elemIndex; drawBlockElement fills its
 * closed seqIndex rings and strokes its segments and arcs. geoBlockSymbols_installHooks puts these
 * functions into geoGraphics_elementDrawHooks, which is how element drawing reaches them.
 */
#include "mapview/blocksymbols.h"

#include "foundation/strings.h"
#include "geodata/geofunctionparser.h"
#include "geodata/geometry.h"
#include "geodata/geoqueries.h"
#include "mapview/elementdraw.h"
#include "mapview/geographics.h"
#include "mapview/geotext.h"
#include "mapview/picture.h"
#include "mapview/picturecodec.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The test runs per axis on the unplaced block coordinates, so the block's scale does not change
// which parts count as closed.
constexpr double kClosedRingTolerance = 0.0001;  // block units between a part's first and last point
// The test runs per axis on rounded pixels. An arc whose neighbours are both within 2 pixels in x
// and in y is pushed as one plain vertex.
constexpr int kArcMinPixels = 3;                 // arcs narrower than this stay a single vertex
// Ring pixels are clamped to ±this value, so a vertex far off screen still gets a bounded QPoint
// coordinate instead of an unrepresentable one.
constexpr double kPixelLimit = 50000;
constexpr int kWhite = 16777215;
constexpr int kSilver = 12632256;

int roundi(double v) { return geoData_roundToInt(v); }

// Placement of block coordinates: scaled, turned by the angle and moved to the insertion point.
struct Placement {
    double x, y, xScale, yScale, cosA, sinA;
    // Scales first, then rotates, then moves. With xScale 2 and a 90° angle (cosA 0, sinA 1),
    // block point (1,0) gives dx 2, dy 0, and so lands at (x, y+2).
    void place(double bx, double by, double& wx, double& wy) const
    {
        const double dx = xScale * bx, dy = yScale * by;
        wx = x + cosA * dx - sinA * dy;
        wy = y + sinA * dx + cosA * dy;
    }
};

// A coordinate at or below geoData_missingCoordinate marks a missing point; segments that touch
// one are skipped.
bool isNullCoord(double x, double y) { return x <= geoData_missingCoordinate || y <= geoData_missingCoordinate; }

// Blocks draw their own colours: the bright-colour substitution is off while a block is drawn.
class BrightColorsOff {
public:
    // Saves both bright colours and sets them to -1. The destructor puts them back, so every
    // return path out of the drawing restores them.
    BrightColorsOff() : m_pen(geoGraphics_brightPenColor), m_brush(geoGraphics_brightBrushColor)
    {
        geoGraphics_brightPenColor = -1;
        geoGraphics_brightBrushColor = -1;
    }
    ~BrightColorsOff()
    {
        geoGraphics_brightPenColor = m_pen;
        geoGraphics_brightBrushColor = m_brush;
    }
    // Copying is blocked because a copy would restore the saved colours a second time.
    BrightColorsOff(const BrightColorsOff&) = delete;
    BrightColorsOff& operator=(const BrightColorsOff&) = delete;

private:
    int m_pen, m_brush;
};

int greyIfNeeded(int color) { return geoGraphics_doDrawGrey ? geoGraphics_toGrey(color) : color; }

// A fill colour under a colour override: white and "no fill" stay.
int overrideFill(int fill, int colorOverride)
{
    // A negative fill means no fill and is never replaced. With override 255: fill 0 becomes 255,
    // white stays white and -1 stays -1.
    return (colorOverride >= 0 && fill >= 0 && fill != kWhite) ? colorOverride : fill;
}

// The picture of the block rendered at its pixel size; the picture's width follows xScale, its height
// yScale, as the block's points do.
bool makePicture(const TGeoSet& g, const TBlockSymbol& block, double xScale, double yScale, TPictureBitmap& bitmap)
{
    const double s = g.scalePixelToMeter;
    const TBlockPicture* source = nullptr;
    int originWidth = 0, originHeight = 0;
    // When a block has both a Bitmap and a MetaFile, the Bitmap is used.
    if (block.Bitmap) {
        source = block.Bitmap.get();
        originWidth = block.BitmapOriginWidth;
        originHeight = block.BitmapOriginHeight;
    } else if (block.MetaFile) {
        source = block.MetaFile.get();
        originWidth = block.MetaFileOriginWidth;
        originHeight = block.MetaFileOriginHeight;
    }
    if (!source) return false;
    // With xScale 1, blockScale 1, originWidth 100 and 2 pixels per metre, w = 1·1·100·2/10 = 20
    // pixels. xScale already holds the size factor.
    const int w = roundi(xScale * block.blockScale * originWidth * s / 10);
    const int h = roundi(yScale * block.blockScale * originHeight * s / 10);
    // A picture larger than any decodable image is not rendered (it would only exhaust memory).
    if (w <= 0 || h <= 0 || qint64(w) * h > pictureCodec_maxPixels()) return false;
    bitmap.image = source->render(w, h);
    if (bitmap.image.isNull()) return false;
    // A negative BitmapTransparentColor means no transparent colour. The same field is read for a
    // MetaFile source.
    bitmap.transparent = block.BitmapTransparentColor >= 0;
    bitmap.transparentColor = bitmap.transparent ? block.BitmapTransparentColor : -1;
    return true;
}

// The picture is centred on the insertion point, not placed by block coordinates. With
// drawTextsAndPictures set, the bitmap is drawn; otherwise only its rectangle is drawn as four
// segments.
void drawPicture(TGeoSet& g, Canvas& canvas, const TBlockSymbol& block, double x, double y, double a,
                 double xScale, double yScale, bool drawTextsAndPictures)
{
    TPictureBitmap bitmap;
    if (!makePicture(g, block, xScale, yScale, bitmap)) return;
    const int w = bitmap.image.width(), h = bitmap.image.height();
    if (drawTextsAndPictures) {
        int sx = 0, sy = 0;
        geoGraphics_worldToScreen(g, sx, sy, x, y);
        const int left = sx - w / 2, top = sy - h / 2;
        // a and activeRotation share one unit: an upright block sets a to -activeRotation, which
        // makes this sum 0.
        geoPicture_drawBitmapTiled(canvas, left, top, left + w, top + h, bitmap, -1, false, g.activeRotation + a);
        return;
    }
    // Only the outline. The segment drawing adds the view rotation, so the corners turn by a alone.
    const double s = g.scalePixelToMeter;
    // Converts the picture's pixel size back to world half-extents: w 20 at 2 pixels per metre
    // gives hw 5.
    const double hw = w / 2.0 / s, hh = h / 2.0 / s;
    DPoint c[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    for (DPoint& p : c) {
        geometry_rotateVector(p.X, p.Y, a);
        p.X += x;
        p.Y += y;
    }
    // (i+1)%4 joins the last corner back to the first, which closes the outline.
    for (int i = 0; i < 4; ++i) {
        const DPoint& p = c[i];
        const DPoint& q = c[(i + 1) % 4];
        geoGraphics_drawSegment(g, canvas, p.X, p.Y, q.X, q.Y);
    }
}

// Pixels of one closed ring of placed points: arcs interpolated when they span kArcMinPixels or more,
// the view rotation applied, repeated and closing pixels dropped, coordinates held within the pixel
// limit. The ring grows as needed.
std::vector<QPoint> ringPixels(const TGeoSet& g, const std::vector<TPnt>& pts)
{
    // Pixel x grows with world x. Pixel y is flipped against drawScreenYH, because screen rows
    // grow downward.
    const double s = g.scalePixelToMeter;
    const int H = g.drawScreenYH;
    const auto pixelOf = [&](double x, double y) {
        return DPoint{double(roundi((x - g.screenMinX) * s)), double(H) - double(roundi((y - g.screenMinY) * s))};
    };
    const auto differs = [](const DPoint& p, const DPoint& q) {
        return std::fabs(p.X - q.X) >= kArcMinPixels || std::fabs(p.Y - q.Y) >= kArcMinPixels;
    };
    std::vector<DPoint> raw;
    raw.reserve(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        const TPnt& p = pts[i];
        const DPoint pp = pixelOf(p.x, p.y);
        // Only an interior arc point with both neighbours present is interpolated. An arc flag on
        // the first or last point is kept as a plain vertex.
        if (p.isArcPnt && i > 0 && i + 1 < pts.size()) {
            const TPnt& a = pts[i - 1];
            const TPnt& b = pts[i + 1];
            if (differs(pixelOf(a.x, a.y), pp) || differs(pp, pixelOf(b.x, b.y))) {
                double cx = 0, cy = 0, r = 0, start = 0, stop = 0, sweep = 0;
                geometry_getCircleFrom3Points(a.x, a.y, p.x, p.y, b.x, b.y, cx, cy, r);
                geometry_getArcAngles(a.x, a.y, p.x, p.y, b.x, b.y, start, stop, sweep);
                // This gives 45 steps per half turn: a sweep of π/2 gives 22.5 steps before
                // rounding, with at least 4. A non-finite sweep, as from collinear points, also
                // falls back to 4.
                const double steps = std::fabs(sweep) * 45 / M_PI;
                const int n = std::isfinite(steps) ? std::max(4, roundi(steps)) : 4;
                // k runs below n, so the end point b is not emitted here; it follows as the next
                // input vertex.
                for (int k = 0; k < n; ++k) {
                    const double ang = start + k * sweep / n;
                    raw.push_back(pixelOf(cx + r * std::cos(ang), cy + r * std::sin(ang)));
                }
                // The arc point itself is not pushed, because the interpolated points stand in for
                // it.
                continue;
            }
        }
        raw.push_back(pp);
    }
    std::vector<QPoint> ring;
    ring.reserve(raw.size());
    for (DPoint d : raw) {
        // Rotation is applied in pixel space and rounded again, so duplicate detection works on
        // whole pixels.
        if (g.activeRotation != 0) {
            geoGraphics_rotateScreenPoint(g, d.X, d.Y, true);
            d.X = std::nearbyint(d.X);
            d.Y = std::nearbyint(d.Y);
        }
        // Non-finite pixels, for example from a degenerate circle, are dropped rather than
        // clamped.
        if (!std::isfinite(d.X) || !std::isfinite(d.Y)) continue;
        const QPoint q(roundi(std::clamp(d.X, -kPixelLimit, kPixelLimit)),
                       roundi(std::clamp(d.Y, -kPixelLimit, kPixelLimit)));
        if (!ring.empty() && ring.back() == q) continue;
        ring.push_back(q);
    }
    // The size test keeps a one-point ring. Otherwise a final point equal to the first is dropped,
    // so the first point is not repeated at the end.
    if (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
    return ring;
}

// The points of [first, last] placed in world coordinates, arc flags kept.
std::vector<TPnt> placedPoints(const std::vector<TBlockPnt>& pts, size_t first, size_t last, const Placement& pl)
{
    std::vector<TPnt> out;
    // The caller must ensure first <= last; otherwise last - first + 1 wraps around.
    out.reserve(last - first + 1);
    for (size_t i = first; i <= last; ++i) {
        TPnt t;
        pl.place(pts[i].x, pts[i].y, t.x, t.y);
        t.isArcPnt = pts[i].isArcPnt;
        t.seqIndex = pts[i].seqIndex;
        out.push_back(t);
    }
    return out;
}

// One block element: the points [first, last] of aBlockPoints.
void drawBlockElement(TGeoSet& g, Canvas& canvas, const std::vector<TBlockPnt>& pts, size_t first, size_t last,
                      const Placement& pl, int colorOverride)
{
    // Fill comes from the element's first point. It is greyed before the override, so an override
    // colour is never greyed here.
    int fill = greyIfNeeded(pts[first].fillColor);
    fill = overrideFill(fill, colorOverride);
    bool filled = false;

    // Filling needs at least four points. multiRing compares only the seqIndex of the element's
    // first and last points.
    if (fill >= 0 && last - first + 1 > 3) {
        const bool multiRing = pts[first].seqIndex != pts[last].seqIndex;
        std::vector<std::vector<QPoint>> region;
        size_t begin = first;
        while (begin <= last) {
            size_t end = begin;
            while (end < last && pts[end + 1].seqIndex == pts[begin].seqIndex) ++end;
            const bool closed = std::fabs(pts[begin].x - pts[end].x) < kClosedRingTolerance &&
                                std::fabs(pts[begin].y - pts[end].y) < kClosedRingTolerance;
            // A ring must have three or more points and end where it starts, within tolerance;
            // otherwise it is only stroked.
            if (end - begin + 1 > 2 && closed) {
                const std::vector<TPnt> placed = placedPoints(pts, begin, end, pl);
                geoGraphics_setPenAndBrush(g, canvas, fill, fill, 0);
                // A single ring is filled directly in world coordinates. Rings of a multi-ring
                // element go into one combined pixel fill, and filled stays false for them.
                if (!multiRing) {
                    geoGraphics_fillRing(g, canvas, placed);
                    filled = true;
                } else {
                    std::vector<QPoint> ring = ringPixels(g, placed);
                    if (!ring.empty()) region.push_back(std::move(ring));
                }
            }
            begin = end + 1;
        }
        // Rings combined by exclusive or: a hole inside an outer ring stays open.
        if (!region.empty()) canvas.fillRings(region);
    }

    // Each step strokes from point i to point i+1. A change of seqIndex starts a new ring, so no
    // segment joins two rings.
    for (size_t i = first; i < last; ++i) {
        const TBlockPnt& p = pts[i];
        if (p.seqIndex != pts[i + 1].seqIndex) continue;
        int pen = colorOverride >= 0 ? colorOverride : p.color;
        int brush = overrideFill(p.fillColor, colorOverride);
        pen = greyIfNeeded(pen);
        brush = greyIfNeeded(brush);
        // The stroke keeps a brush only when a single-ring fill took place.
        if (!filled) brush = -1;
        // Applies on a non-white background. When the background brightness is below 50, or the
        // pen is within 50 of it, the pen goes through geoGraphics_replaceGrey with silver.
        // Example: background 200 with pen 180 is replaced; pen 100 is kept.
        if (g.doCorrectBrighnessFromBackground && g.colorBackground < kWhite) {
            const int c = geoGraphics_getBrightness(g.colorBackground);
            const int d = geoGraphics_getBrightness(pen);
            if (c < 50 || std::abs(d - c) < 50) pen = geoGraphics_replaceGrey(pen, kSilver);
        }
        // The pen set-up multiplies by the size factor that the scales already hold.
        const double width = p.width * (pl.xScale + pl.yScale) / 2 / geoGraphics_sizeFactor;
        geoGraphics_setPenAndBrush(g, canvas, pen, brush, width);
        // An outline of width 1 or less in the fill colour is not drawn; a pen width of 0 from any
        // cause also skips the segment.
        if (pen == brush && p.width <= 1) canvas.setPenWidth(0);
        if (canvas.pen().width <= 0) continue;

        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        pl.place(p.x, p.y, x1, y1);
        pl.place(pts[i + 1].x, pts[i + 1].y, x2, y2);
        if (isNullCoord(x1, y1) || isNullCoord(x2, y2)) continue;
        // An arc runs through the next point to the one after it, both within the element. ++i
        // makes the loop resume at that third point.
        if (pts[i + 1].isArcPnt && i + 2 <= last) {
            double x3 = 0, y3 = 0;
            pl.place(pts[i + 2].x, pts[i + 2].y, x3, y3);
            geoGraphics_drawArc3(g, canvas, x1, y1, x2, y2, x3, y3);
            ++i;
        } else {
            geoGraphics_drawSegment(g, canvas, x1, y1, x2, y2);
        }
    }
}

// Value of key ("$1".."$9") in "$1=value;$2=value;..."; empty when absent.
QString paramValue(const QString& params, const QString& key)
{
    // The '=' in the prefix keeps "$1" from matching any other key that starts with it. The first
    // matching item wins: "$1=A;$2=B" with "$2" gives "B".
    const QString prefix = key + QLatin1Char('=');
    for (const QString& item : params.split(QLatin1Char(';'))) {
        if (item.startsWith(prefix)) return item.mid(prefix.size());
    }
    return QString();
}

void drawBlockTexts(TGeoSet& g, Canvas& canvas, const TBlockSymbol& block, const Placement& pl, double a,
                    int colorOverride, const QString& params, bool isReadableAngle)
{
    // Weights xScale twice: xScale 3 and yScale 6 give (6+6)/3 = 4.
    const double textScale = (2 * pl.xScale + pl.yScale) / 3;
    for (const TBlockText& t : block.aBlockTexts) {
        // Skips texts that are not taller than the minimum pixel height; the negated test also
        // skips a NaN height.
        if (!(textScale * t.labelSize * g.scalePixelToMeter > geoGraphics_minTextPixelHeight)) continue;
        canvas.setBrushColor(kWhite);
        canvas.setPenColor(greyIfNeeded(colorOverride >= 0 ? colorOverride : t.color));
        QString text = t.labelText;
        // A text holding both brackets is evaluated as a label expression against the element
        // being drawn, but only when a drawing layer is set.
        if (text.contains(QLatin1Char('[')) && text.contains(QLatin1Char(']')) && geoGraphics_drawingLayerIndex >= 0)
            text = geoFunctionParser_parseLabelStringRow(g, text, geoGraphics_drawingLayerIndex,
                                                         geoGraphics_drawingElemIndex);
        // Substitution runs only for blocks that declare parameters. A key absent from params is
        // replaced by an empty string.
        if (!block.slBlockParams.isEmpty()) {
            for (int k = 1; k <= 9; ++k) {
                const QString key = QLatin1Char('$') + QString::number(k);
                if (text.contains(key)) text = strings_replaceAll(text, key, paramValue(params, key), true);
            }
        }
        double x = 0, y = 0;
        pl.place(t.x, t.y, x, y);
        // A justification shorter than two characters falls back to "LB".
        const QString just = t.labelJust.size() < 2 ? QStringLiteral("LB") : t.labelJust;
        // The size is divided by the size factor, which textScale already holds. The angle goes
        // from radians to degrees and has the label's own rotation added.
        geoGraphics_drawText(g, canvas, text, x, y, 0, 0, just, textScale * t.labelSize / geoGraphics_sizeFactor,
                             a * 180 / M_PI + t.labelRotate, t.labelFontName, t.labelFontstyle, isReadableAngle, 0,
                             kWhite, 0);
    }
}

}  // namespace

QImage TBlockPicture::render(int width, int height) const
{
    // Returns an empty image for a null source or a non-positive size. The picture is stretched to
    // exactly width × height without keeping its aspect, and the RGB32 format is opaque.
    if (image.isNull() || width <= 0 || height <= 0) return QImage();
    return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

bool geoGraphics_drawBlockSymbol(TGeoSet& geoSet, Canvas& canvas, int blockIndex, double x, double y,
                                 double rotation, int colorOverride, bool drawTextsAndPictures, double xScale,
                                 double yScale, const QString& params, bool isReadableAngle,
                                 bool useGeneralCadBlockScale, bool drawSnapPoints)
{
    // A negative index returns false. An index past the end returns true without drawing anything.
    if (blockIndex < 0) return false;
    if (size_t(blockIndex) >= geoSet.aBlockSymbols.size()) return true;
    const TBlockSymbol& block = geoSet.aBlockSymbols[size_t(blockIndex)];

    // Rotation comes in degrees and becomes radians.
    double a = rotation * M_PI / 180;
    // A near-zero xScale becomes 1. A near-zero yScale copies xScale, so xScale 2 with yScale 0
    // draws at 2 in both directions.
    if (std::fabs(xScale) < 0.00001) xScale = 1;
    if (std::fabs(yScale) < 0.00001) yScale = xScale;
    xScale *= geoGraphics_sizeFactor;
    yScale *= geoGraphics_sizeFactor;
    if (useGeneralCadBlockScale) {
        xScale *= geoSet.generalCadBlockscale;
        yScale *= geoSet.generalCadBlockscale;
    }
    // Such a block stays upright on the screen whatever the view rotation.
    if (block.isBlockAlwaysZeroRot) a = -geoSet.activeRotation;

    // Stays active for the whole draw and restores the bright colours on return.
    BrightColorsOff brightOff;
    const Placement pl{x, y, xScale, yScale, std::cos(a), std::sin(a)};

    // The picture is drawn first, so element lines, texts and snap crosses paint over it.
    drawPicture(geoSet, canvas, block, x, y, a, xScale, yScale, drawTextsAndPictures);

    const std::vector<TBlockPnt>& pts = block.aBlockPoints;
    size_t first = 0;
    // Consecutive points sharing an elemIndex form one element; an element with a single point is
    // skipped.
    while (first < pts.size()) {
        size_t last = first;
        while (last + 1 < pts.size() && pts[last + 1].elemIndex == pts[first].elemIndex) ++last;
        if (last > first) drawBlockElement(geoSet, canvas, pts, first, last, pl, colorOverride);
        first = last + 1;
    }

    if (drawTextsAndPictures) drawBlockTexts(geoSet, canvas, block, pl, a, colorOverride, params, isReadableAngle);

    if (drawSnapPoints) {
        for (const TBlockPnt& p : block.aBlockSnapPoints) {
            double px = 0, py = 0;
            pl.place(p.x, p.y, px, py);
            // Snap crosses use the override colour, else colour 0, and are not greyed.
            geoGraphics_drawPointCross(geoSet, canvas, colorOverride >= 0 ? colorOverride : 0, px, py);
        }
    }
    return true;
}

bool geoGraphics_drawBlockSymbolByName(TGeoSet& geoSet, Canvas& canvas, const QString& blockName, double x, double y,
                                       double rotation, int colorOverride, bool drawTextsAndPictures, double xScale,
                                       double yScale, const QString& params, bool isReadableAngle,
                                       bool useGeneralCadBlockScale, bool drawSnapPoints)
{
    if (blockName.isEmpty()) return false;
    // Environment variables in the name are expanded before the look-up. An empty name or an
    // unknown block returns false.
    const int index = geoData_findBlockSymbol(geoSet, geoGraphics_expandVariables(blockName, geoSet.slEnvVariables));
    if (index < 0) return false;
    return geoGraphics_drawBlockSymbol(geoSet, canvas, index, x, y, rotation, colorOverride, drawTextsAndPictures,
                                       xScale, yScale, params, isReadableAngle, useGeneralCadBlockScale,
                                       drawSnapPoints);
}

double geoGraphics_getSymbolSizeFactor(const TGeoSet& geoSet, TSymbology symbology, bool useGeneralCadBlockScale,
                                       int minPixelSize, int maxPixelSize)
{
    const TSymbologyPoint& sp = symbology.symbPoint;
    const double s = geoSet.scalePixelToMeter;
    const double f = geoGraphics_sizeFactor;
    // The circle's diameter is pointSize world units, as the point symbol paints it.
    double p = f * s * sp.pointSize;
    if (!sp.pointFontName1.isEmpty()) p = std::max(p, f * s * sp.pointFontSize1);
    if (!sp.pointFontName2.isEmpty()) p = std::max(p, f * s * sp.pointFontSize2);
    const int bi = sp.pointBlockName.isEmpty() ? -1 : geoData_findBlockSymbol(geoSet, sp.pointBlockName);
    if (bi >= 0) {
        const TBlockSymbol& block = geoSet.aBlockSymbols[size_t(bi)];
        p = std::max(p, f * sp.pointBlockScale * (block.xh - block.xl) * s);
        p = std::max(p, f * sp.pointBlockScale * (block.yh - block.yl) * s);
    }
    if (useGeneralCadBlockScale) p *= geoSet.generalCadBlockscale;

    // A symbol without size has nothing to bring within the limits.
    if (!(p > 0) || !std::isfinite(p)) return 1.0;
    double factor = 1.0;
    // Brings p within the limits: p 4 with min 8 gives 2, and p 100 with max 50 gives 0.5. The
    // maximum is tested last, so it wins when both limits apply.
    if (minPixelSize > 0 && minPixelSize > p) factor = minPixelSize / p;
    if (maxPixelSize > 0 && maxPixelSize < p) factor = maxPixelSize / p;
    return factor;
}

// Returns 0 for bad indexes and for any missing column, name or block.
int geoGraphics_getElementSymbolColor(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    if (layerIndex < 0 || size_t(layerIndex) >= geoSet.aLayers.size()) return 0;
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    if (elemIndex < 0 || size_t(elemIndex) >= layer.aElements.size()) return 0;
    const TElement& el = layer.aElements[size_t(elemIndex)];
    // On a label layer the colour is the CAD colour column's value, with $ variables expanded,
    // read as an integer. Other layers use the colour of the named block's first point.
    if (layer.graphicType == gtLabel) {
        if (!layer.isCadLayer || layer.cadColorColIdx < 0) return 0;
        QString value = geoData_getValue(el, layer.cadColorColIdx);
        if (value.contains(QLatin1Char('$'))) value = geoGraphics_expandVariables(value, geoSet.slEnvVariables);
        return strings_strToInt(value);
    }
    if (layer.cadBlockNameColIdx < 0) return 0;
    const QString name = geoData_getValue(el, layer.cadBlockNameColIdx);
    if (name.isEmpty()) return 0;
    const int bi = geoData_findBlockSymbol(geoSet, name);
    if (bi < 0) return 0;
    const TBlockSymbol& block = geoSet.aBlockSymbols[size_t(bi)];
    return block.aBlockPoints.empty() ? 0 : block.aBlockPoints.front().color;
}

// Element drawing reaches block symbols through these four hooks, and this function sets them. The
// boolean results of the two draw calls are discarded.
void geoBlockSymbols_installHooks()
{
    geoGraphics_elementDrawHooks.drawBlockSymbolByName = [](TGeoSet& g, Canvas& canvas, const QString& name,
                                                            const ElementBlockArgs& a) {
        geoGraphics_drawBlockSymbolByName(g, canvas, name, a.x, a.y, a.rotation, a.colorOverride, a.drawTexts,
                                          a.xScale, a.yScale, a.params, a.isReadableAngle, a.useCadScale,
                                          a.showSnapPoints);
    };
    geoGraphics_elementDrawHooks.drawBlockSymbol = [](TGeoSet& g, Canvas& canvas, int index,
                                                      const ElementBlockArgs& a) {
        geoGraphics_drawBlockSymbol(g, canvas, index, a.x, a.y, a.rotation, a.colorOverride, a.drawTexts, a.xScale,
                                    a.yScale, a.params, a.isReadableAngle, a.useCadScale, a.showSnapPoints);
    };
    geoGraphics_elementDrawHooks.getSymbolSizeFactor = [](const TGeoSet& g, const TSymbology& symbology,
                                                          bool useCadScale, int minPixelSize, int maxPixelSize) {
        return geoGraphics_getSymbolSizeFactor(g, symbology, useCadScale, minPixelSize, maxPixelSize);
    };
    geoGraphics_elementDrawHooks.getElementSymbolColor = [](const TGeoSet& g, int layerIndex, int elemIndex) {
        return geoGraphics_getElementSymbolColor(g, layerIndex, elemIndex);
    };
}
