// The driver of the regression pass: runs every file of the folders and the files given on the
// command line once through the target, in a sorted order, and fails at the first input that breaks
// (the sanitizers and the targets' own checks abort the process) or that exceeds its budget:
//
//   -timeout=<seconds>       the time one input may take (a watchdog ends a hanging input)
//   -heap_limit_mb=<mb>      the memory one input may hold at its peak, over what was held before it
//
// The memory is counted through the sanitizer's allocation hooks; a build without AddressSanitizer
// counts the growth of the process's peak resident memory instead.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// The allocation hooks of the sanitizers (present when the program runs under AddressSanitizer).
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
extern "C" __attribute__((weak)) size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {

// ---- the budget of one input ----------------------------------------------------------------------

struct Budget {
    double seconds = 0;     // 0: no limit
    long long heapMb = 0;   // 0: no limit
};

// Live heap bytes counted by the hooks, their peak since the last reset, and the limit (bytes over the
// level at the start of the input; 0: none).
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
std::atomic<long long> g_base{0};
std::atomic<long long> g_limit{0};
std::atomic<bool> g_hooked{false};
const char* g_current = "";

// Write and _exit only: a hook must not allocate.
[[noreturn]] void overBudget(const char* what)
{
    const char head[] = "\nregression: input over its budget: ";
    [[maybe_unused]] ssize_t n = ::write(2, head, sizeof head - 1);
    n = ::write(2, what, std::strlen(what));
    n = ::write(2, "\n  input: ", 10);
    n = ::write(2, g_current, std::strlen(g_current));
    n = ::write(2, "\n", 1);
    std::_Exit(3);
}

void mallocHook(const volatile void*, size_t size)
{
    const long long live = g_live.fetch_add((long long)size, std::memory_order_relaxed) + (long long)size;
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    const long long limit = g_limit.load(std::memory_order_relaxed);
    if (limit > 0 && live - g_base.load(std::memory_order_relaxed) > limit)
        overBudget("it holds more memory than its heap budget (-heap_limit_mb)");
}

void freeHook(const volatile void* p)
{
    if (p) g_live.fetch_sub((long long)__sanitizer_get_allocated_size(p), std::memory_order_relaxed);
}

long long peakRssBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (long long)usage.ru_maxrss * 1024;
}

// Ends the process when one input takes longer than its budget.
class Watchdog {
public:
    explicit Watchdog(double seconds) : m_seconds(seconds)
    {
        if (seconds > 0) m_thread = std::thread([this] { run(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(m_seconds));
        m_running = true;
        m_wake.notify_all();
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            if (!m_running) {
                m_wake.wait(lock);
                continue;
            }
            if (m_wake.wait_until(lock, m_deadline) == std::cv_status::timeout && m_running && !m_stop
                && std::chrono::steady_clock::now() >= m_deadline)
                overBudget("it takes longer than its time budget (-timeout)");
        }
    }

    double m_seconds;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_running = false;
    bool m_stop = false;
};

// ---- running the inputs ---------------------------------------------------------------------------

bool runFile(const std::filesystem::path& path, const Budget& budget, Watchdog& watchdog)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that a read past its end is caught as under libFuzzer.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    bytes = std::vector<char>();
    std::fprintf(stderr, "running %s (%zu bytes)\n", path.c_str(), copy.size());
    static std::string current;
    current = path.string();
    g_current = current.c_str();

    const long long rssBefore = peakRssBytes();
    g_base = g_live.load();
    g_peak = g_live.load();
    if (budget.heapMb > 0 && g_hooked) g_limit = budget.heapMb * 1024 * 1024;
    const auto start = std::chrono::steady_clock::now();
    watchdog.start();
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
    watchdog.stop();
    g_limit = 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const long long held = g_hooked ? g_peak - g_base : peakRssBytes() - rssBefore;
    std::fprintf(stderr, "  %.3f s, %.1f MB at its peak%s\n", seconds, double(held) / (1024 * 1024),
                 g_hooked ? "" : " (resident)");
    if (budget.heapMb > 0 && held > budget.heapMb * 1024 * 1024) {
        std::fprintf(stderr, "regression: %s holds %.1f MB at its peak, over its budget of %lld MB\n",
                     path.c_str(), double(held) / (1024 * 1024), budget.heapMb);
        return false;
    }
    return true;
}

bool parseOption(const char* arg, Budget& budget)
{
    const std::string a(arg);
    auto value = [&](const char* name, double& out) {
        const std::string prefix = std::string(name) + "=";
        if (a.rfind(prefix, 0) != 0) return false;
        out = std::strtod(a.c_str() + prefix.size(), nullptr);
        return true;
    };
    double v = 0;
    if (value("-timeout", v)) {
        budget.seconds = v;
        return true;
    }
    if (value("-heap_limit_mb", v)) {
        budget.heapMb = (long long)v;
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    Budget budget;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            if (!parseOption(argv[i], budget)) {
                std::fprintf(stderr, "unknown option %s\n", argv[i]);
                return 2;
            }
            continue;
        }
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [-timeout=<s>] [-heap_limit_mb=<mb>] <corpus folder or input file>...\n",
                     argv[0]);
        return 2;
    }
    // Counted from here on: what the start-up holds is not the inputs' doing.
    if (__sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size)
        g_hooked = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) != 0;
    Watchdog watchdog(budget.seconds);
    for (const auto& f : files)
        if (!runFile(f, budget, watchdog)) return 1;
    std::fprintf(stderr, "%zu inputs passed\n", files.size());
    return 0;
}
