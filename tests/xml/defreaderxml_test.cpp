// The XML definition reader: building the tree, text gathering, errors, overlays, file tests.

#include "xml/defreaderxml.h"

#include "foundation/ansi.h"
#include "foundation/debugguard.h"
#include "xml/xmlparserfactory.h"
#include "platform/registry.h"
#include "tests/platform/platformtest.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

namespace {

// Collects the names of a node's direct children in their order, so a test can check a tree's
// shape in one comparison.
QStringList childNames(const TDefTreeNode* node)
{
    QStringList r;
    for (const TDefTreeNode* c : node->getChildren()) r << c->Name();
    return r;
}

// Parses text into a new tree (nullptr on error).
std::unique_ptr<TDefTreeNode> parse(const QString& xml, bool comments = false)
{
    // The first constructor argument decides whether comments are read; a new reader per call
    // keeps no state between parses. A parse error is not caught here, so it leaves the test as an
    // exception.
    TDefReaderXml reader(comments, true);
    TDefTreeNode* root = nullptr;
    reader.ParseText(xml, root);
    // The caller owns the new root through the unique_ptr, so the whole tree is freed when the
    // test ends.
    return std::unique_ptr<TDefTreeNode>(root);
}

// Gives the message of the EXmlParseError, or an empty string when the text parses. The root is
// taken by reference, so the caller can check what is left in it afterwards: nullptr for a fresh
// parse, or the given root with the part read so far.
QString parseError(const QString& xml, TDefTreeNode*& root)
{
    TDefReaderXml reader(false, true);
    try {
        reader.ParseText(xml, root);
    } catch (const EXmlParseError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST(DefReaderXml, BuildsTheTreeFromElementsAttributesAndText)
{
    const auto root = parse(QStringLiteral("<?xml version=\"1.0\"?>\n<a x=\"1\"><b>abc</b></a>"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Name(), QStringLiteral("a"));
    EXPECT_EQ(root->Attributes().items(), QStringList({"x=1"}));
    EXPECT_EQ(root->NodeType(), ntElement);
    ASSERT_EQ(childNames(root.get()), QStringList({"b"}));
    const TDefTreeNode* b = root->getChildren()[0];
    // An element holding only text becomes an ntText node, while its parent, which has a child
    // element, stays ntElement.
    EXPECT_EQ(b->NodeType(), ntText);
    EXPECT_EQ(b->Text(), QStringLiteral("abc"));
    EXPECT_EQ(b->Parent(), root.get());
    EXPECT_EQ(b->LineNumber(), 2);
    EXPECT_EQ(b->ColumnNumber(), 10);
}

TEST(DefReaderXml, AGivenRootTakesInTheDocument)
{
    const QString xml = QStringLiteral("<a x=\"1\" y=\"\"><b>abc</b></a>");
    // One reader serves both blocks and the extra parse inside the second one, so a reader can be
    // given several documents in a row.
    TDefReaderXml reader(false, true);
    {
        // A given root keeps its own name A. The document's attributes overwrite its x, and its
        // children are appended after the ones it already had.
        TDefTreeNode root(true);
        root.setName(QStringLiteral("A"));
        root.WriteStrAttribute(QStringLiteral("x"), QStringLiteral("5"));
        root.WriteStrAttribute(QStringLiteral("y"), QStringLiteral("alt"));
        root.AddChild(QStringLiteral("vorher"));
        TDefTreeNode* given = &root;
        reader.ParseText(xml, given);
        EXPECT_EQ(given, &root);
        EXPECT_EQ(root.Name(), QStringLiteral("A"));
        // An empty value removes the attribute of the given root.
        EXPECT_EQ(root.Attributes().items(), QStringList({"x=1"}));
        EXPECT_EQ(childNames(&root), QStringList({"vorher", "b"}));
    }
    {
        // With a given root named Interlis2, the document's root element is added as a child
        // rather than merged into it, unlike the root named A above.
        TDefTreeNode root(true);
        root.setName(QStringLiteral("Interlis2"));
        TDefTreeNode* given = &root;
        reader.ParseText(xml, given);
        ASSERT_EQ(childNames(&root), QStringList({"a"}));
        EXPECT_EQ(childNames(root.getChildren()[0]), QStringList({"b"}));
        // A second document goes below the same root.
        reader.ParseText(QStringLiteral("<c/>"), given);
        EXPECT_EQ(childNames(&root), QStringList({"a", "c"}));
    }
}

TEST(DefReaderXml, TextRules)
{
    struct Case {
        const char16_t* xml;
        bool comments;
        const char16_t* text; // of the root element
    };
    // Each text is trimmed at both ends and line by line, inner spaces are kept, and lines are
    // joined with CRLF. In the fourth case the leading and trailing line breaks vanish and the two
    // indented lines become "erste Zeile\r\nzweite Zeile".
    const Case cases[] = {
        {u"<a>Rohr &amp; Schacht</a>", false, u"Rohr & Schacht"},
        {u"<a>  Rohr &amp;  Schacht &lt;DN 300&gt; </a>", false, u"Rohr &  Schacht <DN 300>"},
        {u"<a>t1<b/>t2</a>", false, u"t1"},                          // text after a child is dropped
        {u"<a>\n  erste Zeile\n  zweite Zeile\n</a>", false, u"erste Zeile\r\nzweite Zeile"},
        {u"<a>eins\r\n\r\n  zwei</a>", false, u"eins\r\nzwei"},
        {u"<a>eins\r\n\r\n  zwei</a>", true, u"eins\r\n\r\nzwei"},   // blank lines count when comments are read
        {u"<a><![CDATA[ <roh> ]]></a>", false, u"<roh>"},
        {u"<a>\n\n</a>", true, u""},
        {u"<a>x<!-- k -->y</a>", true, u"xy"},
    };
    for (const Case& c : cases) {
        const auto root = parse(QString::fromUtf16(c.xml), c.comments);
        ASSERT_TRUE(root);
        // The input XML is printed with a failure, so the failing row of the table can be seen.
        EXPECT_EQ(root->Text(), QString::fromUtf16(c.text)) << QString::fromUtf16(c.xml).toStdString();
    }
    // Text that is only whitespace leaves the node an element rather than making it a text node.
    EXPECT_EQ(parse(QStringLiteral("<a>\n</a>"))->NodeType(), ntElement);
    // Attribute values arrive decoded.
    const auto root = parse(QStringLiteral("<a v=\"Rohr &amp; Schacht &#228;\"/>"));
    // The named entity &amp; and the numeric reference &#228; are both resolved before
    // ReadStrAttribute returns the value.
    EXPECT_EQ(root->ReadStrAttribute(QStringLiteral("v"), QString()), QStringLiteral("Rohr & Schacht ä"));
}

TEST(DefReaderXml, CommentsGoToTheOpenElementWhenAskedFor)
{
    const QString xml = QStringLiteral("<!-- vor der Wurzel --><a><!-- eins --><b/><!-- zwei --><!-- drei --></a>");
    const auto with = parse(xml, true);
    EXPECT_EQ(with->GetComment(0), QStringLiteral("eins"));
    // The two adjacent comments after b come back as one text, joined by CRLF, under index 1.
    EXPECT_EQ(with->GetComment(1), QStringLiteral("zwei\r\ndrei"));
    EXPECT_EQ(with->Comments().size(), 3); // the comment in front of the root has no node
    const auto without = parse(xml, false);
    EXPECT_TRUE(without->Comments().isEmpty());
}

TEST(DefReaderXml, MalformedInputRaisesTheErrorWithLineAndColumn)
{
    TDefTreeNode* root = nullptr;
    EXPECT_EQ(parseError(QStringLiteral("<a>\n<b></a>"), root),
              QStringLiteral("Invalid XML file, line 2, column 6.\r\nmismatched tag"));
    // Passing root by reference to parseError lets the test see that a failed parse with no given
    // root hands back nullptr.
    EXPECT_EQ(root, nullptr); // the partial tree of the failed parse is freed

    EXPECT_TRUE(parseError(QStringLiteral("<a>\n  <b x=1/></a>"), root).startsWith(QStringLiteral("Invalid XML file, line 2, column 8.\r\n")));
    // An empty text has no root element and fails at the very first position.
    EXPECT_TRUE(parseError(QString(), root).startsWith(QStringLiteral("Invalid XML file, line 1, column 1.\r\n")));

    // Below a given root the part read so far stays.
    TDefTreeNode given(true);
    given.setName(QStringLiteral("top"));
    TDefTreeNode* g = &given;
    // The input stops with <c> still open, so it fails at the end of the text. The nodes a, b and
    // c added before that stay below the given root.
    EXPECT_FALSE(parseError(QStringLiteral("<a><b>t</b><c>"), g).isEmpty());
    ASSERT_EQ(childNames(&given), QStringList({"a"}));
    EXPECT_EQ(childNames(given.getChildren()[0]), QStringList({"b", "c"}));

    // The reader stays usable.
    EXPECT_TRUE(parse(QStringLiteral("<ok/>")));
}

TEST(DefReaderXml, ADocumentNested2000LevelsDeepIsRejected)
{
    TDefTreeNode* root = nullptr;
    // The message is checked only for its position prefix; the parse must fail and return no tree.
    const QString message = parseError(xmlNestedElements(2000), root);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Invalid XML file, line 1, column 3001.\r\n"))) << message.toStdString();
    EXPECT_EQ(root, nullptr);
    // 1000 levels are still read.
    const auto deep = parse(xmlNestedElements(1000));
    ASSERT_TRUE(deep);
    // The 1000-level tree is built in full: counted with these flags, there are 999 nodes below
    // the root.
    EXPECT_EQ(deep->CountChildren(true, false), 999);
}

TEST(DefReaderXml, ExternalEntitiesReadNoFile)
{
    TestDir dir;
    const QString secret = dir.write(QStringLiteral("secret.txt"), "GEHEIM");
    const QString doc = QStringLiteral("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://%1\">]>\n<a>&e;</a>").arg(secret);
    TDefTreeNode given(true);
    given.setName(QStringLiteral("a"));
    TDefTreeNode* g = &given;
    const QString message = parseError(doc, g);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Invalid XML file, line 2, column 4.\r\n"))) << message.toStdString();
    EXPECT_FALSE(given.Text().contains(QStringLiteral("GEHEIM")));
}

TEST(DefReaderXml, ParseFileStreamsAndChoosesTheEncoding)
{
    TestDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        const char16_t* text;
    };
    // Besides declared UTF-8 in both spellings, a missing declaration and a BOM, bytes that are
    // not valid UTF-8 still decode to ä even when UTF-8 is declared. Under ISO-8859-1 the byte
    // 0x80 comes back as the euro sign.
    const Case cases[] = {
        {"utf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>Kan\xC3\xA4le</a>", u"Kanäle"},
        {"utf8-single.xml", "<?xml version='1.0' encoding='utf8'?>\n<a>Kan\xC3\xA4le</a>", u"Kanäle"},
        {"nodecl.xml", "<?xml version=\"1.0\"?>\n<a>Kan\xC3\xA4le</a>", u"Kanäle"},
        {"bom.xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a>Kan\xC3\xA4le</a>", u"Kanäle"},
        {"latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>Kan\xE4le \x80</a>", u"Kanäle €"},
        {"ansi-undeclared.xml", "<?xml version=\"1.0\"?>\n<a>Kan\xE4le</a>", u"Kanäle"},
        {"ansi-as-utf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>Kan\xE4le</a>", u"Kanäle"},
    };
    for (const Case& c : cases) {
        const QString path = dir.write(QString::fromLatin1(c.name), c.bytes);
        TDefReaderXml reader(false, true);
        TDefTreeNode* root = nullptr;
        // ParseFile with one path. The unique_ptr below takes the root right away, so it is freed
        // even when an ASSERT ends the loop early.
        reader.ParseFile(path, root);
        std::unique_ptr<TDefTreeNode> owner(root);
        ASSERT_TRUE(root) << c.name;
        EXPECT_TRUE(reader.FailedDocuments().isEmpty()) << c.name;
        EXPECT_EQ(root->Text(), QString::fromUtf16(c.text)) << c.name;
        // One file: every node knows it.
        EXPECT_EQ(root->Filename(), path);
        EXPECT_EQ(root->LineNumber(), 2);
    }

    // Large files go through in blocks.
    QByteArray big = "<?xml version=\"1.0\"?>\n<root>\n";
    for (int i = 0; i < 20000; ++i) big += "  <item id=\"" + QByteArray::number(i) + "\">Rohr &amp; Schacht</item>\n";
    big += "</root>\n";
    const QString bigPath = dir.write(QStringLiteral("big.xml"), big);
    TDefReaderXml reader(false, true);
    TDefTreeNode* root = nullptr;
    reader.ParseFile(bigPath, root);
    std::unique_ptr<TDefTreeNode> owner(root);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->getChildren().size(), 20000);
    EXPECT_EQ(root->getChildren()[19999]->Text(), QStringLiteral("Rohr & Schacht"));
    EXPECT_EQ(root->getChildren()[19999]->LineNumber(), 20002);
    EXPECT_EQ(root->getChildren()[19999]->Filename(), bigPath);

    // Failures are recorded per file and the next file is read.
    const QString broken = dir.write(QStringLiteral("broken.xml"), "<?xml version=\"1.0\"?>\n<a><b></a>");
    // This file starts with a line break before its declaration, which IsValidFile rejects. It is
    // passed over without an entry in FailedDocuments.
    const QString notXml = dir.write(QStringLiteral("plain.xml"), "\n<?xml version=\"1.0\"?><a/>");
    const QString good = dir.write(QStringLiteral("good.xml"), "<?xml version=\"1.0\"?><g/>");
    TDefTreeNode* second = nullptr;
    // Of the three files only good.xml yields a tree, so the root handed back is g.
    reader.ParseFile(TStringList{broken, notXml, good}, second);
    std::unique_ptr<TDefTreeNode> secondOwner(second);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Name(), QStringLiteral("g"));
    EXPECT_EQ(second->Filename(), QString()); // several files: no file name on the nodes
    EXPECT_EQ(reader.FailedDocuments().items(),
              QStringList({broken + QStringLiteral(": Invalid XML file, line 2, column 9.\r\nmismatched tag")}));
}

// A file that a read error cuts, wherever it meets it (the open, the check of its encoding, the parse),
// gives no tree: the document is recorded as failed with the file, the byte and the reason.
TEST(DefReaderXml, AReadErrorAnywhereFailsTheDocument)
{
    TestDir dir;
    // Both a UTF-8 and an ISO-8859-1 declaration are tried, since each encoding may take its own
    // way through the read.
    for (const char* declaration : {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"}) {
        QByteArray xml = QByteArray(declaration) + "\n<root>\n";
        for (int i = 0; i < 20000; ++i) xml += "  <item id=\"" + QByteArray::number(i) + "\">Rohr</item>\n";
        xml += "</root>\n";
        const QString path = dir.write(QStringLiteral("share.xml"), xml);
        // The faults hit the open itself, the first byte, byte 100, a byte in the middle of the
        // item list and the last byte, so every stage of reading the file meets one.
        for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(100), qint64(300000), xml.size() - 1}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QLatin1String(declaration)).arg(at).toStdString());
            testfaults::ReadFault fault(QStringLiteral("share.xml"), at);
            TDefReaderXml reader(false, true);
            TDefTreeNode* root = nullptr;
            reader.ParseFile(path, root);
            std::unique_ptr<TDefTreeNode> owner(root);
            EXPECT_EQ(root, nullptr);
            // An open failure has its own message. Every other position uses the text that
            // ReadFault gives for that path and byte.
            const QString reason = at == platform_readFaultAtOpen ? QStringLiteral("Cannot open file: ") + path
                                                                  : testfaults::ReadFault::reason(path, at);
            EXPECT_EQ(reader.FailedDocuments().items(), QStringList{path + QStringLiteral(": ") + reason});
        }
        // With no ReadFault alive, the same file reads in full, so the failures above came from
        // the faults and not from the file.
        TDefReaderXml reader(false, true);
        TDefTreeNode* root = nullptr;
        reader.ParseFile(path, root);
        std::unique_ptr<TDefTreeNode> owner(root);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->getChildren().size(), 20000);
    }
}

TEST(DefReaderXml, ParseDocumentJoinsTheLines)
{
    TDefReaderXml reader(false, true);
    TDefTreeNode* root = nullptr;
    reader.ParseDocument(TStringList{QStringLiteral("<a>"), QStringLiteral("  <b>eins"), QStringLiteral("zwei</b>"),
                                     QStringLiteral("</a>")},
                         root);
    std::unique_ptr<TDefTreeNode> owner(root);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->getChildren()[0]->Text(), QStringLiteral("eins\r\nzwei"));
    EXPECT_EQ(root->getChildren()[0]->LineNumber(), 2);
}

TEST(DefReaderXml, ReplaceAndAppendOverlays)
{
    const auto root = parse(QStringLiteral(
        "<root id=\"7\">"
        "<layer id=\"7\" farbe=\"rot\"><name>alt</name></layer>"
        "<group><LAYER id=\"7\" replaceexisting=\"true\" farbe=\"blau\"><name>neu</name><extra/></LAYER></group>"
        "<list id=\"3\"><a/></list>"
        "<list id=\"3\" appendexisting=\"TRUE\"><b/><c><list id=\"3\" appendexisting=\"true\"><d/></list></c></list>"
        "<layer id=\"8\" appendexisting=\"true\"><nirgends/></layer>"
        "<root id=\"7\" replaceexisting=\"true\"/>"
        "</root>"));
    TDefReaderXml reader(false, true);
    // The overlays are applied where they appear in the tree.
    reader.ReplaceExistingNodes(root.get());

    EXPECT_EQ(root->IdAttribute(), QString()); // the root is never a target
    // Every overlay is taken out of the tree once handled, including layer id 8, which had no
    // target, and the root overlay. Only the replaced LAYER, the emptied group and the merged list
    // are left.
    EXPECT_EQ(childNames(root.get()), QStringList({"LAYER", "group", "list"}));
    const TDefTreeNode* layer = root->getChildren()[0];
    // Replaced in place, under the overlay's name, with the flags written as false.
    EXPECT_EQ(layer->Name(), QStringLiteral("LAYER"));
    EXPECT_EQ(layer->Parent(), root.get());
    // The target takes the overlay's name, attributes and children. Both flags are written as
    // false, and appendexisting, which the overlay did not have, is added at the end.
    EXPECT_EQ(layer->Attributes().items(), QStringList({"id=7", "replaceexisting=false", "farbe=blau", "appendexisting=false"}));
    EXPECT_EQ(childNames(layer), QStringList({"name", "extra"}));
    EXPECT_EQ(layer->getChildren()[0]->Text(), QStringLiteral("neu"));
    EXPECT_EQ(layer->getChildren()[0]->Parent(), layer);
    // The group held only the LAYER overlay, which was moved into the target's place.
    EXPECT_TRUE(root->getChildren()[1]->getChildren().isEmpty());
    // Appended: the children of both overlays (the inner one taken out of the outer one first).
    const TDefTreeNode* list = root->getChildren()[2];
    // The inner overlay inside c also targets list id 3, so its child d is appended there and c is
    // left empty.
    EXPECT_EQ(childNames(list), QStringList({"a", "b", "c", "d"}));
    EXPECT_TRUE(list->getChildren()[2]->getChildren().isEmpty());
    // An append target keeps its own attributes; unlike a replace, it gets no flags written.
    EXPECT_EQ(list->Attributes().items(), QStringList({"id=3"}));
}

TEST(DefReaderXml, OverlayTargetsDeeperThan200LevelsAreNotTouched)
{
    // Puts t below depth - 1 nested e elements and the replacing overlay directly under the root.
    auto build = [](int depth) {
        QString xml = QStringLiteral("<root>");
        for (int i = 1; i < depth; ++i) xml += QStringLiteral("<e>");
        xml += QStringLiteral("<t id=\"1\"><alt/></t>");
        for (int i = 1; i < depth; ++i) xml += QStringLiteral("</e>");
        xml += QStringLiteral("<t id=\"1\" replaceexisting=\"true\"><neu/></t></root>");
        return xml;
    };
    for (int depth : {200, 201}) {
        const auto root = parse(build(depth));
        TDefReaderXml reader(false, true);
        reader.ReplaceExistingNodes(root.get());
        TDefTreeNode* t = root->Find(QStringLiteral("t"), true);
        ASSERT_TRUE(t);
        // Depth 200 is still searched and replaced, while at depth 201 the old child alt stays.
        EXPECT_EQ(childNames(t), QStringList({depth == 200 ? "neu" : "alt"})) << depth;
        // The overlay is removed from under the root in both cases, even when it found no target.
        EXPECT_EQ(childNames(root.get()), QStringList({"e"}));
    }
}

TEST(DefReaderXml, NodesThatOverlaysBringInAreNoTargetsThemselves)
{
    // name[children] with "!" for a node whose overlay flags were written as false.
    std::function<QString(const TDefTreeNode*)> shape = [&](const TDefTreeNode* n) {
        // Builds a compact picture of the tree, such as r[a![a,a]], so each case checks the whole
        // shape at once.
        QString s = n->Name();
        if (n->Attributes().indexOfName(QStringLiteral("replaceexisting")) >= 0) s += u'!';
        QStringList children;
        for (const TDefTreeNode* c : n->getChildren()) children << shape(c);
        if (!children.isEmpty()) s += u'[' + children.join(u',') + u']';
        return s;
    };
    struct Case {
        const char* xml;
        const char* tree;
    };
    // In the last case the outer a and its original child a are both targets, so each receives a
    // and y. The a nodes that were appended are not targeted again, which gives r[a[a[a,y],a,y]].
    const Case cases[] = {
        // An overlay whose own content matches its key: copied once, not applied to the copy again.
        {R"(<r><a id="1"/><a id="1" appendexisting="true"><a id="1"/></a></r>)", "r[a[a]]"},
        {R"(<r><a id="1"/><a id="1" appendexisting="true"><a id="1"/><a id="1"/></a></r>)", "r[a[a,a]]"},
        {R"(<r><a id="1"><x/></a><a id="1" replaceexisting="true"><a id="1"/><a id="1"/></a></r>)", "r[a![a,a]]"},
        // Two overlays bringing in each other's targets.
        {R"(<r><a id="1"/><b id="2"/><a id="1" appendexisting="true"><b id="2"/></a>)"
         R"(<b id="2" appendexisting="true"><a id="1"/></b></r>)",
         "r[a[b],b[a]]"},
        // The children a target had before are still targets, those appended are not.
        {R"(<r><a id="1"><a id="1"/></a><a id="1" appendexisting="true"><a id="1"/><y/></a></r>)",
         "r[a[a[a,y],a,y]]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const auto root = parse(QString::fromUtf8(c.xml));
        ASSERT_TRUE(root);
        TDefReaderXml reader(false, true);
        reader.ReplaceExistingNodes(root.get());
        EXPECT_EQ(shape(root.get()), QString::fromUtf8(c.tree));
    }
}

TEST(DefReaderXml, DeleteOverlaysRemoveEveryNodeWithTheirId)
{
    // The delete overlay x removes every node with id 7 below the root, including c, whose
    // attribute is spelled ID, but not keep with id 70. The overlay y removes z and itself. The
    // overlay n has no id and stays.
    const auto root = parse(QStringLiteral(
        "<root id=\"7\">"
        "<a id=\"7\"><inner/></a>"
        "<b><c ID=\"7\"/><keep id=\"70\"/></b>"
        "<x id=\"7\" deleteexisting=\"true\"/>"
        "<d id=\"8\"><y id=\"9\" deleteexisting=\"TRUE\"/></d>"
        "<z id=\"9\"/>"
        "<n deleteexisting=\"true\"/>"
        "</root>"));
    TDefReaderXml reader(false, true);
    reader.DeleteExistingNodes(root.get());
    // A null root is accepted and changes nothing.
    reader.DeleteExistingNodes(nullptr);
    EXPECT_EQ(root->IdAttribute(), QStringLiteral("7"));
    // The root keeps its id 7 and is not deleted, although the overlay x carries the same id.
    EXPECT_EQ(childNames(root.get()), QStringList({"b", "d", "n"}));
    EXPECT_EQ(childNames(root->getChildren()[0]), QStringList({"keep"}));
    EXPECT_TRUE(root->getChildren()[1]->getChildren().isEmpty());
}

TEST(DefReaderXml, IsValidFile)
{
    TestDir dir;
    struct Case {
        const char* bytes;
        bool valid;
    };
    // A file is valid only when <?xml is its very first text, in either case, after an optional
    // UTF-8 BOM. A leading line break or blank, a missing declaration, a line break right after
    // <?xml, and an empty file all fail.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><a/>", true},
        {"<?XML version=\"1.0\"?><a/>", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", true},
        {"\n<?xml version=\"1.0\"?><a/>", false},
        {" <?xml version=\"1.0\"?>", false},
        {"<a/>", false},
        {"<?xml\nversion=\"1.0\"?><a/>", false},
        {"", false},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString path = dir.write(QStringLiteral("f%1.xml").arg(i++), QByteArray(c.bytes));
        TDefReaderXml reader(false, true);
        EXPECT_EQ(reader.IsValidFile(path), c.valid) << c.bytes;
    }
    TDefReaderXml reader(false, true);
    EXPECT_FALSE(reader.IsValidFile(dir.file(QStringLiteral("missing.xml"))));
    // A missing path and a folder are both reported as not valid.
    EXPECT_FALSE(reader.IsValidFile(dir.path()));
}

TEST(DefReaderXml, ReadRootElementName)
{
    TestDir dir;
    QByteArray far = "<?xml version=\"1.0\"?>\n";
    for (int i = 2; i < 59; ++i) far += "\n";
    struct Case {
        QByteArray bytes;
        const char16_t* name;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n</TRANSFER>", u"TRANSFER"},
        {"<?xml version=\"1.0\"?>\n<root>\n<child a=\"1\"/>\n</root>", u"child"},   // a tag without a blank is passed over
        {"<?xml version=\"1.0\"?>\n<root>\n</root>", u""},
        {"<?xml version=\"1.0\"?>\n\n   <ns:wurzel\tx=\"1\" y=\"2\">", u"ns:wurzel\tx=\"1\""},
        {"<?xml version=\"1.0\"?>\n<!-- Kommentar -->\n<a b=\"c\"/>", u"!--"},
        {"<a b=\"c\"/>", u""},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a b=\"c\"/>", u"a"},
        {far + "<a b=\"c\"/>\n", u"a"},           // line 59
        {far + "\n<a b=\"c\"/>\n", u""},          // line 60
        {"<?xml version=\"1.0\"?>\n<Gew\xC3\xA4sser x=\"1\"/>", u"Gewässer"},
        {"<?xml version=\"1.0\"?>\n<Gew\xE4sser x=\"1\"/>", u"Gewässer"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString path = dir.write(QStringLiteral("r%1.xml").arg(i++), c.bytes);
        TDefReaderXml reader(false, true);
        // Starting from a non-empty value shows that the result is overwritten, and with an empty
        // string when nothing is found.
        QString name = QStringLiteral("stale");
        reader.ReadRootElementName(path, name);
        EXPECT_EQ(name, QString::fromUtf16(c.name)) << c.bytes.left(60).toStdString();
    }
    TDefReaderXml reader(false, true);
    QString name = QStringLiteral("stale");
    reader.ReadRootElementName(dir.file(QStringLiteral("missing.xml")), name);
    EXPECT_EQ(name, QString());
}

TEST(DefReaderXml, FactoryAndDecoding)
{
    TDefReaderXml reader(false, true);
    // The value 3 names no parser implementation, so no parser is created; MSXML_SAX2 gives one.
    EXPECT_FALSE(TXmlParserFactory::CreateParser(static_cast<TEnumXmlParserImpl>(3), &reader, false, true));
    EXPECT_TRUE(TXmlParserFactory::CreateParser(MSXML_SAX2, &reader, false, true));
    // XmlDecode returns &amp; unchanged.
    EXPECT_EQ(reader.XmlDecode(QStringLiteral("&amp;")), QStringLiteral("&amp;"));
}

namespace {

QStringList traceLines(const QString& file)
{
    // The trace file is ANSI text with CRLF line ends. The final CRLF would leave one empty
    // element, which is dropped.
    QStringList lines = ansi_decode(readFileBytes(file)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

} // namespace

TEST(DefReaderXml, TheParserHoldsAnExitGuardForItsLifetime)
{
    TestDir dir;
    // XDG_CONFIG_HOME and XDG_RUNTIME_DIR point into the test folder. The runtime folder is made
    // owner-only, as the XDG base directory rules require.
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file(QStringLiteral("config"))};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.file(QStringLiteral("run"))};
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("run"))));
    QFile::setPermissions(dir.file(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        RegistryStore store;
        ASSERT_TRUE(store.openKey(QStringLiteral("Software\\Sylvar"), true));
        // An empty DebugExitGuard value is written under the key, and debugGuard_initialize then
        // produces a trace file.
        ASSERT_TRUE(store.writeString(QStringLiteral("DebugExitGuard"), QString()));
    }
    debugGuard_initialize();
    const QString file = debugGuard_traceFileName();
    ASSERT_FALSE(file.isEmpty());
    {
        TDefReaderXml reader(false, true);
        TDefTreeNode* root = nullptr;
        reader.ParseText(QStringLiteral("<a/>"), root);
        delete root;
        const QStringList lines = traceLines(file);
        // While the reader is alive, the fourth line is already the parser's Entry record and no
        // Exit has been written yet.
        ASSERT_EQ(lines.size(), 4);
        const QStringList entry = lines[3].split(u'\t');
        ASSERT_EQ(entry.size(), 6);
        EXPECT_EQ(entry[4], QStringLiteral("TMsXmlParser"));
        EXPECT_EQ(entry[5], QStringLiteral("Entry"));
    }
    const QStringList lines = traceLines(file);
    ASSERT_EQ(lines.size(), 5);
    const QStringList entry = lines[3].split(u'\t');
    const QStringList exit = lines[4].split(u'\t');
    ASSERT_EQ(exit.size(), 6);
    // The Exit record repeats the third field of its Entry, which ties the two records of one
    // guard together.
    EXPECT_EQ(exit[2], entry[2]);
    EXPECT_EQ(exit[4], QStringLiteral("TMsXmlParser"));
    EXPECT_EQ(exit[5], QStringLiteral("Exit"));

    // Removing the key and initializing again turns the guards off, so later tests write no trace.
    RegistryStore().deleteKey(QStringLiteral("SOFTWARE\\SYLVAR"));
    debugGuard_initialize();
    EXPECT_FALSE(debugGuard_exitGuardsOn());
}
