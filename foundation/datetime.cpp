#include "foundation/datetime.h"

#include "platform/clock.h"

#include <cmath>

namespace {

// Days from 1 January of year 1 (proleptic Gregorian) to 30 December 1899.
constexpr qint64 kDelphiEpoch = 693593;
constexpr double kMsPerDay = 86400000.0;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && isLeap(y)) ? 29 : kDays[m - 1];
}

// Days since 1 January of year 1 for a valid date (that day is 0).
qint64 daysFromCivil(int y, int m, int d)
{
    const qint64 yy = y - 1;
    qint64 days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
    for (int i = 1; i < m; ++i) days += daysInMonth(y, i);
    return days + d - 1;
}

void civilFromDays(qint64 days, int& y, int& m, int& d)
{
    // Shift to 1 March of year 0 so that leap days fall at the end of a year.
    const qint64 z = days + 306; // days since 0000-03-01
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// Whole milliseconds of the time of day of a date-time, rounded as Delphi does.
qint64 msOfDay(TDateTime value)
{
    const double frac = std::fabs(value - std::trunc(value));
    qint64 ms = qint64(std::llround(frac * kMsPerDay));
    if (ms >= qint64(kMsPerDay)) ms = qint64(kMsPerDay) - 1;
    return ms;
}

// True for date-times from 1 January of year 1 to 31 December 9999 (the range the calendar covers).
bool inCalendarRange(TDateTime value) { return std::isfinite(value) && value > -693594.0 && value < 2958466.0; }

} // namespace

bool isValidDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

bool isValidTime(int hour, int minute, int second, int msec)
{
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 &&
           msec < 1000;
}

TDateTime encodeDate(int year, int month, int day)
{
    if (!isValidDate(year, month, day))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return double(daysFromCivil(year, month, day) - kDelphiEpoch);
}

TDateTime encodeTime(int hour, int minute, int second, int msec)
{
    if (!isValidTime(hour, minute, second, msec))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMsPerDay;
}

void decodeDate(TDateTime value, int& year, int& month, int& day)
{
    // Outside the calendar (or not a number) every field is 0.
    if (!inCalendarRange(value)) {
        year = month = day = 0;
        return;
    }
    // The integer part counts days; the fraction never moves the date, also for negative values.
    civilFromDays(qint64(std::trunc(value)) + kDelphiEpoch, year, month, day);
}

void decodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec)
{
    if (!inCalendarRange(value)) {
        hour = minute = second = msec = 0;
        return;
    }
    qint64 ms = msOfDay(value);
    msec = int(ms % 1000);
    ms /= 1000;
    second = int(ms % 60);
    ms /= 60;
    minute = int(ms % 60);
    hour = int(ms / 60);
}

TDateTime dateTime_fromQDateTime(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    if (!d.isValid()) return 0;
    const double days = double(daysFromCivil(d.year(), d.month(), d.day()) - kDelphiEpoch);
    const double time = t.isValid() ? t.msecsSinceStartOfDay() / kMsPerDay : 0.0;
    // Delphi keeps the time of day as a positive fraction also before 1899.
    return days >= 0 ? days + time : days - time;
}

QDateTime dateTime_toQDateTime(TDateTime value)
{
    int y, m, d, h, n, s, z;
    decodeDate(value, y, m, d);
    decodeTime(value, h, n, s, z);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, z));
}

TDateTime dateTime_now() { return dateTime_fromQDateTime(platform_clock().currentDateTime()); }
