// The disk as the file work of edit sessions sees it: the hooks of the tests, files and folders written
// by that work, each change told to the file-operation hook once it is made.

#include "platform/gdb/gdbdisk.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QFile>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

namespace {

// The hooks are stored and loaded atomically, so a test may set or clear them while session work
// runs on other threads; null means that no hook is called.
std::atomic<EditSessionStepHook> g_stepHook{nullptr};
std::atomic<FileOperationHook> g_fileOperationHook{nullptr};

// 0 when a call on a path succeeded (it is noted), else its errno.
int noteDone(int result, FileOperation::Kind kind, const QString& path, const QString& target = QString())
{
    // The caller passes a system call's result (0 or -1). errno is read here, before any other
    // call can overwrite it, and a failure is not told to the hook.
    if (result != 0)
        return errno;
    disk_noted(kind, path, 0, nullptr, 0, target);
    return 0;
}

// The errors of forcing a folder that mean that its file system does not force a folder on its own:
// its entries reach the disk with the file system's own journal (PostgreSQL allows for the same).
int folderSyncResult(int error, const QString& path)
{
    // An error that disk_fault made a test step fail with is also taken as done when it is one of
    // these three, since nothing here tells the two apart.
    if (error == EINVAL || error == EBADF || error == ENOTSUP) {
        trace(2, QStringLiteral("The file system of %1 does not force a folder onto the disk (%2); taken as done")
                     .arg(path, platform_errnoText(error)));
        return 0;
    }
    // Only a real success is noted as a Sync; the taken-as-done case returns 0 without calling the
    // hook.
    if (error == 0)
        disk_noted(FileOperation::Kind::Sync, path);
    return error;
}

} // namespace

void setEditSessionStepHook(EditSessionStepHook hook)
{
    g_stepHook.store(hook);
}

void setFileOperationHook(FileOperationHook hook)
{
    g_fileOperationHook.store(hook);
}

void disk_step(const char* name, const QString& file)
{
    if (EditSessionStepHook hook = g_stepHook.load())
        hook(name, file);
}

void disk_noted(FileOperation::Kind kind, const QString& path, qint64 offset, const char* data, qint64 bytes,
                const QString& target)
{
    // The hook is loaded once, so a hook cleared meanwhile is either called with the whole
    // operation or not at all.
    if (const FileOperationHook hook = g_fileOperationHook.load()) {
        FileOperation op;
        op.kind = kind;
        op.path = path;
        op.offset = offset;
        // Without data the bytes stay empty. Only a write passes a copy of the written range to
        // the hook.
        if (data)
            op.bytes = QByteArray(data, bytes);
        op.target = target;
        hook(op);
    }
}

QByteArray disk_native(const QString& path)
{
    return QFile::encodeName(path);
}

QString disk_folderOf(const QString& path)
{
    // For example, "/a/b/c" gives "/a/b". With no '/', lastIndexOf gives -1 and left(-1) returns
    // the whole path.
    return path.left(path.lastIndexOf(u'/'));
}

mode_t disk_accessIn(const QString& folder, mode_t base)
{
    struct stat st;
    // Only the group and other write bits (0022) come from the folder. For example, a folder of
    // 0775 with base 0644 gives 0664. When stat fails, base is used as it is.
    return ::stat(disk_native(folder).constData(), &st) == 0 ? (base | (st.st_mode & 0022)) : base;
}

// --- DiskFile ------------------------------------------------------------------------------------

int DiskFile::open(const QString& path, bool create, int flags, bool* made, int folderFd)
{
    close();
    m_path = path;
    // With a folder descriptor, only the last part of the path is opened, relative to that folder.
    const QByteArray p = disk_native(folderFd >= 0 ? path.mid(path.lastIndexOf(u'/') + 1) : path);
    const auto openAt = [&](int more, mode_t mode) {
        return folderFd >= 0 ? ::openat(folderFd, p.constData(), O_RDWR | O_CLOEXEC | flags | more, mode)
                             : ::open(p.constData(), O_RDWR | O_CLOEXEC | flags | more, mode);
    };
    m_fd = openAt(0, 0);
    // The file is made only when the plain open found nothing. O_EXCL makes the second open fail
    // with EEXIST, rather than open, a file another process made in between.
    if (m_fd < 0 && errno == ENOENT && create) {
        m_fd = openAt(O_CREAT | O_EXCL, disk_accessIn(disk_folderOf(path), 0644));
        if (m_fd >= 0) {
            disk_noted(FileOperation::Kind::Create, path);
            if (made)
                *made = true;
        }
    }
    // The errno is that of the last open that failed.
    return m_fd < 0 ? errno : 0;
}

int DiskFile::create(const QString& path, int folderFd)
{
    close();
    m_path = path;
    const mode_t mode = disk_accessIn(disk_folderOf(path), 0644);
    // O_EXCL with O_NOFOLLOW refuses any existing entry at the path, a link included.
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    m_fd = folderFd >= 0
             ? ::openat(folderFd, disk_native(path.mid(path.lastIndexOf(u'/') + 1)).constData(), flags, mode)
             : ::open(disk_native(path).constData(), flags, mode);
    if (m_fd < 0)
        return errno;
    disk_noted(FileOperation::Kind::Create, path);
    return 0;
}

qint64 DiskFile::size() const
{
    struct stat st;
    // fstat asks the open descriptor, so the size is that of the opened file even after its path
    // is renamed.
    return ::fstat(m_fd, &st) == 0 ? qint64(st.st_size) : -1;
}

int DiskFile::write(qint64 pos, const char* data, qint64 bytes)
{
    const int error = pwriteAll(m_fd, data, bytes, pos);
    // The hook learns of the write only when pwriteAll reports no error, with the offset and bytes
    // written.
    if (error == 0)
        disk_noted(FileOperation::Kind::Write, m_path, pos, data, bytes);
    return error;
}

int DiskFile::resize(qint64 size)
{
    int r;
    // ftruncate is retried while a signal interrupts it.
    do
        r = ::ftruncate(m_fd, off_t(size));
    while (r != 0 && errno == EINTR);
    if (r != 0)
        return errno;
    disk_noted(FileOperation::Kind::Resize, m_path, size);
    return 0;
}

void DiskFile::startSync()
{
    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int DiskFile::sync()
{
    // fdatasync forces the data and the size needed to read it back.
    if (::fdatasync(m_fd) != 0)
        return errno;
    disk_noted(FileOperation::Kind::Sync, m_path);
    return 0;
}

int DiskFile::close()
{
    if (m_fd < 0)
        return 0;
    const int r = ::close(m_fd);
    // The descriptor is reset before errno is judged, so a failed close is never tried again on
    // the same number.
    m_fd = -1;
    // An EINTR from close counts as closed.
    return r == 0 || errno == EINTR ? 0 : errno;
}

// --- paths ---------------------------------------------------------------------------------------

int diskRename(const QString& from, const QString& to)
{
    return noteDone(::rename(disk_native(from).constData(), disk_native(to).constData()), FileOperation::Kind::Rename,
                    from, to);
}

int diskRemove(const QString& path)
{
    return noteDone(::unlink(disk_native(path).constData()), FileOperation::Kind::Remove, path);
}

int diskMakeFolder(const QString& path)
{
    return noteDone(::mkdir(disk_native(path).constData(), disk_accessIn(disk_folderOf(path), 0755)),
                    FileOperation::Kind::MakeFolder, path);
}

int diskRemoveFolder(const QString& path)
{
    return noteDone(::rmdir(disk_native(path).constData()), FileOperation::Kind::RemoveFolder, path);
}

int diskSyncFolder(const QString& path)
{
    const int fd = ::open(disk_native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // A fault made by a test skips the fsync but still closes the descriptor.
    int error = disk_fault("syncfolder", path);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return folderSyncResult(error, path);
}

// --- DiskFolder ----------------------------------------------------------------------------------

int DiskFolder::open(const QString& path)
{
    close();
    m_path = path;
    // With O_NOFOLLOW, a link at the path makes the open fail instead of opening its target.
    m_fd = ::open(disk_native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        return errno;
    struct stat st;
    // On an fstat failure the folder is closed again, so a DiskFolder is open only with its device
    // and inode known.
    if (::fstat(m_fd, &st) != 0) {
        const int e = errno;
        close();
        return e;
    }
    // The device and inode identify this folder, so a caller can compare them with whatever now
    // stands at the path.
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
    return 0;
}

int DiskFolder::remove(const QString& name)
{
    // The name is removed relative to the held descriptor; the path told to the hook is built from
    // m_path.
    return noteDone(::unlinkat(m_fd, disk_native(name).constData(), 0), FileOperation::Kind::Remove,
                    m_path + u'/' + name);
}

int DiskFolder::rename(const QString& from, const QString& to)
{
    return noteDone(::renameat(m_fd, disk_native(from).constData(), m_fd, disk_native(to).constData()),
                    FileOperation::Kind::Rename, m_path + u'/' + from, m_path + u'/' + to);
}

int DiskFolder::sync()
{
    int error = disk_fault("syncfolder", m_path);
    if (error == 0 && ::fsync(m_fd) != 0)
        error = errno;
    return folderSyncResult(error, m_path);
}

void DiskFolder::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // The identity is cleared with the descriptor, as device() and inode() promise.
    m_device = m_inode = 0;
}

} // namespace gdb
