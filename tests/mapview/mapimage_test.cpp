// Map image drawing: full-redraw decision, interrupted first pass, selection switch, the coordinate grid
// (densities, rotations, modes), and the background map state.
#include "geodata/geodata.h"
#include "mapview/backgroundmap.h"
#include "mapview/geographics.h"
#include "mapview/layerdraw.h"
#include "mapview/mapimage.h"
#include "platform/clock.h"
#include "platform/qtcanvas.h"
#include "platform/system.h"

#include <QImage>
#include <functional>
#include <utility>
#include <gtest/gtest.h>

namespace {

// The drawing code calls the platform message pump while it works. Tests put code here to run
// during those calls, for example an interrupt. It is reset in SetUp and TearDown.
std::function<void()> g_pump;
void testPump()
{
    if (g_pump) g_pump();
}

// The fixture works on the global geoSetDB_mapGeoSet with a 200 x 150 view. It installs a manual
// clock and the test pump, and points the fixture's map image at a recording canvas. The map image
// is only handed to the drawing code through geoSetDB_setMapImage, which each test calls itself.
class MapImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        geoGraphics_initialize();
        geoSetDB_initialize();
        platform_setClock(&clock);
        platform_setMessagePump(&testPump);
        g_pump = nullptr;
        TGeoSet& g = geoSetDB_mapGeoSet;
        // The global set is reset to a default TGeoSet first, so nothing from an earlier test
        // remains.
        g = TGeoSet();
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 1;
        g.colorBackground = 0x00FFFF;
        g.selectedElemColor = 0xFF0000;
        image.canvas = &rec;
    }
    // The clock and pump are uninstalled before the fixture, which owns the clock, is destroyed.
    // This keeps the platform layer from holding a pointer to a destroyed clock.
    void TearDown() override
    {
        g_pump = nullptr;
        platform_setMessagePump(nullptr);
        platform_setClock(nullptr);
        geoSetDB_initialize();
        geoSetDB_mapGeoSet = TGeoSet();
        geoGraphics_initialize();
    }
    TGeoSet& g() { return geoSetDB_mapGeoSet; }
    // Adds a displayed line layer drawn in 0x0000FF and fills it with two-point horizontal
    // elements from x 10 to 20. Element e lies at y 10 + e % 100, so element 105 is at y 15. The
    // extent and elementCount are set by hand to match the points. The new layer's index is
    // returned.
    int addLayer(int elements)
    {
        const int l = geoData_addLayer(g());
        TLayer& L = g().aLayers[size_t(l)];
        L.graphicType = gtLine;
        L.isDisplay = true;
        L.defaultSymbology.color = 0x0000FF;
        for (int e = 0; e < elements; ++e) {
            TElement el;
            el.isDisplay = true;
            el.startPointIndex = int(L.aPoints.size());
            for (double x : {10.0, 20.0}) {
                TPnt t;
                t.x = x;
                t.y = 10 + e % 100;
                t.elemIndex = e;
                L.aPoints.push_back(t);
            }
            el.endPointIndex = int(L.aPoints.size()) - 1;
            el.xl = 10;
            el.xh = 20;
            el.yl = el.yh = 10 + e % 100;
            L.aElements.push_back(el);
        }
        L.elementCount = elements;
        return l;
    }
    // Clearing rectangles of the whole image in the background colour.
    int clears() const
    {
        int n = 0;
        // A rectangle over the whole 200 x 150 image in the background colour marks a full redraw.
        for (const CanvasCall& c : rec.callsOf("rectangle"))
            n += c.args == std::vector<int>{0, 0, 200, 150} && c.brush.color == 0x00FFFF;
        return n;
    }
    int strokesOfColor(int color) const
    {
        int n = 0;
        for (const CanvasCall& c : rec.calls)
            n += (c.op == "line" || c.op == "polyline") && c.pen.color == color;
        return n;
    }

    ManualClock clock;
    RecordingCanvas rec;
    TMapImage image;
};

// geoSetDB_setMapImage is never called here, so nothing is drawn and the drawing flag stays off.
TEST_F(MapImage, NothingIsDrawnWithoutAMapImage)
{
    addLayer(1);
    DrawGraphics();
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_FALSE(geoSetDB_isDrawingGraphics);
}

// The first call always redraws in full. The second call repeats the view with the changes of the
// case. When layer 0 is a foreground or dynamic layer, it alone is not enough to redraw
// everything. A shift of 0.0005 still counts as the same view, but 0.002 does not. A draw request
// on layer 1 forces a full redraw.
TEST_F(MapImage, FullRedrawDecision)
{
    struct Case {
        const char* what;
        bool foregroundTop, dynamicTop;
        double shiftX;
        bool drawRequestBelow;
        bool full;
    };
    const Case cases[] = {
        {"ordinary top layer, same view", false, false, 0, false, true},
        {"foreground top layer, same view", true, false, 0, false, false},
        {"dynamic top layer, same view", false, true, 0, false, false},
        {"foreground, shifted by 0.0005", true, false, 0.0005, false, false},
        {"foreground, shifted by 0.002", true, false, 0.002, false, true},
        {"foreground, draw request below", true, false, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The database, recorded calls, layers and view origin are reset for each case, so the
        // result of one case does not affect the next.
        geoSetDB_initialize();
        rec.calls.clear();
        g().aLayers.clear();
        g().screenMinX = 0;
        addLayer(1);
        addLayer(1);
        g().aLayers[0].isForegroundDrawLayer = c.foregroundTop;
        g().aLayers[0].isDynamicDrawLayer = c.dynamicTop;
        geoSetDB_setMapImage(&image);
        DrawGraphics();
        ASSERT_EQ(clears(), 1);
        rec.calls.clear();
        g().screenMinX += c.shiftX;
        g().aLayers[1].isLayerDrawRequest = c.drawRequestBelow;
        DrawGraphics();
        EXPECT_EQ(clears(), c.full ? 1 : 0);
        // The ordinary layers' blue strokes appear only when the redraw was full.
        EXPECT_EQ(strokesOfColor(0x0000FF) > 0, c.full);
    }
}

TEST_F(MapImage, OverlayIsClearedOnEveryCall)
{
    addLayer(1);
    g().aLayers[0].isForegroundDrawLayer = true;
    // The overlay canvas is 300 x 300, but it is cleared over the map image's 200 x 150, in the
    // overlay's transparent colour.
    RecordingCanvas overlayCanvas(QSize(300, 300));
    TMapImage overlay;
    overlay.canvas = &overlayCanvas;
    overlay.isTransparent = true;
    overlay.transparentColor = 0x123456;
    geoSetDB_foregroundImage = &overlay;
    geoSetDB_setMapImage(&image);
    DrawGraphics();
    DrawGraphics();  // no full redraw, the overlay is cleared all the same
    const auto fills = overlayCanvas.callsOf("rectangle");
    ASSERT_EQ(fills.size(), 2u);
    for (const CanvasCall& c : fills) {
        EXPECT_EQ(c.args, (std::vector<int>{0, 0, 200, 150}));  // over the map image's size
        EXPECT_EQ(c.brush.color, 0x123456);
    }
}

// An interrupted first pass draws neither the selection pass nor the grid, puts the selection switch
// back, and leaves the map marked as not drawn, so that the next call repaints it although layer 0 is a
// foreground layer and the view did not move.
TEST_F(MapImage, InterruptedFirstPass)
{
    addLayer(1);      // layer 0: foreground
    addLayer(3000);   // layer 1
    g().aLayers[0].isForegroundDrawLayer = true;
    g().aLayers[1].aElements[5].isSelected = true;
    g().doShowGridRaster = true;
    g().gridRasterSize = 10;
    g().gridRasterDrawMode = 3;
    geoSetDB_setMapImage(&image);
    bool once = false;
    // std::exchange makes only the first pump call interrupt. Later pump calls, including those
    // during the second DrawGraphics, let drawing run to the end.
    g_pump = [&] {
        if (!std::exchange(once, true)) geoGraphics_interruptDraw();
    };
    DrawGraphics();
    // Both layers hold 3001 elements in all, so the interrupt cut the pass short.
    EXPECT_EQ(strokesOfColor(0x0000FF), 2001);  // stopped after the pump
    EXPECT_EQ(strokesOfColor(0xFF0000), 0);     // no selection pass
    EXPECT_EQ(strokesOfColor(0xC0C0C0), 0);     // no grid
    EXPECT_TRUE(geoGraphics_doDrawSelection);
    EXPECT_FALSE(geoSetDB_isDrawingGraphics);

    rec.calls.clear();
    DrawGraphics();
    EXPECT_EQ(clears(), 1);
    EXPECT_EQ(strokesOfColor(0x0000FF), 3001 + 1);  // the selection pass paints the selected one again
    EXPECT_GT(strokesOfColor(0xFF0000), 0);
    EXPECT_GT(strokesOfColor(0xC0C0C0), 0);
}

// The switch is checked with true and false, after a full redraw and after a call that does not
// redraw everything, because layer 0 is a foreground layer.
TEST_F(MapImage, SelectionSwitchKeepsItsValue)
{
    addLayer(1);
    g().aLayers[0].isForegroundDrawLayer = true;
    geoSetDB_setMapImage(&image);
    for (bool before : {true, false}) {
        for (int call = 0; call < 2; ++call) {  // a full redraw, then none
            geoGraphics_doDrawSelection = before;
            DrawGraphics();
            EXPECT_EQ(geoGraphics_doDrawSelection, before);
        }
    }
}

TEST_F(MapImage, ZeroScaleOnlyClears)
{
    addLayer(1);
    g().scalePixelToMeter = 0;
    g().doShowGridRaster = true;
    g().gridRasterSize = 1;
    geoSetDB_setMapImage(&image);
    DrawGraphics();
    EXPECT_EQ(clears(), 1);
    // With a zero scale, the clearing rectangle is the only call, even with the grid switched on.
    EXPECT_EQ(rec.calls.size(), 1u);
}

// Grid points: every grid position a dot of one pixel, those on the main crossings two pixels wide.
struct GridDots {
    int dots = 0;
    int wide = 0;
};
// A dot is a black "line" one pixel long: x2 = x1 + 1 and y unchanged. A pen width of 2 counts the
// dot as wide.
GridDots countDots(const RecordingCanvas& rec)
{
    GridDots d;
    for (const CanvasCall& c : rec.callsOf("line")) {
        if (c.pen.color != 0 || c.args[2] != c.args[0] + 1 || c.args[3] != c.args[1]) continue;
        ++d.dots;
        d.wide += c.pen.width == 2;
    }
    return d;
}

// With a view 100 units wide and 75 high, there are 100 x 75 dots. Those at multiples of 10 (x
// 0..90, y 0..70) are wide. At 200 units, the dots fall every 10 units and only x and y of 0 and
// 100 are wide. At 2000 x 1500, only the multiples of 100 are left, and all of them are wide.
TEST_F(MapImage, GridDensities)
{
    struct Case {
        double viewWidth;
        int dots, wide;
    };
    // View 200 x 150 pixels from the world origin; grid size 1, mode 0.
    const Case cases[] = {
        {100, 100 * 75, 10 * 8},  // every unit; multiples of 10 wide
        {200, 20 * 15, 2 * 2},    // every 10 units; multiples of 100 wide
        {2000, 20 * 15, 20 * 15}, // only the crossings at multiples of 100
        {3000, 0, 0},             // no grid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewWidth);
        rec.calls.clear();
        // For a view 100 units wide, 200 / 100 gives 2 pixels per unit.
        g().scalePixelToMeter = 200 / c.viewWidth;
        g().gridRasterSize = 1;
        g().gridRasterDrawMode = 0;
        geoSetDB_drawGrid(g(), rec);
        const GridDots d = countDots(rec);
        EXPECT_EQ(d.dots, c.dots);
        EXPECT_EQ(d.wide, c.wide);
    }
}

TEST_F(MapImage, GridRotationIsFoldedIntoTheFirstQuadrant)
{
    g().screenMinX = 1000;
    g().screenMinY = 500;
    g().scalePixelToMeter = 2;
    g().gridRasterSize = 5;
    g().gridRasterDrawMode = 3;
    auto grid = [&](double degrees) {
        rec.calls.clear();
        g().gridRasterRotation = degrees;
        geoSetDB_drawGrid(g(), rec);
        std::vector<std::vector<int>> lines;
        for (const CanvasCall& c : rec.callsOf("line")) lines.push_back(c.args);
        return lines;
    };
    struct Case {
        double a, b;
        bool same;
    };
    // Equal pairs: -30 and 60, 90 and 450, -90 and 0. Different pairs: 90 and 0, 30 and 60.
    const Case cases[] = {{-30, 60, true}, {90, 450, true}, {-90, 0, true}, {90, 0, false}, {30, 60, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        const auto a = grid(c.a);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a == grid(c.b), c.same);
    }
}

TEST_F(MapImage, GridModes)
{
    struct Case {
        int mode;
        bool silver, grey, dots;
    };
    // Modes 0 and 1 draw only dots. Mode 2 adds silver main lines. Mode 3 draws silver and grey
    // lines and no dots.
    const Case cases[] = {
        {0, false, false, true},
        {1, false, false, true},
        {2, true, false, true},
        {3, true, true, false},
    };
    g().scalePixelToMeter = 2;  // 100 units across, grid 1: main lines every 10 units
    g().gridRasterSize = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        rec.calls.clear();
        g().gridRasterDrawMode = c.mode;
        geoSetDB_drawGrid(g(), rec);
        EXPECT_EQ(strokesOfColor(0xC0C0C0) > 0, c.silver);
        EXPECT_EQ(strokesOfColor(0x808080) > 0, c.grey);
        EXPECT_EQ(countDots(rec).dots > 0, c.dots);
        if (c.mode == 2) {
            // In a view 100 x 75 units, the main lines every 10 units lie at x 0..90 and y 0..70,
            // which gives 10 + 8 lines.
            EXPECT_EQ(strokesOfColor(0xC0C0C0), 10 + 8);  // main lines only
        }
        if (c.mode == 3) {
            EXPECT_EQ(strokesOfColor(0x808080), 10 + 8);
        }
    }
}

TEST_F(MapImage, DrawsIntoAQtImage)
{
    QImage img(200, 150, QImage::Format_RGB32);
    img.fill(Qt::black);
    QtImageCanvas canvas(&img);
    TMapImage qtImage;
    qtImage.canvas = &canvas;
    addLayer(1);
    g().doShowGridRaster = true;
    g().gridRasterSize = 10;
    g().gridRasterDrawMode = 2;
    geoSetDB_setMapImage(&qtImage);
    DrawGraphics();
    // The canvas is suspended before the pixels are read.
    canvas.suspend();
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 255, 0));     // background 0x00FFFF
    // The element's colour 0x0000FF is red in the image, and world y 10 is at row 140.
    EXPECT_EQ(img.pixel(15, 140), qRgb(255, 0, 0));    // the element at y 10, x 10 .. 20
    EXPECT_EQ(img.pixel(100, 25), qRgb(192, 192, 192));  // main grid line at x = 100
}

// After initialize, the state is not printing. The steps go true (a change), true again (no
// change), false (a change) and false. Only a change clears the view values and text.
TEST(BackgroundMap, PrintModeResetsTheViewOnlyOnAChange)
{
    geoBackground_initialize();
    EXPECT_EQ(geoBackground_state.width, 2048);
    EXPECT_EQ(geoBackground_state.maxPixelLimit, 15000000);
    EXPECT_EQ(geoBackground_state.index, -1);
    struct Step {
        bool printing;
        bool resets;
    };
    for (const Step s : {Step{true, true}, Step{true, false}, Step{false, true}, Step{false, false}}) {
        geoBackground_state.view.values[3] = 7;
        geoBackground_state.view.text = QStringLiteral("v");
        geoBackground_setPrintMode(s.printing);
        EXPECT_EQ(geoBackground_state.isPrinting, s.printing);
        EXPECT_EQ(geoBackground_state.view.values[3], s.resets ? 0 : 7);
        EXPECT_EQ(geoBackground_state.view.text.isEmpty(), s.resets);
    }
    // Finalizing and initializing again leaves fresh background state for the tests that follow.
    geoBackground_finalize();
    geoBackground_initialize();
}

}  // namespace
