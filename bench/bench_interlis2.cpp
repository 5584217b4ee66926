// libs: interlis demodata
// Reading an INTERLIS 2 transfer into layers: a generated VSA-KEK-like transfer of N inspections, each
// with 10 pipe damages, 2 manhole damages and a file reference (about 15 lines per object), written
// into a temporary folder. Two benchmarks: the split into part files alone, and the whole load
// (split, parse, layers, post-load). Each reports MB/s ("bytes_per_second") and objects/s
// ("objects_per_second"). N = 10000 (about 60 MB; part continuations are exercised), 200 with
// INSPEX_BENCH_QUICK.
// A third benchmark loads a small transfer of many classes: one object followed by M elements of
// distinct names without TID, each of which becomes a layer of its own (M = 32000, about 1 MB; 2000
// with INSPEX_BENCH_QUICK). Its time per class must stay flat as M grows.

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
QString g_manyClassesFile;
int g_classes = 0;

void generateManyClasses(const QString& fileName, int classes)
{
    QByteArray t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
                   "<HEADERSECTION SENDER=\"bench\" VERSION=\"2.3\">\r\n<MODELS>\r\n<MODEL NAME=\"M\"/>\r\n</MODELS>\r\n"
                   "</HEADERSECTION>\r\n<DATASECTION>\r\n<M.T BID=\"b1\">\r\n<M.T.A TID=\"1\">\r\n</M.T.A>\r\n";
    for (int k = 0; k < classes; ++k) t += "<M.T.C" + QByteArray::number(k) + "/>\r\n";
    t += "</M.T>\r\n</DATASECTION>\r\n</TRANSFER>\r\n";
    QFile f(fileName);
    if (f.open(QIODevice::WriteOnly)) f.write(t);
    g_classes = classes;
}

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

void BM_Interlis2ManyClasses(benchmark::State& state)
{
    size_t layers = 0;
    for (auto _ : state) {
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceInterlis2_loadLayer(gs, -1, g_manyClassesFile);
        layers = gs.aLayers.size();
        benchmark::DoNotOptimize(layers);
    }
    if (layers != size_t(g_classes) + 1) state.SkipWithError("not every class became a layer");
    state.counters["classes_per_second"] =
        benchmark::Counter(double(g_classes), benchmark::Counter::kIsIterationInvariantRate);
    bench_reportPerCall(state, double(g_classes));
}
BENCHMARK(BM_Interlis2ManyClasses)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    foundation_initialize();
    geodata_initialize();
    datasourceInterlis2_initialize();
    QTemporaryDir dir;
    g_file = dir.path() + "/bench.xtf";
    generate(g_file, bench_quick() ? 200 : 10000);
    g_manyClassesFile = dir.path() + "/classes.xtf";
    generateManyClasses(g_manyClassesFile, bench_quick() ? 2000 : 32000);
    std::printf("transfer: %.1f MB, %lld objects\n", double(g_bytes) / 1e6, static_cast<long long>(g_objects));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    foundation_finalize();
    return 0;
}
