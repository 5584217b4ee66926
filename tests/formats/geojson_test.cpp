/*
 * Tests the GeoJSON layer loader end to end. Each test writes a text file, calls
 * datasourceGeojson_loadLayer on a TGeoSet and compares the resulting layer's graphic type,
 * columns, attribute strings and points with expected data. pointsOf and expectLayer turn a loaded
 * layer back into plain vectors so that each case reads as data. TraceRecorder captures the
 * loader's trace lines and progress texts, so messages and their levels can be checked. The cases
 * cover accepted collection shapes, escapes and encodings, positions that give no point, damaged
 * or cut text that stops the read while keeping the complete features, reloading an existing layer
 * and read-only files.
 */
#include "formats/datasourcegeojson.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

using testtext::q;
using testtext::u8;
using layerview::columnsOf;

namespace {

// One point as the tests compare it. part is the point's seqIndex, the ring or line within its
// element, counting from 0.
struct ExpectedPoint {
    double x;
    double y;
    int part;
    bool operator==(const ExpectedPoint&) const = default;
};

// Lets gtest print points in failure messages as "(x, y #part)".
void PrintTo(const ExpectedPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << " #" << p.part << ")"; }

// values is compared with the element's sColumnValues as UTF-8: values in column order, each
// followed by '#'. The fixture's second feature has only a name and gives just "L#", although the
// layer has three columns.
struct ExpectedElement {
    std::string values;  // the attribute string
    std::vector<ExpectedPoint> points;
};

// Collects an element's points in stored order, keeping seqIndex as the part number.
std::vector<ExpectedPoint> pointsOf(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    std::vector<ExpectedPoint> out;
    for (const TPnt& p : geoData_getElemPoints(geoSet, layerIndex, elemIndex))
        out.push_back({p.x, p.y, p.seqIndex});
    return out;
}

// Checks a loaded layer element by element.
void expectLayer(const TGeoSet& geoSet, int layerIndex, int graphicType, const std::vector<std::string>& columns,
                 const std::vector<ExpectedElement>& elements)
{
    // The two asserts end the check before aLayers could be indexed out of range.
    ASSERT_GE(layerIndex, 0);
    ASSERT_LT(size_t(layerIndex), geoSet.aLayers.size());
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    EXPECT_EQ(layer.graphicType, graphicType);
    EXPECT_EQ(columnsOf(layer), columns);
    // An assert, so the loop below never indexes aElements past the loaded element count.
    ASSERT_EQ(layer.elementCount, int(elements.size()));
    for (size_t e = 0; e < elements.size(); ++e) {
        // Labels each failure inside the loop with the element's index.
        SCOPED_TRACE("element " + std::to_string(e));
        const TElement& element = layer.aElements[e];
        EXPECT_FALSE(element.isDeleted);
        EXPECT_EQ(u8(element.sColumnValues), elements[e].values);
        EXPECT_EQ(pointsOf(geoSet, layerIndex, int(e)), elements[e].points);
    }
}

class GeojsonTest : public testing::Test {
protected:
    // Every test starts from a freshly initialised set.
    void SetUp() override { geoData_initGeoSet(geoSet); }

    // Writes text to a file and loads it as a new layer; returns the path.
    QString load(const QByteArray& text, const QString& name = QStringLiteral("data.geojson"))
    {
        const QString path = dir.write(name, text);
        // -1 asks for a new layer; ExistingLayerIsReloadedFromItsDataFile passes the index of an
        // existing one instead.
        datasourceGeojson_loadLayer(geoSet, -1, path);
        return path;
    }

    TestDir dir;
    TGeoSet geoSet;
};

// A Point feature with three properties, one of them null, and a Polygon with an outer ring and
// one hole. Many tests compare their result with this fixture's layer.
const QByteArray kFixture = QByteArray(R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"name":"Straße","n":12.5,"o":null},
  "geometry":{"type":"Point","coordinates":[7.5,47.1]}},
 {"type":"Feature","properties":{"name":"L"},"geometry":{"type":"Polygon",
  "coordinates":[[[0,0],[1,0],[1,1],[0,0]],[[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]]}}]}
)");

// The polygon as loaded: the outer ring's points carry part 0 and the hole's points part 1, each
// ring keeping its closing point.
const std::vector<ExpectedPoint> kFixtureRings = {{0, 0, 0},       {1, 0, 0},       {1, 1, 0},       {0, 0, 0},
                                                  {0.2, 0.2, 1},   {0.4, 0.2, 1},   {0.4, 0.4, 1},   {0.2, 0.2, 1}};

TEST_F(GeojsonTest, FixtureGivesOneMixedLayerElementByElement)
{
    // The recorder is made before the load so it catches every trace line.
    TraceRecorder trace;
    const QString path = load(kFixture);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& layer = geoSet.aLayers[0];
    EXPECT_EQ(u8(layer.layerName), "data.geojson");
    EXPECT_EQ(u8(layer.tableName), "data.geojson");
    EXPECT_EQ(layer.dataFilename, path);
    EXPECT_FALSE(layer.isReadOnlyData);
    EXPECT_FALSE(layer.isReadOnlyUserSet);
    EXPECT_FALSE(layer.isInvalidData);
    EXPECT_TRUE(layer.isDataProcessed);
    // A point and a polygon in one file give the mixed type gtMt, and a JSON null is kept as the
    // text "null".
    expectLayer(geoSet, 0, gtMt, {"name", "n", "o"},
                {{"Straße#12.5#null#", {{7.5, 47.1, 0}}}, {"L#", kFixtureRings}});
    // The element extents come from the post-load processing.
    EXPECT_DOUBLE_EQ(layer.aElements[1].xh, 1.0);
    EXPECT_DOUBLE_EQ(layer.aElements[1].yl, 0.0);
    // After the load the loading flag is cleared, and no trace line may be at level 0, the level
    // the log window shows.
    EXPECT_FALSE(geoData_isLoading);
    for (const auto& m : trace.messages)
        EXPECT_NE(m.level, 0) << u8(m.text);
}

TEST_F(GeojsonTest, ProgressNamesTheFileAndIsResetAtTheEnd)
{
    TraceRecorder trace;
    load(kFixture, QStringLiteral("roads.geojson"));
    // The file's name must appear in at least one progress text during the load.
    bool named = false;
    for (const auto& p : trace.progress)
        named = named || p.text == QStringLiteral("Lade Daten...  (roads.geojson)");
    EXPECT_TRUE(named);
    // Position and text are reset once the load ends.
    EXPECT_EQ(debugMessage_progressPosition(), 0);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
}

// A case for CasesGiveTheirLayer: the text, the graphic type it must give, its columns in order
// and its elements.
struct Case {
    const char* name;
    const char* text;
    int graphicType;
    std::vector<std::string> columns;
    std::vector<ExpectedElement> elements;
};

// Wraps features into a collection.
std::string collection(const std::string& features)
{
    // features must already be joined with commas; they are placed in a FeatureCollection's
    // features array.
    return R"({"type":"FeatureCollection","features":[)" + features + "]}";
}

TEST_F(GeojsonTest, CasesGiveTheirLayer)
{
    // The graphic type follows the geometries seen: points only give gtPoint, lines only gtLine,
    // polygons gtShape, a mix gtMt and no geometry gtAttr. A GeometryCollection or an unknown type
    // adds an element without points and does not change the type. Columns are added in the order
    // first met, and a name differing only in letter case uses the existing column, so "A" fills
    // "a". A '#' inside a value is written as "&035".
    const std::vector<Case> cases = {
        {"two points",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"id":1},"geometry":{"type":"Point","coordinates":[1,2]}},
            {"type":"Feature","properties":{"id":2},"geometry":{"type":"Point","coordinates":[3,4]}}]})",
         gtPoint, {"id"}, {{"1#", {{1, 2, 0}}}, {"2#", {{3, 4, 0}}}}},
        {"point and line string are mixed",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,2]}},
            {"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[5,5]]}}]})",
         gtMt, {}, {{"", {{1, 2, 0}}}, {"", {{0, 0, 0}, {5, 5, 0}}}}},
        {"line strings only",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":null,"geometry":{"type":"LineString","coordinates":[[0,0],[5,5],[6,5]]}}]})",
         gtLine, {}, {{"", {{0, 0, 0}, {5, 5, 0}, {6, 5, 0}}}}},
        {"multi point is one part",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{},"geometry":{"type":"MultiPoint","coordinates":[[1,1],[2,2],[3,3]]}}]})",
         gtPoint, {}, {{"", {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}}}}},
        {"multi line string has a part per line",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{},"geometry":{"type":"MultiLineString",
             "coordinates":[[[0,0],[1,0]],[[2,0],[3,0]]]}}]})",
         gtLine, {}, {{"", {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}}}}},
        {"multi polygon has a part per ring",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{},"geometry":{"type":"MultiPolygon","coordinates":[
              [[[0,0],[1,0],[1,1],[0,0]],[[0.5,0.5],[0.6,0.5],[0.6,0.6],[0.5,0.5]]],
              [[[5,5],[6,5],[6,6],[5,5]]]]}}]})",
         gtShape, {},
         {{"",
           {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {0.5, 0.5, 1}, {0.6, 0.5, 1}, {0.6, 0.6, 1}, {0.5, 0.5, 1},
            {5, 5, 2}, {6, 5, 2}, {6, 6, 2}, {5, 5, 2}}}}},
        {"a geometry collection after a point leaves a point layer",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}},
            {"type":"Feature","geometry":{"type":"GeometryCollection","geometries":[
             {"type":"LineString","coordinates":[[0,0],[1,1]]}]}},
            {"type":"Feature","geometry":{"type":"Unknown"}}]})",
         gtPoint, {}, {{"", {{1, 2, 0}}}, {"", {}}, {"", {}}}},
        {"literal values are kept as text",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"a":null,"b":true,"c":12.5,"d":false,"e":-1.5e3,"f":""}}]})",
         gtAttr, {"a", "b", "c", "d", "e", "f"}, {{"null#true#12.5#false#-1.5e3##", {}}}},
        {"object and array values are empty",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"o":{"x":1,"y":[1,2]},"a":[1,{"z":2}],"s":"t"}}]})",
         gtAttr, {"o", "a", "s"}, {{"##t#", {}}}},
        {"columns are made on first sight",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"a":"1"}},
            {"type":"Feature","properties":{"b":"2","A":"3"}}]})",
         gtAttr, {"a", "b"}, {{"1#", {}}, {"3#2#", {}}}},
        {"non-ASCII names and values",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"Straßenname":"Hauptgasse Ä","Grösse":"üöä"}}]})",
         gtAttr, {"Straßenname", "Grösse"}, {{"Hauptgasse Ä#üöä#", {}}}},
        {"the attribute string escape is applied",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"k":"a#b"}}]})", gtAttr,
         {"k"}, {{"a&035b#", {}}}},
        {"empty property names are skipped",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"":"x","k":"y"}}]})", gtAttr,
         {"k"}, {{"y#", {}}}},
        {"a null geometry gives an element without points",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"k":"v"},"geometry":null}]})",
         gtAttr, {"k"}, {{"v#", {}}}},
        {"an empty collection",
         R"({"type":"FeatureCollection","features":[]})", gtAttr, {}, {}},
        {"objects in the list that are not features are skipped",
         R"({"type":"FeatureCollection","features":[
            {"type":"Other","properties":{"x":"1"}},7,"s",
            {"type":"Feature","properties":{"k":"v"}}]})",
         gtAttr, {"k"}, {{"v#", {}}}},
        {"foreign members of a feature add no attributes",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"k":"v"},"extra":{"p":"q"},"id":5,
             "geometry":{"type":"Point","coordinates":[1,2],"bbox":[1,2,1,2]}}]})",
         gtPoint, {"k"}, {{"v#", {{1, 2, 0}}}}},
        {"member names compared without regard to letter case",
         R"({"TYPE":"featurecollection","Features":[
            {"Type":"FEATURE","Properties":{"k":"v"},"Geometry":{"TYPE":"POINT","Coordinates":[1,2]}}]})",
         gtPoint, {"k"}, {{"v#", {{1, 2, 0}}}}},
        {"numbers in exponent form",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","geometry":{"type":"Point","coordinates":[1.5E2,-2e-1]}}]})",
         gtPoint, {}, {{"", {{150, -0.2, 0}}}}},
        {"a position with one number gives no point",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","geometry":{"type":"LineString","coordinates":[[1],[2,3]]}}]})",
         gtLine, {}, {{"", {{2, 3, 0}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh set, so the one layer checked is that case's.
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString path = dir.write(QStringLiteral("case.geojson"), QByteArray(c.text));
        TraceRecorder trace;
        datasourceGeojson_loadLayer(set, -1, path);
        ASSERT_EQ(set.aLayers.size(), 1u);
        expectLayer(set, 0, c.graphicType, c.columns, c.elements);
        // No message the log window shows, but the count of positions left out.
        for (const auto& m : trace.messages)
            if (!m.text.contains(u"positions left out")) {
                // Any other message at level 0 fails the case.
                EXPECT_NE(m.level, 0) << u8(m.text);
            }
    }
}

// Valid RFC 7946 input that a reader acting on member positions and raw tokens gets wrong.
TEST_F(GeojsonTest, VariantsOfValidInputGiveTheFixtureLayer)
{
    const std::vector<std::pair<const char*, const char*>> variants = {
        {"collection type after the features",
         R"({"features":[
            {"type":"Feature","properties":{"name":"Straße","n":12.5,"o":null},
             "geometry":{"type":"Point","coordinates":[7.5,47.1]}},
            {"type":"Feature","properties":{"name":"L"},"geometry":{"type":"Polygon",
             "coordinates":[[[0,0],[1,0],[1,1],[0,0]],[[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]]}}],
           "type":"FeatureCollection"})"},
        {"feature type after properties and geometry",
         R"({"type":"FeatureCollection","features":[
            {"properties":{"name":"Straße","n":12.5,"o":null},
             "geometry":{"coordinates":[7.5,47.1],"type":"Point"},"type":"Feature"},
            {"geometry":{"coordinates":[[[0,0],[1,0],[1,1],[0,0]],[[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]],
             "type":"Polygon"},"properties":{"name":"L"},"type":"Feature"}]})"},
        {"three numbers per position",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"name":"Straße","n":12.5,"o":null},
             "geometry":{"type":"Point","coordinates":[7.5,47.1,400]}},
            {"type":"Feature","properties":{"name":"L"},"geometry":{"type":"Polygon",
             "coordinates":[[[0,0,1],[1,0,1],[1,1,1],[0,0,1]],[[0.2,0.2,2],[0.4,0.2,2],[0.4,0.4,2],[0.2,0.2,2]]]}}]})"},
        {"escaped characters in names and values",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"n\u0061me":"Stra\u00dfe","n":12.5,"o":null},
             "geometry":{"type":"Point","coordinates":[7.5,47.1]}},
            {"type":"Feature","properties":{"name":"\u004C"},"geometry":{"type":"Polygon",
             "coordinates":[[[0,0],[1,0],[1,1],[0,0]],[[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]]}}]})"},
        {"a geometry collection leaves the layer type alone",
         R"({"type":"FeatureCollection","features":[
            {"type":"Feature","properties":{"name":"Straße","n":12.5,"o":null},
             "geometry":{"type":"Point","coordinates":[7.5,47.1]}},
            {"type":"Feature","properties":{"name":"L"},"geometry":{"type":"Polygon",
             "coordinates":[[[0,0],[1,0],[1,1],[0,0]],[[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]]}},
            {"type":"Feature","properties":{},"geometry":{"type":"GeometryCollection","geometries":[
             {"type":"Point","coordinates":[9,9]}]}}]})"},
        {"a byte-order mark and CR LF line ends",
         "\xEF\xBB\xBF{\"type\":\"FeatureCollection\",\"features\":[\r\n"
         "{\"type\":\"Feature\",\"properties\":{\"name\":\"Straße\",\"n\":12.5,\"o\":null},\r\n"
         "\"geometry\":{\"type\":\"Point\",\"coordinates\":[7.5,47.1]}},\r\n"
         "{\"type\":\"Feature\",\"properties\":{\"name\":\"L\"},\"geometry\":{\"type\":\"Polygon\",\r\n"
         "\"coordinates\":[[[0,0],[1,0],[1,1],[0,0]],[[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]]}}]}\r\n"},
    };
    for (const auto& [name, text] : variants) {
        SCOPED_TRACE(name);
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString path = dir.write(QStringLiteral("variant.geojson"), QByteArray(text));
        datasourceGeojson_loadLayer(set, -1, path);
        ASSERT_EQ(set.aLayers.size(), 1u);
        // Only the geometry collection variant has a third feature, which adds an element without
        // points while the type stays gtMt.
        const bool collection = std::string(name).find("geometry collection") != std::string::npos;
        std::vector<ExpectedElement> expected = {{"Straße#12.5#null#", {{7.5, 47.1, 0}}}, {"L#", kFixtureRings}};
        if (collection) expected.push_back({"", {}});
        expectLayer(set, 0, gtMt, {"name", "n", "o"}, expected);
    }
}

TEST_F(GeojsonTest, EscapesAreDecodedAndAnEscapedQuoteKeepsTheReadInStep)
{
    // The escaped quotes in "q" must not end the string early, or the second feature would not be
    // read as expected. In "u" the surrogate pair must give one character above U+FFFF, while the
    // lone high surrogate in "lone" must become U+FFFD.
    load(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","properties":{"q":"say \"hi\", \\ \/ ok","c":"a\tb\nc\r\b\f",
         "u":"\u00e4\u20AC\ud83d\ude00","lone":"x\ud800y"},
         "geometry":{"type":"Point","coordinates":[1,2]}},
        {"type":"Feature","properties":{"q":"second"},"geometry":{"type":"Point","coordinates":[3,4]}}]})");
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 2);
    EXPECT_EQ(u8(geoData_getValueByName(geoSet, 0, 0, q(u"q"))), "say \"hi\", \\ / ok");
    EXPECT_EQ(u8(geoData_getValueByName(geoSet, 0, 0, q(u"c"))), "a\tb\nc\r\b\f");
    EXPECT_EQ(geoData_getValueByName(geoSet, 0, 0, q(u"u")), q(u"ä€\U0001F600"));
    EXPECT_EQ(geoData_getValueByName(geoSet, 0, 0, q(u"lone")), q(u"x\uFFFDy"));
    EXPECT_EQ(u8(geoData_getValueByName(geoSet, 0, 1, q(u"q"))), "second");
    EXPECT_EQ(pointsOf(geoSet, 0, 1), (std::vector<ExpectedPoint>{{3, 4, 0}}));
}

TEST_F(GeojsonTest, DocumentsThatAreNoFeatureCollectionGiveALayerWithoutElements)
{
    // Each text is valid JSON but no FeatureCollection: a single Feature, a collection of another
    // type, a foreign type placed after features, no type at all, or an empty object. Each one
    // gives a single layer of type gtAttr with no elements or columns, so the type is checked
    // wherever it stands.
    const std::vector<const char*> texts = {
        R"({"type":"Feature","properties":{"k":"v"},"geometry":{"type":"Point","coordinates":[1,2]}})",
        R"({"type":"GeometryCollection","features":[{"type":"Feature","properties":{"k":"v"}}]})",
        R"({"features":[{"type":"Feature","properties":{"k":"v"}}],"type":"Topology"})",
        R"({"features":[{"type":"Feature","properties":{"k":"v"}}]})",
        R"({})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TGeoSet set;
        geoData_initGeoSet(set);
        datasourceGeojson_loadLayer(set, -1, dir.write(QStringLiteral("x.geojson"), QByteArray(text)));
        ASSERT_EQ(set.aLayers.size(), 1u);
        EXPECT_EQ(set.aLayers[0].elementCount, 0);
        EXPECT_TRUE(set.aLayers[0].aColumns.empty());
        EXPECT_EQ(set.aLayers[0].graphicType, gtAttr);
    }
}

// A damaged text, the number of elements that must survive, and a fragment the damage message must
// contain.
struct DamagedCase {
    const char* name;
    std::string text;
    int elements;         // elements kept
    const char* expected; // part of the trace line
};

TEST_F(GeojsonTest, DamagedTextStopsWithAMessageAndKeepsWhatWasRead)
{
    // The complete first feature. Its "1#" and point (1, 2) must survive every damage that comes
    // after it.
    const std::string first = R"({"type":"Feature","properties":{"k":"1"},"geometry":{"type":"Point","coordinates":[1,2]}})";
    // Every damage lies after the first feature except in "not an object" and "empty file", which
    // keep nothing. The nesting cases open more than 256 levels, once inside a property value and
    // once inside coordinates.
    const std::vector<DamagedCase> cases = {
        {"cut inside the second feature", collection(first + R"(,{"type":"Feature","properties":{"k":"2)").substr(0),
         1, "closing double quote"},
        {"missing comma", collection(first + first), 1, "\",\" or \"]\""},
        {"bare word", collection(first + R"(,{"type":"Feature","properties":{"k":nope}})"), 1,
         "string, number, true, false or null"},
        {"bad escape", collection(first + R"(,{"type":"Feature","properties":{"k":"\x"}})"), 1, "valid escape"},
        {"short unicode escape", collection(first + R"(,{"type":"Feature","properties":{"k":"\u12"}})"), 1,
         "hexadecimal"},
        {"control character in a string", collection(first + ",{\"type\":\"Feature\",\"properties\":{\"k\":\"a\x01\"}}"),
         1, "control characters"},
        {"text after the collection", collection(first) + "x", 1, "end of the text"},
        {"not an object", "[1,2]", 0, "\"{\""},
        {"empty file", "", 0, "\"{\""},
        {"number with two points", collection(first + R"(,{"type":"Feature","geometry":{"type":"Point","coordinates":[1.2.3,4]}})"),
         1, "string, number"},
        {"deep nesting in a property",
         collection(first + R"(,{"type":"Feature","properties":{"k":)" + std::string(100000, '[')), 1,
         "nested at most 256"},
        {"deep nesting in coordinates",
         collection(first + R"(,{"type":"Feature","geometry":{"type":"Point","coordinates":)" +
                    std::string(300, '[') + std::string(300, ']') + "}}"),
         1, "nested at most 256"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString path = dir.write(QStringLiteral("bad.geojson"), QByteArray::fromStdString(c.text));
        TraceRecorder trace;
        datasourceGeojson_loadLayer(set, -1, path);
        ASSERT_EQ(set.aLayers.size(), 1u);
        EXPECT_EQ(set.aLayers[0].elementCount, c.elements);
        if (c.elements == 1) {
            EXPECT_EQ(u8(set.aLayers[0].aElements[0].sColumnValues), "1#");
            EXPECT_EQ(pointsOf(set, 0, 0), (std::vector<ExpectedPoint>{{1, 2, 0}}));
        }
        // A damage is reported with "is damaged" and a fragment saying what was expected at that
        // spot.
        EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceGeojson_traceModule), QStringLiteral("is damaged")));
        EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceGeojson_traceModule), QString::fromUtf8(c.expected)))
            << "expected a message with: " << c.expected;
        // The loading flag and the progress text are cleared even when the read stops early.
        EXPECT_FALSE(geoData_isLoading);
        EXPECT_TRUE(debugMessage_progressText().isEmpty());
    }
}

TEST_F(GeojsonTest, TheMessageNamesTheFileLineAndColumn)
{
    TraceRecorder trace;
    // The stray "x" on the third line stands where a comma or "}" belongs. Counting columns from
    // 1, two spaces, {"type":"Feature" and a space put its quote at column 21, and no feature was
    // complete, so the message must say "0 features read".
    const QString path = load("{\"type\":\"FeatureCollection\",\n\"features\":[\n  {\"type\":\"Feature\" \"x\"}]}");
    ASSERT_EQ(trace.messages.size() >= 1, true);
    bool found = false;
    for (const auto& m : trace.messages)
        if (m.level == 0 && m.text.contains(path) && m.text.contains(QStringLiteral("line 3, column 21")) &&
            m.text.contains(QStringLiteral("0 features read")))
            found = true;
    EXPECT_TRUE(found);
}

// A large file gives the memory of the text it has read back while reading: the features and the
// line and column of a damage far behind the start are still right, on many lines and on one.
class GeojsonTestOnLines : public GeojsonTest, public testing::WithParamInterface<bool> { };

TEST_P(GeojsonTestOnLines, LargeFileKeepsEveryFeatureAndNamesTheDamageRightly)
{
    const bool oneLine = GetParam();
    const char* sep = oneLine ? "" : "\n";
    QByteArray text = "{\"type\":\"FeatureCollection\",\"features\":[";
    text += sep;
    // 120000 features of about 200 bytes each give well over the 20 MiB asserted below.
    const int features = 120000;  // about 24 MB
    for (int i = 0; i < features; ++i) {
        // A comma goes before every feature but the first.
        text += i ? "," : "";
        text += sep;
        text += "{\"type\":\"Feature\",\"properties\":{\"id\":" + QByteArray::number(i) +
                ",\"name\":\"" + QByteArray(120, 'n') + "\"},\"geometry\":{\"type\":\"Point\","
                "\"coordinates\":[" + QByteArray::number(i) + ".5, 7]}}";
    }
    text += ",";
    text += sep;
    text += "{\"type\" 1}]}";  // no colon before the 1
    // lastIndexOf finds the space before the 1, so adding 1 gives the 0-based offset of the 1
    // where the colon was expected.
    const qsizetype damage = text.lastIndexOf(" 1}") + 1;
    // 20 << 20 is 20 MiB.
    ASSERT_GT(text.size(), 20 << 20);

    TGeoSet set;
    geoData_initGeoSet(set);
    TraceRecorder trace;
    const QString path = dir.write(QStringLiteral("large.geojson"), text);
    datasourceGeojson_loadLayer(set, -1, path);
    ASSERT_EQ(set.aLayers.size(), 1u);
    const TLayer& layer = set.aLayers[0];
    // All features before the damage are kept.
    ASSERT_EQ(layer.elementCount, features) << oneLine;
    // Samples the first, middle and last features; each Point has one point, at x = i + 0.5.
    for (const int i : {0, features / 2, features - 1}) {
        EXPECT_EQ(geoData_getValueByName(set, 0, i, QStringLiteral("id")), QString::number(i)) << i;
        const TElement& e = layer.aElements[size_t(i)];
        ASSERT_EQ(e.startPointIndex, e.endPointIndex);
        EXPECT_DOUBLE_EQ(layer.aPoints[size_t(e.startPointIndex)].x, i + 0.5);
    }
    // The line is the count of newlines before the damage plus 1, and the column is the distance
    // from the last newline before it. On one line lastIndexOf returns -1, so the column is damage
    // + 1.
    const QString where = QStringLiteral("line %1, column %2")
                              .arg(text.left(damage).count('\n') + 1)
                              .arg(damage - text.lastIndexOf('\n', damage));
    bool found = false;
    for (const auto& m : trace.messages)
        found = found || (m.level == 0 && m.text.contains(where) &&
                          m.text.contains(QStringLiteral("%1 features read").arg(features)));
    EXPECT_TRUE(found) << oneLine << " " << qPrintable(where);
}

// testing::Bool runs the test with false (a line per feature) and with true (all on one line).
INSTANTIATE_TEST_SUITE_P(ManyLinesAndOne, GeojsonTestOnLines, testing::Bool());

// Every prefix of the fixture: no crash, no read beyond the text, and the first feature kept once it
// is complete.
TEST_F(GeojsonTest, EveryTruncationOfTheFixtureKeepsTheCompleteFeatures)
{
    // "}}," first occurs where the first feature closes after its geometry, so +2 points just past
    // the feature's "}".
    const qsizetype firstEnd = kFixture.indexOf("}},") + 2; // just after the first feature's "}"
    // The last feature ends just before "]}" in the same way.
    const qsizetype lastEnd = kFixture.lastIndexOf("}}]}") + 2;
    for (qsizetype n = 0; n < kFixture.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        TGeoSet set;
        geoData_initGeoSet(set);
        TraceRecorder trace;
        datasourceGeojson_loadLayer(set, -1, dir.write(QStringLiteral("cut.geojson"), kFixture.left(n)));
        ASSERT_EQ(set.aLayers.size(), 1u);
        // For example, a prefix that ends exactly after the first feature's "}" keeps one element.
        const int expected = n >= lastEnd ? 2 : n >= firstEnd ? 1 : 0;
        EXPECT_EQ(set.aLayers[0].elementCount, expected);
        if (expected >= 1) {
            EXPECT_EQ(u8(set.aLayers[0].aElements[0].sColumnValues), "Straße#12.5#null#");
        }
        // Only the final line end may be missing without damage.
        const bool damaged = n < kFixture.size() - 1;
        EXPECT_EQ(trace.contains(QString::fromLatin1(datasourceGeojson_traceModule), QStringLiteral("is damaged")),
                  damaged);
    }
}

// Bytes changed one at a time: whatever the result, the load ends without a crash and with a
// consistent layer.
TEST_F(GeojsonTest, ChangedBytesNeverCrash)
{
    // JSON's structural characters, a letter, a NUL and a byte above 0x7F, each put at a single
    // position.
    const char replacements[] = {'"', '\\', '[', ']', '{', '}', ',', ':', 'x', '\0', '\xC3'};
    // Every third position keeps the run short; each position is tried with every replacement.
    for (qsizetype i = 0; i < kFixture.size(); i += 3) {
        for (char r : replacements) {
            QByteArray text = kFixture;
            text[i] = r;
            TGeoSet set;
            geoData_initGeoSet(set);
            TraceRecorder trace;
            datasourceGeojson_loadLayer(set, -1, dir.write(QStringLiteral("changed.geojson"), text));
            ASSERT_EQ(set.aLayers.size(), 1u);
            const TLayer& layer = set.aLayers[0];
            ASSERT_LE(layer.elementCount, 2);
            TStringList report;
            // geoData_checkLayer lists inconsistencies; no line about an element, one starting
            // "elem ", may appear.
            geoData_checkLayer(set, 0, report);
            for (qsizetype k = 0; k < report.count(); ++k)
                EXPECT_FALSE(report.at(k).startsWith(QStringLiteral("elem "))) << u8(report.at(k));
        }
    }
}

TEST_F(GeojsonTest, ExistingLayerIsReloadedFromItsDataFile)
{
    const QString path = dir.write(QStringLiteral("reload.geojson"), kFixture);
    // A layer made by hand with a data file, a name and an existing column "n".
    const int l = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(l)].dataFilename = path;
    geoSet.aLayers[size_t(l)].layerName = QStringLiteral("Strassen");
    geoData_addColumn(geoSet.aLayers[size_t(l)], QStringLiteral("n"), QString());
    // The given path does not exist; the load reads the layer's own dataFilename instead.
    datasourceGeojson_loadLayer(geoSet, l, dir.file(QStringLiteral("no-such-file.geojson")));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(u8(geoSet.aLayers[0].layerName), "Strassen");
    // The name is kept, column "n" stays first and the file's columns follow. The polygon feature
    // has no "n", so its string starts with an empty value: "#L#".
    expectLayer(geoSet, 0, gtMt, {"n", "name", "o"}, {{"12.5#Straße#null#", {{7.5, 47.1, 0}}}, {"#L#", kFixtureRings}});
}

TEST_F(GeojsonTest, MissingFileLoadsNothing)
{
    TraceRecorder trace;
    // A missing file adds no layer and leaves no loading flag or progress text behind.
    datasourceGeojson_loadLayer(geoSet, -1, dir.file(QStringLiteral("missing.geojson")));
    EXPECT_TRUE(geoSet.aLayers.empty());
    EXPECT_FALSE(geoData_isLoading);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
    // Index 3 names no layer in the empty set, so nothing is loaded.
    datasourceGeojson_loadLayer(geoSet, 3, QString()); // a bad layer index
    EXPECT_TRUE(geoSet.aLayers.empty());
    EXPECT_FALSE(geoData_isLoading);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
}

TEST_F(GeojsonTest, ReadOnlyFileGivesAReadOnlyLayer)
{
    const QString path = dir.write(QStringLiteral("ro.geojson"), kFixture);
    QFile::setPermissions(path, QFile::ReadOwner);
    datasourceGeojson_loadLayer(geoSet, -1, path);
    // The owner's write bit is given back before any assert can end the test.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_TRUE(geoSet.aLayers[0].isReadOnlyData);
    EXPECT_TRUE(geoSet.aLayers[0].isReadOnlyUserSet);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 2);
}

// The levels of the load's trace lines that count positions left out.
std::vector<int> leftOutLevels(const TraceRecorder& trace)
{
    // Collects only this loader's lines that count left-out positions, with their levels.
    std::vector<int> levels;
    for (const TraceRecorder::Message& m : trace.messages)
        if (m.module == QString::fromLatin1(datasourceGeojson_traceModule) && m.text.contains(u"positions left out"))
            levels.push_back(m.level);
    return levels;
}

// Numbers the parser refuses (out of range, more than 127 characters) give no point with a missing
// coordinate: their position is left out, and the load's trace line counts the positions left out.
TEST_F(GeojsonTest, PositionsWhoseNumbersCannotBeReadAreLeftOutAndCounted)
{
    // "1." and 130 zeros make 132 characters, over the 127 the parser accepts.
    const std::string longNumber = "1." + std::string(130, '0');
    // The line string loses [1e400,5], [3,1e-400] and the long number's position, and the point
    // loses [-1e400,7]: 4 in all. Feature "b" is kept without points.
    const std::string text = collection(
        R"({"type":"Feature","properties":{"n":"a"},"geometry":{"type":"LineString","coordinates":)"
        R"([[1e400,5],[1,2],[3,1e-400],[)" + longNumber + R"(,4],[5,6]]}},)"
        R"({"type":"Feature","properties":{"n":"b"},"geometry":{"type":"Point","coordinates":[-1e400,7]}})");
    TraceRecorder trace;
    const QString path = load(QByteArray::fromStdString(text));
    expectLayer(geoSet, 0, gtMt, {"n"}, {{"a#", {{1, 2, 0}, {5, 6, 0}}}, {"b#", {}}});
    EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceGeojson_traceModule),
                               QStringLiteral("GeoJSON file %1: 4 positions left out").arg(path)));
    // Exactly one such line, at level 0.
    EXPECT_EQ(leftOutLevels(trace), std::vector<int>{0});
}

// A position whose x or y is no number the parser reads (NaN, Infinity and -Infinity as Python writes
// them, null, true, a string, an object; a position of one member) makes no point; it is left out, the
// load reads on and counts it. Members after x and y are not looked at.
TEST_F(GeojsonTest, PositionsWithoutTwoNumbersAreLeftOutAndCountedAndTheReadGoesOn)
{
    struct PositionCase {
        const char* name;
        const char* coordinates; // of a LineString
        std::vector<ExpectedPoint> points;
        int leftOut;
    };
    // Only x and y decide whether a position is kept. The first case leaves out the three
    // non-finite positions, and in the last case a third member that is null or NaN still leaves
    // both points.
    const std::vector<PositionCase> cases = {
        {"Python's non-finite numbers", "[[NaN,1],[1,2],[Infinity,3],[3,-Infinity],[5,6]]", {{1, 2, 0}, {5, 6, 0}}, 3},
        {"null as x", "[[null,3,4],[1,2]]", {{1, 2, 0}}, 1},
        {"null as y", "[[3,null],[1,2]]", {{1, 2, 0}}, 1},
        {"a string", R"([["1",2],[1,2]])", {{1, 2, 0}}, 1},
        {"true and an object", R"([[true,1],[1,{"a":1}],[1,2]])", {{1, 2, 0}}, 2},
        {"one number", "[[1],[1,2]]", {{1, 2, 0}}, 1},
        {"a height that is no number", "[[1,2,null],[3,4,NaN]]", {{1, 2, 0}, {3, 4, 0}}, 0},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString path =
            dir.write(QStringLiteral("case.geojson"),
                      QByteArray::fromStdString(
                          collection(R"({"type":"Feature","properties":{"k":"a"},"geometry":{"type":"LineString",)"
                                     R"("coordinates":)"
                                     + std::string(c.coordinates)
                                     + "}},"
                                       R"({"type":"Feature","properties":{"k":"b"},"geometry":{"type":"Point",)"
                                       R"("coordinates":[7,8]}})")));
        TraceRecorder trace;
        datasourceGeojson_loadLayer(set, -1, path);
        expectLayer(set, 0, gtMt, {"k"}, {{"a#", c.points}, {"b#", {{7, 8, 0}}}});
        const QString line = QStringLiteral("GeoJSON file %1: %2 positions left out").arg(path).arg(c.leftOut);
        // The counting line appears only when a position was left out.
        EXPECT_EQ(trace.contains(QString::fromLatin1(datasourceGeojson_traceModule), line), c.leftOut > 0);
        // The count is written at level 0, which the log window shows.
        EXPECT_EQ(leftOutLevels(trace), c.leftOut > 0 ? std::vector<int>{0} : std::vector<int>{});
        // Left-out positions are no damage: the read goes on.
        EXPECT_FALSE(trace.contains(QString::fromLatin1(datasourceGeojson_traceModule), QStringLiteral("damaged")));
    }
}

// Python's json module writes NaN, Infinity and -Infinity where a value is not finite: a file of five
// features with such values reads all five; a property keeps the word as written.
TEST_F(GeojsonTest, AFileWithPythonsNonFiniteNumbersIsReadWhole)
{
    std::string features;
    // Feature 3 gets NaN as x and loses its point; feature 4 gets -Infinity as a property, which
    // is kept as written.
    for (int i = 1; i <= 5; ++i) {
        const std::string x = i == 3 ? "NaN" : std::to_string(i);
        const std::string v = i == 4 ? "-Infinity" : std::to_string(i);
        features += (i > 1 ? "," : "") + std::string(R"({"type":"Feature","properties":{"v":)") + v
                  + R"(},"geometry":{"type":"Point","coordinates":[)" + x + ",0]}}";
    }
    TraceRecorder trace;
    const QString path = load(QByteArray::fromStdString(collection(features)));
    expectLayer(
        geoSet, 0, gtPoint, {"v"},
        {{"1#", {{1, 0, 0}}}, {"2#", {{2, 0, 0}}}, {"3#", {}}, {"-Infinity#", {{4, 0, 0}}}, {"5#", {{5, 0, 0}}}});
    EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceGeojson_traceModule),
                               QStringLiteral("GeoJSON file %1: 1 positions left out").arg(path)));
}

// Texts that are not UTF-8 (a file written in Latin-1 or Windows-1252) are read as Windows-1252, and
// the trace says so, as the other readers do; a UTF-8 file gives no such line.
TEST_F(GeojsonTest, TextsThatAreNotUtf8AreReadAsWindows1252WithATraceLine)
{
    // Both texts spell the same name and value, once in single bytes and once in UTF-8, so both
    // must give column "Grösse" and value "Straße €" with a newline and "1". Only the single-byte
    // text gives the trace line.
    const struct {
        const char* name;
        QByteArray text;
        bool traced;
    } cases[] = {
        {"Latin-1",
         QByteArray(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)"
                    "{\"Gr\xF6sse\":\"Stra\xDF"
                    "e \x80\\n1\"}}]}"),
         true},
        {"UTF-8",
         QByteArray(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)"
                    "{\"Gr\xC3\xB6sse\":\"Stra\xC3\x9F"
                    "e \xE2\x82\xAC\\n1\"}}]}"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString path = dir.write(QStringLiteral("text.geojson"), c.text);
        TraceRecorder trace;
        datasourceGeojson_loadLayer(set, -1, path);
        ASSERT_EQ(set.aLayers.size(), 1u);
        EXPECT_EQ(columnsOf(set.aLayers[0]), std::vector<std::string>({"Grösse"}));
        EXPECT_EQ(geoData_getValue(set.aLayers[0].aElements[0], 0), QStringLiteral("Straße €\n1"));
        EXPECT_EQ(trace.contains(QString::fromLatin1(datasourceGeojson_traceModule),
                                 path + QStringLiteral(": not valid UTF-8, read as Windows-1252")),
                  c.traced);
    }
}

TEST_F(GeojsonTest, NumbersAreReadWhateverTheDecimalSeparator)
{
    // The scope sets a comma as the decimal separator; numbers in the file must still be read with
    // their point.
    DecimalSeparatorScope comma(u',');
    load(kFixture);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(pointsOf(geoSet, 0, 0), (std::vector<ExpectedPoint>{{7.5, 47.1, 0}}));
    EXPECT_EQ(u8(geoSet.aLayers[0].aElements[0].sColumnValues), "Straße#12.5#null#");
}

TEST_F(GeojsonTest, Utf16WithByteOrderMarkIsRead)
{
    const QString text = QString::fromUtf8(kFixture);
    // The text's UTF-16 code units, two bytes each, follow the FF FE byte-order mark.
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    load(bytes);
    expectLayer(geoSet, 0, gtMt, {"name", "n", "o"}, {{"Straße#12.5#null#", {{7.5, 47.1, 0}}}, {"L#", kFixtureRings}});
}

} // namespace
