/*
 * Reads files through POSIX descriptors in two ways, both of which keep the errno of a failed open
 * or read. platform_readWholeFile reads a file into one array, growing it as needed, and keeps the
 * bytes read before a failure. PlatformFileStream serves the same bytes through QIODevice, from
 * its own 64 KiB buffer. It fills that buffer from the descriptor, or from a PlatformFileRead
 * already made. Both kinds of read share openForReading, failureText and one program-wide fault
 * hook. Each whole read, and each open of a stream over a file, consults that hook first.
 */
#include "platform/wholefile.h"

#include "platform/safefile.h"
#include "platform/system.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A function-local static gives the one hook that every read shares. platform_setReadFaultHook
// replaces it, and an empty function tests false, so it is skipped.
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

// Opens the file for reading (a link is followed) and takes its stat; a folder is refused. 0, or the
// errno of the failure (fd then stays -1).
int openForReading(const QString& fileName, int& fd, struct stat& st)
{
    const QByteArray native = QFile::encodeName(fileName);
    // An empty encoded name is reported as ENOENT without calling open, so it counts as missing().
    if (native.isEmpty())
        return ENOENT;
    int opened;
    // An open that a signal interrupts is repeated, not reported.
    do {
        opened = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0)
        return errno;
    int error = 0;
    if (::fstat(opened, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    // On a failed fstat or a folder, the descriptor is closed here, so the caller's fd is set only
    // on success.
    if (error != 0) {
        ::close(opened);
        return error;
    }
    fd = opened;
    return 0;
}

QString failureText(const QString& fileName, bool opened, qint64 atByte, int error)
{
    // When opened is false, atByte is not used and the text names the open.
    if (!opened)
        return QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, platform_errnoText(error));
    return QStringLiteral("Cannot read file \"%1\" after byte %2. %3").arg(fileName).arg(atByte).arg(platform_errnoText(error));
}

} // namespace

bool PlatformFileRead::missing() const { return !opened && (error == ENOENT || error == ENOTDIR); }

void platform_setReadFaultHook(PlatformReadFaultHook hook) { readFaultHook() = std::move(hook); }

PlatformFileRead platform_readWholeFile(const QString& fileName)
{
    PlatformFileRead r;
    // Without a hook, failAt is -1, and the checks below leave the read alone.
    const qint64 failAt = readFaultHook() ? readFaultHook()(fileName) : -1;
    // The open is not tried at all. opened stays false, so the result reads as an open failure
    // with EIO.
    if (failAt == platform_readFaultAtOpen) {
        r.error = EIO;
        return r;
    }
    Descriptor file;
    struct stat st { };
    // file.fd is set only when the open succeeds. Descriptor then closes it on every return below.
    r.error = openForReading(fileName, file.fd, st);
    if (r.error != 0)
        return r;
    r.opened = true;
    // The stamp comes from the fstat taken at the open, before any byte is read.
    r.stamp = platform_fileStampOf(st);

    // Straight into an array of the file's size (one byte more, to see the end in the same pass); a
    // file that grows while it is read, or one whose size says nothing (/proc), gets room in steps.
    QByteArray& bytes = r.bytes;
    qsizetype got = 0;
    // For example, a 10-byte file gets an 11-byte array. The first read returns 10, the second
    // returns 0 into the spare byte, and the loop ends without growing. A size of 0 still gives
    // one byte.
    bytes.resize(qsizetype(std::max<qint64>(qint64(st.st_size), 0)) + 1);
    platform_adviseHugePages(bytes.constData(), size_t(bytes.size()));
    for (;;) {
        // Only a full array grows, by 64 KiB each time.
        if (got == bytes.size())
            bytes.resize(bytes.size() + 65536);
        qint64 want = bytes.size() - got;
        // The fault hands out exactly failAt bytes and then fails. For example, failAt 4096 on a
        // 10000-byte file limits the reads to 4096 bytes; the next pass sets EIO, and the failure
        // text says "after byte 4096".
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
        // A read of 0 bytes is the end of the file.
        if (n == 0)
            break;
        got += qsizetype(n);
    }
    // This drops the spare byte and any room left unused. On a failure, bytes holds just what was
    // read.
    bytes.truncate(got);
    return r;
}

QString platform_readFailureText(const QString& fileName, const PlatformFileRead& read)
{
    if (read.whole())
        return {};
    // The count of bytes kept is the offset at which the failing read began.
    return failureText(fileName, read.opened, read.bytes.size(), read.error);
}

// ---- the streamed read ----------------------------------------------------------------------------

namespace {
// The bytes one fill of the stream's buffer reads.
constexpr qint64 kStreamBlock = 64 * 1024;
} // namespace

PlatformFileStream::PlatformFileStream(const QString& fileName) : m_fileName(fileName) { }

// The stream over memory never touches a descriptor. open, fill and size all branch on
// m_fromMemory.
PlatformFileStream::PlatformFileStream(const QString& fileName, PlatformFileRead read)
    : m_fileName(fileName), m_fromMemory(true), m_read(std::move(read))
{
}

// Calls this class's close, so the descriptor is closed when the stream goes.
PlatformFileStream::~PlatformFileStream() { PlatformFileStream::close(); }

bool PlatformFileStream::missing() const { return !m_opened && (m_error == ENOENT || m_error == ENOTDIR); }

bool PlatformFileStream::open(OpenMode mode)
{
    // A second open is refused, as is any mode other than ReadOnly; Unbuffered is the only flag
    // let through.
    if (isOpen() || (mode & ~QIODevice::Unbuffered) != QIODevice::ReadOnly)
        return false;
    // All state of an earlier use is reset, so a closed stream can be opened again. An earlier
    // failure is forgotten.
    m_error = 0;
    m_failedAt = -1;
    m_opened = false;
    m_filePos = 0;
    m_buffer.clear();
    m_bufferPos = 0;
    m_atFileEnd = false;
    if (m_fromMemory) {
        // The recorded read carries its own failure, so the fault offset is not used.
        m_failAt = -1;
        if (!m_read.opened) {
            // A failed open in the recorded read fails here with that read's errno. m_opened stays
            // false, so failureText gives the open message.
            fail(m_read.error);
            return false;
        }
        m_opened = true;
        return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // The hook is asked at each open of a stream over a file.
    m_failAt = readFaultHook() ? readFaultHook()(m_fileName) : -1;
    if (m_failAt == platform_readFaultAtOpen) {
        fail(EIO);
        return false;
    }
    struct stat st { };
    const int error = openForReading(m_fileName, m_fd, st);
    if (error != 0) {
        fail(error);
        return false;
    }
    m_opened = true;
    // The stream buffers for itself (so that a seek and a fault see one position); QIODevice's own
    // buffer is not used.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

// The stream over memory is made unreadable by clearing m_opened, which readable() checks. A
// stream over a file is made unreadable by m_fd = -1, and opened() stays true after close.
void PlatformFileStream::close()
{
    if (isOpen())
        QIODevice::close();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
    m_bufferPos = 0;
    if (m_fromMemory)
        m_opened = false;
}

qint64 PlatformFileStream::size() const
{
    if (m_fromMemory) {
        if (!m_opened)
            return 0;
        // A read that failed did not reach the end: the file is as long as it was when opened, and
        // longer than the bytes read.
        return m_read.whole() ? m_read.bytes.size() : std::max<qint64>(m_read.stamp.size, m_read.bytes.size() + 1);
    }
    // For a file, the size is asked anew on each call; it is 0 when the stream is closed or fstat
    // fails.
    struct stat st { };
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return qint64(st.st_size);
}

bool PlatformFileStream::seek(qint64 pos)
{
    // After a failure, every seek is refused, so the position stays where the read failed.
    if (!readable() || pos < 0 || m_error != 0)
        return false;
    // Within the buffer the file is not asked again.
    const qint64 bufferStart = m_filePos - m_buffer.size();
    // For example, m_filePos 65536 with a 65536-byte buffer gives bufferStart 0. A seek to 1000
    // only moves m_bufferPos. pos equal to m_filePos leaves the buffer used up, so the next read
    // fills.
    if (pos >= bufferStart && pos <= m_filePos) {
        m_bufferPos = qsizetype(pos - bufferStart);
    } else if (m_fromMemory) {
        // From memory, the next fill simply slices at the new offset. A position past the recorded
        // bytes meets the end or the recorded failure there.
        m_filePos = pos;
        m_buffer.clear();
        m_bufferPos = 0;
    } else {
        if (::lseek(m_fd, off_t(pos), SEEK_SET) < 0) {
            fail(errno);
            return false;
        }
        // With the fault hook, fill compares m_filePos with m_failAt. A seek past the fault offset
        // therefore fails at the next fill.
        m_filePos = pos;
        m_buffer.clear();
        m_bufferPos = 0;
    }
    // A new position may have bytes after it, so the end seen before no longer holds.
    m_atFileEnd = false;
    // QIODevice keeps its own pos(). It is moved here so that pos() and this stream's position
    // agree.
    return QIODevice::seek(pos);
}

bool PlatformFileStream::atEnd() const
{
    if (m_error != 0 || !readable())
        return true;
    // Bytes still in the buffer come before any end.
    if (m_bufferPos < m_buffer.size())
        return false;
    // What fill would find: the end seen already, or the offset at the size of the file.
    return m_atFileEnd || m_filePos >= size();
}

QString PlatformFileStream::failureText() const
{
    if (m_error == 0)
        return {};
    // The scope operator picks the free function of this file, not this member.
    return ::failureText(m_fileName, m_opened, m_failedAt, m_error);
}

void PlatformFileStream::fail(int error)
{
    m_error = error;
    // m_filePos is where the failing fill began, so the bytes before it were all handed out.
    m_failedAt = m_filePos;
    // Clearing the buffer ensures that no byte comes after the failure.
    m_buffer.clear();
    m_bufferPos = 0;
    // The same text goes to QIODevice::errorString.
    setErrorString(failureText());
}

bool PlatformFileStream::fillFromMemory()
{
    const QByteArray& bytes = m_read.bytes;
    if (m_filePos >= bytes.size()) {
        m_buffer.clear();
        m_bufferPos = 0;
        // For example, a recorded read that got 4096 bytes and then failed serves blocks up to
        // 4096. The next fill fails with the recorded errno and failedAt 4096, matching the whole
        // read's text.
        if (!m_read.whole()) {
            fail(m_read.error);
            return false;
        }
        m_atFileEnd = true;
        return false;
    }
    // At most one 64 KiB block is taken from the recorded bytes, starting at m_filePos.
    const qsizetype n = qsizetype(std::min<qint64>(kStreamBlock, bytes.size() - m_filePos));
    m_buffer = bytes.sliced(qsizetype(m_filePos), n);
    m_bufferPos = 0;
    m_filePos += n;
    m_atFileEnd = false;
    return true;
}

bool PlatformFileStream::fill()
{
    if (m_error != 0 || !readable())
        return false;
    if (m_fromMemory)
        return fillFromMemory();
    qint64 want = kStreamBlock;
    // For example, m_failAt 100000 gives fills of 65536 and 34464 bytes. The third fill fails with
    // EIO at offset 100000.
    if (m_failAt >= 0) {
        if (m_filePos >= m_failAt) {
            fail(EIO);
            return false;
        }
        want = std::min(want, m_failAt - m_filePos);
    }
    // The buffer is sized for the request and then cut to what the read delivered.
    m_buffer.resize(qsizetype(want));
    m_bufferPos = 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, m_buffer.data(), size_t(want));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        m_buffer.truncate(qsizetype(n));
        m_filePos += n;
        // A read of 0 marks the end and returns false, so readData stops.
        m_atFileEnd = n == 0;
        return n > 0;
    }
}

qint64 PlatformFileStream::readData(char* data, qint64 maxSize)
{
    qint64 got = 0;
    while (got < maxSize) {
        // The copy goes on across fills until maxSize bytes are copied, or the end or a failure
        // stops it.
        if (m_bufferPos >= m_buffer.size() && !fill())
            break;
        const qint64 n = std::min<qint64>(maxSize - got, m_buffer.size() - m_bufferPos);
        std::memcpy(data + got, m_buffer.constData() + m_bufferPos, size_t(n));
        m_bufferPos += qsizetype(n);
        got += n;
    }
    // The bytes before a failure are handed on; the read after them fails.
    return got == 0 && m_error != 0 ? -1 : got;
}

qint64 PlatformFileStream::readLineData(char* data, qint64 maxSize)
{
    qint64 got = 0;
    while (got < maxSize) {
        if (m_bufferPos >= m_buffer.size() && !fill())
            break;
        const char* from = m_buffer.constData() + m_bufferPos;
        const qint64 left = std::min<qint64>(maxSize - got, m_buffer.size() - m_bufferPos);
        // The search is limited to what fits in data, so a line longer than maxSize is cut there.
        // A line that crosses a fill is copied in pieces until its newline.
        const void* newline = std::memchr(from, '\n', size_t(left));
        // The newline itself is copied. For example, a buffer "ab\ncd" gives n = 3 and the line
        // "ab\n".
        const qint64 n = newline ? qint64(static_cast<const char*>(newline) - from) + 1 : left;
        std::memcpy(data + got, from, size_t(n));
        m_bufferPos += qsizetype(n);
        got += n;
        if (newline)
            break;
    }
    return got == 0 && m_error != 0 ? -1 : got;
}

// Every write is refused; the stream only reads.
qint64 PlatformFileStream::writeData(const char*, qint64) { return -1; }
