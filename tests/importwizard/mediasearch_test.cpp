#include "importwizard/engine/mediasearch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A media tree made on disk for the tests, below <temp>/root:
//   a/b/c/IMG_1.JPG                  three levels below the root
//   a/MID.JPG, a/b/MID.JPG           a folder's own file before its subfolders' files
//   a/.Hidden.jpg                    a hidden file is still a file
//   a/LINKFILE.JPG -> a/b/c/IMG_1.JPG
//   d1/d2/d3/d4/d5/EDGE.JPG          five levels below
//   d1/d2/d3/d4/d5/d6/DEEP.JPG       six levels below
//   first/x/DUP.JPG, second/DUP.JPG  the first hit of the depth-first walk wins
//   alpha/same.jpg, Beta/SAME.JPG    subfolders in name order with A to Z folded
//   .hidden/HID.JPG                  hidden folders are not searched
//   loop -> root (a circle: not listed twice), linked -> <temp>/elsewhere (holding OUT.JPG): linked
//   folders are searched, under the link's path
// and <temp>/OUTSIDE.JPG next to the root.
class MediaSearchTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        m_root = m_temp.path() + QStringLiteral("/root");
        for (const char* file : {"a/b/c/IMG_1.JPG", "a/MID.JPG", "a/b/MID.JPG", "a/.Hidden.jpg",
                                 "d1/d2/d3/d4/d5/EDGE.JPG", "d1/d2/d3/d4/d5/d6/DEEP.JPG", "first/x/DUP.JPG",
                                 "second/DUP.JPG", "alpha/same.jpg", "Beta/SAME.JPG", ".hidden/HID.JPG"})
            writeFile(m_root + u'/' + QString::fromUtf8(file));
        writeFile(m_temp.path() + QStringLiteral("/elsewhere/OUT.JPG"));
        writeFile(m_temp.path() + QStringLiteral("/OUTSIDE.JPG"));
        ASSERT_TRUE(QFile::link(m_root, m_root + QStringLiteral("/loop")));
        ASSERT_TRUE(QFile::link(m_temp.path() + QStringLiteral("/elsewhere"), m_root + QStringLiteral("/linked")));
        ASSERT_TRUE(QFile::link(m_root + QStringLiteral("/a/b/c/IMG_1.JPG"), m_root + QStringLiteral("/a/LINKFILE.JPG")));
    }

    static void writeFile(const QString& path)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    // The expected full path of a file given relative to the root; empty stays empty.
    QString underRoot(const char* relative) const
    {
        return *relative ? m_root + u'/' + QString::fromUtf8(relative) : QString();
    }

    QTemporaryDir m_temp;
    QString m_root;
};

struct FindCase {
    const char* name;     // as the transfer names it
    const char* expected; // relative to the root, as spelt on disk; "" for not found
};

TEST_F(MediaSearchTest, FindMediaFileBelowTheRoot)
{
    const FindCase cases[] = {
        {"img_1.jpg", "a/b/c/IMG_1.JPG"},
        {"IMG_1.JPG", "a/b/c/IMG_1.JPG"},
        {"  img_1.jpg \t", "a/b/c/IMG_1.JPG"},
        {"edge.jpg", "d1/d2/d3/d4/d5/EDGE.JPG"},
        {"DEEP.JPG", ""},
        {"dup.jpg", "first/x/DUP.JPG"},
        {"mid.jpg", "a/MID.JPG"},
        {"SAME.JPG", "alpha/same.jpg"},
        {".hidden.JPG", "a/.Hidden.jpg"},
        {"linkfile.jpg", "a/LINKFILE.JPG"},
        {"HID.JPG", ""},
        {"OUT.JPG", "linked/OUT.JPG"},
        // Literal names: no pattern matching.
        {"IMG_*.JPG", ""},
        {"IMG_?.JPG", ""},
        {"*", ""},
        {"", ""},
        {"   ", ""},
        {".", ""},
        {"..", ""},
        // Paths: both separators, letter case per segment, leading folders dropped.
        {"a\\b\\c\\img_1.jpg", "a/b/c/IMG_1.JPG"},
        {"A/B/C/img_1.jpg", "a/b/c/IMG_1.JPG"},
        {"a/b\\C/IMG_1.jpg", "a/b/c/IMG_1.JPG"},
        {"C:\\Fotos\\a\\b\\c\\IMG_1.JPG", "a/b/c/IMG_1.JPG"},
        {"\\\\server\\share\\a\\B\\c\\img_1.jpg", "a/b/c/IMG_1.JPG"},
        // A path is not searched for by its name part alone.
        {"\\\\server\\share\\img_1.jpg", ""},
        {"d1\\d2\\d3\\d4\\d5\\d6\\deep.jpg", "d1/d2/d3/d4/d5/d6/DEEP.JPG"},
        {"x\\y\\DEEP.JPG", ""},
    };
    MediaSearch search;
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search.findMediaFile(m_root, QString(), QString::fromUtf8(c.name)), underRoot(c.expected));
        // A fresh search (no remembered walk) gives the same.
        EXPECT_EQ(MediaSearch().findMediaFile(m_root, QString(), QString::fromUtf8(c.name)), underRoot(c.expected));
    }
}

TEST_F(MediaSearchTest, RootFolderWithBackslashesAndOtherCase)
{
    // The last folder in other case (only it: the folders above may hold "root" too).
    QString root = m_root;
    ASSERT_TRUE(root.endsWith(QLatin1String("/root"))) << root.toStdString();
    root.chop(5);
    root.replace(u'/', u'\\');
    root += QStringLiteral("\\ROOT\\");
    MediaSearch search;
    EXPECT_EQ(search.findMediaFile(root, QString(), QStringLiteral("img_1.jpg")), underRoot("a/b/c/IMG_1.JPG"));
    EXPECT_EQ(search.findMediaFile(root, QStringLiteral("A\\b"), QStringLiteral("img_1.jpg")), underRoot("a/b/c/IMG_1.JPG"));
    EXPECT_EQ(search.findMediaFile(root, QStringLiteral("first"), QStringLiteral("dup.jpg")), underRoot("first/x/DUP.JPG"));
    EXPECT_EQ(search.findMediaFile(root, QStringLiteral("second"), QStringLiteral("dup.jpg")), underRoot("second/DUP.JPG"));
}

TEST_F(MediaSearchTest, NamesLeadingOutOfTheRootAreOnlyLookedUp)
{
    // Only existence is tested, so a stored path that leaves the root stays usable.
    const QString outside = m_temp.path() + QStringLiteral("/OUTSIDE.JPG");
    MediaSearch search;
    EXPECT_EQ(search.findMediaFile(m_root, QString(), QStringLiteral("..\\outside.jpg")), outside);
    EXPECT_EQ(search.findMediaFile(m_root, QString(), outside), outside);
    EXPECT_EQ(search.findMediaFile(QString(), QString(), outside), outside);
    // A relative name is never taken from the program's current folder.
    EXPECT_EQ(search.findMediaFile(QString(), QString(), QStringLiteral("img_1.jpg")), QString());
    EXPECT_EQ(search.findMediaFile(m_root + QStringLiteral("/missing"), QString(), QStringLiteral("nothing.jpg")),
              QString());
}

TEST_F(MediaSearchTest, TreeSearchDepth)
{
    struct DepthCase {
        const char* name;
        int depth;
        const char* expected;
    };
    const DepthCase cases[] = {
        {"img_1.jpg", 2, ""},
        {"img_1.jpg", 3, "a/b/c/IMG_1.JPG"},
        {"edge.jpg", 4, ""},
        {"edge.jpg", 5, "d1/d2/d3/d4/d5/EDGE.JPG"},
        {"deep.jpg", 5, ""},
        {"deep.jpg", 6, "d1/d2/d3/d4/d5/d6/DEEP.JPG"},
        {"dup.jpg", 1, "second/DUP.JPG"},
        {"dup.jpg", 2, "first/x/DUP.JPG"},
        {"mid.jpg", 0, ""},
        {"mid.jpg", -1, ""},
        {"c/IMG_1.JPG", 5, ""},
        {"c\\IMG_1.JPG", 5, ""},
    };
    MediaSearch search;
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(c.depth));
        EXPECT_EQ(search.findFileInTree(m_root, QString::fromUtf8(c.name), c.depth), underRoot(c.expected));
    }
}

TEST_F(MediaSearchTest, OneWalkOfTheTreePerRun)
{
    MediaSearch search;
    ASSERT_EQ(search.findMediaFile(m_root, QString(), QStringLiteral("img_1.jpg")), underRoot("a/b/c/IMG_1.JPG"));
    // Every folder down to five levels, except the hidden ones, was listed once (the link back to the
    // root not again): root, a, a/b, a/b/c, d1 to d5, first, first/x, second, alpha, Beta, linked.
    EXPECT_EQ(search.folderListings(), 15);
    for (const char* name : {"dup.jpg", "DEEP.JPG", "same.jpg", "nothing.jpg", "mid.jpg"})
        search.findMediaFile(m_root, QString(), QString::fromUtf8(name));
    EXPECT_EQ(search.folderListings(), 15);

    // The remembered walk does not see a file made later; after clear() the tree is read again.
    writeFile(m_root + QStringLiteral("/second/NEW.JPG"));
    EXPECT_EQ(search.findFileInTree(m_root, QStringLiteral("new.jpg"), MediaSearch::searchDepth), QString());
    search.clear();
    EXPECT_EQ(search.findFileInTree(m_root, QStringLiteral("new.jpg"), MediaSearch::searchDepth),
              underRoot("second/NEW.JPG"));
    EXPECT_EQ(search.folderListings(), 15);
}

TEST_F(MediaSearchTest, FilmsAndPhotosAreFoundAtAnyDepth)
{
    writeFile(m_root + QStringLiteral("/z/1/2/3/4/5/6/7/8/VERYDEEP.JPG"));
    const FindCase cases[] = {
        // Found within five levels as before.
        {"img_1.jpg", "a/b/c/IMG_1.JPG"},
        {"dup.jpg", "first/x/DUP.JPG"},
        // Deeper: the whole tree below the root.
        {"DEEP.JPG", "d1/d2/d3/d4/d5/d6/DEEP.JPG"},
        {"verydeep.jpg", "z/1/2/3/4/5/6/7/8/VERYDEEP.JPG"},
        // The name part of a path from another machine.
        {"X:\\Kamera\\VERYDEEP.JPG", "z/1/2/3/4/5/6/7/8/VERYDEEP.JPG"},
        {"OUT.JPG", "linked/OUT.JPG"},
        {"HID.JPG", ""},
        {"nothing.jpg", ""},
        {"", ""},
    };
    MediaSearch search;
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search.resolveMediaFile(m_root, QString(), QString::fromUtf8(c.name)), underRoot(c.expected));
    }
    EXPECT_EQ(search.resolveMediaFile(QString(), QString(), QStringLiteral("verydeep.jpg")), QString());
}

TEST_F(MediaSearchTest, LinkedFoldersAreFollowedWithoutCircles)
{
    // Links back up the tree from deep down, and two links to one folder: each real folder is listed
    // once per walk, whatever the depth.
    ASSERT_TRUE(QFile::link(m_root, m_root + QStringLiteral("/a/b/c/up")));
    ASSERT_TRUE(QFile::link(m_root + QStringLiteral("/a"), m_root + QStringLiteral("/d1/d2/d3/d4/d5/d6/again")));
    ASSERT_TRUE(QFile::link(m_temp.path() + QStringLiteral("/elsewhere"), m_root + QStringLiteral("/twice")));
    MediaSearch search;
    EXPECT_EQ(search.findFileInTree(m_root, QStringLiteral("out.jpg"), MediaSearch::anyDepth),
              underRoot("linked/OUT.JPG"));
    // root, a, a/b, a/b/c, d1 to d6, first, first/x, second, alpha, Beta, linked (= twice).
    EXPECT_EQ(search.folderListings(), 16);
    EXPECT_EQ(search.findFileInTree(m_root, QStringLiteral("deep.jpg"), MediaSearch::anyDepth),
              underRoot("d1/d2/d3/d4/d5/d6/DEEP.JPG"));
    EXPECT_EQ(search.folderListings(), 16);
}

TEST_F(MediaSearchTest, FindFileInFolder)
{
    const QString a = m_root + QStringLiteral("/a");
    EXPECT_EQ(MediaSearch::findFileInFolder(a, QStringLiteral(" mid.JPG ")), underRoot("a/MID.JPG"));
    EXPECT_EQ(MediaSearch::findFileInFolder(a + u'/', QStringLiteral("MID.JPG")), underRoot("a/MID.JPG"));
    EXPECT_EQ(MediaSearch::findFileInFolder(a, QStringLiteral("b")), QString());      // a folder
    EXPECT_EQ(MediaSearch::findFileInFolder(a, QStringLiteral("MID*")), QString());   // no pattern
    EXPECT_EQ(MediaSearch::findFileInFolder(a, QStringLiteral("IMG_1.JPG")), QString());
    EXPECT_EQ(MediaSearch::findFileInFolder(a, QString()), QString());
    EXPECT_EQ(MediaSearch::findFileInFolder(m_root + QStringLiteral("/none"), QStringLiteral("MID.JPG")), QString());
}

// Where a found file lies against the folder the transfer names: in it, in another one while the
// named folder exists, or in another one because no folder of that name exists (below any root of a
// ";"-list, or as an absolute path).
TEST_F(MediaSearchTest, FoundFolderAgainstTheNamedFolder)
{
    using Where = MediaSearch::FoundFolder;
    const QString outside = m_temp.path() + QStringLiteral("/OUTSIDE.JPG");
    const struct {
        QString root;
        QString named;
        QString found;
        Where where;
    } cases[] = {
        {m_root, QStringLiteral("a\\"), underRoot("a/MID.JPG"), Where::Named},
        {m_root, QStringLiteral("A/b"), underRoot("a/b/MID.JPG"), Where::Named},
        {m_root, QStringLiteral("loop\\a"), underRoot("a/MID.JPG"), Where::Named}, // through a link
        {m_root, QString(), underRoot("a/MID.JPG"), Where::Named},                 // no folder named
        {m_root, QStringLiteral("a"), QString(), Where::Named},                    // nothing found
        {m_root, QStringLiteral("a\\b\\"), underRoot("a/MID.JPG"), Where::Other},
        {m_root, QStringLiteral("second"), outside, Where::Other},
        {m_root, QStringLiteral("20210612\\fotos\\"), underRoot("a/MID.JPG"), Where::NamedIsMissing},
        {m_root, QStringLiteral("20210612\\fotos\\"), outside, Where::NamedIsMissing},
        {m_temp.path() + u';' + m_root, QStringLiteral("a"), underRoot("a/MID.JPG"), Where::Named},
        {m_temp.path() + u';' + m_root, QStringLiteral("none"), underRoot("a/MID.JPG"), Where::NamedIsMissing},
        {m_root, m_root + QStringLiteral("/a"), underRoot("a/MID.JPG"), Where::Named}, // absolute
        {m_root, m_root + QStringLiteral("/none"), underRoot("a/MID.JPG"), Where::NamedIsMissing},
        {QString(), QStringLiteral("a"), underRoot("a/MID.JPG"), Where::Named}, // no root to look in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.root + QStringLiteral(" | ") + c.named + QStringLiteral(" | ") + c.found));
        EXPECT_EQ(MediaSearch::foundFolder(c.root, c.named, c.found), c.where);
    }
}

// How many files of a name the media root holds at any depth: each real folder once (the link back
// to the root is not followed twice, a root given twice counts once), hidden folders not.
TEST_F(MediaSearchTest, SameNameCountBelowTheRoot)
{
    const struct {
        QString root;
        const char* name;
        int count;
    } cases[] = {
        {m_root, "dup.jpg", 2},     {m_root, "SAME.JPG", 2},   {m_root, "img_1.jpg", 1},
        {m_root, "deep.jpg", 1},    {m_root, "out.jpg", 1},    {m_root, "HID.JPG", 0},
        {m_root, "x\\y\\DUP.JPG", 2}, {m_root, "nothing.jpg", 0}, {m_root, "", 0},
        {m_root + u';' + m_root, "dup.jpg", 2},
        {m_root + QStringLiteral(";") + m_temp.path() + QStringLiteral("/elsewhere"), "out.jpg", 1},
        {m_root + QStringLiteral("/none"), "dup.jpg", 0},
    };
    MediaSearch search;
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.root + QStringLiteral(" | ") + QString::fromUtf8(c.name)));
        EXPECT_EQ(search.sameNameCount(c.root, QString::fromUtf8(c.name)), c.count);
    }
}

// The folder a path from the transfer names: below the root, with the leading folders of another
// machine's path dropped, or above it; an absolute one that exists as it is; never one relative to the
// program's current folder.
TEST_F(MediaSearchTest, FindFolderOfAPathFromTheTransfer)
{
    const struct {
        QString root;
        QString folder;
        QString found;
    } cases[] = {
        {m_root, QStringLiteral("a\\b"), underRoot("a/b")},
        {m_root, QStringLiteral("D:\\Export\\A\\B\\"), underRoot("a/b")},
        {m_root, QStringLiteral("\\\\server\\share\\first"), underRoot("first")},
        {m_root, QStringLiteral("elsewhere"), m_temp.path() + QStringLiteral("/elsewhere")},
        {m_root, m_root + QStringLiteral("/second"), underRoot("second")},
        {QString(), m_root + QStringLiteral("/second"), underRoot("second")},
        {m_root, QStringLiteral("none"), QString()},
        {m_root, QStringLiteral("D:\\"), QString()},
        {QString(), QStringLiteral("a"), QString()},
        {m_root, QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.root + QStringLiteral(" | ") + c.folder));
        EXPECT_EQ(MediaSearch::findFolder(c.root, c.folder), c.found);
    }
}

TEST(MediaSearchPaths, CombinePath)
{
    struct Case {
        const char* root;
        const char* sub;
        const char* expected;
    };
    const Case cases[] = {
        {"", "", ""},
        {"", "  ", ""},
        {"/media", "", "/media"},
        {"C:\\Fotos", "", "C:/Fotos"},
        {"/media", "  2023 ", "/media/2023"},
        {"/media/", "2023", "/media/2023"},
        {"C:\\Fotos\\", "2023\\Mai", "C:/Fotos/2023/Mai"},
        {"/media", "/other", "/other"},
        {"/media", "\\other", "/other"},
        {"/media", "D:\\other", "D:/other"},
        {"/", "2023", "/2023"},
        {"", "2023", "2023"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.sub);
        EXPECT_EQ(MediaSearch::combinePath(QString::fromUtf8(c.root), QString::fromUtf8(c.sub)),
                  QString::fromUtf8(c.expected));
    }
}

TEST(MediaSearchPaths, StoredPathAndItsParts)
{
    struct Case {
        const char* full;
        bool absolute;
        const char* stored;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        // The database keeps "\\"-separated paths, found below the root or elsewhere alike.
        {"/media/IMG_1.JPG", false, "IMG_1.JPG", "", "IMG_1.JPG"},
        {"/media/a/b/IMG_1.JPG", false, "a\\b\\IMG_1.JPG", "a\\b\\", "IMG_1.JPG"},
        {"/MEDIA/a/IMG_1.JPG", false, "a\\IMG_1.JPG", "a\\", "IMG_1.JPG"},
        {"/media\\a\\IMG_1.JPG", false, "a\\IMG_1.JPG", "a\\", "IMG_1.JPG"},
        {"/other/IMG_1.JPG", false, "\\other\\IMG_1.JPG", "\\other\\", "IMG_1.JPG"},
        {"/IMG_1.JPG", false, "\\IMG_1.JPG", "\\", "IMG_1.JPG"},
        {"/media/a/IMG_1.JPG", true, "\\media\\a\\IMG_1.JPG", "\\media\\a\\", "IMG_1.JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        const QString stored = MediaSearch::storedPath(QString::fromUtf8(c.full), QStringLiteral("/media"), c.absolute);
        EXPECT_EQ(stored, QString::fromUtf8(c.stored));
        QString folder, name;
        MediaSearch::splitStoredPath(stored, folder, name);
        EXPECT_EQ(folder, QString::fromUtf8(c.folder));
        EXPECT_EQ(name, QString::fromUtf8(c.name));
    }
}

} // namespace
