/*
 * Builds and edits a compact element tree of one transfer part. Nodes, attributes and all text
 * live in flat arrays (nodes, attributes, one shared chars string) and refer to each other by
 * index. Names are interned once and tagged with a kind bitmask. PartTreeBuilder takes
 * start-element, character and end-element events with UTF-8 names and values, appends them to the
 * tree and keeps a stack of open nodes. copySubtree carries nodes between trees, and toDefTree
 * turns the whole tree into TDefTreeNode objects. Node 0 is the root named Interlis2, and a
 * document element of that same spelling merges into it.
 */
#include "interlis/datasourceinterlis2_parttree.h"

#include "foundation/textfold.h"

#include <QStringDecoder>

#include <cstring>

namespace interlis2_internal {

namespace {

// Maps an A-Z folded name to its kind bits, 0 for any other name; "area" shares kindSurface, so
// "AREA" folded to "area" yields kindSurface.
unsigned kindOf(const QString& folded)
{
    static const struct {
        const char16_t* name;
        unsigned kind;
    } kinds[] = {
        {u"coord", kindCoord},       {u"arc", kindArc},         {u"p", kindP},   {u"polyline", kindPolyline},
        {u"surface", kindSurface},   {u"area", kindSurface},    {u"c1", kindC1}, {u"c2", kindC2},
        {u"c3", kindC3},             {u"a1", kindA1},           {u"a2", kindA2}, {u"transfer", kindTransfer},
        {u"datasection", kindDataSection},
    };
    for (const auto& k : kinds)
        if (folded == QStringView(k.name)) return k.kind;
    return 0;
}

// Control bytes and space count as blank; UTF-8 lead and continuation bytes (128 and up) never do,
// since the byte is taken unsigned.
bool isBlankByte(char c) { return static_cast<unsigned char>(c) <= 32; }

} // namespace

PartTree::PartTree()
{
    nodes.emplace_back();
    nodes[0].name = internName(std::string_view("Interlis2"));
}

// Keeps one node rather than none so that index 0 stays the root; with names emptied, the root's
// name is interned again as id 0, as in the constructor.
void PartTree::clear()
{
    nodes.resize(1);
    nodes[0] = PartNode();
    attributes.clear();
    names.clear();
    m_nameIds.clear();
    chars.resize(0);
    nodes[0].name = internName(std::string_view("Interlis2"));
}

// Linear search of the node's own attributes with an A-Z folded compare; the first match wins, and
// a null view means none.
QStringView PartTree::attributeValue(int n, QStringView name) const
{
    const PartNode& x = nodes[size_t(n)];
    for (int i = 0; i < x.attrCount; ++i) {
        const PartAttribute& a = attributes[size_t(x.attrBegin + i)];
        if (text_sameText(names[size_t(a.name)].name, name)) return value(a);
    }
    return QStringView();
}

// A child matches only when every bit of kind is set in its name's kind, so kind 0 matches the
// first child; -1 when none matches.
int PartTree::firstChildOfKind(int n, unsigned kind) const
{
    for (int c = nodes[size_t(n)].firstChild; c >= 0; c = nodes[size_t(c)].next)
        if ((names[size_t(nodes[size_t(c)].name)].kind & kind) == kind) return c;
    return -1;
}

// Ids are per exact UTF-8 spelling: "Coord" and "COORD" get two ids but the same folded form and
// kind. The map key is copied into a std::string because the view need not outlive the call.
int PartTree::internName(std::string_view utf8)
{
    const auto it = m_nameIds.find(utf8);
    if (it != m_nameIds.end()) return it->second;
    PartName n;
    n.name = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    n.folded = text_lowerAZ(n.name);
    n.kind = kindOf(n.folded);
    names.push_back(std::move(n));
    const int id = int(names.size()) - 1;
    m_nameIds.emplace(std::string(utf8), id);
    return id;
}

int PartTree::internName(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    return internName(std::string_view(utf8.constData(), size_t(utf8.size())));
}

// Links the node as the parent's last child in constant time through lastChild. attrBegin and
// textBegin point at the current ends, so a caller must push the node's attributes before adding
// another node.
int PartTree::addNode(int parent, int name, int line)
{
    const int n = int(nodes.size());
    PartNode x;
    x.name = name;
    x.parent = parent;
    x.line = line;
    x.attrBegin = int(attributes.size());
    x.textBegin = chars.size();
    nodes.push_back(x);
    PartNode& p = nodes[size_t(parent)];
    if (p.lastChild >= 0) nodes[size_t(p.lastChild)].next = n;
    else p.firstChild = n;
    p.lastChild = n;
    return n;
}

// Meant for the node added last: it unlinks n from its parent's list and drops its attributes,
// while its text stays in chars. The root (n 0) and indices out of range are ignored. With
// children 3, 5, 7, removing 7 leaves 5 as lastChild.
void PartTree::removeLastNode(int n)
{
    if (n <= 0 || size_t(n) >= nodes.size()) return;
    const int parent = nodes[size_t(n)].parent;
    PartNode& p = nodes[size_t(parent)];
    int prev = -1;
    for (int c = p.firstChild; c >= 0 && c != n; c = nodes[size_t(c)].next) prev = c;
    if (prev < 0) {
        p.firstChild = -1;
        p.lastChild = -1;
    } else {
        nodes[size_t(prev)].next = -1;
        p.lastChild = prev;
    }
    attributes.resize(size_t(nodes[size_t(n)].attrBegin));
    nodes.resize(size_t(n));
}

// Names are interned again in this tree and values copied into its own chars, so the copy does not
// refer to src; recursion goes as deep as the subtree. Returns the new node's index.
int PartTree::copySubtree(const PartTree& src, int n, int parent)
{
    const PartNode& s = src.nodes[size_t(n)];
    const int d = addNode(parent, internName(src.names[size_t(s.name)].name), s.line);
    for (int i = 0; i < s.attrCount; ++i) {
        const PartAttribute& sa = src.attributes[size_t(s.attrBegin + i)];
        PartAttribute a;
        a.name = internName(src.names[size_t(sa.name)].name);
        a.valueBegin = chars.size();
        chars += src.value(sa);
        a.valueLength = sa.valueLength;
        attributes.push_back(a);
    }
    nodes[size_t(d)].attrCount = s.attrCount;
    // Text follows the copied attribute values in chars, so textBegin is set only after they are
    // appended.
    nodes[size_t(d)].textBegin = chars.size();
    chars += src.text(n);
    nodes[size_t(d)].textLength = s.textLength;
    for (int c = s.firstChild; c >= 0; c = src.nodes[size_t(c)].next) copySubtree(src, c, d);
    return d;
}

// Walks with an explicit stack instead of recursion: each output child is created empty first and
// filled in when its entry is popped. Attributes become "name=value" strings, and a node with text
// becomes ntText.
std::unique_ptr<TDefTreeNode> PartTree::toDefTree() const
{
    auto root = std::make_unique<TDefTreeNode>(true);
    std::vector<std::pair<int, TDefTreeNode*>> stack{{0, root.get()}};
    while (!stack.empty()) {
        const auto [n, out] = stack.back();
        stack.pop_back();
        const PartNode& x = nodes[size_t(n)];
        out->setName(names[size_t(x.name)].name);
        out->setLineNumber(x.line);
        QStringList atts;
        atts.reserve(x.attrCount);
        for (int i = 0; i < x.attrCount; ++i) {
            const PartAttribute& a = attributes[size_t(x.attrBegin + i)];
            atts.append(names[size_t(a.name)].name + u'=' + value(a).toString());
        }
        out->setAttributes(TStringList(atts));
        if (x.textLength > 0) {
            out->setNodeType(ntText);
            out->setText(text(n).toString());
        }
        std::vector<int> children;
        for (int c = x.firstChild; c >= 0; c = nodes[size_t(c)].next) children.push_back(c);
        std::vector<TDefTreeNode*> made;
        for (size_t i = 0; i < children.size(); ++i) made.push_back(out->AddChild(new TDefTreeNode(true)));
        // Pushed in reverse so that they are popped, and filled, in document order.
        for (size_t i = children.size(); i-- > 0;) stack.emplace_back(children[i], made[i]);
    }
    return root;
}

// ---- building ----------------------------------------------------------------------------------------

void PartTreeBuilder::appendUtf8(std::string_view text)
{
    // Grows chars by the byte count as an upper bound, copies the ASCII prefix directly, decodes
    // the rest into the space reserved, then truncates to what was written. For "Zürich" (7 bytes)
    // chars grows by 7, gets "Z" directly and "ürich" from the decoder, and is cut back to 6 new
    // units.
    QString& chars = m_tree.chars;
    const qsizetype old = chars.size();
    // UTF-16 never takes more code units than UTF-8 takes bytes.
    chars.resize(old + qsizetype(text.size()));
    char16_t* out = reinterpret_cast<char16_t*>(chars.data()) + old;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    for (; i < n && p[i] < 0x80; ++i) out[i] = char16_t(p[i]);
    if (i == n) return;
    // Stateless keeps each call independent; ConvertInitialBom keeps a U+FEFF at the start of the
    // remainder as a character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QChar* end = decoder.appendToBuffer(reinterpret_cast<QChar*>(out + i),
                                        QByteArrayView(text.data() + i, qsizetype(n - i)));
    chars.truncate(end - chars.constData());
}

void PartTreeBuilder::startElement(std::string_view qName, const char* const* attributes)
{
    const int name = m_tree.internName(qName);
    const int line = m_locator ? m_locator->lineNumber() : 0;
    // The merge happens only before anything is open or attached, and only for the root's exact
    // spelling.
    if (m_open.empty() && m_tree.nodes[0].firstChild < 0 && name == m_tree.nodes[0].name) {
        // The document element is the root itself: its attributes join the root's.
        PartNode& root = m_tree.nodes[0];
        if (root.attrCount == 0) root.attrBegin = int(m_tree.attributes.size());
        for (const char* const* a = attributes; a && a[0]; a += 2) {
            // Appends only while the root's attributes still end the array, so that they stay one
            // contiguous run.
            if (root.attrBegin + root.attrCount != int(m_tree.attributes.size())) break;
            PartAttribute att;
            att.name = m_tree.internName(std::string_view(a[0]));
            att.valueBegin = m_tree.chars.size();
            appendUtf8(std::string_view(a[1]));
            att.valueLength = int(m_tree.chars.size() - att.valueBegin);
            m_tree.attributes.push_back(att);
            ++m_tree.nodes[0].attrCount;
        }
        // The root is pushed as open so that the matching endElement pops it.
        m_open.push_back(0);
        m_textNode = 0;
        return;
    }
    const int n = m_tree.addNode(m_open.empty() ? 0 : m_open.back(), name, line);
    int count = 0;
    for (const char* const* a = attributes; a && a[0]; a += 2) {
        PartAttribute att;
        att.name = m_tree.internName(std::string_view(a[0]));
        att.valueBegin = m_tree.chars.size();
        appendUtf8(std::string_view(a[1]));
        att.valueLength = int(m_tree.chars.size() - att.valueBegin);
        m_tree.attributes.push_back(att);
        ++count;
    }
    m_tree.nodes[size_t(n)].attrCount = count;
    m_open.push_back(n);
    m_textNode = n;
}

// After any end tag, text is no longer taken, so text in a parent that follows a child's end is
// dropped.
void PartTreeBuilder::endElement(std::string_view)
{
    if (!m_open.empty()) m_open.pop_back();
    m_textNode = -1;
}

// Events may come several times per element; each adds to the same text. For "\n  12.5\n  7\n" the
// text becomes "12.5\r\n7".
void PartTreeBuilder::characters(std::string_view text)
{
    if (m_textNode < 0) return;
    // Line by line, each line trimmed; the non-empty ones joined with CR LF.
    const char* p = text.data();
    const size_t n = text.size();
    size_t start = 0;
    while (start < n) {
        const void* lf = std::memchr(p + start, '\n', n - start);
        const size_t end = lf ? size_t(static_cast<const char*>(lf) - p) + 1 : n;
        size_t b = start, e = end;
        while (b < e && isBlankByte(p[b])) ++b;
        while (e > b && isBlankByte(p[e - 1])) --e;
        if (e > b) {
            PartNode& x = m_tree.nodes[size_t(m_textNode)];
            if (x.textLength == 0) x.textBegin = m_tree.chars.size();
            else m_tree.chars.append(u"\r\n");
            appendUtf8(std::string_view(p + b, e - b));
            PartNode& y = m_tree.nodes[size_t(m_textNode)];
            y.textLength = int(m_tree.chars.size() - y.textBegin);
        }
        start = end;
    }
}

} // namespace interlis2_internal
