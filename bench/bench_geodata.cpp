// libs: geodata
// Hot paths of the data model: attribute strings written and read in column order; points added to
// elements one at a time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <random>

#include "bench/benchutil.h"
#include "geodata/geodata.h"
#include "geodata/init.h"

namespace {

// Writes elements x columns values through geoData_setValue in column order (as the readers do),
// then reads every value back with geoData_getValue.
void BM_AttributeStringsInColumnOrder(benchmark::State& state)
{
    const int elements = bench_quick() ? 2000 : 100000;
    const int columns = 50;
    QStringList values;
    for (int c = 0; c < columns; ++c) values << QStringLiteral("value %1").arg(c);

    double writeNs = 0, readNs = 0;
    qint64 checksum = 0;
    for (auto _ : state) {
        TGeoSet g;
        geoData_initGeoSet(g);
        const int l = geoData_addLayer(g);
        for (int c = 0; c < columns; ++c) geoData_addColumn(g.aLayers[0], QStringLiteral("c%1").arg(c), QString());
        geoData_isLoading = true;
        for (int e = 0; e < elements; ++e) geoData_addElement(g, l, false, 10000);
        TLayer& layer = g.aLayers[0];

        const auto t0 = std::chrono::steady_clock::now();
        for (int e = 0; e < elements; ++e) {
            TElement& el = layer.aElements[size_t(e)];
            for (int c = 0; c < columns; ++c) geoData_setValue(el, c, values[c]);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int e = 0; e < elements; ++e) {
            const TElement& el = layer.aElements[size_t(e)];
            for (int c = 0; c < columns; ++c) checksum += geoData_getValue(el, c).size();
        }
        const auto t2 = std::chrono::steady_clock::now();
        geoData_isLoading = false;
        writeNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        readNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(checksum);
    const double perRun = double(elements) * columns * double(state.iterations());
    state.counters["write_ns_per_value"] = writeNs / perRun;
    state.counters["read_ns_per_value"] = readNs / perRun;
    state.SetLabel(QStringLiteral("%1 elements x %2 columns").arg(elements).arg(columns).toStdString());
}
BENCHMARK(BM_AttributeStringsInColumnOrder)->Unit(benchmark::kMillisecond)->Iterations(bench_quick() ? 1 : 3);

// Adds pointsPerElement points to each element with geoData_addPointToElem, visiting the elements in
// the given order and giving each its points in one go.
double addPoints(const std::vector<int>& order, int elements, int pointsPerElement)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = geoData_addLayer(g);
    g.aLayers[0].graphicType = gtLine;
    geoData_isLoading = true;
    for (int e = 0; e < elements; ++e) geoData_addElement(g, l, false, 10000);
    const auto t0 = std::chrono::steady_clock::now();
    for (int e : order)
        for (int k = 0; k < pointsPerElement; ++k) geoData_addPointToElem(g, l, e, e, k, false, false);
    const auto t1 = std::chrono::steady_clock::now();
    geoData_isLoading = false;
    benchmark::DoNotOptimize(g.aLayers[0].pointCount);
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

void runAddPoints(benchmark::State& state, bool shuffled)
{
    const int elements = bench_quick() ? 1000 : 100000;
    const int perElement = 10;
    std::vector<int> order(static_cast<size_t>(elements));
    for (int e = 0; e < elements; ++e) order[size_t(e)] = e;
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(42));
    double ns = 0;
    for (auto _ : state) ns += addPoints(order, elements, perElement);
    state.counters["ns_per_point"] = ns / (double(elements) * perElement * double(state.iterations()));
    state.SetLabel(QStringLiteral("%1 points to %2 elements").arg(elements * perElement).arg(elements).toStdString());
}

void BM_AddPointsInElementOrder(benchmark::State& state) { runAddPoints(state, false); }
void BM_AddPointsElementsShuffled(benchmark::State& state) { runAddPoints(state, true); }
BENCHMARK(BM_AddPointsInElementOrder)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddPointsElementsShuffled)->Unit(benchmark::kMillisecond)->Iterations(1);

// Points handed out round-robin (one point to every element, then the second, ...): every point lands
// behind its element's run, so the runs of all later elements move up one slot. The cost grows with the
// number of points behind the insertion; measured on smaller layers.
void BM_AddPointsRoundRobin(benchmark::State& state)
{
    const int elements = int(state.range(0));
    const int perElement = 10;
    double ns = 0;
    for (auto _ : state) {
        TGeoSet g;
        geoData_initGeoSet(g);
        const int l = geoData_addLayer(g);
        geoData_isLoading = true;
        for (int e = 0; e < elements; ++e) geoData_addElement(g, l, false, 10000);
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < perElement; ++k)
            for (int e = 0; e < elements; ++e) geoData_addPointToElem(g, l, e, e, k, false, false);
        const auto t1 = std::chrono::steady_clock::now();
        geoData_isLoading = false;
        ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
    state.counters["ns_per_point"] = ns / (double(elements) * perElement * double(state.iterations()));
    state.SetLabel(QStringLiteral("%1 points to %2 elements").arg(elements * perElement).arg(elements).toStdString());
}
BENCHMARK(BM_AddPointsRoundRobin)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(100)->Arg(bench_quick() ? 200 : 1000)->Arg(bench_quick() ? 300 : 10000);

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, geodata_module); }
