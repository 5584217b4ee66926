// The platform SAX reader on expat: names, attributes, merged character data, comments, positions,
// errors, limits and the refusal of external entities.

#include "platform/saxreader.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

namespace {

// Records each handler call as one line of text, so that a test can compare a whole parse against
// a list. throwAt makes startElement throw at a chosen element. errors counts fatalError calls,
// and lastErrorCode keeps the code of the latest one.
struct Recorder : SaxContentHandler, SaxErrorHandler, SaxLexicalHandler {
    QStringList events;
    const SaxLocator* locator = nullptr;
    QString throwAt; // element name at whose start a handler throws
    int errors = 0;
    int lastErrorCode = 0;

    void setDocumentLocator(const SaxLocator* l) override { locator = l; }
    void startDocument() override { events << QStringLiteral("startDocument"); }
    void endDocument() override { events << QStringLiteral("endDocument"); }
    void startElement(const QString& qName, const SaxAttributes& atts) override
    {
        // The throw comes before anything is recorded, so the failing element leaves no "start"
        // event; AnExceptionInAHandlerStopsTheParseAndPassesThrough relies on that.
        if (qName == throwAt) throw std::runtime_error("handler failed");
        QString s = QStringLiteral("start ") + qName;
        // Attributes are appended in the order SaxAttributes yields them. The first test expects
        // document order (z before a), not sorted order.
        for (const SaxAttribute& a : atts) s += u' ' + a.qName + u'=' + a.value;
        events << s;
    }
    void endElement(const QString& qName) override { events << QStringLiteral("end ") + qName; }
    void characters(const QString& text) override { events << QStringLiteral("chars [") + text + u']'; }
    void comment(const QString& text) override { events << QStringLiteral("comment [") + text + u']'; }
    void fatalError(const SaxLocator& l, const QString& message, int code) override
    {
        ++errors;
        lastErrorCode = code;
        // The "error line:column message" form lets MalformedInputReportsLineAndColumn check the
        // reported position by the prefix of the last event.
        events << QStringLiteral("error %1:%2 %3").arg(l.lineNumber()).arg(l.columnNumber()).arg(message);
    }
};

// Wires one Recorder into a fresh SaxReader as both content and error handler. It becomes the
// lexical handler only when comments is true, and that alone decides whether comment events are
// delivered.
struct Fixture {
    Recorder rec;
    SaxReader reader;
    explicit Fixture(bool comments = false)
    {
        reader.setContentHandler(&rec);
        reader.setErrorHandler(&rec);
        if (comments) reader.setLexicalHandler(&rec);
    }
    // Events without the document brackets.
    QStringList inner() const
    {
        // Works on a copy, so rec.events still holds the brackets for tests that look at the full
        // sequence.
        QStringList e = rec.events;
        e.removeAll(QStringLiteral("startDocument"));
        e.removeAll(QStringLiteral("endDocument"));
        return e;
    }
};

} // namespace

TEST(SaxReader, QualifiedNamesAndAttributesInDocumentOrder)
{
    Fixture f;
    // &lt; and &#228; decode to < and ä. The xmlns declarations arrive as ordinary attributes
    // under their prefixed names, and element names keep their prefixes.
    f.reader.parse(u"<ili:a xmlns:ili=\"urn:x\" z=\"1\" a='2' m=\"&lt;&#228;\"><geom:b xmlns:geom=\"urn:g\"/></ili:a>");
    EXPECT_EQ(f.rec.events, QStringList({"startDocument", "start ili:a xmlns:ili=urn:x z=1 a=2 m=<ä",
                                         "start geom:b xmlns:geom=urn:g", "end geom:b", "end ili:a",
                                         "endDocument"}));
}

TEST(SaxReader, CharacterDataBetweenMarkupComesInOnePiece)
{
    Fixture f;
    // The entity references, the character reference, the CDATA section and the line breaks must
    // all merge into a single characters call, with \r\n normalized to \n.
    f.reader.parse(u"<a>Rohr &amp; Schacht &#x41;<![CDATA[<x>]]>\r\n  zwei\n</a>");
    EXPECT_EQ(f.inner(), QStringList({"start a", "chars [Rohr & Schacht A<x>\n  zwei\n]", "end a"}));
}

TEST(SaxReader, CommentsOnlyWithALexicalHandler)
{
    {
        Fixture f(true);
        // With a lexical handler, the comment splits the text into two characters events, x and y.
        // Without one (below), the same input gives a single "xy".
        f.reader.parse(u"<!-- vorne --><a>x<!-- c -->y</a>");
        EXPECT_EQ(f.inner(), QStringList({"comment [ vorne ]", "start a", "chars [x]", "comment [ c ]", "chars [y]", "end a"}));
    }
    {
        Fixture f(false);
        f.reader.parse(u"<!-- vorne --><a>x<!-- c -->y</a>");
        EXPECT_EQ(f.inner(), QStringList({"start a", "chars [xy]", "end a"}));
    }
}

TEST(SaxReader, LocatorGivesOneBasedPositions)
{
    // Logs the locator position at each start tag and each text event, so the test can see where
    // each was reported.
    struct Positions : SaxContentHandler {
        const SaxLocator* l = nullptr;
        QStringList seen;
        void setDocumentLocator(const SaxLocator* loc) override { l = loc; }
        void startElement(const QString& q, const SaxAttributes&) override
        {
            seen << QStringLiteral("%1@%2:%3").arg(q).arg(l->lineNumber()).arg(l->columnNumber());
        }
        void endElement(const QString&) override {}
        void characters(const QString& t) override
        {
            seen << QStringLiteral("text %1@%2:%3").arg(t.trimmed()).arg(l->lineNumber()).arg(l->columnNumber());
        }
    } p;
    SaxReader reader;
    reader.setContentHandler(&p);
    // Traced: "<a>" takes columns 1 to 3, so the text after it starts at 1:4. <b> starts at 2:3
    // after two spaces, t at 2:6, and </b> ends at column 10, so the last text starts at 2:11.
    reader.parse(u"<a>\n  <b>t</b>\n</a>");
    // Text is reported at the position where it began, even though it is delivered at the next tag.
    EXPECT_EQ(p.seen, QStringList({"a@1:1", "text @1:4", "b@2:3", "text t@2:6", "text @2:11"}));
}

TEST(SaxReader, MalformedInputReportsLineAndColumn)
{
    struct Case {
        const char16_t* xml;
        int line;
        int column;
    };
    const Case cases[] = {
        {u"<a>\n<b></a>", 2, 6},     // mismatched end tag: at its name
        {u"<a>\n  <b x=1/></a>", 2, 8}, // unquoted attribute value
        {u"<a>&bogus;</a>", 1, 4},    // undefined entity
        {u"<a>\n<b>", 2, 4},          // unclosed: at the end of the text
        {u"", 1, 1},                  // no element at all
        {u"<a/><b/>", 1, 5},          // a second root element
    };
    // A fresh Fixture per case keeps the error count and the events of one case out of the next.
    for (const Case& c : cases) {
        Fixture f;
        try {
            f.reader.parse(c.xml);
            ADD_FAILURE() << "no error for " << QString::fromUtf16(c.xml).toStdString();
        } catch (const SaxError& e) {
            EXPECT_EQ(e.line(), c.line) << QString::fromUtf16(c.xml).toStdString();
            EXPECT_EQ(e.column(), c.column) << QString::fromUtf16(c.xml).toStdString();
            EXPECT_FALSE(e.message().isEmpty());
            // Exactly one fatalError call per failed parse, and its event must be the last one
            // recorded. So the handler is told before SaxError is thrown, and nothing is reported
            // after it.
            EXPECT_EQ(f.rec.errors, 1);
            EXPECT_TRUE(f.rec.events.last().startsWith(QStringLiteral("error %1:%2 ").arg(c.line).arg(c.column)));
        }
    }
}

TEST(SaxReader, AnExceptionInAHandlerStopsTheParseAndPassesThrough)
{
    Fixture f;
    f.rec.throwAt = QStringLiteral("b");
    EXPECT_THROW(f.reader.parse(u"<a><x/><b/><c/>text</a>"), std::runtime_error);
    EXPECT_EQ(f.inner(), QStringList({"start a", "start x", "end x"}));
    EXPECT_EQ(f.rec.errors, 0);
    // The reader is usable again afterwards.
    f.rec.events.clear();
    f.rec.throwAt.clear();
    // A second parse on the same reader and handlers must work normally after the aborted one.
    f.reader.parse(u"<z/>");
    EXPECT_EQ(f.inner(), QStringList({"start z", "end z"}));
}

// Each document would bring the text GEHEIM into the events only if the parser read the file
// behind an external entity or DTD.
TEST(SaxReader, ExternalEntitiesAreNeverRead)
{
    TestDir dir;
    const QString secret = dir.write(QStringLiteral("secret.txt"), "GEHEIM");
    const QString dtd = dir.write(QStringLiteral("evil.dtd"), "<!ENTITY leak \"GEHEIM\">");
    const QString url = QStringLiteral("file://") + secret;
    const QString dtdUrl = QStringLiteral("file://") + dtd;
    const QString documents[] = {
        // a general external entity used in content
        QStringLiteral("<!DOCTYPE a [<!ENTITY e SYSTEM \"%1\">]><a>&e;</a>").arg(url),
        // an external parameter entity that would declare the entity used below
        QStringLiteral("<!DOCTYPE a [<!ENTITY % p SYSTEM \"%1\"> %p;]><a>&leak;</a>").arg(dtdUrl),
        // an external DTD subset
        QStringLiteral("<!DOCTYPE a SYSTEM \"%1\"><a>&leak;</a>").arg(dtdUrl),
        // an external entity in an attribute is not even allowed
        QStringLiteral("<!DOCTYPE a [<!ENTITY e SYSTEM \"%1\">]><a x=\"&e;\"/>").arg(url),
    };
    for (const QString& xml : documents) {
        Fixture f;
        // A SaxError is swallowed here because only the absence of the file's content is checked;
        // whether each document fails is not.
        try {
            f.reader.parse(xml);
        } catch (const SaxError&) {
        }
        EXPECT_FALSE(f.rec.events.join(u'|').contains(QStringLiteral("GEHEIM"))) << xml.toStdString();
    }
    // The general entity reference is an error, not silently dropped.
    Fixture f;
    // The first document, with a plain external general entity in content, must end in an error
    // rather than expand to nothing.
    EXPECT_THROW(f.reader.parse(documents[0]), SaxError);
}

// Worked size: l0 holds 20 characters and each level repeats the one below ten times, so l9 would
// expand to 20 × 10^9 characters.
TEST(SaxReader, EntityExpansionIsBounded)
{
    QString xml = QStringLiteral("<!DOCTYPE a [<!ENTITY l0 \"hahahahahahahahahaha\">");
    for (int i = 1; i <= 9; ++i)
        xml += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">").arg(i).arg(i - 1);
    xml += QStringLiteral("]><a>&l9;</a>");
    Fixture f;
    try {
        f.reader.parse(xml);
        FAIL() << "the expansion was not stopped";
    } catch (const SaxError& e) {
        EXPECT_EQ(e.code(), 43); // amplification limit breached
    }
    // An entity used a few times is fine.
    Fixture g;
    // A small entity used twice expands normally and merges with the text around it into one
    // characters event.
    g.reader.parse(u"<!DOCTYPE a [<!ENTITY k \"Kanal\">]><a>&k;-&k;</a>");
    EXPECT_EQ(g.inner(), QStringList({"start a", "chars [Kanal-Kanal]", "end a"}));
}

TEST(SaxReader, NestingDeeperThanTheCapIsAnError)
{
    {
        Fixture f;
        // Nesting exactly as deep as defaultMaxDepth is accepted without error.
        f.reader.parse(xmlNestedElements(SaxReader::defaultMaxDepth));
        EXPECT_EQ(f.rec.errors, 0);
    }
    Fixture f;
    try {
        f.reader.parse(xmlNestedElements(2000));
        FAIL() << "2000 levels were accepted";
    } catch (const SaxError& e) {
        EXPECT_EQ(e.code(), SaxError::NestingTooDeep);
        EXPECT_EQ(e.line(), 1);
        // Each "<e>" takes three columns, so 1000 start tags fill columns 1 to 3000 and the one
        // that fails begins at 3001.
        EXPECT_EQ(e.column(), 3 * 1000 + 1); // the 1001st start tag
    }
    EXPECT_EQ(f.rec.errors, 1);
    EXPECT_EQ(f.rec.lastErrorCode, SaxError::NestingTooDeep);
    // The parse stops at the first tag that is too deep: 1000 start events are recorded and no
    // element is closed.
    EXPECT_EQ(f.rec.events.count(QStringLiteral("start e")), 1000);
    EXPECT_EQ(f.rec.events.count(QStringLiteral("end e")), 0);

    Fixture g;
    // A cap of 2 rejects the third level, c.
    g.reader.setMaxDepth(2);
    EXPECT_THROW(g.reader.parse(u"<a><b><c/></b></a>"), SaxError);
}

// The document is made larger than three 64 KiB blocks, so the text of <t> and its entity
// references have to cross the boundaries between blocks read from the file.
TEST(SaxReader, FilesAreReadInBlocksWithTextAcrossBlockBoundaries)
{
    TestDir dir;
    QByteArray big;
    for (int i = 0; i < 30000; ++i) big += "Zeile " + QByteArray::number(i) + " &amp; mehr\n";
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<t>" + big + "</t>\n<u>\xC3\xA4</u>\n</root>\n";
    ASSERT_GT(xml.size(), 3 * 64 * 1024);
    const QString path = dir.write(QStringLiteral("big.xml"), xml);

    struct Collect : SaxContentHandler {
        const SaxLocator* l = nullptr;
        QString current;
        // Text is appended per element name. endElement clears current, so the whitespace between
        // elements collects under the empty name and stays out of t and u.
        QHash<QString, QString> text;
        int uLine = 0;
        void setDocumentLocator(const SaxLocator* loc) override { l = loc; }
        void startElement(const QString& q, const SaxAttributes&) override
        {
            current = q;
            if (q == u"u") uLine = l->lineNumber();
        }
        void endElement(const QString&) override { current.clear(); }
        void characters(const QString& t) override { text[current] += t; }
    } c;
    SaxReader reader;
    reader.setContentHandler(&c);
    reader.parseFile(path);
    QString expected = QString::fromUtf8(big);
    expected.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    const QString got = c.text.value(QStringLiteral("t"));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(c.text.value(QStringLiteral("u")), QStringLiteral("ä"));
    EXPECT_EQ(c.uLine, 30004); // <t> opens line 3; its 30000 lines end before </t> on line 30003

    // A file that cannot be opened is reported by throwing SaxError.
    EXPECT_THROW(reader.parseFile(dir.file(QStringLiteral("missing.xml"))), SaxError);
}

TEST(SaxReader, Encodings)
{
    // Windows-1252 bytes, by the caller's choice and by the document's declaration.
    {
        Fixture f;
        // In Windows-1252, 0x80, 0xE4 and 0x9C are €, ä and œ. The encoding passed by the caller
        // is used where the bytes have no declaration.
        f.reader.parseBytes("<a>\x80\xE4\x9C</a>", QStringLiteral("windows-1252"));
        EXPECT_EQ(f.inner(), QStringList({"start a", QStringLiteral("chars [€äœ]"), "end a"}));
    }
    {
        Fixture f;
        f.reader.parseBytes("<?xml version=\"1.0\" encoding=\"Windows-1252\"?><a>\x80</a>");
        EXPECT_EQ(f.inner(), QStringList({"start a", QStringLiteral("chars [€]"), "end a"}));
    }
    // Decoded text: the declaration does not matter any more.
    {
        Fixture f;
        // The text is already decoded, so the ISO-8859-1 declaration is ignored. € and the emoji,
        // which Latin-1 cannot hold, come through unchanged.
        f.reader.parse(u"<?xml version='1.0' encoding='ISO-8859-1'?><a>ä€😀</a>");
        EXPECT_EQ(f.inner(), QStringList({"start a", QStringLiteral("chars [ä€😀]"), "end a"}));
    }
    // UTF-16 with a byte-order mark.
    {
        Fixture f;
        const QString doc = QStringLiteral("<a>ä</a>");
        QByteArray bytes("\xFF\xFE", 2);
        // FF FE marks little-endian UTF-16, and the string's raw code units follow it with no
        // declaration at all.
        bytes.append(reinterpret_cast<const char*>(doc.utf16()), doc.size() * 2);
        f.reader.parseBytes(bytes);
        EXPECT_EQ(f.inner(), QStringList({"start a", QStringLiteral("chars [ä]"), "end a"}));
    }
    // A surrogate pair on the boundary of the blocks in which decoded text is handed to the parser.
    {
        Fixture f;
        // "<a>" (3 units) plus 32 × 1024 − 4 units of filler puts 32767 units before the emoji.
        // Its two surrogate halves therefore sit at offsets 32767 and 32768, either side of a 32 ×
        // 1024 boundary.
        const QString filler(32 * 1024 - 4, u'x');
        f.reader.parse(QStringLiteral("<a>") + filler + QStringLiteral("😀</a>"));
        EXPECT_EQ(f.inner(), QStringList({"start a", QStringLiteral("chars [") + filler + QStringLiteral("😀]"), "end a"}));
    }
}

TEST(SaxReader, AByteOrderMarkCountsOnlyAtTheStartOfTheDocument)
{
    // U+FEFF inside the document is a character (a zero-width no-break space) like any other, also at
    // the start of the first text; only in front of the document is it a byte-order mark.
    const QString doc = QStringLiteral("<a>\uFEFFx<b>\uFEFFy</b>\uFEFF</a>");
    // Every case must give these same events: a U+FEFF in content, including at the start of the
    // first text, stays in the characters.
    const QStringList expected{"start a", QStringLiteral("chars [\uFEFFx]"), "start b",
                               QStringLiteral("chars [\uFEFFy]"), "end b", QStringLiteral("chars [\uFEFF]"),
                               "end a"};
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(doc.utf16()), doc.size() * 2);
    TestDir dir;
    // UTF-8 mark followed by the UTF-8 document, parsed through parseFile.
    const QString file = dir.write(QStringLiteral("bom.xml"), "\xEF\xBB\xBF" + doc.toUtf8());
    struct Case {
        const char* name;
        std::function<void(SaxReader&)> parse;
    };
    // Each case feeds the same document through a different input path. Only the ones that put a
    // mark in front of the document should drop one U+FEFF, and none should drop any other.
    const Case cases[] = {
        {"decoded text", [&](SaxReader& r) { r.parse(doc); }},
        {"decoded text with a mark in front", [&](SaxReader& r) { r.parse(QChar(0xFEFF) + doc); }},
        {"UTF-8 bytes with a mark", [&](SaxReader& r) { r.parseBytes("\xEF\xBB\xBF" + doc.toUtf8()); }},
        {"UTF-8 bytes, encoding given", [&](SaxReader& r) { r.parseBytes(doc.toUtf8(), QStringLiteral("UTF-8")); }},
        {"UTF-16 bytes with a mark", [&](SaxReader& r) { r.parseBytes(utf16); }},
        {"file with a mark", [&](SaxReader& r) { r.parseFile(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.parse(f.reader);
        EXPECT_EQ(f.inner(), expected);
        EXPECT_EQ(f.rec.errors, 0);
    }
    // The same reader used again starts afresh.
    Fixture f;
    f.reader.parse(doc);
    f.rec.events.clear();
    f.reader.parse(doc);
    EXPECT_EQ(f.inner(), expected);
}

namespace {

// Records the UTF-8 events as text.
struct Utf8Recorder : SaxUtf8Handler {
    // Same event text as Recorder, built from UTF-8 views, so the two recorders can be compared by
    // eye.
    QStringList events;
    const SaxLocator* locator = nullptr;
    void setDocumentLocator(const SaxLocator* l) override { locator = l; }
    void startElement(std::string_view qName, const char* const* atts) override
    {
        QString s = QStringLiteral("start ") + QString::fromUtf8(qName.data(), qsizetype(qName.size()));
        // atts is read as a list of name/value pairs ending at a null name. The null check on a
        // itself also covers a missing list.
        for (const char* const* a = atts; a && a[0]; a += 2) s += u' ' + QString::fromUtf8(a[0]) + u'=' + QString::fromUtf8(a[1]);
        // The line number comes from the locator, or -1 if none was set, so the test can check
        // positions in the UTF-8 path.
        s += QStringLiteral(" @%1").arg(locator ? locator->lineNumber() : -1);
        events << s;
    }
    void endElement(std::string_view qName) override
    {
        events << QStringLiteral("end ") + QString::fromUtf8(qName.data(), qsizetype(qName.size()));
    }
    void characters(std::string_view text) override
    {
        events << QStringLiteral("chars [") + QString::fromUtf8(text.data(), qsizetype(text.size())) + u']';
    }
};

TEST(SaxReaderUtf8, EventsArriveAsUtf8WhateverTheEncodingAndTakePrecedence)
{
    const struct {
        const char* name;
        QByteArray bytes;
        QString encoding;
    } cases[] = {
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a k=\"\xC3\xA4\">x &amp; y<!-- c -->\nz<b/></a>", {}},
        {"Windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a k=\"\xE4\">x &amp; y<!-- c -->\nz<b/></a>", {}},
        {"ISO-8859-1 given", "<a k=\"\xE4\">x &amp; y<!-- c -->\nz<b/></a>", QStringLiteral("ISO-8859-1")},
    };
    for (const auto& c : cases) {
        Utf8Recorder utf8;
        Recorder content;
        SaxReader reader;
        reader.setContentHandler(&content);
        reader.setUtf8Handler(&utf8);
        reader.parseBytes(c.bytes, c.encoding);
        const int line = c.encoding.isEmpty() ? 2 : 1;
        // The comment is dropped (there is no lexical handler), the text on both sides of it
        // merges into one event, and the Latin-1 byte 0xE4 reaches the handler as UTF-8 ä.
        EXPECT_EQ(utf8.events, (QStringList{QStringLiteral("start a k=\u00E4 @%1").arg(line), "chars [x & y\nz]",
                                            QStringLiteral("start b @%1").arg(line + 1), "end b", "end a"}))
            << c.name;
        // With a UTF-8 handler set, the QString content handler receives nothing, not even the
        // document brackets.
        EXPECT_TRUE(content.events.isEmpty()) << c.name;
    }
    // Errors still end the parse with their position.
    Utf8Recorder utf8;
    SaxReader reader;
    // Only a UTF-8 handler and no error handler are set here: the failure must still arrive as a
    // thrown SaxError that carries its line.
    reader.setUtf8Handler(&utf8);
    try {
        reader.parseBytes("<a>\n<b></a>");
        FAIL() << "no error";
    } catch (const SaxError& e) {
        EXPECT_EQ(e.line(), 2);
    }
}

} // namespace
