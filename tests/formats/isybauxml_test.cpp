/*
 * Tests the ISYBAU XML reader in two ways. `datasourceIsybauXml_isIsybauXmlFile` must recognise a
 * file by its extension and leading elements. `datasourceIsybauXml_loadLayer` must turn the
 * `AbwassertechnischeAnlage` objects of the master data collection into a node point layer and an
 * edge line layer. Documents are assembled from the small builders below, written through
 * `TestDir` and loaded into a freshly initialised `TGeoSet`. Parameterised tables cover
 * recognition and the mapping of objects to nodes, edges, values and vertices. Further tests cover
 * decimal separators, geometry counts and version notes in the trace, missing and empty files,
 * reloads by data file name, deep nesting and truncation.
 */
#include "formats/datasourceisybauxml.h"

#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using testtext::u8;
using layerview::value;

namespace {

// One node S1 with a point and a cover shape, and one edge H1 whose line has three vertices:
// Start, Mitte and Ende.
const QByteArray kFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<Identifikation><Admindaten/><Datenkollektive><Stammdatenkollektiv>
 <AbwassertechnischeAnlage><Objektbezeichnung>S1</Objektbezeichnung>
  <Knoten><KnotenTyp>0</KnotenTyp><Schacht><Abdeckung><Deckelform>R</Deckelform></Abdeckung></Schacht></Knoten>
  <Geometrie><Geometriedaten><Knoten><Punkt><Rechtswert>3500000.5</Rechtswert><Hochwert>5800000.25</Hochwert></Punkt></Knoten></Geometriedaten></Geometrie>
 </AbwassertechnischeAnlage>
 <AbwassertechnischeAnlage><Objektbezeichnung>H1</Objektbezeichnung>
  <Kante><KantenTyp>0</KantenTyp><KnotenZulauf>S1</KnotenZulauf></Kante>
  <Geometrie><Geometriedaten><Kanten><Kante>
   <Start><Rechtswert>0</Rechtswert><Hochwert>0</Hochwert></Start>
   <Mitte><Rechtswert>5</Rechtswert><Hochwert>1</Hochwert></Mitte>
   <Ende><Rechtswert>10</Rechtswert><Hochwert>0</Hochwert></Ende>
  </Kante></Kanten></Geometriedaten></Geometrie></AbwassertechnischeAnlage>
</Stammdatenkollektiv></Datenkollektive></Identifikation>
)";

// A document whose master data collection holds the given objects.
QByteArray collection(const QByteArray& objects)
{
    // Omits the administration data, so the loader must find the master data collection without
    // it.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Identifikation>\n<Datenkollektive>\n<Stammdatenkollektiv>\n" +
           objects + "\n</Stammdatenkollektiv>\n</Datenkollektive>\n</Identifikation>\n";
}

QByteArray object(const QByteArray& inner) { return "<AbwassertechnischeAnlage>" + inner + "</AbwassertechnischeAnlage>\n"; }

// Wraps a node's coordinates in the element path the reader takes node points from.
QByteArray nodePoint(const char* x, const char* y)
{
    return QByteArray("<Geometrie><Geometriedaten><Knoten><Punkt><Rechtswert>") + x + "</Rechtswert><Hochwert>" + y +
           "</Hochwert></Punkt></Knoten></Geometriedaten></Geometrie>";
}

// Wraps edge vertices in the element path the reader takes edge lines from.
QByteArray edgeGeometry(const QByteArray& points)
{
    return "<Geometrie><Geometriedaten><Kanten><Kante>" + points + "</Kante></Kanten></Geometriedaten></Geometrie>";
}

// Builds one vertex element; the tag may be Start, Mitte, Ende or any other name to test which
// tags count.
QByteArray vertex(const char* tag, const char* x, const char* y)
{
    return QByteArray("<") + tag + "><Rechtswert>" + x + "</Rechtswert><Hochwert>" + y + "</Hochwert></" + tag + ">";
}

struct Pt {
    double x;
    double y;
    bool operator==(const Pt&) const = default;
};
void PrintTo(const Pt& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

std::vector<Pt> pointsOf(const TGeoSet& set, int layer, int elem)
{
    std::vector<Pt> out;
    for (const TPnt& p : geoData_getElemPoints(set, layer, elem)) {
        // Every vertex, including a middle one, must be stored as a plain point, never as an arc
        // point.
        EXPECT_FALSE(p.isArcPnt);
        out.push_back({p.x, p.y});
    }
    return out;
}

// Every element's range matches the slots that carry its index.
void expectConsistentPoints(const TGeoSet& set)
{
    for (int l = 0; l < int(set.aLayers.size()); ++l) {
        TStringList report;
        geoData_checkLayer(set, l, report);
        // A consistent layer yields exactly one report line; further lines are printed with the
        // failure.
        EXPECT_EQ(report.count(), 1) << u8(report.items().join(u'\n'));
    }
}

class IsybauXmlTest : public testing::Test {
protected:
    void SetUp() override { geoData_initGeoSet(set); }

    QString load(const QByteArray& text, const QString& name = QStringLiteral("isy.xml"))
    {
        // The path is returned so the reload test can point a layer at the same file.
        const QString path = dir.write(name, text);
        // Layer index -1 requests a fresh load that appends the two layers.
        datasourceIsybauXml_loadLayer(set, -1, path);
        return path;
    }

    TestDir dir;
    TGeoSet set;
};

TEST_F(IsybauXmlTest, FixtureGivesNodeAndEdgeLayers)
{
    // Records the trace so the absence of a "damaged" note can be checked at the end.
    TraceRecorder trace;
    load(kFixture);
    ASSERT_EQ(set.aLayers.size(), 2u);
    const TLayer& nodes = set.aLayers[0];
    const TLayer& edges = set.aLayers[1];
    EXPECT_EQ(u8(nodes.layerName), "Knotenstammdaten");
    EXPECT_EQ(u8(nodes.tableName), "Knotenstammdaten");
    EXPECT_EQ(u8(edges.layerName), "Kantenstammdaten");
    EXPECT_EQ(nodes.graphicType, gtPoint);
    EXPECT_EQ(edges.graphicType, gtLine);
    for (const TLayer* l : {&nodes, &edges}) {
        EXPECT_TRUE(l->isReadOnlyUserSet);
        // Unlike the exchange-file reader, the data of these layers is not read-only.
        EXPECT_FALSE(l->isReadOnlyData);
        EXPECT_TRUE(l->dataFilename.isEmpty());
        EXPECT_EQ(u8(l->labelTextColName), "Objektbezeichnung");
        EXPECT_EQ(l->labelColor, 255);
    }
    EXPECT_EQ(nodes.defaultSymbology.symbPoint.pointFillColor, 16777215);
    EXPECT_EQ(u8(edges.labelJustStr), "CB");
    // Both layers always get their full column sets (29 and 18); the empty-file test expects the
    // same counts.
    ASSERT_EQ(nodes.aColumns.size(), 29u);
    ASSERT_EQ(edges.aColumns.size(), 18u);
    EXPECT_EQ(u8(nodes.aColumns[28].name), "Gerinneform");
    EXPECT_EQ(u8(edges.aColumns[17].name), "DMPLaenge");

    ASSERT_EQ(nodes.elementCount, 1);
    EXPECT_EQ(value(set, 0, 0, "Objektbezeichnung"), "S1");
    EXPECT_EQ(value(set, 0, 0, "KnotenTyp"), "0");
    EXPECT_EQ(value(set, 0, 0, "Deckelform"), "R");
    // Each of the 29 values is followed by '#'. Only `Objektbezeichnung`, `KnotenTyp` and
    // `Deckelform` are filled, and every other column is empty.
    EXPECT_EQ(u8(nodes.aElements[0].sColumnValues), "S1#####0######R##################");
    EXPECT_EQ(pointsOf(set, 0, 0), (std::vector<Pt>{{3500000.5, 5800000.25}}));

    ASSERT_EQ(edges.elementCount, 1);
    EXPECT_EQ(value(set, 1, 0, "Objektbezeichnung"), "H1");
    EXPECT_EQ(value(set, 1, 0, "KnotenZulauf"), "S1");
    // Vertices keep document order, with the middle vertex between start and end.
    EXPECT_EQ(pointsOf(set, 1, 0), (std::vector<Pt>{{0, 0}, {5, 1}, {10, 0}}));
    // A complete file leaves no "damaged" note in the reader's trace.
    EXPECT_FALSE(trace.contains(QString::fromLatin1(datasourceIsybauXml_traceModule), QStringLiteral("damaged")));
    expectConsistentPoints(set);
}

struct ContentCase {
    const char* name;
    const char* fileName;
    QByteArray text;
    bool expected;
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

// Builds `count` filler lines, used to move an element to a chosen line number.
QByteArray linesBefore(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "<x/>\n";
    return out;
}

const ContentCase kContentCases[] = {
    {"fixture", "isy.xml", kFixture, true},
    {"extension in upper case", "ISY.XML", kFixture, true},
    {"other extension", "isy.txt", kFixture, false},
    {"data collections in line 100", "isy.xml", "<Identifikation>\n" + linesBefore(98) + "<Datenkollektive>\n", true},
    {"data collections only in line 101", "isy.xml", "<Identifikation>\n" + linesBefore(99) + "<Datenkollektive>\n",
     false},
    {"administration data", "isy.xml", "<identifikation>\n<ADMINDATEN>\n", true},
    {"identification alone", "isy.xml", "<Identifikation>\n<Other>\n", false},
    {"collections alone", "isy.xml", "<Datenkollektive>\n", false},
    {"empty file", "isy.xml", "", false},
};

class IsybauXmlContentTest : public IsybauXmlTest, public testing::WithParamInterface<ContentCase> {};

TEST_P(IsybauXmlContentTest, Recognises)
{
    const ContentCase& c = GetParam();
    // Each case writes its own file name, so the extension and the content are judged together.
    EXPECT_EQ(datasourceIsybauXml_isIsybauXmlFile(dir.write(QString::fromLatin1(c.fileName), c.text)), c.expected);
}

// gtest parameter names allow only letters, digits and '_'; the cast keeps `isalnum` defined for
// high bytes.
std::string caseName(const char* name)
{
    std::string n = name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, IsybauXmlContentTest, testing::ValuesIn(kContentCases),
                         [](const testing::TestParamInfo<ContentCase>& info) { return caseName(info.param.name); });

TEST_F(IsybauXmlTest, MissingFileIsNoIsybauFile)
{
    // A file that does not exist is simply not recognised.
    EXPECT_FALSE(datasourceIsybauXml_isIsybauXmlFile(dir.file(QStringLiteral("missing.xml"))));
}

// Which objects become nodes and edges, with what values and geometry.
struct ObjectCase {
    const char* name;
    QByteArray objects;
    // Names in element order; `edges` lists the edge layer's names the same way.
    std::vector<std::string> nodes;  // Objektbezeichnung of each node
    std::vector<std::string> edges;
    // Vertices of the first node and first edge; they are checked only when that layer has
    // elements.
    std::vector<Pt> firstNode;
    std::vector<Pt> firstEdge;
    std::vector<std::pair<const char*, const char*>> nodeValues;  // of the first node
};
void PrintTo(const ObjectCase& c, std::ostream* os) { *os << c.name; }

// Worked rules: an object is a node only with a `KnotenTyp` text and an edge only with a
// `KantenTyp` text, and it can be both. Vertices follow document order, so Ende before Start
// reverses the line. Per column the first text found wins, even in a later repeated branch. An
// unconvertible or empty node coordinate leaves the node without a point, an unconvertible edge
// vertex is dropped, and tags other than Start, Mitte and Ende add nothing. Entities such as
// "&amp;" are decoded.
const ObjectCase kObjectCases[] = {
    {"object without node type is no node",
     object("<Objektbezeichnung>A</Objektbezeichnung><Knoten><Schacht/></Knoten>" + nodePoint("1", "2")), {}, {}, {},
     {}, {}},
    {"object with node and edge type is in both layers",
     object("<Objektbezeichnung>B</Objektbezeichnung><Knoten><KnotenTyp>1</KnotenTyp></Knoten>"
            "<Kante><KantenTyp>0</KantenTyp></Kante><Geometrie><Geometriedaten><Knoten><Punkt><Rechtswert>1"
            "</Rechtswert><Hochwert>2</Hochwert></Punkt></Knoten><Kanten><Kante>" +
            vertex("Start", "1", "2") + vertex("Ende", "3", "4") + "</Kante></Kanten></Geometriedaten></Geometrie>"),
     {"B"}, {"B"}, {{1, 2}}, {{1, 2}, {3, 4}}, {}},
    {"element names in any case",
     "<abwassertechnischeanlage><OBJEKTBEZEICHNUNG>C</OBJEKTBEZEICHNUNG><knoten><knotentyp>2</knotentyp></knoten>"
     "<geometrie><geometriedaten><knoten><punkt><rechtswert>7</rechtswert><hochwert>8</hochwert></punkt></knoten>"
     "</geometriedaten></geometrie></abwassertechnischeanlage>",
     {"C"}, {}, {{7, 8}}, {}, {{"KnotenTyp", "2"}}},
    {"end before start runs from the end",
     object("<Objektbezeichnung>D</Objektbezeichnung><Kante><KantenTyp>0</KantenTyp></Kante>" +
            edgeGeometry(vertex("Ende", "10", "0") + vertex("Start", "0", "0"))),
     {}, {"D"}, {}, {{10, 0}, {0, 0}}, {}},
    {"the first branch with a text wins",
     object("<Objektbezeichnung>E</Objektbezeichnung><Knoten><KnotenTyp>0</KnotenTyp><Schacht><Innenschutz>x"
            "</Innenschutz></Schacht><Schacht><Einstieghilfe>J</Einstieghilfe></Schacht></Knoten>"),
     {"E"}, {}, {}, {}, {{"Einstieghilfe", "J"}, {"Innenschutz", "x"}}},
    {"a coordinate that does not convert gives no point",
     object("<Objektbezeichnung>F</Objektbezeichnung><Knoten><KnotenTyp>0</KnotenTyp></Knoten>" +
            nodePoint("abc", "2")),
     {"F"}, {}, {}, {}, {}},
    {"an empty coordinate gives no point",
     object("<Objektbezeichnung>G</Objektbezeichnung><Knoten><KnotenTyp>0</KnotenTyp></Knoten>" + nodePoint("", "2")),
     {"G"}, {}, {}, {}, {}},
    {"an edge vertex that does not convert is left out",
     object("<Objektbezeichnung>H</Objektbezeichnung><Kante><KantenTyp>0</KantenTyp></Kante>" +
            edgeGeometry(vertex("Start", "0", "0") + vertex("Mitte", "x", "1") + vertex("Ende", "2", "0") +
                         vertex("Other", "9", "9"))),
     {}, {"H"}, {}, {{0, 0}, {2, 0}}, {}},
    {"a hash in a value is kept",
     object("<Objektbezeichnung>S#1&amp;2</Objektbezeichnung><Knoten><KnotenTyp>0</KnotenTyp></Knoten>"), {"S#1&2"},
     {}, {}, {}, {}},
    {"objects in document order",
     object("<Objektbezeichnung>N1</Objektbezeichnung><Knoten><KnotenTyp>0</KnotenTyp></Knoten>" + nodePoint("1", "1")) +
         object("<Objektbezeichnung>N2</Objektbezeichnung><Knoten><KnotenTyp>0</KnotenTyp></Knoten>" +
                nodePoint("2", "2")),
     {"N1", "N2"}, {}, {{1, 1}}, {}, {}},
};

class IsybauXmlObjectTest : public IsybauXmlTest, public testing::WithParamInterface<ObjectCase> {};

TEST_P(IsybauXmlObjectTest, Loads)
{
    const ObjectCase& c = GetParam();
    // Every case wraps its objects in the same minimal document without administration data.
    load(collection(c.objects));
    ASSERT_EQ(set.aLayers.size(), 2u);
    std::vector<std::string> nodes;
    for (int e = 0; e < set.aLayers[0].elementCount; ++e)
        nodes.push_back(value(set, 0, e, "Objektbezeichnung"));
    std::vector<std::string> edges;
    for (int e = 0; e < set.aLayers[1].elementCount; ++e)
        edges.push_back(value(set, 1, e, "Objektbezeichnung"));
    EXPECT_EQ(nodes, c.nodes);
    EXPECT_EQ(edges, c.edges);
    // An empty expected list cannot be checked against a missing element, so points are compared
    // only when the layer has one.
    if (!nodes.empty()) {
        EXPECT_EQ(pointsOf(set, 0, 0), c.firstNode);
    }
    if (!edges.empty()) {
        EXPECT_EQ(pointsOf(set, 1, 0), c.firstEdge);
    }
    for (const auto& [column, expected] : c.nodeValues)
        EXPECT_EQ(value(set, 0, 0, column), expected) << column;
}

INSTANTIATE_TEST_SUITE_P(Cases, IsybauXmlObjectTest, testing::ValuesIn(kObjectCases),
                         [](const testing::TestParamInfo<ObjectCase>& info) { return caseName(info.param.name); });

// XML numbers carry "." whatever the process decimal separator is.
TEST_F(IsybauXmlTest, CoordinatesReadUnderEitherDecimalSeparator)
{
    // XML coordinates always use '.', so the result must not change with the process setting.
    for (QChar separator : {QChar(u'.'), QChar(u',')}) {
        SCOPED_TRACE(separator.toLatin1());
        DecimalSeparatorScope scope(separator);
        TGeoSet other;
        geoData_initGeoSet(other);
        datasourceIsybauXml_loadLayer(other, -1, dir.write(QStringLiteral("sep.xml"), kFixture));
        ASSERT_EQ(other.aLayers.size(), 2u);
        EXPECT_EQ(pointsOf(other, 0, 0), (std::vector<Pt>{{3500000.5, 5800000.25}}));
    }
}

TEST_F(IsybauXmlTest, ObjectsWithoutGeometryAndAnotherVersionAreReported)
{
    // Objects whose geometry is not where this reader looks are counted; a file of a version whose
    // layout is not the one read says so to the user.
    const QByteArray node = object("<Objektbezeichnung>S1</Objektbezeichnung><Knoten><KnotenTyp>0</KnotenTyp></Knoten>" +
                                   nodePoint("1", "2"));
    const QByteArray edge = object("<Objektbezeichnung>H1</Objektbezeichnung><Kante><KantenTyp>0</KantenTyp></Kante>" +
                                   edgeGeometry(vertex("Start", "0", "0") + vertex("Ende", "1", "0")));
    // The line kept in another place (a later layout): not read.
    const QByteArray elsewhere = object("<Objektbezeichnung>H2</Objektbezeichnung><Kante><KantenTyp>0</KantenTyp></Kante>"
                                        "<Geometrie><Geometriedaten><Kanten><Kante><Polygon>" +
                                        vertex("Start", "0", "0") + vertex("Ende", "1", "0") +
                                        "</Polygon></Kante></Kanten></Geometriedaten></Geometrie>");
    // Builds a document with an optional `Version` element; nullptr leaves it out.
    auto document = [](const char* version, const QByteArray& objects) {
        QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Identifikation>\n";
        if (version) head += QByteArray("<Version>") + version + "</Version>\n";
        return head + "<Admindaten/>\n<Datenkollektive>\n<Stammdatenkollektiv>\n" + objects +
               "</Stammdatenkollektiv>\n</Datenkollektive>\n</Identifikation>\n";
    };
    const QString module = QString::fromLatin1(datasourceIsybauXml_traceModule);
    struct Case {
        const char* name;
        QByteArray text;
        // When set, a matching log line in the reader's module must appear; otherwise none may.
        const char* counted;  // the count in the log, nullptr for none
        const char* shown;    // the version note the user is shown, nullptr for nothing shown
    };
    // In the later version, the node has its point (0 of 1 without geometry), while the two
    // "elsewhere" edges lack one (2 of 3). When nothing lacks geometry, no count is logged. The
    // version note appears only for a version other than 2006 or 2013.
    const std::vector<Case> cases = {
        {"later version", document("2017-07", node + edge + elsewhere + elsewhere),
         "isy.xml\": 0 von 1 Knoten und 2 von 3 Kanten ohne Geometrie.",
         "isy.xml\" hat die Version 2017-07; gelesen wird der Aufbau der Versionen 2006 und 2013."},
        {"version read", document("2013-02", node + edge + elsewhere),
         "isy.xml\": 0 von 1 Knoten und 1 von 2 Kanten ohne Geometrie.", nullptr},
        {"no version", document(nullptr, elsewhere), "0 von 0 Knoten und 1 von 1 Kanten ohne Geometrie.", nullptr},
        {"all read", document("2006", node + edge), nullptr, nullptr},
        {"later version, all read", document("2017-07", node + edge), nullptr,
         "isy.xml\" hat die Version 2017-07; gelesen wird der Aufbau der Versionen 2006 und 2013."},
    };
    for (const Case& c : cases) {
        TGeoSet g;
        geoData_initGeoSet(g);
        TraceRecorder trace;
        datasourceIsybauXml_loadLayer(g, -1, dir.write(QStringLiteral("isy.xml"), c.text));
        ASSERT_EQ(g.aLayers.size(), 2u) << c.name;
        bool counted = false;
        bool shown = false;
        for (const TraceRecorder::Message& m : trace.messages) {
            // The geometry count comes from the reader's module at level 0.
            if (m.text.contains(QStringLiteral("ohne Geometrie")) && m.module == module) {
                EXPECT_EQ(m.level, 0) << c.name;
                // Failing when `c.counted` is null makes an unexpected count message fail the
                // case.
                EXPECT_TRUE(c.counted && m.text.contains(QString::fromUtf8(c.counted))) << c.name << ": " << u8(m.text);
                counted = true;
            }
            // The note to the user has no module and mentions "ISYBAU-XML". It must carry the
            // version text and, when a count is expected, the count as well.
            if (m.module.isEmpty() && m.text.contains(QStringLiteral("ISYBAU-XML"))) {
                // The user learns the version and, when objects came without geometry, how many.
                EXPECT_TRUE(c.shown && m.text.contains(QString::fromUtf8(c.shown))) << c.name << ": " << u8(m.text);
                if (c.counted) {
                    EXPECT_TRUE(m.text.contains(QString::fromUtf8(c.counted))) << c.name << ": " << u8(m.text);
                }
                shown = true;
            }
        }
        // Each expected message must have been seen, and neither may appear when it is not
        // expected.
        EXPECT_EQ(counted, c.counted != nullptr) << c.name;
        EXPECT_EQ(shown, c.shown != nullptr) << c.name;
    }
}

TEST_F(IsybauXmlTest, MissingFileAddsNoLayer)
{
    // Unlike the exchange-file reader, a missing file adds no layers at all.
    datasourceIsybauXml_loadLayer(set, -1, dir.file(QStringLiteral("missing.xml")));
    EXPECT_TRUE(set.aLayers.empty());
}

TEST_F(IsybauXmlTest, FileWithoutMasterDataGivesTwoEmptyLayers)
{
    // No master data collection, a wrong root element and plain non-XML text all give the two
    // layers, empty but with their full column sets.
    for (const QByteArray& text :
         {QByteArray("<?xml version=\"1.0\"?>\n<Identifikation><Datenkollektive/></Identifikation>\n"),
          QByteArray("<?xml version=\"1.0\"?>\n<Other><Datenkollektive><Stammdatenkollektiv>" +
                     object("<Knoten><KnotenTyp>0</KnotenTyp></Knoten>") +
                     "</Stammdatenkollektiv></Datenkollektive></Other>\n"),
          QByteArray("not xml at all")}) {
        TGeoSet other;
        geoData_initGeoSet(other);
        datasourceIsybauXml_loadLayer(other, -1, dir.write(QStringLiteral("empty.xml"), text));
        ASSERT_EQ(other.aLayers.size(), 2u);
        EXPECT_EQ(other.aLayers[0].elementCount, 0);
        EXPECT_EQ(other.aLayers[1].elementCount, 0);
        EXPECT_EQ(other.aLayers[0].aColumns.size(), 29u);
        EXPECT_EQ(other.aLayers[1].aColumns.size(), 18u);
    }
}

TEST_F(IsybauXmlTest, ReloadReadsTheLayersOwnDataFile)
{
    const QString path = load(kFixture);
    ASSERT_EQ(set.aLayers.size(), 2u);
    // The layers carry no data file: a reload reads nothing.
    TLayer& nodes = set.aLayers[0];
    // Empties the node layer so any element after the reload must come from the reload itself.
    nodes.aElements.clear();
    nodes.elementCount = 0;
    // The layer has no data file name, so nothing is read; the path argument does not make a
    // reload read that file.
    datasourceIsybauXml_loadLayer(set, 0, path);
    EXPECT_EQ(set.aLayers.size(), 2u);
    EXPECT_EQ(set.aLayers[0].elementCount, 0);
    // With a data file name the layer is read again, nodes or edges by its table name.
    for (int layer : {0, 1}) {
        // Clears elements and points so the reloaded element and its vertices are the only ones
        // present.
        TLayer& l = set.aLayers[size_t(layer)];
        l.aElements.clear();
        l.elementCount = 0;
        l.aPoints.clear();
        l.pointCount = 0;
        // The layer's own data file name is what a reload reads; the table name decides whether
        // nodes or edges are taken.
        l.dataFilename = path;
        datasourceIsybauXml_loadLayer(set, layer, QString());
        ASSERT_EQ(set.aLayers[size_t(layer)].elementCount, 1);
    }
    EXPECT_EQ(pointsOf(set, 0, 0), (std::vector<Pt>{{3500000.5, 5800000.25}}));
    EXPECT_EQ(pointsOf(set, 1, 0), (std::vector<Pt>{{0, 0}, {5, 1}, {10, 0}}));
    // Reloading refills existing layers and adds none.
    EXPECT_EQ(set.aLayers.size(), 2u);
}

// Deeply nested elements inside an object: read without exhausting the stack.
TEST_F(IsybauXmlTest, DeepNestingIsReadWithoutCrash)
{
    QByteArray nested;
    // These 100000 `Knoten` elements are never closed, so the document is also malformed after the
    // first object.
    for (int i = 0; i < 100000; ++i)
        nested += "<Knoten>";
    load(collection(object("<Objektbezeichnung>A</Objektbezeichnung><Knoten><KnotenTyp>0</KnotenTyp></Knoten>" +
                           nodePoint("1", "2")) +
                    object(nested)));
    ASSERT_EQ(set.aLayers.size(), 2u);
    // The complete first object is still read with its point despite the broken, deeply nested one
    // after it.
    ASSERT_EQ(set.aLayers[0].elementCount, 1);
    EXPECT_EQ(pointsOf(set, 0, 0), (std::vector<Pt>{{1, 2}}));
}

// Every prefix of the fixture: no crash, two layers, and a trace line for a cut file.
TEST_F(IsybauXmlTest, EveryTruncationIsReadWithoutCrash)
{
    // Offset just past the last '>'. The trailing newline after it is not needed, so cuts from
    // here on count as complete.
    const qsizetype complete = kFixture.lastIndexOf('>') + 1;
    for (qsizetype n = 0; n <= kFixture.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        TGeoSet other;
        geoData_initGeoSet(other);
        TraceRecorder trace;
        datasourceIsybauXml_loadLayer(other, -1, dir.write(QStringLiteral("cut.xml"), kFixture.left(n)));
        ASSERT_EQ(other.aLayers.size(), 2u);
        EXPECT_LE(other.aLayers[0].elementCount, 1);
        EXPECT_LE(other.aLayers[1].elementCount, 1);
        // A cut file is reported with either of two trace texts, depending on where the cut falls.
        const bool traced = trace.contains(QString::fromLatin1(datasourceIsybauXml_traceModule),
                                           QStringLiteral("damaged or cut short"))
                            || trace.contains(QString::fromLatin1(datasourceIsybauXml_traceModule),
                                              QStringLiteral("holds no XML element"));
        // Every prefix short of the last '>' leaves a note; complete prefixes leave none.
        EXPECT_EQ(traced, n < complete);
        // The edge geometry must be intact in every complete prefix.
        if (n >= complete) {
            EXPECT_EQ(pointsOf(other, 1, 0), (std::vector<Pt>{{0, 0}, {5, 1}, {10, 0}}));
        }
    }
}

} // namespace
