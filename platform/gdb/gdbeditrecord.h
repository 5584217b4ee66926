#pragma once
// The record that edit sessions with a note (Workspace::setEditNote) on an enterprise geodatabase
// keep of themselves, so that the next open of the database by this program can say what a process
// that ended during them (killed, crashed, a power cut) had saved. A file geodatabase keeps its note
// in its session folder; a database on a server is not the program's to add a table to, so the
// record is a small file of the user's: <configuration folder>/kaveno/pg-edits/
//   <key>.<computer>.<machine id>.<process id>.<n>.edit
// where key stands for the database as the server knows it (the server's system identifier, the name of
// the database and of the schema, read after the connection is made; never a password), so that every
// way of reaching one database (a host name or its address, a socket folder) finds the records of its
// runs. Where the server does not give its identifier, and in the names of earlier versions, key
// stands for the words of the connection (its host, port, database and schema); such records are still
// found by a connection of the same words. computer is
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
// facts of its process; and the database as the server knows it (its system identifier and timeline,
// the database and the schema), the server's address as the server gives it itself (below) and, for a
// save under way, a row that only that save writes (its table and the global id in a column of it):
// the save is judged by that row on the server the record names, never by its transaction number,
// which a server that crashed can hand out again. Its form, a line a value (texts percent-encoded
// UTF-8), for example:
//   Inspex edit record 5
//   host=db.abt-a.local
//   port=5432
//   database=kanalnetz
//   schema=kanal
//   server-id=7319958311452316412
//   timeline=1
//   server-database=kanalnetz
//   server-schema=kanal
//   server-address=10.1.2.3
//   server-port=5432
//   server-sockets=/var/run/postgresql
//   computer=ws1.abt-a.local
//   machine-id=4f0c1b7e9a2d4c6b8e1f3a5c7d9e0b2a
//   boot-id=2b8e6c1a-5d3f-4e7b-9a0c-1f2e3d4c5b6a
//   pid=4242
//   start-ticks=1234567
//   pid-namespace=4026531836
//   note=Vom%20Import%20des%20Auftrags%20...
//   saving-txid=0
//   saving-backend=0
//   saving-schema=
//   saving-table=
//   saving-column=
//   saving-row=
//   saving-note=
//   end
// server-id is '' and timeline 0 where the server did not give them. server-address is the address
// the server was reached at as it gives it (inet_server_addr(); '' over a Unix socket), server-port its
// own port (the setting "port") and server-sockets its socket folders (unix_socket_directories; '' where
// the user may not read them); server-port is 0 where the server did not give them. The form before
// ("Inspex edit record 4") has not the three keys from server-address to server-sockets: the open
// cannot tell the server it names from a copy of it (below). The form before that ("Inspex edit record
// 3") has neither the four keys from server-id to server-schema nor the four from saving-schema to
// saving-row: a save under way that it names cannot be judged by its rows, and is said to be unknown.
// The form before that ("Inspex edit record 2") has no pid-namespace line either: within the boot it
// names, its process is never judged by its id. The earliest form ("Inspex edit record 1") holds
// "machine" (the first label of the computer's name), "pid" and "started" (milliseconds since the
// epoch, -1 when unknown) in place of computer to pid-namespace, and the keys of form 2.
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
//    is told once: by the open that removes it, which it does only once it has found out what the
//    record says (its save under way asked after at the server, which may wait for a table another
//    program holds locked), right before it tells the user; a kill before leaves the record to the
//    next open.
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
//
// Which server a record is of: a copy of the server (made with pg_basebackup for tests, or a copy of
// its data folder started as a server of its own) has its system identifier, its timeline, its
// databases and schemas, and so the key of its records: the records of the server's runs are found by
// an open of the copy too. The copy is told apart by its address, as each server gives its own (never
// the words of the connection, which may name one server by several names): two servers of one
// computer do not share a port on one socket folder or address, and a copy on another computer has
// another address. The record of an ended run is taken (its save under way judged, and removed) only
// by an open of the server at the address the record names: the same port; the same socket folders
// where both servers let the user read them; and the same address, or both the computer's own (a Unix
// socket or a loopback address: one server reached through its socket and through "localhost"; where
// the user may not read the socket folders, a copy on this computer at the same port and another socket
// folder is not told apart). An open of a server of the identity at another address tells the user of
// the run and what its record says, that this server is not that one, and leaves the record, whose save
// under way it does not judge, for the open of that server. Taken whatever their address are:
//  - a record of a server that the open's has taken over from (the open's server has a later
//    timeline: a standby promoted after a failover, which has an address of its own, while the
//    server the record names is gone): its save under way is said to be unknown where its row is
//    missing;
//  - a record without an address (of form 4 or earlier, or of a server that did not give it), as
//    before there were addresses: left, it would be told at every open, since no open can show that
//    it is of the server the record names. A copy's open may take it and tell its note: nothing in it
//    tells the copy apart. Its save under way is never judged "not done" by a row that is missing
//    (that may be a copy's, which holds a state before the save); a row that is there says it was done.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "platform/gdb/gdbworkspace.h"

namespace gdb {

struct PostgresConnection;

// The database of a workspace as its records name it: the words of its connection, and as the server
// knows it, read after the connection was made (serverId '' where the server did not give it).
struct EditRecordTarget {
    EditRecordTarget() = default;
    EditRecordTarget(const PostgresConnection& connection); // (the words alone)
    QString host;
    int port = 0;
    QString database;
    QString schema;
    QString serverId;          // the server's system identifier
    qint64 timeline = 0;       // the server's timeline (a failover or a restored copy starts a new one)
    QString serverDatabase;    // current_database()
    QString serverSchema;      // the schema as the catalogue names it
    // The server's address as it gives it itself: the address the connection reached it at
    // (inet_server_addr(); '' over a Unix socket), its port, and its socket folders (as
    // unix_socket_directories gives them; '' where the user may not read them). serverPort is 0 where
    // the server did not give them.
    QString serverAddress;
    int serverPort = 0;
    QString serverSockets;
};

struct EditRecord {
    // The database: the words of the connection, and as the server knows it.
    QString host;
    int port = 0;
    QString database;
    QString schema;
    QString serverId;
    qint64 timeline = 0;
    QString serverDatabase;
    QString serverSchema;
    QString serverAddress;
    int serverPort = 0;
    QString serverSockets;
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
    // A save under way: its transaction (0: none), the server process running it, a row that only it
    // writes (the global id savingRow in the column savingColumn of savingSchema.savingTable, as the
    // column holds it as text; '' when the save wrote no such row), and what the database holds once
    // it is done.
    qint64 savingTxid = 0;
    qint64 savingBackend = 0;
    QString savingSchema;
    QString savingTable;
    QString savingColumn;
    QString savingRow;
    QString savingNote;

    bool operator==(const EditRecord&) const = default;
};

constexpr qint64 kEditRecordMaxBytes = 64 * 1024;

// The bytes of a record, and back: a record with facts (facts.machineId not '') in this form (in form 2
// where they hold no pid namespace: without the server's identity and the row of a save), one without
// in the earliest form (likewise). Parsing fails (false, *damage in German saying what is wrong) on
// anything but a whole record of any of these forms within kEditRecordMaxBytes.
QByteArray editRecord_format(const EditRecord& record);
bool editRecord_parse(QByteArrayView bytes, EditRecord* record, QString* damage);

// The folder of the records.
QString editRecord_folder();
// The file of the n-th workspace of this process on the database (named the earlier way on a computer
// without a machine id).
QString editRecord_fileName(const EditRecordTarget& target, int n);
// A record of this process on the database (its id and its facts filled in; without facts where this
// computer cannot give them).
EditRecord editRecord_make(const EditRecordTarget& target);
bool editRecord_write(const QString& fileName, const EditRecord& record, QString* error);
// Removes a record (a missing one is no failure) and forces the removal onto the disk; false with
// *error when either cannot be done.
bool editRecord_remove(const QString& fileName, QString* error = nullptr);
// A record of this process that its workspace no longer keeps: the next open of its database takes
// it as a record of an ended run.
void editRecord_leave(const QString& fileName);
// The list of the run a record is of (Workspace::setEditNoteList): kept beside the record as
// "<record file>.list", the user's alone as the record is, written once before the first record that
// refers to it, and removed with the record when its run ends or the one who tells the record takes it.
// It is written through platform_replacePrivateFile: after a kill or a power cut it is there whole or
// not at all, and another reader meanwhile reads it whole or finds none (the note's marks then say how
// many items are left, not which). A list whose record is gone is removed by the next open that takes
// the records of ended runs, once no process of the id its name gives runs on this computer (it holds
// no facts of its own). At most kEditRecordListMaxBytes of it are read.
constexpr qint64 kEditRecordListMaxBytes = qint64(256) * 1024 * 1024;
QString editRecord_listFile(const QString& fileName);
bool editRecord_writeList(const QString& fileName, const QByteArray& list, QString* error);
void editRecord_removeList(const QString& fileName);

// A record of the database whose process has ended, taken from the folder (removed there); or, where
// it names a server of the database's identity at another address (elsewhere), left there.
struct EndedEdit {
    QString fileName;
    qint64 pid = 0;
    QString damage; // '' when the record was read whole
    bool elsewhere = false;
    EditRecord record;
    QByteArray list;     // the list of its run ('' where it kept none or it cannot be read)
    QString listProblem; // why it cannot be read ('' where it is missing or was read)
    // The list is there but cannot be read now (an error of the read): the record is left to a later
    // open, which can name the rest.
    bool listUnreadable = false;
};
// Records are found under the key of the database as the server knows it and under the key of the
// connection's words.
QList<EndedEdit> editRecord_takeEnded(const EditRecordTarget& target);
// The same in two steps, so that a record stays in the folder until what it says has been found out
// (its save asked after at the server, which may take long) and a kill meanwhile leaves it to the next
// open: the records found (none removed), each with its list, then each taken (see below).
QList<EndedEdit> editRecord_findEnded(const EditRecordTarget& target);
// Taken: removed now (the record, then its list), or one elsewhere, which is left; Gone: another
// open took it meanwhile, which tells it then; Left: it cannot be removed now (*error says why), and
// stays with its list for a later open.
enum class RecordTake { Taken, Gone, Left };
RecordTake editRecord_take(const EndedEdit& ended, QString* error = nullptr);
// Whether a record names the server a connection reaches by its address, as the two servers gave
// theirs (a record or a target without an address is taken to name it: the caller asks for both).
bool editRecord_sameAddress(const EditRecord& record, const EditRecordTarget& target);

} // namespace gdb
