/*
 * Tests the geodatabase reader in three steps: turning geometries into point arrays, mapping field
 * types to column type strings, and loading whole tables into layers of a TGeoSet. Each load test
 * registers a layer with addTableLayer, which fills in table, file and filter. It then calls
 * datasourceEsri_loadLayer and checks columns, elements, flags and points through the geoData
 * accessors. Data comes from the shared s_gdb of TargetGdbTest or from files built with
 * gdb::fixture_build. Several tests also check global state left after a load: the
 * geoData_isLoading flag, the progress display and the active workspace.
 */
#include "database/datasourceesri.h"
#include "dbtest.h"

#include "foundation/debugmessages.h"

#include <QFile>
#include <cmath>

namespace {

// A layer that names a table of a data file, as the callers prepare it.
int addTableLayer(TGeoSet& geoSet, const QString& dataFile, const QString& table, const QString& where = QString())
{
    // The returned index is the only handle the callers keep. The layer is looked up by it again,
    // and the name is set to the table name, so loaded layers are named after their tables.
    const int index = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(index)];
    layer.tableName = table;
    layer.dataFilename = dataFile;
    layer.whereClause = where;
    layer.layerName = table;
    return index;
}

// Renders each column as name:type, for example "OBJECTID:integer", so a whole schema compares in
// one EXPECT_EQ. A type that maps to an empty string shows as a bare colon, as in "PICTURE:".
QStringList columnNames(const TLayer& layer)
{
    QStringList names;
    for (const TColumn& c : layer.aColumns)
        names << c.name + u':' + c.colType;
    return names;
}

// One expected point. arc says whether the point is the computed middle of an arc. seq is the part
// number: the cases give 0 and 1 for the two lines of a MULTILINESTRING and 0, 1, 2 for three
// points of a MULTIPOINT.
struct Pt {
    double x, y;
    bool arc;
    int seq;
};

// ASSERT_EQ on the size returns before the loop, so actual is never indexed past its end.
// Coordinates use a 1e-9 tolerance because arc middles are computed rather than copied.
void expectPoints(const TPntArray& actual, const std::vector<Pt>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << what << " point " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << what << " point " << i;
        EXPECT_EQ(actual[i].isArcPnt, expected[i].arc) << what << " point " << i;
        EXPECT_EQ(actual[i].seqIndex, expected[i].seq) << what << " point " << i;
    }
}

} // namespace

// Worked example for the second case. The circle through (0,0), (0.2,0.6) and (2,0) has centre
// (1,0) and radius 1, since 0.8²+0.6²=1. The middle of the arc on the side of the interior point
// is therefore (1,1). For the closed arc (0 0,2 0,0 0), the circle has the diameter (0,0)-(2,0),
// and its two halves have middles (1,-1) and (1,1).
TEST(ShapeConversion, SegmentsArcsPartsAndPoints)
{
    const struct {
        const char* wkt;
        std::vector<Pt> expected;
    } cases[] = {
        {"CIRCULARSTRING(0 0,1 1,2 0)", {{0, 0, false, 0}, {1, 1, true, 0}, {2, 0, false, 0}}},
        // An arc whose interior point is not its middle still gives the true middle.
        {"CIRCULARSTRING(0 0,0.2 0.6,2 0)", {{0, 0, false, 0}, {1, 1, true, 0}, {2, 0, false, 0}}},
        {"MULTILINESTRING((0 0,1 0),(5 5,6 6,7 5))",
         {{0, 0, false, 0}, {1, 0, false, 0}, {5, 5, false, 1}, {6, 6, false, 1}, {7, 5, false, 1}}},
        {"COMPOUNDCURVE((0 0,2 0),CIRCULARSTRING(2 0,3 1,4 0))",
         {{0, 0, false, 0}, {2, 0, false, 0}, {3, 1, true, 0}, {4, 0, false, 0}}},
        // Arc through collinear points: a straight segment.
        {"CIRCULARSTRING(0 0,1 0,2 0)", {{0, 0, false, 0}, {2, 0, false, 0}}},
        // A closed arc becomes two half arcs.
        {"CIRCULARSTRING(0 0,2 0,0 0)",
         {{0, 0, false, 0}, {1, -1, true, 0}, {2, 0, false, 0}, {1, 1, true, 0}, {0, 0, false, 0}}},
        {"MULTIPOINT((1 2),(3 4),(5 6))", {{1, 2, false, 0}, {3, 4, false, 1}, {5, 6, false, 2}}},
        {"POINT(7 8)", {{7, 8, false, 0}}},
        {"POLYGON((0 0,1 0,1 1,0 0),(0.2 0.1,0.3 0.1,0.3 0.2,0.2 0.1))",
         {{0, 0, false, 0}, {1, 0, false, 0}, {1, 1, false, 0}, {0, 0, false, 0},
          {0.2, 0.1, false, 1}, {0.3, 0.1, false, 1}, {0.3, 0.2, false, 1}, {0.2, 0.1, false, 1}}},
    };
    for (const auto& c : cases) {
        gdb::Status st;
        const gdb::Geometry g = gdb::Geometry::fromWkt(QString::fromLatin1(c.wkt), &st);
        ASSERT_TRUE(st.ok()) << c.wkt << ": " << st.message.toStdString();
        TPntArray pts;
        datasourceEsri_geometryToPoints(g, pts);
        expectPoints(pts, c.expected, c.wkt);
    }
    // pts starts with one default point, so the empty results also prove that the output array is
    // cleared, not just left untouched.
    TPntArray pts{TPnt{}};
    datasourceEsri_geometryToPoints(gdb::Geometry::point(gdb::Point()), pts);
    EXPECT_TRUE(pts.empty());
    datasourceEsri_geometryToPoints(gdb::Geometry(), pts);
    EXPECT_TRUE(pts.empty());
}

// pts is reused on purpose. The second conversion yielding two points, not four, shows the array
// is replaced on each call.
TEST(ShapeConversion, ZIsKeptAndNaNForPlainShapes)
{
    TPntArray pts;
    datasourceEsri_geometryToPoints(gdb::Geometry::fromWkt(QStringLiteral("LINESTRING Z (0 0 5,1 0 6)")), pts);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_DOUBLE_EQ(pts[1].z, 6);
    // A shape without Z leaves z as NaN rather than 0, so a missing height stays distinct from a
    // height of zero.
    datasourceEsri_geometryToPoints(gdb::Geometry::fromWkt(QStringLiteral("LINESTRING (0 0,1 0)")), pts);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_TRUE(std::isnan(pts[0].z));
}

// A straight segment has no arc middle, so the midpoint of its chord is used: (0,0) and (4,2) give
// (2,1).
TEST(ShapeConversion, ArcMiddleFallsBackToChordMiddle)
{
    gdb::Segment line = gdb::Segment::line(gdb::Point(0, 0), gdb::Point(4, 2));
    const gdb::Point m = datasourceEsri_getArcMiddlePoint(line);
    EXPECT_DOUBLE_EQ(m.x, 2);
    EXPECT_DOUBLE_EQ(m.y, 1);
}

// String fields keep their length. GUID and GlobalID give char(40) although their length here is
// 38. All integer kinds, including OID, give integer, and Single and Double give double. Blob and
// Geometry give an empty type, which is how such columns appear in the loaded schema.
TEST(ColumnTypes, ByFieldType)
{
    const struct {
        gdb::FieldType type;
        int length;
        const char* expected;
    } cases[] = {
        {gdb::FieldType::String, 20, "char(20)"}, {gdb::FieldType::SmallInteger, 2, "integer"},
        {gdb::FieldType::Integer, 4, "integer"},  {gdb::FieldType::OID, 4, "integer"},
        {gdb::FieldType::Single, 4, "double"},    {gdb::FieldType::Double, 8, "double"},
        {gdb::FieldType::Date, 8, "date"},        {gdb::FieldType::GUID, 38, "char(40)"},
        {gdb::FieldType::GlobalID, 38, "char(40)"}, {gdb::FieldType::Blob, 0, ""},
        {gdb::FieldType::Geometry, 0, ""},
    };
    for (const auto& c : cases) {
        gdb::Field f;
        f.type = c.type;
        f.length = c.length;
        EXPECT_EQ(datasourceEsri_columnType(f), QString::fromLatin1(c.expected)) << int(c.type);
    }
}

using LoadLayerTest = TargetGdbTest;

// The third argument names a file that is not the fixture, yet the table is read, so the load
// takes its data from the layer's dataFilename. The table is named in upper case here and in lower
// case elsewhere.
TEST_F(LoadLayerTest, PipesWithAttributesAndArcs)
{
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const int li = addTableLayer(geoSet, s_gdb, QStringLiteral("AWK_HALTUNG"));
    // Created before the load so it captures the trace line checked at the end of the test.
    TraceRecorder trace;
    datasourceEsri_loadLayer(geoSet, li, QStringLiteral("ignored.gdb"));
    // The flag was clear before the call, so the loader must clear it again when done.
    EXPECT_FALSE(geoData_isLoading);
    const TLayer& layer = geoSet.aLayers[size_t(li)];
    EXPECT_EQ(columnNames(layer),
              (QStringList{"OBJECTID:integer", "bezeichnung:char(50)", "vonbauwerk_bez:char(50)", "bisbauwerk_bez:char(50)",
                           "vonBauwerk_ref:char(50)", "bisBauwerk_ref:char(50)", "material:integer", "profiltyp:integer",
                           "baulicherzustand:integer", "vsa_sanierungsbedarf:integer", "globalid:char(40)"}));
    EXPECT_EQ(layer.graphicType, int(gtLine));
    EXPECT_TRUE(layer.isSqlDatabase);
    EXPECT_FALSE(layer.isReadOnlyData);
    EXPECT_FALSE(layer.isReadOnlyUserSet);
    ASSERT_EQ(layer.elementCount, 10);
    // The material column got its coded-value domain.
    EXPECT_EQ(layer.aColumns[6].aDomainValues.size(), 3u);

    const TElement& first = layer.aElements[0];
    EXPECT_EQ(first.objectId, 1);
    // Every value is followed by '#', including the last. baulicherzustand and
    // vsa_sanierungsbedarf are empty, which gives the three '#' in a row after profiltyp's 1.
    EXPECT_EQ(first.sColumnValues.text(),
              QStringLiteral("1#H1#S1#S2#R1#R2#2#1###{A1000000-0000-4000-8000-000000000001}#"));
    expectPoints(geoData_getElemPoints(geoSet, li, 0), {{2600000, 1200000, false, 0}, {2600050, 1200000, false, 0}}, "H1");
    const TElement& arc = layer.aElements[5];
    // Column 1 is bezeichnung. Element 5 is the pipe stored as an arc, and it comes back as three
    // points with its middle flagged as an arc point.
    EXPECT_EQ(geoData_getValue(arc, 1), QStringLiteral("HK"));
    expectPoints(geoData_getElemPoints(geoSet, li, 5),
                 {{2600100, 1200000, false, 0}, {2600125, 1200025, true, 0}, {2600150, 1200000, false, 0}}, "arc");
    // A fresh load leaves nothing marked modified or unsaved, while the layer is marked as
    // processed.
    EXPECT_FALSE(first.isModified);
    EXPECT_FALSE(layer.isDataUnsaved);
    EXPECT_TRUE(layer.isDataProcessed);
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceEsri"), QStringLiteral("load table \"AWK_HALTUNG\"")));
}

TEST_F(LoadLayerTest, ManholesAndLineStructures)
{
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const int nodes = addTableLayer(geoSet, s_gdb, QStringLiteral("awk_abwasserknoten"));
    const int lines = addTableLayer(geoSet, s_gdb, QStringLiteral("awk_bauwerk_lin"));
    // Two layers are loaded one after the other from the same file, with an empty path argument
    // each time.
    datasourceEsri_loadLayer(geoSet, nodes, QString());
    datasourceEsri_loadLayer(geoSet, lines, QString());

    const TLayer& n = geoSet.aLayers[size_t(nodes)];
    EXPECT_EQ(n.graphicType, int(gtPoint));
    ASSERT_EQ(n.elementCount, 8);
    const int bez = geoData_getColIndex(geoSet, nodes, QStringLiteral("BEZEICHNUNG"));
    const int ref = geoData_getColIndex(geoSet, nodes, QStringLiteral("bauwerk_ref"));
    EXPECT_EQ(n.aColumns[size_t(ref)].colType, QStringLiteral("char(40)"));
    // Quotes inside a value come through unchanged. An absent reference at element 0 reads back as
    // an empty string.
    EXPECT_EQ(geoData_getValue(n.aElements[7], bez), QStringLiteral("Schacht 'A'"));
    EXPECT_EQ(geoData_getValue(n.aElements[4], ref), QStringLiteral("{B1000000-0000-4000-8000-000000000001}"));
    EXPECT_EQ(geoData_getValue(n.aElements[0], ref), QString());
    expectPoints(geoData_getElemPoints(geoSet, nodes, 1), {{2600050, 1200000, false, 0}}, "S2");

    const TLayer& l = geoSet.aLayers[size_t(lines)];
    EXPECT_EQ(l.graphicType, int(gtLine));
    ASSERT_EQ(l.elementCount, 1);
    EXPECT_EQ(columnNames(l), (QStringList{"OBJECTID:integer", "bezeichnung:char(50)"}));
    expectPoints(geoData_getElemPoints(geoSet, lines, 0),
                 {{2600000, 1200060, false, 0}, {2600010, 1200070, false, 0}, {2600020, 1200060, false, 0}}, "L1");
}

TEST_F(LoadLayerTest, WhereClauseAndAttributeTables)
{
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    // Of the ten pipes loaded without a filter, three pass this where clause.
    const int li = addTableLayer(geoSet, s_gdb, QStringLiteral("awk_haltung"), QStringLiteral("bezeichnung = 'hk'"));
    // dataFilename may name a single .gdbtable inside the geodatabase folder. This table has no
    // shape, so it loads as an attribute layer with startPointIndex -1.
    const int table = addTableLayer(geoSet, s_gdb + QStringLiteral("/a00000001.gdbtable"), QStringLiteral("awzs_status"));
    datasourceEsri_loadLayer(geoSet, li, QString());
    datasourceEsri_loadLayer(geoSet, table, QString());
    EXPECT_EQ(geoSet.aLayers[size_t(li)].elementCount, 3);
    const TLayer& t = geoSet.aLayers[size_t(table)];
    EXPECT_EQ(t.graphicType, int(gtAttr));
    ASSERT_EQ(t.elementCount, 3);
    // Code 3 has an empty German description, kept as an empty field between its neighbours so the
    // French text stays in its own column.
    EXPECT_EQ(t.aElements[2].sColumnValues.text(), QStringLiteral("3#3##inconnu#"));
    EXPECT_EQ(t.aElements[2].startPointIndex, -1);
}

// Index -1 and index 5, past the two layers, are ignored. A missing table and a missing file leave
// their layers as created: no elements, no columns, isSqlDatabase still false.
TEST_F(LoadLayerTest, NothingLoadedForBadIndexMissingFileOrTable)
{
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const int missingTable = addTableLayer(geoSet, s_gdb, QStringLiteral("no_such_table"));
    const int missingFile = addTableLayer(geoSet, s_dir->file(QStringLiteral("missing.gdb")), QStringLiteral("awk_haltung"));
    datasourceEsri_loadLayer(geoSet, -1, s_gdb);
    datasourceEsri_loadLayer(geoSet, 5, s_gdb);
    datasourceEsri_loadLayer(geoSet, missingTable, QString());
    datasourceEsri_loadLayer(geoSet, missingFile, QString());
    EXPECT_FALSE(geoData_isLoading);
    for (const TLayer& layer : geoSet.aLayers) {
        EXPECT_EQ(layer.elementCount, 0);
        EXPECT_TRUE(layer.aColumns.empty());
        EXPECT_FALSE(layer.isSqlDatabase);
    }
}

TEST_F(LoadLayerTest, ValuesAreTrimmedAndEncodedAndUnreadableValuesKeepTheirPlace)
{
    const QString gdbPath = s_dir->file(QStringLiteral("values.gdb"));
    // The blob field holds a value that has no text form.
    ASSERT_TRUE(gdb::fixture_build(gdbPath, QStringLiteral("table t polyline epsg=2056\nfield NAME string 20\n"
                                                           "field PICTURE blob\nfield NOTE string 20\nfield d date\n"))
                    .ok());
    {
        gdb::Status st;
        gdb::Workspace ws = gdb::Workspace::open(gdbPath, &st);
        ASSERT_TRUE(st.ok()) << st.message.toStdString();
        gdb::Table t = ws.openTable(QStringLiteral("t"));
        gdb::Row row = t.createRow();
        // Leading spaces and the trailing space and tab are trimmed on load. Inside the row string
        // '#' and '&' are escaped, so the '#' separators still mark exactly five values, while
        // geoData_getValue returns a#b&c again.
        ASSERT_TRUE(row.setText(t.findField(QStringLiteral("NAME")), QStringLiteral("  a#b&c \t")).ok());
        ASSERT_TRUE(row.setValue(t.findField(QStringLiteral("PICTURE")), QByteArray("\x89PNG\r\n#", 7)).ok());
        ASSERT_TRUE(row.setText(t.findField(QStringLiteral("NOTE")), QStringLiteral("x")).ok());
        ASSERT_TRUE(row.setText(t.findField(QStringLiteral("d")), QStringLiteral("31.12.2020")).ok());
        ASSERT_TRUE(row.setShape(gdb::Geometry::fromWkt(QStringLiteral("LINESTRING(0 0,1 1)"))).ok());
        ASSERT_TRUE(row.store().ok());
    }
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    // The table is named T while the fixture created t.
    const int li = addTableLayer(geoSet, gdbPath, QStringLiteral("T"));
    datasourceEsri_loadLayer(geoSet, li, QString());
    const TLayer& layer = geoSet.aLayers[size_t(li)];
    ASSERT_EQ(layer.elementCount, 1);
    // The blob field has an empty type, matching the Blob case of ColumnTypes.
    EXPECT_EQ(columnNames(layer), (QStringList{"OBJECTID:integer", "NAME:char(20)", "PICTURE:", "NOTE:char(20)", "d:date"}));
    {
        // The stored value is really there: only its text form is missing.
        gdb::Workspace ws;
        // After the load the loader's workspace stays active and can be fetched without opening
        // the file again.
        datasourceEsri_getActiveWorkspace(ws);
        const gdb::Table t = ws.openTable(QStringLiteral("t"));
        gdb::Cursor cursor = t.search(gdb::QueryFilter());
        const gdb::Row row = cursor.next();
        ASSERT_FALSE(row.isNull());
        EXPECT_EQ(row.value(t.findField(QStringLiteral("PICTURE"))).toByteArray().size(), 7);
    }
    // The value that cannot be read as text is stored empty and the later columns keep their places.
    EXPECT_EQ(layer.aElements[0].sColumnValues.text(), QStringLiteral("1#a&038035b&038c##x#31.12.2020#"));
    EXPECT_EQ(geoData_getValue(layer.aElements[0], 1), QStringLiteral("a#b&c"));
    EXPECT_EQ(geoData_getValue(layer.aElements[0], 2), QString());
    EXPECT_EQ(geoData_getValue(layer.aElements[0], 3), QStringLiteral("x"));
    EXPECT_EQ(geoData_getValue(layer.aElements[0], 4), QStringLiteral("31.12.2020"));
}

TEST_F(LoadLayerTest, ProjectionFileBesideTheDataMakesTheLayerProjectedAndReadOnly)
{
    TestDir dir;
    const QString gdbPath = dir.file(QStringLiteral("projected.gdb"));
    ASSERT_TRUE(gdb::fixture_build(gdbPath, QStringLiteral("table p point epsg=2056\nfield n string 5\n"
                                                           "row n=Bern | shape=POINT(2600000 1200000)\n"))
                    .ok());
    // The .prj shares the geodatabase's base name and describes geographic WGS 84 coordinates. The
    // loader therefore reprojects the EPSG 2056 point into degrees and marks the layer read-only
    // both as data and as a user setting.
    dir.write(QStringLiteral("projected.prj"),
              "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
              "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]");
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const int li = addTableLayer(geoSet, gdbPath, QStringLiteral("p"));
    datasourceEsri_loadLayer(geoSet, li, QString());
    const TLayer& layer = geoSet.aLayers[size_t(li)];
    ASSERT_EQ(layer.elementCount, 1);
    EXPECT_TRUE(layer.isReadOnlyData);
    EXPECT_TRUE(layer.isReadOnlyUserSet);
    const TPntArray pts = geoData_getElemPoints(geoSet, li, 0);
    ASSERT_EQ(pts.size(), 1u);
    // The origin of the Swiss grid lies in Bern.
    EXPECT_NEAR(pts[0].x, 7.4386, 1e-3);
    EXPECT_NEAR(pts[0].y, 46.9511, 1e-3);
}

TEST_F(LoadLayerTest, LargeTableLoadsWholeAndResetsTheProgress)
{
    // The loop builds 250 rows with n from 0 to 249. Object IDs start at 1, so the last element
    // has id 250 and value 249.
    QString schema = QStringLiteral("table many\nfield n long\n");
    for (int i = 0; i < 250; ++i)
        schema += QStringLiteral("row n=%1\n").arg(i);
    const QString gdbPath = s_dir->file(QStringLiteral("many.gdb"));
    ASSERT_TRUE(gdb::fixture_build(gdbPath, schema).ok());
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const int li = addTableLayer(geoSet, gdbPath, QStringLiteral("many"));
    datasourceEsri_loadLayer(geoSet, li, QString());
    const TLayer& layer = geoSet.aLayers[size_t(li)];
    ASSERT_EQ(layer.elementCount, 250);
    EXPECT_EQ(layer.aElements[249].objectId, 250);
    EXPECT_EQ(geoData_getValue(layer.aElements[249], 1), QStringLiteral("249"));
    // Progress position and text are back at 0 and empty after the load finishes.
    EXPECT_EQ(debugMessage_progressPosition(), 0);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
}

TEST_F(LoadLayerTest, LoadInsideAnotherLoadLeavesTheLoadingFlagAsItFoundIt)
{
    // A reader that is loading already (a legend or a transfer reader) may load a geodatabase layer
    // on the way; the loading flag must stay set for the rest of the outer load.
    const struct {
        const char* table;
        bool outerLoading;
    } cases[] = {
        {"awk_haltung", true}, {"awk_haltung", false}, {"no_such_table", true}, {"no_such_table", false},
    };
    for (const auto& c : cases) {
        TGeoSet geoSet;
        geoData_initGeoSet(geoSet);
        const int li = addTableLayer(geoSet, s_gdb, QString::fromLatin1(c.table));
        // The flag is set by hand to stand for an outer reader. Both the successful load and the
        // failed one must restore exactly this value.
        geoData_isLoading = c.outerLoading;
        datasourceEsri_loadLayer(geoSet, li, QString());
        EXPECT_EQ(geoData_isLoading, c.outerLoading) << c.table << " outer=" << c.outerLoading;
        // A data file without a workspace ends the load early.
        const int missing = addTableLayer(geoSet, s_dir->file(QStringLiteral("missing.gdb")), QString::fromLatin1(c.table));
        datasourceEsri_loadLayer(geoSet, missing, QString());
        EXPECT_EQ(geoData_isLoading, c.outerLoading) << c.table << " outer=" << c.outerLoading << " (no workspace)";
        // The flag is cleared so the next case and later tests start with it unset.
        geoData_isLoading = false;
    }
}
