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
// A run that keeps a list (Workspace::setEditNoteList: what the marks of its notes refer to) keeps it
// beside its note, written once when its first session with a note begins, in the same way as the note
// (whole under another name, forced, renamed, the folder forced; only while the lock is the process's):
//   ._gdb.<host>.<pid>.<n>.ed.list
// holding
//   Inspex run list 1
//   lock <the lock file's name>
//   list <bytes>
//   <the list's bytes>
// It goes with the note: removed when the run ends and when the workspace closes (but for a save left
// to the next open, whose record's note refers to it), taken with the note by the one who tells it (read
// before the note is removed, removed after it), and with its note where its program takes that back. A
// list whose lock and note are both gone (its teller ended before it removed it) is removed by the next
// open that takes the notes of ended runs.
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
#include <QSet>
#include <QStringDecoder>
#include <cerrno>

#include <sys/stat.h>

namespace gdb {

namespace {

const QByteArray kRunNoteHead = QByteArrayLiteral("Inspex run note 1\n");
const QByteArray kRunListHead = QByteArrayLiteral("Inspex run list 1\n");
// Far more than a note says; a file beyond it is no note of this program.
constexpr qint64 kRunNoteMaxBytes = 1 << 20;

// The lock file a run note (or, with suffix ".list", a run's list) belongs to; '' when the name is no
// such file's.
QString lockOfRunNote(const QString& name, QLatin1String suffix = QLatin1String(".run"))
{
    if (!name.startsWith(u'.') || !name.endsWith(QLatin1String(".ed") + suffix) || name.size() <= 4 + suffix.size())
        return QString();
    return name.mid(1, name.size() - 1 - suffix.size()) + QStringLiteral(".lock");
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

// The note files this process put at a path (by path), as each was when it took its place: its stamp
// (device, inode, size and time of its last write to the nanosecond), taken from the file itself before
// the rename. A file at the path with one of these stamps is this process's note; one with none of them
// is another's (a file the file system gave a number of a removed note again has another time). Only the
// files that may stand at the path are kept: the one in place, and the one whose rename is under way
// (or whose rename failed without saying whether it took).
using WrittenNote = PlatformFileStamp;

QMutex& writtenMutex()
{
    static QMutex m;
    return m;
}

QHash<QString, QList<WrittenNote>>& writtenNotes()
{
    static QHash<QString, QList<WrittenNote>> notes;
    return notes;
}

// The paths whose note another program took (runNote_claim found so): asked again, the answer stays.
QSet<QString>& toldElsewhere()
{
    static QSet<QString> paths;
    return paths;
}

// Before the rename that puts a note file at the path: whether the rename then takes or not, a file of
// this stamp at the path is this process's.
void notePutting(const QString& path, const WrittenNote& file)
{
    QMutexLocker lock(&writtenMutex());
    toldElsewhere().remove(path);
    QList<WrittenNote>& files = writtenNotes()[path];
    if (!files.contains(file))
        files.append(file);
}

// The rename took: only that file may stand at the path now.
void notePut(const QString& path, const WrittenNote& file)
{
    QMutexLocker lock(&writtenMutex());
    writtenNotes()[path] = {file};
}

void noteGone(const QString& path)
{
    QMutexLocker lock(&writtenMutex());
    writtenNotes().remove(path);
}

// Writes bytes whole at path beside the lock (through path + ".new": forced onto the disk, renamed, the
// folder forced after it), while the lock is still the one made (checked before and right before the
// rename): 0, ESTALE (*lockLost set) when it is not, or the errno. step names the file work for the
// tests' fault hook. putting (when given) is told the file's identity right before the rename.
int writeBesideLock(const QString& gdbRealPath, const QString& lockFile, const FileIdentity& lockIdentity,
                    const QString& name, const QByteArray& bytes, const char* step, bool* lockLost,
                    const std::function<void(const WrittenNote&)>& putting = {},
                    const std::function<void(const WrittenNote&)>& put = {})
{
    const QString path = gdbRealPath + u'/' + name;
    const QString temp = path + QStringLiteral(".new");
    const QString lock = gdbRealPath + u'/' + lockFile;
    if (lockLost)
        *lockLost = false;
    if (const int e = lockRefusal(ownership_ofLock(lock, lockIdentity), lockLost))
        return e;
    if (const int e = disk_fault(step, name))
        return e;
    if (const int e = diskRemove(temp); e != 0 && e != ENOENT)
        return e;
    DiskFile f;
    int error = f.create(temp);
    if (error == 0)
        error = f.write(0, bytes.constData(), bytes.size());
    if (error == 0)
        error = f.sync();
    struct stat st { };
    if (error == 0 && ::fstat(f.fd(), &st) != 0)
        error = errno;
    const WrittenNote identity = platform_fileStampOf(st);
    if (const int closed = f.close(); error == 0)
        error = closed;
    // Right before the file takes its place: still this process's lock.
    if (error == 0)
        error = lockRefusal(ownership_ofLock(lock, lockIdentity), lockLost);
    if (error == 0 && putting)
        putting(identity);
    if (error == 0)
        error = diskRename(temp, path);
    if (error != 0) {
        diskRemove(temp);
        return error;
    }
    if (put)
        put(identity);
    return diskSyncFolder(gdbRealPath);
}

// Removes a run's list (and what a write of it left); 0 or the errno (ENOENT is no failure).
int removeList(const QString& gdbRealPath, const QString& lockFile)
{
    const QString path = gdbRealPath + u'/' + runList_fileName(lockFile);
    diskRemove(path + QStringLiteral(".new"));
    const int e = diskRemove(path);
    return e == ENOENT ? 0 : e;
}

} // namespace

namespace {

QMutex& tellerMutex()
{
    static QMutex m;
    return m;
}

EditNoteTeller& installedTeller()
{
    static EditNoteTeller teller;
    return teller;
}

struct Keeper {
    EditNoteKeeper keep;
    EditNoteUnkeeper unkeep;
};

Keeper& installedKeeper()
{
    static Keeper keeper;
    return keeper;
}

} // namespace

void setEditNoteKeeper(EditNoteKeeper keep, EditNoteUnkeeper unkeep)
{
    QMutexLocker lock(&tellerMutex());
    installedKeeper() = Keeper{std::move(keep), std::move(unkeep)};
}

EditNoteKept editNote_keep(const QByteArray& list)
{
    EditNoteKeeper keep;
    {
        QMutexLocker lock(&tellerMutex());
        keep = installedKeeper().keep;
    }
    return keep && !list.isEmpty() ? keep(list) : EditNoteKept{};
}

void editNote_unkeep(const QByteArray& token)
{
    EditNoteUnkeeper unkeep;
    {
        QMutexLocker lock(&tellerMutex());
        unkeep = installedKeeper().unkeep;
    }
    if (unkeep && !token.isEmpty())
        unkeep(token);
}

void setEditNoteTeller(EditNoteTeller teller)
{
    QMutexLocker lock(&tellerMutex());
    installedTeller() = std::move(teller);
}

QString editNote_told(const QString& note, const QByteArray& list, const QString& listProblem, bool taken, bool atHand)
{
    EditNoteTeller teller;
    {
        QMutexLocker lock(&tellerMutex());
        teller = installedTeller();
    }
    if (teller)
        return teller(note, list, listProblem, taken, taken && atHand);
    // Without a teller, the marks are left out.
    QString out;
    bool inMark = false;
    for (const QChar c : note) {
        if (c == QChar(0x1E))
            inMark = true;
        else if (c == QChar(0x1F) && inMark)
            inMark = false;
        else if (!inMark)
            out += c;
    }
    return out;
}

QByteArray runNote_format(const QString& lockFile, const QString& note)
{
    const QByteArray text = note.toUtf8();
    return kRunNoteHead + "lock " + lockFile.toUtf8() + "\nnote " + QByteArray::number(text.size()) + '\n' + text
         + '\n';
}

namespace {

// The bytes after a head, a line "lock <lockFile>" and a line "<word> <n>": n bytes and a '\n'; false
// for anything else.
bool parseBesideLock(QByteArrayView view, const QByteArray& head, const QString& lockFile, const char* word,
                     qint64 maxBytes, QByteArrayView* body)
{
    if (view.size() > maxBytes || !view.startsWith(head))
        return false;
    qsizetype at = head.size();
    const qsizetype lockEnd = view.indexOf('\n', at);
    if (lockEnd < 0 || view.sliced(at, lockEnd - at) != QByteArray("lock " + lockFile.toUtf8()))
        return false;
    at = lockEnd + 1;
    const qsizetype countEnd = view.indexOf('\n', at);
    const QByteArray lead = QByteArray(word) + ' ';
    if (countEnd < 0 || !view.sliced(at, countEnd - at).startsWith(lead))
        return false;
    const QByteArrayView count = view.sliced(at + lead.size(), countEnd - at - lead.size());
    at = countEnd + 1;
    // The length as the writer puts it: digits only, no sign, no leading zero.
    bool ok = !count.isEmpty() && count.size() <= 10 && (count == "0" || count[0] != '0');
    for (const char c : count)
        ok = ok && c >= '0' && c <= '9';
    const qint64 n = ok ? count.toLongLong() : -1;
    if (n < 0 || n != view.size() - at - 1 || !view.endsWith('\n'))
        return false;
    *body = view.sliced(at, n);
    return true;
}

} // namespace

bool runNote_parse(QByteArrayView view, const QString& lockFile, QString* note)
{
    QByteArrayView body;
    if (!parseBesideLock(view, kRunNoteHead, lockFile, "note", kRunNoteMaxBytes, &body))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *note = utf8.decode(body);
    return !utf8.hasError();
}

QByteArray runList_format(const QString& lockFile, const QByteArray& list)
{
    return kRunListHead + "lock " + lockFile.toUtf8() + "\nlist " + QByteArray::number(list.size()) + '\n' + list
         + '\n';
}

bool runList_parse(QByteArrayView view, const QString& lockFile, QByteArray* list)
{
    QByteArrayView body;
    if (!parseBesideLock(view, kRunListHead, lockFile, "list", kRunListMaxBytes, &body))
        return false;
    *list = body.toByteArray();
    return true;
}

QString runNote_fileName(const QString& lockFile)
{
    const QString stem = lockFile.endsWith(QLatin1String(".lock")) ? lockFile.chopped(5) : lockFile;
    return u'.' + stem + QStringLiteral(".run");
}

QString runList_fileName(const QString& lockFile)
{
    const QString stem = lockFile.endsWith(QLatin1String(".lock")) ? lockFile.chopped(5) : lockFile;
    return u'.' + stem + QStringLiteral(".list");
}

int runNote_write(const QString& gdbRealPath, const QString& lockFile, const FileIdentity& lockIdentity,
                  const QString& note, bool* lockLost)
{
    const QString name = runNote_fileName(lockFile);
    const QString path = gdbRealPath + u'/' + name;
    return writeBesideLock(
        gdbRealPath, lockFile, lockIdentity, name, runNote_format(lockFile, note), "runnote", lockLost,
        [&](const WrittenNote& file) { notePutting(path, file); },
        [&](const WrittenNote& file) { notePut(path, file); });
}

int runList_write(const QString& gdbRealPath, const QString& lockFile, const FileIdentity& lockIdentity,
                  const QByteArray& list, bool* lockLost)
{
    return writeBesideLock(gdbRealPath, lockFile, lockIdentity, runList_fileName(lockFile),
                           runList_format(lockFile, list), "runlist", lockLost);
}

QByteArray runList_read(const QString& gdbRealPath, const QString& lockFile, QString* problem, bool* unreadable)
{
    const QString path = gdbRealPath + u'/' + runList_fileName(lockFile);
    problem->clear();
    if (unreadable)
        *unreadable = false;
    // A read that failed may succeed later (a share failing for a while); a link or something other
    // than a file in the list's place never reads as a list.
    const auto cannotRead = [&](int error) {
        *problem = QStringLiteral("die Liste des Imports \"%1\" kann nicht gelesen werden (%2)")
                       .arg(path, platform_errnoText(error));
        if (unreadable)
            *unreadable = error != ELOOP && error != EINVAL;
        return QByteArray();
    };
    if (const int e = disk_fault("readlist", runList_fileName(lockFile)))
        return e == ENOENT ? QByteArray() : cannotRead(e);
    QByteArray bytes;
    SafeFile f(path, SafeFileMode::Read);
    if (!f) {
        if (f.error() != ENOENT)
            return cannotRead(f.error());
        return QByteArray();
    }
    QByteArray list;
    if (!f.readUpTo(kRunListMaxBytes + 1, &bytes))
        return cannotRead(f.error());
    if (!runList_parse(bytes, lockFile, &list)) {
        *problem = QStringLiteral("die Liste des Imports \"%1\" ist beschädigt").arg(path);
        return QByteArray();
    }
    return list;
}

int runNote_remove(const QString& gdbRealPath, const QString& lockFile, const FileIdentity& lockIdentity)
{
    const QString path = gdbRealPath + u'/' + runNote_fileName(lockFile);
    const QString list = gdbRealPath + u'/' + runList_fileName(lockFile);
    if (!pathExists(path) && !pathExists(path + QStringLiteral(".new")) && !pathExists(list)
        && !pathExists(list + QStringLiteral(".new")))
        return 0;
    if (const int e = lockRefusal(ownership_ofLock(gdbRealPath + u'/' + lockFile, lockIdentity)))
        return e;
    diskRemove(path + QStringLiteral(".new"));
    const int e = diskRemove(path);
    if (e != 0 && e != ENOENT)
        return e;
    noteGone(path);
    if (const int l = removeList(gdbRealPath, lockFile))
        trace(1, QStringLiteral("The list of the run on %1 cannot be removed: %2")
                     .arg(gdbRealPath, platform_errnoText(l)));
    return diskSyncFolder(gdbRealPath);
}

namespace {

RunNoteClaim claimNote(const QString& gdbRealPath, const QString& lockFile, const QString& path)
{
    QList<WrittenNote> written;
    {
        QMutexLocker lock(&writtenMutex());
        if (toldElsewhere().contains(path))
            return RunNoteClaim::ToldElsewhere;
        const auto it = writtenNotes().constFind(path);
        // No note was ever put there: there is nothing another program could have told.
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
    if (!written.contains(platform_fileStampOf(st))) {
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
    // The list goes with the note this process took back.
    if (const int l = removeList(gdbRealPath, lockFile))
        trace(1, QStringLiteral("The list of the run on %1 cannot be removed: %2")
                     .arg(gdbRealPath, platform_errnoText(l)));
    if (const int unforced = diskSyncFolder(gdbRealPath))
        trace(1, QStringLiteral("The removal of the note %1 could not be forced onto the disk: %2")
                     .arg(path, platform_errnoText(unforced)));
    return RunNoteClaim::Taken;
}

} // namespace

RunNoteClaim runNote_claim(const QString& gdbRealPath, const QString& lockFile)
{
    const QString path = gdbRealPath + u'/' + runNote_fileName(lockFile);
    const RunNoteClaim claim = claimNote(gdbRealPath, lockFile, path);
    if (claim == RunNoteClaim::ToldElsewhere) {
        QMutexLocker lock(&writtenMutex());
        toldElsewhere().insert(path);
    }
    return claim;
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
        EditNoteKept kept;
        if (!temp) {
            run.lockFile = lockFile;
            QByteArray bytes;
            SafeFile f(path, SafeFileMode::Read);
            const bool read = f && f.readUpTo(kRunNoteMaxBytes, &bytes);
            // A note that cannot be read now (a share failing for a while) is left, with its list, to a
            // later open; only what is there whole and no note (or no file) goes.
            if (!read && f.error() != 0 && f.error() != ENOENT && f.error() != ELOOP && f.error() != EINVAL) {
                if (wanted && !wanted(run))
                    continue;
                run.leftBecause = QStringLiteral("die Notiz \"%1\" kann nicht gelesen werden (%2)")
                                      .arg(path, platform_errnoText(f.error()));
                ended << run;
                continue;
            }
            isNote = read && runNote_parse(bytes, lockFile, &run.note);
            if (isNote && wanted && !wanted(run))
                continue;
            if (!isNote)
                trace(2, QStringLiteral("%1 is no note of a run: removed").arg(path));
            // The list is read before the note goes: once the note is gone, an open may take the list
            // for one left behind. A list that cannot be read now (a share failing for a while) leaves
            // the note and the list to a later open, which can name the rest.
            if (isNote) {
                bool unreadable = false;
                run.list = runList_read(gdbRealPath, lockFile, &run.listProblem, &unreadable);
                if (unreadable) {
                    run.leftBecause = run.listProblem;
                    ended << run;
                    continue;
                }
                // The rest goes to this user where this open takes the note: at hand before the note goes.
                kept = editNote_keep(run.list);
            }
        } else if (wanted) {
            continue;
        }
        // Told by whoever removes it: a note that its own program (back on its share) or another open
        // took meanwhile is theirs to tell, and so is one whose removal failed (it stays for a later
        // open). What this open put at hand of a note it did not take goes again.
        int e = disk_fault("takenote", name);
        if (e == 0)
            e = diskRemove(path);
        removed = removed || e == 0;
        if (e != 0 && e != ENOENT)
            trace(1,
                  QStringLiteral("The note of an ended run %1 cannot be removed: %2").arg(path, platform_errnoText(e)));
        if (isNote && e == 0) {
            run.atHand = kept.atHand;
            ended << run;
            if (const int l = removeList(gdbRealPath, lockFile))
                trace(1, QStringLiteral("The list of an ended run %1 cannot be removed: %2")
                             .arg(runList_fileName(lockFile), platform_errnoText(l)));
        } else if (isNote) {
            editNote_unkeep(kept.token);
            if (e != ENOENT) {
                run.leftBecause =
                    QStringLiteral("die Notiz \"%1\" kann nicht entfernt werden (%2)").arg(path, platform_errnoText(e));
                ended << run;
            }
        }
    }
    // Lists whose run's lock and note are both gone: their teller ended before it removed them.
    const QStringList lists = QDir(gdbRealPath)
                                  .entryList({QStringLiteral(".*.ed.list"), QStringLiteral(".*.ed.list.new")},
                                             QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : lists) {
        const bool temp = name.endsWith(QLatin1String(".new"));
        const QString lockFile = lockOfRunNote(temp ? name.chopped(4) : name, QLatin1String(".list"));
        if (lockFile.isEmpty() || lockPresence(gdbRealPath + u'/' + lockFile) != ENOENT)
            continue;
        const QString note = gdbRealPath + u'/' + runNote_fileName(lockFile);
        if (pathExists(note) || pathExists(note + QStringLiteral(".new")))
            continue;
        const int e = diskRemove(gdbRealPath + u'/' + name);
        removed = removed || e == 0;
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
