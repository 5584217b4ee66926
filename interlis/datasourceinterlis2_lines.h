#pragma once
// The line reader of the INTERLIS 2 split, shared by the split and by the reading of part files after a
// parse error, so that both see comments, CDATA sections and processing instructions alike.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "foundation/ansi.h"
#include "platform/textfold.h"

namespace interlis2_internal {

inline constexpr qint64 kReadBlock = 256 * 1024;

enum class TransferEncoding { Utf8, Ansi, Utf16 };

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding named in the XML declaration at the start of text, lower-cased; empty when there is
// no declaration or it names none.
inline QByteArray declaredEncoding(QByteArrayView text)
{
    if (!text.startsWith("<?xml")) return QByteArray();
    qsizetype end = text.indexOf("?>");
    if (end < 0) end = text.size();
    const QByteArrayView decl = text.first(end);
    qsizetype at = decl.indexOf("encoding");
    if (at < 0) return QByteArray();
    at += 8;
    while (at < decl.size() && isBlank(decl[at])) ++at;
    if (at >= decl.size() || decl[at] != '=') return QByteArray();
    ++at;
    while (at < decl.size() && isBlank(decl[at])) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return QByteArray();
    const char quote = decl[at++];
    const qsizetype close = decl.indexOf(quote, at);
    if (close < 0) return QByteArray();
    QByteArray name = decl.sliced(at, close - at).toByteArray();
    for (char& c : name) c = platform_lowerAZ(c);
    return name;
}

// Reads a transfer as a sequence of lines for the split (and a part file of the split, which is read
// so again when it is not well-formed).
//
// The encoding is decided once, from the start of the file: a UTF-16 transfer (with or without a
// byte-order mark) is decoded and handed on as UTF-8; otherwise a UTF-8 byte-order mark, a
// declaration naming UTF-8 or no encoding at all mean UTF-8, anything else Windows-1252. Bytes are
// handed on unchanged; LineTranscoder turns them into UTF-8.
//
// Lines end at CR LF, LF or CR, and also between a ">" and a following "<" (blanks between them
// start the next line), so that every tag of the data section can begin a line whatever the layout
// of the file; the end of a comment, CDATA section or processing instruction ("-->", "]]>", "?>") is
// such a ">" too, so that a line never begins inside one of them and ends outside with a tag.
// Breaks are never made inside comments, CDATA sections or processing instructions, so the only
// thing added is white space between markup.
//
// On the first line, anything before "<?xml" (a doubled byte-order mark, blanks) is dropped.
//
// For each line it tells whether the line begins inside a comment, CDATA section or processing
// instruction, and whether one is in it at all, so that the split can leave their text out of what
// it takes for tags.

// Where the text is: in markup, or inside a comment, CDATA section or processing instruction.
enum class Lexical : quint8 { Normal, Comment, CData, Pi };

// Bytes that change nothing in the line reader's state but a pending line break after ">".
inline constexpr auto kOrdinary = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[size_t(c)] = true;
    for (unsigned char c : {'\n', '\r', '<', '>', ' ', '\t', '-', '?', '['}) t[c] = false;
    return t;
}();
// Bytes that may end a comment, CDATA section or processing instruction, or a line.
inline constexpr auto kEndOfItem = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'\n', '\r', '>'}) t[c] = true;
    return t;
}();

class TransferLineReader {
public:
    explicit TransferLineReader(const QString& fileName) : m_file(fileName) {}

    void open()
    {
        if (!m_file.open(QIODevice::ReadOnly)) throw EFileError(QStringLiteral("Cannot open file: ") + m_file.fileName());
        const QByteArray head = m_file.read(kReadBlock);
        const bool le = head.startsWith("\xFF\xFE") || (head.size() >= 2 && head[0] == '<' && head[1] == '\0');
        const bool be = head.startsWith("\xFE\xFF") || (head.size() >= 2 && head[0] == '\0' && head[1] == '<');
        bool bom = false;
        if (le || be) {
            m_encoding = TransferEncoding::Utf16;
            m_decoder.emplace(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
            m_buffer = decode(head);
        } else {
            m_buffer = head;
            bom = m_buffer.startsWith("\xEF\xBB\xBF");
            if (bom) m_pos = 3;
        }
        qsizetype lineEnd = m_pos;
        while (lineEnd < m_buffer.size() && m_buffer[lineEnd] != '\r' && m_buffer[lineEnd] != '\n') ++lineEnd;
        const qsizetype xml = m_buffer.indexOf("<?xml", m_pos);
        if (xml > m_pos && xml < lineEnd) m_pos = xml;
        m_floor = m_pos;
        if (m_encoding != TransferEncoding::Utf16) {
            qsizetype decl = m_pos;
            while (decl < m_buffer.size() && isBlank(m_buffer[decl])) ++decl;
            const QByteArray declared = declaredEncoding(QByteArrayView(m_buffer).sliced(decl));
            m_encoding = (bom || declared.isEmpty() || declared == "utf-8" || declared == "utf8") ? TransferEncoding::Utf8
                                                                                                  : TransferEncoding::Ansi;
        }
    }

    TransferEncoding encoding() const { return m_encoding; }
    qint64 size() const { return m_file.size(); }
    // Bytes of the file read so far.
    qint64 position() const { return m_file.pos(); }
    // The line of the file (1-based) on which the line last read begins.
    qint64 lineNumber() const { return m_lineOfLast; }
    // Where the line last read begins: in markup, or inside a comment, CDATA section or processing
    // instruction.
    Lexical lexicalAtLineStart() const { return m_lexicalAtStart; }
    // Whether the line last read begins inside a comment, CDATA section or processing instruction or
    // has one begin in it.
    bool lineHasMarkupItems() const { return m_itemsInLine; }

    // The next line, as a view that stays valid until the next call.
    bool readLine(QByteArrayView& out)
    {
        m_lineOfLast = m_line;
        m_lexicalAtStart = m_lexical;
        m_itemsInLine = m_lexical != Lexical::Normal;
        // A line that crosses the end of the buffer is gathered here; most lines are not copied.
        bool spanning = false;
        m_lineBuf.resize(0);
        if (!m_carry.isEmpty()) {
            m_lineBuf.append(m_carry);
            m_carry.resize(0);
            spanning = true;
        }
        qsizetype gtMark = -1;  // length of the line after a ">" followed by blanks only
        for (;;) {
            if (m_pos >= m_buffer.size() && !fill()) {
                out = m_lineBuf;
                return !m_lineBuf.isEmpty();
            }
            const char* b = m_buffer.constData();
            const qsizetype n = m_buffer.size();
            qsizetype i = m_pos;
            if (m_skipLf) {
                m_skipLf = false;
                if (b[i] == '\n') {
                    m_pos = i + 1;
                    continue;
                }
            }
            const qsizetype seg = i;
            const qsizetype base = spanning ? m_lineBuf.size() : 0;
            for (; i < n; ++i) {
                const uchar c = uchar(b[i]);
                if (c == '\n' || c == '\r') {
                    endLine(out, spanning, seg, i);
                    return true;
                }
                switch (m_lexical) {
                case Lexical::Normal:
                    if (c == '>') {
                        gtMark = base + (i - seg) + 1;
                    } else if (c == '<') {
                        if (gtMark >= 0) {
                            if (!spanning) {
                                // The blanks after the ">" begin the next line: it is read from there.
                                out = QByteArrayView(b + seg, gtMark);
                                m_pos = seg + gtMark;
                                return true;
                            }
                            m_lineBuf.append(b + seg, i - seg);
                            m_carry = m_lineBuf.mid(gtMark);
                            m_lineBuf.truncate(gtMark);
                            out = m_lineBuf;
                            m_pos = i;  // the "<" begins the next line
                            return true;
                        }
                    } else if (c != ' ' && c != '\t') {
                        gtMark = -1;
                        if (c == '-' || c == '?' || c == '[') {
                            noteMarkupStart(c, i);
                        } else {
                            // Ordinary text: nothing to look at up to the next byte that may matter.
                            while (i + 1 < n && kOrdinary[uchar(b[i + 1])]) ++i;
                        }
                    }
                    break;
                case Lexical::Comment:
                case Lexical::CData:
                case Lexical::Pi:
                    scanMarkup(b, n, i, gtMark, base + (i - seg) + 1);
                    break;
                }
            }
            m_lineBuf.append(b + seg, i - seg);
            spanning = true;
            m_pos = i;
        }
    }

private:
    QByteArray decode(const QByteArray& raw) { return (*m_decoder)(raw).operator QString().toUtf8(); }

    bool fill()
    {
        for (;;) {
            const QByteArray raw = m_file.read(kReadBlock);
            if (raw.isEmpty()) return false;
            m_baseHistory = historyBefore(m_buffer.size());
            m_floor = 0;
            m_buffer = m_decoder ? decode(raw) : raw;
            m_pos = 0;
            if (!m_buffer.isEmpty()) return true;
        }
    }

    // The eight bytes of the file before position i of the buffer, the latest in the low byte (bytes
    // cut off at the start of the file count as none).
    // The line read ends at the line break at i; it began at seg (after the bytes gathered before when
    // it spans buffers).
    void endLine(QByteArrayView& out, bool spanning, qsizetype seg, qsizetype i)
    {
        const char* b = m_buffer.constData();
        if (spanning) {
            m_lineBuf.append(b + seg, i - seg);
            out = m_lineBuf;
        } else {
            out = QByteArrayView(b + seg, i - seg);
        }
        m_pos = i + 1;
        m_skipLf = b[i] == '\r';
        ++m_line;
    }

    // A comment ("<!-"), processing instruction ("<?") or CDATA section ("<![CDATA[") begins with the
    // byte c at i.
    void noteMarkupStart(uchar c, qsizetype i)
    {
        if (c == '-') {
            if ((historyBefore(i) & 0xFFFFFF) == 0x3C212D) m_lexical = Lexical::Comment;  // "<!-"
        } else if (c == '?') {
            if ((historyBefore(i) & 0xFF) == '<') m_lexical = Lexical::Pi;
        } else if (c == '[') {
            if (historyBefore(i) == 0x3C215B4344415441ull) m_lexical = Lexical::CData;  // "<![CDATA"
        }
        if (m_lexical != Lexical::Normal)
            m_itemsInLine = true;
    }

    // The byte at i inside a comment, CDATA section or processing instruction: at the item's end the
    // text is normal again and gtMark becomes afterEnd, where the line may end; else i moves on to the
    // last byte before the next one that may end the item.
    void scanMarkup(const char* b, qsizetype n, qsizetype& i, qsizetype& gtMark, qsizetype afterEnd)
    {
        const uchar c = uchar(b[i]);
        if (c == '>'
            && ((m_lexical == Lexical::Comment && (historyBefore(i) & 0xFFFF) == 0x2D2D)     // "--"
                || (m_lexical == Lexical::CData && (historyBefore(i) & 0xFFFF) == 0x5D5D)  // "]]"
                || (m_lexical == Lexical::Pi && (historyBefore(i) & 0xFF) == '?'))) {
            m_lexical = Lexical::Normal;
            gtMark = afterEnd;
            return;
        }
        while (i + 1 < n && !kEndOfItem[uchar(b[i + 1])]) ++i;
    }

    quint64 historyBefore(qsizetype i) const
    {
        quint64 h = m_baseHistory;
        for (qsizetype k = std::max(m_floor, i - 8); k < i; ++k) h = (h << 8) | uchar(m_buffer[k]);
        return h;
    }

    QFile m_file;
    TransferEncoding m_encoding = TransferEncoding::Utf8;
    std::optional<QStringDecoder> m_decoder;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_skipLf = false;
    qint64 m_line = 1;
    qint64 m_lineOfLast = 0;
    Lexical m_lexical = Lexical::Normal;
    Lexical m_lexicalAtStart = Lexical::Normal;
    bool m_itemsInLine = false;
    quint64 m_baseHistory = 0;  // the eight bytes before the buffer
    qsizetype m_floor = 0;      // bytes of the buffer before it are not part of the history
    QByteArray m_carry;
    QByteArray m_lineBuf;
};

// Makes blanks of every comment, CDATA section and processing instruction in the text of a line,
// their delimiters included, so that nothing in them is taken for a tag. state: where the line begins
// (as the line reader found). Where they begin and end follows the line reader.
inline void blankOutItems(QByteArray& text, Lexical state)
{
    char* p = text.data();
    const QByteArrayView all(p, text.size());
    const qsizetype n = all.size();
    qsizetype i = 0;     // where the search goes on
    qsizetype start = 0; // where the item being made blanks begins
    while (i < n) {
        if (state == Lexical::Normal) {
            const qsizetype lt = all.indexOf('<', i);
            if (lt < 0)
                return;
            const QByteArrayView rest = all.sliced(lt);
            if (rest.startsWith("<!--")) {
                state = Lexical::Comment;
                i = lt + 2;
            } else if (rest.startsWith("<![CDATA[")) {
                state = Lexical::CData;
                i = lt + 9;
            } else if (rest.startsWith("<?")) {
                state = Lexical::Pi;
                i = lt + 1;
            } else {
                i = lt + 1;
                continue;
            }
            start = lt;
        }
        const QByteArrayView close = state == Lexical::Comment ? QByteArrayView("-->")
                                   : state == Lexical::CData   ? QByteArrayView("]]>")
                                                               : QByteArrayView("?>");
        const qsizetype at = all.indexOf(close, i);
        const qsizetype end = at < 0 ? n : at + close.size();
        std::memset(p + start, ' ', size_t(end - start));
        if (at < 0)
            return;
        state = Lexical::Normal;
        i = end;
    }
}

// The markup of a line the reader read last (or of the same line turned into UTF-8): the line itself,
// or, when a comment, CDATA section or processing instruction is in it, a copy in buffer with those
// made blanks.
inline QByteArrayView markupOf(QByteArrayView line, const TransferLineReader& reader, QByteArray& buffer)
{
    if (!reader.lineHasMarkupItems())
        return line;
    buffer = line.toByteArray();
    blankOutItems(buffer, reader.lexicalAtLineStart());
    return buffer;
}

} // namespace interlis2_internal
