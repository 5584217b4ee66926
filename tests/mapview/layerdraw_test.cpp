// Layer drawing: layer order, scale range, draw order, disabled CAD layers, query filters, the message
// pump with nested draws and layer changes, on the recording canvas and the Qt image canvas.
#include "geodata/geodata.h"
#include "mapview/geographics.h"
#include "mapview/layerdraw.h"
#include "platform/clock.h"
#include "platform/qtcanvas.h"
#include "platform/system.h"

#include <QImage>
#include <QPainter>
#include <functional>
#include <set>
#include <utility>
#include <gtest/gtest.h>

namespace {

// Handler the current test wants run at each message pump; when empty, the pump only counts.
std::function<void()> g_pump;
// Number of pumps since SetUp or since a test reset it.
int g_pumpCount = 0;
// Installed as the platform message pump, so the draw code calls it whenever it pumps messages;
// the tests reach it only through the two globals above.
void testPump()
{
    ++g_pumpCount;
    if (g_pump) g_pump();
}

// A drawn element: its layer (x = 10 + 40 * layer) and its index (y = 10 + index).
struct Drawn {
    int layer;
    int elem;
    // The defaulted comparison lets vectors of drawn elements go into EXPECT_EQ.
    bool operator==(const Drawn&) const = default;
};

// Fixture for whole-map and layer draws: graphics state is reset around each test, the clock and
// the message pump are replaced by test ones, and strokes go to one RecordingCanvas that serves as
// both the main and the selection canvas.
class LayerDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        geoGraphics_initialize();
        // No test here advances this ManualClock, so the element count alone triggers pumps unless
        // a test installs its own clock.
        platform_setClock(&clock);
        platform_setMessagePump(&testPump);
        g_pump = nullptr;
        g_pumpCount = 0;
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 1;
        // The highlight test looks for this pen colour on the selection canvas.
        g.selectedElemColor = 0xFF0000;
    }
    // The platform holds pointers to the fixture's clock and to the pump; they are cleared before
    // the fixture is destroyed, so no later code reaches a dead object.
    void TearDown() override
    {
        g_pump = nullptr;
        platform_setMessagePump(nullptr);
        platform_setClock(nullptr);
        geoGraphics_initialize();
    }
    // Adds a displayed line layer with colour 0x0000FF and width 0; layers share the table name
    // "pipes" unless given another, and the query layer tests pair a query layer with a data layer
    // of the same table.
    int addLayer(const QString& table = QStringLiteral("pipes"))
    {
        const int l = geoData_addLayer(g);
        TLayer& L = g.aLayers[size_t(l)];
        L.tableName = table;
        L.graphicType = gtLine;
        L.isDisplay = true;
        L.defaultSymbology.color = 0x0000FF;
        L.defaultSymbology.width = 0;
        return l;
    }
    // A horizontal line element at world y = 10 + its index, x from 10 + 40 * layer, 10 long.
    int addElem(int layer, const QString& col = {}, const QString& value = {})
    {
        TLayer& L = g.aLayers[size_t(layer)];
        // The element's index fixes its y, so element 2 of layer 1 runs from (50, 12) to (60, 12).
        const int e = int(L.aElements.size());
        TElement el;
        el.isDisplay = true;
        // startPointIndex and endPointIndex mark the element's two points in the layer's shared
        // point list, both inclusive.
        el.startPointIndex = int(L.aPoints.size());
        const double x = 10 + 40 * layer, y = 10 + e;
        for (double px : {x, x + 10}) {
            TPnt t;
            t.x = px;
            t.y = y;
            t.elemIndex = e;
            L.aPoints.push_back(t);
        }
        el.endPointIndex = int(L.aPoints.size()) - 1;
        // The extent reaches across every view, so that every element counts as drawn; strokes far
        // outside the view are still recorded (the clipping margin is wide).
        el.xl = x;
        el.xh = x + 10;
        el.yl = -1e9;
        el.yh = 1e9;
        // The column must already exist on the layer; its index is found by name.
        if (!col.isEmpty()) geoData_setValue(el, geoData_getColIndex(g, layer, col), value);
        L.aElements.push_back(el);
        // elementCount is kept equal to the list size; the draw order test relies on this count.
        L.elementCount = int(L.aElements.size());
        return e;
    }
    // Elements in the order the canvas received them, from the start point of each stroke.
    std::vector<Drawn> drawn() const
    {
        // Converts each stroke's start back to world coordinates: at scale 1 with the view at (0,
        // 0) the world origin is screen (0, 150), so a stroke from screen x 50 at row 140 gives
        // world (50, 10), that is layer 1, element 0.
        std::vector<Drawn> r;
        for (const CanvasCall& c : rec.calls) {
            if (c.op != "line" && c.op != "polyline") continue;
            int sx, sy;
            geoGraphics_worldToScreen(g, sx, sy, 0, 0);
            // The smaller x of the first two points is the start whichever way the stroke was
            // drawn; screen y grows downward, hence sy minus the y.
            const double wx = (std::min(c.args[0], c.args[2]) - sx) / g.scalePixelToMeter;
            const double wy = (sy - c.args[1]) / g.scalePixelToMeter;
            r.push_back({int(std::lround((wx - 10) / 40)), int(std::lround(wy - 10))});
        }
        return r;
    }
    // Default options: mode 0 with checks on. The tests expect false from an undisturbed draw, and
    // true once an interruption, a nested draw or a layer change happened during it.
    bool drawAll(TDrawOptions o = TDrawOptions{0, false, true}) { return geoGraphics_drawAll(g, rec, rec, o); }

    // Its address is handed to the platform in SetUp.
    ManualClock clock;
    TGeoSet g;
    RecordingCanvas rec;
};

TEST_F(LayerDraw, LastLayerIsPaintedFirstAndLayerZeroOnTop)
{
    // Each layer gets one element at its own x.
    for (int l = 0; l < 3; ++l) addElem(addLayer());
    EXPECT_FALSE(drawAll());
    // Layer 2 is stroked first and layer 0 last, so layer 0 ends up on top.
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{2, 0}, {1, 0}, {0, 0}}));
    EXPECT_FALSE(geoGraphics_isDrawing);
}

// scalePixelToMeter = 3000 / scaleNumber gives the view that scale number.
TEST_F(LayerDraw, ScaleRangeAndFixedScaleNumber)
{
    struct Case {
        int maxScale, minScale, fixedScale;
        double scaleNumber;  // of the view
        bool drawn;
    };
    // maxScale and minScale are inclusive bounds, with 0 meaning no bound: max 5000 draws at
    // 1:5000 but not at 1:5001, and min 1000 draws at 1:1000 but not at 1:999. A fixed scale
    // number of 2500 is checked instead of the view's, so it draws under max 5000 at 1:100000 and
    // fails min 3000 at 1:4000.
    const Case cases[] = {
        {5000, 0, 0, 5000, true},  {5000, 0, 0, 5001, false}, {0, 1000, 0, 999, false},
        {0, 1000, 0, 1000, true},  {0, 0, 0, 1e6, true},      {5000, 0, 2500, 100000, true},
        {0, 3000, 2500, 4000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxScale << " " << c.minScale << " " << c.fixedScale << " " << c.scaleNumber);
        g.aLayers.clear();
        rec.calls.clear();
        const int l = addLayer();
        g.aLayers[0].maxScale = c.maxScale;
        g.aLayers[0].minScale = c.minScale;
        g.scalePixelToMeter = 3000.0 / c.scaleNumber;
        geoGraphics_fixedScaleNumber = c.fixedScale;
        // An element that covers the whole view at any scale.
        addElem(l);
        // Widening x too keeps the element in view at every scale tested; y already spans ±1e9.
        g.aLayers[0].aElements[0].xl = -1e9;
        g.aLayers[0].aElements[0].xh = 1e9;
        int count = 0;
        // count counts the elements drawn.
        geoGraphics_drawLayerElements(g, rec, rec, 0, 0, count, drawcounter, false);
        // Reset right after the draw, since the fixed scale number is global and would reach the
        // later cases.
        geoGraphics_fixedScaleNumber = 0;
        EXPECT_EQ(count, c.drawn ? 1 : 0);
    }
}

TEST_F(LayerDraw, NothingIsDrawnWithoutAScale)
{
    addElem(addLayer());
    // A zero scale draws nothing and is not reported as an interruption.
    g.scalePixelToMeter = 0;
    EXPECT_FALSE(drawAll());
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(LayerDraw, DrawOrderEntryOutOfRangeIsSkipped)
{
    const int l = addLayer();
    addElem(l);
    addElem(l);
    addElem(l);
    // Entry 3 points one past the last element and is dropped; the rest draw in list order 2, 0,
    // 1.
    g.aLayers[0].aElementDrawOrderIndexies = {2, 0, 3, 1};  // 3 == elementCount
    EXPECT_FALSE(drawAll());
    const std::vector<Drawn> d = drawn();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], (Drawn{0, 2}));
    EXPECT_EQ(d[1], (Drawn{0, 0}));
    EXPECT_EQ(d[2], (Drawn{0, 1}));
}

TEST_F(LayerDraw, ElementSkipTests)
{
    struct Case {
        const char* what;
        std::function<void(TElement&)> change;
        bool drawn;
    };
    // The view spans x 0..200 and y 0..150: an extent starting at 200 touches it and draws, while
    // one starting at 201 or ending at y -1 does not. A NaN or inverted extent and deleted
    // elements are skipped; an element not displayed is still stroked.
    const Case cases[] = {
        {"plain", [](TElement&) {}, true},
        {"deleted", [](TElement& e) { e.isDeleted = true; }, false},
        {"no extent", [](TElement& e) { e.xl = std::nan(""); }, false},
        {"empty extent", [](TElement& e) { e.xl = e.xh + 1; }, false},
        {"right of the view", [](TElement& e) { e.xl = 201; e.xh = 210; }, false},
        {"below the view", [](TElement& e) { e.yl = -20; e.yh = -1; }, false},
        {"touching the view", [](TElement& e) { e.xl = 200; e.xh = 210; }, true},
        {"not displayed (drawn grey)", [](TElement& e) { e.isDisplay = false; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.aLayers.clear();
        rec.calls.clear();
        addElem(addLayer());
        c.change(g.aLayers[0].aElements[0]);
        drawAll();
        EXPECT_EQ(!rec.callsOf("polyline").empty() || !rec.callsOf("line").empty(), c.drawn);
    }
}

TEST_F(LayerDraw, DisabledCadLayers)
{
    struct Case {
        QStringList disabled;
        QString value;
        bool drawn;
    };
    // Names match whole and without regard to case; "<<<<empty>>>>" matches an empty CAD layer
    // value, which no other name disables, and an empty list disables nothing.
    const Case cases[] = {
        {{"A"}, "a", false},
        {{"x", "Wall"}, "WALL", false},
        {{"<<<<empty>>>>"}, "", false},
        {{"b"}, "", true},
        {{"a"}, "ab", true},
        {{}, "a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        g.aLayers.clear();
        rec.calls.clear();
        const int l = addLayer();
        geoData_addColumn(g.aLayers[0], QStringLiteral("cadlayer"), QStringLiteral("string"));
        // Points the layer at the column that holds each element's CAD layer name.
        g.aLayers[0].cadLayerColIdx = geoData_getColIndex(g, l, QStringLiteral("cadlayer"));
        addElem(l, QStringLiteral("cadlayer"), c.value);
        // Replaced for each case, so disabled names do not pile up.
        g.slListDisabledCADLayerNames = TStringList();
        for (const QString& s : c.disabled) g.slListDisabledCADLayerNames.add(s);
        drawAll();
        EXPECT_EQ(drawn().size(), c.drawn ? 1u : 0u);
    }
}

TEST_F(LayerDraw, QueryLayerFilterHidesElementsTheDataLayerDraws)
{
    // Layer 0: the query layer (drawn last), layer 1: its data layer.
    const int q = addLayer();
    const int d = addLayer();
    // Both layers carry the default table name "pipes".
    g.aLayers[size_t(q)].isQueryLayer = true;
    g.aLayers[size_t(q)].queryFilter = QStringLiteral("[kind] = 1");
    geoData_addColumn(g.aLayers[size_t(d)], QStringLiteral("kind"), QStringLiteral("string"));
    addElem(d, QStringLiteral("kind"), QStringLiteral("1"));
    addElem(d, QStringLiteral("kind"), QStringLiteral("2"));
    drawAll();
    // The data layer draws both, the query layer (x of layer 1) only the first.
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{1, 0}, {1, 1}, {1, 0}}));
}

TEST_F(LayerDraw, QueryLayerWithoutDataLayerDrawsNothing)
{
    const int q = addLayer(QStringLiteral("missing"));
    g.aLayers[size_t(q)].isQueryLayer = true;
    // The query layer's own element is not drawn either.
    addElem(q);
    drawAll();
    EXPECT_TRUE(drawn().empty());
}

TEST_F(LayerDraw, PumpAfterMoreThan2000ElementsButNeverWhilePrinting)
{
    const int l = addLayer();
    // 10000 elements: pumps come after 2001, 4002, 6003 and 8004 elements, so 4; a fifth would
    // need 10005.
    for (int i = 0; i < 10000; ++i) addElem(l);
    struct Case {
        bool printing;
        int pumps;
    };
    for (const Case c : {Case{false, 4}, Case{true, 0}}) {
        g_pumpCount = 0;
        // While printing, no pump runs at all.
        geoGraphics_isPrinting = c.printing;
        EXPECT_FALSE(drawAll());
        EXPECT_EQ(g_pumpCount, c.pumps);
    }
    // Global, so it is reset for later tests.
    geoGraphics_isPrinting = false;
}

TEST_F(LayerDraw, PumpAfter100Milliseconds)
{
    const int l = addLayer();
    for (int i = 0; i < 5; ++i) addElem(l);
    // The clock moves 101 ms while the third element is drawn (the pump check after it sees it).
    int seen = 0;
    // An explicit order with all five elements.
    g.aLayers[0].aElementDrawOrderIndexies = {0, 1, 2, 3, 4};
    g_pump = [&] { seen = int(drawn().size()); };
    // Reports 0 ms until three strokes are recorded and 101 ms from then on; only one pump
    // follows, so the time is measured from the last pump.
    struct StepClock : Clock {
        RecordingCanvas* rec;
        QDateTime currentDateTime() const override { return {}; }
        qint64 monotonicMs() const override
        {
            size_t n = 0;
            for (const CanvasCall& c : rec->calls) n += c.op == "polyline" || c.op == "line";
            return n >= 3 ? 101 : 0;
        }
    } stepClock;
    stepClock.rec = &rec;
    platform_setClock(&stepClock);
    drawAll();
    // The local clock is swapped back out before it goes out of scope.
    platform_setClock(&clock);
    EXPECT_EQ(g_pumpCount, 1);
    EXPECT_EQ(seen, 3);
}

TEST_F(LayerDraw, NestedDrawStopsTheOuterDraw)
{
    const int l = addLayer();
    for (int i = 0; i < 3000; ++i) addElem(l);
    // Layer 1 is drawn before layer 0.
    addElem(addLayer());  // layer 1, drawn first
    bool innerResult = true;
    size_t beforeInner = 0;
    bool once = false;
    g_pump = [&] {
        // Only the first pump starts an inner draw; the inner draw of 3001 elements pumps on its
        // own and would otherwise nest again.
        if (std::exchange(once, true)) return;
        beforeInner = drawn().size();
        RecordingCanvas inner;
        // The inner draw goes to its own canvas, runs to the end and returns false.
        innerResult = geoGraphics_drawAll(g, inner, inner, TDrawOptions{0, false, true});
    };
    // The outer draw reports the stop.
    EXPECT_TRUE(drawAll());
    EXPECT_FALSE(innerResult);
    // The count since the last pump runs across layers: the pump came after layer 1's element and
    // 2000 of layer 0, and the outer draw stopped right after it.
    EXPECT_EQ(beforeInner, 2001u);
    EXPECT_EQ(drawn().size(), 2001u);
    EXPECT_FALSE(geoGraphics_isDrawing);
}

TEST_F(LayerDraw, InterruptionDuringThePumpStopsTheDrawUnlessChecksAreOff)
{
    const int l = addLayer();
    for (int i = 0; i < 3000; ++i) addElem(l);
    for (bool noCheck : {false, true}) {
        rec.calls.clear();
        // Interrupts at the first pump, after 2001 elements.
        g_pump = [] { geoGraphics_interruptDraw(); };
        // The second option turns the checks off: all 3000 elements are drawn, yet the result
        // still reports the interruption.
        const bool result = drawAll(TDrawOptions{0, noCheck, true});
        EXPECT_TRUE(result);
        EXPECT_EQ(drawn().size(), noCheck ? 3000u : 2001u);
    }
}

TEST_F(LayerDraw, LayerChangesDuringThePumpStopTheDrawSafely)
{
    struct Case {
        const char* what;
        std::function<void(TGeoSet&)> change;
    };
    // Each change runs once, at the first pump, which comes while layer 2 is drawn.
    const Case cases[] = {
        {"clear", [](TGeoSet& s) { geoData_clearGeoSet(s); }},
        {"add layers", [](TGeoSet& s) { for (int i = 0; i < 50; ++i) geoData_addLayer(s); }},
        {"delete layer", [](TGeoSet& s) { geoData_deleteLayer(s, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.aLayers.clear();
        rec.calls.clear();
        for (int k = 0; k < 3; ++k) {
            const int l = addLayer();
            for (int i = 0; i < 2500; ++i) addElem(l);
        }
        bool once = false;
        g_pump = [&] {
            if (!std::exchange(once, true)) c.change(g);
        };
        EXPECT_TRUE(drawAll());
        // Layer 2 stopped after the pump that followed its 2001st element; nothing more was drawn.
        EXPECT_EQ(drawn().size(), 2001u);
        EXPECT_FALSE(geoGraphics_isDrawing);

        // The second half draws layer 0 alone, now with 2500 more elements; once is reset, so the
        // same change comes at its first pump, and drawLayer must stop there too.
        rec.calls.clear();
        once = false;
        // After the clear no layer is left, so the second half is skipped.
        if (!g.aLayers.empty()) {
            for (int i = 0; i < 2500; ++i) addElem(0);
            EXPECT_TRUE(geoGraphics_drawLayer(g, rec, rec, 0, TDrawOptions{0, false, true}));
            EXPECT_EQ(drawn().size(), 2001u);
        }
    }
}

TEST_F(LayerDraw, SelectedElementsGetTheHighlightOnTheSelectionCanvas)
{
    const int l = addLayer();
    addElem(l);
    addElem(l);
    // Element 1 alone is selected.
    g.aLayers[0].aElements[1].isSelected = true;
    RecordingCanvas sel;
    // With a separate selection canvas, both elements still reach rec, and the selection canvas
    // gets a pen of selectedElemColor.
    geoGraphics_drawAll(g, rec, sel, TDrawOptions{0, false, true});
    EXPECT_EQ(drawn().size(), 2u);
    ASSERT_FALSE(sel.calls.empty());
    bool highlighted = false;
    for (const CanvasCall& c : sel.calls) highlighted |= c.pen.color == 0xFF0000;
    EXPECT_TRUE(highlighted);
    // The draw also leaves geoGraphics_doDrawSelection set.
    EXPECT_TRUE(geoGraphics_doDrawSelection);
    // Mode 1 draws the selected element only.
    rec.calls.clear();
    // Mode 1, the first option, draws only the selected element.
    drawAll(TDrawOptions{1, false, true});
    for (const Drawn& d : drawn()) EXPECT_EQ(d.elem, 1);
}

TEST_F(LayerDraw, DrawRequestIsClearedAndCadFlagRestored)
{
    const int l = addLayer();
    addElem(l);
    // A point layer with a "picturelink" column, flagged for a draw request.
    g.aLayers[0].isLayerDrawRequest = true;
    g.aLayers[0].graphicType = gtPoint;
    geoData_addColumn(g.aLayers[0], QStringLiteral("picturelink"), QStringLiteral("string"));
    drawAll();
    // After the draw the request is cleared and the layer is not marked as a CAD layer.
    EXPECT_FALSE(g.aLayers[0].isLayerDrawRequest);
    EXPECT_FALSE(g.aLayers[0].isCadLayer);
}

// The named-flags form of the whole-map draw that the import wizard, the file readers and the print-out call.
TEST_F(LayerDraw, DrawAllFlagsSelectNewRequestInterruptCheckAndSelectedOnly)
{
    struct Case {
        const char* what;
        TDrawAllFlags flags;
        double scale;
        bool interruptInPump;  // the message pump (after 2000 elements) interrupts the draw
        size_t drawn;          // distinct elements of the 3000
        bool onlyTheSelected;  // the drawn element is element 1, the selected one
        int counterStep;
        bool interrupted;
    };
    // Positional flags run bumpDrawCounter, a flag that turns the checks off, then onlySelected; a
    // new request raises drawcounter by one. A scale of 0 or below draws nothing and leaves the
    // counter unchanged even with the request set.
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
    const int l = addLayer();
    for (int i = 0; i < 3000; ++i) addElem(l);
    // Element 1 is the selected one in the selected-only cases.
    g.aLayers[0].aElements[1].isSelected = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.calls.clear();
        g.scalePixelToMeter = c.scale;
        // Cases without an interruption clear the handler, so an earlier case's interrupt does not
        // carry over.
        g_pump = c.interruptInPump ? std::function<void()>([] { geoGraphics_interruptDraw(); }) : nullptr;
        const int before = drawcounter;
        EXPECT_EQ(geoGraphics_drawAll(g, rec, rec, c.flags), c.interrupted);
        EXPECT_EQ(drawcounter - before, c.counterStep);
        std::set<int> drawnElems;
        // A set, since with rec as both canvases a selected element can be recorded again by its
        // highlight.
        for (const Drawn& d : drawn()) drawnElems.insert(d.elem);
        EXPECT_EQ(drawnElems.size(), c.drawn);
        if (c.onlyTheSelected) {
            EXPECT_EQ(drawnElems, std::set<int>{1});
        }
        EXPECT_FALSE(geoGraphics_isDrawing);
    }
}

// On a Qt image: the painter is ended before every pump, so a handler can paint on the same image, and
// the draw goes on painting afterwards.
TEST_F(LayerDraw, PumpRunsWithThePainterEndedOnTheImageCanvas)
{
    // The same size as the view, 200 by 150 pixels.
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(Qt::white);
    QtImageCanvas canvas(&image);
    const int l = addLayer();
    // 2100 elements give exactly one pump, after element 2001.
    for (int i = 0; i < 2100; ++i) addElem(l);
    // Element 2050 lies at y = 2060: bring it into view by moving the view up.
    g.screenMinY = 2000;
    bool painterFree = false;
    g_pump = [&] {
        QPainter p;
        // begin fails while another painter is active on the image, so success shows that the
        // canvas ended its painter before pumping.
        painterFree = p.begin(&image);
        if (painterFree) {
            // The green square must survive the rest of the draw.
            p.fillRect(0, 0, 5, 5, Qt::green);
            p.end();
        }
    };
    EXPECT_FALSE(geoGraphics_drawAll(g, canvas, canvas, TDrawOptions{0, false, true}));
    // Ends the canvas's painter before the pixels are read.
    canvas.suspend();
    EXPECT_TRUE(painterFree);
    EXPECT_EQ(g_pumpCount, 1);
    // No stroke reaches (1, 1), so the handler's paint is still there.
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 255, 0));
    // Element 2050 (after the pump) at world y 2060 = pixel row 150 - 60 = 90, x 10 .. 20.
    EXPECT_EQ(image.pixel(15, 90), qRgb(255, 0, 0));
}

}  // namespace
