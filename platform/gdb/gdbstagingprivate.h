#pragma once
// The internals of the edit sessions on the changes they wrote, shared by the files that implement them
// (each group below names the file that defines it and says there what each part does).
// What holds after a kill, a power cut and for other readers: the head of gdbstaging.cpp.

#include "platform/gdb/gdbdisk.h"
#include "platform/gdb/gdbownership.h"
#include "platform/gdb/gdbprivate.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>
#include <atomic>
#include <functional>
#include <map>

namespace gdb {

const char kSessionFolder[] = ".ogrtransaction_backup";
const char kMarkerFile[] = "edit-session";
const char kFilesFile[] = "edit-session.files";
const char kCommitFile[] = "edit-session.commit";
const char kCommitTempFile[] = "edit-session.commit.new";
// Beside a commit record whose save ended unfinished in a process that keeps the geodatabase open (a
// save left to the next open): the lock file of that process.
const char kPendingFile[] = "edit-session.pending";
// In the folder of a session of a run that keeps its note beside its lock (gdbrunnote.cpp): that lock
// file's name, so that the next open tells the session's note only where it takes the run's note.
const char kRunFile[] = "edit-session.run";
// Sessions kept whole copies of the files they wrote before, which a save renamed into place; such a
// session left behind is still completed or dropped at the next open.
const char kStagedSuffix[] = ".staged";
const char kReplacedSuffix[] = ".replaced";

// --- the sessions and what they wrote (gdbstagingoverlay.cpp) ------------------------------------

QString reasonOf(int error);
bool isSessionFileName(QStringView name);

// What a session wrote to one file.
struct Overlay {
    WorkspaceImpl::FileStamp stamp;         // the file in place when the session first wrote it (size -1: none)
    qint64 base = 0;                        // below this offset the file in place shows where nothing was written
    qint64 size = 0;                        // the size of the file in the session
    int fd = -1;                            // the file in place, for reading; -1 when there is none
    std::map<qint64, QByteArray> extents;   // the bytes written, by offset: disjoint and never adjacent

    void write(qint64 pos, const char* data, qint64 n);

    // Reads n bytes at pos, which lie within the size; false (errno set) when the file in place
    // cannot be read.
    bool read(qint64 pos, char* out, qint64 n) const;

    void truncate(qint64 n);

    // The offset below which the save first cuts the file in place, or -1: the session cut it below its
    // size (or made it anew).
    qint64 cutTo() const { return base < stamp.size() ? base : -1; }

    void close();

    // The file is made anew in the session: nothing of the file in place shows any more.
    void makeEmpty();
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

int openOwnFolder(const Session& s, DiskFolder* f);

struct Registry {
    QMutex mutex{};
    QHash<QString, Session> sessions;   // by geodatabase folder
};

Registry& registry();
extern std::atomic<int> g_sessionCount;
void changed();
void noteError(Session& s, int error, const QString& file);
QString tableStem(const QString& name);
void addTableOf(QStringList& stems, const QString& name);

// --- the end of a session (gdbstaging.cpp) -------------------------------------------------------

QString removeSessionFolder(DiskFolder& folder, bool durably, int* unforced = nullptr, bool* recordRemoved = nullptr);

// --- the commit record (gdbcommitrecord.cpp, which gives its form) -------------------------------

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

RecordHead readRecordHead(const QByteArray& bytes);
bool readSteps(const QByteArray& b, qsizetype* at, qsizetype end, qint64 count, Plan* plan);
Record parseRecord(const QByteArray& bytes, const QString& gdbRealPath);
int forceRecord(const QString& sessionFolder, const QString& gdbRealPath);
int writeRecord(const Session& s, const QString& note, QString* file, int* unforced);
void notePending(const Session& s);

// --- writing a save into the files in place (gdbsaveinplace.cpp) ---------------------------------

constexpr qint64 kRowFileHeader = 40;    // the header of a row file (.gdbtable)
constexpr qint64 kOffsetFileHeader = 16; // the header of an offset file (.gdbtablx)

Plan planOf(const Session& s);
int takeSteps(const QString& gdbRealPath, const Plan& plan, QHash<QString, Undo>* undo, bool* made, QString* failed,
              const std::function<int()>& stillOwn = {});
OwnershipCheck ownsTheLock(const Session& s);
int refusalOf(const OwnershipCheck& c);
bool restoreFile(Session& s, const QString& name, bool* removed, OwnershipCheck* owner);
int removeAndForceFolder(const QString& gdbRealPath, const QStringList& remove, bool made);
int putAll(Session& s, QString* failed, OwnershipCheck* owner);

} // namespace gdb
