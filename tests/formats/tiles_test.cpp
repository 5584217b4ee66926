/*
 * Checks the tiled layer reader: a schema file names a grid whose named cells become tiles, and
 * each tile's folder holds one data file per table. datasourceVxmTiling_loadLayer reads a schema
 * and its grid into a global list of tile sets, once per schema.
 * datasourceVxmTiling_loadTilesForView then loads the tiles that meet the view, when the scale is
 * below the set's maxScale, and tags each element with its tile's id. Beyond maxTileLoadCount it
 * drops the oldest tile outside the view, with age read from a manual clock. Each test writes
 * files, adds a tiled layer, sets a view, then asks for tiles, in that order.
 */
#include "formats/datasourcebinary.h"
#include "formats/datasourcevxm.h"
#include "formats/datasourcevxmtiling.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "platform/clock.h"
#include "platform/safefile.h"
#include "tests/support/diskfaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// Every trace line as "module|level|text", so tests can match whole lines including the level;
// cleared in SetUp.
std::vector<QString> g_trace;
void traceInto(const QString& module, int level, const QString& text)
{
    g_trace.push_back(module + QStringLiteral("|") + QString::number(level) + QStringLiteral("|") + text);
}

// A grid row of n tiles t1..tn: tile k covers x 100(k-1)..100k, y 0..100.
QString gridVxm(const QStringList& names)
{
    // Each name becomes one DATA record with a closed five-point ring; cell k spans x
    // 100k..100(k+1), so with k = 1 the cell spans 100..200, as the first test checks for t2.
    QString s = QStringLiteral("TABLE = grid;\r\nTYPE = SHAPE;\r\nCOLUMNS = gridname;\r\n");
    for (int k = 0; k < names.size(); ++k) {
        const int x0 = 100 * k, x1 = 100 * (k + 1);
        s += QStringLiteral("DATA = \"%1\";\r\nPOINT = %2, 0;\r\nPOINT = %3, 0;\r\nPOINT = %3, 100;\r\n"
                            "POINT = %2, 100;\r\nPOINT = %2, 0;\r\n")
                 .arg(names[k])
                 .arg(x0)
                 .arg(x1);
    }
    return s + QStringLiteral("\r\n");
}

// One road per tile: DATA name, two points inside the tile.
QString roadVxm(const QString& name, double x)
{
    // A line from (x,10) to (x+10,10), with coordinates written with a decimal point; x = 110 puts
    // the road inside t2.
    return QStringLiteral("TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\nDATA = \"%1\";\r\nPOINT = %2, 10;\r\n"
                          "POINT = %3, 10;\r\n\r\n")
        .arg(name, strings_floatToStrPoint(x), strings_floatToStrPoint(x + 10));
}

class TilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The line cache and the tile set list outlive a test, so both are emptied first;
        // otherwise a schema read by an earlier test would be found again.
        datasourceVxm_freeLineCache();
        datasourceVxmTiling_reset();
        g_trace.clear();
        debugMessage_setMessageCallback(traceInto);
        // The manual clock makes tile ages move only through advanceMs, so the drop order is
        // fixed.
        platform_setClock(&clock);
        geoData_initGeoSet(gs);
        // Only the path is set here; tests that need no schema file never write one.
        schema = dir.filePath(QStringLiteral("tiles/schema.tvxm"));
    }
    void TearDown() override
    {
        // Also resets geoGraphics_fixedScaleNumber, which one test sets, so its value cannot gate
        // the tiles of later tests.
        debugMessage_setProgressCallback(nullptr);
        debugMessage_setMessageCallback(nullptr);
        platform_setClock(nullptr);
        datasourceVxmTiling_reset();
        datasourceVxm_freeLineCache();
        geoGraphics_fixedScaleNumber = 0;
    }

    void write(const QString& rel, const QString& text)
    {
        const QString path = dir.filePath(rel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Written as Latin-1, so only Latin-1 text survives in these files.
        f.write(text.toLatin1());
    }

    // The tile fixture: schema, grid of the named tiles, and t1/roads.vxm with road r1.
    void writeFixture(const QString& schemaKeys, const QStringList& tiles = {QStringLiteral("t1"), QStringLiteral("t2")})
    {
        // Schema keys common to all tests, then the test's own. Only t1 gets a roads file: road r1
        // from (10,10) to (20,10).
        write(QStringLiteral("tiles/schema.tvxm"),
              QStringLiteral("tilesetname=city\r\ntilerasterfile=grid.vxm\r\ntilerastertable=grid\r\nfiletype=vxm\r\n") +
                  schemaKeys);
        write(QStringLiteral("tiles/grid.vxm"), gridVxm(tiles));
        write(QStringLiteral("tiles/t1/roads.vxm"),
              QStringLiteral("TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\nDATA = \"r1\";\r\nPOINT = 10, 10;\r\n"
                             "POINT = 20, 10;\r\n\r\n"));
    }

    // dataFilename and isDisplay must be set before loading, since the load and the view pass work
    // from them.
    int addTiledLayer(const QString& table)
    {
        const int l = geoData_addLayer(gs);
        TLayer& layer = gs.aLayers[size_t(l)];
        layer.tableName = table;
        layer.layerName = table;
        layer.dataFilename = schema;
        layer.isDisplay = true;
        datasourceVxmTiling_loadLayer(gs, l, schema);
        return l;
    }

    // A view over the world rectangle at the scale number.
    void view(double xl, double yl, double xh, double yh, double scale)
    {
        // The scale number sets pixels per metre as 3000/scale; at 1:1000 the 80 m wide view
        // 10..90 becomes lround(80 × 3) = 240 pixels.
        gs.scalePixelToMeter = 3000.0 / scale;
        gs.screenMinX = xl;
        gs.screenMinY = yl;
        gs.drawScreenXH = int(std::lround((xh - xl) * gs.scalePixelToMeter));
        gs.drawScreenYH = int(std::lround((yh - yl) * gs.scalePixelToMeter));
    }

    QString values(int layer, int elem) const
    {
        // The values of all columns joined by '#', such as "t1#r1#" for tile name then road name.
        return gs.aLayers[size_t(layer)].aElements[size_t(elem)].sColumnValues.text();
    }

    // Indexes the global tile set list directly, so the test must make sure that set exists.
    const TTileSets& set(int i = 0) const { return datasourceVxmTiling_tileSets()[size_t(i)]; }

    QStringList loadedTiles() const
    {
        QStringList r;
        for (const TTile& t : set().aTiles)
            if (t.isLoaded)
                r << t.name;
        return r;
    }

    // Returns -1 for a name that is not a tile.
    int tileIdOf(const QString& name) const
    {
        for (const TTile& t : set().aTiles)
            if (t.name == name)
                return t.tileId;
        return -1;
    }

    // Every used element's points, in order, as "elemIndex:x,y" with the element's first value.
    QStringList geometry(int layer) const
    {
        QStringList r;
        const TLayer& l = gs.aLayers[size_t(layer)];
        for (int j = 0; j < l.elementCount; ++j) {
            const TElement& e = l.aElements[size_t(j)];
            QString s = geoData_getValue(e, 1) + QLatin1Char(':');
            for (int i = e.startPointIndex; i >= 0 && i <= e.endPointIndex; ++i) {
                const TPnt& p = l.aPoints[size_t(i)];
                EXPECT_EQ(p.elemIndex, j);
                s += QStringLiteral("(%1,%2)").arg(p.x).arg(p.y);
            }
            r << s;
        }
        return r;
    }

    QTemporaryDir dir;
    ManualClock clock;
    TGeoSet gs;
    QString schema;
};

TEST_F(TilesTest, FixtureLoadsTheTileOfTheView)
{
    writeFixture(QStringLiteral("maxScale=5000\r\nmaxTileLoadCount=2\r\n"));
    const int l = addTiledLayer(QStringLiteral("roads"));
    ASSERT_EQ(datasourceVxmTiling_tileSets().size(), 1u);
    const TTileSets& s = set();
    EXPECT_EQ(s.setName, QStringLiteral("city"));
    EXPECT_TRUE(s.isVxm);
    EXPECT_FALSE(s.isBdf);
    EXPECT_EQ(s.maxScale, 5000);
    EXPECT_EQ(s.maxTileLoadCount, 2);
    EXPECT_EQ(s.geoSetName, gs.geoSetName);
    ASSERT_EQ(s.aTiles.size(), 2u);
    EXPECT_EQ(s.aTiles[0].name, QStringLiteral("t1"));
    EXPECT_EQ(s.aTiles[1].name, QStringLiteral("t2"));
    EXPECT_NE(s.aTiles[0].tileId, s.aTiles[1].tileId);
    EXPECT_EQ(s.aTiles[1].xl, 100);
    EXPECT_EQ(s.aTiles[1].xh, 200);
    EXPECT_EQ(s.aTiles[1].yh, 100);
    // Before any load each tile holds maxScale + 1 as its loaded scale, here 5001.
    EXPECT_EQ(s.aTiles[0].actLoadedScale, 5001);
    // A tiled layer is marked read-only both as data and as the user's setting.
    EXPECT_TRUE(gs.aLayers[size_t(l)].isReadOnlyData);
    EXPECT_TRUE(gs.aLayers[size_t(l)].isReadOnlyUserSet);
    EXPECT_FALSE(gs.aLayers[size_t(l)].isInvalidData);

    view(10, 10, 90, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);

    const TLayer& layer = gs.aLayers[size_t(l)];
    ASSERT_EQ(layer.aColumns.size(), 2u);
    // The tile name column is put in front of the columns read from the tile file.
    EXPECT_EQ(layer.aColumns[0].name, QStringLiteral("tilename"));
    EXPECT_EQ(layer.aColumns[1].name, QStringLiteral("name"));
    EXPECT_EQ(layer.graphicType, gtLine);
    ASSERT_EQ(layer.elementCount, 1);
    EXPECT_EQ(values(l, 0), QStringLiteral("t1#r1#"));
    EXPECT_EQ(layer.aElements[0].tileId, tileIdOf(QStringLiteral("t1")));
    EXPECT_EQ(geometry(l), QStringList{QStringLiteral("r1:(10,10)(20,10)")});
    EXPECT_EQ(layer.pointCount, 2);
    // The point array may hold more slots than pointCount; the unused ones must carry elemIndex
    // -1.
    for (size_t i = 2; i < layer.aPoints.size(); ++i)
        EXPECT_EQ(layer.aPoints[i].elemIndex, -1) << i;
    EXPECT_EQ(loadedTiles(), QStringList{QStringLiteral("t1")});
    // Each loaded table is added to the list with a leading ';'.
    EXPECT_EQ(set().aTiles[0].loadedTablenameList, QStringLiteral(";roads"));
    EXPECT_EQ(set().aTiles[0].actLoadedScale, 1000);
    EXPECT_EQ(set().tileLoadCounter, 1);
    ASSERT_EQ(set().aTiles[0].aLoadedTileInfos.size(), 1u);
    EXPECT_EQ(set().aTiles[0].aLoadedTileInfos[0].tablename, QStringLiteral("roads"));
    EXPECT_EQ(set().aTiles[0].aLoadedTileInfos[0].elementCount, 1);
    EXPECT_EQ(set().aTiles[0].aLoadedTileInfos[0].pointCount, 2);
}

TEST_F(TilesTest, ScaleGate)
{
    struct Case {
        const char* keys;
        double scale;
        int elements;
    };
    // A tile loads only when the scale is below maxScale, not equal to it; "2500,5" is read as
    // 2500.5, so 1:2500 passes. An empty key list gives no maxScale, and nothing loads at 1:1000.
    const Case cases[] = {
        {"", 1000, 0},                    // no maxScale: never
        {"maxScale=5000\r\n", 1000, 1},   // below the maximum
        {"maxScale=5000\r\n", 5000, 0},   // at the maximum
        {"maxScale=5000\r\n", 4999, 1},
        {"maxScale=2500,5\r\n", 2500, 1}, // "," as decimal separator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QString::fromLatin1(c.keys)).arg(c.scale).toStdString());
        // The tile sets persist, so each case resets them and rewrites the schema.
        datasourceVxmTiling_reset();
        geoData_initGeoSet(gs);
        writeFixture(QString::fromLatin1(c.keys));
        const int l = addTiledLayer(QStringLiteral("roads"));
        view(10, 10, 90, 90, c.scale);
        datasourceVxmTiling_loadTilesForView(gs);
        EXPECT_EQ(gs.aLayers[size_t(l)].elementCount, c.elements);
        EXPECT_EQ(loadedTiles().size(), qsizetype(c.elements));
    }
}

TEST_F(TilesTest, FixedScaleNumberBelowTheViewScaleGates)
{
    writeFixture(QStringLiteral("maxScale=5000\r\n"));
    const int l = addTiledLayer(QStringLiteral("roads"));
    view(10, 10, 90, 90, 10000);
    // A fixed scale of 2000 is checked against maxScale instead of the view's 10000, so the tile
    // loads.
    geoGraphics_fixedScaleNumber = 2000;  // the print-out's scale replaces the larger view scale
    datasourceVxmTiling_loadTilesForView(gs);
    EXPECT_EQ(gs.aLayers[size_t(l)].elementCount, 1);
}

TEST_F(TilesTest, MissingSchemaOrGridGivesNoTilesAndAnInvalidLayer)
{
    // Without a schema the layer is marked invalid, yet a set with maxScale 10000 is still listed.
    const int a = addTiledLayer(QStringLiteral("roads"));  // no schema file
    EXPECT_TRUE(gs.aLayers[size_t(a)].isInvalidData);
    ASSERT_EQ(datasourceVxmTiling_tileSets().size(), 1u);
    EXPECT_EQ(set(0).maxScale, 10000);

    datasourceVxmTiling_reset();
    // A schema whose grid file is missing gives an invalid layer and a set named after the
    // schema's folder. That set has no tiles, maxScale 0 and the default load count of 10.
    write(QStringLiteral("tiles/schema.tvxm"), QStringLiteral("tilerasterfile=nogrid.vxm\r\ntilerastertable=grid\r\n"));
    const int b = addTiledLayer(QStringLiteral("rivers"));
    EXPECT_TRUE(gs.aLayers[size_t(b)].isInvalidData);
    EXPECT_TRUE(set(0).aTiles.empty());
    EXPECT_EQ(set(0).setName, QStringLiteral("tiles"));  // the schema's folder
    EXPECT_EQ(set(0).maxScale, 0);
    EXPECT_EQ(set(0).maxTileLoadCount, 10);
}

TEST_F(TilesTest, LongestUnusedTileOutsideTheViewIsDroppedBeyondTheLoadCount)
{
    const QStringList names{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3"), QStringLiteral("t4"),
                            QStringLiteral("t5")};
    writeFixture(QStringLiteral("maxScale=5000\r\nmaxTileLoadCount=2\r\n"), names);
    for (int k = 0; k < names.size(); ++k)
        write(QStringLiteral("tiles/%1/roads.vxm").arg(names[k]), roadVxm(QStringLiteral("r%1").arg(k + 1), 100 * k + 10));
    const int l = addTiledLayer(QStringLiteral("roads"));

    // The view moves one tile to the right each second; up to maxTileLoadCount + 1 tiles stand.
    const QStringList expected[] = {
        {QStringLiteral("t1")},
        {QStringLiteral("t1"), QStringLiteral("t2")},
        {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")},
        {QStringLiteral("t2"), QStringLiteral("t3"), QStringLiteral("t4")},
        {QStringLiteral("t3"), QStringLiteral("t4"), QStringLiteral("t5")},
    };
    for (int k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(k);
        // The clock moves first, so the tiles of the current view are the newest. At k = 3 four
        // tiles would stand, and t1, the oldest and out of view, goes, leaving 3 =
        // maxTileLoadCount + 1.
        clock.advanceMs(1000);
        view(100 * k + 10, 10, 100 * k + 90, 90, 1000);
        datasourceVxmTiling_loadTilesForView(gs);
        EXPECT_EQ(loadedTiles(), expected[k]);
        EXPECT_EQ(set().tileLoadCounter, int(expected[k].size()));
        QStringList elems;
        for (int j = 0; j < gs.aLayers[size_t(l)].elementCount; ++j) {
            const TElement& e = gs.aLayers[size_t(l)].aElements[size_t(j)];
            elems << geoData_getValue(e, 0);
            // Value 0 is the tile name, and it must match the element's tileId.
            EXPECT_EQ(e.tileId, tileIdOf(geoData_getValue(e, 0)));
        }
        EXPECT_EQ(elems, expected[k]);
    }
    // The dropped tiles are ready to load again.
    const TTile& t1 = set().aTiles[0];
    EXPECT_FALSE(t1.isLoaded);
    EXPECT_TRUE(t1.loadedTablenameList.isEmpty());
    EXPECT_TRUE(t1.aLoadedTileInfos.empty());
    EXPECT_EQ(t1.actLoadedScale, 5001);
}

TEST_F(TilesTest, TilesOfSameAgeAsNowAreNotDropped)
{
    writeFixture(QStringLiteral("maxScale=5000\r\nmaxTileLoadCount=1\r\n"),
                 {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")});
    addTiledLayer(QStringLiteral("roads"));
    // The clock stands still: no loaded tile is older than now, so nothing is dropped.
    for (int k = 0; k < 3; ++k) {
        view(100 * k + 10, 10, 100 * k + 90, 90, 1000);
        datasourceVxmTiling_loadTilesForView(gs);
    }
    EXPECT_EQ(loadedTiles().size(), 3);
}

TEST_F(TilesTest, UnloadRemovesExactlyOneTilesElementsAndPoints)
{
    writeFixture(QStringLiteral("maxScale=5000\r\n"));
    // In t1, "a" has three points, "b" has none and "c" has one; in t2, "d" has a SUBGEOM line
    // between its two points.
    write(QStringLiteral("tiles/t1/roads.vxm"),
          QStringLiteral("TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\n"
                         "DATA = \"a\";\r\nPOINT = 1, 1;\r\nPOINT = 2, 2;\r\nPOINT = 3, 3;\r\n"
                         "DATA = \"b\";\r\n"
                         "DATA = \"c\";\r\nPOINT = 4, 4;\r\n\r\n"));
    write(QStringLiteral("tiles/t2/roads.vxm"),
          QStringLiteral("TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\n"
                         "DATA = \"d\";\r\nPOINT = 101, 1;\r\nSUBGEOM = 1;\r\nPOINT = 102, 2;\r\n\r\n"));
    const int l = addTiledLayer(QStringLiteral("roads"));
    view(10, 10, 190, 90, 1000);  // both tiles
    datasourceVxmTiling_loadTilesForView(gs);
    const TLayer& layer = gs.aLayers[size_t(l)];
    ASSERT_EQ(layer.elementCount, 4);
    EXPECT_EQ(geometry(l), (QStringList{QStringLiteral("a:(1,1)(2,2)(3,3)"), QStringLiteral("b:"),
                                        QStringLiteral("c:(4,4)"), QStringLiteral("d:(101,1)(102,2)")}));
    EXPECT_EQ(layer.aElements[3].tileId, tileIdOf(QStringLiteral("t2")));
    EXPECT_EQ(layer.aElements[0].tileId, tileIdOf(QStringLiteral("t1")));
    // The point after the SUBGEOM line carries seqIndex 1.
    const TPnt second = layer.aPoints[size_t(layer.aElements[3].endPointIndex)];
    EXPECT_EQ(second.seqIndex, 1);

    clock.advanceMs(500);
    view(110, 10, 190, 90, 1000);  // only t2 in view: t1 goes
    // Called directly with the view over t2 alone, so t1 is the one removed.
    unloadUnusedTile(gs, 0);
    EXPECT_EQ(loadedTiles(), QStringList{QStringLiteral("t2")});
    ASSERT_EQ(layer.elementCount, 1);
    EXPECT_EQ(values(l, 0), QStringLiteral("t2#d#"));
    EXPECT_EQ(geometry(l), QStringList{QStringLiteral("d:(101,1)(102,2)")});
    EXPECT_EQ(layer.pointCount, 2);
    // The points of d move to the front, unchanged except elemIndex, which becomes 0 as d becomes
    // element 0.
    TPnt moved = second;
    moved.elemIndex = 0;
    EXPECT_EQ(layer.aPoints[1], moved);
    for (size_t i = 2; i < layer.aPoints.size(); ++i)
        EXPECT_EQ(layer.aPoints[i].elemIndex, -1) << i;
    EXPECT_EQ(set().tileLoadCounter, 1);

    // t1 comes back after the points of t2, into the free slots.
    const size_t length = layer.aPoints.size();
    clock.advanceMs(500);
    view(10, 10, 90, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    EXPECT_EQ(geometry(l), (QStringList{QStringLiteral("d:(101,1)(102,2)"), QStringLiteral("a:(1,1)(2,2)(3,3)"),
                                        QStringLiteral("b:"), QStringLiteral("c:(4,4)")}));
    EXPECT_EQ(layer.aPoints.size(), length);
}

// The request that the progress callback makes while a tile loads.
TGeoSet* g_reentrySet = nullptr;
int g_reentryCalls = 0;
int g_riversAtReentryReturn = -1;
void reenterOnProgress(int, const QString&)
{
    if (!g_reentrySet || g_reentryCalls > 0)
        return;
    ++g_reentryCalls;
    // The user switches the rivers on while the roads of the tile load, and the view asks for tiles.
    const int rivers = geoData_getLayerIndex(*g_reentrySet, QStringLiteral("rivers"), false);
    g_reentrySet->aLayers[size_t(rivers)].isDisplay = true;
    // This nested request comes while the outer pass is still loading; the test expects it to
    // return at once with rivers still empty.
    datasourceVxmTiling_loadTilesForView(*g_reentrySet);
    g_riversAtReentryReturn = g_reentrySet->aLayers[size_t(rivers)].elementCount;
}

TEST_F(TilesTest, RequestDuringALoadMakesThePassRunOnceMore)
{
    // LoadCompleteTile=0 loads only the layers on display; rivers is hidden, so the first pass
    // reads roads alone.
    writeFixture(QStringLiteral("maxScale=5000\r\nLoadCompleteTile=0\r\n"));
    write(QStringLiteral("tiles/t1/rivers.vxm"),
          QStringLiteral("TABLE = rivers;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\nDATA = \"aare\";\r\nPOINT = 5, 5;\r\n"
                         "POINT = 6, 6;\r\n\r\n"));
    const int roads = addTiledLayer(QStringLiteral("roads"));
    const int rivers = addTiledLayer(QStringLiteral("rivers"));
    gs.aLayers[size_t(rivers)].isDisplay = false;
    ASSERT_EQ(datasourceVxmTiling_tileSets().size(), 1u);
    EXPECT_FALSE(set().doLoadCompleteTile);

    g_reentrySet = &gs;
    g_reentryCalls = 0;
    g_riversAtReentryReturn = -1;
    debugMessage_setProgressCallback(reenterOnProgress);
    view(10, 10, 90, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    debugMessage_setProgressCallback(nullptr);
    g_reentrySet = nullptr;

    ASSERT_EQ(g_reentryCalls, 1);
    EXPECT_EQ(g_riversAtReentryReturn, 0);  // the inner request returned at once
    EXPECT_EQ(gs.aLayers[size_t(roads)].elementCount, 1);
    // Rivers is loaded by a second pass after the first ends, and its table is added to the tile's
    // list after roads.
    EXPECT_EQ(gs.aLayers[size_t(rivers)].elementCount, 1);  // loaded by the second pass
    EXPECT_EQ(values(rivers, 0), QStringLiteral("t1#aare#"));
    EXPECT_EQ(set().aTiles[0].loadedTablenameList, QStringLiteral(";roads;rivers"));

    // No pass is left running: a later request loads.
    write(QStringLiteral("tiles/t2/roads.vxm"), roadVxm(QStringLiteral("r2"), 110));
    view(110, 10, 190, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    EXPECT_EQ(gs.aLayers[size_t(roads)].elementCount, 2);
}

TEST_F(TilesTest, LoadCompleteTileOffLoadsLayersAsTheyBecomeVisible)
{
    writeFixture(QStringLiteral("maxScale=5000\r\nLoadCompleteTile=0\r\n"));
    write(QStringLiteral("tiles/t1/rivers.vxm"),
          QStringLiteral("TABLE = rivers;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\nDATA = \"aare\";\r\n\r\n"));
    const int roads = addTiledLayer(QStringLiteral("roads"));
    const int rivers = addTiledLayer(QStringLiteral("rivers"));
    // Rivers shows only up to 1:500, so at 1:1000 only roads load. At 1:400 rivers is read from
    // the already loaded tile, and roads do not come twice.
    gs.aLayers[size_t(rivers)].maxScale = 500;  // visible only up to 1:500
    view(10, 10, 90, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    EXPECT_EQ(gs.aLayers[size_t(roads)].elementCount, 1);
    EXPECT_EQ(gs.aLayers[size_t(rivers)].elementCount, 0);
    view(10, 10, 90, 90, 400);
    datasourceVxmTiling_loadTilesForView(gs);
    EXPECT_EQ(gs.aLayers[size_t(roads)].elementCount, 1);
    EXPECT_EQ(gs.aLayers[size_t(rivers)].elementCount, 1);
}

TEST_F(TilesTest, TransformOfAScaleTwoTile)
{
    writeFixture(QStringLiteral("maxScale=5000\r\n"));
    // The first sign has a width, coordinate columns, a rotation and a point; the second has empty
    // values and no point.
    write(QStringLiteral("tiles/t1/signs.vxm"),
          QStringLiteral("TABLE = signs;\r\nTYPE = POINT;\r\nCOLUMNS = cadwidth, x, y, rot;\r\n"
                         "DATA = \"0.25\", \"10\", \"20\", \"350\";\r\nPOINT = 10, 20;\r\n"
                         "DATA = \"\", \"\", \"\", \"\";\r\n\r\n"));
    const int l = addTiledLayer(QStringLiteral("signs"));
    TLayer& layer = gs.aLayers[size_t(l)];
    layer.pointXCoordName = QStringLiteral("x");
    layer.pointYCoordName = QStringLiteral("y");
    layer.pointRotColName = QStringLiteral("rot");
    const double angle = 20 * std::numbers::pi / 180;
    // Pivot at the origin, x offset 1000, scale 2 and an angle of 20°, passed in radians as text.
    gs.slLegendProperties.setValue(QStringLiteral("transformation_pivotx"), QStringLiteral("0"));
    gs.slLegendProperties.setValue(QStringLiteral("transformation_pivoty"), QStringLiteral("0"));
    gs.slLegendProperties.setValue(QStringLiteral("transformation_offsetx"), QStringLiteral("1000"));
    gs.slLegendProperties.setValue(QStringLiteral("transformation_scale"), QStringLiteral("2"));
    gs.slLegendProperties.setValue(QStringLiteral("transformation_angle"), strings_floatToStrPoint(angle));

    // The view shows transformed coordinates: tile t1 (0..100) lies around x = 1000.
    view(1010, 10, 1090, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    ASSERT_EQ(layer.elementCount, 2);
    const TElement& e = layer.aElements[0];
    // cadwidth is scaled: 0.25 × 2 = 0.5.
    EXPECT_EQ(geoData_getValue(e, 1), QStringLiteral("0.5"));  // cadwidth doubled
    // The point is turned about the pivot, scaled, then offset. With cos 20° ≈ 0.9397 and sin 20°
    // ≈ 0.3420, ex ≈ 1000 + 2 × (9.397 − 6.840) ≈ 1005.11 and ey ≈ 2 × (3.420 + 18.794) ≈ 44.43.
    // The x and y columns and the point match.
    const double ex = 1000 + 2 * (10 * std::cos(angle) - 20 * std::sin(angle));
    const double ey = 2 * (10 * std::sin(angle) + 20 * std::cos(angle));
    EXPECT_NEAR(strings_strToFloatDef(geoData_getValue(e, 2), 0), ex, 1e-9);
    EXPECT_NEAR(strings_strToFloatDef(geoData_getValue(e, 3), 0), ey, 1e-9);
    ASSERT_EQ(e.startPointIndex, e.endPointIndex);
    EXPECT_NEAR(layer.aPoints[size_t(e.startPointIndex)].x, ex, 1e-9);
    EXPECT_NEAR(layer.aPoints[size_t(e.startPointIndex)].y, ey, 1e-9);
    // 350 degrees turned by 20 degrees is 10 degrees.
    EXPECT_NEAR(strings_strToFloatDef(geoData_getValue(e, 4), 0), 10, 1e-9);
    EXPECT_NEAR(e.pointRot, 10, 1e-9);
    // Empty sizes and coordinates stay empty; the rotation turns from 0 with the map.
    EXPECT_EQ(values(l, 1), QStringLiteral("t1####20#"));
}

TEST_F(TilesTest, TransformElementsKeepsRotationWithinAFullTurn)
{
    struct Case {
        double degrees, angleDegrees, expected;
    };
    // Each result is kept within a full turn: 350+20 = 370 → 10, 10−20 = −10 → 350, 200+200 = 400
    // → 40, and 90 stays 90.
    const Case cases[] = {{350, 20, 10}, {10, -20, 350}, {200, 200, 40}, {90, 0, 90}};
    const int l = geoData_addLayer(gs);
    TLayer& layer = gs.aLayers[size_t(l)];
    geoData_addColumn(layer, QStringLiteral("rot"), QString());
    // The rotation column index is set by hand, since no loader runs for this layer.
    layer.pointRotColIdx = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const int e = geoData_addElement(gs, l, false, 1);
        geoData_setValue(layer.aElements[size_t(e)], 0, strings_floatToStrPoint(c.degrees));
        layer.pointRotColName = QStringLiteral("rot");
        // Called directly on one element at a time, with the angle in radians as the last
        // argument.
        datasourceVxmTiling_transformElements(gs, l, e, false, false, 0, 0, 0, 0, 1, c.angleDegrees * std::numbers::pi / 180);
        EXPECT_NEAR(strings_strToFloatDef(geoData_getValue(layer.aElements[size_t(e)], 0), -1), c.expected, 1e-9);
    }
}

TEST_F(TilesTest, TileFileVariants)
{
    struct Case {
        const char* name;
        const char* text;
        // The expected text joins each element's values and points, with elements separated by
        // '|'.
        const char* expected;  // elements "values:geometry" joined by "|"
        int graphicType;
    };
    const Case cases[] = {
        // Only the first block of the table; other tables are passed over.
        {"table twice", "TABLE = other;\r\nCOLUMNS = z;\r\nDATA = \"o\";\r\nTABLE = roads;\r\nCOLUMNS = name;\r\n"
                        "DATA = \"first\";\r\nTABLE = roads;\r\nDATA = \"second\";\r\n",
         "t1#first#:", gtAttr},
        // DIM leaves the type of the layer.
        {"dim", "TABLE = roads;\r\nTYPE = DIM;\r\nCOLUMNS = name;\r\nDATA = \"r1\";\r\n\r\n", "t1#r1#:", gtAttr},
        // A SUBGEOM line right after the DATA line: no points.
        {"subgeom first", "TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\nDATA = \"r1\";\r\nSUBGEOM = 1;\r\n"
                          "POINT = 1, 1;\r\nDATA = \"r2\";\r\nPOINT = 2, 2;\r\n\r\n",
         "t1#r1#:|t1#r2#:(2,2)", gtLine},
        // COLUMN lines: tilename first, types and domain values kept; TABPROPERTY not read.
        {"column lines", "TABLE = roads;\r\nTABPROPERTY = owner, x;\r\nTYPE = SHAPE;\r\nCOLUMN = name, \"char(20)\";\r\n"
                         "DOMAINLISTVALUE = \"a\", \"alpha\";\r\nDATA = \"a\";\r\n\r\n",
         "t1#a#:", gtShape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        datasourceVxmTiling_reset();
        geoData_initGeoSet(gs);
        writeFixture(QStringLiteral("maxScale=5000\r\n"));
        write(QStringLiteral("tiles/t1/roads.vxm"), QString::fromLatin1(c.text));
        const int l = addTiledLayer(QStringLiteral("roads"));
        view(10, 10, 90, 90, 1000);
        datasourceVxmTiling_loadTilesForView(gs);
        const TLayer& layer = gs.aLayers[size_t(l)];
        QStringList got;
        for (int j = 0; j < layer.elementCount; ++j) {
            const TElement& e = layer.aElements[size_t(j)];
            QString s = e.sColumnValues.text() + QLatin1Char(':');
            for (int i = e.startPointIndex; i >= 0 && i <= e.endPointIndex; ++i)
                s += QStringLiteral("(%1,%2)").arg(layer.aPoints[size_t(i)].x).arg(layer.aPoints[size_t(i)].y);
            got << s;
        }
        EXPECT_EQ(got.join(QLatin1Char('|')), QString::fromLatin1(c.expected));
        EXPECT_EQ(layer.graphicType, c.graphicType);
        ASSERT_GE(layer.aColumns.size(), 2u);
        EXPECT_EQ(layer.aColumns[0].name, QStringLiteral("tilename"));
        EXPECT_EQ(layer.aColumns[1].name, QStringLiteral("name"));
        // TABPROPERTY lines leave the layer's properties empty.
        EXPECT_TRUE(layer.slProperties.isEmpty());
        if (QByteArray(c.name) == "column lines") {
            EXPECT_EQ(layer.aColumns[1].colType, QStringLiteral("char(20)"));
            ASSERT_EQ(layer.aColumns[1].aDomainValues.size(), 1u);
            EXPECT_EQ(layer.aColumns[1].aDomainValues[0].descr, QStringLiteral("alpha"));
        }
    }
}

TEST_F(TilesTest, LastLinesWithoutALineBreakAreRead)
{
    struct Case {
        const char* name;
        const char* text;
        QStringList expected;
    };
    // A last DATA or POINT line without a line break is still read.
    const Case cases[] = {
        {"data", "TABLE = roads;\r\nCOLUMNS = name;\r\nDATA = \"r1\";\r\nPOINT = 10, 10;\r\nDATA = \"r2\";",
         {QStringLiteral("r1:(10,10)"), QStringLiteral("r2:")}},
        {"point", "TABLE = roads;\r\nCOLUMNS = name;\r\nDATA = \"r1\";\r\nPOINT = 10, 10;\r\nPOINT = 20, 10;",
         {QStringLiteral("r1:(10,10)(20,10)")}},
        {"data only", "TABLE = roads;\r\nCOLUMNS = name;\r\nDATA = \"r1\";", {QStringLiteral("r1:")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        datasourceVxmTiling_reset();
        geoData_initGeoSet(gs);
        writeFixture(QStringLiteral("maxScale=5000\r\n"));
        write(QStringLiteral("tiles/t1/roads.vxm"), QString::fromLatin1(c.text));
        const int l = addTiledLayer(QStringLiteral("roads"));
        view(10, 10, 90, 90, 1000);
        datasourceVxmTiling_loadTilesForView(gs);
        EXPECT_EQ(geometry(l), c.expected);
    }
}

TEST_F(TilesTest, SecondTileKeepsTheColumnsAndAMissingFileChangesNothing)
{
    // t2's file brings other columns and a point type.
    writeFixture(QStringLiteral("maxScale=5000\r\n"), {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")});
    write(QStringLiteral("tiles/t2/roads.vxm"),
          QStringLiteral("TABLE = roads;\r\nTYPE = POINT;\r\nCOLUMNS = other, more;\r\nDATA = \"r2\", \"x\";\r\n"
                         "POINT = 110, 10;\r\n\r\n"));
    const int l = addTiledLayer(QStringLiteral("roads"));
    view(10, 10, 190, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    const TLayer& layer = gs.aLayers[size_t(l)];
    ASSERT_EQ(layer.aColumns.size(), 2u);
    EXPECT_EQ(layer.aColumns[1].name, QStringLiteral("name"));
    EXPECT_EQ(layer.graphicType, gtLine);
    EXPECT_EQ(geometry(l), (QStringList{QStringLiteral("r1:(10,10)(20,10)"), QStringLiteral("r2:(110,10)")}));
    // The layer keeps t1's columns and line type; values beyond them ("x") are dropped, but r2's
    // point is still read.
    EXPECT_EQ(values(l, 1), QStringLiteral("t2#r2#"));  // values beyond the layer's columns are dropped

    // t3 has no data file: the layer stays as it is.
    const std::vector<TPnt> points = layer.aPoints;
    view(210, 10, 290, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    // t3 still counts as loaded, so it is not asked for again.
    EXPECT_EQ(loadedTiles().size(), 3);
    EXPECT_EQ(layer.elementCount, 2);
    EXPECT_EQ(layer.aPoints, points);
    EXPECT_FALSE(layer.isInvalidData);
}

TEST_F(TilesTest, ColumnLineWithoutTypeEndsTheTileAndIsTraced)
{
    writeFixture(QStringLiteral("maxScale=5000\r\n"));
    // A COLUMN line without a type makes the tile give no elements and traces a level 0 error.
    write(QStringLiteral("tiles/t1/roads.vxm"),
          QStringLiteral("TABLE = roads;\r\nCOLUMN = name;\r\nDATA = \"r1\";\r\n\r\n"));
    const int l = addTiledLayer(QStringLiteral("roads"));
    view(10, 10, 90, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    EXPECT_EQ(gs.aLayers[size_t(l)].elementCount, 0);
    bool traced = false;
    for (const QString& t : g_trace)
        traced = traced || t.startsWith(QStringLiteral("datasourceVxmTiling|0|Error reading tile data from '"));
    EXPECT_TRUE(traced);
}

TEST_F(TilesTest, UnsafeTileNamesAreRefused)
{
    // Names with a slash or backslash, "..", an empty name, and even "x..y" are all refused; only
    // "ok" remains.
    const QStringList names{QStringLiteral("../up"), QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral(".."),
                            QStringLiteral(""), QStringLiteral("ok"), QStringLiteral("x..y")};
    writeFixture(QStringLiteral("maxScale=5000\r\n"), names);
    addTiledLayer(QStringLiteral("roads"));
    QStringList tiles;
    for (const TTile& t : set().aTiles)
        tiles << t.name;
    EXPECT_EQ(tiles, QStringList{QStringLiteral("ok")});
}

// Grid cells that carry the same tile name (in any letter case) name one folder of data: one tile
// spanning the cells, loaded once.
TEST_F(TilesTest, CellsOfTheSameTileNameMakeOneTileThatLoadsOnce)
{
    // t1, T1 and t1 fold into one tile whose bounds span cells 0, 2 and 3: x 0..400, crossing t2's
    // cell.
    writeFixture(QStringLiteral("maxScale=5000\r\n"),
                 {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("T1"), QStringLiteral("t1")});
    const int l = addTiledLayer(QStringLiteral("roads"));
    ASSERT_EQ(set().aTiles.size(), 2u);
    const TTile& t1 = set().aTiles[0];
    EXPECT_EQ(t1.name, QStringLiteral("t1"));
    EXPECT_EQ(t1.xl, 0);
    EXPECT_EQ(t1.xh, 400);
    EXPECT_EQ(t1.yl, 0);
    EXPECT_EQ(t1.yh, 100);
    EXPECT_EQ(set().aTiles[1].name, QStringLiteral("t2"));
    EXPECT_EQ(set().aTiles[1].xl, 100);
    EXPECT_EQ(set().aTiles[1].xh, 200);

    // A view over every cell, and one over the last cell only: the tile's road comes once.
    view(10, 10, 390, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    // A second view over only the last cell finds the tile loaded, so r1 is not read again.
    view(310, 10, 390, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    EXPECT_EQ(gs.aLayers[size_t(l)].elementCount, 1);
    EXPECT_EQ(geometry(l), QStringList{QStringLiteral("r1:(10,10)(20,10)")});
    EXPECT_EQ(loadedTiles(), (QStringList{QStringLiteral("t1"), QStringLiteral("t2")}));
}

TEST_F(TilesTest, GridElementsWithoutPointsAreNoTiles)
{
    // The grid name carries a folder, but the grid is read from tiles/grid.vxm; the element
    // without points makes no tile.
    write(QStringLiteral("tiles/schema.tvxm"),
          QStringLiteral("tilerasterfile=sub\\grid.vxm\r\ntilerastertable=grid\r\nmaxScale=5000\r\n"));
    write(QStringLiteral("tiles/grid.vxm"),
          QStringLiteral("TABLE = grid;\r\nCOLUMNS = gridname;\r\nDATA = \"empty\";\r\nDATA = \"t1\";\r\n"
                         "POINT = 0, 0;\r\nPOINT = 100, 100;\r\n\r\n"));
    addTiledLayer(QStringLiteral("roads"));
    ASSERT_EQ(set().aTiles.size(), 1u);  // the folder of the grid file's name is not used
    EXPECT_EQ(set().aTiles[0].name, QStringLiteral("t1"));
}

TEST_F(TilesTest, ReloadAndForget)
{
    writeFixture(QStringLiteral("maxScale=5000\r\n"));
    const int l = addTiledLayer(QStringLiteral("roads"));
    view(10, 10, 90, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    // A legend reload empties the layer and fills it again from the loaded tiles.
    TLayer& layer = gs.aLayers[size_t(l)];
    // Emptied as a legend reload would; loadLayer then finds the existing set, and
    // reloadLayerFromTiles refills the layer from the loaded tiles.
    layer.aElements.clear();
    layer.aPoints.clear();
    layer.aColumns.clear();
    layer.elementCount = 0;
    layer.pointCount = 0;
    datasourceVxmTiling_loadLayer(gs, l, schema);
    EXPECT_EQ(datasourceVxmTiling_tileSets().size(), 1u);  // read once per schema
    datasourceVxmTiling_reloadLayerFromTiles(gs, l);
    ASSERT_EQ(layer.elementCount, 1);
    EXPECT_EQ(values(l, 0), QStringLiteral("t1#r1#"));

    TGeoSet other;
    geoData_initGeoSet(other);
    const int o = geoData_addLayer(other);
    // The upper-case file name finds the same set. Forgetting the sets of other leaves it listed;
    // forgetting those of gs removes it.
    other.aLayers[size_t(o)].dataFilename = dir.filePath(QStringLiteral("tiles/SCHEMA.tvxm"));
    datasourceVxmTiling_loadLayer(other, o, other.aLayers[size_t(o)].dataFilename);
    EXPECT_EQ(datasourceVxmTiling_tileSets().size(), 1u);  // the same schema, names folded
    datasourceVxmTiling_forgetTileSets(other);
    EXPECT_EQ(datasourceVxmTiling_tileSets().size(), 1u);
    datasourceVxmTiling_forgetTileSets(gs);
    EXPECT_TRUE(datasourceVxmTiling_tileSets().empty());
}

// A layer of a source set for binary files: one element per name, with one point each at x = 10, 20, ...
int addSourceLayer(TGeoSet& src, const QString& table, const QStringList& names, double x0)
{
    const int l = geoData_addLayer(src);
    TLayer& layer = src.aLayers[size_t(l)];
    layer.tableName = table;
    layer.layerName = table;
    layer.graphicType = gtPoint;
    geoData_addColumn(layer, QStringLiteral("other"), QStringLiteral("char(10)"));
    for (int k = 0; k < names.size(); ++k) {
        const int e = geoData_addElement(src, l, false, 1);
        geoData_setValue(src.aLayers[size_t(l)].aElements[size_t(e)], 0, names[k]);
        TPnt p;
        p.x = x0 + 10 * k;
        p.y = 10;
        geoData_setElemPoints(src, l, e, TPntArray{p}, true);
    }
    return l;
}

// A binary file with the blocks of the given layers of src, in order.
void writeBdf(TGeoSet& src, const std::vector<int>& layers, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    datasourceBinary_writeString(f, QString::fromUtf16(datasourceBinary_versionTag));
    for (int l : layers)
        datasourceBinary_writeBlock(src, f, l);
    const char end[4] = {0, 0, 0, 0};
    f.write(end, 4);
}

TEST_F(TilesTest, BinaryTilesAndABinaryGrid)
{
    // Binary tiles, and at most one tile loaded beyond the view.
    write(QStringLiteral("tiles/schema.tvxm"),
          QStringLiteral("tilerasterfile=grid.vxm\r\ntilerastertable=grid\r\nfiletype=BDF\r\nmaxScale=5000\r\n"
                         "maxTileLoadCount=1\r\n"));
    // The grid is named grid.vxm but exists only as grid.bdf.
    TGeoSet src;
    geoData_initGeoSet(src);
    {
        const int g = geoData_addLayer(src);
        TLayer& grid = src.aLayers[size_t(g)];
        grid.tableName = QStringLiteral("grid");
        grid.graphicType = gtShape;
        geoData_addColumn(grid, QStringLiteral("gridname"), QString());
        for (int k = 0; k < 3; ++k) {
            const int e = geoData_addElement(src, g, false, 1);
            geoData_setValue(src.aLayers[size_t(g)].aElements[size_t(e)], 0, QStringLiteral("t%1").arg(k + 1));
            TPnt a, b;
            a.x = 100 * k;
            b.x = 100 * k + 100;
            b.y = 100;
            geoData_setElemPoints(src, g, e, TPntArray{a, b}, true);
        }
        writeBdf(src, {g}, dir.filePath(QStringLiteral("tiles/grid.bdf")));
    }
    const int r1 = addSourceLayer(src, QStringLiteral("roads"), {QStringLiteral("a"), QStringLiteral("b")}, 10);
    const int v1 = addSourceLayer(src, QStringLiteral("rivers"), {QStringLiteral("river")}, 50);
    const int r1b = addSourceLayer(src, QStringLiteral("ROADS"), {QStringLiteral("c")}, 60);
    // In t1 the rivers block comes first and is skipped, while both roads blocks, "roads" and
    // "ROADS", are read.
    writeBdf(src, {v1, r1, r1b}, dir.filePath(QStringLiteral("tiles/t1/roads.bdf")));
    const int r2 = addSourceLayer(src, QStringLiteral("roads"), {QStringLiteral("d")}, 110);
    writeBdf(src, {r2}, dir.filePath(QStringLiteral("tiles/t2/roads.bdf")));
    const int r3 = addSourceLayer(src, QStringLiteral("roads"), {QStringLiteral("e")}, 210);
    writeBdf(src, {r3}, dir.filePath(QStringLiteral("tiles/t3/roads.bdf")));

    const int l = geoData_addLayer(gs);
    TLayer& layer = gs.aLayers[size_t(l)];
    layer.tableName = QStringLiteral("roads");
    layer.dataFilename = schema;
    // A binary tiled layer keeps its own single column, with no tile name column added.
    geoData_addColumn(layer, QStringLiteral("name"), QString());
    datasourceVxmTiling_loadLayer(gs, l, schema);
    ASSERT_EQ(datasourceVxmTiling_tileSets().size(), 1u);
    EXPECT_TRUE(set().isBdf);
    EXPECT_FALSE(set().isVxm);
    ASSERT_EQ(set().aTiles.size(), 3u);
    EXPECT_EQ(set().aTiles[2].name, QStringLiteral("t3"));
    EXPECT_EQ(set().aTiles[2].xl, 200);

    view(10, 10, 190, 90, 1000);  // t1 and t2
    datasourceVxmTiling_loadTilesForView(gs);
    // The layer keeps its columns (no tilename); both roads blocks of t1 are read, not the rivers.
    ASSERT_EQ(layer.aColumns.size(), 1u);
    EXPECT_EQ(layer.aColumns[0].name, QStringLiteral("name"));
    EXPECT_EQ(geometry(l).size(), 4);
    QStringList got;
    for (int j = 0; j < layer.elementCount; ++j) {
        const TElement& e = layer.aElements[size_t(j)];
        got << QStringLiteral("%1@%2:%3").arg(geoData_getValue(e, 0)).arg(e.tileId).arg(layer.aPoints[size_t(e.startPointIndex)].x);
    }
    const int t1 = tileIdOf(QStringLiteral("t1")), t2 = tileIdOf(QStringLiteral("t2"));
    EXPECT_EQ(got, (QStringList{QStringLiteral("a@%1:10").arg(t1), QStringLiteral("b@%1:20").arg(t1),
                                QStringLiteral("c@%1:60").arg(t1), QStringLiteral("d@%1:110").arg(t2)}));

    // t3 comes into view: with one load allowed, two loaded tiles and t1 the older, t1 goes.
    clock.advanceMs(1000);
    view(200, 10, 290, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    EXPECT_EQ(loadedTiles(), (QStringList{QStringLiteral("t2"), QStringLiteral("t3")}));
    got.clear();
    for (int j = 0; j < layer.elementCount; ++j)
        got << geoData_getValue(layer.aElements[size_t(j)], 0);
    EXPECT_EQ(got, (QStringList{QStringLiteral("d"), QStringLiteral("e")}));
    EXPECT_EQ(geometry(l).size(), 2);

    // Panning back and forth loads and drops binary tiles again and again: the freed point slots are
    // used again, so the point array stays as it is after the first round.
    size_t roundSize = 0;
    // After the first round the point array must stop growing, as freed slots are reused.
    for (int round = 0; round < 6; ++round) {
        for (const double x : {10.0, 200.0}) {
            clock.advanceMs(1000);
            view(x, 10, x + 90, 90, 1000);
            datasourceVxmTiling_loadTilesForView(gs);
        }
        if (round == 0) roundSize = layer.aPoints.size();
    }
    EXPECT_EQ(layer.aPoints.size(), roundSize);
    EXPECT_EQ(geometry(l).size(), 2);
}

// A binary tile file that a read error cuts, wherever it meets it (a block, the head of the next block,
// the end mark), is not taken for a shorter file: the log names the file, the byte and the reason.
TEST_F(TilesTest, ABinaryTileCutByAReadErrorSaysWhy)
{
    write(QStringLiteral("tiles/schema.tvxm"),
          QStringLiteral("tilerasterfile=grid.vxm\r\ntilerastertable=grid\r\nfiletype=BDF\r\nmaxScale=5000\r\n"));
    write(QStringLiteral("tiles/grid.vxm"), gridVxm({QStringLiteral("t1")}));
    TGeoSet src;
    geoData_initGeoSet(src);
    const int r1 = addSourceLayer(src, QStringLiteral("roads"), {QStringLiteral("a"), QStringLiteral("b")}, 10);
    const int v1 = addSourceLayer(src, QStringLiteral("rivers"), {QStringLiteral("river")}, 50);
    const int r1b = addSourceLayer(src, QStringLiteral("roads"), {QStringLiteral("c")}, 60);
    const QString tile = dir.filePath(QStringLiteral("tiles/t1/roads.bdf"));
    writeBdf(src, {r1, v1, r1b}, tile);
    const qint64 size = QFileInfo(tile).size();
    // The error is met inside the first blocks, in the middle, or at the four-byte end mark.
    for (const qint64 at : {qint64(30), size / 2, size - 4}) {
        SCOPED_TRACE(at);
        datasourceVxmTiling_reset();
        geoData_initGeoSet(gs);
        const int l = addTiledLayer(QStringLiteral("roads"));
        g_trace.clear();
        {
            testfaults::ReadFault fault(QStringLiteral("t1/roads.bdf"), at);
            view(10, 10, 90, 90, 1000);
            datasourceVxmTiling_loadTilesForView(gs);
        }
        // The read that meets the error begins at it, or after it where the reader seeks past a block.
        const QString head = QStringLiteral("datasourceVxmTiling|0|Error reading tile data from '%1': Cannot read file "
                                            "\"%1\" after byte ")
                                 .arg(tile);
        const QString tail = QStringLiteral(". ") + platform_errnoText(EIO);
        EXPECT_NE(std::find_if(g_trace.begin(), g_trace.end(),
                               [&](const QString& t) {
                                   // The text between head and tail is the byte number, which must
                                   // be at least the fault byte.
                                   return t.startsWith(head) && t.endsWith(tail) &&
                                          t.mid(head.size(), t.size() - head.size() - tail.size()).toLongLong() >= at;
                               }),
                  g_trace.end())
            << QStringList(g_trace.begin(), g_trace.end()).join(u'\n').toStdString();
        // The last block, after the error, is not read.
        QStringList names;
        for (int j = 0; j < gs.aLayers[size_t(l)].elementCount; ++j)
            names << geoData_getValue(gs.aLayers[size_t(l)].aElements[size_t(j)], 0);
        // Block "c" is read only when the error falls on the end mark, after every block.
        EXPECT_EQ(names.contains(QStringLiteral("c")), at == size - 4);
    }
}

// On a file system that tells letter cases apart, the cells of one tile spelt t1 and T1 may each have a
// folder of data: the tile reads the folder of every spelling that has one, once (a spelling without a
// folder of its own is not read again through another's), for text and for binary tiles, when the
// view loads it and when the layer is reloaded from the tiles.
TEST_F(TilesTest, TheFolderOfEverySpellingOfATileNameIsRead)
{
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary tiles" : "text tiles");
        datasourceVxmTiling_reset();
        // The folders are removed between rounds so the text round's files cannot be read in the
        // binary round.
        QDir(dir.filePath(QStringLiteral("tiles"))).removeRecursively();
        writeFixture(QStringLiteral("maxScale=5000\r\n"),
                     {QStringLiteral("t1"), QStringLiteral("T1"), QStringLiteral("t2"), QStringLiteral("T2")});
        if (binary)
            write(QStringLiteral("tiles/schema.tvxm"),
                  QStringLiteral(
                      "tilerasterfile=grid.vxm\r\ntilerastertable=grid\r\nfiletype=bdf\r\nmaxScale=5000\r\n"));
        // Folders t1 and T1 for the first tile, only T2 for the second.
        TGeoSet src;
        geoData_initGeoSet(src);
        const struct {
            const char* folder;
            const char* name;
            double x;
        } roads[] = {{"t1", "r1", 10}, {"T1", "R1", 110}, {"T2", "R2", 310}};
        for (const auto& r : roads) {
            const QString file = QStringLiteral("tiles/%1/roads").arg(QLatin1String(r.folder));
            if (binary)
                writeBdf(src, {addSourceLayer(src, QStringLiteral("roads"), {QLatin1String(r.name)}, r.x)},
                         dir.filePath(file + QStringLiteral(".bdf")));
            else
                write(file + QStringLiteral(".vxm"), roadVxm(QLatin1String(r.name), r.x));
        }
        // The source set is only needed to write the binary files.
        geoData_clearGeoSet(src);
        const int l = addTiledLayer(QStringLiteral("roads"));
        ASSERT_EQ(set().aTiles.size(), 2u);
        const int t1 = tileIdOf(QStringLiteral("t1")), t2 = tileIdOf(QStringLiteral("t2"));
        // The road's name (after its tile's name for text tiles), its tile, its first x.
        const auto roadsRead = [&] {
            const TLayer& layer = gs.aLayers[size_t(l)];
            QStringList got;
            for (int j = 0; j < layer.elementCount; ++j) {
                const TElement& e = layer.aElements[size_t(j)];
                got << QStringLiteral("%1@%2:%3")
                           .arg(binary ? geoData_getValue(e, 0)
                                       : geoData_getValue(e, 0) + u'/' + geoData_getValue(e, 1))
                           .arg(e.tileId)
                           .arg(layer.aPoints[size_t(e.startPointIndex)].x);
            }
            return got;
        };
        const QString t1Name = binary ? QString() : QStringLiteral("t1/");
        const QString t2Name = binary ? QString() : QStringLiteral("t2/");
        // R1 from folder T1 is read once, under tile t1, and R2 from T2 once, under tile t2; for
        // text tiles the value before the name is the tile's own name.
        const QStringList expected = {t1Name + QStringLiteral("r1@%1:10").arg(t1),
                                      t1Name + QStringLiteral("R1@%1:110").arg(t1),
                                      t2Name + QStringLiteral("R2@%1:310").arg(t2)};

        view(10, 10, 390, 90, 1000);
        datasourceVxmTiling_loadTilesForView(gs);
        EXPECT_EQ(roadsRead(), expected);

        TLayer& layer = gs.aLayers[size_t(l)];
        layer.aElements.clear();
        layer.aPoints.clear();
        layer.elementCount = layer.pointCount = 0;
        // Reloading from the loaded tiles must read the same folders and give the same list.
        datasourceVxmTiling_reloadLayerFromTiles(gs, l);
        EXPECT_EQ(roadsRead(), expected);
        geoData_clearGeoSet(gs);
        geoData_initGeoSet(gs);
    }
}

// A tile data file that is no regular file (a link to /dev/zero) is not read: the tile loads nothing
// from it, the trace says so (level 0), and no message is shown while the map draws.
TEST_F(TilesTest, ATileDataFileThatIsNoRegularFileIsNotRead)
{
    writeFixture(QStringLiteral("maxScale=5000\r\n"));
    QDir().mkpath(dir.filePath(QStringLiteral("tiles/t2")));
    const QString link = dir.filePath(QStringLiteral("tiles/t2/roads.vxm"));
    // The second tile's data file is a symbolic link to /dev/zero.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
    // Static, so the callback lambda can count without a capture.
    static int shown = 0;
    shown = 0;
    debugMessage_setUserMessageCallback([](const QString&) { ++shown; });
    const int l = addTiledLayer(QStringLiteral("roads"));
    view(10, 10, 190, 90, 1000);
    datasourceVxmTiling_loadTilesForView(gs);
    debugMessage_setUserMessageCallback(nullptr);
    // Only t1's road is read, yet t2 counts as loaded and no message reaches the user.
    EXPECT_EQ(geometry(l), QStringList{QStringLiteral("r1:(10,10)(20,10)")});
    EXPECT_EQ(loadedTiles(), (QStringList{QStringLiteral("t1"), QStringLiteral("t2")}));
    EXPECT_EQ(shown, 0);
    const QString line =
        QStringLiteral("datasourceVxmTiling|0|Tile data file '%1' is no regular file; it is not read.").arg(link);
    EXPECT_NE(std::find(g_trace.begin(), g_trace.end(), line), g_trace.end()) << line.toStdString();
}
}  // namespace
