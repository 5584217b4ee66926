/*
 * Tests the NEPLAN table reader. Each test writes tab-separated text to a temporary directory,
 * loads it with datasourceNeplan_loadLayer or the geoLegend dispatcher, and checks the resulting
 * TGeoSet layers for names, the 16 columns, graphic types, points and attribute values. Each
 * element key becomes its own layer, and keys are grouped without regard to case. Node coordinates
 * come from fields 16 and 17, while the points of lines and stations start at field 23. The
 * fixture resets the legend before and after every test, and its load helper reports how many
 * layers a file added.
 */
#include "formats/datasourceneplan.h"

#include "formats/geolegend.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "tests/formats/layerroom.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using testtext::u8;
using layerview::columnsOf;
using layerview::value;

namespace {

// The network of two nodes and one line between them. Tabs are written as "|" and replaced.
QByteArray tabs(const char* text)
{
    QByteArray b(text);
    // Every '|' becomes a tab, so fixture text built with this helper cannot hold a literal '|'.
    b.replace('|', '\t');
    return b;
}

// By field index, NODE lines hold the name at 1, the description at 2, the voltage at 3, x and y
// at 16 and 17, and the rotation at 18. The LINE line holds node1 and state1 at 4 and 5, node2 and
// state2 at 6 and 7, and its points from 23 on as x, y and an empty field per point. Its ends at
// 105 and 120 lie 5 from K1 and 10 from K2.
const QByteArray kNet = tabs("ROOT_NET|Net1\r\n"
                             "NET_LAYER|N1\r\n"
                             "GRAPH_LAYER|G1\r\n"
                             "NODE|K1|Knoten 1|0.4|||||||||||||100|200|90\r\n"
                             "NODE|K2|Knoten 2|0.4|||||||||||||130|200|90\r\n"
                             "LINE|L1|Leitung|0.4|K1|1|K2|1||||||||||||||||105|200||120|200\r\n");

// Copies only x and y of each point of one element, so expectations can be written as plain pairs
// of layer and element indices.
std::vector<std::pair<double, double>> points(const TGeoSet& geoSet, int layer, int elem)
{
    std::vector<std::pair<double, double>> out;
    for (const TPnt& p : geoData_getElemPoints(geoSet, layer, elem))
        out.emplace_back(p.x, p.y);
    return out;
}

// These are the 16 attribute columns every NEPLAN layer gets, in this order. "layer" sits at index
// 14, which the tests expect as cadLayerColIdx.
const std::vector<std::string> kColumns = {"element", "name",   "descr",  "volt",   "node1", "state1",
                                           "node2",   "state2", "node3",  "state3", "node4", "state4",
                                           "type",    "value",  "layer",  "rotation"};

// Each test loads into its own geoSet. geoLegend_initialize runs in both SetUp and TearDown, so
// legend state set by one test does not reach the next.
class NeplanTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        geoData_initGeoSet(geoSet);
    }
    void TearDown() override { geoLegend_initialize(); }

    // Writes the bytes under the given name, loads them as new layers (index -1) and returns how
    // many layers the load appended, so 0 means nothing was read.
    int load(const QString& name, const QByteArray& bytes)
    {
        const int before = int(geoSet.aLayers.size());
        datasourceNeplan_loadLayer(geoSet, -1, dir.write(name, bytes));
        return int(geoSet.aLayers.size()) - before;
    }

    TestDir dir;
    TGeoSet geoSet;
};

TEST_F(NeplanTest, FixtureGivesNodeAndLineLayers)
{
    // The two element keys, NODE and LINE, give two layers in order of first appearance, while the
    // ROOT_NET, NET_LAYER and GRAPH_LAYER lines give none.
    ASSERT_EQ(load(QStringLiteral("net.cde"), kNet), 2);
    const TLayer& nodes = geoSet.aLayers[0];
    const TLayer& lines = geoSet.aLayers[1];
    EXPECT_EQ(u8(nodes.tableName), "NODE");
    EXPECT_EQ(u8(nodes.layerName), "NODE");
    EXPECT_EQ(u8(lines.tableName), "LINE");
    EXPECT_EQ(columnsOf(nodes), kColumns);
    EXPECT_EQ(columnsOf(lines), kColumns);
    for (const TLayer* l : {&nodes, &lines}) {
        EXPECT_TRUE(l->isReadOnlyData);
        EXPECT_TRUE(l->isReadOnlyUserSet);
        // Index 14 is the "layer" column of kColumns.
        EXPECT_EQ(l->cadLayerColIdx, 14);
        EXPECT_EQ(l->dataFilename, dir.file(QStringLiteral("net.cde")));
    }
    // The table gives NODE a line type; its one-point elements make it a point layer.
    EXPECT_EQ(nodes.graphicType, gtPoint);
    EXPECT_EQ(lines.graphicType, gtLine);

    ASSERT_EQ(nodes.elementCount, 2);
    EXPECT_EQ(points(geoSet, 0, 0), (std::vector<std::pair<double, double>>{{100, 200}}));
    EXPECT_EQ(points(geoSet, 0, 1), (std::vector<std::pair<double, double>>{{130, 200}}));
    EXPECT_EQ(value(geoSet, 0, 0, "element"), "NODE");
    EXPECT_EQ(value(geoSet, 0, 0, "name"), "K1");
    EXPECT_EQ(value(geoSet, 0, 0, "descr"), "Knoten 1");
    EXPECT_EQ(value(geoSet, 0, 0, "volt"), "0.4");
    // The net name from NET_LAYER and the graphic name from GRAPH_LAYER, joined by "/".
    EXPECT_EQ(value(geoSet, 0, 0, "layer"), "N1/G1");
    // Field 18 of K1 is 90, which the rotation table turns into 180.
    EXPECT_EQ(value(geoSet, 0, 0, "rotation"), "180");

    ASSERT_EQ(lines.elementCount, 1);
    EXPECT_EQ(points(geoSet, 1, 0), (std::vector<std::pair<double, double>>{{105, 200}, {120, 200}}));
    EXPECT_EQ(value(geoSet, 1, 0, "node1"), "K1");
    EXPECT_EQ(value(geoSet, 1, 0, "state1"), "1");
    EXPECT_EQ(value(geoSet, 1, 0, "node2"), "K2");
    // The line's field 18 is present but empty, and the rotation table maps an empty field to 270.
    EXPECT_EQ(value(geoSet, 1, 0, "rotation"), "270");
    EXPECT_EQ(value(geoSet, 1, 0, "layer"), "N1/G1");
}

TEST_F(NeplanTest, RotationTable)
{
    struct Case {
        const char* field;
        const char* rotation;
    };
    // The expected texts match 270 minus the field, brought back into range. For example, -100
    // gives 370, shown as 10; 300 gives -30, shown as 330; 630 gives -360, shown as 0. The case
    // -90 gives exactly 360, which is kept. Empty and non-numeric fields give the same 270 as 0.
    const Case cases[] = {{"90", "180"}, {"-100", "10"}, {"300", "330"}, {"0", "270"},   {"", "270"},
                          {"abc", "270"}, {"270", "0"},  {"-90", "360"}, {"12,5", "257.5"}, {"630", "0"}};
    // Sets '.' as the decimal separator for this scope, so 257.5 is compared with a point; the
    // "12,5" case shows that a comma in the field is still read as 12.5.
    DecimalSeparatorScope point(u'.');
    for (const Case& c : cases)
        EXPECT_EQ(u8(datasourceNeplan_rotationText(QString::fromLatin1(c.field))), c.rotation) << c.field;

    // Through a file: lines of 19 fields or more carry field 18; shorter ones give no rotation.
    ASSERT_EQ(load(QStringLiteral("r.npl"), tabs("H\r\nNODE|A|||||||||||||||1|2|-100\r\nNODE|B|||||||||||||||1|2\r\n")),
              1);
    EXPECT_EQ(value(geoSet, 0, 0, "rotation"), "10");
    // B ends after y in field 17, so it has no field 18, and its rotation stays empty rather than
    // becoming 270.
    EXPECT_EQ(value(geoSet, 0, 1, "rotation"), "");
}

TEST_F(NeplanTest, StationCornersAndClosePoints)
{
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::pair<double, double>> points;
    };
    const std::string pad(23, '|');  // fields 1 to 22 empty, the points from field 23 on
    auto line = [&pad](const char* key, const char* pts) { return std::string(key) + pad + pts; };
    // Each case pairs with the point string of the same index in pts.
    const std::vector<Case> cases = {
        {"station rectangle", "STATION",
         {{10, 20}, {14, 20}, {14, 26}, {10, 26}, {10, 20}}},
        {"station corners together", "STATION", {{10, 20}}},
        {"line ends together", "LINE", {{10, 20}}},
        {"line of three points", "LINE", {{10, 20}, {14, 26}, {1, 2}}},
    };
    // Two station points are opposite corners and are expanded to a closed rectangle of five
    // points. Two points 0.0005 or 0.0009 apart collapse into one, for a station and a line alike,
    // while three distinct line points are all kept.
    const std::vector<std::string> pts = {"10|20||14|26", "10|20||10.0005|20", "10|20||10|20.0009",
                                          "10|20||14|26||1|2"};
    for (size_t i = 0; i < cases.size(); ++i) {
        // A fresh geoSet per case keeps each file's single layer at index 0.
        TGeoSet g;
        geoData_initGeoSet(g);
        const std::string text = "ROOT_NET|x\r\n" + line(cases[i].line, pts[i].c_str()) + "\r\n";
        datasourceNeplan_loadLayer(g, -1, dir.write(QStringLiteral("s%1.cde").arg(i), tabs(text.c_str())));
        ASSERT_EQ(g.aLayers.size(), 1u) << cases[i].name;
        EXPECT_EQ(points(g, 0, 0), cases[i].points) << cases[i].name;
        // Every point of the element, including corners added by the reader, must carry element
        // index 0 and sequence index 0 and must not be an arc point.
        const std::vector<TPnt> raw = geoData_getElemPoints(g, 0, 0);
        for (const TPnt& p : raw) {
            EXPECT_EQ(p.elemIndex, 0) << cases[i].name;
            EXPECT_EQ(p.seqIndex, 0) << cases[i].name;
            EXPECT_FALSE(p.isArcPnt) << cases[i].name;
        }
    }
}

TEST_F(NeplanTest, HeaderCommentsAndShortLines)
{
    // Lines before ROOT_NET and the _NET / _LAYER lines after it are header; the first other key
    // starts the element part. Comment lines never become layers.
    const QByteArray text = tabs("VERSION|3\r\n"
                                 "#NODE|comment\r\n"
                                 "ROOT_NET|Net\r\n"
                                 "SUB_NET|x\r\n"
                                 "NET_LAYER|\r\n"
                                 "FUSE|F1\r\n"
                                 "  \r\n"
                                 "# a comment\r\n"
                                 "Weird_Net|W1\r\n"
                                 "fuse|F2\r\n"
                                 "CABLE|C1\r\n");
    // The three layers are FUSE (holding F1 and fuse F2), WEIRD_NET and CABLE; the blank line and
    // both comment lines add nothing.
    ASSERT_EQ(load(QStringLiteral("h.cde"), text), 3);
    EXPECT_EQ(u8(geoSet.aLayers[0].tableName), "FUSE");
    // Weird_Net comes after FUSE, so it is read as an element key despite its _NET ending, and its
    // table name is upper-cased.
    EXPECT_EQ(u8(geoSet.aLayers[1].tableName), "WEIRD_NET");
    EXPECT_EQ(u8(geoSet.aLayers[2].tableName), "CABLE");
    // No points: the table's type stays (FUSE a point type, others attribute tables).
    EXPECT_EQ(geoSet.aLayers[0].graphicType, gtPoint);
    EXPECT_EQ(geoSet.aLayers[1].graphicType, gtAttr);
    EXPECT_EQ(geoSet.aLayers[2].graphicType, gtAttr);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 2);
    // The element column keeps the key as written, even though the table name is upper-cased.
    EXPECT_EQ(value(geoSet, 0, 1, "element"), "fuse");
    // A short line still has the 16 values; the empty net and graphic names give "/".
    EXPECT_EQ(geoSet.aLayers[0].aElements[0].sColumnValues.separatorCount(), 16);
    EXPECT_EQ(value(geoSet, 0, 0, "layer"), "/");
    // F1 has too few fields to reach field 18, so it has no rotation.
    EXPECT_EQ(value(geoSet, 0, 0, "rotation"), "");

    // A file of one line loads nothing.
    EXPECT_EQ(load(QStringLiteral("one.cde"), tabs("NODE|K1||||||||||||||||1|2\r\n")), 0);
    // No file: nothing.
    datasourceNeplan_loadLayer(geoSet, -1, dir.file(QStringLiteral("missing.cde")));
    // The missing file leaves the three layers of the first load untouched.
    EXPECT_EQ(geoSet.aLayers.size(), 3u);
}

TEST_F(NeplanTest, ByteOrderMarksSelectTheEncoding)
{
    const QString text = QString::fromUtf8("HEAD\r\nNODE\tGrün\tÄ\r\n");
    // FF FE and EF BB BF are the UTF-16 and UTF-8 byte order marks; the third form has no mark and
    // one byte per character.
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray utf8("\xEF\xBB\xBF");
    utf8.append(text.toUtf8());
    QByteArray ansi("HEAD\r\nNODE\tGr\xFCn\t\xC4\r\n");
    // All three byte forms must give the same name and description, so the mark alone decides how
    // the bytes are read.
    for (const QByteArray& bytes : {utf16, utf8, ansi}) {
        TGeoSet g;
        geoData_initGeoSet(g);
        datasourceNeplan_loadLayer(g, -1, dir.write(QStringLiteral("enc.cde"), bytes));
        ASSERT_EQ(g.aLayers.size(), 1u);
        EXPECT_EQ(geoData_getValueByName(g, 0, 0, QStringLiteral("name")), QString::fromUtf8("Grün"));
        EXPECT_EQ(geoData_getValueByName(g, 0, 0, QStringLiteral("descr")), QString::fromUtf8("Ä"));
    }
}

TEST_F(NeplanTest, ValuesAreEscapedInTheAttributeString)
{
    ASSERT_EQ(load(QStringLiteral("e.npl"), tabs("HEAD\r\nNODE|A#1|x&y\r\n")), 1);
    // '#' and '&' in values must come back unchanged from the escaped attribute string.
    EXPECT_EQ(value(geoSet, 0, 0, "name"), "A#1");
    EXPECT_EQ(value(geoSet, 0, 0, "descr"), "x&y");
    // Without ROOT_NET or NET_LAYER lines, the layer value is just the separator.
    EXPECT_EQ(value(geoSet, 0, 0, "layer"), "/");
}

TEST_F(NeplanTest, ReloadTakesTheLinesOfItsTable)
{
    // The file holds K1 and K2 under NODE and K3 under lower-case node, so a reload of this table
    // must take all three.
    const QString file = dir.write(QStringLiteral("net.npl"), kNet + tabs("node|K3|||||||||||||||7|8\r\n"));
    const int li = geoData_addLayer(geoSet);
    // The mixed-case table name must still match lines of any case.
    geoSet.aLayers[size_t(li)].tableName = QStringLiteral("Node");
    geoSet.aLayers[size_t(li)].dataFilename = file;
    geoSet.aLayers[size_t(li)].isInvalidData = true;
    // An existing layer index with an empty file name reloads that layer from its dataFilename
    // instead of adding layers; the file's LINE line is not taken into it.
    datasourceNeplan_loadLayer(geoSet, li, QString());
    const TLayer& layer = geoSet.aLayers[size_t(li)];
    EXPECT_EQ(geoSet.aLayers.size(), 1u);
    // The reload clears the invalid flag set above.
    EXPECT_FALSE(layer.isInvalidData);
    EXPECT_EQ(columnsOf(layer), kColumns);
    ASSERT_EQ(layer.elementCount, 3);
    EXPECT_EQ(value(geoSet, li, 2, "name"), "K3");
    EXPECT_EQ(value(geoSet, li, 2, "element"), "node");
    EXPECT_EQ(points(geoSet, li, 2), (std::vector<std::pair<double, double>>{{7, 8}}));
    // Point elements make the layer a point layer, as on a fresh load.
    EXPECT_EQ(layer.graphicType, gtPoint);
}

TEST_F(NeplanTest, LoadsThroughTheDispatcher)
{
    // ".npl" files are not connected by the post-pass: the geometry stays as read.
    const QString file = dir.write(QStringLiteral("NET.NPL"), kNet);
    // The upper-case .NPL extension still reaches the NEPLAN reader, and the whole-file load
    // leaves geoLegend_neplanPending clear.
    geoLegend_loadDataFile(geoSet, file);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);
    EXPECT_FALSE(geoLegend_neplanPending);
    EXPECT_EQ(points(geoSet, 1, 0), (std::vector<std::pair<double, double>>{{105, 200}, {120, 200}}));
    // The file's date is recorded on the loaded layer.
    EXPECT_GT(geoSet.aLayers[1].dataFileDate, 0);

    // Reloading layer 1 on its own leaves geoLegend_neplanPending set, while its points stay as
    // read.
    geoLegend_loadLayerData(geoSet, 1, false);
    EXPECT_TRUE(geoLegend_neplanPending);
    const TLayer& lines = geoSet.aLayers[1];
    EXPECT_FALSE(lines.isInvalidData);
    ASSERT_EQ(lines.elementCount, 1);
    EXPECT_EQ(columnsOf(lines), kColumns);
    EXPECT_EQ(points(geoSet, 1, 0), (std::vector<std::pair<double, double>>{{105, 200}, {120, 200}}));
    EXPECT_TRUE(lines.isReadOnlyData);
}

TEST_F(NeplanTest, EveryTypeLayerTakesRoomOnlyForWhatItHolds)
{
    // An export of many element types of one element each: a layer per type, each taking room for its
    // one element and point, not a reserve of thousands.
    constexpr int kTypes = 500;
    std::string text = "ROOT_NET|Net\r\n";
    for (int i = 0; i < kTypes; ++i)
        text += std::string("T") + std::to_string(i) + "|n" + std::string(15, '|') + std::to_string(i) + "|2\r\n";
    ASSERT_EQ(load(QStringLiteral("types.cde"), tabs(text.c_str())), kTypes);
    expectRoomForOnePointEach(geoSet, size_t(kTypes));
    // Samples every 97th layer, from 0 up to 485.
    for (int i = 0; i < kTypes; i += 97) {
        EXPECT_EQ(u8(geoSet.aLayers[size_t(i)].tableName), std::string("T") + std::to_string(i));
        EXPECT_EQ(points(geoSet, i, 0), (std::vector<std::pair<double, double>>{{double(i), 2}}));
    }

    // A big layer still grows as it fills: every element of one type in one layer.
    TGeoSet one;
    geoData_initGeoSet(one);
    std::string many = "ROOT_NET|Net\r\n";
    // 3000 elements of one key land in a single layer, which must grow past its first room and
    // keep the last element intact.
    for (int i = 0; i < 3000; ++i)
        many += "NODE|n" + std::to_string(i) + std::string(15, '|') + std::to_string(i) + "|2\r\n";
    datasourceNeplan_loadLayer(one, -1, dir.write(QStringLiteral("many.cde"), tabs(many.c_str())));
    ASSERT_EQ(one.aLayers.size(), 1u);
    ASSERT_EQ(one.aLayers[0].elementCount, 3000);
    EXPECT_EQ(points(one, 0, 2999), (std::vector<std::pair<double, double>>{{2999, 2}}));
    EXPECT_EQ(value(one, 0, 2999, "name"), "n2999");
}

TEST_F(NeplanTest, TruncatedFilesLoadWithoutFault)
{
    const QByteArray full = kNet + tabs((std::string("STATION") + std::string(23, '|') + "10|20||14|26\r\n").c_str());
    // Loads every prefix of the text, from empty to whole, including cuts inside a key, a number
    // or the CR LF pair.
    for (int cut = 0; cut <= full.size(); ++cut) {
        TGeoSet g;
        geoData_initGeoSet(g);
        datasourceNeplan_loadLayer(g, -1, dir.write(QStringLiteral("cut.cde"), full.left(cut)));
        // At most the NODE, LINE and STATION layers can appear.
        ASSERT_LE(g.aLayers.size(), 3u) << cut;
        for (size_t l = 0; l < g.aLayers.size(); ++l) {
            const TLayer& layer = g.aLayers[l];
            // Even a layer whose only line was cut keeps all 16 columns.
            ASSERT_EQ(layer.aColumns.size(), 16u);
            for (int e = 0; e < layer.elementCount; ++e) {
                const TElement& el = layer.aElements[size_t(e)];
                // Elements with a negative start index are skipped; all others must have an
                // ordered index range inside aPoints.
                if (el.startPointIndex < 0) continue;
                ASSERT_LE(el.startPointIndex, el.endPointIndex) << cut;
                ASSERT_LT(size_t(el.endPointIndex), layer.aPoints.size()) << cut;
            }
        }
    }
}

} // namespace
