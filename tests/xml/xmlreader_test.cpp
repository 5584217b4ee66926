// The line-based XML reader: line preparation, the tree reader and the sequential cursor.

#include "xml/xmlreader.h"

#include "foundation/debugmessages.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

// A whole document on one line; once prepared it gives five lines: <a x="1">, <b>t, </b>, <c/>,
// </a>. The tree, cursor and progress tests below rely on that split.
const QByteArray kOneLine = "<a x=\"1\"><b>t</b><c/></a>";

// Unwraps a TStringList into its items so results compare against QStringList literals.
QStringList lines(const TStringList& l) { return l.items(); }

class XmlReaderTest : public ::testing::Test {
protected:
    // Frees the cursor's loaded lines after each test, so a test that calls xmlReader_loadLines
    // leaves no lines for the next one. CursorNavigation relies on this when it first expects a
    // null list.
    void TearDown() override { xmlReader_freeLines(); }
    // Each test writes its input files through this folder object and passes the returned path on.
    TestDir dir;
};

TEST_F(XmlReaderTest, OneLineFileGivesOneTagPerLine)
{
    // Each opening tag keeps its text on its line, while closing and self-closing tags get lines
    // of their own.
    const QString f = dir.write("a.xml", kOneLine);
    EXPECT_EQ(lines(xmlReader_prepareLines(f)),
              (QStringList{"<a x=\"1\">", "<b>t", "</b>", "<c/>", "</a>"}));
}

// A file the share cannot read whole (an open that fails, a read error at any byte) gives no lines, not
// those of its first part, and the log window says why; a missing file is a quiet trace.
TEST_F(XmlReaderTest, AFileThatCannotBeReadWholeGivesNoLines)
{
    // 500 elements of about 12 bytes each make the file about 6 KB, so the fault offset 4096 falls
    // inside it rather than past its end.
    QByteArray text = "<?xml version=\"1.0\"?>\r\n<a>\r\n";
    for (int i = 0; i < 500; ++i)
        text += "<b>" + QByteArray::number(i) + "</b>\r\n";
    text += "</a>\r\n";
    const QString f = dir.write("share.xml", text);
    // The faults cover the open itself, the first and the second byte, a 4096 boundary and the
    // last byte; each must leave no lines at all.
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(1), qint64(4096), qint64(text.size() - 1)}) {
        TraceRecorder trace;
        // The fault lasts for one loop pass, and the read after the loop relies on it being gone.
        testfaults::ReadFault fault(QStringLiteral("share.xml"), at);
        EXPECT_TRUE(xmlReader_prepareLines(f).isEmpty()) << at;
        ASSERT_FALSE(trace.messages.empty());
        // Level 0 carries the reason for a read failure, unlike the level 2 trace of a missing
        // file below.
        EXPECT_EQ(trace.messages.back().level, 0);
        EXPECT_EQ(trace.messages.back().text, testfaults::ReadFault::reason(f, at));
    }
    // 1 declaration + 1 <a> + 500 × 2 + 1 </a> = 1003 lines once no fault is active.
    EXPECT_EQ(xmlReader_prepareLines(f).count(), 1003); // the declaration, <a>, each <b>...</b> as two, </a>
    // A fresh recorder, so only the missing file's messages are checked.
    TraceRecorder trace;
    EXPECT_TRUE(xmlReader_prepareLines(dir.file("none.xml")).isEmpty());
    ASSERT_FALSE(trace.messages.empty());
    EXPECT_EQ(trace.messages.back().level, 2);
}

TEST_F(XmlReaderTest, LinePreparationCases)
{
    struct Case {
        const char* input;
        QStringList expected;
    } cases[] = {
        // A comment over three lines disappears; text before it stays.
        {"<a>\nkeep <!-- one\ntwo\nthree --> <b/>\n</a>", {"<a>", "keep", "<b/>", "</a>"}},
        // Two comments on one line.
        {"<a><!-- x --><b/><!-- y --></a>", {"<a>", "<b/>", "</a>"}},
        // A line ending neither with ">" nor a quote is joined with the next.
        {"<a x=\"1\"\ny=\"2\">\n<b>one\ntwo</b>", {"<a x=\"1\"", "y=\"2\">", "<b>one two", "</b>"}},
        // Garbage before the declaration on the first line is cut.
        {"xx<?xml version=\"1.0\"?><r/>", {"<?xml version=\"1.0\"?>", "<r/>"}},
        // Empty lines disappear; blanks around lines are trimmed.
        {"\n\n   <r>  \n\n  </r>   \n", {"<r>", "</r>"}},
        // Blanks before the next tag do not stay on a line (a self-closing tag still ends with "/>").
        {"<r><b/>  <c>t </c></r>", {"<r>", "<b/>", "<c>t", "</c>", "</r>"}},
        // An unclosed comment swallows the rest.
        {"<r><!-- open\n<b/>\n", {"<r>"}},
    };
    for (const Case& c : cases) {
        // Each case rewrites the same file name, replacing the previous input.
        const QString f = dir.write("c.xml", c.input);
        EXPECT_EQ(lines(xmlReader_prepareLines(f)), c.expected) << c.input;
    }
}

TEST_F(XmlReaderTest, ManyCommentsAreStrippedInOnePass)
{
    // 0.9 MB: 100000 comments on one line, then comments over three lines each.
    const int n = 100000;
    QByteArray oneLine = "<r>";
    for (int i = 0; i < n; ++i) oneLine += "<!--c-->x";
    QByteArray ownLines = "\n";
    // These comments fill whole lines, so stripping them leaves only empty lines, which are
    // dropped.
    for (int i = 0; i < 1000; ++i) ownLines += "<!--\nc\n-->\n";
    const QString f = dir.write("comments.xml", oneLine + ownLines + "<e/></r>");
    const QStringList got = lines(xmlReader_prepareLines(f));
    // Three lines: the long first line, then <e/> and </r> split from the line they share.
    ASSERT_EQ(got.size(), 3);
    // Each comment leaves one blank behind, and the line is cut before the next tag.
    EXPECT_EQ(got[0], QStringLiteral("<r>") + QStringLiteral(" x").repeated(n));
    EXPECT_EQ(got[1], QStringLiteral("<e/>"));
    EXPECT_EQ(got[2], QStringLiteral("</r>"));
}

TEST_F(XmlReaderTest, TreeOfOneLineFile)
{
    const QString f = dir.write("a.xml", kOneLine);
    std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(f);
    ASSERT_TRUE(root);
    // The root is a nameless container, and the document's elements hang below it.
    EXPECT_TRUE(root->name.isEmpty());
    ASSERT_EQ(root->items.size(), 1u);
    const TXmlTreeNode* a = root->items[0].get();
    EXPECT_EQ(a->name, "a");
    EXPECT_EQ(a->attributes.items(), QStringList{"x=1"});
    EXPECT_EQ(a->parent, root.get());
    // xmlLine is the index of the prepared line where the element starts: <a> at 0, <b>t at 1.
    EXPECT_EQ(a->xmlLine, 0);
    ASSERT_EQ(a->items.size(), 1u);  // <c/> makes no node
    EXPECT_EQ(a->CountChildren, 1);
    EXPECT_EQ(a->items[0]->name, "b");
    EXPECT_EQ(a->items[0]->text, "t");
    EXPECT_EQ(a->items[0]->xmlLine, 1);
    EXPECT_TRUE(a->text.isEmpty());
}

TEST_F(XmlReaderTest, SelfClosingWithBlankMakesEmptyNode)
{
    // Unlike <c/> in kOneLine, <c /> with a blank before the slash becomes a node of its own, with
    // no text and no children.
    const QString f = dir.write("a.xml", "<a x=\"1\"><b>t</b><c /></a>");
    std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(f);
    ASSERT_TRUE(root);
    const TXmlTreeNode* a = root->items[0].get();
    ASSERT_EQ(a->items.size(), 2u);
    EXPECT_EQ(a->items[1]->name, "c");
    EXPECT_TRUE(a->items[1]->text.isEmpty());
    EXPECT_TRUE(a->items[1]->items.empty());
}

TEST_F(XmlReaderTest, TreeWithDeclarationAttributesAndText)
{
    const QString f = dir.write("d.xml",
                                "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
                                "<root>\n"
                                "  <item id=\"7\" flag=\"TRUE\" note=\"a &amp; b\n"
                                "     continued\" empty=\"\" bad=\"x1\">\n"
                                "    <name>R&#252;ti &lt;1&gt;</name>\n"
                                "  </item>\n"
                                "  <text>say \"a\"\nthen \"b\"\nend</text>\n"
                                "</root>\n");
    std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(f);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->items.size(), 2u);
    // The declaration becomes the root's first node, named ?xml, and keeps its attributes.
    EXPECT_EQ(root->items[0]->name, "?xml");
    EXPECT_EQ(root->items[0]->attributes.value(u"encoding"), "windows-1252");
    const TXmlTreeNode* r = root->items[1].get();
    ASSERT_EQ(r->items.size(), 2u);
    const TXmlTreeNode* item = r->items[0].get();
    // A value that is not a whole number, like x1, gives back the default, as a missing attribute
    // does.
    EXPECT_EQ(item->readIntAttribute("id", -1), 7);
    EXPECT_EQ(item->readIntAttribute("bad", -1), -1);
    EXPECT_EQ(item->readIntAttribute("missing", -2), -2);
    EXPECT_TRUE(item->readBoolAttribute("flag", false));
    // The value split over two lines is joined with one blank, and its entity is decoded.
    EXPECT_EQ(item->ReadStrAttribute("note", "-"), "a & b continued");
    // An empty value counts as absent and returns the default.
    EXPECT_EQ(item->ReadStrAttribute("empty", "-"), "-");
    ASSERT_EQ(item->items.size(), 1u);
    // Numeric and named entities in element text are decoded: &#252; becomes ü, and &lt; and &gt;
    // become angle brackets.
    EXPECT_EQ(item->items[0]->text, QString::fromUtf8("Rüti <1>"));
    // Text over three prepared lines keeps all three parts, joined with CR.
    EXPECT_EQ(r->items[1]->text, "say \"a\"\rthen \"b\"\rend");
}

TEST_F(XmlReaderTest, BoolAttributeValues)
{
    struct Case {
        const char* value;
        bool def;
        bool expected;
    } cases[] = {{"TRUE", false, true}, {"true", false, true}, {"False", true, false},
                 {"yes", false, false}, {"yes", true, true},   {"", true, true}};
    // True and false are read regardless of case; any other value, empty included, returns the
    // default.
    for (const Case& c : cases) {
        TXmlTreeNode n;
        n.attributes.add(QStringLiteral("v=") + c.value);
        EXPECT_EQ(n.readBoolAttribute("v", c.def), c.expected) << c.value;
    }
}

TEST_F(XmlReaderTest, EntityDecoding)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"}, {"&LT;&st;", "<<"},    {"&#65;&#x42;&#X43;", "ABC"},
        {"&amp;lt;", "&lt;"},                    {"&unknown; & x", "&unknown; & x"},
        {"&#0;&#xZZ;", "&#0;&#xZZ;"},            {"&#x110000;", "&#x110000;"},
        {"K&#65279;&#xFEFF;", "K\xEF\xBB\xBF\xEF\xBB\xBF"}, {"&#x1F600;", "\xF0\x9F\x98\x80"},
    };
    // Named entities match regardless of case, and &st; also gives <. Decimal and hex references
    // (with x or X) are decoded. Decoding takes one pass, so &amp;lt; ends as &lt;. Unknown names,
    // a lone &, &#0;, bad hex digits and code points above 0x10FFFF stay as written. U+FEFF is
    // kept, and U+1F600 becomes a four-byte UTF-8 character.
    for (const Case& c : cases) EXPECT_EQ(xmlReader_decodeText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(XmlReaderTest, Utf8DeclaredIsDecodedByBothReaders)
{
    const QString f = dir.write("u.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b>\xC3\xBC\xC3\xA4</b></a>\n");
    xmlReader_loadLines(f);
    QString name, text;
    TStringList attrs;
    // Prepared lines here are 0 declaration, 1 <a>, 2 <b>üä, 3 </b>, 4 </a>, so index 2 is the <b>
    // element.
    xmlReader_readElement(2, name, text, attrs);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(text, QString::fromUtf8("üä"));
    std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(f);
    ASSERT_TRUE(root);
    // items[0] is the ?xml node, so the <a> element is items[1].
    EXPECT_EQ(root->items[1]->items[0]->text, QString::fromUtf8("üä"));
}

TEST_F(XmlReaderTest, EncodingChoice)
{
    struct Case {
        QByteArray bytes;
        QString expected;
    } cases[] = {
        // Declared single-byte encoding: bytes as Windows-1252.
        {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xFC</a>", QString::fromUtf8("ü")},
        // No declaration, valid UTF-8.
        {"<a>\xC3\xBC</a>", QString::fromUtf8("ü")},
        // Declared UTF-8 but invalid bytes: read as Windows-1252.
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xFC</a>", QString::fromUtf8("ü")},
        // A UTF-8 byte-order mark.
        {"\xEF\xBB\xBF<a>\xC3\xBC</a>", QString::fromUtf8("ü")},
    };
    for (const Case& c : cases) {
        const QString f = dir.write("e.xml", c.bytes);
        std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(f);
        ASSERT_TRUE(root);
        // The last root item is <a> whether or not a ?xml node comes before it.
        const TXmlTreeNode* a = root->items.back().get();
        EXPECT_EQ(a->name, "a");
        EXPECT_EQ(a->text, c.expected) << c.bytes.toStdString();
    }
}

TEST_F(XmlReaderTest, CursorNavigation)
{
    // Lines: 0 <a x="1">, 1 <b>t, 2 </b>, 3 <c/>, 4 </a>
    const QString f = dir.write("a.xml", kOneLine);
    EXPECT_EQ(xmlReader_lineList(), nullptr);
    // Before any load the cursor has no lines and finds nothing.
    EXPECT_EQ(xmlReader_getFirstChild(-1), -1);
    xmlReader_loadLines(f);
    ASSERT_NE(xmlReader_lineList(), nullptr);
    EXPECT_EQ(xmlReader_getLineCount(), 5);
    struct Case {
        int line;
        int firstChild;
        int nextSibling;
    } cases[] = {{-1, 0, 0}, {0, 1, -1}, {1, -1, 3}, {3, -1, -1}, {4, -1, -1}, {5, -1, -1}, {99, -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(xmlReader_getFirstChild(c.line), c.firstChild) << c.line;
        EXPECT_EQ(xmlReader_getNextSibling(c.line), c.nextSibling) << c.line;
    }
    QStringList walked;
    // Walks the children of <a>: the first child, then next siblings until -1.
    for (int c = xmlReader_getFirstChild(0); c >= 0; c = xmlReader_getNextSibling(c)) {
        QString name, text;
        TStringList attrs;
        xmlReader_readElement(c, name, text, attrs);
        walked << name + u'=' + text;
    }
    // The self-closing slash stays in the name read from <c/>, and its text is empty.
    EXPECT_EQ(walked, (QStringList{"b=t", "c/="}));
    xmlReader_freeLines();
    EXPECT_EQ(xmlReader_lineList(), nullptr);
    EXPECT_EQ(xmlReader_getLineCount(), 0);
}

TEST_F(XmlReaderTest, ReadElementAttributes)
{
    // Prepared lines: 0 <r>, 1 <e .../>, 2 <f>x, 3 </f>, 4 <g k=v/>, 5 </r>.
    const QString f = dir.write("e.xml", "<r>\n<e y=\"2\" z=\"3 &amp; 4\"/>\n<f>x</f>\n<g k=v/>\n</r>");
    xmlReader_loadLines(f);
    // The stale values show that readElement overwrites name and text and clears the attribute
    // list.
    QString name = "old", text = "old";
    TStringList attrs{"stale=1"};
    xmlReader_readElement(1, name, text, attrs);
    EXPECT_EQ(name, "e");
    EXPECT_TRUE(text.isEmpty());
    // Attribute values lose their quotes and have their entities decoded.
    EXPECT_EQ(attrs.items(), (QStringList{"y=2", "z=3 & 4"}));
    xmlReader_readElement(4, name, text, attrs);  // an unquoted value ends the parsing
    EXPECT_EQ(name, "g");
    EXPECT_TRUE(attrs.isEmpty());
    xmlReader_readElement(5, name, text, attrs);  // the last line is not read
    EXPECT_TRUE(name.isEmpty());
    // A negative index also yields an empty name.
    xmlReader_readElement(-3, name, text, attrs);
    EXPECT_TRUE(name.isEmpty());
}

TEST_F(XmlReaderTest, MalformedAndMissingInputNeverCrashes)
{
    // A missing or empty file gives no tree at all.
    EXPECT_EQ(xmlReader_readXmlTree(dir.file("missing.xml")), nullptr);
    EXPECT_EQ(xmlReader_readXmlTree(dir.write("empty.xml", "")), nullptr);
    xmlReader_loadLines(dir.file("missing.xml"));
    EXPECT_EQ(xmlReader_getLineCount(), 0);
    EXPECT_EQ(xmlReader_getFirstChild(-1), -1);

    const char* bad[] = {
        "<a x=\"unterminated\n<b>\n",  // the lines end inside an attribute
        "<a><b><c>text",               // never closed
        "</x></y><a/>",                // closing tags first
        "<a x=><b y=\"1\"",            // broken attributes
        "<<<>>>",                      "text only", "<a\n", "<a>&#xFFFFFFFFFF;</a>",
    };
    for (const char* b : bad) {
        const QString f = dir.write("bad.xml", b);
        std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(f);
        // Malformed text still yields a tree, however partial.
        EXPECT_TRUE(root) << b;
        xmlReader_loadLines(f);
        // Runs from -1 to one past the last line, so both edge indexes are tried on every bad
        // input.
        for (int i = -1; i <= xmlReader_getLineCount(); ++i) {
            QString n, t;
            TStringList at;
            xmlReader_getFirstChild(i);
            xmlReader_getNextSibling(i);
            xmlReader_readElement(i, n, t, at);
        }
    }
    // An element never closed takes the text up to the end.
    std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(dir.write("open.xml", "<a><b><c>text"));
    ASSERT_TRUE(root);
    // The chain a, b, c is built from the unclosed tags, and c keeps the trailing text.
    EXPECT_EQ(root->items[0]->items[0]->items[0]->text, "text");
}

TEST_F(XmlReaderTest, DeepNestingIsReadAndFreedWithoutRecursion)
{
    // 100000 levels, with each <n> and </n> on its own line and the leaf text in the middle.
    const int depth = 100000;
    QByteArray xml;
    for (int i = 0; i < depth; ++i) xml += "<n>\n";
    xml += "leaf\n";
    for (int i = 0; i < depth; ++i) xml += "</n>\n";
    std::unique_ptr<TXmlTreeNode> root = xmlReader_readXmlTree(dir.write("deep.xml", xml));
    ASSERT_TRUE(root);
    const TXmlTreeNode* n = root.get();
    int levels = 0;
    // Follows first children down to count the levels; the root itself is not counted.
    while (!n->items.empty()) {
        n = n->items[0].get();
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    // The innermost <n> holds the text.
    EXPECT_EQ(n->text, "leaf");
}

TEST_F(XmlReaderTest, ProgressReachesLineCountAndReturnsToZero)
{
    TraceRecorder rec;
    const QString f = dir.write("a.xml", kOneLine);
    ASSERT_TRUE(xmlReader_readXmlTree(f));
    // The maximum is the prepared line count of kOneLine, five, and the position goes back to 0
    // after reading.
    EXPECT_EQ(debugMessage_progressMax(), 5);
    EXPECT_EQ(debugMessage_progressPosition(), 0);
}

}  // namespace
