// Mouse tools: the state machine driven with scripted positions, a manual clock and a fake window
// system (screen cursor, middle-button state).
#include "mapview/mousetools.h"
#include "mapview/navigation.h"
#include "mapview/snapping.h"
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counters for the two end callbacks of EndCallbackRules; SetUp sets both back to zero, so each
// test, and each case that calls SetUp again, starts counting from nothing.
int endCallsA = 0;
int endCallsB = 0;
// The data pointer is ignored here; only the number of calls is checked.
void endA(void*) { ++endCallsA; }
void endB(void*) { ++endCallsB; }

// The tools keep their state in globals (applMouseEvents_toolState, applMouseEvents_system, the
// snap candidates, the installed clock), so SetUp and TearDown build and dismantle that state
// around every test, and the table-driven tests call SetUp once more per case so every case starts
// from the same view.
class MouseTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_setClock(&clock);
        geoSnap_initialize();
        applMouseEvents_initialize();
        // Mouse downs are refused for the first 400 ms after applMouseEvents_initialize (see
        // MouseDownsBlockedJustAfterStart); moving the clock 1000 ms ahead lets every test press
        // at once.
        clock.advanceMs(1000);
        // The fake window system reads the fixture's own fields, so a test moves the screen cursor
        // by assigning cursor and releases the middle button by clearing middleHeld.
        applMouseEvents_system.screenCursorPos = [this] { return cursor; };
        applMouseEvents_system.isMiddleButtonHeld = [this] { return middleHeld; };
        geoData_initGeoSet(g);
        // 400 x 300 pixels at 10 pixels per unit: the window is 0..40 x 0..30.
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 400;
        g.drawScreenYH = 300;
        // With screenMinY 0 at the bottom edge, pixel row r is y = (300 - r) / 10 and column c is
        // x = c / 10, so pixel (100, 100) is (10, 20).
        g.scalePixelToMeter = 10;
        // Everything the tools draw lands in canvas, whose recorded calls and pen the rubber band
        // test inspects.
        image.canvas = &canvas;
        endCallsA = endCallsB = 0;
    }
    void TearDown() override
    {
        // Applying tool state 0 ends whatever tool a test left running, which also runs a pending
        // pick end callback, before the tools are finalized.
        applMouseEvents_toolState = 0;
        applMouseEvents_applyTool(&image, g);
        applMouseEvents_finalize();
        // Resetting the system struct drops the lambdas that capture this, so they do not outlive
        // the fixture.
        applMouseEvents_system = {};
        geoSnap_initialize();
        platform_setClock(nullptr);
    }

    // Assigning the state alone changes nothing; the tools take a new state only when
    // applMouseEvents_applyTool runs.
    void setTool(int state)
    {
        applMouseEvents_toolState = state;
        applMouseEvents_applyTool(&image, g);
    }
    // A line layer with one line from (8, 8) to (15, 8).
    void addLineFrom8To15()
    {
        // The line's two vertices are the candidates the snapping tests count, and (8, 8) is the
        // vertex the Ctrl test snaps to.
        const int li = geoData_addLayer(g);
        g.aLayers[size_t(li)].graphicType = gtLine;
        const int e = geoData_addElement(g, li, false, 10);
        TPntArray pts(2);
        pts[0].x = 8;
        pts[0].y = 8;
        pts[1].x = 15;
        pts[1].y = 8;
        geoData_setElemPointsVar(g, li, e, pts, false);
    }
    // One press, one move and one release at the end point; the distance between the two points
    // decides between a click and a box.
    void leftDrag(int x1, int y1, int x2, int y2)
    {
        applMouseEvents_mouseDown(image, g, applMouseEvents_leftButton, 0, x1, y1);
        applMouseEvents_mouseMove(image, g, nullptr, 0, x2, y2);
        applMouseEvents_mouseUp(image, g, applMouseEvents_leftButton, 0, x2, y2);
    }

    ManualClock clock;
    TGeoSet g;
    RecordingCanvas canvas{QSize(400, 300)};
    TMouseToolImage image;
    QPoint cursor;
    bool middleHeld = true;
};

TEST_F(MouseTools, ClickOrDragDecidedAtEightPixels)
{
    // dx and dy are the offsets of the release from the press at pixel (100, 100); scale, minX and
    // minY are the view expected afterwards.
    struct Case {
        const char* what;
        int tool;
        int dx, dy;
        double scale, minX, minY;
    };
    // Click: the view centres on the middle of down and up, then zooms by 1.2 about it.
    // Drags: the box 8 x 1 takes the view's proportions, 8 x 6, and s = 10 * 400 / 8; 1 x 8 becomes 11 x 8.
    const double cxIn = 10.35, cyIn = 20;
    // Worked numbers: press (100, 100) and release (107, 100) give the middle pixel (103.5, 100),
    // which is x 103.5 / 10 = 10.35 and y (300 - 100) / 10 = 20; with 7 px in both, y is (300 -
    // 103.5) / 10 = 19.65. In the box cases the new corner is the widened box's left column and
    // bottom row at the old scale: half width 4 about column 104 gives (104 - 4) / 10, half height
    // 3 about row 100 puts the bottom at row 103.
    const Case cases[] = {
        {"zoom in, 7 px is a click", applMouseEvents_zoomInWaiting, 7, 0, 12, cxIn - 400 / 12.0 / 2,
         cyIn - 300 / 12.0 / 2},
        {"zoom in, 7 px in both is a click", applMouseEvents_zoomInWaiting, 7, 7, 12, 10.35 - 400 / 24.0,
         19.65 - 300 / 24.0},
        {"zoom in, 8 px in x is a box", applMouseEvents_zoomInWaiting, 8, 0, 500, (104 - 4) / 10.0,
         (300 - (100 + 3)) / 10.0},
        {"zoom in, 8 px in y is a box", applMouseEvents_zoomInWaiting, 0, 8, 10 * 400 / 11.0,
         (100 - 5) / 10.0, (300 - (104 + 4)) / 10.0},
        {"zoom out, 7 px is a click", applMouseEvents_zoomOutWaiting, 7, 0, 10 / 1.2, cxIn - 400 / (10 / 1.2) / 2,
         cyIn - 300 / (10 / 1.2) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        setTool(c.tool);
        leftDrag(100, 100, 100 + c.dx, 100 + c.dy);
        // After either gesture the tool is back in its waiting state, ready for the next press.
        EXPECT_EQ(applMouseEvents_toolState, c.tool);
        EXPECT_NEAR(g.scalePixelToMeter, c.scale, 1e-9);
        EXPECT_NEAR(g.screenMinX, c.minX, 1e-9);
        EXPECT_NEAR(g.screenMinY, c.minY, 1e-9);
    }
}

TEST_F(MouseTools, ZoomBoxTakesTheViewProportionsAndTheCap)
{
    struct Case {
        const char* what;
        int x1, y1, x2, y2;
        double startScale;
        double scale, minX, minY;
    };
    // In each case the expected corner is the widened box's left column and bottom row converted
    // at the starting scale, also in the capped case, where only the scale stops at 2500.
    const Case cases[] = {
        // 100 x 10 becomes 100 x 75: centre (150, 105).
        {"100 x 10 -> 100 x 75", 100, 100, 200, 110, 10, 40, (150 - 50) / 10.0, (300 - (105 + 37)) / 10.0},
        // 10 x 100 becomes 133 x 100: centre (105, 150).
        {"10 x 100 -> 133 x 100", 110, 200, 100, 100, 10, 10 * 400 / 133.0, (105 - 66) / 10.0,
         (300 - (150 + 50)) / 10.0},
        // A quarter of the view at s = 2000 would give 8000.
        {"capped at 2500", 100, 100, 200, 175, 2000, 2500, (150 - 50) / 2000.0, (300 - (137 + 37)) / 2000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        g.scalePixelToMeter = c.startScale;
        setTool(applMouseEvents_zoomInWaiting);
        // The second case presses at (110, 200) and releases at (100, 100), so the box is taken
        // from its corners in either order.
        leftDrag(c.x1, c.y1, c.x2, c.y2);
        EXPECT_NEAR(g.scalePixelToMeter, c.scale, 1e-9);
        EXPECT_NEAR(g.screenMinX, c.minX, 1e-9);
        EXPECT_NEAR(g.screenMinY, c.minY, 1e-9);
    }
}

TEST_F(MouseTools, ZoomOutBoxesStopAtTheSmallestScaleAndTheViewStillMoves)
{
    struct Case {
        const char* what;
        double startScale;
        int boxes;
        double scale;
    };
    // A box of 100 x 75 in the 400 x 300 view: each zoom out divides the scale by 4.
    const double floor = geoNavigation_minPixelPerUnit;
    // Each start is divided by 4: 16 * floor gives 4 * floor, 2 * floor would give floor / 2 and
    // stops at floor, and a start already below floor keeps its own scale instead of being raised.
    const Case cases[] = {
        {"above the smallest scale, the box as drawn", 4 * floor * 4, 1, 4 * floor},
        {"a box past the smallest scale stops at it", 2 * floor, 1, floor},
        {"a view below it stays", floor / 2, 1, floor / 2},
        {"600 boxes", 10, 600, floor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        g.scalePixelToMeter = c.startScale;
        // 200 and 150 pixels are half the view, so these corners put the view centre at (2600000,
        // 1200000) at the starting scale.
        g.screenMinX = 2600000 - 200 / c.startScale;
        g.screenMinY = 1200000 - 150 / c.startScale;
        setTool(applMouseEvents_zoomOutWaiting);
        // The box centre (200, 149.5) lies at the view's centre column, so however many boxes are
        // drawn, x 2600000 stays the centre.
        for (int b = 0; b < c.boxes; ++b)
            leftDrag(150, 112, 250, 187);
        EXPECT_NEAR(g.scalePixelToMeter / c.scale, 1, 1e-12);
        // The view's centre stays where the box centre put it, and zooming in and panning still move it.
        const double cx = g.screenMinX + 200 / g.scalePixelToMeter;
        // The tolerance is a millionth of a pixel expressed in units.
        EXPECT_NEAR(cx, 2600000, 1e-6 / g.scalePixelToMeter);
        // Zooming in by 2 must still double a scale stopped at the floor, and centring 100 pixels
        // to the right must move the corner by 100 pixels, so such a view is not stuck.
        geoNavigation_zoomIn(g, 2);
        EXPECT_NEAR(g.scalePixelToMeter / c.scale, 2, 1e-12);
        const double minX = g.screenMinX;
        geoNavigation_centerAt(g, 2600000 + 100 / g.scalePixelToMeter, 1200000);
        EXPECT_NEAR((g.screenMinX - minX) * g.scalePixelToMeter, 100, 1e-6);
    }
}

TEST_F(MouseTools, RubberBandIsRemovedAgain)
{
    setTool(applMouseEvents_zoomInWaiting);
    // The press enters the held state; each later move redraws the band from (10, 10).
    applMouseEvents_mouseDown(image, g, applMouseEvents_leftButton, 0, 10, 10);
    EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_zoomInHeld);
    applMouseEvents_mouseMove(image, g, nullptr, 0, 30, 40);
    applMouseEvents_mouseMove(image, g, nullptr, 0, 50, 60);
    // Two bands drawn and the first drawn again over itself: three rectangles of four lines each.
    int xorLines = 0;
    for (const CanvasCall& call : canvas.calls)
        if (call.pen.mode == CanvasPenMode::NotXor) ++xorLines;
    EXPECT_EQ(xorLines, 12);
    // Once the bands are drawn the pen is back in Copy mode, so later drawing on the canvas is not
    // XORed.
    EXPECT_EQ(canvas.pen().mode, CanvasPenMode::Copy);
}

TEST_F(MouseTools, ZoomIgnoredWithoutAView)
{
    // A view width of zero leaves nothing to zoom by: the drag changes neither scale nor corner,
    // and the tool stays waiting.
    g.drawScreenXH = 0;
    setTool(applMouseEvents_zoomInWaiting);
    leftDrag(10, 10, 100, 100);
    EXPECT_EQ(g.scalePixelToMeter, 10);
    EXPECT_EQ(g.screenMinX, 0);
    EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_zoomInWaiting);
}

TEST_F(MouseTools, MiddleButtonPanReturnsToTheTool)
{
    struct Case {
        const char* what;
        // releaseSeenByMove chooses how the end of the pan is noticed: by a mouse-up event, or by
        // a move while the fake window system reports the middle button no longer held.
        bool releaseSeenByMove;
    };
    const Case cases[] = {{"mouse up event", false}, {"release noticed by a move", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The image's starting offset; while the pan is held the image itself follows the cursor,
        // and it must return to this offset when the pan ends.
        image.left = 3;
        image.top = 4;
        setTool(applMouseEvents_zoomInWaiting);
        // The cursor seen by the fake window system is kept equal to the event position at every
        // step.
        cursor = QPoint(50, 50);
        applMouseEvents_mouseDown(image, g, applMouseEvents_middleButton, 0, 50, 50);
        EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_panHeld);
        cursor = QPoint(70, 40);
        applMouseEvents_mouseMove(image, g, nullptr, 0, 70, 40);
        // The cursor moved by (20, -10) pixels, so left 3 + 20 = 23 and top 4 - 10 = -6.
        EXPECT_EQ(image.left, 23);
        EXPECT_EQ(image.top, -6);
        if (c.releaseSeenByMove) {
            middleHeld = false;
            applMouseEvents_mouseMove(image, g, nullptr, 0, 70, 40);
        } else {
            applMouseEvents_mouseUp(image, g, applMouseEvents_middleButton, 0, 70, 40);
        }
        // The middle-button pan interrupts the zoom tool and hands control back to it when it
        // ends.
        EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_zoomInWaiting);
        EXPECT_EQ(image.left, 3);
        EXPECT_EQ(image.top, 4);
        // The map follows the cursor: 20 px right and 10 px up move the view 2 left and 1 down.
        EXPECT_NEAR(g.screenMinX, -2, 1e-9);
        EXPECT_NEAR(g.screenMinY, -1, 1e-9);
        EXPECT_EQ(g.scalePixelToMeter, 10);
        // SetUp leaves middleHeld as it is, so it is restored here for the next case.
        middleHeld = true;
    }
}

TEST_F(MouseTools, MouseDownsBlockedJustAfterStart)
{
    struct Case {
        qint64 ms;
        bool accepted;
    };
    // Milliseconds after the second initialize: 400 is still refused and 401 accepted, so the
    // blocked window includes its last millisecond.
    const Case cases[] = {{0, false}, {300, false}, {400, false}, {401, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        SetUp();
        // Initializing again restarts the blocking window that SetUp's 1000 ms advance had already
        // passed.
        applMouseEvents_initialize();
        clock.advanceMs(c.ms);
        setTool(applMouseEvents_zoomInWaiting);
        applMouseEvents_mouseDown(image, g, applMouseEvents_leftButton, 0, 10, 10);
        EXPECT_EQ(applMouseEvents_toolState, c.accepted ? applMouseEvents_zoomInHeld : applMouseEvents_zoomInWaiting);
    }
}

TEST_F(MouseTools, CtrlPassesUnsnappedCoordinates)
{
    addLineFrom8To15();

    struct Case {
        const char* what;
        // shift is the modifier value passed with every event; the down callback must receive it
        // unchanged.
        int shift;
        bool withSnapping;
        double x, y;
    };
    // Pixel (81, 221) is (8.1, 7.9), 1.4 px from the vertex (8, 8).
    const Case cases[] = {
        {"snapped", 0, true, 8, 8},
        {"Ctrl held", applMouseEvents_ctrl, true, 8.1, 7.9},
        {"Ctrl with Shift", applMouseEvents_ctrl | 1, true, 8.1, 7.9},
        {"pick without snapping", 0, false, 8.1, 7.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<double, double>> downs, moves, ups;
        std::vector<int> shifts;
        // The three callbacks record what the pick tool reports for the press, move and release;
        // the geo set callback is null, the end callback empty, and the last two arguments set
        // snapping and the pick cursor 0.
        applMouseEvents_startPickMode(
            &image, &image, g,
            [&](int, int shift, double x, double y) { downs.emplace_back(x, y), shifts.push_back(shift); },
            [&](int, double x, double y) { moves.emplace_back(x, y); },
            [&](int, int, double x, double y) { ups.emplace_back(x, y); }, nullptr, {}, c.withSnapping, 0);
        EXPECT_EQ(applMouseEvents_toolState, c.withSnapping ? applMouseEvents_pickSnapped : applMouseEvents_pick);
        // All three events use the same pixel, so each list must hold one entry: the vertex (8, 8)
        // when snapping applies, the raw (8.1, 7.9) otherwise.
        applMouseEvents_mouseDown(image, g, applMouseEvents_leftButton, c.shift, 81, 221);
        applMouseEvents_mouseMove(image, g, nullptr, c.shift, 81, 221);
        applMouseEvents_mouseUp(image, g, applMouseEvents_leftButton, c.shift, 81, 221);
        for (const auto* list : {&downs, &moves, &ups}) {
            // ASSERT stops the case before front() is read on an empty list.
            ASSERT_EQ(list->size(), 1u);
            EXPECT_NEAR(list->front().first, c.x, 1e-9);
            EXPECT_NEAR(list->front().second, c.y, 1e-9);
        }
        ASSERT_EQ(shifts.size(), 1u);
        EXPECT_EQ(shifts[0], c.shift);
    }
}

TEST_F(MouseTools, EndCallbackRules)
{
    const TPickEndProc a{endA, nullptr};
    const TPickEndProc b{endB, nullptr};
    struct Step {
        const char* what;
        TPickEndProc start;  // pick mode started with this end callback; none: the tool state 0 applied
        bool startPick;
        int a, b;            // calls so far
    };
    // The steps run in order on one pick tool, with the counts accumulating: restarting with an
    // equal callback does not call it, replacing it calls the old one once, and leaving pick mode
    // calls the current one once and leaves none behind.
    const Step steps[] = {
        {"first start", a, true, 0, 0},
        {"again with the same", a, true, 0, 0},
        {"with another: the old one once", b, true, 1, 0},
        {"leaving pick mode ends it", {}, false, 1, 1},
        {"nothing left to end", {}, false, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Only the end callback matters here: all event callbacks are null and there is no
        // overlay.
        if (s.startPick)
            applMouseEvents_startPickMode(&image, nullptr, g, nullptr, nullptr, nullptr, nullptr, s.start, false, 0);
        else
            setTool(applMouseEvents_noTool);
        EXPECT_EQ(endCallsA, s.a);
        EXPECT_EQ(endCallsB, s.b);
    }
}

TEST_F(MouseTools, ThrowingCallbackDoesNotBlockLaterEvents)
{
    int downs = 0;
    applMouseEvents_startPickMode(
        &image, nullptr, g,
        [&](int, int, double, double) {
            ++downs;
            throw std::runtime_error("caller failed");
        },
        nullptr, nullptr, nullptr, {}, false, 0);
    // The exception from the down callback reaches the caller of applMouseEvents_mouseDown.
    EXPECT_THROW(applMouseEvents_mouseDown(image, g, applMouseEvents_leftButton, 0, 5, 5), std::runtime_error);
    EXPECT_THROW(applMouseEvents_mouseDown(image, g, applMouseEvents_leftButton, 0, 5, 5), std::runtime_error);
    // Both presses reached the callback, so the first throw left the tool able to take the second
    // press.
    EXPECT_EQ(downs, 2);
}

TEST_F(MouseTools, PickModeDrawsTheFeedbackGeometry)
{
    TMouseToolImage overlay;
    RecordingCanvas overlayCanvas{QSize(400, 300)};
    overlay.canvas = &overlayCanvas;
    // The feedback geometry is drawn on this transparent overlay, not on the main image.
    overlay.isTransparent = true;
    g.colorBackground = 0x00123456;
    applMouseEvents_startPickMode(
        &image, &overlay, g, nullptr, nullptr, nullptr,
        [](TGeoSet& temp, double x, double y) {
            ASSERT_EQ(temp.aLayers.size(), 1u);
            TPntArray pts(2);
            pts[0].x = 0;
            pts[0].y = 0;
            pts[1].x = x;
            pts[1].y = y;
            geoData_setElemPointsVar(temp, 0, 0, pts, false);
        },
        {}, false, 7);
    // startPickMode prepares geoSetTemp before any move: named, with one layer "temp" of graphic
    // type 2.
    EXPECT_EQ(geoSetTemp.geoSetName, "geoSetTemp");
    ASSERT_EQ(geoSetTemp.aLayers.size(), 1u);
    EXPECT_EQ(geoSetTemp.aLayers[0].tableName, "temp");
    EXPECT_EQ(geoSetTemp.aLayers[0].graphicType, 2);
    applMouseEvents_mouseMove(image, g, nullptr, 0, 100, 100);
    // The move at (100, 100) made the callback fill geoSetTemp and the tools draw it on the
    // overlay canvas.
    EXPECT_FALSE(overlayCanvas.calls.empty());
    // The temporary set takes the view's 10 pixels per unit.
    EXPECT_EQ(geoSetTemp.scalePixelToMeter, 10);
    // The pick cursor is taken at the next apply of the tool.
    applMouseEvents_applyTool(&image, g);
    EXPECT_EQ(image.cursor, 7);
}

// The dialog that picks with the mouse ends the tool from its own mouse-up callback; ending it drops the
// installed callbacks while that one still runs. The callback holds a capture that lives on the heap, so
// the sanitizer sees it used after being freed unless the tools call through a copy.
TEST_F(MouseTools, CallbackMayEndThePickToolWhileItRuns)
{
    // big is copied into the closure and its vector lives on the heap, so reading it after the
    // tool has ended shows whether the closure was still alive.
    struct Big {
        std::vector<int> values = std::vector<int>(64, 7);
    } big;
    int seen = 0;
    applMouseEvents_startPickMode(
        &image, nullptr, g, nullptr, nullptr,
        [this, big, &seen](int, int, double, double) {
            // The up callback ends the tool while it is itself running.
            applMouseEvents_toolState = 0;
            applMouseEvents_applyTool(&image, g);
            seen = big.values[63];
        },
        nullptr, {}, false, 0);
    applMouseEvents_mouseDown(image, g, applMouseEvents_leftButton, 0, 5, 5);
    applMouseEvents_mouseUp(image, g, applMouseEvents_leftButton, 0, 5, 5);
    // 7 is the last of the 64 copied values, read after the tool ended.
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(applMouseEvents_toolState, 0);
}


// The pick mode with its arguments in the order the import wizard, the file readers and the print-out pass them.
TEST_F(MouseTools, PickModeInTheCallersOrderWiresEachCallbackToItsEvent)
{
    std::vector<std::string> calls;
    // record builds a callback that logs its name, the button and the world position truncated to
    // whole units.
    auto record = [&calls](const char* what) {
        return [&calls, what](int button, int, double x, double y) {
            calls.push_back(std::string(what) + " " + std::to_string(button) + " " + std::to_string(int(x)) + "," +
                            std::to_string(int(y)));
        };
    };
    // A captureless lambda serves as the end function, with &calls as its data pointer, which it
    // casts back to append "end".
    const TPickEndProc recordEnd{[](void* data) { static_cast<std::vector<std::string>*>(data)->push_back("end"); },
                                 &calls};
    for (bool snapping : {false, true}) {
        SCOPED_TRACE(snapping);
        SetUp();
        calls.clear();
        // This overload takes the cursor, the snapping flag and the end callback first, then 99,
        // then the geo set, up, move and down callbacks: the reverse of the order used above.
        applMouseEvents_startPickMode(
            &image, &image, g, 3, snapping, recordEnd, 99,
            [&calls](TGeoSet&, double x, double y) {
                calls.push_back("geoSet " + std::to_string(int(x)) + "," + std::to_string(int(y)));
            },
            record("up"),
            [&calls](int, double x, double y) {
                calls.push_back("move " + std::to_string(int(x)) + "," + std::to_string(int(y)));
            },
            record("down"));
        EXPECT_EQ(applMouseEvents_toolState, snapping ? applMouseEvents_pickSnapped : applMouseEvents_pick);
        applMouseEvents_mouseDown(image, g, applMouseEvents_leftButton, 0, 100, 100);
        applMouseEvents_mouseMove(image, g, nullptr, 0, 200, 50);
        applMouseEvents_mouseUp(image, g, applMouseEvents_leftButton, 0, 300, 200);
        // Applying the pick state again ends the running pick tool and takes its cursor.
        applMouseEvents_applyTool(&image, g);
        // The press at (100, 100) is (10, 20); the move at (200, 50) is (20, 25) and is followed
        // by the geo set callback at the same point; the release at (300, 200) is (30, 10). The
        // left button is logged as 0, and the end callback runs last. No line layer exists here,
        // so snapping leaves the coordinates as they are.
        EXPECT_EQ(calls, (std::vector<std::string>{"down 0 10,20", "move 20,25", "geoSet 20,25", "up 0 30,10", "end"}));
        EXPECT_EQ(image.cursor, 3);
    }
}

}  // namespace

namespace {

// After a zoom or pan only a tool that snaps needs the candidates of the new view: a map whose tools do
// not snap (the pipe map of the import) collects none.
TEST_F(MouseTools, SnapCandidatesAreCollectedAfterAViewChangeOnlyForASnappingTool)
{
    addLineFrom8To15();
    struct Case {
        const char* what;
        int tool;
        bool collects;
    };
    // The line added above gives two candidates, its two vertices; only the snapping pick state
    // collects them.
    const Case cases[] = {
        {"no tool", applMouseEvents_noTool, false},
        {"zoom in", applMouseEvents_zoomInWaiting, false},
        {"pan", applMouseEvents_panWaiting, false},
        {"pick without snapping", applMouseEvents_pick, false},
        {"pick with snapping", applMouseEvents_pickSnapped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The candidates are cleared before each case, so the count comes only from this
        // syncTempView.
        geoSnap_initialize();
        applMouseEvents_toolState = c.tool;
        applMouseEvents_syncTempView(g);
        EXPECT_EQ(geoSnap_candidatePoints.size(), c.collects ? 2u : 0u);
    }
    // A zoom with the mouse ends in the same view change.
    geoSnap_initialize();
    setTool(applMouseEvents_zoomInWaiting);
    leftDrag(100, 100, 300, 250);
    EXPECT_NE(g.scalePixelToMeter, 10);
    // The scale changed, yet with the zoom tool active the candidate list stays empty.
    EXPECT_TRUE(geoSnap_candidatePoints.empty());
}

}  // namespace
