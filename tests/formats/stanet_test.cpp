/*
 * Tests for the STANET CSV reader. FEL lines (table;index;column) define the columns of each
 * table, and data lines start with a table name. Node rows are entered in process-wide node tables
 * under their name and their identifier. Line rows find their ends there, and a bend table adds
 * points by client id. Tests write CSV text into a TestDir and load it directly or through the
 * geoLegend dispatcher, then compare layers, values, points and counted warnings. SetUp and
 * TearDown free the node tables, so no test sees nodes from another.
 */
#include "formats/datasourcestanet.h"

#include "formats/geolegend.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "tests/formats/layerroom.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using testtext::u8;

namespace {

using Points = std::vector<std::pair<double, double>>;

// Four KNO, three LEI and five KNI columns, then two nodes, one line between them and two bend
// points for line L1. The bend points are listed out of order to test sorting by KNICKNO.
const QByteArray kFixture = "FEL;KNO;1;KNAM\n"
                            "FEL;KNO;2;XRECHTS\n"
                            "FEL;KNO;3;YHOCH\n"
                            "FEL;KNO;4;STANETID\n"
                            "FEL;LEI;1;ANFNAM\n"
                            "FEL;LEI;2;ENDNAM\n"
                            "FEL;LEI;3;STANETID\n"
                            "FEL;KNI;1;STANETID\n"
                            "FEL;KNI;2;CLIENTID\n"
                            "FEL;KNI;3;KNICKNO\n"
                            "FEL;KNI;4;XRECHTS\n"
                            "FEL;KNI;5;YHOCH\n"
                            "KNO;A1;0;0;77\n"
                            "KNO;A2;10;0;78\n"
                            "LEI;A1;A2;L1\n"
                            "KNI;B2;L1;2;5;2\n"
                            "KNI;B1;L1;1;5;1\n";

// The definition lines of the fixture, for files that bring their own data lines.
const QByteArray kDefinitions = kFixture.left(kFixture.indexOf("KNO;A1"));

// Coordinates only. STANET points carry no arc flag.
Points pointsOf(const TGeoSet& geoSet, int layer, int elem)
{
    Points out;
    for (const TPnt& p : geoData_getElemPoints(geoSet, layer, elem))
        out.emplace_back(p.x, p.y);
    return out;
}

// Also checks that every STANET column is left without a column type.
std::vector<std::string> columnsOf(const TLayer& layer)
{
    std::vector<std::string> out;
    for (const TColumn& c : layer.aColumns) {
        out.push_back(u8(c.name));
        EXPECT_TRUE(c.colType.isEmpty());
    }
    return out;
}

// Counts trace entries from the STANET module whose text starts with "Warning", which is how
// unresolved or duplicate node names are reported.
int warningsOf(const TraceRecorder& trace)
{
    int n = 0;
    for (const auto& m : trace.messages)
        if (m.module == QLatin1String(datasourceStanet_traceModule) && m.text.startsWith(u"Warning")) ++n;
    return n;
}

class StanetTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        geoData_initGeoSet(geoSet);
        // Node tables outlive a load, so they are freed before the test as well as after it.
        datasourceStanet_freeNodeTables();
    }
    void TearDown() override
    {
        datasourceStanet_freeNodeTables();
        geoLegend_initialize();
    }

    // Writes the text and loads it as a new layer set (index -1). The default name has the .csv
    // suffix the dispatcher uses.
    QString load(const QByteArray& text, const QString& name = QStringLiteral("stanet.csv"))
    {
        const QString path = dir.write(name, text);
        datasourceStanet_loadLayer(geoSet, -1, path);
        return path;
    }

    TestDir dir;
    TGeoSet geoSet;
};

TEST_F(StanetTest, FixtureThroughTheDispatcherGivesThreeLayers)
{
    DecimalSeparatorScope sep(u'.');
    TraceRecorder trace;
    const QString path = dir.write(QStringLiteral("stanet.csv"), kFixture);
    // The dispatcher must recognise the CSV as STANET from its FEL lines rather than read it as
    // plain text.
    geoLegend_loadDataFile(geoSet, path);

    ASSERT_EQ(geoSet.aLayers.size(), 3u);
    const std::vector<std::string> names = {"KNO", "LEI", "KNI"};
    const std::vector<int> types = {gtPoint, gtLine, gtPoint};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[size_t(i)]);
        const TLayer& l = geoSet.aLayers[size_t(i)];
        EXPECT_EQ(u8(l.tableName), names[size_t(i)]);
        EXPECT_EQ(u8(l.layerName), names[size_t(i)]);
        // Every table layer shares the one source file, which a reload needs in order to find its
        // table again.
        EXPECT_EQ(l.dataFilename, path);
        EXPECT_EQ(l.graphicType, types[size_t(i)]);
    }
    EXPECT_EQ(columnsOf(geoSet.aLayers[0]), (std::vector<std::string>{"KNAM", "XRECHTS", "YHOCH", "STANETID"}));
    EXPECT_EQ(columnsOf(geoSet.aLayers[1]), (std::vector<std::string>{"ANFNAM", "ENDNAM", "STANETID"}));
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 2);
    // Column values are joined with '#', one per FEL column, the identifier 77 included.
    EXPECT_EQ(u8(geoSet.aLayers[0].aElements[0].sColumnValues), "A1#0#0#77#");
    EXPECT_EQ(pointsOf(geoSet, 0, 0), (Points{{0, 0}}));
    EXPECT_EQ(pointsOf(geoSet, 0, 1), (Points{{10, 0}}));
    ASSERT_EQ(geoSet.aLayers[1].elementCount, 1);
    // The line runs from node A1 through the bend points in KNICKNO order, 1 at (5,1) before 2 at
    // (5,2), to node A2.
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{0, 0}, {5, 1}, {5, 2}, {10, 0}}));
    ASSERT_EQ(geoSet.aLayers[2].elementCount, 2);
    // KNI rows are points in their own layer, kept in file order: B2 first, then B1.
    EXPECT_EQ(pointsOf(geoSet, 2, 0), (Points{{5, 2}}));
    EXPECT_EQ(pointsOf(geoSet, 2, 1), (Points{{5, 1}}));
    EXPECT_EQ(warningsOf(trace), 0);
    EXPECT_FALSE(geoData_isLoading);

    // A reload of the line layer reads its table again from the file, bend points included.
    geoLegend_loadLayerData(geoSet, 1, false);
    EXPECT_EQ(columnsOf(geoSet.aLayers[1]), (std::vector<std::string>{"ANFNAM", "ENDNAM", "STANETID"}));
    ASSERT_EQ(geoSet.aLayers[1].elementCount, 1);
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{0, 0}, {5, 1}, {5, 2}, {10, 0}}));
    EXPECT_FALSE(geoSet.aLayers[1].isInvalidData);
    // In a fresh process state too (the node tables are built from the layer's file).
    datasourceStanet_freeNodeTables();
    geoLegend_loadLayerData(geoSet, 1, false);
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{0, 0}, {5, 1}, {5, 2}, {10, 0}}));
}

TEST_F(StanetTest, RecognisedFromEightFelLines)
{
    struct Case {
        int felLines;
        int blankLinesBefore;
        bool stanet;
        int fillerWidth = 0;  // characters added to each line before
    };
    const std::vector<Case> cases = {
        {0, 0, false}, {7, 0, false}, {8, 0, true}, {12, 0, true},
        // Only the first 100 lines count.
        {8, 92, true}, {8, 93, false},
        // The first 100 lines run on beyond the first bytes the table reads.
        {8, 92, true, 1000}, {8, 93, false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.felLines) + " FEL lines after " + std::to_string(c.blankLinesBefore) + " of " +
                     std::to_string(c.fillerWidth));
        QByteArray text;
        for (int i = 0; i < c.blankLinesBefore; ++i)
            text += "x;1" + QByteArray(c.fillerWidth, 'y') + "\n";
        for (int i = 0; i < c.felLines; ++i)
            text += (i % 2 ? "FEL;T;" : "fel;T;") + QByteArray::number(i) + ";C" + QByteArray::number(i) + "\n";
        text += "T;1;2\n";
        const QString path =
            dir.write(QStringLiteral("t%1_%2_%3.csv").arg(c.felLines).arg(c.blankLinesBefore).arg(c.fillerWidth), text);
        EXPECT_EQ(datasourceStanet_isStanetFile(path), c.stanet);
    }
    EXPECT_FALSE(datasourceStanet_isStanetFile(dir.file(QStringLiteral("missing.csv"))));
}

TEST_F(StanetTest, DispatcherSendsOtherCsvFilesToTheTextReader)
{
    QByteArray seven;
    for (int i = 0; i < 7; ++i)
        seven += "FEL;T;" + QByteArray::number(i) + ";C" + QByteArray::number(i) + "\n";
    const QByteArray eight = seven + "FEL;T;7;C7\n";
    // Seven FEL lines stay below the threshold and go to the generic text reader. Eight switch to
    // STANET.
    for (const auto& [text, stanet] : std::vector<std::pair<QByteArray, bool>>{{seven, false}, {eight, true}}) {
        SCOPED_TRACE(stanet ? "eight" : "seven");
        TGeoSet gs;
        geoData_initGeoSet(gs);
        geoLegend_loadDataFile(gs, dir.write(stanet ? QStringLiteral("e.csv") : QStringLiteral("s.csv"),
                                             text + "T;1;2;3;4;5;6;7;8\n"));
        ASSERT_EQ(gs.aLayers.size(), 1u);
        // STANET names the layer after its table and reads eight columns; the text reader does not.
        const bool stanetLayer = gs.aLayers[0].tableName == u"T" && gs.aLayers[0].aColumns.size() == 8;
        EXPECT_EQ(stanetLayer, stanet);
        if (stanet) {
            ASSERT_EQ(gs.aLayers[0].elementCount, 1);
            EXPECT_EQ(u8(gs.aLayers[0].aElements[0].sColumnValues), "1#2#3#4#5#6#7#8#");
        }
    }
}

TEST_F(StanetTest, NodeNameAndIdentifierAreEnteredOnceOrTwice)
{
    struct Case {
        const char* line;
        std::vector<const char*> found;
        std::vector<const char*> notFound;
    };
    // A node is entered under its KNAM and under its STANETID. When both are equal it is entered
    // once and raises no duplicate warning. An empty name or id is not entered. Lookup is
    // case-sensitive, so "a1" is never found.
    const std::vector<Case> cases = {
        {"KNO;A1;3;4;A1", {"A1"}, {"77", "a1"}},
        {"KNO;A1;3;4;77", {"A1", "77"}, {"a1"}},
        {"KNO;;3;4;77", {"77"}, {"A1"}},
        {"KNO;A1;3;4;", {"A1"}, {"77"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TraceRecorder trace;
        TStringList lines;
        lines.setText(QString::fromLatin1(kDefinitions + c.line));
        datasourceStanet_buildNodeTables(lines);
        for (const char* name : c.found) {
            double x = 0, y = 0;
            EXPECT_TRUE(datasourceStanet_findNode(QString::fromLatin1(name), x, y)) << name;
            EXPECT_EQ(x, 3);
            EXPECT_EQ(y, 4);
        }
        for (const char* name : c.notFound) {
            double x = 0, y = 0;
            EXPECT_FALSE(datasourceStanet_findNode(QString::fromLatin1(name), x, y)) << name;
            // A failed lookup sets both coordinates to NaN rather than leaving the caller's
            // values.
            EXPECT_TRUE(std::isnan(x) && std::isnan(y));
        }
        // Entered under both names is no duplicate.
        EXPECT_FALSE(trace.contains(QLatin1String(datasourceStanet_traceModule), QStringLiteral("not unique")));
    }
}

TEST_F(StanetTest, DuplicateNodeNamesAreTraced)
{
    TraceRecorder trace;
    load(kDefinitions + "KNO;A1;0;0;1\nKNO;A1;5;5;2\n");
    // Two KNO rows with the same name give one uniqueness warning that names the node and a line.
    EXPECT_TRUE(trace.contains(QLatin1String(datasourceStanet_traceModule),
                               QStringLiteral("Warning: Stanet-Node name \"A1\" is not unique (line 12).")));
}

TEST_F(StanetTest, SingleNodeIsFoundByItsName)
{
    TStringList lines;
    lines.setText(QString::fromLatin1(kDefinitions + "KNO;N;7;8;\n"));
    datasourceStanet_buildNodeTables(lines);
    double x = 0, y = 0;
    EXPECT_TRUE(datasourceStanet_findNode(QStringLiteral("N"), x, y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(7.0, 8.0));
    // An empty name is never found, even though an empty STANETID field was present in the row.
    EXPECT_FALSE(datasourceStanet_findNode(QString(), x, y));
}

TEST_F(StanetTest, LineEndsFromNodesOrOwnCoordinates)
{
    // LEI rows here carry their own XRECHTS/YHOCH, which serve when the node names do not resolve.
    const QByteArray defs = "FEL;KNO;1;KNAM\nFEL;KNO;2;XRECHTS\nFEL;KNO;3;YHOCH\n"
                            "FEL;LEI;1;ANFNAM\nFEL;LEI;2;ENDNAM\nFEL;LEI;3;XRECHTS\nFEL;LEI;4;YHOCH\n"
                            "FEL;LEI;5;STANETID\n"
                            "KNO;A;0;0\nKNO;B;10;0\n";
    struct Case {
        const char* line;
        Points points;
        int warnings;
    };
    // Both ends found give a two-point line. Each unresolved, non-empty name adds a warning. With
    // an end missing, the row falls back to its own coordinates only if both are numbers, giving
    // one point. An empty, short or partial row gives no points. Empty names are not looked up and
    // raise no warning.
    const std::vector<Case> cases = {
        {"LEI;A;B;;;L", {{0, 0}, {10, 0}}, 0},
        {"LEI;A;X;;;L", {}, 1},
        {"LEI;X;Y;;;L", {}, 2},
        {"LEI;A;X;3;4;L", {{3, 4}}, 1},
        {"LEI;A;X;3;;L", {}, 1},
        {"LEI;A;X;3", {}, 1},
        {"LEI;;;3;4", {{3, 4}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        TraceRecorder trace;
        const QString path = dir.write(QStringLiteral("l.csv"), defs + c.line + "\n");
        datasourceStanet_loadLayer(gs, -1, path);
        ASSERT_EQ(gs.aLayers.size(), 2u);
        ASSERT_EQ(gs.aLayers[1].elementCount, 1);
        EXPECT_EQ(pointsOf(gs, 1, 0), c.points);
        EXPECT_EQ(warningsOf(trace), c.warnings);
        // The message quotes the unresolved name X.
        if (c.warnings > 0) {
            EXPECT_TRUE(trace.contains(QLatin1String(datasourceStanet_traceModule),
                                       QStringLiteral("Warning: Stanet-Node name \"X\" not found.")));
        }
    }
}

TEST_F(StanetTest, PointTableFallsBackToItsOwnCoordinates)
{
    // A row without a node name takes its own coordinates; without numbers it stays empty.
    const QByteArray text = "FEL;SYM;1;KNAM\nFEL;SYM;2;XRECHTS\nFEL;SYM;3;YHOCH\nFEL;SYM;4;TEXT\n"
                            "FEL;KNO;1;KNAM\nFEL;KNO;2;XRECHTS\nFEL;KNO;3;YHOCH\nFEL;KNO;4;STANETID\n"
                            "KNO;A;1;2;\n"
                            "SYM;A;50;60;on node\n"
                            "SYM;;50;60;own place\n"
                            "SYM;;x;60;nothing\n";
    TraceRecorder trace;
    load(text);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);
    EXPECT_EQ(geoSet.aLayers[0].graphicType, gtPoint);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 3);
    EXPECT_EQ(pointsOf(geoSet, 0, 0), (Points{{1, 2}}));
    EXPECT_EQ(pointsOf(geoSet, 0, 1), (Points{{50, 60}}));
    // A non-numeric x leaves the element without points instead of placing it at a default.
    EXPECT_EQ(pointsOf(geoSet, 0, 2), Points{});
    EXPECT_EQ(warningsOf(trace), 1);  // "A" is the name of two nodes
}

TEST_F(StanetTest, LineTableOfMostlyOnePointElementsBecomesAPointLayer)
{
    const QByteArray defs = "FEL;KNO;1;KNAM\nFEL;KNO;2;XRECHTS\nFEL;KNO;3;YHOCH\n"
                            "FEL;LEI;1;ANFNAM\nFEL;LEI;2;ENDNAM\nFEL;LEI;3;XRECHTS\nFEL;LEI;4;YHOCH\n"
                            "KNO;A;0;0\nKNO;B;10;0\n";
    struct Case {
        const char* data;
        int type;
    };
    // A LEI table becomes a point layer only when one-point elements outnumber the others. 2 of 3
    // switches it, while a tie (1 of 2) or a minority keeps gtLine. A row with no points at all
    // does not count toward the switch.
    const std::vector<Case> cases = {
        {"LEI;A;B;;\nLEI;X;Y;1;1\nLEI;X;Y;2;2\n", gtPoint},
        {"LEI;A;B;;\nLEI;A;B;;\nLEI;X;Y;2;2\n", gtLine},
        {"LEI;A;B;;\nLEI;X;Y;2;2\n", gtLine},
        {"LEI;X;Y;;\n", gtLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceStanet_loadLayer(gs, -1, dir.write(QStringLiteral("t.csv"), defs + c.data));
        ASSERT_EQ(gs.aLayers.size(), 2u);
        EXPECT_EQ(gs.aLayers[1].graphicType, c.type);
    }
}

TEST_F(StanetTest, BendPointsPerExactClientIdInNumberOrder)
{
    const QByteArray defs = "FEL;KNO;1;KNAM\nFEL;KNO;2;XRECHTS\nFEL;KNO;3;YHOCH\n"
                            "FEL;LEI;1;ANFNAM\nFEL;LEI;2;ENDNAM\nFEL;LEI;3;STANETID\n"
                            "FEL;HKX;1;STANETID\nFEL;HKX;2;CLIENTID\nFEL;HKX;3;KNICKNO\nFEL;HKX;4;XRECHTS\n"
                            "FEL;HKX;5;YHOCH\n"
                            "KNO;S;0;0\nKNO;E;100;0\n";
    struct Case {
        const char* name;
        QByteArray data;
        std::vector<Points> lines;
    };
    // Bend points sort by KNICKNO as numbers, so 10 follows 2, and 100000 follows 99999. Client
    // ids match the line's STANETID exactly, case included, so "l1", "L1" and "M" are separate
    // lines, "m" finds no line, and "L" does not take the bends of "L_1".
    const std::vector<Case> cases = {
        {"numbers 2, 10, 1", "LEI;S;E;L1\nHKX;b;L1;2;2;0\nHKX;c;L1;10;10;0\nHKX;a;L1;1;1;0\n",
         {{{0, 0}, {1, 0}, {2, 0}, {10, 0}, {100, 0}}}},
        {"above 99999", "LEI;S;E;L1\nHKX;b;L1;100000;2;0\nHKX;a;L1;99999;1;0\n",
         {{{0, 0}, {1, 0}, {2, 0}, {100, 0}}}},
        {"letter case", "LEI;S;E;L1\nLEI;S;E;l1\nLEI;S;E;M\nHKX;a;l1;1;1;1\nHKX;b;L1;1;2;2\nHKX;c;m;1;3;3\n",
         {{{0, 0}, {2, 2}, {100, 0}}, {{0, 0}, {1, 1}, {100, 0}}, {{0, 0}, {100, 0}}}},
        {"id prefix of another", "LEI;S;E;L\nLEI;S;E;L_1\nHKX;a;L_1;1;1;1\nHKX;b;L;1;2;2\n",
         {{{0, 0}, {2, 2}, {100, 0}}, {{0, 0}, {1, 1}, {100, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceStanet_loadLayer(gs, -1, dir.write(QStringLiteral("b.csv"), defs + c.data));
        ASSERT_EQ(gs.aLayers.size(), 3u);
        ASSERT_EQ(gs.aLayers[1].elementCount, int(c.lines.size()));
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(pointsOf(gs, 1, int(i)), c.lines[i]) << "line " << i;
    }
}

TEST_F(StanetTest, EveryTableLayerTakesRoomOnlyForWhatItHolds)
{
    // An export of many node tables of one node each: a layer per table with its columns, each taking
    // room for its one element and point, not a reserve of a thousand elements.
    constexpr int kTables = 300;  // three definition lines each, all among the first 1000 lines
    QByteArray text;
    for (int i = 0; i < kTables; ++i) {
        const QByteArray t = "T" + QByteArray::number(i);
        text += "FEL;" + t + ";1;KNAM\nFEL;" + t + ";2;XRECHTS\nFEL;" + t + ";3;YHOCH\n";
    }
    for (int i = kTables - 1; i >= 0; --i)
        text += "t" + QByteArray::number(i) + ";N" + QByteArray::number(i) + ";" + QByteArray::number(i) + ";2\n";
    load(text);
    ASSERT_EQ(geoSet.aLayers.size(), size_t(kTables));
    // Capacity is checked per layer: room for one element and one point each.
    expectRoomForOnePointEach(geoSet, size_t(kTables));
    // A step of 57 samples tables 0, 57 and onwards up to 285 across the whole range.
    for (int i = 0; i < kTables; i += 57) {
        const TLayer& layer = geoSet.aLayers[size_t(i)];
        EXPECT_EQ(u8(layer.tableName), std::string("T") + std::to_string(i));
        EXPECT_EQ(columnsOf(layer), (std::vector<std::string>{"KNAM", "XRECHTS", "YHOCH"}));
        ASSERT_EQ(layer.elementCount, 1);
        EXPECT_EQ(u8(layer.aElements[0].sColumnValues),
                  std::string("N") + std::to_string(i) + "#" + std::to_string(i) + "#2#");
        EXPECT_EQ(pointsOf(geoSet, i, 0), (Points{{double(i), 2}}));
    }
}

TEST_F(StanetTest, ShortDataLineStoresOnlyTheValuesPresent)
{
    // The first row stops after two of four values, so it gets no point. The second has one value
    // beyond the FEL columns, which is dropped. Its name contains the separator '#', so it must be
    // stored encoded.
    load(kDefinitions + "KNO;A1;1\nKNO;A#2&;1;2;3;extra\n");
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 2);
    EXPECT_EQ(u8(geoSet.aLayers[0].aElements[0].sColumnValues), "A1#1#");
    // -1 marks an element without geometry, since the Y value is missing.
    EXPECT_EQ(geoSet.aLayers[0].aElements[0].startPointIndex, -1);
    EXPECT_EQ(geoSet.aLayers[0].aElements[1].sColumnValues.text(),
              geoData_encodeValue(QStringLiteral("A#2&")) + QStringLiteral("#1#2#3#"));
    EXPECT_EQ(pointsOf(geoSet, 0, 1), (Points{{1, 2}}));
}

TEST_F(StanetTest, ChangedFileRebuildsTheNodeTables)
{
    load(kFixture);
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{0, 0}, {5, 1}, {5, 2}, {10, 0}}));
    QByteArray moved = kFixture;
    // Moves node A2 in the file. A reload must see the new file and rebuild the tables instead of
    // reusing the cached node positions.
    moved.replace("KNO;A2;10;0;78", "KNO;A2;200;0;78");
    dir.write(QStringLiteral("stanet.csv"), moved);
    geoLegend_loadLayerData(geoSet, 1, false);
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{0, 0}, {5, 1}, {5, 2}, {200, 0}}));
}

TEST_F(StanetTest, MissingFileLoadsNothing)
{
    datasourceStanet_loadLayer(geoSet, -1, dir.file(QStringLiteral("none.csv")));
    EXPECT_TRUE(geoSet.aLayers.empty());
    EXPECT_FALSE(geoData_isLoading);
}

TEST_F(StanetTest, TruncatedFileAtEveryOffsetLoadsWithoutCrash)
{
    const QString path = dir.file(QStringLiteral("cut.csv"));
    for (int n = 0; n <= kFixture.size(); ++n) {
        SCOPED_TRACE(n);
        dir.write(QStringLiteral("cut.csv"), kFixture.left(n));
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceStanet_loadLayer(gs, -1, path);
        // A cut inside a table name of a definition line gives that short name a layer of its own.
        EXPECT_LE(gs.aLayers.size(), 4u);
        for (size_t l = 0; l < gs.aLayers.size(); ++l) {
            const TLayer& layer = gs.aLayers[l];
            for (int e = 0; e < layer.elementCount; ++e)
                EXPECT_LE(pointsOf(gs, int(l), e).size(), 4u);
        }
        EXPECT_FALSE(geoData_isLoading);
    }
}

} // namespace
