// libs: formats
// Reading a delimited text file into a point layer: a generated file of N rows "id,x,y,name,kind"
// (N = 1,000,000, about 45 MB; 2000 with INSPEX_BENCH_QUICK, or the number in INSPEX_BENCH_ROWS)
// loaded through datasourceTxt_loadLayer. Beside it, GDAL's tools read every feature of the same file
// through their CSV driver with x and y as point geometry, each as a process of its own: ogr2ogr
// copying the layer into a memory data set (a full load into memory, like ours), and ogrinfo -al -q
// walking every feature. Prints rows per second, the ratios tool time / ours, and the peak resident
// memory of this process and of the tools.

#include "bench/benchutil.h"
#include "formats/datasourcetxt.h"
#include "geodata/geodata.h"
#include "geodata/init.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

QString g_file;
qint64 g_rows = 0;
qint64 g_bytes = 0;

// Writes the file row by row, so that generating it does not raise the peak memory of the process.
bool generate(const QString& fileName, qint64 rows)
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("id,x,y,name,kind\n");
    QByteArray line;
    for (qint64 i = 0; i < rows; ++i) {
        line = QByteArray::number(i) + ',' + QByteArray::number(2600000.0 + double(i % 100000) * 0.37, 'f', 3) + ','
               + QByteArray::number(1200000.0 + double(i / 100000) * 11.5 + double(i % 13) * 0.21, 'f', 3) + ",Shaft "
               + QByteArray::number(i) + ",k" + QByteArray::number(i % 7) + '\n';
        f.write(line);
    }
    g_bytes = f.size();
    return true;
}

// A field of /proc/self/status in MB ("VmHWM" peak resident, "VmRSS" resident now); 0 when unknown.
double statusMb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void report(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * g_bytes);
    state.counters["rows_per_second"] = benchmark::Counter(double(g_rows), benchmark::Counter::kIsIterationInvariantRate);
}

// Runs a GDAL tool on the file once per iteration, its output discarded; the peak memory of the
// largest tool run so far is that of the waited-for children.
void runTool(benchmark::State& state, const QString& tool, const QStringList& args)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        state.SkipWithError("tool not installed");
        return;
    }
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError("the tool failed");
            return;
        }
    }
    report(state);
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) == 0) state.counters["tool_peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}

QStringList csvOpenOptions()
{
    return {QStringLiteral("-oo"), QStringLiteral("X_POSSIBLE_NAMES=x"), QStringLiteral("-oo"),
            QStringLiteral("Y_POSSIBLE_NAMES=y")};
}

void BM_TxtOgr2ogrMemory(benchmark::State& state)
{
    runTool(state, QStringLiteral("ogr2ogr"),
            QStringList{QStringLiteral("-f"), QStringLiteral("Memory"), QStringLiteral("mem"), g_file} + csvOpenOptions());
}
BENCHMARK(BM_TxtOgr2ogrMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TxtOgrinfo(benchmark::State& state)
{
    runTool(state, QStringLiteral("ogrinfo"),
            QStringList{QStringLiteral("-ro"), QStringLiteral("-al"), QStringLiteral("-q"), g_file} + csvOpenOptions());
}
BENCHMARK(BM_TxtOgrinfo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours runs after the tools: a tool process starts as a copy of this one, and its peak memory would
// count this process's pages had the load run first.
void BM_TxtLoad(benchmark::State& state)
{
    const double startMb = statusMb("VmRSS");
    int elements = 0;
    int points = 0;
    for (auto _ : state) {
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceTxt_loadLayer(gs, -1, g_file);
        elements = gs.aLayers.empty() ? 0 : gs.aLayers[0].elementCount;
        points = gs.aLayers.empty() ? 0 : gs.aLayers[0].pointCount;
        benchmark::DoNotOptimize(elements);
    }
    if (elements != g_rows || points != g_rows) state.SkipWithError("not every row became a point element");
    report(state);
    state.counters["peak_MB"] = statusMb("VmHWM");
    state.counters["start_MB"] = startMb;
}
BENCHMARK(BM_TxtLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const EngineStartup engine(geodata_module);
    QTemporaryDir dir;
    g_file = dir.path() + QStringLiteral("/rows.csv");
    g_rows = bench_quick() ? 2000 : 1000000;
    if (const char* n = std::getenv("INSPEX_BENCH_ROWS"); n && std::atoll(n) > 0) g_rows = std::atoll(n);
    if (!generate(g_file, g_rows)) {
        std::printf("cannot write %s\n", qPrintable(g_file));
        return 1;
    }
    std::printf("delimited text: %.1f MB, %lld rows\n", double(g_bytes) / 1e6, static_cast<long long>(g_rows));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.median("BM_TxtLoad");
    const double ogr2ogr = reporter.median("BM_TxtOgr2ogrMemory");
    const double ogrinfo = reporter.median("BM_TxtOgrinfo");
    if (ours > 0 && ogr2ogr > 0) std::printf("ogr2ogr -f Memory / load: %.2f\n", ogr2ogr / ours);
    if (ours > 0 && ogrinfo > 0) std::printf("ogrinfo -al -q / load: %.2f\n", ogrinfo / ours);
    if (ours > 0 && g_rows > 0) std::printf("load per row: %.3f us\n", ours * 1e6 / double(g_rows));
    benchmark::Shutdown();
    return 0;
}
