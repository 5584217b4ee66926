// The one A to Z folding of the program: umlauts and other letters never fold.

#include "platform/textfold.h"

#include <gtest/gtest.h>

namespace {

// Reduces a comparison to -1, 0 or 1, since platform_compareAZ returns code unit differences such
// as -2, not just their signs.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(PlatformTextFold, foldsOnlyTheLettersAToZ)
{
    // "@" and "[" lie next to "A" and "Z", "`" and "{" next to "a" and "z".
    const QString text = QString::fromUtf8("AbZ_@[`{ÄöÉéẞ");
    // Only A to Z and a to z change; the neighbours "@", "[", "`", "{" and every letter outside
    // that range stay as they are.
    EXPECT_EQ(platform_lowerAZ(text), QString::fromUtf8("abz_@[`{ÄöÉéẞ"));
    EXPECT_EQ(platform_upperAZ(text), QString::fromUtf8("ABZ_@[`{ÄöÉéẞ"));
    EXPECT_EQ(platform_lowerAZ(u'Q'), u'q');
    EXPECT_EQ(platform_lowerAZ(u'\u00C4'), u'\u00C4');
    EXPECT_EQ(platform_upperAZ(u'\u00E4'), u'\u00E4');
    EXPECT_EQ(platform_lowerAZ('M'), 'm');
    EXPECT_EQ(platform_upperAZ('m'), 'M');
    EXPECT_EQ(platform_lowerAZ(QChar(u'Z')), QChar(u'z'));
}

TEST(PlatformTextFold, aFoldedKeyWithNothingToFoldSharesTheText)
{
    const QString key = QString::fromLatin1("already_lower");
    // With nothing to fold, the result shares the input's data (the same constData pointer)
    // instead of copying it.
    EXPECT_EQ(platform_lowerAZ(key).constData(), key.constData());
    const QString name = QStringLiteral("Name");
    const QString folded = platform_lowerAZ(name);
    EXPECT_EQ(folded, "name");
    // Folding a text that does change leaves the original untouched.
    EXPECT_EQ(name, "Name");
}

// Letters are compared as upper case. "Z" and "z" both become 'Z' (0x5A), below "_" (0x5F), so
// both sort first. Characters outside A to Z are compared by their plain code units.
TEST(PlatformTextFold, comparesWithAToZFoldedThenByCodeUnit)
{
    const struct {
        const char* a;
        const char* b;
        int sign;
        bool same;
    } cases[] = {
        {"Abc", "aBC", 0, true},
        {"abc", "abd", -1, false},
        {"ab", "abc", -1, false},
        {"abc", "AB", 1, false},
        {"", "", 0, true},
        {"Z", "_", -1, false},  // folding to upper case puts "_" after "Z"
        {"z", "_", -1, false},
        {"Ä", "ä", -1, false},  // umlauts stay apart
        {"é", "É", 1, false},
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_EQ(sign(platform_compareAZ(a, b)), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(sign(platform_compareAZ(b, a)), -c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(platform_sameAZ(a, b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(platform_sameAZ(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
    // The result is the difference of the first unequal folded code units: 'A' - 'C' = -2.
    EXPECT_EQ(platform_compareAZ(u"a", u"C"), u'A' - u'C');
    // When one text is a prefix of the other, the result is the longer text's next folded code
    // unit: "b" folds to 'B', 66.
    EXPECT_EQ(platform_compareAZ(u"ab", u"a"), int(u'B'));
}

TEST(PlatformTextFold, findsAndMatchesEndsWithAToZFolded)
{
    const QString text = QString::fromUtf8("Straße ÄUSSERE Gasse");
    // In "Straße ÄUSSERE Gasse", "G" stands at index 15. "ß" and "Ä" never fold, so "äussere" is
    // not found, and "SS" is found at 9, then at 17 from start 10.
    EXPECT_EQ(platform_indexOfAZ(text, u"gasse"), 15);
    EXPECT_EQ(platform_indexOfAZ(text, u"SS"), 9);
    EXPECT_EQ(platform_indexOfAZ(text, u"SS", 10), 17);
    EXPECT_EQ(platform_indexOfAZ(text, QString::fromUtf8("äussere")), -1);
    EXPECT_EQ(platform_indexOfAZ(text, u""), 0);
    EXPECT_EQ(platform_indexOfAZ(text, u"", text.size()), text.size());
    // An empty needle is found at any start up to the text's size, 20 here, and not beyond it.
    EXPECT_EQ(platform_indexOfAZ(text, u"", text.size() + 1), -1);
    // A negative start searches from the beginning: the "e" of "Straße" at index 5 is found.
    EXPECT_EQ(platform_indexOfAZ(text, u"e", -5), 5);
    EXPECT_TRUE(platform_startsWithAZ(text, u"STRA"));
    // A text shorter than the prefix never matches.
    EXPECT_FALSE(platform_startsWithAZ(u"St", u"STRA"));
    EXPECT_TRUE(platform_endsWithAZ(text, u"GASSE"));
    EXPECT_FALSE(platform_endsWithAZ(text, QString::fromUtf8("ÄUSSERE gasse x")));
}

} // namespace
