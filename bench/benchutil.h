#pragma once
// Helpers shared by the benchmarks.

#include <benchmark/benchmark.h>
#include <cstdlib>

// True when INSPEX_BENCH_QUICK is set to anything but "0": the benchmarks then use small counts, so
// that a run of all of them once is a quick check that none has rotted.
inline bool bench_quick()
{
    const char* q = std::getenv("INSPEX_BENCH_QUICK");
    return q && *q && *q != '0';
}

// Adds the counter "per_call", the time of one call, to a benchmark whose every iteration makes
// callsPerIteration calls.
inline void bench_reportPerCall(benchmark::State& state, double callsPerIteration = 1)
{
    state.counters["per_call"] = benchmark::Counter(
        callsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
