// libs: importwizard_lib interlis demodata platform foundation
// The whole inspection import (InspectionImport on a loaded transfer) into a file geodatabase whose
// awk_haltung holds many pipes that the inspections name:
//  - 2000 inspections with 20 pipe damages each (plus film, link, node inspection and 2 node damages
//    each): rows written per second, and the share of the run spent saving the edit session chunks;
//  - GDAL's ogr2ogr writing the same number of rows from a CSV file into a new geodatabase (the
//    process timed), as the peer of the rows per second, at 2000 and at 20000 inspections; the
//    ratios ours/ogr2ogr are printed at the end;
//  - the time per inspection at 200, 2000 and 20000 inspections, which must stay flat, and the
//    growth of the resident memory during each run (bounded by a chunk, not by the transfer).
// Full counts: 100000 pipes (and as many manholes). INSPEX_BENCH_QUICK=1 uses small counts.

#include "bench/benchpeer.h"
#include "bench/importscene.h"
#include "platform/gdb/gdb.h"
#include "tools/demodata/targetschema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

namespace {

int gisRows() { return bench_quick() ? 1000 : 100000; }

// The target with gisRows() pipes and as many manholes (bench_writeNetwork), built once through the
// geodatabase layer; every run gets a copy of its folder.
struct BigTarget {
    QTemporaryDir dir;
    QString path;
    bool ok = false;
    double buildMs = 0;

    BigTarget()
    {
        QElapsedTimer t;
        t.start();
        path = dir.filePath(QStringLiteral("big.gdb"));
        if (!demodata_createTarget(path, DemoTargetVariant::A).ok())
            return;
        gdb::Workspace ws = gdb::Workspace::open(path);
        ok = bench_writeNetwork(ws, gisRows());
        buildMs = t.nsecsElapsed() / 1e6;
    }

    bool copyTo(const QString& target) const
    {
        QDir().mkpath(target);
        const QDir source(path);
        for (const QString& f : source.entryList(QDir::Files))
            if (!QFile::copy(source.filePath(f), target + u'/' + f))
                return false;
        return true;
    }
};

BigTarget& bigTarget()
{
    static BigTarget t;
    return t;
}

// One import of the transfer into a fresh copy of the big target; only the run itself is timed (the
// benchmark's manual time).
BenchRunResult importOnce(BenchTransfer& t)
{
    QTemporaryDir dir;
    const QString gdbPath = dir.filePath(QStringLiteral("target.gdb"));
    if (!bigTarget().ok || !t.ok || !bigTarget().copyTo(gdbPath))
        return BenchRunResult();
    return bench_importInto(gdb::Workspace::open(gdbPath), QString(), dir, t);
}

std::map<int, double> g_perInspectionMs;
BenchRatios g_ratios;

void BM_Import(benchmark::State& state)
{
    const int scale = int(state.range(0));
    const int n = bench_inspectionsOf(scale);
    BenchTransfer& t = bench_transfer(n);
    BigTarget& target = bigTarget();
    BenchImportSums sums;
    for (auto _ : state)
        if (!bench_addRun(state, importOnce(t), n, sums))
            return;
    const double rowsPerSecond = bench_reportRuns(state, sums, n, gisRows(), target.buildMs);
    const double iterations = double(state.iterations());
    g_perInspectionMs[n] = sums.totalMs / (n * iterations);
    g_ratios.byInspections[n].ours = rowsPerSecond;
    g_ratios.byInspections[n].rows = qint64(sums.rows / iterations);
}

// The rows of the run of as many inspections, written by GDAL's ogr2ogr from a CSV file into a new
// geodatabase.
void BM_Ogr2ogrSameRows(benchmark::State& state)
{
    const int n = bench_inspectionsOf(int(state.range(0)));
    BenchRatios::Pair& pair = g_ratios.byInspections[n];
    const qint64 total = bench_peerRows(pair.rows, n);
    pair.peer = bench_ogr2ogrFromCsv(state, bench_damageCsvHeader(), total, bench_damageCsvRow, pair.ours);
    state.counters["rows"] = double(total);
}

// Each throughput run is followed by its peer, so that the peer compares with it; the smallest count
// only shows that the time per inspection stays flat.
BENCHMARK(BM_Import)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Ogr2ogrSameRows)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Import)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Ogr2ogrSameRows)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench_runAndPrintRatios(argc, argv, [] {
        if (!g_perInspectionMs.empty()) {
            std::fprintf(stderr, "bench_import: time per inspection (%d pipe damages each, %d GIS pipes):", kPipeDamages,
                         gisRows());
            for (const auto& [n, ms] : g_perInspectionMs)
                std::fprintf(stderr, " %d: %.3f ms;", n, ms);
            const double first = g_perInspectionMs.begin()->second;
            const double last = g_perInspectionMs.rbegin()->second;
            std::fprintf(stderr, " largest/smallest count: %.2f\n", first > 0 ? last / first : 0.0);
        }
        g_ratios.print("bench_import", "file geodatabase");
    });
}
