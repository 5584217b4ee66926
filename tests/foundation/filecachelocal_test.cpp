#include "foundation/filecachelocal.h"

#include "platform/registry.h"
#include "tests/platform/platformtest.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString module = QStringLiteral("fileCacheLocal");

qint64 mtimeNs(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void setMtime(const QString& path, qint64 seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

int countMessages(const TraceRecorder& trace, const QString& text)
{
    int n = 0;
    for (const auto& m : trace.messages) n += (m.module == module && m.text.contains(text));
    return n;
}

class FileCacheLocal : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.file("cache");
        ASSERT_TRUE(QDir().mkpath(root));
        fileCacheLocal_setCacheFolder(root);
    }
    void TearDown() override { fileCacheLocal_setCacheFolder(QString()); }

    QString source(const QString& relative, const QByteArray& bytes, qint64 seconds = 1700000000)
    {
        const QString path = dir.write(relative, bytes);
        setMtime(path, seconds, 123456789);
        return path;
    }
    QString indexText() const { return QString::fromLatin1(readFileBytes(root + "/localcashpathstoredef.stc")); }

    TestDir dir;
    QString root;
};

TEST(FileCacheLocalOff, ReturnsTheGivenNameAndTraces)
{
    fileCacheLocal_setCacheFolder(QString());
    EXPECT_TRUE(fileCacheLocal_cacheFolder().isEmpty());
    TraceRecorder trace;
    EXPECT_EQ(fileCacheLocal_getCachedFile("/no/such/file.vxm"), "/no/such/file.vxm");
    ASSERT_EQ(trace.messages.size(), 1u);
    EXPECT_EQ(trace.messages[0].module, module);
    EXPECT_EQ(trace.messages[0].level, 4);
    EXPECT_TRUE(trace.messages[0].text.startsWith("  cache /no/such/file.vxm >>>>>> /no/such/file.vxm (time1="));
    EXPECT_TRUE(trace.messages[0].text.endsWith("msecs)"));
    fileCacheLocal_informFileSave("/no/such/file.vxm"); // nothing to do, nothing raised
}

TEST_F(FileCacheLocal, FirstFileCreatesCacheFolderAndIndexLine)
{
    const QString a = source("src/Net/a.vxm", "alpha");
    const QString b = source("src/Net/b.vxm", "beta");
    const QString srcFolder = dir.file("src/Net/");
    TraceRecorder trace;

    const QString cachedA = fileCacheLocal_getCachedFile(a);
    EXPECT_EQ(cachedA, root + "/cache000001/a.vxm");
    EXPECT_EQ(readFileBytes(cachedA), "alpha");
    EXPECT_EQ(indexText(), srcFolder + "=" + root + "/cache000001\r\n");
    EXPECT_TRUE(trace.contains(module, "  store to cache " + a + " >>>>>> " + cachedA));
    EXPECT_TRUE(trace.contains(module, "  cache " + a + " >>>>>> " + cachedA + " (time1="));

    // A second file of the same folder uses the same cache folder; the index keeps one line.
    EXPECT_EQ(fileCacheLocal_getCachedFile(b), root + "/cache000001/b.vxm");
    EXPECT_EQ(indexText(), srcFolder + "=" + root + "/cache000001\r\n");

    // The same folder written another way ("\", "." segments) is the same folder.
    EXPECT_EQ(fileCacheLocal_getCachedFile(dir.file("src/./Net\\b.vxm")), root + "/cache000001/b.vxm");
}

TEST_F(FileCacheLocal, ExistingFolderNumbersAreSkipped)
{
    ASSERT_TRUE(QDir().mkpath(root + "/cache000001"));
    ASSERT_TRUE(QDir().mkpath(root + "/cache000003"));
    const QString a = source("one/a.vxm", "1");
    const QString b = source("two/b.vxm", "2");
    const QString c = source("three/c.vxm", "3");
    EXPECT_EQ(fileCacheLocal_getCachedFile(a), root + "/cache000002/a.vxm");
    EXPECT_EQ(fileCacheLocal_getCachedFile(b), root + "/cache000004/b.vxm");
    EXPECT_EQ(fileCacheLocal_getCachedFile(c), root + "/cache000005/c.vxm");
    // The index is sorted by code unit and read again as written.
    EXPECT_EQ(indexText(), dir.file("one/") + "=" + root + "/cache000002\r\n" + dir.file("three/") + "=" + root +
                               "/cache000005\r\n" + dir.file("two/") + "=" + root + "/cache000004\r\n");
    fileCacheLocal_setCacheFolder(root);
    EXPECT_EQ(fileCacheLocal_getCachedFile(b), root + "/cache000004/b.vxm");
    const QString d = source("four/d.vxm", "4");
    EXPECT_EQ(fileCacheLocal_getCachedFile(d), root + "/cache000006/d.vxm");
}

TEST_F(FileCacheLocal, FoldersDifferingInCaseGetTheirOwnCacheFolders)
{
    const QString upper = source("src/Data/x.vxm", "upper");
    const QString lower = source("src/data/x.vxm", "lower");
    const QString cachedUpper = fileCacheLocal_getCachedFile(upper);
    const QString cachedLower = fileCacheLocal_getCachedFile(lower);
    EXPECT_NE(QFileInfo(cachedUpper).path(), QFileInfo(cachedLower).path());
    EXPECT_EQ(readFileBytes(cachedUpper), "upper");
    EXPECT_EQ(readFileBytes(cachedLower), "lower");
    EXPECT_EQ(readFileBytes(fileCacheLocal_getCachedFile(upper)), "upper");
}

TEST_F(FileCacheLocal, CopyKeepsTheWriteTimeSoUnchangedFilesAreNotCopiedAgain)
{
    const QString a = source("src/a.vxm", "first");
    const QString cached = fileCacheLocal_getCachedFile(a);
    ASSERT_NE(cached, a);
    EXPECT_EQ(mtimeNs(cached), mtimeNs(a));

    TraceRecorder trace;
    EXPECT_EQ(fileCacheLocal_getCachedFile(a), cached);
    EXPECT_EQ(countMessages(trace, "store to cache"), 0);

    // A changed write time copies again (also when the size stays the same).
    QFile::remove(a);
    dir.write("src/a.vxm", "again");
    setMtime(a, 1700000100);
    EXPECT_EQ(fileCacheLocal_getCachedFile(a), cached);
    EXPECT_EQ(countMessages(trace, "store to cache"), 1);
    EXPECT_EQ(readFileBytes(cached), "again");
    EXPECT_EQ(mtimeNs(cached), mtimeNs(a));
    // An older write time than the copy's counts as a change too.
    setMtime(a, 1600000000);
    EXPECT_EQ(fileCacheLocal_getCachedFile(a), cached);
    EXPECT_EQ(countMessages(trace, "store to cache"), 2);
    // No temporary files are left behind.
    EXPECT_EQ(QDir(QFileInfo(cached).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.vxm"});
}

// A copy is taken for its source only while its size and full-resolution write time equal the
// source's: a source written again within the same second as the copy, with the same size, and a copy
// that a power cut left without bytes but with the source's time, are copied anew; the copy then holds
// the source's bytes.
TEST_F(FileCacheLocal, ACopyIsCurrentOnlyWithTheSourcesSizeAndFullTime)
{
    struct Case {
        const char* name;
        bool emptyCopy; // else the source is written again within the second of the copy
    };
    for (const Case& c : {Case{"written again within the same second", false}, Case{"an empty copy", true}}) {
        SCOPED_TRACE(c.name);
        const QString a = source("src/a.vxm", "first", 1700000000);
        setMtime(a, 1700000000, 100);
        const QString cached = fileCacheLocal_getCachedFile(a);
        ASSERT_NE(cached, a);
        ASSERT_EQ(readFileBytes(cached), "first");
        if (c.emptyCopy) {
            ASSERT_TRUE(QFile::resize(cached, 0));
            setMtime(cached, 1700000000, 100);
        } else {
            dir.write("src/a.vxm", "again");
            setMtime(a, 1700000000, 200);
        }
        TraceRecorder trace;
        EXPECT_EQ(fileCacheLocal_getCachedFile(a), cached);
        EXPECT_EQ(countMessages(trace, "store to cache"), 1);
        EXPECT_EQ(readFileBytes(cached), readFileBytes(a));
        EXPECT_EQ(mtimeNs(cached), mtimeNs(a));
        QFile::remove(a);
        QFile::remove(cached);
    }
}

TEST_F(FileCacheLocal, SaveRefreshesOrDeletesTheCopy)
{
    const QString a = source("src/a.vxm", "old");
    const QString cached = fileCacheLocal_getCachedFile(a);
    ASSERT_TRUE(QFileInfo::exists(cached));

    dir.write("src/a.vxm", "new content");
    setMtime(a, 1700000200);
    TraceRecorder trace;
    fileCacheLocal_informFileSave(a);
    EXPECT_EQ(readFileBytes(cached), "new content");
    EXPECT_EQ(mtimeNs(cached), mtimeNs(a));
    ASSERT_GE(trace.messages.size(), 1u);
    EXPECT_EQ(trace.messages[0].level, 4);
    EXPECT_TRUE(trace.messages[0].text.startsWith("  fileCacheLocal_informFileSave " + a + " ("));
    EXPECT_TRUE(trace.messages[0].text.contains(") >>>> " + cached + " ("));

    ASSERT_TRUE(QFile::remove(a));
    fileCacheLocal_informFileSave(a);
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_EQ(fileCacheLocal_getCachedFile(a), a);

    // A file of a folder without a cache folder, or without a copy, is left alone.
    const QString other = source("other/b.vxm", "b");
    fileCacheLocal_informFileSave(other);
    EXPECT_EQ(indexText(), dir.file("src/") + "=" + root + "/cache000001\r\n");
    EXPECT_EQ(readFileBytes(other), "b");
}

TEST_F(FileCacheLocal, IndexValuesOutsideTheCacheRootAreIgnored)
{
    const QString a = source("src/a.vxm", "data");
    const QString outside = dir.file("victim");
    const QString victimFile = dir.write("victim/a.vxm", "precious");
    ASSERT_TRUE(QFile::link(dir.file("victim"), root + "/cache000009"));
    const QString lines[] = {
        dir.file("src/") + "=" + outside,                   // outside the root
        dir.file("src/") + "=" + root + "/../victim",       // climbs out
        dir.file("src/") + "=" + root + "/cache000009",     // a link leading out
        dir.file("src/") + "=" + root + "/victim",          // not a cache folder name
        dir.file("src/") + "=" + root + "/cache01",         // too few digits
        dir.file("src/") + "=cache000001",                  // relative
    };
    for (const QString& line : lines) {
        dir.write("cache/localcashpathstoredef.stc", (line + "\r\n").toUtf8());
        fileCacheLocal_setCacheFolder(root);
        TraceRecorder trace;
        EXPECT_EQ(fileCacheLocal_getCachedFile(a), a) << line.toStdString();
        EXPECT_TRUE(trace.contains(module, "not inside the cache root")) << line.toStdString();
        QFile::remove(a);
        fileCacheLocal_informFileSave(a);
        EXPECT_EQ(readFileBytes(victimFile), "precious") << line.toStdString();
        source("src/a.vxm", "data");
    }
    // A valid entry is used as it stands.
    dir.write("cache/localcashpathstoredef.stc", (dir.file("src/") + "=" + root + "/cache000042\r\n").toUtf8());
    fileCacheLocal_setCacheFolder(root);
    EXPECT_EQ(fileCacheLocal_getCachedFile(a), root + "/cache000042/a.vxm");
}

TEST_F(FileCacheLocal, FoldersTheIndexCannotHoldAreNotCached)
{
    const QString withEquals = source("a=b/x.vxm", "x");
    const QString withUmlaut = source(QStringLiteral(u"\u00E4\u00F6/x.vxm"), "x");
    const QString withCjk = source(QStringLiteral(u"\u4E2D/x.vxm"), "x");
    EXPECT_EQ(fileCacheLocal_getCachedFile(withEquals), withEquals);
    EXPECT_EQ(fileCacheLocal_getCachedFile(withCjk), withCjk);
    EXPECT_FALSE(QFileInfo::exists(root + "/localcashpathstoredef.stc"));
    // Windows-1252 letters are fine, and survive the index file.
    const QString cached = fileCacheLocal_getCachedFile(withUmlaut);
    EXPECT_EQ(cached, root + "/cache000001/x.vxm");
    fileCacheLocal_setCacheFolder(root);
    EXPECT_EQ(fileCacheLocal_getCachedFile(withUmlaut), cached);
    EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"cache000001"});
}

TEST_F(FileCacheLocal, MissingSourceReturnsTheGivenName)
{
    const QString missing = dir.file("src/none.vxm");
    EXPECT_EQ(fileCacheLocal_getCachedFile(missing), missing);
    EXPECT_EQ(fileCacheLocal_getCachedFile(dir.file("src")), dir.file("src")); // a folder is no data file
    EXPECT_EQ(fileCacheLocal_getCachedFile(QString()), QString());
    EXPECT_FALSE(QFileInfo::exists(root + "/cache000001"));
}

TEST_F(FileCacheLocal, AnUnwritableIndexGivesTheSourceWithAnErrorTrace)
{
    ASSERT_TRUE(QDir().mkpath(root + "/localcashpathstoredef.stc")); // a folder where the index belongs
    const QString a = source("src/a.vxm", "x");
    TraceRecorder trace;
    EXPECT_EQ(fileCacheLocal_getCachedFile(a), a);
    EXPECT_TRUE(trace.contains(module, "  Error \""));
}

// A disk that fills up while the index takes a new folder: the index keeps its lines, byte for byte,
// the source is read in place, and the trace says why.
TEST_F(FileCacheLocal, AFullDiskKeepsTheIndexAndSaysWhy)
{
    QByteArray before;
    for (int i = 100; before.size() < 5000; ++i)
        before += QFile::encodeName(dir.file(QStringLiteral("f%1/=").arg(i)) + root) + "/cache000"
                + QByteArray::number(i) + "\r\n";
    const QString index = dir.write("cache/localcashpathstoredef.stc", before);
    const QString a = source("src/a.vxm", "x");
    TraceRecorder trace;
    {
        testfaults::FileSizeLimit limit(4096);
        EXPECT_EQ(fileCacheLocal_getCachedFile(a), a);
    }
    EXPECT_EQ(readFileBytes(index), before);
    EXPECT_EQ(countMessages(trace, QStringLiteral("  Error \"Cannot write file \"%1\". %2\" in cache %3 >>>>>> ")
                                       .arg(index, testfaults::FileSizeLimit::errorText(), a)),
              1);
}

TEST_F(FileCacheLocal, CopyToCacheCreatesTheTargetFolderAndReportsFailure)
{
    const QString a = source("src/a.vxm", "payload");
    const QString target = root + "/deep/er/a.vxm";
    TraceRecorder trace;
    EXPECT_TRUE(fileCacheLocal_copyToCache(a, target));
    EXPECT_EQ(readFileBytes(target), "payload");
    EXPECT_EQ(mtimeNs(target), mtimeNs(a));

    // A link at the target's place is replaced, not written through.
    const QString elsewhere = dir.write("elsewhere.txt", "keep");
    const QString linkTarget = root + "/deep/link.vxm";
    ASSERT_TRUE(QFile::link(elsewhere, linkTarget));
    EXPECT_TRUE(fileCacheLocal_copyToCache(a, linkTarget));
    EXPECT_EQ(readFileBytes(elsewhere), "keep");
    EXPECT_FALSE(QFileInfo(linkTarget).isSymLink());

    trace.clear();
    EXPECT_FALSE(fileCacheLocal_copyToCache(dir.file("src/missing.vxm"), root + "/x.vxm"));
    ASSERT_EQ(trace.messages.size(), 1u);
    EXPECT_EQ(trace.messages[0].level, 1);
    EXPECT_EQ(trace.messages[0].text,
              "can not copy file to local cache: " + dir.file("src/missing.vxm") + " > " + root + "/x.vxm");
}

TEST(FileCacheLocalSetting, ComesFromTheUserSettings)
{
    TestDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path());
    EXPECT_EQ(fileCacheLocal_readCacheFolderSetting(), QString());
    RegistryStore store(RegistryRoot::CurrentUser);
    ASSERT_TRUE(store.openKey("Software\\Sylvar", true));
    ASSERT_TRUE(store.writeString("FileCacheLocalFolder", "/var/cache/kek"));
    EXPECT_EQ(fileCacheLocal_readCacheFolderSetting(), "/var/cache/kek");
    ASSERT_TRUE(store.writeString("FileCacheLocalFolder", "relative/cache"));
    EXPECT_EQ(fileCacheLocal_readCacheFolderSetting(), QString());

    ASSERT_TRUE(store.writeString("FileCacheLocalFolder", config.path() + "/c/"));
    fileCacheLocal_initialize();
    EXPECT_EQ(fileCacheLocal_cacheFolder(), config.path() + "/c");
    fileCacheLocal_setCacheFolder(QString());
}

} // namespace

// Two runs share the cache. The index this run read at its first use gains another run's entry since;
// this run's new entry is made on the index as it is then: the other run's entry stays, and a folder
// the other run entered meanwhile is used as that run entered it, not entered a second time.
TEST_F(FileCacheLocal, ANewEntryKeepsTheEntriesAnotherRunMadeSinceTheIndexWasRead)
{
    const QString a = source("src/A/a.vxm", "alpha");
    const QString b = source("src/B/b.vxm", "beta");
    const QString c = source("src/C/c.vxm", "gamma");
    ASSERT_EQ(fileCacheLocal_getCachedFile(a), root + "/cache000001/a.vxm");
    // Another run enters the folders B and C.
    const QByteArray other = (dir.file("src/A/") + "=" + root + "/cache000001\r\n" + dir.file("src/B/") + "=" + root
                              + "/cache000002\r\n" + dir.file("src/C/") + "=" + root + "/cache000003\r\n")
                                 .toLatin1();
    dir.write("cache/localcashpathstoredef.stc", other);
    ASSERT_TRUE(QDir().mkpath(root + "/cache000002"));
    ASSERT_TRUE(QDir().mkpath(root + "/cache000003"));
    const QString d = source("src/D/d.vxm", "delta");
    EXPECT_EQ(fileCacheLocal_getCachedFile(d), root + "/cache000004/d.vxm");
    EXPECT_EQ(indexText(), QString::fromLatin1(other) + dir.file("src/D/") + "=" + root + "/cache000004\r\n");
    // The folders the other run entered are found through the index read again at the entry.
    EXPECT_EQ(fileCacheLocal_getCachedFile(b), root + "/cache000002/b.vxm");
    EXPECT_EQ(fileCacheLocal_getCachedFile(c), root + "/cache000003/c.vxm");
    EXPECT_EQ(indexText(), QString::fromLatin1(other) + dir.file("src/D/") + "=" + root + "/cache000004\r\n");
}
