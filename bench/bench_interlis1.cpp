// libs: interlis
// Reading an INTERLIS 1 transfer into layers: a generated transfer of N manholes (point table) and N
// pipes (line table, 4 points each) with its model, written into a temporary folder. Two
// benchmarks: the reader that holds the file's lines and the two-pass streaming reader. Each reports
// MB/s ("bytes_per_second") and the time per object ("per_call"). N = 100000, 500 with
// INSPEX_BENCH_QUICK.
// Models of many tables: a model of T tables (each with a text, a point and a reference to the table
// before it) read alone, and a transfer of one object per table read by both readers; the tables
// beyond the layer budget are left out with a message. T = 2000, 20000 and 100000 (200 and 2000 with
// INSPEX_BENCH_QUICK); each table is looked up by its name, so the time grows linearly with T:
// Google Benchmark fits the curve (the "BigO" line), and "per_call" is the time per table.

#include "bench/benchutil.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/init.h"
#include "interlis/interlisdefreader.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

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

QString g_folder;
QStringList g_userMessages;
void recordUserMessage(const QString& text) { g_userMessages.append(text); }

QString manyTablesModel(int tables) { return g_folder + QStringLiteral("/Viele%1.ili").arg(tables); }
QString manyTablesTransfer(int tables) { return g_folder + QStringLiteral("/viele%1.itf").arg(tables); }

// The model of T tables and a transfer of one object in each of them.
void generateManyTables(int tables)
{
    QByteArray ili = "TRANSFER Viele;\r\nMODEL Viele\r\nDOMAIN\r\nK = COORD2 0.000 0.000 999999.999 999999.999;\r\n"
                     "TOPIC Netz =\r\n";
    QByteArray itf = "SCNT\r\nBench\r\n////\r\nMODL Viele\r\nTOPI Netz\r\n";
    for (int t = 0; t < tables; ++t) {
        const QByteArray name = "T" + QByteArray::number(t);
        ili += "TABLE " + name + " =\r\nName: TEXT*20;\r\nLage: K;\r\n";
        if (t > 0) ili += "Vorher: -> T" + QByteArray::number(t - 1) + ";\r\n";
        ili += "NO IDENT\r\nEND " + name + ";\r\n";
        itf += "TABL " + name + "\r\nOBJE " + QByteArray::number(t) + " Name_" + QByteArray::number(t) + " "
             + QByteArray::number(600000.0 + t, 'f', 3) + " 200000.000"
             + (t > 0 ? " " + QByteArray::number(t - 1) : "") + "\r\nETAB\r\n";
    }
    ili += "END Netz.\r\nEND Viele.\r\nFORMAT FIX WITH LINESIZE = 80, TIDSIZE = 16;\r\n";
    itf += "ETOP\r\nEMOD\r\nENDE\r\n";
    bench_writeFile(manyTablesModel(tables), ili);
    bench_writeFile(manyTablesTransfer(tables), itf);
}

void reportTables(benchmark::State& state, int tables)
{
    state.SetComplexityN(tables);
    bench_reportPerCall(state, double(tables));
}

void BM_Interlis1ModelManyTables(benchmark::State& state)
{
    const int tables = int(state.range(0));
    const QString file = manyTablesModel(tables);
    size_t read = 0;
    qsizetype errors = 0;
    for (auto _ : state) {
        TIliDefModelDescr model;
        iliDef_readModel(model, file);
        read = model.aTables.size();
        errors = model.aErrors.count();
    }
    if (read != size_t(tables) || errors != 0)
        state.SkipWithError("the model's tables were not read as they stand");
    reportTables(state, tables);
}

// One reader on the transfer of T tables: the layers as far as the budget goes, one object each, and
// the message about the tables left out.
void loadManyTables(benchmark::State& state, void (*load)(TGeoSet&, int, const QString&, const QString&))
{
    const int tables = int(state.range(0));
    const QString itf = manyTablesTransfer(tables), ili = manyTablesModel(tables);
    size_t layers = 0;
    int lastObjects = 0;
    debugMessage_setUserMessageCallback(recordUserMessage);
    for (auto _ : state) {
        g_userMessages.clear();
        TGeoSet gs;
        geoData_initGeoSet(gs);
        load(gs, -1, itf, ili);
        layers = gs.aLayers.size();
        lastObjects = layers > 0 ? gs.aLayers.back().elementCount : 0;
        geoData_clearGeoSet(gs);
    }
    debugMessage_setUserMessageCallback(nullptr);
    const int made = std::min(tables, geoData_layersPerLoad);
    const int leftOut = tables - made;
    if (layers != size_t(made) || lastObjects != 1)
        state.SkipWithError("the tables did not become layers as far as the budget goes");
    const QString told = QStringLiteral("%1 Objekte von %1 weiteren Tabellen").arg(leftOut);
    if ((leftOut > 0) != (g_userMessages.size() == 1 && g_userMessages[0].contains(told)))
        state.SkipWithError("the tables left out were not told as they are");
    reportTables(state, tables);
}

void BM_Interlis1ManyTables(benchmark::State& state) { loadManyTables(state, datasourceInterlis_loadLayer); }
void BM_Interlis1BigDataManyTables(benchmark::State& state)
{
    loadManyTables(state, datasourceInterlisBigData_loadLayer);
}

}  // namespace

int main(int argc, char** argv)
{
    const EngineStartup engine(interlis_module);
    QTemporaryDir dir;
    generate(dir.path(), bench_quick() ? 500 : 100000);
    std::printf("transfer: %.1f MB, %lld objects\n", double(g_bytes) / 1e6, static_cast<long long>(g_objects));
    g_folder = dir.path();
    const std::vector<int> sizes = bench_quick() ? std::vector<int>{200, 2000} : std::vector<int>{2000, 20000, 100000};
    for (int tables : sizes) generateManyTables(tables);
    using Bench = void (*)(benchmark::State&);
    const std::pair<const char*, Bench> manyTables[] = {
        {"BM_Interlis1ModelManyTables", BM_Interlis1ModelManyTables},
        {"BM_Interlis1ManyTables", BM_Interlis1ManyTables},
        {"BM_Interlis1BigDataManyTables", BM_Interlis1BigDataManyTables}};
    for (const auto& [name, fn] : manyTables) {
        auto* bm = benchmark::RegisterBenchmark(name, fn);
        for (int tables : sizes) bm->Arg(tables);
        bm->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
