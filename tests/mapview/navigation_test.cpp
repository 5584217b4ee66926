// View changes (scale, zoom, fits) and picking on a geo set.
#include "mapview/navigation.h"
#include "mapview/geographics.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

class Navigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(g);
        // 1000 x 1000 pixels at 1 pixel per unit, centred on (500, 500).
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 1000;
        g.drawScreenYH = 1000;
        // At 1 pixel per unit the scale number is 3000 (see ScaleNumberFollowsPixelsPerUnit).
        g.scalePixelToMeter = 1.0;
    }

    void centre(double& cx, double& cy) const
    {
        // The lower-left corner plus half the view converted from pixels to units; at 1000 pixels
        // and 1 pixel per unit that is (500, 500).
        cx = g.screenMinX + g.drawScreenXH / g.scalePixelToMeter / 2;
        cy = g.screenMinY + g.drawScreenYH / g.scalePixelToMeter / 2;
    }

    int addLayer()
    {
        // Column 0 is name and column 1 cadlayer; addElement fills both, and
        // PickSkipsDisabledCadLayers points cadLayerColIdx at column 1.
        const int li = geoData_addLayer(g);
        geoData_addColumn(g.aLayers[size_t(li)], "name", "string");
        geoData_addColumn(g.aLayers[size_t(li)], "cadlayer", "string");
        return li;
    }

    // An element with the given parts; returns its index.
    int addElement(int li, const std::vector<std::vector<std::pair<double, double>>>& parts,
                   const QString& name = QString(), const QString& cadLayer = QString())
    {
        const int e = geoData_addElement(g, li, false, 10);
        TPntArray pts;
        // seq numbers the parts, so points of different parts carry different seqIndex values, as
        // NearestPointOnElementStaysWithinParts needs.
        int seq = 0;
        for (const auto& part : parts) {
            for (auto [x, y] : part) {
                TPnt p;
                p.x = x;
                p.y = y;
                p.seqIndex = seq;
                pts.push_back(p);
            }
            ++seq;
        }
        geoData_setElemPointsVar(g, li, e, pts, false);
        TElement& el = g.aLayers[size_t(li)].aElements[size_t(e)];
        geoData_setValue(el, 0, name);
        geoData_setValue(el, 1, cadLayer);
        // The bounds start at 1e300 and -1e300 so the first point replaces both; they are set here
        // by hand from the points.
        el.xl = el.yl = 1e300;
        el.xh = el.yh = -1e300;
        for (const TPnt& p : pts) {
            el.xl = std::min(el.xl, p.x);
            el.yl = std::min(el.yl, p.y);
            el.xh = std::max(el.xh, p.x);
            el.yh = std::max(el.yh, p.y);
        }
        return e;
    }

    TGeoSet g;
};

} // namespace

TEST_F(Navigation, ScaleNumberFollowsPixelsPerUnit)
{
    // Scale number = 3000 / pixels per unit: 1 gives 3000, and setScale(1500) below gives 2.
    EXPECT_DOUBLE_EQ(geoNavigation_getScale(g), 3000.0);
    // A scale of zero or below gives the scale number 0 rather than a division by it.
    g.scalePixelToMeter = 0;
    EXPECT_EQ(geoNavigation_getScale(g), 0.0);
    g.scalePixelToMeter = -2;
    EXPECT_EQ(geoNavigation_getScale(g), 0.0);
}

TEST_F(Navigation, ZoomStepsKeepTheCentreAndCapTheScale)
{
    struct Case {
        const char* what;
        double startScale;
        void (*op)(TGeoSet&);
        double expectScale;
    };
    // setScale(1) would give 3000 pixels per unit and stops at 2500, setScale(1500) gives 2, and
    // setScale(0) is taken as 1. zoomOut divides by its factor, so 0.5 turns 2500 into 5000, and
    // that path applies no cap.
    const Case cases[] = {
        {"zoom in by 1.2", 1.0, [](TGeoSet& s) { geoNavigation_zoomIn(s, 1.2); }, 1.2},
        {"zoom in capped", 2400.0, [](TGeoSet& s) { geoNavigation_zoomIn(s, 1.2); }, 2500.0},
        {"zoom out by 1.2", 1.2, [](TGeoSet& s) { geoNavigation_zoomOut(s, 1.2); }, 1.0},
        {"zoom out has no cap", 2500.0, [](TGeoSet& s) { geoNavigation_zoomOut(s, 0.5); }, 5000.0},
        {"set scale number 1 is capped", 1.0, [](TGeoSet& s) { geoNavigation_setScale(s, 1); }, 2500.0},
        {"set scale number 1500", 1.0, [](TGeoSet& s) { geoNavigation_setScale(s, 1500); }, 2.0},
        {"set scale number 0 is taken as 1", 1.0, [](TGeoSet& s) { geoNavigation_setScale(s, 0); }, 2500.0},
        {"zoom in by a factor 0 does nothing", 1.0, [](TGeoSet& s) { geoNavigation_zoomIn(s, 0); }, 1.0},
        {"zoom out stops at the smallest scale", 3.1e-6, [](TGeoSet& s) { geoNavigation_zoomOut(s, 1.2); },
         geoNavigation_minPixelPerUnit},
        // A fit to a huge extent may leave a smaller scale than zooming out does: zooming out then
        // leaves it, zooming in starts from it.
        {"zoom out below the smallest scale leaves it", 1e-7, [](TGeoSet& s) { geoNavigation_zoomOut(s, 1.2); }, 1e-7},
        {"zoom in below the smallest scale", 1e-7, [](TGeoSet& s) { geoNavigation_zoomIn(s, 2); }, 2e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own scale centred on (500, 500), and every operation must keep
        // that centre.
        g.scalePixelToMeter = c.startScale;
        geoNavigation_centerAt(g, 500, 500);
        c.op(g);
        EXPECT_DOUBLE_EQ(g.scalePixelToMeter, c.expectScale);
        double cx = 0, cy = 0;
        centre(cx, cy);
        EXPECT_NEAR(cx, 500, 1e-9);
        EXPECT_NEAR(cy, 500, 1e-9);
    }
    // 1 pixel per unit zoomed by 1.2 is 1.2 pixels per unit, scale number 3000 / 1.2 = 2500.
    g.scalePixelToMeter = 1.0;
    geoNavigation_zoomIn(g, 1.2);
    EXPECT_NEAR(geoNavigation_getScale(g), 2500.0, 1e-9);
}

// A view of 10000 x 8000 pixels (a printed page) centred on (2600000, 1200000), brought to an extreme
// scale, still has a finite scale and keeps its centre; after it, zooming in and panning move it, and
// a point 100 pixels right of the centre is drawn there.
TEST_F(Navigation, ExtremeScalesLeaveAViewThatStillMoves)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Every case must end exactly at one of the two bounds geoNavigation_minPixelPerUnit or
    // geoNavigation_maxPixelPerUnit.
    constexpr double smallest = geoNavigation_minPixelPerUnit;
    struct Case {
        const char* what;
        void (*op)(TGeoSet&);
        double expectScale; // pixels per unit
    };
    // Infinite, huge and above-range scale numbers all give the smallest pixels per unit; minus
    // infinity is taken as 1, giving 3000, capped at the largest.
    const Case cases[] = {
        {"set scale number infinity", [](TGeoSet& s) { geoNavigation_setScale(s, inf); }, smallest},
        {"set scale number minus infinity (taken as 1)", [](TGeoSet& s) { geoNavigation_setScale(s, -inf); },
         geoNavigation_maxPixelPerUnit},
        {"set scale number 1e308", [](TGeoSet& s) { geoNavigation_setScale(s, 1e308); }, smallest},
        {"set the largest number (view extent past the largest number)",
         [](TGeoSet& s) { geoNavigation_setScale(s, std::numeric_limits<double>::max()); }, smallest},
        {"set scale number 2e9, above the largest", [](TGeoSet& s) { geoNavigation_setScale(s, 2e9); }, smallest},
        {"set the largest scale number", [](TGeoSet& s) { geoNavigation_setScale(s, 1e9); }, smallest},
        {"zoom out by 1.2, 2000 times",
         [](TGeoSet& s) {
             // Repeated zoom-outs must reach the floor and stay there; 2000 steps by 1.2 or 2
             // would otherwise go far below it.
             for (int i = 0; i < 2000; ++i)
                 geoNavigation_zoomOut(s, 1.2);
         },
         smallest},
        {"zoom out by 2, 2000 times",
         [](TGeoSet& s) {
             for (int i = 0; i < 2000; ++i)
                 geoNavigation_zoomOut(s, 2);
         },
         smallest},
        {"zoom out by an infinite factor", [](TGeoSet& s) { geoNavigation_zoomOut(s, inf); }, smallest},
        {"zoom at the centre pixel by 0.8333, 2000 times",
         [](TGeoSet& s) {
             // Pixel (5000, 4000) is the centre of the 10000 x 8000 view, so factor 0.8333 zooms
             // out about the centre.
             for (int i = 0; i < 2000; ++i)
                 geoNavigation_zoomAtScreenPoint(s, 5000, 4000, 0.8333);
         },
         smallest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.drawScreenXH = 10000;
        g.drawScreenYH = 8000;
        g.scalePixelToMeter = 1.0;
        geoNavigation_centerAt(g, 2600000, 1200000);
        c.op(g);
        EXPECT_DOUBLE_EQ(g.scalePixelToMeter, c.expectScale);
        // A non-finite corner would fail every later check, so the case reports it once and moves
        // on.
        if (!(std::isfinite(g.screenMinX) && std::isfinite(g.screenMinY))) {
            ADD_FAILURE() << "view corner " << g.screenMinX << ", " << g.screenMinY;
            continue;
        }
        double cx = 0, cy = 0;
        centre(cx, cy);
        EXPECT_NEAR(cx, 2600000, 0.01);
        EXPECT_NEAR(cy, 1200000, 0.01);
        // Zooming in moves the view again (up to the cap) and keeps its centre.
        const double before = g.scalePixelToMeter;
        geoNavigation_zoomIn(g, 1.2);
        // From the floor, zooming in multiplies by 1.2; from the largest scale it stays there.
        EXPECT_DOUBLE_EQ(g.scalePixelToMeter, std::min(before * 1.2, geoNavigation_maxPixelPerUnit));
        centre(cx, cy);
        EXPECT_NEAR(cx, 2600000, 0.01);
        // Panning moves it; the view transformation still places points.
        const double step = 300 / g.scalePixelToMeter;
        geoNavigation_centerAt(g, 2600000 + step, 1200000);
        centre(cx, cy);
        EXPECT_NEAR(cx, 2600000 + step, 1e-6 * step);
        int sx = 0, sy = 0;
        // A point 100 pixels right of the new centre must be drawn at pixel (5100, 4000), the
        // centre pixel being (5000, 4000); the tolerance of 1 allows for the conversion to int.
        geoGraphics_worldToScreen(g, sx, sy, 2600000 + step + 100 / g.scalePixelToMeter, 1200000);
        EXPECT_NEAR(sx, 5100, 1);
        EXPECT_NEAR(sy, 4000, 1);
    }
}

TEST_F(Navigation, NonPositiveScaleDisablesCentringAndSetScale)
{
    // At 0 pixels per unit, centring, setting a scale number and both zoom forms must leave scale
    // and corner untouched.
    g.scalePixelToMeter = 0;
    g.screenMinX = 7;
    g.screenMinY = 8;
    geoNavigation_centerAt(g, 100, 100);
    geoNavigation_setScale(g, 500);
    geoNavigation_zoomIn(g, 1.2);
    geoNavigation_zoomAtScreenPoint(g, 10, 10, 1.2);
    EXPECT_EQ(g.scalePixelToMeter, 0.0);
    EXPECT_EQ(g.screenMinX, 7.0);
    EXPECT_EQ(g.screenMinY, 8.0);
}

TEST_F(Navigation, ZoomAtScreenPointKeepsTheWorldPointUnderThePixel)
{
    struct Case {
        double rotation;
        double factor;
        double expectScale;
    };
    // Factor 5000 from 1 pixel per unit would give 5000 and is capped at 2500; the nonzero
    // rotations check that the fixed point also holds in a rotated view.
    const Case cases[] = {{0, 1.2, 1.2}, {0, 0.8333, 0.8333}, {0, 5000, 2500}, {0.4, 1.2, 1.2}, {-1.1, 2.0, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " factor " << c.factor);
        g.scalePixelToMeter = 1.0;
        g.screenMinX = 100;
        g.screenMinY = 200;
        g.activeRotation = c.rotation;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // The world position under pixel (250, 700) before the zoom, compared with the one after
        // it.
        geoGraphics_screenToWorld(g, 250, 700, x1, y1);
        geoNavigation_zoomAtScreenPoint(g, 250, 700, c.factor);
        EXPECT_DOUBLE_EQ(g.scalePixelToMeter, c.expectScale);
        geoGraphics_screenToWorld(g, 250, 700, x2, y2);
        EXPECT_NEAR(x2, x1, 1e-6);
        EXPECT_NEAR(y2, y1, 1e-6);
    }
}

TEST_F(Navigation, ZoomToExtentFitsPointsAndRectangles)
{
    struct Case {
        const char* what;
        double xl, yl, xh, yh;
        double expectScaleNumber;  // NaN: view unchanged
        double cx, cy;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"1 x 1 rectangle ends at minQueryZoomScale", 10, 20, 11, 21, 100, 10.5, 20.5},
        {"wide rectangle fits its width", 0, 0, 2000, 100, 6000, 1000, 50},
        {"tall rectangle fits its height", 0, 0, 100, 4000, 12000, 50, 2000},
        {"a point centres at minQueryZoomScale", 300, 400, 300, 400, 100, 300, 400},
        {"a vertical line fits its height", 50, 0, 50, 3000, 9000, 50, 1500},
        {"NaN does nothing", nan, 0, 10, 10, nan, 0, 0},
        {"inverted rectangle does nothing", 10, 10, 0, 0, nan, 0, 0},
        {"inverted in y only does nothing", 0, 10, 100, 0, nan, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.scalePixelToMeter = 1.0;
        g.screenMinX = 0;
        g.screenMinY = 0;
        geoNavigation_zoomToExtent(g, c.xl, c.yl, c.xh, c.yh);
        // A NaN scale number marks the cases where the view must stay exactly as set above: a NaN
        // coordinate, or a box with xl > xh or yl > yh.
        if (std::isnan(c.expectScaleNumber)) {
            EXPECT_EQ(g.scalePixelToMeter, 1.0);
            EXPECT_EQ(g.screenMinX, 0.0);
            EXPECT_EQ(g.screenMinY, 0.0);
            continue;
        }
        EXPECT_NEAR(geoNavigation_getScale(g), c.expectScaleNumber, 1e-6);
        double cx = 0, cy = 0;
        centre(cx, cy);
        EXPECT_NEAR(cx, c.cx, 1e-6);
        EXPECT_NEAR(cy, c.cy, 1e-6);
    }
}

TEST_F(Navigation, ZoomToExtentWithoutViewSizeLeavesTheView)
{
    // Without a view width no fit is computed and the view stays.
    g.drawScreenXH = 0;
    geoNavigation_zoomToExtent(g, 0, 0, 100, 100);
    EXPECT_EQ(g.scalePixelToMeter, 1.0);
    EXPECT_EQ(g.screenMinX, 0.0);
}

TEST_F(Navigation, ZoomToFullExtentAddsFivePercentAndSkipsHiddenLayers)
{
    geoNavigation_zoomToFullExtent(g);  // empty set: nothing
    EXPECT_EQ(g.scalePixelToMeter, 1.0);
    EXPECT_EQ(g.screenMinX, 0.0);

    const int shown = addLayer();
    addElement(shown, {{{1000, 1000}, {3000, 2000}}});
    const int hidden = addLayer();
    // Counted, the hidden layer's point at (-50000, -50000) would widen the extent far beyond the
    // shown element.
    addElement(hidden, {{{-50000, -50000}}});
    g.aLayers[size_t(hidden)].isDisplay = false;
    geoNavigation_zoomToFullExtent(g);
    // 2000 x 1000 widened to 2200 x 1100: the width decides.
    EXPECT_NEAR(g.scalePixelToMeter, 1000.0 / 2200, 1e-12);
    double cx = 0, cy = 0;
    centre(cx, cy);
    // The centre is the middle of the shown element's box: (1000 + 3000) / 2 and (1000 + 2000) /
    // 2.
    EXPECT_NEAR(cx, 2000, 1e-9);
    EXPECT_NEAR(cy, 1500, 1e-9);
}

TEST_F(Navigation, ZoomToSelection)
{
    const int li = addLayer();
    const int pointElem = addElement(li, {{{700, 800}}});
    const int line = addElement(li, {{{0, 0}, {4000, 0}}});
    const int deleted = addElement(li, {{{-9000, -9000}, {-8000, -8000}}});
    // The deleted element is also selected and must be ignored in every case.
    g.aLayers[size_t(li)].aElements[size_t(deleted)].isDeleted = true;
    g.aLayers[size_t(li)].aElements[size_t(deleted)].isSelected = true;

    geoNavigation_zoomToSelection(g);  // only a deleted element selected: nothing
    EXPECT_EQ(g.scalePixelToMeter, 1.0);
    EXPECT_EQ(g.screenMinX, 0.0);

    struct Case {
        const char* what;
        std::vector<int> selected;
        double minQuery;
        double expectScale;
        double cx, cy;
    };
    const Case cases[] = {
        {"single point gives a 10 x 10 window", {pointElem}, 1, 100, 700, 800},
        {"single point then at least minQueryZoomScale", {pointElem}, 100, 30, 700, 800},
        {"flat line widened in y only", {line}, 100, 0.25, 2000, 0},
        {"union of both", {pointElem, line}, 100, 0.25, 2000, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with nothing selected and at 1 pixel per unit.
        geoNavigation_clearSelection(g);
        for (int e : c.selected) g.aLayers[size_t(li)].aElements[size_t(e)].isSelected = true;
        g.minQueryZoomScale = c.minQuery;
        g.scalePixelToMeter = 1.0;
        geoNavigation_zoomToSelection(g);
        EXPECT_NEAR(g.scalePixelToMeter, c.expectScale, 1e-9);
        double cx = 0, cy = 0;
        centre(cx, cy);
        EXPECT_NEAR(cx, c.cx, 1e-9);
        EXPECT_NEAR(cy, c.cy, 1e-9);
    }
}

TEST_F(Navigation, SelectionCountAndClear)
{
    const int a = addLayer();
    const int b = addLayer();
    for (int i = 0; i < 3; ++i) addElement(a, {{{double(i), 0}}});
    addElement(b, {{{5, 5}}});
    g.aLayers[size_t(a)].aElements[0].isSelected = true;
    g.aLayers[size_t(a)].aElements[2].isSelected = true;
    g.aLayers[size_t(b)].aElements[0].isSelected = true;
    // A spare entry beyond elementCount is not counted but is cleared.
    TLayer& la = g.aLayers[size_t(a)];
    // ASSERT guards the write to the spare entry: aElements must hold more entries than
    // elementCount.
    ASSERT_GT(la.aElements.size(), size_t(la.elementCount));
    la.aElements[size_t(la.elementCount)].isSelected = true;
    // Three: elements 0 and 2 of layer a and element 0 of layer b.
    EXPECT_EQ(geoNavigation_countSelected(g), 3);
    geoNavigation_clearSelection(g);
    EXPECT_EQ(geoNavigation_countSelected(g), 0);
    EXPECT_FALSE(la.aElements[size_t(la.elementCount)].isSelected);
}

TEST_F(Navigation, FindElementByValue)
{
    const int li = addLayer();
    addElement(li, {{{0, 0}}}, "Alpha");
    const int second = addElement(li, {{{0, 0}}}, "Beta");
    const int third = addElement(li, {{{0, 0}}}, "Beta");
    // The first "Beta" is deleted, so the search for "Beta" must go on to the third element.
    g.aLayers[size_t(li)].aElements[size_t(second)].isDeleted = true;
    struct Case {
        int layer;
        QString col;
        QString value;
        int expect;
    };
    const Case cases[] = {
        {li, "NAME", "Beta", third},   // column folded, deleted element skipped
        {li, "name", "beta", -1},      // value compared case-sensitively
        {li, "name", "Alpha", 0},
        {li, "missing", "Alpha", -1},  // missing column
        {li + 5, "name", "Alpha", -1}, // bad layer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.col + "=" + c.value).toStdString());
        // Each kind of miss returns -1.
        EXPECT_EQ(geoNavigation_findElementByValue(g, c.layer, c.col, c.value), c.expect);
    }
}

TEST_F(Navigation, PickPrefersPointsAndUsesStrictTolerance)
{
    const int lines = addLayer();
    const int line = addElement(lines, {{{0, 0}, {100, 0}}});
    const int points = addLayer();
    const int point = addElement(points, {{{50, 3}}});
    const int farPoint = addElement(points, {{{90, 50}}});
    (void)farPoint;

    struct Case {
        const char* what;
        double x, y, tolerance;
        int expectLayer, expectElem;
    };
    // The tolerance is strict, so a distance equal to it does not count. At (50, 1) the point is 2
    // away and the line only 1, yet the point wins; at (50, 0) with tolerance 3 the point is
    // exactly 3 away, leaving the line at 0; past the line's end the distance is taken to its end
    // point, so 102 is 2 from (100, 0).
    const Case cases[] = {
        {"point wins over a nearer line", 50, 1, 5, points, point},
        {"line alone within tolerance", 20, 1, 5, lines, line},
        {"exactly at the tolerance from the point finds the line", 50, 0, 3, lines, line},
        {"exactly at the tolerance from the point finds nothing", 50, 8, 5, -1, -1},
        {"exactly the tolerance beyond the line's end finds nothing", 102, 0, 2, -1, -1},
        {"just inside the tolerance beyond the line's end", 101.9, 0, 2, lines, line},
        {"just inside the tolerance beside the line", 20, 1.9, 2, lines, line},
        {"beyond the line's end", 110, 0, 5, -1, -1},
        {"near the far point", 90, 49, 2, points, farPoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The outputs start at 7 so the test sees them written as -1 and -1 after a miss.
        int li = 7, ei = 7;
        const bool found = geoNavigation_pickElement(g, c.x, c.y, c.tolerance, false, li, ei);
        EXPECT_EQ(found, c.expectLayer >= 0);
        EXPECT_EQ(li, c.expectLayer);
        EXPECT_EQ(ei, c.expectElem);
    }
}

TEST_F(Navigation, PickTiesKeepTheEarlierLayerAndSkipsHiddenElements)
{
    const int first = addLayer();
    const int second = addLayer();
    addElement(first, {{{10, 10}}});
    addElement(second, {{{10, 10}}});
    // Both points are 1 from (10, 11); on that tie the earlier layer is kept.
    int li = -1, ei = -1;
    ASSERT_TRUE(geoNavigation_pickElement(g, 10, 11, 5, false, li, ei));
    EXPECT_EQ(li, first);

    struct Case {
        const char* what;
        void (*change)(TGeoSet&, int);
        bool onlySelectable;
        int expectLayer;
    };
    // Each case takes the first layer's point out of reach in one way and expects the second
    // layer. Not selectable, and maxScale 100 below the view's scale number 3000, exclude the
    // layer only when onlySelectable is true.
    const Case cases[] = {
        {"element not displayed", [](TGeoSet& s, int l) { s.aLayers[size_t(l)].aElements[0].isDisplay = false; }, false,
         second},
        {"element deleted", [](TGeoSet& s, int l) { s.aLayers[size_t(l)].aElements[0].isDeleted = true; }, false, second},
        {"layer hidden", [](TGeoSet& s, int l) { s.aLayers[size_t(l)].isDisplay = false; }, false, second},
        {"layer not selectable, only selectable", [](TGeoSet& s, int l) { s.aLayers[size_t(l)].isSelectable = false; },
         true, second},
        {"layer not selectable, all layers", [](TGeoSet& s, int l) { s.aLayers[size_t(l)].isSelectable = false; },
         false, first},
        {"out of scale range, only selectable", [](TGeoSet& s, int l) { s.aLayers[size_t(l)].maxScale = 100; }, true,
         second},
        {"out of scale range, all layers", [](TGeoSet& s, int l) { s.aLayers[size_t(l)].maxScale = 100; }, false,
         first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first layer is copied and restored around each case so the changes do not add up.
        TLayer saved = g.aLayers[size_t(first)];
        c.change(g, first);
        li = ei = -1;
        ASSERT_TRUE(geoNavigation_pickElement(g, 10, 11, 5, c.onlySelectable, li, ei));
        EXPECT_EQ(li, c.expectLayer);
        EXPECT_EQ(ei, 0);
        g.aLayers[size_t(first)] = saved;
    }
}

TEST_F(Navigation, PickSkipsDisabledCadLayers)
{
    const int li = addLayer();
    g.aLayers[size_t(li)].cadLayerColIdx = 1;
    addElement(li, {{{10, 10}}}, "a", "Walls");
    const int other = addElement(li, {{{10, 12}}}, "b", "Doors");
    // The disabled names are compared regardless of case: "WALLS" excludes the element whose
    // cadlayer is "Walls", so the pick at (10, 10) falls to the element 2 away on "Doors".
    g.slListDisabledCADLayerNames.add("WALLS");
    int l = -1, e = -1;
    ASSERT_TRUE(geoNavigation_pickElement(g, 10, 10, 5, false, l, e));
    EXPECT_EQ(e, other);
}

TEST_F(Navigation, NearestPointOnElementStaysWithinParts)
{
    const int li = addLayer();
    // Two parts: (0,0)-(10,0) and (20,0)-(20,10). No segment joins (10,0) to (20,0).
    const int e = addElement(li, {{{0, 0}, {10, 0}}, {{20, 0}, {20, 10}}});
    // single holds one point; empty is added with no points at all.
    const int single = addElement(li, {{{5, 5}}});
    const int empty = geoData_addElement(g, li, false, 10);
    // Segment results are point indexes from the element's startPointIndex; the second part's
    // segment starts at start + 2.
    const int start = g.aLayers[size_t(li)].aElements[size_t(e)].startPointIndex;
    const int singleStart = g.aLayers[size_t(li)].aElements[size_t(single)].startPointIndex;

    struct Case {
        const char* what;
        int elem;
        double x, y;
        double distance, along, footX, footY;
        int segment;
    };
    // along adds the lengths of the parts only: at (16, 1) the foot (20, 1) is 4 away, nearer than
    // (10, 0) at about 6.1, and along is 10 + 1 = 11; at (23, 6) it is 10 + 6 = 16; at (20, 14)
    // the foot is the end (20, 10), along 20. Without points the distance is 1e16, the foot is the
    // query point and segment -1.
    const Case cases[] = {
        {"on the first part", e, 4, 3, 3, 4, 4, 0, start},
        {"before the start", e, -3, 4, 5, 0, 0, 0, start},
        {"over the gap, nearer the second part", e, 16, 1, 4, 11, 20, 1, start + 2},
        {"over the gap, nearer the first part", e, 13, -1, std::hypot(3, 1), 10, 10, 0, start},
        {"beside the second part counts the first part's length only", e, 23, 6, 3, 16, 20, 6, start + 2},
        {"beyond the end", e, 20, 14, 4, 20, 20, 10, start + 2},
        {"single point", single, 8, 9, 5, 0, 5, 5, singleStart},
        {"no points", empty, 8, 9, 1e16, 0, 8, 9, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double distance = 0, along = 0, fx = 0, fy = 0;
        int segment = 0;
        geoNavigation_getNearestPointOnElement(g, li, c.elem, c.x, c.y, distance, along, fx, fy, segment);
        EXPECT_NEAR(distance, c.distance, 1e-9);
        EXPECT_NEAR(along, c.along, 1e-9);
        EXPECT_NEAR(fx, c.footX, 1e-9);
        EXPECT_NEAR(fy, c.footY, 1e-9);
        EXPECT_EQ(segment, c.segment);
    }
    double distance = 0, along = 0, fx = 0, fy = 0;
    int segment = 0;
    // A layer index past the end gives the same empty result: segment -1 and distance 1e16.
    geoNavigation_getNearestPointOnElement(g, li + 3, 0, 1, 2, distance, along, fx, fy, segment);
    EXPECT_EQ(segment, -1);
    EXPECT_EQ(distance, 1e16);
}

TEST_F(Navigation, NearestPointOnASlantedSegment)
{
    const int li = addLayer();
    const int e = addElement(li, {{{0, 0}, {3, 4}, {3, 10}}});
    double distance = 0, along = 0, fx = 0, fy = 0;
    int segment = 0;
    // (-1, 2) projects onto the first segment at t = (-3 + 8) / 25 = 0.2: foot (0.6, 0.8), distance 2.
    geoNavigation_getNearestPointOnElement(g, li, e, -1, 2, distance, along, fx, fy, segment);
    EXPECT_NEAR(fx, 0.6, 1e-9);
    EXPECT_NEAR(fy, 0.8, 1e-9);
    // along is the distance from (0, 0) to the foot (0.6, 0.8), which is 1.
    EXPECT_NEAR(along, 1.0, 1e-9);
    EXPECT_NEAR(distance, 2.0, 1e-9);
    EXPECT_EQ(segment, g.aLayers[size_t(li)].aElements[size_t(e)].startPointIndex);
}

// Picking, nearest point and zoom steps in the forms the import wizard, the file readers and the print-out call.
TEST_F(Navigation, PickWithTheIndexesFirstPrefersPointsAndHonoursSelectableLayers)
{
    const int lines = addLayer();
    addElement(lines, {{{0, 0}, {100, 0}}});
    const int points = addLayer();
    addElement(points, {{{90, 50}}});
    const int point = addElement(points, {{{50, 3}}});
    struct Case {
        const char* what;
        double x, y, tolerance;
        bool pointsSelectable, onlySelectable;
        int layer, elem;
    };
    // The line layer is never selectable here, yet without onlySelectable it is still found. The
    // point (50, 3) is element 1 of its layer, after (90, 50).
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
        int layer = 7, elem = 7;
        // This overload takes the output indexes before the position and tolerance, and the
        // only-selectable flag last; the outputs start at 7 and must read -1 after a miss.
        EXPECT_EQ(geoNavigation_pickElement(g, layer, elem, c.x, c.y, c.tolerance, c.onlySelectable), c.layer >= 0);
        EXPECT_EQ(layer, c.layer);
        EXPECT_EQ(elem, c.elem);
    }
}

TEST_F(Navigation, NearestPointWithTheDistanceAlongLastFillsEveryResult)
{
    const int l = addLayer();
    const int e = addElement(l, {{{0, 0}, {10, 0}, {10, 10}}});
    const int start = g.aLayers[size_t(l)].aElements[size_t(e)].startPointIndex;
    double distance = 0, footX = 0, footY = 0, along = 0;
    int segment = -7;
    // This overload takes the distance along last. (12, 4) is nearest the second segment (10,
    // 0)-(10, 10): foot (10, 4), distance 2, along 10 + 4 = 14, segment start + 1.
    geoNavigation_getNearestPointOnElement(g, l, e, 12, 4, distance, footX, footY, segment, along);
    EXPECT_DOUBLE_EQ(distance, 2);
    EXPECT_DOUBLE_EQ(footX, 10);
    EXPECT_DOUBLE_EQ(footY, 4);
    EXPECT_EQ(segment, start + 1);
    EXPECT_DOUBLE_EQ(along, 14);
}

TEST_F(Navigation, ZoomInWithASecondNumberZoomsByTheFactorAlone)
{
    for (double second : {0.0, 1.0, 2500.0, -3.0}) {
        SCOPED_TRACE(second);
        // SetUp resets the view for each value.
        SetUp();
        // Whatever the second number, from 1 pixel per unit the factor 2 gives 2 and the centre
        // stays at (500, 500).
        geoNavigation_zoomIn(g, 2, second);
        EXPECT_DOUBLE_EQ(g.scalePixelToMeter, 2);
        double cx = 0, cy = 0;
        centre(cx, cy);
        EXPECT_DOUBLE_EQ(cx, 500);
        EXPECT_DOUBLE_EQ(cy, 500);
    }
}

TEST_F(Navigation, ZoomAtScreenPointWithTheCallersCapStopsAtItAndKeepsThePoint)
{
    struct Case {
        const char* what;
        double scale, factor, limit;
        double expect;
    };
    // limit takes the place of the usual cap: 100 * 2 = 200 stays below 1000 but stops at 150, and
    // a limit of 5000 lets 2000 * 2 reach 4000. A limit of 0 leaves the scale at 100. A factor of
    // 0.5 still stops at the smallest scale, and a scale already below it keeps it.
    const Case cases[] = {
        {"below the cap", 100, 2, 1000, 200},
        {"capped", 100, 2, 150, 150},
        {"a cap above the usual one", 2000, 2, 5000, 4000},
        {"the usual cap", 2000, 2, geoNavigation_maxPixelPerUnit, 2500},
        {"no cap: unchanged", 100, 2, 0, 100},
        {"zooming out stops at the smallest scale", 3.1e-6, 0.5, 2500, geoNavigation_minPixelPerUnit},
        {"zooming out below the smallest scale leaves it", 1e-7, 0.5, 2500, 1e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        g.scalePixelToMeter = c.scale;
        double wx = 0, wy = 0;
        // The world point under pixel (300, 700) must stay under it after the zoom, also where the
        // scale is capped or left unchanged.
        geoGraphics_screenToWorld(g, 300, 700, wx, wy);
        geoNavigation_zoomAtScreenPoint(g, 300, 700, c.factor, c.limit);
        EXPECT_DOUBLE_EQ(g.scalePixelToMeter, c.expect);
        double x = 0, y = 0;
        geoGraphics_screenToWorld(g, 300, 700, x, y);
        EXPECT_NEAR(x, wx, 1e-9);
        EXPECT_NEAR(y, wy, 1e-9);
    }
}
