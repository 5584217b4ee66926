// libs: geodata
// Line-network topology of a generated pipe network (a grid of manholes with pipes between neighbours,
// end points jittered below the merge distance): adding the layer and building the topology, then
// finding nodes under manhole positions. Also the clean-up of one long self-crossing line.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

#include "bench/benchutil.h"
#include "geodata/geodata.h"
#include "geodata/geommultipart.h"
#include "geodata/geotopolinenet.h"
#include "geodata/init.h"

namespace {

// Only x, y and elemIndex are set; the other fields keep TPnt's defaults.
TPnt point(double x, double y)
{
    TPnt p;
    p.x = x;
    p.y = y;
    p.elemIndex = -1;
    return p;
}

// A layer of `lines` pipes on a grid with 10 units spacing, each with a middle vertex.
int makeNetwork(TGeoSet& g, int lines, int& gridSize)
{
    // geoData_isLoading is a global flag, so it is cleared again before return.
    geoData_isLoading = true;
    const int l = geoData_addLayer(g);
    geoData_addColumn(g.aLayers[size_t(l)], QStringLiteral("name"), QString());
    // Each direction yields gridSize × (gridSize − 1) pipes. For 100000 lines: ceil(sqrt(50000)) =
    // 224, plus 1 gives 225, so each direction holds 225 × 224 = 50400 pipes; the loops stop once
    // made reaches lines. For 2000 lines: 33 × 32 = 1056 per direction.
    gridSize = int(std::ceil(std::sqrt(lines / 2.0))) + 1;
    std::mt19937 rng(7);
    // Two pipe ends meeting at a grid point differ by at most 0.0006 on each axis.
    std::uniform_real_distribution<double> jitter(-0.0003, 0.0003);
    const double x0 = 2600000, y0 = 1200000;
    int made = 0;
    // Direction 0 lays pipes along rows and direction 1 along columns. The second direction is cut
    // short once made reaches lines.
    for (int dir = 0; dir < 2 && made < lines; ++dir) {
        for (int a = 0; a < gridSize && made < lines; ++a) {
            for (int b = 0; b + 1 < gridSize && made < lines; ++b) {
                const double xa = x0 + 10.0 * (dir == 0 ? b : a), ya = y0 + 10.0 * (dir == 0 ? a : b);
                const double xb = xa + (dir == 0 ? 10 : 0), yb = ya + (dir == 0 ? 0 : 10);
                const int e = geoData_addElement(g, l, false, 1000);
                const TPntArray pnts = {point(xa + jitter(rng), ya + jitter(rng)),
                                        point((xa + xb) / 2 + 0.5, (ya + yb) / 2 + 0.5),
                                        point(xb + jitter(rng), yb + jitter(rng))};
                geoData_setElemPoints(g, l, e, pnts, true);
                ++made;
            }
        }
    }
    geoData_isLoading = false;
    return l;
}

void BM_BuildTopology(benchmark::State& state)
{
    const int lines = bench_quick() ? 2000 : 100000;
    TGeoSet g;
    geoData_initGeoSet(g);
    int gridSize = 0;
    const int l = makeNetwork(g, lines, gridSize);
    double ns = 0;
    size_t mains = 0;
    for (auto _ : state) {
        // A fresh set in each iteration means every build starts empty.
        TTopoLineSet set;
        // The manual timing covers only the add and the build. Counting nodes and destroying the
        // set are left out of ns.
        const auto t0 = std::chrono::steady_clock::now();
        topoLineNet_addLineLayer(set, g, l);
        topoLineNet_buildTopology(set);
        const auto t1 = std::chrono::steady_clock::now();
        ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        mains = 0;
        for (const auto& n : set.aNodes) mains += n.mainNodeId < 0 ? 1 : 0;
        benchmark::DoNotOptimize(set.aConnections.data());
    }
    // The total is divided by lines × iterations, e.g. 3 builds of 100000 lines taking 900 ms in
    // all give 3000 ns per line.
    state.counters["ns_per_line"] = ns / (double(lines) * double(state.iterations()));
    state.SetLabel(QStringLiteral("%1 lines, %2 main nodes").arg(lines).arg(mains).toStdString());
}
BENCHMARK(BM_BuildTopology)->Unit(benchmark::kMillisecond)->Iterations(bench_quick() ? 1 : 3);

void BM_FindNodeAfterBuild(benchmark::State& state)
{
    const int lines = bench_quick() ? 2000 : 100000;
    const int lookups = bench_quick() ? 1000 : 10000;
    TGeoSet g;
    geoData_initGeoSet(g);
    int gridSize = 0;
    const int l = makeNetwork(g, lines, gridSize);
    TTopoLineSet set;
    topoLineNet_addLineLayer(set, g, l);
    topoLineNet_buildTopology(set);
    std::mt19937 rng(11);
    // Lookups fall on grid points x0 + 10c and y0 + 10c, where the pipe ends were jittered by at
    // most 0.0003 per axis, below the 0.001 passed to findNode. The generator persists across
    // iterations, so each iteration looks up new positions. found is reset each time, so the label
    // shows the last iteration.
    std::uniform_int_distribution<int> cell(0, gridSize - 2);
    double ns = 0;
    int found = 0;
    for (auto _ : state) {
        found = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < lookups; ++k) {
            const double x = 2600000 + 10.0 * cell(rng), y = 1200000 + 10.0 * cell(rng);
            found += topoLineNet_findNode(set, x, y, 0.001) >= 0 ? 1 : 0;
        }
        const auto t1 = std::chrono::steady_clock::now();
        ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
    state.counters["ns_per_lookup"] = ns / (double(lookups) * double(state.iterations()));
    state.SetLabel(QStringLiteral("%1 of %2 found").arg(found).arg(lookups).toStdString());
}
BENCHMARK(BM_FindNodeAfterBuild)->Unit(benchmark::kMillisecond)->Iterations(bench_quick() ? 1 : 5);

// A zigzag line that crosses back over itself: quadratic crossing search and loop cutting.
void BM_CleanLongLine(benchmark::State& state)
{
    const int vertices = bench_quick() ? 200 : 2000;
    TPntArray line;
    for (int i = 0; i < vertices; ++i) {
        // x = 100 cos t + 0.2i drifts right while y = 100 sin 3t swings, so the line crosses
        // itself. For example, i = 20 gives t = 1, x ≈ 54.03 + 4 = 58.03 and y ≈ 14.11.
        const double t = i * 0.05;
        geom_appendPoint(line, false, 100 * std::cos(t) + i * 0.2, 100 * std::sin(3 * t));
    }
    double ns = 0;
    size_t after = 0;
    for (auto _ : state) {
        // Cleaning works on pnts in place, so each iteration cleans a fresh copy and after reads
        // the result's size.
        TPntArray pnts = line;
        const auto t0 = std::chrono::steady_clock::now();
        geom_cleanGeometry(pnts, true, true, 0.001, 0.01);
        const auto t1 = std::chrono::steady_clock::now();
        ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        after = pnts.size();
    }
    state.counters["ns_per_vertex"] = ns / (double(vertices) * double(state.iterations()));
    state.SetLabel(QStringLiteral("%1 vertices in, %2 out").arg(vertices).arg(after).toStdString());
}
BENCHMARK(BM_CleanLongLine)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, geodata_module); }
