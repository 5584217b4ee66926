#pragma once
// The text routines every module shares: locale-tolerant numbers, case-insensitive comparison, the
// small list syntaxes of the engine's files, the yyyymmdd.hhnnsszzz date-time numbers, replacing and
// escaping, scoped environment changes, ANSI text files and sorted name=value lists.
//
// Numbers are never converted through the C library's locale: the decimal separator is the engine's
// own process-wide setting.

#include <QByteArrayView>
#include <QString>
#include <initializer_list>
#include <variant>

#include "foundation/datetime.h"
#include "foundation/stringlist.h"

// ---- decimal separator and numbers ----------------------------------------------------------------
QChar strings_getDecimalSeparator();
void strings_setDecimalSeparator(QChar separator);

// Sets the separator for the life of the object and restores the previous one afterwards.
class DecimalSeparatorScope {
public:
    explicit DecimalSeparatorScope(QChar separator) : m_saved(strings_getDecimalSeparator())
    {
        strings_setDecimalSeparator(separator);
    }
    ~DecimalSeparatorScope() { strings_setDecimalSeparator(m_saved); }
    DecimalSeparatorScope(const DecimalSeparatorScope&) = delete;
    DecimalSeparatorScope& operator=(const DecimalSeparatorScope&) = delete;

private:
    QChar m_saved;
};

// "," and "." are both taken as the decimal separator; no thousands separators. Never raise.
double strings_strToFloatDef(QStringView text, double def);
long double strings_strToExtendedDef(QStringView text, long double def);
// Strict parse: false when the text is not a number (the same rules as strToFloatDef).
bool strings_tryStrToFloat(QStringView text, double& value);
bool strings_tryStrToExtended(QStringView text, long double& value);
// 0 for an empty text or one that is not a 32-bit integer.
int strings_strToInt(QStringView text);
bool strings_tryStrToInt(QStringView text, int& value);
bool strings_tryStrToInt64(QStringView text, qint64& value);
// The shortest general form with up to 15 significant digits, always with "." as separator.
QString strings_floatToStrPoint(double value);
// General float text (15 significant digits, "E" exponents) with the process separator.
QString floatToStr(long double value);
// General float text with the given number of significant digits and separator.
QString strings_formatGeneral(long double value, int precision, QChar separator);

int strings_compareText(QStringView a, QStringView b);

// ---- Delphi-compatible Format and FormatDateTime ------------------------------------------------
// One argument of Format: an integer, a floating-point number or a text.
class FormatArg {
public:
    FormatArg(int v) : m_value(qint64(v)) {}
    FormatArg(unsigned v) : m_value(qint64(v)) {}
    FormatArg(long v) : m_value(qint64(v)) {}
    FormatArg(long long v) : m_value(qint64(v)) {}
    FormatArg(unsigned long v) : m_value(qint64(v)) {}
    FormatArg(unsigned long long v) : m_value(qint64(v)) {}
    FormatArg(double v) : m_value((long double)v) {}
    FormatArg(long double v) : m_value(v) {}
    FormatArg(const QString& v) : m_value(v) {}
    FormatArg(const char16_t* v) : m_value(QString::fromUtf16(v)) {}
    FormatArg(const char* v) : m_value(QString::fromUtf8(v)) {}
    FormatArg(QChar v) : m_value(QString(v)) {}

    bool isInt() const { return std::holds_alternative<qint64>(m_value); }
    bool isFloat() const { return std::holds_alternative<long double>(m_value); }
    bool isString() const { return std::holds_alternative<QString>(m_value); }
    qint64 toInt() const { return std::get<qint64>(m_value); }
    long double toFloat() const { return std::get<long double>(m_value); }
    const QString& toString() const { return std::get<QString>(m_value); }

private:
    std::variant<qint64, long double, QString> m_value;
};

// Delphi's Format: %s %d %u %x %f %g %e %n %m %p with index ("%1:s", counted from 0), "-", width and
// precision, "*" for width or precision from the arguments, "%%". %f %g %e %n %m use the process
// decimal separator and round halves away from zero (%.2f of 0.125 is "0.13"); %n groups thousands
// with "," (or "." when the decimal separator is not "."); %m is %f. Integers are accepted for the
// float types. A type mismatch or a missing argument raises EConvertError.
QString Format(QStringView format, std::initializer_list<FormatArg> args);
QString Format(QStringView format, const std::vector<FormatArg>& args);

// Delphi's FormatDateTime: yyyy yy mm m (minutes right after an hour) mmm mmmm dd d ddd dddd
// ddddd (short date dd.mm.yyyy) hh h nn n ss s zzz z (no padding) t tt c, "am/pm" "a/p" "ampm",
// quoted literals; "/" writes the date separator "." and ":" writes ":"; English day and month names.
// An empty pattern is "c". Raises EConvertError for a value outside the years 1 to 9999.
QString FormatDateTime(QStringView pattern, TDateTime value);

// ---- lists and lines ------------------------------------------------------------------------------
QString strings_getListValue(QStringView text, QStringView key);
// How strings_parseKeywordLine reads a line. Both styles take the keyword, skip the blanks and "="
// after it, split the rest at "," and ";" outside double quotes (two separators in a row give an empty
// item, an empty last item is dropped), drop the quotes and count tabs as blanks.
enum class KeywordLineStyle {
    // Data files (VXM, query definitions): the keyword never takes the last character of the line (a
    // terminating ";" is not part of it); inside quotes two double quotes give one and leading blanks
    // are kept.
    Data,
    // Legend and print-series lines: the keyword may run to the end of the line; every double quote
    // only switches quoting on or off; blanks at the start of an item are dropped inside quotes too.
    Legend,
};
void strings_parseKeywordLine(QStringView line, QString& keyword, TStringList& params,
                              KeywordLineStyle style = KeywordLineStyle::Data);
TStringList strings_split(QStringView text, QChar separator, QChar quote);
qsizetype strings_indexOfName(const TStringList& list, QStringView name);
void strings_splitNameValue(QStringView text, QString& name, QString& value);
QString strings_removeQuotes(const QString& text);

// ---- dates ----------------------------------------------------------------------------------------
// "d.m.yyyy", "d/m/yyyy" or "yyyy-m-d" as day + 100 x month + 10000 x year (no range check); 0 when
// not recognised or beyond the integer range.
int strings_dateStringToInt(QStringView text);
// yyyymmdd.hhnnsszzz numbers (kept in long double) and texts ("," or "." before the time) to date-times.
// Not a date (not above 1.9e7, day part below 19000001): 0. An invalid date or time writes a level-0
// "Strings" trace naming the caller tag and gives 0. The number's fields are read the same way
// whatever the process decimal separator is.
TDateTime floatDateTimeToDateTime(const QString& callerTag, long double value);
TDateTime floatDateTimeStringToDateTime(const QString& text, const QString& callerTag);
// The date-time as a yyyymmdd.hhnnsszzz number; 0 for a magnitude up to 0.0001 or on any error.
long double strings_dateTimeToFloatDateTime(TDateTime value);

// ---- trimming -------------------------------------------------------------------------------------
// The text without the characters of code 32 or below at its ends: blanks, tabs, line ends and the
// other control characters, as the stored formats trim their values. The QString form returns the
// text itself when there is nothing to take off; the views point into the text they were given.
inline QStringView strings_trimLeftControlView(QStringView text)
{
    qsizetype b = 0;
    while (b < text.size() && text[b].unicode() <= u' ')
        ++b;
    return text.sliced(b);
}
inline QStringView strings_trimRightControlView(QStringView text)
{
    qsizetype e = text.size();
    while (e > 0 && text[e - 1].unicode() <= u' ')
        --e;
    return text.first(e);
}
inline QStringView strings_trimControlView(QStringView text)
{
    return strings_trimRightControlView(strings_trimLeftControlView(text));
}
QString strings_trimControl(const QString& text);
QByteArrayView strings_trimRightControlView(QByteArrayView bytes);

// ---- replacing and escaping -----------------------------------------------------------------------
QString strings_replaceAll(const QString& text, QStringView find, QStringView replace, bool caseSensitive);
QString strings_encodeChars(QStringView text, QStringView chars, bool encodeHigh);
QString strings_encodeXmlChars(QStringView text);
// "&#n;" (n above U+FFFF as a surrogate pair), "&gt;", "&lt;", "&st;" and "&quot;" in any letter case;
// "&#0;" and other references stay as written, a number beyond U+10FFFF is dropped.
QString strings_decodeXmlChars(QStringView text);
QString strings_replaceSpecialChars(QStringView text, QStringView keepChars);

// ---- environment ----------------------------------------------------------------------------------
// The exact name, else a variable whose name equals it folding A to Z, else for "username" and
// "computername" the user's login name and the host name. Empty when missing.
QString strings_getEnvironmentVariable(QStringView name);
// Records the present value (once per level and variable), then sets the variable. Popping the level
// sets the recorded values back; a variable that did not exist before comes back empty, not unset.
void strings_setEnvironmentVariable(const QString& name, const QString& value);
void strings_pushEnvironmentLevel();
void strings_popEnvironmentLevel();
int strings_environmentLevel();
// Forgets every recorded change and returns to level 0 (at start; the variables stay as they are).
void strings_resetEnvironmentLevels();
// Texts that come with documents ($(name) in labels, plan titles, block and picture names) take a
// value from the process environment only for an allowed name: "seriename", a name this program set
// itself through strings_setEnvironmentVariable, or a configured one (names A-Z folded). A shared file
// can then not pull a secret of the user's session into a map, a print or a stored file.
void strings_setAllowedEnvironmentNames(const QStringList& names);
QStringList strings_allowedEnvironmentNames();
bool strings_isEnvironmentNameAllowed(QStringView name);
// The environment variable when its name is allowed; empty otherwise.
QString strings_getAllowedEnvironmentVariable(QStringView name);

// ---- files ----------------------------------------------------------------------------------------
// Reads the file as Windows-1252 into the list, split at CR LF, LF or CR. Raises EFileError when the
// file cannot be opened.
void strings_loadAnsiTextFile(TStringList& list, const QString& fileName);

// ---- sorted name=value lists ----------------------------------------------------------------------
void strings_sortStrings(TStringList& strings, bool caseSensitive);
QString strings_getSortedListValue(const TStringList& list, QStringView name, bool caseSensitive);
qsizetype strings_findSortedIndex(const TStringList& list, QStringView key, bool byName, bool caseSensitive);
qsizetype strings_findSortedInsertIndex(const TStringList& list, QStringView key, bool byName, bool caseSensitive);
// The sorted-list searches return the first of several equal entries. By name, the key followed by
// "=" is compared with each entry up to and including its first "=".
qsizetype strings_insertSorted(TStringList& list, const QString& text, bool caseSensitive);

// Module state at start (called from foundation_initialize).
void strings_initialize();
