// libs: importwizard_lib interlis demodata platform foundation inspex_testsupport
// The whole inspection import (InspectionImport on a loaded transfer) into an enterprise geodatabase
// on PostgreSQL (the throw-away test server) whose awk_haltung holds many pipes that the inspections
// name:
//  - 2000 and 20000 inspections with 20 pipe damages each (plus film, link, node inspection and 2
//    node damages each): rows written per second, the share of the run spent saving the edit
//    session chunks, and the growth of the resident memory during the run;
//  - GDAL's ogr2ogr writing the same number of rows from a CSV file into a new table of the same
//    server (the process timed), as the peer of the rows per second; the ratios ours/ogr2ogr are
//    printed at the end;
//  - 2000 inspections into a copy of the target whose inspection tables already hold 100000
//    inspections of earlier orders (as many pipe and node inspections, written by the server itself),
//    against the run into the target without them: what the run reads to leave out the inspections the
//    target holds costs the rows of their TIDs (the ratio is printed at the end).
// The network is written through the geodatabase layer once per process into a database that every
// run copies (CREATE DATABASE ... TEMPLATE, outside the timing). Full counts: 20000 pipes (and as
// many manholes), a fifth of the file geodatabase's network, which would take this process over a
// minute and a half to write (the import's rows per second were the same with 100000 pipes).
// INSPEX_BENCH_QUICK=1 uses small counts.

#include "bench/benchpeer.h"
#include "bench/benchpostgres.h"
#include "bench/importscene.h"
#include "platform/gdb/gdb.h"
#include "platform/sqldb.h"
#include "tools/demodata/targetschema.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Smaller networks than the file geodatabase's: every row written costs round trips to the server
// (writing 100000 pipes and as many manholes takes well over a minute), and the sanitizer build
// makes them slower still.
int gisRows() { return bench_quick() ? 200 : 20000; }
// The inspections of the runs: 2000 and 20000 (10 and 20 with INSPEX_BENCH_QUICK).
int inspectionsOf(int scale) { return bench_quick() ? 10 * scale : bench_inspectionsOf(scale); }

// The target with gisRows() pipes and as many manholes (bench_writeNetwork) in a database of its
// own, built once through the geodatabase layer; every run gets a copy of that database.
struct BigPgTarget {
    pgtest::Server* server = nullptr;
    QString database;
    QString error;
    double buildMs = 0;
    int copies = 0;

    BigPgTarget()
    {
        server = pgtest::Server::instance();
        if (!server) {
            error = pgtest::Server::startError();
            return;
        }
        QElapsedTimer t;
        t.start();
        const QString name = server->createDatabase(QStringLiteral("bigtarget"), true, &error);
        if (name.isEmpty())
            return;
        const gdb::PostgresConnection c = bench_pgConnection(*server, name);
        const gdb::Status built = demodata_createTargetPostgres(c, kBenchPgOwner, DemoTargetVariant::A);
        if (!built.ok()) {
            error = built.message;
            return;
        }
        {
            // Closed before the database is copied: a template must have no connection.
            gdb::Status opened;
            gdb::Workspace ws = gdb::Workspace::openPostgres(c, &opened);
            if (!ws || !bench_writeNetwork(ws, gisRows())) {
                error = QStringLiteral("network not written: ") + opened.message;
                return;
            }
        }
        buildMs = t.nsecsElapsed() / 1e6;
        database = name;
    }

    // A new database that is a copy of the target; '' with error set when it could not be made.
    QString copy()
    {
        if (database.isEmpty())
            return QString();
        const QString name = QStringLiteral("%1_run%2").arg(database).arg(++copies);
        if (!server->execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 TEMPLATE %2")
                                                              .arg(sql::quoteIdentifier(name), sql::quoteIdentifier(database)),
                             &error))
            return QString();
        return name;
    }
};

BigPgTarget& bigTarget()
{
    static BigPgTarget t;
    return t;
}

int heldInspections()
{
    return bench_quick() ? 500 : 100000;
}

// A copy of the big target whose inspection tables hold heldInspections() inspections of earlier orders,
// made once (the rows written by the server, their object ids taken from the tables' own ids); every
// run copies it. '' with error set where it could not be made.
QString targetWithInspections(QString* error)
{
    static QString database;
    static QString why;
    if (!database.isEmpty() || !why.isEmpty()) {
        *error = why;
        return database;
    }
    BigPgTarget& big = bigTarget();
    const QString name = big.copy();
    if (name.isEmpty()) {
        why = big.error;
        *error = why;
        return QString();
    }
    const QString owner = sql::quoteIdentifier(kBenchPgOwner);
    const QString statements =
        QStringLiteral(
            "INSERT INTO %1.awz_inspektion_haltung (objectid, globalid, vsakek_id, haltung, insp_datum, insp_laenge) "
            "SELECT nextval(pg_get_serial_sequence('%1.awz_inspektion_haltung', 'objectid')), "
            "'{' || upper(gen_random_uuid()::text) || '}', 'alt-u' || i, 'A' || i, "
            "timestamp '2019-03-07 09:00:00', 40 + i % 20 FROM generate_series(0, %2) AS i; "
            "INSERT INTO %1.awz_inspektion_knoten (objectid, globalid, vsakek_id, knoten, insp_datum) "
            "SELECT nextval(pg_get_serial_sequence('%1.awz_inspektion_knoten', 'objectid')), "
            "'{' || upper(gen_random_uuid()::text) || '}', 'alt-u' || i, 'A' || i, "
            "timestamp '2019-03-07 09:00:00' FROM generate_series(0, %2) AS i; ANALYZE")
            .arg(owner)
            .arg(heldInspections() - 1);
    if (!big.server->execute(name, statements, &why)) {
        *error = why;
        return QString();
    }
    database = name;
    return database;
}

BenchRatios g_ratios;
double g_emptyMs = 0;
double g_heldInspectionsMs = 0;

void BM_ImportPostgres(benchmark::State& state)
{
    const int n = inspectionsOf(int(state.range(0)));
    BenchTransfer& t = bench_transfer(n);
    BigPgTarget& target = bigTarget();
    if (target.database.isEmpty()) {
        state.SkipWithError(qPrintable(QStringLiteral("no PostgreSQL target: ") + target.error));
        return;
    }
    BenchImportSums sums;
    for (auto _ : state) {
        const QString database = target.copy();
        if (database.isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("target not copied: ") + target.error));
            return;
        }
        QTemporaryDir dir;
        const gdb::Workspace ws = gdb::Workspace::openPostgres(bench_pgConnection(*target.server, database));
        if (!bench_addRun(state, bench_importInto(ws, kBenchPgOwner, dir, t), n, sums))
            return;
    }
    BenchRatios::Pair& pair = g_ratios.byInspections[n];
    pair.ours = bench_reportRuns(state, sums, n, gisRows(), target.buildMs);
    pair.rows = qint64(sums.rows / double(state.iterations()));
    if (state.range(0) == 1)
        g_emptyMs = sums.totalMs / double(state.iterations());
}

// The inspections of the throughput run into a copy of the target whose inspection tables already hold
// heldInspections() inspections of earlier orders.
void BM_ImportPostgresIntoHeldInspections(benchmark::State& state)
{
    const int n = inspectionsOf(int(state.range(0)));
    BenchTransfer& t = bench_transfer(n);
    QString error;
    const QString held = targetWithInspections(&error);
    if (held.isEmpty()) {
        state.SkipWithError(qPrintable(QStringLiteral("no target with inspections: ") + error));
        return;
    }
    BigPgTarget& target = bigTarget();
    BenchImportSums sums;
    for (auto _ : state) {
        const QString database = QStringLiteral("%1_run").arg(held);
        target.server->execute(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS %1").arg(database));
        if (!target.server->execute(QStringLiteral("postgres"),
                                    QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(database, held), &error)) {
            state.SkipWithError(qPrintable(QStringLiteral("target not copied: ") + error));
            return;
        }
        QTemporaryDir dir;
        const gdb::Workspace ws = gdb::Workspace::openPostgres(bench_pgConnection(*target.server, database));
        if (!bench_addRun(state, bench_importInto(ws, kBenchPgOwner, dir, t), n, sums))
            return;
    }
    bench_reportRuns(state, sums, n, gisRows(), 0);
    state.counters["held_inspections"] = double(heldInspections());
    g_heldInspectionsMs = sums.totalMs / double(state.iterations());
}

// The rows of the run of as many inspections, written by GDAL's ogr2ogr from a CSV file into a new
// table of a database of the same server (without PostGIS: the rows have no shape).
void BM_Ogr2ogrSameRowsPostgres(benchmark::State& state)
{
    pgtest::Server* server = pgtest::Server::instance();
    QString error;
    const QString database = server ? server->createDatabase(QStringLiteral("ogrpeer"), false, &error) : QString();
    if (database.isEmpty()) {
        state.SkipWithError(qPrintable(QStringLiteral("no PostgreSQL database: ")
                                       + (server ? error : pgtest::Server::startError())));
        return;
    }
    const QString destination = QStringLiteral("PG:host=%1 port=%2 dbname=%3 user=%4")
                                    .arg(server->socketDir())
                                    .arg(server->port())
                                    .arg(database, server->superUser());
    int tables = 0;
    const int n = inspectionsOf(int(state.range(0)));
    BenchRatios::Pair& pair = g_ratios.byInspections[n];
    const qint64 total = bench_peerRows(pair.rows, n);
    pair.peer = bench_ogr2ogrFromCsvInto(state, bench_damageCsvHeader(), total, bench_damageCsvRow, pair.ours,
                                         [&](const QTemporaryDir&) {
                                             return QStringList{QStringLiteral("-f"), QStringLiteral("PostgreSQL"),
                                                                destination, QStringLiteral("-nln"),
                                                                QStringLiteral("zustand_%1").arg(++tables)};
                                         });
    state.counters["rows"] = double(total);
}

// Each run is followed by its peer, so that the peer compares with it.
BENCHMARK(BM_ImportPostgres)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Ogr2ogrSameRowsPostgres)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportPostgresIntoHeldInspections)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ImportPostgres)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Ogr2ogrSameRowsPostgres)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench_runAndPrintRatios(argc, argv, [] {
        if (g_emptyMs > 0 && g_heldInspectionsMs > 0)
            std::fprintf(stderr,
                         "bench_import_pg: %d inspections into inspection tables of %d inspections / into empty ones: "
                         "%.0f ms / %.0f ms = %.2f\n",
                         inspectionsOf(1), heldInspections(), g_heldInspectionsMs, g_emptyMs,
                         g_heldInspectionsMs / g_emptyMs);
        g_ratios.print("bench_import_pg", "PostgreSQL");
    });
}
