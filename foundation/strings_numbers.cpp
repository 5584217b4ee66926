// Number parsing and the process-wide decimal separator.

#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <QLocale>
#include <charconv>
#include <limits>

namespace {

QChar g_decimalSeparator = u'.';

// A number text copied to ASCII: [digits, end) is what follows its sign.
struct NumberChars {
    const char* digits = nullptr;
    const char* end = nullptr;
    bool negative = false;
};

// Copies a trimmed number text into an ASCII buffer with "," and "." both turned into "." and takes
// off one leading "+" or "-". False when the text cannot be a number (non-ASCII, too long, empty).
template <size_t N>
bool toAsciiNumber(QStringView text, char (&buf)[N], NumberChars& out)
{
    const QStringView trimmed = strings_trimControlView(text);
    if (trimmed.isEmpty() || trimmed.size() >= qsizetype(N)) return false;
    int n = 0;
    for (const QChar ch : trimmed) {
        const char16_t c = ch.unicode();
        if (c >= 128) return false;
        buf[n++] = (c == u',') ? '.' : char(c);
    }
    buf[n] = 0;
    out.digits = buf;
    out.end = buf + n;
    out.negative = buf[0] == '-';
    if (buf[0] == '+' || buf[0] == '-') ++out.digits;
    return true;
}

template <typename F>
bool parseFloat(QStringView text, F& value)
{
    char buf[128];
    NumberChars num;
    if (!toAsciiNumber(text, buf, num)) return false;
    const char* p = num.digits;
    const char* end = num.end;
    // Only digits, one point and an exponent: a digit or a point and a digit first keeps out "inf",
    // "nan" and a second sign; the general format reads no hexadecimal.
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
    if (*p == '.' && (p + 1 == end || p[1] < '0' || p[1] > '9')) return false;
    F v{};
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end) return false;
    value = num.negative ? -v : v;
    return true;
}

template <typename I>
bool parseInt(QStringView text, I& value)
{
    char buf[64];
    NumberChars num;
    if (!toAsciiNumber(text, buf, num)) return false;
    const char* p = num.digits;
    const char* end = num.end;
    if (p == end) return false;
    using U = std::make_unsigned_t<I>;
    U u{};
    int base = 10;
    if (*p == '$') {
        base = 16;
        ++p;
    } else if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (p == end || *p == '+' || *p == '-') return false;
    const auto r = std::from_chars(p, end, u, base);
    if (r.ec != std::errc() || r.ptr != end) return false;
    const U limit = num.negative ? U(std::numeric_limits<I>::max()) + 1 : U(std::numeric_limits<I>::max());
    if (u > limit) return false;
    value = num.negative ? I(U(0) - u) : I(u);
    return true;
}

} // namespace

QChar strings_getDecimalSeparator() { return g_decimalSeparator; }

void strings_setDecimalSeparator(QChar separator) { g_decimalSeparator = separator; }

bool strings_tryStrToFloat(QStringView text, double& value)
{
    return parseFloat(text, value);
}

bool strings_tryStrToExtended(QStringView text, long double& value)
{
    return parseFloat(text, value);
}

double strings_strToFloatDef(QStringView text, double def)
{
    double v;
    return strings_tryStrToFloat(text, v) ? v : def;
}

long double strings_strToExtendedDef(QStringView text, long double def)
{
    long double v;
    return strings_tryStrToExtended(text, v) ? v : def;
}

bool strings_tryStrToInt(QStringView text, int& value) { return parseInt(text, value); }

bool strings_tryStrToInt64(QStringView text, qint64& value) { return parseInt(text, value); }

int strings_strToInt(QStringView text)
{
    int v;
    return parseInt(text, v) ? v : 0;
}

int strings_compareText(QStringView a, QStringView b) { return text_compareText(a, b); }

void strings_initialize()
{
    const QString sep = QLocale::system().decimalPoint();
    g_decimalSeparator = sep.size() == 1 ? sep[0] : QChar(u'.');
    strings_resetEnvironmentLevels();
}
