// Shared services of the geodatabase layer: GDAL start-up and error capture, tracing, A-Z folding,
// number and date texts, GUIDs, query filter builders and the esri field type names.

#include "platform/gdb/gdbprivate.h"

#include <QDate>
#include <QTime>
#include <QRandomGenerator>
#include <QtGlobal>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <random>

#include <cpl_error.h>

namespace gdb {

namespace {

// The hook trace hands its texts to. It stays null until setTraceHook is called, and while it is
// null every trace is dropped. It is atomic, so the hook can be set while other threads trace.
std::atomic<TraceHook> g_traceHook{nullptr};
// The text of GDAL's last failure or fatal error. It is kept until gdalErrorReset clears it, so a
// later warning never overwrites it.
QString g_lastError;

// Receives every message GDAL reports and keeps the text of failures and fatal errors in
// g_lastError, where gdalLastError and gdalErrorOr read it. Debug messages are dropped, warnings
// are traced at level 4, and all other levels at level 3. Each "/vsikeepglobalid/" becomes a
// single slash, so "/vsikeepglobalid/d/a.gdb" is reported as "/d/a.gdb".
void CPL_STDCALL gdalErrorHandler(CPLErr level, CPLErrorNum /*number*/, const char* message)
{
    QString text = QString::fromUtf8(message ? message : "");
    text.replace(QLatin1String("/vsikeepglobalid/"), QLatin1String("/"));
    if (level == CE_Failure || level == CE_Fatal)
        g_lastError = text;
    if (level == CE_Debug)
        return;
    trace(level == CE_Warning ? 4 : 3, QStringLiteral("GDAL: ") + text);
}

} // namespace

void installKeepGlobalIdHandler();   // gdbkeepglobalid.cpp

// The first call registers GDAL's drivers and installs the handlers. std::call_once makes any
// later or concurrent caller wait until that work is done, and never repeats it.
void ensureGdal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        // The handler is installed after the drivers are registered and replaces GDAL's default
        // handler for the whole process.
        CPLSetErrorHandler(gdalErrorHandler);
        installKeepGlobalIdHandler();
    });
}

void setTraceHook(TraceHook hook)
{
    g_traceHook.store(hook);
}

void trace(int level, const QString& text)
{
    // Every text is tagged with "gdb".
    if (TraceHook hook = g_traceHook.load())
        hook(QStringLiteral("gdb"), level, text);
}

// Clears this layer's kept text and GDAL's own error state together. Call it before an operation
// whose error gdalErrorOr should report, so that an older failure is not taken for the new one.
void gdalErrorReset()
{
    g_lastError.clear();
    CPLErrorReset();
}

QString gdalLastError()
{
    return g_lastError;
}

// Returns the fallback only when no failure was kept since the last gdalErrorReset.
QString gdalErrorOr(const QString& fallback)
{
    return g_lastError.isEmpty() ? fallback : g_lastError;
}

// --- numbers -----------------------------------------------------------------------------------

QString formatNumber(double value, int precision)
{
    // Any precision outside 1..17 falls back to 15 significant digits.
    if (precision < 1 || precision > 17)
        precision = 15;
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Negative zero compares equal to zero, so it also gives "0".
    if (value == 0)
        return QStringLiteral("0");
    // The significant digits in exponent form, then decide between fixed and exponent text. The digits
    // come from to_chars, which writes them as printf does in the C locale, whatever locale the program
    // took from its environment (a decimal comma would break the text up).
    char buf[64];
    // Scientific form with precision - 1 digits after the point gives precision significant
    // digits. For example, 1234.5 at precision 15 gives "1.23450000000000e+03": the digits reduce
    // to "12345" and the exponent is 3.
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1);
    QString s = QString::fromLatin1(buf, written.ptr - buf);
    const qsizetype e = s.indexOf(u'e');
    QString mantissa = s.left(e);
    const int exponent = s.mid(e + 1).toInt();
    const bool negative = mantissa.startsWith(u'-');
    if (negative)
        mantissa.remove(0, 1);
    QString digits = mantissa;
    digits.remove(u'.');
    // Trailing zeros are cut, but at least one digit is always kept.
    while (digits.size() > 1 && digits.endsWith(u'0'))
        digits.chop(1);
    QString out;
    // The choice follows printf's %G rule. At precision 15, 1e20 gives "1E20" and 0.000015
    // (exponent -5) gives "1.5E-5".
    if (exponent >= precision || exponent < -4) {
        out = digits.left(1);
        if (digits.size() > 1)
            out += u'.' + digits.mid(1);
        out += u'E' + QString::number(exponent);
    } else if (exponent >= 0) {
        // The integer part is padded when there are fewer significant digits than places. For
        // example, 1e5 has digits "1" and exponent 5, and gives "100000".
        QString intPart = digits.left(exponent + 1);
        while (intPart.size() < exponent + 1)
            intPart += u'0';
        const QString frac = digits.mid(exponent + 1);
        out = frac.isEmpty() ? intPart : intPart + u'.' + frac;
    } else {
        // Exponents -1 to -4 are written in fixed form. For 0.00123 the exponent is -3, so two
        // zeros follow "0." and then the digits "123".
        out = QStringLiteral("0.") + QString(-exponent - 1, u'0') + digits;
    }
    return negative ? u'-' + out : out;
}

// Accepts only an optional sign followed by ASCII digits: no blanks and no other characters. More
// than 20 characters is more than a sign and 19 digits, so such text is rejected at once. The
// magnitude must fit in a positive qint64. *value is left untouched on failure.
bool parseIntegerStrict(const QString& text, qint64* value)
{
    if (text.isEmpty() || text.size() > 20)
        return false;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == u'-' || text[0] == u'+') {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i >= text.size())
        return false;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        // Checks before multiplying, so v * 10 + digit never passes the qint64 maximum.
        if (v > (std::numeric_limits<qint64>::max() - (c - u'0')) / 10)
            return false;
        v = v * 10 + (c - u'0');
    }
    *value = negative ? -v : v;
    return true;
}

// Follows the grammar in the comment below. ".5" and "5." are accepted because digits of either
// part count. "e3", "1e" and "inf" are rejected. *value is left untouched on failure.
bool parseDoubleStrict(const QString& text, double* value)
{
    // digits with an optional sign, one '.', and an optional exponent; no blanks, no ','.
    if (text.isEmpty() || text.size() > 64)
        return false;
    qsizetype i = 0;
    if (text[i] == u'-' || text[i] == u'+')
        ++i;
    int digits = 0;
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && text[i].unicode() >= u'0' && text[i].unicode() <= u'9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
            ++i;
        int expDigits = 0;
        while (i < text.size() && text[i].unicode() >= u'0' && text[i].unicode() <= u'9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != text.size())
        return false;
    const QByteArray latin = text.toLatin1();
    char* end = nullptr;
    // The grammar has already limited the text to ASCII, so toLatin1 loses nothing. A finite check
    // rejects a text such as "1e999" that overflows to infinity.
    const double v = CPLStrtod(latin.constData(), &end);   // locale independent
    if (!end || *end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Accepts only the braced 8-4-4-4-12 form of hexadecimal digits, with dashes at positions 9, 14,
// 19 and 24. Any other text gives an empty string, and a valid one is returned with its letters
// upper-cased.
QString normalizeGuid(const QString& text)
{
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}')
        return QString();
    for (int i = 1; i < 37; ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = (i == 9 || i == 14 || i == 19 || i == 24);
        if (dash) {
            if (c != u'-')
                return QString();
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return QString();
        }
    }
    return platform_upperAZ(text);
}

QString newGuid()
{
    // A random (version 4) GUID. Rows are written by the thousand, each with its GlobalID: the bits
    // come from a generator seeded once per thread from the system's random source instead of one
    // call into the system per GUID.
    thread_local std::mt19937_64 bits = [] {
        // Eight 32-bit values from the system source seed each thread's generator once; every
        // later GUID on that thread takes its bits from the generator alone.
        std::seed_seq seed{QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate(),
                           QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate(),
                           QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate(),
                           QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate()};
        return std::mt19937_64(seed);
    }();
    // half[0] supplies the first 16 hexadecimal digits and half[1] the last 16, most significant
    // first.
    quint64 half[2] = {bits(), bits()};
    // Bits 12 to 15 of half[0] become digit 12, the first digit of the third group, which is
    // therefore always '4'.
    half[0] = (half[0] & ~quint64(0xf000)) | 0x4000;                    // version 4
    // The top two bits of half[1] are set to binary 10, so digit 16, the first of the fourth
    // group, is always 8, 9, A or B.
    half[1] = (half[1] & ~(quint64(0xc) << 60)) | (quint64(0x8) << 60);  // variant 10xx
    static const char16_t hex[] = u"0123456789ABCDEF";
    char16_t text[38];
    int at = 0;
    text[at++] = u'{';
    // A dash goes in before digits 8, 12, 16 and 20. With the braces this fills exactly the 38
    // characters of text.
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            text[at++] = u'-';
        const quint64 h = half[i / 16];
        text[at++] = hex[(h >> (60 - 4 * (i % 16))) & 0xf];
    }
    text[at++] = u'}';
    return QString(reinterpret_cast<const QChar*>(text), at);
}

// --- dates -------------------------------------------------------------------------------------

namespace {
// Day 0 of the serial date values. 1.0 is the day after, and a fraction of 0.5 is noon.
const QDate kDateEpoch(1899, 12, 30);
}

// An invalid date gives 0, the epoch itself. Before the epoch the time of day is subtracted, so
// day -1 at 06:00 is -1.25, and date_decode reads it back the same way.
double date_encode(int year, int month, int day, int hour, int minute, int second, int msec)
{
    const QDate d(year, month, day);
    if (!d.isValid())
        return 0;
    const double days = double(kDateEpoch.daysTo(d));
    const double frac = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
    return days >= 0 ? days + frac : days - frac;
}

void date_decode(double dateTime, int* year, int* month, int* day, int* hour, int* minute,
                 int* second, int* msec)
{
    // The fraction's magnitude is rounded to milliseconds. When it rounds up to a full day, the
    // day moves one further from the epoch: 0.9999999999 decodes as day 1 at 00:00:00.000.
    double whole = std::trunc(dateTime);
    double frac = std::fabs(dateTime - whole);
    qint64 ms = qint64(std::llround(frac * 86400000.0));
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += dateTime >= 0 ? 1 : -1;
    }
    const QDate d = kDateEpoch.addDays(qint64(whole));
    if (year)
        *year = d.year();
    if (month)
        *month = d.month();
    if (day)
        *day = d.day();
    if (hour)
        *hour = int(ms / 3600000);
    if (minute)
        *minute = int(ms / 60000 % 60);
    if (second)
        *second = int(ms / 1000 % 60);
    if (msec)
        *msec = int(ms % 1000);
}

namespace {

// Reads at most maxDigits ASCII digits and fails when fewer than minDigits were found. *pos is
// moved past the digits read even when it fails.
bool readNumber(const QString& s, qsizetype* pos, int minDigits, int maxDigits, int* out)
{
    int n = 0;
    int v = 0;
    while (*pos < s.size() && n < maxDigits) {
        const char16_t c = s[*pos].unicode();
        if (c < u'0' || c > u'9')
            break;
        v = v * 10 + (c - u'0');
        ++n;
        ++*pos;
    }
    if (n < minDigits)
        return false;
    *out = v;
    return true;
}

// Nothing after the date means midnight. Otherwise the time is ' ' or 'T', then H or HH, ':', MM
// and an optional ':SS', with nothing after it. QTime::isValid rejects values such as 24:00 or
// 12:60.
bool readTime(const QString& s, qsizetype pos, int* h, int* m, int* sec)
{
    *h = *m = *sec = 0;
    if (pos == s.size())
        return true;
    if (s[pos] != u' ' && s[pos] != u'T')
        return false;
    ++pos;
    if (!readNumber(s, &pos, 1, 2, h) || pos >= s.size() || s[pos] != u':')
        return false;
    ++pos;
    if (!readNumber(s, &pos, 2, 2, m))
        return false;
    if (pos < s.size() && s[pos] == u':') {
        ++pos;
        if (!readNumber(s, &pos, 2, 2, sec))
            return false;
    }
    return pos == s.size() && QTime::isValid(*h, *m, *sec);
}

} // namespace

// Accepts eight digits "yyyymmdd", "d.m.yyyy" and "yyyy-mm-dd", each trimmed; only the last two
// may carry a time. An impossible day, such as the 30th of February, is rejected by
// QDate::isValid. dateTime may be null to only check the text.
bool date_fromText(const QString& input, double* dateTime)
{
    const QString s = input.trimmed();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    qsizetype pos = 0;
    bool ok = false;
    if (s.size() == 8 && readNumber(s, &pos, 8, 8, &y)) {
        // yyyymmdd
        d = y % 100;
        mo = y / 100 % 100;
        y /= 10000;
        ok = true;
    } else {
        pos = 0;
        int a = 0;
        if (readNumber(s, &pos, 1, 4, &a) && pos < s.size()) {
            // pos tells how many digits the first number had: one or two for a day before '.',
            // exactly four for a year before '-'.
            if (s[pos] == u'.' && pos <= 2) {
                // d.m.yyyy
                d = a;
                ++pos;
                if (readNumber(s, &pos, 1, 2, &mo) && pos < s.size() && s[pos] == u'.') {
                    ++pos;
                    ok = readNumber(s, &pos, 4, 4, &y) && readTime(s, pos, &h, &mi, &se);
                }
            } else if (s[pos] == u'-' && pos == 4) {
                // yyyy-mm-dd
                y = a;
                ++pos;
                if (readNumber(s, &pos, 1, 2, &mo) && pos < s.size() && s[pos] == u'-') {
                    ++pos;
                    ok = readNumber(s, &pos, 1, 2, &d) && readTime(s, pos, &h, &mi, &se);
                }
            }
        }
    }
    if (!ok || !QDate::isValid(y, mo, d))
        return false;
    if (dateTime)
        *dateTime = date_encode(y, mo, d, h, mi, se);
    return true;
}

// Writes dd.mm.yyyy and adds " hh:mm:ss" only when the time is not midnight. Milliseconds are
// never written.
QString date_toText(double dateTime)
{
    int y, mo, d, h, mi, s, ms;
    date_decode(dateTime, &y, &mo, &d, &h, &mi, &s, &ms);
    QString text = QStringLiteral("%1.%2.%3")
                       .arg(d, 2, 10, QLatin1Char('0'))
                       .arg(mo, 2, 10, QLatin1Char('0'))
                       .arg(y, 4, 10, QLatin1Char('0'));
    if (h || mi || s)
        text += QStringLiteral(" %1:%2:%3")
                    .arg(h, 2, 10, QLatin1Char('0'))
                    .arg(mi, 2, 10, QLatin1Char('0'))
                    .arg(s, 2, 10, QLatin1Char('0'));
    return text;
}

// --- query filters -----------------------------------------------------------------------------

void QueryFilter::setWhereClause(const QString& where)
{
    // A hand-written clause drops every structured condition and value list, so backends see only
    // its text.
    m_where = where;
    m_conditions.clear();
    m_anyOf = false;
    m_listColumns.clear();
    m_listValues.clear();
}

// Doubles each single quote inside, so "it's" becomes 'it''s'.
QString QueryFilter::quoteValue(const QString& value)
{
    QString v = value;
    v.replace(u'\'', QStringLiteral("''"));
    return u'\'' + v + u'\'';
}

// A name of ASCII letters, digits and underscores that does not start with a digit stays bare. Any
// other name, the empty one included, is put in double quotes with its inner double quotes
// doubled.
QString QueryFilter::quoteColumn(const QString& column)
{
    bool plain = !column.isEmpty();
    for (qsizetype i = 0; plain && i < column.size(); ++i) {
        const char16_t c = column[i].unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        plain = letter || (digit && i > 0);
    }
    if (plain)
        return column;
    QString c = column;
    c.replace(u'"', QStringLiteral("\"\""));
    return u'"' + c + u'"';
}

QueryFilter QueryFilter::equals(const QString& column, const QString& value)
{
    QueryFilter f;
    f.m_where = quoteColumn(column) + u'=' + quoteValue(value);
    f.m_conditions.append({column, value});
    return f;
}

// With no columns the clause becomes "1=2", which matches no row. Only more than one column marks
// the conditions as alternatives.
QueryFilter QueryFilter::equalsAny(const QStringList& columns, const QString& value)
{
    QueryFilter f;
    QStringList parts;
    for (const QString& c : columns) {
        parts << quoteColumn(c) + u'=' + quoteValue(value);
        f.m_conditions.append({c, value});
    }
    f.m_where = parts.join(QStringLiteral(" or "));
    f.m_anyOf = columns.size() > 1;
    if (columns.isEmpty())
        f.m_where = QStringLiteral("1=2");
    return f;
}

// Writes one "in (...)" test per column and keeps the columns and values apart, so backends can
// use the list itself. An empty column or value list gives the "1=2" clause.
QueryFilter QueryFilter::equalsAnyOf(const QStringList& columns, const QStringList& values)
{
    QueryFilter f;
    if (columns.isEmpty() || values.isEmpty()) {
        f.m_where = QStringLiteral("1=2");
        return f;
    }
    QStringList quoted;
    quoted.reserve(values.size());
    for (const QString& v : values)
        quoted << quoteValue(v);
    const QString list = QStringLiteral(" in (") + quoted.join(QStringLiteral(", ")) + u')';
    QStringList parts;
    for (const QString& c : columns)
        parts << quoteColumn(c) + list;
    f.m_where = parts.join(QStringLiteral(" or "));
    f.m_listColumns = columns;
    f.m_listValues = values;
    return f;
}

QueryFilter& QueryFilter::andEquals(const QString& column, const QString& value)
{
    const QString cond = quoteColumn(column) + u'=' + quoteValue(value);
    // A value list with a further condition is a hand-written clause for the backends.
    m_listColumns.clear();
    m_listValues.clear();
    if (m_where.trimmed().isEmpty()) {
        m_where = cond;
        m_conditions = {{column, value}};
        m_anyOf = false;
        return *this;
    }
    // The conditions stay structured only while all of them are joined by "and": there is no "or",
    // or there is just one condition. Otherwise they are cleared and only the clause text remains.
    const bool structured = !m_conditions.isEmpty() && (!m_anyOf || m_conditions.size() <= 1);
    m_where = u'(' + m_where + QStringLiteral(") and ") + cond;
    if (structured) {
        m_conditions.append({column, value});
        m_anyOf = false;
    } else {
        m_conditions.clear();
        m_anyOf = false;
    }
    return *this;
}

// --- where clauses in GDAL's SQL ----------------------------------------------------------------
//
// GDAL's SQL reads a backslash before a quote inside a string literal as an escape ("\'" is a
// quote), and has no way to end a literal with a backslash. Literals in the standard form (quotes
// doubled, backslashes plain) are therefore written anew: a backslash before a quote of the value
// becomes two backslashes (the second escapes the quote), and a value that ends with a backslash is
// written with one more character and cut by SUBSTR, which counts bytes of UTF-8.

namespace {

// For the value a\'b this writes 'a\\'b'. A value ending in a backslash, such as a\, is written as
// 'a\x' and cut by SUBSTR(..., 1, 2) back to its own UTF-8 byte count.
QString ogrLiteral(const QString& value)
{
    const bool endsWithBackslash = value.endsWith(u'\\');
    const QString v = endsWithBackslash ? value + u'x' : value;
    QString out;
    out.reserve(v.size() + 8);
    out += u'\'';
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'\\' && i + 1 < v.size() && v[i + 1] == u'\'') {
            out += QStringLiteral("\\\\'");
            ++i;
        } else if (c == u'\'') {
            out += QStringLiteral("''");
        } else {
            out += c;
        }
    }
    out += u'\'';
    if (endsWithBackslash)
        return QStringLiteral("SUBSTR(%1, 1, %2)").arg(out).arg(value.toUtf8().size());
    return out;
}

} // namespace

// A clause with no backslash is returned unchanged. Otherwise each single-quoted literal is read
// in the standard form and written anew by ogrLiteral, and double-quoted names are copied as they
// are. An unclosed name or literal returns the clause unchanged.
QString ogrWhereClause(const QString& where)
{
    if (!where.contains(u'\\'))
        return where;
    QString out;
    out.reserve(where.size() + 16);
    for (qsizetype i = 0; i < where.size(); ++i) {
        const QChar c = where[i];
        if (c == u'"') {
            // A quoted name is passed on as it stands.
            const qsizetype end = where.indexOf(u'"', i + 1);
            if (end < 0)
                return where;
            out += QStringView(where).mid(i, end - i + 1);
            i = end;
            continue;
        }
        if (c != u'\'') {
            out += c;
            continue;
        }
        QString value;
        qsizetype j = i + 1;
        bool closed = false;
        while (j < where.size()) {
            if (where[j] == u'\'') {
                if (j + 1 < where.size() && where[j + 1] == u'\'') {
                    value += u'\'';
                    j += 2;
                    continue;
                }
                closed = true;
                break;
            }
            value += where[j++];
        }
        if (!closed)
            return where;   // GDAL names the fault of a literal that is not closed
        out += ogrLiteral(value);
        i = j;
    }
    return out;
}

// --- field type names --------------------------------------------------------------------------

namespace {
struct TypeName {
    FieldType type;
    const char* name;
};
// One table serves both lookups, from type to name and from name to type. A type that is not
// listed has no name.
const TypeName kTypeNames[] = {
    {FieldType::SmallInteger, "esriFieldTypeSmallInteger"},
    {FieldType::Integer, "esriFieldTypeInteger"},
    {FieldType::Single, "esriFieldTypeSingle"},
    {FieldType::Double, "esriFieldTypeDouble"},
    {FieldType::String, "esriFieldTypeString"},
    {FieldType::Date, "esriFieldTypeDate"},
    {FieldType::OID, "esriFieldTypeOID"},
    {FieldType::Geometry, "esriFieldTypeGeometry"},
    {FieldType::Blob, "esriFieldTypeBlob"},
    {FieldType::Raster, "esriFieldTypeRaster"},
    {FieldType::GUID, "esriFieldTypeGUID"},
    {FieldType::GlobalID, "esriFieldTypeGlobalID"},
    {FieldType::XML, "esriFieldTypeXML"},
};
} // namespace

// An unknown name gives FieldType::String, with *ok false when ok is given.
FieldType fieldType_fromEsriName(const QString& name, bool* ok)
{
    for (const TypeName& t : kTypeNames) {
        if (name == QLatin1String(t.name)) {
            if (ok)
                *ok = true;
            return t.type;
        }
    }
    if (ok)
        *ok = false;
    return FieldType::String;
}

QString fieldType_esriName(FieldType type)
{
    for (const TypeName& t : kTypeNames)
        if (t.type == type)
            return QString::fromLatin1(t.name);
    return QString();
}

// Storage sizes in bytes. Every type not listed here gives 0.
int fieldType_defaultLength(FieldType t)
{
    switch (t) {
    case FieldType::SmallInteger: return 2;
    case FieldType::Integer: return 4;
    case FieldType::Single: return 4;
    case FieldType::Double: return 8;
    case FieldType::Date: return 8;
    case FieldType::OID: return 4;
    case FieldType::GUID:
    case FieldType::GlobalID: return 38;
    default: return 0;
    }
}

// SmallInteger and Single are told apart from Integer and Double only by their subtype. Every type
// not listed in the switch maps to OFTString with no subtype.
OGRFieldType ogrTypeOf(FieldType t, OGRFieldSubType* sub)
{
    *sub = OFSTNone;
    switch (t) {
    case FieldType::SmallInteger: *sub = OFSTInt16; return OFTInteger;
    case FieldType::Integer: return OFTInteger;
    case FieldType::Single: *sub = OFSTFloat32; return OFTReal;
    case FieldType::Double: return OFTReal;
    case FieldType::Date: return OFTDateTime;
    case FieldType::Blob: return OFTBinary;
    default: return OFTString;
    }
}

} // namespace gdb
