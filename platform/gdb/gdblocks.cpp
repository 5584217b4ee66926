// Lock files of file geodatabases: this process's edit lock, the locks of other programs that keep it
// from writing, and the stale locks of ended processes.

#include "platform/clock.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

namespace {

// --- lock files --------------------------------------------------------------------------------
//
// File geodatabase programs mark their use of a geodatabase with empty files in its folder, named
//   <dataset>.<host>.<process id>.<number>.<kind>.lock
// where dataset is "_gdb" for the whole geodatabase or a table file name (a0000000N), and kind is
// "ed" (editing), "wr" (writing), "sr" or "rd" (shared: schema or reading). A writer here holds
// "_gdb.<host>.<pid>.<n>.ed.lock" and does not write while another one holds an "ed" or "wr" lock.

struct LockName {
    bool parsed = false;
    QString host;
    qint64 pid = 0;
};

bool isDigits(const QString& s)
{
    if (s.isEmpty() || s.size() > 18)
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

LockName parseLockName(const QString& file)
{
    LockName r;
    const QStringList parts = file.split(u'.');
    const qsizetype n = parts.size();
    if (n < 6 || parts[n - 5].isEmpty() || !isDigits(parts[n - 4]) || !isDigits(parts[n - 3]))
        return r;
    r.host = parts[n - 5];
    r.pid = parts[n - 4].toLongLong();
    r.parsed = true;
    return r;
}

// The host name as lock files carry it: the first label, without characters a file name or the
// dotted form cannot hold.
QString lockHostName()
{
    QString h = platform_hostName();
    const qsizetype dot = h.indexOf(u'.');
    if (dot >= 0)
        h.truncate(dot);
    for (QChar& c : h)
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'_'))
            c = u'_';
    return h.isEmpty() ? QStringLiteral("localhost") : h;
}

bool processAlive(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    // A process that was killed but not yet reaped by its parent still answers; it is gone all
    // the same.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray b = stat.read(4096);
        const qsizetype close = b.lastIndexOf(')');
        if (close >= 0 && close + 2 < b.size() && (b[close + 2] == 'Z' || b[close + 2] == 'X'))
            return false;
    }
    return true;
}

// When a process of this machine started, in seconds since the epoch; -1 when that cannot be read.
// The kernel gives the start in clock ticks since the machine booted, and the boot time in whole
// seconds, so the result may be up to a second early.
double processStartTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile machine(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !machine.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the process's name (which may hold blanks and parentheses): the state is
    // field 3 of the line, the start time field 22.
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
    bool ok = false;
    const qint64 ticks = fields.size() > 19 ? fields[19].toLongLong(&ok) : 0;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || perSecond <= 0)
        return -1;
    for (const QByteArray& l : machine.readAll().split('\n')) {
        if (!l.startsWith("btime "))
            continue;
        const qint64 boot = l.mid(6).trimmed().toLongLong(&ok);
        return ok ? double(boot) + double(ticks) / double(perSecond) : -1;
    }
    return -1;
}

// A process that started more than this after a lock file was made cannot be the one that made it
// (the margin covers the start time read a second early, and small corrections of the clock).
constexpr double kLockTimeMarginSeconds = 5;

// A lock of this machine whose process has ended; one whose process id now belongs to a process
// that started after the lock file was made (the one that made it ended, and its id was given
// again); or one that names this process without being the one it holds (left by an earlier
// process that had the same id; a process holds at most one lock per geodatabase). Locks of other
// machines are never taken for stale: their processes cannot be asked.
bool isStaleLock(const QString& folder, const QString& file)
{
    const LockName l = parseLockName(file);
    if (!l.parsed || l.pid <= 0 || l.pid > INT_MAX || !platform_sameAZ(l.host, lockHostName()))
        return false;
    if (l.pid == platform_processId() || !processAlive(l.pid))
        return true;
    struct stat st;
    if (::stat(QFile::encodeName(folder + u'/' + file).constData(), &st) != 0)
        return false;
    const double made = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    const double started = processStartTime(l.pid);
    return started >= 0 && started > made + kLockTimeMarginSeconds;
}

// Serialises taking locks among the processes of this machine: the check for other locks and the
// creation of one's own happen under an exclusive lock on the folder. Where the file system does not
// offer it (some network folders), the check that follows the creation still keeps two writers
// from both going on.
class FolderGuard {
public:
    explicit FolderGuard(const QString& folder)
    {
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return;
        int r;
        do
            r = ::flock(m_fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;

private:
    int m_fd = -1;
};

// How long an open waits for the save of another program (setSaveWaitLimit).
std::atomic<int> g_saveWaitLimitMs{60000};

QMutex g_saveWaitHookMutex;
SaveWaitHook g_saveWaitHook;

SaveWaitHook saveWaitHook()
{
    QMutexLocker lock(&g_saveWaitHookMutex);
    return g_saveWaitHook;
}

// The end of each message of a save that an open finds unfinished.
QString readOnlyMeanwhile()
{
    return QStringLiteral("Bis dahin wird die Geodatabase nur zum Lesen geöffnet; jede Zeile ihrer Tabellen ist so, "
                          "wie sie zuletzt oder mit diesem Speichern gespeichert wurde.");
}

// Why an open reads a geodatabase whose last save has not ended: whose save it is, and how to let an
// open complete it. how: how the wait ended.
QString unfinishedSaveMessage(const QString& gdb, const SaveOwner& owner, const SaveWait& w, const QString& how)
{
    const bool here = platform_sameAZ(parseLockName(w.lockFile).host, lockHostName());
    const QString place = here ? QStringLiteral("diesem Computer (\"%1\")").arg(w.computer)
                               : QStringLiteral("dem Computer \"%1\"").arg(w.computer);
    const QString what =
        owner.named ? QStringLiteral("Das letzte Speichern der Geodatabase \"%1\" wurde auf %2 vom Prozess %3 "
                                     "geschrieben (Sperrdatei \"%4\") und ist nicht beendet")
                          .arg(gdb, place, QString::number(w.process), w.lockFile)
                    : QStringLiteral("Die Geodatabase \"%1\" enthält ein Speichern, das nicht beendet ist; die "
                                     "Sperrdatei \"%4\" des Prozesses %3 auf %2 ist noch da")
                          .arg(gdb, place, QString::number(w.process), w.lockFile);
    const QString gone = here ? QStringLiteral("Ist der Prozess %1 kein Programm mehr, das die Geodatabase speichert")
                                    .arg(w.process)
                              : QStringLiteral("Läuft das Programm dort nicht mehr (wurde es beendet, der Computer "
                                               "ausgeschaltet oder die Verbindung zum Netzlaufwerk unterbrochen)");
    return QStringLiteral("%1 (%2). %3, dann entfernen Sie bitte die Sperrdatei \"%4\" aus dem Ordner der "
                          "Geodatabase und öffnen Sie sie erneut: dieses Öffnen vervollständigt dann das Speichern. ")
               .arg(what, how, gone, w.lockFile)
           + readOnlyMeanwhile();
}

} // namespace

bool lock_processAlive(qint64 pid)
{
    return pid > 0 && pid <= INT_MAX && processAlive(pid);
}

double lock_processStartTime(qint64 pid)
{
    return pid > 0 && pid <= INT_MAX ? processStartTime(pid) : -1;
}

QString lock_hostName()
{
    return lockHostName();
}

void setSaveWaitLimit(int milliseconds)
{
    g_saveWaitLimitMs.store(milliseconds);
}

void setSaveWaitHook(SaveWaitHook hook)
{
    QMutexLocker lock(&g_saveWaitHookMutex);
    g_saveWaitHook = std::move(hook);
}

QString WorkspaceImpl::liveForeignLock() const
{
    const QStringList entries = QDir(realPath).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& e : entries) {
        const QString f = platform_lowerAZ(e);
        if ((f.endsWith(QLatin1String(".ed.lock")) || f.endsWith(QLatin1String(".wr.lock"))) && e != lockFile
            && !isStaleLock(realPath, e))
            return e;
    }
    return QString();
}

Status WorkspaceImpl::waitForSaveOfAnotherProgram()
{
    SaveOwner owner;
    if (kind != WorkspaceKind::FileGdb || !staging_saveOwner(realPath, &owner))
        return Status::success();
    // The lock of the program that writes the save: the one its record names, else (a record of an
    // earlier form) any edit or write lock of another program. A record whose program has ended (no
    // such lock of a live program) is left for the open to complete.
    const auto lockOfTheSave = [this](const SaveOwner& o) {
        if (!o.named)
            return liveForeignLock();
        return o.lockFile != lockFile && pathExists(realPath + u'/' + o.lockFile) && !isStaleLock(realPath, o.lockFile)
                   ? o.lockFile
                   : QString();
    };
    SaveWait w;
    w.gdb = path;
    w.limitMs = g_saveWaitLimitMs.load();
    const auto describe = [&w](const SaveOwner& o, const QString& lock) {
        w.lockFile = lock;
        const LockName l = parseLockName(lock);
        w.computer = o.named && !o.computer.isEmpty() ? o.computer : l.host;
        w.process = o.named ? o.process : l.pid;
    };
    QString lock = lockOfTheSave(owner);
    if (lock.isEmpty())
        return Status::success();
    describe(owner, lock);
    if (owner.pending) {
        // Nothing is being saved: the program keeps the geodatabase open after a save it could not end.
        readOnlyReason =
            QStringLiteral("Das letzte Speichern der Geodatabase \"%1\" ist nicht beendet: das Programm auf dem "
                           "Computer \"%2\" (Prozess %3, Sperrdatei \"%4\") konnte nicht alle Tabellen schreiben und "
                           "hat die Geodatabase noch geöffnet. Gespeichert wird zurzeit nichts; das Speichern wird "
                           "vervollständigt, wenn jenes Programm die Geodatabase schliesst oder wenn sie danach "
                           "geöffnet wird. ")
                .arg(path, w.computer, QString::number(w.process), w.lockFile)
            + readOnlyMeanwhile();
        trace(1, readOnlyReason);
        return Status::success();
    }
    const Clock& clock = platform_clock();
    qint64 start = clock.monotonicMs();
    const SaveWaitHook hook = saveWaitHook();
    staging_step("waiting");
    trace(2, QStringLiteral("Waiting for the save of %1 (lock file %2)").arg(path, lock));
    bool stopped = false;
    for (;;) {
        w.waitedMs = clock.monotonicMs() - start;
        if (w.waitedMs >= w.limitMs)
            break;
        if (!hook) {
            ::usleep(20000);
        } else if (!hook(w)) {
            stopped = true;
            break;
        }
        SaveOwner now;
        if (!staging_saveOwner(realPath, &now) || (lock = lockOfTheSave(now)).isEmpty()) {
            trace(2, QStringLiteral("Waited %1 ms for the save of another program on %2")
                         .arg(clock.monotonicMs() - start)
                         .arg(path));
            return Status::success();
        }
        if (now.stamp != owner.stamp || now.pending) {
            // Another save took the place of the one waited for, or it ended unfinished: looked at anew.
            owner = now;
            describe(owner, lock);
            if (owner.pending)
                return waitForSaveOfAnotherProgram();
            start = clock.monotonicMs();
        } else if (lock != w.lockFile) {
            describe(owner, lock);
        }
    }
    const QString how = stopped ? QStringLiteral("das Warten darauf wurde abgebrochen")
                                : QStringLiteral("nach %1 Sekunden Warten")
                                      .arg(QLocale(QLocale::German).toString(w.limitMs / 1000.0, 'g', 3));
    readOnlyReason = unfinishedSaveMessage(path, owner, w, how);
    trace(1, readOnlyReason);
    return Status::success();
}

void WorkspaceImpl::removeStaleLocks()
{
    if (kind != WorkspaceKind::FileGdb)
        return;
    FolderGuard guard(realPath);
    const QStringList entries = QDir(realPath).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& e : entries) {
        const QString f = platform_lowerAZ(e);
        if ((f.endsWith(QLatin1String(".ed.lock")) || f.endsWith(QLatin1String(".wr.lock"))) && e != lockFile
            && isStaleLock(realPath, e)) {
            const bool removed = QFile::remove(realPath + u'/' + e);
            trace(2, QStringLiteral("Lock file %1 in %2 left by a process that has ended: %3")
                         .arg(e, path, removed ? QStringLiteral("removed") : QStringLiteral("could not be removed")));
        }
    }
}

Status WorkspaceImpl::checkForeignLocks(bool traceShared)
{
    if (kind != WorkspaceKind::FileGdb)
        return Status::success();
    const QStringList entries = QDir(realPath).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& e : entries) {
        const QString f = platform_lowerAZ(e);
        if (!f.endsWith(QLatin1String(".ed.lock")) && !f.endsWith(QLatin1String(".wr.lock"))) {
            if (traceShared && (f.endsWith(QLatin1String(".sr.lock")) || f.endsWith(QLatin1String(".rd.lock"))))
                trace(3, QStringLiteral("Shared lock file %1 in %2").arg(e, path));
            continue;
        }
        if (e == lockFile)
            continue;
        if (isStaleLock(realPath, e)) {
            const bool removed = QFile::remove(realPath + u'/' + e);
            trace(2, QStringLiteral("Lock file %1 in %2 left by a process that has ended: %3")
                         .arg(e, path, removed ? QStringLiteral("removed") : QStringLiteral("ignored")));
            continue;
        }
        trace(1, QStringLiteral("Lock file %1 in %2: not written").arg(e, path));
        return Status::error(StatusCode::Locked,
                             QStringLiteral("Die Geodatabase \"%1\" wird von einem anderen Programm bearbeitet "
                                            "(Sperrdatei \"%2\"). Bitte beenden Sie die Bearbeitung im anderen "
                                            "Programm und versuchen Sie es erneut.")
                                 .arg(path, e));
    }
    return Status::success();
}

Status WorkspaceImpl::acquireWriteLock()
{
    if (kind != WorkspaceKind::FileGdb)
        return Status::success();
    // Held already, unless somebody removed the file meanwhile.
    if (!lockFile.isEmpty() && pathExists(realPath + u'/' + lockFile))
        return Status::success();
    lockFile.clear();
    FolderGuard guard(realPath);
    Status s = checkForeignLocks(true);
    if (!s.ok())
        return s;
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("_gdb.%1.%2.%3.ed.lock")
                             .arg(lockHostName())
                             .arg(platform_processId())
                             .arg(++counter);
    const QString file = realPath + u'/' + name;
    SafeFile lock(file, SafeFileMode::CreateNew, 0644);
    if (!lock)
        return Status::error(StatusCode::Failed, QStringLiteral("Die Sperrdatei \"%1\" kann nicht angelegt werden: %2")
                                                     .arg(file, lock.errorText()));
    lock.close();
    lockFile = name;
    // Looked again after creating the file: where the folder lock does not work, two writers that
    // create their files at the same time each find the other's, and neither writes.
    s = checkForeignLocks();
    if (!s.ok()) {
        releaseWriteLock();
        return s;
    }
    trace(3, QStringLiteral("Edit lock %1 taken on %2").arg(name, path));
    return Status::success();
}

void WorkspaceImpl::releaseWriteLock()
{
    if (lockFile.isEmpty())
        return;
    QFile::remove(realPath + u'/' + lockFile);
    trace(3, QStringLiteral("Edit lock %1 on %2 released").arg(lockFile, path));
    lockFile.clear();
}

Status WorkspaceImpl::ensureWritable()
{
    if (readOnly || (!ds && !pg))
        return Status::error(StatusCode::ReadOnly,
                             readOnlyReason.isEmpty() ? QStringLiteral("The workspace %1 cannot be written").arg(path)
                                                      : readOnlyReason);
    // Outside an edit session every store is saved at once, so the checks come before each one;
    // a session checks when it starts and before each save (looking for the lock files before every
    // row would cost file-system calls per row).
    Status s = editing && !lockFile.isEmpty() ? Status::success() : acquireWriteLock();
    if (s.ok() && !editing)
        s = checkForeignLocks();
    // GDAL writes from what it read of a table: what another program wrote since is read first.
    if (s.ok() && !editing)
        rereadChangedTables();
    return s;
}

Status Workspace::checkWriteLocks() const
{
    if (!m_impl)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace"));
    return m_impl->checkForeignLocks(true);
}

} // namespace gdb
