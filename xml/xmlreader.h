#pragma once
// A small XML reader that works on prepared text lines instead of an XML parser, for readers of
// vector file formats that need no validation. Two facilities share the line preparation:
//  - the tree reader (xmlReader_readXmlTree) builds a tree of TXmlTreeNode;
//  - the sequential cursor (xmlReader_loadLines, xmlReader_getFirstChild, xmlReader_getNextSibling,
//    xmlReader_readElement) walks the lines of one loaded file.
//
// Line preparation: the file is decoded (a byte-order mark; else UTF-8 when the declaration names
// UTF-8 or no encoding and the bytes are valid UTF-8; else Windows-1252), anything before an XML
// declaration on the first line is cut off, comments are removed, lines are trimmed, a line that ends
// neither with ">" nor with a double quote is joined with the following ones, and every line is cut
// before each "<". So, as a rule, every prepared line starts with one tag and holds the text after it.
//
// The readers do not check well-formedness: a mismatched closing tag simply ends the current level.
// They never raise.
//
// Typical use:
//     std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(fileName);
//     xmlReader_loadLines(fileName);
//     for (int c = xmlReader_getFirstChild(p); c >= 0; c = xmlReader_getNextSibling(c)) { ... }

#include <QString>
#include <memory>
#include <vector>

#include "foundation/stringlist.h"

class TXmlTreeNode {
public:
    TXmlTreeNode() = default;
    // Frees the subtree without recursion (deeply nested input cannot exhaust the stack).
    ~TXmlTreeNode();
    TXmlTreeNode(const TXmlTreeNode&) = delete;
    TXmlTreeNode& operator=(const TXmlTreeNode&) = delete;

    QString name;             // tag name as written ("?xml" and "!DOCTYPE" keep their first character)
    QString text;             // text of an element with neither children nor attributes
    TStringList attributes;   // name=value per attribute, values decoded
    TXmlTreeNode* parent = nullptr;  // nullptr for the root
    std::vector<std::unique_ptr<TXmlTreeNode>> items;  // children in document order
    int CountChildren = 0;    // number of children
    int xmlLine = 0;          // index (from 0) of the prepared line holding the start tag

    // The attribute's value, or defaultValue when it is absent or empty.
    QString ReadStrAttribute(const QString& attrName, const QString& defaultValue) const;
    // False for "false", true for "true" (letter case ignored), else defaultValue.
    bool readBoolAttribute(const QString& attrName, bool defaultValue) const;
    // The value as a decimal integer when it is not empty and converts, else defaultValue.
    int readIntAttribute(const QString& attrName, int defaultValue) const;
};

// The prepared lines of a file (empty for an unreadable file).
TStringList xmlReader_prepareLines(const QString& fileName);
// Decodes the predefined entities (&lt; &gt; &amp; &quot; &apos;, any letter case), "&st;" as "<",
// and decimal and hexadecimal character references; anything else stays as written.
QString xmlReader_decodeText(QStringView text);

// Reads a whole file into a tree: nullptr for an empty or unreadable file; otherwise a nameless root
// without attributes whose children are the top-level items (the declaration, the document element).
// The progress maximum is the number of lines while reading; the position returns to 0.
std::unique_ptr<TXmlTreeNode> xmlReader_readXmlTree(const QString& fileName);

// ---- sequential cursor (one file at a time) --------------------------------------------------------

// Replaces the loaded lines by the prepared lines of the file (empty when it cannot be read).
void xmlReader_loadLines(const QString& fileName);
void xmlReader_freeLines();
// The loaded lines; nullptr before the first load and after xmlReader_freeLines.
const TStringList* xmlReader_lineList();
int xmlReader_getLineCount();
// Index -1 stands for the document: both give 0 when lines exist. -1 means none.
int xmlReader_getFirstChild(int index);
int xmlReader_getNextSibling(int index);
// Name and text of the element at line index and its attributes (name=value, values decoded). The
// text is the rest of the line after "<name>" for an element without attributes. Outside the lines,
// or for a line without a name, everything is left empty.
void xmlReader_readElement(int index, QString& name, QString& text, TStringList& attributes);
