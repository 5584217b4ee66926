/*
 * Implements the definition tree node and the base reader that fills trees from files. Each node
 * keeps its own children in FChildren, deletes them only when FOwnsObjects is set, and always owns
 * the node in FBaseNode. Freeing, level setting, recursive counting, text output and searching
 * walk the tree with explicit stacks, while Assign and Clone copy by recursion. An appendexisting
 * node with a base node presents merged children, built by walking the base chain and raising
 * EInvalidOverloadedNode on a circle or on an inconsistent count. Parse takes each stored file
 * name, resolves it on disk, checks IsValidFile, calls the virtual ParseFileContent and collects
 * failures, and ParseDirectory first fills the name list from folder listings.
 */
#include "xml/deftree.h"

#include "foundation/ansi.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/language.h"

#include <QSet>

#include <algorithm>
#include <memory>

namespace {

// Running number of the nodes; the first node of the run gets 1.
quint32 g_nodeCounter = 0;

// Attribute names of the three overlay flags, looked up with indexOfName, so their letter case in
// a document does not matter.
const QString kReplaceExisting = QStringLiteral("replaceexisting");
const QString kAppendExisting = QStringLiteral("appendexisting");
const QString kDeleteExisting = QStringLiteral("deleteexisting");

// The flag is set only when the attribute exists and its value equals "true" ignoring case, so
// "TRUE" counts but "1" or "yes" do not.
bool flagValue(const TStringList& attributes, const QString& name)
{
    const qsizetype i = attributes.indexOfName(name);
    return i >= 0 && text_sameText(attributes.valueFromIndex(i), u"true");
}

// False is stored as the text "false", so the attribute stays in the list instead of being
// removed.
void setFlagValue(TStringList& attributes, const QString& name, bool value)
{
    attributes.setValue(name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

// Empties pending from the back, deleting each node; this only stays flat because the destructor
// itself does not recurse.
void freeAll(std::vector<TDefTreeNode*>& pending)
{
    while (!pending.empty()) {
        TDefTreeNode* n = pending.back();
        pending.pop_back();
        delete n; // a node's destructor frees what it owns without recursion
    }
}

bool sameName(const TDefTreeNode* node, const QString& name) { return text_sameText(node->Name(), name); }

// Wildcard match with * and ?, folding A to Z.
bool wildcardMatch(QStringView name, QStringView pattern)
{
    // starP remembers the last '*' seen in the pattern and starN the name position it started
    // from; on a mismatch the star takes one more character and matching resumes after it. Trace
    // "ab.xml" against "*.xml": the star is taken at n 0, '.' fails against 'a' and 'b', so n
    // moves to 1 and then 2, where '.', 'x', 'm' and 'l' match and the name ends with p at 5, the
    // pattern length.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size()
                   && (pattern[p] == u'?' || text_lowerAZ(pattern[p]) == text_lowerAZ(name[n]))) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // Only trailing stars may be left over, so "ab" matches "ab*" but not "ab?".
    return p == pattern.size();
}

} // namespace

// The exception's bytes are read as UTF-8 text.
QString defTree_exceptionMessage(const std::exception& e) { return QString::fromUtf8(e.what()); }

// ---- TDefTreeNode ------------------------------------------------------------------------------

TDefTreeNode::TDefTreeNode(bool OwnsObjects) : FInternalId(++g_nodeCounter), FOwnsObjects(OwnsObjects) {}

// releaseOwned moves the owned children and the base node onto pending. Each popped node hands its
// own children and base node to the same stack before it is deleted, so its own destructor finds
// empty lists and the call depth stays at one level for any tree depth.
TDefTreeNode::~TDefTreeNode()
{
    std::vector<TDefTreeNode*> pending;
    releaseOwned(pending);
    while (!pending.empty()) {
        TDefTreeNode* n = pending.back();
        pending.pop_back();
        n->releaseOwned(pending);
        delete n; // owns nothing any more, so its destructor does not descend
    }
}

// Children that are not owned are only dropped from the list and stay alive. The base node is
// taken whatever FOwnsObjects says.
void TDefTreeNode::releaseOwned(std::vector<TDefTreeNode*>& pending)
{
    if (FOwnsObjects)
        for (TDefTreeNode* c : std::as_const(FChildren))
            if (c) pending.push_back(c);
    FChildren.clear();
    if (FBaseNode) {
        pending.push_back(FBaseNode);
        FBaseNode = nullptr;
    }
}

void TDefTreeNode::setName(const QString& Value) { FName = Value; }

void TDefTreeNode::SetNewName(const QString& Value) { setName(text_lowerAZ(Value)); }

// Walks the own children with a stack and gives every descendant the same value. Base nodes and
// merged children are not visited.
void TDefTreeNode::setLevel(int Value)
{
    std::vector<TDefTreeNode*> stack{this};
    while (!stack.empty()) {
        TDefTreeNode* n = stack.back();
        stack.pop_back();
        n->FLevel = Value;
        for (TDefTreeNode* c : std::as_const(n->FChildren))
            if (c) stack.push_back(c);
    }
}

// Only direct children get the name; grandchildren keep their own.
void TDefTreeNode::setFilename(const QString& Value)
{
    FFilename = Value;
    for (TDefTreeNode* c : std::as_const(FChildren))
        if (c) c->FFilename = Value;
}

bool TDefTreeNode::ReplaceAttribute() const { return flagValue(FAttributes, kReplaceExisting); }
void TDefTreeNode::setReplaceAttribute(bool Value) { setFlagValue(FAttributes, kReplaceExisting, Value); }
bool TDefTreeNode::AppendAttribute() const { return flagValue(FAttributes, kAppendExisting); }
void TDefTreeNode::setAppendAttribute(bool Value) { setFlagValue(FAttributes, kAppendExisting, Value); }
bool TDefTreeNode::DeleteAttribute() const { return flagValue(FAttributes, kDeleteExisting); }
void TDefTreeNode::setDeleteAttribute(bool Value) { setFlagValue(FAttributes, kDeleteExisting, Value); }

// ---- structure ---------------------------------------------------------------------------------

void TDefTreeNode::Clear()
{
    // Attributes, text, comments and the base node are kept. Owned children are freed through
    // freeAll, one destructor call each.
    FName.clear();
    FData = nullptr;
    FParent = nullptr;
    std::vector<TDefTreeNode*> pending;
    if (FOwnsObjects)
        for (TDefTreeNode* c : std::as_const(FChildren))
            if (c) pending.push_back(c);
    FChildren.clear();
    freeAll(pending);
}

// Node is not taken out of any list it is already in, and the same node added twice appears twice,
// so the caller extracts it first.
TDefTreeNode* TDefTreeNode::AddChild(TDefTreeNode* Node)
{
    if (!Node) return nullptr;
    FChildren.append(Node);
    Node->FParent = this;
    return Node;
}

TDefTreeNode* TDefTreeNode::AddChild(const QString& Name) { return AddChild(Name, nullptr); }

TDefTreeNode* TDefTreeNode::AddChild(const QString& Name, void* Element)
{
    auto* node = new TDefTreeNode(true);
    node->FParent = this;
    node->setName(Name);
    node->FData = Element;
    return AddChild(node);
}

// The index is clamped: with four children, -3 inserts at the front and 10 appends at position 4.
void TDefTreeNode::Insert(int Index, TDefTreeNode* Node)
{
    if (!Node) return;
    const int i = std::clamp(Index, 0, int(FChildren.size()));
    FChildren.insert(i, Node);
    Node->FParent = this;
}

// For nullptr or a node that is not a child, -1 is returned and nothing changes. Only the first
// occurrence is removed.
int TDefTreeNode::Extract(TDefTreeNode* Node)
{
    const qsizetype i = Node ? FChildren.indexOf(Node) : -1;
    if (i < 0) return -1;
    FChildren.removeAt(i);
    Node->FParent = nullptr;
    return int(i);
}

// Without ownership this is the same as Extract.
int TDefTreeNode::Remove(TDefTreeNode* Node)
{
    const int i = Extract(Node);
    if (i >= 0 && FOwnsObjects) delete Node;
    return i;
}

// Only appendexisting nodes merge; a replaceexisting or deleteexisting node with a base node shows
// only its own children.
bool TDefTreeNode::mergedView() const { return FBaseNode != nullptr && AppendAttribute(); }

// Builds two localized lines with message ids 7000 and 7001. The first names this node's id
// attribute, the second its file name, line and column.
void TDefTreeNode::raiseInvalidOverload() const
{
    const QString first = language_fmtLoadStr(7000, {IdAttribute()},
                                                  QStringLiteral("Falsche Verwendung von appendexisting='true' ID = %s"));
    const QString second = language_fmtLoadStr(7001, {FFilename, FLineNumber, FColumnNumber},
                                                   QStringLiteral("Datei: %s, Linie: %d, Spalte: %d"));
    throw EInvalidOverloadedNode(first + u'\n' + second);
}

// Example: C (appendexisting) has base B (appendexisting), whose base is A (plain). The chain
// becomes [C, B] and n stops at A. The list starts with A's children, then adds B's and then C's
// children that are not already in it, so base children always come first. The walk stops at the
// first node that does not merge, even if that node has a base node of its own.
void TDefTreeNode::GetMergedChildren(TDefTreeNodeList& List) const
{
    if (!mergedView()) {
        List = FChildren;
        return;
    }
    // The chain of merging nodes from this one down to the first that shows only its own children.
    std::vector<const TDefTreeNode*> chain;
    QSet<const TDefTreeNode*> seen;
    const TDefTreeNode* n = this;
    while (n->mergedView()) {
        if (seen.contains(n)) raiseInvalidOverload(); // base nodes in a circle
        seen.insert(n);
        chain.push_back(n);
        n = n->FBaseNode;
    }
    List = n->FChildren;
    // Duplicates are judged by pointer identity, so a child pointer listed at two levels appears
    // only once.
    QSet<const TDefTreeNode*> present(List.cbegin(), List.cend());
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (TDefTreeNode* c : std::as_const((*it)->FChildren))
            if (!present.contains(c)) {
                present.insert(c);
                List.append(c);
            }
}

// Adds the list sizes along the chain without removing duplicates. A child pointer present at two
// levels makes this count one higher than the merged list, which childView treats as an error.
int TDefTreeNode::CountMergedChildren() const
{
    qsizetype count = 0;
    QSet<const TDefTreeNode*> seen;
    const TDefTreeNode* n = this;
    while (n->mergedView()) {
        if (seen.contains(n)) raiseInvalidOverload();
        seen.insert(n);
        count += n->FChildren.size();
        n = n->FBaseNode;
    }
    return int(count + n->FChildren.size());
}

// Returns the own list, or the merged list after checking it against the count.
TDefTreeNodeList TDefTreeNode::childView(bool WriteAppended) const
{
    if (WriteAppended || !mergedView()) return FChildren;
    TDefTreeNodeList list;
    GetMergedChildren(list);
    // A count that the list does not reach means a child that cannot be reached by index.
    if (list.size() != CountMergedChildren()) raiseInvalidOverload();
    return list;
}

// Each merged call rebuilds the list from the whole base chain, so reading children one index at a
// time repeats that work.
TDefTreeNode* TDefTreeNode::defTree_getChild(int Index, bool WriteAppended) const
{
    if (WriteAppended || !mergedView())
        return (Index >= 0 && Index < FChildren.size()) ? FChildren[Index] : nullptr;
    TDefTreeNodeList list;
    GetMergedChildren(list);
    if (Index < 0 || Index >= list.size()) raiseInvalidOverload();
    return list[Index];
}

// WriteAppended applies only to this node's level. Every descendant is counted through its merged
// view, and a node reached through two merged lists is counted twice.
int TDefTreeNode::CountChildren(bool Recursive, bool WriteAppended) const
{
    const bool merged = !WriteAppended && mergedView();
    qsizetype total = merged ? CountMergedChildren() : FChildren.size();
    if (!Recursive) return int(total);
    std::vector<const TDefTreeNode*> stack;
    for (TDefTreeNode* c : childView(WriteAppended))
        if (c) stack.push_back(c);
    while (!stack.empty()) {
        const TDefTreeNode* n = stack.back();
        stack.pop_back();
        const TDefTreeNodeList view = n->childView(false);
        total += view.size();
        for (TDefTreeNode* c : view)
            if (c) stack.push_back(c);
    }
    // The total is kept as qsizetype and capped at the largest int before the conversion.
    return int(std::min<qsizetype>(total, 0x7FFFFFFF));
}

// Starts at the parent, not at this node, and looks only at the flags, not at whether a base node
// is set.
bool TDefTreeNode::HasOverloadedParent() const
{
    for (const TDefTreeNode* p = FParent; p; p = p->FParent)
        if (p->AppendAttribute() || p->ReplaceAttribute() || p->DeleteAttribute()) return true;
    return false;
}

// -1 when Node is not in the chosen view.
int TDefTreeNode::IndexOf(const TDefTreeNode* Node, bool WriteAppended) const
{
    if (WriteAppended || !mergedView()) return int(FChildren.indexOf(Node));
    TDefTreeNodeList list;
    GetMergedChildren(list);
    return int(list.indexOf(Node));
}

// The visitor gets a reference to a local copy of the pointer, so any node it stores there is not
// seen by this node.
void TDefTreeNode::Accept(TDefTreeVisitor& Visitor)
{
    TDefTreeNode* self = this;
    Visitor.VisitDefTreeNode(self);
}

// A node counts as lying in its own subtree.
bool TDefTreeNode::isInSubtreeOf(const TDefTreeNode* ancestor) const
{
    for (const TDefTreeNode* p = this; p; p = p->FParent)
        if (p == ancestor) return true;
    return false;
}

// Children are copied from Source's merged view, so copying an appendexisting node flattens its
// base children into plain copies. Each copy is filled by a recursive Assign.
void TDefTreeNode::Assign(const TDefTreeNode* Source)
{
    if (!Source || Source == this) return;
    // Everything is taken from Source before this node is cleared, so that Source may even lie
    // below this node.
    const TDefTreeNodeList view = Source->childView(false);
    std::vector<std::unique_ptr<TDefTreeNode>> copies;
    copies.reserve(size_t(view.size()));
    for (TDefTreeNode* c : view) {
        if (!c) continue;
        auto copy = std::make_unique<TDefTreeNode>(true);
        copy->Assign(c);
        copies.push_back(std::move(copy));
    }
    const bool owns = Source->FOwnsObjects;
    const QString name = Source->FName;
    void* data = Source->FData;
    // When Source lies below this node, its parent is inside the subtree that Clear is about to
    // free, so this node keeps its own parent.
    TDefTreeNode* parent = Source->isInSubtreeOf(this) ? FParent : Source->FParent;
    const TDefTreeNodeType nodeType = Source->FNodeType;
    const TStringList attributes = Source->FAttributes;
    const QString text = Source->FText;
    void* schemaNode = Source->FSchemaNode;

    Clear();
    // The copies are made here, so the node must own them even when Source does not own its own.
    FOwnsObjects = owns || !copies.empty();
    setName(name);
    FData = data;
    FParent = parent;
    FNodeType = nodeType;
    FAttributes = attributes;
    FText = text;
    FSchemaNode = schemaNode;
    // AddChild sets each copy's parent to this node.
    for (auto& copy : copies) AddChild(copy.release());
}

void TDefTreeNode::Clone(TDefTreeNode& Node) const
{
    // Node also takes this node's parent pointer, but it is not added to that parent's list.
    // Node's existing children are not cleared; the copies are appended after them.
    Node.setName(FName);
    Node.FText = FText;
    Node.FLevel = FLevel;
    Node.FAttributes = FAttributes;
    Node.FNodeType = FNodeType;
    Node.FData = FData;
    Node.FSchemaNode = FSchemaNode;
    Node.FParent = FParent;
    const TDefTreeNodeList own = FChildren; // Node may be this node or lie below it
    // Only the snapshot is walked: when Node is this node and has 2 children, their copies become
    // children 3 and 4 and are not copied again.
    for (TDefTreeNode* c : own) {
        if (!c) continue;
        auto* copy = new TDefTreeNode(true);
        c->Clone(*copy);
        copy->FParent = &Node;
        Node.AddChild(copy);
    }
}

// Returns without change when Base is nullptr, this node, or lies below this node.
void TDefTreeNode::Overload(TDefTreeNode* Base)
{
    if (!Base || Base == this || Base->isInSubtreeOf(this)) return;
    // A node must never sit in two child lists at once: leave the list that still holds this one.
    if (FParent) {
        const qsizetype own = FParent->FChildren.indexOf(this);
        if (own >= 0) FParent->FChildren.removeAt(own);
    }
    // Example: parent P has [X, B, Y, N]. N.Overload(B) first removes N, giving [X, B, Y], then
    // puts N in B's slot, giving [X, N, Y], with B held only through FBaseNode. B keeps its parent
    // pointer to P. When Base has no parent, this node ends up with none.
    TDefTreeNode* parent = Base->FParent;
    FParent = parent;
    FBaseNode = Base;
    if (parent) {
        const qsizetype i = parent->FChildren.indexOf(Base);
        if (i >= 0) parent->FChildren[i] = this;
    }
    // With appendexisting, the base's merged children get this node as parent, though they stay in
    // the base's list. Building that view can raise EInvalidOverloadedNode.
    if (AppendAttribute())
        for (TDefTreeNode* c : Base->childView(false))
            if (c) c->FParent = this;
}

// Reverses Overload: the base node takes back its slot in the parent's list and gets this node's
// schema node. This node keeps a parent pointer to that parent but is no longer in its list, and
// stops owning the base node.
void TDefTreeNode::RemoveOverload()
{
    TDefTreeNode* base = FBaseNode;
    if (!base) return;
    // The children that Overload gave to this node go back to the base node.
    const TDefTreeNodeList baseChildren = AppendAttribute() ? base->childView(false) : TDefTreeNodeList();
    TDefTreeNode* parent = base->FParent;
    FParent = parent;
    base->FSchemaNode = FSchemaNode;
    if (parent) {
        const qsizetype i = parent->FChildren.indexOf(this);
        if (i >= 0) parent->FChildren[i] = base;
    }
    for (TDefTreeNode* c : baseChildren)
        if (c) c->FParent = base;
    FBaseNode = nullptr;
}

// ---- comments and text -------------------------------------------------------------------------

void TDefTreeNode::AddComment(const QString& Comment)
{
    // The position is the child count at this moment; a comment read after the second child gets
    // position 2.
    FComments.append(TDefTreeComment{Comment, int(FChildren.size())});
}

// Finds the first comment with position Pos and takes it trimmed, even when empty. It then adds
// only the entries directly after it that have the same position; empty ones are skipped without
// ending the run. A later comment with the same Pos, found after a different position, is not
// included.
QString TDefTreeNode::GetComment(int Pos) const
{
    qsizetype i = 0;
    while (i < FComments.size() && FComments[i].position != Pos) ++i;
    if (i >= FComments.size()) return QString();
    QString result = strings_trimControl(FComments[i].text);
    for (++i; i < FComments.size() && FComments[i].position == Pos; ++i) {
        const QString t = strings_trimControl(FComments[i].text);
        if (!t.isEmpty()) result += QStringLiteral("\r\n") + t;
    }
    return result;
}

// Preorder over own children with a stack. Children are pushed in reverse so they come out in
// document order. A with children B (which has child D) and C gives "A\r\nB\r\nD\r\nC".
QString TDefTreeNode::ToString() const
{
    QString result;
    std::vector<const TDefTreeNode*> stack{this};
    bool first = true;
    while (!stack.empty()) {
        const TDefTreeNode* n = stack.back();
        stack.pop_back();
        if (!first) result += u"\r\n";
        first = false;
        result += n->FName;
        for (auto it = n->FChildren.crbegin(); it != n->FChildren.crend(); ++it)
            if (*it) stack.push_back(*it);
    }
    return result;
}

// ---- searching ---------------------------------------------------------------------------------
// Find and FindByAttribute look at a node, then at its direct children, and only then descend into
// each child in turn (where the same order applies). The walk keeps its own stack.

namespace {

// Each node is tested once. Example R[A[C], B[D]], looking for D: R, then A and B, then, on taking
// A from R's frame, C, and after A's subtree is done, on taking B, D matches. Only own children
// are searched, never merged ones.
template <typename Match>
TDefTreeNode* findFirst(TDefTreeNode* start, bool recursive, Match match)
{
    if (match(start)) return start;
    struct Frame {
        TDefTreeNode* node;
        qsizetype next;
    };
    std::vector<Frame> stack{{start, 0}};
    for (TDefTreeNode* c : start->getChildren())
        if (c && match(c)) return c;
    if (!recursive) return nullptr;
    while (!stack.empty()) {
        // top is not used after push_back, which may move the frames in memory.
        Frame& top = stack.back();
        const TDefTreeNodeList& children = top.node->getChildren();
        if (top.next >= children.size()) {
            stack.pop_back();
            continue;
        }
        TDefTreeNode* child = children[top.next++];
        if (!child) continue;
        // Find on the child: the child itself did not match, so its direct children come next.
        for (TDefTreeNode* c : child->getChildren())
            if (c && match(c)) return c;
        stack.push_back(Frame{child, 0});
    }
    return nullptr;
}

} // namespace

TDefTreeNode* TDefTreeNode::Find(const QString& NodeName, bool Recursive)
{
    return findFirst(this, Recursive, [&](const TDefTreeNode* n) { return sameName(n, NodeName); });
}

// Unlike Find, the non-recursive case checks this node and the direct children, and the recursive
// case collects every match in document preorder, including this node.
void TDefTreeNode::FindAll(const QString& NodeName, TDefTreeNodeList& FoundElements, bool Recursive)
{
    if (!Recursive) {
        if (sameName(this, NodeName)) FoundElements.append(this);
        for (TDefTreeNode* c : std::as_const(FChildren))
            if (c && sameName(c, NodeName)) FoundElements.append(c);
        return;
    }
    std::vector<TDefTreeNode*> stack{this};
    while (!stack.empty()) {
        TDefTreeNode* n = stack.back();
        stack.pop_back();
        if (sameName(n, NodeName)) FoundElements.append(n);
        for (auto it = n->FChildren.crbegin(); it != n->FChildren.crend(); ++it)
            if (*it) stack.push_back(*it);
    }
}

TDefTreeNode* TDefTreeNode::FindByAttribute(const QString& ElementName, const QString& AttributeName,
                                            const QString& AttributeValue, bool Recursive)
{
    // The attribute must be stored as exactly this line: name "id" and value "7" give "id=7",
    // which a stored "id=07" does not match.
    const QString line = AttributeName + u'=' + AttributeValue;
    return findFirst(this, Recursive, [&](const TDefTreeNode* n) {
        return sameName(n, ElementName) && n->FAttributes.indexOf(line) >= 0;
    });
}

void TDefTreeNode::FindAllByAttribute(TDefTreeNodeList& FoundElements, const QString& ElementName,
                                      const QString& AttributeName, const QString& AttributeValue,
                                      bool Recursive)
{
    const QString line = AttributeName + u'=' + AttributeValue;
    auto match = [&](const TDefTreeNode* n) {
        return sameName(n, ElementName) && n->FAttributes.indexOf(line) >= 0;
    };
    // A matching start node is the only result; nothing below it is searched.
    if (match(this)) {
        FoundElements.append(this);
        return;
    }
    if (!Recursive) {
        for (TDefTreeNode* c : std::as_const(FChildren))
            if (c && match(c)) FoundElements.append(c);
        return;
    }
    // Depth first; a matching node is taken and its subtree is not searched.
    std::vector<TDefTreeNode*> stack;
    for (auto it = FChildren.crbegin(); it != FChildren.crend(); ++it)
        if (*it) stack.push_back(*it);
    while (!stack.empty()) {
        TDefTreeNode* n = stack.back();
        stack.pop_back();
        if (match(n)) {
            FoundElements.append(n);
            continue;
        }
        for (auto it = n->FChildren.crbegin(); it != n->FChildren.crend(); ++it)
            if (*it) stack.push_back(*it);
    }
}

// ---- typed attributes --------------------------------------------------------------------------

QString TDefTreeNode::ReadStrAttribute(const QString& Name, const QString& Default) const
{
    const qsizetype i = FAttributes.indexOfName(Name);
    return i >= 0 ? FAttributes.valueFromIndex(i) : Default;
}

int TDefTreeNode::ReadIntAttribute(const QString& Name, int Default) const
{
    const qsizetype i = FAttributes.indexOfName(Name);
    int value = 0;
    if (i < 0 || !strings_tryStrToInt(FAttributes.valueFromIndex(i), value)) return Default;
    return value;
}

long double TDefTreeNode::ReadFloatAttribute(const QString& Name, long double Default) const
{
    const qsizetype i = FAttributes.indexOfName(Name);
    long double value = 0;
    if (i < 0 || !strings_tryStrToExtended(FAttributes.valueFromIndex(i), value)) return Default;
    return value;
}

// Only "true" and "false" in any case are read; "1" gives Default.
bool TDefTreeNode::ReadBoolAttribute(const QString& Name, bool Default) const
{
    const qsizetype i = FAttributes.indexOfName(Name);
    if (i < 0) return Default;
    const QString v = FAttributes.valueFromIndex(i);
    if (text_sameText(v, u"true")) return true;
    if (text_sameText(v, u"false")) return false;
    return Default;
}

// Trace "(10,20,30)": text up to "(" is dropped, giving "10,20,30)"; red is 10, green 20, blue
// "30" after cutting at ")". The result is 10 + 20 * 256 + 30 * 65536 = 1971210. Text such as
// "rgb(" in front of the parenthesis is also dropped, and a missing comma gives Default.
int TDefTreeNode::ReadColorAttribute(const QString& Name, int Default) const
{
    const qsizetype i = FAttributes.indexOfName(Name);
    if (i < 0) return Default;
    QString t = FAttributes.valueFromIndex(i);
    const qsizetype open = t.indexOf(u'(');
    if (open >= 0) t = t.mid(open + 1);
    qsizetype comma = t.indexOf(u',');
    if (comma < 0) return Default;
    int red = 0, green = 0, blue = 0;
    if (!strings_tryStrToInt(QStringView(t).left(comma), red)) return Default;
    t = t.mid(comma + 1);
    comma = t.indexOf(u',');
    if (comma < 0) return Default;
    if (!strings_tryStrToInt(QStringView(t).left(comma), green)) return Default;
    t = t.mid(comma + 1);
    const qsizetype close = t.indexOf(u')');
    if (close >= 0) t = t.left(close);
    if (!strings_tryStrToInt(t, blue)) return Default;
    // Each component modulo 256 (a negative component stays negative, as written).
    return red % 256 + (green % 256) * 256 + (blue % 256) * 65536;
}

int TDefTreeNode::ReadOrdinalAttribute(const QString& Name, const QStringList& Values, int Default) const
{
    const qsizetype i = FAttributes.indexOfName(Name);
    if (i < 0) return Default;
    const QString v = FAttributes.valueFromIndex(i);
    for (qsizetype k = 0; k < Values.size(); ++k)
        if (text_sameText(Values[k], v)) return int(k);
    return Default;
}

void TDefTreeNode::WriteStrAttribute(const QString& Name, const QString& Value)
{
    FAttributes.setValue(Name, Value);
}

void TDefTreeNode::WriteIntAttribute(const QString& Name, int Value)
{
    FAttributes.setValue(Name, QString::number(Value));
}

void TDefTreeNode::WriteFloatAttribute(const QString& Name, long double Value)
{
    FAttributes.setValue(Name, strings_formatGeneral(Value, 18, strings_getDecimalSeparator()));
}

void TDefTreeNode::WriteBoolAttribute(const QString& Name, bool Value)
{
    FAttributes.setValue(Name, Value ? QStringLiteral("true") : QStringLiteral("false"));
}

// Writes without parentheses: 1971210 gives "10,20,30". Blue is not reduced modulo 256, so
// 16777216 gives "0,0,256".
void TDefTreeNode::WriteColorAttribute(const QString& Name, int Value)
{
    FAttributes.setValue(Name, QStringLiteral("%1,%2,%3")
                                   .arg(Value % 256)
                                   .arg((Value / 256) % 256)
                                   .arg(Value / 65536));
}

// An index outside Values leaves any stored value unchanged.
void TDefTreeNode::WriteOrdinalAttribute(const QString& Name, int Index, const QStringList& Values)
{
    if (Index >= 0 && Index < Values.size()) FAttributes.setValue(Name, Values[Index]);
}

// ---- TDefReader --------------------------------------------------------------------------------

TDefReader::TDefReader(bool, bool) {}

TDefReader::~TDefReader() = default;

void TDefReader::setFileNames(const TStringList* Value)
{
    if (Value)
        FFilenames = *Value;
    else
        FFilenames.clear();
}

// Line splitting is done by TStringList::setText; readers that parse raw text override this.
void TDefReader::ParseText(const QString& Lines, TDefTreeNode*& RootNode)
{
    TStringList list;
    list.setText(Lines);
    ParseDocument(list, RootNode);
}

// The base reader applies no overlay changes and accepts every file.
void TDefReader::ReplaceExistingNodes(TDefTreeNode*) {}

bool TDefReader::IsValidFile(const QString&) { return true; }

void TDefReader::DeleteExistingNodes(TDefTreeNode*) {}

void TDefReader::ParseFileContent(const QString& Filename, TDefTreeNode*& RootNode)
{
    TStringList lines;
    lines.setText(text_readFileWithBom(Filename));
    ParseDocument(lines, RootNode);
}

// Names that resolve to nothing or fail IsValidFile are skipped without an entry in
// FailedDocuments. Only std::exception is caught, and the entry uses the stored name, not the
// resolved path. FailedDocuments is not cleared here, so entries from earlier calls remain.
void TDefReader::Parse(TDefTreeNode*& RootNode)
{
    const TStringList names = FFilenames; // a parse may change the list
    for (const QString& name : names) {
        // Stored names may use "\" or differ from the file system in letter case.
        const QString path = fileFunc_findExistingFile(name);
        if (path.isEmpty() || !IsValidFile(path)) continue;
        try {
            ParseFileContent(path, RootNode);
        } catch (const std::exception& e) {
            FFailedDocuments.add(name + QStringLiteral(": ") + defTree_exceptionMessage(e));
        }
    }
}

// Replaces the stored name list with this one name.
void TDefReader::ParseFile(const QString& Filename, TDefTreeNode*& RootNode)
{
    FFilenames = TStringList{Filename};
    Parse(RootNode);
}

void TDefReader::ParseFile(const TStringList& Filenames, TDefTreeNode*& RootNode)
{
    FFilenames = Filenames;
    Parse(RootNode);
}

void TDefReader::ParseDirectory(const QString& Directory, const QString& Filter, TDefTreeNode*& RootNode)
{
    ParseDirectory(TStringList{Directory}, Filter, RootNode);
}

void TDefReader::ParseDirectory(const TStringList& Directories, const QString& Filter, TDefTreeNode*& RootNode)
{
    FFilenames.clear();
    // A filter may name a sub-folder in front of its pattern.
    QString filter = Filter;
    filter.replace(u'\\', u'/');
    const qsizetype slash = filter.lastIndexOf(u'/');
    const QString subFolder = slash >= 0 ? filter.left(slash + 1) : QString();
    QString pattern = slash >= 0 ? filter.mid(slash + 1) : filter;
    if (pattern == u"*.*") pattern = QStringLiteral("*");
    for (const QString& directory : Directories) {
        QString folder = directory;
        if (!folder.endsWith(u'/') && !folder.endsWith(u'\\')) folder += u'/';
        folder += subFolder;
        // Resolves separators and letter case on disk; a missing folder is passed over. The result
        // may lack a trailing slash, so one is added again before the entry names are appended.
        const QString existing = fileFunc_findExistingFolder(folder);
        if (existing.isEmpty()) continue;
        folder = existing.endsWith(u'/') ? existing : existing + u'/';
        // Listed in name order with A to Z folded, folders included (they are no files and are
        // passed over by Parse).
        for (const PlatformFolderEntry& entry : platform_listFolder(existing))
            if (wildcardMatch(entry.name, pattern)) FFilenames.add(folder + entry.name);
    }
    Parse(RootNode);
}
