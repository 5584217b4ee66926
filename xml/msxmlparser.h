#pragma once
// The SAX2 parser of the definition reader: a handler of the platform's SAX reader that forwards the
// reader's events to a TDefReaderXml.

#include <memory>

#include "foundation/debugguard.h"
#include "xml/xmlparser.h"
#include "platform/saxreader.h"

class TDefReaderXml;

class TMsXmlParser final : public IXmlParser,
                           private SaxLexicalHandler,
                           private SaxErrorHandler,
                           private SaxContentHandler {
public:
    // readComments: comments are read (and reach TDefReaderXml::Comment) only when set.
    // parseAttributes: attribute values go through TDefReaderXml::XmlDecode.
    TMsXmlParser(TDefReaderXml* defReader, bool readComments, bool parseAttributes);
    ~TMsXmlParser() override;

    void Parse(const QString& sXml) override;
    void ParseFile(const QString& fileName, const QString& encoding) override;

    // The last error the SAX reader reported, formatted for the user.
    const QString& ErrorMessage() const { return FErrorMessage; }

private:
    // Runs one parse; a reader error becomes EXmlParseError with the formatted message.
    template <typename Run>
    void run(Run&& parse);

    // content handler
    void setDocumentLocator(const SaxLocator* locator) override { FLocator = locator; }
    void startElement(const QString& qName, const SaxAttributes& attributes) override;
    void endElement(const QString& qName) override;
    void characters(const QString& text) override;
    // lexical handler
    void comment(const QString& text) override;
    // error handler
    void fatalError(const SaxLocator& locator, const QString& message, int code) override;

    // Entry and exit trace of the parser's life (when switched on); released last.
    IDebugExitGuard FExitGuard;
    TDefReaderXml* FDefReaderXml;
    const SaxLocator* FLocator = nullptr;
    std::unique_ptr<SaxReader> FXMLReader;
    QString FErrorMessage;
    bool FParseAttributes;
};
