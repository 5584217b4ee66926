// Element drawing: colour, width and fill decisions, polygons, CAD scales, line symbols, query circle
// and handles, checked on the recording canvas.
#include "geodata/geodata.h"
#include "geodata/geoqueries.h"
#include "geodata/postload.h"
#include "mapview/elementdraw.h"
#include "mapview/geographics.h"
#include "platform/qtcanvas.h"

#include <QImage>
#include <cmath>
#include <limits>
#include "tests/mapview/testelements.h"

#include <gtest/gtest.h>

namespace {

// Tests how single map elements are drawn: their colour, width and fill, polygon fills and dashed
// outlines, CAD column values and scales, repeated and end line symbols, the query circle and
// selection handles. Each test adds elements to one layer of a fixture-owned TGeoSet and draws
// them with geoGraphicsDrawElement onto a RecordingCanvas. It then compares the recorded canvas
// calls, and the block draws captured by the fixture's hooks, with the expected values. The hooks
// and the geoGraphics_ globals live outside the fixture, so SetUp installs them and TearDown
// resets them. One test paints onto a QImage instead, so that whole rendered images can be
// compared.
struct BlockCall {
    QString name;
    int index = -1;
    ElementBlockArgs args;
};

// Fixture with a 200 by 150 pixel view at one pixel per world unit, one line layer drawn in
// 0x0000FF at width 1000, and recorders for block symbol draws.
class ElementDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        geoGraphics_initialize();
        // With both minimums 0, drawScreenYH 150 and scale 1, world (x, y) lands on pixel (x, 150
        // - y); the handle, cross and corner expectations further down rely on this.
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 1;
        g.selectedElemColor = 0xFF0000;
        g.generalCadBlockscale = 1;
        g.generalCadTextscale = 1;
        g.generalCadWidthscale = 1;
        layer = geoData_addLayer(g);
        L().graphicType = gtLine;
        L().doUseCadScales = false;
        L().isSelectable = false;
        L().defaultSymbology.color = 0x0000FF;
        // Widths are in thousandths of a world unit, so 1000 is one unit, which is one pixel at
        // scale 1.
        L().defaultSymbology.width = 1000;
        // Start from empty hooks so that no hook from an earlier test survives; only the two block
        // hooks are replaced.
        geoGraphics_elementDrawHooks = ElementDrawHooks();
        // Blocks drawn by name are recorded with index -1, so a test can tell them apart from
        // index-based draws.
        geoGraphics_elementDrawHooks.drawBlockSymbolByName = [this](TGeoSet&, Canvas&, const QString& name,
                                                                    const ElementBlockArgs& a) {
            blocks.push_back({name, -1, a});
        };
        // Blocks drawn by index are recorded with an empty name.
        geoGraphics_elementDrawHooks.drawBlockSymbol = [this](TGeoSet&, Canvas&, int index, const ElementBlockArgs& a) {
            blocks.push_back({QString(), index, a});
        };
    }
    void TearDown() override
    {
        // Both hook lambdas capture this; clearing them here means no global hook refers to a
        // destroyed fixture.
        geoGraphics_elementDrawHooks = ElementDrawHooks();
        geoGraphics_initialize();
    }
    // Looks the layer up again on each call because several tests clear aLayers and reassign
    // layer.
    TLayer& L() { return g.aLayers[size_t(layer)]; }

    // Appends an element to the current layer, visible and with the given '#'-separated column
    // values, and returns its index; tests that loop over cases keep adding elements and draw only
    // the newest one.
    int addElem(const std::vector<P>& pts, const QString& values = {})
    {
        TLayer& l = L();
        const int e = mapviewTest_addElement(l, pts);
        l.aElements[size_t(e)].isDisplay = true;
        l.aElements[size_t(e)].sColumnValues = values;
        // Keeps elementCount equal to the number of stored elements after each append.
        l.elementCount = int(l.aElements.size());
        return e;
    }
    // Draws one element onto c, with sel as the second canvas, mode 0 by default and -1 as the
    // last argument.
    void draw(int e, int mode = 0) { geoGraphicsDrawElement(g, c, sel, layer, e, mode, -1); }
    // Line and polyline calls in order.
    std::vector<CanvasCall> strokes() const
    {
        std::vector<CanvasCall> r;
        for (const CanvasCall& call : c.calls)
            if (call.op == "polyline" || call.op == "line") r.push_back(call);
        return r;
    }
    // Registers a block whose box runs from (0, 0) to (w, h); the first block added is the one
    // later expected at index 0.
    void addBlock(const QString& name, double w, double h)
    {
        TBlockSymbol b;
        b.blockName = name;
        b.xl = 0;
        b.yl = 0;
        b.xh = w;
        b.yh = h;
        g.aBlockSymbols.push_back(b);
    }
    // Turns the layer into a CAD layer with seven string columns. The index fields point at them
    // by position, so an element's values read in this order: colour, width, fill, end cap, block
    // name, x scale, y scale.
    void makeCadLayer()
    {
        TLayer& l = L();
        l.isCadLayer = true;
        for (const char* n : {"cadcolor", "cadwidth", "cadfill", "cadendcap", "cadblock", "cadxscale", "cadyscale"})
            geoData_addColumn(l, QString::fromLatin1(n), QStringLiteral("string"));
        l.cadColorColIdx = 0;
        l.cadWidthColIdx = 1;
        l.cadFillColorColIdx = 2;
        l.cadEndCapStyleColIdx = 3;
        l.cadBlockNameColIdx = 4;
        l.cadBlockXScaleColIdx = 5;
        l.cadBlockYScaleColIdx = 6;
    }

    // Owned by the fixture, so each test starts from a fresh set apart from the global state SetUp
    // resets.
    TGeoSet g;
    int layer = 0;
    // Main canvas; its recorded calls are cleared by tests before each draw they inspect.
    RecordingCanvas c;
    // Second canvas passed to the draw; no test inspects it.
    RecordingCanvas sel;
    // Block draws captured by the hooks, in call order.
    std::vector<BlockCall> blocks;
};

}  // namespace

TEST_F(ElementDraw, ColourWidthAndFillDecisions)
{
    struct Case {
        const char* name;
        int color;
        int width;  // thousandths
        bool hidden;
        bool selected;
        bool darkBackground;
        int minPixel;
        int wantColor;
        int wantWidth;
    };
    // Width 200 thousandths is 0.2 units; at scale 10 that is 2 pixels, the width expected in
    // every unselected case.
    const Case cases[] = {
        {"plain", 0x0000FF, 200, false, false, false, 0, 0x0000FF, 2},
        {"hidden", 0x0000FF, 200, true, false, false, 0, 0xEAEAEA, 2},
        {"grey on black becomes silver", 0x404040, 200, false, false, true, 0, 0xC0C0C0, 2},
        {"red on black keeps its colour", 0x0000FF, 200, false, false, true, 0, 0x0000FF, 2},
        {"selected: 2 + 2 pixels", 0x0000FF, 200, false, true, false, 0, 0xFF0000, 4},
        {"selected: the minimum pixel width", 0x0000FF, 200, false, true, false, 6, 0xFF0000, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Clears the calls from earlier cases; elements from earlier cases stay in the layer but
        // are not drawn again.
        c.calls.clear();
        g.scalePixelToMeter = 10;
        g.selectedElemWidth = 100;
        g.selectedElemWidthMinPixel = k.minPixel;
        g.doCorrectBrighnessFromBackground = k.darkBackground;
        g.colorBackground = k.darkBackground ? 0 : 0xFFFFFF;
        L().defaultSymbology.color = k.color;
        L().defaultSymbology.width = k.width;
        L().defaultSymbology.fillColor = 0x00FF00;
        // The fill colour is set on every case, so the brush check below shows only whether hiding
        // an element drops it.
        const int e = addElem({{1, 1}, {10, 1}});
        L().aElements[size_t(e)].isDisplay = !k.hidden;
        L().aElements[size_t(e)].isSelected = k.selected;
        draw(e);
        const auto s = strokes();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].pen.color, k.wantColor);
        EXPECT_EQ(s[0].pen.width, k.wantWidth);
        // The fill of a hidden element is dropped; others keep it (a line is not filled).
        EXPECT_EQ(c.brush().style, k.hidden ? CanvasBrushStyle::Clear : CanvasBrushStyle::Solid);
        // After drawing, the size factor and the drawing layer and element indices are back at
        // their neutral values.
        EXPECT_EQ(geoGraphics_sizeFactor, 1.0);
        EXPECT_EQ(geoGraphics_drawingLayerIndex, -1);
        EXPECT_EQ(geoGraphics_drawingElemIndex, -1);
    }
}

TEST_F(ElementDraw, PolygonStylesAndDxfFill)
{
    struct Case {
        const char* name;
        int graphicType;
        const char* file;
        int style;
        std::vector<P> pts;
        int polygons;             // filled polygons
        int polygonPenColor;      // their outline colour
        int polygonPenWidth;
        bool dashedOutline;       // outline drawn afterwards in the symbology colour
    };
    const std::vector<P> square = {{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10}};
    const std::vector<P> triangle = {{10, 10}, {50, 10}, {30, 50}, {10, 10}};
    // Width 10000 thousandths is 10 units, so 10 pixels at scale 1. A DXF file name, even in
    // capitals, gets its closed line filled; a shape file name gets it stroked only.
    const Case cases[] = {
        {"style 0: filled and outlined once", gtShape, "a.shp", 0, square, 1, 0x0000FF, 10, false},
        {"style 3: fill outline 1 px, then dashes", gtShape, "a.shp", 3, square, 1, 0x00FF00, 1, true},
        {"triangle on a line layer of a DXF file", gtLine, "plan.DXF", 0, triangle, 1, 0x0000FF, 10, false},
        {"triangle on a line layer of another file", gtLine, "plan.shp", 0, triangle, 0, 0, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.calls.clear();
        // Line styles are switched on so that style 3 draws its dashes as separate strokes.
        g.doDrawLinestyles = true;
        L().graphicType = k.graphicType;
        L().dataFilename = QString::fromLatin1(k.file);
        L().defaultSymbology.style = k.style;
        L().defaultSymbology.fillColor = 0x00FF00;
        L().defaultSymbology.width = 10000;
        const int e = addElem(k.pts);
        draw(e);
        const auto polys = c.callsOf("polygon");
        ASSERT_EQ(int(polys.size()), k.polygons);
        if (k.polygons) {
            EXPECT_EQ(polys[0].brush.color, 0x00FF00);
            EXPECT_EQ(polys[0].pen.color, k.polygonPenColor);
            EXPECT_EQ(polys[0].pen.width, k.polygonPenWidth);
        }
        const auto s = strokes();
        if (k.dashedOutline) {
            ASSERT_FALSE(s.empty());
            for (const CanvasCall& call : s) EXPECT_EQ(call.pen.color, 0x0000FF);
            // Style 3 outlines in dashes, which shows up as more than one stroke.
            if (k.style == 3) {
                EXPECT_GT(s.size(), 1u);
            }
        } else {
            EXPECT_TRUE(s.empty());
        }
    }
}

TEST_F(ElementDraw, CadColumnsAndScales)
{
    makeCadLayer();
    L().graphicType = gtPoint;
    addBlock("B", 2, 1);
    struct Case {
        const char* name;
        const char* values;
        bool cadScales;
        double widthScale;
        double wantX, wantY;
    };
    // For example "255#0,5###B#2#3#" gives colour 255, width 0,5, empty fill and end cap, block B,
    // x scale 2 and y scale 3.
    const Case cases[] = {
        {"zero scales give 1", "255#0,5###B#0#0#", false, 1, 1.0, 1.0},
        {"y scale 0 takes x", "255#0,5###B#2#0#", false, 1, 2.0, 2.0},
        {"both given", "255#0,5###B#2#3#", false, 1, 2.0, 3.0},
        {"CAD scales pass the flag", "255#0,5###B#0#0#", true, 2, 1.0, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        blocks.clear();
        L().doUseCadScales = k.cadScales;
        // The width scale is varied to show it changes nothing in the block scales, which come
        // only from the x and y scale columns.
        g.generalCadWidthscale = k.widthScale;
        const int e = addElem({{20, 20}}, QString::fromLatin1(k.values));
        draw(e);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].name, "B");
        EXPECT_DOUBLE_EQ(blocks[0].args.xScale, k.wantX);
        EXPECT_DOUBLE_EQ(blocks[0].args.yScale, k.wantY);
        EXPECT_EQ(blocks[0].args.useCadScale, k.cadScales);
        // Pen: CAD colour, CAD width 0.5 units times the CAD width scale (s = 1: 1 px either way).
        EXPECT_EQ(c.pen().color, 255);
    }
}

TEST_F(ElementDraw, CadWidthScaleWidensThePen)
{
    makeCadLayer();
    g.scalePixelToMeter = 10;
    struct Case {
        bool cadScales;
        double widthScale;
        int wantWidth;
    };
    // Width 0.5 units at scale 10 gives 5 pixels; with CAD scales on it is multiplied by the width
    // scale 3, giving 15.
    for (const Case& k : {Case{false, 3, 5}, Case{true, 3, 15}}) {
        c.calls.clear();
        L().doUseCadScales = k.cadScales;
        g.generalCadWidthscale = k.widthScale;
        // Only the colour 255 and the width 0,5 are set; all the other columns are empty.
        const int e = addElem({{1, 1}, {10, 1}}, "255#0,5#####");
        draw(e);
        const auto s = strokes();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].pen.width, k.wantWidth) << k.cadScales;
        EXPECT_EQ(s[0].pen.color, 255);
    }
}

TEST_F(ElementDraw, EndCappedLineTakesTheResolvedColour)
{
    // A hidden CAD line with flat ends is painted in the hidden colour, not in its CAD colour.
    makeCadLayer();
    const int e = addElem({{1, 1}, {10, 1}}, "255#1##1###");
    L().aElements[size_t(e)].isDisplay = false;
    draw(e);
    const auto s = strokes();
    ASSERT_EQ(s.size(), 1u);
    // End cap value 1 gives flat caps, and the colour check below shows the cap path still uses
    // the resolved colour.
    EXPECT_EQ(s[0].pen.cap, CanvasCapStyle::Flat);
    EXPECT_EQ(s[0].pen.color, 0xEAEAEA);
}

TEST_F(ElementDraw, TopLineWidthWithoutLineWidth)
{
    // Top line of 3 world units at s = 2 over a line of width 0: 6 pixels from its own width.
    g.scalePixelToMeter = 2;
    L().defaultSymbology.width = 0;
    L().defaultSymbology.lineTopColor = 0x00FFFF;
    L().defaultSymbology.lineTopWidth = 3000;
    const int e = addElem({{1, 1}, {10, 1}});
    draw(e);
    const auto s = strokes();
    // The base line of width 0 is still stroked first, and the top line follows as the second
    // stroke.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].pen.color, 0x00FFFF);
    EXPECT_EQ(s[1].pen.width, 6);
}

TEST_F(ElementDraw, ZeroSizeBlockKeepsItsScaleUnderPixelLimits)
{
    makeCadLayer();
    L().graphicType = gtPoint;
    L().minPixelSize = 5;
    addBlock("Z", 0, 0);
    // Colour 0, block Z and scales 2 and 2; the layer's minimum pixel size of 5 must not rescale a
    // block of zero size.
    const int e = addElem({{20, 20}}, "0####Z#2#2#");
    draw(e);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_DOUBLE_EQ(blocks[0].args.xScale, 2.0);
    EXPECT_DOUBLE_EQ(blocks[0].args.yScale, 2.0);
}

TEST_F(ElementDraw, RepeatedSymbolsSitAtHalfSteps)
{
    g.doDrawLineTextPointSymbols = true;
    struct Case {
        int dist;  // thousandths
        std::vector<int> wantX;
    };
    // Along a 100-unit line at scale 1, spacing 30 gives 15, 45 and 75, since 105 is past the end;
    // spacing 40 gives 20 and 60, since 100 is not below the length; spacing 200 gives none, its
    // first spot 100 already reaching the end.
    const Case cases[] = {{30000, {15, 45, 75}}, {40000, {20, 60}}, {200000, {}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dist);
        c.calls.clear();
        L().defaultSymbology.symbLinePoint.pointSize = 2;
        L().defaultSymbology.symbLinePointDist = k.dist;
        const int e = addElem({{0, 10}, {100, 10}});
        draw(e);
        std::vector<int> xs;
        // The x centre of each arc's box is where a symbol sits.
        for (const CanvasCall& a : c.callsOf("arc")) xs.push_back((a.args[0] + a.args[2]) / 2);
        EXPECT_EQ(xs, k.wantX);
    }
}

namespace {

// The repeated symbols of an element as they were drawn point by point: every distance d/2, 3d/2, ...
// below the element's length, at its point along the line, where that lies in the view extended by one
// view size on every side; drawn with the symbol point routine and the symbology's block.
struct RepeatedSymbolsOneByOne {
    // Symbol-point drawing onto this canvas, as the element draw does it.
    RecordingCanvas circles;
    // Expected block position and rotation per symbol, in drawing order.
    std::vector<ElementBlockArgs> blocks;
};

// Reference walk along the element used to check the drawing code; it needs the element's length
// and the current view box.
RepeatedSymbolsOneByOne repeatedSymbolsOneByOne(TGeoSet& g, int layer, int e)
{
    RepeatedSymbolsOneByOne r;
    const TSymbology& symb = g.aLayers[size_t(layer)].defaultSymbology;
    // The spacing is stored in thousandths of a unit.
    const double d = symb.symbLinePointDist / 1000.0;
    const double len = geoData_getElemLength(g, layer, e);
    double xl, yl, xh, yh;
    geoData_getViewBox(g, xl, yl, xh, yh);
    const double w = xh - xl, h = yh - yl;
    // Starts half a step in and stops before the element's length, so a symbol exactly at the end
    // is left out.
    for (double t = d / 2; t < len; t += d) {
        double x, y, angle;
        int seg;
        // Distances where no point can be found are skipped without drawing anything.
        if (!geoData_getPointAtDist(x, y, angle, seg, g, layer, e, t))
            continue;
        // Points more than one view width or height outside the view are skipped.
        if (x < xl - w || x > xh + w || y < yl - h || y > yh + h)
            continue;
        // Size factor 1.0 and the false flag match the symbol drawing expected from the element
        // draw; the angle is turned from radians into degrees.
        geoGraphics_drawSymbolPoint(g, r.circles, symb.symbLinePoint, x, y, symb.symbLinePoint.pointSize, 1.0, false,
                                    angle * 180 / M_PI);
        ElementBlockArgs a;
        a.x = x;
        a.y = y;
        a.rotation = angle * 180 / M_PI;
        r.blocks.push_back(a);
    }
    return r;
}

} // namespace

TEST_F(ElementDraw, RepeatedSymbolsWhereTheyWereDrawnOneByOne)
{
    g.doDrawLineTextPointSymbols = true;
    addBlock("B", 2, 2);
    struct Case {
        const char* name;
        std::vector<P> pts;
        int dist; // thousandths
        double rotation = 0;
    };
    // The cases cover bends on vertices, a repeated vertex, lines that leave the extended view,
    // arcs in both directions, a multi-part element and a rotated view.
    const Case cases[] = {
        {"short line in view", {{10, 20}, {190, 20}}, 7300},
        {"symbols on the vertices", {{0, 10}, {30, 10}, {30, 40}, {60, 40}, {60, 40}, {100, 40}}, 20000},
        {"partly beyond the extended view", {{-700, 60}, {900, 60}, {900, 100}, {-900, 100}}, 13700},
        {"in and out of the view", {{-1000, -800}, {100, 70}, {1200, -900}, {50, 140}, {50, 2000}}, 9100},
        {"arcs both ways",
         {{-300, 75}, {-100, 175, 0, true}, {100, 75}, {150, 25, 0, true}, {200, 75}, {500, 75}},
         6100},
        {"arc larger than a half turn", {{40, 20}, {100, 140, 0, true}, {160, 20}, {400, 30}}, 4700},
        {"parts", {{10, 10}, {90, 10}, {20, 120, 1}, {180, 120, 1}}, 11000},
        {"turned view", {{-200, 20}, {400, 130}}, 5300, 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.calls.clear();
        blocks.clear();
        g.activeRotation = k.rotation;
        TSymbologyPoint& sp = L().defaultSymbology.symbLinePoint;
        sp.pointSize = 3;
        sp.pointBlockName = "B";
        // This colour separates the symbol circles from the arcs of the line itself, which use the
        // symbology colour.
        sp.pointColor = 0x00AA00; // the circles, apart from the arcs of the line
        L().defaultSymbology.symbLinePointDist = k.dist;
        const int e = addElem(k.pts);
        draw(e);
        // Built after drawing, on the same element and view, so both walks see the same geometry.
        const RepeatedSymbolsOneByOne want = repeatedSymbolsOneByOne(g, layer, e);
        ASSERT_FALSE(want.blocks.empty());
        const auto circles = [](const RecordingCanvas& canvas) {
            std::vector<std::vector<int>> r;
            for (const CanvasCall& a : canvas.callsOf("arc"))
                if (a.pen.color == 0x00AA00)
                    r.push_back(a.args);
            return r;
        };
        // Only the symbol circles are compared, by their recorded coordinates, against the
        // reference drawing.
        EXPECT_EQ(circles(c), circles(want.circles));
        EXPECT_EQ(circles(c).size(), want.blocks.size());
        ASSERT_EQ(blocks.size(), want.blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Blocks are drawn by index, and block B was the first one registered.
            EXPECT_EQ(blocks[i].index, 0);
            EXPECT_NEAR(blocks[i].args.x, want.blocks[i].x, 1e-9);
            EXPECT_NEAR(blocks[i].args.y, want.blocks[i].y, 1e-9);
            EXPECT_NEAR(blocks[i].args.rotation, want.blocks[i].rotation, 1e-9);
        }
    }
    g.activeRotation = 0;
}

TEST_F(ElementDraw, RepeatedSymbolsAtMostOnePerPixelAndStillWhenPanning)
{
    addBlock("B", 2, 2);
    L().defaultSymbology.symbLinePoint.pointBlockName = "B";
    // The spacing is 0.1 units: 0.4 pixels at scale 4, 0.1 at scale 1 and 0.005 at scale 0.05, all
    // below a pixel, so the draw has to thin the symbols out.
    L().defaultSymbology.symbLinePointDist = 100; // 0.1 world units
    const double d = 0.1;
    const int e = addElem({{-1000, 20}, {1000, 20}, {1000, 60}, {-1000, 60}});
    struct View {
        double s, minX;
    };
    // Two views at scale 4, one starting at x 0 and one panned by an uneven amount, plus a view at
    // scale 1 and one at scale 0.05.
    for (const View& v : {View{4, 0}, View{4, 23.737}, View{1, -50.3}, View{0.05, 0}}) {
        SCOPED_TRACE(testing::Message() << "scale " << v.s << " from x " << v.minX);
        g.scalePixelToMeter = v.s;
        g.screenMinX = v.minX;
        blocks.clear();
        draw(e);
        ASSERT_GT(blocks.size(), 10u);
        std::vector<double> alongFirstLeg;
        int lastLeg = -1, offGrid = 0;
        double lastAlong = 0, minGap = 1e300, maxGap = 0;
        for (const BlockCall& b : blocks) {
            const double x = b.args.x, y = b.args.y;
            // The leg, and the distance from the element's start.
            const int leg = y == 20 ? 0 : x == 1000 ? 1 : y == 60 ? 2 : -1;
            ASSERT_GE(leg, 0) << x << " " << y;
            // The first leg is 2000 units long and the second 40, so the third leg starts 2040
            // from the element's start.
            const double along = leg == 0 ? x + 1000 : leg == 1 ? 2000 + y - 20 : 2040 + 1000 - x;
            // On the spacing of the symbols, counted from the start of the element.
            const double k = (along - d / 2) / d;
            if (std::fabs(k - std::round(k)) > 1e-6)
                ++offGrid;
            if (leg == 0)
                alongFirstLeg.push_back(along);
            // Gaps in pixels along one stretch of a leg in the view.
            if (leg == lastLeg) {
                minGap = std::min(minGap, (along - lastAlong) * v.s);
                maxGap = std::max(maxGap, (along - lastAlong) * v.s);
            }
            lastLeg = leg;
            lastAlong = along;
        }
        EXPECT_EQ(offGrid, 0);
        // No closer than a pixel, and no farther than two.
        EXPECT_GE(minGap, 1 - 1e-9);
        EXPECT_LT(maxGap, 2);
        // Panning keeps the symbols in place: at this scale the view from x 0 draws the same ones.
        if (v.minX != 0 && v.s == 4) {
            g.screenMinX = 0;
            blocks.clear();
            draw(e);
            std::vector<double> fromZero;
            for (const BlockCall& b : blocks)
                if (b.args.y == 20)
                    fromZero.push_back(b.args.x + 1000);
            // Compares only the stretch of the first leg that both views covered.
            const double lo = std::max(alongFirstLeg.front(), fromZero.front());
            const double hi = std::min(alongFirstLeg.back(), fromZero.back());
            // Takes its vector by value, so trimming leaves the originals untouched.
            const auto within = [&](std::vector<double> v) {
                std::erase_if(v, [&](double a) { return a < lo || a > hi; });
                return v;
            };
            EXPECT_GT(within(fromZero).size(), 100u);
            EXPECT_EQ(within(alongFirstLeg), within(fromZero));
        }
    }
}

TEST_F(ElementDraw, EndSymbolDirection)
{
    L().defaultSymbology.symbLineEndPoint.pointBlockName = "E";
    struct Case {
        const char* name;
        std::vector<P> pts;
        double wantDeg;
    };
    // The last segment runs from (10, 0) to (20, 10), which is 45 degrees; a repeated or nearly
    // repeated last point must not change that, and a line of two equal points gets 90.
    const Case cases[] = {
        {"plain end", {{0, 0}, {10, 0}, {20, 10}}, 45},
        {"last two points coincide", {{0, 0}, {10, 0}, {20, 10}, {20, 10}}, 45},
        {"nearly coincide", {{0, 0}, {10, 0}, {20, 10}, {20, 10.00005}}, 45},
        {"two coinciding points only", {{0, 0}, {0, 0}}, 90},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        blocks.clear();
        const int e = addElem(k.pts);
        draw(e);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].name, "E");
        EXPECT_NEAR(blocks[0].args.rotation, k.wantDeg, 1e-3);
    }
}

TEST_F(ElementDraw, QueryCircleOfASelectedElement)
{
    g.scalePixelToMeter = 10;
    g.queryDrawCircleSize = 5;
    struct Case {
        const char* name;
        int graphicType;
        std::vector<P> pts;
        bool pointsOnly;
        int circles;
        int left, right;  // box of the circle
    };
    // Circle size 5 at scale 10 is 50 pixels across. The point at x 10 is pixel 100, giving the
    // box 75 to 125. The line's extent centre x 8 is pixel 80, giving 55 to 105.
    const Case cases[] = {
        {"point", gtPoint, {{10, 10}}, false, 1, 75, 125},
        {"line: at the extent centre", gtLine, {{4, 10}, {12, 10}}, false, 1, 55, 105},
        {"line with points only", gtLine, {{4, 10}, {12, 10}}, true, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.calls.clear();
        L().graphicType = k.graphicType;
        g.queryDrawCirclePointsOnly = k.pointsOnly;
        const int e = addElem(k.pts);
        L().aElements[size_t(e)].isSelected = true;
        draw(e);
        std::vector<CanvasCall> circles;
        for (const CanvasCall& a : c.callsOf("arc"))
            if (a.pen.color == 0xFF0000 && a.args[2] > a.args[0]) circles.push_back(a);  // not the empty point symbol
        ASSERT_EQ(int(circles.size()), k.circles);
        if (k.circles) {
            EXPECT_EQ(circles[0].args[0], k.left);
            EXPECT_EQ(circles[0].args[2], k.right);
            // The box is as tall as it is wide: 5 units at scale 10.
            EXPECT_EQ(circles[0].args[3] - circles[0].args[1], 50);
        }
    }
}

TEST_F(ElementDraw, QueryCircleSitsOnTheElementUnderARotatedView)
{
    g.scalePixelToMeter = 10;
    g.queryDrawCircleSize = 2;
    const double quarter = std::acos(-1.0) / 2;
    struct Case {
        const char* name;
        int graphicType;
        std::vector<P> pts;
        double rotation;
        double cx, cy;  // world point the circle surrounds
    };
    // The line from (12, 8) to (16, 10) has its extent centre at (14, 9), the same spot as the
    // first point cases.
    const Case cases[] = {
        {"point, unrotated", gtPoint, {{14, 9}}, 0, 14, 9},
        {"point, turned a quarter", gtPoint, {{14, 9}}, quarter, 14, 9},
        {"point, turned back a quarter", gtPoint, {{6, 12}}, -quarter, 6, 12},
        {"line, turned a quarter: extent centre", gtLine, {{12, 8}, {16, 10}}, quarter, 14, 9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.calls.clear();
        L().graphicType = k.graphicType;
        g.queryDrawCirclePointsOnly = false;
        g.activeRotation = k.rotation;
        const int e = addElem(k.pts);
        L().aElements[size_t(e)].isSelected = true;
        draw(e);
        std::vector<CanvasCall> circles;
        for (const CanvasCall& a : c.callsOf("arc"))
            if (a.pen.color == 0xFF0000 && a.args[2] > a.args[0]) circles.push_back(a);
        ASSERT_EQ(circles.size(), 1u);
        int sx = 0, sy = 0;
        // The expected centre goes through the same world-to-screen mapping, so the rotation is
        // applied to it.
        geoGraphics_worldToScreen(g, sx, sy, k.cx, k.cy);
        EXPECT_NEAR((circles[0].args[0] + circles[0].args[2]) / 2.0, sx, 1.0);
        EXPECT_NEAR((circles[0].args[1] + circles[0].args[3]) / 2.0, sy, 1.0);
        // Size 2 at scale 10 gives a circle 20 pixels across.
        EXPECT_EQ(circles[0].args[2] - circles[0].args[0], 20);
    }
}

TEST_F(ElementDraw, HandleSquaresAtTheFrameCorners)
{
    struct Case {
        const char* name;
        bool cad;
        bool editPoints;
        int half;
        int squares;
    };
    const Case cases[] = {
        {"CAD handles", true, false, 2, 4},
        {"editing handles of a picture: corners and side midpoints", false, true, 4, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.calls.clear();
        // Starts each case from a new single layer, so the CAD columns of one case do not carry
        // over.
        g.aLayers.clear();
        layer = geoData_addLayer(g);
        L().graphicType = gtPoint;
        L().isSelectable = false;
        if (k.cad) makeCadLayer();
        // Both cases get these two columns after any CAD columns, so the CAD column indices still
        // point at the first seven.
        geoData_addColumn(L(), "picturelink", "string");
        geoData_addColumn(L(), "picturesize", "string");
        g.doDrawSelectedElemPoints = k.editPoints;
        const int e = addElem({{20, 20}});
        // The frame is set by hand to (10, 20) to (50, 60) and is not recomputed from the single
        // point before drawing.
        TElement& el = L().aElements[size_t(e)];
        el.xl = 10;
        el.yl = 20;
        el.xh = 50;
        el.yh = 60;
        el.isSelected = true;
        draw(e);
        std::vector<std::pair<int, int>> centres;
        for (const CanvasCall& r : c.callsOf("rectangle")) {
            EXPECT_EQ(r.args[2] - r.args[0], 2 * k.half);
            EXPECT_EQ(r.pen.color, 0);
            centres.emplace_back((r.args[0] + r.args[2]) / 2, (r.args[1] + r.args[3]) / 2);
        }
        ASSERT_EQ(int(centres.size()), k.squares);
        // Corners (x 10 / 50, y 20 / 60 in a view 150 pixels high at one pixel per unit).
        const std::vector<std::pair<int, int>> corners = {{10, 130}, {50, 130}, {50, 90}, {10, 90}};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(centres[size_t(i)], corners[size_t(i)]);
        if (k.squares == 8) {
            // Side midpoints in order: bottom, right, top, left, following the corners above.
            const std::vector<std::pair<int, int>> mids = {{30, 130}, {50, 110}, {30, 90}, {10, 110}};
            for (int i = 0; i < 4; ++i) EXPECT_EQ(centres[size_t(4 + i)], mids[size_t(i)]);
        }
    }
}

TEST_F(ElementDraw, PointsThatAreNoPlaceAreLeftOut)
{
    // Each shape is painted onto an image as it stands and without its points whose x or y is NaN or
    // infinite: both images must be the same, so such a point neither becomes a corner at the window's
    // edge nor cuts the shape short.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int graphicType;
        int style;
        const char* pattern;
        double rotation;
        std::vector<P> pts;
    };
    // A square ring of (60, 30) to (140, 110) with a point v inserted before its index at.
    const auto ring = [](P v, size_t at) {
        std::vector<P> pts = {{60, 30}, {140, 30}, {140, 110}, {60, 110}, {60, 30}};
        pts.insert(pts.begin() + std::ptrdiff_t(at), v);
        return pts;
    };
    // The outer ring followed by a part-1 ring from (90, 60) to (110, 80), with a NaN point inside
    // that inner ring.
    std::vector<P> holed = ring({60, 30}, 0);
    for (const P& p : std::vector<P>{{90, 60}, {110, 60}, {nan, nan}, {110, 80}, {90, 80}, {90, 60}})
        holed.push_back({p.x, p.y, 1});
    // The NaN point sits between the two halves of the line, so the halves must still be joined as
    // if it were absent.
    const std::vector<P> line = {{20, 20}, {80, 60}, {nan, nan}, {120, 40}, {180, 100}};
    // NaN and infinite points sit before and after the arc points.
    const std::vector<P> arcLine = {{20, 20}, {nan, nan}, {60, 60, 0, true}, {100, 20}, {inf, 0}, {180, 20}};
    const Case cases[] = {
        {"polygon with a NaN corner", gtShape, 0, "", 0, ring({nan, nan}, 2)},
        {"polygon with an infinite corner", gtShape, 0, "", 0, ring({inf, inf}, 2)},
        {"polygon closed by a NaN point", gtShape, 0, "", 0, ring({nan, nan}, 5)},
        {"polygon starting with a NaN x", gtShape, 0, "", 0, ring({nan, 30}, 0)},
        {"dashed polygon outline", gtShape, 3, "", 0, ring({nan, nan}, 2)},
        {"hatched polygon", gtShape, 0, "c1=255;d1=6;a1=45;w1=0", 0, ring({-inf, 50}, 3)},
        {"polygon with a hole", gtShape, 0, "", 0, holed},
        {"polygon under a turned view", gtShape, 0, "", 0.3, ring({nan, nan}, 2)},
        {"line", gtLine, 0, "", 0, line},
        {"dashed line", gtLine, 1, "", 0, line},
        {"line with an arc beside them", gtLine, 0, "", 0, arcLine},
    };
    // Rebuilds the layer on each call, so both images come from identical settings and differ only
    // in their points.
    const auto render = [&](const Case& k, const std::vector<P>& pts) {
        g.aLayers.clear();
        layer = geoData_addLayer(g);
        L().graphicType = k.graphicType;
        L().isSelectable = false;
        L().defaultSymbology.color = 0x000000;
        L().defaultSymbology.width = 2000;
        L().defaultSymbology.fillColor = k.graphicType == gtShape ? 0x00FF00 : -1;
        L().defaultSymbology.style = k.style;
        L().defaultSymbology.pattern = QString::fromLatin1(k.pattern);
        g.doDrawLinestyles = true;
        g.activeRotation = k.rotation;
        const int e = addElem(pts);
        // The extent is recomputed from the points given, including any non-finite ones.
        geoData_updateElemExtent(g, layer, e, true);
        QImage image(200, 150, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QtImageCanvas canvas(&image);
            geoGraphicsDrawElement(g, canvas, sel, layer, e, 0, -1);
        }
        return image;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<P> places;
        // The reference keeps only points whose x and y are both finite.
        for (const P& p : k.pts)
            if (std::isfinite(p.x) && std::isfinite(p.y))
                places.push_back(p);
        const QImage want = render(k, places);
        const QImage got = render(k, k.pts);
        // The window corners stay white, so no non-finite point was drawn out to the window's
        // edge.
        for (const QPoint corner : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 149), QPoint(199, 149)})
            EXPECT_EQ(got.pixel(corner), qRgb(255, 255, 255)) << corner.x() << " " << corner.y();
        int painted = 0, differing = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) {
                painted += want.pixel(x, y) != qRgb(255, 255, 255);
                differing += got.pixel(x, y) != want.pixel(x, y);
            }
        // More than 150 painted pixels shows the reference image actually contains the shape.
        EXPECT_GT(painted, 150);
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(ElementDraw, PointsThatAreNoPlaceGetNoSymbolCrossOrHandle)
{
    // A point element and the handles of a selected CAD element: only the points that are places are
    // marked.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    g.doShowPointCross = true;
    // Each non-finite value is tried both as x and as y of a point element.
    for (double v : {nan, inf, -inf}) {
        SCOPED_TRACE(v);
        g.aLayers.clear();
        layer = geoData_addLayer(g);
        L().graphicType = gtPoint;
        L().isSelectable = true;
        L().defaultSymbology.symbPoint.pointSize = 5;
        c.calls.clear();
        // A point element at a non-finite place draws nothing at all: no symbol and no cross.
        draw(addElem({{v, 50}}));
        EXPECT_TRUE(c.calls.empty());
        draw(addElem({{50, v}}));
        EXPECT_TRUE(c.calls.empty());

        g.aLayers.clear();
        layer = geoData_addLayer(g);
        L().graphicType = gtLine;
        makeCadLayer();
        // The middle vertex is not a place; the outer two are.
        const int e = addElem({{20, 20}, {v, 30}, {40, 40}});
        L().aElements[size_t(e)].isSelected = true;
        geoData_updateElemExtent(g, layer, e, true);
        c.calls.clear();
        draw(e);
        std::vector<std::pair<int, int>> circles;
        for (const CanvasCall& r : c.callsOf("ellipse"))
            circles.emplace_back((r.args[0] + r.args[2]) / 2, (r.args[1] + r.args[3]) / 2);
        // Only the handles of the two finite vertices are drawn, at (20, 130) and (40, 110) on
        // screen.
        EXPECT_EQ(circles, (std::vector<std::pair<int, int>>{{20, 130}, {40, 110}}));
    }
}
