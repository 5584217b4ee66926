#pragma once
// Files in places that other users may write to (temporary, log and trace folders, a geodatabase
// folder): opened without following a symbolic link at the path, closed on exec, and created for
// the user alone (mode 0600) unless the caller gives other permissions. A file opened for reading
// is a regular file, and opening it never waits (a FIFO at the path would wait for a writer). Every
// call is repeated when a signal interrupts it. A failing call leaves its errno value in error().
//
// Typical use:
//     SafeFile f(path, SafeFileMode::CreateNew);
//     if (!f || !f.writeAll(bytes) || !f.close()) ... f.errorText() says why

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <sys/stat.h>

enum class SafeFileMode {
    CreateNew,      // a new file for writing; refused when anything is at the path, a link included
    Append,         // appends to the file, made when missing
    AppendExisting, // appends to the file, which must exist
    Replace,        // a file for writing, made when missing and emptied when present
    Read,           // reads an existing regular file; anything else is refused at once: a link with ELOOP,
                    // a folder with EISDIR, a FIFO, a socket or a device with EINVAL
};

class SafeFile {
public:
    SafeFile() = default;
    SafeFile(const QString& path, SafeFileMode mode, unsigned permissions = 0600) { open(path, mode, permissions); }
    ~SafeFile() { close(); }
    SafeFile(SafeFile&& other) noexcept : m_fd(other.m_fd), m_error(other.m_error) { other.m_fd = -1; }
    SafeFile& operator=(SafeFile&& other) noexcept;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // Closes a file held, then opens path; false when that fails. permissions apply to a file made.
    bool open(const QString& path, SafeFileMode mode, unsigned permissions = 0600);
    bool isOpen() const { return m_fd >= 0; }
    explicit operator bool() const { return isOpen(); }
    // The file descriptor (-1 when closed); the object keeps owning it.
    int handle() const { return m_fd; }

    // Writes every byte, continuing after partial writes; false when the file refuses one.
    bool writeAll(const char* data, qsizetype size);
    bool writeAll(const QByteArray& bytes) { return writeAll(bytes.constData(), bytes.size()); }
    // Reads up to size bytes: the number read, 0 at the end of the file, -1 on an error.
    qsizetype read(char* buffer, qsizetype size);
    // Reads from the current position to the end of the file, at most limit bytes, into bytes. Memory
    // is taken for what the file holds, not for the limit; where it cannot be had, the read fails with
    // ENOMEM (no exception leaves). False on an error; bytes then holds what was read before it
    // (nothing after ENOMEM).
    bool readUpTo(qint64 limit, QByteArray* bytes);
    // Puts what was written on the disk.
    bool sync();
    // Closes the file (nothing to do when closed); false when closing reports an error.
    bool close();

    // errno of the last failing call (0 when none failed) and its text.
    int error() const { return m_error; }
    QString errorText() const;

private:
    bool fail(int error);

    int m_fd = -1;
    int m_error = 0;
};

// The system's text for an errno value.
QString platform_errnoText(int error);

// ---- replacing a file as a whole ------------------------------------------------------------------
//
// Every file the program writes for itself as a whole (settings, lists, extent files, exported
// images) is written through platform_replaceFile, so that no failure leaves it cut or empty:
//  1. the bytes go to a new temporary file ".<name>.tmp<n>.<writer>" in the file's folder, made exclusively
//     and without following a link (no file that someone placed there is written through), with the
//     permissions of the file it replaces (a new file: 0666 less the umask) and, where the user may
//     give it (a member of the group), its group; every write is checked;
//  2. the temporary file is forced to the disk and closed, each step checked;
//  3. only then it is renamed over the file, and the folder is forced to the disk.
// A link at the file's path is followed, the file it names is replaced (a save file always did so); a
// file that this process may not write is refused.
//
// What it guarantees:
//  - On a failure (result false) the file holds its old bytes, byte for byte (a missing file stays
//    missing), the temporary file is removed, and error says which file and why, for example
//    'Cannot write file "/home/u/.config/kaveno/hkcu.ini". No space left on device'.
//  - Another reader meanwhile opens the old file or the new one, each whole, never a part of one.
//  - A kill of the writing process at any moment leaves the old file or the new one, whole; a
//    temporary file ".<name>.tmp<n>.<writer>" may stay beside it (empty, in part or whole), which
//    nothing reads as the file. The next replacement of the file (or the next temporary made beside it
//    by platform_makeTemporaryBeside) removes it once its writer no longer runs, judged by facts of this
//    computer as lock files are (platform/computer.h), never by a time: <writer> names the process
//    ("<pid>-<start ticks>-" and digests of the computer's name and machine id, of its boot and of the
//    pid namespace), so that a temporary of an ended process of this computer, or of an earlier boot of
//    it, goes; one of a save still running (in this process or another), of another computer, of
//    another pid namespace, or of a name that tells no writer stays.
//    A file name so long that the writer would not fit the folder's limit gets ".<name>.tmp<n>", which
//    stays where a kill leaves it.
//  - After a power cut the file is the old one or the new one, whole: the new bytes are on the disk
//    before the rename, and once the call returned true the rename is too (a file system that cannot
//    force a folder to the disk is trusted to keep the rename).
bool platform_replaceFile(const QString& fileName, QByteArrayView bytes, QString* error = nullptr);

// The same replacement for a file that another program may write meanwhile: beforeRename is called
// once the new bytes are on the disk, right before the rename, and a nonzero result (an errno value)
// leaves the file as it is, the call failing with it; written receives the stat of the new file (its
// device, inode, size and modification time, which the rename keeps).
struct PlatformReplaceCheck {
    std::function<int()> beforeRename;
    struct stat* written = nullptr;
    // Receives the errno of a failure (0 when the call succeeds).
    int* failure = nullptr;
};
bool platform_replaceFile(const QString& fileName, QByteArrayView bytes, const PlatformReplaceCheck& check,
                          QString* error = nullptr);

// The same for a file of the user's own that no one else may read (a record the program keeps of
// itself): the file is the user's alone (mode 0600), whatever the file it replaces allowed, and a
// link at its path is not followed: the link itself is replaced, the file it names stays as it is.
// It guarantees what platform_replaceFile does; the temporary file is the user's alone too.
bool platform_replacePrivateFile(const QString& fileName, QByteArrayView bytes, QString* error = nullptr);

// Several files that belong together (an image and its extent file): all are written and forced to
// the disk first, and only when every one is, they replace their files, in the order given. When a
// rename fails, the files replaced before it are put back (where the file system can exchange two
// names, as the local ones do), so that a failure leaves every old file. A kill between two renames
// leaves the files before it new and the others old, each whole; a temporary file may then hold the
// old bytes of a file already replaced. failedFile (when given) receives the position of the file
// that failed, -1 when none did.
struct PlatformFileContent {
    QString fileName;
    QByteArray bytes;
};
bool platform_replaceFiles(const QList<PlatformFileContent>& files, QString* error = nullptr,
                           qsizetype* failedFile = nullptr);

// A new temporary file for a writer that opens its file by name itself (Qt's PDF writer) and whose
// bytes then replace fileName: named and made as a replacement makes its own, ".<name>.tmp<n>.<writer>"
// beside the file (a link at its path followed), exclusively, without following a link, empty and the
// user's alone; and, as a replacement does first, the temporaries of the file whose writer has ended
// are removed before it is made. A kill leaves it beside the file until the next replacement or
// temporary of the file removes it, its writer having ended. Its path, or '' with error (which file
// and why, as platform_replaceFile says it). The caller removes it when done with it.
QString platform_makeTemporaryBeside(const QString& fileName, QString* error = nullptr);

// For tests: called before each step of a replacement, with the step and the file's name: "write"
// (the empty temporary file is made), "sync" (it holds every byte), "rename" (it is on the disk),
// "sync folder" (it has replaced the file). A nonzero result makes that step fail with it as the
// error number; at "sync folder" it fails nothing, the file being replaced already. An empty function
// removes the hook.
using PlatformReplaceStepHook = std::function<int(const char* step, const QString& fileName)>;
void platform_setReplaceStepHook(PlatformReplaceStepHook hook);
