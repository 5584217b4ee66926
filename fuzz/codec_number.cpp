// Number text of the engine: parsing (integers, 64-bit integers, floating point and extended values,
// "," or "." as separator) and writing (general float text with up to 18 significant digits, either
// separator, Delphi's Format). Values come from the front of an input, the rest is text to parse and
// a format string.
//
// Checks: written numbers parse back to a value that is written the same way (15 digits survive a
// double, 18 an extended value); integers round-trip; fixed-point text is within half a unit of its
// last digit; parsers agree with each other.

#include <QString>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "foundation/datetime.h"
#include "foundation/strings.h"
#include "fuzz/support/fuzzsupport.h"

namespace {

constexpr size_t kMaxInput = 4096;

QString describe(long double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.21Lg", v);
    return QString::fromLatin1(buf);
}

void integers(qint32 i, qint64 j)
{
    int v = 0;
    FUZZ_CHECK(strings_tryStrToInt(QString::number(i), v) && v == i, QString::number(i));
    FUZZ_CHECK(strings_strToInt(QStringLiteral(" ") + QString::number(i) + QStringLiteral(" ")) == i, QString::number(i));
    qint64 w = 0;
    FUZZ_CHECK(strings_tryStrToInt64(QString::number(j), w) && w == j, QString::number(j));
    if (i >= 0) {
        FUZZ_CHECK(strings_tryStrToInt(u'$' + QString::number(i, 16), v) && v == i, QString::number(i, 16));
        FUZZ_CHECK(strings_tryStrToInt(QStringLiteral("0x") + QString::number(i, 16).toUpper(), v) && v == i,
                   QString::number(i, 16));
    }
    FUZZ_CHECK(Format(u"%d", {i}) == QString::number(i), QString::number(i));
    FUZZ_CHECK(Format(u"%d", {j}) == QString::number(j), QString::number(j));
}

// A double in the range where the general text of 15 digits parses back: normal numbers below the
// largest double.
bool doubleRoundTrips(long double v)
{
    const long double a = std::fabs(v);
    return a == 0 || (a >= 2 * DBL_MIN && a < 1.79769313486231e308L);
}

void general(long double value, int precision, QChar separator)
{
    const QString text = strings_formatGeneral(value, precision, separator);
    if (!std::isfinite(value)) return;
    FUZZ_CHECK(!text.contains(separator == u'.' ? u',' : u'.'), text);
    // Rounded to fewer digits a value may grow past the largest number; keep a decade away from it.
    const long double a = std::fabs(value);
    if (a != 0 && (a < 1e-4930L || a >= 1e4931L)) return;
    long double back = 0;
    FUZZ_CHECK(strings_tryStrToExtended(text, back), text + u' ' + describe(value));
    FUZZ_CHECK(strings_formatGeneral(back, precision, separator) == text, text + u' ' + describe(back));
    // Up to 15 digits survive a double as well, where the written number lies in its range.
    if (std::clamp(precision, 1, 18) <= 15 && doubleRoundTrips(back)) {
        double d = 0;
        FUZZ_CHECK(strings_tryStrToFloat(text, d), text + u' ' + describe(value));
        FUZZ_CHECK(strings_formatGeneral(d, precision, separator) == text, text + u' ' + describe(d));
    }
}

void doubles(double d)
{
    const QString point = strings_floatToStrPoint(d);
    if (!std::isfinite(d)) return;
    if (doubleRoundTrips(d)) {
        double back = 0;
        FUZZ_CHECK(strings_tryStrToFloat(point, back), point + u' ' + describe(d));
        FUZZ_CHECK(strings_floatToStrPoint(back) == point, point + u' ' + describe(back));
        FUZZ_CHECK(std::fabs(back - d) <= std::fabs(d) * 1e-14, point + u' ' + describe(d));
        DecimalSeparatorScope comma(u',');
        const QString text = floatToStr(d);
        double commaBack = 0;
        FUZZ_CHECK(strings_tryStrToFloat(text, commaBack) && commaBack == back, text + u' ' + point);
    }
    // Fixed-point text is the value rounded to its last digit.
    if (std::fabs(d) < 1e15) {
        for (int decimals = 0; decimals <= 6; ++decimals) {
            const QString fixed = Format(u"%.*f", {decimals, d});
            double back = 0;
            FUZZ_CHECK(strings_tryStrToFloat(fixed, back), fixed);
            FUZZ_CHECK(std::fabs(back - d) <= 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9) + std::fabs(d) * 1e-15,
                       fixed + u' ' + describe(d));
        }
    }
}

void parsing(const QString& text)
{
    int i = 0;
    qint64 j = 0;
    double d = 0;
    long double e = 0;
    const bool isInt = strings_tryStrToInt(text, i);
    const bool isInt64 = strings_tryStrToInt64(text, j);
    const bool isDouble = strings_tryStrToFloat(text, d);
    const bool isExtended = strings_tryStrToExtended(text, e);
    if (isInt) FUZZ_CHECK(isInt64 && j == i, text);
    if (isDouble) FUZZ_CHECK(isExtended, text);
    if (isInt && !text.contains(u'$') && !text.contains(u'x') && !text.contains(u'X'))
        FUZZ_CHECK(isDouble && d == double(i), text);
    FUZZ_CHECK(strings_strToFloatDef(text, -7.5) == (isDouble ? d : -7.5), text);
    strings_strToInt(text);
}

void format(const QString& pattern, qint32 i, double d, const QString& text)
{
    try {
        Format(pattern, {i, d, text, qint64(i) * 3, (long double)d / 7, -qint64(i), text.left(3)});
    } catch (const EConvertError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    fuzzsupport::Reader in(data, size);
    const uint64_t bits = in.u64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    const uint64_t mantissa = in.u64();
    const int exponent = int(qint16(in.u32() & 0xFFFF)) % 16446;
    const long double e = std::ldexp((in.byte() & 1 ? -1.0L : 1.0L) * (long double)mantissa, exponent - 63);
    const int precision = int(in.byte() % 22) - 2;
    const qint32 i = qint32(in.u32());
    const qint64 j = qint64(in.u64());
    const QString text = QString::fromUtf8(in.rest());

    integers(i, j);
    doubles(d);
    general(e, precision, u'.');
    general(e, precision, u',');
    general(d, precision, u'.');
    parsing(text);
    format(text.left(256), i, d, text);
    return 0;
}
