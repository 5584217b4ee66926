#pragma once
// Helpers shared by the benchmarks.

#include "foundation/startup.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// True when INSPEX_BENCH_QUICK is set to anything but "0": the benchmarks then use small counts, so
// that a run of all of them once is a quick check that none has rotted.
inline bool bench_quick()
{
    const char* q = std::getenv("INSPEX_BENCH_QUICK");
    return q && *q && *q != '0';
}

// Writes a generated input file; a benchmark that cannot write its input ends with a message.
inline void bench_writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        std::exit(1);
    }
}

// Runs the benchmarks the command line selects: the exit code of a benchmark program (1 for an
// argument it does not know).
inline int bench_run(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The main of a benchmark program that needs nothing but the engine's modules: starts them (and those
// they build on), runs the benchmarks the command line selects, and finishes them again.
template <typename... More>
int bench_main(int argc, char** argv, const EngineModule& module, const More&... more)
{
    const EngineStartup engine(module, more...);
    return bench_run(argc, argv);
}

// Adds the counter "per_call", the time of one call, to a benchmark whose every iteration makes
// callsPerIteration calls.
inline void bench_reportPerCall(benchmark::State& state, double callsPerIteration = 1)
{
    state.counters["per_call"] = benchmark::Counter(
        callsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A console reporter that keeps the time per iteration of every run, so that a benchmark can print
// ratios between its runs at the end: median() gives the median over the repetitions of one
// benchmark (the machine may be loaded), 0 when it did not run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0) continue;
            if (r.run_type == Run::RT_Iteration)
                m_times[r.run_name.function_name].push_back(r.real_accumulated_time / double(r.iterations));
            else if (r.aggregate_name == "median")
                m_medians[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string& name) const
    {
        const auto it = m_times.find(name);
        if (it == m_times.end() || it->second.empty()) {
            // Only the aggregates were reported (--benchmark_report_aggregates_only).
            const auto m = m_medians.find(name);
            return m == m_medians.end() ? 0 : m->second;
        }
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
};
