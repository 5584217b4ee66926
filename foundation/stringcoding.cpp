// The reversible hexadecimal scrambling of stored passwords and connection settings, and the masking
// of passwords in connection strings before they are traced.

#include "foundation/stringcoding.h"

#include "foundation/textfold.h"

#include <array>
#include <random>

namespace {

std::mt19937& randomEngine()
{
    static std::mt19937 engine;
    return engine;
}

constexpr char16_t hexDigits[] = u"0123456789ABCDEF";

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return 0;
}

void appendHex(QString& out, unsigned value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.append(QChar(hexDigits[(value >> shift) & 0xF]));
}

// ---- password masking -----------------------------------------------------------------------------

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// The end of the value that starts at i (after the blanks behind "=").
qsizetype valueEnd(const QString& s, qsizetype i, bool blankEnds)
{
    const qsizetype n = s.size();
    if (i >= n) return n;
    const QChar first = s[i];
    if (first == u'{') {
        // Braced value; "}}" stands for one "}".
        qsizetype j = i + 1;
        while (j < n) {
            if (s[j] == u'}') {
                if (j + 1 < n && s[j + 1] == u'}') {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    }
    if (first == u'\'' || first == u'"') {
        // Quoted value; a doubled quote or a backslash before a character keeps the value going.
        qsizetype j = i + 1;
        while (j < n) {
            if (s[j] == u'\\' && j + 1 < n) {
                j += 2;
                continue;
            }
            if (s[j] == first) {
                if (j + 1 < n && s[j + 1] == first) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    }
    qsizetype j = i;
    while (j < n) {
        const QChar c = s[j];
        if (c == u';' || c == u'&' || c == u'\r' || c == u'\n') break;
        if (blankEnds && isBlank(c)) break;
        ++j;
    }
    return j;
}

// Masks the password of every "scheme://user:password@host" in s.
QString maskUrlPasswords(const QString& s)
{
    QString out;
    qsizetype pos = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype scheme = s.indexOf(u"://", from);
        if (scheme < 0) break;
        const qsizetype begin = scheme + 3;
        qsizetype end = begin;
        while (end < s.size()) {
            const QChar c = s[end];
            if (c == u'/' || c == u'?' || c == u'#' || c == u';' || isBlank(c) || c == u'\r' || c == u'\n') break;
            ++end;
        }
        const qsizetype at = s.lastIndexOf(u'@', end - 1);
        if (at >= begin) {
            const qsizetype colon = s.indexOf(u':', begin);
            if (colon >= 0 && colon < at) {
                out.append(QStringView(s).sliced(pos, colon + 1 - pos));
                out.append(u"***");
                pos = at;
            }
        }
        from = end > scheme ? end : scheme + 3;
    }
    out.append(QStringView(s).sliced(pos));
    return out;
}

} // namespace

int stringCoding_hexPairToByte(QChar c1, QChar c2) { return 16 * hexValue(c1) + hexValue(c2); }

QString stringCoding_encode(const QString& text, int key)
{
    const unsigned k = unsigned(key) & 0xFF;
    QString out;
    out.reserve(2 + 2 * text.size() + 4);
    appendHex(out, k, 2);
    unsigned checksum = 0;
    for (const QChar c : text) {
        // Codes above 255 do not fit two digits; they are kept as "?" so the form stays readable.
        const unsigned code = c.unicode() > 255 ? unsigned(u'?') : c.unicode();
        appendHex(out, (code + k) & 0xFF, 2);
        checksum = (checksum + code) & 0xFFFF;
    }
    appendHex(out, checksum, 4);
    return out;
}

QString stringCoding_decode(const QString& code)
{
    QString result;
    const qsizetype body = code.size() - 4; // without the checksum
    if (body <= 2) return result;
    const int k = stringCoding_hexPairToByte(code[0], code[1]);
    result.reserve((body - 2) / 2);
    for (qsizetype i = 2; i + 1 < body; i += 2) {
        int value = stringCoding_hexPairToByte(code[i], code[i + 1]) - k;
        if (value < 0) value += 256;
        result.append(QChar(char16_t(value)));
    }
    return result;
}

bool stringCoding_isEncoded(const QString& text)
{
    if (text.size() < 6) return false;
    const int key = stringCoding_hexPairToByte(text[0], text[1]);
    return stringCoding_encode(stringCoding_decode(text), key) == text;
}

QString stringCoding_decodeIfEncoded(const QString& text)
{
    return stringCoding_isEncoded(text) ? stringCoding_decode(text) : text;
}

int stringCoding_randomKey()
{
    std::uniform_int_distribution<int> keys(0, 254);
    return keys(randomEngine());
}

QString stringCoding_maskPasswords(const QString& connectionString)
{
    static const std::array<QString, 3> names = {QStringLiteral("password"), QStringLiteral("passwd"),
                                                 QStringLiteral("pwd")};
    const QString s = maskUrlPasswords(connectionString);
    const bool blankEnds = !s.contains(u';');
    const qsizetype n = s.size();
    QString out;
    qsizetype pos = 0;
    qsizetype i = 0;
    while (i < n) {
        if (!isNameChar(s[i]) || (i > 0 && isNameChar(s[i - 1]))) {
            ++i;
            continue;
        }
        qsizetype nameEnd = i;
        while (nameEnd < n && isNameChar(s[nameEnd])) ++nameEnd;
        const QStringView name = QStringView(s).sliced(i, nameEnd - i);
        bool isPassword = false;
        for (const QString& candidate : names) isPassword = isPassword || text_sameText(name, candidate);
        qsizetype j = nameEnd;
        while (j < n && isBlank(s[j])) ++j;
        if (!isPassword || j >= n || s[j] != u'=') {
            i = nameEnd;
            continue;
        }
        ++j;
        while (j < n && isBlank(s[j])) ++j;
        const qsizetype end = valueEnd(s, j, blankEnds);
        out.append(QStringView(s).sliced(pos, j - pos));
        out.append(u"***");
        pos = end;
        i = end;
    }
    out.append(QStringView(s).sliced(pos));
    return out;
}

void stringCoding_initialize()
{
    std::random_device device;
    randomEngine().seed(device());
}
