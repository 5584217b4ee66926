// libs: importwizard_lib interlis demodata platform foundation
// The whole inspection import (InspectionImport on a loaded transfer) into a file geodatabase whose
// awk_haltung holds many pipes that the inspections name:
//  - 2000 inspections with 20 pipe damages each (plus film, link, node inspection and 2 node damages
//    each): rows written per second, and the share of the run spent saving the edit session chunks;
//  - GDAL's ogr2ogr writing the same number of rows from a CSV file into a new geodatabase (the
//    process timed), as the peer of the rows per second;
//  - the time per inspection at 200, 2000 and 20000 inspections, which must stay flat.
// Full counts: 100000 pipes (and as many manholes). INSPEX_BENCH_QUICK=1 uses small counts.

#include "bench/benchpeer.h"
#include "bench/benchutil.h"
#include "geodata/geodata.h"
#include "importwizard/engine/inspectionimport.h"
#include "interlis/datasourceinterlis2.h"
#include "platform/gdb/gdb.h"
#include "tools/demodata/demodata.h"
#include "tools/demodata/targetschema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int kPipeDamages = 20;

int gisRows() { return bench_quick() ? 1000 : 100000; }
// The inspection counts of the scaling runs; the middle one is the throughput run.
int inspectionsOf(int scale)
{
    static const int full[] = {200, 2000, 20000};
    static const int quick[] = {20, 50, 100};
    return bench_quick() ? quick[scale] : full[scale];
}

// The target with gisRows() pipes "H<i> Straße" from S<i> to S<i+1> and as many manholes S<i>, built
// once through the geodatabase layer; every run gets a copy of its folder.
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
        const gdb::Table pipes = ws.openTable(QStringLiteral("awk_haltung"));
        const gdb::Table nodes = ws.openTable(QStringLiteral("awk_abwasserknoten"));
        if (pipes.isNull() || nodes.isNull() || !ws.startEditing().ok())
            return;
        const int bez = pipes.findField(QStringLiteral("bezeichnung"));
        const int von = pipes.findField(QStringLiteral("vonbauwerk_bez"));
        const int bis = pipes.findField(QStringLiteral("bisbauwerk_bez"));
        const int vonRef = pipes.findField(QStringLiteral("vonBauwerk_ref"));
        const int bisRef = pipes.findField(QStringLiteral("bisBauwerk_ref"));
        const int nodeName = nodes.findField(QStringLiteral("Bezeichnung"));
        const int nodeId = nodes.findField(QStringLiteral("Sia405_id"));
        for (int i = 0; i < gisRows(); ++i) {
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
                return;
        }
        ok = ws.stopEditing(true).ok();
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

// A loaded series transfer per inspection count, written once.
struct Transfer {
    QTemporaryDir dir;
    TGeoSet set;
    int inspections = 0;
    bool ok = false;

    explicit Transfer(int n) : inspections(n)
    {
        geoData_initGeoSet(set);
        const QString xtf = dir.filePath(QStringLiteral("series.xtf"));
        ok = demodata_writeSeriesTransfer(xtf, n, kPipeDamages) > 0 && datasourceInterlis2_loadLayer(set, -1, xtf) == ilsOk;
    }
    ~Transfer() { geoData_clearGeoSet(set); }
};

Transfer& transfer(int n)
{
    static std::map<int, std::unique_ptr<Transfer>> loaded;
    auto& t = loaded[n];
    if (!t)
        t = std::make_unique<Transfer>(n);
    return *t;
}

// Answers every value-mapping question with the first code of the list.
struct FirstCode : ImportQuestions {
    std::optional<QString> askValueMapping(const ValueMappingQuestion& q) override
    {
        return q.items.section(u';', 0, 0).section(u':', 0, 0);
    }
};

// The time between the status "Editsession speichern..." and the next inspection written (or the
// end of the run) is the time of a save.
struct SaveClock : ImportUserInteraction {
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

class TimedImport : public InspectionImport {
public:
    TimedImport(ImportContext& c, SaveClock& user, ValueMapping& m, const InspectionImportOptions& o)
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
    SaveClock& m_clock;
};

struct RunResult {
    bool ok = false;
    qint64 rows = 0;
    double totalMs = 0;
    double saveMs = 0;
    int pipeInspectionsNotAssigned = 0;
    int links = 0;
};

int rowsOf(const ImportCounters& c)
{
    return c.orders + c.films + c.pipeInspections + c.pipeDamages + c.links + c.nodeInspections + c.nodeDamages;
}

// One import of the transfer into a fresh copy of the big target; only the run itself is timed (the
// benchmark's manual time).
RunResult importOnce(Transfer& t)
{
    RunResult r;
    QTemporaryDir dir;
    const QString gdbPath = dir.filePath(QStringLiteral("target.gdb"));
    if (!bigTarget().ok || !t.ok || !bigTarget().copyTo(gdbPath))
        return r;
    ImportContext ctx;
    ctx.workspace = gdb::Workspace::open(gdbPath);
    ctx.userName = QStringLiteral("bench");
    ctx.today = encodeDate(2024, 3, 7);
    ctx.order = {dir.filePath(QStringLiteral("series.xtf")), QStringLiteral("B-1"), QStringLiteral("Bench"),
                 QStringLiteral("2 - VSA-KEK")};
    ctx.transfer = &t.set;
    ctx.interactiveAssignment = false;
    for (int i = 0; i < t.inspections; ++i)
        ctx.selectedInspections.insert(i);
    // No value lists: coded columns without a mapping line stay empty and nobody is asked.
    FirstCode questions;
    ValueMapping mapping(dir.filePath(QStringLiteral("inspex.ini")), questions,
                         [](const QString&, const QString&) { return std::optional<TStringList>(); });
    InspectionImportOptions options;
    options.searchFiles = false;
    SaveClock user;
    TimedImport run(ctx, user, mapping, options);

    user.clock.start();
    r.ok = run.run();
    user.saveEnded();
    r.totalMs = user.clock.nsecsElapsed() / 1e6;
    r.saveMs = user.saveNs / 1e6;
    r.rows = rowsOf(ctx.counters);
    r.pipeInspectionsNotAssigned = ctx.counters.pipeInspectionsNotAssigned;
    r.links = ctx.counters.links;
    return r;
}

std::map<int, double> g_perInspectionMs;
double g_ourRowsPerSecond = 0;
qint64 g_throughputRows = 0;

void BM_Import(benchmark::State& state)
{
    const int scale = int(state.range(0));
    const int n = inspectionsOf(scale);
    Transfer& t = transfer(n);
    BigTarget& target = bigTarget();
    RunResult sum;
    for (auto _ : state) {
        const RunResult r = importOnce(t);
        state.SetIterationTime(r.totalMs / 1000.0);
        if (!r.ok) {
            state.SkipWithError("import failed");
            return;
        }
        if (r.pipeInspectionsNotAssigned != 0 || r.links < n) {
            state.SkipWithError("inspections without their pipes");
            return;
        }
        sum.rows += r.rows;
        sum.totalMs += r.totalMs;
        sum.saveMs += r.saveMs;
    }
    const double iterations = double(state.iterations());
    const double rowsPerSecond = sum.rows / (sum.totalMs / 1000.0);
    state.counters["inspections"] = n;
    state.counters["rows"] = double(sum.rows) / iterations;
    state.counters["rows_per_s"] = rowsPerSecond;
    state.counters["save_share_pct"] = 100.0 * sum.saveMs / sum.totalMs;
    state.counters["per_insp_ms"] = sum.totalMs / (n * iterations);
    state.counters["gis_pipes"] = gisRows();
    state.counters["target_build_ms"] = target.buildMs;
    g_perInspectionMs[n] = sum.totalMs / (n * iterations);
    if (scale == 1) {
        g_ourRowsPerSecond = rowsPerSecond;
        g_throughputRows = qint64(sum.rows / iterations);
    }
}
// The throughput run first, so that the peer compares with it.
BENCHMARK(BM_Import)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The rows of the throughput run, written by GDAL's ogr2ogr from a CSV file into a new geodatabase.
void BM_Ogr2ogrSameRows(benchmark::State& state)
{
    const qint64 total = g_throughputRows > 0 ? g_throughputRows : qint64(inspectionsOf(1)) * (kPipeDamages + 6);
    // The columns of a pipe damage row, the bulk of what the import writes.
    bench_ogr2ogrFromCsv(state,
                         "vsakek_id,auftrag_ref,insp_haltung_ref,distanz,insp_code,insp_code_lang,bemerkung,vonpos,bispos,"
                         "quant1num,quant2text,streckenschaden,videozaehler,videozaehler_ms,kl_maxskeauto,"
                         "kv_created_user,kv_created_date\n",
                         total,
                         [](qint64 n) {
                             return QStringLiteral("k%1,{00000000-0000-4000-8000-000000000001},{10000000-0000-4000-8000-%2},"
                                                   "%3,BAB,BABAA,Riss laengs,3,9,5,,1,%4,%5,3,bench,2024-03-07\n")
                                 .arg(n)
                                 .arg(n / 26, 12, 10, QLatin1Char('0'))
                                 .arg(double(n % 20) * 4 + 0.25)
                                 .arg(n % 600)
                                 .arg((n % 600) * 1000)
                                 .toUtf8();
                         },
                         g_ourRowsPerSecond);
    state.counters["rows"] = double(total);
}
BENCHMARK(BM_Ogr2ogrSameRows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scaling runs: the time per inspection must not grow with the number of inspections.
BENCHMARK(BM_Import)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_perInspectionMs.empty()) {
        std::fprintf(stderr, "bench_import: time per inspection (%d pipe damages each, %d GIS pipes):", kPipeDamages,
                     gisRows());
        for (const auto& [n, ms] : g_perInspectionMs)
            std::fprintf(stderr, " %d: %.3f ms;", n, ms);
        const double first = g_perInspectionMs.begin()->second;
        const double last = g_perInspectionMs.rbegin()->second;
        std::fprintf(stderr, " largest/smallest count: %.2f\n", first > 0 ? last / first : 0.0);
    }
    return 0;
}
