/*
 * Tests the IFC data source by building STEP text in memory, mostly from a small wall model,
 * writing it into a test directory and loading it with datasourceIfc_loadLayer. Each test then
 * checks the resulting groups, layers, columns, values and points through the layerview helpers.
 * The parse cache and the world-file reader belong to the data source, not to one test, so the
 * fixture resets both around every test. Parameterised suites vary statement layout, property
 * values, placement chains and cut or damaged bytes. Single tests cover reload caching, id limits,
 * the point budget, shared geometry and world files.
 */
#include "formats/datasourceifc.h"

#include "formats/formatfiles.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using testtext::q;
using testtext::u8;
using layerview::columnsOf;
using layerview::layerNames;
using layerview::value;

namespace {

// Every test body goes between kHead and kTail; the header names the IFC2X3 schema and opens the
// DATA section that the statements fill.
const char* const kHead = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n";
const char* const kTail = "ENDSEC;\nEND-ISO-10303-21;\n";

// A wall of 10 x 1 drawn as an extruded profile, placed at (100, 200), with one property.
const char* const kModelBody = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                               "#2=IFCCARTESIANPOINT((10.,0.,0.));\n"
                               "#3=IFCCARTESIANPOINT((10.,1.,0.));\n"
                               "#4=IFCCARTESIANPOINT((0.,1.,0.));\n"
                               "#5=IFCPOLYLINE((#1,#2,#3,#4,#1));\n"
                               "#6=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#5);\n"
                               "#7=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                               "#8=IFCEXTRUDEDAREASOLID(#6,#7,$,3.);\n"
                               "#9=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#8));\n"
                               "#10=IFCPRODUCTDEFINITIONSHAPE($,$,(#9));\n"
                               "#11=IFCCARTESIANPOINT((100.,200.,0.));\n"
                               "#12=IFCAXIS2PLACEMENT3D(#11,$,$);\n"
                               "#13=IFCLOCALPLACEMENT($,#12);\n"
                               "#14=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 1',$,$,#13,#10,'T1');\n"
                               "#15=IFCPROPERTYSINGLEVALUE('Material',$,IFCLABEL('Beton'),$);\n"
                               "#16=IFCPROPERTYSET('0x',$,'Pset',$,(#15));\n"
                               "#17=IFCRELDEFINESBYPROPERTIES('1x',$,$,$,(#14),#16);\n";

// Joins kHead, the body and kTail without adding separators, so each statement in a body carries
// its own line end.
std::string ifcFile(const std::string& body) { return std::string(kHead) + body + kTail; }

// One point as the tests compare it: plane coordinates only, with part taken from the point's
// seqIndex so that faces or rings of one element are told apart; the defaulted == compares all
// three fields exactly.
struct Pt {
    double x;
    double y;
    int part;
    bool operator==(const Pt&) const = default;
};
// Lets googletest print a Pt in failure messages, for example (100, 200 #0).
void PrintTo(const Pt& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << " #" << p.part << ")"; }

// Reads the points of one element of one layer and keeps only x, y and seqIndex of each TPnt.
std::vector<Pt> pointsOf(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    return layerview::pointsOf(geoSet, layerIndex, elemIndex, [](const TPnt& p) { return Pt{p.x, p.y, p.seqIndex}; });
}

// Expected outline of the model wall: the 10 x 1 rectangle of kModelBody with its first corner at
// (x0, y0), closed by repeating that corner, all in part 0; ring(100, 200) is the wall as placed
// by #13.
std::vector<Pt> ring(double x0, double y0)
{
    return {{x0, y0, 0}, {x0 + 10, y0, 0}, {x0 + 10, y0 + 1, 0}, {x0, y0 + 1, 0}, {x0, y0, 0}};
}

// Fixture for all tests here: each test gets its own TestDir for files and a fresh geoSet.
class IfcTest : public testing::Test {
protected:
    // Clearing the cache first means no parse left by an earlier test can answer this test's
    // loads, and resetting the reader keeps an earlier transform from moving its points.
    void SetUp() override
    {
        datasourceIfc_clearCache();
        datasourceIfc_setWorldFileReader(nullptr);
        geoData_initGeoSet(geoSet);
    }
    // Resets the same state after the test, so a test that installed fakeWorldFile or filled the
    // cache leaves nothing behind.
    void TearDown() override
    {
        datasourceIfc_setWorldFileReader(nullptr);
        datasourceIfc_clearCache();
    }
    // Writes text under name in the test directory and returns the full path; writing the same
    // name again gives the file new content, which the reload tests rely on.
    QString write(const std::string& text, const QString& name = QStringLiteral("model.ifc"))
    {
        return dir.write(name, QByteArray::fromStdString(text));
    }
    // Layer index -1 asks for a whole-file load: a group named after the file and one layer per
    // element class found are added to geoSet.
    QString loadWhole(const std::string& text)
    {
        const QString file = write(text);
        datasourceIfc_loadLayer(geoSet, -1, file);
        return file;
    }

    TestDir dir;
    TGeoSet geoSet;
};

// The model's only element is one IFCWALL, so exactly one group and one layer named Wall appear,
// and the point, property and placement statements all feed that one element.
TEST_F(IfcTest, ModelGivesTheWallLayerOnly)
{
    const QString file = loadWhole(ifcFile(kModelBody));

    ASSERT_EQ(geoSet.aGroups.size(), 1u);
    EXPECT_EQ(geoSet.aGroups[0].groupName, QStringLiteral("model.ifc"));
    ASSERT_EQ(layerNames(geoSet), std::vector<std::string>({"Wall"}));
    const TLayer& wall = geoSet.aLayers[0];
    EXPECT_EQ(wall.tableName, QStringLiteral("Wall"));
    EXPECT_EQ(wall.dataFilename, file);
    EXPECT_EQ(wall.groupIndex, 0);
    EXPECT_EQ(wall.graphicType, 3);
    EXPECT_FALSE(wall.isReadOnlyUserSet);
    EXPECT_FALSE(wall.isReadOnlyData);
    EXPECT_FALSE(wall.isInvalidData);
    // IfcId leads, the wall's attribute names follow in order, PredefinedType stays empty because
    // the statement gives only eight arguments, then IfcClass and one column per property name.
    EXPECT_EQ(columnsOf(wall),
              std::vector<std::string>({"IfcId", "GlobalId", "OwnerHistory", "Name", "Description", "ObjectType",
                                        "ObjectPlacement", "Representation", "Tag", "PredefinedType", "IfcClass",
                                        "Material"}));
    ASSERT_EQ(wall.elementCount, 1);
    // The row joins the column values with '#' and ends with one; unset arguments keep their '$',
    // while references appear in the row in another form than the one value() returns below.
    EXPECT_EQ(u8(wall.aElements[0].sColumnValues),
              "&03514#2O2Fr$t4X7Zf8NOew3FLOH#$#Wall 1#$#$#&03513#&03510#T1##IFCWALL#Beton#");
    EXPECT_EQ(value(geoSet, 0, 0, "IfcId"), "#14");
    EXPECT_EQ(value(geoSet, 0, 0, "Representation"), "#10");
    // The profile outline is moved by placement #13 to (100, 200); the extrusion depth 3 leaves no
    // trace in the plane points.
    EXPECT_EQ(pointsOf(geoSet, 0, 0), ring(100, 200));
}

// Statements written over several lines, with comments, tabs and blanks.
struct LayoutCase {
    // Test name, used by the name generator of the instantiation.
    const char* name;
    // Whole DATA body, usually kModelBody with #14 swapped by withWall.
    std::string body;
    int walls;              // elements of the Wall layer (0: no layer)
    const char* wallName;   // the Name of the first wall
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Returns kModelBody with the #14 wall statement swapped for the given text, leaving the other
// sixteen statements as they are.
std::string withWall(const std::string& wallStatement)
{
    std::string body = kModelBody;
    const std::string original = "#14=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 1',$,$,#13,#10,'T1');\n";
    body.replace(body.find(original), original.size(), wallStatement);
    return body;
}

class IfcLayoutTest : public IfcTest, public testing::WithParamInterface<LayoutCase> {};

// A case with walls == 0 expects no layer at all, not an empty Wall layer; otherwise the first
// wall must keep its name, its Material property and its placed outline.
TEST_P(IfcLayoutTest, StatementIsReadAsExpected)
{
    loadWhole(ifcFile(GetParam().body));
    if (GetParam().walls == 0) {
        EXPECT_TRUE(geoSet.aLayers.empty());
        return;
    }
    ASSERT_EQ(layerNames(geoSet), std::vector<std::string>({"Wall"}));
    ASSERT_EQ(geoSet.aLayers[0].elementCount, GetParam().walls);
    EXPECT_EQ(value(geoSet, 0, 0, "Name"), GetParam().wallName);
    EXPECT_EQ(value(geoSet, 0, 0, "Material"), "Beton");
    EXPECT_EQ(pointsOf(geoSet, 0, 0), ring(100, 200));
}

// Cases cover statements split over lines, CR LF endings, blanks and tabs, comments on one or
// several lines, a statement hidden in a comment, string escapes and doubled quotes, a byte that
// is not UTF-8 turned into a two-byte UTF-8 sequence, a null representation, too few arguments and
// a second wall; the lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Layouts, IfcLayoutTest,
    testing::Values(
        LayoutCase{"splitAfterComma", withWall("#14=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,\n  'Wall 1',$,$,\n#13,#10,'T1');\n"), 1,
                   "Wall 1"},
        LayoutCase{"splitAfterCommaWithCrLf",
                   withWall("#14=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,\r\n'Wall 1',$,$,#13,#10,'T1');\r\n"), 1, "Wall 1"},
        // Broken after "(": the statement is read from its first line only, which has no arguments.
        LayoutCase{"splitAfterParen", withWall("#14=IFCWALL(\n'2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 1',$,$,#13,#10,'T1');\n"),
                   0, ""},
        LayoutCase{"blanksAndTabs", withWall("  #14 = IFCWALL\t( '2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 1',$,$,#13,#10,'T1');\n"), 1,
                   "Wall 1"},
        LayoutCase{"commentsOnOneLine",
                   withWall("/* a */#14=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 1',$,$,#13,#10,'T1'); /* b */ /* c */\n"),
                   1, "Wall 1"},
        LayoutCase{"commentOverLines",
                   withWall("/* first\n#14=IFCWALL('x',$,'Hidden',$,$,#13,#10,'T1');\n end */ "
                            "#14=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 1',$,$,#13,#10,'T1');\n"),
                   1, "Wall 1"},
        LayoutCase{"stringEscapes",
                   withWall("#14=IFCWALL('g',$,'W\\X2\\00E4\\X0\\nde \\S\\|ber It''s, \\X\\E9',$,$,#13,#10,'T1');\n"), 1,
                   "W\xc3\xa4nde \xc3\xbc" "ber It's, \xc3\xa9"},
        LayoutCase{"ansiText", withWall("#14=IFCWALL('g',$,'Gr\xf6sse',$,$,#13,#10,'T1');\n"), 1, "Gr\xc3\xb6sse"},
        LayoutCase{"representationIsNull", withWall("#14=IFCWALL('g',$,'Wall 1',$,$,#13,$,'T1');\n"), 0, ""},
        LayoutCase{"tooFewArguments", withWall("#14=IFCWALL('g',$,'Wall 1',$,$,#13,#10);\n"), 0, ""},
        LayoutCase{"twoWalls",
                   std::string(kModelBody) + "#18=IFCWALL('g2',$,'Wall 2',$,$,#13,#10,'T2');\n", 2, "Wall 1"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Relation #17 is widened to name #14 and a new #18, so both walls get the single property set #16
// and Material reads Beton for each.
TEST_F(IfcTest, RelationNamingTwoObjectsAttachesTheSetToEach)
{
    std::string body = kModelBody;
    // 9 is the length of "(#14),#16", so exactly the object list and the set reference are
    // rewritten.
    body.replace(body.find("(#14),#16"), 9, "(#14,#18),#16");
    // #18 is written after the relation that names it, so the relation's forward reference must
    // still resolve.
    body += "#18=IFCWALL('g2',$,'Wall 2',$,$,#13,#10,'T2');\n";
    loadWhole(ifcFile(body));

    ASSERT_EQ(layerNames(geoSet), std::vector<std::string>({"Wall"}));
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 2);
    EXPECT_EQ(value(geoSet, 0, 0, "Material"), "Beton");
    EXPECT_EQ(value(geoSet, 0, 1, "Name"), "Wall 2");
    EXPECT_EQ(value(geoSet, 0, 1, "Material"), "Beton");
}

struct PropertyCase {
    const char* nominal;   // the value item of the single value
    const char* expected;  // the stored value
};

class IfcPropertyTest : public IfcTest, public testing::WithParamInterface<PropertyCase> {};

// Replaces the value item IFCLABEL('Beton') of #15, 17 characters long, with the case's item and
// reads the Material column back.
TEST_P(IfcPropertyTest, ValueIsStoredAsExpected)
{
    std::string body = kModelBody;
    body.replace(body.find("IFCLABEL('Beton')"), 17, GetParam().nominal);
    loadWhole(ifcFile(body));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(value(geoSet, 0, 0, "Material"), GetParam().expected);
}

// Labels and identifiers lose their quotes and doubled quotes collapse; booleans and logicals lose
// their dots; the length measure gives its bare number while IFCREAL is kept as written; commas
// and parentheses inside a string do not split the value.
INSTANTIATE_TEST_SUITE_P(Values, IfcPropertyTest,
                         testing::Values(PropertyCase{"IFCLABEL('Beton')", "Beton"},
                                         PropertyCase{"IFCBOOLEAN(.F.)", "F"}, PropertyCase{"IFCLOGICAL(.T.)", "T"},
                                         PropertyCase{"IFCREAL(2.5)", "IFCREAL(2.5)"},
                                         PropertyCase{"IFCPOSITIVELENGTHMEASURE(0.25)", "0.25"},
                                         PropertyCase{"IFCLABEL('a,b (c)')", "a,b (c)"},
                                         PropertyCase{"IFCLABEL('Stra\\X2\\00DF\\X0\\e')", "Stra\xc3\x9f" "e"},
                                         PropertyCase{"IFCIDENTIFIER('K''1')", "K'1"}));

// A second property set #21 attached to the same wall also defines Material: the layer still gets
// a single Material column, and Holz is the value kept.
TEST_F(IfcTest, SameNameFromTwoSetsLandsInOneColumn)
{
    std::string body = kModelBody;
    body += "#20=IFCPROPERTYSINGLEVALUE('Material',$,IFCLABEL('Holz'),$);\n"
            "#21=IFCPROPERTYSET('0y',$,'Other',$,(#20));\n"
            "#22=IFCRELDEFINESBYPROPERTIES('2x',$,$,$,(#14),#21);\n";
    loadWhole(ifcFile(body));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const std::vector<std::string> cols = columnsOf(geoSet.aLayers[0]);
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "Material"), 1);
    // In name:value order "Material:Holz" comes after "Material:Beton".
    EXPECT_EQ(value(geoSet, 0, 0, "Material"), "Holz");
}

// Placement chains: (element placement) -> storey -> building, innermost first.
struct PlacementCase {
    // Test name, used by the name generator of the instantiation.
    const char* name;
    std::string placements;  // statements defining #13 and its chain
    // Expected outline after all placements apply, compared within 1e-9 because the rotation case
    // works with floating turns.
    std::vector<Pt> expected;
    bool traced;             // a cycle was reported
};

// The wall outline moved by (dx, dy); the same as ring, named for the placement cases.
std::vector<Pt> moved(double dx, double dy) { return ring(dx, dy); }

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class IfcPlacementTest : public IfcTest, public testing::WithParamInterface<PlacementCase> {};

// The three statements #11 to #13 of kModelBody are replaced by the case's chain, which must again
// define #13 since the wall refers to it.
TEST_P(IfcPlacementTest, ElementIsMovedByItsChain)
{
    std::string body = kModelBody;
    const std::string original = "#11=IFCCARTESIANPOINT((100.,200.,0.));\n#12=IFCAXIS2PLACEMENT3D(#11,$,$);\n"
                                 "#13=IFCLOCALPLACEMENT($,#12);\n";
    body.replace(body.find(original), original.size(), GetParam().placements);
    // Created before the load so that the load's messages can be checked afterwards.
    TraceRecorder trace;
    loadWhole(ifcFile(body));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    const std::vector<Pt> got = pointsOf(geoSet, 0, 0);
    ASSERT_EQ(got.size(), GetParam().expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Coordinates are compared with a tolerance, parts exactly; the index is printed to locate
        // a failing point.
        EXPECT_NEAR(got[i].x, GetParam().expected[i].x, 1e-9) << i;
        EXPECT_NEAR(got[i].y, GetParam().expected[i].y, 1e-9) << i;
        EXPECT_EQ(got[i].part, GetParam().expected[i].part) << i;
    }
    // Only the cycle and self-reference cases expect a message about the placement chain.
    EXPECT_EQ(trace.contains(QStringLiteral("datasourceIfc"), QStringLiteral("placement chain")), GetParam().traced);
}

// #40 is an axis along z and #41 a reference direction along y, so a placement using both turns
// its x axis onto y, a quarter turn.
const std::string kDirections = "#40=IFCDIRECTION((0.,0.,1.));\n#41=IFCDIRECTION((0.,1.,0.));\n";

// threeLevels adds 1 + 10 + 100 = 111 and 2 + 20 + 200 = 222. In rotatedStorey the element offset
// (1, 0) becomes (0, 1) and each ring point (x, y) becomes (-y, x), so (0, 0) lands on (100, 201)
// and (10, 0) on (100, 211). The cycle applies #13 and #33 once each, giving (11, 22).
INSTANTIATE_TEST_SUITE_P(
    Chains, IfcPlacementTest,
    testing::Values(
        PlacementCase{"threeLevels",
                      "#11=IFCCARTESIANPOINT((1.,2.,0.));\n#12=IFCAXIS2PLACEMENT3D(#11,$,$);\n"
                      "#13=IFCLOCALPLACEMENT(#33,#12);\n"
                      "#31=IFCCARTESIANPOINT((10.,20.,3.));\n#32=IFCAXIS2PLACEMENT3D(#31,$,$);\n"
                      "#33=IFCLOCALPLACEMENT(#36,#32);\n"
                      "#34=IFCCARTESIANPOINT((100.,200.,0.));\n#35=IFCAXIS2PLACEMENT3D(#34,$,$);\n"
                      "#36=IFCLOCALPLACEMENT($,#35);\n",
                      moved(111, 222), false},
        // The storey is turned by 90 degrees: the element's offset turns with it, the building's not.
        PlacementCase{"rotatedStorey",
                      kDirections + "#11=IFCCARTESIANPOINT((1.,0.,0.));\n#12=IFCAXIS2PLACEMENT3D(#11,$,$);\n"
                                    "#13=IFCLOCALPLACEMENT(#33,#12);\n"
                                    "#31=IFCCARTESIANPOINT((0.,0.,0.));\n#32=IFCAXIS2PLACEMENT3D(#31,#40,#41);\n"
                                    "#33=IFCLOCALPLACEMENT(#36,#32);\n"
                                    "#34=IFCCARTESIANPOINT((100.,200.,0.));\n#35=IFCAXIS2PLACEMENT3D(#34,$,$);\n"
                                    "#36=IFCLOCALPLACEMENT($,#35);\n",
                      {{100, 201, 0}, {100, 211, 0}, {99, 211, 0}, {99, 201, 0}, {100, 201, 0}}, false},
        // A location without its third coordinate does not move.
        PlacementCase{"twoDimensionalLocation",
                      "#11=IFCCARTESIANPOINT((100.,200.));\n#12=IFCAXIS2PLACEMENT3D(#11,$,$);\n"
                      "#13=IFCLOCALPLACEMENT($,#12);\n",
                      moved(0, 0), false},
        // #13 -> #33 -> #13: each placement moves once, then the chain stops.
        PlacementCase{"cycle",
                      "#11=IFCCARTESIANPOINT((1.,2.,0.));\n#12=IFCAXIS2PLACEMENT3D(#11,$,$);\n"
                      "#13=IFCLOCALPLACEMENT(#33,#12);\n"
                      "#31=IFCCARTESIANPOINT((10.,20.,0.));\n#32=IFCAXIS2PLACEMENT3D(#31,$,$);\n"
                      "#33=IFCLOCALPLACEMENT(#13,#32);\n",
                      moved(11, 22), true},
        PlacementCase{"selfReference",
                      "#11=IFCCARTESIANPOINT((1.,2.,0.));\n#12=IFCAXIS2PLACEMENT3D(#11,$,$);\n"
                      "#13=IFCLOCALPLACEMENT(#13,#12);\n",
                      moved(1, 2), true}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// A faceted B-rep of two triangular faces: each face becomes its own part, the points keep the
// loop's order without a closing point, and the z value 5 of #4 is dropped.
TEST_F(IfcTest, FacetedShapeGivesOnePartPerFace)
{
    const std::string body = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((4.,0.,0.));\n"
                             "#3=IFCCARTESIANPOINT((4.,4.,0.));\n#4=IFCCARTESIANPOINT((0.,4.,5.));\n"
                             "#5=IFCPOLYLOOP((#1,#2,#3));\n#6=IFCPOLYLOOP((#1,#3,#4));\n"
                             "#7=IFCFACEOUTERBOUND(#5,.T.);\n#8=IFCFACEOUTERBOUND(#6,.T.);\n"
                             "#9=IFCFACE((#7));\n#10=IFCFACE((#8));\n#11=IFCCLOSEDSHELL((#9,#10));\n"
                             "#12=IFCFACETEDBREP(#11);\n#13=IFCSHAPEREPRESENTATION($,'Body','Brep',(#12));\n"
                             "#14=IFCPRODUCTDEFINITIONSHAPE($,$,(#13));\n"
                             "#15=IFCSLAB('s',$,'Slab 1',$,$,$,#14,$,.FLOOR.);\n";
    loadWhole(ifcFile(body));
    ASSERT_EQ(layerNames(geoSet), std::vector<std::string>({"Slab"}));
    EXPECT_EQ(pointsOf(geoSet, 0, 0),
              std::vector<Pt>({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 1}, {4, 4, 1}, {0, 4, 1}}));
    // The slab's ninth argument .FLOOR. is found under the column Data1.
    EXPECT_EQ(value(geoSet, 0, 0, "Data1"), ".FLOOR.");
}

// After one whole-file load, single layers are reloaded by index with an empty file name, so each
// layer's own dataFilename is used; the cached parse serves them until the file's stamp changes.
TEST_F(IfcTest, ReloadsReuseTheParsedFileUntilItChanges)
{
    const QString file = loadWhole(ifcFile(std::string(kModelBody) +
                                           "#18=IFCSLAB('s',$,'Slab 1',$,$,#13,#10,$,.FLOOR.);\n"));
    ASSERT_EQ(layerNames(geoSet), std::vector<std::string>({"Wall", "Slab"}));
    // Number of parses so far, the base for the counts checked below.
    const int parsed = datasourceIfc_parseCount();

    // A reload expects an emptied layer, so elements and points are cleared and both counts zeroed
    // before loading by layer index.
    auto reload = [&](int layer) {
        TLayer& l = geoSet.aLayers[size_t(layer)];
        l.aElements.clear();
        l.elementCount = 0;
        l.aPoints.clear();
        l.pointCount = 0;
        datasourceIfc_loadLayer(geoSet, layer, QString());
    };
    reload(0);
    reload(1);
    // Both layer reloads used the cached parse, so the count has not moved.
    EXPECT_EQ(datasourceIfc_parseCount(), parsed);
    EXPECT_EQ(geoSet.aLayers[1].elementCount, 1);

    // The same size, rewritten within the same second: the changed content is read again.
    std::string changed = ifcFile(std::string(kModelBody) + "#18=IFCSLAB('s',$,'Slab 2',$,$,#13,#10,$,.FLOOR.);\n");
    {
        // The new text has the same size because 'Slab 1' and 'Slab 2' are equally long, so only
        // the time stamp can tell the two versions apart.
        const PlatformFileStamp before = platform_fileStamp(file);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(changed));
        f.close();
        QFile touch(file);
        ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
        // mtimeNs / 1000000 gives milliseconds, / 1000 * 1000 cuts them to the whole second and +
        // 500 sets half a second past it: 12,345,678,900 ns gives 12,345 ms, then 12,000 ms, then
        // 12,500 ms. The check that follows makes sure the stamp really differs.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(before.mtimeNs / 1000000 / 1000 * 1000 + 500);
        ASSERT_TRUE(touch.setFileTime(t, QFileDevice::FileModificationTime));
        touch.close();
        ASSERT_NE(platform_fileStamp(file), before);
    }
    reload(1);
    // The changed stamp forces exactly one new parse, and the reloaded layer shows the new name.
    EXPECT_EQ(datasourceIfc_parseCount(), parsed + 1);
    EXPECT_EQ(value(geoSet, 1, 0, "Name"), "Slab 2");

    // A whole-file load always parses again.
    TGeoSet other;
    geoData_initGeoSet(other);
    // A separate geo set loaded as a whole: the parse count rises again although the file has not
    // changed since the last parse.
    datasourceIfc_loadLayer(other, -1, file);
    EXPECT_EQ(datasourceIfc_parseCount(), parsed + 2);
}

// After the file is rewritten without any wall, reloading the Wall layer leaves it in place with
// no elements and its file name unchanged.
TEST_F(IfcTest, ReloadOfAClassThatDisappearedKeepsTheLayerEmpty)
{
    const QString file = loadWhole(ifcFile(kModelBody));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    TLayer& l = geoSet.aLayers[0];
    l.aElements.clear();
    l.elementCount = 0;
    l.aPoints.clear();
    l.pointCount = 0;
    write(ifcFile("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"));
    datasourceIfc_loadLayer(geoSet, 0, QString());
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 0);
    EXPECT_EQ(geoSet.aLayers[0].dataFilename, file);
}

// Models of IFC2X3 and IFC4 write most walls, slabs, doors ... as their standard-case subtypes: they
// join the layer of their class, and the IfcClass column names the entity as written. Classes that
// are not read (plates here) stay out.
TEST_F(IfcTest, StandardCaseSubtypesJoinTheirClassLayer)
{
    // Adds standard-case and elemented-case statements; #24 is spelled in mixed case, and the
    // plate gets no layer.
    std::string body = kModelBody;
    body += "#20=IFCWALLSTANDARDCASE('w2',$,'Wall 2',$,$,#13,#10,'T2');\n"
            "#21=IFCSLABSTANDARDCASE('s',$,'Slab 1',$,$,#13,#10,$,.FLOOR.);\n"
            "#22=IFCDOORSTANDARDCASE('d',$,'Door 1',$,$,#13,#10,$,2.,1.,$,$,$);\n"
            "#23=IFCWINDOWSTANDARDCASE('f',$,'Window 1',$,$,#13,#10,$,1.,1.,$,$,$);\n"
            "#24=IfcColumnStandardCase('c',$,'Column 1',$,$,#13,#10,$);\n"
            "#25=IFCBEAMSTANDARDCASE('b',$,'Beam 1',$,$,#13,#10,$);\n"
            "#26=IFCWALLELEMENTEDCASE('w3',$,'Wall 3',$,$,#13,#10,'T3');\n"
            "#27=IFCPLATESTANDARDCASE('p',$,'Plate 1',$,$,#13,#10,$);\n"
            "#28=IFCOPENINGSTANDARDCASE('o',$,'Opening 1',$,$,#13,#10,$);\n";
    loadWhole(ifcFile(body));
    // The expected layer order is not the order of the statements in the file.
    ASSERT_EQ(layerNames(geoSet),
              std::vector<std::string>({"Wall", "Beam", "Door", "OpeningElement", "Window", "Slab", "Column"}));
    // Wall 1, Wall 2 and Wall 3 share the Wall layer, and IfcClass keeps the entity each was
    // written as.
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 3);
    EXPECT_EQ(value(geoSet, 0, 0, "IfcClass"), "IFCWALL");
    EXPECT_EQ(value(geoSet, 0, 1, "Name"), "Wall 2");
    EXPECT_EQ(value(geoSet, 0, 1, "IfcClass"), "IFCWALLSTANDARDCASE");
    EXPECT_EQ(value(geoSet, 0, 2, "IfcClass"), "IFCWALLELEMENTEDCASE");
    EXPECT_EQ(pointsOf(geoSet, 0, 1), ring(100, 200));
    // Every layer after Wall holds exactly one element, a standard case.
    for (size_t l = 1; l < geoSet.aLayers.size(); ++l) {
        ASSERT_EQ(geoSet.aLayers[l].elementCount, 1) << l;
        EXPECT_THAT(value(geoSet, int(l), 0, "IfcClass"), testing::EndsWith("STANDARDCASE")) << l;
    }
    // Layer 2 is Door: its OverallHeight argument keeps the text 2. as written.
    EXPECT_EQ(value(geoSet, 2, 0, "OverallHeight"), "2.");
    // The mixed-case #24 is reported in upper case.
    EXPECT_EQ(value(geoSet, 6, 0, "IfcClass"), "IFCCOLUMNSTANDARDCASE");

    // A reloaded class layer reads its subtypes too.
    const int l = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(l)].tableName = QStringLiteral("Wall");
    geoSet.aLayers[size_t(l)].dataFilename = geoSet.aLayers[0].dataFilename;
    datasourceIfc_loadLayer(geoSet, l, QString());
    EXPECT_EQ(geoSet.aLayers[size_t(l)].elementCount, 3);
}

// Ids are numbers that fit 64 bits: longer ones are refused, and the load says so; 19 digits that fit
// are read.
TEST_F(IfcTest, IdsBeyondSixtyFourBitsAreRefused)
{
    // 9223372036854775807 is the largest signed 64-bit value and is read; one more and the
    // 23-digit id are refused; #30 refers to an id above the unsigned 64-bit maximum, and its wall
    // is not loaded either.
    std::string body = kModelBody;
    body += "#9223372036854775807=IFCWALL('w2',$,'Wall 2',$,$,#13,#10,'T2');\n"
            "#9223372036854775808=IFCWALL('w3',$,'Wall 3',$,$,#13,#10,'T3');\n"
            "#99999999999999999999999=IFCWALL('w4',$,'Wall 4',$,$,#13,#10,'T4');\n"
            "#30=IFCWALL('w5',$,'Wall 5',$,$,#13,#18446744073709551626,'T5');\n";
    TraceRecorder trace;
    loadWhole(ifcFile(body));
    ASSERT_EQ(layerNames(geoSet), std::vector<std::string>({"Wall"}));
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 2);
    EXPECT_EQ(value(geoSet, 0, 1, "IfcId"), "#9223372036854775807");
    EXPECT_EQ(value(geoSet, 0, 1, "Name"), "Wall 2");
    // The trace names the first refused id.
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceIfc"), QStringLiteral("#9223372036854775808")));
    // The load must also report, at level 0 from datasourceIfc, a message with the count of 2
    // statements.
    bool level0 = false;
    for (const auto& m : trace.messages)
        if (m.module == QStringLiteral("datasourceIfc") && m.level == 0 && m.text.contains(QStringLiteral("2 Anweisungen")))
            level0 = true;
    EXPECT_TRUE(level0);
}

// Collects user messages through recordUserMessage; each test clears it before installing the
// callback and removes the callback right after the load.
std::vector<QString> g_userMessages;
void recordUserMessage(const QString& text) { g_userMessages.push_back(text); }

// Composite geometry that names the same items again and again multiplies at every level: the
// geometry of a small model would be billions of points. The load stops when its point budget is used
// up, says so and keeps the elements read before.
TEST_F(IfcTest, MultiplyingGeometryStopsAtTheBudgetWithAMessage)
{
    // Joins n copies of id with commas.
    auto repeated = [](const std::string& id, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + id;
        return s;
    };
    std::string body = kModelBody;
    // Every level names the one below 40 times, so the product shape #36 stands for 40^5 copies of
    // a 4-point loop: 40 * 40 * 40 * 40 * 40 * 4 = 409,600,000 points per wall.
    body += "#30=IFCPOLYLOOP((#1,#2,#3,#4));\n"
            "#31=IFCFACEOUTERBOUND(#30,.T.);\n"
            "#32=IFCFACE((" + repeated("#31", 40) + "));\n"
            "#33=IFCCLOSEDSHELL((" + repeated("#32", 40) + "));\n"
            "#34=IFCFACETEDBREP(" + repeated("#33", 40) + ");\n"
            "#35=IFCSHAPEREPRESENTATION($,'Body','Brep',(" + repeated("#34", 40) + "));\n"
            "#36=IFCPRODUCTDEFINITIONSHAPE($,$,(" + repeated("#35", 40) + "));\n"
            "#37=IFCWALL('bomb',$,'Bomb',$,$,#13,#36,'B');\n"
            "#38=IFCWALL('bomb2',$,'Bomb 2',$,$,#13,#36,'B');\n";
    const std::string text = ifcFile(body);
    g_userMessages.clear();
    debugMessage_setUserMessageCallback(&recordUserMessage);
    loadWhole(text);
    debugMessage_setUserMessageCallback(nullptr);
    const qint64 budget = datasourceIfc_pointBudget(qint64(text.size()));
    // The budget for this file size is below a tenth of that, 40,960,000, so neither of the two
    // walls using #36 fits.
    EXPECT_LT(budget, 40LL * 40 * 40 * 40 * 40 * 4 / 10);
    ASSERT_EQ(layerNames(geoSet), std::vector<std::string>({"Wall"}));
    // Only Wall 1 remains, and one user message names the file.
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    EXPECT_EQ(value(geoSet, 0, 0, "Name"), "Wall 1");
    EXPECT_LE(geoSet.aLayers[0].pointCount, budget);
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_TRUE(g_userMessages[0].contains(QStringLiteral("model.ifc"))) << u8(g_userMessages[0]);
    EXPECT_TRUE(g_userMessages[0].contains(QStringLiteral("Punkte"))) << u8(g_userMessages[0]);
}

// The points of a wall are counted against the budget once each, however deep its geometry names
// shared items: a polyloop of 10 points, a bound naming it 10 times (100 points), a face naming the
// bound 10 times (1000), a shell (10,000) and a boundary representation (100,000). A profile names
// each of them (and single points) as often as a case says, and the wall's shape wraps the profile in
// an extruded solid, a shape representation and a product shape.
TEST_F(IfcTest, ThePointBudgetCountsEachPointOfAnElementOnce)
{
    // Each count says how often the profile names that item; one such item holds 100,000, 10,000,
    // 1,000, 100, 10 or 1 points respectively.
    struct Case {
        const char* name;
        int breps, shells, faces, bounds, loops, points;
        bool loads;
    };
    // 111,100 = 100,000 + 10,000 + 1,000 + 100; nine of each kind gives 999,999, one under the
    // budget; ten B-reps and one point give 1,000,001, one over.
    const Case cases[] = {
        {"a wall of 111,100 points", 1, 1, 1, 1, 0, 0, true},
        {"just under the budget", 9, 9, 9, 9, 9, 9, true},
        {"one point over", 10, 0, 0, 0, 0, 1, false},
    };
    auto repeated = [](const std::string& id, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + id;
        return s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty cache and an empty geo set, so it loads on its own.
        datasourceIfc_clearCache();
        geoData_clearGeoSet(geoSet);
        std::string body;
        // Ten distinct points (k, 0, 0) for the loop #20.
        for (int k = 1; k <= 10; ++k) body += "#" + std::to_string(k) + "=IFCCARTESIANPOINT((" + std::to_string(k) + ".,0.,0.));\n";
        body += "#20=IFCPOLYLOOP((#1,#2,#3,#4,#5,#6,#7,#8,#9,#10));\n"
                "#21=IFCFACEOUTERBOUND((" + repeated("#20", 10) + "),.T.);\n"
                "#22=IFCFACE((" + repeated("#21", 10) + "));\n"
                "#23=IFCCLOSEDSHELL((" + repeated("#22", 10) + "));\n"
                "#24=IFCFACETEDBREP((" + repeated("#23", 10) + "));\n";
        std::string items;
        // Builds the profile's item list from the case counts, skipping kinds whose count is 0.
        for (const auto& [id, n] : {std::pair{"#24", c.breps}, {"#23", c.shells}, {"#22", c.faces}, {"#21", c.bounds},
                                    {"#20", c.loops}, {"#1", c.points}})
            if (n > 0) items += (items.empty() ? "" : ",") + repeated(id, n);
        body += "#25=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,(" + items + "));\n"
                "#26=IFCEXTRUDEDAREASOLID(#25,$,$,3.);\n"
                "#27=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#26));\n"
                "#28=IFCPRODUCTDEFINITIONSHAPE($,$,(#27));\n"
                "#29=IFCWALL('w',$,'Wand',$,$,$,#28,'T');\n";
        const std::string text = ifcFile(body);
        const qint64 points = 100000LL * c.breps + 10000LL * c.shells + 1000LL * c.faces + 100LL * c.bounds +
                              10LL * c.loops + c.points;
        // For these files the budget is exactly 1,000,000 points, the limit the case totals are
        // measured against.
        ASSERT_EQ(datasourceIfc_pointBudget(qint64(text.size())), 1000000);

        g_userMessages.clear();
        debugMessage_setUserMessageCallback(&recordUserMessage);
        loadWhole(text);
        debugMessage_setUserMessageCallback(nullptr);
        // Within the budget the wall holds every counted point, shared items included, and no
        // message appears; over it the only element is dropped, so no layer remains and one
        // message gives the limit.
        if (c.loads) {
            EXPECT_TRUE(g_userMessages.empty());
            ASSERT_EQ(layerNames(geoSet), std::vector<std::string>({"Wall"}));
            ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
            EXPECT_EQ(geoData_getElemPoints(geoSet, 0, 0).size(), size_t(points));
        } else {
            EXPECT_TRUE(geoSet.aLayers.empty());
            ASSERT_EQ(g_userMessages.size(), 1u);
            EXPECT_TRUE(g_userMessages[0].contains(QStringLiteral("mehr als 1000000 Punkte"))) << u8(g_userMessages[0]);
        }
    }
}

// Geometry that many elements share is taken as it is for each of them.
TEST_F(IfcTest, SharedGeometryServesEveryElement)
{
    // 200 more walls reuse the same placement #13 and shape #10, and each of the 201 must get the
    // full outline.
    std::string body = kModelBody;
    for (int i = 0; i < 200; ++i)
        body += std::string("#") + std::to_string(100 + i) + "=IFCWALL('w',$,'W" + std::to_string(i)
                + "',$,$,#13,#10,'T');\n";
    loadWhole(ifcFile(body));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 201);
    for (int e = 0; e < 201; ++e) EXPECT_EQ(pointsOf(geoSet, 0, e), ring(100, 200)) << e;
}

// Elements of one storey share its chain of placements: a long chain is followed once per load, not
// once for every element.
TEST_F(IfcTest, LongPlacementChainSharedByManyElements)
{
    // 3000 local placements each name the previous one as parent and share the offset (1, 2);
    // every one of the 3000 walls uses the last, so each moves by 3000 * (1, 2) = (3000, 6000).
    const int levels = 3000, walls = 3000;
    std::string body = kModelBody;
    body += "#20=IFCCARTESIANPOINT((1.,2.,0.));\n#21=IFCAXIS2PLACEMENT3D(#20,$,$);\n";
    for (int i = 0; i < levels; ++i)
        body += std::string("#") + std::to_string(1000 + i) + "=IFCLOCALPLACEMENT("
                + (i ? std::string("#") + std::to_string(999 + i) : "$") + ",#21);\n";
    for (int i = 0; i < walls; ++i)
        body += std::string("#") + std::to_string(10000 + i) + "=IFCWALL('w',$,'W',$,$,#" + std::to_string(999 + levels)
                + ",#10,'T');\n";
    loadWhole(ifcFile(body));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, walls + 1);
    // Samples the first added wall, a middle one and the last; element 0 is the model's own wall
    // at #13.
    for (int e : {1, walls / 2, walls}) EXPECT_EQ(pointsOf(geoSet, 0, e), ring(levels, 2 * levels)) << e;
}

TEST_F(IfcTest, MissingFileAddsNothing)
{
    // A missing file adds neither a group nor a layer.
    datasourceIfc_loadLayer(geoSet, -1, dir.file(QStringLiteral("absent.ifc")));
    EXPECT_TRUE(geoSet.aGroups.empty());
    EXPECT_TRUE(geoSet.aLayers.empty());

    // A reload of a layer whose file went away leaves it in place, empty.
    const int l = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(l)].tableName = QStringLiteral("Wall");
    geoSet.aLayers[size_t(l)].dataFilename = dir.file(QStringLiteral("absent.ifc"));
    datasourceIfc_loadLayer(geoSet, l, QString());
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 0);
}

TEST_F(IfcTest, ModelWithoutElementClassesGivesAnEmptyGroup)
{
    // Without element classes the group is still created and named after the file, but it gets no
    // layer.
    loadWhole(ifcFile("#1=IFCCARTESIANPOINT((0.,0.,0.));\n"));
    ASSERT_EQ(geoSet.aGroups.size(), 1u);
    EXPECT_EQ(geoSet.aGroups[0].groupName, QStringLiteral("model.ifc"));
    EXPECT_TRUE(geoSet.aLayers.empty());
}

// Doubles the drawing about its first corner (100, 200) and moves it by (1000, 2000).
bool fakeWorldFile(const QString& drawing, IfcWorldTransform& t)
{
    // Applies only to files named model.ifc, so other drawings keep their coordinates.
    if (!drawing.endsWith(QStringLiteral("model.ifc"))) return false;
    t.pivotX = 100;
    t.pivotY = 200;
    t.offsetX = 1000;
    t.offsetY = 2000;
    t.scale = 2;
    t.angle = 0;
    return true;
}

// With the reader installed each point maps to offset + pivot + scale * (point - pivot): (110,
// 201) becomes (1000 + 100 + 20, 2000 + 200 + 2) = (1120, 2202).
TEST_F(IfcTest, WorldFileMovesTheClassLayers)
{
    datasourceIfc_setWorldFileReader(&fakeWorldFile);
    loadWhole(ifcFile(kModelBody));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(pointsOf(geoSet, 0, 0),
              std::vector<Pt>({{1100, 2200, 0}, {1120, 2200, 0}, {1120, 2202, 0}, {1100, 2202, 0}, {1100, 2200, 0}}));
}

// Damaged input: the file cut at every byte, and every byte replaced by a character that changes the
// structure. Nothing may crash; what loads must be consistent. The table runs in parts.
class IfcTestInParts : public IfcTest, public testing::WithParamInterface<int> { };

TEST_P(IfcTestInParts, CutAndDamagedFilesLoadWithoutCrash)
{
    // The model plus a door with its own placement #18 on top of #13, so cuts and damage also hit
    // a placement chain and a second class.
    const std::string full = ifcFile(std::string(kModelBody) +
                                     "#18=IFCLOCALPLACEMENT(#13,#12);\n#19=IFCDOOR('d',$,'D',$,$,#18,#10,$,2.,1.,$,$,$);\n");
    int loadedWalls = 0;
    // Loads text into a fresh geo set: every layer that appears must have elements and only finite
    // coordinates, and Wall layers are counted.
    auto check = [&](const std::string& text) {
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString file = write(text, QStringLiteral("cut.ifc"));
        datasourceIfc_loadLayer(set, -1, file);
        for (size_t l = 0; l < set.aLayers.size(); ++l) {
            const TLayer& layer = set.aLayers[l];
            ASSERT_GT(layer.elementCount, 0);
            for (int e = 0; e < layer.elementCount; ++e)
                for (const TPnt& p : geoData_getElemPoints(set, int(l), e)) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            if (layer.tableName == QStringLiteral("Wall")) ++loadedWalls;
        }
    };
    check(full);
    // The undamaged file must give a wall, so the check is known to see loaded layers.
    EXPECT_GT(loadedWalls, 0);
    // Each instance takes the offsets equal to its part modulo kTableParts, so together the
    // instances cover every byte once.
    const size_t part = size_t(GetParam());
    // Cuts the file after cut bytes; part 0 also tries the empty file, and no cut reaches the full
    // length.
    for (size_t cut = part; cut < full.size(); cut += kTableParts)
        check(full.substr(0, cut));
    // Overwrites one byte at a time with each of the characters that open lists, quote strings,
    // close lists or start ids.
    for (const char c : std::string("(')#")) {
        for (size_t i = part; i < full.size(); i += kTableParts) {
            std::string damaged = full;
            damaged[i] = c;
            check(damaged);
        }
    }
}

// One instance for each part from 0 to kTableParts - 1.
INSTANTIATE_TEST_SUITE_P(Parts, IfcTestInParts, testing::Range(0, kTableParts));

} // namespace
