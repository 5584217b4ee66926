#pragma once
// The XML parser interface of the definition reader: it reads a document and reports its elements,
// text and comments to the reader that owns it.

#include <QString>
#include <stdexcept>

// Raised when a document is not well-formed; the message names the line and column.
class EXmlParseError : public std::runtime_error {
public:
    explicit EXmlParseError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class IXmlParser {
public:
    virtual ~IXmlParser() = default;
    // Parses a decoded document; an encoding in its declaration is ignored. Raises EXmlParseError
    // when the text is not well-formed.
    virtual void Parse(const QString& sXml) = 0;
    // Parses a file read block by block in the given encoding ("UTF-8", "UTF-16", "windows-1252"),
    // which overrides the declaration; an empty encoding leaves the choice to the document.
    virtual void ParseFile(const QString& fileName, const QString& encoding) = 0;
};
