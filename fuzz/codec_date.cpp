// Dates and times of the engine: date-times from and to their fields, the yyyymmdd.hhnnsszzz numbers
// and texts, day.month.year texts, FormatDateTime. Fields come from the front of an input; the rest is
// text to parse and a FormatDateTime pattern.
//
// Checks: fields survive a date-time, its yyyymmdd.hhnnsszzz number and its formatted text; date texts
// give day + 100 x month + 10000 x year.

#include <QString>
#include <cmath>
#include <cstring>

#include "foundation/datetime.h"
#include "foundation/strings.h"
#include "fuzz/support/fuzzsupport.h"

namespace {

// Inputs longer than this are refused with -1 before any field is read.
constexpr size_t kMaxInput = 4096;

// The seven fields of a date-time; the entry point draws each one slightly past its valid range
// (month 0 to 13, day 0 to 32, hour up to 24, minute and second up to 60, milliseconds up to
// 1000), so invalid combinations are met as well.
struct Fields {
    int year, month, day, hour, minute, second, msec;
};

// Zero-padded fixed-width text serves both as the failure message and as the exact text
// FormatDateTime must produce; year 7 becomes "0007".
QString show(const Fields& f)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour, f.minute, f.second,
                             f.msec);
}

void roundTrips(const Fields& f)
{
    // Only valid fields are encoded; invalid ones end the round trips here.
    if (!isValidDate(f.year, f.month, f.day) || !isValidTime(f.hour, f.minute, f.second, f.msec)) return;
    const TDateTime date = encodeDate(f.year, f.month, f.day);
    const TDateTime value = date + encodeTime(f.hour, f.minute, f.second, f.msec);
    // Before 30 December 1899 the engine's date-times count the time of day backwards; the fields are
    // compared from that day on.
    if (date < 0) return;

    // Value-initialised, so a field a decoder leaves untouched shows as zero in the message.
    Fields back{};
    decodeDate(value, back.year, back.month, back.day);
    decodeTime(value, back.hour, back.minute, back.second, back.msec);
    FUZZ_CHECK(show(back) == show(f), show(f) + QStringLiteral(" decoded as ") + show(back));
    FUZZ_CHECK(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", value) == show(f), show(f));
    const QDateTime qt = dateTime_toQDateTime(value);
    FUZZ_CHECK(qt.date() == QDate(f.year, f.month, f.day) && qt.time() == QTime(f.hour, f.minute, f.second, f.msec),
               show(f));
    FUZZ_CHECK(dateTime_fromQDateTime(qt) == value, show(f));

    if (f.year >= 1900) {
        // The number holds the date as yyyymmdd before the point and the time as nine digits
        // hhnnsszzz after it; parsing the printed form must give exactly the same long double.
        const long double number = strings_dateTimeToFloatDateTime(value);
        const QString expected = QString::asprintf("%04d%02d%02d.%02d%02d%02d%03d", f.year, f.month, f.day, f.hour,
                                                   f.minute, f.second, f.msec);
        long double parsed = 0;
        FUZZ_CHECK(strings_tryStrToExtended(expected, parsed) && parsed == number, show(f));
        const TDateTime again = floatDateTimeToDateTime(QStringLiteral("fuzz"), number);
        Fields twice{};
        decodeDate(again, twice.year, twice.month, twice.day);
        decodeTime(again, twice.hour, twice.minute, twice.second, twice.msec);
        FUZZ_CHECK(show(twice) == show(f), show(f) + QStringLiteral(" came back as ") + show(twice));

        // The text has no milliseconds, so it must give the date-time with milliseconds set to 0.
        const QString text = QString::asprintf("%04d%02d%02d.%02d%02d%02d", f.year, f.month, f.day, f.hour, f.minute,
                                               f.second);
        const TDateTime fromText = floatDateTimeStringToDateTime(text, QStringLiteral("fuzz"));
        FUZZ_CHECK(fromText == date + encodeTime(f.hour, f.minute, f.second, 0), text);
    }

    // For day 5, month 3 and year 2000 this is 5 + 300 + 20000000 = 20000305, whichever of the
    // three notations below is parsed.
    const int expected = f.day + 100 * f.month + 10000 * f.year;
    FUZZ_CHECK(strings_dateStringToInt(QString::asprintf("%d.%d.%d", f.day, f.month, f.year)) == expected, show(f));
    FUZZ_CHECK(strings_dateStringToInt(QString::asprintf("%02d/%02d/%d", f.day, f.month, f.year)) == expected, show(f));
    // The year-first notation is tried only for four-digit years.
    if (f.year >= 1000)
        FUZZ_CHECK(strings_dateStringToInt(QString::asprintf("%d-%d-%d", f.year, f.month, f.day)) == expected, show(f));
}

// Takes any double bit pattern, NaN and infinities included; only the decoded fields are checked,
// and an EConvertError from a pattern is accepted. The user pattern is cut to 64 characters.
void anything(double value, long double number, const QString& text)
{
    try {
        FormatDateTime(text.left(64), value);
    } catch (const EConvertError&) {
    }
    try {
        FormatDateTime(u"c dddd mmmm yyyy hh:nn:ss.zzz am/pm", value);
    } catch (const EConvertError&) {
    }
    int y, m, d, h, n, s, z;
    decodeDate(value, y, m, d);
    decodeTime(value, h, n, s, z);
    // A decoded year of 0 is not checked for a valid date.
    if (y != 0) FUZZ_CHECK(isValidDate(y, m, d), QString::asprintf("%d-%d-%d from %.17g", y, m, d, value));
    FUZZ_CHECK(isValidTime(h, n, s, z), QString::asprintf("%d:%d:%d.%d from %.17g", h, n, s, z, value));
    strings_dateTimeToFloatDateTime(value);
    floatDateTimeToDateTime(QStringLiteral("fuzz"), number);
    floatDateTimeStringToDateTime(text, QStringLiteral("fuzz"));
    strings_dateStringToInt(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    fuzzsupport::Reader in(data, size);
    Fields f;
    f.year = int(in.u32() % 10001);
    f.month = in.byte() % 14;
    f.day = in.byte() % 33;
    f.hour = in.byte() % 25;
    f.minute = in.byte() % 61;
    f.second = in.byte() % 61;
    f.msec = int(in.u32() % 1001);
    const uint64_t bits = in.u64();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Gives values from 0 to 99999.999999999, with nine decimals.
    const long double number = (long double)(in.u64() % 100000000000000ULL) / 1000000000.0L;
    // Whatever follows the fixed-size fields is both the text to parse and the FormatDateTime
    // pattern.
    const QString text = QString::fromUtf8(in.rest());

    roundTrips(f);
    anything(value, number, text);
    return 0;
}
