/*
 * Tests the geodatabase runtime binding. It covers how a version number is read from the runtime's
 * version text, and that the installed version text and number match the gdb runtime's own. It
 * also checks that binding is done once and its result, true or false, is kept without new probes,
 * traces or user messages, and that database_initialize returns the binding to not tried. A driver
 * probe installed with gdb::runtime_setDriverProbe makes chosen drivers look missing.
 */
#include "database/arcgisinitialize.h"
#include "dbtest.h"

#include "platform/gdb/gdb.h"

using RuntimeBindingTest = DatabaseTest;

TEST(RuntimeVersionText, NumberIsTakenUpToTheSecondDot)
{
    // The cases show the rule: the number runs up to the second dot, a comma counts as a dot, and
    // text without a leading number gives 0. For example "10.8.1" gives 10.8 and "10" gives 10.0.
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"10.8.1", 10.8}, {"10.8", 10.8}, {"10,8", 10.8}, {"3.6.2", 3.6},
        {"10", 10.0},     {"", 0.0},      {"abc", 0.0},   {"10.0", 10.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(arcGisInitialize_versionFromText(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST_F(RuntimeBindingTest, InstalledVersionIsTheLibraryVersion)
{
    const QString text = arcGisInitialize_getInstalledVersionText();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(text, gdb::runtime_versionText());
    EXPECT_DOUBLE_EQ(arcGisInitialize_getInstalledVersion(), gdb::runtime_version());
    EXPECT_GT(arcGisInitialize_getInstalledVersion(), 0);
}

TEST_F(RuntimeBindingTest, BindsOnceAndKeepsTheResult)
{
    UserMessageRecorder userMessages;
    EXPECT_FALSE(arcGisInitialize_wasTried());
    EXPECT_TRUE(arcGisInitialize_bindRuntime());
    EXPECT_TRUE(arcGisInitialize_isBound());
    EXPECT_TRUE(arcGisInitialize_wasTried());
    // The recorders are made only after the first bind, so they see just the second call, which
    // must answer from the kept result.
    TraceRecorder trace;
    EXPECT_TRUE(arcGisInitialize_bindRuntime());
    EXPECT_TRUE(trace.messages.empty());
    EXPECT_TRUE(userMessages.messages().isEmpty());
}

TEST_F(RuntimeBindingTest, MissingDriversGiveOneMessageAndNoRetry)
{
    const struct {
        const char* missing;
        const char* message;
    } cases[] = {
        // Without the file geodatabase driver there is no installed version at all.
        {"OpenFileGDB", "No geodatabase runtime found (no geodatabase driver installed)."},
        // With it, the version is known and named.
        {"ESRI Shapefile", "No geodatabase runtime found (GDAL Version "},
    };
    for (const auto& c : cases) {
        // Each case starts from not tried again; otherwise the second case would get the first
        // case's kept failure and no new message.
        database_initialize();
        const QString missing = QString::fromLatin1(c.missing);
        int probes = 0;
        // Every driver but the case's one is reported present; counting the calls lets the second
        // bind prove it probed nothing.
        gdb::runtime_setDriverProbe([&](const QString& name) {
            ++probes;
            return name != missing;
        });
        UserMessageRecorder userMessages;
        EXPECT_FALSE(arcGisInitialize_bindRuntime()) << c.missing;
        ASSERT_EQ(userMessages.messages().size(), 1) << c.missing;
        EXPECT_TRUE(userMessages.messages().first().startsWith(QString::fromLatin1(c.message)))
            << userMessages.messages().first().toStdString();
        EXPECT_TRUE(arcGisInitialize_wasTried());
        EXPECT_FALSE(arcGisInitialize_isBound());

        // A second call does no work at all: no probe, no trace, no message.
        probes = 0;
        TraceRecorder trace;
        EXPECT_FALSE(arcGisInitialize_bindRuntime());
        EXPECT_EQ(probes, 0);
        EXPECT_TRUE(trace.messages.empty());
        EXPECT_EQ(userMessages.messages().size(), 1);
    }
}

TEST_F(RuntimeBindingTest, StartUpReturnsToNotTried)
{
    // Every driver is reported missing, so binding fails. After the probe is removed,
    // database_initialize must forget that failure, or the next bind would return the kept false.
    gdb::runtime_setDriverProbe([](const QString&) { return false; });
    EXPECT_FALSE(arcGisInitialize_bindRuntime());
    gdb::runtime_setDriverProbe(nullptr);
    database_initialize();
    EXPECT_FALSE(arcGisInitialize_wasTried());
    EXPECT_TRUE(arcGisInitialize_bindRuntime());
}
