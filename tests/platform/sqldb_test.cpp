#include "platform/sqldb.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SqlDbTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sql::Connection::driverAvailable(sql::Kind::Sqlite));
        ASSERT_TRUE(dir.isValid());
        params.kind = sql::Kind::Sqlite;
        params.database = dir.filePath(QStringLiteral("test.sqlite"));
        ASSERT_TRUE(db.open(params)) << db.lastError().toStdString();
        ASSERT_EQ(db.execute(QStringLiteral(
                      "create table pipes (objectid integer primary key autoincrement, "
                      "name varchar(40), len double, shape blob)")),
                  0);
    }
    QTemporaryDir dir;
    sql::ConnectParams params;
    sql::Connection db;
};

TEST_F(SqlDbTest, BoundValuesRoundTripTextNullAndBlob)
{
    const QByteArray blob("\x00\x01\xff\x7f", 4);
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
    EXPECT_TRUE(rows.value(1, 0).isNull());
    EXPECT_EQ(rows.text(1, 0), QString());
    // Outside the bounds: the fallback, no crash.
    EXPECT_FALSE(rows.value(2, 0).isValid());
    EXPECT_FALSE(rows.value(0, 3).isValid());
    EXPECT_FALSE(rows.value(-1, -1).isValid());
    EXPECT_EQ(rows.text(5, 5), QString());
    EXPECT_EQ(db.tables(), QStringList{QStringLiteral("pipes")});
}

TEST_F(SqlDbTest, RowsAffectedAndFailures)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(db.execute(QStringLiteral("insert into pipes (name) values (?)"), {QString::number(i)}), 1);
    EXPECT_EQ(db.execute(QStringLiteral("update pipes set len = ? where name <> ?"), {1.0, QStringLiteral("0")}), 2);
    EXPECT_EQ(db.execute(QStringLiteral("delete from pipes where name = ?"), {QStringLiteral("none")}), 0);
    EXPECT_EQ(db.execute(QStringLiteral("insert into nothere values (1)")), -1);
    EXPECT_FALSE(db.lastError().isEmpty());
    sql::Rows rows;
    EXPECT_FALSE(db.query(QStringLiteral("select * from nothere"), rows));
    EXPECT_EQ(rows.count(), 0);
    // Two statements in one text are refused, not run one after the other.
    EXPECT_EQ(db.execute(QStringLiteral("delete from pipes; delete from pipes")), -1);
    ASSERT_TRUE(db.query(QStringLiteral("select count(*) from pipes"), rows));
    EXPECT_EQ(rows.text(0, 0), QStringLiteral("3"));
}

TEST_F(SqlDbTest, TransactionsRollBack)
{
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_EQ(db.execute(QStringLiteral("insert into pipes (name) values ('x')")), 1);
    ASSERT_TRUE(db.rollback());
    sql::Rows rows;
    ASSERT_TRUE(db.query(QStringLiteral("select count(*) from pipes"), rows));
    EXPECT_EQ(rows.text(0, 0), QStringLiteral("0"));
}

TEST_F(SqlDbTest, FieldsOfTableAndOfResult)
{
    const QList<sql::Field> fields = db.fields(QStringLiteral("pipes"));
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0].name, QStringLiteral("objectid"));
    EXPECT_EQ(fields[1].name, QStringLiteral("name"));
    EXPECT_TRUE(db.fields(QStringLiteral("nothere")).isEmpty());
    EXPECT_TRUE(db.fields(QString()).isEmpty());
    sql::Rows rows;
    ASSERT_TRUE(db.query(QStringLiteral("select name, len from pipes where objectid = ?"), {-1}, rows));
    EXPECT_EQ(rows.count(), 0);
    ASSERT_EQ(rows.fields.size(), 2);
    EXPECT_EQ(rows.fields[1].name, QStringLiteral("len"));
}

TEST_F(SqlDbTest, ClosedAndReopenedConnections)
{
    db.close();
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.execute(QStringLiteral("select 1")), -1);
    EXPECT_TRUE(db.tables().isEmpty());
    // A second connection to the same file sees the table; read-only opens refuse writes.
    sql::Connection other;
    params.readOnly = true;
    ASSERT_TRUE(other.open(params));
    EXPECT_EQ(other.kind(), sql::Kind::Sqlite);
    EXPECT_EQ(other.tables(), QStringList{QStringLiteral("pipes")});
    EXPECT_EQ(other.execute(QStringLiteral("insert into pipes (name) values ('x')")), -1);
    // Unknown kind and a missing read-only file fail with an error text.
    sql::ConnectParams none;
    EXPECT_FALSE(other.open(none));
    EXPECT_FALSE(other.isOpen());
    sql::ConnectParams missing = params;
    missing.database = dir.filePath(QStringLiteral("missing/x.sqlite"));
    EXPECT_FALSE(other.open(missing));
    EXPECT_FALSE(other.lastError().isEmpty());
}

TEST(SqlQuoting, IdentifiersAndOdbcValues)
{
    EXPECT_EQ(sql::quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"}, {"a;b", "{a;b}"}, {"x}y", "{x}}y}"}, {"k=v", "{k=v}"}, {" pad", "{ pad}"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sql::odbcValue(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

} // namespace
