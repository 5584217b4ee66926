/*
 * Tests the log, which shows each line in a TLogView and writes it to a log file with a stamp from
 * the platform clock. The tests cover debug mode, the maximum level, excluded modules, the cutting
 * of long window lines, when the file is reopened, encoding and permissions. SetUp fixes the
 * clock, resets the log with frmLog_initialize, attaches a RecordingView and sets the file name.
 * TearDown resets the log again, so the global state does not keep a pointer to the view that dies
 * with the fixture.
 */
#include "foundation/frmlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "foundation/windowsdialogs.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

namespace {

// Keeps every shown line in order, so the tests can check what the window got.
class RecordingView : public TLogView {
public:
    void showLine(const QString& line) override { lines.append(line); }
    QStringList lines;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed clock makes the stamps predictable: date, a point, time with milliseconds, then
        // three spaces before the text.
        clock.setDateTime(QDateTime(QDate(2024, 1, 31), QTime(12, 0, 0, 123)));
        platform_setClock(&clock);
        frmLog_initialize();
        frmLog_setView(&view);
        logPath = dir.file("run_20240131_120000.txt");
        frmLog_setLogFileName(logPath);
    }
    void TearDown() override
    {
        // Resetting detaches this fixture's view before it is destroyed.
        frmLog_initialize();
        platform_setClock(nullptr);
    }
    QString fileText() const { return QString::fromLatin1(readFileBytes(logPath)); }
    QStringList fileLines() const
    {
        // The file uses CR LF line ends, so the split leaves an empty last item, which is dropped.
        QStringList l = fileText().split(QStringLiteral("\r\n"));
        if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
        return l;
    }

    TestDir dir;
    ManualClock clock;
    RecordingView view;
    QString logPath;
};

TEST_F(LogTest, LevelZeroShowsTheLineAndWritesItStamped)
{
    // Outside debug mode, a level-0 line appears bare in the window and stamped in the file.
    frmLog_writeMessage(QStringLiteral("Strings"), 0, QStringLiteral("hello"));
    EXPECT_EQ(view.lines, QStringList{QStringLiteral("hello")});
    EXPECT_EQ(readFileBytes(logPath), QByteArray("20240131.120000.123   hello\r\n"));
}

TEST_F(LogTest, DebugModeShowsModuleAndLevelUpToTheMaximum)
{
    frmLog_setDebugMode(true);
    frmLog_writeMessage(QStringLiteral("geoData"), 3, QStringLiteral("loaded"));
    // Level 5 is above the maximum of 4, so it reaches neither the window nor the file.
    frmLog_writeMessage(QStringLiteral("geoData"), 5, QStringLiteral("too fine"));
    frmLog_writeMessage(QStringLiteral("averyveryverylongmodule"), 1, QStringLiteral("x"));
    ASSERT_EQ(view.lines.size(), 2);
    EXPECT_EQ(view.lines[0], QStringLiteral("geoData [3]         : loaded"));
    EXPECT_EQ(view.lines[1], QStringLiteral("averyveryverylongmodule [1]: x")); // a longer head is not cut
    EXPECT_EQ(fileLines().size(), 2);
    EXPECT_FALSE(fileText().contains(QStringLiteral("too fine")));
}

TEST_F(LogTest, ExcludedModulesStayHiddenInDebugMode)
{
    frmLog_setDebugMode(true);
    frmLog_setExcludedModules({QStringLiteral("geoData")});
    // Module names are compared ignoring case. An excluded module is hidden at level 2, but its
    // level-0 line is still shown.
    frmLog_writeMessage(QStringLiteral("GEODATA"), 2, QStringLiteral("hidden"));
    frmLog_writeMessage(QStringLiteral("GEODATA"), 0, QStringLiteral("shown"));
    EXPECT_EQ(view.lines, QStringList{QStringLiteral("shown")});
}

TEST_F(LogTest, TraceRoutingOfTheApplicationHandler)
{
    // Outside debug mode: a finer message reaches only the file, bare.
    frmLog_routeTraceMessage(QStringLiteral("mod"), 2, QStringLiteral("detail"));
    EXPECT_TRUE(view.lines.isEmpty());
    // Outside debug mode, a level-2 trace goes only to the file, without a module head.
    EXPECT_EQ(fileLines(), QStringList{QStringLiteral("20240131.120000.123   detail")});

    // In debug mode: shown with its head and written once; beyond the maximum level nowhere.
    frmLog_setDebugMode(true);
    frmLog_routeTraceMessage(QStringLiteral("mod"), 3, QStringLiteral("shown"));
    frmLog_routeTraceMessage(QStringLiteral("mod"), 5, QStringLiteral("nowhere"));
    EXPECT_EQ(view.lines.size(), 1);
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 2);
    // lines[1] is the level-3 trace, which is written once though it is also shown; the level-5
    // one went nowhere.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("mod [3]             : shown")));
}

TEST_F(LogTest, LongLinesAreCutInTheWindowOnly)
{
    const QString longLine(1500, QLatin1Char('x'));
    frmLog_showLine(longLine);
    ASSERT_EQ(view.lines.size(), 1);
    // The window copy is cut to 1000 characters, while the file keeps all 1500.
    EXPECT_EQ(view.lines[0].size(), 1000);
    EXPECT_EQ(fileLines().at(0), QStringLiteral("20240131.120000.123   ") + longLine);

    // The cut never splits a surrogate pair.
    const QString pair = QString::fromUtf16(u"\U0001F600");
    const QString withPair = QString(999, QLatin1Char('a')) + pair + QStringLiteral("tail");
    // With 999 letters, the pair takes units 999 and 1000. Keeping 1000 units would split it, so
    // the cut stops at 999.
    EXPECT_EQ(frmLog_cutLine(withPair), QString(999, QLatin1Char('a')));
    EXPECT_EQ(frmLog_cutLine(QStringLiteral("short")), QStringLiteral("short"));
}

TEST_F(LogTest, LinesWithTodaysDateGetNoSecondStamp)
{
    // A line that already starts with today's stamp form is kept as it is. Another day's stamp, or
    // today's date without the point, gets a stamp in front.
    frmLog_writeLogFile(QStringLiteral("20240131.115959.000   earlier"));
    frmLog_writeLogFile(QStringLiteral("20240130.115959.000   yesterday"));
    frmLog_writeLogFile(QStringLiteral("20240131 no point"));
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("20240131.115959.000   earlier"));
    EXPECT_EQ(lines[1], QStringLiteral("20240131.120000.123   20240130.115959.000   yesterday"));
    EXPECT_EQ(lines[2], QStringLiteral("20240131.120000.123   20240131 no point"));
}

TEST_F(LogTest, FileIsReopenedAfter501LinesOrAfterTwoSeconds)
{
    const TLogFile& f = frmLog_logFile();
    // The file stays open between writes. The 501st write reopens it and the line counter starts
    // again from 0.
    for (int i = 0; i < 500; ++i) frmLog_writeLogFile(QStringLiteral("line"));
    EXPECT_TRUE(f.isOpen());
    EXPECT_EQ(f.openCount(), 1);
    EXPECT_EQ(f.linesSinceOpen(), 500);
    frmLog_writeLogFile(QStringLiteral("line 501"));
    EXPECT_EQ(f.openCount(), 2);
    EXPECT_EQ(f.linesSinceOpen(), 0);
    EXPECT_TRUE(f.isOpen());

    // At exactly 2000 ms the held file is still used; at 2001 ms it is reopened. The file then
    // holds 500 + 1 + 2 = 503 lines.
    clock.advanceMs(2000);
    frmLog_writeLogFile(QStringLiteral("at 2000 ms"));
    EXPECT_EQ(f.openCount(), 2);
    clock.advanceMs(1);
    frmLog_writeLogFile(QStringLiteral("after 2001 ms"));
    EXPECT_EQ(f.openCount(), 3);
    EXPECT_EQ(fileLines().size(), 503);

    // A file removed meanwhile is made again at the reopen.
    ASSERT_TRUE(QFile::remove(logPath));
    for (int i = 0; i < 501; ++i) frmLog_writeLogFile(QStringLiteral("gone"));
    frmLog_writeLogFile(QStringLiteral("after reopen"));
    EXPECT_EQ(fileLines(), QStringList{QStringLiteral("20240131.120002.124   after reopen")});
}

TEST_F(LogTest, DebugModeWritesEachLineThroughAndSwitchingClosesTheHeldFile)
{
    const TLogFile& f = frmLog_logFile();
    frmLog_writeLogFile(QStringLiteral("held"));
    EXPECT_TRUE(f.isOpen());
    // Switching on debug mode closes the held file. Each line then opens and closes the file, so
    // the two lines bring openCount from 1 to 3.
    frmLog_setDebugMode(true);
    EXPECT_FALSE(f.isOpen());
    frmLog_writeLogFile(QStringLiteral("one"));
    frmLog_writeLogFile(QStringLiteral("two"));
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.openCount(), 3);
    EXPECT_EQ(fileLines().size(), 3);
    frmLog_setDebugMode(false);
    // Back outside debug mode, the file is held open again after one more open.
    frmLog_writeLogFile(QStringLiteral("held again"));
    EXPECT_TRUE(f.isOpen());
    EXPECT_EQ(f.openCount(), 4);
}

TEST_F(LogTest, FileIsPrivateAnsiWithCrLf)
{
    frmLog_writeLogFile(QString::fromUtf8("Straße ä €"));
    // The text is written as 8-bit ANSI, one byte per character, ending in CR LF.
    EXPECT_EQ(readFileBytes(logPath), QByteArray("20240131.120000.123   Stra\xDF" "e \xE4 \x80\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(logPath).constData(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, ErrorsAreSwallowedAndTheNextLineTriesAgain)
{
    // The parent of the log file is a file: nothing can be written.
    const QString blocker = dir.write(QStringLiteral("blocker"), "x");
    // The folder cannot be made because its parent is a file. The line still reaches the window,
    // no open is counted and no error is raised.
    frmLog_setLogFileName(blocker + QStringLiteral("/log.txt"));
    frmLog_showLine(QStringLiteral("lost"));
    EXPECT_EQ(view.lines, QStringList{QStringLiteral("lost")});
    EXPECT_EQ(frmLog_logFile().openCount(), 0);

    // A symbolic link at the log file's path is not followed.
    const QString target = dir.write(QStringLiteral("target.txt"), "keep");
    const QString link = dir.file(QStringLiteral("link.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    // With a link at the log file's path, the target keeps its bytes.
    frmLog_setLogFileName(link);
    frmLog_writeLogFile(QStringLiteral("not into the target"));
    EXPECT_EQ(readFileBytes(target), QByteArray("keep"));
}

TEST_F(LogTest, WithoutFileNameOnlyTheWindowGetsLines)
{
    // An empty file name turns file writing off.
    frmLog_setLogFileName(QString());
    frmLog_writeMessage(QStringLiteral("m"), 0, QStringLiteral("window only"));
    EXPECT_EQ(view.lines.size(), 1);
    EXPECT_FALSE(QFile::exists(logPath));
    EXPECT_EQ(frmLog_logFile().openCount(), 0);
}

TEST_F(LogTest, ChangingTheFileNameClosesTheHeldFile)
{
    frmLog_writeLogFile(QStringLiteral("first"));
    EXPECT_TRUE(frmLog_logFile().isOpen());
    const QString second = dir.file(QStringLiteral("second.txt"));
    // Changing the name closes the held file; the old file keeps its single line.
    frmLog_setLogFileName(second);
    EXPECT_FALSE(frmLog_logFile().isOpen());
    frmLog_writeLogFile(QStringLiteral("second"));
    EXPECT_TRUE(QString::fromLatin1(readFileBytes(second)).endsWith(QStringLiteral("   second\r\n")));
    EXPECT_EQ(fileLines().size(), 1);
}

TEST_F(LogTest, StateAtStartAndToggleTellsTheUser)
{
    frmLog_initialize();
    EXPECT_FALSE(frmLog_isDebugMode());
    // After initialize: no debug mode, a maximum level of 4, no file name and no view.
    EXPECT_EQ(frmLog_maxLevel(), 4);
    EXPECT_TRUE(frmLog_logFileName().isEmpty());
    EXPECT_EQ(frmLog_view(), nullptr);

    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    // Each toggle tells the user through the dialog service with a message.
    frmLog_toggleDebugMode();
    EXPECT_TRUE(frmLog_isDebugMode());
    frmLog_toggleDebugMode();
    EXPECT_FALSE(frmLog_isDebugMode());
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
    EXPECT_EQ(dialogs.requests[0].text, QStringLiteral("Debug mode on."));
    EXPECT_EQ(dialogs.requests[1].text, QStringLiteral("Debug mode off."));
}

TEST(LogTexts, MessageHeadIsPaddedToTwentyCharacters)
{
    // The head is the module, a space and the level in brackets, padded with spaces to 20
    // characters. A negative level is printed as it is.
    EXPECT_EQ(frmLog_messageHead(QStringLiteral("geoData"), 3), QStringLiteral("geoData [3]         "));
    EXPECT_EQ(frmLog_messageHead(QStringLiteral("m"), -1), QStringLiteral("m [-1]              "));
    // The stamp and the text are joined by three spaces.
    EXPECT_EQ(frmLog_stampLine(QStringLiteral("x"), QStringLiteral("20240131.120000.123")),
              QStringLiteral("20240131.120000.123   x"));
}

} // namespace
