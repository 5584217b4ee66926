// The file fault shim of the tests (tests/support/fileshim.h): what it counts in a child process, and
// the kills, stops and failures it puts at the operation a test names, under the sanitizers as well.

#include "tests/support/childprocess.h"
#include "tests/support/diskfaults.h"
#include "tests/support/fileshim.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QThread>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

QString errnoName(int error)
{
    const char* name = ::strerrorname_np(error);
    return name ? QString::fromLatin1(name) : QString::number(error);
}

QString failed(int error)
{
    return QStringLiteral("failed ") + errnoName(error);
}

QByteArray path8(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

// The work of the child "--fileshim-child <folder> <outside folder> [arm-at=<step>] [disarm-at=<step>]
// [tell-environment]": a fixed sequence of file operations in the folder, through the system's calls,
// Qt and the C library's streams, and a few in the outside folder, each step reported as "<step> ok" or
// "<step> failed <why>", then "done". arm-at and disarm-at arm and disarm the shim right before the
// step, reporting "armed" or "disarmed" ("no shim" where the shim is not loaded). tell-environment
// first reports the environment that the processes the child starts would get: "environment
// preload=<LD_PRELOAD> shim variables=<how many INSPEX_SHIM_* variables>".
int fileShimChildMain(const QStringList& arguments)
{
    if (arguments.size() < 2) {
        TestChildProcess::sendReport(QStringLiteral("error arguments"));
        return 2;
    }
    const QString folder = arguments[0];
    const QString outside = arguments[1];
    QString armAt;
    QString disarmAt;
    for (const QString& option : arguments.mid(2)) {
        if (option.startsWith(QLatin1String("arm-at=")))
            armAt = option.section(u'=', 1);
        else if (option.startsWith(QLatin1String("disarm-at=")))
            disarmAt = option.section(u'=', 1);
    }
    if (arguments.contains(QLatin1String("tell-environment"))) {
        const QStringList names = QProcessEnvironment::systemEnvironment().keys();
        const auto shimVariables = std::count_if(names.begin(), names.end(), [](const QString& name) {
            return name.startsWith(QLatin1String("INSPEX_SHIM_"));
        });
        TestChildProcess::sendReport(QStringLiteral("environment preload=%1 shim variables=%2")
                                         .arg(qEnvironmentVariable("LD_PRELOAD"))
                                         .arg(shimVariables));
    }
    const QByteArray tmp = path8(folder + QStringLiteral("/a.tmp"));
    const QByteArray dat = path8(folder + QStringLiteral("/a.dat"));
    const QByteArray sub = path8(folder + QStringLiteral("/sub"));
    int fd = -1;
    const auto ok = [](bool done) { return done ? QStringLiteral("ok") : failed(errno); };
    const std::vector<std::pair<const char*, std::function<QString()>>> steps = {
        {"create",
         [&] {
             fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
             return ok(fd >= 0);
         }},
        {"write", [&] { return ok(::write(fd, "payload\n", 8) == 8); }},
        {"write2", [&] { return ok(::write(fd, "more\n", 5) == 5); }},
        {"fsync",
         [&] {
             const bool synced = ::fsync(fd) == 0;
             const int error = errno;
             ::close(fd);
             errno = error;
             return ok(synced);
         }},
        {"rename", [&] { return ok(::rename(tmp.constData(), dat.constData()) == 0); }},
        {"syncfolder",
         [&] {
             const int dir = ::open(path8(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             if (dir < 0)
                 return failed(errno);
             const bool synced = ::fsync(dir) == 0;
             const int error = errno;
             ::close(dir);
             errno = error;
             return ok(synced);
         }},
        {"read",
         [&] {
             const int in = ::open(dat.constData(), O_RDONLY | O_CLOEXEC);
             if (in < 0)
                 return failed(errno);
             char bytes[64];
             const ssize_t n = ::read(in, bytes, sizeof bytes);
             const int error = errno;
             ::close(in);
             return n < 0 ? failed(error) : QStringLiteral("ok %1").arg(n);
         }},
        {"mkdir", [&] { return ok(::mkdir(sub.constData(), 0755) == 0); }},
        {"rmdir", [&] { return ok(::rmdir(sub.constData()) == 0); }},
        {"remove", [&] { return ok(::unlink(dat.constData()) == 0); }},
        {"outside",
         [&] {
             const QByteArray from = path8(outside + QStringLiteral("/o.tmp"));
             const QByteArray to = path8(outside + QStringLiteral("/o.dat"));
             const int out = ::open(from.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
             if (out < 0)
                 return failed(errno);
             const bool done = ::write(out, "x", 1) == 1 && ::fsync(out) == 0 && ::close(out) == 0
                            && ::rename(from.constData(), to.constData()) == 0 && ::unlink(to.constData()) == 0;
             return ok(done);
         }},
        {"qsavefile",
         [&] {
             // Unbuffered: the commit of Qt 6.4 misses a write that fails in the flush of its buffer,
             // and gives the file its name empty.
             QSaveFile file(folder + QStringLiteral("/b.txt"));
             if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                 return QStringLiteral("failed ") + file.errorString();
             file.write("saved\n");
             return file.commit() ? QStringLiteral("ok") : QStringLiteral("failed ") + file.errorString();
         }},
        {"qlockfile",
         [&] {
             QLockFile lock(folder + QStringLiteral("/c.lock"));
             if (!lock.tryLock(0))
                 return QStringLiteral("failed %1").arg(int(lock.error()));
             lock.unlock();
             return QStringLiteral("ok");
         }},
        {"stdio",
         [&] {
             FILE* out = std::fopen(path8(folder + QStringLiteral("/d.txt")).constData(), "w");
             if (!out)
                 return failed(errno);
             bool done = std::fwrite("stream", 1, 6, out) == 6;
             int error = errno;
             if (done) {
                 done = std::fflush(out) == 0;
                 error = errno;
             }
             const bool flagged = std::ferror(out) != 0;
             std::fclose(out);
             if (!done)
                 return failed(error) + (flagged ? QStringLiteral(" flagged") : QString());
             FILE* in = std::fopen(path8(folder + QStringLiteral("/d.txt")).constData(), "r");
             if (!in)
                 return failed(errno);
             char bytes[16];
             const size_t n = std::fread(bytes, 1, sizeof bytes, in);
             error = errno;
             const bool readFlagged = std::ferror(in) != 0;
             std::fclose(in);
             if (readFlagged)
                 return failed(error) + QStringLiteral(" flagged");
             return QStringLiteral("ok %1").arg(n);
         }},
    };
    for (const auto& [name, step] : steps) {
        if (armAt == QLatin1String(name) || disarmAt == QLatin1String(name)) {
            const bool on = armAt == QLatin1String(name);
            TestChildProcess::sendReport(!fileshim::arm(on) ? QStringLiteral("no shim")
                                         : on               ? QStringLiteral("armed")
                                                            : QStringLiteral("disarmed"));
        }
        TestChildProcess::sendReport(QLatin1String(name) + u' ' + step());
    }
    TestChildProcess::sendReport(QStringLiteral("done"));
    return 0;
}

namespace {

// The reports of a child whose every step succeeds.
const QStringList kEveryStepDone = {"create ok",     "write ok",     "write2 ok",    "fsync ok",   "rename ok",
                                    "syncfolder ok", "read ok 13",   "mkdir ok",     "rmdir ok",   "remove ok",
                                    "outside ok",    "qsavefile ok", "qlockfile ok", "stdio ok 6", "done"};

// The operations of the child's steps through the system's calls (create .. remove) and through the C
// library's streams (stdio), as the log tells them by default, and with every kind counted.
const QStringList kCalls = {"create a.tmp", "write a.tmp", "write a.tmp", "sync a.tmp",  "rename a.tmp",
                            "sync .",       "mkdir sub",   "rmdir sub",   "remove a.dat"};
const QStringList kCallsOfAllKinds = {"create a.tmp", "write a.tmp", "write a.tmp", "sync a.tmp",
                                      "rename a.tmp", "open .",      "sync .",      "open a.dat",
                                      "read a.dat",   "mkdir sub",   "rmdir sub",   "remove a.dat"};
const QStringList kStreams = {"create d.txt", "write d.txt", "write d.txt"};
const QStringList kStreamsOfAllKinds = {"create d.txt", "write d.txt", "write d.txt", "open d.txt", "read d.txt"};

// The step of each operation of kCalls (an index into kEveryStepDone).
const int kStepOfCall[] = {0, 1, 2, 3, 4, 5, 7, 8, 9};

// The folder's files ("<name> <size>") and folders ("<name>/") after the first n operations of kCalls.
QStringList afterCalls(int n)
{
    static const QStringList states[] = {{},           {"a.tmp 0"},  {"a.tmp 8"},          {"a.tmp 13"}, {"a.tmp 13"},
                                         {"a.dat 13"}, {"a.dat 13"}, {"a.dat 13", "sub/"}, {"a.dat 13"}, {}};
    return states[n];
}

QStringList contentsOf(const QString& folder)
{
    QStringList r;
    for (const QFileInfo& info :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        r << (info.isDir() ? info.fileName() + u'/' : QStringLiteral("%1 %2").arg(info.fileName()).arg(info.size()));
    return r;
}

// The folders of one run of the child: the folder under the shim, one beside it that is not, and one
// for the log; the unprivileged user's (where the tests run as root), so that a child of that user
// works in them as well.
struct ShimRun {
    QString folder;
    QString outside;
    QString log;

    ShimRun(const TestDir& dir, const QString& name)
    {
        const QString base = dir.file(name);
        folder = base + QStringLiteral("/in");
        outside = base + QStringLiteral("/out");
        log = base + QStringLiteral("/log/shim.log");
        for (const QString& f : {folder, outside, QFileInfo(log).path()})
            EXPECT_TRUE(QDir().mkpath(f)) << f.toStdString();
        QString error;
        EXPECT_TRUE(testfaults::giveToUnprivilegedUser(base, &error)) << error.toStdString();
    }

    fileshim::Plan plan() const
    {
        fileshim::Plan p;
        p.roots = {folder};
        p.log = log;
        return p;
    }

    // The log as "<kind> <path>", the path relative to the folder ("." for the folder itself); the
    // numbers must run 1, 2, 3 ...
    QStringList logged() const
    {
        QStringList r;
        const QList<fileshim::Operation> operations = fileshim::readLog(log);
        for (int i = 0; i < operations.size(); ++i) {
            const fileshim::Operation& op = operations[i];
            EXPECT_EQ(op.number, i + 1) << op.path.toStdString();
            QString path = op.path;
            if (path == folder)
                path = QStringLiteral(".");
            else if (path.startsWith(folder + u'/'))
                path = path.mid(folder.size() + 1);
            r << op.kind + u' ' + path;
        }
        return r;
    }

    std::unique_ptr<TestChildProcess> start(const fileshim::Plan& plan, const QStringList& options = {},
                                            bool unprivileged = false, const QStringList& starter = {}) const
    {
        return std::make_unique<TestChildProcess>(QStringLiteral("--fileshim-child"),
                                                  QStringList{folder, outside} + options, unprivileged, starter,
                                                  fileshim::environment(plan));
    }
};

// How a child ended: its reports (up to "done" or its end), its exit code (-1 when a signal ended it)
// and that signal.
struct Outcome {
    QStringList reports;
    int exitCode = -1;
    int signal = 0;
};

Outcome finish(TestChildProcess& child)
{
    Outcome o;
    for (;;) {
        const QString report = child.report();
        if (report.startsWith(QLatin1String("<no report")))
            break;
        o.reports << report;
        if (report == QLatin1String("done"))
            break;
    }
    o.exitCode = child.waitForExit();
    o.signal = child.endingSignal();
    return o;
}

Outcome runChild(const ShimRun& run, const fileshim::Plan& plan, const QStringList& options = {},
                 bool unprivileged = false, const QStringList& starter = {})
{
    const auto child = run.start(plan, options, unprivileged, starter);
    if (!child->started())
        return {{QStringLiteral("not started: ") + child->whyNot()}, -1, 0};
    return finish(*child);
}

// The state of a process in /proc/<pid>/stat ('T' when it is stopped); '?' when it is gone.
char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() ? line[end + 2] : '?';
}

class FileShim : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fileshim::libraryPath().isEmpty()) << "the shim library inspex_fileshim was not built";
    }

    // Where the unprivileged user's children may reach it.
    TestDir dir{testfaults::unprivilegedTempPath()};
};

// Without roots the shim only passes the calls on: the child does every step, nothing is counted or
// logged, and arming works (the shim is loaded); without the shim, arming does nothing and says so.
TEST_F(FileShim, aChildWithoutRootsDoesEveryStepAndNothingIsCounted)
{
    const struct {
        const char* what;
        bool shim;
    } cases[] = {{"the shim without roots", true}, {"no shim", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShimRun run(dir, QString::fromLatin1(c.what));
        fileshim::Plan plan = run.plan();
        plan.roots.clear();
        plan.kinds = {"all"};
        plan.at = 1;
        plan.action = QStringLiteral("kill");
        const auto child = std::make_unique<TestChildProcess>(
            QStringLiteral("--fileshim-child"), QStringList{run.folder, run.outside, QStringLiteral("arm-at=mkdir")},
            false, QStringList(), c.shim ? fileshim::environment(plan) : QList<QPair<QString, QString>>());
        const Outcome o = finish(*child);
        QStringList expected = kEveryStepDone;
        expected.insert(7, c.shim ? QStringLiteral("armed") : QStringLiteral("no shim"));
        EXPECT_EQ(o.reports, expected);
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_FALSE(QFileInfo::exists(run.log));
    }
}

// The log names every operation below the root in the order they happened, with its kind and path;
// the operations in the folder beside it are not counted. By default only the kinds that change
// something count. The child may run as the unprivileged user (from a copy of the program and the
// shim), or be started by another program (which runs without the shim), as well. The processes that
// the child would start get neither the shim nor its plan.
TEST_F(FileShim, theLogListsTheOperationsBelowTheRootInTheirOrder)
{
    const struct {
        const char* what;
        bool everyKind;
        bool unprivileged;
        QStringList starter;
    } cases[] = {{"default kinds", false, false, {}},
                 {"every kind", true, false, {}},
                 {"unprivileged", false, true, {}},
                 {"started by nice", false, false, {"nice", "-n", "1"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShimRun run(dir, QString::fromLatin1(c.what));
        fileshim::Plan plan = run.plan();
        if (c.everyKind)
            plan.kinds = {"all"};
        const Outcome o = runChild(run, plan, {QStringLiteral("tell-environment")}, c.unprivileged, c.starter);
        EXPECT_EQ(o.reports, QStringList{QStringLiteral("environment preload= shim variables=0")} + kEveryStepDone);
        EXPECT_EQ(o.exitCode, 0);
        const QStringList logged = run.logged();
        const QStringList& calls = c.everyKind ? kCallsOfAllKinds : kCalls;
        const QStringList& streams = c.everyKind ? kStreamsOfAllKinds : kStreams;
        ASSERT_GT(logged.size(), calls.size() + streams.size());
        EXPECT_EQ(logged.mid(0, calls.size()), calls);
        EXPECT_EQ(logged.mid(logged.size() - streams.size()), streams);
        // Qt's save writes the new file (under a name of its own, or none) and then gives it its name;
        // its lock file is made, written and removed.
        const QStringList qt = logged.mid(calls.size(), logged.size() - calls.size() - streams.size());
        const qsizetype lockAt = qt.indexOf(QRegularExpression(QStringLiteral("^\\w+ c\\.lock$")));
        ASSERT_GT(lockAt, 0) << qt.join(u'\n').toStdString();
        const QStringList save = qt.mid(0, lockAt);
        const QStringList lock = qt.mid(lockAt);
        EXPECT_TRUE(std::any_of(save.begin(), save.end(), [](const QString& op) {
            return op.startsWith(QLatin1String("write "));
        })) << save.join(u'\n').toStdString();
        EXPECT_TRUE(save.last() == QLatin1String("link b.txt") || save.last().startsWith(QLatin1String("rename b.txt")))
            << save.join(u'\n').toStdString();
        EXPECT_EQ(lock.first(), "create c.lock");
        EXPECT_TRUE(lock.contains(QStringLiteral("write c.lock"))) << lock.join(u'\n').toStdString();
        EXPECT_EQ(lock.last(), "remove c.lock");
        for (const QString& op : logged)
            EXPECT_FALSE(op.contains(run.outside)) << op.toStdString();
    }
}

// A kill at operation n ends the child by SIGKILL right after the operation ("kill") or right before
// it ("killbefore"), for every operation of the run in turn: the log names the first n operations of
// a whole run, the folder holds what the operations before (and with "kill" the one at n) made, and
// the child reported the steps before the one of operation n. The children run side by side.
TEST_F(FileShim, aKillAtEachOperationEndsTheChildRightAfterOrRightBeforeIt)
{
    const ShimRun whole(dir, QStringLiteral("whole"));
    ASSERT_EQ(runChild(whole, whole.plan()).reports, kEveryStepDone);
    const QStringList operations = whole.logged();
    ASSERT_GT(operations.size(), kCalls.size());

    struct Kill {
        QString action;
        int at;
        std::unique_ptr<ShimRun> run;
        std::unique_ptr<TestChildProcess> child;
    };
    std::vector<Kill> kills;
    for (const char* action : {"kill", "killbefore"})
        for (int at = 1; at <= operations.size(); ++at)
            kills.push_back({QString::fromLatin1(action), at, nullptr, nullptr});
    const std::size_t sideBySide = 8;
    for (std::size_t first = 0; first < kills.size(); first += sideBySide) {
        const std::size_t end = std::min(kills.size(), first + sideBySide);
        for (std::size_t i = first; i < end; ++i) {
            Kill& k = kills[i];
            k.run = std::make_unique<ShimRun>(dir, QStringLiteral("%1-%2").arg(k.action).arg(k.at));
            fileshim::Plan plan = k.run->plan();
            plan.at = k.at;
            plan.action = k.action;
            k.child = k.run->start(plan);
        }
        for (std::size_t i = first; i < end; ++i) {
            const Kill& k = kills[i];
            const bool after = k.action == QLatin1String("kill");
            const QString op = operations[k.at - 1];
            SCOPED_TRACE(QStringLiteral("%1 at %2 (%3)").arg(k.action).arg(k.at).arg(op).toStdString());
            const Outcome o = finish(*k.child);
            EXPECT_EQ(o.signal, SIGKILL);
            EXPECT_EQ(k.run->logged(), operations.mid(0, k.at));
            EXPECT_FALSE(o.reports.contains(QStringLiteral("done")));
            if (k.at <= kCalls.size()) {
                EXPECT_EQ(o.reports, kEveryStepDone.mid(0, kStepOfCall[k.at - 1]));
                EXPECT_EQ(contentsOf(k.run->folder), afterCalls(after ? k.at : k.at - 1));
            }
            // What the operation makes or takes away is there or gone.
            const QString kind = op.section(u' ', 0, 0);
            const QString path = k.run->folder + u'/' + op.section(u' ', 1);
            if (op.section(u' ', 1) == QLatin1String("."))
                continue;
            if (kind == QLatin1String("create") || kind == QLatin1String("link") || kind == QLatin1String("mkdir")) {
                EXPECT_EQ(QFileInfo::exists(path), after);
            }
            if (kind == QLatin1String("rename") || kind == QLatin1String("remove") || kind == QLatin1String("rmdir")) {
                EXPECT_EQ(QFileInfo::exists(path), !after);
            }
        }
    }
}

// A failing operation fails with the plan's error and does nothing: "fail:<ERRNO>" hits the operation
// at `at`, "fail:<ERRNO>:<count>" that many from there, "fail:<ERRNO>:all" every one from there on (a
// disk that stays full). The child goes on and reports what each step met.
TEST_F(FileShim, aFailedOperationFailsWithThePlansErrorAndDoesNothing)
{
    const struct {
        const char* what;
        QStringList kinds;
        int at;
        const char* action;
        QStringList changed; // "<step> <report>" of the steps that do not succeed as in a whole run
        QStringList contents;
    } cases[] = {
        {"EIO at the read", {"read"}, 1, "fail:EIO", {"read failed EIO"}, {"b.txt 6", "d.txt 6"}},
        {"ESTALE at the second write",
         {"write"},
         2,
         "fail:ESTALE",
         {"write2 failed ESTALE", "read ok 8"},
         {"b.txt 6", "d.txt 6"}},
        {"EACCES at the create",
         {},
         1,
         "fail:EACCES",
         {"create failed EACCES", "write failed EBADF", "write2 failed EBADF", "fsync failed EBADF",
          "rename failed ENOENT", "read failed ENOENT", "remove failed ENOENT"},
         {"b.txt 6", "d.txt 6"}},
        {"ENOSPC from the first write on",
         {"write"},
         1,
         "fail:ENOSPC:all",
         {"write failed ENOSPC", "write2 failed ENOSPC", "read ok 0", "qsavefile failed", "qlockfile failed",
          "stdio failed ENOSPC flagged"},
         {"d.txt 0"}},
        {"EIO at two syncs", {"sync"}, 2, "fail:EIO:2", {"syncfolder failed EIO"}, {"b.txt 6", "d.txt 6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShimRun run(dir, QString::fromLatin1(c.what));
        fileshim::Plan plan = run.plan();
        plan.kinds = c.kinds;
        plan.at = c.at;
        plan.action = QString::fromLatin1(c.action);
        const Outcome o = runChild(run, plan);
        QStringList expected = kEveryStepDone;
        for (const QString& change : c.changed)
            for (QString& step : expected)
                if (step.section(u' ', 0, 0) == change.section(u' ', 0, 0))
                    step = change;
        // Qt's reports name the error in Qt's words: only their start is compared.
        QStringList reports = o.reports;
        for (QString& report : reports)
            if (report.startsWith(QLatin1String("qsavefile failed"))
                || report.startsWith(QLatin1String("qlockfile failed")))
                report = report.section(u' ', 0, 1);
        EXPECT_EQ(reports, expected);
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(contentsOf(run.folder), c.contents);
    }
}

// A stall stops the child right after the operation: the test sees the report and the stopped process
// with the operation done; SIGCONT lets the child go on to its end. As the unprivileged user as well.
TEST_F(FileShim, aStallStopsTheChildAfterTheOperationUntilItIsContinued)
{
    for (const bool unprivileged : {false, true}) {
        SCOPED_TRACE(unprivileged ? "unprivileged" : "privileged");
        const ShimRun run(dir, unprivileged ? QStringLiteral("unprivileged") : QStringLiteral("privileged"));
        fileshim::Plan plan = run.plan();
        plan.at = 5;
        plan.action = QStringLiteral("stall");
        const auto child = run.start(plan, {}, unprivileged);
        ASSERT_TRUE(child->started()) << child->whyNot().toStdString();
        for (const QString& step : kEveryStepDone.mid(0, 4))
            ASSERT_EQ(child->report(), step);
        ASSERT_EQ(child->report(), QStringLiteral("shim stalled 5 rename %1/a.tmp").arg(run.folder));
        QElapsedTimer waited;
        waited.start();
        while (processState(child->pid()) != 'T' && waited.elapsed() < 10000)
            QThread::msleep(5);
        EXPECT_EQ(processState(child->pid()), 'T');
        EXPECT_EQ(contentsOf(run.folder), afterCalls(5));
        ASSERT_EQ(::kill(pid_t(child->pid()), SIGCONT), 0);
        const Outcome o = finish(*child);
        EXPECT_EQ(o.reports, kEveryStepDone.mid(4));
        EXPECT_EQ(o.exitCode, 0);
    }
}

// With names to match, only the operations on files whose names contain one of them count (a rename
// where either name does), and the action's number counts those alone.
TEST_F(FileShim, onlyOperationsOnMatchingNamesCount)
{
    const struct {
        const char* what;
        QStringList match;
        QStringList kinds;
        QStringList logged;
    } cases[] = {
        {"a.dat", {".dat"}, {}, {"rename a.tmp", "remove a.dat"}},
        {"a.dat, every kind", {".dat"}, {"all"}, {"rename a.tmp", "open a.dat", "read a.dat", "remove a.dat"}},
        {"sub and d.", {"sub", "d."}, {}, {"mkdir sub", "rmdir sub", "create d.txt", "write d.txt", "write d.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShimRun run(dir, QString::fromLatin1(c.what));
        fileshim::Plan plan = run.plan();
        plan.match = c.match;
        plan.kinds = c.kinds;
        const Outcome o = runChild(run, plan);
        EXPECT_EQ(o.reports, kEveryStepDone);
        EXPECT_EQ(run.logged(), c.logged);
    }
    // The second operation on a.dat is the remove.
    const ShimRun run(dir, QStringLiteral("killed at the second"));
    fileshim::Plan plan = run.plan();
    plan.match = {".dat"};
    plan.at = 2;
    plan.action = QStringLiteral("kill");
    const Outcome o = runChild(run, plan);
    EXPECT_EQ(o.signal, SIGKILL);
    EXPECT_EQ(o.reports, kEveryStepDone.mid(0, 9));
    EXPECT_EQ(contentsOf(run.folder), QStringList());
}

// Counting only what changes what a reader sees: no sync of a file or folder, and no second removal,
// mkdir or rename of what is (or is not) there; the rest as with the default kinds.
TEST_F(FileShim, onlyChangesCountWhereThePlanSaysSo)
{
    const ShimRun run(dir, QStringLiteral("changes"));
    fileshim::Plan plan = run.plan();
    plan.changesOnly = true;
    const Outcome o = runChild(run, plan);
    EXPECT_EQ(o.reports, kEveryStepDone);
    const QStringList logged = run.logged();
    QStringList changes = kCalls;
    changes.removeIf([](const QString& op) { return op.startsWith(QLatin1String("sync ")); });
    ASSERT_GT(logged.size(), changes.size());
    EXPECT_EQ(logged.mid(0, changes.size()), changes);
    for (const QString& op : logged)
        EXPECT_FALSE(op.startsWith(QLatin1String("sync "))) << op.toStdString();
}

// A child that starts disarmed counts nothing until it arms the shim, and counts from 1 then; it
// pauses where it disarms the shim. The action's number counts from the arming as well.
TEST_F(FileShim, aChildThatStartsDisarmedCountsFromWhereItArms)
{
    const struct {
        const char* what;
        QStringList options;
        int killAt;
        QStringList logged;
    } cases[] = {
        {"armed at mkdir", {"arm-at=mkdir"}, 0, {"mkdir sub", "rmdir sub", "remove a.dat"}},
        {"armed at mkdir, disarmed at remove", {"arm-at=mkdir", "disarm-at=remove"}, 0, {"mkdir sub", "rmdir sub"}},
        {"armed at mkdir, killed at the second", {"arm-at=mkdir"}, 2, {"mkdir sub", "rmdir sub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShimRun run(dir, QString::fromLatin1(c.what));
        fileshim::Plan plan = run.plan();
        plan.armed = false;
        plan.at = c.killAt;
        plan.action = QStringLiteral("kill");
        const Outcome o = runChild(run, plan, c.options);
        QStringList expected = kEveryStepDone;
        expected.insert(7, QStringLiteral("armed"));
        if (c.options.size() > 1)
            expected.insert(10, QStringLiteral("disarmed"));
        if (c.killAt) {
            EXPECT_EQ(o.signal, SIGKILL);
            EXPECT_EQ(o.reports, expected.mid(0, 9));
            EXPECT_EQ(run.logged(), c.logged);
            EXPECT_EQ(contentsOf(run.folder), afterCalls(8));
            continue;
        }
        EXPECT_EQ(o.reports, expected);
        EXPECT_EQ(o.exitCode, 0);
        const QStringList logged = run.logged();
        EXPECT_EQ(logged.mid(0, c.logged.size()), c.logged);
        if (c.options.size() > 1) {
            EXPECT_EQ(logged, c.logged);
        }
    }
}

} // namespace
