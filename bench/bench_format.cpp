// libs: foundation
// Number and date text: Format of floats, general float text, FormatDateTime and the yyyymmdd.hhnnsszzz
// conversions. Every benchmark reports "per_call", the time of one call.

#include "bench/benchutil.h"
#include "foundation/init.h"
#include "foundation/strings.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// Coordinates and measures as the engine writes them.
std::vector<double> values()
{
    std::vector<double> v;
    const int n = bench_quick() ? 100 : 10000;
    v.reserve(size_t(n));
    for (int i = 0; i < n; ++i) v.push_back(2600000.0 + i * 0.137 + (i % 7) * 0.0005);
    return v;
}

void BM_format_fixed3(benchmark::State& state)
{
    const auto v = values();
    for (auto _ : state)
        for (double x : v) benchmark::DoNotOptimize(Format(u"%.3f", {x}));
    bench_reportPerCall(state, double(v.size()));
}
BENCHMARK(BM_format_fixed3);

void BM_floatToStrPoint(benchmark::State& state)
{
    const auto v = values();
    for (auto _ : state)
        for (double x : v) benchmark::DoNotOptimize(strings_floatToStrPoint(x));
    bench_reportPerCall(state, double(v.size()));
}
BENCHMARK(BM_floatToStrPoint);

void BM_formatDateTime(benchmark::State& state)
{
    const TDateTime t = encodeDate(2024, 1, 31) + encodeTime(12, 34, 56, 789);
    for (auto _ : state) benchmark::DoNotOptimize(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", t));
    bench_reportPerCall(state, 1);
}
BENCHMARK(BM_formatDateTime);

void BM_floatDateTimeRoundTrip(benchmark::State& state)
{
    const QString tag;
    for (auto _ : state)
        benchmark::DoNotOptimize(strings_dateTimeToFloatDateTime(floatDateTimeToDateTime(tag, 20240131.123456789L)));
    bench_reportPerCall(state, 1);
}
BENCHMARK(BM_floatDateTimeRoundTrip);

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, foundation_module); }
