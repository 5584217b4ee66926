// libs: demodata platform foundation
// The geodatabase layer on a file geodatabase:
//  - writing rows over the ten target tables of the import in chunks with an edit session each
//    (rows/s, and the time of the saves alone), against GDAL's own ogr2ogr writing the same number
//    of rows from a CSV file into a new geodatabase;
//  - equality lookups on a pipe table, with and without the in-memory index on the column.
// Full counts: 20000 rows in chunks of 5000, 5000 lookups on 20000 pipes. INSPEX_BENCH_QUICK=1
// uses small counts.

#include "bench/benchpeer.h"
#include "bench/benchutil.h"
#include "platform/gdb/gdb.h"
#include "tools/demodata/targetschema.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

int writeRows() { return bench_quick() ? 400 : 20000; }
int chunkRows() { return bench_quick() ? 100 : 5000; }
int pipeRows() { return bench_quick() ? 500 : 20000; }
int lookups() { return bench_quick() ? 50 : 5000; }

// Rows are spread round-robin over these ten tables, named as the target schema spells them.
const char* const kTargetTables[] = {"awz_auftrag",        "awz_inspektion_haltung", "awz_inspektion_knoten",
                                     "AWZ_ZUSTAND_HALTUNG", "AWZ_ZUSTAND_Knoten",    "AWZ_FILM",
                                     "AWK_HALTUNG",         "AWK_Abwasserknoten",    "AWK_Abwasserbauwerk",
                                     "AWZR_INSPEKTION_HALTUNG"};

// Fills the text, number and date columns of a row with plausible values.
void fillRow(gdb::Row& row, const gdb::Table& t, int n)
{
    const QList<gdb::Field>& fields = t.fields();
    for (int i = 0; i < fields.size(); ++i) {
        switch (fields[i].type) {
        case gdb::FieldType::String:
            // Text is cut to the field length, or to 20 characters when the length is 0 or less.
            row.setText(i, QStringLiteral("Wert %1").arg(n).left(fields[i].length > 0 ? fields[i].length : 20));
            break;
        case gdb::FieldType::SmallInteger:
        case gdb::FieldType::Integer:
            row.setInteger(i, n % 100);
            break;
        case gdb::FieldType::Double:
        case gdb::FieldType::Single:
            row.setDouble(i, n * 0.5);
            break;
        case gdb::FieldType::Date:
            row.setDate(i, gdb::date_encode(2023, 1, 1 + n % 28));
            break;
        case gdb::FieldType::GUID:
            // n is zero-padded to 12 digits, so n = 7 gives
            // {00000000-0000-4000-8000-000000000007}.
            row.setText(i, QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0')));
            break;
        // Columns of any other type are left unset.
        default:
            break;
        }
    }
    if (t.shapeType() == gdb::ShapeType::Point)
        row.setShape(gdb::Geometry::point(gdb::Point(2600000 + n, 1200000)));
    else if (t.shapeType() == gdb::ShapeType::Polyline)
        row.setShape(gdb::Geometry::polyline(QList<gdb::Point>{gdb::Point(2600000 + n, 1200000), gdb::Point(2600010 + n, 1200000)}));
}

// Set by BM_WriteTargetTablesInChunks and handed to BM_Ogr2ogrFromCsv, which is registered after
// it and so runs after it in the default order. It stays 0 if the write benchmark does not run.
double g_ourRowsPerSecond = 0;

void BM_WriteTargetTablesInChunks(benchmark::State& state)
{
    const int total = writeRows();
    const int chunk = chunkRows();
    double commitMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        // Making the target and opening its tables are kept out of the timing. The timers below
        // measure on their own anyway.
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.filePath("target.gdb");
        if (!demodata_createTarget(path, DemoTargetVariant::A).ok()) {
            state.SkipWithError("fixture");
            return;
        }
        gdb::Workspace ws = gdb::Workspace::open(path);
        QList<gdb::Table> tables;
        for (const char* name : kTargetTables)
            tables << ws.openTable(QString::fromLatin1(name));
        state.ResumeTiming();

        QElapsedTimer all;
        all.start();
        ws.startEditing();
        for (int n = 0; n < total; ++n) {
            // With ten tables, row 23 goes to table 3.
            const gdb::Table& t = tables[n % tables.size()];
            gdb::Row row = t.createRow();
            fillRow(row, t, n);
            if (!row.store().ok()) {
                state.SkipWithError("store");
                return;
            }
            // Every chunk rows, the session is saved and a new one is opened. With 20000 rows in
            // chunks of 5000 this happens after rows 5000, 10000, 15000 and 20000, so the final
            // stopEditing below closes an empty session.
            if ((n + 1) % chunk == 0) {
                QElapsedTimer c;
                c.start();
                ws.stopEditing(true);
                ws.startEditing();
                // Only the stop/start pairs count here, giving the time of the saves alone.
                commitMs += c.nsecsElapsed() / 1e6;
            }
        }
        QElapsedTimer c;
        c.start();
        ws.stopEditing(true);
        commitMs += c.nsecsElapsed() / 1e6;
        totalMs += all.nsecsElapsed() / 1e6;
    }
    const double iterations = double(state.iterations());
    // For example, 20000 rows in 4000 ms give 5000 rows/s, and per_row_us then gives 4000000 us /
    // 20000 = 200 us.
    g_ourRowsPerSecond = total * iterations / (totalMs / 1000.0);
    state.counters["rows_per_s"] = g_ourRowsPerSecond;
    state.counters["commit_ms"] = commitMs / iterations;
    state.counters["per_row_us"] = totalMs * 1000.0 / (total * iterations);
}
BENCHMARK(BM_WriteTargetTablesInChunks)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same number of rows, written by GDAL's ogr2ogr from a CSV file into a new geodatabase.
void BM_Ogr2ogrFromCsv(benchmark::State& state)
{
    // Each row gives the eight header columns. For n = 3 the row is "Wert 3,1.5,BAB,Wert
    // 3,3,1.5,Wert 3,Wert 3". The last argument is our rate, for the comparison.
    bench_ogr2ogrFromCsv(
        state, "vsakek_id,distanz,insp_code,bemerkung,videozaehler_ms,quant1num,insp_code_lang,fotodatei\n", writeRows(),
        [](qint64 n) {
            return QStringLiteral("Wert %1,%2,BAB,Wert %1,%3,%2,Wert %1,Wert %1\n").arg(n).arg(double(n) * 0.5).arg(n % 100).toUtf8();
        },
        g_ourRowsPerSecond);
}
BENCHMARK(BM_Ogr2ogrFromCsv)->Iterations(1)->Unit(benchmark::kMillisecond);

// A pipe table of pipeRows() rows with distinct names, built once.
struct PipeTable {
    QTemporaryDir dir;
    gdb::Workspace ws;
    gdb::Table pipes;

    PipeTable()
    {
        const QString path = dir.filePath("pipes.gdb");
        gdb::fixture_build(path, QStringLiteral("table pipes polyline epsg=2056\nfield bezeichnung string 50\n"
                                                "field vonbauwerk_bez string 50\nfield bisbauwerk_bez string 50\n"
                                                "field globalid globalid\n"));
        ws = gdb::Workspace::open(path);
        pipes = ws.openTable(QStringLiteral("pipes"));
        ws.startEditing();
        for (int n = 0; n < pipeRows(); ++n) {
            gdb::Row r = pipes.createRow();
            // Row n is named H<n> and runs from S<n> to S<n+1>. Lookups search by bezeichnung and
            // read vonbauwerk_bez.
            r.setText(pipes.findField("bezeichnung"), QStringLiteral("H%1").arg(n));
            r.setText(pipes.findField("vonbauwerk_bez"), QStringLiteral("S%1").arg(n));
            r.setText(pipes.findField("bisbauwerk_bez"), QStringLiteral("S%1").arg(n + 1));
            r.setShape(gdb::Geometry::polyline(QList<gdb::Point>{gdb::Point(n, 0), gdb::Point(n + 1, 0)}));
            // The store status is not checked here; a row that is missing shows up as a missed
            // lookup in lookupLoop.
            r.store();
        }
        ws.stopEditing(true);
    }
};

PipeTable& pipeTable()
{
    // Built on the first call and then shared by both lookup benchmarks. The build happens before
    // either timed loop starts.
    static PipeTable t;
    return t;
}

void lookupLoop(benchmark::State& state, bool indexed)
{
    PipeTable& pt = pipeTable();
    // The table is shared, so each benchmark sets its own index mode before looping.
    pt.pipes.setIndexedColumn(QStringLiteral("bezeichnung"), indexed);
    const int n = lookups();
    const int field = pt.pipes.findField(QStringLiteral("vonbauwerk_bez"));
    int found = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            // For i = 3 with 20000 rows, k = 23757 % 20000 = 3757. Since 7919 shares no factor
            // with 20000 or 500, distinct i below pipeRows() give distinct k.
            const int k = int((qint64(i) * 7919) % pipeRows());
            gdb::Cursor c = pt.pipes.search(gdb::QueryFilter::equals(QStringLiteral("bezeichnung"), QStringLiteral("H%1").arg(k)));
            // Only the first row of the cursor is read; a lookup counts as found when its
            // vonbauwerk_bez is not empty.
            if (gdb::Row r = c.next())
                found += r.valueText(field).isEmpty() ? 0 : 1;
        }
    }
    // Every lookup of every iteration must have found its row.
    if (found != n * int(state.iterations()))
        state.SkipWithError("a lookup missed its row");
    // The rate flag divides n times the iteration count by the time, and kInvert turns that into
    // seconds per lookup.
    state.counters["per_lookup"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate
                                                                     | benchmark::Counter::kInvert);
}

void BM_PipeLookupScan(benchmark::State& state) { lookupLoop(state, false); }
void BM_PipeLookupIndexed(benchmark::State& state) { lookupLoop(state, true); }
BENCHMARK(BM_PipeLookupIndexed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeLookupScan)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
