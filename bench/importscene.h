#pragma once
// The scene of the inspection import benchmarks, whatever the target: the GIS network written
// through the geodatabase layer, the loaded series transfers, one timed import run into a workspace
// (with the time spent saving the edit session chunks), and the CSV rows of the ogr2ogr peer.

#include "bench/benchutil.h"
#include "geodata/geodata.h"
#include "importwizard/engine/inspectionimport.h"
#include "interlis/datasourceinterlis2.h"
#include "platform/gdb/gdb.h"
#include "tools/demodata/demodata.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

inline constexpr int kPipeDamages = 20;

// The inspection counts of the scaling runs; the second one is the throughput run.
inline int bench_inspectionsOf(int scale)
{
    static const int full[] = {200, 2000, 20000, 100000};
    static const int quick[] = {20, 50, 100, 150};
    return bench_quick() ? quick[scale] : full[scale];
}

// Writes count pipes "H<i> Straße" from S<i> to S<i+1> into awk_haltung and as many manholes S<i>
// into awk_abwasserknoten of the workspace, in one edit session that is saved.
inline bool bench_writeNetwork(gdb::Workspace& ws, int count)
{
    const gdb::Table pipes = ws.openTable(QStringLiteral("awk_haltung"));
    const gdb::Table nodes = ws.openTable(QStringLiteral("awk_abwasserknoten"));
    if (pipes.isNull() || nodes.isNull() || !ws.startEditing().ok())
        return false;
    const int bez = pipes.findField(QStringLiteral("bezeichnung"));
    const int von = pipes.findField(QStringLiteral("vonbauwerk_bez"));
    const int bis = pipes.findField(QStringLiteral("bisbauwerk_bez"));
    const int vonRef = pipes.findField(QStringLiteral("vonBauwerk_ref"));
    const int bisRef = pipes.findField(QStringLiteral("bisBauwerk_ref"));
    const int nodeName = nodes.findField(QStringLiteral("Bezeichnung"));
    const int nodeId = nodes.findField(QStringLiteral("Sia405_id"));
    for (int i = 0; i < count; ++i) {
        gdb::Row p = pipes.createRow();
        p.setText(bez, QStringLiteral("H%1 Stra\u00DFe").arg(i));
        p.setText(von, QStringLiteral("S%1").arg(i));
        p.setText(bis, QStringLiteral("S%1").arg(i + 1));
        p.setText(vonRef, QStringLiteral("R%1").arg(i));
        p.setText(bisRef, QStringLiteral("R%1").arg(i + 1));
        const double x = 2600000 + 50.0 * i;
        p.setShape(gdb::Geometry::polyline(QList<gdb::Point>{gdb::Point(x, 1300000), gdb::Point(x + 50, 1300000)}));
        gdb::Row n = nodes.createRow();
        n.setText(nodeName, QStringLiteral("S%1").arg(i));
        n.setText(nodeId, QStringLiteral("CH%1").arg(i));
        n.setShape(gdb::Geometry::point(gdb::Point(x, 1300000)));
        if (!p.store().ok() || !n.store().ok())
            return false;
    }
    return ws.stopEditing(true).ok();
}

// A loaded series transfer per inspection count, written once.
struct BenchTransfer {
    QTemporaryDir dir;
    TGeoSet set;
    int inspections = 0;
    bool ok = false;

    explicit BenchTransfer(int n) : inspections(n)
    {
        geoData_initGeoSet(set);
        const QString xtf = dir.filePath(QStringLiteral("series.xtf"));
        ok = demodata_writeSeriesTransfer(xtf, n, kPipeDamages) > 0 && datasourceInterlis2_loadLayer(set, -1, xtf) == ilsOk;
    }
    ~BenchTransfer() { geoData_clearGeoSet(set); }
};

inline BenchTransfer& bench_transfer(int n)
{
    static std::map<int, std::unique_ptr<BenchTransfer>> loaded;
    auto& t = loaded[n];
    if (!t)
        t = std::make_unique<BenchTransfer>(n);
    return *t;
}

// Answers every value-mapping question with the first code of the list.
struct BenchFirstCode : ImportQuestions {
    std::optional<QString> askValueMapping(const ValueMappingQuestion& q) override
    {
        return q.items.section(u';', 0, 0).section(u':', 0, 0);
    }
};

// The time between the status "Editsession speichern..." and the next inspection written (or the
// end of the run) is the time of a save.
struct BenchSaveClock : ImportUserInteraction {
    QElapsedTimer clock;
    qint64 saveStart = -1;
    qint64 saveNs = 0;
    void showMessage(const QString& text) override { std::fprintf(stderr, "bench_import: %s\n", qPrintable(text)); }
    void setStatus(const QString& text) override
    {
        if (text == QStringLiteral("Editsession speichern...") && saveStart < 0)
            saveStart = clock.nsecsElapsed();
    }
    void saveEnded()
    {
        if (saveStart >= 0)
            saveNs += clock.nsecsElapsed() - saveStart;
        saveStart = -1;
    }
};

class BenchTimedImport : public InspectionImport {
public:
    BenchTimedImport(ImportContext& c, BenchSaveClock& user, ValueMapping& m, const InspectionImportOptions& o)
        : InspectionImport(c, user, m, o), m_clock(user) {}

protected:
    bool writePipeInspection(int i) override
    {
        m_clock.saveEnded();
        return InspectionImport::writePipeInspection(i);
    }
    bool writeNodeInspection(int i) override
    {
        m_clock.saveEnded();
        return InspectionImport::writeNodeInspection(i);
    }

private:
    BenchSaveClock& m_clock;
};

// The rows written and the times of an import run, or the sums of a benchmark's runs.
struct BenchImportSums {
    qint64 rows = 0;
    double totalMs = 0;
    double saveMs = 0;
    double peakGrowthMb = 0;   // the largest growth of the resident memory during a run
};

// The resident memory of the process in kB ("VmRSS"), or its peak since the last reset ("VmHWM");
// 0 where /proc does not tell.
inline qint64 bench_residentKb(const char* key = "VmRSS")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Sets the peak of the resident memory back to what the process holds now (Linux).
inline void bench_resetResidentPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

struct BenchRunResult {
    bool ok = false;
    BenchImportSums written;
    int pipeInspectionsNotAssigned = 0;
    int links = 0;
};

// One import of every inspection of the transfer into the workspace (the settings file in
// settingsDir); only the run itself is timed.
inline BenchRunResult bench_importInto(const gdb::Workspace& ws, const QString& qualifier, const QTemporaryDir& settingsDir,
                                       BenchTransfer& t)
{
    BenchRunResult r;
    if (ws.isNull() || !t.ok)
        return r;
    ImportContext ctx;
    ctx.workspace = ws;
    ctx.qualifier = qualifier;
    ctx.userName = QStringLiteral("bench");
    ctx.today = encodeDate(2024, 3, 7);
    ctx.order = {settingsDir.filePath(QStringLiteral("series.xtf")), QStringLiteral("B-1"), QStringLiteral("Bench"),
                 QStringLiteral("2 - VSA-KEK")};
    ctx.transfer = &t.set;
    ctx.interactiveAssignment = false;
    for (int i = 0; i < t.inspections; ++i)
        ctx.selectedInspections.insert(i);
    // No value lists: coded columns without a mapping line stay empty and nobody is asked.
    BenchFirstCode questions;
    ValueMapping mapping(settingsDir.filePath(QStringLiteral("inspex.ini")), questions,
                         [](const QString&, const QString&) { return std::optional<TStringList>(); });
    InspectionImportOptions options;
    options.searchFiles = false;
    BenchSaveClock user;
    BenchTimedImport run(ctx, user, mapping, options);

    bench_resetResidentPeak();
    const qint64 residentBefore = bench_residentKb();
    user.clock.start();
    r.ok = run.run();
    user.saveEnded();
    r.written.totalMs = user.clock.nsecsElapsed() / 1e6;
    r.written.peakGrowthMb = std::max<qint64>(0, bench_residentKb("VmHWM") - residentBefore) / 1024.0;
    r.written.saveMs = user.saveNs / 1e6;
    const ImportCounters& c = ctx.counters;
    r.written.rows = c.orders + c.films + c.pipeInspections + c.pipeDamages + c.links + c.nodeInspections + c.nodeDamages;
    r.pipeInspectionsNotAssigned = c.pipeInspectionsNotAssigned;
    r.links = c.links;
    return r;
}

// Checks one run of n inspections (skipping the benchmark with the reason when it failed) and adds
// it to the sums; false when it failed.
inline bool bench_addRun(benchmark::State& state, const BenchRunResult& r, int n, BenchImportSums& sums)
{
    state.SetIterationTime(r.written.totalMs / 1000.0);
    if (!r.ok) {
        state.SkipWithError("import failed");
        return false;
    }
    if (r.pipeInspectionsNotAssigned != 0 || r.links < n) {
        state.SkipWithError("inspections without their pipes");
        return false;
    }
    sums.rows += r.written.rows;
    sums.totalMs += r.written.totalMs;
    sums.saveMs += r.written.saveMs;
    sums.peakGrowthMb = std::max(sums.peakGrowthMb, r.written.peakGrowthMb);
    return true;
}

// Sets the counters of the runs of n inspections into a target with gisPipes pipes built in
// buildMs; returns the rows per second.
inline double bench_reportRuns(benchmark::State& state, const BenchImportSums& sums, int n, int gisPipes, double buildMs)
{
    const double iterations = double(state.iterations());
    const double rowsPerSecond = sums.rows / (sums.totalMs / 1000.0);
    state.counters["inspections"] = n;
    state.counters["rows"] = double(sums.rows) / iterations;
    state.counters["rows_per_s"] = rowsPerSecond;
    state.counters["save_share_pct"] = 100.0 * sums.saveMs / sums.totalMs;
    state.counters["per_insp_ms"] = sums.totalMs / (n * iterations);
    state.counters["gis_pipes"] = gisPipes;
    state.counters["target_build_ms"] = buildMs;
    state.counters["run_peak_growth_mb"] = sums.peakGrowthMb;
    return rowsPerSecond;
}

// Runs the benchmarks of the command line, then prints the ratios.
inline int bench_runAndPrintRatios(int argc, char** argv, const std::function<void()>& printRatios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}

// Ours against the peer per inspection count: the rows per second of both, printed as ratios at
// the end of a benchmark.
struct BenchRatios {
    struct Pair {
        double ours = 0;
        double peer = 0;
        qint64 rows = 0;
    };
    std::map<int, Pair> byInspections;

    void print(const char* benchmark, const char* target) const
    {
        if (byInspections.empty())
            return;
        std::fprintf(stderr, "%s: ours/ogr2ogr (%s, rows per second):", benchmark, target);
        for (const auto& [n, p] : byInspections) {
            if (p.peer > 0)
                std::fprintf(stderr, " %d inspections (%lld rows): %.0f / %.0f = %.3f;", n, p.rows, p.ours, p.peer,
                             p.ours / p.peer);
            else
                std::fprintf(stderr, " %d inspections: ours %.0f rows/s, no peer;", n, p.ours);
        }
        std::fprintf(stderr, "\n");
    }
};

// The peer's CSV: the columns of a pipe damage row, the bulk of what the import writes.
inline QByteArray bench_damageCsvHeader()
{
    return "vsakek_id,auftrag_ref,insp_haltung_ref,distanz,insp_code,insp_code_lang,bemerkung,vonpos,bispos,"
           "quant1num,quant2text,streckenschaden,videozaehler,videozaehler_ms,kl_maxskeauto,"
           "kv_created_user,kv_created_date\n";
}

inline QByteArray bench_damageCsvRow(qint64 n)
{
    return QStringLiteral("k%1,{00000000-0000-4000-8000-000000000001},{10000000-0000-4000-8000-%2},"
                          "%3,BAB,BABAA,Riss laengs,3,9,5,,1,%4,%5,3,bench,2024-03-07\n")
        .arg(n)
        .arg(n / 26, 12, 10, QLatin1Char('0'))
        .arg(double(n % 20) * 4 + 0.25)
        .arg(n % 600)
        .arg((n % 600) * 1000)
        .toUtf8();
}

// The rows of a run of n inspections (or, before it ran, what it would write).
inline qint64 bench_peerRows(qint64 throughputRows, int n)
{
    return throughputRows > 0 ? throughputRows : qint64(n) * (kPipeDamages + 6) + 1;
}
