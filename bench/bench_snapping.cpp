// libs: mapview
// Snapping: collecting the candidates of a view holding 500000 vertices (the upper limit), cold (the
// first collection after a zoom, with the lists released as after the start) and warm (collected again
// on the same view, the lists' memory kept); a view change of a map whose tools do not snap (it collects
// nothing); and the time of one snap as made on every mouse move, over those candidates.
// Full count: 500000 points; INSPEX_BENCH_QUICK=1 uses 5000.

#include "benchmapview.h"
#include "benchutil.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "mapview/init.h"
#include "mapview/mousetools.h"
#include "mapview/snapping.h"

#include <QGuiApplication>
#include <random>

namespace {

int count() { return bench_quick() ? 5000 : 500000; }

// One line layer of two-point elements scattered over a 1920 x 1080 view at 1 pixel per unit.
void fill(TGeoSet& g)
{
    geoData_initGeoSet(g);
    g.drawScreenXH = 1920;
    g.drawScreenYH = 1080;
    g.scalePixelToMeter = 1;
    const int li = geoData_addLayer(g);
    TLayer& l = g.aLayers[size_t(li)];
    l.graphicType = gtLine;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(0, 1920), y(0, 1080);
    const int n = count() / 2;
    l.aElements.resize(size_t(n));
    l.elementCount = n;
    l.aPoints.resize(size_t(n) * 2);
    for (int e = 0; e < n; ++e) {
        l.aElements[size_t(e)].startPointIndex = 2 * e;
        l.aElements[size_t(e)].endPointIndex = 2 * e + 1;
        for (int k = 0; k < 2; ++k) {
            TPnt& p = l.aPoints[size_t(2 * e + k)];
            p.x = x(rng);
            p.y = y(rng);
            p.elemIndex = e;
        }
    }
    l.pointCount = 2 * n;
}

// Zooms the view about its centre: every other step 1 % out and back, so that the window changes but
// still holds every vertex.
void zoomStep(TGeoSet& g, int step)
{
    const double s = step % 2 ? 0.99 : 1.0;
    const double cx = 960, cy = 540;
    g.scalePixelToMeter = s;
    g.screenMinX = cx - g.drawScreenXH / s / 2;
    g.screenMinY = cy - g.drawScreenYH / s / 2;
}

// Arg 0: cold, the first collection after a zoom; arg 1: warm, again on the same view.
void BM_CollectCandidates(benchmark::State& state)
{
    const bool warm = state.range(0) != 0;
    TGeoSet g;
    fill(g);
    geoSnap_collectCandidates(g, GeoSnapTarget{}, -1);
    int step = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            geoSnap_finalize();
            zoomStep(g, ++step);
            state.ResumeTiming();
        }
        geoSnap_collectCandidates(g, GeoSnapTarget{}, -1);
        benchmark::DoNotOptimize(geoSnap_candidatePoints.data());
    }
    state.counters["candidates"] = double(geoSnap_candidatePoints.size());
}
BENCHMARK(BM_CollectCandidates)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A zoom of a map whose tool does not snap (the pipe map of the import): the view change alone.
void BM_ViewChangeWithoutSnapping(benchmark::State& state)
{
    TGeoSet g;
    fill(g);
    geoSnap_initialize();
    applMouseEvents_toolState = applMouseEvents_zoomInWaiting;
    int step = 0;
    for (auto _ : state) {
        zoomStep(g, ++step);
        applMouseEvents_syncTempView(g);
    }
    applMouseEvents_toolState = applMouseEvents_noTool;
    state.counters["candidates"] = double(geoSnap_candidatePoints.size());
}
BENCHMARK(BM_ViewChangeWithoutSnapping)->Unit(benchmark::kMicrosecond);

// One snap per mouse position, without feedback drawing; arg 1 also with the grid active (tolerance
// 4000 pixels, grid points among the candidates).
void BM_SnapPerMove(benchmark::State& state)
{
    TGeoSet g;
    fill(g);
    if (state.range(0)) g.gridRasterSize = 10;
    geoSnap_collectCandidates(g, GeoSnapTarget{}, -1);
    RecordingCanvas canvas;
    const GeoSnapTarget target{&canvas, false};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(0, 1920), y(0, 1080);
    const int moves = 1000;
    std::vector<std::pair<double, double>> pos(moves);
    for (auto& p : pos) p = {x(rng), y(rng)};
    for (auto _ : state) {
        for (const auto& [px, py] : pos) {
            double sx = px, sy = py;
            geoSnap_snapPoint(g, target, -1, sx, sy, false, false);
            benchmark::DoNotOptimize(sx);
        }
    }
    state.counters["candidates"] = double(geoSnap_candidatePoints.size());
    bench_reportPerCall(state, moves);
}
BENCHMARK(BM_SnapPerMove)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return bench_runMapViewBenchmarks(argc, argv);
}
