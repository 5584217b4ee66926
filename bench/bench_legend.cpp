// libs: formats
// Loading the data of a legend's layers: a legend of 20 layer lines, each naming its own VXM file of
// N line elements with 5 points and three attributes (N = 5000, about 0.4 MB per file; 200 with
// INSPEX_BENCH_QUICK, or the number in INSPEX_BENCH_ELEMENTS), written into a temporary folder. The
// legend is read once without data; every iteration then loads the data of all 20 layers through
// loadAllLayerData. Reports "per_layer", the time of one layer, and "elements_per_second"; at the end
// the peak resident memory of the process (VmHWM) is printed.

#include "bench/benchutil.h"
#include "database/init.h"
#include "formats/geolegend.h"
#include "geodata/geodata.h"
#include "interlis/init.h"
#include "mapview/init.h"

#include <QByteArray>
#include <QFile>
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

void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
}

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
        writeFile(folder + u'/' + QString::fromLatin1(table) + QStringLiteral(".vxm"), vxm);
        legend += "layer = table=" + table + ", datafile=" + table + ".vxm, display=1, color=" + QByteArray::number(l)
                  + ", width=2,\r\n  CATCOLNAME1=kind, CATCOLVALUE1=1, color1=255, CATCOLVALUE2=2, color2=65280\r\n";
    }
    g_legend = folder + QStringLiteral("/bench.leg");
    writeFile(g_legend, legend);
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
    std::printf("legend: %d layers of %d elements\n", kLayers, g_elements);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("peak resident memory: %.1f MB\n", double(peakResidentKb()) / 1024.0);
    benchmark::Shutdown();
    return 0;
}
