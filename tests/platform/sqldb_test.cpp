/*
 * Runs one set of checks against both the embedded SQLite database and a PostgreSQL server started
 * through pgtest::Server. A parameterized fixture gives each test a fresh database holding a
 * four-column pipes table. Each test then drives sql::Connection through execute, query and
 * queryOnce and reads the results back through sql::Rows. The checks cover bound values,
 * affected-row counts and failures, reuse of statements, nested transactions and field lists.
 * Separate PostgreSQL-only tests cover password lookup and PostGIS geometry, and a last test
 * covers identifier and ODBC value quoting.
 */
#include "platform/sqldb.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The same statements on the embedded database and on a PostgreSQL server the test starts.
class SqlDbTest : public testing::TestWithParam<sql::Kind> {
protected:
    // Gives each test an empty database: a new SQLite file in the temporary directory, or a newly
    // created PostgreSQL database. The two DDL texts differ only in backend types and id
    // generation, so both make the same columns: objectid, name, len and shape.
    void SetUp() override
    {
        ASSERT_TRUE(sql::Connection::driverAvailable(GetParam()));
        ASSERT_TRUE(dir.isValid());
        QString ddl;
        if (GetParam() == sql::Kind::Sqlite) {
            params.kind = sql::Kind::Sqlite;
            params.database = dir.filePath(QStringLiteral("test.sqlite"));
            ddl = QStringLiteral("create table pipes (objectid integer primary key autoincrement, "
                                 "name varchar(40), len double, shape blob)");
        } else {
            pgtest::Server* server = pgtest::Server::instance();
            ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
            QString error;
            const QString database = server->createDatabase(QStringLiteral("sqldb"), false, &error);
            ASSERT_FALSE(database.isEmpty()) << error.toStdString();
            params = server->params(database);
            ddl = QStringLiteral("create table pipes (objectid serial primary key, "
                                 "name varchar(40), len double precision, shape bytea)");
        }
        ASSERT_TRUE(db.open(params)) << db.lastError().toStdString();
        // A table creation affects no rows, so execute returns 0 here; -1 is what the tests below
        // treat as failure.
        ASSERT_EQ(db.execute(ddl), 0) << db.lastError().toStdString();
    }
    // Members are destroyed in reverse order, so db is closed before dir removes the SQLite file.
    QTemporaryDir dir;
    sql::ConnectParams params;
    sql::Connection db;
};

TEST_P(SqlDbTest, BoundValuesRoundTripTextNullAndBlob)
{
    // Holds a zero byte and 0xff, so a blob cut short at the zero or changed by text conversion
    // would fail the comparison.
    const QByteArray blob("\x00\x01\xff\x7f", 4);
    // Bound as a parameter, this text must be stored as it is and must not run as SQL. The check
    // of tables() at the end shows pipes still exists.
    const QString hostile = QStringLiteral("O'Brien\"; drop table pipes; --");
    ASSERT_EQ(db.execute(QStringLiteral("insert into pipes (name, len, shape) values (?, ?, ?)"),
                         {hostile, 12.5, blob}),
              1);
    ASSERT_EQ(db.execute(QStringLiteral("insert into pipes (name, len, shape) values (?, ?, ?)"),
                         {QVariant(), QVariant(), QVariant()}),
              1);
    sql::Rows rows;
    ASSERT_TRUE(db.query(QStringLiteral("select name, len, shape from pipes order by objectid"), rows));
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(rows.text(0, 0), hostile);
    EXPECT_DOUBLE_EQ(rows.value(0, 1).toDouble(), 12.5);
    EXPECT_EQ(rows.value(0, 2).toByteArray(), blob);
    // A null QVariant is stored as SQL NULL: value() is null and text() gives an empty string.
    EXPECT_TRUE(rows.value(1, 0).isNull());
    EXPECT_EQ(rows.text(1, 0), QString());
    // Outside the bounds: the fallback, no crash.
    EXPECT_FALSE(rows.value(2, 0).isValid());
    EXPECT_FALSE(rows.value(0, 3).isValid());
    EXPECT_FALSE(rows.value(-1, -1).isValid());
    EXPECT_EQ(rows.text(5, 5), QString());
    EXPECT_EQ(db.tables(), QStringList{QStringLiteral("pipes")});
}

TEST_P(SqlDbTest, RowsAffectedAndFailures)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(db.execute(QStringLiteral("insert into pipes (name) values (?)"), {QString::number(i)}), 1);
    // Rows named 1 and 2 match "name <> '0'", so 2 rows are affected. A delete with no match
    // returns 0, which is kept apart from the -1 of a failure.
    EXPECT_EQ(db.execute(QStringLiteral("update pipes set len = ? where name <> ?"), {1.0, QStringLiteral("0")}), 2);
    EXPECT_EQ(db.execute(QStringLiteral("delete from pipes where name = ?"), {QStringLiteral("none")}), 0);
    EXPECT_EQ(db.execute(QStringLiteral("insert into nothere values (1)")), -1);
    EXPECT_FALSE(db.lastError().isEmpty());
    sql::Rows rows;
    EXPECT_FALSE(db.query(QStringLiteral("select * from nothere"), rows));
    // A failed query leaves the Rows object empty.
    EXPECT_EQ(rows.count(), 0);
    // Two statements in one text are refused, not run one after the other.
    EXPECT_EQ(db.execute(QStringLiteral("delete from pipes; delete from pipes")), -1);
    ASSERT_TRUE(db.query(QStringLiteral("select count(*) from pipes"), rows));
    // A count of 3 shows that neither delete in the two-statement text ran.
    EXPECT_EQ(rows.text(0, 0), QStringLiteral("3"));
}

// A statement run again is executed with the new values (it stays prepared); after a change of the
// table the same text sees the new columns.
TEST_P(SqlDbTest, StatementsRunAgainTakeTheirNewValuesAndSeeTableChanges)
{
    const QString insert = QStringLiteral("insert into pipes (name, len) values (?, ?)");
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(db.execute(insert, {QStringLiteral("p%1").arg(i), i * 1.5}), 1) << db.lastError().toStdString();
    const QString select = QStringLiteral("select * from pipes where name = ?");
    // The values are used out of order, so each run of the same select must bind its new value
    // rather than repeat the last one.
    for (int i : {3, 0, 4}) {
        sql::Rows rows;
        ASSERT_TRUE(db.query(select, {QStringLiteral("p%1").arg(i)}, rows)) << db.lastError().toStdString();
        ASSERT_EQ(rows.count(), 1);
        // Column 2 is len (objectid, name, len, shape), so p3 must read back 4.5.
        EXPECT_DOUBLE_EQ(rows.value(0, 2).toDouble(), i * 1.5);
        EXPECT_EQ(rows.fields.size(), 4);
    }
    ASSERT_GE(db.execute(QStringLiteral("alter table pipes add column extra integer")), 0) << db.lastError().toStdString();
    sql::Rows rows;
    ASSERT_TRUE(db.query(select, {QStringLiteral("p1")}, rows)) << db.lastError().toStdString();
    // After the column is added, select * reports five fields, so no field list is kept from the
    // earlier runs.
    EXPECT_EQ(rows.fields.size(), 5);
    // A failing run does not spoil the next one of the same text.
    EXPECT_EQ(db.execute(QStringLiteral("insert into pipes (objectid, name) values (?, ?)"), {1, QStringLiteral("x")}), -1);
    EXPECT_EQ(db.execute(QStringLiteral("insert into pipes (objectid, name) values (?, ?)"), {100, QStringLiteral("x")}), 1)
        << db.lastError().toStdString();
}

// A statement run once gives its rows as query does, and PostgreSQL keeps no prepared statement of it
// (so that each run is planned for its values); one run with query stays prepared.
TEST_P(SqlDbTest, AStatementRunOnceGivesItsRowsAndIsNotKeptPrepared)
{
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(db.execute(QStringLiteral("insert into pipes (name, len) values (?, ?)"),
                             {QStringLiteral("p%1").arg(i), i}),
                  1)
            << db.lastError().toStdString();
    // Rows p0 to p3 have len 0 to 3. kept with 2 matches p2 and p3. once with 3 and then 2 matches
    // p0 to p2 and then p0 and p1, and p0 sorts first both times.
    const QString kept = QStringLiteral("select name from pipes where len >= ? order by name");
    const QString once = QStringLiteral("select name from pipes where len < ? order by name");
    sql::Rows rows;
    ASSERT_TRUE(db.query(kept, {2}, rows)) << db.lastError().toStdString();
    EXPECT_EQ(rows.count(), 2);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(db.queryOnce(once, {3 - run}, rows)) << db.lastError().toStdString();
        ASSERT_EQ(rows.count(), 3 - run);
        EXPECT_EQ(rows.text(0, 0), QStringLiteral("p0"));
    }
    // An error found while running a one-off query still fails the call and sets lastError.
    EXPECT_FALSE(db.queryOnce(QStringLiteral("select nothing from pipes where len < ?"), {1}, rows));
    EXPECT_FALSE(db.lastError().isEmpty());
    if (GetParam() != sql::Kind::PostgreSql)
        return;
    // Counts the prepared statements whose stored text contains the part before the first '?', so
    // the match does not depend on how the placeholder appears in the stored text.
    const auto prepared = [&](const QString& statement) {
        sql::Rows found;
        EXPECT_TRUE(db.query(QStringLiteral("select statement from pg_prepared_statements"), found));
        int n = 0;
        for (int i = 0; i < found.count(); ++i)
            n += found.text(i, 0).contains(statement.section(u'?', 0, 0)) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(prepared(kept), 1);
    EXPECT_EQ(prepared(once), 0);
}

TEST_P(SqlDbTest, TransactionsRollBack)
{
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_EQ(db.execute(QStringLiteral("insert into pipes (name) values ('x')")), 1);
    // The rollback must undo the insert, so the count reads 0.
    ASSERT_TRUE(db.rollback());
    sql::Rows rows;
    ASSERT_TRUE(db.query(QStringLiteral("select count(*) from pipes"), rows));
    EXPECT_EQ(rows.text(0, 0), QStringLiteral("0"));
}

TEST_P(SqlDbTest, ATransactionInsideATransactionIsASavepoint)
{
    auto names = [this] {
        sql::Rows rows;
        EXPECT_TRUE(db.query(QStringLiteral("select name from pipes order by name"), rows)) << db.lastError().toStdString();
        QStringList out;
        for (int r = 0; r < rows.count(); ++r)
            out << rows.text(r, 0);
        return out.join(u',');
    };
    // ASSERT inside the lambda only leaves the lambda, so a failed insert still lets the test run
    // on.
    auto insert = [this](const char* name) {
        ASSERT_EQ(db.execute(QStringLiteral("insert into pipes (name) values (?)"), {QString::fromUtf8(name)}), 1)
            << db.lastError().toStdString();
    };
    // The inner rollback undoes only the inner work.
    ASSERT_TRUE(db.beginTransaction());
    insert("a");
    // At depth 1, beginTransaction opens a savepoint instead of a second transaction, and
    // transactionDepth counts it.
    ASSERT_TRUE(db.beginTransaction());
    EXPECT_EQ(db.transactionDepth(), 2);
    insert("b");
    // Undoes b only; a stays, and c is then added in the outer transaction.
    ASSERT_TRUE(db.rollback());
    insert("c");
    ASSERT_TRUE(db.commit());
    EXPECT_EQ(db.transactionDepth(), 0);
    EXPECT_EQ(names(), QStringLiteral("a,c"));
    // The inner commit keeps nothing when the outer transaction rolls back.
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(db.beginTransaction());
    insert("d");
    // The inner commit only ends the savepoint; the outer rollback then discards d with everything
    // else, leaving a,c.
    ASSERT_TRUE(db.commit());
    ASSERT_TRUE(db.rollback());
    EXPECT_EQ(names(), QStringLiteral("a,c"));
}

TEST_P(SqlDbTest, FieldsOfTableAndOfResult)
{
    // Table fields come back in declared order.
    const QList<sql::Field> fields = db.fields(QStringLiteral("pipes"));
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0].name, QStringLiteral("objectid"));
    EXPECT_EQ(fields[1].name, QStringLiteral("name"));
    // An unknown table and an empty name give an empty list, not a failure.
    EXPECT_TRUE(db.fields(QStringLiteral("nothere")).isEmpty());
    EXPECT_TRUE(db.fields(QString()).isEmpty());
    sql::Rows rows;
    // No row has objectid -1, yet the result must still describe its two columns.
    ASSERT_TRUE(db.query(QStringLiteral("select name, len from pipes where objectid = ?"), {-1}, rows));
    EXPECT_EQ(rows.count(), 0);
    ASSERT_EQ(rows.fields.size(), 2);
    EXPECT_EQ(rows.fields[1].name, QStringLiteral("len"));
}

TEST_P(SqlDbTest, ClosedAndReopenedConnections)
{
    // Skipped on PostgreSQL because the read-only checks below need a database file.
    if (GetParam() != sql::Kind::Sqlite)
        GTEST_SKIP() << "read-only files are the embedded database's";
    db.close();
    EXPECT_FALSE(db.isOpen());
    // After close, execute fails with -1 and tables() gives an empty list.
    EXPECT_EQ(db.execute(QStringLiteral("select 1")), -1);
    EXPECT_TRUE(db.tables().isEmpty());
    // A second connection to the same file sees the table; read-only opens refuse writes.
    sql::Connection other;
    // The copy of params keeps the file name that SetUp chose, so the second connection opens the
    // same file read-only.
    params.readOnly = true;
    ASSERT_TRUE(other.open(params));
    EXPECT_EQ(other.kind(), sql::Kind::Sqlite);
    EXPECT_EQ(other.tables(), QStringList{QStringLiteral("pipes")});
    EXPECT_EQ(other.execute(QStringLiteral("insert into pipes (name) values ('x')")), -1);
    // Unknown kind and a missing read-only file fail with an error text.
    sql::ConnectParams none;
    // Default ConnectParams name no backend, so open fails, and the connection that was open
    // before ends up closed.
    EXPECT_FALSE(other.open(none));
    EXPECT_FALSE(other.isOpen());
    // missing copies params after readOnly was set, so the open is read-only and must not create
    // the file or its folder.
    sql::ConnectParams missing = params;
    missing.database = dir.filePath(QStringLiteral("missing/x.sqlite"));
    EXPECT_FALSE(other.open(missing));
    EXPECT_FALSE(other.lastError().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlDbTest, testing::Values(sql::Kind::Sqlite, sql::Kind::PostgreSql),
                         [](const testing::TestParamInfo<sql::Kind>& info) {
                             // Gives the instances readable suffixes such as /sqlite and
                             // /postgresql instead of index numbers.
                             return info.param == sql::Kind::Sqlite ? "sqlite" : "postgresql";
                         });

// A role with a password: without one (and no password file) the login fails; the password comes
// from the user's password file or the parameters; a wrong one fails; no error text holds it.
TEST(SqlDbPostgres, PasswordFromThePasswordFileAndNeverInErrors)
{
    pgtest::Server* server = pgtest::Server::instance();
    ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
    const QString secret = QStringLiteral("S3cr3t-pw!");
    QString error;
    ASSERT_TRUE(server->createRole(QStringLiteral("editor"), secret, &error)) << error.toStdString();
    QTemporaryDir dir;
    const QString passFile = dir.filePath(QStringLiteral("pgpass"));
    // PGPASSFILE points libpq at a file in the temporary directory for as long as passFileName
    // lives, so the user's own password file is not read.
    const ScopedEnv passFileName("PGPASSFILE", QFile::encodeName(passFile));
    sql::ConnectParams params = server->params(QStringLiteral("postgres"));
    params.user = QStringLiteral("editor");
    struct Case {
        const char* what;
        QString passwordFile;  // '' : no file
        QString password;      // in the parameters
        bool opens;
    };
    // pgpass format host:port:database:user:password, with wildcards for everything but the role.
    const QString line = QStringLiteral("*:*:*:editor:%1\n");
    const Case cases[] = {
        {"no password", QString(), QString(), false},
        {"from the password file", line.arg(secret), QString(), true},
        {"wrong one in the file", line.arg(QStringLiteral("wrong-pw")), QString(), false},
        {"in the parameters", QString(), secret, true},
        {"wrong one in the parameters", QString(), QStringLiteral("wrong-pw"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first keeps one case's password from reaching the next.
        QFile::remove(passFile);
        if (!c.passwordFile.isEmpty()) {
            QFile f(passFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.passwordFile.toUtf8());
            f.close();
            // Owner-only permissions, because libpq ignores a password file that others can read.
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        params.password = c.password;
        sql::Connection db;
        EXPECT_EQ(db.open(params), c.opens) << db.lastError().toStdString();
        // Neither the correct nor the wrong password may appear in the error text, whether the
        // open succeeded or not.
        EXPECT_FALSE(db.lastError().contains(secret));
        EXPECT_FALSE(db.lastError().contains(QStringLiteral("wrong-pw")));
    }
}

// Geometry goes in and out of PostGIS as bound text or bytes.
TEST(SqlDbPostgres, PostgisGeometryThroughBoundValues)
{
    pgtest::Server* server = pgtest::Server::instance();
    ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
    QString error;
    const QString database = server->createDatabase(QStringLiteral("gis"), true, &error);
    ASSERT_FALSE(database.isEmpty()) << error.toStdString();
    sql::Connection db;
    ASSERT_TRUE(db.open(server->params(database))) << db.lastError().toStdString();
    // SRID 2056 is fixed by the column type, so the bound text must be converted with the same
    // SRID.
    ASSERT_EQ(db.execute(QStringLiteral("create table pipes (id integer, shape geometry(LineString, 2056))")), 0)
        << db.lastError().toStdString();
    ASSERT_EQ(db.execute(QStringLiteral("insert into pipes values (?, ST_GeomFromText(?, 2056))"),
                         {1, QStringLiteral("LINESTRING(2600000 1200000,2600050 1200000)")}),
              1)
        << db.lastError().toStdString();
    sql::Rows rows;
    ASSERT_TRUE(db.query(QStringLiteral("select ST_AsText(shape), ST_Length(shape), ST_AsBinary(shape) from pipes"), rows))
        << db.lastError().toStdString();
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.text(0, 0), QStringLiteral("LINESTRING(2600000 1200000,2600050 1200000)"));
    // Both points lie at y 1200000 and differ by 50 in x, so the length is 50.
    EXPECT_DOUBLE_EQ(rows.value(0, 1).toDouble(), 50);
    // Well-known binary: byte order, type 2 (line string), 2 points of 16 bytes.
    EXPECT_EQ(rows.value(0, 2).toByteArray().size(), 1 + 4 + 4 + 2 * 16);
}

TEST(SqlQuoting, IdentifiersAndOdbcValues)
{
    // Inner double quotes are doubled and the whole name is wrapped in double quotes.
    EXPECT_EQ(sql::quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"}, {"a;b", "{a;b}"}, {"x}y", "{x}}y}"}, {"k=v", "{k=v}"}, {" pad", "{ pad}"}, {"", ""},
    };
    // A value containing ;, } or =, or with a leading space, is wrapped in braces, and an inner }
    // is doubled. Plain and empty values are returned unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(sql::odbcValue(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

} // namespace
