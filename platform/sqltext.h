#pragma once
// SQL text as the databases read it: a tokenizer and the one-statement test built on it, for every
// statement text that comes from outside the program (files, settings, templates).
//
// The tokenizer knows string literals ('...' with '' inside; E'...' whose backslash escapes
// PostgreSQL honours), quoted names ("..." with "" inside, [...] and `...`), dollar-quoted strings
// ($$...$$ and $tag$...$tag$), line comments (-- to the end of the line) and block comments, "?"
// and "$n" parameters, and the ";" between statements. Where the databases would read a text
// differently (a block comment opened inside another one, which PostgreSQL nests and others do not;
// a quote escaped by a backslash in an E'...' literal; a NUL character, where the client libraries
// stop reading), or where the text ends inside a literal, name or comment, the token is not complete,
// and such a text never counts as one statement.

#include <QList>
#include <QStringView>

namespace sql {

enum class TokenKind {
    Blank,         // white space
    LineComment,   // -- up to the end of the line (without the line break)
    BlockComment,  // /* ... */
    String,        // '...', with its E or e prefix when it has one
    QuotedName,    // "...", [...], `...`
    DollarString,  // $$...$$, $tag$...$tag$
    Word,          // names and keywords, numbers
    Parameter,     // ?, $1
    Semicolon,
    Symbol,        // any other character
};

struct Token {
    TokenKind kind = TokenKind::Symbol;
    qsizetype start = 0;
    qsizetype length = 0;
    bool complete = true;
};

QList<Token> tokenize(QStringView text);

// True when text holds at most one statement: every token complete, and after a ";" nothing but
// blanks and comments. A text of blanks only counts as one.
bool isSingleStatement(QStringView text);

} // namespace sql
