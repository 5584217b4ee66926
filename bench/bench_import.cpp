// libs: importwizard_lib interlis demodata platform foundation
// The whole inspection import (InspectionImport on a loaded transfer) into a file geodatabase whose
// awk_haltung holds many pipes that the inspections name:
//  - 2000 inspections with 20 pipe damages each (plus film, link, node inspection and 2 node damages
//    each): rows written per second, and the share of the run spent saving the edit session chunks;
//  - GDAL's ogr2ogr writing the same number of rows from a CSV file into a new geodatabase (the
//    process timed), as the peer of the rows per second, at 2000 and at 20000 inspections; the
//    ratios ours/ogr2ogr are printed at the end;
//  - the time per inspection at 200, 2000, 20000 and 100000 inspections, which must stay flat, and
//    the growth of the resident memory during each run (bounded by a chunk, not by the transfer);
//    the time per row written at 20000 and 100000 inspections against 2000 is printed at the end;
//  - 2000 inspections into the same target whose damage table already holds 2 million rows, against
//    the run into the target without damages: a save costs what its chunk wrote, not what the
//    tables hold (the ratio is printed at the end);
//  - 2000 inspections into the same target whose inspection tables already hold 100000 inspections of
//    earlier orders (as many pipe and node inspections), against the run into the target without them:
//    what the run reads to leave out the inspections the target holds costs the rows of their TIDs,
//    not the rows the tables hold (the ratio is printed at the end).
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

#include <fcntl.h>
#include <unistd.h>

namespace {

int gisRows() { return bench_quick() ? 1000 : 100000; }
qint64 heldDamageRows() { return bench_quick() ? 2000 : 2000000; }
int heldInspections()
{
    return bench_quick() ? 500 : 100000;
}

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

    bool copyTo(const QString& target) const { return copyFolder(path, target); }

    // The copy is forced onto the disk before the run, so that the syncs of the run's saves do not
    // write the copy out as well.
    static bool copyFolder(const QString& from, const QString& to)
    {
        QDir().mkpath(to);
        const QDir source(from);
        for (const QString& f : source.entryList(QDir::Files)) {
            QFile copy(to + u'/' + f);
            if (!QFile::copy(source.filePath(f), copy.fileName()) || !copy.open(QIODevice::ReadWrite)
                || ::fsync(copy.handle()) != 0)
                return false;
        }
        const int folder = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_DIRECTORY);
        const bool synced = folder >= 0 && ::fsync(folder) == 0;
        if (folder >= 0)
            ::close(folder);
        return synced;
    }
};

BigTarget& bigTarget()
{
    static BigTarget t;
    return t;
}

// Writes count pipe damages of earlier orders into AWZ_ZUSTAND_HALTUNG, in saved sessions of 100000
// rows each.
bool writeHeldDamages(gdb::Workspace& ws, qint64 count)
{
    const gdb::Table damages = ws.openTable(QStringLiteral("AWZ_ZUSTAND_HALTUNG"));
    if (damages.isNull())
        return false;
    const auto field = [&](const char* name) { return damages.findField(QLatin1String(name)); };
    const int order = field("auftrag_ref"), inspection = field("insp_haltung_ref"), id = field("vsakek_id"),
              distance = field("distanz"), code = field("insp_code"), longCode = field("insp_code_lang"),
              remark = field("bemerkung"), from = field("vonpos"), to = field("bispos"), counter = field("videozaehler"),
              counterMs = field("videozaehler_ms"), user = field("KV_CREATED_USER"), date = field("KV_CREATED_DATE");
    for (qint64 done = 0; done < count;) {
        if (!ws.startEditing().ok())
            return false;
        for (const qint64 end = std::min(count, done + 100000); done < end; ++done) {
            gdb::Row r = damages.createRow();
            if (r.isNull())
                return false;
            r.setText(order, QStringLiteral("{00000000-0000-4000-8000-%1}").arg(done / 20000, 12, 10, QLatin1Char('0')));
            r.setText(inspection, QStringLiteral("{20000000-0000-4000-8000-%1}").arg(done / 20, 12, 10, QLatin1Char('0')));
            r.setText(id, QStringLiteral("alt-k%1").arg(done));
            r.setDouble(distance, double(done % 20) * 4 + 0.25);
            r.setText(code, QStringLiteral("BAB"));
            r.setText(longCode, QStringLiteral("BABAA"));
            r.setText(remark, QStringLiteral("Riss laengs"));
            r.setInteger(from, 3);
            r.setInteger(to, 9);
            r.setText(counter, QStringLiteral("00:%1:00").arg(done % 60, 2, 10, QLatin1Char('0')));
            r.setInteger(counterMs, (done % 600) * 1000);
            r.setText(user, QStringLiteral("bench"));
            r.setText(date, QStringLiteral("07.03.2019"));
            if (!r.store().ok())
                return false;
        }
        if (!ws.stopEditing(true).ok())
            return false;
    }
    return true;
}

// The big target whose damage table already holds heldDamageRows() rows, built once from a copy of
// the big target.
struct TargetWithDamages {
    QTemporaryDir dir;
    QString path;
    bool ok = false;

    TargetWithDamages()
    {
        path = dir.filePath(QStringLiteral("held.gdb"));
        if (!bigTarget().ok || !bigTarget().copyTo(path))
            return;
        gdb::Workspace ws = gdb::Workspace::open(path);
        ok = writeHeldDamages(ws, heldDamageRows());
    }
};

TargetWithDamages& targetWithDamages()
{
    static TargetWithDamages t;
    return t;
}

// Writes count inspections of earlier orders (other TIDs than the series') into awz_inspektion_haltung
// and awz_inspektion_knoten, in saved sessions of 50000 each.
bool writeHeldInspections(gdb::Workspace& ws, int count)
{
    const gdb::Table pipes = ws.openTable(QStringLiteral("awz_inspektion_haltung"));
    const gdb::Table nodes = ws.openTable(QStringLiteral("awz_inspektion_knoten"));
    if (pipes.isNull() || nodes.isNull())
        return false;
    const int pipeTid = pipes.findField(QStringLiteral("vsakek_id")),
              pipeName = pipes.findField(QStringLiteral("haltung")),
              pipeDate = pipes.findField(QStringLiteral("insp_datum")),
              length = pipes.findField(QStringLiteral("insp_laenge"));
    const int nodeTid = nodes.findField(QStringLiteral("vsakek_id")),
              nodeName = nodes.findField(QStringLiteral("knoten")),
              nodeDate = nodes.findField(QStringLiteral("insp_datum"));
    const double date = encodeDate(2019, 3, 7) + encodeTime(9, 0, 0, 0);
    for (int done = 0; done < count;) {
        if (!ws.startEditing().ok())
            return false;
        for (const int end = std::min(count, done + 50000); done < end; ++done) {
            gdb::Row p = pipes.createRow();
            gdb::Row n = nodes.createRow();
            if (p.isNull() || n.isNull())
                return false;
            p.setText(pipeTid, QStringLiteral("alt-u%1").arg(done));
            p.setText(pipeName, QStringLiteral("A%1").arg(done));
            p.setDate(pipeDate, date);
            p.setDouble(length, 40.0 + done % 20);
            n.setText(nodeTid, QStringLiteral("alt-u%1").arg(done));
            n.setText(nodeName, QStringLiteral("A%1").arg(done));
            n.setDate(nodeDate, date);
            if (!p.store().ok() || !n.store().ok())
                return false;
        }
        if (!ws.stopEditing(true).ok())
            return false;
    }
    return true;
}

// The big target whose inspection tables already hold heldInspections() inspections, built once from
// a copy of the big target.
struct TargetWithInspections {
    QTemporaryDir dir;
    QString path;
    bool ok = false;

    TargetWithInspections()
    {
        path = dir.filePath(QStringLiteral("inspections.gdb"));
        if (!bigTarget().ok || !bigTarget().copyTo(path))
            return;
        gdb::Workspace ws = gdb::Workspace::open(path);
        ok = writeHeldInspections(ws, heldInspections());
    }
};

TargetWithInspections& targetWithInspections()
{
    static TargetWithInspections t;
    return t;
}

// One import of the transfer into a fresh copy of a target folder; only the run itself is timed (the
// benchmark's manual time).
BenchRunResult importOnce(BenchTransfer& t, const QString& targetFolder, bool targetOk)
{
    QTemporaryDir dir;
    const QString gdbPath = dir.filePath(QStringLiteral("target.gdb"));
    if (!targetOk || !t.ok || !BigTarget::copyFolder(targetFolder, gdbPath))
        return BenchRunResult();
    return bench_importInto(gdb::Workspace::open(gdbPath), QString(), dir, t);
}

BenchRunResult importOnce(BenchTransfer& t)
{
    return importOnce(t, bigTarget().path, bigTarget().ok);
}

std::map<int, double> g_perInspectionMs;
std::map<int, double> g_perRowUs;
double g_heldDamagesMs = 0;
double g_heldInspectionsMs = 0;
double g_noDamagesMs = 0;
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
    g_perRowUs[n] = sums.rows > 0 ? 1000.0 * sums.totalMs / double(sums.rows) : 0;
    if (scale == 1)
        g_noDamagesMs = sums.totalMs / iterations;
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

// The inspections of the throughput run into the big target whose damage table already holds
// heldDamageRows() rows.
void BM_ImportIntoHeldDamages(benchmark::State& state)
{
    const int n = bench_inspectionsOf(int(state.range(0)));
    BenchTransfer& t = bench_transfer(n);
    TargetWithDamages& target = targetWithDamages();
    BenchImportSums sums;
    for (auto _ : state)
        if (!bench_addRun(state, importOnce(t, target.path, target.ok), n, sums))
            return;
    bench_reportRuns(state, sums, n, gisRows(), 0);
    state.counters["held_damages"] = double(heldDamageRows());
    g_heldDamagesMs = sums.totalMs / double(state.iterations());
}

// The inspections of the throughput run into the big target whose inspection tables already hold
// heldInspections() inspections of earlier orders.
void BM_ImportIntoHeldInspections(benchmark::State& state)
{
    const int n = bench_inspectionsOf(int(state.range(0)));
    BenchTransfer& t = bench_transfer(n);
    TargetWithInspections& target = targetWithInspections();
    BenchImportSums sums;
    for (auto _ : state)
        if (!bench_addRun(state, importOnce(t, target.path, target.ok), n, sums))
            return;
    bench_reportRuns(state, sums, n, gisRows(), 0);
    state.counters["held_inspections"] = double(heldInspections());
    g_heldInspectionsMs = sums.totalMs / double(state.iterations());
}

// Each throughput run is followed by its peer, so that the peer compares with it; the smallest count
// only shows that the time per inspection stays flat. The run into the target that holds many damages
// follows the throughput run it compares with.
BENCHMARK(BM_Import)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ImportIntoHeldDamages)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ImportIntoHeldInspections)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Ogr2ogrSameRows)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Import)->Arg(0)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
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
        const int base = bench_inspectionsOf(1);
        if (g_perRowUs.count(base) && g_perRowUs[base] > 0) {
            std::fprintf(stderr, "bench_import: time per row written:");
            for (const auto& [n, us] : g_perRowUs)
                if (n >= base)
                    std::fprintf(stderr, " %d inspections: %.2f us (%.2fx);", n, us, us / g_perRowUs[base]);
            std::fprintf(stderr, "\n");
        }
        if (g_noDamagesMs > 0 && g_heldDamagesMs > 0)
            std::fprintf(stderr,
                         "bench_import: %d inspections into a damage table of %lld rows / into an empty one: %.0f ms / "
                         "%.0f ms = %.2f\n",
                         base, static_cast<long long>(heldDamageRows()), g_heldDamagesMs, g_noDamagesMs,
                         g_heldDamagesMs / g_noDamagesMs);
        if (g_noDamagesMs > 0 && g_heldInspectionsMs > 0)
            std::fprintf(stderr,
                         "bench_import: %d inspections into inspection tables of %d inspections / into empty ones: "
                         "%.0f ms / %.0f ms = %.2f\n",
                         base, heldInspections(), g_heldInspectionsMs, g_noDamagesMs,
                         g_heldInspectionsMs / g_noDamagesMs);
        g_ratios.print("bench_import", "file geodatabase");
    });
}
