#pragma once
// An event-driven (SAX) XML reader. The document is read front to back and reported to three
// handlers while it is read; nothing of it is kept here.
//
// - Element and attribute names arrive as written in the document, prefix included ("geom:coord");
//   namespace declarations are ordinary attributes. Attributes come in document order.
// - Character data is gathered between two markup events (start tag, end tag, comment) and reported
//   as one piece, so that entity references and line ends never split a text.
// - Comments reach the lexical handler, and only while one is set.
// - Positions are 1-based lines and columns.
// - The reader loads nothing from outside the document: a reference to an external entity is an
//   error, parameter entities are not expanded, entity expansion is bounded, and elements nested
//   deeper than maxDepth() end the parse with an error.
// - A handler may throw: the parse stops at once and the exception leaves parse*() unchanged.

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <stdexcept>
#include <string_view>

struct SaxAttribute {
    QString qName;
    QString value;
};
using SaxAttributes = QList<SaxAttribute>;

// The position of the event being reported. Valid only during the parse that handed it over.
class SaxLocator {
public:
    virtual ~SaxLocator() = default;
    virtual int lineNumber() const = 0;
    virtual int columnNumber() const = 0;
};

class SaxContentHandler {
public:
    virtual ~SaxContentHandler() = default;
    // Called once at the start of each parse, before any other event.
    virtual void setDocumentLocator(const SaxLocator* locator) { (void)locator; }
    virtual void startDocument() {}
    virtual void endDocument() {}
    virtual void startElement(const QString& qName, const SaxAttributes& attributes) = 0;
    virtual void endElement(const QString& qName) = 0;
    // All character data (CDATA sections included) between two markup events, in one piece.
    virtual void characters(const QString& text) = 0;
};

// The content events as UTF-8 text, whatever the encoding of the document, for readers that keep the
// document in storage of their own: nothing is converted or allocated per event. Names, attributes
// and text are valid only during the call. Text is gathered as for SaxContentHandler.
class SaxUtf8Handler {
public:
    virtual ~SaxUtf8Handler() = default;
    // Called once at the start of each parse, before any other event.
    virtual void setDocumentLocator(const SaxLocator* locator) { (void)locator; }
    // attributes: name and value pairs in document order, ended by a null name.
    virtual void startElement(std::string_view qName, const char* const* attributes) = 0;
    virtual void endElement(std::string_view qName) = 0;
    virtual void characters(std::string_view text) = 0;
};

class SaxErrorHandler {
public:
    virtual ~SaxErrorHandler() = default;
    // The document is not well-formed (or breaks one of the reader's limits); the parse ends after it.
    virtual void fatalError(const SaxLocator& locator, const QString& message, int code) = 0;
};

class SaxLexicalHandler {
public:
    virtual ~SaxLexicalHandler() = default;
    virtual void comment(const QString& text) = 0;
};

// Raised by the parse functions when the document is not well-formed, breaks a limit, or the file
// cannot be read. line and column are 0 when the error has no position in the document.
class SaxError : public std::runtime_error {
public:
    SaxError(const QString& message, int code, int line, int column);
    const QString& message() const { return m_message; }
    int code() const { return m_code; }
    int line() const { return m_line; }
    int column() const { return m_column; }

    // Error codes of the reader's own, beside the parser's codes (which are all positive and small).
    static constexpr int NestingTooDeep = 1001;
    static constexpr int FileNotReadable = 1002;

private:
    QString m_message;
    int m_code;
    int m_line;
    int m_column;
};

class SaxReader {
public:
    static constexpr int defaultMaxDepth = 1000;

    SaxReader() = default;
    SaxReader(const SaxReader&) = delete;
    SaxReader& operator=(const SaxReader&) = delete;

    void setContentHandler(SaxContentHandler* handler) { m_content = handler; }
    void setErrorHandler(SaxErrorHandler* handler) { m_error = handler; }
    // Comments are read only while a lexical handler is set.
    void setLexicalHandler(SaxLexicalHandler* handler) { m_lexical = handler; }
    // While set, content events go to this handler instead of the content handler.
    void setUtf8Handler(SaxUtf8Handler* handler) { m_utf8 = handler; }
    SaxUtf8Handler* utf8Handler() const { return m_utf8; }
    SaxContentHandler* contentHandler() const { return m_content; }
    SaxErrorHandler* errorHandler() const { return m_error; }
    SaxLexicalHandler* lexicalHandler() const { return m_lexical; }

    // The deepest element nesting accepted (the root element is level 1); at least 1.
    void setMaxDepth(int depth) { m_maxDepth = depth < 1 ? 1 : depth; }
    int maxDepth() const { return m_maxDepth; }

    // Parses text that is already decoded; an encoding named in its XML declaration is ignored.
    void parse(QStringView text);
    // Parses encoded bytes. encoding names the encoding ("UTF-8", "UTF-16", "ISO-8859-1",
    // "US-ASCII", "windows-1252") and overrides the document's own declaration; when empty, the
    // byte-order mark or the declaration decides, UTF-8 by default.
    void parseBytes(QByteArrayView bytes, const QString& encoding = QString());
    // Parses a file, read block by block, with the encoding rule of parseBytes.
    void parseFile(const QString& fileName, const QString& encoding = QString());

private:
    SaxContentHandler* m_content = nullptr;
    SaxErrorHandler* m_error = nullptr;
    SaxLexicalHandler* m_lexical = nullptr;
    SaxUtf8Handler* m_utf8 = nullptr;
    int m_maxDepth = defaultMaxDepth;
};
