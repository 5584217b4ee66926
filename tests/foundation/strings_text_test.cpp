// Replacing, character references, special characters and environment variables.

#include "foundation/strings.h"
#include "tests/support/testsupport.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <pwd.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using testtext::q;
using testtext::u8;

// Only codes 0 to 32 are trimmed, so 160, 33 and 127 stay. The left and right variants trim one
// end each, and the QByteArrayView overload trims the same way on bytes.
TEST(TrimControl, takesOffBlanksAndControlCharactersAtTheEndsOnly)
{
    struct Case {
        QString text, both, left, right;
    } cases[] = {
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {" \t\r\n", "", "", ""},
        {"\x01 a b\x1F", "a b", "a b\x1F", "\x01 a b"},
        {" \ta\tb\r\n", "a\tb", "a\tb\r\n", " \ta\tb"},
        {q(u"\u00A0x\u00A0"), q(u"\u00A0x\u00A0"), q(u"\u00A0x\u00A0"), q(u"\u00A0x\u00A0")},  // code 160 stays
        {q(u"!x\u007F"), q(u"!x\u007F"), q(u"!x\u007F"), q(u"!x\u007F")},                         // so do 33 and 127
    };
    for (const Case& c : cases) {
        EXPECT_EQ(u8(strings_trimControl(c.text)), u8(c.both)) << u8(c.text);
        EXPECT_EQ(u8(strings_trimControlView(c.text).toString()), u8(c.both)) << u8(c.text);
        EXPECT_EQ(u8(strings_trimLeftControlView(c.text).toString()), u8(c.left)) << u8(c.text);
        EXPECT_EQ(u8(strings_trimRightControlView(c.text).toString()), u8(c.right)) << u8(c.text);
        // toLatin1 keeps every row unchanged, since every row's text lies within Latin-1.
        const QByteArray bytes = c.text.toLatin1();
        EXPECT_EQ(strings_trimRightControlView(QByteArrayView(bytes)).toByteArray(), c.right.toLatin1()) << u8(c.text);
    }
}

// When nothing is trimmed, the result shares the input's data. The view of a padded text starts
// one character into the original buffer.
TEST(TrimControl, aTextWithNothingToTakeOffComesBackAsTheSameString)
{
    const QString text = QString::fromLatin1("abc");
    EXPECT_EQ(strings_trimControl(text).constData(), text.constData());
    const QString padded = QStringLiteral(" abc ");
    const QStringView view = strings_trimControlView(padded);
    EXPECT_EQ(view.data(), padded.constData() + 1);
}

// Matches are found left to right, and the search resumes after the inserted text, so replacing
// "x" with "yx" ends. Overlaps are not reconsidered: "aaa" with "aa" gives "ba". Only A to Z fold,
// and an empty find changes nothing.
TEST(ReplaceAll, replacesLeftToRightWithoutSearchingInsertedText)
{
    struct Case {
        QString text, find, replace;
        bool caseSensitive;
        QString result;
    } cases[] = {
        {"aXbx", "x", "yx", false, "ayxbyx"},
        {"aXbx", "x", "yx", true, "aXbyx"},
        {"aaa", "aa", "b", true, "ba"},              // no overlap
        {"abcABC", "B", "", false, "acAC"},          // unchanged characters keep their case
        {q(u"\u00C4\u00E4A"), q(u"\u00E4"), "x", false, q(u"\u00C4xA")}, // only A to Z fold
        {"abc", "", "z", true, "abc"},
        {"", "a", "b", true, ""},
        {"a", "abc", "b", false, "a"},
        {"x", "x", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text) + " / " + u8(c.find));
        EXPECT_EQ(u8(strings_replaceAll(c.text, c.find, c.replace, c.caseSensitive)), u8(c.result));
    }
}

// Without a match, the input comes back sharing its data in both case modes.
TEST(ReplaceAll, aTextWithoutMatchComesBackAsTheSameString)
{
    const QString text = QString(2000, u'a');
    EXPECT_EQ(strings_replaceAll(text, u"b", u"c", true).constData(), text.constData());
    EXPECT_EQ(strings_replaceAll(text, u"B", u"c", false).constData(), text.constData());
}

TEST(ReplaceAll, manyMatchesInOneText)
{
    // 200000 matches of "B" against "b" in case-insensitive mode must each become "xy", with the
    // "a" characters left untouched.
    const QString text = QString("ab").repeated(200000);
    const QString result = strings_replaceAll(text, u"B", u"xy", false);
    EXPECT_EQ(result, QString("axy").repeated(200000));
}

// Characters from the set < = , ; & # ' " > and control characters become decimal references. é
// and þ stay, while 255 and above are encoded. Each UTF-16 unit is written on its own, so a
// surrogate pair gives two references. strings_encodeChars takes the extra characters to encode,
// and with its flag set, é and U+0080 are encoded too.
TEST(EncodeChars, writesNumericReferences)
{
    struct Case {
        QString text;
        std::string xml;
    } cases[] = {
        {"<", "&#60;"},
        {"a=b, c;d", "a&#61;b&#44; c&#59;d"},
        {"&#'\">", "&#38;&#35;&#39;&#34;&#62;"},
        {"\t\x1f", "&#9;&#31;"},
        {q(u"\u00E9\u00FE\u00FF"), u8(q(u"\u00E9\u00FE")) + "&#255;"}, // above 254
        {q(u"\u20AC"), "&#8364;"},
        {q(u"\U0001F600"), "&#55357;&#56832;"}, // each code unit on its own
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(u8(strings_encodeXmlChars(c.text)), c.xml);
    }
    EXPECT_EQ(u8(strings_encodeChars(q(u"\u00E9x"), u"x", true)), "&#233;&#120;");
    EXPECT_EQ(u8(strings_encodeChars(q(u"\u0080"), u"", false)), u8(q(u"\u0080")));
    EXPECT_EQ(u8(strings_encodeChars(q(u"\u0080"), u"", true)), "&#128;");
}

// Decimal references ending in ";" decode, leading zeros included, and the named forms decode in
// any case. Hex references, "&amp;", "&#0;" and references without ";" stay as text. Code points
// above U+FFFF become surrogate pairs, and values past U+10FFFF or overflowing digits are dropped.
// A stray "&" does not stop the next reference, so "&&#60;" gives "&<".
TEST(DecodeXmlChars, decodesNumericAndTheFourNamedReferences)
{
    struct Case {
        QString text;
        QString result;
    } cases[] = {
        {"&#60;", "<"},
        {"a&#61;b", "a=b"},
        {"&#0060;", "<"},
        {"&quot;", "\""},
        {"&QuOt;x", "\"x"},
        {"&gt;&LT;&st;&St;", "><<<"},
        {"&amp;", "&amp;"},                         // the ampersand reference is not decoded
        {"a&b", "a&b"},
        {"&", "&"},
        {"&#", "&#"},
        {"&#;", "&#;"},
        {"&#65", "&#65"},                           // digits without ";"
        {"&#x41;", "&#x41;"},
        {"&#0;", "&#0;"},                           // no NUL from a reference
        {"&#128512;", q(u"\U0001F600")},      // above U+FFFF: a surrogate pair
        {"&#1114111;", QString(QChar(QChar::highSurrogate(0x10FFFF))) + QChar(QChar::lowSurrogate(0x10FFFF))},
        {"a&#1114112;b", "ab"},                     // beyond the last code point: dropped
        {"a&#99999999999999999999999;b", "ab"},
        {"&#55357;&#56832;", q(u"\U0001F600")},
        {"&&#60;", "&<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(strings_decodeXmlChars(c.text), c.result);
    }
}

// Odd rounds draw any UTF-16 unit from 1 to 0xFFFF, lone surrogates included, and even rounds draw
// ASCII. Unit 0 is left out because "&#0;" is not decoded, so it would not come back.
TEST(DecodeXmlChars, encodingThenDecodingGivesBackEveryBmpText)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> unit(1, 0xFFFF), length(0, 40), ascii(1, 127);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        for (int n = length(rng); n > 0; --n) text.append(QChar(char16_t(round % 2 ? unit(rng) : ascii(rng))));
        const QString back = strings_decodeXmlChars(strings_encodeXmlChars(text));
        ASSERT_EQ(back, text) << round;
    }
}

// Anything not an ASCII letter or digit and not in keep becomes "_", ü and the blank included. "-"
// survives only when listed.
TEST(ReplaceSpecialChars, keepsLettersDigitsAndTheGivenCharacters)
{
    struct Case {
        QString text, keep;
        std::string result;
    } cases[] = {
        {q(u"B\u00FCro 1.txt"), ".", "B_ro_1.txt"},
        {"a-b_c", "", "a_b_c"},
        {"a-b_c", "-_", "a-b_c"},
        {"AZaz09", "", "AZaz09"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(u8(strings_replaceSpecialChars(c.text, c.keep)), c.result);
    }
}

// ---- environment ----------------------------------------------------------------------------------

class Environment : public testing::Test {
protected:
    // The level state is process-wide. Resetting it before and after each test keeps a failed test
    // that left levels open from affecting the next one.
    void SetUp() override { strings_resetEnvironmentLevels(); }
    void TearDown() override { strings_resetEnvironmentLevels(); }
    // The tests' variables start unset, and what a test sets of them goes again at its end.
    const ScopedEnv m_unset[6] = {{"INSPEX_ENV_A", ScopedEnv::unset},     {"INSPEX_ENV_B", ScopedEnv::unset},
                                  {"Inspex_Env_Mixed", ScopedEnv::unset}, {"inspex_env_mixed", ScopedEnv::unset},
                                  {"INSPEX_ENV_EXACT", ScopedEnv::unset}, {"inspex_env_exact", ScopedEnv::unset}};
};

// A level keeps a variable's value from before its first change within that level, so pop brings
// back "first", not "second".
TEST_F(Environment, setPushSetPopRestoresTheFirstSetting)
{
    strings_setEnvironmentVariable("INSPEX_ENV_A", "first");
    strings_pushEnvironmentLevel();
    EXPECT_EQ(strings_environmentLevel(), 1);
    strings_setEnvironmentVariable("INSPEX_ENV_A", "second");
    strings_setEnvironmentVariable("INSPEX_ENV_A", "third"); // a second change within the level
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"INSPEX_ENV_A")), "third");
    strings_popEnvironmentLevel();
    EXPECT_EQ(strings_environmentLevel(), 0);
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"INSPEX_ENV_A")), "first");
}

// a is set before the first push and restored by its destructor. The extra pop at level 0 must
// leave the level at 0.
TEST_F(Environment, nestedLevelsRestoreInTurn)
{
    const ScopedEnv a("INSPEX_ENV_A", "0");
    strings_pushEnvironmentLevel();
    strings_setEnvironmentVariable("INSPEX_ENV_A", "1");
    strings_pushEnvironmentLevel();
    strings_setEnvironmentVariable("INSPEX_ENV_A", "2");
    strings_popEnvironmentLevel();
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"INSPEX_ENV_A")), "1");
    strings_popEnvironmentLevel();
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"INSPEX_ENV_A")), "0");
    strings_popEnvironmentLevel(); // at level 0 the level stays 0
    EXPECT_EQ(strings_environmentLevel(), 0);
}

// A variable that did not exist before the level remains set after pop, but empty, and reads as
// "".
TEST_F(Environment, aVariableThatDidNotExistComesBackEmpty)
{
    strings_pushEnvironmentLevel();
    strings_setEnvironmentVariable("INSPEX_ENV_B", "x");
    EXPECT_EQ(qEnvironmentVariable("INSPEX_ENV_B"), "x");
    strings_popEnvironmentLevel();
    EXPECT_TRUE(qEnvironmentVariableIsSet("INSPEX_ENV_B"));
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("INSPEX_ENV_B"));
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"INSPEX_ENV_B")), "");
}

// The exact name is tried first, and a case-insensitive match is the fallback. An empty name or a
// name with "=" gives "".
TEST_F(Environment, namesAreFoundRegardlessOfCaseButTheExactNameComesFirst)
{
    const ScopedEnv mixed("Inspex_Env_Mixed", "m");
    const ScopedEnv upper("INSPEX_ENV_EXACT", "upper");
    const ScopedEnv lower("inspex_env_exact", "lower");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"INSPEX_ENV_MIXED")), "m");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"inspex_env_mixed")), "m");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"inspex_env_exact")), "lower");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"INSPEX_ENV_EXACT")), "upper");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"INSPEX_ENV_NONE")), "");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"")), "");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"A=B")), "");
}

// A change under another case updates the existing variable instead of creating a second one, and
// pop restores its old value.
TEST_F(Environment, aChangeUnderAnotherCaseChangesTheExistingVariable)
{
    const ScopedEnv mixed("Inspex_Env_Mixed", "old");
    strings_pushEnvironmentLevel();
    strings_setEnvironmentVariable("inspex_env_mixed", "new");
    EXPECT_EQ(qEnvironmentVariable("Inspex_Env_Mixed"), "new");
    EXPECT_FALSE(qEnvironmentVariableIsSet("inspex_env_mixed"));
    strings_popEnvironmentLevel();
    EXPECT_EQ(qEnvironmentVariable("Inspex_Env_Mixed"), "old");
}

// Empty names and names containing "=" are not set, so no variable "A" appears afterwards.
TEST_F(Environment, invalidNamesAreIgnored)
{
    strings_setEnvironmentVariable("", "x");
    strings_setEnvironmentVariable("A=B", "x");
    strings_pushEnvironmentLevel();
    strings_popEnvironmentLevel();
    EXPECT_FALSE(qEnvironmentVariableIsSet("A"));
}

// Both names come back non-empty under either spelling. With USER set, username returns USER's
// value.
TEST_F(Environment, userAndComputerNamesAreAlwaysThere)
{
    EXPECT_FALSE(strings_getEnvironmentVariable(u"username").isEmpty());
    EXPECT_FALSE(strings_getEnvironmentVariable(u"UserName").isEmpty());
    EXPECT_FALSE(strings_getEnvironmentVariable(u"computername").isEmpty());
    EXPECT_FALSE(strings_getEnvironmentVariable(u"COMPUTERNAME").isEmpty());

    const ScopedEnv noUser("USER", ScopedEnv::unset);
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    // This runs only when no USERNAME exists in either case, since the case-insensitive lookup
    // would find such a variable first. The name must then come from the password entry of the
    // effective user.
    if (!qEnvironmentVariableIsSet("USERNAME") && !qEnvironmentVariableIsSet("username")) {
        EXPECT_EQ(u8(strings_getEnvironmentVariable(u"username")), std::string(pw->pw_name));
    }
    const ScopedEnv user("USER", "someone");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"username")), "someone");
}

} // namespace
