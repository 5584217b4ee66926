// Label templates, the arithmetic evaluator and the condition evaluator. The template functions
// themselves are in templatefunctions.cpp.

#include "geodata/geofunctionparser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/strings.h"
#include "foundation/textfold.h"

TSqlFunctionProc geoFunctionParser_sqlCallback = nullptr;
TCustomFunctionProc geoFunctionParser_functionCallback = nullptr;

void geoFunctionParser_initialize() { geoFunctionParser_functionCallback = nullptr; }

namespace {

bool g_mathError = false;

constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

inline bool isBlank(QChar c) { return c.unicode() <= 0x20; }

QStringView trimLeftBlanks(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.mid(i);
}

QStringView trimBlanks(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.mid(b, e - b);
}

// "[[" becomes "[", then "]]" becomes "]".
QString reduceBrackets(QString s)
{
    if (s.contains(QLatin1String("[["))) s = strings_replaceAll(s, u"[[", u"[", true);
    if (s.contains(QLatin1String("]]"))) s = strings_replaceAll(s, u"]]", u"]", true);
    return s;
}

// ---- arithmetic ------------------------------------------------------------------------------------

inline bool isNumberChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || u == u'.' || u == u',';
}

// Converts a run of number characters; an empty or unreadable run gives 0.
long double numberValue(QStringView run)
{
    if (run.isEmpty()) return 0;
    return strings_strToExtendedDef(run, 0);
}

// Recursive descent over one expression: sum := term {("+"|"-") term}; term := factor {("*"|"/")
// factor}; factor := {"+"|"-"} (number | "(" sum ")"). A term that cannot be evaluated counts 0 and
// the sum goes on behind it; every such failure sets the error flag.
class ArithmeticParser {
public:
    explicit ArithmeticParser(QStringView text) : m_s(text) {}

    long double run()
    {
        long double v = parseSum();
        // Anything left over is a stray ")" that parseSum stopped at; parseTerm already reported it.
        return v;
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_s.size() && isBlank(m_s[m_pos])) ++m_pos;
    }
    bool atEnd() const { return m_pos >= m_s.size(); }

    void fail() { g_mathError = true; }

    // Skips the rest of a term that cannot be evaluated: up to the next "+" or "-" outside parentheses,
    // or up to the ")" that closes the group being parsed.
    void skipTerm()
    {
        int nested = 0;
        while (m_pos < m_s.size()) {
            const QChar c = m_s[m_pos];
            if (c == u'(') {
                ++nested;
            } else if (c == u')') {
                if (nested > 0) {
                    --nested;
                } else if (m_depth > 0) {
                    return;
                }
            } else if ((c == u'+' || c == u'-') && nested == 0) {
                return;
            }
            ++m_pos;
        }
    }

    long double parseSum()
    {
        long double sum = parseTerm();
        for (;;) {
            skipBlanks();
            if (atEnd()) return sum;
            const QChar c = m_s[m_pos];
            if (c == u')') return sum;  // closes the group (parseTerm handles one at the top level)
            ++m_pos;                    // "+" or "-": parseTerm stops only there
            const long double t = parseTerm();
            if (c == u'-') sum -= t;
            else sum += t;
        }
    }

    long double parseTerm()
    {
        long double v = parseFactor();
        for (;;) {
            skipBlanks();
            if (atEnd()) return v;
            const QChar c = m_s[m_pos];
            if (c == u'+' || c == u'-') return v;
            if (c == u')' && m_depth > 0) return v;
            if (c == u'*' || c == u'/') {
                ++m_pos;
                const long double f = parseFactor();
                if (c == u'*') {
                    v *= f;
                } else if (f == 0) {
                    fail();
                    v = 0;
                } else {
                    v /= f;
                }
                continue;
            }
            // Any other character where an operator belongs (a stray ")" included).
            fail();
            ++m_pos;
            skipTerm();
            return 0;
        }
    }

    long double parseFactor()
    {
        skipBlanks();
        bool negative = false;
        while (!atEnd() && (m_s[m_pos] == u'+' || m_s[m_pos] == u'-')) {
            if (m_s[m_pos] == u'-') negative = !negative;
            ++m_pos;
            skipBlanks();
        }
        long double v;
        if (!atEnd() && m_s[m_pos] == u'(') {
            if (m_depth >= kGeoFunctionParser_maxDepth) {
                // Nested too deeply: the whole expression is not evaluable.
                fail();
                m_pos = m_s.size();
                return 0;
            }
            ++m_pos;
            ++m_depth;
            v = parseSum();
            --m_depth;
            skipBlanks();
            if (!atEnd() && m_s[m_pos] == u')') {
                ++m_pos;
            } else {
                fail();  // missing ")"
            }
        } else {
            const qsizetype start = m_pos;
            while (!atEnd() && isNumberChar(m_s[m_pos])) ++m_pos;
            v = numberValue(m_s.mid(start, m_pos - start));
        }
        return negative ? -v : v;
    }

    QStringView m_s;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

// ---- conditions --------------------------------------------------------------------------------------

QString boolDigit(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }
bool isOne(const QString& s) { return s.size() == 1 && s[0] == u'1'; }

bool containsBooleanOperator(QStringView t)
{
    for (const QChar c : t) {
        switch (c.unicode()) {
        case u'!':
        case u'<':
        case u'>':
        case u'=':
        case u'&':
        case u'|':
            return true;
        default:
            break;
        }
    }
    return false;
}

QString compareOperands(QStringView op, QStringView left, QStringView right)
{
    const QString l = left.toString();
    const QString r = right.toString();
    const long double a = mathFunctionParser_evaluate(l);
    const long double b = mathFunctionParser_evaluate(r);
    const bool notNumbers = std::isnan(a) || std::isnan(b);
    if (op == u"=") {
        const bool equal = notNumbers ? (l == r) : (a == b);
        g_mathError = false;
        return boolDigit(equal);
    }
    if (op == u"<>") return boolDigit(notNumbers ? (l != r) : (a != b));
    if (notNumbers) return QStringLiteral("0");
    if (op == u"<=") return boolDigit(a <= b);
    if (op == u">=") return boolDigit(a >= b);
    if (op == u"<") return boolDigit(a < b);
    return boolDigit(a > b);  // ">"
}

// True when every ("&") or any ("|") of the parts separated by sep evaluates to "1".
QString combineParts(QStringView t, QChar sep, bool all)
{
    qsizetype start = 0;
    for (;;) {
        qsizetype p = t.indexOf(sep, start);
        const QStringView part = p < 0 ? t.mid(start) : t.mid(start, p - start);
        const bool one = isOne(parseBooleanOperations(part.toString()));
        if (all && !one) return QStringLiteral("0");
        if (!all && one) return QStringLiteral("1");
        if (p < 0) break;
        start = p + 1;
    }
    return boolDigit(all);
}

// Position of the ")" matching the "(" just before from; -1 when there is none.
qsizetype matchingParenthesis(QStringView s, qsizetype from);

// The condition with its parenthesised sub-conditions replaced by "1" or "0", from left to right, then
// its operators evaluated. tooDeep is set when the nesting exceeds the limit.
bool evaluateCondition(QStringView condition, int depth, bool& tooDeep)
{
    QString text;  // the part already replaced
    QStringView rest = trimLeftBlanks(condition);
    for (;;) {
        const qsizetype open = rest.indexOf(u'(');
        if (open < 0) break;
        const qsizetype close = matchingParenthesis(rest, open + 1);
        // Without a matching ")" the group runs to the end, less its last character.
        const QStringView inner =
            close >= 0 ? rest.mid(open + 1, close - (open + 1)) : rest.mid(open + 1, std::max<qsizetype>(0, rest.size() - open - 2));
        if (inner.isEmpty()) break;
        if (depth >= kGeoFunctionParser_maxDepth) {
            tooDeep = true;
            return false;
        }
        const bool sub = evaluateCondition(inner, depth + 1, tooDeep);
        if (tooDeep) return false;
        text += rest.left(open);
        text += u' ';
        text += boolDigit(sub);
        const QStringView after = close >= 0 ? rest.mid(close + 1) : QStringView();
        rest = after;
        if (after.isEmpty()) break;
        text += u' ';
    }
    text += rest;
    QString t = u' ' + text_lowerAZ(text) + u' ';
    t = strings_replaceAll(t, u" or ", u" | ", true);
    t = strings_replaceAll(t, u" and ", u" & ", true);
    t = strings_replaceAll(t, u" not ", u" ! ", true);
    return isOne(parseBooleanOperations(trimBlanks(t).toString()));
}

// ---- template expansion ----------------------------------------------------------------------------

// Where column references are resolved and which element the functions see.
struct ExpandContext {
    const TGeoSet& geoSet;
    int layerIndex;
    int elemIndex;
    const TStringList* values;  // set: references come from this list (and names are not trimmed)
};

// Receives the pieces of an expanded template: literal template text and data (column values and the
// results of function calls).
class ExpandOutput {
public:
    virtual ~ExpandOutput() = default;
    virtual void text(QStringView s) = 0;
    virtual void value(const QString& v) = 0;
    // The arguments of a call that is written back into the text (expanded is their expansion).
    virtual void writtenBackArguments(const ExpandContext& ctx, QStringView raw, const QString& expanded,
                                      int depth) = 0;
    // True once the pieces passed the text limit; the expansion then stops.
    bool overflowed() const { return m_overflow; }

protected:
    // Counts n more characters; false (and overflowed from then on) when they pass the text limit.
    bool take(qsizetype n)
    {
        if (m_overflow) return false;
        if (n > kGeoFunctionParser_maxTextLength - m_size) {
            m_overflow = true;
            return false;
        }
        m_size += n;
        return true;
    }

private:
    qsizetype m_size = 0;
    bool m_overflow = false;
};

void scanTemplate(const ExpandContext& ctx, QStringView tmpl, ExpandOutput& out, int depth);

class PlainOutput final : public ExpandOutput {
public:
    void text(QStringView s) override { append(s); }
    void value(const QString& v) override { append(v); }
    void writtenBackArguments(const ExpandContext&, QStringView, const QString& expanded, int) override
    {
        append(expanded);
    }
    QString result;

private:
    void append(QStringView s)
    {
        if (take(s.size())) result += s;
        else result.clear();
    }
};

// An expansion beyond the text limit gives the empty text.
QString expandTemplate(const ExpandContext& ctx, QStringView tmpl, int depth)
{
    PlainOutput out;
    scanTemplate(ctx, tmpl, out, depth);
    if (out.overflowed()) return QString();
    return reduceBrackets(std::move(out.result));
}

// Builds the statement of the sql function: literal text goes into the statement; a value outside
// quotes becomes "?"; a quoted literal holding a value becomes one "?" bound to its content.
class SqlOutput final : public ExpandOutput {
public:
    void text(QStringView s) override
    {
        if (!take(s.size())) return;
        for (const QChar c : s) literalChar(c);
    }
    void value(const QString& v) override
    {
        if (!take(v.size())) return;
        closePendingQuote();
        if (m_inQuote) {
            m_literal += v;
            m_literalBound = true;
        } else {
            m_sql += u'?';
            m_params.append(v);
        }
    }
    void writtenBackArguments(const ExpandContext& ctx, QStringView raw, const QString&, int depth) override
    {
        scanTemplate(ctx, raw, *this, depth + 1);
    }

    // An argument beyond the text limit gives an empty statement.
    TSqlStatement finish()
    {
        if (overflowed()) return TSqlStatement();
        closePendingQuote();
        if (m_inQuote) closeLiteral(false);
        TSqlStatement st;
        st.sqlText = reduceBrackets(std::move(m_sql));
        for (QString& p : m_params) st.params.append(reduceBrackets(std::move(p)));
        return st;
    }

private:
    void literalChar(QChar c)
    {
        if (m_pendingQuote) {
            m_pendingQuote = false;
            if (c == u'\'') {
                // A doubled quote inside a literal stands for one quote.
                m_literal += u'\'';
                m_literalRaw += QLatin1String("''");
                return;
            }
            closeLiteral(true);
        }
        if (m_inQuote) {
            if (c == u'\'') {
                m_pendingQuote = true;
            } else {
                m_literal += c;
                m_literalRaw += c;
            }
            return;
        }
        if (c == u'\'') {
            m_inQuote = true;
            m_literal.clear();
            m_literalRaw.clear();
            m_literalBound = false;
            return;
        }
        m_sql += c;
    }
    void closePendingQuote()
    {
        if (m_pendingQuote) {
            m_pendingQuote = false;
            closeLiteral(true);
        }
    }
    void closeLiteral(bool closed)
    {
        m_inQuote = false;
        if (m_literalBound) {
            m_sql += u'?';
            m_params.append(m_literal);
        } else {
            m_sql += u'\'';
            m_sql += m_literalRaw;
            if (closed) m_sql += u'\'';
        }
        m_literal.clear();
        m_literalRaw.clear();
        m_literalBound = false;
    }

    QString m_sql;
    QStringList m_params;
    bool m_inQuote = false;
    bool m_pendingQuote = false;  // a quote inside a literal: its end, or the first of a doubled pair
    bool m_literalBound = false;
    QString m_literal;     // content with doubled quotes reduced and values inserted
    QString m_literalRaw;  // content as written (used when nothing is bound)
};

TSqlStatement prepareSqlStatement(const ExpandContext& ctx, QStringView args, int depth)
{
    SqlOutput out;
    scanTemplate(ctx, args, out, depth);
    return out.finish();
}

const TGeoSet& emptyGeoSet()
{
    static const TGeoSet empty;
    return empty;
}

qsizetype matchingParenthesis(QStringView s, qsizetype from)
{
    int level = 1;
    for (qsizetype i = from; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'(') {
            ++level;
        } else if (c == u')') {
            if (--level == 0) return i;
        }
    }
    return -1;
}

// A "[name]" at t[i] (or the escape "[["): the column's value written; the index after it.
qsizetype scanColumnReference(const ExpandContext& ctx, QStringView t, qsizetype i, ExpandOutput& out)
{
    const qsizetype n = t.size();
    if (i + 1 < n && t[i + 1] == u'[') {
        out.text(u"[[");
        return i + 2;
    }
    qsizetype close = t.indexOf(u']', i + 1);
    if (close < 0) close = n;
    const QStringView name = t.mid(i + 1, close - (i + 1));
    if (!name.isEmpty()) {
        if (ctx.values != nullptr) {
            out.value(ctx.values->value(name));
        } else if (ctx.layerIndex >= 0) {
            out.value(geoData_getValueByName(ctx.geoSet, ctx.layerIndex, ctx.elemIndex, name.toString()));
        }
    }
    return i + name.size() + 2;
}

// A "%name(arguments)" at t[i] (or the escape "%%"): the function's result written, or the call as it
// stands when no function takes it; the index after it.
qsizetype scanFunctionCall(const ExpandContext& ctx, QStringView t, qsizetype i, ExpandOutput& out, int depth)
{
    const bool valuesMode = ctx.values != nullptr;
    if (i + 1 < t.size() && t[i + 1] == u'%') {
        out.text(u"%");
        return i + 2;
    }
    const QStringView rest = t.mid(i + 1);
    const qsizetype open = rest.indexOf(u'(');
    const QStringView name = open < 0 ? rest : rest.left(open);
    QStringView args;
    bool matched = false;
    if (open >= 0) {
        const qsizetype close = matchingParenthesis(rest, open + 1);
        matched = close >= 0;
        args = matched ? rest.mid(open + 1, close - (open + 1)) : rest.mid(open + 1);
    }
    const QStringView callName = valuesMode ? name : trimBlanks(name);
    const QStringView callArgs = valuesMode ? args : trimBlanks(args);
    bool attempted = false;
    bool handled = false;
    QString expandedArgs;
    if (matched && !callName.isEmpty() && depth < kGeoFunctionParser_maxDepth) {
        attempted = true;
        expandedArgs = expandTemplate(ctx, callArgs, depth + 1);
        const QString funcName = callName.toString();
        QString result;
        if (!valuesMode && ctx.layerIndex >= 0 && text_sameText(callName, u"sql")) {
            const TSqlStatement st = prepareSqlStatement(ctx, callArgs, depth + 1);
            result = executeFunction(ctx.geoSet, ctx.layerIndex, ctx.elemIndex, funcName, expandedArgs, handled, &st);
        } else {
            result = executeFunction(ctx.geoSet, ctx.layerIndex, ctx.elemIndex, funcName, expandedArgs, handled);
        }
        if (handled) out.value(result);
    }
    if (!handled) {
        // The call stays in the text: "%", the name and the arguments (expanded when it was attempted),
        // in parentheses only when a ")" follows the "%" further on than at once.
        const bool parentheses = rest.indexOf(u')') > 0;
        out.text(u"%");
        out.text(attempted ? callName : name);
        if (parentheses) out.text(u"(");
        if (attempted) out.writtenBackArguments(ctx, callArgs, expandedArgs, depth);
        else out.text(args);
        if (parentheses) out.text(u")");
    }
    return i + 1 + name.size() + args.size() + 2;
}

void scanTemplate(const ExpandContext& ctx, QStringView t, ExpandOutput& out, int depth)
{
    const qsizetype n = t.size();
    qsizetype i = 0;
    qsizetype literalStart = 0;
    auto flushLiteral = [&](qsizetype end) {
        if (end > literalStart) out.text(t.mid(literalStart, end - literalStart));
    };
    while (i < n) {
        if (out.overflowed()) return;
        const QChar c = t[i];
        if (c != u'[' && c != u'%') {
            ++i;
            continue;
        }
        flushLiteral(i);
        i = c == u'[' ? scanColumnReference(ctx, t, i, out) : scanFunctionCall(ctx, t, i, out, depth);
        literalStart = i;
    }
    flushLiteral(n);
}

} // namespace

// ---- templates ---------------------------------------------------------------------------------------

QString geoFunctionParser_parseLabelStringRow(const TGeoSet& geoSet, const QString& labelTemplate, int layerIndex,
                                              int elemIndex)
{
    const ExpandContext ctx{geoSet, layerIndex, elemIndex, nullptr};
    return expandTemplate(ctx, labelTemplate, 0);
}

QString geoFunctionParser_parseLabelStringValues(const QString& labelTemplate, const TStringList& values)
{
    const ExpandContext ctx{emptyGeoSet(), -1, -1, &values};
    return expandTemplate(ctx, labelTemplate, 0);
}

QString geoFunctionParser_parseString(const QString& labelTemplate)
{
    return geoFunctionParser_parseLabelStringRow(emptyGeoSet(), labelTemplate, -1, -1);
}

// ---- parentheses -------------------------------------------------------------------------------------

void geoFunctionParser_splitParentheses(const QString& text, QString& before, QString& inner, QString& after)
{
    before.clear();
    inner.clear();
    after.clear();
    const qsizetype open = text.indexOf(u'(');
    if (open < 0) return;
    before = text.left(open);
    const qsizetype close = matchingParenthesis(text, open + 1);
    if (close >= 0) {
        inner = text.mid(open + 1, close - (open + 1));
        after = text.mid(close + 1);
    } else {
        // Without a matching ")" the last character is lost, as the stored behaviour has it.
        const qsizetype len = text.size() - (open + 1) - 1;
        if (len > 0) inner = text.mid(open + 1, len);
    }
}

// ---- arithmetic --------------------------------------------------------------------------------------

bool mathFunctionParser_errorFlag() { return g_mathError; }
void mathFunctionParser_clearErrorFlag() { g_mathError = false; }

long double mathFunctionParser_readNumber(const QString& text, QString& rest)
{
    const QStringView t = trimLeftBlanks(text);
    qsizetype k = 0;
    while (k < t.size() && (isNumberChar(t[k]) || t[k] == u'-')) ++k;
    const QStringView run = t.left(k);
    rest = t.mid(k).toString();
    return numberValue(run);
}

long double mathFunctionParser_calculateMuliplierValueString(const QString& term)
{
    QString rest;
    long double v = mathFunctionParser_readNumber(term, rest);
    for (;;) {
        const QStringView r = trimLeftBlanks(rest);
        if (r.isEmpty()) return v;
        const QChar op = r[0];
        QString next;
        const long double f = mathFunctionParser_readNumber(r.mid(1).toString(), next);
        if (op == u'*') {
            v *= f;
        } else if (op == u'/' && f != 0) {
            v /= f;
        } else {
            g_mathError = true;
            return 0;
        }
        rest = next;
    }
}

long double mathFunctionParser_calculateValueString(const QString& expression)
{
    QString e = expression;
    if (e.contains(QLatin1String("  "))) e = strings_replaceAll(e, u"  ", u" ", true);
    if (e.contains(QLatin1String("--"))) e = strings_replaceAll(e, u"--", u"+", true);
    if (e.contains(QLatin1String("- -"))) e = strings_replaceAll(e, u"- -", u"+", true);
    ArithmeticParser parser(trimLeftBlanks(e));
    return parser.run();
}

long double mathFunctionParser_evaluate(const QString& expression)
{
    g_mathError = false;
    const long double v = mathFunctionParser_calculateValueString(expression);
    return g_mathError ? kNaN : v;
}

// ---- conditions --------------------------------------------------------------------------------------

QString parseBooleanOperations(const QString& expression)
{
    const QStringView t = trimBlanks(expression);
    if (!containsBooleanOperator(t)) return t.toString();
    if (t.contains(u'|')) return combineParts(t, u'|', false);
    if (t.contains(u'&')) return combineParts(t, u'&', true);
    static const char16_t* const kComparisons[] = {u"<>", u"<=", u">=", u"<", u">", u"="};
    for (const char16_t* op : kComparisons) {
        const QStringView o(op);
        const qsizetype p = t.indexOf(o);
        if (p >= 0) return compareOperands(o, t.left(p), t.mid(p + o.size()));
    }
    // "!": only the operand on its right counts.
    const qsizetype p = t.indexOf(u'!');
    const long double v = mathFunctionParser_evaluate(t.mid(p + 1).toString());
    return boolDigit(std::isnan(v) || v == 0);
}

bool geoFunctionParser_booleanCondition(const QString& condition)
{
    bool tooDeep = false;
    const bool result = evaluateCondition(condition, 0, tooDeep);
    return result && !tooDeep;
}
