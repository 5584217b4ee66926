// libs: interlis demodata
// Reading an INTERLIS 2 transfer into layers: a generated VSA-KEK-like transfer of N inspections, each
// with 10 pipe damages, 2 manhole damages and a file reference (about 15 lines per object), written
// into a temporary folder. Two benchmarks: the split into part files alone, and the whole load
// (split, parse, layers, post-load). Each reports MB/s ("bytes_per_second") and objects/s
// ("objects_per_second"). N = 10000 (about 60 MB; part continuations are exercised), 200 with
// INSPEX_BENCH_QUICK.

#include "bench/benchutil.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis2.h"
#include "tools/demodata/demodata.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString g_file;
qint64 g_bytes = 0;
qint64 g_objects = 0;

void generate(const QString& fileName, int inspections)
{
    g_objects = demodata_writeSeriesTransfer(fileName, inspections);
    g_bytes = QFile(fileName).size();
}

void report(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * g_bytes);
    state.counters["objects_per_second"] =
        benchmark::Counter(double(g_objects), benchmark::Counter::kIsIterationInvariantRate);
    bench_reportPerCall(state, double(g_objects));
}

void BM_Interlis2Split(benchmark::State& state)
{
    const QString folder = fileFunc_getTempFolder();
    for (auto _ : state) {
        const TStringList files = datasourceInterlis2_splitItf(g_file, folder, QString(), true);
        state.PauseTiming();
        for (const QString& f : files) QFile::remove(f);
        state.ResumeTiming();
    }
    report(state);
}
BENCHMARK(BM_Interlis2Split)->Unit(benchmark::kMillisecond);

void BM_Interlis2Load(benchmark::State& state)
{
    int elements = 0;
    for (auto _ : state) {
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceInterlis2_loadLayer(gs, -1, g_file);
        elements = 0;
        for (const TLayer& l : gs.aLayers) elements += l.elementCount;
        benchmark::DoNotOptimize(elements);
    }
    if (elements != g_objects) state.SkipWithError("not every object was read");
    report(state);
}
BENCHMARK(BM_Interlis2Load)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    foundation_initialize();
    geodata_initialize();
    datasourceInterlis2_initialize();
    QTemporaryDir dir;
    g_file = dir.path() + "/bench.xtf";
    generate(g_file, bench_quick() ? 200 : 10000);
    std::printf("transfer: %.1f MB, %lld objects\n", double(g_bytes) / 1e6, static_cast<long long>(g_objects));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    foundation_finalize();
    return 0;
}
