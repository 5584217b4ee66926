// Template expansion, the arithmetic and condition evaluators and the sql and custom-function hooks.

#include <cmath>
#include <vector>

#include "foundation/strings.h"
#include "template_testutil.h"

namespace {

// Builds s repeated n times by appending in a loop; the buffer is reserved up front so the 10000-
// and 50000-fold repetitions in the depth tests are built without repeated reallocation.
QString repeat(const QString& s, int n)
{
    QString r;
    r.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// What the sql hook received.
struct SqlCall {
    QString dbFileName;
    QString sqlText;
    // Values handed to the hook for the statement's placeholders, in the order they appear in the
    // text.
    QStringList params;
};
// Shared by every test in this file and never emptied automatically, so each test that inspects it
// calls clear() before the expansion it checks.
std::vector<SqlCall> g_sqlCalls;

// Records each call and answers "Haltung " followed by the first bound value; params.value(0)
// gives an empty string when nothing was bound, so a statement without placeholders yields
// "Haltung ".
void recordingSqlHook(const QString& dbFileName, const QString& sqlText, const QStringList& params, QString& result)
{
    g_sqlCalls.push_back({dbFileName, sqlText, params});
    result = QStringLiteral("Haltung %1").arg(params.value(0));
}

// Echoes name, raw argument text and layer index joined by ':' so a test can see what the hook was
// given, e.g. "%Greet([nr])" expanded on a row gives "Greet:7:0", and parseString passes -1 as the
// layer.
void greetingFunction(const QString& funcName, const QString& funcParams, const TGeoSet&, int layerIndex, int,
                      QString& result)
{
    result = funcName + u':' + funcParams + u':' + QString::number(layerIndex);
}

// A function that gives one character more than a template may expand to.
void overlongFunction(const QString&, const QString&, const TGeoSet&, int, int, QString& result)
{
    // kGeoFunctionParser_maxFillLength + 1 characters puts the result exactly one character past
    // the bound.
    result = QString(kGeoFunctionParser_maxFillLength + 1, u'x');
}

void overlongSqlHook(const QString&, const QString&, const QStringList&, QString& result)
{
    // Same one-over-the-bound result as overlongFunction, but served through the sql hook.
    result = QString(kGeoFunctionParser_maxFillLength + 1, u'x');
}

// Wraps core in levels copies of open and close, e.g. nested("%replacestr(", "a", ";a;aa)", 2)
// gives "%replacestr(%replacestr(a;a;aa);a;aa)".
QString nested(const QString& open, const QString& core, const QString& close, int levels)
{
    return repeat(open, levels) + core + repeat(close, levels);
}

} // namespace

using GeoTemplate = TemplateFixture;

// ---- expansion -----------------------------------------------------------------------------------------

TEST_F(GeoTemplate, RowExpansionTable)
{
    // Each pair is a template and the text expected when it is expanded against the fixture's row;
    // the fixture supplies the name, nr, len and note values.
    expectRowTable({
        {"Length: [len] m", "Length: 12.5 m"},
        {"[LEN]", "12.5"},                      // column names fold A-Z
        {"[missing]", ""},                      // a missing column gives nothing
        {"<[missing]>", "<>"},
        {"[]", ""},
        {"a[[b", "a[b"},                        // escapes
        {"a]]b", "a]b"},
        {"100%%", "100%"},
        {"[[len]]", "[len]"},
        {"[note]", "a[b]"},                     // the bracket reduction also hits values
        {"[len", "12.5"},                       // an unterminated reference runs to the end
        {"x[", "x"},                            // a trailing "[" is dropped
        {"a]b", "a]b"},
        {"%uppercase([name])", "KANAL 7"},
        {"% uppercase ( [name] )", "KANAL 7"},  // name and arguments are trimmed
        {"%UpperCase(abc)", "ABC"},             // function names fold A-Z
        {"%uppercase(%left([name];3))-[nr]", "KAN-7"},
        {"%unknownfunction(x)", "%unknownfunction(x)"},
        {"%unknownfunction([nr]) [nr]", "%unknownfunction(7) 7"},
        {"%(x)[nr]", "%(x)7"},
        {"%abc(def", "%abcdef"},                // no ")" after the "%": written back without parentheses
        {"%x(a(b)", "%x(a(b))"},
    });
}

// After a lone "%" the rest of the text is read as a function name; an unknown name is written
// back unexpanded, so references inside it stay literal, while "%%" escapes the sign and lets
// "[nr]" expand.
TEST_F(GeoTemplate, LonePercent)
{
    expectRowTable({
        {"50%", "50%"},
        {"%", "%"},
        {"50% [nr]", "50% [nr]"},               // the rest becomes the "name": references stay
        {"50%% [nr]", "50% 7"},
        {"[nr]% of [len]", "7% of [len]"},
    });
}

// -1/-1, the element "bare", and index 99 as layer or as element are all expected to resolve no
// columns, so "[len]" expands to nothing and only the brackets' surroundings remain.
TEST_F(GeoTemplate, ElementWithoutLayerResolvesNoColumns)
{
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("<[len]>"), -1, -1), QStringLiteral("<>"));
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("<[len]>"), pipes, bare), QStringLiteral("<>"));
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("<[len]>"), 99, 0), QStringLiteral("<>"));
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("<[len]>"), pipes, 99), QStringLiteral("<>"));
}

// parseString works without a row: column references become empty, %len gives "0", %coordx gives
// nothing, and with no hook installed %sql is written back unchanged.
TEST_F(GeoTemplate, ParseStringExpandsFunctionsOnly)
{
    const std::vector<TemplateCase> cases = {
        {"[len]%%", "%"},
        {"%uppercase(ab)[x]", "AB"},
        {"[[x]]", "[x]"},
        {"%len()", "0"},
        {"%coordx()", ""},
        {"%sql(select 1)", "%sql(select 1)"},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(geoFunctionParser_parseString(QString::fromUtf8(c.tmpl)), QString::fromUtf8(c.expected));
    }
}

// Values are given as "name=value" entries; names are matched case-insensitively ([NR] finds nr)
// and "]]" inside a value is reduced to "]".
TEST_F(GeoTemplate, ValuesExpansionTable)
{
    const TStringList values{QStringLiteral("Name=Kanal"), QStringLiteral("nr=7"), QStringLiteral("br=x]]y")};
    const std::vector<TemplateCase> cases = {
        {"[name] - [NR]", "Kanal - 7"},
        {"[missing]", ""},
        {"[br]", "x]y"},
        {"%uppercase([name])", "KANAL"},
        {"% uppercase([name])", "% uppercase(Kanal)"},  // names are not trimmed here
        {"%len()", "0"},                                // no element for the data functions
        {"%coordx()", ""},
        {"%attrcopy(strasse;name;id;2)", ""},
        {"%sql(select [nr])", "%sql(select 7)"},        // no layer: sql is not built in
        {"%if([nr]>5;big;small)", "big"},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(geoFunctionParser_parseLabelStringValues(QString::fromUtf8(c.tmpl), values),
                  QString::fromUtf8(c.expected));
    }
}

// With maxDepth + 44 levels the outer maxDepth calls run and the inner 44 stay as text, which the
// running calls around them then upper-case to "%UPPERCASE(" and "X".
TEST_F(GeoTemplate, DeeplyNestedCallsStopAtTheLimit)
{
    const int levels = kGeoFunctionParser_maxDepth + 44;
    const QString tmpl = repeat(QStringLiteral("%uppercase("), levels) + u'x' + repeat(QStringLiteral(")"), levels);
    // The calls within the limit run; the ones beyond it stay as written (and are upper-cased by the
    // calls around them).
    EXPECT_EQ(geoFunctionParser_parseString(tmpl),
              repeat(QStringLiteral("%UPPERCASE("), 44) + u'X' + repeat(QStringLiteral(")"), 44));

    // 10000 nested %left calls lie far beyond the depth limit; the check only asks that expansion
    // finishes and returns some text.
    const QString deep = repeat(QStringLiteral("%left("), 10000) + QStringLiteral("abc;2") +
                         repeat(QStringLiteral(";2)"), 10000);
    EXPECT_FALSE(geoFunctionParser_parseString(deep).isEmpty());
}

TEST_F(GeoTemplate, FunctionResultsAndExpansionsStayWithinTheLimit)
{
    // The bound a single expansion result may reach; results longer than this are reported by size
    // in the loop below.
    const int limit = kGeoFunctionParser_maxFillLength;
    // Each level doubles the "a"s: 16 levels (65536 characters) stay within the limit.
    EXPECT_EQ(row(nested(QStringLiteral("%replacestr("), QStringLiteral("a"), QStringLiteral(";a;aa)"), 16)),
              QString(65536, u'a'));

    // The "at the limit" case totals 50000 + 1 + 49999 = 100000 characters and must come through
    // whole, while "calls side by side" needs 120000 and must give the empty text.
    const struct {
        const char* what;
        QString tmpl;
        QString expected;
    } cases[] = {
        // 22 levels would need 4 million characters. The first level beyond the limit gives the
        // function's fallback (empty for replacestr, the unchanged text for rpl), like an overlong fill.
        {"nested replacestr", nested(QStringLiteral("%replacestr("), QStringLiteral("a"), QStringLiteral(";a;aa)"), 22),
         QString()},
        {"nested rpl", nested(QStringLiteral("%rpl("), QStringLiteral("a"), QStringLiteral(";a;aa)"), 22),
         QString(65536, u'a')},
        {"one replacement of a long text", QStringLiteral("<%replacestr(%spaces(60000); ;xx)>"), QStringLiteral("<>")},
        {"column value multiplied", QStringLiteral("%replacestr(%fillleft([nr];0;99999);0;[name][name])"), QString()},
        // Results side by side that pass the limit together: the expansion gives the empty text.
        {"calls side by side", QStringLiteral("%spaces(60000)%spaces(60000)"), QString()},
        {"arguments side by side", QStringLiteral("<%uppercase(%fillleft(a;b;60000)%fillleft(a;b;60000))>"),
         QStringLiteral("<>")},
        {"at the limit", QStringLiteral("%spaces(50000)%fillright(x;y;50000)"),
         QString(50000, u' ') + u'x' + QString(49999, u'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString result = row(c.tmpl);
        // A result past the limit could be millions of characters, so only its size is reported
        // instead of a string comparison.
        if (result.size() > limit) {
            ADD_FAILURE() << "expanded to " << result.size() << " characters";
            continue;
        }
        EXPECT_EQ(result, c.expected);
    }

    // Results of the hooks are bounded the same way.
    geoFunctionParser_functionCallback = overlongFunction;
    EXPECT_EQ(row(QStringLiteral("<%Overlong()>")), QStringLiteral("<>"));
    geoFunctionParser_sqlCallback = overlongSqlHook;
    EXPECT_EQ(row(QStringLiteral("<%sql(select x from t)>")), QStringLiteral("<>"));
    // A statement whose argument passes the limit is not run.
    geoFunctionParser_sqlCallback = recordingSqlHook;
    g_sqlCalls.clear();
    // The argument expands to two 60000-space spans, 120000 characters in all, which is past the
    // limit, so the recording hook must see no call at all.
    EXPECT_EQ(row(QStringLiteral("<%sql(select '%spaces(60000)' || '%spaces(60000)')>")), QStringLiteral("<>"));
    EXPECT_TRUE(g_sqlCalls.empty());
    bool handled = false;
    // The custom hook does answer, so handled is true even though its overlong result is replaced
    // by the empty text.
    EXPECT_EQ(executeFunction(g, pipes, pipe, QStringLiteral("Overlong"), QString(), handled), QString());
    EXPECT_TRUE(handled);
    // A direct call whose argument is itself too long gives no longer fallback.
    EXPECT_EQ(executeFunction(g, pipes, pipe, QStringLiteral("rpl"), QString(limit + 1, u'a') + QStringLiteral(";a;b"),
                              handled),
              QString());
}

// ---- hooks ---------------------------------------------------------------------------------------------

TEST_F(GeoTemplate, SqlHookReceivesPlaceholdersAndValues)
{
    // A template, the statement text the hook must receive, and the values it must receive for
    // that statement's placeholders.
    struct Case {
        const char* tmpl;
        const char* sql;
        QStringList params;
    };
    // Clears the element's stored values and sets columns 1 and 2, which the cases read as [name]
    // and [nr]; the name value contains a quote and a comment marker.
    g.aLayers[size_t(pipes)].aElements[size_t(pipe)].sColumnValues = QString();
    geoData_setValue(g.aLayers[size_t(pipes)].aElements[size_t(pipe)], 1, QStringLiteral("K' OR 1=1 --"));
    geoData_setValue(g.aLayers[size_t(pipes)].aElements[size_t(pipe)], 2, QStringLiteral("7"));
    // Each reference becomes one "?" and its value a parameter; a quoted literal holding a
    // reference becomes a single "?" with its quotes dropped and '' turned into ', e.g.
    // 'K-%%[nr]%%' binds "K-%7%", while literals without references stay verbatim.
    const std::vector<Case> cases = {
        {"%sql(select name from t where id = [nr])", "select name from t where id = ?", {"7"}},
        {"%sql(select x from t where name = '[name]' and n = [nr])", "select x from t where name = ? and n = ?",
         {"K' OR 1=1 --", "7"}},
        {"%sql(select x from t where a like 'K-%%[nr]%%')", "select x from t where a like ?", {"K-%7%"}},
        {"%sql(select 'it''s' from t where a = [nr])", "select 'it''s' from t where a = ?", {"7"}},
        {"%sql(select x from t where a = 'it''s [nr]')", "select x from t where a = ?", {"it's 7"}},
        {"%sql(select x from t where n = %math([nr]+1))", "select x from t where n = ?", {"8"}},
        {"%sql(select count(*) from t)", "select count(*) from t", {}},
        {"%sql(select x from t where n = [missing])", "select x from t where n = ?", {""}},
        {"%sql(select x from t where n = %nofunction([nr]))", "select x from t where n = %nofunction(?)", {"7"}},
    };
    geoFunctionParser_sqlCallback = recordingSqlHook;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        g_sqlCalls.clear();
        const QString out = row(QString::fromUtf8(c.tmpl));
        ASSERT_EQ(g_sqlCalls.size(), 1u);
        // The database file name comes from the layer the fixture sets up for the row.
        EXPECT_EQ(g_sqlCalls[0].dbFileName, QStringLiteral("/data/kanal.sqlite"));
        EXPECT_EQ(g_sqlCalls[0].sqlText, QString::fromUtf8(c.sql));
        EXPECT_EQ(g_sqlCalls[0].params, c.params);
        // The expansion yields whatever the hook returns, so for "select count(*) from t", which
        // binds nothing, the expected output is "Haltung ".
        EXPECT_EQ(out, QStringLiteral("Haltung %1").arg(c.params.value(0)));
    }
}

// Without an sql hook the %sql call expands to nothing; with a hook but layer and element -1 the
// statement is not run and is written back with its reference expanded to empty text.
TEST_F(GeoTemplate, SqlWithoutHookOrLayer)
{
    EXPECT_EQ(row(QStringLiteral("<%sql(select 1)>")), QStringLiteral("<>"));
    geoFunctionParser_sqlCallback = recordingSqlHook;
    g_sqlCalls.clear();
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("%sql(select [nr])"), -1, -1),
              QStringLiteral("%sql(select )"));
    EXPECT_TRUE(g_sqlCalls.empty());
    // A direct call without a prepared statement passes its text without values.
    bool handled = false;
    // Function names fold case, so "SQL" reaches the sql hook; a direct call passes the text as
    // given and binds no values.
    EXPECT_EQ(executeFunction(g, pipes, pipe, QStringLiteral("SQL"), QStringLiteral("select 1"), handled),
              QStringLiteral("Haltung "));
    EXPECT_TRUE(handled);
    ASSERT_EQ(g_sqlCalls.size(), 1u);
    EXPECT_EQ(g_sqlCalls[0].sqlText, QStringLiteral("select 1"));
    EXPECT_TRUE(g_sqlCalls[0].params.isEmpty());
}

// Until a custom hook is set an unknown name is written back with its arguments expanded; once
// set, it serves unknown names but not built-ins, and without a layer even "sql" goes to it.
TEST_F(GeoTemplate, CustomFunctionHookServesUnknownNames)
{
    EXPECT_EQ(row(QStringLiteral("%Greet([nr])")), QStringLiteral("%Greet(7)"));
    geoFunctionParser_functionCallback = greetingFunction;
    EXPECT_EQ(row(QStringLiteral("%Greet([nr])")), QStringLiteral("Greet:7:0"));
    EXPECT_EQ(row(QStringLiteral("%uppercase(x)")), QStringLiteral("X"));  // built-ins come first
    EXPECT_EQ(geoFunctionParser_parseString(QStringLiteral("%sql(x)")), QStringLiteral("sql:x:-1"));
    // Resetting the parser is expected to clear the custom-function hook back to null.
    geoFunctionParser_initialize();
    EXPECT_EQ(geoFunctionParser_functionCallback, nullptr);
}

// ---- arithmetic ----------------------------------------------------------------------------------------

TEST(GeoTemplateArithmetic, EvaluateTable)
{
    struct Case {
        const char* expr;
        long double expected;
    };
    // "5--3" and "5 - - 3" both read the second minus as a sign, giving 5 - (-3) = 8; "  12,5"
    // reads the comma as a decimal separator.
    const std::vector<Case> cases = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"10 - 2 - 3", 5},
        {"8/4/2", 1},          // products from left to right
        {"8/2*2", 8},
        {"5--3", 8},
        {"5 - - 3", 8},
        {"2*-3", -6},
        {"2/-4", -0.5},
        {"10 - (2 - 3)", 11},
        {"2 * (1 - 3)", -4},
        {"(0.00001)*2", 0.00002L},
        {"-5", -5},
        {"-(2+3)", -5},
        {"+4", 4},
        {"2 * (3 + (4 - 1)) / 3", 4},
        {"((7))", 7},
        {"", 0},
        {"2*", 0},             // an empty number counts 0
        {"5 +", 5},
        {"  12,5", 12.5L},
        {"1.5.3", 0},          // an unreadable number counts 0
    };
    // Every case runs under both decimal separators; DecimalSeparatorScope holds the chosen one
    // for the scope's lifetime, so the results must not depend on it.
    for (const QChar sep : {QChar(u'.'), QChar(u',')}) {
        DecimalSeparatorScope scope(sep);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expr);
            const long double v = mathFunctionParser_evaluate(QString::fromUtf8(c.expr));
            // The 1e-12 tolerance absorbs binary rounding of values such as 0.00002 and the
            // conversion from long double to double.
            EXPECT_NEAR(double(v), double(c.expected), 1e-12);
        }
    }
}

TEST(GeoTemplateArithmetic, CommaOrPointUnderBothSeparators)
{
    for (const QChar sep : {QChar(u'.'), QChar(u',')}) {
        DecimalSeparatorScope scope(sep);
        EXPECT_EQ(double(mathFunctionParser_evaluate(QStringLiteral("1,5 + 1"))), 2.5);
        EXPECT_EQ(double(mathFunctionParser_evaluate(QStringLiteral("1.5 + 1"))), 2.5);
    }
}

TEST(GeoTemplateArithmetic, NotEvaluable)
{
    // Each gives NaN: division by zero, plain text, two numbers without an operator, unbalanced
    // parentheses, exponent notation, a number followed by text, and a product with a missing "*".
    for (const char* expr : {"1/0", "abc", "1 2", "(1+2", "1+2)", "2x3", "1E-5", "2(3)", "4/(2-2)"}) {
        SCOPED_TRACE(expr);
        EXPECT_TRUE(std::isnan(mathFunctionParser_evaluate(QString::fromUtf8(expr))));
    }
    // In a sum, a term that cannot be evaluated counts 0 and sets the flag.
    mathFunctionParser_clearErrorFlag();
    // The sum reads as 1 + 0 + 3 = 4, with "2x" counting 0.
    EXPECT_EQ(double(mathFunctionParser_calculateValueString(QStringLiteral("1 + 2x + 3"))), 4.0);
    EXPECT_TRUE(mathFunctionParser_errorFlag());
    // The flag is cleared by evaluate.
    EXPECT_EQ(double(mathFunctionParser_evaluate(QStringLiteral("1"))), 1.0);
    EXPECT_FALSE(mathFunctionParser_errorFlag());
}

// 10000 nested parentheses are past the depth limit and give NaN, while 200 levels still evaluate.
TEST(GeoTemplateArithmetic, DeepParenthesesAreNotEvaluable)
{
    const QString deep = repeat(QStringLiteral("("), 10000) + u'1' + repeat(QStringLiteral(")"), 10000);
    EXPECT_TRUE(std::isnan(mathFunctionParser_evaluate(deep)));
    // 50000 "-+" pairs contribute 50000 minus signs, an even count, and the final "-1" leaves -1;
    // a long chain of signs is not treated as nesting.
    const QString signs = repeat(QStringLiteral("-+"), 50000) + QStringLiteral("-1");
    EXPECT_EQ(double(mathFunctionParser_evaluate(signs)), -1.0);
    const QString within = repeat(QStringLiteral("("), 200) + u'1' + repeat(QStringLiteral(")"), 200);
    EXPECT_EQ(double(mathFunctionParser_evaluate(within)), 1.0);
}

TEST(GeoTemplateArithmetic, TermsAndNumbers)
{
    // The error flag stays set until cleared, so it is cleared before each check that expects it
    // to be raised by a specific call.
    mathFunctionParser_clearErrorFlag();
    EXPECT_EQ(double(mathFunctionParser_calculateMuliplierValueString(QStringLiteral("8/4/2"))), 1.0);
    EXPECT_EQ(double(mathFunctionParser_calculateMuliplierValueString(QStringLiteral(" 2 * -3"))), -6.0);
    EXPECT_FALSE(mathFunctionParser_errorFlag());
    EXPECT_EQ(double(mathFunctionParser_calculateMuliplierValueString(QStringLiteral("2 x 3"))), 0.0);
    EXPECT_TRUE(mathFunctionParser_errorFlag());
    mathFunctionParser_clearErrorFlag();
    // Division by zero inside a product makes the whole product 0 and raises the flag, as an
    // unreadable factor does.
    EXPECT_EQ(double(mathFunctionParser_calculateMuliplierValueString(QStringLiteral("6*1/0"))), 0.0);
    EXPECT_TRUE(mathFunctionParser_errorFlag());
    mathFunctionParser_clearErrorFlag();

    // readNumber skips leading spaces, reads a sign and digits with either separator and leaves
    // the remainder in rest; with nothing readable it gives 0 and leaves rest as the whole input.
    QString rest;
    EXPECT_EQ(double(mathFunctionParser_readNumber(QStringLiteral("  -12,5abc"), rest)), -12.5);
    EXPECT_EQ(rest, QStringLiteral("abc"));
    EXPECT_EQ(double(mathFunctionParser_readNumber(QStringLiteral("x1"), rest)), 0.0);
    EXPECT_EQ(rest, QStringLiteral("x1"));
    EXPECT_EQ(double(mathFunctionParser_readNumber(QString(), rest)), 0.0);
    EXPECT_EQ(rest, QString());
}

TEST(GeoTemplateArithmetic, SplitParenthesesTable)
{
    struct Case {
        const char* text;
        const char* before;
        const char* inner;
        const char* after;
    };
    // The split takes the text before the first "(", the part up to its matching ")", and what
    // follows; without any "(" all three outputs come back empty.
    const std::vector<Case> cases = {
        {"a(b(c)d)e", "a", "b(c)d", "e"},
        {"abc", "", "", ""},
        {"(x)", "", "x", ""},
        {"x(abc", "x", "ab", ""},  // without ")" the last inner character is lost
        {"x(", "x", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each output starts as "?" so the checks prove every one of them is overwritten,
        // including the empty cases.
        QString before = QStringLiteral("?"), inner = QStringLiteral("?"), after = QStringLiteral("?");
        geoFunctionParser_splitParentheses(QString::fromUtf8(c.text), before, inner, after);
        EXPECT_EQ(before, QString::fromUtf8(c.before));
        EXPECT_EQ(inner, QString::fromUtf8(c.inner));
        EXPECT_EQ(after, QString::fromUtf8(c.after));
    }
}

// ---- conditions ----------------------------------------------------------------------------------------

TEST(GeoTemplateConditions, TrueAndFalseCounterparts)
{
    struct Case {
        const char* isTrue;
        const char* isFalse;
    };
    // Each true condition is paired with a nearly identical false one; "2 <> 2.0" is false because
    // numbers compare by value, and "1,5=1.5" is true because the comma reads as a decimal
    // separator.
    const std::vector<Case> cases = {
        {"3>=2", "3>=4"},
        {"1 and 1", "1 and 0"},
        {"(1 or 0) and 1", "(1 or 0) and 0"},
        {"not 0", "not 1"},
        {"abc=abc", "abc=abd"},
        {"2.0=2", "2.1=2"},
        {"1", "0"},
        {"ABC=abc", "abc = abc"},     // lower-cased; operands are not trimmed
        {"1 OR 0", "0 OR 0"},
        {"2 <> 3", "2 <> 2.0"},
        {"x <> y", "x<>x"},
        {"1 < 2", "2 < 1"},
        {"2 <= 2", "3 <= 2"},
        {"3 > 2", "a > b"},           // text operands: only "=" and "<>" compare texts
        {"((1))", "((0))"},
        {"not (1 and 0)", "not (1 and 1)"},
        {"(1) and (2>1) and (not 0)", "(1) and (2>1) and (not 1)"},
        {"1 | 0 & 1", "0 | 0 & 1"},
        {"[x]=[x]", "1 != 1"},        // "!=" is never true
        {"1,5=1.5", "1 != 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.isTrue);
        EXPECT_TRUE(geoFunctionParser_booleanCondition(QString::fromUtf8(c.isTrue)));
        EXPECT_FALSE(geoFunctionParser_booleanCondition(QString::fromUtf8(c.isFalse)));
    }
}

TEST(GeoTemplateConditions, TextWithoutOperatorIsTrueOnlyWhenOne)
{
    // Text without an operator is true only when it trims to exactly "1": "1.0", "01" and "2" are
    // false even though they are numbers.
    for (const char* text : {"yes", "true", "2", "1.0", "", "01"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(geoFunctionParser_booleanCondition(QString::fromUtf8(text)));
    }
    EXPECT_TRUE(geoFunctionParser_booleanCondition(QStringLiteral("  1 ")));
}

TEST(GeoTemplateConditions, ParseBooleanOperationsTable)
{
    // Operations give "1" or "0", while text without an operator comes back trimmed; "|" and "&"
    // act as or and and, "!" as not.
    const std::vector<TemplateCase> cases = {
        {"1", "1"}, {" abc ", "abc"}, {"1 | 0", "1"}, {"0 | 0", "0"}, {"1 & 0", "0"},
        {"1&1&1", "1"}, {"! 0", "1"}, {"! x", "1"}, {"! 3", "0"}, {"a=a", "1"}, {"2 >= 1", "1"},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(parseBooleanOperations(QString::fromUtf8(c.tmpl)), QString::fromUtf8(c.expected));
    }
}

TEST(GeoTemplateConditions, DeepNestingIsFalseWithoutCrash)
{
    // 10000 nested parentheses are past the limit and make the condition false, and "not" in front
    // does not turn that into true.
    const QString deep = repeat(QStringLiteral("("), 10000) + u'1' + repeat(QStringLiteral(")"), 10000);
    EXPECT_FALSE(geoFunctionParser_booleanCondition(deep));
    EXPECT_FALSE(geoFunctionParser_booleanCondition(QStringLiteral("not ") + deep));
    // 20000 groups joined by "and", and 20000 terms joined by "or", are long but shallow, so they
    // are still evaluated and come out true.
    const QString groups = repeat(QStringLiteral("(1) and "), 20000) + QStringLiteral("(1)");
    EXPECT_TRUE(geoFunctionParser_booleanCondition(groups));
    const QString ors = repeat(QStringLiteral("0 or "), 20000) + u'1';
    EXPECT_TRUE(geoFunctionParser_booleanCondition(ors));
    // 200 levels lie within the limit, so the inner 0 is evaluated and "not" makes the condition
    // true.
    const QString within = QStringLiteral("not ") + repeat(QStringLiteral("("), 200) + u'0' +
                           repeat(QStringLiteral(")"), 200);
    EXPECT_TRUE(geoFunctionParser_booleanCondition(within));
}
