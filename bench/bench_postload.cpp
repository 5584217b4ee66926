// libs: geodata
// Post-load processing of a loaded layer: a point layer whose labels come from a template with three
// function calls, and a CAD line layer with a draw-order column. Reports "per_element", the time for
// one element of the whole processing (labels, extents, categories, time windows, draw order).

#include "bench/benchutil.h"
#include "geodata/geodata.h"
#include "geodata/geofunctionparser.h"
#include "geodata/init.h"
#include "geodata/postload.h"

#include <benchmark/benchmark.h>

namespace {

// The point layer has 100000 elements in full mode and 1000 in quick mode.
int pointCount() { return bench_quick() ? 1000 : 100000; }
int cadCount() { return bench_quick() ? 1000 : 50000; }

// geoData_isLoading is set while the layer is being filled and cleared at the end, so the
// processing that is timed runs with it false.
void fillPointLayer(TGeoSet& g, int n)
{
    geoData_initGeoSet(g);
    geoData_isLoading = true;
    const int l = geoData_addLayer(g);
    TLayer& layer = g.aLayers[size_t(l)];
    layer.tableName = QStringLiteral("schacht");
    layer.graphicType = gtPoint;
    // The five columns get indexes 0 to 4 in this order, which are the indexes the
    // geoData_setValue calls below use.
    for (const char* c : {"name", "len", "nr", "x", "y"}) geoData_addColumn(layer, QString::fromLatin1(c), QString());
    // Each label calls three functions on the name, len and nr columns, so producing labels means
    // parsing and evaluating this template for every element.
    layer.labelFormatString = QStringLiteral("%uppercase([name]): %round([len];2) m, Nr. %fillleft([nr];0;5)");
    layer.pointXCoordName = QStringLiteral("x");
    layer.pointYCoordName = QStringLiteral("y");
    for (int i = 0; i < n; ++i) {
        const int e = geoData_addElement(g, l, false, 1000);
        TElement& el = layer.aElements[size_t(e)];
        geoData_setValue(el, 0, QStringLiteral("Schacht %1").arg(i));
        // The len value is 10 + (i % 997) / 7 with six decimals; i = 1000 gives "10.428571", which
        // the template's round to 2 turns into 10.43.
        geoData_setValue(el, 1, QString::number(10 + (i % 997) / 7.0, 'f', 6));
        geoData_setValue(el, 2, QString::number(i % 1000));
        // x cycles through 1000 values and y goes up by one every 1000 elements, so the points
        // form a grid 1000 wide; the last of 100000 is at (2600999, 1200099).
        geoData_setValue(el, 3, QString::number(2600000 + i % 1000));
        geoData_setValue(el, 4, QString::number(1200000 + i / 1000));
    }
    geoData_isLoading = false;
}

void fillCadLayer(TGeoSet& g, int n)
{
    geoData_initGeoSet(g);
    geoData_isLoading = true;
    const int l = geoData_addLayer(g);
    TLayer& layer = g.aLayers[size_t(l)];
    layer.tableName = QStringLiteral("cad");
    layer.graphicType = gtLine;
    for (const char* c : {"cadcolor", "cadwidth", "caddraworder"}) geoData_addColumn(layer, QString::fromLatin1(c), QString());
    for (int i = 0; i < n; ++i) {
        const int e = geoData_addElement(g, l, false, 1000);
        TElement& el = layer.aElements[size_t(e)];
        geoData_setValue(el, 0, QStringLiteral("255"));
        geoData_setValue(el, 1, QStringLiteral("35"));
        // Since 7919 % 100 is 19, the draw order goes 0, 19, 38, 57 and so on, which spreads
        // values from 0 to 99 out of sequence and gives the draw-order sort real work.
        geoData_setValue(el, 2, QString::number((i * 7919) % 100));
        geoData_setElemPoints(g, l, e, {TPnt{double(i), 0, 0, false, e, 0}, TPnt{double(i), 10, 0, false, e, 0}}, true);
    }
    geoData_isLoading = false;
}

void BM_ProcessPointLayerWithTemplate(benchmark::State& state)
{
    const int n = pointCount();
    for (auto _ : state) {
        // Building the set is paused, so only geoData_processDataAfterLoad is timed, and each
        // iteration processes a freshly filled layer.
        state.PauseTiming();
        TGeoSet g;
        fillPointLayer(g, n);
        state.ResumeTiming();
        geoData_processDataAfterLoad(g, 0, -1, -1);
        benchmark::DoNotOptimize(g.aLayers[0].aElements[0].labelString);
    }
    // kIsIterationInvariantRate turns n into n times the iteration count divided by the elapsed
    // time, and kInvert turns that rate into the time per element.
    state.counters["per_element"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessPointLayerWithTemplate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProcessCadLayerWithDrawOrder(benchmark::State& state)
{
    const int n = cadCount();
    for (auto _ : state) {
        state.PauseTiming();
        TGeoSet g;
        fillCadLayer(g, n);
        state.ResumeTiming();
        geoData_processDataAfterLoad(g, 0, -1, -1);
        // Reading the size of the draw-order index list keeps the result of the processing in use.
        benchmark::DoNotOptimize(g.aLayers[0].aElementDrawOrderIndexies.size());
    }
    state.counters["per_element"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessCadLayerWithDrawOrder)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, geodata_module); }
