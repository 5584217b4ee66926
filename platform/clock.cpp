/*
 * Holds the process clock: a real one reading local time and steady_clock milliseconds, reached
 * through a pointer that platform_setClock swaps and that nullptr resets.
 */
#include "platform/clock.h"

#include <chrono>

namespace {

class SystemClock : public Clock {
public:
    QDateTime currentDateTime() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override
    {
        using namespace std::chrono;
        // steady_clock does not move when the wall clock is set, so elapsed times stay right.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

const SystemClock g_systemClock;
const Clock* g_clock = &g_systemClock;

} // namespace

const Clock& platform_clock() { return *g_clock; }

void platform_setClock(const Clock* clock) { g_clock = clock ? clock : &g_systemClock; }
