#include "platform/wholefile.h"

#include "platform/safefile.h"
#include "platform/system.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PlatformReadFaultHook& readFaultHook()
{
    static PlatformReadFaultHook hook;
    return hook;
}

// Closes the descriptor whatever way the read ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

bool PlatformFileRead::missing() const { return !opened && (error == ENOENT || error == ENOTDIR); }

void platform_setReadFaultHook(PlatformReadFaultHook hook) { readFaultHook() = std::move(hook); }

bool platform_readFaultFailsOpen(const QString& fileName)
{
    return readFaultHook() && readFaultHook()(fileName) == platform_readFaultAtOpen;
}

PlatformFileRead platform_readWholeFile(const QString& fileName)
{
    PlatformFileRead r;
    const qint64 failAt = readFaultHook() ? readFaultHook()(fileName) : -1;
    if (failAt == platform_readFaultAtOpen) {
        r.error = EIO;
        return r;
    }
    const QByteArray native = QFile::encodeName(fileName);
    if (native.isEmpty()) {
        r.error = ENOENT;
        return r;
    }
    Descriptor file;
    do {
        file.fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        r.error = errno;
        return r;
    }
    struct stat st { };
    if (::fstat(file.fd, &st) != 0) {
        r.error = errno;
        return r;
    }
    if (S_ISDIR(st.st_mode)) {
        r.error = EISDIR;
        return r;
    }
    r.opened = true;
    r.device = quint64(st.st_dev);
    r.inode = quint64(st.st_ino);
    r.size = qint64(st.st_size);
    r.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);

    // Straight into an array of the file's size (one byte more, to see the end in the same pass); a
    // file that grows while it is read, or one whose size says nothing (/proc), gets room in steps.
    QByteArray& bytes = r.bytes;
    qsizetype got = 0;
    bytes.resize(qsizetype(std::max<qint64>(r.size, 0)) + 1);
    platform_adviseHugePages(bytes.constData(), size_t(bytes.size()));
    for (;;) {
        if (got == bytes.size())
            bytes.resize(bytes.size() + 65536);
        qint64 want = bytes.size() - got;
        if (failAt >= 0) {
            if (got >= failAt) {
                r.error = EIO;
                break;
            }
            want = std::min<qint64>(want, failAt - got);
        }
        const ssize_t n = ::read(file.fd, bytes.data() + got, size_t(want));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.error = errno;
            break;
        }
        if (n == 0)
            break;
        got += qsizetype(n);
    }
    bytes.truncate(got);
    return r;
}

QString platform_readFailureText(const QString& fileName, const PlatformFileRead& read)
{
    if (read.whole())
        return {};
    if (!read.opened)
        return QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, platform_errnoText(read.error));
    return QStringLiteral("Cannot read file \"%1\" after byte %2. %3")
        .arg(fileName)
        .arg(read.bytes.size())
        .arg(platform_errnoText(read.error));
}
