// libs: foundation
// The hot paths of the foundation services: trace messages, number parsing and replacing.
// Every benchmark reports "per_call", the time of one call (for example 12.3n = 12.3 ns).

#include "bench/benchutil.h"
#include "foundation/debugmessages.h"
#include "foundation/init.h"
#include "foundation/strings.h"

#include <benchmark/benchmark.h>
#include <limits>

namespace {

// Discards every message; installing it makes the writes below go through the callback path while
// keeping the cost of what the callback itself does out of the numbers.
void noopMessage(const QString&, int, const QString&) {}

// Built once at startup so that the timed loops pass existing strings and do not pay for building
// them.
const QString kModule = QStringLiteral("geoGraphics");
const QString kText = QStringLiteral("drawing layer Haltungen, 1234 elements");

// ---- trace messages -------------------------------------------------------------------------------

void BM_debugMessageWrite_noCallback(benchmark::State& state)
{
    // Called before and after each benchmark so that the callback, limit and guards set here do
    // not carry over into the next benchmark in the same process.
    debugMessage_initialize();
    // No callback is installed after the reset, so this times a write that has no receiver.
    for (auto _ : state) debugMessage_write(kModule, 3, kText);
    bench_reportPerCall(state, 1);
    debugMessage_initialize();
}
BENCHMARK(BM_debugMessageWrite_noCallback);

void BM_debugMessageWrite_noopCallbackAtDepth2(benchmark::State& state)
{
    debugMessage_initialize();
    debugMessage_setMessageCallback(noopMessage);
    // With the limit at the largest int, the loop never reaches the cap, unlike
    // BM_debugMessageWrite_pastTheCap.
    debugMessage_setMessageLimit(std::numeric_limits<int>::max()); // stay below the cap
    {
        // Two open guards put the timed writes at nesting depth 2; both stay alive until the block
        // ends, after the timed loop.
        auto outer = debugMessage_createFuncGuard(kModule, 2, QStringLiteral("outer"));
        auto inner = debugMessage_createFuncGuard(kModule, 2, QStringLiteral("inner"));
        for (auto _ : state) debugMessage_write(kModule, 3, kText);
    }
    bench_reportPerCall(state, 1);
    debugMessage_initialize();
}
BENCHMARK(BM_debugMessageWrite_noopCallbackAtDepth2);

void BM_debugMessageWrite_pastTheCap(benchmark::State& state)
{
    debugMessage_initialize();
    debugMessage_setMessageCallback(noopMessage);
    {
        auto guard = debugMessage_createFuncGuard(kModule, 2, QStringLiteral("loop"));
        // Writes limit + 1 messages before timing starts (i runs from 0 to the limit inclusive, so
        // 1001 writes for a limit of 1000), so every timed write comes after the cap has been
        // passed.
        for (int i = 0; i <= debugMessage_messageLimit(); ++i) debugMessage_write(kModule, 3, kText);
        for (auto _ : state) debugMessage_write(kModule, 3, kText);
    }
    bench_reportPerCall(state, 1);
    debugMessage_initialize();
}
BENCHMARK(BM_debugMessageWrite_pastTheCap);

// ---- numbers --------------------------------------------------------------------------------------

void BM_strToFloatDef_mixed(benchmark::State& state)
{
    // Three spellings: a comma as the decimal separator, a point, and a signed exponent.
    const QString values[] = {QStringLiteral("1,5"), QStringLiteral("1.5"), QStringLiteral("-12.25E3")};
    // 10000000 / 3 is 3333333 in integer division, so one iteration makes 9999999 calls; quick
    // mode makes 30000.
    const int rounds = bench_quick() ? 10000 : 10000000 / 3; // three values per round
    for (auto _ : state) {
        // The sum, passed to DoNotOptimize, keeps the parse results in use.
        double sum = 0;
        for (int r = 0; r < rounds; ++r)
            for (const QString& v : values) sum += strings_strToFloatDef(v, 0.0);
        benchmark::DoNotOptimize(sum);
    }
    bench_reportPerCall(state, 3.0 * rounds);
}
BENCHMARK(BM_strToFloatDef_mixed)->Unit(benchmark::kMillisecond);

// ---- replacing ------------------------------------------------------------------------------------

// Arguments: whether the values hold the searched text, and whether the search is case-sensitive.
void BM_replaceAll(benchmark::State& state)
{
    const bool match = state.range(0) != 0;
    const bool caseSensitive = state.range(1) != 0;
    const int count = bench_quick() ? 1000 : 1000000;
    QStringList values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString v = QStringLiteral("Schacht %1 Haltung %2 Bemerkung frei").arg(i).arg(i % 97);
        // With match on, only even i get the suffix, so half the values hold the searched text,
        // once in lower case and once in upper case.
        if (match && i % 2 == 0) v += QStringLiteral(" &amp; Zustand &AMP; ok");
        values.append(v);
    }
    for (auto _ : state) {
        qsizetype total = 0;
        for (const QString& v : values) total += strings_replaceAll(v, u"&amp;", u"&", caseSensitive).size();
        benchmark::DoNotOptimize(total);
    }
    bench_reportPerCall(state, count);
}
// All four combinations of match and case sensitivity.
BENCHMARK(BM_replaceAll)
    ->ArgNames({"match", "caseSensitive"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, foundation_module); }
