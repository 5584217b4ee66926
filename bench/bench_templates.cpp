// libs: geodata
// Label templates: a template with three function calls and four column references expanded for every
// element of a layer, as the label preparation does after a load. Reports "per_element", the time for
// one element (for example 1.2u = 1.2 microseconds).

#include "bench/benchutil.h"
#include "geodata/geodata.h"
#include "geodata/geofunctionparser.h"
#include "geodata/init.h"

#include <benchmark/benchmark.h>

namespace {

int elementCount() { return bench_quick() ? 1000 : 100000; }

// A pipe layer with name, length and number columns.
TGeoSet& pipeSet()
{
    static TGeoSet g;
    static bool built = false;
    if (!built) {
        built = true;
        geoData_initGeoSet(g);
        const int l = geoData_addLayer(g);
        TLayer& layer = g.aLayers[size_t(l)];
        layer.tableName = QStringLiteral("haltung");
        geoData_addColumn(layer, QStringLiteral("name"), QString());
        geoData_addColumn(layer, QStringLiteral("len"), QString());
        geoData_addColumn(layer, QStringLiteral("nr"), QString());
        const int n = elementCount();
        for (int i = 0; i < n; ++i) {
            const int e = geoData_addElement(g, l, false, 1000);
            TElement& el = layer.aElements[size_t(e)];
            geoData_setValue(el, 0, QStringLiteral("Haltung %1").arg(i));
            geoData_setValue(el, 1, QString::number(10 + (i % 997) / 7.0, 'f', 6));
            geoData_setValue(el, 2, QString::number(i % 1000));
        }
    }
    return g;
}

void BM_ExpandThreeFunctionTemplate(benchmark::State& state)
{
    const TGeoSet& g = pipeSet();
    const QString tmpl = QStringLiteral("%uppercase([name]): %round([len];2) m, Nr. %fillleft([nr];0;5) [nr]");
    const int n = elementCount();
    qsizetype total = 0;
    for (auto _ : state) {
        for (int e = 0; e < n; ++e) total += geoFunctionParser_parseLabelStringRow(g, tmpl, 0, e).size();
    }
    benchmark::DoNotOptimize(total);
    state.counters["per_element"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExpandThreeFunctionTemplate)->Unit(benchmark::kMillisecond);

void BM_EvaluateCondition(benchmark::State& state)
{
    const QString condition = QStringLiteral("(12.5 >= 10 and not 0) or (abc = abd)");
    for (auto _ : state) benchmark::DoNotOptimize(geoFunctionParser_booleanCondition(condition));
    state.counters["per_call"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateCondition);

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, geodata_module); }
