// libs: formats
// How the DXF reader's work grows with hostile input: the removal of MTEXT codes over texts of growing
// length, the load of a drawing whose blocks form a chain of growing length (each block inserting the
// next, the last one a line), and the load of a few kilobytes whose inserts nest ten to a level, which
// the load's budget bounds. Google Benchmark fits the curve of the first two (the "BigO" lines; N is
// the count of codes or of blocks); per_item is the time per code or block.
// INSPEX_BENCH_QUICK: small sizes only.

#include "bench/benchutil.h"
#include "formats/datasourcedxf.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "geodata/init.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

QTemporaryDir* g_dir = nullptr;

void pair(QByteArray& s, const char* code, const QByteArray& value)
{
    s += code;
    s += "\r\n";
    s += value;
    s += "\r\n";
}

QString writeDrawing(const QString& name, const QByteArray& blocks, const QByteArray& entities)
{
    QByteArray s;
    pair(s, "0", "SECTION");
    pair(s, "2", "BLOCKS");
    s += blocks;
    pair(s, "0", "ENDSEC");
    pair(s, "0", "SECTION");
    pair(s, "2", "ENTITIES");
    s += entities;
    pair(s, "0", "ENDSEC");
    pair(s, "0", "EOF");
    const QString path = g_dir->path() + u'/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(s) != s.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

QByteArray insert(const QByteArray& block, double x, double y)
{
    QByteArray s;
    pair(s, "0", "INSERT");
    pair(s, "8", "0");
    pair(s, "2", block);
    pair(s, "10", QByteArray::number(x));
    pair(s, "20", QByteArray::number(y));
    return s;
}

QByteArray blockStart(const QByteArray& name)
{
    QByteArray s;
    pair(s, "0", "BLOCK");
    pair(s, "8", "0");
    pair(s, "2", name);
    pair(s, "10", "0");
    pair(s, "20", "0");
    return s;
}

QByteArray blockEnd()
{
    QByteArray s;
    pair(s, "0", "ENDBLK");
    pair(s, "8", "0");
    return s;
}

QByteArray line()
{
    QByteArray s;
    pair(s, "0", "LINE");
    pair(s, "8", "0");
    pair(s, "10", "0");
    pair(s, "20", "0");
    pair(s, "11", "1");
    pair(s, "21", "0");
    return s;
}

qint64 loadElements(const QString& path)
{
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    datasourceDxf_clearFileCache();
    datasourceDxf_loadLayer(geoSet, -1, path);
    return geoSet.aLayers.empty() ? -1 : geoSet.aLayers[0].elementCount;
}

// An MTEXT of n formatted pieces: font switches, height codes, paragraph breaks and escapes.
void BM_DxfMTextCodes(benchmark::State& state)
{
    const QString text = QStringLiteral("{\\fArial|b0|i0;Schacht \\H2.5x;S\\~1\\P%%1762}").repeated(int(state.range(0)));
    qsizetype length = 0;
    for (auto _ : state) {
        const QString plain = datasourceDxf_decodeMText(datasourceDxf_removeFontCodes(text));
        length = plain.size();
        benchmark::DoNotOptimize(plain.constData());
    }
    if (length == 0) state.SkipWithError("nothing decoded");
    state.SetComplexityN(state.range(0));
    state.counters["per_item"] = benchmark::Counter(double(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A chain of n blocks, each inserting the next one step to the right; the drawing inserts the first.
void BM_DxfBlockChain(benchmark::State& state)
{
    const int n = int(state.range(0));
    QByteArray blocks;
    for (int i = 0; i < n; ++i) {
        blocks += blockStart("C" + QByteArray::number(i));
        blocks += i + 1 < n ? insert("C" + QByteArray::number(i + 1), 1, 0) : line();
        blocks += blockEnd();
    }
    const QString path = writeDrawing(QStringLiteral("chain.dxf"), blocks, insert("C0", 0, 0));
    for (auto _ : state) {
        if (loadElements(path) != 1) state.SkipWithError("the chain did not give its one line");
    }
    state.SetComplexityN(n);
    state.counters["per_item"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Seven levels of ten inserts each (ten million lines unbounded) in about 3 KB: the budget ends it.
void BM_DxfNestedInserts(benchmark::State& state)
{
    QByteArray blocks = blockStart("B0") + line() + blockEnd();
    for (int level = 1; level <= 7; ++level) {
        blocks += blockStart("B" + QByteArray::number(level));
        for (int i = 0; i < 10; ++i) blocks += insert("B" + QByteArray::number(level - 1), i, level);
        blocks += blockEnd();
    }
    const QString path = writeDrawing(QStringLiteral("nested.dxf"), blocks, insert("B7", 0, 0));
    qint64 elements = 0;
    for (auto _ : state) elements = loadElements(path);
    state.counters["elements"] = double(elements);
    state.counters["budget"] = double(datasourceDxf_expansionBudget(QFile(path).size()).elements);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const EngineStartup engine(geodata_module);
    QTemporaryDir dir;
    g_dir = &dir;
    // The budget's message goes to the trace only.
    debugMessage_setUserMessageCallback(nullptr);
    const bool quick = bench_quick();
    const int64_t mtextMax = quick ? 1 << 12 : 1 << 17;
    const int64_t chainMax = quick ? 1 << 10 : 1 << 15;
    benchmark::RegisterBenchmark("BM_DxfMTextCodes", BM_DxfMTextCodes)
        ->RangeMultiplier(4)
        ->Range(1 << 8, mtextMax)
        ->Complexity(benchmark::oN)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DxfBlockChain", BM_DxfBlockChain)
        ->RangeMultiplier(2)
        ->Range(1 << 8, chainMax)
        ->Complexity(benchmark::oN)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DxfNestedInserts", BM_DxfNestedInserts)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
