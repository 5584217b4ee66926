// Snapping: candidate collection, the nearest-candidate search, grid rounding, alignments and the
// reversible feedback on a real image.
#include "mapview/snapping.h"
#include "mapview/geographics.h"
#include "platform/qtcanvas.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

class Snapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Snapping state is held in geoSnap_ globals, so it is initialized before and after each
        // test.
        geoSnap_initialize();
        geoData_initGeoSet(g);
        // 200 x 150 pixels at 10 pixels per unit: the window is 0..20 x 0..15.
        setView(0, 0, 200, 150, 10);
    }
    void TearDown() override { geoSnap_initialize(); }

    // The window spans w / s by h / s units from (x, y). With 200, 150 and 10 that is 20 by 15.
    void setView(double x, double y, int w, int h, double s)
    {
        g.screenMinX = x;
        g.screenMinY = y;
        g.drawScreenXH = w;
        g.drawScreenYH = h;
        g.scalePixelToMeter = s;
    }

    // Column 0 is a "cadlayer" string column; addElement stores its CAD layer name there.
    int addLayer(int graphicType, bool cad = false)
    {
        const int li = geoData_addLayer(g);
        TLayer& l = g.aLayers[size_t(li)];
        geoData_addColumn(l, "cadlayer", "string");
        l.graphicType = graphicType;
        l.isCadLayer = cad;
        return li;
    }

    // Sets the element's points from pts in order, then writes cadLayer into column 0.
    int addElement(int li, const std::vector<std::pair<double, double>>& pts, const QString& cadLayer = {})
    {
        const int e = geoData_addElement(g, li, false, 10);
        TPntArray a;
        for (auto [x, y] : pts) {
            TPnt p;
            p.x = x;
            p.y = y;
            a.push_back(p);
        }
        geoData_setElemPointsVar(g, li, e, a, false);
        geoData_setValue(g.aLayers[size_t(li)].aElements[size_t(e)], 0, cadLayer);
        return e;
    }

    TGeoSet g;
    RecordingCanvas recorder;
    GeoSnapTarget target{&recorder, false};
};

// A reference linear scan. The distance in units times s gives pixels, and it must be strictly
// below tol. Because `d < bestD` is strict, an equal distance keeps the lower index. It returns -1
// when nothing qualifies.
int bruteNearest(const std::vector<TPnt>& c, double x, double y, double s, double tol)
{
    int best = -1;
    double bestD = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        const double d = std::sqrt((c[i].x - x) * (c[i].x - x) + (c[i].y - y) * (c[i].y - y));
        if (d * s < tol && (best < 0 || d < bestD)) {
            best = int(i);
            bestD = d;
        }
    }
    return best;
}

}  // namespace

TEST_F(Snapping, VertexWithinThreePixelsIsSnappedTo)
{
    struct Case {
        const char* what;
        double dx, dy;
        bool snapped;
    };
    // At 10 pixels per unit: 0.25 gives 2.5 pixels, inside the tolerance. 0.3 gives exactly 3,
    // which fails the strict test. sqrt(0.2² + 0.15²) = 0.25 gives 2.5 pixels again.
    const Case cases[] = {
        {"0.25 units in x is 2.5 pixels", 0.25, 0, true},
        {"0.3 units in x is 3 pixels, not below the tolerance", 0.3, 0, false},
        {"0.2, 0.15 is 2.5 pixels diagonally", 0.2, 0.15, true},
        {"0.3 units in y", 0, 0.3, false},
    };
    const int li = addLayer(gtLine);
    // 8 + 0.3 - 8 is 0.3 in doubles (5.3 - 5 would be a hair less).
    addElement(li, {{8, 8}, {15, 8}});
    // The two line vertices are the only candidates; there is no grid because gridRasterSize is
    // left as SetUp made it.
    geoSnap_collectCandidates(g, target, -1);
    ASSERT_EQ(geoSnap_candidatePoints.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double x = 8 + c.dx, y = 8 + c.dy;
        geoSnap_snapPoint(g, target, -1, x, y, true, true);
        // Index 0 is the vertex at (8, 8); -1 means no vertex was taken.
        EXPECT_EQ(geoSnap_lastVertexIndex, c.snapped ? 0 : -1);
        EXPECT_DOUBLE_EQ(x, c.snapped ? 8 : 8 + c.dx);
        EXPECT_DOUBLE_EQ(y, c.snapped ? 8 : 8 + c.dy);
        // The feedback circle is remembered on the snapped candidate index, and reset to -1 on a
        // miss.
        EXPECT_EQ(geoSnap_feedback.circleIndex, c.snapped ? 0 : -1);
    }
}

TEST_F(Snapping, EqualDistancesKeepTheEarlierCandidate)
{
    const int li = addLayer(gtPoint);
    addElement(li, {{10, 5}});
    addElement(li, {{10.2, 5}});
    addElement(li, {{10, 5}});
    geoSnap_collectCandidates(g, target, -1);
    ASSERT_EQ(geoSnap_candidatePoints.size(), 3u);
    // Candidates 0 and 2 are both at (10, 5), and 10.1 lies about 0.1 from candidates 0 and 1. The
    // earlier index, 0, is expected each time.
    EXPECT_EQ(geoSnap_findNearestCandidate(g, 10.1, 5), 0);
    EXPECT_EQ(geoSnap_findNearestCandidate(g, 10.0, 5), 0);
    EXPECT_EQ(geoSnap_findNearestCandidate(g, 10.2, 5), 1);
}

TEST_F(Snapping, ShownGridRoundsWhenNoVertexIsNear)
{
    struct Case {
        double size;
        bool shown;
        double x, y, ex, ey;
    };
    // No vertices exist, so only the grid acts, even though these points lie outside the 0..20
    // window. For example, 123.4 / 0.5 = 246.8 rounds to 247, giving 123.5. Also 67.8 / 0.5 =
    // 135.6 rounds to 136, giving 68.
    const Case cases[] = {
        {10, true, 123.4, 67.8, 120, 70},
        {0.5, true, 123.4, 67.8, 123.5, 68},
        {10, true, 125, 135, 120, 140},  // halves to even
        {10, false, 123.4, 67.8, 123.4, 67.8},
        {0, true, 123.4, 67.8, 123.4, 67.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " shown " << c.shown << " at " << c.x);
        g.gridRasterSize = c.size;
        g.doShowGridRaster = c.shown;
        double x = c.x, y = c.y;
        geoSnap_snapPoint(g, target, -1, x, y, true, true);
        EXPECT_DOUBLE_EQ(x, c.ex);
        EXPECT_DOUBLE_EQ(y, c.ey);
        EXPECT_EQ(geoSnap_lastVertexIndex, -1);
    }
}

TEST_F(Snapping, NothingIsSnappedWithoutAMapImage)
{
    g.gridRasterSize = 10;
    g.doShowGridRaster = true;
    double x = 123.4, y = 67.8;
    // A default target has no canvas; even with a shown grid the point stays unchanged.
    geoSnap_snapPoint(g, GeoSnapTarget{}, -1, x, y, true, true);
    EXPECT_DOUBLE_EQ(x, 123.4);
    EXPECT_DOUBLE_EQ(y, 67.8);
}

TEST_F(Snapping, ActiveGridSnapsEveryPositionToTheNearestGridPointOrVertex)
{
    const int li = addLayer(gtPoint);
    addElement(li, {{3.3, 3.3}});
    struct Case {
        double x, y, ex, ey;
    };
    const Case cases[] = {
        {7.3, 9.1, 8, 10},     // 7 and 9 pixels away from anything but the grid
        {3.6, 3.0, 3.3, 3.3},  // the vertex is nearer than any grid point
        {19.9, 14.9, 20, 14},  // the window edge (inclusive) holds grid points; 16 is outside
    };
    // In the 0..20 by 0..15 window a 2-unit grid has 11 columns (0..20) and 8 rows (0..14). That
    // gives 88 grid points, plus the one vertex.
    g.gridRasterSize = 2;
    geoSnap_collectCandidates(g, target, -1);
    ASSERT_TRUE(geoSnap_isGridActive);
    EXPECT_EQ(geoSnap_candidatePoints.size(), 1u + 11u * 8u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        double x = c.x, y = c.y;
        // For (7.3, 9.1) the nearest point is (8, 10), at sqrt(0.49 + 0.81) ≈ 1.14 units, or 11.4
        // pixels. That is beyond 3 pixels, so the active grid must be using the larger tolerance.
        geoSnap_snapPoint(g, target, -1, x, y, true, false);
        EXPECT_DOUBLE_EQ(x, c.ex);
        EXPECT_DOUBLE_EQ(y, c.ey);
    }
    // Far outside the window the 4000-pixel tolerance still applies; beyond it nothing is found.
    EXPECT_GE(geoSnap_findNearestCandidate(g, 200, 200), 0);
    EXPECT_EQ(geoSnap_findNearestCandidate(g, 500, 8), -1);

    // A grid of less than one cell in the window is not enumerated and the tolerance stays 3 pixels.
    g.gridRasterSize = 100;
    geoSnap_collectCandidates(g, target, -1);
    EXPECT_FALSE(geoSnap_isGridActive);
    EXPECT_EQ(geoSnap_candidatePoints.size(), 1u);
    // With only the vertex at (3.3, 3.3) left, (7.3, 9.1) is far beyond 3 pixels.
    EXPECT_EQ(geoSnap_findNearestCandidate(g, 7.3, 9.1), -1);
}

TEST_F(Snapping, RotatedGridAndViewEnumerateEveryGridPointInTheWindow)
{
    addLayer(gtPoint);
    struct Case {
        double gridRotation, viewRotation, xOffset;
    };
    const Case cases[] = {{30, 0, 0}, {30, 0.4, 0.5}, {-100, -0.7, 0.25}, {0, 0.4, 0}, {0, 0, 0.5}};
    // The window is x 100..120 and y 200..215.
    setView(100, 200, 200, 150, 10);
    g.gridRasterSize = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gridRotation << " / " << c.viewRotation);
        g.gridRasterRotation = c.gridRotation;
        g.activeRotation = c.viewRotation;
        g.gridRasterXOffset = c.xOffset;
        geoSnap_collectCandidates(g, target, -1);
        // Every grid point inside the window, found by testing a wide range of grid indexes.
        double r = c.gridRotation * M_PI / 180;
        while (r < 0) r += M_PI / 2;
        while (r > M_PI / 2) r -= M_PI / 2;
        // The view rotation and offset do not move the axis-aligned window being checked. Only the
        // grid rotation and x offset enter the expected count.
        size_t expected = 0;
        for (int i = -400; i <= 400; ++i)
            for (int j = -400; j <= 400; ++j) {
                const double px = i + c.xOffset, py = j;
                const double x = px * std::cos(r) - py * std::sin(r), y = px * std::sin(r) + py * std::cos(r);
                if (x >= 100 && x <= 120 && y >= 200 && y <= 215) ++expected;
            }
        // A 20 by 15 window at a 1-unit grid holds about 300 points. The minimum guards against an
        // index range that missed the window.
        ASSERT_GT(expected, 250u);
        EXPECT_EQ(geoSnap_candidatePoints.size(), expected);
        for (const TPnt& p : geoSnap_candidatePoints) {
            EXPECT_TRUE(p.x >= 100 && p.x <= 120 && p.y >= 200 && p.y <= 215);
        }
    }
}

TEST_F(Snapping, TooManyAlignmentsSwitchAlignmentSnappingOff)
{
    struct Case {
        int segments;
        double expectX;
    };
    const Case cases[] = {{2000, 5.25}, {2001, 5.4}};
    // The view is 3000 by 3000 pixels at 1 pixel per unit, so y = 2500 is far from every vertex (y
    // 10..20). Only an x alignment can move the point.
    setView(0, 0, 3000, 3000, 1);
    const int li = addLayer(gtLine, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segments);
        TLayer& l = g.aLayers[size_t(li)];
        // Elements and points, with their counts, are cleared together before the layer is
        // rebuilt.
        l.aElements.clear();
        l.elementCount = 0;
        l.aPoints.clear();
        l.pointCount = 0;
        // Vertical segments: one x alignment each, none in y.
        for (int i = 0; i < c.segments; ++i) addElement(li, {{i + 0.25, 10}, {i + 0.25, 20}});
        geoSnap_collectCandidates(g, target, -1);
        // Up to 2000 x alignments are kept; at 2001 none are.
        EXPECT_EQ(geoSnap_xAlignments.size(), c.segments <= 2000 ? size_t(c.segments) : 0u);
        EXPECT_TRUE(geoSnap_yAlignments.empty());
        double x = 5.4, y = 2500;
        geoSnap_snapPoint(g, target, -1, x, y, true, true);
        // With alignments, 5.4 lies 0.15 pixels from the line at x = 5.25 and snaps to it. Without
        // them it stays at 5.4.
        EXPECT_DOUBLE_EQ(x, c.expectX);
        EXPECT_DOUBLE_EQ(y, 2500);
    }
}

TEST_F(Snapping, AlignmentsFollowTheLayerRule)
{
    const int line = addLayer(gtLine, true);
    addElement(line, {{5, 1}, {5, 3}});     // x alignment at (5, 2)
    addElement(line, {{1, 12}, {3, 12.1}});  // y alignment at (2, 12.05)
    const int label = addLayer(gtLabel, true);
    addElement(label, {{15, 8}});
    geoSnap_collectCandidates(g, target, -1);
    // The two line segments give one x and one y entry. The label point must account for the other
    // entry of each.
    ASSERT_EQ(geoSnap_xAlignments.size(), 2u);
    ASSERT_EQ(geoSnap_yAlignments.size(), 2u);
    struct Case {
        int layer;
        double x, y, ex, ey;
    };
    // For example, (5.2, 9) is 0.2 units, or 2 pixels, from x = 5 but far from y = 12.05, so only
    // x moves. The label rows show that a label layer uses only label entries and other layers
    // ignore them.
    const Case cases[] = {
        {-1, 5.2, 9, 5, 9},             // x only
        {-1, 8, 12.2, 8, 12.05},        // y only
        {-1, 5.1, 12.0, 5, 12.05},      // both
        {-1, 15.1, 11, 15.1, 11},       // label entries are not used without a label layer
        {label, 15.1, 11, 15, 11},      // a label layer uses only them
        {label, 5.1, 12.0, 5.1, 12.0},
        {line, 5.1, 12.0, 5, 12.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layer << ": " << c.x << ", " << c.y);
        double x = c.x, y = c.y;
        recorder.calls.clear();
        geoSnap_snapPoint(g, target, c.layer, x, y, false, true);
        EXPECT_DOUBLE_EQ(x, c.ex);
        EXPECT_DOUBLE_EQ(y, c.ey);
        // One feedback line is expected per axis that moved.
        const size_t lines = (x != c.x ? 1 : 0) + (y != c.y ? 1 : 0);
        ASSERT_EQ(recorder.callsOf("line").size(), lines);
        for (const CanvasCall& call : recorder.callsOf("line")) {
            // Lines are drawn with NotXor, so painting the same line twice restores the pixels.
            EXPECT_EQ(call.pen.mode, CanvasPenMode::NotXor);
            EXPECT_EQ(call.pen.color, geoSnap_feedbackColor);
        }
        // The remembered feedback is cleared between cases, passing a target without a canvas.
        geoSnap_eraseFeedback(g, GeoSnapTarget{}, false);
    }
}

TEST_F(Snapping, DisabledCadLayersGiveNoCandidates)
{
    struct Case {
        QString cadLayer;
        bool counted;
    };
    // Matching is case-sensitive and exact. A prefix such as "Maue" stays, and "Mauer#Zaun", made
    // of disabled names, is also dropped. An empty name stays.
    const Case cases[] = {{"Mauer", false}, {"Zaun", false}, {"mauer", true}, {"Maue", true},
                          {"Mauer#Zaun", false}, {"", true}};
    const int li = addLayer(gtPoint);
    // Column 0 is the "cadlayer" column added by addLayer.
    g.aLayers[size_t(li)].cadLayerColIdx = 0;
    g.slListDisabledCADLayerNames.append("Mauer");
    g.slListDisabledCADLayerNames.append("Zaun");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cadLayer.toStdString());
        TLayer& l = g.aLayers[size_t(li)];
        l.aElements.clear();
        l.elementCount = 0;
        l.aPoints.clear();
        l.pointCount = 0;
        addElement(li, {{2, 2}}, "Strasse");
        addElement(li, {{4, 4}}, c.cadLayer);
        addElement(li, {{6, 6}}, "Strasse");
        geoSnap_collectCandidates(g, target, -1);
        ASSERT_EQ(geoSnap_candidatePoints.size(), c.counted ? 3u : 2u);
        // The dropped point is the middle one; the order of the others is kept.
        EXPECT_DOUBLE_EQ(geoSnap_candidatePoints.back().x, 6);
    }
}

TEST_F(Snapping, BlockSnapPointsAndLabelAnchorsAreCandidates)
{
    const int li = addLayer(gtPoint, true);
    TLayer& l = g.aLayers[size_t(li)];
    geoData_addColumn(l, "block", "string");
    geoData_addColumn(l, "sx", "string");
    geoData_addColumn(l, "sy", "string");
    l.cadBlockNameColIdx = 1;
    l.cadBlockXScaleColIdx = 2;
    l.cadBlockYScaleColIdx = 3;
    l.labelPosXColIdx = 1;
    l.labelPosYColIdx = 1;
    TBlockSymbol b;
    b.blockName = "S";
    TBlockPnt sp;
    sp.x = 1;
    sp.y = 0;
    b.aBlockSnapPoints.push_back(sp);
    g.aBlockSymbols.push_back(b);
    g.generalCadBlockscale = 0.5;
    const int e = addElement(li, {{10, 5}});
    TElement& el = g.aLayers[size_t(li)].aElements[size_t(e)];
    geoData_setValue(el, 1, "S");
    geoData_setValue(el, 2, "4");
    // The y scale of -1 is used as 1. Candidates are ordered vertex, block snap point, label
    // anchor.
    geoData_setValue(el, 3, "-1");  // taken as 1
    el.pointRot = 90;
    el.labelString = "A";
    el.labelX = 12;
    el.labelY = 7;
    geoSnap_collectCandidates(g, target, -1);
    ASSERT_EQ(geoSnap_candidatePoints.size(), 3u);
    // (1, 0) turned by 90 degrees is (0, 1): x + 0.5 * 4 * 0, y + 0.5 * 1 * 1.
    EXPECT_NEAR(geoSnap_candidatePoints[1].x, 10, 1e-12);
    EXPECT_NEAR(geoSnap_candidatePoints[1].y, 5.5, 1e-12);
    EXPECT_DOUBLE_EQ(geoSnap_candidatePoints[2].x, 12);
    EXPECT_DOUBLE_EQ(geoSnap_candidatePoints[2].y, 7);

    // A label scale limit below the current scale number (300) drops the anchor.
    g.aLayers[size_t(li)].labelMaxScale = 200;
    geoSnap_collectCandidates(g, target, -1);
    // Only the vertex and the block snap point remain.
    EXPECT_EQ(geoSnap_candidatePoints.size(), 2u);
}

TEST_F(Snapping, IndexedSearchGivesTheResultOfAScanInListOrder)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> coord(0, 20);
    const int li = addLayer(gtPoint);
    // x lies on a 0.05 lattice over 0..20 and y over 0..10, so equal distances and duplicates
    // occur. The fixed seed keeps every run the same.
    for (int i = 0; i < 3000; ++i) {
        // Points on a 0.05 lattice so that equal distances occur.
        addElement(li, {{std::round(coord(rng) * 20) / 20, std::round(coord(rng) * 10) / 20}});
    }
    addElement(li, {{5, 5}});
    addElement(li, {{5, 5}});
    struct Case {
        int tolerance;
        double gridSize;
    };
    // Tolerances of 3 and 40 pixels without a grid. A 7-unit grid uses the tolerance bruteNearest
    // is given whenever geoSnap_isGridActive is set.
    const Case cases[] = {{3, 0}, {40, 0}, {3, 7}};
    std::uniform_real_distribution<double> query(-30, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tolerance);
        g.snapPixelTolerance = c.tolerance;
        g.gridRasterSize = c.gridSize;
        geoSnap_collectCandidates(g, target, -1);
        const double tol = geoSnap_isGridActive ? 4000 : c.tolerance;
        for (int k = 0; k < 2000; ++k) {
            const double x = std::round(query(rng) * 40) / 40, y = std::round(query(rng) * 40) / 40;
            ASSERT_EQ(geoSnap_findNearestCandidate(g, x, y),
                      bruteNearest(geoSnap_candidatePoints, x, y, g.scalePixelToMeter, tol))
                << x << ", " << y;
        }
        // (5, 5) may be held by lattice points as well as the two added duplicates; the lowest
        // index must win as in the scan.
        EXPECT_EQ(geoSnap_findNearestCandidate(g, 5, 5),
                  bruteNearest(geoSnap_candidatePoints, 5, 5, g.scalePixelToMeter, tol));
    }
}

TEST_F(Snapping, SecondEraseLeavesTheImageIdentical)
{
    QImage img(200, 150, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb((x * 7) & 255, (y * 13) & 255, (x ^ y) & 255));
    const QImage original = img.copy();
    QtImageCanvas canvas(&img);
    const GeoSnapTarget imageTarget{&canvas, false};
    const int line = addLayer(gtLine, true);
    addElement(line, {{5, 5}, {5, 8}});
    addElement(line, {{12, 10}, {16, 10}});
    geoSnap_collectCandidates(g, imageTarget, -1);
    struct Case {
        const char* what;
        double x, y;
    };
    // The x alignment of the first segment lies at x = 5 and the y alignment of the second at y =
    // 10, so (5.15, 10.1) draws two lines.
    const Case cases[] = {{"circle", 5.1, 5.1}, {"two alignment lines", 5.15, 10.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double x = c.x, y = c.y;
        geoSnap_snapPoint(g, imageTarget, -1, x, y, false, true);
        // suspend is called before each comparison of img.
        canvas.suspend();
        EXPECT_NE(img, original);
        x = c.x;
        y = c.y;
        geoSnap_snapPoint(g, imageTarget, -1, x, y, true, true);
        canvas.suspend();
        EXPECT_NE(img, original);
        geoSnap_eraseFeedback(g, imageTarget, true);
        canvas.suspend();
        // After the erase the image must match the original pixel for pixel.
        EXPECT_EQ(img, original);
        EXPECT_EQ(geoSnap_feedback.circleIndex, -1);
        // NaN marks that no x alignment line is remembered.
        EXPECT_TRUE(std::isnan(geoSnap_feedback.xLineX1));
    }
    // The pen mode of the canvas is given back.
    EXPECT_EQ(canvas.pen().mode, CanvasPenMode::Copy);

    // While the map is being drawn nothing is painted, and the memory is still reset.
    double x = 5.1, y = 5.1;
    geoSnap_snapPoint(g, GeoSnapTarget{&canvas, true}, -1, x, y, true, true);
    canvas.suspend();
    EXPECT_EQ(img, original);
    // The point is still snapped, although nothing is painted.
    EXPECT_DOUBLE_EQ(x, 5);
    EXPECT_EQ(geoSnap_feedback.circleIndex, -1);
}

TEST_F(Snapping, EraseAfterAViewChangeRemovesExactlyWhatWasDrawn)
{
    QImage img(200, 150, QImage::Format_RGB32);
    img.fill(qRgb(40, 80, 120));
    const QImage original = img.copy();
    QtImageCanvas canvas(&img);
    const GeoSnapTarget imageTarget{&canvas, false};
    const int line = addLayer(gtLine, true);
    addElement(line, {{5, 5}, {5, 8}});
    addElement(line, {{12, 10}, {16, 10}});
    geoSnap_collectCandidates(g, imageTarget, -1);
    double x = 5.15, y = 10.1;
    geoSnap_snapPoint(g, imageTarget, -1, x, y, false, true);
    canvas.suspend();
    ASSERT_NE(img, original);
    // The view moves between drawing and erasing. The erase must still remove the same pixels it
    // drew, not lines recomputed for the new view.
    g.screenMinX += 3;  // a pan before the erase
    geoSnap_eraseFeedback(g, imageTarget, true);
    canvas.suspend();
    EXPECT_EQ(img, original);
}

TEST_F(Snapping, ViewWithoutScaleCollectsNothing)
{
    const int li = addLayer(gtPoint);
    addElement(li, {{5, 5}});
    // A scale of 0 yields no candidates, no active grid and no match.
    g.scalePixelToMeter = 0;
    g.gridRasterSize = 1;
    geoSnap_collectCandidates(g, target, -1);
    EXPECT_TRUE(geoSnap_candidatePoints.empty());
    EXPECT_FALSE(geoSnap_isGridActive);
    EXPECT_EQ(geoSnap_findNearestCandidate(g, 5, 5), -1);
}
