#include "mapview/mapimage.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "geodata/geometry.h"
#include "mapview/geographics.h"
#include "mapview/heightdata.h"
#include "mapview/layerdraw.h"
#include "platform/clock.h"

#include <cmath>
#include <numbers>

TGeoSet geoSetDB_mapGeoSet;
TMapImage* geoSetDB_mapImage = nullptr;
TMapImage* geoSetDB_foregroundImage = nullptr;
bool geoSetDB_isDrawingGraphics = false;
TDrawRastersProc geoSetDB_drawRasters = nullptr;

namespace {

const QString kModule = QStringLiteral("geoSetDB");

struct LastExtent {
    bool valid = false;
    double xl = 0, yl = 0, xh = 0, yh = 0;
};
LastExtent g_lastExtent;

void fillImage(Canvas& canvas, int color, QSize size)
{
    CanvasPen pen = canvas.pen();
    pen.mode = CanvasPenMode::Copy;
    pen.style = CanvasPenStyle::Solid;
    pen.color = color;
    canvas.setPen(pen);
    CanvasBrush brush = canvas.brush();
    brush.style = CanvasBrushStyle::Solid;
    brush.color = color;
    canvas.setBrush(brush);
    canvas.rectangle(0, 0, size.width(), size.height());
}

int clearColor(const TMapImage& image, const TGeoSet& g)
{
    return image.isTransparent && image.transparentColor >= 0 ? image.transparentColor : g.colorBackground;
}

// Full redraw needed: the view moved, or the top layers are not foreground or dynamic layers, or a
// layer below them asked for a redraw.
bool needsFullRedraw(const TGeoSet& g, double xl, double yl, double xh, double yh)
{
    bool full = !g_lastExtent.valid || std::abs(g_lastExtent.xl - xl) > 0.001 ||
                std::abs(g_lastExtent.yl - yl) > 0.001 || std::abs(g_lastExtent.xh - xh) > 0.001 ||
                std::abs(g_lastExtent.yh - yh) > 0.001;
    size_t lead = 0;
    while (lead < g.aLayers.size() && (g.aLayers[lead].isForegroundDrawLayer || g.aLayers[lead].isDynamicDrawLayer))
        ++lead;
    if (lead == 0) return true;
    for (size_t i = lead; i < g.aLayers.size(); ++i)
        if (!g.aLayers[i].isForegroundDrawLayer && g.aLayers[i].isLayerDrawRequest) full = true;
    return full;
}

bool isMultiple(double value, double step)
{
    const double q = value / step;
    return std::abs(q - std::nearbyint(q)) < 1e-9;
}

}  // namespace

void geoSetDB_initialize()
{
    geoSetDB_mapImage = nullptr;
    geoSetDB_foregroundImage = nullptr;
    geoSetDB_isDrawingGraphics = false;
    g_lastExtent = LastExtent();
}

void geoSetDB_finalize()
{
    geoSetDB_mapGeoSet = TGeoSet();
    geoSetDB_mapImage = nullptr;
    geoSetDB_foregroundImage = nullptr;
}

void geoSetDB_invalidateLastExtent() { g_lastExtent.valid = false; }

void geoSetDB_setMapImage(TMapImage* image) { geoSetDB_mapImage = image; }

void DrawGraphics()
{
    const qint64 startMs = platform_clock().monotonicMs();
    TGeoSet& g = geoSetDB_mapGeoSet;
    const double s = g.scalePixelToMeter;
    double xl = g.screenMinX, yl = g.screenMinY, xh = xl, yh = yl;
    if (s > 0) {
        xh = xl + g.drawScreenXH / s;
        yh = yl + g.drawScreenYH / s;
    }
    if (s > 1e-9)
        debugMessage_write(kModule, 4,
                           Format(u"DrawGraphics Scale=%1.1f Extent: xl=%1.3f yl=%1.3f xh=%1.3f yh=%1.3f",
                                  {double(geoGraphics_drawScaleNumber(g)), xl, yl, xh, yh}));
    geoGraphics_interruptDraw();
    // A call made from the message pump of a running draw leaves the flag set for the outer call.
    const bool wasDrawing = geoSetDB_isDrawingGraphics;
    geoSetDB_isDrawingGraphics = true;
    try {
        if (TMapImage* image = geoSetDB_mapImage; image && image->canvas) {
            Canvas& canvas = *image->canvas;
            const QSize size = canvas.size();
            const bool full = needsFullRedraw(g, xl, yl, xh, yh);
            if (full) fillImage(canvas, clearColor(*image, g), size);
            if (TMapImage* overlay = geoSetDB_foregroundImage; overlay && overlay->canvas)
                fillImage(*overlay->canvas, clearColor(*overlay, g), size);
            // Heights and rasters go under the layers, so they are painted only with them.
            if (full) {
                geoZData_drawHeights(g, canvas);
                if (geoSetDB_drawRasters) geoSetDB_drawRasters(g, canvas);
            }
            bool interrupted = false;
            if (s > 0) {
                const bool doDrawSelection = geoGraphics_doDrawSelection;
                geoGraphics_doDrawSelection = false;
                if (full) {
                    interrupted = geoGraphics_drawAll(g, canvas, canvas, TDrawOptions{0, false, true});
                    geoGraphics_doDrawSelection = doDrawSelection;
                    if (!interrupted)
                        interrupted = geoGraphics_drawAll(g, canvas, canvas, TDrawOptions{1, false, true});
                    // A half-drawn map must not be taken for a drawn one by the next call.
                    if (interrupted)
                        g_lastExtent.valid = false;
                    else
                        g_lastExtent = LastExtent{true, xl, yl, xh, yh};
                } else {
                    geoGraphics_doDrawSelection = doDrawSelection;
                }
            }
            if (!interrupted && g.doShowGridRaster && g.gridRasterSize > 0) geoSetDB_drawGrid(g, canvas);
        }
    } catch (...) {
    }
    geoSetDB_isDrawingGraphics = wasDrawing;
    debugMessage_write(kModule, 5,
                       Format(u"done (%1.1fsecs)", {double(platform_clock().monotonicMs() - startMs) / 1000.0}));
}

void geoSetDB_drawGrid(TGeoSet& geoSet, Canvas& canvas)
{
    const double s = geoSet.scalePixelToMeter;
    const double g = geoSet.gridRasterSize;
    if (!(s > 0) || !(g > 0)) return;
    const double ox = geoSet.gridRasterXOffset, oy = geoSet.gridRasterYOffset;
    const int mode = geoSet.gridRasterDrawMode;
    const int px = geoSet.gridDrawPixelSize;
    const QSize size = canvas.size();

    double w = geoSet.gridRasterRotation * std::numbers::pi / 180.0;
    while (w < 0) w += std::numbers::pi / 2;
    while (w > std::numbers::pi / 2) w -= std::numbers::pi / 2;

    const double vxl = geoSet.screenMinX, vyl = geoSet.screenMinY;
    const double vxh = vxl + geoSet.drawScreenXH / s, vyh = vyl + geoSet.drawScreenYH / s;
    double xl = vxl, yl = vyl, xh = vxh, yh = vyh;
    if (w != 0) {
        const double a = geometry_getAngle(vxl, vyl) - w;
        const double r = std::hypot(vxl, vyl);
        xl = r * std::cos(a);
        yl = r * std::sin(a);
        const double sw = std::sin(w);
        xh = xl + (vxh - vxl) + sw * (vyh - vyl);
        yh = yl + (vyh - vyl) + sw * (vxh - vxl);
        xl -= sw * (vyh - vyl);
        yl -= sw * (vxh - vxl);
    }

    const double k = (xh - xl) / g;
    if (!(k < 2500)) return;
    const double I = k >= 150 ? 10 * g : g;

    double xs = I * std::nearbyint((xl + I / 2) / I);
    while (xl + I < xs + 10 * ox) xs -= I;
    double ys = I * std::nearbyint((yl + I / 2) / I);
    while (yl + I < ys + 10 * oy) ys -= I;
    double xe = I * std::nearbyint((xh + I / 2) / I);
    while (xh - I > xe + 10 * ox) xe += I;
    double ye = I * std::nearbyint((yh + I / 2) / I);
    while (yh - I > ye + 10 * oy) ye += I;

    const double cw = std::cos(w), sw = std::sin(w);
    auto toPixel = [&](double a, double b, int& x, int& y) {
        double wx = a + ox, wy = b + oy;
        if (w != 0) {
            const double rx = wx * cw - wy * sw, ry = wx * sw + wy * cw;
            wx = rx;
            wy = ry;
        }
        geoGraphics_worldToScreen(geoSet, x, y, wx, wy);
    };

    CanvasStateSaver saver(canvas);
    CanvasPen pen = canvas.pen();
    pen.mode = CanvasPenMode::Copy;
    pen.style = CanvasPenStyle::Solid;
    pen.color = 0;
    pen.width = 1;
    canvas.setPen(pen);

    if (mode == 2 || mode == 3) {
        auto gridLine = [&](double a1, double b1, double a2, double b2, bool isMain) {
            if (mode == 2 && !isMain) return;
            canvas.setPenColor(isMain && mode == 3 ? 0x808080 : 0xC0C0C0);
            int x1, y1, x2, y2;
            toPixel(a1, b1, x1, y1);
            toPixel(a2, b2, x2, y2);
            canvas.line(x1, y1, x2, y2);
        };
        for (double a = xs; a < xh; a += I) gridLine(a, ys, a, ye, isMultiple(a, 10 * g));
        for (double b = ys; b < yh; b += I) gridLine(xs, b, xe, b, isMultiple(b, 10 * g));
    }
    if (mode == 0 || mode == 1 || mode == 2) {
        canvas.setPenColor(0);
        const bool denseView = (xh - xl) / I < 150;
        for (double a = xs; a < xh; a += I) {
            for (double b = ys; b < yh; b += I) {
                int x, y;
                toPixel(a, b, x, y);
                if (x < 0 || x > size.width() || y < 0 || y > size.height()) continue;
                const int width = isMultiple(a, 10 * I) && isMultiple(b, 10 * I) ? 2 : 1;
                if (!(width > 1 || denseView)) continue;
                canvas.setPenWidth(width);
                if (px != 0) {
                    canvas.line(x - px, y, x + px, y);
                    canvas.line(x, y - px, x, y + px);
                } else {
                    canvas.line(x, y, x + 1, y);
                }
            }
        }
    }
    canvas.setPenWidth(1);
    geoGraphics_drawPointCross(geoSet, canvas, 0, 0, 0);
}
