// Date-times: the calendar, FormatDateTime, date strings and the yyyymmdd.hhnnsszzz numbers.

#include "foundation/strings.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Used only for dates from 1900 on, where adding the time fraction gives the intended moment; for
// negative day numbers the tests below subtract it instead.
TDateTime at(int y, int m, int d, int h = 0, int n = 0, int s = 0, int z = 0)
{
    return encodeDate(y, m, d) + encodeTime(h, n, s, z);
}

// ---- calendar -------------------------------------------------------------------------------------

TEST(DateTime, DayNumbers)
{
    struct Case {
        int y, m, d;
        double days;
    };
    // Day 0 is 30 December 1899. 1 March 1900 is 61 = 2 (1 January) + 31 + 28, so 1900 counts as a
    // common year.
    const Case cases[] = {
        {1899, 12, 30, 0},     {1899, 12, 31, 1},     {1900, 1, 1, 2},          {1900, 3, 1, 61},
        {1899, 12, 29, -1},    {1800, 1, 1, -36522},  {2000, 2, 29, 36585},     {2024, 1, 31, 45322},
        {2024, 2, 29, 45351},  {1, 1, 1, -693593},    {9999, 12, 31, 2958465},
    };
    // Each day number must also decode back to its date.
    for (const Case& c : cases) {
        EXPECT_EQ(encodeDate(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        decodeDate(c.days, y, m, d);
        // Packs year, month and day into one number, so one comparison checks all three and a
        // failure shows the whole date.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.days;
    }
}

TEST(DateTime, EveryDayRoundTrips)
{
    // Each day from 1 January 1600 to 31 December 2400 decodes to the date it was encoded from, and
    // consecutive dates are consecutive numbers.
    double expected = encodeDate(1600, 1, 1);
    // The span crosses 1700, 1800 and 1900, which are not leap years, and 1600, 2000 and 2400,
    // which are.
    for (int y = 1600; y <= 2400; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= 31; ++d) {
                // Skips impossible days the loops produce, such as 31 April, so expected advances
                // once per real day.
                if (!isValidDate(y, m, d)) continue;
                const double v = encodeDate(y, m, d);
                ASSERT_EQ(v, expected) << y << "-" << m << "-" << d;
                int yy, mm, dd;
                // Adds three quarters of a day away from zero, the direction the time takes for
                // that sign, so the date must come from the whole-day part and not from rounding.
                decodeDate(v < 0 ? v - 0.75 : v + 0.75, yy, mm, dd);
                ASSERT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + d);
                expected += 1;
            }
}

TEST(DateTime, Validation)
{
    struct Case {
        int y, m, d;
        bool valid;
    };
    const Case dates[] = {
        {2024, 2, 29, true}, {2023, 2, 29, false}, {2000, 2, 29, true}, {1900, 2, 29, false},
        {2024, 13, 1, false}, {2024, 0, 1, false}, {2024, 4, 31, false}, {2024, 1, 0, false},
        {0, 1, 1, false},    {10000, 1, 1, false}, {9999, 12, 31, true},
    };
    for (const Case& c : dates) {
        EXPECT_EQ(isValidDate(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
        if (!c.valid) {
            // Unlike isValidDate, encodeDate raises EConvertError for each invalid date, including
            // the years 0 and 10000 outside 1 to 9999.
            EXPECT_THROW(encodeDate(c.y, c.m, c.d), EConvertError);
        }
    }
    // Each time field is checked against its own limit: hours below 24, minutes and seconds below
    // 60, milliseconds below 1000, and none negative.
    EXPECT_THROW(encodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(encodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(encodeTime(0, 0, 60, 0), EConvertError);
    EXPECT_THROW(encodeTime(0, 0, 0, 1000), EConvertError);
    EXPECT_THROW(encodeTime(-1, 0, 0, 0), EConvertError);
    // 12:00 is exactly half a day.
    EXPECT_EQ(encodeTime(12, 0, 0, 0), 0.5);
}

TEST(DateTime, TimeOfDayRoundTripsAndNegativeValues)
{
    const int times[][4] = {{0, 0, 0, 0}, {23, 59, 59, 999}, {12, 34, 56, 789}, {6, 0, 0, 1}};
    for (const auto& t : times) {
        // Day 0 counts with the non-negative days, where the time is added.
        for (double day : {45322.0, -1.0, -36522.0, 0.0}) {
            // For a negative day the time is subtracted, so the value moves further below zero
            // while the time of day still reads forward from the day's start.
            const double v = day < 0 ? day - encodeTime(t[0], t[1], t[2], t[3]) : day + encodeTime(t[0], t[1], t[2], t[3]);
            int h, n, s, z, y, m, d;
            decodeTime(v, h, n, s, z);
            // Hours, minutes and seconds are packed into one number; milliseconds are compared on
            // their own.
            EXPECT_EQ((h * 100 + n) * 100 + s, (t[0] * 100 + t[1]) * 100 + t[2]) << v;
            EXPECT_EQ(z, t[3]) << v;
            decodeDate(v, y, m, d);
            int ey, em, ed;
            decodeDate(day, ey, em, ed);
            // The time fraction must not move the date off its day in either direction.
            EXPECT_EQ(y * 10000 + m * 100 + d, ey * 10000 + em * 100 + ed) << v;
        }
    }
    // -1.25 is 29 December 1899, 06:00: the fraction counts forward from the day's start.
    EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn", -1.25), u"1899-12-29 06:00");
}

TEST(DateTime, OutsideTheCalendarDecodesToZero)
{
    // -693594 is one day before 1 January 1 (-693593), and 2958466 is one day after 31 December
    // 9999 (2958465).
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300,
                     -693594.0, 2958466.0}) {
        // Every output starts at 1, so a call that left them unchanged would make the sum 7 rather
        // than 0.
        int y = 1, m = 1, d = 1, h = 1, n = 1, s = 1, z = 1;
        decodeDate(v, y, m, d);
        decodeTime(v, h, n, s, z);
        EXPECT_EQ(y + m + d + h + n + s + z, 0) << v;
    }
}

TEST(DateTime, QDateTimeConversion)
{
    const QDateTime dt(QDate(2024, 1, 31), QTime(12, 34, 56, 789));
    const TDateTime v = dateTime_fromQDateTime(dt);
    EXPECT_EQ(v, at(2024, 1, 31, 12, 34, 56, 789));
    EXPECT_EQ(dateTime_toQDateTime(v), dt);
    // The QDateTime path follows the same rule for times before 30 December 1899: 29 December at
    // 06:00 is -1.25.
    EXPECT_EQ(dateTime_fromQDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
}

// ---- FormatDateTime -------------------------------------------------------------------------------

TEST(FormatDateTime, Patterns)
{
    const TDateTime v = at(2024, 1, 31, 13, 5, 9, 7); // a Wednesday
    // The expectations assume the process date settings these tests run with: '.' as the date
    // separator (a '/' in the pattern prints it, as in yy/m/d), day-month-year short dates, and
    // English day and month names.
    const struct {
        const char16_t* pattern;
        const char16_t* expected;
    } cases[] = {
        {u"yyyy-mm-dd hh:nn:ss.zzz", u"2024-01-31 13:05:09.007"},
        {u"yyyymmdd.hhnnsszzz", u"20240131.130509007"},
        {u"yy/m/d", u"24.1.31"},
        {u"y", u"24"},
        {u"h:n:s.z", u"13:5:9.7"},
        {u"zz", u"7"},
        {u"hh:mm", u"13:05"},
        {u"mm hh:mm dd.mm", u"01 13:05 31.01"},
        {u"hh\"h\"mm", u"13h05"},
        {u"ddd dddd mmm mmmm", u"Wed Wednesday Jan January"},
        {u"ddddd", u"31.01.2024"},
        {u"dddddd", u"Wednesday, 31. January 2024"},
        {u"t|tt", u"13:05|13:05:09"},
        {u"c", u"31.01.2024 13:05:09"},
        {u"", u"31.01.2024 13:05:09"},
        {u"hh:nn am/pm", u"01:05 pm"},
        {u"h AM/PM", u"1 PM"},
        {u"h Am/pM", u"1 pM"},
        {u"h a/p", u"1 p"},
        {u"h ampm", u"1 PM"},
        {u"hh 'am/pm'", u"13 am/pm"},
        {u"hh dd am/pm", u"01 31 pm"},
        {u"am/pm hh", u"pm 13"},
        {u"'yyyy' \"mm\" yyyy", u"yyyy mm 2024"},
        {u"'open", u"open"},
        {u"x-q!", u"x-q!"},
        {u"aaa aaaa", u"Wed Wednesday"},
    };
    // The rows show these rules. mm right after an hour means minutes, and elsewhere it means the
    // month. y and yy both give two year digits, and zz, like z, gives unpadded milliseconds.
    // Quoted text is copied, and an unclosed quote runs to the end. An am/pm marker after an hour
    // switches that hour to the 12-hour clock and keeps the marker's own letter case, but in
    // "am/pm hh" the hour stays 13. Unknown letters are copied.
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, v), QString::fromUtf16(c.expected)) << QString::fromUtf16(c.pattern).toStdString();
}

TEST(FormatDateTime, DatesAndHoursAtTheEdges)
{
    // At midnight, 'c' prints only the date and leaves out the time.
    EXPECT_EQ(FormatDateTime(u"c", encodeDate(2024, 2, 29)), u"29.02.2024");
    // The 12-hour clock shows 00:30 as 12:30 am and noon as 12:00 pm.
    EXPECT_EQ(FormatDateTime(u"hh:nn am/pm", at(2024, 1, 1, 0, 30)), u"12:30 am");
    EXPECT_EQ(FormatDateTime(u"hh:nn am/pm", at(2024, 1, 1, 12, 0)), u"12:00 pm");
    // yyyy pads a small year to four digits, while yy of year 33 gives 33.
    EXPECT_EQ(FormatDateTime(u"yyyy yy d", encodeDate(33, 7, 4)), u"0033 33 4");
    // Day 0, 30 December 1899, is a Saturday, and day -1 is the Friday before it.
    EXPECT_EQ(FormatDateTime(u"ddd", 0), u"Sat");
    EXPECT_EQ(FormatDateTime(u"ddd", -1), u"Fri");
    EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd", encodeDate(1, 1, 1)), u"0001-01-01");
    EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", at(9999, 12, 31, 23, 59, 59, 999)),
              u"9999-12-31 23:59:59.999");
}

TEST(FormatDateTime, ValuesOutsideTheCalendarRaise)
{
    // decodeDate sets zeros for such values, but FormatDateTime raises EConvertError instead.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e10, -1e10})
        EXPECT_THROW(FormatDateTime(u"yyyy", v), EConvertError) << v;
}

// ---- date strings ---------------------------------------------------------------------------------

TEST(StringsDates, DateStringToInt)
{
    // The slash form is read day first, so 1/2/2024 is 1 February. The rows returning 0 show that
    // the year needs four digits, all three parts must be present and nothing may follow. The
    // result is year*10000 + month*100 + day, as 45.13.2024 gives 20241345.
    const struct {
        const char16_t* text;
        int expected;
    } cases[] = {
        {u"31.1.2024", 20240131},
        {u"31.01.2024", 20240131},
        {u"2024-01-31", 20240131},
        {u"2024-1-31", 20240131},
        {u"1/2/2024", 20240201},
        {u"no date", 0},
        {u"", 0},
        {u"31.1", 0},
        {u"31.1.", 0},
        {u"31.x.2024", 0},
        {u"31.1.2024 12:00", 0},
        {u"2024-01", 0},
        {u"24-01-31", 0},
        {u"45.13.2024", 20241345}, // no range check
        {u"1.1.999999999", 0},      // beyond the integer range
        {u"0.0.0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strings_dateStringToInt(c.text), c.expected) << QString::fromUtf16(c.text).toStdString();
}

// ---- yyyymmdd.hhnnsszzz ---------------------------------------------------------------------------

TEST(StringsDates, FloatDateTimeToDateTime)
{
    // Records trace messages so the test can confirm that none of these values, including the
    // rejected ones, writes one.
    TraceRecorder trace;
    const struct {
        long double value;
        TDateTime expected;
    } cases[] = {
        {20240131.235960L, at(2024, 2, 1)}, // second 60: 59 plus one second
        {20240131.123456789L, at(2024, 1, 31, 12, 34, 56, 789)},
        {20240131.1260L, at(2024, 1, 31, 12, 59)}, // minute 60 becomes 59
        {20240131L, at(2024, 1, 31)},
        {19000101.000000001L, at(1900, 1, 1, 0, 0, 0, 1)},
        {99991231.235959999L, at(9999, 12, 31, 23, 59, 59, 999)},
        {1.9e7L, 0}, // not above 1.9e7
        {19000000L, 0},
        {0, 0},
        {-20240131.0L, 0},
        {std::numeric_limits<long double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(floatDateTimeToDateTime(QStringLiteral("test"), c.value), c.expected) << double(c.value);
    // Zero, a negative value and NaN all return 0 silently, like the values at 1.9e7.
    EXPECT_TRUE(trace.messages.empty());
}

TEST(StringsDates, InvalidFloatDateTimeTraces)
{
    TraceRecorder trace;
    // Pins the process decimal separator to '.', so the number in the message reads
    // 20241331.120000000.
    DecimalSeparatorScope point(u'.');
    // Month 13 makes the date encoding fail. The function catches this, traces at level 0 under
    // "Strings" with the caller's tag in parentheses and the value with nine decimals, and returns
    // 0.
    EXPECT_EQ(floatDateTimeToDateTime(QStringLiteral("caller"), 20241331.12L), 0);
    ASSERT_EQ(trace.messages.size(), 1u);
    EXPECT_EQ(trace.messages[0].module, u"Strings");
    EXPECT_EQ(trace.messages[0].level, 0);
    EXPECT_EQ(trace.messages[0].text,
              u"Exception in \"floatDateTimeToDateTime\" (caller) for date=20241331.120000000: "
              u"Invalid argument to date encode");

    // Hour 24, 30 February, a nine-digit date part, infinity and 1e30 all fail inside the
    // conversion and are traced. Infinity is above 1.9e7, unlike NaN, which returns 0 silently in
    // the test above.
    const long double invalid[] = {20240131.24L, 20240230L, 100000101.12L,
                                   std::numeric_limits<long double>::infinity(), 1e30L};
    for (long double v : invalid) {
        trace.clear();
        EXPECT_EQ(floatDateTimeToDateTime(QStringLiteral("caller"), v), 0) << double(v);
        EXPECT_TRUE(trace.contains(QStringLiteral("Strings"), QStringLiteral("(caller) for date="))) << double(v);
    }
}

TEST(StringsDates, FloatDateTimeIgnoresTheProcessSeparator)
{
    TraceRecorder trace;
    // With ',' as the process separator, reading the number and building it from a date must give
    // the same results as with '.'.
    DecimalSeparatorScope comma(u',');
    EXPECT_EQ(floatDateTimeToDateTime(QString(), 20240131.235960L), at(2024, 2, 1));
    // 789 ms must come back as exactly the long double 20240131.123456789.
    EXPECT_EQ(strings_dateTimeToFloatDateTime(at(2024, 1, 31, 12, 34, 56, 789)), 20240131.123456789L);
    EXPECT_TRUE(trace.messages.empty());
    // The message writes the number as every formatted number: with the process separator.
    floatDateTimeToDateTime(QStringLiteral("x"), 20241331.5L);
    EXPECT_TRUE(trace.contains(QStringLiteral("Strings"), QStringLiteral("date=20241331,500000000:")));
}

TEST(StringsDates, FloatDateTimeStringToDateTime)
{
    TraceRecorder trace;
    // The string form takes ',' or '.' before the time and reads at most six time digits, so
    // milliseconds are dropped. Unlike the numeric form, it traces minute 60 ("0060") instead of
    // turning it into 59. Text that is not a number, empty text and 19000000 give 0 with no trace.
    const struct {
        const char16_t* text;
        TDateTime expected;
        bool traced;
    } cases[] = {
        {u"20240131,1234", at(2024, 1, 31, 12, 34), false},
        {u"20240131.123456", at(2024, 1, 31, 12, 34, 56), false},
        {u"20240131.1234567", at(2024, 1, 31, 12, 34, 56), false}, // six time digits only
        {u"20240131", at(2024, 1, 31), false},
        {u"20240131.", at(2024, 1, 31), false},
        {u"19000000", 0, false},
        {u"19000101", at(1900, 1, 1), false},
        {u"abc", 0, false},
        {u"", 0, false},
        {u"20241331.12", 0, true},
        {u"20240131.25", 0, true},
        {u"20240131.0060", 0, true},
    };
    for (const auto& c : cases) {
        trace.clear();
        EXPECT_EQ(floatDateTimeStringToDateTime(QString::fromUtf16(c.text), QStringLiteral("tag")), c.expected)
            << QString::fromUtf16(c.text).toStdString();
        // Checks, for each row, whether anything was traced against the row's flag.
        EXPECT_EQ(!trace.messages.empty(), c.traced) << QString::fromUtf16(c.text).toStdString();
    }
    trace.clear();
    // The message repeats the text with '.' in place of the ',' it was given.
    floatDateTimeStringToDateTime(QStringLiteral("20241331,12"), QStringLiteral("tag"));
    ASSERT_EQ(trace.messages.size(), 1u);
    EXPECT_EQ(trace.messages[0].text, u"Exception in \"floatDateTimeStringToDateTime\" (tag) for date=20241331.12: "
                                      u"Invalid argument to date encode");
}

TEST(StringsDates, DateTimeToFloatDateTime)
{
    // -1.25, which is 06:00 on 29 December 1899, gives 18991229.06, so negative values keep the
    // forward-reading time. Zero and values within seconds of it, such as 0.00005 days (about 4.3
    // s), give 0, as do 1e10 and NaN.
    const struct {
        TDateTime value;
        long double expected;
    } cases[] = {
        {at(2024, 1, 31), 20240131.0L},
        {at(2024, 1, 31, 12, 34, 56, 789), 20240131.123456789L},
        {-1.25, 18991229.06L},
        {at(2000, 2, 29, 23, 59, 59, 999), 20000229.235959999L},
        {0, 0},
        {0.00005, 0},
        {-0.0001, 0},
        {1e10, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strings_dateTimeToFloatDateTime(c.value), c.expected) << c.value;
}

TEST(StringsDates, FloatDateTimeRoundTripKeepsMilliseconds)
{
    // These include 1 ms, 999 ms and 500 ms, each of which must survive the trip through TDateTime
    // without moving to a neighbouring millisecond.
    const long double values[] = {20240131.123456789L, 19000101.000000001L, 99991231.235959999L,
                                  20000229.120000500L, 19991231.000000999L};
    for (long double v : values) {
        const TDateTime dt = floatDateTimeToDateTime(QString(), v);
        // The comparison is exact, so the result must equal the long double literal.
        EXPECT_EQ(strings_dateTimeToFloatDateTime(dt), v) << double(v);
    }
}

} // namespace
