/*
 * Measures the most heap a piece of work holds through AddressSanitizer's allocation hooks,
 * declared weak so that without the sanitizer they are null and available() is false. The hooks
 * keep a process-wide count of live bytes and its running maximum. Each HeapPeak records the live
 * count when made and resets the shared peak to it, so making another meter also resets the peak
 * the first one reads.
 */
#include "tests/support/heappeak.h"

#include <atomic>
#include <cstddef>

// The allocation hooks of the sanitizers (present when the program runs under AddressSanitizer).
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                                                  size_t),
                                                                               void (*freeHook)(const volatile void*));
extern "C" __attribute__((weak)) size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {

// Bytes allocated and not freed since the hooks were installed, and their peak since the last meter.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void mallocHook(const volatile void*, size_t size)
{
    const long long live = g_live.fetch_add((long long)size, std::memory_order_relaxed) + (long long)size;
    long long peak = g_peak.load(std::memory_order_relaxed);
    // Raises the peak to live unless another thread already stored a higher value; a failed
    // exchange reloads peak and tries again.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) { }
}

void freeHook(const volatile void* p)
{
    // A free carries no size, so it is asked of the allocator; a null free changes nothing. Blocks
    // allocated before the hooks and freed after are subtracted without having been added, so live
    // may go below zero; only differences from m_base are reported.
    if (p)
        g_live.fetch_sub((long long)__sanitizer_get_allocated_size(p), std::memory_order_relaxed);
}

bool installHooks()
{
    return __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size
        && __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) != 0;
}

} // namespace

bool HeapPeak::available()
{
    // The hooks are installed on the first call only and stay installed for the life of the
    // process.
    static const bool installed = installHooks();
    return installed;
}

HeapPeak::HeapPeak()
{
    if (!available())
        return;
    m_base = g_live.load(std::memory_order_relaxed);
    g_peak.store(m_base, std::memory_order_relaxed);
}

long long HeapPeak::peakBytes() const
{
    return available() ? g_peak.load(std::memory_order_relaxed) - m_base : 0;
}
