// libs: geodata
// Hot paths of the data model: attribute strings written and read in column order.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "foundation/init.h"
#include "geodata/geodata.h"

namespace {

bool quick()
{
    const char* v = std::getenv("INSPEX_BENCH_QUICK");
    return v && *v && *v != '0';
}

// Writes elements x columns values through geoData_setValue in column order (as the readers do),
// then reads every value back with geoData_getValue.
void BM_AttributeStringsInColumnOrder(benchmark::State& state)
{
    const int elements = quick() ? 2000 : 100000;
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
BENCHMARK(BM_AttributeStringsInColumnOrder)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 1 : 3);

} // namespace

int main(int argc, char** argv)
{
    foundation_initialize();
    geodata_initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
