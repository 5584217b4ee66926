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

// The coordinate grid of a view: its lines or marks every I map units (ten times the grid's size
// when the view holds 150 of them or more), turned by the grid's rotation and moved by its offsets.
class GridDrawing {
public:
    GridDrawing(TGeoSet& geoSet, Canvas& canvas)
        : m_geoSet(geoSet), m_canvas(canvas), m_g(geoSet.gridRasterSize), m_ox(geoSet.gridRasterXOffset),
          m_oy(geoSet.gridRasterYOffset)
    {
    }

    // The view's extent in the grid's turned coordinates and the first and last grid lines; false
    // when the grid is too dense to draw.
    bool place()
    {
        turnedView();
        const double k = (m_xh - m_xl) / m_g;
        if (!(k < 2500)) return false;
        m_I = k >= 150 ? 10 * m_g : m_g;
        const double I = m_I;
        m_xs = I * std::nearbyint((m_xl + I / 2) / I);
        while (m_xl + I < m_xs + 10 * m_ox) m_xs -= I;
        m_ys = I * std::nearbyint((m_yl + I / 2) / I);
        while (m_yl + I < m_ys + 10 * m_oy) m_ys -= I;
        m_xe = I * std::nearbyint((m_xh + I / 2) / I);
        while (m_xh - I > m_xe + 10 * m_ox) m_xe += I;
        m_ye = I * std::nearbyint((m_yh + I / 2) / I);
        while (m_yh - I > m_ye + 10 * m_oy) m_ye += I;
        return true;
    }

    // Lines: mode 2 the main ones only (every tenth grid size), mode 3 all, the main ones darker.
    void drawLines(int mode)
    {
        const double g = m_g;
        auto gridLine = [&](double a1, double b1, double a2, double b2, bool isMain) {
            if (mode == 2 && !isMain) return;
            m_canvas.setPenColor(isMain && mode == 3 ? 0x808080 : 0xC0C0C0);
            int x1, y1, x2, y2;
            toPixel(a1, b1, x1, y1);
            toPixel(a2, b2, x2, y2);
            m_canvas.line(x1, y1, x2, y2);
        };
        for (double a = m_xs; a < m_xh; a += m_I) gridLine(a, m_ys, a, m_ye, isMultiple(a, 10 * g));
        for (double b = m_ys; b < m_yh; b += m_I) gridLine(m_xs, b, m_xe, b, isMultiple(b, 10 * g));
    }

    // A mark at each crossing inside the canvas: a cross of px pixels (a dot without), twice as wide
    // every tenth line; in a wide view only those.
    void drawMarks(int px)
    {
        const QSize size = m_canvas.size();
        const double I = m_I;
        m_canvas.setPenColor(0);
        const bool denseView = (m_xh - m_xl) / I < 150;
        for (double a = m_xs; a < m_xh; a += I) {
            for (double b = m_ys; b < m_yh; b += I) {
                int x, y;
                toPixel(a, b, x, y);
                if (x < 0 || x > size.width() || y < 0 || y > size.height()) continue;
                const int width = isMultiple(a, 10 * I) && isMultiple(b, 10 * I) ? 2 : 1;
                if (!(width > 1 || denseView)) continue;
                m_canvas.setPenWidth(width);
                if (px != 0) {
                    m_canvas.line(x - px, y, x + px, y);
                    m_canvas.line(x, y - px, x, y + px);
                } else {
                    m_canvas.line(x, y, x + 1, y);
                }
            }
        }
    }

private:
    // The view's extent turned back by the grid's rotation (folded into 0..90 degrees).
    void turnedView()
    {
        const TGeoSet& geoSet = m_geoSet;
        const double s = geoSet.scalePixelToMeter;
        double w = geoSet.gridRasterRotation * std::numbers::pi / 180.0;
        while (w < 0) w += std::numbers::pi / 2;
        while (w > std::numbers::pi / 2) w -= std::numbers::pi / 2;
        m_w = w;
        m_cw = std::cos(w);
        m_sw = std::sin(w);

        const double vxl = geoSet.screenMinX, vyl = geoSet.screenMinY;
        const double vxh = vxl + geoSet.drawScreenXH / s, vyh = vyl + geoSet.drawScreenYH / s;
        m_xl = vxl;
        m_yl = vyl;
        m_xh = vxh;
        m_yh = vyh;
        if (w != 0) {
            const double a = geometry_getAngle(vxl, vyl) - w;
            const double r = std::hypot(vxl, vyl);
            m_xl = r * std::cos(a);
            m_yl = r * std::sin(a);
            const double sw = std::sin(w);
            m_xh = m_xl + (vxh - vxl) + sw * (vyh - vyl);
            m_yh = m_yl + (vyh - vyl) + sw * (vxh - vxl);
            m_xl -= sw * (vyh - vyl);
            m_yl -= sw * (vxh - vxl);
        }
    }

    // The screen position of a grid point.
    void toPixel(double a, double b, int& x, int& y) const
    {
        double wx = a + m_ox, wy = b + m_oy;
        if (m_w != 0) {
            const double rx = wx * m_cw - wy * m_sw, ry = wx * m_sw + wy * m_cw;
            wx = rx;
            wy = ry;
        }
        geoGraphics_worldToScreen(m_geoSet, x, y, wx, wy);
    }

    TGeoSet& m_geoSet;
    Canvas& m_canvas;
    const double m_g;
    const double m_ox, m_oy;
    double m_w = 0, m_cw = 1, m_sw = 0;
    double m_xl = 0, m_yl = 0, m_xh = 0, m_yh = 0;
    double m_I = 0;
    double m_xs = 0, m_ys = 0, m_xe = 0, m_ye = 0;
};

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
    GridDrawing grid(geoSet, canvas);
    if (!grid.place()) return;

    CanvasStateSaver saver(canvas);
    CanvasPen pen = canvas.pen();
    pen.mode = CanvasPenMode::Copy;
    pen.style = CanvasPenStyle::Solid;
    pen.color = 0;
    pen.width = 1;
    canvas.setPen(pen);
    const int mode = geoSet.gridRasterDrawMode;
    if (mode == 2 || mode == 3) grid.drawLines(mode);
    if (mode == 0 || mode == 1 || mode == 2) grid.drawMarks(geoSet.gridDrawPixelSize);
    canvas.setPenWidth(1);
    geoGraphics_drawPointCross(geoSet, canvas, 0, 0, 0);
}
