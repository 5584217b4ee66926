/*
 * Adapts the platform SAX reader to the definition reader. The constructor registers this object
 * as content handler, error handler and, when comments are wanted, lexical handler. Each callback
 * then forwards elements, text and comments to the TDefReaderXml, with line and column taken from
 * the locator the reader supplied. Parse and ParseFile both go through run, which clears the
 * previous message, drops the locator when the parse ends, and turns a SaxError into
 * EXmlParseError.
 */
#include "xml/msxmlparser.h"

#include "xml/defreaderxml.h"

TMsXmlParser::TMsXmlParser(TDefReaderXml* defReader, bool readComments, bool parseAttributes)
    : FExitGuard(debugGuard_createExitGuard(QStringLiteral("TMsXmlParser"))), FDefReaderXml(defReader), FXMLReader(std::make_unique<SaxReader>()), FParseAttributes(parseAttributes)
{
    FXMLReader->setContentHandler(this);
    FXMLReader->setErrorHandler(this);
    if (readComments) FXMLReader->setLexicalHandler(this);
}

TMsXmlParser::~TMsXmlParser()
{
    FXMLReader.reset();
    FLocator = nullptr;
}

template <typename Run>
void TMsXmlParser::run(Run&& parse)
{
    FErrorMessage.clear();
    // The guard resets FLocator on every way out of run, normal or thrown, so FLocator points at a
    // locator only while a parse runs.
    struct ClearLocator {
        const SaxLocator*& locator;
        ~ClearLocator() { locator = nullptr; }
    } clearLocator{FLocator};
    try {
        parse();
    } catch (const SaxError& e) {
        // fatalError has already stored a message with line and column; the SaxError's own text is
        // used only when no fatal error was reported.
        throw EXmlParseError(FErrorMessage.isEmpty() ? e.message() : FErrorMessage);
    }
}

void TMsXmlParser::Parse(const QString& sXml)
{
    run([&] { FXMLReader->parse(sXml); });
}

void TMsXmlParser::ParseFile(const QString& fileName, const QString& encoding)
{
    run([&] { FXMLReader->parseFile(fileName, encoding); });
}

void TMsXmlParser::startElement(const QString& qName, const SaxAttributes& attributes)
{
    QStringList lines;
    lines.reserve(attributes.size());
    for (const SaxAttribute& a : attributes)
        lines.append(a.qName + u'=' + (FParseAttributes ? FDefReaderXml->XmlDecode(a.value) : a.value));
    // Without a locator the position is reported as 0, 0.
    const int line = FLocator ? FLocator->lineNumber() : 0;
    const int column = FLocator ? FLocator->columnNumber() : 0;
    FDefReaderXml->OnStartElement(qName, TStringList(lines), line, column);
}

void TMsXmlParser::endElement(const QString&) { FDefReaderXml->OnEndElement(); }

// The reader hands over all text between two markup events at once; the definition reader takes it
// line by line, each piece ending after its line feed.
void TMsXmlParser::characters(const QString& text)
{
    int line = FLocator ? FLocator->lineNumber() : 0;
    int column = FLocator ? FLocator->columnNumber() : 0;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype lf = text.indexOf(u'\n', start);
        const qsizetype end = lf < 0 ? n : lf + 1;
        FDefReaderXml->OnCharacterData(QStringView(text).mid(start, end - start), column, line);
        start = end;
        ++line;
        column = 1;
    }
}

void TMsXmlParser::comment(const QString& text) { FDefReaderXml->Comment(text); }

void TMsXmlParser::fatalError(const SaxLocator& locator, const QString& message, int)
{
    FErrorMessage = QStringLiteral("Invalid XML file, line %1, column %2.\r\n%3")
                        .arg(QString::number(locator.lineNumber()), QString::number(locator.columnNumber()),
                             message);
}
