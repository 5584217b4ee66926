#pragma once
// The record that edit sessions with a note (Workspace::setEditNote) on an enterprise geodatabase
// keep of themselves, so that the next open of the database by this program can say what a process
// that ended during them (killed, crashed, a power cut) had saved. A file geodatabase keeps its note
// in its session folder; a database on a server is not the program's to add a table to, so the
// record is a small file of the user's: <configuration folder>/kaveno/pg-edits/
//   <key>.<computer>.<machine id>.<process id>.<n>.edit
// where key stands for the database (its host, port, name and schema; never a password), computer is
// the computer's full name (each character other than a letter, a digit, '-' and '_' given as '_'),
// machine id the computer's (see platform/computer.h), and n counts the workspaces of the process. The
// configuration folder is, on many sites, a home folder on a share that several computers mount, whose
// names may share their first label (ws1.abt-a.local, ws1.abt-b.local): the name keeps the records of
// two such computers apart, also where their processes have the same id. An earlier version named the
// records "<key>.<first label of the computer's name>.<process id>.<n>.edit"; such records are still
// read and judged (below), and that version leaves the records named this way alone. A computer
// without a machine id names its records the earlier way and writes them in the earlier form.
// Each process writes only its own records. A record names the user's server, database and schema and
// tells what the user imported: the folder is the user's alone (0700, also when an earlier version made
// it open to others) and so is each record (0600); a link at a record's path (or in the folder's place)
// is never followed, neither to write nor to read, and nothing but a regular file is read.
//
// What a record holds: what the database holds of the sessions saved so far (the note as it was when
// the last save was done, or when the first session started), and while a save is under way also its
// transaction, the server process that runs it and the note that is true once it is done; and the
// facts of its process. Its form, a line a value (texts percent-encoded UTF-8), for example:
//   Inspex edit record 3
//   host=db.abt-a.local
//   port=5432
//   database=kanalnetz
//   schema=kanal
//   computer=ws1.abt-a.local
//   machine-id=4f0c1b7e9a2d4c6b8e1f3a5c7d9e0b2a
//   boot-id=2b8e6c1a-5d3f-4e7b-9a0c-1f2e3d4c5b6a
//   pid=4242
//   start-ticks=1234567
//   pid-namespace=4026531836
//   note=Vom%20Import%20des%20Auftrags%20...
//   saving-txid=0
//   saving-backend=0
//   saving-note=
//   end
// The form before ("Inspex edit record 2") has no pid-namespace line: within the boot it names, its
// process is never judged by its id. The earlier form ("Inspex edit record 1") holds "machine" (the
// first label of the computer's name), "pid" and "started" (milliseconds since the epoch, -1 when
// unknown) in place of computer to pid-namespace.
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
//    reader on the same computer once its process has ended (see below).
//  - After a power cut the same: a record is forced to the disk before it replaces the old one, and
//    a save's record is on the disk before its COMMIT is sent, as is the removal of a record that
//    could not be replaced.
//  - Another reader meanwhile (a second copy of the program opening the same database, on this
//    computer or another) reads the old record or the new one, each whole, and takes only records of
//    this computer whose process has ended, and those this process has left (editRecord_leave): a
//    record of a run that is still going, or of another computer, is left alone and said nothing of.
//    Readers on one computer take records one at a time (a lock on the folder), so that each ended run
//    is told once.
//  - A record is read only up to kMaxBytes; one that is cut, too long or not of this form is said to
//    be damaged and removed (where it is judged ended, below), and nothing of it is taken for true; so is a link, a FIFO, a socket or a
//    device in a record's place (the link removed, not what it names), and the read never waits.
//
// How a record is judged: by facts of this computer alone, never by a clock. A record holds the facts
// of its process as a lock file of a file geodatabase holds them (LockFacts: the computer's full name,
// its machine id, the id of the boot the process runs in, the process id and its start in clock ticks
// since that boot). Only a record whose name and facts both name this computer (machine id and full
// name) is ever taken: when its boot is not this one (the computer was started again since: the
// process has ended), or no process of its id runs, or the process of its id started at another
// moment (the id was given again). A record of another computer is never taken nor removed, nor is its
// temporary record, nor is a record while this computer cannot read its boot id or the process's start.
// A record under a name of this computer that holds no facts (damaged, or written by a computer that
// could not give them) is taken once no process of its id runs (one that runs may be its own: left).
//
// A record under the earlier name that holds no facts (of the earlier form, or damaged) tells its
// computer by the first label of its name only, and its process by a start on a wall clock: nothing in it tells this computer
// apart from another whose name shares the label and writes to the same folder, and a clock may have
// been set since. It is taken only when its name's label is this computer's, no process of its id runs
// here (a process of its id that runs may be its own: it is left, no clock compared), and the folder
// lies on a disk of this computer that no other computer writes to (Computer::holdsAlone: a local file
// system, not a share). On a share such a record, and a temporary record named so, is never taken nor
// removed: a live run of the earlier version on a computer whose name shares the label may keep it.
// Left there, it costs a small file; taken wrongly, it would tell "nothing saved" of a run that goes on.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "platform/gdb/gdbworkspace.h"

namespace gdb {

struct PostgresConnection;

struct EditRecord {
    // The database.
    QString host;
    int port = 0;
    QString database;
    QString schema;
    // The process that keeps the record: its id, and the facts of it and its computer (facts.process
    // is pid). A record of the earlier form holds no facts (all empty, 0) but the first label of its
    // computer's name (machine) and its process's start in seconds since the epoch (started; -1 when
    // unknown); a record of this form holds neither of the two ('' and -1).
    qint64 pid = 0;
    LockFacts facts;
    QString machine;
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

// The bytes of a record, and back: a record with facts (facts.machineId not '') in this form (in the
// form before where they hold no pid namespace), one without in the earlier form. Parsing fails
// (false, *damage in German saying what is wrong) on anything but a whole record of any of these forms
// within kEditRecordMaxBytes.
QByteArray editRecord_format(const EditRecord& record);
bool editRecord_parse(QByteArrayView bytes, EditRecord* record, QString* damage);

// The folder of the records.
QString editRecord_folder();
// The file of the n-th workspace of this process on the database (named the earlier way on a computer
// without a machine id).
QString editRecord_fileName(const PostgresConnection& connection, int n);
// A record of this process on the database (its id and its facts filled in; without facts where this
// computer cannot give them).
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
