// Recognising INTERLIS 2 transfers, finding their import configuration and cutting them into part
// files.

#include "interlis/datasourceinterlis2.h"
#include "interlis/datasourceinterlis2_internal.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/textfold.h"
#include "geodata/readeropening.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "platform/textfold.h"
#include "platform/wholefile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

std::vector<TInterlisFilePart> datasourceInterlis2_fileParts;
int datasourceInterlis2_partLineLimit = 500000;

namespace {

constexpr qint64 kPeekBytes = 64 * 1024;
constexpr qint64 kReadBlock = 256 * 1024;
constexpr qsizetype kFlushBytes = 64 * 1024;
constexpr int kMaxOpenParts = 64;

QString s_programFolder;
// Running number of the splits of this run: part names never repeat within a run.
int s_splitCounter = 0;

bool hasTransferExtension(const QString& fileName)
{
    const QString ext = text_lowerAZ(fileFunc_extractFileExt(fileName));
    return ext == u".xml" || ext == u".xtf";
}

// The first lines of a file's first bytes (CR LF, LF or CR end a line; the last may be cut).
QList<QByteArray> headLines(const QByteArray& head, int maxLines)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = head.size();
    while (start < n && lines.size() < maxLines) {
        qsizetype i = start;
        while (i < n && head[i] != '\n' && head[i] != '\r') ++i;
        lines.append(head.mid(start, i - start));
        if (i < n && head[i] == '\r' && i + 1 < n && head[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return lines;
}

// The first lines within the first kPeekBytes of the file.
QList<QByteArray> peekLines(const QString& fileName, int maxLines)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return headLines(file.read(kPeekBytes), maxLines);
}

QByteArray upperAZ(const QByteArray& s)
{
    QByteArray r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return r;
}

QString decodeName(const QByteArray& bytes)
{
    const QString utf8 = QString::fromUtf8(bytes);
    if (!utf8.contains(QChar(0xFFFD))) return utf8;
    return ansi_decode(bytes);
}

bool isInterlisName(const QString& name)
{
    if (name.isEmpty()) return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        const bool digit = c >= u'0' && c <= u'9';
        if (i == 0 ? !letter : !(letter || digit || c == u'_')) return false;
    }
    return true;
}

// ---- the line reader of the split ------------------------------------------------------------------

constexpr qint64 kMaxRootTagBytes = 64 * 1024;
constexpr int kMaxParts = 999;
constexpr int kMaxReportedLines = 10;
// A tag that goes on over more lines than this many bytes is not looked at as one.
constexpr qsizetype kMaxHeldBytes = 64 * 1024;

enum class TransferEncoding { Utf8, Ansi, Utf16 };

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding named in the XML declaration at the start of text, lower-cased; empty when there is
// no declaration or it names none.
QByteArray declaredEncoding(QByteArrayView text)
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

// Reads a transfer as a sequence of lines for the split (and a part file of the split that is read
// again after a parse error: readMarkupLines).
//
// The encoding is decided once, from the start of the file: a UTF-16 transfer (with or without a
// byte-order mark) is decoded and handed on as UTF-8; otherwise a UTF-8 byte-order mark, a
// declaration naming UTF-8 or no encoding at all mean UTF-8, anything else Windows-1252. Bytes are
// handed on unchanged; LineTranscoder turns them into UTF-8.
//
// Lines end at CR LF, LF or CR, and also between a ">" and a following "<" (blanks between them
// start the next line), so that every tag of the data section can begin a line whatever the layout
// of the file; the end of a comment, CDATA section or processing instruction ("-->", "]]>", "?>") is
// such a ">" too, so that no line begins inside one of them and goes on after it with a tag. Breaks
// are never made inside comments, CDATA sections or processing instructions, so the only thing added
// is white space between markup.
//
// On the first line, anything before "<?xml" (a doubled byte-order mark, blanks) is dropped.
//
// For each line it tells whether the line begins inside a comment, CDATA section or processing
// instruction, and whether one is in it at all, so that the split can leave their text out of what
// it takes for tags.

// Where the text is: in markup, or inside a comment, CDATA section or processing instruction.
enum class Lexical : quint8 { Normal, Comment, CData, Pi };

// Bytes that change nothing in the line reader's state but a pending line break after ">".
constexpr auto kOrdinary = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[size_t(c)] = true;
    for (unsigned char c : {'\n', '\r', '<', '>', ' ', '\t', '-', '?', '['}) t[c] = false;
    return t;
}();
// Bytes that may end a comment, CDATA section or processing instruction, or a line.
constexpr auto kEndOfItem = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'\n', '\r', '>'}) t[c] = true;
    return t;
}();

class TransferLineReader {
public:
    explicit TransferLineReader(const QString& fileName) : m_file(fileName) {}

    // A read error, at the open or at any later read, fails with EFileError naming the file and the
    // byte (a read error after the open makes readLine give nothing more; failureText() then says why).
    void open()
    {
        if (!m_file.open()) throw EFileError(m_file.failureText());
        const QByteArray head = m_file.read(kReadBlock);
        if (m_file.failed()) throw EFileError(m_file.failureText());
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
    // Why the file could not be read to its end; empty when nothing failed.
    QString failureText() const { return m_file.failureText(); }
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
                // A line cut by a read error is no line.
                if (m_file.failed()) return false;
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
            // The bytes before a read error are not taken: the file ends for the reader at its last
            // whole block, and failureText() says why.
            if (raw.isEmpty() || m_file.failed()) return false;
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

    PlatformFileStream m_file;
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

// Length of the valid UTF-8 sequence at p, 0 when the bytes there are not one.
int validUtf8Length(const uchar* p, qsizetype left)
{
    const uchar c = p[0];
    if (c < 0x80) return 1;
    int len;
    quint32 cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (left < len) return 0;
    for (int k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

// Turns the lines of a transfer into UTF-8, the encoding of every part file. In a UTF-8 transfer a
// byte that is not part of a valid UTF-8 sequence is read as Windows-1252, alone; the lines where
// that happened are counted so that they can be reported.
class LineTranscoder {
public:
    explicit LineTranscoder(TransferEncoding encoding) : m_encoding(encoding) {}

    // The line as UTF-8; badBytes receives the bytes that were read as Windows-1252 (empty when none).
    QByteArrayView toUtf8(QByteArrayView line, QByteArray& badBytes)
    {
        badBytes.resize(0);
        const uchar* p = reinterpret_cast<const uchar*>(line.constData());
        const qsizetype n = line.size();
        qsizetype i = 0;
        while (i < n && p[i] < 0x80) ++i;
        if (i == n || m_encoding == TransferEncoding::Utf16) return line;
        if (m_encoding == TransferEncoding::Ansi) {
            m_out = ansi_decode(line).toUtf8();
            return m_out;
        }
        for (; i < n;) {
            const int len = validUtf8Length(p + i, n - i);
            if (len == 0) break;
            i += len;
        }
        if (i == n) return line;
        m_out = line.first(i).toByteArray();
        while (i < n) {
            const int len = validUtf8Length(p + i, n - i);
            if (len > 0) {
                m_out.append(line.constData() + i, len);
                i += len;
            } else {
                badBytes.append(char(p[i]));
                m_out.append(ansi_decode(QByteArrayView(line.constData() + i, 1)).toUtf8());
                ++i;
            }
        }
        return m_out;
    }

private:
    TransferEncoding m_encoding;
    QByteArray m_out;
};

QString hexBytes(const QByteArray& bytes)
{
    QStringList r;
    for (qsizetype i = 0; i < bytes.size() && i < 8; ++i)
        r << QStringLiteral("0x") + QString::number(uint(uchar(bytes[i])), 16).toUpper().rightJustified(2, u'0');
    if (bytes.size() > 8) r << QStringLiteral("...");
    return r.join(u' ');
}

// Up to 40 characters of UTF-8 text for a message, control characters shown as "?".
QString excerpt(QByteArrayView text)
{
    QString s = QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 160))).left(40);
    for (QChar& c : s)
        if (c.unicode() < 0x20) c = u'?';
    return s;
}

// Finds the document element at the start of a transfer, line by line: the XML declaration,
// processing instructions, comments and a document type declaration may come first. Only what is
// needed to find the start tag is kept, and at most kMaxRootTagBytes of it.
class RootTagScanner {
public:
    enum State { Searching, Found, Failed };

    void feed(QByteArrayView line, qint64 lineNo)
    {
        if (m_state != Searching) return;
        if (!m_acc.isEmpty()) m_acc.append("\r\n", 2);
        m_lineStarts.append({m_acc.size(), lineNo});
        m_acc.append(line);
        for (char c : line)
            if (!isBlank(c)) {
                m_sawText = true;
                break;
            }
        scan();
        if (m_state == Searching && m_acc.size() > kMaxRootTagBytes)
            fail(QStringLiteral("no complete start tag of a TRANSFER element within its first %1 KiB")
                     .arg(kMaxRootTagBytes / 1024));
    }

    State state() const { return m_state; }
    bool sawText() const { return m_sawText; }
    const QByteArray& tag() const { return m_tag; }
    const QByteArray& name() const { return m_name; }
    const QString& failure() const { return m_failure; }
    // The document type declaration before the start tag ('' when there is none), so that the part
    // files read its entities as the transfer would be read (with the reader's limits).
    const QByteArray& doctype() const { return m_doctype; }
    // The transfer's line of each line of doctype() and of tag().
    const QList<qint64>& doctypeLines() const { return m_doctypeLines; }
    const QList<qint64>& tagLines() const { return m_tagLines; }

private:
    // The transfer's lines of the text of the accumulated lines from offset from to offset to.
    QList<qint64> linesOf(qsizetype from, qsizetype to) const
    {
        QList<qint64> lines{lineAt(from)};
        for (qsizetype at = m_acc.indexOf("\r\n", from); at >= 0 && at < to; at = m_acc.indexOf("\r\n", at + 2))
            lines << lineAt(at + 2);
        return lines;
    }

    qint64 lineAt(qsizetype offset) const
    {
        qint64 line = 0;
        for (const auto& s : m_lineStarts)
            if (s.first <= offset) line = s.second;
        return line;
    }

    void fail(const QString& why)
    {
        m_state = Failed;
        m_failure = why;
        m_acc.clear();
    }

    void scan()
    {
        const QByteArray& a = m_acc;
        const qsizetype n = a.size();
        qsizetype p = m_scan;
        for (;;) {
            while (p < n && isBlank(a[p])) ++p;
            m_scan = p;
            if (p >= n) return;
            const QByteArrayView rest = QByteArrayView(a).sliced(p);
            if (a[p] != '<' || (rest.size() >= 2 && isBlank(rest[1]))) {
                fail(QStringLiteral("it does not begin like an XML file (line %1: \"%2\")")
                         .arg(lineAt(p))
                         .arg(excerpt(rest)));
                return;
            }
            if (rest.size() < 2) return;
            if (!rest.startsWith("<!") && !rest.startsWith("<?")) {
                readDocumentElement(p, rest);
                return;
            }
            const qsizetype end = markupEnd(p, rest);
            if (end < 0) return;  // the item goes on in the next line
            p = end;
        }
    }

    // One past the end of the comment, processing instruction or declaration at p (rest: the text from
    // p on); -1 while it goes on in the next line. A DOCTYPE is kept with its lines.
    qsizetype markupEnd(qsizetype p, QByteArrayView rest)
    {
        const QByteArray& a = m_acc;
        qsizetype end = -1;
        if (rest.startsWith("<!--")) {
            end = a.indexOf("-->", p + 4);
            if (end >= 0) end += 3;
        } else if (rest.startsWith("<?")) {
            end = a.indexOf("?>", p + 2);
            if (end >= 0) end += 2;
        } else {
            const qsizetype gt = a.indexOf('>', p);
            const qsizetype bracket = a.indexOf('[', p);
            if (bracket >= 0 && (gt < 0 || bracket < gt)) {
                const qsizetype close = a.indexOf(']', bracket);
                end = close < 0 ? -1 : a.indexOf('>', close);
            } else {
                end = gt;
            }
            if (end >= 0) ++end;
            if (end >= 0 && rest.startsWith("<!DOCTYPE")) {
                m_doctype = a.mid(p, end - p);
                m_doctypeLines = linesOf(p, end);
            }
        }
        return end;
    }

    // The document element's start tag at p (rest: the text from p on): the search ends with it
    // found when it is TRANSFER, else failed. It goes on while the tag goes on in the next line.
    void readDocumentElement(qsizetype p, QByteArrayView rest)
    {
        const QByteArray& a = m_acc;
        const qsizetype n = a.size();
        qsizetype q = p + 1;
        while (q < n && !isBlank(a[q]) && a[q] != '>' && a[q] != '/') ++q;
        const QByteArray name = a.mid(p + 1, q - p - 1);
        if (name.isEmpty() || name.startsWith('<')) {
            fail(QStringLiteral("it does not begin like an XML file (line %1: \"%2\")")
                     .arg(lineAt(p))
                     .arg(excerpt(rest)));
            return;
        }
        char quote = 0;
        for (; q < n; ++q) {
            const char c = a[q];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (q >= n) return;  // the tag goes on in the next line
        m_tag = a.mid(p, q + 1 - p);
        m_tagLines = linesOf(p, q + 1);
        m_name = name;
        const QString qname = QString::fromUtf8(name);
        const qsizetype colon = qname.indexOf(u':');
        if (text_sameText(qname, u"TRANSFER")) {
            if (a[q - 1] == '/') {
                fail(QStringLiteral("its TRANSFER element is empty (line %1)").arg(lineAt(p)));
                return;
            }
            m_state = Found;
            m_acc.clear();
            m_lineStarts.clear();
        } else if (colon >= 0 && text_sameText(QStringView(qname).mid(colon + 1), u"transfer")) {
            fail(QStringLiteral("it is an INTERLIS 2.4 transfer (<%1>), which this reader does not read; "
                                "it reads INTERLIS 2.3 transfers")
                     .arg(qname));
        } else {
            fail(QStringLiteral("its document element is <%1>, not <TRANSFER> (line %2)").arg(qname).arg(lineAt(p)));
        }
    }

    State m_state = Searching;
    bool m_sawText = false;
    QByteArray m_acc;
    qsizetype m_scan = 0;
    QList<std::pair<qsizetype, qint64>> m_lineStarts;
    QByteArray m_tag;
    QByteArray m_name;
    QString m_failure;
    QByteArray m_doctype;
    QList<qint64> m_doctypeLines;
    QList<qint64> m_tagLines;
};

// ---- start tags ------------------------------------------------------------------------------------

// The value of the attribute named name (A-Z folded) of the start tag beginning at tag[0]; false when
// the tag has no such attribute.
bool startTagAttribute(QByteArrayView tag, QByteArrayView name, QByteArray& value)
{
    const char* p = tag.data();
    const char* e = p + tag.size();
    if (p >= e || *p != '<') return false;
    ++p;
    while (p < e && !isBlank(*p) && *p != '>' && *p != '/') ++p;
    for (;;) {
        while (p < e && isBlank(*p)) ++p;
        if (p >= e || *p == '>' || *p == '/') return false;
        const char* an = p;
        while (p < e && !isBlank(*p) && *p != '=' && *p != '>' && *p != '/') ++p;
        const QByteArrayView attName(an, p - an);
        while (p < e && isBlank(*p)) ++p;
        if (p >= e || *p != '=') return false;
        ++p;
        while (p < e && isBlank(*p)) ++p;
        if (p >= e || (*p != '"' && *p != '\'')) return false;
        const char quote = *p++;
        const char* v = p;
        while (p < e && *p != quote) ++p;
        if (p >= e) return false;
        if (text_sameText(QString::fromLatin1(attName), QString::fromLatin1(name))) {
            value = QByteArray(v, p - v);
            return true;
        }
        ++p;
    }
}

// ---- markup and tags of a line -------------------------------------------------------------------------

// Makes blanks of every comment, CDATA section and processing instruction in the text of a line,
// their delimiters included, so that nothing in them is taken for a tag. state: where the line begins
// (as the line reader found). Where they begin and end follows the line reader.
void blankOutItems(QByteArray& text, Lexical state)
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

// The markup of the line the reader read last (or of the same line turned into UTF-8): the line
// itself, or, when a comment, CDATA section or processing instruction is in it, a copy in buffer with
// those made blanks.
QByteArrayView markupOf(QByteArrayView line, const TransferLineReader& reader, QByteArray& buffer)
{
    if (!reader.lineHasMarkupItems())
        return line;
    buffer = line.toByteArray();
    blankOutItems(buffer, reader.lexicalAtLineStart());
    return buffer;
}

// Whether a start or end tag stands open at the end of the text read: its "<" came, its ">" (outside
// quoted attribute values) not yet. Followed from line to line while a tag goes on.
struct OpenTag {
    bool open = false;
    char quote = 0;

    void follow(QByteArrayView text, qsizetype from)
    {
        for (qsizetype i = from; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (!open) {
                open = c == '<';
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                open = false;
            }
        }
    }
};

// How many elements stand open after the markup read, followed from line to line: a start tag opens
// one unless it closes itself ("/>"), an end tag closes one (never below none). A start tag that goes
// on past the markup of a line is followed into the next, where its "/>" may stand.
//
// Within a basket it also follows the object open: the element whose start tag stands at the
// objects' level (the elements open before an object's start tag), by its name. The object ends with
// its own end tag, however many elements within it were left open (an end tag too few; elements of
// the object's own name within it are counted apart). An end tag under another name that would end it
// is one too many ("<A>1</A></A>", "<A></</A>") and is not counted, unless its name is qualified
// ("Model.Topic.Class", as an object's and never an attribute's is): then it is the object's own end
// tag misspelt. So a fault in an object does not shift the depth of the lines after it. In a
// well-formed transfer every count is that of the tags alone.
class ElementDepth {
public:
    int depth() const { return m_depth; }
    // Whether the markup read ends within a start tag.
    bool inStartTag() const { return m_inStartTag; }
    // Sets the depth; an object open is given up when the depth is no more than the objects' level.
    void setDepth(int depth)
    {
        m_depth = depth;
        if (m_depth <= m_objectLevel) endObject();
    }
    // The objects' level within the basket open; -1 outside baskets.
    void setObjectLevel(int level)
    {
        m_objectLevel = level;
        endObject();
    }
    // The name of the object open (as its start tag writes it); empty when none is open.
    const QByteArray& objectName() const { return m_object; }

    // Counts the markup of a line of at most one start tag, at its beginning and ended there (tag,
    // selfClosing; no tag: none), and closes end tags after it, one of them the open object's when
    // objectEnd (most lines of a transfer). False, with nothing counted, when it is to be followed tag
    // by tag instead: where it may end an object under another name, or holds a tag of the object's
    // name within it.
    bool countLine(QByteArrayView tag, bool selfClosing, int closes, bool objectEnd)
    {
        const bool opens = !tag.isEmpty() && !selfClosing;
        const int after = m_depth + (opens ? 1 : 0) - closes;
        if (m_objectLevel >= 0) {
            if (m_object.isEmpty()) {
                if (opens && m_depth == m_objectLevel) {
                    if (closes > 0) return false;
                    beginObject(tag);
                }
            } else if (objectEnd || (opens && tag == m_object) || after <= m_objectLevel) {
                // The object's own end tag, the only one of the line, ends it.
                if (!objectEnd || opens || closes != 1 || m_sameName > 0) return false;
                setDepth(m_objectLevel);
                return true;
            }
        }
        setDepth(std::max(after, 0));
        return true;
    }

    void follow(QByteArrayView markup)
    {
        const char* p = markup.data();
        const char* const e = p + markup.size();
        if (m_inStartTag && !(p = startTagEnd(p, e)))
            return;
        while (const char* lt = static_cast<const char*>(std::memchr(p, '<', size_t(e - p)))) {
            if (lt + 1 < e && lt[1] == '/') {
                p = lt + 2;
                endTag(p, e);
                continue;
            }
            startTag(lt + 1, e);
            if (!(p = startTagEnd(lt + 1, e)))
                return;
        }
    }

private:
    // The object's start tag, of the name given, is read. (Its name is copied into the memory of the
    // name before.)
    void beginObject(QByteArrayView name)
    {
        m_object.resize(name.size());
        std::memcpy(m_object.data(), name.data(), size_t(name.size()));
        m_sameName = 0;
    }
    void endObject() { m_object.resize(0); }

    // The name of a tag that begins at p.
    static QByteArrayView nameAt(const char* p, const char* e)
    {
        const char* n = p;
        while (p < e && !isBlank(*p) && *p != '>' && *p != '/' && *p != '<') ++p;
        return QByteArrayView(n, p - n);
    }

    // A start tag whose name begins at p.
    void startTag(const char* p, const char* e)
    {
        m_opensObject = m_opensSameName = false;
        if (m_objectLevel >= 0) {
            if (m_object.isEmpty()) {
                if (m_depth == m_objectLevel) {
                    beginObject(nameAt(p, e));
                    m_opensObject = true;
                }
            } else if (nameAt(p, e) == m_object) {
                ++m_sameName;
                m_opensSameName = true;
            }
        }
        ++m_depth;
        m_inStartTag = true;
        m_quote = 0;
        m_slash = false;
    }

    // An end tag whose name begins at p.
    void endTag(const char* p, const char* e)
    {
        if (m_objectLevel >= 0 && !m_object.isEmpty()) {
            const QByteArrayView name = nameAt(p, e);
            if (name == m_object && m_sameName > 0) {
                --m_sameName;
            } else if (name == m_object) {
                setDepth(m_objectLevel);
                return;
            } else if (m_depth == m_objectLevel + 1) {
                if (name.contains('.')) setDepth(m_objectLevel);
                return;
            }
        }
        setDepth(std::max(m_depth - 1, 0));
    }

    // One past the ">" of the start tag read from p (the element is closed again when the tag closes
    // itself); null when the tag goes on past e.
    const char* startTagEnd(const char* p, const char* e)
    {
        for (; p < e; ++p) {
            const char c = *p;
            if (m_quote) {
                if (c == m_quote)
                    m_quote = 0;
            } else if (c == '>') {
                m_inStartTag = false;
                if (m_slash) {
                    --m_depth;
                    if (m_opensObject) endObject();
                    if (m_opensSameName) --m_sameName;
                }
                return p + 1;
            } else if (c == '"' || c == '\'') {
                m_quote = c;
            }
            m_slash = c == '/';
        }
        return nullptr;
    }

    int m_depth = 0;
    bool m_inStartTag = false;
    char m_quote = 0;
    bool m_slash = false; // the last byte of the start tag read is a "/" outside quotes
    int m_objectLevel = -1;
    QByteArray m_object;
    int m_sameName = 0;           // elements of the object's name open within it
    bool m_opensObject = false;   // the start tag being read is the object's
    bool m_opensSameName = false; // it is one of the object's name within it
};

bool sameFolded(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (platform_lowerAZ(a[i]) != platform_lowerAZ(b[i]))
            return false;
    return true;
}

// How the end tag of name stands at text[at] (where "</" stands), as XML writes it (the name, blanks,
// ">"): with its name as written, with it A-Z folded only, or not at all.
enum class EndTagMatch { None, Folded, Exact };
EndTagMatch endTagAt(QByteArrayView text, qsizetype at, QByteArrayView name)
{
    qsizetype p = at + 2;
    if (name.isEmpty() || text.size() - p < name.size())
        return EndTagMatch::None;
    const QByteArrayView here = text.sliced(p, name.size());
    const EndTagMatch match = here == name           ? EndTagMatch::Exact
                            : sameFolded(here, name) ? EndTagMatch::Folded
                                                     : EndTagMatch::None;
    if (match == EndTagMatch::None)
        return match;
    p += name.size();
    while (p < text.size() && isBlank(text[p]))
        ++p;
    return p < text.size() && text[p] == '>' ? match : EndTagMatch::None;
}

// Whether text holds the end tag of name as written.
bool hasEndTag(QByteArrayView text, QByteArrayView name)
{
    for (qsizetype at = text.indexOf("</"); at >= 0; at = text.indexOf("</", at + 2))
        if (endTagAt(text, at, name) == EndTagMatch::Exact)
            return true;
    return false;
}

// Whether the name of a tag at text[at] is name (as written; it ends where a blank, ">", "/" or "<"
// stands, or the text ends).
bool nameAtIs(QByteArrayView text, qsizetype at, QByteArrayView name)
{
    if (text.size() - at < name.size() || text.sliced(at, name.size()) != name)
        return false;
    const qsizetype after = at + name.size();
    if (after == text.size())
        return true;
    const char c = text[after];
    return isBlank(c) || c == '>' || c == '/' || c == '<';
}

// Whether text holds the start tag of name, without attributes, as XML writes it ("<" and the name,
// blanks, then ">" or "/>"); empty receives whether it closes itself.
bool hasBareStartTag(QByteArrayView text, QByteArrayView name, bool& empty)
{
    for (qsizetype at = text.indexOf('<'); at >= 0; at = text.indexOf('<', at + 1)) {
        qsizetype p = at + 1;
        if (text.size() - p < name.size() || text.sliced(p, name.size()) != name)
            continue;
        p += name.size();
        while (p < text.size() && isBlank(text[p]))
            ++p;
        empty = p + 1 < text.size() && text[p] == '/' && text[p + 1] == '>';
        if (empty || (p < text.size() && text[p] == '>'))
            return true;
    }
    return false;
}

// ---- part output -------------------------------------------------------------------------------------

// The output of one part: buffered, and kept open only while it is among the most recently used.
struct PartOutput {
    QString currentFile;
    SafeFile file;
    bool created = false;
    bool failed = false;
    std::string buffer;
    quint64 lastUse = 0;
    int lines = 0;  // lines of the current file
};

class PartWriter {
public:
    int add()
    {
        m_outputs.emplace_back();
        return int(m_outputs.size()) - 1;
    }
    PartOutput& at(int i) { return m_outputs[size_t(i)]; }
    // Drops the last output (one whose file could not be created).
    void removeLast()
    {
        if (m_outputs.empty()) return;
        closeFile(m_outputs.back());
        m_outputs.pop_back();
    }

    // Creates the file of output i exclusively; raises EFileError when that fails.
    void create(int i, const QString& fileName)
    {
        PartOutput& o = at(i);
        closeFile(o);
        o.currentFile = fileName;
        o.created = false;
        o.failed = false;
        o.lines = 0;
        o.buffer.clear();
        makeRoom();
        if (!o.file.open(fileName, SafeFileMode::CreateNew)) {
            o.failed = true;
            throw EFileError(QStringLiteral("Cannot create file \"%1\": %2").arg(fileName, o.file.errorText()));
        }
        o.created = true;
        ++m_open;
        o.lastUse = ++m_clock;
    }

    // The lines written into the current file of output i.
    int lineCount(int i) { return at(i).lines; }

    void writeLine(int i, QByteArrayView line)
    {
        PartOutput& o = at(i);
        ++o.lines;
        // (Qt's count of a byte searches for it as for a text; a line seldom holds a line break.)
        const char* const e = line.data() + line.size();
        for (const char* p = line.data(); p < e && (p = static_cast<const char*>(std::memchr(p, '\n', size_t(e - p))));
             ++p)
            ++o.lines;
        if (o.failed) return;
        o.buffer.append(line.data(), size_t(line.size()));
        o.buffer.append("\r\n", 2);
        o.lastUse = ++m_clock;
        if (qsizetype(o.buffer.size()) >= kFlushBytes) flush(o);
    }

    // Writes what is buffered and closes the file; raises EFileError on a write error.
    void finish(int i)
    {
        PartOutput& o = at(i);
        if (!o.created) {
            // Its file could not be made; that was reported then.
            o.buffer.clear();
            closeFile(o);
            return;
        }
        flush(o);
        closeFile(o);
        if (o.failed) {
            o.failed = false;
            throw EFileError(QStringLiteral("Cannot write file \"%1\"").arg(o.currentFile));
        }
    }

private:
    void closeFile(PartOutput& o)
    {
        if (o.file.isOpen()) {
            o.file.close();
            --m_open;
        }
    }

    // Keeps the number of open files bounded: the least recently used output is written and closed.
    void makeRoom()
    {
        while (m_open >= kMaxOpenParts) {
            PartOutput* oldest = nullptr;
            for (PartOutput& o : m_outputs)
                if (o.file.isOpen() && (!oldest || o.lastUse < oldest->lastUse)) oldest = &o;
            if (!oldest) return;
            flush(*oldest);
            closeFile(*oldest);
        }
    }

    void flush(PartOutput& o)
    {
        if (o.buffer.empty() || o.failed || !o.created) {
            o.buffer.clear();
            return;
        }
        if (!o.file.isOpen()) {
            makeRoom();
            if (!o.file.open(o.currentFile, SafeFileMode::AppendExisting)) {
                o.failed = true;
                o.buffer.clear();
                return;
            }
            ++m_open;
        }
        if (!o.file.writeAll(o.buffer.data(), qsizetype(o.buffer.size()))) o.failed = true;
        o.buffer.clear();
    }

    std::vector<PartOutput> m_outputs;
    int m_open = 0;
    quint64 m_clock = 0;
};

// Progress in units that fit an int for files of any size.
struct ProgressScale {
    int shift = 0;
    explicit ProgressScale(qint64 size)
    {
        while ((size >> shift) > qint64(INT_MAX)) ++shift;
    }
    int operator()(qint64 v) const { return int(v >> shift); }
};

} // namespace

void TInterlisLineMap::add(int partLine, qint64 transferLine)
{
    if (!m_origins.empty()) {
        const Origin& last = m_origins.back();
        const qint64 expected =
            last.sameLine ? last.transferLine : last.transferLine + (partLine - last.partLine);
        if (expected == transferLine) return;
        // One line of the transfer cut into several lines of the part.
        if (partLine == last.partLine + 1 && !last.sameLine && last.transferLine == transferLine) {
            m_origins.back().sameLine = true;
            return;
        }
        if (this->transferLine(partLine - 1) == transferLine) {
            m_origins.push_back({partLine, transferLine, true});
            return;
        }
    }
    m_origins.push_back({partLine, transferLine, false});
}

qint64 TInterlisLineMap::transferLine(int partLine) const
{
    const auto after = std::upper_bound(m_origins.begin(), m_origins.end(), partLine,
                                        [](int line, const Origin& o) { return line < o.partLine; });
    if (after == m_origins.begin()) return 0;
    const Origin& o = *(after - 1);
    return o.sameLine ? o.transferLine : o.transferLine + (partLine - o.partLine);
}

namespace interlis2_internal {

bool readMarkupLines(const QString& fileName,
                     const std::function<void(QByteArrayView text, qint64 lineNo, QByteArrayView markup)>& take)
{
    TransferLineReader reader(fileName);
    try {
        reader.open();
    } catch (const std::exception&) {
        return false;
    }
    QByteArrayView line;
    QByteArray buffer;
    while (reader.readLine(line))
        take(line, reader.lineNumber(), markupOf(line, reader, buffer));
    return reader.failureText().isEmpty();
}

bool parseLeadingStartTag(QByteArrayView line, QByteArrayView& name, bool& hasBid, bool& hasTid, bool& selfClosing,
                          QByteArray* tid, qsizetype* end)
{
    hasBid = hasTid = selfClosing = false;
    if (end)
        *end = -1;
    const char* p = line.data();
    const char* e = p + line.size();
    while (p < e && isBlank(*p)) ++p;
    if (p >= e || *p != '<') return false;
    ++p;
    if (p >= e || *p == '/' || *p == '?' || *p == '!' || isBlank(*p) || *p == '>') return false;
    const char* n = p;
    while (p < e && !isBlank(*p) && *p != '>' && !(*p == '/' && p + 1 < e && p[1] == '>')) ++p;
    name = QByteArrayView(n, p - n);
    // Attributes up to the end of the tag (or of the line).
    for (;;) {
        while (p < e && isBlank(*p)) ++p;
        if (p < e && *p == '/') selfClosing = true;
        if (p >= e || *p == '>' || *p == '/') {
            if (end && p < e && (*p == '>' || (p + 1 < e && p[1] == '>')))
                *end = p + (*p == '>' ? 1 : 2) - line.data();
            return true;
        }
        const char* an = p;
        while (p < e && !isBlank(*p) && *p != '=' && *p != '>' && *p != '/') ++p;
        const qsizetype alen = p - an;
        while (p < e && isBlank(*p)) ++p;
        if (p >= e || *p != '=') return true;
        ++p;
        while (p < e && isBlank(*p)) ++p;
        if (p >= e || (*p != '"' && *p != '\'')) {
            // A TID written without quotes (not well-formed) marks an object's start tag all the same.
            if (alen == 3 && std::memcmp(an, "TID", 3) == 0) {
                const char* v = p;
                while (p < e && !isBlank(*p) && *p != '>' && !(*p == '/' && p + 1 < e && p[1] == '>')) ++p;
                hasTid = p > v;
                if (hasTid && tid) *tid = QByteArray(v, p - v);
            }
            return true;
        }
        const char quote = *p++;
        const char* v = p;
        while (p < e && *p != quote) ++p;
        if (p >= e) return true;
        if (alen == 3 && std::memcmp(an, "BID", 3) == 0) hasBid = true;
        if (alen == 3 && std::memcmp(an, "TID", 3) == 0) {
            hasTid = true;
            if (tid) *tid = QByteArray(v, p - v);
        }
        ++p;
    }
}
} // namespace interlis2_internal

void datasourceInterlis2_setProgramFolder(const QString& folder) { s_programFolder = folder; }

bool datasourceInterlis2_isInterlis2File(const QString& fileName)
{
    return datasourceInterlis2_isInterlis2Probe(FileProbe::read(fileName));
}

bool datasourceInterlis2_isInterlis2Probe(const FileProbe& probe)
{
    static_assert(FileProbe::kHeadBytes >= kPeekBytes, "the probe holds the bytes the test looks at");
    try {
        if (!hasTransferExtension(probe.fileName)) return false;
        // A transfer is read under the name it is given, not under one found in another letter case.
        if (!QFileInfo(probe.fileName).isFile()) return false;
        bool transfer = false, header = false;
        for (const QByteArray& line : headLines(probe.head.left(kPeekBytes), 20)) {
            const QByteArray up = upperAZ(line);
            if (up.contains("<TRANSFER")) transfer = true;
            if (up.contains("<HEADERSECTION")) header = true;
            if (transfer && header) return true;
        }
    } catch (...) {
    }
    return false;
}

QString datasourceInterlis2_getModelName(const QString& fileName)
{
    try {
        if (!hasTransferExtension(fileName)) return QString();
        for (const QByteArray& line : peekLines(fileName, 20)) {
            const qsizetype at = upperAZ(line).indexOf("<MODEL ");
            if (at < 0) continue;
            const qsizetype name = line.indexOf("NAME=\"", at + 7);
            if (name < 0) return QString();
            const qsizetype start = name + 6;
            const qsizetype end = line.indexOf('"', start);
            if (end < 0) return QString();
            return decodeName(line.mid(start, end - start));
        }
    } catch (...) {
    }
    return QString();
}

QString datasourceInterlis2_getModelNameFromTree(const TDefTreeNode* root)
{
    const TDefTreeNode* node = root;
    for (const char16_t* level : {u"TRANSFER", u"HEADERSECTION", u"MODELS", u"MODEL"}) {
        if (!node) return QString();
        node = interlis2_internal::firstChild(node, QStringView(level));
    }
    return node ? node->Attributes().value(u"Name") : QString();
}

void datasourceInterlis2_getModelNames(QString& modelName, QString& modelNames, const QString& fileName)
{
    modelName.clear();
    modelNames.clear();
    try {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) throw EFileError(QStringLiteral("Cannot open file: ") + fileName);
        file.close();
        bool inModels = false;
        for (const QByteArray& line : peekLines(fileName, 50)) {
            if (!inModels && line.contains("<MODELS>")) inModels = true;
            if (!inModels) continue;
            qsizetype at = line.indexOf("<MODEL ");
            while (at >= 0) {
                qsizetype p = at + 7;
                while (p < line.size() && isBlank(line[p])) ++p;
                if (line.mid(p, 6) == "NAME=\"") {
                    const qsizetype end = line.indexOf('"', p + 6);
                    if (end >= 0) {
                        const QString name = decodeName(line.mid(p + 6, end - p - 6));
                        modelName = name;
                        modelNames += modelNames.isEmpty() ? name : u';' + name;
                    }
                }
                at = line.indexOf("<MODEL ", at + 7);
            }
            if (line.contains("</MODELS>")) break;
        }
    } catch (const std::exception& e) {
        debugMessage_showUserMessage(QStringLiteral("Error: ") + defTree_exceptionMessage(e));
    }
}

QString datasourceInterlis2_findImportConfig(const QString& modelName, const QString& fileName)
{
    QStringList candidates;
    if (!fileName.isEmpty()) candidates << fileFunc_changeFileExt(fileName, QStringLiteral(".importcfg"));
    if (!modelName.isEmpty()) {
        if (isInterlisName(modelName)) {
            const QString program = s_programFolder.isEmpty() ? platform_programFolder() : s_programFolder;
            candidates << program + u'/' + modelName + QStringLiteral(".importcfg");
            candidates << program + QStringLiteral("/interlis/") + modelName + QStringLiteral(".importcfg");
        } else {
            debugMessage_write(interlis2_internal::kModule, 1,
                               QStringLiteral("Model name not used to look for an import configuration: ") + modelName);
        }
    }
    for (const QString& c : candidates) {
        const QString found = fileFunc_findExistingFile(c);
        if (!found.isEmpty() && fileFunc_fileExists(found)) return found;
    }
    return QString();
}

void datasourceInterlis2_breakLines(const QString& source, const QString& target, const QByteArray& find,
                                    int chunkSize, const QByteArray& replace)
{
    PlatformFileStream in(source);
    if (!in.open()) throw EFileError(QStringLiteral("Cannot open file: ") + source);
    SafeFile out(target, SafeFileMode::CreateNew);
    if (!out) throw EFileError(QStringLiteral("Cannot create file: ") + target);
    const qint64 chunk = std::max(chunkSize, 1);
    QByteArray carry;
    auto write = [&](const char* p, qsizetype n) {
        if (n > 0 && !out.writeAll(p, n)) throw EFileError(QStringLiteral("Cannot write file: ") + target);
    };
    for (;;) {
        const QByteArray block = in.read(chunk);
        if (in.failed()) throw EFileError(in.failureText());
        QByteArray text = carry + block;
        if (!find.isEmpty()) text.replace(find, replace);
        const qsizetype keep = std::min<qsizetype>(find.size(), text.size());
        write(text.constData(), text.size() - keep);
        carry = text.right(keep);
        if (block.size() < chunk) break;
    }
    write(carry.constData(), carry.size());
    if (!out.close()) throw EFileError(QStringLiteral("Cannot write file: ") + target);
}

QString datasourceInterlis2_continuationName(const QString& firstFile, int k)
{
    return fileFunc_changeFileExt(firstFile, u'_' + QString::number(k) + QStringLiteral(".xtf"));
}

TStringList datasourceInterlis2_splitItf(const QString& fileName, const QString& folder, const QString& tableFilter,
                                         bool splitLarge)
{
    TInterlis2Split split = datasourceInterlis2_split(fileName, folder, tableFilter, splitLarge);
    datasourceInterlis2_fileParts = std::move(split.parts);
    return std::move(split.files);
}

// ---- the split -------------------------------------------------------------------------------------

namespace {

// The end tags of a line: whether it has any, whether one is the end tag of the open basket, compared
// with A-Z folded and as written, and whether one is the end tag of the document element.
struct EndTags {
    bool any = false;
    bool basketFolded = false;
    bool basketExact = false;
    bool root = false;
    // Whether one is the end tag of the object open.
    bool objectEnd = false;
    // The line's "</" and its other "<" (start tags).
    int closes = 0;
    int starts = 0;
};

// A line of the transfer as read: its text, its line number and the bytes of it that were read as
// Windows-1252 (empty when none).
struct SourceLine {
    QByteArrayView text;
    qint64 lineNo = 0;
    QByteArrayView bad;
};

// Cuts one transfer into part files, one per basket and object class, read line by line: the
// document element, then the header (for the first model name), then the data section, where every
// object's lines go to the part of its basket and class. An object begins at a line that begins with
// the start tag of a child element of a basket, with a TID or without: the elements open are counted
// from line to line, so that the elements within an object begin none. An object that is not
// well-formed keeps its lines whatever it lacks or has too much: its own end tag ends it (see
// ElementDepth), and a line that begins with a start tag with a TID begins an object wherever it
// stands in a basket.
//
// Tags are looked for in the markup of a line only: comments, CDATA sections and processing
// instructions, also over several lines, are made blanks first (the lines themselves go to the parts
// unchanged). A tag is taken as XML writes it, with blanks before its ">"; a line that leaves a tag
// open is held, with the lines after it, until the tag ends, and the lines are then looked at as one
// (up to kMaxHeldBytes; beyond, each on its own).
class TransferSplitter {
public:
    TransferSplitter(const QString& fileName, const QString& folder, const QString& tableFilter, bool splitLarge)
        : m_fileName(fileName),
          m_folder(folder),
          m_filter(tableFilter.toUtf8()),
          m_splitLarge(splitLarge),
          m_lineLimit(datasourceInterlis2_partLineLimit),
          m_splitNo(++s_splitCounter)
    {
    }

    TInterlis2Split run();

private:
    void readAll();
    bool readRootLine(QByteArrayView line, qint64 lineNo, const QByteArray& bad);
    void takeLine(const SourceLine& line, QByteArrayView markup);
    void readHeld(bool together);
    void readLines(QByteArrayView markup, EndTags ends, std::span<const SourceLine> lines);
    void readHeaderLine(QByteArrayView markup);
    void readDataLine(QByteArrayView markup, EndTags ends, std::span<const SourceLine> lines);
    EndTags endTagsOf(QByteArrayView markup, qsizetype& lastTag) const;
    bool openOrCloseBasket(QByteArrayView line, QByteArrayView tag, bool startTag, bool hasBid, bool selfClosing,
                           EndTags ends, int depth);
    void startObject(QByteArrayView tag);
    void noteObjectLeftOpen();
    bool followOutside(QByteArrayView tag, bool startTag, bool hasTid, int depth, const SourceLine& first);
    void endOutside();
    void countOutside(int objects, qint64 lineNo, QByteArrayView text);
    bool admits(QByteArrayView tag) const;
    void choosePart();
    void createPart(const QByteArray& key);
    void continuePart();
    void noteOutsideObjects(QByteArrayView markup, const SourceLine& first);

    void startFile(int p, const QString& name);
    void finishFile(int p);
    void mapLine(int p, qint64 transferLine);
    void showError(const QString& text);
    void showSplitError(const std::exception& e);
    void reportBadBytes(qint64 lineNo, const QByteArray& bytes);
    void reportLosses();
    void explainNoObjects();

    // What the split was asked for.
    const QString m_fileName;
    const QString m_folder;
    const QByteArray m_filter;
    const bool m_splitLarge;
    const int m_lineLimit;
    const int m_splitNo;

    TInterlis2Split m_split;
    PartWriter m_writer;
    QHash<QByteArray, int> m_partIndex;  // basket tag + "\n" + object tag -> part
    QList<QByteArray> m_partBasket;      // the tags as read, per part
    int m_nameCounter = 0;
    // What every part file begins and ends with: the declaration and the TRANSFER start tag of the
    // transfer (nothing else of its header), and the end tag of that element.
    QByteArray m_prologue;
    QList<qint64> m_prologueLines;  // the transfer's line of each line of the prologue
    QByteArray m_rootEnd = QByteArrayLiteral("</TRANSFER>");
    QByteArray m_rootName = QByteArrayLiteral("TRANSFER");
    // Per part (writer output), per file of the part: where its lines come from.
    std::vector<std::vector<TInterlisLineMap>> m_lineMaps;

    // Where the reading is.
    RootTagScanner m_root;
    bool m_inData = false, m_emptyData = false, m_inModels = false;
    bool m_rootClosed = false;  // the end tag of the TRANSFER element was read
    QByteArray m_basket, m_object, m_prevObject;
    // The elements open below the data section, and how many of them stood open before the basket.
    ElementDepth m_elements;
    int m_basketDepth = 0;
    // Outside any basket: the child of the data section being read, which is no basket, and its
    // children that the filter lets through (the first of them, and whether one has a TID).
    struct OutsideElement {
        bool open = false;
        bool hasTid = false;
        bool childWithTid = false;
        int children = 0;
        QByteArray tag, text, firstChildText;
        qint64 lineNo = 0, firstChildLine = 0;
    } m_outside;
    int m_current = -1;  // the part the lines go to; -1 none
    QSet<int> m_leftOpen; // the parts whose current file ends in an object left open
    QByteArray m_markup; // the markup of the line being read, when it is not the line itself
    // The lines held while a tag goes on over them: their texts, markup and bytes read as Windows-1252.
    struct HeldLine {
        QByteArray text, markup, bad;
        qint64 lineNo = 0;
    };
    std::vector<HeldLine> m_held;
    QByteArray m_heldMarkup; // their markup joined by line breaks
    OpenTag m_heldTag;

    // What is reported at the end.
    int m_badLines = 0;  // lines whose bytes are not valid UTF-8 in a UTF-8 transfer
    qint64 m_firstBadLine = 0;
    int m_objectStarts = 0, m_objectsOutside = 0, m_droppedObjects = 0;
    qint64 m_firstOutsideLine = 0;
    QByteArray m_firstOutside;
    QSet<QByteArray> m_droppedClasses;
    QByteArray m_firstDropped;
    qint64 m_lineNo = 0;    // the transfer's line being read
    qint64 m_lastLine = 0;  // the last line of the transfer that was read
    qint64 m_firstOtherLine = 0;
    QByteArray m_firstOther;
    bool m_failed = false;
};

TInterlis2Split TransferSplitter::run()
{
    try {
        if (m_folder.isEmpty() && fileFunc_getTempFolder().isEmpty())
            throw EFileError(QStringLiteral("No temporary folder available"));
        readAll();
        // Read to its end without the end tag of its TRANSFER element: the transfer was cut short.
        if (m_root.state() == RootTagScanner::Found && !m_rootClosed) m_split.endsEarlyAtLine = m_lastLine;
    } catch (const std::exception& e) {
        m_failed = true;
        showSplitError(e);
    }
    for (int p = 0; p < int(m_split.parts.size()); ++p) {
        finishFile(p);
        m_split.parts[size_t(p)].lineMaps = std::move(m_lineMaps[size_t(p)]);
    }
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
    // A whole transfer that yields no object says why.
    if (m_split.parts.empty() && m_filter.isEmpty() && !m_failed) explainNoObjects();
    reportLosses();
    return std::move(m_split);
}

void TransferSplitter::readAll()
{
    TransferLineReader reader(m_fileName);
    // A read error in the first block is one as well: the transfer is not read, and it is said why.
    try {
        reader.open();
    } catch (const EFileError&) {
        m_split.readError = reader.failureText();
        throw;
    }
    LineTranscoder transcoder(reader.encoding());
    const ProgressScale scale(reader.size());
    debugMessage_setProgressMax(scale(reader.size()));
    QByteArrayView raw;
    QByteArray bad;
    while (reader.readLine(raw)) {
        const qint64 lineNo = reader.lineNumber();
        m_lastLine = lineNo;
        const QByteArrayView line = transcoder.toUtf8(raw, bad);
        if (m_root.state() != RootTagScanner::Found) {
            if (!readRootLine(line, lineNo, bad)) break;
            continue;
        }
        const QByteArrayView markup = markupOf(line, reader, m_markup);
        takeLine({line, lineNo, bad}, markup);
        if (m_inData || m_emptyData)
            debugMessage_setProgressPosition(scale(reader.position()));
    }
    // A read error is no end of the transfer: nothing of it is taken for the whole.
    if (!reader.failureText().isEmpty()) {
        m_split.readError = reader.failureText();
        throw EFileError(m_split.readError);
    }
    // A tag still open at the end of the transfer ends with it.
    if (!m_held.empty())
        readHeld(true);
    endOutside();
}

// A line after the document element's start tag: read at once, or held while a tag goes on.
void TransferSplitter::takeLine(const SourceLine& line, QByteArrayView markup)
{
    if (m_held.empty()) {
        qsizetype lastTag = -1;
        const EndTags ends = endTagsOf(markup, lastTag);
        OpenTag tag;
        if (lastTag >= 0)
            tag.follow(markup, lastTag);
        if (!tag.open) {
            readLines(markup, ends, {&line, 1});
            return;
        }
        m_heldTag = tag;
        m_heldMarkup = markup.toByteArray();
    } else {
        m_heldTag.follow(markup, 0);
        m_heldMarkup += "\r\n";
        m_heldMarkup += markup;
    }
    m_held.push_back({line.text.toByteArray(), markup.toByteArray(), line.bad.toByteArray(), line.lineNo});
    if (!m_heldTag.open)
        readHeld(true);
    else if (m_heldMarkup.size() > kMaxHeldBytes)
        readHeld(false);
}

// Reads the held lines, as one when together, else each on its own.
void TransferSplitter::readHeld(bool together)
{
    const std::vector<HeldLine> held = std::move(m_held);
    m_held.clear();
    std::vector<SourceLine> lines;
    for (const HeldLine& h : held)
        lines.push_back({h.text, h.lineNo, h.bad});
    qsizetype lastTag = -1;
    if (together) {
        readLines(m_heldMarkup, endTagsOf(m_heldMarkup, lastTag), lines);
    } else {
        for (size_t i = 0; i < held.size(); ++i)
            readLines(held[i].markup, endTagsOf(held[i].markup, lastTag), {&lines[i], 1});
    }
    m_heldMarkup.clear();
}

// Lines read as one, by their markup: the end of the document element, a header line or a data line.
void TransferSplitter::readLines(QByteArrayView markup, EndTags ends, std::span<const SourceLine> lines)
{
    m_lineNo = lines.front().lineNo;
    if (ends.root)
        m_rootClosed = true;
    if (!m_inData && !m_emptyData) {
        readHeaderLine(markup);
        for (const SourceLine& l : lines)
            if (!l.bad.isEmpty())
                reportBadBytes(l.lineNo, l.bad.toByteArray());
        return;
    }
    readDataLine(markup, ends, lines);
}

// A line before and of the document element's start tag; false when the transfer cannot be one.
bool TransferSplitter::readRootLine(QByteArrayView line, qint64 lineNo, const QByteArray& bad)
{
    m_root.feed(line, lineNo);
    if (m_root.state() == RootTagScanner::Failed) return false;
    if (m_root.state() == RootTagScanner::Found) {
        // Every part file begins as the transfer does: the declaration, the document type declaration
        // with its entities (read with the reader's limits, so that a part fails for the reason the
        // transfer would), the start tag.
        m_prologue = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
        m_prologueLines = {1};
        if (!m_root.doctype().isEmpty()) {
            m_prologue += m_root.doctype() + "\r\n";
            m_prologueLines += m_root.doctypeLines();
        }
        m_prologue += m_root.tag();
        m_prologueLines += m_root.tagLines();
        m_rootEnd = "</" + m_root.name() + ">";
        m_rootName = m_root.name();
    }
    if (!bad.isEmpty()) reportBadBytes(lineNo, bad);
    return true;
}

// A header line: the start of the data section, or the first model of the header, for the import
// configuration.
void TransferSplitter::readHeaderLine(QByteArrayView line)
{
    bool empty = false;
    if (hasBareStartTag(line, "DATASECTION", empty)) {
        (empty ? m_emptyData : m_inData) = true;
        return;
    }
    if (!m_split.modelName.isEmpty()) return;
    for (qsizetype lt = line.indexOf('<'); lt >= 0; lt = line.indexOf('<', lt + 1)) {
        qsizetype q = lt + 1;
        while (q < line.size() && !isBlank(line[q]) && line[q] != '>' && line[q] != '/') ++q;
        const QString name = QString::fromUtf8(line.sliced(lt + 1, q - lt - 1));
        QByteArray value;
        if (text_sameText(name, u"MODELS")) {
            m_inModels = true;
        } else if (m_inModels && text_sameText(name, u"MODEL") && startTagAttribute(line.sliced(lt), "NAME", value)) {
            m_split.modelName = QString::fromUtf8(value);
            return;
        }
    }
}

// A data line, or data lines read as one (line: their markup).
void TransferSplitter::readDataLine(QByteArrayView line, EndTags ends, std::span<const SourceLine> lines)
{
    if (ends.basketFolded) {
        noteObjectLeftOpen();
        m_current = -1;
    }
    QByteArrayView tag;
    bool hasBid = false, hasTid = false, selfClosing = false;
    qsizetype tagEnd = -1;
    // A line that begins within a start tag of the lines before begins with none.
    const bool startTag = m_inData && !m_elements.inStartTag()
                       && interlis2_internal::parseLeadingStartTag(line, tag, hasBid, hasTid, selfClosing, nullptr,
                                                                   &tagEnd);
    const bool inBasket = !m_basket.isEmpty();
    // In a basket a start tag with a TID can only begin an object, and so can any start tag but a
    // basket's where fewer elements stand open than around an object: the depth is found again there
    // after a fault in the objects before (an object open is given up, and its part noted).
    if (startTag && inBasket) {
        const int level = m_basketDepth + 1;
        const int before = m_elements.depth();
        if (before != level && (hasTid || (before < level && !hasBid))) {
            noteObjectLeftOpen();
            m_elements.setDepth(level);
        }
    }
    const int depth = m_elements.depth();
    if (m_inData) {
        // A line of at most one start tag, at its beginning and ended there, and end tags after it (most
        // lines of a transfer) is counted from what is known of it already.
        if (!(!m_elements.inStartTag() && ends.starts == (startTag ? 1 : 0) && (!startTag || tagEnd >= 0)
              && m_elements.countLine(startTag ? tag : QByteArrayView(), selfClosing, ends.closes, ends.objectEnd)))
            m_elements.follow(line);
    }
    const bool structural = openOrCloseBasket(line, tag, startTag, hasBid, selfClosing, ends, depth);
    // Every child element of a basket is an object, with a TID or without.
    const bool objectStart = startTag && inBasket && depth == m_basketDepth + 1;
    if (objectStart) startObject(tag);
    const bool outside = m_inData && !inBasket && !structural
                      && followOutside(tag, startTag, hasTid, depth, lines.front());
    if (m_current >= 0) {
        for (const SourceLine& l : lines) {
            m_writer.writeLine(m_current, l.text);
            mapLine(m_current, l.lineNo);
            ++m_split.parts[size_t(m_current)].lineCounter;
            if (!l.bad.isEmpty())
                reportBadBytes(l.lineNo, l.bad.toByteArray());
        }
    } else if (m_inData && !structural && !objectStart && !outside && m_firstOtherLine == 0) {
        noteOutsideObjects(line, lines.front());
    }
}

// The end tags of a line's markup; lastTag receives where its last "<" stands (-1 when it has none).
EndTags TransferSplitter::endTagsOf(QByteArrayView line, qsizetype& lastTag) const
{
    EndTags ends;
    lastTag = -1;
    const QByteArray& object = m_elements.objectName();
    for (const char* lt = static_cast<const char*>(std::memchr(line.data(), '<', size_t(line.size()))); lt;
         lt = static_cast<const char*>(std::memchr(lt + 1, '<', size_t(line.data() + line.size() - lt - 1)))) {
        const qsizetype at = lt - line.data();
        lastTag = at;
        if (at + 1 >= line.size() || lt[1] != '/') {
            ++ends.starts;
            continue;
        }
        ++ends.closes;
        if (at + 2 >= line.size())
            continue;
        ends.any = true;
        // The names are compared only where their first letters agree.
        if (!ends.root && lt[2] == m_rootName[0] && endTagAt(line, at, m_rootName) == EndTagMatch::Exact)
            ends.root = true;
        if (!object.isEmpty() && lt[2] == object[0] && nameAtIs(line, at + 2, object))
            ends.objectEnd = true;
        if (m_basket.isEmpty() || platform_lowerAZ(lt[2]) != platform_lowerAZ(m_basket[0]))
            continue;
        const EndTagMatch match = endTagAt(line, at, m_basket);
        if (match == EndTagMatch::Exact)
            ends.basketExact = true;
        if (match != EndTagMatch::None)
            ends.basketFolded = true;
    }
    return ends;
}

// Opens a basket at its start tag (an empty basket written as one self-closing tag opens nothing) and
// closes it at its end tag as written; true when the line is a basket's start or end. depth: the
// elements open before the line.
bool TransferSplitter::openOrCloseBasket(QByteArrayView line, QByteArrayView tag, bool startTag, bool hasBid,
                                         bool selfClosing, EndTags ends, int depth)
{
    bool structural = false;
    if (startTag && hasBid && m_basket.isEmpty() && !selfClosing) {
        m_basket = tag.toByteArray();
        m_basketDepth = depth;
        m_elements.setObjectLevel(depth + 1);
        m_object.clear();
        m_prevObject.clear();
        structural = true;
        // The end tag looked for is that of the basket begun on this line.
        ends.basketExact = ends.any && hasEndTag(line, m_basket);
    } else if (startTag && hasBid) {
        structural = true;
    }
    if (m_inData && ends.any && !m_basket.isEmpty() && ends.basketExact) {
        m_basket.clear();
        m_object.clear();
        m_prevObject.clear();
        // After the basket as many elements stand open as before it, whatever was not closed in it.
        m_elements.setDepth(m_basketDepth);
        m_elements.setObjectLevel(-1);
        structural = true;
    }
    return structural;
}

// An object's start tag: a new class, or a part grown past its line limit, chooses the part anew.
void TransferSplitter::startObject(QByteArrayView tag)
{
    ++m_objectStarts;
    m_prevObject = m_object;
    if (m_object != tag) m_object = tag.toByteArray();
    if (m_object == m_prevObject && m_splitLarge && m_current >= 0 &&
        m_split.parts[size_t(m_current)].lineCounter > m_lineLimit)
        m_prevObject = "----";
    if (!m_basket.isEmpty() && m_object != m_prevObject) choosePart();
    if (m_current >= 0 && m_leftOpen.remove(m_current) && m_split.parts[size_t(m_current)].lineCounter > 0)
        continuePart();
    if (m_current < 0 && !m_basket.isEmpty() && !m_droppedClasses.isEmpty() &&
        m_droppedClasses.contains(m_basket + '\n' + m_object))
        ++m_droppedObjects;
}

// An object whose end tag was not met stands open where its basket ends or the next object with a TID
// begins (more elements stand open than around an object). The file of its part takes no further
// object (its part goes on in the next file at its next object): the end tag of a later object
// written twice would close the open one there, and the file would read as well-formed, with the
// objects between taken into the one left open.
void TransferSplitter::noteObjectLeftOpen()
{
    if (!m_basket.isEmpty() && m_current >= 0 && m_elements.depth() > m_basketDepth + 1) m_leftOpen.insert(m_current);
}

// The part of the basket and class: the one made before, a new one when the filter lets the class
// through (none beyond the most parts), and its next file when it has grown past the line limit.
void TransferSplitter::choosePart()
{
    const QByteArray key = m_basket + '\n' + m_object;
    const auto it = m_partIndex.constFind(key);
    if (it != m_partIndex.constEnd()) {
        m_current = it.value();
    } else {
        m_current = -1;
        if (admits(m_object)) {
            if (int(m_split.parts.size()) >= kMaxParts) {
                if (m_firstDropped.isEmpty()) m_firstDropped = m_object;
                if (m_droppedClasses.size() < 100000) m_droppedClasses.insert(key);
            } else {
                createPart(key);
            }
        }
    }
    if (m_current >= 0 && m_splitLarge && m_split.parts[size_t(m_current)].lineCounter > m_lineLimit) continuePart();
}

void TransferSplitter::createPart(const QByteArray& key)
{
    TInterlisFilePart part;
    part.basket = QString::fromUtf8(m_basket);
    part.table = QString::fromUtf8(m_object);
    const QString name = QStringLiteral("xtf%1_part%2.xtf").arg(m_splitNo).arg(++m_nameCounter);
    part.filename = m_folder.isEmpty() ? fileFunc_getTempFileName(QStringLiteral(".xtf")) : m_folder + u'/' + name;
    const int p = m_writer.add();
    m_partBasket.append(m_basket);
    try {
        startFile(p, part.filename);
        m_split.parts.push_back(part);
        m_partIndex.insert(key, int(m_split.parts.size()) - 1);
        m_current = int(m_split.parts.size()) - 1;
        debugMessage_setProgressText(part.basket + u'_' + part.table + QStringLiteral("..."));
    } catch (const std::exception& e) {
        // No part: its objects are written nowhere.
        m_partBasket.removeLast();
        m_writer.removeLast();
        showSplitError(e);
    }
}

// Whether the class filter lets objects of the tag through: there is none, or it is the tag, or the
// tag without its first segment.
bool TransferSplitter::admits(QByteArrayView tag) const
{
    if (m_filter.isEmpty() || m_filter == tag)
        return true;
    const qsizetype dot = tag.indexOf('.');
    return dot >= 0 && m_filter == tag.sliced(dot + 1);
}

// Outside any basket, a child element of the data section that is no basket goes into no part. It is
// taken for a basket without BID when one of its children has a TID, and then each child is an
// object; else it is one object itself. The objects so left out are counted at the element's end (as
// far as the filter lets their class through). True when the line begins such an element or child.
bool TransferSplitter::followOutside(QByteArrayView tag, bool startTag, bool hasTid, int depth, const SourceLine& first)
{
    bool begun = false;
    if (startTag && depth == 0) {
        m_outside = OutsideElement();
        m_outside.open = true;
        m_outside.hasTid = hasTid;
        m_outside.tag = tag.toByteArray();
        m_outside.text = first.text.trimmed().toByteArray();
        m_outside.lineNo = first.lineNo;
        begun = true;
    } else if (startTag && depth == 1 && m_outside.open) {
        m_outside.childWithTid = m_outside.childWithTid || hasTid;
        if (admits(tag) && ++m_outside.children == 1) {
            m_outside.firstChildText = first.text.trimmed().toByteArray();
            m_outside.firstChildLine = first.lineNo;
        }
        begun = true;
    }
    if (m_outside.open && m_elements.depth() == 0)
        endOutside();
    return begun;
}

// The element outside any basket ends (or the transfer ends within it): its objects are counted.
void TransferSplitter::endOutside()
{
    if (!m_outside.open)
        return;
    m_outside.open = false;
    if (m_outside.childWithTid && !m_outside.hasTid)
        countOutside(m_outside.children, m_outside.firstChildLine, m_outside.firstChildText);
    else if (admits(m_outside.tag))
        countOutside(1, m_outside.lineNo, m_outside.text);
}

// Objects outside any basket; the first of them stands on line lineNo, beginning with text.
void TransferSplitter::countOutside(int objects, qint64 lineNo, QByteArrayView text)
{
    if (objects <= 0)
        return;
    m_objectStarts += objects;
    if (m_objectsOutside == 0) {
        m_firstOutsideLine = lineNo;
        m_firstOutside = text.toByteArray();
    }
    m_objectsOutside += objects;
}

// The current part goes on in its next file.
void TransferSplitter::continuePart()
{
    TInterlisFilePart& part = m_split.parts[size_t(m_current)];
    finishFile(m_current);
    ++part.filePartCounter;
    part.lineCounter = 0;
    try {
        startFile(m_current, datasourceInterlis2_continuationName(part.filename, part.filePartCounter));
    } catch (const std::exception& e) {
        showSplitError(e);
        --part.filePartCounter;
        m_current = -1;
    }
}

// Remembers the first thing in the data section that belongs to no object (comments are none).
void TransferSplitter::noteOutsideObjects(QByteArrayView markup, const SourceLine& first)
{
    const QByteArrayView trimmed = markup.trimmed();
    if (trimmed.isEmpty()
        || (trimmed.startsWith("</")
            && (endTagAt(trimmed, 0, "DATASECTION") == EndTagMatch::Exact
                || endTagAt(trimmed, 0, m_rootName) == EndTagMatch::Exact)))
        return;
    m_firstOtherLine = first.lineNo;
    m_firstOther = first.text.trimmed().toByteArray();
}

void TransferSplitter::mapLine(int p, qint64 transferLine)
{
    m_lineMaps[size_t(p)].back().add(m_writer.lineCount(p), transferLine);
}

void TransferSplitter::startFile(int p, const QString& name)
{
    m_writer.create(p, name);
    if (size_t(p) >= m_lineMaps.size()) m_lineMaps.resize(size_t(p) + 1);
    m_lineMaps[size_t(p)].emplace_back();
    m_writer.writeLine(p, m_prologue);
    for (int l = 0; l < m_prologueLines.size(); ++l) m_lineMaps[size_t(p)].back().add(l + 1, m_prologueLines[l]);
    // The data section and the basket open where the part's first object begins.
    m_writer.writeLine(p, QByteArrayLiteral("  <DATASECTION>"));
    mapLine(p, m_lineNo);
    m_writer.writeLine(p, "    <" + m_partBasket[p] + " BID=\"xxx\">");
    mapLine(p, m_lineNo);
    m_split.files.add(name);
}

void TransferSplitter::finishFile(int p)
{
    // The closing lines stand for where the transfer ended: a transfer cut short is broken there.
    for (const QByteArray& line : {"    </" + m_partBasket[p] + ">", QByteArrayLiteral("  </DATASECTION>"), m_rootEnd}) {
        m_writer.writeLine(p, line);
        mapLine(p, m_lastLine);
    }
    try {
        m_writer.finish(p);
    } catch (const std::exception& e) {
        showError(defTree_exceptionMessage(e));
    }
}

void TransferSplitter::showError(const QString& text)
{
    m_split.hadErrors = true;
    // The user message is also the trace line of level 0 (the log window shows it once).
    debugMessage_showUserMessage(text);
}

void TransferSplitter::showSplitError(const std::exception& e)
{
    showError(QStringLiteral("Function \"datasourceInterlis2_splitItf\": ") + defTree_exceptionMessage(e));
}

void TransferSplitter::reportBadBytes(qint64 lineNo, const QByteArray& bytes)
{
    if (++m_badLines == 1) m_firstBadLine = lineNo;
    if (m_badLines <= kMaxReportedLines)
        debugMessage_write(interlis2_internal::kModule, 0,
                           QStringLiteral("%1, line %2: bytes that are not UTF-8 (%3) were read as Windows-1252.")
                               .arg(m_fileName, QString::number(lineNo), hexBytes(bytes)));
}

// The lines read as Windows-1252 and the classes beyond the most parts.
void TransferSplitter::reportLosses()
{
    if (m_badLines > 0)
        showError(QStringLiteral("%1: %2 line(s) hold bytes that are not UTF-8 (the first on line %3); "
                                 "those bytes were read as Windows-1252.")
                      .arg(m_fileName, QString::number(m_badLines), QString::number(m_firstBadLine)));
    if (!m_droppedClasses.isEmpty())
        showError(QStringLiteral("%1: more than %2 object classes; %3 objects of %4 further classes were not read "
                                 "(the first: %5).")
                      .arg(m_fileName, QString::number(kMaxParts), QString::number(m_droppedObjects),
                           QString::number(m_droppedClasses.size()), QString::fromUtf8(m_firstDropped)));
    // (All of a transfer's objects outside any basket were explained already.)
    if (m_objectsOutside > 0 && m_split.noObjects.isEmpty()) {
        const QString first = QStringLiteral("\"%1\"").arg(excerpt(m_firstOutside));
        showError(
            m_objectsOutside == 1
                ? QStringLiteral("Interlis-Datei '%1': 1 Objekt steht ausserhalb eines Behälters und wurde nicht "
                                 "gelesen (Zeile %2: %3).")
                      .arg(m_fileName, QString::number(m_firstOutsideLine), first)
                : QStringLiteral("Interlis-Datei '%1': %2 Objekte stehen ausserhalb eines Behälters und wurden "
                                 "nicht gelesen (das erste in Zeile %3: %4).")
                      .arg(m_fileName, QString::number(m_objectsOutside), QString::number(m_firstOutsideLine), first));
    }
}

void TransferSplitter::explainNoObjects()
{
    QString why;
    if (m_root.state() == RootTagScanner::Failed) why = m_root.failure();
    else if (m_root.state() == RootTagScanner::Searching)
        why = m_root.sawText()
                  ? QStringLiteral("it ends before the start tag of its TRANSFER element (line %1)").arg(m_lastLine)
                  : QStringLiteral("the file is empty");
    else if (!m_inData && !m_emptyData)
        why = QStringLiteral("it ends in its header section (line %1), before <DATASECTION>").arg(m_lastLine);
    else if (m_objectStarts > 0 && m_objectsOutside == m_objectStarts)
        why = QStringLiteral("its %1 object(s) stand outside any basket").arg(m_objectStarts);
    else if (m_objectStarts == 0 && m_firstOtherLine > 0)
        why = QStringLiteral("its data section holds no object (line %1: \"%2\")")
                  .arg(m_firstOtherLine)
                  .arg(excerpt(m_firstOther));
    if (!why.isEmpty())
        m_split.noObjects = QStringLiteral("No object read from %1: %2.").arg(m_fileName, why);
    else if (m_objectStarts == 0)
        debugMessage_write(interlis2_internal::kModule, 1, m_fileName + QStringLiteral(": the transfer holds no objects."));
    // (Objects whose part file could not be made were reported when that happened.)
}

}  // namespace

TInterlis2Split datasourceInterlis2_split(const QString& fileName, const QString& folder, const QString& tableFilter,
                                          bool splitLarge)
{
    return TransferSplitter(fileName, folder, tableFilter, splitLarge).run();
}
