// Files opened without following links, created for the user alone.

#include "platform/safefile.h"

#include "tests/support/testsupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t permissionsOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

void makeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

TEST(SafeFile, createNewMakesAPrivateFileAndRefusesAnExistingOne)
{
    TestDir dir;
    ScopedUmask mask(0);
    const QString path = dir.file("new.txt");
    SafeFile f(path, SafeFileMode::CreateNew);
    ASSERT_TRUE(f.isOpen()) << f.errorText().toStdString();
    EXPECT_EQ(f.error(), 0);
    EXPECT_TRUE(f.writeAll(QByteArray("first")));
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(permissionsOf(path), mode_t(0600));

    SafeFile again(path, SafeFileMode::CreateNew);
    EXPECT_FALSE(again);
    EXPECT_EQ(again.error(), EEXIST);
    EXPECT_FALSE(again.errorText().isEmpty());
    EXPECT_EQ(readFileBytes(path), "first");

    SafeFile shared(dir.file("shared.lock"), SafeFileMode::CreateNew, 0644);
    ASSERT_TRUE(shared);
    EXPECT_EQ(permissionsOf(dir.file("shared.lock")), mode_t(0644));
}

// A link planted at the path is never followed, whichever way the file is opened; the file it
// points to (or the missing file it names) stays as it was.
TEST(SafeFile, noModeFollowsALinkAtThePath)
{
    const struct {
        SafeFileMode mode;
        const char* name;
        int error;
    } cases[] = {
        {SafeFileMode::CreateNew, "create new", EEXIST},
        {SafeFileMode::Append, "append", ELOOP},
        {SafeFileMode::AppendExisting, "append existing", ELOOP},
        {SafeFileMode::Replace, "replace", ELOOP},
        {SafeFileMode::Read, "read", ELOOP},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const QString target = dir.write("target.txt", "kept");
        const QString link = dir.file("link.txt");
        makeLink(target, link);
        SafeFile f(link, c.mode);
        EXPECT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name;
        EXPECT_EQ(readFileBytes(target), "kept") << c.name;

        // A dangling link does not make its target either.
        const QString missing = dir.file("missing.txt");
        const QString dangling = dir.file("dangling.txt");
        makeLink(missing, dangling);
        SafeFile g(dangling, c.mode);
        EXPECT_FALSE(g) << c.name;
        EXPECT_FALSE(QFile::exists(missing)) << c.name;
    }
}

TEST(SafeFile, appendAddsToTheEndAndMakesAMissingFile)
{
    TestDir dir;
    ScopedUmask mask(0);
    const QString path = dir.file("log.txt");
    SafeFile missing(path, SafeFileMode::AppendExisting);
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);

    for (const char* line : {"one\n", "two\n"}) {
        SafeFile f(path, SafeFileMode::Append);
        ASSERT_TRUE(f) << f.errorText().toStdString();
        EXPECT_TRUE(f.writeAll(QByteArray(line)));
    }
    EXPECT_EQ(permissionsOf(path), mode_t(0600));
    {
        SafeFile f(path, SafeFileMode::AppendExisting);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f.writeAll("three\n", 6));
        EXPECT_TRUE(f.sync());
    }
    EXPECT_EQ(readFileBytes(path), "one\ntwo\nthree\n");
}

TEST(SafeFile, replaceEmptiesAndReadReadsBack)
{
    TestDir dir;
    const QString path = dir.write("data.bin", "old contents");
    {
        SafeFile f(path, SafeFileMode::Replace);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f.writeAll(QByteArray("new")));
    }
    SafeFile in(path, SafeFileMode::Read);
    ASSERT_TRUE(in);
    char buffer[16];
    EXPECT_EQ(in.read(buffer, sizeof buffer), 3);
    EXPECT_EQ(QByteArray(buffer, 3), "new");
    EXPECT_EQ(in.read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(in.writeAll(QByteArray("x")));
    EXPECT_EQ(in.error(), EBADF);
}

// Reading takes regular files only, and opening one never waits: a FIFO (here one that has a writer,
// so that an open that would wait for one does not) and a folder are refused at once with their
// reason; a regular file reads as it is.
TEST(SafeFile, readTakesRegularFilesOnly)
{
    TestDir dir;
    const QString fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "bytes", 5), 5);
    const struct {
        QString path;
        int error;
    } cases[] = {{fifo, EINVAL}, {dir.path(), EISDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        SafeFile f(c.path, SafeFileMode::Read);
        EXPECT_FALSE(f);
        EXPECT_EQ(f.error(), c.error);
    }
    ::close(writer);
    SafeFile file(dir.write("file", "bytes"), SafeFileMode::Read);
    ASSERT_TRUE(file);
    EXPECT_EQ(::fcntl(file.handle(), F_GETFL) & O_NONBLOCK, 0);
    QByteArray bytes;
    EXPECT_TRUE(file.readUpTo(100, &bytes));
    EXPECT_EQ(bytes, "bytes");
}

// A read up to a limit reads to the end of the file or to the limit, whichever comes first, from where
// the file stands, and takes memory for what it reads: a file of a terabyte (a hole) read up to a few
// bytes costs those bytes.
TEST(SafeFile, readUpToStopsAtTheLimitOrTheEnd)
{
    TestDir dir;
    const QString path = dir.write("big", "head");
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(1) << 40), 0);
    SafeFile f(path, SafeFileMode::Read);
    ASSERT_TRUE(f);
    QByteArray bytes;
    EXPECT_TRUE(f.readUpTo(6, &bytes));
    EXPECT_EQ(bytes, QByteArray("head\0\0", 6));
    EXPECT_TRUE(f.readUpTo(3, &bytes));
    EXPECT_EQ(bytes, QByteArray(3, '\0'));

    SafeFile small(dir.write("small", "0123456789"), SafeFileMode::Read);
    ASSERT_TRUE(small);
    char skip[4];
    ASSERT_EQ(small.read(skip, 4), 4);
    EXPECT_TRUE(small.readUpTo(qint64(1) << 50, &bytes));
    EXPECT_EQ(bytes, "456789");
    EXPECT_TRUE(small.readUpTo(10, &bytes));
    EXPECT_EQ(bytes, QByteArray());
    small.close();
    EXPECT_FALSE(small.readUpTo(10, &bytes));
    EXPECT_EQ(small.error(), EBADF);
}

TEST(SafeFile, descriptorsCloseOnExecAndMoveWithTheObject)
{
    TestDir dir;
    SafeFile f(dir.file("a.txt"), SafeFileMode::CreateNew);
    ASSERT_TRUE(f);
    const int fd = f.handle();
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    SafeFile moved(std::move(f));
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(moved.handle(), fd);
    SafeFile assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.handle(), fd);
    EXPECT_TRUE(assigned.close());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_TRUE(assigned.close());

    SafeFile none(QString(), SafeFileMode::Read);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error(), ENOENT);
}

} // namespace
