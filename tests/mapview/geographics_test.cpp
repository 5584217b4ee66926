// View transformation, pen set-up and drawing primitives of the map view.
#include "mapview/geographics.h"
#include "mapview/init.h"
#include "platform/qtcanvas.h"

#include <QImage>
#include <cmath>
#include <functional>
#include <limits>
#include <gtest/gtest.h>

namespace {

// A 200 x 150 pixel view from (1000, 2000) at 2 pixels per unit: world window 1000..1100 x
// 2000..2075, whose centre (1050, 2037.5) is pixel (100, 75).
class GeoGraphics : public ::testing::Test {
protected:
    void SetUp() override
    {
        geoGraphics_initialize();
        g.screenMinX = 1000;
        g.screenMinY = 2000;
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 2;
    }
    // Tests change global settings such as sizeFactor, print mode and the bright colours, so they
    // are reset for the next test.
    void TearDown() override { geoGraphics_initialize(); }
    TGeoSet g;
};

// Ring vertex; arc marks the point as the middle point of an arc.
TPnt pnt(double x, double y, bool arc = false)
{
    TPnt p;
    p.x = x;
    p.y = y;
    p.isArcPnt = arc;
    return p;
}

}  // namespace

TEST_F(GeoGraphics, StartValues)
{
    // Defaults set by geoGraphics_initialize. The print dpi of 300 is what print mode falls back
    // to when given 0, see PrintStateAndInterruption.
    EXPECT_FALSE(geoGraphics_isPrinting);
    EXPECT_EQ(geoGraphics_printDpi, 300);
    EXPECT_EQ(drawcounter, 0);
    EXPECT_FALSE(isDrawInterrupted);
    EXPECT_EQ(geoGraphics_brightPenColor, -1);
    EXPECT_EQ(geoGraphics_brightColorTolerance, 2);
    EXPECT_EQ(geoGraphics_printMinPenWidth, 3);
    EXPECT_EQ(geoGraphics_minTextPixelHeight, 4);
    EXPECT_TRUE(geoGraphics_doDrawSelection);
    EXPECT_EQ(geoGraphics_selectionExtraWidth, 2);
    EXPECT_EQ(geoGraphics_drawingLayerIndex, -1);
    EXPECT_DOUBLE_EQ(geoGraphics_sizeFactor, 1.0);
}

TEST_F(GeoGraphics, WorldScreenRoundTripsWithAndWithoutRotation)
{
    // Rotations from zero past a half turn in both directions; the sample points include the
    // window's lower-left corner.
    for (double rotation : {0.0, 0.3, 1.2, -2.0, M_PI}) {
        g.activeRotation = rotation;
        for (auto [x, y] : {std::pair{1000.0, 2000.0}, {1050.0, 2030.0}, {1099.5, 2074.0}, {1020.25, 2011.75}}) {
            int sx = 0, sy = 0;
            // Screen coordinates are integers, so each way of the round trip may lose up to half a
            // pixel.
            geoGraphics_worldToScreen(g, sx, sy, x, y);
            double wx = 0, wy = 0;
            geoGraphics_screenToWorld(g, sx, sy, wx, wy);
            // Within a pixel (0.5 world units at 2 pixels per unit, diagonal).
            EXPECT_LE(std::hypot(wx - x, wy - y), 0.71 / 2 + 1e-9) << rotation << " " << x << " " << y;
        }
    }
}

TEST_F(GeoGraphics, UnrotatedCornersAndRotatedCentre)
{
    int sx = 0, sy = 0;
    // Screen y runs downwards: the lower-left world corner is pixel (0, 150), and the upper-right
    // (1100, 2075) is (200, 0).
    geoGraphics_worldToScreen(g, sx, sy, 1000, 2000);
    EXPECT_EQ(QPoint(sx, sy), QPoint(0, 150));
    geoGraphics_worldToScreen(g, sx, sy, 1100, 2075);
    EXPECT_EQ(QPoint(sx, sy), QPoint(200, 0));
    for (double rotation : {0.5, 2.0, -1.0}) {
        g.activeRotation = rotation;
        // The view centre stays at pixel (100, 75) under any rotation, both ways.
        geoGraphics_worldToScreen(g, sx, sy, 1050, 2037.5);
        EXPECT_EQ(QPoint(sx, sy), QPoint(100, 75));
        double x = 0, y = 0;
        geoGraphics_screenToWorld(g, 100, 75, x, y);
        EXPECT_NEAR(x, 1050, 1e-9);
        EXPECT_NEAR(y, 2037.5, 1e-9);
    }
    // A quarter turn counter-clockwise: a point right of the centre appears above it.
    g.activeRotation = M_PI / 2;
    geoGraphics_worldToScreen(g, sx, sy, 1060, 2037.5);
    // 1060 is 10 units (20 pixels) right of the centre; a quarter turn puts it 20 pixels above, at
    // (100, 55).
    EXPECT_EQ(QPoint(sx, sy), QPoint(100, 55));
    int px = 120, py = 75;
    // With true, the pixel is turned the way worldToScreen turns points, so (120, 75) also lands
    // at (100, 55).
    geoGraphics_rotateScreenPixel(g, px, py, true);
    EXPECT_EQ(QPoint(px, py), QPoint(100, 55));
}

TEST_F(GeoGraphics, ZeroScaleGivesTheOriginAndOnlyResizes)
{
    // At scale 0, every pixel maps to the window minimum, and a resize changes only the pixel
    // size, not the minimum.
    g.scalePixelToMeter = 0;
    double x = 0, y = 0;
    geoGraphics_screenToWorld(g, 37, 99, x, y);
    EXPECT_EQ(x, 1000);
    EXPECT_EQ(y, 2000);
    geoGraphics_setScreenSize(g, 400, 300);
    EXPECT_EQ(g.drawScreenXH, 400);
    EXPECT_EQ(g.drawScreenYH, 300);
    EXPECT_EQ(g.screenMinX, 1000);
    EXPECT_EQ(g.screenMinY, 2000);
}

TEST_F(GeoGraphics, ResizingKeepsTheWorldCentre)
{
    // 400 pixels are 200 units and 50 pixels are 25. About the centre (1050, 2037.5), the minimum
    // becomes 1050 - 100 = 950 and 2037.5 - 12.5 = 2025.
    geoGraphics_setScreenSize(g, 400, 50);
    EXPECT_DOUBLE_EQ(g.screenMinX, 950);
    EXPECT_DOUBLE_EQ(g.screenMinY, 2025);
    double x = 0, y = 0;
    geoGraphics_screenToWorld(g, 200, 25, x, y);
    EXPECT_DOUBLE_EQ(x, 1050);
    EXPECT_DOUBLE_EQ(y, 2037.5);
}

TEST_F(GeoGraphics, PenWidthClamp)
{
    struct Case {
        bool printing;
        int in, out;
    };
    // On screen, widths are held between 1 and 2000. In print mode the lower bound is 3,
    // geoGraphics_printMinPenWidth.
    for (const Case& c : {Case{false, 0, 1}, Case{false, -5, 1}, Case{false, 1, 1}, Case{false, 2500, 2000},
                          Case{true, 0, 3}, Case{true, 1, 3}, Case{true, 2, 3}, Case{true, 4, 4},
                          Case{true, 3000, 2000}}) {
        geoGraphics_setPrintMode(c.printing, 300);
        EXPECT_EQ(geoGraphics_clampPenWidth(c.in), c.out) << c.printing << " " << c.in;
    }
    geoGraphics_setPrintMode(false, 0);
    // The floating form caps an overflowing width at 2000 and turns NaN into the minimum 1.
    EXPECT_EQ(geoGraphics_clampPenWidthF(1e300), 2000);
    EXPECT_EQ(geoGraphics_clampPenWidthF(std::nan("")), 1);
}

TEST_F(GeoGraphics, PenAndBrushWidthsAndColours)
{
    RecordingCanvas c;
    g.scalePixelToMeter = 10;
    // A width of 0 still gives a 1-pixel pen, and a brush colour of -1 gives no fill.
    geoGraphics_setPenAndBrush(g, c, 0x112233, -1, 0);
    EXPECT_EQ(c.pen(), (CanvasPen{0x112233, 1}));
    EXPECT_EQ(c.brush().style, CanvasBrushStyle::Clear);
    // Widths here are thousandths of a unit: 250 at 10 pixels per unit is 2.5 pixels. 1e6 comes to
    // 10000 pixels and is clamped to 2000.
    geoGraphics_setPenAndBrush(g, c, 0x112233, 0x445566, 1e6);
    EXPECT_EQ(c.pen().width, 2000);
    EXPECT_EQ(c.brush(), (CanvasBrush{0x445566, CanvasBrushStyle::Solid}));
    geoGraphics_setPenAndBrush(g, c, 0, -1, 250);  // 2.5 pixels: the 1.001 lifts the half
    EXPECT_EQ(c.pen().width, 3);
    // sizeFactor multiplies the computed width: 2.5 becomes 5 pixels.
    geoGraphics_sizeFactor = 2;
    geoGraphics_setPenAndBrush(g, c, 0, -1, 250);
    EXPECT_EQ(c.pen().width, 5);
    geoGraphics_sizeFactor = 1;
    // 100 thousandths at 10 pixels per unit is 1 pixel, raised to the print minimum of 3.
    geoGraphics_setPrintMode(true, 600);
    geoGraphics_setPenAndBrush(g, c, 0, -1, 100);  // 1 pixel computed
    EXPECT_EQ(c.pen().width, 3);
}

TEST_F(GeoGraphics, BrightColoursAreReplacedOnScreenOnly)
{
    RecordingCanvas c;
    // Replacement colours for pens and brushes too bright to see; -1, the start value of the pen
    // one, means no replacement.
    geoGraphics_brightPenColor = 0;
    geoGraphics_brightBrushColor = 0x808080;
    // Every channel of both colours is above 253, so both are swapped.
    geoGraphics_setPenAndBrush(g, c, 0xFFFEFE, 0xFEFEFE, 0);
    EXPECT_EQ(c.pen().color, 0);
    EXPECT_EQ(c.brush().color, 0x808080);
    geoGraphics_setPenAndBrush(g, c, 0xFFFEFD, 0xFDFFFF, 0);  // a channel of 253 is not too bright
    EXPECT_EQ(c.pen().color, 0xFFFEFD);
    EXPECT_EQ(c.brush().color, 0xFDFFFF);
    // In print mode even pure white is kept for pen and brush.
    geoGraphics_setPrintMode(true, 300);
    geoGraphics_setPenAndBrush(g, c, 0xFFFFFF, 0xFFFFFF, 0);
    EXPECT_EQ(c.pen().color, 0xFFFFFF);
    EXPECT_EQ(c.brush().color, 0xFFFFFF);
    geoGraphics_setPrintMode(false, 0);
    geoGraphics_brightBrushColor = -1;
    // With background correction, the brush channels round to 217, 170 and 85, i.e. 0xD9, 0xAA and
    // 0x55 with blue in the high byte. The pen of -1 stays without colour.
    g.doCorrectBrighnessFromBackground = true;
    geoGraphics_setPenAndBrush(g, c, -1, 0x64C8FF, 0);  // 255, 200, 100 times 0.85
    EXPECT_EQ(c.pen().color, -1);
    EXPECT_EQ(c.brush().color, 0x55AAD9);
}

TEST_F(GeoGraphics, ColourHelpers)
{
    // For 0x406080, brightness is 0x40, the blue byte and here also the lowest channel; toGrey
    // puts that value into all three channels and leaves -1 as it is.
    EXPECT_EQ(geoGraphics_getBrightness(0x406080), 0x40);
    EXPECT_EQ(geoGraphics_toGrey(0x406080), 0x404040);
    EXPECT_EQ(geoGraphics_toGrey(-1), -1);
    // The exact colour 0x777777 is swapped for the given one. One channel off, or a negative
    // colour, comes back unchanged.
    EXPECT_EQ(geoGraphics_replaceGrey(0x777777, 5), 5);
    EXPECT_EQ(geoGraphics_replaceGrey(0x777778, 5), 0x777778);
    EXPECT_EQ(geoGraphics_replaceGrey(-3, 5), -3);
}

TEST_F(GeoGraphics, TooBrightMeansEveryChannelAboveTheTolerance)
{
    // Tolerance 2 at start: above 253 in red, green and blue.
    EXPECT_TRUE(geoGraphics_isTooBright(0xFFFFFF));
    EXPECT_TRUE(geoGraphics_isTooBright(0xFEFEFE));
    EXPECT_FALSE(geoGraphics_isTooBright(0xFDFFFF));  // blue at the limit
    EXPECT_FALSE(geoGraphics_isTooBright(0xFFFDFF));  // green at the limit
    EXPECT_FALSE(geoGraphics_isTooBright(0xFFFFFD));  // red at the limit
    EXPECT_FALSE(geoGraphics_isTooBright(-1));        // no colour
    // With tolerance 20 the limit is 235: channels of 0xEC (236) pass, while a blue channel of
    // 0xEB (235) does not.
    geoGraphics_brightColorTolerance = 20;
    EXPECT_TRUE(geoGraphics_isTooBright(0xECECEC));
    EXPECT_FALSE(geoGraphics_isTooBright(0xEBECEC));
}

TEST_F(GeoGraphics, SegmentsAreClippedAtTheWidenedView)
{
    // Origin 0 at 1 pixel per unit: world (x, y) is pixel (x, 150 - y).
    g.screenMinX = 0;
    g.screenMinY = 0;
    g.scalePixelToMeter = 1;
    RecordingCanvas c;
    geoGraphics_drawSegment(g, c, 100, -1e6, 110, 1e6);  // steep, both ends far outside
    geoGraphics_drawSegment(g, c, -1e6, 50, 1e6, 50);    // horizontal, far ends
    geoGraphics_drawSegment(g, c, -1e12, 1e12, 1e12, -1e12);
    // Both ends round to pixel (10, 140), so the segment collapses to nothing.
    geoGraphics_drawSegment(g, c, 10.1, 10.1, 10.2, 9.9);  // rounds to one pixel: nothing
    const auto lines = c.callsOf(QStringLiteral("line"));
    ASSERT_EQ(lines.size(), 3u);
    // The steep segment crosses the window at x 105 and is cut at the top and bottom edges. The
    // horizontal one at world y 50 is pixel row 100 and runs from edge to edge.
    EXPECT_EQ(lines[0].args, (std::vector<int>{105, 150, 105, 0}));
    EXPECT_EQ(lines[1].args, (std::vector<int>{0, 100, 200, 100}));
    // The far diagonal stays within 100000 pixels, whatever the exact cut.
    for (int v : lines[2].args) EXPECT_LE(std::abs(v), 100000);
}

TEST_F(GeoGraphics, SegmentUnderRotationTurnsAboutTheCentre)
{
    g.activeRotation = M_PI / 2;
    RecordingCanvas c;
    // From the centre to 10 units right: under a quarter turn it runs up from (100, 75) to (100,
    // 55).
    geoGraphics_drawSegment(g, c, 1050, 2037.5, 1060, 2037.5);
    const auto lines = c.callsOf(QStringLiteral("line"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args, (std::vector<int>{100, 75, 100, 55}));
}

TEST_F(GeoGraphics, HalfCircleArcIsSplitIntoTwoCanvasArcs)
{
    // -20 at 5 pixels per unit over 200 pixels gives the window -20..20, so the circle's centre
    // (0, 0) is pixel (100, 100) and its radius 10 is 50 pixels.
    g.screenMinX = -20;
    g.screenMinY = -20;
    g.scalePixelToMeter = 5;
    g.drawScreenXH = 200;
    g.drawScreenYH = 200;
    RecordingCanvas c;
    // (-10, 0), (0, 10) and (10, 0) are pixels (50, 100), (100, 50) and (150, 100): a half circle
    // over the top, split at its middle point.
    geoGraphics_drawArc3(g, c, -10, 0, 0, 10, 10, 0);
    const auto arcs = c.callsOf(QStringLiteral("arc"));
    ASSERT_EQ(arcs.size(), 2u);
    EXPECT_TRUE(c.callsOf(QStringLiteral("line")).empty());
    // Circle of radius 50 px about (100, 100); clockwise in the world, so each arc runs from its
    // end point counter-clockwise back to its start.
    EXPECT_EQ(arcs[0].args, (std::vector<int>{50, 50, 150, 150, 100, 50, 50, 100}));
    EXPECT_EQ(arcs[1].args, (std::vector<int>{50, 50, 150, 150, 150, 100, 100, 50}));
}

TEST_F(GeoGraphics, ArcPaintsThroughItsMiddlePointOnAnImage)
{
    g.screenMinX = -20;
    g.screenMinY = -20;
    g.scalePixelToMeter = 5;
    g.drawScreenXH = 200;
    g.drawScreenYH = 200;
    // The arc is drawn under a view rotation, which the call must leave as it found it.
    g.activeRotation = 0.4;
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QtImageCanvas c(&img);
        c.setPen(CanvasPen{0, 1});
        const double a = 0.3;
        // Three points on the circle of radius 10 about the origin, at angles 0.3, 1.3 and 2.3.
        geoGraphics_drawArc3(g, c, 10 * std::cos(a), 10 * std::sin(a), 10 * std::cos(a + 1), 10 * std::sin(a + 1),
                             10 * std::cos(a + 2), 10 * std::sin(a + 2));
    }
    EXPECT_DOUBLE_EQ(g.activeRotation, 0.4);  // restored
    // Looks for a black pixel in the 3 x 3 block around a world point's screen position, allowing
    // for the rounding of the stroke.
    const auto paintedNear = [&](double wx, double wy, bool want) {
        int sx = 0, sy = 0;
        geoGraphics_worldToScreen(g, sx, sy, wx, wy);
        bool found = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (QRect(0, 0, 200, 200).contains(sx + dx, sy + dy) && (img.pixel(sx + dx, sy + dy) & 0xFFFFFF) == 0)
                    found = true;
        EXPECT_EQ(found, want) << wx << " " << wy;
    };
    paintedNear(10 * std::cos(1.3), 10 * std::sin(1.3), true);   // the middle point
    paintedNear(10 * std::cos(0.8), 10 * std::sin(0.8), true);
    // Angle 4.0 lies outside 0.3..2.3, on the part of the circle the arc must leave blank.
    paintedNear(10 * std::cos(4.0), 10 * std::sin(4.0), false);  // the other side of the circle
}

TEST_F(GeoGraphics, ShortArcsBecomePolylinesOrSegments)
{
    g.screenMinX = 0;
    g.screenMinY = 0;
    g.scalePixelToMeter = 1;
    {
        // Radius 20000 px: too large for the canvas arc; 200 px of arc give 10 steps.
        RecordingCanvas c;
        // Points at angles -0.005, 0 and 0.005 on a circle whose middle point is world (100, 50).
        // The arc length is 20000 * 0.01 = 200 pixels.
        const double r = 20000, a = 0.005;
        geoGraphics_drawArc3(g, c, 100 + r * std::cos(-a) - r, 50 + r * std::sin(-a), 100, 50,
                             100 + r * std::cos(a) - r, 50 + r * std::sin(a));
        const auto polylines = c.callsOf(QStringLiteral("polyline"));
        ASSERT_EQ(polylines.size(), 1u);
        // 10 steps need 11 points, two numbers each.
        EXPECT_EQ(polylines[0].args.size(), 2u * 11);
    }
    {
        // Chord under 10 pixels, arc length under 10 pixels: two straight segments.
        RecordingCanvas c;
        // (100, 50), (103, 52), (106, 50): a 6-pixel chord, so start, middle and end are joined by
        // two lines.
        geoGraphics_drawArc3(g, c, 100, 50, 103, 52, 106, 50);
        EXPECT_TRUE(c.callsOf(QStringLiteral("polyline")).empty());
        EXPECT_TRUE(c.callsOf(QStringLiteral("arc")).empty());
        EXPECT_EQ(c.callsOf(QStringLiteral("line")).size(), 2u);
    }
}

TEST_F(GeoGraphics, SymbolPointCircleAndGlyphsRestoreTheCanvas)
{
    RecordingCanvas c;
    // The canvas state is set first so the test can see the symbol give it back.
    c.setPen(CanvasPen{0x111111, 7, CanvasPenStyle::Dot});
    c.setBrush(CanvasBrush{0x222222, CanvasBrushStyle::Solid});
    TSymbologyPoint sp;
    sp.pointColor = 0x0000FF;
    sp.pointFillColor = -1;
    // 2000 thousandths at 2 pixels per unit is the 4-pixel pen expected below.
    sp.pointWidth = 2000;
    // Size 10 at scale 1 about the view centre: a 20-pixel box (90, 65)-(110, 85) around pixel
    // (100, 75), drawn as an arc because there is no fill.
    geoGraphics_drawSymbolPoint(g, c, sp, 1050, 2037.5, 10, 1, false, 0);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0].op, QStringLiteral("arc"));
    EXPECT_EQ(c.calls[0].args, (std::vector<int>{90, 65, 110, 85, 110, 75, 110, 75}));  // full circle
    EXPECT_EQ(c.calls[0].pen, (CanvasPen{0x0000FF, 4}));
    EXPECT_EQ(c.pen(), (CanvasPen{0x111111, 7, CanvasPenStyle::Dot}));
    EXPECT_EQ(c.brush(), (CanvasBrush{0x222222, CanvasBrushStyle::Solid}));

    c.calls.clear();
    sp.pointFillColor = 0x00FF00;
    geoGraphics_doDrawGrey = true;
    g.doDrawTexts = true;
    g.activeRotation = M_PI / 2;
    g.generalCadBlockscale = 2;
    sp.pointFontName1 = QStringLiteral("Arial");
    sp.pointFontSize1 = 5;
    sp.pointFontSymbol1 = 0x80;  // the euro sign in Windows-1252
    sp.pointFontColor1 = 0x123456;
    sp.pointFontName2 = QStringLiteral("Arial");
    sp.pointFontSize2 = 1;  // 2 pixels at scale 1: too small
    sp.pointFontSymbol2 = 66;
    // With grey drawing on, both the red outline and the green fill come out as 0.
    geoGraphics_drawSymbolPoint(g, c, sp, 1050, 2037.5, 10, 0.5, true, 90);
    // Only two calls: the second glyph, at 2 pixels, is left out.
    ASSERT_EQ(c.calls.size(), 2u);
    EXPECT_EQ(c.calls[0].op, QStringLiteral("ellipse"));
    EXPECT_EQ(c.calls[0].args, (std::vector<int>{90, 65, 110, 85}));  // scale 0.5 * 2
    EXPECT_EQ(c.calls[0].pen.color, 0);                               // grey of pure red
    EXPECT_EQ(c.calls[0].brush.color, 0);
    EXPECT_EQ(c.calls[1].op, QStringLiteral("textOut"));
    EXPECT_EQ(c.calls[1].text, QString(QChar(0x20AC)));
    // Font size 5 units at 2 pixels per unit and an effective scale of 1 gives 10 pixels.
    EXPECT_EQ(c.calls[1].font.height, 10);
    // In tenths of a degree: the symbol rotation of 90 plus the quarter view turn make 180
    // degrees.
    EXPECT_EQ(c.calls[1].font.orientation, 1800);
    EXPECT_EQ(c.calls[1].font.color, 0x123456);
    EXPECT_EQ(c.calls[1].brush.style, CanvasBrushStyle::Clear);
    // Extent (6, 10) in the recording canvas: offset (-3, 5) turned by 180 degrees.
    EXPECT_EQ(c.calls[1].args, (std::vector<int>{103, 80}));
    // Font orientation and pen are back to what they were before the call.
    EXPECT_EQ(c.font().orientation, 0);
    EXPECT_EQ(c.pen().color, 0x111111);
}

TEST_F(GeoGraphics, PointCrossOnlyOnScreen)
{
    g.doShowPointCross = true;
    RecordingCanvas c;
    // Cross at the view centre (100, 75): two diagonals reaching 2 pixels out each way.
    geoGraphics_drawPointCross(g, c, 0xFF, 1050, 2037.5);
    const auto lines = c.callsOf(QStringLiteral("line"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].args, (std::vector<int>{98, 73, 102, 77}));
    EXPECT_EQ(lines[1].args, (std::vector<int>{102, 73, 98, 77}));
    EXPECT_EQ(lines[0].pen.width, 1);

    // Each check starts from freshly initialized global state, so one setup does not carry into
    // the next.
    const auto crosses = [&](auto setup) {
        RecordingCanvas r;
        geoGraphics_initialize();
        g.doShowPointCross = true;
        setup();
        geoGraphics_drawPointCross(g, r, 0xFF, 1050, 2037.5);
        return r.calls.size();
    };
    // No cross when printing, in print preview, with crosses off, or while an inactive CAD element
    // is drawn.
    EXPECT_EQ(crosses([] { geoGraphics_setPrintMode(true, 300); }), 0u);
    EXPECT_EQ(crosses([] { geoGraphics_setPrintPreviewMode(true); }), 0u);
    EXPECT_EQ(crosses([&] { g.doShowPointCross = false; }), 0u);
    EXPECT_EQ(crosses([] { geoGraphics_isDrawingInactiveCadElement = true; }), 0u);
}

TEST_F(GeoGraphics, FillRingFillsClosedRingsWithTheBrushColour)
{
    RecordingCanvas c;
    c.setPen(CanvasPen{0x0000FF, 5});
    c.setBrush(CanvasBrush{0x00FF00, CanvasBrushStyle::Solid});
    // The last point is within 0.00001 of the first and closes the ring; it is drawn at (20, 130),
    // like the first.
    geoGraphics_fillRing(g, c, {pnt(1010, 2010), pnt(1020, 2010), pnt(1020, 2020), pnt(1010, 2010.00001)});
    auto polys = c.callsOf(QStringLiteral("polygon"));
    ASSERT_EQ(polys.size(), 1u);
    // At 2 pixels per unit, (1010, 2010) is pixel (20, 130) and (1020, 2020) is (40, 110).
    EXPECT_EQ(polys[0].args, (std::vector<int>{20, 130, 40, 130, 40, 110, 20, 130}));
    // The outline is drawn in the brush colour with a 4-pixel pen rather than the canvas pen of
    // width 5, which is restored afterwards.
    EXPECT_EQ(polys[0].pen.color, 0x00FF00);
    EXPECT_EQ(polys[0].pen.width, 4);
    EXPECT_EQ(c.pen(), (CanvasPen{0x0000FF, 5}));

    c.calls.clear();
    // An end 0.001 off the start leaves the ring open and nothing is filled; an empty ring draws
    // nothing either.
    geoGraphics_fillRing(g, c, {pnt(1010, 2010), pnt(1020, 2010), pnt(1020, 2020), pnt(1010.001, 2010)});
    geoGraphics_fillRing(g, c, {});
    EXPECT_TRUE(c.calls.empty());

    // A half circle through an arc point: 45 points (one per 4 degrees) in place of the arc point.
    geoGraphics_fillRing(g, c, {pnt(1010, 2030), pnt(1030, 2050, true), pnt(1050, 2030), pnt(1010, 2030)});
    polys = c.callsOf(QStringLiteral("polygon"));
    ASSERT_EQ(polys.size(), 1u);
    // The start point, 45 arc points, then (1050, 2030) and the closing point.
    EXPECT_EQ(polys[0].args.size(), 2u * (1 + 45 + 2));
}

TEST_F(GeoGraphics, NothingIsPaintedWhereAPointIsNoPlace)
{
    // Each primitive with one coordinate v: painted for a number, nothing for NaN or an infinity.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    g.doShowPointCross = true;
    TSymbologyPoint sp;
    sp.pointColor = 0;
    // Each entry calls one primitive with the tested value in a single coordinate.
    const std::pair<const char*, std::function<void(Canvas&, double)>> calls[] = {
        {"segment start", [&](Canvas& c, double v) { geoGraphics_drawSegment(g, c, v, 2010, 1050, 2050); }},
        {"segment end", [&](Canvas& c, double v) { geoGraphics_drawSegment(g, c, 1010, 2010, 1050, v); }},
        {"arc start", [&](Canvas& c, double v) { geoGraphics_drawArc3(g, c, v, 2030, 1030, 2050, 1050, 2030); }},
        {"arc middle", [&](Canvas& c, double v) { geoGraphics_drawArc3(g, c, 1010, 2030, 1030, v, 1050, 2030); }},
        {"arc end", [&](Canvas& c, double v) { geoGraphics_drawArc3(g, c, 1010, 2030, 1030, 2050, v, 2030); }},
        {"symbol", [&](Canvas& c, double v) { geoGraphics_drawSymbolPoint(g, c, sp, v, 2030, 10, 1, false, 0); }},
        {"cross", [&](Canvas& c, double v) { geoGraphics_drawPointCross(g, c, 0, 1030, v); }},
        {"ring of that point only", [&](Canvas& c, double v) { geoGraphics_fillRing(g, c, {pnt(v, v)}); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        RecordingCanvas painted;
        call(painted, 2040);
        // With 2040 every primitive paints, so an empty recording for the bad values means they
        // were refused, not merely out of view.
        EXPECT_FALSE(painted.calls.empty());
        for (double v : {nan, inf, -inf}) {
            RecordingCanvas none;
            call(none, v);
            EXPECT_TRUE(none.calls.empty()) << v;
        }
    }
    // A ring leaves such a point out and joins its neighbours.
    const std::vector<TPnt> ring = {pnt(1010, 2010), pnt(1020, 2010), pnt(1020, 2020), pnt(1010, 2010)};
    RecordingCanvas want;
    geoGraphics_fillRing(g, want, ring);
    // The bad point is tried before each point and after the last.
    for (double v : {nan, inf, -inf})
        for (size_t at = 0; at <= ring.size(); ++at) {
            std::vector<TPnt> withIt = ring;
            withIt.insert(withIt.begin() + std::ptrdiff_t(at), pnt(v, 2015));
            RecordingCanvas got;
            geoGraphics_fillRing(g, got, withIt);
            ASSERT_EQ(got.calls.size(), 1u) << v << " at " << at;
            // The polygon must equal the one drawn for the ring without the bad point.
            EXPECT_EQ(got.calls[0].args, want.calls[0].args) << v << " at " << at;
        }
}

TEST_F(GeoGraphics, FillRingOnAnImageUnderRotation)
{
    g.activeRotation = M_PI / 4;
    QImage img(200, 150, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QtImageCanvas c(&img);
        geoGraphics_setPenAndBrush(g, c, 0, 0x0000FF, 0);
        // A 20-unit square centred on the view centre, 40 pixels a side.
        geoGraphics_fillRing(g, c, {pnt(1040, 2027.5), pnt(1060, 2027.5), pnt(1060, 2047.5), pnt(1040, 2047.5),
                                    pnt(1040, 2027.5)});
    }
    // A square of 40 px turned by 45 degrees about the view centre: its diagonal runs along the axes.
    EXPECT_EQ(canvas_rgbToColor(img.pixel(100, 75)), 0x0000FF);
    // Turned 45 degrees, its corners lie about 28 pixels from the centre along the axes. So 26
    // pixels up is inside, while (122, 53), 44 pixels away in x plus y, is outside.
    EXPECT_EQ(canvas_rgbToColor(img.pixel(100, 75 - 26)), 0x0000FF);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(100 + 22, 75 - 22)), 0xFFFFFF);
}

TEST_F(GeoGraphics, PrintModeLinesAreAtLeastThreePixelsWide)
{
    // Print mode at 600 dpi with a pen width of 0.
    geoGraphics_setPrintMode(true, 600);
    QImage img(200, 150, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QtImageCanvas c(&img);
        geoGraphics_setPenAndBrush(g, c, 0, -1, 0);
        geoGraphics_drawSegment(g, c, 1010, 2037.5, 1090, 2037.5);
    }
    int thickness = 0;
    for (int y = 0; y < 150; ++y)
        if ((img.pixel(100, y) & 0xFFFFFF) == 0) ++thickness;
    EXPECT_GE(thickness, 3);
}

TEST_F(GeoGraphics, PrintStateAndInterruption)
{
    // 96 on screen. Print mode with 0 falls back to 300 and with 600 uses 600; leaving print mode
    // gives 96 again, even with 600 passed.
    EXPECT_EQ(geoGraphics_getDpi(), 96);
    geoGraphics_setPrintMode(true, 0);
    EXPECT_EQ(geoGraphics_getDpi(), 300);
    geoGraphics_setPrintMode(true, 600);
    EXPECT_EQ(geoGraphics_getDpi(), 600);
    geoGraphics_setPrintMode(false, 600);
    EXPECT_EQ(geoGraphics_getDpi(), 96);
    geoGraphics_setPrintPreviewMode(true);
    EXPECT_TRUE(geoGraphics_isPrintPreview);
    geoGraphics_interruptDraw();
    EXPECT_TRUE(isDrawInterrupted);
    // mapview_initialize clears both the interruption and the print preview flag.
    mapview_initialize();
    EXPECT_FALSE(isDrawInterrupted);
    EXPECT_FALSE(geoGraphics_isPrintPreview);
}
