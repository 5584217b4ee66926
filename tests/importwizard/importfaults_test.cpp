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
#include "importwizard/engine/importrest.h"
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
#include "tests/support/othercomputer.h"
#include "tests/support/pgfaultproxy.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/sessionfaults.h"
#include "tests/support/testsupport.h"
#include "tests/importwizard/importseries.h"
#include "tools/demodata/demodata.h"
#include "tools/demodata/targetschema.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace importseries;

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

// The hold of a "hold" child (INSPEX_FAULT_HOLD) at the end of a save, once armed: "note" once the
// note of its run is written under its temporary name (before it takes its place), "record" once its
// commit record is removed, "last" once the geodatabase folder is forced after the session folder went.
QString g_holdAt;
bool g_holdArmed = false;
bool g_folderRemoved = false;

void holdAtChange(const gdb::FileOperation& op)
{
    using Kind = gdb::FileOperation::Kind;
    if (!g_holdArmed)
        return;
    const QString name = op.path.mid(op.path.lastIndexOf(u'/') + 1);
    if (op.kind == Kind::RemoveFolder)
        g_folderRemoved = true;
    const bool here = (g_holdAt == QLatin1String("note") && op.kind == Kind::Sync
                       && name.endsWith(QLatin1String(".ed.run.new")))
                   || (g_holdAt == QLatin1String("record") && op.kind == Kind::Remove
                       && name == QLatin1String("edit-session.commit"))
                   || (g_holdAt == QLatin1String("last") && op.kind == Kind::Sync && g_folderRemoved
                       && name.endsWith(QLatin1String(".gdb")));
    if (!here)
        return;
    g_holdArmed = false;
    TestChildProcess::sendReport(QStringLiteral("paused"));
    TestChildProcess::waitForTheTest();
}

// The stall of a "stallop" child: right after the n-th change it makes on the disk (any file operation of
// its run: the files of its sessions and saves, its note and its list), it stops until the test lets it go
// on, as a program whose share stops answering does.
int g_stallAt = 0;
int g_operations = 0;
bool g_stalled = false;

void stallAtOperation(const gdb::FileOperation& op)
{
    if (g_stalled || ++g_operations != g_stallAt)
        return;
    g_stalled = true;
    static const char* const kinds[] = {"create", "write", "resize", "sync", "rename", "remove", "mkdir", "rmdir"};
    TestChildProcess::sendReport(
        QStringLiteral("paused %1 %2")
            .arg(QLatin1String(kinds[int(op.kind)]), op.path.mid(op.path.lastIndexOf(u'/') + 1)));
    TestChildProcess::waitForTheTest();
}

// The look of a "lookfault" child (INSPEX_FAULT_LOOK "<step>:<k>:<errno>"): once the step of its save is
// reached, the k-th look at its lock file fails with the error.
QByteArray g_lookAfterStep;
int g_lookFailsAt = 0;
int g_lookError = 0;
bool g_lookArmed = false;
bool g_lookStepReached = false;

void noteLookStep(const char* step, const QString&)
{
    if (g_lookArmed && g_lookAfterStep == step)
        g_lookStepReached = true;
}

int failTheLook(const char* step, const QString& file)
{
    if (!g_lookStepReached || std::strcmp(step, "readlock") != 0 || !file.endsWith(QLatin1String(".ed.lock")))
        return 0;
    if (--g_lookFailsAt != 0)
        return 0;
    g_lookArmed = g_lookStepReached = false;
    return g_lookError;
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
    // As a program on another computer (INSPEX_FAULT_COMPUTER "<name> <machine id>") that shares the folder.
    static std::unique_ptr<RemoteComputer> computer;
    if (const QString other = qEnvironmentVariable("INSPEX_FAULT_COMPUTER"); !other.isEmpty()) {
        computer = std::make_unique<RemoteComputer>(other.section(u' ', 0, 0), other.section(u' ', 1, 1));
        platform_setComputer(computer.get());
    }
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
    const std::optional<QSet<int>> selection = childSelection(set);
    const Outcome r = runSeries(
        ws, set, folder,
        [&](const QString& status, const ImportContext& ctx) {
            if (mode == QLatin1String("killbetween") && status == kStart && ++starts == at) {
                TestChildProcess::sendReport(QStringLiteral("saved ") + countersText(ctx.savedCounters));
                std::raise(SIGKILL);
            }
            if (mode == QLatin1String("stallop") && g_stallAt == 0) {
                g_stallAt = at;
                gdb::setFileOperationHook(&stallAtOperation);
            }
            if (mode == QLatin1String("holdbetween") && status == kStart && ++starts == at) {
                TestChildProcess::sendReport(QStringLiteral("paused"));
                TestChildProcess::waitForTheTest();
            }
            if (status != kSave || ++saves != at)
                return;
            if (mode == QLatin1String("hold")) {
                g_holdAt = qEnvironmentVariable("INSPEX_FAULT_HOLD");
                g_holdArmed = true;
                gdb::setFileOperationHook(&holdAtChange);
                return;
            }
            if (mode == QLatin1String("lookfault") || mode == QLatin1String("lookfaultkill")) {
                const QString look = qEnvironmentVariable("INSPEX_FAULT_LOOK");
                g_lookAfterStep = look.section(u':', 0, 0).toLatin1();
                g_lookFailsAt = look.section(u':', 1, 1).toInt();
                g_lookError = look.section(u':', 2, 2) == QLatin1String("ESTALE") ? ESTALE : EIO;
                g_lookArmed = true;
                gdb::setEditSessionStepHook(&noteLookStep);
                gdb::setEditSessionFaultHook(&failTheLook);
                return;
            }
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
        orderNumber, selection ? &*selection : nullptr);
    gdb::setEditSessionStepHook(nullptr);
    gdb::setFileOperationHook(nullptr);
    gdb::setEditSessionFaultHook(nullptr);
    if (mode == QLatin1String("stallop") && !g_stalled)
        TestChildProcess::sendReport(QStringLiteral("ended after %1 changes").arg(g_operations));
    if (mode == QLatin1String("stopthenhold")) {
        // The run has told its user what it left (its lines); the share stalls before the run's account
        // ends.
        TestChildProcess::sendReport(
            QStringLiteral("outcome %1 %2 %3").arg(int(r.ok)).arg(r.savedChunks).arg(countersText(r.saved)));
        TestChildProcess::sendReport(QString(r.lines.join(u' ')).replace(u'\n', u' '));
        TestChildProcess::sendReport(QStringLiteral("paused"));
        TestChildProcess::waitForTheTest();
        ImportContext ended;
        ended.workspace = ws;
        importRun_endAccount(ended);
        geoData_clearGeoSet(set);
        return 0;
    }
    if (mode == QLatin1String("hold") || mode == QLatin1String("holdbetween") || mode == QLatin1String("lookfault")
        || mode == QLatin1String("lookfaultkill") || mode == QLatin1String("stallop")) {
        // The run has told its user (the report); lookfaultkill ends right then, before the account of
        // the run ends; the others end it and close the geodatabase, as the program does.
        TestChildProcess::sendReport(
            QStringLiteral("outcome %1 %2 %3").arg(int(r.ok)).arg(r.savedChunks).arg(countersText(r.saved)));
        TestChildProcess::sendReport(QString(r.failureReason).replace(u'\n', u' '));
        if (mode == QLatin1String("lookfaultkill"))
            std::raise(SIGKILL);
        ImportContext ended;
        ended.workspace = ws;
        importRun_endAccount(ended);
        geoData_clearGeoSet(set);
        return 0;
    }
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
        expectOpenAfterKill(gdb, set, countersFrom(report.mid(6)), orderNumber);
    }
    geoData_clearGeoSet(set);
}

// A run killed at any moment: at each removal, rename and forcing on the disk at the end of a save
// (after its files are written), between two sessions, and after its last save before its result is shown; the
// transfer is imported in two parts: a first run imports its last eight inspections, the run that is killed the
// first sixteen. The next open of the target says what the run saved, once, and never that it reset tables, and names
// the items of the selection page's list that the run had selected and not saved (where two share a designation,
// the second by the name the list gives it). The user does what it says: loads the transfer again and ticks those
// items as the page lists them (or nothing where all are saved); then the target holds every inspection of the
// transfer exactly once, with all its damages. A save never ends between the pipe and the node inspection of one
// inspection. The moments in parts.
class ImportFaultsInParts : public testing::TestWithParam<int> { };

TEST_P(ImportFaultsInParts, AKillAtAnyMomentOfARunIsToldOnceAndDoingWhatTheOpenSaysLeavesEveryInspectionOnce)
{
    RepeatedSeries series;
    ASSERT_TRUE(series.ok);
    TestDir& dir = series.dir;
    const TGeoSet& set = series.set;
    // The first run: the last eight inspections, into a target that each killed run starts from.
    const QSet<int> firstPart = elementsFromTo(16, 23);
    const QSet<int> killedPart = elementsFromTo(0, 15);
    const QString first = dir.file(QStringLiteral("first/target.gdb"));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("first"))));
    ASSERT_TRUE(demodata_createTarget(first, DemoTargetVariant::A).ok());
    ImportCounters firstSaved;
    {
        const gdb::Workspace ws = gdb::Workspace::open(first);
        const Outcome r = runSeries(ws, set, dir.path(), {}, QStringLiteral("A-16"), &firstPart);
        ASSERT_TRUE(r.ok) << r.failureReason.toStdString();
        firstSaved = r.saved;
    }
    const ScopedEnv killedSelection("INSPEX_FAULT_SELECTION", QStringLiteral("0-15"));
    struct Kill {
        QString mode;
        QString at;
    };
    QList<Kill> kills;
    for (int k = 1; k <= 24; ++k)
        kills.append({QStringLiteral("killend"), QStringLiteral("1:%1").arg(k)});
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
        ASSERT_TRUE(copyFolder(first, gdb));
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
        expectToldToImportTheRest(s.message, set, saved, killedPart);
        {
            gdb::Status again;
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &again);
            EXPECT_EQ(again.message, QString());
        }
        expectHolds(gdb, sumOf(firstSaved, saved));
        QSet<int> selection;
        QString why;
        ASSERT_TRUE(selectionAsTold(set, s.message, &selection, &why)) << why.toStdString();
        if (!selection.isEmpty()) {
            const gdb::Workspace ws = gdb::Workspace::open(gdb);
            const Outcome more = runSeries(ws, set, folder, {}, kOrderNumber, &selection);
            EXPECT_TRUE(more.ok) << more.failureReason.toStdString();
        }
        expectEveryInspectionOnce(gdb, series.tids);
    }
    EXPECT_TRUE(endPassed);
}

INSTANTIATE_TEST_SUITE_P(Parts, ImportFaultsInParts, testing::Range(0, kTableParts));

// A run over thousands of inspections (of all of them, whose designations the list sorts apart from the
// transfer's order, or of a part: every fourth item of the list unticked), killed once its first save is
// in place, on either target. The next open names every item the run left, far beyond what a message
// of a few hundred runs would hold, says that the selection page will tick them, and keeps them at
// hand: a new load of the transfer for the target ticks exactly those. The user imports what it ticks;
// then the target holds each selected inspection once, with all its damages, and nothing is at hand
// any more. Cases: target (file geodatabase, PostgreSQL) x selection (all, a part).
class ImportFaultsScatteredRest : public testing::TestWithParam<int> { };

TEST_P(ImportFaultsScatteredRest, AKilledRunsRestOfThousandsIsToldWholeKeptAtHandAndImportedOnce)
{
    const bool pg = GetParam() % 2 == 1;
    const bool part = GetParam() / 2 == 1;
    std::optional<ScopedEnv> selection;
    std::optional<ScopedEnv> threshold;
    if (part)
        selection.emplace("INSPEX_FAULT_SELECTION", QStringLiteral("list-without-every-4"));
    else // the first save holds about half of them: the other half is left, scattered item by item
        threshold.emplace("INSPEX_FAULT_THRESHOLD", QString::number(kScatteredInspections * 13 / 2));
    ScatteredTarget target(pg);
    ASSERT_TRUE(target.error.isEmpty()) << target.error.toStdString();
    const QString folder = target.folder;
    const gdb::PostgresConnection& connection = target.connection;
    TGeoSet& set = target.set();
    // All of them, designated in another order than the transfer's.
    if (!part) {
        ASSERT_TRUE(shuffleSeriesDesignations(folder, kScatteredInspections));
        geoData_clearGeoSet(set);
        ASSERT_TRUE(loadSeries(set, folder, kScatteredInspections));
    }
    const QString xtf = target.xtf();
    const auto open = [&](gdb::Status* s) { return target.open(s); };
    const QSet<int> selected = part ? listWithoutEveryFourth(set) : everyInspection(set);

    QString report;
    if (pg) {
        report = killedImportInto(connection, QStringLiteral("pgkill"), folder, 2);
    } else {
        TestChildProcess child(QStringLiteral("--import-child"), {QStringLiteral("kill"), folder, QStringLiteral("2")});
        report = child.report();
        EXPECT_TRUE(child.waitUntilKilled());
    }
    ASSERT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
    const ImportCounters saved = countersFrom(report.mid(6));
    ASSERT_GT(saved.pipeInspectionsWritten, 0);
    const QSet<int> rest = restOfTheRun(set, saved, selected);

    gdb::Status s;
    QString targetKey;
    {
        const gdb::Workspace ws = open(&s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        targetKey = targetKeyOf(ws);
    }
    // Every item, as the page lists them; none left out for the length.
    expectToldToImportTheRest(s.message, set, saved, selected);
    EXPECT_GT(s.message.size(), 12000);
    EXPECT_FALSE(s.message.contains(QStringLiteral("weitere Einträge"))) << s.message.right(300).toStdString();
    EXPECT_TRUE(s.message.contains(QStringLiteral("dann sind diese Einträge auf der Seite \"Aufträge für Import "
                                                  "auswählen\" schon ausgewählt.")))
        << s.message.right(400).toStdString();
    // Told once.
    {
        gdb::Status again;
        const gdb::Workspace ws = open(&again);
        EXPECT_EQ(again.message, QString());
    }
    // A new load of the transfer for the target ticks the rest; the user imports it.
    const QSet<int> ticked = ticksOfANewLoad(set, xtf, open(&s));
    EXPECT_EQ(ticked, rest);
    {
        const gdb::Workspace ws = open(&s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        const Outcome more = runSeries(ws, set, folder, {}, kOrderNumber, &ticked);
        EXPECT_TRUE(more.ok) << more.failureReason.toStdString();
    }
    {
        const gdb::Workspace ws = open(&s);
        expectSelectionOnce(ws, set, selected);
    }
    EXPECT_TRUE(ticksOfANewLoad(set, xtf, open(&s)).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(TargetsAndSelections, ImportFaultsScatteredRest, testing::Range(0, 4));

// The same rest told by the run itself, on either target: its second save fails (the file geodatabase
// cannot put a file in place; the connection to the server is cut before the COMMIT arrives). Its own
// lines name every item it left and say that the selection page will tick them, and a new load of the
// transfer for the target ticks exactly those, also after the program was started again (the entry is
// read anew); importing them leaves every inspection once.
class ImportFaultsOwnLines : public testing::TestWithParam<bool> { };

TEST_P(ImportFaultsOwnLines, ARunsOwnLinesNameEveryItemOfItsRestAndKeepItAtHand)
{
    const bool pg = GetParam();
    ScatteredTarget target(pg);
    ASSERT_TRUE(target.error.isEmpty()) << target.error.toStdString();
    const QString folder = target.folder;
    const gdb::PostgresConnection& connection = target.connection;
    const TGeoSet& set = target.set();
    const QString xtf = target.xtf();
    const auto open = [&](gdb::Status* s) { return target.open(s); };
    Outcome r;
    QString targetKey;
    if (pg) {
        pgtest::FaultProxy proxy(target.pgSeries->server->socketDir(), target.pgSeries->server->port(),
                                 pgtest::FaultProxy::AtCommit::CutBefore, 2, false);
        ASSERT_EQ(proxy.error(), QString());
        gdb::PostgresConnection through = connection;
        through.host = proxy.socketDir();
        gdb::Status s;
        const gdb::Workspace ws = gdb::Workspace::openPostgres(through, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        r = runSeries(ws, set, folder);
        targetKey = targetKeyOf(ws);
        EXPECT_TRUE(proxy.faulted());
    } else {
        gdb::Status s;
        const gdb::Workspace ws = open(&s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        int saves = 0;
        std::optional<SessionFaultsInstalled> faults;
        r = runSeries(ws, set, folder, [&](const QString& status, const ImportContext&) {
            if (status == kSave && ++saves == 2) {
                SessionFaults f;
                f.failPut = 1;
                faults.emplace(f);
            }
        });
        targetKey = targetKeyOf(ws);
    }
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.savedChunks, 1) << r.failureReason.toStdString();
    const QSet<int> rest = restOfTheRun(set, r.saved, everyInspection(set));
    QSet<int> told;
    QString why;
    ASSERT_TRUE(selectionAsTold(set, r.failureReason, &told, &why)) << why.toStdString();
    EXPECT_EQ(told, rest);
    EXPECT_TRUE(r.failureReason.contains(QStringLiteral("schon ausgewählt.")))
        << r.failureReason.right(300).toStdString();
    // The validation list (page 5a, and the file it saves) names them all as well.
    EXPECT_TRUE(r.lines.join(u'\n').contains(r.failureReason.section(u'\n', -1))) << r.lines.join(u'\n').toStdString();
    {
        gdb::Status s;
        EXPECT_EQ(ticksOfANewLoad(set, xtf, open(&s)), rest);
    }
    {
        gdb::Status s;
        const gdb::Workspace ws = open(&s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        const QSet<int> ticked = ticksOfANewLoad(set, xtf, ws);
        const Outcome more = runSeries(ws, set, folder, {}, kOrderNumber, &ticked);
        EXPECT_TRUE(more.ok) << more.failureReason.toStdString();
    }
    gdb::Status s;
    expectSelectionOnce(open(&s), set, everyInspection(set));
    EXPECT_TRUE(ticksOfANewLoad(set, xtf, open(&s)).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(FileGeodatabaseAndPostgres, ImportFaultsOwnLines, testing::Bool());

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
    expectToldToImportTheRest(out.failureReason, set, out.saved);
    gdb::Status s;
    {
        const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
    }
    EXPECT_TRUE(s.message.contains(QStringLiteral("vervollständigt"))) << s.message.toStdString();
    expectHolds(gdb, out.saved);
    // The open completed the save; the run told its user what is still to import, and the open does
    // not tell it a second time.
    EXPECT_FALSE(s.message.contains(QStringLiteral("Vom Import des Auftrags"))) << s.message.toStdString();
    QSet<int> selection;
    ASSERT_TRUE(selectionAsTold(set, out.failureReason, &selection)) << out.failureReason.toStdString();
    {
        const gdb::Workspace ws = gdb::Workspace::open(gdb);
        EXPECT_TRUE(runSeries(ws, set, dir.path(), {}, kOrderNumber, &selection).ok);
    }
    expectEveryInspectionOnce(gdb, series.tids);
}

// A save left pending by one failed read of the lock (on a share failing once: an I/O error or a
// stale handle at the look before a step of the save, or at the look after its last step): the run
// ends saying what the target holds after the next open, and names the items still to tick; the
// close completes the save, and the next open says nothing of the run. The user does what the run
// said, and the target holds every inspection once.
TEST(ImportFaults, ASaveLeftPendingByAFailedLookAtTheLockNamesWhatToImport)
{
    RepeatedSeries series;
    ASSERT_TRUE(series.ok);
    const TGeoSet& set = series.set;
    const struct {
        const char* what;
        const char* look;
    } cases[] = {
        {"an I/O error at a step's look", "committing:1:EIO"},
        {"a stale handle at a step's look", "committing:2:ESTALE"},
        {"an I/O error after the last step", "written:1:EIO"},
        {"a stale handle after the last step", "written:1:ESTALE"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = series.dir.file(QStringLiteral("pending-%1").arg(++n));
        ASSERT_TRUE(prepareRunFolder(series.dir, folder));
        const QString gdb = folder + QStringLiteral("/target.gdb");
        const ScopedEnv look("INSPEX_FAULT_LOOK", c.look);
        ChildRun run;
        {
            TestChildProcess child(QStringLiteral("--import-child"),
                                   {QStringLiteral("lookfault"), folder, QStringLiteral("1")});
            run = childRun(child);
            EXPECT_EQ(child.waitForExit(), 0);
        }
        ASSERT_TRUE(run.outcome.startsWith(QStringLiteral("outcome 0 "))) << run.outcome.toStdString();
        const ImportCounters saved = countersFrom(run.outcome.section(u' ', 3));
        EXPECT_TRUE(run.reason.contains(QStringLiteral("Nach dem nächsten Öffnen enthält die Datenbank vom Import")))
            << run.reason.toStdString();
        QSet<int> told;
        QString why;
        ASSERT_TRUE(selectionAsTold(set, run.reason, &told, &why))
            << why.toStdString() << ": " << run.reason.toStdString();
        EXPECT_EQ(told, restOfTheRun(set, saved));
        EXPECT_FALSE(told.isEmpty());
        gdb::Status s;
        {
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_FALSE(s.message.contains(QStringLiteral("Vom Import des Auftrags"))) << s.message.toStdString();
            EXPECT_TRUE(runSeries(ws, set, folder, {}, kOrderNumber, &told).ok);
        }
        expectEveryInspectionOnce(gdb, series.tids);
    }
}

// The look at the lock right before the note of the run takes its place at a save's end fails once:
// the save is written, its record stays until the program closes the geodatabase, and the run takes its
// note and names what to import (it promises nothing of the next open), which it keeps at hand. Where
// the program ends right after (before its user read it), the next open completes the save and says
// nothing more of the run: this computer's selection page ticks the rest; where it told its user and
// closed the geodatabase, the next open says nothing. Either way, doing what the user was told leaves
// every inspection once.
TEST(ImportFaults, ANoteThatCannotBeWrittenAtASavesEndIsToldByTheRunOrByTheNextOpenNeverBoth)
{
    RepeatedSeries series;
    ASSERT_TRUE(series.ok);
    const TGeoSet& set = series.set;
    const ScopedEnv look("INSPEX_FAULT_LOOK", "written:3:EIO");
    for (const bool killedBeforeTelling : {false, true}) {
        SCOPED_TRACE(killedBeforeTelling ? "ended before it told its user" : "told its user and closed");
        const QString folder = series.dir.file(killedBeforeTelling ? QStringLiteral("killed") : QStringLiteral("told"));
        ASSERT_TRUE(prepareRunFolder(series.dir, folder));
        const QString gdb = folder + QStringLiteral("/target.gdb");
        ChildRun run;
        {
            TestChildProcess child(QStringLiteral("--import-child"),
                                   {killedBeforeTelling ? QStringLiteral("lookfaultkill") : QStringLiteral("lookfault"),
                                    folder, QStringLiteral("1")});
            run = childRun(child);
            if (killedBeforeTelling)
                EXPECT_TRUE(child.waitUntilKilled());
            else
                EXPECT_EQ(child.waitForExit(), 0);
        }
        ASSERT_TRUE(run.outcome.startsWith(QStringLiteral("outcome 0 "))) << run.outcome.toStdString();
        const ImportCounters saved = countersFrom(run.outcome.section(u' ', 3));
        EXPECT_TRUE(run.reason.contains(QStringLiteral("kann nicht geschrieben werden (%1)").arg(platform_errnoText(EIO))))
            << run.reason.toStdString();
        EXPECT_FALSE(run.reason.contains(QStringLiteral("Damit das nächste Öffnen sagt"))) << run.reason.toStdString();
        QSet<int> toldByTheRun;
        QString why;
        ASSERT_TRUE(selectionAsTold(set, run.reason, &toldByTheRun, &why)) << why.toStdString();
        EXPECT_EQ(toldByTheRun, restOfTheRun(set, saved));
        gdb::Status s;
        {
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
        }
        QSet<int> selection = toldByTheRun;
        if (killedBeforeTelling) {
            EXPECT_TRUE(s.message.contains(QStringLiteral("vervollständigt"))) << s.message.toStdString();
            // The user who did not read the run's lines finds the rest ticked on the selection page.
            selection = ticksOfANewLoad(set, folder + QStringLiteral("/series.xtf"), gdb::Workspace::open(gdb));
            EXPECT_EQ(selection, toldByTheRun);
        }
        EXPECT_FALSE(s.message.contains(QStringLiteral("Vom Import des Auftrags"))) << s.message.toStdString();
        {
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
            EXPECT_EQ(s.message, QString());
            EXPECT_TRUE(runSeries(ws, set, folder, {}, kOrderNumber, &selection).ok);
        }
        expectEveryInspectionOnce(gdb, series.tids);
    }
}

// A program on another computer stalls on the share at a save's end (as it writes the note of its run,
// once its commit record is removed, after the last forcing of the save's end) or between two sessions.
// The user here removes its lock as the open advises and opens again: that open completes the save
// where its record is still there, tells the run's account with the items to tick, and the user
// imports them. When the program comes back, it finds its lock taken over: its save counts as saved,
// and it tells its own user that the account was given elsewhere, not the same items a second time.
// Where it comes back before the open here, it tells its user the items, and the open says nothing of
// its run. Either way the target holds every inspection once.
TEST(ImportFaults, TheRestOfARunWhoseLockWasTakenOverIsHandedToOneUserOnly)
{
    RepeatedSeries series;
    ASSERT_TRUE(series.ok);
    const TGeoSet& set = series.set;
    const ScopedEnv computer("INSPEX_FAULT_COMPUTER", "werkhof-pc.stadt.local 0123456789abcdef0123456789abcdef");
    const struct {
        const char* what;
        const char* mode;
        const char* hold;
        const char* at;
        bool backFirst; // the program comes back before the open here
    } cases[] = {
        {"writing its note", "hold", "note", "1", false},
        {"its record removed", "hold", "record", "1", false},
        {"after the last forcing", "hold", "last", "1", false},
        {"between two sessions", "holdbetween", "", "2", false},
        {"its record removed, back first", "hold", "record", "1", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = series.dir.file(QStringLiteral("share-%1").arg(++n));
        ASSERT_TRUE(prepareRunFolder(series.dir, folder));
        const QString gdb = folder + QStringLiteral("/target.gdb");
        const ScopedEnv hold("INSPEX_FAULT_HOLD", c.hold);
        TestChildProcess other(QStringLiteral("--import-child"),
                               {QString::fromLatin1(c.mode), folder, QString::fromLatin1(c.at)});
        ASSERT_EQ(other.report(), QStringLiteral("paused"));
        // The open here cannot judge the program of the lock: it opens for reading (where a save is under
        // way, after its wait for the save, made short here), or refuses to write, and says whose lock it is.
        {
            gdb::setSaveWaitLimit(1000);
            const auto limit = qScopeGuard([] { gdb::setSaveWaitLimit(60000); });
            gdb::Status s;
            gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            if (!ws.isReadOnly()) {
                EXPECT_EQ(ws.startEditing(false).code, gdb::StatusCode::Locked);
            }
        }
        const QStringList locks = lockFilesOf(gdb);
        ASSERT_EQ(locks.size(), 1);
        ASSERT_TRUE(QFile::remove(gdb + u'/' + locks[0]));
        ChildRun back;
        if (c.backFirst) {
            other.tell();
            back = childRun(other);
            EXPECT_EQ(other.waitForExit(), 0);
        }
        gdb::Status s;
        QSet<int> selection;
        {
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
            if (c.backFirst) {
                EXPECT_FALSE(s.message.contains(QStringLiteral("Vom Import des Auftrags"))) << s.message.toStdString();
                QString why;
                ASSERT_TRUE(selectionAsTold(set, back.reason, &selection, &why))
                    << why.toStdString() << ": " << back.reason.toStdString();
            } else {
                EXPECT_EQ(s.message.count(QStringLiteral("Vom Import des Auftrags")), 1) << s.message.toStdString();
                QString why;
                ASSERT_TRUE(selectionAsTold(set, s.message, &selection, &why))
                    << why.toStdString() << ": " << s.message.toStdString();
            }
            EXPECT_FALSE(selection.isEmpty());
            EXPECT_TRUE(runSeries(ws, set, folder, {}, kOrderNumber, &selection).ok);
        }
        if (!c.backFirst) {
            other.tell();
            back = childRun(other);
            EXPECT_EQ(other.waitForExit(), 0);
            EXPECT_TRUE(back.reason.contains(kToldElsewhere)) << back.reason.toStdString();
        }
        ASSERT_TRUE(back.outcome.startsWith(QStringLiteral("outcome 0 "))) << back.outcome.toStdString();
        EXPECT_EQ(back.reason.contains(kToldElsewhere), !c.backFirst) << back.reason.toStdString();
        EXPECT_EQ(back.reason.contains(QStringLiteral("auf der Seite \"Aufträge für Import auswählen\"")), c.backFirst)
            << back.reason.toStdString();
        {
            gdb::Status again;
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &again);
            EXPECT_EQ(again.message, QString());
        }
        expectEveryInspectionOnce(gdb, series.tids);
    }
}

namespace {

// The run of a part on another computer of the tests below: the series of 16 inspections with repeated
// designations, and for the import children started meanwhile a computer of their own, the selection
// with every fourth item of the list unticked, and chunks of four whole inspections.
struct OtherComputersPartRun : RepeatedSeries {
    OtherComputersPartRun() : RepeatedSeries(16) { }
    const ScopedEnv computer{"INSPEX_FAULT_COMPUTER", "werkhof-pc.stadt.local 0123456789abcdef0123456789abcdef"};
    const ScopedEnv part{"INSPEX_FAULT_SELECTION", QStringLiteral("list-without-every-4")};
    const ScopedEnv threshold{"INSPEX_FAULT_THRESHOLD", QStringLiteral("46")};
};

} // namespace

// A run of a part of the transfer on another computer (16 inspections, every fourth item of the list
// unticked, chunks of four inspections: three saves of chunks and the last one) whose share stalls once, right after
// one change it makes on the disk, at each change in turn: its first note and list, each session's folder and files,
// each save's record, its files in place, the removals and the forcings, the note at each save's end. The open here
// cannot judge that program and advises to remove its lock where it no longer runs; the user does, and opens the target
// again: the open completes or drops what the stalled program left and tells what it saved, and the user here imports
// the items it names. Then the program comes back: its run ends at its next look at its lock, takes its own note first,
// and names the rest only where it took it, else says that another program's open told it; its user does what it says.
// The rest is told to one of the two users only: every inspection of the selection is then in the target once, with all
// its damages. The changes in parts.
class ImportFaultsStallSweep : public testing::TestWithParam<int> { };

// The stalls of the sweep in this many parts (each a CTest entry of its own).
constexpr int kStallParts = 8;

TEST_P(ImportFaultsStallSweep, AStallOfAnotherComputerAtAnyChangeLeavesItsRestToOneUserOnly)
{
    OtherComputersPartRun series;
    ASSERT_TRUE(series.ok);
    const TGeoSet& set = series.set;
    const QSet<int> selected = listWithoutEveryFourth(set);
    // Each stall on a copy of one new target.
    const QString first = series.dir.file(QStringLiteral("first"));
    ASSERT_TRUE(prepareRunFolder(series.dir, first));
    bool ended = false;
    int swept = 0;
    for (int at = 1 + GetParam(); !ended; at += kStallParts) {
        SCOPED_TRACE(at);
        const QString folder = series.dir.file(QStringLiteral("stall-%1").arg(at));
        const QString gdb = folder + QStringLiteral("/target.gdb");
        ASSERT_TRUE(copyFolder(first, folder));
        ASSERT_TRUE(copyFolder(first + QStringLiteral("/target.gdb"), gdb));
        TestChildProcess other(QStringLiteral("--import-child"),
                               {QStringLiteral("stallop"), folder, QString::number(at)});
        const QString paused = other.report();
        if (paused.startsWith(QStringLiteral("ended after "))) {
            // Fewer changes than that: the run went through.
            const ChildRun whole = childRun(other);
            EXPECT_EQ(other.waitForExit(), 0);
            EXPECT_TRUE(whole.outcome.startsWith(QStringLiteral("outcome 1 "))) << whole.outcome.toStdString();
            expectSelectionOnce(gdb::Workspace::open(gdb), set, selected);
            // Every change of the run was swept: the run made fewer than the stall was set at.
            RecordProperty("changes", paused.section(u' ', 2, 2).toStdString());
            EXPECT_LT(paused.section(u' ', 2, 2).toInt(), at);
            EXPECT_GE(paused.section(u' ', 2, 2).toInt(), at - kStallParts);
            ended = true;
            break;
        }
        ASSERT_TRUE(paused.startsWith(QStringLiteral("paused "))) << paused.toStdString();
        SCOPED_TRACE(paused.toStdString());
        ++swept;
        // The open here cannot judge the program of the lock (it waits for a save under way, briefly
        // here); the user removes the lock as it advises.
        {
            gdb::setSaveWaitLimit(100);
            const auto limit = qScopeGuard([] { gdb::setSaveWaitLimit(60000); });
            gdb::Status s;
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
        }
        for (const QString& lock : lockFilesOf(gdb))
            ASSERT_TRUE(QFile::remove(gdb + u'/' + lock));
        // The user here opens the target and imports what the open names.
        {
            gdb::Status s;
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            ASSERT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
            EXPECT_LE(s.message.count(QStringLiteral("Vom Import des Auftrags")), 1) << s.message.toStdString();
            if (s.message.contains(QStringLiteral("Vom Import des Auftrags"))) {
                QSet<int> told;
                QString why;
                ASSERT_TRUE(selectionAsTold(set, s.message, &told, &why))
                    << why.toStdString() << ": " << s.message.toStdString();
                if (!told.isEmpty()) {
                    const Outcome r = runSeries(ws, set, folder, {}, QStringLiteral("B-1"), &told);
                    EXPECT_TRUE(r.ok) << r.failureReason.toStdString();
                }
            }
        }
        // The program comes back; its user does what its lines say.
        other.tell();
        const ChildRun back = childRun(other);
        EXPECT_EQ(other.waitForExit(), 0);
        if (!back.outcome.startsWith(QStringLiteral("outcome 1 ")) && !back.reason.contains(kToldElsewhere)) {
            QSet<int> told;
            QString why;
            ASSERT_TRUE(selectionAsTold(set, back.reason, &told, &why))
                << why.toStdString() << ": " << back.reason.toStdString();
            if (!told.isEmpty()) {
                const gdb::Workspace ws = gdb::Workspace::open(gdb);
                const Outcome r = runSeries(ws, set, folder, {}, QStringLiteral("C-1"), &told);
                EXPECT_TRUE(r.ok) << r.failureReason.toStdString();
            }
        }
        {
            gdb::Status again;
            const gdb::Workspace ws = gdb::Workspace::open(gdb, &again);
            ASSERT_TRUE(ws);
            EXPECT_FALSE(again.message.contains(QStringLiteral("Vom Import des Auftrags")))
                << again.message.toStdString();
            expectSelectionOnce(ws, set, selected);
        }
    }
    EXPECT_GT(swept, 10);
}

INSTANTIATE_TEST_SUITE_P(Parts, ImportFaultsStallSweep, testing::Range(0, kStallParts));

// A run of a part of the transfer on another computer that its user stops once it saved its first chunk:
// the run ends at the chunk and names the rest on page 5a (its validation lines); then its share stalls
// before the run's account ends. The open here cannot judge that program; the user removes its lock as
// the open advises and opens the target again: the open completes nothing and tells nothing of that run,
// which took its note before it named the rest. The other user does what its lines say, and the target
// holds each selected inspection once.
TEST(ImportFaults, AStoppedRunWhoseShareStallsBeforeItsAccountEndsToldItsRestToItsOwnUserOnly)
{
    OtherComputersPartRun series;
    ASSERT_TRUE(series.ok);
    const TGeoSet& set = series.set;
    std::optional<ScopedEnv> stop;
    stop.emplace("INSPEX_FAULT_STOP_AT_START", QStringLiteral("2"));
    const QSet<int> selected = listWithoutEveryFourth(set);
    const QString folder = series.dir.file(QStringLiteral("stopped"));
    ASSERT_TRUE(prepareRunFolder(series.dir, folder));
    const QString gdb = folder + QStringLiteral("/target.gdb");
    TestChildProcess other(QStringLiteral("--import-child"),
                           {QStringLiteral("stopthenhold"), folder, QStringLiteral("0")});
    // (Only the other computer's user stops.)
    stop.reset();
    const ChildRun stopped = childRun(other);
    ASSERT_EQ(other.report(), QStringLiteral("paused"));
    ASSERT_TRUE(stopped.outcome.startsWith(QStringLiteral("outcome 0 1 "))) << stopped.outcome.toStdString();
    EXPECT_TRUE(stopped.reason.contains(QStringLiteral("Der Import wurde auf Wunsch des Benutzers beendet.")))
        << stopped.reason.toStdString();
    QSet<int> told;
    QString why;
    ASSERT_TRUE(selectionAsTold(set, stopped.reason, &told, &why))
        << why.toStdString() << ": " << stopped.reason.toStdString();
    EXPECT_FALSE(told.isEmpty());
    {
        gdb::Status s;
        const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
        EXPECT_TRUE(s.message.isEmpty() || !s.message.contains(QStringLiteral("Vom Import des Auftrags")))
            << s.message.toStdString();
    }
    const QStringList locks = lockFilesOf(gdb);
    ASSERT_EQ(locks.size(), 1);
    ASSERT_TRUE(QFile::remove(gdb + u'/' + locks[0]));
    {
        gdb::Status s;
        const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        EXPECT_FALSE(s.message.contains(QStringLiteral("Vom Import des Auftrags"))) << s.message.toStdString();
        // The other user does what its lines said.
        const Outcome r = runSeries(ws, set, folder, {}, QStringLiteral("C-1"), &told);
        EXPECT_TRUE(r.ok) << r.failureReason.toStdString();
    }
    other.tell();
    EXPECT_EQ(other.waitForExit(), 0);
    gdb::Status s;
    const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
    EXPECT_EQ(s.message, QString());
    expectSelectionOnce(ws, set, selected);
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
        expectToldToImportTheRest(s.message, series.set, saved);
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
// A run of a part of the transfer into an enterprise geodatabase (the first two thirds of its
// inspections, after a first run imported the last third), killed as it is about to save its second
// chunk, or once the server saved that chunk before the run learnt of it: the next open of the
// database names the items of the selection page's list still to tick, those the run had selected and
// the database does not hold. The user ticks them on a new load of the transfer and imports them, and
// the database holds every inspection once, with all its damages.
TEST(ImportFaults, TheOpenOfADatabaseAfterAKillNamesTheRestOfARunOfAPartAndDoingItLeavesEveryInspectionOnce)
{
    PgSeries series;
    ASSERT_TRUE(series.error.isEmpty()) << series.error.toStdString();
    const int n = inspectionCount();
    const int split = n * 2 / 3;
    const QSet<int> firstPart = elementsFromTo(split, n - 1);
    const QSet<int> killedPart = elementsFromTo(0, split - 1);
    const ScopedEnv killedSelection("INSPEX_FAULT_SELECTION", QStringLiteral("0-%1").arg(split - 1));
    for (const char* mode : {"pgkill", "pgcommitted"}) {
        SCOPED_TRACE(mode);
        gdb::PostgresConnection connection;
        ASSERT_TRUE(series.newTarget(&connection)) << series.error.toStdString();
        const Outcome first = runSeriesInto(connection, series.set, series.dir.path(), {}, QStringLiteral("A-16"),
                                            &firstPart);
        ASSERT_TRUE(first.ok) << first.failureReason.toStdString();
        const QString report = killedImportInto(connection, QLatin1String(mode), series.dir.path(), 2);
        ASSERT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
        const ImportCounters saved = countersFrom(report.mid(6));
        EXPECT_GT(saved.pipeInspectionsWritten, 0);
        gdb::Status s;
        {
            const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
        }
        expectToldToImportTheRest(s.message, series.set, saved, killedPart);
        QSet<int> selection;
        QString why;
        ASSERT_TRUE(selectionAsTold(series.set, s.message, &selection, &why)) << why.toStdString();
        const Outcome rest = runSeriesInto(connection, series.set, series.dir.path(), {}, kOrderNumber, &selection);
        EXPECT_TRUE(rest.ok) << rest.failureReason.toStdString();
        expectEveryInspectionOnce(gdb::Workspace::openPostgres(connection), inspectionTids(series.set));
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
    expectToldToImportTheRest(s.message, series.set, saved);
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
        const QMap<QString, QByteArray> atHand = atHandFiles();
        for (int open = 1; open <= 2; ++open) {
            SCOPED_TRACE(open);
            {
                const gdb::Workspace ws = gdb::Workspace::openPostgres(onCopy, &s);
                ASSERT_TRUE(ws) << s.message.toStdString();
            }
            // The note is only shown: nothing is put at hand, nor promised.
            EXPECT_EQ(atHandFiles(), atHand);
            EXPECT_FALSE(s.message.contains(QStringLiteral("schon ausgewählt"))) << s.message.toStdString();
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
            expectToldToImportTheRest(s.message, series.set, saved);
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
        expectToldToImportTheRest(s.message, series.set, saved);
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
        // What to import in either case: everything without the chunk, the rest of the run with it.
        QSet<int> told;
        QString why;
        const QString without = r.failureReason.section(QStringLiteral("Ohne den letzten Teil gilt: "), 1)
                                    .section(QStringLiteral(" Mit ihm gilt: "), 0, 0);
        ASSERT_TRUE(selectionAsTold(series.set, without, &told, &why)) << why.toStdString() << ": " << reason;
        EXPECT_EQ(told, restOfTheRun(series.set, ImportCounters()));
        const QString with = r.failureReason.section(QStringLiteral(" Mit ihm gilt: "), 1);
        ASSERT_TRUE(selectionAsTold(series.set, with, &told, &why)) << why.toStdString() << ": " << reason;
        EXPECT_EQ(told, restOfTheRun(series.set, chunk));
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
            + (c.saved ? QStringLiteral("ausgeführt. ") + accountHead(chunk)
                       : QStringLiteral("nicht ausgeführt, was vorher gespeichert wurde, bleibt erhalten. ")
                             + accountHead(ImportCounters()))))
            << s.message.toStdString();
        expectToldToImportTheRest(s.message, series.set, c.saved ? chunk : ImportCounters());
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
                + accountHead(r.saved)))
                << s.message.toStdString();
            expectToldToImportTheRest(s.message, series.set, r.saved);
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
        expectWholeInspections(gdb::Workspace::open(gdb));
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
    expectWholeInspections(gdb::Workspace::open(gdb));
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
