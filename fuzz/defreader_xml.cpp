// The XML definition reader: a document parsed from text into a new tree (with or without comments)
// and below a given root, the overlay nodes applied, the same bytes read as a file (encoding choice,
// streaming) and peeked at for their root element.
//
// Checks: a failed parse leaves no new root; every child knows its parent; the trees stay walkable
// after the overlays are applied.

#include <QString>
#include <memory>
#include <vector>

#include "fuzz/support/fuzzsupport.h"
#include "xml/defreaderxml.h"

namespace {

constexpr size_t kMaxInput = 128 * 1024;

// Walks the own children without recursion; every child must name its parent. The merged view of the
// overlay nodes is counted as well (it may refuse with its own exception).
void checkTree(const TDefTreeNode* root)
{
    if (!root) return;
    std::vector<const TDefTreeNode*> pending{root};
    while (!pending.empty()) {
        const TDefTreeNode* node = pending.back();
        pending.pop_back();
        for (const TDefTreeNode* child : node->getChildren()) {
            FUZZ_CHECK(child != nullptr, node->Name());
            FUZZ_CHECK(child->Parent() == node, node->Name() + QStringLiteral(" / ") + child->Name());
            pending.push_back(child);
        }
    }
    try {
        root->CountChildren(true, false);
    } catch (const EInvalidOverloadedNode&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    const QString text = QString::fromUtf8(bytes);
    const bool comments = (size & 1) != 0;

    // A new tree from text, then the overlays.
    {
        TDefReaderXml reader(comments, true);
        TDefTreeNode* root = nullptr;
        bool failed = false;
        try {
            reader.ParseText(text, root);
        } catch (const EXmlParseError&) {
            failed = true;
        }
        std::unique_ptr<TDefTreeNode> owner(root);
        FUZZ_CHECK(!failed || root == nullptr, QStringLiteral("a failed parse left a root"));
        checkTree(root);
        if (root) {
            reader.ReplaceExistingNodes(root);
            checkTree(root);
            reader.DeleteExistingNodes(root);
            checkTree(root);
            root->ToString();
        }
    }

    // Below a given root, as the transfer reader parses.
    {
        TDefReaderXml reader(false, true);
        TDefTreeNode given(true);
        given.setName(QStringLiteral("Interlis2"));
        TDefTreeNode* root = &given;
        try {
            reader.ParseText(text, root);
        } catch (const EXmlParseError&) {
        }
        FUZZ_CHECK(root == &given, QStringLiteral("the given root was replaced"));
        checkTree(&given);
    }

    // The same bytes as a file.
    {
        const QString file = fuzzsupport::writeFile(QStringLiteral("definition.xml"), bytes);
        TDefReaderXml reader(comments, true);
        QString name;
        reader.ReadRootElementName(file, name);
        reader.IsValidFile(file);
        TDefTreeNode* root = nullptr;
        reader.ParseFile(file, root);
        std::unique_ptr<TDefTreeNode> owner(root);
        checkTree(root);
    }
    return 0;
}
