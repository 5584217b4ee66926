/*
 * Maps the parser choice to a parser; only MSXML_SAX2 is built, and the caller owns the result.
 */
#include "xml/xmlparserfactory.h"

#include "xml/msxmlparser.h"

std::unique_ptr<IXmlParser> TXmlParserFactory::CreateParser(TEnumXmlParserImpl enumImpl, TDefReaderXml* defReader,
                                                            bool readComment, bool parseAttributes)
{
    if (enumImpl == MSXML_SAX2) return std::make_unique<TMsXmlParser>(defReader, readComment, parseAttributes);
    return nullptr;
}
