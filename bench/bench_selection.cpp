// libs: importwizard_lib geodata foundation
// The inspection list of the selection page: making the designations of 1500 and 15000 inspections
// that all carry the same designation unique (and sorting them). The time per inspection must stay
// flat from the smaller to the larger count. INSPEX_BENCH_QUICK=1 uses 150 and 1500.

#include "bench/benchutil.h"
#include "geodata/geodata.h"
#include "importwizard/engine/transferselection.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

void BM_UniqueDesignations(benchmark::State& state)
{
    const int count = int(state.range(0)) / (bench_quick() ? 10 : 1);
    TGeoSet set;
    geoData_initGeoSet(set);
    const int layer = geoData_addLayer(set);
    TLayer& l = set.aLayers[size_t(layer)];
    l.tableName = l.layerName = QStringLiteral("KEK.Untersuchung");
    geoData_addColumn(l, QStringLiteral("bezeichnung"), QStringLiteral("string"));
    for (int i = 0; i < count; ++i) {
        const int e = geoData_addElement(set, layer, false, 0);
        geoData_setValueByName(set, layer, e, QStringLiteral("bezeichnung"), QStringLiteral("H1"));
    }
    int items = 0;
    QElapsedTimer timer;
    qint64 ns = 0;
    for (auto _ : state) {
        timer.start();
        items = int(transferSelection_items(set).size());
        ns += timer.nsecsElapsed();
    }
    state.counters["inspections"] = items;
    state.counters["us_per_inspection"] = items > 0 ? double(ns) / 1000.0 / double(items) / double(state.iterations()) : 0;
    geoData_clearGeoSet(set);
}
BENCHMARK(BM_UniqueDesignations)->Arg(1500)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
