// libs: formats demodata
// Loading the data of a legend's layers: a legend of 20 layer lines, each naming its own VXM file of
// N line elements with 5 points and three attributes (N = 5000, about 0.4 MB per file; 200 with
// INSPEX_BENCH_QUICK, or the number in INSPEX_BENCH_ELEMENTS), written into a temporary folder. The
// legend is read once without data; every iteration then loads the data of all 20 layers through
// loadAllLayerData. Reports "per_layer", the time of one layer, and "elements_per_second".
// Beside it: a legend of 300 layer lines over the 300 tables of one VXM file of about 1 MB (30 tables
// with INSPEX_BENCH_QUICK), loaded with its data, against the load of the whole file by its extension
// (the ratio is printed at the end; the file is read once for all its layers); and a legend of 3000
// group lines of one name (300 with INSPEX_BENCH_QUICK), numbered G, G_1, ... At the end the peak
// resident memory of the process (VmHWM) is printed.

#include "bench/benchutil.h"
#include "database/init.h"
#include "formats/geolegend.h"
#include "geodata/geodata.h"
#include "interlis/init.h"
#include "mapview/init.h"
#include "tools/demodata/demodata.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kLayers = 20;
QString g_legend;
int g_elements = 0;
// One VXM file of many tables and the legend naming each; the legend of many groups.
QString g_oneFile;
QString g_oneFileLegend;
int g_oneFileTables = 0;
QString g_groupLegend;
int g_groups = 0;

void generate(const QString& folder, int elements)
{
    QByteArray legend;
    for (int l = 0; l < kLayers; ++l) {
        const QByteArray table = "table" + QByteArray::number(l);
        QByteArray vxm = "TABLE = " + table + ";\r\nTYPE = LINE;\r\n"
                         "COLUMN = name, \"char(20)\";\r\nCOLUMN = kind, \"integer\";\r\nCOLUMN = len, \"float\";\r\n";
        vxm.reserve(elements * 90);
        for (int e = 0; e < elements; ++e) {
            vxm += "DATA = \"H" + QByteArray::number(e) + "\", \"" + QByteArray::number(e % 7) + "\", \""
                   + QByteArray::number(10 + e % 97) + ".25\";\r\n";
            const double x = 2600000 + (e % 1000) * 10.0;
            const double y = 1200000 + (e / 1000) * 10.0 + l;
            for (int p = 0; p < 5; ++p)
                vxm += "POINT = " + QByteArray::number(x + p * 2, 'f', 3) + ", " + QByteArray::number(y + p, 'f', 3)
                       + ";\r\n";
        }
        vxm += "\r\n";
        bench_writeFile(folder + u'/' + QString::fromLatin1(table) + QStringLiteral(".vxm"), vxm);
        legend += "layer = table=" + table + ", datafile=" + table + ".vxm, display=1, color=" + QByteArray::number(l)
                  + ", width=2,\r\n  CATCOLNAME1=kind, CATCOLVALUE1=1, color1=255, CATCOLVALUE2=2, color2=65280\r\n";
    }
    g_legend = folder + QStringLiteral("/bench.leg");
    bench_writeFile(g_legend, legend);
}

void BM_LegendLoadAllLayerData(benchmark::State& state)
{
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    geoLegendLoadLegFile(geoSet, g_legend, true, false, true);
    if (int(geoSet.aLayers.size()) != kLayers) {
        state.SkipWithError("legend did not give 20 layers");
        return;
    }
    for (auto _ : state) {
        loadAllLayerData(geoSet, 0, kLayers - 1);
        benchmark::DoNotOptimize(geoSet.aLayers.back().elementCount);
    }
    if (geoSet.aLayers[0].elementCount != g_elements) state.SkipWithError("layer data missing");
    state.counters["per_layer"] = benchmark::Counter(
        kLayers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["elements_per_second"] =
        benchmark::Counter(double(kLayers) * g_elements, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LegendLoadAllLayerData)->Unit(benchmark::kMillisecond);

void generateOneFile(const QString& folder, int tables)
{
    QByteArray vxm, legend;
    demodata_multiTableVxm(tables, "many.vxm", vxm, legend);
    g_oneFile = folder + QStringLiteral("/many.vxm");
    g_oneFileLegend = folder + QStringLiteral("/many.leg");
    g_oneFileTables = tables;
    bench_writeFile(g_oneFile, vxm);
    bench_writeFile(g_oneFileLegend, legend);
    std::printf("one file: %d tables, %.2f MB\n", tables, double(vxm.size()) / 1e6);
}

void generateGroups(const QString& folder, int groups)
{
    g_groupLegend = folder + QStringLiteral("/groups.leg");
    g_groups = groups;
    bench_writeFile(g_groupLegend, QByteArray("group = name=G, display=1\r\n").repeated(groups));
}

void BM_LegendLayersOfOneVxmFile(benchmark::State& state)
{
    int lastCount = 0;
    for (auto _ : state) {
        TGeoSet geoSet;
        geoData_initGeoSet(geoSet);
        geoLegendLoadLegFile(geoSet, g_oneFileLegend, true, true, true);
        lastCount = geoSet.aLayers.empty() ? 0 : geoSet.aLayers.back().elementCount;
        if (int(geoSet.aLayers.size()) != g_oneFileTables) state.SkipWithError("a layer is missing");
    }
    if (lastCount != 25) state.SkipWithError("layer data missing");
    state.counters["per_layer"] = benchmark::Counter(
        g_oneFileTables, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LegendLayersOfOneVxmFile)->Unit(benchmark::kMillisecond);

void BM_VxmWholeFile(benchmark::State& state)
{
    for (auto _ : state) {
        TGeoSet geoSet;
        geoData_initGeoSet(geoSet);
        geoLegend_loadDataFile(geoSet, g_oneFile);
        if (int(geoSet.aLayers.size()) != g_oneFileTables) state.SkipWithError("a layer is missing");
    }
}
BENCHMARK(BM_VxmWholeFile)->Unit(benchmark::kMillisecond);

void BM_LegendGroupLines(benchmark::State& state)
{
    QString last;
    for (auto _ : state) {
        TGeoSet geoSet;
        geoData_initGeoSet(geoSet);
        geoLegendLoadLegFile(geoSet, g_groupLegend, true, false, true);
        last = geoSet.aGroups.empty() ? QString() : geoSet.aGroups.back().groupName;
    }
    if (last != QStringLiteral("G_%1").arg(g_groups - 1)) state.SkipWithError("groups not numbered through");
    state.counters["per_group"] = benchmark::Counter(
        g_groups, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LegendGroupLines)->Unit(benchmark::kMillisecond);

// The peak resident set of the process in kB, 0 when unknown.
long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const EngineStartup engine(interlis_module, database_module, mapview_module);
    geoLegend_initialize();
    QTemporaryDir dir;
    g_elements = bench_quick() ? 200 : 5000;
    if (const char* n = std::getenv("INSPEX_BENCH_ELEMENTS"); n && std::atoi(n) > 0) g_elements = std::atoi(n);
    generate(dir.path(), g_elements);
    generateOneFile(dir.path(), bench_quick() ? 30 : 300);
    generateGroups(dir.path(), bench_quick() ? 300 : 3000);
    std::printf("legend: %d layers of %d elements\n", kLayers, g_elements);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double layers = reporter.median("BM_LegendLayersOfOneVxmFile"), whole = reporter.median("BM_VxmWholeFile");
    if (layers > 0 && whole > 0) std::printf("legend of one file / whole file: %.2f\n", layers / whole);
    std::printf("peak resident memory: %.1f MB\n", double(peakResidentKb()) / 1024.0);
    benchmark::Shutdown();
    return 0;
}
