#pragma once
// The XML definition reader: turns XML documents into a definition tree, applies overlay nodes
// (replaceexisting, appendexisting, deleteexisting), tells XML files apart and peeks at a file's
// root element.

#include <memory>

#include "xml/deftree.h"
#include "xml/xmlparser.h"

class TDefReaderXml : public TDefReader {
public:
    // readComment: comments are kept in the tree. parseAttributes: attribute values go through
    // XmlDecode.
    TDefReaderXml(bool readComment, bool parseAttributes);
    ~TDefReaderXml() override;

    // Joins the lines with CR LF and calls ParseText.
    void ParseDocument(const TStringList& Lines, TDefTreeNode*& RootNode) override;
    // Parses the text into the tree below RootNode (see the .cpp for how a given root is used).
    // Raises EXmlParseError when the text is not well-formed; a root made by a failed parse is
    // freed and RootNode stays as it was.
    void ParseText(const QString& Lines, TDefTreeNode*& RootNode) override;
    void ReplaceExistingNodes(TDefTreeNode* RootNode) override;
    // True when the file starts with "<?xml " (any case), also behind a UTF-8 byte-order mark.
    bool IsValidFile(const QString& Filename) override;
    void DeleteExistingNodes(TDefTreeNode* RootNode) override;
    // The name of the root element as found by a line-wise peek at the file's first 59 lines; empty
    // when not found. Never raises.
    virtual void ReadRootElementName(const QString& Filename, QString& name);

    // Events of the parser.
    void OnStartElement(const QString& Name, const TStringList& Atts, int lineNumber, int columnNumber);
    void OnEndElement();
    void OnCharacterData(QStringView S, int column, int line);
    // The parser has already resolved entity and character references: the text is returned as is.
    QString XmlDecode(const QString& Text) const { return Text; }
    void Comment(const QString& text);

protected:
    // Streams the file through the parser. The encoding: a byte-order mark; else UTF-8 when the
    // declaration names UTF-8 or no encoding and the bytes are valid UTF-8; else Windows-1252.
    void ParseFileContent(const QString& Filename, TDefTreeNode*& RootNode) override;

private:
    template <typename Run>
    void parseWith(TDefTreeNode*& RootNode, Run&& parse);

    TDefTreeNode* FRootNode = nullptr;
    TDefTreeNode* FActiveParentNode = nullptr;
    bool FFirstElement = false;
    bool FInsideElement = false;
    std::unique_ptr<IXmlParser> FXmlParser;
    bool FReadComment = false;
};
