#pragma once
// Workspaces, tables, rows and cursors of the geodatabase layer.
//
// Handles (Workspace, Table, Row, Cursor) are cheap values that share their object; a default-made
// handle is null, like an empty reference. A handle keeps what it needs alive, so a table stays
// usable as long as it is held, also after the workspace handle that opened it is dropped.
//
// Workspaces by path kind:
//   x.gdb (a folder)            file geodatabase, read and written
//   x.gdb/a0000000N.gdbtable    the file geodatabase of the folder holding the file
//   roads.shp                   the folder holding the file, as a shapefile workspace (read only)
//   x.mdb                       personal geodatabase, read only, only where an MDB ODBC driver exists
//   anything else               no workspace (NotFound or Unsupported)
// An enterprise geodatabase on PostgreSQL is opened by its connection (openPostgres), not by a path.
//
// Writing a file geodatabase: rows are created with their object id and GlobalID at once (the
// GlobalID is kept when the row is stored or stored again later); edit operations are accepted and
// do nothing. An edit session never writes the files of the geodatabase: it keeps what it writes to
// them and reads them with its changes over them. Saving writes the changes into a commit record in
// the session folder (".ogrtransaction_backup", which also keeps GDAL programs from writing while a
// session is open) and then into the files; discarding drops them. So a save costs what the session
// wrote, other programs read the tables as last saved while a session runs, and a session that met a
// write error (a full disk: status DiskFull) is never saved. At the start of a session, tables that
// another program changed on disk since they were read are read anew; a save that would write over
// what another program wrote into a table during the session is refused, and a table whose files
// another program cut short is not written.
//
// Locks: a workspace that writes holds an edit lock file "_gdb.<host>.<pid>.<n>.ed.lock" in the
// folder, from its first write or edit session until it closes (reading takes none). It does not
// write while another program holds an edit or write lock (*.ed.lock, *.wr.lock): it looks when it
// takes its own lock, when a session starts, before every save of a session and, outside sessions,
// before every store. Locks of this machine whose process has ended are stale: they are removed
// and do not count. Two processes taking the lock at the same time never both get it.
//
// A process that ends inside an edit session (killed, crashed) leaves the session folder behind; the
// tables are as last saved. The next open that can write removes the folder (or, when the process
// ended while a save wrote its changes into the files, completes that save first from its commit
// record) and says so in the message of its (successful) status, with the note the session was
// given. A save forces its commit record onto the disk before it writes a table, and every table
// before the record goes, so the same holds after a power cut; while it writes, each table reads as
// last saved or with the save, but between two tables the save may stand half until that next open.
// A commit record found damaged is never written in part: the open fails and says what to do. An open
// that finds another program of this machine writing a save waits for the save to end (a minute at
// most, then Locked). The backup folder of GDAL's own transactions (left by other programs) is played back, so
// that every table is as it was before that transaction; an incomplete copy of a table in it is a
// copy GDAL was still making, of a table it had not yet changed, and is dropped. A backup that cannot
// be played back makes the open fail with a message naming its folder, and nothing is changed. Lock
// files left by ended processes of this machine are removed at the open as well.

#include "platform/gdb/gdbfaulthook.h"
#include "platform/gdb/gdbgeometry.h"
#include "platform/gdb/gdbtypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace gdb {

enum class WorkspaceKind {
    None = 0,
    FileGdb,
    Shapefile,
    PersonalGdb,
    Enterprise,
};

// The connection of an enterprise geodatabase on PostgreSQL (what an .sde connection file names).
// The password is never part of it: the client library takes it from the user's .pgpass file or
// the environment.
struct PostgresConnection {
    QString host;        // server name, or the folder of a Unix socket; '' for the default
    int port = 0;        // <= 0: the default
    QString database;
    QString user;        // '' for the default (the login name)
    QString schema;      // the owner whose tables plain names find; '' for the user's
    QString pathName;    // what the workspace's pathName() gives (the connection file)
    // The time limit of every statement in seconds (<= 0: none). A statement that runs longer (a
    // table another connection keeps locked) is cancelled by the server and fails with status
    // Timeout; an edit session then ends as after any failed write. A server that does not answer at
    // all (stopped, or the way to it lost) is given up 30 s after the limit (setAnswerMargin): the
    // connection is then lost (ConnectionLost, or for a save the outcome as the server tells it).
    int statementTimeoutSeconds = kDefaultStatementTimeoutSeconds;
    static constexpr int kDefaultStatementTimeoutSeconds = 300;
};

class Table;
class Row;
class Cursor;

struct WorkspaceImpl;
struct TableImpl;
struct RowImpl;
struct CursorImpl;

// What taking the note of a run came to (Workspace::takeEditNote).
enum class EditNoteClaim { Taken, ToldElsewhere, Unknown };

class Workspace {
public:
    Workspace() = default;

    // Opens the workspace for a path by its kind (see above). The status is Ok on success; its
    // message is '' unless the open had to undo an edit session a process had left unfinished
    // (the message, for the user, says which tables were set back), or found one in a folder that
    // cannot be written (the workspace is then opened for reading only, and the message says why). A
    // file geodatabase whose path is too long for GDAL is refused (InvalidArgument). A file
    // geodatabase whose last save another program has not ended (its commit record is there, and the
    // lock the record names is held) is waited for (see SaveWaitHook); when that save does not end in
    // time, or ended unfinished in a program that keeps the geodatabase open, it opens for reading
    // only, and readOnlyReason says whose save it is and how to let an open complete it.
    static Workspace open(const QString& path, Status* status = nullptr);
    // The folder (or, for a file, its folder) a path opens: x.gdb for x.gdb/a00000001.gdbtable, the
    // folder for a .shp. '' for kinds without a workspace.
    static QString workspacePathFor(const QString& path, WorkspaceKind* kind = nullptr);

    // Opens an enterprise geodatabase on PostgreSQL (kind Enterprise). Each open is a connection of
    // its own. Tables are found by "owner.name" (the schema) or by their plain name in the
    // connection's schema, else the user's, else "public". Object ids come from the geodatabase's
    // id allocation (sde.next_rowid, else the sequence of the object id column), GlobalIDs are made
    // here; edit sessions are transactions of the connection. Versioned tables are not written.
    // No status message holds a password. When the connection is lost, every call fails with
    // ConnectionLost (the server has ended the open session). When it is lost during a save, a new
    // connection looks for a row that only the session wrote (the global id of the last new row it
    // stored): the save is then Ok (with a message) when the row is there, ConnectionLost (nothing
    // saved) when it is not and the server is the one the session ran on (its system identifier and
    // timeline), and CommitUnknown otherwise (no new connection, another server, no such row).
    static Workspace openPostgres(const PostgresConnection& connection, Status* status = nullptr);

    bool isNull() const { return !m_impl; }
    explicit operator bool() const { return !isNull(); }

    WorkspaceKind kind() const;
    // The path as opened (the folder for a .gdb, .gdbtable or .shp).
    QString pathName() const;
    bool isReadOnly() const;
    // Why a workspace cannot be written, for the user (German): the lock of another program that is
    // editing it, a folder that is write-protected, a kind that is only read here. '' when it can be
    // written.
    QString readOnlyReason() const;
    // Connection properties; file workspaces have none ('' for every name). An enterprise
    // geodatabase gives "INSTANCE" (host[:port]), "SERVER" (host), "DATABASE", "USER" and "SCHEMA".
    QString connectionProperty(const QString& name) const;

    // Tables and feature classes by name, ignoring the case of A-Z. "owner.name" finds "name" in
    // workspaces without owners.
    Table openTable(const QString& name, Status* status = nullptr) const;
    // The names of the tables (on an enterprise geodatabase as "owner.name").
    QStringList tableNames() const;

    QStringList domainNames() const;
    CodedDomain codedDomain(const QString& name, Status* status = nullptr) const;

    // Edit session. startEditing begins a transaction; stopEditing(true) saves it and
    // stopEditing(false) discards every change since startEditing. Edit operations only check that
    // a session is open. A save that finds another program's edit or write lock saves nothing and
    // returns Locked; the session then stays open (save again later, or discard it). So does a save
    // that cannot be done for another reason (a folder that turned read-only, a table another
    // program changed during the session), which says so in its message; a save that meets a full
    // disk returns DiskFull and drops the session. A save that succeeded but left something behind
    // returns Ok with a message. A save
    // that failed while it put the session in place is either undone whole (an error as above) or,
    // where it cannot be undone, saved: SavedPending says that the next open of the geodatabase
    // finishes putting it in place; the session has ended then and the workspace is read-only. A save
    // whose last step (the removal of its record) could not be forced onto the disk is SavedPending
    // too: it is in place, and the workspace is read-only until the geodatabase is opened again.
    // A session or save that another program took over meanwhile (this process's lock file was
    // removed, as the messages of other programs' opens advise where they cannot tell whether this
    // process still runs, and that program's open completed or dropped it) is not written on: Locked
    // says so, the session has ended and the workspace is read-only. So is a save left pending whose
    // close finds it taken over (its close writes nothing and traces that).
    // Discarding reads every table anew.
    bool isBeingEdited() const;
    Status startEditing(bool withUndoRedo = false);
    Status startEditOperation();
    Status stopEditOperation();
    Status abortEditOperation();
    Status stopEditing(bool save);

    // Ok when no other program holds an edit or write lock on the workspace (this workspace's own
    // lock and stale locks of ended processes of this machine do not count); Locked with a message
    // naming the lock file otherwise. Shared (schema) locks are only traced.
    Status checkWriteLocks() const;

    // A text for the user that the next open shows when this process ends before the edit session is
    // saved: kept with each session started afterwards and each save (so set it before stopEditing(true)
    // to what is true once it is done). Enterprise: kept in a record, ended by '' (gdbeditrecord.h);
    // where no record can be kept (the user's folder cannot be written, or its disk is full), the
    // start of a session or a save returns Ok with a message that says so, once, and no save is
    // done while the record names an earlier state. A save whose outcome is unknown (CommitUnknown)
    // leaves its record to the next open, which asks the server.
    void setEditNote(const QString& note);
    // The list the notes of the run refer to (their marks: see setEditNoteTeller), kept beside the
    // run's note from the run's next session with a note on, written once: a file geodatabase keeps it
    // beside its lock ("._gdb.<...>.ed.list"), an enterprise geodatabase beside its record
    // ("<record>.list"). It goes with the note of the run: when the run ends (the note set to ''), when
    // the workspace closes, and with the note the one who tells it takes. Where it cannot be written,
    // the session does not begin (file geodatabase) or the run keeps no record (enterprise), as for the
    // note itself. Set it before the run's first session; '' keeps none.
    void setEditNoteList(const QByteArray& list);
    // Takes the note of this process's run, with its list, before the run tells its user what it left,
    // so that no later open tells it a second time: a file geodatabase's note beside the lock where it is
    // still a file this process put there (also after another program took the geodatabase over from
    // this process: its lock removed, as an open's message advises where it cannot tell whether this
    // process still runs), an enterprise geodatabase's record. Taken: taken now, or there was none to
    // take; ToldElsewhere: the note is gone, or another's file stands in its place: another program's open
    // took it and told it to its user, and the run says so instead of telling it again; Unknown: it
    // cannot be looked at or removed now (a later open may tell it as well). A record left to the next
    // open (a save whose outcome is unknown) is not taken. The note stays set (for a later session).
    EditNoteClaim takeEditNote();
    // Leaves the note of this process's run to the next open, which tells it: where it cannot be taken
    // now (takeEditNote answered Unknown) and the run said so. The note and its list are then not
    // removed when the run ends or the workspace closes (an enterprise geodatabase's record is left as
    // for a save whose outcome is unknown, and a later run keeps a record of its own).
    void leaveEditNote();

    // Holds the workspace for one import run, so that what the run reads of the tables before it
    // writes (which inspections they hold already) stays true while it writes: a file geodatabase by
    // the edit lock of this process (taken now where it is not held yet; it stays until the workspace
    // closes), an enterprise geodatabase by a lock on the server that every run of this program into
    // the schema takes on its connection, given up with releaseRun, when the workspace closes, and by
    // the server when the connection ends (a program that was killed or lost its connection holds
    // nothing). A lock another run holds is waited for (up to setRunHoldWait, 60 s unless set); Locked,
    // with who holds it, when it is not given up by then. Calling it again while held does nothing.
    Status holdForRun();
    void releaseRun();
    // Free bytes on the disk of a file geodatabase; -1 when unknown or for other kinds.
    qint64 freeDiskSpace() const;
    // The bytes the last edit session of a file geodatabase wrote into its tables (also one that
    // could not be saved); a save needs about twice as much room on the disk. -1 when unknown.
    qint64 lastEditBytes() const;

    bool operator==(const Workspace& other) const { return m_impl == other.m_impl; }

    explicit Workspace(std::shared_ptr<WorkspaceImpl> impl) : m_impl(std::move(impl)) {}
    const std::shared_ptr<WorkspaceImpl>& impl() const { return m_impl; }

private:
    std::shared_ptr<WorkspaceImpl> m_impl;
};

class Table {
public:
    Table() = default;

    bool isNull() const { return !m_impl; }
    explicit operator bool() const { return !isNull(); }

    // The dataset name as the workspace keeps it (without owner).
    QString name() const;
    QString aliasName() const;
    Workspace workspace() const;

    // Every field in table order, the object id and shape fields included.
    const QList<Field>& fields() const;
    int fieldCount() const;
    // Index into fields() by name, ignoring the case of A-Z; -1 when absent.
    int findField(const QString& name) const;
    // The field at index; a default Field for a bad index.
    Field field(int index) const;
    QString oidFieldName() const;
    QString shapeFieldName() const;
    QString globalIdFieldName() const;

    ShapeType shapeType() const;
    bool isFeatureClass() const { return shapeType() != ShapeType::None; }
    SpatialReference spatialReference() const;

    // The bytes the table's files take on disk (file geodatabases); -1 when unknown.
    qint64 fileSize() const;

    // The coded-value domain of a field; null when the field has none or it is not coded.
    CodedDomain fieldDomain(int fieldIndex) const;
    Subtypes subtypes() const;
    // The table definition XML; '' when the workspace keeps none.
    QString definitionXml() const;

    // Rows meeting the filter (all rows for an empty filter). -1 with a status on failure.
    qint64 rowCount(const QueryFilter& filter = QueryFilter(), Status* status = nullptr) const;
    // A cursor over the rows meeting the filter. Cursors are independent: any number of them may be
    // open on one table at the same time, each keeping its own position.
    Cursor search(const QueryFilter& filter = QueryFilter(), Status* status = nullptr) const;
    // The row of an object id; null when there is none.
    Row getRow(qint64 oid, Status* status = nullptr) const;
    // A new row with its object id and, when the table has a GlobalID field, its GlobalID already
    // assigned. It is written to the table by Row::store.
    Row createRow(Status* status = nullptr) const;
    // Ok when the table takes new and changed rows; otherwise why not (a workspace that opened for
    // reading only, a versioned table of an enterprise geodatabase, a table without object id column,
    // GlobalIDs that cannot be kept), so that a writer can refuse before its first row. Looks at the
    // table only: the lock of another program shows when writing starts.
    Status checkWritable() const;

    // An in-memory equality index on a text column: equality filters from QueryFilter's builders
    // on that column are then answered from the index instead of a scan. The index is built on
    // first use and rebuilt after writes to the table. False when the column is unknown or not a
    // text column. On an enterprise geodatabase the database answers such filters itself (with its
    // own indexes); the call then only checks the column.
    bool setIndexedColumn(const QString& column, bool indexed = true);

    bool operator==(const Table& other) const { return m_impl == other.m_impl; }

    explicit Table(std::shared_ptr<TableImpl> impl) : m_impl(std::move(impl)) {}
    const std::shared_ptr<TableImpl>& impl() const { return m_impl; }

private:
    std::shared_ptr<TableImpl> m_impl;
};

class Row {
public:
    Row() = default;

    bool isNull() const { return !m_impl; }
    explicit operator bool() const { return !isNull(); }

    qint64 oid() const;
    Table table() const;
    // True for a row made by createRow that was not stored yet.
    bool isNew() const;

    // Values by field index (table order). The object id field gives the object id; the shape
    // field gives a null value (see shape()). Types: null -> invalid QVariant, small integer and
    // integer -> int, single and double -> double, string, GUID, GlobalID and XML -> QString,
    // date -> QDateTime (no time zone), blob -> QByteArray.
    QVariant value(int index, Status* status = nullptr) const;
    bool isNullValue(int index) const;
    // The value as text: '' for null; integers in decimal; numbers with '.' and up to 15
    // significant digits (exponent form "1.5E-7" for very large or small values); dates
    // "dd.mm.yyyy", with " hh:nn:ss" when the time is not midnight; texts unchanged.
    QString valueText(int index, Status* status = nullptr) const;
    // A date field's value as an engine date-time; 0 for null or other types.
    double valueDate(int index, Status* status = nullptr) const;

    // Typed setters. They check the index and the field type; a value the field cannot take
    // returns ConversionFailed and leaves the field as it was. Strings longer than the field
    // are stored whole (cutting to the field length is the caller's rule). The object id and
    // shape fields cannot be set this way, and a GlobalID cannot be emptied.
    Status setNull(int index);
    Status setInteger(int index, qint64 value);    // integer, small integer (range checked), double, single
    Status setDouble(int index, double value);     // single, double; integers only for whole values in range
    Status setDate(int index, double dateTime);    // date fields
    // Text by the field type: strings, XML as they are; GUID and GlobalID only in the braced form
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (any case); dates from "dd.mm.yyyy", "yyyymmdd" or
    // "yyyy-mm-dd"; numbers from decimal text with '.'; '' sets null on non-text fields.
    Status setText(int index, const QString& value);
    Status setValue(int index, const QVariant& value);

    Geometry shape(Status* status = nullptr) const;
    Status setShape(const Geometry& geometry);

    // Writes the row: inserts a new row, updates an existing one. Its GlobalID stays as it is.
    Status store();

    explicit Row(std::shared_ptr<RowImpl> impl) : m_impl(std::move(impl)) {}

private:
    std::shared_ptr<RowImpl> m_impl;
};

class Cursor {
public:
    Cursor() = default;

    bool isNull() const { return !m_impl; }
    explicit operator bool() const { return !isNull(); }

    // The next row; null at the end (status Ok) or on failure (status with the error).
    Row next(Status* status = nullptr);

    explicit Cursor(std::shared_ptr<CursorImpl> impl) : m_impl(std::move(impl)) {}

private:
    std::shared_ptr<CursorImpl> m_impl;
};

// For tests: called at each step of the file work of an edit session of a file geodatabase:
// "staged" when the session first wrote a file, "saving" when a save begins (before it looks whether
// the geodatabase is still its own), "copy" halfway through writing the changes of a save into its
// commit record, "committing" when the commit record is written, "writing" right before each step of a
// save writes into a file (its ownership looked at), "renamed" after each file a save wrote its changes
// into, "restoring" before a save that failed puts back what it overwrote in a file, "written" once
// every file of a save is written and forced onto the disk, "saved" at its end; with the file name
// where there is one. Also "waiting" when an open waits for another program's save (Workspace::open);
// "committed" when a server answered a COMMIT.
using EditSessionStepHook = void (*)(const char* step, const QString& file);
void setEditSessionStepHook(EditSessionStepHook hook);
// For tests: setEditSessionFaultHook (gdbfaulthook.h) makes a step of the file work fail.
// For the fuzz target and tests: a commit record of a save of a file geodatabase as the next open reads
// it (of a geodatabase in gdbFolder, whose files a record of an earlier form refers to).
struct CommitRecordReading {
    int form = 0;   // 1 to 3; 0 when the form is not known
    QString damage; // what is wrong with it ('' when it is whole)
    QString note;
    QString headNote;  // the note as read from the record's beginning (for a folder that cannot be written)
    QStringList files; // the files it writes
    struct Write {
        int file = 0;
        qint64 offset = 0;
        qint64 length = 0;
        qint64 at = 0; // where its bytes lie in the record
    };
    QList<Write> writes; // its writes, in order
    int steps = 0;
    QStringList tablesNamed; // the tables (a0000000N) that the readable part of a damaged record names
};
CommitRecordReading readCommitRecord(const QByteArray& bytes, const QString& gdbFolder);
// For the fuzz target and tests: the note of a run on a file geodatabase, as the next open reads it from
// the file beside the run's lock lockFile (false for bytes that are no whole note of that lock, or of
// more than a megabyte), and the bytes a run writes for a note.
bool runNote_parse(QByteArrayView bytes, const QString& lockFile, QString* note);
QByteArray runNote_format(const QString& lockFile, const QString& note);
// For the fuzz target and tests: the list of a run on a file geodatabase (Workspace::setEditNoteList), as
// an open reads it from the file beside the run's lock lockFile (false for bytes that are no whole list of
// that lock, or longer than kRunListMaxBytes), and the bytes a run writes for it.
constexpr qint64 kRunListMaxBytes = qint64(256) * 1024 * 1024 + 4096;
bool runList_parse(QByteArrayView bytes, const QString& lockFile, QByteArray* list);
QByteArray runList_format(const QString& lockFile, const QByteArray& list);
// For the fuzz target and tests: the lock of the run a session folder names (the bytes of its file
// "edit-session.run"): the name of an edit lock file ("_gdb.<...>.ed.lock", no folder in it), else ''.
QString staging_runLockOf(QByteArrayView bytes);
// For tests: called when GDAL is about to read the files of a table of a file geodatabase for the
// first time (when a table is opened), with the path of its row file (.gdbtable).
using TableReadHook = void (*)(const QString& file);
void setTableReadHook(TableReadHook hook);
// For tests: every change that the file work of edit sessions of file geodatabases makes on the disk
// (the session folder and its files, the files in place that a save or the next open writes, the
// files a save removes), each once it is made, in the order made; with it a test can tell what a disk
// may hold after a power cut at any point.
struct FileOperation {
    enum class Kind {
        Create, // an empty file made at path
        Write,  // bytes written at offset
        Resize, // the file cut or extended to offset bytes
        Sync,   // the file's bytes (of a folder: its entries) forced onto the disk
        Rename, // path renamed to target
        Remove, // the file at path removed
        MakeFolder,
        RemoveFolder,
    };
    Kind kind = Kind::Write;
    QString path;
    qint64 offset = 0;
    QByteArray bytes;
    QString target;
};
using FileOperationHook = void (*)(const FileOperation& operation);
void setFileOperationHook(FileOperationHook hook);
// For tests: how long the open of a file geodatabase waits for the save of another process to end
// (see Workspace::open); 60 seconds unless set.
void setSaveWaitLimit(int milliseconds);
// For tests: how much longer than the statement time limit of an enterprise geodatabase a connection
// opened afterwards waits for the server's answer before it gives the server up (see
// PostgresConnection::statementTimeoutSeconds); 30 seconds unless set (a negative value sets it back).
void setAnswerMargin(int milliseconds);

// What the open of a file geodatabase tells while it waits for the save of another program to end.
struct SaveWait {
    QString gdb;          // the geodatabase as the open named it
    QString lockFile;     // the lock file of the program whose save it waits for
    QString computer;     // the computer that program runs on, and its process
    qint64 process = 0;
    qint64 waitedMs = 0;  // how long it has waited so far (the process clock)
    qint64 limitMs = 0;   // how long it waits at most
};
// Called in the thread of the open while it waits: when the wait begins and again and again until it
// ends. The hook paces the wait (it lets the events of a window run for a short while, say); without
// one, the open sleeps 20 ms between its looks. False stops the wait: the geodatabase then opens for
// reading only, and Workspace::readOnlyReason says why. Empty removes the hook.
using SaveWaitHook = std::function<bool(const SaveWait& wait)>;
void setSaveWaitHook(SaveWaitHook hook);

// How the note of a run (Workspace::setEditNote) is told to the user: a note may hold marks of the
// program (texts between U+001E and U+001F) that stand for what is made from the list the run kept
// beside it (Workspace::setEditNoteList). Every message of this layer that tells a note passes it
// through the teller the program installed, with the list of the note's run (list '' where the run kept
// none or it cannot be read: listProblem then says why, or is '' where it is missing) and whether the
// one who tells it took the run's note (taken: the run's rest goes to this user), or only shows it (the
// note of a run that may go on, or one of two outcomes that cannot be told apart). Without a teller the
// marks are left out. The teller is called on the thread that opens or closes the workspace.
// atHand: the run's rest was put at hand for this user before the note was taken (see
// setEditNoteKeeper), so that the teller may say where it is ticked.
using EditNoteTeller = std::function<QString(const QString& note, const QByteArray& list, const QString& listProblem,
                                             bool taken, bool atHand)>;
void setEditNoteTeller(EditNoteTeller teller);
QString editNote_told(const QString& note, const QByteArray& list, const QString& listProblem, bool taken,
                      bool atHand = false);

// Where the rest of a note goes to this user, the one who takes the note puts it at hand first: the
// keeper the program installed is given the list of the note's run before the note (or the record) is
// removed, and answers whether the items are at hand now, with a token that takes out again what it
// put in. Where the removal then does not take the note (another program took it meanwhile, or it
// cannot be removed now), the unkeeper is given that token. So no copy of the rest goes before the one
// that replaces it is on the disk, and a rest another user is told is not at hand here. Without a
// keeper nothing is kept. Called on the thread that opens or closes the workspace.
struct EditNoteKept {
    bool atHand = false;
    QByteArray token; // '' when there is nothing to take out again
    QString error;    // why it is not at hand ('' where the list names nothing to keep)
};
using EditNoteKeeper = std::function<EditNoteKept(const QByteArray& list)>;
using EditNoteUnkeeper = std::function<void(const QByteArray& token)>;
void setEditNoteKeeper(EditNoteKeeper keep, EditNoteUnkeeper unkeep);
EditNoteKept editNote_keep(const QByteArray& list);
void editNote_unkeep(const QByteArray& token);

// For tests: how long Workspace::holdForRun waits for another run's lock (60 s unless set; a
// negative value sets it back).
void setRunHoldWait(int milliseconds);

// What the lock file of a writer of a file geodatabase holds (for the fuzz target and tests): the
// computer of the process that holds it, by its name, its machine id and the id of its boot, and the
// process, by its id and its start in clock ticks since that boot (see platform/computer.h). A lock of
// an earlier form or of another program holds none of this.
struct LockFacts {
    QString computer;
    QString machineId;
    QString bootId;
    qint64 process = 0;
    qint64 startTicks = 0;
    // The pid namespace the process runs in (see Computer::pidNamespace); '' in a lock of the form
    // before, which does not tell it.
    QString pidNamespace;
    bool operator==(const LockFacts& other) const = default;
};
// The facts of a process of this computer (platform_computer()); false when one cannot be read.
bool lockFacts_ofProcess(qint64 pid, LockFacts* facts);
QByteArray lockFacts_format(const LockFacts& facts);
// False when the bytes are not a whole lock of this form (then it holds no facts).
bool lockFacts_parse(const QByteArray& bytes, LockFacts* facts);

} // namespace gdb
