// Delphi-compatible number text: general float text, Format.
//
// Decimal digits are produced from the exact binary value and rounded half away from zero (0.125 with
// two decimals is "0.13"); at most 18 significant digits are ever written, the precision of the
// engine's extended numbers. No conversion goes through the C library's locale.

#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>

namespace {

// A rounded decimal: value = 0.d1d2...dn x 10^exponent; no digits for zero. Trailing zeros removed.
struct Decimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

constexpr int kMaxDigits = 18;
constexpr int kNoDecimalLimit = INT_MAX;

// Scientific digits of a positive finite value: the significant digits and the decimal exponent of the
// first one (value = d1.d2d3... x 10^exp10).
void scientificDigits(long double a, int precision, std::string& digits, int& exp10)
{
    char buf[200];
    // A value that a double holds exactly has the same digits; the double conversion is much faster.
    const double asDouble = double(a);
    const auto r = (long double)asDouble == a
                       ? std::to_chars(buf, buf + sizeof buf, asDouble, std::chars_format::scientific, precision)
                       : std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, precision);
    digits.clear();
    exp10 = 0;
    const char* p = buf;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    if (p < r.ptr) {
        ++p;
        bool neg = false;
        if (p < r.ptr && (*p == '+' || *p == '-')) neg = *p++ == '-';
        int e = 0;
        std::from_chars(p, r.ptr, e);
        exp10 = neg ? -e : e;
    }
}

// True when a (positive, finite) lies exactly halfway between two neighbours that keep `decimals`
// digits after the point (negative: rounding to tens, hundreds, ...). Written as a = odd x 2^L, a tie
// is (2k+1) x 5 x 10^-(decimals+1): L must be -(decimals+1), and when rounding left of the point the odd
// part must hold 5^-decimals.
bool isExactTie(long double a, int decimals)
{
    int e = 0;
    long double m = std::frexp(a, &e);
    // Scale the mantissa to an integer, then make it odd; every step is exact.
    while (m != std::trunc(m)) {
        m *= 2;
        --e;
    }
    while (std::fmod(m, 2.0L) == 0) {
        m /= 2;
        ++e;
    }
    if (e != -(decimals + 1)) return false;
    for (int k = 0; k < -decimals; ++k) {
        if (std::fmod(m, 5.0L) != 0) return false;
        m /= 5;
    }
    return true;
}

// Rounds a finite value to at most `precision` significant digits and at most `decimals` digits after
// the point, halves away from zero.
Decimal toDecimal(long double value, int precision, int decimals)
{
    Decimal d;
    if (value == 0) return d;
    d.negative = std::signbit(value);
    const long double a = std::fabs(value);

    std::string digits;
    int e0 = 0;
    scientificDigits(a, 25, digits, e0);
    int keep = precision;
    if (decimals != kNoDecimalLimit) {
        const long long byDecimals = (long long)decimals + e0 + 1;
        if (byDecimals < keep) keep = int(std::max<long long>(byDecimals, -1));
    }
    if (keep < 0) {
        d.negative = false;
        return d;
    }

    // Decide the rounding direction from the first dropped digit and the ones after it.
    auto roundsUp = [&](const std::string& ds) {
        const char r = ds[size_t(keep)];
        if (r != '5') return r > '5';
        for (size_t i = size_t(keep) + 1; i < ds.size(); ++i)
            if (ds[i] != '0') return true;
        return false;
    };
    bool up = roundsUp(digits);
    if (!up && digits[size_t(keep)] == '5') {
        // Looks like a halfway case in 26 digits: either a true tie (away from zero) or a value a tiny
        // bit off it, which more digits settle.
        if (isExactTie(a, keep - 1 - e0)) {
            up = true;
        } else {
            std::string more;
            int e1 = 0;
            scientificDigits(a, 120, more, e1);
            up = e1 == e0 ? roundsUp(more) : true;
        }
    }

    std::string kept = digits.substr(0, size_t(keep));
    int exponent = e0 + 1;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && kept[size_t(i)] == '9') kept[size_t(i--)] = '0';
        if (i >= 0) {
            ++kept[size_t(i)];
        } else {
            kept.insert(kept.begin(), '1');
            ++exponent;
        }
    }
    while (!kept.empty() && kept.back() == '0') kept.pop_back();
    if (kept.empty()) {
        d.negative = false;
        return d;
    }
    d.digits = kept;
    d.exponent = exponent;
    return d;
}

QString nonFiniteText(long double value)
{
    if (std::isnan(value)) return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

char digitAt(const Decimal& d, int i) { return i >= 0 && i < int(d.digits.size()) ? d.digits[size_t(i)] : '0'; }

// Fixed notation with `decimals` digits after the point; with thousands grouping when `thousands` is
// not null.
QString fixedText(const Decimal& d, int decimals, QChar separator, QChar thousands)
{
    QString s;
    if (d.negative) s += u'-';
    if (d.exponent <= 0) {
        s += u'0';
    } else {
        for (int i = 0; i < d.exponent; ++i) {
            if (!thousands.isNull() && i > 0 && (d.exponent - i) % 3 == 0) s += thousands;
            s += QLatin1Char(digitAt(d, i));
        }
    }
    if (decimals > 0) {
        s += separator;
        for (int k = 0; k < decimals; ++k) s += QLatin1Char(digitAt(d, d.exponent + k));
    }
    return s;
}

QString generalText(const Decimal& d, int precision, QChar separator)
{
    if (d.digits.empty()) return QStringLiteral("0");
    QString s;
    if (d.negative) s += u'-';
    const int n = int(d.digits.size());
    if (d.exponent > precision || d.exponent < -3) {
        s += QLatin1Char(d.digits[0]);
        if (n > 1) {
            s += separator;
            for (int i = 1; i < n; ++i) s += QLatin1Char(d.digits[size_t(i)]);
        }
        s += u'E';
        s += QString::number(d.exponent - 1);
        return s;
    }
    if (d.exponent <= 0) {
        s += u'0';
        s += separator;
        for (int i = d.exponent; i < 0; ++i) s += u'0';
        for (int i = 0; i < n; ++i) s += QLatin1Char(d.digits[size_t(i)]);
        return s;
    }
    for (int i = 0; i < d.exponent; ++i) s += QLatin1Char(digitAt(d, i));
    if (n > d.exponent) {
        s += separator;
        for (int i = d.exponent; i < n; ++i) s += QLatin1Char(d.digits[size_t(i)]);
    }
    return s;
}

// d.ddddE+ddd with `precision` significant digits and at least three exponent digits.
QString exponentText(long double value, int precision, QChar separator)
{
    if (!std::isfinite(value)) return nonFiniteText(value);
    const Decimal d = toDecimal(value, precision, kNoDecimalLimit);
    QString s;
    if (d.negative) s += u'-';
    s += QLatin1Char(digitAt(d, 0));
    if (precision > 1) {
        s += separator;
        for (int i = 1; i < precision; ++i) s += QLatin1Char(digitAt(d, i));
    }
    const int e = d.digits.empty() ? 0 : d.exponent - 1;
    s += u'E';
    s += e < 0 ? u'-' : u'+';
    s += QString::number(std::abs(e)).rightJustified(3, u'0');
    return s;
}

QString fixedOrGeneral(long double value, int decimals, QChar separator, QChar thousands)
{
    if (!std::isfinite(value)) return nonFiniteText(value);
    // Numbers with more integer digits than can be shown exactly switch to the general form.
    if (std::fabs(value) >= 1e18L) return strings_formatGeneral(value, kMaxDigits, separator);
    return fixedText(toDecimal(value, kMaxDigits, decimals), decimals, separator, thousands);
}

QChar thousandsSeparatorFor(QChar decimalSeparator)
{
    return decimalSeparator == u'.' ? QChar(u',') : QChar(u'.');
}

QString unsignedText(qint64 v, int base)
{
    // Negative numbers of the 32-bit range are shown as the 32-bit unsigned value, others as 64-bit.
    quint64 u = (v < 0 && v >= INT_MIN) ? quint64(quint32(qint32(v))) : quint64(v);
    return QString::number(u, base).toUpper();
}

class Formatter {
public:
    Formatter(QStringView format, const FormatArg* args, size_t count)
        : m_format(format), m_args(args), m_count(count)
    {
    }

    QString run()
    {
        QString out;
        out.reserve(m_format.size() + 16);
        const qsizetype n = m_format.size();
        while (m_pos < n) {
            const QChar c = m_format[m_pos++];
            if (c != u'%') {
                out += c;
                continue;
            }
            if (m_pos < n && m_format[m_pos] == u'%') {
                out += u'%';
                ++m_pos;
                continue;
            }
            out += spec();
        }
        return out;
    }

private:
    [[noreturn]] void invalid() const
    {
        throw EConvertError(QStringLiteral("Format '") + m_format.left(31).toString() +
                            QStringLiteral("' invalid or incompatible with argument"));
    }
    [[noreturn]] void missing() const
    {
        throw EConvertError(QStringLiteral("No argument for format '") + m_format.left(31).toString() +
                            QStringLiteral("'"));
    }

    QChar peek() const
    {
        if (m_pos >= m_format.size()) invalid();
        return m_format[m_pos];
    }

    const FormatArg& nextArg()
    {
        if (m_argIndex >= m_count) missing();
        return m_args[m_argIndex++];
    }

    // A number of the specifier: digits, or "*" for the next argument (an integer). False when absent.
    bool number(qint64& value)
    {
        if (peek() == u'*') {
            ++m_pos;
            const FormatArg& a = nextArg();
            if (!a.isInt()) invalid();
            value = a.toInt();
            return true;
        }
        if (peek().unicode() < '0' || peek().unicode() > '9') return false;
        value = 0;
        while (peek().unicode() >= '0' && peek().unicode() <= '9') {
            value = value * 10 + (peek().unicode() - '0');
            if (value > kMaxNumber) invalid();
            ++m_pos;
        }
        return true;
    }

    QString spec()
    {
        qint64 first = 0;
        bool haveWidth = number(first);
        if (haveWidth && peek() == u':') {
            ++m_pos;
            if (first < 0) invalid();
            m_argIndex = size_t(first);
            haveWidth = false;
        }
        bool left = false;
        qint64 width = first;
        if (!haveWidth) {
            if (peek() == u'-') {
                left = true;
                ++m_pos;
            }
            haveWidth = number(width);
        }
        qint64 precision = -1;
        if (peek() == u'.') {
            ++m_pos;
            if (!number(precision)) precision = 0;
        }
        if (!haveWidth) width = 0;
        if (width < -kMaxNumber || width > kMaxNumber || precision > kMaxNumber) invalid();
        if (width < 0) {
            // A negative width from "*" justifies to the left, as in C.
            left = true;
            width = -width;
        }
        // A negative precision from "*" counts as none.
        if (precision < -1) precision = -1;

        const char16_t type = text_upperAZ(peek().unicode());
        ++m_pos;
        QString text = convert(type, int(precision));
        if (width > text.size()) {
            const QString pad(qsizetype(width - text.size()), u' ');
            text = left ? text + pad : pad + text;
        }
        return text;
    }

    long double floatArg()
    {
        const FormatArg& a = nextArg();
        if (a.isFloat()) return a.toFloat();
        if (a.isInt()) return (long double)a.toInt();
        invalid();
    }

    qint64 intArg()
    {
        const FormatArg& a = nextArg();
        if (!a.isInt()) invalid();
        return a.toInt();
    }

    QString convert(char16_t type, int precision)
    {
        const QChar sep = strings_getDecimalSeparator();
        switch (type) {
        case u'D': {
            const qint64 v = intArg();
            QString digits = v < 0 ? QString::number(quint64(0) - quint64(v)) : QString::number(v);
            if (precision > digits.size()) digits = digits.rightJustified(precision, u'0');
            return v < 0 ? QChar(u'-') + digits : digits;
        }
        case u'U':
        case u'X': {
            QString digits = unsignedText(intArg(), type == u'U' ? 10 : 16);
            if (precision > digits.size()) digits = digits.rightJustified(precision, u'0');
            return digits;
        }
        case u'P': {
            const qint64 v = intArg();
            return QString::number(quint64(v), 16).toUpper().rightJustified(8, u'0');
        }
        case u'E':
            return exponentText(floatArg(), precision < 0 ? 15 : std::clamp(precision, 1, kMaxDigits), sep);
        case u'F':
        case u'M':
            return fixedOrGeneral(floatArg(), precision < 0 ? 2 : std::min(precision, 1000), sep, QChar());
        case u'N':
            return fixedOrGeneral(floatArg(), precision < 0 ? 2 : std::min(precision, 1000), sep,
                                  thousandsSeparatorFor(sep));
        case u'G':
            return strings_formatGeneral(floatArg(), precision < 0 ? 15 : precision, sep);
        case u'S': {
            const FormatArg& a = nextArg();
            if (!a.isString()) invalid();
            const QString& s = a.toString();
            return precision >= 0 && precision < s.size() ? s.left(precision) : s;
        }
        default:
            invalid();
        }
    }

    static constexpr qint64 kMaxNumber = 100000;

    QStringView m_format;
    const FormatArg* m_args;
    size_t m_count;
    qsizetype m_pos = 0;
    size_t m_argIndex = 0;
};

} // namespace

QString strings_formatGeneral(long double value, int precision, QChar separator)
{
    if (!std::isfinite(value)) return nonFiniteText(value);
    precision = std::clamp(precision, 1, kMaxDigits);
    return generalText(toDecimal(value, precision, kNoDecimalLimit), precision, separator);
}

QString floatToStr(long double value) { return strings_formatGeneral(value, 15, strings_getDecimalSeparator()); }

QString strings_floatToStrPoint(double value) { return strings_formatGeneral(value, 15, u'.'); }

QString Format(QStringView format, std::initializer_list<FormatArg> args)
{
    return Formatter(format, args.begin(), args.size()).run();
}

QString Format(QStringView format, const std::vector<FormatArg>& args)
{
    return Formatter(format, args.data(), args.size()).run();
}
