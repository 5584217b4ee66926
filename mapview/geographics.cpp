/*
 * Keeps the shared drawing state (print mode and DPI, grey mode, bright-colour replacements, size
 * and width factors, selection options, the interrupt flag) and draws the low-level parts of a map
 * with it. World coordinates become pixels through the view's scale, its lower-left corner and a
 * turn of activeRotation about the screen centre. Pens and brushes are set with colour
 * adjustments, and segments, arcs, point symbols, crosses and filled rings are clipped or clamped
 * to a widened view. The view size and scale must be set on the TGeoSet before anything is drawn.
 * Print mode must be set before pen widths are clamped, since both read the same globals.
 */
#include "mapview/geographics.h"

#include "foundation/ansi.h"
#include "geodata/geometry.h"
#include "geodata/geoqueries.h"
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

// Defaults of the shared state; geoGraphics_initialize sets each one back to exactly these values.
bool geoGraphics_isPrinting = false;
int geoGraphics_printDpi = 300;
bool geoGraphics_isPrintPreview = false;
int drawcounter = 0;
bool isDrawInterrupted = false;
bool geoGraphics_isDrawing = false;
double geoGraphics_lineWidthFactor = 1.0;
double geoGraphics_sizeFactor = 1.0;
bool geoGraphics_doDrawGrey = false;
// -1 turns the replacement off; otherwise a pen colour that geoGraphics_isTooBright accepts is
// drawn in this colour on screen.
int geoGraphics_brightPenColor = -1;
int geoGraphics_brightBrushColor = -1;
// Channels above 255 minus this count as too bright; with 2, only 254 and 255 qualify.
int geoGraphics_brightColorTolerance = 2;
int geoGraphics_printMinPenWidth = 3;
int geoGraphics_minTextPixelHeight = 4;
bool geoGraphics_doDrawSelection = true;
int geoGraphics_selectionExtraWidth = 2;
bool geoGraphics_doLogCadLayers = false;
int geoGraphics_drawingLayerIndex = -1;
int geoGraphics_drawingElemIndex = -1;
bool geoGraphics_isDrawingInactiveCadElement = false;
TSymbology geoGraphics_querySymbology;
// Holds a monotonic clock reading in milliseconds, taken again at each initialize.
qint64 geoGraphics_lastPumpMs = 0;
int geoGraphics_drawElementCount = 0;

// Resets every global above, so a new drawing session does not inherit print mode, grey mode or an
// interrupt from an earlier one. It also resets the clock reading to the current monotonic time.
void geoGraphics_initialize()
{
    geoGraphics_isPrinting = false;
    geoGraphics_printDpi = 300;
    geoGraphics_isPrintPreview = false;
    drawcounter = 0;
    isDrawInterrupted = false;
    geoGraphics_isDrawing = false;
    geoGraphics_lineWidthFactor = 1.0;
    geoGraphics_sizeFactor = 1.0;
    geoGraphics_doDrawGrey = false;
    geoGraphics_brightPenColor = -1;
    geoGraphics_brightBrushColor = -1;
    geoGraphics_brightColorTolerance = 2;
    geoGraphics_printMinPenWidth = 3;
    geoGraphics_minTextPixelHeight = 4;
    geoGraphics_doDrawSelection = true;
    geoGraphics_selectionExtraWidth = 2;
    geoGraphics_doLogCadLayers = false;
    geoGraphics_drawingLayerIndex = -1;
    geoGraphics_drawingElemIndex = -1;
    geoGraphics_isDrawingInactiveCadElement = false;
    geoGraphics_querySymbology = TSymbology();
    geoGraphics_lastPumpMs = platform_clock().monotonicMs();
    geoGraphics_drawElementCount = 0;
}

// Drops the query symbology so the data it holds is released at shutdown.
void geoGraphics_finalize() { geoGraphics_querySymbology = TSymbology(); }

// ---- helpers ------------------------------------------------------------------------------------

static int roundi(double v) { return geoData_roundToInt(v); }

// A world position with a coordinate that is not a finite number is no place: nothing is painted there.
static bool isPlace(double x, double y)
{
    return std::isfinite(x) && std::isfinite(y);
}

// H - round(v), saturated.
static int flipRound(int h, double v)
{
    // The subtraction is done in 64 bits so that a huge world offset clamps to the int limits
    // instead of wrapping. For example, h = 600 and v = 1e12 gives INT_MIN.
    const long long r = (long long)h - (long long)roundi(v);
    if (r > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (r < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return int(r);
}

// ---- view transformation ------------------------------------------------------------------------

void geoGraphics_setScreenSize(TGeoSet& geoSet, int width, int height)
{
    // Keeps the world point at the view centre fixed while the pixel size changes. With s = 2
    // px/m, an old width of 800 and minX = 0, the centre is at x = 200. A new width of 1000 then
    // puts minX at 200 − 250 = −50. With no positive scale, only the size changes.
    const double s = geoSet.scalePixelToMeter;
    double cx = 0, cy = 0;
    if (s > 0) {
        cx = geoSet.drawScreenXH / s / 2 + geoSet.screenMinX;
        cy = geoSet.drawScreenYH / s / 2 + geoSet.screenMinY;
    }
    geoSet.drawScreenXH = width;
    geoSet.drawScreenYH = height;
    if (s > 0) {
        geoSet.screenMinX = cx - width / s / 2;
        geoSet.screenMinY = cy - height / s / 2;
    }
}

void geoGraphics_worldToScreen(const TGeoSet& geoSet, int& sx, int& sy, double x, double y)
{
    const double s = geoSet.scalePixelToMeter;
    // Y is flipped because screen rows grow downward. With s = 2, minY = 50, H = 600 and y = 60, Y
    // = 600 − 20 = 580.
    double X = (x - geoSet.screenMinX) * s;
    double Y = geoSet.drawScreenYH - (y - geoSet.screenMinY) * s;
    if (geoSet.activeRotation != 0) geoGraphics_rotateScreenPoint(geoSet, X, Y, true);
    sx = roundi(X);
    sy = roundi(Y);
}

void geoGraphics_screenToWorld(const TGeoSet& geoSet, int sx, int sy, double& x, double& y)
{
    // With a zero scale there is no inverse, so the result stays at the view's lower-left corner.
    x = geoSet.screenMinX;
    y = geoSet.screenMinY;
    const double s = geoSet.scalePixelToMeter;
    if (s == 0) return;
    x = sx / s + geoSet.screenMinX;
    y = (double(geoSet.drawScreenYH) - sy) / s + geoSet.screenMinY;
    // The inverse turn undoes the rotation that geoGraphics_worldToScreen applies.
    geoGraphics_rotateWorldPoint(geoSet, x, y, true);
}

void geoGraphics_rotateScreenPoint(const TGeoSet& geoSet, double& x, double& y, bool flipY)
{
    const int W = geoSet.drawScreenXH, H = geoSet.drawScreenYH;
    // The centre uses integer halves, so a width of 801 gives cx = 400, not 400.5.
    const double cx = W / 2, cy = H / 2;  // integer halves, truncated
    // With flipY the point is first moved into an upward y axis, so the angle is measured as in
    // world space, and it is flipped back after the turn.
    if (flipY) y = H - y;
    const double dx = x - cx, dy = y - cy;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double a = geometry_getAngle(dx, dy) + geoSet.activeRotation;
    x = cx + r * std::cos(a);
    y = cy + r * std::sin(a);
    if (flipY) y = H - y;
}

void geoGraphics_rotateScreenPixel(const TGeoSet& geoSet, int& x, int& y, bool flipY)
{
    double fx = x, fy = y;
    geoGraphics_rotateScreenPoint(geoSet, fx, fy, flipY);
    x = roundi(fx);
    y = roundi(fy);
}

void geoGraphics_rotateWorldPoint(const TGeoSet& geoSet, double& x, double& y, bool inverse)
{
    const double s = geoSet.scalePixelToMeter;
    // This turns about the world point shown at the screen centre; inverse subtracts the angle to
    // undo a forward turn.
    if (geoSet.activeRotation == 0 || s == 0) return;  // nothing to turn, or no view centre
    const double cx = geoSet.drawScreenXH * 0.5 / s + geoSet.screenMinX;
    const double cy = geoSet.drawScreenYH * 0.5 / s + geoSet.screenMinY;
    const double dx = x - cx, dy = y - cy;
    const double r = std::sqrt(dx * dx + dy * dy);
    double a = geometry_getAngle(dx, dy);
    a = inverse ? a - geoSet.activeRotation : a + geoSet.activeRotation;
    x = cx + r * std::cos(a);
    y = cy + r * std::sin(a);
}

// ---- pen, brush and colours ---------------------------------------------------------------------

int geoGraphics_clampPenWidth(int width)
{
    // When printing, widths are raised to geoGraphics_printMinPenWidth (3 by default), so width 1
    // becomes 3. On screen, zero or negative becomes 1. Both paths are capped at 2000.
    if (geoGraphics_isPrinting) {
        if (width < geoGraphics_printMinPenWidth) width = geoGraphics_printMinPenWidth;
    } else if (width <= 0) {
        width = 1;
    }
    if (width > 2000) width = 2000;
    return width;
}

int geoGraphics_clampPenWidthF(double width) { return geoGraphics_clampPenWidth(roundi(width)); }

void geoGraphics_setPenAndBrush(const TGeoSet& geoSet, Canvas& canvas, int penColor, int brushColor, double width)
{
    int pc = penColor;
    // Colour replacement for too-bright colours only applies on screen; printed output keeps its
    // true colours.
    if (!geoGraphics_isPrinting && geoGraphics_brightPenColor >= 0 && geoGraphics_isTooBright(penColor))
        pc = geoGraphics_brightPenColor;
    int bc = brushColor;
    if (!geoGraphics_isPrinting && geoGraphics_brightBrushColor >= 0 && geoGraphics_isTooBright(brushColor))
        bc = geoGraphics_brightBrushColor;
    // Background correction darkens each channel of the fill to 85%, so 0xFFFFFF becomes 217 per
    // channel. The pen colour is left as it is.
    if (geoSet.doCorrectBrighnessFromBackground && bc >= 0) {
        const int r = roundi((bc & 0xFF) * 0.85);
        const int g = roundi(((bc >> 8) & 0xFF) * 0.85);
        const int b = roundi(((bc >> 16) & 0xFF) * 0.85);
        bc = r | (g << 8) | (b << 16);
    }
    CanvasPen pen = canvas.pen();
    pen.color = pc;
    // width is in thousandths of a world unit. With s = 2 px/m and width 500, this gives about 1
    // px. The factor 1.001 lifts an exact 2.5 to 2.5025, so it rounds up whichever way ties are
    // rounded.
    pen.width = geoGraphics_clampPenWidthF(1.001 * geoGraphics_sizeFactor * geoSet.scalePixelToMeter * width / 1000);
    pen.style = CanvasPenStyle::Solid;
    canvas.setPen(pen);
    CanvasBrush brush = canvas.brush();
    if (bc >= 0) {
        brush.color = bc;
        brush.style = CanvasBrushStyle::Solid;
    } else {
        // A negative brush colour means no fill; the brush is cleared rather than painted.
        brush.color = -1;
        brush.style = CanvasBrushStyle::Clear;
    }
    canvas.setBrush(brush);
}

int geoGraphics_toGrey(int color)
{
    if (color < 0) return color;
    // The grey level is the darkest channel, not an average. With red in the low byte, 0x204080
    // has channels 0x80, 0x40 and 0x20, so it turns into 0x202020.
    return geoGraphics_getBrightness(color) * 0x010101;
}

int geoGraphics_getBrightness(int color)
{
    if (color < 0) return color;
    return std::min({color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF});
}

int geoGraphics_replaceGrey(int color, int replacement)
{
    // Only exact greys, where all three channels are equal, are swapped: 0x7F7F7F becomes the
    // replacement, while 0x7F7F80 is kept. Negative "no colour" values pass through unchanged.
    if (color < 0) return color;
    const int r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    return (r == g && g == b) ? replacement : color;
}

bool geoGraphics_isTooBright(int color)
{
    if (color < 0) return false;
    // All three channels must exceed the limit. With tolerance 2, 0xFEFEFE is too bright but
    // 0xFDFFFF is not.
    const int limit = 255 - geoGraphics_brightColorTolerance;
    return (color & 0xFF) > limit && ((color >> 8) & 0xFF) > limit && ((color >> 16) & 0xFF) > limit;
}

// ---- primitives ---------------------------------------------------------------------------------

void geoGraphics_drawSegment(const TGeoSet& geoSet, Canvas& canvas, double x1, double y1, double x2, double y2)
{
    // A segment with an end that is no place is skipped entirely.
    if (!isPlace(x1, y1) || !isPlace(x2, y2))
        return;
    // Rotation is applied in world space here, so the pixel arithmetic below works without any
    // turn.
    if (geoSet.activeRotation != 0) {
        geoGraphics_rotateWorldPoint(geoSet, x1, y1, false);
        geoGraphics_rotateWorldPoint(geoSet, x2, y2, false);
    }
    const double s = geoSet.scalePixelToMeter;
    const int W = geoSet.drawScreenXH, H = geoSet.drawScreenYH;
    double X1 = (x1 - geoSet.screenMinX) * s, Y1 = (y1 - geoSet.screenMinY) * s;
    double X2 = (x2 - geoSet.screenMinX) * s, Y2 = (y2 - geoSet.screenMinY) * s;
    // The clip window is the view widened by 50000 px on every side. An end beyond it is moved to
    // the view edge, and its other coordinate is recomputed along the line's slope, so canvas
    // coordinates stay small.
    const double lo = -50000, hiX = W + 50000.0, hiY = H + 50000.0;
    if (Y2 - Y1 != 0) {
        double k = (X2 - X1) / (Y2 - Y1);
        // A slope of exactly zero (a vertical line) is replaced by a tiny value so the divisions
        // below stay finite.
        if (std::fabs(k) < 1e-50) k = 1e-50;
        if (X1 < lo) { X1 = 0; Y1 = Y2 - (X2 - X1) / k; }
        if (X1 > hiX) { X1 = W; Y1 = Y2 - (X2 - X1) / k; }
        if (X2 < lo) { X2 = 0; Y2 = Y1 + (X2 - X1) / k; }
        if (X2 > hiX) { X2 = W; Y2 = Y1 + (X2 - X1) / k; }
        if (Y1 < lo) { Y1 = 0; X1 = X2 - (Y2 - Y1) * k; }
        if (Y1 > hiY) { Y1 = H; X1 = X2 - (Y2 - Y1) * k; }
        if (Y2 < lo) { Y2 = 0; X2 = X1 + (Y2 - Y1) * k; }
        if (Y2 > hiY) { Y2 = H; X2 = X1 + (Y2 - Y1) * k; }
    } else {
        // A horizontal segment is cut at the widened view too, so that far ends stay in range.
        if (X1 < lo) X1 = 0;
        if (X1 > hiX) X1 = W;
        if (X2 < lo) X2 = 0;
        if (X2 > hiX) X2 = W;
    }
    const int ix1 = roundi(X1), iy1 = roundi(Y1), ix2 = roundi(X2), iy2 = roundi(Y2);
    // Both ends in the same pixel draw nothing.
    if (ix1 == ix2 && iy1 == iy2) return;
    canvas.moveTo(ix1, flipRound(H, iy1));
    canvas.lineTo(ix2, flipRound(H, iy2));
}

// No rotation is applied here; callers pass points that have already been turned, or draw with the
// rotation set to zero.
static QPoint worldPixel(const TGeoSet& g, double x, double y)
{
    return QPoint(roundi((x - g.screenMinX) * g.scalePixelToMeter),
                  flipRound(g.drawScreenYH, (y - g.screenMinY) * g.scalePixelToMeter));
}

static void drawArc3Unrotated(TGeoSet& g, Canvas& canvas, double x1, double y1, double x2, double y2, double x3,
                              double y3, int depth)
{
    const auto straight = [&] {
        geoGraphics_drawSegment(g, canvas, x1, y1, x2, y2);
        geoGraphics_drawSegment(g, canvas, x2, y2, x3, y3);
    };
    // The recursion depth is capped at 20. Collinear points, or a circle that cannot be found,
    // fall back to two straight segments through the middle point.
    if (depth > 20 || !geometry_isBend(x1, y1, x2, y2, x3, y3)) return straight();
    double cx = 0, cy = 0, r = 0;
    geometry_getCircleFrom3Points(x1, y1, x2, y2, x3, y3, cx, cy, r);
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r) || r <= 0) return straight();
    const double a1 = geometry_getAngle(x1 - cx, y1 - cy);
    const double a2 = geometry_getAngle(x2 - cx, y2 - cy);
    const double a3 = geometry_getAngle(x3 - cx, y3 - cy);
    const double d12 = geometry_getAngleDiff(a2, a1), d23 = geometry_getAngleDiff(a3, a2);
    // An arc covering more than π − π/20 (171°) is halved at the mean angle of each half, so every
    // piece drawn is under a half circle.
    if (d12 + d23 + M_PI / 20 > M_PI) {
        const double m1 = geometry_getMeanAngle(a2, a1), m2 = geometry_getMeanAngle(a3, a2);
        drawArc3Unrotated(g, canvas, x1, y1, cx + r * std::cos(m1), cy + r * std::sin(m1), x2, y2, depth + 1);
        drawArc3Unrotated(g, canvas, x2, y2, cx + r * std::cos(m2), cy + r * std::sin(m2), x3, y3, depth + 1);
        return;
    }
    const double s = g.scalePixelToMeter;
    const int W = g.drawScreenXH, H = g.drawScreenYH;
    const QPoint p1 = worldPixel(g, x1, y1), p3 = worldPixel(g, x3, y3);
    const double chord = std::hypot(double(p3.x()) - p1.x(), double(p3.y()) - p1.y());
    // The canvas arc is used only for chords of at least 10 px and radii up to 10000 px. Shorter
    // or flatter arcs go to the polyline below.
    if (chord >= 10 && r * s <= 10000) {
        double sweep = a3 - a1;
        while (sweep > M_PI) sweep -= 2 * M_PI;
        while (sweep <= -M_PI) sweep += 2 * M_PI;
        const int left = roundi((cx - r - g.screenMinX) * s), right = roundi((cx + r - g.screenMinX) * s);
        const int top = flipRound(H, (cy + r - g.screenMinY) * s), bottom = flipRound(H, (cy - r - g.screenMinY) * s);
        // The sign of the sweep picks which end is the start, so the canvas arc always runs the
        // same turning way from start to end.
        const QPoint start = sweep > 0 ? p1 : p3, end = sweep > 0 ? p3 : p1;
        const auto outside = [&](int v) { return v > W + 50000 || v < -50000; };
        if (outside(left) || outside(right) || outside(start.x()) || outside(end.x())) return;
        canvas.arc(left, top, right, bottom, start.x(), start.y(), end.x(), end.y());
        return;
    }
    const double span = geometry_getAngleDiff(a1, a3);
    double from = std::min(a1, a3);
    if (std::fabs(a1 - a3) > M_PI) from = std::max(a1, a3);
    // There is one step per 20 px of arc length, capped at 100. An arc 100 px long gets 5 steps (6
    // points), and one under about 10 px draws as straight segments.
    const double nd = s * span * r / 20;
    const int n = nd > 100 ? 100 : roundi(nd);
    if (n < 1) return straight();
    std::vector<QPoint> pts;
    pts.reserve(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const double a = from + i * span / n;
        pts.push_back(worldPixel(g, cx + r * std::cos(a), cy + r * std::sin(a)));
    }
    canvas.polyline(pts);
}

void geoGraphics_drawArc3(TGeoSet& geoSet, Canvas& canvas, double x1, double y1, double x2, double y2, double x3,
                          double y3)
{
    if (!isPlace(x1, y1) || !isPlace(x2, y2) || !isPlace(x3, y3))
        return;
    const double rotation = geoSet.activeRotation;
    if (rotation != 0) {
        geoGraphics_rotateWorldPoint(geoSet, x1, y1, false);
        geoGraphics_rotateWorldPoint(geoSet, x2, y2, false);
        geoGraphics_rotateWorldPoint(geoSet, x3, y3, false);
    }
    // The rotation is zeroed during drawing because drawGeoSegment inside the recursion would
    // otherwise turn the already turned points again; it is restored afterwards.
    geoSet.activeRotation = 0;
    drawArc3Unrotated(geoSet, canvas, x1, y1, x2, y2, x3, y3, 0);
    geoSet.activeRotation = rotation;
}

// The text of a glyph: codes up to 255 are Windows-1252 characters.
static QString glyphText(int code)
{
    // Codes 256 to 65535 become one UTF-16 unit. Zero, negative and larger codes give an empty
    // text, so that glyph is not drawn.
    if (code >= 1 && code <= 255) return ansi_decode(QByteArray(1, char(code)));
    if (code > 255 && code <= 0xFFFF) return QString(QChar(char16_t(code)));
    return QString();
}

// One font glyph of a point symbol: its font, size, code, colour and offsets.
struct SymbolGlyph {
    // This is a reference into the symbology, so a SymbolGlyph must not outlive the
    // TSymbologyPoint it was built from.
    const QString& name;
    double fontSize;
    int symbol;
    int color;
    double xOffset, yOffset;
    int glyphYOffset;
};

// The symbol's pen (its width in thousandths of the size's unit) and fill, greyed when the map is
// drawn grey.
static void setSymbolPenAndBrush(const TGeoSet& geoSet, Canvas& canvas, const TSymbologyPoint& sp,
                                 const CanvasPen& savedPen, const CanvasBrush& savedBrush, double scale)
{
    int penColor = sp.pointColor, fillColor = sp.pointFillColor;
    if (geoGraphics_doDrawGrey) {
        penColor = geoGraphics_toGrey(penColor);
        fillColor = geoGraphics_toGrey(fillColor);
    }
    // Starting from the saved pen keeps the caller's other pen attributes; only the style, colour
    // and width change.
    CanvasPen pen = savedPen;
    pen.style = CanvasPenStyle::Solid;
    pen.color = penColor;
    const double s = geoSet.scalePixelToMeter;
    pen.width = geoGraphics_clampPenWidthF(scale * geoGraphics_sizeFactor * s * sp.pointWidth / 1000);
    canvas.setPen(pen);
    CanvasBrush brush = savedBrush;
    brush.color = fillColor;
    brush.style = fillColor >= 0 ? CanvasBrushStyle::Solid : CanvasBrushStyle::Clear;
    canvas.setBrush(brush);
}

// The symbol's circle of diameter d about (x, y): filled, or as an outline when it has no fill.
static void drawSymbolCircle(const TGeoSet& geoSet, Canvas& canvas, const TSymbologyPoint& sp, double x, double y,
                             double d)
{
    const double s = geoSet.scalePixelToMeter;
    const int H = geoSet.drawScreenYH;
    double cxw = x, cyw = y;
    // Only the centre is turned, since a circle looks the same at any rotation.
    geoGraphics_rotateWorldPoint(geoSet, cxw, cyw, false);
    const int left = roundi((cxw - geoSet.screenMinX - d / 2) * s);
    const int right = roundi((cxw - geoSet.screenMinX + d / 2) * s);
    const int top = flipRound(H, (cyw - geoSet.screenMinY + d / 2) * s);
    const int bottom = flipRound(H, (cyw - geoSet.screenMinY - d / 2) * s);
    if (sp.pointFillColor < 0) {
        const int midY = int((static_cast<long long>(top) + bottom) / 2);
        // Start and end coincide at the right end of the horizontal diameter, and an arc is not
        // filled by the brush, so only the outline is drawn.
        canvas.arc(left, top, right, bottom, right, midY, right, midY);
    } else {
        canvas.ellipse(left, top, right, bottom);
    }
}

// One glyph of the symbol, centred on (x, y) and moved by its offsets, turned by the angle and the
// view's rotation; one too small to read is left out.
static void drawSymbolGlyph(const TGeoSet& geoSet, Canvas& canvas, const SymbolGlyph& gl, double x, double y,
                            double scale, double angle)
{
    if (gl.name.isEmpty()) return;
    const double s = geoSet.scalePixelToMeter;
    const int fontHeight = roundi(scale * geoGraphics_sizeFactor * s * gl.fontSize);
    // Glyphs of 2 px or less are left out as unreadable.
    if (fontHeight <= 2) return;
    const QString text = glyphText(gl.symbol);
    if (text.isEmpty()) return;
    const double k = scale * s * geoGraphics_sizeFactor;
    CanvasFont font = canvas.font();
    font.name = gl.name;
    font.height = fontHeight;
    font.color = gl.color;
    // The orientation is in tenths of a degree and includes the view rotation. An angle of 30°
    // with no view rotation gives 300.
    font.orientation = roundi((angle + geoSet.activeRotation * 180 / M_PI) * 10);
    canvas.setFont(font);
    const CanvasBrush glyphBrush = canvas.brush();
    // The text goes out with a clear brush, and the symbol's brush is put back after it.
    canvas.setBrush(CanvasBrush{-1, CanvasBrushStyle::Clear});
    const QSize ext = canvas.textExtent(text);
    int sx = 0, sy = 0;
    geoGraphics_worldToScreen(geoSet, sx, sy, x, y);
    const double dx = k * gl.xOffset - ext.width() / 2.0;
    // The offsets scale with the symbol. The text extent centres the glyph, and glyphYOffset is in
    // thousandths of the font size, taken upward.
    const double dy = k * gl.yOffset + ext.height() / 2.0 + k * gl.fontSize * gl.glyphYOffset / 1000;
    const double t = angle * M_PI / 180 + geoSet.activeRotation;
    const double dxr = dx * std::cos(t) - dy * std::sin(t);
    const double dyr = dx * std::sin(t) + dy * std::cos(t);
    // The offset vector is turned by the same angle as the font. It is subtracted in y because
    // screen rows grow downward.
    canvas.textOut(roundi(sx + dxr), roundi(sy - dyr), text);
    canvas.setBrush(glyphBrush);
    // The orientation is reset so later text on this canvas is not turned.
    canvas.setFontOrientation(0);
}

void geoGraphics_drawSymbolPoint(const TGeoSet& geoSet, Canvas& canvas, const TSymbologyPoint& sp, double x, double y,
                                 double size, double scale, bool useCadScale, double angle)
{
    if (!isPlace(x, y))
        return;
    const CanvasPen savedPen = canvas.pen();
    const CanvasBrush savedBrush = canvas.brush();
    setSymbolPenAndBrush(geoSet, canvas, sp, savedPen, savedBrush, scale);
    // The CAD block scale is applied after the pen is set, so it enlarges the circle but not the
    // pen width.
    if (useCadScale) scale *= geoSet.generalCadBlockscale;
    drawSymbolCircle(geoSet, canvas, sp, x, y, size * scale * geoGraphics_sizeFactor);

    if (geoSet.doDrawTexts) {
        // The second glyph is listed first, so the first glyph is painted over it.
        const SymbolGlyph glyphs[2] = {
            {sp.pointFontName2, sp.pointFontSize2, sp.pointFontSymbol2, sp.pointFontColor2, sp.pointFontXOffset2,
             sp.pointFontYOffset2, sp.pointFontGlyphYOffset2},
            {sp.pointFontName1, sp.pointFontSize1, sp.pointFontSymbol1, sp.pointFontColor1, sp.pointFontXOffset1,
             sp.pointFontYOffset1, sp.pointFontGlyphYOffset1},
        };
        for (const SymbolGlyph& gl : glyphs) drawSymbolGlyph(geoSet, canvas, gl, x, y, scale, angle);
    }
    // The caller's pen and brush are restored, so drawing a symbol leaves the canvas state
    // unchanged.
    canvas.setPen(savedPen);
    canvas.setBrush(savedBrush);
}

void geoGraphics_drawPointCross(const TGeoSet& geoSet, Canvas& canvas, int color, double x, double y)
{
    // Crosses are a screen aid only: nothing is drawn when printing, in print preview, when
    // crosses are turned off, or for an inactive CAD element.
    if (geoGraphics_isPrinting || geoGraphics_isPrintPreview || !geoSet.doShowPointCross
        || geoGraphics_isDrawingInactiveCadElement || !isPlace(x, y))
        return;
    // A width of 0 clamps to a 1 px pen on screen.
    geoGraphics_setPenAndBrush(geoSet, canvas, color, -1, 0);
    int px = 0, py = 0;
    geoGraphics_worldToScreen(geoSet, px, py, x, y);
    // The cross is a 5 by 5 px X, skipped when its centre lies beyond the widened view.
    if (px < -50000 || px > geoSet.drawScreenXH + 50000 || py < -50000 || py > geoSet.drawScreenYH + 50000) return;
    canvas.moveTo(px - 2, py - 2);
    canvas.lineTo(px + 2, py + 2);
    canvas.moveTo(px + 2, py - 2);
    canvas.lineTo(px - 2, py + 2);
}

void geoGraphics_fillRing(const TGeoSet& geoSet, Canvas& canvas, const std::vector<TPnt>& ringPoints)
{
    // Points that are no place are left out of the ring.
    std::vector<TPnt> places;
    // The input is copied only when some point is not finite; otherwise it is used in place.
    const bool allPlaces = std::all_of(ringPoints.begin(), ringPoints.end(), geoData_isFinitePoint);
    if (!allPlaces)
        std::copy_if(ringPoints.begin(), ringPoints.end(), std::back_inserter(places), geoData_isFinitePoint);
    const std::vector<TPnt>& points = allPlaces ? ringPoints : places;
    if (points.empty()) return;
    const TPnt& first = points.front();
    const TPnt& last = points.back();
    // A ring whose first and last points are more than 1e-4 apart in x or y counts as open and is
    // not filled.
    if (!(std::fabs(first.x - last.x) < 1e-4) || !(std::fabs(first.y - last.y) < 1e-4)) return;
    const double s = geoSet.scalePixelToMeter;
    const int H = geoSet.drawScreenYH;
    const auto pixelOf = [&](double x, double y) {
        return DPoint{double(roundi((x - geoSet.screenMinX) * s)), H - double(roundi((y - geoSet.screenMinY) * s))};
    };
    std::vector<DPoint> pts;
    pts.reserve(std::min<size_t>(points.size(), 500));
    for (size_t i = 0; i < points.size(); ++i) {
        const TPnt& p = points[i];
        // An arc point with neighbours on both sides that really bends is replaced by points along
        // its circle. The following point supplies the arc's end.
        if (p.isArcPnt && i > 0 && i + 1 < points.size()) {
            const TPnt& a = points[i - 1];
            const TPnt& b = points[i + 1];
            if (geometry_isBend(a.x, a.y, p.x, p.y, b.x, b.y)) {
                double cx = 0, cy = 0, r = 0, start = 0, end = 0, sweep = 0;
                geometry_getCircleFrom3Points(a.x, a.y, p.x, p.y, b.x, b.y, cx, cy, r);
                geometry_getArcAngles(a.x, a.y, p.x, p.y, b.x, b.y, start, end, sweep);
                // There are 45 points per half turn, with at least 4. A sweep of π gives 45
                // points.
                int n = std::max(4, roundi(std::fabs(sweep) * 45 / M_PI));
                n = std::min(n, 100000);
                for (int k = 0; k < n; ++k) {
                    const double ang = start + k * sweep / n;
                    pts.push_back(pixelOf(cx + r * std::cos(ang), cy + r * std::sin(ang)));
                }
                continue;
            }
        }
        pts.push_back(pixelOf(p.x, p.y));
    }
    std::vector<QPoint> poly;
    poly.reserve(pts.size());
    for (DPoint& d : pts) {
        // Points were rounded to pixels before the turn and are rounded again after it, then
        // clamped to ±50000 so the polygon stays in range.
        if (geoSet.activeRotation != 0) {
            geoGraphics_rotateScreenPoint(geoSet, d.X, d.Y, true);
            d.X = std::nearbyint(d.X);
            d.Y = std::nearbyint(d.Y);
        }
        poly.emplace_back(roundi(std::clamp(d.X, -50000.0, 50000.0)), roundi(std::clamp(d.Y, -50000.0, 50000.0)));
    }
    const CanvasPen saved = canvas.pen();
    CanvasPen pen = saved;
    // The outline takes the fill colour, one pixel thinner when wider than 2, so the ring edge
    // does not show a different colour.
    pen.color = canvas.brush().color;
    if (pen.width > 2) pen.width -= 1;
    canvas.setPen(pen);
    canvas.polygon(poly);
    // Only the colour and width are put back; other pen attributes stay as they are now on the
    // canvas.
    CanvasPen back = canvas.pen();
    back.color = saved.color;
    back.width = saved.width;
    canvas.setPen(back);
}

// ---- print state --------------------------------------------------------------------------------

void geoGraphics_setPrintMode(bool isPrinting, int dpi)
{
    geoGraphics_isPrinting = isPrinting;
    // A DPI of 0 falls back to 300.
    geoGraphics_printDpi = dpi == 0 ? 300 : dpi;
}

// On screen the DPI is always 96, whatever DPI print mode was given.
int geoGraphics_getDpi() { return geoGraphics_isPrinting ? geoGraphics_printDpi : 96; }

void geoGraphics_setPrintPreviewMode(bool isPreview) { geoGraphics_isPrintPreview = isPreview; }

// This only sets the flag. In this file, only geoGraphics_initialize clears it again.
void geoGraphics_interruptDraw() { isDrawInterrupted = true; }
