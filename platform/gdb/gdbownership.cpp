// Whether a writer still owns its edit lock and the commit record of its save: the one reader of lock
// files, and the one rule (see gdbownership.h).

#include "platform/gdb/gdbownership.h"
#include "platform/gdb/gdbfaulthook.h"

#include <QFile>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

// Opens without following a link and without blocking, so a FIFO at the path fails at once with
// ENXIO and a link fails with ELOOP; both count as something else, not as errors.
LockFileRead lock_readFile(const QString& path)
{
    LockFileRead r;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        r.error = errno;
        // A link in its place (ELOOP), or a FIFO that no program writes to (ENXIO): something else.
        if (r.error == ELOOP || r.error == ENXIO) {
            r.error = 0;
            r.other = true;
        }
        return r;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        r.error = errno;
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.other = true;
        ::close(fd);
        return r;
    }
    // One byte beyond kLockFactsMaxBytes is read, so that a longer file is seen: done then exceeds
    // the limit and other is set.
    r.bytes.resize(kLockFactsMaxBytes + 1);
    qsizetype done = 0;
    while (done < r.bytes.size()) {
        const ssize_t n = ::read(fd, r.bytes.data() + done, size_t(r.bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.error = errno;
            break;
        }
        if (n == 0)
            break;
        done += n;
    }
    ::close(fd);
    r.bytes.truncate(done);
    // After a failed read no bytes and no stamp are kept, so the identity made from it is empty.
    if (r.error != 0) {
        r.bytes.clear();
        return r;
    }
    r.other = done > kLockFactsMaxBytes;
    r.stamp = platform_fileStampOf(st);
    // The stamp's size is the count read, and its time is zeroed, so two reads of the same file
    // compare equal unless its bytes changed.
    r.stamp.size = done;
    r.stamp.mtimeNs = 0; // the bytes stand for the state
    return r;
}

FileIdentity lock_identityOf(const LockFileRead& read)
{
    FileIdentity id;
    if (!read.read())
        return id;
    id.stamp = read.stamp;
    id.bytes = read.bytes;
    return id;
}

FileIdentity file_identityOf(const QString& path)
{
    FileIdentity id;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        id.stamp = platform_fileStampOf(st);
    return id;
}

OwnershipCheck ownership_ofLock(const QString& path, const FileIdentity& held)
{
    OwnershipCheck c;
    c.file = path.mid(path.lastIndexOf(u'/') + 1);
    LockFileRead read;
    // When disk_fault returns an errno for this file, the file is not read and that errno decides.
    read.error = disk_fault("readlock", c.file);
    if (read.error == 0)
        read = lock_readFile(path);
    // ENOENT falls through: the failed read gives an empty identity, which differs from any held
    // one, so the state is Lost.
    if (read.error != 0 && read.error != ENOENT) {
        c.state = Ownership::Unknown;
        c.error = read.error;
        return c;
    }
    if (!held.exists() || !(lock_identityOf(read) == held))
        c.state = Ownership::Lost;
    return c;
}

OwnershipCheck ownership_ofFile(const QString& path, const FileIdentity& held)
{
    OwnershipCheck c;
    c.file = path.mid(path.lastIndexOf(u'/') + 1);
    struct stat st;
    FileIdentity now;
    // lstat, so a link put in place shows its own stamp and counts as Lost.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        now.stamp = platform_fileStampOf(st);
    } else if (errno != ENOENT) {
        c.state = Ownership::Unknown;
        c.error = errno;
        return c;
    }
    if (!held.exists() || !(now == held))
        c.state = Ownership::Lost;
    return c;
}

OwnershipCheck ownership_both(const OwnershipCheck& lock, const OwnershipCheck& record)
{
    // When both checks are not Own, the lock's check is the one returned.
    return !lock.own() ? lock : record;
}

} // namespace gdb
