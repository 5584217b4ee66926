/*
 * Tests the debug message channel. Each open function guard deepens the nesting, and delivered
 * text gets one ". " per level. Writes below depth 0 are counted and cut off at a cap, guards
 * collect use and time statistics keyed by module and function, and progress reaches the receiver
 * only on whole-percent changes or throttled text. A TraceRecorder receives delivered messages and
 * progress while it lives. The fixture installs a manual clock and calls debugMessage_initialize
 * before and after each test, so depth, counters and receivers start fresh.
 */
#include "foundation/debugmessages.h"

#include "platform/clock.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

class DebugMessages : public testing::Test {
protected:
    void SetUp() override
    {
        platform_setClock(&clock);
        debugMessage_initialize();
    }
    void TearDown() override
    {
        debugMessage_initialize();
        platform_setClock(nullptr);
    }
    ManualClock clock;
};

TEST_F(DebugMessages, nothingIsDeliveredWithoutCallbackButNestedMessagesStillCount)
{
    auto guard = debugMessage_createFuncGuard("mod", 1, "f");
    for (int i = 0; i < 10; ++i) debugMessage_write("mod", 2, "x");
    // With no receiver nothing is delivered, but each of the ten writes inside the guard still
    // counts.
    EXPECT_EQ(debugMessage_nestedMessageCount(), 10);
}

TEST_F(DebugMessages, depthPrefixesTheText)
{
    TraceRecorder rec;
    auto g1 = debugMessage_createFuncGuard("geoData", 2, "outer");
    auto g2 = debugMessage_createFuncGuard("geoData", 2, "inner detail");
    debugMessage_write("geoData", 3, "hello");
    // The first guard runs at depth 0 and gets no prefix; each open guard adds ". ", so the write
    // under two guards reads ". . hello".
    ASSERT_EQ(rec.messages.size(), 3u);
    EXPECT_EQ(rec.messages[0].text, "outer");
    EXPECT_EQ(rec.messages[1].text, ". inner detail");
    EXPECT_EQ(rec.messages[2].text, ". . hello");
    EXPECT_EQ(rec.messages[2].module, "geoData");
    EXPECT_EQ(rec.messages[2].level, 3);
}

TEST_F(DebugMessages, nestedMessageCapDeliversUpToTheLimitThenTheNoticeThenNothing)
{
    TraceRecorder rec;
    {
        auto guard = debugMessage_createFuncGuard("mod", 1, "f"); // depth 0: delivered, not counted
        for (int i = 1; i <= 50000; ++i) debugMessage_write("mod", 5, QString::number(i));
        // The guard's entry is delivered uncounted, writes 1 to 50000 all arrive, and the notice
        // follows the 50000th, making 50002 messages.
        ASSERT_EQ(rec.messages.size(), 1u + 50000u + 1u);
        EXPECT_EQ(rec.messages[50000].text, ". 50000");
        EXPECT_EQ(rec.messages[50001].module, "debugMessage");
        EXPECT_EQ(rec.messages[50001].level, 1);
        EXPECT_EQ(rec.messages[50001].text, "too many messages, debug is disabled");

        debugMessage_write("mod", 5, "50001");
        EXPECT_EQ(rec.messages.size(), 50002u);

        // A guard opened at depth 1 does not reset the counter; its entry message is dropped too.
        auto inner = debugMessage_createFuncGuard("mod", 1, "g");
        debugMessage_write("mod", 5, "still silent");
        EXPECT_EQ(rec.messages.size(), 50002u);
    }
    // Depth 0 always passes.
    debugMessage_write("mod", 0, "top");
    EXPECT_EQ(rec.messages.back().text, "top");

    // A guard created at depth 0 opens the next 50000.
    auto again = debugMessage_createFuncGuard("mod", 1, "h");
    debugMessage_write("mod", 5, "heard again");
    // The new guard's own entry is at depth 0 and uncounted, so after one nested write the counter
    // reads 1.
    EXPECT_EQ(rec.messages.back().text, ". heard again");
    EXPECT_EQ(debugMessage_nestedMessageCount(), 1);
}

TEST_F(DebugMessages, guardStatisticsAreKeyedByModuleAndFunctionName)
{
    {
        auto g = debugMessage_createFuncGuard("datasourceInterlis", 2, "loadLayer C:/data/file.xtf");
        clock.advanceMs(7);
    }
    {
        auto g = debugMessage_createFuncGuard("datasourceInterlis", 2, "loadLayer other.xtf");
        clock.advanceMs(5);
    }
    const TStringList stats = debugMessage_statistics();
    // Only the text before the first space names the function, so both guards feed one key: two
    // uses and 7 + 5 = 12 ms.
    EXPECT_EQ(stats.value(u"datasourceInterlis.loadLayer.use"), "2");
    EXPECT_EQ(stats.value(u"datasourceInterlis.loadLayer.time"), "12");
    EXPECT_EQ(debugMessage_nestingDepth(), 0);
}

TEST_F(DebugMessages, createFuncGuardIntoAReferenceReleasesTheOldGuardFirst)
{
    IDebugFuncGuard guard;
    debugMessage_createFuncGuard("m", 1, "a", guard);
    EXPECT_EQ(debugMessage_nestingDepth(), 1);
    debugMessage_createFuncGuard("m", 1, "b", guard);
    // The guard held in the reference is replaced rather than stacked, so the depth stays at 1.
    EXPECT_EQ(debugMessage_nestingDepth(), 1);
    guard.reset();
    EXPECT_EQ(debugMessage_nestingDepth(), 0);
}

TEST_F(DebugMessages, progressPercentRoundsHalvesToEvenAndIsNotClamped)
{
    struct Case {
        qint64 max, position;
        int percent;
    };
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    // Worked halves: 1/200 is 0.5 and gives 0, 3/200 gives 1.5 to 2, 5/200 gives 2.5 to 2, 7/200
    // gives 3.5 to 4; 2/3 is 66.7 and gives 67; a zero or negative maximum gives 0.
    const Case cases[] = {
        {200, 1, 0}, {200, 3, 2}, {200, 5, 2}, {200, 7, 4}, {200, 300, 150}, {200, -3, -2}, {3, 2, 67},
        {2000000000, 2000000000, 100}, {0, 5, 0}, {-1, 5, 0},
        // Positions far beyond the range of a percentage give its largest or smallest value.
        {kLargest, kLargest, 100}, {3, kLargest, std::numeric_limits<int>::max()},
        {3, -kLargest, std::numeric_limits<int>::min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(debugMessage_percent(c.position, c.max), c.percent) << c.max << " " << c.position;
}

TEST_F(DebugMessages, progressPositionReachesCallbackOnlyOnWholePercentChange)
{
    TraceRecorder rec;
    debugMessage_setProgressMax(200);
    for (int i = 0; i <= 200; ++i) debugMessage_setProgressPosition(i);
    // 0..100 percent: the first change is to 1 at position 2 (1.0), then every whole percent.
    ASSERT_EQ(rec.progress.size(), 100u);
    EXPECT_EQ(rec.progress.front().percent, 1);
    EXPECT_EQ(rec.progress.back().percent, 100);

    rec.clear();
    debugMessage_setProgressMax(0);
    // With a maximum of 0 the percentage stays 0, so the position change reports nothing.
    debugMessage_setProgressPosition(50);
    EXPECT_TRUE(rec.progress.empty());
    clock.advanceMs(11);
    debugMessage_setProgressText("Lesen");
    // Text more than 10 ms after the last report goes out without a percentage change, carrying
    // the current 0 percent.
    ASSERT_EQ(rec.progress.size(), 1u);
    EXPECT_EQ(rec.progress[0].percent, 0);
    EXPECT_EQ(rec.progress[0].text, "Lesen");
}

TEST_F(DebugMessages, progressTextIsThrottledToOneReportPer10Ms)
{
    TraceRecorder rec;
    debugMessage_setProgressMax(100);
    clock.advanceMs(11);
    debugMessage_setProgressText("first");
    clock.advanceMs(5);
    debugMessage_setProgressText("second");
    // Only 5 ms passed since "first", so "second" is held back.
    ASSERT_EQ(rec.progress.size(), 1u);
    EXPECT_EQ(rec.progress[0].text, "first");
    // Exactly 10 ms is not "more than 10 ms".
    clock.advanceMs(5);
    debugMessage_setProgressText("third");
    EXPECT_EQ(rec.progress.size(), 1u);
    // The held text goes out with the next change of the percentage.
    debugMessage_setProgressPosition(1);
    ASSERT_EQ(rec.progress.size(), 2u);
    EXPECT_EQ(rec.progress[1].text, "third");
    EXPECT_EQ(rec.progress[1].percent, 1);
    clock.advanceMs(11);
    debugMessage_setProgressText("fourth");
    ASSERT_EQ(rec.progress.size(), 3u);
    // "fourth" comes 11 ms after the last report and goes out with the unchanged 1 percent.
    EXPECT_EQ(rec.progress[2].percent, 1);
}

TraceRecorder* g_reentry = nullptr;
void reenteringCallback(const QString& module, int level, const QString& text)
{
    g_reentry->messages.push_back({module, level, text});
    // Writes once more from inside delivery, only for text ending in "outer", so the recursion
    // stops after one level.
    if (text.endsWith(u"outer")) debugMessage_write("inner", 1, "from callback");
}

TEST_F(DebugMessages, aCallbackThatWritesAgainLeavesDepthAndCounterConsistent)
{
    TraceRecorder rec;
    g_reentry = &rec;
    debugMessage_setMessageCallback(reenteringCallback);
    auto g = debugMessage_createFuncGuard("m", 1, "f");
    debugMessage_write("m", 2, "outer");
    ASSERT_EQ(rec.messages.size(), 3u);
    EXPECT_EQ(rec.messages[2].text, ". from callback");
    // The outer write and the callback's write both count; the callback's write gets the same
    // single ". " prefix, and the depth is back at the guard's 1.
    EXPECT_EQ(debugMessage_nestedMessageCount(), 2);
    EXPECT_EQ(debugMessage_nestingDepth(), 1);
    g_reentry = nullptr;
}

TEST_F(DebugMessages, aRecorderMadeWhileAnotherLivesHandsBackToItAtItsEnd)
{
    TraceRecorder outer;
    {
        TraceRecorder inner;
        debugMessage_write("m", 1, "to inner");
        // The newest recorder receives messages; when it ends, the one it replaced receives them
        // again.
        EXPECT_TRUE(inner.contains("m", "to inner"));
    }
    debugMessage_write("m", 1, "to outer");
    EXPECT_FALSE(outer.contains("m", "to inner"));
    EXPECT_TRUE(outer.contains("m", "to outer"));
}

TEST_F(DebugMessages, developerModeIsOffUnlessConfigured)
{
    EXPECT_FALSE(debugMessage_isDeveloperMode());
    debugMessage_setDeveloperMode(true);
    // Developer mode is off by default; turning it on makes debugMessage_isDeveloperMachine report
    // true.
    EXPECT_TRUE(debugMessage_isDeveloperMachine());
}

} // namespace
