/*
 * Tests the NAS XML reader through datasourceXmlAlkis_loadLayer and
 * datasourceXmlAlkis_isAlkisFile, using small documents built as text and written to a temporary
 * directory. The helpers nas, member, curve and ring put feature members together. AlkisTest gives
 * each test a fresh geo set and a scripted dialog service that records user messages, and it calls
 * datasourceXmlAlkis_clear afterwards so no parsed state carries over. Table-driven suites cover
 * geometry, the mapping of attribute paths to columns, and file recognition. Single tests cover
 * layer order, type majority, reloads that reuse a parsed tree, layer and column budgets, file
 * dates, parse errors, entity and nesting limits, and cut or byte-altered input that must load
 * without a crash.
 */
#include "formats/datasourcealkis.h"

#include "formats/formatcolumns.h"
#include "formats/geolegend.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "tests/support/testsupport.h"
#include "tests/support/layerview.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using testtext::u8;
using layerview::columnsOf;

namespace {

// Two features of different types inside a wfs FeatureCollection: a building with a closed
// five-point ring and two attributes, one of them nested, then a parcel with a single point. Later
// tests cut, prefix and alter this text byte by byte, so changing it moves every offset they
// derive from it.
const QByteArray kFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<AX_Bestandsdatenauszug xmlns:gml="http://www.opengis.net/gml" xmlns:wfs="http://www.opengis.net/wfs">
<enthaelt><wfs:FeatureCollection>
<gml:featureMember><AX_Gebaeude gml:id="DEBY0001">
<gebaeudefunktion>2000</gebaeudefunktion>
<lebenszeitintervall><AA_Lebenszeitintervall><beginnt>2020-01-01</beginnt></AA_Lebenszeitintervall></lebenszeitintervall>
<position><gml:Polygon><gml:exterior><gml:Ring><gml:curveMember><gml:Curve><gml:segments><gml:LineStringSegment>
<gml:posList>0 0 10 0 10 10 0 10 0 0</gml:posList>
</gml:LineStringSegment></gml:segments></gml:Curve></gml:curveMember></gml:Ring></gml:exterior></gml:Polygon></position>
</AX_Gebaeude></gml:featureMember>
<gml:featureMember><AX_Flurstueck gml:id="DEBY0002">
<flurstuecksnummer><AX_Flurstuecksnummer><zaehler>12</zaehler></AX_Flurstuecksnummer></flurstuecksnummer>
<position><gml:Point><gml:pos>5 5</gml:pos></gml:Point></position>
</AX_Flurstueck></gml:featureMember>
</wfs:FeatureCollection></enthaelt></AX_Bestandsdatenauszug>
)";

// A NAS document holding the given feature members.
QByteArray nas(const QByteArray& members)
{
    // Unlike kFixture, this declares only the gml namespace and uses an unprefixed
    // FeatureCollection. Members are pasted in as given, so each must be well-formed XML itself.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AX_Bestandsdatenauszug xmlns:gml=\"http://www.opengis.net/gml\">\n"
           "<enthaelt><FeatureCollection>\n" +
           members + "</FeatureCollection></enthaelt></AX_Bestandsdatenauszug>\n";
}

// Wraps inner in a featureMember whose child element is named type and carries gml:id = id. The id
// becomes the feature's first column value, as the attribute cases show with T1.
QByteArray member(const char* type, const char* id, const QByteArray& inner)
{
    return QByteArray("<gml:featureMember><") + type + " gml:id=\"" + id + "\">" + inner + "</" + type +
           "></gml:featureMember>\n";
}

// A position holding one gml:Curve. segments is the caller's LineStringSegment or Arc elements,
// each with its own posList.
QByteArray curve(const QByteArray& segments)
{
    return "<position><gml:Curve><gml:segments>" + segments + "</gml:segments></gml:Curve></position>";
}

// A polygon boundary in the same nesting kFixture uses. The caller supplies the coordinate text,
// so closing the ring is up to the caller.
QByteArray ring(const QByteArray& posList)
{
    return "<gml:Ring><gml:curveMember><gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>" + posList +
           "</gml:posList></gml:LineStringSegment></gml:segments></gml:Curve></gml:curveMember></gml:Ring>";
}

// One loaded point as the tests compare it: coordinates, the part (seqIndex) it belongs to, and
// whether it is an arc's middle point. z is not compared.
struct Pt {
    double x;
    double y;
    int part;
    bool arc;
    bool operator==(const Pt&) const = default;
};
// Lets gtest print mismatched points readably, as (x, y #part arc).
void PrintTo(const Pt& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << " #" << p.part << (p.arc ? " arc" : "") << ")"; }

// Maps the points of element elem in layer layer to Pt through layerview::pointsOf, keeping only
// the fields the expectations use.
std::vector<Pt> pointsOf(const TGeoSet& set, int layer, int elem)
{
    return layerview::pointsOf(set, layer, elem, [](const TPnt& p) { return Pt{p.x, p.y, p.seqIndex, p.isArcPnt}; });
}

// Turns a case description into a gtest parameter name by replacing every non-alphanumeric byte
// with '_'. The cast to unsigned char keeps isalnum defined for bytes above 127. Two descriptions
// that differ only in punctuation would give the same name.
std::string caseName(const char* name)
{
    std::string n = name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// Every element's range matches the slots that carry its index.
void expectConsistentPoints(const TGeoSet& set)
{
    // geoData_checkLayer writes its findings into report. The test accepts exactly one report line
    // per layer; any other count prints the whole report joined by newlines.
    for (int l = 0; l < int(set.aLayers.size()); ++l) {
        TStringList report;
        geoData_checkLayer(set, l, report);
        EXPECT_EQ(report.count(), 1) << u8(report.items().join(u'\n'));
    }
}

// Shared fixture. SetUp initialises set so a test loading into it starts with no layers. TearDown
// resets the reader's module-level state, which holds the records listed by
// datasourceXmlAlkis_layers and the tree that reloads reuse.
class AlkisTest : public testing::Test {
protected:
    void SetUp() override { geoData_initGeoSet(set); }
    void TearDown() override { datasourceXmlAlkis_clear(); }

    // Writes text under name in the test directory and loads the whole file into set, with layer
    // index -1. Returns the path so tests can compare dataFilename or reload from it.
    QString load(const QByteArray& text, const QString& name = QStringLiteral("nas.xml"))
    {
        const QString path = dir.write(name, text);
        datasourceXmlAlkis_loadLayer(set, -1, path);
        return path;
    }

    TestDir dir;
    TGeoSet set;
    ScriptedDialogService dialogs;
    // Installs dialogs as the dialog service for the fixture's lifetime. It is declared after
    // dialogs, so it is destroyed first and never points at a destroyed service.
    ScopedDialogService dialogScope{&dialogs};
};

// Layers appear in order of first appearance, and both table and layer name are the lower-cased
// type. Nested attributes become dotted column paths after the id column, and sColumnValues holds
// each value ended by '#'. The ring's five coordinate pairs give five points in part 0, which
// makes the building layer a shape layer; the parcel layer is a point layer.
TEST_F(AlkisTest, FixtureGivesOneLayerPerTypeInOrderOfAppearance)
{
    const QString path = load(kFixture);
    ASSERT_EQ(set.aLayers.size(), 2u);
    const TLayer& buildings = set.aLayers[0];
    EXPECT_EQ(u8(buildings.layerName), "ax_gebaeude");
    EXPECT_EQ(u8(buildings.tableName), "ax_gebaeude");
    EXPECT_EQ(buildings.dataFilename, path);
    EXPECT_EQ(buildings.graphicType, gtShape);
    EXPECT_EQ(columnsOf(buildings), (std::vector<std::string>{"id", "gebaeudefunktion",
                                                              "lebenszeitintervall.AA_Lebenszeitintervall.beginnt"}));
    ASSERT_EQ(buildings.elementCount, 1);
    EXPECT_EQ(u8(buildings.aElements[0].sColumnValues), "DEBY0001#2000#2020-01-01#");
    EXPECT_EQ(pointsOf(set, 0, 0),
              (std::vector<Pt>{{0, 0, 0, false}, {10, 0, 0, false}, {10, 10, 0, false}, {0, 10, 0, false}, {0, 0, 0, false}}));

    const TLayer& parcels = set.aLayers[1];
    EXPECT_EQ(u8(parcels.layerName), "ax_flurstueck");
    EXPECT_EQ(parcels.graphicType, gtPoint);
    EXPECT_EQ(columnsOf(parcels), (std::vector<std::string>{"id", "flurstuecksnummer.AX_Flurstuecksnummer.zaehler"}));
    ASSERT_EQ(parcels.elementCount, 1);
    EXPECT_EQ(u8(parcels.aElements[0].sColumnValues), "DEBY0002#12#");
    EXPECT_EQ(pointsOf(set, 1, 0), (std::vector<Pt>{{5, 5, 0, false}}));
    EXPECT_TRUE(dialogs.requests.empty());
    expectConsistentPoints(set);

    // The reader's own list holds one record per parsed layer. coordCount counts the coordinate
    // pairs read: 5 for the ring and 1 for the point.
    ASSERT_EQ(datasourceXmlAlkis_layers().size(), 2u);
    EXPECT_EQ(datasourceXmlAlkis_layers()[0].coordCount, 5);
    EXPECT_EQ(datasourceXmlAlkis_layers()[1].coordCount, 1);
}

// Geometry of one feature, and the layer type it gives.
struct GeometryCase {
    const char* name;
    QByteArray inner;
    // Expected points in file order. An empty list means the feature loads without geometry.
    std::vector<Pt> points;
    int graphicType;
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

// Expected result of the 12000-point case: x runs from 0 to n-1 and y cycles through 0..6,
// matching manyPosList, all in part 0.
std::vector<Pt> manyPoints(int n)
{
    std::vector<Pt> out;
    for (int i = 0; i < n; ++i)
        out.push_back({double(i), double(i % 7), 0, false});
    return out;
}

// The same sequence as coordinate text, each number followed by a blank. For example, n = 3 gives
// "0 0 1 1 2 2 ".
QByteArray manyPosList(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += QByteArray::number(i) + ' ' + QByteArray::number(i % 7) + ' ';
    return out;
}

// Each case is one feature's inner XML, its expected points and the expected layer type. Worked
// example, the arc case: the line segment gives (0,0) and (10,0); the arc's posList repeats (10,0)
// as a point of its own, then (15,5) flagged as arc, then (20,0), five points in all. srsDimension
// 3 on the posList or on an enclosing geometry makes the reader take triples and keep the first
// two numbers. The 12000-point case checks that a posList is not cut off at 10001 points.
const GeometryCase kGeometryCases[] = {
    {"exterior and interior ring give two closed parts",
     "<position><gml:Polygon><gml:exterior>" + ring("0 0 10 0 10 10 0 0") + "</gml:exterior><gml:interior>" +
         ring("2 2 3 2 3 3 2 2") + "</gml:interior></gml:Polygon></position>",
     {{0, 0, 0, false}, {10, 0, 0, false}, {10, 10, 0, false}, {0, 0, 0, false}, {2, 2, 1, false}, {3, 2, 1, false},
      {3, 3, 1, false}, {2, 2, 1, false}},
     gtShape},
    {"an arc marks exactly its middle point",
     curve("<gml:LineStringSegment><gml:posList>0 0 10 0</gml:posList></gml:LineStringSegment>"
           "<gml:Arc><gml:posList>10 0 15 5 20 0</gml:posList></gml:Arc>"),
     {{0, 0, 0, false}, {10, 0, 0, false}, {10, 0, 0, false}, {15, 5, 0, true}, {20, 0, 0, false}}, gtLine},
    {"a single pos is a point", "<position><gml:Point><gml:pos>5 6</gml:pos></gml:Point></position>",
     {{5, 6, 0, false}}, gtPoint},
    {"a pos with a height takes its first two numbers",
     "<position><gml:Point srsDimension=\"3\"><gml:pos>5 6 7</gml:pos></gml:Point></position>", {{5, 6, 0, false}},
     gtPoint},
    {"a posList of three numbers per point",
     curve("<gml:LineStringSegment><gml:posList srsDimension=\"3\">0 0 1 10 0 2 10 10 3</gml:posList>"
           "</gml:LineStringSegment>"),
     {{0, 0, 0, false}, {10, 0, 0, false}, {10, 10, 0, false}}, gtLine},
    {"srsDimension of an enclosing geometry",
     "<position><gml:LineString srsDimension=\"3\"><gml:posList>0 0 1 10 0 2</gml:posList></gml:LineString></position>",
     {{0, 0, 0, false}, {10, 0, 0, false}}, gtLine},
    {"an unpaired last number is dropped",
     curve("<gml:LineStringSegment><gml:posList>0 0 10 0 7</gml:posList></gml:LineStringSegment>"),
     {{0, 0, 0, false}, {10, 0, 0, false}}, gtLine},
    {"numbers over several lines and blanks",
     curve("<gml:LineStringSegment><gml:posList>\n  0   0\n\t10 0  \n</gml:posList></gml:LineStringSegment>"),
     {{0, 0, 0, false}, {10, 0, 0, false}}, gtLine},
    {"an unreadable number gives 0", "<position><gml:Point><gml:pos>x 6</gml:pos></gml:Point></position>",
     {{0, 6, 0, false}}, gtPoint},
    {"a pos with one number gives no point", "<position><gml:Point><gml:pos>5</gml:pos></gml:Point></position>", {},
     gtPoint},
    {"more points than 10001", curve("<gml:LineStringSegment><gml:posList>" + manyPosList(12000) +
                                     "</gml:posList></gml:LineStringSegment>"),
     manyPoints(12000), gtLine},
};

// Runs each GeometryCase through the full fixture, so SetUp and TearDown still apply to every
// case.
class AlkisGeometryTest : public AlkisTest, public testing::WithParamInterface<GeometryCase> {};

// Every case is wrapped as a single AX_Test feature, so exactly one layer with one element must
// result, and the point slots must stay consistent whatever the geometry.
TEST_P(AlkisGeometryTest, Loads)
{
    const GeometryCase& c = GetParam();
    load(nas(member("AX_Test", "T1", c.inner)));
    ASSERT_EQ(set.aLayers.size(), 1u);
    ASSERT_EQ(set.aLayers[0].elementCount, 1);
    EXPECT_EQ(pointsOf(set, 0, 0), c.points);
    EXPECT_EQ(set.aLayers[0].graphicType, c.graphicType);
    expectConsistentPoints(set);
}

// Names each instance after its description through caseName, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Cases, AlkisGeometryTest, testing::ValuesIn(kGeometryCases),
                         [](const testing::TestParamInfo<GeometryCase>& info) { return caseName(info.param.name); });

// Which child elements become columns, and the values they give.
struct AttributeCase {
    const char* name;
    QByteArray inner;
    std::vector<std::string> columns;
    std::string values;
};
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

// Column paths join element names below the feature with '.', down to three levels. A position
// element is geometry. At the first level, neither it nor its children give a column. At the
// second level it is dropped from the path, leaving an empty segment as in "a..h". At the third
// level nothing is stored. For duplicate paths the last value wins. A '#' inside a value becomes
// &035, because '#' ends each value. Empty elements add no column.
const AttributeCase kAttributeCases[] = {
    {"three levels are stored, a fourth is not", "<a>1</a><b><c>2</c><d><e>3</e><f><g>4</g></f></d></b>",
     {"id", "a", "b.c", "b.d.e"}, "T1#1#2#3#"},
    {"a first-level position gives no columns", "<position><x>1</x><y><z>2</z></y></position><a>3</a>", {"id", "a"},
     "T1#3#"},
    {"below a second-level position", "<a><position><h>1</h><i><j>2</j></i></position></a>", {"id", "a..h"}, "T1#1#"},
    {"a position at the third level gives nothing", "<a><b><position>1</position><c>2</c></b></a>", {"id", "a.b.c"},
     "T1#2#"},
    {"names keep their prefix", "<adv:a>1</adv:a><adv:b><adv:c>2</adv:c></adv:b>", {"id", "adv:a", "adv:b.adv:c"},
     "T1#1#2#"},
    {"the later of two equal paths counts", "<a>1</a><a>2</a>", {"id", "a"}, "T1#2#"},
    {"a hash is escaped", "<a>x#y</a>", {"id", "a"}, "T1#x&035y#"},
    {"empty elements give no column", "<a/><b></b><c>1</c>", {"id", "c"}, "T1#1#"},
};

class AlkisAttributeTest : public AlkisTest, public testing::WithParamInterface<AttributeCase> {};

// Checks only columns and values; these features carry no geometry.
TEST_P(AlkisAttributeTest, Loads)
{
    const AttributeCase& c = GetParam();
    load(nas(member("AX_Test", "T1", c.inner)));
    ASSERT_EQ(set.aLayers.size(), 1u);
    EXPECT_EQ(columnsOf(set.aLayers[0]), c.columns);
    ASSERT_EQ(set.aLayers[0].elementCount, 1);
    EXPECT_EQ(u8(set.aLayers[0].aElements[0].sColumnValues), c.values);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlkisAttributeTest, testing::ValuesIn(kAttributeCases),
                         [](const testing::TestParamInfo<AttributeCase>& info) { return caseName(info.param.name); });

// Feature types match without regard to case, so the third member, ax_a, joins the AX_A layer. A
// layer's columns are the union over all its features in first-seen order. Feature 1 therefore
// gets an empty c value ("1#1##") and feature 3 an empty a value ("3##3#").
TEST_F(AlkisTest, ColumnsOfAllFeaturesOfAType)
{
    load(nas(member("AX_A", "1", "<a>1</a>") + member("AX_B", "2", "<b>2</b>") + member("ax_a", "3", "<c>3</c>")));
    ASSERT_EQ(set.aLayers.size(), 2u);
    EXPECT_EQ(columnsOf(set.aLayers[0]), (std::vector<std::string>{"id", "a", "c"}));
    ASSERT_EQ(set.aLayers[0].elementCount, 2);
    EXPECT_EQ(u8(set.aLayers[0].aElements[0].sColumnValues), "1#1##");
    EXPECT_EQ(u8(set.aLayers[0].aElements[1].sColumnValues), "3##3#");
    EXPECT_EQ(u8(set.aLayers[1].aElements[0].sColumnValues), "2#2#");
    // No geometry at all: the layer stays a point layer.
    EXPECT_EQ(set.aLayers[0].graphicType, gtPoint);
}

// Each case pairs a set of members with the expected layer type. The closed curve ends 0.0005 away
// from its start and still counts as closed, as the shape case shows. Worked example: two closed
// curves against one open curve give gtShape, while one closed and one open curve tie and leave
// the initial point type.
TEST_F(AlkisTest, LayerTypeFollowsTheMajority)
{
    const QByteArray point = "<position><gml:Point><gml:pos>1 1</gml:pos></gml:Point></position>";
    const QByteArray open = curve("<gml:LineStringSegment><gml:posList>0 0 1 1</gml:posList></gml:LineStringSegment>");
    const QByteArray closed =
        curve("<gml:LineStringSegment><gml:posList>0 0 1 1 1 0 0 0.0005</gml:posList></gml:LineStringSegment>");
    const std::vector<std::pair<QByteArray, int>> cases = {
        {member("AX_T", "1", point) + member("AX_T", "2", point) + member("AX_T", "3", open), gtPoint},
        {member("AX_T", "1", point) + member("AX_T", "2", open), gtLine},
        {member("AX_T", "1", open) + member("AX_T", "2", open) + member("AX_T", "3", closed), gtLine},
        {member("AX_T", "1", closed) + member("AX_T", "2", closed) + member("AX_T", "3", open), gtShape},
        {member("AX_T", "1", closed) + member("AX_T", "2", open), gtPoint},  // a tie keeps the type
    };
    // Each case loads into its own geo set and overwrites types.xml, so no layer carries over
    // between cases. SCOPED_TRACE names the failing index.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        TGeoSet other;
        geoData_initGeoSet(other);
        datasourceXmlAlkis_loadLayer(other, -1, dir.write(QStringLiteral("types.xml"), nas(cases[i].first)));
        ASSERT_EQ(other.aLayers.size(), 1u);
        EXPECT_EQ(other.aLayers[0].graphicType, cases[i].second);
    }
}

// An AX_B feature inside an AX_A feature's attributes is not read as a feature. Its type still
// gets a layer, but with no elements. Its point (9,9) does not reach the outer feature, whose only
// point is (1,2).
TEST_F(AlkisTest, NestedFeatureOfAnotherTypeIsSkipped)
{
    load(nas(member("AX_A", "1",
                    "<a>1</a><inner>" + member("AX_B", "2", "<b>2</b><position><gml:Point><gml:pos>9 9</gml:pos></gml:Point></position>") +
                        "</inner><position><gml:Point><gml:pos>1 2</gml:pos></gml:Point></position>")));
    ASSERT_EQ(set.aLayers.size(), 2u);
    EXPECT_EQ(set.aLayers[0].elementCount, 1);
    EXPECT_EQ(pointsOf(set, 0, 0), (std::vector<Pt>{{1, 2, 0, false}}));
    EXPECT_EQ(set.aLayers[1].elementCount, 0);
}

// What comes before the declaration on the first line is cut off.
TEST_F(AlkisTest, FirstLineIsCutToTheDeclaration)
{
    // Each prefix stands before the XML declaration on the first line; the empty prefix is the
    // control. Every variant must still give both layers and show no dialog.
    for (const QByteArray& prefix : {QByteArray("\xEF\xBB\xBF"), QByteArray("junk "), QByteArray("\xEF\xBB\xBFxx"), QByteArray()}) {
        SCOPED_TRACE(prefix.toStdString());
        TGeoSet other;
        geoData_initGeoSet(other);
        datasourceXmlAlkis_loadLayer(other, -1, dir.write(QStringLiteral("prefix.xml"), prefix + kFixture));
        ASSERT_EQ(other.aLayers.size(), 2u);
        EXPECT_EQ(other.aLayers[1].elementCount, 1);
        EXPECT_EQ(pointsOf(other, 1, 0), (std::vector<Pt>{{5, 5, 0, false}}));
    }
    EXPECT_TRUE(dialogs.requests.empty());
}

TEST_F(AlkisTest, TextIsReadAsUtf8)
{
    // The element text is a UTF-8 byte sequence, and the value read back must equal the same bytes
    // decoded as UTF-8, so any other decoding fails. Column 1 is the first column after id.
    load(nas(member("AX_T", "1", "<name>Stra\xC3\x9F" "e</name>")));
    ASSERT_EQ(set.aLayers.size(), 1u);
    EXPECT_EQ(geoData_getValue(set.aLayers[0].aElements[0], 1), QString::fromUtf8("Stra\xC3\x9F" "e"));
}

TEST_F(AlkisTest, MissingFileAddsNothing)
{
    // A missing file neither adds a layer nor leaves a record in the reader's list.
    datasourceXmlAlkis_loadLayer(set, -1, dir.file(QStringLiteral("missing.xml")));
    EXPECT_TRUE(set.aLayers.empty());
    EXPECT_TRUE(datasourceXmlAlkis_layers().empty());
}

// Reloading a layer of the same file reuses the tree (by name, whatever happened to the file since).
TEST_F(AlkisTest, ReloadReusesTheTreeOfTheSameFile)
{
    // nas.xml is rewritten before the first reload, yet the reload still yields the old parcel,
    // which shows the parsed tree was reused. The layer's elements and points are cleared first,
    // so the counts below show only what the reload added.
    const QString path = load(kFixture);
    ASSERT_EQ(set.aLayers.size(), 2u);
    dir.write(QStringLiteral("nas.xml"), nas(member("AX_Flurstueck", "X", "<other>1</other>")));
    TLayer& parcels = set.aLayers[1];
    parcels.aElements.clear();
    parcels.elementCount = 0;
    parcels.aPoints.clear();
    parcels.pointCount = 0;
    parcels.dataFilename = path.toUpper();  // the name is compared without regard to case
    // Layer index 1 with an empty name reloads that layer from its own dataFilename.
    datasourceXmlAlkis_loadLayer(set, 1, QString());
    ASSERT_EQ(set.aLayers.size(), 2u);
    ASSERT_EQ(set.aLayers[1].elementCount, 1);
    EXPECT_EQ(u8(set.aLayers[1].aElements[0].sColumnValues), "DEBY0002#12#");
    EXPECT_EQ(pointsOf(set, 1, 0), (std::vector<Pt>{{5, 5, 0, false}}));

    // Another file in between: the reload reads the layer's file again.
    TGeoSet other;
    geoData_initGeoSet(other);
    // Loading other.xml replaces the tree held for nas.xml. The next reload of layer 1 must
    // therefore parse nas.xml again, and it now sees the rewritten feature X with its column
    // other.
    datasourceXmlAlkis_loadLayer(other, -1, dir.write(QStringLiteral("other.xml"), kFixture));
    TLayer& again = set.aLayers[1];
    again.dataFilename = path;
    again.aElements.clear();
    again.elementCount = 0;
    again.aPoints.clear();
    again.pointCount = 0;
    datasourceXmlAlkis_loadLayer(set, 1, QString());
    ASSERT_EQ(set.aLayers[1].elementCount, 1);
    EXPECT_EQ(u8(set.aLayers[1].aElements[0].sColumnValues), "X#1#");
    EXPECT_EQ(columnsOf(set.aLayers[1]), (std::vector<std::string>{"id", "other"}));
}

TEST_F(AlkisTest, LayersOfALoadAreCapped)
{
    // More feature types than a load takes: the first types (in order of appearance) become layers,
    // the features of the others are not read, and the user is told how many were left out.
    TraceRecorder trace;
    const int limit = geoData_layersPerLoad;
    QByteArray members;
    // Types 0 to limit-1 get one feature each, and the five types past the budget get two. That
    // gives the 10 objects of 5 further tables the message names, the first of them AX_T<limit>.
    for (int i = 0; i < limit + 5; ++i) {
        const QByteArray type = "AX_T" + QByteArray::number(i);
        members += member(type.constData(), "a", "<name>x</name>");
        if (i >= limit) members += member(type.constData(), "b", "<name>y</name>");
    }
    load(nas(members));
    ASSERT_EQ(set.aLayers.size(), size_t(limit));
    EXPECT_EQ(u8(set.aLayers[0].tableName), "ax_t0");
    EXPECT_EQ(u8(set.aLayers[size_t(limit - 1)].tableName), "ax_t" + std::to_string(limit - 1));
    EXPECT_EQ(set.aLayers[size_t(limit - 1)].elementCount, 1);
    const QString expected = QStringLiteral("mehr als %1 Ebenen: 10 Objekte von 5 weiteren Tabellen wurden nicht "
                                            "gelesen (die erste: AX_T%1)")
                                 .arg(limit);
    // The same text is recorded under the reader's trace module.
    EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceXmlAlkis_traceModule), expected));
    EXPECT_TRUE(trace.contains(QString(), expected));  // shown to the user

    // A reload of a layer of that file still reads it.
    TLayer& last = set.aLayers[size_t(limit - 1)];
    last.aElements.clear();
    last.elementCount = 0;
    // The last kept layer, cleared above, gets its single feature back from the reload.
    datasourceXmlAlkis_loadLayer(set, limit - 1, QString());
    EXPECT_EQ(set.aLayers[size_t(limit - 1)].elementCount, 1);
}

TEST_F(AlkisTest, ReloadReadsItsTypeBeyondTheLayerBudget)
{
    // A legend may name a feature type that the whole-file load left out: its reload reads the file
    // again and takes that type, tells the user nothing (it makes no layers), and the next reload of
    // a type the load did take reuses what was read.
    const int limit = geoData_layersPerLoad;
    QByteArray members;
    // Type i gets one feature with id f<i>, value n<i> and a point at (i, 1), so each reload's
    // result shows which type it read.
    for (int i = 0; i < limit + 3; ++i) {
        const QByteArray type = "AX_T" + QByteArray::number(i);
        members += member(type.constData(), QByteArray("f" + QByteArray::number(i)).constData(),
                          "<name>n" + QByteArray::number(i) + "</name><position><gml:Point><gml:pos>" +
                              QByteArray::number(i) + " 1</gml:pos></gml:Point></position>");
    }
    const QString path = load(nas(members));
    ASSERT_EQ(set.aLayers.size(), size_t(limit));

    TraceRecorder trace;
    TGeoSet legend;
    geoData_initGeoSet(legend);
    // Assuming geoData_layersPerLoad is 1000, types 0 to 999 became layers. ax_t1001 and ax_t1002
    // were left out, while ax_t5 was kept. In this order, the reload of the kept type follows a
    // reread of the file.
    for (const char* type : {"ax_t1001", "ax_t5", "ax_t1002"}) {
        const int l = geoData_addLayer(legend);
        legend.aLayers[size_t(l)].tableName = QString::fromLatin1(type);
        legend.aLayers[size_t(l)].layerName = QString::fromLatin1(type);
        legend.aLayers[size_t(l)].dataFilename = path;
        datasourceXmlAlkis_loadLayer(legend, l, QString());
    }
    const std::vector<std::pair<std::string, int>> expected = {{"f1001", 1001}, {"f5", 5}, {"f1002", 1002}};
    for (int l = 0; l < 3; ++l) {
        const TLayer& layer = legend.aLayers[size_t(l)];
        ASSERT_EQ(layer.elementCount, 1) << l;
        EXPECT_FALSE(layer.isInvalidData) << l;
        EXPECT_EQ(u8(geoData_getValueByName(legend, l, 0, QStringLiteral("id"))), expected[size_t(l)].first);
        EXPECT_EQ(pointsOf(legend, l, 0), (std::vector<Pt>{{double(expected[size_t(l)].second), 1, 0, false}}));
    }
    // These reloads may trace no budget message; the word Ebenen appears in the layer budget
    // message.
    for (const TraceRecorder::Message& m : trace.messages)
        EXPECT_FALSE(m.text.contains(QStringLiteral("Ebenen"))) << u8(m.text);
}

TEST_F(AlkisTest, LayersTakeColumnsUpToTheLimit)
{
    // Every feature with an attribute of its own: the layer takes columns up to the limit, the values
    // of further attributes are not stored, and the user is told how many were left out.
    TraceRecorder trace;
    const int limit = formatColumns_perLayer;
    const int features = limit + 10;
    QByteArray members;
    for (int i = 0; i < features; ++i)
        members += member("AX_Gebaeude", "g", "<a" + QByteArray::number(i) + ">v" + QByteArray::number(i) + "</a" +
                                                   QByteArray::number(i) + ">");
    load(nas(members));
    ASSERT_EQ(set.aLayers.size(), 1u);
    const TLayer& layer = set.aLayers[0];
    ASSERT_EQ(layer.elementCount, features);
    ASSERT_EQ(int(layer.aColumns.size()), limit);
    const int lastPath = limit - 2;  // "id", then the paths up to the limit
    // Feature i carries attribute a<i>, so element lastPath holds the last stored column.
    EXPECT_EQ(u8(geoData_getValueByName(set, 0, 0, QStringLiteral("a0"))), "v0");
    EXPECT_EQ(u8(geoData_getValueByName(set, 0, lastPath, QStringLiteral("a%1").arg(lastPath))),
              std::string("v") + std::to_string(lastPath));
    // Worked example: the columns are id plus a0 to a(limit-2). The first value left out is
    // therefore a(limit-1) = lastPath + 1, and the number left out is features - lastPath - 1 =
    // (limit + 10) - (limit - 2) - 1 = 11.
    const QString expected = QStringLiteral("mehr als %1 Spalten: die Werte von %2 weiteren Spalten wurden nicht gelesen "
                                            "(die erste: a%3)")
                                 .arg(limit)
                                 .arg(features - lastPath - 1)
                                 .arg(lastPath + 1);
    EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceXmlAlkis_traceModule), expected));
    EXPECT_TRUE(trace.contains(QString(), expected));
}

TEST_F(AlkisTest, LayersAreStampedWithTheFileDate)
{
    // Loaded by extension, every layer of the file carries the file's date, after a reload too.
    geoLegend_initialize();
    const QString path = dir.write(QStringLiteral("stamp.xml"), kFixture);
    // A positive date is required, or the equality checks below could pass on zero dates.
    const long double date = geoLegend_getFileDate(path);
    ASSERT_GT(date, 0);
    geoLegend_loadDataFile(set, path);
    ASSERT_EQ(set.aLayers.size(), 2u);
    for (const TLayer& layer : set.aLayers) {
        EXPECT_EQ(layer.dataFileDate, date) << u8(layer.tableName);
        EXPECT_GT(layer.dataFileLoadTimeStamp, 0) << u8(layer.tableName);
    }
    // The date is cleared before the reload to show that the reload stamps it again instead of
    // keeping the old value.
    set.aLayers[1].dataFileDate = 0;
    geoLegend_loadLayerData(set, 1, false);
    EXPECT_EQ(set.aLayers[1].elementCount, 1);
    EXPECT_EQ(set.aLayers[1].dataFileDate, date);
}

// Renaming the collection's closing tag makes the XML ill-formed only after both features are
// complete. Exactly one dialog starting with the parser text appears, the trace names the file,
// and both features are kept.
TEST_F(AlkisTest, ParseErrorShowsTheMessageAndKeepsWhatWasRead)
{
    TraceRecorder trace;
    QByteArray text = kFixture;
    text.replace("</wfs:FeatureCollection>", "</wfs:Wrong>");
    load(text);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_TRUE(dialogs.requests[0].text.startsWith(QStringLiteral("Can not read xml: ")));
    EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceXmlAlkis_traceModule), QStringLiteral("nas.xml")));
    ASSERT_EQ(set.aLayers.size(), 2u);
    EXPECT_EQ(set.aLayers[0].elementCount, 1);
    EXPECT_EQ(set.aLayers[1].elementCount, 1);
}

TEST_F(AlkisTest, NoExternalEntitiesAndLimitedNesting)
{
    const QString secret = dir.write(QStringLiteral("secret.txt"), "SECRET");
    // The DOCTYPE declares an external entity naming a file in the test directory, and the nas
    // header's own declaration is cut off with mid so the document has one declaration. Whatever
    // the load makes of the entity, no value may contain that file's text.
    load("<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret.toUtf8() + "\">]>\n" +
         nas(member("AX_T", "1", "<a>&e;</a>")).mid(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size()));
    for (const TLayer& l : set.aLayers)
        for (int e = 0; e < l.elementCount; ++e)
            EXPECT_FALSE(l.aElements[size_t(e)].sColumnValues.text().contains(QStringLiteral("SECRET")));

    TGeoSet deep;
    geoData_initGeoSet(deep);
    QByteArray nested;
    // 5000 unclosed <e> elements inside one feature. The test requires only that the load returns
    // and shows a message.
    for (int i = 0; i < 5000; ++i)
        nested += "<e>";
    datasourceXmlAlkis_loadLayer(deep, -1,
                                 dir.write(QStringLiteral("deep.xml"), nas(member("AX_T", "1", nested))));
    EXPECT_FALSE(dialogs.requests.empty());  // the depth limit ends the parse with a message
}

struct ContentCase {
    const char* name;
    const char* fileName;
    QByteArray text;
    bool expected;
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

QByteArray lines(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "<x/>\n";
    return out;
}

// Recognition needs the xml extension, in either case, and a type element such as AX_Gebaeude or
// ax_x within the first 100 lines. The 100/101 pair pins that line limit exactly.
const ContentCase kContentCases[] = {
    {"fixture", "nas.xml", kFixture, true},
    {"extension in upper case", "NAS.XML", kFixture, true},
    {"other extension", "nas.gml", kFixture, false},
    {"type element in line 100", "nas.xml", lines(99) + "<AX_Gebaeude>\n", true},
    {"type element only in line 101", "nas.xml", lines(100) + "<AX_Gebaeude>\n", false},
    {"lower case type", "nas.xml", "<ax_x/>", true},
    {"no type element", "nas.xml", "<?xml version=\"1.0\"?>\n<a/>\n", false},
};

class AlkisContentTest : public AlkisTest, public testing::WithParamInterface<ContentCase> {};

TEST_P(AlkisContentTest, Recognises)
{
    const ContentCase& c = GetParam();
    EXPECT_EQ(datasourceXmlAlkis_isAlkisFile(dir.write(QString::fromLatin1(c.fileName), c.text)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlkisContentTest, testing::ValuesIn(kContentCases),
                         [](const testing::TestParamInfo<ContentCase>& info) { return caseName(info.param.name); });

TEST_F(AlkisTest, MissingFileIsNoAlkisFile)
{
    // A file that does not exist is not recognised, even though its name ends in .xml.
    EXPECT_FALSE(datasourceXmlAlkis_isAlkisFile(dir.file(QStringLiteral("missing.xml"))));
}

// Every prefix of the fixture: no crash; a cut file shows the parse message; features complete
// before the cut are read.
TEST_F(AlkisTest, EveryTruncationLoadsWithoutCrash)
{
    // 20 is the length of "</gml:featureMember>", so firstEnd is the offset just past the first
    // feature. complete lies just past the last '>', leaving only the trailing newline after it.
    const qsizetype firstEnd = kFixture.indexOf("</gml:featureMember>") + 20;
    const qsizetype complete = kFixture.lastIndexOf('>') + 1;
    // Every length from 0 to the whole text, inclusive. Any cut shorter than complete must show
    // exactly one parse message. A cut at or after firstEnd keeps the building with its five
    // points, and a cut at or after complete gives both layers.
    for (qsizetype n = 0; n <= kFixture.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        TGeoSet other;
        geoData_initGeoSet(other);
        // The fixture's dialog record is shared across iterations, so it is cleared for each cut.
        dialogs.requests.clear();
        datasourceXmlAlkis_loadLayer(other, -1, dir.write(QStringLiteral("cut.xml"), kFixture.left(n)));
        EXPECT_LE(other.aLayers.size(), 2u);
        EXPECT_EQ(dialogs.requests.size(), n < complete ? 1u : 0u);
        if (n >= firstEnd) {
            ASSERT_GE(other.aLayers.size(), 1u);
            ASSERT_EQ(other.aLayers[0].elementCount, 1);
            EXPECT_EQ(pointsOf(other, 0, 0).size(), 5u);
        }
        if (n >= complete) {
            ASSERT_EQ(other.aLayers.size(), 2u);
            EXPECT_EQ(other.aLayers[1].elementCount, 1);
        }
    }
}

// Bytes changed one at a time: the load ends without a crash. Every second offset, in parts.
class AlkisTestInParts : public AlkisTest, public testing::WithParamInterface<int> { };

TEST_P(AlkisTestInParts, ChangedBytesNeverCrash)
{
    const char replacements[] = {'<', '>', '/', '"', '&', '\0', '\xFF', ' '};
    // Instance p tests offsets 2p, 2p + 2*kTableParts and so on, so the kTableParts instances
    // share out the even offsets between them. Each offset is tried with every replacement byte,
    // and only a finished load with at most the fixture's two layers is required.
    for (qsizetype i = 2 * GetParam(); i < kFixture.size(); i += 2 * kTableParts) {
        for (char r : replacements) {
            QByteArray text = kFixture;
            text[i] = r;
            TGeoSet other;
            geoData_initGeoSet(other);
            datasourceXmlAlkis_loadLayer(other, -1, dir.write(QStringLiteral("changed.xml"), text));
            EXPECT_LE(other.aLayers.size(), 2u);
        }
    }
}

// One instance per part, from 0 to kTableParts - 1.
INSTANTIATE_TEST_SUITE_P(Parts, AlkisTestInParts, testing::Range(0, kTableParts));

} // namespace
