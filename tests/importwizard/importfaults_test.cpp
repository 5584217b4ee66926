// An import that meets a full disk, a folder turned read-only, a kill, a database that does not
// answer in time or at all, or a user's folder without room for the run's record: what the run tells
// the user is saved is what the target holds, for GDAL's own tools, for the header check and for the
// layer, and the next open says what became of the import, or nothing where it cannot know.
//
// The runs import a series transfer (tools/demodata) in small chunks. For a run at full size,
// INSPEX_FAULT_INSPECTIONS sets its number of inspections (default 120) and INSPEX_FAULT_THRESHOLD
// the rows of a chunk (default 150).

#include "database/sdeconnection.h"
#include "foundation/datetime.h"
#include "geodata/geodata.h"
#include "importwizard/engine/inspectionimport.h"
#include "importwizard/engine/transferselection.h"
#include "importwizard/engine/valuemapping.h"
#include "interlis/datasourceinterlis2.h"
#include "platform/gdb/gdb.h"
#include "platform/gdb/gdbeditrecord.h"
#include "platform/safefile.h"
#include "platform/sqldb.h"
#include "tests/platform/gdbtablefile.h"
#include "tests/support/childprocess.h"
#include "tests/support/diskfaults.h"
#include "tests/support/pgfaultproxy.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/sessionfaults.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/demodata.h"
#include "tools/demodata/targetschema.h"

#include <QDir>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

const QString kOrderNumber = QStringLiteral("A-17");
const QString kOrderName = QStringLiteral("Serie Nord");
int fromEnvironment(const char* name, int otherwise)
{
    bool ok = false;
    const int n = qEnvironmentVariable(name).toInt(&ok);
    return ok && n > 0 ? n : otherwise;
}

int inspectionCount()
{
    return fromEnvironment("INSPEX_FAULT_INSPECTIONS", 120);
}

// Answers every value-mapping question with the first code of the list.
struct FirstCode : ImportQuestions {
    std::optional<QString> askValueMapping(const ValueMappingQuestion& q) override
    {
        return q.items.section(u';', 0, 0).section(u':', 0, 0);
    }
};

// The user's side: every status is passed to a hook that sees the run's context.
struct Watcher : ImportUserInteraction {
    std::function<void(const QString& status)> onStatus;
    QStringList messages;
    void showMessage(const QString& text) override { messages << text; }
    void setStatus(const QString& text) override
    {
        if (onStatus)
            onStatus(text);
    }
};

struct Outcome {
    bool ok = false;
    int savedChunks = 0;
    ImportCounters saved;
    QString failureReason;
    QStringList lines;   // the validation list
    QStringList messages; // the messages the user was shown
};

// The series transfer of n inspections (10 pipe damages each) written into folder and loaded.
bool loadSeries(TGeoSet& set, const QString& folder, int n)
{
    const QString xtf = folder + QStringLiteral("/series.xtf");
    if (!QFileInfo::exists(xtf) && demodata_writeSeriesTransfer(xtf, n, 10) <= 0)
        return false;
    geoData_initGeoSet(set);
    return datasourceInterlis2_loadLayer(set, -1, xtf) == ilsOk;
}

// Imports every inspection of the transfer in chunks; onStatus sees every status
// of the run with its context.
Outcome runSeries(const gdb::Workspace& ws, const TGeoSet& set, const QString& folder,
                  const std::function<void(const QString&, const ImportContext&)>& onStatus = {},
                  const QString& orderNumber = kOrderNumber, const QSet<int>* selection = nullptr)
{
    ImportContext ctx;
    ctx.workspace = ws;
    ctx.userName = QStringLiteral("tester");
    ctx.today = encodeDate(2024, 3, 7);
    ctx.order = {folder + QStringLiteral("/series.xtf"), orderNumber, kOrderName, QStringLiteral("2 - VSA-KEK")};
    ctx.transfer = &set;
    ctx.interactiveAssignment = false;
    const int layer = geoData_getLayerIndex(set, QStringLiteral("KEK.Untersuchung"), true);
    for (int i = 0; layer >= 0 && i < set.aLayers[size_t(layer)].elementCount; ++i)
        if (!selection || selection->contains(i))
            ctx.selectedInspections.insert(i);
    FirstCode questions;
    ValueMapping mapping(folder + QStringLiteral("/inspex.ini"), questions,
                         [](const QString&, const QString&) { return std::optional<TStringList>(); });
    InspectionImportOptions options;
    options.searchFiles = false;
    Watcher user;
    if (onStatus)
        user.onStatus = [&](const QString& status) { onStatus(status, ctx); };
    InspectionImport run(ctx, user, mapping, options, fromEnvironment("INSPEX_FAULT_THRESHOLD", 150));
    Outcome out;
    out.ok = run.run();
    out.savedChunks = ctx.savedChunks;
    out.saved = ctx.savedCounters;
    out.failureReason = ctx.failureReason;
    out.lines = ctx.validationLines;
    out.messages = user.messages;
    return out;
}

// The rows each written table must hold after a run with these counters saved.
QList<QPair<QString, int>> expectedRows(const ImportCounters& c)
{
    return {{QStringLiteral("awz_auftrag"), c.orders},
            {QStringLiteral("AWZ_FILM"), c.films},
            {QStringLiteral("awz_inspektion_haltung"), c.pipeInspections},
            {QStringLiteral("AWZ_ZUSTAND_HALTUNG"), c.pipeDamages},
            {QStringLiteral("AWZR_INSPEKTION_HALTUNG"), c.links},
            {QStringLiteral("awz_inspektion_knoten"), c.nodeInspections},
            {QStringLiteral("AWZ_ZUSTAND_Knoten"), c.nodeDamages}};
}

QString countersText(const ImportCounters& c)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
        .arg(c.orders)
        .arg(c.films)
        .arg(c.pipeInspections)
        .arg(c.pipeDamages)
        .arg(c.links)
        .arg(c.nodeInspections)
        .arg(c.nodeDamages)
        .arg(c.pipeInspectionsWritten)
        .arg(c.nodeInspectionsWritten);
}

ImportCounters countersFrom(const QString& text)
{
    const QStringList v = text.split(u' ');
    ImportCounters c;
    if (v.size() != 9)
        return c;
    c.orders = v[0].toInt();
    c.films = v[1].toInt();
    c.pipeInspections = v[2].toInt();
    c.pipeDamages = v[3].toInt();
    c.links = v[4].toInt();
    c.nodeInspections = v[5].toInt();
    c.nodeDamages = v[6].toInt();
    c.pipeInspectionsWritten = v[7].toInt();
    c.nodeInspectionsWritten = v[8].toInt();
    return c;
}

// The target holds exactly the rows of the saved counters: read by GDAL's ogrinfo, by the header
// check of the table files and by the layer.
void expectHolds(const QString& gdb, const ImportCounters& saved)
{
    for (const auto& [table, rows] : expectedRows(saved)) {
        int exit = -1;
        const QString output = runGdalTool(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-so"), gdb, table}, &exit);
        EXPECT_EQ(exit, 0) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("ERROR"))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("Feature Count: %1\n").arg(rows)))
            << table.toStdString() << " should hold " << rows << ":\n" << output.toStdString();
    }
    EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    gdb::Status s;
    const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
    ASSERT_TRUE(ws) << s.message.toStdString();
    for (const auto& [table, rows] : expectedRows(saved))
        EXPECT_EQ(ws.openTable(table).rowCount(), rows) << table.toStdString();
}

// Every inspection the target holds has all its damages (10 pipe damages, 2 node damages) and its
// film, and no damage lacks its inspection.
void expectWholeInspections(const QString& gdb)
{
    const gdb::Workspace ws = gdb::Workspace::open(gdb);
    ASSERT_TRUE(ws);
    const auto values = [&](const QString& table, const char* column) {
        const gdb::Table t = ws.openTable(table);
        const int field = t.findField(QLatin1String(column));
        QStringList r;
        gdb::Cursor c = t.search();
        while (const gdb::Row row = c.next())
            r << row.valueText(field);
        return r;
    };
    const auto expectEach = [&](const QString& owners, const QString& parts, const char* ref, int count) {
        const QStringList ids = values(owners, "globalid");
        QHash<QString, int> found;
        for (const QString& r : values(parts, ref))
            ++found[r];
        for (const QString& id : ids)
            EXPECT_EQ(found.value(id), count) << owners.toStdString() << " " << id.toStdString();
        for (auto it = found.constBegin(); it != found.constEnd(); ++it)
            EXPECT_TRUE(ids.contains(it.key()))
                << parts.toStdString() << " without its inspection: " << it.key().toStdString();
    };
    expectEach(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("AWZ_ZUSTAND_HALTUNG"), "insp_haltung_ref", 10);
    expectEach(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("AWZ_ZUSTAND_Knoten"), "insp_knoten_ref", 2);
    const QStringList films = values(QStringLiteral("AWZ_FILM"), "globalid");
    for (const QString& film : values(QStringLiteral("awz_inspektion_haltung"), "film_ref"))
        EXPECT_TRUE(films.contains(film)) << film.toStdString();
}

QString savedNote(const ImportCounters& saved, const QString& orderNumber);

// The line of a run that failed after saving chunks: how many, and the saved inspections named as
// the note of the session names them.
QString savedLine(int chunks, const ImportCounters& saved)
{
    return QStringLiteral("%1 frühere Teile des Imports (je über %2 Objekte) sind bereits gespeichert. ")
               .arg(chunks)
               .arg(fromEnvironment("INSPEX_FAULT_THRESHOLD", 150))
         + savedNote(saved, kOrderNumber);
}

// What the open after a killed run says and finds: the saved part of the order.
void expectOpenAfterKill(const QString& gdb, const ImportCounters& saved, const QString& orderNumber)
{
    // GDAL's tools first, without this program: the last save.
    for (const auto& [table, rows] : expectedRows(saved)) {
        int exit = -1;
        const QString output = runGdalTool(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-so"), gdb, table}, &exit);
        EXPECT_TRUE(output.contains(QStringLiteral("Feature Count: %1\n").arg(rows))) << output.toStdString();
    }
    gdb::Status s;
    {
        const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
    }
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(s.message.contains(QStringLiteral("was vorher gespeichert wurde, bleibt erhalten"))) << s.message.toStdString();
    EXPECT_TRUE(s.message.endsWith(savedNote(saved, orderNumber))) << s.message.toStdString();
    expectHolds(gdb, saved);
}

// The note that names what the target holds of the series' order with these counters saved.
QString savedNote(const ImportCounters& saved, const QString& orderNumber)
{
    const int inspections = saved.pipeInspectionsWritten + saved.nodeInspectionsWritten;
    QString note =
        saved.orders == 0
            ? QStringLiteral("Vom Import des Auftrags \"%1\" (%2) ist nichts gespeichert.").arg(orderNumber, kOrderName)
            : QStringLiteral(
                  "Vom Import des Auftrags \"%1\" (%2) sind %3 Untersuchungen gespeichert (%4 Haltungs- und %5 "
                  "Knoten-Untersuchungen); die Untersuchungen danach fehlen.")
                  .arg(orderNumber, kOrderName, QString::number(inspections),
                       QString::number(saved.pipeInspectionsWritten), QString::number(saved.nodeInspectionsWritten));
    if (inspections > 0) {
        // Importing the transfer again would bring the saved inspections a second time: the note says
        // so and names the last part saved. Every inspection of the series has a pipe and a node part,
        // written in this order; a save may come between the two.
        const bool pipePartLast = saved.pipeInspectionsWritten > saved.nodeInspectionsWritten;
        const QString last = QStringLiteral("H%1 Stra\u00DFe").arg(saved.pipeInspectionsWritten - 1);
        note += QStringLiteral(" Wird die Interlis-Datei \"series.xtf\" erneut importiert, werden diese %1 "
                               "Untersuchungen ein zweites Mal importiert: bitte wählen Sie nur die Untersuchungen "
                               "aus, die in der Datei nach der %2 \"%3\" stehen.")
                    .arg(QString::number(inspections),
                         pipePartLast ? QStringLiteral("Haltungs-Untersuchung") : QStringLiteral("Knoten-Untersuchung"),
                         last);
        if (pipePartLast)
            note += QStringLiteral(" Von \"%1\" ist erst die Haltungs-Untersuchung gespeichert, ihre "
                                   "Knoten-Untersuchung fehlt.")
                        .arg(last);
    }
    return note;
}

const QString kSave = QStringLiteral("Editsession speichern...");
const QString kStart = QStringLiteral("Editsession starten...");
const QString kWriting = QStringLiteral("Objekte schreiben...");

// A new database of the test server with the import's target tables in the schema "kanal"; the
// connection to it (the server's socket, its superuser). False with the reason in *error.
bool createPgTarget(pgtest::Server& server, gdb::PostgresConnection* connection, QString* error)
{
    connection->database = server.createDatabase(QStringLiteral("faults"), true, error);
    if (connection->database.isEmpty())
        return false;
    connection->host = server.socketDir();
    connection->port = server.port();
    connection->user = server.superUser();
    connection->schema = QStringLiteral("kanal");
    const gdb::Status s = demodata_createTargetPostgres(*connection, QStringLiteral("kanal"), DemoTargetVariant::A);
    *error = s.message;
    return s.ok();
}

// The series transfer of a test and the test server for its enterprise targets; error says why they
// are not there.
struct PgSeries {
    PgSeries() : server(pgtest::Server::instance())
    {
        if (!server)
            error = pgtest::Server::startError();
        else if (!loadSeries(set, dir.path(), inspectionCount()))
            error = QStringLiteral("the series transfer does not load");
    }
    ~PgSeries() { geoData_clearGeoSet(set); }
    PgSeries(const PgSeries&) = delete;
    PgSeries& operator=(const PgSeries&) = delete;
    // A new database with the target tables; false with error.
    bool newTarget(gdb::PostgresConnection* connection) { return createPgTarget(*server, connection, &error); }

    pgtest::Server* server;
    TestDir dir;
    // The records the runs keep of their edit sessions go to a folder of the test (its children
    // inherit it).
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    TGeoSet set;
    QString error;
};

// Imports the series into an enterprise target (see runSeries).
Outcome runSeriesInto(const gdb::PostgresConnection& connection, const TGeoSet& set, const QString& folder,
                      const std::function<void(const QString&, const ImportContext&)>& onStatus = {},
                      const QString& orderNumber = kOrderNumber)
{
    gdb::Status s;
    const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
    EXPECT_TRUE(ws) << s.message.toStdString();
    return ws ? runSeries(ws, set, folder, onStatus, orderNumber) : Outcome();
}

// The enterprise target holds exactly the rows of the saved counters.
void expectPgHolds(const gdb::PostgresConnection& connection, const ImportCounters& saved)
{
    gdb::Status s;
    const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
    ASSERT_TRUE(ws) << s.message.toStdString();
    for (const auto& [table, rows] : expectedRows(saved))
        EXPECT_EQ(ws.openTable(table).rowCount(), rows) << table.toStdString();
}

// What the import child of a mode (see importChildMain) reported, run on a folder as the unprivileged
// user; the folder's target is given write permission back afterwards.
struct ChildOutcome {
    bool ran = false;
    QString whyNot;         // why it did not run
    QStringList outcome;    // "outcome", ok, saved chunks, the saved counters
    QString reason;         // the failure reason
};

ChildOutcome importAsUnprivilegedUser(const QString& mode, const QString& folder, int at)
{
    ChildOutcome r;
    if (!testfaults::giveToUnprivilegedUser(folder, &r.whyNot))
        return r;
    {
        TestChildProcess child(QStringLiteral("--import-child"), {mode, folder, QString::number(at)}, true);
        if (!child.started()) {
            r.whyNot = child.whyNot();
            return r;
        }
        r.outcome = child.report().split(u' ');
        r.reason = child.report();
        EXPECT_EQ(child.waitForExit(), 0);
    }
    testfaults::giveWritePermission(folder + QStringLiteral("/target.gdb"));
    r.ran = true;
    return r;
}

// The report of the import child of a mode (see importChildMain) that imports the series of the folder
// into the database and kills itself at its n-th save.
QString killedImportInto(const gdb::PostgresConnection& connection, const QString& mode, const QString& folder, int at)
{
    TestChildProcess child(QStringLiteral("--import-child"),
                           {mode, folder, QString::number(at), kOrderNumber, connection.host,
                            QString::number(connection.port), connection.database, connection.user, connection.schema});
    const QString report = child.report();
    EXPECT_TRUE(child.waitUntilKilled());
    return report;
}

// A target of its own with the series transfer of n inspections in folder.
void prepareRun(const QString& folder, int inspections, TGeoSet& set)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(loadSeries(set, folder, inspections));
    ASSERT_TRUE(demodata_createTarget(folder + QStringLiteral("/target.gdb"), DemoTargetVariant::A).ok());
}

} // namespace

// The second process (test_importwizard --import-child <mode> <folder> <n> [<order number>]): imports
// the series of the folder into its target.gdb.
//   kill: reports the saved counters and kills itself when it is about to save for the n-th time.
//   killend (<n>:<k>): reports what the n-th save holds and kills itself at the k-th removal, rename or
//     forcing on the disk once that save has written its files (at the save's end); runs on when there
//     are fewer.
//   killbetween: reports the saved counters and kills itself when it is about to start its n-th session
//     (after a save, before the next session).
//   killafter (pgkillafter into an enterprise geodatabase): runs the import to its end, then reports the
//     saved counters and kills itself before its result is shown.
//   readonly: takes write permission away from the target when it is about to save for the n-th
//     time, then reports "outcome <ok> <saved chunks> <saved counters>" and the failure reason.
//   sessionfolder: as readonly, but takes write permission away from the session folder alone, once
//     the n-th save has written its commit record there.
// With the connection of an enterprise geodatabase after the order number (<host> <port> <database>
// <user> <schema>), it imports into that database:
//   pgkill: as kill;
//   pgcommitted: reports the counters the n-th save saves and kills itself once the server has
//     answered that save's COMMIT.
//   pghomefull: as pgcommitted, and from the n-th save on the user's folder has no room for the
//     run's record.
namespace {

QString g_sessionFolderToLock;
QString g_reportAtCommit;

void killOnceCommitted(const char* step, const QString&)
{
    if (std::strcmp(step, "committed") != 0 || g_reportAtCommit.isEmpty())
        return;
    TestChildProcess::sendReport(g_reportAtCommit);
    std::raise(SIGKILL);
}

// Takes write permission away from the session folder once the save has written its commit record.
void lockSessionFolderAfterCommitRecord(const char* step, const QString&)
{
    if (std::strcmp(step, "committing") == 0 && !g_sessionFolderToLock.isEmpty())
        testfaults::takeWritePermission(g_sessionFolderToLock, false);
}

// A kill at the k-th removal, rename or forcing on the disk once a save has written its files (its end).
int g_killAtChange = 0;
bool g_saveWritten = false;

void noteSaveWritten(const char* step, const QString&)
{
    if (std::strcmp(step, "written") == 0)
        g_saveWritten = true;
    // That save has ended: no later one is counted.
    if (std::strcmp(step, "saved") == 0) {
        g_saveWritten = false;
        g_killAtChange = 0;
    }
}

void killAtChangeAfterWritten(const gdb::FileOperation& op)
{
    // The removals, renames and forcings: the changes whose order a kill could misread.
    using Kind = gdb::FileOperation::Kind;
    const bool counted = op.kind == Kind::Remove || op.kind == Kind::RemoveFolder || op.kind == Kind::Rename
                      || op.kind == Kind::Sync;
    if (g_saveWritten && counted && --g_killAtChange == 0)
        std::raise(SIGKILL);
}

// The user's folder has no room for the records of edit sessions from the moment this is set.
bool g_recordFolderFull = false;

// For the replacement of files: a record of an edit session cannot be written while the folder is
// full.
int recordFolderFault(const char* step, const QString& file)
{
    return g_recordFolderFull && std::strcmp(step, "write") == 0 && file.startsWith(gdb::editRecord_folder() + u'/')
               ? ENOSPC
               : 0;
}

} // namespace

int importChildMain(const QStringList& args)
{
    if (args.size() != 3 && args.size() != 4 && args.size() != 9)
        return 2;
    const QString mode = args[0];
    const QString folder = args[1];
    // <n> or, for killend, <n>:<k>.
    const int at = args[2].section(u':', 0, 0).toInt();
    const int atChange = args[2].section(u':', 1, 1).toInt();
    const QString orderNumber = args.value(3, kOrderNumber);
    TGeoSet set;
    if (!loadSeries(set, folder, inspectionCount())) {
        TestChildProcess::sendReport(QStringLiteral("error transfer"));
        return 1;
    }
    gdb::Status s;
    const QString gdb = folder + QStringLiteral("/target.gdb");
    gdb::PostgresConnection connection;
    if (args.size() == 9) {
        connection.host = args[4];
        connection.port = args[5].toInt();
        connection.database = args[6];
        connection.user = args[7];
        connection.schema = args[8];
    }
    const gdb::Workspace ws = args.size() == 9 ? gdb::Workspace::openPostgres(connection, &s)
                                               : gdb::Workspace::open(gdb, &s);
    if (!ws) {
        TestChildProcess::sendReport(QStringLiteral("error open ") + s.message);
        return 1;
    }
    int saves = 0;
    int starts = 0;
    const Outcome r = runSeries(
        ws, set, folder,
        [&](const QString& status, const ImportContext& ctx) {
            if (mode == QLatin1String("killbetween") && status == kStart && ++starts == at) {
                TestChildProcess::sendReport(QStringLiteral("saved ") + countersText(ctx.savedCounters));
                std::raise(SIGKILL);
            }
            if (status != kSave || ++saves != at)
                return;
            if (mode == QLatin1String("killend")) {
                // What the save holds once its files are written: the run's counters now.
                TestChildProcess::sendReport(QStringLiteral("saved ") + countersText(ctx.counters));
                g_killAtChange = atChange;
                gdb::setEditSessionStepHook(&noteSaveWritten);
                gdb::setFileOperationHook(&killAtChangeAfterWritten);
                return;
            }
            if (mode == QLatin1String("pgcommitted") || mode == QLatin1String("pghomefull")) {
                g_reportAtCommit = QStringLiteral("saved ") + countersText(ctx.counters);
                gdb::setEditSessionStepHook(&killOnceCommitted);
                g_recordFolderFull = mode == QLatin1String("pghomefull");
                platform_setReplaceStepHook(&recordFolderFault);
                return;
            }
            if (mode == QLatin1String("kill") || mode == QLatin1String("pgkill")) {
                TestChildProcess::sendReport(QStringLiteral("saved ") + countersText(ctx.savedCounters));
                std::raise(SIGKILL);
            }
            if (mode == QLatin1String("sessionfolder")) {
                g_sessionFolderToLock = gdb + QStringLiteral("/.ogrtransaction_backup");
                gdb::setEditSessionStepHook(&lockSessionFolderAfterCommitRecord);
                return;
            }
            testfaults::takeWritePermission(gdb, true);
        },
        orderNumber);
    gdb::setEditSessionStepHook(nullptr);
    gdb::setFileOperationHook(nullptr);
    if (mode == QLatin1String("killafter") || mode == QLatin1String("pgkillafter")) {
        // The run has ended and saved everything; the program ends before it shows its result.
        TestChildProcess::sendReport(QStringLiteral("saved ") + countersText(r.saved));
        std::raise(SIGKILL);
    }
    TestChildProcess::sendReport(QStringLiteral("outcome %1 %2 %3").arg(int(r.ok)).arg(r.savedChunks).arg(countersText(r.saved)));
    TestChildProcess::sendReport(QString(r.failureReason).replace(u'\n', u' '));
    geoData_clearGeoSet(set);
    return 0;
}

// A disk that fills up in the middle of a run, as a chunk copies its tables or writes its rows: the
// run ends, says the disk is full and how much room the next chunk needs, and the target holds
// every row of the chunks it reported saved, and no other.
TEST(ImportFaults, AFullDiskEndsTheRunAndTheTargetHoldsWhatWasReportedSaved)
{
    TestDir dir;
    testfaults::SmallFilesystem fs(dir.file(QStringLiteral("small")), 64 * 1024 * 1024);
    if (!fs.mounted())
        GTEST_SKIP() << fs.whyNot().toStdString();
    TGeoSet set;
    ASSERT_TRUE(loadSeries(set, dir.path(), inspectionCount()));
    // leave: the free bytes left when the chunk `at` starts, from the tables' sizes then; chunks: the
    // chunks saved before the disk is full (-1: some, as the disk fills chunk by chunk). A chunk's rows
    // reach the disk when it is saved (into its commit record, then into the tables), so a chunk meets
    // a disk with less room than that when it is saved.
    const struct {
        const char* what;
        int at;
        std::function<qint64(const gdb::Workspace&)> leave;
        int chunks;
    } cases[] = {
        {"as a chunk writes its commit record", 3,
         [](const gdb::Workspace& ws) { return ws.openTable(QStringLiteral("AWZ_ZUSTAND_HALTUNG")).fileSize() / 2; },
         2},
        {"as a chunk writes its rows", 3, [](const gdb::Workspace&) { return qint64(16 * 1024); }, 2},
        {"chunk by chunk", 1,
         [](const gdb::Workspace&) {
             return qint64(256 * 1024) * fromEnvironment("INSPEX_FAULT_THRESHOLD", 150) / 150;
         },
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = fs.path() + QStringLiteral("/target.gdb");
        QDir(gdb).removeRecursively();
        fs.makeRoom();
        ASSERT_TRUE(demodata_createTarget(gdb, DemoTargetVariant::A).ok());
        Outcome r;
        {
            const gdb::Workspace ws = gdb::Workspace::open(gdb);
            ASSERT_TRUE(ws);
            int starts = 0;
            r = runSeries(ws, set, fs.path(), [&](const QString& status, const ImportContext&) {
                if (status == kStart && ++starts == c.at)
                    fs.fillLeaving(c.leave(ws));
            });
        }
        EXPECT_FALSE(r.ok);
        if (c.chunks >= 0) {
            EXPECT_EQ(r.savedChunks, c.chunks);
        } else {
            EXPECT_GE(r.savedChunks, 1);
        }
        EXPECT_TRUE(r.failureReason.contains(QStringLiteral("Der Datenträger der Geodatabase ist voll.")))
            << r.failureReason.toStdString();
        // As for any other failed save: not saved, and the tables as last saved.
        EXPECT_TRUE(r.failureReason.contains(QStringLiteral("Die Bearbeitung wurde nicht gespeichert.")))
            << r.failureReason.toStdString();
        EXPECT_TRUE(r.failureReason.contains(
            QStringLiteral("Die Tabellen sind wie zuletzt gespeichert). Die Objekte seit dem letzten Speichern wurden "
                           "verworfen.")))
            << r.failureReason.toStdString();
        EXPECT_TRUE(r.failureReason.contains(QStringLiteral("%1 frühere Teile des Imports").arg(r.savedChunks)))
            << r.failureReason.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("mindestens \\d+ MB freier Platz .*; frei sind \\d+ MB"))
                        .match(r.failureReason)
                        .hasMatch())
            << r.failureReason.toStdString();
        EXPECT_GT(r.saved.pipeDamages, 0);
        expectHolds(gdb, r.saved);
    }
    geoData_clearGeoSet(set);
}

// The target's folder turns read-only while a run is about to save a chunk. The importing process
// runs as an unprivileged user (see diskfaults.h), since permissions do not stop root.
TEST(ImportFaults, AFolderTurnedReadOnlyBeforeASaveKeepsEveryReportedRowAndNoMore)
{
    // Where the unprivileged user may reach it.
    TestDir dir(testfaults::unprivilegedTempPath());
    const QString folder = dir.file(QStringLiteral("run"));
    TGeoSet set;
    ASSERT_NO_FATAL_FAILURE(prepareRun(folder, inspectionCount(), set));
    geoData_clearGeoSet(set);
    const QString gdb = folder + QStringLiteral("/target.gdb");
    const ChildOutcome child = importAsUnprivilegedUser(QStringLiteral("readonly"), folder, 3);
    if (!child.ran)
        GTEST_SKIP() << child.whyNot.toStdString();
    const QStringList& parts = child.outcome;
    const QString& reason = child.reason;
    ASSERT_EQ(parts.size(), 12) << parts.join(u' ').toStdString();
    ASSERT_EQ(parts[0], QStringLiteral("outcome"));
    EXPECT_EQ(parts[1], QStringLiteral("0")) << "the save into the read-only folder counts as done";
    EXPECT_EQ(parts[2], QStringLiteral("2"));
    EXPECT_TRUE(reason.contains(QStringLiteral("Editsession konnte nicht gespeichert werden"))) << reason.toStdString();
    const ImportCounters saved = countersFrom(parts.mid(3).join(u' '));
    EXPECT_GT(saved.pipeDamages, 0);
    // Also after a second open (where a stale copy of the session would be played back).
    expectHolds(gdb, saved);
    expectHolds(gdb, saved);
}

// A run killed while it is about to save a chunk (the first, the fourth): the next open drops that
// chunk, says so, names the order and how many of its inspections the target holds; GDAL reads the
// same before this program opens the target again.
TEST(ImportFaults, TheOpenAfterAKillNamesThePartOfTheOrderThatIsSaved)
{
    TestDir dir;
    TGeoSet set;
    ASSERT_TRUE(loadSeries(set, dir.path(), inspectionCount()));
    geoData_clearGeoSet(set);
    // Killed before the first and the fourth save; the second time the order number holds what could
    // be taken for placeholders of the note, which names it as it stands.
    const struct {
        int at;
        QString orderNumber;
    } cases[] = {{1, kOrderNumber}, {4, QStringLiteral("A-%2-%1")}};
    for (const auto& [at, orderNumber] : cases) {
        SCOPED_TRACE(at);
        const QString folder = dir.file(QStringLiteral("kill-%1").arg(at));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(dir.file(QStringLiteral("series.xtf")), folder + QStringLiteral("/series.xtf")));
        const QString gdb = folder + QStringLiteral("/target.gdb");
        ASSERT_TRUE(demodata_createTarget(gdb, DemoTargetVariant::A).ok());
        QString report;
        {
            TestChildProcess child(QStringLiteral("--import-child"),
                                   {QStringLiteral("kill"), folder, QString::number(at), orderNumber});
            report = child.report();
            EXPECT_TRUE(child.waitUntilKilled());
        }
        ASSERT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
        expectOpenAfterKill(gdb, countersFrom(report.mid(6)), orderNumber);
    }
}

namespace {

// A value of an element of the transfer.
QString elementValue(const TGeoSet& set, int layer, int element, const char* column)
{
    const int col = geoData_getColIndex(set, layer, QLatin1String(column));
    return col < 0 ? QString() : geoData_getValue(set.aLayers[size_t(layer)].aElements[size_t(element)], col);
}

// The series transfer of n inspections in folder, each odd one with the designation of the one before
// it: the selection page lists the second as "H<i> Straße (#2)".
bool writeSeriesWithRepeatedDesignations(const QString& folder, int n)
{
    const QString xtf = folder + QStringLiteral("/series.xtf");
    if (demodata_writeSeriesTransfer(xtf, n, 10) <= 0)
        return false;
    QString text = QString::fromUtf8(readFileBytes(xtf));
    static const QRegularExpression designation(QStringLiteral(">H(\\d+) Stra\u00DFe<"));
    QString out;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = designation.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const int i = m.captured(1).toInt();
        out += text.mid(at, m.capturedStart() - at);
        out += QStringLiteral(">H%1 Stra\u00DFe<").arg(i % 2 == 1 ? i - 1 : i);
        at = m.capturedEnd();
    }
    out += text.mid(at);
    QFile f(xtf);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out.toUtf8()) > 0;
}

// What a user who does what the open of the target said selects for a new import of the transfer: the
// inspections after the one its note names, as the selection page lists them; all of them where it
// says that nothing is saved, none where all are. *nodeMissing: the inspection whose node inspection
// the note says is missing ('' when none). False when the message holds no note of the import.
bool selectionAsTold(const TGeoSet& set, const QString& message, QSet<int>* selection, QString* nodeMissing)
{
    selection->clear();
    nodeMissing->clear();
    const int layer = transferSelection_inspectionLayer(set);
    const int count = layer < 0 ? 0 : set.aLayers[size_t(layer)].elementCount;
    if (message.contains(QStringLiteral("das sind alle Untersuchungen des Imports")))
        return true;
    if (message.contains(QStringLiteral("ist nichts gespeichert"))) {
        for (int e = 0; e < count; ++e)
            selection->insert(e);
        return true;
    }
    const QRegularExpressionMatch after =
        QRegularExpression(QStringLiteral("nach der (?:Haltungs|Knoten)-Untersuchung \"([^\"]+)\" stehen"))
            .match(message);
    if (!after.hasMatch())
        return false;
    int named = -1;
    for (const TransferInspectionItem& item : transferSelection_items(set))
        if (item.text == after.captured(1))
            named = item.element;
    if (named < 0)
        return false;
    for (int e = named + 1; e < count; ++e)
        selection->insert(e);
    const QRegularExpressionMatch node =
        QRegularExpression(QStringLiteral("Von \"([^\"]+)\" ist erst die Haltungs-Untersuchung gespeichert"))
            .match(message);
    if (node.hasMatch())
        *nodeMissing = elementValue(set, layer, named, "tid");
    return true;
}

// The values of a column of a table of the target, as many times as it holds them.
QHash<QString, int> columnCounts(const QString& gdb, const QString& table, const char* column)
{
    QHash<QString, int> counts;
    const gdb::Workspace ws = gdb::Workspace::open(gdb);
    const gdb::Table t = ws.openTable(table);
    const int field = t.findField(QLatin1String(column));
    gdb::Cursor c = t.search();
    while (const gdb::Row row = c.next())
        ++counts[row.valueText(field)];
    return counts;
}

// The series transfer of 24 inspections with repeated designations (writeSeriesWithRepeatedDesignations),
// loaded, with the TIDs of its inspections; ok false when it cannot be made.
struct RepeatedSeries {
    static constexpr int kInspections = 24;
    RepeatedSeries()
    {
        if (!writeSeriesWithRepeatedDesignations(dir.path(), kInspections)
            || !loadSeries(set, dir.path(), kInspections))
            return;
        const int layer = transferSelection_inspectionLayer(set);
        for (int e = 0; layer >= 0 && e < set.aLayers[size_t(layer)].elementCount; ++e)
            tids << elementValue(set, layer, e, "tid");
        ok = tids.size() == kInspections;
    }
    ~RepeatedSeries() { geoData_clearGeoSet(set); }
    RepeatedSeries(const RepeatedSeries&) = delete;
    RepeatedSeries& operator=(const RepeatedSeries&) = delete;

    TestDir dir;
    TGeoSet set;
    QStringList tids;
    bool ok = false;
};

// The target holds every inspection of the series once, with its damages and its film (the node
// inspection of nodeMissing, which a note said is missing, none).
void expectEveryInspectionOnce(const QString& gdb, const QStringList& tids, const QString& nodeMissing = QString())
{
    const QHash<QString, int> pipes = columnCounts(gdb, QStringLiteral("awz_inspektion_haltung"), "vsakek_id");
    const QHash<QString, int> nodes = columnCounts(gdb, QStringLiteral("awz_inspektion_knoten"), "vsakek_id");
    for (const QString& tid : tids) {
        EXPECT_EQ(pipes.value(tid), 1) << tid.toStdString();
        EXPECT_EQ(nodes.value(tid), tid == nodeMissing ? 0 : 1) << tid.toStdString();
    }
    EXPECT_EQ(pipes.size(), tids.size());
    expectWholeInspections(gdb);
}

} // namespace

// A run killed at any moment: at each removal, rename and forcing on the disk at the end of a save
// (after its files are written), between two sessions, and after its last save before its result is shown. The next
// open of the target says what the run saved, once, and never that it reset tables; the user does what it says (imports
// the inspections listed after the one named, where two share a designation by the name the list gives the second, or
// nothing where all are saved), and then the target holds every inspection of the transfer exactly once (a node
// inspection that the note says is missing excepted). The moments in parts.
class ImportFaultsInParts : public testing::TestWithParam<int> { };

TEST_P(ImportFaultsInParts, AKillAtAnyMomentOfARunIsToldOnceAndDoingWhatTheOpenSaysLeavesEveryInspectionOnce)
{
    RepeatedSeries series;
    ASSERT_TRUE(series.ok);
    TestDir& dir = series.dir;
    const TGeoSet& set = series.set;
    struct Kill {
        QString mode;
        QString at;
    };
    QList<Kill> kills;
    for (int k = 1; k <= 24; ++k)
        kills.append({QStringLiteral("killend"), QStringLiteral("2:%1").arg(k)});
    kills.append({QStringLiteral("killbetween"), QStringLiteral("2")});
    kills.append({QStringLiteral("killafter"), QStringLiteral("0")});
    int ran = 0;
    bool endPassed = false;
    for (int k = GetParam(); k < kills.size(); k += kTableParts) {
        const Kill& kill = kills[k];
        if (kill.mode == QLatin1String("killend") && endPassed)
            continue;
        SCOPED_TRACE((kill.mode + u' ' + kill.at).toStdString());
        const QString folder = dir.file(QStringLiteral("run-%1").arg(++ran));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(dir.file(QStringLiteral("series.xtf")), folder + QStringLiteral("/series.xtf")));
        const QString gdb = folder + QStringLiteral("/target.gdb");
        ASSERT_TRUE(demodata_createTarget(gdb, DemoTargetVariant::A).ok());
        QString report;
        bool killed = false;
        {
            TestChildProcess child(QStringLiteral("--import-child"), {kill.mode, folder, kill.at});
            report = child.report();
            killed = child.waitUntilKilled();
        }
        ASSERT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
        if (!killed) {
            // Fewer changes at the save's end than asked for: the run went on to its end.
            EXPECT_GT(k + 1, 5);
            endPassed = true;
            continue;
        }
        const ImportCounters saved = countersFrom(report.mid(6));
        gdb::Status s;
        {
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
        }
        EXPECT_TRUE(s.ok()) << s.message.toStdString();
        EXPECT_EQ(s.message.count(QStringLiteral("Vom Import des Auftrags")), 1) << s.message.toStdString();
        EXPECT_FALSE(s.message.contains(QStringLiteral("zurückgesetzt"))) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains(savedNote(saved, kOrderNumber).section(u';', 0, 0))) << s.message.toStdString();
        {
            gdb::Status again;
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &again);
            EXPECT_EQ(again.message, QString());
        }
        expectHolds(gdb, saved);
        QSet<int> selection;
        QString nodeMissing;
        ASSERT_TRUE(selectionAsTold(set, s.message, &selection, &nodeMissing)) << s.message.toStdString();
        if (!selection.isEmpty()) {
            const gdb::Workspace ws = gdb::Workspace::open(gdb);
            const Outcome more = runSeries(ws, set, folder, {}, kOrderNumber, &selection);
            EXPECT_TRUE(more.ok) << more.failureReason.toStdString();
        }
        expectEveryInspectionOnce(gdb, series.tids, nodeMissing);
    }
    EXPECT_TRUE(endPassed);
}

INSTANTIATE_TEST_SUITE_P(Parts, ImportFaultsInParts, testing::Range(0, kTableParts));

namespace {

// The folder whose edit lock another program takes over (removes, as an open's message advises) once the
// n-th save of the run has written its commit record.
QString g_lockTakenIn;
int g_lockTakenAtSave = 0;

void takeTheLockOverAtCommit(const char* step, const QString&)
{
    if (std::strcmp(step, "committing") != 0 || --g_lockTakenAtSave != 0)
        return;
    for (const QString& lock : QDir(g_lockTakenIn).entryList({QStringLiteral("*.ed.lock")}, QDir::Files | QDir::Hidden))
        QFile::remove(g_lockTakenIn + u'/' + lock);
}

} // namespace

// The lock of a run is taken over (removed as the message of another program's open advises) once its
// second save has written its commit record: whoever opens the target next completes that save, so the
// run counts it as saved and names the last inspection it holds, never advising to import rows that the
// tables hold. The next open completes it; the user imports what the run names as missing, and the
// target holds every inspection once.
TEST(ImportFaults, ASaveTakenOverOnceItsRecordWasWholeCountsAsSavedAndTheRunSaysWhereToGoOn)
{
    RepeatedSeries series;
    ASSERT_TRUE(series.ok);
    TestDir& dir = series.dir;
    const TGeoSet& set = series.set;
    const QString gdb = dir.file(QStringLiteral("target.gdb"));
    ASSERT_TRUE(demodata_createTarget(gdb, DemoTargetVariant::A).ok());
    Outcome out;
    {
        const gdb::Workspace ws = gdb::Workspace::open(gdb);
        ASSERT_TRUE(ws);
        g_lockTakenIn = gdb;
        g_lockTakenAtSave = 2;
        gdb::setEditSessionStepHook(&takeTheLockOverAtCommit);
        out = runSeries(ws, set, dir.path());
        gdb::setEditSessionStepHook(nullptr);
        EXPECT_TRUE(ws.isReadOnly());
    }
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.savedChunks, 2);
    EXPECT_TRUE(out.failureReason.contains(QStringLiteral("Die Bearbeitung ist gespeichert, aber ein anderes Programm "
                                                          "hat die Geodatabase")))
        << out.failureReason.toStdString();
    EXPECT_FALSE(out.failureReason.contains(QStringLiteral("verworfen"))) << out.failureReason.toStdString();
    EXPECT_TRUE(out.failureReason.contains(savedNote(out.saved, kOrderNumber).section(u';', 0, 0)))
        << out.failureReason.toStdString();
    gdb::Status s;
    {
        const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
    }
    EXPECT_TRUE(s.message.contains(QStringLiteral("vervollständigt"))) << s.message.toStdString();
    expectHolds(gdb, out.saved);
    QSet<int> selection;
    QString nodeMissing;
    ASSERT_TRUE(selectionAsTold(set, out.failureReason, &selection, &nodeMissing)) << out.failureReason.toStdString();
    {
        const gdb::Workspace ws = gdb::Workspace::open(gdb);
        EXPECT_TRUE(runSeries(ws, set, dir.path(), {}, kOrderNumber, &selection).ok);
    }
    expectEveryInspectionOnce(gdb, series.tids, nodeMissing);
}

// A run into an enterprise geodatabase that has saved everything, killed before its result is shown:
// the next open of the database says that the run saved all of its inspections, once.
TEST(ImportFaults, TheOpenOfADatabaseAfterARunKilledBeforeItsResultSaysThatAllIsSaved)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    gdb::PostgresConnection connection;
    ASSERT_TRUE(series.newTarget(&connection)) << series.error.toStdString();
    const QString report = killedImportInto(connection, QStringLiteral("pgkillafter"), series.dir.path(), 0);
    ASSERT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
    const ImportCounters saved = countersFrom(report.mid(6));
    EXPECT_EQ(saved.pipeInspectionsWritten, inspectionCount());
    gdb::Status s;
    {
        const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
    }
    EXPECT_EQ(s.message.count(QStringLiteral("das sind alle Untersuchungen des Imports")), 1)
        << s.message.toStdString();
    {
        const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
        ASSERT_TRUE(ws);
        EXPECT_EQ(s.message, QString());
    }
    expectPgHolds(connection, saved);
}

// A run into an enterprise geodatabase killed while it is about to save a chunk (the first, the
// third), or once the server has saved the third and before the run learnt of it: the next open of
// the database names the order and how many of its inspections the database holds, and the server
// holds exactly those rows; the open after it says nothing more. Another copy of the program,
// importing into the same database meanwhile, is not taken for the ended run.
TEST(ImportFaults, TheOpenOfADatabaseAfterAKillNamesThePartOfTheOrderThatIsSaved)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    const struct {
        const char* mode;
        int at;
        QString said;
    } cases[] = {
        {"pgkill", 1,
         QStringLiteral(
             "(das Programm wurde während der Bearbeitung beendet). Der Datenbankserver hat verworfen, was "
             "seit dem letzten Speichern geschrieben wurde; was vorher gespeichert wurde, bleibt erhalten. ")},
        {"pgkill", 3, QStringLiteral("(das Programm wurde während der Bearbeitung beendet). Der Datenbankserver hat")},
        {"pgcommitted", 3,
         QStringLiteral("(das Programm wurde beim Speichern beendet oder verlor dabei die Verbindung zur Datenbank); die "
                        "Datenbank hat dieses Speichern ausgeführt. ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QLatin1String(c.mode)).arg(c.at).toStdString());
        gdb::PostgresConnection connection;
        ASSERT_TRUE(series.newTarget(&connection)) << series.error.toStdString();
        // Another copy of the program (here: this process) imports into the database meanwhile.
        gdb::Status opened;
        gdb::Workspace other = gdb::Workspace::openPostgres(connection, &opened);
        ASSERT_TRUE(other) << opened.message.toStdString();
        other.setEditNote(QStringLiteral("Vom Import des Auftrags \"B-2\" ist nichts gespeichert."));
        ASSERT_TRUE(other.startEditing(false).ok());
        const QString report = killedImportInto(connection, QLatin1String(c.mode), series.dir.path(), c.at);
        ASSERT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
        const ImportCounters saved = countersFrom(report.mid(6));
        EXPECT_EQ(saved.pipeInspectionsWritten > 0, c.at == 3);

        gdb::Status s;

        {
            const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
        }
        EXPECT_TRUE(s.ok());
        EXPECT_TRUE(s.message.startsWith(QStringLiteral("In der Datenbank \"")));
        EXPECT_TRUE(s.message.contains(QStringLiteral("\" wurde eine Bearbeitung nicht beendet ") + c.said))
            << s.message.toStdString();
        EXPECT_TRUE(s.message.endsWith(savedNote(saved, kOrderNumber))) << s.message.toStdString();
        EXPECT_FALSE(s.message.contains(QStringLiteral("B-2"))) << s.message.toStdString();
        EXPECT_EQ(s.message.count(QStringLiteral("nicht beendet")), 1) << s.message.toStdString();
        // Told once.
        {
            const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_EQ(s.message, QString());
        }
        EXPECT_TRUE(other.stopEditing(false).ok());
        other.setEditNote(QString());
        expectPgHolds(connection, saved);
    }
}
// A run through a connection file that names the server by its address (host=127.0.0.1), killed
// after its third session: the open of the same server, port, database and schema through a
// connection file that names the server by its name (host=localhost) tells of the run and of what it
// saved, once; the open through the first file after it says nothing more.
TEST(ImportFaults, TheOpenOfADatabaseByAnotherNameOfItsServerTellsOfTheKilledRun)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    gdb::PostgresConnection connection;
    ASSERT_TRUE(series.newTarget(&connection)) << series.error.toStdString();
    // The server over TCP on the loopback address.
    pgtest::FaultProxy tcp(series.server->socketDir(), series.server->port(), pgtest::FaultProxy::AtCommit::Never, 0,
                           false, pgtest::FaultProxy::Listen::Tcp);
    ASSERT_EQ(tcp.error(), QString());
    const auto throughFile = [&](const char* host) {
        const QString file = series.dir.write(QStringLiteral("%1.sde").arg(QLatin1String(host)),
                                              QStringLiteral("host=%1\nport=%2\ndbname=%3\nuser=%4\nschema=%5\n")
                                                  .arg(QLatin1String(host))
                                                  .arg(tcp.port())
                                                  .arg(connection.database, connection.user, connection.schema)
                                                  .toUtf8());
        TSdeConnection sde;
        QString error;
        EXPECT_TRUE(sdeConnection_read(file, sde, &error)) << error.toStdString();
        return sde.postgres(file);
    };
    const gdb::PostgresConnection byAddress = throughFile("127.0.0.1");
    const gdb::PostgresConnection byName = throughFile("localhost");
    const QString report = killedImportInto(byAddress, QStringLiteral("pgkill"), series.dir.path(), 4);
    ASSERT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
    const ImportCounters saved = countersFrom(report.mid(6));
    EXPECT_GT(saved.pipeInspectionsWritten, 0);
    gdb::Status s;
    {
        const gdb::Workspace ws = gdb::Workspace::openPostgres(byName, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
    }
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(s.message.startsWith(QStringLiteral("In der Datenbank \"%1\" wurde eine Bearbeitung nicht beendet "
                                                    "(das Programm wurde während der Bearbeitung beendet).")
                                         .arg(byName.pathName)))
        << s.message.toStdString();
    EXPECT_TRUE(s.message.endsWith(savedNote(saved, kOrderNumber))) << s.message.toStdString();
    {
        const gdb::Workspace ws = gdb::Workspace::openPostgres(byAddress, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        EXPECT_EQ(s.message, QString());
    }
    expectPgHolds(connection, saved);
}

// A run on a server killed while it is about to save its fourth chunk, or once the server has saved the
// third and before the run learnt of it; a copy of the server was made before the run (its data folder
// copied and started as a server of its own: the same system identifier, timeline, database and schema,
// another socket folder). The open of the copy, first, tells of the run on the server at the other
// address and what its record says, that this server is not that one, and leaves the record: it says
// nothing of the copy's tables (which hold none of the run's rows) and does not judge the save under
// way by them, at each open. The open of the server then tells of the run and what it saved, once; the
// opens after it, of the server and of the copy, say nothing.
TEST(ImportFaults, TheOpenOfACopyOfTheServerTellsOfTheKilledRunAndLeavesItsRecordToTheServer)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    QString error;
    const std::unique_ptr<pgtest::Server> server = pgtest::Server::startOwn(QString(), &error);
    ASSERT_TRUE(server) << error.toStdString();
    const struct {
        const char* mode;
        int at;
        QString said;
    } cases[] = {
        {"pgkill", 4,
         QStringLiteral(
             "(das Programm wurde während der Bearbeitung beendet). Der Datenbankserver hat verworfen, was "
             "seit dem letzten Speichern geschrieben wurde; was vorher gespeichert wurde, bleibt erhalten. ")},
        {"pgcommitted", 3,
         QStringLiteral(
             "(das Programm wurde beim Speichern beendet oder verlor dabei die Verbindung zur Datenbank); die "
             "Datenbank hat dieses Speichern ausgeführt. ")},
    };
    gdb::PostgresConnection targets[std::size(cases)];
    for (gdb::PostgresConnection& target : targets)
        ASSERT_TRUE(createPgTarget(*server, &target, &error)) << error.toStdString();
    // The copy, made before the runs: it holds none of their rows.
    const std::unique_ptr<pgtest::Server> copy = server->coldCopy(&error);
    ASSERT_TRUE(copy) << error.toStdString();
    ASSERT_EQ(copy->value(QStringLiteral("postgres"),
                          QStringLiteral("select system_identifier::text from pg_control_system()")),
              server->value(QStringLiteral("postgres"),
                            QStringLiteral("select system_identifier::text from pg_control_system()")));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QLatin1String(c.mode)).arg(c.at).toStdString());
        const gdb::PostgresConnection& connection = targets[i];
        gdb::PostgresConnection onCopy = connection;
        onCopy.host = copy->socketDir();
        onCopy.port = copy->port();
        const QString report = killedImportInto(connection, QLatin1String(c.mode), series.dir.path(), c.at);
        ASSERT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
        const ImportCounters saved = countersFrom(report.mid(6));
        EXPECT_GT(saved.pipeInspectionsWritten, 0);

        gdb::Status s;
        for (int open = 1; open <= 2; ++open) {
            SCOPED_TRACE(open);
            {
                const gdb::Workspace ws = gdb::Workspace::openPostgres(onCopy, &s);
                ASSERT_TRUE(ws) << s.message.toStdString();
            }
            EXPECT_TRUE(s.ok());
            EXPECT_TRUE(
                s.message.startsWith(QStringLiteral("Auf einem Datenbankserver mit der Kennung der Datenbank \"")))
                << s.message.toStdString();
            EXPECT_TRUE(s.message.contains(QStringLiteral("\" an einer anderen Adresse (Unix-Socket in %1, Port %2) "
                                                          "wurde eine Bearbeitung nicht beendet (das Programm wurde ")
                                               .arg(server->socketDir())
                                               .arg(server->port())))
                << s.message.toStdString();
            EXPECT_TRUE(
                s.message.contains(QStringLiteral(". Dieser Server (Unix-Socket in %1, Port %2) ist nicht "
                                                  "jener, sondern etwa eine Kopie von ihm: ihre Aufzeichnung \"")
                                       .arg(copy->socketDir())
                                       .arg(copy->port())))
                << s.message.toStdString();
            EXPECT_TRUE(
                s.message.contains(QStringLiteral("\" bleibt für das Öffnen der Datenbank auf jenem Server erhalten.")))
                << s.message.toStdString();
            EXPECT_TRUE(s.message.endsWith(savedNote(saved, kOrderNumber))) << s.message.toStdString();
            // Nothing said of this server's tables, nor of the save under way by them.
            for (const char* unsaid :
                 {"In der Datenbank", "Der Datenbankserver hat verworfen", "die Datenbank hat dieses Speichern"})
                EXPECT_FALSE(s.message.contains(QString::fromUtf8(unsaid))) << s.message.toStdString();
            EXPECT_EQ(s.message.count(QStringLiteral("nicht beendet")), 1) << s.message.toStdString();
        }
        expectPgHolds(onCopy, ImportCounters());

        {
            const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
        }
        EXPECT_TRUE(s.ok());
        EXPECT_TRUE(s.message.startsWith(QStringLiteral("In der Datenbank \""))) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains(QStringLiteral("\" wurde eine Bearbeitung nicht beendet ") + c.said))
            << s.message.toStdString();
        EXPECT_TRUE(s.message.endsWith(savedNote(saved, kOrderNumber))) << s.message.toStdString();
        EXPECT_EQ(s.message.count(QStringLiteral("nicht beendet")), 1) << s.message.toStdString();
        // Told once, on either server.
        for (const gdb::PostgresConnection& again : {connection, onCopy}) {
            const gdb::Workspace ws = gdb::Workspace::openPostgres(again, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_EQ(s.message, QString());
        }
        expectPgHolds(connection, saved);
    }
}

// A database that stalls (here: another connection keeps the damage table locked) while a run writes
// into an enterprise geodatabase: the statement's time limit ends the write, the run ends as after a
// failed save and says that the database did not answer in time; the earlier chunks stay.
TEST(ImportFaults, ADatabaseThatDoesNotAnswerInTimeEndsTheRunAsAFailedSave)
{
    PgSeries series;
    gdb::PostgresConnection connection;
    connection.statementTimeoutSeconds = 1;
    ASSERT_TRUE(series.error.isEmpty() && series.newTarget(&connection)) << series.error.toStdString();

    // The other connection is ended by the server after 20 s idle, so that without a limit the run
    // waits that long and then goes on (rather than hangs).
    sql::Connection other;
    ASSERT_TRUE(other.open(series.server->params(connection.database)));
    ASSERT_GE(other.execute(QStringLiteral("set idle_in_transaction_session_timeout = '20s'")), 0);
    int starts = 0;
    const Outcome r =
        runSeriesInto(connection, series.set, series.dir.path(), [&](const QString& status, const ImportContext&) {
            if (status == kStart && ++starts == 3 && other.beginTransaction())
                other.execute(QStringLiteral("lock table kanal.\"AWZ_ZUSTAND_HALTUNG\" in access exclusive mode"));
        });
    other.rollback();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.savedChunks, 2);
    EXPECT_TRUE(r.failureReason.contains(QStringLiteral("Die Datenbank hat nicht rechtzeitig geantwortet.")))
        << r.failureReason.toStdString();
    EXPECT_TRUE(r.failureReason.contains(savedLine(2, r.saved))) << r.failureReason.toStdString();
    expectPgHolds(connection, r.saved);
}

// The database server ends the run's connection in the middle of a chunk (as it does to every
// connection when it is stopped): the run ends, says that the server ended the transaction, for the
// reason it gave, and that the chunk is not saved; the earlier chunks stay, and the target holds
// them and nothing more.
TEST(ImportFaults, AServerThatEndsTheConnectionInAChunkIsNamedWithItsReasonAndTheChunkIsNotSaved)
{
    PgSeries series;
    gdb::PostgresConnection connection;
    ASSERT_TRUE(series.error.isEmpty() && series.newTarget(&connection)) << series.error.toStdString();
    int chunks = 0;
    const Outcome r =
        runSeriesInto(connection, series.set, series.dir.path(), [&](const QString& status, const ImportContext&) {
            if (status == kWriting && ++chunks == 3)
                series.server->execute(connection.database,
                                       QStringLiteral(
                                           "select pg_terminate_backend(pid) from pg_stat_activity "
                                           "where datname = current_database() and pid <> pg_backend_pid()"));
        });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.savedChunks, 2);
    const std::string reason = r.failureReason.toStdString();
    EXPECT_TRUE(r.failureReason.contains(QStringLiteral("(terminating connection due to administrator command)")))
        << reason;
    EXPECT_TRUE(
        r.failureReason.contains(QStringLiteral("Der Datenbankserver hat damit die offene Transaktion beendet")))
        << reason;
    EXPECT_TRUE(r.failureReason.contains(QStringLiteral("ist nicht gespeichert"))) << reason;
    EXPECT_TRUE(r.failureReason.contains(savedLine(2, r.saved))) << reason;
    EXPECT_FALSE(r.failureReason.contains(QStringLiteral("Schreibfehler"))) << reason;
    EXPECT_FALSE(r.failureReason.contains(QStringLiteral("nicht verworfen"))) << reason;
    EXPECT_GT(r.saved.pipeDamages, 0);
    expectPgHolds(connection, r.saved);
}

// The connection breaks at the COMMIT of the second save (a loopback proxy between the run and the
// server cuts it there). The run says what the server made of the chunk, as it asks it anew:
//   - the COMMIT reached the server and only its answer was lost: the chunk is saved, the run says
//     so and goes on to the end; the target holds every inspection once;
//   - the COMMIT never reached the server: the chunk is not saved, the run ends and says so;
//   - the answer was lost and no new connection can be made: the run ends and says that it is not
//     known whether the chunk is saved, with both counts the target may hold (it holds the second),
//     naming the order by its number as it stands (one that could be taken for placeholders).
TEST(ImportFaults, ARunWhoseConnectionBreaksAtACommitSaysWhatTheServerMadeOfTheChunk)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    using pgtest::FaultProxy;
    enum class Said { Saved, NotSaved, Unknown };
    const struct {
        const char* what;
        FaultProxy::AtCommit at;
        bool refuse;
        Said said;
    } cases[] = {
        {"the answer lost", FaultProxy::AtCommit::LoseAnswer, false, Said::Saved},
        {"the COMMIT lost", FaultProxy::AtCommit::CutBefore, false, Said::NotSaved},
        {"the answer lost and the server out of reach", FaultProxy::AtCommit::LoseAnswer, true, Said::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gdb::PostgresConnection connection;
        ASSERT_TRUE(series.newTarget(&connection)) << series.error.toStdString();
        FaultProxy proxy(series.server->socketDir(), series.server->port(), c.at, 2, c.refuse);
        ASSERT_EQ(proxy.error(), QString());
        gdb::PostgresConnection through = connection;
        through.host = proxy.socketDir();
        const QString orderNumber = c.said == Said::Unknown ? QStringLiteral("A-%2-%1") : kOrderNumber;
        const Outcome r = runSeriesInto(through, series.set, series.dir.path(), {}, orderNumber);
        EXPECT_TRUE(proxy.faulted());
        const std::string reason = r.failureReason.toStdString();
        switch (c.said) {
        case Said::Saved: {
            EXPECT_TRUE(r.ok) << reason;
            const QStringList warned = r.lines.filter(QStringLiteral("die Datenbank hat die Bearbeitung gespeichert"));
            EXPECT_EQ(warned.size(), 1) << r.lines.join(u'\n').toStdString();
            EXPECT_EQ(r.saved.pipeInspectionsWritten + r.saved.nodeInspectionsWritten,
                      r.saved.pipeInspections + r.saved.nodeInspections);
            EXPECT_EQ(r.saved.pipeInspections, inspectionCount());
            expectPgHolds(connection, r.saved);
            break;
        }
        case Said::NotSaved:
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.savedChunks, 1);
            EXPECT_TRUE(r.failureReason.contains(QStringLiteral("die Datenbank hat die Bearbeitung nicht gespeichert")))
                << reason;
            EXPECT_TRUE(r.failureReason.contains(savedLine(1, r.saved))) << reason;
            expectPgHolds(connection, r.saved);
            break;
        case Said::Unknown: {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.savedChunks, 1);
            EXPECT_TRUE(r.failureReason.contains(QStringLiteral("Ob die Editsession gespeichert wurde, ist unbekannt")))
                << reason;
            // "entweder <saved> Untersuchungen ... oder <with the chunk>": the target holds the second.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("vom Auftrag \"A-%2-%1\" \\(Serie Nord\\) entweder (\\d+) "
                                                  "Untersuchungen \\(die gespeicherten Teile\\) oder (\\d+)"))
                    .match(r.failureReason);
            ASSERT_TRUE(m.hasMatch()) << reason;
            EXPECT_EQ(m.captured(1).toInt(), r.saved.pipeInspectionsWritten + r.saved.nodeInspectionsWritten);
            gdb::Status s;
            const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            const qint64 held = ws.openTable(QStringLiteral("awz_inspektion_haltung")).rowCount()
                              + ws.openTable(QStringLiteral("awz_inspektion_knoten")).rowCount();
            EXPECT_EQ(held, m.captured(2).toInt());
            EXPECT_GT(held, m.captured(1).toInt());
            break;
        }
        }
    }
}

namespace {

// The records of edit sessions in the folder of the test (PgSeries), each parsed: false for one that
// is not a whole record.
QList<QPair<bool, gdb::EditRecord>> recordsInFolder()
{
    QList<QPair<bool, gdb::EditRecord>> found;
    const QDir folder(gdb::editRecord_folder());
    for (const QString& name : folder.entryList({QStringLiteral("*.edit")}, QDir::Files | QDir::Hidden)) {
        QFile file(folder.filePath(name));
        gdb::EditRecord record;
        QString damage;
        const bool whole = file.open(QIODevice::ReadOnly) && gdb::editRecord_parse(file.readAll(), &record, &damage);
        found.append({whole, record});
    }
    return found;
}

// COMMITs sent while a record in the folder named an earlier state of the database (no save under
// way): after a kill there, the next open would take that state for what the database holds.
int g_commitsUnderAnEarlierRecord = 0;

void checkRecordsAtCommit(const char* step, const QString&)
{
    if (std::strcmp(step, "committed") != 0)
        return;
    for (const auto& [whole, record] : recordsInFolder())
        if (!whole || record.savingTxid == 0)
            ++g_commitsUnderAnEarlierRecord;
}

// The removal of a record cannot be forced onto the disk (the forcing of the records' folder fails).
int failRecordFolderSync(const char* step, const QString& file)
{
    return std::strcmp(step, "syncfolder") == 0 && file == gdb::editRecord_folder() ? EIO : 0;
}

// The wait of a connection for the server's answer after the statement time limit, shortened for the
// life of the object.
struct ShortAnswerMargin {
    ShortAnswerMargin() { gdb::setAnswerMargin(2000); }
    ~ShortAnswerMargin() { gdb::setAnswerMargin(-1); }
};

const QString kRecordLost = QStringLiteral("WARNUNG: Die Aufzeichnung der Bearbeitung von \"");
const QString kKillNotReported = QStringLiteral(
    ": wird das Programm beendet, bevor die Bearbeitung gespeichert ist, sagt das nächste Öffnen der Datenbank nicht, "
    "was von ihr gespeichert ist.");

} // namespace

// The user's folder has no room for the run's record from the n-th save on (its disk or quota is
// full; or it has room again at a later save, and then not): no COMMIT goes out while the record
// names an earlier state of the database. The record is removed instead; the run goes on, says once
// that a kill would not be reported now, and the database holds every inspection once. Where the
// removal cannot be forced onto the disk either, the run ends at that save, discards its chunk and
// says why (each bracket of the message closed once); the database holds the chunks saved before it.
TEST(ImportFaults, ARecordThatCannotBeReplacedGoesBeforeTheCommitOrTheRunEnds)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    const struct {
        int from;
        bool removalForced;
        int roomAgainAt = 0;  // the save from which the folder has room again (0: none)
        int fullAgainAt = 0;  // and from which it has none again
    } cases[] = {{1, true}, {2, true}, {4, true}, {2, false}, {1, true, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("from save %1, removal %2, room again at %3, full again at %4")
                         .arg(c.from)
                         .arg(c.removalForced)
                         .arg(c.roomAgainAt)
                         .arg(c.fullAgainAt)
                         .toStdString());
        gdb::PostgresConnection connection;
        ASSERT_TRUE(series.newTarget(&connection)) << series.error.toStdString();
        g_recordFolderFull = false;
        g_commitsUnderAnEarlierRecord = 0;
        platform_setReplaceStepHook(&recordFolderFault);
        gdb::setEditSessionStepHook(&checkRecordsAtCommit);
        gdb::setEditSessionFaultHook(c.removalForced ? nullptr : &failRecordFolderSync);
        int saves = 0;
        const Outcome r =
            runSeriesInto(connection, series.set, series.dir.path(), [&](const QString& status, const ImportContext&) {
                if (status != kSave)
                    return;
                ++saves;
                if (saves == c.from || saves == c.fullAgainAt)
                    g_recordFolderFull = true;
                if (saves == c.roomAgainAt)
                    g_recordFolderFull = false;
            });
        platform_setReplaceStepHook(nullptr);
        gdb::setEditSessionStepHook(nullptr);
        gdb::setEditSessionFaultHook(nullptr);
        g_recordFolderFull = false;
        const std::string lines = r.lines.join(u'\n').toStdString();
        EXPECT_GE(saves, std::max(c.from, c.fullAgainAt));
        EXPECT_EQ(g_commitsUnderAnEarlierRecord, 0) << lines;
        const QStringList warned = r.lines.filter(kRecordLost);
        if (c.removalForced) {
            EXPECT_TRUE(r.ok) << r.failureReason.toStdString();
            EXPECT_EQ(r.saved.pipeInspections, inspectionCount());
            ASSERT_EQ(warned.size(), 1) << lines;
            EXPECT_TRUE(warned.first().contains(QStringLiteral("\" kann nicht geschrieben werden ("))) << lines;
            EXPECT_TRUE(warned.first().endsWith(kKillNotReported)) << lines;
            EXPECT_EQ(r.messages.filter(kRecordLost).size(), 1);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.savedChunks, c.from - 1);
            EXPECT_TRUE(r.failureReason.contains(
                QStringLiteral("Editsession konnte nicht gespeichert werden (Die Bearbeitung konnte nicht gespeichert "
                               "werden; keine ihrer Änderungen wurde übernommen (die Aufzeichnung \"%1/")
                    .arg(gdb::editRecord_folder())))
                << r.failureReason.toStdString();
            EXPECT_TRUE(r.failureReason.contains(QStringLiteral(
                "\", nach der das nächste Öffnen der Datenbank sagt, was gespeichert ist, kann weder ersetzt werden (")))
                << r.failureReason.toStdString();
            EXPECT_TRUE(r.failureReason.contains(savedLine(c.from - 1, r.saved))) << r.failureReason.toStdString();
            // Each bracket is closed once, and the sentence ends after the last.
            const QString first = r.failureReason.section(u'\n', 0, 0);
            EXPECT_EQ(first.count(u'('), first.count(u')')) << first.toStdString();
            EXPECT_FALSE(first.contains(QStringLiteral(".)"))) << first.toStdString();
            EXPECT_TRUE(first.endsWith(QStringLiteral(")). Die Objekte seit dem letzten Speichern wurden verworfen.")))
                << first.toStdString();
            EXPECT_TRUE(warned.isEmpty()) << lines;
        }
        // The run's record ends with the run.
        EXPECT_TRUE(recordsInFolder().isEmpty());
        expectPgHolds(connection, r.saved);
    }
}

// No record of the run can be kept at all (the configuration folder would lie below a file, as when
// XDG_CONFIG_HOME or HOME names no folder that can be written): the run says so at its start, before
// it imports anything, once, and goes on; the database holds every inspection.
TEST(ImportFaults, ARunThatCanKeepNoRecordSaysSoAtItsStart)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    const QString file = series.dir.file(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(platform_replaceFile(file, "a file"));
    for (const char* variable : {"XDG_CONFIG_HOME", "HOME"}) {
        SCOPED_TRACE(variable);
        std::optional<ScopedEnv> config;
        std::optional<ScopedEnv> home;
        if (std::strcmp(variable, "HOME") == 0) {
            config.emplace("XDG_CONFIG_HOME", ScopedEnv::unset);
            home.emplace("HOME", file);
        } else {
            config.emplace("XDG_CONFIG_HOME", file);
        }
        ASSERT_TRUE(gdb::editRecord_folder().startsWith(file + u'/')) << gdb::editRecord_folder().toStdString();
        gdb::PostgresConnection connection;
        ASSERT_TRUE(series.newTarget(&connection)) << series.error.toStdString();
        const Outcome r = runSeriesInto(connection, series.set, series.dir.path());
        const std::string lines = r.lines.join(u'\n').toStdString();
        EXPECT_TRUE(r.ok) << r.failureReason.toStdString();
        const QStringList warned = r.lines.filter(kRecordLost);
        ASSERT_EQ(warned.size(), 1) << lines;
        EXPECT_TRUE(warned.first().contains(QStringLiteral("kann nicht angelegt werden"))) << lines;
        EXPECT_TRUE(warned.first().endsWith(kKillNotReported)) << lines;
        EXPECT_LT(r.lines.indexOf(warned.first()), r.lines.indexOf(QStringLiteral("Datenimport:"))) << lines;
        EXPECT_EQ(r.messages.filter(kRecordLost).size(), 1);
        expectPgHolds(connection, r.saved);
        EXPECT_EQ(r.saved.pipeInspections, inspectionCount());
    }
}

// A run killed once the server has answered the COMMIT of a save for which the user's folder had
// no room for the record (the first save, the third): the record went before that COMMIT, so the
// next open says nothing of the run, rather than name an earlier state; the server holds the save.
TEST(ImportFaults, TheOpenAfterAKillWithTheUsersFolderFullSaysNothingFalse)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    for (const int at : {1, 3}) {
        SCOPED_TRACE(at);
        gdb::PostgresConnection connection;
        ASSERT_TRUE(series.newTarget(&connection)) << series.error.toStdString();
        const QString report = killedImportInto(connection, QStringLiteral("pghomefull"), series.dir.path(), at);
        ASSERT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
        const ImportCounters saved = countersFrom(report.mid(6));
        EXPECT_GT(saved.pipeInspectionsWritten, 0);
        gdb::Status s;
        {
            const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
        }
        EXPECT_TRUE(s.ok());
        EXPECT_EQ(s.message, QString());
        expectPgHolds(connection, saved);
    }
}

// The outcome of a run's first COMMIT cannot be found out (the connection breaks at it, or the server
// stops answering there, before or after the COMMIT reached it; no new connection can be made): the
// run does not say that nothing is saved; it gives both counts the database may hold and says that
// the next open asks the server. The run's record stays for that open, also after its workspace is
// closed: the next open (here of this process) says what the server made of the save, once, and the
// database holds that. A server that stops answering is given up after the limit (the statement
// limit and the margin, here 1 s and 2 s).
TEST(ImportFaults, AFirstSaveWhoseOutcomeIsUnknownIsAskedForAtTheNextOpen)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    const ShortAnswerMargin margin;
    using pgtest::FaultProxy;
    const struct {
        const char* what;
        FaultProxy::AtCommit at;
        FaultProxy::Listen listen;
        bool saved;
    } cases[] = {
        {"the answer lost", FaultProxy::AtCommit::LoseAnswer, FaultProxy::Listen::UnixSocket, true},
        {"no answer after the COMMIT", FaultProxy::AtCommit::StallAfter, FaultProxy::Listen::Tcp, true},
        {"no answer before the COMMIT", FaultProxy::AtCommit::StallBefore, FaultProxy::Listen::UnixSocket, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gdb::PostgresConnection connection;
        connection.statementTimeoutSeconds = 1;
        ASSERT_TRUE(series.newTarget(&connection)) << series.error.toStdString();
        FaultProxy proxy(series.server->socketDir(), series.server->port(), c.at, 1, true, c.listen);
        ASSERT_EQ(proxy.error(), QString());
        gdb::PostgresConnection through = connection;
        through.host = proxy.host();
        through.port = proxy.port();
        ImportCounters chunk;
        const Outcome r =
            runSeriesInto(through, series.set, series.dir.path(), [&](const QString& status, const ImportContext& ctx) {
                if (status == kSave && chunk.orders == 0)
                    chunk = ctx.counters;
            });
        EXPECT_TRUE(proxy.faulted());
        const std::string reason = r.failureReason.toStdString();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.savedChunks, 0);
        EXPECT_TRUE(r.failureReason.contains(QStringLiteral("Ob die Editsession gespeichert wurde, ist unbekannt")))
            << reason;
        if (c.at != FaultProxy::AtCommit::LoseAnswer) {
            EXPECT_TRUE(r.failureReason.contains(QStringLiteral("(keine Antwort des Datenbankservers in 3 s)"))) << reason;
        }
        EXPECT_TRUE(r.failureReason.contains(QStringLiteral("Das nächste Öffnen der Datenbank fragt den Server erneut "
                                                            "danach.")))
            << reason;
        EXPECT_TRUE(r.failureReason.contains(
            QStringLiteral("Die Datenbank enthält vom Auftrag \"A-17\" (Serie Nord) entweder keine Untersuchungen oder "
                           "%1 (mit dem ersten Teil des Imports: %2 Haltungs- und %3 Knoten-Untersuchungen); bitte "
                           "prüfen Sie in der Datenbank, welches zutrifft.")
                .arg(chunk.pipeInspectionsWritten + chunk.nodeInspectionsWritten)
                .arg(chunk.pipeInspectionsWritten)
                .arg(chunk.nodeInspectionsWritten)))
            << reason;
        EXPECT_FALSE(r.failureReason.contains(QStringLiteral("nichts gespeichert"))) << reason;
        EXPECT_TRUE(r.lines.filter(QStringLiteral("nichts gespeichert")).isEmpty()) << r.lines.join(u'\n').toStdString();
        // The record stays, naming the save under way.
        const auto records = recordsInFolder();
        ASSERT_EQ(records.size(), 1);
        EXPECT_TRUE(records.first().first);
        EXPECT_GT(records.first().second.savingTxid, 0);

        // The next open of the database, as the run reached it: the server can be reached again.
        proxy.passAgain();
        gdb::Status s;
        {
            const gdb::Workspace ws = gdb::Workspace::openPostgres(through, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
        }
        EXPECT_TRUE(s.ok());
        EXPECT_TRUE(s.message.contains(
            QStringLiteral("\" wurde eine Bearbeitung nicht beendet (das Programm wurde beim Speichern beendet oder "
                           "verlor dabei die Verbindung zur Datenbank); die Datenbank hat dieses Speichern ")
            + (c.saved ? QStringLiteral("ausgeführt. ") + savedNote(chunk, kOrderNumber)
                       : QStringLiteral("nicht ausgeführt, was vorher gespeichert wurde, bleibt erhalten. ")
                             + savedNote(ImportCounters(), kOrderNumber))))
            << s.message.toStdString();
        EXPECT_TRUE(recordsInFolder().isEmpty());
        expectPgHolds(connection, c.saved ? chunk : ImportCounters());
    }
}

// A run into an enterprise geodatabase on a server of the test's own, which holds back from its disk
// what is committed in the third chunk; the proxy between the run and the server passes the third
// save's COMMIT on and withholds the answer. The server crashes and starts again, and other
// transactions pass the save's transaction number (the server hands the numbers of the lost
// transactions out again) before the run's new connection asks after the save, or before the next
// open does (the run could make none). The run says that the chunk is not saved and ends with the
// two chunks saved before; the next open says that the save was not carried out and names the two
// chunks; the database holds them, and nothing of the third chunk.
TEST(ImportFaults, ASaveLostInAServerCrashIsToldAsNotSavedAfterItsNumberWasHandedOn)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    using pgtest::FaultProxy;
    for (const bool inRun : {true, false}) {
        SCOPED_TRACE(inRun ? "in the run" : "at the next open");
        QString error;
        const std::unique_ptr<pgtest::Server> server = pgtest::Server::startOwn(
            QStringLiteral("-c autovacuum=off -c bgwriter_lru_maxpages=0 -c wal_writer_delay=10s -c wal_buffers=64MB"),
            &error);
        ASSERT_TRUE(server) << error.toStdString();
        gdb::PostgresConnection connection;
        ASSERT_TRUE(createPgTarget(*server, &connection, &error)) << error.toStdString();
        FaultProxy proxy(server->socketDir(), server->port(), FaultProxy::AtCommit::LoseAnswer, 3, !inRun);
        ASSERT_EQ(proxy.error(), QString());
        if (inRun)
            proxy.holdAfterFault();
        gdb::PostgresConnection through = connection;
        through.host = proxy.socketDir();
        qint64 number = 0;
        std::string faultError;
        const auto crashAndPassTheNumber = [&] {
            QString why;
            if (!server->crashAndStart(&why))
                faultError = why.toStdString();
            sql::Connection other;
            for (qint64 passed = 0; faultError.empty() && passed <= number + 20;) {
                sql::Rows rows;
                if (!(other.isOpen() || other.open(server->params(connection.database)))
                    || !other.query(QStringLiteral("select txid_current()"), rows))
                    faultError = other.lastError().toStdString();
                passed = rows.value(0, 0).toLongLong();
            }
            proxy.passAgain();
        };
        std::thread faulting;
        int starts = 0;
        int saves = 0;
        const Outcome r =
            runSeriesInto(through, series.set, series.dir.path(), [&](const QString& status, const ImportContext&) {
                if (status == kStart && ++starts == 3 && !server->holdWalWriter(&error))
                    faultError = error.toStdString();
                if (status != kSave || ++saves != 3)
                    return;
                number = server->value(connection.database,
                                       QStringLiteral("select max(backend_xid::text::bigint) from pg_stat_activity "
                                                      "where datname = current_database()"))
                             .toLongLong();
                if (inRun)
                    faulting = std::thread([&] {
                        while (!proxy.faulted())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        crashAndPassTheNumber();
                    });
            });
        if (faulting.joinable())
            faulting.join();
        EXPECT_TRUE(proxy.faulted());
        EXPECT_GT(number, 0);
        const std::string reason = r.failureReason.toStdString();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.savedChunks, 2);
        if (inRun) {
            EXPECT_TRUE(r.failureReason.contains(savedLine(2, r.saved))) << reason;
            EXPECT_TRUE(r.failureReason.contains(QStringLiteral(
                "; die Datenbank hat die Bearbeitung nicht gespeichert, keine ihrer Änderungen wurde übernommen)")))
                << reason;
        } else {
            EXPECT_TRUE(r.failureReason.contains(QStringLiteral("Ob die Editsession gespeichert wurde, ist unbekannt")))
                << reason;
            crashAndPassTheNumber();
            gdb::Status s;
            {
                const gdb::Workspace ws = gdb::Workspace::openPostgres(through, &s);
                ASSERT_TRUE(ws) << s.message.toStdString();
            }
            EXPECT_TRUE(s.message.contains(
                QStringLiteral("(das Programm wurde beim Speichern beendet oder verlor dabei die Verbindung zur "
                               "Datenbank); die Datenbank hat dieses Speichern nicht ausgeführt, was vorher "
                               "gespeichert wurde, bleibt erhalten. ")
                + savedNote(r.saved, kOrderNumber)))
                << s.message.toStdString();
        }
        EXPECT_EQ(faultError, std::string());
        EXPECT_GT(r.saved.pipeInspectionsWritten, 0);
        expectPgHolds(connection, r.saved);
    }
}

// The server stops answering in the middle of a chunk (the proxy between the run and the server
// passes nothing more on, as a stopped server or a lost network path): the run waits only the limit
// (the statement limit and the margin, here 1 s and 2 s), then ends as on a lost connection: it says
// that this program ended the connection because the server did not answer, and that the chunk is
// not saved; the earlier chunks stay, and the database holds them and nothing more.
TEST(ImportFaults, AServerThatStopsAnsweringInAChunkEndsTheRunWithinTheLimit)
{
    PgSeries series;
    gdb::PostgresConnection connection;
    connection.statementTimeoutSeconds = 1;
    ASSERT_TRUE(series.error.isEmpty() && series.newTarget(&connection)) << series.error.toStdString();
    const ShortAnswerMargin margin;
    pgtest::FaultProxy proxy(series.server->socketDir(), series.server->port(), pgtest::FaultProxy::AtCommit::Never, 0,
                             false, pgtest::FaultProxy::Listen::Tcp);
    ASSERT_EQ(proxy.error(), QString());
    gdb::PostgresConnection through = connection;
    through.host = proxy.host();
    through.port = proxy.port();
    int chunks = 0;
    const Outcome r =
        runSeriesInto(through, series.set, series.dir.path(), [&](const QString& status, const ImportContext&) {
            if (status == kWriting && ++chunks == 3)
                proxy.stallNow();
        });
    const std::string reason = r.failureReason.toStdString();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.savedChunks, 2);
    EXPECT_TRUE(r.failureReason.contains(QStringLiteral("Das Programm hat die Verbindung zur Datenbank %1 beendet "
                                                        "(keine Antwort des Datenbankservers in 3 s).")
                                             .arg(connection.database)))
        << reason;
    EXPECT_TRUE(r.failureReason.contains(QStringLiteral("ist nicht gespeichert"))) << reason;
    EXPECT_TRUE(r.failureReason.contains(savedLine(2, r.saved))) << reason;
    EXPECT_FALSE(r.failureReason.contains(QStringLiteral("nicht verworfen"))) << reason;
    expectPgHolds(connection, r.saved);
}

// A save that fails while it puts its files in place (the k-th file of the second save fails: a
// write or rename refused by a network share, an I/O error) ends either not saved, the chunk
// discarded, or saved with the rest put in place by the next open; the run says which, and after the
// next open the target holds exactly what the run reported, every inspection with all its damages.
TEST(ImportFaults, ASaveThatFailsWhilePuttingItsFilesInPlaceEndsAsTheRunReports)
{
    TestDir dir;
    // The files the second save (the last one of a run of 15 inspections) puts in place.
    int files = 0;
    {
        TGeoSet set;
        ASSERT_NO_FATAL_FAILURE(prepareRun(dir.file(QStringLiteral("count")), 15, set));
        const SessionFaultsInstalled counting;
        const gdb::Workspace ws = gdb::Workspace::open(dir.file(QStringLiteral("count/target.gdb")));
        int saves = 0;
        EXPECT_TRUE(
            runSeries(ws, set, dir.file(QStringLiteral("count")), [&](const QString& status, const ImportContext&) {
                if (status == kSave && ++saves == 2)
                    files = -g_sessionFaults.puts;
            }).ok);
        files += g_sessionFaults.puts;
        geoData_clearGeoSet(set);
    }
    ASSERT_GE(files, 10);
    const auto check = [&](int k, bool pending) {
        SCOPED_TRACE(QStringLiteral("file %1 of %2%3").arg(k).arg(files).arg(pending ? " pending" : "").toStdString());
        const QString folder = dir.file(QStringLiteral("put-%1-%2").arg(k).arg(int(pending)));
        TGeoSet set;
        ASSERT_NO_FATAL_FAILURE(prepareRun(folder, 15, set));
        const QString gdb = folder + QStringLiteral("/target.gdb");
        Outcome r;
        {
            const SessionFaultsInstalled installed;
            const gdb::Workspace ws = gdb::Workspace::open(gdb);
            int saves = 0;
            r = runSeries(ws, set, folder, [&](const QString& status, const ImportContext&) {
                if (status != kSave || ++saves != 2)
                    return;
                g_sessionFaults.failPut = g_sessionFaults.puts + k;
                g_sessionFaults.putFailsAlways = pending;
                g_sessionFaults.restoreFails = pending;
            });
        }
        geoData_clearGeoSet(set);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.savedChunks, 1);
        EXPECT_EQ(r.saved.pipeInspectionsWritten == 15, pending);
        EXPECT_TRUE(r.failureReason.contains(QStringLiteral("Editsession konnte nicht gespeichert werden")) != pending)
            << r.failureReason.toStdString();
        if (pending) {
            EXPECT_TRUE(r.failureReason.contains(QStringLiteral("vervollständigt"))) << r.failureReason.toStdString();
            EXPECT_TRUE(r.failureReason.contains(
                QStringLiteral("Nach dem nächsten Öffnen enthält die Datenbank vom Import %1 Untersuchungen")
                    .arg(r.saved.pipeInspectionsWritten + r.saved.nodeInspectionsWritten)))
                << r.failureReason.toStdString();
        } else {
            EXPECT_TRUE(r.failureReason.contains(QStringLiteral("wurden verworfen"))) << r.failureReason.toStdString();
            EXPECT_FALSE(r.failureReason.contains(QStringLiteral("vervollständigt"))) << r.failureReason.toStdString();
        }
        // The next open, then what the target holds for GDAL's tools, the header check and the layer.
        {
            gdb::Status s;
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_FALSE(ws.isReadOnly()) << s.message.toStdString();
        }
        expectHolds(gdb, r.saved);
        expectWholeInspections(gdb);
    };
    check(1, false);
    check(files / 2, false);
    check(files, false);
    check(files / 2, true);
}

// The session folder turns read-only just after a save wrote its commit record there (the importing
// process runs as an unprivileged user, see diskfaults.h): the save cannot take back its record, so
// the chunk counts as saved, and the next open completes it from the record. After that open the
// target holds what the run reported.
TEST(ImportFaults, ASessionFolderThatTurnsReadOnlyAfterTheCommitRecordEndsAsTheRunReports)
{
    // Where the unprivileged user may reach it.
    TestDir dir(testfaults::unprivilegedTempPath());
    const QString folder = dir.file(QStringLiteral("run"));
    TGeoSet set;
    ASSERT_NO_FATAL_FAILURE(prepareRun(folder, 25, set));
    geoData_clearGeoSet(set);
    const QString gdb = folder + QStringLiteral("/target.gdb");
    const ChildOutcome child = importAsUnprivilegedUser(QStringLiteral("sessionfolder"), folder, 2);
    if (!child.ran)
        GTEST_SKIP() << child.whyNot.toStdString();
    const QStringList& parts = child.outcome;
    const QString& reason = child.reason;
    ASSERT_EQ(parts.size(), 12) << parts.join(u' ').toStdString();
    const ImportCounters saved = countersFrom(parts.mid(3).join(u' '));
    EXPECT_EQ(parts[1], QStringLiteral("0"));
    EXPECT_EQ(parts[2], QStringLiteral("2")) << reason.toStdString();
    EXPECT_FALSE(reason.contains(QStringLiteral("verworfen"))) << reason.toStdString();
    {
        gdb::Status s;
        const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains(QStringLiteral("vervollständigt"))) << s.message.toStdString();
    }
    expectHolds(gdb, saved);
    expectWholeInspections(gdb);
}

// A table file that another program cut to half between two runs: the second run writes nothing,
// names the table and what is wrong with it, and the target stays as it was.
TEST(ImportFaults, ATableCutShortBetweenTwoRunsIsNotWritten)
{
    TestDir dir;
    const QString folder = dir.file(QStringLiteral("run"));
    TGeoSet set;
    ASSERT_NO_FATAL_FAILURE(prepareRun(folder, 20, set));
    const QString gdb = folder + QStringLiteral("/target.gdb");
    {
        const gdb::Workspace ws = gdb::Workspace::open(gdb);
        ASSERT_TRUE(runSeries(ws, set, folder).ok);
    }
    const QString damages = gdbTableFileOf(gdb, QStringLiteral("AWZ_ZUSTAND_HALTUNG"));
    QFile cut(damages);
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    const auto files = [&] { return gdbFolderFiles(gdb); };
    const auto before = files();
    Outcome r;
    {
        const gdb::Workspace ws = gdb::Workspace::open(gdb);
        r = runSeries(ws, set, folder);
    }
    geoData_clearGeoSet(set);
    EXPECT_FALSE(r.ok);
    const QString lines = r.lines.join(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("Tabelle 'AWZ_ZUSTAND_HALTUNG' kann nicht beschrieben werden")))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(QFileInfo(damages).fileName() + QStringLiteral(" ist kürzer, als ihr Kopf angibt")))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Es wurde nichts importiert."))) << lines.toStdString();
    EXPECT_TRUE(files() == before);
}
