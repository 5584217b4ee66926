#pragma once
// The disk as the file work of edit sessions of file geodatabases sees it (gdbdisk.cpp): every change
// that work makes on the disk goes through here, so that a test can follow it (setFileOperationHook),
// make a step fail (setEditSessionFaultHook) or stop at a step (setEditSessionStepHook). Private to the
// geodatabase layer.

#include "platform/gdb/gdbfaulthook.h"
#include "platform/gdb/gdbworkspace.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace gdb {

// Tells the step hook that a step is reached (with the file, where there is one).
void disk_step(const char* name, const QString& file = QString());
// (The error a test makes a step fail with: disk_fault, gdbfaulthook.h.)
// Tells the file-operation hook of a change made on the disk.
void disk_noted(FileOperation::Kind kind, const QString& path, qint64 offset = 0, const char* data = nullptr,
                qint64 bytes = 0, const QString& target = QString());

QByteArray disk_native(const QString& path);
QString disk_folderOf(const QString& path);

// The permissions of a file or folder made in a folder: read for everyone, and write for the group and
// others where that folder gives it to them (a geodatabase on a group's share), the umask taken off by
// the system. So whoever may write the geodatabase may complete a save another user's program left.
mode_t disk_accessIn(const QString& folder, mode_t base);

// A file written by the file work of a session. Each call returns 0 or the errno of the failure.
class DiskFile {
public:
    DiskFile() = default;
    ~DiskFile() { close(); }
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Opens the file for reading and writing; with create, makes it when there is none (*made).
    // flags: more open(2) flags (O_NOFOLLOW for the files of the session folder). With a folder's
    // descriptor (folderFd not -1), the file is that folder's whatever now stands at its path.
    int open(const QString& path, bool create, int flags = 0, bool* made = nullptr, int folderFd = -1);
    // Makes a new file; refused when anything is at the path. With a folder's descriptor (folderFd not
    // -1), the file is made in that folder whatever now stands at its path (path names it for the
    // messages and the hooks).
    int create(const QString& path, int folderFd = -1);
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // The size of the file; -1 (errno set) when it cannot be asked.
    qint64 size() const;
    int write(qint64 pos, const char* data, qint64 bytes);
    int resize(qint64 size);
    // Starts writing the file's bytes onto the disk without waiting, so that the sync later waits
    // less (the syncs of the files of a save then overlap).
    void startSync();
    // Forces the bytes of the file (and its size) onto the disk.
    int sync();
    int close();

private:
    QString m_path;
    int m_fd = -1;
};

int diskRename(const QString& from, const QString& to);
// Removes a file; ENOENT when there is none.
int diskRemove(const QString& path);
int diskMakeFolder(const QString& path);
int diskRemoveFolder(const QString& path);
// Forces the entries of a folder (files made, renamed or removed in it) onto the disk. A file system that
// does not force a folder on its own (EINVAL, EBADF, ENOTSUP) is taken as done; every other error means
// that the entries may not be on the disk.
int diskSyncFolder(const QString& path);

// A folder held open by its descriptor: what is done in it is done in that folder, whatever stands at
// its path meanwhile (another program may have removed it and made a folder of the same name). path
// names it for the messages and the hooks.
class DiskFolder {
public:
    DiskFolder() = default;
    ~DiskFolder() { close(); }
    DiskFolder(const DiskFolder&) = delete;
    DiskFolder& operator=(const DiskFolder&) = delete;

    // Opens the folder at the path (a link is not followed); 0 or the errno.
    int open(const QString& path);
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    QString path() const { return m_path; }
    // The folder's device and inode (0 when it is not open).
    quint64 device() const { return m_device; }
    quint64 inode() const { return m_inode; }
    // Removes a file of the folder; ENOENT when there is none.
    int remove(const QString& name);
    int rename(const QString& from, const QString& to);
    // Forces the folder's entries onto the disk (as diskSyncFolder).
    int sync();
    void close();

private:
    QString m_path;
    int m_fd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

} // namespace gdb
