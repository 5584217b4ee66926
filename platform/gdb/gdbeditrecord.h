#pragma once
// The record that edit sessions with a note (Workspace::setEditNote) on an enterprise geodatabase
// keep of themselves, so that the next open of the database by this program can say what a process
// that ended during them (killed, crashed, a power cut) had saved. A file geodatabase keeps its note
// in its session folder; a database on a server is not the program's to add a table to, so the
// record is a small file of the user's: <configuration folder>/kaveno/pg-edits/
//   <key>.<machine>.<process id>.<n>.edit
// where key stands for the database (its host, port, name and schema; never a password), machine is
// the host name as lock files carry it, and n counts the workspaces of the process. Each process
// writes only its own records. A record names the user's server, database and schema and tells what
// the user imported: the folder is the user's alone (0700, also when an earlier version made it open
// to others) and so is each record (0600); a link at a record's path (or in the folder's place) is
// never followed, neither to write nor to read, and nothing but a regular file is read.
//
// What a record holds: what the database holds of the sessions saved so far (the note as it was when
// the last save was done, or when the first session started), and while a save is under way also its
// transaction, the server process that runs it and the note that is true once it is done.
//
// When it is written: at the start of each session with a note, before each save's COMMIT is sent
// (the save under way) and after its answer (the save done or not). It is removed when the note is
// set to '' (the import has ended, whichever way) and when the workspace is closed, and before a
// COMMIT where it cannot be replaced (no COMMIT is sent while it names an earlier state); a record
// naming a save whose outcome the process could not find out is left for the next open.
//
// What it guarantees:
//  - After a kill of the writing process at any moment, the record is the one before or after the
//    write, whole (written through platform_replacePrivateFile): the note it holds is true for the
//    tables, or the save under way is named with its transaction, whose outcome the server is asked
//    for. The temporary record such a kill may leave (".<record file>.tmp<n>") is removed by the next
//    reader once its process has ended.
//  - After a power cut the same: a record is forced to the disk before it replaces the old one, and
//    a save's record is on the disk before its COMMIT is sent, as is the removal of a record that
//    could not be replaced.
//  - Another reader meanwhile (a second copy of the program opening the same database) reads the old
//    record or the new one, each whole, and takes only records whose process has ended (a process of
//    this machine that is gone, or whose id now belongs to a process started later) and those this
//    process has left (editRecord_leave): a record of a run that is still going, or of another
//    machine, is left alone and said nothing of. Readers take
//    records one at a time (a lock on the folder), so that each ended run is told once.
//  - A record is read only up to kMaxBytes; one that is cut, too long or not of this form is said to
//    be damaged and removed, and nothing of it is taken for true; so is a link, a FIFO, a socket or a
//    device in a record's place (the link removed, not what it names), and the read never waits.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace gdb {

struct PostgresConnection;

struct EditRecord {
    // The database.
    QString host;
    int port = 0;
    QString database;
    QString schema;
    // The process that keeps the record: its machine, its id and when it started (seconds since the
    // epoch; -1 when unknown).
    QString machine;
    qint64 pid = 0;
    double started = -1;
    // What the database holds of the saved sessions.
    QString note;
    // A save under way: its transaction (0: none), the server process running it, and what the
    // database holds once it is done.
    qint64 savingTxid = 0;
    qint64 savingBackend = 0;
    QString savingNote;

    bool operator==(const EditRecord&) const = default;
};

constexpr qint64 kEditRecordMaxBytes = 64 * 1024;

// The bytes of a record, and back. Parsing fails (false, *damage in German saying what is wrong) on
// anything but a whole record of this form within kEditRecordMaxBytes.
QByteArray editRecord_format(const EditRecord& record);
bool editRecord_parse(QByteArrayView bytes, EditRecord* record, QString* damage);

// The folder of the records.
QString editRecord_folder();
// The file of the n-th workspace of this process on the database.
QString editRecord_fileName(const PostgresConnection& connection, int n);
// A record of this process on the database (machine, pid and start time filled in); false with
// *error when it cannot be written.
EditRecord editRecord_make(const PostgresConnection& connection);
bool editRecord_write(const QString& fileName, const EditRecord& record, QString* error);
// Removes a record (a missing one is no failure) and forces the removal onto the disk; false with
// *error when either cannot be done.
bool editRecord_remove(const QString& fileName, QString* error = nullptr);
// A record of this process that its workspace no longer keeps: the next open of its database takes
// it as a record of an ended run.
void editRecord_leave(const QString& fileName);

// A record of the database whose process has ended, taken from the folder (removed there).
struct EndedEdit {
    QString fileName;
    qint64 pid = 0;
    QString damage; // '' when the record was read whole
    EditRecord record;
};
QList<EndedEdit> editRecord_takeEnded(const PostgresConnection& connection);

} // namespace gdb
