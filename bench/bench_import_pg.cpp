// libs: importwizard_lib interlis demodata platform foundation inspex_testsupport
// The whole inspection import (InspectionImport on a loaded transfer) into an enterprise geodatabase
// on PostgreSQL (the throw-away test server) whose awk_haltung holds many pipes that the inspections
// name:
//  - 2000 and 20000 inspections with 20 pipe damages each (plus film, link, node inspection and 2
//    node damages each): rows written per second, the share of the run spent saving the edit
//    session chunks, and the growth of the resident memory during the run;
//  - GDAL's ogr2ogr writing the same number of rows from a CSV file into a new table of the same
//    server (the process timed), as the peer of the rows per second; the ratios ours/ogr2ogr are
//    printed at the end.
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

BenchRatios g_ratios;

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
BENCHMARK(BM_ImportPostgres)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Ogr2ogrSameRowsPostgres)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench_runAndPrintRatios(argc, argv, [] { g_ratios.print("bench_import_pg", "PostgreSQL"); });
}
