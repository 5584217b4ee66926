// Date-time text: Delphi-compatible FormatDateTime, the date strings of the engine's files and the
// numeric date-time notation yyyymmdd.hhnnsszzz (kept in long double: 17 significant digits).
//
// Date and time texts use fixed settings: "/" in a pattern writes ".", ":" writes ":", the short date
// is dd.mm.yyyy and the long time hh:nn:ss; day and month names are English.

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr QChar kDateSeparator = u'.';
constexpr QChar kTimeSeparator = u':';
constexpr char16_t kShortDateFormat[] = u"dd/mm/yyyy";
constexpr char16_t kLongDateFormat[] = u"dddd, d. mmmm yyyy";
constexpr char16_t kShortTimeFormat[] = u"hh:nn";
constexpr char16_t kLongTimeFormat[] = u"hh:nn:ss";
constexpr char16_t kTimeAMString[] = u"AM";
constexpr char16_t kTimePMString[] = u"PM";

const char* const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

// 1 January of year 1 and 31 December 9999 as day numbers.
constexpr double kMinDay = -693593;
constexpr double kMaxDay = 2958465;

bool matchesFolded(QStringView pattern, qsizetype at, QStringView word)
{
    return pattern.size() - at >= word.size() && text_sameText(pattern.mid(at, word.size()), word);
}

class DateTimeWriter {
public:
    explicit DateTimeWriter(TDateTime value)
    {
        if (!std::isfinite(value) || !(value > kMinDay - 1) || !(value < kMaxDay + 1))
            throw EConvertError(QStringLiteral("Invalid argument to date encode"));
        decodeDate(value, m_year, m_month, m_day);
        decodeTime(value, m_hour, m_minute, m_second, m_msec);
        const qint64 days = qint64(std::trunc(value));
        // Day 0 (30 December 1899) was a Saturday; index 0 is Sunday.
        m_dayOfWeek = int(((days % 7) + 7 + 6) % 7);
    }

    QString write(QStringView pattern)
    {
        if (pattern.isEmpty())
            append(u"C", 0);
        else
            append(pattern, 0);
        return m_out;
    }

private:
    void number(int value, int digits) { m_out += QString::number(value).rightJustified(digits, u'0'); }

    void append(QStringView p, int level)
    {
        // Short and long formats may name other formats; two levels are enough and stop loops.
        if (level >= 2) return;
        char16_t lastToken = u' ';
        qsizetype i = 0;
        const qsizetype n = p.size();
        while (i < n) {
            const QChar starter = p[i];
            char16_t token = text_upperAZ(starter.unicode());
            if (token >= u'A' && token <= u'Z') {
                // "m" right after an hour means minutes.
                if (token == u'M' && lastToken == u'H') token = u'N';
                lastToken = token;
            }
            const qsizetype start = i;
            ++i;
            // The run of the same character.
            auto count = [&]() {
                while (i < n && p[i] == starter) ++i;
                return int(i - start);
            };
            switch (token) {
            case u'Y':
                if (count() <= 2)
                    number(m_year % 100, 2);
                else
                    number(m_year, 4);
                break;
            case u'M':
                appendMonth(count());
                break;
            case u'D':
                appendDay(count(), level);
                break;
            case u'H': {
                const int c = std::min(count(), 2);
                number(uses12HourClock(p, i) ? hourOf12HourClock() : m_hour, c);
                break;
            }
            case u'N':
                number(m_minute, std::min(count(), 2));
                break;
            case u'S':
                number(m_second, std::min(count(), 2));
                break;
            case u'Z':
                number(m_msec, count() >= 3 ? 3 : 1);
                break;
            case u'T':
                append(count() == 1 ? kShortTimeFormat : kLongTimeFormat, level + 1);
                break;
            case u'C':
                count();
                appendDateTime(level);
                break;
            case u'A':
                i = appendMarker(p, start);
                break;
            case u'/':
                m_out += kDateSeparator;
                break;
            case u':':
                m_out += kTimeSeparator;
                break;
            case u'\'':
            case u'"': {
                const qsizetype close = p.indexOf(starter, i);
                const qsizetype end = close < 0 ? n : close;
                m_out += p.mid(i, end - i);
                i = close < 0 ? n : close + 1;
                break;
            }
            default:
                m_out += starter;
                break;
            }
        }
    }

    // A run of c "m": the month, or its short or long name.
    void appendMonth(int c)
    {
        if (c <= 2)
            number(m_month, c);
        else
            m_out += QLatin1String(c == 3 ? kShortMonthNames[m_month - 1] : kLongMonthNames[m_month - 1]);
    }

    // A run of c "d": the day, the day's name, or (five and more) the short or long date.
    void appendDay(int c, int level)
    {
        if (c <= 2)
            number(m_day, c);
        else if (c == 3)
            m_out += QLatin1String(kShortDayNames[m_dayOfWeek]);
        else if (c == 4)
            m_out += QLatin1String(kLongDayNames[m_dayOfWeek]);
        else if (c == 5)
            append(kShortDateFormat, level + 1);
        else
            append(kLongDateFormat, level + 1);
    }

    int hourOf12HourClock() const
    {
        if (m_hour == 0)
            return 12;
        return m_hour > 12 ? m_hour - 12 : m_hour;
    }

    // "c": the short date, and the long time unless it is midnight.
    void appendDateTime(int level)
    {
        append(kShortDateFormat, level + 1);
        if (m_hour != 0 || m_minute != 0 || m_second != 0 || m_msec != 0) {
            m_out += u' ';
            append(kLongTimeFormat, level + 1);
        }
    }

    // The am/pm markers and the day names that begin with "a" at start; returns where the pattern
    // goes on. An "a" that begins none of them is written as it stands.
    qsizetype appendMarker(QStringView p, qsizetype start)
    {
        if (matchesFolded(p, start, u"am/pm")) {
            m_out += p.mid(m_hour >= 12 ? start + 3 : start, 2);
            return start + 5;
        }
        if (matchesFolded(p, start, u"a/p")) {
            m_out += p[m_hour >= 12 ? start + 2 : start];
            return start + 3;
        }
        if (matchesFolded(p, start, u"ampm")) {
            m_out += QStringView(m_hour >= 12 ? kTimePMString : kTimeAMString);
            return start + 4;
        }
        if (matchesFolded(p, start, u"aaaa")) {
            m_out += QLatin1String(kLongDayNames[m_dayOfWeek]);
            return start + 4;
        }
        if (matchesFolded(p, start, u"aaa")) {
            m_out += QLatin1String(kShortDayNames[m_dayOfWeek]);
            return start + 3;
        }
        m_out += p[start];
        return start + 1;
    }

    // An hour shows on the 12-hour clock when an am/pm marker follows before the next hour (quoted
    // text skipped).
    static bool uses12HourClock(QStringView p, qsizetype from)
    {
        bool quoted = false;
        for (qsizetype k = from; k < p.size(); ++k) {
            const char16_t c = p[k].unicode();
            if (c == u'\'' || c == u'"') {
                quoted = !quoted;
            } else if (!quoted && (c == u'a' || c == u'A')) {
                return matchesFolded(p, k, u"am/pm") || matchesFolded(p, k, u"a/p") || matchesFolded(p, k, u"ampm");
            } else if (!quoted && (c == u'h' || c == u'H')) {
                return false;
            }
        }
        return false;
    }

    int m_year = 0, m_month = 0, m_day = 0, m_hour = 0, m_minute = 0, m_second = 0, m_msec = 0;
    int m_dayOfWeek = 0;
    QString m_out;
};

// The integer of a text, or false when it is none.
bool intPart(QStringView text, qint64& value)
{
    int v = 0;
    if (!strings_tryStrToInt(text, v)) return false;
    value = v;
    return true;
}

// day + 100 x month + 10000 x year, or 0 when a part is not an integer or the sum leaves the integer
// range.
int combineDate(qint64 day, qint64 month, qint64 year)
{
    const qint64 v = day + 100 * month + 10000 * year;
    return (v >= INT_MIN && v <= INT_MAX) ? int(v) : 0;
}

int dayMonthYear(QStringView text, QChar separator)
{
    const qsizetype p = text.indexOf(separator);
    if (p < 0) return 0;
    qint64 day, month, year;
    if (!intPart(text.left(p), day)) return 0;
    const QStringView rest = text.mid(p + 1, 20);
    const qsizetype q = rest.indexOf(separator);
    if (q < 0) return 0;
    if (!intPart(rest.left(q), month)) return 0;
    if (!intPart(rest.mid(q + 1, 20), year)) return 0;
    return combineDate(day, month, year);
}

int yearMonthDay(QStringView text)
{
    if (text.size() <= 7 || text[4] != u'-') return 0;
    qint64 day, month, year;
    if (!intPart(text.left(4), year)) return 0;
    const QStringView rest = text.mid(5);
    const qsizetype q = rest.indexOf(u'-');
    if (q < 0) return 0;
    if (!intPart(rest.left(q), month)) return 0;
    if (!intPart(rest.mid(q + 1), day)) return 0;
    return combineDate(day, month, year);
}

// Rounds to the nearest integer, halves to the even neighbour.
qint64 roundHalfEven(long double v)
{
    const long double f = std::floor(v);
    const long double diff = v - f;
    qint64 r = qint64(f);
    if (diff > 0.5L || (diff == 0.5L && (r % 2) != 0)) ++r;
    return r;
}

QString exceptionText(const std::exception& e)
{
    if (const auto* c = dynamic_cast<const EConvertError*>(&e)) return c->message();
    return QString::fromUtf8(e.what());
}

} // namespace

QString FormatDateTime(QStringView pattern, TDateTime value) { return DateTimeWriter(value).write(pattern); }

int strings_dateStringToInt(QStringView text)
{
    int result = dayMonthYear(text, u'.');
    if (result == 0) result = dayMonthYear(text, u'/');
    if (result == 0) result = yearMonthDay(text);
    return result;
}

TDateTime floatDateTimeToDateTime(const QString& callerTag, long double value)
{
    if (!(value > 1.9e7L)) return 0;
    try {
        if (!std::isfinite(value)) throw EConvertError(QStringLiteral("Invalid floating point operation"));
        // Beyond this the year alone is far outside the calendar.
        if (value >= 1e12L) throw EConvertError(QStringLiteral("Invalid argument to date encode"));
        int year, month, day, hour, minute, second, msec;
        QString text;
        {
            // The field positions assume a point, whatever the process separator is.
            DecimalSeparatorScope point(u'.');
            text = Format(u"%1.9f", {value});
        }
        if (text.size() >= 18 && text[8] == u'.') {
            const QStringView t(text);
            year = strings_strToInt(t.mid(0, 4));
            month = strings_strToInt(t.mid(4, 2));
            day = strings_strToInt(t.mid(6, 2));
            hour = strings_strToInt(t.mid(9, 2));
            minute = strings_strToInt(t.mid(11, 2));
            second = strings_strToInt(t.mid(13, 2));
            msec = strings_strToInt(t.mid(15, 3));
        } else {
            const qint64 n = qint64(std::trunc(value));
            year = int(n / 10000);
            month = int((n / 100) % 100);
            day = int(n % 100);
            const long double t = (value - (long double)n) * 1000000.0L;
            const qint64 ti = qint64(std::trunc(t));
            hour = int(ti / 10000);
            minute = int((ti / 100) % 100);
            second = int(ti % 100);
            msec = int(roundHalfEven((t - (long double)ti) * 1000.0L));
        }
        bool extraSecond = false;
        if (minute > 59) minute = 59;
        if (second > 59) {
            second = 59;
            extraSecond = true;
        }
        if (msec > 999) msec = 999;
        const TDateTime date = encodeDate(year, month, day);
        encodeTime(hour, minute, second, msec); // validates
        const qint64 ms = ((qint64(hour) * 60 + minute) * 60 + second) * 1000 + msec + (extraSecond ? 1000 : 0);
        return date + double(ms) / 86400000.0;
    } catch (const std::exception& e) {
        debugMessage_write(QStringLiteral("Strings"), 0,
                           Format(u"Exception in \"floatDateTimeToDateTime\" (%s) for date=%1.9f: %s",
                                  {callerTag, value, exceptionText(e)}));
        return 0;
    }
}

TDateTime floatDateTimeStringToDateTime(const QString& text, const QString& callerTag)
{
    QString s = text;
    s.replace(u',', u'.');
    const qsizetype p = s.indexOf(u'.');
    const QStringView datePart = p < 0 ? QStringView(s) : QStringView(s).left(p);
    const QString timePart = p < 0 ? QString() : s.mid(p + 1, 6).leftJustified(6, u'0');
    const int d = strings_strToInt(datePart);
    const int t = strings_strToInt(timePart);
    if (d < 19000001) return 0;
    try {
        return encodeDate(d / 10000, (d / 100) % 100, d % 100) + encodeTime(t / 10000, (t / 100) % 100, t % 100, 0);
    } catch (const std::exception& e) {
        debugMessage_write(QStringLiteral("Strings"), 0,
                           Format(u"Exception in \"floatDateTimeStringToDateTime\" (%s) for date=%s: %s",
                                  {callerTag, s, exceptionText(e)}));
        return 0;
    }
}

long double strings_dateTimeToFloatDateTime(TDateTime value)
{
    if (std::fabs(value) <= 0.0001) return 0;
    try {
        return strings_strToExtendedDef(FormatDateTime(u"yyyymmdd.hhnnsszzz", value), 0);
    } catch (const std::exception&) {
        return 0;
    }
}
