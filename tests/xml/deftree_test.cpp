// The definition tree: ownership, searching, typed attributes, comments, copies, overlays and the
// abstract reader.

#include "xml/deftree.h"

#include "foundation/ansi.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

// Null entries appear as "<null>", so a null slot shows up in a list comparison instead of being
// dereferenced.
QStringList names(const TDefTreeNodeList& list)
{
    QStringList r;
    for (const TDefTreeNode* n : list) r << (n ? n->Name() : QStringLiteral("<null>"));
    return r;
}

// Reads children through CountChildren and defTree_getChild rather than getChildren, so on an
// overlay it sees the merged view (base children, then its own). With writeAppended true it sees
// only the children written on the node itself.
QStringList childNames(const TDefTreeNode* node, bool writeAppended = false)
{
    QStringList r;
    // The first argument false counts direct children only, not all descendants.
    const int count = node->CountChildren(false, writeAppended);
    for (int i = 0; i < count; ++i) r << node->defTree_getChild(i, writeAppended)->Name();
    return r;
}

// root
//   a (id=1)
//     x
//       y (id=2)
//   b
//     x (id=2)
//   c (id=1)
struct SampleTree {
    // The root owns its children, so when the unique_ptr deletes it, the whole sample tree is
    // freed.
    std::unique_ptr<TDefTreeNode> root = std::make_unique<TDefTreeNode>(true);
    TDefTreeNode *a, *ax, *axy, *b, *bx, *c;
    SampleTree()
    {
        root->setName(QStringLiteral("root"));
        a = root->AddChild(QStringLiteral("a"));
        a->WriteStrAttribute(QStringLiteral("id"), QStringLiteral("1"));
        ax = a->AddChild(QStringLiteral("x"));
        axy = ax->AddChild(QStringLiteral("y"));
        axy->WriteStrAttribute(QStringLiteral("id"), QStringLiteral("2"));
        b = root->AddChild(QStringLiteral("b"));
        // The capital X and ID on b's child check that names and attribute keys match
        // case-insensitively.
        bx = b->AddChild(QStringLiteral("X"));
        bx->WriteStrAttribute(QStringLiteral("ID"), QStringLiteral("2"));
        c = root->AddChild(QStringLiteral("c"));
        c->WriteStrAttribute(QStringLiteral("id"), QStringLiteral("1"));
    }
};

} // namespace

// Each new node takes the next InternalId, which is above zero, and a default-built node is an
// element.
TEST(DefTreeNode, NodesAreNumberedInCreationOrder)
{
    TDefTreeNode first;
    TDefTreeNode second;
    EXPECT_GT(first.InternalId(), 0u);
    EXPECT_EQ(second.InternalId(), first.InternalId() + 1);
    EXPECT_EQ(first.NodeType(), ntElement);
}

TEST(DefTreeNode, ChildListOwnership)
{
    // Built with true, the root owns its children and frees them on Remove, Clear and destruction.
    TDefTreeNode root(true);
    TDefTreeNode* a = root.AddChild(QStringLiteral("a"));
    auto* b = new TDefTreeNode(true);
    b->setName(QStringLiteral("b"));
    EXPECT_EQ(root.AddChild(b), b);
    EXPECT_EQ(b->Parent(), &root);
    auto* z = new TDefTreeNode(true);
    z->setName(QStringLiteral("z"));
    root.Insert(0, z);
    // An index past the end appends the node, and a node without a name lists as "".
    root.Insert(99, new TDefTreeNode(true)); // beyond the end: appended
    EXPECT_EQ(names(root.getChildren()), QStringList({"z", "a", "b", ""}));
    // A null child is refused and nothing is added; the later list {"z", ""} shows no extra entry.
    EXPECT_EQ(root.AddChild(nullptr), nullptr);

    // Extract hands the node over; Remove frees it.
    EXPECT_EQ(root.Extract(b), 2);
    // Extract returned b's former index 2 and cleared its parent. A second Extract finds nothing
    // and returns -1.
    EXPECT_EQ(b->Parent(), nullptr);
    EXPECT_EQ(root.Extract(b), -1);
    // After Extract the caller owns b and must delete it.
    delete b;
    // Remove reports a's index 1 (behind z) and frees it, so the second call returns -1.
    EXPECT_EQ(root.Remove(a), 1);
    EXPECT_EQ(root.Remove(a), -1);
    EXPECT_EQ(names(root.getChildren()), QStringList({"z", ""}));

    // Clear frees the children and keeps attributes and text.
    root.WriteStrAttribute(QStringLiteral("k"), QStringLiteral("v"));
    root.setText(QStringLiteral("t"));
    root.setName(QStringLiteral("root"));
    root.Clear();
    // Besides freeing the children, Clear also empties the name.
    EXPECT_EQ(root.Name(), QString());
    EXPECT_EQ(root.getChildren().size(), 0);
    EXPECT_EQ(root.ReadStrAttribute(QStringLiteral("k"), QString()), QStringLiteral("v"));
    EXPECT_EQ(root.Text(), QStringLiteral("t"));

    // A node that does not own its children leaves them alone.
    TDefTreeNode keeper(true);
    TDefTreeNode* kept = keeper.AddChild(QStringLiteral("kept"));
    {
        // Built with false, the view does not own its list, so removing kept reports index 0 and
        // leaves kept alive.
        TDefTreeNode view(false);
        view.AddChild(kept);
        EXPECT_EQ(view.Remove(kept), 0);
    }
    // AddChild on the view made it kept's parent, so the parent is pointed back at keeper, which
    // still lists kept.
    kept->setParent(&keeper);
    EXPECT_EQ(keeper.getChildren().size(), 1);
}

TEST(DefTreeNode, VeryDeepTreesAreWalkedAndFreedWithoutRecursion)
{
    // The chain is 200000 levels deep, so each walk below (counting, searching, setting the level,
    // ToString and freeing) has to finish without one stack frame per level.
    auto* root = new TDefTreeNode(true);
    root->setName(QStringLiteral("n"));
    TDefTreeNode* n = root;
    for (int i = 0; i < 200000; ++i) n = n->AddChild(QStringLiteral("n"));
    n->setName(QStringLiteral("leaf"));
    // Counting recursively gives every node below the root: 200000.
    EXPECT_EQ(root->CountChildren(true, false), 200000);
    EXPECT_EQ(root->Find(QStringLiteral("leaf"), true), n);
    EXPECT_EQ(root->FindByAttribute(QStringLiteral("leaf"), QStringLiteral("a"), QStringLiteral("b"), true), nullptr);
    TDefTreeNodeList all;
    // The match is case-insensitive. The 200000 hits are the root plus the 199999 descendants
    // still named n; the leaf was renamed.
    root->FindAll(QStringLiteral("N"), all, true);
    EXPECT_EQ(all.size(), 200000);
    root->setLevel(3);
    // setLevel reaches the deepest descendant.
    EXPECT_EQ(n->Level(), 3);
    // ToString joins the 200001 names with CRLF, which gives 200000 separators.
    EXPECT_EQ(root->ToString().count(QStringLiteral("\r\n")), 200000);
    // defTree_free takes the pointer by reference and sets it to null after freeing the tree.
    defTree_free(root);
    EXPECT_EQ(root, nullptr);
}

TEST(DefTreeNode, FindLooksAtDirectChildrenBeforeDescending)
{
    SampleTree t;
    // Find tests the start node itself first, ignoring case.
    EXPECT_EQ(t.root->Find(QStringLiteral("ROOT"), false), t.root.get());
    // a/x comes before b/X in depth-first order, and both lie one level down.
    EXPECT_EQ(t.root->Find(QStringLiteral("x"), true), t.ax);
    // Without recursion only direct children are searched, and x lies one level below them.
    EXPECT_EQ(t.root->Find(QStringLiteral("x"), false), nullptr);
    EXPECT_EQ(t.root->Find(QStringLiteral("c"), false), t.c);
    // The direct child c is found before anything below a.
    t.axy->setName(QStringLiteral("c"));
    EXPECT_EQ(t.root->Find(QStringLiteral("c"), true), t.c);
    EXPECT_EQ(t.root->Find(QStringLiteral("nothing"), true), nullptr);

    TDefTreeNodeList found;
    // FindAll collects matches in depth-first order, ignoring case.
    t.root->FindAll(QStringLiteral("X"), found, true);
    EXPECT_EQ(found, TDefTreeNodeList({t.ax, t.bx}));
    found.clear();
    // Started at b without recursion, the search finds b's direct child X.
    t.b->FindAll(QStringLiteral("x"), found, false);
    EXPECT_EQ(found, TDefTreeNodeList({t.bx}));
}

TEST(DefTreeNode, SearchByAttribute)
{
    SampleTree t;
    // The attribute key "ID" matches the stored "id".
    EXPECT_EQ(t.root->FindByAttribute(QStringLiteral("c"), QStringLiteral("ID"), QStringLiteral("1"), false), t.c);
    // No direct child is named x, so the non-recursive search fails.
    EXPECT_EQ(t.root->FindByAttribute(QStringLiteral("x"), QStringLiteral("id"), QStringLiteral("2"), false), nullptr);
    // ax is named x but has no id, so the recursive search goes on to b's X, whose ID is 2.
    EXPECT_EQ(t.root->FindByAttribute(QStringLiteral("x"), QStringLiteral("id"), QStringLiteral("2"), true), t.bx);
    // y matches by name, but its id is 2, not 3.
    EXPECT_EQ(t.root->FindByAttribute(QStringLiteral("y"), QStringLiteral("id"), QStringLiteral("3"), true), nullptr);

    // A node that matches itself is the only result.
    TDefTreeNodeList found;
    t.a->FindAllByAttribute(found, QStringLiteral("A"), QStringLiteral("id"), QStringLiteral("1"), true);
    EXPECT_EQ(found, TDefTreeNodeList({t.a}));

    // Below the start node a match ends the search in its subtree.
    t.ax->WriteStrAttribute(QStringLiteral("id"), QStringLiteral("2"));
    // Now both ax and its renamed child match; only ax is reported, because the search does not
    // descend below a match.
    t.axy->setName(QStringLiteral("x"));
    found.clear();
    t.root->FindAllByAttribute(found, QStringLiteral("x"), QStringLiteral("id"), QStringLiteral("2"), true);
    EXPECT_EQ(found, TDefTreeNodeList({t.ax, t.bx}));
    found.clear();
    // Without recursion only direct children count. a also has id 1 but is named differently, so c
    // alone is found.
    t.root->FindAllByAttribute(found, QStringLiteral("c"), QStringLiteral("id"), QStringLiteral("1"), false);
    EXPECT_EQ(found, TDefTreeNodeList({t.c}));
}

TEST(DefTreeNode, TypedAttributes)
{
    TDefTreeNode n;
    // The expected value packs red + green*256 + blue*65536, e.g. 255 + 128*256 + 0 = 33023.
    // Parentheses, an rgb prefix and spaces are accepted. A wrong separator, two parts or a
    // non-number gives the default -7, while a part above 255 gives 0 instead.
    struct ColorCase {
        const char16_t* text;
        int expected;
    };
    const ColorCase colors[] = {
        {u"(255,128,0)", 33023}, {u"255,128,0", 33023}, {u"rgb(1,2,3)", 1 + 2 * 256 + 3 * 65536},
        {u"255;128;0", -7},      {u"255,128", -7},      {u"a,1,2", -7},
        {u"256,0,0", 0},         {u" 1, 2, 3 ", 1 + 2 * 256 + 3 * 65536},
    };
    for (const ColorCase& c : colors) {
        n.WriteStrAttribute(QStringLiteral("color"), QString::fromUtf16(c.text));
        // The key lookup ignores case, so "COLOR" finds "color".
        EXPECT_EQ(n.ReadColorAttribute(QStringLiteral("COLOR"), -7), c.expected) << QString::fromUtf16(c.text).toStdString();
    }
    EXPECT_EQ(n.ReadColorAttribute(QStringLiteral("absent"), -7), -7);
    // Writing a color stores the bare comma form without parentheses.
    n.WriteColorAttribute(QStringLiteral("color"), 33023);
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("color"), QString()), QStringLiteral("255,128,0"));

    // Under either current decimal separator, both "1.5" and "1,5" read as 1.5 and text that is
    // not a number gives the default.
    for (QChar separator : {QChar(u'.'), QChar(u',')}) {
        DecimalSeparatorScope scope(separator);
        n.WriteStrAttribute(QStringLiteral("f"), QStringLiteral("1.5"));
        EXPECT_EQ(n.ReadFloatAttribute(QStringLiteral("f"), -1), 1.5L);
        n.WriteStrAttribute(QStringLiteral("f"), QStringLiteral("1,5"));
        EXPECT_EQ(n.ReadFloatAttribute(QStringLiteral("f"), -1), 1.5L);
        n.WriteStrAttribute(QStringLiteral("f"), QStringLiteral("x"));
        EXPECT_EQ(n.ReadFloatAttribute(QStringLiteral("f"), -1), -1.0L);
    }
    // Adding the raw "empty=" stores a key with an empty value, which WriteStrAttribute would
    // remove (see below). A float read of it falls back to the default.
    n.Attributes().add(QStringLiteral("empty="));
    EXPECT_EQ(n.ReadFloatAttribute(QStringLiteral("empty"), 2.5L), 2.5L);
    {
        DecimalSeparatorScope scope(u',');
        // Writing a float uses the current separator, so 2.25 is stored as "2,25".
        n.WriteFloatAttribute(QStringLiteral("f"), 2.25L);
        EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("f"), QString()), QStringLiteral("2,25"));
        EXPECT_EQ(n.ReadFloatAttribute(QStringLiteral("f"), 0), 2.25L);
    }

    // Present with an empty value: the empty text, not the default; writing empty removes it.
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("EMPTY"), QStringLiteral("def")), QString());
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("absent"), QStringLiteral("def")), QStringLiteral("def"));
    n.WriteStrAttribute(QStringLiteral("empty"), QString());
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("empty"), QStringLiteral("def")), QStringLiteral("def"));

    struct IntCase {
        const char16_t* text;
        int expected;
    };
    // Trailing letters, an empty value and a decimal all fall back to the default 99.
    const IntCase ints[] = {{u"12", 12}, {u"-3", -3}, {u"12a", 99}, {u"", 99}, {u"1.5", 99}};
    for (const IntCase& c : ints) {
        n.Attributes().setValue(QStringLiteral("i"), QString());
        // The raw add keeps values such as the empty string, which a write would drop.
        n.Attributes().add(QStringLiteral("i=") + QString::fromUtf16(c.text));
        EXPECT_EQ(n.ReadIntAttribute(QStringLiteral("i"), 99), c.expected) << QString::fromUtf16(c.text).toStdString();
    }
    n.WriteIntAttribute(QStringLiteral("i"), -42);
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("i"), QString()), QStringLiteral("-42"));

    struct BoolCase {
        const char16_t* text;
        bool def;
        bool expected;
    };
    // "TRUE" shows that the text matches case-insensitively and "1" counts as true. "yes" is not
    // read as true.
    const BoolCase bools[] = {{u"TRUE", false, true}, {u"false", true, false}, {u"1", true, true}, {u"yes", false, false}};
    for (const BoolCase& c : bools) {
        n.WriteStrAttribute(QStringLiteral("b"), QString::fromUtf16(c.text));
        EXPECT_EQ(n.ReadBoolAttribute(QStringLiteral("b"), c.def), c.expected);
    }
    n.WriteBoolAttribute(QStringLiteral("b"), false);
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("b"), QString()), QStringLiteral("false"));

    const QStringList values{QStringLiteral("Linie"), QStringLiteral("Flaeche"), QStringLiteral("Punkt")};
    // Index 1 stores the second entry of the value list.
    n.WriteOrdinalAttribute(QStringLiteral("o"), 1, values);
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("o"), QString()), QStringLiteral("Flaeche"));
    // Indexes 3 and -1 fall outside the three values, so the stored "Flaeche" is kept.
    n.WriteOrdinalAttribute(QStringLiteral("o"), 3, values); // outside: nothing written
    n.WriteOrdinalAttribute(QStringLiteral("o"), -1, values);
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("o"), QString()), QStringLiteral("Flaeche"));
    n.WriteStrAttribute(QStringLiteral("o"), QStringLiteral("PUNKT"));
    // Reading matches the list ignoring case, so "PUNKT" gives index 2. An unknown word gives the
    // default.
    EXPECT_EQ(n.ReadOrdinalAttribute(QStringLiteral("o"), values, -1), 2);
    n.WriteStrAttribute(QStringLiteral("o"), QStringLiteral("Kreis"));
    EXPECT_EQ(n.ReadOrdinalAttribute(QStringLiteral("o"), values, -1), -1);

    // The overlay flags and the class and id attributes.
    n.WriteStrAttribute(QStringLiteral("AppendExisting"), QStringLiteral("TRUE"));
    // AppendAttribute reads the "appendexisting" key, found here despite the different letter
    // case.
    EXPECT_TRUE(n.AppendAttribute());
    n.setReplaceAttribute(false);
    // setReplaceAttribute stores its flag as text under "replaceexisting".
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("replaceexisting"), QString()), QStringLiteral("false"));
    EXPECT_FALSE(n.ReplaceAttribute());
    n.setDeleteAttribute(true);
    EXPECT_TRUE(n.DeleteAttribute());
    n.setIdAttribute(QStringLiteral("7"));
    n.setClassAttribute(QStringLiteral("K"));
    EXPECT_EQ(n.IdAttribute(), QStringLiteral("7"));
    EXPECT_EQ(n.ReadStrAttribute(QStringLiteral("CLASS"), QString()), QStringLiteral("K"));
}

TEST(DefTreeNode, CommentsKeepTheirPositionAmongTheChildren)
{
    TDefTreeNode n;
    // Comment text is trimmed and blank comments are dropped. Comments written before any child
    // are joined with CRLF in slot 0, slot i holds those written after the i-th child, and a slot
    // out of range gives an empty string.
    n.AddComment(QStringLiteral("  erster  "));
    n.AddComment(QStringLiteral("   "));
    n.AddComment(QStringLiteral("zweiter"));
    n.AddChild(QStringLiteral("a"));
    n.AddComment(QStringLiteral("nach a"));
    n.AddChild(QStringLiteral("b"));
    n.AddComment(QStringLiteral("nach b"));
    EXPECT_EQ(n.GetComment(0), QStringLiteral("erster\r\nzweiter"));
    EXPECT_EQ(n.GetComment(1), QStringLiteral("nach a"));
    EXPECT_EQ(n.GetComment(2), QStringLiteral("nach b"));
    EXPECT_EQ(n.GetComment(5), QString());
}

TEST(DefTreeNode, LevelFilenameNameAndText)
{
    SampleTree t;
    // setLevel reaches a's descendants but not a's sibling b.
    t.a->setLevel(4);
    EXPECT_EQ(t.axy->Level(), 4);
    EXPECT_EQ(t.b->Level(), 0);
    // a, one level down, reports the root's file name, while ax, two levels down, reports none.
    t.root->setFilename(QStringLiteral("f.xml"));
    EXPECT_EQ(t.a->Filename(), QStringLiteral("f.xml"));
    EXPECT_EQ(t.ax->Filename(), QString());
    // SetNewName lower-cases the leading G, while the Ä later in the name stays as it is.
    t.c->SetNewName(QStringLiteral("GrossÄ"));
    EXPECT_EQ(t.c->Name(), QStringLiteral("grossÄ"));
    // ToString lists the names depth-first, separated by CRLF, and X keeps its capital.
    EXPECT_EQ(t.root->ToString(), QStringLiteral("root\r\na\r\nx\r\ny\r\nb\r\nX\r\ngrossÄ"));
    EXPECT_FALSE(t.axy->HasOverloadedParent());
    // Setting the append flag on a makes its descendants report an overloaded parent, while a
    // itself does not.
    t.a->setAppendAttribute(true);
    EXPECT_TRUE(t.axy->HasOverloadedParent());
    EXPECT_FALSE(t.a->HasOverloadedParent());
    EXPECT_TRUE(t.a->HasChildren(false));
    EXPECT_FALSE(t.axy->HasChildren(false));
}

TEST(DefTreeNode, AssignCopiesContentAndChildrenButNotPositionOrComments)
{
    SampleTree t;
    t.a->setText(QStringLiteral("text"));
    t.a->setNodeType(ntText);
    t.a->AddComment(QStringLiteral("c"));
    t.a->setLineNumber(5);
    int data = 0;
    t.a->setData(&data);

    TDefTreeNode copy;
    copy.AddChild(QStringLiteral("old"));
    copy.setLineNumber(9);
    // Assign drops copy's old child and takes a's name, text, type, parent pointer, data pointer
    // and attributes. Copy keeps its own line number 9 and gets no comments. The children are deep
    // copies whose parent is copy.
    copy.Assign(t.a);
    EXPECT_EQ(copy.Name(), QStringLiteral("a"));
    EXPECT_EQ(copy.Text(), QStringLiteral("text"));
    EXPECT_EQ(copy.NodeType(), ntText);
    EXPECT_EQ(copy.Parent(), t.root.get());
    EXPECT_EQ(copy.Data(), &data);
    EXPECT_EQ(copy.IdAttribute(), QStringLiteral("1"));
    EXPECT_EQ(copy.LineNumber(), 9);
    EXPECT_TRUE(copy.Comments().isEmpty());
    ASSERT_EQ(childNames(&copy), QStringList({"x"}));
    EXPECT_NE(copy.defTree_getChild(0), t.ax);
    EXPECT_EQ(copy.defTree_getChild(0)->Parent(), &copy);
    EXPECT_EQ(childNames(copy.defTree_getChild(0)), QStringList({"y"}));

    // A node may take the content of one of its own descendants.
    t.a->Assign(t.axy);
    // a takes y's name and childless state but keeps its own parent.
    EXPECT_EQ(t.a->Name(), QStringLiteral("y"));
    EXPECT_EQ(t.a->Parent(), t.root.get());
    EXPECT_EQ(t.a->getChildren().size(), 0);

    TDefTreeNode clone;
    t.b->setLevel(2);
    // Clone also carries over the level and the parent pointer, and re-parents the copied children
    // to the clone.
    t.b->Clone(clone);
    EXPECT_EQ(clone.Name(), QStringLiteral("b"));
    EXPECT_EQ(clone.Level(), 2);
    EXPECT_EQ(clone.Parent(), t.root.get());
    ASSERT_EQ(childNames(&clone), QStringList({"X"}));
    EXPECT_EQ(clone.defTree_getChild(0)->Parent(), &clone);
    EXPECT_EQ(clone.defTree_getChild(0)->IdAttribute(), QStringLiteral("2"));
    // Cloning into itself appends copies of the children once.
    t.b->Clone(*t.b);
    EXPECT_EQ(childNames(t.b), QStringList({"X", "X"}));
}

TEST(DefTreeNode, OverloadShowsTheBaseChildrenFirstAndRemoveOverloadRestores)
{
    SampleTree t;
    TDefTreeNode* base = t.a; // children: x
    TDefTreeNode* baseChild = t.ax;
    // Base a now has two children, x and w.
    base->AddChild(QStringLiteral("w"));
    auto* overlay = new TDefTreeNode(true);
    overlay->setName(QStringLiteral("a"));
    overlay->setIdAttribute(QStringLiteral("1"));
    // The overlay carries the same name and id as a, plus the append flag, so its children are
    // added after a's.
    overlay->setAppendAttribute(true);
    TDefTreeNode* own = overlay->AddChild(QStringLiteral("neu"));
    // The overlay sits in another list first; it must leave it.
    TDefTreeNode holder(true);
    holder.AddChild(overlay);

    EXPECT_EQ(overlay->CountChildren(false, false), 1); // no base node yet: own children
    // Overload takes the overlay out of holder and puts it in a's slot under root. The base
    // children take the overlay as parent, and the merged view lists them before the overlay's own
    // child.
    overlay->Overload(base);
    EXPECT_EQ(holder.getChildren().size(), 0);
    EXPECT_EQ(names(t.root->getChildren()), QStringList({"a", "b", "c"}));
    EXPECT_EQ(t.root->getChildren()[0], overlay);
    EXPECT_EQ(overlay->Parent(), t.root.get());
    EXPECT_EQ(overlay->BaseNode(), base);
    EXPECT_EQ(childNames(overlay), QStringList({"x", "w", "neu"}));
    EXPECT_EQ(childNames(overlay, true), QStringList({"neu"}));
    // IndexOf with false counts positions in the merged view; with true it counts in the own list,
    // which has no base child.
    EXPECT_EQ(overlay->IndexOf(own, false), 2);
    EXPECT_EQ(overlay->IndexOf(own, true), 0);
    EXPECT_EQ(overlay->IndexOf(baseChild, true), -1);
    EXPECT_EQ(baseChild->Parent(), overlay);
    TDefTreeNodeList merged;
    overlay->GetMergedChildren(merged);
    EXPECT_EQ(names(merged), QStringList({"x", "w", "neu"}));
    // root: a(3 merged: x(1 below: y), w, neu), b(1: X), c
    EXPECT_EQ(t.root->CountChildren(true, false), 3 + 3 + 1 + 1);

    int schema = 0;
    overlay->setSchemaNode(&schema);
    // RemoveOverload puts base back in root's list, gives the base children back to it, keeps neu
    // with the overlay and clears BaseNode. The schema node set on the overlay ends up on base.
    overlay->RemoveOverload();
    EXPECT_EQ(t.root->getChildren()[0], base);
    EXPECT_EQ(overlay->BaseNode(), nullptr);
    EXPECT_EQ(baseChild->Parent(), base);
    EXPECT_EQ(own->Parent(), overlay);
    EXPECT_EQ(base->SchemaNode(), &schema);
    // The overlay owns neu, so deleting it frees that child as well; base stays in root.
    delete overlay;

    // Overloaded again and freed with the tree: the overlay owns the base node.
    auto* second = new TDefTreeNode(true);
    second->setAppendAttribute(true);
    // second has no parent and no children of its own, so its merged view holds exactly the base
    // children x and w.
    second->Overload(base);
    EXPECT_EQ(childNames(second), QStringList({"x", "w"}));
}

TEST(DefTreeNode, BrokenOverlaysRaiseInvalidOverloadedNode)
{
    // The own list repeats a child of the base node: the count promises more than the list holds.
    auto* base = new TDefTreeNode(true);
    TDefTreeNode* shared = base->AddChild(QStringLiteral("s"));
    // The overlay does not own its list, so shared remains owned by base.
    TDefTreeNode overlay(false);
    overlay.setIdAttribute(QStringLiteral("42"));
    overlay.setAppendAttribute(true);
    overlay.setFilename(QStringLiteral("daten.xml"));
    overlay.setLineNumber(3);
    overlay.setColumnNumber(8);
    overlay.AddChild(shared);
    // setBaseNode only links the base node, without moving anything as Overload does.
    overlay.setBaseNode(base);
    // The count adds one base child and one own child, but both are shared, so index 1 has nothing
    // behind it.
    EXPECT_EQ(overlay.CountChildren(false, false), 2);
    EXPECT_EQ(overlay.defTree_getChild(0), shared);
    try {
        overlay.defTree_getChild(1);
        FAIL() << "no exception";
    } catch (const EInvalidOverloadedNode& e) {
        // The message combines the id with the file name, line and column set on the overlay.
        EXPECT_EQ(e.message(), QStringLiteral("Falsche Verwendung von appendexisting='true' ID = 42\n"
                                              "Datei: daten.xml, Linie: 3, Spalte: 8"));
    }
    // A recursive count and an Assign from the broken overlay raise the same error.
    EXPECT_THROW(overlay.CountChildren(true, false), EInvalidOverloadedNode);
    TDefTreeNode copy;
    EXPECT_THROW(copy.Assign(&overlay), EInvalidOverloadedNode);
    // Own children stay reachable as written.
    EXPECT_EQ(overlay.defTree_getChild(0, true), shared);
    // An own-list index out of range gives null rather than raising.
    EXPECT_EQ(overlay.defTree_getChild(5, true), nullptr);
    EXPECT_EQ(overlay.defTree_getChild(-1, true), nullptr);

    // Base nodes in a circle.
    TDefTreeNode one(true), two(true);
    one.setAppendAttribute(true);
    two.setAppendAttribute(true);
    one.setBaseNode(&two);
    two.setBaseNode(&one);
    EXPECT_THROW(one.CountChildren(false, false), EInvalidOverloadedNode);
    TDefTreeNodeList list;
    EXPECT_THROW(one.GetMergedChildren(list), EInvalidOverloadedNode);
    // The links are cut before the stack nodes are destroyed.
    one.setBaseNode(nullptr);
    two.setBaseNode(nullptr);
}

TEST(DefTreeNode, TheOverlayMessageComesInTheUsersLanguage)
{
    ASSERT_NE(Language, nullptr);
    TestDir dir;
    // The language file Lng.<app>.fr in the test folder supplies numbered message lines with %s
    // and %d placeholders, stored in ANSI encoding.
    dir.write(QStringLiteral("Lng.") + Language->AppName() + QStringLiteral(".fr"),
              ansi_encode(QStringLiteral("7000 Mauvais appendexisting ID = %s\n7001 Fichier %s, ligne %d, colonne %d\n")));
    const QString oldPath = Language->AppPath();
    Language->setAppPath(dir.path());
    // French is preset, so the message is taken from that file.
    Language->PresetLanguageCode(QStringLiteral("fr"));

    auto* base = new TDefTreeNode(true);
    TDefTreeNode* shared = base->AddChild(QStringLiteral("s"));
    TDefTreeNode overlay(false);
    overlay.setIdAttribute(QStringLiteral("9"));
    overlay.setAppendAttribute(true);
    overlay.AddChild(shared);
    overlay.setBaseNode(base);
    QString message;
    try {
        overlay.defTree_getChild(1);
    } catch (const EInvalidOverloadedNode& e) {
        message = e.message();
    }
    // The path and language are restored so later tests see the default text.
    Language->setAppPath(oldPath);
    Language->PresetLanguageCode(QString());
    // The overlay has no file name, line or column, so those placeholders are filled with an empty
    // name and zeros.
    EXPECT_EQ(message, QStringLiteral("Mauvais appendexisting ID = 9\nFichier , ligne 0, colonne 0"));
}

namespace {

// A reader of plain line files: each line becomes a child of the root; the line FAIL raises.
class LineReader : public TDefReader {
public:
    LineReader() : TDefReader(false, false) {}
    // A root is created only when none is passed in, so every parsed file appends its lines to the
    // same tree.
    void ParseDocument(const TStringList& Lines, TDefTreeNode*& RootNode) override
    {
        if (!RootNode) {
            RootNode = new TDefTreeNode(true);
            RootNode->setName(QStringLiteral("root"));
        }
        for (const QString& line : Lines) {
            // Lines before FAIL are already in the tree when it raises; "vier" stays in the
            // result.
            if (line == u"FAIL") throw std::runtime_error("kaputt");
            RootNode->AddChild(line);
        }
    }
    // Files ending in ".bad" are refused.
    bool IsValidFile(const QString& Filename) override { return !Filename.endsWith(QStringLiteral(".bad")); }
};

} // namespace

TEST(DefReader, ParseReadsEveryValidFileAndRecordsFailures)
{
    TestDir dir;
    // one.def starts with a UTF-8 byte order mark and ansi.def has none; both arrive decoded, as
    // the expected names show.
    const QString one = dir.write(QStringLiteral("one.def"), "\xEF\xBB\xBF" "eins\r\nzw\xC3\xA4i\n");
    const QString ansi = dir.write(QStringLiteral("ansi.def"), "dr\xE4i");
    const QString failing = dir.write(QStringLiteral("fail.def"), "vier\nFAIL\nfuenf");
    const QString bad = dir.write(QStringLiteral("x.bad"), "nie");
    LineReader reader;
    EXPECT_FALSE(reader.LogFailedDocuments());
    TDefTreeNode* root = nullptr;
    // Only readable valid files add lines, in list order. The missing file, the .bad file and the
    // folder are skipped without being recorded as failures.
    const TStringList files{one, dir.file(QStringLiteral("missing.def")), failing, bad, ansi, dir.path()};
    reader.ParseFile(files, root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(names(root->getChildren()), QStringList({"eins", "zwäi", "vier", "dräi"}));
    // A failure is recorded as the path, ": " and the exception text, and parsing goes on with the
    // next file.
    EXPECT_EQ(reader.FailedDocuments().items(), QStringList({failing + QStringLiteral(": kaputt")}));
    delete root;

    root = nullptr;
    reader.ParseFile(one, root);
    // After this single-file parse, FileNames holds only that file.
    EXPECT_EQ(reader.FileNames().items(), QStringList({one}));
    EXPECT_EQ(names(root->getChildren()), QStringList({"eins", "zwäi"}));
    // Passing null to setFileNames empties the list.
    reader.setFileNames(nullptr);
    EXPECT_TRUE(reader.FileNames().isEmpty());

    // A stored name with "\\" and another letter case still finds the file.
    delete root;
    root = nullptr;
    reader.ParseFile(dir.path() + QStringLiteral("\\ONE.Def"), root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(names(root->getChildren()), QStringList({"eins", "zwäi"}));

    // ParseText splits on both CRLF and LF and appends to the existing root.
    reader.ParseText(QStringLiteral("a\r\nb\nc"), root);
    EXPECT_EQ(names(root->getChildren()), QStringList({"eins", "zwäi", "a", "b", "c"}));
    delete root;

    // The base class accepts every file and changes no tree.
    TDefTreeNode tree;
    reader.TDefReader::ReplaceExistingNodes(&tree);
    // The base DeleteExistingNodes also accepts a null tree.
    reader.TDefReader::DeleteExistingNodes(nullptr);
    EXPECT_TRUE(reader.TDefReader::IsValidFile(bad));
}

TEST(DefReader, ParseDirectoryTakesTheMatchingEntriesInNameOrder)
{
    TestDir dir;
    dir.write(QStringLiteral("b.DEF"), "bee");
    dir.write(QStringLiteral("a.def"), "ah");
    dir.write(QStringLiteral("c.txt"), "nope");
    dir.write(QStringLiteral("sub.def/inner.def"), "inside");
    TestDir other;
    other.write(QStringLiteral("z.def"), "zett");
    LineReader reader;
    TDefTreeNode* root = nullptr;
    // The folder is given once without and once with a trailing slash, and a path that does not
    // exist adds nothing. The extension test ignores case, so b.DEF matches, and entries are taken
    // in name order, so a precedes b.
    reader.ParseDirectory(TStringList{dir.path(), other.path() + u'/', dir.file(QStringLiteral("empty"))},
                          QStringLiteral("*.def"), root);
    ASSERT_NE(root, nullptr);
    // The folder sub.def is listed but is no file.
    EXPECT_EQ(reader.FileNames().count(), 4);
    EXPECT_EQ(names(root->getChildren()), QStringList({"ah", "bee", "zett"}));
    delete root;

    root = nullptr;
    // The pattern may name a subfolder, and its upper-case extension still matches inner.def.
    reader.ParseDirectory(dir.path(), QStringLiteral("sub.def/*.DEF"), root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(names(root->getChildren()), QStringList({"inside"}));
    delete root;
}
