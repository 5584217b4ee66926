#pragma once
// Faults of the disk for tests: a small file system that fills up, and child processes that run as
// an unprivileged user (a process of root ignores the permissions a test takes away).

#include <QString>

#include "platform/wholefile.h"

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <sys/resource.h>

class QProcess;

namespace testfaults {

// A tmpfs of the given size, mounted on a new folder for the life of the object. Mounting needs
// root (CI runs as root); where it fails, mounted() is false and whyNot() says why, and the test
// skips with that message.
class SmallFilesystem {
public:
    SmallFilesystem(const QString& folder, qint64 bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }
    QString path() const { return m_path; }
    qint64 freeBytes() const;
    // Fills the file system with a filler file until about `leave` bytes are free; false when it
    // has less room than that already.
    bool fillLeaving(qint64 leave);
    // Removes the filler file.
    void makeRoom();

private:
    QString m_path;
    QString m_whyNot;
    bool m_mounted = false;
};

// A disk that fills up during a write, without root: a limit on the size of every file this process
// writes, for the life of the object. A write that would make a file larger than the limit takes the
// bytes that fit and then fails with EFBIG ("File too large"); a file that is larger already is not
// cut. SIGXFSZ is ignored meanwhile, so that the write fails instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // The system's text for a write over the limit.
    static QString errorText();

private:
    rlimit m_old{};
    struct sigaction m_oldAction { };
};

// A share that fails while files are read, for the life of the object: every whole-file read of a
// file whose name ends with nameEnd (the read seam, platform_setReadFaultHook) fails with EIO after
// `at` bytes, or at its open for platform_readFaultAtOpen; other files are read as they are. times:
// how many reads of such files fail (-1: all of them); the share answers again after that, as a
// flaky one does. reads() counts the reads of such files.
class ReadFault {
public:
    ReadFault(const QString& nameEnd, qint64 at, int times = -1);
    ~ReadFault();
    ReadFault(const ReadFault&) = delete;
    ReadFault& operator=(const ReadFault&) = delete;

    int reads() const { return *m_reads; }
    // The reason the read of path gives under a fault at `at`: 'Cannot open file "<path>". <EIO text>'
    // or 'Cannot read file "<path>" after byte <at>. <EIO text>'.
    static QString reason(const QString& path, qint64 at);

private:
    std::shared_ptr<int> m_reads = std::make_shared<int>(0);
};

// The faults of a share that a save meets when it reads the file it replaces right before the write:
// none, the open failing, a read error after byte 4096 (a file of more bytes).
struct SaveReadFault {
    const char* name;
    std::optional<qint64> at; // none: no fault; else as for ReadFault
};
const std::vector<SaveReadFault>& saveReadFaults();
// Runs the action with the fault on the files whose names end with nameEnd (none: without a fault),
// and gives how many reads of such files the fault saw (0 without a fault).
int withReadFault(const QString& nameEnd, std::optional<qint64> at, const std::function<void()>& action);

// The user child processes run as when the tests run as root: "inspexpg", which scripts/setup.sh
// makes.
// Makes the process start as that user when this process is root (nothing to do otherwise); false
// with the reason when the user is missing.
bool runUnprivileged(QProcess& process, QString* whyNot);
// Gives that user a folder and everything in it (when this process is root), and lets every user
// pass through the folder holding it.
bool giveToUnprivilegedUser(const QString& path, QString* error);
// Lets every user pass through a folder (to what it holds).
bool letEveryUserPass(const QString& folder, QString* error);
// The temporary folder for what that user's processes run or work on (a copy of the program, a
// database cluster, the files of a test) when this process is root: the process's temporary folder
// where that user may pass every folder on its way, else the first of /tmp, /var/tmp and /dev/shm
// where it may (TMPDIR may name a folder that only its owner may enter). When this process is not
// root, its children run as itself, and this is the process's temporary folder.
QString unprivilegedTempPath();
// True when the process runs as root.
bool isRoot();

// Makes a folder the share of the unprivileged user's group, as a group's share is set up: the
// folder and everything in it belong to that group and give it write permission, and every folder
// passes its group on to what is made in it (mode 2775 for the folder). Needs root (only root may give
// a file of its own to another group that it is no member of); false with the reason otherwise.
bool makeGroupShare(const QString& folder, QString* error);

// Takes write permission away from a folder, and with everything from all it holds as well.
void takeWritePermission(const QString& folder, bool everything);
// Gives the owner write permission on a folder and all it holds.
void giveWritePermission(const QString& folder);

// What another program does to a file that a colleague shares, as the program sees it afterwards:
// writeInPlaceKeepingTime writes new bytes of the file's size into the same file (device and inode),
// then gives it back its modification time, as a share with coarse times or a tool that keeps the time
// does; replaceBySameBytes puts a copy of the file's own bytes in its place (another inode, a new
// time), as a copy program does. False when the file cannot be changed so (the new bytes of another
// size included).
bool writeInPlaceKeepingTime(const QString& path, const QByteArray& bytes);
bool replaceBySameBytes(const QString& path);
// Gives the file the modification time (full resolution) of another.
bool giveTimeOf(const QString& path, const QString& from);

} // namespace testfaults
