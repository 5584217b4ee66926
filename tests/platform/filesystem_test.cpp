/*
 * Tests the platform file-system helpers against real files that each test writes into its own
 * TestDir. The tests check the sort order of folder listings, case-folded path lookup for absolute
 * and relative paths, tree removal that leaves symbolic-link targets alone, existence checks by
 * kind, file identity and stat. The only shared state is the process's current folder, which
 * relativePathsStayRelative changes and then sets back.
 */
#include "platform/filesystem.h"

#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Adds a trailing "/" to folder names, so one list comparison checks both the order and the kind
// of each entry; for example, the folder B becomes "B/".
QStringList names(const QList<PlatformFolderEntry>& entries)
{
    QStringList r;
    for (const PlatformFolderEntry& e : entries) r.append(e.isFolder ? e.name + "/" : e.name);
    return r;
}

TEST(PlatformFileSystem, listingsAreSortedWithAToZFolded)
{
    TestDir dir;
    // Mixes upper case, lower case, a leading dot, an underscore and a non-ASCII letter so that
    // the expected order pins down how names are folded.
    for (const char* n : {"b.txt", "A.txt", "a.txt", "C", "_x", "Ä.txt", ".hidden"}) dir.write(n, "x");
    QDir().mkpath(dir.file("B"));
    bool ok = false;
    // Only the order shown here is asserted: ".hidden" comes first, "A.txt" comes before "a.txt"
    // and "B/" before "b.txt" when the names fold equal, "_x" sorts after "C", and "Ä.txt" comes
    // last.
    EXPECT_EQ(names(platform_listFolder(dir.path(), &ok)),
              (QStringList{".hidden", "A.txt", "a.txt", "B/", "b.txt", "C", "_x", QString::fromUtf8("Ä.txt")}));
    EXPECT_TRUE(ok);
    // Reuses the ok that was set to true above, so this check shows that a missing folder sets it
    // back to false.
    platform_listFolder(dir.file("missing"), &ok);
    EXPECT_FALSE(ok);
}

TEST(PlatformFileSystem, findsPathsThatDifferInLetterCase)
{
    TestDir dir;
    dir.write("Data/B/x.txt", "x");
    dir.write("Data/B/Y.TXT", "y");
    const QString root = dir.path();
    EXPECT_EQ(platform_findPathFolded(root + "/Data/B/x.txt", PlatformPathKind::File), root + "/Data/B/x.txt");
    EXPECT_EQ(platform_findPathFolded(root + "/data/b/x.txt", PlatformPathKind::File), root + "/Data/B/x.txt");
    EXPECT_EQ(platform_findPathFolded(root + "/DATA/b/y.txt", PlatformPathKind::Any), root + "/Data/B/Y.TXT");
    // With a trailing slash the lookup asks for a folder, and the slash is kept in the result.
    EXPECT_EQ(platform_findPathFolded(root + "/data/b/", PlatformPathKind::Folder), root + "/Data/B/");
    // "data/b" resolves to a folder, so asking for a File gives an empty string instead of the
    // folder's path.
    EXPECT_EQ(platform_findPathFolded(root + "/data/b", PlatformPathKind::File), "");
    EXPECT_EQ(platform_findPathFolded(root + "/data/b/x.txt/", PlatformPathKind::Folder), "");
    EXPECT_EQ(platform_findPathFolded(root + "/data/c/x.txt", PlatformPathKind::File), "");
    EXPECT_EQ(platform_findPathFolded("", PlatformPathKind::Any), "");

    // The exact spelling wins over another letter case.
    dir.write("Data/B/X.txt", "X");
    // "x.txt" and "X.txt" now both fold to the requested name; the file spelled exactly as asked
    // is the one returned.
    EXPECT_EQ(platform_findPathFolded(root + "/data/B/x.txt", PlatformPathKind::File), root + "/Data/B/x.txt");

    // A file made after a lookup is found at the next one.
    EXPECT_EQ(platform_findPathFolded(root + "/data/b/new.txt", PlatformPathKind::File), "");
    dir.write("Data/B/NEW.txt", "n");
    EXPECT_EQ(platform_findPathFolded(root + "/data/b/new.txt", PlatformPathKind::File), root + "/Data/B/NEW.txt");
}

TEST(PlatformFileSystem, relativePathsStayRelative)
{
    TestDir dir;
    dir.write("Sub/File.txt", "x");
    const QString old = QDir::currentPath();
    // Relative lookups resolve against the current folder, so it is switched to the test folder
    // and restored at the end.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(platform_findPathFolded("sub/file.txt", PlatformPathKind::File), "Sub/File.txt");
    // The "." and ".." components are kept as written; only the spelling of the names changes, so
    // the result is not normalised.
    EXPECT_EQ(platform_findPathFolded("./sub/../SUB/file.txt", PlatformPathKind::File), "./Sub/../Sub/File.txt");
    QDir::setCurrent(old);
}

TEST(PlatformFileSystem, removeTreeDoesNotFollowLinks)
{
    TestDir dir;
    dir.write("keep/precious.txt", "x");
    dir.write("tree/a/b.txt", "x");
    // Puts a link inside the tree that points at a sibling folder; the removal has to delete the
    // link itself and leave the file behind the target in place.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("keep")).constData(),
                        QFile::encodeName(dir.file("tree/link")).constData()),
              0);
    EXPECT_TRUE(platform_removeTree(dir.file("tree")));
    EXPECT_FALSE(QFile::exists(dir.file("tree")));
    EXPECT_TRUE(QFile::exists(dir.file("keep/precious.txt")));
}

TEST(PlatformFileSystem, existenceByKind)
{
    TestDir dir;
    dir.write("f.txt", "x");
    EXPECT_TRUE(platform_fileExists(dir.file("f.txt")));
    EXPECT_FALSE(platform_folderExists(dir.file("f.txt")));
    EXPECT_TRUE(platform_folderExists(dir.path()));
    EXPECT_FALSE(platform_fileExists(dir.path()));
    EXPECT_FALSE(platform_pathExists(dir.file("none"), PlatformPathKind::Any));
    quint64 dev = 0, ino = 0;
    // The device and inode numbers come back through the two reference arguments; a missing file
    // makes the call return false.
    EXPECT_TRUE(platform_fileIdentity(dir.file("f.txt"), dev, ino));
    EXPECT_FALSE(platform_fileIdentity(dir.file("none"), dev, ino));
}

TEST(PlatformFileSystem, statPathFollowsLinksAndRefusesEmptyAndMissingPaths)
{
    TestDir dir;
    dir.write(QString::fromUtf8("\u00e4 file.txt"), "12345");
    // Zero-initialised so that no leftover field can pass the checks below by accident.
    struct stat st {};
    ASSERT_TRUE(platform_statPath(dir.file(QString::fromUtf8("\u00e4 file.txt")), st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file(QString::fromUtf8("\u00e4 file.txt"))).constData(),
                        QFile::encodeName(dir.file("link")).constData()),
              0);
    struct stat linked {};
    ASSERT_TRUE(platform_statPath(dir.file("link"), linked));
    // The link is stat'ed through to its target, so it reports the same inode as the file itself.
    EXPECT_EQ(linked.st_ino, st.st_ino);
    EXPECT_TRUE(platform_statPath(dir.path(), st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(platform_statPath(dir.file("none"), st));
    // A null QString is refused in the same way as a path that does not exist.
    EXPECT_FALSE(platform_statPath(QString(), st));
}

} // namespace
