// The text codecs of the engine and their round trips: Windows-1252 bytes and text, text behind a
// byte-order mark, XML character escaping (the engine's own and the line reader's decoding), the
// attribute string of an element (value escaping and column access), the scrambled form of
// connection secrets, A-Z folding and replacing.
//
// An input is read three ways: as bytes, as UTF-16 code units (two bytes each, any values, lone
// surrogates included) and as UTF-8.

#include <QString>
#include <map>

#include "foundation/ansi.h"
#include "foundation/stringcoding.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "fuzz/support/fuzzsupport.h"
#include "geodata/geodata.h"
#include "xml/xmlreader.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;

QString utf16(const QByteArray& bytes)
{
    QString s;
    s.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        s.append(QChar(char16_t(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8))));
    return s;
}

QString show(const QString& s)
{
    QString r;
    for (QChar c : s) r += c.unicode() >= 32 && c.unicode() < 127 ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    return r;
}

bool hasSurrogate(const QString& s)
{
    for (QChar c : s)
        if (c.isSurrogate()) return true;
    return false;
}

void windows1252(const QByteArray& bytes, const QString& text)
{
    // Every byte is one character and comes back as it was.
    const QString decoded = ansi_decode(bytes);
    FUZZ_CHECK(decoded.size() == bytes.size(), show(decoded));
    FUZZ_CHECK(ansi_encode(decoded) == bytes, show(decoded));

    // Text: one byte per code point (a pair of surrogates is one "?"); representable text comes back.
    const QByteArray encoded = ansi_encode(text);
    FUZZ_CHECK(encoded.size() == text.toUcs4().size(), show(text));
    if (encoded.count('?') == text.count(u'?')) FUZZ_CHECK(ansi_decode(encoded) == text, show(text));

    // Behind a byte-order mark.
    text_decodeWithBom(bytes);
    FUZZ_CHECK(text_decodeWithBom(QByteArray("\xEF\xBB\xBF") + text.toUtf8()) == QString::fromUtf8(text.toUtf8()),
               show(text));
    if (!bytes.startsWith("\xEF\xBB\xBF") && !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF"))
        FUZZ_CHECK(text_decodeWithBom(bytes) == decoded, show(decoded));
}

void xmlEscaping(const QString& text)
{
    const QString encoded = strings_encodeXmlChars(text);
    // "&#0;" is kept as written by the decoder, so a NUL does not come back.
    if (!text.contains(QChar(u'\0'))) {
        FUZZ_CHECK(strings_decodeXmlChars(encoded) == text, show(text) + QStringLiteral(" / ") + show(encoded));
        // The line reader's decoder takes code points only, no single surrogates.
        if (!hasSurrogate(text))
            FUZZ_CHECK(xmlReader_decodeText(encoded) == text, show(text) + QStringLiteral(" / ") + show(encoded));
    }
    for (QChar c : encoded)
        FUZZ_CHECK(c.unicode() >= 32 && c.unicode() <= 254 && c != u'<' && c != u'>' && c != u'"' && c != u'\'' &&
                       c != u'=' && c != u',',
                   show(encoded));
    strings_decodeXmlChars(text);
    xmlReader_decodeText(text);
    strings_encodeChars(text, text.left(8), true);
    strings_replaceSpecialChars(text, text.left(4));
}

void attributeString(const QString& text, const QByteArray& bytes)
{
    // The escaped value never holds the separator; it reads back unless it held the text "&035",
    // which the stored form cannot tell from an escaped "#".
    const QString escaped = geoData_encodeValue(text);
    FUZZ_CHECK(!escaped.contains(u'#'), show(escaped));
    if (!text.contains(QStringLiteral("&035")))
        FUZZ_CHECK(geoData_decodeValue(escaped) == text, show(text) + QStringLiteral(" / ") + show(escaped));
    geoData_decodeValue(text);

    // Column writes in any order read back, and columns never written read empty. The values are
    // slices of the input, each write given by one byte (column 0 to 15) and a length byte.
    TElement element;
    std::map<int, QString> expected;
    fuzzsupport::Reader in(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    const QString pool = QString::fromUtf8(bytes);
    int offset = 0;
    for (int step = 0; step < 64 && in.remaining() >= 2; ++step) {
        const int column = in.byte() % 16;
        const int length = in.byte() % 24;
        QString value = pool.mid(offset % std::max<qsizetype>(pool.size(), 1), length);
        offset += 7;
        value.replace(QStringLiteral("&035"), QStringLiteral("&x35"));
        geoData_setValue(element, column, value);
        expected[column] = value;
        // Reads in between move the column cache around.
        const int probe = (column * 7 + step) % 17;
        const auto it = expected.find(probe);
        FUZZ_CHECK(geoData_getValue(element, probe) == (it == expected.end() ? QString() : it->second),
                   QStringLiteral("column %1 of ").arg(probe) + show(element.sColumnValues.text()));
    }
    for (int column = -1; column < 18; ++column) {
        const auto it = expected.find(column);
        FUZZ_CHECK(geoData_getValue(element, column) == (it == expected.end() ? QString() : it->second),
                   QStringLiteral("column %1 of ").arg(column) + show(element.sColumnValues.text()));
    }
    FUZZ_CHECK(element.sColumnValues.separatorCount() == element.sColumnValues.text().count(u'#'),
               show(element.sColumnValues.text()));

    // Raw attribute strings as readers assign them.
    TColumnValues raw(text);
    FUZZ_CHECK(raw.separatorCount() == text.count(u'#'), show(text));
    for (int column = -1; column <= raw.separatorCount() + 1 && column < 64; ++column) {
        const qsizetype start = raw.columnStart(column);
        FUZZ_CHECK(start >= -1 && start <= raw.size(), QStringLiteral("column %1 starts at %2").arg(column).arg(start));
    }
}

void secrets(const QString& text, int key)
{
    QString expected = text;
    for (QChar& c : expected)
        if (c.unicode() > 255) c = u'?';
    const QString code = stringCoding_encode(text, key);
    FUZZ_CHECK(stringCoding_isEncoded(code), code);
    FUZZ_CHECK(stringCoding_decode(code) == expected, show(text) + QStringLiteral(" / ") + code);
    FUZZ_CHECK(stringCoding_decodeIfEncoded(code) == expected, code);
    stringCoding_decode(text);
    stringCoding_isEncoded(text);
    stringCoding_maskPasswords(text);
}

void folding(const QString& a, const QString& b)
{
    FUZZ_CHECK(text_sameText(a, text_upperAZ(a)) && text_sameText(text_lowerAZ(a), a), show(a));
    FUZZ_CHECK(text_sameText(a, b) == (text_upperAZ(a) == text_upperAZ(b)), show(a) + u' ' + show(b));
    FUZZ_CHECK(text_compareText(a, b) == -text_compareText(b, a), show(a) + u' ' + show(b));
    const QString find = b.left(3);
    const QString replace = b.mid(3, 3);
    if (!find.isEmpty())
        FUZZ_CHECK(strings_replaceAll(a, find, replace, true) == QString(a).replace(find, replace),
                   show(a) + u' ' + show(find) + u' ' + show(replace));
    strings_replaceAll(a, find, replace, false);
    text_indexOfFolded(a, find, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    const QString wide = utf16(bytes);
    const QString narrow = QString::fromUtf8(bytes);

    windows1252(bytes, wide);
    windows1252(bytes, narrow);
    xmlEscaping(wide);
    xmlEscaping(narrow);
    attributeString(wide, bytes);
    attributeString(narrow, bytes);
    secrets(wide, size > 0 ? data[0] : 0);
    secrets(narrow, int(size));
    folding(narrow, narrow.mid(narrow.size() / 2));
    folding(wide, narrow);
    return 0;
}
