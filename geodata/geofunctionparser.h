#pragma once
// Label templates, the arithmetic and condition evaluators and the template functions.
//
// A template is literal text with
//   [column]          the value of a column of the current element (case-insensitive name; a name
//                     "table.column" reaches a joined table);
//   %name(arguments)  a call of a template function, arguments separated by ";" (no quoting);
//   [[  ]]  %%        the escapes for "[", "]" and "%".
// Every call's arguments are expanded first, so column references and calls nest. A call of a function
// that is not known stays in the text as written; a lone "%" stays too, but when more text follows it
// takes the rest of the template as its name (so "50% of [x]" keeps "[x]" unreplaced). After the whole
// template is expanded, "[[" becomes "[" and "]]" becomes "]" everywhere, also in inserted values.
//
// Arithmetic ("1 + 2 * 3", "(1,5 + 1) / 2"): sums, products evaluated from left to right, a sign in
// front of a number or a parenthesis, parentheses. A number is a run of digits with "." or "," as the
// decimal separator (whatever the process separator is); an empty number counts as 0. Any other
// character where an operator belongs, a missing ")" and a division by zero make the expression not
// evaluable.
//
// Conditions ("[a] >= 2 and not ([b] = x)"): "or", "and", "not" (lower or upper case), the comparisons
// <> <= >= < > =, and parentheses that group sub-conditions. Operands are compared as numbers; for "="
// and "<>", operands that are not numbers are compared as texts.
//
// Nesting is limited (kGeoFunctionParser_maxDepth levels of calls or parentheses): an expression nested
// deeper is not evaluable (NaN, a false condition), and in a template the calls beyond the limit stay
// as written. Texts are limited too (kGeoFunctionParser_maxTextLength characters): a function whose
// result would be longer gives its fallback text instead (the empty text when the fallback is longer
// as well), and a template or argument text whose expansion would be longer (measured before "[[" and
// "]]" are reduced) expands to the empty text. Nothing here raises.
//
// The "sql" function never receives values spliced into its statement: inside the argument of
// %sql(...), a column reference or a nested call becomes a "?" placeholder and its text a bound
// value. A quoted SQL literal that contains references ('[name]', 'A-%%[nr]%%') becomes one placeholder
// whose value is the literal's expanded content ('' inside it stands for one quote).

#include <QString>
#include <QStringList>

#include "foundation/stringlist.h"
#include "geodata/geodata.h"

// ---- hooks -------------------------------------------------------------------------------------------

// Runs a read-only query on the database of dbFileName and gives the first value of its result (empty
// when there is none). sqlText holds "?" placeholders for the values in params, in order; the handler
// binds them and never splices them into the statement. Installed by the database layer at start-up;
// must not throw.
using TSqlFunctionProc = void (*)(const QString& dbFileName, const QString& sqlText, const QStringList& params,
                                  QString& result);
extern TSqlFunctionProc geoFunctionParser_sqlCallback;

// Serves every function name that is not built in: called with the name as written, the expanded
// argument text and the current element (layerIndex/elemIndex -1 when there is none). Must not throw.
using TCustomFunctionProc = void (*)(const QString& funcName, const QString& funcParams, const TGeoSet& geoSet,
                                     int layerIndex, int elemIndex, QString& result);
extern TCustomFunctionProc geoFunctionParser_functionCallback;

// Start-up state of this module: no custom-function handler. (The sql handler belongs to the database
// layer, which installs it during its own start-up.)
void geoFunctionParser_initialize();

// ---- limits ------------------------------------------------------------------------------------------

// Deepest nesting of template calls, arithmetic parentheses and condition parentheses.
inline constexpr int kGeoFunctionParser_maxDepth = 256;
// Longest text that a template function gives and that a template (or the argument text of a call)
// expands to; see above for what a longer one gives.
inline constexpr int kGeoFunctionParser_maxTextLength = 100000;
// Longest text that "spaces", "fillleft" and "fillright" produce; a longer result gives the function's
// fallback. The same limit as every other function's.
inline constexpr int kGeoFunctionParser_maxFillLength = kGeoFunctionParser_maxTextLength;

// ---- templates ---------------------------------------------------------------------------------------

// Expands a template for one element (column references need layerIndex >= 0).
QString geoFunctionParser_parseLabelStringRow(const TGeoSet& geoSet, const QString& labelTemplate, int layerIndex,
                                              int elemIndex);
// Expands a template with column references taken from name=value lines (missing names give empty
// text). Function names and arguments are not trimmed; the functions see no geo set and no element.
QString geoFunctionParser_parseLabelStringValues(const QString& labelTemplate, const TStringList& values);
// Expands a template without any data row: functions and escapes are expanded, column references give
// nothing.
QString geoFunctionParser_parseString(const QString& labelTemplate);

// ---- conditions --------------------------------------------------------------------------------------

// True when the condition holds; a condition that cannot be evaluated is false.
bool geoFunctionParser_booleanCondition(const QString& condition);
// One step of the condition evaluator on an expression in its operator form ("|", "&", "!", the
// comparisons): "1", "0", or the trimmed text unchanged when it holds no operator.
QString parseBooleanOperations(const QString& expression);

// ---- arithmetic --------------------------------------------------------------------------------------

// Clears the error flag and evaluates; NaN when the expression is not evaluable.
long double mathFunctionParser_evaluate(const QString& expression);
// Value of a sum; sets the error flag when the expression is not evaluable (a term that cannot be
// evaluated counts 0 in the sum). "--" and "- -" count as "+".
long double mathFunctionParser_calculateValueString(const QString& expression);
// Value of a product chain of numbers ("2 * -3 / 4"), from left to right; sets the error flag for an
// operator other than "*" and "/" and for a division by zero (the chain then gives 0).
long double mathFunctionParser_calculateMuliplierValueString(const QString& term);
// The leading number of text: blanks skipped, then the longest run of 0-9 "-" "." ","; "." and "," both
// read as the decimal separator; an empty or unreadable run gives 0. rest = the text behind the run.
long double mathFunctionParser_readNumber(const QString& text, QString& rest);
// The error flag of the arithmetic evaluator.
bool mathFunctionParser_errorFlag();
void mathFunctionParser_clearErrorFlag();

// Splits text at its first "(" and the matching ")": before, inner and after. Without a "(" all three
// are empty; without a matching ")", after is empty and inner loses its last character.
void geoFunctionParser_splitParentheses(const QString& text, QString& before, QString& inner, QString& after);

// ---- template functions ------------------------------------------------------------------------------

// A statement of the sql function with its bound values, as the template expander prepares it.
struct TSqlStatement {
    QString sqlText;     // with "?" placeholders
    QStringList params;  // one value per placeholder, in order
};

// Runs one template function. funcName is compared folding A to Z; funcParams is the expanded argument
// text. handled becomes false only for a name that is neither built in nor served by the installed
// custom-function handler (the expander then keeps the call in the text). sqlStatement is the
// prepared form of the sql function's argument; without it the argument text is taken as a statement
// without values. The result is never longer than kGeoFunctionParser_maxTextLength.
QString executeFunction(const TGeoSet& geoSet, int layerIndex, int elemIndex, const QString& funcName,
                        const QString& funcParams, bool& handled, const TSqlStatement* sqlStatement = nullptr);
