// The one read of a whole file: every byte or a reported failure, whatever byte the failure meets.

#include "platform/wholefile.h"

#include "platform/safefile.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Bytes that differ from line to line, so that a cut shows.
QByteArray numberedLines(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "Zeile " + QByteArray::number(i) + "\r\n";
    return bytes;
}

} // namespace

TEST(WholeFile, aFileIsReadWholeWithItsIdentity)
{
    TestDir dir;
    const QByteArray bytes = numberedLines(20000); // larger than any one read
    const QString path = dir.write(QStringLiteral("a.txt"), bytes);
    const PlatformFileRead read = platform_readWholeFile(path);
    ASSERT_TRUE(read.whole()) << read.error;
    EXPECT_EQ(read.bytes, bytes);
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(read.stamp.device, quint64(st.st_dev));
    EXPECT_EQ(read.stamp.inode, quint64(st.st_ino));
    EXPECT_EQ(read.stamp.size, qint64(bytes.size()));
    EXPECT_EQ(read.stamp.mtimeNs, qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
    EXPECT_EQ(platform_readFailureText(path, read), QString());

    // The file replaced after the read is another file: its identity shows it.
    ASSERT_EQ(dir.write(QStringLiteral("b.txt"), bytes), dir.file(QStringLiteral("b.txt")));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(dir.file(QStringLiteral("b.txt")), path));
    const PlatformFileRead again = platform_readWholeFile(path);
    EXPECT_EQ(again.bytes, bytes);
    EXPECT_NE(again.stamp.inode, read.stamp.inode);

    const PlatformFileRead empty = platform_readWholeFile(dir.write(QStringLiteral("empty.txt"), {}));
    EXPECT_TRUE(empty.whole());
    EXPECT_TRUE(empty.bytes.isEmpty());
}

// A read error at any byte is reported, with the bytes before it; so is an open that fails. A file
// that is not there is missing; one that cannot be opened for another reason is not.
TEST(WholeFile, aReadErrorAtAnyByteIsReported)
{
    TestDir dir;
    const QByteArray bytes = numberedLines(3000);
    const QString path = dir.write(QStringLiteral("share.txt"), bytes);
    for (const qint64 at : {qint64(0), qint64(1), qint64(4095), qint64(4096), qint64(16384), qint64(bytes.size() - 1)}) {
        SCOPED_TRACE(at);
        testfaults::ReadFault fault(QStringLiteral("share.txt"), at);
        const PlatformFileRead read = platform_readWholeFile(path);
        EXPECT_TRUE(read.opened);
        EXPECT_FALSE(read.whole());
        EXPECT_FALSE(read.missing());
        EXPECT_EQ(read.error, EIO);
        EXPECT_EQ(read.bytes, bytes.left(at));
        EXPECT_EQ(platform_readFailureText(path, read),
                  QStringLiteral("Cannot read file \"%1\" after byte %2. %3").arg(path).arg(at).arg(platform_errnoText(EIO)));
    }
    {
        // A fault past the end changes nothing: the read meets the end first.
        testfaults::ReadFault fault(QStringLiteral("share.txt"), bytes.size() + 1);
        EXPECT_TRUE(platform_readWholeFile(path).whole());
    }
    {
        testfaults::ReadFault fault(QStringLiteral("share.txt"), platform_readFaultAtOpen, 1);
        const PlatformFileRead read = platform_readWholeFile(path);
        EXPECT_FALSE(read.opened);
        EXPECT_FALSE(read.missing());
        EXPECT_EQ(read.error, EIO);
        EXPECT_EQ(platform_readFailureText(path, read),
                  QStringLiteral("Cannot open file \"%1\". %2").arg(path, platform_errnoText(EIO)));
        // The share answers again.
        EXPECT_EQ(platform_readWholeFile(path).bytes, bytes);
        EXPECT_EQ(fault.reads(), 2);
    }
    const PlatformFileRead missing = platform_readWholeFile(dir.file(QStringLiteral("none.txt")));
    EXPECT_TRUE(missing.missing());
    EXPECT_TRUE(platform_readWholeFile(dir.file(QStringLiteral("share.txt/below"))).missing());
    const PlatformFileRead folder = platform_readWholeFile(dir.path());
    EXPECT_FALSE(folder.missing());
    EXPECT_EQ(folder.error, EISDIR);
}

// A real read error at the first byte (the memory of this process at address 0, which no read reaches,
// whoever runs the test) is reported as one, not as an empty file.
TEST(WholeFile, aRealReadErrorIsNoEmptyFile)
{
    const PlatformFileRead read = platform_readWholeFile(QStringLiteral("/proc/self/mem"));
    EXPECT_TRUE(read.opened);
    EXPECT_FALSE(read.whole());
    EXPECT_NE(read.error, 0);
    EXPECT_TRUE(read.bytes.isEmpty());
}

// ---- the streamed read ----------------------------------------------------------------------------

namespace {

// Reads the file through the stream as the readers do: by lines, by blocks of the given size, or by
// characters; stops at the end or at a failure.
QByteArray readByLines(PlatformFileStream& file, qint64 maxLine = 0)
{
    QByteArray all;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(maxLine);
        all += line;
        if (file.failed())
            break;
    }
    return all;
}

QByteArray readByBlocks(PlatformFileStream& file, qint64 block)
{
    QByteArray all;
    for (;;) {
        const QByteArray b = file.read(block);
        all += b;
        if (b.isEmpty())
            break;
    }
    return all;
}

QByteArray readByChars(PlatformFileStream& file)
{
    QByteArray all;
    char c;
    while (file.getChar(&c))
        all += c;
    return all;
}

} // namespace

// A file read through the stream gives every byte, whichever way it is read, the lines as QFile gives
// them (a line longer than any buffer too), and its position and size as it goes.
TEST(FileStream, aFileIsReadWholeByLinesBlocksAndCharacters)
{
    TestDir dir;
    QByteArray bytes = numberedLines(20000);
    bytes += QByteArray(200000, 'x') + "\n" + "last line without end";
    const QString path = dir.write(QStringLiteral("a.txt"), bytes);
    for (const int way : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(way);
        PlatformFileStream file(path);
        ASSERT_TRUE(file.open());
        EXPECT_EQ(file.size(), bytes.size());
        const QByteArray read = way == 0   ? readByLines(file)
                                : way == 1 ? readByBlocks(file, 4096)
                                : way == 2 ? readByBlocks(file, 1 << 20)
                                : way == 3 ? readByLines(file, 100)
                                           : readByChars(file);
        EXPECT_EQ(read, bytes);
        EXPECT_FALSE(file.failed());
        EXPECT_TRUE(file.atEnd());
        EXPECT_EQ(file.pos(), bytes.size());
        EXPECT_EQ(file.failureText(), QString());
    }
    // The lines are those QFile gives, with a limit too.
    QFile qfile(path);
    ASSERT_TRUE(qfile.open(QIODevice::ReadOnly));
    PlatformFileStream file(path);
    ASSERT_TRUE(file.open());
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(file.readLine(i % 3 ? 0 : 7), qfile.readLine(i % 3 ? 0 : 7));
    // A seek goes to the byte, within what was read or beyond it.
    for (const qint64 to : {qint64(5), qint64(100000), qint64(3), bytes.size() - 4}) {
        ASSERT_TRUE(file.seek(to));
        EXPECT_EQ(file.pos(), to);
        EXPECT_EQ(file.read(4), bytes.mid(to, 4));
    }
    EXPECT_TRUE(file.atEnd());
}

// A read error at any byte stays with the stream: the bytes before it are read, then nothing more, the
// stream is at its end (a loop until the end ends) and says where and why; a fault at the open fails
// the open. The fault's offset counts from the start of the file, wherever the reader seeks.
TEST(FileStream, aReadErrorAtAnyByteIsKeptAndReported)
{
    TestDir dir;
    const QByteArray bytes = numberedLines(30000);
    const QString path = dir.write(QStringLiteral("share.txt"), bytes);
    for (const qint64 at : {qint64(0), qint64(1), qint64(4095), qint64(65536), qint64(100000), qint64(bytes.size() - 1)}) {
        for (const int way : {0, 1, 2, 3}) {
            SCOPED_TRACE(QStringLiteral("at %1, way %2").arg(at).arg(way).toStdString());
            testfaults::ReadFault fault(QStringLiteral("share.txt"), at);
            PlatformFileStream file(path);
            ASSERT_TRUE(file.open());
            const QByteArray read = way == 0   ? readByLines(file)
                                    : way == 1 ? readByBlocks(file, 4096)
                                    : way == 2 ? readByBlocks(file, 1 << 20)
                                               : readByChars(file);
            EXPECT_EQ(read, bytes.left(at));
            EXPECT_TRUE(file.failed());
            EXPECT_EQ(file.error(), EIO);
            EXPECT_TRUE(file.atEnd());
            EXPECT_EQ(file.failedAt(), at);
            EXPECT_EQ(file.failureText(), testfaults::ReadFault::reason(path, at));
            EXPECT_TRUE(file.read(10).isEmpty());
            EXPECT_TRUE(file.readLine().isEmpty());
        }
    }
    {
        // After a seek past the fault, the first read fails; before it, the bytes up to it are read.
        testfaults::ReadFault fault(QStringLiteral("share.txt"), 1000);
        PlatformFileStream file(path);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.seek(990));
        EXPECT_EQ(file.read(100), bytes.mid(990, 10));
        EXPECT_TRUE(file.failed());
        PlatformFileStream past(path);
        ASSERT_TRUE(past.open());
        ASSERT_TRUE(past.seek(5000));
        EXPECT_TRUE(past.read(4).isEmpty());
        EXPECT_EQ(past.failureText(), testfaults::ReadFault::reason(path, 5000));
    }
    {
        testfaults::ReadFault fault(QStringLiteral("share.txt"), platform_readFaultAtOpen, 1);
        PlatformFileStream file(path);
        EXPECT_FALSE(file.open());
        EXPECT_FALSE(file.opened());
        EXPECT_EQ(file.error(), EIO);
        EXPECT_TRUE(file.atEnd());
        EXPECT_EQ(file.failureText(), testfaults::ReadFault::reason(path, platform_readFaultAtOpen));
        // The share answers again.
        PlatformFileStream again(path);
        ASSERT_TRUE(again.open());
        EXPECT_EQ(readByLines(again), bytes);
    }
    PlatformFileStream missing(dir.file(QStringLiteral("none.txt")));
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.error(), ENOENT);
    PlatformFileStream folder(dir.path());
    EXPECT_FALSE(folder.open());
    EXPECT_EQ(folder.error(), EISDIR);
}

// A real read error (the memory of this process at address 0) is one, not the end of the file.
TEST(FileStream, aRealReadErrorIsNoEnd)
{
    PlatformFileStream file(QStringLiteral("/proc/self/mem"));
    ASSERT_TRUE(file.open());
    EXPECT_TRUE(file.read(16).isEmpty());
    EXPECT_TRUE(file.failed());
    EXPECT_NE(file.error(), 0);
    EXPECT_TRUE(file.atEnd());
}
