// Files replaced as a whole: never cut or empty after a full disk, a failing step, a kill or a power
// cut, and never seen half written by another reader.

#include "platform/safefile.h"

#include "platform/computer.h"

#include "tests/support/childprocess.h"
#include "tests/support/diskfaults.h"
#include "tests/support/othercomputer.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Removes the step hook when the test ends, however it ends.
struct ScopedStepHook {
    explicit ScopedStepHook(PlatformReplaceStepHook hook) { platform_setReplaceStepHook(std::move(hook)); }
    ~ScopedStepHook() { platform_setReplaceStepHook({}); }
};

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QString failure(const QString& path, int error)
{
    return QStringLiteral("Cannot write file \"%1\". %2").arg(path, platform_errnoText(error));
}

// Bytes that differ from line to line, so that a cut or a mix shows.
QByteArray numberedLines(const char* word, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += QByteArray(word) + ' ' + QByteArray::number(i) + "\r\n";
    return bytes;
}

// The temporary files of a file in its folder (".<name>.tmp<n>.<writer>"), sorted.
QStringList temporariesOf(const QString& folder, const QString& name)
{
    return QDir(folder).entryList({u'.' + name + QStringLiteral(".tmp*")}, QDir::Files | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

mode_t permissionsOf(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

} // namespace

// The disk fills up during the write: a limit on the file size (any user), and a small file system
// that is full (root only; CI runs as root). The old file stays, or a missing one stays missing; the
// temporary file is gone; the message names the file and the reason.
TEST(ReplaceFile, aDiskThatFillsUpLeavesTheOldFileByteForByte)
{
    TestDir dir;
    testfaults::SmallFilesystem small(dir.file("small"), 64 * 1024);
    const QByteArray old = numberedLines("old", 400);         // 5,090 bytes
    const QByteArray replacement = numberedLines("new", 700); // 9,290 bytes
    const struct {
        const char* what;
        bool smallDisk;
        bool exists;
        int error;
    } cases[] = {
        {"over the size limit", false, true, EFBIG},
        {"a new file over the size limit", false, false, EFBIG},
        {"on a full file system", true, true, ENOSPC},
    };
    for (const auto& c : cases) {
        if (c.smallDisk && !small.mounted()) {
            std::cout << "not tried " << c.what << ": " << small.whyNot().toStdString() << '\n';
            continue;
        }
        const QString folder = c.smallDisk ? small.path() : dir.file(c.what);
        const QString path = folder + QStringLiteral("/settings.ini");
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.exists)
            dir.write(path.mid(dir.path().size() + 1), old);
        QString error;
        bool written = true;
        if (c.smallDisk) {
            ASSERT_TRUE(small.fillLeaving(4096));
            written = platform_replaceFile(path, replacement, &error);
            small.makeRoom();
        } else {
            testfaults::FileSizeLimit limit(4096);
            written = platform_replaceFile(path, replacement, &error);
        }
        EXPECT_FALSE(written) << c.what;
        EXPECT_EQ(error, failure(path, c.error)) << c.what;
        if (c.exists) {
            EXPECT_EQ(readFileBytes(path), old) << c.what;
        }
        EXPECT_EQ(filesIn(folder), c.exists ? QStringList{"settings.ini"} : QStringList()) << c.what;
    }
}

// Before every step a failure leaves the old file; the flush to the disk comes before the rename, and
// the folder is flushed after it, so that a power cut finds the old file or the new one, whole.
TEST(ReplaceFile, theBytesReachTheDiskBeforeTheyReplaceTheFile)
{
    TestDir dir;
    const QByteArray old = numberedLines("old", 50);
    const QByteArray replacement = numberedLines("new", 80);
    const QString path = dir.write("settings.ini", old);
    std::vector<std::string> steps;
    QByteArray atRename;
    {
        ScopedStepHook hook([&](const char* step, const QString& fileName) {
            EXPECT_EQ(fileName, path);
            steps.push_back(step);
            if (std::string(step) == "rename") {
                // The temporary file holds every byte, the file itself is still the old one.
                const QStringList temporaries = temporariesOf(dir.path(), QStringLiteral("settings.ini"));
                EXPECT_EQ(filesIn(dir.path()).size(), 2);
                EXPECT_EQ(temporaries.size(), 1);
                EXPECT_TRUE(temporaries.value(0).startsWith(QStringLiteral(".settings.ini.tmp1.")))
                    << temporaries.join(u' ').toStdString();
                atRename = readFileBytes(dir.path() + u'/' + temporaries.value(0));
                EXPECT_EQ(readFileBytes(path), old);
            }
            return 0;
        });
        QString error;
        ASSERT_TRUE(platform_replaceFile(path, replacement, &error)) << error.toStdString();
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"write", "sync", "rename", "sync folder"}));
    EXPECT_EQ(atRename, replacement);
    EXPECT_EQ(readFileBytes(path), replacement);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"settings.ini"});

    for (const char* failing : {"write", "sync", "rename"}) {
        ScopedStepHook hook([&](const char* step, const QString&) { return std::string(step) == failing ? EIO : 0; });
        QString error;
        EXPECT_FALSE(platform_replaceFile(path, old, &error)) << failing;
        EXPECT_EQ(error, failure(path, EIO)) << failing;
        EXPECT_EQ(readFileBytes(path), replacement) << failing;
        EXPECT_EQ(filesIn(dir.path()), QStringList{"settings.ini"}) << failing;
    }
}

// A second process replaces the file and is killed at a step. Meanwhile, and after the kill, a reader
// finds the old file or the new one, whole; what the kill leaves beside it does not stand in the way
// of the next write.
TEST(ReplaceFile, aKillAtAnyStepLeavesTheOldOrTheNewFileWhole)
{
    const QByteArray old = numberedLines("old", 300);
    const QByteArray replacement = numberedLines("new", 500);
    const struct {
        const char* step;
        bool replaced;
    } cases[] = {{"write", false}, {"rename", false}, {"sync folder", true}};
    for (const auto& c : cases) {
        TestDir dir;
        const QString path = dir.write("settings.ini", old);
        TestChildProcess child(QStringLiteral("--replace-child"),
                               {path, QString::fromLatin1(c.step), QString::fromLatin1(replacement)});
        ASSERT_EQ(child.report(), QStringLiteral("at ") + QLatin1String(c.step));
        EXPECT_EQ(readFileBytes(path), c.replaced ? replacement : old) << c.step;
        child.kill();
        EXPECT_EQ(readFileBytes(path), c.replaced ? replacement : old) << c.step;
        QString error;
        ASSERT_TRUE(platform_replaceFile(path, "after", &error)) << error.toStdString();
        EXPECT_EQ(readFileBytes(path), "after") << c.step;
    }
}

// An image and its extent file: a failure at any step of either leaves both old files (a missing one
// stays missing); only when both are written do both change.
TEST(ReplaceFile, filesThatBelongTogetherChangeTogetherOrNotAtAll)
{
    const struct {
        const char* step;
        int file; // the file whose step fails
        bool extentExists;
    } cases[] = {
        {"write", 0, true},  {"sync", 0, true},    {"rename", 0, true}, {"write", 1, true}, {"sync", 1, true},
        {"rename", 1, true}, {"rename", 1, false}, {"", -1, true},      {"", -1, false},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const QString image = dir.write("plan.png", "old image");
        const QString extent = dir.file("plan.grf");
        if (c.extentExists)
            dir.write("plan.grf", "old extent");
        const QString names[] = {image, extent};
        ScopedStepHook hook([&](const char* step, const QString& fileName) {
            return c.file >= 0 && std::string(step) == c.step && fileName == names[c.file] ? ENOSPC : 0;
        });
        QString error;
        qsizetype failed = -2;
        const bool written = platform_replaceFiles({{image, QByteArray("new image")},
                                                    {extent, QByteArray("new extent")}},
                                                   &error, &failed);
        const std::string what = std::string(c.step) + " of file " + std::to_string(c.file);
        EXPECT_EQ(written, c.file < 0) << what;
        EXPECT_EQ(failed, c.file) << what;
        EXPECT_EQ(error, c.file < 0 ? QString() : failure(names[c.file], ENOSPC)) << what;
        EXPECT_EQ(readFileBytes(image), written ? "new image" : "old image") << what;
        if (written || c.extentExists) {
            EXPECT_EQ(readFileBytes(extent), written ? "new extent" : "old extent") << what;
        }
        EXPECT_EQ(filesIn(dir.path()),
                  (written || c.extentExists) ? (QStringList{"plan.grf", "plan.png"}) : QStringList{"plan.png"})
            << what;
    }
}

// As a save file did: a link at the path is followed and the file it names replaced; the replaced
// file's permissions are kept; a new file gets 0666 less the umask.
TEST(ReplaceFile, followsALinkAndKeepsThePermissions)
{
    TestDir dir;
    const QString target = dir.write("real/settings.ini", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    const QString link = dir.file("settings.ini");
    ASSERT_TRUE(QFile::link(target, link));
    QString error;
    ASSERT_TRUE(platform_replaceFile(link, "new", &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFileBytes(target), "new");
    EXPECT_EQ(permissionsOf(target), mode_t(0640));
    EXPECT_EQ(filesIn(dir.file("real")), QStringList{"settings.ini"});

    const mode_t mask = ::umask(022);
    const bool made = platform_replaceFile(dir.file("new.ini"), "made", &error);
    ::umask(mask);
    ASSERT_TRUE(made) << error.toStdString();
    EXPECT_EQ(permissionsOf(dir.file("new.ini")), mode_t(0644));

    EXPECT_FALSE(platform_replaceFile(dir.file("missing/x.ini"), "x", &error));
    EXPECT_EQ(error, failure(dir.file("missing/x.ini"), ENOENT));
}

// A file of a shared folder belongs to the group its colleagues share: the new file that replaces it
// keeps that group, where the user may give it (a member of the group; root may give any), so that
// the colleagues can still save it; a new file is made as the folder gives it.
TEST(ReplaceFile, keepsTheGroupOfTheFileItReplaces)
{
    // A group the user may give a file other than the one a new file gets: a supplementary group, or
    // for root any other group.
    const gid_t own = ::getegid();
    std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(size_t(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
    gid_t shared = gid_t(-1);
    for (const gid_t g : groups)
        if (g != own)
            shared = g;
    if (shared == gid_t(-1) && ::geteuid() == 0)
        shared = own + 4242;
    if (shared == gid_t(-1))
        GTEST_SKIP() << "the user is in no group but its own, and is not root: no group to give a file";
    TestDir dir;
    const QString file = dir.write("shared/plan.vxm", "old");
    const QByteArray native = QFile::encodeName(file);
    ASSERT_EQ(::chown(native.constData(), uid_t(-1), shared), 0);
    ASSERT_EQ(::chmod(native.constData(), 0664), 0);
    QString error;
    ASSERT_TRUE(platform_replaceFile(file, "new", &error)) << error.toStdString();
    struct stat st { };
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(readFileBytes(file), "new");
    EXPECT_EQ(st.st_gid, shared);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0664));
    // Through the check of a file another program may write, too.
    PlatformReplaceCheck check;
    ASSERT_TRUE(platform_replaceFile(file, "newer", check, &error)) << error.toStdString();
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_gid, shared);

    ASSERT_TRUE(platform_replaceFile(dir.file("shared/new.vxm"), "made", &error)) << error.toStdString();
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("shared/new.vxm")).constData(), &st), 0);
    struct stat folder { };
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("shared")).constData(), &folder), 0);
    EXPECT_EQ(st.st_gid, (folder.st_mode & S_ISGID) ? folder.st_gid : own);
}

// A replacement over a file another program may write meanwhile asks, once the new bytes are on the
// disk, whether it may rename them into place: a no keeps the file (another program's bytes among them)
// and leaves nothing beside it; a yes gives the stat of the new file, the one now at the path.
TEST(ReplaceFile, aCheckBeforeTheRenameKeepsTheFileAndTheStatIsOfTheNewOne)
{
    TestDir dir;
    const QString target = dir.write("data.vxm", "old");
    PlatformReplaceCheck check;
    int asked = 0;
    check.beforeRename = [&] {
        ++asked;
        dir.write("data.vxm", "theirs"); // another program writes it in the meantime
        return ECANCELED;
    };
    QString error;
    EXPECT_FALSE(platform_replaceFile(target, "mine", check, &error));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(readFileBytes(target), "theirs");
    EXPECT_EQ(error, failure(target, ECANCELED));
    EXPECT_EQ(filesIn(dir.path()), QStringList{"data.vxm"});

    struct stat written { };
    check.beforeRename = [] { return 0; };
    check.written = &written;
    ASSERT_TRUE(platform_replaceFile(target, "mine", check, &error)) << error.toStdString();
    EXPECT_EQ(readFileBytes(target), "mine");
    struct stat now { };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &now), 0);
    EXPECT_EQ(written.st_dev, now.st_dev);
    EXPECT_EQ(written.st_ino, now.st_ino);
    EXPECT_EQ(written.st_size, now.st_size);
    EXPECT_EQ(written.st_mtim.tv_sec, now.st_mtim.tv_sec);
    EXPECT_EQ(written.st_mtim.tv_nsec, now.st_mtim.tv_nsec);
}

// A file of the user's own: the link at its path is replaced, not followed (the file it names keeps its
// bytes and permissions), and the file is the user's alone whatever the umask or the replaced file's
// permissions, the temporary file too while it is written. A failing step leaves the link as it was.
TEST(ReplaceFile, aPrivateFileIsTheUsersAloneAndALinkAtItsPathIsReplacedNotFollowed)
{
    TestDir dir;
    const ScopedUmask mask(022);
    const QString target = dir.write("real/record", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    const QString link = dir.file("record");
    ASSERT_TRUE(QFile::link(target, link));
    const QString open = dir.write("open", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0644), 0);
    QString error;
    {
        const ScopedStepHook failing(
            [](const char* step, const QString&) { return std::strcmp(step, "rename") == 0 ? EIO : 0; });
        EXPECT_FALSE(platform_replacePrivateFile(link, "new", &error));
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"open", "record"}));
    QList<mode_t> temporaries;
    const ScopedStepHook looking([&](const char* step, const QString& file) {
        if (std::strcmp(step, "sync") == 0)
            temporaries << permissionsOf(QFileInfo(file).path() + u'/'
                                         + temporariesOf(QFileInfo(file).path(), QFileInfo(file).fileName()).value(0));
        return 0;
    });
    for (const QString& file : {link, open, dir.file("new")}) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(platform_replacePrivateFile(file, "new", &error)) << error.toStdString();
        EXPECT_FALSE(QFileInfo(file).isSymLink());
        EXPECT_EQ(readFileBytes(file), "new");
        EXPECT_EQ(permissionsOf(file), mode_t(0600));
    }
    EXPECT_EQ(temporaries, (QList<mode_t>{0600, 0600, 0600}));
    EXPECT_EQ(readFileBytes(target), "old");
    EXPECT_EQ(permissionsOf(target), mode_t(0644));
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"new", "open", "record"}));
}

// A second process replaces the file and is killed at a step: empty (at the write), whole (at the
// forcing to the disk and at the rename), its temporary file stays beside the file. The next save of the
// file, in this process, removes it, its writer having ended: the folder then holds the file alone.
TEST(ReplaceFile, theNextSaveRemovesTheTemporaryThatAKillLeft)
{
    const QByteArray old = numberedLines("old", 300);
    const QByteArray replacement = numberedLines("new", 500);
    const struct {
        const char* step;
        bool whole; // the temporary holds every byte
    } cases[] = {{"write", false}, {"sync", true}, {"rename", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        TestDir dir;
        const QString path = dir.write("settings.ini", old);
        {
            TestChildProcess child(QStringLiteral("--replace-child"),
                                   {path, QString::fromLatin1(c.step), QString::fromLatin1(replacement)});
            ASSERT_EQ(child.report(), QStringLiteral("at ") + QLatin1String(c.step));
            child.kill();
        }
        const QStringList left = temporariesOf(dir.path(), QStringLiteral("settings.ini"));
        ASSERT_EQ(left.size(), 1);
        EXPECT_EQ(readFileBytes(dir.path() + u'/' + left[0]), c.whole ? replacement : QByteArray());
        EXPECT_EQ(readFileBytes(path), old);
        QString error;
        ASSERT_TRUE(platform_replaceFile(path, "after", &error)) << error.toStdString();
        EXPECT_EQ(readFileBytes(path), "after");
        EXPECT_EQ(filesIn(dir.path()), QStringList{"settings.ini"});
    }
}

// The temporary file of a save that another process is running is not its leftover: a save of the same
// file meanwhile leaves it as it is, and the other save then replaces the file with it, whole.
TEST(ReplaceFile, aTemporaryOfASaveStillRunningStays)
{
    const QByteArray replacement = numberedLines("new", 500);
    TestDir dir;
    const QString path = dir.write("settings.ini", "old");
    TestChildProcess child(QStringLiteral("--replace-child"),
                           {path, QStringLiteral("rename"), QString::fromLatin1(replacement)});
    ASSERT_EQ(child.report(), QStringLiteral("at rename"));
    const QStringList running = temporariesOf(dir.path(), QStringLiteral("settings.ini"));
    ASSERT_EQ(running.size(), 1);
    QString error;
    ASSERT_TRUE(platform_replaceFile(path, "mine", &error)) << error.toStdString();
    EXPECT_EQ(readFileBytes(path), "mine");
    EXPECT_EQ(temporariesOf(dir.path(), QStringLiteral("settings.ini")), running);
    EXPECT_EQ(readFileBytes(dir.path() + u'/' + running[0]), replacement);
    child.tell();
    EXPECT_EQ(child.report(), QStringLiteral("done"));
    EXPECT_EQ(child.waitForExit(), 0);
    EXPECT_EQ(readFileBytes(path), replacement);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"settings.ini"});
}

namespace {

// The name of the temporary file this process makes for the file now (on the computer installed).
QString temporaryNameNow(const QString& path)
{
    QString name;
    const ScopedStepHook hook([&](const char* step, const QString&) {
        name = temporariesOf(QFileInfo(path).path(), QFileInfo(path).fileName()).value(0);
        return std::strcmp(step, "write") == 0 ? ECANCELED : 0;
    });
    EXPECT_FALSE(platform_replaceFile(path, "x"));
    return name;
}

} // namespace

// Temporaries that a save of this program may have left are judged by the facts their names give, as
// lock files are: one of this computer in an earlier boot, or of this boot whose process id now belongs
// to a process that started at another moment, goes with the next save; one of another computer, of
// this computer under another name, of another pid namespace, of this very process, or of a name that
// tells no writer stays (each holding its bytes). A writer of another computer or of another pid
// namespace stays also where its process id and start would tell an ended process here: its id is of
// a process there, not here.
TEST(ReplaceFile, leftTemporariesAreJudgedByTheFactsOfThisComputer)
{
    TestDir dir;
    const QString path = dir.write("plan.vxm", "old");
    const QString own = temporaryNameNow(path);
    ASSERT_TRUE(own.startsWith(QStringLiteral(".plan.vxm.tmp1."))) << own.toStdString();
    const QStringList writer = own.mid(QStringLiteral(".plan.vxm.tmp1.").size()).split(u'-');
    ASSERT_EQ(writer.size(), 5) << own.toStdString();
    EXPECT_EQ(writer[0], QString::number(::getpid()));
    EXPECT_EQ(writer[1], QString::number(platform_realComputer().processStartTicks(::getpid())));

    const auto nameOn = [&](OtherComputer& computer, int n) {
        const ComputerInstalled installed(&computer);
        return temporaryNameNow(path).replace(QStringLiteral(".tmp1."), QStringLiteral(".tmp%1.").arg(n));
    };
    OtherComputer otherMachine = OtherComputer::ofAnotherMachine();
    OtherComputer renamed = OtherComputer::renamed();
    OtherComputer earlierBoot = OtherComputer::ofAnotherBoot();
    OtherComputer otherPidNamespace = OtherComputer::inAnotherPidNamespace();
    QStringList reused = writer;
    reused[1] = QString::number(writer[1].toLongLong() + 1);
    // The same writer, started at another moment than the process of its id here.
    const auto startedOtherwise = [&](const QString& name) {
        QStringList parts = name.split(u'-');
        parts[1] = reused[1];
        return parts.join(u'-');
    };
    const QString stays[] = {
        nameOn(otherMachine, 2),
        nameOn(renamed, 3),
        nameOn(otherPidNamespace, 4),
        QStringLiteral(".plan.vxm.tmp5.") + writer.join(u'-'),
        QStringLiteral(".plan.vxm.tmp6"),
        startedOtherwise(nameOn(otherMachine, 9)),
        startedOtherwise(nameOn(otherPidNamespace, 10)),
    };
    const QString goes[] = {
        nameOn(earlierBoot, 7),
        QStringLiteral(".plan.vxm.tmp8.") + reused.join(u'-'),
    };
    for (const QString& name : stays)
        dir.write(name, name.toUtf8());
    for (const QString& name : goes)
        dir.write(name, name.toUtf8());
    QString error;
    ASSERT_TRUE(platform_replaceFile(path, "new", &error)) << error.toStdString();
    EXPECT_EQ(readFileBytes(path), "new");
    QStringList expected(std::begin(stays), std::end(stays));
    expected.sort();
    EXPECT_EQ(temporariesOf(dir.path(), QStringLiteral("plan.vxm")), expected);
    for (const QString& name : stays)
        EXPECT_EQ(readFileBytes(dir.file(name)), name.toUtf8());
}

// A temporary for a writer that opens its file by name is named and made as a replacement's own: beside
// the file a link at its path names, after the leftovers of ended writers are removed (one that tells no
// writer stays), empty and the user's alone; a replacement meanwhile keeps it, its writer running. A
// folder that is missing gives no temporary, and says which file and why.
TEST(ReplaceFile, aTemporaryForAWriterOfItsOwnIsNamedAndClearedAsAReplacementsOwn)
{
    TestDir dir;
    const ScopedUmask mask(022);
    const QString target = dir.write("real/plan.pdf", "old");
    const QString link = dir.file("plan.pdf");
    ASSERT_TRUE(QFile::link(target, link));
    const QString own = temporaryNameNow(target);
    QStringList writer = own.mid(QStringLiteral(".plan.pdf.tmp1.").size()).split(u'-');
    ASSERT_EQ(writer.size(), 5) << own.toStdString();
    writer[1] = QString::number(writer[1].toLongLong() + 1);
    const QString ended = QStringLiteral(".plan.pdf.tmp1.") + writer.join(u'-');
    dir.write(QStringLiteral("real/") + ended, "ended");
    dir.write(QStringLiteral("real/.plan.pdf.tmp2"), "no writer");

    QString error;
    const QString temporary = platform_makeTemporaryBeside(link, &error);
    ASSERT_FALSE(temporary.isEmpty()) << error.toStdString();
    EXPECT_EQ(temporary, dir.file(QStringLiteral("real/") + own));
    EXPECT_EQ(readFileBytes(temporary), QByteArray());
    EXPECT_EQ(permissionsOf(temporary), mode_t(0600));
    EXPECT_EQ(filesIn(dir.file("real")), (QStringList{own, ".plan.pdf.tmp2", "plan.pdf"}));

    dir.write(QStringLiteral("real/") + own, "written by its writer");
    ASSERT_TRUE(platform_replaceFile(link, "new", &error)) << error.toStdString();
    EXPECT_EQ(readFileBytes(temporary), "written by its writer");
    EXPECT_EQ(readFileBytes(target), "new");
    EXPECT_TRUE(QFile::remove(temporary));

    EXPECT_EQ(platform_makeTemporaryBeside(dir.file("missing/plan.pdf"), &error), QString());
    EXPECT_EQ(error, failure(dir.file("missing/plan.pdf"), ENOENT));
    EXPECT_EQ(filesIn(dir.file("real")), (QStringList{".plan.pdf.tmp2", "plan.pdf"}));
}

// The second process of the kill test: replaces <file> with <bytes>, reporting "at <step>" at that
// step and waiting there to be killed.
int replaceChildMain(const QStringList& args)
{
    if (args.size() != 3)
        return 2;
    const QString step = args[1];
    platform_setReplaceStepHook([&](const char* at, const QString&) {
        if (step == QLatin1String(at)) {
            TestChildProcess::sendReport(QStringLiteral("at ") + step);
            TestChildProcess::waitForTheTest();
        }
        return 0;
    });
    QString error;
    const bool written = platform_replaceFile(args[0], args[2].toLatin1(), &error);
    TestChildProcess::sendReport(written ? QStringLiteral("done") : error);
    return written ? 0 : 1;
}
