// The geodatabase layer on an enterprise geodatabase in PostgreSQL: the same schema text built as a
// file geodatabase and in PostgreSQL reads and writes alike; ids from the geodatabase's allocation
// across connections; edit sessions as transactions (a commit that fails keeps nothing); versioned
// tables not written; where clauses with a second statement refused; no password in any message; a
// server that stops answering given up within the connection's limit.

#include "platform/gdb/gdb.h"
#include "platform/sqldb.h"
#include "platform/textfold.h"
#include "tests/support/pgfaultproxy.h"
#include "tests/support/pgtestserver.h"
#include "tests/platform/platformtest.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <clocale>
#include <mutex>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

using namespace gdb;

const QString kSchema = QStringLiteral(R"(
domain dKind short: 1=Beton | 2=Steinzeug
table orders
field nummer string 20
field globalid globalid
row nummer=existing | globalid={0E000000-0000-4000-8000-000000000001}
row nummer=Abc | globalid={0E000000-0000-4000-8000-000000000002}
row nummer=it's | globalid={0E000000-0000-4000-8000-000000000003}
table vals
field s string 10
field i long
field h short domain=dKind
field d double
field f float
field t date
field g guid
field b blob
row s=it's | i=-5 | h=1 | d=1.5E-7 | f=0.1 | t=24.12.2020 | g={0E000000-0000-4000-8000-0000000000AA}
row s=ABC | i=2147483647 | h=2 | d=12345.678 | t=01.01.2021 14:30:15
row s=abc
table points point epsg=2056
field name string 20
row name=P1 | shape=POINT(2600000 1200000)
row name=P2
table lines polyline epsg=2056
field name string 20
row name=L1 | shape=LINESTRING(2600000 1200000,2600010 1200010)
row name=L2 | shape=COMPOUNDCURVE(CIRCULARSTRING(2600000 1200000,2600001 1200001,2600002 1200000))
row name=L3 | shape=MULTILINESTRING((2600000 1200000,2600001 1200001),(2600002 1200002,2600003 1200003))
)");

const QStringList kTables = {QStringLiteral("orders"), QStringLiteral("vals"), QStringLiteral("points"),
                             QStringLiteral("lines")};

// The fields of a table as comparable text (names with A-Z folded).
QStringList fieldsOf(const Table& t)
{
    QStringList r;
    for (int i = 0; i < t.fieldCount(); ++i) {
        const Field f = t.field(i);
        const CodedDomain d = t.fieldDomain(i);
        QStringList codes;
        for (const CodedValue& v : d.values)
            codes << v.code + u'=' + v.name;
        // GDAL writes 12 as the length of the object id into the definitions; ArcGIS says 4.
        r << QStringLiteral("%1 %2 %3 %4 %5")
                 .arg(platform_lowerAZ(f.name), fieldType_esriName(f.type))
                 .arg(f.type == FieldType::OID ? 0 : f.length)
                 .arg(f.domainName, codes.join(u','));
    }
    return r;
}

// One line per row in the order of the cursor: object id, every value as text, the shape as WKT.
QStringList rowsOf(const Table& t, const QueryFilter& filter = QueryFilter(), Status* status = nullptr)
{
    QStringList r;
    Cursor c = t.search(filter, status);
    if (!c)
        return {QStringLiteral("<no cursor>")};
    while (Row row = c.next()) {
        QStringList values{QString::number(row.oid())};
        for (int i = 0; i < t.fieldCount(); ++i)
            values << (t.field(i).type == FieldType::Blob ? QString::fromLatin1(row.value(i).toByteArray().toHex())
                                                          : row.valueText(i));
        if (t.isFeatureClass())
            values << row.shape().toWkt();
        r << values.join(u'|');
    }
    return r;
}

class GdbPostgres : public testing::Test {
protected:
    void SetUp() override
    {
        server = pgtest::Server::instance();
        ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
        QString error;
        database = server->createDatabase(QStringLiteral("gdbpg"), true, &error);
        ASSERT_FALSE(database.isEmpty()) << error.toStdString();
        conn.host = server->socketDir();
        conn.port = server->port();
        conn.database = database;
        conn.user = server->superUser();
        conn.schema = QStringLiteral("kanal");
        conn.pathName = dir.file(QStringLiteral("kanal.sde"));
    }

    void build(const QString& schemaText = kSchema)
    {
        const Status s = fixture_buildPostgres(conn, QStringLiteral("kanal"), schemaText);
        ASSERT_TRUE(s.ok()) << s.message.toStdString();
        ws = Workspace::openPostgres(conn, &s_);
        ASSERT_TRUE(ws) << s_.message.toStdString();
    }
    void buildBoth(const QString& schemaText = kSchema)
    {
        build(schemaText);
        ASSERT_TRUE(fixtureBuilt(dir.file(QStringLiteral("same.gdb")), schemaText));
        fileWs = Workspace::open(dir.file(QStringLiteral("same.gdb")));
        ASSERT_TRUE(fileWs);
    }
    bool sql(const QString& statements)
    {
        QString error;
        const bool ok = server->execute(database, statements, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    qint64 count(const QString& table)
    {
        sql::Connection c;
        EXPECT_TRUE(c.open(server->params(database)));
        sql::Rows rows;
        EXPECT_TRUE(c.query(QStringLiteral("select count(*) from kanal.") + table, rows)) << c.lastError().toStdString();
        return rows.value(0, 0).toLongLong();
    }

    pgtest::Server* server = nullptr;
    QString database;
    PostgresConnection conn;
    TestDir dir;
    Workspace ws;
    Workspace fileWs;
    Status s_;
};

TEST_F(GdbPostgres, OpensAsEnterpriseWorkspaceWithConnectionProperties)
{
    build();
    EXPECT_EQ(ws.kind(), WorkspaceKind::Enterprise);
    EXPECT_FALSE(ws.isReadOnly());
    EXPECT_EQ(ws.pathName(), conn.pathName);
    EXPECT_EQ(ws.connectionProperty(QStringLiteral("INSTANCE")), conn.host + u':' + QString::number(conn.port));
    EXPECT_EQ(ws.connectionProperty(QStringLiteral("server")), conn.host);
    EXPECT_EQ(ws.connectionProperty(QStringLiteral("DATABASE")), database);
    EXPECT_EQ(ws.connectionProperty(QStringLiteral("USER")), server->superUser());
    EXPECT_EQ(ws.connectionProperty(QStringLiteral("SCHEMA")), QStringLiteral("kanal"));
    EXPECT_EQ(ws.connectionProperty(QStringLiteral("PASSWORD")), QString());
    QStringList names = ws.tableNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("kanal.lines"), QStringLiteral("kanal.orders"), QStringLiteral("kanal.points"),
                                  QStringLiteral("kanal.vals")}));
    EXPECT_EQ(ws.domainNames(), QStringList{QStringLiteral("dKind")});
}

TEST_F(GdbPostgres, TablesByNameIgnoringCaseAndByOwner)
{
    build();
    struct Case {
        QString name;
        bool found;
    };
    const Case cases[] = {
        {QStringLiteral("orders"), true},          {QStringLiteral("ORDERS"), true},
        {QStringLiteral("kanal.Orders"), true},    {QStringLiteral("KANAL.orders"), true},
        {QStringLiteral("db.kanal.orders"), true}, {QStringLiteral("other.orders"), false},
        {QStringLiteral("nothere"), false},        {QString(), false},
        {QStringLiteral("spatial_ref_sys"), false},   // PostGIS's own table is no table of the data
    };
    for (const Case& c : cases) {
        Status s;
        const Table t = ws.openTable(c.name, &s);
        EXPECT_EQ(!t.isNull(), c.found) << c.name.toStdString();
        EXPECT_EQ(s.ok(), c.found) << c.name.toStdString();
        if (t) {
            EXPECT_EQ(t.name(), QStringLiteral("orders"));
            EXPECT_EQ(t, ws.openTable(QStringLiteral("orders")));   // one table object per table
        } else {
            EXPECT_EQ(s.code, StatusCode::NotFound) << c.name.toStdString();
        }
    }
}

TEST_F(GdbPostgres, FieldsAndRowsEqualTheFileGeodatabasesForTheSameSchema)
{
    buildBoth();
    for (const QString& name : kTables) {
        SCOPED_TRACE(name.toStdString());
        const Table pg = ws.openTable(name);
        const Table file = fileWs.openTable(name);
        ASSERT_TRUE(pg);
        ASSERT_TRUE(file);
        EXPECT_EQ(fieldsOf(pg), fieldsOf(file));
        EXPECT_EQ(platform_lowerAZ(pg.oidFieldName()), QStringLiteral("objectid"));
        EXPECT_EQ(platform_lowerAZ(pg.globalIdFieldName()), platform_lowerAZ(file.globalIdFieldName()));
        EXPECT_EQ(pg.shapeType(), file.shapeType());
        EXPECT_EQ(pg.spatialReference().epsgCode(), file.spatialReference().epsgCode());
        EXPECT_EQ(pg.rowCount(), file.rowCount());
        const QStringList rows = rowsOf(pg);
        EXPECT_EQ(rows, rowsOf(file));
        EXPECT_FALSE(rows.isEmpty());
        // Rows by object id.
        for (const QString& line : rows) {
            const qint64 oid = line.section(u'|', 0, 0).toLongLong();
            const Row r = pg.getRow(oid);
            ASSERT_TRUE(r);
            EXPECT_EQ(r.oid(), oid);
            EXPECT_EQ(r.valueText(pg.fieldCount() - 1), file.getRow(oid).valueText(file.fieldCount() - 1));
        }
        Status s;
        EXPECT_TRUE(pg.getRow(999, &s).isNull());
        EXPECT_EQ(s.code, StatusCode::NotFound);
    }
    // Values arrive with the types of the file geodatabase's rows.
    const Table vals = ws.openTable(QStringLiteral("vals"));
    const Row first = vals.getRow(1);
    const QVariantList expected = {1, QStringLiteral("it's"), -5, 1, 1.5E-7, double(0.1f),
                                   QDateTime(QDate(2020, 12, 24), QTime(0, 0)),
                                   QStringLiteral("{0E000000-0000-4000-8000-0000000000AA}"), QVariant()};
    for (int i = 0; i < vals.fieldCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(first.value(i).typeId(), expected[i].typeId());
        EXPECT_EQ(first.value(i), expected[i]);
    }
}

TEST_F(GdbPostgres, FiltersFindTheSameRowsAsInTheFileGeodatabase)
{
    buildBoth();
    struct Case {
        QString table;
        QueryFilter filter;
        int rows;
    };
    const Case cases[] = {
        {QStringLiteral("orders"), QueryFilter(), 3},
        {QStringLiteral("orders"), QueryFilter::equals(QStringLiteral("nummer"), QStringLiteral("existing")), 1},
        // The builders compare text ignoring the case of A-Z, as the file geodatabase does.
        {QStringLiteral("orders"), QueryFilter::equals(QStringLiteral("NUMMER"), QStringLiteral("ABC")), 1},
        {QStringLiteral("orders"), QueryFilter::equals(QStringLiteral("nummer"), QStringLiteral("it's")), 1},
        {QStringLiteral("orders"), QueryFilter::equals(QStringLiteral("nummer"), QStringLiteral("x' or '1'='1")), 0},
        {QStringLiteral("orders"),
         QueryFilter::equals(QStringLiteral("globalid"), QStringLiteral("{0e000000-0000-4000-8000-000000000002}")), 1},
        {QStringLiteral("orders"),
         QueryFilter::equalsAny({QStringLiteral("nummer"), QStringLiteral("globalid")}, QStringLiteral("existing")), 1},
        {QStringLiteral("orders"), QueryFilter::equalsAny({}, QStringLiteral("x")), 0},
        {QStringLiteral("vals"), QueryFilter::equals(QStringLiteral("s"), QStringLiteral("abc")), 2},
        {QStringLiteral("vals"),
         QueryFilter::equals(QStringLiteral("s"), QStringLiteral("abc")).andEquals(QStringLiteral("i"), QStringLiteral("2147483647")),
         1},
        {QStringLiteral("vals"), QueryFilter::equals(QStringLiteral("h"), QStringLiteral("2")), 1},
        {QStringLiteral("vals"), QueryFilter::equals(QStringLiteral("objectid"), QStringLiteral("3")), 1},
        // Hand-written clauses in the dialect both understand.
        {QStringLiteral("vals"), QueryFilter(QStringLiteral("i > 0")), 1},
        {QStringLiteral("vals"), QueryFilter(QStringLiteral("s = 'it''s' or i is null")), 2},
        {QStringLiteral("vals"), QueryFilter(QStringLiteral("1=2")), 0},
        {QStringLiteral("vals"), QueryFilter(QStringLiteral("s = 'a;b'")), 0},   // a ';' inside a literal is text
        {QStringLiteral("points"), QueryFilter(QStringLiteral("name = 'P2'")), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.whereClause().toStdString());
        const Table pg = ws.openTable(c.table);
        const Table file = fileWs.openTable(c.table);
        Status s;
        EXPECT_EQ(pg.rowCount(c.filter, &s), c.rows);
        EXPECT_TRUE(s.ok()) << s.message.toStdString();
        EXPECT_EQ(file.rowCount(c.filter), c.rows);
        EXPECT_EQ(rowsOf(pg, c.filter), rowsOf(file, c.filter));
    }
}

TEST_F(GdbPostgres, ValueListsAndSubFieldsReadAsInTheFileGeodatabase)
{
    buildBoth();
    struct Case {
        QString table;
        QStringList columns;
        QStringList values;
        QStringList subFields;
        int rows;
    };
    const Case cases[] = {
        {QStringLiteral("orders"), {QStringLiteral("nummer")}, {QStringLiteral("EXISTING"), QStringLiteral("it's")}, {}, 2},
        {QStringLiteral("orders"),
         {QStringLiteral("NUMMER"), QStringLiteral("globalid")},
         {QStringLiteral("{0e000000-0000-4000-8000-000000000002}"), QStringLiteral("x\\\"y"), QStringLiteral("abc")},
         {QStringLiteral("nummer")},
         1},
        {QStringLiteral("orders"), {QStringLiteral("nummer")}, {}, {}, 0},
        {QStringLiteral("vals"), {QStringLiteral("s")}, {QStringLiteral("abc"), QStringLiteral("none")}, {QStringLiteral("i")}, 2},
        {QStringLiteral("vals"), {}, {}, {QStringLiteral("t"), QStringLiteral("g")}, 3},
        {QStringLiteral("lines"), {QStringLiteral("name")}, {QStringLiteral("l1"), QStringLiteral("L3")}, {QStringLiteral("shape")}, 2},
    };
    for (const Case& c : cases) {
        QueryFilter f = c.columns.isEmpty() && c.values.isEmpty() ? QueryFilter() : QueryFilter::equalsAnyOf(c.columns, c.values);
        f.setSubFields(c.subFields);
        SCOPED_TRACE(f.whereClause().toStdString());
        const Table pg = ws.openTable(c.table);
        const Table file = fileWs.openTable(c.table);
        Status s;
        EXPECT_EQ(pg.rowCount(f, &s), c.rows);
        EXPECT_TRUE(s.ok()) << s.message.toStdString();
        EXPECT_EQ(file.rowCount(f), c.rows);
        const QStringList rows = rowsOf(pg, f, &s);
        EXPECT_TRUE(s.ok()) << s.message.toStdString();
        EXPECT_EQ(rows, rowsOf(file, f));
        EXPECT_EQ(rows.size(), c.rows);
        if (!c.subFields.isEmpty()) {
            Row r = pg.search(f).next();
            ASSERT_TRUE(r);
            EXPECT_EQ(r.store().code, StatusCode::InvalidArgument);
        }
    }
}

// A value list that finds more rows than a page holds (of whole rows and of a few fields): every row
// it finds, once, in the order of the object ids; another cursor of the table reads meanwhile, and a
// row removed before its page is read is left out.
TEST_F(GdbPostgres, AValueListOverSeveralPagesReadsEachRowItFindsOnceInIdOrder)
{
    build(QStringLiteral("table many\nfield n long\nfield s string 10\nfield t string 10\n"));
    ASSERT_TRUE(sql(QStringLiteral("insert into kanal.many (objectid, n, s, t) "
                                   "select g, g, 'v' || (g % 3), 'w' || g from generate_series(1, 7800) g")));
    const Table t = ws.openTable(QStringLiteral("many"));
    ASSERT_TRUE(t);
    const int n = t.findField(QStringLiteral("n"));
    // s = v0 or v1 (5200 rows), and t = w2 (one more).
    const QueryFilter list = QueryFilter::equalsAnyOf({QStringLiteral("s"), QStringLiteral("T")},
                                                      {QStringLiteral("V0"), QStringLiteral("v1"),
                                                       QStringLiteral("w2")});
    const QStringList subFieldCases[] = {{}, {QStringLiteral("n")}};
    int removed = 0;
    for (const QStringList& subFields : subFieldCases) {
        SCOPED_TRACE(subFields.join(u',').toStdString());
        QueryFilter f = list;
        f.setSubFields(subFields);
        Status s;
        Cursor c = t.search(f, &s);
        ASSERT_TRUE(s.ok()) << s.message.toStdString();
        Cursor other = t.search();
        // The last row the list finds goes before its page is read.
        const qint64 last = 7798 - removed;
        qint64 previous = 0;
        int read = 0;
        bool sawLast = false;
        while (Row r = c.next(&s)) {
            if (++read == 10) {
                ASSERT_TRUE(sql(QStringLiteral("delete from kanal.many where objectid = %1").arg(last)));
                ++removed;
                for (int i = 0; i < 3; ++i)
                    EXPECT_TRUE(other.next());
            }
            EXPECT_GT(r.oid(), previous);
            previous = r.oid();
            const qint64 value = r.value(n).toLongLong();
            EXPECT_EQ(value, r.oid());
            EXPECT_TRUE(value % 3 != 2 || value == 2) << value;
            sawLast = sawLast || value == last;
        }
        EXPECT_TRUE(s.ok()) << s.message.toStdString();
        EXPECT_FALSE(sawLast);
        EXPECT_EQ(read, 5201 - removed);
    }
}

TEST_F(GdbPostgres, WhereClausesWithASecondStatementOrUnknownColumnsAreRefused)
{
    build();
    const Table t = ws.openTable(QStringLiteral("orders"));
    const QueryFilter cases[] = {
        QueryFilter(QStringLiteral("nummer = 'x'; drop table kanal.orders")),
        QueryFilter(QStringLiteral("1=1;")),
        QueryFilter(QStringLiteral("nummer = 'x'); delete from kanal.orders; select (1")),
        QueryFilter::equals(QStringLiteral("nosuchcolumn"), QStringLiteral("x")),
    };
    for (const QueryFilter& f : cases) {
        SCOPED_TRACE(f.whereClause().toStdString());
        Status s;
        EXPECT_TRUE(t.search(f, &s).isNull());
        EXPECT_EQ(s.code, StatusCode::InvalidArgument);
        EXPECT_EQ(t.rowCount(f, &s), -1);
        EXPECT_EQ(s.code, StatusCode::InvalidArgument);
    }
    // A clause the database rejects fails at the search.
    Status s;
    EXPECT_TRUE(t.search(QueryFilter(QStringLiteral("nosuch = 1")), &s).isNull());
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(count(QStringLiteral("orders")), 3);
}

TEST_F(GdbPostgres, HandWrittenClausesAreParsedOrRefusedAsInTheFileGeodatabase)
{
    // Clauses from a settings file: both targets take them through the file geodatabase's parser, so
    // one that the file geodatabase refuses (server functions, operators of PostgreSQL's own, unknown
    // columns, broken syntax) is refused on PostgreSQL too, with the same message; the others find the
    // same rows. (Texts compare with their case on PostgreSQL, without it in the file geodatabase, and
    // "not" takes a null as false there: such clauses find other rows on the two.)
    buildBoth();
    struct Case {
        const char* clause;
        int rows;   // -1: refused
    };
    const Case cases[] = {
        {"s = 'it''s'", 1},
        {"i > 0 and s <> 'x'", 1},
        {"objectid in (1, 3)", 2},
        {"not (s = 'it''s')", 2},
        {"s like 'it%'", 1},
        {"now() > t", -1},
        {"s ~ 'a'", -1},
        {"position('a' in s) > 0", -1},
        {"nosuch = 1", -1},
        {"s = ", -1},
        {"s = 'abc' or pg_sleep(0) is null", -1},
    };
    const Table pg = ws.openTable(QStringLiteral("vals"));
    const Table file = fileWs.openTable(QStringLiteral("vals"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clause);
        const QueryFilter filter{QString::fromUtf8(c.clause)};
        Status pgStatus, fileStatus;
        const qint64 pgRows = pg.rowCount(filter, &pgStatus);
        const qint64 fileRows = file.rowCount(filter, &fileStatus);
        EXPECT_EQ(fileRows, c.rows) << fileStatus.message.toStdString();
        EXPECT_EQ(pgRows, c.rows) << pgStatus.message.toStdString();
        EXPECT_EQ(pgStatus.ok(), fileStatus.ok());
        if (c.rows < 0) {
            EXPECT_EQ(pgStatus.code, StatusCode::InvalidArgument);
            EXPECT_EQ(pgStatus.message, fileStatus.message);
            EXPECT_TRUE(pg.search(filter, &pgStatus).isNull());
        } else {
            EXPECT_EQ(rowsOf(pg, filter), rowsOf(file, filter));
        }
    }
}

TEST_F(GdbPostgres, WrittenRowsReadBackAsInTheFileGeodatabase)
{
    buildBoth();
    struct Value {
        QString field;
        QString text;
    };
    const QList<QList<Value>> rows = {
        {{QStringLiteral("s"), QStringLiteral("new")}, {QStringLiteral("i"), QStringLiteral("42")},
         {QStringLiteral("h"), QStringLiteral("-7")}, {QStringLiteral("d"), QStringLiteral("0.1")},
         {QStringLiteral("f"), QStringLiteral("2.5")}, {QStringLiteral("t"), QStringLiteral("2021-02-03")},
         {QStringLiteral("g"), QStringLiteral("{abcdef00-0000-4000-8000-000000000001}")}},
        {{QStringLiteral("s"), QStringLiteral("O'Brien\"")}, {QStringLiteral("t"), QStringLiteral("31.12.1999 23:59:58")},
         {QStringLiteral("d"), QStringLiteral("123456789.123456")}},
        {{QStringLiteral("s"), QString()}, {QStringLiteral("i"), QString()}},
    };
    for (Workspace* w : {&ws, &fileWs}) {
        ASSERT_TRUE(w->startEditing().ok());
        const Table t = w->openTable(QStringLiteral("vals"));
        for (const auto& values : rows) {
            Status s;
            Row r = t.createRow(&s);
            ASSERT_TRUE(r) << s.message.toStdString();
            EXPECT_TRUE(r.isNew());
            for (const Value& v : values) {
                s = r.setText(t.findField(v.field), v.text);
                ASSERT_TRUE(s.ok()) << s.message.toStdString();
            }
            ASSERT_EQ(r.setValue(t.findField(QStringLiteral("b")), QByteArray("\x00\x01\xff", 3)).code, StatusCode::Ok);
            s = r.store();
            ASSERT_TRUE(s.ok()) << s.message.toStdString();
            EXPECT_FALSE(r.isNew());
        }
        // An update of a stored row.
        Row again = t.getRow(2);
        ASSERT_TRUE(again);
        ASSERT_TRUE(again.setText(t.findField(QStringLiteral("s")), QStringLiteral("changed")).ok());
        ASSERT_TRUE(again.setNull(t.findField(QStringLiteral("t"))).ok());
        ASSERT_TRUE(again.store().ok());
        // Shapes.
        const Table lines = w->openTable(QStringLiteral("lines"));
        Row line = lines.createRow();
        ASSERT_TRUE(line);
        ASSERT_TRUE(line.setShape(Geometry::fromWkt(QStringLiteral(
                                      "COMPOUNDCURVE((2600000 1200000,2600005 1200000),CIRCULARSTRING(2600005 1200000,"
                                      "2600006 1200001,2600007 1200000))")))
                        .ok());
        ASSERT_TRUE(line.store().ok());
        Row moved = lines.getRow(1);
        ASSERT_TRUE(moved.setShape(Geometry::fromWkt(QStringLiteral("LINESTRING(2600001 1200001,2600002 1200002)"))).ok());
        ASSERT_TRUE(moved.store().ok());
        Row cleared = lines.getRow(3);
        ASSERT_TRUE(cleared.setShape(Geometry()).ok());
        ASSERT_TRUE(cleared.store().ok());
        ASSERT_TRUE(w->stopEditing(true).ok());
    }
    for (const QString& name : kTables) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(rowsOf(ws.openTable(name)), rowsOf(fileWs.openTable(name)));
    }
    // Read by a new connection as well.
    const Workspace other = Workspace::openPostgres(conn);
    ASSERT_TRUE(other);
    EXPECT_EQ(rowsOf(other.openTable(QStringLiteral("vals"))), rowsOf(fileWs.openTable(QStringLiteral("vals"))));
}

TEST_F(GdbPostgres, NewRowsHaveTheirIdAndGlobalIdAtOnceAndKeepTheGlobalId)
{
    build();
    const Table t = ws.openTable(QStringLiteral("orders"));
    Row r = t.createRow();
    ASSERT_TRUE(r);
    EXPECT_EQ(r.oid(), 4);   // after the three rows the builder wrote
    const int g = t.findField(QStringLiteral("globalid"));
    const QString globalId = r.valueText(g);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$")).match(globalId).hasMatch())
        << globalId.toStdString();
    EXPECT_EQ(r.setNull(g).code, StatusCode::ConversionFailed);
    ASSERT_TRUE(r.setText(t.findField(QStringLiteral("nummer")), QStringLiteral("n1")).ok());
    // Outside an edit session a store is saved at once.
    ASSERT_TRUE(r.store().ok());
    ASSERT_TRUE(r.store().ok());
    EXPECT_EQ(count(QStringLiteral("orders")), 4);
    EXPECT_EQ(t.getRow(4).valueText(g), globalId);
    // An id not stored is not given again.
    EXPECT_EQ(t.createRow().oid(), 5);
    EXPECT_EQ(t.createRow().oid(), 6);
    EXPECT_EQ(count(QStringLiteral("orders")), 4);
}

TEST_F(GdbPostgres, NewRowsOfASessionAreWrittenInBatchesAndReadBackAtOnce)
{
    build();
    // Counts the statements that insert into the table.
    ASSERT_TRUE(sql(QStringLiteral(
        "create table public.inserts (n integer); insert into public.inserts values (0); "
        "create function public.count_insert() returns trigger language plpgsql as "
        "$$ begin update public.inserts set n = n + 1; return null; end $$; "
        "create trigger counted after insert on kanal.orders for each statement execute function public.count_insert()")));
    const Table t = ws.openTable(QStringLiteral("orders"));
    const int nummer = t.findField(QStringLiteral("nummer"));
    const int globalId = t.findField(QStringLiteral("globalid"));
    ASSERT_TRUE(ws.startEditing().ok());
    const int total = 2500;
    QList<qint64> ids;
    QString lastGlobalId;
    for (int i = 0; i < total; ++i) {
        Row r = t.createRow();
        ASSERT_TRUE(r);
        ids << r.oid();
        ASSERT_TRUE(r.setText(nummer, QStringLiteral("n%1\t\\%2").arg(i).arg(i % 7)).ok());
        lastGlobalId = r.valueText(globalId);
        ASSERT_TRUE(r.store().ok());
    }
    // A row read after its store is that row, with its values, before the session is saved.
    const Row last = t.getRow(ids.last());
    ASSERT_TRUE(last);
    EXPECT_EQ(last.valueText(nummer), QStringLiteral("n%1\t\\%2").arg(total - 1).arg((total - 1) % 7));
    EXPECT_EQ(last.valueText(globalId), lastGlobalId);
    EXPECT_EQ(t.rowCount(QueryFilter::equals(QStringLiteral("nummer"), QStringLiteral("n7\t\\0"))), 1);
    // Stored again before its batch was written: the later values count.
    Row again = t.createRow();
    ASSERT_TRUE(again.setText(nummer, QStringLiteral("first")).ok());
    ASSERT_TRUE(again.store().ok());
    ASSERT_TRUE(again.setText(nummer, QStringLiteral("second")).ok());
    ASSERT_TRUE(again.store().ok());
    ASSERT_TRUE(ws.stopEditing(true).ok());
    EXPECT_EQ(count(QStringLiteral("orders")), 3 + total + 1);
    EXPECT_EQ(t.getRow(again.oid()).valueText(nummer), QStringLiteral("second"));
    QList<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // A few statements for all of them, not one per row.
    sql::Connection c;
    ASSERT_TRUE(c.open(server->params(database)));
    sql::Rows n;
    ASSERT_TRUE(c.query(QStringLiteral("select n from public.inserts"), n));
    EXPECT_GE(n.value(0, 0).toInt(), 1);
    EXPECT_LE(n.value(0, 0).toInt(), 5);
}

TEST_F(GdbPostgres, ARowTheDatabaseRefusesInABatchIsReportedOnceAndASaveAfterItKeepsNothing)
{
    build();
    ASSERT_TRUE(sql(QStringLiteral("alter table kanal.orders add constraint orders_not_bad check (nummer <> 'bad')")));
    const Table t = ws.openTable(QStringLiteral("orders"));
    const auto store = [&](const QString& nummer) {
        Row r = t.createRow();
        EXPECT_TRUE(r.setText(1, nummer).ok());
        return std::make_pair(r, r.store());
    };
    // Refused when a read writes the batch: the next store reports it, naming the row; the other
    // rows are written and the session goes on.
    ASSERT_TRUE(ws.startEditing().ok());
    store(QStringLiteral("good1"));
    auto [bad, stored] = store(QStringLiteral("bad"));
    EXPECT_TRUE(stored.ok());
    store(QStringLiteral("good2"));
    EXPECT_EQ(t.rowCount(), 5);
    Status s = store(QStringLiteral("good3")).second;
    EXPECT_EQ(s.code, StatusCode::Failed);
    EXPECT_TRUE(s.message.contains(QStringLiteral("Row %1 of orders").arg(bad.oid()))) << s.message.toStdString();
    EXPECT_TRUE(s.message.contains(QStringLiteral("orders_not_bad"))) << s.message.toStdString();
    EXPECT_TRUE(bad.isNew());
    EXPECT_TRUE(store(QStringLiteral("good4")).second.ok());
    ASSERT_TRUE(ws.stopEditing(true).ok());
    EXPECT_EQ(count(QStringLiteral("orders")), 6);
    // Refused when the save writes the batch: nothing of the session is saved.
    ASSERT_TRUE(ws.startEditing().ok());
    store(QStringLiteral("good5"));
    EXPECT_TRUE(store(QStringLiteral("bad")).second.ok());
    s = ws.stopEditing(true);
    EXPECT_EQ(s.code, StatusCode::Failed);
    EXPECT_TRUE(s.message.contains(QStringLiteral("nicht gespeichert"))) << s.message.toStdString();
    EXPECT_FALSE(ws.isBeingEdited());
    EXPECT_EQ(count(QStringLiteral("orders")), 6);
    // What the database would refuse by itself is refused at the store.
    ASSERT_TRUE(sql(QStringLiteral("alter table kanal.orders alter column nummer set not null")));
    Workspace w = Workspace::openPostgres(conn);
    const Table t2 = w.openTable(QStringLiteral("orders"));
    ASSERT_TRUE(w.startEditing().ok());
    Row empty = t2.createRow();
    s = empty.store();
    EXPECT_EQ(s.code, StatusCode::Failed);
    EXPECT_TRUE(s.message.contains(QStringLiteral("nummer"))) << s.message.toStdString();
    EXPECT_TRUE(empty.isNew());
    ASSERT_TRUE(w.stopEditing(true).ok());
}

TEST_F(GdbPostgres, RowsWrittenInBatchesLeaveColumnsTheyNeverSetToTheirDefaults)
{
    build(QStringLiteral("table marks\nfield name string 20\nfield kind long\n"));
    ASSERT_TRUE(sql(QStringLiteral("alter table kanal.marks alter column kind set default 7")));
    Workspace w = Workspace::openPostgres(conn);
    const Table t = w.openTable(QStringLiteral("marks"));
    ASSERT_TRUE(w.startEditing().ok());
    const QList<QPair<QString, QString>> rows = {{QStringLiteral("a"), QString()},
                                                 {QStringLiteral("b"), QStringLiteral("3")},
                                                 {QStringLiteral("c"), QStringLiteral("")},
                                                 {QString(), QString()}};
    for (const auto& [name, kind] : rows) {
        Row r = t.createRow();
        if (!name.isNull()) {
            ASSERT_TRUE(r.setText(1, name).ok());
        }
        if (!kind.isNull()) {
            ASSERT_TRUE(r.setText(2, kind).ok());
        }
        ASSERT_TRUE(r.store().ok());
    }
    ASSERT_TRUE(w.stopEditing(true).ok());
    QStringList read;
    for (const QString& line : rowsOf(t))
        read << line.section(u'|', 2);
    // Never set: the default; set empty: null.
    EXPECT_EQ(read, (QStringList{"a|7", "b|3", "c|", "|7"}));
}

TEST_F(GdbPostgres, IndependentCursorsOverSeveralPages)
{
    build(QStringLiteral("table many\nfield n long\n"));
    const Table t = ws.openTable(QStringLiteral("many"));
    ASSERT_TRUE(ws.startEditing().ok());
    const int total = 1203;
    for (int i = 0; i < total; ++i) {
        Row r = t.createRow();
        ASSERT_TRUE(r.setInteger(t.findField(QStringLiteral("n")), i).ok());
        ASSERT_TRUE(r.store().ok());
    }
    ASSERT_TRUE(ws.stopEditing(true).ok());
    EXPECT_EQ(t.rowCount(), total);
    Cursor outer = t.search();
    Cursor inner = t.search(QueryFilter(QStringLiteral("n >= 600")));
    qint64 seen = 0;
    qint64 innerSeen = 0;
    qint64 lastOuter = 0;
    while (Row a = outer.next()) {
        EXPECT_GT(a.oid(), lastOuter);
        lastOuter = a.oid();
        ++seen;
        if (seen % 2 == 0)
            if (Row b = inner.next()) {
                ++innerSeen;
                EXPECT_GE(b.value(1).toInt(), 600);
            }
    }
    while (inner.next())
        ++innerSeen;
    EXPECT_EQ(seen, total);
    EXPECT_EQ(innerSeen, total - 600);
    Status s;
    EXPECT_TRUE(outer.next(&s).isNull());
    EXPECT_TRUE(s.ok());
}

TEST_F(GdbPostgres, TwoConnectionsAllocateIdsWithoutADuplicate)
{
    build();
    Workspace second = Workspace::openPostgres(conn);
    ASSERT_TRUE(second);
    ASSERT_NE(second, ws);
    const Table a = ws.openTable(QStringLiteral("orders"));
    const Table b = second.openTable(QStringLiteral("orders"));
    ASSERT_TRUE(ws.startEditing().ok());
    ASSERT_TRUE(second.startEditing().ok());
    QList<qint64> ids;
    for (int i = 0; i < 20; ++i) {
        for (const Table& t : {a, b}) {
            Row r = t.createRow();
            ASSERT_TRUE(r);
            ids << r.oid();
            ASSERT_TRUE(r.setText(1, QStringLiteral("c%1").arg(i)).ok());
            ASSERT_TRUE(r.store().ok());
        }
    }
    ASSERT_TRUE(ws.stopEditing(true).ok());
    ASSERT_TRUE(second.stopEditing(true).ok());
    QList<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(count(QStringLiteral("orders")), 43);
    EXPECT_EQ(a.rowCount(), 43);
}

TEST_F(GdbPostgres, IdsComeFromTheColumnsSequenceWithoutTheStubFunction)
{
    build();
    ASSERT_TRUE(sql(QStringLiteral("drop function sde.next_rowid(text, text)")));
    const Workspace w = Workspace::openPostgres(conn);
    const Table t = w.openTable(QStringLiteral("orders"));
    const Row r = t.createRow();
    ASSERT_TRUE(r);
    EXPECT_EQ(r.oid(), 4);
    // Without either, no id: no row.
    ASSERT_TRUE(sql(QStringLiteral("alter sequence kanal.orders_objectid_seq owned by none")));
    Status s;
    EXPECT_TRUE(t.createRow(&s).isNull());
    EXPECT_EQ(s.code, StatusCode::Failed);
}

TEST_F(GdbPostgres, EditSessionsSaveOrDiscardEverything)
{
    build();
    const Table t = ws.openTable(QStringLiteral("orders"));
    EXPECT_FALSE(ws.isBeingEdited());
    EXPECT_EQ(ws.stopEditing(true).code, StatusCode::NotEditing);
    // A discarded chunk leaves nothing; a saved one everything.
    for (const bool save : {false, true}) {
        ASSERT_TRUE(ws.startEditing().ok());
        EXPECT_TRUE(ws.isBeingEdited());
        EXPECT_EQ(ws.startEditing().code, StatusCode::Failed);
        EXPECT_TRUE(ws.startEditOperation().ok());
        for (int i = 0; i < 3; ++i) {
            Row r = t.createRow();
            ASSERT_TRUE(r.setText(1, QStringLiteral("chunk")).ok());
            ASSERT_TRUE(r.store().ok());
        }
        EXPECT_TRUE(ws.stopEditOperation().ok());
        // Other connections do not see the open session's rows.
        EXPECT_EQ(count(QStringLiteral("orders")), 3);
        EXPECT_EQ(t.rowCount(), 6);   // this connection does
        ASSERT_TRUE(ws.stopEditing(save).ok());
        EXPECT_FALSE(ws.isBeingEdited());
        EXPECT_EQ(count(QStringLiteral("orders")), save ? 6 : 3);
    }
    // A store that fails inside a session is reported and leaves the session usable.
    ASSERT_TRUE(ws.startEditing().ok());
    Row tooLong = t.createRow();
    ASSERT_TRUE(tooLong.setText(1, QString(30, u'x')).ok());
    const Status failed = tooLong.store();
    EXPECT_EQ(failed.code, StatusCode::Failed);
    EXPECT_TRUE(tooLong.isNew());
    Row fine = t.createRow();
    ASSERT_TRUE(fine.setText(1, QStringLiteral("fine")).ok());
    EXPECT_TRUE(fine.store().ok());
    ASSERT_TRUE(ws.stopEditing(true).ok());
    EXPECT_EQ(count(QStringLiteral("orders")), 7);
    // A session left open when the workspace closes is discarded.
    {
        Workspace w = Workspace::openPostgres(conn);
        ASSERT_TRUE(w.startEditing().ok());
        Row lost = w.openTable(QStringLiteral("orders")).createRow();
        ASSERT_TRUE(lost.store().ok());
    }
    EXPECT_EQ(count(QStringLiteral("orders")), 7);
}

TEST_F(GdbPostgres, AChunkFailingAtCommitIsRolledBackWhole)
{
    build();
    // A constraint checked only at commit.
    ASSERT_TRUE(sql(QStringLiteral("alter table kanal.orders add constraint orders_nummer_unique unique (nummer) "
                                   "deferrable initially deferred")));
    const Table t = ws.openTable(QStringLiteral("orders"));
    ASSERT_TRUE(ws.startEditing().ok());
    for (const QString& n : {QStringLiteral("a"), QStringLiteral("dup"), QStringLiteral("dup")}) {
        Row r = t.createRow();
        ASSERT_TRUE(r.setText(1, n).ok());
        ASSERT_TRUE(r.store().ok());
    }
    Row changed = t.getRow(1);
    ASSERT_TRUE(changed.setText(1, QStringLiteral("changed")).ok());
    ASSERT_TRUE(changed.store().ok());
    const Status s = ws.stopEditing(true);
    EXPECT_EQ(s.code, StatusCode::Failed);
    EXPECT_TRUE(s.message.contains(QStringLiteral("nicht gespeichert"))) << s.message.toStdString();
    EXPECT_FALSE(ws.isBeingEdited());
    // Nothing of the chunk is there, for this connection or any other.
    EXPECT_EQ(count(QStringLiteral("orders")), 3);
    EXPECT_EQ(t.rowCount(), 3);
    EXPECT_EQ(t.getRow(1).valueText(1), QStringLiteral("existing"));
    // The next chunk works.
    ASSERT_TRUE(ws.startEditing().ok());
    Row r = t.createRow();
    ASSERT_TRUE(r.setText(1, QStringLiteral("next")).ok());
    ASSERT_TRUE(r.store().ok());
    ASSERT_TRUE(ws.stopEditing(true).ok());
    EXPECT_EQ(count(QStringLiteral("orders")), 4);
}

// The server ends the connection in the middle of a session (as it does to every connection when it
// is stopped): the next call that reaches it fails and says so with the server's reason and that
// nothing of the session is kept; discarding the session is no failure (the server discarded it).
TEST_F(GdbPostgres, AConnectionTheServerEndsInASessionSaysWhyAndThatNothingOfItIsKept)
{
    build();
    const Table orders = ws.openTable(QStringLiteral("orders"));
    const Table vals = ws.openTable(QStringLiteral("vals"));
    ASSERT_TRUE(ws.startEditing().ok());
    for (int i = 0; i < 3; ++i) {
        Row r = orders.createRow();
        ASSERT_TRUE(r && r.setText(1, QStringLiteral("lost")).ok() && r.store().ok());
    }
    ASSERT_TRUE(sql(QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                   "where datname = current_database() and pid <> pg_backend_pid()")));
    Status s;
    EXPECT_FALSE(vals.createRow(&s));
    EXPECT_EQ(s.code, StatusCode::ConnectionLost) << s.message.toStdString();
    EXPECT_TRUE(s.message.contains(QStringLiteral("(terminating connection due to administrator command)")))
        << s.message.toStdString();
    EXPECT_TRUE(s.message.contains(QStringLiteral("ist nicht gespeichert"))) << s.message.toStdString();
    EXPECT_EQ(orders.rowCount(QueryFilter(), &s), -1);
    EXPECT_EQ(s.code, StatusCode::ConnectionLost) << s.message.toStdString();
    s = ws.stopEditing(false);
    EXPECT_TRUE(s.ok()) << s.message.toStdString();
    EXPECT_FALSE(ws.isBeingEdited());
    EXPECT_EQ(count(QStringLiteral("orders")), 3);
}

// A connection that breaks at the COMMIT of a save (a loopback proxy between this program and the
// server cuts it there): the save says what the server made of the session, as a new connection
// asks it: saved when the COMMIT reached the server and only its answer was lost, not saved when the
// COMMIT never reached it, unknown when no new connection can be made. The database holds what the
// save said (for unknown: the session, which the server did save); after a save that was found
// saved, the workspace goes on with its new connection.
TEST_F(GdbPostgres, ASaveWhoseConnectionBreaksAtTheCommitSaysWhatTheServerMadeOfIt)
{
    build();
    using pgtest::FaultProxy;
    const struct {
        const char* what;
        FaultProxy::AtCommit at;
        bool refuse;
        StatusCode code;
        const char* says;
        bool kept;
    } cases[] = {
        {"the answer lost", FaultProxy::AtCommit::LoseAnswer, false, StatusCode::Ok,
         "die Datenbank hat die Bearbeitung gespeichert", true},
        {"the COMMIT lost", FaultProxy::AtCommit::CutBefore, false, StatusCode::ConnectionLost,
         "die Datenbank hat die Bearbeitung nicht gespeichert", false},
        {"the answer lost and the server out of reach", FaultProxy::AtCommit::LoseAnswer, true,
         StatusCode::CommitUnknown, "lässt sich nicht feststellen (keine neue Verbindung", true},
    };
    // The client library gives its reasons in the language of the user's locale; the one checked below is
    // its untranslated text.
    struct UntranslatedMessages {
        const std::string previous = std::setlocale(LC_MESSAGES, nullptr);
        UntranslatedMessages() { std::setlocale(LC_MESSAGES, "C"); }
        ~UntranslatedMessages() { std::setlocale(LC_MESSAGES, previous.c_str()); }
    } untranslated;
    qint64 expected = count(QStringLiteral("orders"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first save passes, the second breaks.
        FaultProxy proxy(server->socketDir(), server->port(), c.at, 2, c.refuse);
        ASSERT_EQ(proxy.error(), QString());
        PostgresConnection through = conn;
        through.host = proxy.socketDir();
        Status s;
        Workspace w = Workspace::openPostgres(through, &s);
        ASSERT_TRUE(w) << s.message.toStdString();
        const Table orders = w.openTable(QStringLiteral("orders"));
        const auto chunk = [&](int rows) {
            s = w.startEditing();
            for (int i = 0; i < rows && s.ok(); ++i) {
                Row r = orders.createRow(&s);
                if (r)
                    s = r.setText(1, QStringLiteral("%1 %2").arg(QLatin1String(c.what).left(10)).arg(i));
                if (s.ok())
                    s = r.store();
            }
            return s.ok() ? w.stopEditing(true) : s;
        };
        s = chunk(3);
        ASSERT_TRUE(s.ok()) << s.message.toStdString();
        expected += 3;
        s = chunk(4);
        EXPECT_TRUE(proxy.faulted());
        EXPECT_EQ(s.code, c.code) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains(QString::fromUtf8(c.says))) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains(QStringLiteral("(server closed the connection unexpectedly)")))
            << s.message.toStdString();
        EXPECT_FALSE(w.isBeingEdited());
        expected += c.kept ? 4 : 0;
        EXPECT_EQ(count(QStringLiteral("orders")), expected);
        if (c.code == StatusCode::Ok) {
            s = chunk(2);
            EXPECT_TRUE(s.ok()) << s.message.toStdString();
            expected += 2;
            EXPECT_EQ(count(QStringLiteral("orders")), expected);
        }
    }
}

// A statement that waits (here on a table another connection keeps locked, as a stalled server
// makes it wait) is cancelled after the connection's time limit: the write fails with Timeout and a
// message for the user, the session is discarded whole, and the connection goes on working.
TEST_F(GdbPostgres, AWriteThatWaitsLongerThanTheStatementTimeLimitFails)
{
    EXPECT_EQ(PostgresConnection().statementTimeoutSeconds, 300);   // generous by default
    conn.statementTimeoutSeconds = 1;
    build();
    const Table orders = ws.openTable(QStringLiteral("orders"));
    ASSERT_TRUE(orders);
    ASSERT_TRUE(ws.startEditing().ok());
    Row first = ws.openTable(QStringLiteral("vals")).createRow();
    ASSERT_TRUE(first && first.store().ok());

    // The other connection is ended by the server after 10 s idle, so that without a limit the
    // write waits that long and then succeeds (rather than hangs).
    sql::Connection other;
    ASSERT_TRUE(other.open(server->params(database)));
    ASSERT_GE(other.execute(QStringLiteral("set idle_in_transaction_session_timeout = '10s'")), 0);
    ASSERT_TRUE(other.beginTransaction());
    ASSERT_GE(other.execute(QStringLiteral("lock table kanal.orders in access exclusive mode")), 0);
    Status s;
    Row r = orders.createRow(&s);
    if (r) {
        ASSERT_TRUE(r.setText(orders.findField(QStringLiteral("nummer")), QStringLiteral("waits")).ok());
        s = r.store();
    }
    EXPECT_EQ(s.code, StatusCode::Timeout) << s.message.toStdString();
    EXPECT_TRUE(s.message.contains(QStringLiteral("hat nicht innerhalb von 1 s geantwortet"))) << s.message.toStdString();
    EXPECT_TRUE(ws.stopEditing(false).ok());
    other.rollback();
    EXPECT_EQ(count(QStringLiteral("orders")), 3);
    EXPECT_EQ(count(QStringLiteral("vals")), 3);
    EXPECT_EQ(orders.rowCount(), 3);
}

// The margin a connection waits for the server's answer after the statement time limit, set for
// the life of the object.
struct AnswerMargin {
    explicit AnswerMargin(int milliseconds) { setAnswerMargin(milliseconds); }
    ~AnswerMargin() { setAnswerMargin(-1); }
    AnswerMargin(const AnswerMargin&) = delete;
    AnswerMargin& operator=(const AnswerMargin&) = delete;
};

// A server that stops answering (a proxy between this program and the server, on a Unix socket or
// on TCP, passes nothing more on, as a stopped server or a lost network path does): the connection
// waits for an answer only as long as the statement time limit and the margin (here 1 s and 2 s),
// then this program ends it and the call fails as on a lost connection, saying why. A read in a
// session fails with ConnectionLost and the session is discarded; a save whose COMMIT met the stall
// asks the server anew, and with no new connection to be had its outcome is unknown; the database
// then holds what the server made of the COMMIT: the session when it had the COMMIT, else nothing of
// it. (Without a limit of this program's own, each call would wait for the proxy to give up after a
// minute.)
TEST_F(GdbPostgres, AServerThatStopsAnsweringEndsTheConnectionWithinItsLimit)
{
    build();
    using pgtest::FaultProxy;
    conn.statementTimeoutSeconds = 1;
    const AnswerMargin margin(2000);
    const struct {
        const char* what;
        FaultProxy::AtCommit at;   // Never: the stall comes before a read in the session
        FaultProxy::Listen listen;
        StatusCode code;
        bool kept;
    } cases[] = {
        {"a read, Unix socket", FaultProxy::AtCommit::Never, FaultProxy::Listen::UnixSocket, StatusCode::ConnectionLost,
         false},
        {"a read, TCP", FaultProxy::AtCommit::Never, FaultProxy::Listen::Tcp, StatusCode::ConnectionLost, false},
        {"the COMMIT held", FaultProxy::AtCommit::StallBefore, FaultProxy::Listen::Tcp, StatusCode::CommitUnknown,
         false},
        {"the answer held", FaultProxy::AtCommit::StallAfter, FaultProxy::Listen::UnixSocket,
         StatusCode::CommitUnknown, true},
    };
    qint64 expected = count(QStringLiteral("orders"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            FaultProxy proxy(server->socketDir(), server->port(), c.at, 1, true, c.listen);
            ASSERT_EQ(proxy.error(), QString());
            PostgresConnection through = conn;
            through.host = proxy.host();
            through.port = proxy.port();
            Status s;
            Workspace w = Workspace::openPostgres(through, &s);
            ASSERT_TRUE(w) << s.message.toStdString();
            const Table orders = w.openTable(QStringLiteral("orders"));
            ASSERT_TRUE(w.startEditing().ok());
            for (int i = 0; i < 2 && s.ok(); ++i) {
                Row r = orders.createRow(&s);
                if (r)
                    s = r.setText(1, QStringLiteral("stall %1").arg(i));
                if (s.ok())
                    s = r.store();
            }
            ASSERT_TRUE(s.ok()) << s.message.toStdString();
            if (c.at == FaultProxy::AtCommit::Never) {
                proxy.stallNow();
                EXPECT_EQ(orders.rowCount(QueryFilter(), &s), -1);
                EXPECT_EQ(s.code, c.code) << s.message.toStdString();
                EXPECT_TRUE(s.message.startsWith(QStringLiteral("Das Programm hat die Verbindung zur Datenbank %1 "
                                                                "beendet (keine Antwort des Datenbankservers in 3 s)")
                                                     .arg(database)))
                    << s.message.toStdString();
                EXPECT_TRUE(s.message.contains(QStringLiteral("ist nicht gespeichert"))) << s.message.toStdString();
                s = w.stopEditing(false);
                EXPECT_TRUE(s.ok()) << s.message.toStdString();
            } else {
                s = w.stopEditing(true);
                EXPECT_EQ(s.code, c.code) << s.message.toStdString();
                EXPECT_TRUE(s.message.contains(QStringLiteral("brach beim Speichern ab (keine Antwort des "
                                                              "Datenbankservers in 3 s)")))
                    << s.message.toStdString();
            }
            EXPECT_TRUE(proxy.faulted());
            EXPECT_FALSE(w.isBeingEdited());
        }
        // The proxy has closed its connections: the server has ended what it did not commit.
        expected += c.kept ? 2 : 0;
        EXPECT_EQ(count(QStringLiteral("orders")), expected);
    }
}

// Over TCP, the connection has the system probe a way to the server that has gone quiet, and give up
// data the server has not taken within the connection's limit (the statement time limit and the
// margin).
TEST_F(GdbPostgres, AConnectionOverTcpProbesAQuietWayAndGivesUpUnacknowledgedData)
{
    build();
    using pgtest::FaultProxy;
    conn.statementTimeoutSeconds = 5;
    const AnswerMargin margin(2500);
    FaultProxy proxy(server->socketDir(), server->port(), FaultProxy::AtCommit::Never, 0, false,
                     FaultProxy::Listen::Tcp);
    ASSERT_EQ(proxy.error(), QString());
    PostgresConnection through = conn;
    through.host = proxy.host();
    through.port = proxy.port();
    Status s;
    const Workspace w = Workspace::openPostgres(through, &s);
    ASSERT_TRUE(w) << s.message.toStdString();
    const QList<int> ports = proxy.clientPorts();
    ASSERT_EQ(ports.size(), 1);
    // The connection's socket: the one of this process whose own port is the client's.
    int found = 0;
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        const int fd = entry.fileName().toInt();
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET
            || ntohs(address.sin_port) != ports.first())
            continue;
        ++found;
        const auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 7500);
    }
    EXPECT_GE(found, 1);
}

TEST_F(GdbPostgres, VersionedTablesAreReadButNotWritten)
{
    build();
    ASSERT_TRUE(sql(QStringLiteral("update sde.gdb_items set definition = replace(definition::text, "
                                   "'<Versioned>false</Versioned>', '<Versioned>true</Versioned>')::xml "
                                   "where name like '%.orders'")));
    const Workspace w = Workspace::openPostgres(conn);
    const Table t = w.openTable(QStringLiteral("orders"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t.rowCount(), 3);
    Status s;
    EXPECT_TRUE(t.createRow(&s).isNull());
    EXPECT_EQ(s.code, StatusCode::ReadOnly);
    EXPECT_TRUE(s.message.contains(QStringLiteral("kanal.orders"))) << s.message.toStdString();
    EXPECT_TRUE(s.message.contains(QStringLiteral("versioniert"))) << s.message.toStdString();
    Row existing = t.getRow(1);
    ASSERT_TRUE(existing.setText(1, QStringLiteral("changed")).ok());
    EXPECT_EQ(existing.store().code, StatusCode::ReadOnly);
    EXPECT_EQ(t.getRow(1).valueText(1), QStringLiteral("existing"));
    // Other tables are written.
    EXPECT_TRUE(w.openTable(QStringLiteral("vals")).createRow());
}

TEST_F(GdbPostgres, SubtypesAndDomainsFromTheDefinitions)
{
    build();
    ASSERT_TRUE(sql(QStringLiteral(
        "update sde.gdb_items set definition = replace(definition::text, '</DETableInfo>', "
        "'<SubtypeFieldName>h</SubtypeFieldName><DefaultSubtypeCode>1</DefaultSubtypeCode><Subtypes>"
        "<Subtype><SubtypeName>Schacht</SubtypeName><SubtypeCode>1</SubtypeCode></Subtype>"
        "<Subtype><SubtypeName>Becken</SubtypeName><SubtypeCode>2</SubtypeCode></Subtype></Subtypes></DETableInfo>')::xml "
        "where name like '%.vals'")));
    const Workspace w = Workspace::openPostgres(conn);
    const Table t = w.openTable(QStringLiteral("vals"));
    const Subtypes st = t.subtypes();
    EXPECT_EQ(st.fieldName, QStringLiteral("h"));
    EXPECT_EQ(st.defaultCode, 1);
    ASSERT_EQ(st.values.size(), 2);
    EXPECT_EQ(st.values[1].code, 2);
    EXPECT_EQ(st.values[1].name, QStringLiteral("Becken"));
    EXPECT_TRUE(t.definitionXml().contains(QStringLiteral("<SubtypeFieldName>")));
    Status s;
    const CodedDomain d = w.codedDomain(QStringLiteral("DKIND"), &s);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(d.name, QStringLiteral("dKind"));
    EXPECT_EQ(d.fieldType, FieldType::SmallInteger);
    ASSERT_EQ(d.values.size(), 2);
    EXPECT_EQ(d.values[1].code, QStringLiteral("2"));
    EXPECT_EQ(d.values[1].name, QStringLiteral("Steinzeug"));
    EXPECT_TRUE(w.codedDomain(QStringLiteral("none"), &s).isNull());
    EXPECT_EQ(s.code, StatusCode::NotFound);
}

TEST_F(GdbPostgres, TablesWithoutDefinitionsTakeTheirTypesFromTheColumns)
{
    build(QString());
    ASSERT_TRUE(sql(QStringLiteral(
        "create table kanal.plain (objectid integer not null, name text, code smallint, big bigint, "
        "amount numeric(10,2), stamp timestamptz, day date, id uuid, globalid varchar(38), data bytea, "
        "pt geometry(Point, 2056), other geometry(Point, 2056), flag boolean); "
        "insert into kanal.plain values (1, 'x', 2, 5000000000, 4.25, '2020-01-02 03:04:05+00', '2020-05-06', "
        "'0e000000-0000-4000-8000-0000000000bb', '{0E000000-0000-4000-8000-0000000000CC}', '\\x0102', "
        "ST_SetSRID(ST_MakePoint(1, 2), 2056), null, true)")));
    const Table t = ws.openTable(QStringLiteral("plain"));
    ASSERT_TRUE(t);
    const QList<FieldType> types = {FieldType::OID,     FieldType::String,   FieldType::SmallInteger, FieldType::Integer,
                                    FieldType::Double,  FieldType::Date,     FieldType::Date,         FieldType::GUID,
                                    FieldType::GlobalID, FieldType::Blob,    FieldType::Geometry,     FieldType::Geometry,
                                    FieldType::String};
    ASSERT_EQ(t.fieldCount(), types.size());
    for (int i = 0; i < types.size(); ++i)
        EXPECT_EQ(t.field(i).type, types[i]) << i;
    EXPECT_EQ(t.shapeFieldName(), QStringLiteral("pt"));
    EXPECT_EQ(t.shapeType(), ShapeType::Point);
    const Row r = t.getRow(1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.valueText(3), QStringLiteral("5000000000"));
    EXPECT_EQ(r.valueText(4), QStringLiteral("4.25"));
    EXPECT_EQ(r.valueText(6), QStringLiteral("06.05.2020"));
    EXPECT_EQ(r.valueText(7), QStringLiteral("{0E000000-0000-4000-8000-0000000000BB}"));
    EXPECT_EQ(r.valueText(8), QStringLiteral("{0E000000-0000-4000-8000-0000000000CC}"));
    EXPECT_EQ(r.value(9).toByteArray(), QByteArray("\x01\x02"));
    EXPECT_EQ(r.shape().toWkt(), QStringLiteral("POINT (1 2)"));
    EXPECT_TRUE(r.isNullValue(11));
    EXPECT_EQ(r.valueText(12), QStringLiteral("true"));
    // A uuid column is found by the builders in the braced form too.
    EXPECT_EQ(t.rowCount(QueryFilter::equals(QStringLiteral("id"), QStringLiteral("{0E000000-0000-4000-8000-0000000000BB}"))), 1);
}

// Collects the trace lines of the layer.
QStringList g_traceLines;
std::mutex g_traceMutex;
void collectTrace(const QString&, int, const QString& text)
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_traceLines << text;
}

TEST_F(GdbPostgres, PasswordsFromThePasswordFileNeverAppearInMessages)
{
    build();
    const QString password = QStringLiteral("Geheim-7f3a9");
    QString error;
    const QString role = QStringLiteral("editor_") + database;   // roles belong to the whole server
    ASSERT_TRUE(server->createRole(role, password, &error)) << error.toStdString();
    ASSERT_TRUE(sql(QStringLiteral("grant usage on schema kanal, sde to %1; "
                                   "grant select, insert, update on all tables in schema kanal, sde to %1; "
                                   "grant usage on all sequences in schema kanal to %1")
                        .arg(role)));
    g_traceLines.clear();
    setTraceHook(collectTrace);
    struct Case {
        QString passFileLine;   // '' for no password file entry
        bool opens;
    };
    const QString prefix = QStringLiteral("*:*:%1:%2:").arg(database, role);
    const Case cases[] = {
        {prefix + password, true},
        {prefix + QStringLiteral("Falsch-9911"), false},
        {QString(), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passFileLine.toStdString());
        const QString file = dir.write(QStringLiteral("pgpass%1").arg(++n), c.passFileLine.toUtf8() + '\n');
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        ScopedEnv passFile("PGPASSFILE", file);
        ScopedEnv noPassword("PGPASSWORD", ScopedEnv::unset);
        PostgresConnection editor = conn;
        editor.user = role;
        Status s;
        const Workspace w = Workspace::openPostgres(editor, &s);
        EXPECT_EQ(!w.isNull(), c.opens) << s.message.toStdString();
        QStringList messages{s.message};
        if (w) {
            const Table t = w.openTable(QStringLiteral("orders"));
            ASSERT_TRUE(t);
            EXPECT_EQ(w.connectionProperty(QStringLiteral("USER")), role);
            Row r = t.createRow(&s);
            ASSERT_TRUE(r) << s.message.toStdString();
            // A failing store (text too long for the column) and a refused clause.
            ASSERT_TRUE(r.setText(1, QString(40, u'y')).ok());
            messages << r.store().message;
            t.search(QueryFilter(QStringLiteral("x;y")), &s);
            messages << s.message;
        } else {
            EXPECT_TRUE(s.message.contains(database)) << s.message.toStdString();
        }
        for (const QString& m : messages) {
            EXPECT_FALSE(m.contains(password)) << m.toStdString();
            EXPECT_FALSE(m.contains(QStringLiteral("Falsch-9911"))) << m.toStdString();
        }
    }
    setTraceHook(nullptr);
    EXPECT_FALSE(g_traceLines.isEmpty());
    for (const QString& line : g_traceLines) {
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("Falsch-9911"))) << line.toStdString();
    }
}

TEST_F(GdbPostgres, FailedConnectionsAndMissingDatabasesGiveAStatus)
{
    PostgresConnection wrong = conn;
    wrong.database = QStringLiteral("no_such_database");
    Status s;
    EXPECT_TRUE(Workspace::openPostgres(wrong, &s).isNull());
    EXPECT_EQ(s.code, StatusCode::Failed);
    EXPECT_TRUE(s.message.contains(QStringLiteral("no_such_database"))) << s.message.toStdString();
}

} // namespace
