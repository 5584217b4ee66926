// Element geometry in the layer's flat point array.

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "geodata/geodata.h"
#include "geodata_testutil.h"
#include "tests/support/testsupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A fresh set initialised by geoData_initGeoSet, returned by value so each test starts from its
// own.
TGeoSet makeSet()
{
    TGeoSet g;
    geoData_initGeoSet(g);
    return g;
}

// A line layer with `elements` elements and no geometry.
int lineLayer(TGeoSet& g, int elements)
{
    const int l = addLayerWithColumns(g, QStringLiteral("lines"), {QStringLiteral("id")});
    g.aLayers[size_t(l)].graphicType = gtLine;
    for (int i = 0; i < elements; ++i) geoData_addElement(g, l, false, 100);
    return l;
}

// Every point gets the same part seq, which is enough for straight test lines.
TPntArray line(std::initializer_list<std::pair<double, double>> xy, int seq = 0)
{
    TPntArray pts;
    for (auto [x, y] : xy) pts.push_back(pnt(x, y, seq));
    return pts;
}

// Report lines of geoData_checkLayer after its header line.
QStringList problems(const TGeoSet& g, int l)
{
    TStringList report;
    geoData_checkLayer(g, l, report);
    QStringList lines = report.items();
    // Drops the header only when it is there, so a report that starts with an error line keeps
    // that line.
    if (!lines.isEmpty() && lines.first().startsWith(QStringLiteral("CHECK TABLE"))) lines.removeFirst();
    return lines;
}

std::vector<std::pair<double, double>> coords(const TPntArray& pts)
{
    // Only x and y, so comparisons ignore z, flags and element index.
    std::vector<std::pair<double, double>> r;
    for (const TPnt& p : pts) r.emplace_back(p.x, p.y);
    return r;
}

std::vector<int> seqs(const TPntArray& pts)
{
    // Part numbers in point order.
    std::vector<int> r;
    for (const TPnt& p : pts) r.push_back(p.seqIndex);
    return r;
}

} // namespace

TEST(GeoDataPoints, ShorterGeometryIsWrittenInPlace)
{
    // Five points then three: the element keeps its start, and its run shrinks to three slots. The
    // two freed slots get elemIndex -1, and the neighbour element keeps its points.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 2);
    geoData_setElemPoints(g, l, 0, line({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}), true);
    geoData_setElemPoints(g, l, 1, line({{9, 9}, {9, 8}}), true);
    const TLayer& layer = g.aLayers[size_t(l)];
    const int start = layer.aElements[0].startPointIndex;
    geoData_setElemPoints(g, l, 0, line({{5, 5}, {6, 6}, {7, 7}}), true);
    EXPECT_EQ(layer.aElements[0].startPointIndex, start);
    EXPECT_EQ(layer.aElements[0].endPointIndex, start + 2);
    EXPECT_EQ(layer.aPoints[size_t(start + 3)].elemIndex, -1);
    EXPECT_EQ(layer.aPoints[size_t(start + 4)].elemIndex, -1);
    EXPECT_EQ(coords(geoData_getElemPoints(g, l, 0)), (std::vector<std::pair<double, double>>{{5, 5}, {6, 6}, {7, 7}}));
    EXPECT_EQ(coords(geoData_getElemPoints(g, l, 1)), (std::vector<std::pair<double, double>>{{9, 9}, {9, 8}}));
    EXPECT_TRUE(problems(g, l).isEmpty());
    // A longer geometry moves to the end; the old run is freed.
    geoData_setElemPoints(g, l, 0, line({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}), false);
    // Landing behind element 1's run shows the longer geometry was placed after every used slot.
    EXPECT_GT(layer.aElements[0].startPointIndex, layer.aElements[1].endPointIndex);
    // The old run's first slot is marked free.
    EXPECT_EQ(layer.aPoints[size_t(start)].elemIndex, -1);
    EXPECT_TRUE(problems(g, l).isEmpty());
}

TEST(GeoDataPoints, EmptyGeometryRemovesTheRun)
{
    // Empty geometry frees the run: both indexes become -1 and the slots are marked free. Doing it
    // again on an element without geometry changes nothing.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 1);
    geoData_setElemPoints(g, l, 0, line({{0, 0}, {1, 0}}), true);
    const int start = g.aLayers[0].aElements[0].startPointIndex;
    geoData_setElemPoints(g, l, 0, {}, true);
    const TElement& e = g.aLayers[0].aElements[0];
    EXPECT_EQ(e.startPointIndex, -1);
    EXPECT_EQ(e.endPointIndex, -1);
    EXPECT_EQ(g.aLayers[0].aPoints[size_t(start)].elemIndex, -1);
    EXPECT_EQ(g.aLayers[0].aPoints[size_t(start + 1)].elemIndex, -1);
    EXPECT_TRUE(geoData_getElemPoints(g, l, 0).empty());
    geoData_setElemPoints(g, l, 0, {}, false);  // no geometry before: nothing changes
    EXPECT_EQ(e.startPointIndex, -1);
}

TEST(GeoDataPoints, PartsAreRenumberedInOrderOfAppearance)
{
    // Parts 7, 7, 3, 3, 9 become 0, 0, 1, 1, 2, numbered by order of first appearance rather than
    // by value. Arc flags and z survive the copy, and every stored point carries the element's
    // index.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 1);
    TPntArray pts = {pnt(0, 0, 7), pnt(1, 0, 7), pnt(2, 0, 3), pnt(3, 0, 3), pnt(4, 0, 9)};
    pts[1].isArcPnt = true;
    pts[2].z = 12;
    const TPntArray original = pts;
    geoData_setElemPoints(g, l, 0, pts, true);
    EXPECT_EQ(pts, original);  // the caller's array stays
    const TPntArray stored = geoData_getElemPoints(g, l, 0);
    EXPECT_EQ(seqs(stored), (std::vector<int>{0, 0, 1, 1, 2}));
    EXPECT_TRUE(stored[1].isArcPnt);
    EXPECT_EQ(stored[2].z, 12);
    for (const TPnt& p : stored) EXPECT_EQ(p.elemIndex, 0);

    geoData_setElemPointsVar(g, l, 0, pts, true);
    EXPECT_EQ(seqs(pts), (std::vector<int>{0, 0, 1, 1, 2}));  // renumbered in place
}

TEST(GeoDataPoints, AddedPointMovesTheFollowingRunUp)
{
    // Element 0 takes slots 0..1 and element 1 slots 2..3. A third point for element 0 shifts
    // element 1 up by one to 3..4, and pointCount to 5.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 3);
    geoData_addPointToElem(g, l, 0, 0, 0, false, false);
    geoData_addPointToElem(g, l, 0, 1, 0, false, false);
    geoData_addPointToElem(g, l, 1, 5, 5, false, false);
    geoData_addPointToElem(g, l, 1, 6, 5, false, false);
    const TLayer& layer = g.aLayers[0];
    EXPECT_EQ(layer.aElements[1].startPointIndex, 2);
    EXPECT_EQ(layer.pointCount, 4);
    // startNewPart true gives the added point the next part, 1.
    geoData_addPointToElem(g, l, 0, 2, 0, false, true);
    EXPECT_EQ(layer.aElements[0].endPointIndex, 2);
    EXPECT_EQ(layer.aElements[1].startPointIndex, 3);
    EXPECT_EQ(layer.aElements[1].endPointIndex, 4);
    EXPECT_EQ(layer.pointCount, 5);
    EXPECT_EQ(seqs(geoData_getElemPoints(g, l, 0)), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(coords(geoData_getElemPoints(g, l, 1)), (std::vector<std::pair<double, double>>{{5, 5}, {6, 5}}));
    // The added point's z is NaN.
    EXPECT_TRUE(std::isnan(layer.aPoints[2].z));
    EXPECT_TRUE(problems(g, l).isEmpty());

    // The first point of an element without points gets part 0, or 1 with startNewPart.
    geoData_addPointToElem(g, l, 2, 7, 7, false, true);
    EXPECT_EQ(geoData_getElemPoints(g, l, 2)[0].seqIndex, 1);
    // A second set shows a plain first point with the arc flag kept, in part 0.
    TGeoSet h = makeSet();
    const int m = lineLayer(h, 1);
    geoData_addPointToElem(h, m, 0, 7, 7, true, false);
    EXPECT_EQ(geoData_getElemPoints(h, m, 0)[0].seqIndex, 0);
    EXPECT_TRUE(geoData_getElemPoints(h, m, 0)[0].isArcPnt);
    EXPECT_EQ(h.aLayers[0].aPoints.size(), 1000u);  // grows by 1000 for an element without points
}

TEST(GeoDataPoints, PlacementNeverOverwritesOrSplitsAnotherRun)
{
    // A gap at the append position too small for the new points.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 4);
    geoData_setElemPoints(g, l, 0, line({{0, 0}, {0, 1}, {0, 2}}), true);  // slots 0..2, append position 3
    geoData_setElemPoints(g, l, 1, line({{1, 0}, {1, 1}}), false);        // after the last used slot: 3..4
    geoData_setElemPoints(g, l, 2, line({{2, 0}, {2, 1}}), false);        // 5..6
    geoData_setElemPoints(g, l, 1, {}, true);                              // slots 3..4 free again
    // Three points do not fit the two free slots 3..4 without overwriting element 2, so they go to
    // 7..9 and pointCount becomes 10.
    geoData_setElemPoints(g, l, 3, line({{3, 0}, {3, 1}, {3, 2}}), true);
    EXPECT_EQ(coords(geoData_getElemPoints(g, l, 2)), (std::vector<std::pair<double, double>>{{2, 0}, {2, 1}}));
    EXPECT_EQ(g.aLayers[0].aElements[3].startPointIndex, 7);
    EXPECT_EQ(g.aLayers[0].pointCount, 10);
    EXPECT_TRUE(problems(g, l).isEmpty());
    // A gap that is large enough is used.
    geoData_setElemPoints(g, l, 1, line({{4, 0}}), false);
    geoData_setElemPoints(g, l, 2, {}, true);
    // The append position is set back by hand to slot 3. Slots 3..6 are free after the removals,
    // so the four points fit there: start 3, pointCount 7.
    g.aLayers[0].pointCount = 3;
    geoData_setElemPoints(g, l, 1, {}, true);
    geoData_setElemPoints(g, l, 1, line({{5, 0}, {5, 1}, {5, 2}, {5, 3}}), true);
    EXPECT_EQ(g.aLayers[0].aElements[1].startPointIndex, 3);
    EXPECT_EQ(g.aLayers[0].pointCount, 7);
    EXPECT_TRUE(problems(g, l).isEmpty());
}

TEST(GeoDataPoints, AddedPointNeverLandsInsideAnotherRun)
{
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 3);
    geoData_setElemPoints(g, l, 0, line({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}), true);  // 0..4, append 5
    geoData_setElemPoints(g, l, 0, line({{0, 0}, {0, 1}}), true);                          // in place: 0..1
    geoData_setElemPoints(g, l, 1, line({{1, 0}, {1, 1}, {1, 2}, {1, 3}}), false);         // 2..5 straddles 5
    // The append position stays at 5, although element 1's run 2..5 covers it.
    EXPECT_EQ(g.aLayers[0].pointCount, 5);
    // Element 2's first point must skip the occupied slot 5 and go to 6.
    geoData_addPointToElem(g, l, 2, 2, 0, false, false);
    EXPECT_EQ(coords(geoData_getElemPoints(g, l, 1)),
              (std::vector<std::pair<double, double>>{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
    EXPECT_EQ(g.aLayers[0].aElements[2].startPointIndex, 6);
    EXPECT_TRUE(problems(g, l).isEmpty());
}

namespace {

// Adds elements the way the sequential readers fill a layer (a first load, or a reload that adds a
// file's objects again): room for all points is made with geoData_growPoints, then each element's
// points go one after the other into the slots from pointCount, which moves behind them.
void loadSequentially(TGeoSet& g, int l, const std::vector<TPntArray>& shapes)
{
    int total = 0;
    for (const TPntArray& shape : shapes) total += int(shape.size());
    // The room for all shapes is made first. ASSERT_LE then checks each shape fits, and a failure
    // there returns from this helper only.
    geoData_growPoints(g, l, total);
    TLayer& layer = g.aLayers[size_t(l)];
    for (const TPntArray& shape : shapes) {
        const int e = geoData_addElement(g, l, false, 100);
        int p = layer.pointCount;
        ASSERT_LE(size_t(p) + shape.size(), layer.aPoints.size());
        layer.aElements[size_t(e)].startPointIndex = p;
        for (TPnt pt : shape) {
            pt.elemIndex = e;
            // Each slot gets its element index directly, since the readers write slots without the
            // setters.
            layer.aPoints[size_t(p++)] = pt;
        }
        layer.aElements[size_t(e)].endPointIndex = p - 1;
        layer.pointCount = p;
    }
}

} // namespace

TEST(GeoDataPoints, ReloadAfterAGeometryEditLeavesEveryOtherElementsPoints)
{
    const std::vector<TPntArray> file = {line({{0, 0}, {0, 1}}), line({{1, 0}, {1, 1}}), line({{2, 0}, {2, 1}})};
    const struct {
        const char* what;
        std::function<void(TGeoSet&, int)> edit;
    } edits[] = {
        {"more points for the first element",
         [](TGeoSet& g, int l) { geoData_setElemPoints(g, l, 0, line({{9, 0}, {9, 1}, {9, 2}}), false); }},
        {"more points for the last element",
         [](TGeoSet& g, int l) { geoData_setElemPoints(g, l, 2, line({{9, 0}, {9, 1}, {9, 2}, {9, 3}}), false); }},
        {"geometry for an element that had none",
         [](TGeoSet& g, int l) {
             const int e = geoData_addElement(g, l, false, 100);
             geoData_setElemPoints(g, l, e, line({{9, 0}, {9, 1}}), false);
         }},
        {"a point added to the first element",
         [](TGeoSet& g, int l) { geoData_addPointToElem(g, l, 0, 9, 9, false, false); }},
        {"fewer points in place", [](TGeoSet& g, int l) { geoData_setElemPoints(g, l, 1, line({{9, 0}}), true); }},
        {"geometry removed", [](TGeoSet& g, int l) { geoData_setElemPoints(g, l, 1, {}, false); }},
    };
    for (const auto& c : edits) {
        SCOPED_TRACE(c.what);
        TGeoSet g = makeSet();
        const int l = lineLayer(g, 0);
        loadSequentially(g, l, file);
        c.edit(g, l);
        std::vector<TPntArray> before;
        // Snapshot of every element's points before the reload, for comparison afterwards.
        for (int e = 0; e < g.aLayers[0].elementCount; ++e) before.push_back(geoData_getElemPoints(g, l, e));

        loadSequentially(g, l, file);  // the reload adds the file's objects again

        const TLayer& layer = g.aLayers[0];
        ASSERT_EQ(layer.elementCount, int(before.size() + file.size()));
        for (size_t e = 0; e < before.size(); ++e)
            EXPECT_EQ(coords(geoData_getElemPoints(g, l, int(e))), coords(before[e])) << "element " << e;
        for (size_t k = 0; k < file.size(); ++k)
            EXPECT_EQ(coords(geoData_getElemPoints(g, l, int(before.size() + k))), coords(file[k]))
                << "reloaded element " << k;
        EXPECT_TRUE(problems(g, l).isEmpty()) << problems(g, l).join(u'\n').toStdString();
    }
}

TEST(GeoDataPoints, GrowingForASequentialLoadMovesTheAppendPositionBehindUsedSlots)
{
    // Element 1 was put past the append position at 2..3.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 2);
    geoData_setElemPoints(g, l, 0, line({{0, 0}, {0, 1}}), true);   // 0..1, append position 2
    geoData_setElemPoints(g, l, 1, line({{1, 0}, {1, 1}}), false);  // 2..3, append position stays
    EXPECT_EQ(g.aLayers[0].pointCount, 2);
    const size_t size = g.aLayers[0].aPoints.size();
    // Growing by 5 moves pointCount behind the last used slot 3, to 4, and adds 5 slots.
    geoData_growPoints(g, l, 5);
    EXPECT_EQ(g.aLayers[0].pointCount, 4);
    EXPECT_EQ(g.aLayers[0].aPoints.size(), size + 5);
    // Behind the last used slot it stays where it is.
    g.aLayers[0].pointCount = 6;
    geoData_growPoints(g, l, 1);
    EXPECT_EQ(g.aLayers[0].pointCount, 6);
}

TEST(GeoDataPoints, AppendedElementPointsGoToTheAppendPositionWithPartsRenumbered)
{
    // The input parts 4 and 9 become 0 and 1. The element takes slots 0..2 and pointCount follows
    // to 3.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 3);
    TLayer& layer = g.aLayers[size_t(l)];
    TPntArray first = line({{0, 0}, {0, 1}}, 4);
    const TPntArray second = line({{2, 2}}, 9);
    first.insert(first.end(), second.begin(), second.end());
    geoData_appendElementPoints(g, l, 0, first);
    EXPECT_EQ(layer.aElements[0].startPointIndex, 0);
    EXPECT_EQ(layer.aElements[0].endPointIndex, 2);
    EXPECT_EQ(seqs(geoData_getElemPoints(g, l, 0)), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(layer.pointCount, 3);
    EXPECT_GE(layer.aPoints.size(), size_t(3));
    // A run placed behind the append position by an edit is never overwritten.
    geoData_setElemPoints(g, l, 1, line({{5, 5}, {6, 6}}), false);
    const int editedStart = layer.aElements[1].startPointIndex;
    // Element 2 must land after element 1's edited run and leave that run where it is.
    geoData_appendElementPoints(g, l, 2, line({{7, 7}, {8, 8}, {9, 9}}));
    EXPECT_EQ(coords(geoData_getElemPoints(g, l, 1)), (std::vector<std::pair<double, double>>{{5, 5}, {6, 6}}));
    EXPECT_EQ(layer.aElements[1].startPointIndex, editedStart);
    EXPECT_GT(layer.aElements[2].startPointIndex, layer.aElements[1].endPointIndex);
    for (int i = layer.aElements[2].startPointIndex; i <= layer.aElements[2].endPointIndex; ++i)
        EXPECT_EQ(layer.aPoints[size_t(i)].elemIndex, 2);
    EXPECT_TRUE(problems(g, l).isEmpty()) << testtext::u8(problems(g, l).join(u'|'));
    // Nothing for an empty array or a bad index.
    geoData_appendElementPoints(g, l, 0, {});
    geoData_appendElementPoints(g, l, 7, line({{1, 1}}));
    geoData_appendElementPoints(g, 5, 0, line({{1, 1}}));
    EXPECT_EQ(layer.aElements[0].endPointIndex, 2);
}

TEST(GeoDataPoints, RandomOperationsKeepTheLayerConsistent)
{
    ModelSwitchesGuard guard;
    geoData_pointGrowBy = 7;  // small steps exercise the growth paths
    // A fixed seed makes any failing step reproducible.
    std::mt19937 rng(20240131);
    // pick(n) is uniform in 0..n−1, so pick(1) is always 0.
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };

    TGeoSet g = makeSet();
    const int l = lineLayer(g, 0);
    struct ModelElem {
        std::vector<std::pair<double, double>> xy;
        std::vector<int> seq;
        bool deleted = false;
    };
    std::vector<ModelElem> model;
    // next makes every coordinate unique, so a point in the wrong element or slot shows in the
    // comparison.
    double next = 0;

    for (int step = 0; step < 3000; ++step) {
        const int op = pick(10);
        TLayer& layer = g.aLayers[0];
        // Adds an element for op 0, and always while the model is empty, so the picks of e below
        // have a range.
        if (op == 0 || model.empty()) {
            geoData_addElement(g, l, false, pick(3));
            model.emplace_back();
        } else if (op <= 3) {
            const int e = pick(int(model.size()));
            const int n = pick(7);
            TPntArray pts;
            ModelElem m;
            // Keeps the deletion mark, so a later compaction still drops this element in the
            // model.
            m.deleted = model[size_t(e)].deleted;
            int part = 0;
            for (int k = 0; k < n; ++k) {
                if (k > 0 && pick(4) == 0) ++part;
                // Input parts are part·3 + 1 while the model expects 0, 1, 2…, because storing
                // renumbers parts in order of appearance.
                pts.push_back(pnt(next, -next, part * 3 + 1));
                m.xy.emplace_back(next, -next);
                m.seq.push_back(part);
                next += 1;
            }
            geoData_setElemPoints(g, l, e, pts, pick(2) == 0);
            model[size_t(e)] = m;
        } else if (op <= 6) {
            const int e = pick(int(model.size()));
            const bool newPart = pick(3) == 0;
            geoData_addPointToElem(g, l, e, next, next, false, newPart);
            ModelElem& m = model[size_t(e)];
            // A new point continues the last part, or opens the next one with newPart. In an empty
            // element it is part 0, or 1 with newPart.
            m.seq.push_back((m.seq.empty() ? 0 : m.seq.back()) + (newPart ? 1 : 0));
            m.xy.emplace_back(next, next);
            next += 1;
        } else if (op == 7) {
            geoData_compactPoints(g, l, pick(2) == 0);
        } else if (op == 8) {
            const int e = pick(int(model.size()));
            // Marks the element without removing it; it only leaves the model at the next
            // compaction.
            layer.aElements[size_t(e)].isDeleted = true;
            model[size_t(e)].deleted = true;
        } else {
            // Removes marked elements; the model keeps the order of the rest, as the layer's
            // indexes do.
            geoData_compactElements(g, l, pick(2) == 0);
            std::vector<ModelElem> kept;
            for (const ModelElem& m : model)
                if (!m.deleted) kept.push_back(m);
            model = kept;
        }

        ASSERT_EQ(g.aLayers[0].elementCount, int(model.size())) << "step " << step;
        const QStringList report = problems(g, l);
        ASSERT_TRUE(report.isEmpty()) << "step " << step << ": " << report.join(QStringLiteral(" | ")).toStdString();
        for (size_t e = 0; e < model.size(); ++e) {
            const TPntArray pts = geoData_getElemPoints(g, l, int(e));
            ASSERT_EQ(coords(pts), model[e].xy) << "step " << step << " element " << e;
            ASSERT_EQ(seqs(pts), model[e].seq) << "step " << step << " element " << e;
            for (const TPnt& p : pts) ASSERT_EQ(p.elemIndex, int(e));
        }
        // pointCount may never run past the array.
        ASSERT_LE(g.aLayers[0].pointCount, int(g.aLayers[0].aPoints.size()));
    }
}

TEST(GeoDataPoints, CoordinateColumnsHoldStoredCoordinatesWithoutMarking)
{
    TGeoSet g = makeSet();
    const int l = addLayerWithColumns(g, QStringLiteral("pts"), {QStringLiteral("x"), QStringLiteral("y")});
    TLayer& layer = g.aLayers[0];
    layer.graphicType = gtPoint;
    layer.pointXCoordIdx = 0;
    layer.pointYCoordIdx = 1;
    layer.isTransformEnabled = true;
    g.isTransformed = true;
    g.slLegendProperties.setText(QStringLiteral("transformation_pivotx=100\ntransformation_pivoty=100\n"
                                                "transformation_offsetx=10\ntransformation_scale=2\n"
                                                "transformation_angle=1.5707963267948966"));
    const int e = geoData_addElement(g, l, false, 1);
    // A count of 1 places the single point at the append position.
    geoData_appendPointsAtPointCount(g, l, e, 1, {pnt(110, 102)});
    const TElement& el = layer.aElements[size_t(e)];
    EXPECT_NEAR(geoData_getValue(el, 0).toDouble(), 101, 1e-9);
    EXPECT_NEAR(geoData_getValue(el, 1).toDouble(), 100, 1e-9);
    EXPECT_FALSE(el.isModified);
    EXPECT_FALSE(layer.isDataUnsaved);

    // Without the transformation the plain coordinates are written, with "." as separator.
    g.isTransformed = false;
    geoData_writeElemCoordColumns(g, l, e);
    EXPECT_EQ(geoData_getValue(el, 0), QStringLiteral("110"));
    EXPECT_FALSE(el.isModified);
    // geoData_setElemPoints also rewrites the coordinate columns, with "." as the decimal
    // separator.
    geoData_setElemPoints(g, l, e, {pnt(1.25, -3.5)}, true);
    EXPECT_EQ(geoData_getValue(el, 0), QStringLiteral("1.25"));
    EXPECT_EQ(geoData_getValue(el, 1), QStringLiteral("-3.5"));
    EXPECT_TRUE(el.isModified);  // a geometry change marks the element
    geoData_addPointToElem(g, l, e, 7.5, 8, false, false);
    EXPECT_EQ(geoData_getValue(el, 0), QStringLiteral("7.5"));  // the added point
}

TEST(GeoDataPoints, GeometryChangesMarkUnlessLoading)
{
    ModelSwitchesGuard guard;
    for (bool loading : {false, true}) {
        geoData_isLoading = loading;
        TGeoSet g = makeSet();
        const int l = lineLayer(g, 2);
        geoData_setElemPoints(g, l, 0, line({{0, 0}, {1, 1}}), true);
        geoData_addPointToElem(g, l, 1, 3, 3, false, false);
        const TLayer& layer = g.aLayers[0];
        EXPECT_EQ(layer.aElements[0].isModified, !loading);
        EXPECT_EQ(layer.aElements[1].isModified, !loading);
        EXPECT_EQ(layer.isDataUnsaved, !loading);
        EXPECT_EQ(layer.isLayerDrawRequest, !loading);
    }
}

TEST(GeoDataPoints, DrawOrderFromAColumn)
{
    TGeoSet g = makeSet();
    const int l = addLayerWithColumns(g, QStringLiteral("cad"), {QStringLiteral("caddraworder")});
    const QStringList values = {"-2", "5", "", "1", "9"};
    for (const QString& v : values) {
        const int e = addElementWithValues(g, l, {v});
        geoData_setElemPoints(g, l, e, {pnt(e, e)}, true);
    }
    g.aLayers[0].aElements[3].isDeleted = true;           // left out
    geoData_setElemPoints(g, l, 4, {}, true);              // no geometry: left out
    geoData_buildDrawOrder(g, l, 0);
    EXPECT_EQ(g.aLayers[0].aElementDrawOrderIndexies, (std::vector<int>{0, 2, 1}));
    // Without negative values the texts are padded as they are.
    geoData_setValue(g.aLayers[0].aElements[0], 0, QStringLiteral("10"));
    geoData_buildDrawOrder(g, l, 0);
    // With "10", "5" and "" the order becomes 2, 1, 0.
    EXPECT_EQ(g.aLayers[0].aElementDrawOrderIndexies, (std::vector<int>{2, 1, 0}));
}

TEST(GeoDataPoints, RotationModesRoundTrip)
{
    TGeoSet g = makeSet();
    const int l = addLayerWithColumns(g, QStringLiteral("pts"), {QStringLiteral("rot")});
    TLayer& layer = g.aLayers[0];
    layer.pointRotColIdx = 0;
    const int e = addElementWithValues(g, l, {QString()});
    // An empty column value reads as rotation 0.
    EXPECT_EQ(geoData_getPointRotation(g, l, e), 0);  // empty value
    for (int mode : {0, 1, 2, 3, 4, 9}) {
        layer.pointRotMode = mode;
        for (double r : {0.0, kPi / 2, 1.0, -0.75, 5.5}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " radians " << r);
            geoData_setPointRotation(g, l, e, r);
            EXPECT_NEAR(layer.aElements[0].pointRot, r * 180 / kPi, 1e-9);
            EXPECT_NEAR(geoData_getPointRotation(g, l, e), r, 1e-12);
        }
    }
    layer.pointRotMode = 3;
    geoData_setPointRotation(g, l, e, 0);
    EXPECT_EQ(geoData_getValue(layer.aElements[0], 0), QStringLiteral("450"));
    layer.pointRotMode = 1;
    geoData_setPointRotation(g, l, e, kPi / 2);
    EXPECT_EQ(geoData_getValue(layer.aElements[0], 0), QStringLiteral("1.5707963267949"));
    layer.pointRotMode = 2;
    geoData_setValue(layer.aElements[0], 0, QStringLiteral("400"));  // gon clockwise from north
    EXPECT_NEAR(geoData_getPointRotation(g, l, e), kPi / 2, 1e-12);
    // Without a rotation column, reads give 0 and writes leave the column untouched.
    layer.pointRotColIdx = -1;
    EXPECT_EQ(geoData_getPointRotation(g, l, e), 0);
    geoData_setPointRotation(g, l, e, 1);  // no column: nothing
    EXPECT_EQ(geoData_getValue(layer.aElements[0], 0), QStringLiteral("400"));
}

TEST(GeoDataPoints, ArcFlagsThatCannotStandAreCleared)
{
    struct Case {
        const char* name;
        TPntArray pts;
        std::vector<bool> expected;
    };
    auto arc = [](double x, double y, int seq = 0) { return pnt(x, y, seq, true); };
    const Case cases[] = {
        {"good arc kept", {pnt(0, 0), arc(1, 1), pnt(2, 0)}, {false, true, false}},
        {"end points", {arc(0, 0), arc(1, 1), arc(2, 0)}, {false, true, false}},
        {"straight neighbours", {pnt(0, 0), arc(1, 0.001), pnt(2, 0)}, {false, false, false}},
        {"arc after arc", {pnt(0, 0), arc(1, 1), arc(2, 1.2), pnt(3, 0)}, {false, true, false, false}},
        {"part change", {pnt(0, 0), arc(1, 1), arc(2, 0, 1), arc(3, 1, 1), pnt(4, 0, 1)}, {false, false, false, true, false}},
        {"leg longer than chord", {pnt(0, 0), arc(-1, 1), pnt(0.5, 0)}, {false, false, false}},
        {"leg ratio 1:100", {pnt(0, 0), arc(0.01, 0.01), pnt(1.5, 0)}, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet g = makeSet();
        const int l = lineLayer(g, 1);
        geoData_setElemPoints(g, l, 0, c.pts, true);
        g.aLayers[0].aElements[0].isModified = false;
        geoData_cleanArcFlags(g, l, 0);
        const TPntArray stored = geoData_getElemPoints(g, l, 0);
        std::vector<bool> flags;
        for (const TPnt& p : stored) flags.push_back(p.isArcPnt);
        EXPECT_EQ(flags, c.expected);
    }
}

TEST(GeoDataPoints, CompactElementsResetsSparesAndRelinksPoints)
{
    // Deleting element 1 and compacting shifts elements 2 and 3 down and frees element 1's slots.
    // The draw order {3, 1, 0, 2} loses 1 and is renumbered to {2, 0, 1}, and the spare entries
    // behind the count are reset.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 0);
    for (int i = 0; i < 4; ++i) {
        const int e = addElementWithValues(g, l, {QString::number(i)});
        geoData_setElemPoints(g, l, e, line({{double(i), 0}, {double(i), 1}}), true);
    }
    TLayer& layer = g.aLayers[0];
    layer.aElements[1].isDeleted = true;
    layer.aElements[1].labelString = QStringLiteral("gone");
    layer.aElementDrawOrderIndexies = {3, 1, 0, 2};
    const int removedStart = layer.aElements[1].startPointIndex;
    geoData_compactElements(g, l, false);
    EXPECT_EQ(layer.elementCount, 3);
    EXPECT_EQ(geoData_getValue(layer.aElements[1], 0), QStringLiteral("2"));
    EXPECT_EQ(coords(geoData_getElemPoints(g, l, 2)), (std::vector<std::pair<double, double>>{{3, 0}, {3, 1}}));
    EXPECT_EQ(layer.aPoints[size_t(removedStart)].elemIndex, -1);
    EXPECT_EQ(layer.aElementDrawOrderIndexies, (std::vector<int>{2, 0, 1}));
    for (size_t k = 3; k < layer.aElements.size(); ++k) {
        const TElement& spare = layer.aElements[k];
        EXPECT_TRUE(spare.isDeleted);
        EXPECT_TRUE(spare.sColumnValues.isEmpty());
        EXPECT_TRUE(spare.labelString.isEmpty());
        EXPECT_EQ(spare.startPointIndex, -1);
    }
    EXPECT_TRUE(problems(g, l).isEmpty());
    // true also trims the spare entries, leaving three.
    geoData_compactElements(g, l, true);
    EXPECT_EQ(layer.aElements.size(), 3u);

    // A CAD layer with a "caddraworder" column gets its order rebuilt.
    geoData_addColumn(layer, QStringLiteral("caddraworder"), QString());
    layer.isCadLayer = true;
    // The values 3, 1 and 2 give the order 1, 2, 0.
    geoData_setValue(layer.aElements[0], 1, QStringLiteral("3"));
    geoData_setValue(layer.aElements[1], 1, QStringLiteral("1"));
    geoData_setValue(layer.aElements[2], 1, QStringLiteral("2"));
    geoData_compactElements(g, l, false);
    EXPECT_EQ(layer.aElementDrawOrderIndexies, (std::vector<int>{1, 2, 0}));
}

TEST(GeoDataPoints, CompactPointsRemovesFreeSlots)
{
    // Element 0 shrinks from 3 slots to 1, leaving slots 1..2 free. Compaction moves element 1 to
    // slot 1 and element 2 to slots 2..3, with pointCount 4. Without trimming the 1000-slot array
    // stays; with it, the array shrinks to 4.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 3);
    geoData_setElemPoints(g, l, 0, line({{0, 0}, {0, 1}, {0, 2}}), true);
    geoData_setElemPoints(g, l, 1, line({{1, 0}}), true);
    geoData_setElemPoints(g, l, 2, line({{2, 0}, {2, 1}}), true);
    geoData_setElemPoints(g, l, 0, line({{5, 5}}), true);  // frees two slots
    geoData_compactPoints(g, l, false);
    const TLayer& layer = g.aLayers[0];
    EXPECT_EQ(layer.pointCount, 4);
    EXPECT_EQ(layer.aElements[1].startPointIndex, 1);
    EXPECT_EQ(layer.aElements[2].startPointIndex, 2);
    EXPECT_EQ(layer.aElements[2].endPointIndex, 3);
    EXPECT_EQ(layer.aPoints.size(), 1000u);
    EXPECT_EQ(layer.aPoints[4].elemIndex, -1);
    geoData_compactPoints(g, l, true);
    EXPECT_EQ(layer.aPoints.size(), 4u);
    EXPECT_TRUE(problems(g, l).isEmpty());
}

TEST(GeoDataPoints, CheckLayerReportsBrokenRanges)
{
    // Each corrupted index yields its own report line with the texts shown: a run length that
    // disagrees with its slots, an end beyond the array, and a slot naming a missing element.
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 2);
    geoData_setElemPoints(g, l, 0, line({{0, 0}, {0, 1}, {0, 2}}), true);
    geoData_setElemPoints(g, l, 1, line({{1, 0}}), true);
    TLayer& layer = g.aLayers[0];
    layer.aElements[0].endPointIndex = 1;        // run is three slots long
    layer.aElements[1].endPointIndex = 5000;     // beyond the array
    layer.aPoints[10].elemIndex = 7;             // slot of an element that does not exist
    const QStringList report = problems(g, l);
    EXPECT_TRUE(report.contains(QStringLiteral("elem 0: index err start=0 end=1 count=3")));
    EXPECT_TRUE(report.contains(QStringLiteral("point 2: endPointIndex=1 for elemidx=0 is different from point array index.")));
    EXPECT_TRUE(report.contains(QStringLiteral("elem 1: index end=5000 higher than count=1000")));
    EXPECT_TRUE(report.contains(QStringLiteral("point 10: index elemidx=7 higher than array count=2")));
    TStringList header;
    geoData_checkLayer(g, l, header);
    EXPECT_EQ(header[0], QStringLiteral("CHECK TABLE 'lines'"));
    TStringList bad;
    // An invalid layer index yields only the exception line, with no header.
    geoData_checkLayer(g, 4, bad);
    EXPECT_EQ(bad.items(), QStringList{QStringLiteral("Exception! layerIndex=4 elemidx=-1")});
}

TEST(GeoDataPoints, BadIndexesAreHarmless)
{
    TraceRecorder trace;
    TGeoSet g = makeSet();
    const int l = lineLayer(g, 1);
    geoData_addPointToElem(g, l, 500, 1, 1, false, false);
    EXPECT_TRUE(trace.contains(QString(), QStringLiteral("Exception! layerIndex=0 elemidx=500")));
    geoData_addPointToElem(g, 2, 0, 1, 1, false, false);
    EXPECT_TRUE(trace.contains(QString(), QStringLiteral("Exception! layerIndex=2 elemidx=0")));
    EXPECT_TRUE(g.aLayers[0].aPoints.empty());
    // A spare entry has no geometry.
    EXPECT_TRUE(geoData_getElemPoints(g, l, 7).empty());
    EXPECT_EQ(geoData_getElemLength(g, l, 7), 0);

    geoData_setElemPoints(g, 3, 0, line({{1, 1}}), true);
    geoData_appendPointsAtPointCount(g, l, 0, 5, line({{1, 1}}));  // count beyond the array given
    EXPECT_EQ(g.aLayers[0].aElements[0].startPointIndex, 0);
    EXPECT_EQ(g.aLayers[0].aElements[0].endPointIndex, 0);
    geoData_growPoints(g, l, 10);
    geoData_growPoints(g, l, -3);
    // A negative growth is among the calls expected to leave the array at 1010 slots.
    EXPECT_EQ(g.aLayers[0].aPoints.size(), 1010u);
    geoData_cleanArcFlags(g, l, 9);
    geoData_compactPoints(g, 9, true);
    g.aLayers[0].aElements[0].endPointIndex = 99999;  // a range beyond the array reads what exists
    EXPECT_EQ(geoData_getElemPoints(g, l, 0).size(), g.aLayers[0].aPoints.size());
    g.aLayers[0].aElements[0].startPointIndex = 5000;  // a start beyond the array: no geometry
    EXPECT_TRUE(geoData_getElemPoints(g, l, 0).empty());
}
