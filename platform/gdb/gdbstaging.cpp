// Edit sessions of file geodatabases on staged copies of their files.
//
// While a session is open, GDAL's writes never reach the files of the geodatabase. The file system
// layer under GDAL (gdbkeepglobalid.cpp) asks here where each access to a file goes:
//  - the first write to a file copies it into the session folder (the file is then "staged"), and
//    every handle open on the file goes on with the copy; later opens of the file go to the copy;
//  - a file GDAL makes anew is made in the session folder; a file GDAL removes is only marked as
//    removed (opens then find no file).
// Saving the session puts the copies in place by renaming them, after a commit record in the session
// folder that lets the next open finish a save that was cut short; discarding it removes the copies.
// So programs that read the geodatabase meanwhile see it as last saved, and a process that ends at
// any moment leaves it as last saved, except within the renames of a save, which the next open of a
// workspace completes.
//
// The session folder is GDAL's transaction backup folder: GDAL programs refuse to write a
// geodatabase that holds one, so none writes while a session is open. It holds, in this order of
// making: a marker file with the session's note for the user, the copies ("<file>.staged"), and
// while a save puts them in place the commit record. A session folder without the marker and
// without copies is a backup of GDAL's own transactions (gdbbackup.cpp plays those back).
//
// A write that fails (a full disk) is remembered, and a session that met one is not saved: what GDAL
// wrote into its copies may be incomplete.

#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

namespace {

const char kSessionFolder[] = ".ogrtransaction_backup";
const char kMarkerFile[] = "edit-session";
const char kCommitFile[] = "edit-session.commit";
const char kCommitTempFile[] = "edit-session.commit.new";
const char kStagedSuffix[] = ".staged";
const char kReplacedSuffix[] = ".replaced";

std::atomic<EditSessionStepHook> g_stepHook{nullptr};
std::atomic<EditSessionFaultHook> g_faultHook{nullptr};

void step(const char* name, const QString& file = QString())
{
    if (EditSessionStepHook hook = g_stepHook.load())
        hook(name, file);
}

// The error a test makes the step fail with; 0 when none.
int fault(const char* name, const QString& file)
{
    const EditSessionFaultHook hook = g_faultHook.load();
    return hook ? hook(name, file) : 0;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The files of a geodatabase folder that a session may stage or remove: table files (a0000000N.*)
// and GDAL's other files directly in the folder; never lock files, folders or hidden entries.
bool isSessionFileName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    return re.match(name).hasMatch() && !name.endsWith(QLatin1String(".lock")) && !name.endsWith(QLatin1String(kStagedSuffix))
           && !name.endsWith(QLatin1String(kReplacedSuffix));
}

struct StagedFile {
    QString path;                       // the copy: in the session folder, or in place once a save put it there
    WorkspaceImpl::FileStamp stamp;     // the file in place when it was staged (size -1: there was none)
};

struct Session {
    QString gdb;                        // absolute folder of the geodatabase
    QString folder;                     // the session folder
    QMap<QString, StagedFile> staged;   // by file name in the geodatabase folder
    QSet<QString> removed;              // file names removed in the session
    int ioError = 0;                    // errno of the first failed write, 0 when none
    QString ioErrorFile;
    // Saved, but not every copy is in place yet: the commit record stays for the next open.
    bool pending = false;
    QStringList put;                    // the files the save puts in place, in order
    QStringList remove;                 // the files the save removes
};

struct Registry {
    QMutex mutex{};
    QHash<QString, Session> sessions;                          // by geodatabase folder
    QHash<QString, QSet<StagedFileHandle*>> handles;           // by file path
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::atomic<quint64> g_generation{1};
std::atomic<int> g_sessionCount{0};

void changed()
{
    g_generation.fetch_add(1);
}

void splitPath(const QString& path, QString* folder, QString* name)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    *folder = slash < 0 ? QString() : path.left(slash);
    *name = slash < 0 ? path : path.mid(slash + 1);
}

// The session a file of a geodatabase folder belongs to; null when none is open or the file is no
// file a session handles. The registry must be locked.
Session* sessionOf(Registry& reg, const QString& path, QString* name)
{
    if (reg.sessions.isEmpty())
        return nullptr;
    QString folder;
    splitPath(path, &folder, name);
    auto it = reg.sessions.find(folder);
    if (it == reg.sessions.end() || !isSessionFileName(*name))
        return nullptr;
    return &it.value();
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

void noteError(Session& s, int error, const QString& file)
{
    if (s.ioError == 0 && error != 0) {
        s.ioError = error;
        s.ioErrorFile = file;
        trace(1, QStringLiteral("Write error in the edit session of %1 (%2): %3").arg(s.gdb, file, platform_errnoText(error)));
    }
}

// Copies a file to a new file (made with the source's permissions); 0 or the errno of the failure.
// The copy goes in two halves, so that tests can end the process in the middle.
int copyFile(const QString& from, const QString& to, const QString& name)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return errno;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    ::unlink(native(to).constData());
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int error = 0;
    const off_t total = st.st_size;
    off_t done = 0;
    const off_t half = total / 2;
    bool fallback = false;
    for (const off_t target : {half, total}) {
        while (!error && done < target) {
            ssize_t n = -1;
            if (!fallback) {
                n = ::copy_file_range(in, nullptr, out, nullptr, size_t(target - done), 0);
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    fallback = true;
                    continue;
                }
            } else {
                char buffer[1 << 16];
                const ssize_t r = ::read(in, buffer, size_t(std::min<off_t>(sizeof buffer, target - done)));
                if (r <= 0) {
                    error = r < 0 ? errno : EIO;
                    break;
                }
                ssize_t written = 0;
                while (written < r) {
                    const ssize_t w = ::write(out, buffer + written, size_t(r - written));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        error = w < 0 ? errno : EIO;
                        break;
                    }
                    written += w;
                }
                n = error ? -1 : r;
            }
            if (n < 0) {
                if (!error && errno == EINTR)
                    continue;
                if (!error)
                    error = errno;
                break;
            }
            if (n == 0) {
                error = EIO;   // the file became shorter while it was copied
                break;
            }
            done += n;
        }
        if (target == half && !error && half > 0)
            step("copy", name);
    }
    if (::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    if (error)
        ::unlink(native(to).constData());
    return error;
}

// The session of a file and the file's name, with the registry locked while the object lives.
struct FileOfSession {
    explicit FileOfSession(const QString& path) : lock(&registry().mutex), session(sessionOf(registry(), path, &name)) {}
    QMutexLocker<QMutex> lock;
    QString name;
    Session* session;
};

QString stagedPathOf(const Session& s, const QString& name)
{
    return s.folder + u'/' + name + QLatin1String(kStagedSuffix);
}

// Moves every handle open on the file to its copy, or none; 0 or the errno of the handle that could
// not open the copy. The registry must be locked.
int moveHandles(Registry& reg, const QString& path, const QString& copy, const QString& name)
{
    const auto it = reg.handles.constFind(path);
    if (it == reg.handles.constEnd())
        return 0;
    QList<StagedFileHandle*> prepared;
    for (StagedFileHandle* h : it.value()) {
        int error = fault("stage", name);
        if (error == 0 && !h->prepareMove(copy))
            error = errno ? errno : EIO;
        if (error != 0) {
            for (StagedFileHandle* p : std::as_const(prepared))
                p->cancelMove();
            return error;
        }
        prepared << h;
    }
    for (StagedFileHandle* h : std::as_const(prepared))
        h->completeMove();
    return 0;
}

// Copies a file into the session and moves its handles there. The file counts as staged only when
// every handle went with it: a handle left on the file would write it. The registry must be locked.
bool stage(Registry& reg, Session& s, const QString& path, const QString& name)
{
    // What a handle still holds buffered belongs to the file as it is now.
    if (const auto it = reg.handles.constFind(path); it != reg.handles.constEnd())
        for (StagedFileHandle* h : it.value())
            if (!h->flushBuffered()) {
                noteError(s, errno ? errno : EIO, name);
                return false;
            }
    const WorkspaceImpl::FileStamp stamp = WorkspaceImpl::stampOf(path, 40);
    const QString copy = stagedPathOf(s, name);
    int error = copyFile(path, copy, name);
    if (error == 0) {
        error = moveHandles(reg, path, copy, name);
        if (error != 0)
            ::unlink(native(copy).constData());
    }
    if (error != 0) {
        noteError(s, error, name);
        return false;
    }
    s.staged.insert(name, {copy, stamp});
    changed();
    step("staged", name);
    return true;
}

QString tableStem(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^(a[0-9a-fA-F]{8})\\."));
    const QRegularExpressionMatch m = re.match(name);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The order in which a save puts the files in place: per table its row file first (the rows it
// adds are not yet found through the old offset file), its offset file last; other files between.
QStringList commitOrder(const QStringList& names)
{
    QStringList sorted = names;
    const auto rank = [](const QString& n) {
        if (n.endsWith(QLatin1String(".gdbtable")))
            return 0;
        if (n.endsWith(QLatin1String(".gdbtablx")))
            return 2;
        return 1;
    };
    std::sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
        const QString sa = tableStem(a), sb = tableStem(b);
        if (sa != sb)
            return sa < sb;
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return a < b;
    });
    return sorted;
}

// The commit record: one line per step ("put <file>" or "remove <file>"), then "note" and the
// note's text.
QByteArray commitRecord(const QStringList& put, const QStringList& remove, const QString& note)
{
    QByteArray b = "edit-session commit 1\n";
    for (const QString& n : put)
        b += "put " + n.toUtf8() + '\n';
    for (const QString& n : remove)
        b += "remove " + n.toUtf8() + '\n';
    b += "note\n" + note.toUtf8();
    return b;
}

struct CommitRecord {
    bool valid = false;
    QStringList put;
    QStringList remove;
    QString note;
};

CommitRecord parseCommitRecord(const QByteArray& bytes)
{
    CommitRecord r;
    const qsizetype noteAt = bytes.indexOf("\nnote\n");
    if (!bytes.startsWith("edit-session commit 1\n") || noteAt < 0)
        return r;
    const QList<QByteArray> lines = bytes.left(noteAt).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        const QString name = QString::fromUtf8(l.mid(l.indexOf(' ') + 1));
        if (!isSessionFileName(name))
            return r;
        if (l.startsWith("put "))
            r.put << name;
        else if (l.startsWith("remove "))
            r.remove << name;
        else
            return r;
    }
    r.note = QString::fromUtf8(bytes.mid(noteAt + 6));
    r.valid = true;
    return r;
}

QString reasonOf(int error)
{
    return platform_errnoText(error);
}

Status ioFailure(const QString& what, int error)
{
    return Status::error(isDiskFull(error) ? StatusCode::DiskFull : StatusCode::Failed,
                         QStringLiteral("%1: %2").arg(what, reasonOf(error)));
}

// Removes the files of a session folder and the folder; '' or what could not be removed. The commit
// record goes first: a process that ends on the way leaves no record of a save whose files are gone.
QString removeSessionFolder(const QString& folder)
{
    QStringList left;
    const QString record = folder + u'/' + QLatin1String(kCommitFile);
    if (::unlink(native(record).constData()) != 0 && errno != ENOENT)
        return QStringLiteral("%1 (%2)").arg(QLatin1String(kCommitFile), reasonOf(errno));
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isDir() && !e.isSymLink()) {
            if (!QDir(e.filePath()).removeRecursively())
                left << e.fileName();
        } else if (::unlink(native(e.filePath()).constData()) != 0 && errno != ENOENT) {
            left << QStringLiteral("%1 (%2)").arg(e.fileName(), reasonOf(errno));
        }
    }
    if (::rmdir(native(folder).constData()) != 0 && errno != ENOENT)
        left << QStringLiteral("%1 (%2)").arg(folder, reasonOf(errno));
    return left.join(QStringLiteral(", "));
}

} // namespace

void setEditSessionStepHook(EditSessionStepHook hook)
{
    g_stepHook.store(hook);
}

void setEditSessionFaultHook(EditSessionFaultHook hook)
{
    g_faultHook.store(hook);
}

QString staging_folder(const QString& gdbRealPath)
{
    return gdbRealPath + u'/' + QLatin1String(kSessionFolder);
}

quint64 staging_generation()
{
    return g_generation.load();
}

Status staging_begin(const QString& gdbRealPath, const QString& note)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    if (reg.sessions.contains(gdbRealPath))
        return Status::error(StatusCode::Failed, QStringLiteral("The workspace is already being edited"));
    const QString folder = staging_folder(gdbRealPath);
    if (::mkdir(native(folder).constData(), 0755) != 0)
        return ioFailure(QStringLiteral("Der Ordner \"%1\" für die Bearbeitung kann nicht angelegt werden").arg(folder), errno);
    SafeFile marker(folder + u'/' + QLatin1String(kMarkerFile), SafeFileMode::CreateNew, 0644);
    if (!marker || !marker.writeAll(note.toUtf8()) || !marker.close()) {
        const int error = marker.error();
        removeSessionFolder(folder);
        return ioFailure(QStringLiteral("Die Bearbeitung kann im Ordner \"%1\" nicht beginnen").arg(folder), error);
    }
    Session s;
    s.gdb = gdbRealPath;
    s.folder = folder;
    reg.sessions.insert(gdbRealPath, s);
    g_sessionCount.fetch_add(1);
    changed();
    return Status::success();
}

bool staging_isActive(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    return reg.sessions.contains(gdbRealPath);
}

int staging_writeError(const QString& gdbRealPath, QString* file)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.constFind(gdbRealPath);
    if (it == reg.sessions.constEnd())
        return 0;
    if (file)
        *file = it->ioErrorFile;
    return it->ioError;
}

QStringList staging_stagedTables(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QStringList stems;
    const auto it = reg.sessions.constFind(gdbRealPath);
    if (it == reg.sessions.constEnd())
        return stems;
    for (auto f = it->staged.constBegin(); f != it->staged.constEnd(); ++f) {
        const QString stem = tableStem(f.key());
        if (!stem.isEmpty() && !stems.contains(stem))
            stems << stem;
    }
    return stems;
}

QString staging_currentPath(const QString& path)
{
    if (g_sessionCount.load() == 0)
        return path;
    const FileOfSession f(path);
    if (!f.session)
        return path;
    const auto it = f.session->staged.constFind(f.name);
    return it == f.session->staged.constEnd() ? path : it->path;
}

StagingRoute staging_route(const QString& path, StagingAccess access)
{
    StagingRoute r;
    r.path = path;
    if (g_sessionCount.load() == 0)
        return r;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = sessionOf(reg, path, &name);
    if (!s)
        return r;
    r.inSession = true;
    if (const auto it = s->staged.constFind(name); it != s->staged.constEnd()) {
        r.path = it->path;
        r.staged = true;
        return r;
    }
    if (access == StagingAccess::Create) {
        // A file made anew (or emptied) in the session is made in the session folder. Should a handle
        // still be open on it, the file is copied first, so that the handle shares the emptied copy.
        if (reg.handles.contains(path) && !s->removed.contains(name) && QFileInfo::exists(path)) {
            if (!stage(reg, *s, path, name)) {
                r.missing = true;
                return r;
            }
        } else {
            s->removed.remove(name);
            s->staged.insert(name, {stagedPathOf(*s, name), WorkspaceImpl::stampOf(path, 40)});
            changed();
        }
        r.path = s->staged.value(name).path;
        r.staged = true;
        return r;
    }
    if (s->removed.contains(name)) {
        r.missing = true;
        return r;
    }
    return r;
}

void staging_forgetMade(const QString& path)
{
    const FileOfSession f(path);
    if (f.session && f.session->staged.contains(f.name) && !QFileInfo::exists(f.session->staged.value(f.name).path)) {
        f.session->staged.remove(f.name);
        changed();
    }
}

bool staging_writeNeedsCopy(const QString& path)
{
    if (g_sessionCount.load() == 0)
        return false;
    const FileOfSession f(path);
    return f.session && !f.session->staged.contains(f.name);
}

bool staging_prepareWrite(const QString& path)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = sessionOf(reg, path, &name);
    if (!s || s->staged.contains(name))
        return true;
    if (s->ioError != 0)
        return false;   // the session cannot be saved anyway; nothing more is copied
    return stage(reg, *s, path, name);
}

void staging_registerHandle(const QString& path, StagedFileHandle* handle)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    reg.handles[path].insert(handle);
}

void staging_unregisterHandle(const QString& path, StagedFileHandle* handle)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.handles.find(path);
    if (it == reg.handles.end())
        return;
    it->remove(handle);
    if (it->isEmpty())
        reg.handles.erase(it);
}

void staging_noteIoError(const QString& path, int error)
{
    if (g_sessionCount.load() == 0 || error == 0)
        return;
    const FileOfSession f(path);
    if (f.session)
        noteError(*f.session, error, f.name);
}

int staging_unlink(const QString& path, bool* handled)
{
    *handled = false;
    if (g_sessionCount.load() == 0)
        return 0;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = sessionOf(reg, path, &name);
    if (!s)
        return 0;
    *handled = true;
    const auto it = s->staged.find(name);
    const bool live = QFileInfo::exists(path);
    if (it == s->staged.end() && (!live || s->removed.contains(name))) {
        errno = ENOENT;
        return -1;
    }
    if (it != s->staged.end()) {
        ::unlink(native(it->path).constData());
        s->staged.erase(it);
    }
    if (live)
        s->removed.insert(name);
    changed();
    return 0;
}

int staging_rename(const QString& from, const QString& to, bool* handled)
{
    *handled = false;
    if (g_sessionCount.load() == 0)
        return 0;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString fromName, toName;
    Session* s = sessionOf(reg, from, &fromName);
    Session* t = sessionOf(reg, to, &toName);
    if (!s && !t)
        return 0;
    *handled = true;
    if (s != t) {
        errno = EXDEV;
        return -1;
    }
    if (!s->staged.contains(fromName)) {
        if (s->removed.contains(fromName) || !QFileInfo::exists(from)) {
            errno = ENOENT;
            return -1;
        }
        if (!stage(reg, *s, from, fromName))
            return -1;
    }
    const QString target = stagedPathOf(*s, toName);
    if (::rename(native(s->staged.value(fromName).path).constData(), native(target).constData()) != 0)
        return -1;
    s->staged.remove(fromName);
    if (QFileInfo::exists(from))
        s->removed.insert(fromName);
    s->removed.remove(toName);
    s->staged.insert(toName, {target, WorkspaceImpl::stampOf(to, 40)});
    changed();
    // The handles of the file stay with the renamed copy in any case: an open file follows it.
    moveHandles(reg, from, target, fromName);
    return 0;
}

bool staging_listFolder(const QString& folder, QStringList* names)
{
    if (g_sessionCount.load() == 0)
        return false;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.constFind(folder);
    if (it == reg.sessions.constEnd())
        return false;
    QStringList r;
    for (const QString& n : std::as_const(*names))
        if (!it->removed.contains(n))
            r << n;
    for (auto f = it->staged.constBegin(); f != it->staged.constEnd(); ++f)
        if (!r.contains(f.key()))
            r << f.key();
    *names = r;
    return true;
}

namespace {

// Writes the commit record of a save into the session folder. The record is made whole under another
// name and renamed: it is there whole or not at all. Nothing is forced onto the disk (as GDAL never
// does): the steps keep their order for every reader and for a process that ends at any moment, which
// is what the session guards against.
Status writeCommitRecord(const Session& s, const QStringList& put, const QStringList& remove, const QString& note)
{
    const QString record = s.folder + u'/' + QLatin1String(kCommitFile);
    const QString temp = s.folder + u'/' + QLatin1String(kCommitTempFile);
    {
        SafeFile f(temp, SafeFileMode::Replace, 0644);
        if (!f || !f.writeAll(commitRecord(put, remove, note)) || !f.close()) {
            const int e = f.error();
            ::unlink(native(temp).constData());
            return ioFailure(QStringLiteral("Die Bearbeitung wurde nicht gespeichert; der Ordner \"%1\" kann nicht "
                                            "beschrieben werden")
                                 .arg(s.folder),
                             e);
        }
    }
    if (::rename(native(temp).constData(), native(record).constData()) != 0) {
        const int e = errno;
        ::unlink(native(temp).constData());
        return ioFailure(QStringLiteral("Die Bearbeitung wurde nicht gespeichert; der Ordner \"%1\" kann nicht "
                                        "beschrieben werden")
                             .arg(s.folder),
                         e);
    }
    return Status::success();
}

// Puts the copy of a file in place; 0 or the errno of the failure (the file in place is then as it
// was).
int putFile(Session& s, const QString& name)
{
    if (const int e = fault("put", name))
        return e;
    // The file in place is moved into the session folder first: renaming the copy over it would make
    // the file system write the copy out at once (as it does to protect a file replaced by renaming),
    // which costs a disk flush per file.
    const QString target = s.gdb + u'/' + name;
    const QString replaced = s.folder + u'/' + name + QLatin1String(kReplacedSuffix);
    const bool moved = ::rename(native(target).constData(), native(replaced).constData()) == 0;
    if (::rename(native(s.staged.value(name).path).constData(), native(target).constData()) != 0) {
        const int e = errno;
        if (moved)
            ::rename(native(replaced).constData(), native(target).constData());
        return e;
    }
    s.staged[name].path = target;
    return 0;
}

// Puts back the file a failed save had put in place: its copy goes back into the session folder and
// the file it replaced back in place. False when that cannot be done.
bool restoreFile(Session& s, const QString& name)
{
    const QString target = s.gdb + u'/' + name;
    const QString replaced = s.folder + u'/' + name + QLatin1String(kReplacedSuffix);
    const bool inPlace = s.staged.value(name).path == target;
    if (!inPlace && !pathExists(replaced))
        return true;
    if (fault("restore", name) != 0)
        return false;
    if (inPlace) {
        const QString copy = stagedPathOf(s, name);
        if (::rename(native(target).constData(), native(copy).constData()) != 0)
            return false;
        s.staged[name].path = copy;
    }
    return !pathExists(replaced) || ::rename(native(replaced).constData(), native(target).constData()) == 0;
}

// Puts every copy of the save that is not yet in place there; 0 or the errno of the file that could
// not be put in place (*failed).
int putAll(Session& s, QString* failed)
{
    for (const QString& n : std::as_const(s.put)) {
        if (s.staged.value(n).path == s.gdb + u'/' + n)
            continue;
        if (const int e = putFile(s, n)) {
            *failed = n;
            return e;
        }
        step("renamed", n);
    }
    return 0;
}

// The table names of table files, for the user: by the system catalog where it names them.
QString tableNamesOf(const QString& gdb, const QStringList& stems)
{
    const QMap<int, QString> catalog = catalogNames(gdb);
    QStringList names;
    for (const QString& stem : stems) {
        bool ok = false;
        const int number = stem.mid(1).toInt(&ok, 16);
        const QString name = ok ? catalog.value(number, stem) : stem;
        if (!names.contains(name))
            names << name;
    }
    return names.join(QStringLiteral(", "));
}

// The table files the save would put in place that another program changed since this process read
// them (changedSinceRead) or since the session copied them.
QStringList changedByOthers(const Session& s, const QStringList& changedSinceRead)
{
    QStringList stems;
    for (auto it = s.staged.constBegin(); it != s.staged.constEnd(); ++it) {
        const QString stem = tableStem(it.key());
        const bool changed = (!stem.isEmpty() && changedSinceRead.contains(stem))
                          || !(WorkspaceImpl::stampOf(s.gdb + u'/' + it.key(), 40) == it->stamp);
        if (changed && !stems.contains(stem.isEmpty() ? it.key() : stem))
            stems << (stem.isEmpty() ? it.key() : stem);
    }
    return stems;
}

// The end of a session whose files are in place: the files it removed go, the session and its folder
// too. The registry must be locked.
void endSession(Registry& reg, const QString& gdbRealPath, QString* left)
{
    const auto it = reg.sessions.find(gdbRealPath);
    for (const QString& n : std::as_const(it->remove))
        ::unlink(native(gdbRealPath + u'/' + n).constData());
    const QString folder = it->folder;
    reg.sessions.erase(it);
    g_sessionCount.fetch_sub(1);
    changed();
    *left = removeSessionFolder(folder);
}

} // namespace

Status staging_commit(const QString& gdbRealPath, const QString& note, const QStringList& changedSinceRead,
                      QString* warning)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.find(gdbRealPath);
    if (it == reg.sessions.end())
        return Status::success();
    if (it->pending)
        return Status::error(StatusCode::SavedPending,
                             QStringLiteral(
                                 "Das Speichern der Geodatabase \"%1\" wird beim nächsten Öffnen vervollständigt.")
                                 .arg(gdbRealPath));
    Session& s = it.value();
    if (s.ioError != 0)
        return ioFailure(QStringLiteral("Die Bearbeitung kann nicht gespeichert werden, weil eine Datei der Tabelle nicht "
                                        "ganz geschrieben werden konnte (%1)")
                             .arg(s.ioErrorFile),
                         s.ioError);
    // Putting the copies in place would drop what another program wrote into the files meanwhile.
    if (const QStringList others = changedByOthers(s, changedSinceRead); !others.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral(
                                 "Die Bearbeitung wurde nicht gespeichert, weil ein anderes Programm die Tabelle "
                                 "%1 während der Bearbeitung geändert hat; was das andere Programm geschrieben "
                                 "hat, bleibt erhalten.")
                                 .arg(tableNamesOf(gdbRealPath, others)));

    s.put = commitOrder(s.staged.keys());
    s.remove.clear();
    for (const QString& n : std::as_const(s.removed))
        if (!s.staged.contains(n))
            s.remove << n;
    s.remove.sort();
    const Status recorded = writeCommitRecord(s, s.put, s.remove, note);
    if (!recorded.ok())
        return recorded;
    step("committing");
    QString failed;
    const int error = putAll(s, &failed);
    if (error != 0) {
        // Once the commit record is there the save ends in one of two states: not saved (every file
        // back as it was, then the record removed) or saved (every copy in place); never a mix.
        bool back = true;
        for (auto n = s.put.crbegin(); back && n != s.put.crend(); ++n)
            back = restoreFile(s, *n);
        if (back && ::unlink(native(s.folder + u'/' + QLatin1String(kCommitFile)).constData()) == 0) {
            trace(1, QStringLiteral("Save of %1 undone: %2 could not be put in place (%3)")
                         .arg(gdbRealPath, failed, reasonOf(error)));
            return ioFailure(QStringLiteral(
                                 "Die Bearbeitung wurde nicht gespeichert; die Datei %1 der Geodatabase \"%2\" "
                                 "kann nicht ersetzt werden, die Tabellen sind wie zuletzt gespeichert")
                                 .arg(failed, gdbRealPath),
                             error);
        }
        QString still;
        const int again = putAll(s, &still);
        if (again != 0) {
            s.pending = true;
            changed();
            const QString message =
                QStringLiteral(
                    "Die Bearbeitung ist gespeichert, aber noch nicht ganz in die Geodatabase \"%1\" übertragen: "
                    "%2 kann nicht ersetzt werden (%3). Das nächste Öffnen der Geodatabase vervollständigt "
                    "das Speichern; bis dahin kann sie nur gelesen werden.")
                    .arg(gdbRealPath, still, reasonOf(again));
            trace(1, message);
            return Status::error(StatusCode::SavedPending, message);
        }
    }
    QString left;
    endSession(reg, gdbRealPath, &left);
    if (!left.isEmpty() && warning)
        *warning = QStringLiteral("Die Bearbeitung ist gespeichert, aber ihr Ordner \"%1\" kann nicht entfernt werden "
                                  "(%2); das nächste Öffnen der Geodatabase entfernt ihn.")
                       .arg(staging_folder(gdbRealPath), left);
    step("saved");
    return Status::success();
}

Status staging_discard(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.find(gdbRealPath);
    if (it == reg.sessions.end())
        return Status::success();
    if (it->pending) {
        // A save that could not put every file in place: finished now, or by the next open. Its commit
        // record never goes while files of it are in place.
        QString failed;
        const int error = putAll(*it, &failed);
        if (error != 0) {
            const QString folder = it->folder;
            reg.sessions.erase(it);
            g_sessionCount.fetch_sub(1);
            changed();
            return Status::error(StatusCode::SavedPending,
                                 QStringLiteral(
                                     "Das Speichern der Geodatabase \"%1\" ist noch nicht vollständig: %2 kann "
                                     "nicht ersetzt werden (%3). Der Ordner \"%4\" bleibt; das nächste Öffnen "
                                     "der Geodatabase vervollständigt das Speichern.")
                                     .arg(gdbRealPath, failed, reasonOf(error), folder));
        }
        QString left;
        endSession(reg, gdbRealPath, &left);
        if (!left.isEmpty())
            trace(1,
                  QStringLiteral("The folder of the saved edit session of %1 stays behind: %2").arg(gdbRealPath, left));
        return Status::success();
    }
    const QString folder = it->folder;
    reg.sessions.erase(it);
    g_sessionCount.fetch_sub(1);
    changed();
    const QString left = removeSessionFolder(folder);
    if (!left.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Die verworfene Bearbeitung hinterlässt im Ordner \"%1\" Dateien, die nicht "
                                            "entfernt werden können (%2); die Tabellen sind davon nicht betroffen, das "
                                            "nächste Öffnen der Geodatabase entfernt sie.")
                                 .arg(folder, left));
    return Status::success();
}

bool staging_isSessionFolder(const QString& folder)
{
    const QDir dir(folder);
    if (QFileInfo::exists(folder + u'/' + QLatin1String(kMarkerFile))
        || QFileInfo::exists(folder + u'/' + QLatin1String(kCommitFile)))
        return true;
    return !dir.entryList({QStringLiteral("*") + QLatin1String(kStagedSuffix)}, QDir::Files | QDir::Hidden | QDir::System)
                .isEmpty();
}

Status staging_recover(const QString& gdbRealPath, LeftSession* left)
{
    const QString folder = staging_folder(gdbRealPath);
    QFile marker(folder + u'/' + QLatin1String(kMarkerFile));
    if (marker.open(QIODevice::ReadOnly))
        left->note = QString::fromUtf8(marker.read(1 << 20));
    QFile commit(folder + u'/' + QLatin1String(kCommitFile));
    if (commit.open(QIODevice::ReadOnly)) {
        const CommitRecord r = parseCommitRecord(commit.read(1 << 24));
        commit.close();
        if (!r.valid)
            return Status::error(StatusCode::Failed,
                                 QStringLiteral("Der Ordner \"%1\" enthält eine unlesbare Aufzeichnung einer Speicherung")
                                     .arg(folder));
        // The save was under way: what it had not yet put in place is put there now.
        left->saving = true;
        left->note = r.note;
        for (const QString& n : r.put) {
            const QString copy = folder + u'/' + n + QLatin1String(kStagedSuffix);
            if (QFileInfo::exists(copy)
                && ::rename(native(copy).constData(), native(gdbRealPath + u'/' + n).constData()) != 0)
                return Status::error(StatusCode::Failed,
                                     QStringLiteral("Das unterbrochene Speichern kann nicht vervollständigt werden: %1 (%2)")
                                         .arg(n, reasonOf(errno)));
            const QString stem = tableStem(n);
            if (!stem.isEmpty() && !left->tables.contains(stem))
                left->tables << stem;
        }
        for (const QString& n : r.remove)
            ::unlink(native(gdbRealPath + u'/' + n).constData());
    } else {
        for (const QString& f : QDir(folder).entryList({QStringLiteral("*") + QLatin1String(kStagedSuffix)},
                                                       QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            const QString stem = tableStem(f);
            if (!stem.isEmpty() && !left->tables.contains(stem))
                left->tables << stem;
        }
    }
    const QString rest = removeSessionFolder(folder);
    if (!rest.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Der Ordner \"%1\" kann nicht entfernt werden: %2").arg(folder, rest));
    return Status::success();
}

void staging_inspect(const QString& gdbRealPath, LeftSession* left)
{
    const QString folder = staging_folder(gdbRealPath);
    // A commit record, readable or not, means that the save may have begun. Its note is the newer.
    left->saving = QFileInfo::exists(folder + u'/' + QLatin1String(kCommitFile));
    QFile source(folder + u'/' + QLatin1String(left->saving ? kCommitFile : kMarkerFile));
    if (!source.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = source.read(1 << 24);
    left->note = left->saving ? parseCommitRecord(bytes).note : QString::fromUtf8(bytes);
}

} // namespace gdb
