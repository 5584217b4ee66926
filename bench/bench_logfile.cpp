// libs: foundation
// The log file as tracing fills it: lines outside debug mode (the file held open, reopened after 500
// lines or 2 s) against debug mode (open, write and close per line), and the routing of the
// application's trace handler for a finer message that only reaches the file. "per_call" is the time
// of one line.

#include "bench/benchutil.h"
#include "foundation/frmlog.h"
#include "foundation/init.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

int linesPerIteration() { return bench_quick() ? 200 : 10000; }

void runLines(benchmark::State& state, bool debugMode, bool routed)
{
    QTemporaryDir dir;
    frmLog_setLogFileName(dir.path() + QStringLiteral("/bench_log.txt"));
    frmLog_setDebugMode(debugMode);
    const QString text = QStringLiteral("Element 4711 of layer Haltung read, 12 points, 3 attributes changed");
    const int n = linesPerIteration();
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            if (routed) frmLog_routeTraceMessage(QStringLiteral("geoData"), 3, text);
            else frmLog_writeLogFile(text);
        }
    }
    bench_reportPerCall(state, n);
    frmLog_setDebugMode(false);
    frmLog_setLogFileName(QString());
}

void BM_LogFileHeldOpen(benchmark::State& state) { runLines(state, false, false); }
void BM_LogFileDebugMode(benchmark::State& state) { runLines(state, true, false); }
void BM_TraceRoutedToFile(benchmark::State& state) { runLines(state, false, true); }

BENCHMARK(BM_LogFileHeldOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogFileDebugMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceRoutedToFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, foundation_module); }
