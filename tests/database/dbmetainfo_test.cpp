/*
 * Shared metadata tests of dbAccess that run once per backend, here over SQLite files, and plain
 * tests of type names, statement splitting and connection ids. MetaInfoTest::SetUp installs a
 * no-wait pause, a user message recorder and the fixture's clock, then makes the backend from the
 * test parameter. A test calls productDatabase to get a new database holding metaInfoSchema plus
 * its own statements, opens it for write through dbAccess, and checks the results with value, text
 * and count. Because the clock is fixed, every stamp is known in advance: one minute later a
 * stamp's fraction moves from .120005 to .120105.
 */
#include "metainfotest.h"

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/stringcoding.h"
#include "foundation/strings.h"
#include "foundation/windowsfunc.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <atomic>
#include <set>
#include <thread>

namespace {

// Installed as the dbAccess pause so that no retry in a test waits.
void noPause(int) {}

// open() expects this list to be empty after each successful open.
std::vector<QString> g_userMessages;
// Opening for write here succeeds without any user message even though kv_se_inf is missing, so
// the helper's empty-message check passes; only the row count of t is checked afterwards.
void recordUserMessage(const QString& text)
{
    g_userMessages.push_back(text);
}

// Matches a whole braced id of upper-case hex digits in groups of 8-4-4-4-12, as setGlobalId
// writes them and as the usage row holds them.
const QRegularExpression guidPattern(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));

// SQLite files in a private folder, written through the sql layer.
class SqliteBackend : public MetaBackend {
public:
    QString newDatabase(QString&) override
    {
        // Every call names a new file, db1.sqlite, db2.sqlite and so on, in m_dir, so tests never
        // share a database. It cannot fail and leaves error untouched.
        return QStringLiteral("type=\"sqlite\" file=\"%1\"").arg(m_dir.file(QStringLiteral("db%1.sqlite").arg(++m_count)));
    }
    bool run(const QString& definition, const QStringList& statements, QString& error) override
    {
        sql::ConnectParams params;
        QString display;
        sql::Connection connection;
        // The definition is parsed the way the product parses it; a parse failure skips the open,
        // and both cases report the connection's last error.
        if (!dbAccess_connectParamsOf(definition, params, display) || !connection.open(params)) {
            error = connection.lastError();
            return false;
        }
        for (const QString& s : statements) {
            // A negative result is a failure; the failing statement is appended to the error, and
            // later statements are not run.
            if (connection.execute(s) < 0) {
                error = connection.lastError() + QStringLiteral(" in ") + s;
                return false;
            }
        }
        return true;
    }
    QString blobType() const override { return QStringLiteral("blob"); }
    sql::Kind kind() const override { return sql::Kind::Sqlite; }

private:
    TestDir m_dir;
    int m_count = 0;
};

} // namespace

QString metaInfoUserName()
{
    return windowsFunc_getUserName();
}

// Builds the schema that every shared test starts from; only the blob column type differs by
// backend. The catalogue kvv_tables holds Counted in mixed case with kind Area and counter 10, and
// pipes as LINE without a counter. The tests rely on Counted matching counted regardless of case.
// pipes has the lower-case stamp columns and a globalid; manholes has the upper-case creation
// columns; plain has no id column.
QStringList metaInfoSchema(const QString& blobType)
{
    return {
        QStringLiteral("create table kvv_tables (id integer primary key, tablename varchar(64), tabletype varchar(20), nextocc integer)"),
        QStringLiteral("create table kvv_settings (id integer primary key, setname varchar(64), setvalue varchar(255))"),
        QStringLiteral("create table kv_se_inf (id integer primary key, globalid varchar(38), a1 varchar(255), a2 varchar(255), "
                       "a3 varchar(255), a5 varchar(255), a6 varchar(255), lastedituser varchar(64), lastedittimestamp double precision)"),
        QStringLiteral("create table kv_deletedobjects (objectid integer primary key, lastedituser varchar(64), "
                       "lastedittimestamp double precision, deltablename varchar(64), delobjectid integer, delglobalid varchar(38))"),
        QStringLiteral("create table pipes (objectid integer primary key, name varchar(40), createuser varchar(64), "
                       "createtimestamp double precision, lastedituser varchar(64), lastedittimestamp double precision, globalid varchar(38))"),
        // No key: nothing but the allocation keeps its ids apart.
        QStringLiteral("create table manholes (id integer, USER_CREATED varchar(64), DATE_CREATED integer, name text)"),
        QStringLiteral("create table counted (objectid integer primary key, name varchar(10))"),
        QStringLiteral("create table plain (code varchar(5))"),
        QStringLiteral("create table typed (objectid integer, name varchar(12), note text, amount double precision, "
                       "price numeric(10,2), qty numeric(8), born date, seen timestamp, pic %1)").arg(blobType),
        QStringLiteral("insert into kvv_tables (id, tablename, tabletype, nextocc) values (1, 'Counted', 'Area', 10)"),
        QStringLiteral("insert into kvv_tables (id, tablename, tabletype, nextocc) values (2, 'pipes', 'LINE', null)"),
    };
}

void MetaInfoTest::SetUp()
{
    // dbAccess state is set up before the hooks are installed and the backend is made; TearDown
    // undoes the steps in reverse order.
    database_initialize();
    dbAccess_setPause(&noPause);
    g_userMessages.clear();
    debugMessage_setUserMessageCallback(&recordUserMessage);
    // Every stamp written during the test comes from this clock, which tests move with advanceMs.
    platform_setClock(&clock);
    backend = GetParam().make();
    ASSERT_TRUE(backend);
}

void MetaInfoTest::TearDown()
{
    platform_setClock(nullptr);
    debugMessage_setUserMessageCallback(nullptr);
    database_initialize();
    backend.reset();
}

QString MetaInfoTest::emptyDatabase()
{
    QString error;
    const QString definition = backend->newDatabase(error);
    // This uses EXPECT, not ASSERT, so a failure is reported and the empty definition goes on to
    // the caller.
    EXPECT_FALSE(definition.isEmpty()) << error.toStdString();
    return definition;
}

QString MetaInfoTest::productDatabase(const QStringList& extra)
{
    const QString definition = emptyDatabase();
    // The extra statements run after the schema, so they can delete or add catalogue rows and
    // table rows.
    run(definition, metaInfoSchema(backend->blobType()) + extra);
    return definition;
}

void MetaInfoTest::run(const QString& definition, const QStringList& statements)
{
    QString error;
    // An ASSERT inside a helper only returns from the helper; the calling test goes on after the
    // failure has been recorded.
    ASSERT_TRUE(backend->run(definition, statements, error)) << error.toStdString();
}

void MetaInfoTest::open(sql::Connection& connection, const QString& definition)
{
    // Opens with write access; any user message raised by the open fails the test.
    ASSERT_TRUE(dbAccess_openConnection(connection, definition, true));
    EXPECT_TRUE(g_userMessages.empty());
}

QVariant MetaInfoTest::value(sql::Connection& connection, const QString& statement, const QVariantList& values)
{
    sql::Rows rows;
    EXPECT_TRUE(connection.query(statement, values, rows)) << connection.lastError().toStdString();
    // Only the first column of the first row is returned.
    return rows.value(0, 0);
}

QString MetaInfoTest::text(sql::Connection& connection, const QString& statement)
{
    sql::Rows rows;
    EXPECT_TRUE(connection.query(statement, rows)) << connection.lastError().toStdString();
    return rows.text(0, 0);
}

int MetaInfoTest::count(sql::Connection& connection, const QString& table)
{
    return value(connection, QStringLiteral("select count(*) from ") + table).toInt();
}

TEST_P(MetaInfoTest, ColumnListsTypesAndTheCache)
{
    // The auto table gets the backend's own auto-increment column so that it maps to autoinc.
    const QString def = productDatabase(
        {QStringLiteral("create table auto (id %1, v integer)")
             .arg(backend->kind() == sql::Kind::Sqlite ? QStringLiteral("integer primary key autoincrement")
                                                       : QStringLiteral("serial primary key"))});
    sql::Connection con;
    open(con, def);
    TStringList list;
    dbAccess_getColumnList(con, QStringLiteral("Typed"), list, true);
    // The mapping shown: varchar(n) becomes char(n), text becomes memo, double precision and
    // numeric(10,2) become float, numeric(8) becomes integer, integer becomes longint, and both
    // date and timestamp become date. The table is asked for as Typed, in a different case.
    EXPECT_EQ(testtext::u8(list),
              (std::vector<std::string>{"objectid=longint", "name=char(12)", "note=memo", "amount=float", "price=float",
                                        "qty=integer", "born=date", "seen=date", "pic=blob"}));
    dbAccess_getColumnList(con, QStringLiteral("auto"), list, true);
    EXPECT_EQ(testtext::u8(list), (std::vector<std::string>{"id=autoinc", "v=longint"}));
    dbAccess_getColumnList(con, QStringLiteral("counted"), list, false);
    EXPECT_EQ(testtext::u8(list), (std::vector<std::string>{"objectid", "name"}));
    // The list reused from the previous calls is emptied for an unknown table.
    dbAccess_getColumnList(con, QStringLiteral("nothere"), list, false);
    EXPECT_EQ(list.count(), 0);

    const struct {
        const char* table;
        const char* column;
        bool exists;
        const char* type;
    } cases[] = {
        {"typed", "NAME", true, "char(12)"}, {"TYPED", "Price", true, "float"}, {"typed", "", false, ""},
        {"", "name", false, ""},             {"typed", "nothere", false, ""},  {"nothere", "x", false, ""},
        {"manholes", "user_created", true, "char(64)"},
    };
    for (const auto& c : cases) {
        const QString table = QString::fromUtf8(c.table), column = QString::fromUtf8(c.column);
        EXPECT_EQ(dbAccess_columnExists(con, table, column), c.exists) << c.table << "." << c.column;
        EXPECT_EQ(dbAccess_getColumnType(con, table, column), QString::fromUtf8(c.type)) << c.table << "." << c.column;
    }
    // One entry per table and connection, found again ignoring case.
    const int index = dbAccess_getMetaInfoIndex(con, QStringLiteral("typed"));
    const int entries = dbAccess_metaInfoCount();
    EXPECT_EQ(dbAccess_getMetaInfoIndex(con, QStringLiteral("TYPED")), index);
    EXPECT_EQ(dbAccess_metaInfoCount(), entries);
    EXPECT_EQ(dbAccess_metaInfoTable(index).tableName, QStringLiteral("typed"));
    // The entry is tied to its connection through the connection id.
    EXPECT_EQ(dbAccess_metaInfoTable(index).connectionId, dbAccess_connectionId(con));
}

TEST_P(MetaInfoTest, StructureChangesThroughExecuteAreSeen)
{
    const QString def = productDatabase();
    sql::Connection con;
    open(con, def);
    TStringList list;
    dbAccess_getColumnList(con, QStringLiteral("counted"), list, false);
    ASSERT_EQ(list.count(), 2);
    // A structure change made through dbAccess_execute makes the next column lookup read the table
    // again.
    ASSERT_GE(dbAccess_execute(con, QStringLiteral("ALTER TABLE counted ADD COLUMN extra integer")), 0);
    dbAccess_getColumnList(con, QStringLiteral("counted"), list, false);
    EXPECT_EQ(testtext::u8(list), (std::vector<std::string>{"objectid", "name", "extra"}));
    // The same change made another way leaves the cache as it was.
    run(def, {QStringLiteral("alter table counted add column other integer")});
    dbAccess_getColumnList(con, QStringLiteral("counted"), list, false);
    EXPECT_EQ(list.count(), 3);
    // Creating an unrelated table through dbAccess_execute also refreshes counted's cached list,
    // which now shows 4 columns.
    ASSERT_GE(dbAccess_execute(con, QStringLiteral("Create Table later (x integer)")), 0);
    dbAccess_getColumnList(con, QStringLiteral("counted"), list, false);
    EXPECT_EQ(list.count(), 4);
}

TEST_P(MetaInfoTest, NewRowIdsFollowTableCounterAndMinimum)
{
    // The expected id is the largest of the counter, the table's highest id plus 1 and minOid; a
    // minOid of 0 has no effect. When the catalogue row has a counter, it is then set one past the
    // new id. For example, counter 3 with rows up to 7 gives 8 and leaves 9.
    const struct {
        const char* name;
        const char* counter; // nextocc of the catalogue row; nullptr: no catalogue row
        int tableMax;        // 0: empty table
        int minOid;
        int id;
        const char* counterAfter;
    } cases[] = {
        {"empty table", nullptr, 0, 0, 1, nullptr},
        {"rows, no catalogue row", nullptr, 4, 0, 5, nullptr},
        {"catalogue row without a counter", "null", 4, 0, 5, ""},
        {"counter ahead of an empty table", "10", 0, 0, 10, "11"},
        {"counter ahead of the rows", "10", 4, 0, 10, "11"},
        {"rows ahead of the counter", "3", 7, 0, 8, "9"},
        {"minimum above both", "3", 7, 50, 50, "51"},
        {"minimum below both", "3", 7, 2, 8, "9"},
        {"minimum without counter", nullptr, 4, 20, 20, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both of the schema's catalogue rows are removed, so only the case's own row, id 7
        // spelled COUNTED, can apply to counted.
        QStringList extra = {QStringLiteral("delete from kvv_tables")};
        if (c.counter)
            extra << QStringLiteral("insert into kvv_tables (id, tablename, tabletype, nextocc) values (7, 'COUNTED', 'x', %1)")
                         .arg(QString::fromUtf8(c.counter));
        if (c.tableMax > 0)
            extra << QStringLiteral("insert into counted (objectid) values (%1)").arg(c.tableMax);
        const QString def = productDatabase(extra);
        sql::Connection con;
        open(con, def);
        // usenextocc is 1 only when the catalogue row has a counter that is not null.
        EXPECT_EQ(dbAccess_getTableProperty(con, QStringLiteral("counted"), QStringLiteral("usenextocc")),
                  c.counter && QByteArray(c.counter) != "null" ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(dbAccess_createNewRow(con, QStringLiteral("counted"), QStringLiteral("objectid"), c.minOid), c.id);
        EXPECT_EQ(value(con, QStringLiteral("select count(*) from counted where objectid=?"), {c.id}).toInt(), 1);
        if (c.counterAfter) {
            // For a row whose counter is null, the counter stays unset and reads back as empty
            // text.
            EXPECT_EQ(text(con, QStringLiteral("select nextocc from kvv_tables where id=7")), QString::fromUtf8(c.counterAfter));
        }
    }
}

TEST_P(MetaInfoTest, TablePropertiesAreDetectedOnce)
{
    const QString def = productDatabase();
    sql::Connection con;
    open(con, def);
    const struct {
        const char* table;
        const char* property;
        const char* value; // compared ignoring case: PostgreSQL folds unquoted names to lower case
    } cases[] = {
        {"pipes", "oidcolname", "objectid"},
        {"manholes", "OIDCOLNAME", "id"},
        {"plain", "oidcolname", ""},
        {"pipes", "createusernamecolname", "createuser"},
        {"pipes", "createdatetimecolname", "createtimestamp"},
        {"pipes", "createdatecolname", ""},
        {"pipes", "modifyusernamecolname", "lastedituser"},
        {"pipes", "modifydatetimecolname", "lastedittimestamp"},
        {"pipes", "modifydatecolname", ""},
        {"manholes", "createusernamecolname", "USER_CREATED"},
        {"manholes", "createdatetimecolname", ""},
        {"manholes", "createdatecolname", "DATE_CREATED"},
        {"counted", "tabletype", "area"},
        {"pipes", "TableType", "line"},
        {"manholes", "tabletype", ""},
        {"counted", "usenextocc", "1"},
        {"pipes", "usenextocc", "0"},
        {"manholes", "usenextocc", "0"},
        {"pipes", "colour", ""},
    };
    // Properties come from the column names for the id and stamp columns and from the catalogue
    // for the kind, which is given back in lower case. Lower-case stamp names serve pipes and the
    // upper-case names serve manholes, while an unknown property or a table outside the catalogue
    // gives an empty value.
    TraceRecorder trace;
    for (const auto& c : cases) {
        const QString v = dbAccess_getTableProperty(con, QString::fromUtf8(c.table), QString::fromUtf8(c.property));
        EXPECT_EQ(v.toLower(), QString::fromUtf8(c.value).toLower()) << c.table << " " << c.property;
    }
    // Reading the kind from the catalogue is traced with the table, the setting and the value.
    EXPECT_TRUE(trace.contains(QStringLiteral("DBAccess"),
                               QStringLiteral("dbAccess_getTableProperty: tablename=counted setname=tabletype setvalue=area")));
    // A table without a creation user is remembered as such: a column added later is not seen.
    EXPECT_EQ(dbAccess_getTableProperty(con, QStringLiteral("counted"), QStringLiteral("createusernamecolname")), QString());
    // "-" marks a search that was made and found nothing, so the empty result is not searched for
    // again.
    EXPECT_EQ(dbAccess_metaInfoTable(dbAccess_getMetaInfoIndex(con, QStringLiteral("counted"))).createUserNameColName,
              QStringLiteral("-"));
    run(def, {QStringLiteral("alter table counted add column createuser varchar(20)")});
    // Clearing the connection's entries is what makes the column added through the backend visible
    // here.
    dbAccess_clearMetaInfo(con); // the column list is read anew, the detection too
    EXPECT_EQ(dbAccess_getTableProperty(con, QStringLiteral("counted"), QStringLiteral("createusernamecolname")),
              QStringLiteral("createuser"));
}

TEST_P(MetaInfoTest, RowStamps)
{
    const QString def = productDatabase();
    sql::Connection con;
    open(con, def);
    // The id is 1 because pipes is empty and its catalogue row has no counter.
    const int pipe = dbAccess_createNewRow(con, QStringLiteral("pipes"), QStringLiteral("objectid"), 0);
    ASSERT_EQ(pipe, 1);
    EXPECT_EQ(value(con, QStringLiteral("select createuser from pipes where objectid=1")).toString(), metaInfoUserName());
    // The stamp's integer part holds the date digits and its fraction holds the time. A tolerance
    // of 1e-7 is smaller than one second (1e-6) but above the rounding of a double.
    EXPECT_NEAR(value(con, QStringLiteral("select createtimestamp from pipes where objectid=1")).toDouble(), 20240131.120005, 1e-7);
    EXPECT_TRUE(value(con, QStringLiteral("select lastedittimestamp from pipes where objectid=1")).isNull());
    // One minute forward moves the fraction from .120005 to .120105.
    clock.advanceMs(60000);
    dbAccess_setModifyStamps(con, QStringLiteral("pipes"), QStringLiteral("objectid"), pipe);
    EXPECT_EQ(value(con, QStringLiteral("select lastedituser from pipes where objectid=1")).toString(), metaInfoUserName());
    EXPECT_NEAR(value(con, QStringLiteral("select lastedittimestamp from pipes where objectid=1")).toDouble(), 20240131.120105, 1e-7);

    // USER_CREATED and DATE_CREATED when the lower-case names are missing; the date is yyyymmdd.
    ASSERT_EQ(dbAccess_createNewRow(con, QStringLiteral("manholes"), QStringLiteral("id"), 0), 1);
    EXPECT_EQ(value(con, QStringLiteral("select user_created from manholes where id=1")).toString(), metaInfoUserName());
    // DATE_CREATED gets only the date digits of the stamp, without the time fraction.
    EXPECT_EQ(value(con, QStringLiteral("select date_created from manholes where id=1")).toLongLong(), 20240131);

    // No stamp columns: the row is made all the same, and a creation user column added afterwards
    // is not looked for again.
    ASSERT_EQ(dbAccess_createNewRow(con, QStringLiteral("counted"), QStringLiteral("objectid"), 0), 10);
    run(def, {QStringLiteral("alter table counted add column createuser varchar(20)")});
    ASSERT_EQ(dbAccess_createNewRow(con, QStringLiteral("counted"), QStringLiteral("objectid"), 0), 11);
    // The creation user column was remembered as absent, so the column added after the first row
    // stays empty in the new row.
    EXPECT_EQ(value(con, QStringLiteral("select count(*) from counted where createuser is not null")).toInt(), 0);
}

TEST_P(MetaInfoTest, GlobalIds)
{
    const QString def = productDatabase({QStringLiteral("insert into pipes (objectid) values (5)"),
                                         QStringLiteral("insert into pipes (objectid, globalid) values (6, '{KEEP}')"),
                                         QStringLiteral("insert into pipes (objectid, globalid) values (7, '')")});
    sql::Connection con;
    open(con, def);
    const struct {
        int oid;
        bool overwrite;
        bool written;
    } cases[] = {{5, false, true}, {6, false, false}, {7, false, true}, {6, true, true}, {99, true, false}};
    for (const auto& c : cases) {
        const QString before = value(con, QStringLiteral("select globalid from pipes where objectid=?"), {c.oid}).toString();
        // The column is given as GlobalID and still matches the lower-case globalid column.
        const QString id = dbAccess_setGlobalId(con, QStringLiteral("pipes"), QStringLiteral("objectid"),
                                                QStringLiteral("GlobalID"), c.oid, c.overwrite);
        const QString after = value(con, QStringLiteral("select globalid from pipes where objectid=?"), {c.oid}).toString();
        if (c.written) {
            EXPECT_TRUE(guidPattern.match(id).hasMatch()) << id.toStdString();
            EXPECT_EQ(after, id) << c.oid;
        } else {
            EXPECT_EQ(id, QString()) << c.oid;
            EXPECT_EQ(after, before) << c.oid;
        }
    }
    // counted has no globalid column, so nothing is written even with overwrite.
    EXPECT_EQ(dbAccess_setGlobalId(con, QStringLiteral("counted"), QStringLiteral("objectid"), QStringLiteral("globalid"), 1, true),
              QString());
}

TEST_P(MetaInfoTest, DeletedObjectsAreLogged)
{
    const QString def = productDatabase({QStringLiteral("insert into pipes (objectid, globalid) values (3, '{ABC}')"),
                                         QStringLiteral("insert into pipes (objectid) values (4)"),
                                         QStringLiteral("insert into counted (objectid) values (4)")});
    sql::Connection con;
    open(con, def);
    dbAccess_logDeletedObject(con, QStringLiteral("pipes"), QStringLiteral("objectid"), 3);
    clock.advanceMs(1000);
    // The names are given here in a different case. The log keeps the caller's spelling, Pipes,
    // and the row's null globalid becomes empty text.
    dbAccess_logDeletedObject(con, QStringLiteral("Pipes"), QStringLiteral("OBJECTID"), 4);
    dbAccess_logDeletedObject(con, QStringLiteral("counted"), QStringLiteral("objectid"), 4); // no globalid column
    // counted, which has no globalid column, and the unknown table are not logged, which leaves
    // two rows.
    dbAccess_logDeletedObject(con, QStringLiteral("nothere"), QStringLiteral("objectid"), 4);
    sql::Rows rows;
    ASSERT_TRUE(con.query(QStringLiteral("select objectid, lastedituser, lastedittimestamp, deltablename, delobjectid, delglobalid "
                                         "from kv_deletedobjects order by objectid"),
                          rows));
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(rows.value(0, 0).toInt(), 1);
    EXPECT_EQ(rows.text(0, 1), metaInfoUserName());
    EXPECT_NEAR(rows.value(0, 2).toDouble(), 20240131.120005, 1e-7);
    EXPECT_EQ(rows.text(0, 3), QStringLiteral("pipes"));
    EXPECT_EQ(rows.value(0, 4).toInt(), 3);
    EXPECT_EQ(rows.text(0, 5), QStringLiteral("{ABC}"));
    // The log's own ids are handed out in order, 1 and 2. The one-second step moves the second
    // stamp to .120006.
    EXPECT_EQ(rows.value(1, 0).toInt(), 2);
    EXPECT_NEAR(rows.value(1, 2).toDouble(), 20240131.120006, 1e-7);
    EXPECT_EQ(rows.text(1, 3), QStringLiteral("Pipes"));
    EXPECT_EQ(rows.value(1, 4).toInt(), 4);
    EXPECT_EQ(rows.text(1, 5), QString());
}

TEST_P(MetaInfoTest, UsageRowOnEveryOpen)
{
    const QString def = productDatabase();
    sql::Connection con;
    open(con, def);
    sql::Rows rows;
    ASSERT_TRUE(con.query(QStringLiteral("select id, globalid, a1, a2, a3, a5, a6, lastedituser, lastedittimestamp from kv_se_inf"), rows));
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.value(0, 0).toInt(), 1);
    EXPECT_TRUE(guidPattern.match(rows.text(0, 1)).hasMatch()) << rows.text(0, 1).toStdString();
    // Expected decoded a1, a2, a3, a5 and a6: the user, the computer name, the program's file name
    // without its extension, and the opening stamp twice, as text.
    const QString expected[] = {metaInfoUserName(), windowsFunc_getComputerName(false),
                                fileFunc_changeFileExt(fileFunc_extractFileName(QCoreApplication::applicationFilePath()), QString()),
                                QStringLiteral("20240131.120005"), QStringLiteral("20240131.120005")};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(stringCoding_isEncoded(rows.text(0, 2 + i))) << i;
        EXPECT_EQ(stringCoding_decode(rows.text(0, 2 + i)), expected[i]) << i;
    }
    EXPECT_EQ(rows.text(0, 7), metaInfoUserName());
    EXPECT_NEAR(rows.value(0, 8).toDouble(), 20240131.120005, 1e-7);
    // The usage row id is kept under the XML-encoded connection id.
    EXPECT_EQ(dbAccess_usageRowIds().value(strings_encodeXmlChars(dbAccess_connectionId(con))), QStringLiteral("1"));
    // A second connection writes its own row; reopening the same definition does not.
    sql::Connection other;
    open(other, def);
    // Reopening con with the same definition writes no second row for it, so the table holds the
    // two connections' rows.
    open(con, def);
    EXPECT_EQ(count(con, QStringLiteral("kv_se_inf")), 2);

    // Without kv_se_inf a database opens for write without a usage row.
    const QString bare = emptyDatabase();
    run(bare, {QStringLiteral("create table t (id integer)")});
    sql::Connection third;
    open(third, bare);
    EXPECT_EQ(count(third, QStringLiteral("t")), 0);
}

TEST_P(MetaInfoTest, SettingsAndCatalogueAfterOpen)
{
    const QString def = productDatabase({QStringLiteral("insert into kvv_settings values (1, 'Language', 'de')"),
                                         QStringLiteral("insert into kvv_settings values (2, '', 'x')"),
                                         QStringLiteral("insert into kvv_settings values (3, 'MapScale', '500')")});
    sql::Connection con;
    open(con, def);
    // Setting keys are the lower-cased setting name, then "#" and the XML-encoded connection id.
    const QString suffix = u'#' + strings_encodeXmlChars(dbAccess_connectionId(con));
    const TStringList values = dbAccess_settingValues();
    const TStringList ids = dbAccess_settingIds();
    EXPECT_EQ(values.value(QStringLiteral("language") + suffix), QStringLiteral("de"));
    EXPECT_EQ(values.value(QStringLiteral("mapscale") + suffix), QStringLiteral("500"));
    EXPECT_EQ(ids.value(QStringLiteral("language") + suffix), QStringLiteral("1"));
    EXPECT_EQ(ids.value(QStringLiteral("mapscale") + suffix), QStringLiteral("3"));
    // The row with an empty name is skipped. The count of 2 holds because this is the only open
    // connection.
    EXPECT_EQ(values.count(), 2);
    // The catalogue rows are entries of the connection with their kinds and counters.
    bool seen = false;
    for (int i = 0; i < dbAccess_metaInfoCount(); ++i) {
        const TMetaInfoTable e = dbAccess_metaInfoTable(i);
        if (e.connectionId == dbAccess_connectionId(con) && e.tableName == QLatin1String("counted")) {
            // idSysTable is the catalogue row's id for Counted, and the kind is read back in lower
            // case.
            EXPECT_EQ(e.idSysTable, 1);
            EXPECT_EQ(e.tableType, QStringLiteral("area"));
            EXPECT_TRUE(e.isNextOcc);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    // Clearing removes every entry of this connection, including the catalogue entries read when
    // it was opened.
    dbAccess_clearMetaInfo(con);
    for (int i = 0; i < dbAccess_metaInfoCount(); ++i)
        EXPECT_NE(dbAccess_metaInfoTable(i).connectionId, dbAccess_connectionId(con));
}

TEST_P(MetaInfoTest, NamesAndChainedStatementsFromOutsideAreRefused)
{
    const QString def = productDatabase({QStringLiteral("insert into pipes (objectid, globalid) values (1, '{A}')")});
    sql::Connection con;
    open(con, def);
    TraceRecorder trace;
    const struct {
        const char* table;
        const char* column;
    } names[] = {
        {"pipes; drop table counted", "objectid"},
        {"pipes", "objectid; drop table counted"},
        {"pipes\"; drop table counted; --", "objectid"},
        {"nothere", "objectid"},
        {"pipes", "nothere"},
    };
    // Names holding ";" or a quote, and names that do not exist, are refused by every helper: ids
    // come back as -1, global ids as empty, and the stamp and log calls change nothing, as the
    // checks after the loops show.
    for (const auto& n : names) {
        const QString table = QString::fromUtf8(n.table), column = QString::fromUtf8(n.column);
        EXPECT_EQ(dbAccess_getNextObjectid(con, table, column), -1) << n.table << " " << n.column;
        EXPECT_EQ(dbAccess_createNewRow(con, table, column, 0), -1) << n.table << " " << n.column;
        EXPECT_EQ(dbAccess_setGlobalId(con, table, column, QStringLiteral("globalid"), 1, true), QString());
        dbAccess_setModifyStamps(con, table, column, 1);
        dbAccess_logDeletedObject(con, table, column, 1);
    }
    // Each text has a second statement after the first one, hidden behind a comment, a doubled
    // quote or a ";" inside a comment; execute, getScalar and getRows all refuse it.
    for (const char* statement : {"delete from plain; drop table counted", "select 1; drop table counted",
                                  "select 1 /* ; */ ; drop table counted -- ;", "select 'x'';' ; drop table counted"}) {
        const QString s = QString::fromUtf8(statement);
        EXPECT_EQ(dbAccess_execute(con, s), -1) << statement;
        EXPECT_EQ(dbAccess_getScalar(con, s), QString()) << statement;
        EXPECT_EQ(dbAccess_getRows(con, s).count(), 0) << statement;
    }
    EXPECT_TRUE(dbAccess_tableExists(con, QStringLiteral("counted")));
    EXPECT_EQ(value(con, QStringLiteral("select globalid from pipes where objectid=1")).toString(), QStringLiteral("{A}"));
    EXPECT_TRUE(value(con, QStringLiteral("select lastedituser from pipes where objectid=1")).isNull());
    EXPECT_EQ(count(con, QStringLiteral("kv_deletedobjects")), 0);
    EXPECT_EQ(count(con, QStringLiteral("pipes")), 1);
    EXPECT_TRUE(trace.contains(QStringLiteral("DBAccess"), QStringLiteral("Error (more than one statement): select 1; drop")));
    EXPECT_TRUE(trace.contains(QStringLiteral("DBAccess"), QStringLiteral("Error (no such table or column)")));
    // A statement that ends in ";" is one statement.
    EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select count(*) from pipes where globalid = ';';  ")), QStringLiteral("0"));
}

TEST_P(MetaInfoTest, DollarQuotesAndCommentsCannotHideASecondStatement)
{
    const QString def = productDatabase();
    sql::Connection con;
    open(con, def);
    // Each text contains a create table that becomes a separate statement under some reading of
    // dollar quotes, nested comments or backslash escapes. On either backend, every call must
    // refuse the whole text, and the table evil must never appear.
    const char* const statements[] = {
        "select $$'$$; create table evil (i integer); select $$'$$",
        "select $x$ ' $x$; create table evil (i integer); select $x$ ' $x$",
        "select 1 /* /* */ ; create table evil (i integer); /* */ */",
        "select E'\\''; create table evil (i integer); select ''",
        "select E'\\'; create table evil (i integer); --'",
    };
    for (const char* statement : statements) {
        const QString s = QString::fromUtf8(statement);
        EXPECT_EQ(dbAccess_getScalar(con, s), QString()) << statement;
        EXPECT_EQ(dbAccess_getRows(con, s).count(), 0) << statement;
        EXPECT_EQ(dbAccess_execute(con, s), -1) << statement;
        EXPECT_FALSE(dbAccess_tableExists(con, QStringLiteral("evil"))) << statement;
    }
    // A dollar-quoted text or a comment holding a ";" is one statement where the database reads it so.
    if (con.kind() == sql::Kind::PostgreSql) {
        EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select $$a;b$$ /* ; */")), QStringLiteral("a;b"));
        EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select $t$it's; $t$ || 'x' -- ;")), QStringLiteral("it's; x"));
    }
}

TEST_P(MetaInfoTest, TwoConnectionsAllocateWithoutDuplicates)
{
    const QString def = productDatabase();
    sql::Connection con;
    // This open reads the catalogue, so counted is known to have its counter; the threads open
    // their own connections directly with the same parameters.
    open(con, def); // reads the catalogue: counted has its counter
    sql::ConnectParams params;
    QString display;
    ASSERT_TRUE(dbAccess_connectParamsOf(def, params, display));
    dbAccess_doTrace = false;
    const int perThread = 15;
    std::vector<int> manholeIds[2], countedIds[2];
    std::atomic<bool> opened[2] = {false, false};
    auto worker = [&](int w) {
        sql::Connection c;
        // A worker that cannot open returns without a note; the check on opened after the join
        // reports it.
        if (!c.open(params))
            return;
        opened[w] = true;
        for (int i = 0; i < perThread; ++i) {
            manholeIds[w].push_back(dbAccess_createNewRow(c, QStringLiteral("manholes"), QStringLiteral("id"), 0));
            countedIds[w].push_back(dbAccess_createNewRow(c, QStringLiteral("counted"), QStringLiteral("objectid"), 0));
        }
    };
    std::thread first(worker, 0), second(worker, 1);
    first.join();
    second.join();
    dbAccess_doTrace = true;
    ASSERT_TRUE(opened[0] && opened[1]);
    // For each table, all 30 ids from both threads must be positive and distinct.
    for (auto* ids : {manholeIds, countedIds}) {
        std::set<int> all;
        for (int w = 0; w < 2; ++w)
            for (int id : ids[w]) {
                EXPECT_GT(id, 0);
                all.insert(id);
            }
        EXPECT_EQ(all.size(), size_t(2 * perThread));
    }
    EXPECT_EQ(value(con, QStringLiteral("select count(distinct id) from manholes")).toInt(), 2 * perThread);
    EXPECT_EQ(count(con, QStringLiteral("manholes")), 2 * perThread);
    // manholes has no key and started empty, so its ids run from 1 to 30 with none skipped.
    EXPECT_EQ(value(con, QStringLiteral("select max(id) from manholes")).toInt(), 2 * perThread);
    // The counter started at 10 and stays one ahead of the table.
    EXPECT_EQ(value(con, QStringLiteral("select max(objectid) from counted")).toInt(), 10 + 2 * perThread - 1);
    EXPECT_EQ(value(con, QStringLiteral("select nextocc from kvv_tables where id=1")).toInt(), 10 + 2 * perThread);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, MetaInfoTest,
                         testing::Values(MetaBackendParam{"Sqlite", [] { return std::unique_ptr<MetaBackend>(new SqliteBackend); }}),
                         [](const testing::TestParamInfo<MetaBackendParam>& info) { return std::string(info.param.name); });

TEST(DbMetaInfoTypes, FieldKindsToTypeNames)
{
    const struct {
        TDbFieldKind kind;
        int size;
        const char* name;
    } cases[] = {
        {TDbFieldKind::Text, 40, "char(40)"}, {TDbFieldKind::Integer, 4, "longint"}, {TDbFieldKind::Boolean, 1, "longint"},
        {TDbFieldKind::Float, 8, "float"},    {TDbFieldKind::Decimal, 2, "float"},   {TDbFieldKind::Decimal, 0, "integer"},
        {TDbFieldKind::Decimal, -1, "float"}, {TDbFieldKind::DateTime, 0, "date"},   {TDbFieldKind::AutoInc, 4, "autoinc"},
        {TDbFieldKind::Blob, 0, "blob"},      {TDbFieldKind::Memo, 0, "memo"},       {TDbFieldKind::Other, 16, "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dbAccess_getFieldTypeName(c.kind, c.size), QString::fromUtf8(c.name)) << c.name;
}

TEST(DbMetaInfoTypes, OracleDictionaryTypes)
{
    const struct {
        const char* type;
        const char* length;
        const char* precision;
        const char* name;
    } cases[] = {
        {"VARCHAR2", "40", "", "char(40)"},   {"NCHAR", "2", "", "char(2)"},     {"NUMBER", "22", "10", "float"},
        {"NUMBER", "22", "", "longint"},      {"NUMBER", "22", "0", "longint"},  {"INTEGER", "22", "", "longint"},
        {"FLOAT", "22", "126", "float"},      {"DATE", "7", "", "date"},         {"TIMESTAMP(6)", "11", "", "date"},
        {"BLOB", "4000", "", "blob"},         {"SDO_GEOMETRY", "1", "", "sdo_geometry"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dbAccess_getOracleTypeName(QString::fromUtf8(c.type), QString::fromUtf8(c.length), QString::fromUtf8(c.precision)),
                  QString::fromUtf8(c.name))
            << c.type << "/" << c.precision;
}

TEST(DbMetaInfoStatements, OneStatementOnly)
{
    const struct {
        const char* text;
        bool single;
    } cases[] = {
        {"select 1", true},
        {"select 1;", true},
        {"select 1 ;  \n", true},
        {"select 1; -- done", true},
        {"select ';' from t", true},
        {"select \"a;b\" from t", true},
        {"select 'it''s; fine'", true},
        {"select 1 /* ; */ from t", true},
        {"select 1 -- ; x\n from t", true},
        {"select 1; select 2", false},
        {"select 1;select 2;", false},
        {"select 1;; ", false},
        {"select 'x''; drop table t", false},
        {"select [a; drop table t", false},
        {"update t set a=1; /* */ delete from t", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dbAccess_isSingleStatement(QString::fromUtf8(c.text)), c.single) << c.text;
}

TEST(DbMetaInfoConnections, IdentityWithoutPassword)
{
    database_initialize();
    const struct {
        sql::Kind kind;
        const char* database;
        const char* user;
        const char* password;
    } cases[] = {
        {sql::Kind::PostgreSql, "kanal", "u", "Secret-1"},
        {sql::Kind::Odbc, "DRIVER=X;SERVER=s;PWD={Secret-1};UID=u", "", ""},
        {sql::Kind::Odbc, "DSN=x", "u", "Secret-1"},
    };
    for (const auto& c : cases) {
        sql::ConnectParams p;
        p.kind = c.kind;
        p.database = QString::fromUtf8(c.database);
        // A folder that does not exist and port 1 make every open fail, so no server is needed.
        p.host = QStringLiteral("/nonexistent");
        p.port = 1;
        p.user = QString::fromUtf8(c.user);
        p.password = QString::fromUtf8(c.password);
        sql::Connection con;
        con.open(p); // fails; the parameters stay with the connection
        const QString id = dbAccess_connectionId(con);
        EXPECT_FALSE(id.contains(QStringLiteral("Secret-1"))) << id.toStdString();
        // The id keeps the first five characters of the database text, so it still tells
        // connections apart.
        EXPECT_TRUE(id.contains(QString::fromUtf8(c.database).left(5))) << id.toStdString();
    }
}
