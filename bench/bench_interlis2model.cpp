// libs: interlis
// Reading an INTERLIS 2 model whose IMPORTS name N models that no file declares, beside 30 model files
// (40 classes each) and P other files (photos) in the model's folder and a subfolder: N = 1250 to
// 20000 and P = 20000; with INSPEX_BENCH_QUICK N = 100 to 400 and P = 200; INSPEX_BENCH_IMPORTS sets
// one N alone. The folder is walked and its model files read once per load, whatever N is, so the
// time grows linearly with N: Google Benchmark fits the curve (the "BigO" line), and "per_import" is
// the time of one import.

#include "bench/benchutil.h"
#include "interlis/init.h"
#include "interlis/interlis2defreader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QTemporaryDir* g_dir = nullptr;

// The folder: 30 models, a third of them in the subfolder "sub", and the photos.
void generateFolder(int photos)
{
    QDir().mkpath(g_dir->path() + QStringLiteral("/sub"));
    for (int k = 0; k < 30; ++k) {
        const QByteArray n = QByteArray::number(k);
        QByteArray text = "INTERLIS 2.3;\r\nMODEL M" + n + " (de) AT \"http://x\" VERSION \"1\" =\r\n  TOPIC T" + n
                        + " =\r\n";
        for (int c = 0; c < 40; ++c) {
            const QByteArray cls = "C" + n + "_" + QByteArray::number(c);
            text += "    CLASS " + cls
                  + " =\r\n      Name: MANDATORY TEXT*40;\r\n      Hoehe: 0.00 .. 999.99;\r\n"
                    "      Art: (a, b (b1, b2), c);\r\n    END "
                  + cls + ";\r\n";
        }
        text += "  END T" + n + ";\r\nEND M" + n + ".\r\n";
        bench_writeFile(g_dir->path() + (k % 3 == 0 ? QStringLiteral("/sub/model") : QStringLiteral("/model"))
                            + QString::number(k) + QStringLiteral(".ili"),
                        text);
    }
    const QByteArray photo(2048, 'x');
    for (int p = 0; p < photos; ++p)
        bench_writeFile(g_dir->path() + QStringLiteral("/photo%1.jpg").arg(p), photo);
}

// A model importing two of the 30 models and n models that no file declares.
QString writeImporter(int n)
{
    QByteArray text = "INTERLIS 2.3;\r\nMODEL Haupt (de) AT \"http://x\" VERSION \"1\" =\r\n  IMPORTS M3, M29";
    for (int k = 0; k < n; ++k)
        text += (k % 8 == 0 ? ",\r\n    Gone" : ", Gone") + QByteArray::number(k);
    text += ";\r\nEND Haupt.\r\n";
    const QString name = g_dir->path() + QStringLiteral("/Haupt.ili");
    bench_writeFile(name, text);
    return name;
}

void BM_Interlis2ModelImports(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString file = writeImporter(n);
    qsizetype errors = 0;
    size_t tables = 0;
    for (auto _ : state) {
        TIli2DefModelDescr model;
        ili2Def_readModel(model, file);
        errors = model.aErrors.count();
        tables = model.aTables.size();
    }
    if (errors != n || tables != 80)
        state.SkipWithError("the imports were not read as they stand");
    state.SetComplexityN(n);
    state.counters["per_import"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate
                                                                     | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    const EngineStartup engine(interlis_module);
    QTemporaryDir dir;
    g_dir = &dir;
    const bool quick = bench_quick();
    generateFolder(quick ? 200 : 20000);
    auto* bm = benchmark::RegisterBenchmark("BM_Interlis2ModelImports", BM_Interlis2ModelImports);
    if (const char* n = std::getenv("INSPEX_BENCH_IMPORTS"); n && std::atoi(n) > 0)
        bm->Arg(std::atoi(n));
    else
        bm->RangeMultiplier(2)->Range(quick ? 100 : 1250, quick ? 400 : 20000)->Complexity(benchmark::oN);
    bm->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
