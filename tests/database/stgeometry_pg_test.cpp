// The ST_Geometry datasource on the PostgreSQL test server: each test makes its own PostGIS database
// with the feature tables of schema "kanal", the id function sde.next_rowid and the deleted-objects log.

#include "database/datasourceogcstgeometry.h"

#include "database/dbaccess.h"
#include "database/init.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "platform/system.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const QString kSchema = QStringLiteral(R"SQL(
create schema kanal;
create schema sde;
create sequence kanal.rowids start 100;
create function sde.next_rowid(owner text, table_name text) returns integer language sql
  as $$ select nextval('kanal.rowids')::integer $$;
create table kanal.schacht (objectid integer primary key, bezeichnung varchar(40), tiefe double precision,
  x double precision, y double precision, shape geometry(Point, 2056), user_created varchar(30),
  datetime_created double precision, date_created integer, user_modified varchar(30),
  datetime_modified double precision, date_modified integer, globalid varchar(38));
create table kanal.leitung (objectid integer primary key, name varchar(40), shape geometry(Geometry, 2056),
  geometry_t text, geomvertcount integer, globalid varchar(38));
create table kanal.flaeche (objectid integer primary key, name varchar(40), shape geometry(Polygon, 2056),
  geometry bytea, geomvertcount integer);
create table public.kv_deletedobjects (objectid integer primary key, lastedituser varchar(50),
  lastedittimestamp double precision, deltablename varchar(50), delobjectid integer, delglobalid varchar(38));
insert into kanal.schacht (objectid, bezeichnung, tiefe, x, y, shape, globalid) values
  (1, 'S1', 2.5, 7, 8, ST_GeomFromText('POINT(2600000 1200000)', 2056), '{00000000-0000-0000-0000-000000000001}'),
  (2, 'S2', null, null, null, null, '{00000000-0000-0000-0000-000000000002}');
insert into kanal.leitung (objectid, name, shape) values
  (1, 'L1', ST_GeomFromText('LINESTRING(0 0,10 0,10 10)', 2056)),
  (2, 'L2', ST_GeomFromText('MULTILINESTRING((0 0,1 1),(5 5,6 6))', 2056)),
  (3, 'L3', null);
insert into kanal.flaeche (objectid, name, shape) values
  (1, 'F1', ST_GeomFromText('POLYGON((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 2))', 2056));
)SQL");

// A point as the tests compare it: the coordinates plus the part index. The defaulted == compares
// all three fields exactly, so a wrong part split fails a test as surely as a wrong coordinate.
struct Pt {
    double x, y;
    int seq;
    bool operator==(const Pt&) const = default;
};

// gtest calls this to print a Pt in failure messages, in the form (x y sN), where N is the part
// index.
void PrintTo(const Pt& p, std::ostream* os)
{
    *os << "(" << p.x << " " << p.y << " s" << p.seq << ")";
}

// Counts calls of countPump. MessagesArePumpedAtTheStartAndEvery100Rows sets it to zero before
// each load and reads it afterwards.
int g_pumps = 0;
// A message pump for platform_setMessagePump that only counts. TearDown removes it again so later
// tests run without it.
void countPump()
{
    ++g_pumps;
}

// Fixture for all tests here. ds is the datasource under test. check is a separate connection that
// reads the database directly to confirm what ds wrote. geoSet collects every layer that load()
// adds during one test.
class StGeometryTest : public testing::Test {
protected:
    // The server is shared by all tests, but each test creates its own database "stgeom" and runs
    // kSchema on it, so every test starts from the same rows: schacht 1 and 2, leitung 1 to 3,
    // flaeche 1.
    void SetUp() override
    {
        server = pgtest::Server::instance();
        ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
        database_initialize();
        // Installs a pause callback that does nothing.
        dbAccess_setPause([](int) {});
        // The insert tests expect this name in user_created and user_modified, so the datasource's
        // edit stamps come from this environment variable.
        qputenv("username", "stgeom_user");
        QString error;
        database = server->createDatabase(QStringLiteral("stgeom"), true, &error);
        ASSERT_FALSE(database.isEmpty()) << error.toStdString();
        run(kSchema);
        // check is opened only after kSchema has run, so its first query already sees the tables.
        ASSERT_TRUE(check.open(server->params(database))) << check.lastError().toStdString();
        ds.setDirectCommitMode(false);
    }
    void TearDown() override
    {
        // Resets the pump set by the pumping test, so no later test calls countPump against a
        // stale counter.
        platform_setMessagePump(nullptr);
        check.close();
        database_initialize();
    }
    // Runs SQL on the test database through the server, outside ds and check. ASSERT fails only
    // this helper, so callers continue after a failed statement.
    void run(const QString& statements)
    {
        QString error;
        ASSERT_TRUE(server->execute(database, statements, &error)) << error.toStdString();
    }
    // The connection definition file of the database (as the superuser unless a login is given).
    QString kds(const QString& qualifier = QStringLiteral("kanal"), const QString& login = {})
    {
        // A single connection line. It holds the server's socket directory and port, the database
        // as catalog, either the given login text or the superuser, the qualifier as the schema,
        // and the workspace class stgeometry.
        const QString line = QStringLiteral("type=\"postgresql\" service=\"%1:%2\" catalog=\"%3\" %4 qualifier=\"%5\" "
                                            "workspaceclass=\"stgeometry\"")
                                 .arg(server->socketDir())
                                 .arg(server->port())
                                 .arg(database, login.isEmpty() ? QStringLiteral("user=\"%1\"").arg(server->superUser()) : login,
                                      qualifier);
        // The files counter makes every call write a new file (ws_1.kds, ws_2.kds, …), so a login
        // or qualifier given for one layer never overwrites another layer's file.
        return dir.write(QStringLiteral("ws_%1.kds").arg(++files), line.toUtf8() + "\r\n");
    }
    // A layer of the table, loaded.
    int load(const QString& table, const QString& file = {}, const QString& where = {})
    {
        // Each call appends a new layer, even for a table that is already loaded. A second load of
        // the same table therefore reads the database again, which
        // UpdateOfValuesAndShapeWithExactPoints uses to read back what was saved. Without a file,
        // the default kds() with schema kanal and the superuser is used.
        const int li = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(li)];
        layer.tableName = table;
        layer.dataFilename = file.isEmpty() ? kds() : file;
        layer.whereClause = where;
        ds.LoadLayer(geoSet, li, QString());
        return li;
    }
    TLayer& layer(int li) { return geoSet.aLayers[size_t(li)]; }
    TElement& element(int li, int e) { return geoSet.aLayers[size_t(li)].aElements[size_t(e)]; }
    // Looks up the column by name in the layer's column list, so the column must be an attribute
    // column of the loaded layer.
    QString value(int li, int e, const QString& column)
    {
        return geoData_getValue(element(li, e), geoData_getColIndex(geoSet, li, column));
    }
    // Setting isModified is what makes SaveModifiedElement and SaveModifiedElements write the
    // element. A value set without the flag would not be saved.
    void setValue(int li, int e, const QString& column, const QString& v)
    {
        geoData_setValue(element(li, e), geoData_getColIndex(geoSet, li, column), v);
        element(li, e).isModified = true;
    }
    // Turns the element's points into Pt values. seqIndex becomes the part number: 0 for the first
    // line part or the polygon shell, 1 for the next part or hole.
    std::vector<Pt> points(int li, int e)
    {
        std::vector<Pt> result;
        for (const TPnt& p : geoData_getElemPoints(geoSet, li, e))
            result.push_back({p.x, p.y, p.seqIndex});
        return result;
    }
    // Replaces the shape and marks the element as modified, just as setValue does for a value.
    void setPoints(int li, int e, const std::vector<TPnt>& pnts)
    {
        geoData_setElemPoints(geoSet, li, e, pnts, false);
        element(li, e).isModified = true;
    }
    // A new element of the layer, modified, without id.
    int newElement(int li)
    {
        const int e = geoData_addElement(geoSet, li, false, 10);
        element(li, e).isModified = true;
        return e;
    }
    // Returns the first cell of the first row. It uses EXPECT rather than ASSERT, so a failed
    // query only marks the test as failed and the check compares whatever text the rows give.
    QString text(const QString& statement, const QVariantList& values = {})
    {
        sql::Rows rows;
        EXPECT_TRUE(check.query(statement, values, rows)) << check.lastError().toStdString();
        return rows.text(0, 0);
    }
    // QString::toInt gives 0 for text that is not a number, so a failed query reads as a count of
    // 0.
    int count(const QString& statement, const QVariantList& values = {}) { return text(statement, values).toInt(); }

    pgtest::Server* server = nullptr;
    QString database;
    TestDir dir;
    // Numbers the .kds files written by kds().
    int files = 0;
    // Reads and checks rows independently of ds, so a check never passes merely because ds reads
    // back its own cache.
    sql::Connection check;
    TGeoSet geoSet;
    // SetUp calls setDirectCommitMode(false) on this instance, and the tests then expect its saves
    // to reach the database.
    TDatasourceStGeometry ds;
};

// Builds a point. seq is the part index, as in Pt. arc marks an arc point, which WKT cannot hold
// but the exact-point column and the geometry blob keep.
TPnt pnt(double x, double y, int seq = 0, bool arc = false)
{
    TPnt p;
    p.x = x;
    p.y = y;
    p.seqIndex = seq;
    p.isArcPnt = arc;
    return p;
}

// ---- load ----------------------------------------------------------------------------------------------

struct LoadCase {
    // The table is passed to load as written. The case "FLAECHE" shows that a name in other letter
    // case still finds kanal.flaeche.
    const char* table;
    // The layer's graphic type that the load must detect from the geometry column: gtPoint, gtLine
    // or gtShape.
    int graphicType;
    // Expected attribute columns in table order. objectid, the shape and the columns the
    // datasource uses itself are left out. For schacht these are x and y; for leitung geometry_t
    // and geomvertcount; for flaeche geometry and geomvertcount.
    const char* columns;      // attribute columns, joined by ","
    const char* shapeColumn;
    // Expected object ids in load order, which also sets the expected element count.
    std::vector<int> ids;
    std::vector<const char*> firstValues;  // value of the first attribute column per element
    // Expected points per element. A row with a null shape, such as schacht 2 or leitung 3,
    // expects an empty list.
    std::vector<std::vector<Pt>> shapes;
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.table;
}

// Runs AttributesAndShapes once per entry of loadCases.
class StGeometryLoad : public StGeometryTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(StGeometryLoad, AttributesAndShapes)
{
    const LoadCase& c = GetParam();
    const int li = load(QString::fromLatin1(c.table));
    const TLayer& l = layer(li);
    EXPECT_FALSE(l.isInvalidData);
    EXPECT_TRUE(l.isSqlDatabase);
    EXPECT_TRUE(l.isGraphicTable);
    EXPECT_EQ(l.graphicType, c.graphicType);
    EXPECT_EQ(l.qualifier, QStringLiteral("kanal"));
    EXPECT_EQ(l.objectIdColName, QStringLiteral("objectid"));
    EXPECT_EQ(l.geometryColName, QString::fromLatin1(c.shapeColumn));
    QStringList names;
    for (const TColumn& column : l.aColumns)
        names << column.name;
    // Compares the column names joined by commas, which checks both which columns are present and
    // their order.
    EXPECT_EQ(names.join(u','), QString::fromLatin1(c.columns));
    ASSERT_EQ(l.elementCount, int(c.ids.size()));
    for (int e = 0; e < l.elementCount; ++e) {
        EXPECT_EQ(element(li, e).objectId, c.ids[size_t(e)]) << e;
        // Column index 0 is the first attribute column, so for these tables it holds bezeichnung
        // or name.
        EXPECT_EQ(geoData_getValue(element(li, e), 0), QString::fromLatin1(c.firstValues[size_t(e)])) << e;
        EXPECT_EQ(points(li, e), c.shapes[size_t(e)]) << e;
        // A freshly loaded element must not count as modified, or the next save would write it
        // back.
        EXPECT_FALSE(element(li, e).isModified);
    }
}

// Worked split of leitung 2: MULTILINESTRING((0 0,1 1),(5 5,6 6)) becomes four points, the first
// two with seq 0 and the last two with seq 1. For flaeche 1, the shell's five points have seq 0
// and the hole's four points have seq 1.
const LoadCase loadCases[] = {
    {"schacht", gtPoint,
     "bezeichnung,tiefe,user_created,datetime_created,date_created,user_modified,datetime_modified,date_modified,globalid",
     "shape", {1, 2}, {"S1", "S2"}, {{{2600000, 1200000, 0}}, {}}},
    {"leitung", gtLine, "name,globalid", "shape", {1, 2, 3}, {"L1", "L2", "L3"},
     {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, {{0, 0, 0}, {1, 1, 0}, {5, 5, 1}, {6, 6, 1}}, {}}},
    {"FLAECHE", gtShape, "name", "shape", {1}, {"F1"},
     {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {2, 2, 1}, {3, 2, 1}, {3, 3, 1}, {2, 2, 1}}}},
};

// The table name becomes the test name suffix, so each table's run shows by name.
INSTANTIATE_TEST_SUITE_P(Tables, StGeometryLoad, testing::ValuesIn(loadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.table); });

TEST_F(StGeometryTest, InstalledAtStartUpForStGeometryWorkspaces)
{
    const QString file = kds();
    // The file from kds() names workspaceclass="stgeometry", and the datasource chosen for that
    // file must be a TDatasourceStGeometry.
    const std::unique_ptr<TDatasourceBase> made = TDatasourceBase::GetDefaultDatasource(file);
    EXPECT_NE(dynamic_cast<TDatasourceStGeometry*>(made.get()), nullptr);
}

TEST_F(StGeometryTest, WhereClauseAndPointCoordinateColumns)
{
    // The where clause is applied to the load, so "objectid > 1" leaves only schacht 2 as element
    // 0.
    const int li = load(QStringLiteral("schacht"), {}, QStringLiteral("objectid > 1"));
    ASSERT_EQ(layer(li).elementCount, 1);
    EXPECT_EQ(element(li, 0).objectId, 2);
    // x and y are recognised as the point's coordinate columns, which is also why LoadCase leaves
    // them out of schacht's attribute columns.
    EXPECT_EQ(layer(li).pointXCoordName, QStringLiteral("x"));
    EXPECT_EQ(layer(li).pointYCoordName, QStringLiteral("y"));
}

TEST_F(StGeometryTest, MessagesArePumpedAtTheStartAndEvery100Rows)
{
    // Adds rows 2 to 250 to flaeche's single row, giving 250 rows to load.
    run(QStringLiteral("insert into kanal.flaeche (objectid, name) select g, 'n' from generate_series(2, 250) g"));
    platform_setMessagePump(&countPump);
    struct Case {
        bool pump;
        int expected;
    } cases[] = {{true, 4}, {false, 0}};
    for (const Case& c : cases) {
        g_pumps = 0;
        // The switch is static, so it applies to every load that follows, including this loop's
        // second pass.
        TDatasourceStGeometry::doUseProcessMessage(c.pump);
        const int li = load(QStringLiteral("flaeche"));
        EXPECT_EQ(layer(li).elementCount, 250);
        EXPECT_EQ(g_pumps, c.expected) << c.pump;
    }
}

// ---- insert, update, delete ----------------------------------------------------------------------------

struct InsertCase {
    // The name becomes the test name suffix.
    const char* name;
    // When false, the test drops sde.next_rowid before loading, so the new id must come from
    // somewhere other than that function.
    bool withIdFunction;
    // The object id the new row must get.
    int expectedId;
};

void PrintTo(const InsertCase& c, std::ostream* os)
{
    *os << c.name;
}

class StGeometryInsert : public StGeometryTest, public testing::WithParamInterface<InsertCase> {};

// Inserts a new schacht element and checks the id, the values, the shape with SRID 2056, and the
// user and time stamps. The row count goes from 2 to 3.
TEST_P(StGeometryInsert, NewRowWithValuesShapeAndStamps)
{
    const InsertCase& c = GetParam();
    // The function is dropped before the load, so the datasource cannot have looked it up before
    // it disappeared.
    if (!c.withIdFunction)
        run(QStringLiteral("drop function sde.next_rowid(text, text)"));
    const int li = load(QStringLiteral("schacht"));
    const int e = newElement(li);
    setValue(li, e, QStringLiteral("bezeichnung"), QStringLiteral("Neu"));
    setValue(li, e, QStringLiteral("tiefe"), QStringLiteral("1.75"));
    setPoints(li, e, {pnt(2600010.5, 1200020)});
    EXPECT_TRUE(ds.SaveModifiedElement(geoSet, li, e));
    // The id assigned by the insert is written back into the element.
    EXPECT_EQ(element(li, e).objectId, c.expectedId);
    EXPECT_FALSE(element(li, e).isModified);
    const QVariantList id{c.expectedId};
    EXPECT_EQ(text(QStringLiteral("select bezeichnung || '|' || tiefe || '|' || ST_AsText(shape) || '|' || ST_SRID(shape) "
                                  "from kanal.schacht where objectid=?"),
                   id),
              QStringLiteral("Neu|1.75|POINT(2600010.5 1200020)|2056"));
    EXPECT_EQ(text(QStringLiteral("select user_created from kanal.schacht where objectid=?"), id), QStringLiteral("stgeom_user"));
    EXPECT_EQ(text(QStringLiteral("select user_modified from kanal.schacht where objectid=?"), id), QStringLiteral("stgeom_user"));
    // Checks only that the creation stamp was written with a value above this bound.
    EXPECT_GT(text(QStringLiteral("select datetime_created from kanal.schacht where objectid=?"), id).toDouble(), 20240000.0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from kanal.schacht")), 3);
}

// With the function, the id is the first value of kanal.rowids, which starts at 100. Without it,
// the expected id is 3, following the existing ids 1 and 2.
const InsertCase insertCases[] = {
    {"IdFromNextRowId", true, 100},
    {"IdFromTheProductRules", false, 3},
};

INSTANTIATE_TEST_SUITE_P(Ids, StGeometryInsert, testing::ValuesIn(insertCases),
                         [](const testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

TEST_F(StGeometryTest, UpdateOfValuesAndShapeWithExactPoints)
{
    // Leitung element 0 is row L1.
    const int li = load(QStringLiteral("leitung"));
    setValue(li, 0, QStringLiteral("name"), QStringLiteral(" L1 neu "));
    // A line of two parts, the first with an arc: the WKT loses the arc, the exact points keep it.
    const std::vector<TPnt> line{pnt(0, 0), pnt(1, 1, 0, true), pnt(2, 0), pnt(5, 5, 1), pnt(6, 6.25, 1)};
    setPoints(li, 0, line);
    EXPECT_TRUE(ds.SaveModifiedElement(geoSet, li, 0));
    EXPECT_FALSE(element(li, 0).isModified);
    const QVariantList id{1};
    // A leading and a trailing blank are stored as &#32;. The reload at the end of the test turns
    // them back into blanks.
    EXPECT_EQ(text(QStringLiteral("select name from kanal.leitung where objectid=?"), id), QStringLiteral("&#32;L1 neu&#32;"));
    EXPECT_EQ(text(QStringLiteral("select ST_AsText(shape) from kanal.leitung where objectid=?"), id),
              QStringLiteral("MULTILINESTRING((0 0,1 1,2 0),(5 5,6 6.25))"));
    // geometry_t holds the exact points in the text form of datasourceMdb_pointsToText, which
    // keeps the arc point that the WKT in shape loses.
    EXPECT_EQ(text(QStringLiteral("select geometry_t from kanal.leitung where objectid=?"), id),
              datasourceMdb_pointsToText(geoData_getElemPoints(geoSet, li, 0)));
    // geomvertcount is the point count of the saved shape: five points across both parts give 5.
    EXPECT_EQ(count(QStringLiteral("select geomvertcount from kanal.leitung where objectid=?"), id), 5);
    // The other rows are untouched; the blanks read back.
    EXPECT_EQ(text(QStringLiteral("select name from kanal.leitung where objectid=2")), QStringLiteral("L2"));
    // A second, fresh layer of the same table proves the blanks survive a round trip through the
    // database.
    const int again = load(QStringLiteral("leitung"));
    EXPECT_EQ(value(again, 0, QStringLiteral("name")), QStringLiteral(" L1 neu "));
}

TEST_F(StGeometryTest, PolygonArcsGoToTheGeometryBlob)
{
    const int li = load(QStringLiteral("flaeche"));
    // The ring's third point is an arc point, so the WKT alone cannot store it exactly.
    const std::vector<TPnt> ring{pnt(0, 0), pnt(4, 0), pnt(2, 2, 0, true), pnt(0, 0)};
    setPoints(li, 0, ring);
    EXPECT_TRUE(ds.SaveModifiedElement(geoSet, li, 0));
    sql::Rows rows;
    ASSERT_TRUE(check.query(QStringLiteral("select geometry, geomvertcount from kanal.flaeche where objectid=1"), rows));
    // For polygons, the exact points go into the bytea column geometry in the encoding of
    // geoData_encodePnts.
    EXPECT_EQ(rows.value(0, 0).toByteArray(), geoData_encodePnts(geoData_getElemPoints(geoSet, li, 0)));
    // 4 is the ring's point count, arc point included.
    EXPECT_EQ(rows.value(0, 1).toInt(), 4);
}

TEST_F(StGeometryTest, DeleteWritesTheLogWithTheRowsGlobalId)
{
    const int li = load(QStringLiteral("schacht"));
    // A delete is saved only when the element is both marked deleted and marked modified.
    element(li, 0).isDeleted = true;
    element(li, 0).isModified = true;
    EXPECT_TRUE(ds.SaveModifiedElements(geoSet, li));
    EXPECT_FALSE(element(li, 0).isModified);
    EXPECT_EQ(count(QStringLiteral("select count(*) from kanal.schacht")), 1);
    // The log row names the table without its schema, the deleted id and the row's globalid, and
    // has a non-empty user.
    EXPECT_EQ(text(QStringLiteral("select deltablename || '|' || delobjectid || '|' || delglobalid || '|' "
                                  "|| (lastedituser <> '') from kv_deletedobjects")),
              QStringLiteral("schacht|1|{00000000-0000-0000-0000-000000000001}|true"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from kv_deletedobjects")), 1);
}

TEST_F(StGeometryTest, WithoutDirectCommitTheChangesOnlyGoOnThePendingList)
{
    // A fresh datasource, not the fixture's ds, so the mode that SetUp sets on ds does not apply
    // to it.
    TDatasourceStGeometry pending;
    const int li = load(QStringLiteral("schacht"));
    setValue(li, 0, QStringLiteral("bezeichnung"), QStringLiteral("X"));
    // The save returns false and the row keeps its old value; instead, one change is counted in
    // datasourceMdb_changeCount.
    EXPECT_FALSE(pending.SaveModifiedElements(geoSet, li));
    EXPECT_EQ(text(QStringLiteral("select bezeichnung from kanal.schacht where objectid=1")), QStringLiteral("S1"));
    EXPECT_EQ(datasourceMdb_changeCount, 1);
}

// ---- writes that must not lose or misreport data ----------------------------------------------------

TEST_P(StGeometryInsert, NegativeIdWhenTheInsertAddsNoRow)
{
    const InsertCase& c = GetParam();
    if (!c.withIdFunction)
        run(QStringLiteral("drop function sde.next_rowid(text, text)"));
    // A BEFORE INSERT trigger that returns null makes PostgreSQL skip the insert without raising
    // an error, so the datasource has to notice that no row was added.
    run(QStringLiteral("create function kanal.swallow() returns trigger language plpgsql as $$ begin return null; end $$;"
                       "create trigger swallow before insert on kanal.schacht for each row execute function kanal.swallow()"));
    const int li = load(QStringLiteral("schacht"));
    // CreateNewRow reports the row that was not added with a negative id.
    EXPECT_LT(ds.CreateNewRow(nullptr, layer(li)), 0);
    const int e = newElement(li);
    setValue(li, e, QStringLiteral("bezeichnung"), QStringLiteral("Neu"));
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, li, e));
    // The failed insert leaves the element new and modified, so a later save tries again.
    EXPECT_LT(element(li, e).objectId, 0);
    EXPECT_TRUE(element(li, e).isModified);
    EXPECT_EQ(count(QStringLiteral("select count(*) from kanal.schacht")), 2);
}

TEST_F(StGeometryTest, ElementStaysModifiedWhenTheShapeWriteFails)
{
    // The check constraint rejects any point with x of 2700000 or more, so the save of x = 2800000
    // fails.
    run(QStringLiteral("alter table kanal.schacht add constraint inside check (ST_X(shape) < 2700000)"));
    const int li = load(QStringLiteral("schacht"));
    setValue(li, 0, QStringLiteral("bezeichnung"), QStringLiteral("S1 neu"));
    setPoints(li, 0, {pnt(2800000, 1200000)});
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, li, 0));
    // The failed save leaves the element marked as modified, so its changes are kept for a retry.
    EXPECT_TRUE(element(li, 0).isModified);
    // The element's write is one transaction: neither the values nor the shape stay.
    EXPECT_EQ(text(QStringLiteral("select bezeichnung || '|' || ST_AsText(shape) from kanal.schacht where objectid=1")),
              QStringLiteral("S1|POINT(2600000 1200000)"));
    // Mended, the element is written whole.
    setPoints(li, 0, {pnt(2650000, 1200000)});
    // The value set before the failure is still on the element and is written together with the
    // mended shape.
    EXPECT_TRUE(ds.SaveModifiedElement(geoSet, li, 0));
    EXPECT_EQ(text(QStringLiteral("select bezeichnung || '|' || ST_AsText(shape) from kanal.schacht where objectid=1")),
              QStringLiteral("S1 neu|POINT(2650000 1200000)"));
}

TEST_P(StGeometryInsert, NoRowStaysWhenTheNewElementsShapeFails)
{
    const InsertCase& c = GetParam();
    if (!c.withIdFunction)
        run(QStringLiteral("drop function sde.next_rowid(text, text)"));
    // Same constraint as above; here it fails on the insert of a new element.
    run(QStringLiteral("alter table kanal.schacht add constraint inside check (ST_X(shape) < 2700000)"));
    const int li = load(QStringLiteral("schacht"));
    const int e = newElement(li);
    setValue(li, e, QStringLiteral("bezeichnung"), QStringLiteral("Neu"));
    setPoints(li, e, {pnt(2800000, 1200000)});
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, li, e));
    // Still 2: neither the values nor a half-written row stay behind from the failed insert.
    EXPECT_EQ(count(QStringLiteral("select count(*) from kanal.schacht")), 2);
    // Still new: the next save inserts it.
    EXPECT_LE(element(li, e).objectId, 0);
    EXPECT_TRUE(element(li, e).isModified);
    setPoints(li, e, {pnt(2650000, 1200000)});
    EXPECT_TRUE(ds.SaveModifiedElement(geoSet, li, e));
    EXPECT_GT(element(li, e).objectId, 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from kanal.schacht")), 3);
    EXPECT_EQ(text(QStringLiteral("select bezeichnung || '|' || ST_AsText(shape) from kanal.schacht where objectid=?"),
                   {element(li, e).objectId}),
              QStringLiteral("Neu|POINT(2650000 1200000)"));
}

TEST_F(StGeometryTest, DeleteStaysUndoneWhenItsLogCannotBeWritten)
{
    // The check accepts only negative delobjectid, so the log insert for row 1 fails.
    run(QStringLiteral("alter table kv_deletedobjects add constraint nolog check (delobjectid < 0)"));
    const int li = load(QStringLiteral("schacht"));
    element(li, 0).isDeleted = true;
    element(li, 0).isModified = true;
    // The delete and its log entry fail together: the row stays, no log row is written, and the
    // element remains marked for deletion.
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, li, 0));
    EXPECT_TRUE(element(li, 0).isModified);
    EXPECT_EQ(count(QStringLiteral("select count(*) from kanal.schacht where objectid=1")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from kv_deletedobjects")), 0);
}

// ---- shapes as what they are ------------------------------------------------------------------------

TEST_F(StGeometryTest, MultiGeometriesAreWrittenAsWhatTheyAre)
{
    // Three tables whose columns take a generic geometry, multi polygons and multi points, each
    // with one row.
    run(QStringLiteral(
        "create table kanal.gebiet (objectid integer primary key, name varchar(40), shape geometry(Geometry, 2056));"
        "create table kanal.parzelle (objectid integer primary key, name varchar(40), shape geometry(MultiPolygon, 2056));"
        "create table kanal.punkte (objectid integer primary key, name varchar(40), shape geometry(MultiPoint, 2056));"
        "insert into kanal.gebiet values (1, 'G', ST_GeomFromText('MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0)),"
        "((20 20,30 20,30 30,20 30,20 20)))', 2056));"
        "insert into kanal.parzelle values (1, 'P', ST_GeomFromText('MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0),"
        "(2 2,3 2,3 3,2 2)))', 2056));"
        "insert into kanal.punkte values (1, 'M', ST_GeomFromText('MULTIPOINT((1 2),(3 4))', 2056))"));
    struct Case {
        const char* table;
        std::vector<TPnt> points;  // the element's new shape
        const char* stored;
    };
    // In the gebiet case, seq 1 starts a second polygon rather than a hole, because both rings are
    // shells of the stored multi polygon. Both are shifted by 1 in x to show the write.
    const Case cases[] = {
        {"gebiet",
         {pnt(0, 0), pnt(10, 0), pnt(10, 10), pnt(0, 10), pnt(0, 0), pnt(21, 20, 1), pnt(31, 20, 1), pnt(31, 30, 1),
          pnt(21, 30, 1), pnt(21, 20, 1)},
         "MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0)),((21 20,31 20,31 30,21 30,21 20)))"},
        // A column of multi polygons takes a polygon of one shell as a multi polygon.
        {"parzelle",
         {pnt(0, 0), pnt(11, 0), pnt(11, 10), pnt(0, 10), pnt(0, 0), pnt(2, 2, 1), pnt(3, 2, 1), pnt(3, 3, 1), pnt(2, 2, 1)},
         "MULTIPOLYGON(((0 0,11 0,11 10,0 10,0 0),(2 2,3 2,3 3,2 2)))"},
        {"punkte", {pnt(1, 2), pnt(5, 6, 1)}, "MULTIPOINT((1 2),(5 6))"},
    };
    for (const Case& c : cases) {
        const int li = load(QString::fromLatin1(c.table));
        ASSERT_EQ(layer(li).elementCount, 1) << c.table;
        setPoints(li, 0, c.points);
        EXPECT_TRUE(ds.SaveModifiedElement(geoSet, li, 0)) << c.table;
        // ST_IsValid must be true as well, so the written shape has to be a valid geometry of its
        // column's type and not just well-formed text.
        EXPECT_EQ(text(QStringLiteral("select ST_AsText(shape) || '|' || ST_IsValid(shape) from kanal.%1").arg(QLatin1String(c.table))),
                  QString::fromLatin1(c.stored) + QStringLiteral("|true"))
            << c.table;
    }
}

TEST_F(StGeometryTest, AnAttributeEditLeavesTheShapeAlone)
{
    // Shapes the WKT of the layers cannot hold (a curve, a z), and a multi polygon.
    run(QStringLiteral(
        "create table kanal.mix (objectid integer primary key, name varchar(40), shape geometry);"
        "insert into kanal.mix values (1, 'A', ST_GeomFromText('MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0)),"
        "((20 20,30 20,30 30,20 30,20 20)))', 2056)), (2, 'B', ST_GeomFromText('CIRCULARSTRING(0 0,1 1,2 0)', 2056)),"
        "(3, 'C', ST_GeomFromText('POINT Z (1 2 3)', 2056)), (4, 'D', null)"));
    // ST_AsEWKT includes the SRID and the z value, and coalesce turns a null shape into "-", so
    // the before and after strings capture the whole of every shape.
    const QString shapes = QStringLiteral("select string_agg(coalesce(ST_AsEWKT(shape), '-'), '|' order by objectid) from kanal.mix");
    const QString before = text(shapes);
    const int li = load(QStringLiteral("mix"));
    ASSERT_EQ(layer(li).elementCount, 4);
    for (int e = 0; e < 4; ++e)
        setValue(li, e, QStringLiteral("name"), QStringLiteral("neu %1").arg(e));
    EXPECT_TRUE(ds.SaveModifiedElements(geoSet, li));
    // Changing only the names must leave the curve, the z point, the multi polygon and the null
    // exactly as they were.
    EXPECT_EQ(text(shapes), before);
    EXPECT_EQ(text(QStringLiteral("select string_agg(name, '|' order by objectid) from kanal.mix")),
              QStringLiteral("neu 0|neu 1|neu 2|neu 3"));
    for (int e = 0; e < 4; ++e)
        EXPECT_FALSE(element(li, e).isModified) << e;
}

// ---- versioned tables ------------------------------------------------------------------------------

TEST_F(StGeometryTest, TablesRegisteredAsVersionedAreNotWritten)
{
    // A minimal sde.gdb_items: schacht is registered with Versioned true, and leitung with
    // Versioned false.
    run(QStringLiteral(
        "create table sde.gdb_items (objectid integer primary key, name varchar(226), physicalname varchar(226), "
        "definition xml);"
        "insert into sde.gdb_items values (1, 'stgeom.kanal.schacht', 'STGEOM.KANAL.SCHACHT', "
        "'<DETableInfo><Name>kanal.schacht</Name><Versioned>true</Versioned></DETableInfo>'), "
        "(2, 'stgeom.kanal.leitung', 'STGEOM.KANAL.LEITUNG', "
        "'<DETableInfo><Name>kanal.leitung</Name><Versioned>false</Versioned></DETableInfo>')"));
    const int li = load(QStringLiteral("schacht"));
    ASSERT_EQ(layer(li).elementCount, 2);
    // A versioned table loads as read-only data, but its rows still load.
    EXPECT_TRUE(layer(li).isReadOnlyData);
    TraceRecorder trace;
    setValue(li, 0, QStringLiteral("bezeichnung"), QStringLiteral("S1 neu"));
    const int e = newElement(li);
    setPoints(li, e, {pnt(1, 2)});
    element(li, 1).isDeleted = true;
    element(li, 1).isModified = true;
    // The update, the insert and the delete are all refused, nothing is written, and every element
    // keeps its modified flag.
    EXPECT_FALSE(ds.SaveModifiedElements(geoSet, li));
    for (int i : {0, 1, e})
        EXPECT_TRUE(element(li, i).isModified) << i;
    EXPECT_EQ(text(QStringLiteral("select string_agg(bezeichnung, '|' order by objectid) from kanal.schacht")),
              QStringLiteral("S1|S2"));
    // The refusal leaves a trace from DatasourceStGeometry containing "versioniert".
    EXPECT_TRUE(trace.contains(QStringLiteral("DatasourceStGeometry"), QStringLiteral("versioniert")));
    // A table registered as not versioned is written.
    const int lines = load(QStringLiteral("leitung"));
    EXPECT_FALSE(layer(lines).isReadOnlyData);
    setValue(lines, 0, QStringLiteral("name"), QStringLiteral("L1 neu"));
    EXPECT_TRUE(ds.SaveModifiedElement(geoSet, lines, 0));
    EXPECT_EQ(text(QStringLiteral("select name from kanal.leitung where objectid=1")), QStringLiteral("L1 neu"));
}

TEST_F(StGeometryTest, NoLogWhenTheDeleteRemovedNothing)
{
    const int li = load(QStringLiteral("schacht"));
    // The row is removed behind the layer's back, after the load, so the datasource's delete finds
    // nothing to remove.
    run(QStringLiteral("delete from kanal.schacht where objectid=1"));
    element(li, 0).isDeleted = true;
    element(li, 0).isModified = true;
    TraceRecorder trace;
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, li, 0));
    EXPECT_TRUE(element(li, 0).isModified);
    // A delete that removes no row counts as failed, writes no log row and leaves the element
    // modified. The count of 1 is schacht 2, which remains.
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceStGeometry"), QStringLiteral("Delete element failed(")));
    EXPECT_EQ(count(QStringLiteral("select count(*) from kv_deletedobjects")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from kanal.schacht")), 1);
}

TEST_F(StGeometryTest, PrimaryKeyOfTheTableInTheLayersSchemaOnly)
{
    // Three schemas hold a table "strang": the key, a unique constraint and the key of another schema
    // must not be mistaken for one another.
    run(QStringLiteral("create schema ander; create schema ohne;"
                       "create table ander.strang (code varchar(10) unique, fid integer primary key, name varchar(10));"
                       "create table ohne.strang (code varchar(10) unique, name varchar(10));"
                       "create table kanal.strang (name varchar(10), objectid integer primary key);"
                       "insert into ander.strang values ('a', 7, 'A'); insert into kanal.strang values ('K', 3)"));
    struct Case {
        const char* qualifier;
        const char* key;
    } cases[] = {{"kanal", "objectid"}, {"ander", "fid"}, {"ohne", ""}, {"KANAL", "objectid"}};
    for (const Case& c : cases) {
        TLayer l;
        l.tableName = QStringLiteral("strang");
        l.qualifier = QString::fromLatin1(c.qualifier);
        l.dataFilename = kds(QString::fromLatin1(c.qualifier));
        // GetPrimaryKey is called with a layer that was never loaded, only with its table,
        // qualifier and file.
        EXPECT_EQ(ds.GetPrimaryKey(nullptr, l), QString::fromLatin1(c.key)) << c.qualifier;
    }
    // Loads through a file whose qualifier is ander, so the ids come from ander.strang's key fid
    // (7) and not from kanal.strang (3).
    const int li = load(QStringLiteral("strang"), kds(QStringLiteral("ander")));
    ASSERT_EQ(layer(li).elementCount, 1);
    EXPECT_EQ(element(li, 0).objectId, 7);
    EXPECT_EQ(value(li, 0, QStringLiteral("code")), QStringLiteral("a"));
}

// ---- identifiers and passwords -------------------------------------------------------------------------

TEST_F(StGeometryTest, IdentifiersFromDataAreRefusedOrQuoted)
{
    // Both the table name and a column name contain a double quote, written in SQL by doubling it.
    run(QStringLiteral("create table kanal.\"we\"\"ird\" (objectid integer primary key, \"na\"\"me\" varchar(20), "
                       "shape geometry(Point, 2056));"
                       "insert into kanal.\"we\"\"ird\" values (1, 'q', ST_GeomFromText('POINT(1 2)', 2056))"));
    struct Case {
        const char* table;
        const char* where;
        int elements;  // -1: refused
    } cases[] = {
        {"we\"ird", "", 1},
        {"schacht\"; drop table kanal.flaeche; --", "", -1},
        {"schacht", "objectid=1; drop table kanal.flaeche", -1},
        {"schacht", "objectid=1", 1},
    };
    for (const Case& c : cases) {
        const int li = load(QString::fromUtf8(c.table), {}, QString::fromUtf8(c.where));
        // A refused load marks the layer as invalid data and loads no elements. An accepted one
        // loads the row it matches.
        EXPECT_EQ(layer(li).isInvalidData, c.elements < 0) << c.table << c.where;
        EXPECT_EQ(layer(li).elementCount, std::max(c.elements, 0)) << c.table << c.where;
    }
    // Still 1: the statement appended to the table name or the where clause never ran.
    EXPECT_EQ(count(QStringLiteral("select count(*) from kanal.flaeche")), 1);

    // A column with a quote in its name is written through its quoted name.
    const int li = load(QStringLiteral("WE\"IRD"));
    // The table was given as WE"IRD, and it still finds kanal."we""ird".
    ASSERT_EQ(layer(li).elementCount, 1);
    EXPECT_EQ(value(li, 0, QStringLiteral("na\"me")), QStringLiteral("q"));
    // The new value contains both quote characters, which must reach the column unchanged.
    setValue(li, 0, QStringLiteral("na\"me"), QStringLiteral("it's \"quoted\""));
    setPoints(li, 0, {pnt(3, 4)});
    EXPECT_TRUE(ds.SaveModifiedElement(geoSet, li, 0));
    EXPECT_EQ(text(QStringLiteral("select \"na\"\"me\" || '|' || ST_AsText(shape) from kanal.\"we\"\"ird\"")),
              QStringLiteral("it's \"quoted\"|POINT(3 4)"));
}

TEST_F(StGeometryTest, NoPasswordInAnyTrace)
{
    const QString password = QStringLiteral("St-Geheim-42");
    // The role belongs to the server, not to the per-test database, so it is created only on the
    // first run in this process. A second create would fail.
    static bool made = false;
    if (!made) {
        QString error;
        ASSERT_TRUE(server->createRole(QStringLiteral("stgeom_editor"), password, &error)) << error.toStdString();
        made = true;
    }
    // The role is not the superuser, so it needs these grants on each new database before it can
    // read and write the tables and use the sequence.
    run(QStringLiteral("grant usage on schema kanal, sde to stgeom_editor;"
                       "grant all on all tables in schema kanal, public to stgeom_editor;"
                       "grant all on all sequences in schema kanal to stgeom_editor"));
    // The login text holds the password, so the password appears in the connection line written to
    // the .kds file.
    const QString file = kds(QStringLiteral("kanal"), QStringLiteral("user=\"stgeom_editor\" password=\"%1\"").arg(password));
    TraceRecorder trace;
    const int li = load(QStringLiteral("schacht"), file);
    // The load succeeds under the new role, so the password was used to connect.
    ASSERT_EQ(layer(li).elementCount, 2);
    setValue(li, 0, QStringLiteral("bezeichnung"), QStringLiteral("S1 neu"));
    const int e = newElement(li);
    setPoints(li, e, {pnt(1, 2)});
    element(li, 1).isDeleted = true;
    element(li, 1).isModified = true;
    // The update, insert and delete together leave schacht with 2 rows again: row 1, and the new
    // row replacing the deleted row 2.
    EXPECT_TRUE(ds.SaveModifiedElements(geoSet, li));
    // A failing statement too.
    TLayer missing;
    missing.tableName = QStringLiteral("nothere");
    missing.dataFilename = file;
    // A layer on a table that does not exist makes a statement fail, so error traces are checked
    // as well.
    EXPECT_LT(ds.CreateNewRow(nullptr, missing), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from kanal.schacht")), 2);
    ASSERT_FALSE(trace.messages.empty());
    // Every recorded message, from the load, the saves and the failure, must be free of the
    // password's text.
    for (const auto& m : trace.messages)
        EXPECT_FALSE(m.text.contains(QStringLiteral("Geheim"))) << m.text.toStdString();
}

} // namespace
