/*
 * Tests of the VXM table loader: each test writes a file into a temporary directory, loads it into
 * a TGeoSet with datasourceVxm_loadLayer, and checks the layers, columns, domain values, stored
 * element text and points that come out. The fixture routes every debug message into g_trace, and
 * it empties the loader's line cache before and after each test so cached lines never carry from
 * one test to the next. Loads with index -1 read every table of a file. Loads with a layer index
 * read only that layer's table from its own dataFilename. Other tests cover the point-line parser,
 * cache reuse, read-only files, the per-load layer budget and damaged input.
 */
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Two tables split by an empty line. "roads" is a LINE table with a property, two typed columns,
// one domain value, an element with an arc point and a second part after SUBGEOM, and an element
// with no points. "signs" is a POINT table using the COLUMNS form. The "&#44;" and "&#32;"
// sequences are read back as "," and " " (see the checks on owner, "Main " and "x,y").
const char* const kTwoVxm =
    "TABLE = roads;\r\n"
    "TABPROPERTY = \"owner\", \"a&#44;b\";\r\n"
    "TYPE = LINE;\r\n"
    "COLUMN = name, \"char(20)\";\r\n"
    "COLUMN = kind, \"integer\";\r\n"
    "DOMAINLISTVALUE = \"1\", \"main\";\r\n"
    "DATA = \"Main&#32;\", \"1\";\r\n"
    "POINT = 0, 0;\r\n"
    "ARCPT = 5, 5;\r\n"
    "POINT = 10, 0, 5;\r\n"
    "SUBGEOM = 1;\r\n"
    "POINT = 20, 0;\r\n"
    "DATA = \"b\";\r\n"
    "\r\n"
    "TABLE = signs;\r\n"
    "TYPE = POINT;\r\n"
    "COLUMNS = id, text;\r\n"
    "DATA = \"1\", \"x&#44;y\";\r\n"
    "POINT = 1.5, 2.5;\r\n"
    "\r\n";

// Takes the literal's full length minus only its terminating NUL, so embedded NULs stay in the
// bytes. A literal "a\0b" has N = 4 and gives 3 bytes, where QByteArray(const char*) would stop at
// the first NUL.
template <size_t N>
QByteArray bytesOf(const char (&s)[N])
{
    return QByteArray(s, qsizetype(N - 1));
}

std::vector<QString> g_trace;
// Stores each message as "module|level|text". The exact strings compared in
// StandaloneTableWithPointsTracesOnce and in the budget test rely on this format.
void traceInto(const QString& module, int level, const QString& text)
{
    g_trace.push_back(module + QStringLiteral("|") + QString::number(level) + QStringLiteral("|") + text);
}

class VxmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before any file is written into a directory that could
        // not be created.
        ASSERT_TRUE(dir.isValid());
        datasourceVxm_freeLineCache();
        g_trace.clear();
        // Installed after clearing g_trace, so a test sees only the messages of its own loads.
        debugMessage_setMessageCallback(traceInto);
    }
    void TearDown() override
    {
        // Removed before the fixture ends so later tests that don't use this fixture do not write
        // into g_trace.
        debugMessage_setMessageCallback(nullptr);
        datasourceVxm_freeLineCache();
    }
    // Truncate makes a rewrite under the same name replace the old content fully. The cache test
    // and the case loops that reuse "d.vxm" depend on this.
    QString write(const QString& name, QByteArrayView bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), bytes.size());
        f.close();
        return path;
    }
    // The element's raw stored text: each column value followed by '#'. For example, "Main " and
    // "1" give "Main #1#".
    static QString values(const TGeoSet& gs, int layer, int elem)
    {
        return gs.aLayers[size_t(layer)].aElements[size_t(elem)].sColumnValues.text();
    }
    QTemporaryDir dir;
};

TEST_F(VxmTest, TwoTableFixtureGivesBothLayers)
{
    const QString path = write(QStringLiteral("two.vxm"), kTwoVxm);
    TGeoSet gs;
    geoData_initGeoSet(gs);
    datasourceVxm_loadLayer(gs, -1, path);

    ASSERT_EQ(gs.aLayers.size(), 2u);
    const TLayer& roads = gs.aLayers[0];
    EXPECT_EQ(roads.tableName, QStringLiteral("roads"));
    EXPECT_EQ(roads.layerName, QStringLiteral("roads"));
    EXPECT_EQ(roads.dataFilename, path);
    // TYPE = LINE comes out as 2 here, TYPE = POINT as 1 for signs, and no TYPE line as 0 in
    // StandaloneTableWithPointsTracesOnce.
    EXPECT_EQ(roads.graphicType, 2);
    EXPECT_EQ(roads.slProperties.value(u"owner"), QStringLiteral("a,b"));
    ASSERT_EQ(roads.aColumns.size(), 2u);
    EXPECT_EQ(roads.aColumns[0].name, QStringLiteral("name"));
    EXPECT_EQ(roads.aColumns[0].colType, QStringLiteral("char(20)"));
    EXPECT_EQ(roads.aColumns[1].name, QStringLiteral("kind"));
    EXPECT_EQ(roads.aColumns[1].colType, QStringLiteral("integer"));
    ASSERT_EQ(roads.aColumns[1].aDomainValues.size(), 1u);
    EXPECT_EQ(roads.aColumns[1].aDomainValues[0].value, QStringLiteral("1"));
    EXPECT_EQ(roads.aColumns[1].aDomainValues[0].descr, QStringLiteral("main"));
    ASSERT_EQ(roads.elementCount, 2);
    ASSERT_EQ(roads.aElements.size(), 2u);
    EXPECT_EQ(values(gs, 0, 0), QStringLiteral("Main #1#"));
    const TElement& e0 = roads.aElements[0];
    // Element 0 spans points 0 to 3 inclusive: POINT, ARCPT, the POINT with a z value, and the
    // POINT after SUBGEOM.
    ASSERT_EQ(e0.startPointIndex, 0);
    ASSERT_EQ(e0.endPointIndex, 3);
    ASSERT_EQ(roads.aPoints.size(), 4u);
    struct P { double x, y, z; bool arc; int seq; };
    // Only the ARCPT point is flagged as an arc point. z stays 0 where a line gives two
    // coordinates. Only the point after SUBGEOM = 1 gets seqIndex 1.
    const P expected[] = {{0, 0, 0, false, 0}, {5, 5, 0, true, 0}, {10, 0, 5, false, 0}, {20, 0, 0, false, 1}};
    for (int i = 0; i < 4; ++i) {
        const TPnt& p = roads.aPoints[size_t(i)];
        EXPECT_EQ(p.x, expected[i].x) << i;
        EXPECT_EQ(p.y, expected[i].y) << i;
        EXPECT_EQ(p.z, expected[i].z) << i;
        EXPECT_EQ(p.isArcPnt, expected[i].arc) << i;
        EXPECT_EQ(p.seqIndex, expected[i].seq) << i;
        EXPECT_EQ(p.elemIndex, 0) << i;
    }
    // The label position equals the first point's coordinates (0, 0). In DataValuesAndParts it
    // equals (1, 1) in the same way.
    EXPECT_EQ(e0.labelX, 0);
    EXPECT_EQ(e0.labelY, 0);
    EXPECT_EQ(values(gs, 0, 1), QStringLiteral("b#"));
    // A DATA line with no following POINT lines leaves the element without geometry: both indexes
    // are -1.
    EXPECT_EQ(roads.aElements[1].startPointIndex, -1);
    EXPECT_EQ(roads.aElements[1].endPointIndex, -1);

    const TLayer& signs = gs.aLayers[1];
    EXPECT_EQ(signs.tableName, QStringLiteral("signs"));
    EXPECT_EQ(signs.dataFilename, path);
    EXPECT_EQ(signs.graphicType, 1);
    ASSERT_EQ(signs.aColumns.size(), 2u);
    EXPECT_EQ(signs.aColumns[0].name, QStringLiteral("id"));
    EXPECT_EQ(signs.aColumns[1].name, QStringLiteral("text"));
    EXPECT_TRUE(signs.aColumns[1].colType.isEmpty());
    ASSERT_EQ(signs.elementCount, 1);
    EXPECT_EQ(values(gs, 1, 0), QStringLiteral("1#x,y#"));
    ASSERT_EQ(signs.aPoints.size(), 1u);
    EXPECT_EQ(signs.aPoints[0].x, 1.5);
    EXPECT_EQ(signs.aPoints[0].y, 2.5);
    EXPECT_EQ(signs.aPoints[0].z, 0);
    EXPECT_FALSE(signs.isReadOnlyData);
    // The list names files by their bare file name, and holds only files with more than one table
    // (v.vxm has one and is absent at the end of DataValuesAndParts).
    EXPECT_TRUE(datasourceVxm_multiTableFiles().contains(QStringLiteral("two.vxm")));
    EXPECT_FALSE(geoData_isLoading);
}

TEST(VxmPointLine, Table)
{
    struct Case { const char* line; bool ok; double x, y, z; bool arc; };
    // On a failed parse, x and y are set to this value, z to 0 and the arc flag to false.
    const double M = geoData_missingCoordinate;
    const Case cases[] = {
        {"POINT = 1.5, 2.5;", true, 1.5, 2.5, 0, false},
        {"ARCPT = 1, 2, 3;", true, 1, 2, 3, true},
        {"POINT = 1, 2,3;", true, 1, 2, 0, false},
        {"point=1,2", true, 1, 2, 0, false},
        {"POINT\t= -7.25,\t8e2 ;", true, -7.25, 800, 0, false},
        {"POINT = 1, 2, x;", true, 1, 2, 0, false},
        {"POINT = 1;", false, M, M, 0, false},
        {"POINT = a, 2;", false, M, M, 0, false},
        {"POINT = 1, ;", false, M, M, 0, false},
        {"POINT", false, M, M, 0, false},
        {"DATA = 1, 2;", false, M, M, 0, false},
        {"", false, M, M, 0, false},
    };
    // Sets ',' as the decimal separator for this test. The '.' coordinates in the cases still
    // parse, so the point parser does not follow this separator.
    DecimalSeparatorScope comma(QLatin1Char(','));
    for (const Case& c : cases) {
        // Seeding 9 shows that every out-parameter is written, on failure as well as on success.
        double x = 9, y = 9, z = 9;
        bool arc = false;
        EXPECT_EQ(datasourceVxm_parsePointLine(x, y, z, QString::fromLatin1(c.line), arc), c.ok) << c.line;
        EXPECT_EQ(x, c.x) << c.line;
        EXPECT_EQ(y, c.y) << c.line;
        EXPECT_EQ(z, c.z) << c.line;
        EXPECT_EQ(arc, c.arc) << c.line;
    }
    // The parser leaves the decimal separator as the scope set it.
    EXPECT_EQ(strings_getDecimalSeparator(), QLatin1Char(','));
}

TEST_F(VxmTest, DataValuesAndParts)
{
    // The first DATA line has two values for three columns, and the second has four. The two
    // SUBGEOM lines come before the first point and between the second and third points.
    const QString path = write(QStringLiteral("v.vxm"),
                               "TABLE = t;\nTYPE = LINE;\nCOLUMNS = a, b, c;\n"
                               "DATA = \"a\", \"b\";\n"
                               "DATA = \"&#32;a&#32;\", \"x&#44;y\", \"h#&\", \"extra\";\n"
                               "SUBGEOM = 1;\nPOINT = 1, 1;\nPOINT = 2, 2;\nSUBGEOM = 1;\nPOINT = 3, 3;\n");
    TGeoSet gs;
    datasourceVxm_loadLayer(gs, -1, path);
    ASSERT_EQ(gs.aLayers.size(), 1u);
    // Missing trailing values add no empty fields: two values for three columns give "a#b#".
    EXPECT_EQ(values(gs, 0, 0), QStringLiteral("a#b#"));
    EXPECT_EQ(geoData_getValue(gs.aLayers[0].aElements[1], 0), QStringLiteral(" a "));
    EXPECT_EQ(geoData_getValue(gs.aLayers[0].aElements[1], 1), QStringLiteral("x,y"));
    // A '#' and '&' inside a value are stored so that geoData_getValue returns them unchanged,
    // even though '#' ends each stored field.
    EXPECT_EQ(geoData_getValue(gs.aLayers[0].aElements[1], 2), QStringLiteral("h#&"));
    ASSERT_EQ(gs.aLayers[0].aPoints.size(), 3u);
    // A SUBGEOM before any point of the element leaves the sequence at 0. The later one moves the
    // third point to 1.
    EXPECT_EQ(gs.aLayers[0].aPoints[0].seqIndex, 0);
    EXPECT_EQ(gs.aLayers[0].aPoints[1].seqIndex, 0);
    EXPECT_EQ(gs.aLayers[0].aPoints[2].seqIndex, 1);
    EXPECT_EQ(gs.aLayers[0].aElements[1].labelX, 1);
    EXPECT_TRUE(datasourceVxm_multiTableFiles().indexOf(QStringLiteral("v.vxm")) < 0);
}

TEST_F(VxmTest, StandaloneTableWithPointsTracesOnce)
{
    // No TYPE line, yet each DATA line is followed by a POINT line.
    const QString path = write(QStringLiteral("s.vxm"),
                               "TABLE = t;\nCOLUMNS = a;\nDATA = \"1\";\nPOINT = 1, 1;\nDATA = \"2\";\nPOINT = 2, 2;\n");
    TGeoSet gs;
    datasourceVxm_loadLayer(gs, -1, path);
    ASSERT_EQ(gs.aLayers.size(), 1u);
    EXPECT_EQ(gs.aLayers[0].graphicType, 0);
    EXPECT_EQ(gs.aLayers[0].aPoints.size(), 2u);
    int n = 0;
    for (const QString& t : g_trace)
        n += t == QStringLiteral("datasourceVxm|4|VXM-Layer \"t\": standalone table with geometries.");
    // Two elements with points give one message, so the message is issued per layer, not per
    // element.
    EXPECT_EQ(n, 1);
}

TEST_F(VxmTest, SingleLayerLoadReadsOnlyItsTable)
{
    const QString path = write(QStringLiteral("three.vxm"),
                               "TABLE = a;\nTYPE = POINT;\nCOLUMNS = x;\nDATA = \"a1\";\nPOINT = 1, 1;\n\n"
                               "TABLE = B;\nTYPE = LINE;\nCOLUMNS = y;\nDATA = \"b1\";\nPOINT = 2, 2;\nPOINT = 3, 3;\n"
                               "DATA = \"b2\";\n\n"
                               "TABLE = c;\nTYPE = SHAPE;\nCOLUMNS = z;\nDATA = \"c1\";\nPOINT = 4, 4;\n");
    TGeoSet gs;
    // A layer prepared by the caller: the load with its index takes the table name and file from
    // the layer and ignores the path argument.
    const int li = geoData_addLayer(gs);
    // Lower-case "b" matches "TABLE = B", so the table names are compared without regard to case.
    gs.aLayers[size_t(li)].tableName = QStringLiteral("b");
    gs.aLayers[size_t(li)].dataFilename = path;
    gs.aLayers[size_t(li)].isInvalidData = true;
    datasourceVxm_loadLayer(gs, li, QStringLiteral("ignored"));
    const TLayer& l = gs.aLayers[size_t(li)];
    EXPECT_FALSE(l.isInvalidData);
    EXPECT_EQ(l.graphicType, 2);
    ASSERT_EQ(l.aColumns.size(), 1u);
    EXPECT_EQ(l.aColumns[0].name, QStringLiteral("y"));
    ASSERT_EQ(l.elementCount, 2);
    EXPECT_EQ(values(gs, li, 0), QStringLiteral("b1#"));
    EXPECT_EQ(values(gs, li, 1), QStringLiteral("b2#"));
    EXPECT_EQ(l.aPoints.size(), 2u);
    // Loading one layer adds no layers for the file's other tables.
    EXPECT_EQ(gs.aLayers.size(), 1u);

    // A table the file lacks leaves the layer as the caller prepared it.
    const int other = geoData_addLayer(gs);
    gs.aLayers[size_t(other)].tableName = QStringLiteral("missing");
    gs.aLayers[size_t(other)].dataFilename = path;
    gs.aLayers[size_t(other)].isInvalidData = true;
    datasourceVxm_loadLayer(gs, other, QString());
    EXPECT_TRUE(gs.aLayers[size_t(other)].isInvalidData);
    EXPECT_EQ(gs.aLayers[size_t(other)].elementCount, 0);
    EXPECT_TRUE(gs.aLayers[size_t(other)].aColumns.empty());
}

TEST_F(VxmTest, LineCacheIsReusedUntilTheFileChanges)
{
    const QString path = write(QStringLiteral("c.vxm"), "TABLE = t;\nCOLUMNS = a;\nDATA = \"1\";\n");
    auto loadT = [&]() {
        TGeoSet gs;
        const int li = geoData_addLayer(gs);
        gs.aLayers[size_t(li)].tableName = QStringLiteral("t");
        gs.aLayers[size_t(li)].dataFilename = path;
        datasourceVxm_loadLayer(gs, li, QString());
        return values(gs, li, 0);
    };
    EXPECT_EQ(loadT(), QStringLiteral("1#"));
    // After a load by layer index, the cache names the file whose lines it holds.
    EXPECT_EQ(datasourceVxm_cachedFileName(), path);
    // Rewritten at once (within the same second) with another size: the new content is read.
    write(QStringLiteral("c.vxm"), "TABLE = t;\nCOLUMNS = a;\nDATA = \"22\";\n");
    EXPECT_EQ(loadT(), QStringLiteral("22#"));
    // Same size, later time: read again as well.
    write(QStringLiteral("c.vxm"), "TABLE = t;\nCOLUMNS = a;\nDATA = \"33\";\n");
    // UTIME_OMIT keeps the access time. The second entry sets a modification time far from the
    // time of the write, so only the time differs from the previous content, not the size.
    struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 123}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_EQ(loadT(), QStringLiteral("33#"));
    // Unchanged file: the cached lines are used (the cache still names it).
    EXPECT_EQ(loadT(), QStringLiteral("33#"));
    EXPECT_EQ(datasourceVxm_cachedFileName(), path);
    datasourceVxm_freeLineCache();
    EXPECT_TRUE(datasourceVxm_cachedFileName().isEmpty());
}

TEST_F(VxmTest, ReadOnlyFileGivesReadOnlyLayers)
{
    const QString path = write(QStringLiteral("ro.vxm"), kTwoVxm);
    // With the file mode set to read-only for everyone, both layers of the file get both read-only
    // flags.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    TGeoSet gs;
    datasourceVxm_loadLayer(gs, -1, path);
    ASSERT_EQ(gs.aLayers.size(), 2u);
    for (const TLayer& l : gs.aLayers) {
        EXPECT_TRUE(l.isReadOnlyUserSet);
        EXPECT_TRUE(l.isReadOnlyData);
    }
}

TEST_F(VxmTest, MissingFileLoadsNothing)
{
    TGeoSet gs;
    datasourceVxm_loadLayer(gs, -1, dir.filePath(QStringLiteral("none.vxm")));
    EXPECT_TRUE(gs.aLayers.empty());
    EXPECT_FALSE(geoData_isLoading);
}

TEST_F(VxmTest, CaseOfTheFileNameFallsBack)
{
    write(QStringLiteral("Mixed.VXM"), kTwoVxm);
    TGeoSet gs;
    // The file exists only as "Mixed.VXM". Loading "mixed.vxm" still finds it, so the loader falls
    // back to a match that ignores case.
    datasourceVxm_loadLayer(gs, -1, dir.filePath(QStringLiteral("mixed.vxm")));
    EXPECT_EQ(gs.aLayers.size(), 2u);
}

TEST_F(VxmTest, AFileOfManyTablesMakesNoMoreLayersThanTheBudgetOfTheLoad)
{
    QByteArray text;
    // Each table has two elements, so the three tables past the budget hold 6 elements, and the
    // first of them is t<budget>.
    for (int k = 0; k < geoData_layersPerLoad + 3; ++k)
        text += "TABLE = t" + QByteArray::number(k) + ";\r\nCOLUMNS = a;\r\nDATA = \"1\";\r\nDATA = \"2\";\r\n";
    const QString path = write(QStringLiteral("many.vxm"), text);
    TGeoSet gs;
    datasourceVxm_loadLayer(gs, -1, path);
    ASSERT_EQ(gs.aLayers.size(), size_t(geoData_layersPerLoad));
    EXPECT_EQ(gs.aLayers.back().tableName, QStringLiteral("t%1").arg(geoData_layersPerLoad - 1));
    EXPECT_EQ(gs.aLayers.back().elementCount, 2);
    // The message spells out 1000 and t1000, so this check matches only while
    // geoData_layersPerLoad is 1000. Level 0 follows the module name.
    const QString message = QStringLiteral("|0|Die Datei '%1' ergibt mehr als 1000 Ebenen: 6 Objekte von 3 weiteren "
                                           "Tabellen wurden nicht gelesen (die erste: t1000).")
                                .arg(path);
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), message), 1);
}

// What the data model's layer check reports beyond its heading, and the points the layer stores at or
// behind its append position.
QStringList layerFaults(const TGeoSet& gs, int layer)
{
    // The first report line is the heading, which mid(1) drops, so an intact layer gives an empty
    // list.
    TStringList report;
    geoData_checkLayer(gs, layer, report);
    QStringList faults = report.items().mid(1);
    const TLayer& l = gs.aLayers[size_t(layer)];
    // pointCount must lie between 0 and the number of point slots.
    if (l.pointCount < 0 || size_t(l.pointCount) > l.aPoints.size())
        faults << QStringLiteral("point count %1 for %2 slots").arg(l.pointCount).arg(l.aPoints.size());
    // aPoints may hold more slots than pointCount, but any slot at or past pointCount must belong
    // to no element (elemIndex below 0).
    for (size_t p = size_t(std::max(l.pointCount, 0)); p < l.aPoints.size(); ++p)
        if (l.aPoints[p].elemIndex >= 0)
            faults << QStringLiteral("point of element %1 at %2, point count %3").arg(l.aPoints[p].elemIndex).arg(p).arg(l.pointCount);
    return faults;
}

// A table defined twice, damaged lines: after the whole-file load and after a reload of each layer
// the layer holds together (the reload runs the file's blocks of its table one after the other).
TEST_F(VxmTest, LoadAndReloadOfDamagedFilesKeepTheLayersWhole)
{
    struct Case {
        const char* name;
        QByteArray text;
        // Expected counts after the reload by index, which reads every block of the table in file
        // order.
        int reloadedElements;  // of the first layer
        int reloadedPoints;
    };
    const Case cases[] = {
        {"table twice, the first without elements",
         "TABLE = t;\r\nCOLUMNS = a;\r\nTABLE = t;\r\nDATA = \"2\";\r\nPOINT = 3, 3;\r\nPOINT = 4, 4;\r\n", 1, 2},
        {"table twice with points in both",
         "TABLE = t;\r\nCOLUMNS = a;\r\nDATA = \"1\";\r\nPOINT = 1, 1;\r\nPOINT = 2, 2;\r\n\r\nTABLE = t;\r\n"
         "DATA = \"2\";\r\nPOINT = 3, 3;\r\n",
         2, 3},
        {"broken point lines",
         "TABLE = t;\nTYPE = LINE;\nCOLUMNS = a;\nDATA = \"1\";\nPOINT = 1, 1;\nPOINT = ?, 2;\nPOINT = 3, 3;\n"
         "DATA = \"2\";\nPOINT = 4, 4;\nPOINT\nTABLE = u;\nDATA = \"3\";\nPOINT = 5, 5;\n",
         2, 2},
        {"a value broken over two lines",
         "TABLE = t;\nCOLUMNS = a;\nDATA = \"1\nb\";\nPOINT = 1, 1;\nDATA = \"2\";\nPOINT = 2, 2;\n", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(QStringLiteral("d.vxm"), c.text);
        // Every case writes "d.vxm" again, so the cached lines of the previous case's file are
        // dropped before this load.
        datasourceVxm_freeLineCache();
        TGeoSet gs;
        datasourceVxm_loadLayer(gs, -1, path);
        ASSERT_FALSE(gs.aLayers.empty());
        for (int l = 0; l < int(gs.aLayers.size()); ++l) EXPECT_EQ(layerFaults(gs, l), QStringList()) << "load " << l;
        for (int l = 0; l < int(gs.aLayers.size()); ++l) {
            TLayer& layer = gs.aLayers[size_t(l)];
            // Empties the layer but keeps its table name and file, so the load by index rebuilds
            // it from the file alone.
            layer.aElements.clear();
            layer.aPoints.clear();
            layer.elementCount = 0;
            layer.pointCount = 0;
            layer.aColumns.clear();
            datasourceVxm_loadLayer(gs, l, QString());
            EXPECT_EQ(layerFaults(gs, l), QStringList()) << "reload " << l;
        }
        EXPECT_EQ(gs.aLayers[0].elementCount, c.reloadedElements);
        EXPECT_EQ(gs.aLayers[0].pointCount, c.reloadedPoints);
    }
}

// Damaged and cut files keep what was read before the damage and never crash.
TEST_F(VxmTest, DamagedAndTruncatedFiles)
{
    struct Case { const char* name; QByteArray bytes; int layers; int elems; int points; };
    const QByteArray two(kTwoVxm);
    const Case cases[] = {
        {"cut in a point line", two.left(two.indexOf("ARCPT") + 9), 1, 1, 1},
        {"cut in a DATA line", QByteArray("TABLE = t;\nCOLUMNS = a, b;\nDATA = \"x\", \"y"), 1, 1, 0},
        {"NUL ends the text", bytesOf("TABLE = t;\nCOLUMNS = a;\nDATA = \"1\";\n\0DATA = \"2\";\n"), 1, 1, 0},
        {"damaged point line", QByteArray("TABLE = t;\nTYPE = LINE;\nCOLUMNS = a;\nDATA = \"1\";\nPOINT = 1, 1;\n"
                                          "POINT = ?, 2;\nPOINT = 3, 3;\nDATA = \"2\";\nPOINT = 4, 4;\n"), 1, 2, 2},
        {"keyword lines without values",
         QByteArray("TABLE = ;\nTYPE = ;\nDATA = ;\nTABLE = t;\nTYPE = ;\nCOLUMN = ;\nDOMAINLISTVALUE = ;\n"
                    "TABPROPERTY = \"a\";\nDATA = ;\nTABLE\n"),
         1, 1, 0},
        {"lines before any table", QByteArray("DATA = \"1\";\nPOINT = 1, 1;\nCOLUMNS = a;\nTABLE = t;\n"), 1, 0, 0},
        {"domain value without column", QByteArray("TABLE = t;\nDOMAINLISTVALUE = \"1\";\n"), 1, 0, 0},
        {"only SUBGEOM lines", QByteArray("TABLE = t;\nDATA = ;\nSUBGEOM = 1;\nSUBGEOM = 2;"), 1, 1, 0},
        {"empty file", QByteArray(), 0, 0, 0},
        {"binary garbage", bytesOf("\xff\xfe\x01POINT\r\r\n,,;;\"\"\"TABLE=\""), 0, 0, 0},
    };
    for (const Case& c : cases) {
        const QString path = write(QStringLiteral("d.vxm"), c.bytes);
        TGeoSet gs;
        datasourceVxm_loadLayer(gs, -1, path);
        ASSERT_EQ(int(gs.aLayers.size()), c.layers) << c.name;
        if (c.layers > 0) {
            const TLayer& l = gs.aLayers.back();
            EXPECT_EQ(l.elementCount, c.elems) << c.name;
            EXPECT_EQ(int(l.aElements.size()), c.elems) << c.name;
            EXPECT_EQ(int(l.aPoints.size()), c.points) << c.name;
            // Each element's end index must stay inside aPoints. An element without points has -1,
            // which also meets this bound.
            for (int e = 0; e < l.elementCount; ++e) {
                const TElement& el = l.aElements[size_t(e)];
                EXPECT_LE(el.endPointIndex, int(l.aPoints.size()) - 1) << c.name;
            }
        }
        // Every load, cut or damaged, must end with the loading flag cleared.
        EXPECT_FALSE(geoData_isLoading) << c.name;
    }
}

}  // namespace
