// Number parsing that takes "," and "." alike, and the process decimal separator.

#include "foundation/strings.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// No row expects this value as a result, so it tells "not a number" apart from any real result
// under the exact comparisons.
constexpr double kDefault = -777.0;

struct FloatCase {
    const char16_t* text;
    double expected; // kDefault: the text is not a number
};

// The rows set out the rules. Blanks, tabs and line ends around the number are trimmed, and either
// "," or "." serves as the single decimal mark, even at the start or end of the digits. Both marks
// together, grouping, inner blanks, doubled signs, a bare exponent, hex, "inf", "nan", digits of
// other scripts and values beyond double's range all give the default.
const FloatCase kFloatCases[] = {
    {u"1,5", 1.5},
    {u"1.5", 1.5},
    {u"-", kDefault},
    {u"\\", kDefault},
    {u"1.234,5", kDefault},
    {u"1,234.5", kDefault},
    {u"", kDefault},
    {u" 2.5 ", 2.5},
    {u"\t-0,25\r\n", -0.25},
    {u"+3", 3},
    {u"-0.5", -0.5},
    {u".5", 0.5},
    {u",5", 0.5},
    {u"5.", 5},
    {u"1e3", 1000},
    {u"1,5E-2", 0.015},
    {u"abc", kDefault},
    {u"1.5x", kDefault},
    {u"1 000", kDefault},
    {u"--1", kDefault},
    {u"+-1", kDefault},
    {u"1e", kDefault},
    {u".", kDefault},
    {u"-.", kDefault},
    {u"inf", kDefault},
    {u"nan", kDefault},
    {u"0x10", kDefault},
    {u"1e999", kDefault},
    {u"\u0661", kDefault}, // a digit of another script
    {u"\u00bd", kDefault},
};

// Every row runs under both process separators, so parsing must not depend on the setting.
TEST(StringsNumbers, StrToFloatDefTakesBothSeparators)
{
    for (QChar separator : {QChar(u'.'), QChar(u',')}) {
        DecimalSeparatorScope scope(separator);
        for (const FloatCase& c : kFloatCases)
            EXPECT_EQ(strings_strToFloatDef(c.text, kDefault), c.expected)
                << QString::fromUtf16(c.text).toStdString() << " with separator " << char(separator.unicode());
    }
}

TEST(StringsNumbers, StrToExtendedDefKeepsExtendedPrecision)
{
    for (QChar separator : {QChar(u'.'), QChar(u',')}) {
        DecimalSeparatorScope scope(separator);
        for (const FloatCase& c : kFloatCases) {
            // 1e999 overflows double but is checked below as a long double, which these checks
            // expect to reach it; 1e99999 overflows even that and gives the default.
            if (std::u16string_view(c.text) == u"1e999") continue; // within the extended range
            EXPECT_EQ(double(strings_strToExtendedDef(c.text, kDefault)), c.expected)
                << QString::fromUtf16(c.text).toStdString();
        }
        // With 17 significant digits, the long double parse matches the literal exactly. Going
        // through double loses digits, which the EXPECT_NE confirms.
        EXPECT_EQ(strings_strToExtendedDef(u"20240131.123456789", 0), 20240131.123456789L);
        EXPECT_EQ(strings_strToExtendedDef(u"20240131,123456789", 0), 20240131.123456789L);
        EXPECT_NE((long double)strings_strToFloatDef(u"20240131.123456789", 0), 20240131.123456789L);
        EXPECT_EQ(strings_strToExtendedDef(u"1e999", 0), 1e999L);
        EXPECT_EQ(strings_strToExtendedDef(u"1e99999", -1), -1);
    }
}

// The try functions return false on failure; "2,5," fails on its trailing ",". The out value is
// not checked after a failure.
TEST(StringsNumbers, TryStrToFloatReportsFailure)
{
    double d = 9;
    EXPECT_TRUE(strings_tryStrToFloat(u"2,5", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_FALSE(strings_tryStrToFloat(u"2,5,", d));
    long double e = 9;
    EXPECT_TRUE(strings_tryStrToExtended(u"-1e-3", e));
    EXPECT_EQ(e, -1e-3L);
    EXPECT_FALSE(strings_tryStrToExtended(u"-", e));
}

// strings_strToInt gives 0 for every failure, including values just outside int, decimals and
// trailing junk, so 0 cannot tell "0" from an error. "$" and "0x" read hex, and a sign goes before
// the "$".
TEST(StringsNumbers, StrToInt)
{
    const struct {
        const char16_t* text;
        int expected;
    } cases[] = {
        {u"", 0},
        {u"a", 0},
        {u"12", 12},
        {u"-12", -12},
        {u"+5", 5},
        {u" 7 ", 7},
        {u"007", 7},
        {u"2147483647", std::numeric_limits<int>::max()},
        {u"-2147483648", std::numeric_limits<int>::min()},
        {u"2147483648", 0},
        {u"-2147483649", 0},
        {u"99999999999999999999999", 0},
        {u"$1F", 31},
        {u"0x1f", 31},
        {u"-$10", -16},
        {u"1.5", 0},
        {u"1,0", 0},
        {u"1e3", 0},
        {u"-", 0},
        {u"+", 0},
        {u"$", 0},
        {u"0x", 0},
        {u"1 2", 0},
        {u"12a", 0},
        {u"+-1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strings_strToInt(c.text), c.expected) << QString::fromUtf16(c.text).toStdString();

    // The 64-bit limits are accepted exactly, and one past the maximum fails.
    qint64 big = 0;
    EXPECT_TRUE(strings_tryStrToInt64(u"9223372036854775807", big));
    EXPECT_EQ(big, std::numeric_limits<qint64>::max());
    EXPECT_TRUE(strings_tryStrToInt64(u"-9223372036854775808", big));
    EXPECT_EQ(big, std::numeric_limits<qint64>::min());
    EXPECT_FALSE(strings_tryStrToInt64(u"9223372036854775808", big));
    int small = 5;
    EXPECT_FALSE(strings_tryStrToInt(u"x", small));
}

// Scopes nest. Each restores the separator that was active when it began, so the inner scope gives
// back "," and the outer one gives back the value from before the test.
TEST(StringsNumbers, DecimalSeparatorScopeRestores)
{
    const QChar before = strings_getDecimalSeparator();
    {
        DecimalSeparatorScope comma(u',');
        EXPECT_EQ(strings_getDecimalSeparator(), u',');
        {
            DecimalSeparatorScope point(u'.');
            EXPECT_EQ(strings_getDecimalSeparator(), u'.');
        }
        EXPECT_EQ(strings_getDecimalSeparator(), u',');
    }
    EXPECT_EQ(strings_getDecimalSeparator(), before);
}

// Text written under a separator must read back under the same one. floatToStr must come within
// 1e-14 relative, "%.7e" within 1e-6, and "%.3f" within 0.0005, half of its last decimal. 1e300
// passes "%.3f" because "%f" falls back to the exponent form for large values, as the format table
// shows for 1e20.
TEST(StringsNumbers, WrittenNumbersReadBackUnderBothSeparators)
{
    const double values[] = {0.1, -2.5e-10, 123456789012345.0, 1.0 / 3.0, 1e300, 6.5};
    for (QChar separator : {QChar(u'.'), QChar(u',')}) {
        DecimalSeparatorScope scope(separator);
        for (double v : values) {
            EXPECT_NEAR(strings_strToFloatDef(floatToStr(v), kDefault), v, std::fabs(v) * 1e-14) << v;
            EXPECT_NEAR(strings_strToFloatDef(Format(u"%.7e", {v}), kDefault), v, std::fabs(v) * 1e-6) << v;
            EXPECT_NEAR(strings_strToFloatDef(Format(u"%.3f", {v}), kDefault), v, 0.0005) << v;
        }
    }
}

} // namespace
