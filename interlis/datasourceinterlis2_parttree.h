#pragma once
// The tree of one part file of the INTERLIS 2 reader, kept compact: its nodes, attributes and texts
// lie in a few arrays that grow as the part is parsed, element names are stored once per part, and a
// text is a range of one character buffer. A part of half a million lines thus costs a few large
// allocations instead of several per node, and is freed at once.
//
// The tree is what the XML definition reader builds from the same document below a root named
// "Interlis2" (see TDefReaderXml): the document element becomes the root's child; an element's text
// is the character data between its start tag and its first child or end tag, taken line by line,
// each line trimmed and the non-empty ones joined with CR LF; text after a child element is dropped;
// comments are not kept.

#include <QString>
#include <QStringView>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/deftree.h"
#include "platform/saxreader.h"

namespace interlis2_internal {

// What the reader needs to know of an element name (A-Z folded).
enum PartNameKind : unsigned {
    kindCoord = 1u << 0,
    kindArc = 1u << 1,
    kindP = 1u << 2,
    kindPolyline = 1u << 3,
    kindSurface = 1u << 4,  // SURFACE or AREA
    kindC1 = 1u << 5,
    kindC2 = 1u << 6,
    kindC3 = 1u << 7,
    kindA1 = 1u << 8,
    kindA2 = 1u << 9,
    kindTransfer = 1u << 10,
    kindDataSection = 1u << 11,
};

struct PartName {
    QString name;    // as written
    QString folded;  // A to Z lower-cased
    unsigned kind = 0;
};

struct PartNode {
    int name = -1;
    int parent = -1;
    int firstChild = -1;
    int lastChild = -1;
    int next = -1;  // the next sibling
    int attrBegin = 0;
    int attrCount = 0;
    int textLength = 0;
    qsizetype textBegin = 0;
    int line = 0;
};

struct PartAttribute {
    int name = -1;
    int valueLength = 0;
    qsizetype valueBegin = 0;
};

class PartTree {
public:
    PartTree();
    // Empties the tree to the root, keeping the memory of its arrays.
    void clear();

    // Node 0 is the root "Interlis2".
    std::vector<PartNode> nodes;
    std::vector<PartAttribute> attributes;
    std::vector<PartName> names;
    // Texts and attribute values.
    QString chars;

    const PartNode& node(int n) const { return nodes[size_t(n)]; }
    const PartName& nameOf(int n) const { return names[size_t(nodes[size_t(n)].name)]; }
    QStringView text(int n) const
    {
        const PartNode& x = nodes[size_t(n)];
        return QStringView(chars).mid(x.textBegin, x.textLength);
    }
    QStringView value(const PartAttribute& a) const { return QStringView(chars).mid(a.valueBegin, a.valueLength); }
    const PartAttribute& attribute(int n, int i) const { return attributes[size_t(nodes[size_t(n)].attrBegin + i)]; }
    // The value of the first attribute of node n named name (A-Z folded); empty when none.
    QStringView attributeValue(int n, QStringView name) const;
    // The first child of node n whose name has all bits of kind; -1 when none.
    int firstChildOfKind(int n, unsigned kind) const;

    int internName(std::string_view utf8);
    int internName(const QString& name);

    // Appends a child below parent and returns it.
    int addNode(int parent, int name, int line);
    // Removes node n, the last child of its parent, with everything after it in the arrays (its
    // descendants, when n is still open).
    void removeLastNode(int n);
    // Copies node n of src and its descendants below parent.
    int copySubtree(const PartTree& src, int n, int parent);

    // The tree as a definition tree (root "Interlis2").
    std::unique_ptr<TDefTreeNode> toDefTree() const;

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    struct Eq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    };
    std::unordered_map<std::string, int, Hash, Eq> m_nameIds;
};

// Builds a PartTree from the events of a SaxReader, below the tree's root.
class PartTreeBuilder final : public SaxUtf8Handler {
public:
    explicit PartTreeBuilder(PartTree& tree) : m_tree(tree) {}

    void setDocumentLocator(const SaxLocator* locator) override { m_locator = locator; }
    void startElement(std::string_view qName, const char* const* attributes) override;
    void endElement(std::string_view qName) override;
    void characters(std::string_view text) override;

    // The elements open now, outermost first (after a failed parse: those open at the error).
    const std::vector<int>& openElements() const { return m_open; }

private:
    void appendUtf8(std::string_view text);

    PartTree& m_tree;
    const SaxLocator* m_locator = nullptr;
    std::vector<int> m_open;
    // The element whose text is being read (between its start tag and its first child or end tag).
    int m_textNode = -1;
};

} // namespace interlis2_internal
