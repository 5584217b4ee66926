/*
 * Tests GeoLayerBudget, which lets one file make a fixed number of layers and counts the distinct
 * tables and the objects refused after that limit. It builds one user message from those counts.
 * Each test installs a user-message callback that collects every shown text in g_shown, so a test
 * can check whether the budget told the user and how often. The tests cover taking tables up to
 * and past the limit, the wording with and without object counts, reporting only once, reporting
 * when the budget goes out of scope, tracing under a module name, and dismissing.
 */
#include "geodata/layerbudget.h"

#include "foundation/debugmessages.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Collects each text the user-message callback receives. SetUp clears it, so every test counts
// from zero.
QStringList g_shown;
void recordShown(const QString& text) { g_shown << text; }

// Sends user messages into g_shown only for the length of each test. TearDown removes the callback
// so that later code does not write into this list.
class LayerBudget : public testing::Test {
protected:
    void SetUp() override
    {
        g_shown.clear();
        debugMessage_setUserMessageCallback(recordShown);
    }
    void TearDown() override { debugMessage_setUserMessageCallback(nullptr); }
};

TEST_F(LayerBudget, GrantsTheLimitThenCountsDistinctTablesAndTheirObjectsLeftOut)
{
    // With a limit of 3, the first three distinct names are granted, and only the third marks the
    // budget spent. Until something is refused, the message stays empty.
    GeoLayerBudget budget(QStringLiteral("/data/a.xml"), 3);
    EXPECT_TRUE(budget.take(QStringLiteral("A")));
    EXPECT_TRUE(budget.take(QStringLiteral("B")));
    EXPECT_FALSE(budget.isSpent());
    EXPECT_TRUE(budget.take(QStringLiteral("C")));
    EXPECT_TRUE(budget.isSpent());
    EXPECT_EQ(budget.message(), QString());

    // Names are folded A to Z: "d" and "D" are one table.
    const char* later[] = {"D", "E", "d", "E", "F"};
    // Five refusals, each followed by leaveOut: D, E, d (the same table as D), E again and F. That
    // makes 3 distinct tables and 5 objects, and the message names the first refused table, D.
    for (const char* name : later) {
        EXPECT_FALSE(budget.take(QString::fromLatin1(name))) << name;
        budget.leaveOut();
    }
    EXPECT_EQ(budget.layersMade(), 3);
    EXPECT_EQ(budget.tablesLeftOut(), 3);
    EXPECT_EQ(budget.objectsLeftOut(), 5);
    EXPECT_EQ(budget.message(), QStringLiteral("Die Datei '/data/a.xml' ergibt mehr als 3 Ebenen: 5 Objekte von 3 "
                                               "weiteren Tabellen wurden nicht gelesen (die erste: D)."));
}

TEST_F(LayerBudget, WithoutObjectCountsTheMessageNamesTheTables)
{
    // No leaveOut calls here, so the message counts only tables. B and C come after limit 1, which
    // gives 2 tables, the first being B.
    GeoLayerBudget budget(QStringLiteral("b.bdf"), 1);
    budget.take(QStringLiteral("A"));
    budget.take(QStringLiteral("B"));
    budget.take(QStringLiteral("C"));
    EXPECT_EQ(budget.message(),
              QStringLiteral("Die Datei 'b.bdf' ergibt mehr als 1 Ebenen: 2 weitere Tabellen wurden nicht gelesen (die "
                             "erste: B)."));
}

TEST_F(LayerBudget, ReportsOnceAndOnlyWhenSomethingWasLeftOut)
{
    {
        GeoLayerBudget budget(QStringLiteral("x.xml"), 1);
        // Only A was taken, within limit 1. Nothing was left out, so report shows nothing.
        EXPECT_TRUE(budget.take(QStringLiteral("A")));
        budget.report();
    }
    EXPECT_TRUE(g_shown.isEmpty());

    {
        GeoLayerBudget budget(QStringLiteral("x.xml"), 1);
        budget.take(QStringLiteral("A"));
        budget.take(QStringLiteral("B"));
        budget.report();
        // A second report must not show the message again.
        budget.report();
    }
    EXPECT_EQ(g_shown.size(), 1);

    // A load that ends without reporting (an exception in the reader) still tells the user.
    g_shown.clear();
    {
        // Limit 0 refuses even the first table. The budget goes out of scope without report and
        // still shows exactly one message.
        GeoLayerBudget budget(QStringLiteral("x.xml"), 0);
        budget.take(QStringLiteral("A"));
    }
    ASSERT_EQ(g_shown.size(), 1);
    EXPECT_TRUE(g_shown[0].contains(QStringLiteral("mehr als 0 Ebenen")));
}

TEST_F(LayerBudget, ReportUnderAModuleTracesTheMessageThere)
{
    TraceRecorder trace;
    {
        GeoLayerBudget budget(QStringLiteral("n.cde"), 1);
        budget.take(QStringLiteral("A"));
        // Nothing was refused, so there is neither a user message nor a trace line.
        budget.report(QStringLiteral("reader"));
    }
    EXPECT_TRUE(g_shown.isEmpty());
    EXPECT_TRUE(trace.messages.empty());

    GeoLayerBudget budget(QStringLiteral("n.cde"), 1);
    budget.take(QStringLiteral("A"));
    budget.take(QStringLiteral("B"));
    // leaveOut(2) counts two objects in one call.
    budget.leaveOut(2);
    budget.report(QStringLiteral("reader"));
    // Two reports under a module still give one user message and exactly one trace line under
    // "reader", and both carry the same text as message().
    budget.report(QStringLiteral("reader"));
    ASSERT_EQ(g_shown.size(), 1);
    EXPECT_EQ(g_shown[0], budget.message());
    EXPECT_TRUE(trace.contains(QStringLiteral("reader"), budget.message()));
    int traced = 0;
    for (const TraceRecorder::Message& m : trace.messages)
        if (m.module == QStringLiteral("reader")) ++traced;
    EXPECT_EQ(traced, 1);
}

TEST_F(LayerBudget, ADismissedBudgetTellsNothing)
{
    {
        GeoLayerBudget budget(QStringLiteral("a.xml"), 1);
        budget.take(QStringLiteral("A"));
        budget.take(QStringLiteral("B"));
        budget.leaveOut();
        EXPECT_FALSE(budget.message().isEmpty());
        // dismiss drops the pending notice. Neither the explicit report nor the end of scope shows
        // anything, although the message was not empty.
        budget.dismiss();
        budget.report();
    }
    EXPECT_TRUE(g_shown.isEmpty());
}

} // namespace
