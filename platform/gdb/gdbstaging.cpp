// Edit sessions of file geodatabases on the changes they wrote.
//
// While a session is open, GDAL's writes never reach the files of the geodatabase. The file system
// layer under GDAL (gdbkeepglobalid.cpp) asks here where each access to a file goes:
//  - the first write of the session to a file takes note of the file in place (it is then
//    "staged"); every write keeps its bytes in the session, and every read of the file is answered
//    with what the session wrote over the file in place;
//  - a file GDAL makes anew (or empties) exists in the session only; a file GDAL removes is only
//    marked as removed (opens then find no file).
// So the session holds what it wrote, not copies of whole files, and a save costs what the session
// wrote, however large the tables are.
//
// Saving the session writes a commit record into the session folder: the files it changes and the
// steps of the save in the order it takes them (each byte range the session wrote, where a file is
// cut and its new size), closed by the record's length and a checksum over all of it. The record is
// forced onto the disk before it is renamed into place, and the session folder and the geodatabase
// folder holding it are forced onto the disk after the rename, before the first byte goes into a file
// in place (where they cannot be, the record is taken out of its place again and that is forced onto
// the disk: the save is not saved; where even that cannot be forced, the record is left in its place,
// and the save ends pending, its files written only once its record is forced onto the disk, by its
// close or by the next open). Then the save writes table by table, in an order in which a reader
// (GDAL or this program) finds each row of a table as last saved or as saved now at every moment, no
// saved row missing and no error:
//  1. the bytes past the old end of the row file (new rows, and the new places of rows that grew);
//  2. the offset entries past the old last row (those of the new rows);
//  3. the changed offset entries, which move rows that grew to their new places;
//  4. the table's other files (its spatial index, which GDAL makes anew at each save);
//  5. the fields of both headers, wherever in the header they lie (the offset file's count of rows
//     and blocks, then the row file's row count, largest row and file size): only now are the new
//     rows found;
//  6. last the bytes inside the old row file: the old places of moved rows marked free (and rows
//     rewritten in place).
// A file the session made anew or cut is cut first and then written whole: GDAL reads a table
// without its spatial index while the index is unfinished, but a table GDAL rewrote whole (when a
// field is added) reads unfinished until the save has written its files. Every file written is then
// forced onto the disk, the files the save removes go and the geodatabase folder is forced onto the
// disk. Then the session's files go, in an order that no kill or power cut can leave looking like a
// session that was never saved: the note of the run is written (what the tables hold now,
// gdbrunnote.cpp), then the session's other files and its marker go, the marker's removal forced onto
// the disk; then the commit record, its removal forced; last the folder, forced. Only then is the save
// reported saved. Where a forcing fails, the save ends pending: the process writes nothing more into
// the geodatabase until it is opened again, so that a record that a power cut brings back never writes
// an old save over a later one (an open that completed a save so opens it for reading). A file system
// that does not force folders at all (it answers EINVAL) fails no save.
//
// What holds:
//  - after a kill at any moment: a kill before the record is in place leaves every table as last
//    saved, and the next open drops the session. After that, every row of every table reads as last
//    saved or as saved now, for GDAL and for this program, without error; but some tables (and some
//    rows of a table) may hold the save and others not yet, until the next open of the geodatabase
//    by this program writes the record again (which changes nothing where it was written before), so
//    that every table holds the save, and says so.
//  - after a power cut or an OS crash: after the next open, every table is as last saved or every
//    table holds the save, and a save reported saved is held. Whatever the disk kept of what followed
//    its last forcing, the record is whole on the disk before any file in place changes, and every
//    file is on the disk before the record goes. A record that the next open finds incomplete or
//    damaged (its length or checksum wrong) is never written in part: the open is refused with what
//    is true (gdbbackup.cpp), which for the tables is what their files' sizes and headers show. Only
//    a record that is not there means that no save was under way: one that cannot be read (no
//    permission, a failing disk, something else in its place, more than this computer's memory can
//    hold) refuses the open and stays. The files of the session folder are read without following a
//    link and without waiting (a FIFO in a file's place is refused at once), a record only as far as
//    what it says of itself and what a record can hold.
//  - to other programs meanwhile: the tables as last saved while the session runs; during a save as
//    after a kill in it. Another process of this program that opens the geodatabase while a save is
//    written waits for the save to end (gdblocks.cpp): the record names the edit lock of the process
//    that writes it, and the wait lasts while that lock is held, at most a minute; a save that does not
//    end by then (its program on another computer cut off, say), or that ended unfinished in a process
//    that keeps the geodatabase open, leaves the other process reading the tables as they stand, with
//    a message that says whose save it is.
// Discarding a session drops what it wrote.
//
// A save is written only while it is still this process's own. Another program may take it over: the
// user removes this process's lock file, as the message of another program's open says where it cannot
// tell whether this process still runs (a program on another computer that seems cut off, its save
// stalled on a share or left pending), and that open completes the save from its commit record (or
// drops a session never saved) and goes on to write saves of its own. The rule (gdbownership.h): the
// lock file is still the one the process made (the same file, by its device and inode, with the same
// bytes), and the commit record the one it wrote (the same file, by its device, inode, size and time of
// its last write). It is looked at before the commit record is written, before each step of a save in
// the files in place (once the step's file is open), before what a failed step overwrote is put back,
// after the last step (once every file is forced onto the disk), before the session's files are
// removed, and after the end of the save; the session's files are removed only from the folder the
// session made (held by its descriptor), never from a folder another program made in its place. Where
// the look finds the save no longer its own, the process writes, puts back and removes nothing more,
// drops its session, reads the tables anew and never takes a lock again (the workspace turns read-only):
// before the commit record is there, the other program dropped the session (StatusCode::Locked); after
// it, the record was whole, and whoever opens the geodatabase next completes it, as that program did or
// does, so the save counts as saved (StatusCode::SavedByAnother). Where the look cannot read the lock or
// the record (a share failing once), it says nothing either way: the process stops where it is, as
// after a failed write (the save is left pending, the session open where nothing is recorded yet).
// What remains between a look and its step is a write under way: a write that hangs on a share and
// lands after the other program took over. That program writes the files of the save anew before it
// completes it (copied and renamed over themselves; staging_recover does so unless this computer judged
// the program of the save ended), so such a write lands in a file the geodatabase no longer holds. Left
// as it is: a write of a file the save makes that was not there when the other program took over, and
// the removal of a file the save removes, may still land; the tests stall a program inside the write of
// a step and after its last step, and show the rest.
//
// A save that fails while it writes the files puts back what it wrote (this process keeps the bytes
// it overwrote), forces that onto the disk and removes its commit record, whose removal it forces
// onto the disk as well: it is not saved. Where that cannot be done (nor the removal forced onto the
// disk: its record is then written anew) it writes the files again to the end, and where that fails
// too it counts as saved and leaves its commit record for the next open; the caller is told which.
//
// The session folder is GDAL's transaction backup folder: GDAL programs refuse to write a
// geodatabase that holds one, so none writes while a session is open. It holds a marker file with the
// session's note for the user, the names of the files the session wrote (for the message of the next
// open should the process end), and, while a save writes the files, the commit record. A session
// folder without the marker, the commit record or copies is a backup of GDAL's own transactions
// (gdbbackup.cpp plays those back). The session folder and the files a session makes are given the
// write access that the geodatabase folder gives its group and others (less the umask; the group of a
// folder that passes it on): on a group's share, another member whose program opens the geodatabase
// after this process was killed can complete or drop what it left.
//
// A session that met a write error (a full disk, a file that could not be staged) is not saved.

#include "platform/computer.h"
#include "platform/filestamp.h"
#include "platform/gdb/gdbdisk.h"
#include "platform/gdb/gdbownership.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "platform/wholefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

namespace {

const char kSessionFolder[] = ".ogrtransaction_backup";
const char kMarkerFile[] = "edit-session";
const char kFilesFile[] = "edit-session.files";
const char kCommitFile[] = "edit-session.commit";
const char kCommitTempFile[] = "edit-session.commit.new";
// Beside a commit record whose save ended unfinished in a process that keeps the geodatabase open (a
// save left to the next open): the lock file of that process.
const char kPendingFile[] = "edit-session.pending";
// Sessions kept whole copies of the files they wrote before, which a save renamed into place; such a
// session left behind is still completed or dropped at the next open.
const char kStagedSuffix[] = ".staged";
const char kReplacedSuffix[] = ".replaced";

QString reasonOf(int error)
{
    return platform_errnoText(error);
}

// The files of a geodatabase folder that a session may write or remove: table files (a0000000N.*)
// and GDAL's other files directly in the folder (a name of letters, digits, '_', '.' and '-', not
// starting with '.' or '-'); never lock files, folders or hidden entries. It is asked at every read
// and write in a session, so it looks at the characters plainly.
bool isSessionFileName(QStringView name)
{
    if (name.isEmpty() || name.front() == u'.' || name.front() == u'-')
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
                     || u == u'.' || u == u'-';
        if (!ok)
            return false;
    }
    return !name.endsWith(u".lock") && !name.endsWith(QLatin1String(kStagedSuffix))
        && !name.endsWith(QLatin1String(kReplacedSuffix));
}

// What a session wrote to one file.
struct Overlay {
    WorkspaceImpl::FileStamp stamp;         // the file in place when the session first wrote it (size -1: none)
    qint64 base = 0;                        // below this offset the file in place shows where nothing was written
    qint64 size = 0;                        // the size of the file in the session
    int fd = -1;                            // the file in place, for reading; -1 when there is none
    std::map<qint64, QByteArray> extents;   // the bytes written, by offset: disjoint and never adjacent

    void write(qint64 pos, const char* data, qint64 n)
    {
        const qint64 end = pos + n;
        auto first = extents.upper_bound(pos);
        if (first != extents.begin()) {
            const auto before = std::prev(first);
            if (before->first + before->second.size() >= pos)
                first = before;
        }
        auto last = first;   // past the last extent that touches [pos, end]
        while (last != extents.end() && last->first <= end)
            ++last;
        if (first == last) {
            extents.emplace(pos, QByteArray(data, n));
        } else if (std::next(first) == last && first->first <= pos) {
            // Within or at the end of one range, as rows are appended: written in place and extended.
            QByteArray& e = first->second;
            const qint64 at = pos - first->first;
            const qint64 inside = std::min<qint64>(n, e.size() - at);
            if (inside > 0)
                std::memcpy(e.data() + at, data, size_t(inside));
            if (inside < n)
                e.append(data + std::max<qint64>(inside, 0), n - std::max<qint64>(inside, 0));
        } else {
            const qint64 start = std::min(pos, first->first);
            const auto back = std::prev(last);
            const qint64 stop = std::max(end, back->first + back->second.size());
            QByteArray merged(stop - start, '\0');
            for (auto it = first; it != last; ++it)
                std::memcpy(merged.data() + (it->first - start), it->second.constData(), size_t(it->second.size()));
            std::memcpy(merged.data() + (pos - start), data, size_t(n));
            extents.erase(first, last);
            extents.emplace(start, std::move(merged));
        }
        size = std::max(size, end);
    }

    // Reads n bytes at pos, which lie within the size; false (errno set) when the file in place
    // cannot be read.
    bool read(qint64 pos, char* out, qint64 n) const
    {
        qint64 done = 0;
        while (done < n) {
            const qint64 at = pos + done;
            auto next = extents.upper_bound(at);
            if (next != extents.begin()) {
                const auto e = std::prev(next);
                const qint64 eEnd = e->first + e->second.size();
                if (at < eEnd) {
                    const qint64 k = std::min(n - done, eEnd - at);
                    std::memcpy(out + done, e->second.constData() + (at - e->first), size_t(k));
                    done += k;
                    continue;
                }
            }
            const qint64 gapEnd = next == extents.end() ? pos + n : std::min(pos + n, next->first);
            qint64 filled = 0;
            if (at < base && fd >= 0) {
                filled = preadAll(fd, out + done, std::min(gapEnd, base) - at, at);
                if (filled < 0)
                    return false;
            }
            std::memset(out + done + filled, 0, size_t(gapEnd - at - filled));
            done = gapEnd - pos;
        }
        return true;
    }

    void truncate(qint64 n)
    {
        extents.erase(extents.lower_bound(n), extents.end());
        if (!extents.empty()) {
            auto& last = *extents.rbegin();
            if (last.first + last.second.size() > n)
                last.second.resize(n - last.first);
        }
        base = std::min(base, n);
        size = n;
    }

    // The offset below which the save first cuts the file in place, or -1: the session cut it below its
    // size (or made it anew).
    qint64 cutTo() const { return base < stamp.size() ? base : -1; }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // The file is made anew in the session: nothing of the file in place shows any more.
    void makeEmpty()
    {
        close();
        extents.clear();
        base = size = 0;
    }
};

// One step of the writing of a save into the files in place.
struct Step {
    enum Kind : char { Cut = 'c', Write = 'w', Size = 's' };
    Kind kind = Write;
    int file = 0;               // the file, by its index among the files of the save
    qint64 offset = 0;          // Write: where the bytes go; Cut: the size the file is cut to when it is
                                // longer; Size: the new size of the file
    const char* data = nullptr; // Write: the bytes
    qint64 length = 0;
};

// The writing of a save: the files it writes (in the order its steps first reach them), its steps in
// order, and the files it removes. The bytes of the steps are those of the session (a save) or of
// the commit record (the next open).
struct Plan {
    QStringList files;
    QVector<Step> steps;
    QStringList remove;

    // A save that changed nothing: it needs no record.
    bool isEmpty() const { return steps.isEmpty() && remove.isEmpty(); }
};

// What a save overwrote in a file in place, to put it back should the save fail.
struct Undo {
    bool taken = false;
    bool existed = false;
    qint64 size = 0;
    QList<QPair<qint64, QByteArray>> ranges;
};

struct Session {
    QString gdb;                        // absolute folder of the geodatabase
    QString folder;                     // the session folder
    QHash<QString, Overlay> files;      // what the session wrote, by file name in the geodatabase folder
    QSet<QString> removed;              // file names removed in the session
    int ioError = 0;                    // errno of the first failed write, 0 when none
    QString ioErrorFile;
    // Saved, but not every file is written yet: the commit record stays for the next open, and the
    // session takes no more writes.
    bool pending = false;
    Plan plan;                          // the save being written
    QHash<QString, Undo> undo;          // what the save overwrote, by file name
    bool madeFiles = false;             // the save made files in the geodatabase folder
    QString lockFile;                   // the edit lock the process holds for the save
    // Pending only until the removal of the commit record of the save, which is written whole, is
    // forced onto the disk.
    bool recordGone = false;
    // Pending with the commit record in its place, which could not be forced onto the disk: no file in
    // place is written before it is.
    bool recordUnforced = false;
    // The lock file the process held when the session began, and the commit record it wrote: the save
    // is its own while both are still there as they were.
    FileIdentity lockIdentity;
    FileIdentity recordIdentity;
    // The session folder the session made (its device and inode): the session's files are those in
    // it, whatever stands at its path later. It is held open while the session lasts, so that a folder
    // made at its path after it was removed never has its device and inode (a removed folder's inode is
    // given out again only once nothing holds it).
    quint64 folderDevice = 0;
    quint64 folderInode = 0;
    int folderFd = -1;
    // The run keeps its note beside its lock (gdbrunnote.cpp); note: the note of the save, what the
    // tables hold once it is done.
    bool runNote = false;
    QString note;
};

// Opens the session's own folder: 0, or ESTALE where another folder stands at its path (or none:
// ENOENT), or the errno of the open.
int openOwnFolder(const Session& s, DiskFolder* f)
{
    if (const int e = f->open(s.folder))
        return e;
    if (f->device() != s.folderDevice || f->inode() != s.folderInode) {
        f->close();
        return ESTALE;
    }
    return 0;
}

struct Registry {
    QMutex mutex{};
    QHash<QString, Session> sessions;   // by geodatabase folder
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

// The session a file of a geodatabase folder belongs to; null when none is open or the file is no
// file a session handles. The registry must be locked. Asked at every read and write in a session:
// the folder is compared in place with the folders of the open sessions (mostly one).
Session* sessionOf(Registry& reg, const QString& path, QString* name)
{
    if (reg.sessions.isEmpty())
        return nullptr;
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView folder = QStringView(path).left(std::max<qsizetype>(slash, 0));
    const QStringView file = QStringView(path).mid(slash + 1);
    for (auto it = reg.sessions.begin(); it != reg.sessions.end(); ++it) {
        if (it.key() != folder)
            continue;
        if (!isSessionFileName(file))
            return nullptr;
        *name = file.toString();
        return &it.value();
    }
    return nullptr;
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

// When the next open completes a save that could not write every file: on a full disk, once there is
// room again (until then it cannot write the files either).
QString onceItCan(int error)
{
    return isDiskFull(error) ? QStringLiteral(", sobald auf ihrem Datenträger wieder Platz ist") : QString();
}

Status ioFailure(const QString& what, int error)
{
    return Status::error(isDiskFull(error) ? StatusCode::DiskFull : StatusCode::Failed,
                         QStringLiteral("%1: %2").arg(what, reasonOf(error)));
}

// Takes note of a file the session writes for the first time: how it is in place now (made: the
// session makes it anew, nothing of the file in place is read). Null (errno set) when that fails;
// the session then remembers the error. The registry must be locked.
Overlay* stage(Session& s, const QString& path, const QString& name, bool made)
{
    if (const int e = disk_fault("stage", name)) {
        noteError(s, e, name);
        errno = e;
        return nullptr;
    }
    Overlay o;
    o.stamp = WorkspaceImpl::stampOf(path, 40);
    if (!made && !s.removed.contains(name)) {
        o.fd = ::open(disk_native(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (o.fd >= 0 && ::fstat(o.fd, &st) == 0) {
            o.base = o.size = st.st_size;
        } else if (o.fd >= 0 || errno != ENOENT) {
            const int e = errno;
            o.close();
            noteError(s, e, name);
            errno = e;
            return nullptr;
        }
    }
    s.removed.remove(name);
    // The names of the files the session wrote, for the message of the next open should the process
    // end before a save; nothing depends on it otherwise. Written into the session's own folder only:
    // where another program dropped the session and another folder stands at its path (this process's
    // lock was taken over), nothing goes into that one.
    DiskFolder folder;
    DiskFile list;
    const QByteArray line = (name + u'\n').toUtf8();
    qint64 end = -1;
    if ((s.folderFd < 0 && openOwnFolder(s, &folder) != 0)
        || list.open(s.folder + u'/' + QLatin1String(kFilesFile), true, O_NOFOLLOW, nullptr,
                     s.folderFd >= 0 ? s.folderFd : folder.fd())
               != 0
        || (end = list.size()) < 0 || list.write(end, line.constData(), line.size()) != 0)
        trace(2, QStringLiteral("The list of the files of the edit session of %1 lacks %2").arg(s.gdb, name));
    Overlay& placed = s.files[name];
    placed = std::move(o);
    changed();
    disk_step("staged", name);
    return &placed;
}

// The session a write to a file goes to; null (errno set) when none concerns the file, when the
// session met an error before (it writes nothing more then), or when its save is left for the next
// open (what it saves is fixed). The registry must be locked.
Session* writingSession(Registry& reg, const QString& path, QString* name)
{
    Session* s = sessionOf(reg, path, name);
    if (!s || s->ioError != 0 || s->pending) {
        errno = !s ? EINVAL : s->ioError != 0 ? s->ioError : EROFS;
        return nullptr;
    }
    return s;
}

// The overlay of a file, staged for a write when needed; null (errno set) when the file cannot be
// staged. The registry must be locked.
Overlay* overlayForWrite(Session& s, const QString& path, const QString& name)
{
    const auto it = s.files.find(name);
    if (it != s.files.end())
        return &it.value();
    return stage(s, path, name, false);
}

QString tableStem(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^(a[0-9a-fA-F]{8})\\."));
    const QRegularExpressionMatch m = re.match(name);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Adds the table of a table file to the list, once; other files add nothing.
void addTableOf(QStringList& stems, const QString& name)
{
    const QString stem = tableStem(name);
    if (!stem.isEmpty() && !stems.contains(stem))
        stems << stem;
}

// Removes the files of a session folder (held open: whatever stands at its path now is not touched) and
// then the folder; '' or what could not be removed. The order is the one in which nothing a kill or a
// power cut can leave looks like a session that was not saved: first what tells nothing (the list of
// files, the hint of a pending save, anything else), then the marker, then the commit record, last the
// folder. durably (the end of a save, or of its completion by the next open): the marker's removal is
// forced onto the disk before the record goes, the record's before the folder goes, and the folder's at
// the end; a folder that keeps its marker and loses its record would read as a session never saved,
// whose tables are as before it, while they hold the save. Where the marker's removal cannot be forced,
// the record stays (*recordRemoved false): the next open completes the save again, which changes
// nothing and says what is true. *unforced gets the errno of a forcing that failed (0 otherwise): the
// record may then come back after a power cut, and a later save must not be written before it is gone
// for good.
QString removeSessionFolder(DiskFolder& folder, bool durably, int* unforced = nullptr, bool* recordRemoved = nullptr)
{
    if (unforced)
        *unforced = 0;
    if (recordRemoved)
        *recordRemoved = false;
    const QString marker = QLatin1String(kMarkerFile);
    const QString record = QLatin1String(kCommitFile);
    const auto notForced = [&](int e) {
        trace(1, QStringLiteral("The removal of the files of the edit session in %1 could not be forced onto the "
                                "disk: %2")
                     .arg(folder.path(), reasonOf(e)));
        if (unforced)
            *unforced = e;
    };
    QStringList left;
    // Read through the descriptor: the entries of this folder.
    QStringList names;
    if (DIR* d = ::fdopendir(::dup(folder.fd()))) {
        while (const dirent* e = ::readdir(d)) {
            const QString n = QFile::decodeName(e->d_name);
            if (n != QLatin1String(".") && n != QLatin1String(".."))
                names << n;
        }
        ::closedir(d);
    }
    names.sort();
    for (const QString& n : std::as_const(names)) {
        if (n == marker || n == record)
            continue;
        struct stat st;
        if (::fstatat(folder.fd(), disk_native(n).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            if (!QDir(folder.path() + u'/' + n).removeRecursively())
                left << n;
        } else if (const int error = folder.remove(n); error != 0 && error != ENOENT) {
            left << QStringLiteral("%1 (%2)").arg(n, reasonOf(error));
        }
    }
    if (const int error = folder.remove(marker); error != 0 && error != ENOENT) {
        left << QStringLiteral("%1 (%2)").arg(marker, reasonOf(error));
        return left.join(QStringLiteral(", "));
    }
    if (durably) {
        if (const int e = folder.sync()) {
            notForced(e);
            return left.join(QStringLiteral(", "));
        }
    }
    int refused = disk_fault("unlink", record);
    if (refused == 0) {
        refused = folder.remove(record);
        if (refused == ENOENT)
            refused = 0;
    }
    if (refused != 0) {
        left << QStringLiteral("%1 (%2)").arg(record, reasonOf(refused));
        return left.join(QStringLiteral(", "));
    }
    if (recordRemoved)
        *recordRemoved = true;
    if (durably) {
        if (const int e = folder.sync()) {
            notForced(e);
            return left.join(QStringLiteral(", "));
        }
    }
    // The folder by its name, where its name still names it (a folder that another program made in its
    // place is no folder of this session).
    DiskFolder now;
    int gone = now.open(folder.path());
    if (gone == 0) {
        const bool same = now.device() == folder.device() && now.inode() == folder.inode();
        now.close();
        gone = same ? diskRemoveFolder(folder.path()) : ENOENT;
    }
    if (gone != 0 && gone != ENOENT && gone != ENOTDIR && gone != ELOOP)
        left << QStringLiteral("%1 (%2)").arg(folder.path(), reasonOf(gone));
    if (durably && (gone == 0 || gone == ENOENT)) {
        if (const int e = diskSyncFolder(disk_folderOf(folder.path())))
            notForced(e);
    }
    return left.join(QStringLiteral(", "));
}

// --- the commit record ---------------------------------------------------------------------------
//
//   edit-session commit 3
//   lock <pid> <lock file> <computer>   the edit lock of the process that writes the save (a record
//                              written before it was named has no such line)
//   file <name>                per file of the save, in the order its steps first reach them
//   remove <name>              per file the save removes
//   note <bytes>               then the note's bytes and a line end
//   steps <count>              then the steps in order, each as its kind (one byte: c cut, w write,
//                              s size), the index of its file (4 bytes), its offset (8 bytes) and for
//                              a write its length (8 bytes) and bytes; numbers little endian
//   check <length> <sha1>      after a line end: the length of the record before that line end, and
//                              the SHA-1 of those bytes in hexadecimal
//
// A record of the form before ("edit-session commit 2": per file its byte ranges, without length
// and checksum) left by an earlier version of the program is completed all the same.

const char kRecordHead[] = "edit-session commit 3\n";
const char kRecordHead2[] = "edit-session commit 2\n";
const char kRecordHead1[] = "edit-session commit 1\n";

struct Record {
    int version = 0; // 1 to 3; 0: the form is not known
    QString damage;  // what is wrong with the record (German, for the user); '' when it is whole
    QString note;
    Plan plan;        // forms 2 and 3
    QByteArray bytes; // the record, which the steps point into
};

// The record's text before its steps.
QByteArray recordHeader(const Plan& plan, const QString& note, const QString& lockFile)
{
    QByteArray b = kRecordHead;
    if (!lockFile.isEmpty())
        b += "lock " + QByteArray::number(platform_processId()) + ' ' + lockFile.toUtf8() + ' '
             + platform_computer().name().toUtf8() + '\n';
    for (const QString& n : plan.files)
        b += "file " + n.toUtf8() + '\n';
    for (const QString& n : plan.remove)
        b += "remove " + n.toUtf8() + '\n';
    const QByteArray text = note.toUtf8();
    b += "note " + QByteArray::number(text.size()) + '\n' + text + '\n';
    b += "steps " + QByteArray::number(qint64(plan.steps.size())) + '\n';
    return b;
}

QByteArray stepHead(const Step& st)
{
    QByteArray h(st.kind == Step::Write ? 21 : 13, '\0');
    h[0] = char(st.kind);
    qToLittleEndian<quint32>(quint32(st.file), h.data() + 1);
    qToLittleEndian<quint64>(quint64(st.offset), h.data() + 5);
    if (st.kind == Step::Write)
        qToLittleEndian<quint64>(quint64(st.length), h.data() + 13);
    return h;
}

// The head of a commit record: its first line, which gives its form, and the lines after it up to the
// one that opens its data. Every reader of a record takes the head from here: the wait for a save
// (whose save it is), the completion of a save and the message of a damaged record (its files, its
// note, where its data begins) and the inspection of a folder that cannot be written (its note); from
// the whole record or from its beginning alone.
struct RecordHead {
    int form = 0;                   // 1 to 3; 0: the first line is of no form known
    QByteArray lock;                // form 3: the line after the first one, a "lock" line, without "lock ";
                                    // null when there is none
    QStringList files;              // form 3: the files of the save
    QList<QByteArray> earlierFiles; // form 2: its file lines without "file " ("<base> <cut> <size>
                                    // <ranges> <name>"), which come first
    QStringList remove;
    QString note;
    QByteArray opening;   // the line that opens the data ("steps <count>"; form 2: "data"; form 1:
                          // "note", its note then being the rest); null when the head ends
                          // before it or a line of it cannot be read (what was read before stays)
    qsizetype dataAt = 0; // where the data begins, after that line
};

RecordHead readRecordHead(const QByteArray& bytes)
{
    RecordHead h;
    if (bytes.startsWith(kRecordHead))
        h.form = 3;
    else if (bytes.startsWith(kRecordHead2))
        h.form = 2;
    else if (bytes.startsWith(kRecordHead1))
        h.form = 1;
    else
        return h;
    qsizetype at = bytes.indexOf('\n') + 1;
    if (h.form == 1) {
        // Its lines name the copies it puts in place; its note is the rest of it.
        const qsizetype note = bytes.indexOf("\nnote\n", at - 1);
        if (note >= 0) {
            h.note = QString::fromUtf8(bytes.mid(note + 6));
            h.opening = "note";
            h.dataAt = bytes.size();
        }
        return h;
    }
    bool others = false; // a line other than a file line of form 2 was read
    for (bool second = true;; second = false) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            return h;
        const QByteArray l = bytes.mid(at, end - at);
        at = end + 1;
        if (l.startsWith("file ") && h.form == 2) {
            if (others)
                return h; // its file lines come first
            h.earlierFiles << l.mid(5);
            continue;
        }
        others = true;
        if (l.startsWith("file ") || l.startsWith("remove ")) {
            const bool file = l.startsWith("file ");
            const QString name = QString::fromUtf8(l.mid(file ? 5 : 7));
            if (!isSessionFileName(name))
                return h;
            (file ? h.files : h.remove) << name;
        } else if (l.startsWith("note ")) {
            bool ok = false;
            const qint64 n = l.mid(5).toLongLong(&ok);
            // The note and its line end lie within the bytes (bounded without an overflow: n may be any
            // number the line holds).
            if (!ok || n < 0 || n >= bytes.size() - at || bytes[at + n] != '\n')
                return h;
            h.note = QString::fromUtf8(bytes.mid(at, n));
            at += n + 1;
        } else if (l.startsWith("lock ")) {
            // Whose save it is: written right after the first line (elsewhere it is passed over).
            if (second && h.form == 3)
                h.lock = l.mid(5);
        } else {
            h.opening = l;
            h.dataAt = at;
            return h;
        }
    }
}

// Reads the steps of a record of the current form from *at, up to count of them and not past end;
// false at the first that cannot be read (the steps before it are appended). Every length and offset is
// bounded without an overflow, whatever number the record holds.
bool readSteps(const QByteArray& b, qsizetype* at, qsizetype end, qint64 count, Plan* plan)
{
    for (qint64 k = 0; k < count; ++k) {
        if (end - *at < 13)
            return false;
        Step st;
        st.kind = Step::Kind(b[*at]);
        st.file = int(qFromLittleEndian<quint32>(b.constData() + *at + 1));
        st.offset = qint64(qFromLittleEndian<quint64>(b.constData() + *at + 5));
        *at += 13;
        if ((st.kind != Step::Cut && st.kind != Step::Write && st.kind != Step::Size) || st.file < 0
            || st.file >= plan->files.size() || st.offset < 0)
            return false;
        if (st.kind == Step::Write) {
            if (end - *at < 8)
                return false;
            st.length = qint64(qFromLittleEndian<quint64>(b.constData() + *at));
            *at += 8;
            if (st.length < 0 || st.length > end - *at || st.offset > std::numeric_limits<qint64>::max() - st.length)
                return false;
            st.data = b.constData() + *at;
            *at += st.length;
        }
        plan->steps.append(st);
    }
    return true;
}

// Reads a record of the current form: its length and checksum first, then its steps.
void parseRecord3(Record& r)
{
    const QByteArray& b = r.bytes;
    const qsizetype lastLine = b.size() >= 2 && b.endsWith('\n') ? b.lastIndexOf('\n', b.size() - 2) + 1 : 0;
    const QList<QByteArray> check = lastLine > 0 ? b.mid(lastLine, b.size() - 1 - lastLine).split(' ')
                                                 : QList<QByteArray>();
    bool ok = false;
    const qint64 length = check.size() == 3 && check[0] == "check" ? check[1].toLongLong(&ok) : -1;
    if (!ok || length != lastLine - 1) {
        r.damage = QStringLiteral("sie ist unvollständig");
        return;
    }
    if (QCryptographicHash::hash(QByteArrayView(b.constData(), length), QCryptographicHash::Sha1).toHex() != check[2]) {
        r.damage = QStringLiteral("ihre Prüfsumme stimmt nicht");
        return;
    }
    r.damage = QStringLiteral("sie ist nicht lesbar");
    const qsizetype end = length;
    const RecordHead h = readRecordHead(b);
    r.plan.files = h.files;
    r.plan.remove = h.remove;
    r.note = h.note;
    if (!h.opening.startsWith("steps ") || h.dataAt > end)
        return;
    qsizetype at = h.dataAt;
    const qint64 count = h.opening.mid(6).toLongLong(&ok);
    // Each step takes 13 bytes of the record at least.
    if (!ok || count < 0 || count > (end - at) / 13)
        return;
    r.plan.steps.reserve(count);
    if (readSteps(b, &at, end, count, &r.plan) && at == end)
        r.damage.clear();
}

// Reads a record of the form before: per file its cut, its size and its ranges, written per file as
// that form did (the bytes past the file's old end first, the range at its start last).
void parseRecord2(Record& r, const QString& gdbRealPath)
{
    const QByteArray& b = r.bytes;
    r.damage = QStringLiteral("sie ist nicht lesbar");
    // file <base> <cut to or -1> <size> <ranges> <name>
    struct File {
        qint64 cutTo = -1;
        qint64 size = 0;
        qint64 ranges = 0;
    };
    const RecordHead h = readRecordHead(b);
    r.plan.remove = h.remove;
    r.note = h.note;
    if (h.opening != "data" || !h.files.isEmpty())
        return;
    QList<File> files;
    QStringList names;
    for (const QByteArray& l : h.earlierFiles) {
        const QList<QByteArray> f = l.split(' ');
        if (f.size() < 5)
            return;
        File file;
        bool ok[4] = {};
        f[0].toLongLong(&ok[0]);
        file.cutTo = f[1].toLongLong(&ok[1]);
        file.size = f[2].toLongLong(&ok[2]);
        file.ranges = f[3].toLongLong(&ok[3]);
        const QString name = QString::fromUtf8(l.mid(f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4));
        if (!(ok[0] && ok[1] && ok[2] && ok[3]) || file.size < 0 || file.ranges < 0 || !isSessionFileName(name))
            return;
        files << file;
        names << name;
    }
    qsizetype at = h.dataAt;
    r.plan.files = names;
    for (int i = 0; i < files.size(); ++i) {
        struct stat st;
        const qint64 oldSize = ::stat(disk_native(gdbRealPath + u'/' + names[i]).constData(), &st) == 0 ? st.st_size
                                                                                                        : 0;
        QVector<Step> writes;
        for (qint64 k = 0; k < files[i].ranges; ++k) {
            if (b.size() - at < 16)
                return;
            Step w;
            w.file = i;
            w.offset = qint64(qFromLittleEndian<quint64>(b.constData() + at));
            w.length = qint64(qFromLittleEndian<quint64>(b.constData() + at + 8));
            at += 16;
            if (w.offset < 0 || w.length < 0 || w.length > b.size() - at
                || w.offset > std::numeric_limits<qint64>::max() - w.length)
                return;
            w.data = b.constData() + at;
            at += w.length;
            writes.append(w);
        }
        const auto rank = [&](const Step& s) { return s.offset == 0 ? 2 : s.offset >= oldSize ? 0 : 1; };
        std::stable_sort(writes.begin(), writes.end(), [&](const Step& x, const Step& y) { return rank(x) < rank(y); });
        if (files[i].cutTo >= 0)
            r.plan.steps.append({Step::Cut, i, files[i].cutTo});
        r.plan.steps += writes;
        r.plan.steps.append({Step::Size, i, files[i].size});
    }
    if (at == b.size())
        r.damage.clear();
}

// Reads a commit record of any form (the first form is only recognised: recoverCopies completes it).
Record parseRecord(const QByteArray& bytes, const QString& gdbRealPath)
{
    Record r;
    r.bytes = bytes;
    if (bytes.startsWith(kRecordHead)) {
        r.version = 3;
        parseRecord3(r);
    } else if (bytes.startsWith(kRecordHead2)) {
        r.version = 2;
        parseRecord2(r, gdbRealPath);
    } else if (bytes.startsWith(kRecordHead1)) {
        r.version = 1;
    } else {
        r.damage = QStringLiteral("ihre Form ist unbekannt");
    }
    return r;
}

// Forces the place of a commit record onto the disk: its session folder, and the geodatabase folder that
// holds that folder. 0 or the errno of the failure.
int forceRecord(const QString& sessionFolder, const QString& gdbRealPath)
{
    const int error = diskSyncFolder(sessionFolder);
    return error != 0 ? error : diskSyncFolder(gdbRealPath);
}

// Writes the commit record of the save into the session folder: made whole under another name,
// forced onto the disk and renamed, and the session folder and the geodatabase folder forced onto the
// disk, so that the record is there whole or not at all, for any reader and after a power cut, before
// any file in place is written. 0 or the errno of the failure (*file: the file whose changes were being
// written).
// Where the folders cannot be forced, the record is taken out of its place again (renamed back to its
// other name) and that is forced onto the disk: the save is not saved, whatever the disk keeps. Where
// that cannot be forced either, a power cut could bring the record back and the next open would write
// the save: the record is then put back in its place and *unforced gets the errno; the save is left to
// the next open (it may not be written before its record is forced onto the disk).
int writeRecord(const Session& s, const QString& note, QString* file, int* unforced)
{
    *unforced = 0;
    const QString temp = s.folder + u'/' + QLatin1String(kCommitTempFile);
    // Written into the session's own folder, whatever stands at its path now: a folder another program
    // made in its place never gets this record.
    DiskFolder folder;
    if (const int e = openOwnFolder(s, &folder))
        return e;
    if (const int e = folder.remove(QLatin1String(kCommitTempFile)); e != 0 && e != ENOENT)
        return e;
    DiskFile f;
    if (const int e = f.create(temp, folder.fd()))
        return e;
    const Plan& plan = s.plan;
    qint64 total = 0;
    for (const Step& st : plan.steps)
        total += st.length;
    QCryptographicHash check(QCryptographicHash::Sha1);
    QByteArray buffer;
    qint64 at = 0;
    int error = 0;
    // Written in pieces of about a megabyte (large ranges as they are), each sent on to the disk at
    // once, so that the sync at the end waits less.
    const auto flush = [&] {
        if (error == 0 && !buffer.isEmpty())
            error = f.write(at, buffer.constData(), buffer.size());
        at += buffer.size();
        buffer.clear();
        f.startSync();
    };
    const auto put = [&](const char* data, qint64 bytes) {
        check.addData(QByteArrayView(data, bytes));
        if (bytes >= (1 << 20)) {
            flush();
            if (error == 0)
                error = f.write(at, data, bytes);
            at += bytes;
            f.startSync();
            return;
        }
        buffer.append(data, bytes);
        if (buffer.size() >= (1 << 20))
            flush();
    };
    const QByteArray header = recordHeader(plan, note, s.lockFile);
    put(header.constData(), header.size());
    qint64 written = 0;
    bool halfway = false;
    for (const Step& st : plan.steps) {
        *file = plan.files[st.file];
        const QByteArray head = stepHead(st);
        put(head.constData(), head.size());
        if (st.kind != Step::Write)
            continue;
        put(st.data, st.length);
        written += st.length;
        if (!halfway && 2 * written >= total) {
            halfway = true;
            flush();
            disk_step("copy", *file);
        }
    }
    flush();
    const QByteArray trailer = "\ncheck " + QByteArray::number(at) + ' ' + check.result().toHex() + '\n';
    if (error == 0)
        error = f.write(at, trailer.constData(), trailer.size());
    if (error == 0)
        error = f.sync();
    if (const int closed = f.close(); error == 0)
        error = closed;
    const QString tempName = QLatin1String(kCommitTempFile);
    const QString recordName = QLatin1String(kCommitFile);
    if (error == 0 && (error = folder.rename(tempName, recordName)) != 0)
        file->clear();
    if (error != 0) {
        folder.remove(tempName);
        return error;
    }
    error = folder.sync();
    if (error == 0)
        error = diskSyncFolder(s.gdb);
    if (error != 0) {
        file->clear();
        if (folder.rename(recordName, tempName) != 0) {
            *unforced = error;
            return error;
        }
        if (const int e = folder.sync(); e != 0 && folder.rename(tempName, recordName) == 0) {
            trace(1, QStringLiteral("The removal of the commit record in %1 could not be forced onto the disk (%2); "
                                    "the save is left to the next open")
                         .arg(s.folder, reasonOf(e)));
            *unforced = e;
            return error;
        }
        folder.remove(tempName);
    }
    return error;
}

// Marks the commit record of a save that ended unfinished while this process keeps the geodatabase
// open (and its edit lock with it): another process that opens the geodatabase meanwhile can then tell
// that nothing is being saved. Only a hint: where it cannot be written, the other process waits for
// the save as for one under way.
void notePending(const Session& s)
{
    DiskFolder folder;
    DiskFile f;
    const QString path = s.folder + u'/' + QLatin1String(kPendingFile);
    const QByteArray text = s.lockFile.toUtf8();
    int error = openOwnFolder(s, &folder);
    if (error == 0)
        error = folder.remove(QLatin1String(kPendingFile));
    if (error == 0 || error == ENOENT)
        error = f.create(path, folder.fd());
    if (error == 0)
        error = f.write(0, text.constData(), text.size());
    if (const int closed = f.close(); error == 0)
        error = closed;
    if (error != 0)
        trace(2, QStringLiteral("%1 could not be written (%2)").arg(path, reasonOf(error)));
}

// --- writing a save into the files in place ------------------------------------------------------

constexpr qint64 kRowFileHeader = 40;    // the header of a row file (.gdbtable)
constexpr qint64 kOffsetFileHeader = 16; // the header of an offset file (.gdbtablx)
constexpr qint64 kNoEnd = std::numeric_limits<qint64>::max();

// The part of a file in place that the save keeps below what it writes: all of it, or what stays
// where the session cut it.
qint64 keptOf(const Overlay& o)
{
    return o.cutTo() >= 0 ? o.cutTo() : std::max<qint64>(o.stamp.size(), 0);
}

// Where the entries of the rows an offset file counted end (after its header, one entry of the width
// its header gives per row, as many as its header counts), within the part kept; all of that part
// when its header cannot be read.
qint64 oldEntriesEnd(const Overlay& o)
{
    const qint64 kept = keptOf(o);
    const QByteArray& h = o.stamp.head;
    if (kept < kOffsetFileHeader || h.size() < kOffsetFileHeader || qFromLittleEndian<quint32>(h.constData()) != 3)
        return kept;
    const qint64 width = qint64(qFromLittleEndian<quint32>(h.constData() + 12));
    if (width < 4 || width > 6)
        return kept;
    return std::clamp(kOffsetFileHeader + qint64(qFromLittleEndian<quint32>(h.constData() + 8)) * width,
                      kOffsetFileHeader, kept);
}

// The writing of the session's save, table by table, in the order described at the top of this file.
Plan planOf(const Session& s)
{
    Plan plan;
    const auto index = [&](const QString& name) {
        qsizetype i = plan.files.indexOf(name);
        if (i < 0) {
            plan.files << name;
            i = plan.files.size() - 1;
        }
        return int(i);
    };
    // The ranges the session wrote into a file within [from, to).
    const auto writes = [&](const QString& name, qint64 from, qint64 to) {
        for (const auto& [offset, bytes] : s.files.constFind(name)->extents) {
            const qint64 a = std::max(offset, from);
            const qint64 b = std::min(offset + bytes.size(), to);
            if (a < b)
                plan.steps.append({Step::Write, index(name), a, bytes.constData() + (a - offset), b - a});
        }
    };
    const auto newSize = [&](const QString& name) {
        plan.steps.append({Step::Size, index(name), s.files.constFind(name)->size});
    };
    // The files by table; the files of no table form a group of their own, first.
    QMap<QString, QStringList> tables;
    for (auto it = s.files.constBegin(); it != s.files.constEnd(); ++it)
        tables[tableStem(it.key())] << it.key();
    for (auto t = tables.begin(); t != tables.end(); ++t) {
        QStringList& names = t.value();
        names.sort();
        const QString rows = t.key().isEmpty() ? QString() : t.key() + QStringLiteral(".gdbtable");
        const QString offsets = t.key().isEmpty() ? QString() : t.key() + QStringLiteral(".gdbtablx");
        const bool hasRows = names.contains(rows);
        const bool hasOffsets = names.contains(offsets);
        const qint64 rowsKept = hasRows ? keptOf(*s.files.constFind(rows)) : 0;
        const qint64 entriesEnd = hasOffsets ? oldEntriesEnd(*s.files.constFind(offsets)) : 0;
        for (const QString& n : std::as_const(names))
            if (const qint64 cut = s.files.constFind(n)->cutTo(); cut >= 0)
                plan.steps.append({Step::Cut, index(n), cut});
        if (hasRows) {
            writes(rows, rowsKept, kNoEnd);
            newSize(rows);
        }
        if (hasOffsets) {
            writes(offsets, entriesEnd, kNoEnd);
            newSize(offsets);
            writes(offsets, kOffsetFileHeader, entriesEnd);
        }
        for (const QString& n : std::as_const(names)) {
            if (n != rows && n != offsets) {
                writes(n, 0, kNoEnd);
                newSize(n);
            }
        }
        // The offset file's count of rows before the row file's count of valid rows, which never
        // exceeds it.
        if (hasOffsets)
            writes(offsets, 0, std::min(kOffsetFileHeader, entriesEnd));
        if (hasRows) {
            writes(rows, 0, std::min(kRowFileHeader, rowsKept));
            writes(rows, kRowFileHeader, rowsKept);
        }
    }
    for (const QString& n : s.removed)
        if (!s.files.contains(n))
            plan.remove << n;
    plan.remove.sort();
    return plan;
}

// Keeps what the steps of a save will overwrite in a file in place (its size, and the bytes below it
// that a write or a cut reaches), unless kept already. 0 or the errno of the failure.
int keepUndo(DiskFile& f, const Plan& plan, int file, bool existed, Undo* u)
{
    if (u->taken)
        return 0;
    u->existed = existed;
    u->size = existed ? f.size() : 0;
    if (u->size < 0)
        return errno;
    u->ranges.clear();
    for (const Step& st : plan.steps) {
        if (st.file != file || st.kind == Step::Size)
            continue;
        const qint64 to = std::min(st.kind == Step::Write ? st.offset + st.length : u->size, u->size);
        if (st.offset >= to)
            continue;
        QByteArray old(to - st.offset, Qt::Uninitialized);
        if (preadAll(f.fd(), old.data(), old.size(), st.offset) != old.size())
            return errno ? errno : EIO;
        u->ranges.append({st.offset, old});
    }
    u->taken = true;
    return 0;
}

// Takes the steps of a save on the files in place of the geodatabase folder, then forces every file
// it wrote onto the disk. For a save (undo given) what the steps overwrite in a file is kept first,
// and the test hooks are asked. *made: a file was made. 0 or the errno of the failure (*failed: the
// file). stillOwn, where given, is asked before each step, once the file of the step is open: 0 goes
// on, another value ends the writing there with it as the error (the files written so far are not
// forced, nor closed with a sync). The file is opened before the look, so that the step writes into
// the file the look saw: a file opened after another program took the save over and put the table
// files anew (see the top of this file) is opened after the lock was gone, which the look then finds.
int takeSteps(const QString& gdbRealPath, const Plan& plan, QHash<QString, Undo>* undo, bool* made, QString* failed,
              const std::function<int()>& stillOwn = {})
{
    std::vector<std::unique_ptr<DiskFile>> files(size_t(plan.files.size()));
    QVector<int> last(plan.files.size(), -1);
    for (int k = 0; k < plan.steps.size(); ++k)
        last[plan.steps[k].file] = k;
    int error = 0;
    for (int k = 0; k < plan.steps.size() && error == 0; ++k) {
        const Step& st = plan.steps[k];
        const QString& name = plan.files[st.file];
        std::unique_ptr<DiskFile>& f = files[size_t(st.file)];
        if (!f) {
            f = std::make_unique<DiskFile>();
            bool fileMade = false;
            error = undo ? disk_fault("put", name) : 0;
            if (error == 0)
                error = f->open(gdbRealPath + u'/' + name, true, 0, &fileMade);
            *made = *made || fileMade;
            if (error == 0 && undo)
                error = keepUndo(*f, plan, st.file, !fileMade, &(*undo)[name]);
        }
        if (error == 0 && stillOwn && (error = stillOwn()) != 0) {
            *failed = name;
            return error;
        }
        if (error == 0 && undo)
            disk_step("writing", name);
        if (error == 0 && st.kind == Step::Write) {
            error = f->write(st.offset, st.data, st.length);
        } else if (error == 0) {
            const qint64 size = f->size();
            if (size < 0)
                error = errno;
            else if (st.kind == Step::Cut ? size > st.offset : size != st.offset)
                error = f->resize(st.offset);
        }
        if (error != 0) {
            *failed = name;
        } else if (last[st.file] == k) {
            f->startSync();
            if (undo)
                disk_step("renamed", name);
        }
    }
    for (size_t i = 0; i < files.size() && error == 0; ++i) {
        if (!files[i])
            continue;
        error = files[i]->sync();
        if (const int closed = files[i]->close(); error == 0)
            error = closed;
        if (error != 0)
            *failed = plan.files[int(i)];
    }
    return error;
}

// Whether the save of a session is still this process's own: its lock file is the one it held when the
// session began, and its commit record (once written, until it is removed) the one it wrote. See the
// top of this file and gdbownership.h.
OwnershipCheck ownsTheLock(const Session& s)
{
    return ownership_ofLock(s.gdb + u'/' + s.lockFile, s.lockIdentity);
}

OwnershipCheck ownsTheSave(const Session& s)
{
    const OwnershipCheck lock = ownsTheLock(s);
    if (!lock.own() || s.plan.isEmpty() || s.recordGone)
        return lock;
    return ownership_ofFile(s.folder + u'/' + QLatin1String(kCommitFile), s.recordIdentity);
}

// The error that ends the writing of a save whose ownership is not (or no longer) known as its own.
int refusalOf(const OwnershipCheck& c)
{
    return c.own() ? 0 : c.lost() ? ESTALE : c.error;
}

// Puts back what a failed save overwrote in a file and forces it onto the disk; a file the save made
// is removed (*removed). False when that cannot be done, or when the save is no longer (or not known to
// be) this process's own (*owner says which): what is in place may then be another program's.
bool restoreFile(Session& s, const QString& name, bool* removed, OwnershipCheck* owner)
{
    Undo& u = s.undo[name];
    if (!u.taken)
        return true;
    disk_step("restoring", name);
    if (disk_fault("restore", name) != 0)
        return false;
    const QString path = s.gdb + u'/' + name;
    if (!u.existed) {
        if (*owner = ownsTheSave(s); !owner->own())
            return false;
        const int e = diskRemove(path);
        if (e != 0 && e != ENOENT)
            return false;
        *removed = true;
        u = Undo();
        return true;
    }
    DiskFile f;
    if (f.open(path, false) != 0)
        return false;
    if (*owner = ownsTheSave(s); !owner->own())
        return false;
    bool ok = f.resize(u.size) == 0;
    for (const auto& [offset, bytes] : std::as_const(u.ranges))
        ok = ok && f.write(offset, bytes.constData(), bytes.size()) == 0;
    ok = ok && f.sync() == 0;
    ok = f.close() == 0 && ok;
    if (ok)
        u = Undo();
    return ok;
}

// Removes the files a save removes; then, where the save made or removed a file in the geodatabase
// folder, forces the folder onto the disk. 0 or the errno of that forcing.
int removeAndForceFolder(const QString& gdbRealPath, const QStringList& remove, bool made)
{
    bool changed = made;
    for (const QString& n : remove)
        changed = diskRemove(gdbRealPath + u'/' + n) == 0 || changed;
    return changed ? diskSyncFolder(gdbRealPath) : 0;
}

// Writes the changes of every file of the save, each step only while the save is still this process's
// own; 0 or the errno of the file that could not be written (*failed). *owner: what the last look found
// (the save no longer its own, or not known to be: nothing more was written).
int putAll(Session& s, QString* failed, OwnershipCheck* owner)
{
    bool made = false;
    *owner = OwnershipCheck();
    const int error = takeSteps(s.gdb, s.plan, &s.undo, &made, failed, [&] {
        *owner = ownsTheSave(s);
        return refusalOf(*owner);
    });
    s.madeFiles = s.madeFiles || made;
    if (!owner->own())
        *failed = owner->file;
    return error;
}

} // namespace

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

namespace {

// The table files the save would write that another program changed since this process read them
// (changedSinceRead) or since the session first wrote them.
QStringList changedByOthers(const Session& s, const QStringList& changedSinceRead)
{
    QStringList stems;
    for (auto it = s.files.constBegin(); it != s.files.constEnd(); ++it) {
        const QString stem = tableStem(it.key());
        const bool changed = (!stem.isEmpty() && changedSinceRead.contains(stem))
                          || !(WorkspaceImpl::stampOf(s.gdb + u'/' + it.key(), 40) == it->stamp);
        if (changed && !stems.contains(stem.isEmpty() ? it.key() : stem))
            stems << (stem.isEmpty() ? it.key() : stem);
    }
    return stems;
}

// Drops a session from the registry, its folder left as it is; returns the folder. The registry must
// be locked.
QString dropSession(Registry& reg, QHash<QString, Session>::iterator it)
{
    for (Overlay& o : it->files)
        o.close();
    if (it->folderFd >= 0)
        ::close(it->folderFd);
    const QString folder = it->folder;
    reg.sessions.erase(it);
    g_sessionCount.fetch_sub(1);
    changed();
    return folder;
}

// What the end of a session came to (endSession).
struct SessionEnd {
    // Not its own (lost, or not known): nothing was removed; the session is left to the caller.
    OwnershipCheck owner;
    QString left;         // what could not be removed ('' when nothing)
    int unforced = 0;     // the errno of a removal that could not be forced onto the disk
    int runNoteError = 0; // the note of the run could not be written: the record stays
};

// The end of a session, after the last step of its save (saved) or without one: where the geodatabase is
// still this process's (its lock; its session folder, held by its descriptor), the files a save removes
// go, and with the files it made they are forced onto the disk; the note of the run is written (note:
// what the tables hold now); then the session folder goes, in the order of removeSessionFolder. The
// registry must be locked. Where the lock is no longer its own (or cannot be read), nothing is removed
// and the session stays for the caller (end->owner). Where a removal could not be forced onto the disk,
// or the note of the run could not be written (the record then stays, so that the next open says what
// the tables hold), and keep is set, the session stays as a pending save: this process writes nothing
// more into the geodatabase (a record that a power cut brings back would be written over it), and
// discarding the session tries again.
void endSession(Registry& reg, const QString& gdbRealPath, bool saved, SessionEnd* end, bool keep = false,
                const QString& note = QString())
{
    const auto it = reg.sessions.find(gdbRealPath);
    Session& s = it.value();
    // The record's removal is forced onto the disk where there was one (a save with nothing to write
    // writes none).
    const bool recorded = saved && (!s.plan.isEmpty() || s.recordGone);
    end->owner = ownsTheLock(s);
    if (!end->owner.own())
        return;
    if (saved) {
        if (const int e = removeAndForceFolder(gdbRealPath, s.plan.remove, s.madeFiles); e != 0) {
            end->left = QStringLiteral("%1 (%2)").arg(gdbRealPath, reasonOf(e));
            dropSession(reg, it);
            return;
        }
        if (s.runNote) {
            if (const int e = runNote_write(gdbRealPath, s.lockFile, s.lockIdentity, note); e != 0 && !recorded) {
                // Nothing was saved: the note of the run is as true as before.
                trace(1,
                      QStringLiteral("The note of the run on %1 cannot be written (%2)").arg(gdbRealPath, reasonOf(e)));
            } else if (e != 0) {
                trace(1, QStringLiteral("The note of the run on %1 cannot be written (%2); the commit record stays")
                             .arg(gdbRealPath, reasonOf(e)));
                end->runNoteError = e;
                if (keep) {
                    s.pending = true;
                    changed();
                    notePending(s);
                } else {
                    dropSession(reg, it);
                }
                return;
            }
        }
    }
    DiskFolder folder;
    const int opened = openOwnFolder(s, &folder);
    if (opened != 0) {
        // Not there, or another folder in its place: nothing of it is this session's to remove.
        if (opened != ENOENT && opened != ESTALE)
            end->left = QStringLiteral("%1 (%2)").arg(s.folder, reasonOf(opened));
        dropSession(reg, it);
        return;
    }
    bool recordRemoved = false;
    end->left = removeSessionFolder(folder, recorded, &end->unforced, &recordRemoved);
    if (end->unforced != 0 && keep) {
        s.pending = true;
        s.recordGone = recordRemoved;
        changed();
        return;
    }
    dropSession(reg, it);
}

} // namespace

QString staging_folder(const QString& gdbRealPath)
{
    return gdbRealPath + u'/' + QLatin1String(kSessionFolder);
}

quint64 staging_generation()
{
    return g_generation.load();
}

void staging_noteWrittenOutside()
{
    changed();
}

Status staging_begin(const QString& gdbRealPath, const QString& note, const QString& lockFile,
                     const FileIdentity& lockIdentity, bool runNote)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    if (reg.sessions.contains(gdbRealPath))
        return Status::error(StatusCode::Failed, QStringLiteral("The workspace is already being edited"));
    // What the tables hold of the run, before anything of the session is there: should the process end
    // before the session is saved, the next open says so.
    if (runNote) {
        if (const int e = runNote_write(gdbRealPath, lockFile, lockIdentity, note))
            return ioFailure(QStringLiteral("Die Bearbeitung kann nicht beginnen: der Vermerk \"%1\", der sagt, was "
                                            "vom Import gespeichert ist, kann nicht geschrieben werden")
                                 .arg(gdbRealPath + u'/' + runNote_fileName(lockFile)),
                             e);
    }
    const QString folder = staging_folder(gdbRealPath);
    if (const int e = diskMakeFolder(folder))
        return ioFailure(QStringLiteral("Der Ordner \"%1\" für die Bearbeitung kann nicht angelegt werden").arg(folder),
                         e);
    DiskFolder made;
    DiskFile marker;
    const QByteArray text = note.toUtf8();
    int error = made.open(folder);
    if (error == 0)
        error = marker.create(folder + u'/' + QLatin1String(kMarkerFile), made.fd());
    if (error == 0)
        error = marker.write(0, text.constData(), text.size());
    if (const int closed = marker.close(); error == 0)
        error = closed;
    if (error != 0) {
        if (made.isOpen())
            removeSessionFolder(made, false);
        return ioFailure(QStringLiteral("Die Bearbeitung kann im Ordner \"%1\" nicht beginnen").arg(folder), error);
    }
    Session s;
    s.gdb = gdbRealPath;
    s.folder = folder;
    s.folderDevice = made.device();
    s.folderInode = made.inode();
    s.folderFd = ::fcntl(made.fd(), F_DUPFD_CLOEXEC, 0);
    s.lockFile = lockFile;
    s.lockIdentity = lockIdentity;
    s.runNote = runNote;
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
    for (auto f = it->files.constBegin(); f != it->files.constEnd(); ++f)
        addTableOf(stems, f.key());
    return stems;
}

qint64 staging_bytes(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    qint64 bytes = 0;
    const auto it = reg.sessions.constFind(gdbRealPath);
    if (it != reg.sessions.constEnd())
        for (const Overlay& o : it->files)
            for (const auto& [offset, extent] : o.extents)
                bytes += extent.size();
    return bytes;
}

StagingState staging_state(const QString& path)
{
    if (g_sessionCount.load() == 0)
        return StagingState::Outside;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    const Session* s = sessionOf(reg, path, &name);
    if (!s)
        return StagingState::Outside;
    if (s->files.contains(name))
        return StagingState::Written;
    return s->removed.contains(name) ? StagingState::Missing : StagingState::InPlace;
}

namespace {

// What the session wrote to a file; null when no session has written it. The registry must be locked.
const Overlay* overlayOf(Registry& reg, const QString& path)
{
    QString name;
    const Session* s = sessionOf(reg, path, &name);
    if (!s)
        return nullptr;
    const auto it = s->files.constFind(name);
    return it == s->files.constEnd() ? nullptr : &it.value();
}

} // namespace

qint64 staging_size(const QString& path)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const Overlay* o = overlayOf(reg, path);
    return o ? o->size : -1;
}

qint64 staging_read(const QString& path, qint64 pos, void* buffer, qint64 bytes)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const Overlay* o = overlayOf(reg, path);
    if (!o) {
        errno = ENOENT;
        return -1;
    }
    const qint64 n = std::max<qint64>(0, std::min(bytes, o->size - pos));
    if (n > 0 && !o->read(pos, static_cast<char*>(buffer), n))
        return -1;
    return n;
}

bool staging_write(const QString& path, qint64 pos, const void* data, qint64 bytes)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = writingSession(reg, path, &name);
    Overlay* o = s ? overlayForWrite(*s, path, name) : nullptr;
    if (!o)
        return false;
    if (bytes > 0)
        o->write(pos, static_cast<const char*>(data), bytes);
    return true;
}

bool staging_truncate(const QString& path, qint64 size)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = writingSession(reg, path, &name);
    Overlay* o = s ? overlayForWrite(*s, path, name) : nullptr;
    if (!o)
        return false;
    o->truncate(size);
    return true;
}

bool staging_make(const QString& path)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = writingSession(reg, path, &name);
    if (!s)
        return false;
    const auto it = s->files.find(name);
    if (it == s->files.end())
        return stage(*s, path, name, true) != nullptr;
    it->makeEmpty();
    changed();
    return true;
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
    if (s->pending) {
        errno = EROFS;
        return -1;
    }
    const auto it = s->files.find(name);
    const bool live = pathExists(path);
    if (it == s->files.end() && (!live || s->removed.contains(name))) {
        errno = ENOENT;
        return -1;
    }
    if (it != s->files.end()) {
        it->close();
        s->files.erase(it);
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
    if (s != t || s->pending) {
        errno = s != t ? EXDEV : EROFS;
        return -1;
    }
    // The file's content as the session sees it becomes that of the new name, made anew (GDAL renames
    // files only when it rewrites a table, which writes the whole file anyway).
    QByteArray content;
    const auto source = s->files.constFind(fromName);
    if (source != s->files.constEnd()) {
        content.resize(source->size);
        if (!source->read(0, content.data(), content.size()))
            return -1;
    } else {
        if (s->removed.contains(fromName) || !pathExists(from)) {
            errno = ENOENT;
            return -1;
        }
        // Read whole or not at all: a read error after the first byte refuses the rename.
        const PlatformFileRead read = platform_readWholeFile(from);
        if (!read.whole()) {
            trace(1, QStringLiteral("%1 cannot be renamed in the edit session: %2")
                         .arg(from, platform_readFailureText(from, read)));
            errno = read.error != 0 ? read.error : EIO;
            return -1;
        }
        content = read.bytes;
    }
    if (s->ioError != 0) {
        errno = s->ioError;
        return -1;
    }
    auto target = s->files.find(toName);
    Overlay* o = target != s->files.end() ? &target.value() : stage(*s, to, toName, true);
    if (!o)
        return -1;
    o->makeEmpty();
    if (!content.isEmpty())
        o->write(0, content.constData(), content.size());
    if (auto old = s->files.find(fromName); old != s->files.end()) {
        old->close();
        s->files.erase(old);
    }
    if (pathExists(from))
        s->removed.insert(fromName);
    changed();
    return 0;
}

int staging_syncFolder(const QString& folder)
{
    return diskSyncFolder(folder);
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
    for (auto f = it->files.constBegin(); f != it->files.constEnd(); ++f)
        if (!r.contains(f.key()))
            r << f.key();
    *names = r;
    return true;
}

namespace {

// The end of a session that is no longer this process's own before its save was recorded: another
// program dropped it (this process's lock file is no longer the one it made). Nothing more is written,
// the session is dropped (its folder, which is the other program's now, left as it is), and the user is
// told.
Status takenOver(Registry& reg, QHash<QString, Session>::iterator it)
{
    const QString gdb = it->gdb;
    const QString lockFile = it->lockFile;
    dropSession(reg, it);
    const QString message =
        QStringLiteral("Ein anderes Programm hat diese Bearbeitung der Geodatabase \"%1\" inzwischen verworfen: die "
                       "Sperrdatei \"%2\" dieses Programms ist nicht mehr die, die es angelegt hat. Dieses Programm "
                       "schreibt daher nichts mehr in die Geodatabase; ihre Tabellen sind so, wie jenes Programm sie "
                       "gespeichert hat.")
            .arg(gdb, lockFile);
    trace(1, message);
    return Status::error(StatusCode::Locked, message);
}

// A save taken over once its commit record was in place (whole, and on the disk or left to the next open
// to force): whoever opens the geodatabase next completes it from its record, as the program does with
// every whole record, so it is saved. written: this process had written every file of it; else another
// program completes it (or completed it). Nothing more is written, the session is dropped where it is
// still there (its folder left alone), and the user is told that the save counts as saved.
Status savedByAnother(const QString& gdb, const QString& lockFile, bool written)
{
    const QString message =
        written ? QStringLiteral("Die Bearbeitung ist gespeichert. Danach hat ein anderes Programm die Geodatabase "
                                 "\"%1\" übernommen: die Sperrdatei \"%2\" dieses Programms ist nicht mehr die, die "
                                 "es angelegt hat. Dieses Programm schreibt daher nichts mehr in die Geodatabase.")
                      .arg(gdb, lockFile)
                : QStringLiteral("Die Bearbeitung ist gespeichert, aber ein anderes Programm hat die Geodatabase "
                                 "\"%1\" übernommen, während dieses Programm das Speichern in ihre Tabellen schrieb: "
                                 "die Sperrdatei \"%2\" dieses Programms oder die Aufzeichnung seines Speicherns ist "
                                 "nicht mehr die, die es angelegt hat. Die Aufzeichnung war ganz geschrieben; jenes "
                                 "Programm hat das Speichern aus ihr vervollständigt, oder das nächste Öffnen der "
                                 "Geodatabase vervollständigt es. Dieses Programm schreibt daher nichts mehr in die "
                                 "Geodatabase.")
                      .arg(gdb, lockFile);
    trace(1, message);
    return Status::error(StatusCode::SavedByAnother, message);
}

Status savedByAnother(Registry& reg, QHash<QString, Session>::iterator it, bool written)
{
    const QString gdb = it->gdb;
    const QString lockFile = it->lockFile;
    dropSession(reg, it);
    return savedByAnother(gdb, lockFile, written);
}

// Why this process cannot tell whether the geodatabase is still its own (its lock file or its commit
// record cannot be read now), for a message.
QString ownershipUnknown(const OwnershipCheck& c)
{
    return QStringLiteral("ob die Datei \"%1\" noch die dieses Programms ist, lässt sich nicht lesen (%2)")
        .arg(c.file, reasonOf(c.error));
}

// A save whose commit record is in its place but could not be forced onto the disk (error): nothing of
// it is in the tables, and none of it may be written before its record is on the disk. It is saved as
// far as this process can tell: the next open completes it (its close does, where it can force the
// record then); until then the process writes nothing more into the geodatabase.
Status leaveToTheNextOpen(Session& s, int error)
{
    s.pending = true;
    s.recordUnforced = true;
    changed();
    notePending(s);
    const QString message =
        QStringLiteral("Die Bearbeitung ist gespeichert, aber noch nicht in die Geodatabase \"%1\" übertragen: Ihre "
                       "Aufzeichnung im Ordner \"%2\" kann nicht auf den Datenträger gebracht werden (%3). Das "
                       "nächste Öffnen der Geodatabase vervollständigt das Speichern; bis dahin kann sie nur gelesen "
                       "werden.")
            .arg(s.gdb, s.folder, reasonOf(error));
    trace(1, message);
    return Status::error(StatusCode::SavedPending, message);
}

// A save with its record in place that cannot be written to its end now (what: why): left pending for
// the close or the next open, which complete it.
Status leavePending(Session& s, const QString& what, int error)
{
    s.pending = true;
    changed();
    notePending(s);
    const QString message =
        QStringLiteral("Die Bearbeitung ist gespeichert, aber noch nicht ganz in die Geodatabase \"%1\" übertragen: "
                       "%2. Das nächste Öffnen der Geodatabase vervollständigt das Speichern%3; bis dahin kann sie "
                       "nur gelesen werden.")
            .arg(s.gdb, what, onceItCan(error));
    trace(1, message);
    return Status::error(StatusCode::SavedPending, message);
}

// The end of a save whose files are all written: the session ends (endSession) and what it came to is
// told. The registry must be locked.
Status endSave(Registry& reg, QHash<QString, Session>::iterator it, const QString& note, QString* warning)
{
    const QString gdbRealPath = it->gdb;
    const QString lockFile = it->lockFile;
    const FileIdentity lockIdentity = it->lockIdentity;
    SessionEnd end;
    endSession(reg, gdbRealPath, true, &end, true, note);
    if (end.owner.lost())
        return savedByAnother(reg, it, true);
    if (!end.owner.own())
        return leavePending(*it, ownershipUnknown(end.owner), end.owner.error);
    if (end.runNoteError != 0) {
        const QString message =
            QStringLiteral("Die Bearbeitung ist gespeichert, aber der Vermerk \"%1\", der sagt, was vom Import "
                           "gespeichert ist, kann nicht geschrieben werden (%2). Damit das nächste Öffnen sagt, was "
                           "die Tabellen enthalten, bleibt die Aufzeichnung des Speicherns im Ordner \"%3\", und die "
                           "Geodatabase \"%4\" kann bis zu ihrem nächsten Öffnen nur gelesen werden.")
                .arg(runNote_fileName(lockFile), reasonOf(end.runNoteError), staging_folder(gdbRealPath), gdbRealPath);
        trace(1, message);
        return Status::error(StatusCode::SavedPending, message);
    }
    if (end.unforced != 0) {
        const QString message =
            QStringLiteral(
                "Die Bearbeitung ist gespeichert, aber das Entfernen ihrer Aufzeichnung aus dem Ordner \"%1\" "
                "kann nicht auf den Datenträger gebracht werden (%2). Damit ein Stromausfall diese Aufzeichnung "
                "nicht zurückbringt und das nächste Öffnen sie über spätere Speicherungen schreibt, kann die "
                "Geodatabase \"%3\" bis zu ihrem nächsten Öffnen nur gelesen werden.")
                .arg(staging_folder(gdbRealPath), reasonOf(end.unforced), gdbRealPath);
        trace(1, message);
        return Status::error(StatusCode::SavedPending, message);
    }
    // After the last step of the save, as before each one: a program that took the geodatabase over
    // meanwhile has its own view of the tables, which this process must not take for its own.
    if (const OwnershipCheck after = ownership_ofLock(gdbRealPath + u'/' + lockFile, lockIdentity); after.lost())
        return savedByAnother(gdbRealPath, lockFile, true);
    if (!end.left.isEmpty() && warning)
        *warning = QStringLiteral(
                       "Die Bearbeitung ist gespeichert, aber ihr Ordner \"%1\" kann nicht entfernt werden "
                       "(%2); das nächste Öffnen der Geodatabase entfernt ihn, bis dahin kann sie nur gelesen werden.")
                       .arg(staging_folder(gdbRealPath), end.left);
    disk_step("saved");
    return Status::success();
}

} // namespace

Status staging_commit(const QString& gdbRealPath, const QString& note, const QStringList& changedSinceRead,
                      const QString& lockFile, QString* warning, const std::function<Status()>& othersWrite)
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
    disk_step("saving");
    // A session whose lock another program took away (removed) meanwhile is no longer this process's
    // to save: that program may have dropped it and written saves of its own.
    if (lockFile != s.lockFile)
        return takenOver(reg, it);
    if (const OwnershipCheck before = ownsTheLock(s); !before.own()) {
        if (before.lost())
            return takenOver(reg, it);
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Die Bearbeitung wurde nicht gespeichert: %1. Sie bleibt offen und kann "
                                            "später gespeichert oder verworfen werden.")
                                 .arg(ownershipUnknown(before)));
    }
    if (othersWrite) {
        if (Status others = othersWrite(); !others.ok())
            return others;
    }
    if (s.ioError != 0)
        return ioFailure(QStringLiteral("Die Bearbeitung kann nicht gespeichert werden, weil eine Datei der Tabelle nicht "
                                        "ganz geschrieben werden konnte (%1)")
                             .arg(s.ioErrorFile),
                         s.ioError);
    // Writing the session's changes would drop what another program wrote into the files meanwhile.
    if (const QStringList others = changedByOthers(s, changedSinceRead); !others.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral(
                                 "Die Bearbeitung wurde nicht gespeichert, weil ein anderes Programm die Tabelle "
                                 "%1 während der Bearbeitung geändert hat; was das andere Programm geschrieben "
                                 "hat, bleibt erhalten.")
                                 .arg(tableNamesOf(gdbRealPath, others)));

    s.plan = planOf(s);
    s.note = note;
    s.undo.clear();
    s.madeFiles = false;
    s.recordIdentity = FileIdentity();
    QString file;
    int recordUnforced = 0;
    const QString record = s.folder + u'/' + QLatin1String(kCommitFile);
    const int written = s.plan.isEmpty() ? 0 : writeRecord(s, note, &file, &recordUnforced);
    if (written == 0 || recordUnforced != 0)
        s.recordIdentity = file_identityOf(record);
    if (const int e = written) {
        if (recordUnforced != 0)
            return leaveToTheNextOpen(s, recordUnforced);
        // A full disk spoils the session (what is kept in it cannot be saved); any other reason leaves
        // it as it was, to be saved again later.
        if (isDiskFull(e))
            noteError(s, e, file.isEmpty() ? QLatin1String(kCommitFile) : file);
        return ioFailure(QStringLiteral("Die Bearbeitung wurde nicht gespeichert; der Ordner \"%1\" kann nicht "
                                        "beschrieben werden")
                             .arg(s.folder),
                         e);
    }
    disk_step("committing");
    QString failed;
    OwnershipCheck owner;
    const int error = putAll(s, &failed, &owner);
    if (owner.lost())
        return savedByAnother(reg, it, false);
    if (error != 0) {
        // Once the commit record is there the save ends in one of two states: not saved (every file
        // back as it was, then the record removed) or saved (every file written); never a mix. What
        // was put back is on the disk before the record goes, and the record's removal before the save
        // is reported not saved: a power cut must not bring back a save the caller was told is not.
        // Nothing is put back where the save is not known to be this process's own any more.
        bool back = owner.own();
        bool removed = false;
        for (auto n = s.plan.files.crbegin(); back && n != s.plan.files.crend(); ++n)
            back = restoreFile(s, *n, &removed, &owner);
        if (owner.lost())
            return savedByAnother(reg, it, false);
        if (back && removed)
            back = diskSyncFolder(s.gdb) == 0;
        DiskFolder folder;
        if (back && openOwnFolder(s, &folder) == 0 && folder.remove(QLatin1String(kCommitFile)) == 0) {
            const auto notSaved = [&] {
                trace(1, QStringLiteral("Save of %1 undone: %2 could not be written (%3)")
                             .arg(gdbRealPath, failed, reasonOf(error)));
                if (isDiskFull(error))
                    noteError(s, error, failed);
                return ioFailure(QStringLiteral(
                                     "Die Bearbeitung wurde nicht gespeichert; die Datei %1 der Geodatabase \"%2\" "
                                     "kann nicht geschrieben werden, die Tabellen sind wie zuletzt gespeichert")
                                     .arg(failed, gdbRealPath),
                                 error);
            };
            const int unforced = folder.sync();
            if (unforced == 0)
                return notSaved();
            // The record may come back after a power cut, and the next open would then write the save
            // that the caller was told is not saved: the save is written to the end instead, under its
            // record written anew, so that it is saved whatever the disk keeps.
            trace(1, QStringLiteral("The removal of the commit record in %1 could not be forced onto the disk (%2); "
                                    "the save is written to its end instead")
                         .arg(s.folder, reasonOf(unforced)));
            QString ignored;
            int rewrittenUnforced = 0;
            const int rewritten = writeRecord(s, note, &ignored, &rewrittenUnforced);
            if (rewritten == 0 || rewrittenUnforced != 0)
                s.recordIdentity = file_identityOf(record);
            if (const int e = rewritten) {
                if (rewrittenUnforced != 0)
                    return leaveToTheNextOpen(s, rewrittenUnforced);
                trace(1, QStringLiteral("The commit record of %1 cannot be written again: %2")
                             .arg(gdbRealPath, reasonOf(e)));
                return notSaved();
            }
        }
        QString still;
        int again = refusalOf(owner);
        if (again == 0)
            again = putAll(s, &still, &owner);
        if (owner.lost())
            return savedByAnother(reg, it, false);
        if (!owner.own())
            return leavePending(s, ownershipUnknown(owner), owner.error);
        if (again != 0)
            return leavePending(s, QStringLiteral("%1 kann nicht geschrieben werden (%2)").arg(still, reasonOf(again)),
                                again);
    }
    // Every file of the save is written and on the disk.
    disk_step("written");
    return endSave(reg, it, note, warning);
}

Status staging_discard(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.find(gdbRealPath);
    if (it == reg.sessions.end())
        return Status::success();
    if (it->pending) {
        // A save that could not write every file: finished now, or by the next open. Its commit record
        // never goes while changes of it are in place, and no file is written before the record is on
        // the disk. Each step is written only while the save is still this process's own, and the
        // folder removed only while the lock is: another program may have completed the save meanwhile
        // and written saves of its own.
        QString failed;
        int error = 0;
        if (it->recordUnforced && (error = forceRecord(it->folder, gdbRealPath)) != 0)
            failed = it->folder;
        it->recordUnforced = error != 0;
        OwnershipCheck owner;
        if (error == 0 && !it->recordGone)
            error = putAll(*it, &failed, &owner);
        if (owner.lost())
            return savedByAnother(reg, it, false);
        if (error != 0) {
            const QString folder = dropSession(reg, it);
            return Status::error(
                StatusCode::SavedPending,
                QStringLiteral("Das Speichern der Geodatabase \"%1\" ist noch nicht vollständig: %2. Der "
                               "Ordner \"%3\" bleibt; das nächste Öffnen der Geodatabase vervollständigt das "
                               "Speichern%4.")
                    .arg(gdbRealPath,
                         owner.own()
                             ? QStringLiteral("%1 kann nicht geschrieben werden (%2)").arg(failed, reasonOf(error))
                             : ownershipUnknown(owner),
                         folder, onceItCan(error)));
        }
        const QString note = it->note;
        const QString lockFile = it->lockFile;
        SessionEnd end;
        endSession(reg, gdbRealPath, true, &end, false, note);
        if (end.owner.lost())
            return savedByAnother(reg, it, true);
        if (!end.owner.own()) {
            const QString folder = dropSession(reg, it);
            return Status::error(StatusCode::SavedPending,
                                 QStringLiteral("Das Speichern der Geodatabase \"%1\" ist geschrieben, aber %2. Der "
                                                "Ordner \"%3\" bleibt; das nächste Öffnen der Geodatabase "
                                                "vervollständigt das Speichern.")
                                     .arg(gdbRealPath, ownershipUnknown(end.owner), folder));
        }
        if (!end.left.isEmpty())
            trace(1, QStringLiteral("The folder of the saved edit session of %1 stays behind: %2")
                         .arg(gdbRealPath, end.left));
        if (end.runNoteError != 0)
            return Status::error(
                StatusCode::SavedPending,
                QStringLiteral("Das Speichern der Geodatabase \"%1\" ist vollständig, aber der Vermerk \"%2\", der "
                               "sagt, was vom Import gespeichert ist, kann nicht geschrieben werden (%3). Damit das "
                               "nächste Öffnen sagt, was die Tabellen enthalten, bleibt die Aufzeichnung des "
                               "Speicherns im Ordner \"%4\".")
                    .arg(gdbRealPath, runNote_fileName(lockFile), reasonOf(end.runNoteError),
                         staging_folder(gdbRealPath)));
        if (end.unforced != 0)
            return Status::error(StatusCode::SavedPending,
                                 QStringLiteral("Das Speichern der Geodatabase \"%1\" ist vollständig, aber das "
                                                "Entfernen seiner Aufzeichnung aus dem Ordner \"%2\" kann nicht auf "
                                                "den Datenträger gebracht werden (%3).")
                                     .arg(gdbRealPath, staging_folder(gdbRealPath), reasonOf(end.unforced)));
        return Status::success();
    }
    const QString folder = it->folder;
    SessionEnd end;
    endSession(reg, gdbRealPath, false, &end);
    if (end.owner.lost())
        return takenOver(reg, it);
    if (!end.owner.own()) {
        dropSession(reg, it);
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Die verworfene Bearbeitung hinterlässt den Ordner \"%1\": %2; die "
                                            "Tabellen sind davon nicht betroffen, das nächste Öffnen der Geodatabase "
                                            "entfernt ihn.")
                                 .arg(folder, ownershipUnknown(end.owner)));
    }
    if (!end.left.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral(
                                 "Die verworfene Bearbeitung hinterlässt im Ordner \"%1\" Dateien, die nicht "
                                 "entfernt werden können (%2); die Tabellen sind davon nicht betroffen, das "
                                 "nächste Öffnen der Geodatabase entfernt sie.")
                                 .arg(folder, end.left));
    return Status::success();
}

// --- reads and writes at an offset ---------------------------------------------------------------

qint64 preadAll(int fd, char* out, qint64 bytes, qint64 pos)
{
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd, out + done, size_t(bytes - done), off_t(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int pwriteAll(int fd, const char* data, qint64 bytes, qint64 pos)
{
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(bytes - done), off_t(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

// --- SessionFile ---------------------------------------------------------------------------------

FileInPlace::~FileInPlace()
{
    close();
}

bool FileInPlace::open(bool forWriting)
{
    if (fd >= 0 && (writable || !forWriting))
        return true;
    const int opened = ::open(disk_native(path).constData(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (opened < 0)
        return false;
    close();
    fd = opened;
    writable = forWriting;
    return true;
}

void FileInPlace::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

SessionFile::SessionFile(const QString& path) : m_path(path), m_file(path) { }

bool SessionFile::exists() const
{
    switch (staging_state(m_path)) {
    case StagingState::Written:
        return true;
    case StagingState::Missing:
        return false;
    default:
        return pathExists(m_path);
    }
}

qint64 SessionFile::size() const
{
    if (staging_state(m_path) == StagingState::Written)
        return staging_size(m_path);
    struct stat st;
    return ::stat(disk_native(m_path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

QByteArray SessionFile::read(qint64 pos, qint64 bytes) const
{
    QByteArray b(bytes, Qt::Uninitialized);
    qint64 n = -1;
    const StagingState state = staging_state(m_path);
    if (state == StagingState::Written)
        n = staging_read(m_path, pos, b.data(), bytes);
    else if (state != StagingState::Missing && m_file.open(false))
        n = preadAll(m_file.fd, b.data(), bytes, pos);
    if (n < 0)
        return QByteArray();
    b.resize(n);
    return b;
}

bool SessionFile::write(qint64 pos, const QByteArray& bytes)
{
    const StagingState state = staging_state(m_path);
    if (state != StagingState::Outside)
        return state != StagingState::Missing && staging_write(m_path, pos, bytes.constData(), bytes.size());
    if (!m_file.open(true) || pwriteAll(m_file.fd, bytes.constData(), bytes.size(), pos) != 0)
        return false;
    staging_noteWrittenOutside();
    return true;
}

// --- what a process left behind ------------------------------------------------------------------

bool staging_isSessionFolder(const QString& folder)
{
    const QDir dir(folder);
    for (const char* f : {kMarkerFile, kCommitFile, kFilesFile})
        if (QFileInfo::exists(folder + u'/' + QLatin1String(f)))
            return true;
    return !dir.entryList({QStringLiteral("*") + QLatin1String(kStagedSuffix)}, QDir::Files | QDir::Hidden | QDir::System)
                .isEmpty();
}

namespace {

// Completes the save of a session of the earliest form (whole copies renamed into place).
Status recoverCopies(const QString& gdbRealPath, const QString& folder, const QByteArray& bytes, LeftSession* left)
{
    const qsizetype noteAt = bytes.indexOf("\nnote\n");
    const auto damaged = [&] {
        left->damage = QStringLiteral("sie ist nicht lesbar");
        return Status::error(StatusCode::Failed, QStringLiteral("Unreadable commit record in %1").arg(folder));
    };
    if (noteAt < 0)
        return damaged();
    const QList<QByteArray> lines = bytes.left(noteAt).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        const QString name = QString::fromUtf8(l.mid(l.indexOf(' ') + 1));
        if (!isSessionFileName(name) || !(l.startsWith("put ") || l.startsWith("remove ")))
            return damaged();
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        const QString name = QString::fromUtf8(l.mid(l.indexOf(' ') + 1));
        if (l.startsWith("remove ")) {
            ::unlink(disk_native(gdbRealPath + u'/' + name).constData());
            continue;
        }
        const QString copy = folder + u'/' + name + QLatin1String(kStagedSuffix);
        if (QFileInfo::exists(copy)
            && ::rename(disk_native(copy).constData(), disk_native(gdbRealPath + u'/' + name).constData()) != 0) {
            left->failedFile = name;
            left->failedError = errno;
            return Status::error(StatusCode::Failed, QStringLiteral("%1 cannot be put in place").arg(name));
        }
        addTableOf(left->tables, name);
    }
    left->note = readRecordHead(bytes).note;
    return Status::success();
}

// Reads a file of a session folder (the commit record, the marker, the list of files, the hint of a
// pending save) from its beginning, at most limit bytes: 0, ENOENT when there is none, or the errno of
// what keeps it from being read. The one opener of these files: it follows no link, reads regular files
// only and never waits (a FIFO in a file's place is refused at once, as anything else that is no
// regular file is). *st (when given) gets the file's status.
int readSessionFile(const QString& path, qint64 limit, QByteArray* bytes, struct stat* st = nullptr)
{
    bytes->clear();
    SafeFile f(path, SafeFileMode::Read);
    if (!f)
        return f.error();
    if (st && ::fstat(f.handle(), st) != 0)
        return errno;
    return f.readUpTo(limit, bytes) ? 0 : f.error();
}

} // namespace

QString record_readErrorText(int error)
{
    switch (error) {
    case ELOOP:
        return QStringLiteral("an ihrer Stelle steht eine symbolische Verknüpfung");
    case EISDIR:
        return QStringLiteral("an ihrer Stelle steht ein Ordner");
    case EINVAL:
        return QStringLiteral("an ihrer Stelle steht keine gewöhnliche Datei");
    case EFBIG:
        return QStringLiteral("sie ist größer als der Arbeitsspeicher dieses Computers");
    default:
        return platform_errnoText(error);
    }
}

namespace {

// How much of the beginning of a commit record (or of a list of files) is read for its head alone: its
// note, for a folder that cannot be written.
constexpr qint64 kRecordHeadBytes = 1 << 24;
// How much of a commit record that is not whole is read: its readable part, for the message that says
// what the tables' files show of it.
constexpr qint64 kRecordBeginningBytes = qint64(1) << 26;

// The largest commit record this computer can complete: a record holds what its session kept in the
// memory of its process, and the next open reads it into memory to write it, so one larger than this
// computer's memory cannot be completed here (on a computer with more memory it can).
qint64 largestReadableRecord()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : std::numeric_limits<qint64>::max();
}

// Whether the closing line of a record of the current form of size bytes, among the last bytes of it
// (tail), states the record's length before it: "check <length> <sha1>", the length being where the
// line begins less the line end before it. Only then can the record be whole.
bool closingLineFits(const QByteArray& tail, qint64 size)
{
    if (tail.size() < 2 || !tail.endsWith('\n'))
        return false;
    const qsizetype begin = tail.lastIndexOf('\n', tail.size() - 2) + 1;
    if (begin == 0)
        return false;
    const QList<QByteArray> check = tail.mid(begin, tail.size() - 1 - begin).split(' ');
    bool ok = false;
    const qint64 length = check.size() == 3 && check[0] == "check" ? check[1].toLongLong(&ok) : -1;
    return ok && length == size - (tail.size() - begin) - 1;
}

// Reads the commit record of a session folder: 0, ENOENT when there is none, or the errno of what keeps
// it from being read (something else in its place, no permission, a failing disk, too many open files,
// a record larger than this computer can complete: EFBIG, memory that cannot be had: ENOMEM). The read
// is bounded by what the record says of itself: of one whose first line is of no form known, and of one
// of the current form whose closing line does not state its size (it is not whole), only the beginning
// is read (*whole false), for the message; any other is read whole (*whole), within what this computer
// can complete.
int readRecordFile(const QString& folder, QByteArray* bytes, bool* whole)
{
    bytes->clear();
    *whole = false;
    if (const int e = disk_fault("read", QLatin1String(kCommitFile)))
        return e;
    SafeFile f(folder + u'/' + QLatin1String(kCommitFile), SafeFileMode::Read);
    struct stat st;
    if (!f)
        return f.error();
    if (::fstat(f.handle(), &st) != 0)
        return errno;
    const qint64 size = st.st_size;
    // Its first line, and its last bytes, which hold the whole closing line (at most 6 + 19 + 1 + 40 + 1
    // bytes) of a record of the current form.
    QByteArray first(qsizetype(std::min<qint64>(size, qint64(std::strlen(kRecordHead)))), Qt::Uninitialized);
    QByteArray tail(qsizetype(std::min<qint64>(size, 80)), Qt::Uninitialized);
    for (auto [part, at] : {std::pair{&first, qint64(0)}, std::pair{&tail, size - tail.size()}}) {
        const qint64 n = preadAll(f.handle(), part->data(), part->size(), at);
        if (n < 0)
            return errno;
        part->resize(qsizetype(n));
    }
    const bool known = first == kRecordHead || first == kRecordHead2 || first == kRecordHead1;
    if (!known || (first == kRecordHead && !closingLineFits(tail, size)))
        return f.readUpTo(kRecordBeginningBytes, bytes) ? 0 : f.error();
    if (size > largestReadableRecord())
        return EFBIG;
    if (!f.readUpTo(size, bytes))
        return f.error();
    *whole = true;
    return 0;
}

// What the files of the tables that a damaged record of the current form names show of its save, for
// the message of the open: checked, not derived. The readable part of the record (its file lines, and
// its steps up to the first that cannot be read) gives the header the save writes into the row file
// and the offset file of each table; the files in place are compared with them, and a row file longer
// than its header states holds rows that the save appended and its header does not count yet. Only
// the files of the geodatabase folder that the record names are read; nothing is written.
void checkDamagedSave(const QString& gdbRealPath, const QByteArray& bytes, LeftSession* left)
{
    Record r;
    const RecordHead h = readRecordHead(bytes);
    r.plan.files = h.files;
    qsizetype at = h.dataAt;
    bool ok = false;
    const qint64 count = h.opening.startsWith("steps ") ? h.opening.mid(6).toLongLong(&ok) : 0;
    if (ok && count > 0)
        readSteps(bytes, &at, bytes.size(), count, &r.plan);
    // The writes of the save into the headers of the files (the fields GDAL changed in them).
    QHash<int, QList<Step>> headWrites;
    for (const Step& st : std::as_const(r.plan.steps))
        if (st.kind == Step::Write && st.offset < kRowFileHeader)
            headWrites[st.file].append(st);
    QStringList stems;
    for (const QString& name : std::as_const(r.plan.files))
        addTableOf(stems, name);
    for (const QString& stem : std::as_const(stems)) {
        bool newHead = false; // a main file carries the header the save writes
        bool oldHead = false; // one carries another header
        bool longer = false;  // the row file is longer than its header states
        bool known = false;   // the record tells the header of a main file
        for (const bool rows : {true, false}) {
            const QString name = stem + QLatin1String(rows ? ".gdbtable" : ".gdbtablx");
            const qint64 headSize = rows ? kRowFileHeader : kOffsetFileHeader;
            QFile f(gdbRealPath + u'/' + name);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray head = f.read(headSize);
            bool wanted = false;
            bool same = true;
            for (const Step& w : headWrites.value(int(r.plan.files.indexOf(name)))) {
                if (w.offset >= headSize)
                    continue;
                const qint64 n = std::min(w.length, headSize - w.offset);
                wanted = true;
                same = same && head.mid(w.offset, n) == QByteArrayView(w.data, n);
            }
            known = known || wanted;
            newHead = newHead || (wanted && same);
            oldHead = oldHead || (wanted && !same);
            if (rows && head.size() == kRowFileHeader)
                longer = qint64(qFromLittleEndian<quint64>(head.constData() + 24)) < f.size();
        }
        if (newHead && !oldHead && !longer)
            left->tablesWithSave << stem;
        else if (newHead || longer)
            left->tablesWithPartOfSave << stem;
        else if (known)
            left->tablesWithoutSave << stem;
        else
            left->tablesUnchecked << stem;
    }
}

// The lock file a commit record names as the lock of its save ('' when it names none).
QString savedLockOf(const QByteArray& bytes)
{
    SaveOwner owner;
    staging_parseSaveOwner(bytes.left(qsizetype(std::strlen(kRecordHead)) + 1024), &owner);
    return owner.lockFile;
}

// Writes the files a save writes anew before it is completed by another program than the one that wrote
// it: each is copied under another name (".<name>.renew"), forced onto the disk and renamed over itself,
// with its permissions and group, and the folder is forced at the end. A write of that program that is
// still under way (a write that hangs on a share, its program taken for ended by the user as a message
// advised) then lands in a file that the geodatabase no longer holds, never over the completion or a
// later save. A file the save makes, and is not there yet, is nothing to copy. 0 or the errno (*failed:
// the file); a copy cut short is removed by the next one.
int renewFiles(const QString& gdbRealPath, const QStringList& files, QString* failed)
{
    bool renewed = false;
    for (const QString& name : files) {
        const QString path = gdbRealPath + u'/' + name;
        const QString temp = gdbRealPath + u'/' + u'.' + name + QStringLiteral(".renew");
        *failed = name;
        const int in = ::open(disk_native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0 && errno == ENOENT)
            continue;
        if (in < 0)
            return errno;
        struct stat st;
        const int statError = ::fstat(in, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
        if (statError != 0) {
            ::close(in);
            return statError;
        }
        int error = diskRemove(temp);
        DiskFile out;
        if (error == 0 || error == ENOENT)
            error = out.create(temp);
        if (error == 0 && ::fchmod(out.fd(), st.st_mode & 07777) != 0)
            error = errno;
        if (error == 0 && ::fchown(out.fd(), uid_t(-1), st.st_gid) != 0)
            trace(2, QStringLiteral("%1 keeps the group of this process: %2").arg(temp, reasonOf(errno)));
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (qint64 at = 0; error == 0;) {
            const qint64 n = preadAll(in, buffer.data(), buffer.size(), at);
            if (n < 0)
                error = errno;
            else if (n == 0)
                break;
            else
                error = out.write(at, buffer.constData(), n);
            at += std::max<qint64>(n, 0);
        }
        ::close(in);
        if (error == 0)
            error = out.sync();
        if (const int closed = out.close(); error == 0)
            error = closed;
        if (error == 0)
            error = diskRename(temp, path);
        if (error != 0) {
            diskRemove(temp);
            return error;
        }
        renewed = true;
    }
    failed->clear();
    return renewed ? diskSyncFolder(gdbRealPath) : 0;
}

// Completes a save from its commit record (of the second form or the current one): writes its steps
// again, forces the files onto the disk, removes the files it removes and forces the folder onto the
// disk.
Status completeSave(const QString& gdbRealPath, const Record& r, LeftSession* left)
{
    left->note = r.note;
    bool made = false;
    QString failed;
    int error = takeSteps(gdbRealPath, r.plan, nullptr, &made, &failed);
    if (error == 0 && (error = removeAndForceFolder(gdbRealPath, r.plan.remove, made)) != 0)
        failed = QFileInfo(gdbRealPath).fileName();
    if (error != 0) {
        left->failedFile = failed;
        left->failedError = error;
        return Status::error(StatusCode::Failed, QStringLiteral("%1 cannot be written").arg(failed));
    }
    for (const QString& f : r.plan.files)
        addTableOf(left->tables, f);
    return Status::success();
}

} // namespace

Status staging_recover(const QString& gdbRealPath, bool ownerEnded, LeftSession* left)
{
    const QString folder = staging_folder(gdbRealPath);
    QByteArray bytes;
    if (const int e = readSessionFile(folder + u'/' + QLatin1String(kMarkerFile), 1 << 20, &bytes); e == 0)
        left->note = QString::fromUtf8(bytes);
    else if (e != ENOENT)
        trace(2, QStringLiteral("The note of the edit session left in %1 cannot be read: %2").arg(folder, reasonOf(e)));
    bool whole = false;
    int unreadable = readRecordFile(folder, &bytes, &whole);
    Record r;
    if (unreadable == 0) {
        // Where the memory to take in its steps cannot be had all the same, the record cannot be read.
        try {
            if (!whole && bytes.startsWith(kRecordHead)) {
                r.version = 3;
                r.damage = QStringLiteral("sie ist unvollständig");
            } else {
                r = parseRecord(bytes, gdbRealPath);
            }
        } catch (const std::bad_alloc&) {
            unreadable = ENOMEM;
        }
    }
    if (unreadable != 0 && unreadable != ENOENT) {
        // Only a record that is not there means that no save was under way. One that cannot be read is
        // the only means to complete its save: nothing is written and nothing removed.
        left->saving = true;
        left->recordError = unreadable;
        left->damage = QStringLiteral("sie ist nicht lesbar: %1").arg(record_readErrorText(unreadable));
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Unreadable commit record in %1: %2").arg(folder, reasonOf(unreadable)));
    }
    if (unreadable == 0) {
        // The save was under way: its changes are written (again) now.
        left->saving = true;
        if (r.version == 1) {
            if (Status s = recoverCopies(gdbRealPath, folder, bytes, left); !s.ok())
                return s;
        } else if (!r.damage.isEmpty()) {
            // Never written in part: the files in place stay as they are.
            left->damage = r.damage;
            left->recordWholeBeforeWrites = r.version == 3;
            if (r.version == 3)
                checkDamagedSave(gdbRealPath, bytes, left);
            return Status::error(StatusCode::Failed, QStringLiteral("Damaged commit record in %1").arg(folder));
        } else if (const int e = forceRecord(folder, gdbRealPath)) {
            // The record is on the disk before any file in place is written, also where the save that
            // wrote it could not force it there (it was left pending).
            left->failedFile = QLatin1String(kSessionFolder);
            left->failedError = e;
            return Status::error(
                StatusCode::Failed,
                QStringLiteral("The commit record in %1 cannot be forced onto the disk: %2").arg(folder, reasonOf(e)));
        } else {
            left->lockFile = savedLockOf(bytes);
            QString failed;
            if (!ownerEnded) {
                // Its program is not known to have ended: a write of it may still be under way.
                if (const int e = renewFiles(gdbRealPath, r.plan.files, &failed)) {
                    left->failedFile = failed;
                    left->failedError = e;
                    return Status::error(StatusCode::Failed, QStringLiteral("%1 cannot be written anew").arg(failed));
                }
            }
            if (Status s = completeSave(gdbRealPath, r, left); !s.ok())
                return s;
        }
    } else {
        if (readSessionFile(folder + u'/' + QLatin1String(kFilesFile), kRecordHeadBytes, &bytes) == 0)
            for (const QByteArray& line : bytes.split('\n'))
                addTableOf(left->tables, QString::fromUtf8(line));
        for (const QString& f : QDir(folder).entryList({QStringLiteral("*") + QLatin1String(kStagedSuffix)},
                                                       QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
            addTableOf(left->tables, f);
    }
    DiskFolder left_;
    QString rest;
    if (const int e = left_.open(folder); e != 0 && e != ENOENT)
        rest = QStringLiteral("%1 (%2)").arg(folder, reasonOf(e));
    else if (e == 0)
        rest = removeSessionFolder(left_, left->saving, &left->removalNotForced);
    if (!rest.isEmpty())
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Der Ordner \"%1\" kann nicht entfernt werden: %2").arg(folder, rest));
    return Status::success();
}

void staging_inspect(const QString& gdbRealPath, LeftSession* left)
{
    const QString folder = staging_folder(gdbRealPath);
    // A commit record, readable or not, means that the save may have begun; so does anything at its
    // place, or a place that cannot be looked at. Its note is the newer.
    QByteArray bytes;
    const int record = readSessionFile(folder + u'/' + QLatin1String(kCommitFile), kRecordHeadBytes, &bytes);
    left->saving = record != ENOENT;
    if (left->saving) {
        if (record == 0)
            left->note = readRecordHead(bytes).note;
    } else if (readSessionFile(folder + u'/' + QLatin1String(kMarkerFile), kRecordHeadBytes, &bytes) == 0) {
        left->note = QString::fromUtf8(bytes);
    }
}

CommitRecordReading readCommitRecord(const QByteArray& bytes, const QString& gdbFolder)
{
    CommitRecordReading out;
    const Record r = parseRecord(bytes, gdbFolder);
    out.form = r.version;
    out.damage = r.damage;
    out.note = r.note;
    out.headNote = readRecordHead(bytes.left(kRecordHeadBytes)).note;
    out.files = r.plan.files;
    out.steps = int(r.plan.steps.size());
    for (const Step& st : r.plan.steps)
        if (st.kind == Step::Write)
            out.writes.append({st.file, st.offset, st.length, qint64(st.data - r.bytes.constData())});
    if (r.version == 3 && !r.damage.isEmpty()) {
        LeftSession left;
        checkDamagedSave(gdbFolder, bytes, &left);
        out.tablesNamed = left.tablesWithSave + left.tablesWithPartOfSave + left.tablesWithoutSave
                        + left.tablesUnchecked;
    }
    return out;
}

void staging_step(const char* name)
{
    disk_step(name);
}

bool staging_saveUnderWay(const QString& gdbRealPath)
{
    return pathExists(staging_folder(gdbRealPath) + u'/' + QLatin1String(kCommitFile));
}

void staging_parseSaveOwner(const QByteArray& head, SaveOwner* owner)
{
    const QByteArray line = readRecordHead(head).lock;
    if (line.isNull())
        return;
    const qsizetype gap1 = line.indexOf(' ');
    const qsizetype gap2 = gap1 < 0 ? -1 : line.indexOf(' ', gap1 + 1);
    bool ok = false;
    const qint64 pid = gap1 < 0 ? 0 : line.left(gap1).toLongLong(&ok);
    const QString lock = gap2 < 0 ? QString() : QString::fromUtf8(line.mid(gap1 + 1, gap2 - gap1 - 1));
    // A lock file directly in the geodatabase folder, nothing else.
    if (!ok || pid <= 0 || lock.isEmpty() || lock.contains(u'/') || lock.contains(u'\\') || lock.startsWith(u'.')
        || !(lock.endsWith(QLatin1String(".ed.lock")) || lock.endsWith(QLatin1String(".wr.lock"))))
        return;
    owner->named = true;
    owner->process = pid;
    owner->lockFile = lock;
    owner->computer = QString::fromUtf8(line.mid(gap2 + 1));
}

bool staging_saveOwner(const QString& gdbRealPath, SaveOwner* owner)
{
    *owner = SaveOwner();
    const QString folder = staging_folder(gdbRealPath);
    const QString record = folder + u'/' + QLatin1String(kCommitFile);
    // The lock line follows the first line, and a line of a lock file's name and a computer's name
    // is short.
    QByteArray head;
    struct stat st;
    const int error = readSessionFile(record, qsizetype(std::strlen(kRecordHead)) + 1024, &head, &st);
    // Something that is no record in its place (a link, a FIFO) is there all the same: it names nobody.
    if (error == ENOENT || (error != 0 && ::lstat(disk_native(record).constData(), &st) != 0))
        return false;
    owner->stamp = QByteArray::number(quint64(st.st_ino)) + ' ' + QByteArray::number(qint64(st.st_size)) + ' '
                   + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec));
    if (error != 0)
        return true;
    staging_parseSaveOwner(head, owner);
    if (!owner->named)
        return true;
    QByteArray pending;
    owner->pending = readSessionFile(folder + u'/' + QLatin1String(kPendingFile), 4096, &pending) == 0
                  && QString::fromUtf8(pending) == owner->lockFile;
    return true;
}

} // namespace gdb
