/*
 * Converts between Windows-1252 bytes and Qt text through one local table for bytes 0x80 to 0x9F,
 * and reads and writes text files on top of that conversion. Reading goes through
 * text_readFileBytes, which either throws EFileError or returns the bytes read so far together
 * with a reason. ansi_readFile and text_readFileWithBom decode those bytes and, after a partial
 * read, cut the text back to its last line break. Writing encodes the lines with CR LF and
 * replaces the file through the platform layer. text_rewriteLines runs the caller's change inside
 * platform_rewriteFile's callback and returns the lines of its last run.
 */
#include "foundation/ansi.h"

#include "platform/safefile.h"
#include "platform/filerewrite.h"
#include "platform/wholefile.h"

#include <algorithm>

namespace {

// Windows-1252 bytes 0x80 to 0x9F. The five undefined bytes map to the C1 control of the same code,
// as the Windows conversion does, so that every byte survives a round trip.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char encodeChar(char16_t c)
{
    // These codes are the same in both encodings, so the character's low byte is the byte; for
    // example U+00E9 becomes 0xE9.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
    // Reverse lookup in the decode table, so a character that ansi_decode produced from 0x80 to
    // 0x9F maps back to the same byte.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return char(0x80 + i);
    // Any other character, including a lone surrogate, becomes "?".
    return '?';
}

// UTF-16 code units of the bytes after a two-byte mark; a lone last byte is dropped.
QString decodeUtf16(QByteArrayView bytes, bool bigEndian)
{
    // Going through unsigned char keeps bytes of 0x80 and above from sign-extending into the high
    // bits of the code unit.
    const auto b = [&](qsizetype i) { return char16_t(static_cast<unsigned char>(bytes[i])); };
    QString r;
    r.reserve((bytes.size() - 2) / 2);
    // Starting at 2 skips the mark, and i + 1 < size stops before an odd last byte; with 5 bytes,
    // bytes 2 and 3 make one unit and byte 4 is dropped.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
        r.append(QChar(bigEndian ? char16_t((b(i) << 8) | b(i + 1)) : char16_t(b(i) | (b(i + 1) << 8))));
    return r;
}

} // namespace

QString ansi_decode(QByteArrayView bytes)
{
    // There is one character per byte, so the text is sized once and filled in place.
    QString r(bytes.size(), Qt::Uninitialized);
    QChar* out = r.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = QChar((b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b));
    }
    return r;
}

QByteArray ansi_encode(QStringView text)
{
    QByteArray r;
    r.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A character beyond U+FFFF takes two code units but gives a single "?", and the low half
        // is skipped.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            r.append('?');
            ++i;
            continue;
        }
        r.append(encodeChar(c));
    }
    return r;
}

QByteArray ansi_encodeLines(const QStringList& lines)
{
    // Two units per line are added for CR LF; this is only a reserve size, not the exact byte
    // count.
    qsizetype size = 0;
    for (const QString& line : lines)
        size += line.size() + 2;
    QByteArray r;
    r.reserve(size);
    for (const QString& line : lines) {
        r += ansi_encode(line);
        r += "\r\n";
    }
    return r;
}

QByteArray text_readFileBytes(const QString& fileName, QString* readError, bool* missing)
{
    // Both outputs are reset first, so they hold defined values on every return path.
    if (readError)
        readError->clear();
    if (missing)
        *missing = false;
    PlatformFileRead read = platform_readWholeFile(fileName);
    if (read.whole())
        return std::move(read.bytes);
    if (missing && read.missing()) {
        *missing = true;
        return {};
    }
    // Throws when the file could not be opened, or when a read failed and no readError was given;
    // otherwise the reason goes to readError and the partial bytes are returned.
    if (!read.opened || !readError)
        throw EFileError(platform_readFailureText(fileName, read));
    *readError = platform_errnoText(read.error);
    return std::move(read.bytes);
}

QString text_wholeLines(const QString& text)
{
    // lastIndexOf gives -1 when there is no break, so left(0) drops everything; for "a\r\nb" the
    // end is 2 and the result is "a\r\n".
    const qsizetype end = std::max(text.lastIndexOf(u'\n'), text.lastIndexOf(u'\r'));
    return text.left(end + 1);
}

QString ansi_readFile(const QString& fileName, QString* readError, bool* missing)
{
    const QString text = ansi_decode(text_readFileBytes(fileName, readError, missing));
    // The text is trimmed only when a read error was reported.
    return readError && !readError->isEmpty() ? text_wholeLines(text) : text;
}

QString text_decodeWithBom(QByteArrayView bytes)
{
    const auto b = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
        return QString::fromUtf8(bytes.sliced(3));
    // FF FE means little-endian and FE FF big-endian; decodeUtf16 skips these two bytes itself.
    if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) return decodeUtf16(bytes, false);
    if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) return decodeUtf16(bytes, true);
    return ansi_decode(bytes);
}

QString text_readFileWithBom(const QString& fileName, QString* readError, bool* missing)
{
    const QString text = text_decodeWithBom(text_readFileBytes(fileName, readError, missing));
    return readError && !readError->isEmpty() ? text_wholeLines(text) : text;
}

namespace {

void writeBytes(const QString& fileName, const QByteArray& bytes)
{
    QString error;
    if (!platform_replaceFile(fileName, bytes, &error))
        throw EFileError(error);
}

} // namespace

TStringList text_rewriteLines(const QString& fileName, const std::function<void(TStringList&)>& change,
                              TextDecoder decode)
{
    TStringList lines;
    QString error;
    // The callback may run once per try, so the lines are rebuilt from each fresh read and never
    // carry over an earlier run's change.
    const bool written = platform_rewriteFile(fileName, [&](QByteArray& bytes) {
        lines = TStringList();
        lines.setText(decode(bytes));
        change(lines);
        // Replacing bytes is what hands the new content back to platform_rewriteFile for the
        // write.
        bytes = ansi_encodeLines(lines.items());
        return true;
    }, &error);
    if (!written)
        throw EFileError(error);
    return lines;
}

void ansi_writeText(const QString& fileName, QStringView text) { writeBytes(fileName, ansi_encode(text)); }

void ansi_writeLines(const QString& fileName, const TStringList& lines)
{
    writeBytes(fileName, ansi_encodeLines(lines.items()));
}
