#pragma once
// Runs one measured load in a child process of its own, so that its peak memory is its own and not
// the benchmark process's high-water mark: the child runs the work, reports the milliseconds it
// measured itself through a pipe, and its peak resident size comes from wait4.

#include <QByteArray>
#include <QStringList>
#include <QElapsedTimer>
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
