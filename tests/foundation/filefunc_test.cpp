/*
 * Tests the path and file helpers against real files built in a TestDir. The helpers cover
 * normalizing separators and "..", extensions taken from the last segment only, and making and
 * resolving relative paths. They also search for files and folders through search paths, near a
 * folder and down a folder tree, and report size, date and read-only state. The rest lists
 * folders, probes writability and manages the per-run private temporary folder. CurrentFolder
 * switches the working folder for the rest of a scope and restores it afterwards. The TempFolder
 * fixture points TMPDIR at a folder of its own, installs a manual clock and removes the temporary
 * folder before and after each test, so every test starts without one.
 */
#include "foundation/filecopy.h"
#include "foundation/filefunc.h"

#include "platform/clock.h"
#include "platform/system.h"
#include "tests/platform/platformtest.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a test body with another current folder.
class CurrentFolder {
public:
    // The old path is captured in the initializer, before the switch. A failed switch only fails
    // the expectation; the destructor still goes back to m_old.
    explicit CurrentFolder(const QString& folder) : m_old(QDir::currentPath()) { EXPECT_TRUE(QDir::setCurrent(folder)); }
    // Restoring on scope exit keeps later tests, which resolve relative names against the working
    // folder, from seeing this test's folder.
    ~CurrentFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

struct PathCase {
    const char* input;
    const char* expected;
};

TEST(FileFuncPaths, normalizePath)
{
    // The ".." cases trace like this: "a/b/../../../x" pops b and then a, the third ".." has
    // nothing left to pop in a relative path and stays, giving "../x". In "/a/../.." the second
    // ".." meets the root and is dropped, leaving "/". "a/.." empties the path, which is then
    // written as ".". A leading pair of backslashes stays as "//", and a trailing separator is
    // kept.
    const PathCase cases[] = {
        {"", ""},
        {"C:/a//b/../c", "C:/a/c"},
        {"C:\\a\\\\b\\..\\c", "C:/a/c"},
        {"C:\\a\\b\\..\\c", "C:/a/c"},
        {"a\\..\\b", "b"},
        {"\\\\server\\share\\x\\..\\y", "//server/share/y"},
        {"\\\\server\\\\share", "//server/share"},
        {"/home//user/./docs/", "/home/user/docs/"},
        {"/", "/"},
        // Leading ".." of a relative path stay; ".." at the root goes.
        {"../../x", "../../x"},
        {"..\\..\\x", "../../x"},
        {"a/b/../../../x", "../x"},
        {"C:\\..\\x", "C:/x"},
        {"/../x", "/x"},
        {"/a/../..", "/"},
        {"a/..", "."},
        {"./a", "a"},
    };
    for (const PathCase& c : cases) {
        QString p = QString::fromUtf8(c.input);
        // The path is changed in place through the reference, so the loop works on a fresh copy
        // for each case.
        fileFunc_normalizePath(p);
        // Streaming the input into the failure message names the case that failed.
        EXPECT_EQ(p, QString::fromUtf8(c.expected)) << c.input;
    }
}

TEST(FileFuncPaths, normalizeFolder)
{
    // Unlike normalizePath, the trailing separator is dropped unless the folder is the root
    // itself, so both "/" and "\\" come back as "/".
    const PathCase cases[] = {
        {"C:\\a\\", "C:/a"},
        {"/data/proj/", "/data/proj"},
        {"/data//proj//", "/data/proj"},
        {"/", "/"},
        {"\\", "/"},
        {"", ""},
    };
    for (const PathCase& c : cases) EXPECT_EQ(fileFunc_normalizedFolder(c.input), QString(c.expected)) << c.input;
}

TEST(FileFuncPaths, extensionsCountOnlyInTheLastSegment)
{
    struct Case {
        const char* name;
        const char* newExt;
        const char* changed;
        const char* ext;
    };
    // A dot in a folder name is not an extension, and only the last dot of the last segment
    // counts: "archive.tar.gz" has ".gz" and becomes "archive.tar.zip". "name." has the extension
    // ".", which is replaced. ".bashrc" is all extension, so changing it leaves only ".x". An
    // empty new extension strips the old one.
    const Case cases[] = {
        {"C:\\my.dir\\file", ".txt", "C:\\my.dir\\file.txt", ""},
        {"/opt/inspex-1.2/bin/inspex", ".ini", "/opt/inspex-1.2/bin/inspex.ini", ""},
        {"/data/a.b/c.xtf", ".vxm", "/data/a.b/c.vxm", ".xtf"},
        {"x/archive.tar.gz", ".zip", "x/archive.tar.zip", ".gz"},
        {"name", ".txt", "name.txt", ""},
        {"name.", ".txt", "name.txt", "."},
        {"file.xtf", "", "file", ".xtf"},
        {".bashrc", ".x", ".x", ".bashrc"},
        {"", ".txt", ".txt", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileFunc_changeFileExt(c.name, c.newExt), QString(c.changed)) << c.name;
        EXPECT_EQ(fileFunc_extractFileExt(c.name), QString(c.ext)) << c.name;
    }
    // A name ending in a separator has an empty file name. extractFileDir keeps the original
    // separators and drops the one before the name, except at the root, where "/b.txt" gives "/".
    EXPECT_EQ(fileFunc_extractFileName("C:\\a\\b.txt"), "b.txt");
    EXPECT_EQ(fileFunc_extractFileName("/a/b/"), "");
    EXPECT_EQ(fileFunc_extractFileDir("C:\\a\\b.txt"), "C:\\a");
    EXPECT_EQ(fileFunc_extractFileDir("/b.txt"), "/");
    EXPECT_EQ(fileFunc_extractFileDir("b.txt"), "");
}

TEST(FileFuncPaths, makeRelativePath)
{
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    // The result is relative only when the base lies at most two levels below the path's folder.
    // The base "a\\b" gives "../../x.txt", while "a\\b\\c" returns the path unchanged. Folders are
    // compared per segment and ignoring letter case, so "projects" does not match "proj". A path
    // that is relative, on another drive or paired with an empty base comes back unchanged. ".."
    // inside the path is folded before the comparison.
    const Case cases[] = {
        {"C:\\data\\proj\\x.txt", "C:\\data\\proj", "x.txt"},
        {"C:\\data\\proj\\x.txt", "C:\\data\\proj\\", "x.txt"},
        {"C:\\data\\proj\\x.txt", "C:\\data\\proj\\sub", "../x.txt"},
        {"C:\\data\\proj\\x.txt", "C:\\data\\proj\\a\\b", "../../x.txt"},
        {"C:\\data\\proj\\x.txt", "D:\\other", "C:\\data\\proj\\x.txt"},
        {"C:\\data\\proj\\x.txt", "C:\\data\\proj\\a\\b\\c", "C:\\data\\proj\\x.txt"},
        {"c:\\DATA\\Proj\\x.txt", "C:\\data\\proj", "x.txt"},
        {"proj\\x.txt", "C:\\data", "proj\\x.txt"},
        {"C:\\data\\x.txt", "", "C:\\data\\x.txt"},
        {"/home/u/proj/sub/x.txt", "/home/u/proj", "sub/x.txt"},
        {"/home/u/projects/x.txt", "/home/u/proj", "../projects/x.txt"},
        {"/home/u/x.txt", "/", "home/u/x.txt"},
        {"/home/u/proj/../x.txt", "/home/u/proj/", "../x.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileFunc_makeRelativePath(c.path, c.base), QString(c.expected)) << c.path << " / " << c.base;
}

TEST(FileFuncPaths, resolveRelativePath)
{
    // The tree holds proj/in.txt, up.txt at the top, work/cwdparent.txt and an empty work/cwd that
    // becomes the working folder at the end.
    TestDir dir;
    dir.write("proj/in.txt", "x");
    dir.write("up.txt", "x");
    dir.write("work/cwdparent.txt", "x");
    QDir().mkpath(dir.file("work/cwd"));
    const QString proj = dir.file("proj");
    EXPECT_EQ(fileFunc_resolveRelativePath("in.txt", proj), proj + "/in.txt");
    // The name is matched ignoring case, and the spelling on disk comes back; a trailing backslash
    // on the base is accepted.
    EXPECT_EQ(fileFunc_resolveRelativePath("IN.TXT", proj + "\\"), proj + "/in.txt");
    // Not in proj itself, so the folder above it is tried, where up.txt exists.
    EXPECT_EQ(fileFunc_resolveRelativePath("up.txt", proj), dir.path() + "/up.txt");
    EXPECT_EQ(fileFunc_resolveRelativePath("sub\\..\\in.txt", proj), proj + "/in.txt");
    // A name that exists nowhere comes back as given, and so do absolute names of either form.
    EXPECT_EQ(fileFunc_resolveRelativePath("none.txt", proj), "none.txt");
    EXPECT_EQ(fileFunc_resolveRelativePath("/abs/none.txt", proj), "/abs/none.txt");
    EXPECT_EQ(fileFunc_resolveRelativePath("C:\\x.txt", proj), "C:\\x.txt");
    CurrentFolder cwd(dir.file("work/cwd"));
    // With the working folder at work/cwd, the file one level above the working folder is found
    // and returned relative to that folder rather than to proj.
    EXPECT_EQ(fileFunc_resolveRelativePath("cwdparent.txt", proj), "../cwdparent.txt");
}

class FileSearch : public testing::Test {
protected:
    void SetUp() override
    {
        // f1.mpg lies under media, second and cwd, to show which location wins. case/B has an
        // upper-case folder for the letter-case tests. media/other/deeper is an empty starting
        // point for the upward walk.
        dir.write("media/films/f1.mpg", "x");
        dir.write("media/other/readme.txt", "x");
        dir.write("second/films/f1.mpg", "x");
        dir.write("cwd/films/f1.mpg", "x");
        dir.write("case/B/x.txt", "x");
        QDir().mkpath(dir.file("media/other/deeper"));
    }
    TestDir dir;
};

TEST_F(FileSearch, walksUpTheSearchFoldersAndDropsLeadingFolders)
{
    const QString media = dir.file("media");
    // Up from media/other/deeper to media, where films/f1.mpg lies.
    EXPECT_EQ(fileFunc_findFileInPaths("films/f1.mpg", dir.file("media/other/deeper"), true), media + "/films/f1.mpg");
    // A path from another machine: its leading folders are dropped until it fits.
    EXPECT_EQ(fileFunc_findFileInPaths("C:\\videos\\films\\f1.mpg", media, true), media + "/films/f1.mpg");
    // A foreign path of the slash form is trimmed the same way, from the front, until films/f1.mpg
    // fits under media.
    EXPECT_EQ(fileFunc_findFileInPaths("/mnt/nas/films/f1.mpg", media, true), media + "/films/f1.mpg");
    // The first search folder with a hit wins; empty items are skipped.
    EXPECT_EQ(fileFunc_findFileInPaths("films\\f1.mpg", ";" + dir.file("second") + ";" + media, true),
              dir.file("second") + "/films/f1.mpg");
    // An existing absolute name comes back as it is.
    const QString absolute = dir.file("media//films/f1.mpg");
    // The doubled separator survives in the result, so an existing absolute name is returned
    // exactly and not normalized.
    EXPECT_EQ(fileFunc_findFileInPaths(absolute, dir.file("second"), true), absolute);
    // A miss returns the name as given, not joined to any search folder.
    EXPECT_EQ(fileFunc_findFileInPaths("films/none.mpg", media, true), "films/none.mpg");
    EXPECT_EQ(fileFunc_findFileInPaths("", media, true), "");
}

TEST_F(FileSearch, searchFirstDecidesAboutANameInTheCurrentFolder)
{
    CurrentFolder cwd(dir.file("cwd"));
    // With the last argument false, a name that already exists relative to the working folder wins
    // and is returned as given. With true, the search folders are tried first.
    EXPECT_EQ(fileFunc_findFileInPaths("films/f1.mpg", dir.file("media"), false), "films/f1.mpg");
    EXPECT_EQ(fileFunc_findFileInPaths("films/f1.mpg", dir.file("media"), true), dir.file("media") + "/films/f1.mpg");
    // Not in the current folder: searched either way.
    EXPECT_EQ(fileFunc_findFileInPaths("other/readme.txt", dir.file("media"), false),
              dir.file("media") + "/other/readme.txt");
}

TEST_F(FileSearch, letterCaseFallbackPerSegment)
{
    // Each segment that does not match exactly is matched ignoring case, and the result carries
    // the spelling found on disk, here "B" and "x.txt".
    EXPECT_EQ(fileFunc_findFileInPaths("b/x.txt", dir.file("case"), true), dir.file("case") + "/B/x.txt");
    EXPECT_EQ(fileFunc_findFileInPaths("b\\X.TXT", dir.file("CASE"), true), dir.file("case") + "/B/x.txt");
    // An empty search path still applies the letter-case fallback to an absolute name.
    EXPECT_EQ(fileFunc_findFileInPaths(dir.file("CASE/b/x.txt"), "", true), dir.file("case") + "/B/x.txt");
    EXPECT_EQ(fileFunc_findExistingFile(dir.file("case\\b\\x.txt")), dir.file("case") + "/B/x.txt");
    EXPECT_TRUE(fileFunc_fileExists(dir.file("Case/b/X.txt")));
    // fileExists is false for a folder even when the name matches; folderExists takes the same
    // letter-case fallback.
    EXPECT_FALSE(fileFunc_fileExists(dir.file("case/b")));
    EXPECT_TRUE(fileFunc_folderExists(dir.file("case/b")));
}

TEST_F(FileSearch, nearAFolderOnlyThatFolderAndTheLevelsAboveItAreSearched)
{
    const QString deeper = dir.file("media/other/deeper");
    const QString other = dir.file("media/other");
    // media/other/readme.txt is one level up; media/films/f1.mpg two levels.
    EXPECT_EQ(fileFunc_findFileNear("readme.txt", deeper, 1), other + "/readme.txt");
    // With only one level, media is not reached, and a miss returns the name joined to the folder
    // rather than the bare name.
    EXPECT_EQ(fileFunc_findFileNear("films/f1.mpg", deeper, 1), deeper + "/films/f1.mpg");
    EXPECT_EQ(fileFunc_findFileNear("films/f1.mpg", deeper, 2), dir.file("media") + "/films/f1.mpg");
    // Zero levels still searches the folder itself, ignoring letter case.
    EXPECT_EQ(fileFunc_findFileNear("README.TXT", other, 0), other + "/readme.txt");
    EXPECT_EQ(fileFunc_findFileNear("../readme.txt", deeper, 0), other + "/readme.txt");
    // A path from another machine: its leading folders are dropped until it fits.
    EXPECT_EQ(fileFunc_findFileNear("C:\\old\\other\\readme.txt", dir.file("media"), 0), other + "/readme.txt");
    // Never from the working folder: cwd/films/f1.mpg is not found, the name is joined to the folder.
    {
        CurrentFolder cwd(dir.file("cwd"));
        EXPECT_EQ(fileFunc_findFileNear("films/f1.mpg", deeper, 1), deeper + "/films/f1.mpg");
        // A name with ".." is joined to the folder and folded, even though no such file exists.
        EXPECT_EQ(fileFunc_findFileNear("../cwd/films/x.mpg", other, 0), dir.file("media") + "/cwd/films/x.mpg");
    }
    // An existing absolute name as it is; a missing one unchanged; nothing without a folder.
    EXPECT_EQ(fileFunc_findFileNear(dir.file("second/films/f1.mpg"), other, 1), dir.file("second/films/f1.mpg"));
    EXPECT_EQ(fileFunc_findFileNear("/abs/none.txt", other, 1), "/abs/none.txt");
    // Without a folder there is nothing to search, so the name comes back unchanged.
    EXPECT_EQ(fileFunc_findFileNear("none.txt", "", 1), "none.txt");
    EXPECT_EQ(fileFunc_findFileNear("", other, 1), "");
    // Starting inside media/films, one level up is media, where the films folder is found.
    EXPECT_EQ(fileFunc_findFolderNear("films", dir.file("media/films"), 1), dir.file("media") + "/films");
    // Not found within one level, so the folder name is joined to the starting folder.
    EXPECT_EQ(fileFunc_findFolderNear("films", deeper, 1), deeper + "/films");
}

TEST_F(FileSearch, folders)
{
    // Folder search walks upward the same way, from deeper to media.
    EXPECT_EQ(fileFunc_findFolderInPaths("films", dir.file("media/other/deeper"), true), dir.file("media") + "/films");
    EXPECT_EQ(fileFunc_findFolderInPaths("FILMS\\", dir.file("second"), true), dir.file("second") + "/films");
    // A file is not a folder: the name comes back unchanged.
    EXPECT_EQ(fileFunc_findFolderInPaths("f1.mpg", dir.file("media/films"), true), "f1.mpg");
    EXPECT_EQ(fileFunc_findFolderInPaths("", dir.file("media"), true), "");
}

TEST(FileFuncTree, depthFirstInNameOrderSkippingDotFolders)
{
    TestDir dir;
    dir.write("root/.svn/x.txt", "x");
    dir.write("root/a/deep/x.txt", "x");
    dir.write("root/B/x.txt", "x");
    dir.write("root/c/X.TXT", "x");
    const QString root = dir.file("root");
    // The walk goes depth first and takes entries in name order ignoring case, so "a" comes before
    // "B" and a/deep/x.txt wins over the shallower B/x.txt. ".svn" is not entered.
    EXPECT_EQ(fileFunc_findFileInFolderTree("x.txt", root), root + "/a/deep/x.txt");
    // The leading folders of a foreign path are dropped until the name fits inside the tree.
    EXPECT_EQ(fileFunc_findFileInFolderTree("D:\\old\\place\\x.txt", root), root + "/a/deep/x.txt");
    dir.write("root/x.txt", "x");
    // Files in the root itself are checked before any subfolder is entered, and a trailing
    // separator on the root is accepted.
    EXPECT_EQ(fileFunc_findFileInFolderTree("x.txt", root + "/"), root + "/x.txt");
    // Only in a dot folder: not found.
    dir.write("root/.git/only.txt", "x");
    // After "sub" is dropped, only.txt exists only under .git, which is skipped, so the name comes
    // back unchanged.
    EXPECT_EQ(fileFunc_findFileInFolderTree("sub/only.txt", root), "sub/only.txt");
    // Another letter case is found too.
    dir.write("root/c/Other.Txt", "x");
    // A match ignoring case is enough, and the spelling on disk is returned.
    EXPECT_EQ(fileFunc_findFileInFolderTree("other.txt", root), root + "/c/Other.Txt");
}

TEST(FileFuncTree, anExistingAbsoluteNameIsKept)
{
    TestDir dir;
    dir.write("root/a/x.txt", "x");
    dir.write("elsewhere/x.txt", "x");
    EXPECT_EQ(fileFunc_findFileInFolderTree(dir.file("elsewhere/x.txt"), dir.file("root")), dir.file("elsewhere/x.txt"));
}

TEST(FileFuncTree, linkLoopsEndTheDescent)
{
    TestDir dir;
    dir.write("root/a/b/y.txt", "x");
    // The link inside b points back at a, which makes an endless cycle of folders.
    ASSERT_EQ(::symlink("..", QFile::encodeName(dir.file("root/a/b/loop")).constData()), 0);
    // A search that misses still ends, with the name unchanged, so the cycle does not recurse
    // forever.
    EXPECT_EQ(fileFunc_findFileInFolderTree("missing.txt", dir.file("root")), "missing.txt");
    EXPECT_EQ(fileFunc_findFileInFolderTree("y.txt", dir.file("root")), dir.file("root/a/b/y.txt"));
}

TEST(FileFuncFiles, sizeAndDate)
{
    TestDir dir;
    const QString f = dir.write("five.bin", "12345");
    // A missing file, a folder and an empty name all report size 0.
    EXPECT_EQ(fileFunc_getFileSize(f), 5);
    EXPECT_EQ(fileFunc_getFileSize(dir.file("missing")), 0);
    EXPECT_EQ(fileFunc_getFileSize(dir.path()), 0);
    EXPECT_EQ(fileFunc_getFileSize(""), 0);

    // A fixed local time is set as the modification time, so the date read back can be compared
    // exactly.
    const QDateTime when(QDate(2023, 5, 17), QTime(8, 30, 15));
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();
    // The file date comes back as a double in the form that dateTime_fromQDateTime produces; a
    // missing file gives 0.
    EXPECT_DOUBLE_EQ(fileCopy_getFileDate(f), dateTime_fromQDateTime(when));
    EXPECT_EQ(fileCopy_getFileDate(dir.file("missing")), 0);
}

TEST(FileFuncFiles, readOnlyIsDecidedOnThePermissionBits)
{
    TestDir dir;
    // A missing file and an empty name are not read-only.
    EXPECT_FALSE(fileFunc_isReadOnly(dir.file("none")));
    EXPECT_FALSE(fileFunc_isReadOnly(""));
    const QString p = dir.write("a.vxm", "12345");
    EXPECT_FALSE(fileFunc_isReadOnly(p));
    // With mode 0444 nobody can write, so the file is read-only.
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0444), 0);
    EXPECT_TRUE(fileFunc_isReadOnly(p));
    // The owner's own bit decides for the owner, whoever else may write.
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0464), 0);
    EXPECT_TRUE(fileFunc_isReadOnly(p));
    // With mode 0244 the owner can write, so the file is not read-only, even though the owner
    // cannot read it.
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0244), 0);
    EXPECT_FALSE(fileFunc_isReadOnly(p));
}

TEST(FileCopy, listsInNameOrderWithoutDotFolders)
{
    TestDir dir;
    dir.write("top/b.txt", "x");
    dir.write("top/a.txt", "x");
    dir.write("top/Sub/c.txt", "x");
    dir.write("top/Sub/inner/d.txt", "x");
    dir.write("top/.svn/entries", "x");
    dir.write("top/.profile", "x");
    const QString top = dir.file("top");
    // Without recursion, each entry is a full path and a folder carries a trailing "/". Hidden
    // files such as .profile are listed, but dot folders are not. The order ignores case, which
    // puts "Sub/" after "b.txt".
    EXPECT_EQ(fileCopy_listFiles(top, false, false).items(),
              (QStringList{top + "/.profile", top + "/a.txt", top + "/b.txt", top + "/Sub/"}));
    // With the second argument true, names are relative to the top and start with "/". Recursion
    // lists each folder just before its contents.
    EXPECT_EQ(fileCopy_listFiles(top + "/", true, true).items(),
              (QStringList{"/.profile", "/a.txt", "/b.txt", "/Sub/", "/Sub/c.txt", "/Sub/inner/", "/Sub/inner/d.txt"}));
    // Index 4 is the first entry inside Sub: four top-level entries come before it.
    EXPECT_EQ(fileCopy_listFiles(top, false, true).at(4), top + "/Sub/c.txt");
    // A missing folder or an empty name gives an empty list.
    EXPECT_TRUE(fileCopy_listFiles(dir.file("missing"), false, true).isEmpty());
    EXPECT_TRUE(fileCopy_listFiles("", false, true).isEmpty());
}

TEST(FileCopy, writabilityTestLeavesTheUsersFilesAlone)
{
    TestDir dir;
    // A user file with this name must keep its bytes, and no other entry may remain afterwards, so
    // the probe neither overwrites it nor leaves anything behind.
    const QString precious = dir.write("writeaccesstest.wat", "user data");
    EXPECT_TRUE(fileCopy_isFolderWritable(dir.path()));
    EXPECT_EQ(readFileBytes(precious), QByteArray("user data"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"writeaccesstest.wat"});
    EXPECT_FALSE(fileCopy_isFolderWritable(dir.file("missing")));
    // A path naming a file is not a writable folder.
    EXPECT_FALSE(fileCopy_isFolderWritable(precious));
    EXPECT_FALSE(fileCopy_isFolderWritable(""));
}

// The per-run temporary folder, with a temporary base of the test's own and a fixed clock.
class TempFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // The temporary folder is reused once made, so one left by an earlier test is removed
        // first.
        fileFunc_removeTempFolder();
        platform_setClock(&clock);
    }
    void TearDown() override
    {
        fileFunc_removeTempFolder();
        platform_setClock(nullptr);
        // Fresh entropy replaces any fixed seed set by a test, so later tests do not draw
        // predictable names.
        fileFunc_seedRandom(std::random_device{}());
    }
    TestDir base;
    // Members are built in declaration order, so base exists before TMPDIR is pointed at it.
    ScopedEnv tmp{"TMPDIR", base.path()};
    ManualClock clock{QDateTime(QDate(2024, 1, 31), QTime(12, 34, 56, 789))};
};

TEST_F(TempFolder, nameModeAndReuse)
{
    const QString folder = fileFunc_getTempFolder();
    // The name is the base, then a fixed prefix, the clock stamp down to milliseconds and a
    // five-digit random number from 10000 to 99999.
    const QRegularExpression pattern("^" + QRegularExpression::escape(base.path()) +
                                     "/test_foundation_20240131123456789_[1-9][0-9]{4}$");
    EXPECT_TRUE(pattern.match(folder).hasMatch()) << folder.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write and enter the folder, and it belongs to the effective user.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    // A second call returns the same folder.
    EXPECT_EQ(fileFunc_getTempFolder(), folder);

    // Temporary file names take the same stamp and random part plus the given extension. The name
    // is only made; the file is not created.
    const QString name = fileFunc_getTempFileName(".xtf");
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(folder) + "/20240131123456789_[1-9][0-9]{4}\\.xtf$")
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    EXPECT_FALSE(QFile::exists(name));
}

TEST_F(TempFolder, aPlantedLinkIsNotFollowed)
{
    // The numbers the folder name will draw.
    fileFunc_seedRandom(42);
    // The same seed, engine and range predict the first number drawn, so the first candidate
    // folder name is known in advance.
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> dist(10000, 99999);
    const int first = dist(rng);
    const QString predicted = base.path() + "/test_foundation_20240131123456789_" + QString::number(first);
    const QString target = base.file("victim");
    ASSERT_TRUE(QDir().mkpath(target));
    ::chmod(QFile::encodeName(target).constData(), 0755);
    // A link is planted at that candidate name, pointing at a folder with mode 0755.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(predicted).constData()), 0);

    const QString folder = fileFunc_getTempFolder();
    // The link is not used as the folder: another name is chosen with the same stamp prefix.
    EXPECT_NE(folder, predicted);
    EXPECT_TRUE(folder.startsWith(base.path() + "/test_foundation_20240131123456789_"));
    EXPECT_TRUE(platform_isPrivateFolder(folder));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u); // the link's target was not touched
}

TEST_F(TempFolder, removedAtTheEndWithItsContents)
{
    const QString folder = fileFunc_getTempFolder();
    const QString part = fileFunc_getTempFileName(".part");
    QFile f(part);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    fileFunc_removeTempFolder();
    EXPECT_FALSE(QFileInfo::exists(folder));
    // One millisecond later the clock stamp differs, so the next folder gets a new name.
    clock.advanceMs(1);
    const QString next = fileFunc_getTempFolder();
    EXPECT_NE(next, folder);
    EXPECT_TRUE(QFileInfo(next).isDir());
}

TEST_F(TempFolder, baseFollowsTmpdirAndIsMadeWhenMissing)
{
    // The base follows TMPDIR and carries a trailing "/".
    EXPECT_EQ(fileFunc_getTempBase(), base.path() + "/");
    // TMPDIR now names a nested folder that does not exist yet, and it is created when the
    // temporary folder is made.
    ScopedEnv missing("TMPDIR", base.file("not/yet"));
    const QString folder = fileFunc_getTempFolder();
    EXPECT_TRUE(folder.startsWith(base.file("not/yet/test_foundation_"))) << folder.toStdString();
    EXPECT_TRUE(platform_isPrivateFolder(folder));
}

} // namespace
