// The SAX reader on expat. One expat parser per parse call; the handlers of the reader are called
// from expat's callbacks, which catch every exception and stop the parser, so that nothing is
// thrown through expat's C frames.

#include "platform/saxreader.h"

#include "platform/textfold.h"
#include "platform/wholefile.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>

// The system's expat is built with DTD support; the declarations of the entity-amplification limits
// are only visible with this switch.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

SaxError::SaxError(const QString& message, int code, int line, int column)
    : std::runtime_error(message.toStdString()), m_message(message), m_code(code), m_line(line),
      m_column(column)
{
}

namespace {

constexpr int kBlockBytes = 64 * 1024;
constexpr qsizetype kTextChunkUnits = 32 * 1024;
constexpr size_t kMaxCachedNames = 4096;

// Windows-1252, 0x80 to 0x9F; the five unassigned bytes keep their C1 code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// expat knows UTF-8, UTF-16, ISO-8859-1 and US-ASCII itself; Windows-1252 is added here.
int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    if (!name || !(platform_sameAZ(name, "windows-1252") || platform_sameAZ(name, "cp1252")
                   || platform_sameAZ(name, "x-cp1252")))
        return XML_STATUS_ERROR;
    for (int i = 0; i < 256; ++i)
        info->map[i] = (i >= 0x80 && i < 0xA0) ? int(kCp1252High[i - 0x80]) : i;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// References to external entities are refused: the document is read from nothing but its own text.
int XMLCALL refuseExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*)
{
    return XML_STATUS_ERROR;
}

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
struct NameEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

int clampToInt(XML_Size v) { return v > XML_Size(0x7FFFFFFF) ? 0x7FFFFFFF : int(v); }

// The state of one parse.
class Session final : public SaxLocator {
public:
    Session(const SaxReader& reader, const char* encoding)
        : m_content(reader.utf8Handler() ? nullptr : reader.contentHandler()), m_utf8(reader.utf8Handler()),
          m_error(reader.errorHandler()),
          m_lexical(reader.lexicalHandler()), m_maxDepth(reader.maxDepth())
    {
        m_parser = XML_ParserCreate(encoding);
        if (!m_parser) throw std::bad_alloc();
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, onStart, onEnd);
        XML_SetCharacterDataHandler(m_parser, onCharacters);
        if (m_lexical) XML_SetCommentHandler(m_parser, onComment);
        XML_SetUnknownEncodingHandler(m_parser, unknownEncoding, nullptr);
        XML_SetExternalEntityRefHandler(m_parser, refuseExternalEntity);
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
        // Bounded entity expansion: at most 100 times the input once 8 MiB have been produced.
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(m_parser, 100.0f);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(m_parser, 8ull * 1024 * 1024);
    }
    ~Session() override { XML_ParserFree(m_parser); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int lineNumber() const override
    {
        return m_fixed ? m_fixedLine : clampToInt(XML_GetCurrentLineNumber(m_parser));
    }
    int columnNumber() const override
    {
        return m_fixed ? m_fixedColumn : clampToInt(XML_GetCurrentColumnNumber(m_parser)) + 1;
    }

    XML_Parser parser() const { return m_parser; }

    void begin()
    {
        if (m_utf8) m_utf8->setDocumentLocator(this);
        if (!m_content) return;
        m_content->setDocumentLocator(this);
        m_content->startDocument();
    }

    // Feeds one block; isFinal with the last one. Throws on any error.
    void feed(const char* data, int len, bool isFinal)
    {
        if (XML_Parse(m_parser, data, len, isFinal ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) fail();
        if (isFinal) end();
    }
    // Parses the len bytes that were written into the parser's own buffer.
    void feedBuffer(int len, bool isFinal)
    {
        if (XML_ParseBuffer(m_parser, len, isFinal ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) fail();
        if (isFinal) end();
    }

private:
    void end()
    {
        flushText();
        if (m_pending) std::rethrow_exception(m_pending);
        if (m_content) m_content->endDocument();
    }

    [[noreturn]] void fail()
    {
        if (m_pending) std::rethrow_exception(m_pending);
        if (!m_ownError) {
            const XML_Error code = XML_GetErrorCode(m_parser);
            m_errorCode = int(code);
            const XML_LChar* text = XML_ErrorString(code);
            m_errorMessage = QString::fromUtf8(text ? text : "unknown error");
            m_errorLine = clampToInt(XML_GetCurrentLineNumber(m_parser));
            m_errorColumn = clampToInt(XML_GetCurrentColumnNumber(m_parser)) + 1;
        }
        m_fixed = true;
        m_fixedLine = m_errorLine;
        m_fixedColumn = m_errorColumn;
        if (m_error) m_error->fatalError(*this, m_errorMessage, m_errorCode);
        throw SaxError(m_errorMessage, m_errorCode, m_errorLine, m_errorColumn);
    }

    // Ends the parse with an error of the reader's own, at the current position.
    void stopWithError(const QString& message, int code)
    {
        m_ownError = true;
        m_errorMessage = message;
        m_errorCode = code;
        m_errorLine = lineNumber();
        m_errorColumn = columnNumber();
        m_stopped = true;
        XML_StopParser(m_parser, XML_FALSE);
    }

    void abort(std::exception_ptr e)
    {
        if (!m_pending) m_pending = e;
        m_stopped = true;
        XML_StopParser(m_parser, XML_FALSE);
    }

    void flushText()
    {
        if (m_text.empty()) return;
        if (m_utf8) {
            m_fixed = true;
            m_fixedLine = m_textLine;
            m_fixedColumn = m_textColumn;
            struct Unfix {
                bool& f;
                std::string& text;
                ~Unfix()
                {
                    f = false;
                    text.resize(0);
                }
            } unfix{m_fixed, m_text};
            m_utf8->characters(std::string_view(m_text));
            return;
        }
        if (!m_content) {
            m_text.clear();
            return;
        }
        // Decoded into a buffer that keeps its storage from one text to the next, unless a handler
        // kept a copy of the last text.
        if (!m_decoded.isDetached()) m_decoded = QString();
        m_decoded.resize(qsizetype(m_text.size()));
        QChar* end = m_decoder.appendToBuffer(m_decoded.data(), QByteArrayView(m_text.data(), qsizetype(m_text.size())));
        m_decoded.truncate(end - m_decoded.constData());
        m_text.resize(0);
        const QString& text = m_decoded;
        m_fixed = true;
        m_fixedLine = m_textLine;
        m_fixedColumn = m_textColumn;
        struct Unfix {
            bool& f;
            ~Unfix() { f = false; }
        } unfix{m_fixed};
        m_content->characters(text);
    }

    const QString& name(const char* s)
    {
        const std::string_view key(s);
        auto it = m_names.find(key);
        if (it != m_names.end()) return it->second;
        if (m_names.size() >= kMaxCachedNames) {
            m_scratchName = QString::fromUtf8(s, qsizetype(key.size()));
            return m_scratchName;
        }
        return m_names.emplace(std::string(key), QString::fromUtf8(s, qsizetype(key.size())))
            .first->second;
    }

    static void XMLCALL onStart(void* userData, const XML_Char* qName, const XML_Char** atts)
    {
        auto* s = static_cast<Session*>(userData);
        if (s->m_stopped) return;
        try {
            s->flushText();
            if (++s->m_depth > s->m_maxDepth) {
                s->stopWithError(QStringLiteral("elements nested deeper than %1 levels").arg(s->m_maxDepth),
                                 SaxError::NestingTooDeep);
                return;
            }
            if (s->m_utf8) {
                s->m_utf8->startElement(std::string_view(qName), atts);
                return;
            }
            if (!s->m_content) return;
            s->m_atts.clear();
            for (const XML_Char** a = atts; a && a[0]; a += 2)
                s->m_atts.append(SaxAttribute{s->name(a[0]), QString::fromUtf8(a[1])});
            const QString element = s->name(qName);
            s->m_content->startElement(element, s->m_atts);
        } catch (...) {
            s->abort(std::current_exception());
        }
    }

    static void XMLCALL onEnd(void* userData, const XML_Char* qName)
    {
        auto* s = static_cast<Session*>(userData);
        if (s->m_stopped) return;
        try {
            s->flushText();
            --s->m_depth;
            if (s->m_utf8) s->m_utf8->endElement(std::string_view(qName));
            else if (s->m_content) s->m_content->endElement(s->name(qName));
        } catch (...) {
            s->abort(std::current_exception());
        }
    }

    static void XMLCALL onCharacters(void* userData, const XML_Char* text, int len)
    {
        auto* s = static_cast<Session*>(userData);
        if (s->m_stopped || len <= 0) return;
        try {
            if (s->m_text.empty()) {
                s->m_textLine = clampToInt(XML_GetCurrentLineNumber(s->m_parser));
                s->m_textColumn = clampToInt(XML_GetCurrentColumnNumber(s->m_parser)) + 1;
            }
            s->m_text.append(text, size_t(len));
        } catch (...) {
            s->abort(std::current_exception());
        }
    }

    static void XMLCALL onComment(void* userData, const XML_Char* text)
    {
        auto* s = static_cast<Session*>(userData);
        if (s->m_stopped) return;
        try {
            s->flushText();
            if (s->m_lexical) s->m_lexical->comment(QString::fromUtf8(text));
        } catch (...) {
            s->abort(std::current_exception());
        }
    }

    XML_Parser m_parser = nullptr;
    SaxContentHandler* m_content;
    SaxUtf8Handler* m_utf8;
    SaxErrorHandler* m_error;
    SaxLexicalHandler* m_lexical;
    int m_maxDepth;
    int m_depth = 0;

    bool m_stopped = false;
    std::exception_ptr m_pending;
    bool m_ownError = false;
    QString m_errorMessage;
    int m_errorCode = 0;
    int m_errorLine = 0;
    int m_errorColumn = 0;

    // Character data gathered since the last markup event, and where it began.
    std::string m_text;
    QString m_decoded;
    // expat has taken a byte-order mark off the document already; a U+FEFF that reaches the text is
    // a character of the document and stays, also at the start of the first text.
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom};
    int m_textLine = 0;
    int m_textColumn = 0;
    // While set, the locator reports the fixed position instead of the parser's.
    bool m_fixed = false;
    int m_fixedLine = 0;
    int m_fixedColumn = 0;

    SaxAttributes m_atts;
    std::unordered_map<std::string, QString, NameHash, NameEq> m_names;
    QString m_scratchName;
};

} // namespace

void SaxReader::parse(QStringView text)
{
    Session session(*this, "UTF-8");
    session.begin();
    qsizetype pos = 0;
    const qsizetype n = text.size();
    do {
        qsizetype len = std::min(kTextChunkUnits, n - pos);
        // Never cut a surrogate pair in two.
        if (pos + len < n && len > 1 && text[pos + len - 1].isHighSurrogate()) --len;
        const QByteArray utf8 = text.mid(pos, len).toUtf8();
        pos += len;
        session.feed(utf8.constData(), int(utf8.size()), pos >= n);
    } while (pos < n);
}

void SaxReader::parseBytes(QByteArrayView bytes, const QString& encoding)
{
    const QByteArray enc = encoding.toLatin1();
    Session session(*this, enc.isEmpty() ? nullptr : enc.constData());
    session.begin();
    qsizetype pos = 0;
    const qsizetype n = bytes.size();
    do {
        const qsizetype len = std::min<qsizetype>(kBlockBytes, n - pos);
        session.feed(bytes.data() + pos, int(len), pos + len >= n);
        pos += len;
    } while (pos < n);
}

void SaxReader::parseFile(const QString& fileName, const QString& encoding)
{
    PlatformFileStream file(fileName);
    if (!file.open())
        throw SaxError(QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, qt_error_string(file.error())),
                       SaxError::FileNotReadable, 0, 0);
    const QByteArray enc = encoding.toLatin1();
    Session session(*this, enc.isEmpty() ? nullptr : enc.constData());
    session.begin();
    for (;;) {
        void* buffer = XML_GetBuffer(session.parser(), kBlockBytes);
        if (!buffer) throw std::bad_alloc();
        const qint64 got = file.read(static_cast<char*>(buffer), kBlockBytes);
        // The bytes before a read error are not parsed: the error is no end of the document.
        if (file.failed()) throw SaxError(file.failureText(), SaxError::FileNotReadable, 0, 0);
        session.feedBuffer(int(got), got == 0);
        if (got == 0) break;
    }
}
