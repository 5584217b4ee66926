// The exchange structure reader: ids, numbers, strings, argument lists, and the statements of a file
// with their indexes.

#include "formats/stepfile.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using testtext::q;
using testtext::u8;

namespace {

// Copies each view into a std::string, so results compare against braced string literals with
// EXPECT_EQ and print readably when they differ.
std::vector<std::string> strings(const std::vector<step::Sv>& items)
{
    return std::vector<std::string>(items.begin(), items.end());
}

// An id of -1 means the text is refused; tooLarge is the flag expected back when the digits
// overflow qint64.
struct IdCase {
    const char* text;
    qint64 id;
    bool tooLarge;
};

TEST(StepIds, NumberAfterTheHash)
{
    // Blanks around the id are accepted, but a trailing letter, a missing hash or a lone "$" is
    // refused. The largest qint64 is accepted, while one more, or any longer run of digits, is
    // refused with the flag set.
    const IdCase cases[] = {
        {"#12", 12, false},
        {" #7\t", 7, false},
        {"#0", 0, false},
        {"#", -1, false},
        {"#1a", -1, false},
        {"12", -1, false},
        {"$", -1, false},
        {"#9223372036854775807", 9223372036854775807LL, false},
        {"#9223372036854775808", -1, true},
        {"#99999999999999999999", -1, true},
    };
    for (const IdCase& c : cases) {
        // Reset for every case, so a case that expects false fails if parseId sets the flag
        // wrongly.
        bool tooLarge = false;
        EXPECT_EQ(step::parseId(c.text, &tooLarge), c.id) << c.text;
        EXPECT_EQ(tooLarge, c.tooLarge) << c.text;
    }
}

TEST(StepNumbers, FileNumbersAndNone)
{
    // File numbers may end in a bare point or carry an exponent, and blanks around them are
    // accepted.
    const std::pair<const char*, double> numbers[] = {{"1.", 1}, {"1.E-05", 1e-5}, {" -2.5 ", -2.5}, {"0.", 0}};
    for (const auto& [text, expected] : numbers) {
        // Preset to 99 so a parse that left v untouched could not pass the comparison by chance.
        double v = 99;
        EXPECT_TRUE(step::parseNumber(text, v)) << text;
        EXPECT_DOUBLE_EQ(v, expected) << text;
    }
    // Empty text, letters, "$", an exponent that overflows a double, and a reference are each
    // refused, and numberOrZero turns every one of them into 0.
    for (const char* text : {"", "abc", "$", "1.E999", "#12"}) {
        double v = 99;
        EXPECT_FALSE(step::parseNumber(text, v)) << text;
        EXPECT_EQ(step::numberOrZero(text), 0.0) << text;
    }
}

TEST(StepTexts, EscapesAreDecoded)
{
    const std::pair<const char*, QString> cases[] = {
        {"It''s", QStringLiteral("It's")},
        {"a\\\\b", QStringLiteral("a\\b")},
        {"Gr\\X2\\00F6\\X0\\sse", q(u"Grösse")},
        {"\\X2\\00E400F6\\X0\\", q(u"äö")},
        {"\\X4\\0001F600\\X0\\", q(u"\U0001F600")},
        {"\\X\\E4", q(u"ä")},
        {"\\S\\d", q(u"ä")},
        {"\\PA\\x", QStringLiteral("x")},
        {"Stra\xDF" "e", q(u"Straße")},
        // Damaged escapes stay as written.
        {"\\X2\\00E\\X0\\", QStringLiteral("\\X2\\00E\\X0\\")},
        {"\\X\\G1", QStringLiteral("\\X\\G1")},
        {"\\X2\\00E4", QStringLiteral("\\X2\\00E4")},
        {"\\X4\\00110000\\X0\\", QStringLiteral("\\X4\\00110000\\X0\\")},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(u8(step::decodeStepText(text)), u8(expected)) << text;
}

TEST(StepTexts, ItemTextDropsTheQuotesOfAString)
{
    // The quotes are dropped and doubled quotes collapse only when the item is quoted; "$", an
    // enumeration and a lone quote come back unchanged.
    EXPECT_EQ(u8(step::itemText("'Wall 1'")), "Wall 1");
    EXPECT_EQ(u8(step::itemText("'It''s'")), "It's");
    EXPECT_EQ(u8(step::itemText("$")), "$");
    EXPECT_EQ(u8(step::itemText(".T.")), ".T.");
    EXPECT_EQ(u8(step::itemText("'")), "'");
}

TEST(StepItems, SplitAtCommasOutsideStrings)
{
    // Commas inside quotes never split. Without bracket removal "(#2" and "#3)" keep their
    // brackets; with it they lose them, using the scratch string for the result.
    const step::Sv args = "#1, 'a,b' ,(#2,#3),'(x)',$";
    EXPECT_EQ(strings(step::splitItems(args, false)),
              (std::vector<std::string>{"#1", "'a,b'", "(#2", "#3)", "'(x)'", "$"}));
    std::string scratch;
    EXPECT_EQ(strings(step::splitItems(args, true, &scratch)),
              (std::vector<std::string>{"#1", "'a,b'", "#2", "#3", "'(x)'", "$"}));
    // Nested brackets and the trailing semicolon are both removed, leaving only the inner items.
    EXPECT_EQ(strings(step::splitItems("((#5,#6));", true, &scratch)), (std::vector<std::string>{"#5", "#6"}));
    // Empty input still yields one empty item rather than none.
    EXPECT_EQ(strings(step::splitItems("", false)), (std::vector<std::string>{""}));
}

TEST(StepStatements, NamesIdsAndArguments)
{
    std::string upper;
    // The name is read between '=' and '(', with blanks skipped and the result upper-cased into
    // the scratch string; a statement with no name or no id gives an empty name.
    EXPECT_EQ(step::entityNameOf("#5=IFCWALL('a');", upper), "IFCWALL");
    EXPECT_EQ(step::entityNameOf("#5= IfcWall ('a');", upper), "IFCWALL");
    EXPECT_EQ(step::entityNameOf("#5=;", upper), "");
    EXPECT_EQ(step::entityNameOf("IFCWALL('a');", upper), "");
    EXPECT_EQ(step::idOf("#42=IFCWALL();"), 42);
    EXPECT_EQ(step::idOf("IFCWALL();"), -1);
    // Returns everything after the first '(' up to the end, closing brackets and ';' included, or
    // empty when there is no bracket.
    EXPECT_EQ(step::afterFirstParen("#1=IFCPOLYLINE((#2,#3));"), "(#2,#3));");
    EXPECT_EQ(step::afterFirstParen("ENDSEC;"), "");
}

// Comments go, broken statements are joined, tabs and blanks before the first bracket are taken out,
// and the statements are found by id and by entity name.
TEST(StepStatements, FileIsNormalisedAndIndexed)
{
    step::StepFile file;
    file.text = "ISO-10303-21;\r\nDATA;\r\n"
                "/* a comment */#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                "#2 = IfcPolyline (#1,\n"
                "   #3);/* one /* more */\n"
                "#3=IFCCARTESIANPOINT((1.,\t2.,0.)); /* open\n"
                "still a comment */ #7=IFCCARTESIANPOINT((5.,5.,0.));\r"
                "#99999999999999999999=IFCWALL();\n"
                "\n"
                "ENDSEC;";
    // Normalising must run before indexing, since the index is built over the cleaned statement
    // list.
    step::normaliseStatements(file);
    step::indexStatements(file);

    EXPECT_EQ(strings(file.statements),
              (std::vector<std::string>{"ISO-10303-21;", "DATA;", "#1=IFCCARTESIANPOINT((0.,0.,0.));",
                                        "#2=IfcPolyline(#1,#3);", "#3=IFCCARTESIANPOINT((1., 2.,0.));",
                                        "#7=IFCCARTESIANPOINT((5.,5.,0.));", "#99999999999999999999=IFCWALL();",
                                        "ENDSEC;"}));
    // The oversized id is refused, so 7 is the largest id kept; statement(4) is empty because no
    // #4 exists.
    EXPECT_EQ(file.maxId, 7);
    EXPECT_EQ(file.statement(2), "#2=IfcPolyline(#1,#3);");
    EXPECT_EQ(file.statement(7), "#7=IFCCARTESIANPOINT((5.,5.,0.));");
    EXPECT_EQ(file.statement(4), "");
    // Lookup by name returns positions in the statements list (0-based, counting the header
    // lines), and the name match ignores case, so IfcPolyline is found as IFCPOLYLINE at position
    // 3.
    EXPECT_EQ(file.statementsOf("IFCCARTESIANPOINT"), (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(file.statementsOf("IFCPOLYLINE"), (std::vector<int>{3}));
    // The wall whose id was refused is left out of the name index, but the refusal is counted and
    // its id text is kept.
    EXPECT_TRUE(file.statementsOf("IFCWALL").empty());
    EXPECT_EQ(file.refusedIds, 1);
    EXPECT_EQ(u8(file.firstRefusedId), "#99999999999999999999");

    // clear() resets the statements, maxId, the refusal count and the id lookup.
    file.clear();
    EXPECT_TRUE(file.statements.empty());
    EXPECT_EQ(file.maxId, -1);
    EXPECT_EQ(file.refusedIds, 0);
    EXPECT_EQ(file.statement(2), "");
}

// Ids far apart are kept in a hash map; the first statement of an id is the one found.
TEST(StepStatements, SparseIdsAndRepeatedIds)
{
    step::StepFile file;
    // Id 5 appears twice; lookup by id returns the first, while the later door is still indexed by
    // name at position 2.
    file.text = "#5=IFCWALL('a');\n#5000000=IFCWALL('b');\n#5=IFCDOOR('c');\n";
    step::normaliseStatements(file);
    step::indexStatements(file);
    EXPECT_EQ(file.maxId, 5000000);
    EXPECT_EQ(file.statement(5), "#5=IFCWALL('a');");
    EXPECT_EQ(file.statement(5000000), "#5000000=IFCWALL('b');");
    EXPECT_EQ(file.statementsOf("IFCDOOR"), (std::vector<int>{2}));
}

} // namespace
