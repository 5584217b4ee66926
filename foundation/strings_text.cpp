// Trimming, replacing text and the numeric character references of the engine's XML-like files.

#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <array>

namespace {

// Marks the characters below 128 of a set; the others are looked up in the set itself.
class CharSet {
public:
    // Only a view of chars is kept, so the text behind it must outlive the set; the constructor
    // fills flags just for codes below 128.
    explicit CharSet(QStringView chars) : m_chars(chars)
    {
        for (QChar c : chars)
            if (c.unicode() < 128) m_ascii[c.unicode()] = true;
    }
    // Codes below 128 are answered from the flag table, all others by a linear search of the kept
    // view.
    bool contains(char16_t c) const { return c < 128 ? m_ascii[c] : m_chars.contains(QChar(c)); }

private:
    QStringView m_chars;
    std::array<bool, 128> m_ascii{};
};

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Named references that decode, in any letter case.
struct NamedReference {
    QStringView name;
    char16_t ch;
};
// Matched with text_startsWithFolded, so "&GT;" decodes like "&gt;"; two of the names give the
// same '<'.
constexpr NamedReference kNamedReferences[] = {
    {u"&gt;", u'>'},
    {u"&lt;", u'<'},
    {u"&st;", u'<'},
    {u"&quot;", u'"'},
};

} // namespace

// Returns text itself when find is empty, longer than text or absent. Example: text "aaaa", find
// "aa", replace "b" finds hits at 0 and 2, each search resuming after the previous hit, giving
// "bb".
QString strings_replaceAll(const QString& text, QStringView find, QStringView replace, bool caseSensitive)
{
    if (find.isEmpty() || text.size() < find.size()) return text;
    const QStringView source(text);
    auto search = [&](qsizetype from) {
        return caseSensitive ? source.indexOf(find, from, Qt::CaseSensitive) : text_indexOfFolded(source, find, from);
    };
    qsizetype pos = search(0);
    if (pos < 0) return text;

    // One pass from left to right: occurrences do not overlap, and replaced text is not searched again.
    QString result;
    result.reserve(text.size() + (replace.size() > find.size() ? 4 * (replace.size() - find.size()) : 0));
    qsizetype done = 0;
    while (pos >= 0) {
        result.append(source.sliced(done, pos - done));
        result.append(replace);
        done = pos + find.size();
        pos = search(done);
    }
    result.append(source.sliced(done));
    return result;
}

QString strings_encodeChars(QStringView text, QStringView chars, bool encodeHigh)
{
    const CharSet set(chars);
    // Works per UTF-16 code unit: "é" (233) stays unless encodeHigh, "€" becomes "&#8364;", and a
    // character above U+FFFF becomes two references, one per surrogate half, which
    // strings_decodeXmlChars turns back into the same pair.
    auto encoded = [&](char16_t c) { return c < 32 || c > 254 || (encodeHigh && c >= 128) || set.contains(c); };

    qsizetype first = 0;
    while (first < text.size() && !encoded(text[first].unicode())) ++first;
    if (first == text.size()) return text.toString();

    QString result;
    result.reserve(text.size() + 16);
    result.append(text.first(first));
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (encoded(c)) {
            result.append(u"&#");
            result.append(QString::number(c));
            result.append(u';');
        } else {
            result.append(QChar(c));
        }
    }
    return result;
}

QString strings_encodeXmlChars(QStringView text)
{
    // '&', '#' and ';' are in the set, so a reference already in the text is itself encoded and
    // comes back unchanged through strings_decodeXmlChars.
    return strings_encodeChars(text, u"&#;,\"'<>=", false);
}

QString strings_decodeXmlChars(QStringView text)
{
    qsizetype first = text.indexOf(u'&');
    if (first < 0) return text.toString();

    QString result;
    result.reserve(text.size());
    result.append(text.first(first));
    const qsizetype n = text.size();
    for (qsizetype i = first; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'&') {
            result.append(c);
            continue;
        }
        // Examples: "&#65;" gives 'A'; "&#65x" has no ';', so only the '&' is copied here and
        // "#65x" follows through the loop.
        if (i + 1 < n && text[i + 1] == u'#') {
            // "&#" + decimal digits + ";" is the character of that code; a code above U+FFFF
            // becomes a surrogate pair. "&#0;" stays as written; a number beyond the last code
            // point is dropped. Digits without ";" are copied as they are.
            qsizetype j = i + 2;
            char32_t code = 0;
            bool tooLarge = false;
            while (j < n && isDigit(text[j])) {
                // Once the value passes U+10FFFF, digits are still consumed but no longer added,
                // so code cannot wrap around on a long run of digits.
                if (!tooLarge) {
                    code = code * 10 + (text[j].unicode() - u'0');
                    if (code > 0x10FFFF) tooLarge = true;
                }
                ++j;
            }
            if (j > i + 2 && j < n && text[j] == u';') {
                if (tooLarge) {
                    // dropped
                } else if (code == 0) {
                    result.append(text.sliced(i, j + 1 - i));
                } else if (code > 0xFFFF) {
                    result.append(QChar(QChar::highSurrogate(code)));
                    result.append(QChar(QChar::lowSurrogate(code)));
                } else {
                    result.append(QChar(char16_t(code)));
                }
                // i lands on the ';' and the loop's ++i moves past it.
                i = j;
                continue;
            }
            result.append(c);
            continue;
        }
        bool named = false;
        for (const NamedReference& ref : kNamedReferences) {
            if (text_startsWithFolded(text.sliced(i), ref.name)) {
                result.append(QChar(ref.ch));
                // i stops on the reference's last character, which the loop's ++i then skips.
                i += ref.name.size() - 1;
                named = true;
                break;
            }
        }
        if (!named) result.append(c);
    }
    return result;
}

QString strings_replaceSpecialChars(QStringView text, QStringView keepChars)
{
    const CharSet keep(keepChars);
    // One output unit per input unit: A to Z, a to z, digits and keepChars stay, all else becomes
    // '_'; "a b-é" with keepChars "-" gives "a_b-_".
    QString result(text.size(), Qt::Uninitialized);
    QChar* out = result.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        out[i] = (plain || keep.contains(c)) ? QChar(c) : QChar(u'_');
    }
    return result;
}

// ---- trimming ---------------------------------------------------------------------------------------

QString strings_trimControl(const QString& text)
{
    const QStringView trimmed = strings_trimControlView(text);
    // When nothing was trimmed, the original string is returned instead of a new copy.
    return trimmed.size() == text.size() ? text : trimmed.toString();
}

QByteArrayView strings_trimRightControlView(QByteArrayView bytes)
{
    qsizetype e = bytes.size();
    // Bytes are compared unsigned, so bytes of 128 and above are kept while every trailing byte
    // from 0 to 32 is cut.
    while (e > 0 && static_cast<unsigned char>(bytes[e - 1]) <= ' ')
        --e;
    return bytes.first(e);
}
