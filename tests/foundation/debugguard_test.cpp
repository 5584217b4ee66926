/*
 * Tests the debug guard trace. Switches stored under the user settings key are read by
 * debugGuard_initialize, and the exit-guard switch, unlike the time switch alone, makes
 * debugGuard_createExitGuard return guards. Each guard writes an entry line when created and an
 * exit line when its last reference goes. The fixture gives each test its own config and runtime
 * folders through the environment and a fixed clock, so the trace file name and timestamps are
 * predictable. Switches must be set before guards are made, and TearDown deletes the key and
 * initializes again.
 */
#include "foundation/debugguard.h"

#include "foundation/ansi.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "tests/platform/platformtest.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards with a settings store and a runtime folder of the test's own and a fixed clock. The switches
// are read by debugGuard_initialize, as at program start.
class DebugGuard : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(run()));
        ::chmod(QFile::encodeName(run()).constData(), 0700);
        platform_setClock(&clock);
    }
    void TearDown() override
    {
        platform_setClock(nullptr);
        RegistryStore().deleteKey("SOFTWARE\\SYLVAR");
        // Deleting the key before initializing again leaves no switch on for the next test.
        debugGuard_initialize();
    }
    void setSwitches(std::initializer_list<const char*> names)
    {
        RegistryStore store;
        ASSERT_TRUE(store.openKey("Software\\Sylvar", true));
        // Each switch is an empty string value, so only its presence counts; it takes effect
        // through the initialize call that follows.
        for (const char* n : names) ASSERT_TRUE(store.writeString(n, ""));
        debugGuard_initialize();
    }
    QString run() const { return dir.file("run"); }
    QString expectedFile() const
    {
        // The name carries the fixed clock's month and day as four digits and the process id
        // padded to at least four digits, so a process id of 123 ends the name in _0123.txt.
        return run() + "/DebugGuard_0131_" + QString::asprintf("%04lld", (long long)getpid()) + ".txt";
    }
    QStringList fileLines() const
    {
        const QString text = ansi_decode(readFileBytes(expectedFile()));
        // The trace is ANSI text with CRLF line ends; because it ends with one, splitting leaves
        // an empty last element, which is removed below.
        EXPECT_TRUE(text.endsWith("\r\n"));
        QStringList lines = text.split("\r\n");
        lines.removeLast();
        return lines;
    }

    TestDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.file("run")};
    ManualClock clock{QDateTime(QDate(2024, 1, 31), QTime(9, 5, 7, 42))};
};

TEST_F(DebugGuard, offWithoutSwitches)
{
    debugGuard_initialize();
    EXPECT_FALSE(debugGuard_exitGuardsOn());
    EXPECT_EQ(debugGuard_traceFileName(), "");
    IDebugExitGuard guard = debugGuard_createExitGuard("scope");
    EXPECT_EQ(guard, nullptr);
    // Without switches no guard is made and nothing is written to the runtime folder.
    EXPECT_TRUE(QDir(run()).isEmpty());
}

TEST_F(DebugGuard, theTimeSwitchAloneShowsNothing)
{
    setSwitches({"DebugTimeGuard"});
    EXPECT_FALSE(debugGuard_exitGuardsOn());
    // The time switch alone already fixes the trace file name, yet creates neither guards nor the
    // file.
    EXPECT_EQ(debugGuard_traceFileName(), expectedFile());
    IDebugExitGuard guard;
    debugGuard_createExitGuard("scope", guard);
    EXPECT_EQ(guard, nullptr);
    EXPECT_TRUE(QDir(run()).isEmpty());
}

TEST_F(DebugGuard, entryAndExitLinesWithMatchingIds)
{
    // Written in lower case, the switch still turns exit guards on, so switch names are matched
    // regardless of case.
    setSwitches({"debugexitguard"});
    ASSERT_TRUE(debugGuard_exitGuardsOn());
    {
        IDebugExitGuard a = debugGuard_createExitGuard("outer");
        ASSERT_NE(a, nullptr);
        IDebugExitGuard b = debugGuard_createExitGuard(QString::fromUtf8("inner ä"));
        ASSERT_NE(b, nullptr);
        EXPECT_GT(b->FGuardId, a->FGuardId);
        // Both exits are stamped 5 ms after the entries, so the last row's time ends in .047 where
        // the first ends in .042.
        clock.advanceMs(5);
    }
    const QStringList lines = fileLines();
    // Three header lines, then an entry and an exit line for each of the two guards.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "Date\tComputerName\tUserName\tDecimalComma");
    const QStringList header = lines[1].split('\t');
    ASSERT_EQ(header.size(), 4);
    EXPECT_EQ(header[2], platform_userName());
    EXPECT_EQ(header[3].size(), 1);
    EXPECT_EQ(lines[2], "LogTime\tModule\tGuardId\tType\tTitle\tInfo");

    struct Row {
        QString time, module, type, title, info;
        qint64 id;
    };
    std::vector<Row> rows;
    for (int i = 3; i < 7; ++i) {
        const QStringList f = lines[i].split('\t');
        ASSERT_EQ(f.size(), 6) << lines[i].toStdString();
        bool ok = false;
        rows.push_back({f[0], f[1], f[3], f[4], f[5], f[2].toLongLong(&ok)});
        EXPECT_TRUE(ok);
        EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$").match(f[0]).hasMatch());
    }
    EXPECT_EQ(rows[0].time, "01.31 09:05:07.042");
    EXPECT_EQ(rows[3].time, "01.31 09:05:07.047");
    EXPECT_EQ(rows[0].module, "test_foundation");
    EXPECT_EQ(rows[0].type, "ExitGuard");
    // Title and info are compared joined; the exits come in reverse order because b is destroyed
    // before a.
    EXPECT_EQ((QStringList{rows[0].title + rows[0].info, rows[1].title + rows[1].info, rows[2].title + rows[2].info,
                           rows[3].title + rows[3].info}),
              (QStringList{"outerEntry", QString::fromUtf8("inner äEntry"), QString::fromUtf8("inner äExit"),
                           "outerExit"}));
    // An exit line repeats the id of its entry line, which pairs the two lines of one guard.
    EXPECT_EQ(rows[0].id, rows[3].id);
    EXPECT_EQ(rows[1].id, rows[2].id);
    EXPECT_GT(rows[1].id, rows[0].id);

    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(expectedFile()).constData(), &st), 0);
    // The trace file is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugGuard, aGuardHeldInAFieldLivesAsLongAsItsLastReference)
{
    setSwitches({"DebugExitGuard", "DebugTraceGuard"});
    IDebugExitGuard held = debugGuard_createExitGuard("parser");
    IDebugExitGuard copy = held;
    held.reset();
    // With one copy still held, only the entry line is written; the exit line follows when the
    // last copy is released.
    EXPECT_EQ(fileLines().size(), 4);
    copy.reset();
    EXPECT_EQ(fileLines().size(), 5);
    EXPECT_TRUE(fileLines()[4].endsWith("\tparser\tExit"));
}

TEST_F(DebugGuard, aPlantedLinkIsNotFollowed)
{
    setSwitches({"DebugExitGuard"});
    const QString victim = dir.write("victim.txt", "keep");
    // A link planted at the trace file's path must not redirect the guard's writes to the file it
    // points to.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(expectedFile()).constData()), 0);
    {
        IDebugExitGuard guard = debugGuard_createExitGuard("scope");
        EXPECT_NE(guard, nullptr);
    }
    EXPECT_EQ(readFileBytes(victim), QByteArray("keep"));
}

TEST_F(DebugGuard, withoutARuntimeFolderThePrivateCacheFolderIsUsed)
{
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", "");
    ScopedEnv cache("XDG_CACHE_HOME", dir.file("cache"));
    setSwitches({"DebugExitGuard"});
    const QString folder = dir.file("cache/test_foundation");
    // With the runtime folder variable empty, the trace goes to a private folder named after the
    // module under the cache folder.
    EXPECT_TRUE(debugGuard_traceFileName().startsWith(folder + "/DebugGuard_0131_"));
    EXPECT_TRUE(platform_isPrivateFolder(folder));
    { IDebugExitGuard guard = debugGuard_createExitGuard("scope"); }
    EXPECT_TRUE(QFile::exists(debugGuard_traceFileName()));
}

} // namespace
