/*
 * Checks EngineStartup, which starts the EngineModule records it is given together with the
 * modules they build on, and ends them in reverse when the object is destroyed. Each test module's
 * start and finish functions append to g_calls, so the tests compare the exact order of calls.
 * engineStartup_isRunning reports running state that is shared across objects, so a later object
 * starts and ends only modules that were not already running. A start that throws ends what that
 * object had already started, and then the exception leaves the constructor.
 */
#include "foundation/startup.h"

#include "foundation/init.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testtext::u8;

// What the modules below were asked to do, in order: "+name" for a start, "-name" for an end.
std::vector<std::string> g_calls;
// When set, failingStart throws before it records anything, so a failed start leaves no "+failing"
// entry.
bool g_failStart = false;

// Each distinct name array gives a separate function, so every module gets its own start and
// finish pointer without one hand-written function per module.
template <const char* Name>
void start()
{
    g_calls.push_back(std::string("+") + Name);
}

template <const char* Name>
void finish()
{
    g_calls.push_back(std::string("-") + Name);
}

void failingStart()
{
    if (g_failStart)
        throw std::runtime_error("no start");
    g_calls.push_back("+failing");
}

// These are arrays at namespace scope so that their addresses can serve as template arguments.
constexpr char kLow[] = "low";
constexpr char kMiddle[] = "middle";
constexpr char kHigh[] = "high";
constexpr char kPlain[] = "plain";

// Three modules above the foundation services: "middle" and "high" build on "low", "high" lies
// highest; "plain" has nothing to free; "failing" builds on "low" and may throw from its start.
const EngineModule lowModule{kLow, 110, &start<kLow>, &finish<kLow>, {&foundation_module}};
// Middle and high both build only on low, yet the expected start order is low, middle, high, which
// matches the ascending numbers given to these two modules.
const EngineModule middleModule{kMiddle, 120, &start<kMiddle>, &finish<kMiddle>, {&lowModule}};
const EngineModule highModule{kHigh, 130, &start<kHigh>, &finish<kHigh>, {&lowModule}};
// A null finish means nothing is called at the end, but the module still stops counting as
// running.
const EngineModule plainModule{kPlain, 140, &start<kPlain>, nullptr, {&lowModule}};
const EngineModule failingModule{"failing", 150, &failingStart, nullptr, {&lowModule}};

// Clears the shared call log and failure switch before each test. TearDown clears the switch
// again, so a test that stops partway cannot leave later starts failing.
class Startup : public testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        g_failStart = false;
    }
    void TearDown() override { g_failStart = false; }
};

TEST_F(Startup, StartsLowestLayerFirstWithWhatTheModulesBuildOnAndEndsInReverse)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<EngineStartup>()> make;
    };
    // Whatever the order they are named in, and whether the module they build on is named or not.
    const Case cases[] = {
        {"high, middle", [] { return std::make_unique<EngineStartup>(highModule, middleModule); }},
        {"middle, high", [] { return std::make_unique<EngineStartup>(middleModule, highModule); }},
        {"low, high, middle, low",
         [] { return std::make_unique<EngineStartup>(lowModule, highModule, middleModule, lowModule); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture clears the log only once per test, so each case clears it itself.
        g_calls.clear();
        // In every case low starts exactly once. In the first two cases it is not named at all,
        // and in the third it is named twice.
        std::unique_ptr<EngineStartup> engine = c.make();
        EXPECT_EQ(u8(engine->started().join(u',')), "low,middle,high");
        EXPECT_TRUE(engineStartup_isRunning(lowModule));
        EXPECT_TRUE(engineStartup_isRunning(highModule));
        // Destroying the object is what runs the finishes, in the exact reverse of the starts.
        engine.reset();
        EXPECT_EQ(g_calls, (std::vector<std::string>{"+low", "+middle", "+high", "-high", "-middle", "-low"}));
        EXPECT_FALSE(engineStartup_isRunning(lowModule));
        EXPECT_FALSE(engineStartup_isRunning(middleModule));
        EXPECT_FALSE(engineStartup_isRunning(highModule));
    }
}

TEST_F(Startup, ALaterObjectStartsAndEndsOnlyWhatDidNotRunYet)
{
    // The test binary's own start-up runs the foundation services.
    ASSERT_TRUE(engineStartup_isRunning(foundation_module));
    {
        const EngineStartup outer(lowModule);
        EXPECT_EQ(u8(outer.started().join(u',')), "low");
        {
            // Foundation and low are already running, so this object starts only high and, when it
            // ends, finishes only high.
            const EngineStartup inner(highModule, foundation_module);
            EXPECT_EQ(u8(inner.started().join(u',')), "high");
        }
        EXPECT_EQ(g_calls, (std::vector<std::string>{"+low", "+high", "-high"}));
        EXPECT_TRUE(engineStartup_isRunning(lowModule));
        EXPECT_FALSE(engineStartup_isRunning(highModule));
    }
    EXPECT_EQ(g_calls, (std::vector<std::string>{"+low", "+high", "-high", "-low"}));
    // The foundation services belong to the binary's own start-up, so no test object ends them.
    EXPECT_TRUE(engineStartup_isRunning(foundation_module));
}

TEST_F(Startup, AModuleWithNothingToFreeEndsQuietly)
{
    {
        const EngineStartup engine(plainModule);
        EXPECT_TRUE(engineStartup_isRunning(plainModule));
    }
    // Low was started on plain's behalf and is ended, although plain has no finish to call.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"+low", "+plain", "-low"}));
    EXPECT_FALSE(engineStartup_isRunning(plainModule));
}

TEST_F(Startup, AFailedStartEndsWhatHadStarted)
{
    g_failStart = true;
    // Middle starts before failing does. The throw then finishes middle and low in reverse before
    // the exception leaves the constructor.
    EXPECT_THROW(EngineStartup engine(failingModule, middleModule), std::runtime_error);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"+low", "+middle", "-middle", "-low"}));
    EXPECT_FALSE(engineStartup_isRunning(lowModule));
    EXPECT_FALSE(engineStartup_isRunning(failingModule));
    g_failStart = false;
    {
        // With the switch off, the same module starts normally, so the failed attempt left nothing
        // marked as running.
        const EngineStartup engine(failingModule);
        EXPECT_EQ(u8(engine.started().join(u',')), "low,failing");
    }
}

} // namespace
