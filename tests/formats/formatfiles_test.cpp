/*
 * Checks the file helpers against real files in a temporary folder: reading text up to the first
 * NUL, the file stamp, atomic replacement and owner-only appending. Each test writes its input
 * with writeFile. It then inspects the bytes, permission bits and folder listing that remain, so a
 * helper that writes anywhere but its target shows up as an extra entry or a changed mode. The
 * chmod and stat calls rely on Unix permission bits.
 */
#include "formats/formatfiles.h"
#include "foundation/ansi.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Creates or truncates name inside dir and writes bytes. A failed open is only recorded as a test
// failure and the path is still returned, so the caller's later checks report what the helper
// under test then does.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString p = dir.filePath(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return p;
}

// The text ends at the first NUL; its offset, the number of bytes kept, tells where.
TEST(FormatFiles, ReadTextBytesStopsAtNul)
{
    QTemporaryDir dir;
    // cutAt is the offset of the first NUL, which equals the number of bytes kept, or -1 when
    // there is none. So "ab\0cd" gives 2 and "ab", while the CR LF text and the empty file both
    // give -1.
    struct Case { QByteArray bytes; QByteArray expected; qint64 cutAt; };
    const Case cases[] = {
        {QByteArray("abc\r\ndef"), QByteArray("abc\r\ndef"), -1},
        {QByteArray("ab\0cd", 5), QByteArray("ab"), 2},
        {QByteArray("\0", 1), QByteArray(), 0},
        {QByteArray("abc\0\0", 5), QByteArray("abc"), 3},
        {QByteArray(), QByteArray(), -1},
    };
    for (const Case& c : cases) {
        const QString p = writeFile(dir, QStringLiteral("t.txt"), c.bytes);
        QString error;
        // Seeded with -7, which no case expects, so a reader that never writes cutAt fails the
        // check.
        qint64 cutAt = -7;
        EXPECT_EQ(formatFiles_readTextBytes(p, &error, &cutAt), c.expected);
        EXPECT_EQ(cutAt, c.cutAt) << c.bytes.toHex().toStdString();
        EXPECT_TRUE(error.isEmpty());
        // The overload without error and offset arguments must return the same bytes.
        EXPECT_EQ(formatFiles_readTextBytes(p), c.expected);
    }
    // Without an error argument, a missing file is reported by throwing EFileError.
    EXPECT_THROW(formatFiles_readTextBytes(dir.filePath(QStringLiteral("missing.txt"))), EFileError);
}

TEST(FormatFiles, Stamp)
{
    QTemporaryDir dir;
    EXPECT_FALSE(platform_fileStamp(dir.filePath(QStringLiteral("none"))).exists);
    EXPECT_FALSE(platform_fileStamp(dir.path()).exists);  // a folder is no file
    const QString p = writeFile(dir, QStringLiteral("a.vxm"), "12345");
    const PlatformFileStamp s = platform_fileStamp(p);
    EXPECT_TRUE(s.exists);
    // size is the byte count of the five characters written.
    EXPECT_EQ(s.size, 5);
}

// Whoever runs the test (root included): a file without the owner's write bit is not replaced.
TEST(FormatFiles, AtomicWriteRefusesAReadOnlyTargetAndKeepsIt)
{
    QTemporaryDir dir;
    // Each mode lacks the owner's write bit (0200) but differs in the other bits; 0464 even gives
    // the group write, which must not count as writable.
    for (const unsigned mode : {0444u, 0400u, 0464u}) {
        const QString p = writeFile(dir, QStringLiteral("a.vxm"), "protected");
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
        QString error;
        EXPECT_FALSE(formatFiles_writeAtomic(p, "new", &error)) << mode;
        // The refusal's message is the quoted path followed by "is read-only".
        EXPECT_EQ(error, QStringLiteral("\"%1\" is read-only").arg(p));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("protected"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        // Hidden entries are listed too, so a leftover temporary file with a leading dot would
        // fail the check.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.vxm")});
        // Gives write permission back so the next round's writeFile can truncate the same file.
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0644), 0);
    }
}

TEST(FormatFiles, AtomicWrite)
{
    QTemporaryDir dir;
    const QString p = writeFile(dir, QStringLiteral("a.vxm"), "old");
    // 0640 differs from a usual default mode, so finding it after the write shows the mode was
    // carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0640), 0);
    QString error;
    ASSERT_TRUE(formatFiles_writeAtomic(p, "new", &error)) << error.toStdString();
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
    f.close();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions are kept

    // A file that another user placed under the first temporary name is not written through.
    const QString squatter = writeFile(dir, QStringLiteral(".a.vxm.tmp1"), "theirs");
    // The write still succeeds although that temporary name is taken, and the squatter's bytes
    // stay as they were.
    ASSERT_TRUE(formatFiles_writeAtomic(p, "newer", &error));
    QFile s(squatter);
    ASSERT_TRUE(s.open(QIODevice::ReadOnly));
    EXPECT_EQ(s.readAll(), QByteArray("theirs"));

    // A missing parent folder makes the write fail and fills error.
    EXPECT_FALSE(formatFiles_writeAtomic(dir.filePath(QStringLiteral("no/such/folder.vxm")), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(FormatFiles, AppendCreatesForTheOwnerOnlyAppendsAndNeverFollowsALink)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("log.txt"));
    QString error;
    // The first call creates the file and the second appends instead of truncating.
    ASSERT_TRUE(formatFiles_appendBytes(p, "one\r\n", &error)) << error.toStdString();
    ASSERT_TRUE(formatFiles_appendBytes(p, "two\r\n", &error)) << error.toStdString();
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("one\r\ntwo\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
    // A file created by appending gets owner read and write only, 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QString other = writeFile(dir, QStringLiteral("other.txt"), "theirs");
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(other, link));
    // Appending through a symbolic link is refused with an error, and the file it points at keeps
    // its bytes.
    EXPECT_FALSE(formatFiles_appendBytes(link, "x", &error));
    EXPECT_FALSE(error.isEmpty());
    QFile o(other);
    ASSERT_TRUE(o.open(QIODevice::ReadOnly));
    EXPECT_EQ(o.readAll(), QByteArray("theirs"));
}

}  // namespace
