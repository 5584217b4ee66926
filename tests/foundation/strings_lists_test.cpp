// Key=value lists, keyword lines, separated values and sorted name=value lists.

#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using testtext::q;
using testtext::u8;

// Items are split at "," or ";", since both appear as separators in the rows. Names match with
// only A to Z folded, and an empty key, an empty text or no match gives an empty value.
TEST(GetListValue, findsTheItemWhoseNameEqualsTheKey)
{
    struct Case {
        QString text;
        QString key;
        QString value;
    } cases[] = {
        {"a=1, name=x", "Name", "x"},
        {"name=1;name=2", "name", "2"},               // the last matching item wins
        {"a=1; name=\"x;y\"; b=2", "name", "x;y"},   // a quoted separator stays in the value
        {"name = x ;b=2", "name", "x"},               // name and value are trimmed
        {" a = b = c ,", "a", "b = c"},               // the value runs from the first "="
        {"ORIGINTABLE=abc,x=1", "origintable", "abc"},
        {"a=name", "name", ""},                       // a key in the value part does not match
        {"myname=1", "name", ""},                     // nor does a longer name
        {"name", "name", ""},                         // an item without "=" has no value
        {"name=\"x;y", "name", ""},                   // an item with open quotes is not evaluated
        {"x=1,name=\"a\",", "name", "a"},
        {"a=1,,b=2", "b", "2"},
        {q(u"n\u00E4me=1"), q(u"N\u00C4ME"), ""}, // only A to Z fold
        {q(u"NAME=\u00C4"), "name", q(u"\u00C4")},
        {"a=1", "", ""},
        {"", "a", ""},
    };
    // SCOPED_TRACE labels a failure with the text and key, since a row can fail on either.
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text) + " / " + u8(c.key));
        EXPECT_EQ(u8(strings_getListValue(c.text, c.key)), u8(c.value));
    }
}

// In the default style the keyword ends at "=" or at blanks, "," separates parameters, and the
// closing ";" ends the last one. A doubled quote inside quotes gives one quote. "END;" yields one
// empty parameter because the ";" closes an empty item. Without a ";", as in "END", the last
// character goes to a parameter and the keyword gets "EN".
TEST(ParseKeywordLine, readsKeywordAndParameters)
{
    struct Case {
        QString line;
        std::string keyword;
        std::vector<std::string> params;
    } cases[] = {
        {"table = a, b;", "table", {"a", "b"}},
        {"END;", "END", {""}},                                  // the keyword never takes the last character
        {"fieldCalc=targetColname,\"a\"\"b\";", "fieldCalc", {"targetColname", "a\"b"}},
        {"k=a,,b;", "k", {"a", "", "b"}},                       // empty items ended by a separator stay
        {"k=\" x\";", "k", {" x"}},                             // a quoted leading blank is kept
        {"k=a ,b;", "k", {"a ", "b"}},                          // trailing blanks remain
        {"k=\"a,b;c\";", "k", {"a,b;c"}},
        {"k=\"\",x;", "k", {"", "x"}},
        {"\tk\t=\ta;", "k", {"a"}},                             // tabs count as blanks
        {"  k  ==  a;", "k", {"a"}},
        {"k=a,b", "k", {"a", "b"}},                             // a non-empty remainder is added
        {"k=a,", "k", {"a"}},                                   // an empty one is not
        {"END", "EN", {"D"}},
        {"   ;", "", {""}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.line));
        // Both outputs start as "old", so each check also proves the call replaces them rather
        // than appending to them or leaving them untouched, even for an empty line.
        QString keyword = "old";
        TStringList params{"old"};
        strings_parseKeywordLine(c.line, keyword, params);
        EXPECT_EQ(u8(keyword), c.keyword);
        EXPECT_EQ(u8(params), c.params);
    }
}

// In the Legend style, "," and ";" both separate and a quote only toggles quoting and is dropped.
// Leading blanks are trimmed even inside quotes. The keyword may run to the end of the line. An
// empty last item is not added, so "group=" and "k=\"\"" give no parameters.
TEST(ParseKeywordLine, legendStyleTogglesQuotesAndTakesTheWholeKeyword)
{
    struct Case {
        QString line;
        std::string keyword;
        std::vector<std::string> params;
    } cases[] = {
        {"layer = table=A, layername=\"Main; road\", display=0", "layer", {"table=A", "layername=Main; road", "display=0"}},
        {"k=\"a\"\"b\"", "k", {"ab"}},                          // a quote only switches quoting
        {"k=\"\"", "k", {}},
        {"k=\" x\"", "k", {"x"}},                                // leading blanks go inside quotes too
        {"k=a,,b", "k", {"a", "", "b"}},                         // two separators give an empty item
        {"k=a ;  b ", "k", {"a ", "b "}},                        // trailing blanks stay
        {"k=x=\"1,2\",y", "k", {"x=1,2", "y"}},
        {"k=a,", "k", {"a"}},
        {"layer", "layer", {}},                                  // the keyword may end the line
        {"group=", "group", {}},
        {"  group  =  name=N", "group", {"name=N"}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.line));
        QString keyword = "old";
        TStringList params{"old"};
        strings_parseKeywordLine(c.line, keyword, params, KeywordLineStyle::Legend);
        EXPECT_EQ(u8(keyword), c.keyword);
        EXPECT_EQ(u8(params), c.params);
    }
}

// Splitting always yields at least one item, and empty text gives one empty item. A trailing
// separator adds an empty last item. After a closing quote, characters up to the next separator
// are skipped, so "\"a\"x;b" gives "a" and "b". A quote of 0 turns quoting off, so quotes stay in
// the item. Items are trimmed of codes up to 32, and so is the content of quotes (" x " gives
// "x").
TEST(Split, readsSeparatedAndQuotedItems)
{
    struct Case {
        QString text;
        char16_t separator;
        char16_t quote;
        std::vector<std::string> items;
    } cases[] = {
        {"", u',', 0, {""}},
        {"a,b,", u',', 0, {"a", "b", ""}},
        {",", u',', 0, {"", ""}},
        {"a;;b", u';', u'"', {"a", "", "b"}},
        {"a;\"b;c\";d", u';', u'"', {"a", "b;c", "d"}},     // a quoted separator stays in the item
        {"\"a\" ;b", u';', u'"', {"a", "b"}},               // after the quote: to past the separator
        {"\"a\"x;b", u';', u'"', {"a", "b"}},
        {"\"a\";", u';', u'"', {"a", ""}},
        {"\"a\"", u';', u'"', {"a"}},
        {"\"a;b", u';', u'"', {"a;b"}},                     // open quotes run to the end
        {"\" x \";y", u';', u'"', {"x", "y"}},
        {"\"a\",b", u',', 0, {"\"a\"", "b"}},               // no quote character
        {" a \t, b\t", u',', 0, {"a", "b"}},                // all characters up to 32 are trimmed
        {"a\tb\t", u'\t', 0, {"a", "b", ""}},
        {"x", u';', u'"', {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(u8(strings_split(c.text, QChar(c.separator), QChar(c.quote))), c.items);
    }
}

// Only the first "=" splits. Text without "=" leaves both name and value empty, not name set to
// the text, and "old" is overwritten every time.
TEST(SplitNameValue, splitsAtTheFirstEquals)
{
    struct Case {
        QString text;
        std::string name;
        std::string value;
    } cases[] = {
        {"a=b=c", "a", "b=c"}, {"abc", "", ""}, {"=x", "", "x"}, {"a=", "a", ""}, {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text));
        QString name = "old", value = "old";
        strings_splitNameValue(c.text, name, value);
        EXPECT_EQ(u8(name), c.name);
        EXPECT_EQ(u8(value), c.value);
    }
}

// Outer quotes are removed only when the first and last character are the same quote, " or '. A
// lone quote counts as its own pair and gives "". A mismatched or one-sided quote leaves the text
// as it is.
TEST(RemoveQuotes, removesMatchingOuterQuotes)
{
    struct Case {
        QString text;
        std::string result;
    } cases[] = {
        {"\"abc\"", "abc"}, {"\"", ""},         {"\"\"", ""},       {"\"abc", "\"abc"},
        {"'abc'", "abc"},   {"'", ""},          {"\"abc'", "\"abc'"}, {"abc\"", "abc\""},
        {"a\"b\"", "a\"b\""}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(u8(strings_removeQuotes(c.text)), c.result);
    }
}

// An entry matches when it begins with the name followed by "=", with only A to Z folded. "beta"
// skips the bare "beta" at index 1 and finds index 2. "alph" fails because "=" must follow.
// Lowercase "äx" misses "Äx=3" while "ÄX" hits, since only the X folds. The empty name matches
// "=4".
TEST(IndexOfName, findsTheFirstEntryStartingWithNameAndEquals)
{
    const TStringList list{"Alpha=1", "beta", "beta=2", q(u"\u00C4x=3"), "=4"};
    struct Case {
        QString name;
        qsizetype index;
    } cases[] = {
        {"ALPHA", 0}, {"beta", 2}, {"alph", -1}, {"gamma", -1},
        {q(u"\u00E4x"), -1}, {q(u"\u00C4X"), 3}, {"", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.name));
        EXPECT_EQ(strings_indexOfName(list, c.name), c.index);
    }
    EXPECT_EQ(strings_indexOfName(TStringList(), u"a"), -1);
}

// ---- sorted lists ---------------------------------------------------------------------------------

using Compare = int (*)(QStringView, QStringView);

// Cuts after the first "=" and keeps it, so "a=1" becomes "a=", while an entry without "=" stays
// whole. The linear search compares this with key + "=" to find entries by name.
QStringView cutAfterEquals(QStringView s)
{
    const qsizetype eq = s.indexOf(u'=');
    return eq < 0 ? s : s.first(eq + 1);
}

// Random entries over an alphabet with both letter cases, an umlaut, digits, characters between
// "Z" and "a", and "=" (so that names, values, entries without "=" and repeated names all occur).
TStringList randomList(std::mt19937& rng, int count)
{
    // The fixed alphabet and seeded generators make each run draw the same lists. "1" and the
    // blank sort below "=", and "_" sits between the cases, so orderings differ between the two
    // comparisons.
    static const QString alphabet = q(u"aAbB=1_ \u00C4\u00E4");
    // Lengths from 0 up to 5 include empty entries, and pick covers every index of the alphabet.
    std::uniform_int_distribution<int> length(0, 5), pick(0, int(alphabet.size()) - 1);
    TStringList list;
    for (int i = 0; i < count; ++i) {
        QString s;
        for (int n = length(rng); n > 0; --n) s.append(alphabet[pick(rng)]);
        list.add(s);
    }
    return list;
}

// The parameter true selects text_compareOrdinal and false selects text_compareText. The checks
// judge each result by the same comparison the list was sorted with.
class SortedLists : public testing::TestWithParam<bool> {
protected:
    bool caseSensitive() const { return GetParam(); }
    Compare cmp() const { return caseSensitive() ? &text_compareOrdinal : &text_compareText; }
    void expectSorted(const TStringList& list) const
    {
        // ASSERT_LE stops at the first pair out of order and reports its index.
        for (qsizetype i = 1; i < list.count(); ++i)
            ASSERT_LE(cmp()(list[i - 1], list[i]), 0) << i;
    }
};

// With seed 7, list sizes grow from 0 to 95 in steps of 5. Sorting both copies with
// QStringList::sort proves the entries are the same ones, duplicates included, and only their
// order changed.
TEST_P(SortedLists, sortOrdersByTheChosenComparison)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        TStringList list = randomList(rng, round * 5);
        const TStringList before = list;
        strings_sortStrings(list, caseSensitive());
        expectSorted(list);
        QStringList a = before.items(), b = list.items();
        a.sort();
        b.sort();
        EXPECT_EQ(a, b); // the same entries
    }
}

// Ordinally, "_" (code 95) falls between "B" and "a". Under folding it comes after both letters.
TEST(SortedListsOrder, caseInsensitiveSortPutsCharactersBetweenZAndABehindTheLetters)
{
    TStringList ordinal{"b", "_", "A", "a", "B"};
    strings_sortStrings(ordinal, true);
    EXPECT_EQ(u8(ordinal), (std::vector<std::string>{"A", "B", "_", "a", "b"}));

    TStringList folded{"_", "b", "A"};
    strings_sortStrings(folded, false);
    EXPECT_EQ(u8(folded), (std::vector<std::string>{"A", "b", "_"}));
}

// The keys mix random texts with every entry and every entry's name, so both hits and misses are
// looked up. Reference answers come from a linear scan under the same comparison.
TEST_P(SortedLists, bisectionAgreesWithALinearSearch)
{
    std::mt19937 rng(caseSensitive() ? 11 : 12);
    for (int round = 0; round < 60; ++round) {
        TStringList list = randomList(rng, round % 30);
        strings_sortStrings(list, caseSensitive());
        TStringList keys = randomList(rng, 20);
        for (const QString& e : list) {
            keys.add(e.section(u'=', 0, 0));
            keys.add(e);
        }
        for (const QString& key : keys) {
            SCOPED_TRACE(u8(key));
            const QString named = key + u'=';
            // Starting at count() means "append at the end" when no entry compares greater than or
            // equal to the key.
            qsizetype firstEntry = -1, firstName = -1, insertAt = list.count(), insertByName = list.count();
            // The scan runs downward and each hit overwrites the variable, so each ends at the
            // lowest index that qualifies. For the list ["a=1", "a=2", "b"] and the key "a",
            // firstName ends at 0, not 1.
            for (qsizetype i = list.count() - 1; i >= 0; --i) {
                if (cmp()(list[i], key) == 0) firstEntry = i;
                if (cmp()(cutAfterEquals(list[i]), named) == 0) firstName = i;
                if (cmp()(list[i], key) >= 0) insertAt = i;
                if (cmp()(cutAfterEquals(list[i]), named) >= 0) insertByName = i;
            }
            const bool empty = list.isEmpty();
            EXPECT_EQ(strings_findSortedIndex(list, key, false, caseSensitive()), firstEntry);
            EXPECT_EQ(strings_findSortedIndex(list, key, true, caseSensitive()), firstName);
            // On an empty list the insert-index functions return -1, not 0.
            EXPECT_EQ(strings_findSortedInsertIndex(list, key, false, caseSensitive()), empty ? -1 : insertAt);
            EXPECT_EQ(strings_findSortedInsertIndex(list, key, true, caseSensitive()), empty ? -1 : insertByName);
            // mid(named.size()) skips the name and its "=". For the key "a", named is "a=" of size
            // 2, so "a=1" yields "1".
            EXPECT_EQ(u8(strings_getSortedListValue(list, key, caseSensitive())),
                      u8(firstName < 0 ? QString() : list[firstName].mid(named.size())));
        }
    }
}

// The returned index must hold the text, and the entry before it must be strictly smaller. An
// equal text therefore goes in front of the equal entries already in the list, and the list stays
// sorted after all 400 inserts.
TEST_P(SortedLists, insertKeepsTheOrderAndPutsNewEntriesBeforeEqualOnes)
{
    std::mt19937 rng(caseSensitive() ? 21 : 22);
    TStringList list;
    const TStringList texts = randomList(rng, 400);
    for (const QString& text : texts) {
        const qsizetype countBefore = list.count();
        const qsizetype i = strings_insertSorted(list, text, caseSensitive());
        ASSERT_EQ(list.count(), countBefore + 1);
        ASSERT_EQ(list[i], text);
        if (i > 0) {
            ASSERT_LT(cmp()(list[i - 1], text), 0) << u8(text);
        }
        if (i + 1 < list.count()) {
            ASSERT_GE(cmp()(list[i + 1], text), 0) << u8(text);
        }
    }
    expectSorted(list);
}

// Each TEST_P runs twice, and the lambda names the two instances after the mode.
INSTANTIATE_TEST_SUITE_P(BothCaseModes, SortedLists, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "caseSensitive" : "caseInsensitive";
                         });

TEST(SortedListsEdges, emptyListsAndNamesWithCharactersBelowEquals)
{
    // On an empty list the finds give -1 and the value is "", but insertSorted still adds the
    // entry and returns 0.
    TStringList empty;
    EXPECT_EQ(strings_findSortedIndex(empty, u"a", true, true), -1);
    EXPECT_EQ(strings_findSortedInsertIndex(empty, u"a", false, true), -1);
    EXPECT_EQ(u8(strings_getSortedListValue(empty, u"a", true)), "");
    EXPECT_EQ(strings_insertSorted(empty, "x=1", false), 0);
    EXPECT_EQ(u8(empty), std::vector<std::string>{"x=1"});

    // "a1=" sorts before "a=", so the names of a sorted list are not in order by themselves.
    TStringList list{"a=1", "a1=2", "b=3"};
    strings_sortStrings(list, true);
    EXPECT_EQ(u8(list), (std::vector<std::string>{"a1=2", "a=1", "b=3"}));
    // Lookup by name finds "a=1" even though "a1=2" comes before it. "A" misses case-sensitively
    // and finds "1" when folded.
    EXPECT_EQ(u8(strings_getSortedListValue(list, u"a", true)), "1");
    EXPECT_EQ(u8(strings_getSortedListValue(list, u"a1", true)), "2");
    EXPECT_EQ(u8(strings_getSortedListValue(list, u"A", true)), "");
    EXPECT_EQ(u8(strings_getSortedListValue(list, u"A", false)), "1");
    EXPECT_EQ(strings_findSortedIndex(list, u"a", true, true), 1);
    EXPECT_EQ(strings_findSortedInsertIndex(list, u"a", true, true), 1);
    // With the by-name flag false, whole entries are compared, so "b=3" is found at index 2 and
    // "b" is not found at all.
    EXPECT_EQ(strings_findSortedIndex(list, u"b=3", false, true), 2);
    EXPECT_EQ(strings_findSortedIndex(list, u"b", false, true), -1);
}

} // namespace
