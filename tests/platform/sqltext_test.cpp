// The SQL tokenizer and the one-statement test built on it.

#include "platform/sqltext.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Each row pairs a text with the answer sql::isSingleStatement must give: a semicolon counts only
// outside quotes, brackets, backticks, dollar-quoted text and comments; one trailing semicolon
// followed only by blanks or comments is still one statement. A second statement, a leading or
// doubled semicolon, or any literal, quoted name, dollar quote or comment left open is refused.
// For example, in "select $a$ x $b$" the tags differ, so the dollar quote never closes.
TEST(SqlText, OneStatementOnly)
{
    const struct {
        const char* text;
        bool single;
    } cases[] = {
        {"", true},
        {"select 1", true},
        {"select 1;", true},
        {"select 1 ;  \n", true},
        {"select 1; -- done", true},
        {"select 1; /* done */", true},
        {"select ';' from t", true},
        {"select \"a;b\" from t", true},
        {"select 'it''s; fine'", true},
        {"select 1 /* ; */ from t", true},
        {"select 1 -- ; x\n from t", true},
        {"select $$a;b$$", true},
        {"select $tag$ it's; $$ $tag$", true},
        {"select $1, $2 from t where a = ?", true},
        {"select a$b from t", true},
        {"select E'a\\nb;'", true},
        {"select E'\\\\'", true},
        {"select [a;b] from t", true},
        {"select `a;b` from t", true},
        {"select 1; select 2", false},
        {"select 1;select 2;", false},
        {"select 1;; ", false},
        {"; select 1", false},
        {"select 'x''; drop table t", false},
        {"select [a; drop table t", false},
        {"update t set a=1; /* */ delete from t", false},
        {"select $$'$$; create table t (i int); select $$'$$", false},
        {"select $q$ ' $q$; drop table t; select $q$ ' $q$", false},
        {"select $$ never closed", false},
        {"select $a$ x $b$", false},
        {"select 1 /* never closed", false},
        // Nested comments are read differently by the databases: refused.
        {"select 1 /* /* */ ; drop table t; /* */ */", false},
        // A backslash-escaped quote ends the literal elsewhere for a database without E-strings.
        {"select E'\\'; drop table t; --'", false},
        {"select E'\\''; drop table t; select ''", false},
        {"select \"never closed", false},
    };
    // Each row is checked on its own, and streaming c.text into the failure message shows which
    // text was misjudged.
    for (const auto& c : cases)
        EXPECT_EQ(sql::isSingleStatement(QString::fromUtf8(c.text)), c.single) << c.text;
}

// The client libraries stop reading a statement at a NUL, wherever it stands: a text holding one is
// never one statement, and the token that holds it is not complete.
TEST(SqlText, ATextHoldingANulIsNeverOneStatement)
{
    // "~" stands for the NUL; the token that holds it.
    const struct {
        // The statement, with "~" marking where the NUL goes.
        const char* text;
        // The exact text of the one token tokenize must flag as incomplete, with "~" again
        // standing for the NUL.
        const char* token;
    } cases[] = {
        {"delete from t where grp='a'~ and id=1", "~"},
        {"select 1;~", "~"},
        {"~", "~"},
        {"select 'a~b' from t", "'a~b'"},
        {"select E'a~' from t", "E'a~'"},
        {"select \"a~\" from t", "\"a~\""},
        {"select [a~] from t", "[a~]"},
        {"select $$~$$", "$$~$$"},
        {"select 1 -- ~", "-- ~"},
        {"select 1 /* ~ */", "/* ~ */"},
    };
    for (const auto& c : cases) {
        // fromUtf8 on a const char* stops at the first NUL, so the table cannot hold one; it is
        // spliced in after the conversion.
        const QString text = QString::fromUtf8(c.text).replace(u'~', QChar(0));
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(sql::isSingleStatement(text));
        QStringList incomplete;
        // Collects every incomplete token, with the NUL turned back into "~" so the list compares
        // directly with the table. For "select 1;~" the list must be exactly {"~"}, which also
        // requires "select", "1" and ";" before it to be complete.
        for (const sql::Token& t : sql::tokenize(text))
            if (!t.complete)
                incomplete << text.mid(t.start, t.length).replace(QChar(0), u'~');
        EXPECT_EQ(incomplete, QStringList{QString::fromUtf8(c.token)});
    }
}

// tokenize must cover the text with no gaps. The expected texts joined together give back the
// whole input: blanks, and the newline after a line comment, are tokens of their own.
TEST(SqlText, TokensWithTheirPlaces)
{
    const QString text = QStringLiteral("select E'a''b', $x$q;$x$ from \"t\" -- c\nwhere a = ? /* d */;");
    struct Expected {
        sql::TokenKind kind;
        const char* text;
    };
    // The doubled quote stays inside the E'...' String token, and the ";" inside $x$...$x$ stays
    // in the DollarString token. Only the final ";" is a Semicolon, and "-- c" ends before the
    // newline.
    const Expected expected[] = {
        {sql::TokenKind::Word, "select"},       {sql::TokenKind::Blank, " "},
        {sql::TokenKind::String, "E'a''b'"},    {sql::TokenKind::Symbol, ","},
        {sql::TokenKind::Blank, " "},           {sql::TokenKind::DollarString, "$x$q;$x$"},
        {sql::TokenKind::Blank, " "},           {sql::TokenKind::Word, "from"},
        {sql::TokenKind::Blank, " "},           {sql::TokenKind::QuotedName, "\"t\""},
        {sql::TokenKind::Blank, " "},           {sql::TokenKind::LineComment, "-- c"},
        {sql::TokenKind::Blank, "\n"},          {sql::TokenKind::Word, "where"},
        {sql::TokenKind::Blank, " "},           {sql::TokenKind::Word, "a"},
        {sql::TokenKind::Blank, " "},           {sql::TokenKind::Symbol, "="},
        {sql::TokenKind::Blank, " "},           {sql::TokenKind::Parameter, "?"},
        {sql::TokenKind::Blank, " "},           {sql::TokenKind::BlockComment, "/* d */"},
        {sql::TokenKind::Semicolon, ";"},
    };
    const QList<sql::Token> tokens = sql::tokenize(text);
    // ASSERT rather than EXPECT, so that the loop below never indexes expected past its end when
    // the counts differ.
    ASSERT_EQ(tokens.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(int(tokens[i].kind), int(expected[i].kind)) << i;
        // start and length are offsets into the QString, so mid gives back the token's own text.
        EXPECT_EQ(text.mid(tokens[i].start, tokens[i].length), QString::fromUtf8(expected[i].text)) << i;
        EXPECT_TRUE(tokens[i].complete) << i;
    }
}

} // namespace
