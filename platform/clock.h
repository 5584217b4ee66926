#pragma once
// The clock seam: every throttle, time stamp and elapsed-time measure of the engine reads the time
// through here, so that tests can drive it by hand.

#include <QDateTime>
#include <QtGlobal>
#include <utility>

class Clock {
public:
    virtual ~Clock() = default;
    // Local wall-clock time.
    virtual QDateTime currentDateTime() const = 0;
    // Monotonic milliseconds since an arbitrary fixed point.
    virtual qint64 monotonicMs() const = 0;
};

// A clock that only moves when told to.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 1, 31), QTime(12, 0)))
        : m_now(std::move(start)) {}
    QDateTime currentDateTime() const override { return m_now; }
    qint64 monotonicMs() const override { return m_ms; }
    void advanceMs(qint64 ms) { m_ms += ms; m_now = m_now.addMSecs(ms); }
    void setDateTime(const QDateTime& dt) { m_now = dt; }

private:
    QDateTime m_now;
    qint64 m_ms = 0;
};

// The process clock. The real clock is used until another one is installed; installing nullptr
// returns to the real clock. The caller keeps ownership of an installed clock.
const Clock& platform_clock();
void platform_setClock(const Clock* clock);
