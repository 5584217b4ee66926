#include "platform/computer.h"

#include "platform/system.h"

#include <QByteArray>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The first bytes of a small file of the system (up to max); false when it cannot be opened or read.
bool readHead(const char* path, qsizetype max, QByteArray* out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    out->resize(max);
    qsizetype done = 0;
    while (done < max) {
        const ssize_t n = ::read(fd, out->data() + done, size_t(max - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    ::close(fd);
    out->truncate(done);
    return true;
}

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The text of a file that holds one id of the given length, made of lower-case hexadecimal digits and
// (where dashes is set) '-'; '' when the file holds anything else.
QString idFrom(const char* path, qsizetype length, bool dashes)
{
    QByteArray b;
    if (!readHead(path, length + 2, &b))
        return QString();
    b = b.trimmed();
    if (b.size() != length)
        return QString();
    for (const char c : std::as_const(b))
        if (!isLowerHex(c) && !(dashes && c == '-'))
            return QString();
    return QString::fromLatin1(b);
}

// The fields of /proc/<pid>/stat after the process's name (which may hold blanks and parentheses):
// the first is the state (field 3 of the line).
QList<QByteArray> statFields(qint64 pid)
{
    QByteArray line;
    if (pid <= 0 || pid > INT_MAX
        || !readHead(QFile::encodeName(QStringLiteral("/proc/%1/stat").arg(pid)).constData(), 4096, &line))
        return {};
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 > line.size() ? QList<QByteArray>() : line.mid(close + 2).split(' ');
}

class RealComputer : public Computer {
public:
    QString name() const override { return platform_hostName(); }
    QString machineId() const override
    {
        // Fixed while the system runs: read once.
        static const QString id = [] {
            const QString etc = idFrom("/etc/machine-id", 32, false);
            return etc.isEmpty() ? idFrom("/var/lib/dbus/machine-id", 32, false) : etc;
        }();
        return id;
    }
    QString bootId() const override
    {
        static const QString id = idFrom("/proc/sys/kernel/random/boot_id", 36, true);
        return id;
    }
    bool processRuns(qint64 pid) const override
    {
        if (pid <= 0 || pid > INT_MAX)
            return false;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return false;
        // A process that was killed but not yet reaped by its parent still answers; it is gone all
        // the same.
        const QList<QByteArray> fields = statFields(pid);
        return fields.isEmpty() || (fields[0] != "Z" && fields[0] != "X");
    }
    qint64 processStartTicks(qint64 pid) const override
    {
        // The start time is field 22 of the line.
        const QList<QByteArray> fields = statFields(pid);
        bool ok = false;
        const qint64 ticks = fields.size() > 19 ? fields[19].toLongLong(&ok) : -1;
        return ok && ticks >= 0 ? ticks : -1;
    }
};

// The file systems of a local disk or of memory (their magic numbers, as statfs gives them).
constexpr unsigned long kLocalFileSystems[] = {
    0xEF53,     // ext2, ext3, ext4
    0x58465342, // xfs
    0x9123683E, // btrfs
    0x2FC12FC1, // zfs
    0xF2F52010, // f2fs
    0x52654973, // reiserfs
    0x3153464A, // jfs
    0xCA451A4E, // bcachefs
    0x01021994, // tmpfs
    0x794C7630, // overlayfs
    0xF15F,     // ecryptfs
};

const RealComputer g_realComputer;
std::atomic<const Computer*> g_computer{&g_realComputer};

} // namespace

QString Computer::pidNamespace() const
{
    // Fixed for the life of the process: read once. The link reads "pid:[<number>]".
    static const QString ns = [] {
        char target[64] = {};
        const ssize_t n = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
        const QByteArray text(target, n > 0 ? qsizetype(n) : 0);
        if (!text.startsWith("pid:[") || !text.endsWith(']'))
            return QString();
        const QByteArray number = text.mid(5, text.size() - 6);
        if (number.isEmpty() || number.size() > 20)
            return QString();
        for (const char c : number)
            if (c < '0' || c > '9')
                return QString();
        return QString::fromLatin1(number);
    }();
    return ns;
}

bool Computer::holdsAlone(const QString& folder) const
{
    struct statfs st { };
    int r;
    do
        r = ::statfs(QFile::encodeName(folder).constData(), &st);
    while (r != 0 && errno == EINTR);
    if (r != 0)
        return false;
    const auto type = static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFUL;
    for (const unsigned long local : kLocalFileSystems)
        if (type == local)
            return true;
    return false;
}

const Computer& platform_computer()
{
    return *g_computer.load();
}

void platform_setComputer(const Computer* computer)
{
    g_computer.store(computer ? computer : &g_realComputer);
}

const Computer& platform_realComputer()
{
    return g_realComputer;
}
