// The line-based XML reader: the prepared lines, the tree reader, the sequential cursor over the
// loaded lines, and the entity decoding of its attribute values.
//
// Checks: every tree node knows its parent and counts its children; the cursor only ever moves
// forward, so that a loop over children and siblings ends.

#include <QString>
#include <vector>

#include "fuzz/support/fuzzsupport.h"
#include "xml/xmlreader.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
// Elements the cursor walk visits at most (a sibling step scans for its closing line).
constexpr int kMaxCursorSteps = 4000;

void checkTree(const TXmlTreeNode* root)
{
    std::vector<const TXmlTreeNode*> pending{root};
    while (!pending.empty()) {
        const TXmlTreeNode* node = pending.back();
        pending.pop_back();
        FUZZ_CHECK(node->CountChildren == int(node->items.size()),
                   node->name + QStringLiteral(": %1 children counted, %2 held").arg(node->CountChildren).arg(node->items.size()));
        for (const auto& child : node->items) {
            FUZZ_CHECK(child && child->parent == node, node->name);
            pending.push_back(child.get());
        }
        node->ReadStrAttribute(QStringLiteral("id"), QString());
        node->readBoolAttribute(QStringLiteral("visible"), false);
        node->readIntAttribute(QStringLiteral("size"), 0);
    }
}

void walkCursor()
{
    const int count = xmlReader_getLineCount();
    std::vector<int> pending{xmlReader_getFirstChild(-1)};
    int steps = 0;
    QString name, text;
    TStringList attributes;
    while (!pending.empty() && steps < kMaxCursorSteps) {
        const int index = pending.back();
        pending.pop_back();
        if (index < 0) continue;
        FUZZ_CHECK(index < count, QStringLiteral("line %1 of %2").arg(index).arg(count));
        ++steps;
        xmlReader_readElement(index, name, text, attributes);
        const int child = xmlReader_getFirstChild(index);
        const int sibling = xmlReader_getNextSibling(index);
        FUZZ_CHECK(child < 0 || child > index, QStringLiteral("child %1 of line %2").arg(child).arg(index));
        FUZZ_CHECK(sibling < 0 || sibling > index, QStringLiteral("sibling %1 of line %2").arg(sibling).arg(index));
        pending.push_back(sibling);
        pending.push_back(child);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    const QString file = fuzzsupport::writeFile(QStringLiteral("document.xml"), bytes);

    xmlReader_prepareLines(file);
    if (std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(file)) checkTree(root.get());

    xmlReader_loadLines(file);
    FUZZ_CHECK(xmlReader_lineList() != nullptr, QStringLiteral("no lines after a load"));
    walkCursor();
    xmlReader_freeLines();
    FUZZ_CHECK(xmlReader_lineList() == nullptr && xmlReader_getLineCount() == 0, QStringLiteral("lines left after freeing"));

    xmlReader_decodeText(QString::fromUtf8(bytes));
    return 0;
}
