// The tests' scoped environment variable: what it sets while it lives and what it puts back.

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Both tests work on this one name and leave it unset at their end.
constexpr const char* kName = "INSPEX_SCOPED_ENV_TEST";

// The variable's state: no value when it is not set.
std::optional<QByteArray> state()
{
    // Checked first because qgetenv gives an empty array for an unset variable too, which would
    // make set-but-empty and unset look the same.
    if (!qEnvironmentVariableIsSet(kName))
        return std::nullopt;
    return qgetenv(kName);
}

// Puts the variable into a prior state: set to a value, which may be empty, or removed.
void setState(const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(kName, *value);
    else
        qunsetenv(kName);
}

TEST(ScopedEnv, SetsOrRemovesTheVariableAndPutsBackWhatWasThere)
{
    struct Action {
        const char* what;
        std::function<std::unique_ptr<ScopedEnv>()> make;
        std::optional<QByteArray> inside;
    };
    // An empty QString or an empty literal sets the variable to an empty value; only
    // ScopedEnv::unset removes it. Text arrives in the local 8-bit encoding.
    const Action actions[] = {
        {"text", [] { return std::make_unique<ScopedEnv>(kName, QStringLiteral("neu \u00e4")); },
         QStringLiteral("neu \u00e4").toLocal8Bit()},
        {"empty text", [] { return std::make_unique<ScopedEnv>(kName, QString()); }, QByteArray("")},
        {"literal", [] { return std::make_unique<ScopedEnv>(kName, "lit"); }, QByteArray("lit")},
        {"empty literal", [] { return std::make_unique<ScopedEnv>(kName, ""); }, QByteArray("")},
        {"bytes", [] { return std::make_unique<ScopedEnv>(kName, QByteArray("b\xfc")); }, QByteArray("b\xfc")},
        {"unset", [] { return std::make_unique<ScopedEnv>(kName, ScopedEnv::unset); }, std::nullopt},
    };
    const std::optional<QByteArray> before[] = {std::nullopt, QByteArray("alt"), QByteArray("")};
    for (const std::optional<QByteArray>& old : before) {
        for (const Action& a : actions) {
            // Six actions over three prior states make 18 runs; this names the run that failed.
            SCOPED_TRACE((a.what + QByteArray(" over ") + (old ? "'" + *old + "'" : QByteArray("nothing"))).constData());
            setState(old);
            std::unique_ptr<ScopedEnv> env = a.make();
            EXPECT_EQ(state(), a.inside);
            // Destroying the object must restore the earlier state exactly, keeping empty and
            // unset apart.
            env.reset();
            EXPECT_EQ(state(), old);
        }
    }
    // The last prior state is the empty value, so without this the variable would stay set.
    qunsetenv(kName);
}

TEST(ScopedEnv, NestedOnesUnwindInTurn)
{
    qunsetenv(kName);
    {
        ScopedEnv outer(kName, "1");
        {
            // Each object restores what it found when it was made, so the innermost one unwinds
            // first.
            ScopedEnv inner(kName, ScopedEnv::unset);
            EXPECT_EQ(state(), std::nullopt);
        }
        EXPECT_EQ(state(), QByteArray("1"));
    }
    EXPECT_EQ(state(), std::nullopt);
}

} // namespace
