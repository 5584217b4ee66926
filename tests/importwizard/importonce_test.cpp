// An inspection is written once, whatever advice the users follow, and its rest is never forgotten.
//
// The import recognises an inspection the target holds already (importkeys.h) and does not write it
// again; the rest at hand is the run's selection, kept from before the run's first write, and the
// selection page ticks of it what the target lacks (importrest.h); no copy of a rest goes before the
// one that replaces it is on the disk. The tests run the import in a second process under the file
// fault shim (tests/support/fileshim.h), which kills or fails it at any file operation below the
// target and the user's configuration folder, on both targets, and then do what the users are told:
// what the run's own lines say, what each open of the target says, and what the selection page
// ticks. The target must then hold every inspection of the selection once, counted by the transfer's
// keys, with all its damages and its film.

#include "importwizard/engine/importkeys.h"
#include "importwizard/engine/importrest.h"
#include "platform/gdb/gdbeditrecord.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "tests/importwizard/importseries.h"
#include "tests/support/fileshim.h"
#include "tests/support/othercomputer.h"
#include "tests/support/sessionfaults.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>

using namespace importseries;

namespace {

// ---- the scene -------------------------------------------------------------------------------------

// A copy of a folder with everything in it (hidden files and subfolders too), each with its permissions
// (a folder that is the user's alone stays so).
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to) || !QFile::setPermissions(to, QFileInfo(from).permissions()))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QString copy = to + entry.mid(from.size());
        const bool folder = it.fileInfo().isDir();
        if (folder ? !QDir().mkpath(copy) : !QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(entry, copy))
            return false;
        if (!QFile::setPermissions(copy, it.fileInfo().permissions()))
            return false;
    }
    return true;
}

// The series transfer of a test (n inspections, in chunks of two inspections) and its target of either
// kind: a file geodatabase, or a database of the test's PostgreSQL server; with the configuration
// folder of this computer's user (the rests at hand; the records of runs on a database). Its state can
// be kept (keep) and set back (restore), so that each fault of a sweep meets the same target.
class Scene {
public:
    Scene(bool pg, int inspections)
        : pg(pg), count("INSPEX_FAULT_INSPECTIONS", QString::number(inspections)),
          threshold("INSPEX_FAULT_THRESHOLD", QStringLiteral("27")), configEnv("XDG_CONFIG_HOME", config())
    {
        geoData_initGeoSet(set);
        if (!QDir().mkpath(folder()) || !QDir().mkpath(config()) || !loadSeries(set, folder(), inspections)) {
            error = QStringLiteral("the series cannot be made");
            return;
        }
        if (!pg) {
            if (!demodata_createTarget(gdb(), DemoTargetVariant::A).ok())
                error = QStringLiteral("the target cannot be made");
            return;
        }
        server = pgtest::Server::instance();
        if (!server)
            error = pgtest::Server::startError();
        else
            createPgTarget(*server, &connection, &error);
    }
    ~Scene() { geoData_clearGeoSet(set); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    QString folder() const { return dir.file(QStringLiteral("run")); }
    QString config() const { return dir.file(QStringLiteral("config")); }
    QString gdb() const { return folder() + QStringLiteral("/target.gdb"); }
    QString xtf() const { return folder() + QStringLiteral("/series.xtf"); }
    gdb::Workspace open(gdb::Status* s = nullptr) const
    {
        return pg ? gdb::Workspace::openPostgres(connection, s) : gdb::Workspace::open(gdb(), s);
    }
    // The folders whose file operations a fault may hit: the target's and the user's.
    QStringList roots() const { return pg ? QStringList{config()} : QStringList{gdb(), config()}; }

    bool keep()
    {
        QDir(dir.file(QStringLiteral("kept"))).removeRecursively();
        if (!copyTree(config(), dir.file(QStringLiteral("kept/config"))))
            return false;
        if (!pg)
            return copyTree(gdb(), dir.file(QStringLiteral("kept/target.gdb")));
        const QString kept = connection.database + QStringLiteral("_kept");
        return server->execute(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kept))
            && server->execute(QStringLiteral("postgres"),
                               QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(kept, connection.database));
    }
    bool restore()
    {
        QDir(config()).removeRecursively();
        if (!copyTree(dir.file(QStringLiteral("kept/config")), config()))
            return false;
        if (!pg) {
            QDir(gdb()).removeRecursively();
            return copyTree(dir.file(QStringLiteral("kept/target.gdb")), gdb());
        }
        return server->execute(QStringLiteral("postgres"),
                               QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(connection.database))
            && server->execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 TEMPLATE %2_kept")
                                                               .arg(connection.database, connection.database));
    }

    // What a child needs to find the target.
    QList<QPair<QString, QString>> childEnvironment() const
    {
        if (!pg)
            return {};
        return {{QStringLiteral("INSPEX_ONCE_PG"), QStringList{connection.host, QString::number(connection.port),
                                                               connection.database, connection.user, connection.schema}
                                                       .join(u'|')}};
    }

    const bool pg;
    TestDir dir;
    const ScopedEnv count;
    const ScopedEnv threshold;
    const ScopedEnv configEnv;
    TGeoSet set;
    pgtest::Server* server = nullptr;
    gdb::PostgresConnection connection;
    QString error;
};

QString elementsText(const QSet<int>& elements)
{
    QList<int> sorted(elements.begin(), elements.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (const int e : sorted)
        parts << QString::number(e);
    return parts.join(u',');
}

QSet<int> elementsFrom(const QString& text)
{
    QSet<int> r;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts))
        r.insert(part.toInt());
    return r;
}

// ---- the child -------------------------------------------------------------------------------------

// What a child of the tests below reported: its run's outcome, the lines it told its user (its failure
// and the validation list), or what its open of the target said; killed: it was killed (by the shim)
// before it ended.
struct ChildReport {
    bool killed = false;
    bool ok = false;
    QString reason;
    QStringList lines;
    QString opened;
    QString raw;
};

// Reads a child's reports until it is done (or ended without a word).
ChildReport reportsOf(TestChildProcess& child)
{
    ChildReport r;
    for (;;) {
        const QString line = child.report();
        if (line == QLatin1String("done") || line.startsWith(QLatin1String("<no report"))) {
            r.raw = line;
            break;
        }
        if (line.startsWith(QLatin1String("outcome ")))
            r.ok = line == QLatin1String("outcome 1");
        else if (line.startsWith(QLatin1String("reason ")))
            r.reason = line.mid(7).replace(QChar(0x1F), u'\n');
        else if (line.startsWith(QLatin1String("lines ")))
            r.lines = line.mid(6).split(QChar(0x1F));
        else if (line.startsWith(QLatin1String("opened ")))
            r.opened = line.mid(7).replace(QChar(0x1F), u'\n');
    }
    r.killed = child.waitUntilKilled();
    return r;
}

// Starts the child (test_importwizard --once-child <folder>) in the scene: do "run" (an import of the
// selection, INSPEX_ONCE_SELECTION, every inspection where empty) or "open" (an open of the target); the
// shim's plan counts from the moment arm names ("start": before the run; "stop:<k>": when the user stops
// the run as its k-th session begins; "failsave:<k>": at its k-th save, which fails; "save:<k>": at its
// k-th save; "open": before the open).
ChildReport runChild(const Scene& scene, const QString& what, const QString& arm, const fileshim::Plan& plan,
                     const QList<QPair<QString, QString>>& more = {})
{
    QList<QPair<QString, QString>> environment = fileshim::environment(plan) + scene.childEnvironment();
    environment << QPair<QString, QString>(QStringLiteral("INSPEX_ONCE_DO"), what)
                << QPair<QString, QString>(QStringLiteral("INSPEX_ONCE_ARM"), arm);
    environment += more;
    TestChildProcess child(QStringLiteral("--once-child"), {scene.folder()}, false, {}, environment);
    return reportsOf(child);
}

// The account a run of the children names: the order's number.
const QString kChildOrder = QStringLiteral("K-1");

} // namespace

int onceChildMain(const QStringList& args)
{
    static std::unique_ptr<RemoteComputer> computer;
    if (const QString other = qEnvironmentVariable("INSPEX_FAULT_COMPUTER"); !other.isEmpty()) {
        computer = std::make_unique<RemoteComputer>(other.section(u' ', 0, 0), other.section(u' ', 1, 1));
        platform_setComputer(computer.get());
    }
    const QString folder = args.value(0);
    const QString what = qEnvironmentVariable("INSPEX_ONCE_DO");
    const QString arm = qEnvironmentVariable("INSPEX_ONCE_ARM");
    const QStringList pg = qEnvironmentVariable("INSPEX_ONCE_PG").split(u'|', Qt::SkipEmptyParts);
    gdb::PostgresConnection connection;
    if (pg.size() == 5) {
        connection.host = pg[0];
        connection.port = pg[1].toInt();
        connection.database = pg[2];
        connection.user = pg[3];
        connection.schema = pg[4];
    }
    const auto open = [&](gdb::Status* s) {
        return pg.size() == 5 ? gdb::Workspace::openPostgres(connection, s)
                              : gdb::Workspace::open(folder + QStringLiteral("/target.gdb"), s);
    };
    const auto oneLine = [](QString text) { return text.replace(u'\n', QChar(0x1F)); };
    if (what == QLatin1String("open")) {
        if (arm == QLatin1String("open"))
            fileshim::arm(true);
        gdb::Status s;
        {
            const gdb::Workspace ws = open(&s);
            fileshim::arm(false);
            TestChildProcess::sendReport(QStringLiteral("opened ")
                                         + oneLine(ws ? s.message : QStringLiteral("!") + s.message));
        }
        TestChildProcess::sendReport(QStringLiteral("done"));
        return 0;
    }
    TGeoSet set;
    if (!loadSeries(set, folder, inspectionCount())) {
        TestChildProcess::sendReport(QStringLiteral("error transfer"));
        return 1;
    }
    gdb::Status s;
    const gdb::Workspace ws = open(&s);
    if (!ws) {
        TestChildProcess::sendReport(QStringLiteral("error open ") + s.message);
        return 1;
    }
    const QString selectionText = qEnvironmentVariable("INSPEX_ONCE_SELECTION");
    const QSet<int> selection = elementsFrom(selectionText);
    const int at = arm.section(u':', 1, 1).toInt();
    int starts = 0;
    int saves = 0;
    std::optional<SessionFaultsInstalled> faults;
    if (arm == QLatin1String("start"))
        fileshim::arm(true);
    const Outcome r = runSeries(
        ws, set, folder,
        [&](const QString& status, const ImportContext&) {
            if (status == kStart && ++starts == at && arm.startsWith(QLatin1String("stop:")))
                fileshim::arm(true); // the stop that INSPEX_FAULT_STOP_AT_START asks for comes now
            if (status != kSave || ++saves != at)
                return;
            if (arm.startsWith(QLatin1String("failsave:")) && pg.size() != 5) {
                SessionFaults f;
                f.failPut = 1;
                faults.emplace(f);
            }
            if (arm.startsWith(QLatin1String("failsave:")) || arm.startsWith(QLatin1String("save:")))
                fileshim::arm(true);
        },
        kChildOrder, selectionText.isEmpty() ? nullptr : &selection);
    faults.reset();
    TestChildProcess::sendReport(QStringLiteral("outcome %1").arg(int(r.ok)));
    TestChildProcess::sendReport(QStringLiteral("reason ") + oneLine(r.failureReason));
    TestChildProcess::sendReport(QStringLiteral("lines ") + r.lines.join(QChar(0x1F)));
    geoData_clearGeoSet(set);
    TestChildProcess::sendReport(QStringLiteral("done"));
    return 0;
}

namespace {

// ---- what the users do -----------------------------------------------------------------------------

// What the users are told after a fault, and what they then do: the lines of the run that ended (its
// own user's), each open of the target (until one says nothing more), and the selection page's ticks
// on a new load of the transfer; each names the items to import, which they import. told collects the
// texts that named items.
struct Users {
    explicit Users(Scene& scene) : scene(scene) { }
    Scene& scene;
    QStringList told;
    int imports = 0;

    // Imports the items a text names (none where it names none).
    void follow(const QString& text)
    {
        if (!text.contains(QStringLiteral("auf der Seite \"Aufträge für Import auswählen\" ")))
            return;
        QSet<int> items;
        QString why;
        ASSERT_TRUE(selectionAsTold(scene.set, text, &items, &why)) << why.toStdString() << ": " << text.toStdString();
        told << text;
        importItems(items);
    }
    void importItems(const QSet<int>& items)
    {
        if (items.isEmpty())
            return;
        for (int attempt = 0;; ++attempt) {
            gdb::Status s;
            const gdb::Workspace ws = scene.open(&s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            if (ws.isReadOnly() && attempt == 0 && removeAdvisedLocks(ws.readOnlyReason()))
                continue;
            ASSERT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
            const Outcome r = runSeries(ws, scene.set, scene.folder(), {}, QStringLiteral("U-%1").arg(++imports),
                                        &items);
            if (!r.ok && attempt == 0 && removeAdvisedLocks(r.failureReason))
                continue;
            EXPECT_TRUE(r.ok) << r.failureReason.toStdString();
            return;
        }
    }
    // The lock files a message advises to remove once their program no longer runs (the killed one's,
    // which this computer cannot judge where it was killed before it wrote the facts into it): the user,
    // who saw that program end, removes them. True where it removed one.
    bool removeAdvisedLocks(const QString& text)
    {
        if (scene.pg
            || !(text.contains(QStringLiteral("entfernen Sie bitte die Sperrdatei"))
                 || text.contains(QStringLiteral("die Sperrdatei entfernt werden"))))
            return false;
        bool removed = false;
        static const QRegularExpression lock(QStringLiteral("Sperrdatei \"([^\"/]+\\.lock)\""));
        for (QRegularExpressionMatchIterator it = lock.globalMatch(text); it.hasNext();)
            removed = QFile::remove(scene.gdb() + u'/' + it.next().captured(1)) || removed;
        return removed;
    }
    // Each open's message, then the selection page's ticks.
    void openAndTick()
    {
        for (int i = 0; i < 4; ++i) {
            gdb::Status s;
            {
                const gdb::Workspace ws = scene.open(&s);
                ASSERT_TRUE(ws) << s.message.toStdString();
                if (ws.isReadOnly() && removeAdvisedLocks(ws.readOnlyReason()))
                    continue;
            }
            if (!s.message.contains(QStringLiteral("Vom Import des Auftrags"))) {
                break;
            }
            follow(s.message);
        }
        gdb::Status s;
        const QSet<int> ticked = ticksOfANewLoad(scene.set, scene.xtf(), scene.open(&s));
        if (!ticked.isEmpty())
            told << QStringLiteral("(ticked)");
        importItems(ticked);
    }
};

// The inspections of the selection the target holds (by the transfer's keys: each of their pipe
// inspections, whatever else it holds).
QSet<int> heldOf(const Scene& scene, const QSet<int>& selected)
{
    const QStringList tids = inspectionTids(scene.set);
    const QHash<QString, int> pipes = columnCounts(scene.open(), QStringLiteral("awz_inspektion_haltung"), "vsakek_id");
    QSet<int> held;
    for (const int e : selected)
        if (pipes.contains(tids[e]))
            held.insert(e);
    return held;
}

// The orders the target holds, read without an open of this program (which would tell and take what
// a killed run left): by GDAL's ogrinfo, or by the server.
qint64 ordersIn(const Scene& scene)
{
    if (scene.pg)
        return scene.server->value(scene.connection.database, QStringLiteral("select count(*) from kanal.awz_auftrag"))
            .toLongLong();
    int exit = -1;
    const QString info = runGdalTool(QStringLiteral("ogrinfo"),
                                     {QStringLiteral("-ro"), QStringLiteral("-so"), scene.gdb(),
                                      QStringLiteral("awz_auftrag")},
                                     &exit);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Feature Count: (\\d+)")).match(info);
    EXPECT_TRUE(exit == 0 && m.hasMatch()) << info.toStdString();
    return m.captured(1).toLongLong();
}

// After a fault: the users do what they are told (the child's lines where it reported them, each
// open's message, then the selection page's ticks), and the target then holds each inspection of the
// selection once. No kill leaves the users without word of what is missing (at each, the rest is at hand
// or in a note or record that an open tells): where nothing at all was told or ticked, the target holds
// everything.
void expectOnceAfterTheUsers(Scene& scene, const QSet<int>& selected, const ChildReport& child)
{
    Users users(scene);
    // (What a child reported its user saw, also where it was killed afterwards, as it ended.)
    users.follow(child.reason);
    for (const QString& line : child.lines)
        users.follow(line);
    users.openAndTick();
    if (users.told.isEmpty()) {
        EXPECT_EQ(heldOf(scene, selected), selected) << "a rest named nowhere: " << child.raw.toStdString();
    }
    gdb::Status s;
    const gdb::Workspace ws = scene.open(&s);
    ASSERT_TRUE(ws) << s.message.toStdString();
    expectSelectionOnce(ws, scene.set, selected);
    // Nothing is left to tick.
    EXPECT_TRUE(ticksOfANewLoad(scene.set, scene.xtf(), ws).isEmpty());
}

} // namespace

namespace {

// ---- a kill at every file operation ----------------------------------------------------------------

// The runs and opens whose every file operation a kill may follow (below the target and the user's
// folder, the program's own files among them: the rest at hand with its lock, the run's note and list,
// the record of a run on a database):
//   Ticks: a run that imports what the selection page ticks of the rest an earlier run left (its user
//     stopped it after its first save), in one chunk;
//   Stop: a run its user stops as its second session begins, from the stop on (its account);
//   FailedSave: a run whose second save fails, from that save on (its account);
//   Open: the open of the target here after a run was killed between its first and second save (on a
//     file geodatabase, a run on another computer).
enum class Moment { Ticks, Stop, FailedSave, Open };

const char* momentName(Moment m)
{
    switch (m) {
    case Moment::Ticks:
        return "ticks";
    case Moment::Stop:
        return "stop";
    case Moment::FailedSave:
        return "failedsave";
    case Moment::Open:
        return "open";
    }
    return "";
}

// A damage of the third inspection, which the database refuses where a save is to fail.
const QString kRefusedDamage = QStringLiteral("k2_4");

// Makes a database refuse that damage (a file geodatabase's save is failed by the child itself).
void refuseTheDamage(Scene& scene)
{
    if (scene.pg) {
        EXPECT_TRUE(scene.server->execute(
            scene.connection.database,
            QStringLiteral(
                "ALTER TABLE kanal.\"AWZ_ZUSTAND_HALTUNG\" ADD CONSTRAINT once_refused CHECK (vsakek_id <> '%1')")
                .arg(kRefusedDamage)));
    }
}

// A run killed between its first and second save (the program of an import child): what it left is for
// the open here to tell. On a file geodatabase the run was on another computer (a folder of its own for
// what its user keeps); a database's record of an unfinished edit is on the computer that made it.
void killBetweenSaves(Scene& scene)
{
    QStringList args = {QStringLiteral("killbetween"), scene.folder(), QStringLiteral("2"), QStringLiteral("K-0")};
    if (scene.pg)
        args << scene.connection.host << QString::number(scene.connection.port) << scene.connection.database
             << scene.connection.user << scene.connection.schema;
    QList<QPair<QString, QString>> environment;
    if (!scene.pg)
        environment << QPair<QString, QString>(QStringLiteral("XDG_CONFIG_HOME"),
                                               scene.dir.file(QStringLiteral("other-config")));
    TestChildProcess killed(QStringLiteral("--import-child"), args, false, {}, environment);
    const QString report = killed.report();
    EXPECT_TRUE(report.startsWith(QStringLiteral("saved "))) << report.toStdString();
    EXPECT_TRUE(killed.waitUntilKilled());
}

// What the child of a moment is started with, once the scene holds the state it starts from (kept).
struct MomentChild {
    QString what;
    QString arm;
    QList<QPair<QString, QString>> environment;
};

// Brings the scene to the state the moment starts from, keeps it, and says how its child is started.
MomentChild prepareMoment(Scene& scene, Moment moment)
{
    MomentChild c{QStringLiteral("run"), QStringLiteral("start"), {}};
    switch (moment) {
    case Moment::Ticks: {
        // An earlier run whose user stopped it after its first save: its items at hand.
        {
            const ScopedEnv stop("INSPEX_FAULT_STOP_AT_START", QStringLiteral("2"));
            const Outcome r = runSeries(scene.open(), scene.set, scene.folder(), {}, QStringLiteral("K-0"));
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.savedChunks, 1);
        }
        const QSet<int> ticked = ticksOfANewLoad(scene.set, scene.xtf(), scene.open());
        EXPECT_EQ(ticked.size(), scene.set.aLayers.empty() ? 0 : inspectionCount() - 2);
        c.environment << QPair<QString, QString>(QStringLiteral("INSPEX_ONCE_SELECTION"), elementsText(ticked));
        // In one chunk: the saves between two chunks are the moments of the other runs.
        c.environment << QPair<QString, QString>(QStringLiteral("INSPEX_FAULT_THRESHOLD"), QStringLiteral("1000"));
        break;
    }
    case Moment::Stop:
        c.arm = QStringLiteral("stop:2");
        c.environment << QPair<QString, QString>(QStringLiteral("INSPEX_FAULT_STOP_AT_START"), QStringLiteral("2"));
        break;
    case Moment::FailedSave:
        c.arm = QStringLiteral("failsave:2");
        refuseTheDamage(scene);
        break;
    case Moment::Open: {
        killBetweenSaves(scene);
        c.what = QStringLiteral("open");
        c.arm = QStringLiteral("open");
        break;
    }
    }
    EXPECT_TRUE(scene.keep());
    return c;
}

// What the users do after the moment's fault: where the database refused a row, they mend that first.
void mendTheCause(Scene& scene, Moment moment)
{
    if (moment == Moment::FailedSave && scene.pg) {
        EXPECT_TRUE(scene.server->execute(
            scene.connection.database,
            QStringLiteral("ALTER TABLE kanal.\"AWZ_ZUSTAND_HALTUNG\" DROP CONSTRAINT once_refused")));
    }
}

// The kills of a sweep in this many parts (each a CTest entry of its own): those of the runs of the
// selection page's ticks in three, the others' in one.
int killParts(Moment moment)
{
    return moment == Moment::Ticks ? 3 : 1;
}

class ImportOnceKillSweep : public testing::TestWithParam<std::tuple<bool, Moment, int>> { };

// A kill after each file operation of the moment in turn (every killParts-th, from the part's on): the
// users then do what they are told, and the target holds each inspection of the transfer once. (The
// operations that change nothing a later reader sees are passed over: a kill right after one of them
// leaves the files as the kill right before it does; see fileshim::Plan::changesOnly.)
TEST_P(ImportOnceKillSweep, AKillAfterAnyFileOperationLeavesEveryInspectionOnceOnceTheUsersDoWhatTheyAreTold)
{
    const auto [pg, moment, part] = GetParam();
    Scene scene(pg, 4);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    const MomentChild c = prepareMoment(scene, moment);
    const QSet<int> all = everyInspection(scene.set);
    // The operations of the moment, counted by a run without a fault.
    fileshim::Plan plan;
    plan.roots = scene.roots();
    plan.armed = false;
    plan.changesOnly = true;
    plan.log = scene.dir.file(QStringLiteral("operations.log"));
    ASSERT_TRUE(scene.restore());
    const ChildReport whole = runChild(scene, c.what, c.arm, plan, c.environment);
    ASSERT_FALSE(whole.killed) << whole.raw.toStdString();
    const QList<fileshim::Operation> operations = fileshim::readLog(plan.log);
    ASSERT_FALSE(operations.isEmpty()) << whole.raw.toStdString();
    RecordProperty("operations", int(operations.size()));
    plan.log.clear();
    plan.action = QStringLiteral("kill");
    int killed = 0;
    ASSERT_TRUE(scene.restore());
    for (int at = 1 + part; at <= operations.size(); at += killParts(moment)) {
        const fileshim::Operation& op = operations[at - 1];
        SCOPED_TRACE(QStringLiteral("killed after %1 %2 %3").arg(at).arg(op.kind, op.path).toStdString());
        ASSERT_TRUE(scene.restore());
        plan.at = at;
        const ChildReport child = runChild(scene, c.what, c.arm, plan, c.environment);
        killed += child.killed ? 1 : 0;
        mendTheCause(scene, moment);
        expectOnceAfterTheUsers(scene, all, child);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(killed, 0);
}

std::string sweepName(const testing::TestParamInfo<std::tuple<bool, Moment, int>>& info)
{
    return std::string(std::get<0>(info.param) ? "postgres_" : "gdb_") + momentName(std::get<1>(info.param)) + "_"
         + std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Moments, ImportOnceKillSweep,
                         testing::Combine(testing::Bool(), testing::Values(Moment::Ticks), testing::Range(0, 3)),
                         sweepName);
INSTANTIATE_TEST_SUITE_P(Ends, ImportOnceKillSweep,
                         testing::Combine(testing::Bool(),
                                          testing::Values(Moment::Stop, Moment::FailedSave, Moment::Open),
                                          testing::Values(0)),
                         sweepName);

} // namespace

namespace {

// ---- what is recognised ----------------------------------------------------------------------------

// The series of a scene written anew with changes, loaded into another geo set (another export of the
// inspections).
struct OtherExport {
    OtherExport(const Scene& scene, const QString& name, const std::function<QString(QString)>& change)
    {
        geoData_initGeoSet(set);
        folder = scene.dir.file(name);
        QDir().mkpath(folder);
        const QString text = QString::fromUtf8(readFileBytes(scene.xtf()));
        QFile f(folder + QStringLiteral("/series.xtf"));
        ok = f.open(QIODevice::WriteOnly) && f.write(change(text).toUtf8()) > 0;
        f.close();
        ok = ok && loadSeries(set, folder, inspectionCount());
    }
    ~OtherExport() { geoData_clearGeoSet(set); }
    OtherExport(const OtherExport&) = delete;
    OtherExport& operator=(const OtherExport&) = delete;
    TGeoSet set;
    QString folder;
    bool ok = false;
};

class ImportOnceTargets : public testing::TestWithParam<bool> { };

std::string targetName(const testing::TestParamInfo<bool>& info)
{
    return info.param ? "postgres" : "gdb";
}

// The same transfer imported twice ("Alle", then "Alle" again), and then a part of it once more: the
// second and third run write nothing, not even an order, and say which inspections the target holds
// already, in runs of the list's order; the counts of every table stay.
TEST_P(ImportOnceTargets, TheSameTransferImportedAgainWritesNothingTwice)
{
    Scene scene(GetParam(), 6);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    const Outcome first = runSeries(scene.open(), scene.set, scene.folder());
    ASSERT_TRUE(first.ok) << first.failureReason.toStdString();
    const qint64 orders = ordersIn(scene);
    for (const QSet<int>& selection : {everyInspection(scene.set), QSet<int>{1, 2, 4}}) {
        const Outcome again = runSeries(scene.open(), scene.set, scene.folder(), {}, QStringLiteral("A-18"),
                                        &selection);
        EXPECT_TRUE(again.ok) << again.failureReason.toStdString();
        EXPECT_EQ(again.saved.pipeInspectionsWritten + again.saved.nodeInspectionsWritten, 0);
        const QString held = selection.size() == 6
                               ? QStringLiteral(
                                   "6 der ausgewählten Untersuchungen sind schon in der Datenbank und wurden "
                                   "nicht noch einmal importiert: von \"H0 Straße\" bis \"H5 Straße\" (6 "
                                   "Einträge).")
                               : QStringLiteral(
                                   "3 der ausgewählten Untersuchungen sind schon in der Datenbank und wurden "
                                   "nicht noch einmal importiert: \"H1 Straße\", \"H2 Straße\"; \"H4 Straße\".");
        EXPECT_TRUE(again.lines.contains(held)) << again.lines.join(u'\n').toStdString();
        EXPECT_TRUE(again.lines.contains(QStringLiteral("0 Haltungs-Untersuchungen importiert.")));
        EXPECT_EQ(ordersIn(scene), orders);
    }
    expectSelectionOnce(scene.open(), scene.set, everyInspection(scene.set));
    // Nothing is left at hand of the runs that saved everything.
    EXPECT_TRUE(choiceOfANewLoad(scene.set, scene.xtf(), scene.open()).text.isEmpty());
}

// What the import recognises as held and what not: another export that reuses the TIDs for other
// inspections (other times, other lengths, other designations), and the inspections of a repeated TID,
// whichever of them was imported.
TEST_P(ImportOnceTargets, AnInspectionIsRecognisedByTheValuesTheImportWritesForIt)
{
    Scene scene(GetParam(), 6);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    const QSet<int> part{0, 1, 2};
    ASSERT_TRUE(runSeries(scene.open(), scene.set, scene.folder(), {}, kOrderNumber, &part).ok);
    // The whole transfer now: the part is held, the others are written.
    {
        const HeldInspections held = importKeys_held(scene.open(), QString(), scene.set, everyInspection(scene.set));
        ASSERT_TRUE(held.read) << held.problem.toStdString();
        EXPECT_EQ(held.elements, part);
    }
    // Other exports with the same TIDs: other times of inspection, other inspected lengths.
    const struct {
        const char* name;
        std::function<QString(QString)> change;
    } others[] = {
        {"another time",
         [](QString t) {
             return t.replace(QStringLiteral("2024-05-17T08:30:00"), QStringLiteral("2025-02-03T07:15:00"));
         }},
        {"another length", [](QString t) { return t.replace(QStringLiteral("42.50"), QStringLiteral("17.25")); }},
        {"other designations",
         [](QString t) { return t.replace(QStringLiteral(" Straße<"), QStringLiteral(" Weg<")); }},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        OtherExport export_(scene, QString::fromLatin1(other.name).replace(u' ', u'-'), other.change);
        ASSERT_TRUE(export_.ok);
        const HeldInspections held = importKeys_held(scene.open(), QString(), export_.set,
                                                     everyInspection(export_.set));
        ASSERT_TRUE(held.read) << held.problem.toStdString();
        EXPECT_TRUE(held.elements.isEmpty()) << elementsText(held.elements).toStdString();
    }
    // A transfer whose second inspection repeats the TID of the first: the TID's damages go with one of
    // them; where the target holds the one, the other is held as well.
    OtherExport repeated(scene, QStringLiteral("repeated"), [](QString t) {
        return t.replace(QStringLiteral("TID=\"u1\""), QStringLiteral("TID=\"u0\""))
            .replace(QStringLiteral("<UntersuchungRef REF=\"u1\""), QStringLiteral("<UntersuchungRef REF=\"u0\""));
    });
    ASSERT_TRUE(repeated.ok);
    {
        const HeldInspections held = importKeys_held(scene.open(), QString(), repeated.set, {0, 1});
        EXPECT_EQ(held.elements, (QSet<int>{0, 1}));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ImportOnceTargets, testing::Bool(), targetName);

} // namespace

namespace {

// ---- faults of single file operations --------------------------------------------------------------

// The lines a child told its user, as one text.
QString toldByTheRun(const ChildReport& r)
{
    return r.reason + u'\n' + r.lines.join(u'\n');
}

// The list of a run on the target as its file is named: beside the lock, or beside the record.
QString listName(const Scene& scene)
{
    return scene.pg ? QStringLiteral(".edit.list") : QStringLiteral(".ed.list");
}

// The list of a killed run that the next open cannot read (an I/O error or a stale handle at its open or
// at its read; on a file geodatabase also the note itself): that open says why it cannot tell the rest
// now and leaves the note, the record and the list; the open after it tells the rest, once, and doing
// what it says leaves every inspection once.
TEST_P(ImportOnceTargets, AListThatCannotBeReadNowIsLeftToALaterOpenThatTellsTheRest)
{
    Scene scene(GetParam(), 6);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    killBetweenSaves(scene);
    ASSERT_TRUE(scene.keep());
    const QSet<int> all = everyInspection(scene.set);
    const struct {
        const char* what;
        int at; // the open (1) or the first read (2)
        const char* error;
        int number;
        bool note; // of the run's note itself (a file geodatabase's), not of its list
    } faults[] = {{"EIO at the open", 1, "EIO", EIO, false},
                  {"EIO at the read", 2, "EIO", EIO, false},
                  {"ESTALE at the open", 1, "ESTALE", ESTALE, false},
                  {"ESTALE at the read", 2, "ESTALE", ESTALE, false},
                  {"EIO at the read of the note", 2, "EIO", EIO, true}};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.what);
        if (f.note && scene.pg)
            continue;
        ASSERT_TRUE(scene.restore());
        fileshim::Plan plan;
        plan.roots = scene.roots();
        plan.kinds = {QStringLiteral("open"), QStringLiteral("read")};
        plan.match = {f.note ? QStringLiteral(".ed.run") : listName(scene)};
        plan.at = f.at;
        plan.action = QStringLiteral("fail:") + QLatin1String(f.error);
        plan.armed = false;
        const ChildReport first = runChild(scene, QStringLiteral("open"), QStringLiteral("open"), plan);
        ASSERT_FALSE(first.killed) << first.raw.toStdString();
        EXPECT_TRUE(first.opened.contains(QStringLiteral("lässt sich jetzt nicht sagen")))
            << first.opened.toStdString();
        EXPECT_TRUE(first.opened.contains(platform_errnoText(f.number))) << first.opened.toStdString();
        EXPECT_TRUE(first.opened.contains(QStringLiteral("das nächste Öffnen der"))) << first.opened.toStdString();
        EXPECT_FALSE(first.opened.contains(QStringLiteral("welche, lässt sich nicht sagen")))
            << first.opened.toStdString();
        // The next open names the rest; the users do what they are told.
        gdb::Status s;
        {
            const gdb::Workspace ws = scene.open(&s);
            ASSERT_TRUE(ws) << s.message.toStdString();
        }
        EXPECT_TRUE(
            s.message.contains(QStringLiteral("auf der Seite \"Aufträge für Import auswählen\" nur diese 4 "
                                              "Einträge aus: von \"H2 Straße\" bis \"H5 Straße\" (4 Einträge).")))
            << s.message.toStdString();
        Users users(scene);
        users.follow(s.message);
        users.openAndTick();
        expectSelectionOnce(scene.open(), scene.set, all);
    }
}

// The rest of a run told on this computer (the run's user stopped it) is imported on another computer
// from the run's lines; then the selection page here, which keeps the run's items at hand, ticks none
// of them (the target holds them), and importing them here anyway writes nothing twice.
TEST_P(ImportOnceTargets, ARestImportedOnAnotherComputerIsNotTickedAgainHere)
{
    Scene scene(GetParam(), 6);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    const QSet<int> all = everyInspection(scene.set);
    fileshim::Plan none;
    const ChildReport here = runChild(scene, QStringLiteral("run"), QString(), none,
                                      {{QStringLiteral("INSPEX_FAULT_STOP_AT_START"), QStringLiteral("2")}});
    ASSERT_FALSE(here.ok);
    const QString told = toldByTheRun(here);
    QSet<int> rest;
    QString why;
    ASSERT_TRUE(selectionAsTold(scene.set, told, &rest, &why)) << why.toStdString() << ": " << told.toStdString();
    EXPECT_EQ(rest.size(), 4);
    EXPECT_TRUE(told.contains(QStringLiteral("schon ausgewählt"))) << told.toStdString();
    EXPECT_EQ(ticksOfANewLoad(scene.set, scene.xtf(), scene.open()), rest);
    // Another computer, with a folder of its own for what its user keeps.
    const ChildReport there = runChild(scene, QStringLiteral("run"), QString(), none,
                                       {{QStringLiteral("INSPEX_ONCE_SELECTION"), elementsText(rest)},
                                        {QStringLiteral("XDG_CONFIG_HOME"),
                                         scene.dir.file(QStringLiteral("other-config"))},
                                        {QStringLiteral("INSPEX_FAULT_COMPUTER"),
                                         QStringLiteral("werkhof-pc.stadt.local 0123456789abcdef0123456789abcdef")}});
    EXPECT_TRUE(there.ok) << there.reason.toStdString();
    // Here: nothing ticked, and the page says that the target holds them now.
    const RestAtHandChoice choice = choiceOfANewLoad(scene.set, scene.xtf(), scene.open());
    EXPECT_TRUE(choice.tick.isEmpty()) << elementsText(choice.tick).toStdString();
    EXPECT_EQ(choice.held, 4); // (the first load here took the two the run saved out)
    EXPECT_TRUE(choice.text.contains(QStringLiteral("sind inzwischen in der Datenbank"))) << choice.text.toStdString();
    // The user here does what the run's lines said all the same.
    Users users(scene);
    users.follow(told);
    expectSelectionOnce(scene.open(), scene.set, all);
    EXPECT_TRUE(choiceOfANewLoad(scene.set, scene.xtf(), scene.open()).text.isEmpty());
}

// The entry at hand cannot be changed as the run begins: a full configuration disk, or an I/O error at
// any one operation of its change (its lock, its read, its new file, its rename). The run says so on
// page 5a with the system's reason in the user's language and imports every inspection; where it ends
// early, its lines name every item it left and promise nothing of the selection page. Nothing is ever
// imported twice, and the page ticks only what the target lacks.
TEST_P(ImportOnceTargets, AnEntryThatCannotBeChangedAtTheRunsStartIsSaidAndImportsNothingTwice)
{
    Scene scene(GetParam(), 4);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    ASSERT_TRUE(scene.keep());
    const QSet<int> all = everyInspection(scene.set);
    const QString warning = QStringLiteral(
        "WARNUNG: Die ausgewählten Einträge können auf diesem Computer nicht für die "
        "Seite \"Aufträge für Import auswählen\" aufbewahrt werden (");
    // The operations of the entry's change as the run begins, counted in a run (of one chunk) without a
    // fault.
    const QList<QPair<QString, QString>> oneChunk = {
        {QStringLiteral("INSPEX_FAULT_THRESHOLD"), QStringLiteral("1000")}};
    fileshim::Plan plan;
    plan.roots = {scene.config()};
    plan.kinds = {QStringLiteral("all")};
    plan.match = {QStringLiteral("rest")};
    plan.log = scene.dir.file(QStringLiteral("rest.log"));
    ASSERT_TRUE(scene.restore());
    const ChildReport whole = runChild(scene, QStringLiteral("run"), QString(), plan, oneChunk);
    ASSERT_TRUE(whole.ok) << whole.reason.toStdString();
    // (Those of the change as the run begins: up to the removal of the entry's lock.)
    int operations = 0;
    for (const fileshim::Operation& op : fileshim::readLog(plan.log))
        if (operations == 0 && op.kind == QLatin1String("remove") && op.path.endsWith(QLatin1String(".rest.lock")))
            operations = op.number;
    ASSERT_GT(operations, 5);
    plan.log.clear();
    // A full disk: from the first operation on, every one in the user's folder fails (on a database,
    // the run's record cannot be kept either).
    {
        SCOPED_TRACE("full disk");
        ASSERT_TRUE(scene.restore());
        fileshim::Plan full;
        full.roots = {scene.config()};
        full.at = 1;
        full.action = QStringLiteral("fail:ENOSPC:all");
        const ChildReport r = runChild(scene, QStringLiteral("run"), QString(), full,
                                       {{QStringLiteral("INSPEX_FAULT_STOP_AT_START"), QStringLiteral("2")}});
        const QString told = toldByTheRun(r);
        EXPECT_TRUE(told.contains(warning)) << told.toStdString();
        EXPECT_TRUE(told.contains(platform_errnoText(ENOSPC))) << told.toStdString();
        EXPECT_FALSE(told.contains(platform_errnoText(EACCES))) << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("schon ausgewählt"))) << told.toStdString();
        Users users(scene);
        users.follow(told);
        EXPECT_EQ(users.told.size(), 1);
        users.openAndTick();
        expectSelectionOnce(scene.open(), scene.set, all);
    }
    // One I/O error as the run begins, and its second save fails: the keep is tried again before the
    // run's account takes its note, so the rest is at hand all the same (the failed part reached the end
    // of the selection, and none of it is saved).
    {
        SCOPED_TRACE("a failed save after a failed keep");
        ASSERT_TRUE(scene.restore());
        refuseTheDamage(scene);
        fileshim::Plan once = plan;
        once.log.clear();
        once.at = 1;
        once.action = QStringLiteral("fail:EIO");
        const ChildReport r = runChild(scene, QStringLiteral("run"), QStringLiteral("failsave:2"), once);
        mendTheCause(scene, Moment::FailedSave);
        EXPECT_FALSE(r.ok);
        const QString told = toldByTheRun(r);
        EXPECT_TRUE(told.contains(warning)) << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("schon ausgewählt"))) << told.toStdString();
        QSet<int> rest;
        QString why;
        ASSERT_TRUE(selectionAsTold(scene.set, told, &rest, &why)) << why.toStdString() << ": " << told.toStdString();
        EXPECT_EQ(rest.size(), 2);
        EXPECT_EQ(ticksOfANewLoad(scene.set, scene.xtf(), scene.open()), rest);
        Users users(scene);
        users.openAndTick();
        expectSelectionOnce(scene.open(), scene.set, all);
    }
    // One I/O error, at each operation in turn.
    plan.action = QStringLiteral("fail:EIO");
    int warned = 0;
    for (int at = 1; at <= operations; ++at) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(scene.restore());
        plan.at = at;
        const ChildReport r = runChild(scene, QStringLiteral("run"), QString(), plan, oneChunk);
        EXPECT_TRUE(r.ok) << r.reason.toStdString();
        const QString told = toldByTheRun(r);
        if (told.contains(warning)) {
            ++warned;
            EXPECT_TRUE(told.contains(platform_errnoText(EIO))) << told.toStdString();
        }
        Users users(scene);
        users.openAndTick();
        EXPECT_TRUE(users.told.isEmpty()) << users.told.join(u'\n').toStdString();
        expectSelectionOnce(scene.open(), scene.set, all);
    }
    EXPECT_GT(warned, 0);
}

} // namespace

namespace {

// The lock files of the target (a file geodatabase's).
QStringList locksOf(const Scene& scene)
{
    return QDir(scene.gdb()).entryList({QStringLiteral("*.ed.lock")}, QDir::Files | QDir::Hidden | QDir::System);
}

const QList<QPair<QString, QString>> kOtherComputer = {
    {QStringLiteral("INSPEX_FAULT_COMPUTER"),
     QStringLiteral("werkhof-pc.stadt.local 0123456789abcdef0123456789abcdef")}};

// A share that stays away from the second save of a run until its program ends (the geodatabase's
// folder; on a database, the user's folder that keeps the run's record): the run cannot take its note,
// so it names no rest as its own but says that the next open tells it. The next open names the rest (on
// another computer, whose user removes the lock of that program as the open advises; on a database, on
// this computer once the share is back), and that user imports it. The run's own user does what its
// lines say: nothing more is told, the selection page ticks nothing, and every inspection is there once.
TEST_P(ImportOnceTargets, AShareThatStaysAwayFromASaveOnLeavesTheRestToTheNextOpenAlone)
{
    Scene scene(GetParam(), 6);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    const QSet<int> all = everyInspection(scene.set);
    fileshim::Plan outage;
    outage.roots = {scene.pg ? scene.config() : scene.gdb()};
    outage.kinds = {QStringLiteral("all")};
    outage.at = 1;
    outage.action = QStringLiteral("fail:EIO:all");
    outage.armed = false;
    const ChildReport run = runChild(scene, QStringLiteral("run"), QStringLiteral("save:2"), outage);
    ASSERT_FALSE(run.killed) << run.raw.toStdString();
    EXPECT_FALSE(run.ok);
    const QString told = toldByTheRun(run);
    EXPECT_TRUE(told.contains(QStringLiteral("sagt das nächste Öffnen der Datenbank"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("auf der Seite \"Aufträge für Import auswählen\" nur diese")))
        << told.toStdString();
    // The next open: on another computer, whose user removes the lock it cannot judge.
    QList<QPair<QString, QString>> elsewhere = scene.pg ? QList<QPair<QString, QString>>() : kOtherComputer;
    elsewhere << QPair<QString, QString>(QStringLiteral("XDG_CONFIG_HOME"),
                                         scene.dir.file(QStringLiteral("other-config")));
    ChildReport opened = runChild(scene, QStringLiteral("open"), QString(), {},
                                  scene.pg ? QList<QPair<QString, QString>>() : elsewhere);
    if (!scene.pg) {
        ASSERT_FALSE(locksOf(scene).isEmpty());
        for (const QString& lock : locksOf(scene))
            ASSERT_TRUE(QFile::remove(scene.gdb() + u'/' + lock));
        opened = runChild(scene, QStringLiteral("open"), QString(), {}, elsewhere);
    }
    QSet<int> rest;
    QString why;
    ASSERT_TRUE(selectionAsTold(scene.set, opened.opened, &rest, &why))
        << why.toStdString() << ": " << opened.opened.toStdString();
    EXPECT_EQ(rest.size(), 4);
    QList<QPair<QString, QString>> importThere = scene.pg ? QList<QPair<QString, QString>>() : elsewhere;
    importThere << QPair<QString, QString>(QStringLiteral("INSPEX_ONCE_SELECTION"), elementsText(rest));
    const ChildReport imported = runChild(scene, QStringLiteral("run"), QString(), {}, importThere);
    EXPECT_TRUE(imported.ok) << imported.reason.toStdString();
    // The run's own user.
    Users users(scene);
    users.follow(told);
    users.openAndTick();
    EXPECT_TRUE(users.told.isEmpty()) << users.told.join(u'\n').toStdString();
    expectSelectionOnce(scene.open(), scene.set, all);
}

// The removal of a run's note that fails once (an I/O error): where the run itself takes its note as
// it tells what it left (its user stopped it), and where the next open takes the note of a killed run
// (on a database, the record: the open tells it only where its removal succeeded, and its list goes only
// after it). The note stays and is told once, by the next open; the run names no rest as its own, and
// that open says it cannot tell the rest now. Doing what is said leaves every inspection once.
TEST_P(ImportOnceTargets, ANoteWhoseRemovalFailsIsToldOnceByTheNextOpen)
{
    Scene scene(GetParam(), 6);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    const QSet<int> all = everyInspection(scene.set);
    ASSERT_TRUE(scene.keep());
    // The removals of the note (not of its temporary file, nor of the list), counted in a run of the
    // moment without a fault: the first is the one that fails.
    const QString note = scene.pg ? QStringLiteral(".edit") : QStringLiteral(".ed.run");
    const auto noteRemoval = [&](const QString& what, const QString& arm, const QList<QPair<QString, QString>>& more) {
        fileshim::Plan count;
        count.roots = scene.roots();
        count.kinds = {QStringLiteral("remove")};
        count.match = {note};
        count.armed = false;
        count.log = scene.dir.file(QStringLiteral("removals.log"));
        QFile::remove(count.log);
        runChild(scene, what, arm, count, more);
        for (const fileshim::Operation& op : fileshim::readLog(count.log))
            if (op.path.endsWith(note))
                return op.number;
        return 0;
    };
    fileshim::Plan plan;
    plan.roots = scene.roots();
    plan.kinds = {QStringLiteral("remove")};
    plan.match = {note};
    plan.action = QStringLiteral("fail:EIO");
    plan.armed = false;
    {
        SCOPED_TRACE("the run's own");
        const QList<QPair<QString, QString>> stop = {
            {QStringLiteral("INSPEX_FAULT_STOP_AT_START"), QStringLiteral("2")}};
        plan.at = noteRemoval(QStringLiteral("run"), QStringLiteral("stop:2"), stop);
        ASSERT_GT(plan.at, 0);
        ASSERT_TRUE(scene.restore());
        const ChildReport run = runChild(scene, QStringLiteral("run"), QStringLiteral("stop:2"), plan, stop);
        ASSERT_FALSE(run.killed) << run.raw.toStdString();
        const QString told = toldByTheRun(run);
        EXPECT_TRUE(told.contains(QStringLiteral("sagt das nächste Öffnen der Datenbank"))) << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("nur diese"))) << told.toStdString();
        Users users(scene);
        users.follow(told);
        users.openAndTick();
        ASSERT_EQ(users.told.size(), 1) << users.told.join(u'\n').toStdString();
        EXPECT_FALSE(users.told.first().startsWith(QStringLiteral("(ticked)")));
        expectSelectionOnce(scene.open(), scene.set, all);
    }
    {
        SCOPED_TRACE("the next open's");
        ASSERT_TRUE(scene.restore());
        killBetweenSaves(scene);
        ASSERT_TRUE(scene.keep());
        plan.at = noteRemoval(QStringLiteral("open"), QStringLiteral("open"), {});
        ASSERT_GT(plan.at, 0);
        ASSERT_TRUE(scene.restore());
        const ChildReport first = runChild(scene, QStringLiteral("open"), QStringLiteral("open"), plan);
        ASSERT_FALSE(first.killed) << first.raw.toStdString();
        EXPECT_FALSE(first.opened.contains(QStringLiteral("Vom Import des Auftrags"))) << first.opened.toStdString();
        EXPECT_TRUE(first.opened.contains(QStringLiteral("lässt sich jetzt nicht sagen")))
            << first.opened.toStdString();
        EXPECT_TRUE(first.opened.contains(platform_errnoText(EIO))) << first.opened.toStdString();
        Users users(scene);
        users.openAndTick();
        ASSERT_EQ(users.told.size(), 1) << users.told.join(u'\n').toStdString();
        EXPECT_FALSE(users.told.first().startsWith(QStringLiteral("(ticked)")));
        expectSelectionOnce(scene.open(), scene.set, all);
    }
}

} // namespace

namespace {

// A geodatabase that another computer edits (its program was cut off in a session) opens here for
// reading only: the open takes no note, so nothing is put at hand here, nor promised; the other
// computer's user keeps the run's items. Once the user here removes that program's lock, as the open
// advises, the next open takes the note and tells it: then the rest is this user's, at hand here.
TEST(ImportOnce, AnOpenThatTakesNoNoteKeepsNothingAtHand)
{
    Scene scene(false, 6);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    QList<QPair<QString, QString>> there = kOtherComputer;
    there << QPair<QString, QString>(QStringLiteral("XDG_CONFIG_HOME"), scene.dir.file(QStringLiteral("other-config")));
    {
        TestChildProcess killed(QStringLiteral("--import-child"),
                                {QStringLiteral("kill"), scene.folder(), QStringLiteral("2")}, false, {}, there);
        EXPECT_TRUE(killed.report().startsWith(QStringLiteral("saved ")));
        EXPECT_TRUE(killed.waitUntilKilled());
    }
    const QMap<QString, QByteArray> atHand = atHandFiles();
    gdb::Status s;
    {
        const gdb::Workspace ws = scene.open(&s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        EXPECT_TRUE(ws.isReadOnly());
        EXPECT_FALSE(ws.readOnlyReason().contains(QStringLiteral("schon ausgewählt")))
            << ws.readOnlyReason().toStdString();
    }
    EXPECT_FALSE(s.message.contains(QStringLiteral("schon ausgewählt"))) << s.message.toStdString();
    EXPECT_EQ(atHandFiles(), atHand);
    EXPECT_TRUE(atHand.isEmpty());
    for (const QString& lock : locksOf(scene))
        ASSERT_TRUE(QFile::remove(scene.gdb() + u'/' + lock));
    {
        const gdb::Workspace ws = scene.open(&s);
        ASSERT_TRUE(ws) << s.message.toStdString();
    }
    EXPECT_TRUE(s.message.contains(QStringLiteral("Vom Import des Auftrags"))) << s.message.toStdString();
    EXPECT_TRUE(s.message.contains(QStringLiteral("schon ausgewählt"))) << s.message.toStdString();
    EXPECT_EQ(atHandFiles().size(), 1);
    // (The run saved its first chunk, the first two inspections.)
    EXPECT_EQ(ticksOfANewLoad(scene.set, scene.xtf(), scene.open()), (QSet<int>{2, 3, 4, 5}));
}

// The rests of two transfers kept at once (two exports of the inspections, both stopped after their first
// save): each load of a transfer ticks its own rest, and neither replaces the other's entry.
TEST(ImportOnce, TheRestsOfTwoTransfersAreKeptApart)
{
    Scene scene(false, 6);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    OtherExport later(scene, QStringLiteral("later"), [](QString t) {
        return t.replace(QStringLiteral("2024-05-17T08:30:00"), QStringLiteral("2025-02-03T07:15:00"));
    });
    ASSERT_TRUE(later.ok);
    const ScopedEnv stop("INSPEX_FAULT_STOP_AT_START", QStringLiteral("2"));
    EXPECT_FALSE(runSeries(scene.open(), scene.set, scene.folder(), {}, QStringLiteral("E-1")).ok);
    EXPECT_FALSE(runSeries(scene.open(), later.set, later.folder, {}, QStringLiteral("E-2")).ok);
    EXPECT_EQ(atHandFiles().size(), 2);
    const QSet<int> rest{2, 3, 4, 5};
    const RestAtHandChoice first = choiceOfANewLoad(scene.set, scene.xtf(), scene.open());
    EXPECT_EQ(first.tick, rest);
    EXPECT_TRUE(first.text.contains(QStringLiteral("vom Import des Auftrags \"E-1\" (Serie Nord)")))
        << first.text.toStdString();
    const RestAtHandChoice second = choiceOfANewLoad(later.set, later.folder + QStringLiteral("/series.xtf"),
                                                     scene.open());
    EXPECT_EQ(second.tick, rest);
    EXPECT_TRUE(second.text.contains(QStringLiteral("vom Import des Auftrags \"E-2\" (Serie Nord)")))
        << second.text.toStdString();
}

// ---- the selection page's choice -------------------------------------------------------------------

// A run's list of the given elements (all of the page's list, one item each) for a transfer digest and
// target.
RestList listOf(const QList<int>& elements, const QString& order, const QString& target = QStringLiteral("/ziel.gdb"))
{
    RestList l;
    l.transferName = QStringLiteral("k.xtf");
    l.transferDigest = QByteArray(64, 'a');
    l.listDigest = QByteArray(64, 'b');
    l.listed = 20;
    l.target = target;
    l.order = order;
    for (const int e : elements)
        l.items.append({e, e, QStringLiteral("H%1").arg(e)});
    return l;
}

QByteArray runOf(const RestList& list)
{
    return restList_digest(restList_format(list));
}

HeldInspections heldIs(const QSet<int>& held)
{
    HeldInspections h;
    h.elements = held;
    return h;
}

// The page ticks, of the rests of two runs kept for the transfer and target, what the target lacks, and
// names each run with how many of its items it ticked; what the target holds leaves the entry, and the
// entry goes with its last item. Another target's rest is not ticked, nor touched. A target that cannot
// be read ticks nothing and says why.
TEST(RestAtHand, ThePageTicksWhatTheTargetLacksOfEachRunAndNamesEach)
{
    TestDir dir;
    const ScopedEnv config("XDG_CONFIG_HOME", dir.path());
    const RestList first = listOf({1, 2, 3, 4}, QStringLiteral("\"A-1\""));
    const RestList second = listOf({4, 5, 6}, QStringLiteral("\"B-2\""));
    const RestList elsewhere = listOf({7, 8}, QStringLiteral("\"C-3\""), QStringLiteral("/anderes.gdb"));
    for (const RestList& l : {first, second, elsewhere})
        ASSERT_TRUE(restAtHand_add(l, runOf(l)).atHand);
    // Put in again by another teller of the same run: nothing to take out later.
    EXPECT_TRUE(restAtHand_add(first, runOf(first)).token.isEmpty());
    const QByteArray transfer(64, 'a');
    const QByteArray list(64, 'b');
    QSet<int> asked;
    RestAtHandChoice c = restAtHand_choose(transfer, list, QStringLiteral("/ziel.gdb"), 20, [&](const QSet<int>& e) {
        asked = e;
        return heldIs({1, 5});
    });
    EXPECT_EQ(asked, (QSet<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(c.tick, (QSet<int>{2, 3, 4, 6}));
    EXPECT_EQ(c.held, 2);
    EXPECT_TRUE(
        c.text.startsWith(QStringLiteral("Die 4 ausgewählten Einträge fehlen noch vom Import des Auftrags \"A-1\" (")))
        << c.text.toStdString();
    EXPECT_TRUE(c.text.contains(QStringLiteral(": 3 Einträge) und vom Import des Auftrags \"B-2\" (")))
        << c.text.toStdString();
    EXPECT_TRUE(c.text.endsWith(QStringLiteral(": 2 Einträge); 2 weitere sind schon in der Datenbank; die Auswahl kann "
                                               "geändert werden.")))
        << c.text.toStdString();
    // What the target held has left the entry: asked again, only the others.
    c = restAtHand_choose(transfer, list, QStringLiteral("/ziel.gdb"), 20, [&](const QSet<int>& e) {
        asked = e;
        return heldIs({});
    });
    EXPECT_EQ(asked, (QSet<int>{2, 3, 4, 6}));
    // Once the target holds them all: nothing ticked, the page says so, and the entry of the target goes.
    c = restAtHand_choose(transfer, list, QStringLiteral("/ziel.gdb"), 20,
                          [&](const QSet<int>& e) { return heldIs(e); });
    EXPECT_TRUE(c.tick.isEmpty());
    EXPECT_EQ(c.text, QStringLiteral("Die 4 Einträge, die vom Import des Auftrags \"A-1\" (%1) und vom Import des "
                                     "Auftrags \"B-2\" (%1) noch fehlten, sind inzwischen in der Datenbank.")
                          .arg(c.text.section(u'(', 1, 1).section(u')', 0, 0)))
        << c.text.toStdString();
    c = restAtHand_choose(transfer, list, QStringLiteral("/ziel.gdb"), 20,
                          [&](const QSet<int>& e) { return heldIs(e); });
    EXPECT_TRUE(c.text.isEmpty());
    // The other target's rest is still there.
    c = restAtHand_choose(transfer, list, QStringLiteral("/anderes.gdb"), 20,
                          [](const QSet<int>&) { return heldIs({}); });
    EXPECT_EQ(c.tick, (QSet<int>{7, 8}));
    // A target that cannot be read: nothing ticked, and why.
    c = restAtHand_choose(transfer, list, QStringLiteral("/anderes.gdb"), 20, [](const QSet<int>&) {
        HeldInspections h;
        h.read = false;
        h.problem = QStringLiteral("Tabelle gesperrt");
        return h;
    });
    EXPECT_TRUE(c.tick.isEmpty());
    EXPECT_TRUE(c.text.contains(QStringLiteral("die Datenbank kann nicht gelesen werden (Tabelle gesperrt)")))
        << c.text.toStdString();
}

// The page reads the entries only from a folder of the user's own (not a link, not one others may
// write), and only up to what the rests of the transfer's inspections can take: a crafted file of many
// megabytes, or one that names an inspection beyond the transfer's, ticks nothing and is read no further.
TEST(RestAtHand, ThePageReadsOnlyTheUsersOwnFolderAndWhatARestCanTake)
{
    TestDir dir;
    const ScopedEnv config("XDG_CONFIG_HOME", dir.path());
    const RestList l = listOf({1, 2}, QStringLiteral("\"A-1\""));
    ASSERT_TRUE(restAtHand_add(l, runOf(l)).atHand);
    const QByteArray transfer(64, 'a');
    const QByteArray list(64, 'b');
    const auto choose = [&](int bound) {
        return restAtHand_choose(transfer, list, QStringLiteral("/ziel.gdb"), bound,
                                 [](const QSet<int>&) { return heldIs({}); });
    };
    EXPECT_EQ(choose(20).tick, (QSet<int>{1, 2}));
    // An index beyond the transfer's inspections: no entry.
    EXPECT_TRUE(choose(2).tick.isEmpty());
    // The folder opened to others, or a link to a folder: not read.
    const QString folder = restAtHand_folder();
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup
                                                  | QFile::ReadGroup | QFile::ExeGroup));
    RestAtHandChoice c = choose(20);
    EXPECT_TRUE(c.tick.isEmpty());
    EXPECT_FALSE(c.problem.isEmpty());
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral("-real")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("-real"), folder));
    c = choose(20);
    EXPECT_TRUE(c.tick.isEmpty());
    EXPECT_FALSE(c.problem.isEmpty());
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral("-real"), folder));
    // A crafted file of 53 MB: larger than any rest of a transfer of 2000 inspections; not read.
    const QString path = folder + u'/' + QString::fromLatin1(transfer) + QStringLiteral(".rest");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray head = "Inspex import rest 2\ntransfer-sha256=" + transfer + "\nlist-sha256=" + list
                        + "\nentry\ntarget=/ziel.gdb\nrun=\norder=x\ntold=x\nelements=";
        f.write(head);
        const QByteArray chunk = QByteArray("0,").repeated(1 << 20);
        for (int i = 0; i < 25; ++i)
            f.write(chunk);
        f.write("1\nend\n");
    }
    ASSERT_GT(QFileInfo(path).size(), 50LL * 1024 * 1024);
    ASSERT_LT(restAtHand_maxBytes(2000), 50LL * 1024 * 1024);
    const qint64 heapBefore = platform_usedMemory();
    c = choose(2000);
    EXPECT_TRUE(c.tick.isEmpty());
    EXPECT_FALSE(c.problem.isEmpty());
    EXPECT_LT(platform_usedMemory() - heapBefore, 8LL * 1024 * 1024);
}

// Two users import the same transfer into one target at the same time. The first run holds the target
// from its start (here it stalls right after it read what the target holds): into a database the second
// run waits for it and then writes none of what the first wrote; a file geodatabase refuses the second
// run while the first holds it, and the user imports again afterwards, which writes nothing twice.
TEST_P(ImportOnceTargets, TwoRunsAtOnceWriteEveryInspectionOnce)
{
    Scene scene(GetParam(), 4);
    ASSERT_TRUE(scene.error.isEmpty()) << scene.error.toStdString();
    const QSet<int> all = everyInspection(scene.set);
    fileshim::Plan stall;
    stall.roots = {scene.config()};
    stall.kinds = {QStringLiteral("all")};
    stall.match = {QStringLiteral("rest")};
    stall.at = 1;
    stall.action = QStringLiteral("stall");
    QList<QPair<QString, QString>> environment = fileshim::environment(stall) + scene.childEnvironment();
    environment << QPair<QString, QString>(QStringLiteral("INSPEX_ONCE_DO"), QStringLiteral("run"));
    TestChildProcess first(QStringLiteral("--once-child"), {scene.folder()}, false, {}, environment);
    const QString stalled = first.report();
    ASSERT_TRUE(stalled.startsWith(QStringLiteral("shim stalled 1 "))) << stalled.toStdString();
    environment = scene.childEnvironment();
    environment << QPair<QString, QString>(QStringLiteral("INSPEX_ONCE_DO"), QStringLiteral("run"));
    TestChildProcess second(QStringLiteral("--once-child"), {scene.folder()}, false, {}, environment);
    if (!scene.pg) {
        const ChildReport refused = reportsOf(second);
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.reason.contains(QStringLiteral("wird von einem anderen Programm bearbeitet")))
            << refused.reason.toStdString();
    }
    // (On a database the second run waits for the first one's lock; had it read what the target holds
    // now, before the first run wrote anything, it would write every inspection a second time.)
    ::kill(pid_t(first.pid()), SIGCONT);
    const ChildReport one = reportsOf(first);
    EXPECT_TRUE(one.ok) << one.reason.toStdString();
    if (scene.pg) {
        const ChildReport two = reportsOf(second);
        EXPECT_TRUE(two.ok) << two.reason.toStdString();
        EXPECT_TRUE(
            two.lines.contains(QStringLiteral("4 der ausgewählten Untersuchungen sind schon in der Datenbank und "
                                              "wurden nicht noch einmal importiert: von \"H0 Straße\" bis \"H3 "
                                              "Straße\" (4 Einträge).")))
            << two.lines.join(u'\n').toStdString();
    } else {
        Users users(scene);
        users.importItems(all);
    }
    expectSelectionOnce(scene.open(), scene.set, all);
    EXPECT_EQ(ordersIn(scene), 1);
}

} // namespace
