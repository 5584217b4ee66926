#pragma once
// Runs one measured load in a child process of its own, so that its peak memory is its own and not
// the benchmark process's high-water mark: the child runs the work, reports the milliseconds it
// measured itself through a pipe, and its peak resident size comes from wait4.

#include <QByteArray>
#include <QStringList>
#include <QElapsedTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct BenchChildResult {
    bool ok = false;
    double ms = 0;      // the time the work measured itself
    double peakMb = 0;  // the child's peak resident set size
};

// work returns the milliseconds of what it times, or a negative number on failure.
inline BenchChildResult bench_inChild(const std::function<double()>& work)
{
    BenchChildResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        const double ms = work();
        const ssize_t n = write(fds[1], &ms, sizeof ms);
        _exit(n == sizeof ms && ms >= 0 ? 0 : 1);
    }
    close(fds[1]);
    double ms = -1;
    const ssize_t n = read(fds[0], &ms, sizeof ms);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.ok = n == sizeof ms && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ms >= 0;
    result.ms = ms;
    result.peakMb = double(usage.ru_maxrss) / 1024.0;
    return result;
}

// The milliseconds since a timer started, for the work functions above.
inline double bench_elapsedMs(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// The peak of a child that does nothing: what every child starts with (the pages of this process).
// Taken once, at the first call.
inline double bench_childBaselineMb()
{
    static const double mb = bench_inChild([] { return 0.0; }).peakMb;
    return mb;
}

// Runs work in a child of its own once per iteration; the iteration time is the time work measured
// (register the benchmark with UseManualTime). Sets the counters "peak_mb" (the largest peak less the
// baseline: what the work itself took) and "file_mb", and "peak_vs_file" when withRatio. Returns that
// peak, or -1 after skipping the benchmark with failMessage when a run failed.
inline double bench_runInChildren(benchmark::State& state, const std::function<double()>& work, double fileMb,
                                  const char* failMessage, bool withRatio = true)
{
    const double baseline = bench_childBaselineMb();
    double peak = 0;
    for (auto _ : state) {
        const BenchChildResult r = bench_inChild(work);
        if (!r.ok) {
            state.SkipWithError(failMessage);
            return -1;
        }
        state.SetIterationTime(r.ms / 1000.0);
        peak = std::max(peak, r.peakMb);
    }
    peak -= baseline;
    state.counters["peak_mb"] = peak;
    state.counters["file_mb"] = fileMb;
    if (withRatio) state.counters["peak_vs_file"] = fileMb > 0 ? peak / fileMb : 0;
    return peak;
}
