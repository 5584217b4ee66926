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
    EXPECT_EQ(read.device, quint64(st.st_dev));
    EXPECT_EQ(read.inode, quint64(st.st_ino));
    EXPECT_EQ(read.size, qint64(bytes.size()));
    EXPECT_EQ(read.mtimeNs, qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
    EXPECT_EQ(platform_readFailureText(path, read), QString());

    // The file replaced after the read is another file: its identity shows it.
    ASSERT_EQ(dir.write(QStringLiteral("b.txt"), bytes), dir.file(QStringLiteral("b.txt")));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(dir.file(QStringLiteral("b.txt")), path));
    const PlatformFileRead again = platform_readWholeFile(path);
    EXPECT_EQ(again.bytes, bytes);
    EXPECT_NE(again.inode, read.inode);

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
