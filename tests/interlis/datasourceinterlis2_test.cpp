/*
 * Tests the INTERLIS 2 transfer reader end to end. The areas covered are recognising transfer
 * files and their models, finding import configurations, breaking lines, splitting a transfer into
 * part files per basket tag and class, and loading those parts into the layers of a TGeoSet with
 * their columns, values and geometry. Small builders (header, transfer, basket and the object
 * makers) compose transfers line by line, so the line numbers in expected messages can be counted
 * from them. The Interlis2 fixture calls datasourceInterlis2_initialize before and after each test
 * and collects user messages in g_userMessages through the debug-message callback. Tests share
 * module state: datasourceInterlis2_fileParts, which the last splitItf or load fills, and
 * datasourceInterlis2_partLineLimit, which several tests lower to force continuation files.
 */
#include "interlis/datasourceinterlis2.h"
#include "interlis/datasourceinterlis2_internal.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "xml/defreaderxml.h"
#include "platform/filesystem.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cmath>
#include <map>
#include <random>

namespace {

// ---- fixtures ----------------------------------------------------------------------------------------

QByteArray header(const QByteArray& models = "<MODEL NAME=\"KEKTEST\" VERSION=\"1\" URI=\"x\"/>",
                  const QByteArray& declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
{
    return declaration + "\r\n<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
           "<HEADERSECTION SENDER=\"test\" VERSION=\"2.3\">\r\n<MODELS>\r\n"
           + models + "\r\n</MODELS>\r\n</HEADERSECTION>\r\n";
}

// A transfer with one tag per line (CR LF) around the given data lines.
QByteArray transfer(const QList<QByteArray>& data, const QByteArray& head = header())
{
    // Every entry of data gets its own CRLF, so one list entry is one transfer line and line
    // numbers follow directly from list positions. The end tags of the data section and of the
    // transfer are always appended. Tests that need a cut or headerless file build those bytes
    // themselves.
    QByteArray t = head + "<DATASECTION>\r\n";
    for (const QByteArray& l : data) t += l + "\r\n";
    return t + "</DATASECTION>\r\n</TRANSFER>\r\n";
}

// The basket's start tag carries only a BID, which is what makes the element a basket for the
// split. A start tag of the same name without BID is not a basket, as
// ObjectsOutsideAnyBasketMakeAPartialLoadThatSaysSo shows.
QList<QByteArray> basket(const QByteArray& tag, const QByteArray& bid, const QList<QByteArray>& objects)
{
    QList<QByteArray> r{"<" + tag + " BID=\"" + bid + "\">"};
    // Objects are written with LF between their lines and split here, so transfer() rejoins every
    // line with CRLF. An LF inside a value, like the two-line Anmerkung of kanalschaden, thus
    // becomes CRLF in the file too, which is why that value reads back as "Riss\r\nzweite Zeile".
    for (const QByteArray& o : objects) r += o.split('\n');
    r += "</" + tag + ">";
    return r;
}

// One inspection object of six lines. Its reference element carries both REF and EXTREF, which the
// load turns into two columns named after the element plus the attribute.
QByteArray untersuchung(const QByteArray& tid, const QByteArray& bezeichnung)
{
    return "<KEKTEST.KEK.Untersuchung TID=\"" + tid + "\">\n<Bezeichnung>" + bezeichnung
           + "</Bezeichnung>\n<VonPunktBezeichnung>S1</VonPunktBezeichnung>\n"
             "<BisPunktBezeichnung>S2</BisPunktBezeichnung>\n<Inspizierte_Laenge>25.40</Inspizierte_Laenge>\n"
             "<AbwasserbauwerkRef REF=\"ab1\" EXTREF=\"x1\"/>\n</KEKTEST.KEK.Untersuchung>";
}

// One damage object of six lines whose Anmerkung runs over two lines and whose UntersuchungRef
// points at the inspection with TID ref; distanz defaults to 0.00.
QByteArray kanalschaden(const QByteArray& tid, const QByteArray& ref, const QByteArray& distanz = "0.00")
{
    return "<KEKTEST.KEK.Kanalschaden TID=\"" + tid + "\">\n<Distanz>" + distanz
           + "</Distanz>\n<KanalSchadencode>BAB</KanalSchadencode>\n<Anmerkung>Riss\nzweite Zeile</Anmerkung>\n"
             "<UntersuchungRef REF=\""
           + ref + "\"/>\n</KEKTEST.KEK.Kanalschaden>";
}

QByteArray kekFile()
{
    // One basket whose classes come in the order Untersuchung, Kanalschaden, Kanalschaden,
    // Untersuchung, Normschachtschaden. The split turns this into three parts in order of first
    // appearance, with u2 joining u1's part. The load turns it into three layers of 2, 2 and 1
    // objects.
    return transfer(basket("KEKTEST.KEK", "b1",
                           {untersuchung("u1", "H\xC3\xA4" "1"), kanalschaden("s1", "u1"), kanalschaden("s2", "u1", "3.5"),
                            untersuchung("u2", "H2"),
                            "<KEKTEST.KEK.Normschachtschaden TID=\"n1\">\n<Schachtschadencode>DAB</Schachtschadencode>\n"
                            "<UntersuchungRef REF=\"u2\"/>\n</KEKTEST.KEK.Normschachtschaden>"}));
}

// How every part file of such a transfer begins: the declaration, the TRANSFER start tag, the data
// section and the basket.
QByteArray partStart()
{
    // A part file has no header section, so it starts with the declaration, the TRANSFER start tag
    // and a DATASECTION start tag indented by two blanks. The basket start tag follows it,
    // indented by four.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
           "  <DATASECTION>\r\n";
}

// Filled by recordUserMessage, which SetUp installs as the user-message callback and TearDown
// removes again. Tests clear it before each load whose messages they count.
std::vector<QString> g_userMessages;
void recordUserMessage(const QString& m) { g_userMessages.push_back(m); }

// Fixture for tests that need the module initialised, a temporary directory and a freshly
// initialised geo set. User messages are recorded for the length of each test.
class Interlis2 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Initialising first and again in TearDown puts the module through initialize on both
        // sides of every test. Lowered part limits and filled part lists are set from within the
        // tests.
        datasourceInterlis2_initialize();
        g_userMessages.clear();
        debugMessage_setUserMessageCallback(&recordUserMessage);
        geoData_initGeoSet(gs);
    }
    void TearDown() override
    {
        // The callback is removed before initialize runs again, so nothing the teardown reports
        // reaches the vector of a finished test.
        debugMessage_setUserMessageCallback(nullptr);
        datasourceInterlis2_initialize();
    }

    // Looks a value up by layer index, element index and column name. The tests rely on that
    // lookup ignoring letter case, e.g. "bezeichnung" for the Bezeichnung column or
    // "abwasserbauwerkrefExtref" for AbwasserbauwerkRefEXTREF.
    QString value(int layer, int elem, const QString& col) const
    {
        return geoData_getValueByName(gs, layer, elem, col);
    }
    // Looks a layer up by name with the flag true, under which the tests find names in any letter
    // case. Layer names drop the model prefix, so KEKTEST.KEK.Untersuchung is found as
    // KEK.Untersuchung or kek.untersuchung.
    int layer(const QString& name) const { return geoData_getLayerIndex(gs, name, true); }

    // The files the per-run temporary folder holds now.
    static QStringList tempFiles()
    {
        // Only plain files are listed, not folders. Tests filter the names for ".xtf" to show that
        // every part file and re-broken copy a load or split wrote there was deleted again.
        QStringList r;
        for (const PlatformFolderEntry& e : platform_listFolder(fileFunc_getTempFolder()))
            if (!e.isFolder) r << e.name;
        return r;
    }

    // The per-test directory that inputs are written into; its write returns the path the tests
    // pass on, and file names a path inside it without writing.
    TestDir dir;
    // The geo set most tests load into. Tests that need a set per case make their own, initialise
    // it and clear it with geoData_clearGeoSet.
    TGeoSet gs;
};

// ---- recognising ---------------------------------------------------------------------------------------

TEST_F(Interlis2, RecognisesTransferFilesByExtensionAndFirstTwentyLines)
{
    QByteArray late = "<?xml version=\"1.0\"?>\r\n<TRANSFER>\r\n";
    for (int i = 0; i < 18; ++i) late += "<!-- filler -->\r\n";
    late += "<HEADERSECTION>\r\n";  // line 21
    // kekFile with every CRLF removed: the whole transfer on one line, which must still be
    // recognised.
    QByteArray oneLine = kekFile();
    oneLine.replace("\r\n", "");
    // The cases give the rule. The extension must be .xtf or .xml in any letter case, and a
    // TRANSFER and HEADERSECTION tag, in any letter case, must appear within the first twenty
    // lines. Other XML, or the right content under another extension, is refused.
    const struct {
        const char* name;
        QByteArray content;
        bool expected;
    } cases[] = {
        {"a.xtf", kekFile(), true},
        {"b.XML", kekFile(), true},
        {"c.txt", kekFile(), false},
        {"d.xtf", late, false},
        {"e.xtf", oneLine, true},
        {"f.xtf", "<transfer><headersection>", true},
        {"g.xtf", "<?xml version=\"1.0\"?>\r\n<OTHER/>", false},
    };
    // Each case is written under its own name into the test directory, and the name is printed on
    // failure.
    for (const auto& c : cases)
        EXPECT_EQ(datasourceInterlis2_isInterlis2File(dir.write(c.name, c.content)), c.expected) << c.name;
    // A missing file is no error, just false.
    EXPECT_FALSE(datasourceInterlis2_isInterlis2File(dir.file("missing.xtf")));
}

TEST_F(Interlis2, ModelNamesFromTheHeader)
{
    // Two models in one line: the first with a version, the second with NAME only.
    const QString two = dir.write("two.xtf", transfer({}, header("<MODEL NAME=\"First\" VERSION=\"1\"/><MODEL NAME=\"Second\"/>")));
    QString model, models;
    // getModelNames fills model with the last model of the header alone and models with all of
    // them joined by ";". getModelName below returns the first.
    datasourceInterlis2_getModelNames(model, models, two);
    EXPECT_EQ(model, "Second");
    EXPECT_EQ(models, "First;Second");
    EXPECT_EQ(datasourceInterlis2_getModelName(two), "First");
    EXPECT_EQ(datasourceInterlis2_getModelName(dir.write("k.xtf", kekFile())), "KEKTEST");
    // NAME is expected in upper case.
    EXPECT_EQ(datasourceInterlis2_getModelName(dir.write("low.xtf", transfer({}, header("<model name=\"m\"/>")))), "");
    // The extension rule of the recognition applies here too: the same content as .txt yields no
    // model.
    EXPECT_EQ(datasourceInterlis2_getModelName(dir.write("k.txt", kekFile())), "");

    // The tree variant works on a parsed tree. With the synthetic Interlis2 root holding the
    // document it finds KEKTEST. On the root's first child, or on null, it returns an empty
    // string.
    TDefReaderXml reader(false, true);
    TDefTreeNode* root = new TDefTreeNode(true);
    root->setName("Interlis2");
    reader.ParseText(QString::fromUtf8(kekFile()), root);
    EXPECT_EQ(datasourceInterlis2_getModelNameFromTree(root), "KEKTEST");
    EXPECT_EQ(datasourceInterlis2_getModelNameFromTree(root->getChildren()[0]), "");
    EXPECT_EQ(datasourceInterlis2_getModelNameFromTree(nullptr), "");
    delete root;
}

TEST_F(Interlis2, ImportConfigurationIsLookedForBesideTheTransferThenInTheProgramFolder)
{
    // The program folder and its interlis subfolder exist but are empty at first, so the first
    // lookup finds nothing and returns an empty string.
    const QString program = dir.path() + "/prog";
    QDir().mkpath(program + "/interlis");
    datasourceInterlis2_setProgramFolder(program);
    const QString xtf = dir.write("data/t.xtf", kekFile());
    EXPECT_EQ(datasourceInterlis2_findImportConfig("KEKTEST", xtf), "");
    // The search order shows by adding files from least to most preferred:
    // program/interlis/<model>.importcfg, then program/<model>.importcfg, then a file beside the
    // transfer with the transfer's base name (t.importcfg for t.xtf). Each newly added file wins
    // over the ones before.
    const QString inSub = dir.write("prog/interlis/KEKTEST.importcfg", "x");
    EXPECT_EQ(datasourceInterlis2_findImportConfig("KEKTEST", xtf), inSub);
    const QString inProgram = dir.write("prog/KEKTEST.importcfg", "x");
    EXPECT_EQ(datasourceInterlis2_findImportConfig("KEKTEST", xtf), inProgram);
    const QString beside = dir.write("data/t.importcfg", "x");
    EXPECT_EQ(datasourceInterlis2_findImportConfig("KEKTEST", xtf), beside);
    // Once the file beside the transfer is removed, the program-folder file would win again. The
    // next checks only concern the model name.
    QFile::remove(beside);
    // A model name that is not an INTERLIS name never becomes part of a path.
    dir.write("prog/interlis/x.importcfg", "x");
    // Joined to prog/interlis as it stands, "../interlis/x" would reach prog/interlis/x.importcfg,
    // which now exists. The empty result shows that such a name is refused before any path is
    // built, and so is an empty name.
    EXPECT_EQ(datasourceInterlis2_findImportConfig("../interlis/x", xtf), "");
    EXPECT_EQ(datasourceInterlis2_findImportConfig("", xtf), "");
}

TEST_F(Interlis2, BreakLinesReplacesAcrossChunkBoundaries)
{
    // The input has five places where "><" meets, and each must become ">\r\n<".
    const QByteArray input = "<a><b>x</b><c/><d>y</d></a>";
    QByteArray expected = input;
    expected.replace("><", ">\r\n<");
    const QString src = dir.write("in.xtf", input);
    // Chunk sizes 1, 2, 3 and 7 put the two-byte pattern across read boundaries at different
    // offsets; with 1 every match spans two reads. 64 and 65536 take the whole input in one read.
    for (int chunk : {1, 2, 3, 7, 64, 65536}) {
        const QString out = dir.file(QString("out%1.xtf").arg(chunk));
        datasourceInterlis2_breakLines(src, out, "><", chunk, ">\r\n<");
        EXPECT_EQ(readFileBytes(out), expected) << chunk;
    }
    // A missing source throws instead of writing an empty output.
    EXPECT_THROW(datasourceInterlis2_breakLines(dir.file("none"), dir.file("o.xtf"), "><", 7, "x"), std::exception);
}

// ---- splitting -------------------------------------------------------------------------------------

TEST_F(Interlis2, SplitMakesOnePartPerBasketTagAndClassNamedByCounter)
{
    const QString folder = dir.path() + "/parts";
    QDir().mkpath(folder);
    const QString xtf = dir.write("k.xtf", kekFile());
    // splitItf returns the part files and also fills the global datasourceInterlis2_fileParts, one
    // entry per basket tag and class, in order of first appearance. The empty filter keeps every
    // class, and true allows continuation files.
    const TStringList files = datasourceInterlis2_splitItf(xtf, folder, "", true);
    ASSERT_EQ(files.count(), 3);
    ASSERT_EQ(datasourceInterlis2_fileParts.size(), 3u);
    const char* tables[] = {"KEKTEST.KEK.Untersuchung", "KEKTEST.KEK.Kanalschaden", "KEKTEST.KEK.Normschachtschaden"};
    for (int i = 0; i < 3; ++i) {
        const TInterlisFilePart& p = datasourceInterlis2_fileParts[size_t(i)];
        EXPECT_EQ(p.basket, "KEKTEST.KEK");
        EXPECT_EQ(p.table, tables[i]);
        // files lists the parts' files in the same order. Here no part goes on in a further file,
        // so the two lists match one for one.
        EXPECT_EQ(p.filename, files[i]);
        EXPECT_EQ(fileFunc_extractFileDir(p.filename), folder);
        // File names come from a counter, never from tags, so a tag can neither choose nor spoil a
        // path.
        EXPECT_FALSE(p.filename.contains("KEK")) << "named by counter";
        // Each part is a complete transfer of its own.
        TDefReaderXml reader(false, true);
        TDefTreeNode* root = nullptr;
        // Each part must parse on its own as a complete XML document.
        EXPECT_NO_THROW(reader.ParseText(QString::fromUtf8(readFileBytes(p.filename)), root));
        delete root;
    }
    const QByteArray first = readFileBytes(files[0]);
    // A part begins with partStart and holds no header section. It writes its basket with BID
    // "xxx" instead of b1 and closes basket, data section and transfer with CRLF and the same
    // indentation.
    EXPECT_TRUE(first.startsWith(partStart()));
    EXPECT_FALSE(first.contains("HEADERSECTION"));
    EXPECT_TRUE(first.contains("  <DATASECTION>\r\n    <KEKTEST.KEK BID=\"xxx\">\r\n<KEKTEST.KEK.Untersuchung TID=\"u1\">"));
    EXPECT_TRUE(first.endsWith("    </KEKTEST.KEK>\r\n  </DATASECTION>\r\n</TRANSFER>\r\n"));
    EXPECT_EQ(first.count("TID="), 2);  // u1 and u2: class A, B, A reuses A's part
}

TEST_F(Interlis2, SplitHandsBackItsPartsErrorsAndModel)
{
    const QString folder = dir.path() + "/parts";
    QDir().mkpath(folder);
    // A sentinel entry in the global list. datasourceInterlis2_split must leave it where it is,
    // unlike splitItf, which fills the list anew.
    datasourceInterlis2_fileParts.push_back(TInterlisFilePart{"kept", "kept", "kept.xtf", 0, 0, {}});
    // The second case holds one byte that is not UTF-8: hadErrors turns true and one user message
    // appears, yet its one part is still written. The third has no data section, and noObjects
    // says that it ends in its header section.
    const struct {
        const char* name;
        QByteArray content;
        int parts;
        bool errors;
        const char* noObjects;  // what the message says, "" when there is none
        const char* model;
    } cases[] = {
        {"a transfer", kekFile(), 3, false, "", "KEKTEST"},
        {"bytes that are not UTF-8", transfer(basket("M.T", "b", {"<M.T.A TID=\"1\">\n<V>\xF6</V>\n</M.T.A>"})), 1, true, "",
         "KEKTEST"},
        {"no data section", header() + "</TRANSFER>\r\n", 0, false, "ends in its header section", "KEKTEST"},
    };
    for (const auto& c : cases) {
        g_userMessages.clear();
        // The split result carries the parts, their files, the error flag, the reason no object
        // was found and the model name read from the header. It is returned per call rather than
        // through the global list.
        const TInterlis2Split split = datasourceInterlis2_split(dir.write("s.xtf", c.content), folder, "", true);
        ASSERT_EQ(int(split.parts.size()), c.parts) << c.name;
        ASSERT_EQ(split.files.count(), c.parts) << c.name;
        for (int i = 0; i < c.parts; ++i) EXPECT_EQ(split.parts[size_t(i)].filename, split.files[i]) << c.name;
        EXPECT_EQ(split.hadErrors, c.errors) << c.name;
        EXPECT_EQ(g_userMessages.size(), c.errors ? 1u : 0u) << c.name;
        // !*c.noObjects is true for an empty expectation, so this compares "no reason given" with
        // "none expected". The contains check below only tells something for the third case.
        EXPECT_EQ(split.noObjects.isEmpty(), !*c.noObjects) << c.name;
        EXPECT_TRUE(split.noObjects.contains(QString::fromUtf8(c.noObjects))) << split.noObjects.toStdString();
        EXPECT_EQ(split.modelName, c.model) << c.name;
        // The part files are removed so the next case splits into an empty folder.
        for (const QString& f : split.files) QFile::remove(f);
    }
    // The parts of the last splitItf stay as they were.
    ASSERT_EQ(datasourceInterlis2_fileParts.size(), 1u);
    EXPECT_EQ(datasourceInterlis2_fileParts[0].table, "kept");
}

TEST_F(Interlis2, OneLineAndLfOnlyFilesGiveTheSamePartsAsCrLfFiles)
{
    // The re-broken input has one tag per line, so compare against the same content written that way.
    QByteArray crlf = kekFile();
    // Despite its name, crlf holds kekFile with every CRLF removed: the whole transfer on one
    // line.
    crlf.replace("\r\n", "");
    QByteArray oneTagPerLine = crlf;
    // Putting CRLF back between every pair of tags gives one tag per line. The Anmerkung text lost
    // its inner line break in all three variants, so their contents agree.
    oneTagPerLine.replace("><", ">\r\n<");
    QByteArray lfOnly = oneTagPerLine;
    // The same layout with LF only.
    lfOnly.replace("\r\n", "\n");
    std::vector<std::vector<QByteArray>> results;
    // Each variant is split into the test directory, and results gets the bytes of its part files
    // in order.
    for (const QByteArray& content : {oneTagPerLine, crlf, lfOnly}) {
        const QString xtf = dir.write(QString("v%1.xtf").arg(results.size()), content);
        const TStringList files = datasourceInterlis2_splitItf(xtf, dir.path(), "", true);
        std::vector<QByteArray> parts;
        for (const QString& f : files) parts.push_back(readFileBytes(f));
        results.push_back(parts);
    }
    ASSERT_EQ(results[0].size(), 3u);
    // Byte-for-byte equality shows that one-line and LF-only input are brought to the same
    // one-tag-per-line CRLF form before the split writes its parts.
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    // The re-broken copy is removed again.
    EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
}

TEST_F(Interlis2, SplitEdgeCases)
{
    // Each case gives the data lines, the filter, and the expected part tables and object counts
    // in part order. A repeated basket tag shares one part, while another basket tag makes another
    // part even for the same class.
    const struct {
        const char* name;
        QList<QByteArray> data;
        QString filter;
        QStringList expectedTables;
        QList<int> expectedObjects;
    } cases[] = {
        {"same tag in two baskets shares one part",
         basket("M.T", "b1", {"<M.T.A TID=\"1\">\n</M.T.A>"}) + basket("M.T", "b2", {"<M.T.A TID=\"2\">\n</M.T.A>"}),
         "", {"M.T.A"}, {2}},
        {"different basket tags give different parts",
         basket("M.T", "b1", {"<M.T.A TID=\"1\">\n</M.T.A>"}) + basket("M.U", "b2", {"<M.T.A TID=\"2\">\n</M.T.A>"}),
         "", {"M.T.A", "M.T.A"}, {1, 1}},
        {"TID in text or in another attribute starts no object",
         basket("M.T", "b1", {"<M.T.A TID=\"1\">\n<Bemerkung>siehe TID=\"5\"</Bemerkung>\n<X XTID=\"7\"/>\n</M.T.A>"}),
         "", {"M.T.A"}, {1}},
        {"the filter by short tag", basket("M.T", "b1", {"<M.T.A TID=\"1\">\n</M.T.A>", "<M.T.B TID=\"2\">\n</M.T.B>"}),
         "T.B", {"M.T.B"}, {1}},
        {"the filter by full tag", basket("M.T", "b1", {"<M.T.A TID=\"1\">\n</M.T.A>", "<M.T.B TID=\"2\">\n</M.T.B>"}),
         "M.T.A", {"M.T.A"}, {1}},
        {"objects outside a basket are written nowhere", {"<M.T.A TID=\"1\">", "</M.T.A>"}, "", {}, {}},
        {"single-quoted TID", basket("M.T", "b1", {"<M.T.A TID='1'>\n</M.T.A>"}), "", {"M.T.A"}, {1}},
        {"empty baskets, also on one line", QList<QByteArray>{"<M.U BID=\"e2\"></M.U>", "<M.V BID=\"e1\"/>"}
                                                + basket("M.T", "b1", {"<M.T.A TID=\"1\">\n</M.T.A>"}),
         "", {"M.T.A"}, {1}},
    };
    for (const auto& c : cases) {
        const QString xtf = dir.write("e.xtf", transfer(c.data));
        // The filter names one class, either without its model prefix (T.B) or with it (M.T.A);
        // only that class gets a part.
        const TStringList files = datasourceInterlis2_splitItf(xtf, dir.path(), c.filter, true);
        QStringList tables;
        QList<int> objects;
        // fileParts reflects this splitItf call only, and each of its parts must parse on its own.
        for (const TInterlisFilePart& p : datasourceInterlis2_fileParts) {
            tables << p.table;
            const QByteArray bytes = readFileBytes(p.filename);
            // Objects are counted by TID attributes in either quote style, minus XTID and the
            // "siehe TID" text. In the text case the bytes hold TID=" three times (the object, the
            // text, XTID), so 3 - 1 - 1 = 1 object.
            objects << int(bytes.count("TID=\"") + bytes.count("TID='")) - int(bytes.count("XTID=")) - int(bytes.count("siehe TID"));
            TDefReaderXml reader(false, true);
            TDefTreeNode* root = nullptr;
            EXPECT_NO_THROW(reader.ParseText(QString::fromUtf8(bytes), root)) << c.name;
            delete root;
        }
        EXPECT_EQ(tables, c.expectedTables) << c.name;
        EXPECT_EQ(objects, c.expectedObjects) << c.name;
        // The files are removed so the next case's parts do not mix with these in the shared
        // directory.
        for (const QString& f : files) QFile::remove(f);
    }
}

TEST_F(Interlis2, LargePartsContinueInNewFilesAtAnObjectStart)
{
    // The limit is set to 10 lines for 12 objects of three lines each, so the part has to go on in
    // further files.
    datasourceInterlis2_partLineLimit = 10;
    QList<QByteArray> objects;
    for (int i = 0; i < 12; ++i) objects << "<M.T.A TID=\"" + QByteArray::number(i) + "\">\n<V>" + QByteArray::number(i) + "</V>\n</M.T.A>";
    const QString xtf = dir.write("big.xtf", transfer(basket("M.T", "b1", objects)));
    const TStringList files = datasourceInterlis2_splitItf(xtf, dir.path(), "", true);
    ASSERT_EQ(datasourceInterlis2_fileParts.size(), 1u);
    const TInterlisFilePart& part = datasourceInterlis2_fileParts[0];
    // 3 lines per object: a file takes objects until it holds more than 10 lines.
    EXPECT_EQ(part.filePartCounter, 2);
    // Four objects make 12 lines, the first count above 10. Objects 0 to 3, 4 to 7 and 8 to 11
    // therefore fill three files: the part's own file and two continuations.
    ASSERT_EQ(files.count(), 3);
    // Continuation names add _1, _2 before the extension of the part's file name.
    // datasourceInterlis2_continuationName gives the same name for k = 1.
    EXPECT_EQ(files[1], datasourceInterlis2_continuationName(part.filename, 1));
    EXPECT_TRUE(files[1].endsWith("_1.xtf"));
    EXPECT_TRUE(files[2].endsWith("_2.xtf"));
    int total = 0;
    for (const QString& f : files) {
        const QByteArray bytes = readFileBytes(f);
        // Continuation files are complete transfers too, with the same start and no header.
        EXPECT_TRUE(bytes.startsWith(partStart()));
        EXPECT_FALSE(bytes.contains("HEADERSECTION"));
        total += int(bytes.count("TID="));
        TDefReaderXml reader(false, true);
        TDefTreeNode* root = nullptr;
        EXPECT_NO_THROW(reader.ParseText(QString::fromUtf8(bytes), root));
        delete root;
    }
    EXPECT_EQ(total, 12);
    // Without splitLarge everything stays in one file.
    EXPECT_EQ(datasourceInterlis2_splitItf(xtf, dir.path(), "", false).count(), 1);
}

TEST_F(Interlis2, TagsNeverChooseWhereFilesAreWritten)
{
    // A nested folder, so that a ".." taken from a tag would escape into a/ or the test directory
    // and show up there.
    const QString folder = dir.path() + "/a/b/parts";
    QDir().mkpath(folder);
    // The tags hold ".." and slashes. There are also two pairs that would run together identically
    // with an underscore between basket and class: "a_b" + "c" and "a" + "b_c".
    const QList<QByteArray> data = basket("../../evil", "b1", {"<../../x.y TID=\"1\">\n</../../x.y>"})
                                   + basket("a_b", "b2", {"<c TID=\"2\">\n</c>"}) + basket("a", "b3", {"<b_c TID=\"3\">\n</b_c>"})
                                   + basket("abs/x", "b4", {"<q/../../r TID=\"4\">\n</q/../../r>"});
    const QString xtf = dir.write("evil.xtf", transfer(data));
    const TStringList files = datasourceInterlis2_splitItf(xtf, folder, "", true);
    EXPECT_EQ(files.count(), 4);
    // Every file lands directly in the folder given.
    for (const QString& f : files) EXPECT_EQ(fileFunc_extractFileDir(f), folder) << f.toStdString();
    // Colliding tag pairs stay separate files.
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()).size(), 4);
    QStringList created;
    for (const PlatformFolderEntry& e : platform_listFolder(dir.path() + "/a")) created << e.name;
    // Nothing but b was created in a/, so no tag climbed out of a/b/parts.
    EXPECT_EQ(created, QStringList{"b"});
    EXPECT_FALSE(QFile::exists(dir.path() + "/evil_..")) ;
}

TEST_F(Interlis2, SplitOfAMissingFileReportsTheError)
{
    // A missing transfer yields no files, leaves the global parts empty and is reported once,
    // prefixed with the function's name.
    const TStringList files = datasourceInterlis2_splitItf(dir.file("none.xtf"), dir.path(), "", true);
    EXPECT_EQ(files.count(), 0);
    EXPECT_TRUE(datasourceInterlis2_fileParts.empty());
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_TRUE(g_userMessages[0].startsWith("Function \"datasourceInterlis2_splitItf\": "));
}

// ---- reading ---------------------------------------------------------------------------------------

TEST_F(Interlis2, LoadsEveryClassIntoALayerWithColumnsAndValues)
{
    const QString xtf = dir.write("k.xtf", kekFile());
    const bool loadingBefore = geoData_isLoading;
    // Layer index -1 loads every class into a layer of its own. geoData_isLoading must be as it
    // was before, whatever that was.
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    EXPECT_EQ(geoData_isLoading, loadingBefore);
    ASSERT_EQ(gs.aLayers.size(), 3u);
    // Layers follow the first appearance of their class, are named without the model prefix and
    // are found in any letter case.
    const int u = layer("KEK.Untersuchung"), k = layer("kek.kanalschaden"), n = layer("KEK.Normschachtschaden");
    ASSERT_EQ(u, 0);
    ASSERT_EQ(k, 1);
    ASSERT_EQ(n, 2);
    for (const TLayer& l : gs.aLayers) {
        // Each layer is tied to the transfer file and marked read-only both for the user and for
        // data. Its graphic type is 0, as these classes hold no geometry.
        EXPECT_EQ(l.tableName, l.layerName);
        EXPECT_EQ(l.dataFilename, xtf);
        EXPECT_TRUE(l.isReadOnlyUserSet);
        EXPECT_TRUE(l.isReadOnlyData);
        EXPECT_EQ(l.graphicType, 0);
    }
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
    EXPECT_EQ(gs.aLayers[1].elementCount, 2);
    EXPECT_EQ(gs.aLayers[2].elementCount, 1);
    EXPECT_EQ(value(u, 0, "TID"), "u1");
    EXPECT_EQ(value(u, 0, "Bezeichnung"), QString::fromUtf8("H\xC3\xA4" "1"));
    EXPECT_EQ(value(u, 1, "bezeichnung"), "H2");
    EXPECT_EQ(value(u, 0, "Inspizierte_Laenge"), "25.40");
    // A reference element with REF and EXTREF yields one column per attribute, named element plus
    // attribute. Lookups ignore the case of both parts.
    EXPECT_EQ(value(u, 0, "AbwasserbauwerkRefREF"), "ab1");
    EXPECT_EQ(value(u, 0, "abwasserbauwerkrefExtref"), "x1");
    EXPECT_EQ(value(k, 1, "UntersuchungRefRef"), "u1");
    EXPECT_EQ(value(k, 1, "Distanz"), "3.5");
    // The value keeps the CRLF that transfer() wrote between its two lines.
    EXPECT_EQ(value(k, 0, "Anmerkung"), "Riss\r\nzweite Zeile");
    EXPECT_EQ(value(n, 0, "Schachtschadencode"), "DAB");
    const TLayer& ks = gs.aLayers[size_t(k)];
    QStringList names;
    for (const TColumn& c : ks.aColumns) names << c.name;
    // Columns come in order: TID first, then the child elements as they first appear. Only the REF
    // column of the reference element is typed "reference"; the others have an empty type.
    EXPECT_EQ(names, (QStringList{"TID", "Distanz", "KanalSchadencode", "Anmerkung", "UntersuchungRefREF"}));
    EXPECT_EQ(ks.aColumns[4].colType, "reference");
    EXPECT_EQ(ks.aColumns[0].colType, "");
    // The part files are gone and the wizard reads no element as modified.
    EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
    // Loading is not editing: no layer is unsaved or modified, and no element is flagged as
    // modified.
    for (const TLayer& l : gs.aLayers) {
        EXPECT_FALSE(l.isDataUnsaved);
        EXPECT_FALSE(l.wasDataModified);
        for (int e = 0; e < l.elementCount; ++e) EXPECT_FALSE(l.aElements[size_t(e)].isModified);
    }
    EXPECT_TRUE(g_userMessages.empty());
}

TEST_F(Interlis2, LongValuesEscapesAndAttributesOfTextElements)
{
    // 1500 characters, used both as an attribute value and as element text.
    const QByteArray longText(1500, 'x');
    const QString xtf = dir.write("l.xtf", transfer(basket("M.T", "b1",
        {"<M.T.A TID=\"1\" Lang=\"" + longText + "\">\n<Text>" + longText + "</Text>\n"
         "<Hash>a#b &amp; &lt;c&gt;</Hash>\n<Sprache lang=\"de\">Wert</Sprache>\n</M.T.A>"})));
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    ASSERT_EQ(layer("T.A"), 0);
    // Attribute values are cut to 1000 characters, while element text keeps all 1500.
    EXPECT_EQ(value(0, 0, "Lang").size(), 1000);
    EXPECT_EQ(value(0, 0, "Text").size(), 1500);
    // Entity references are decoded, and a literal # is kept.
    EXPECT_EQ(value(0, 0, "Hash"), "a#b & <c>");
    EXPECT_EQ(value(0, 0, "Sprache"), "Wert");
    // An attribute on a text element adds a column named element plus attribute, beside the
    // element's own value column.
    EXPECT_EQ(value(0, 0, "Sprachelang"), "de");
}

TEST_F(Interlis2, GeometryOfCoordArcAndPElements)
{
    // A polyline of three COORDs and one ARC. The ARC's A1/A2 become an arc point and its C1/C2
    // the end point, giving five points: (0,0), (1,0), (2,1), arc (3,2) and (4,1).
    const QByteArray polyline =
        "<M.T.L TID=\"l1\">\n<Verlauf>\n<POLYLINE>\n"
        "<COORD><C1>0</C1><C2>0</C2></COORD>\n<COORD><C1>1</C1><C2>0</C2></COORD>\n"
        "<COORD><C1>2</C1><C2>1</C2></COORD>\n<ARC><C1>4</C1><C2>1</C2><A1>3</A1><A2>2</A2></ARC>\n"
        "</POLYLINE>\n</Verlauf>\n</M.T.L>";
    // A closed square ring of four COORDs from (o,o) over (o+1,o) and (o+1,o+1) back to (o,o); the
    // surface gets two of them.
    auto ring = [](int o) {
        const QByteArray a = QByteArray::number(o), b = QByteArray::number(o + 1);
        return "<BOUNDARY><POLYLINE><COORD><C1>" + a + "</C1><C2>" + a + "</C2></COORD><COORD><C1>" + b + "</C1><C2>" + a
               + "</C2></COORD><COORD><C1>" + b + "</C1><C2>" + b + "</C2></COORD><COORD><C1>" + a + "</C1><C2>" + a
               + "</C2></COORD></POLYLINE></BOUNDARY>";
    };
    const QByteArray surface = "<M.T.F TID=\"f1\">\n<Flaeche>\n<SURFACE>\n" + ring(0) + "\n" + ring(10) + "\n</SURFACE>\n</Flaeche>\n</M.T.F>";
    // p1 has a height, p2 none, and p3 a C1 that is not a number. p4 has three P elements with
    // coordinates in lowercase attributes: the first with an arc point a1/a2, the last with c1
    // only.
    const QByteArray points =
        "<M.T.P TID=\"p1\">\n<Lage><COORD><C1>600000.5</C1><C2>200000.25</C2><C3>410.5</C3></COORD></Lage>\n</M.T.P>\n"
        "<M.T.P TID=\"p2\">\n<Lage><COORD><C1>1</C1><C2>2</C2></COORD></Lage>\n</M.T.P>\n"
        "<M.T.P TID=\"p3\">\n<Lage><COORD><C1>x</C1><C2>2</C2></COORD></Lage>\n</M.T.P>\n"
        "<M.T.P TID=\"p4\">\n<Q><P c1=\"5\" c2=\"6\" a1=\"7\" a2=\"8\"/><P c1=\"9\" c2=\"10\"/><P c1=\"1\"/></Q>\n</M.T.P>";
    const QString xtf = dir.write("g.xtf", transfer(basket("M.T", "b1", {polyline, surface, points})));
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);

    const int l = layer("T.L"), f = layer("T.F"), p = layer("T.P");
    ASSERT_GE(l, 0);
    // The graphic type is 2 for lines, 3 for areas and 1 for points, following the geometry
    // element met in the class.
    EXPECT_EQ(gs.aLayers[size_t(l)].graphicType, 2);
    TPntArray pts = geoData_getElemPoints(gs, l, 0);
    ASSERT_EQ(pts.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(pts[i].seqIndex, 0);
        // All five points belong to sequence 0 of element 0, and only the fourth is an arc point.
        EXPECT_EQ(pts[i].isArcPnt, i == 3);
        EXPECT_EQ(pts[i].elemIndex, 0);
    }
    EXPECT_EQ(pts[3].x, 3);
    EXPECT_EQ(pts[4].x, 4);
    // The end point of an ARC gets z = 0, while a COORD without C3 gets NaN.
    EXPECT_EQ(pts[4].z, 0);
    EXPECT_TRUE(std::isnan(pts[0].z));

    ASSERT_GE(f, 0);
    EXPECT_EQ(gs.aLayers[size_t(f)].graphicType, 3);
    pts = geoData_getElemPoints(gs, f, 0);
    ASSERT_EQ(pts.size(), 8u);
    // Each BOUNDARY ring is a sequence of its own: four points in 0, four in 1.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(pts[i].seqIndex, i < 4 ? 0 : 1);

    ASSERT_GE(p, 0);
    EXPECT_EQ(gs.aLayers[size_t(p)].graphicType, 1);
    pts = geoData_getElemPoints(gs, p, 0);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].x, 600000.5);
    EXPECT_EQ(pts[0].y, 200000.25);
    EXPECT_EQ(pts[0].z, 410.5);
    // Without C3 the height is NaN.
    EXPECT_TRUE(std::isnan(geoData_getElemPoints(gs, p, 1)[0].z));
    // An unreadable coordinate is skipped; the object stays.
    EXPECT_TRUE(geoData_getElemPoints(gs, p, 2).empty());
    EXPECT_EQ(value(p, 2, "TID"), "p3");
    // The P elements give three points: the arc point (7,8) first, then (5,6), then (9,10). The P
    // with c1 only adds none.
    pts = geoData_getElemPoints(gs, p, 3);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_TRUE(pts[0].isArcPnt);
    EXPECT_EQ(pts[0].x, 7);
    EXPECT_EQ(pts[1].x, 5);
    EXPECT_EQ(pts[2].x, 9);
    TStringList report;
    // Checking every layer must find nothing wrong with the geometry read. The report then holds
    // only one heading per layer.
    for (int i = 0; i < int(gs.aLayers.size()); ++i) geoData_checkLayer(gs, i, report);
    EXPECT_EQ(report.count(), 3) << report.text().toStdString();  // the three headings only
}

TEST_F(Interlis2, EncodingsOfTheTransfer)
{
    const QByteArray umlaut = "\xC3\xA4\xC3\xB6\xC3\xBC";  // äöü in UTF-8
    const QByteArray ansi = "\xE4\xF6\xFC";                 // äöü in Windows-1252
    const QString expected = QString::fromUtf8(umlaut);
    // Builds a transfer with one object whose Name holds text, under the given declaration and a
    // single model M.
    auto file = [&](const QByteArray& decl, const QByteArray& text) {
        return transfer(basket("M.T", "b1", {"<M.T.A TID=\"1\">\n<Name>" + text + "</Name>\n</M.T.A>"}),
                        header("<MODEL NAME=\"M\"/>", decl));
    };
    const QByteArray utf8 = file("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", umlaut);
    // The UTF-16 cases start from this UTF-8 file that declares UTF-16, and then re-encode its
    // characters.
    const QByteArray utf16Declared = file("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", umlaut);
    // Writes each UTF-16 code unit as two bytes in the chosen order, with an optional byte-order
    // mark in front. Every character of this text fits one code unit, so no surrogate pairs are
    // needed.
    auto utf16 = [&](bool bigEndian, bool bom) {
        const QString text = QString::fromUtf8(utf16Declared);
        QByteArray bytes;
        if (bom) bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        for (QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            bytes += bigEndian ? hi : lo;
            bytes += bigEndian ? lo : hi;
        }
        return bytes;
    };
    // Every variant must decode to the same three characters. Only a file declared UTF-8 whose
    // bytes are not UTF-8 is reported; it falls back to the single-byte reading and makes the load
    // partial.
    const struct {
        const char* name;
        QByteArray content;
        TInterlis2LoadStatus status;
    } cases[] = {
        {"utf-8 declared", utf8, ilsOk},
        {"utf-8 with bom", "\xEF\xBB\xBF" + file("<?xml version=\"1.0\" encoding=\"utf-8\"?>", umlaut), ilsOk},
        {"single quotes", file("<?xml version='1.0' encoding='UTF-8'?>", umlaut), ilsOk},
        {"no declaration", file("<?xml version=\"1.0\"?>", umlaut), ilsOk},
        {"iso-8859-1 with ansi bytes", file("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", ansi), ilsOk},
        {"invalid utf-8 falls back to ansi, and is reported", file("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", ansi),
         ilsPartial},
        {"utf-16 little endian with bom", utf16(false, true), ilsOk},
        {"utf-16 big endian with bom", utf16(true, true), ilsOk},
        {"utf-16 little endian without bom", utf16(false, false), ilsOk},
        {"a doubled byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBF" + utf8, ilsOk},
        {"a blank before the declaration", " " + utf8, ilsOk},
        {"text before the declaration", "\xEF\xBB\xBFxx" + utf8, ilsOk},
    };
    // Each case loads into a fresh set. Success means one layer T.A with the decoded Name, and any
    // status other than ilsOk must bring exactly one user message.
    for (const auto& c : cases) {
        g_userMessages.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString xtf = dir.write("enc.xtf", c.content);
        EXPECT_EQ(datasourceInterlis2_loadLayer(set, -1, xtf), c.status)
            << c.name << ": " << (g_userMessages.empty() ? std::string() : g_userMessages[0].toStdString());
        ASSERT_EQ(set.aLayers.size(), 1u) << c.name;
        EXPECT_EQ(set.aLayers[0].tableName, "T.A") << c.name;
        EXPECT_EQ(geoData_getValueByName(set, 0, 0, "Name"), expected) << c.name;
        EXPECT_EQ(g_userMessages.size(), c.status == ilsOk ? 0u : 1u) << c.name;
    }
}

TEST_F(Interlis2, BagOfValuesFromTheImportConfiguration)
{
    // A bag of two Detail structures, each a name/value pair inside the Detaildaten element of the
    // inspection.
    const QByteArray bag =
        "<Detaildaten>\n<KEKTEST.KEK.Detail><Name>Rohrmaterial</Name><Wert>PVC</Wert></KEKTEST.KEK.Detail>\n"
        "<KEKTEST.KEK.Detail><Name>Profil</Name><Wert>Kreis</Wert></KEKTEST.KEK.Detail>\n</Detaildaten>";
    const QString xtf = dir.write("bag.xtf", transfer(basket("KEKTEST.KEK", "b1",
        {"<KEKTEST.KEK.Untersuchung TID=\"u1\">\n<Bezeichnung>H1</Bezeichnung>\n" + bag + "\n</KEKTEST.KEK.Untersuchung>"})));
    // Written beside the transfer as bag.importcfg. The comment line and the lowercase key line
    // are not applied. The uppercase line maps layer KEK.Untersuchung and structure
    // KEKTEST.KEK.Detail to columns named by Name and filled from Wert.
    dir.write("bag.importcfg", "# comment\r\nbagofvalueextract:ignored\r\n"
                               "BAGOFVALUEEXTRACT:KEK.Untersuchung:KEKTEST.KEK.Detail=Name:Wert\r\n");
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    // Each Name value becomes a column holding its Wert. No Wert column is made, and the object's
    // own elements stay as they are.
    EXPECT_EQ(value(0, 0, "Rohrmaterial"), "PVC");
    EXPECT_EQ(value(0, 0, "Profil"), "Kreis");
    EXPECT_EQ(geoData_getColIndex(gs, 0, "Wert"), -1);
    EXPECT_EQ(value(0, 0, "Bezeichnung"), "H1");
}

TEST_F(Interlis2, ContinuationFilesFillTheSameLayer)
{
    // A limit of 7 lines and 25 objects of four lines each (start, V, Lage, end). The part goes on
    // in a new file every couple of objects, and all of them must land in the same layer.
    datasourceInterlis2_partLineLimit = 7;
    QList<QByteArray> objects;
    for (int i = 0; i < 25; ++i)
        objects << "<M.T.A TID=\"" + QByteArray::number(i) + "\">\n<V>" + QByteArray::number(i)
                       + "</V>\n<Lage><COORD><C1>" + QByteArray::number(i) + "</C1><C2>1</C2></COORD></Lage>\n</M.T.A>";
    const QString xtf = dir.write("c.xtf", transfer(basket("M.T", "b1", objects)));
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    ASSERT_EQ(gs.aLayers.size(), 1u);
    ASSERT_EQ(gs.aLayers[0].elementCount, 25);
    // Values and point geometry keep their object order across the continuation files: element i
    // holds V i and x i.
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(value(0, i, "V"), QString::number(i));
        const TPntArray p = geoData_getElemPoints(gs, 0, i);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].x, i);
    }
    EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
}

TEST_F(Interlis2, OneClassInTwoBasketTagsFillsOneLayer)
{
    // M.T.A and N.T.A have different model prefixes but share the rest, T.A, so both land in one
    // layer. The second object's X column is added to that layer.
    const QString xtf = dir.write("two.xtf", transfer(basket("M.T", "b1", {"<M.T.A TID=\"1\">\n</M.T.A>"})
                                                      + basket("N.T", "b2", {"<N.T.A TID=\"2\">\n<X>1</X>\n</N.T.A>"})));
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    ASSERT_EQ(gs.aLayers.size(), 1u);
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
    EXPECT_EQ(value(0, 1, "X"), "1");
}

// Objects without a TID (the objects of associations, as wastewater transfers write them between the
// others) are objects like the others: before a basket's first object with a TID, between such objects
// and at a basket's end, each goes to the layer of its own class, wherever the split goes on in a new
// file.
TEST_F(Interlis2, ObjectsWithoutATidGoToTheLayerOfTheirClassWhereverAPartGoesOn)
{
    // Objects of the classes A and B (with a TID) and AB (an association, without), labelled in N.
    const auto a = [](const QByteArray& n) { return "<M.T.A TID=\"" + n + "\">\n<N>" + n + "</N>\n</M.T.A>"; };
    const auto b = [](const QByteArray& n) { return "<M.T.B TID=\"" + n + "\">\n<N>" + n + "</N>\n</M.T.B>"; };
    // An association object: no TID, two role references and a label N.
    const auto ab = [](const QByteArray& n) {
        return "<M.T.AB>\n<ARole REF=\"a1\"/>\n<BRole REF=\"b1\"/>\n<N>" + n + "</N>\n</M.T.AB>";
    };
    // Besides A, B and AB objects the first basket holds a comment and a processing instruction
    // that contain start tags. It also holds a self-closing C without TID, a self-closing A with a
    // TID and an AB start tag over two lines. b2 repeats the basket tag, and b3 uses another.
    const QList<QByteArray> data = basket("M.T", "b1",
                                          {ab("ab1"), ab("ab2"), a("a1"), ab("ab3"), b("b1"), ab("ab4"), ab("ab5"),
                                           a("a2"), "<!-- <M.T.A TID=\"x\"> -->", "<?note <M.T.B TID=\"y\"> ?>",
                                           "<M.T.C N=\"c1\"/>", "<M.T.A TID=\"a3\" N=\"a3\"/>",
                                           "<M.T.AB\n  >\n<N>ab6</N>\n</M.T.AB>", ab("ab7")})
                                 + basket("M.T", "b2", {ab("ab8"), a("a4"), ab("ab9")})
                                 + basket("M.U", "b3", {ab("ab10"), "<M.T.C N=\"c2\"/>"});
    const QByteArray content = transfer(data);
    const QString xtf = dir.write("links.xtf", content);
    const struct {
        const char* table;
        QStringList labels;
    } expected[] = {
        {"T.AB", {"ab1", "ab2", "ab3", "ab4", "ab5", "ab6", "ab7", "ab8", "ab9", "ab10"}},
        {"T.A", {"a1", "a2", "a3", "a4"}},
        {"T.B", {"b1"}},
        {"T.C", {"c1", "c2"}},
    };
    // Every limit from 1 to the number of lines, so each place where a part can go on in a new
    // file is tried.
    const int lines = int(content.count('\n'));
    for (int limit = 1; limit <= lines; ++limit) {
        SCOPED_TRACE(limit);
        datasourceInterlis2_partLineLimit = limit;
        g_userMessages.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        EXPECT_EQ(datasourceInterlis2_loadLayer(set, -1, xtf), ilsOk);
        EXPECT_TRUE(g_userMessages.empty()) << g_userMessages.front().toStdString();
        // Layers come in first appearance order: AB (ab1 comes first), A, B, C. Objects from both
        // M.T baskets and from M.U land in the layer of their class.
        ASSERT_EQ(set.aLayers.size(), std::size(expected));
        for (size_t l = 0; l < std::size(expected); ++l) {
            EXPECT_EQ(set.aLayers[l].tableName, expected[l].table);
            QStringList labels;
            for (int e = 0; e < set.aLayers[l].elementCount; ++e)
                labels << geoData_getValueByName(set, int(l), e, "N");
            EXPECT_EQ(labels, expected[l].labels) << expected[l].table;
        }
        // At the smallest limit every object after a part's first begins a file of its own.
        if (limit == 1) {
            // The first part, M.T.AB under the M.T tag, holds ab1 to ab9, since b1 and b2 share
            // the tag; ab10 is in M.U's part. At limit 1 nine objects thus give eight
            // continuations.
            EXPECT_EQ(datasourceInterlis2_fileParts[0].filePartCounter, 8);
        }
        // No part file is left after any load.
        EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
        geoData_clearGeoSet(set);
    }
}

// A part that holds objects of a second class (text before an object's start tag hides it from the
// split) and goes on in a further file: each file is read into the layers of its own objects' classes,
// not into the layer of the last object of the file before.
TEST_F(Interlis2, AContinuedPartIsReadIntoTheLayersOfItsOwnObjects)
{
    // Limit 2 forces the part of A to go on in a further file.
    datasourceInterlis2_partLineLimit = 2;
    // The text " x " puts B's start tag in mid-line, so b1 rides along in A's part. That part
    // holds five lines before a2, which goes into its one continuation file.
    const QString xtf =
        dir.write("glued.xtf",
                  transfer(basket("M.T", "b1",
                                  {"<M.T.A TID=\"a1\">\n<N>a1</N>\n</M.T.A> x <M.T.B TID=\"b1\">\n<N>b1</N>\n</M.T.B>",
                                   "<M.T.A TID=\"a2\">\n<N>a2</N>\n</M.T.A>"})));
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    ASSERT_EQ(datasourceInterlis2_fileParts.size(), 1u);
    EXPECT_EQ(datasourceInterlis2_fileParts[0].filePartCounter, 1);
    ASSERT_EQ(gs.aLayers.size(), 2u);
    // The load still reads b1 into T.B from its own tag, and the continuation's a2 into T.A, not
    // into the layer of the file before's last object.
    EXPECT_EQ(gs.aLayers[0].tableName, "T.A");
    ASSERT_EQ(gs.aLayers[0].elementCount, 2);
    EXPECT_EQ(value(0, 0, "N"), "a1");
    EXPECT_EQ(value(0, 1, "N"), "a2");
    EXPECT_EQ(gs.aLayers[1].tableName, "T.B");
    ASSERT_EQ(gs.aLayers[1].elementCount, 1);
    EXPECT_EQ(value(1, 0, "N"), "b1");
}

// A start tag that goes on over more lines than the split holds at once (a value of 70000 characters
// over two lines) is followed to its end: an object that closes itself there leaves the next one a
// child of the basket, an object of its own.
TEST_F(Interlis2, AStartTagLongerThanTheSplitHoldsIsFollowedToItsEnd)
{
    // 70000 characters on each of the two lines, so the start tag alone is over 140000 bytes.
    const QByteArray value = QByteArray(70000, 'x');
    // One pass closes the AB object in its start tag, the other gives it an end tag on the next
    // line. In both, a1 must come out as a part of its own after AB.
    for (const QByteArray& end : {QByteArray("\"/>"), QByteArray("\">\n</M.T.AB>")}) {
        SCOPED_TRACE(end.constData());
        const QString xtf = dir.write(
            "long.xtf",
            transfer(basket("M.T", "b1", {"<M.T.AB N=\"" + value + "\n" + value + end, "<M.T.A TID=\"a1\"/>"})));
        // split is called directly so its parts can be inspected without loading.
        const TInterlis2Split split = datasourceInterlis2_split(xtf, dir.path(), QString(), true);
        QStringList tables;
        for (const TInterlisFilePart& p : split.parts)
            tables << p.table;
        EXPECT_EQ(tables, QStringList({"M.T.AB", "M.T.A"}));
        for (const QString& f : split.files)
            QFile::remove(f);
    }
}

// An object that stands in no basket goes into no part: the load is partial and says how many objects
// it left out and where the first of them stands; the objects in baskets are read.
TEST_F(Interlis2, ObjectsOutsideAnyBasketMakeAPartialLoadThatSaysSo)
{
    const QList<QByteArray> first = basket("M.T", "b1", {"<M.T.A TID=\"a1\">\n<N>a1</N>\n</M.T.A>"});
    const QList<QByteArray> last = basket("M.T", "b2", {"<M.T.AB>\n<N>ab1</N>\n</M.T.AB>"});
    // The lines between the two baskets begin at line 14.
    const struct {
        const char* name;
        QList<QByteArray> between;
        const char* said;
    } cases[] = {
        {"an object with a TID",
         {"<M.T.A TID=\"a2\">", "<N>a2</N>", "</M.T.A>"},
         "1 Objekt steht ausserhalb eines Behälters und wurde nicht gelesen (Zeile 14: \"<M.T.A TID=\"a2\">\")."},
        {"an object without a TID",
         {"<M.T.AB>", "<N>ab2</N>", "</M.T.AB>"},
         "1 Objekt steht ausserhalb eines Behälters und wurde nicht gelesen (Zeile 14: \"<M.T.AB>\")."},
        {"an empty element and an object on one line",
         {"<M.T.AB/>", "<M.T.A TID=\"a2\"><N>a2</N></M.T.A>"},
         "2 Objekte stehen ausserhalb eines Behälters und wurden nicht gelesen (das erste in Zeile 14: "
         "\"<M.T.AB/>\")."},
        {"the objects of a basket without BID",
         {"<M.T>", "<!-- ohne BID -->", "<M.T.A TID=\"a2\"/>", "<M.T.AB>", "<N>ab2</N>", "</M.T.AB>", "</M.T>"},
         "2 Objekte stehen ausserhalb eines Behälters und wurden nicht gelesen (das erste in Zeile 16: "
         "\"<M.T.A TID=\"a2\"/>\")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_userMessages.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString xtf = dir.write("outside.xtf", transfer(first + c.between + last));
        EXPECT_EQ(datasourceInterlis2_loadLayer(set, -1, xtf), ilsPartial);
        // Exactly one message, prefixed with the file. Its wording switches between singular and
        // plural by count and names the first object's line and start tag.
        EXPECT_EQ(g_userMessages, std::vector<QString>{"Interlis-Datei '" + xtf + "': " + QString::fromUtf8(c.said)});
        // The objects of both real baskets are still read into T.A and T.AB.
        ASSERT_EQ(set.aLayers.size(), 2u);
        EXPECT_EQ(set.aLayers[0].tableName, "T.A");
        ASSERT_EQ(set.aLayers[0].elementCount, 1);
        EXPECT_EQ(geoData_getValueByName(set, 0, 0, "N"), "a1");
        EXPECT_EQ(set.aLayers[1].tableName, "T.AB");
        ASSERT_EQ(set.aLayers[1].elementCount, 1);
        EXPECT_EQ(geoData_getValueByName(set, 1, 0, "N"), "ab1");
        EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
        geoData_clearGeoSet(set);
    }
}

// A part of objects without a TID that is not well-formed loses only its broken objects.
TEST_F(Interlis2, AnObjectWithoutATidThatIsNotWellFormedLosesOnlyItself)
{
    // An AB object whose label element closes with end, either </N> or a mismatched </W>.
    const auto ab = [](const QByteArray& n, const QByteArray& end) {
        return "<M.T.AB>\n<N>" + n + end + "\n</M.T.AB>";
    };
    const QString xtf = dir.write(
        "broken.xtf", transfer(basket("M.T", "b1",
                                      {ab("ab1", "</N>"), ab("ab2", "</W>"), ab("ab3", "</N>"), ab("ab4", "</W>"),
                                       ab("ab5", "</N>"), "<M.T.A TID=\"a1\">\n<N>a1</N>\n</M.T.A>"})));
    // Two of the five AB objects are broken, so the load is partial and keeps ab1, ab3 and ab5.
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsPartial);
    const int links = layer("T.AB");
    ASSERT_GE(links, 0);
    QStringList labels;
    for (int e = 0; e < gs.aLayers[size_t(links)].elementCount; ++e)
        labels << value(links, e, "N");
    EXPECT_EQ(labels, QStringList({"ab1", "ab3", "ab5"}));
    EXPECT_EQ(gs.aLayers[size_t(layer("T.A"))].elementCount, 1);
    // The parser's error is reported for the first broken object. One summary then counts the
    // other broken one of the same class: 2 - 1 = 1.
    ASSERT_EQ(g_userMessages.size(), 2u);
    EXPECT_TRUE(g_userMessages[0].startsWith("Can not read xml: Invalid XML file, line"));
    EXPECT_EQ(g_userMessages[1], "1 more object(s) of M.T.AB were not read because they are not well-formed.");
}

TEST_F(Interlis2, MalformedInputIsReportedAndReadAsFarAsItIsWhole)
{
    // elements is T.A's object count, or -1 when the load made no T.A layer. A cut-off second
    // object still leaves the first. A mismatched tag in the only object, or 3000 nested elements
    // in it, leaves nothing, and the load fails.
    const struct {
        const char* name;
        QByteArray content;
        TInterlis2LoadStatus status;
        int elements;  // of layer T.A, -1 = no such layer
    } cases[] = {
        {"object cut off", transfer({"<M.T BID=\"b\">", "<M.T.A TID=\"1\">", "<V>1</V>", "</M.T.A>", "<M.T.A TID=\"2\">", "<V>2</V>", "</M.T>"}),
         ilsPartial, 1},
        {"mismatched tag in an object", transfer(basket("M.T", "b", {"<M.T.A TID=\"1\">\n<V>1</W>\n</M.T.A>"})), ilsFailed, -1},
        {"deep nesting", transfer(basket("M.T", "b", {"<M.T.A TID=\"1\">\n" + QByteArray("<d>").repeated(3000)
                                                          + QByteArray("</d>").repeated(3000) + "\n</M.T.A>"})),
         ilsFailed, -1},
    };
    for (const auto& c : cases) {
        g_userMessages.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString xtf = dir.write("bad.xtf", c.content);
        EXPECT_EQ(datasourceInterlis2_loadLayer(set, -1, xtf), c.status) << c.name;
        const int l = geoData_getLayerIndex(set, "T.A", true);
        EXPECT_EQ(l < 0 ? -1 : set.aLayers[size_t(l)].elementCount, c.elements) << c.name;
        if (c.status != ilsOk) {
            ASSERT_FALSE(g_userMessages.empty()) << c.name;
            EXPECT_TRUE(g_userMessages[0].startsWith("Can not read xml: Invalid XML file, line")) << c.name;
        }
        EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty()) << c.name;
    }
    g_userMessages.clear();
    // A missing transfer fails with one message, both when loading every layer and for a layer
    // index.
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, dir.file("missing.xtf")), ilsFailed);
    EXPECT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, 5, dir.file("missing.xtf")), ilsFailed);
}

TEST_F(Interlis2, ABrokenTransferIsReportedAtItsOwnLineWithTheParsersReason)
{
    // Part files hold other line numbers than the transfer the user has (a header, other classes in
    // between, lines cut between tags); the message names the transfer's line. A document type
    // declaration goes into the part files, so that its entities fail for the reason they would in the
    // transfer itself, with the reader's limits.
    QByteArray objects;
    for (int i = 0; i < 30; ++i)
        objects += "<KEKTEST.KEK.Untersuchung TID=\"u" + QByteArray::number(i) + "\">\n<Bezeichnung>H" + QByteArray::number(i)
                   + "</Bezeichnung>\n</KEKTEST.KEK.Untersuchung>\n<KEKTEST.KEK.Kanalschaden TID=\"k" + QByteArray::number(i)
                   + "\">\n<UntersuchungRef REF=\"u" + QByteArray::number(i) + "\"/>\n</KEKTEST.KEK.Kanalschaden>\n";
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray transferStart = "<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\n<HEADERSECTION SENDER=\"t\" "
                                     "VERSION=\"2.3\">\n<MODELS>\n<MODEL NAME=\"KEKTEST\" VERSION=\"1\" URI=\"x\"/>\n"
                                     "</MODELS>\n</HEADERSECTION>\n<DATASECTION>\n<KEKTEST.KEK BID=\"b1\">\n";
    const QByteArray end = "</KEKTEST.KEK>\n</DATASECTION>\n</TRANSFER>\n";
    // Nested entity declarations: a is 10 characters, and each of b to i holds ten references to
    // the one before. &i; would therefore expand to 10^9 characters.
    QByteArray laughs = "<!DOCTYPE TRANSFER [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    for (char c = 'b'; c <= 'i'; ++c)
        laughs += "<!ENTITY " + QByteArray(1, c) + " \"" + QByteArray("&" + QByteArray(1, char(c - 1)) + ";").repeated(10)
                  + "\">\n";
    // An external entity naming a local file; reading it must fail with its own reason.
    laughs += "<!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n";
    // An object whose Bezeichnung start tag ends its line, so the text that follows stands on the
    // next line.
    const QByteArray broken = "<KEKTEST.KEK.Untersuchung TID=\"z\">\n<Bezeichnung>";
    const struct {
        const char* name;
        QByteArray content;
        int line;              // of the transfer
        const char* reason;
    } cases[] = {
        // Cut in line 163 (after 153 lines of objects): the part ends earlier than the transfer.
        {"cut short", head + transferStart + objects.left(objects.indexOf("<KEKTEST.KEK.Kanalschaden TID=\"k25\"")) + "<Bez",
         163, "not well-formed"},
        {"mismatched tag", head + transferStart + objects.left(objects.indexOf("<KEKTEST.KEK.Untersuchung TID=\"u20\""))
                               + broken + "H</Name>\n</KEKTEST.KEK.Untersuchung>\n" + end,
         131, "mismatched tag"},
        {"one line", head + QByteArray(transferStart).replace("\n", "") + QByteArray(objects).replace("\n", "").left(2000)
                         + "<Foo></Bar>" + end,
         2, "not well-formed"},
        {"entity amplification", head + laughs + transferStart + broken + "&i;</Bezeichnung>\n</KEKTEST.KEK.Untersuchung>\n" + end,
         23, "amplification"},
        {"external entity", head + laughs + transferStart + broken + "&x;</Bezeichnung>\n</KEKTEST.KEK.Untersuchung>\n" + end,
         23, "external entity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_userMessages.clear();
        TraceRecorder trace;
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString xtf = dir.write("broken.xtf", c.content);
        // Any failure status will do. What counts is the first message's transfer line, file and
        // the parser's reason.
        EXPECT_NE(datasourceInterlis2_loadLayer(set, -1, xtf), ilsOk);
        ASSERT_FALSE(g_userMessages.empty());
        const QString& message = g_userMessages[0];
        EXPECT_TRUE(message.startsWith(QStringLiteral("Can not read xml: Invalid XML file, line %1 of \"%2\".\r\n")
                                           .arg(c.line)
                                           .arg(xtf)))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.reason))) << message.toStdString();
        // Once in the log: the message is its own trace line.
        int logged = 0;
        // The trace must hold that message exactly once at level 0.
        for (const TraceRecorder::Message& m : trace.messages)
            logged += m.level == 0 && m.text == message;
        EXPECT_EQ(logged, 1);
        geoData_clearGeoSet(set);
    }
}

// A transfer that ends before the end tag of its TRANSFER element is incomplete, wherever it was
// cut: the load is partial and says so, naming the file and its last line; what was read is kept.
TEST_F(Interlis2, ATransferCutShortIsAPartialLoadThatSaysWhereItEnds)
{
    const QByteArray whole = kekFile();
    // Cuts whole at the first occurrence of text, keeping text itself when after is true.
    const auto upTo = [&](const QByteArray& text, bool after) {
        const qsizetype at = whole.indexOf(text);
        return whole.left(after ? at + text.size() : at);
    };
    // Inside an element: the cut falls after the "H" of u2's Bezeichnung, so the last part breaks
    // there and only u1 is read. The cut just before </TRANSFER> still holds both objects but is
    // incomplete.
    const struct {
        const char* name;
        QByteArray content;
        int inspections; // read of the two
        bool parseError; // the last part is broken where the transfer ends
    } cases[] = {
        {"complete", whole, 2, false},
        {"complete without a last line break", whole.chopped(2), 2, false},
        {"after an object", upTo("</KEKTEST.KEK.Untersuchung>\r\n", true), 1, false},
        {"after the data section", upTo("</TRANSFER>", false), 2, false},
        {"inside an element", upTo("H2</Bezeichnung>", false) + "H", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_userMessages.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString xtf = dir.write("cut.xtf", c.content);
        // A transfer counts as complete exactly when its </TRANSFER> end tag is present.
        const bool complete = c.content.contains("</TRANSFER>");
        // The last line is the number of LFs, plus one when the bytes do not end in LF, as with
        // the complete file chopped by two bytes.
        const qint64 lastLine = c.content.count('\n') + (c.content.endsWith('\n') ? 0 : 1);
        const TInterlis2Load load = datasourceInterlis2_load(set, -1, xtf);
        EXPECT_EQ(load.status, complete ? ilsOk : ilsPartial);
        // endsEarlyAtLine is 0 for a complete transfer and the transfer's last line otherwise.
        EXPECT_EQ(load.endsEarlyAtLine, complete ? 0 : lastLine);
        std::vector<QString> expected;
        if (!complete)
            expected.push_back(QString::fromUtf8("Interlis-Datei '%1' endet in Zeile %2 vor </TRANSFER> und ist "
                                                 "unvollständig.")
                                   .arg(xtf)
                                   .arg(lastLine));
        // The parser's message, if any, comes first, and the incompleteness message last.
        ASSERT_EQ(g_userMessages.size(), expected.size() + (c.parseError ? 1 : 0));
        if (c.parseError) {
            EXPECT_TRUE(g_userMessages[0].startsWith(
                QStringLiteral("Can not read xml: Invalid XML file, line %1 of \"%2\".").arg(lastLine).arg(xtf)))
                << g_userMessages[0].toStdString();
        }
        EXPECT_EQ(std::vector<QString>(g_userMessages.end() - qsizetype(expected.size()), g_userMessages.end()),
                  expected);
        const int inspections = geoData_getLayerIndex(set, QStringLiteral("KEK.Untersuchung"), true);
        ASSERT_GE(inspections, 0);
        EXPECT_EQ(set.aLayers[size_t(inspections)].elementCount, c.inspections);
        // The status alone says the same.
        g_userMessages.clear();
        TGeoSet again;
        geoData_initGeoSet(again);
        // loadLayer into a fresh set returns the same status as load did.
        EXPECT_EQ(datasourceInterlis2_loadLayer(again, -1, xtf), load.status);
        geoData_clearGeoSet(again);
        geoData_clearGeoSet(set);
    }
}

// A transfer of that many inspections.
QByteArray manyInspections(int count)
{
    QList<QByteArray> objects;
    for (int i = 0; i < count; ++i)
        objects << untersuchung("u" + QByteArray::number(i), "H" + QByteArray::number(i));
    return transfer(basket("KEKTEST.KEK", "b1", objects));
}

// A read error anywhere in the transfer (its open, its first block, the middle of its data, its last
// byte) fails the load with the file, the byte and the reason: no part of it is read as if it were the
// whole transfer, and no part file stays behind. Read whole once the share answers, it loads.
TEST_F(Interlis2, AReadErrorAnywhereInTheTransferLoadsNothingAndSaysWhy)
{
    // 2000 inspections of six lines make more than 512 KiB, two of the split's 256 KiB read
    // blocks.
    const QByteArray whole = manyInspections(2000);
    ASSERT_GT(whole.size(), 2 * 256 * 1024); // more than one block of the split's reads
    const QString xtf = dir.write("share.xtf", whole);
    // Faults at the open, at byte 0, inside the first block, at the second block's first byte, in
    // the middle and at the last byte.
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(100), qint64(256 * 1024), whole.size() / 2,
                            whole.size() - 1}) {
        SCOPED_TRACE(at);
        g_userMessages.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        TInterlis2Load load;
        {
            // The fault lasts for this scope only, so the load after the loop reads the same file
            // whole.
            testfaults::ReadFault fault(QStringLiteral("share.xtf"), at);
            load = datasourceInterlis2_load(set, -1, xtf);
        }
        EXPECT_EQ(load.status, ilsFailed);
        EXPECT_EQ(load.endsEarlyAtLine, 0);
        EXPECT_TRUE(set.aLayers.empty());
        // The one message is the split's function prefix followed by the fault's reason, which
        // names the file and the byte.
        EXPECT_EQ(g_userMessages, std::vector<QString>{QStringLiteral("Function \"datasourceInterlis2_splitItf\": ") +
                                                       testfaults::ReadFault::reason(xtf, at)});
        // No part file is left, even for a fault far into the file after parts were written.
        EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
        geoData_clearGeoSet(set);
    }
    g_userMessages.clear();
    const TInterlis2Load load = datasourceInterlis2_load(gs, -1, xtf);
    EXPECT_EQ(load.status, ilsOk);
    ASSERT_EQ(layer("KEK.Untersuchung"), 0);
    EXPECT_EQ(gs.aLayers[0].elementCount, 2000);
    EXPECT_TRUE(g_userMessages.empty());
}

// The lines of a part file read again after a parse error, and a transfer broken into lines, meet a
// read error as one: nothing read before it is taken for the whole file.
TEST_F(Interlis2, TheOtherReadsOfATransferFailAtAReadError)
{
    const QString xtf = dir.write("k.xtf", manyInspections(2000));
    // 300 KiB lies past the first 256 KiB block, so some lines are delivered before the read
    // fails.
    const qint64 at = 300 * 1024; // after the first block
    testfaults::ReadFault fault(QStringLiteral("k.xtf"), at);
    int lines = 0;
    // readMarkupLines delivers the lines it had, then reports the fault by returning false.
    EXPECT_FALSE(interlis2_internal::readMarkupLines(xtf, [&](QByteArrayView, qint64, QByteArrayView) { ++lines; }));
    EXPECT_GT(lines, 0);
    try {
        // breakLines throws EFileError with the same reason. Reaching the next line would mean
        // nothing was thrown.
        datasourceInterlis2_breakLines(xtf, dir.file("broken.xtf"), "><", 64, ">\r\n<");
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.message(), testfaults::ReadFault::reason(xtf, at));
    }
}

TEST(Interlis2LineMap, PartLinesToTransferLines)
{
    // Entries are added with part lines in increasing order, as a split writes them.
    TInterlisLineMap map;
    // Part lines 1-3 from transfer lines 10-12, line 4 from 30, lines 5-7 cut from one line 31, then
    // 32 and 33 again one by one.
    const std::vector<std::pair<int, qint64>> lines = {{1, 10}, {2, 11}, {3, 12}, {4, 30}, {5, 31},
                                                       {6, 31}, {7, 31}, {8, 32}, {9, 33}};
    for (const auto& [part, transfer] : lines)
        map.add(part, transfer);
    for (const auto& [part, transfer] : lines)
        EXPECT_EQ(map.transferLine(part), transfer) << part;
    EXPECT_EQ(map.transferLine(0), 0);
    // The nine lines fall into runs where both numbers go up by one, or where the transfer line
    // repeats. So nine added lines may cost at most five entries rather than nine.
    EXPECT_LE(map.entries(), 5u);
}

TEST_F(Interlis2, ObjectsAreReadUpToFiveThousandNodes)
{
    // 6000 S elements, each with a V child, give the single object more than 12000 nodes.
    QByteArray many;
    for (int i = 0; i < 6000; ++i) many += "<S><V" + QByteArray::number(i) + ">x</V" + QByteArray::number(i) + "></S>";
    const QString xtf = dir.write("many.xtf", transfer(basket("M.T", "b", {"<M.T.A TID=\"1\">\n" + many + "\n</M.T.A>"})));
    TraceRecorder trace;
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    ASSERT_EQ(gs.aLayers.size(), 1u);
    // Early children are read and late ones are not. The trace says the object was read only in
    // part, while the status stays ilsOk.
    EXPECT_EQ(value(0, 0, "V10"), "x");
    EXPECT_EQ(value(0, 0, "V5990"), "");
    EXPECT_TRUE(trace.contains("datasourceInterlis", "read only in part"));
}

TEST_F(Interlis2, ReadFileOfAMissingFileReadsNothing)
{
    const QString xtf = dir.write("k.xtf", kekFile());
    // readFile with layer -1 returns 2 for the three layers it made and keeps the parsed tree,
    // whose data section is then available.
    EXPECT_EQ(datasourceInterlis2_readFile(gs, -1, xtf, "", "", ""), 2);
    ASSERT_EQ(gs.aLayers.size(), 3u);
    EXPECT_NE(datasourceInterlis2_dataSection(), nullptr);
    // A missing file returns -1, leaves the existing layer as it was and drops the kept tree.
    EXPECT_EQ(datasourceInterlis2_readFile(gs, 0, dir.file("gone.xtf"), "", "", ""), -1);
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
    EXPECT_EQ(datasourceInterlis2_dataSection(), nullptr);
}

// The kept tree of a read is the tree the XML definition reader makes of the same file.
void expectSameTree(const TDefTreeNode* a, const TDefTreeNode* b, const std::string& where)
{
    // The recursion compares name, text, attributes, line number and children in order. The path
    // in where shows which node differs.
    ASSERT_NE(a, nullptr) << where;
    ASSERT_NE(b, nullptr) << where;
    EXPECT_EQ(a->Name(), b->Name()) << where;
    EXPECT_EQ(a->Text(), b->Text()) << where << "/" << a->Name().toStdString();
    EXPECT_EQ(a->Attributes().items(), b->Attributes().items()) << where << "/" << a->Name().toStdString();
    EXPECT_EQ(a->LineNumber(), b->LineNumber()) << where << "/" << a->Name().toStdString();
    ASSERT_EQ(a->getChildren().size(), b->getChildren().size()) << where << "/" << a->Name().toStdString();
    for (qsizetype i = 0; i < a->getChildren().size(); ++i)
        expectSameTree(a->getChildren()[i], b->getChildren()[i], where + "/" + a->Name().toStdString());
}

TEST_F(Interlis2, TheKeptTreeIsTheTreeOfTheDefinitionReader)
{
    // The object covers blanks, blank lines and a tab in Text, mixed content, entities and a
    // character reference, a comment inside text, a CDATA section, a blank-only element and a
    // two-byte UTF-8 letter.
    const QByteArray objects =
        "<M.T.A TID=\"1\" X=\"a &amp; b\">\n<Text>  erste Zeile  \r\n\r\n   zweite\tZeile \n\n</Text>\n"
        "<Mixed>vorher<Kind>k</Kind>nachher</Mixed>\n<Entity>Rohr &amp; Schacht &#x41;</Entity>\n"
        "<Comment>a<!-- c -->b</Comment>\n<Data><![CDATA[<x> & y]]></Data>\n<Leer>   </Leer>\n"
        "<Umlaut>H\xC3\xA4user</Umlaut>\n</M.T.A>";
    const QByteArray content = transfer(basket("M.T", "b1", {objects}));
    // ansi declares windows-1252 and holds the letter as one byte. invalid keeps the UTF-8
    // declaration with that one byte.
    QByteArray ansi = content;
    ansi.replace("encoding=\"UTF-8\"", "encoding=\"windows-1252\"");
    ansi.replace("H\xC3\xA4user", "H\xE4user");
    QByteArray invalid = content;  // declared UTF-8, but it is not
    invalid.replace("H\xC3\xA4user", "H\xE4user");
    for (const QByteArray& bytes : {content, ansi, invalid}) {
        const QString xtf = dir.write("tree.xtf", bytes);
        // Freeing the kept tree first makes readFile parse this variant rather than reuse the tree
        // of the previous one, which was written to the same path.
        datasourceInterlis2_freeTree();
        TGeoSet set;
        geoData_initGeoSet(set);
        g_userMessages.clear();
        // 0 is returned for the one layer read.
        ASSERT_EQ(datasourceInterlis2_readFile(set, -1, xtf, "", "", ""), 0)
            << (g_userMessages.empty() ? std::string() : g_userMessages[0].toStdString());
        TDefReaderXml reader(false, true);
        TDefTreeNode* expected = new TDefTreeNode(true);
        expected->setName("Interlis2");
        reader.ParseFile(xtf, expected);
        expectSameTree(datasourceInterlis2_tree(), expected, "");
        EXPECT_EQ(geoData_getValueByName(set, 0, 0, "Umlaut"), QString::fromUtf8("H\xC3\xA4user"));
        // Text is trimmed and its blank lines dropped, with CRLF between the lines kept. Mixed
        // content gives only the text before the child, and a comment vanishes from the value.
        EXPECT_EQ(geoData_getValueByName(set, 0, 0, "Text"), "erste Zeile\r\nzweite\tZeile");
        EXPECT_EQ(geoData_getValueByName(set, 0, 0, "Mixed"), "vorher");
        EXPECT_EQ(geoData_getValueByName(set, 0, 0, "Comment"), "ab");
        EXPECT_EQ(geoData_getValueByName(set, 0, 0, "X"), "a & b");
        const TDefTreeNode* data = datasourceInterlis2_dataSection();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->Name(), "DATASECTION");
        delete expected;
    }
}

TEST_F(Interlis2, ReadFileReusesTheKeptTreeForALayerOfTheSameFile)
{
    const QString xtf = dir.write("k.xtf", kekFile());
    ASSERT_EQ(datasourceInterlis2_readFile(gs, -1, xtf, "", "", ""), 2);
    ASSERT_EQ(gs.aLayers[1].dataFilename, xtf);
    // The file is not parsed again: the kept tree gives the layer's objects once more.
    QFile::remove(xtf);
    EXPECT_EQ(datasourceInterlis2_readFile(gs, 1, xtf, "", "", ""), 1);
    // The two damages are appended behind the first two, so element 3 is s2 again; layer 0 is
    // untouched.
    ASSERT_EQ(gs.aLayers[1].elementCount, 4);
    EXPECT_EQ(value(1, 3, "TID"), "s2");
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
}

TEST_F(Interlis2, AOneLineTransferLoadsLikeAPrettyPrintedOne)
{
    // The same transfer on one line must load like the pretty-printed one, except for the line
    // break inside Anmerkung.
    QByteArray oneLine = kekFile();
    oneLine.replace("\r\n", "");
    TGeoSet pretty;
    geoData_initGeoSet(pretty);
    ASSERT_EQ(datasourceInterlis2_loadLayer(pretty, -1, dir.write("p.xtf", kekFile())), ilsOk);
    ASSERT_EQ(datasourceInterlis2_loadLayer(gs, -1, dir.write("o.xtf", oneLine)), ilsOk);
    ASSERT_EQ(gs.aLayers.size(), pretty.aLayers.size());
    for (size_t l = 0; l < gs.aLayers.size(); ++l) {
        ASSERT_EQ(gs.aLayers[l].elementCount, pretty.aLayers[l].elementCount);
        ASSERT_EQ(gs.aLayers[l].aColumns.size(), pretty.aLayers[l].aColumns.size());
        for (int e = 0; e < gs.aLayers[l].elementCount; ++e) {
            for (const TColumn& c : pretty.aLayers[l].aColumns) {
                if (c.name == "Anmerkung") continue;  // its line break exists in the pretty file only
                EXPECT_EQ(value(int(l), e, c.name), geoData_getValueByName(pretty, int(l), e, c.name));
            }
        }
    }
}

TEST_F(Interlis2, ReloadOfOneLayerAddsItsObjectsAgain)
{
    const QString xtf = dir.write("k.xtf", kekFile());
    ASSERT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    const int k = layer("KEK.Kanalschaden");
    ASSERT_GE(k, 0);
    // An empty file name with a layer index reloads that layer's class and appends its objects: 2
    // + 2 = 4. The originals stay at 0 and 1, and the copies come at 2 and 3.
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, k, QString()), ilsOk);
    ASSERT_EQ(gs.aLayers.size(), 3u);
    ASSERT_EQ(gs.aLayers[size_t(k)].elementCount, 4);
    EXPECT_EQ(value(k, 2, "TID"), "s1");
    EXPECT_EQ(value(k, 3, "UntersuchungRefREF"), "u1");
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
    EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
}

TEST_F(Interlis2, ProgressReachesTheCallback)
{
    const QString xtf = dir.write("k.xtf", kekFile());
    TraceRecorder trace;
    datasourceInterlis2_loadLayer(gs, -1, xtf);
    bool sawRead = false;
    // At least one progress text begins with "Read ", and the position is back at 0 after the
    // load.
    for (const auto& p : trace.progress)
        if (p.text.startsWith("Read ")) sawRead = true;
    EXPECT_TRUE(sawRead);
    EXPECT_EQ(debugMessage_progressPosition(), 0);
}

} // namespace

namespace {

// Every column the inspection import reads, from a transfer as the inspection software writes it.
TEST_F(Interlis2, ColumnsTheInspectionImportReads)
{
    // For each class, the children the import reads, the reference elements, and the column names
    // their REF attribute must give.
    const struct {
        QByteArray cls;
        QStringList elements;  // child elements with text
        QStringList references;  // child elements with REF
        QStringList expectedColumns;
    } classes[] = {
        {"Untersuchung",
         {"OBJ_ID", "Bezeichnung", "VonPunktBezeichnung", "BisPunktBezeichnung", "Inspizierte_Laenge", "Status",
          "Zeitpunkt", "Witterung", "Operateur", "Ausfuehrender", "Erfassungsart", "Art", "Fahrzeug", "Geraet", "Kosten",
          "Bemerkung", "Anmerkung", "Letzte_Aenderung", "Detaildaten", "Ergebnis"},
         {"AbwasserbauwerkRef", "AbwasserbauwerkRefExt"},
         {"AbwasserbauwerkRefREF", "abwasserbauwerkrefExtref"}},
        {"Kanalschaden",
         {"Distanz", "KanalSchadencode", "SchadenlageAnfang", "SchadenlageEnde", "Quantifizierung1", "Quantifizierung2",
          "Einzelschadenklasse", "Anmerkung", "Streckenschaden", "Videozaehlerstand", "Letzte_Aenderung"},
         {"UntersuchungRef"},
         {"UntersuchungRefREF"}},
        {"Normschachtschaden",
         {"Anmerkung", "Distanz", "Verbindung", "Videozaehlerstand", "Streckenschaden", "SchadenlageAnfang",
          "SchadenlageEnde", "Quantifizierung1", "Quantifizierung2", "Schachtschadencode", "Schachtbereich",
          "Ansichtsparameter", "Letzte_Aenderung"},
         {"UntersuchungRef"},
         {"UntersuchungRefREF"}},
        {"Datei", {"Klasse", "Objekt", "Bezeichnung", "Relativpfad"}, {}, {}},
    };
    QList<QByteArray> objects;
    for (const auto& c : classes) {
        // Each object has a TID and one child per listed element with the value "v-" plus its
        // name. Each reference is a self-closing element with REF "r-" plus its name.
        QByteArray o = "<VSA_KEK_2019_LV95.KEK." + c.cls + " TID=\"t-" + c.cls + "\">";
        for (const QString& e : c.elements) o += "\n<" + e.toUtf8() + ">v-" + e.toUtf8() + "</" + e.toUtf8() + ">";
        for (const QString& r : c.references) o += "\n<" + r.toUtf8() + " REF=\"r-" + r.toUtf8() + "\"/>";
        objects << o + "\n</VSA_KEK_2019_LV95.KEK." + c.cls + ">";
    }
    const QString xtf = dir.write("vsa.xtf", transfer(basket("VSA_KEK_2019_LV95.KEK", "b1", objects),
                                                      header("<MODEL NAME=\"VSA_KEK_2019_LV95\" VERSION=\"1\"/>")));
    ASSERT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    for (const auto& c : classes) {
        // Layers are looked up by a lowercased name to show that the lookup ignores case.
        const int l = layer("kek." + text_lowerAZ(QString::fromUtf8(c.cls)));
        ASSERT_GE(l, 0) << c.cls.constData();
        EXPECT_EQ(value(l, 0, "tid"), "t-" + QString::fromUtf8(c.cls));
        for (const QString& e : c.elements) EXPECT_EQ(value(l, 0, e), "v-" + e) << e.toStdString();
        for (int i = 0; i < c.references.size(); ++i) {
            // The reference column, asked for under a name whose case differs from the element's,
            // holds the REF value and is typed reference.
            EXPECT_EQ(value(l, 0, c.expectedColumns[i]), "r-" + c.references[i]) << c.expectedColumns[i].toStdString();
            EXPECT_EQ(gs.aLayers[size_t(l)].aColumns[size_t(geoData_getColIndex(gs, l, c.expectedColumns[i]))].colType,
                      "reference");
        }
    }
}

} // namespace

namespace {

// The 1-based number of the first line of content that contains text.
int lineOf(const QByteArray& content, const QByteArray& text)
{
    // Counts the LFs before the first occurrence of text and adds one.
    return int(content.left(content.indexOf(text)).count('\n')) + 1;
}

bool levelZeroMessageContains(const TraceRecorder& trace, const QString& text)
{
    // Only level-0 messages of the datasourceInterlis module count.
    for (const TraceRecorder::Message& m : trace.messages)
        if (m.module == "datasourceInterlis" && m.level == 0 && m.text.contains(text)) return true;
    return false;
}

TEST_F(Interlis2, BytesThatAreNotUtf8FallBackAloneAndAreReportedWithFileAndLine)
{
    const QByteArray strasse = "Stra\xC3\x9F" "e";  // Straße in UTF-8
    const QByteArray content = transfer(basket("M.T", "b1",
        {"<M.T.A TID=\"1\">\n<Name>" + strasse + "</Name>\n</M.T.A>",
         "<M.T.A TID=\"2\">\n<Name>Gr\xF6\xC3\x9F" "e</Name>\n</M.T.A>",  // a Windows-1252 ö beside a UTF-8 ß
         "<M.T.A TID=\"3\">\n<Name>" + strasse + "</Name>\n</M.T.A>",
         "<M.T.B TID=\"4\">\n<Name>" + strasse + "</Name>\n</M.T.B>"}));
    // The line of the object whose Name mixes a single Windows-1252 byte with a UTF-8 sequence.
    const int badLine = lineOf(content, "Gr\xF6");
    const QString xtf = dir.write("bad-utf8.xtf", content);
    TraceRecorder trace;
    // Only that line falls back. Both kinds of bytes on it decode, the other lines stay UTF-8, and
    // the load is partial.
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsPartial);
    const int a = layer("T.A"), b = layer("T.B");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(gs.aLayers[size_t(a)].elementCount, 3);
    EXPECT_EQ(value(a, 0, "Name"), QString::fromUtf8(strasse));
    EXPECT_EQ(value(a, 1, "Name"), QString::fromUtf8("Gr\xC3\xB6\xC3\x9F" "e"));
    EXPECT_EQ(value(a, 2, "Name"), QString::fromUtf8(strasse));
    EXPECT_EQ(value(b, 0, "Name"), QString::fromUtf8(strasse));
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_TRUE(g_userMessages[0].contains(xtf)) << g_userMessages[0].toStdString();
    EXPECT_TRUE(g_userMessages[0].contains(QString("line %1").arg(badLine))) << g_userMessages[0].toStdString();
    // The trace names the file, the line and the offending byte.
    EXPECT_TRUE(levelZeroMessageContains(trace, QString("%1, line %2: bytes that are not UTF-8 (0xF6)").arg(xtf).arg(badLine)));
}

TEST_F(Interlis2, ADataSectionWithoutLineBreaksLoadsWhateverTheLayoutOfTheHeader)
{
    const QByteArray pretty = kekFile();
    const qsizetype data = pretty.indexOf("<DATASECTION>");
    // Keeps head as given and replaces each CRLF of the rest, from DATASECTION on, with separator.
    auto joined = [&](const QByteArray& head, const QByteArray& separator) {
        QByteArray rest = pretty.mid(data);
        rest.replace("\r\n", separator);
        return head + rest;
    };
    QByteArray longHeader = pretty.left(data);
    // 200 comment lines of about 40 bytes each push the CRLF header beyond 4 KiB.
    longHeader.replace("<MODELS>\r\n", "<MODELS>\r\n" + QByteArray("<!-- a comment line of the header -->\r\n").repeated(200));
    QByteArray blanksEverywhere = pretty;
    // Blank, tab and blank in place of every CRLF put the whole transfer on one line.
    blanksEverywhere.replace("\r\n", " \t ");
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"CR LF header, data section on one line", joined(pretty.left(data), "")},
        {"CR LF header of more than 4 KiB, data section on one line", joined(longHeader, "")},
        {"CR LF header, blanks between the tags of the data section", joined(pretty.left(data), " ")},
        {"one line with blanks and tabs between the tags", blanksEverywhere},
    };
    TGeoSet expected;
    geoData_initGeoSet(expected);
    // The pretty file, loaded once, is the reference for every layout.
    ASSERT_EQ(datasourceInterlis2_loadLayer(expected, -1, dir.write("pretty.xtf", pretty)), ilsOk);
    ASSERT_EQ(expected.aLayers.size(), 3u);
    for (const auto& c : cases) {
        g_userMessages.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        EXPECT_EQ(datasourceInterlis2_loadLayer(set, -1, dir.write("layout.xtf", c.content)), ilsOk) << c.name;
        EXPECT_TRUE(g_userMessages.empty()) << c.name;
        ASSERT_EQ(set.aLayers.size(), expected.aLayers.size()) << c.name;
        for (size_t l = 0; l < set.aLayers.size(); ++l) {
            EXPECT_EQ(set.aLayers[l].tableName, expected.aLayers[l].tableName) << c.name;
            ASSERT_EQ(set.aLayers[l].elementCount, expected.aLayers[l].elementCount) << c.name;
            for (int e = 0; e < set.aLayers[l].elementCount; ++e)
                for (const TColumn& col : expected.aLayers[l].aColumns) {
                    if (col.name == "Anmerkung") continue;  // its line break exists in the pretty file only
                    EXPECT_EQ(geoData_getValueByName(set, int(l), e, col.name),
                              geoData_getValueByName(expected, int(l), e, col.name))
                        << c.name << " " << col.name.toStdString();
                }
        }
    }
}

TEST_F(Interlis2, TransfersThatYieldNoObjectFailAndSayWhatWasFound)
{
    const QByteArray head = header();
    // An INTERLIS 2.4 transfer with prefixed lowercase tags and ili:tid attributes.
    const QByteArray v24 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<ili:transfer xmlns:ili=\"http://www.interlis.ch/xtf/2.4/INTERLIS\" xmlns:M=\"http://www.interlis.ch/xtf/2.4/M\">\r\n"
        "<ili:headersection><ili:models><ili:model>M</ili:model></ili:models></ili:headersection>\r\n"
        "<ili:datasection>\r\n<M:T ili:bid=\"b1\">\r\n<M:A ili:tid=\"1\">\r\n<M:V>1</M:V>\r\n</M:A>\r\n</M:T>\r\n"
        "</ili:datasection>\r\n</ili:transfer>\r\n";
    const struct {
        const char* name;
        QByteArray content;
        const char* said;
    } cases[] = {
        {"an empty file", "", "the file is empty"},
        {"a byte-order mark and blank lines", "\xEF\xBB\xBF\r\n  \r\n", "the file is empty"},
        {"not XML", "\x01\x02 not xml at all \r\n<<<>>>", "does not begin like an XML file (line 1: \"?? not xml at all"},
        {"cut inside the TRANSFER start tag", "<?xml version=\"1.0\"?>\r\n<TRANSFER xmlns=\"http://www",
         "ends before the start tag of its TRANSFER element"},
        {"cut inside the header", head.left(head.indexOf("<MODEL ") + 8), "ends in its header section (line 5)"},
        {"no data section", head + "</TRANSFER>\r\n", "ends in its header section (line 8)"},
        {"an INTERLIS 2.4 transfer", v24, "INTERLIS 2.4 transfer (<ili:transfer>)"},
        {"another XML document", "<?xml version=\"1.0\"?>\r\n<kml xmlns=\"x\">\r\n<Document/>\r\n</kml>\r\n",
         "its document element is <kml>, not <TRANSFER> (line 2)"},
        {"text but no element in the data section", transfer({"Kanalnetz Muster"}),
         "its data section holds no object (line 9: \"Kanalnetz Muster\")"},
        {"objects outside any basket", transfer({"<M.T.A TID=\"1\">", "</M.T.A>"}), "its 1 object(s) stand outside any basket"},
    };
    for (const auto& c : cases) {
        g_userMessages.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString xtf = dir.write("nothing.xtf", c.content);
        EXPECT_EQ(datasourceInterlis2_loadLayer(set, -1, xtf), ilsFailed) << c.name;
        EXPECT_TRUE(set.aLayers.empty()) << c.name;
        ASSERT_EQ(g_userMessages.size(), 1u) << c.name;
        EXPECT_TRUE(g_userMessages[0].startsWith("No object read from " + xtf + ": ")) << g_userMessages[0].toStdString();
        EXPECT_TRUE(g_userMessages[0].contains(QString::fromUtf8(c.said))) << g_userMessages[0].toStdString();
        EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty()) << c.name;
    }
    // A complete transfer without objects is no error.
    for (const QByteArray& empty : {transfer({}), head + "<DATASECTION/>\r\n</TRANSFER>\r\n",
                                    transfer(QList<QByteArray>{"<M.T BID=\"b1\"/>"})}) {
        g_userMessages.clear();
        EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, dir.write("empty.xtf", empty)), ilsOk) << empty.constData();
        EXPECT_TRUE(gs.aLayers.empty());
        EXPECT_TRUE(g_userMessages.empty());
    }
}

TEST_F(Interlis2, AnObjectThatIsNotWellFormedLosesOnlyItself)
{
    enum Kind { Good, Mismatched, Unclosed };
    // Good closes both the value and the object. Mismatched closes its value with </W>. Unclosed
    // leaves out the object's end tag.
    auto object = [](int tid, Kind kind) {
        const QByteArray t = QByteArray::number(tid);
        if (kind == Mismatched) return "<M.T.A TID=\"" + t + "\">\n<V>" + t + "</W>\n</M.T.A>";
        if (kind == Unclosed) return "<M.T.A TID=\"" + t + "\">\n<V>" + t + "</V>";
        return "<M.T.A TID=\"" + t + "\">\n<V>" + t + "</V>\n</M.T.A>";
    };
    QList<Kind> alternating;
    // Even indexes are good and odd ones broken, alternating Mismatched (i % 4 == 1) and Unclosed
    // (i % 4 == 3).
    for (int i = 0; i < 12; ++i) alternating << (i % 2 ? (i % 4 == 1 ? Mismatched : Unclosed) : Good);
    const struct {
        const char* name;
        QList<Kind> objects;
    } cases[] = {
        {"one broken object in the middle", {Good, Mismatched, Good, Good}},
        {"the first object broken", {Mismatched, Good, Good}},
        {"the last object broken", {Good, Good, Mismatched}},
        {"an unclosed object that would take in the later ones", {Good, Unclosed, Good, Good}},
        {"two broken objects of two kinds", {Good, Mismatched, Good, Unclosed, Good}},
        {"every second object broken", alternating},
    };
    for (const auto& c : cases) {
        g_userMessages.clear();
        TraceRecorder trace;
        QList<QByteArray> objects;
        QStringList expectedTids;
        for (int i = 0; i < c.objects.size(); ++i) {
            objects << object(i + 1, c.objects[i]);
            if (c.objects[i] == Good) expectedTids << QString::number(i + 1);
        }
        // A B object ends every case and must be read into its own layer, whatever came before it.
        objects << "<M.T.B TID=\"b\">\n<V>b</V>\n</M.T.B>";
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString xtf = dir.write("broken.xtf", transfer(basket("M.T", "b1", objects)));
        EXPECT_EQ(datasourceInterlis2_loadLayer(set, -1, xtf), ilsPartial) << c.name;
        const int a = geoData_getLayerIndex(set, "T.A", true);
        ASSERT_GE(a, 0) << c.name;
        QStringList tids;
        for (int e = 0; e < set.aLayers[size_t(a)].elementCount; ++e) {
            tids << geoData_getValueByName(set, a, e, "TID");
            EXPECT_EQ(geoData_getValueByName(set, a, e, "V"), tids.last()) << c.name;
        }
        EXPECT_EQ(tids, expectedTids) << c.name;
        const int b = geoData_getLayerIndex(set, "T.B", true);
        ASSERT_GE(b, 0) << c.name;
        EXPECT_EQ(set.aLayers[size_t(b)].elementCount, 1) << c.name;
        // Per file of the part (an object left open ends its file), the first error as the parser
        // reports it, then how many more objects were lost.
        std::vector<int> brokenPerFile{0};
        // Worked for {Good, Mismatched, Good, Unclosed, Good}: the Mismatched and the Unclosed
        // object count in the first file (2), the Unclosed one starts a new file, and the last
        // Good adds 0. One parser message and "1 more object(s)" are expected.
        for (int i = 0; i < c.objects.size(); ++i) {
            if (c.objects[i] != Good) ++brokenPerFile.back();
            if (c.objects[i] == Unclosed && i + 1 < c.objects.size()) brokenPerFile.push_back(0);
        }
        QStringList expectedMessages;
        for (const int lost : brokenPerFile) {
            if (lost > 0) expectedMessages << "Can not read xml: Invalid XML file, line";
            if (lost > 1)
                expectedMessages << QString("%1 more object(s) of M.T.A were not read because they are not "
                                            "well-formed.")
                                        .arg(lost - 1);
        }
        ASSERT_EQ(g_userMessages.size(), size_t(expectedMessages.size())) << c.name;
        for (int m = 0; m < expectedMessages.size(); ++m)
            EXPECT_TRUE(g_userMessages[size_t(m)].startsWith(expectedMessages[m])) << c.name << " " << m;
        // Every broken object is named.
        for (int i = 0; i < c.objects.size(); ++i) {
            if (c.objects[i] == Good) continue;
            const QString tid = QString::number(i + 1);
            // Each broken object is named in the trace with its TID, either as incomplete (left
            // open) or as not well-formed.
            EXPECT_TRUE(trace.contains("datasourceInterlis", "Incomplete object not read: M.T.A " + tid)
                        || levelZeroMessageContains(trace, "Object not read, it is not well-formed: M.T.A TID \"" + tid + "\""))
                << c.name << " " << tid.toStdString();
        }
        EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty()) << c.name;
    }
}

TEST_F(Interlis2, LayersAreFoundByTheirFoldedNameAmongManyClasses)
{
    // Elements without TID are objects; each tag is a class with a part of its own (as many as the
    // split makes: the first object's, the numbered, the four Abc and the other basket's).
    const int classes = 999 - 6;
    // One A object with a TID, then 993 self-closing C classes without TID, four spellings of Abc,
    // and N.T.aBc in a second basket.
    QList<QByteArray> objects{"<M.T.A TID=\"1\">\n<V>a</V>\n</M.T.A>"};
    for (int k = 0; k < classes; ++k)
        objects << "<M.T.C" + QByteArray::number(k) + " V=\"" + QByteArray::number(k) + "\"/>";
    objects << "<M.T.Abc V=\"x\"/>" << "<M.T.ABC V=\"y\"/>" << "<M.T.\xC3\x84" "bc V=\"z\"/>" << "<M.T.\xC3\xA4" "bc V=\"w\"/>";
    const QString xtf = dir.write("many.xtf", transfer(basket("M.T", "b1", objects)
                                                       + basket("N.T", "b2", {"<N.T.aBc TID=\"9\" V=\"q\"/>"})));
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    // A, the numbered classes, Abc (also ABC and aBc: A to Z fold), Äbc and äbc (umlauts do not).
    ASSERT_EQ(int(gs.aLayers.size()), 1 + classes + 3);
    for (int k = 0; k < classes; ++k) {
        const TLayer& l = gs.aLayers[size_t(1 + k)];
        ASSERT_EQ(l.tableName, "T.C" + QString::number(k));
        ASSERT_EQ(l.elementCount, 1);
        ASSERT_EQ(value(1 + k, 0, "V"), QString::number(k));
    }
    // The C layers fill 1 to 993, so Abc is layer 994: ABC and aBc fold into it, while the two
    // spellings with a non-ASCII first letter stay apart, 1 + 993 + 3 = 997 layers in all.
    const int abc = layer("t.abc");
    ASSERT_EQ(abc, 1 + classes);
    EXPECT_EQ(gs.aLayers[size_t(abc)].tableName, "T.Abc");
    // The folded layer holds x, y and the other basket's q, in that order.
    ASSERT_EQ(gs.aLayers[size_t(abc)].elementCount, 3);
    EXPECT_EQ(value(abc, 0, "V"), "x");
    EXPECT_EQ(value(abc, 1, "V"), "y");
    EXPECT_EQ(value(abc, 2, "V"), "q");
    EXPECT_EQ(gs.aLayers[size_t(abc + 1)].tableName, QString::fromUtf8("T.\xC3\x84" "bc"));
    EXPECT_EQ(value(abc + 1, 0, "V"), "z");
    EXPECT_EQ(gs.aLayers[size_t(abc + 2)].tableName, QString::fromUtf8("T.\xC3\xA4" "bc"));
    EXPECT_EQ(value(abc + 2, 0, "V"), "w");
    // findLayer folds the name the same way and searches from the given index: from 0 it finds
    // Abc, and from the layer after it, nothing.
    EXPECT_EQ(datasourceInterlis2_findLayer(gs, "T.ABC", 0), abc);
    EXPECT_EQ(datasourceInterlis2_findLayer(gs, "T.ABC", abc + 1), -1);
}

TEST_F(Interlis2, PartFilesHoldTheDeclarationAndTransferTagButNoHeaderSection)
{
    // Limit 6 and thirty objects of three lines in classes A, B and C by turns: three parts, each
    // going on in continuation files.
    datasourceInterlis2_partLineLimit = 6;
    QByteArray models;
    // 3000 models make the header more than 100000 bytes, and none of it may reach a part file.
    for (int i = 0; i < 3000; ++i) models += "<MODEL NAME=\"Model" + QByteArray::number(i) + "\" VERSION=\"2020-01-01\"/>\r\n";
    QList<QByteArray> objects;
    for (int i = 0; i < 30; ++i) {
        const QByteArray cls = QByteArray(1, char('A' + i % 3));
        objects << "<M.T." + cls + " TID=\"" + QByteArray::number(i) + "\">\n<V>" + QByteArray::number(i) + "</V>\n</M.T." + cls + ">";
    }
    const QByteArray content = transfer(basket("M.T", "b1", objects), header(models));
    ASSERT_GT(content.size(), 100000);
    const QString xtf = dir.write("header.xtf", content);
    const TStringList files = datasourceInterlis2_splitItf(xtf, dir.path(), "", true);
    ASSERT_EQ(datasourceInterlis2_fileParts.size(), 3u);
    ASSERT_GT(files.count(), 6);  // continuation files as well
    qint64 total = 0;
    for (const QString& f : files) {
        const QByteArray bytes = readFileBytes(f);
        total += bytes.size();
        EXPECT_TRUE(bytes.startsWith(partStart())) << f.toStdString();
        EXPECT_FALSE(bytes.contains("MODEL")) << f.toStdString();
        QFile::remove(f);
    }
    // The objects once, and a few short lines around them per file.
    EXPECT_LT(total, 3000 + qint64(files.count()) * 200);
    // The model of the header still finds its import configuration.
    const QString program = dir.path() + "/prog";
    QDir().mkpath(program);
    datasourceInterlis2_setProgramFolder(program);
    dir.write("prog/Model0.importcfg", "BAGOFVALUEEXTRACT:T.A:M.T.Item=Name:Wert\r\n");
    // 25 comment lines in the header push the MODEL past the first twenty lines.
    QByteArray late = "<!-- -->\r\n";
    const QString withBag = dir.write("bag.xtf", transfer(basket("M.T", "b1",
        {"<M.T.A TID=\"1\">\n<Items><M.T.Item><Name>Farbe</Name><Wert>rot</Wert></M.T.Item></Items>\n</M.T.A>"}),
        header(late.repeated(25) + "<MODEL NAME=\"Model0\"/>")));
    ASSERT_EQ(datasourceInterlis2_getModelName(withBag), "");  // not among the first 20 lines
    // The load still reads the model from the whole header and finds Model0.importcfg in the
    // program folder.
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, withBag), ilsOk);
    EXPECT_EQ(value(0, 0, "Farbe"), "rot");
}

TEST_F(Interlis2, AtMost999PartsAndTheClassesBeyondAreReported)
{
    QList<QByteArray> objects;
    // 1001 classes C0 to C1000, and one more C1000 object.
    for (int k = 0; k < 1001; ++k) objects << "<M.T.C" + QByteArray::number(k) + " TID=\"" + QByteArray::number(k) + "\"/>";
    objects << "<M.T.C1000 TID=\"x\"/>";
    const QString xtf = dir.write("classes.xtf", transfer(basket("M.T", "b1", objects)));
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsPartial);
    // Only 999 parts become layers, C0 to C998. Left out are C999 and both C1000 objects: 3
    // objects of 2 classes, named in one message.
    EXPECT_EQ(gs.aLayers.size(), 999u);
    EXPECT_EQ(gs.aLayers.back().tableName, "T.C998");
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], xtf + ": more than 999 object classes; 3 objects of 2 further classes were not read "
                                       "(the first: M.T.C999).");
    EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
}

TEST_F(Interlis2, ElementsWithoutIdentifierMakeNoMoreLayersThanTheBudgetOfTheLoad)
{
    // Elements without TID below a basket are objects, each name a class of its own: three thousand
    // names would make three thousand layers. A load makes no more parts than the split's most, and
    // says so; a file read on its own makes no more layers than the budget of a load.
    QList<QByteArray> objects{"<M.T.A TID=\"a\"/>"};
    // 3000 plain elements e0 to e2999, each self-closing and without TID, and e2999 once more.
    for (int k = 0; k < 3000; ++k) objects << "<e" + QByteArray::number(k) + "/>";
    objects << "<e2999/>";
    const QString xtf = dir.write("plain.xtf", transfer(basket("M.T", "b1", objects)));
    EXPECT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsPartial);
    // The load stops at 999 layers: T.A and e0 to e997. Left out are e998 to e2999, 2002 classes
    // holding 2003 objects because e2999 appears twice.
    ASSERT_EQ(gs.aLayers.size(), 999u);
    EXPECT_EQ(gs.aLayers[0].tableName, "T.A");
    EXPECT_EQ(gs.aLayers.back().tableName, "e997");
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], xtf
                                     + ": more than 999 object classes; 2003 objects of 2002 further classes were not "
                                       "read (the first: e998).");

    g_userMessages.clear();
    TGeoSet alone;
    geoData_initGeoSet(alone);
    // Read on its own, the file makes one layer more: T.A and e0 to e998, 1000 layers in all. That
    // leaves 2001 classes with 2002 objects, the first of them e999. readFile returns the last
    // layer's index.
    EXPECT_EQ(datasourceInterlis2_readFile(alone, -1, xtf, QString(), QString(), QString()), geoData_layersPerLoad - 1);
    ASSERT_EQ(alone.aLayers.size(), size_t(geoData_layersPerLoad));
    EXPECT_EQ(alone.aLayers[0].tableName, "T.A");
    EXPECT_EQ(alone.aLayers.back().tableName, "e998");
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], "Die Datei '" + xtf + "' ergibt mehr als 1000 Ebenen: 2002 Objekte von 2001 weiteren "
                                 "Tabellen wurden nicht gelesen (die erste: e999).");
    // The layers within the budget are whole.
    EXPECT_EQ(alone.aLayers.back().elementCount, 1);
    geoData_clearGeoSet(alone);
}

// Whether the files of the first part still existed while the second part was read.
std::vector<bool> g_firstPartAlive;
void recordFirstPart(int, const QString& text)
{
    // Progress callback: when the reading of T.B is announced, it records whether the first part's
    // own file, or any of its continuation files, still exists.
    if (!text.startsWith("Read T.B") || datasourceInterlis2_fileParts.empty()) return;
    const TInterlisFilePart& first = datasourceInterlis2_fileParts[0];
    bool alive = QFile::exists(first.filename);
    for (int k = 1; k <= first.filePartCounter; ++k)
        alive = alive || QFile::exists(datasourceInterlis2_continuationName(first.filename, k));
    g_firstPartAlive.push_back(alive);
}

TEST_F(Interlis2, EachPartFileIsDeletedOnceRead)
{
    // Limit 6 makes both parts go on in continuation files, so the first part leaves several files
    // that must all be gone by the time T.B is read.
    datasourceInterlis2_partLineLimit = 6;
    QList<QByteArray> objects;
    for (int i = 0; i < 10; ++i) objects << "<M.T.A TID=\"a" + QByteArray::number(i) + "\">\n<V>1</V>\n</M.T.A>";
    for (int i = 0; i < 10; ++i) objects << "<M.T.B TID=\"b" + QByteArray::number(i) + "\">\n<V>1</V>\n</M.T.B>";
    const QString xtf = dir.write("parts.xtf", transfer(basket("M.T", "b1", objects)));
    g_firstPartAlive.clear();
    // The callback is removed right after the load, so no later test calls it.
    debugMessage_setProgressCallback(&recordFirstPart);
    const TInterlis2LoadStatus status = datasourceInterlis2_loadLayer(gs, -1, xtf);
    debugMessage_setProgressCallback(nullptr);
    EXPECT_EQ(status, ilsOk);
    ASSERT_EQ(gs.aLayers.size(), 2u);
    EXPECT_EQ(gs.aLayers[1].elementCount, 10);
    ASSERT_GT(datasourceInterlis2_fileParts[0].filePartCounter, 0);
    ASSERT_FALSE(g_firstPartAlive.empty());
    // Every recording must say gone.
    for (bool alive : g_firstPartAlive) EXPECT_FALSE(alive);
    EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
}

} // namespace

namespace {

// A VSA-KEK transfer as inspection software writes it: tab indentation, comments between elements
// and inside objects, three models, an organisation basket before the KEK basket, incremental
// baskets, the metadata structure of the base model, references with a basket id, an external
// reference, empty elements and designations of the form "8486-8486.0010".
QByteArray realKekTransfer()
{
    // The later tests rely on a comment before TRANSFER, comments inside objects (one holding a
    // whole Distanz element), and elements written in lowercase such as vonPunktBezeichnung. They
    // also use an empty Bemerkung in both forms, a second damage without the metadata structure,
    // and a comment inside the text of an Anmerkung.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<!-- Export VSA-KEK, Kanal-TV-Auswertung 7.3 -->\r\n"
           "<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
           "\t<HEADERSECTION SENDER=\"Kanal-TV-Auswertung 7.3\" VERSION=\"2.3\">\r\n"
           "\t\t<MODELS>\r\n"
           "\t\t\t<MODEL NAME=\"SIA405_Base_LV95\" VERSION=\"05.10.2018\" URI=\"http://www.sia.ch/405\"/>\r\n"
           "\t\t\t<MODEL NAME=\"SIA405_ABWASSER_2015_LV95\" VERSION=\"05.10.2018\" URI=\"http://www.sia.ch/405\"/>\r\n"
           "\t\t\t<MODEL NAME=\"VSA_KEK_2019_LV95\" VERSION=\"09.08.2019\" URI=\"http://www.vsa.ch/models\"/>\r\n"
           "\t\t</MODELS>\r\n"
           "\t\t<COMMENT>Inspektionen Los 3</COMMENT>\r\n"
           "\t</HEADERSECTION>\r\n"
           "\t<DATASECTION>\r\n"
           "\t\t<!-- Organisationen -->\r\n"
           "\t\t<SIA405_Base_LV95.Administration BID=\"ch20p3q4BA000001\" KIND=\"UPDATE\" STARTSTATE=\"v1\" ENDSTATE=\"v2\">\r\n"
           "\t\t\t<SIA405_Base_LV95.Administration.Organisation TID=\"ch20p3q4OR000001\" OPERATION=\"INSERT\">\r\n"
           "\t\t\t\t<Metaattribute>\r\n"
           "\t\t\t\t\t<SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t\t\t<Datenherr>Gemeinde Muster</Datenherr>\r\n"
           "\t\t\t\t\t\t<Datenlieferant>Kanal AG</Datenlieferant>\r\n"
           "\t\t\t\t\t\t<Letzte_Aenderung>2019-11-04T07:00:00.000</Letzte_Aenderung>\r\n"
           "\t\t\t\t\t</SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t</Metaattribute>\r\n"
           "\t\t\t\t<Bezeichnung>Kanal AG</Bezeichnung>\r\n"
           "\t\t\t</SIA405_Base_LV95.Administration.Organisation>\r\n"
           "\t\t</SIA405_Base_LV95.Administration>\r\n"
           "\t\t<!-- Kanalfernsehen -->\r\n"
           "\t\t<VSA_KEK_2019_LV95.KEK BID=\"ch20p3q4KE000001\" KIND=\"UPDATE\" STARTSTATE=\"v1\" ENDSTATE=\"v2\">\r\n"
           "\t\t\t<!-- Untersuchung 8486-8486.0010 -->\r\n"
           "\t\t\t<VSA_KEK_2019_LV95.KEK.Untersuchung TID=\"ch20p3q4UN000001\">\r\n"
           "\t\t\t\t<Metaattribute>\r\n"
           "\t\t\t\t\t<SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t\t\t<!-- Stand der Auswertung -->\r\n"
           "\t\t\t\t\t\t<Datenherr>Gemeinde Muster</Datenherr>\r\n"
           "\t\t\t\t\t\t<Datenlieferant>Kanal AG</Datenlieferant>\r\n"
           "\t\t\t\t\t\t<Letzte_Aenderung>2019-11-05T14:28:31.000</Letzte_Aenderung>\r\n"
           "\t\t\t\t\t</SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t</Metaattribute>\r\n"
           "\t\t\t\t<Bezeichnung>8486-8486.0010</Bezeichnung>\r\n"
           "\t\t\t\t<Ausfuehrender>P. Meier</Ausfuehrender>\r\n"
           "\t\t\t\t<!-- Bemerkung leer -->\r\n"
           "\t\t\t\t<Bemerkung/>\r\n"
           "\t\t\t\t<Status>abgeschlossen</Status>\r\n"
           "\t\t\t\t<Zeitpunkt>2019-10-21T09:12:00.000</Zeitpunkt>\r\n"
           "\t\t\t\t<bisPunktBezeichnung>8486.0010</bisPunktBezeichnung>\r\n"
           "\t\t\t\t<Erfassungsart>direkt</Erfassungsart>\r\n"
           "\t\t\t\t<Fahrzeug>TV 2</Fahrzeug>\r\n"
           "\t\t\t\t<Geraet>Kamera R3</Geraet>\r\n"
           "\t\t\t\t<Inspizierte_Laenge>42.37</Inspizierte_Laenge>\r\n"
           "\t\t\t\t<vonPunktBezeichnung>8486</vonPunktBezeichnung>\r\n"
           "\t\t\t\t<Witterung>trocken</Witterung>\r\n"
           "\t\t\t\t<AbwasserbauwerkRef REF=\"ch20p3q4HA008486\" EXTREF=\"ch20p3q4HA008486x\"/>\r\n"
           "\t\t\t</VSA_KEK_2019_LV95.KEK.Untersuchung>\r\n"
           "\t\t\t<VSA_KEK_2019_LV95.KEK.Untersuchung TID=\"ch20p3q4UN000002\">\r\n"
           "\t\t\t\t<Metaattribute>\r\n"
           "\t\t\t\t\t<SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t\t\t<Datenherr>Gemeinde Muster</Datenherr>\r\n"
           "\t\t\t\t\t\t<Datenlieferant>Kanal AG</Datenlieferant>\r\n"
           "\t\t\t\t\t\t<Letzte_Aenderung>2019-11-06T08:00:00.000</Letzte_Aenderung>\r\n"
           "\t\t\t\t\t</SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t</Metaattribute>\r\n"
           "\t\t\t\t<Bezeichnung>8486.0010</Bezeichnung>\r\n"
           "\t\t\t\t<Bemerkung></Bemerkung>\r\n"
           "\t\t\t\t<vonPunktBezeichnung>8486.0010</vonPunktBezeichnung>\r\n"
           "\t\t\t\t<AbwasserbauwerkRef REF=\"ch20p3q4NK000010\" BID=\"ch20p3q4AB000001\"/>\r\n"
           "\t\t\t</VSA_KEK_2019_LV95.KEK.Untersuchung>\r\n"
           "\t\t\t<!-- Schaeden -->\r\n"
           "\t\t\t<VSA_KEK_2019_LV95.KEK.Kanalschaden TID=\"ch20p3q4KS000001\">\r\n"
           "\t\t\t\t<Metaattribute>\r\n"
           "\t\t\t\t\t<SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t\t\t<Datenherr>Gemeinde Muster</Datenherr>\r\n"
           "\t\t\t\t\t\t<Datenlieferant>Kanal AG</Datenlieferant>\r\n"
           "\t\t\t\t\t\t<Letzte_Aenderung>2019-11-05T14:30:02.000</Letzte_Aenderung>\r\n"
           "\t\t\t\t\t</SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t</Metaattribute>\r\n"
           "\t\t\t\t<Anmerkung/>\r\n"
           "\t\t\t\t<Distanz>12.40</Distanz>\r\n"
           "\t\t\t\t<Einzelschadenklasse>EZ2</Einzelschadenklasse>\r\n"
           "\t\t\t\t<Quantifizierung1>3</Quantifizierung1>\r\n"
           "\t\t\t\t<SchadenlageAnfang>9</SchadenlageAnfang>\r\n"
           "\t\t\t\t<SchadenlageEnde>3</SchadenlageEnde>\r\n"
           "\t\t\t\t<Videozaehlerstand>00:02:41</Videozaehlerstand>\r\n"
           "\t\t\t\t<UntersuchungRef REF=\"ch20p3q4UN000001\" BID=\"ch20p3q4KE000001\"/>\r\n"
           "\t\t\t\t<Kanalschadencode>BAB</Kanalschadencode>\r\n"
           "\t\t\t</VSA_KEK_2019_LV95.KEK.Kanalschaden>\r\n"
           "\t\t\t<VSA_KEK_2019_LV95.KEK.Kanalschaden TID=\"ch20p3q4KS000002\">\r\n"
           "\t\t\t\t<Anmerkung>Riss l\xC3\xA4ngs</Anmerkung>\r\n"
           "\t\t\t\t<Distanz>42.37</Distanz>\r\n"
           "\t\t\t\t<!--\r\n"
           "\t\t\t\t\tSchaden am Rohrende, Distanz korrigiert:\r\n"
           "\t\t\t\t\t<Distanz>42.30</Distanz>\r\n"
           "\t\t\t\t-->\r\n"
           "\t\t\t\t<Streckenschaden>B1</Streckenschaden>\r\n"
           "\t\t\t\t<UntersuchungRef REF=\"ch20p3q4UN000001\" BID=\"ch20p3q4KE000001\"></UntersuchungRef>\r\n"
           "\t\t\t\t<Kanalschadencode>BCE</Kanalschadencode>\r\n"
           "\t\t\t</VSA_KEK_2019_LV95.KEK.Kanalschaden>\r\n"
           "\t\t\t<VSA_KEK_2019_LV95.KEK.Normschachtschaden TID=\"ch20p3q4NS000001\">\r\n"
           "\t\t\t\t<Metaattribute>\r\n"
           "\t\t\t\t\t<SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t\t\t<Datenherr>Gemeinde Muster</Datenherr>\r\n"
           "\t\t\t\t\t\t<Datenlieferant>Kanal AG</Datenlieferant>\r\n"
           "\t\t\t\t\t\t<Letzte_Aenderung>2019-11-06T08:05:00.000</Letzte_Aenderung>\r\n"
           "\t\t\t\t\t</SIA405_Base_LV95.Metaattribute>\r\n"
           "\t\t\t\t</Metaattribute>\r\n"
           "\t\t\t\t<Anmerkung>Deckel<!-- geprueft --> klemmt</Anmerkung>\r\n"
           "\t\t\t\t<Distanz>0.00</Distanz>\r\n"
           "\t\t\t\t<Verbindung>nein</Verbindung>\r\n"
           "\t\t\t\t<UntersuchungRef REF=\"ch20p3q4UN000002\" BID=\"ch20p3q4KE000001\"/>\r\n"
           "\t\t\t\t<Schachtbereich>A</Schachtbereich>\r\n"
           "\t\t\t\t<Schachtschadencode>DAA</Schachtschadencode>\r\n"
           "\t\t\t</VSA_KEK_2019_LV95.KEK.Normschachtschaden>\r\n"
           "\t\t\t<!-- Dateien -->\r\n"
           "\t\t\t<VSA_KEK_2019_LV95.KEK.Datei TID=\"ch20p3q4DA000001\">\r\n"
           "\t\t\t\t<Bezeichnung>8486-8486.0010.mpg</Bezeichnung>\r\n"
           "\t\t\t\t<Klasse>Untersuchung</Klasse>\r\n"
           "\t\t\t\t<Objekt>ch20p3q4UN000001</Objekt>\r\n"
           "\t\t\t\t<Relativpfad>Video</Relativpfad>\r\n"
           "\t\t\t</VSA_KEK_2019_LV95.KEK.Datei>\r\n"
           "\t\t</VSA_KEK_2019_LV95.KEK>\r\n"
           "\t</DATASECTION>\r\n"
           "</TRANSFER>\r\n";
}

TEST_F(Interlis2, ATransferAsInspectionSoftwareWritesItGivesEveryColumnTheImportReads)
{
    const QString xtf = dir.write("8486.xtf", realKekTransfer());
    ASSERT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    EXPECT_TRUE(g_userMessages.empty());

    // Five layers in order of first appearance, the organisation basket first, with their object
    // counts.
    const struct {
        const char* table;
        int elements;
    } layers[] = {{"Administration.Organisation", 1}, {"KEK.Untersuchung", 2}, {"KEK.Kanalschaden", 2},
                  {"KEK.Normschachtschaden", 1}, {"KEK.Datei", 1}};
    ASSERT_EQ(gs.aLayers.size(), std::size(layers));
    for (size_t i = 0; i < std::size(layers); ++i) {
        EXPECT_EQ(gs.aLayers[i].tableName, QString::fromLatin1(layers[i].table));
        EXPECT_EQ(gs.aLayers[i].elementCount, layers[i].elements) << layers[i].table;
    }

    // Layer, element, column as the import names it, value.
    const struct {
        const char* table;
        int elem;
        const char* column;
        QString value;
    } cases[] = {
        {"KEK.Untersuchung", 0, "TID", "ch20p3q4UN000001"},
        {"KEK.Untersuchung", 0, "Bezeichnung", "8486-8486.0010"},
        {"KEK.Untersuchung", 0, "VonPunktBezeichnung", "8486"},
        {"KEK.Untersuchung", 0, "BisPunktBezeichnung", "8486.0010"},
        {"KEK.Untersuchung", 0, "Inspizierte_Laenge", "42.37"},
        {"KEK.Untersuchung", 0, "Zeitpunkt", "2019-10-21T09:12:00.000"},
        {"KEK.Untersuchung", 0, "Status", "abgeschlossen"},
        {"KEK.Untersuchung", 0, "Witterung", "trocken"},
        {"KEK.Untersuchung", 0, "Ausfuehrender", "P. Meier"},
        {"KEK.Untersuchung", 0, "Erfassungsart", "direkt"},
        {"KEK.Untersuchung", 0, "Fahrzeug", "TV 2"},
        {"KEK.Untersuchung", 0, "Geraet", "Kamera R3"},
        {"KEK.Untersuchung", 0, "Bemerkung", ""},
        {"KEK.Untersuchung", 0, "Letzte_Aenderung", "2019-11-05T14:28:31.000"},
        {"KEK.Untersuchung", 0, "Datenherr", "Gemeinde Muster"},
        {"KEK.Untersuchung", 0, "Datenlieferant", "Kanal AG"},
        {"KEK.Untersuchung", 0, "AbwasserbauwerkRefRef", "ch20p3q4HA008486"},
        {"KEK.Untersuchung", 0, "abwasserbauwerkrefExtref", "ch20p3q4HA008486x"},
        {"KEK.Untersuchung", 0, "AbwasserbauwerkRefBID", ""},
        {"KEK.Untersuchung", 1, "TID", "ch20p3q4UN000002"},
        {"KEK.Untersuchung", 1, "Bezeichnung", "8486.0010"},
        {"KEK.Untersuchung", 1, "VonPunktBezeichnung", "8486.0010"},
        {"KEK.Untersuchung", 1, "BisPunktBezeichnung", ""},
        {"KEK.Untersuchung", 1, "Bemerkung", ""},
        {"KEK.Untersuchung", 1, "Ausfuehrender", ""},
        {"KEK.Untersuchung", 1, "Letzte_Aenderung", "2019-11-06T08:00:00.000"},
        {"KEK.Untersuchung", 1, "AbwasserbauwerkRefRef", "ch20p3q4NK000010"},
        {"KEK.Untersuchung", 1, "abwasserbauwerkrefExtref", ""},
        {"KEK.Untersuchung", 1, "AbwasserbauwerkRefBID", "ch20p3q4AB000001"},
        {"KEK.Kanalschaden", 0, "TID", "ch20p3q4KS000001"},
        {"KEK.Kanalschaden", 0, "UntersuchungRefRef", "ch20p3q4UN000001"},
        {"KEK.Kanalschaden", 0, "UntersuchungRefBID", "ch20p3q4KE000001"},
        {"KEK.Kanalschaden", 0, "Distanz", "12.40"},
        {"KEK.Kanalschaden", 0, "KanalSchadencode", "BAB"},
        {"KEK.Kanalschaden", 0, "SchadenlageAnfang", "9"},
        {"KEK.Kanalschaden", 0, "SchadenlageEnde", "3"},
        {"KEK.Kanalschaden", 0, "Quantifizierung1", "3"},
        {"KEK.Kanalschaden", 0, "Einzelschadenklasse", "EZ2"},
        {"KEK.Kanalschaden", 0, "Videozaehlerstand", "00:02:41"},
        {"KEK.Kanalschaden", 0, "Anmerkung", ""},
        {"KEK.Kanalschaden", 0, "Streckenschaden", ""},
        {"KEK.Kanalschaden", 0, "Letzte_Aenderung", "2019-11-05T14:30:02.000"},
        {"KEK.Kanalschaden", 1, "UntersuchungRefRef", "ch20p3q4UN000001"},
        {"KEK.Kanalschaden", 1, "Distanz", "42.37"},
        {"KEK.Kanalschaden", 1, "KanalSchadencode", "BCE"},
        {"KEK.Kanalschaden", 1, "Anmerkung", QStringLiteral("Riss l\u00E4ngs")},
        {"KEK.Kanalschaden", 1, "Streckenschaden", "B1"},
        {"KEK.Kanalschaden", 1, "Letzte_Aenderung", ""},
        {"KEK.Normschachtschaden", 0, "TID", "ch20p3q4NS000001"},
        {"KEK.Normschachtschaden", 0, "UntersuchungRefRef", "ch20p3q4UN000002"},
        {"KEK.Normschachtschaden", 0, "Anmerkung", "Deckel klemmt"},
        {"KEK.Normschachtschaden", 0, "Distanz", "0.00"},
        {"KEK.Normschachtschaden", 0, "Verbindung", "nein"},
        {"KEK.Normschachtschaden", 0, "Schachtbereich", "A"},
        {"KEK.Normschachtschaden", 0, "Schachtschadencode", "DAA"},
        {"KEK.Normschachtschaden", 0, "Letzte_Aenderung", "2019-11-06T08:05:00.000"},
        {"KEK.Datei", 0, "TID", "ch20p3q4DA000001"},
        {"KEK.Datei", 0, "Klasse", "Untersuchung"},
        {"KEK.Datei", 0, "Objekt", "ch20p3q4UN000001"},
        {"KEK.Datei", 0, "Bezeichnung", "8486-8486.0010.mpg"},
        {"KEK.Datei", 0, "Relativpfad", "Video"},
        {"Administration.Organisation", 0, "TID", "ch20p3q4OR000001"},
        {"Administration.Organisation", 0, "OPERATION", "INSERT"},
        {"Administration.Organisation", 0, "Bezeichnung", "Kanal AG"},
        {"Administration.Organisation", 0, "Letzte_Aenderung", "2019-11-04T07:00:00.000"},
    };
    // Columns are asked for as the import names them, in whatever case. An element, attribute or
    // structure leaf missing from an object reads as an empty string, such as the BID of a
    // reference without one.
    for (const auto& c : cases) {
        const int l = layer(QString::fromLatin1(c.table));
        ASSERT_GE(l, 0) << c.table;
        EXPECT_EQ(value(l, c.elem, QString::fromLatin1(c.column)), c.value) << c.table << " " << c.elem << " " << c.column;
    }

    // The structure attribute adds its leaves under their own names, nothing under the structure's;
    // references are typed as such.
    const int insp = layer("KEK.Untersuchung");
    // Neither the structure attribute, its structure class nor a name combining the attribute with
    // a leaf gets a column.
    for (const char* none : {"Metaattribute", "SIA405_Base_LV95.Metaattribute", "MetaattributeLetzte_Aenderung"})
        EXPECT_LT(geoData_getColIndex(gs, insp, QString::fromLatin1(none)), 0) << none;
    EXPECT_EQ(gs.aLayers[size_t(insp)].aColumns[size_t(geoData_getColIndex(gs, insp, "AbwasserbauwerkRefREF"))].colType,
              "reference");
    const int damages = layer("KEK.Kanalschaden");
    EXPECT_EQ(gs.aLayers[size_t(damages)].aColumns[size_t(geoData_getColIndex(gs, damages, "UntersuchungRefREF"))].colType,
              "reference");
}

// The objects of a load, each as its layer and TID, in layer order.
QStringList layerTids(const TGeoSet& set)
{
    // Each entry is the table name, ':' and the TID, walking layers and elements in order.
    // Comparing these lists checks both which objects were read and their order.
    QStringList r;
    for (int l = 0; l < int(set.aLayers.size()); ++l)
        for (int e = 0; e < set.aLayers[size_t(l)].elementCount; ++e)
            r << set.aLayers[size_t(l)].tableName + u':' + geoData_getValueByName(set, l, e, QStringLiteral("TID"));
    return r;
}

// Comments, CDATA sections and processing instructions in the data section hold nothing the split
// takes for a tag, whatever they hold and over however many lines; start and end tags count as XML
// writes them, with blanks before their ">" and over two lines. A complete transfer so changed loads
// the objects of the real one; one cut short after such a place is still partial and says so, with
// the objects before the cut.
TEST_F(Interlis2, CommentsAndTagsAsXmlWritesThemLeaveTheObjectsOfATransferAsTheyAre)
{
    const QByteArray real = realKekTransfer();
    const QString plainFile = dir.write("plain.xtf", real);
    ASSERT_EQ(datasourceInterlis2_loadLayer(gs, -1, plainFile), ilsOk);
    const QStringList plain = layerTids(gs);
    // Seven objects: one organisation, two inspections, two damages, one manhole damage and one
    // file.
    ASSERT_EQ(plain.size(), 7);

    // The real transfer with the text at a place changed (after the place when insert, else the text
    // replaced); cut after what was changed when cut.
    const QByteArray firstInspectionEnd =
        "EXTREF=\"ch20p3q4HA008486x\"/>\r\n\t\t\t</VSA_KEK_2019_LV95.KEK.Untersuchung>\r\n";
    const QByteArray secondInspectionEnd = "\t\t\t<!-- Schaeden -->\r\n";
    // An insertion follows its place, and a replacement takes the place's position. Each place
    // occurs exactly once in the real transfer. Cut cases end the file right after the change.
    const struct {
        const char* name;
        QByteArray place;
        QByteArray text;
        bool insert;
        bool cut;
    } cases[] = {
        {"a comment holding the basket's end tag", firstInspectionEnd, "\t\t\t<!-- </VSA_KEK_2019_LV95.KEK> -->\r\n",
         true, false},
        {"a commented-out object of five lines", secondInspectionEnd,
         "\t\t\t<!--\r\n\t\t\t<VSA_KEK_2019_LV95.KEK.Kanalschaden TID=\"old1\">\r\n\t\t\t\t<Distanz>1.00</Distanz>\r\n"
         "\t\t\t</VSA_KEK_2019_LV95.KEK.Kanalschaden>\r\n\t\t\t-->\r\n",
         true, false},
        {"a commented-out basket start tag", "\t\t<!-- Kanalfernsehen -->\r\n",
         "\t\t<!-- <VSA_KEK_2019_LV95.KEK BID=\"alt\"> -->\r\n", true, false},
        {"a CDATA section holding the basket's end tag", "<Anmerkung>Riss l\xC3\xA4ngs</Anmerkung>",
         "<Anmerkung><![CDATA[Riss </VSA_KEK_2019_LV95.KEK> <VSA_KEK_2019_LV95.KEK.Datei TID=\"x\">]]></Anmerkung>",
         false, false},
        {"a processing instruction holding the basket's end tag", firstInspectionEnd,
         "\t\t\t<?pruefung </VSA_KEK_2019_LV95.KEK>\r\n<VSA_KEK_2019_LV95.KEK.Datei TID=\"x\"> ?>\r\n", true, false},
        {"</TRANSFER > at the end", "</TRANSFER>\r\n", "</TRANSFER >\r\n", false, false},
        {"</TRANSFER over two lines at the end", "</TRANSFER>\r\n", "</TRANSFER\r\n>\r\n", false, false},
        {"the basket's end tag with a blank", "\t\t</VSA_KEK_2019_LV95.KEK>\r\n", "\t\t</VSA_KEK_2019_LV95.KEK >\r\n",
         false, false},
        {"the basket's end tag over two lines", "\t\t</VSA_KEK_2019_LV95.KEK>\r\n",
         "\t\t</VSA_KEK_2019_LV95.KEK\r\n\t\t>\r\n", false, false},
        {"the basket's start tag over two lines",
         "<VSA_KEK_2019_LV95.KEK BID=", "<VSA_KEK_2019_LV95.KEK\r\n\t\t\tBID=", false, false},
        {"an object's start tag over two lines", "<SIA405_Base_LV95.Administration.Organisation TID=",
         "<SIA405_Base_LV95.Administration.Organisation\r\n\t\t\t\tTID=", false, false},
        {"an object's start tag over lines, its \">\" on a line of its own",
         "<VSA_KEK_2019_LV95.KEK.Kanalschaden TID=\"ch20p3q4KS000002\">",
         "<VSA_KEK_2019_LV95.KEK.Kanalschaden\r\n\t\t\t\tTID=\"ch20p3q4KS000002\"\r\n\t\t\t>", false, false},
        {"the data section's start tag with a blank", "\t<DATASECTION>\r\n", "\t<DATASECTION >\r\n", false, false},
        {"a comment holding </TRANSFER>, cut after the first inspection", firstInspectionEnd,
         "\t\t\t<!-- Ende der Lieferung: </TRANSFER> -->\r\n", true, true},
        {"a comment holding the basket's end tag, cut after it", firstInspectionEnd,
         "\t\t\t<!-- </VSA_KEK_2019_LV95.KEK> -->\r\n", true, true},
        {"a commented-out object, cut after it", secondInspectionEnd,
         "\t\t\t<!--\r\n\t\t\t<VSA_KEK_2019_LV95.KEK.Kanalschaden TID=\"old1\">\r\n\t\t\t\t<Distanz>1.00</Distanz>\r\n"
         "\t\t\t</VSA_KEK_2019_LV95.KEK.Kanalschaden>\r\n\t\t\t-->\r\n",
         true, true},
        {"the basket's end tag over two lines, cut after it", "\t\t</VSA_KEK_2019_LV95.KEK>\r\n",
         "\t\t</VSA_KEK_2019_LV95.KEK\r\n\t\t>\r\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray content = real;
        const qsizetype at = content.indexOf(c.place);
        ASSERT_GE(at, 0);
        ASSERT_EQ(content.count(c.place), 1);
        if (c.insert)
            content.insert(at + c.place.size(), c.text);
        else
            content.replace(at, c.place.size(), c.text);
        // changedEnd is the byte after the inserted or replacing text; cutting there ends the file
        // just after the change.
        const qsizetype changedEnd = at + (c.insert ? c.place.size() : 0) + c.text.size();
        if (c.cut)
            content.truncate(changedEnd);
        // Every text of a cut case ends in CRLF, so a cut file ends right after an LF, and the LF
        // count is its last line.
        const qint64 lastLine = content.count('\n');

        g_userMessages.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString xtf = dir.write("changed.xtf", content);
        const TInterlis2Load load = datasourceInterlis2_load(set, -1, xtf);
        // What the changed transfer holds of the real one's objects: all of them, or those before the cut.
        QStringList expected;
        // When cut, an object is expected only if its TID attribute is still in the content. The
        // commented-out old1 is not among the real objects anyway.
        for (const QString& object : plain)
            if (!c.cut || content.contains("TID=\"" + object.section(u':', 1).toUtf8() + "\""))
                expected << object;
        EXPECT_EQ(layerTids(set), expected);
        if (c.cut) {
            EXPECT_EQ(load.status, ilsPartial);
            EXPECT_EQ(load.endsEarlyAtLine, lastLine);
            // A cut load gives the incompleteness message only, the same text that
            // datasourceInterlis2_incompleteMessage builds.
            EXPECT_EQ(g_userMessages, std::vector<QString>{datasourceInterlis2_incompleteMessage(xtf, lastLine)});
        } else {
            EXPECT_EQ(load.status, ilsOk);
            EXPECT_EQ(load.endsEarlyAtLine, 0);
            EXPECT_TRUE(g_userMessages.empty()) << g_userMessages.front().toStdString();
        }
        geoData_clearGeoSet(set);
    }
}

// A damage that is not well-formed (an "&" as written in its remark), a well-formed damage after it,
// then a damage that the inspection software commented out and a last damage: the load loses the
// broken damage only. It reads no object from the comment, keeps the damage before the comment, and
// its one message names the broken damage's line.
TEST_F(Interlis2, AfterABrokenObjectACommentedOutObjectIsNoObjectAndTheObjectBeforeItStays)
{
    QByteArray content = realKekTransfer();
    // An unescaped & makes the first damage not well-formed.
    const QByteArray brokenRemark = "\t\t\t\t<Anmerkung>Rohr & Schacht undicht</Anmerkung>\r\n";
    const QByteArray firstRemark = "\t\t\t\t<Anmerkung/>\r\n\t\t\t\t<Distanz>12.40</Distanz>";
    ASSERT_EQ(content.count(firstRemark), 1);
    content.replace(firstRemark, brokenRemark + "\t\t\t\t<Distanz>12.40</Distanz>");
    const QByteArray secondDamageEnd = "\t\t\t\t<Kanalschadencode>BCE</Kanalschadencode>\r\n"
                                       "\t\t\t</VSA_KEK_2019_LV95.KEK.Kanalschaden>\r\n";
    ASSERT_EQ(content.count(secondDamageEnd), 1);
    // After the second damage comes a comment holding a whole damage object KS000099, then a real
    // damage KS000003.
    content.insert(content.indexOf(secondDamageEnd) + secondDamageEnd.size(),
                   "\t\t\t<!-- ersetzt durch ch20p3q4KS000003:\r\n"
                   "\t\t\t<VSA_KEK_2019_LV95.KEK.Kanalschaden TID=\"ch20p3q4KS000099\">\r\n"
                   "\t\t\t\t<Distanz>30.10</Distanz>\r\n"
                   "\t\t\t\t<Kanalschadencode>BAJ</Kanalschadencode>\r\n"
                   "\t\t\t</VSA_KEK_2019_LV95.KEK.Kanalschaden>\r\n"
                   "\t\t\t-->\r\n"
                   "\t\t\t<VSA_KEK_2019_LV95.KEK.Kanalschaden TID=\"ch20p3q4KS000003\">\r\n"
                   "\t\t\t\t<Distanz>30.10</Distanz>\r\n"
                   "\t\t\t\t<UntersuchungRef REF=\"ch20p3q4UN000001\" BID=\"ch20p3q4KE000001\"/>\r\n"
                   "\t\t\t\t<Kanalschadencode>BAJ</Kanalschadencode>\r\n"
                   "\t\t\t</VSA_KEK_2019_LV95.KEK.Kanalschaden>\r\n");
    const QString xtf = dir.write("8486.xtf", content);
    TraceRecorder trace;
    const TInterlis2Load load = datasourceInterlis2_load(gs, -1, xtf);
    EXPECT_EQ(load.status, ilsPartial);
    // KS000001 is lost. KS000002 before the comment and KS000003 after it are read, and the
    // commented-out KS000099 is not.
    EXPECT_EQ(layerTids(gs), QStringList({"Administration.Organisation:ch20p3q4OR000001",
                                          "KEK.Untersuchung:ch20p3q4UN000001", "KEK.Untersuchung:ch20p3q4UN000002",
                                          "KEK.Kanalschaden:ch20p3q4KS000002", "KEK.Kanalschaden:ch20p3q4KS000003",
                                          "KEK.Normschachtschaden:ch20p3q4NS000001", "KEK.Datei:ch20p3q4DA000001"}));
    const int damages = layer("KEK.Kanalschaden");
    ASSERT_GE(damages, 0);
    EXPECT_EQ(value(damages, 1, "Distanz"), "30.10");
    // One message only, naming the transfer's line of the broken remark rather than a part file's.
    EXPECT_EQ(g_userMessages,
              std::vector<QString>{QStringLiteral("Can not read xml: Invalid XML file, line %1 of \"%2\".\r\n"
                                                  "not well-formed (invalid token)")
                                       .arg(lineOf(content, brokenRemark))
                                       .arg(xtf)});
    // The broken damage is the one object named.
    EXPECT_TRUE(trace.contains("datasourceInterlis", "Incomplete object not read: VSA_KEK_2019_LV95.KEK.Kanalschaden "
                                                     "ch20p3q4KS000001"));
    // No message says an object was not read for another reason.
    for (const TraceRecorder::Message& m : trace.messages)
        EXPECT_FALSE(m.text.contains("Object not read")) << m.text.toStdString();
}

// An inspection transfer as inspection software writes it (tab indentation, the metadata structure, a
// basket of organisations before the KEK basket): an inspection with its damages, the data carrier
// and the files of the inspection. A pipe inspection has eight channel damages, a film and a photo; a
// manhole inspection two manhole damages and three files.
QByteArray kekInspectionTransfer(bool manhole)
{
    const QByteArray kek = "VSA_KEK_2019_LV95.KEK";
    const QByteArray meta = "\t\t\t\t<Metaattribute>\r\n\t\t\t\t\t<SIA405_Base_LV95.Metaattribute>\r\n"
                            "\t\t\t\t\t\t<Datenherr>Gemeinde Muster</Datenherr>\r\n"
                            "\t\t\t\t\t\t<Letzte_Aenderung>2019-11-05T14:28:31.000</Letzte_Aenderung>\r\n"
                            "\t\t\t\t\t</SIA405_Base_LV95.Metaattribute>\r\n\t\t\t\t</Metaattribute>\r\n";
    const QByteArray inspection = "ch20p3q4UN000001";
    // An organisation basket comes first, then the KEK basket with the inspection, its damages,
    // the data carrier and the files.
    QByteArray t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                   "<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
                   "\t<HEADERSECTION SENDER=\"Kanal-TV-Auswertung 7.3\" VERSION=\"2.3\">\r\n"
                   "\t\t<MODELS>\r\n"
                   "\t\t\t<MODEL NAME=\"SIA405_Base_LV95\" VERSION=\"05.10.2018\" URI=\"http://www.sia.ch/405\"/>\r\n"
                   "\t\t\t<MODEL NAME=\"VSA_KEK_2019_LV95\" VERSION=\"09.08.2019\" URI=\"http://www.vsa.ch/models\"/>\r\n"
                   "\t\t</MODELS>\r\n"
                   "\t</HEADERSECTION>\r\n"
                   "\t<DATASECTION>\r\n"
                   "\t\t<SIA405_Base_LV95.Administration BID=\"ch20p3q4BA000001\">\r\n"
                   "\t\t\t<SIA405_Base_LV95.Administration.Organisation TID=\"ch20p3q4OR000001\">\r\n"
                   "\t\t\t\t<Bezeichnung>Kanal AG</Bezeichnung>\r\n"
                   "\t\t\t</SIA405_Base_LV95.Administration.Organisation>\r\n"
                   "\t\t</SIA405_Base_LV95.Administration>\r\n"
                   "\t\t<" + kek + " BID=\"ch20p3q4KE000001\">\r\n"
                   "\t\t\t<" + kek + ".Untersuchung TID=\"" + inspection + "\">\r\n" + meta
                   + "\t\t\t\t<Bezeichnung>" + (manhole ? "8486" : "8486-8486.0010") + "</Bezeichnung>\r\n"
                   "\t\t\t\t<Zeitpunkt>2019-10-21T09:12:00.000</Zeitpunkt>\r\n"
                   "\t\t\t\t<AbwasserbauwerkRef REF=\"ch20p3q4HA008486\"/>\r\n"
                   "\t\t\t</" + kek + ".Untersuchung>\r\n";
    const QByteArray damageClass = manhole ? ".Normschachtschaden" : ".Kanalschaden";
    const int damages = manhole ? 2 : 8;
    for (int i = 1; i <= damages; ++i) {
        const QByteArray n = QByteArray::number(i);
        // TIDs are ch20p3q4KS00000 plus one digit, Distanz is i * 3 plus ".10" (3.10, 6.10, ...),
        // and the last digit of Videozaehlerstand is i. The cases find the second damage by
        // Distanz 6.10 or Videozaehlerstand 00:01:02.
        t += "\t\t\t<" + kek + damageClass + " TID=\"ch20p3q4KS00000" + n + "\">\r\n" + meta
             + "\t\t\t\t<Distanz>" + QByteArray::number(i * 3) + ".10</Distanz>\r\n"
             + (manhole ? "\t\t\t\t<Schachtschadencode>DAA</Schachtschadencode>\r\n"
                        : "\t\t\t\t<KanalSchadencode>BAB</KanalSchadencode>\r\n")
             + "\t\t\t\t<UntersuchungRef REF=\"" + inspection + "\" BID=\"ch20p3q4KE000001\"/>\r\n"
             "\t\t\t\t<Videozaehlerstand>00:01:0" + n + "</Videozaehlerstand>\r\n"
             "\t\t\t</" + kek + damageClass + ">\r\n";
    }
    t += "\t\t\t<" + kek + ".Datentraeger TID=\"ch20p3q4DT000001\">\r\n" + meta
         + "\t\t\t\t<Bezeichnung>USB 1</Bezeichnung>\r\n"
           "\t\t\t\t<Standort>Werkhof</Standort>\r\n"
           "\t\t\t\t<Pfad>Export_8486</Pfad>\r\n"
           "\t\t\t\t<Art>andere</Art>\r\n"
           "\t\t\t</" + kek + ".Datentraeger>\r\n";
    // Pipe: a film of the inspection and a photo of damage 2. Manhole: two photos and a film. That
    // gives 1 + 1 + 8 + 1 + 2 = 13 and 1 + 1 + 2 + 1 + 3 = 8 objects.
    const QList<std::pair<QByteArray, QByteArray>> files =
        manhole ? QList<std::pair<QByteArray, QByteArray>>{{"Foto", "8486_1.jpg"}, {"Foto", "8486_2.jpg"},
                                                           {"Video", "8486.mpg"}}
                : QList<std::pair<QByteArray, QByteArray>>{{"Video", "8486-8486.0010.mpg"}, {"Foto", "8486_2.jpg"}};
    for (int i = 0; i < files.size(); ++i) {
        t += "\t\t\t<" + kek + ".Datei TID=\"ch20p3q4DA00000" + QByteArray::number(i + 1) + "\">\r\n"
             "\t\t\t\t<Art>" + files[i].first + "</Art>\r\n"
             "\t\t\t\t<Bezeichnung>" + files[i].second + "</Bezeichnung>\r\n"
             "\t\t\t\t<Klasse>" + (files[i].first == "Video" ? "Untersuchung" : "Schaden") + "</Klasse>\r\n"
             "\t\t\t\t<Objekt>" + (files[i].first == "Video" ? inspection : "ch20p3q4KS000002") + "</Objekt>\r\n"
             "\t\t\t\t<Relativpfad>Export_8486</Relativpfad>\r\n"
             "\t\t\t\t<DatentraegerRef REF=\"ch20p3q4DT000001\"/>\r\n"
             "\t\t\t</" + kek + ".Datei>\r\n";
    }
    return t + "\t\t</" + kek + ">\r\n\t</DATASECTION>\r\n</TRANSFER>\r\n";
}

// One end tag too many or too few in an object of an inspection transfer (an end tag doubled, written
// as "></</X>", left out within the object or at its end) costs that object alone, also where the
// part files go on in further files: every other object is read whole into the layer of its class, no
// layer is made of the broken object's elements, and the broken object is named once. An end tag
// doubled after its object costs none.
TEST_F(Interlis2, AnEndTagTooManyOrTooFewCostsOnlyItsObject)
{
    const QByteArray kek = "VSA_KEK_2019_LV95.KEK";
    const struct {
        const char* name;
        bool manhole;
        QByteArray place;
        QByteArray text;  // what stands in its place
        QByteArray lost;  // the TID of the object not read
        const char* errorAt; // the text on whose line the parser's error stands (null: not looked at)
    } cases[] = {
        {"an end tag doubled in the second damage", false, "<Distanz>6.10</Distanz>",
         "<Distanz>6.10</Distanz></Distanz>", "ch20p3q4KS000002", "</Distanz></Distanz>"},
        {"a reference written as \"></</X>\" in the inspection", true, "<Zeitpunkt>2019-10-21T09:12:00.000</Zeitpunkt>",
         "<Zeitpunkt>2019-10-21T09:12:00.000</Zeitpunkt>\r\n\t\t\t\t<DatenherrRef REF=\"ch20p3q4OR000001\"></</DatenherrRef>",
         "ch20p3q4UN000001", "></</DatenherrRef>"},
        {"the end tag of a value left out in the second damage", false, "<Distanz>6.10</Distanz>", "<Distanz>6.10",
         "ch20p3q4KS000002", nullptr},
        {"the end tag of the second damage left out", false,
         "<Videozaehlerstand>00:01:02</Videozaehlerstand>\r\n\t\t\t</" + kek + ".Kanalschaden>\r\n",
         "<Videozaehlerstand>00:01:02</Videozaehlerstand>\r\n", "ch20p3q4KS000002", nullptr},
        {"the end tag of the second manhole damage doubled", true,
         "<Videozaehlerstand>00:01:02</Videozaehlerstand>\r\n\t\t\t</" + kek + ".Normschachtschaden>\r\n",
         "<Videozaehlerstand>00:01:02</Videozaehlerstand>\r\n\t\t\t</" + kek + ".Normschachtschaden></" + kek
             + ".Normschachtschaden>\r\n",
         "", "Normschachtschaden></"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray whole = kekInspectionTransfer(c.manhole);
        TGeoSet plainSet;
        geoData_initGeoSet(plainSet);
        // The whole transfer is loaded first, and its objects and layer names are the reference.
        ASSERT_EQ(datasourceInterlis2_loadLayer(plainSet, -1, dir.write("whole.xtf", whole)), ilsOk);
        const QStringList plain = layerTids(plainSet);
        ASSERT_EQ(plain.size(), c.manhole ? 8 : 13);
        QStringList tables;
        for (const TLayer& l : plainSet.aLayers)
            tables << l.tableName;
        geoData_clearGeoSet(plainSet);

        QByteArray content = whole;
        ASSERT_EQ(content.count(c.place), 1);
        content.replace(c.place, c.text);
        const QString xtf = dir.write("broken.xtf", content);
        // Limits 1, 4 and 9 make parts go on in further files at different places, while 500000
        // keeps each part in one file.
        for (const int limit : {1, 4, 9, 500000}) {
            SCOPED_TRACE(limit);
            datasourceInterlis2_partLineLimit = limit;
            g_userMessages.clear();
            TraceRecorder trace;
            TGeoSet set;
            geoData_initGeoSet(set);
            EXPECT_EQ(datasourceInterlis2_loadLayer(set, -1, xtf), ilsPartial);
            QStringList expected = plain;
            // The expected objects are the whole transfer's, minus the lost one if there is one.
            expected.removeIf([&](const QString& o) { return !c.lost.isEmpty() && o.endsWith(u':' + c.lost); });
            ASSERT_EQ(expected.size(), plain.size() - (c.lost.isEmpty() ? 0 : 1));
            EXPECT_EQ(layerTids(set), expected);
            // No layer may come from the broken object's elements.
            for (const TLayer& l : set.aLayers)
                EXPECT_TRUE(tables.contains(l.tableName)) << l.tableName.toStdString();
            // The parser's one error, at the line of the fault when it stands there.
            const QStringList messages(g_userMessages.begin(), g_userMessages.end());
            const QString error = QStringLiteral("Can not read xml: Invalid XML file, line ");
            EXPECT_EQ(messages.size(), 1) << messages.join(u'\n').toStdString();
            // Where errorAt is given, the message must name the transfer line holding that text;
            // otherwise only its prefix is checked.
            EXPECT_TRUE(!messages.isEmpty()
                        && messages[0].startsWith(c.errorAt ? error + QString::number(lineOf(content, c.errorAt))
                                                                  + QStringLiteral(" of \"") + xtf + u'"'
                                                            : error))
                << messages.join(u'\n').toStdString();
            // The object lost is named once, no other.
            QStringList named;
            for (const TraceRecorder::Message& m : trace.messages)
                if (m.text.startsWith("Incomplete object not read") || m.text.startsWith("Object not read"))
                    named << m.text;
            // A doubled end tag after its object names nothing. Otherwise exactly one message
            // names the lost TID, in either of the two wordings.
            if (c.lost.isEmpty()) {
                EXPECT_EQ(named, QStringList());
            } else {
                EXPECT_EQ(named.size(), 1) << named.join(u'\n').toStdString();
                EXPECT_TRUE(named.size() == 1
                            && ((named[0].startsWith("Incomplete object not read: " + kek) && named[0].endsWith(u' ' + c.lost))
                                || (named[0].startsWith("Object not read, it is not well-formed: " + kek)
                                    && named[0].contains("TID \"" + c.lost + "\""))))
                    << named.join(u'\n').toStdString();
            }
            EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
            geoData_clearGeoSet(set);
        }
    }
}

// How an object of a transfer is broken.
enum class Breakage {
    None,
    Ampersand,          // an "&" as written in a value
    LessThan,           // a "<" as written in a value
    LessThanName,       // a "<" before a name in a value (read as a start tag that is never closed)
    WrongEndTag,        // a child's end tag of another name
    MissingChildEnd,    // a child without its end tag
    UnquotedTid,        // the TID written without quotes
    MissingObjectEnd,   // the object's own end tag left out
    ValueEndDoubled,    // a child's end tag written twice
    RefEndAsInvalid,    // a reference written as "<XRef REF="x"></</XRef>"
    ObjectEndDoubled,   // the object's own end tag written twice
    ObjectEndMisspelt,  // the object's own end tag under another name
};

// The lines of one object with the tag, TID (none when empty) and children given (one line each),
// broken as how says: a value in its second child, a reference in the first child that refers with
// REF and closes itself.
QList<QByteArray> objectLines(const QByteArray& tag, const QByteArray& tid, QList<QByteArray> children, Breakage how)
{
    // children is taken by value, so the breakage changes a copy. value is the second child, so
    // children must hold at least two. On "<Anmerkung>Riss</Anmerkung>": Ampersand gives
    // "<Anmerkung>Rohr & Riss</Anmerkung>", LessThan "Riss < 3</Anmerkung>", WrongEndTag
    // "</Anmerkung_>", and MissingChildEnd "<Anmerkung>Riss".
    QByteArray& value = children[1];
    switch (how) {
    case Breakage::Ampersand: value.insert(value.indexOf('>') + 1, "Rohr & "); break;
    case Breakage::LessThan: value.replace("</", " < 3</"); break;
    case Breakage::LessThanName: value.replace("</", "<Schacht</"); break;
    case Breakage::WrongEndTag: value.insert(value.lastIndexOf('>'), "_"); break;
    case Breakage::MissingChildEnd: value.truncate(value.indexOf("</")); break;
    // ValueEndDoubled appends the end tag once more: "<Anmerkung>Riss</Anmerkung></Anmerkung>".
    case Breakage::ValueEndDoubled: value += value.mid(value.lastIndexOf("</")); break;
    case Breakage::RefEndAsInvalid:
        // The first self-closing child with REF loses its "/>" and gets "></</" plus its name,
        // which runs from index 1 to the first blank. "<UntersuchungRef REF="u1"/>" becomes
        // "<UntersuchungRef REF="u1"></</UntersuchungRef>". The inner break leaves the loop after
        // that one child.
        for (QByteArray& child : children)
            if (child.contains(" REF=") && child.endsWith("/>")) {
                child.chop(2);
                child += "></</" + child.mid(1, child.indexOf(' ') - 1) + ">";
                break;
            }
        break;
    default: break;
    }
    // The start tag has the TID quoted, unquoted for UnquotedTid, or no TID at all when tid is
    // empty.
    QList<QByteArray> lines{"<" + tag
                            + (tid.isEmpty() ? QByteArray()
                                             : " TID=" + (how == Breakage::UnquotedTid ? tid : "\"" + tid + "\""))
                            + ">"};
    lines += children;
    // ObjectEndMisspelt drops the tag's last character in the end tag. MissingObjectEnd writes no
    // end tag. ObjectEndDoubled appends a second end tag to the same line.
    if (how == Breakage::ObjectEndMisspelt)
        lines << "</" + tag.chopped(1) + ">";
    else if (how != Breakage::MissingObjectEnd)
        lines << "</" + tag + ">";
    if (how == Breakage::ObjectEndDoubled)
        lines.last() += "</" + tag + ">";
    return lines;
}

// The objects of a transfer as one of them is broken: inspections u1 ("H1") and u2 ("H2"), damages
// k1, k2 of u1 and k3 of u2, the file d1 of k3, one tag per line.
QList<QByteArray> brokenKekObjects(const QByteArray& brokenTid, Breakage how)
{
    struct Object {
        QByteArray cls, tid;
        QList<QByteArray> children;
    };
    // Every object has at least two children, as objectLines needs, and only the object with
    // brokenTid is broken.
    const QList<Object> objects = {
        {"Untersuchung", "u1", {"<Bezeichnung>H1</Bezeichnung>", "<Bemerkung>erste</Bemerkung>"}},
        {"Untersuchung", "u2", {"<Bezeichnung>H2</Bezeichnung>", "<Bemerkung>zweite</Bemerkung>"}},
        {"Kanalschaden", "k1", {"<Distanz>1.50</Distanz>", "<Anmerkung>Riss</Anmerkung>", "<UntersuchungRef REF=\"u1\"/>"}},
        {"Kanalschaden", "k2", {"<Distanz>12.40</Distanz>", "<Anmerkung>Riss</Anmerkung>", "<UntersuchungRef REF=\"u1\"/>"}},
        {"Kanalschaden", "k3", {"<Distanz>3.00</Distanz>", "<Anmerkung>Riss</Anmerkung>", "<UntersuchungRef REF=\"u2\"/>"}},
        {"Datei", "d1", {"<Bezeichnung>k3.jpg</Bezeichnung>", "<Bemerkung>Foto</Bemerkung>", "<Objekt>k3</Objekt>"}},
    };
    QList<QByteArray> lines;
    for (const Object& o : objects)
        lines += objectLines("KEKTEST.KEK." + o.cls, o.tid, o.children, o.tid == brokenTid ? how : Breakage::None);
    return lines;
}

// An object that is not well-formed, whichever way, is left out alone and listed with its class, its
// TID, the transfer's line it begins on and what its lines tell: the inspection its reference names,
// the object a file belongs to, the designation of an inspection. The others are read, at every part
// limit, and a whole transfer lists nothing.
TEST_F(Interlis2, AnObjectLeftOutIsListedWithItsClassTidLineAndWhatItsLinesTell)
{
    // column and value name something that the broken object's own lines hold, and the listing
    // must report it.
    const struct {
        const char* name;
        QByteArray tid;
        Breakage how;
        const char* table;
        const char* column;  // a value its lines tell
        QString value;
    } cases[] = {
        {"whole", "", Breakage::None, "", "", {}},
        {"& in a damage", "k2", Breakage::Ampersand, "KEK.Kanalschaden", "UntersuchungRefREF", "u1"},
        {"< in a damage", "k2", Breakage::LessThan, "KEK.Kanalschaden", "UntersuchungRefREF", "u1"},
        {"wrong end tag", "k2", Breakage::WrongEndTag, "KEK.Kanalschaden", "Distanz", "12.40"},
        {"missing child end tag", "k2", Breakage::MissingChildEnd, "KEK.Kanalschaden", "UntersuchungRefREF", "u1"},
        {"unquoted TID", "k2", Breakage::UnquotedTid, "KEK.Kanalschaden", "UntersuchungRefREF", "u1"},
        {"missing object end tag", "k2", Breakage::MissingObjectEnd, "KEK.Kanalschaden", "UntersuchungRefREF", "u1"},
        {"last damage of its part", "k3", Breakage::Ampersand, "KEK.Kanalschaden", "UntersuchungRefREF", "u2"},
        {"& in an inspection", "u1", Breakage::Ampersand, "KEK.Untersuchung", "Bezeichnung", "H1"},
        {"& in a file", "d1", Breakage::Ampersand, "KEK.Datei", "Objekt", "k3"},
    };
    const QStringList all = {"KEK.Untersuchung:u1", "KEK.Untersuchung:u2", "KEK.Kanalschaden:k1",
                             "KEK.Kanalschaden:k2", "KEK.Kanalschaden:k3", "KEK.Datei:d1"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The objects go into one basket with one tag per line, so a broken object's expected line
        // is where its TID text stands.
        const QByteArray content = transfer(basket("KEKTEST.KEK", "b1", brokenKekObjects(c.tid, c.how)));
        const QString xtf = dir.write("broken.xtf", content);
        const int lines = int(content.count('\n'));
        for (const int limit : {1, 3, 7, 500000}) {
            SCOPED_TRACE(limit);
            datasourceInterlis2_partLineLimit = limit;
            TGeoSet set;
            geoData_initGeoSet(set);
            const TInterlis2Load load = datasourceInterlis2_load(set, -1, xtf);
            QStringList expected = all;
            if (c.how == Breakage::None) {
                EXPECT_EQ(load.status, ilsOk);
                EXPECT_TRUE(load.objectsNotRead.empty());
            } else {
                // The broken object leaves the expected set, and the listing holds it alone with
                // table, TID, start line and values.
                expected.removeOne(QString::fromLatin1(c.table) + u':' + QString::fromLatin1(c.tid));
                EXPECT_EQ(load.status, ilsPartial);
                ASSERT_EQ(load.objectsNotRead.size(), 1u);
                const TInterlis2ObjectNotRead& o = load.objectsNotRead[0];
                EXPECT_EQ(o.table, QString::fromLatin1(c.table));
                EXPECT_EQ(o.tid, QString::fromLatin1(c.tid));
                // The line is found by the TID text, in unquoted form for UnquotedTid.
                EXPECT_EQ(o.line, lineOf(content, "TID=" + (c.how == Breakage::UnquotedTid ? c.tid : "\"" + c.tid + "\"")));
                EXPECT_LE(o.line, lines);
                EXPECT_EQ(o.value(QString::fromLatin1(c.column)), c.value);
            }
            QStringList read = layerTids(set);
            // Sorting compares what was read without depending on layer order.
            read.sort();
            expected.sort();
            EXPECT_EQ(read, expected);
            geoData_clearGeoSet(set);
        }
    }
    // Sets the limit back to the value the tests use for parts that never go on in a further file.
    datasourceInterlis2_partLineLimit = 500000;
}

// The lines of the longest part of a transfer split whole into folder (its files are removed again).
int longestPart(const QString& xtf, const QString& folder)
{
    int longest = 0;
    // With splitLarge false every part stays in one file, so lineCounter is the part's full line
    // count. The callers try limits up to this value.
    const TInterlis2Split whole = datasourceInterlis2_split(xtf, folder, QString(), false);
    for (const TInterlisFilePart& p : whole.parts)
        longest = std::max(longest, p.lineCounter);
    for (const QString& f : whole.files)
        QFile::remove(f);
    return longest;
}

// Transfers of damages and manhole damages with a TID and assignments without one, over one or two
// baskets, some objects broken in any of the ways above: the shapes in which such transfers were
// found to lose or misname objects, then transfers made at random. Loaded at every part limit up to
// the longest part and one beyond, every object of the transfer is either read whole into the layer of
// its class, with its values, or listed as not read (with its class, its TID, the line it begins on
// and what its own lines tell: the reference it makes, its note), never both; the objects read are
// exactly those not broken and those whose end tag is doubled after them, and no other layer is made.
// The transfers in parts.
class Interlis2InParts : public Interlis2, public testing::WithParamInterface<int> { };

TEST_P(Interlis2InParts, EveryObjectIsReadOrListedAsNotRead)
{
    using enum Breakage;
    // K and N are damage classes with a TID, and Z is an assignment class without.
    enum Class { K, N, Z };
    const QByteArray classes[] = {"Kanalschaden", "Normschachtschaden", "Zuordnung"};
    struct Object {
        Class cls;
        Breakage how;
    };
    using Shape = QList<QList<Object>>; // the objects of each basket
    // The fixed shapes come first, then 40 random ones from fixed seeds, so every run sees the
    // same transfers.
    QList<Shape> shapes = {
        // An object left open, and the end tag of a later one of its part doubled (which would close
        // the open one).
        {{{K, MissingObjectEnd}, {K, None}, {K, ObjectEndDoubled}}},
        {{{Z, MissingObjectEnd}, {K, None}, {Z, ObjectEndDoubled}}},
        {{{K, MissingObjectEnd}}, {{N, None}, {K, ObjectEndDoubled}}},
        // An object left open before one whose TID is written without quotes.
        {{{Z, MissingObjectEnd}, {K, UnquotedTid}}},
        {{{K, MissingObjectEnd}, {N, UnquotedTid}, {K, None}}},
        // After an object read on its own past a broken one, with its end tag doubled, a broken one
        // whose TID is written without quotes.
        {{{K, Ampersand}, {K, ObjectEndDoubled}, {K, UnquotedTid}}},
        // An object's own end tag misspelt, and a "<" before a name in a value, before objects with
        // and without a TID.
        {{{K, ObjectEndMisspelt}, {Z, None}, {K, ValueEndDoubled}, {K, None}}},
        {{{K, LessThanName}, {Z, None}, {N, LessThanName}, {K, ObjectEndDoubled}}},
    };
    const Breakage ways[] = {Ampersand,       LessThan,         LessThanName,    WrongEndTag,
                             MissingChildEnd, UnquotedTid,      MissingObjectEnd, ValueEndDoubled,
                             RefEndAsInvalid, ObjectEndDoubled, ObjectEndMisspelt};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        // One or two baskets, each of 1 to 10 objects, about a quarter of them broken in a random
        // way.
        Shape shape(1 + pick(2));
        for (QList<Object>& objects : shape) {
            for (int i = 1 + pick(10); i > 0; --i)
                objects << Object{Class(pick(3)), pick(4) == 0 ? ways[pick(int(std::size(ways)))] : None};
            for (int i = 0; i < objects.size(); ++i) {
                // A TID cannot be unquoted when there is none, so such an object is broken by an &
                // instead. A MissingObjectEnd before a Z object becomes ObjectEndDoubled.
                if (objects[i].how == UnquotedTid && objects[i].cls == Z)
                    objects[i].how = Ampersand;
                // Without its end tag the object would take in an object without a TID after it as
                // an element of its own: nothing in the lines tells the two apart.
                if (objects[i].how == MissingObjectEnd && i + 1 < objects.size() && objects[i + 1].cls == Z)
                    objects[i].how = ObjectEndDoubled;
            }
        }
        shapes << shape;
    }
    const QSet<QString> tables = {"KEK.Kanalschaden", "KEK.Normschachtschaden", "KEK.Zuordnung"};
    const int headerLines = int(header().count('\n')) + 1;
    // Each instance takes every kTableParts-th shape, starting at its own parameter.
    for (int t = GetParam(); t < shapes.size(); t += kTableParts) {
        SCOPED_TRACE(t);
        QList<QByteArray> data;
        // The label of each object read -> "table tid remark ref note"; the line of each object left
        // out -> "table tid ref note" (every second object has a note).
        std::map<QString, QString> whole;
        std::map<qint64, QString> notWellFormed;
        int faults = 0;
        for (int b = 0; b < shapes[t].size(); ++b) {
            data << "<KEKTEST.KEK BID=\"b" + QByteArray::number(b) + "\">";
            const QList<Object>& objects = shapes[t][b];
            for (int i = 0; i < objects.size(); ++i) {
                const QByteArray& cls = classes[objects[i].cls];
                const Breakage how = objects[i].how;
                const QByteArray label = QByteArray::number(b) + "." + QByteArray::number(i);
                const QByteArray tid =
                    objects[i].cls == Z ? QByteArray() : "b" + QByteArray::number(b) + "o" + QByteArray::number(i);
                const QByteArray ref = "u" + QByteArray::number((b + i) % 5);
                const QByteArray note = i % 2 ? "N" + label : QByteArray();
                const QString table = "KEK." + QString::fromLatin1(cls);
                // data.size() counts the lines written so far, so before the object is added this
                // is its start line.
                const qint64 line = headerLines + 1 + data.size();
                QList<QByteArray> children{"<Distanz>" + label + "</Distanz>", "<Anmerkung>Riss</Anmerkung>",
                                           "<UntersuchungRef REF=\"" + ref + "\"/>"};
                if (!note.isEmpty())
                    children << "<Bemerkung>" + note + "</Bemerkung>";
                data += objectLines("KEKTEST.KEK." + cls, tid, children, how);
                if (how != None)
                    ++faults;
                const QString tidText = QString::fromLatin1(tid), refText = QString::fromLatin1(ref);
                const QString noteText = QString::fromLatin1(note);
                // Objects not broken, and those with a doubled end tag, must be read with their
                // values. Every other broken object must be listed at its start line.
                if (how == None || how == ObjectEndDoubled)
                    whole[QString::fromLatin1(label)] =
                        QStringList{table, tidText, "Riss", refText, noteText}.join(u' ');
                else
                    notWellFormed[line] = QStringList{table, tidText, refText, noteText}.join(u' ');
            }
            data << "</KEKTEST.KEK>";
        }
        const QByteArray content = transfer(data);
        const QString xtf = dir.write("random.xtf", content);
        const int longest = longestPart(xtf, dir.path());
        // Every limit up to the longest part. The last step uses 500000, so no part goes on.
        for (int limit = 1; limit <= longest + 1; ++limit) {
            SCOPED_TRACE(limit);
            datasourceInterlis2_partLineLimit = limit > longest ? 500000 : limit;
            TGeoSet set;
            geoData_initGeoSet(set);
            const TInterlis2Load load = datasourceInterlis2_load(set, -1, xtf);
            std::map<QString, QString> read;
            for (int l = 0; l < int(set.aLayers.size()); ++l) {
                const QString& table = set.aLayers[size_t(l)].tableName;
                EXPECT_TRUE(tables.contains(table)) << table.toStdString();
                for (int e = 0; e < set.aLayers[size_t(l)].elementCount; ++e) {
                    const QString label = geoData_getValueByName(set, l, e, "Distanz");
                    // Distanz holds the object's label, so each label may be read only once.
                    EXPECT_EQ(read.count(label), 0u) << label.toStdString();
                    read[label] = QStringList{table, geoData_getValueByName(set, l, e, "TID"),
                                              geoData_getValueByName(set, l, e, "Anmerkung"),
                                              geoData_getValueByName(set, l, e, "UntersuchungRefREF"),
                                              geoData_getValueByName(set, l, e, "Bemerkung")}
                                      .join(u' ');
                }
            }
            EXPECT_EQ(read, whole) << content.constData();
            std::map<qint64, QString> listed;
            for (const TInterlis2ObjectNotRead& o : load.objectsNotRead) {
                // At most one listing per line.
                EXPECT_EQ(listed.count(o.line), 0u) << o.line;
                listed[o.line] =
                    QStringList{o.table, o.tid, o.value(u"untersuchungrefref"), o.value(u"bemerkung")}.join(u' ');
            }
            EXPECT_EQ(listed, notWellFormed) << content.constData();
            // ok without faults, failed when no object could be read, partial otherwise. A doubled
            // end tag counts as a fault even though its object is read.
            EXPECT_EQ(load.status, faults == 0 ? ilsOk : whole.empty() ? ilsFailed : ilsPartial);
            EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
            geoData_clearGeoSet(set);
        }
    }
    datasourceInterlis2_partLineLimit = 500000;
}

// A processing instruction over several lines whose "?>" stands on one line with the next tag (an
// object of another part, the basket's end tag, an object of the same part) ends before that tag, at
// every part limit: the transfer loads whole.
TEST_F(Interlis2, AProcessingInstructionOverLinesEndsBeforeTheTagOnItsLastLine)
{
    const auto a = [](const QByteArray& n) { return "<M.T.A TID=\"" + n + "\">\n<N>" + n + "</N>\n</M.T.A>"; };
    const auto b = [](const QByteArray& n) { return "<M.T.B TID=\"" + n + "\">\n<N>" + n + "</N>\n</M.T.B>"; };
    // Three lines: the instruction's start, a line holding an A start tag and a basket end tag,
    // and the closing "?>", onto which the cases glue the next tag.
    const QByteArray pi = "<?pruefung Stand 2019\n<M.T.A TID=\"x1\"> </M.T>\n?>";
    const struct {
        const char* name;
        QList<QByteArray> data;
        QStringList a, b;
    } cases[] = {
        {"before an object of another part",
         basket("M.T", "b1", {a("a1"), a("a2"), pi + b("b1"), a("a3")}),
         {"a1", "a2", "a3"},
         {"b1"}},
        {"before the basket's end tag",
         [&] {
             // The basket's end tag is taken off and appended to the instruction's last line,
             // giving "?></M.T>", before a second basket.
             QList<QByteArray> d = basket("M.T", "b1", {a("a1"), b("b1"), pi});
             const QByteArray end = d.takeLast();
             d.last() += end;
             return d + basket("M.T", "b2", {a("a2"), b("b2")});
         }(),
         {"a1", "a2"},
         {"b1", "b2"}},
        {"before an object of the same part",
         basket("M.T", "b1", {a("a1"), pi + a("a2"), b("b1")}),
         {"a1", "a2"},
         {"b1"}},
        {"before the first object of a basket", basket("M.T", "b1", {pi + a("a1"), b("b1")}), {"a1"}, {"b1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = transfer(c.data);
        const QString xtf = dir.write("pi.xtf", content);
        const int lines = int(content.count('\n'));
        // Every limit from 1 to the number of lines.
        for (int limit = 1; limit <= lines; ++limit) {
            SCOPED_TRACE(limit);
            datasourceInterlis2_partLineLimit = limit;
            g_userMessages.clear();
            TGeoSet set;
            geoData_initGeoSet(set);
            EXPECT_EQ(datasourceInterlis2_loadLayer(set, -1, xtf), ilsOk);
            EXPECT_EQ(g_userMessages, std::vector<QString>{});
            // Two layers, T.A and T.B, holding their labels in order, and no message.
            ASSERT_EQ(set.aLayers.size(), 2u);
            for (int l = 0; l < 2; ++l) {
                QStringList labels;
                for (int e = 0; e < set.aLayers[size_t(l)].elementCount; ++e)
                    labels << geoData_getValueByName(set, l, e, "N");
                EXPECT_EQ(set.aLayers[size_t(l)].tableName, l == 0 ? "T.A" : "T.B");
                EXPECT_EQ(labels, l == 0 ? c.a : c.b);
            }
            geoData_clearGeoSet(set);
        }
    }
}

// Transfers made at random: objects of two classes with a TID and of one without, some not
// well-formed (an "&" as written, a mismatched end tag, an end tag too many: doubled or written as
// "></</X>", an end tag too few: of a value or of the object), with comments, CDATA sections and
// processing instructions inside and between them, over one line or several, holding objects and
// tags, and ending on the line of the next tag. Loaded at every part limit, each loses exactly its
// broken objects and invents none; each broken object is named once, no other. An object whose end
// tag is doubled is read whole, and the load says that the transfer is not well-formed. The seeds in
// parts.
TEST_P(Interlis2InParts, ALoadLosesExactlyTheBrokenObjectsWhateverCommentsCdataAndInstructionsHold)
{
    // How an object is broken (0: it is not): an "&" as written, a value's end tag under another name,
    // doubled or left out, a reference written as "<SRef REF="s"></</SRef>", the object's end tag left
    // out or doubled.
    enum Fault {
        Ampersand = 1,
        ValueEndMisnamed,
        ValueEndDoubled,
        ValueEndLeftOut,
        RefEndAsInvalid,
        ObjectEndLeftOut,
        ObjectEndDoubled
    };
    // The fault values run from 1 to 7, so 1 + pick(kFaults) can pick each of them.
    constexpr int kFaults = ObjectEndDoubled;
    // A and B have a TID; AB has none.
    const QByteArray classes[] = {"A", "B", "AB"};
    // Seeds 1 to 30, shared among the instances by parameter.
    for (unsigned seed = 1 + unsigned(GetParam()); seed <= 30; seed += kTableParts) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto chance = [&](int percent) { return int(random() % 100) < percent; };
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        // One counter labels every object, real or commented out, so no two labels match.
        int counter = 0;
        // Lines of one object of class cls labelled label; broken: one of Fault.
        const auto object = [&](const QByteArray& cls, const QByteArray& label, int broken, bool extras) {
            const QByteArray tag = "M.T." + cls;
            // The label doubles as the TID, so a trace message naming a TID names a label.
            QList<QByteArray> o{cls == "AB" ? "<" + tag + ">" : "<" + tag + " TID=\"" + label + "\">"};
            if (cls == "AB")
                o << "<ARole REF=\"a\"/>";
            o << "<N>" + label
                     + (broken == ValueEndMisnamed ? "</W>" : broken == ValueEndLeftOut ? "" : "</N>")
                     + (broken == ValueEndDoubled ? "</N>" : "");
            if (broken == RefEndAsInvalid)
                o << "<SRef REF=\"s\"></</SRef>";
            // Elements of the object after a broken one.
            if (broken >= ValueEndDoubled && broken <= ObjectEndLeftOut)
                o << "<K>" + label + "</K>";
            // The extras put tags where the split must not see them: in comments, CDATA sections
            // and processing instructions, on one line or over several.
            if (extras && chance(30))
                o << "<!-- <M.T.B TID=\"z\"> </M.T> -->";
            if (extras && chance(20))
                o << "<!--"
                  << "<M.T.A TID=\"z" + label + "\">"
                  << "</" + tag + ">"
                  << "-->";
            if (broken == Ampersand)
                o << "<R>Rohr & Schacht</R>";
            else if (extras && chance(20))
                o << "<R>Rohr &amp; Schacht</R>";
            if (extras && chance(25))
                o << "<R><![CDATA[Riss </M.T> <M.T.A TID=\"z\"> & ]]></R>";
            if (extras && chance(20))
                o << "<R><![CDATA[Riss"
                  << "</" + tag + ">"
                  << "<M.T.B TID=\"z\">]]></R>";
            if (extras && chance(15))
                o << "<?pruefung <M.T.A TID=\"z\"> ?>";
            // ObjectEndLeftOut writes no end tag, and ObjectEndDoubled adds a second one to the
            // same line.
            if (broken != ObjectEndLeftOut)
                o << "</" + tag + ">";
            if (broken == ObjectEndDoubled)
                o.last() += "</" + tag + ">";
            return o;
        };
        std::map<QString, QStringList> expected; // table -> labels
        QSet<QByteArray> broken;
        int faults = 0;
        QList<QByteArray> data;
        const int baskets = 1 + pick(3);
        for (int k = 0; k < baskets; ++k) {
            // Baskets use M.T or M.U by chance. The class tags keep M.T., so the layers stay T.A,
            // T.B and T.AB.
            const QByteArray basketTag = chance(70) ? "M.T" : "M.U";
            data << "<" + basketTag + " BID=\"b" + QByteArray::number(k) + "\">";
            // The last line of what stands between the objects, to be joined with the next tag.
            bool glue = false;
            // put appends to the previous line when glue is set and then clears it, so the next
            // tag can stand on the line that ends a comment or instruction.
            const auto put = [&](const QByteArray& line) {
                if (glue)
                    data.last() += line;
                else
                    data << line;
                glue = false;
            };
            QList<QByteArray> classOf;
            for (int i = 1 + pick(8); i > 0; --i)
                classOf << classes[pick(3)];
            const int objects = int(classOf.size());
            for (int i = 0; i < objects; ++i) {
                // Before each object, each with one chance in eight: a one-line comment holding
                // tags, a commented-out object, a one-line instruction, or an instruction over
                // three lines. Half the time nothing is added.
                switch (pick(8)) {
                case 0:
                    put("<!-- <M.T.B TID=\"z\"> </" + basketTag + "> -->");
                    break;
                case 1: {
                    // A commented-out object.
                    put("<!-- alt:");
                    // The commented-out object's lines are added directly, not through put, so
                    // only the comment's opening line may join a glued line.
                    for (const QByteArray& l : object(classes[pick(3)], "c" + QByteArray::number(++counter), 0, false))
                        data << l;
                    data << "-->";
                    glue = chance(50);
                    break;
                }
                case 2:
                    put("<?pruefung <M.T.A TID=\"z\"> ?>");
                    break;
                case 3:
                    put("<?pruefung Stand");
                    data << "<M.T.B TID=\"z\"> </" + basketTag + ">"
                         << "?>";
                    glue = chance(70);
                    break;
                default:
                    break;
                }
                const QByteArray cls = classOf[i];
                const QByteArray label = "o" + QByteArray::number(++counter);
                // About a quarter of the objects get one fault.
                int kind = chance(25) ? 1 + pick(kFaults) : 0;
                // Without its end tag the object would take in an object without a TID after it as
                // an element of its own: nothing tells the two apart.
                if (kind == ObjectEndLeftOut && i + 1 < objects && classOf[i + 1] == "AB")
                    kind = ObjectEndDoubled;
                for (const QByteArray& l : object(cls, label, kind, true))
                    put(l);
                if (kind)
                    ++faults;
                // Broken labels exclude ObjectEndDoubled, whose object is expected among those
                // read.
                if (kind && kind != ObjectEndDoubled)
                    broken.insert(label);
                else
                    expected["T." + QString::fromLatin1(cls)] << QString::fromLatin1(label);
            }
            // Sometimes an instruction over three lines holds the basket's end tag, and the real
            // end tag is glued onto its "?>" line.
            if (chance(30)) {
                put("<?pruefung Ende");
                data << "</" + basketTag + ">"
                     << "?>";
                glue = true;
            }
            put("</" + basketTag + ">");
        }
        for (auto& [table, labels] : expected)
            labels.sort();
        const QByteArray content = transfer(data);
        const QString xtf = dir.write("random.xtf", content);
        // Every limit up to the longest part and one beyond, where no part goes on in a further file.
        const int longest = longestPart(xtf, dir.path());
        QList<int> limits;
        for (int limit = 1; limit <= longest; ++limit)
            limits << limit;
        // 500000 stands for no continuation files.
        limits << 500000;
        for (const int limit : limits) {
            SCOPED_TRACE(limit);
            datasourceInterlis2_partLineLimit = limit;
            g_userMessages.clear();
            TraceRecorder trace;
            TGeoSet set;
            geoData_initGeoSet(set);
            const TInterlis2LoadStatus status = datasourceInterlis2_loadLayer(set, -1, xtf);
            std::map<QString, QStringList> read;
            for (int l = 0; l < int(set.aLayers.size()); ++l) {
                EXPECT_EQ(read.count(set.aLayers[size_t(l)].tableName), 0u);
                QStringList& labels = read[set.aLayers[size_t(l)].tableName];
                for (int e = 0; e < set.aLayers[size_t(l)].elementCount; ++e)
                    labels << geoData_getValueByName(set, l, e, "N");
                labels.sort();
            }
            EXPECT_EQ(read, expected) << content.constData();
            EXPECT_EQ(status, faults == 0 ? ilsOk : expected.empty() ? ilsFailed : ilsPartial);
            // Any fault, even a doubled end tag, yields a user message, and there is none without
            // faults.
            EXPECT_EQ(g_userMessages.empty(), faults == 0);
            // Each broken object named once, by its TID (objects without one by their class).
            int named = 0;
            for (const TraceRecorder::Message& m : trace.messages) {
                const bool incomplete = m.text.startsWith("Incomplete object not read: ");
                const bool notWellFormed = m.text.startsWith("Object not read, it is not well-formed: ");
                if (!incomplete && !notWellFormed)
                    continue;
                ++named;
                // The TID is the sixth word of an incomplete-object message and the first quoted
                // text of a not-well-formed one. An empty one stands for an object without TID.
                const QString tid = incomplete ? m.text.section(u' ', 5, 5) : m.text.section(u'"', 1, 1);
                EXPECT_TRUE(tid.isEmpty() || broken.contains(tid.toLatin1())) << m.text.toStdString();
            }
            // Each broken object is named exactly once.
            EXPECT_EQ(named, broken.size());
            EXPECT_TRUE(tempFiles().filter(".xtf").isEmpty());
            geoData_clearGeoSet(set);
        }
    }
}

// Range(0, kTableParts) makes one instance per parameter, and each takes its share of the shapes
// and seeds.
INSTANTIATE_TEST_SUITE_P(Parts, Interlis2InParts, testing::Range(0, kTableParts));

} // namespace
