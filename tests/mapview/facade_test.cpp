// The map view services in the argument orders of the import wizard, the vector formats and the
// print-out: whole-map drawing with named flags, picking and the nearest point with their results in
// that order, zoom steps with a second number or a caller's cap, and pick mode with its callbacks in
// that order.
#include "mapview/mapview.h"
#include "mapview/snapping.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "tests/mapview/testelements.h"

#include <QSize>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

// Hook run by the message pump installed in SetUp; a case sets it to interrupt a running draw, and
// SetUp and TearDown clear it so no case inherits another's hook.
std::function<void()> g_pump;
// Passed to platform_setMessagePump as a plain function. While g_pump is empty, a pump does
// nothing.
void testPump()
{
    if (g_pump) g_pump();
}

// One displayed line layer, "pipes", in a 200 x 150 pixel view at the world origin and 1 pixel per
// unit, so world y shows at screen y 150 - y.
class FacadeDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resets the global drawing state the cases read, such as drawcounter and the interruption
        // flag, before the view is set up.
        geoGraphics_initialize();
        platform_setClock(&clock);
        platform_setMessagePump(&testPump);
        g_pump = nullptr;
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 1;
        g.selectedElemColor = 0xFF0000;
        const int l = geoData_addLayer(g);
        TLayer& L = g.aLayers[size_t(l)];
        L.tableName = QStringLiteral("pipes");
        L.graphicType = gtLine;
        L.isDisplay = true;
        L.defaultSymbology.color = 0x0000FF;
    }
    // The pump and clock are unhooked before this fixture's clock object goes away, and the global
    // drawing state is reset for the next fixture.
    void TearDown() override
    {
        g_pump = nullptr;
        platform_setMessagePump(nullptr);
        platform_setClock(nullptr);
        geoGraphics_initialize();
    }
    // Horizontal lines at world y = 10 + index; their extents reach across every view, so that none is
    // left out as invisible.
    void addElements(int count)
    {
        TLayer& L = g.aLayers[0];
        for (int i = 0; i < count; ++i) {
            const double y = 10 + i;
            const int e = mapviewTest_addElement(L, {{10, y}, {20, y}});
            TElement& el = L.aElements[size_t(e)];
            el.isDisplay = true;
            el.yl = -1e9;
            el.yh = 1e9;
        }
        // The layer's element count is set from the vector once all elements are in.
        L.elementCount = int(L.aElements.size());
    }
    // The elements that reached the canvas, from the y of their strokes.
    std::set<int> drawnElements() const
    {
        std::set<int> r;
        for (const CanvasCall& c : rec.calls)
            if (c.op == "line" || c.op == "polyline") r.insert(g.drawScreenYH - 10 - c.args[1]);
        return r;
    }

    ManualClock clock;
    TGeoSet g;
    RecordingCanvas rec;
};

}  // namespace

TEST_F(FacadeDraw, DrawAllFlags)
{
    // Read by the case names, the positional TDrawAllFlags are: new request (bumps drawcounter),
    // interruption checks off, and selected only.
    struct Case {
        const char* what;
        TDrawAllFlags flags;
        double scale;
        bool interruptInPump;  // the message pump (after 2000 elements) interrupts the draw
        size_t drawn;          // distinct elements of the 3000
        bool onlyTheSelected;  // the drawn element is element 1, the selected one
        // Expected rise of the global drawcounter. interrupted is the expected return value of
        // geoGraphics_drawAll.
        int counterStep;
        bool interrupted;
    };
    // With checks on, the pump's interrupt stops the draw after element 2000, so 2001 elements are
    // drawn. With checks off, all 3000 are drawn, yet the call still reports the interruption. A
    // zero or negative scale draws nothing, keeps the counter and returns false.
    const Case cases[] = {
        {"new request, checks on, every element (the print-out's call)", TDrawAllFlags{true, false, false}, 1,
         false, 3000, false, 1, false},
        {"without a new request", TDrawAllFlags{}, 1, false, 3000, false, 0, false},
        {"selected only", TDrawAllFlags{.onlySelected = true}, 1, false, 1, true, 0, false},
        {"selected only, new request", TDrawAllFlags{true, false, true}, 1, false, 1, true, 1, false},
        {"interrupted with checks on", TDrawAllFlags{.bumpDrawCounter = true}, 1, true, 2001, false, 1, true},
        {"interrupted with checks off", TDrawAllFlags{true, true, false}, 1, true, 3000, false, 1, true},
        {"scale 0: nothing", TDrawAllFlags{true, false, false}, 0, false, 0, false, 0, false},
        {"negative scale: nothing", TDrawAllFlags{true, false, false}, -1, false, 0, false, 0, false},
    };
    addElements(3000);
    // Element 1 is the only selected one, the single element the onlySelected cases expect.
    g.aLayers[0].aElements[1].isSelected = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.calls.clear();
        g.scalePixelToMeter = c.scale;
        // The interrupting pump only calls geoGraphics_interruptDraw; whether the draw stops
        // depends on the checks flag.
        g_pump = c.interruptInPump ? std::function<void()>([] { geoGraphics_interruptDraw(); }) : nullptr;
        // drawcounter is global and is not reset between cases, so only its difference is
        // compared.
        const int before = drawcounter;
        EXPECT_EQ(geoGraphics_drawAll(g, rec, rec, c.flags), c.interrupted);
        EXPECT_EQ(drawcounter - before, c.counterStep);
        const std::set<int> drawn = drawnElements();
        EXPECT_EQ(drawn.size(), c.drawn);
        if (c.onlyTheSelected) {
            EXPECT_EQ(drawn, std::set<int>{1});
        }
        // The drawing flag must be down after every case, whether the draw was interrupted or had
        // nothing to draw.
        EXPECT_FALSE(geoGraphics_isDrawing);
    }
}

namespace {

// 1000 x 1000 pixels at 1 pixel per unit from the origin: the world window is 0..1000 on both
// axes, centred at (500, 500).
class FacadeNavigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(g);
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 1000;
        g.drawScreenYH = 1000;
        g.scalePixelToMeter = 1.0;
    }
    int addLayer()
    {
        const int l = geoData_addLayer(g);
        g.aLayers[size_t(l)].isDisplay = true;
        return l;
    }
    int addElement(int l, const std::vector<P>& pts)
    {
        TLayer& L = g.aLayers[size_t(l)];
        const int e = mapviewTest_addElement(L, pts);
        L.aElements[size_t(e)].isDisplay = true;
        L.elementCount = int(L.aElements.size());
        return e;
    }
    // World centre as window minimum plus half the window in units. After a zoom to 2 pixels per
    // unit about the centre, this is 250 + 1000 / 2 / 2 = 500.
    void centre(double& cx, double& cy) const
    {
        cx = g.screenMinX + g.drawScreenXH / g.scalePixelToMeter / 2;
        cy = g.screenMinY + g.drawScreenYH / g.scalePixelToMeter / 2;
    }

    TGeoSet g;
};

}  // namespace

TEST_F(FacadeNavigation, PickWithTheIndexesFirst)
{
    // The line layer comes first. The points layer comes second with two elements, and the point
    // (50, 3) is its second.
    const int lines = addLayer();
    addElement(lines, {{0, 0}, {100, 0}});
    const int points = addLayer();
    addElement(points, {{90, 50}});
    const int point = addElement(points, {{50, 3}});
    struct Case {
        const char* what;
        double x, y, tolerance;
        bool pointsSelectable, onlySelectable;
        int layer, elem;
    };
    // At (50, 1) the line is 1 unit away and the point 2, yet the point is the expected pick. At
    // (20, 1) the point is about 30 away, so with lines unselectable nothing lies within 5.
    const Case cases[] = {
        {"the point", 50, 1, 5, true, false, points, point},
        {"the line", 20, 1, 5, true, false, lines, 0},
        {"nothing within the tolerance", 50, 20, 5, true, false, -1, -1},
        {"selectable layers only: the line is not", 20, 1, 5, true, true, -1, -1},
        {"selectable layers only: the point is", 50, 1, 5, true, true, points, point},
        {"selectable layers only: none", 50, 1, 5, false, true, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.aLayers[size_t(lines)].isSelectable = false;
        g.aLayers[size_t(points)].isSelectable = c.pointsSelectable;
        // Both start at 7 so the test sees a miss write -1 into each rather than leave them as
        // they were.
        int layer = 7, elem = 7;
        // Returns true exactly when something was picked; the layer comes before the element in
        // the argument order.
        EXPECT_EQ(geoNavigation_pickElement(g, layer, elem, c.x, c.y, c.tolerance, c.onlySelectable), c.layer >= 0);
        EXPECT_EQ(layer, c.layer);
        EXPECT_EQ(elem, c.elem);
    }
}

TEST_F(FacadeNavigation, NearestPointWithTheDistanceAlongLast)
{
    const int l = addLayer();
    const int e = addElement(l, {{0, 0}, {10, 0}, {10, 10}});
    const int start = g.aLayers[size_t(l)].aElements[size_t(e)].startPointIndex;
    double distance = 0, footX = 0, footY = 0, along = 0;
    int segment = -7;
    // (12, 4) is nearest to the second segment (10, 0)-(10, 10). The foot is (10, 4) at distance
    // 2, and the distance along is 10 for the first segment plus 4, i.e. 14.
    geoNavigation_getNearestPointOnElement(g, l, e, 12, 4, distance, footX, footY, segment, along);
    EXPECT_DOUBLE_EQ(distance, 2);
    EXPECT_DOUBLE_EQ(footX, 10);
    EXPECT_DOUBLE_EQ(footY, 4);
    // The segment is given as the layer's point index at its start: the element's first point plus
    // one.
    EXPECT_EQ(segment, start + 1);
    EXPECT_DOUBLE_EQ(along, 14);
}

TEST_F(FacadeNavigation, ZoomInIgnoresItsSecondNumber)
{
    for (double second : {0.0, 1.0, 2500.0, -3.0}) {
        SCOPED_TRACE(second);
        // SetUp runs again so each value starts from scale 1 about (500, 500).
        SetUp();
        // From 1 to 2 pixels per unit about the view centre, whatever the second number, zero and
        // negative included.
        geoNavigation_zoomIn(g, 2, second);
        EXPECT_DOUBLE_EQ(g.scalePixelToMeter, 2);
        double cx = 0, cy = 0;
        centre(cx, cy);
        EXPECT_DOUBLE_EQ(cx, 500);
        EXPECT_DOUBLE_EQ(cy, 500);
    }
}

TEST_F(FacadeNavigation, ZoomAtScreenPointWithTheCallersCap)
{
    struct Case {
        const char* what;
        double scale, factor, limit;
        double expect;
    };
    // Each result is scale times factor, limited by the cap: 200 under 1000, 150 at the cap, and
    // 4000 under a cap above geoNavigation_maxPixelPerUnit. It is 2500 when the cap is that
    // constant, and a cap of 0 leaves the scale as it is.
    const Case cases[] = {
        {"below the cap", 100, 2, 1000, 200},
        {"capped", 100, 2, 150, 150},
        {"a cap above the usual one", 2000, 2, 5000, 4000},
        {"the usual cap", 2000, 2, geoNavigation_maxPixelPerUnit, 2500},
        {"no cap: unchanged", 100, 2, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        g.scalePixelToMeter = c.scale;
        double wx = 0, wy = 0;
        // World point under pixel (300, 700) before the zoom; the same pixel must show the same
        // point afterwards.
        geoGraphics_screenToWorld(g, 300, 700, wx, wy);
        geoNavigation_zoomAtScreenPoint(g, 300, 700, c.factor, c.limit);
        EXPECT_DOUBLE_EQ(g.scalePixelToMeter, c.expect);
        double x = 0, y = 0;
        geoGraphics_screenToWorld(g, 300, 700, x, y);
        EXPECT_NEAR(x, wx, 1e-9);
        EXPECT_NEAR(y, wy, 1e-9);
    }
}

namespace {

// Log of callbacks in call order, cleared in SetUp.
std::vector<std::string> g_calls;
// Pick-end procedure; its pointer argument is the nullptr given in TPickEndProc.
void recordEnd(void*) { g_calls.push_back("end"); }

class FacadeMouseTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        platform_setClock(&clock);
        geoSnap_initialize();
        applMouseEvents_initialize();
        clock.advanceMs(1000);
        // Fixed answers for the cursor position and the middle button, so no real device state is
        // read.
        applMouseEvents_system.screenCursorPos = [] { return QPoint(); };
        applMouseEvents_system.isMiddleButtonHeld = [] { return false; };
        geoData_initGeoSet(g);
        // 400 x 300 pixels at 10 pixels per unit: the window is 0..40 x 0..30.
        g.drawScreenXH = 400;
        g.drawScreenYH = 300;
        g.scalePixelToMeter = 10;
        // The tool image draws to the recording canvas.
        image.canvas = &canvas;
    }
    void TearDown() override
    {
        // Applying tool state 0 ends any tool still running before the mouse events are finalized
        // and the system hooks emptied.
        applMouseEvents_toolState = 0;
        applMouseEvents_applyTool(&image, g);
        applMouseEvents_finalize();
        applMouseEvents_system = {};
        geoSnap_initialize();
        platform_setClock(nullptr);
    }

    ManualClock clock;
    TGeoSet g;
    RecordingCanvas canvas{QSize(400, 300)};
    TMouseToolImage image;
};

}  // namespace

TEST_F(FacadeMouseTools, PickModeWithTheCallbacksInTheCallersOrder)
{
    // Builds a callback that logs its name, the button and the world point cut to integers.
    auto record = [](const char* what) {
        return [what](int button, int, double x, double y) {
            g_calls.push_back(std::string(what) + " " + std::to_string(button) + " " +
                              std::to_string(int(x)) + "," + std::to_string(int(y)));
        };
    };
    // Plain and snapped pick must call back in the same order; only the tool state differs.
    for (bool snapping : {false, true}) {
        SCOPED_TRACE(snapping);
        // Repeated so the second round starts from an empty log and freshly initialized mouse
        // events.
        SetUp();
        applMouseEvents_startPickMode(
            &image, &image, g, 3, snapping, TPickEndProc{recordEnd, nullptr}, 99,
            [](TGeoSet&, double x, double y) {
                g_calls.push_back("geoSet " + std::to_string(int(x)) + "," + std::to_string(int(y)));
            },
            record("up"),
            [](int, double x, double y) {
                g_calls.push_back("move " + std::to_string(int(x)) + "," + std::to_string(int(y)));
            },
            record("down"));
        EXPECT_EQ(applMouseEvents_toolState, snapping ? applMouseEvents_pickSnapped : applMouseEvents_pick);
        // In the 300-pixel-high view at 10 pixels per unit, pixel (100, 100) is world (10, 20),
        // (200, 50) is (20, 25) and (300, 200) is (30, 10).
        applMouseEvents_mouseDown(image, g, applMouseEvents_leftButton, 0, 100, 100);
        applMouseEvents_mouseMove(image, g, nullptr, 0, 200, 50);
        applMouseEvents_mouseUp(image, g, applMouseEvents_leftButton, 0, 300, 200);
        // Applying the pick state again ends the running pick tool and takes its cursor.
        applMouseEvents_applyTool(&image, g);
        // The geoSet callback follows the move with the same point, the left button reaches the
        // callbacks as 0, and "end" comes only from the applyTool call.
        EXPECT_EQ(g_calls, (std::vector<std::string>{"down 0 10,20", "move 20,25", "geoSet 20,25", "up 0 30,10",
                                                     "end"}));
        // The cursor 3 given to startPickMode is on the image afterwards.
        EXPECT_EQ(image.cursor, 3);
    }
}
