// libs: interlis demodata EXPAT::EXPAT GDAL::GDAL
// Reading an INTERLIS 2 transfer into layers: a generated VSA-KEK-like transfer of N inspections, each
// with 10 pipe damages, 2 manhole damages and a file reference (about 15 lines per object), written
// into a temporary folder. Benchmarks: the split into part files alone, and the whole load (split,
// parse, layers, post-load), each reporting MB/s ("bytes_per_second") and objects/s
// ("objects_per_second"); beside them one bare expat pass over the same bytes (handlers that only
// count) and GDAL's "Interlis 2" driver reading every feature of the same file, so that the ratios
// load/expat and GDAL/load are printed at the end. N = 10000 (about 60 MB; part continuations are
// exercised), 200 with INSPEX_BENCH_QUICK, or the number in INSPEX_BENCH_INSPECTIONS.
// A further benchmark loads small transfers of many classes: one object followed by M objects of
// distinct classes without TID (M = 900 and 32000, about 1 MB; 500 and 2000 with INSPEX_BENCH_QUICK).
// The classes become parts and layers as far as the parts of a split go (the first 999); the objects
// of the others are written nowhere, and the message says how many. Its time per class ("per_call")
// must not grow with M.

#include "bench/benchutil.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis2.h"
#include "interlis/init.h"
#include "tools/demodata/demodata.h"

#include <QFile>
#include <QTemporaryDir>

#include <expat.h>
#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

QString g_file;
qint64 g_bytes = 0;
qint64 g_objects = 0;
QString g_folder;
// The user messages of the last load.
QStringList g_userMessages;
void recordUserMessage(const QString& text) { g_userMessages.append(text); }

QString manyClassesFile(int classes) { return g_folder + QStringLiteral("/classes%1.xtf").arg(classes); }

void generateManyClasses(const QString& fileName, int classes)
{
    QByteArray t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
                   "<HEADERSECTION SENDER=\"bench\" VERSION=\"2.3\">\r\n<MODELS>\r\n<MODEL NAME=\"M\"/>\r\n</MODELS>\r\n"
                   "</HEADERSECTION>\r\n<DATASECTION>\r\n<M.T BID=\"b1\">\r\n<M.T.A TID=\"1\">\r\n</M.T.A>\r\n";
    for (int k = 0; k < classes; ++k) t += "<M.T.C" + QByteArray::number(k) + "/>\r\n";
    t += "</M.T>\r\n</DATASECTION>\r\n</TRANSFER>\r\n";
    QFile f(fileName);
    if (f.open(QIODevice::WriteOnly)) f.write(t);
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

// ---- peers on the same bytes -------------------------------------------------------------------------

struct ExpatCounts {
    qint64 elements = 0;
    qint64 textBytes = 0;
};

void XMLCALL onExpatStart(void* user, const XML_Char*, const XML_Char**) { ++static_cast<ExpatCounts*>(user)->elements; }
void XMLCALL onExpatEnd(void*, const XML_Char*) {}
void XMLCALL onExpatText(void* user, const XML_Char*, int len) { static_cast<ExpatCounts*>(user)->textBytes += len; }

// One expat pass over the file, read in 64 KiB blocks, with handlers that only count: the floor of any
// reader that parses the file as XML.
void BM_Interlis2BareExpat(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(g_file);
    qint64 elements = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.constData(), "rb");
        if (!f) {
            state.SkipWithError("cannot open the transfer");
            return;
        }
        ExpatCounts counts;
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &counts);
        XML_SetElementHandler(p, onExpatStart, onExpatEnd);
        XML_SetCharacterDataHandler(p, onExpatText);
        for (;;) {
            void* buf = XML_GetBuffer(p, 64 * 1024);
            const size_t got = std::fread(buf, 1, 64 * 1024, f);
            if (XML_ParseBuffer(p, int(got), got == 0) != XML_STATUS_OK) {
                state.SkipWithError("expat failed");
                break;
            }
            if (got == 0) break;
        }
        XML_ParserFree(p);
        std::fclose(f);
        elements = counts.elements;
        benchmark::DoNotOptimize(elements);
    }
    report(state);
}
BENCHMARK(BM_Interlis2BareExpat)->Unit(benchmark::kMillisecond);

// GDAL's own INTERLIS 2 reader on the same file, reading every feature of every layer. Without a model
// it makes its layers from the objects it meets.
void BM_Interlis2Gdal(benchmark::State& state)
{
    GDALAllRegister();
    if (!GDALGetDriverByName("Interlis 2")) {
        std::printf("note: this GDAL has no \"Interlis 2\" driver; its benchmark is skipped\n");
        state.SkipWithError("GDAL has no Interlis 2 driver");
        return;
    }
    const QByteArray path = QFile::encodeName(g_file);
    const char* drivers[] = {"Interlis 2", nullptr};
    qint64 features = 0;
    for (auto _ : state) {
        GDALDatasetH ds = GDALOpenEx(path.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
        if (!ds) {
            state.SkipWithError("GDAL cannot open the transfer");
            return;
        }
        features = 0;
        for (int l = 0; l < GDALDatasetGetLayerCount(ds); ++l) {
            OGRLayerH layer = GDALDatasetGetLayer(ds, l);
            OGR_L_ResetReading(layer);
            while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
                ++features;
                OGR_F_Destroy(f);
            }
        }
        GDALClose(ds);
        benchmark::DoNotOptimize(features);
    }
    if (features != g_objects) state.counters["features"] = double(features);
    report(state);
}
BENCHMARK(BM_Interlis2Gdal)->Unit(benchmark::kMillisecond);

void BM_Interlis2ManyClasses(benchmark::State& state)
{
    const int classes = int(state.range(0));
    const QString file = manyClassesFile(classes);
    size_t layers = 0;
    debugMessage_setUserMessageCallback(recordUserMessage);
    for (auto _ : state) {
        g_userMessages.clear();
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceInterlis2_loadLayer(gs, -1, file);
        layers = gs.aLayers.size();
        benchmark::DoNotOptimize(layers);
    }
    debugMessage_setUserMessageCallback(nullptr);
    // The first object's class and the classes after it, as far as the parts of a split go.
    constexpr int mostParts = 999;
    const int made = std::min(classes + 1, mostParts);
    const int leftOut = classes + 1 - made;
    if (layers != size_t(made))
        state.SkipWithError("the classes did not become layers as far as the parts go");
    const QString told = QStringLiteral("%1 objects of %1 further classes").arg(leftOut);
    if ((leftOut > 0) != (g_userMessages.size() == 1 && g_userMessages[0].contains(told)))
        state.SkipWithError("the classes left out were not told as they are");
    state.counters["layers"] = double(layers);
    state.counters["classes_per_second"] =
        benchmark::Counter(double(classes), benchmark::Counter::kIsIterationInvariantRate);
    bench_reportPerCall(state, double(classes));
}

} // namespace

int main(int argc, char** argv)
{
    const EngineStartup engine(interlis_module);
    QTemporaryDir dir;
    g_file = dir.path() + "/bench.xtf";
    int inspections = bench_quick() ? 200 : 10000;
    if (const char* n = std::getenv("INSPEX_BENCH_INSPECTIONS"); n && std::atoi(n) > 0) inspections = std::atoi(n);
    generate(g_file, inspections);
    g_folder = dir.path();
    const int fewClasses = bench_quick() ? 500 : 900, manyClasses = bench_quick() ? 2000 : 32000;
    for (int classes : {fewClasses, manyClasses}) generateManyClasses(manyClassesFile(classes), classes);
    benchmark::RegisterBenchmark("BM_Interlis2ManyClasses", BM_Interlis2ManyClasses)
        ->Arg(fewClasses)
        ->Arg(manyClasses)
        ->Unit(benchmark::kMillisecond);
    std::printf("transfer: %.1f MB, %lld objects\n", double(g_bytes) / 1e6, static_cast<long long>(g_objects));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double load = reporter.median("BM_Interlis2Load"), expat = reporter.median("BM_Interlis2BareExpat"),
                 gdal = reporter.median("BM_Interlis2Gdal");
    if (load > 0 && expat > 0) std::printf("load / bare expat: %.2f\n", load / expat);
    if (load > 0 && gdal > 0) std::printf("GDAL Interlis 2 / load: %.2f\n", gdal / load);
    if (load > 0 && g_objects > 0) std::printf("load per object: %.3f us\n", load * 1e6 / double(g_objects));
    benchmark::Shutdown();
    return 0;
}
