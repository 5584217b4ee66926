/*
 * Tests the pass that connects NEPLAN lines to their nodes. After tab-separated files are loaded,
 * datasourceNeplan_connectLinesToNodes extends each line element with the position of the node
 * named in node1 or node2 when its end is not already there, using the nearest point of that
 * node's element. Node names are looked up only within the same file and skip deleted elements. A
 * name found on several elements or on none is reported as a warning. Dispatcher loads run the
 * pass for .cde and .neplst360 files but not for .npl ones. Points the pass adds must stay inside
 * the layer's point count, and the pass clears the invalid flag of NEPLAN layers and frees the XML
 * reader's lines.
 */
#include "formats/datasourceneplan.h"

#include "formats/geolegend.h"
#include "geodata/geodata.h"
#include "tests/support/testsupport.h"
#include "xml/xmlreader.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using testtext::u8;

namespace {

using Points = std::vector<std::pair<double, double>>;

QByteArray tabs(const std::string& text)
{
    QByteArray b(text.c_str());
    b.replace('|', '\t');
    return b;
}

// A node line: name, position.
std::string node(const char* name, const char* x, const char* y)
{
    // Puts the name in field 1, x and y in fields 16 and 17, and rotation 90 in field 18.
    return std::string("NODE|") + name + "|||||||||||||||" + x + "|" + y + "|90\r\n";
}

// A line: name, node1, node2, points as "x|y||x|y...".
std::string line(const char* name, const char* node1, const char* node2, const char* pts)
{
    // Puts the name in field 1, node1 in field 4, node2 in field 6 and the points from field 23
    // on; an empty pts gives a line with no points.
    return std::string("LINE|") + name + "|||" + node1 + "||" + node2 + "|" + std::string(16, '|') + pts + "\r\n";
}

const std::string kHeader = "ROOT_NET|Net1\r\nNET_LAYER|N1\r\nGRAPH_LAYER|G1\r\n";

Points points(const TGeoSet& geoSet, int layer, int elem)
{
    Points out;
    for (const TPnt& p : geoData_getElemPoints(geoSet, layer, elem))
        out.emplace_back(p.x, p.y);
    return out;
}

// Points compared to a billionth (the nearest point on a segment is computed).
void expectPoints(const Points& actual, const Points& expected, const char* label)
{
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << label << " point " << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << label << " point " << i;
    }
}

int countMessages(const TraceRecorder& trace, const QString& text)
{
    int n = 0;
    for (const auto& m : trace.messages)
        if (m.module == u"datasourceNeplan" && m.text == text) {
            EXPECT_EQ(m.level, 0);
            ++n;
        }
    return n;
}

class NeplanPassTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        geoData_initGeoSet(geoSet);
    }
    void TearDown() override
    {
        geoLegend_initialize();
        // Frees any XML lines a test left loaded, so the next test starts with none.
        xmlReader_freeLines();
    }

    void load(const QString& name, const std::string& text)
    {
        // Loads as new layers without running the pass, so tests call
        // datasourceNeplan_connectLinesToNodes themselves.
        datasourceNeplan_loadLayer(geoSet, -1, dir.write(name, tabs(text)));
    }

    TestDir dir;
    TGeoSet geoSet;
};

TEST_F(NeplanPassTest, FixtureBeforeAndAfter)
{
    const std::string net = kHeader + node("K1", "100", "200") + node("K2", "130", "200") +
                            line("L1", "K1", "K2", "105|200||120|200");
    load(QStringLiteral("net.cde"), net);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);
    // Right after loading, the line's ends are still 5 and 10 away from K1 and K2.
    EXPECT_EQ(points(geoSet, 1, 0), (Points{{105, 200}, {120, 200}}));

    TraceRecorder trace;
    datasourceNeplan_connectLinesToNodes(geoSet);
    // K1 at (100,200) is put before the first point and K2 at (130,200) after the last, while the
    // node element itself is unchanged.
    EXPECT_EQ(points(geoSet, 1, 0), (Points{{100, 200}, {105, 200}, {120, 200}, {130, 200}}));
    EXPECT_EQ(points(geoSet, 0, 0), (Points{{100, 200}}));
    EXPECT_EQ(geoSet.aLayers[0].graphicType, gtPoint);
    EXPECT_EQ(geoSet.aLayers[1].graphicType, gtLine);
    // The added points mark neither the layer as unsaved nor the element as modified.
    EXPECT_FALSE(geoSet.aLayers[1].isDataUnsaved);
    EXPECT_FALSE(geoSet.aLayers[1].aElements[0].isModified);
    for (const auto& m : trace.messages)
        EXPECT_FALSE(m.text.startsWith(u"Warning")) << u8(m.text);

    // A second pass finds both ends at their nodes and adds nothing.
    datasourceNeplan_connectLinesToNodes(geoSet);
    EXPECT_EQ(points(geoSet, 1, 0).size(), 4u);
}

TEST_F(NeplanPassTest, ThroughTheDispatcher)
{
    const std::string net = kHeader + node("K1", "100", "200") + node("K2", "130", "200") +
                            line("L1", "K1", "K2", "105|200||120|200");
    struct Case {
        const char* file;
        Points expected;
    };
    const Case cases[] = {
        {"net.cde", {{100, 200}, {105, 200}, {120, 200}, {130, 200}}},
        {"NET2.CDE", {{100, 200}, {105, 200}, {120, 200}, {130, 200}}},
        // ".npl" files are not connected.
        {"net.npl", {{105, 200}, {120, 200}}},
    };
    for (const Case& c : cases) {
        TGeoSet g;
        geoData_initGeoSet(g);
        geoLegend_loadDataFile(g, dir.write(QString::fromLatin1(c.file), tabs(net)));
        ASSERT_EQ(g.aLayers.size(), 2u) << c.file;
        EXPECT_EQ(points(g, 1, 0), c.expected) << c.file;
        // After a whole-file load through the dispatcher, no pass is left pending.
        EXPECT_FALSE(geoLegend_neplanPending);
    }
}

TEST_F(NeplanPassTest, ExtensionCases)
{
    struct Case {
        const char* name;
        std::string lines;
        Points expected;  // of the last element of the LINE layer
    };
    const std::string nodes = node("K1", "100", "200") + node("K2", "130", "200");
    // Each case loads K1 at (100,200) and K2 at (130,200) plus its own lines, runs one pass and
    // checks the last LINE element. A point 0.0005 from the node already counts as at the node.
    // When M from (0,0) to (0,100) serves as the node, the end (10,50) is joined to M's nearest
    // point (0,50).
    const std::vector<Case> cases = {
        {"near the first point", line("L", "K1", "", "105|200||120|200"), {{100, 200}, {105, 200}, {120, 200}}},
        {"near the last point", line("L", "", "K1", "120|200||105|200"), {{120, 200}, {105, 200}, {100, 200}}},
        {"no points", line("L", "K1", "K2", ""), {{100, 200}, {130, 200}}},
        {"already at the node", line("L", "K1", "K2", "100.0005|200||130|200"), {{100.0005, 200}, {130, 200}}},
        {"first node only given in node2", line("L", "", "K2", "105|200||120|200"),
         {{105, 200}, {120, 200}, {130, 200}}},
        // The nearest point of the node's element: a line named as node.
        {"node on a line", line("M", "", "", "0|0||0|100") + line("L", "M", "", "10|50||20|50"),
         {{0, 50}, {10, 50}, {20, 50}}},
    };
    for (const Case& c : cases) {
        TGeoSet g;
        geoData_initGeoSet(g);
        datasourceNeplan_loadLayer(g, -1, dir.write(QStringLiteral("c.cde"), tabs(kHeader + nodes + c.lines)));
        ASSERT_EQ(g.aLayers.size(), 2u) << c.name;
        datasourceNeplan_connectLinesToNodes(g);
        // elementCount - 1 picks the case's own line, which in the last case follows M.
        expectPoints(points(g, 1, g.aLayers[1].elementCount - 1), c.expected, c.name);
    }
}

TEST_F(NeplanPassTest, NotUniqueAndMissingNames)
{
    // K1 is carried by two node elements; L1 (two points) by one element only.
    const std::string net = kHeader + node("K1", "100", "200") + node("K1", "300", "200") +
                            line("L1", "K1", "KX", "105|200||120|200") + line("L2", "", "L1", "105|300||120|300") +
                            line("", "", "", "1|1||2|2") + line("", "", "", "3|3||4|4");
    load(QStringLiteral("w.cde"), net);
    TraceRecorder trace;
    datasourceNeplan_connectLinesToNodes(geoSet);
    // The two node elements named K1 give the warning, while L1, carried by a single line element,
    // is a valid node name and gives none.
    EXPECT_EQ(countMessages(trace, QStringLiteral("Warning: Node name \"K1\" is not unique.")), 1);
    EXPECT_EQ(countMessages(trace, QStringLiteral("Warning: Node name \"L1\" is not unique.")), 0);
    // Unnamed elements give nodes that no name finds: they are not reported.
    EXPECT_EQ(countMessages(trace, QStringLiteral("Warning: Node name \"\" is not unique.")), 0);
    // L1 names KX as node2, but no element of the file carries that name.
    EXPECT_EQ(countMessages(trace, QStringLiteral("Warning: Node name \"KX\" does not exists.")), 1);
    // The first K1 is used; the missing name leaves that end alone.
    EXPECT_EQ(points(geoSet, 1, 0), (Points{{100, 200}, {105, 200}, {120, 200}}));
}

TEST_F(NeplanPassTest, OtherLayersAndDeletedElementsStayOut)
{
    // a.cde gives layers 0 and 1; b.cde below gives layers 2 and 3.
    load(QStringLiteral("a.cde"), kHeader + node("K1", "100", "200") + line("L1", "K1", "", "105|200||120|200"));
    // A deleted node of the same name in the same file is no node.
    load(QStringLiteral("b.cde"),
         kHeader + node("K1", "100", "200") + node("K9", "50", "200") + line("L1", "K9", "", "105|200||120|200"));
    // Deletes K9, element 1 of b.cde's NODE layer.
    geoSet.aLayers[2].aElements[1].isDeleted = true;
    // A layer of another format keeps its type and its invalid flag, even with a node column.
    const int other = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(other)].tableName = QStringLiteral("x");
    geoSet.aLayers[size_t(other)].dataFilename = dir.file(QStringLiteral("x.vxm"));
    geoSet.aLayers[size_t(other)].graphicType = gtShape;
    geoSet.aLayers[size_t(other)].isInvalidData = true;
    geoData_addColumn(geoSet.aLayers[size_t(other)], QStringLiteral("node1"), QString());

    TraceRecorder trace;
    datasourceNeplan_connectLinesToNodes(geoSet);
    // Node names are looked up per file: a.cde's K1 is not b.cde's K1.
    EXPECT_EQ(countMessages(trace, QStringLiteral("Warning: Node name \"K1\" is not unique.")), 0);
    EXPECT_EQ(countMessages(trace, QStringLiteral("Warning: Node name \"K9\" does not exists.")), 1);
    EXPECT_EQ(points(geoSet, 1, 0), (Points{{100, 200}, {105, 200}, {120, 200}}));
    // b.cde's line stays as read, because its node K9 was deleted.
    EXPECT_EQ(points(geoSet, 3, 0), (Points{{105, 200}, {120, 200}}));
    EXPECT_EQ(geoSet.aLayers[size_t(other)].graphicType, gtShape);
    EXPECT_TRUE(geoSet.aLayers[size_t(other)].isInvalidData);
}

// Every stored point of every layer lies before the layer's point count (the append position), and
// the layer check holds.
void expectNoPointBehindTheCount(const TGeoSet& g, const char* label)
{
    for (int l = 0; l < int(g.aLayers.size()); ++l) {
        const TLayer& layer = g.aLayers[size_t(l)];
        TStringList report;
        // Each layer must pass geoData_checkLayer with exactly one report entry.
        geoData_checkLayer(g, l, report);
        EXPECT_EQ(report.count(), 1) << label << ": " << u8(report.text());
        // std::max keeps a negative point count from becoming a huge size_t start; every slot at
        // or past the count must belong to no element.
        for (size_t p = size_t(std::max(layer.pointCount, 0)); p < layer.aPoints.size(); ++p)
            EXPECT_LT(layer.aPoints[p].elemIndex, 0)
                << label << ": layer " << l << " point " << p << " behind the count " << layer.pointCount;
    }
}

TEST_F(NeplanPassTest, ExtendedElementsStayBeforeThePointCount)
{
    // A whole-file load ends with the pass, which lengthens elements: their new points go to the
    // append position, so that nothing appended later lands on them.
    const std::string tab = kHeader + node("K1", "100", "200") + node("K2", "130", "200") +
                            line("L1", "K1", "K2", "105|200||120|200") + line("L2", "K2", "", "") +
                            line("L3", "K1", "", "90|190||95|195");
    // The same net written as XML, where each line names only K1 as a connection, so L1 gains K1
    // at its start but not K2 at its end.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ListXMLContainer>\r\n<Elements>\r\n"
                           "<Element><ElementType>Node</ElementType><Name>K1</Name><X>100</X><Y>200</Y></Element>\r\n"
                           "<Element><ElementType>Line</ElementType><Name>L1</Name><ConnectionList><Connection>"
                           "<NodeName>K1</NodeName></Connection></ConnectionList><CoordinateList><double>105</double>"
                           "<double>200</double><double>120</double><double>200</double></CoordinateList></Element>\r\n"
                           "<Element><ElementType>Line</ElementType><Name>L2</Name><ConnectionList><Connection>"
                           "<NodeName>K1</NodeName></Connection></ConnectionList></Element>\r\n"
                           "<Element><ElementType>Line</ElementType><Name>L3</Name><ConnectionList><Connection>"
                           "<NodeName>K1</NodeName></Connection></ConnectionList><CoordinateList><double>90</double>"
                           "<double>190</double><double>95</double><double>195</double></CoordinateList></Element>\r\n"
                           "</Elements>\r\n</ListXMLContainer>\r\n";
    struct Case {
        const char* file;
        QByteArray text;
        Points first;  // of the first line
    };
    const Case cases[] = {
        {"net.cde", tabs(tab), {{100, 200}, {105, 200}, {120, 200}, {130, 200}}},
        {"net.neplst360", xml, {{100, 200}, {105, 200}, {120, 200}}},
    };
    for (const Case& c : cases) {
        TGeoSet g;
        geoData_initGeoSet(g);
        geoLegend_loadDataFile(g, dir.write(QString::fromLatin1(c.file), c.text));
        ASSERT_EQ(g.aLayers.size(), 2u) << c.file;
        ASSERT_EQ(g.aLayers[1].elementCount, 3) << c.file;
        EXPECT_EQ(points(g, 1, 0), c.first) << c.file;
        // L2 has no points of its own, so the pass gives it just its single node point.
        EXPECT_EQ(points(g, 1, 1).size(), 1u) << c.file;
        // L3 gains K1 before its two points.
        EXPECT_EQ(points(g, 1, 2).size(), 3u) << c.file;
        expectNoPointBehindTheCount(g, c.file);

        // What is appended later keeps the points of the pass.
        const Points before = points(g, 1, 0);
        // A new element with two points is appended to layer 1; its points must land at the count
        // and not over the points the pass added.
        const int e = geoData_addElement(g, 1, false, 1);
        TPntArray more(2);
        more[1].x = 1;
        geoData_setElemPoints(g, 1, e, more, true);
        EXPECT_EQ(points(g, 1, 0), before) << c.file;
        expectNoPointBehindTheCount(g, c.file);
    }
}

TEST_F(NeplanPassTest, ClearsInvalidFlagAndFreesTheXmlLines)
{
    load(QStringLiteral("net.cde"), kHeader + node("K1", "100", "200"));
    // Set here so the pass can be seen to clear it.
    geoSet.aLayers[0].isInvalidData = true;
    // Loads XML lines into the reader so the pass can be seen to free them.
    xmlReader_loadLines(dir.write(QStringLiteral("any.xml"), "<?xml version=\"1.0\"?>\r\n<a>\r\n<b>1</b>\r\n</a>\r\n"));
    ASSERT_GT(xmlReader_getLineCount(), 0);
    datasourceNeplan_connectLinesToNodes(geoSet);
    EXPECT_FALSE(geoSet.aLayers[0].isInvalidData);
    EXPECT_EQ(xmlReader_getLineCount(), 0);
}

} // namespace
