// libs: mapview
// Per-point cost of the view transformation and of painting line strings segment by segment onto a
// 1920x1080 image, with and without view rotation, and of filling rings with arc points.
// Full count: 200000 segments; INSPEX_BENCH_QUICK=1 uses 2000.

#include "benchmapview.h"
#include "benchutil.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "mapview/geographics.h"
#include "mapview/init.h"
#include "platform/qtcanvas.h"

#include <QGuiApplication>
#include <QImage>
#include <cmath>

namespace {

// Full mode runs 200000 calls per benchmark iteration and quick mode 2000; the per-call report
// divides by the same n.
int count() { return bench_quick() ? 2000 : 200000; }

// The view's lower-left corner is at world (2600000, 1200000) and it is 1920 x 1080 pixels at 2
// pixels per metre, so it covers 960 x 540 metres.
void setView(TGeoSet& g, double rotation)
{
    g.screenMinX = 2600000;
    g.screenMinY = 1200000;
    g.drawScreenXH = 1920;
    g.drawScreenYH = 1080;
    g.scalePixelToMeter = 2;
    g.activeRotation = rotation;
}

void BM_WorldToScreen(benchmark::State& state)
{
    TGeoSet g;
    // The benchmark argument is divided by 1000, so Arg(0) gives an unrotated view and Arg(300) a
    // rotation of 0.3.
    setView(g, state.range(0) / 1000.0);
    const int n = count();
    for (auto _ : state) {
        long long sum = 0;
        for (int i = 0; i < n; ++i) {
            int sx = 0, sy = 0;
            // The offsets i % 960 and i % 540 keep every point inside the 960 x 540 metres of the
            // view; for example, i = 1000 gives world offset (40, 460).
            geoGraphics_worldToScreen(g, sx, sy, 2600000 + (i % 960), 1200000 + (i % 540));
            // Summing the results and handing the sum to DoNotOptimize makes each conversion's
            // output used, so the loop cannot be dropped.
            sum += sx + sy;
        }
        benchmark::DoNotOptimize(sum);
    }
    bench_reportPerCall(state, n);
}
BENCHMARK(BM_WorldToScreen)->Arg(0)->Arg(300);

void BM_DrawSegments(benchmark::State& state)
{
    TGeoSet g;
    setView(g, state.range(0) / 1000.0);
    QImage img(1920, 1080, QImage::Format_RGB32);
    img.fill(Qt::white);
    QtImageCanvas canvas(&img);
    geoGraphics_setPenAndBrush(g, canvas, 0x0000FF, -1, 500);
    const int n = count();
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            // The factors 7 and 13 scatter the start points over the view; i = 200 gives offsets
            // (440, 440). Each segment spans 5 x 3 metres, which is 10 x 6 pixels when the view is
            // unrotated.
            const double x = 2600000 + (i * 7 % 960), y = 1200000 + (i * 13 % 540);
            geoGraphics_drawSegment(g, canvas, x, y, x + 5, y + 3);
        }
        canvas.suspend();
    }
    bench_reportPerCall(state, n);
}
BENCHMARK(BM_DrawSegments)->Arg(0)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_FillRingWithArcs(benchmark::State& state)
{
    TGeoSet g;
    setView(g, 0);
    QImage img(1920, 1080, QImage::Format_RGB32);
    img.fill(Qt::white);
    QtImageCanvas canvas(&img);
    geoGraphics_setPenAndBrush(g, canvas, 0, 0x00FF00, 0);
    // The ring is the square from offset (100, 100) to (300, 300), closed by repeating its first
    // point as the fifth.
    std::vector<TPnt> ring(5);
    const double xs[5] = {100, 300, 300, 100, 100}, ys[5] = {100, 100, 300, 300, 100};
    for (int i = 0; i < 5; ++i) {
        ring[i].x = 2600000 + xs[i];
        ring[i].y = 1200000 + ys[i];
    }
    ring[1].x = 2600000 + 200;
    ring[1].y = 1200000 + 50;
    // Marking the second point as an arc point at offset (200, 50) makes the ring run (100, 100),
    // arc point (200, 50), (300, 300), (100, 300), (100, 100).
    ring[1].isArcPnt = true;
    ring[2].x = 2600000 + 300;
    // Filling a ring costs far more than drawing a segment, so this benchmark uses a hundredth of
    // the count: 2000 rings in full mode and 20 in quick mode.
    const int n = count() / 100;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) geoGraphics_fillRing(g, canvas, ring);
        canvas.suspend();
    }
    bench_reportPerCall(state, n);
}
BENCHMARK(BM_FillRingWithArcs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return bench_runMapViewBenchmarks(argc, argv);
}
