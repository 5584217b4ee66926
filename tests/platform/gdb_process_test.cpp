// Geodatabases written by more than one process, and edit sessions of a process that dies: the
// lock file a writer holds, stale locks of ended processes, locks of other machines, the check
// before every save, what a process killed at any step of a session leaves behind, a folder that
// turns read-only before a save, and the playback of the backup of GDAL's own transactions. The
// second processes are this test binary started again (see main.cpp); results are also read with
// GDAL's own ogrinfo.

#include "platform/clock.h"
#include "platform/computer.h"
#include "platform/gdb/gdb.h"
#include "platform/gdb/gdbownership.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "tests/platform/gdbtablefile.h"
#include "tests/platform/platformtest.h"
#include "tests/support/appendingprogram.h"
#include "tests/support/childprocess.h"
#include "tests/support/othercomputer.h"
#include "tests/support/diskfaults.h"
#include "tests/support/sessionfaults.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace gdb;

namespace {

void report(const QString& text)
{
    TestChildProcess::sendReport(text);
}

// Blocks until the test writes a line or closes the input.
void waitForTheTest()
{
    TestChildProcess::waitForTheTest();
}

QString describe(const Status& s)
{
    return QStringLiteral("%1 %2").arg(int(s.code)).arg(s.message);
}

// The step of an edit session at which the child kills itself, and how many of them it passes first.
QByteArray g_killStep;
int g_killAfter = 0;

void killAtStep(const char* step, const QString&)
{
    if (g_killStep == step && --g_killAfter == 0)
        std::raise(SIGKILL);
}

// The same for a pause: the child reports "paused" and waits for the test there. With a suffix, only
// the steps of files whose names end so are counted.
QString g_pauseSuffix;

void pauseAtStep(const char* step, const QString& file)
{
    if (g_killStep == step && file.endsWith(g_pauseSuffix) && --g_killAfter == 0) {
        report(QStringLiteral("paused"));
        waitForTheTest();
    }
}

// A kill at the n-th change on the disk once every file of a save is written (the save's end); at the
// end of the save itself when n is 0.
int g_killAtEnd = -1;
bool g_saveWritten = false;

void killAtTheEnd(const FileOperation&)
{
    if (g_saveWritten && g_killAtEnd > 0 && --g_killAtEnd == 0)
        std::raise(SIGKILL);
}

void noteTheEnd(const char* step, const QString&)
{
    if (std::strcmp(step, "written") == 0)
        g_saveWritten = true;
    if (std::strcmp(step, "saved") == 0 && g_killAtEnd == 0)
        std::raise(SIGKILL);
}

// A pause in the forcing of the geodatabase folder that follows the n-th rename of the run's note into
// its place once every file of the save is written (the note the end of the save writes, before the
// session folder goes): the child reports "paused" and waits for the test there.
bool g_noteRenamed = false;

void pauseAtTheNotesForcing(const FileOperation& op)
{
    if (!g_saveWritten)
        return;
    if (op.kind == FileOperation::Kind::Rename && op.target.endsWith(QLatin1String(".ed.run"))) {
        g_noteRenamed = true;
    } else if (op.kind == FileOperation::Kind::Sync && g_noteRenamed) {
        g_noteRenamed = false;
        if (--g_killAfter == 0) {
            report(QStringLiteral("paused"));
            waitForTheTest();
        }
    }
}

// A pause while the session folder holds nothing to complete or drop: "emptystart" once the folder of
// the n-th session is made (before its first file), "emptyend" once the commit record of the n-th save is
// removed (only the file that names its run is left, before the folder goes).
void pauseWhileTheSessionFolderIsEmpty(const FileOperation& op)
{
    const bool here = g_killStep == "emptystart" ? op.kind == FileOperation::Kind::MakeFolder
                                                       && op.path.endsWith(QLatin1String("/.ogrtransaction_backup"))
                                                 : op.kind == FileOperation::Kind::Remove
                                                       && op.path.endsWith(QLatin1String("/edit-session.commit"));
    if (here && --g_killAfter == 0) {
        report(QStringLiteral("paused"));
        waitForTheTest();
    }
}

// Reports that an open waits for the save of another program.
void reportWaiting(const char* step, const QString&)
{
    if (std::strcmp(step, "waiting") == 0)
        report(QStringLiteral("waiting"));
}

// A session that changes order 1 to "overwritten" and stores orders "lost-<i>" and a link for every
// other one.
Status changeInASession(Workspace& ws, const Table& orders, const Table& links, int rows)
{
    Status s = ws.startEditing();
    Row first = orders.getRow(1);
    if (s.ok())
        s = first.setText(orders.findField("nummer"), QStringLiteral("overwritten"));
    if (s.ok())
        s = first.store();
    for (int i = 0; i < rows && s.ok(); ++i) {
        QString gid;
        s = storeOrder(orders, QStringLiteral("lost-%1").arg(i), &gid);
        if (s.ok() && i % 2 == 0) {
            Row link = links.createRow(&s);
            if (link)
                s = link.setText(links.findField("order_ref"), gid);
            if (s.ok())
                s = link.store();
        }
    }
    return s;
}

// This computer under another name (renamed since its program began), as lock files tell computers
// apart: its machine id, boot and processes are this computer's.
class RenamedComputer : public Computer {
public:
    explicit RenamedComputer(QString name) : m_name(std::move(name)) { }
    QString name() const override { return m_name; }
    QString machineId() const override { return platform_realComputer().machineId(); }
    QString bootId() const override { return platform_realComputer().bootId(); }
    bool processRuns(qint64 pid) const override { return platform_realComputer().processRuns(pid); }
    qint64 processStartTicks(qint64 pid) const override { return platform_realComputer().processStartTicks(pid); }

private:
    QString m_name;
};

// The trace lines of level 1 (what the layer tells of a failure), kept for a report.
QStringList g_traced;

void keepTrace(const QString&, int level, const QString& text)
{
    if (level <= 1)
        g_traced << text;
}

// The child's commands (see gdbChildMain); each returns the child's exit code.
int childCrash(Workspace& ws, const Table& orders, const Table& links, int rows)
{
    Status s = saveFiveOrders(ws, orders);
    if (!s.ok()) {
        report(QStringLiteral("error ") + describe(s));
        return 1;
    }
    report(QStringLiteral("saved"));
    s = changeInASession(ws, orders, links, rows);
    if (!s.ok()) {
        report(QStringLiteral("error ") + describe(s));
        return 1;
    }
    report(QStringLiteral("stored"));
    waitForTheTest();
    return 0;
}

int childKillAt(Workspace& ws, const Table& orders, const Table& links, const QString& step, int n,
                EditSessionStepHook hook = &killAtStep)
{
    Status s = saveFiveOrders(ws, orders);
    if (s.ok()) {
        g_killStep = step.toLatin1();
        g_killAfter = n;
        setEditSessionStepHook(hook);
        s = changeInASession(ws, orders, links, 50);
    }
    if (s.ok())
        s = ws.stopEditing(true);
    report(s.ok() ? QStringLiteral("done") : QStringLiteral("error ") + describe(s));
    return s.ok() ? 0 : 1;
}

// Saves five orders; then, with the note "Stand vor dem Speichern", stores 50 orders and 25 links in a
// session, sets the note "Stand nach dem Speichern" and saves, stopping at the n-th <step> of that save
// (of a file ending in suffix). The child reports "paused" there and waits; then reports what the save
// came to ("saved", else "error <code> <message>"), and what a save of five more orders came to after
// it ("then saved", else "then <code> <message>"), and of five more after that ("again ..."). With
// failPut, the second file that the save puts in place fails once. The step "noteforced" is no step of
// the session: the pause is in the n-th forcing of the folder after the run's note took its place in the
// end of the save (see pauseAtTheNotesForcing); nor are "emptystart" and "emptyend", pauses while the
// session folder is empty (see pauseWhileTheSessionFolderIsEmpty).
int childHold(Workspace& ws, const Table& orders, const Table& links, const QString& step, int n, const QString& suffix,
              bool failPut)
{
    Status s = saveFiveOrders(ws, orders);
    SessionFaults faults;
    faults.failPut = failPut ? 2 : 0;
    const SessionFaultsInstalled installed(faults);
    if (s.ok()) {
        g_killStep = step.toLatin1();
        g_killAfter = n;
        g_pauseSuffix = suffix;
        if (step == QLatin1String("noteforced")) {
            setEditSessionStepHook(&noteTheEnd);
            setFileOperationHook(&pauseAtTheNotesForcing);
        } else if (step == QLatin1String("emptystart") || step == QLatin1String("emptyend")) {
            setFileOperationHook(&pauseWhileTheSessionFolderIsEmpty);
        } else {
            setEditSessionStepHook(&pauseAtStep);
        }
        ws.setEditNote(QStringLiteral("Stand vor dem Speichern"));
        s = changeInASession(ws, orders, links, 50);
        ws.setEditNote(QStringLiteral("Stand nach dem Speichern"));
    }
    if (s.ok())
        s = ws.stopEditing(true);
    report(s.ok() ? QStringLiteral("saved") : QStringLiteral("error ") + describe(s));
    setEditSessionStepHook(nullptr);
    setFileOperationHook(nullptr);
    s = saveFiveOrders(ws, orders);
    report(s.ok() ? QStringLiteral("then saved") : QStringLiteral("then ") + describe(s));
    // And once more: a program that was refused stays refused.
    s = saveFiveOrders(ws, orders);
    report(s.ok() ? QStringLiteral("again saved") : QStringLiteral("again ") + describe(s));
    return 0;
}

// As childHold without a pause, but killed at the n-th change on the disk once the save has written its
// files (0: when the save has ended); "done" when the save ends first.
int childKillAtTheEnd(Workspace& ws, const Table& orders, const Table& links, int n)
{
    Status s = saveFiveOrders(ws, orders);
    if (s.ok()) {
        ws.setEditNote(QStringLiteral("Stand vor dem Speichern"));
        s = changeInASession(ws, orders, links, 50);
        ws.setEditNote(QStringLiteral("Stand nach dem Speichern"));
    }
    g_killAtEnd = n;
    setEditSessionStepHook(&noteTheEnd);
    setFileOperationHook(&killAtTheEnd);
    report(QStringLiteral("saving"));
    if (s.ok())
        s = ws.stopEditing(true);
    setFileOperationHook(nullptr);
    report(s.ok() ? QStringLiteral("done") : QStringLiteral("error ") + describe(s));
    return s.ok() ? 0 : 1;
}

int childReadOnlySave(Workspace& ws, const Table& orders, const Table& links)
{
    Status s = saveFiveOrders(ws, orders);
    if (s.ok())
        s = changeInASession(ws, orders, links, 20);
    if (!s.ok()) {
        report(QStringLiteral("error ") + describe(s));
        return 1;
    }
    report(QStringLiteral("stored"));
    waitForTheTest();
    s = ws.stopEditing(true);
    if (s.ok()) {
        report(QStringLiteral("saved"));
        return 0;
    }
    report(QStringLiteral("refused ") + describe(s));
    s = ws.stopEditing(false);
    report(QStringLiteral("discarded %1").arg(int(s.code)));
    return 0;
}

// Leaves a save pending: its second table cannot be put in place nor its first put back, so the save
// stays to be completed by the close or the next open; then waits for the test. Unless close is set,
// it waits to be killed; with close, when told, its share works again and it closes the geodatabase,
// reporting "closed" and what its close told (the trace lines of failures, joined).
int childPending(const QString& gdb, bool close)
{
    {
        const SessionFaultsInstalled installed;
        Status s;
        Workspace ws = Workspace::open(gdb, &s);
        if (!ws) {
            report(QStringLiteral("error open ") + s.message);
            return 1;
        }
        const Table orders = ws.openTable("orders");
        const Table links = ws.openTable("links");
        s = saveFiveOrders(ws, orders);
        if (s.ok())
            s = changeInASession(ws, orders, links, 50);
        if (!s.ok()) {
            report(QStringLiteral("error ") + describe(s));
            return 1;
        }
        g_sessionFaults.failPut = 2;
        g_sessionFaults.putFailsAlways = true;
        g_sessionFaults.restoreFails = true;
        g_sessionFaults.puts = 0;
        s = ws.stopEditing(true);
        report(s.code == StatusCode::SavedPending ? QStringLiteral("pending") : QStringLiteral("error ") + describe(s));
        waitForTheTest();
        if (!close)
            return 0;
        g_sessionFaults = SessionFaults();
        setTraceHook(&keepTrace);
    }
    setTraceHook(nullptr);
    report(QStringLiteral("closed"));
    report(g_traced.join(u'\n'));
    return 0;
}

int childEdit(Workspace& ws, const Table& orders)
{
    report(QStringLiteral("ready"));
    waitForTheTest();
    Status s = ws.startEditing();
    if (!s.ok()) {
        report(QStringLiteral("refused ") + describe(s));
        return 0;
    }
    s = storeOrder(orders, QStringLiteral("by %1").arg(platform_processId()));
    // (Reported once the order is in the session: what the session wrote stays as it is until it saves.)
    report(QStringLiteral("editing"));
    waitForTheTest();
    if (s.ok())
        s = ws.stopEditing(true);
    report(s.ok() ? QStringLiteral("saved") : QStringLiteral("error ") + describe(s));
    return s.ok() ? 0 : 1;
}

} // namespace

// The second process.
//   crash <gdb> <rows>: saves a session of five orders ("saved-1" to "saved-5"), then starts a
//     session, changes order 1 and stores <rows> orders and half as many links, reports "stored"
//     and waits to be killed.
//   killat <gdb> <step> <n>: as crash with 50 rows, then saves the session; it kills itself at the
//     n-th step of that name of the second session (see setEditSessionStepHook), else reports
//     "done".
//   pauseat <gdb> <step> <n>: as killat, but reports "paused" at that step and waits for the test
//     before it goes on.
//   lockonly <gdb>: stores one order outside a session (which takes the edit lock), reports
//     "stored" and waits to be killed.
//   readonlysave <gdb>: saves five orders, then stores 20 in a session, reports "stored" and waits
//     (meanwhile the test takes write permission away); then saves and reports "saved" or
//     "refused <code> <message>", discarding the session then (reporting "discarded <code>").
//   open <gdb> [<ms>]: reports "opened <read-only 0|1> <rows of orders>", the open's message and why
//     the workspace cannot be written ('' when it can); "error open <message>" when it does not open.
//     With <ms>, the open waits at most that long for the save of another program, and reports
//     "waiting" when it begins to wait.
//   open <gdb> <ms> save: as open with <ms>; then waits for the test, saves five orders in a session
//     and reports "saved" (or "error <code> <message>").
//   edit <gdb>: reports "ready", waits for the go, starts an edit session, stores one order
//     "by <pid>" and reports "editing" (or "refused <code> <message>"), and saves when told,
//     reporting "saved".
//   pending <gdb>: saves five orders, then stores 50 orders and 25 links in a session whose save ends
//     pending (it could put one table in place and not the other, nor put the first back), reports
//     "pending" and waits to be killed.
//   pendingclose <gdb>: as pending, but when told, its share works again and it closes the
//     geodatabase; then reports "closed" and what the close traced of failures.
//   hold <gdb> <step> <n> [<suffix>]: see childHold; holdrestore <gdb>: the same, its save failing at
//     its second file and holding before it puts back the first.
//   killend <gdb> <n>: see childKillAtTheEnd.
// Each command may follow "on <name> <machine id>": the child runs as if on another computer of that
// name and machine id (see RemoteComputer); or "renamed <name>": as if this computer had that name
// (see RenamedComputer).
int gdbChildMain(const QStringList& arguments)
{
    QStringList args = arguments;
    static std::unique_ptr<Computer> computer;
    if (args.size() > 3 && args[0] == QLatin1String("on")) {
        computer = std::make_unique<RemoteComputer>(args[1], args[2]);
        platform_setComputer(computer.get());
        args = args.mid(3);
    } else if (args.size() > 2 && args[0] == QLatin1String("renamed")) {
        computer = std::make_unique<RenamedComputer>(args[1]);
        platform_setComputer(computer.get());
        args = args.mid(2);
    }
    if (args.size() == 2 && (args[0] == QLatin1String("pending") || args[0] == QLatin1String("pendingclose")))
        return childPending(args[1], args[0] == QLatin1String("pendingclose"));
    if (args.size() < 2) {
        report(QStringLiteral("error arguments"));
        return 2;
    }
    if (args[0] == QLatin1String("open") && args.size() >= 3) {
        setSaveWaitLimit(args[2].toInt());
        setEditSessionStepHook(&reportWaiting);
    }
    Status s;
    Workspace ws = Workspace::open(args[1], &s);
    if (!ws) {
        report(QStringLiteral("error open ") + s.message);
        return 1;
    }
    const Table orders = ws.openTable("orders");
    const Table links = ws.openTable("links");
    if (args[0] == QLatin1String("crash") && args.size() == 3)
        return childCrash(ws, orders, links, args[2].toInt());
    if (args[0] == QLatin1String("killat") && args.size() == 4)
        return childKillAt(ws, orders, links, args[2], args[3].toInt());
    if (args[0] == QLatin1String("pauseat") && args.size() == 4)
        return childKillAt(ws, orders, links, args[2], args[3].toInt(), &pauseAtStep);
    if (args[0] == QLatin1String("hold") && (args.size() == 4 || args.size() == 5))
        return childHold(ws, orders, links, args[2], args[3].toInt(), args.value(4), false);
    if (args[0] == QLatin1String("holdrestore"))
        return childHold(ws, orders, links, QStringLiteral("restoring"), 1, QString(), true);
    if (args[0] == QLatin1String("killend") && args.size() == 3)
        return childKillAtTheEnd(ws, orders, links, args[2].toInt());
    if (args[0] == QLatin1String("lockonly")) {
        s = storeOrder(orders, QStringLiteral("alone"));
        report(s.ok() ? QStringLiteral("stored") : QStringLiteral("error ") + describe(s));
        waitForTheTest();
        return 0;
    }
    if (args[0] == QLatin1String("readonlysave"))
        return childReadOnlySave(ws, orders, links);
    if (args[0] == QLatin1String("edit"))
        return childEdit(ws, orders);
    if (args[0] == QLatin1String("open")) {
        report(QStringLiteral("opened %1 %2").arg(int(ws.isReadOnly())).arg(orders.rowCount()));
        report(s.message);
        report(ws.readOnlyReason());
        if (args.size() == 4 && args[3] == QLatin1String("save")) {
            waitForTheTest();
            s = saveFiveOrders(ws, orders);
            report(s.ok() ? QStringLiteral("saved") : QStringLiteral("error ") + describe(s));
        }
        return 0;
    }
    report(QStringLiteral("error arguments"));
    return 2;
}

namespace {

// The host name as lock files carry it.
QString lockHost()
{
    return platform_hostName().section(u'.', 0, 0);
}

// A process id of this machine whose process has ended.
qint64 endedProcessId()
{
    QProcess p;
    p.start(QStringLiteral("/bin/true"), QStringList());
    EXPECT_TRUE(p.waitForStarted());
    const qint64 pid = p.processId();
    EXPECT_TRUE(p.waitForFinished());
    return pid;
}

// The facts that a lock of a process of this computer holds.
LockFacts factsOf(qint64 pid)
{
    LockFacts f;
    EXPECT_TRUE(lockFacts_ofProcess(pid, &f)) << pid;
    return f;
}

// This computer as it is, but without a machine id.
class ComputerWithoutMachineId : public Computer {
public:
    QString name() const override { return platform_realComputer().name(); }
    QString machineId() const override { return QString(); }
    QString bootId() const override { return platform_realComputer().bootId(); }
    bool processRuns(qint64 pid) const override { return platform_realComputer().processRuns(pid); }
    qint64 processStartTicks(qint64 pid) const override { return platform_realComputer().processStartTicks(pid); }
};

// A computer installed for the life of the object.
struct ComputerInstalled {
    explicit ComputerInstalled(const Computer* computer) { platform_setComputer(computer); }
    ~ComputerInstalled() { platform_setComputer(nullptr); }
    ComputerInstalled(const ComputerInstalled&) = delete;
    ComputerInstalled& operator=(const ComputerInstalled&) = delete;
};

class ChildProcess : public TestChildProcess {
public:
    explicit ChildProcess(const QStringList& args, bool unprivileged = false, const QStringList& starter = {})
        : TestChildProcess(QStringLiteral("--gdb-child"), args, unprivileged, starter)
    {
    }
};

// The feature count ogrinfo reports for a layer; -1 when it reports none or any error.
qint64 ogrFeatureCount(const QString& gdb, const QString& layer, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-so"), gdb, layer});
    if (!p.waitForFinished(60000))
        return -1;
    const QString text = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = text;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Feature Count: (\\d+)")).match(text);
    if (p.exitCode() != 0 || text.contains(QLatin1String("ERROR")) || !m.hasMatch())
        return -1;
    return m.captured(1).toLongLong();
}

// The rows of a layer as GDAL's ogrinfo reads them, one entry a row: its id and its values as ogrinfo
// lists them; with a last entry of ogrinfo's output where it fails or reports an error.
QStringList ogrRows(const QString& gdb, const QString& layer)
{
    int exit = -1;
    const QString text = runGdalTool(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-al"),
                                                                   QStringLiteral("-q"), gdb, layer},
                                     &exit);
    QStringList rows;
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(QLatin1String("OGRFeature(")))
            rows << line.mid(line.indexOf(u':') + 1);
        else if (!rows.isEmpty() && line.contains(QLatin1String(" = ")))
            rows.last() += u' ' + line.trimmed();
    }
    if (exit != 0 || text.contains(QLatin1String("ERROR")))
        rows << QStringLiteral("ogrinfo failed (%1): %2").arg(exit).arg(text);
    return rows;
}

// The rows of one reading that the other lacks: "- <row>" of the first, "+ <row>" of the second.
QStringList rowDifferences(const QStringList& first, const QStringList& second)
{
    QStringList r;
    for (const QString& row : first)
        if (!second.contains(row))
            r << QStringLiteral("- ") + row;
    for (const QString& row : second)
        if (!first.contains(row))
            r << QStringLiteral("+ ") + row;
    return r;
}

QStringList lockFiles(const QString& gdb)
{
    return QDir(gdb).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList orderNumbers(const Table& orders)
{
    QStringList r;
    Cursor c = orders.search();
    while (Row row = c.next())
        r << row.valueText(orders.findField("nummer"));
    return r;
}

// Every entry below a folder with its content (files), link target (links) or nothing (folders).
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> r;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi(p);
        const QString key = p.mid(folder.size());
        if (fi.isSymLink())
            r.insert(key, "link " + fi.symLinkTarget().toUtf8());
        else if (fi.isDir())
            r.insert(key, "folder");
        else
            r.insert(key, readFileBytes(p));
    }
    return r;
}

// The entries that two snapshots do not hold alike.
QStringList differences(const QMap<QString, QByteArray>& a, const QMap<QString, QByteArray>& b)
{
    QStringList r;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it)
        if (!b.contains(it.key()) || b.value(it.key()) != it.value())
            r << it.key();
    for (auto it = b.constBegin(); it != b.constEnd(); ++it)
        if (!a.contains(it.key()))
            r << it.key();
    return r;
}

// The next open of a geodatabase completes the save a program left (of five orders, then 50 orders and
// 25 links), opens for writing, and GDAL reads the save; with thenFiveMore, that open saves five orders
// of its own after it (61).
void expectTheNextOpenCompletesTheSave(const QString& gdb, bool thenFiveMore = false)
{
    {
        Status s;
        Workspace ws = Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        ASSERT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
        EXPECT_TRUE(s.message.contains("vervollständigt")) << s.message.toStdString();
        const Table orders = ws.openTable("orders");
        EXPECT_EQ(orders.rowCount(), 56);
        if (thenFiveMore) {
            ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
        }
    }
    QString output;
    EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), thenFiveMore ? 61 : 56) << output.toStdString();
    EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), 25) << output.toStdString();
}

class GdbProcesses : public testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("shared.gdb");
        ASSERT_TRUE(fixtureBuilt(path, QString::fromLatin1(kOrdersSchema)));
        backup = path + "/.ogrtransaction_backup";
    }

    // The table files of orders, by the catalog order of the fixture (the first table after the
    // system tables).
    QStringList ordersFiles() const
    {
        const QStringList all = QDir(path).entryList(QDir::Files, QDir::Name);
        QString stem;
        for (const QString& f : all)
            if (f.endsWith(".gdbtable") && f.left(9) > "a00000008" && (stem.isEmpty() || f.left(9) < stem))
                stem = f.left(9);
        QStringList r;
        for (const QString& f : all)
            if (f.section(u'.', 0, 0) == stem && f.count(u'.') == 1)
                r << f;
        return r;
    }

    void removeBackup() const
    {
        const QFileInfo fi(backup);
        if (fi.isDir() && !fi.isSymLink())
            QDir(backup).removeRecursively();
        else
            QFile::remove(backup);
    }

    // Where the unprivileged user's children may reach it.
    TestDir dir{testfaults::unprivilegedTempPath()};
    QString path;
    QString backup;
};

TEST_F(GdbProcesses, undoesTheSessionOfAKilledProcessWhenTheGeodatabaseIsOpenedAgain)
{
    {
        ChildProcess child({"crash", path, "3000"});
        ASSERT_EQ(child.report(), "saved");
        ASSERT_EQ(child.report(), "stored");
        child.kill();
    }
    // The process died inside its session: the session folder and its lock file are left behind.
    ASSERT_TRUE(QFileInfo(backup).isDir());
    EXPECT_EQ(lockFiles(path).size(), 1);
    // GDAL's own tools read the tables as last saved, before this program opens them again: the
    // session never wrote them.
    EXPECT_EQ(ogrFeatureCount(path, "orders"), 6);
    EXPECT_EQ(ogrFeatureCount(path, "links"), 0);

    Status s;
    {
        Workspace ws = Workspace::open(path, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        EXPECT_TRUE(s.ok());
        // The caller gets a message to show: what happened, and which tables the session had written.
        EXPECT_TRUE(s.message.contains("die nicht gespeichert wurde")) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains("orders")) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains("links")) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains("was vorher gespeichert wurde, bleibt erhalten")) << s.message.toStdString();
        EXPECT_FALSE(ws.isReadOnly());
        EXPECT_FALSE(QFileInfo::exists(backup));

        const Table orders = ws.openTable("orders");
        const Table links = ws.openTable("links");
        ASSERT_TRUE(orders && links);
        EXPECT_EQ(orderNumbers(orders),
                  (QStringList{"existing", "saved-1", "saved-2", "saved-3", "saved-4", "saved-5"}));
        EXPECT_EQ(links.rowCount(), 0);

        // The lock of the killed process does not stand in the way of the next session.
        ASSERT_TRUE(ws.startEditing().ok());
        ASSERT_TRUE(storeOrder(orders, "after").ok());
        ASSERT_TRUE(ws.stopEditing(true).ok());
    }
    EXPECT_EQ(lockFiles(path), QStringList());
    QString output;
    EXPECT_EQ(ogrFeatureCount(path, "orders", &output), 7) << output.toStdString();
    EXPECT_EQ(ogrFeatureCount(path, "links", &output), 0) << output.toStdString();
}

TEST_F(GdbProcesses, letsExactlyOneOfTwoRacingProcessesEdit)
{
    const QString host = lockHost();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ChildProcess a({"edit", path});
        ChildProcess b({"edit", path});
        ASSERT_EQ(a.report(), "ready");
        ASSERT_EQ(b.report(), "ready");
        a.tell();
        b.tell();
        const QString ra = a.report();
        const QString rb = b.report();
        ASSERT_TRUE((ra == "editing") != (rb == "editing")) << ra.toStdString() << " / " << rb.toStdString();
        ChildProcess& winner = ra == "editing" ? a : b;
        const QString refused = ra == "editing" ? rb : ra;
        // The other one is told clearly, with the lock file of the one that edits.
        EXPECT_TRUE(refused.startsWith(QStringLiteral("refused %1 ").arg(int(StatusCode::Locked)))) << refused.toStdString();
        EXPECT_TRUE(refused.contains(QStringLiteral("_gdb.%1.%2.").arg(host).arg(winner.pid()))) << refused.toStdString();
        winner.tell();
        EXPECT_EQ(winner.report(), "saved");
        EXPECT_EQ(a.waitForExit(), 0);
        EXPECT_EQ(b.waitForExit(), 0);
        EXPECT_EQ(lockFiles(path), QStringList());
        QString output;
        EXPECT_EQ(ogrFeatureCount(path, "orders", &output), 1 + round) << output.toStdString();
    }
}

// A process killed at any step of a save leaves a geodatabase that opens without a hand: before
// the commit record is written the session is dropped, after it the save is completed. Before this
// program opens it again, GDAL's own tools read every table without error, as last saved or (once
// the save has written it) with the save.
TEST_F(GdbProcesses, leavesATargetThatOpensWithoutAHandWhereverAKillEndsASave)
{
    // before: what GDAL reads before this program opens the geodatabase again (the last complete
    // save); -1 while the save writes the tables: each table as last saved or with the save.
    const struct {
        const char* step;
        int n;
        bool saved;
        int before;
    } cases[] = {
        {"copy", 1, false, 6},         // halfway through copying the first file of the session
        {"staged", 2, false, 6},
        {"committing", 1, true, 6},    // the commit record is written, nothing is in place yet
        {"renamed", 1, true, -1},
        {"renamed", 3, true, -1},
        {"saved", 1, true, 56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.n));
        const QString gdb = dir.file(QStringLiteral("kill-%1-%2.gdb").arg(QLatin1String(c.step)).arg(c.n));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        {
            ChildProcess child({"killat", gdb, QLatin1String(c.step), QString::number(c.n)});
            ASSERT_TRUE(child.waitUntilKilled()) << child.report().toStdString();
        }
        const qint64 orders = c.saved ? 56 : 6;
        const qint64 links = c.saved ? 25 : 0;
        QString output;
        if (c.before >= 0) {
            EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), c.before) << output.toStdString();
            EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), c.before == 6 ? 0 : 25) << output.toStdString();
        } else {
            const qint64 o = ogrFeatureCount(gdb, "orders", &output);
            EXPECT_TRUE(o == 6 || o == 56) << output.toStdString();
            const qint64 l = ogrFeatureCount(gdb, "links", &output);
            EXPECT_TRUE(l == 0 || l == 25) << output.toStdString();
        }
        {
            Status s;
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_TRUE(s.ok());
            EXPECT_FALSE(ws.isReadOnly());
            if (c.saved && QLatin1String(c.step) != QLatin1String("saved")) {
                EXPECT_TRUE(s.message.contains("vervollständigt")) << s.message.toStdString();
            }
            if (!c.saved) {
                // Nothing of the session reached the tables: it was dropped, nothing was reset.
                EXPECT_TRUE(s.message.contains("die nicht gespeichert wurde")) << s.message.toStdString();
                EXPECT_TRUE(s.message.contains("verworfen")) << s.message.toStdString();
                EXPECT_FALSE(s.message.contains("zurückgesetzt")) << s.message.toStdString();
            }
            const Table o = ws.openTable("orders");
            const Table l = ws.openTable("links");
            ASSERT_TRUE(o && l);
            EXPECT_EQ(o.rowCount(), orders);
            EXPECT_EQ(l.rowCount(), links);
            EXPECT_EQ(orderNumbers(o).value(0), c.saved ? "overwritten" : "existing");
            // The next session works as ever.
            ASSERT_TRUE(ws.startEditing().ok());
            ASSERT_TRUE(storeOrder(o, "next").ok());
            ASSERT_TRUE(ws.stopEditing(true).ok());
        }
        EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
        EXPECT_EQ(lockFiles(gdb), QStringList());
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), orders + 1) << output.toStdString();
        EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), links) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

// Another process of this program that opens the geodatabase while a save writes the tables waits
// for the save to end and then reads every table as saved; one whose wait reaches its limit opens the
// geodatabase for reading only, with a message that says whose save it waited for.
TEST_F(GdbProcesses, anOpenWaitsForTheSaveOfAnotherProcessAndNeverReadsATableHalfSaved)
{
    const struct {
        const char* what;
        const char* limit; // ms
        bool waitsItOut;
    } cases[] = {{"waiting to the end", "600000", true}, {"waiting longer than the limit", "200", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("wait-%1.gdb").arg(int(c.waitsItOut)));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        // The saver has written the first file of the orders table.
        ChildProcess saver({"pauseat", gdb, "renamed", "1"});
        ASSERT_EQ(saver.report(), "paused");
        ChildProcess reader({"open", gdb, QLatin1String(c.limit)});
        if (c.waitsItOut) {
            EXPECT_EQ(reader.report(), "waiting");
            saver.tell();
            EXPECT_EQ(saver.report(), "done");
            const QString opened = reader.report();
            EXPECT_TRUE(opened.startsWith("opened ") && opened.endsWith(" 56")) << opened.toStdString();
        } else {
            EXPECT_EQ(reader.report(), "waiting");
            const QString opened = reader.report();
            EXPECT_TRUE(opened.startsWith("opened 1 ")) << opened.toStdString();
            reader.report();
            const QString reason = reader.report();
            EXPECT_TRUE(reason.contains(QStringLiteral("wurde auf diesem Computer (\"%1\") vom Prozess %2 geschrieben "
                                                       "(Sperrdatei \"_gdb.%3.%2.")
                                            .arg(platform_hostName())
                                            .arg(saver.pid())
                                            .arg(lockHost())))
                << reason.toStdString();
            EXPECT_TRUE(reason.contains("ist nicht beendet (nach 0,2 Sekunden Warten)")) << reason.toStdString();
            EXPECT_TRUE(reason.contains("nur zum Lesen")) << reason.toStdString();
            saver.tell();
            EXPECT_EQ(saver.report(), "done");
        }
        EXPECT_EQ(saver.waitForExit(), 0);
        reader.waitForExit();
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 56) << output.toStdString();
    }
}

// A save under way is never taken for ended by what its lock file's time stamp or name say: not where
// the file server's clock, which stamps the lock, is a minute behind this computer's (the lock then
// seems older than its process), nor where the saver runs on another computer whose name has the same
// first label as this one's (the lock names the first label only, and no process of its id runs
// here). The second program waits for the save to end and then saves its own rows after it; the tables
// hold the rows of both, for GDAL's tools too.
TEST_F(GdbProcesses, aLiveSaveIsWaitedForWhateverItsLocksTimeStampAndTheFirstLabelOfItsComputersName)
{
    const struct {
        const char* what;
        QStringList saverOn;  // the computer of the saver and of the second program ("on" arguments)
        QStringList openerOn;
        int lockAge;          // seconds that the server's clock gives the lock before now
    } cases[] = {
        {"the file server's clock a minute behind", {}, {}, 60},
        {"two computers whose names share the first label",
         {"on", "ws1.abt-a.local", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
         {"on", "ws1.abt-b.local", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("live-%1.gdb").arg(int(&c - cases)));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        // The saver has written the first file of the orders table.
        ChildProcess saver(c.saverOn + QStringList{"pauseat", gdb, "renamed", "1"});
        ASSERT_EQ(saver.report(), "paused");
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        if (c.lockAge > 0) {
            QFile lock(gdb + u'/' + locks[0]);
            ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
            ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-c.lockAge),
                                         QFileDevice::FileModificationTime));
        }
        ChildProcess opener(c.openerOn + QStringList{"open", gdb, "600000", "save"});
        const QString first = opener.report();
        EXPECT_EQ(first, "waiting");
        QString opened = first;
        if (first == "waiting") {
            saver.tell();
            EXPECT_EQ(saver.report(), "done");
            EXPECT_EQ(saver.waitForExit(), 0);
            opened = opener.report();
        }
        opener.report();
        const QString reason = opener.report();
        opener.tell();
        if (first == "waiting" && opened == "opened 1 56") {
            // The save the open waited for had ended, but its program had not yet let go of the
            // geodatabase when the open looked: the open is read-only, as it is beside a program that
            // edits. Once that program has ended, the next open writes.
            EXPECT_TRUE(reason.contains(locks[0])) << reason.toStdString();
            EXPECT_TRUE(opener.report().startsWith("error ")) << "a read-only open saves nothing";
            opener.waitForExit();
            ChildProcess next(c.openerOn + QStringList{"open", gdb, "600000", "save"});
            opened = next.report();
            next.report();
            next.report();
            next.tell();
            EXPECT_EQ(next.report(), "saved");
            EXPECT_EQ(next.waitForExit(), 0);
        } else {
            EXPECT_EQ(opener.report(), "saved");
            EXPECT_EQ(opener.waitForExit(), 0);
        }
        EXPECT_EQ(opened, "opened 0 56");
        if (first != "waiting") {
            // The saver goes on with its save, under the lock that was taken from it.
            saver.tell();
            saver.report();
            saver.waitForExit();
        }
        EXPECT_EQ(lockFiles(gdb), QStringList());
        EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 61) << output.toStdString();
        EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), 25) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
        Workspace ws = Workspace::open(gdb);
        const QStringList numbers = orderNumbers(ws.openTable("orders"));
        EXPECT_EQ(numbers.value(0), "overwritten");
        EXPECT_EQ(numbers.count("saved-1"), 2);
        EXPECT_EQ(numbers.filter(QRegularExpression("^lost-")).size(), 50);
    }
}

// The session folder holds nothing to complete or drop for a moment as a program begins a session (made,
// before its first file) and as it ends a save (its record removed, with only the file that names its run
// left, before the folder goes). An open at that moment leaves the folder to the program, whose lock it
// names, and reads the geodatabase; the program's save and those after it are saved, and once it has
// ended the next open writes.
TEST_F(GdbProcesses, anOpenWhileAnotherProgramsSessionFolderIsEmptyReadsAndNamesThatProgramsLock)
{
    for (const char* step : {"emptystart", "emptyend"}) {
        SCOPED_TRACE(step);
        const QString gdb = dir.file(QStringLiteral("%1.gdb").arg(QLatin1String(step)));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        ChildProcess other({"hold", gdb, QLatin1String(step), "1"});
        ASSERT_EQ(other.report(), "paused");
        const QString folder = gdb + "/.ogrtransaction_backup";
        ASSERT_TRUE(QFileInfo(folder).isDir());
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                        | QDir::NoDotAndDotDot);
        ASSERT_TRUE(left.isEmpty() || left == QStringList{"edit-session.run"}) << left.join(u' ').toStdString();
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        {
            Status s;
            const Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_TRUE(ws.isReadOnly());
            EXPECT_TRUE(ws.readOnlyReason().contains(QStringLiteral("(Sperrdatei \"%1\")").arg(locks[0])))
                << ws.readOnlyReason().toStdString();
        }
        EXPECT_TRUE(QFileInfo(folder).isDir()) << "the folder is the other program's";
        other.tell();
        EXPECT_EQ(other.report(), "saved");
        EXPECT_EQ(other.report(), "then saved");
        EXPECT_EQ(other.report(), "again saved");
        EXPECT_EQ(other.waitForExit(), 0);
        {
            Status s;
            const Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
            EXPECT_EQ(s.message, QString());
        }
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 66) << output.toStdString();
        EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), 25) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

namespace {

// The session folder of a save as it was when its commit record had been written, copied by the step
// hook into g_recordCopy (from the session folder of g_recordGdb).
QString g_recordGdb;
QString g_recordCopy;

void copyTheSessionFolderAtItsRecord(const char* step, const QString&)
{
    if (std::strcmp(step, "committing") != 0)
        return;
    const QString folder = g_recordGdb + "/.ogrtransaction_backup";
    QDir().mkpath(g_recordCopy);
    for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::copy(folder + u'/' + f, g_recordCopy + u'/' + f);
}

// A commit record of the current form with its lock line replaced by lockLine (none for ''), its
// length and checksum made to fit.
QByteArray withLockLine(const QByteArray& record, const QByteArray& lockLine)
{
    const QByteArray head = "edit-session commit 3\n";
    QByteArray rest = record.mid(head.size());
    if (rest.startsWith("lock "))
        rest = rest.mid(rest.indexOf('\n') + 1);
    rest.truncate(rest.lastIndexOf("\ncheck "));
    const QByteArray body = head + (lockLine.isEmpty() ? QByteArray() : lockLine + '\n') + rest;
    return body + "\ncheck " + QByteArray::number(body.size()) + ' '
           + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex() + '\n';
}

// Leaves in a geodatabase the commit record of a save of 50 orders and 25 links (with order 1
// overwritten), as a program cut off after it wrote the save leaves it; the record names the lock of
// lockLine ("lock <pid> <lock file> <computer>"; '' for a record of the earlier form, which names
// none). The tables hold the save already.
testing::AssertionResult unfinishedSaveLeft(const QString& gdb, const QString& copy, const QByteArray& lockLine)
{
    {
        Workspace ws = Workspace::open(gdb);
        const Table orders = ws.openTable("orders");
        const Table links = ws.openTable("links");
        if (!saveFiveOrders(ws, orders).ok() || !changeInASession(ws, orders, links, 50).ok())
            return testing::AssertionFailure() << "no session";
        g_recordGdb = gdb;
        g_recordCopy = copy;
        setEditSessionStepHook(&copyTheSessionFolderAtItsRecord);
        const Status s = ws.stopEditing(true);
        setEditSessionStepHook(nullptr);
        if (!s.ok())
            return testing::AssertionFailure() << s.message.toStdString();
    }
    const QString folder = gdb + "/.ogrtransaction_backup";
    const QByteArray record = readFileBytes(copy + "/edit-session.commit");
    if (!QDir().mkpath(folder) || !record.contains("\nlock "))
        return testing::AssertionFailure() << "no record with its lock";
    for (const QString& f : QDir(copy).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (f != "edit-session.commit" && !QFile::copy(copy + u'/' + f, folder + u'/' + f))
            return testing::AssertionFailure() << f.toStdString();
    QFile out(folder + "/edit-session.commit");
    if (!out.open(QIODevice::WriteOnly) || out.write(withLockLine(record, lockLine)) < 0)
        return testing::AssertionFailure() << "record not written";
    return testing::AssertionSuccess();
}

// The process clock, the wait's limit and its hook, for the life of the object.
struct SaveWaitInstalled {
    SaveWaitInstalled(int limitMs, SaveWaitHook hook)
    {
        platform_setClock(&clock);
        setSaveWaitLimit(limitMs);
        setSaveWaitHook(std::move(hook));
    }
    ~SaveWaitInstalled()
    {
        setSaveWaitHook({});
        setSaveWaitLimit(60000);
        platform_setClock(nullptr);
    }
    SaveWaitInstalled(const SaveWaitInstalled&) = delete;
    SaveWaitInstalled& operator=(const SaveWaitInstalled&) = delete;
    ManualClock clock;
};

bool writeEmptyFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

} // namespace

// An open that finds the commit record of a save waits only for the lock the record names, shows
// that it waits (the wait hook, with the time waited) and can be stopped. When that save does not end
// (the lock of another computer, of a process of this computer that is not the saver, or a wait the
// user stops), the geodatabase opens for reading only, changing nothing, with a message that names the
// computer, the process and the lock file and says how to let an open complete the save; after the
// lock file is removed, the next open completes it. A record of the earlier form (no lock named) is
// waited for as before, on any lock of another program, and ends read-only the same way.
TEST_F(GdbProcesses, anUnfinishedSaveOfAnotherProgramOpensForReadingWithWhoseSaveItIsAndHowToCompleteIt)
{
    const QString thisHost = lockHost();
    const qint64 parent = qint64(::getppid());
    const struct Case {
        const char* what;
        QString computer;    // as the record names it
        QString lock;        // the lock file the record names ('' when it names none)
        qint64 pid;
        bool lockThere;      // the named lock file is in the folder (else the other one is)
        QString unrelated;   // the lock file of another program that has nothing to do with the save
        int stopAt;          // the hook's call that stops the wait (0: none)
        int hookCalls;
        QStringList said;    // in the message
    } cases[] = {
        {"a lock of another computer", "werkhof-pc.stadt.local", "_gdb.werkhof-pc.4242.1.ed.lock", 4242, true, "", 0, 3,
         {"Das letzte Speichern der Geodatabase \"<gdb>\" wurde auf dem Computer \"werkhof-pc.stadt.local\" vom "
          "Prozess 4242 geschrieben (Sperrdatei \"_gdb.werkhof-pc.4242.1.ed.lock\") und ist nicht beendet (nach 3 "
          "Sekunden Warten).",
          "Läuft das Programm dort nicht mehr (wurde es beendet, der Computer ausgeschaltet oder die Verbindung zum "
          "Netzlaufwerk unterbrochen), dann entfernen Sie bitte die Sperrdatei \"_gdb.werkhof-pc.4242.1.ed.lock\" aus "
          "dem Ordner der Geodatabase und öffnen Sie sie erneut: dieses Öffnen vervollständigt dann das Speichern.",
          "Bis dahin wird die Geodatabase nur zum Lesen geöffnet; jede Zeile ihrer Tabellen ist so, wie sie zuletzt "
          "oder mit diesem Speichern gespeichert wurde."}},
        {"a lock of a live process of this computer that is not the saver", platform_hostName(),
         QStringLiteral("_gdb.%1.%2.7.ed.lock").arg(thisHost).arg(parent), parent, true, "", 0, 3,
         {QStringLiteral("wurde auf diesem Computer (\"%1\") vom Prozess %2 geschrieben (Sperrdatei "
                         "\"_gdb.%3.%2.7.ed.lock\") und ist nicht beendet (nach 3 Sekunden Warten).")
              .arg(platform_hostName())
              .arg(parent)
              .arg(thisHost),
          QStringLiteral("Ist der Prozess %1 kein Programm mehr, das die Geodatabase speichert, dann entfernen Sie "
                         "bitte die Sperrdatei")
              .arg(parent),
          "nur zum Lesen geöffnet"}},
        {"a wait the user stops", "werkhof-pc", "_gdb.werkhof-pc.4242.1.ed.lock", 4242, true, "", 2, 2,
         {"und ist nicht beendet (das Warten darauf wurde abgebrochen).", "nur zum Lesen geöffnet"}},
        {"a record that names no lock", "", "", 4242, false, "_gdb.werkhof-pc.4242.1.ed.lock", 0, 3,
         {"Die Geodatabase \"<gdb>\" enthält ein Speichern, das nicht beendet ist; die Sperrdatei "
          "\"_gdb.werkhof-pc.4242.1.ed.lock\" des Prozesses 4242 auf dem Computer \"werkhof-pc\" ist noch da (nach 3 "
          "Sekunden Warten).",
          "entfernen Sie bitte die Sperrdatei \"_gdb.werkhof-pc.4242.1.ed.lock\"", "nur zum Lesen geöffnet"}},
        // The saver has ended (its lock is gone): nothing is waited for; the other program's lock keeps
        // this one from completing the save.
        {"a lock of another program beside a save whose program has ended", "werkhof-pc",
         "_gdb.werkhof-pc.4242.1.ed.lock", 4242, false, "_gdb.buero-pc.77.1.ed.lock", 0, 0,
         {"wird von einem anderen Programm bearbeitet (Sperrdatei \"_gdb.buero-pc.77.1.ed.lock\")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = int(&c - cases);
        const QString gdb = dir.file(QStringLiteral("unfinished-%1.gdb").arg(n));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        const QByteArray lockLine =
            c.lock.isEmpty() ? QByteArray()
                             : QStringLiteral("lock %1 %2 %3").arg(c.pid).arg(c.lock, c.computer).toUtf8();
        ASSERT_TRUE(unfinishedSaveLeft(gdb, dir.file(QStringLiteral("copy-%1").arg(n)), lockLine));
        const QString held = c.lockThere ? c.lock : c.unrelated;
        // The lock of a process of this computer holds its facts; the others are of other computers.
        if (c.pid == parent)
            dir.write(QStringLiteral("unfinished-%1.gdb/").arg(n) + held, lockFacts_format(factsOf(parent)));
        else
            ASSERT_TRUE(writeEmptyFile(gdb + u'/' + held));
        const auto before = snapshot(gdb);
        QList<SaveWait> waits;
        {
            SaveWaitInstalled installed(3000, [&](const SaveWait& w) {
                waits << w;
                installed.clock.advanceMs(1000);
                return waits.size() != c.stopAt;
            });
            Status s;
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_TRUE(s.ok());
            EXPECT_TRUE(ws.isReadOnly());
            const QString reason = ws.readOnlyReason();
            for (QString said : c.said)
                EXPECT_TRUE(reason.contains(said.replace("<gdb>", gdb))) << reason.toStdString();
            // The tables are read as they stand: here, as saved now.
            EXPECT_EQ(ws.openTable("orders").rowCount(), 56);
            EXPECT_EQ(ws.openTable("links").rowCount(), 25);
        }
        ASSERT_EQ(waits.size(), c.hookCalls);
        for (int i = 0; i < waits.size(); ++i) {
            EXPECT_EQ(waits[i].gdb, gdb);
            EXPECT_EQ(waits[i].lockFile, held);
            EXPECT_EQ(waits[i].process, c.pid);
            EXPECT_EQ(waits[i].computer, c.lock.isEmpty() ? QStringLiteral("werkhof-pc") : c.computer);
            EXPECT_EQ(waits[i].waitedMs, 1000 * i);
            EXPECT_EQ(waits[i].limitMs, 3000);
        }
        EXPECT_TRUE(snapshot(gdb) == before);
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 56) << output.toStdString();
        // As the message says: the lock file removed, the next open completes the save.
        ASSERT_TRUE(QFile::remove(gdb + u'/' + held));
        {
            Status s;
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
            EXPECT_TRUE(s.message.contains("Das Speichern der Tabellen")) << s.message.toStdString();
            EXPECT_EQ(ws.openTable("orders").rowCount(), 56);
            EXPECT_EQ(orderNumbers(ws.openTable("orders")).value(0), "overwritten");
        }
        EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
        EXPECT_EQ(lockFiles(gdb), QStringList());
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 56) << output.toStdString();
        EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), 25) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

// A save that ended unfinished in a process that keeps the geodatabase open (its record stays for
// the next open) is no save under way: another copy of the program opens the geodatabase at once, for
// reading only, and is told whose save it is and that nothing is being saved. Once the process has
// closed the geodatabase, the next open completes the save.
TEST_F(GdbProcesses, aSaveLeftPendingInALiveProcessIsToldAsSuchAndOpensForReadingWithoutAWait)
{
    const QString gdb = dir.file(QStringLiteral("pending.gdb"));
    ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
    {
        const SessionFaultsInstalled installed;
        Workspace ws = Workspace::open(gdb);
        const Table orders = ws.openTable("orders");
        ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
        ASSERT_TRUE(changeInASession(ws, orders, ws.openTable("links"), 50).ok());
        g_sessionFaults.failPut = 2;
        g_sessionFaults.putFailsAlways = true;
        g_sessionFaults.restoreFails = true;
        g_sessionFaults.puts = 0;
        ASSERT_EQ(ws.stopEditing(true).code, StatusCode::SavedPending);
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        // A limit the other copy would reach only if it waited.
        ChildProcess reader({"open", gdb, "600000"});
        const QString opened = reader.report();
        EXPECT_TRUE(opened.startsWith("opened 1 ")) << opened.toStdString();
        EXPECT_EQ(reader.report(), "");
        const QString reason = reader.report();
        EXPECT_TRUE(reason.contains(QStringLiteral(
                                        "Das letzte Speichern der Geodatabase \"%1\" ist nicht beendet: das Programm "
                                        "auf dem Computer \"%2\" (Prozess %3, Sperrdatei \"%4\") konnte nicht alle "
                                        "Tabellen schreiben und hat die Geodatabase noch geöffnet. Gespeichert wird "
                                        "zurzeit nichts;")
                                        .arg(gdb, platform_hostName())
                                        .arg(platform_processId())
                                        .arg(locks[0])))
            << reason.toStdString();
        EXPECT_TRUE(reason.contains(QStringLiteral("Ist der Prozess %1 kein Programm mehr, das die Geodatabase "
                                                   "speichert, dann entfernen Sie bitte die Sperrdatei \"%2\" aus dem "
                                                   "Ordner der Geodatabase und öffnen Sie sie erneut: dieses Öffnen "
                                                   "vervollständigt dann das Speichern.")
                                        .arg(platform_processId())
                                        .arg(locks[0])))
            << reason.toStdString();
        EXPECT_TRUE(reason.contains("nur zum Lesen geöffnet")) << reason.toStdString();
        EXPECT_EQ(reader.waitForExit(), 0);
    }
    expectTheNextOpenCompletesTheSave(gdb);
    EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
}

// A save left pending by a program on another computer that then died (killed, its computer cut off):
// its lock stays, and this computer cannot tell whether that program still runs. The open reads the
// geodatabase at once, tells whose save it is without claiming that the program still has it open,
// and says how to let an open complete the save; once the lock file is removed as said, the next open
// completes it.
TEST_F(GdbProcesses, aSaveLeftPendingOnAnotherComputerWhoseProgramDiedSaysHowToCompleteIt)
{
    const QString gdb = dir.file(QStringLiteral("pending-elsewhere.gdb"));
    ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
    qint64 pid = 0;
    {
        ChildProcess child({"on", "werkhof-pc.stadt.local", "0123456789abcdef0123456789abcdef", "pending", gdb});
        ASSERT_EQ(child.report(), "pending");
        pid = child.pid();
        child.kill();
    }
    const QStringList locks = lockFiles(gdb);
    ASSERT_EQ(locks.size(), 1);
    ASSERT_TRUE(locks[0].startsWith(QStringLiteral("_gdb.werkhof-pc.%1.").arg(pid))) << locks[0].toStdString();
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        const auto before = snapshot(gdb);
        Status s;
        Workspace ws = Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        EXPECT_TRUE(ws.isReadOnly());
        const QString reason = ws.readOnlyReason();
        EXPECT_TRUE(reason.contains(
            QStringLiteral("Das letzte Speichern der Geodatabase \"%1\" ist nicht beendet: das Programm auf dem "
                           "Computer \"werkhof-pc.stadt.local\" (Prozess %2, Sperrdatei \"%3\") konnte nicht alle "
                           "Tabellen schreiben und hielt die Geodatabase danach geöffnet. Gespeichert wird zurzeit "
                           "nichts; das Speichern wird vervollständigt, wenn jenes Programm die Geodatabase schliesst "
                           "oder wenn sie danach geöffnet wird. Läuft das Programm dort nicht mehr (wurde es beendet, "
                           "der Computer ausgeschaltet oder die Verbindung zum Netzlaufwerk unterbrochen), dann "
                           "entfernen Sie bitte die Sperrdatei \"%3\" aus dem Ordner der Geodatabase und öffnen Sie "
                           "sie erneut: dieses Öffnen vervollständigt dann das Speichern. Kommt jenes Programm "
                           "danach zurück, schreibt es nichts mehr in die Geodatabase. Bis dahin wird die "
                           "Geodatabase nur zum Lesen geöffnet")
                .arg(gdb)
                .arg(pid)
                .arg(locks[0])))
            << reason.toStdString();
        EXPECT_FALSE(reason.contains("noch geöffnet")) << reason.toStdString();
        ws = Workspace();
        EXPECT_TRUE(snapshot(gdb) == before);
    }
    // As the message says.
    ASSERT_TRUE(QFile::remove(gdb + u'/' + locks[0]));
    expectTheNextOpenCompletesTheSave(gdb);
    EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
    EXPECT_EQ(lockFiles(gdb), QStringList());
    EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
}

namespace {

const char kOtherMachine[] = "0123456789abcdef0123456789abcdef";

// A wait for the save of another program that the user stops at once, for the life of the object.
struct WaitStopped {
    WaitStopped()
    {
        setSaveWaitHook([](const SaveWait&) { return false; });
    }
    ~WaitStopped() { setSaveWaitHook({}); }
    WaitStopped(const WaitStopped&) = delete;
    WaitStopped& operator=(const WaitStopped&) = delete;
};

// The advice to remove a lock file that an open gives for a save it cannot tell the end of, and what
// it says of a program that comes back.
testing::AssertionResult advisesRemovingTheLock(const QString& reason, const QString& lock)
{
    for (const QString& part :
         {QStringLiteral("entfernen Sie bitte die Sperrdatei \"%1\" aus dem Ordner der Geodatabase und öffnen Sie sie "
                         "erneut: dieses Öffnen vervollständigt dann das Speichern.")
              .arg(lock),
          QStringLiteral("Kommt jenes Programm danach zurück, schreibt es nichts mehr in die Geodatabase.")})
        if (!reason.contains(part))
            return testing::AssertionFailure() << reason.toStdString() << "\nlacks: " << part.toStdString();
    return testing::AssertionSuccess();
}

} // namespace

// A save of a program on another computer that no longer owns the geodatabase writes nothing more.
// That program's save ends pending (its share failed) or stalls in its writing (a write hangs on the
// share); the open here says to remove its lock file when it no longer runs, the user does, the next
// open completes that save and saves five orders of its own. Then the other program goes on: at its
// close (pending) or at its next step (stalled) it finds its lock file gone, writes nothing, drops its
// session and says that its save counts as saved, completed by the other program from its record. GDAL
// reads every row the second program was told saved.
TEST_F(GdbProcesses, aSaveThatAnotherProgramTookOverWritesNothingMoreWhenItsProgramComesBack)
{
    const struct {
        const char* what;
        QStringList command;
        const char* first;
    } cases[] = {{"pending at the close", {"pendingclose"}, "pending"},
                 {"stalled in its writing", {"pauseat", "<gdb>", "renamed", "1"}, "paused"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("taken-over-%1.gdb").arg(QString::fromLatin1(c.first)));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        QStringList command = c.command;
        if (command.size() == 1)
            command << gdb;
        command.replaceInStrings(QStringLiteral("<gdb>"), gdb);
        ChildProcess other(QStringList{"on", "werkhof-pc.stadt.local", kOtherMachine} + command);
        ASSERT_EQ(other.report(), c.first);
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        {
            const WaitStopped stopped;
            Workspace ws = Workspace::open(gdb);
            ASSERT_TRUE(ws);
            EXPECT_TRUE(ws.isReadOnly());
            EXPECT_TRUE(advisesRemovingTheLock(ws.readOnlyReason(), locks[0]));
        }
        ASSERT_TRUE(QFile::remove(gdb + u'/' + locks[0]));
        // As told: the next open completes that save, and the user saves five orders of its own.
        expectTheNextOpenCompletesTheSave(gdb, true);
        const auto saved = snapshot(gdb);
        other.tell();
        const QString told =
            QStringLiteral("Die Bearbeitung ist gespeichert, aber ein anderes Programm hat die Geodatabase \"%1\" "
                           "übernommen, während dieses Programm das Speichern in ihre Tabellen schrieb: die "
                           "Sperrdatei \"%2\" dieses Programms oder die Aufzeichnung seines Speicherns ist "
                           "nicht mehr die, die es angelegt hat.")
                .arg(gdb, locks[0]);
        if (QLatin1String(c.first) == QLatin1String("pending")) {
            EXPECT_EQ(other.report(), "closed");
            const QString traced = other.report();
            EXPECT_TRUE(traced.contains(told)) << traced.toStdString();
            EXPECT_EQ(other.waitForExit(), 0);
        } else {
            const QString result = other.report();
            EXPECT_TRUE(result.startsWith(QStringLiteral("error %1 ").arg(int(StatusCode::SavedByAnother))))
                << result.toStdString();
            EXPECT_TRUE(result.contains(told)) << result.toStdString();
            EXPECT_EQ(other.waitForExit(), 1);
        }
        EXPECT_TRUE(snapshot(gdb) == saved);
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 61) << output.toStdString();
        EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), 25) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
        EXPECT_EQ(lockFiles(gdb), QStringList());
    }
}

// The program of another computer that is back on its share after the user removed its lock (as the
// open here advised) and this computer completed its save and saved its own, writes nothing over them:
// not a write that hung on the share (held inside the write of a header of an offset file, at each
// such step), and nothing after the last step of its save while this computer is inside a session of
// its own (held once every file was written and forced onto the disk, or in the forcing of the folder
// after its run's note took its place, right before it removes its session folder: the folder of the
// session here, made at the same path since, is not its own). That program is told that its save
// counts as saved (its record was whole, and the other open completed it), never takes a lock again and
// saves nothing more; so too a program held after the end of its save, when this computer saved five
// orders of its own meanwhile. GDAL reads every row of the saves this computer was told saved, value by
// value, the tables' headers agree with their indexes, and the folder holds the same files as before
// that program came back.
TEST_F(GdbProcesses, aProgramBackOnItsShareAfterItsLockWasTakenOverWritesNothingOverTheNextProgramsSaves)
{
    const QString heldAfter = QStringLiteral("error %1 Die Bearbeitung ist gespeichert. Danach hat ein anderes "
                                             "Programm die Geodatabase \"%2\" übernommen")
                                  .arg(int(StatusCode::SavedByAnother));
    const QString heldInside = QStringLiteral(
                                   "error %1 Die Bearbeitung ist gespeichert, aber ein anderes Programm hat "
                                   "die Geodatabase \"%2\" übernommen, während dieses Programm das Speichern "
                                   "in ihre Tabellen schrieb")
                                   .arg(int(StatusCode::SavedByAnother));
    // What is done here once the lock is removed: the next open completes the other program's save and
    // saves five orders; or a program here completes it at its open and is inside a session of its own
    // (which saves one order) when the other one comes back; or, that save being whole already, the
    // next open saves five orders of its own.
    enum class Here { CompletesAndSaves, CompletesAndEdits, SavesItsOwn };
    struct Case {
        QString what;
        QStringList hold; // step, n, file suffix
        QString told;     // how what that program's save came to begins (%2: the geodatabase)
        Here here;
        StatusCode then;  // what its next save comes to
    };
    QList<Case> cases = {
        {QStringLiteral("after its last step"), {"written", "1"}, heldAfter, Here::CompletesAndEdits,
         StatusCode::ReadOnly},
        {QStringLiteral("in the forcing of the folder after its run's note"), {"noteforced", "1"}, heldAfter,
         Here::CompletesAndEdits, StatusCode::ReadOnly},
        {QStringLiteral("after the end of its save"), {"saved", "1"}, QStringLiteral("saved"), Here::SavesItsOwn,
         StatusCode::Locked}};
    for (int n = 1; n <= 4; ++n)
        cases.append({QStringLiteral("inside the %1. write of an offset file").arg(n),
                      {"writing", QString::number(n), ".gdbtablx"},
                      heldInside,
                      Here::CompletesAndSaves,
                      StatusCode::ReadOnly});
    int held = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        const QString gdb = dir.file(QStringLiteral("back-%1.gdb").arg(++held));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        ChildProcess other(QStringList{"on", "werkhof-pc.stadt.local", kOtherMachine, "hold", gdb} + c.hold);
        const QString first = other.report();
        if (first != QLatin1String("paused")) {
            // Fewer steps of that kind than asked for: the save ran through.
            EXPECT_GT(c.hold[1].toInt(), 2) << first.toStdString();
            continue;
        }
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        {
            const WaitStopped stopped;
            Workspace ws = Workspace::open(gdb);
            ASSERT_TRUE(ws);
            if (c.here == Here::SavesItsOwn) {
                // No save is under way: the open reads the tables, and a save here is refused with the
                // way out.
                const Status s = saveFiveOrders(ws, ws.openTable("orders"));
                EXPECT_EQ(s.code, StatusCode::Locked);
                EXPECT_TRUE(s.message.contains(
                    QStringLiteral("dann entfernen Sie bitte die Sperrdatei \"%1\" aus dem Ordner").arg(locks[0])))
                    << s.message.toStdString();
            } else {
                EXPECT_TRUE(advisesRemovingTheLock(ws.readOnlyReason(), locks[0]));
            }
        }
        ASSERT_TRUE(QFile::remove(gdb + u'/' + locks[0]));
        int orders = 61;
        std::unique_ptr<ChildProcess> here;
        if (c.here == Here::CompletesAndEdits) {
            here = std::make_unique<ChildProcess>(QStringList{"edit", gdb});
            ASSERT_EQ(here->report(), "ready");
            here->tell();
            ASSERT_EQ(here->report(), "editing");
            ASSERT_TRUE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
            orders = 56;
        } else if (c.here == Here::CompletesAndSaves) {
            expectTheNextOpenCompletesTheSave(gdb, true);
        } else {
            Status s;
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            ASSERT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
            const Table table = ws.openTable("orders");
            ASSERT_TRUE(ws.startEditing().ok());
            for (int i = 1; i <= 5; ++i)
                ASSERT_TRUE(storeOrder(table, QStringLiteral("hier-%1").arg(i)).ok());
            ASSERT_TRUE(ws.stopEditing(true).ok());
        }
        const auto before = snapshot(gdb);
        const QStringList rows = ogrRows(gdb, "orders");
        ASSERT_EQ(rows.size(), orders) << rows.join(u'\n').toStdString();
        other.tell();
        const QString result = other.report();
        EXPECT_TRUE(result.startsWith(QString(c.told).replace(QLatin1String("%2"), gdb))) << result.toStdString();
        const QString then = other.report();
        EXPECT_TRUE(then.startsWith(QStringLiteral("then %1 ").arg(int(c.then)))) << then.toStdString();
        // Refused once, it never takes a lock again: a second save is refused as well.
        const QString again = other.report();
        EXPECT_TRUE(again.startsWith(QStringLiteral("again %1 ").arg(int(StatusCode::ReadOnly)))) << again.toStdString();
        EXPECT_EQ(other.waitForExit(), 0);
        // What was saved here, and the session folder of the program here, are as they were: the other
        // program wrote, put back and removed nothing of them.
        EXPECT_EQ(differences(snapshot(gdb), before), QStringList());
        EXPECT_EQ(rowDifferences(rows, ogrRows(gdb, "orders")), QStringList());
        if (here) {
            here->tell();
            EXPECT_EQ(here->report(), "saved");
            EXPECT_EQ(here->waitForExit(), 0);
            orders = 57;
        }
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), orders) << output.toStdString();
        EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), 25) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
        EXPECT_EQ(lockFiles(gdb), QStringList());
    }
}

// The look whether the geodatabase is still a program's own, at each place a guard of it stands: the
// program of another computer is held there, its lock is removed as the open here advises, and it goes
// on. Before its commit record is written: another program may have dropped the session, so it writes
// no record and says that its session was dropped; the next open finds no save to complete. Before it
// puts back what a failed step overwrote: the next open completed its save from its record and saved
// five orders of its own, which nothing put back covers.
TEST_F(GdbProcesses, eachLookWhetherTheSaveIsStillItsOwnKeepsTheProgramFromWritingAfterItsLockWasTaken)
{
    const struct {
        const char* what;
        QStringList command;
        StatusCode code;
        int orders; // after the open here (and its five orders where it completed a save)
    } cases[] = {{"before the commit record", {"hold", "<gdb>", "saving", "1"}, StatusCode::Locked, 11},
                 {"before the restore of a failed step", {"holdrestore", "<gdb>"}, StatusCode::SavedByAnother, 61}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("look-%1.gdb").arg(c.orders));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        QStringList command = c.command;
        command.replaceInStrings(QStringLiteral("<gdb>"), gdb);
        ChildProcess other(QStringList{"on", "werkhof-pc.stadt.local", kOtherMachine} + command);
        ASSERT_EQ(other.report(), "paused");
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        ASSERT_TRUE(QFile::remove(gdb + u'/' + locks[0]));
        if (c.code == StatusCode::Locked) {
            other.tell();
            const QString result = other.report();
            EXPECT_TRUE(result.startsWith(QStringLiteral("error %1 Ein anderes Programm hat diese Bearbeitung der "
                                                         "Geodatabase \"%2\" inzwischen verworfen")
                                              .arg(int(c.code))
                                              .arg(gdb)))
                << result.toStdString();
            EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup/edit-session.commit"));
            Status s;
            {
                Workspace ws = Workspace::open(gdb, &s);
                ASSERT_TRUE(ws) << s.message.toStdString();
                EXPECT_FALSE(s.message.contains("vervollständigt")) << s.message.toStdString();
                ASSERT_TRUE(saveFiveOrders(ws, ws.openTable("orders")).ok());
            }
        } else {
            expectTheNextOpenCompletesTheSave(gdb, true);
            const auto before = snapshot(gdb);
            other.tell();
            const QString result = other.report();
            EXPECT_TRUE(result.startsWith(QStringLiteral("error %1 ").arg(int(c.code)))) << result.toStdString();
            EXPECT_EQ(differences(snapshot(gdb), before), QStringList());
        }
        const QString then = other.report();
        EXPECT_TRUE(then.startsWith(QStringLiteral("then %1 ").arg(int(StatusCode::ReadOnly)))) << then.toStdString();
        EXPECT_EQ(other.waitForExit(), 0);
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), c.orders) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
        EXPECT_EQ(lockFiles(gdb), QStringList());
    }
}

// A save whose commit record another program put in its place (the record written anew, its lock still
// there) is no longer its program's own: it writes no step of it. The files in place are as they were
// when the record was written; the next open completes the save from the record that is there.
TEST_F(GdbProcesses, aSaveWhoseRecordIsNoLongerItsOwnWritesNoStepOfIt)
{
    ChildProcess other({"hold", path, "committing", "1"});
    ASSERT_EQ(other.report(), "paused");
    const QString record = backup + "/edit-session.commit";
    const QByteArray bytes = readFileBytes(record);
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_TRUE(QFile::remove(record));
    {
        QFile again(record);
        ASSERT_TRUE(again.open(QIODevice::WriteOnly));
        ASSERT_EQ(again.write(bytes), bytes.size());
    }
    QMap<QString, QByteArray> tables;
    for (const QString& f : QDir(path).entryList({"a0*"}, QDir::Files))
        tables.insert(f, readFileBytes(path + u'/' + f));
    other.tell();
    const QString result = other.report();
    EXPECT_TRUE(result.startsWith(QStringLiteral("error %1 ").arg(int(StatusCode::SavedByAnother))))
        << result.toStdString();
    EXPECT_EQ(other.report().section(u' ', 0, 1), QStringLiteral("then %1").arg(int(StatusCode::ReadOnly)));
    EXPECT_EQ(other.waitForExit(), 0);
    for (auto it = tables.constBegin(); it != tables.constEnd(); ++it)
        EXPECT_TRUE(readFileBytes(path + u'/' + it.key()) == it.value()) << it.key().toStdString();
    expectTheNextOpenCompletesTheSave(path);
}

// A program's lock is told by what it is, not by its name: the same file with other bytes, or a file
// of the same bytes in its place, is not its lock, and its session then saves nothing (another program
// took the geodatabase over); nor does the program remove that file when it closes, or take a lock
// again.
TEST(GdbOwnLock, isToldByItsFileAndItsBytesNotByItsName)
{
    const struct {
        const char* what;
        std::function<bool(const QString& lock)> change;
        StatusCode code;
        int orders;
    } cases[] = {
        {"as made", [](const QString&) { return true; }, StatusCode::Ok, 7},
        {"other bytes in the same file, of the same size",
         [](const QString& lock) {
             QFile f(lock);
             if (!f.open(QIODevice::ReadWrite))
                 return false;
             const QByteArray bytes = f.readAll();
             // Another start of the process: the last digit of its line changed in place.
             QByteArray other = bytes;
             const qsizetype end = other.indexOf('\n', other.indexOf("process "));
             if (end < 1)
                 return false;
             other[end - 1] = other[end - 1] == '0' ? '1' : '0';
             return f.seek(0) && f.write(other) == other.size() && other != bytes && other.size() == bytes.size();
         },
         StatusCode::Locked, 6},
        {"the same bytes in another file",
         [](const QString& lock) {
             const QByteArray bytes = readFileBytes(lock);
             QFile f(lock + ".new");
             return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush()
                 && ::rename(QFile::encodeName(lock + ".new").constData(), QFile::encodeName(lock).constData()) == 0;
         },
         StatusCode::Locked, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        const QString gdb = dir.file("lock.gdb");
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        QString lock;
        {
            Workspace ws = Workspace::open(gdb);
            ASSERT_TRUE(ws);
            const Table orders = ws.openTable("orders");
            ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
            const QStringList locks = lockFiles(gdb);
            ASSERT_EQ(locks.size(), 1);
            lock = gdb + u'/' + locks[0];
            ASSERT_TRUE(ws.startEditing().ok());
            ASSERT_TRUE(storeOrder(orders, "one more").ok());
            ASSERT_TRUE(c.change(lock));
            const QByteArray changed = readFileBytes(lock);
            const Status s = ws.stopEditing(true);
            EXPECT_EQ(s.code, c.code) << s.message.toStdString();
            if (c.code != StatusCode::Ok) {
                EXPECT_TRUE(ws.isReadOnly());
                EXPECT_FALSE(ws.startEditing().ok());
                ws = Workspace();
                EXPECT_TRUE(readFileBytes(lock) == changed);
                EXPECT_EQ(lockFiles(gdb), QStringList{QFileInfo(lock).fileName()});
                ASSERT_TRUE(QFile::remove(lock));
            }
        }
        // The next open drops the session that was not saved.
        {
            const Workspace ws = Workspace::open(gdb);
        }
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), c.orders) << output.toStdString();
        EXPECT_EQ(lockFiles(gdb), QStringList());
    }
}

// A lock that cannot be read in the middle of a save (a share failing once at that read) says nothing of
// whose the geodatabase is: the save is neither dropped nor said to be another program's, but left
// pending, as after a failed write; its close completes it once the lock can be read.
TEST(GdbOwnLock, thatCannotBeReadInASaveLeavesTheSavePendingAndItsCloseCompletesIt)
{
    TestDir dir;
    const QString gdb = dir.file("unread.gdb");
    ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
    static int reads = 0;
    static int failAt = 0;
    {
        Workspace ws = Workspace::open(gdb);
        ASSERT_TRUE(ws);
        const Table orders = ws.openTable("orders");
        ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
        ASSERT_TRUE(ws.startEditing().ok());
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(storeOrder(orders, QStringLiteral("more-%1").arg(i)).ok());
        // The third look at the lock in this save: past the one before the commit record.
        reads = 0;
        failAt = 3;
        setEditSessionFaultHook([](const char* step, const QString&) {
            return std::strcmp(step, "readlock") == 0 && ++reads == failAt ? EIO : 0;
        });
        const Status s = ws.stopEditing(true);
        setEditSessionFaultHook(nullptr);
        EXPECT_EQ(s.code, StatusCode::SavedPending) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains(QStringLiteral("lässt sich nicht lesen (%1)").arg(platform_errnoText(EIO))))
            << s.message.toStdString();
        EXPECT_TRUE(QFileInfo::exists(gdb + "/.ogrtransaction_backup/edit-session.commit"));
        EXPECT_TRUE(ws.isReadOnly());
    }
    QString output;
    EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 26) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
    EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    EXPECT_EQ(lockFiles(gdb), QStringList());
}

namespace {

// Writes the bytes as the file's whole content.
bool putBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

} // namespace

// A program whose lock was taken over goes on in its session (it cannot know yet): the files it writes
// for the first time are staged in memory, and nothing goes into the folder that stands at its session
// folder's path now: neither into the session folder of the program that took over (its list of the
// files its session wrote keeps its bytes), nor into the transaction backup of a GDAL program, which the
// next open then plays back (a list made in it would have made it a session of this program, dropped
// instead of played back). Its save is refused as dropped.
TEST(GdbOwnLock, whenTakenOverLeavesTheFolderAtItsSessionFoldersPlaceAsItIs)
{
    const QString lockLine = QStringLiteral("_gdb.werkhof-pc.4242.1.ed.lock");
    for (const bool gdal : {false, true}) {
        SCOPED_TRACE(gdal ? "a GDAL program's transaction backup" : "the session folder of another program");
        TestDir dir;
        const QString gdb = dir.file("taken.gdb");
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        const QString folder = gdb + QStringLiteral("/.ogrtransaction_backup");
        const QStringList orderFiles = QDir(gdb).entryList({QStringLiteral("a00000009.*")}, QDir::Files);
        ASSERT_FALSE(orderFiles.isEmpty());
        QMap<QString, QByteArray> before;
        {
            Workspace ws = Workspace::open(gdb);
            ASSERT_TRUE(ws);
            const Table orders = ws.openTable("orders");
            const Table links = ws.openTable("links");
            ASSERT_TRUE(orders && links);
            ASSERT_TRUE(ws.startEditing().ok());
            ASSERT_TRUE(storeOrder(orders, QStringLiteral("before-1")).ok());
            const QStringList locks = lockFiles(gdb);
            ASSERT_EQ(locks.size(), 1);
            ASSERT_TRUE(QFile::remove(gdb + u'/' + locks[0]));
            ASSERT_TRUE(QDir(folder).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(folder));
            if (gdal) {
                for (const QString& f : orderFiles)
                    ASSERT_TRUE(QFile::copy(gdb + u'/' + f, folder + u'/' + f));
            } else {
                ASSERT_TRUE(putBytes(folder + QStringLiteral("/edit-session"), "Stand des anderen Programms"));
                ASSERT_TRUE(putBytes(folder + QStringLiteral("/edit-session.files"), "a00000009.gdbtable\n"));
                ASSERT_TRUE(putBytes(gdb + u'/' + lockLine, "werkhof-pc.stadt.local 4242\n"));
            }
            before = snapshot(folder);
            // A table this session had not written yet.
            Status s;
            Row link = links.createRow(&s);
            ASSERT_TRUE(link) << s.message.toStdString();
            ASSERT_TRUE(link.setText(links.findField("note"), QStringLiteral("spät")).ok());
            (void)link.store();
            EXPECT_EQ(differences(snapshot(folder), before), QStringList());
            const Status saved = ws.stopEditing(true);
            EXPECT_EQ(saved.code, StatusCode::Locked) << saved.message.toStdString();
            EXPECT_EQ(differences(snapshot(folder), before), QStringList());
        }
        EXPECT_EQ(differences(snapshot(folder), before), QStringList());
        if (gdal) {
            // The GDAL program ended: the next open plays its backup back.
            Status opened;
            {
                Workspace ws = Workspace::open(gdb, &opened);
                ASSERT_TRUE(ws) << opened.message.toStdString();
            }
            EXPECT_TRUE(opened.message.contains(QStringLiteral("zurückgesetzt"))) << opened.message.toStdString();
            EXPECT_FALSE(QFileInfo::exists(folder));
            EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
        }
    }
}

// --- the note of a run beside its lock --------------------------------------------------------------

namespace {

int g_runNoteWrites = 0;
int g_runNoteFailsFrom = 0;

int failRunNoteWrites(const char* step, const QString&)
{
    return std::strcmp(step, "runnote") == 0 && ++g_runNoteWrites >= g_runNoteFailsFrom ? EIO : 0;
}

} // namespace

// A note that cannot be written is told where it matters. At the start of a session: the session does
// not begin, nothing changes. At the end of a save (and again at the close that would complete it): the
// save is in the tables, and its commit record stays in their place, so that the next open completes it
// (which changes nothing) and says what the tables hold: the note of the save, once; never the note of
// the session before it, and nothing at the open after it.
TEST(GdbRunNote, thatCannotBeWrittenKeepsWhatTheNextOpenTells)
{
    const QString noteBefore = QStringLiteral("Stand vor dem Speichern");
    const QString noteAfter = QStringLiteral("Stand nach dem Speichern");
    for (const int failFrom : {1, 2}) {
        SCOPED_TRACE(failFrom == 1 ? "at the start of the session" : "at the end of the save");
        TestDir dir;
        const QString gdb = dir.file("noted.gdb");
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        QString lockFile;
        g_traced.clear();
        {
            Workspace ws = Workspace::open(gdb);
            ASSERT_TRUE(ws);
            const Table orders = ws.openTable("orders");
            ASSERT_TRUE(orders);
            g_runNoteWrites = 0;
            g_runNoteFailsFrom = failFrom;
            setEditSessionFaultHook(&failRunNoteWrites);
            ws.setEditNote(noteBefore);
            const Status began = ws.startEditing();
            lockFile = lockFiles(gdb).value(0);
            if (failFrom == 1) {
                setEditSessionFaultHook(nullptr);
                EXPECT_FALSE(began.ok());
                EXPECT_EQ(began.message,
                          QStringLiteral("Die Bearbeitung kann nicht beginnen: der Vermerk \"%1/.%2\", der sagt, was "
                                         "vom Import gespeichert ist, kann nicht geschrieben werden: %3")
                              .arg(QFileInfo(gdb).absoluteFilePath(), QString(lockFile).replace(".lock", ".run"),
                                   platform_errnoText(EIO)));
                EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
                continue;
            }
            ASSERT_TRUE(began.ok()) << began.message.toStdString();
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(storeOrder(orders, QStringLiteral("noted-%1").arg(i)).ok());
            ws.setEditNote(noteAfter);
            const Status saved = ws.stopEditing(true);
            EXPECT_EQ(saved.code, StatusCode::SavedPending) << saved.message.toStdString();
            EXPECT_TRUE(saved.message.startsWith(QStringLiteral("Die Bearbeitung ist gespeichert, aber der Vermerk "
                                                                "\".%1\", der sagt, was vom Import gespeichert ist, "
                                                                "kann nicht geschrieben werden (%2)")
                                                     .arg(QString(lockFile).replace(".lock", ".run"),
                                                          platform_errnoText(EIO))))
                << saved.message.toStdString();
            EXPECT_TRUE(ws.isReadOnly());
            EXPECT_TRUE(QFileInfo::exists(gdb + "/.ogrtransaction_backup/edit-session.commit"));
            setTraceHook(&keepTrace);
        }
        setTraceHook(nullptr);
        setEditSessionFaultHook(nullptr);
        if (failFrom == 2) {
            // The close could not write the note either: it says so, and leaves the record.
            const QString closing = QStringLiteral("Das Speichern der Geodatabase \"%1\" ist vollständig, aber der "
                                                   "Vermerk \".%2\", der sagt, was vom Import gespeichert ist, kann "
                                                   "nicht geschrieben werden (%3).")
                                        .arg(QFileInfo(gdb).absoluteFilePath(),
                                             QString(lockFile).replace(".lock", ".run"), platform_errnoText(EIO));
            EXPECT_TRUE(g_traced.join(u'\n').contains(closing)) << g_traced.join(u'\n').toStdString();
            EXPECT_TRUE(QFileInfo::exists(gdb + "/.ogrtransaction_backup/edit-session.commit"));
        }
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), failFrom == 2 ? 4 : 1) << output.toStdString();
        Status opened;
        {
            Workspace ws = Workspace::open(gdb, &opened);
            ASSERT_TRUE(ws) << opened.message.toStdString();
        }
        EXPECT_EQ(opened.message.count(noteAfter), failFrom == 2 ? 1 : 0) << opened.message.toStdString();
        EXPECT_FALSE(opened.message.contains(noteBefore)) << opened.message.toStdString();
        EXPECT_FALSE(opened.message.contains(QStringLiteral("zurückgesetzt"))) << opened.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
        EXPECT_EQ(QDir(gdb).entryList({QStringLiteral(".*.ed.run*")}, QDir::Files | QDir::Hidden), QStringList());
        {
            Workspace ws = Workspace::open(gdb, &opened);
            ASSERT_TRUE(ws);
        }
        EXPECT_EQ(opened.message, QString());
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), failFrom == 2 ? 4 : 1) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

namespace {

QString g_unreadLock;

int lockCannotBeLookedAt(const char* step, const QString& file)
{
    return std::strcmp(step, "readlock") == 0 && file == g_unreadLock ? EIO : 0;
}

} // namespace

// The note of a run whose program ended (its lock is gone) is told by the next open that can write,
// once. Only a lock that is not there ends a run: the note of one whose lock cannot be looked at (a
// share failing once) stays, and an open that sees its lock gone tells it. An open that takes a note and
// then cannot open the geodatabase says it with its failure: the note is gone from the folder then.
TEST(GdbRunNote, ofAnEndedRunIsToldOnceWhereverTheOpenThatTakesItEnds)
{
    const QString lock = QStringLiteral("_gdb.werkhof-pc.4242.1.ed.lock");
    const QString note = QStringLiteral("Vom Import des Auftrags \"7\" sind 3 Untersuchungen gespeichert.");
    const auto told = [&](const QString& gdb) {
        return QStringLiteral("Das Programm, das die Geodatabase \"%1\" zuletzt bearbeitete (Sperrdatei \"%2\"), "
                              "wurde beendet, bevor es sagen konnte, was es gespeichert hat; ihre Tabellen sind so, "
                              "wie es sie gespeichert hat. %3")
            .arg(gdb, lock, note);
    };
    TestDir dir;
    const QString gdb = dir.file("ended.gdb");
    ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
    const QString notePath = gdb + QStringLiteral("/._gdb.werkhof-pc.4242.1.ed.run");
    ASSERT_TRUE(putBytes(notePath, runNote_format(lock, note)));
    const QByteArray noteBytes = readFileBytes(notePath);
    Status opened;
    g_unreadLock = lock;
    setEditSessionFaultHook(&lockCannotBeLookedAt);
    {
        Workspace ws = Workspace::open(gdb, &opened);
        ASSERT_TRUE(ws);
    }
    setEditSessionFaultHook(nullptr);
    EXPECT_EQ(opened.message, QString());
    EXPECT_EQ(readFileBytes(notePath), noteBytes);
    {
        Workspace ws = Workspace::open(gdb, &opened);
        ASSERT_TRUE(ws);
    }
    EXPECT_EQ(opened.message, told(gdb));
    EXPECT_FALSE(QFileInfo::exists(notePath));
    {
        Workspace ws = Workspace::open(gdb, &opened);
        ASSERT_TRUE(ws);
    }
    EXPECT_EQ(opened.message, QString());

    // The open fails after it took the note: the system catalog is cut short.
    ASSERT_TRUE(putBytes(notePath, noteBytes));
    const QString catalog = gdb + QStringLiteral("/a00000001.gdbtable");
    ASSERT_TRUE(putBytes(catalog, readFileBytes(catalog).left(8)));
    {
        Workspace ws = Workspace::open(gdb, &opened);
        EXPECT_FALSE(ws);
    }
    EXPECT_FALSE(opened.ok());
    EXPECT_TRUE(opened.message.endsWith(u' ' + told(gdb))) << opened.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(notePath));
}

namespace {

struct ToldNote {
    QString note;
    QByteArray list;
    QString problem;
    bool taken = false;
};

// The notes told through the teller while it is installed; each told as "[told]".
struct RecordingTeller {
    QList<ToldNote> told;
    RecordingTeller()
    {
        setEditNoteTeller(
            [this](const QString& note, const QByteArray& list, const QString& problem, bool taken, bool) {
                told.append({note, list, problem, taken});
                return QStringLiteral("[told]");
            });
    }
    ~RecordingTeller() { setEditNoteTeller({}); }
    RecordingTeller(const RecordingTeller&) = delete;
    RecordingTeller& operator=(const RecordingTeller&) = delete;
};

} // namespace

// The list a run keeps beside its note: written once with the first session of the run, beside the lock
// it holds; the open that takes the note of an ended run hands the note with the list to the teller
// (taken) and removes both; a list whose lock and note are both gone is removed; one whose lock is there
// stays. A list that is damaged is handed over as none, with what is wrong; without a teller, the marks
// of a note are left out.
TEST(GdbRunNote, aListGoesWithItsNoteToTheOneWhoTellsIt)
{
    TestDir dir;
    const QString gdb = dir.file("list.gdb");
    ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
    const QByteArray list = QByteArrayLiteral("Inspex import list 1\nitems=0\nend\n");
    const QString note = QStringLiteral("Vom Import sind 3 Untersuchungen gespeichert; \x1Erest 1 2 x\x1F");
    const auto lists = [&] { return QDir(gdb).entryList({QStringLiteral(".*.ed.list*")}, QDir::Files | QDir::Hidden); };
    // A run of this process: its list is there from its first session on, and goes with its end.
    {
        Status s;
        Workspace ws = Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        ws.setEditNote(note);
        ws.setEditNoteList(list);
        ASSERT_TRUE(ws.startEditing().ok());
        const QStringList written = lists();
        ASSERT_EQ(written.size(), 1);
        const QString lock = written.first().mid(1).chopped(5) + QStringLiteral(".lock");
        QByteArray read;
        EXPECT_TRUE(runList_parse(readFileBytes(gdb + u'/' + written.first()), lock, &read));
        EXPECT_EQ(read, list);
        ASSERT_TRUE(ws.stopEditing(true).ok());
        ASSERT_TRUE(ws.startEditing().ok());
        ASSERT_TRUE(ws.stopEditing(true).ok());
        EXPECT_EQ(lists(), written);
        ws.setEditNote(QString());
        EXPECT_EQ(lists(), QStringList());
    }
    // Runs that ended: one with its list, one with a damaged list, a list without its note, and the list
    // of a run whose lock is there.
    const QString ended = QStringLiteral("_gdb.werkhof-pc.4242.1.ed.lock");
    const QString damaged = QStringLiteral("_gdb.werkhof-pc.4243.1.ed.lock");
    const QString orphan = QStringLiteral("_gdb.werkhof-pc.4244.1.ed.lock");
    const QString going = QStringLiteral("_gdb.werkhof-pc.4245.1.ed.lock");
    const auto put = [&](const QString& lock, const QString& suffix, const QByteArray& bytes) {
        return putBytes(gdb + QStringLiteral("/.") + lock.chopped(5) + suffix, bytes);
    };
    ASSERT_TRUE(put(ended, QStringLiteral(".run"), runNote_format(ended, note)));
    ASSERT_TRUE(put(ended, QStringLiteral(".list"), runList_format(ended, list)));
    ASSERT_TRUE(put(damaged, QStringLiteral(".run"), runNote_format(damaged, note)));
    ASSERT_TRUE(put(damaged, QStringLiteral(".list"), runList_format(ended, list)));
    ASSERT_TRUE(put(orphan, QStringLiteral(".list"), runList_format(orphan, list)));
    ASSERT_TRUE(put(going, QStringLiteral(".list"), runList_format(going, list)));
    ASSERT_TRUE(putBytes(gdb + u'/' + going, lockFacts_format(factsOf(platform_processId()))));
    {
        RecordingTeller teller;
        Status s;
        Workspace ws = Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        ASSERT_EQ(teller.told.size(), 2);
        for (const ToldNote& t : std::as_const(teller.told)) {
            EXPECT_EQ(t.note, note);
            EXPECT_TRUE(t.taken);
        }
        EXPECT_EQ(teller.told[0].list, list);
        EXPECT_EQ(teller.told[0].problem, QString());
        EXPECT_EQ(teller.told[1].list, QByteArray());
        EXPECT_TRUE(teller.told[1].problem.contains(QStringLiteral("beschädigt")))
            << teller.told[1].problem.toStdString();
        EXPECT_EQ(s.message.count(QStringLiteral("[told]")), 2) << s.message.toStdString();
    }
    EXPECT_EQ(lists(), QStringList{u'.' + going.chopped(5) + QStringLiteral(".list")});
    // Without a teller the marks are left out.
    EXPECT_EQ(editNote_told(note, list, QString(), true),
              QStringLiteral("Vom Import sind 3 Untersuchungen gespeichert; "));
}

namespace {

int g_takeNoteError = 0;
QString g_takeNoteOf;

int takeNoteFails(const char* step, const QString& file)
{
    return std::strcmp(step, "takenote") == 0 && file == g_takeNoteOf ? g_takeNoteError : 0;
}

} // namespace

// An open tells the note of an ended run only where its own removal took it: where another open took
// it first (its removal finds it gone), or where it cannot be removed now, it is not told; in the
// second case it stays, and the next open that can remove it tells it.
TEST(GdbRunNote, isToldOnlyByTheOpenWhoseRemovalTookIt)
{
    const QString lock = QStringLiteral("_gdb.werkhof-pc.4242.1.ed.lock");
    const QString note = QStringLiteral("Vom Import des Auftrags \"7\" sind 3 Untersuchungen gespeichert.");
    for (const int error : {ENOENT, EIO}) {
        SCOPED_TRACE(error);
        TestDir dir;
        const QString gdb = dir.file("ended.gdb");
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        const QString name = QStringLiteral("._gdb.werkhof-pc.4242.1.ed.run");
        ASSERT_TRUE(putBytes(gdb + u'/' + name, runNote_format(lock, note)));
        g_takeNoteOf = name;
        g_takeNoteError = error;
        Status s;
        {
            setEditSessionFaultHook(&takeNoteFails);
            const auto unhook = qScopeGuard([] { setEditSessionFaultHook(nullptr); });
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws);
        }
        EXPECT_FALSE(s.message.contains(note)) << s.message.toStdString();
        EXPECT_TRUE(QFileInfo::exists(gdb + u'/' + name));
        {
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws);
        }
        EXPECT_EQ(s.message.count(note), 1) << s.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(gdb + u'/' + name));
    }
}

// A program takes back the note of its run only where it is still a file it put there (by its device and
// inode, whichever of its notes it is): where another file of the name stands in its place (the same
// bytes, put there by another program), the note is said to be told elsewhere and the other file stays.
TEST(GdbRunNote, isTakenBackByItsProgramOnlyWhereItIsTheFileItPutThere)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        TestDir dir;
        const QString gdb = dir.file("own.gdb");
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        Status s;
        Workspace ws = Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        ws.setEditNote(QStringLiteral("Vom Import ist nichts gespeichert."));
        ASSERT_TRUE(ws.startEditing().ok());
        ASSERT_TRUE(ws.stopEditing(true).ok());
        ASSERT_TRUE(ws.startEditing().ok());
        ASSERT_TRUE(ws.stopEditing(true).ok());
        const QStringList notes = QDir(gdb).entryList({QStringLiteral(".*.ed.run")}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(notes.size(), 1);
        const QString path = gdb + u'/' + notes.first();
        if (replaced) {
            const QByteArray bytes = readFileBytes(path);
            ASSERT_TRUE(putBytes(path + QStringLiteral(".other"), bytes));
            ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".other")).constData(),
                               QFile::encodeName(path).constData()),
                      0);
        }
        EXPECT_EQ(ws.takeEditNote(), replaced ? EditNoteClaim::ToldElsewhere : EditNoteClaim::Taken);
        EXPECT_EQ(QFileInfo::exists(path), replaced);
        // Asked again, nothing is left to take.
        EXPECT_EQ(ws.takeEditNote(), replaced ? EditNoteClaim::ToldElsewhere : EditNoteClaim::Taken);
        ws.setEditNote(QString());
    }
}

// The note of a session an open completes or drops is told as the note of the run its folder names, by
// that run's lock: where the open takes that run's note, the session's (newer) note is told in its place,
// once; the note of another ended run is told as its own; and where the note of the session's run is gone
// (its program took it back and told it), the session's note is not told.
TEST(GdbRunNote, theNoteOfALeftSessionIsToldForTheRunItsFolderNames)
{
    const QString lockA = QStringLiteral("_gdb.werkhof-pc.4242.1.ed.lock");
    const QString lockB = QStringLiteral("_gdb.werkhof-pc.4343.1.ed.lock");
    const QString sessionNote = QStringLiteral("Sitzung von A: 5 Untersuchungen gespeichert.");
    const QString noteA = QStringLiteral("Lauf A: 3 Untersuchungen gespeichert.");
    const QString noteB = QStringLiteral("Lauf B: 7 Untersuchungen gespeichert.");
    for (const bool noteOfAGone : {false, true}) {
        SCOPED_TRACE(noteOfAGone);
        TestDir dir;
        const QString gdb = dir.file("left.gdb");
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        const QString folder = gdb + QStringLiteral("/.ogrtransaction_backup");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(putBytes(folder + QStringLiteral("/edit-session"), sessionNote.toUtf8()));
        ASSERT_TRUE(putBytes(folder + QStringLiteral("/edit-session.run"), lockA.toUtf8()));
        if (!noteOfAGone) {
            ASSERT_TRUE(
                putBytes(gdb + QStringLiteral("/._gdb.werkhof-pc.4242.1.ed.run"), runNote_format(lockA, noteA)));
        }
        ASSERT_TRUE(putBytes(gdb + QStringLiteral("/._gdb.werkhof-pc.4343.1.ed.run"), runNote_format(lockB, noteB)));
        Status s;
        {
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
        }
        EXPECT_EQ(s.message.count(sessionNote), noteOfAGone ? 0 : 1) << s.message.toStdString();
        EXPECT_EQ(s.message.count(noteA), 0) << s.message.toStdString();
        EXPECT_EQ(s.message.count(noteB), 1) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains(QStringLiteral("(Sperrdatei \"%1\"), wurde beendet").arg(lockB)))
            << s.message.toStdString();
        EXPECT_EQ(QDir(gdb).entryList({QStringLiteral(".*.ed.run")}, QDir::Files | QDir::Hidden), QStringList());
    }
}

// A kill at the end of a save, at each change on the disk after its files were written, and right after
// the save: the next open says what the tables hold, once: the note of the save ("Stand nach dem
// Speichern"), never the note of the session before it, and never that it reset or dropped anything;
// GDAL reads the save. The open after it says nothing.
TEST_F(GdbProcesses, aKillAtTheEndOfASaveIsToldAsTheSaveOnceWhereverItLands)
{
    for (int n = 0;; ++n) {
        SCOPED_TRACE(n);
        const QString gdb = dir.file(QStringLiteral("end-%1.gdb").arg(n));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        {
            ChildProcess child({"killend", gdb, QString::number(n)});
            ASSERT_EQ(child.report(), "saving");
            if (!child.waitUntilKilled()) {
                // Fewer changes at the save's end than n: it ended.
                EXPECT_GT(n, 3);
                break;
            }
        }
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 56) << output.toStdString();
        Status s;
        {
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
            EXPECT_EQ(ws.openTable("orders").rowCount(), 56);
        }
        EXPECT_EQ(s.message.count(QStringLiteral("Stand nach dem Speichern")), 1) << s.message.toStdString();
        EXPECT_FALSE(s.message.contains(QStringLiteral("Stand vor dem Speichern"))) << s.message.toStdString();
        EXPECT_FALSE(s.message.contains(QStringLiteral("verworfen"))) << s.message.toStdString();
        EXPECT_FALSE(s.message.contains(QStringLiteral("zurückgesetzt"))) << s.message.toStdString();
        {
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws);
            EXPECT_EQ(s.message, QString());
        }
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
        EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
        EXPECT_EQ(QDir(gdb).entryList({".*.run*"}, QDir::Files | QDir::Hidden), QStringList());
    }
}

// A program of another computer that ended inside an edit session, or between two saves with the
// geodatabase open, leaves its lock; so does one of an earlier version (a lock without facts). Every open
// here honours it, read-only or with the session refused, and names that computer and its process by
// the lock's facts, and says that removing the lock lets the next open go on once that program no
// longer runs; nothing of an unsaved session needs completing, so the open after the removal writes.
TEST_F(GdbProcesses, theLockOfAProgramEndedOnAnotherComputerNamesThatComputerAndTheWayOut)
{
    const struct {
        const char* what;
        QStringList command; // of the other program, before it is killed; empty: an earlier form's lock
        bool sessionLeft;
        int ordersAfter; // after the five orders saved here
    } cases[] = {{"killed inside an edit session", {"crash", "<gdb>", "20"}, true, 11},
                 {"killed between two saves", {"lockonly", "<gdb>"}, false, 7},
                 {"of an earlier version", {}, false, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("ended-elsewhere-%1.gdb").arg(c.ordersAfter));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        QString who;
        if (c.command.isEmpty()) {
            ASSERT_TRUE(writeEmptyFile(gdb + "/_gdb.werkhof-pc.4242.1.ed.lock"));
            who = QStringLiteral("nach dem Namen der Sperrdatei der Prozess 4242 auf dem Computer \"werkhof-pc\"");
        } else {
            QStringList command = c.command;
            command.replaceInStrings(QStringLiteral("<gdb>"), gdb);
            ChildProcess other(QStringList{"on", "werkhof-pc.stadt.local", kOtherMachine} + command);
            if (c.sessionLeft) {
                ASSERT_EQ(other.report(), "saved");
            }
            ASSERT_EQ(other.report(), "stored");
            who = QStringLiteral("der Prozess %1 auf dem Computer \"werkhof-pc.stadt.local\" (Maschinen-ID %2)")
                      .arg(other.pid())
                      .arg(QLatin1String(kOtherMachine));
            other.kill();
        }
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        const QString wayOut =
            QStringLiteral("Bitte beenden Sie die Bearbeitung im anderen Programm und versuchen Sie es erneut. Das "
                           "andere Programm ist %1. Läuft es dort nicht mehr (wurde es beendet, der Computer "
                           "ausgeschaltet oder die Verbindung zum Netzlaufwerk unterbrochen), dann entfernen Sie "
                           "bitte die Sperrdatei \"%2\" aus dem Ordner der Geodatabase und öffnen Sie sie erneut: was "
                           "jenes Programm nicht gespeichert hat, wird dann verworfen, und die Geodatabase kann "
                           "geschrieben werden.")
                .arg(who, locks[0]);
        for (int open = 1; open <= 2; ++open) {
            SCOPED_TRACE(open);
            const auto before = snapshot(gdb);
            Status s;
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_EQ(ws.isReadOnly(), c.sessionLeft);
            const QString told = c.sessionLeft ? ws.readOnlyReason() : ws.startEditing().message;
            EXPECT_TRUE(told.contains(wayOut)) << told.toStdString();
            ws = Workspace();
            EXPECT_TRUE(snapshot(gdb) == before);
        }
        ASSERT_TRUE(QFile::remove(gdb + u'/' + locks[0]));
        {
            Status s;
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            ASSERT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
            const Table orders = ws.openTable("orders");
            ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
        }
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), c.ordersAfter) << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
        EXPECT_EQ(lockFiles(gdb), QStringList());
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

// This computer renamed while its program saved: the lock's facts name the name it had, and its
// machine id and boot. A save that runs is told as one of this computer "(früher ...)"; once its
// program was killed in it, the next open completes the save as for this computer.
TEST_F(GdbProcesses, aSaveOfThisComputerUnderTheNameItHadBeforeIsToldSoAndCompletedOnceItsProgramEnded)
{
    const QString gdb = dir.file(QStringLiteral("renamed.gdb"));
    ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
    const WaitStopped stopped;
    {
        ChildProcess renamed({"renamed", "kek-laptop7", "pauseat", gdb, "renamed", "1"});
        ASSERT_EQ(renamed.report(), "paused");
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        Workspace ws = Workspace::open(gdb);
        ASSERT_TRUE(ws);
        EXPECT_TRUE(ws.isReadOnly());
        const QString reason = ws.readOnlyReason();
        EXPECT_TRUE(reason.contains(QStringLiteral("wurde auf diesem Computer (früher \"kek-laptop7\") vom Prozess %1 "
                                                   "geschrieben (Sperrdatei \"%2\")")
                                        .arg(renamed.pid())
                                        .arg(locks[0])))
            << reason.toStdString();
        EXPECT_TRUE(reason.contains(QStringLiteral("Ist der Prozess %1 kein Programm mehr").arg(renamed.pid())))
            << reason.toStdString();
        renamed.kill();
    }
    expectTheNextOpenCompletesTheSave(gdb);
    EXPECT_EQ(lockFiles(gdb), QStringList());
    EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
}

namespace {

// Whether this computer lets the test start a child in pid namespaces of its own.
bool pidNamespacesAvailable()
{
    QProcess p;
    p.start(QStringLiteral("unshare"), {"--pid", "--fork", "--mount-proc", "--kill-child", "true"});
    return p.waitForFinished() && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Two copies of the program on one computer that cannot see each other's processes: each in a pid
// namespace of its own (both are process 1 there), or one of them so and the other not. The lock of
// the copy that writes names the same computer, machine id and boot; the other copy never judges it by
// its process id, honours it and gives the way out.
TEST_F(GdbProcesses, aLiveLockOfAnotherPidNamespaceIsHonouredWithTheWayOut)
{
    if (!pidNamespacesAvailable())
        GTEST_SKIP() << "no pid namespaces can be made here (unshare --pid needs the right to)";
    const QStringList sandbox = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
    const struct {
        const char* what;
        bool holderSandboxed;
        bool editorSandboxed;
    } cases[] = {{"both sandboxed", true, true},
                 {"the holder sandboxed", true, false},
                 {"the other sandboxed", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("%1.gdb").arg(QString::fromLatin1(c.what).replace(u' ', u'-')));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        ChildProcess holder({"lockonly", gdb}, false, c.holderSandboxed ? sandbox : QStringList());
        ASSERT_EQ(holder.report(), "stored");
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        ChildProcess editor({"edit", gdb}, false, c.editorSandboxed ? sandbox : QStringList());
        ASSERT_EQ(editor.report(), "ready");
        editor.tell();
        const QString result = editor.report();
        EXPECT_TRUE(result.startsWith(QStringLiteral("refused %1 ").arg(int(StatusCode::Locked))))
            << result.toStdString();
        EXPECT_TRUE(result.contains(QStringLiteral("aber in einer anderen Umgebung (einer Sandbox oder einem "
                                                   "Container), deren Prozesse von hier aus nicht zu sehen sind. Läuft "
                                                   "es dort nicht mehr, dann entfernen Sie bitte die Sperrdatei \"%1\"")
                                        .arg(locks[0])))
            << result.toStdString();
        EXPECT_EQ(editor.waitForExit(), 0);
        EXPECT_EQ(lockFiles(gdb), locks);
        holder.tell();
        EXPECT_EQ(holder.waitForExit(), 0);
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 2) << output.toStdString();
        EXPECT_EQ(lockFiles(gdb), QStringList());
    }
}

// A save of a copy of the program in another pid namespace, under way (held in its writing) or left
// pending in it: the open here waits for it or reads, and says where that program runs as the refusal
// does, never by its process id as if it could be looked at here (in the sandbox it is process 2, which
// here is a kernel thread), and how to let an open complete it.
TEST_F(GdbProcesses, theSaveOfACopyInAnotherPidNamespaceIsToldAsThatCopysWithoutItsProcessId)
{
    if (!pidNamespacesAvailable())
        GTEST_SKIP() << "no pid namespaces can be made here (unshare --pid needs the right to)";
    const QStringList sandbox = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
    const struct {
        const char* what;
        QStringList command;
        const char* first;
    } cases[] = {{"under way", {"pauseat", "<gdb>", "renamed", "1"}, "paused"},
                 {"pending", {"pending", "<gdb>"}, "pending"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("sandboxed-%1.gdb").arg(QLatin1String(c.first)));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        QStringList command = c.command;
        command.replaceInStrings(QStringLiteral("<gdb>"), gdb);
        ChildProcess other(command, false, sandbox);
        ASSERT_EQ(other.report(), c.first);
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        QString reason;
        {
            const WaitStopped stopped;
            const Workspace ws = Workspace::open(gdb);
            ASSERT_TRUE(ws);
            EXPECT_TRUE(ws.isReadOnly());
            reason = ws.readOnlyReason();
        }
        EXPECT_TRUE(
            reason.contains(QStringLiteral("aber in einer anderen Umgebung (einer Sandbox oder einem Container), "
                                           "deren Prozesse von hier aus nicht zu sehen sind")))
            << reason.toStdString();
        EXPECT_TRUE(reason.contains(QStringLiteral("Läuft das Programm dort nicht mehr, dann entfernen Sie bitte die "
                                                   "Sperrdatei \"%1\"")
                                        .arg(locks[0])))
            << reason.toStdString();
        EXPECT_FALSE(reason.contains(QStringLiteral("Ist der Prozess"))) << reason.toStdString();
        other.kill();
    }
}

namespace {

// Every link refers to an order of the table.
void expectEveryLinkHasItsOrder(const Table& orders, const Table& links)
{
    QSet<QString> ids;
    Cursor c = orders.search();
    while (Row row = c.next())
        ids.insert(row.valueText(orders.findField("globalid")));
    Cursor l = links.search();
    while (Row row = l.next())
        EXPECT_TRUE(ids.contains(row.valueText(links.findField("order_ref")))) << row.oid();
}

} // namespace

// A save that fails while it puts its changes into the files (a write or a rename refused, a network
// share that answers EIO or EBUSY, a full disk) ends either not saved, every file as it was, or saved,
// the next open putting the rest in place; the caller is told which, and that is what the geodatabase
// holds after the next open, for this program and for GDAL's tools, with every link beside its order.
// A full disk is told as any other error is, with the system's reason; the session that met it is
// dropped (what it holds cannot be saved), and a save left to the next open waits for room.
TEST_F(GdbProcesses, aSaveThatFailsWhilePuttingItsFilesInPlaceIsWholeOrNothingAndSaysWhich)
{
    // The files the save of the two tables puts in place.
    int files = 0;
    {
        const QString gdb = dir.file(QStringLiteral("count.gdb"));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        Workspace ws = Workspace::open(gdb);
        ASSERT_TRUE(saveFiveOrders(ws, ws.openTable("orders")).ok());
        ASSERT_TRUE(changeInASession(ws, ws.openTable("orders"), ws.openTable("links"), 50).ok());
        const SessionFaultsInstalled counting;
        ASSERT_TRUE(ws.stopEditing(true).ok());
        files = g_sessionFaults.puts;
    }
    ASSERT_GE(files, 4) << files;   // the row file and the offset file of each table
    struct Case {
        int k;
        bool pending;   // the failing file fails every time and nothing can be put back
        int error = EIO;
    };
    QList<Case> cases;
    for (int k = 1; k <= files; ++k)
        cases.append({k, false});
    cases.append({2, true});
    cases.append({files, true});
    cases.append({2, false, ENOSPC});
    cases.append({files, true, ENOSPC});
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("file %1 of %2%3 (%4)")
                         .arg(c.k)
                         .arg(files)
                         .arg(c.pending ? " pending" : "")
                         .arg(platform_errnoText(c.error))
                         .toStdString());
        const QString gdb = dir.file(QStringLiteral("put-%1-%2-%3.gdb").arg(c.k).arg(int(c.pending)).arg(c.error));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        bool saved = false;
        {
            // The faults last until the workspace has closed.
            const SessionFaultsInstalled installed;
            Workspace ws = Workspace::open(gdb);
            const Table orders = ws.openTable("orders");
            const Table links = ws.openTable("links");
            ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
            ASSERT_TRUE(changeInASession(ws, orders, links, 50).ok());
            g_sessionFaults.failPut = c.k;
            g_sessionFaults.putError = c.error;
            g_sessionFaults.putFailsAlways = c.pending;
            g_sessionFaults.restoreFails = c.pending;
            g_sessionFaults.puts = 0;
            const Status s = ws.stopEditing(true);
            EXPECT_FALSE(s.ok());
            saved = s.code == StatusCode::SavedPending;
            EXPECT_EQ(saved, c.pending) << s.message.toStdString();
            EXPECT_TRUE(s.message.contains(platform_errnoText(c.error))) << s.message.toStdString();
            if (saved) {
                EXPECT_TRUE(s.message.contains("Das nächste Öffnen der Geodatabase vervollständigt das Speichern"))
                    << s.message.toStdString();
                EXPECT_EQ(s.message.contains("sobald auf ihrem Datenträger wieder Platz ist"), c.error == ENOSPC)
                    << s.message.toStdString();
                EXPECT_FALSE(ws.isBeingEdited());
                EXPECT_TRUE(ws.isReadOnly());
            } else {
                EXPECT_EQ(s.code, c.error == ENOSPC ? StatusCode::DiskFull : StatusCode::Failed);
                EXPECT_TRUE(s.message.startsWith("Die Bearbeitung wurde nicht gespeichert")) << s.message.toStdString();
                EXPECT_TRUE(s.message.contains("die Tabellen sind wie zuletzt gespeichert", Qt::CaseInsensitive))
                    << s.message.toStdString();
                EXPECT_FALSE(s.message.contains("vervollständigt")) << s.message.toStdString();
                if (c.error == ENOSPC) {
                    // What the session holds cannot be saved on a full disk: the layer dropped it.
                    EXPECT_TRUE(s.message.contains("ist voll")) << s.message.toStdString();
                    EXPECT_FALSE(ws.isBeingEdited());
                } else {
                    // The caller discards what was not saved; the session is unchanged until then.
                    EXPECT_TRUE(ws.isBeingEdited());
                    EXPECT_TRUE(ws.stopEditing(false).ok());
                }
            }
            // This process reads what it was told.
            EXPECT_EQ(orders.rowCount(), saved ? 56 : 6);
            EXPECT_EQ(links.rowCount(), saved ? 25 : 0);
        }
        // The next open finishes a pending save; after it, the geodatabase holds what the save said.
        Status s;
        {
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_FALSE(ws.isReadOnly()) << s.message.toStdString();
            if (c.pending) {
                EXPECT_TRUE(s.message.contains("vervollständigt")) << s.message.toStdString();
            }
            const Table orders = ws.openTable("orders");
            const Table links = ws.openTable("links");
            EXPECT_EQ(orders.rowCount(), saved ? 56 : 6);
            EXPECT_EQ(links.rowCount(), saved ? 25 : 0);
            EXPECT_EQ(orderNumbers(orders).value(0), saved ? "overwritten" : "existing");
            expectEveryLinkHasItsOrder(orders, links);
        }
        EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), saved ? 56 : 6) << output.toStdString();
        EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), saved ? 25 : 0) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

// A file the session cannot take over at its first write (a file it cannot open, as with too many
// open files) is not staged, and the write fails: nothing of the session reaches the file, and after
// the discard every file of the geodatabase is as it was, byte for byte.
TEST_F(GdbProcesses, aFileTheSessionCannotTakeOverIsNeverWrittenInTheSession)
{
    Workspace ws = Workspace::open(path);
    const Table orders = ws.openTable("orders");
    ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
    const auto before = gdbFolderFiles(path);
    ASSERT_TRUE(ws.startEditing().ok());
    SessionFaults faults;
    faults.failStage = 1;
    {
        const SessionFaultsInstalled installed(faults);
        for (int i = 0; i < 20; ++i)
            storeOrder(orders, QStringLiteral("lost-%1").arg(i));
        EXPECT_GE(g_sessionFaults.stages, 1);
        EXPECT_FALSE(ws.stopEditing(true).ok());
    }
    EXPECT_TRUE(ws.stopEditing(false).ok());
    EXPECT_TRUE(gdbFolderFiles(path) == before);
    EXPECT_EQ(orders.rowCount(), 6);
    ws = Workspace();
    QString output;
    EXPECT_EQ(ogrFeatureCount(path, "orders", &output), 6) << output.toStdString();
    EXPECT_EQ(inconsistentGdbTables(path), QStringList());
}

TEST_F(GdbProcesses, removesTheLockOfAKilledProcessThatLeftNoSessionWhenTheGeodatabaseOpens)
{
    {
        ChildProcess child({"lockonly", path});
        ASSERT_EQ(child.report(), "stored");
        child.kill();
    }
    ASSERT_EQ(lockFiles(path).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(backup));
    Status s;
    Workspace ws = Workspace::open(path, &s);
    ASSERT_TRUE(ws) << s.message.toStdString();
    // Gone at the open, before anything is written.
    EXPECT_EQ(lockFiles(path), QStringList());
    EXPECT_EQ(ws.openTable("orders").rowCount(), 2);
}

// A folder that turns read-only (as it can for a user on a network share) before a save: the save
// is either done or refused and said so at once, and the geodatabase then holds exactly what the
// writer was told, also after every later open. The writer is a child running as an unprivileged
// user (see diskfaults.h), since permissions do not stop root.
TEST_F(GdbProcesses, holdsWhatTheWriterWasToldWhenItsFolderTurnedReadOnlyBeforeASave)
{
    const struct {
        const char* what;
        bool everything;
    } cases[] = {{"the folder and everything in it", true}, {"the folder alone", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("readonly-%1.gdb").arg(int(c.everything)));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        QString error;
        if (!testfaults::giveToUnprivilegedUser(gdb, &error))
            GTEST_SKIP() << error.toStdString();
        QString told;
        {
            ChildProcess child({"readonlysave", gdb}, true);
            if (!child.started())
                GTEST_SKIP() << child.whyNot().toStdString();
            ASSERT_EQ(child.report(), "stored");
            testfaults::takeWritePermission(gdb, c.everything);
            child.tell();
            told = child.report();
            if (told != "saved") {
                EXPECT_TRUE(told.startsWith("refused ")) << told.toStdString();
                EXPECT_TRUE(child.report().startsWith("discarded"));
            }
            EXPECT_EQ(child.waitForExit(), 0);
        }
        testfaults::giveWritePermission(gdb);
        const bool saved = told == "saved";
        for (int open = 1; open <= 2; ++open) {
            SCOPED_TRACE(open);
            Status s;
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_EQ(ws.openTable("orders").rowCount(), saved ? 26 : 6);
            EXPECT_EQ(ws.openTable("links").rowCount(), saved ? 10 : 0);
        }
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), saved ? 26 : 6) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

namespace {

// What the child "open" reported of a geodatabase (see gdbChildMain), run as the unprivileged user
// where this process is root (permissions do not stop root).
struct OpenedByAnotherUser {
    QString whyNot; // the child could not be started as that user
    QString opened;
    QString message;
    QString reason;
    int exitCode = -1;
};

OpenedByAnotherUser openAsAnotherUser(const QString& gdb)
{
    OpenedByAnotherUser r;
    ChildProcess reader({"open", gdb}, true);
    if (!reader.started()) {
        r.whyNot = reader.whyNot();
        return r;
    }
    r.opened = reader.report();
    if (r.opened.startsWith("opened ")) {
        r.message = reader.report();
        r.reason = reader.report();
    }
    r.exitCode = reader.waitForExit();
    return r;
}

// Starts a child that leaves an edit session in a geodatabase: "crash" (which saves, stores and waits
// to be killed; the child is returned while it runs) or a command with which it kills itself (null);
// either after "on <computer> <machine id>".
std::unique_ptr<ChildProcess> sessionLeftBy(QStringList args, const QString& gdb)
{
    args.replaceInStrings(QStringLiteral("<gdb>"), gdb);
    auto child = std::make_unique<ChildProcess>(args);
    if (!args.contains(QLatin1String("crash"))) {
        EXPECT_TRUE(child->waitUntilKilled());
        return nullptr;
    }
    EXPECT_EQ(child->report(), "saved");
    EXPECT_EQ(child->report(), "stored");
    return child;
}

} // namespace

// A process left an edit session in a geodatabase whose folder then could not be written (another
// user opens it, the share turned read-only). A session that was not being saved never changed the
// tables: the geodatabase opens for reading with every row as last saved, and says so and what is known
// of the process: of one that has ended, that the folder must be writable to drop the session; of one
// of this computer that still runs, that it edits the geodatabase; of one of another computer, that
// this is not known, and what to do once it has ended. Nothing is changed, and the next open of a
// writable folder (once that process has ended and its lock is gone) drops it. A save that was under
// way may have put some tables in place: such a geodatabase is not opened until the folder can be
// written, and then the save is completed.
TEST_F(GdbProcesses, opensALeftSessionInAFolderThatCannotBeWrittenAsLastSavedOrWaitsForItsSave)
{
    enum Ends { KilledBefore, KillsItself, KilledAfter };
    const QStringList elsewhere = {"on", "werkhof-pc.stadt.local", "0123456789abcdef0123456789abcdef"};
    const struct {
        const char* what;
        QStringList child;  // the process that leaves the session (see gdbChildMain)
        Ends ends;          // killed by the test before or after the other user's open, or by itself
        qint64 ordersAfter; // once the folder can be written again
        QString said;       // by the open of the other user (with <gdb>, <pid> and <lock>)
    } cases[] = {
        {"an edit", {"crash", "<gdb>", "20"}, KilledBefore, 6,
         "Die Geodatabase \"<gdb>\" enthält eine Bearbeitung, die nicht beendet wurde (das Programm wurde während "
         "der Bearbeitung beendet). Ihre Tabellen sind so, wie sie zuletzt gespeichert wurden. Um die unterbrochene "
         "Bearbeitung zu verwerfen, muss der Ordner \"<gdb>\" beschrieben werden können; bis dahin wird die "
         "Geodatabase nur zum Lesen geöffnet."},
        {"a save under way", {"killat", "<gdb>", "committing", "1"}, KillsItself, 56,
         "das Speichern ist nicht vollständig, ihre Tabellen können zum Teil auf dem neuen und zum Teil auf dem alten "
         "Stand sein. Das nächste Öffnen vervollständigt das Speichern, sobald der Ordner \"<gdb>\" beschrieben werden "
         "kann; bis dahin wird die Geodatabase nicht geöffnet."},
        {"an edit of a process that still runs", {"crash", "<gdb>", "20"}, KilledAfter, 6,
         "Die Geodatabase \"<gdb>\" wird auf diesem Computer vom Prozess <pid> bearbeitet (Sperrdatei \"<lock>\"); was "
         "er bearbeitet, ist noch nicht gespeichert. Ihre Tabellen sind so, wie sie zuletzt gespeichert wurden. Bis "
         "die Bearbeitung beendet ist, wird die Geodatabase nur zum Lesen geöffnet."},
        {"an edit of a process of another computer", elsewhere + QStringList{"crash", "<gdb>", "20"}, KilledAfter, 6,
         "Die Geodatabase \"<gdb>\" enthält eine Bearbeitung, die nicht beendet ist; die Sperrdatei \"<lock>\" des "
         "Programms, das sie bearbeitet, ist noch da, und ob es noch läuft, kann hier nicht festgestellt werden. Ihre "
         "Tabellen sind so, wie sie zuletzt gespeichert wurden. Läuft jenes Programm nicht mehr, dann muss der Ordner "
         "\"<gdb>\" beschrieben werden können und die Sperrdatei entfernt werden, um die unterbrochene Bearbeitung zu "
         "verwerfen; bis dahin wird die Geodatabase nur zum Lesen geöffnet."},
    };
    QString error;
    ASSERT_TRUE(testfaults::letEveryUserPass(dir.path(), &error)) << error.toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("left-%1.gdb").arg(int(&c - cases)));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        std::unique_ptr<ChildProcess> child = sessionLeftBy(c.child, gdb);
        ASSERT_EQ(child != nullptr, c.ends != KillsItself);
        const qint64 pid = child ? child->pid() : 0;
        if (c.ends == KilledBefore) {
            child->kill();
            child.reset();
        }
        ASSERT_TRUE(QFileInfo(gdb + "/.ogrtransaction_backup").isDir());
        const QStringList locks = lockFiles(gdb);
        testfaults::takeWritePermission(gdb, true);
        const auto before = snapshot(gdb);
        const OpenedByAnotherUser r = openAsAnotherUser(gdb);
        if (!r.whyNot.isEmpty())
            GTEST_SKIP() << r.whyNot.toStdString();
        EXPECT_EQ(r.exitCode, c.ends == KillsItself ? 1 : 0);
        EXPECT_TRUE(snapshot(gdb) == before);
        QString said = c.said;
        said.replace("<gdb>", gdb).replace("<pid>", QString::number(pid)).replace("<lock>", locks.value(0));
        if (c.ends == KillsItself) {
            EXPECT_TRUE(r.opened.startsWith("error open ")) << r.opened.toStdString();
            EXPECT_TRUE(r.opened.contains(said)) << r.opened.toStdString();
        } else {
            EXPECT_EQ(r.opened, "opened 1 6");
            EXPECT_TRUE(r.message.contains(said)) << r.message.toStdString();
            EXPECT_FALSE(r.message.contains("von Hand")) << r.message.toStdString();
            EXPECT_EQ(r.reason, r.message);
            QString output;
            EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 6) << output.toStdString();
        }
        if (c.ends == KilledAfter) {
            child->kill();
            child.reset();
            // As the message says: the lock of another computer's program is removed by hand.
            if (c.child.startsWith("on")) {
                ASSERT_TRUE(QFile::remove(gdb + u'/' + locks.value(0)));
            }
        }
        testfaults::giveWritePermission(gdb);
        Status s;
        {
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_FALSE(ws.isReadOnly()) << ws.readOnlyReason().toStdString();
            EXPECT_EQ(ws.openTable("orders").rowCount(), c.ordersAfter);
        }
        EXPECT_FALSE(QFileInfo::exists(gdb + "/.ogrtransaction_backup"));
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), c.ordersAfter) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

namespace {

// The process's umask, set for the life of the object.
struct UmaskSet {
    explicit UmaskSet(mode_t mask) : old(::umask(mask)) {}
    ~UmaskSet() { ::umask(old); }
    UmaskSet(const UmaskSet&) = delete;
    UmaskSet& operator=(const UmaskSet&) = delete;
    mode_t old;
};

} // namespace

// A geodatabase on a group's share (its folder 2775, the members' umask 002): what a save needs is
// made with the write access the folder gives the group, in the folder's group. So after a member's
// program was killed in the middle of a save, another member's program completes it at its next open;
// and while a member's program still edits, another member's open says that another program edits it
// (not that it has ended) and reads it, and drops the session once that program has ended. The other
// member is a child that runs as the unprivileged user (the test needs root to make it a second user).
TEST_F(GdbProcesses, aSessionLeftOnAGroupShareIsCompletedOrDroppedByAnotherMemberOfTheGroup)
{
    const struct {
        const char* what;
        QStringList child;   // the first member's program (see gdbChildMain)
        bool stillRuns;      // at the other member's first open (else it killed itself in a save)
        qint64 ordersAfter;
    } cases[] = {
        {"a save killed midway", {"killat", "<gdb>", "renamed", "1"}, false, 56},
        {"an edit of a program that still runs", {"crash", "<gdb>", "20"}, true, 6},
    };
    QString error;
    ASSERT_TRUE(testfaults::letEveryUserPass(dir.path(), &error)) << error.toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = dir.file(QStringLiteral("group-%1.gdb").arg(int(&c - cases)));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        if (!testfaults::makeGroupShare(gdb, &error))
            GTEST_SKIP() << error.toStdString();
        const UmaskSet umask(002);
        std::unique_ptr<ChildProcess> member = sessionLeftBy(c.child, gdb);
        ASSERT_EQ(member != nullptr, c.stillRuns);
        // The session folder and what is in it are the group's to write.
        const QString session = gdb + "/.ogrtransaction_backup";
        struct stat folder;
        ASSERT_EQ(::stat(QFile::encodeName(gdb).constData(), &folder), 0);
        QStringList made{session};
        for (const QString& f : QDir(session).entryList(QDir::Files | QDir::Hidden | QDir::System))
            made << session + u'/' + f;
        ASSERT_GE(made.size(), 2);
        for (const QString& f : made) {
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0) << f.toStdString();
            EXPECT_EQ(st.st_mode & 0070, 0060u | (S_ISDIR(st.st_mode) ? 0010u : 0u)) << f.toStdString();
            EXPECT_EQ(st.st_mode & 0002, 0u) << f.toStdString();
            EXPECT_EQ(st.st_gid, folder.st_gid) << f.toStdString();
        }
        const QStringList locks = lockFiles(gdb);
        ASSERT_EQ(locks.size(), 1);
        for (int open = 1; open <= (c.stillRuns ? 2 : 1); ++open) {
            SCOPED_TRACE(open);
            const OpenedByAnotherUser other = openAsAnotherUser(gdb);
            if (!other.whyNot.isEmpty())
                GTEST_SKIP() << other.whyNot.toStdString();
            EXPECT_EQ(other.exitCode, 0);
            if (c.stillRuns && open == 1) {
                EXPECT_EQ(other.opened, "opened 1 6");
                EXPECT_TRUE(other.reason.contains(
                    QStringLiteral("wird von einem anderen Programm bearbeitet (Sperrdatei \"%1\")").arg(locks[0])))
                    << other.reason.toStdString();
                EXPECT_FALSE((other.message + other.reason).contains("wurde während der Bearbeitung beendet"))
                    << other.message.toStdString() << other.reason.toStdString();
                EXPECT_EQ(lockFiles(gdb), locks);
                member->kill();
                continue;
            }
            EXPECT_EQ(other.opened, QStringLiteral("opened 0 %1").arg(c.ordersAfter)) << other.message.toStdString();
            EXPECT_TRUE(other.message.contains(c.stillRuns ? "enthielt" : "vervollständigt"))
                << other.message.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(session));
        EXPECT_EQ(lockFiles(gdb), QStringList());
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), c.ordersAfter) << output.toStdString();
        EXPECT_EQ(ogrFeatureCount(gdb, "links", &output), c.stillRuns ? 0 : 25) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

class GdbLocks : public GdbProcesses {
protected:
    void open()
    {
        orders = Table();
        ws = Workspace();
        Status s;
        ws = Workspace::open(path, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        orders = ws.openTable("orders");
        ASSERT_TRUE(orders);
    }
    void close()
    {
        orders = Table();
        ws = Workspace();
    }
    QString ownLockPrefix() const
    {
        return QStringLiteral("_gdb.%1.%2.").arg(lockHost()).arg(platform_processId());
    }

    Workspace ws;
    Table orders;
};

TEST_F(GdbLocks, holdsAnEditLockFromTheFirstWriteUntilTheWorkspaceCloses)
{
    open();
    EXPECT_EQ(lockFiles(path), QStringList());   // reading takes none
    EXPECT_EQ(orders.rowCount(), 1);
    ASSERT_TRUE(ws.startEditing().ok());
    const QStringList held = lockFiles(path);
    ASSERT_EQ(held.size(), 1);
    EXPECT_TRUE(held[0].startsWith(ownLockPrefix())) << held[0].toStdString();
    EXPECT_TRUE(held[0].endsWith(".ed.lock")) << held[0].toStdString();
    ASSERT_TRUE(storeOrder(orders, "a").ok());
    ASSERT_TRUE(ws.stopEditing(true).ok());
    EXPECT_EQ(lockFiles(path), held);   // kept between sessions
    EXPECT_TRUE(ws.checkWriteLocks().ok());
    close();
    EXPECT_EQ(lockFiles(path), QStringList());

    // A write outside a session takes it too.
    open();
    ASSERT_TRUE(storeOrder(orders, "b").ok());
    ASSERT_EQ(lockFiles(path).size(), 1);
    EXPECT_TRUE(lockFiles(path)[0].startsWith(ownLockPrefix()));
    close();
    EXPECT_EQ(lockFiles(path), QStringList());
}

// A lock is judged by the facts it holds of its computer and its process, never by its time stamp
// (which a file server's clock gives it): only a lock of this computer (its name and machine id) whose
// process has ended (it ran in an earlier boot, no process has its id, or the process of its id
// started at another moment) is removed. A lock of another computer (one whose name shares this one's
// first label too), of an earlier form without facts, whose facts cannot be read, or met where this
// computer has no machine id, is honoured; a lock of an earlier form that names this computer's first
// label says how to remove it.
TEST_F(GdbLocks, removesOnlyLocksWhoseFactsShowAnEndedProcessOfThisComputer)
{
    const QString host = lockHost();
    const qint64 ended = endedProcessId();
    const qint64 living = qint64(getppid());
    // A process that started just now.
    QProcess recent;
    recent.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(recent.waitForStarted());
    const qint64 started = recent.processId();
    // The facts of processes of this computer, and of others.
    const LockFacts mine = factsOf(platform_processId());
    LockFacts endedHere = mine;
    endedHere.process = ended;
    LockFacts reusedId = factsOf(started);
    reusedId.startTicks += reusedId.startTicks > 100 ? -100 : 100;
    LockFacts earlierBoot = factsOf(living);
    earlierBoot.bootId = earlierBoot.bootId.startsWith(u'0') ? QStringLiteral("10000000-0000-4000-8000-000000000000")
                                                              : QStringLiteral("00000000-0000-4000-8000-000000000000");
    LockFacts sameLabel = endedHere;
    sameLabel.computer = host + QStringLiteral(".abt-b.local");
    sameLabel.machineId = QStringLiteral("0123456789abcdef0123456789abcdef");
    ASSERT_NE(mine.machineId, sameLabel.machineId);
    LockFacts sameName = endedHere;
    sameName.machineId = sameLabel.machineId;
    LockFacts otherProcess = mine;
    otherProcess.process = living;
    // Processes of another pid namespace (a sandbox, a container), and locks of the form before that
    // do not tell it.
    const QString otherNamespace = QString::number(mine.pidNamespace.toLongLong() + 1);
    LockFacts endedElsewhere = endedHere;
    endedElsewhere.pidNamespace = otherNamespace;
    LockFacts mineElsewhere = mine;
    mineElsewhere.pidNamespace = otherNamespace;
    LockFacts endedBefore = endedHere;
    endedBefore.pidNamespace.clear();
    LockFacts earlierBootBefore = earlierBoot;
    earlierBootBefore.pidNamespace.clear();
    // This computer under the name it had before: in this boot, and in another (or a clone of its disk).
    LockFacts renamed = endedHere;
    renamed.computer = QStringLiteral("kek-laptop7");
    LockFacts renamedOtherBoot = renamed;
    renamedOtherBoot.bootId = earlierBoot.bootId;
    const QString renamedLock = QStringLiteral("_gdb.kek-laptop7.%1.1.ed.lock").arg(ended);
    const QByteArray endedFacts = lockFacts_format(endedHere);
    const QString elsewhere = dir.write("elsewhere.lock", endedFacts);
    const ComputerWithoutMachineId withoutMachineId;
    const QString here = QStringLiteral("_gdb.%1.%2.1.ed.lock").arg(host);
    const struct {
        const char* what;
        QString file;
        QByteArray content;
        bool blocks;
        int age = 0;                  // seconds between the lock's time stamp and now
        bool link = false;            // the file is a link to a lock of an ended process elsewhere
        bool saysHowToRemove = false; // the message says how to remove a lock of an earlier form
        const Computer* computer = nullptr;
    } cases[] = {
        {"an ended process", here.arg(ended), endedFacts, false},
        {"a table's write lock of an ended process",
         QStringLiteral("a00000009.%1.%2.4711.wr.lock").arg(host).arg(ended), endedFacts, false},
        {"an ended process, the name in other case",
         QStringLiteral("_gdb.%1.%2.1.ed.lock").arg(host.toUpper()).arg(ended), endedFacts, false},
        {"a lock this process left", QStringLiteral("_gdb.%1.%2.99.ed.lock").arg(host).arg(platform_processId()),
         lockFacts_format(mine), false},
        {"a running process", here.arg(living), lockFacts_format(factsOf(living)), true},
        {"a running process whose lock the file server's clock stamped a minute before it started", here.arg(started),
         lockFacts_format(factsOf(started)), true, 60},
        {"a process id given anew to a process started later", here.arg(started), lockFacts_format(reusedId), false},
        {"a process of an earlier boot", here.arg(living), lockFacts_format(earlierBoot), false},
        {"an ended process of another pid namespace", here.arg(ended), lockFacts_format(endedElsewhere), true},
        {"this process's id in another pid namespace",
         QStringLiteral("_gdb.%1.%2.98.ed.lock").arg(host).arg(platform_processId()), lockFacts_format(mineElsewhere),
         true},
        {"an ended process, a lock of the form before", here.arg(ended), lockFacts_format(endedBefore), true},
        {"a process of an earlier boot, a lock of the form before", here.arg(living),
         lockFacts_format(earlierBootBefore), false},
        {"an ended process of this computer renamed since", renamedLock, lockFacts_format(renamed), false},
        {"a computer of this machine id under another name in another boot", renamedLock,
         lockFacts_format(renamedOtherBoot), true},
        {"another computer whose name shares the first label", here.arg(ended), lockFacts_format(sameLabel), true},
        {"another computer of the same name", here.arg(ended), lockFacts_format(sameName), true},
        {"an earlier form", here.arg(ended), "", true, 0, false, true},
        {"facts cut short", here.arg(ended), endedFacts.chopped(3), true, 0, false, true},
        {"facts of another process than the name's", here.arg(ended), lockFacts_format(otherProcess), true, 0, false,
         true},
        {"a link to the lock of an ended process", here.arg(ended), "", true, 0, true, true},
        {"an ended process, met where this computer has no machine id", here.arg(ended), endedFacts, true, 0, false,
         false, &withoutMachineId},
        {"another computer, an earlier form", QStringLiteral("_gdb.OTHERHOST.%1.1.ed.lock").arg(ended), "", true},
        {"a table's write lock of another computer", QStringLiteral("a00000009.OTHERHOST.%1.1.wr.lock").arg(ended), "",
         true},
        {"no computer named", QStringLiteral("_gdb.ed.lock"), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ComputerInstalled installed(c.computer);
        const QString file = path + u'/' + c.file;
        if (c.link)
            ASSERT_TRUE(QFile::link(elsewhere, file));
        else
            dir.write("shared.gdb/" + c.file, c.content);
        if (c.age > 0) {
            QFile made(file);
            ASSERT_TRUE(made.open(QIODevice::ReadWrite));
            ASSERT_TRUE(
                made.setFileTime(QDateTime::currentDateTime().addSecs(-c.age), QFileDevice::FileModificationTime));
        }
        open();
        const Status s = ws.startEditing();
        if (c.blocks) {
            EXPECT_EQ(s.code, StatusCode::Locked) << s.message.toStdString();
            EXPECT_TRUE(s.message.contains(c.file)) << s.message.toStdString();
            EXPECT_EQ(s.message.contains(QStringLiteral(
                          "Die Sperrdatei nennt als Computer nur \"%1\" und nicht, welcher Computer dieses Namens es "
                          "ist; ob ihr Programm noch läuft, kann daher hier nicht festgestellt werden. Läuft auf keinem "
                          "Computer \"%1\" mehr der Prozess %2 eines Programms, das die Geodatabase bearbeitet, dann "
                          "entfernen Sie bitte die Sperrdatei aus dem Ordner der Geodatabase.")
                                                    .arg(host)
                                                    .arg(ended)),
                      c.saysHowToRemove)
                << s.message.toStdString();
            EXPECT_EQ(lockFiles(path), QStringList{c.file});   // kept, and none of ours left
        } else if (!s.ok()) {
            ADD_FAILURE() << s.message.toStdString();
        } else {
            EXPECT_FALSE(QFileInfo::exists(file));
            EXPECT_TRUE(storeOrder(orders, c.file).ok());
            EXPECT_TRUE(ws.stopEditing(true).ok());
        }
        close();
        QFile::remove(file);
    }
    recent.kill();
    recent.waitForFinished();
}

// The facts of a lock are read back as written, and no other bytes are taken for facts.
TEST(LockFacts, areReadBackAsWrittenAndNothingElseIsTakenForThem)
{
    LockFacts mine;
    ASSERT_TRUE(lockFacts_ofProcess(platform_processId(), &mine));
    EXPECT_EQ(mine.process, platform_processId());
    EXPECT_EQ(mine.computer, platform_hostName());
    EXPECT_EQ(mine.machineId.size(), 32);
    EXPECT_EQ(mine.bootId.size(), 36);
    EXPECT_EQ(mine.pidNamespace, platform_realComputer().pidNamespace());
    EXPECT_FALSE(mine.pidNamespace.isEmpty());
    LockFacts named = mine;
    named.computer = QStringLiteral("wérkhof pc.stadt.local");
    // Read from a lock of the form before: no pid namespace.
    LockFacts before = mine;
    before.pidNamespace.clear();
    for (const LockFacts& f : {mine, named, before}) {
        LockFacts read;
        ASSERT_TRUE(lockFacts_parse(lockFacts_format(f), &read));
        EXPECT_EQ(read, f);
    }
    const QByteArray good = lockFacts_format(mine);
    const QByteArray process = "process " + QByteArray::number(mine.process);
    for (const QByteArray& bad : {QByteArray(),
                                  good.chopped(1),
                                  good + "\n",
                                  good + "x\n",
                                  "Inspex lock 3" + good.mid(13),
                                  "Inspex lock 1" + good.mid(13),
                                  good.left(good.indexOf("pidns ")),
                                  QByteArray(good).replace("pidns ", "pidns x"),
                                  QByteArray(good).replace("pidns " + mine.pidNamespace.toLatin1(), "pidns "),
                                  QByteArray(good).replace("\npidns ", "\npidns -"),
                                  QByteArray(good).replace("machine ", "machine x"),
                                  QByteArray(good).replace("boot ", "boot x"),
                                  QByteArray(good).replace(process, "process 0"),
                                  QByteArray(good).replace(process, "process -1"),
                                  QByteArray(good).replace(process, "process 99999999999"),
                                  QByteArray(good).replace(process, process + " 1"),
                                  "Inspex lock 1\ncomputer \n" + good.mid(good.indexOf("\nmachine ") + 1),
                                  QByteArray(good).replace("computer ", "computer %FF"),
                                  QByteArray(good).replace("computer ", "computer a b"),
                                  QByteArray(good).replace("\n", "\r\n"),
                                  good + QByteArray(kLockFactsMaxBytes, ' ')}) {
        SCOPED_TRACE(bad.toStdString());
        LockFacts read;
        EXPECT_FALSE(lockFacts_parse(bad, &read));
    }
}

TEST_F(GdbLocks, checksForOtherWritersBeforeEverySave)
{
    open();
    ASSERT_TRUE(ws.startEditing().ok());
    ASSERT_TRUE(storeOrder(orders, "chunk").ok());
    // Another program begins to edit although this one holds its lock.
    const QString foreign = dir.write("shared.gdb/_gdb.OTHERHOST.4242.1.ed.lock", "");
    Status s = ws.stopEditing(true);
    EXPECT_EQ(s.code, StatusCode::Locked);
    EXPECT_TRUE(s.message.contains("_gdb.OTHERHOST.4242.1.ed.lock")) << s.message.toStdString();
    // Nothing was saved and the session stays open: it can be saved later or discarded.
    EXPECT_TRUE(ws.isBeingEdited());
    EXPECT_TRUE(QFileInfo(backup).isDir());
    QFile::remove(foreign);
    ASSERT_TRUE(ws.stopEditing(true).ok());
    // Read through the same table right after the save.
    EXPECT_EQ(orderNumbers(orders), (QStringList{"existing", "chunk"}));

    // Outside a session every store is a save of its own.
    ASSERT_TRUE(storeOrder(orders, "single").ok());
    dir.write("shared.gdb/_gdb.OTHERHOST.4242.1.ed.lock", "");
    s = storeOrder(orders, "refused");
    EXPECT_EQ(s.code, StatusCode::Locked) << s.message.toStdString();
    close();
    QFile::remove(foreign);
    open();
    EXPECT_EQ(orderNumbers(orders), (QStringList{"existing", "chunk", "single"}));
}

TEST_F(GdbLocks, refusesABackupThatCannotBePlayedBackAndChangesNothing)
{
    const QStringList files = ordersFiles();
    ASSERT_TRUE(files.contains(files.value(0).left(9) + ".gdbtable") && files.size() >= 2)
        << files.join(" ").toStdString();
    const QString stem = files[0].left(9);
    const auto copyTable = [&] {
        QDir().mkpath(backup);
        for (const QString& f : files)
            ASSERT_TRUE(QFile::copy(path + "/" + f, backup + "/" + f));
    };
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a table file cut short while the table itself is damaged",
         [&] {
             copyTable();
             QFile f(backup + "/" + stem + ".gdbtable");
             ASSERT_TRUE(f.resize(f.size() - 10));
             QFile live(path + "/" + stem + ".gdbtable");
             ASSERT_TRUE(live.resize(live.size() - 10));
         }},
        {"a table file that is a link to nowhere",
         [&] {
             copyTable();
             ASSERT_TRUE(QFile::remove(backup + "/" + stem + ".gdbtable"));
             ASSERT_TRUE(QFile::link(dir.file("nowhere"), backup + "/" + stem + ".gdbtable"));
         }},
        {"a file that no table backup holds",
         [&] {
             copyTable();
             dir.write("shared.gdb/.ogrtransaction_backup/notes.txt", "x");
         }},
        {"a backup that is no folder", [&] { dir.write("shared.gdb/.ogrtransaction_backup", "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const auto before = snapshot(path);
        Status s;
        EXPECT_FALSE(Workspace::open(path, &s));
        EXPECT_EQ(s.code, StatusCode::Failed);
        EXPECT_TRUE(s.message.contains(backup)) << s.message.toStdString();
        EXPECT_TRUE(snapshot(path) == before);
        removeBackup();
    }
}

// GDAL changes a table only once its backup copy is whole: a copy cut short, or one without its
// offset file, was being made when the process ended, and the table is as it was. Such a copy is
// dropped; the other tables of the backup are played back.
TEST_F(GdbLocks, dropsTheIncompleteCopyOfATableGdalHadNotChangedYetAndPlaysTheRestBack)
{
    const QStringList files = ordersFiles();
    ASSERT_GE(files.size(), 2);
    const QString stem = files[0].left(9);
    const QString linksStem = QStringLiteral("a%1").arg(stem.mid(1).toInt(nullptr, 16) + 1, 8, 16, QLatin1Char('0'));
    const struct {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"cut short", [&] { QFile f(backup + "/" + stem + ".gdbtable"); ASSERT_TRUE(f.resize(f.size() / 2)); }},
        {"without its offset file", [&] { ASSERT_TRUE(QFile::remove(backup + "/" + stem + ".gdbtablx")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The backup: the links table whole (as it was without links), the orders table incomplete.
        const QString copies = dir.file(QStringLiteral("copies-%1").arg(int(&c - cases)));
        QDir().mkpath(copies);
        for (const QString& f : QDir(path).entryList({linksStem + ".*", stem + ".*"}, QDir::Files))
            ASSERT_TRUE(QFile::copy(path + "/" + f, copies + "/" + f));
        {
            // The links table was changed after its copy was made.
            open();
            const Table links = ws.openTable("links");
            Row r = links.createRow();
            ASSERT_TRUE(r && r.setText(links.findField("note"), "changed").ok() && r.store().ok());
            close();
        }
        ASSERT_TRUE(QDir().rename(copies, backup));
        c.spoil();
        const QByteArray ordersBefore = readFileBytes(path + "/" + stem + ".gdbtable");
        Status s;
        {
            Workspace w = Workspace::open(path, &s);
            ASSERT_TRUE(w) << s.message.toStdString();
            EXPECT_TRUE(s.ok());
            EXPECT_TRUE(s.message.contains("links")) << s.message.toStdString();
            EXPECT_TRUE(s.message.contains("unvollständige Kopie der Tabellen orders")) << s.message.toStdString();
            EXPECT_EQ(w.openTable("links").rowCount(), 0);
            EXPECT_EQ(orderNumbers(w.openTable("orders")), QStringList{"existing"});
        }
        EXPECT_FALSE(QFileInfo::exists(backup));
        EXPECT_EQ(readFileBytes(path + "/" + stem + ".gdbtable"), ordersBefore);
        EXPECT_EQ(inconsistentGdbTables(path), QStringList());
    }
}

namespace {

// The forcings of one folder onto the disk: the g_failSyncAt-th forcing of g_syncFolder fails with
// g_syncError.
QString g_syncFolder;
int g_syncs = 0;
int g_failSyncAt = 0;
int g_syncError = 0;

int failAForcingOfTheFolder(const char* step, const QString& file)
{
    if (std::strcmp(step, "syncfolder") != 0 || file != g_syncFolder)
        return 0;
    return ++g_syncs == g_failSyncAt ? g_syncError : 0;
}

} // namespace

// The playback of GDAL's backup removes the backup only once the table files it put back are forced
// onto the disk; where that fails, the open is refused and the backup stays for the next one. The
// removal is forced in turn; where that fails, a power cut could bring the backup back and the next
// open would play it back over later saves, so this open only reads, and the backup (as the folder of
// an ended backup) stays whole until the next open. A file system that does not force folders at all
// (EINVAL) is no failure.
TEST_F(GdbLocks, aPlaybackThatCannotBeForcedOntoTheDiskKeepsItsBackupOrOpensForReading)
{
    const QString stem = ordersFiles().value(0).left(9);
    const QString obsolete = path + "/.ogrtransaction_obsolete";
    const struct {
        int failAt;
        int error;
        const char* outcome;   // "refused", "read-only" or "writable"
    } cases[] = {{1, EIO, "refused"}, {2, EIO, "read-only"}, {1, EINVAL, "writable"}, {2, EINVAL, "writable"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("forcing %1 fails with %2").arg(c.failAt).arg(platform_errnoText(c.error)).toStdString());
        // The backup of the orders table as it is, then a row that the playback takes back.
        const QString copies = dir.file(QStringLiteral("sync-copies-%1").arg(int(&c - cases)));
        QDir().mkpath(copies);
        for (const QString& f : QDir(path).entryList({stem + ".*"}, QDir::Files))
            ASSERT_TRUE(QFile::copy(path + "/" + f, copies + "/" + f));
        open();
        const QStringList asBefore = orderNumbers(orders);
        ASSERT_TRUE(storeOrder(orders, "taken-back").ok());
        close();
        ASSERT_TRUE(QDir().rename(copies, backup));

        g_syncFolder = QFileInfo(path).canonicalFilePath();
        g_syncs = 0;
        g_failSyncAt = c.failAt;
        g_syncError = c.error;
        setEditSessionFaultHook(&failAForcingOfTheFolder);
        Status s;
        {
            Workspace w = Workspace::open(path, &s);
            setEditSessionFaultHook(nullptr);
            EXPECT_GE(g_syncs, c.failAt);
            const QString outcome = !w ? "refused" : w.isReadOnly() ? "read-only" : "writable";
            EXPECT_EQ(outcome.toStdString(), c.outcome) << s.message.toStdString();
            if (w) {
                EXPECT_EQ(orderNumbers(w.openTable("orders")), asBefore);
            }
            if (!w) {
                EXPECT_EQ(s.code, StatusCode::Failed);
                for (const QString& said : {QStringLiteral("nicht auf den Stand vor der nicht beendeten Bearbeitung "
                                                           "zurückgesetzt"),
                                            platform_errnoText(c.error), backup, QStringLiteral("bleibt erhalten")})
                    EXPECT_TRUE(s.message.contains(said)) << said.toStdString() << "\n" << s.message.toStdString();
                EXPECT_TRUE(QFileInfo(backup).isDir());
            } else if (w.isReadOnly()) {
                for (const QString& said : {QStringLiteral("Entfernen ihrer Sicherung"), platform_errnoText(c.error),
                                            QStringLiteral("Stromausfall"), QStringLiteral("nur gelesen")})
                    EXPECT_TRUE(w.readOnlyReason().contains(said)) << said.toStdString() << "\n"
                                                                   << w.readOnlyReason().toStdString();
                EXPECT_FALSE(w.startEditing().ok());
                EXPECT_FALSE(QFileInfo::exists(backup));
                // The backup stays whole until the next open.
                EXPECT_EQ(QDir(obsolete).entryList(QDir::Files, QDir::Name),
                          QDir(path).entryList({stem + ".*"}, QDir::Files, QDir::Name));
            } else {
                EXPECT_FALSE(QFileInfo::exists(backup));
                EXPECT_FALSE(QFileInfo::exists(obsolete));
            }
        }
        if (std::string(c.outcome) == "read-only") {
            // A power cut that lost the removal brings the backup back whole; the next open plays it
            // back again, over nothing saved since.
            ASSERT_TRUE(QDir().rename(obsolete, backup));
        }
        // The next open, with a disk that forces, completes what was left.
        open();
        EXPECT_FALSE(ws.isReadOnly());
        EXPECT_EQ(orderNumbers(orders), asBefore);
        close();
        EXPECT_FALSE(QFileInfo::exists(backup));
        EXPECT_FALSE(QFileInfo::exists(obsolete));
        EXPECT_EQ(inconsistentGdbTables(path), QStringList());
    }
}

// GDAL's ogr2ogr appends rows without a lock file (it knows nothing of this program) between the
// moment this program read a table and its next write: GDAL here would write from what it read
// then (over the other program's row, with a header that misses it), so the table is read anew.
TEST_F(GdbLocks, readsATableAnewThatAnotherProgramWroteSinceItWasRead)
{
    open();
    EXPECT_EQ(orders.rowCount(), 1);
    const auto append = [&](const char* nummer) {
        const QString csv =
            dir.write(QStringLiteral("%1.csv").arg(QLatin1String(nummer)), QByteArray("nummer,other\n") + nummer + ",x\n");
        int exit = -1;
        const QString output =
            runGdalTool("ogr2ogr", {"-append", path, csv, "-nln", "orders", "-sql",
                                    QStringLiteral("SELECT nummer FROM \"%1\"").arg(QLatin1String(nummer))},
                        &exit);
        ASSERT_EQ(exit, 0) << output.toStdString();
    };
    append("foreign-1");
    ASSERT_TRUE(ws.startEditing().ok());
    ASSERT_TRUE(storeOrder(orders, "ours-1").ok());
    ASSERT_TRUE(ws.stopEditing(true).ok());
    // Outside a session every store checks as well.
    append("foreign-2");
    ASSERT_TRUE(storeOrder(orders, "ours-2").ok());
    const QStringList expected = {"existing", "foreign-1", "ours-1", "foreign-2", "ours-2"};
    EXPECT_EQ(orderNumbers(orders), expected);
    close();
    QString output;
    EXPECT_EQ(ogrFeatureCount(path, "orders", &output), 5) << output.toStdString();
    EXPECT_EQ(inconsistentGdbTables(path), QStringList());
    open();
    EXPECT_EQ(orderNumbers(orders), expected);
}

// GDAL's ogr2ogr appends rows while this program's edit session writes the same table: it opened
// the geodatabase before the session began (so it never saw the session folder that keeps GDAL's
// programs from writing). Saving the session would put this program's copy over the rows ogr2ogr
// wrote, so the save is refused with the table's name, and every row of ogr2ogr stays. ogr2ogr reads
// its rows through a slow query, so that it holds the table open for a while before it writes; it is
// held there until the session has begun.
TEST_F(GdbLocks, refusesToSaveOverATableAnotherProgramWritesDuringTheSession)
{
    open();
    const QString table = gdbTableFileOf(path, "orders");
    ASSERT_FALSE(table.isEmpty());
    const auto before = gdbFolderFiles(path);
    QByteArray rows = "nummer,other\n";
    for (int i = 0; i < 300; ++i)
        rows += "foreign-" + QByteArray::number(i) + ",x\n";
    const QString csv = dir.write("rows.csv", rows);
    QProcess ogr2ogr;
    ogr2ogr.setProcessChannelMode(QProcess::ForwardedChannels);
    ogr2ogr.start(QStringLiteral("ogr2ogr"), {"-append", path, csv, "-nln", "orders", "-dialect", "SQLite", "-sql",
                                              "SELECT nummer FROM rows WHERE length(randomblob(3000000)) > 0"});
    ASSERT_TRUE(ogr2ogr.waitForStarted());
    // ogr2ogr has opened the table for writing (the handles it had when it started aside).
    const auto tableHandles = [&] {
        QSet<QString> fds;
        const QString process = QStringLiteral("/proc/%1/").arg(ogr2ogr.processId());
        for (const QFileInfo& fd : QDir(process + "fd").entryInfoList(QDir::Files | QDir::System)) {
            const QByteArray info = readFileBytes(process + "fdinfo/" + fd.fileName());
            const QRegularExpressionMatch flags =
                QRegularExpression("flags:\\s*([0-7]+)").match(QString::fromLatin1(info));
            if (fd.symLinkTarget() == table && flags.hasMatch()
                && (flags.captured(1).toInt(nullptr, 8) & O_ACCMODE) == O_RDWR)
                fds.insert(fd.fileName());
        }
        return fds;
    };
    const QSet<QString> atStart = tableHandles();
    const auto holdsTheTable = [&] { return !(tableHandles() - atStart).isEmpty(); };
    for (int i = 0; i < 6000 && !holdsTheTable(); ++i)
        QThread::msleep(5);
    ASSERT_TRUE(holdsTheTable());
    ::kill(pid_t(ogr2ogr.processId()), SIGSTOP);
    ASSERT_TRUE(gdbFolderFiles(path) == before) << "ogr2ogr wrote before the session began";
    ASSERT_TRUE(ws.startEditing().ok());
    for (int i = 0; i < 20; ++i) {
        const Status s = storeOrder(orders, QStringLiteral("ours-%1").arg(i));
        ASSERT_TRUE(s.ok()) << describe(s).toStdString();
    }
    // ogr2ogr writes its rows while the session is open.
    const qint64 size = QFileInfo(table).size();
    ::kill(pid_t(ogr2ogr.processId()), SIGCONT);
    for (int i = 0; i < 600 && QFileInfo(table).size() == size; ++i)
        QThread::msleep(50);
    ASSERT_NE(QFileInfo(table).size(), size);
    const Status s = ws.stopEditing(true);
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(s.message.contains("nicht gespeichert")) << s.message.toStdString();
    EXPECT_TRUE(s.message.contains("anderes Programm die Tabelle orders")) << s.message.toStdString();
    if (ws.isBeingEdited()) {
        EXPECT_TRUE(ws.stopEditing(false).ok());
    }
    ASSERT_TRUE(ogr2ogr.waitForFinished(60000));
    EXPECT_EQ(ogr2ogr.exitCode(), 0);
    close();
    QString output;
    EXPECT_EQ(ogrFeatureCount(path, "orders", &output), 301) << output.toStdString();
    EXPECT_EQ(inconsistentGdbTables(path), QStringList());
    open();
    const QStringList numbers = orderNumbers(orders);
    EXPECT_EQ(numbers.size(), 301);
    EXPECT_FALSE(numbers.contains("ours-0"));
}

// A table that another program cut short (or whose offset file it cut) is not written: the first
// store of an edit session into it is refused with the table's name and what is wrong, and nothing
// of the geodatabase changes.
TEST_F(GdbLocks, writesNothingIntoATableAnotherProgramCutShort)
{
    open();
    ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
    close();
    const QString table = gdbTableFileOf(path, "orders");
    // GDAL itself refuses to read a table whose offset file is cut short: only a store into a table
    // whose row file is cut meets the check of the layer.
    const struct {
        const char* what;
        QString file;
        bool gdalReadsIt;
    } cases[] = {{"the row file", table, true}, {"the offset file", table.left(table.size() - 1) + u'x', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray whole = readFileBytes(c.file);
        QFile f(c.file);
        ASSERT_TRUE(f.resize(f.size() / 2));
        const auto before = gdbFolderFiles(path);
        open();
        const auto expectRefusal = [&](const Status& s) {
            EXPECT_EQ(s.code, StatusCode::Failed) << s.message.toStdString();
            EXPECT_TRUE(s.message.contains("Tabelle orders ist beschädigt")) << s.message.toStdString();
            EXPECT_TRUE(s.message.contains(QFileInfo(c.file).fileName() + " ist kürzer")) << s.message.toStdString();
        };
        expectRefusal(orders.checkWritable());
        ASSERT_TRUE(ws.startEditing().ok());
        const Status s = storeOrder(orders, "refused");
        EXPECT_FALSE(s.ok());
        if (c.gdalReadsIt)
            expectRefusal(s);
        EXPECT_TRUE(ws.stopEditing(false).ok());
        close();
        EXPECT_TRUE(gdbFolderFiles(path) == before);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(whole) == whole.size());
        f.close();
    }
    open();
    EXPECT_TRUE(orders.checkWritable().ok());
    EXPECT_EQ(orders.rowCount(), 6);
}

// A table file that cannot be opened when a session first writes the table, for a reason of the
// system rather than of its bytes (too many open files, no permission, moved away by another program
// in the middle of the session): the store is refused with the table's name and the system's reason,
// the table is not called damaged, and nothing of the geodatabase changes.
TEST_F(GdbLocks, namesTheSystemsReasonForATableFileThatCannotBeOpenedAndDoesNotCallItDamaged)
{
    open();
    ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
    close();
    const QString table = gdbTableFileOf(path, "orders");
    const QString aside = table + ".aside";
    struct rlimit files = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const struct {
        const char* what;
        int error;
        std::function<void()> fault;
        std::function<void()> undo;
    } cases[] = {
        {"too many open files", EMFILE,
         [&] {
             // No descriptor is free below the limit: every open fails.
             const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             ::close(lowest);
             struct rlimit none = files;
             none.rlim_cur = rlim_t(lowest);
             ::setrlimit(RLIMIT_NOFILE, &none);
         },
         [&] { ::setrlimit(RLIMIT_NOFILE, &files); }},
        {"no permission", EACCES,
         [&] {
             ::chmod(QFile::encodeName(table).constData(), 0);
             // Root passes every permission: this thread takes the file system rights of another user.
             if (testfaults::isRoot())
                 ::setfsuid(65534);
         },
         [&] {
             if (testfaults::isRoot())
                 ::setfsuid(0);
             ::chmod(QFile::encodeName(table).constData(), 0644);
         }},
        {"moved away by another program", ENOENT, [&] { ASSERT_TRUE(QFile::rename(table, aside)); },
         [&] { ASSERT_TRUE(QFile::rename(aside, table)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = gdbFolderFiles(path);
        open();
        ASSERT_TRUE(ws.startEditing().ok());
        Status s;
        Row row = orders.createRow(&s);
        ASSERT_TRUE(row) << s.message.toStdString();
        ASSERT_TRUE(row.setText(orders.findField("nummer"), "refused").ok());
        c.fault();
        const Status checked = orders.checkWritable();
        const Status stored = row.store();
        c.undo();
        for (const Status& refused : {checked, stored}) {
            EXPECT_EQ(refused.code, StatusCode::Failed) << refused.message.toStdString();
            EXPECT_EQ(refused.message,
                      QStringLiteral("Die Tabelle orders kann nicht gelesen werden und wird nicht beschrieben: %1 "
                                     "kann nicht geöffnet werden (%2).")
                          .arg(QFileInfo(table).fileName(), platform_errnoText(c.error)));
            EXPECT_FALSE(refused.message.contains("beschädigt")) << refused.message.toStdString();
        }
        EXPECT_TRUE(ws.stopEditing(false).ok());
        close();
        EXPECT_TRUE(gdbFolderFiles(path) == before);
    }
    open();
    EXPECT_TRUE(orders.checkWritable().ok());
    EXPECT_TRUE(ws.startEditing().ok());
    EXPECT_TRUE(storeOrder(orders, "stored").ok());
    EXPECT_TRUE(ws.stopEditing(true).ok());
    EXPECT_EQ(orders.rowCount(), 7);
}

// A table whose files another program changes while this program reads it for the first time (an
// ogr2ogr appending rows when the table is opened): GDAL cannot read it then, and is asked once more.
// When the other program is done by then, the table opens with all its fields; otherwise the open
// says that another program is changing the table, rather than giving a table without its fields
// (whose values "cannot be set"). Once the other program is done, the table opens with all its fields
// and takes rows; in an edit session begun meanwhile only after the session.
TEST_F(GdbLocks, saysThatAnotherProgramIsChangingATableWhoseFilesChangeWhileItIsRead)
{
    const struct {
        const char* what;
        int doneAtRead;
    } cases[] = {{"done by the second read", 2}, {"still writing", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        close();
        const QString gdb = dir.file(QStringLiteral("read-%1.gdb").arg(c.doneAtRead));
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kOrdersSchema)));
        ws = Workspace::open(gdb);
        ASSERT_TRUE(ws);
        Status s;
        {
            AppendingProgram appending(gdbTableFileOf(gdb, "orders"), c.doneAtRead);
            orders = ws.openTable("orders", &s);
            EXPECT_EQ(appending.reads(), 2);
            if (c.doneAtRead == 0) {
                EXPECT_FALSE(orders);
                EXPECT_EQ(s.code, StatusCode::Failed);
                EXPECT_EQ(s.message, "Die Tabelle orders wird gerade von einem anderen Programm geändert: ihre "
                                     "Dateien haben sich geändert, während sie gelesen wurde. Bitte versuchen Sie es "
                                     "erneut, wenn das andere Programm fertig ist.");
                appending.finish();
            }
        }
        if (c.doneAtRead == 0) {
            ASSERT_TRUE(ws.startEditing().ok());
            EXPECT_FALSE(ws.openTable("orders", &s));
            EXPECT_EQ(s.message, "Die Tabelle orders wurde von einem anderen Programm geändert, während sie gelesen "
                                 "wurde; sie kann erst nach dem Ende der Bearbeitung wieder gelesen werden.");
            EXPECT_TRUE(ws.stopEditing(false).ok());
            orders = ws.openTable("orders", &s);
        }
        ASSERT_TRUE(orders) << s.message.toStdString();
        EXPECT_TRUE(s.ok()) << s.message.toStdString();
        EXPECT_EQ(orderNumbers(orders), QStringList{"existing"});
        const Status stored = storeOrder(orders, "stored");
        EXPECT_TRUE(stored.ok()) << stored.message.toStdString();
        close();
        QString output;
        EXPECT_EQ(ogrFeatureCount(gdb, "orders", &output), 2) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    }
}

// A table that another program begins to write after this program read it (an ogr2ogr appending
// rows): while its files stand midway, with wrong bytes, the check before writing (as an import
// makes it before its edit session) refuses the table and says that another program is changing it
// rather than that it is damaged. Once the other program is done, it is written.
TEST_F(GdbLocks, refusesATableAnotherProgramIsChangingSinceItWasReadAndSaysSo)
{
    open();
    const QString table = gdbTableFileOf(path, "orders");
    AppendingProgram appending(table);
    appending.tear();
    const Status refused = orders.checkWritable();
    EXPECT_EQ(refused.code, StatusCode::Failed);
    EXPECT_TRUE(refused.message.startsWith(
        QStringLiteral("Die Tabelle orders wird gerade von einem anderen Programm geändert und wird nicht "
                       "beschrieben: %1 ist kürzer, als ihr Kopf angibt")
            .arg(QFileInfo(table.left(table.size() - 1) + u'x').fileName())))
        << refused.message.toStdString();
    EXPECT_TRUE(refused.message.endsWith("Bitte versuchen Sie es erneut, wenn das andere Programm fertig ist."))
        << refused.message.toStdString();
    EXPECT_FALSE(refused.message.contains("beschädigt")) << refused.message.toStdString();
    appending.finish();
    EXPECT_TRUE(orders.checkWritable().ok());
    ASSERT_TRUE(ws.startEditing().ok());
    EXPECT_TRUE(storeOrder(orders, "stored").ok());
    EXPECT_TRUE(ws.stopEditing(true).ok());
    EXPECT_EQ(orderNumbers(orders), (QStringList{"existing", "stored"}));
}

// A save whose session folder cannot be removed afterwards (its commit record stays, as in a folder
// that turned read-only) is saved, and the next open writes the record again. Until then the
// geodatabase is read-only: a row stored meanwhile would be overwritten by that open although its
// store was reported done. After the next open it holds every row reported stored.
TEST_F(GdbLocks, storesNothingAfterASaveWhoseCommitRecordStaysUntilTheNextOpen)
{
    open();
    ASSERT_TRUE(saveFiveOrders(ws, orders).ok());
    ASSERT_TRUE(ws.startEditing().ok());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(storeOrder(orders, QStringLiteral("chunk-%1").arg(i)).ok());
    QStringList told = {"existing", "saved-1", "saved-2", "saved-3", "saved-4",
                        "saved-5",  "chunk-0", "chunk-1", "chunk-2"};
    {
        SessionFaults faults;
        faults.recordStays = true;
        const SessionFaultsInstalled installed(faults);
        const Status saved = ws.stopEditing(true);
        ASSERT_TRUE(saved.ok()) << describe(saved).toStdString();
        EXPECT_TRUE(saved.message.contains("nur gelesen")) << saved.message.toStdString();
        ASSERT_TRUE(QFileInfo::exists(backup + "/edit-session.commit"));
        EXPECT_TRUE(ws.isReadOnly());
        const Status after = storeOrder(orders, "after");
        EXPECT_EQ(after.code, StatusCode::ReadOnly) << describe(after).toStdString();
        if (after.ok())
            told << "after";
        EXPECT_EQ(orderNumbers(orders), told);
        close();
    }
    open();
    EXPECT_FALSE(ws.isReadOnly());
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_EQ(orderNumbers(orders), told);
    close();
    QString output;
    EXPECT_EQ(ogrFeatureCount(path, "orders", &output), told.size()) << output.toStdString();
    EXPECT_EQ(inconsistentGdbTables(path), QStringList());
}

TEST_F(GdbLocks, leavesTheBackupOfASessionAnotherProgramMayStillRunAlone)
{
    const QStringList files = ordersFiles();
    QDir().mkpath(backup);
    for (const QString& f : files)
        ASSERT_TRUE(QFile::copy(path + "/" + f, backup + "/" + f));
    dir.write("shared.gdb/_gdb.OTHERHOST.4242.1.ed.lock", "");
    const auto before = snapshot(path);
    open();
    EXPECT_TRUE(ws.isReadOnly());
    EXPECT_EQ(orders.rowCount(), 1);
    const Status s = ws.startEditing();
    EXPECT_EQ(s.code, StatusCode::ReadOnly);
    EXPECT_TRUE(s.message.contains("_gdb.OTHERHOST.4242.1.ed.lock")) << s.message.toStdString();
    close();
    EXPECT_TRUE(snapshot(path) == before);
}

TEST_F(GdbLocks, removesBackupsThatNoTableNeeds)
{
    // A session that ended before it changed a table, and the backup of a saved session that was
    // being removed.
    QDir().mkpath(backup);
    dir.write("shared.gdb/.ogrtransaction_obsolete/a00000009.gdbtable", "old");
    Status s;
    Workspace w = Workspace::open(path, &s);
    ASSERT_TRUE(w) << s.message.toStdString();
    EXPECT_TRUE(s.ok());
    // An empty folder holds nothing to complete or drop, nor to tell.
    EXPECT_EQ(s.message, QString());
    EXPECT_FALSE(w.isReadOnly());
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_FALSE(QFileInfo::exists(path + "/.ogrtransaction_obsolete"));
    EXPECT_EQ(w.openTable("orders").rowCount(), 1);
    EXPECT_TRUE(w.startEditing().ok());
    EXPECT_TRUE(w.stopEditing(true).ok());
    // A save leaves no backup folder of either name.
    EXPECT_EQ(QDir(path).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

} // namespace
