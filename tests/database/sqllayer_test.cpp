// Layers from SQL databases of the product schema, the "sql" template function, query layers and joins,
// on SQLite files and on the PostgreSQL test server.

#include "database/datasourcedbquery.h"
#include "database/datasourcemdb.h"
#include "database/dbaccess.h"
#include "foundation/ansi.h"
#include "foundation/filefunc.h"
#include "foundation/stringcoding.h"
#include "foundation/textfold.h"
#include "geodata/geofunctionparser.h"
#include "tests/database/dbtest.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using testtext::u8;

namespace {

// The parameterized suites below run once per value: on a local SQLite file, or in a database
// created on the PostgreSQL test server.
enum class Backend { Sqlite, Postgres };

// Gives each instantiated test a readable name suffix, so a failure report shows which backend it
// ran on.
std::string backendName(const testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// The binary geometry form that the loader decodes from a blob column; BlobForms stores its rows
// in this form.
QByteArray blobOf(const TPntArray& points)
{
    return geoData_encodePnts(points);
}

// Sets every field the tests compare. seq is the part index inside one element and arc marks an
// arc point. z defaults to 0, which is the height a point read without one gets.
TPnt pnt(double x, double y, int seq = 0, bool arc = false, double z = 0)
{
    TPnt p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.seqIndex = seq;
    p.isArcPnt = arc;
    return p;
}

// A database of one backend: a file the loader opens (.sqlite or .kds) and a connection of the test's
// own to fill it.
class SqlLayerTest : public DatabaseTest {
protected:
    // Starts the query-layer module after the base set-up, so every test of this fixture and of
    // its subclasses begins from that module's initial state.
    void SetUp() override
    {
        DatabaseTest::SetUp();
        datasourceDbQuery_initialize();
    }

    // Sets dbFile to what the loader opens and opens con on the same database. For SQLite both are
    // the one file. For PostgreSQL the loader gets a .kds definition, while con uses the server's
    // own parameters. The ASSERTs return only from this helper, but gtest records the fatal
    // failure, so when this is called from SetUp the test body is skipped.
    void makeDatabase(Backend backend)
    {
        // Set before any ASSERT can return, so blobType answers for this backend even when opening
        // fails.
        m_backend = backend;
        if (backend == Backend::Sqlite) {
            dbFile = dir.file(QStringLiteral("kanal.sqlite"));
            sql::ConnectParams p;
            p.kind = sql::Kind::Sqlite;
            p.database = dbFile;
            ASSERT_TRUE(con.open(p)) << u8(con.lastError());
        } else {
            // instance() is null when the server could not be started; startError then carries the
            // reason shown in the failure.
            pgtest::Server* server = pgtest::Server::instance();
            ASSERT_NE(server, nullptr) << u8(pgtest::Server::startError());
            QString error;
            const QString db = server->createDatabase(QStringLiteral("sqllayer"), false, &error);
            ASSERT_FALSE(db.isEmpty()) << u8(error);
            // One CRLF-terminated Latin-1 line. arg fills the placeholders in order, so a socket
            // directory d and port 5433 give service="d:5433", followed by the new database as
            // catalog and the superuser as user.
            dbFile = dir.write(QStringLiteral("kanal.kds"),
                               QStringLiteral("type=\"postgresql\" service=\"%1:%2\" catalog=\"%3\" user=\"%4\"\r\n")
                                   .arg(server->socketDir())
                                   .arg(server->port())
                                   .arg(db, server->superUser())
                                   .toLatin1());
            ASSERT_TRUE(con.open(server->params(db))) << u8(con.lastError());
        }
    }
    // The column type that holds bytes: blob on SQLite, bytea on PostgreSQL. Create statements
    // that store binary data insert it.
    QString blobType() const { return m_backend == Backend::Sqlite ? QStringLiteral("blob") : QStringLiteral("bytea"); }
    void exec(const QString& statement, const QVariantList& values = {})
    {
        // execute returns a negative count on failure; the failure message then names the
        // statement and the connection's last error. Values bind to the ? markers in order.
        ASSERT_GE(con.execute(statement, values), 0) << u8(statement) << ": " << u8(con.lastError());
    }

    // A layer of the table, loaded from the database.
    int loadTable(const QString& table, const QString& where = {})
    {
        // Every call adds a new layer, even for a table loaded before, so a test's layer indexes
        // keep growing. Table and layer both take the table's name, and the where clause goes to
        // the loader as given.
        const int l = geoData_addLayer(g);
        g.aLayers[size_t(l)].tableName = table;
        g.aLayers[size_t(l)].layerName = table;
        g.aLayers[size_t(l)].dataFilename = dbFile;
        g.aLayers[size_t(l)].whereClause = where;
        // With a layer index and an empty file name, the layer's own dataFilename is opened.
        // WholeFileCallCachesTheConnection shows the other form: index -1 with a file.
        datasourceMdb_loadLayer(g, l, QString());
        return l;
    }
    // Reads column colIndex of each loaded element as text, in element order.
    QStringList values(int l, int colIndex)
    {
        QStringList out;
        const TLayer& layer = g.aLayers[size_t(l)];
        for (int e = 0; e < layer.elementCount; ++e)
            out.append(geoData_getValue(layer.aElements[size_t(e)], colIndex));
        return out;
    }

    // Holds every file a test writes: the SQLite database or its .kds definition, and any further
    // .kds and .qry files.
    TestDir dir;
    QString dbFile;
    // The test's own connection, apart from the loader's cache. After statements that must be
    // refused, the tests count rows through it.
    sql::Connection con;
    // The geo set that layers load into; the indexes returned by loadTable and geoData_addLayer
    // index its aLayers.
    TGeoSet g;
    Backend m_backend = Backend::Sqlite;
};

// Runs each of its tests once per Backend value, with the database already made.
class SqlLayerOnBackend : public SqlLayerTest, public testing::WithParamInterface<Backend> {
protected:
    void SetUp() override
    {
        SqlLayerTest::SetUp();
        makeDatabase(GetParam());
    }
};

// ---- stored geometry ---------------------------------------------------------------------------------

TEST(SqlLayerGeometry, VertexTextItems)
{
    struct Case {
        const char* text;
        std::vector<TPnt> points;
    };
    // Reading the expected points: "sg" starts a new part, so seqIndex rises from 0 to 1. "a"
    // makes an arc point whose third number is z, and a comma reads as a decimal point. Empty
    // numbers read as 0, the unknown item "x9/9" is dropped, a lone "s" also starts a part, and
    // "p3" without y gives (3, 0). Empty text gives no points.
    const std::vector<Case> cases = {
        {"p1/2;sg;p3/4;p5/6", {pnt(1, 2, 0), pnt(3, 4, 1), pnt(5, 6, 1)}},
        {"p0/0;a1/1/7;p2/0", {pnt(0, 0), pnt(1, 1, 0, true, 7), pnt(2, 0)}},
        {"p1,5/2.25", {pnt(1.5, 2.25)}},
        {"p/;x9/9;s;p3", {pnt(0, 0), pnt(3, 0, 1)}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TPntArray got = datasourceMdb_textToPoints(QString::fromUtf8(c.text));
        // ASSERT_EQ ends the whole test on a size mismatch, before the loop could index past the
        // shorter array.
        ASSERT_EQ(got.size(), c.points.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.points[i].x);
            EXPECT_EQ(got[i].y, c.points[i].y);
            EXPECT_EQ(got[i].z, c.points[i].z);
            EXPECT_EQ(got[i].seqIndex, c.points[i].seqIndex);
            EXPECT_EQ(got[i].isArcPnt, c.points[i].isArcPnt);
        }
    }
    // NaN means no height, so the first and last points are written with two numbers and the arc
    // point with z 2.5 as a third. The rise of seqIndex writes "sg" before the point. 0.1 + 0.2 is
    // written as 0.3, and 1e-6 and 1e20 appear in E notation.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(datasourceMdb_pointsToText({pnt(1, 2, 0, false, nan), pnt(0.1 + 0.2, -4, 1, true, 2.5), pnt(1e-6, 1e20, 1, false, nan)}),
              QStringLiteral("p1/2;sg;a0.3/-4/2.5;p1E-6/1E20"));
}

// ---- the loader -------------------------------------------------------------------------------------------

TEST_P(SqlLayerOnBackend, BlobForms)
{
    // The count and geometry columns are not loaded as attributes: only objectid and name end up
    // in aColumns.
    exec(QStringLiteral("create table kanal (objectid integer, name varchar(20), geomvertcount integer, geometry %1)").arg(blobType()));
    // Two encoded points followed by 13 stray zero bytes, while the row's count says 2. The loader
    // takes the two points and traces the 13 bytes it left over.
    QByteArray partial = blobOf({pnt(7, 7), pnt(8, 8)});
    partial.append(13, '\0');
    struct Row {
        int id;
        const char* name;
        QByteArray blob;
        int count;
    };
    // One point; two parts (seq 0 and 1); an arc point in the middle; the partial blob; and a row
    // after it that shows loading went on.
    const std::vector<Row> rows = {
        {1, "one record", blobOf({pnt(1, 2)}), 1},
        {2, "two parts", blobOf({pnt(0, 0), pnt(1, 0), pnt(5, 5, 1), pnt(6, 5, 1)}), 4},
        {3, "arc", blobOf({pnt(0, 0), pnt(1, 1, 0, true), pnt(2, 0)}), 3},
        {4, "partial", partial, 2},
        {5, "after", blobOf({pnt(9, 9)}), 1},
    };
    for (const Row& r : rows)
        exec(QStringLiteral("insert into kanal values (?, ?, ?, ?)"), {r.id, QString::fromUtf8(r.name), r.count, r.blob});

    // Recording starts before the load, so the loader's trace of the partial record is caught.
    TraceRecorder trace;
    const int l = loadTable(QStringLiteral("kanal"));
    const TLayer& layer = g.aLayers[size_t(l)];
    // A geometry column makes a line layer.
    EXPECT_EQ(layer.graphicType, gtLine);
    ASSERT_EQ(layer.elementCount, 5);
    ASSERT_EQ(layer.aColumns.size(), 2u);
    EXPECT_EQ(layer.aColumns[0].name, QStringLiteral("objectid"));
    EXPECT_EQ(layer.aColumns[1].name, QStringLiteral("name"));
    // Unlike the table without geometry or id in KindsPointTablesAndIds, which loads read-only.
    EXPECT_FALSE(layer.isReadOnlyData);
    const std::vector<std::vector<TPnt>> expected = {
        {pnt(1, 2)},
        {pnt(0, 0), pnt(1, 0), pnt(5, 5, 1), pnt(6, 5, 1)},
        {pnt(0, 0), pnt(1, 1, 0, true), pnt(2, 0)},
        {pnt(7, 7), pnt(8, 8)},
        {pnt(9, 9)},
    };
    // Elements come in objectid order, 1 to 5, and each point carries the index of the element it
    // belongs to.
    for (int e = 0; e < 5; ++e) {
        SCOPED_TRACE(rows[size_t(e)].name);
        EXPECT_EQ(layer.aElements[size_t(e)].objectId, e + 1);
        EXPECT_EQ(geoData_getValue(layer.aElements[size_t(e)], 1), QString::fromUtf8(rows[size_t(e)].name));
        const TPntArray got = geoData_getElemPoints(g, l, e);
        ASSERT_EQ(got.size(), expected[size_t(e)].size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, expected[size_t(e)][i].x);
            EXPECT_EQ(got[i].y, expected[size_t(e)][i].y);
            EXPECT_EQ(got[i].seqIndex, expected[size_t(e)][i].seqIndex);
            EXPECT_EQ(got[i].isArcPnt, expected[size_t(e)][i].isArcPnt);
            EXPECT_EQ(got[i].elemIndex, e);
        }
    }
    // The partial record is reported, and the load went on.
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceMdb"), QStringLiteral("13 bytes")));
}

TEST_P(SqlLayerOnBackend, VertexTextAndWhereClauses)
{
    // Here the geometry is vertex text in geometry_t instead of a blob, read as in
    // VertexTextItems.
    exec(QStringLiteral("create table leitung (objectid integer, nr varchar(10), geomvertcount integer, geometry_t text)"));
    exec(QStringLiteral("insert into leitung values (1, 'L1', 3, 'p1/2;sg;p3/4;p5/6')"));
    exec(QStringLiteral("insert into leitung values (2, 'L2', 2, 'p0/0;a1,5/1')"));
    exec(QStringLiteral("insert into leitung values (3, 'L3', 0, 'p9/9')"));
    struct Case {
        const char* where;
        QStringList nrs;
    };
    // The FIX: prefix is accepted in any letter case and filters the same way the plain condition
    // of the last case does. An empty clause keeps all three rows.
    const std::vector<Case> cases = {
        {"", {"L1", "L2", "L3"}},
        {"FIX:objectid > 1", {"L2", "L3"}},
        {"fix:nr = 'L1'", {"L1"}},
        {"Fix:objectid < 3", {"L1", "L2"}},
        {"objectid = 2", {"L2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const int l = loadTable(QStringLiteral("leitung"), QString::fromUtf8(c.where));
        EXPECT_EQ(values(l, 1), c.nrs);
        EXPECT_EQ(g.aLayers[size_t(l)].graphicType, gtLine);
    }
    // A fresh layer without a clause, so elements 0, 1 and 2 are L1, L2 and L3.
    const int l = loadTable(QStringLiteral("leitung"));
    const TPntArray first = geoData_getElemPoints(g, l, 0);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1].x, 3);
    EXPECT_EQ(first[2].y, 6);
    EXPECT_EQ(first[0].seqIndex, 0);
    EXPECT_EQ(first[1].seqIndex, 1);
    EXPECT_EQ(first[2].seqIndex, 1);
    // Text without heights gives z 0.
    EXPECT_EQ(first[2].z, 0);
    const TPntArray second = geoData_getElemPoints(g, l, 1);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(second[1].isArcPnt);
    // "a1,5/1" gave an arc point at x 1.5.
    EXPECT_EQ(second[1].x, 1.5);
    // A count of 0 reads no text.
    EXPECT_TRUE(geoData_getElemPoints(g, l, 2).empty());
}

TEST_P(SqlLayerOnBackend, WhereClausesCannotHideASecondStatement)
{
    exec(QStringLiteral("create table leitung (objectid integer, nr varchar(10), geomvertcount integer, geometry_t text)"));
    exec(QStringLiteral("insert into leitung values (1, 'L1', 1, 'p1/2')"));
    for (const char* where : {"nr = $$'$$; delete from leitung; select $$'$$", "objectid = 1; delete from leitung",
                              "nr = 'L1' /* /* */ ; delete from leitung; /* */ */"}) {
        SCOPED_TRACE(where);
        TraceRecorder trace;
        const int l = loadTable(QStringLiteral("leitung"), QString::fromUtf8(where));
        // A refused clause loads nothing and traces an SQL error.
        EXPECT_EQ(g.aLayers[size_t(l)].elementCount, 0);
        EXPECT_TRUE(trace.contains(QStringLiteral("datasourceMdb"), QStringLiteral("Error Sql")));
        sql::Rows rows;
        // The table still has its row, so no delete ran.
        ASSERT_TRUE(con.query(QStringLiteral("select count(*) from leitung"), rows));
        EXPECT_EQ(rows.value(0, 0).toInt(), 1);
    }
}

TEST_P(SqlLayerOnBackend, KindsPointTablesAndIds)
{
    // kvv_tables marks flaeche as a Shape table. schacht has coordinate columns, and notiz has
    // neither id nor geometry; together they give the three other outcomes.
    exec(QStringLiteral("create table kvv_tables (id integer, tablename varchar(40), tabletype varchar(20))"));
    exec(QStringLiteral("insert into kvv_tables values (1, 'flaeche', 'Shape')"));
    exec(QStringLiteral("create table schacht (objectid integer, X double precision, Y double precision)"));
    exec(QStringLiteral("insert into schacht values (2, 10.5, 20), (1, 1, 2)"));
    exec(QStringLiteral("create table flaeche (id integer, geomvertcount integer, geometry_t text)"));
    exec(QStringLiteral("insert into flaeche values (1, 4, 'p0/0;p1/0;p1/1;p0/0')"));
    exec(QStringLiteral("create table notiz (text1 varchar(20))"));
    exec(QStringLiteral("insert into notiz values ('b'), ('a')"));

    const int points = loadTable(QStringLiteral("schacht"));
    EXPECT_EQ(g.aLayers[size_t(points)].graphicType, gtPoint);
    // SQLite keeps the column name X as written, while PostgreSQL folds unquoted names to lower
    // case, so the names are compared in lower case.
    EXPECT_EQ(text_lowerAZ(g.aLayers[size_t(points)].pointXCoordName), QStringLiteral("x"));
    EXPECT_EQ(text_lowerAZ(g.aLayers[size_t(points)].pointYCoordName), QStringLiteral("y"));
    ASSERT_EQ(g.aLayers[size_t(points)].elementCount, 2);
    EXPECT_EQ(g.aLayers[size_t(points)].aElements[0].objectId, 1);  // ordered by the id
    // Element 1 is objectid 2, which was inserted first, with its coordinates read from X and Y.
    const TPntArray p = geoData_getElemPoints(g, points, 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].x, 10.5);
    EXPECT_EQ(p[0].y, 20);

    const int shape = loadTable(QStringLiteral("flaeche"));
    // The type comes from the kvv_tables row, not from the geometry. Its four points include the
    // closing one.
    EXPECT_EQ(g.aLayers[size_t(shape)].graphicType, gtShape);
    EXPECT_EQ(geoData_getElemPoints(g, shape, 0).size(), 4u);

    const int plain = loadTable(QStringLiteral("notiz"));
    EXPECT_EQ(g.aLayers[size_t(plain)].graphicType, gtAttr);
    // Both the data and the user read-only flags are set for this table.
    EXPECT_TRUE(g.aLayers[size_t(plain)].isReadOnlyData);
    EXPECT_TRUE(g.aLayers[size_t(plain)].isReadOnlyUserSet);
    EXPECT_EQ(g.aLayers[size_t(plain)].elementCount, 2);

    // A table that is not there leaves the layer empty, traced.
    TraceRecorder trace;
    const int missing = loadTable(QStringLiteral("gibtsnicht"));
    EXPECT_EQ(g.aLayers[size_t(missing)].elementCount, 0);
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceMdb"), QStringLiteral("Error Sql")));
}

TEST_P(SqlLayerOnBackend, ValueListsAcceptOnlyExistingNames)
{
    exec(QStringLiteral("create table kanal (objectid integer, material varchar(10), zustand varchar(10), art varchar(10))"));
    exec(QStringLiteral("insert into kanal values (1, 'B', 'g', 'x')"));
    exec(QStringLiteral("create table lk_material (code varchar(10), descr varchar(40))"));
    exec(QStringLiteral("insert into lk_material values ('B', 'Beton'), ('PVC', 'Kunststoff')"));
    // Each row ties a column of a data table to a lookup table, with its code and description
    // columns, for one language code.
    exec(QStringLiteral("create table kv_lookup (data_table varchar(40), data_ref varchar(40), lookup_table varchar(80), "
                        "lookup_ref varchar(80), lookup_description varchar(80), language_code varchar(5))"));
    const QString insert = QStringLiteral("insert into kv_lookup values (?, ?, ?, ?, ?, ?)");
    // Table and column names in a different letter case from the created tables still match, and
    // this row gives column 1 its values.
    exec(insert, {"KANAL", "Material", "LK_Material", "CODE", "descr", "DE"});
    // A lookup table name with a second statement appended names no existing table, so it is
    // refused and traced by name.
    exec(insert, {"kanal", "zustand", "lk_material; drop table kanal", "code", "descr", "de"});
    // Extra text in the description column name is refused the same way, leaving column 3 without
    // values.
    exec(insert, {"kanal", "art", "lk_material", "code", "descr from lk_material; drop table kanal --", "de"});
    // Same column as the row before, but another language code.
    exec(insert, {"kanal", "art", "lk_material", "code", "descr", "fr"});

    TraceRecorder trace;
    const int l = loadTable(QStringLiteral("kanal"));
    const TLayer& layer = g.aLayers[size_t(l)];
    ASSERT_EQ(layer.aColumns.size(), 4u);
    // The two lk_material rows in stored order: value from the code column, description from
    // descr.
    ASSERT_EQ(layer.aColumns[1].aDomainValues.size(), 2u);
    EXPECT_EQ(layer.aColumns[1].aDomainValues[0].value, QStringLiteral("B"));
    EXPECT_EQ(layer.aColumns[1].aDomainValues[0].descr, QStringLiteral("Beton"));
    EXPECT_EQ(layer.aColumns[1].aDomainValues[1].descr, QStringLiteral("Kunststoff"));
    // The hostile names are refused and traced; the other language's row is not taken.
    EXPECT_TRUE(layer.aColumns[2].aDomainValues.empty());
    EXPECT_TRUE(layer.aColumns[3].aDomainValues.empty());
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceMdb"), QStringLiteral("no lookup table \"lk_material; drop table kanal\"")));
    // kanal still has its row, so neither appended drop ran.
    sql::Rows still;
    ASSERT_TRUE(con.query(QStringLiteral("select count(*) from kanal"), still));
    EXPECT_EQ(still.value(0, 0).toInt(), 1);
}

TEST_P(SqlLayerOnBackend, SqlFunctionBindsValuesAndRunsOneReadOnlyStatement)
{
    exec(QStringLiteral("create table kanal (objectid integer, name varchar(40), laenge double precision)"));
    // The doubled quote stores a single quote, giving a name that holds a quote and a semicolon.
    exec(QStringLiteral("insert into kanal values (1, 'O''Brien; drop table kanal', 12.5), (2, 'b', 3)"));
    const int l = loadTable(QStringLiteral("kanal"));
    ASSERT_EQ(g.aLayers[size_t(l)].elementCount, 2);
    // By now the label parser's sql callback is the loader's function; every %sql below goes
    // through it.
    ASSERT_EQ(geoFunctionParser_sqlCallback, &datasourceMdb_sqlFunction);

    struct Case {
        const char* tmpl;
        int elem;
        const char* expected;
    };
    // [name] gives the same result with or without quotes around it, and the stored name comes
    // back unchanged, so the field is passed as a value rather than spliced into the text. Element
    // 1 has name b and gives 2. Two statements, a delete, and a failing select each give empty
    // text.
    const std::vector<Case> cases = {
        {"%sql(select objectid from kanal where name = '[name]')", 0, "1"},
        {"%sql(select count(*) from kanal where name = [name])", 0, "1"},
        {"%sql(select name from kanal where objectid = [objectid])", 0, "O'Brien; drop table kanal"},
        {"%sql(select objectid from kanal where name = '[name]')", 1, "2"},
        {"%sql(select 1; delete from kanal)", 0, ""},
        {"%sql(delete from kanal)", 0, ""},
        {"%sql(select nothing from nowhere)", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        // Expands the template for element c.elem of layer l.
        EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QString::fromUtf8(c.tmpl), l, c.elem), QString::fromUtf8(c.expected));
    }
    sql::Rows still;
    ASSERT_TRUE(con.query(QStringLiteral("select count(*) from kanal"), still));
    // Both rows are still there, so the delete ran in neither form.
    EXPECT_EQ(still.value(0, 0).toInt(), 2);
    // After the refused write the connection still reads and the test's own writes still work.
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("%sql(select max(objectid) from kanal)"), l, 0),
              QStringLiteral("2"));
    exec(QStringLiteral("insert into kanal values (3, 'c', 1)"));

    // A database that is not in the cache is not opened by the function.
    QString result = QStringLiteral("x");
    // result starts as x, so clearing it to empty can be seen.
    datasourceMdb_sqlFunction(dir.file(QStringLiteral("other.sqlite")), QStringLiteral("select 1"), {}, result);
    EXPECT_EQ(result, QString());
    EXPECT_EQ(datasourceMdb_findConnection(dir.file(QStringLiteral("other.sqlite"))), -1);
}

// The client libraries take a statement as a C string and stop at a NUL: a text holding one would run
// as a shorter statement than the one checked and traced. It is refused and runs nothing.
TEST_P(SqlLayerOnBackend, ATextHoldingANulIsRefusedAndRunsNothing)
{
    exec(QStringLiteral("create table gruppe (grp varchar(10), id integer)"));
    exec(QStringLiteral("insert into gruppe values ('a', 1), ('a', 2), ('a', 3), ('a', 4), ('a', 5)"));
    // "~" stands for the NUL.
    auto withNul = [](const char* text) { return QString::fromUtf8(text).replace(u'~', QChar(0)); };
    // Cut at the NUL, this delete would remove all five rows instead of one.
    const QString remove = withNul("delete from gruppe where grp = 'a'~ and id = 1");
    const QString count = withNul("select count(*) from gruppe where grp = 'a'~ and id = 1");
    const QString ids = withNul("select id from gruppe where grp = 'a'~ and id = 1");
    // A NUL inside a literal or a comment is refused as well, so the check does not depend on
    // where the NUL sits.
    const QString inLiteral = withNul("delete from gruppe where grp = 'a~' or id > 0");
    const QString inComment = withNul("delete from gruppe /* ~ */ where id = 1");
    TraceRecorder trace;
    // Refused writes return -1; a refused scalar read gives empty text and a refused row read
    // gives no rows.
    EXPECT_EQ(dbAccess_execute(con, remove), -1);
    EXPECT_EQ(dbAccess_execute(con, inLiteral), -1);
    EXPECT_EQ(dbAccess_execute(con, inComment), -1);
    EXPECT_EQ(dbAccess_getScalar(con, count), QString());
    EXPECT_EQ(dbAccess_getRows(con, ids).count(), 0);
    // Five calls, five messages: DBAccess traces each refusal once, at level 0, with this prefix.
    int refused = 0;
    for (const auto& m : trace.messages)
        refused += m.module == QLatin1String("DBAccess") && m.level == 0
                && m.text.startsWith(QLatin1String("Error (more than one statement): "));
    EXPECT_EQ(refused, 5);
    sql::Rows rows;
    ASSERT_TRUE(con.query(QStringLiteral("select count(*) from gruppe"), rows));
    // All five rows remain.
    EXPECT_EQ(rows.value(0, 0).toInt(), 5);
}

// Both backends for SqlLayerOnBackend; backendName makes the test names end in Sqlite or Postgres.
INSTANTIATE_TEST_SUITE_P(Backends, SqlLayerOnBackend, testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

// ---- the connection cache and the file test --------------------------------------------------------

TEST_F(SqlLayerTest, WholeFileCallCachesTheConnection)
{
    makeDatabase(Backend::Sqlite);
    exec(QStringLiteral("create table t (id integer)"));
    const size_t layers = g.aLayers.size();
    // Index -1 with a file name opens the database into the cache and adds no layer. The "/./" in
    // the path is dropped, so the cached name equals dbFile.
    datasourceMdb_loadLayer(g, -1, dir.path() + QStringLiteral("/./kanal.sqlite"));
    EXPECT_EQ(g.aLayers.size(), layers);
    ASSERT_EQ(datasourceMdb_connections.size(), 1u);
    EXPECT_EQ(datasourceMdb_connections[0].dbFilename, dbFile);
    EXPECT_TRUE(datasourceMdb_connections[0].isOpen());
    // With false, the lookup finds the cached entry without opening anything; getConnection with
    // true returns the cached connection object itself.
    EXPECT_EQ(datasourceMdb_getConnectionIndex(dbFile, false), 0);
    EXPECT_EQ(datasourceMdb_getConnection(dbFile, true), datasourceMdb_connections[0].connection.get());
    // A name that differs only in letter case finds no entry.
    EXPECT_EQ(datasourceMdb_getConnectionIndex(dir.file(QStringLiteral("KANAL.sqlite")), false), -1);
    // A file that is not in the cache has no qualifier.
    EXPECT_EQ(datasourceMdb_getQualifier(dir.file(QStringLiteral("none.sqlite"))), QString());
    // A database that cannot be opened stays cached, unopened.
    const int bad = datasourceMdb_getConnectionIndex(dir.file(QStringLiteral("missing.sqlite")), true);
    EXPECT_EQ(bad, 1);
    EXPECT_FALSE(datasourceMdb_connections[1].isOpen());
    // Asked again, the unopened entry is found at the same index instead of being added twice.
    EXPECT_EQ(datasourceMdb_getConnectionIndex(dir.file(QStringLiteral("missing.sqlite")), true), 1);
}

TEST_F(SqlLayerTest, QualifierOfADefinitionFile)
{
    makeDatabase(Backend::Sqlite);
    struct Case {
        QString firstLine;
        const char* qualifier;
    };
    const QString def = QStringLiteral("type=\"sqlite\" file=\"%1\"").arg(dbFile);
    // The cases are: double quotes; single quotes with spaces around =, with the entity text kept
    // as written; the key in upper case, which is not recognized; and a first line made by
    // stringCoding_encode, which is read back to the same qualifier.
    const std::vector<Case> cases = {
        {def + QStringLiteral(" qualifier=\"main\""), "main"},
        {def + QStringLiteral(" qualifier = 'a&amp;b'"), "a&amp;b"},
        {def + QStringLiteral(" QUALIFIER=\"main\""), ""},
        {stringCoding_encode(def + QStringLiteral(" qualifier=\"kv\""), 7), "kv"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.firstLine));
        // One file per case, because the cache keeps one entry per file name once it is made.
        const QString kds = dir.write(QStringLiteral("q%1.kds").arg(n++), (c.firstLine + QStringLiteral("\r\n")).toLatin1());
        // The qualifier is read from the cache entry, and a file with no entry has none (as in
        // WholeFileCallCachesTheConnection), so the entry is made first.
        datasourceMdb_getConnectionIndex(kds, true);
        EXPECT_EQ(datasourceMdb_getQualifier(kds), QString::fromUtf8(c.qualifier));
    }
}

TEST_F(SqlLayerTest, FileTest)
{
    makeDatabase(Backend::Sqlite);
    // A gdb_items table makes dbFile not count as such a file.
    exec(QStringLiteral("create table gdb_items (id integer)"));
    const QString kds = dir.write(QStringLiteral("x.kds"),
                                  QStringLiteral("type=\"sqlite\" file=\"%1\"\r\n").arg(dir.file(QStringLiteral("n.sqlite"))).toLatin1());
    // An empty file with the .sqlite name counts, and so does a .kds definition whose database
    // file does not exist.
    const QString plain = dir.write(QStringLiteral("p.sqlite"), QByteArray());
    struct Case {
        QString file;
        bool expected;
    };
    // dbFile is asked twice, and the second asking gives the same answer.
    const std::vector<Case> cases = {
        {dbFile, false},
        {plain, true},
        {kds, true},
        {dir.file(QStringLiteral("a.txt")), false},
        {dbFile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.file));
        EXPECT_EQ(datasourceMdb_isMdbFile(c.file), c.expected);
    }
    // The answer is remembered: the geodatabase is not asked again. Asking opened no connection of the
    // cache.
    ASSERT_TRUE(datasourceMdb_connections.empty());
    // With gdb_items gone the answer stays false, because it is remembered rather than asked
    // again.
    exec(QStringLiteral("drop table gdb_items"));
    EXPECT_FALSE(datasourceMdb_isMdbFile(dbFile));
}

// Counts calls of the pause hook. It is global because the hook set below captures nothing.
int g_pauses = 0;

TEST_F(SqlLayerTest, AskingWhetherAFileIsADatabaseReadsItQuietly)
{
    // A product database with a usage table: asking writes nothing into it.
    makeDatabase(Backend::Sqlite);
    // A usage table that must still have no rows after the question.
    exec(QStringLiteral("create table kv_se_inf (id integer, globalid varchar(38), a1 varchar(255), a2 varchar(255), "
                        "a3 varchar(255), a5 varchar(255), a6 varchar(255))"));
    exec(QStringLiteral("create table leitung (objectid integer)"));
    // An Access file that no driver opens (none here, or no database inside).
    const QString mdb = dir.write(QStringLiteral("alt.mdb"), QByteArray("not a database"));
    g_pauses = 0;
    // Any pause during the question would raise the count above 0.
    dbAccess_setPause([](int) { ++g_pauses; });
    // Collects messages shown to the user; none may appear.
    UserMessageRecorder shown;
    for (const QString& file : {dbFile, mdb}) {
        SCOPED_TRACE(u8(file));
        EXPECT_TRUE(datasourceMdb_isMdbFile(file));
    }
    EXPECT_EQ(g_pauses, 0);
    EXPECT_TRUE(shown.messages().isEmpty()) << u8(shown.messages().join(u'|'));
    sql::Rows rows;
    ASSERT_TRUE(con.query(QStringLiteral("select count(*) from kv_se_inf"), rows));
    EXPECT_EQ(rows.value(0, 0).toInt(), 0);
    // The question leaves no connection behind; loading opens the database as before.
    EXPECT_TRUE(datasourceMdb_connections.empty());
    // Loading afterwards opens the database, leaves exactly one cached connection, and gives valid
    // layer data.
    const int l = loadTable(QStringLiteral("leitung"));
    EXPECT_FALSE(g.aLayers[size_t(l)].isInvalidData);
    EXPECT_EQ(datasourceMdb_connections.size(), 1u);
}

TEST_F(SqlLayerTest, PendingChanges)
{
    makeDatabase(Backend::Sqlite);
    exec(QStringLiteral("create table t (objectid integer)"));
    exec(QStringLiteral("insert into t values (7), (8)"));
    const int l = loadTable(QStringLiteral("t"));
    // The same element twice makes one entry, holding objectid 8 and mode -1. addChange then adds
    // element 0 with mode 2, for a count of 2.
    datasourceMdb_addElementChange(g, l, 1);
    datasourceMdb_addElementChange(g, l, 1);
    datasourceMdb_addChange(g, 0, l, 0, 2);
    ASSERT_EQ(datasourceMdb_changeCount, 2);
    EXPECT_EQ(datasourceMdb_changeBuffer[0].objectid, 8);
    EXPECT_EQ(datasourceMdb_changeBuffer[0].changeMode, -1);
    EXPECT_EQ(datasourceMdb_changeBuffer[0].tableName, QStringLiteral("t"));
    EXPECT_EQ(datasourceMdb_changeBuffer[1].changeMode, 2);
    // Clearing for layer l sets the count to 0, and the first slot's layerIndex reads -1
    // afterwards.
    datasourceMdb_clearChangeBuffer(l);
    EXPECT_EQ(datasourceMdb_changeCount, 0);
    EXPECT_EQ(datasourceMdb_changeBuffer[0].layerIndex, -1);
    // A reload drops the list too.
    datasourceMdb_addElementChange(g, l, 0);
    loadTable(QStringLiteral("t"));
    EXPECT_EQ(datasourceMdb_changeCount, 0);
}

// ---- query layers and joins -----------------------------------------------------------------------------

// The statements a query layer ran while the trace recorded.
int statementsRunIn(const TraceRecorder& trace)
{
    // Each statement a query layer runs is traced once with this prefix, so the number of those
    // messages is the number of statements.
    int n = 0;
    for (const auto& m : trace.messages)
        if (m.module == QLatin1String("datasourceDbQuery") && m.text.startsWith(QLatin1String("query sql exe: ")))
            ++n;
    return n;
}

// Adds, on each backend, a table eigentum of five rows: keys a, B, C, and one with a quote and a
// semicolon, each with empty teil, plus a row with an empty key and teil T2.
class QueryLayerTest : public SqlLayerTest, public testing::WithParamInterface<Backend> {
protected:
    void SetUp() override
    {
        SqlLayerTest::SetUp();
        makeDatabase(GetParam());
        exec(QStringLiteral("create table eigentum (objectid integer, schluessel varchar(20), teil varchar(10), besitzer varchar(40))"));
        exec(QStringLiteral("insert into eigentum values (1, 'a', '', 'Anna'), (2, 'B', '', 'Beat'), (3, 'C', '', 'Cla'), "
                            "(4, 'O''Brien; x', '', 'Quote'), (5, '', 'T2', 'Zweite')"));
    }
    // The first line names the database by its bare file name; the .qry file is written into the
    // same directory.
    QString writeQry(const QString& name, const QString& body)
    {
        return dir.write(name, (QStringLiteral("dbfilename=%1\r\n").arg(fileFunc_extractFileName(dbFile)) + body).toLatin1());
    }
    // A layer "haltung" with the key columns k1, k2 joined to the query layer.
    int keyLayer(const std::vector<std::pair<QString, QString>>& keys, const QString& joinTable)
    {
        // Both columns get their values per element, and the join matches k1 with schluessel and
        // k2 with teil.
        const int l = geoData_addLayer(g);
        TLayer& layer = g.aLayers[size_t(l)];
        layer.tableName = QStringLiteral("haltung");
        geoData_addColumn(layer, QStringLiteral("k1"), QString());
        geoData_addColumn(layer, QStringLiteral("k2"), QString());
        layer.joinTablename = joinTable;
        layer.dataColLink1 = QStringLiteral("k1");
        layer.dataColLink2 = QStringLiteral("k2");
        layer.joinColLink1 = QStringLiteral("schluessel");
        layer.joinColLink2 = QStringLiteral("teil");
        for (const auto& [k1, k2] : keys) {
            const int e = geoData_addElement(g, l, false, 1);
            geoData_setValue(g.aLayers[size_t(l)].aElements[size_t(e)], 0, k1);
            geoData_setValue(g.aLayers[size_t(l)].aElements[size_t(e)], 1, k2);
        }
        return l;
    }
    // The rows of the table the query layers read (-1 when it cannot be counted).
    int ownerRows()
    {
        sql::Rows rows;
        // A failed count gives -1, which never equals the 5 the tests expect.
        return con.query(QStringLiteral("select count(*) from eigentum"), rows) ? rows.value(0, 0).toInt() : -1;
    }
    // The owner of each element's joined element ('-' for none).
    QStringList joinedOwners(int l, int j)
    {
        QStringList out;
        for (int e = 0; e < g.aLayers[size_t(l)].elementCount; ++e) {
            // A joinedElemIndex below 0 means the element found no partner.
            const int k = g.aLayers[size_t(l)].aElements[size_t(e)].joinedElemIndex;
            out.append(k < 0 ? QStringLiteral("-")
                             : geoData_getValue(g.aLayers[size_t(j)].aElements[size_t(k)],
                                                geoData_getColIndex(g, j, QStringLiteral("besitzer"))));
        }
        return out;
    }
};

TEST_P(QueryLayerTest, LayerFromDefinition)
{
    // A type follows the name after a comma or a semicolon. The key is read in any letter case and
    // with spaces around =, and a column without a type gets an empty one.
    writeQry(QStringLiteral("eig.qry"),
                                 QStringLiteral("sqlvaluequery=select * from eigentum where schluessel = '[queryLoadValue1]'\r\n"
                                                "column=objectid, longint\r\ncolumn=schluessel\r\nColumn = besitzer;char(40)\r\n"));
    // The "/sub/../" part is resolved. The layer is named after the file, its table after the
    // file's base name, and no element is loaded yet.
    datasourceDbQuery_loadLayer(g, -1, dir.path() + QStringLiteral("/sub/../eig.qry"));
    ASSERT_EQ(g.aLayers.size(), 1u);
    const TLayer& layer = g.aLayers[0];
    EXPECT_EQ(layer.layerName, QStringLiteral("eig.qry"));
    EXPECT_EQ(layer.tableName, QStringLiteral("eig"));
    EXPECT_EQ(layer.graphicType, gtAttr);
    EXPECT_EQ(layer.elementCount, 0);
    ASSERT_EQ(layer.aColumns.size(), 3u);
    EXPECT_EQ(layer.aColumns[0].colType, QStringLiteral("longint"));
    EXPECT_EQ(layer.aColumns[1].name, QStringLiteral("schluessel"));
    EXPECT_EQ(layer.aColumns[1].colType, QString());
    EXPECT_EQ(layer.aColumns[2].name, QStringLiteral("besitzer"));
    EXPECT_EQ(layer.aColumns[2].colType, QStringLiteral("char(40)"));

    // A tablename line sets the table name, keeping its letter case.
    const QString named = writeQry(QStringLiteral("zwei.qry"), QStringLiteral("tablename=Eigentum\r\ncolumn=objectid\r\n"));
    datasourceDbQuery_loadLayer(g, -1, named);
    EXPECT_EQ(g.aLayers[1].tableName, QStringLiteral("Eigentum"));
    // A file that is not there makes no layer.
    datasourceDbQuery_loadLayer(g, -1, dir.file(QStringLiteral("fehlt.qry")));
    EXPECT_EQ(g.aLayers.size(), 2u);
}

TEST_P(QueryLayerTest, JoinFetchesMissingKeysOnce)
{
    // The quoted and the bare load values both become ? markers, as the trace below shows.
    // $(qualifier) is empty here because no definition gives one. fieldCalc fills label from
    // besitzer and schluessel.
    const QString qry = writeQry(
        QStringLiteral("eigentum.qry"),
        QStringLiteral("sqlvaluequery=select objectid, schluessel, teil, besitzer from $(qualifier)eigentum "
                       "where upper(schluessel) = upper('[queryLoadValue1]') or (teil = [queryLoadValue2] and teil <> '')\r\n"
                       "column=objectid\r\ncolumn=schluessel\r\ncolumn=teil\r\ncolumn=besitzer\r\ncolumn=label\r\n"
                       "fieldCalc=targetColname=label, formula=\"[besitzer] ([schluessel])\"\r\n"));
    // The query layer is loaded first, so it is layer 0.
    datasourceDbQuery_loadLayer(g, -1, qry);
    const int j = 0;
    // Seven keys: B; C; A, which differs from the stored a only in case; the key with the quote;
    // T2 through the second part; a pair of empty values; and nix, which matches nothing.
    const int l = keyLayer({{"B", ""}, {"C", ""}, {"A", ""}, {"O'Brien; x", ""}, {"", "T2"}, {"", ""}, {"nix", ""}},
                           QStringLiteral("eigentum"));
    TraceRecorder trace;
    geoJoinedData_joinLayer(g, l);
    // "A" differs from the fetched key "a" only in case: found after its fetch.
    EXPECT_EQ(joinedOwners(l, j), (QStringList{"Beat", "Cla", "Anna", "Quote", "Zweite", "-", "-"}));
    // Five elements, since each fetched row is added once. The pair of empty values runs no fetch,
    // so seven keys cost six statements.
    EXPECT_EQ(g.aLayers[size_t(j)].elementCount, 5);
    // The label formula gives besitzer followed by schluessel in parentheses.
    EXPECT_EQ(geoData_getValueByName(g, j, 0, QStringLiteral("label")), QStringLiteral("Beat (B)"));
    auto statementsRun = [&] { return statementsRunIn(trace); };
    // One fetch per missing key: B, C, A, the quote, T2 and "nix".
    EXPECT_EQ(statementsRun(), 6);
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceDbQuery"),
                               QStringLiteral("query sql exe: select objectid, schluessel, teil, besitzer from eigentum "
                                              "where upper(schluessel) = upper(?) or (teil = ? and teil <> '')")));
    // A second join runs no statement and links the same elements.
    trace.clear();
    // Every key is known now, nix included although its fetch found nothing, so no statement runs.
    geoJoinedData_joinLayer(g, l);
    EXPECT_EQ(statementsRun(), 0);
    EXPECT_EQ(g.aLayers[size_t(j)].elementCount, 5);
    EXPECT_EQ(joinedOwners(l, j), (QStringList{"Beat", "Cla", "Anna", "Quote", "Zweite", "-", "-"}));
    EXPECT_EQ(ownerRows(), 5);
}

TEST_P(QueryLayerTest, StatementsThatAreRefused)
{
    // The definition holds two statements; the fetch for key a is refused and traces an SQL error.
    const QString two = writeQry(QStringLiteral("zwei.qry"),
                                 QStringLiteral("sqlvaluequery=select * from eigentum where schluessel = [queryLoadValue1]; delete from eigentum\r\n"
                                                "column=objectid\r\n"));
    datasourceDbQuery_loadLayer(g, -1, two);
    TraceRecorder trace;
    // Fetches key a for layer 0 directly, without a join.
    datasourceDbQuery_loadQuery(g, 0, QStringLiteral("a"), QString());
    EXPECT_EQ(g.aLayers[0].elementCount, 0);
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceDbQuery"), QStringLiteral("SQL-Error")));
    EXPECT_EQ(ownerRows(), 5);
}

TEST_P(QueryLayerTest, LoadValuesInsideLongerLiteralsAreBound)
{
    struct Case {
        const char* where;
        std::vector<std::pair<QString, QString>> keys;
        QStringList owners;
        const char* executed;  // the statement's condition as run
    };
    // A load value inside a longer literal splits it: the text around the value stays literal and
    // is joined to the ? with ||, so 'S-[queryLoadValue1]' runs as ('S-' || ?). A second value
    // that fills a whole literal becomes teil = ?, bound to empty text.
    const Case cases[] = {
        {"schluessel like '[queryLoadValue1]%' and teil = '[queryLoadValue2]'", {{"B", ""}}, {"Beat"},
         "schluessel like (? || '%') and teil = ?"},
        {"'S-' || schluessel = 'S-[queryLoadValue1]'", {{"C", ""}}, {"Cla"}, "'S-' || schluessel = ('S-' || ?)"},
        // A value with a quote and a semicolon inside a literal stays a value.
        {"schluessel like '%[queryLoadValue1]' and teil = '[queryLoadValue2]'", {{"O'Brien; x", ""}}, {"Quote"},
         "schluessel like ('%' || ?) and teil = ?"},
        // Quotes doubled inside the literal stay with their piece.
        {"'it''s ' || schluessel = 'it''s [queryLoadValue1]'", {{"a", ""}}, {"Anna"},
         "'it''s ' || schluessel = ('it''s ' || ?)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The index that the next loaded query layer will get.
        const int j = int(g.aLayers.size());
        const QString qry = writeQry(QStringLiteral("literal%1.qry").arg(++n),
                                     QStringLiteral("sqlvaluequery=select objectid, schluessel, teil, besitzer from eigentum where ")
                                         + QString::fromUtf8(c.where)
                                         + QStringLiteral("\r\ncolumn=objectid\r\ncolumn=schluessel\r\ncolumn=teil\r\ncolumn=besitzer\r\n"));
        datasourceDbQuery_loadLayer(g, -1, qry);
        // The join table name is the base name of the .qry file, which is the query layer's table
        // name.
        const int l = keyLayer(c.keys, QStringLiteral("literal%1").arg(n));
        TraceRecorder trace;
        geoJoinedData_joinLayer(g, l);
        EXPECT_EQ(joinedOwners(l, j), c.owners);
        EXPECT_TRUE(trace.contains(QStringLiteral("datasourceDbQuery"),
                                   QStringLiteral("query sql exe: select objectid, schluessel, teil, besitzer from eigentum where ")
                                       + QString::fromUtf8(c.executed)));
        // No step of the join may have traced an SQL error.
        for (const auto& m : trace.messages)
            EXPECT_FALSE(m.text.contains(QStringLiteral("SQL-Error"))) << u8(m.text);
    }
    EXPECT_EQ(ownerRows(), 5);
}

TEST_P(QueryLayerTest, AFailedFetchIsShownToTheUserAndTriedAgain)
{
    // nichtda is not a column of eigentum, so every fetch fails.
    const QString qry = writeQry(QStringLiteral("kaputt.qry"),
                                 QStringLiteral("sqlvaluequery=select objectid, schluessel, teil, besitzer from eigentum "
                                                "where nichtda = '[queryLoadValue1]'\r\n"
                                                "column=objectid\r\ncolumn=schluessel\r\ncolumn=teil\r\ncolumn=besitzer\r\n"));
    datasourceDbQuery_loadLayer(g, -1, qry);
    const int l = keyLayer({{"B", ""}, {"C", ""}}, QStringLiteral("kaputt"));
    // A message with no module, at level 0, naming the file counts as one shown to the user.
    auto shown = [](const TraceRecorder& trace) {
        int n = 0;
        for (const auto& m : trace.messages)
            if (m.module.isEmpty() && m.level == 0 && m.text.contains(QStringLiteral("kaputt.qry")))
                ++n;
        return n;
    };
    auto executed = [](const TraceRecorder& trace) { return statementsRunIn(trace); };
    TraceRecorder trace;
    geoJoinedData_joinLayer(g, l);
    EXPECT_EQ(joinedOwners(l, 0), (QStringList{"-", "-"}));
    // The user is told once for the statement, not once per key.
    EXPECT_EQ(shown(trace), 1);
    // Both keys are still fetched after the first failure.
    EXPECT_EQ(executed(trace), 2);
    // A failed fetch is not taken as done: the next join asks again.
    trace.clear();
    geoJoinedData_joinLayer(g, l);
    // Both keys are fetched again.
    EXPECT_EQ(executed(trace), 2);
}

TEST_P(QueryLayerTest, DollarQuotesAndCommentsCannotHideASecondStatement)
{
    // The four statements are: dollar quotes, untagged and tagged, holding a lone quote; a quote
    // in a block comment and one in a line comment; and nested block comments, read either way as
    // in WhereClausesCannotHideASecondStatement.
    const char* const statements[] = {
        "select $$'$$ as x; delete from eigentum; select $$'$$ as y",
        "select $q$ ' $q$ as x; delete from eigentum; select $q$ ' $q$ as y",
        "select 1 as x /* ' */; delete from eigentum -- '",
        "select 1 as x /* /* */ ; delete from eigentum; /* */ */",
    };
    int n = 0;
    for (const char* statement : statements) {
        SCOPED_TRACE(statement);
        const QString qry = writeQry(QStringLiteral("hidden%1.qry").arg(++n),
                                     QStringLiteral("sqlvaluequery=") + QString::fromUtf8(statement) + QStringLiteral("\r\ncolumn=x\r\n"));
        datasourceDbQuery_loadLayer(g, -1, qry);
        // Fetches key a for the layer just loaded.
        datasourceDbQuery_loadQuery(g, int(g.aLayers.size()) - 1, QStringLiteral("a"), QString());
        EXPECT_EQ(g.aLayers.back().elementCount, 0);
        EXPECT_EQ(ownerRows(), 5);
    }
}

// A NUL in the statement of a query file would cut the statement short in the client library: the
// fetch is refused as a statement that is not one, and the user is told.
TEST_P(QueryLayerTest, AStatementHoldingANulIsRefused)
{
    // Cut at the NUL, the statement would fetch every row instead of one.
    QByteArray body =
        "sqlvaluequery=select objectid, schluessel, teil, besitzer from eigentum where (schluessel = "
        "'[queryLoadValue1]' or objectid > 0)~ and objectid = 1\r\ncolumn=objectid\r\ncolumn=schluessel\r\n"
        "column=teil\r\ncolumn=besitzer\r\n";
    // The NUL is put into the raw bytes; fromLatin1 keeps it as a character of the QString that is
    // written.
    body.replace('~', QByteArray(1, '\0'));
    const QString qry = writeQry(QStringLiteral("nul.qry"), QString::fromLatin1(body));
    datasourceDbQuery_loadLayer(g, -1, qry);
    ASSERT_EQ(g.aLayers.size(), 1u);
    const int l = keyLayer({{"a", ""}}, QStringLiteral("nul"));
    TraceRecorder trace;
    geoJoinedData_joinLayer(g, l);
    // The refused fetch adds no element.
    EXPECT_EQ(g.aLayers[0].elementCount, 0);
    EXPECT_EQ(joinedOwners(l, 0), (QStringList{"-"}));
    EXPECT_TRUE(
        trace.contains(QStringLiteral("datasourceDbQuery"), QStringLiteral("SQL-Error (more than one statement): ")));
    // The user is told with a message that names the file.
    bool told = false;
    for (const auto& m : trace.messages)
        told = told || (m.module.isEmpty() && m.level == 0 && m.text.contains(QStringLiteral("nul.qry")));
    EXPECT_TRUE(told);
    EXPECT_EQ(ownerRows(), 5);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueryLayerTest, testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

TEST_F(SqlLayerTest, JoinWithoutQueryAndQualifier)
{
    makeDatabase(Backend::Sqlite);
    exec(QStringLiteral("create table eigentum (schluessel varchar(20), besitzer varchar(40))"));
    exec(QStringLiteral("insert into eigentum values ('x', 'Xaver')"));
    // The qualifier of the definition file goes before the table name.
    const QString kds = dir.write(QStringLiteral("q.kds"),
                                  QStringLiteral("type=\"sqlite\" file=\"%1\" qualifier=\"main\"\r\n").arg(dbFile).toLatin1());
    // $(QUALIFIER) in upper case is expanded too, to the definition's qualifier plus a dot, while
    // the definition's own key must be lower case, as QualifierOfADefinitionFile shows.
    const QString qry = dir.write(QStringLiteral("e.qry"),
                                  QByteArray("dbfilename=q.kds\r\nsqlvaluequery=select * from $(QUALIFIER)eigentum where schluessel = [queryLoadValue1]\r\n"
                                             "column=schluessel\r\ncolumn=besitzer\r\n"));
    datasourceDbQuery_loadLayer(g, -1, qry);
    TraceRecorder trace;
    // Key x fetches Xaver's row through the qualified table.
    datasourceDbQuery_loadQuery(g, 0, QStringLiteral("x"), QString());
    ASSERT_EQ(g.aLayers[0].elementCount, 1);
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceDbQuery"), QStringLiteral("from main.eigentum where schluessel = ?")));
    // The query module keeps its own connection list, and its entry records the definition file,
    // not the database file.
    EXPECT_EQ(datasourceDbQuery_connections[0].Qualifier, QStringLiteral("main"));
    EXPECT_EQ(datasourceDbQuery_connections[0].dbFilename, kds);

    // A plain join table: a key differing in case is not found without a fetch; missing columns or
    // table give no links.
    const int plain = geoData_addLayer(g);
    // The plain join table holds keys q and R; the joining layer holds q, r and R.
    g.aLayers[size_t(plain)].tableName = QStringLiteral("plain");
    geoData_addColumn(g.aLayers[size_t(plain)], QStringLiteral("key"), QString());
    for (const char* k : {"q", "R"}) {
        const int e = geoData_addElement(g, plain, false, 1);
        geoData_setValue(g.aLayers[size_t(plain)].aElements[size_t(e)], 0, QString::fromUtf8(k));
    }
    const int l = geoData_addLayer(g);
    geoData_addColumn(g.aLayers[size_t(l)], QStringLiteral("k"), QString());
    for (const char* k : {"q", "r", "R"}) {
        const int e = geoData_addElement(g, l, false, 1);
        geoData_setValue(g.aLayers[size_t(l)].aElements[size_t(e)], 0, QString::fromUtf8(k));
    }
    struct Case {
        const char* joinTable;
        const char* dataCol;
        const char* joinCol;
        std::vector<int> joined;
    };
    // Table and column names match in any letter case, but key values match only exactly: r finds
    // nothing and R finds element 1. A missing table or link column gives no link at all.
    const std::vector<Case> cases = {
        {"plain", "k", "key", {0, -1, 1}},
        {"PLAIN", "k", "KEY", {0, -1, 1}},
        {"nothere", "k", "key", {-1, -1, -1}},
        {"plain", "nothere", "key", {-1, -1, -1}},
        {"plain", "k", "nothere", {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joinTable);
        TLayer& layer = g.aLayers[size_t(l)];
        layer.joinTablename = QString::fromUtf8(c.joinTable);
        layer.dataColLink1 = QString::fromUtf8(c.dataCol);
        layer.joinColLink1 = QString::fromUtf8(c.joinCol);
        // Each join replaces all earlier links: the last three cases come after cases that made
        // links, yet expect -1 everywhere.
        geoJoinedData_joinLayer(g, l);
        for (int e = 0; e < 3; ++e)
            EXPECT_EQ(g.aLayers[size_t(l)].aElements[size_t(e)].joinedElemIndex, c.joined[size_t(e)]) << e;
    }
}

} // namespace
