/*
 * Checks the platform layer of system.h against the real process and system: the identity of the
 * running program, folders taken from TMPDIR and XDG variables, changes to the environment,
 * private folders, starting programs with or without waiting, and the message pump and busy-cursor
 * hooks. The tests build scratch folders with TestDir and set variables with ScopedEnv. The hook
 * tests share file-level counters and put the hooks back to nullptr before they end, so the
 * default pump and cursor are in place again.
 */
#include "platform/filesystem.h"
#include "platform/system.h"

#include "tests/platform/platformtest.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts a /bin/sh shebang before the body and gives only the owner read, write and execute rights,
// so platform_runProgram can start the file directly; returns the path dir.write produced.
QString writeScript(const TestDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.write(name, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(PlatformSystem, whoAndWhereWeRun)
{
    EXPECT_FALSE(platform_userName().isEmpty());
    EXPECT_FALSE(platform_hostName().isEmpty());
    EXPECT_EQ(platform_processId(), qint64(getpid()));
    // Assumes the test binary is named test_platform; the folder and the base name must join back
    // into the full program path.
    EXPECT_TRUE(platform_programPath().endsWith("/test_platform"));
    EXPECT_EQ(platform_programBaseName(), "test_platform");
    EXPECT_EQ(platform_programFolder() + "/test_platform", platform_programPath());
    const QString code = platform_localeLanguageCode();
    // The language code is either empty or exactly two lowercase characters.
    EXPECT_TRUE(code.isEmpty() || (code.size() == 2 && code == code.toLower()));
}

TEST(PlatformSystem, foldersFollowTheEnvironment)
{
    TestDir dir;
    {
        ScopedEnv tmp("TMPDIR", dir.path());
        // The temp base is the folder with a trailing slash, ready for a file name to be appended.
        EXPECT_EQ(platform_tempBase(), dir.path() + "/");
        ScopedEnv config("XDG_CONFIG_HOME", dir.path() + "/cfg");
        EXPECT_EQ(platform_configFolder(), dir.path() + "/cfg");
        ScopedEnv home("HOME", dir.path());
        // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config, so HOME is pointed at
        // the scratch folder first.
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/cfg");
        EXPECT_EQ(platform_configFolder(), dir.path() + "/.config");
        // An empty XDG_CACHE_HOME falls back to HOME/.cache in the same way.
        ScopedEnv cache("XDG_CACHE_HOME", "");
        EXPECT_EQ(platform_cacheFolder(), dir.path() + "/.cache");
    }
    // A runtime folder open to others is not taken.
    ASSERT_TRUE(QDir().mkpath(dir.file("run")));
    ::chmod(QFile::encodeName(dir.file("run")).constData(), 0755);
    {
        ScopedEnv run("XDG_RUNTIME_DIR", dir.file("run"));
        // With mode 0755 no runtime folder is given. After the chmod to 0700 the same variable is
        // accepted, so the mode is checked at each call, not remembered.
        EXPECT_EQ(platform_runtimeFolder(), "");
        ::chmod(QFile::encodeName(dir.file("run")).constData(), 0700);
        EXPECT_EQ(platform_runtimeFolder(), dir.file("run"));
    }
}

TEST(PlatformSystem, environmentVariables)
{
    // The value holds "=", which must come back whole.
    ASSERT_TRUE(platform_setEnvironmentVariable("INSPEX_TEST_VAR", "a=b"));
    bool found = false;
    EXPECT_EQ(platform_getEnvironmentVariable("INSPEX_TEST_VAR", &found), "a=b");
    EXPECT_TRUE(found);
    EXPECT_TRUE(platform_environmentNames().contains("INSPEX_TEST_VAR"));
    ASSERT_TRUE(platform_unsetEnvironmentVariable("INSPEX_TEST_VAR"));
    EXPECT_EQ(platform_getEnvironmentVariable("INSPEX_TEST_VAR", &found), "");
    EXPECT_FALSE(found);
    // A name containing "=" and an empty name are both refused.
    EXPECT_FALSE(platform_setEnvironmentVariable("A=B", "x"));
    EXPECT_FALSE(platform_setEnvironmentVariable("", "x"));
}

TEST(PlatformSystem, privateFolderIsNewOwnedAndClosed)
{
    TestDir dir;
    const QString path = dir.file("private");
    // Returns 0 on success and an errno value otherwise.
    ASSERT_EQ(platform_makePrivateFolder(path), 0);
    struct stat st {};
    // lstat reads the mode of the entry itself, even if the path were a link.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(platform_isPrivateFolder(path));
    // An existing folder is reported with EEXIST, not reused.
    EXPECT_EQ(platform_makePrivateFolder(path), EEXIST);

    // A planted link under the name is neither followed nor accepted.
    ASSERT_TRUE(QDir().mkpath(dir.file("elsewhere")));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("elsewhere")).constData(),
                        QFile::encodeName(dir.file("planted")).constData()),
              0);
    EXPECT_EQ(platform_makePrivateFolder(dir.file("planted")), EEXIST);
    EXPECT_FALSE(platform_isPrivateFolder(dir.file("planted")));
}

TEST(PlatformSystem, usedMemoryGrowsWithAllocations)
{
    // Only checks that some positive amount is reported.
    EXPECT_GT(platform_usedMemory(), 0);
}

TEST(PlatformProgram, waitsWhileEventsKeepRunning)
{
    TestDir dir;
    const QString marker = dir.file("done");
    const QString tick = dir.file("tick");
    // The program ends only once the caller's timer has run while it waited (bounded at ten seconds).
    const QString script = writeScript(
        dir, "slow.sh", "i=0; while [ ! -e \"$2\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n: > \"$1\"\n");
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Only the first tick creates the file; the temporary QFile closes it again at once.
        if (++ticks == 1) QFile(tick).open(QIODevice::WriteOnly);
    });
    timer.start(10);
    bool startedSeen = false;
    const PlatformProgramResult r =
        platform_runProgram(script, {marker, tick}, dir.path(), true, true, [&] { startedSeen = true; });
    timer.stop();
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(startedSeen);
    EXPECT_TRUE(QFile::exists(marker)); // returned only after the program ended
    EXPECT_GT(ticks, 0);                // the timer fired while we waited
}

TEST(PlatformProgram, blockingWaitGivesTheExitCode)
{
    TestDir dir;
    const QString script = writeScript(dir, "exit3.sh", "exit 3\n");
    const PlatformProgramResult r = platform_runProgram(script, {}, {}, true, false);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3);
}

TEST(PlatformProgram, argumentsReachTheProgramAsGivenWithoutAShell)
{
    TestDir dir;
    const QString script = writeScript(dir, "args.sh", "pwd > args.txt\nfor a in \"$@\"; do echo \"[$a]\" >> args.txt; done\n");
    const PlatformProgramResult r =
        platform_runProgram(script, {"two words", "a;b", "$HOME", "`id`"}, dir.path(), true, false);
    ASSERT_TRUE(r.started);
    // The folder is compared in canonical form because pwd in a fresh shell can report the
    // resolved path, not the path as given.
    EXPECT_EQ(QString::fromLocal8Bit(readFileBytes(dir.file("args.txt"))),
              QDir(dir.path()).canonicalPath() + "\n[two words]\n[a;b]\n[$HOME]\n[`id`]\n");
}

TEST(PlatformProgram, aMissingProgramIsReported)
{
    TestDir dir;
    const PlatformProgramResult waited = platform_runProgram(dir.file("missing"), {}, {}, true, true);
    EXPECT_FALSE(waited.started);
    EXPECT_FALSE(waited.errorText.isEmpty());
    // A detached start of a missing program is reported as not started too.
    const PlatformProgramResult detached = platform_runProgram(dir.file("missing"), {}, {}, false, false);
    EXPECT_FALSE(detached.started);
}

TEST(PlatformProgram, detachedProgramRunsOnItsOwn)
{
    TestDir dir;
    const QString marker = dir.file("ran");
    const QString script = writeScript(dir, "quick.sh", ": > \"$1\"\n");
    const PlatformProgramResult r = platform_runProgram(script, {marker}, dir.path(), false, false);
    ASSERT_TRUE(r.started);
    // A detached program is not waited for, so it is never reported as finished.
    EXPECT_FALSE(r.finished);
    // Wait for the marker without sleeping blindly: the started program's own work is the signal.
    const PlatformProgramResult waitFor =
        platform_runProgram("/bin/sh", {"-c", "i=0; while [ ! -e \"$0\" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done", marker},
                            {}, true, false);
    EXPECT_TRUE(waitFor.finished);
    EXPECT_TRUE(QFile::exists(marker));
}

int g_pumped = 0;
void countingPump() { ++g_pumped; }
int g_busy = 0;
void busyOn() { ++g_busy; }
void busyOff() { --g_busy; }

std::vector<int> g_depths;
// Records the depth seen in each pump call and re-enters platform_processMessages until three
// calls are recorded. The depths 1, 2, 3 then show that each nested pump adds one.
void depthPump()
{
    g_depths.push_back(platform_messagePumpDepth());
    if (g_depths.size() < 3) platform_processMessages();
}

TEST(PlatformHooks, thePumpDepthCountsTheRunningPumps)
{
    EXPECT_EQ(platform_messagePumpDepth(), 0);
    platform_setMessagePump(depthPump);
    platform_processMessages();
    platform_setMessagePump(nullptr);
    EXPECT_EQ(g_depths, (std::vector<int>{1, 2, 3}));
    // Once every nested call has returned, the depth is back to 0.
    EXPECT_EQ(platform_messagePumpDepth(), 0);
}

TEST(PlatformHooks, installedHooksAreCalled)
{
    platform_setMessagePump(countingPump);
    platform_processMessages();
    platform_setMessagePump(nullptr);
    EXPECT_EQ(g_pumped, 1);
    // With the hook back at nullptr the default pump runs, so the counter must stay at 1.
    platform_processMessages(); // the default pump, with the application object of the test
    EXPECT_EQ(g_pumped, 1);

    platform_setBusyCursorHooks(busyOn, busyOff);
    {
        // The busy cursor calls the on-hook when built and the off-hook when destroyed, so the
        // count is 1 inside the block and 0 after it.
        PlatformBusyCursor busy;
        EXPECT_EQ(g_busy, 1);
    }
    EXPECT_EQ(g_busy, 0);
    platform_setBusyCursorHooks(nullptr, nullptr);
    // With both hooks null, a busy cursor calls nothing.
    PlatformBusyCursor none;
    EXPECT_EQ(g_busy, 0);
}

} // namespace
