// Workspaces of the geodatabase layer: opening by path kind, table lookup, domains, edit sessions
// and lock files.

#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QtEndian>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace gdb {

namespace {

// GDAL keeps the backup of an open transaction (the files of each table first changed in it) in
// this folder of the geodatabase, and removes the folder when the transaction ends. The edit
// sessions of this layer keep their copies in the same folder (gdbstaging.cpp).
const char kBackupFolder[] = ".ogrtransaction_backup";
// A backup that is no longer needed: the session was saved, or the backup was played back. The
// folder is renamed to this in one step before it is removed, so that a process that ends while
// removing it never leaves a part of a backup behind.
const char kObsoleteFolder[] = ".ogrtransaction_obsolete";
// Table files being played back from a backup are written under this suffix and then renamed.
const char kRestoringSuffix[] = ".restoring";

QString normalizedPath(const QString& path)
{
    QString p = path;
    p.replace(u'\\', u'/');
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

QString lowerSuffix(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : platform_lowerAZ(name.mid(dot));
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

GDALDataset* openDataset(const QString& path, bool update, const char* driver, char** openOptions = nullptr)
{
    const QByteArray p = path.toUtf8();
    const char* drivers[] = {driver, nullptr};
    unsigned flags = GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY);
    return GDALDataset::FromHandle(GDALOpenEx(p.constData(), flags, drivers, openOptions, nullptr));
}

bool pathExists(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool removeTree(const QString& path)
{
    const QFileInfo fi(path);
    if (fi.isDir() && !fi.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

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

// A lock of this machine whose process has ended, or one that names this process without being
// the one it holds (left by an earlier process that had the same id; a process holds at most one
// lock per geodatabase). Locks of other machines are never taken for stale: their processes
// cannot be asked.
bool isStaleLock(const QString& file)
{
    const LockName l = parseLockName(file);
    if (!l.parsed || l.pid <= 0 || l.pid > INT_MAX || !platform_sameAZ(l.host, lockHostName()))
        return false;
    return l.pid == platform_processId() || !processAlive(l.pid);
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

// --- an edit session left behind ---------------------------------------------------------------

// The table files GDAL backs up for a table: those whose name without its last extension is the
// table's file name (a0000000N.gdbtable, .gdbtablx, .gdbindexes, .spx, .freelist, ...).
const QRegularExpression& tableFileName()
{
    static const QRegularExpression re(QStringLiteral("^(a[0-9a-fA-F]{8})\\.[^.]+$"));
    return re;
}

quint32 readU32(const QByteArray& b, int offset)
{
    return qFromLittleEndian<quint32>(b.constData() + offset);
}

// Checks that a table in a folder is whole: both of its main files are there and their headers
// agree with their sizes (a copy that was cut short when the process ended does not). '' when it
// is whole, else what is wrong; *incomplete tells whether a file is missing or cut short (rather
// than unreadable).
QString checkBackedUpTable(const QString& backup, const QString& stem, const QStringList& files,
                           bool* incomplete = nullptr)
{
    if (incomplete)
        *incomplete = true;
    const QString table = stem + QStringLiteral(".gdbtable");
    const QString index = stem + QStringLiteral(".gdbtablx");
    for (const QString& needed : {table, index})
        if (!files.contains(needed))
            return QStringLiteral("%1 fehlt").arg(needed);
    QFile t(backup + u'/' + table);
    QFile x(backup + u'/' + index);
    if (!t.open(QIODevice::ReadOnly) || !x.open(QIODevice::ReadOnly)) {
        if (incomplete)
            *incomplete = false;
        return QStringLiteral("%1 kann nicht gelesen werden").arg(t.isOpen() ? index : table);
    }
    const QByteArray th = t.read(40);
    if (th.size() < 40 || (readU32(th, 0) != 3 && readU32(th, 0) != 4)
        || qFromLittleEndian<quint64>(th.constData() + 24) != quint64(t.size()))
        return QStringLiteral("%1 ist unvollständig").arg(table);
    const QByteArray xh = x.read(16);
    const quint32 offsetSize = xh.size() == 16 ? readU32(xh, 12) : 0;
    if (offsetSize < 4 || offsetSize > 6
        || 16 + quint64(readU32(xh, 4)) * 1024 * offsetSize > quint64(x.size()))
        return QStringLiteral("%1 ist unvollständig").arg(index);
    return QString();
}

// The files of a table (a0000000N.*) directly in a folder.
QStringList tableFilesIn(const QString& folder, const QString& stem)
{
    QStringList r;
    for (const QString& f : QDir(folder).entryList({stem + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System))
        if (tableFileName().match(f).hasMatch())
            r << f;
    return r;
}

// Copies a file and makes sure that the copy is on disk before it is used.
QString copyFileSynced(const QString& from, const QString& to)
{
    SafeFile in(from, SafeFileMode::Read);
    if (!in)
        return QStringLiteral("%1: %2").arg(from, in.errorText());
    struct stat st;
    const mode_t mode = ::fstat(in.handle(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    SafeFile out(to, SafeFileMode::Replace, mode);
    if (!out)
        return QStringLiteral("%1: %2").arg(to, out.errorText());
    char buffer[1 << 16];
    for (;;) {
        const qsizetype n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return QStringLiteral("%1: %2").arg(from, in.errorText());
        if (n == 0)
            break;
        if (!out.writeAll(buffer, n))
            return QStringLiteral("%1: %2").arg(to, out.errorText());
    }
    if (!out.sync())
        return QStringLiteral("%1: %2").arg(to, out.errorText());
    return QString();
}

void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString refusal(const QString& gdb, const QString& backup, const QString& reason)
{
    return QStringLiteral("Die Geodatabase \"%1\" enthält im Ordner \"%2\" die Sicherung einer Bearbeitung, die nicht "
                          "beendet wurde (das Programm wurde während der Bearbeitung beendet). Die Tabellen können "
                          "nicht auf den Stand vor dieser Bearbeitung zurückgesetzt werden: %3. Die Geodatabase "
                          "wurde nicht verändert; bitte stellen Sie die Tabellen von Hand aus diesem Ordner oder aus "
                          "einer Sicherungskopie wieder her.")
        .arg(gdb, backup, reason);
}

// Plays back the backup of an edit session that a process began and never ended (it was killed or
// crashed), so that every table it touched is as it was before the session; tables of sessions
// saved earlier keep their rows. The backup is checked whole before anything is changed. The
// playback writes each file under a temporary name and renames it, and removes the backup only at
// the end, so a process that ends during the playback leaves a backup that the next open plays
// back again.
//
// A table whose copy in the backup is incomplete (a file missing or cut short) while the table
// itself is whole was being copied when the process ended: GDAL changes a table only after its
// copy is complete, so the table is as it was and the copy is dropped (*dropped).
//
// On success *restored holds the table file names (a0000000N) played back. The workspace must
// hold its edit lock.
Status restoreBackup(const QString& gdbPath, const QString& folder, QStringList* restored, QStringList* dropped)
{
    const QString backup = folder + u'/' + QLatin1String(kBackupFolder);
    const QFileInfo bi(backup);
    if (bi.isSymLink() || !bi.isDir())
        return Status::error(StatusCode::Failed,
                             refusal(gdbPath, backup, QStringLiteral("die Sicherung ist kein Ordner")));
    const QDir dir(backup);
    if (!dir.isReadable())
        return Status::error(StatusCode::Failed,
                             refusal(gdbPath, backup, QStringLiteral("der Ordner kann nicht gelesen werden")));
    QMap<QString, QStringList> groups;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QRegularExpressionMatch m = tableFileName().match(e.fileName());
        if (e.isSymLink() || !e.isFile() || !m.hasMatch())
            return Status::error(StatusCode::Failed,
                                 refusal(gdbPath, backup, QStringLiteral("unerwarteter Eintrag %1").arg(e.fileName())));
        groups[m.captured(1)].append(e.fileName());
    }
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        bool incomplete = false;
        const QString problem = checkBackedUpTable(backup, it.key(), it.value(), &incomplete);
        if (problem.isEmpty())
            continue;
        if (incomplete && checkBackedUpTable(folder, it.key(), tableFilesIn(folder, it.key())).isEmpty()) {
            trace(2, QStringLiteral("Incomplete copy of %1 in %2 dropped (%3)").arg(it.key(), backup, problem));
            dropped->append(it.key());
            continue;
        }
        return Status::error(StatusCode::Failed, refusal(gdbPath, backup, problem));
    }
    for (const QString& stem : std::as_const(*dropped))
        groups.remove(stem);

    // Table files left by a playback that was itself cut short.
    static const QRegularExpression restoring(QStringLiteral("^a[0-9a-fA-F]{8}\\.[^.]+\\.restoring$"));
    for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (restoring.match(f).hasMatch())
            QFile::remove(folder + u'/' + f);
    const QStringList current = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        for (const QString& file : it.value()) {
            const QString target = folder + u'/' + file;
            const QString temp = target + QLatin1String(kRestoringSuffix);
            QString error = copyFileSynced(backup + u'/' + file, temp);
            if (error.isEmpty() && ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
                error = QStringLiteral("%1: %2").arg(target, platform_errnoText(errno));
            if (!error.isEmpty()) {
                QFile::remove(temp);
                return Status::error(
                    StatusCode::Failed,
                    QStringLiteral("Die Geodatabase \"%1\" konnte nicht auf den Stand vor der nicht beendeten "
                                   "Bearbeitung zurückgesetzt werden (%2). Die Sicherung im Ordner \"%3\" bleibt "
                                   "erhalten; das nächste Öffnen versucht es erneut.")
                        .arg(gdbPath, error, backup));
            }
        }
        // Files of the table that the session added (a free list, for example) go, as GDAL's own
        // rollback removes them.
        for (const QString& file : current) {
            const QRegularExpressionMatch m = tableFileName().match(file);
            if (m.hasMatch() && m.captured(1) == it.key() && !it.value().contains(file))
                QFile::remove(folder + u'/' + file);
        }
        restored->append(it.key());
    }
    syncFolder(folder);
    const QString obsolete = folder + u'/' + QLatin1String(kObsoleteFolder);
    if (::rename(QFile::encodeName(backup).constData(), QFile::encodeName(obsolete).constData()) == 0)
        removeTree(obsolete);
    else
        removeTree(backup);
    return Status::success();
}

OGRLayer* findLayer(GDALDataset* ds, const QString& name);

WorkspaceImpl::FileStamp stampOf(const QString& path, int headBytes)
{
    WorkspaceImpl::FileStamp st;
    struct stat sb;
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return st;
    st.size = sb.st_size;
    st.modified = qint64(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    st.inode = sb.st_ino;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        st.head = f.read(headBytes);
    return st;
}

} // namespace

static QMap<int, QString> catalogNames(const QString& realPath);

// --- WorkspaceImpl -----------------------------------------------------------------------------

WorkspaceImpl::~WorkspaceImpl()
{
    if (pg)
        pg_closeWorkspace(*this);
    if (editing && ds) {
        // A session that nobody saved is discarded, as a program end without saving would.
        trace(2, QStringLiteral("Edit session of %1 discarded on close").arg(path));
        ds.reset();
        const Status s = staging_discard(realPath);
        if (!s.ok())
            trace(1, s.message);
        takeTableFileWrites(realPath);
    }
    // The tables are written out and closed before the lock goes.
    ds.reset();
    releaseWriteLock();
}

void WorkspaceImpl::stampTableFiles(const QString& stem) const
{
    if (kind != WorkspaceKind::FileGdb || readOnly)
        return;
    const QStringList stems = stem.isEmpty() ? tableStamps.keys() : QStringList{stem};
    for (const QString& st : stems) {
        const QString base = realPath + u'/' + st;
        tableStamps.insert(st, {stampOf(base + QStringLiteral(".gdbtable"), 40), stampOf(base + QStringLiteral(".gdbtablx"), 16)});
    }
}

QStringList WorkspaceImpl::tablesChangedOnDisk() const
{
    QStringList changed;
    for (auto it = tableStamps.constBegin(); it != tableStamps.constEnd(); ++it) {
        const QString base = realPath + u'/' + it.key();
        if (!(stampOf(base + QStringLiteral(".gdbtable"), 40) == it.value().first)
            || !(stampOf(base + QStringLiteral(".gdbtablx"), 16) == it.value().second))
            changed << it.key();
    }
    return changed;
}

void WorkspaceImpl::rereadChangedTables()
{
    if (kind != WorkspaceKind::FileGdb || readOnly || editing)
        return;
    const QStringList changed = tablesChangedOnDisk();
    if (changed.isEmpty())
        return;
    trace(1, QStringLiteral("Tables of %1 changed by another program since they were read (%2): read anew")
                 .arg(path, changed.join(QStringLiteral(", "))));
    reopenDataset({}, true);
}

void WorkspaceImpl::reopenDataset(const std::function<void()>& between, bool recountIds)
{
    const auto live = liveTables();
    for (const auto& t : live) {
        t->claimLayer(nullptr);
        t->invalidateIndexes();
        t->freeListDropped = false;
    }
    headers.layersWritten.clear();
    ds.reset();
    if (between)
        between();
    // What was recorded of writes to files the close wrote or a discarded session copied has no
    // use any more.
    takeTableFileWrites(realPath);
    gdalErrorReset();
    ds.reset(openDataset(keepGlobalIdPath(realPath), true, "OpenFileGDB"));
    if (!ds) {
        readOnly = true;
        readOnlyReason = QStringLiteral("Die Geodatabase \"%1\" kann nicht mehr zum Schreiben geöffnet werden: %2")
                             .arg(path, gdalErrorOr(QStringLiteral("unbekannter Fehler")));
        trace(1, readOnlyReason);
        ds.reset(openDataset(realPath, false, "OpenFileGDB"));
    }
    for (const auto& t : live) {
        OGRLayer* layer = ds ? findLayer(ds.get(), t->name) : nullptr;
        if (!layer) {
            if (!standIns) {
                GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
                standIns.reset(memory ? memory->Create("", 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
            }
            layer = standIns ? standIns->CreateLayer(t->name.toUtf8().constData(), nullptr, wkbNone, nullptr) : nullptr;
            readOnly = true;
            if (readOnlyReason.isEmpty())
                readOnlyReason = QStringLiteral("Die Tabelle %1 der Geodatabase \"%2\" ist nicht mehr da").arg(t->name, path);
            trace(1, readOnlyReason);
        }
        if (layer)
            t->layer = layer;
        t->unsettledFid = 0;
        // Another program may have used the next ids; ids given here before are not given again.
        if (recountIds && t->nextFid > 0) {
            t->minNextFid = std::max(t->minNextFid, t->nextFid);
            t->nextFid = 0;
        }
    }
    stampTableFiles();
}

Status WorkspaceImpl::discardSession()
{
    Status left;
    reopenDataset([&] { left = staging_discard(realPath); });
    editing = false;
    operationDepth = 0;
    if (!left.ok()) {
        trace(1, left.message);
        return Status{StatusCode::Ok, left.message};
    }
    return Status::success();
}

Status WorkspaceImpl::writeFailure(const QString& message) const
{
    QString file;
    const int error = staging_writeError(realPath, &file);
    // The table a file belongs to, by its name.
    bool numbered = false;
    const int number = file.mid(1, 8).toInt(&numbered, 16);
    if (numbered && file.startsWith(u'a'))
        file = catalogNames(realPath).value(number, file);
    if (error == ENOSPC || error == EDQUOT)
        return Status::error(StatusCode::DiskFull,
                             QStringLiteral("Der Datenträger der Geodatabase \"%1\" ist voll: %2 konnte nicht geschrieben "
                                            "werden (%3).")
                                 .arg(path, file, platform_errnoText(error)));
    if (error != 0)
        return Status::error(StatusCode::Failed, QStringLiteral("%1 (%2: %3)").arg(message, file, platform_errnoText(error)));
    return Status::error(StatusCode::Failed, message);
}

void tableFile_remove(const WorkspaceImpl& ws, const QString& path)
{
    if (ws.keepsGlobalIds)
        VSIUnlink(keepGlobalIdPath(path).toUtf8().constData());
    else
        ::unlink(QFile::encodeName(path).constData());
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
            && isStaleLock(e)) {
            const bool removed = QFile::remove(realPath + u'/' + e);
            trace(2, QStringLiteral("Lock file %1 in %2 left by a process that has ended: %3")
                         .arg(e, path, removed ? QStringLiteral("removed") : QStringLiteral("could not be removed")));
        }
    }
}

QList<std::shared_ptr<TableImpl>> WorkspaceImpl::liveTables()
{
    QList<std::shared_ptr<TableImpl>> r;
    for (auto it = tables.begin(); it != tables.end(); ++it)
        if (auto t = it.value().lock())
            r.append(t);
    return r;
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
        if (isStaleLock(e)) {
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

// The table names of a file geodatabase by their file numbers (a0000000N), from its system catalog.
static QMap<int, QString> catalogNames(const QString& realPath)
{
    QMap<int, QString> r;
    // The system catalog lists the tables in the order of their file numbers.
    std::unique_ptr<GDALDataset, GdalDatasetCloser> cat(
        openDataset(realPath + QStringLiteral("/a00000001.gdbtable"), false, "OpenFileGDB"));
    if (!cat || cat->GetLayerCount() < 1)
        return r;
    OGRLayer* l = cat->GetLayer(0);
    const int nameField = l->GetLayerDefn()->GetFieldIndex("Name");
    if (nameField < 0)
        return r;
    l->ResetReading();
    while (OGRFeatureUniquePtr f{l->GetNextFeature()}) {
        const QString n = QString::fromUtf8(f->GetFieldAsString(nameField));
        if (!n.isEmpty())
            r.insert(int(f->GetFID()), n);
    }
    return r;
}

void WorkspaceImpl::readCatalog()
{
    if (catalogRead)
        return;
    catalogRead = true;
    if (kind != WorkspaceKind::FileGdb)
        return;
    const QMap<int, QString> names = catalogNames(realPath);
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        tableFileNumbers.insert(platform_lowerAZ(it.value()), it.key());
}

// Looks for what an edit session that a process never ended left in the folder of a geodatabase
// that can be written, before GDAL opens it (GDAL opens such a geodatabase only for reading).
// A backup whose session may still be running in another program (a lock that is not stale) is
// left alone, and the geodatabase opens for reading only (*readOnlyReason). Otherwise the backup
// is played back under this workspace's edit lock; *done then tells what was done. An error
// means that the backup cannot be played back; nothing was changed then.
static Status recoverInterruptedSession(WorkspaceImpl& ws, QString* done, QString* readOnlyReason)
{
    const QString folder = ws.realPath;
    const QString obsolete = folder + u'/' + QLatin1String(kObsoleteFolder);
    if (pathExists(obsolete)) {
        removeTree(obsolete);
        trace(2, QStringLiteral("Backup of an ended edit session removed from %1").arg(ws.path));
    }
    const QString backup = folder + u'/' + QLatin1String(kBackupFolder);
    if (!pathExists(backup))
        return Status::success();

    const Status lock = ws.acquireWriteLock();
    if (lock.code == StatusCode::Locked) {
        *readOnlyReason = lock.message;
        trace(1, QStringLiteral("Backup of an edit session in %1 left alone: %2").arg(ws.path, lock.message));
        return Status::success();
    }
    if (!lock.ok())
        return Status::error(StatusCode::Failed, refusal(ws.path, backup, lock.message));
    QStringList restored;
    QStringList dropped;
    QString note;
    bool completed = false;
    const QFileInfo bi(backup);
    Status s;
    if (!bi.isSymLink() && bi.isDir() && staging_isSessionFolder(backup)) {
        // A session of this layer: the tables are as last saved, or a save was being completed.
        LeftSession left;
        s = staging_recover(folder, &left);
        if (!s.ok())
            s = Status::error(StatusCode::Failed, refusal(ws.path, backup, s.message));
        restored = left.tables;
        note = left.note;
        completed = left.saving;
    } else {
        s = restoreBackup(ws.path, folder, &restored, &dropped);
    }
    if (!s.ok()) {
        ws.releaseWriteLock();
        trace(1, s.message);
        return s;
    }
    const QMap<int, QString> catalog = catalogNames(folder);
    const auto namesOf = [&](const QStringList& stems) {
        QStringList names;
        for (const QString& stem : stems) {
            bool ok = false;
            const int number = stem.mid(1).toInt(&ok, 16);
            names << (ok ? catalog.value(number, stem) : stem);
        }
        return names.join(QStringLiteral(", "));
    };
    if (completed)
        *done = QStringLiteral("Die Geodatabase \"%1\" wurde gerade gespeichert, als das Programm beendet wurde. Das "
                               "Speichern der Tabellen %2 wurde jetzt vervollständigt.")
                    .arg(ws.path, namesOf(restored));
    else if (restored.isEmpty())
        *done = QStringLiteral("Die Geodatabase \"%1\" enthielt die Sicherung einer Bearbeitung, die nicht beendet "
                               "wurde; keine Tabelle war verändert. Die Sicherung wurde entfernt.")
                    .arg(ws.path);
    else
        *done = QStringLiteral("Die Geodatabase \"%1\" enthielt eine Bearbeitung, die nicht beendet wurde (das "
                               "Programm wurde während der Bearbeitung beendet). Die Tabellen %2 wurden auf den "
                               "Stand vor dieser Bearbeitung zurückgesetzt; was vorher gespeichert wurde, bleibt "
                               "erhalten.")
                    .arg(ws.path, namesOf(restored));
    if (!dropped.isEmpty())
        *done += QStringLiteral(" Die unvollständige Kopie der Tabellen %1 in der Sicherung wurde verworfen; diese "
                                "Tabellen waren noch nicht verändert.")
                     .arg(namesOf(dropped));
    if (!note.trimmed().isEmpty())
        *done += u' ' + note.trimmed();
    trace(1, *done);
    return Status::success();
}

// --- Workspace ---------------------------------------------------------------------------------

QString Workspace::workspacePathFor(const QString& path, WorkspaceKind* kind)
{
    const QString p = normalizedPath(path);
    const QString ext = lowerSuffix(p);
    WorkspaceKind k = WorkspaceKind::None;
    QString ws;
    if (ext == QLatin1String(".gdb")) {
        k = WorkspaceKind::FileGdb;
        ws = p;
    } else if (ext == QLatin1String(".gdbtable")) {
        k = WorkspaceKind::FileGdb;
        ws = folderOf(p);
    } else if (ext == QLatin1String(".shp")) {
        k = WorkspaceKind::Shapefile;
        ws = folderOf(p);
    } else if (ext == QLatin1String(".mdb")) {
        k = WorkspaceKind::PersonalGdb;
        ws = p;
    }
    if (kind)
        *kind = k;
    return ws;
}

Workspace Workspace::open(const QString& path, Status* status)
{
    ensureGdal();
    WorkspaceKind kind = WorkspaceKind::None;
    const QString wsPath = workspacePathFor(path, &kind);
    if (kind == WorkspaceKind::None) {
        setStatus(status, Status::error(StatusCode::Unsupported,
                                        QStringLiteral("No geodatabase workspace for %1").arg(path)));
        return Workspace();
    }
    const QFileInfo fi(wsPath);
    const bool isFolder = kind != WorkspaceKind::PersonalGdb;
    if (!fi.exists() || (isFolder && !fi.isDir()) || (!isFolder && !fi.isFile())) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Not found: %1").arg(wsPath)));
        return Workspace();
    }
    // One geodatabase is open once per process: a second open of the same folder shares the
    // workspace, so that two writers never work on the same files.
    static QHash<QString, std::weak_ptr<WorkspaceImpl>> openWorkspaces;
    const QString canonical = fi.canonicalFilePath();
    if (auto existing = openWorkspaces.value(canonical).lock()) {
        setStatus(status, Status::success());
        return Workspace(existing);
    }
    auto impl = std::make_shared<WorkspaceImpl>();
    impl->kind = kind;
    impl->path = wsPath;
    impl->realPath = fi.absoluteFilePath();
    QString recovered;
    gdalErrorReset();
    switch (kind) {
    case WorkspaceKind::FileGdb: {
        const QString backup = impl->realPath + u'/' + QLatin1String(kBackupFolder);
        if (fi.isWritable()) {
            const Status r = recoverInterruptedSession(*impl, &recovered, &impl->readOnlyReason);
            if (!r.ok()) {
                setStatus(status, r);
                return Workspace();
            }
            impl->removeStaleLocks();
        } else if (pathExists(backup)) {
            const Status r = Status::error(
                StatusCode::Failed, refusal(wsPath, backup, QStringLiteral("der Ordner der Geodatabase ist schreibgeschützt")));
            trace(1, r.message);
            setStatus(status, r);
            return Workspace();
        }
        if (fi.isWritable() && impl->readOnlyReason.isEmpty()) {
            impl->readCatalog();
            for (auto it = impl->tableFileNumbers.constBegin(); it != impl->tableFileNumbers.constEnd(); ++it)
                if (!it.key().startsWith(QLatin1String("gdb_")))
                    keepGlobalIdAllow(QStringLiteral("%1/a%2.gdbtable").arg(impl->realPath).arg(it.value(), 8, 16, QLatin1Char('0')));
            impl->ds.reset(openDataset(keepGlobalIdPath(impl->realPath), true, "OpenFileGDB"));
            if (impl->ds) {
                impl->readOnly = false;
                impl->keepsGlobalIds = true;
            } else {
                impl->readOnlyReason = gdalLastError();
            }
        }
        if (!impl->ds) {
            gdalErrorReset();
            impl->ds.reset(openDataset(impl->realPath, false, "OpenFileGDB"));
        }
        break;
    }
    case WorkspaceKind::Shapefile:
        impl->ds.reset(openDataset(impl->realPath, false, "ESRI Shapefile"));
        break;
    case WorkspaceKind::PersonalGdb:
        if (!GetGDALDriverManager()->GetDriverByName("PGeo")) {
            setStatus(status, Status::error(StatusCode::DriverMissing,
                                            QStringLiteral("Personal geodatabases cannot be read here (no PGeo driver)")));
            return Workspace();
        }
        impl->ds.reset(openDataset(impl->realPath, false, "PGeo"));
        if (!impl->ds) {
            setStatus(status, Status::error(StatusCode::DriverMissing,
                                            gdalErrorOr(QStringLiteral("Personal geodatabases can only be read where an "
                                                                       "MDB ODBC driver is installed"))));
            return Workspace();
        }
        break;
    case WorkspaceKind::None:
    case WorkspaceKind::Enterprise:   // opened by openPostgres, never by a path
        break;
    }
    if (!impl->ds) {
        setStatus(status, Status::error(StatusCode::Failed,
                                        gdalErrorOr(QStringLiteral("Cannot open %1").arg(wsPath))));
        return Workspace();
    }
    trace(3, QStringLiteral("Workspace %1 opened%2").arg(wsPath, impl->readOnly ? QStringLiteral(" read-only") : QString()));
    for (auto it = openWorkspaces.begin(); it != openWorkspaces.end();)
        it = it.value().expired() ? openWorkspaces.erase(it) : std::next(it);
    openWorkspaces.insert(canonical, impl);
    setStatus(status, recovered.isEmpty() ? Status::success() : Status{StatusCode::Ok, recovered});
    return Workspace(impl);
}

WorkspaceKind Workspace::kind() const
{
    return m_impl ? m_impl->kind : WorkspaceKind::None;
}

QString Workspace::pathName() const
{
    return m_impl ? m_impl->path : QString();
}

bool Workspace::isReadOnly() const
{
    return !m_impl || m_impl->readOnly;
}

QString Workspace::readOnlyReason() const
{
    if (!m_impl)
        return QStringLiteral("Es ist keine Datenbank geöffnet.");
    if (!m_impl->readOnly)
        return QString();
    if (!m_impl->readOnlyReason.isEmpty())
        return m_impl->readOnlyReason;
    switch (m_impl->kind) {
    case WorkspaceKind::Shapefile:
        return QStringLiteral("Shapefiles werden hier nur gelesen.");
    case WorkspaceKind::PersonalGdb:
        return QStringLiteral("Personal-Geodatabases (.mdb) werden hier nur gelesen.");
    default:
        break;
    }
    if (!QFileInfo(m_impl->realPath).isWritable())
        return QStringLiteral("Der Ordner \"%1\" ist schreibgeschützt.").arg(m_impl->path);
    return QStringLiteral("Die Datenbank \"%1\" ist nur zum Lesen geöffnet.").arg(m_impl->path);
}

QString Workspace::connectionProperty(const QString& name) const
{
    if (m_impl && m_impl->pg)
        return pg_connectionProperty(*m_impl, name);
    return QString();
}

QStringList Workspace::tableNames() const
{
    QStringList names;
    if (m_impl && m_impl->pg)
        return pg_tableNames(*m_impl);
    if (!m_impl || !m_impl->ds)
        return names;
    for (int i = 0; i < m_impl->ds->GetLayerCount(); ++i)
        names << QString::fromUtf8(m_impl->ds->GetLayer(i)->GetName());
    return names;
}

namespace {

OGRLayer* findLayer(GDALDataset* ds, const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    OGRLayer* folded = nullptr;
    for (int i = 0; i < ds->GetLayerCount(); ++i) {
        OGRLayer* l = ds->GetLayer(i);
        const QString n = QString::fromUtf8(l->GetName());
        if (n == name)
            return l;
        if (!folded && platform_sameAZ(n, name))
            folded = l;
    }
    return folded;
}

Field fieldFromOgr(const OGRFieldDefn* d)
{
    Field f;
    f.name = QString::fromUtf8(d->GetNameRef());
    f.aliasName = QString::fromUtf8(d->GetAlternativeNameRef());
    switch (d->GetType()) {
    case OFTInteger:
        f.type = d->GetSubType() == OFSTInt16 ? FieldType::SmallInteger : FieldType::Integer;
        break;
    case OFTInteger64:
        f.type = FieldType::Integer;
        break;
    case OFTReal:
        f.type = d->GetSubType() == OFSTFloat32 ? FieldType::Single : FieldType::Double;
        break;
    case OFTDate:
    case OFTDateTime:
    case OFTTime:
        f.type = FieldType::Date;
        break;
    case OFTBinary:
        f.type = FieldType::Blob;
        break;
    default:
        f.type = d->GetSubType() == OFSTUUID ? FieldType::GUID : FieldType::String;
        break;
    }
    f.length = f.type == FieldType::String ? d->GetWidth() : fieldType_defaultLength(f.type);
    f.nullable = d->IsNullable() != 0;
    f.domainName = QString::fromStdString(d->GetDomainName());
    return f;
}

ShapeType shapeTypeFromOgr(OGRwkbGeometryType t)
{
    switch (wkbFlatten(t)) {
    case wkbPoint: return ShapeType::Point;
    case wkbMultiPoint: return ShapeType::Multipoint;
    case wkbLineString:
    case wkbMultiLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiCurve: return ShapeType::Polyline;
    case wkbPolygon:
    case wkbMultiPolygon:
    case wkbCurvePolygon:
    case wkbMultiSurface: return ShapeType::Polygon;
    case wkbTIN:
    case wkbPolyhedralSurface: return ShapeType::MultiPatch;
    default: return ShapeType::None;
    }
}

std::shared_ptr<TableImpl> buildTable(const std::shared_ptr<WorkspaceImpl>& ws, OGRLayer* layer)
{
    auto t = std::make_shared<TableImpl>();
    t->ws = ws;
    t->layer = layer;
    t->name = QString::fromUtf8(layer->GetName());
    OGRFeatureDefn* defn = layer->GetLayerDefn();

    DefinitionInfo info;
    if (ws->kind == WorkspaceKind::FileGdb) {
        const QByteArray sql = "GetLayerDefinition " + t->name.toUtf8();
        if (OGRLayer* r = ws->ds->ExecuteSQL(sql.constData(), nullptr, nullptr)) {
            if (OGRFeatureUniquePtr f{r->GetNextFeature()})
                t->xml = QString::fromUtf8(f->GetFieldAsString(0));
            ws->ds->ReleaseResultSet(r);
        }
        info = parseDefinitionXml(t->xml);
    }
    t->aliasName = info.aliasName;

    QVector<bool> ogrUsed(defn->GetFieldCount(), false);
    if (info.valid && !info.fields.isEmpty()) {
        for (Field f : info.fields) {
            int idx = TableImpl::kUnmapped;
            if (f.type == FieldType::OID) {
                idx = TableImpl::kOid;
            } else if (f.type == FieldType::Geometry) {
                idx = TableImpl::kShape;
            } else {
                const QByteArray n = f.name.toUtf8();
                idx = defn->GetFieldIndex(n.constData());
                if (idx >= 0) {
                    ogrUsed[idx] = true;
                    const OGRFieldDefn* d = defn->GetFieldDefn(idx);
                    if (f.domainName.isEmpty())
                        f.domainName = QString::fromStdString(d->GetDomainName());
                    if (f.type == FieldType::String && f.length <= 0)
                        f.length = d->GetWidth();
                } else {
                    idx = TableImpl::kUnmapped;
                }
            }
            t->fields.append(f);
            t->ogrIndex.append(idx);
        }
    } else {
        Field oid;
        const char* fidName = layer->GetFIDColumn();
        oid.name = (fidName && *fidName) ? QString::fromUtf8(fidName)
                                         : (ws->kind == WorkspaceKind::Shapefile ? QStringLiteral("FID")
                                                                                 : QStringLiteral("OBJECTID"));
        oid.type = FieldType::OID;
        oid.length = 4;
        oid.nullable = false;
        t->fields.append(oid);
        t->ogrIndex.append(TableImpl::kOid);
        if (wkbFlatten(layer->GetGeomType()) != wkbNone) {
            Field shape;
            const char* geomName = layer->GetGeometryColumn();
            shape.name = (geomName && *geomName) ? QString::fromUtf8(geomName) : QStringLiteral("Shape");
            shape.type = FieldType::Geometry;
            t->fields.append(shape);
            t->ogrIndex.append(TableImpl::kShape);
        }
    }
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
        if (ogrUsed[i])
            continue;
        t->fields.append(fieldFromOgr(defn->GetFieldDefn(i)));
        t->ogrIndex.append(i);
    }
    for (int i = 0; i < t->fields.size(); ++i) {
        const Field& f = t->fields[i];
        if (f.type == FieldType::OID && t->oidIndex < 0)
            t->oidIndex = i;
        else if (f.type == FieldType::Geometry && t->shapeIndex < 0)
            t->shapeIndex = i;
        else if (f.type == FieldType::GlobalID && t->ogrIndex[i] >= 0)
            t->globalIdFields.append(i);
    }
    t->shapeType = info.shapeType != ShapeType::None ? info.shapeType : shapeTypeFromOgr(layer->GetGeomType());
    if (t->shapeIndex < 0)
        t->shapeType = ShapeType::None;
    t->sr = spatialReferenceFromOgr(layer->GetSpatialRef());
    t->subtypes = info.subtypes;

    // GDAL has read the table now; another program that writes its files later is noticed.
    if (ws->kind == WorkspaceKind::FileGdb && !ws->readOnly) {
        ws->readCatalog();
        const int number = ws->tableFileNumbers.value(platform_lowerAZ(t->name), 0);
        if (number > 0)
            ws->stampTableFiles(QStringLiteral("a%1").arg(number, 8, 16, QLatin1Char('0')));
    }
    if (!t->globalIdFields.isEmpty() && !ws->readOnly) {
        ws->readCatalog();
        const int number = ws->tableFileNumbers.value(platform_lowerAZ(t->name), 0);
        const QString file = QStringLiteral("%1/a%2.gdbtable").arg(ws->realPath).arg(number, 8, 16, QLatin1Char('0'));
        t->globalIdsKept = ws->keepsGlobalIds && number > 0
                           && keptGlobalIdFieldCount(file) >= t->globalIdFields.size();
        if (!t->globalIdsKept)
            trace(1, QStringLiteral("The GlobalIDs of table %1 cannot be kept; it is not written").arg(t->name));
    }
    return t;
}

} // namespace

Table Workspace::openTable(const QString& name, Status* status) const
{
    if (m_impl && m_impl->pg)
        return pg_openTable(m_impl, name, status);
    if (!m_impl || !m_impl->ds) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace")));
        return Table();
    }
    OGRLayer* layer = findLayer(m_impl->ds.get(), name);
    if (!layer) {
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot >= 0)
            layer = findLayer(m_impl->ds.get(), name.mid(dot + 1));
    }
    if (!layer) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Table not found: %1").arg(name)));
        return Table();
    }
    const QString key = platform_lowerAZ(QString::fromUtf8(layer->GetName()));
    if (auto existing = m_impl->tables.value(key).lock()) {
        setStatus(status, Status::success());
        return Table(existing);
    }
    auto t = buildTable(m_impl, layer);
    m_impl->tables.insert(key, t);
    setStatus(status, Status::success());
    return Table(t);
}

QStringList Workspace::domainNames() const
{
    QStringList r;
    if (m_impl && m_impl->pg)
        return pg_domainNames(*m_impl);
    if (!m_impl || !m_impl->ds)
        return r;
    for (const std::string& n : m_impl->ds->GetFieldDomainNames())
        r << QString::fromStdString(n);
    return r;
}

CodedDomain Workspace::codedDomain(const QString& name, Status* status) const
{
    CodedDomain d;
    if (m_impl && m_impl->pg && !name.isEmpty())
        return pg_codedDomain(*m_impl, name, status);
    if (!m_impl || !m_impl->ds || name.isEmpty()) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No domain name")));
        return d;
    }
    const OGRFieldDomain* fd = m_impl->ds->GetFieldDomain(name.toStdString());
    if (!fd) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Domain not found: %1").arg(name)));
        return d;
    }
    if (fd->GetDomainType() != OFDT_CODED) {
        setStatus(status, Status::error(StatusCode::Unsupported,
                                        QStringLiteral("Domain %1 is not a coded-value domain").arg(name)));
        return d;
    }
    const auto* cd = static_cast<const OGRCodedFieldDomain*>(fd);
    d.name = QString::fromStdString(fd->GetName());
    d.description = QString::fromStdString(fd->GetDescription());
    switch (fd->GetFieldType()) {
    case OFTInteger:
        d.fieldType = fd->GetFieldSubType() == OFSTInt16 ? FieldType::SmallInteger : FieldType::Integer;
        break;
    case OFTReal:
        d.fieldType = fd->GetFieldSubType() == OFSTFloat32 ? FieldType::Single : FieldType::Double;
        break;
    case OFTDateTime:
        d.fieldType = FieldType::Date;
        break;
    default:
        d.fieldType = FieldType::String;
        break;
    }
    for (const OGRCodedValue* v = cd->GetEnumeration(); v && v->pszCode; ++v)
        d.values.append({QString::fromUtf8(v->pszCode), QString::fromUtf8(v->pszValue ? v->pszValue : "")});
    setStatus(status, Status::success());
    return d;
}

bool Workspace::isBeingEdited() const
{
    return m_impl && m_impl->editing;
}

Status Workspace::startEditing(bool /*withUndoRedo*/)
{
    if (m_impl && m_impl->pg)
        return pg_startEditing(*m_impl);
    if (!m_impl || !m_impl->ds)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace"));
    if (m_impl->kind != WorkspaceKind::FileGdb || m_impl->readOnly)
        return Status::error(StatusCode::ReadOnly,
                             m_impl->readOnlyReason.isEmpty()
                                 ? QStringLiteral("The workspace %1 cannot be edited").arg(m_impl->path)
                                 : m_impl->readOnlyReason);
    if (m_impl->editing)
        return Status::error(StatusCode::Failed, QStringLiteral("The workspace is already being edited"));
    const Status w = m_impl->ensureWritable();
    if (!w.ok())
        return w;
    // What GDAL still holds of earlier writes belongs to what is saved.
    const Status synced = m_impl->headers.sync(m_impl->ds.get());
    if (!synced.ok())
        trace(1, synced.message);
    const Status begun = staging_begin(m_impl->realPath, m_impl->editNote);
    if (!begun.ok()) {
        trace(1, begun.message);
        return begun;
    }
    m_impl->editing = true;
    m_impl->operationDepth = 0;
    trace(4, QStringLiteral("Edit session started on %1").arg(m_impl->path));
    return Status::success();
}

Status Workspace::startEditOperation()
{
    if (!m_impl || !m_impl->editing)
        return Status::error(StatusCode::NotEditing, QStringLiteral("No edit session"));
    ++m_impl->operationDepth;
    return Status::success();
}

Status Workspace::stopEditOperation()
{
    if (!m_impl || !m_impl->editing)
        return Status::error(StatusCode::NotEditing, QStringLiteral("No edit session"));
    if (m_impl->operationDepth > 0)
        --m_impl->operationDepth;
    return Status::success();
}

Status Workspace::abortEditOperation()
{
    if (!m_impl || !m_impl->editing)
        return Status::error(StatusCode::NotEditing, QStringLiteral("No edit session"));
    if (m_impl->operationDepth > 0)
        --m_impl->operationDepth;
    // Operations are not undone one by one; only the whole session can be discarded.
    return Status::error(StatusCode::Unsupported,
                         QStringLiteral("An edit operation cannot be undone; discard the edit session instead"));
}

Status Workspace::stopEditing(bool save)
{
    if (!m_impl || !m_impl->editing)
        return Status::error(StatusCode::NotEditing, QStringLiteral("No edit session"));
    if (m_impl->pg)
        return pg_stopEditing(*m_impl, save);
    if (!save) {
        const Status s = m_impl->discardSession();
        trace(4, QStringLiteral("Edit session discarded on %1").arg(m_impl->path));
        return s;
    }
    // Another program that began to write meanwhile would mix its changes with this session's.
    // Nothing is saved then and the session stays open: it can be saved again once the other
    // program has ended, or discarded.
    Status s = m_impl->acquireWriteLock();
    if (s.ok())
        s = m_impl->checkForeignLocks();
    if (!s.ok())
        return Status::error(s.code, QStringLiteral("Die Bearbeitung wurde nicht gespeichert. %1").arg(s.message));
    const auto tables = m_impl->liveTables();
    for (const auto& t : tables) {
        t->claimLayer(nullptr);
        t->invalidateIndexes();
        t->freeListDropped = false;
    }
    // Everything GDAL holds goes into the copies, and their headers agree with their rows, before
    // the copies are put in place.
    gdalErrorReset();
    for (int i = 0; i < m_impl->ds->GetLayerCount(); ++i)
        if (m_impl->ds->GetLayer(i)->SyncToDisk() != OGRERR_NONE)
            return m_impl->writeFailure(
                gdalErrorOr(QStringLiteral("The edit session could not be written; it stays open")));
    s = m_impl->headers.sync(m_impl->ds.get());
    if (!s.ok())
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Die Bearbeitung wurde nicht gespeichert, weil der Kopf einer Tabellendatei nicht "
                                            "geschrieben werden kann (%1).")
                                 .arg(s.message));
    QString warning;
    s = staging_commit(m_impl->realPath, m_impl->editNote, &warning);
    if (!s.ok()) {
        trace(1, s.message);
        return s;
    }
    m_impl->editing = false;
    m_impl->operationDepth = 0;
    for (const auto& t : tables)
        t->layer->ResetReading();
    m_impl->stampTableFiles();
    trace(4, QStringLiteral("Edit session saved on %1").arg(m_impl->path));
    if (!warning.isEmpty()) {
        trace(1, warning);
        return Status{StatusCode::Ok, warning};
    }
    return Status::success();
}

Status Workspace::checkWriteLocks() const
{
    if (!m_impl)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace"));
    return m_impl->checkForeignLocks(true);
}

void Workspace::setEditNote(const QString& note)
{
    if (m_impl)
        m_impl->editNote = note;
}

qint64 Workspace::freeDiskSpace() const
{
    if (!m_impl || m_impl->kind != WorkspaceKind::FileGdb)
        return -1;
    struct statvfs st;
    if (::statvfs(QFile::encodeName(m_impl->realPath).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

qint64 Table::fileSize() const
{
    if (!m_impl || !m_impl->ws || m_impl->ws->kind != WorkspaceKind::FileGdb)
        return -1;
    WorkspaceImpl& ws = *m_impl->ws;
    ws.readCatalog();
    const int number = ws.tableFileNumbers.value(platform_lowerAZ(m_impl->name), 0);
    if (number <= 0)
        return -1;
    const QString stem = QStringLiteral("a%1").arg(number, 8, 16, QLatin1Char('0'));
    qint64 total = 0;
    for (const QString& f : tableFilesIn(ws.realPath, stem))
        total += QFileInfo(ws.realPath + u'/' + f).size();
    return total;
}

} // namespace gdb
