// libs: importwizard_lib demodata platform foundation inspex_testsupport
// The GIS lookup of an import run into an enterprise geodatabase on PostgreSQL (the throw-away test
// server, started by the benchmark): what the pipe matching reads of awk_haltung (the pipes that
// start at one of the manholes of the transfer's inspections or carry one of their names) and what
// the node lookup reads of awk_abwasserknoten (the nodes of the inspections' structure references
// and names), for a transfer of n inspections over a network of n pipes and n manholes, every
// inspection naming one pipe and its two manholes. Full counts: 20000 and 100000 (2000 with
// INSPEX_BENCH_QUICK).
//
// Prints the time of each table's reading and the rows read. The network is written with plain SQL
// (generate_series) into the target that the demo schema makes, once per count, outside the timing.

#include "bench/benchpostgres.h"
#include "bench/benchutil.h"
#include "importwizard/engine/nodeinspection.h"
#include "importwizard/engine/pipematching.h"
#include "platform/gdb/gdb.h"
#include "tools/demodata/targetschema.h"

#include <QElapsedTimer>
#include <QSet>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

namespace {

int networkOf(int scale)
{
    static const int full[] = {20000, 100000};
    return bench_quick() ? 2000 : full[scale];
}

// A target with n pipes "H<i> Straße" from S<i> to S<i+1> (structure references R<i>, R<i+1>) and n
// manholes S<i> (Sia405_id CH<i>) besides the demo rows, in a database of its own.
struct Network {
    pgtest::Server* server = nullptr;
    QString database;
    QString error;
    int size = 0;

    explicit Network(int n) : size(n)
    {
        server = pgtest::Server::instance();
        if (!server) {
            error = pgtest::Server::startError();
            return;
        }
        const QString name = server->createDatabase(QStringLiteral("gislookup"), true, &error);
        if (name.isEmpty())
            return;
        const gdb::Status built = demodata_createTargetPostgres(bench_pgConnection(*server, name), kBenchPgOwner,
                                                                DemoTargetVariant::A);
        if (!built.ok()) {
            error = built.message;
            return;
        }
        // Object ids above the demo rows'; global ids made of the row number.
        const QString rows = QStringLiteral(
            "insert into kanal.awk_haltung (objectid, globalid, bezeichnung, vonbauwerk_bez, bisbauwerk_bez, "
            "\"vonBauwerk_ref\", \"bisBauwerk_ref\", shape) "
            "select 1000 + g, '{' || upper(md5('p' || g)::uuid::text) || '}', 'H' || g || ' Straße', 'S' || g, "
            "'S' || (g + 1), 'R' || g, 'R' || (g + 1), "
            "ST_SetSRID(ST_MakeLine(ST_MakePoint(2600000 + 50 * g, 1300000), "
            "ST_MakePoint(2600050 + 50 * g, 1300000)), 2056) from generate_series(0, %1) g; "
            "insert into kanal.awk_abwasserknoten (objectid, globalid, \"Bezeichnung\", art_bauwerk, "
            "\"Sia405_id\", shape) "
            "select 1000 + g, '{' || upper(md5('n' || g)::uuid::text) || '}', 'S' || g, 1, 'CH' || g, "
            "ST_SetSRID(ST_MakePoint(2600000 + 50 * g, 1300000), 2056) from generate_series(0, %1) g; "
            "analyze kanal.awk_haltung; analyze kanal.awk_abwasserknoten");
        if (!server->execute(name, rows.arg(n - 1), &error))
            return;
        database = name;
    }
};

Network& networkFor(int n)
{
    static std::map<int, std::unique_ptr<Network>> made;
    auto& net = made[n];
    if (!net)
        net = std::make_unique<Network>(n);
    return *net;
}

void BM_GisLookupPostgres(benchmark::State& state)
{
    const int n = networkOf(int(state.range(0)));
    Network& net = networkFor(n);
    if (net.database.isEmpty()) {
        state.SkipWithError(qPrintable(QStringLiteral("no PostgreSQL target: ") + net.error));
        return;
    }
    // What a run of n inspections expects: each inspection runs along one pipe of the network.
    QSet<QString> manholes, names, sia405Ids;
    for (int i = 0; i < n; ++i) {
        manholes << QStringLiteral("S%1").arg(i) << QStringLiteral("S%1").arg(i + 1);
        names << QStringLiteral("H%1 Stra\u00DFe").arg(i);
        sia405Ids << QStringLiteral("CH%1").arg(i);
    }
    double pipeMs = 0, nodeMs = 0;
    int pipesRead = 0, nodesRead = 0;
    for (auto _ : state) {
        double ms = 0;
        {
            gdb::Status opened;
            const gdb::Workspace ws = gdb::Workspace::openPostgres(bench_pgConnection(*net.server, net.database),
                                                                   &opened);
            const gdb::Table pipes = ws.openTable(QStringLiteral("awk_haltung"));
            const gdb::Table nodes = ws.openTable(QStringLiteral("awk_abwasserknoten"));
            const gdb::Table structures = ws.openTable(QStringLiteral("awk_abwasserbauwerk"));
            if (pipes.isNull() || nodes.isNull()) {
                state.SkipWithError(qPrintable(QStringLiteral("target not opened: ") + opened.message));
                return;
            }
            PipeMatcher matcher;
            matcher.expectLookups(manholes, names);
            NodeLookups lookups;
            lookups.expectLookups(nodes, structures, sia405Ids, {}, names);
            QElapsedTimer t;
            t.start();
            int direction = pdUnknown;
            TIntArray ids;
            const bool matched = matcher.matchPipeInTable(pipes, QStringLiteral("S7"), QStringLiteral("S8"),
                                                          QStringLiteral("H7 Stra\u00DFe"), direction, ids);
            const qint64 pipeNs = t.nsecsElapsed();
            const QString node = lookups.globalIdWhere(nodes, QStringLiteral("Sia405_id"), QStringLiteral("CH7"));
            ms = t.nsecsElapsed() / 1e6;
            pipeMs += pipeNs / 1e6;
            nodeMs += ms - pipeNs / 1e6;
            pipesRead = matcher.indexedPipeCount();
            nodesRead = lookups.indexedRowCount(nodes);
            if (!matched || node.isEmpty() || pipesRead < n || nodesRead < n) {
                state.SkipWithError("the lookup did not find the network");
                return;
            }
        }
        state.SetIterationTime(ms / 1000.0);
    }
    const double iterations = double(state.iterations());
    state.counters["network"] = n;
    state.counters["pipe_ms"] = pipeMs / iterations;
    state.counters["node_ms"] = nodeMs / iterations;
    state.counters["pipes_read"] = pipesRead;
    state.counters["nodes_read"] = nodesRead;
}

BENCHMARK(BM_GisLookupPostgres)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GisLookupPostgres)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return bench_run(argc, argv);
}
