#pragma once
// Private parts of the geodatabase layer, shared by its implementation files only. This is the
// one header that includes GDAL/OGR.

#include "platform/filestamp.h"
#include "platform/gdb/gdbownership.h"
#include "platform/gdb/gdbworkspace.h"
#include "platform/textfold.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

namespace sql {
struct ConnectParams;
}

namespace gdb {

// --- start-up of GDAL, error capture, tracing ----------------------------------------------------

// Registers the drivers, the error handler and the file system layer that keeps GlobalIDs, once.
void ensureGdal();
void trace(int level, const QString& text);

// Collects the last GDAL error message between reset and take.
void gdalErrorReset();
QString gdalLastError();
// The message of the last GDAL error or the fallback.
QString gdalErrorOr(const QString& fallback);

// --- the file system layer that keeps GlobalIDs ------------------------------------------------

// A file geodatabase opened through this prefix presents its GlobalID fields to GDAL as plain
// GUID fields, so that GDAL stores the values the layer gives them instead of making new ones on
// every write. Files on disk keep the GlobalID type; the bytes are turned only in what GDAL reads
// and turned back in what it writes.
QString keepGlobalIdPath(const QString& realPath);
// Marks a table file whose GlobalID fields are to be turned (tables of the data, not GDB_*).
void keepGlobalIdAllow(const QString& realTablePath);
// Offsets of GlobalID type bytes found in the field section of a table file's header (absolute
// file offsets). Pure function over the header region, for tests.
QList<qint64> findGlobalIdTypeOffsets(const QByteArray& region, qint64 regionOffset);
// The GUID (type 10) and GlobalID (type 11) field entries found in the field section.
struct GuidTypeField {
    QString name;
    qint64 typeOffset = 0;   // absolute file offset of the type byte
    int type = 0;
};
QList<GuidTypeField> findGuidTypeFields(const QByteArray& region, qint64 regionOffset);
// How many GlobalID fields the layer turned for the table file (0 when none or unknown).
int keptGlobalIdFieldCount(const QString& realTablePath);

// What was written through the layer to a table file (.gdbtable; files in the backup folder not
// included).
struct TableFileWrites {
    QVector<QPair<qint64, qint64>> ranges;         // written byte ranges [from, to), sorted, disjoint
    QVector<QPair<qint64, qint64>> offsetRanges;   // the same of its offset file (.gdbtablx)
    bool rewritten = false;                        // created, truncated or replaced as a whole
};
// The table files of a geodatabase folder with writes recorded since the last take.
QStringList writtenTableFiles(const QString& gdbRealPath);
// Takes the writes recorded for the table files of a geodatabase folder since the last call, by
// absolute file path.
QHash<QString, TableFileWrites> takeTableFileWrites(const QString& gdbRealPath);

// --- edit sessions on the changes they wrote (gdbstaging.cpp) ---------------------------------
//
// While an edit session is open on a file geodatabase, the files in its folder are not written: the
// file system layer under GDAL keeps what GDAL writes to a file in the session, over the file in
// place, and reads the file as the session sees it. Saving writes a commit record with the changes
// into the session folder (GDAL's transaction backup folder) and then writes them into the files;
// the next open writes them again after a process ended on the way. Discarding drops them.

// The session folder of a geodatabase folder.
QString staging_folder(const QString& gdbRealPath);

// Opens a session (its folder with the marker holding the note). DiskFull or Failed with the reason.
// lockFile: the edit lock this process holds (lockIdentity: as it made it); the session is saved only
// while it is still that file. runNote: the run keeps its note beside its lock (gdbrunnote.cpp): it is
// written first, and again at the end of each save. Locked (with the lock file's name as the message)
// where the lock was found taken over as the note was written. list (when given, with runNote): the
// run's list, written beside the lock before the note (once in a run).
Status staging_begin(const QString& gdbRealPath, const QString& note, const QString& lockFile,
                     const FileIdentity& lockIdentity, bool runNote, const QByteArray* list = nullptr);
bool staging_isActive(const QString& gdbRealPath);
// The run has ended (its user was told what it saved, and its note is gone): a save left pending
// writes no note of the run when it is completed.
void staging_runEnded(const QString& gdbRealPath);
// Saves the session. changedSinceRead: the table files (a0000000N) that another program changed since
// this process read them; a save that would write one of them is refused, as is one whose files
// another program changed since the session first wrote them. An error leaves the session open and
// unchanged (it can be saved again later or discarded); a save that failed while it wrote the files
// is undone whole then. Where it cannot be undone it is finished, and where that fails too the result
// is SavedPending: the session has ended, its folder stays for the next open to finish the save, and
// until then this process reads the files as saved. So is a save whose commit record's removal could
// not be forced onto the disk (its folder is gone then). *warning: what a save that succeeded could not
// tidy up.
// lockFile: the edit lock this process holds, named in the commit record as the lock of the save.
// othersWrite: asked once the lock is known to be this process's own, before anything is written; an
// error (another program that writes the geodatabase) is returned as it is, the session staying open.
// A save that is no longer this process's own (its lock file, or its commit record, is no longer the
// one it made) writes nothing more and the session is dropped: before its commit record was written,
// the result is Locked (another program dropped the session); after it, SavedByAnother (the record is
// whole, and whoever opens the geodatabase next completes it, as another program may have done). Where
// it cannot be told whether the save is still its own (its lock or record cannot be read now), nothing
// more is written either: before the record, the session stays open (Failed); after it, the save is
// left pending, as after a failed write.
Status staging_commit(const QString& gdbRealPath, const QString& note, const QStringList& changedSinceRead,
                      const QString& lockFile, QString* warning, const std::function<Status()>& othersWrite = {});
// Drops the changes of the session; the files must be closed. An error says what stays behind. A save
// left pending is finished instead, or its folder left for the next open; where it is no longer this
// process's own, nothing of it is written, the session is dropped and the result is SavedByAnother.
// A session whose lock is no longer this process's own is dropped without removing anything (Locked).
Status staging_discard(const QString& gdbRealPath);
// errno of the first write in the session that failed (0 when none), and its file.
int staging_writeError(const QString& gdbRealPath, QString* file = nullptr);
// The table file names (a0000000N) the session wrote.
QStringList staging_stagedTables(const QString& gdbRealPath);
// The bytes the session holds of what it wrote; 0 when no session is open.
qint64 staging_bytes(const QString& gdbRealPath);
// Changes whenever a session begins or ends or writes a file for the first time, and whenever a file
// of a geodatabase is written outside the file system layer: what a handle holds of a file is read
// anew then.
quint64 staging_generation();
void staging_noteWrittenOutside();

// For the file system layer: a file of a geodatabase folder as an open session sees it.
enum class StagingState {
    Outside,   // no session concerns the file: it is read and written in place
    InPlace,   // the session has not written the file: it is read in place, and a write goes to the session
    Written,   // the session has written (or made) the file: reads and writes go to the session
    Missing,   // the file was removed in the session, or is not there
};
StagingState staging_state(const QString& path);
// The size of a Written file in the session; -1 when the session has no changes of it.
qint64 staging_size(const QString& path);
// Reads a file as the session sees it (Written or InPlace); the bytes read, -1 (errno set) on an error.
qint64 staging_read(const QString& path, qint64 pos, void* buffer, qint64 bytes);
// Writes to a file in the session; the first write of the session to the file takes note of the file
// in place (which may fail, as may a write when the session met an error before: false, errno set).
bool staging_write(const QString& path, qint64 pos, const void* data, qint64 bytes);
bool staging_truncate(const QString& path, qint64 size);
// A file made anew (or emptied) in the session; false (errno set) when that cannot be noted.
bool staging_make(const QString& path);
// Removal and renaming of files in a session; *handled false when no session concerns them.
int staging_unlink(const QString& path, bool* handled);
int staging_rename(const QString& from, const QString& to, bool* handled);
// The names of a folder as a session sees them; false when no session is open on the folder.
bool staging_listFolder(const QString& folder, QStringList* names);

// Reads bytes at an offset of a descriptor to their end or the end of the file (EINTR retried); the
// bytes read, -1 (errno set) on an error.
qint64 preadAll(int fd, char* out, qint64 bytes, qint64 pos);
// Writes all bytes at an offset of a descriptor (EINTR retried); 0 or the errno of the failure.
int pwriteAll(int fd, const char* data, qint64 bytes, qint64 pos);

// A descriptor of a file in place, opened when first needed: for reading, and again for reading and
// writing when a write needs it.
struct FileInPlace {
    explicit FileInPlace(const QString& path, int fd = -1, bool writable = false) : path(path), fd(fd), writable(writable) {}
    ~FileInPlace();
    FileInPlace(const FileInPlace&) = delete;
    FileInPlace& operator=(const FileInPlace&) = delete;
    // False (errno set) when the file cannot be opened so.
    bool open(bool forWriting);
    void close();

    QString path;
    int fd;
    bool writable;
};

// A file of a geodatabase folder as an open session sees it, for reading and writing by this layer's
// own code (the table headers, the next object id), or the file itself outside a session.
class SessionFile {
public:
    explicit SessionFile(const QString& path);
    SessionFile(const SessionFile&) = delete;
    SessionFile& operator=(const SessionFile&) = delete;
    bool exists() const;
    qint64 size() const;
    // The bytes at pos (fewer at the end of the file); empty on an error.
    QByteArray read(qint64 pos, qint64 bytes) const;
    bool write(qint64 pos, const QByteArray& bytes);
    QString path() const { return m_path; }

private:
    QString m_path;
    mutable FileInPlace m_file;
};

// Forces the entries of a folder onto the disk: 0, or the errno of a failure that means they may not
// be there (a file system that does not force a folder on its own is no failure; fault step
// "syncfolder").
int staging_syncFolder(const QString& folder);

// What a process left behind in a session folder (recovered at the next open).
bool staging_isSessionFolder(const QString& folder);
// A session folder that holds nothing to complete or drop: empty, or with nothing but the file that
// names its run (what the end of a save leaves when its process ends right before it removes the folder,
// and what a session that begins has made before its note).
bool staging_holdsNothing(const QString& folder);
// Removes such a folder (the file that names its run first); false when it holds more now, or cannot be
// removed.
bool staging_removeFolderHoldingNothing(const QString& folder);
struct LeftSession {
    bool saving = false;     // the save was completed now
    QString note;            // the note of the session for the user
    QString lockFile;        // the lock of the program whose save was completed ('' when not known)
    QString runLockFile;     // the lock of the run the session was of, as its folder names it ('' when not)
    QStringList tables;      // the table file names (a0000000N) it had changed
    // A save that cannot be completed: what is wrong with its commit record ('' when nothing; then
    // nothing of it was written), and whether the record is of the form that is whole on the disk
    // before any file in place is written; or the file that cannot be written and why.
    QString damage;
    bool recordWholeBeforeWrites = false;
    QString failedFile;
    int failedError = 0;
    // A record that cannot be read at all: the errno (damage says so too).
    int recordError = 0;
    // Of a damaged record of the current form, the tables its readable part names (a0000000N), by what
    // the sizes and headers of their files show: the header the save writes; part of the save (a row file
    // longer than its header states, or one of the two headers); nothing of it; not known (the record
    // does not tell their headers).
    QStringList tablesWithSave;
    QStringList tablesWithPartOfSave;
    QStringList tablesWithoutSave;
    QStringList tablesUnchecked;
    // The save was completed, but the removal of its record could not be forced onto the disk: the errno.
    int removalNotForced = 0;
};
// Completes a save that was cut short, or drops the changes of a session never saved, and removes
// the session folder. The caller holds the edit lock. A save that cannot be completed is an error
// (left->damage or left->failedFile tell why) and leaves the session folder; of a damaged record
// nothing is written, nor of one that cannot be read (left->recordError), and nothing is removed.
// ownerEnded: the program that wrote the save is known to have ended (this computer judged its lock
// stale); otherwise (its lock was removed by hand, as messages advise where a program cannot be
// judged) the files of the save are first written anew, so that a write of that program still under
// way lands in none of the files the completion and later saves write.
Status staging_recover(const QString& gdbRealPath, bool ownerEnded, LeftSession* left);
// Reads what a session folder left behind says without changing anything (for a folder that cannot
// be written): its note and run, and whether a save was under way (saving: the commit record is there,
// so the tables may be partly put in place). The tables are not listed.
void staging_inspect(const QString& gdbRealPath, LeftSession* left);
// The note of a session left behind as a message shows it without taking it (editNote_told, with the
// list of its run): ' ' and the note, or '' where it has none.
QString staging_shownNote(const QString& gdbRealPath, const LeftSession& left);
// True while a commit record is in the session folder: a save is being written (or was cut short).
bool staging_saveUnderWay(const QString& gdbRealPath);
// The note of a run beside its lock (gdbrunnote.cpp). The file name of the note of the run that holds
// a lock file.
QString runNote_fileName(const QString& lockFile);
// Writes the note of the run whole (forced onto the disk), only while the lock is still the one made:
// 0, ESTALE when it is not (*lockLost set where the look found the lock no longer the one made, not an
// error of the look), or the errno of the failure.
int runNote_write(const QString& gdbRealPath, const QString& lockFile, const FileIdentity& lockIdentity,
                  const QString& note, bool* lockLost = nullptr);
// Removes the note of the run and its list (forced onto the disk) while the lock is still the one made:
// 0, ESTALE when it is not, or the errno.
int runNote_remove(const QString& gdbRealPath, const QString& lockFile, const FileIdentity& lockIdentity);
// The list of the run that holds a lock file (Workspace::setEditNoteList): its file name; its write
// (as runNote_write); and its bytes, '' where there is none (*problem '') or it cannot be read or is
// damaged (*problem says why, in German).
QString runList_fileName(const QString& lockFile);
int runList_write(const QString& gdbRealPath, const QString& lockFile, const FileIdentity& lockIdentity,
                  const QByteArray& list, bool* lockLost = nullptr);
// unreadable (when given): the list is there but cannot be read now (an error of the read, not a
// damaged file or something other than a file in its place).
QByteArray runList_read(const QString& gdbRealPath, const QString& lockFile, QString* problem,
                        bool* unreadable = nullptr);
// Takes the note of this process's run (lockFile: the lock it holds or held), which only the one who
// tells it removes, where it is still a file this process put there (with its list). Taken: taken now
// (or this process never put a note there, or took or removed it itself); ToldElsewhere: another
// program took it (an open that told it), or its file is another's now; Unknown: the file cannot be
// looked at or removed now.
enum class RunNoteClaim { Taken, ToldElsewhere, Unknown };
RunNoteClaim runNote_claim(const QString& gdbRealPath, const QString& lockFile);
// The notes of runs whose lock file is no longer there (their program ended), each taken from the
// folder by its removal: a note another program took meanwhile (its own program, or another open) is
// not among them. A file in the place of a note that is none is removed with them. wanted (when given)
// picks the notes to take; the others are left as they are. Before a note is removed, the rest of its
// run is put at hand for this user (editNote_keep), and taken out again where the removal did not take
// the note. A note that cannot be read now, whose list cannot be read now, or which cannot be removed
// now, stays with its list for a later open: it is among them with leftBecause saying why (to be told
// that its rest cannot be named now).
struct EndedRun {
    QString lockFile;
    QString note;
    QByteArray list;     // the run's list ('' where it kept none or it cannot be read)
    QString listProblem; // why it cannot be read ('' where it is missing or was read)
    bool atHand = false; // the run's rest was put at hand for this user
    QString leftBecause; // '' for a note taken; else why it stays (German)
};
QList<EndedRun> runNote_takeEnded(const QString& gdbRealPath, const std::function<bool(const EndedRun&)>& wanted = {});

// Whose save a commit record is, as far as its record names it.
struct SaveOwner {
    QByteArray stamp;     // changes when another record takes its place
    bool named = false;   // the record names the edit lock of the process that writes it
    QString lockFile;     // that lock file, in the geodatabase folder
    qint64 process = 0;   // and the process and computer, as the process named them
    QString computer;
    // The save ended unfinished in that process, which keeps the geodatabase open: nothing is being
    // saved, and the process completes the save when it closes the geodatabase.
    bool pending = false;
};
// False when no commit record is there; the owner is left unnamed where its record names none (a
// record of an earlier form, or one that cannot be read).
bool staging_saveOwner(const QString& gdbRealPath, SaveOwner* owner);
// Reads the owner from the beginning of a commit record (of any bytes); left unnamed where they name
// none.
void staging_parseSaveOwner(const QByteArray& head, SaveOwner* owner);
// Tells the tests' step hook (setEditSessionStepHook) that a step of the file work is reached.
void staging_step(const char* name);
// Why a record the program keeps of itself (a commit record, the record of a PostgreSQL run) cannot be
// read, for the user, from the errno of its read: something other than a file in its place, or a record
// larger than this computer's memory (EFBIG), is said as such; any other reason as the system gives it.
QString record_readErrorText(int error);

// Processes of this machine, as the lock files see them: whether one runs (a zombie does not), and
// the host name as lock files carry it (its first label, which other computers' names may share).
bool lock_processAlive(qint64 pid);
QString lock_hostName();
// Whether bytes are an id of the form of a machine id (32 lower-case hexadecimal digits; dashes false)
// or a boot id (36 of them and '-'; dashes true).
bool lock_isId(QByteArrayView s, qsizetype length, bool dashes);
// How this computer judges the process that facts name (a lock's, a record's): here when the facts
// name this computer (its machine id, and its name or, renamed since, its boot); then ended when the
// process ran in an earlier boot, or (in this boot and this process's pid namespace: samePids) has
// ended or its id now belongs to a process that started at another moment, and runs when a process of
// that id and that start runs. Neither ended nor runs: another computer's process, one of another pid
// namespace (or facts that do not tell it), or one that this computer cannot tell (its boot id or the
// process's start cannot be read).
struct ProcessJudgement {
    bool here = false;
    bool renamed = false;  // here, under the name the computer had before
    bool samePids = false; // its process id is one of this process's pid namespace, in this boot
    bool ended = false;
    bool runs = false;
};
ProcessJudgement lock_judgeProcess(const LockFacts& facts);
// The process of this computer that holds a lock file of the folder, when its facts show that it runs;
// 0 when that is not known (a lock of another computer, or of an earlier form).
qint64 lock_runningHere(const QString& folder, const QString& file);
// Whether a lock file of the folder is known to be stale: its facts show an ended process of this computer.
bool lock_isStale(const QString& folder, const QString& file);

// What is wrong with the main files of a table (a0000000N) in a folder, in German: a file that cannot
// be opened (with the system's reason), or one without a valid header or shorter than its header says
// (*damaged: its bytes are wrong); '' when they are whole.
QString tableFile_problem(const QString& folder, const QString& stem, bool* damaged);

// --- table file headers ------------------------------------------------------------------------

// GDAL 3.6 does not update the header of a table file when an update makes a row larger than the
// largest row the header states, and it writes its own (then stale) largest-row size and file size
// into the header on every sync. Other readers of file geodatabases reject such a table. The
// geodatabase layer therefore corrects the header after GDAL synced or closed a table file.

// What the layer knows of a table file while its workspace is open.
struct TableFileState {
    bool measured = false;      // every row was measured since the workspace opened the file
    qint64 largestRow = 0;      // the largest row measured
};

// Corrects the largest-row size and the file size in the header of a table file: every row is
// measured the first time (and after the file was rewritten), afterwards only the rows whose offsets
// were written (a new row, or one that grew and moved), so that the work follows what was written.
// The largest-row size is never lowered.
Status tableFile_correctHeader(const QString& path, const TableFileWrites& writes, TableFileState* state);

struct WorkspaceImpl;

// The headers of the table files of one workspace.
struct TableHeaderKeeper {
    explicit TableHeaderKeeper(const WorkspaceImpl* owner) : owner(owner) {}
    // The workspace's dataset is closed by then: corrects what its close wrote.
    ~TableHeaderKeeper();
    TableHeaderKeeper(const TableHeaderKeeper&) = delete;
    TableHeaderKeeper& operator=(const TableHeaderKeeper&) = delete;

    void noteWritten(const QString& layerName) { layersWritten.insert(layerName); }
    // The same for a table that keeps the sync it was last noted for (so that a run of stores notes
    // it once).
    void noteWritten(const QString& layerName, int* notedForSync)
    {
        if (*notedForSync == syncs)
            return;
        layersWritten.insert(layerName);
        *notedForSync = syncs;
    }
    // Syncs the layers written since the last sync to disk (those the layer stored rows in and
    // those whose table files were written otherwise), then corrects the headers of the table
    // files written since. An error when a header could not be corrected.
    Status sync(GDALDataset* ds);
    // Corrects the headers of the table files written since the last correction (in an edit
    // session: as the session sees them). An error when one could not be corrected.
    Status correct();

    const WorkspaceImpl* owner;
    QSet<QString> layersWritten;
    int syncs = 0;                          // how often layersWritten was emptied
    QHash<QString, TableFileState> files;   // by absolute path
};

// --- field types -------------------------------------------------------------------------------

// The length a field of the type has when its definition names none: the size of the stored value
// in bytes (38 for GUID text), 0 for types of varying length.
int fieldType_defaultLength(FieldType type);

// --- table definition XML ----------------------------------------------------------------------

struct DefinitionInfo {
    bool valid = false;
    QString name;
    QString aliasName;
    QString oidFieldName;
    QString shapeFieldName;
    QString globalIdFieldName;
    ShapeType shapeType = ShapeType::None;
    QList<Field> fields;
    Subtypes subtypes;
    bool versioned = false;   // <Versioned>true</Versioned>: edited through versions only
};
DefinitionInfo parseDefinitionXml(const QString& xml);
// A coded-value domain from its definition XML (the GPCodedValueDomain2 form an enterprise
// geodatabase keeps in sde.gdb_items); null when the XML holds none.
CodedDomain parseCodedDomainXml(const QString& xml);

// --- values ------------------------------------------------------------------------------------

// A where clause with standard SQL string literals (quotes doubled) as GDAL's SQL reads it.
QString ogrWhereClause(const QString& where);

// General number text: '.' decimals, up to 15 significant digits, exponent form for very large or
// small values.
QString formatNumber(double value, int precision = 15);
bool parseIntegerStrict(const QString& text, qint64* value);
bool parseDoubleStrict(const QString& text, double* value);
// Upper-case braced GUID text, or '' when the text is no GUID.
QString normalizeGuid(const QString& text);
QString newGuid();

// --- geometry ----------------------------------------------------------------------------------

Geometry geometryFromOgr(const OGRGeometry* geometry);
// Null for a null geometry; *error set when the geometry cannot be converted.
OGRGeometry* geometryToOgr(const Geometry& geometry, QString* error);

struct SpatialReference::Impl {
    OGRSpatialReference srs;
};
SpatialReference spatialReferenceFromOgr(const OGRSpatialReference* srs);

// The OGR field type that stores a field of type t; *sub gets its subtype (OFSTNone when it has none).
OGRFieldType ogrTypeOf(FieldType t, OGRFieldSubType* sub);

// --- workspace, table, row, cursor -------------------------------------------------------------

struct GdalDatasetCloser {
    void operator()(GDALDataset* ds) const
    {
        if (ds)
            GDALClose(ds);
    }
};

// --- the PostgreSQL backend (gdbpostgres.cpp) ---------------------------------------------------
//
// An enterprise geodatabase on PostgreSQL is reached through the SQL layer (bound values only),
// with geometry as WKB through PostGIS. Its workspace, tables and cursors carry a backend part;
// rows keep their values in an OGR feature of an in-memory definition, as rows of the GDAL
// backend do, so that every value accessor and setter of a row is shared.
struct PgWorkspace;
struct PgTable;
struct PgCursor;

struct WorkspaceImpl {
    WorkspaceKind kind = WorkspaceKind::None;
    // Set for an enterprise geodatabase; ds is null then.
    std::shared_ptr<PgWorkspace> pg;
    QString path;             // folder as the user named it
    QString realPath;         // absolute folder path
    bool readOnly = true;
    QString readOnlyReason;   // why a writable-looking geodatabase opened read-only
    bool keepsGlobalIds = false;
    // Declared before the dataset: destroyed after it, so that it sees what the close wrote.
    TableHeaderKeeper headers{this};
    std::unique_ptr<GDALDataset, GdalDatasetCloser> ds;

    bool editing = false;
    int sessionsStarted = 0;     // edit sessions started since the workspace opened
    qint64 lastEditBytes = -1;   // Workspace::lastEditBytes
    int operationDepth = 0;
    // The edit lock file this process holds in the folder ('' when none): taken with the first
    // write or edit session and kept until the workspace closes; and the lock as it was made (its file
    // and bytes): the geodatabase is this process's to write while the file at its name is still it.
    QString lockFile;
    FileIdentity lockIdentity;
    // The lock this process held when another program took the geodatabase over ('' when none was):
    // the note of this process's run is named after it (Workspace::takeEditNote).
    QString lostLockFile;
    // The note kept with each edit session for the user (Workspace::setEditNote), and the list its
    // marks refer to (Workspace::setEditNoteList) with the lock file it was written beside ('' while
    // it is not written).
    QString editNote;
    QByteArray editNoteList;
    QString editNoteListWrittenFor;
    // The note of this process's run is left to the next open (Workspace::leaveEditNote): it is not
    // removed, nor its list, when the run ends or the workspace closes.
    bool editNoteLeft = false;

    // What the table files of the tables read looked like on disk when this process last read or
    // wrote them (file geodatabases), by table file name (a0000000N): another program that writes
    // them meanwhile changes that.
    struct FileStamp {
        PlatformFileStamp file;   // the file's one stamp (exists false: none)
        QByteArray head;          // the header bytes
        qint64 size() const { return file.exists ? file.size : -1; }
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stampOf(const QString& path, int headBytes);
    // The stamps of the row file and the offset file of a table, by the path of its files without
    // their extension.
    static QPair<FileStamp, FileStamp> tableStampOf(const QString& base);
    mutable QHash<QString, QPair<FileStamp, FileStamp>> tableStamps;
    // Stamps the table files of a table (a0000000N), or of every table stamped before ('' ).
    void stampTableFiles(const QString& stem = QString()) const;
    // The tables stamped before whose files another program changed since.
    QStringList tablesChangedOnDisk() const;
    // A table placed in a workspace whose dataset could not be opened again (a stand-in without
    // rows; the workspace is read-only then).
    std::unique_ptr<GDALDataset, GdalDatasetCloser> standIns;

    QHash<QString, std::weak_ptr<TableImpl>> tables;   // by folded name
    // Tables (by folded name) that GDAL failed to read while another program changed their files:
    // GDAL keeps such a table as one without fields until its dataset is opened again.
    QSet<QString> tornReads;
    bool catalogRead = false;
    QHash<QString, int> tableFileNumbers;               // folded table name -> a0000000N

    ~WorkspaceImpl();
    // Ok when the workspace can be written now: it holds its own edit lock (taken here when
    // needed) and, outside an edit session, no other program holds one.
    Status ensureWritable();
    Status acquireWriteLock();
    void releaseWriteLock();
    // Removes the note of the run beside the lock (file geodatabases; gdbrunnote.cpp); after a takeover,
    // takes it where it is still the one this process wrote.
    void endRunNote();
    // The lock is no longer this process's (another program took the geodatabase over): the workspace
    // forgets it and keeps its name as the lost lock (lostLockFile).
    void forgetLock();
    // The lock this process made is no longer at its name (file): the workspace turns read-only and
    // reads its tables anew (outside a session). Locked with the message.
    Status lockTakenOver(const QString& file);
    // Ok when no other program holds an edit or write lock; stale locks of dead processes of this
    // machine are removed on the way.
    Status checkForeignLocks(bool traceShared = false);
    void readCatalog();
    QList<std::shared_ptr<TableImpl>> liveTables();
    // Removes the lock files of ended processes of this machine.
    void removeStaleLocks();
    // The edit or write lock file of another program that has not ended ('' when none).
    QString liveForeignLock() const;
    // While another program that has not ended writes a save into the geodatabase (its commit record
    // is in the session folder and the lock the record names is held), waits for the save to end, so
    // that no table is read half saved. When it has not ended within the limit (setSaveWaitLimit), or
    // the user stopped the wait (setSaveWaitHook), or it ended unfinished in a program that keeps the
    // geodatabase open, readOnlyReason says so, and the geodatabase is to be read as it stands.
    Status waitForSaveOfAnotherProgram();
    // Closes GDAL's dataset (what it holds goes out first) and opens it again, so that GDAL reads
    // every table anew; the tables held keep working. Between the two steps, between() runs.
    void reopenDataset(const std::function<void()>& between = {}, bool recountIds = false);
    // Discards the open edit session (what it wrote). Ok, with a message when files of the
    // session stay behind.
    Status discardSession();
    // The end of a session whose save another program took over (staging_commit gave Locked): the
    // workspace reads only from then on and lets its lock alone. The status for the caller.
    Status saveTakenOver(const Status& s);
    // The status of a write that GDAL refused: DiskFull when the disk had no room, else Failed.
    Status writeFailure(const QString& message) const;
    // Reads the tables anew when another program changed their files since they were read.
    void rereadChangedTables();
};

// Removes a file of a table (a0000000N.freelist, for one); in an edit session only for the session, the
// file itself when the session is saved.
void tableFile_remove(const WorkspaceImpl& ws, const QString& path);

// --- shared by the workspace's files (gdbworkspace.cpp, gdblocks.cpp, gdbbackup.cpp, gdbeditsession.cpp)

// True when something (a file, a folder, a dangling link) is at the path.
bool pathExists(const QString& path);
// The table names of a file geodatabase by their file numbers (a0000000N), from its system catalog.
QMap<int, QString> catalogNames(const QString& realPath);
// The table names of table files (a0000000N), for the user: by the system catalog where it names them.
QString tableNamesOf(const QString& gdb, const QStringList& stems);

// GDAL keeps the backup of an open transaction in this folder of the geodatabase (gdbbackup.cpp).
extern const char kBackupFolder[];
// The files of a table (a0000000N.*) directly in a folder.
QStringList tableFilesIn(const QString& folder, const QString& stem);
// The message that a backup left behind cannot be played back, and why.
QString refusal(const QString& gdb, const QString& backup, const QString& reason);
// Looks for what an edit session that a process never ended left in the folder of a geodatabase
// that can be written, before GDAL opens it (GDAL opens such a geodatabase only for reading).
// A backup whose session may still be running in another program (a lock that is not stale) is
// left alone, and the geodatabase opens for reading only (*readOnlyReason). Otherwise the backup
// is played back under this workspace's edit lock; *done then tells what was done. An error
// means that the backup cannot be played back; nothing was changed then. run (where given) gets the
// session that the open completed or dropped: its note ('' when none), the lock of its run (the one its
// record names for a save it completed, else the one its folder names; '' when neither names one), and
// whether it was recovered. The note is told by the open that takes the note of its run (tellEndedRuns),
// never by two.
struct RecoveredRun {
    QString note;
    QString lockFile;
    bool recovered = false;
};
Status recoverInterruptedSession(WorkspaceImpl& ws, QString* done, QString* readOnlyReason,
                                 RecoveredRun* run = nullptr);

struct CursorImpl;

struct TableImpl {
    std::shared_ptr<WorkspaceImpl> ws;
    OGRLayer* layer = nullptr;       // null on the PostgreSQL backend
    std::shared_ptr<PgTable> pg;     // the PostgreSQL backend's part
    QString name;
    QString aliasName;
    QString xml;
    QList<Field> fields;
    QVector<int> ogrIndex;           // per field: OGR field index, or one of the markers below
    static constexpr int kOid = -1;
    static constexpr int kShape = -2;
    static constexpr int kUnmapped = -3;
    int oidIndex = -1;
    int shapeIndex = -1;
    QList<int> globalIdFields;
    ShapeType shapeType = ShapeType::None;
    SpatialReference sr;
    Subtypes subtypes;
    bool globalIdsKept = true;

    CursorImpl* streamingOwner = nullptr;
    // The fields the layer reads now: one flag ('1' read, '0' left out) per OGR field and one for
    // the shape; '' when it reads every field.
    QByteArray layerFields;
    // The flags for the fields named (the object id is always read; the shape only when named); ''
    // for no names, which stands for every field.
    QByteArray fieldFlags(const QStringList& names) const;
    // Makes the layer read the fields of the flags. A cursor streaming with other fields first takes
    // the object ids it has still to deliver, so that a change never disturbs its reading.
    void readFields(const QByteArray& flags);
    // GDAL 3.6 keeps a stale row buffer after CreateFeature: the new row goes into the buffer of the
    // row read last, which still counts as that row, so reading that row again would give the new
    // row's values (and storing it would write them over it). Reading the new row back makes the
    // buffer belong to the row it holds. That is done before the table is next read or a stored row
    // changed, so that a run of creates reads nothing back.
    qint64 unsettledFid = 0;
    void settle();
    int notedForSync = -1;           // TableHeaderKeeper::noteWritten
    qint64 nextFid = 0;
    qint64 minNextFid = 0;           // the next object id is never below this (ids given before)

    struct EqualityIndex {
        bool built = false;
        QHash<QString, QVector<qint64>> fids;     // folded text -> object ids in ascending order
    };
    QHash<int, EqualityIndex> indexes;              // by field index

    int findField(const QString& name) const;
    mutable QHash<QString, std::pair<int, int>> fieldLookup;   // name -> (field index, field count)
    // Gives the layer's reading state to the caller: a cursor that streams from the layer first
    // takes the object ids it has still to deliver.
    void claimLayer(CursorImpl* newOwner);
    void invalidateIndexes();
    // Removes the table's list of free space (file geodatabases only).
    void dropFreeList();
    QString freeListPath;            // '' until known; "-" when the table has no file of its own
    bool freeListDropped = false;    // since the table was opened or a session ended
    // The edit session (WorkspaceImpl::sessionsStarted) whose first write of the table found its files
    // whole; 0 before.
    int filesCheckedInSession = 0;
    // Ok when the table's files are whole (file geodatabases): a table that another program cut short
    // or damaged is not written, since the rows written would not be found again; nor is one whose
    // files cannot be opened now (its message names the system's reason rather than damage).
    Status checkFiles() const;
    Status reserveFid(qint64* fid);
    bool buildIndex(int field, Status* status);
    // The object ids an index can answer the filter with; false when it cannot.
    bool idsFromIndex(const QueryFilter& filter, QVector<qint64>* ids, Status* status);
    // The object ids of the rows a value list (QueryFilter::equalsAnyOf) finds, from one pass over
    // the listed columns; false when a column is no text column of the table.
    bool idsFromValueList(const QueryFilter& filter, QVector<qint64>* ids);
};

struct RowImpl {
    std::shared_ptr<TableImpl> table;
    OGRFeatureUniquePtr feature;
    bool isNew = false;
    bool partial = false;   // read with a subset of the fields: not stored
};

struct CursorImpl {
    std::shared_ptr<TableImpl> table;
    std::shared_ptr<PgCursor> pg;    // the PostgreSQL backend's part
    enum class Mode { Streaming, List, Done } mode = Mode::Done;
    QVector<qint64> fids;
    int pos = 0;
    QByteArray fields;               // the fields it reads (TableImpl::fieldFlags); '' for all

    ~CursorImpl();
    void detach();
};

// Entry points of the PostgreSQL backend, called by the public handles when their impl carries it.
// The parameters that reach the server of the connection (kind, host, port, database, user; no password).
sql::ConnectParams pg_connectParams(const PostgresConnection& connection);
Workspace pg_open(const PostgresConnection& connection, Status* status);
void pg_closeWorkspace(WorkspaceImpl& ws);
// After Workspace::setEditNote: a note set to '' outside a session ends the record of the sessions.
void pg_setEditNote(WorkspaceImpl& ws);
// After Workspace::setEditNoteList: the list is written with the next record.
void pg_setEditNoteList(WorkspaceImpl& ws);
// Workspace::takeEditNote: the record of the run and its list removed (one left to the next open is
// not this workspace's any more).
EditNoteClaim pg_takeEditNote(WorkspaceImpl& ws);
// Workspace::leaveEditNote.
void pg_leaveEditNote(WorkspaceImpl& ws);
// Workspace::holdForRun and releaseRun.
Status pg_holdForRun(WorkspaceImpl& ws);
void pg_releaseRun(WorkspaceImpl& ws);
QString pg_connectionProperty(const WorkspaceImpl& ws, const QString& name);
QStringList pg_tableNames(const WorkspaceImpl& ws);
Table pg_openTable(const std::shared_ptr<WorkspaceImpl>& ws, const QString& name, Status* status);
QStringList pg_domainNames(const WorkspaceImpl& ws);
CodedDomain pg_codedDomain(const WorkspaceImpl& ws, const QString& name, Status* status);
Status pg_startEditing(WorkspaceImpl& ws);
Status pg_stopEditing(WorkspaceImpl& ws, bool save);
qint64 pg_rowCount(TableImpl& t, const QueryFilter& filter, Status* status);
Cursor pg_search(const std::shared_ptr<TableImpl>& t, const QueryFilter& filter, Status* status);
Row pg_getRow(const std::shared_ptr<TableImpl>& t, qint64 oid, Status* status);
Row pg_createRow(const std::shared_ptr<TableImpl>& t, Status* status);
Status pg_checkWritable(const TableImpl& t);
Row pg_next(CursorImpl& c, Status* status);
Status pg_store(const std::shared_ptr<RowImpl>& row);
const OGRSpatialReference* pg_spatialReference(const TableImpl& t);

} // namespace gdb
