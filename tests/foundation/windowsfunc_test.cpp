/*
 * Tests the wrappers for running programs, naming the computer and user, and window and message
 * handling. They replace the platform's window and message hooks with recorders. SetUp clears both
 * records and routes user messages into g_userMessages. Tests that need window behaviour install
 * hooks that log each call into g_windowCalls. TearDown removes the callback and restores
 * default-constructed hooks, so no test sees another's hooks.
 */
#include "foundation/debugmessages.h"
#include "foundation/windowsfunc.h"

#include "platform/system.h"
#include "tests/platform/platformtest.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Each text passed to the user-message callback, in order; SetUp empties it before every
// RunProgram test.
std::vector<QString> g_userMessages;
void recordUserMessage(const QString& text) { g_userMessages.push_back(text); }

// The order of window-hook calls, so a test can check hide, show and foreground ordering.
std::vector<QString> g_windowCalls;
// Only its address matters: activeWindow returns it, and forceForeground compares against it.
int g_otherWindow = 0;
void hideMain() { g_windowCalls.push_back("hide"); }
void showMain() { g_windowCalls.push_back("show"); }
void* activeWindow() { return &g_otherWindow; }
bool forceForeground(void* w)
{
    // Logs "front:other" only for the window activeWindow handed out, so the log shows which
    // window was brought forward.
    g_windowCalls.push_back(w == &g_otherWindow ? "front:other" : "front:?");
    return true;
}

// An application object for tests that need an event loop, unless the test binary has one already.
std::unique_ptr<QCoreApplication> ensureApplication()
{
    // Returns nullptr when an application already exists; otherwise the caller's unique_ptr keeps
    // the new one alive for the test.
    if (QCoreApplication::instance()) return nullptr;
    // Static because QCoreApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "test_foundation";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

class RunProgram : public testing::Test {
protected:
    void SetUp() override
    {
        g_userMessages.clear();
        g_windowCalls.clear();
        debugMessage_setUserMessageCallback(recordUserMessage);
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        // A default-constructed PlatformWindowHooks removes the recording hooks this fixture's
        // tests install.
        platform_setWindowHooks(PlatformWindowHooks());
    }
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = dir.write(name, "#!/bin/sh\n" + body);
        // Owner read, write and execute only, so the script can be started directly through its
        // "#!/bin/sh" line.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    TestDir dir;
};

TEST_F(RunProgram, aProgramThatCannotStartIsReportedToTheUser)
{
    const QString missing = dir.file("no/such/program");
    // A path that cannot start must make the call return false and produce exactly one user
    // message naming that path.
    EXPECT_FALSE(windowsFunc_runProgram(missing, "a b", true, false, false));
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], "Error: The application \"" + missing + "\" could not execute.");
}

TEST_F(RunProgram, waitsInTheProgramsFolderWithItsArgumentsWhileEventsRun)
{
    auto app = ensureApplication();
    PlatformWindowHooks hooks;
    hooks.hideMainWindow = hideMain;
    hooks.showMainWindow = showMain;
    hooks.activeWindow = activeWindow;
    hooks.forceForeground = forceForeground;
    platform_setWindowHooks(hooks);

    // The program ends only once the caller's timer has run while it waited (bounded at ten seconds).
    const QString exe = script("bin/tool.sh", "i=0; while [ ! -e tick ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                              "pwd > out.txt\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> out.txt; done\n");
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Creates bin/tick on the first timeout only. The script polls for tick, so it can end
        // early only if timer events ran during the wait.
        if (++ticks == 1) QFile(dir.file("bin/tick")).open(QIODevice::WriteOnly);
    });
    timer.start(10);
    // A Windows-style path and quoting as the settings hold it; no shell sees the parameters.
    QString windowsStyle = "\"" + exe + "\"";
    // Backslashes and surrounding quotes, as settings store the path, must still reach the shell
    // script.
    windowsStyle.replace('/', '\\');
    // The quoted Windows path stays one argument without its quotes, and ";" and "$HOME" arrive
    // literally, because no shell parses the parameters.
    EXPECT_TRUE(windowsFunc_runProgram(windowsStyle, "\"C:\\My Files\\a.xtf\" x;y $HOME", true, true, false));
    timer.stop();
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(g_userMessages.empty());
    // pwd matching the canonical bin folder shows the program ran in its own folder; each
    // bracketed line is one argument.
    EXPECT_EQ(QString::fromLocal8Bit(readFileBytes(dir.file("bin/out.txt"))),
              QFileInfo(dir.file("bin")).canonicalFilePath() + "\n[C:\\My Files\\a.xtf]\n[x;y]\n[$HOME]\n");
    // The main window is hidden before the run and shown after it, then the window active before
    // the run is brought forward.
    EXPECT_EQ(g_windowCalls, (std::vector<QString>{"hide", "show", "front:other"}));
}

TEST_F(RunProgram, blockingWaitAndNoWait)
{
    const QString exe = script("touch.sh", ": > \"$1\"\n");
    // With the last flag set the call blocks until the script ends, so the file exists as soon as
    // it returns.
    EXPECT_TRUE(windowsFunc_runProgram(exe, dir.file("blocking"), true, false, true));
    EXPECT_TRUE(QFile::exists(dir.file("blocking")));
    // Without waiting, success only means the program started.
    EXPECT_TRUE(windowsFunc_runProgram("/bin/sh", "-c :", false, false, false));
    // No hooks were installed in this test, so nothing may be logged.
    EXPECT_TRUE(g_windowCalls.empty());
}

TEST(WindowsFunc, computerNameAsIdentifier)
{
    // Umlauts become two letters, and the space and "." become "_", while "-" stays.
    EXPECT_EQ(windowsFunc_computerNameIdentifier(QString::fromUtf8("Büro 1")), "Buero_1");
    EXPECT_EQ(windowsFunc_computerNameIdentifier(QString::fromUtf8("ÄÖÜ-äöü.x")), "AeOeUe-aeoeue_x");
    ScopedEnv name("COMPUTERNAME", QString::fromUtf8("Büro 1"));
    EXPECT_EQ(windowsFunc_getComputerName(false), QString::fromUtf8("Büro 1"));
    // true asks for the identifier form of the COMPUTERNAME value, false for it as it stands.
    EXPECT_EQ(windowsFunc_getComputerName(true), "Buero_1");
}

TEST(WindowsFunc, computerNameFallsBackToTheHostName)
{
    // An empty COMPUTERNAME counts as unset and the platform host name is used instead.
    ScopedEnv name("COMPUTERNAME", "");
    EXPECT_EQ(windowsFunc_getComputerName(false), platform_hostName());
}

TEST(WindowsFunc, userNameMemoryAndHooks)
{
    EXPECT_EQ(windowsFunc_getUserName(), platform_userName());
    EXPECT_FALSE(windowsFunc_getUserName().isEmpty());
    EXPECT_GT(windowsFunc_getUsedMemory(), 0);
    // Without window hooks, nothing happens and nothing is claimed.
    int window = 0;
    // With no forceForeground hook the call reports false; the calls after it must simply return.
    EXPECT_FALSE(windowsFunc_forceForegroundWindow(&window));
    windowsFunc_focusFormByHandle(&window);
    windowsFunc_hideMainWindow();
    windowsFunc_showMainWindow();
}

// Counts calls to pump, which the test installs as the message pump.
int g_pumps = 0;
void pump() { ++g_pumps; }

TEST(WindowsFunc, processMessagesRunsTheInstalledPump)
{
    platform_setMessagePump(pump);
    windowsFunc_processMessages(false);
    windowsFunc_processMessages(true);
    platform_setMessagePump(nullptr);
    // Both the false and the true argument run the installed pump once each.
    EXPECT_EQ(g_pumps, 2);
}

} // namespace
