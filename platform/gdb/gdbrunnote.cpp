// The note of a run on a file geodatabase: what the tables hold of the run of the program that holds
// the edit lock, for the next open should the program end before it has told its user.
//
// An edit session keeps its note in its session folder, and a save in its commit record; but between
// two sessions of a run, and after its last save until the program has shown its result, there is no
// session folder. So a run (a program that set a note, Workspace::setEditNote) keeps its note beside its
// lock, in a file of its own that lasts as long as the run:
//   ._gdb.<host>.<pid>.<n>.ed.run      (the lock file's name with "." before it and ".run" for ".lock")
// holding
//   Inspex run note 1
//   lock <the lock file's name>
//   note <bytes>
//   <the note's bytes>
// It is written when a session of the run begins (what is saved so far), and at the end of each save,
// once the save is in the tables and before its commit record goes (what the save holds); it is removed
// when the run ends (the note set to '') and when the workspace closes. It is written whole under another
// name, forced onto the disk and renamed over the note, the folder forced after it; only while the lock
// is still the one the process made (checked right before the rename).
//
// The next open that can write the geodatabase tells each run note whose lock file is not there (its
// program ended: the lock was judged stale and removed, or removed by the user as a message advised)
// once, and removes it; where it completed a save of that run or dropped a session of it, it tells the
// session's note instead (a save's record tells the newer note). A run note whose lock is there is
// another program's run that goes on (or one this computer cannot judge): it is left alone, as is one
// whose lock cannot be looked at (a share failing once), until an open sees that its lock is not there.
//
// The rest of a run is handed to one user only: the note is told by whoever removes it, and a removal
// succeeds once. A program whose lock another program took over (removed by hand while the program was
// cut off on its share) may come back and tell its user what its run saved: it does so only where it
// takes its note itself (runNote_claim: the file it wrote, by its device and inode, removed by it); where
// the note is gone, an open told it, and the program says so instead. The open tells a note only where
// its removal took it (not where another took it first), and a session's note only where it took the
// note of the session's run.
//
// What holds: after a kill at any moment, the note is the one before or after a write, whole; after a
// power cut the same, since the note is on the disk before it replaces the one before and the folder is
// forced after it. The commit record goes only after the note of its save is on the disk, so a kill or
// power cut never leaves the earlier note alone while the tables hold the save. Another reader meanwhile
// reads one note or the other, whole. What is left: a program that lost its lock while a write of its
// note was under way may put its note back after the next program removed it; the open after that tells
// it once more (what it says was true when it was written).

#include "platform/gdb/gdbdisk.h"
#include "platform/gdb/gdbownership.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>
#include <cerrno>

#include <sys/stat.h>

namespace gdb {

namespace {

const QByteArray kRunNoteHead = QByteArrayLiteral("Inspex run note 1\n");
// Far more than a note says; a file beyond it is no note of this program.
constexpr qint64 kRunNoteMaxBytes = 1 << 20;

// The lock file a run note belongs to; '' when the name is no run note's.
QString lockOfRunNote(const QString& name)
{
    if (!name.startsWith(u'.') || !name.endsWith(QLatin1String(".ed.run")) || name.size() <= 8)
        return QString();
    return name.mid(1, name.size() - 1 - 4) + QStringLiteral(".lock");
}

// Whether the lock file at the path is there: 0, ENOENT where it is not, or the error of the look.
int lockPresence(const QString& path)
{
    if (const int e = disk_fault("readlock", path.mid(path.lastIndexOf(u'/') + 1)))
        return e;
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? 0 : errno;
}

int lockRefusal(const OwnershipCheck& c, bool* lockLost = nullptr)
{
    if (lockLost && c.lost())
        *lockLost = true;
    return c.own() ? 0 : c.lost() ? ESTALE : c.error;
}

// The note files this process wrote (by path), as they were once in place: their device and inode.
struct WrittenNote {
    dev_t device = 0;
    ino_t inode = 0;
};

QMutex& writtenMutex()
{
    static QMutex m;
    return m;
}

QHash<QString, WrittenNote>& writtenNotes()
{
    static QHash<QString, WrittenNote> notes;
    return notes;
}

void noteWritten(const QString& path)
{
    struct stat st;
    QMutexLocker lock(&writtenMutex());
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        writtenNotes().insert(path, {st.st_dev, st.st_ino});
    else
        writtenNotes().remove(path);
}

void noteGone(const QString& path)
{
    QMutexLocker lock(&writtenMutex());
    writtenNotes().remove(path);
}

} // namespace

QByteArray runNote_format(const QString& lockFile, const QString& note)
{
    const QByteArray text = note.toUtf8();
    return kRunNoteHead + "lock " + lockFile.toUtf8() + "\nnote " + QByteArray::number(text.size()) + '\n' + text
         + '\n';
}

bool runNote_parse(QByteArrayView view, const QString& lockFile, QString* note)
{
    if (view.size() > kRunNoteMaxBytes)
        return false;
    const QByteArray bytes = view.toByteArray();
    if (!bytes.startsWith(kRunNoteHead))
        return false;
    qsizetype at = kRunNoteHead.size();
    const qsizetype lockEnd = bytes.indexOf('\n', at);
    if (lockEnd < 0 || bytes.mid(at, lockEnd - at) != "lock " + lockFile.toUtf8())
        return false;
    at = lockEnd + 1;
    const qsizetype noteEnd = bytes.indexOf('\n', at);
    if (noteEnd < 0 || !bytes.mid(at, noteEnd - at).startsWith("note "))
        return false;
    const QByteArray count = bytes.mid(at + 5, noteEnd - at - 5);
    at = noteEnd + 1;
    // The length as the writer puts it: digits only, no sign, no leading zero.
    bool ok = !count.isEmpty() && count.size() <= 10 && (count == "0" || count[0] != '0');
    for (const char c : count)
        ok = ok && c >= '0' && c <= '9';
    const qint64 n = ok ? count.toLongLong() : -1;
    if (n < 0 || n != bytes.size() - at - 1 || !bytes.endsWith('\n'))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *note = utf8.decode(bytes.mid(at, n));
    return !utf8.hasError();
}

QString runNote_fileName(const QString& lockFile)
{
    const QString stem = lockFile.endsWith(QLatin1String(".lock")) ? lockFile.chopped(5) : lockFile;
    return u'.' + stem + QStringLiteral(".run");
}

int runNote_write(const QString& gdbRealPath, const QString& lockFile, const FileIdentity& lockIdentity,
                  const QString& note, bool* lockLost)
{
    const QString path = gdbRealPath + u'/' + runNote_fileName(lockFile);
    const QString temp = path + QStringLiteral(".new");
    const QString lock = gdbRealPath + u'/' + lockFile;
    if (lockLost)
        *lockLost = false;
    if (const int e = lockRefusal(ownership_ofLock(lock, lockIdentity), lockLost))
        return e;
    if (const int e = disk_fault("runnote", runNote_fileName(lockFile)))
        return e;
    if (const int e = diskRemove(temp); e != 0 && e != ENOENT)
        return e;
    const QByteArray bytes = runNote_format(lockFile, note);
    DiskFile f;
    int error = f.create(temp);
    if (error == 0)
        error = f.write(0, bytes.constData(), bytes.size());
    if (error == 0)
        error = f.sync();
    if (const int closed = f.close(); error == 0)
        error = closed;
    // Right before the note takes its place: still this process's lock.
    if (error == 0)
        error = lockRefusal(ownership_ofLock(lock, lockIdentity), lockLost);
    if (error == 0)
        error = diskRename(temp, path);
    if (error != 0) {
        diskRemove(temp);
        return error;
    }
    noteWritten(path);
    return diskSyncFolder(gdbRealPath);
}

int runNote_remove(const QString& gdbRealPath, const QString& lockFile, const FileIdentity& lockIdentity)
{
    const QString path = gdbRealPath + u'/' + runNote_fileName(lockFile);
    if (!pathExists(path) && !pathExists(path + QStringLiteral(".new")))
        return 0;
    if (const int e = lockRefusal(ownership_ofLock(gdbRealPath + u'/' + lockFile, lockIdentity)))
        return e;
    diskRemove(path + QStringLiteral(".new"));
    const int e = diskRemove(path);
    if (e != 0 && e != ENOENT)
        return e;
    noteGone(path);
    return diskSyncFolder(gdbRealPath);
}

RunNoteClaim runNote_claim(const QString& gdbRealPath, const QString& lockFile)
{
    const QString path = gdbRealPath + u'/' + runNote_fileName(lockFile);
    WrittenNote written;
    {
        QMutexLocker lock(&writtenMutex());
        const auto it = writtenNotes().constFind(path);
        if (it == writtenNotes().constEnd())
            return RunNoteClaim::Taken;
        written = *it;
    }
    // A note file of this name that another program made since (the same name from another pid
    // namespace, say) is not this run's: this run's is gone.
    struct stat st;
    if (const int e = disk_fault("runnote", runNote_fileName(lockFile)))
        return e == ENOENT ? RunNoteClaim::ToldElsewhere : RunNoteClaim::Unknown;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno != ENOENT)
            return RunNoteClaim::Unknown;
        noteGone(path);
        return RunNoteClaim::ToldElsewhere;
    }
    if (st.st_dev != written.device || st.st_ino != written.inode) {
        noteGone(path);
        return RunNoteClaim::ToldElsewhere;
    }
    const int e = diskRemove(path);
    if (e == ENOENT) {
        noteGone(path);
        return RunNoteClaim::ToldElsewhere;
    }
    if (e != 0)
        return RunNoteClaim::Unknown;
    noteGone(path);
    if (const int unforced = diskSyncFolder(gdbRealPath))
        trace(1, QStringLiteral("The removal of the note %1 could not be forced onto the disk: %2")
                     .arg(path, platform_errnoText(unforced)));
    return RunNoteClaim::Taken;
}

QList<EndedRun> runNote_takeEnded(const QString& gdbRealPath, const std::function<bool(const EndedRun&)>& wanted)
{
    QList<EndedRun> ended;
    const QStringList names = QDir(gdbRealPath)
                                  .entryList({QStringLiteral(".*.ed.run"), QStringLiteral(".*.ed.run.new")},
                                             QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    bool removed = false;
    for (const QString& name : names) {
        const bool temp = name.endsWith(QLatin1String(".new"));
        const QString lockFile = lockOfRunNote(temp ? name.chopped(4) : name);
        // Only a lock that is not there ended its run: one that cannot be looked at (a share failing
        // once) may still be the lock of a run under way, whose note stays.
        if (lockFile.isEmpty() || lockPresence(gdbRealPath + u'/' + lockFile) != ENOENT)
            continue;
        const QString path = gdbRealPath + u'/' + name;
        EndedRun run;
        bool isNote = false;
        if (!temp) {
            run.lockFile = lockFile;
            QByteArray bytes;
            SafeFile f(path, SafeFileMode::Read);
            isNote = f && f.readUpTo(kRunNoteMaxBytes, &bytes) && runNote_parse(bytes, lockFile, &run.note);
            if (isNote && wanted && !wanted(run))
                continue;
            if (!isNote)
                trace(2, QStringLiteral("%1 is no note of a run: removed").arg(path));
        } else if (wanted) {
            continue;
        }
        // Told by whoever removes it: a note that its own program (back on its share) or another open
        // took meanwhile is theirs to tell.
        const int e = diskRemove(path);
        removed = removed || e == 0;
        if (e != 0 && e != ENOENT)
            trace(1,
                  QStringLiteral("The note of an ended run %1 cannot be removed: %2").arg(path, platform_errnoText(e)));
        if (isNote && e != ENOENT)
            ended << run;
    }
    if (removed) {
        if (const int e = diskSyncFolder(gdbRealPath))
            trace(1,
                  QStringLiteral("The removal of the notes of ended runs in %1 could not be forced onto the disk: %2")
                      .arg(gdbRealPath, platform_errnoText(e)));
    }
    return ended;
}

} // namespace gdb
