/*
 * Tests for the reader of XML network exports, which turns each distinct ElementType into its own
 * layer. Each element becomes one record: its fields become columns, and its points come from
 * coordinate lists or from X and Y values. The tests also cover the line-by-line TechData rewrite,
 * the content test that recognises such files, the reuse of lines the XML reader already holds,
 * failed reads, and loading through the geoLegend dispatcher with its post-pass. Damaged and
 * truncated input must load without fault. The fixture resets the legend, the geo set, the
 * reader's lines and the reader's memory of the last file both before and after each test, so no
 * test sees another's parse.
 */
#include "formats/datasourceneplanxml.h"

#include "formats/datasourceneplan.h"
#include "formats/geolegend.h"
#include "foundation/ansi.h"
#include "foundation/filefunc.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "formats/formatcolumns.h"
#include "tests/formats/layerroom.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"
#include "xml/xmlreader.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using testtext::u8;
using layerview::columnsOf;
using layerview::value;

namespace {

using Points = std::vector<std::pair<double, double>>;

// A minimal export with CRLF line ends: node K1 at (100,200), and line L1 connected to K1 with the
// coordinate pairs (105,200) and (120,200) and a TechData Length of 15. The truncation test cuts
// it at every length from 0 to its full size.
const QByteArray kN360 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                         "<ListXMLContainer>\r\n"
                         " <Elements>\r\n"
                         "  <Element><ElementType>Node</ElementType><Name>K1</Name><X>100</X><Y>200</Y></Element>\r\n"
                         "  <Element><ElementType>Line</ElementType><Name>L1</Name>\r\n"
                         "   <ConnectionList><Connection><NodeName>K1</NodeName></Connection></ConnectionList>\r\n"
                         "   <CoordinateList><double>105</double><double>200</double><double>120</double>"
                         "<double>200</double></CoordinateList>\r\n"
                         "   <TechData>\r\n"
                         "    <TechDataValue>\r\n"
                         "     <VariableName>Length</VariableName>\r\n"
                         "     <Value>15</Value>\r\n"
                         "    </TechDataValue>\r\n"
                         "   </TechData>\r\n"
                         "  </Element>\r\n"
                         " </Elements>\r\n"
                         "</ListXMLContainer>\r\n";

// A document of the given records (one line each) in the container.
QByteArray document(const std::vector<std::string>& records, const char* container = "ListXMLContainer")
{
    // Each record is wrapped in its own Element on its own line. The container name lets a test
    // use another root, as the dispatcher test does with ImportProjectContainer.
    QByteArray b = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<";
    b += container;
    b += ">\r\n<Elements>\r\n";
    for (const std::string& r : records)
        b += QByteArray::fromStdString("<Element>" + r + "</Element>\r\n");
    b += "</Elements>\r\n</";
    b += container;
    b += ">\r\n";
    return b;
}

// Copies the points of element elem of layer layer into plain pairs, so EXPECT_EQ can compare and
// print them.
Points points(const TGeoSet& geoSet, int layer, int elem)
{
    Points out;
    for (const TPnt& p : geoData_getElemPoints(geoSet, layer, elem))
        out.emplace_back(p.x, p.y);
    return out;
}

// The files in the per-run temporary folder.
QStringList tempFiles() { return QDir(fileFunc_getTempFolder()).entryList(QDir::Files); }

class NeplanXmlTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        geoData_initGeoSet(geoSet);
        xmlReader_freeLines();
        // Without this, a parse left in memory by an earlier test could be reused instead of
        // reading the new file; ParsedOnceWhileTheReaderHoldsTheFile shows that forgetting forces
        // a read.
        datasourceNeplanXml_forgetFile();
    }
    void TearDown() override
    {
        // Hooks capture locals of the test by reference, so they must not stay installed after it
        // ends.
        datasourceNeplanXml_setReadHook(nullptr);
        geoLegend_initialize();
        xmlReader_freeLines();
        datasourceNeplanXml_forgetFile();
    }

    void load(const QString& name, const QByteArray& bytes)
    {
        // Layer index -1 loads the whole file, making as many layers as it has types. dir.write
        // returns the path of the written file.
        datasourceNeplanXml_loadLayer(geoSet, -1, dir.write(name, bytes));
    }

    TestDir dir;
    TGeoSet geoSet;
};

TEST_F(NeplanXmlTest, FixtureGivesNodeAndLineLayers)
{
    // A snapshot of the temporary folder, compared after the load to show that no file was added.
    const QStringList before = tempFiles();
    load(QStringLiteral("n360.xml"), kN360);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);
    const TLayer& nodes = geoSet.aLayers[0];
    const TLayer& lines = geoSet.aLayers[1];
    EXPECT_EQ(u8(nodes.tableName), "Node");
    EXPECT_EQ(u8(nodes.layerName), "Node");
    EXPECT_EQ(u8(lines.tableName), "Line");
    EXPECT_EQ(nodes.graphicType, gtPoint);
    EXPECT_EQ(lines.graphicType, gtLine);
    for (const TLayer* l : {&nodes, &lines}) {
        EXPECT_TRUE(l->isReadOnlyData);
        EXPECT_TRUE(l->isReadOnlyUserSet);
        EXPECT_EQ(l->dataFilename, dir.file(QStringLiteral("n360.xml")));
    }
    // Columns follow the order in which fields first appear. CoordinateList adds no column, and a
    // field nested in a list is named after its parent, as in Connection.NodeName.
    EXPECT_EQ(columnsOf(nodes), (std::vector<std::string>{"ElementType", "Name", "X", "Y"}));
    EXPECT_EQ(columnsOf(lines),
              (std::vector<std::string>{"ElementType", "Name", "Connection.NodeName", "TechData.Length"}));
    ASSERT_EQ(nodes.elementCount, 1);
    ASSERT_EQ(lines.elementCount, 1);
    EXPECT_EQ(points(geoSet, 0, 0), (Points{{100, 200}}));
    // The coordinate list gives its numbers in pairs: 105,200 then 120,200.
    EXPECT_EQ(points(geoSet, 1, 0), (Points{{105, 200}, {120, 200}}));
    EXPECT_EQ(value(geoSet, 0, 0, "Name"), "K1");
    EXPECT_EQ(value(geoSet, 0, 0, "X"), "100");
    EXPECT_EQ(value(geoSet, 1, 0, "Connection.NodeName"), "K1");
    EXPECT_EQ(value(geoSet, 1, 0, "TechData.Length"), "15");
    // The rewritten text went to the reader without leaving a file behind.
    EXPECT_EQ(tempFiles(), before);
}

TEST_F(NeplanXmlTest, TechDataRewrite)
{
    // Each case is a list of lines given to datasourceNeplanXml_rewriteTechData and the exact list
    // it must return. Output always has as many lines as input: a complete block collapses onto
    // the VariableName line, and its other lines become empty. Blanks around tags are tolerated,
    // but the block must run opening tag, VariableName, Value, closing tag, in that order and
    // case.
    struct Case {
        const char* name;
        QStringList in;
        QStringList out;
    };
    const std::vector<Case> cases = {
        {"block",
         {"<TechData>", "  <TechDataValue>", "<VariableName>Length</VariableName>", " <Value>15</Value>",
          "</TechDataValue>  ", "</TechData>"},
         {"<TechData>", "", "<Length>15</Length>", "", "", "</TechData>"}},
        {"two blocks",
         {"<TechDataValue>", "<VariableName>A</VariableName>", "<Value>1</Value>", "</TechDataValue>",
          "<TechDataValue>", "<VariableName>B</VariableName>", "<Value></Value>", "</TechDataValue>"},
         {"", "<A>1</A>", "", "", "", "<B></B>", "", ""}},
        {"value before name is kept",
         {"<TechDataValue>", "<Value>1</Value>", "<VariableName>A</VariableName>", "</TechDataValue>"},
         {"<TechDataValue>", "<Value>1</Value>", "<VariableName>A</VariableName>", "</TechDataValue>"}},
        {"cut off block is kept",
         {"<TechDataValue>", "<VariableName>A</VariableName>", "<Value>1</Value>"},
         {"<TechDataValue>", "<VariableName>A</VariableName>", "<Value>1</Value>"}},
        {"tag names are case-sensitive",
         {"<techdatavalue>", "<VariableName>A</VariableName>", "<Value>1</Value>", "</techdatavalue>"},
         {"<techdatavalue>", "<VariableName>A</VariableName>", "<Value>1</Value>", "</techdatavalue>"}},
    };
    // The case name is streamed with each failure to tell the cases apart.
    for (const Case& c : cases)
        EXPECT_EQ(datasourceNeplanXml_rewriteTechData(c.in), c.out) << c.name;
}

TEST_F(NeplanXmlTest, RepeatedNamesAndCoordinates)
{
    load(QStringLiteral("r.xml"),
         document({"<ElementType>Line</ElementType><Name>A</Name><Name>B</Name><name>C</name>"
                   "<CoordinateList><double>1</double><double>2</double><double>3</double><double>4</double>"
                   "<double>5</double></CoordinateList>",
                   "<ElementType>Line</ElementType><Name>D</Name>"
                   "<BusbarCoordinateList><double>1</double><int>2</int><double>x</double><double>4</double>"
                   "<double>7</double><double>8</double></BusbarCoordinateList>",
                   "<ElementType>Line</ElementType><Name></Name><Pos><X>oops</X></Pos>"
                   "<CoordinatesLink1><double>9</double><double>9</double></CoordinatesLink1>"}));
    // All three records are of type Line, so one layer holds them.
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    // The second Name becomes Name2. The lower-case name clashes A-Z folded, takes the next
    // number, 3, and keeps its own spelling.
    EXPECT_EQ(columnsOf(geoSet.aLayers[0]), (std::vector<std::string>{"ElementType", "Name", "Name2", "name3",
                                                                         "Pos.X"}));
    EXPECT_EQ(value(geoSet, 0, 0, "Name"), "A");
    EXPECT_EQ(value(geoSet, 0, 0, "Name2"), "B");
    // The lookup by Name3 finds the column spelled name3.
    EXPECT_EQ(value(geoSet, 0, 0, "Name3"), "C");
    // Five numbers give two points; the fifth has no partner.
    EXPECT_EQ(points(geoSet, 0, 0), (Points{{1, 2}, {3, 4}}));
    // Pairs with a child that is no double or no number give no point.
    EXPECT_EQ(points(geoSet, 0, 1), (Points{{7, 8}}));
    // Record 2 has one Name only, so the Name2 column made by record 1 stays empty for it.
    EXPECT_EQ(value(geoSet, 0, 1, "Name2"), "");
    // An empty text adds nothing; a second-level field is named after its parent.
    EXPECT_EQ(value(geoSet, 0, 2, "Name"), "");
    EXPECT_EQ(value(geoSet, 0, 2, "Pos.X"), "oops");
    EXPECT_EQ(points(geoSet, 0, 2), (Points{{9, 9}}));
    // The first geometry made it a line layer; two of three elements of one point settle it as points.
    EXPECT_EQ(geoSet.aLayers[0].graphicType, gtPoint);
}

TEST_F(NeplanXmlTest, RepeatedNamesTakeTheFirstFreeNumber)
{
    // A repeated name gets the first number from 2 on that the element has not used yet, whether an
    // earlier repeat or a field of its own took the numbers below it (names compared A-Z folded).
    std::string record = "<ElementType>Node</ElementType><Name>A</Name><Name2>B</Name2><Name>C</Name><NAME>D</NAME>"
                         "<Name3>E</Name3><Pos><Name>F</Name><Name>G</Name></Pos>";
    // Nine hundred repeats take the numbering well past one digit. The last, Tag900, holds the
    // text 899.
    constexpr int kRepeats = 900;
    for (int i = 0; i < kRepeats; ++i)
        record += "<Tag>" + std::to_string(i) + "</Tag>";
    load(QStringLiteral("names.xml"), document({record, "<ElementType>Node</ElementType><Name>H</Name><Name>I</Name>"}));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& layer = geoSet.aLayers[0];
    // Trace for record 1: C finds Name2 taken by the field of its own and takes Name3. D finds
    // Name, Name2 and Name3 used and takes 4, keeping its spelling NAME. E's own name Name3 is
    // already used by C's repeat, so it becomes Name3 with suffix 2, that is Name32. Pos.Name is a
    // separate name, so G takes Pos.Name2.
    std::vector<std::string> expected = {"ElementType", "Name", "Name2", "Name3", "NAME4", "Name32", "Pos.Name",
                                         "Pos.Name2", "Tag"};
    for (int i = 2; i <= kRepeats; ++i)
        expected.push_back("Tag" + std::to_string(i));
    EXPECT_EQ(columnsOf(layer), expected);
    EXPECT_EQ(value(geoSet, 0, 0, "Name"), "A");
    EXPECT_EQ(value(geoSet, 0, 0, "Name2"), "B");
    EXPECT_EQ(value(geoSet, 0, 0, "Name3"), "C");
    EXPECT_EQ(value(geoSet, 0, 0, "Name4"), "D");
    EXPECT_EQ(value(geoSet, 0, 0, "Name32"), "E");
    EXPECT_EQ(value(geoSet, 0, 0, "Pos.Name2"), "G");
    EXPECT_EQ(value(geoSet, 0, 0, "Tag"), "0");
    EXPECT_EQ(value(geoSet, 0, 0, ("Tag" + std::to_string(kRepeats)).c_str()), std::to_string(kRepeats - 1));
    // The next record starts its numbering afresh.
    EXPECT_EQ(value(geoSet, 0, 1, "Name"), "H");
    EXPECT_EQ(value(geoSet, 0, 1, "Name2"), "I");
    // Record 2 reuses the columns record 1 made, and has no Tag of its own.
    EXPECT_EQ(value(geoSet, 0, 1, "Tag"), "");
}

TEST_F(NeplanXmlTest, EveryTypeLayerTakesRoomOnlyForWhatItHolds)
{
    // Records of many element types: a layer per type, each with room for its one element and point,
    // not a reserve of ten thousand points.
    constexpr int kTypes = 500;
    std::vector<std::string> records;
    for (int i = 0; i < kTypes; ++i)
        records.push_back("<ElementType>T" + std::to_string(i) + "</ElementType><X>" + std::to_string(i) + "</X><Y>2</Y>");
    load(QStringLiteral("types.xml"), document(records));
    // Each type T0 to T499 appears once, so 500 layers result.
    ASSERT_EQ(geoSet.aLayers.size(), size_t(kTypes));
    expectRoomForOnePointEach(geoSet, size_t(kTypes));
    // Samples every 97th layer (0, 97, ..., 485). Layers follow the order of first appearance, so
    // layer i holds table Ti with point (i,2).
    for (int i = 0; i < kTypes; i += 97) {
        EXPECT_EQ(u8(geoSet.aLayers[size_t(i)].tableName), std::string("T") + std::to_string(i));
        EXPECT_EQ(points(geoSet, i, 0), (Points{{double(i), 2}}));
    }
}

TEST_F(NeplanXmlTest, LayersTakeColumnsUpToTheLimit)
{
    // Every record with a field of its own: the layer takes columns up to the limit, the values of
    // further fields are not stored, and the user is told how many were left out.
    TraceRecorder trace;
    const int limit = formatColumns_perLayer;
    // Ten records more than the limit, each adding a new column T<i>.
    const int records = limit + 10;
    std::vector<std::string> list;
    for (int i = 0; i < records; ++i)
        list.push_back("<ElementType>Node</ElementType><T" + std::to_string(i) + ">v" + std::to_string(i) + "</T" +
                       std::to_string(i) + "><X>1</X><Y>2</Y>");
    load(QStringLiteral("columns.xml"), document(list));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& layer = geoSet.aLayers[0];
    ASSERT_EQ(layer.elementCount, records);
    ASSERT_EQ(int(layer.aColumns.size()), limit);
    // Record 0 fills four columns: ElementType, T0, X, Y. Each later record adds one T column
    // until the limit is reached. If the limit were 100, T96 would be the last stored column, and
    // T97 to T109, thirteen columns, would be left out.
    const int lastField = limit - 4;  // ElementType, X and Y, then the fields up to the limit
    EXPECT_EQ(value(geoSet, 0, 0, "T0"), "v0");
    EXPECT_EQ(value(geoSet, 0, lastField, ("T" + std::to_string(lastField)).c_str()), "v" + std::to_string(lastField));
    // The point of a record whose field was left out is read.
    EXPECT_EQ(points(geoSet, 0, records - 1), (Points{{1, 2}}));
    // Worked with the numbers above: the count left out is records - lastField - 1, and the first
    // one named is T(lastField + 1).
    const QString expected = QStringLiteral("mehr als %1 Spalten: die Werte von %2 weiteren Spalten wurden nicht gelesen "
                                            "(die erste: T%3)")
                                 .arg(limit)
                                 .arg(records - lastField - 1)
                                 .arg(lastField + 1);
    // The message is recorded both under the reader's trace module and under an empty module name.
    EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceNeplan_traceModule), expected));
    EXPECT_TRUE(trace.contains(QString(), expected));
}

// Each case lists the points expected for a single record and the layer's graphic type; -1 means
// no layer at all.
TEST_F(NeplanXmlTest, RecordPointFromXAndY)
{
    struct Case {
        const char* name;
        std::string record;
        Points points;
        int type;
    };
    // In order: a comma is read as a decimal point; Y that is no number gives no point and an
    // attribute layer; nested lower-case x and y are found; a coordinate list wins over X and Y; a
    // record without ElementType makes no layer.
    const std::vector<Case> cases = {
        {"x and y", "<ElementType>P</ElementType><X>1.5</X><Y>2,5</Y>", {{1.5, 2.5}}, gtPoint},
        {"y not a number", "<ElementType>P</ElementType><X>1</X><Y>north</Y>", {}, gtAttr},
        {"nested x and y", "<ElementType>P</ElementType><Pos><x>3</x><y>4</y></Pos>", {{3, 4}}, gtPoint},
        {"coordinate list first", "<ElementType>P</ElementType><X>1</X><Y>2</Y>"
                                  "<CoordinateList><double>5</double><double>6</double></CoordinateList>",
         {{5, 6}}, gtPoint},
        {"no type", "<Name>Q</Name><X>1</X><Y>2</Y>", {}, -1},
    };
    for (const Case& c : cases) {
        // A fresh geo set per case keeps the layers of earlier cases out of the count.
        TGeoSet g;
        geoData_initGeoSet(g);
        // The same file name is rewritten with new content each time, and each case still reads
        // its own record.
        datasourceNeplanXml_loadLayer(g, -1, dir.write(QStringLiteral("p.xml"), document({c.record})));
        if (c.type < 0) {
            EXPECT_TRUE(g.aLayers.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(g.aLayers.size(), 1u) << c.name;
        EXPECT_EQ(points(g, 0, 0), c.points) << c.name;
        EXPECT_EQ(g.aLayers[0].graphicType, c.type) << c.name;
    }
}

TEST_F(NeplanXmlTest, ContentTest)
{
    std::string twentyLines;
    for (int i = 0; i < 19; ++i)
        twentyLines += "<!-- line -->\r\n";
    // The container comes after an attribute 200000 characters long on the first line, and is
    // still found.
    std::string longLine = "<a b=\"" + std::string(200000, 'x') + "\"><ListXMLContainer>\n";
    struct Case {
        const char* file;
        std::string text;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"a.xml", "<?xml version=\"1.0\"?>\n<ListXMLContainer>\n", true},
        {"b.XML", "<?xml version=\"1.0\"?>\r<importprojectcontainer a=\"1\">\r", true},
        {"c.neplst360", "<IMPORTPROJECTCONTAINER>", true},
        {"d.NEPLST360", twentyLines + "<ListXMLContainer>", true},
        {"e.xml", twentyLines + "\r\n<ListXMLContainer>", false},
        {"f.xml", twentyLines + "\r\n\r\n\r\n\r\n\r\n<ListXMLContainer>", false},
        {"g.xml", longLine, true},
        {"h.xml", "<ListXMLContainers>", true},
        {"i.txt", "<ListXMLContainer>", false},
        {"j.xml", "<?xml version=\"1.0\"?>\n<TRANSFER>\n", false},
        {"k.xml", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(datasourceNeplanXml_isNeplanXmlFile(
                      dir.write(QString::fromLatin1(c.file), QByteArray::fromStdString(c.text))),
                  c.expected)
            << c.file;
    // A missing path and a folder named like an export are both refused.
    EXPECT_FALSE(datasourceNeplanXml_isNeplanXmlFile(dir.file(QStringLiteral("missing.xml"))));
    QDir(dir.path()).mkdir(QStringLiteral("folder.xml"));
    EXPECT_FALSE(datasourceNeplanXml_isNeplanXmlFile(dir.file(QStringLiteral("folder.xml"))));
}

TEST_F(NeplanXmlTest, ReloadKeepsTheRecordsOfItsTypeExactly)
{
    const QString file = dir.write(QStringLiteral("t.neplst360"),
                                   document({"<ElementType>Node</ElementType><Name>A</Name><X>1</X><Y>2</Y>",
                                             "<ElementType>node</ElementType><Name>B</Name><X>3</X><Y>4</Y>",
                                             "<ElementType>Node</ElementType><Name>C</Name><X>5</X><Y>6</Y>"}));
    datasourceNeplanXml_loadLayer(geoSet, -1, file);
    // The whole-file load takes the type A-Z folded: all three records in one layer.
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 3);

    // The layer is emptied and marked invalid, as before a reload.
    TLayer& layer = geoSet.aLayers[0];
    layer.aElements.clear();
    layer.aPoints.clear();
    layer.elementCount = 0;
    layer.pointCount = 0;
    layer.aColumns.clear();
    layer.isInvalidData = true;
    // An empty path with layer index 0 reloads that layer from its own data file. Only records
    // whose type matches the layer's table name Node exactly are taken, so record B, typed node,
    // drops out.
    datasourceNeplanXml_loadLayer(geoSet, 0, QString());
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 2);
    EXPECT_EQ(value(geoSet, 0, 0, "Name"), "A");
    EXPECT_EQ(value(geoSet, 0, 1, "Name"), "C");
    EXPECT_EQ(points(geoSet, 0, 1), (Points{{5, 6}}));
    // A successful reload clears the invalid mark.
    EXPECT_FALSE(geoSet.aLayers[0].isInvalidData);
}

TEST_F(NeplanXmlTest, ParsedOnceWhileTheReaderHoldsTheFile)
{
    int reads = 0;
    // The hook runs once for each real read of a file, so reads counts parses.
    datasourceNeplanXml_setReadHook([&reads](const QString&) { ++reads; });
    const QString file = dir.write(QStringLiteral("n360.xml"), kN360);
    const QString other = dir.write(QStringLiteral("other.xml"), document({"<ElementType>Node</ElementType>"}));
    datasourceNeplanXml_loadLayer(geoSet, -1, file);
    ASSERT_EQ(reads, 1);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);

    // Clears the layer's elements and points before reloading, so the returned count holds only
    // what the reload added.
    auto reload = [this](int li) {
        geoSet.aLayers[size_t(li)].aElements.clear();
        geoSet.aLayers[size_t(li)].aPoints.clear();
        geoSet.aLayers[size_t(li)].elementCount = 0;
        geoSet.aLayers[size_t(li)].pointCount = 0;
        datasourceNeplanXml_loadLayer(geoSet, li, QString());
        return geoSet.aLayers[size_t(li)].elementCount;
    };
    struct Step {
        const char* name;
        std::function<void()> before;
        int reads;  // after the reload
    };
    // The steps run in order and reads is cumulative. Reloading with the same lines still in the
    // reader reads nothing. Freeing the lines, loading another file's lines, rewriting the file
    // with one more line end, or forgetting the file each cause exactly one read.
    const std::vector<Step> steps = {
        {"same file again", [] {}, 1},
        {"lines freed", [] { xmlReader_freeLines(); }, 2},
        {"another file's lines in the reader", [&other] { xmlReader_loadLines(other); }, 3},
        {"file rewritten", [this] { dir.write(QStringLiteral("n360.xml"), kN360 + "\r\n"); }, 4},
        {"cache dropped", [] { datasourceNeplanXml_forgetFile(); }, 5},
    };
    for (const Step& s : steps) {
        s.before();
        EXPECT_EQ(reload(1), 1) << s.name;
        EXPECT_EQ(points(geoSet, 1, 0), (Points{{105, 200}, {120, 200}})) << s.name;
        EXPECT_EQ(reads, s.reads) << s.name;
    }
}

TEST_F(NeplanXmlTest, UnreadableFileLoadsNothing)
{
    ScriptedDialogService dialogs;
    // For this scope, dialog requests go to dialogs, where hasRequest can check them.
    ScopedDialogService scoped(&dialogs);
    load(QStringLiteral("n360.xml"), kN360);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);
    // The reader still holds the lines of n360.xml: a failed read of another file must not load them.
    datasourceNeplanXml_setReadHook([](const QString&) { throw std::runtime_error("disk gone"); });
    load(QStringLiteral("b.xml"), kN360);
    // The failed load adds no layer, and the message carries the exception text after a fixed
    // prefix.
    EXPECT_EQ(geoSet.aLayers.size(), 2u);
    EXPECT_TRUE(dialogs.hasRequest(ScriptedDialogService::Kind::Message, QStringLiteral("Can not read xml: disk gone")));
    // The failure also leaves the reader empty, so the lines of n360.xml cannot be reused later.
    EXPECT_EQ(xmlReader_getLineCount(), 0);
}

TEST_F(NeplanXmlTest, LoadsThroughTheDispatcherWithThePostPass)
{
    // Nodes K1 at (100,200) and K2 at (130,200), with L1 connected to both.
    const QByteArray twoNodes = document(
        {"<ElementType>Node</ElementType><Name>K1</Name><X>100</X><Y>200</Y>",
         "<ElementType>Node</ElementType><Name>K2</Name><X>130</X><Y>200</Y>",
         "<ElementType>Line</ElementType><Name>L1</Name><ConnectionList><Connection><NodeName>K1</NodeName>"
         "</Connection><Connection><NodeName>K2</NodeName></Connection></ConnectionList>"
         "<CoordinateList><double>105</double><double>200</double><double>120</double><double>200</double>"
         "</CoordinateList>"},
        "ImportProjectContainer");
    struct Case {
        const char* file;
        QByteArray bytes;
        Points line;
    };
    // After the post-pass, each line gains the coordinates of its connected nodes at its ends. L1
    // in kN360 gains K1 only, giving three points. In twoNodes it gains K1 at the start and K2 at
    // the end, giving four.
    const Case cases[] = {
        {"n360.xml", kN360, {{100, 200}, {105, 200}, {120, 200}}},
        {"n360.NEPLST360", kN360, {{100, 200}, {105, 200}, {120, 200}}},
        {"two.neplst360", twoNodes, {{100, 200}, {105, 200}, {120, 200}, {130, 200}}},
    };
    for (const Case& c : cases) {
        TGeoSet g;
        geoData_initGeoSet(g);
        geoLegend_loadDataFile(g, dir.write(QString::fromLatin1(c.file), c.bytes));
        const int line = geoData_getLayerIndex(g, QStringLiteral("Line"), false);
        ASSERT_GE(line, 0) << c.file;
        EXPECT_EQ(points(g, line, 0), c.line) << c.file;
        EXPECT_EQ(g.aLayers[size_t(line)].graphicType, gtLine) << c.file;
        // Loading through the dispatcher also records the data file's date.
        EXPECT_GT(g.aLayers[size_t(line)].dataFileDate, 0) << c.file;
        EXPECT_FALSE(geoLegend_neplanPending);
        // The post-pass freed the reader's lines.
        EXPECT_EQ(xmlReader_getLineCount(), 0) << c.file;

        // Reload through the dispatcher: found by the content test, post-pass pending.
        geoLegend_loadLayerData(g, line, false);
        EXPECT_TRUE(geoLegend_neplanPending) << c.file;
        EXPECT_FALSE(g.aLayers[size_t(line)].isInvalidData) << c.file;
        EXPECT_EQ(points(g, line, 0), (Points{{105, 200}, {120, 200}})) << c.file;
        geoLegend_runPostLoadPasses(g);
        EXPECT_EQ(points(g, line, 0), c.line) << c.file;
    }

    // An ".xml" file without the container is no NEPLAN file: nothing loads, nothing is reported.
    TGeoSet g;
    geoData_initGeoSet(g);
    geoLegend_loadDataFile(g, dir.write(QStringLiteral("plain.xml"), "<?xml version=\"1.0\"?>\r\n<a/>\r\n"));
    EXPECT_TRUE(g.aLayers.empty());
}

TEST_F(NeplanXmlTest, DamagedFilesLoadWithoutFault)
{
    // Cases: an Element nested in a record, an unclosed list, stray closing tags, empty fields, a
    // file cut off mid-tag, bytes that are no valid text, and a file cut off inside a tag's text.
    const std::vector<QByteArray> damaged = {
        document({"<ElementType>A</ElementType><Element><ElementType>B</ElementType></Element>"}),
        document({"<ElementType>A</ElementType><CoordinateList><double>1</double>"}),
        document({"<ElementType>A</ElementType></Oops></Oops></Oops>"}),
        document({"<ElementType>A</ElementType><CoordinateList/><X/><Y>2</Y>"}),
        QByteArray("<?xml version=\"1.0\"?>\r\n<ListXMLContainer><a><b><ElementType>x"),
        QByteArray("<?xml version=\"1.0\"?>\r\n<ListXMLContainer>\0\xff\xfe<<<>>>&&&;\r\n", 48),
        QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ListXMLContainer><E><R><ElementType>\xc3</"),
    };
    for (size_t i = 0; i < damaged.size(); ++i) {
        TGeoSet g;
        geoData_initGeoSet(g);
        datasourceNeplanXml_loadLayer(g, -1, dir.write(QStringLiteral("d.xml"), damaged[i]));
        // At most two layers, and every element with points must index inside its layer's point
        // list.
        ASSERT_LE(g.aLayers.size(), 2u) << i;
        for (const TLayer& layer : g.aLayers)
            for (int e = 0; e < layer.elementCount; ++e) {
                const TElement& el = layer.aElements[size_t(e)];
                if (el.startPointIndex >= 0) {
                    ASSERT_LT(size_t(el.endPointIndex), layer.aPoints.size()) << i;
                }
            }
        // Connecting lines to nodes must also run without fault on whatever was loaded.
        datasourceNeplan_connectLinesToNodes(g);
    }
}

TEST_F(NeplanXmlTest, TruncatedFilesLoadWithoutFault)
{
    // Every prefix of kN360, from empty to whole, loads in turn.
    for (int cut = 0; cut <= kN360.size(); ++cut) {
        TGeoSet g;
        geoData_initGeoSet(g);
        datasourceNeplanXml_loadLayer(g, -1, dir.write(QStringLiteral("cut.xml"), kN360.left(cut)));
        ASSERT_LE(g.aLayers.size(), 2u) << cut;
        for (const TLayer& layer : g.aLayers)
            for (int e = 0; e < layer.elementCount; ++e) {
                const TElement& el = layer.aElements[size_t(e)];
                // Elements with no points have a negative start index and are skipped.
                if (el.startPointIndex < 0) continue;
                ASSERT_LE(el.startPointIndex, el.endPointIndex) << cut;
                ASSERT_LT(size_t(el.endPointIndex), layer.aPoints.size()) << cut;
            }
        datasourceNeplan_connectLinesToNodes(g);
    }
}

} // namespace
