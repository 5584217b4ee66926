#pragma once
// Coverage that grows with how much a load made per byte of its input.
//
// Coverage alone does not lead a fuzzer to inputs that multiply (inserts of blocks of inserts,
// geometry that names the same items again and again): such an input runs the same code as a small
// one. noteGrowth passes one more distinct function for each doubling of the ratio, so that libFuzzer
// keeps the inputs that make more per byte and mutates them further, until the reader's budget, or
// the run's memory and time limits, are met.

#include <cstddef>
#include <utility>

namespace fuzzsupport {

namespace growth_internal {

inline volatile int g_level = 0;

template <int N>
__attribute__((noinline)) void reached()
{
    g_level = N;
}

template <int... N>
void reachedUpTo(int level, std::integer_sequence<int, N...>)
{
    // One call of a function of its own per level reached: a new edge for libFuzzer each time.
    ((level > N ? reached<N>() : void()), ...);
}

} // namespace growth_internal

// made: elements, points or whatever the load produced; size: the input's bytes.
inline void noteGrowth(long long made, size_t size)
{
    int level = 0;
    for (long long per = (long long)size + 1; level < 32 && made >= per; per *= 2) ++level;
    growth_internal::reachedUpTo(level, std::make_integer_sequence<int, 32>());
}

} // namespace fuzzsupport
