/*
 * Test helpers that stage disk and permission faults: a small mounted tmpfs that can be filled, a
 * per-process file size limit, read failures injected through the global read hook, ownership and
 * mode changes for the unprivileged user, and file rewrites that keep or change identity and time.
 * The unprivileged account is looked up by name on each call, while unprivilegedTempPath chooses
 * its folder once per process. ReadFault and its installed hook share one read counter through a
 * shared_ptr. giveToUnprivilegedUser and makeGroupShare finish by letting every user pass through
 * the folder's parent.
 */
#include "tests/support/diskfaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testfaults {

namespace {

// Account looked up with getpwnam by runUnprivileged, giveToUnprivilegedUser, makeGroupShare and
// unprivilegedTempPath.
const char kUser[] = "inspexpg";
// fillLeaving appends to this file and makeRoom deletes it, so repeated fills add to one file.
const char kFiller[] = ".filler";

// Reads errno when called, so it must come right after the failing call.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool isRoot()
{
    return ::geteuid() == 0;
}

SmallFilesystem::SmallFilesystem(const QString& folder, qint64 bytes) : m_path(folder)
{
    if (!QDir().mkpath(folder)) {
        m_whyNot = QStringLiteral("cannot make %1").arg(folder);
        return;
    }
    // mode=0777 lets children running as another user write at the top of the tmpfs.
    const QByteArray options = QStringLiteral("size=%1,mode=0777").arg(bytes).toLatin1();
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        m_whyNot = QStringLiteral("cannot mount a small file system of %1 bytes on %2 (%3); this test needs root")
                       .arg(bytes)
                       .arg(folder, errnoText());
        return;
    }
    // Only set on success, so the destructor never unmounts a folder it did not mount.
    m_mounted = true;
}

SmallFilesystem::~SmallFilesystem()
{
    // MNT_DETACH unmounts even while files on it are still open; the folder itself is kept.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

qint64 SmallFilesystem::freeBytes() const
{
    struct statvfs st;
    if (::statvfs(QFile::encodeName(m_path).constData(), &st) != 0)
        return -1;
    // Blocks free to unprivileged users times fragment size, e.g. 100 × 4096 = 409600; -1 when
    // statvfs fails.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool SmallFilesystem::fillLeaving(qint64 leave)
{
    // A failed freeBytes (-1) gives a negative fill and returns false. Example: 1048576 free,
    // leave 4096: fill 1044480, written as 15 blocks of 65536 and one of 61440.
    const qint64 fill = freeBytes() - leave;
    if (fill < 0)
        return false;
    QFile f(m_path + u'/' + QLatin1String(kFiller));
    if (!f.open(QIODevice::Append))
        return false;
    const QByteArray block(64 * 1024, 'x');
    qint64 left = fill;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    // The flush pushes Qt's buffer out, so a short disk fails here and not later at close.
    return f.flush();
}

void SmallFilesystem::makeRoom()
{
    QFile::remove(m_path + u'/' + QLatin1String(kFiller));
}

// SIGXFSZ is ignored before the limit is set, so a write over it returns EFBIG instead of ending
// the process; the old action and limit are kept for the destructor.
FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &m_oldAction);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    // Only the soft limit changes; a value above the hard limit makes setrlimit fail and the test
    // fail.
    rlimit limit = m_old;
    limit.rlim_cur = rlim_t(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ADD_FAILURE() << "cannot limit the size of files to " << bytes << " bytes: " << errnoText().toStdString();
}

// The limit is lifted before the signal's old action returns, so no oversized write can raise
// SIGXFSZ with its default action.
FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::sigaction(SIGXFSZ, &m_oldAction, nullptr);
}

QString FileSizeLimit::errorText()
{
    return QString::fromLocal8Bit(std::strerror(EFBIG));
}

bool runUnprivileged(QProcess& process, QString* whyNot)
{
    // A process that is not root starts children as itself, so nothing needs to change.
    if (!isRoot())
        return true;
    const passwd* pw = ::getpwnam(kUser);
    if (!pw) {
        *whyNot = QStringLiteral("the user %1 is missing (scripts/setup.sh makes it)").arg(QLatin1String(kUser));
        return false;
    }
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    // The modifier runs in the child after fork; groups and gid are dropped before setuid, since
    // after setuid the process may no longer change them.
    process.setChildProcessModifier([uid, gid] {
        // Between fork and exec: only calls that are safe there. A child that cannot switch says so on
        // its error output, which the test shows.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            static const char message[] = "the child cannot switch to the unprivileged user\n";
            // A raw write to fd 2 and _exit, so the child ends with code 126 without running the
            // test program.
            [[maybe_unused]] const ssize_t written = ::write(2, message, sizeof message - 1);
            ::_exit(126);
        }
    });
    return true;
}

bool giveToUnprivilegedUser(const QString& path, QString* error)
{
    if (!isRoot())
        return true;
    const passwd* pw = ::getpwnam(kUser);
    if (!pw) {
        *error = QStringLiteral("the user %1 is missing (scripts/setup.sh makes it)").arg(QLatin1String(kUser));
        return false;
    }
    // lchown changes a symbolic link itself, never its target.
    const auto give = [&](const QString& p) {
        if (::lchown(QFile::encodeName(p).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            *error = QStringLiteral("chown %1: %2").arg(p, errnoText());
            return false;
        }
        return true;
    };
    if (!give(path))
        return false;
    // Descends into hidden and system entries too; the first failure stops it, leaving earlier
    // entries already given.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!give(it.next()))
            return false;
    // Only the immediate parent is opened for passing; folders above it are left as they are.
    return letEveryUserPass(QFileInfo(path).absolutePath(), error);
}

bool makeGroupShare(const QString& folder, QString* error)
{
    // pw is null both when not root and when the user is missing; isRoot tells which message
    // applies.
    const passwd* pw = isRoot() ? ::getpwnam(kUser) : nullptr;
    if (!pw) {
        *error = isRoot() ? QStringLiteral("the user %1 is missing (scripts/setup.sh makes it)").arg(QLatin1String(kUser))
                          : QStringLiteral("a group's share of another user needs root");
        return false;
    }
    const auto share = [&](const QString& p) {
        const QByteArray n = QFile::encodeName(p);
        struct stat st;
        // Entries that vanish or are symbolic links are skipped and count as success.
        if (::lstat(n.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            return true;
        // Example: a file of 0644 becomes 0664, a folder of 0755 becomes 02775.
        const mode_t mode = (st.st_mode & 07777) | S_IWGRP | S_IRGRP | (S_ISDIR(st.st_mode) ? S_IXGRP | S_ISGID : 0);
        // uid_t(-1) keeps the owner and changes only the group.
        if (::chown(n.constData(), uid_t(-1), pw->pw_gid) != 0 || ::chmod(n.constData(), mode) != 0) {
            *error = QStringLiteral("chown/chmod %1: %2").arg(p, errnoText());
            return false;
        }
        return true;
    };
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!share(it.next()))
            return false;
    // The contents come first, then the folder itself, then its parent.
    return share(folder) && letEveryUserPass(QFileInfo(folder).absolutePath(), error);
}

bool letEveryUserPass(const QString& folder, QString* error)
{
    struct stat st;
    // Adds search but not read permission, so others can reach known names without listing; 0700
    // becomes 0711.
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0
        || ::chmod(QFile::encodeName(folder).constData(), (st.st_mode & 07777) | S_IXGRP | S_IXOTH) != 0) {
        *error = QStringLiteral("chmod %1: %2").arg(folder, errnoText());
        return false;
    }
    return true;
}

namespace {

// True when the user may pass every folder from the root to the folder, the folder included.
bool userMayPass(const QString& folder, uid_t uid, gid_t gid)
{
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (;;) {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        // Checks owner, then the user's primary group, then others; supplementary groups are not
        // considered.
        const mode_t search = st.st_uid == uid ? S_IXUSR : st.st_gid == gid ? S_IXGRP : S_IXOTH;
        if ((st.st_mode & search) == 0)
            return false;
        if (path == QLatin1String("/"))
            return true;
        // path() drops the last part: "/a/b" gives "/a", and "/a" gives "/", which ends the loop.
        path = QFileInfo(path).path();
    }
}

} // namespace

QString unprivilegedTempPath()
{
    // The lambda runs at the first call only; later calls return the same choice.
    static const QString chosen = [] {
        const QString own = QDir::tempPath();
        const passwd* pw = isRoot() ? ::getpwnam(kUser) : nullptr;
        if (!pw)
            return own;
        for (const QString& folder :
             {own, QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/dev/shm")})
            if (userMayPass(folder, pw->pw_uid, pw->pw_gid))
                return folder;
        // Returned even when the user cannot pass it.
        return own;
    }();
    return chosen;
}

namespace {

void changeMode(const QString& path, mode_t add, mode_t remove)
{
    struct stat st;
    const QByteArray p = QFile::encodeName(path);
    // Symbolic links are skipped; masking with 07777 keeps only the permission, setuid, setgid and
    // sticky bits.
    if (::lstat(p.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
        ::chmod(p.constData(), (st.st_mode | add) & ~remove & 07777);
}

void changeTree(const QString& folder, mode_t add, mode_t remove)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        changeMode(it.next(), add, remove);
}

} // namespace

// The contents are changed first, then the folder itself.
void takeWritePermission(const QString& folder, bool everything)
{
    if (everything)
        changeTree(folder, 0, S_IWUSR | S_IWGRP | S_IWOTH);
    changeMode(folder, 0, S_IWUSR | S_IWGRP | S_IWOTH);
}

void giveWritePermission(const QString& folder)
{
    // Only the owner's write bit comes back; write for group and others is not restored.
    changeMode(folder, S_IWUSR, 0);
    changeTree(folder, S_IWUSR, 0);
}

ReadFault::ReadFault(const QString& nameEnd, qint64 at, int times)
{
    // times of -1 never reaches 0, so every matching read fails; with 2, the first two return at
    // and the third returns -1.
    auto remaining = std::make_shared<int>(times);
    // The hook holds copies of the shared pointers, so reads() sees the count it keeps.
    platform_setReadFaultHook([nameEnd, at, remaining, reads = m_reads](const QString& fileName) -> qint64 {
        if (!fileName.endsWith(nameEnd))
            return -1;
        // Counted before the check, so reads after the faults are used up still count.
        ++*reads;
        if (*remaining == 0)
            return -1;
        if (*remaining > 0)
            --*remaining;
        return at;
    });
}

// Clears the hook rather than restoring an earlier one, so only one ReadFault can act at a time.
ReadFault::~ReadFault() { platform_setReadFaultHook({}); }

const std::vector<SaveReadFault>& saveReadFaults()
{
    static const std::vector<SaveReadFault> faults = {{"read whole", std::nullopt},
                                                      {"its open fails", platform_readFaultAtOpen},
                                                      {"a read error after byte 4096", 4096}};
    return faults;
}

int withReadFault(const QString& nameEnd, std::optional<qint64> at, const std::function<void()>& action)
{
    // Without a fault no hook is set, and the count is 0.
    if (!at) {
        action();
        return 0;
    }
    ReadFault fault(nameEnd, *at);
    action();
    return fault.reads();
}

QString ReadFault::reason(const QString& path, qint64 at)
{
    PlatformFileRead read;
    // A negative at stands for a failure at open; otherwise at bytes count as read, e.g. 4096
    // gives the "after byte 4096" text.
    read.opened = at >= 0;
    read.error = EIO;
    read.bytes.resize(std::max<qint64>(at, 0));
    return platform_readFailureText(path, read);
}

bool writeInPlaceKeepingTime(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    // The size must match, so the write at offset 0 covers the whole file and nothing is left
    // over.
    if (::stat(native.constData(), &before) != 0 || before.st_size != bytes.size())
        return false;
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    // The times are set after the write and close, overwriting the modification time the write
    // gave.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    return written && ::utimensat(AT_FDCWD, native.constData(), times, 0) == 0;
}

bool replaceBySameBytes(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    in.close();
    const QString temp = path + QStringLiteral(".copy");
    QFile out(temp);
    // NewOnly makes this fail when a ".copy" file is already there.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(bytes) != bytes.size())
        return false;
    out.close();
    // Another time than the file had, whatever the clock's resolution.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Seven seconds later, so the time differs even on file systems with coarse times; the access
    // time is kept.
    times[1].tv_sec += 7;
    // rename puts the copy in the file's place, so the path now names another inode.
    return ::utimensat(AT_FDCWD, QFile::encodeName(temp).constData(), times, 0) == 0
        && ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}

bool giveTimeOf(const QString& path, const QString& from)
{
    struct stat st {};
    if (::stat(QFile::encodeName(from).constData(), &st) != 0)
        return false;
    // Copies the access time as well as the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace testfaults
