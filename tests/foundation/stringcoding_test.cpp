/*
 * Checks the string coding. A text becomes two hex digits for the key, then two per character
 * holding (code + key) mod 256, then four for the sum of the original codes mod 65536, all in
 * upper case. Decoding is lenient, while isEncoded demands the exact upper-case form with a
 * matching checksum; decodeIfEncoded decodes only what isEncoded accepts and returns anything else
 * unchanged. Characters above 255 are encoded as '?'. The file also covers hexPairToByte, the
 * range of random keys and the masking of passwords in connection strings.
 */
#include "foundation/stringcoding.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

struct EncodeCase {
    QString text;
    int key;
    QString code;
};

TEST(StringCoding, EncodesByKeyWithChecksum)
{
    // Worked row: "AB" with key 0x10 gives 0x41+0x10 = 0x51 and 0x42+0x10 = 0x52, and the checksum
    // 0x41+0x42 = 0x83 is written as 0083.
    const EncodeCase cases[] = {
        {QString(), 0, "000000"},
        {QString(), 0x3A, "3A0000"},
        {"a", 0xFF, "FF600061"},   // 97 + 255 - 256 = 96 = 0x60
        {"a", 0, "00610061"},
        {"AB", 0x10, "10515200" "83"},
        {QStringLiteral(u"\u00E4"), 0x20, "2004" "00E4"}, // 228 + 32 - 256 = 4
        {"ab", 0x1FF, "FF60610" "0C3"}, // only the low eight bits of the key count
    };
    for (const EncodeCase& c : cases) {
        const QString& text = c.text;
        // Each code must also decode back to its text, be recognised as encoded, and come out
        // decoded from decodeIfEncoded.
        EXPECT_EQ(stringCoding_encode(text, c.key), c.code) << c.code.toStdString();
        EXPECT_EQ(stringCoding_decode(c.code), text) << c.code.toStdString();
        EXPECT_TRUE(stringCoding_isEncoded(c.code)) << c.code.toStdString();
        EXPECT_EQ(stringCoding_decodeIfEncoded(c.code), text);
    }
}

TEST(StringCoding, ChecksumWrapsAt65536)
{
    const QString text(300, QChar(0xFF)); // 300 * 255 = 76500 = 65536 + 10964 (0x2AD4)
    const QString code = stringCoding_encode(text, 1);
    // Two key digits, 300 characters of two digits each, and four checksum digits.
    EXPECT_EQ(code.size(), 2 + 600 + 4);
    EXPECT_TRUE(code.endsWith("2AD4"));
    // Key 01, and 0xFF + 1 = 0x100 wraps to 00 for the first character.
    EXPECT_TRUE(code.startsWith("0100"));
    EXPECT_EQ(stringCoding_decode(code), text);
}

TEST(StringCoding, RoundTripsEveryKey)
{
    QString text;
    // All 256 character codes against all 256 keys, so every wrap-around of code + key is
    // exercised.
    for (int c = 0; c < 256; ++c) text.append(QChar(char16_t(c)));
    for (int key = 0; key < 256; ++key) {
        const QString code = stringCoding_encode(text, key);
        ASSERT_EQ(stringCoding_decode(code), text) << key;
        ASSERT_TRUE(stringCoding_isEncoded(code)) << key;
    }
}

TEST(StringCoding, LowerCaseFormDecodesButIsNotRecognised)
{
    const QString code = stringCoding_encode("Geheim!", 0xAB);
    const QString lower = code.toLower();
    // Guards against a code with no letters, which would make the rest of the test prove nothing.
    ASSERT_NE(lower, code);
    EXPECT_EQ(stringCoding_decode(lower), "Geheim!");
    EXPECT_FALSE(stringCoding_isEncoded(lower));
    EXPECT_EQ(stringCoding_decodeIfEncoded(lower), lower);
}

TEST(StringCoding, PlainTextsAreLeftAlone)
{
    // FF600062 decodes to 'a' (0x61) but carries the checksum 0x62, so only the checksum rejects
    // it; FF60Z061 holds a non-hex digit.
    const char* plain[] = {"", "12345", "secret", "DEADBEEF", "00000", "0000000", "FF600062", "FF60006",
                           "password with blanks", "FF60Z061"};
    for (const char* p : plain) {
        EXPECT_FALSE(stringCoding_isEncoded(p)) << p;
        EXPECT_EQ(stringCoding_decodeIfEncoded(p), QString(p)) << p;
    }
}

TEST(StringCoding, DecodeOfShortOrOddCodes)
{
    EXPECT_EQ(stringCoding_decode(""), "");
    // Decoding never checks the checksum: FF6000 holds key plus checksum 0x6000, which does not
    // fit an empty text, and still decodes to empty.
    EXPECT_EQ(stringCoding_decode("FF"), "");
    EXPECT_EQ(stringCoding_decode("FF6000"), "");
    EXPECT_EQ(stringCoding_decode("FF600061"), "a");
    EXPECT_EQ(stringCoding_decode("FF6060061"), "a");  // a single digit left at the end is ignored
    EXPECT_EQ(stringCoding_decode("00ZZ0000"), QString(QChar(0)));  // invalid digits count as 0
}

TEST(StringCoding, CharactersAbove255BecomeQuestionMarks)
{
    const QString text = QStringLiteral("Pa\u20ACwort\u4E2D");
    const QString code = stringCoding_encode(text, 0x42);
    // Each character still takes two digits, so the characters above 255 are replaced, not
    // dropped.
    EXPECT_EQ(code.size(), 2 + 2 * text.size() + 4);
    EXPECT_EQ(stringCoding_decode(code), QStringLiteral("Pa?wort?"));
    // The code equals the one for the text with '?' already in place, so the replacement happens
    // before the checksum is summed.
    EXPECT_EQ(code, stringCoding_encode(QStringLiteral("Pa?wort?"), 0x42));
    EXPECT_TRUE(stringCoding_isEncoded(code));
}

TEST(StringCoding, HexPairToByte)
{
    EXPECT_EQ(stringCoding_hexPairToByte('0', '0'), 0);
    // Both digits accept either case, so 'F','f' gives 0xFF.
    EXPECT_EQ(stringCoding_hexPairToByte('F', 'f'), 255);
    EXPECT_EQ(stringCoding_hexPairToByte('a', '9'), 169);
    // An invalid high digit counts as 0, which leaves just the low digit.
    EXPECT_EQ(stringCoding_hexPairToByte('G', '1'), 1);
    EXPECT_EQ(stringCoding_hexPairToByte(QChar(0x0661), 'z'), 0); // an Arabic-Indic digit is not a digit
}

TEST(StringCoding, RandomKeysStayBelow255)
{
    // Only 255 slots: a key of 255 fails the ASSERT_LE before it is used as an index.
    bool seen[255] = {};
    for (int i = 0; i < 20000; ++i) {
        const int key = stringCoding_randomKey();
        ASSERT_GE(key, 0);
        ASSERT_LE(key, 254);
        seen[key] = true;
    }
    int distinct = 0;
    for (bool s : seen) distinct += s;
    // More than 200 of the 255 values in 20000 draws is a loose check that the keys are spread
    // out.
    EXPECT_GT(distinct, 200);
}

struct MaskCase {
    const char* input;
    const char* masked;
};

TEST(StringCoding, MasksPasswordsInConnectionStrings)
{
    // Key names match regardless of case (PWD, Password, Pwd, PASSWD), but only as whole names, so
    // OldPassword and PasswordHint stay. Values in single quotes with backslash escapes, in braces
    // with }} escapes, or in double quotes with "" escapes are masked whole. In a URL, both the
    // text after the user's first colon up to @ and a password query parameter are masked.
    const MaskCase cases[] = {
        {"Driver={PostgreSQL};Server=db;UID=kek;PWD=geheim;Database=x",
         "Driver={PostgreSQL};Server=db;UID=kek;PWD=***;Database=x"},
        {"Provider=SQLOLEDB;Password = my secret ;User ID=sa", "Provider=SQLOLEDB;Password = ***;User ID=sa"},
        {"host=db port=5432 password=abc dbname=kek", "host=db port=5432 password=*** dbname=kek"},
        {"host=db password='a b\\' c' user=x", "host=db password=*** user=x"},
        {"Server=s;Pwd={x;}}y};Uid=u", "Server=s;Pwd=***;Uid=u"},
        {"Server=s;Password=\"a;\"\"b\";Uid=u", "Server=s;Password=***;Uid=u"},
        {"postgresql://kek:ge:heim@db:5432/kek?sslmode=require", "postgresql://kek:***@db:5432/kek?sslmode=require"},
        {"postgresql://db:5432/kek?user=a&password=b&x=1", "postgresql://db:5432/kek?user=a&password=***&x=1"},
        {"PASSWD=x", "PASSWD=***"},
        {"Server=s;Password=;Uid=u", "Server=s;Password=***;Uid=u"},
        {"Server=s;OldPassword=x;PasswordHint=y;Uid=u", "Server=s;OldPassword=x;PasswordHint=y;Uid=u"},
        {"Server=s;Password", "Server=s;Password"},
        {"postgresql://kek@db/kek", "postgresql://kek@db/kek"},
        {"", ""},
    };
    // An empty value is masked as well, while a key with no '=' and a URL with no password come
    // back as given. The spaces around '=' are kept, but the space before ';' goes with the value.
    for (const MaskCase& c : cases) EXPECT_EQ(stringCoding_maskPasswords(c.input), QString(c.masked)) << c.input;
}

} // namespace
