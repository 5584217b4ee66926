/*
 * Checks the legend reader from end to end: joining and splitting keyword lines, the create, clear
 * and apply loads, group name numbering, data file lookup, layer ordering, legend properties, CAD
 * layer name lists and data-structure update files. Each test writes its legend and data files
 * into a TestDir, runs one legend call and checks the geo set, the captured user messages and the
 * bytes left on disk. The LegendTest fixture resets the legend module, the user-message callback,
 * the VXM line cache and the raster list before and after each test, because that state is
 * module-wide and would otherwise pass from one test to the next.
 */
#include "formats/geolegend.h"

#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "geodata/geodata.h"
#include "mapview/rasterimages.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/demodata.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testtext::u8;
using layerview::tableNames;

namespace {

// Collects every user message reported while the fixture's callback is set; SetUp empties it, so a
// test that expects silence can check that it is empty.
std::vector<QString> g_userMessages;
void recordUserMessage(const QString& text) { g_userMessages.push_back(text); }

// Two tables in one file: roads, a line table with two columns and one domain value, whose second
// DATA record gives one value and no points yet still counts as an element (the tests expect 2);
// and signs, a point table with one record.
const QByteArray kTwoVxm = "TABLE = roads;\r\n"
                           "TYPE = LINE;\r\n"
                           "COLUMN = name, \"char(20)\";\r\n"
                           "COLUMN = kind, \"integer\";\r\n"
                           "DOMAINLISTVALUE = \"1\", \"main\";\r\n"
                           "DATA = \"Main\", \"1\";\r\n"
                           "POINT = 0, 0;\r\n"
                           "POINT = 10, 0;\r\n"
                           "DATA = \"b\";\r\n"
                           "\r\n"
                           "TABLE = signs;\r\n"
                           "TYPE = POINT;\r\n"
                           "COLUMNS = id, text;\r\n"
                           "DATA = \"1\", \"x\";\r\n"
                           "POINT = 1.5, 2.5;\r\n"
                           "\r\n";

// One collapsed group, a roads layer line spread over three physical lines by trailing commas,
// with a quoted layer name that holds a semicolon and one category on column kind; a signs layer
// on a dummy point source that cannot be selected; and one query.
const QByteArray kCityLeg = "group = name=Base, expanded=0\r\n"
                            "layer = table=roads, layername=\"Roads; main\", datafile=two.vxm, group=Base,\r\n"
                            "  display=1, color=255, width=2, CATCOLNAME1=kind,\r\n"
                            "  CATCOLVALUE1=1, CATCOLDESCR1=main, color1=65280\r\n"
                            "layer = table=signs, datafile=#dummy:point, isSelectable=0\r\n"
                            "query = name=Find road, table=roads, searchAttr1=name, substr1=1\r\n";

// An update file that asks for the column surface in table roads.
const QByteArray kUpdate = "TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMN = surface, \"char(10)\";\r\n\r\n";

// Group names in geo set order as UTF-8, so they compare directly with vectors of std::string.
std::vector<std::string> groupNames(const TGeoSet& geoSet)
{
    std::vector<std::string> names;
    for (const TLayerGroup& g : geoSet.aGroups)
        names.push_back(u8(g.groupName));
    return names;
}

// All tests share one geo set and one temporary folder, both fresh for each test.
class LegendTest : public testing::Test {
protected:
    // Initialises the legend module before the geo set and installs the message capture only after
    // clearing it; the line cache and rasters are freed because a previous test may have left them
    // filled.
    void SetUp() override
    {
        geoLegend_initialize();
        geoData_initGeoSet(geoSet);
        g_userMessages.clear();
        debugMessage_setUserMessageCallback(recordUserMessage);
        datasourceVxm_freeLineCache();
        geoRaster_freeRasters();
    }
    // Clears the commit hook so a hook that makes saves fail cannot reach the next test, and
    // removes the callback so no later code writes into this file's message list.
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        formatFiles_setBeforeCommitHook({});
        geoLegend_initialize();
        datasourceVxm_freeLineCache();
        geoRaster_freeRasters();
    }

    // The roads layer as the city legend makes it, at index i.
    void expectRoads(int i, int groupIndex)
    {
        // Checks the values the city legend's roads line sets; the label colour is expected to
        // equal the layer colour 255 although the line sets no label colour.
        SCOPED_TRACE("roads");
        const TLayer& roads = geoSet.aLayers[i];
        EXPECT_EQ(roads.tableName, u"roads");
        EXPECT_EQ(roads.groupIndex, groupIndex);
        EXPECT_TRUE(roads.isDisplay);
        EXPECT_EQ(roads.defaultSymbology.color, 255);
        EXPECT_EQ(roads.defaultSymbology.width, 2);
        EXPECT_EQ(roads.labelColor, 255);
        EXPECT_EQ(roads.categoryColName1, u"kind");
        EXPECT_EQ(u8(roads.categoryStrings), (std::vector<std::string>{"1"}));
        EXPECT_EQ(u8(roads.categoryStringsDescr), (std::vector<std::string>{"main"}));
        ASSERT_EQ(roads.aCategorySymbologies.size(), 1u);
        EXPECT_EQ(roads.aCategorySymbologies[0].color, 65280);
    }

    TestDir dir;
    TGeoSet geoSet;
};

// ---- keyword lines ------------------------------------------------------------------------------------

TEST_F(LegendTest, LogicalLinesJoinLinesEndingWithAComma)
{
    // The first line ends with a comma once its trailing tab is ignored, so it joins the next; the
    // last line also ends with a comma but has nothing after it.
    const TStringList lines{QStringLiteral("  layer = table=A,\t"), QStringLiteral("   datafile=x.vxm, display=0  "),
                            QStringLiteral("group = name=G"), QStringLiteral(""), QStringLiteral("layer = table=B,")};
    struct Case {
        int start;
        const char* line;
        int end;
    };
    const Case cases[] = {{0, "layer = table=A,datafile=x.vxm, display=0", 1},
                          {2, "group = name=G", 2},
                          {3, "", 3},
                          {4, "layer = table=B,", 4},
                          {5, "", 5},
                          {-1, "", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        int index = c.start;
        // Preset so the test sees that the line is overwritten even when nothing is read.
        QString line = QStringLiteral("stale");
        geoLegend_readLogicalLine(lines, index, line);
        EXPECT_EQ(u8(line), c.line);
        EXPECT_EQ(index, c.end);
    }
}

TEST_F(LegendTest, LegendLineParsing)
{
    struct Case {
        const char* line;
        const char* keyword;
        std::vector<std::string> items;
    };
    // The keyword keeps its case; items split at commas outside quotes and lose their quotes,
    // along with spaces at the start, even inside quotes, but keep trailing spaces ("x=1 "). An
    // empty item between two commas is kept, a final semicolon is dropped, a doubled quote in
    // unquoted text vanishes ("a""b" gives "ab"), and a line without "=" is all keyword with no
    // items.
    const Case cases[] = {
        {"layer = table=A, layername=\"Roads; main, west\", display=0", "layer",
         {"table=A", "layername=Roads; main, west", "display=0"}},
        {"Group=  \"  name=G\",,expanded=0;", "Group", {"name=G", "", "expanded=0"}},
        {"query = name=a\"\"b, x=1 ", "query", {"name=ab", "x=1 "}},
        {"property", "property", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QString keyword;
        // Preset with a stale entry to show that the list is replaced, not appended to.
        TStringList items{QStringLiteral("stale")};
        geoLegend_parseLegendLine(QString::fromUtf8(c.line), keyword, items);
        EXPECT_EQ(u8(keyword), c.keyword);
        EXPECT_EQ(u8(items), c.items);
    }
    TStringList items;
    QString keyword;
    // Keys match whatever their case; a value is everything after the first "=", so where=a=b
    // yields "a=b", and a key that is absent yields an empty string.
    geoLegend_parseLegendLine(u"layer = DISPLAY=0, where=a=b, flag", keyword, items);
    EXPECT_EQ(geoLegend_getItemValue(items, QStringLiteral("display")), u"0");
    EXPECT_EQ(geoLegend_getItemValue(items, QStringLiteral("where")), u"a=b");
    EXPECT_TRUE(geoLegend_hasItemKey(items, QStringLiteral("Display")));
    EXPECT_FALSE(geoLegend_hasItemKey(items, QStringLiteral("flag")));  // an item without "=" is no key
    EXPECT_EQ(geoLegend_getItemValue(items, QStringLiteral("missing")), u"");
}

// ---- the three modes ----------------------------------------------------------------------------------

TEST_F(LegendTest, CreateAndClearBuildsTheMapAndLoadsItsData)
{
    // A stale layer and a set transform flag show that this load clears both.
    const int stale = geoData_addLayer(geoSet);
    geoSet.aLayers[stale].tableName = QStringLiteral("stale");
    geoSet.isTransformed = true;
    const QString vxm = dir.write(QStringLiteral("map/two.vxm"), kTwoVxm);
    const QString leg = dir.write(QStringLiteral("map/city.leg"), kCityLeg);

    // With all three flags set, the geo set is emptied, the legend's name recorded and the layers'
    // data read.
    geoLegendLoadLegFile(geoSet, leg, true, true, true);

    EXPECT_TRUE(g_userMessages.empty());
    EXPECT_FALSE(geoSet.isTransformed);
    EXPECT_FALSE(geoSet.isLegendChanged);
    EXPECT_EQ(geoSet.activeLoadedLegFilename, leg);
    ASSERT_EQ(groupNames(geoSet), (std::vector<std::string>{"Base"}));
    // A group is displayed unless its line says otherwise; expanded=0 collapses it.
    EXPECT_TRUE(geoSet.aGroups[0].isDisplay);
    EXPECT_FALSE(geoSet.aGroups[0].isExpanded);
    ASSERT_EQ(tableNames(geoSet), (std::vector<std::string>{"roads", "signs"}));

    expectRoads(0, 0);
    const TLayer& roads = geoSet.aLayers[0];
    // The quoted layer name keeps its semicolon; signs names no layer, so it takes its table name.
    EXPECT_EQ(roads.layerName, u"Roads; main");
    EXPECT_EQ(roads.dataFilename, vxm);
    EXPECT_EQ(roads.elementCount, 2);
    EXPECT_FALSE(roads.isInvalidData);

    const TLayer& signs = geoSet.aLayers[1];
    EXPECT_EQ(signs.layerName, u"signs");
    EXPECT_EQ(signs.dataFilename, u"#dummy:point");
    // A dummy source gives an empty layer of the named geometry: point is 1 here, line is 2 in the
    // group test below.
    EXPECT_EQ(signs.graphicType, 1);
    EXPECT_EQ(signs.elementCount, 0);
    // isSelectable=0 is expected to turn snapping off as well.
    EXPECT_FALSE(signs.isSelectable);
    EXPECT_FALSE(signs.isSnapable);

    ASSERT_EQ(geoSet.aQueries.size(), 1u);
    const TQuery& q = geoSet.aQueries[0];
    EXPECT_EQ(q.name, u"Find road");
    EXPECT_EQ(q.tableName, u"roads");
    EXPECT_EQ(q.attrName1, u"name");
    // substr1=1 sets only the first search item to a substring match; the second stays off.
    EXPECT_TRUE(q.isSubStr1);
    EXPECT_FALSE(q.isSubStr2);
}

TEST_F(LegendTest, CreateModeAddsToTheGeoSetWithUniqueGroupNames)
{
    // A group named base is already present, so the legend's Base becomes Base_1: group names
    // compare without regard to case.
    const int old = geoData_addLayer(geoSet);
    geoSet.aLayers[old].tableName = QStringLiteral("old");
    geoData_addLayerGroup(geoSet, QStringLiteral("base"));
    dir.write(QStringLiteral("map/two.vxm"), kTwoVxm);
    const QString leg = dir.write(QStringLiteral("map/city.leg"), kCityLeg);

    // No clear and no data: the old layer stays first, the legend's layers follow it, and roads
    // lands at index 1 in group 1.
    geoLegendLoadLegFile(geoSet, leg, true, false, false);

    // The legend's name is recorded only by the clearing load.
    EXPECT_TRUE(geoSet.activeLoadedLegFilename.isEmpty());
    EXPECT_EQ(groupNames(geoSet), (std::vector<std::string>{"base", "Base_1"}));
    ASSERT_EQ(tableNames(geoSet), (std::vector<std::string>{"old", "roads", "signs"}));
    expectRoads(1, 1);
    EXPECT_EQ(geoSet.aLayers[1].elementCount, 0);  // no data loaded
}

TEST_F(LegendTest, ApplyModeSetsThePresentationOfExistingLayers)
{
    // The layers come from the data file first; signs is made selectable so the legend's
    // isSelectable=0 is seen to take effect.
    const QString vxm = dir.write(QStringLiteral("data/two.vxm"), kTwoVxm);
    geoLegend_loadDataFile(geoSet, vxm);
    ASSERT_EQ(tableNames(geoSet), (std::vector<std::string>{"roads", "signs"}));
    geoSet.aLayers[1].isSelectable = true;
    // A line for a table with no layer must be ignored, adding no layer and reporting nothing.
    const QString leg = dir.write(QStringLiteral("legends/city.leg"),
                                  kCityLeg + "layer = table=nowhere, color=7\r\n");

    geoLegend_applyLegendFile(geoSet, leg);

    EXPECT_TRUE(g_userMessages.empty());
    ASSERT_EQ(tableNames(geoSet), (std::vector<std::string>{"roads", "signs"}));
    expectRoads(0, 0);
    const TLayer& roads = geoSet.aLayers[0];
    EXPECT_EQ(roads.layerName, u"roads");  // names and data files are create-mode keys
    EXPECT_EQ(roads.dataFilename, vxm);
    EXPECT_EQ(roads.elementCount, 2);
    EXPECT_FALSE(geoSet.aLayers[1].isSelectable);
    // The legend's dummy source for signs is not applied either; the layer keeps the file it was
    // read from.
    EXPECT_EQ(geoSet.aLayers[1].dataFilename, vxm);
    EXPECT_EQ(geoSet.aLayers[1].elementCount, 1);
    EXPECT_TRUE(geoSet.activeLoadedLegFilename.isEmpty());
}

TEST_F(LegendTest, GroupsOfTheSameNameGetNumberedAndLayersJoinTheFirst)
{
    // N and n are one name ignoring case, so the second becomes n_1 in its written case, and the
    // layer's group=N joins the first of them.
    const QString leg = dir.write(QStringLiteral("g.leg"), "group = name=N\r\ngroup = name=n, display=0\r\n"
                                                           "layer = table=a, datafile=#dummy:line, group=N\r\n");
    geoLegendLoadLegFile(geoSet, leg, true, false, true);
    EXPECT_EQ(groupNames(geoSet), (std::vector<std::string>{"N", "n_1"}));
    EXPECT_TRUE(geoSet.aGroups[0].isDisplay);
    EXPECT_FALSE(geoSet.aGroups[1].isDisplay);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].groupIndex, 0);
    EXPECT_EQ(geoSet.aLayers[0].graphicType, 2);
}

TEST_F(LegendTest, UniqueGroupNamesTakeTheFirstFreeNumber)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;   // groups of the geo set before the load
        std::vector<std::string> written;  // the legend's group names
        std::vector<std::string> unique;   // the names of the groups the legend adds
    };
    // Traced: in the second case, the written G_1 is free and stays; the third G finds G and G_1
    // taken and takes G_2; the written G_2 is then taken and becomes G_2_1, the number going after
    // the whole written name; the last G takes G_3. Before the load, g_1 already blocks G_1
    // without regard to case. An empty name is numbered even the first time, giving _1, then _2;
    // the written _1 is then taken and becomes _1_1.
    const std::vector<Case> cases = {
        {"repeated", {}, {"G", "G", "g", "G"}, {"G", "G_1", "g_2", "G_3"}},
        {"a numbered name written", {}, {"G", "G_1", "G", "G_2", "G"}, {"G", "G_1", "G_2", "G_2_1", "G_3"}},
        {"taken before the load", {"g_1", "G"}, {"G", "G", "G_2"}, {"G_2", "G_3", "G_2_1"}},
        {"no name", {}, {"", "", "_1"}, {"_1", "_2", "_1_1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own groups only.
        geoData_clearGeoSet(geoSet);
        for (const std::string& g : c.before) geoData_addLayerGroup(geoSet, QString::fromStdString(g));
        QByteArray text;
        for (const std::string& g : c.written) text += "group = name=\"" + QByteArray::fromStdString(g) + "\"\r\n";
        geoLegendLoadLegFile(geoSet, dir.write(QStringLiteral("g.leg"), text), true, false, false);
        std::vector<std::string> added = groupNames(geoSet);
        // Drops the groups present before the load, leaving only those the legend added.
        added.erase(added.begin(), added.begin() + std::ptrdiff_t(c.before.size()));
        EXPECT_EQ(added, c.unique);
    }

    // Groups of one name, loaded twice, are numbered through.
    QByteArray many;
    // 300 groups of one name; the first load clears, the second adds, so numbering runs on across
    // both loads up to Gruppe_599.
    for (int k = 0; k < 300; ++k) many += "group = name=Gruppe, display=1\r\n";
    const QString leg = dir.write(QStringLiteral("many.leg"), many);
    geoLegendLoadLegFile(geoSet, leg, true, false, true);
    geoLegendLoadLegFile(geoSet, leg, true, false, false);
    const std::vector<std::string> names = groupNames(geoSet);
    ASSERT_EQ(names.size(), 600u);
    EXPECT_EQ(names[0], "Gruppe");
    EXPECT_EQ(names[1], "Gruppe_1");
    EXPECT_EQ(names[599], "Gruppe_599");
}

TEST_F(LegendTest, MissingLegendIsReportedAndTheGeoSetStaysEmptied)
{
    // The layer added beforehand shows that the geo set is emptied before the failed open, and the
    // message names the file that could not be opened.
    geoData_addLayer(geoSet);
    const QString missing = dir.file(QStringLiteral("none.leg"));
    geoLegendLoadLegFile(geoSet, missing, true, true, true);
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], QStringLiteral("Datei '%1' kann nicht geöffnet werden.").arg(missing));
    EXPECT_TRUE(geoSet.aLayers.empty());
}

TEST_F(LegendTest, TheLayersOfOneVxmFileAreReadFromOneReadingOfTheFile)
{
    // One file of 300 tables (about 1 MB) and a legend with a layer line for each.
    constexpr int kTables = 300;
    QByteArray vxm, legend;
    // Fills vxm with 300 tables and legend with one layer line for each table in many.vxm.
    demodata_multiTableVxm(kTables, "many.vxm", vxm, legend);
    dir.write(QStringLiteral("many.vxm"), vxm);
    const QString leg = dir.write(QStringLiteral("many.leg"), legend);
    ASSERT_GT(vxm.size(), 1000000);

    // The legend reads the file once for all its layers (the bench of the legend compares its time
    // with the load of the whole file).
    const int readsBefore = datasourceVxm_fileReadCount();
    geoLegendLoadLegFile(geoSet, leg, true, true, true);
    EXPECT_EQ(datasourceVxm_fileReadCount() - readsBefore, 1);

    ASSERT_EQ(geoSet.aLayers.size(), size_t(kTables));
    // Every 37th table (0, 37, ... 296) is checked for its 25 elements, the text of its last
    // element and that element's 4 points.
    for (int t = 0; t < kTables; t += 37) {
        SCOPED_TRACE(t);
        const TLayer& layer = geoSet.aLayers[size_t(t)];
        ASSERT_EQ(layer.elementCount, 25);
        EXPECT_EQ(layer.aElements[24].sColumnValues.text(), "t" + QString::number(t) + "e24#");
        EXPECT_EQ(geoData_getElemPoints(geoSet, t, 24).size(), 4u);
    }
    // The lines are kept only while the legend loads.
    EXPECT_TRUE(datasourceVxm_cachedFileName().isEmpty());
}

TEST_F(LegendTest, LegStoreVxmNamesTheVxmFileBesideTheLegend)
{
    // #LegStoreVxm resolves to the VXM file of the legend's own base name in its folder, here
    // store.vxm, from which signs reads its one record.
    const QString vxm = dir.write(QStringLiteral("m/store.vxm"), kTwoVxm);
    const QString leg = dir.write(QStringLiteral("m/store.leg"), "layer = table=signs, datafile=#LegStoreVxm\r\n");
    geoLegendLoadLegFile(geoSet, leg, true, true, true);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].dataFilename, vxm);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 1);
}

TEST_F(LegendTest, PropertiesCadNamesRastersAndDxfLayers)
{
    // A real 2 by 2 image, so the raster line names an existing file.
    const QString png = dir.file(QStringLiteral("r.png"));
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(png, "PNG"));
    // The disabled names are split at "#" and the quoted inactive names at ";". The raster line's
    // MAXSCALE is no number and is expected to give 0. Both layer lines name the same drawing.
    const QString leg = dir.write(QStringLiteral("p.leg"),
                                  "property = name=DisabledCADLayerNames, value=a#b\r\n"
                                  "property = name=InactiveCADLayerNames, value=\"c;d\"\r\n"
                                  "raster = filename=r.png, DISPLAY=0, MINSCALE=100, MAXSCALE=x\r\n"
                                  "layer = table=Walls, datafile=plan.dxf\r\n"
                                  "layer = table=Doors, datafile=plan.dxf\r\n");
    geoLegendLoadLegFile(geoSet, leg, true, false, true);
    EXPECT_EQ(geoLegend_getLegendProperty(geoSet, QStringLiteral("disabledcadlayernames")), u"a#b");
    // Properties set while a legend loads do not mark the legend as changed.
    EXPECT_FALSE(geoSet.isLegendChanged);
    EXPECT_EQ(u8(geoSet.slListDisabledCADLayerNames), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(u8(geoSet.slListInactiveCADLayerNames), (std::vector<std::string>{"c", "d"}));
    ASSERT_EQ(geoRaster_rasterLayers.size(), 1u);
    EXPECT_EQ(geoRaster_rasterLayers[0].filename, png);
    EXPECT_FALSE(geoRaster_rasterLayers[0].isDisplay);
    EXPECT_EQ(geoRaster_rasterLayers[0].minScale, 100);
    EXPECT_EQ(geoRaster_rasterLayers[0].maxScale, 0);
    // One DXF file is read into one layer.
    ASSERT_EQ(tableNames(geoSet), (std::vector<std::string>{"plan.dxf", "Doors"}));
    // The missing drawing is named in the legend's folder.
    EXPECT_EQ(geoSet.aLayers[0].dataFilename, dir.file(QStringLiteral("plan.dxf")));
    // The second line of the same drawing keeps its table name and gets no data file.
    EXPECT_TRUE(geoSet.aLayers[1].dataFilename.isEmpty());
}

// ---- data files ---------------------------------------------------------------------------------------

TEST_F(LegendTest, DataFileResolutionTriesTheOtherLayerFileTypes)
{
    // Each case names a file, the files present in the base folder and the name expected back.
    struct Case {
        const char* name;
        std::vector<const char*> existing;
        const char* result;  // relative to the base folder; "=" the name unchanged
    };
    // When the named type is missing, another layer file type is taken: for a.vxm a BDF is
    // preferred over a VXMC, for a.vxmc the VXM is preferred. A VXMC may instead carry the table
    // name passed in, as in sub/roads.vxmc. Names match without regard to case and return the case
    // on disk, and a drive path from another machine finds a.vxm by its bare file name.
    const Case cases[] = {
        {"a.vxm", {"a.vxm"}, "a.vxm"},
        {"a.vxm", {"a.vxmc", "a.bdf"}, "a.bdf"},
        {"a.vxmc", {"a.bdf", "a.vxm"}, "a.vxm"},
        {"a.vxm", {"a.bdf"}, "a.bdf"},
        {"a.vxm", {"a.vxmc"}, "a.vxmc"},
        {"a.bdf", {"a.vxmc"}, "a.vxmc"},
        {"a.bdf", {"a.vxm"}, "a.vxm"},
        {"sub/a.vxm", {"sub/roads.vxmc"}, "sub/roads.vxmc"},
        {"a.dxf", {"a.dxfg"}, "a.dxfg"},
        {"a.dxfg", {"a.dxf"}, "a.dxf"},
        {"A.VXM", {"a.vxm"}, "a.vxm"},
        // A missing file is named in the legend's folder; an absolute name stays as it is.
        {"x.vxm", {}, "x.vxm"},
        {"/nonexistent-folder/x.vxm", {}, "="},
        // A legend moved from another machine finds its data beside it.
        {"C:\\daten\\a.vxm", {"a.vxm"}, "a.vxm"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder so files written for one case cannot answer another; n is
        // already incremented by the time the files are written, hence n - 1.
        const QString base = dir.file(QStringLiteral("case%1").arg(n++));
        for (const char* e : c.existing)
            dir.write(QStringLiteral("case%1/").arg(n - 1) + QString::fromLatin1(e), "x");
        // "=" means the name comes back exactly as given.
        const QString expected = QByteArray(c.result) == "=" ? QString::fromLatin1(c.name)
                                                             : base + u'/' + QString::fromLatin1(c.result);
        EXPECT_EQ(geoLegend_resolveDataFile(QString::fromLatin1(c.name), base, QStringLiteral("roads")), expected);
    }
}

// Data files are looked for from the legend's folder and every folder above it, as far up as the root:
// one, two or three folders up. A missing data file binds to no file of the same name in the working
// folder or beside it; the layer names the file in the legend's folder and stays empty.
TEST_F(LegendTest, DataFilesAreLookedForFromTheLegendsFolderUpwardsNeverFromTheWorkingFolder)
{
    // The legend sits in a/b/c. lakes lies one folder up, rivers two, streams three, and
    // data\ponds.vxm resolves two folders up; roads and signs exist only beside the working
    // folder.
    QDir().mkpath(dir.file(QStringLiteral("work/run")));
    dir.write(QStringLiteral("work/run/roads.vxm"), kTwoVxm);                   // the working folder
    dir.write(QStringLiteral("work/signs.vxm"), kTwoVxm);                       // "../signs.vxm" of the working folder
    const QString top = dir.write(QStringLiteral("streams.vxm"), kTwoVxm);      // three folders above the legend
    const QString far = dir.write(QStringLiteral("a/rivers.vxm"), kTwoVxm);     // two folders above the legend
    const QString near = dir.write(QStringLiteral("a/b/lakes.vxm"), kTwoVxm);   // the legend's parent
    const QString sub = dir.write(QStringLiteral("a/data/ponds.vxm"), kTwoVxm); // "data/ponds.vxm" two folders up
    const QString leg = dir.write(QStringLiteral("a/b/c/map.leg"),
                                  "raster = filename=r.png\r\n"
                                  "layer = table=roads, datafile=roads.vxm\r\n"
                                  "layer = table=signs, datafile=signs.vxm\r\n"
                                  "layer = table=roads, layername=rivers, datafile=rivers.vxm\r\n"
                                  "layer = table=roads, layername=lakes, datafile=lakes.vxm\r\n"
                                  "layer = table=roads, layername=streams, datafile=streams.vxm\r\n"
                                  "layer = table=roads, layername=ponds, datafile=data\\ponds.vxm\r\n");
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(dir.file(QStringLiteral("work/r.png")), "PNG"));  // "../r.png" of the working folder
    // The working folder is restored before any assertion, so a failing ASSERT cannot return with
    // it still changed.
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.file(QStringLiteral("work/run"))));
    geoLegendLoadLegFile(geoSet, leg, true, true, true);
    // The layers read later, through the layer reload, look nowhere else either.
    for (int i = 0; i < int(geoSet.aLayers.size()); ++i) geoLegend_loadLayerData(geoSet, i, false);
    QDir::setCurrent(old);

    ASSERT_EQ(geoSet.aLayers.size(), 6u);
    const char* missing[] = {"roads.vxm", "signs.vxm"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(missing[i]);
        // A missing file keeps its name in the legend's folder, reads no elements and marks the
        // layer's data invalid.
        EXPECT_EQ(geoSet.aLayers[size_t(i)].dataFilename, dir.file(QStringLiteral("a/b/c/")) + QLatin1String(missing[i]));
        EXPECT_EQ(geoSet.aLayers[size_t(i)].elementCount, 0);
        EXPECT_TRUE(geoSet.aLayers[size_t(i)].isInvalidData);
    }
    // In the order of the legend's lines: rivers, lakes, streams, ponds.
    const QString found[] = {far, near, top, sub};
    for (int i = 2; i < 6; ++i) {
        SCOPED_TRACE(u8(found[i - 2]));
        EXPECT_EQ(geoSet.aLayers[size_t(i)].dataFilename, found[i - 2]);
        EXPECT_EQ(geoSet.aLayers[size_t(i)].elementCount, 2);
    }
    // The image of the working folder's parent is no raster of the legend.
    for (const auto& raster : geoRaster_rasterLayers) EXPECT_EQ(raster.filename, dir.file(QStringLiteral("a/b/c/r.png")));
}

TEST_F(LegendTest, LayerLineWithAMissingVxmStoresTheBdfBesideTheLegend)
{
    // Only roads.bdf exists, so the layer stores the BDF beside the legend instead of the VXM that
    // is missing.
    const QString bdf = dir.write(QStringLiteral("m/roads.bdf"), "x");
    const QString leg = dir.write(QStringLiteral("m/x.leg"), "layer = table=roads, datafile=roads.vxm\r\n");
    geoLegendLoadLegFile(geoSet, leg, true, false, true);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].dataFilename, bdf);
}

// ---- ordering -----------------------------------------------------------------------------------------

TEST_F(LegendTest, OrderingByALegendFromAStartIndex)
{
    // Seven layers, with D both at index 1 and index 6; the second D gets a layer name so it can
    // be told apart after the sort.
    for (const char* name : {"x0", "D", "x2", "A", "B", "C", "D"})
        geoSet.aLayers[geoData_addLayer(geoSet)].tableName = QString::fromLatin1(name);
    geoSet.aLayers[6].layerName = QStringLiteral("second D");
    // The last line is a layer line without a line end.
    const QString leg = dir.write(QStringLiteral("o.leg"),
                                  "group = name=g\r\nlayer = table=d\r\nlayer = table=A\r\nlayer = table=Z\r\nlayer = table=b");
    // Only layers from index 3 on are reordered. The legend's d and b match D and B without regard
    // to case, and its group line and table Z match nothing. C is named by no line and is expected
    // to be gone, leaving six layers, while the D at index 1 is left in place.
    geoLegendSortLegByLegFile(geoSet, 3, leg);
    EXPECT_EQ(tableNames(geoSet), (std::vector<std::string>{"x0", "D", "x2", "D", "A", "B"}));
    EXPECT_EQ(geoSet.aLayers[3].layerName, u"second D");

    // A missing legend changes nothing.
    geoLegendSortLegByLegFile(geoSet, 0, dir.file(QStringLiteral("missing.leg")));
    EXPECT_EQ(geoSet.aLayers.size(), 6u);
}

// ---- legend properties --------------------------------------------------------------------------------

TEST_F(LegendTest, LegendPropertyRules)
{
    // Whatever value is given, transformation_scale is expected to read back as 1.0; the set still
    // marks the legend as changed.
    geoLegend_setLegendProperty(geoSet, QStringLiteral("transformation_scale"), QStringLiteral("2.5"));
    EXPECT_EQ(geoLegend_getLegendProperty(geoSet, QStringLiteral("TRANSFORMATION_SCALE")), u"1.0");
    EXPECT_TRUE(geoSet.isLegendChanged);
    geoSet.isLegendChanged = false;
    // Setting the value it already holds, under another spelling of the key, leaves the changed
    // flag alone.
    geoLegend_setLegendProperty(geoSet, QStringLiteral("Transformation_Scale"), QStringLiteral("1.0"));
    EXPECT_FALSE(geoSet.isLegendChanged);

    // A value that holds "=" is kept whole; an empty value removes the entry, and the key keeps
    // the spelling it was first stored with.
    geoLegend_setLegendProperty(geoSet, QStringLiteral("owner"), QStringLiteral("x=y"));
    QString value;
    geoLegend_getLegendProperty(geoSet, QStringLiteral("OWNER"), value);
    EXPECT_EQ(value, u"x=y");
    geoLegend_setLegendProperty(geoSet, QStringLiteral("owner"), QString());
    EXPECT_EQ(u8(geoSet.slLegendProperties), (std::vector<std::string>{"transformation_scale=1.0"}));
    geoSet.isLegendChanged = false;
    // Removing a property that is absent changes nothing.
    geoLegend_setLegendProperty(geoSet, QStringLiteral("absent"), QString());
    EXPECT_FALSE(geoSet.isLegendChanged);
    geoLegend_clearLegendProperties(geoSet);
    EXPECT_TRUE(geoSet.slLegendProperties.isEmpty());
}

TEST_F(LegendTest, CadLayerNameLists)
{
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // Names split at "#" and ";"; an empty name between two separators is kept but one after a
    // final separator is not, duplicates in any case keep their first spelling, and "-" or an
    // empty text give an empty list.
    const Case cases[] = {{"a#b;c", {"a", "b", "c"}},
                          {"a;;b", {"a", "", "b"}},
                          {"a;", {"a"}},
                          {"Walls#a#walls#A", {"Walls", "a"}},  // names in any case are held once
                          {"-", {}},
                          {"", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        // The second and fourth arguments here fill the disabled and the inactive list; the third
        // argument, "-", adds nothing.
        geoLegend_setCadLayerNameLists(gs, QString::fromLatin1(c.text), QStringLiteral("-"), QString::fromLatin1(c.text));
        EXPECT_EQ(u8(gs.slListDisabledCADLayerNames), c.names);
        EXPECT_EQ(u8(gs.slListInactiveCADLayerNames), c.names);
    }
    const int l = geoData_addLayer(geoSet);
    geoSet.aLayers[l].tableName = QStringLiteral("Walls");
    geoSet.aLayers[l].isDisplay = true;
    // The second and third arguments both feed the disabled list, X being dropped as a duplicate
    // of x, and the displayed layer Walls is hidden because walls is on it.
    geoLegend_setCadLayerNameLists(geoSet, QStringLiteral("x"), QStringLiteral("walls;X"), QStringLiteral("-"));
    EXPECT_EQ(u8(geoSet.slListDisabledCADLayerNames), (std::vector<std::string>{"x", "walls"}));
    EXPECT_TRUE(geoSet.slListInactiveCADLayerNames.isEmpty());
    EXPECT_FALSE(geoSet.aLayers[l].isDisplay);
}

// ---- data-structure update file -----------------------------------------------------------------------

TEST_F(LegendTest, UpdateFileAddsColumnsSavesTheLayerAndIsDeleted)
{
    const QString vxm = dir.write(QStringLiteral("map/two.vxm"), kTwoVxm);
    const QString leg = dir.write(QStringLiteral("map/city.leg"), kCityLeg);
    const QString upd = dir.write(QStringLiteral("map/city_updatedatastructure.upd"), kUpdate);
    // The update file's name is the legend's base name with _updatedatastructure.upd added, in the
    // legend's folder.
    EXPECT_EQ(geoLegend_updateFileName(leg), upd);

    geoLegendLoadLegFile(geoSet, leg, true, true, true);

    ASSERT_EQ(geoSet.aLayers.size(), 2u);
    EXPECT_GE(geoData_getColIndex(geoSet, 0, QStringLiteral("surface")), 0);
    EXPECT_FALSE(QFile::exists(upd));
    const QByteArray saved = readFileBytes(vxm);
    EXPECT_TRUE(saved.contains("surface")) << saved.constData();
    EXPECT_TRUE(saved.contains("TABLE = signs")) << saved.constData();  // the other table stays

    // The saved file reads back with the new column.
    TGeoSet reread;
    geoData_initGeoSet(reread);
    // The line cache is freed so the reread comes from the saved file, not from lines kept from an
    // earlier reading.
    datasourceVxm_freeLineCache();
    // Layer index -1 reads every table of the file as new layers.
    datasourceVxm_loadLayer(reread, -1, vxm);
    ASSERT_EQ(reread.aLayers.size(), 2u);
    EXPECT_EQ(reread.aLayers[0].aColumns.size(), 3u);
    EXPECT_EQ(reread.aLayers[0].elementCount, 2);
}

TEST_F(LegendTest, UpdateFileIsKeptWhenASaveFails)
{
    const QString vxm = dir.write(QStringLiteral("map/two.vxm"), kTwoVxm);
    const QString leg = dir.write(QStringLiteral("map/city.leg"), kCityLeg);
    const QString upd = dir.write(QStringLiteral("map/city_updatedatastructure.upd"), kUpdate);
    // The hook makes every commit fail, so the VXM keeps its original bytes and the update file
    // stays.
    formatFiles_setBeforeCommitHook([](const QString&) { return false; });

    geoLegendLoadLegFile(geoSet, leg, true, true, true);

    EXPECT_TRUE(QFile::exists(upd));
    EXPECT_EQ(readFileBytes(vxm), kTwoVxm);
    EXPECT_FALSE(g_userMessages.empty());  // the failed save is reported

    // Once the file can be written, the next load applies the update and removes the file.
    formatFiles_setBeforeCommitHook({});
    g_userMessages.clear();
    geoLegendLoadLegFile(geoSet, leg, true, true, true);
    EXPECT_FALSE(QFile::exists(upd));
    EXPECT_TRUE(readFileBytes(vxm).contains("surface"));
}

// A layer the update file names that lacks its columns and cannot get them (its data file is not
// there, as on a share that is offline; its format has no saver) keeps the update file, and the user
// is told each such layer with its reason; the layers that can get their columns get them. Once every
// layer has its columns, the next load removes the update file.
TEST_F(LegendTest, UpdateFileIsKeptWhileALayerItNamesCannotGetItsColumns)
{
    // roads can be saved, plots names a file in a folder that does not exist, and parks is
    // GeoJSON, which has no saver here.
    const QByteArray roadsVxm = "TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\n"
                                "DATA = \"r1\";\r\nPOINT = 0, 0;\r\nPOINT = 1, 0;\r\n\r\n";
    const QByteArray parksJson =
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"p1"},)"
        R"("geometry":{"type":"Point","coordinates":[3,4]}}]})";
    const QString roads = dir.write(QStringLiteral("map/roads.vxm"), roadsVxm);
    const QString parks = dir.write(QStringLiteral("map/parks.geojson"), parksJson);
    const QString plots = dir.file(QStringLiteral("map/offline/plots.vxm"));
    const QString leg = dir.write(QStringLiteral("map/net.leg"), "layer = table=roads, datafile=roads.vxm\r\n"
                                                                 "layer = table=plots, datafile=offline/plots.vxm\r\n"
                                                                 "layer = table=parks, datafile=parks.geojson\r\n");
    const QString upd = dir.write(QStringLiteral("map/net_updatedatastructure.upd"),
                                  "TABLE = plots;\r\nCOLUMN = surface, \"char(10)\";\r\n\r\n"
                                  "TABLE = roads;\r\nCOLUMN = surface, \"char(10)\";\r\n\r\n"
                                  "TABLE = parks;\r\nCOLUMN = surface, \"char(10)\";\r\n\r\n");
    const QByteArray updBytes = readFileBytes(upd);

    // Only roads gets its column and is saved; the other two layers are named in a single message
    // with their reasons, and the update file is left byte for byte as it was.
    geoLegendLoadLegFile(geoSet, leg, true, true, true);

    ASSERT_EQ(tableNames(geoSet), (std::vector<std::string>{"roads", "plots", "parks"}));
    EXPECT_GE(geoData_getColIndex(geoSet, 0, QStringLiteral("surface")), 0);
    EXPECT_TRUE(readFileBytes(roads).contains("surface"));
    EXPECT_LT(geoData_getColIndex(geoSet, 1, QStringLiteral("surface")), 0);
    EXPECT_LT(geoData_getColIndex(geoSet, 2, QStringLiteral("surface")), 0);
    EXPECT_FALSE(QFile::exists(plots));
    EXPECT_EQ(readFileBytes(parks), parksJson);
    EXPECT_EQ(readFileBytes(upd), updBytes);
    EXPECT_EQ(g_userMessages, std::vector<QString>{
                                  QStringLiteral("Datenstruktur aus '%1' nicht übernommen für: plots (Datei '%2' nicht "
                                                 "gefunden), parks (Format '.geojson' wird nicht gespeichert); die "
                                                 "Datei bleibt erhalten.")
                                      .arg(upd, plots)});

    // The share is back and the parks have their column by now: the update is applied and removed.
    dir.write(QStringLiteral("map/offline/plots.vxm"), QByteArray(roadsVxm).replace("roads", "plots"));
    dir.write(QStringLiteral("map/parks.geojson"),
              QByteArray(parksJson).replace(R"("name":"p1")", R"("name":"p1","surface":"grass")"));
    g_userMessages.clear();
    // The line cache is freed so the new plots file is read from disk.
    datasourceVxm_freeLineCache();
    geoLegendLoadLegFile(geoSet, leg, true, true, true);

    EXPECT_TRUE(g_userMessages.empty()) << g_userMessages.front().toStdString();
    EXPECT_FALSE(QFile::exists(upd));
    EXPECT_TRUE(readFileBytes(plots).contains("surface"));
    EXPECT_GE(geoData_getColIndex(geoSet, 1, QStringLiteral("surface")), 0);
}

// The reasons a layer that lacks its columns does not get them, each named once, whatever else the
// update file names; a table with no layer of its name changes nothing and keeps nothing.
TEST_F(LegendTest, UpdateFileNamesEachLayerThatCannotGetItsColumnsWithItsReason)
{
    // Each case puts a layer t on a different data source and names the reason the update must
    // report, or none.
    struct Case {
        const char* name;
        QByteArray legendLine; // the layer "t"
        QByteArray file;       // written as map/<fileName> when not empty
        const char* fileName;
        QString reason; // empty: the update is applied
    };
    // The update names t, which lacks column b, and the table nowhere, which has no layer; nowhere
    // must neither report nor keep the file.
    const QByteArray vxm = "TABLE = t;\r\nTYPE = POINT;\r\nCOLUMNS = a;\r\nDATA = \"1\";\r\nPOINT = 1, 1;\r\n\r\n";
    const Case cases[] = {
        {"a VXM file", "layer = table=t, datafile=t.vxm\r\n", vxm, "t.vxm", QString()},
        {"a missing file",
         "layer = table=t, datafile=gone/t.vxm\r\n",
         {},
         "",
         QStringLiteral("Datei '%1' nicht gefunden")},
        {"a drawing layer", "layer = table=t, datafile=#dummy:point\r\n", {}, "", QStringLiteral("keine Datendatei")},
        {"a text table", "layer = table=t, datafile=t.txt\r\n", "a;x;y\r\n1;1;1\r\n", "t.txt",
         QStringLiteral("Format '.txt' wird nicht gespeichert")},
        {"a read-only layer", "layer = table=t, datafile=t.vxm, readonly=1\r\n", vxm, "t.vxm",
         QStringLiteral("schreibgeschützt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir caseDir;
        if (!c.file.isEmpty())
            caseDir.write(QStringLiteral("map/") + QString::fromLatin1(c.fileName), c.file);
        const QString leg = caseDir.write(QStringLiteral("map/c.leg"), c.legendLine);
        const QString upd = caseDir.write(QStringLiteral("map/c_updatedatastructure.upd"),
                                          "TABLE = t;\r\nCOLUMN = b, \"char(10)\";\r\n\r\n"
                                          "TABLE = nowhere;\r\nCOLUMN = x, \"char(1)\";\r\n\r\n");
        g_userMessages.clear();
        datasourceVxm_freeLineCache();
        TGeoSet set;
        geoData_initGeoSet(set);
        geoLegendLoadLegFile(set, leg, true, true, true);
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(g_userMessages.empty());
            EXPECT_FALSE(QFile::exists(upd));
            continue;
        }
        // The missing-file reason names the path in the legend's folder where the file was looked
        // for.
        const QString reason = c.reason.contains(u"%1") ? c.reason.arg(caseDir.file(QStringLiteral("map/gone/t.vxm")))
                                                        : c.reason;
        EXPECT_TRUE(QFile::exists(upd));
        EXPECT_EQ(g_userMessages, std::vector<QString>{QStringLiteral("Datenstruktur aus '%1' nicht übernommen für: "
                                                                      "t (%2); die Datei bleibt erhalten.")
                                                           .arg(upd, reason)});
        // A data file that could not be updated must keep its bytes.
        if (!c.file.isEmpty()) {
            EXPECT_EQ(readFileBytes(caseDir.file(QStringLiteral("map/") + QString::fromLatin1(c.fileName))), c.file);
        }
        // Cleared at the end of each case, because the set is local to the loop.
        geoData_clearGeoSet(set);
    }
}

TEST_F(LegendTest, UpdateFileWithKnownColumnsSavesNothing)
{
    // ROADS and NAME in capitals still match the layer and its column, so the update adds nothing;
    // the nowhere table is ignored.
    const QString vxm = dir.write(QStringLiteral("map/two.vxm"), kTwoVxm);
    geoLegend_loadDataFile(geoSet, vxm);
    const QString upd = dir.write(QStringLiteral("map/u.upd"),
                                  "TABLE = ROADS;\r\nTYPE = LINE;\r\nCOLUMN = NAME, \"char(20)\";\r\n\r\n"
                                  "TABLE = nowhere;\r\nCOLUMN = x, \"char(1)\";\r\n\r\n");
    // The hook only notes any attempt to commit a file, and lets it go through.
    bool written = false;
    formatFiles_setBeforeCommitHook([&](const QString&) {
        written = true;
        return true;
    });
    // The update counts as applied even though nothing needed saving, and the roads layer keeps
    // its two columns.
    EXPECT_TRUE(geoLegend_updateDataStructure(geoSet, upd));
    EXPECT_FALSE(written);
    EXPECT_EQ(geoSet.aLayers[0].aColumns.size(), 2u);
}

} // namespace
