// Lock files of file geodatabases: this process's edit lock, the locks of other programs that keep it
// from writing, and the stale locks of ended processes.

#include "platform/clock.h"
#include "platform/computer.h"
#include "platform/gdb/gdbownership.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>
#include <atomic>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

namespace {

// --- lock files --------------------------------------------------------------------------------
//
// File geodatabase programs mark their use of a geodatabase with files in its folder, named
//   <dataset>.<host>.<process id>.<number>.<kind>.lock
// where dataset is "_gdb" for the whole geodatabase or a table file name (a0000000N), and kind is
// "ed" (editing), "wr" (writing), "sr" or "rd" (shared: schema or reading). A writer here holds
// "_gdb.<host>.<pid>.<n>.ed.lock", which holds the facts of its computer and process (see below), and
// does not write while another one holds an "ed" or "wr" lock.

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

// A computer's name as lock files carry it: its first label, without characters a file name or the
// dotted form cannot hold.
QString lockLabelOf(QString h)
{
    const qsizetype dot = h.indexOf(u'.');
    if (dot >= 0)
        h.truncate(dot);
    for (QChar& c : h)
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'_'))
            c = u'_';
    return h.isEmpty() ? QStringLiteral("localhost") : h;
}

QString lockHostName()
{
    return lockLabelOf(platform_computer().name());
}

// --- what a lock file holds --------------------------------------------------------------------
//
// Its name tells the first label of the computer's name only, which other computers may share
// (ws1.abt-a.local and ws1.abt-b.local), and the time stamp a file server gives it follows the
// server's clock. So a writer here writes into its lock file what tells its computer and its process
// apart from any other, as that computer counts them:
//   Inspex lock 2
//   computer <the computer's name, percent-encoded UTF-8>
//   machine <its machine id>
//   boot <the id of its boot the process runs in>
//   process <process id> <its start, in clock ticks since that boot>
//   pidns <the pid namespace the process runs in, in which its process id holds>
// A lock is judged by these facts alone: only a lock of this computer (its machine id, and its name
// or, for a computer renamed since, its boot) is ever taken for stale, when its process has ended
// (another boot; or in this boot and the same pid namespace, no such process, or a process of that id
// that started at another moment). A process of another pid namespace (a copy of the program in a
// sandbox or a container that keeps the host's name and machine id) is never judged by its id: its
// lock is honoured. A lock without facts (an earlier form, another program, a file being made, one that
// cannot be read) is never taken for stale; nor is one of the form before ("Inspex lock 1", without the
// pid namespace) within the boot it names.
// Two clones of one machine image that kept both name and machine id cannot be told from one computer
// started again by these facts; that is left as it is (see README).
//
// What holds of a lock of this process: another program meanwhile finds it made and without facts,
// or with all of them, and honours it either way. After a kill it stays with its facts (a kill between
// its making and the write of its facts leaves it without, for the user to remove as the message of the
// next writer says), and the next writer of this computer removes it. The facts are forced onto the
// disk before the process writes anything else: after a power cut the lock of a process that had
// begun to write is gone or holds them, and the first writer of the next boot removes it (one cut
// short before that may stay without them, as after a kill).

const QByteArray kLockFirstLine = QByteArrayLiteral("Inspex lock 2");
const QByteArray kLockFirstLineBefore = QByteArrayLiteral("Inspex lock 1");

bool isDigitsOnly(const QByteArray& s, qsizetype maxLength)
{
    if (s.isEmpty() || s.size() > maxLength)
        return false;
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The facts in a lock file of the folder; false when it holds none: it cannot be opened as a regular
// file (a link is not followed, a FIFO does not block), it cannot be read, it is too long or not of
// that form, or its facts name another process than its name does.
bool readLockFacts(const QString& folder, const QString& file, LockFacts* facts)
{
    const LockFileRead read = lock_readFile(folder + u'/' + file);
    const LockName name = parseLockName(file);
    return read.read() && lockFacts_parse(read.bytes, facts) && name.parsed && facts->process == name.pid
        && platform_sameAZ(name.host, lockLabelOf(facts->computer));
}

// How the lock of another program is judged.
struct LockJudgement {
    bool here = false;   // its facts name this computer
    bool renamed = false; // this computer, under the name it had before
    bool ended = false;  // its process is known to have ended: the lock is stale
    bool runs = false;   // its process is known to run
    bool facts = false;  // it holds facts
    bool samePids = false; // its process id is one of this process's pid namespace, in this boot
    LockFacts held;        // the facts it holds
};

// Judges a lock of the folder by the facts of this computer. A lock of this computer is stale when
// its process ran in an earlier boot, has ended, or its id now belongs to a process that started at
// another moment; and one that names this process without being the one it holds (a process holds at
// most one lock per geodatabase). Locks of other computers, and locks without facts, are never taken
// for stale: their processes cannot be asked.
LockJudgement judgeLock(const QString& folder, const QString& file)
{
    LockJudgement j;
    LockFacts f;
    if (!readLockFacts(folder, file, &f))
        return j;
    j.facts = true;
    j.held = f;
    const ProcessJudgement p = lock_judgeProcess(f);
    j.samePids = p.samePids;
    j.here = p.here;
    j.renamed = p.renamed;
    j.ended = p.ended;
    j.runs = p.runs;
    if (p.samePids && f.process == platform_processId()) {
        j.ended = true;
        j.runs = false;
    }
    return j;
}

bool isStaleLock(const QString& folder, const QString& file)
{
    return judgeLock(folder, file).ended;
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

// Where the program of a lock runs, for a message: "dem Computer "<name>"", or for a lock of this
// computer "diesem Computer ("<name>")", renamed since "diesem Computer (früher "<name>")".
QString computerPlace(const QString& name, const LockJudgement& j)
{
    if (j.renamed)
        return QStringLiteral("diesem Computer (früher \"%1\")").arg(name);
    return j.here ? QStringLiteral("diesem Computer (\"%1\")").arg(name)
                  : QStringLiteral("dem Computer \"%1\"").arg(name);
}

// The way out of the lock of a program that this computer cannot ask whether it still runs (a program
// of another computer, or of this one in another pid namespace), named by the facts of its lock; the
// same for a lock of the earlier form that names another computer. '' for any other lock: one whose
// program runs here, and one whose name tells nothing.
QString wayOutOfLock(const QString& file, const LockJudgement& j)
{
    QString who;
    QString gone;
    if (j.facts && !j.here) {
        who = QStringLiteral("der Prozess %1 auf dem Computer \"%2\" (Maschinen-ID %3)")
                  .arg(QString::number(j.held.process), j.held.computer, j.held.machineId);
        gone = QStringLiteral("Läuft es dort nicht mehr (wurde es beendet, der Computer ausgeschaltet oder die "
                              "Verbindung zum Netzlaufwerk unterbrochen)");
    } else if (j.facts && !j.samePids && !j.ended && !j.runs && j.held.bootId == platform_computer().bootId()) {
        // This computer in this boot, but a process this one cannot judge by its id.
        who = j.held.pidNamespace.isEmpty()
                ? QStringLiteral("der Prozess %1 auf %2; seine Sperrdatei ist von einer früheren Version des "
                                 "Programms und sagt nicht, in welcher Umgebung (einer Sandbox oder einem "
                                 "Container) er läuft")
                      .arg(QString::number(j.held.process), computerPlace(j.held.computer, j))
                : QStringLiteral("der Prozess %1 auf %2, aber in einer anderen Umgebung (einer Sandbox oder einem "
                                 "Container), deren Prozesse von hier aus nicht zu sehen sind")
                      .arg(QString::number(j.held.process), computerPlace(j.held.computer, j));
        gone = QStringLiteral("Läuft es dort nicht mehr");
    } else if (const LockName l = parseLockName(file);
               !j.facts && l.parsed && !platform_sameAZ(l.host, lockHostName())) {
        who = QStringLiteral("nach dem Namen der Sperrdatei der Prozess %1 auf dem Computer \"%2\"")
                  .arg(QString::number(l.pid), l.host);
        gone = QStringLiteral("Läuft es dort nicht mehr (wurde es beendet, der Computer ausgeschaltet oder die "
                              "Verbindung zum Netzlaufwerk unterbrochen)");
    } else {
        return QString();
    }
    return QStringLiteral(" Das andere Programm ist %1. %2, dann entfernen Sie bitte die Sperrdatei \"%3\" aus dem "
                          "Ordner der Geodatabase und öffnen Sie sie erneut: was jenes Programm nicht gespeichert "
                          "hat, wird dann verworfen, und die Geodatabase kann geschrieben werden.")
        .arg(who, gone, file);
}

// How to let an open complete a save whose program no longer runs (here: its lock file is of this
// computer, by its facts). A program whose lock was removed writes no step of its save after that
// (staging_commit): the advice holds also where it comes back.
// Whether a lock of this computer is of a process that this one cannot judge by its id: one of another
// pid namespace (a sandbox or a container), or of this boot without the namespace it runs in.
bool ofAnotherPidSpace(const LockJudgement& j)
{
    return j.facts && j.here && !j.samePids && !j.ended && !j.runs && j.held.bootId == platform_computer().bootId();
}

// Where the process of a lock runs, for a message: "dem Computer ..." or "diesem Computer (...)", and
// for a process of another pid namespace here, that its id cannot be looked at from here.
QString processPlace(const QString& computer, const LockJudgement& j)
{
    QString place = computerPlace(computer, j);
    if (ofAnotherPidSpace(j))
        place += j.held.pidNamespace.isEmpty()
                   ? QStringLiteral(", mit einer Sperrdatei einer früheren Version des Programms, die nicht sagt, "
                                    "in welcher Umgebung (einer Sandbox oder einem Container) der Prozess läuft")
                   : QStringLiteral(", aber in einer anderen Umgebung (einer Sandbox oder einem Container), deren "
                                    "Prozesse von hier aus nicht zu sehen sind");
    return place;
}

// How to let an open complete a save whose program no longer runs. A process of this computer that it
// can judge is named by its id; one of another computer, or of another pid namespace here (whose id
// says nothing here: on the host pid 2 is a kernel thread), is asked for where it runs. A program whose
// lock was removed writes no step of its save after that (staging_commit): the advice holds also where
// it comes back.
QString removeTheLockToComplete(const SaveWait& w, const LockJudgement& j)
{
    const QString gone =
        j.here && !ofAnotherPidSpace(j)
            ? QStringLiteral("Ist der Prozess %1 kein Programm mehr, das die Geodatabase speichert").arg(w.process)
        : j.here ? QStringLiteral("Läuft das Programm dort nicht mehr")
                 : QStringLiteral("Läuft das Programm dort nicht mehr (wurde es beendet, der Computer "
                                  "ausgeschaltet oder die Verbindung zum Netzlaufwerk unterbrochen)");
    return QStringLiteral("%1, dann entfernen Sie bitte die Sperrdatei \"%2\" aus dem Ordner der Geodatabase und "
                          "öffnen Sie sie erneut: dieses Öffnen vervollständigt dann das Speichern. Kommt jenes "
                          "Programm danach zurück, schreibt es nichts mehr in die Geodatabase. ")
        .arg(gone, w.lockFile);
}

// Why an open reads a geodatabase whose last save has not ended: whose save it is, and how to let an
// open complete it. how: how the wait ended.
QString unfinishedSaveMessage(const QString& gdb, const SaveOwner& owner, const SaveWait& w, const QString& how,
                              const LockJudgement& j)
{
    const QString place = processPlace(w.computer, j) + (ofAnotherPidSpace(j) ? QStringLiteral(",") : QString());
    const QString what =
        owner.named ? QStringLiteral("Das letzte Speichern der Geodatabase \"%1\" wurde auf %2 vom Prozess %3 "
                                     "geschrieben (Sperrdatei \"%4\") und ist nicht beendet")
                          .arg(gdb, place, QString::number(w.process), w.lockFile)
                    : QStringLiteral("Die Geodatabase \"%1\" enthält ein Speichern, das nicht beendet ist; die "
                                     "Sperrdatei \"%4\" des Prozesses %3 auf %2 ist noch da")
                          .arg(gdb, place, QString::number(w.process), w.lockFile);
    return QStringLiteral("%1 (%2). ").arg(what, how) + removeTheLockToComplete(w, j) + readOnlyMeanwhile();
}

} // namespace

bool lock_processAlive(qint64 pid)
{
    return pid > 0 && pid <= INT_MAX && platform_computer().processRuns(pid);
}

bool lock_isId(QByteArrayView s, qsizetype length, bool dashes)
{
    if (s.size() != length)
        return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (dashes && c == '-')))
            return false;
    return true;
}

ProcessJudgement lock_judgeProcess(const LockFacts& f)
{
    ProcessJudgement j;
    const Computer& computer = platform_computer();
    const QString machine = computer.machineId();
    const QString boot = computer.bootId();
    // A computer renamed since keeps its machine id and, until it starts again, its boot id; a clone
    // of its disk keeps the machine id alone.
    const bool sameName = platform_sameAZ(f.computer, computer.name());
    j.here = !machine.isEmpty() && f.machineId == machine && (sameName || (!boot.isEmpty() && f.bootId == boot));
    j.renamed = j.here && !sameName;
    if (!j.here || boot.isEmpty())
        return j;
    if (f.bootId != boot) {
        j.ended = true;
        return j;
    }
    // Within this boot a process id tells a process only in its own pid namespace.
    const QString ns = computer.pidNamespace();
    if (ns.isEmpty() || f.pidNamespace != ns)
        return j;
    j.samePids = true;
    if (!lock_processAlive(f.process)) {
        j.ended = true;
        return j;
    }
    const qint64 started = computer.processStartTicks(f.process);
    j.ended = started >= 0 && started != f.startTicks;
    j.runs = started >= 0 && started == f.startTicks;
    return j;
}

bool lockFacts_ofProcess(qint64 pid, LockFacts* facts)
{
    const Computer& computer = platform_computer();
    LockFacts f;
    f.computer = computer.name();
    f.machineId = computer.machineId();
    f.bootId = computer.bootId();
    f.process = pid;
    f.startTicks = computer.processStartTicks(pid);
    f.pidNamespace = computer.pidNamespace();
    if (f.computer.isEmpty() || f.machineId.isEmpty() || f.bootId.isEmpty() || f.startTicks < 0
        || f.pidNamespace.isEmpty())
        return false;
    *facts = f;
    return true;
}

QByteArray lockFacts_format(const LockFacts& f)
{
    const QByteArray common = "\ncomputer " + f.computer.toUtf8().toPercentEncoding() + "\nmachine "
                            + f.machineId.toLatin1() + "\nboot " + f.bootId.toLatin1() + "\nprocess "
                            + QByteArray::number(f.process) + ' ' + QByteArray::number(f.startTicks) + '\n';
    // Facts without a pid namespace (read from a lock of the form before) in that form.
    if (f.pidNamespace.isEmpty())
        return kLockFirstLineBefore + common;
    return kLockFirstLine + common + "pidns " + f.pidNamespace.toLatin1() + '\n';
}

bool lockFacts_parse(const QByteArray& bytes, LockFacts* facts)
{
    if (bytes.size() > kLockFactsMaxBytes || !bytes.endsWith('\n'))
        return false;
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    const bool before = lines.size() == 5 && lines[0] == kLockFirstLineBefore;
    if (!before && (lines.size() != 6 || lines[0] != kLockFirstLine || !lines[5].startsWith("pidns ")))
        return false;
    if (!lines[1].startsWith("computer ") || !lines[2].startsWith("machine ") || !lines[3].startsWith("boot ")
        || !lines[4].startsWith("process "))
        return false;
    LockFacts f;
    if (!before) {
        const QByteArray ns = lines[5].mid(6);
        if (!isDigitsOnly(ns, 20))
            return false;
        f.pidNamespace = QString::fromLatin1(ns);
    }
    // The name: percent-encoded UTF-8, without a byte the encoding never writes.
    const QByteArray name = lines[1].mid(9);
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    f.computer = utf8.decode(QByteArray::fromPercentEncoding(name));
    const QByteArray machine = lines[2].mid(8);
    const QByteArray boot = lines[3].mid(5);
    const QList<QByteArray> process = lines[4].mid(8).split(' ');
    if (utf8.hasError() || f.computer.isEmpty() || !lock_isId(machine, 32, false) || !lock_isId(boot, 36, true)
        || process.size() != 2 || !isDigitsOnly(process[0], 10) || !isDigitsOnly(process[1], 18))
        return false;
    f.machineId = QString::fromLatin1(machine);
    f.bootId = QString::fromLatin1(boot);
    f.process = process[0].toLongLong();
    f.startTicks = process[1].toLongLong();
    if (f.process <= 0 || f.process > INT_MAX)
        return false;
    *facts = f;
    return true;
}

QString lock_hostName()
{
    return lockHostName();
}

bool lock_isStale(const QString& folder, const QString& file)
{
    return isStaleLock(folder, file);
}

qint64 lock_runningHere(const QString& folder, const QString& file)
{
    return judgeLock(folder, file).runs ? parseLockName(file).pid : 0;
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
        // Nothing is being saved: the program kept the geodatabase open after a save it could not end.
        // Whether it still does is known only of a program of this computer (by its lock's facts); one
        // elsewhere may have ended since, its lock left behind.
        const LockJudgement j = judgeLock(realPath, w.lockFile);
        readOnlyReason = QStringLiteral(
                             "Das letzte Speichern der Geodatabase \"%1\" ist nicht beendet: das Programm auf %2 "
                             "(Prozess %3, Sperrdatei \"%4\") konnte nicht alle Tabellen schreiben und "
                             "%5. Gespeichert wird zurzeit nichts; das Speichern wird vervollständigt, wenn jenes "
                             "Programm die Geodatabase schliesst oder wenn sie danach geöffnet wird. ")
                             .arg(path,
                                  j.renamed || ofAnotherPidSpace(j)
                                      ? processPlace(w.computer, j)
                                      : QStringLiteral("dem Computer \"%1\"").arg(w.computer),
                                  QString::number(w.process), w.lockFile,
                                  j.runs ? QStringLiteral("hat die Geodatabase noch geöffnet")
                                         : QStringLiteral("hielt die Geodatabase danach geöffnet"))
                       + removeTheLockToComplete(w, j) + readOnlyMeanwhile();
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
    readOnlyReason = unfinishedSaveMessage(path, owner, w, how, judgeLock(realPath, w.lockFile));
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
        const LockJudgement j = judgeLock(realPath, e);
        if (j.ended) {
            const bool removed = QFile::remove(realPath + u'/' + e);
            trace(2, QStringLiteral("Lock file %1 in %2 left by a process that has ended: %3")
                         .arg(e, path, removed ? QStringLiteral("removed") : QStringLiteral("ignored")));
            continue;
        }
        trace(1, QStringLiteral("Lock file %1 in %2: not written").arg(e, path));
        QString message = QStringLiteral("Die Geodatabase \"%1\" wird von einem anderen Programm bearbeitet "
                                         "(Sperrdatei \"%2\"). Bitte beenden Sie die Bearbeitung im anderen "
                                         "Programm und versuchen Sie es erneut.")
                              .arg(path, e);
        // A lock of an earlier form that names a computer of this one's first label may be of this
        // computer: earlier versions took it for stale once its process had ended, now the user does.
        const LockName l = parseLockName(e);
        message += wayOutOfLock(e, j);
        if (!j.facts && l.parsed && platform_sameAZ(l.host, lockHostName()))
            message += QStringLiteral(" Die Sperrdatei nennt als Computer nur \"%1\" und nicht, welcher Computer "
                                      "dieses Namens es ist; ob ihr Programm noch läuft, kann daher hier nicht "
                                      "festgestellt werden. Läuft auf keinem Computer \"%1\" mehr der Prozess %2 "
                                      "eines Programms, das die Geodatabase bearbeitet, dann entfernen Sie bitte die "
                                      "Sperrdatei aus dem Ordner der Geodatabase.")
                           .arg(l.host)
                           .arg(l.pid);
        return Status::error(StatusCode::Locked, message);
    }
    return Status::success();
}

Status WorkspaceImpl::lockTakenOver(const QString& file)
{
    const QString message =
        QStringLiteral("Die Sperrdatei \"%1\" dieses Programms ist nicht mehr die, die es angelegt hat: ein anderes "
                       "Programm hat die Geodatabase \"%2\" übernommen. Dieses Programm schreibt daher nichts mehr in "
                       "die Geodatabase; ihre Tabellen werden so gelesen, wie jenes Programm sie gespeichert hat.")
            .arg(file, path);
    trace(1, message);
    // The lock file is that program's business now, and the tables are read as it left them.
    forgetLock();
    readOnly = true;
    readOnlyReason = message;
    if (!editing)
        reopenDataset({});
    return Status::error(StatusCode::Locked, message);
}

Status WorkspaceImpl::acquireWriteLock()
{
    if (kind != WorkspaceKind::FileGdb)
        return Status::success();
    // Held already: while it is still the lock this process made. One that another program took away
    // (removed as a message advised, and perhaps made anew under the same name) is never taken again:
    // what this process holds of the tables is from before, and that program may have written since.
    if (!lockFile.isEmpty()) {
        const OwnershipCheck own = ownership_ofLock(realPath + u'/' + lockFile, lockIdentity);
        if (own.own())
            return Status::success();
        if (own.lost())
            return lockTakenOver(lockFile);
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Ob die Sperrdatei \"%1\" noch die dieses Programms ist, lässt sich nicht "
                                            "lesen (%2); die Geodatabase \"%3\" wird daher jetzt nicht geschrieben.")
                                 .arg(lockFile, platform_errnoText(own.error), path));
    }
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
    // The facts by which the lock is told stale once this process has ended. Without them (they cannot
    // be read, or the disk takes no byte more) the lock is of an earlier form: it keeps every other
    // program from writing until it is released, and after a kill until the user removes it.
    LockFacts facts;
    if (!lockFacts_ofProcess(platform_processId(), &facts))
        trace(1, QStringLiteral("Edit lock %1 on %2 without the facts of this computer: they cannot be read")
                     .arg(name, path));
    else if (!lock.writeAll(lockFacts_format(facts)) || !lock.sync() || !lock.close())
        trace(1, QStringLiteral("Edit lock %1 on %2 without the facts of this computer: %3")
                     .arg(name, path, lock.errorText()));
    lock.close();
    // The lock as made: this process writes while the file at its name is still it.
    const LockFileRead made = lock_readFile(file);
    if (!made.read()) {
        QFile::remove(file);
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Die Sperrdatei \"%1\" kann nicht gelesen werden: %2")
                                 .arg(file, platform_errnoText(made.error != 0 ? made.error : EINVAL)));
    }
    lockFile = name;
    lockIdentity = lock_identityOf(made);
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
    // Only the lock this process made: a file of that name that another program made since is its own.
    const OwnershipCheck own = ownership_ofLock(realPath + u'/' + lockFile, lockIdentity);
    if (own.own()) {
        QFile::remove(realPath + u'/' + lockFile);
        trace(3, QStringLiteral("Edit lock %1 on %2 released").arg(lockFile, path));
    } else {
        trace(2, QStringLiteral("Edit lock %1 on %2 left alone: %3")
                     .arg(lockFile, path,
                          own.lost() ? QStringLiteral("it is no longer the lock of this process")
                                     : platform_errnoText(own.error)));
    }
    lockFile.clear();
    lockIdentity = FileIdentity();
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
