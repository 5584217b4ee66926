#pragma once
// Creates the XML parser implementation of the definition reader.

#include <memory>

#include "xml/xmlparser.h"

class TDefReaderXml;

enum TEnumXmlParserImpl { MSXML_SAX2 };

class TXmlParserFactory {
public:
    // The SAX2 parser for MSXML_SAX2; nullptr for any other value.
    static std::unique_ptr<IXmlParser> CreateParser(TEnumXmlParserImpl enumImpl, TDefReaderXml* defReader,
                                                    bool readComment, bool parseAttributes);
};
