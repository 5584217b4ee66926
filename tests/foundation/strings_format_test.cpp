// General float text and Format.

#include "foundation/strings.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One row of the general-format table: the value to write, the number of significant digits asked
// for, and the exact text expected when "." is passed as the separator.
struct GeneralCase {
    long double value;
    int precision;
    const char* expected;
};

TEST(StringsFormatGeneral, WritesDelphiGeneralText)
{
    // The rows set out the rules. Trailing zeros and a bare point are dropped, and negative zero
    // prints as "0". The exponent form, with no "+" and no leading zeros, is used once the decimal
    // exponent is below -4 or reaches the precision: 1e-5 gives "1E-5" while 0.0001 stays fixed,
    // and 1e15 at precision 15 gives "1E15". Halves round away from zero, so 0.125 to 2 digits
    // gives "0.13". A carry can add a digit: 99999.5 to 5 digits becomes 100000, whose exponent 5
    // reaches the precision, giving "1E5".
    const GeneralCase cases[] = {
        {0, 15, "0"},
        {-0.0L, 15, "0"},
        {1.5L, 15, "1.5"},
        {-1.5L, 15, "-1.5"},
        {1e-5L, 15, "1E-5"},
        {0.0001L, 15, "0.0001"},
        {0.00012345L, 15, "0.00012345"},
        {1e15L, 15, "1E15"},
        {999999999999999.0L, 15, "999999999999999"},
        {123456789012345.0L, 15, "123456789012345"},
        {1234567890123456.0L, 15, "1.23456789012346E15"},
        {1.0L / 3.0L, 15, "0.333333333333333"},
        {2.0L / 3.0L, 15, "0.666666666666667"},
        {-2.5E-10L, 15, "-2.5E-10"},
        {1.5E20L, 15, "1.5E20"},
        {100.0L, 15, "100"},
        {4294967296.0L, 15, "4294967296"},
        {-9007199254740992.0L, 15, "-9.00719925474099E15"},
        {0.1L + 0.2L, 15, "0.3"},
        {0.125L, 2, "0.13"},
        {-0.125L, 2, "-0.13"},
        {9.96L, 2, "10"},
        {99999.5L, 5, "1E5"},
        {12345.0L, 3, "1.23E4"},
        {125.0L, 2, "1.3E2"},
        {20240131.123456789L, 17, "20240131.123456789"},
        {20240131.123456789L, 15, "20240131.1234568"},
        {1.5L, 0, "2"},
        {std::numeric_limits<long double>::denorm_min(), 15, "3.64519953188247E-4951"},
        {std::numeric_limits<long double>::quiet_NaN(), 15, "NAN"},
        {std::numeric_limits<long double>::infinity(), 15, "INF"},
        {-std::numeric_limits<long double>::infinity(), 15, "-INF"},
    };
    // The value is printed as a double in the failure message, so two long doubles that differ
    // only beyond double precision print alike; the precision is shown as well.
    for (const GeneralCase& c : cases)
        EXPECT_EQ(strings_formatGeneral(c.value, c.precision, u'.'), QString::fromLatin1(c.expected))
            << double(c.value) << " precision " << c.precision;
}

// The separator argument replaces only the decimal mark, also inside the exponent form. floatToStr
// follows the separator set by DecimalSeparatorScope, while strings_floatToStrPoint writes "."
// under both the "," and the "." scope shown here.
TEST(StringsFormatGeneral, SeparatorOfTheCaller)
{
    EXPECT_EQ(strings_formatGeneral(1.25L, 15, u','), u"1,25");
    EXPECT_EQ(strings_formatGeneral(1.5E20L, 15, u','), u"1,5E20");
    {
        // The inner block ends the comma scope, so the checks after it run with "." again.
        DecimalSeparatorScope comma(u',');
        EXPECT_EQ(floatToStr(2.5L), u"2,5");
        EXPECT_EQ(strings_floatToStrPoint(2.5), u"2.5");
    }
    DecimalSeparatorScope point(u'.');
    EXPECT_EQ(floatToStr(2.5L), u"2.5");
    EXPECT_EQ(strings_floatToStrPoint(0.1), u"0.1");
}

// Point text read back through strings_strToFloatDef must come within a relative 1e-14. That
// leaves room for rounding at 15 significant digits, whose error is at most 5e-15 of the value.
// The default -1 would fall far outside this tolerance.
TEST(StringsFormatGeneral, FloatToStrPointReadsBack)
{
    const double values[] = {0.1, 1.0 / 3.0, 2600000.125, -1234.5678, 1e-7, 6.02214076e23};
    for (double v : values) {
        const double back = strings_strToFloatDef(strings_floatToStrPoint(v), -1);
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << v;
    }
}

// A Format row: the format text as UTF-8, the arguments in order, and the expected result as
// UTF-8.
struct FormatCase {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

TEST(StringsFormat, Specifiers)
{
    // Fixing the separator to "." makes the float rows independent of the process setting.
    DecimalSeparatorScope point(u'.');
    // "%u" and "%x" of -1 give 32-bit unsigned text, while "%d" takes full 64-bit values. With no
    // precision, "%f" gives 2 decimals. The precision of "%e" counts significant digits, so "%.3e"
    // of -1234.5 gives "-1.23E+003" with a three-digit signed exponent. 2.675 and 1.005 are stored
    // just below the half, so they round down, while the exact 0.125 rounds away from zero. "%1:s
    // %0:s %s" gives "b a b" because a plain specifier continues after the last indexed one. A "*"
    // takes the width or precision from the next argument, and a negative width left-aligns.
    const FormatCase cases[] = {
        {"plain", {}, "plain"},
        {"100%%", {}, "100%"},
        {"%d", {42}, "42"},
        {"%d", {-42}, "-42"},
        {"%5d|", {42}, "   42|"},
        {"%-5d|", {42}, "42   |"},
        {"%.4d", {-42}, "-0042"},
        {"%6.4d", {42}, "  0042"},
        {"%d", {qint64(9007199254740993LL)}, "9007199254740993"},
        {"%d", {std::numeric_limits<qint64>::min()}, "-9223372036854775808"},
        {"%u", {7}, "7"},
        {"%u", {-1}, "4294967295"},
        {"%x", {255}, "FF"},
        {"%.4x", {255}, "00FF"},
        {"%X", {-1}, "FFFFFFFF"},
        {"%p", {0x1234}, "00001234"},
        {"%s", {"abc"}, "abc"},
        {"%.2s", {"abc"}, "ab"},
        {"[%5s]", {"ab"}, "[   ab]"},
        {"[%-5s]", {"ab"}, "[ab   ]"},
        {"%s", {QChar(u'\u00e4')}, "\xc3\xa4"},
        {"%f", {1.5}, "1.50"},
        {"%.2f", {0.125}, "0.13"},
        {"%.2f", {-0.125}, "-0.13"},
        {"%.2f", {2.675}, "2.67"},
        {"%.2f", {1.005}, "1.00"},
        {"%.0f", {2.5}, "3"},
        {"%.0f", {0.5}, "1"},
        {"%.2f", {-0.001}, "0.00"},
        {"%.3f", {0.0006}, "0.001"},
        {"%.2f", {0.0049}, "0.00"},
        {"%1.9f", {20240131.123456789L}, "20240131.123456789"},
        {"%8.3f", {3.14159}, "   3.142"},
        {"%f", {3}, "3.00"},
        {"%.1f", {99.96}, "100.0"},
        {"%f", {1e20}, "1E20"},
        {"%e", {1.5}, "1.50000000000000E+000"},
        {"%.3e", {-1234.5}, "-1.23E+003"},
        {"%.3e", {0.000123456}, "1.23E-004"},
        {"%.2e", {0.0}, "0.0E+000"},
        {"%.2e", {125}, "1.3E+002"},    // halves left of the point go away from zero too
        {"%.2e", {-135.0}, "-1.4E+002"},
        {"%.2e", {1250.0}, "1.3E+003"},
        {"%.2e", {1249.0}, "1.2E+003"},
        {"%.1e", {2.5e20}, "3E+020"},
        {"%.3e", {9999.5}, "1.00E+004"},
        {"%g", {0.1}, "0.1"},
        {"%g", {1e20}, "1E20"},
        {"%.3g", {1234.5}, "1.23E3"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%.0n", {-999.5}, "-1,000"},
        {"%.1n", {12.25}, "12.3"},
        {"%m", {12.375}, "12.38"},
        {"%f", {std::numeric_limits<double>::quiet_NaN()}, "NAN"},
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"%*d|", {4, 7}, "   7|"},
        {"%-*d|", {4, 7}, "7   |"},
        {"%*d|", {-4, 7}, "7   |"},
        {"%.*f", {3, 1.0}, "1.000"},
        {"%*.*f", {7, 1, 2.25}, "    2.3"},
        {"%D and %S", {1, "x"}, "1 and x"},
        {"%s=%d;", {"n", 5}, "n=5;"},
    };
    // The format text is passed as the failure message, so a failing row names its specifier.
    for (const FormatCase& c : cases)
        EXPECT_EQ(Format(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected)) << c.format;
}

// "f", "g", "e" and "n" follow the process separator. Under ",", "%n" groups thousands with ".",
// as in "1.234,50", and "%d" is unaffected.
TEST(StringsFormat, FloatsFollowTheProcessSeparator)
{
    {
        DecimalSeparatorScope comma(u',');
        EXPECT_EQ(Format(u"%.2f", {1.5}), u"1,50");
        EXPECT_EQ(Format(u"%g", {1.25}), u"1,25");
        EXPECT_EQ(Format(u"%.3e", {1.5}), u"1,50E+000");
        EXPECT_EQ(Format(u"%n", {1234.5}), u"1.234,50");
        EXPECT_EQ(Format(u"%d", {1234}), u"1234");
    }
    DecimalSeparatorScope point(u'.');
    EXPECT_EQ(Format(u"%.2f", {1.5}), u"1.50");
    EXPECT_EQ(Format(u"%g", {1.25}), u"1.25");
}

// Each row must raise EConvertError. The rows cover an argument type the specifier does not take
// (text for "%d", a float for "%x", a number for "%s"), too few arguments, an index past the list,
// a truncated or unknown specifier, and a "*" fed with text.
TEST(StringsFormat, MismatchOrMissingArgumentRaises)
{
    struct Bad {
        const char* format;
        std::vector<FormatArg> args;
    };
    const Bad cases[] = {
        {"%d", {"text"}}, {"%d", {1.5}},  {"%x", {2.5}},   {"%f", {"1.5"}}, {"%s", {5}},
        {"%s", {}},       {"%d %d", {1}}, {"%2:d", {1, 2}}, {"%", {1}},      {"%5", {1}},
        {"%q", {1}},      {"%*d", {"4", 1}}, {"%.", {1.0}},
    };
    for (const Bad& c : cases)
        EXPECT_THROW(Format(QString::fromUtf8(c.format), c.args), EConvertError) << c.format;

    // FAIL() is reached only if no exception comes. The message quotes the whole format text, and
    // it differs between a type mismatch and a missing argument.
    try {
        Format(u"%d", {"text"});
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.message(), u"Format '%d' invalid or incompatible with argument");
    }
    try {
        Format(u"value %s", {});
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.message(), u"No argument for format 'value %s'");
    }
}

// Oversized widths and precisions raise whether they come from the format text or from "*",
// including the lowest and highest qint64. A moderate width of 20 still pads to exactly 20
// characters.
TEST(StringsFormat, HugeWidthIsRejected)
{
    EXPECT_THROW(Format(u"%999999999d", {1}), EConvertError);
    EXPECT_THROW(Format(u"%*d", {std::numeric_limits<qint64>::min(), 1}), EConvertError);
    EXPECT_THROW(Format(u"%.*f", {std::numeric_limits<qint64>::max(), 1.0}), EConvertError);
    EXPECT_EQ(Format(u"%20d", {1}).size(), 20);
}

} // namespace
