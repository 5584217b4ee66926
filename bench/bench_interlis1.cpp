// libs: interlis
// Reading an INTERLIS 1 transfer into layers: a generated transfer of N manholes (point table) and N
// pipes (line table, 4 points each) with its model, written into a temporary folder. Two
// benchmarks: the reader that holds the file's lines and the two-pass streaming reader. Each reports
// MB/s ("bytes_per_second") and the time per object ("per_call"). N = 100000, 500 with
// INSPEX_BENCH_QUICK.

#include "bench/benchutil.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/init.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString g_itf;
QString g_ili;
qint64 g_bytes = 0;
qint64 g_objects = 0;

const char* kModel = "TRANSFER Bench;\nMODEL Netz\nDOMAIN\nK = COORD2 0.000 0.000 999999.999 999999.999;\n"
                     "TOPIC Leitung =\nTABLE Schacht =\nName: TEXT*20;\nLage: K;\nArt: (a, b, c);\nNO IDENT\n"
                     "END Schacht;\nTABLE Haltung =\nVon: -> Schacht;\nVerlauf: POLYLINE WITH (STRAIGHTS) VERTEX K;\n"
                     "Laenge: [0.00 .. 9999.99];\nNO IDENT\nEND Haltung;\nEND Leitung.\nEND Netz.\n"
                     "FORMAT FIX WITH LINESIZE = 80, TIDSIZE = 16;\n";

void generate(const QString& folder, int n)
{
    g_ili = folder + "/Netz.ili";
    g_itf = folder + "/bench.itf";
    QFile ili(g_ili);
    if (ili.open(QIODevice::WriteOnly)) ili.write(kModel);
    QFile f(g_itf);
    if (!f.open(QIODevice::WriteOnly)) return;
    QByteArray out = "SCNT\r\nBench\r\n////\r\nMODL Netz\r\nTOPI Leitung\r\nTABL Schacht\r\n";
    for (int i = 0; i < n; ++i)
        out += "OBJE " + QByteArray::number(i) + " Schacht_" + QByteArray::number(i) + " " +
               QByteArray::number(600000.0 + i, 'f', 3) + " 200000.000 " + QByteArray::number(i % 3) + "\r\n";
    out += "ETAB\r\nTABL Haltung\r\n";
    for (int i = 0; i < n; ++i) {
        out += "OBJE " + QByteArray::number(n + i) + " " + QByteArray::number(i) + " 12.50\r\n";
        for (int k = 0; k < 4; ++k)
            out += (k == 0 ? "STPT " : "LIPT ") + QByteArray::number(600000.0 + i + k, 'f', 3) + " " +
                   QByteArray::number(200000.0 + k, 'f', 3) + "\r\n";
        out += "ELIN\r\n";
    }
    out += "ETAB\r\nETOP\r\nEMOD\r\nENDE\r\n";
    f.write(out);
    g_bytes = out.size();
    g_objects = 2LL * n;
}

void report(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * g_bytes);
    bench_reportPerCall(state, double(g_objects));
}

void BM_Interlis1Load(benchmark::State& state)
{
    for (auto _ : state) {
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceInterlis_loadLayer(gs, -1, g_itf, g_ili);
        benchmark::DoNotOptimize(gs.aLayers.data());
        geoData_clearGeoSet(gs);
    }
    report(state);
}
BENCHMARK(BM_Interlis1Load)->Unit(benchmark::kMillisecond);

void BM_Interlis1BigDataLoad(benchmark::State& state)
{
    for (auto _ : state) {
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceInterlisBigData_loadLayer(gs, -1, g_itf, g_ili);
        benchmark::DoNotOptimize(gs.aLayers.data());
        geoData_clearGeoSet(gs);
    }
    report(state);
}
BENCHMARK(BM_Interlis1BigDataLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    const EngineStartup engine(interlis_module);
    QTemporaryDir dir;
    generate(dir.path(), bench_quick() ? 500 : 100000);
    std::printf("transfer: %.1f MB, %lld objects\n", double(g_bytes) / 1e6, static_cast<long long>(g_objects));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
