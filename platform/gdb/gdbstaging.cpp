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
// session's note for the user, the name of the lock of the run the session is of (the next open tells
// the note only where it takes the note of that run, gdbrunnote.cpp), the names of the files the
// session wrote (for the message of the next open should the process end), and, while a save writes
// the files, the commit record. A session
// folder without the marker, the commit record or copies is a backup of GDAL's own transactions
// (gdbbackup.cpp plays those back). The session folder and the files a session makes are given the
// write access that the geodatabase folder gives its group and others (less the umask; the group of a
// folder that passes it on): on a group's share, another member whose program opens the geodatabase
// after this process was killed can complete or drop what it left.
//
// A session that met a write error (a full disk, a file that could not be staged) is not saved.

#include "platform/gdb/gdbstagingprivate.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutexLocker>
#include <cerrno>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

namespace {

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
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

} // namespace

// Removes the files of a session folder (held open: whatever stands at its path now is not touched) and
// then the folder; '' or what could not be removed. The order is the one in which nothing a kill or a
// power cut can leave looks like a session that was not saved: first what tells nothing (the list of
// files, the hint of a pending save, anything else), then the marker, then the commit record, then the
// file that names the session's run (so that a note left always names its run), last the folder. durably (the end of a
// save, or of its completion by the next open): the marker's removal is forced onto the disk before the record goes,
// the record's before the folder goes, and the folder's at the end; a folder that keeps its marker and loses its record
// would read as a session never saved, whose tables are as before it, while they hold the save. Where the marker's
// removal cannot be forced, the record stays (*recordRemoved false): the next open completes the save again, which
// changes nothing and says what is true. *unforced gets the errno of a forcing that failed (0 otherwise): the record
// may then come back after a power cut, and a later save must not be written before it is gone for good.
QString removeSessionFolder(DiskFolder& folder, bool durably, int* unforced, bool* recordRemoved)
{
    if (unforced)
        *unforced = 0;
    if (recordRemoved)
        *recordRemoved = false;
    const QString marker = QLatin1String(kMarkerFile);
    const QString record = QLatin1String(kCommitFile);
    // The file that names the session's run goes after the note and the record: what of the session a
    // kill leaves names its run.
    const QString run = QLatin1String(kRunFile);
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
        if (n == marker || n == record || n == run)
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
    if (const int error = folder.remove(run); error != 0 && error != ENOENT)
        left << QStringLiteral("%1 (%2)").arg(run, reasonOf(error));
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
// registry must be locked. Where the lock is no longer its own (or cannot be read), also at the looks of
// the note's write, nothing is removed and the session stays for the caller (end->owner). Where a
// removal could not be forced onto the disk, or the note of the run could not be written (the record
// then stays, so that the next open says what the tables hold should the program end before it told
// its user), and keep is set, the session stays as a pending save: this process writes nothing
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
            bool lockLost = false;
            const int e = runNote_write(gdbRealPath, s.lockFile, s.lockIdentity, note, &lockLost);
            if (lockLost) {
                // Another program took the geodatabase over once the save's files were written (and
                // completed the save from its record, or its next open does): nothing is removed.
                end->owner.state = Ownership::Lost;
                end->owner.file = s.lockFile;
                return;
            }
            if (e != 0 && !recorded) {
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

Status staging_begin(const QString& gdbRealPath, const QString& note, const QString& lockFile,
                     const FileIdentity& lockIdentity, bool runNote, const QByteArray* list)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    if (reg.sessions.contains(gdbRealPath))
        return Status::error(StatusCode::Failed, QStringLiteral("The workspace is already being edited"));
    // What the tables hold of the run, before anything of the session is there: should the process end
    // before the session is saved, the next open says so. A lock found taken over at its looks is said
    // as such (Locked), for the caller to give the geodatabase up.
    if (runNote && list) {
        // The list the note's marks refer to, before the first note that refers to it.
        bool lockLost = false;
        const int e = runList_write(gdbRealPath, lockFile, lockIdentity, *list, &lockLost);
        if (lockLost)
            return Status::error(StatusCode::Locked, lockFile);
        if (e != 0)
            return ioFailure(QStringLiteral("Die Bearbeitung kann nicht beginnen: die Liste \"%1\" der Einträge, die "
                                            "der Import schreibt, kann nicht geschrieben werden")
                                 .arg(gdbRealPath + u'/' + runList_fileName(lockFile)),
                             e);
    }
    if (runNote) {
        bool lockLost = false;
        const int e = runNote_write(gdbRealPath, lockFile, lockIdentity, note, &lockLost);
        if (lockLost)
            return Status::error(StatusCode::Locked, lockFile);
        if (e != 0)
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
    int error = made.open(folder);
    if (error == 0 && runNote) {
        // Whose run the session's note is (told by the open that takes the run's note, never by two),
        // before the note: a session's note always names its run.
        DiskFile run;
        const QByteArray name = lockFile.toUtf8();
        error = run.create(folder + u'/' + QLatin1String(kRunFile), made.fd());
        if (error == 0)
            error = run.write(0, name.constData(), name.size());
        if (const int closed = run.close(); error == 0)
            error = closed;
    }
    DiskFile marker;
    const QByteArray text = note.toUtf8();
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

void staging_runEnded(const QString& gdbRealPath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    if (const auto it = reg.sessions.find(gdbRealPath); it != reg.sessions.end())
        it->runNote = false;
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
        // The record tells what the tables hold should the program end before it has told its user; once
        // it has (the run's account ended), the close completes the save and removes the record.
        const QString message =
            QStringLiteral("Die Bearbeitung ist gespeichert, aber der Vermerk \"%1\", der sagt, was vom Import "
                           "gespeichert ist, kann nicht geschrieben werden (%2). Die Aufzeichnung des Speicherns bleibt "
                           "daher im Ordner \"%3\", bis dieses Programm die Geodatabase \"%4\" schließt, damit das "
                           "nächste Öffnen sagt, was die Tabellen enthalten, falls es vorher beendet wird; bis dahin "
                           "kann die Geodatabase nur gelesen werden.")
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

} // namespace gdb
