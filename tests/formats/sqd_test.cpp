/*
 * Tests for the SQD reader, which turns one text file into line, point, text and data layers and
 * saves each layer as a VXM file beside it. Each test writes a small SQD text into a TestDir and
 * loads it, either through datasourceSqd_loadLayer or through the geoLegend dispatcher. It then
 * compares column names, '#'-joined values and element points with fixed expectations. Number
 * parsing and arc geometry are also checked on their own. The fixture resets the legend and the
 * geo set before each test. Afterwards it clears the commit hook and the VXM line cache, so no
 * test inherits another's save behaviour or cached lines.
 */
#include "formats/datasourcesqd.h"

#include "formats/datasourcevxm.h"
#include "formats/formatcolumns.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <cmath>
#include <sys/stat.h>
#include <string>
#include <tuple>
#include <vector>

using testtext::q;
using testtext::u8;
using layerview::valuesOf;
using layerview::columnsOf;

namespace {

// One vertex as the tests compare it: coordinates plus the arc flag the reader sets on an inserted
// arc middle point or a PKZ-marked point.
struct P {
    double x;
    double y;
    bool arc;
    // Defaulted equality lets EXPECT_EQ compare whole Points vectors, and the flag takes part in
    // it.
    bool operator==(const P&) const = default;
};
using Points = std::vector<P>;

// Lets gtest print a failing P. The ", arc" suffix shows only for arc points, so a mismatch in the
// flag alone is visible in the failure text.
std::ostream& operator<<(std::ostream& os, const P& p)
{
    return os << "(" << p.x << ", " << p.y << (p.arc ? ", arc" : "") << ")";
}

// Copies the vertices of one element into Points, keeping x, y and the arc flag, so they can be
// compared as values.
Points pointsOf(const TGeoSet& geoSet, int layer, int elem)
{
    Points out;
    for (const TPnt& p : geoData_getElemPoints(geoSet, layer, elem))
        out.push_back({p.x, p.y, p.isArcPnt});
    return out;
}

// The LI header opens a line group, and the two PG records that follow become point-layer elements
// and also vertices of the line. The R line ahead of the first PG sets the radius of an arc, 5 by
// the number cases below. The arc spans the chord from (0,0) to (6,0), so its middle lies 5 -
// sqrt(25 - 9) = 1 off the chord. SATZTYP starts the single data record, and NAME carries a quoted
// value.
const QByteArray kFixture = "ETYP=LI STU=1 ENUM=7 EB=A\n"
                            "ETYP=PG STU=2 ENUM=7 EB=A\n"
                            "R X4014000000000000\n"
                            "X X0000000000000000\n"
                            "Y X0000000000000000\n"
                            "ETYP=PG STU=3 ENUM=7 EB=A\n"
                            "X X4018000000000000\n"
                            "Y X0000000000000000\n"
                            "SATZTYP ABC\n"
                            "NAME 'Main street' 1\n"
                            "* end\n";

// Keeps one TGeoSet and one temporary directory per test. SetUp and TearDown both reinitialise the
// legend, because loading registers layers there.
class SqdTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        geoData_initGeoSet(geoSet);
    }
    void TearDown() override
    {
        // An empty hook restores normal saving after FailedSaveKeepsTheFileThatWasThere has
        // installed a refusing one.
        formatFiles_setBeforeCommitHook({});
        // Cached VXM lines would otherwise carry over into the next test's read-back.
        datasourceVxm_freeLineCache();
        geoLegend_initialize();
    }

    // Loads a ".sqd" file and gives the index of the layer of that suffix (-1 when missing).
    int layerOf(const char* suffix) const
    {
        // Matches by suffix of the layer name, e.g. "t.sqd (Point)" for " (Point)", because the
        // file name forms the first part.
        for (size_t i = 0; i < geoSet.aLayers.size(); ++i)
            if (geoSet.aLayers[i].layerName.endsWith(QString::fromLatin1(suffix))) return int(i);
        return -1;
    }

    // Writes the text under the given name and loads it with layer index -1, which lets the reader
    // append its own layers. The path is returned so a test can inspect files beside it.
    QString load(const QByteArray& text, const QString& name = QStringLiteral("t.sqd"))
    {
        const QString path = dir.write(name, text);
        datasourceSqd_loadLayer(geoSet, -1, path);
        return path;
    }

    TestDir dir;
    TGeoSet geoSet;
};

TEST_F(SqdTest, FixtureThroughTheDispatcherGivesFourLayersSavedBesideIt)
{
    DecimalSeparatorScope sep(u'.');
    const QString path = dir.write(QStringLiteral("t.sqd"), kFixture);
    // Goes through the generic loader, so the ".sqd" suffix must route to the SQD reader.
    geoLegend_loadDataFile(geoSet, path);

    ASSERT_EQ(geoSet.aLayers.size(), 4u);
    // Expected order, name, type and output file of the four layers. The output is the base name
    // plus a per-layer suffix and ".vxm". The text layer carries gtLine.
    const std::vector<std::tuple<std::string, int, std::string>> layers = {
        {"t.sqd (Line)", gtLine, "t_line.vxm"},
        {"t.sqd (Point)", gtPoint, "t_point.vxm"},
        {"t.sqd (Text)", gtLine, "t_text.vxm"},
        {"t.sqd (Data)", gtAttr, "t_data.vxm"},
    };
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto& [name, type, file] = layers[i];
        SCOPED_TRACE(name);
        const TLayer& l = geoSet.aLayers[i];
        EXPECT_EQ(u8(l.layerName), name);
        EXPECT_EQ(u8(l.tableName), "t.sqd");
        EXPECT_EQ(l.graphicType, type);
        // After saving, every layer points at its own VXM file rather than at the SQD file.
        EXPECT_EQ(l.dataFilename, dir.file(QString::fromStdString(file)));
        EXPECT_TRUE(QFile::exists(l.dataFilename));
    }
    // The line element's values come from its LI header alone: type, STU 1, ENUM 7, EB A.
    EXPECT_EQ(valuesOf(geoSet.aLayers[0]), (std::vector<std::string>{"LI#1#7#A#"}));
    EXPECT_EQ(pointsOf(geoSet, 0, 0), (Points{{0, 0, false}, {3, -1, true}, {6, 0, false}}));
    // ENUM_HEADER repeats the ENUM of the group header a record follows (7 here). R, X and Y
    // become columns in first-seen order.
    EXPECT_EQ(columnsOf(geoSet.aLayers[1]),
              (std::vector<std::string>{"ETYP", "STU", "ENUM", "ENUM_HEADER", "EB", "R", "X", "Y"}));
    // The second PG record has no R line, so its R value stays empty between EB and X.
    EXPECT_EQ(valuesOf(geoSet.aLayers[1]), (std::vector<std::string>{"PG#2#7#7#A#5#0#0#", "PG#3#7#7#A##6#0#"}));
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{0, 0, false}}));
    EXPECT_EQ(pointsOf(geoSet, 1, 1), (Points{{6, 0, false}}));
    // The fixture has no TX records, yet the text layer is still created and saved, empty.
    EXPECT_EQ(geoSet.aLayers[2].elementCount, 0);
    EXPECT_EQ(valuesOf(geoSet.aLayers[3]), (std::vector<std::string>{"ABC#Main street#"}));

    // The saved files read back as the layers.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        TGeoSet back;
        geoData_initGeoSet(back);
        // Clears the cache first so each read-back really parses the file just written instead of
        // reusing lines from an earlier read.
        datasourceVxm_freeLineCache();
        datasourceVxm_loadLayer(back, -1, geoSet.aLayers[i].dataFilename);
        ASSERT_EQ(back.aLayers.size(), 1u);
        EXPECT_EQ(valuesOf(back.aLayers[0]), valuesOf(geoSet.aLayers[i]));
        EXPECT_EQ(columnsOf(back.aLayers[0]), columnsOf(geoSet.aLayers[i]));
    }
    // A reload of a loaded layer reads its VXM file.
    geoLegend_loadLayerData(geoSet, 0, false);
    EXPECT_EQ(pointsOf(geoSet, 0, 0), (Points{{0, 0, false}, {3, -1, true}, {6, 0, false}}));
}

TEST_F(SqdTest, HexadecimalAndDecimalNumbers)
{
    // value1 and value2 are the two tokens after a key. When value2 is given and numeric, it wins
    // over value1. ok is the return value and number is what lands in n.
    struct Case {
        const char* value1;
        const char* value2;
        bool ok;
        double number;
    };
    // Only an upper-case X prefix with 16 or 8 hex digits is read as a number. Other first tokens,
    // including a plain decimal like "12.5", give 0 but still succeed. A non-numeric value2 is the
    // only failing case, and it too leaves n at 0.
    const std::vector<Case> cases = {
        {"X4059000000000000", "", true, 100.0},
        {"X42C80000", "", true, 100.0},
        {"X3FE0000000000000", "", true, 0.5},
        {"XBFE0000000000000", "", true, -0.5},
        {"xbfe0000000000000", "", true, 0},  // lower-case x is no hexadecimal number
        {"X0000000000000000", "", true, 0},
        {"X4014000000000000", "", true, 5},
        {"X3ff000000000000G", "", true, 1},  // G counts as 0
        {"Z4059000000000000", "", true, 0},
        {"X4059", "", true, 0},
        {"12.5", "", true, 0},
        {"X4059000000000000", "2.5", true, 2.5},
        {"X4059000000000000", "2,5", true, 2.5},
        {"X4059000000000000", "abc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value1) + " / " + c.value2);
        // -1 is never an expected result, so it shows that the parser writes n on every path,
        // failure included.
        double n = -1;
        EXPECT_EQ(datasourceSqd_parseNumber(QString::fromLatin1(c.value1), QString::fromLatin1(c.value2), n), c.ok);
        EXPECT_EQ(n, c.number);
    }
    struct HexCase {
        const char* value;
        bool hex;
    };
    // isHexNumber is a shape check. It accepts a Z prefix and lower-case digits, which parseNumber
    // does not turn into a value. It refuses a lower-case x, other letters, 7 digits, a non-hex
    // character and the empty string.
    for (const HexCase& c : std::vector<HexCase>{{"X4059000000000000", true},
                                                 {"x4059000000000000", false},
                                                 {"Z4059000000000000", true},
                                                 {"X42c80000", true},
                                                 {"X42C8000", false},
                                                 {"X42C8000G", false},
                                                 {"Y42C80000", false},
                                                 {"", false}}) {
        EXPECT_EQ(datasourceSqd_isHexNumber(QString::fromLatin1(c.value)), c.hex) << c.value;
    }
}

TEST_F(SqdTest, ArcMiddlePoint)
{
    // A chord from (x1,y1) to (x2,y2) with a signed radius. ok says whether a middle point exists,
    // and mx,my is that point.
    struct Case {
        double x1, y1, x2, y2, radius;
        bool ok;
        double mx, my;
    };
    // From (0,0) to (6,0) with radius 5 the middle lies 1 off the chord, on the left of travel for
    // positive and on the right for negative. From (0,0) to (0,6) the left side is negative x,
    // hence (-1,3). Radius 3 equals the half chord, so the arc is a half circle of height 3.
    // Radius 2.9 cannot span a chord of 6. A chord of about 0.0007 is refused as well.
    const std::vector<Case> cases = {
        {0, 0, 6, 0, 5, true, 3, 1},
        {0, 0, 6, 0, -5, true, 3, -1},
        {0, 0, 0, 6, 5, true, -1, 3},
        {0, 0, 6, 0, 3, true, 3, 3},
        {0, 0, 6, 0, 2.9, false, 0, 0},
        {1, 1, 1.0005, 1.0005, 5, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        double mx = 0, my = 0;
        EXPECT_EQ(datasourceSqd_arcMiddlePoint(mx, my, c.x1, c.y1, c.x2, c.y2, c.radius), c.ok);
        // On failure the outputs are unspecified, so only successful cases check them.
        if (c.ok) {
            EXPECT_NEAR(mx, c.mx, 1e-9);
            EXPECT_NEAR(my, c.my, 1e-9);
        }
    }
}

TEST_F(SqdTest, LineVerticesAndArcs)
{
    DecimalSeparatorScope sep(u'.');
    const QByteArray group = "ETYP=LI STU=1 ENUM=1 EB=\n";
    // Builds one PG record. Each X and Y line has two tokens, and the second, decimal one gives
    // the coordinate.
    auto pg = [](int stu, const char* x, const char* y) {
        return QByteArray("ETYP=PG STU=") + QByteArray::number(stu) + " ENUM=1 EB=\nX " + x + "\nY " + y + "\n";
    };
    struct Case {
        const char* name;
        QByteArray body;
        Points line;
    };
    // An R line applies to the segment from the next PG point to the one after it, so an R between
    // the second and third record puts the arc between (6,0) and (12,0). PKZ ABBC flags the point
    // before it as an arc point, while ABCB leaves it plain. A non-numeric X keeps the x of the
    // previous vertex.
    const std::vector<Case> cases = {
        {"arc", group + "R X4014000000000000\n" + pg(2, "0 0", "0 0") + pg(3, "0 6", "0 0"),
         {{0, 0, false}, {3, -1, true}, {6, 0, false}}},
        // A radius shorter than half the chord: the end point stays, as a plain point.
        {"radius too short", group + "R 0 1\n" + pg(2, "0 0", "0 0") + pg(3, "0 6", "0 0"),
         {{0, 0, false}, {6, 0, false}}},
        {"arc of the pair after the next", group + pg(2, "0 0", "0 0") + "R 0 5\n" + pg(3, "0 6", "0 0") + pg(4, "0 12", "0 0"),
         {{0, 0, false}, {6, 0, false}, {9, -1, true}, {12, 0, false}}},
        {"PKZ ABBC marks an arc point", group + pg(2, "0 0", "0 0") + pg(3, "0 1", "0 1") + "PKZ ABBC\n" + pg(4, "0 2", "0 0"),
         {{0, 0, false}, {1, 1, true}, {2, 0, false}}},
        {"PKZ ABCB does not", group + pg(2, "0 0", "0 0") + pg(3, "0 1", "0 1") + "PKZ ABCB\n" + pg(4, "0 2", "0 0"),
         {{0, 0, false}, {1, 1, false}, {2, 0, false}}},
        {"value 2 is no number", group + pg(2, "0 1", "0 1") + pg(3, "0 x", "0 5"), {{1, 1, false}, {1, 5, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceSqd_loadLayer(gs, -1, dir.write(QStringLiteral("l.sqd"), c.body));
        // Line, point and text layers always exist. There is no data layer here because no SATZTYP
        // record appears.
        ASSERT_EQ(gs.aLayers.size(), 3u);
        ASSERT_EQ(gs.aLayers[0].elementCount, 1);
        EXPECT_EQ(pointsOf(gs, 0, 0), c.line);
    }
}

TEST_F(SqdTest, GateRules)
{
    DecimalSeparatorScope sep(u'.');
    struct Case {
        const char* name;
        QByteArray body;
        std::vector<std::string> points;  // values of the point layer
        int textPoints;
        std::vector<std::string> texts;
    };
    // Each case runs a header sequence through the gate that decides which records reach which
    // layer. Only the first case has X/Y lines before any header, and only there does the point
    // layer get a coordinate. The other cases yield records with attribute values but no points.
    // TX and MM headers close the point gate, an MM header inside a point group adds no record,
    // and a point header such as SY opens it again.
    const std::vector<Case> cases = {
        {"open at the start", "X 0 1\nY 0 2\nETYP=PG STU=2 ENUM=1 EB=\nX 0 3\nY 0 4\n", {"PG#2#1##b#0#0#"}, 0, {}},
        {"text group closes it", "ETYP=TX STU=1 ENUM=2 EB=\nX 0 3\nY 0 4\nNAME n\n", {}, 0, {"TX#1#2##"}},
        {"text record in a point group", "ETYP=PG STU=1 ENUM=2 EB=\nETYP=TX STU=2 ENUM=2 EB=\nX 0 3\nY 0 4\n",
         {"PG#1#2##"}, 0, {"TX#2#2#2##0#0#"}},
        {"MM header adds nothing", "ETYP=PG STU=1 ENUM=3 EB=\nETYP=MM STU=2 ENUM=3 EB=\nNAME n\n", {"PG#1#3##"}, 0, {}},
        {"MM group closes it", "ETYP=MM STU=1 ENUM=3 EB=\nETYP=TX STU=2 ENUM=3 EB=\nNAME n\n", {}, 0, {"TX#2#3#3##"}},
        {"point header opens it again", "ETYP=TX STU=1 ENUM=4 EB=\nNAME n\nETYP=SY STU=2 ENUM=4 EB=\nNAME m\n",
         {"SY#2#4#4##m#"}, 0, {"TX#1#4##"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        QByteArray body = c.body;
        // Only the first case gets EB=b, which tags its record so the test can see that
        // coordinates read before the first header end up on it.
        body.replace("EB=\n", c.name == std::string("open at the start") ? "EB=b\n" : "EB=\n");
        datasourceSqd_loadLayer(gs, -1, dir.write(QStringLiteral("g.sqd"), body));
        ASSERT_EQ(gs.aLayers.size(), 3u);
        EXPECT_EQ(valuesOf(gs.aLayers[1]), c.points);
        // A pointCount of 0 in the other cases confirms that their X/Y lines, read while the gate
        // was closed, produced no geometry.
        EXPECT_EQ(gs.aLayers[1].pointCount, c.name == std::string("open at the start") ? 1 : 0);
        EXPECT_EQ(valuesOf(gs.aLayers[2]), c.texts);
    }
}

TEST_F(SqdTest, ValueLines)
{
    DecimalSeparatorScope sep(u'.');
    // One record that exercises the value forms. A numeric second token overrides a hex first one.
    // A bare decimal is kept as text. A quoted value keeps its spaces and drops the rest of the
    // line, and an unclosed quote runs to the line end. A non-numeric second token is stored as
    // written. A key alone gives an empty value, and only the first of several plain tokens is
    // kept.
    const QByteArray text = "ETYP=SY STU=1 ENUM=1 EB=\n"
                            "X X4059000000000000 2.5\n"
                            "Y X4059000000000000\n"
                            "H 12.5\n"
                            "N 'two words' tail\n"
                            "O 'open to the end\n"
                            "Q X4059000000000000 x\n"
                            "E\n"
                            "F 1 2 3";  // the last line, without a line break
    load(text);
    const int points = layerOf(" (Point)");
    ASSERT_GE(points, 0);
    EXPECT_EQ(columnsOf(geoSet.aLayers[size_t(points)]),
              (std::vector<std::string>{"ETYP", "STU", "ENUM", "EB", "X", "Y", "H", "N", "O", "Q", "E", "F"}));
    // X becomes "2.5" from its second token and Y becomes "100" from hex, which the point (2.5,
    // 100) confirms.
    EXPECT_EQ(valuesOf(geoSet.aLayers[size_t(points)]),
              (std::vector<std::string>{"SY#1#1##2.5#100#12.5#two words#open to the end#x##1#"}));
    EXPECT_EQ(pointsOf(geoSet, points, 0), (Points{{2.5, 100, false}}));
}

TEST_F(SqdTest, LayersTakeColumnsUpToTheLimit)
{
    // Every record with a key of its own: the point layer takes columns up to the limit, the values of
    // further keys are not stored (the user is told), and every attribute string stays as short as the
    // limit allows.
    TraceRecorder trace;
    const int limit = formatColumns_perLayer;
    // Ten records beyond the limit guarantee that keys run out of column slots.
    const int records = limit + 10;
    QByteArray text;
    for (int i = 0; i < records; ++i)
        text += "ETYP=PG STU=1 ENUM=" + QByteArray::number(i) + " EB=\nK" + QByteArray::number(i) + " v" +
                QByteArray::number(i) + "\nX X3FF0000000000000\nY X4000000000000000\n";
    text += "* end\n";
    load(text);
    const int points = layerOf(" (Point)");
    ASSERT_GE(points, 0);
    const TLayer& layer = geoSet.aLayers[size_t(points)];
    ASSERT_EQ(layer.elementCount, records);
    ASSERT_EQ(int(layer.aColumns.size()), limit);
    // ETYP, STU, ENUM, EB, then the keys: X and Y come after K0.
    EXPECT_EQ(u8(layer.aColumns[4].name), "K0");
    // Example: the columns are ETYP, STU, ENUM, EB, K0, X, Y, K1 and onwards, so 4 + 3 + (limit -
    // 7) = limit ends at K(limit-7).
    const int lastKey = limit - 7;  // four header columns, X and Y, then keys up to the limit
    EXPECT_EQ(u8(layer.aColumns[size_t(limit - 1)].name), std::string("K") + std::to_string(lastKey));
    EXPECT_EQ(u8(geoData_getValueByName(geoSet, points, 0, QStringLiteral("K0"))), "v0");
    EXPECT_EQ(u8(geoData_getValueByName(geoSet, points, lastKey, QStringLiteral("K%1").arg(lastKey))),
              std::string("v") + std::to_string(lastKey));
    // X still has a column, so the last record keeps its coordinates even though its own K key was
    // dropped.
    EXPECT_EQ(u8(geoData_getValueByName(geoSet, points, records - 1, QStringLiteral("X"))), "1");
    EXPECT_EQ(pointsOf(geoSet, points, records - 1), (Points{{1, 2, false}}));
    qsizetype chars = 0;
    for (int e = 0; e < layer.elementCount; ++e)
        chars += layer.aElements[size_t(e)].sColumnValues.size();
    // Bounds the stored text per record to the limit plus a small slack, which shows that dropped
    // keys leave no empty placeholders behind.
    EXPECT_LE(chars, qsizetype(records) * (limit + 16));
    // With records = limit + 10, the dropped keys are K(limit-6) through K(limit+9), which makes
    // 16. The message names the limit, that count and the first dropped key.
    const QString expected = QStringLiteral("mehr als %1 Spalten: die Werte von %2 weiteren Spalten wurden nicht gelesen "
                                            "(die erste: K%3)")
                                 .arg(limit)
                                 .arg(records - lastKey - 1)
                                 .arg(lastKey + 1);
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceSqd"), expected));
    // An empty module argument matches the same message reported outside the SQD module, i.e. to
    // the user.
    EXPECT_TRUE(trace.contains(QString(), expected));
}

TEST_F(SqdTest, DataSetsOnlyFileGivesTheDataLayer)
{
    // A file with only SATZTYP records and an .sqs suffix gives just the data layer. A lower-case
    // "satztyp" also starts a record. The dot in the directory name must not cut the output base
    // name.
    load("SATZTYP A\nK 1\nsatztyp B\nK 2\nL 3\n", QStringLiteral("with.dot/d.sqs"));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& l = geoSet.aLayers[0];
    EXPECT_EQ(u8(l.layerName), "d.sqs (Data)");
    EXPECT_EQ(l.graphicType, gtAttr);
    // Columns SATZTYP, K, L are collected over all records. The first record lacks L, so its value
    // is empty.
    EXPECT_EQ(valuesOf(l), (std::vector<std::string>{"A#1##", "B#2#3#"}));
    EXPECT_EQ(l.dataFilename, dir.file(QStringLiteral("with.dot/d_data.vxm")));
    EXPECT_TRUE(QFile::exists(l.dataFilename));
}

TEST_F(SqdTest, ReloadOfOneLayerIsRefused)
{
    // Scripted dialogs record the message instead of showing it.
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    const int index = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(index)].dataFilename = dir.write(QStringLiteral("r.sqd"), kFixture);
    geoSet.aLayers[size_t(index)].tableName = QStringLiteral("r.sqd");
    // A layer that names an SQD file cannot be reloaded alone, because one SQD file feeds several
    // layers. The call must report this, load nothing, write no VXM file and clear the loading
    // flag.
    geoLegend_loadLayerData(geoSet, index, false);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
    EXPECT_EQ(dialogs.requests[0].text, q(u"Sqd-Daten können nicht aus Legende geladen werden."));
    EXPECT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 0);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("r_point.vxm"))));
    EXPECT_FALSE(geoData_isLoading);
}

TEST_F(SqdTest, FailedSaveKeepsTheFileThatWasThere)
{
    const QString old = dir.write(QStringLiteral("t_point.vxm"), "old");
    // The hook vetoes the commit of any temporary file for the point layer, so only that save
    // fails.
    formatFiles_setBeforeCommitHook([](const QString& temp) { return !temp.contains(u"t_point"); });
    load(kFixture);
    EXPECT_EQ(readFileBytes(old), QByteArray("old"));
    // The layer whose file was not written keeps the SQD file; the others name their new files.
    ASSERT_EQ(geoSet.aLayers.size(), 4u);
    EXPECT_EQ(geoSet.aLayers[1].dataFilename, dir.file(QStringLiteral("t.sqd")));
    EXPECT_EQ(geoSet.aLayers[0].dataFilename, dir.file(QStringLiteral("t_line.vxm")));
    QStringList left = QDir(dir.path()).entryList(QDir::Files);
    left.sort();
    // No temporary files remain after the failed commit, and the old t_point.vxm is still there.
    EXPECT_EQ(left, (QStringList{"t.sqd", "t_data.vxm", "t_line.vxm", "t_point.vxm", "t_text.vxm"}));
}

TEST_F(SqdTest, AReadOnlyOutputIsKeptAndReported)
{
    std::vector<QString> messages;
    // The callback is a lambda without captures, so it reaches the local vector through this
    // static pointer.
    static std::vector<QString>* s_messages = nullptr;
    s_messages = &messages;
    debugMessage_setUserMessageCallback([](const QString& m) { s_messages->push_back(m); });
    const QString old = dir.write(QStringLiteral("t_line.vxm"), "old");
    // The old VXM file becomes read-only, so the line layer's save fails and is reported with the
    // path.
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0444), 0);
    load(kFixture);
    // Unregistering before the expectations keeps later tests from writing through the dangling
    // pointer.
    debugMessage_setUserMessageCallback(nullptr);
    EXPECT_EQ(readFileBytes(old), QByteArray("old"));
    EXPECT_EQ(messages, std::vector<QString>{
                            QStringLiteral("Datei '%1' kann nicht gespeichert werden: \"%1\" is read-only").arg(old)});
    // The layer keeps naming the SQD file: the file beside it does not hold its data.
    ASSERT_EQ(geoSet.aLayers.size(), 4u);
    EXPECT_EQ(geoSet.aLayers[0].dataFilename, dir.file(QStringLiteral("t.sqd")));
    EXPECT_EQ(geoSet.aLayers[1].dataFilename, dir.file(QStringLiteral("t_point.vxm")));
}

TEST_F(SqdTest, MissingFileLoadsNothing)
{
    // Nothing is loaded, and the loading flag is not left set by the early exit.
    datasourceSqd_loadLayer(geoSet, -1, dir.file(QStringLiteral("none.sqd")));
    EXPECT_TRUE(geoSet.aLayers.empty());
    EXPECT_FALSE(geoData_isLoading);
}

TEST_F(SqdTest, TruncatedFileAtEveryOffsetLoadsWithoutCrash)
{
    // Cuts the fixture at every byte, including length 0 and the full text, so each partial line
    // and header meets the reader once.
    for (int n = 0; n <= kFixture.size(); ++n) {
        SCOPED_TRACE(n);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        const QString path = dir.write(QStringLiteral("cut.sqd"), kFixture.left(n));
        datasourceSqd_loadLayer(gs, -1, path);
        // Three layers always appear. The data layer is added only once a SATZTYP line survives
        // the cut.
        ASSERT_GE(gs.aLayers.size(), 3u);
        EXPECT_LE(gs.aLayers.size(), 4u);
        for (size_t l = 0; l < gs.aLayers.size(); ++l)
            EXPECT_EQ(int(gs.aLayers[l].aPoints.size()), gs.aLayers[l].pointCount);
        EXPECT_FALSE(geoData_isLoading);
    }
}

} // namespace
