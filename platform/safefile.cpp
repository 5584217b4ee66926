#include "platform/safefile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int openFlags(SafeFileMode mode)
{
    switch (mode) {
    case SafeFileMode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL;
    case SafeFileMode::Append: return O_WRONLY | O_APPEND | O_CREAT;
    case SafeFileMode::AppendExisting: return O_WRONLY | O_APPEND;
    case SafeFileMode::Replace: return O_WRONLY | O_CREAT | O_TRUNC;
    case SafeFileMode::Read: return O_RDONLY;
    }
    return O_RDONLY;
}

} // namespace

SafeFile& SafeFile::operator=(SafeFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_error = other.m_error;
        other.m_fd = -1;
    }
    return *this;
}

bool SafeFile::fail(int error)
{
    m_error = error;
    return false;
}

bool SafeFile::open(const QString& path, SafeFileMode mode, unsigned permissions)
{
    close();
    m_error = 0;
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) return fail(ENOENT);
    const int flags = openFlags(mode) | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(native.constData(), flags, mode_t(permissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    m_fd = fd;
    return true;
}

bool SafeFile::writeAll(const char* data, qsizetype size)
{
    if (m_fd < 0) return fail(EBADF);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A regular file that takes no byte of a write is full.
        if (n == 0) return fail(ENOSPC);
        data += n;
        size -= n;
    }
    return true;
}

qsizetype SafeFile::read(char* buffer, qsizetype size)
{
    if (m_fd < 0) {
        fail(EBADF);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size_t(size));
        if (n >= 0) return n;
        if (errno != EINTR) {
            fail(errno);
            return -1;
        }
    }
}

bool SafeFile::sync()
{
    if (m_fd < 0) return fail(EBADF);
    while (::fsync(m_fd) != 0)
        if (errno != EINTR) return fail(errno);
    return true;
}

bool SafeFile::close()
{
    if (m_fd < 0) return true;
    const int fd = m_fd;
    m_fd = -1;
    // Linux releases the descriptor even when close is interrupted, so it is never repeated.
    if (::close(fd) != 0 && errno != EINTR) return fail(errno);
    return true;
}

QString SafeFile::errorText() const { return platform_errnoText(m_error); }

QString platform_errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
