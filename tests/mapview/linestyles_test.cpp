// Dash styles, line strings, polygons, regions and hatches of the map view.
#include "mapview/geographics.h"
#include "mapview/linestyles.h"
#include "platform/qtcanvas.h"

#include <QImage>
#include <algorithm>
#include "tests/mapview/testelements.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// The fixture works on its own TGeoSet, with no map image involved: a 200 x 150 pixel view at the
// world origin, one pixel per unit and one empty layer. World y is flipped into pixel rows, so a
// point at y 10 is drawn at row 150 - 10 = 140, as the expected coordinates below show.
class LineStyles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // geoGraphics_initialize is called before the view is set up and again in TearDown, so the
        // graphics globals are the same at the start and end of each test.
        geoGraphics_initialize();
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 1;
        g.aLayers.resize(1);
    }
    void TearDown() override { geoGraphics_initialize(); }

    // Appends an element with the given points (its extent from the points) and gives its index.
    int addElem(const std::vector<P>& pts) { return mapviewTest_addElement(g.aLayers[0], pts); }
    // Returns five points, the last repeating the first, so the ring is closed. Every point
    // carries the given part index, which lets several squares be appended to one element as
    // separate parts.
    static std::vector<P> square(double x0, double y0, double size, int part = 0)
    {
        return {{x0, y0, part}, {x0 + size, y0, part}, {x0 + size, y0 + size, part}, {x0, y0 + size, part}, {x0, y0, part}};
    }
    // Painted x ranges of horizontal lines.
    static std::vector<std::pair<int, int>> xRanges(const RecordingCanvas& c)
    {
        // Only x1 and x2 (args 0 and 2) of each "line" call are kept, so this helper is meaningful
        // only for horizontal lines.
        std::vector<std::pair<int, int>> r;
        for (const CanvasCall& call : c.callsOf("line")) r.emplace_back(call.args[0], call.args[2]);
        return r;
    }
    TGeoSet g;
};

using Ranges = std::vector<std::pair<int, int>>;

}  // namespace

// The expected ranges give each pattern in units. Style 1 is dash 6, gap 4, so 20 units give
// 10..16 and 20..26. Style 3 is gap 1, dash 2, gap 3, and its last dash is cut at the line end
// (29..30). Style 4 is dash 6, gap 2, dash 2, gap 2. Style 6 is dash 3, gap 4. Style 0 and the
// unknown style 42 are both drawn as one solid line.
TEST_F(LineStyles, DashStylesWalkTheirPatternAlongTheLine)
{
    // A horizontal line 20 units long at one pixel per unit: the dash unit is one unit.
    const int e = addElem({{10, 50}, {30, 50}});
    const struct {
        int style;
        Ranges expected;
    } cases[] = {
        {1, {{10, 16}, {20, 26}}},
        {3, {{11, 13}, {17, 19}, {23, 25}, {29, 30}}},  // starts with a gap of one unit
        {4, {{10, 16}, {18, 20}, {22, 28}}},
        {6, {{10, 13}, {17, 20}, {24, 27}}},
        {0, {{10, 30}}},
        {42, {{10, 30}}},
    };
    // Each style gets a new canvas, so the calls of one case do not mix with another.
    for (const auto& c : cases) {
        RecordingCanvas canvas;
        drawLineWithSimpleStyle(g, canvas, 0, e, c.style, 1.0);
        EXPECT_EQ(xRanges(canvas), c.expected) << "style " << c.style;
    }
}

// The dash of style 1 comes first, so the 3-unit line falls inside it and is drawn whole. Style 3
// starts with a gap, so nothing at all is drawn.
TEST_F(LineStyles, LineShorterThanOneUnitIsWholeOrNothing)
{
    // Pen width 10 widens the dash unit to 4 units; the line is 3 units long.
    const int e = addElem({{10, 50}, {13, 50}});
    RecordingCanvas solid;
    solid.setPenWidth(10);
    drawLineWithSimpleStyle(g, solid, 0, e, 1, 1.0);
    EXPECT_EQ(xRanges(solid), (Ranges{{10, 13}}));
    RecordingCanvas gapFirst;
    gapFirst.setPenWidth(10);
    drawLineWithSimpleStyle(g, gapFirst, 0, e, 3, 1.0);
    EXPECT_TRUE(gapFirst.calls.empty());
}

TEST_F(LineStyles, DashesRestartOnEveryPartAndSkipBadInput)
{
    // Two parts with the same x range. Both give 10..16 and 20..26, so the dash pattern starts
    // again at each part instead of running on from the first.
    const int e = addElem({{10, 50, 0}, {30, 50, 0}, {10, 80, 1}, {30, 80, 1}});
    RecordingCanvas canvas;
    drawLineWithSimpleStyle(g, canvas, 0, e, 1, 1.0);
    EXPECT_EQ(xRanges(canvas), (Ranges{{10, 16}, {20, 26}, {10, 16}, {20, 26}}));
    RecordingCanvas none;
    // The layer has only element 0 and only layer 0, so element 7 and layer 3 are out of range. A
    // zero pixel scale is also refused, and none of these three calls reaches the canvas.
    drawLineWithSimpleStyle(g, none, 0, 7, 1, 1.0);
    drawLineWithSimpleStyle(g, none, 3, 0, 1, 1.0);
    g.scalePixelToMeter = 0;
    drawLineWithSimpleStyle(g, none, 0, e, 1, 1.0);
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(LineStyles, LineStringDropsRepeatedPixelsAndBreaksAtArcs)
{
    // (10.2, 10.1) rounds to the same pixel as (10, 10) and is dropped. The point whose fourth
    // field is true splits the string: (20, 10), (40, 30) and (60, 10) are drawn by other calls
    // between the two polylines. The trailing missing coordinate is ignored.
    const int e = addElem({{10, 10}, {10.2, 10.1}, {20, 10}, {40, 30, 0, true}, {60, 10}, {70, 10},
                           {geoData_missingCoordinate, geoData_missingCoordinate}});
    RecordingCanvas canvas;
    const TElement& el = g.aLayers[0].aElements[size_t(e)];
    // The count covers every point of the element, including the missing-coordinate point at the
    // end.
    geoGraphics_drawLineString(g, canvas, 0, e, el.startPointIndex, el.endPointIndex - el.startPointIndex + 1);
    const auto polylines = canvas.callsOf("polyline");
    ASSERT_EQ(polylines.size(), 2u);
    EXPECT_EQ(polylines[0].args, (std::vector<int>{10, 140, 20, 140}));
    EXPECT_EQ(polylines[1].args, (std::vector<int>{60, 140, 70, 140}));
    EXPECT_GT(canvas.calls.size(), 2u);  // the arc between the two polylines
    RecordingCanvas none;
    // A start index past the layer's points and a negative start both draw nothing.
    geoGraphics_drawLineString(g, none, 0, e, 1000, 5);
    geoGraphics_drawLineString(g, none, 0, e, -1, 5);
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(LineStyles, ShapePolygonOnlyForClosedShapes)
{
    // notClosed differs from the square only by 0.01 in its last x. tiny is closed but has only
    // two distinct corners. All three are rejected.
    const int closed = addElem(square(10, 10, 40));
    std::vector<P> open = square(10, 10, 40);
    open.back().x += 0.01;
    const int notClosed = addElem(open);
    const int tiny = addElem({{10, 10}, {20, 10}, {10, 10}});
    RecordingCanvas canvas;
    EXPECT_TRUE(geoGraphics_drawShapePolygon(g, canvas, 0, closed));
    const auto polys = canvas.callsOf("polygon");
    ASSERT_EQ(polys.size(), 1u);
    // The repeated closing point is not passed to the canvas, and the rows are flipped: world (50,
    // 50) becomes pixel (50, 100).
    EXPECT_EQ(polys[0].args, (std::vector<int>{10, 140, 50, 140, 50, 100, 10, 100}));
    RecordingCanvas none;
    EXPECT_FALSE(geoGraphics_drawShapePolygon(g, none, 0, notClosed));
    EXPECT_FALSE(geoGraphics_drawShapePolygon(g, none, 0, tiny));
    // Filling and hatching refuse the unclosed shape in the same way as the polygon call.
    EXPECT_FALSE(geoGraphics_fillElementRegion(g, none, 0, notClosed));
    geoGraphics_drawHatch(g, none, 0, notClosed, QStringLiteral("c1=255;d1=5;a1=0;w1=1"));
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(LineStyles, RegionKeepsVisiblePartsAndAlternatesHoles)
{
    // First part far outside the view, then an outer square with a hole.
    std::vector<P> pts = square(5000, 5000, 10, 0);
    // Parts 1 and 2 are nested squares. Part 0 lies far outside the 200 x 150 view and is left out
    // of the region, which leaves two rings.
    for (const P& p : square(20, 20, 100, 1)) pts.push_back(p);
    for (const P& p : square(50, 50, 40, 2)) pts.push_back(p);
    const int e = addElem(pts);
    RecordingCanvas rec;
    EXPECT_EQ(geoGraphics_getElementRegion(g, rec, 0, e).size(), 2u);

    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QtImageCanvas canvas(&image);
        // Canvas colours are given as 0xBBGGRR, so 0x0000FF shows up as qRgb(255, 0, 0). The
        // canvas is scoped so that it is destroyed before the pixels are read.
        canvas.setBrushColor(0x0000FF);  // red
        EXPECT_TRUE(geoGraphics_fillElementRegion(g, canvas, 0, e));
    }
    EXPECT_EQ(image.pixel(30, 150 - 30), qRgb(255, 0, 0));   // inside the outer square
    // The inner square is left white, so the nested ring acts as a hole and is not filled a second
    // time.
    EXPECT_EQ(image.pixel(70, 150 - 70), qRgb(255, 255, 255));  // in the hole
    EXPECT_EQ(image.pixel(150, 10), qRgb(255, 255, 255));     // outside
}

TEST_F(LineStyles, HatchParamsAreFoundBySubstring)
{
    const QString pattern = QStringLiteral("c1=255;d1=2.5;a1=45;w2=0.5");
    // Each parameter is read as the text after "name=" up to the next ";". A name missing from the
    // pattern, such as d2 here, gives an empty QString.
    EXPECT_EQ(geoGraphics_getHatchParam(pattern, QStringLiteral("d1")), QStringLiteral("2.5"));
    EXPECT_EQ(geoGraphics_getHatchParam(pattern, QStringLiteral("w2")), QStringLiteral("0.5"));
    EXPECT_EQ(geoGraphics_getHatchParam(pattern, QStringLiteral("d2")), QString());
}

TEST_F(LineStyles, HatchDrawsOnlyFamiliesWithSpacing)
{
    const int e = addElem(square(20, 20, 40));
    RecordingCanvas onlySecond;
    // Family 1 has spacing 0 and is skipped. Family 2 has angle 0, which gives horizontal lines in
    // its colour 65280 with a square cap.
    geoGraphics_drawHatch(g, onlySecond, 0, e, QStringLiteral("c1=255;d1=0;a1=90;c2=65280;d2=10;a2=0;w2=1"));
    const auto lines = onlySecond.callsOf("line");
    ASSERT_FALSE(lines.empty());
    for (const CanvasCall& l : lines) {
        EXPECT_EQ(l.args[1], l.args[3]);  // horizontal: second family only
        EXPECT_EQ(l.pen.color, 65280);
        EXPECT_EQ(l.pen.cap, CanvasCapStyle::Square);
    }
    // The hatch sets the clip once, from the shape's rings, and clears it once at the end.
    EXPECT_EQ(onlySecond.callsOf("setClipRings").size(), 1u);
    EXPECT_EQ(onlySecond.callsOf("clearClip").size(), 1u);
    EXPECT_EQ(onlySecond.pen(), CanvasPen());  // pen given back

    RecordingCanvas neither;
    // A spacing of 0 and a spacing that is not a number ("abc") both leave that family out, so no
    // lines are drawn.
    geoGraphics_drawHatch(g, neither, 0, e, QStringLiteral("c1=255;d1=0;c2=255;d2=abc"));
    EXPECT_TRUE(neither.callsOf("line").empty());
}

TEST_F(LineStyles, HatchSpacingDoublesBelowFourPixels)
{
    // At 0.5 pixels per unit, a spacing of 1 unit is 0.5 pixels. It is doubled to 2, then 4, then
    // 8 units, which is the first value of at least 4 pixels. Neighbouring lines are therefore 4
    // pixels apart.
    g.scalePixelToMeter = 0.5;
    const int e = addElem(square(20, 20, 200));
    RecordingCanvas canvas;
    geoGraphics_drawHatch(g, canvas, 0, e, QStringLiteral("d1=1;a1=0"));
    std::set<int> ys;
    for (const CanvasCall& l : canvas.callsOf("line")) ys.insert(l.args[1]);
    ASSERT_GE(ys.size(), 3u);
    std::vector<int> v(ys.begin(), ys.end());
    for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i] - v[i - 1], 4) << i;  // 8 world units
}

// The part far outside the view is left out of the clip. The lines still have to cover the visible
// square, at 90 degrees, so they are vertical.
TEST_F(LineStyles, HatchOfMultiPartShapeWithInvisibleFirstPart)
{
    std::vector<P> pts = square(5000, 5000, 10, 0);
    for (const P& p : square(20, 20, 40, 1)) pts.push_back(p);
    const int e = addElem(pts);
    RecordingCanvas canvas;
    geoGraphics_drawHatch(g, canvas, 0, e, QStringLiteral("d1=10;a1=90"));
    int inside = 0;
    for (const CanvasCall& l : canvas.callsOf("line")) {
        EXPECT_EQ(l.args[0], l.args[2]);  // vertical
        if (l.args[0] >= 20 && l.args[0] <= 60) ++inside;
    }
    EXPECT_GE(inside, 3);
    // The clip region holds only the visible part.
    const auto clips = canvas.callsOf("setClipRings");
    ASSERT_EQ(clips.size(), 1u);
    // The clip arguments are a point count followed by x,y pairs: one ring of 4 points, without
    // the repeated closing point.
    EXPECT_EQ(clips[0].args.front(), 4);
    EXPECT_EQ(clips[0].args.size(), 1u + 8u);
}

TEST_F(LineStyles, HatchOfHugeShapeDrawsOnlyLinesThroughTheView)
{
    // The square is 1e7 units wide. Hatching it whole at spacing 10 would mean about a million
    // lines, but only those crossing the 150-unit-high view are drawn.
    const int e = addElem(square(-5e6, -5e6, 1e7));
    RecordingCanvas canvas;
    geoGraphics_drawHatch(g, canvas, 0, e, QStringLiteral("d1=10;a1=0"));
    std::set<int> ys;
    for (const CanvasCall& l : canvas.callsOf("line")) ys.insert(150 - l.args[1]);
    // Every line at y = 0, 10, ..., 150 of the view, and few beyond.
    for (int y = 0; y <= 150; y += 10) EXPECT_EQ(ys.count(y), 1u) << y;
    EXPECT_LE(ys.size(), 40u);
}

TEST_F(LineStyles, HatchIsClippedToTheShapeWithItsHole)
{
    // A 100-unit square with a 40-unit hole, centred on (70, 70).
    std::vector<P> pts = square(20, 20, 100, 0);
    for (const P& p : square(50, 50, 40, 1)) pts.push_back(p);
    const int e = addElem(pts);
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QtImageCanvas canvas(&image);
        geoGraphics_drawHatch(g, canvas, 0, e, QStringLiteral("c1=255;d1=10;a1=90;w1=1"));
    }
    // Vertical red lines every 10 units through the centre (70): x = 30, 40, ... 110 outside the hole.
    EXPECT_EQ(image.pixel(30, 150 - 30), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(110, 150 - 100), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(70, 150 - 70), qRgb(255, 255, 255));  // in the hole
    EXPECT_EQ(image.pixel(30, 150 - 10), qRgb(255, 255, 255));  // below the shape
    EXPECT_EQ(image.pixel(35, 150 - 30), qRgb(255, 255, 255));  // between two lines
}

TEST_F(LineStyles, LineStringWhilePrintingIsDrawnSegmentBySegment)
{
    const int e = addElem({{10, 10}, {20, 10}, {20, 30}});
    // Print mode is turned off right after drawing, before any check, so the global switch does
    // not carry over into later tests.
    geoGraphics_setPrintMode(true, 300);
    RecordingCanvas canvas;
    geoGraphics_drawLineString(g, canvas, 0, e, 0, 3);
    geoGraphics_setPrintMode(false, 300);
    EXPECT_TRUE(canvas.callsOf("polyline").empty());
    // Three points give two segments, and each is drawn as a separate "line" call.
    EXPECT_EQ(canvas.callsOf("line").size(), 2u);
}
