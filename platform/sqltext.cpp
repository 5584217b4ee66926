// The SQL tokenizer and the one-statement test.

#include "platform/sqltext.h"

namespace sql {

namespace {

bool isWordStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

class Tokenizer {
public:
    explicit Tokenizer(QStringView text) : m_text(text), m_n(text.size()) {}

    QList<Token> run()
    {
        QList<Token> tokens;
        while (m_pos < m_n) {
            Token t;
            t.start = m_pos;
            t.kind = next(t.complete);
            t.length = m_pos - t.start;
            // The databases' client libraries take a statement as a C string: they stop at a NUL, inside a
            // literal or comment too, and would run less than the text.
            if (m_text.sliced(t.start, t.length).contains(QChar(0)))
                t.complete = false;
            tokens.append(t);
        }
        return tokens;
    }

private:
    QChar at(qsizetype i) const { return i < m_n ? m_text[i] : QChar(); }

    TokenKind next(bool& complete)
    {
        const QChar c = m_text[m_pos];
        if (c.isSpace()) {
            while (m_pos < m_n && m_text[m_pos].isSpace())
                ++m_pos;
            return TokenKind::Blank;
        }
        if (c == u'-' && at(m_pos + 1) == u'-') {
            while (m_pos < m_n && m_text[m_pos] != u'\n' && m_text[m_pos] != u'\r')
                ++m_pos;
            return TokenKind::LineComment;
        }
        if (c == u'/' && at(m_pos + 1) == u'*') {
            complete = blockComment();
            return TokenKind::BlockComment;
        }
        if (c == u'\'') {
            complete = quoted(u'\'', false);
            return TokenKind::String;
        }
        if ((c == u'e' || c == u'E') && at(m_pos + 1) == u'\'') {
            ++m_pos;
            complete = quoted(u'\'', true);
            return TokenKind::String;
        }
        if (c == u'"' || c == u'`') {
            complete = quoted(c, false);
            return TokenKind::QuotedName;
        }
        if (c == u'[') {
            const qsizetype end = m_text.indexOf(u']', m_pos + 1);
            complete = end >= 0;
            m_pos = end >= 0 ? end + 1 : m_n;
            return TokenKind::QuotedName;
        }
        if (c == u'$')
            return dollar(complete);
        if (c == u'?') {
            ++m_pos;
            return TokenKind::Parameter;
        }
        if (c == u';') {
            ++m_pos;
            return TokenKind::Semicolon;
        }
        if (isWordStart(c) || c.isDigit()) {
            while (m_pos < m_n && isWordChar(m_text[m_pos]))
                ++m_pos;
            return TokenKind::Word;
        }
        ++m_pos;
        return TokenKind::Symbol;
    }

    // A literal or name from the opening quote at m_pos; a doubled quote stays inside. With
    // backslash escapes a backslash takes the next character along, and a quote taken so makes the
    // literal end elsewhere for a database without them: not complete then.
    bool quoted(QChar quote, bool backslashEscapes)
    {
        bool ambiguous = false;
        for (++m_pos; m_pos < m_n; ++m_pos) {
            const QChar c = m_text[m_pos];
            if (backslashEscapes && c == u'\\') {
                if (at(m_pos + 1) == quote)
                    ambiguous = true;
                ++m_pos;
                continue;
            }
            if (c != quote)
                continue;
            if (at(m_pos + 1) == quote) {
                ++m_pos;
                continue;
            }
            ++m_pos;
            return !ambiguous;
        }
        return false;
    }

    // A block comment from m_pos; a "/*" inside it is read as nesting by PostgreSQL only: not complete.
    bool blockComment()
    {
        bool nested = false;
        for (m_pos += 2; m_pos < m_n; ++m_pos) {
            if (m_text[m_pos] == u'/' && at(m_pos + 1) == u'*') {
                nested = true;
                ++m_pos;
            } else if (m_text[m_pos] == u'*' && at(m_pos + 1) == u'/') {
                m_pos += 2;
                return !nested;
            }
        }
        return false;
    }

    // "$n" parameter, "$tag$...$tag$" string, or a lone "$".
    TokenKind dollar(bool& complete)
    {
        qsizetype i = m_pos + 1;
        if (at(i).isDigit()) {
            while (i < m_n && m_text[i].isDigit())
                ++i;
            m_pos = i;
            return TokenKind::Parameter;
        }
        if (isWordStart(at(i))) {
            while (i < m_n && (m_text[i].isLetterOrNumber() || m_text[i] == u'_'))
                ++i;
        }
        if (at(i) != u'$') {
            ++m_pos;
            return TokenKind::Symbol;
        }
        const QStringView tag = m_text.mid(m_pos, i + 1 - m_pos);
        const qsizetype end = m_text.indexOf(tag, i + 1);
        complete = end >= 0;
        m_pos = end >= 0 ? end + tag.size() : m_n;
        return TokenKind::DollarString;
    }

    QStringView m_text;
    qsizetype m_n = 0;
    qsizetype m_pos = 0;
};

} // namespace

QList<Token> tokenize(QStringView text)
{
    return Tokenizer(text).run();
}

bool isSingleStatement(QStringView text)
{
    bool ended = false;
    for (const Token& t : tokenize(text)) {
        if (!t.complete)
            return false;
        switch (t.kind) {
        case TokenKind::Blank:
        case TokenKind::LineComment:
        case TokenKind::BlockComment:
            break;
        case TokenKind::Semicolon:
            if (ended)
                return false;
            ended = true;
            break;
        default:
            if (ended)
                return false;
        }
    }
    return true;
}

} // namespace sql
