/*
 * Tests dbAccess. It covers reading values from definition strings and opening connections from
 * definitions and .kds files. It also covers the SQL helper routines and their error tracing, the
 * environment stage and role gates, retries and password hiding on a failed open, and the metadata
 * hooks. Last comes the mapping of definitions to sql::ConnectParams. The fixture sends user
 * messages and pauses into globals and pushes an environment level with stage and role cleared,
 * and TearDown undoes all three.
 */
#include "database/dbaccess.h"

#include "foundation/debugmessages.h"
#include "foundation/stringcoding.h"
#include "foundation/strings.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

// Filled by the user message callback; SetUp clears it.
std::vector<QString> g_userMessages;
// Counts the calls to the pause routine, one per wait between open attempts.
int g_pauses = 0;

void recordUserMessage(const QString& text)
{
    g_userMessages.push_back(text);
}

void countPause(int)
{
    ++g_pauses;
}

class DbAccessTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_userMessages.clear();
        g_pauses = 0;
        dbAccess_initialize();
        dbAccess_setPause(&countPause);
        debugMessage_setUserMessageCallback(&recordUserMessage);
        // The pushed level is popped in TearDown, so variables a test sets don't reach the next
        // test.
        strings_pushEnvironmentLevel();
        strings_setEnvironmentVariable(QStringLiteral("environmentStage"), QString());
        strings_setEnvironmentVariable(QStringLiteral("activeRole"), QString());
    }
    void TearDown() override
    {
        strings_popEnvironmentLevel();
        debugMessage_setUserMessageCallback(nullptr);
        dbAccess_setPause(nullptr);
    }
    QString sqliteDefinition(const QString& extra = {}) const
    {
        return QStringLiteral("type=\"sqlite\" file=\"%1\"").arg(dir.file(QStringLiteral("db.sqlite"))) + extra;
    }
    TestDir dir;
};

TEST(DbAccessDefinition, ValuesByKey)
{
    const QString def = QStringLiteral("dbtype=\"Oracle\" user='Scott' password=\"a&quot;b c\" x=1");
    // Keys fold case, and the "type" key is answered from dbtype.
    EXPECT_EQ(dbAccess_getDefinitionValue(QStringLiteral("type"), def), QStringLiteral("Oracle"));
    EXPECT_EQ(dbAccess_getDefinitionValue(QStringLiteral("USER"), def), QStringLiteral("Scott"));
    // &quot; inside a quoted value is read as a double quote.
    EXPECT_EQ(dbAccess_getDefinitionValue(QStringLiteral("password"), def), QStringLiteral("a\"b c"));
    // An unquoted value is not read and gives an empty string.
    EXPECT_EQ(dbAccess_getDefinitionValue(QStringLiteral("x"), def), QString());
    EXPECT_EQ(dbAccess_getDefinitionValue(QString(), def), QString());
    // A value whose closing quote is missing runs to the end of the text.
    EXPECT_EQ(dbAccess_getDefinitionValue(QStringLiteral("user"), QStringLiteral("user=\"open")), QStringLiteral("open"));
    // The password pair is dropped with its following space.
    EXPECT_EQ(dbAccess_definitionWithoutPassword(QStringLiteral("type=\"odbc\" password=\"geheim\" user='u'")),
              QStringLiteral("type=\"odbc\" user='u'"));
}

TEST_F(DbAccessTest, OpensSqliteAndRunsTheSqlRoutines)
{
    sql::Connection con;
    ASSERT_TRUE(dbAccess_openConnection(con, sqliteDefinition(), true));
    EXPECT_EQ(dbAccess_getProviderType(con), QStringLiteral("sqlite"));
    EXPECT_EQ(dbAccess_execute(con, QStringLiteral("create table Zeta (a text, b text, c text, d text)")), 0);
    EXPECT_EQ(dbAccess_execute(con, QStringLiteral("create table alpha (x integer)")), 0);
    EXPECT_EQ(dbAccess_execute(con, QStringLiteral("insert into Zeta values (?, ?, ?, ?)"),
                               {QStringLiteral("a"), QStringLiteral("b"), QVariant(), QStringLiteral("d")}),
              1);
    EXPECT_EQ(dbAccess_execute(con, QStringLiteral("insert into Zeta (a) values (?)"), {QStringLiteral("x'y")}), 1);
    // Each row is the first column, "=", then the other columns joined by ";", with NULL as empty.
    // So the row a, b, NULL, d gives "a=b;;d".
    const TStringList rows = dbAccess_getRows(con, QStringLiteral("select a, b, c, d from Zeta order by a"));
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(rows.at(0), QStringLiteral("a=b;;d"));
    EXPECT_EQ(rows.at(1), QStringLiteral("x'y=;;"));
    EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select count(*) from Zeta where a = ?"), {QStringLiteral("x'y")}),
              QStringLiteral("1"));
    // No row gives an empty string.
    EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select a from Zeta where 0")), QString());
    TStringList tables;
    // The tables come sorted ignoring case, so alpha comes before Zeta.
    dbAccess_getTableList(con, tables);
    ASSERT_EQ(tables.count(), 2);
    EXPECT_EQ(tables.at(0), QStringLiteral("alpha"));
    EXPECT_EQ(tables.at(1), QStringLiteral("Zeta"));
    // The name is matched ignoring case but whole, so "zet" doesn't match.
    EXPECT_TRUE(dbAccess_tableExists(con, QStringLiteral("ZETA")));
    EXPECT_FALSE(dbAccess_tableExists(con, QStringLiteral("zet")));

    // Errors are traced (also as error lines) and never raised.
    TraceRecorder trace;
    // A failed statement gives -1, an empty scalar and no rows; each failure is traced with its
    // SQL.
    EXPECT_EQ(dbAccess_execute(con, QStringLiteral("insert into nothere values (1)")), -1);
    EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select * from nothere")), QString());
    EXPECT_EQ(dbAccess_getRows(con, QStringLiteral("select * from nothere")).count(), 0);
    EXPECT_TRUE(trace.contains(QStringLiteral("DBAccess"), QStringLiteral("Error (")));
    EXPECT_TRUE(trace.contains(QStringLiteral("DBAccess"), QStringLiteral("in sql: insert into nothere")));
}

TEST_F(DbAccessTest, SameDefinitionDoesNotReconnect)
{
    sql::Connection con;
    ASSERT_TRUE(dbAccess_openConnection(con, sqliteDefinition(), true));
    dbAccess_execute(con, QStringLiteral("create temp table t (x)"));
    // Opening again with the same definition keeps the connection, so the temporary table created
    // on it can still be counted.
    ASSERT_TRUE(dbAccess_openConnection(con, sqliteDefinition(), true));
    // A temporary table lives only as long as its connection.
    EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select count(*) from temp.t")), QStringLiteral("0"));
}

TEST_F(DbAccessTest, KdsFilesInBothForms)
{
    const QString db = dir.file(QStringLiteral("sub/data.sqlite"));
    // key=value form; the relative file is found from the .kds file's folder.
    const QString kds1 = dir.write(QStringLiteral("sub/a.kds"), "dbtype=sqlite\r\ndbfile=data.sqlite\r\n");
    {
        sql::Connection make;
        // The table is created through a direct definition, and the connection closes at the end
        // of this block.
        ASSERT_TRUE(dbAccess_openConnection(make, QStringLiteral("type=\"sqlite\" file=\"%1\"").arg(db), true));
        dbAccess_execute(make, QStringLiteral("create table t (x)"));
    }
    // first-line form, scrambled as a whole.
    const QString plain = QStringLiteral("type=\"sqlite\" file=\"%1\" qualifier=\"x\"").arg(db);
    // The first line is stored encoded by stringCoding_encode and must be decoded on open; later
    // lines are ignored.
    const QString kds2 = dir.write(QStringLiteral("b.kds"), stringCoding_encode(plain, 7).toLatin1() + "\r\nignored\r\n");
    const QString kds3 = dir.write(QStringLiteral("c.kds"), "dbtype=\r\n" + plain.toUtf8());
    for (const QString& file : {kds1, kds2}) {
        sql::Connection con;
        ASSERT_TRUE(dbAccess_openConnectionFromFile(con, file)) << file.toStdString();
        EXPECT_TRUE(dbAccess_tableExists(con, QStringLiteral("t")));
        // After an open from a file, dbAccess_currentDefinitionFile is left empty.
        EXPECT_EQ(dbAccess_currentDefinitionFile, QString());
    }
    sql::Connection con;
    // An empty dbtype takes the first line ("dbtype=") as the definition: no kind.
    EXPECT_FALSE(dbAccess_openConnectionFromFile(con, kds3));
    EXPECT_FALSE(dbAccess_openConnectionFromFile(con, dir.file(QStringLiteral("missing.kds"))));
    // A missing .kds file and a file of another extension both fail.
    EXPECT_FALSE(dbAccess_openConnectionFromFile(con, dir.write(QStringLiteral("x.txt"), "type=\"sqlite\"")));
}

TEST_F(DbAccessTest, EnvironmentGates)
{
    const struct {
        const char* stage;    // in the definition
        const char* envStage; // environment
        const char* roles;
        const char* activeRole;
        bool opens;
    } cases[] = {
        {"", "", "", "", true},
        {"Prod", "", "", "", true},
        {"", "Prod", "", "", true},
        {"prod", "PROD", "", "", true},
        {"test", "prod", "", "", false},
        {"", "", "admin;*", "", false},
        {"", "", "admin;*", "anyone", true},
        {"", "", "Admin;editor", "EDITOR", true},
        {"", "", "admin;editor", "edit", false},
    };
    for (const auto& c : cases) {
        g_userMessages.clear();
        strings_setEnvironmentVariable(QStringLiteral("environmentStage"), QString::fromUtf8(c.envStage));
        strings_setEnvironmentVariable(QStringLiteral("activeRole"), QString::fromUtf8(c.activeRole));
        const QString def = sqliteDefinition(QStringLiteral(" environmentStage=\"%1\" roles=\"%2\"")
                                                 .arg(QString::fromUtf8(c.stage), QString::fromUtf8(c.roles)));
        sql::Connection con;
        EXPECT_EQ(dbAccess_openConnection(con, def, true), c.opens) << c.stage << "/" << c.envStage << "/" << c.roles;
        // A refused open always gives at least one user message and an accepted one none.
        EXPECT_EQ(g_userMessages.empty(), c.opens);
        // A stage mismatch names both stages in its message.
        if (!c.opens && c.stage[0]) {
            EXPECT_EQ(g_userMessages.at(0),
                      QStringLiteral("DB environmentStage is set to \"%1\", required is \"%2\".")
                          .arg(QString::fromUtf8(c.stage), QString::fromUtf8(c.envStage)));
        }
    }
}

TEST_F(DbAccessTest, FailedOpenRetriesAndNeverShowsThePassword)
{
    sql::Connection con;
    TraceRecorder trace;
    const QString secret = stringCoding_encode(QStringLiteral("Geheim42"), 3);
    const QString def = QStringLiteral("type=\"postgresql\" service=\"127.0.0.1:1\" catalog=\"nope\" user=\"u\" password=\"%1\"").arg(secret);
    if (!sql::Connection::driverAvailable(sql::Kind::PostgreSql))
        GTEST_SKIP() << "no PostgreSQL driver";
    // Port 1 refuses the connection. The open gives up after five pauses with exactly one message,
    // and neither the password nor its encoded form may appear in it or in the trace.
    EXPECT_FALSE(dbAccess_openConnection(con, def, false));
    EXPECT_EQ(g_pauses, 5);
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_TRUE(g_userMessages[0].startsWith(QStringLiteral("Can not open database 'type=\"postgresql\"")));
    EXPECT_TRUE(g_userMessages[0].contains(QStringLiteral("'.\r\rError: ")));
    for (const QString& text : {g_userMessages[0]}) {
        EXPECT_FALSE(text.contains(QStringLiteral("Geheim42")));
        EXPECT_FALSE(text.contains(secret));
    }
    for (const auto& m : trace.messages)
        EXPECT_FALSE(m.text.contains(QStringLiteral("Geheim42")));
}

TEST_F(DbAccessTest, RefusedAndUnknownKinds)
{
    sql::Connection con;
    EXPECT_FALSE(dbAccess_openConnection(con, QString(), true));
    EXPECT_FALSE(dbAccess_openConnection(con, QStringLiteral("type=\"dbase\" file=\"x\""), true));
    EXPECT_FALSE(dbAccess_openConnection(con, QStringLiteral("type=\"sqlite\""), true));
    // An empty definition, an unknown type and SQLite without a file fail without any message.
    EXPECT_TRUE(g_userMessages.empty());
    // The WinAuth user is refused with a message naming the service, and the connection is left
    // without a provider type.
    EXPECT_FALSE(dbAccess_openConnection(con, QStringLiteral("type=\"sqlserver\" service=\"srv\" user=\"WinAuth\" password=\"pw\""), false));
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], QStringLiteral("Windows authentication is not available for database \"srv\"."));
    EXPECT_EQ(dbAccess_getProviderType(con), QString());
}

int g_usageRows = 0;
int g_afterOpens = 0;
int g_metaChanges = 0;
bool g_writable = true;
// Its result decides whether an open for writing is accepted.
bool usageRow(sql::Connection&)
{
    ++g_usageRows;
    return g_writable;
}
void afterOpen(sql::Connection&)
{
    ++g_afterOpens;
}
void metaChanged(sql::Connection&)
{
    ++g_metaChanges;
}

TEST_F(DbAccessTest, HooksOfTheMetadataHalf)
{
    g_usageRows = g_afterOpens = g_metaChanges = 0;
    g_writable = true;
    dbAccess_setHooks(&usageRow, &afterOpen, &metaChanged);
    sql::Connection con;
    ASSERT_TRUE(dbAccess_openConnection(con, sqliteDefinition(), true));
    ASSERT_TRUE(dbAccess_openConnection(con, sqliteDefinition(), true));
    // The usage row is written on a fresh open only; the post-open steps run every time.
    EXPECT_EQ(g_usageRows, 1);
    EXPECT_EQ(g_afterOpens, 2);
    dbAccess_execute(con, QStringLiteral("CREATE TABLE t (x)"));
    dbAccess_execute(con, QStringLiteral("Alter Table t ADD COLUMN y"));
    dbAccess_execute(con, QStringLiteral("insert into t (x) values (1)"));
    dbAccess_execute(con, QStringLiteral("create table t (x)")); // fails: no change
    // CREATE and ALTER count as metadata changes in any letter case. The insert and the failed
    // create don't, which gives 2.
    EXPECT_EQ(g_metaChanges, 2);
    // Not writable: refused for write with the display name, accepted for reading; the connection
    // stays open and its metadata are read all the same.
    g_writable = false;
    sql::Connection other;
    // A refused write open shows the database's display name (the file name).
    EXPECT_FALSE(dbAccess_openConnection(other, sqliteDefinition(), true));
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], QStringLiteral("Can not open Database \"db.sqlite\" for write access."));
    EXPECT_TRUE(other.isOpen());
    // The post-open hook still ran on the refused connection.
    EXPECT_EQ(g_afterOpens, 3);
    sql::Connection reader;
    EXPECT_TRUE(dbAccess_openConnection(reader, sqliteDefinition(), false));
    dbAccess_initialize();
}

TEST(DbAccessKinds, DefinitionsToConnectionParameters)
{
    const struct {
        const char* definition;
        sql::Kind kind;
        const char* database;
        const char* host;
        int port;
        const char* user;
        const char* password;
        const char* label;
        const char* display;
    } cases[] = {
        {"type=\"SQLite\" file=\"/d/x.sqlite\"", sql::Kind::Sqlite, "/d/x.sqlite", "", 0, "", "", "sqlite", "x.sqlite"},
        {"type=\"access\" file=\"/d/a.mdb\"", sql::Kind::Odbc, "DRIVER={MDBTools};DBQ=/d/a.mdb", "", 0, "", "", "access", "a.mdb"},
        {"type=\"access\" file=\"/d/a.ACCDB\"", sql::Kind::Odbc, "DRIVER={MDBTools};DBQ=/d/a.ACCDB", "", 0, "", "", "accdb", "a.ACCDB"},
        {"type=\"accdb\" file=\"/d/a;b.mdb\"", sql::Kind::Odbc, "DRIVER={MDBTools};DBQ={/d/a;b.mdb}", "", 0, "", "", "accdb", "a;b.mdb"},
        {"type=\"postgresql\" service=\"db.local:5433\" catalog=\"kanal\" user=\"u\"", sql::Kind::PostgreSql, "kanal", "db.local", 5433, "u", "", "postgresql", "db.local:5433.u"},
        {"type=\"postgresql\" service=\"db\" catalog=\"k\" user=\"u\" password=\"p w\"", sql::Kind::PostgreSql, "k", "db", 0, "u", "p w", "postgresql", "db.u"},
        {"type=\"oracle\" service=\"ORCL\" user=\"scott\" password=\"tiger\" provider=\"MSDAORA\"", sql::Kind::Odbc, "ORCL", "", 0, "scott", "tiger", "oracle", "ORCL.scott"},
        {"type=\"sqlserver\" service=\"srv\" catalog=\"\" user=\"sa\" password=\"x;y\"", sql::Kind::Odbc, "DRIVER=FreeTDS;SERVER=srv", "", 0, "sa", "x;y", "sqlserver", "srv.sa"},
        {"type=\"sqlserver\" service=\"srv\" catalog=\"c\" user=\"sa\"", sql::Kind::Odbc, "DRIVER=FreeTDS;SERVER=srv;DATABASE=c", "", 0, "sa", "", "sqlserver", "srv.sa"},
        {"type=\"odbc\" source=\"Kanal DSN\" user=\"u\" password=\"p\"", sql::Kind::Odbc, "Kanal DSN", "", 0, "u", "p", "odbc", "Kanal DSN.u"},
        {"type=\"providerstring\" service=\"s\" user=\"u\" password=\"a;PWD=b\" provider=\"DRIVER=X;SERVER=$(Service);UID=$(USER);PWD=$(password);F=$(FileName)\"",
         sql::Kind::Odbc, "DRIVER=X;SERVER=s;UID=u;PWD={a;PWD=b};F=", "", 0, "", "", "", "s.u"},
    };
    for (const auto& c : cases) {
        sql::ConnectParams p;
        QString display;
        ASSERT_TRUE(dbAccess_connectParamsOf(QString::fromUtf8(c.definition), p, display)) << c.definition;
        EXPECT_EQ(p.kind, c.kind) << c.definition;
        EXPECT_EQ(p.database, QString::fromUtf8(c.database)) << c.definition;
        EXPECT_EQ(p.host, QString::fromUtf8(c.host)) << c.definition;
        EXPECT_EQ(p.port, c.port) << c.definition;
        EXPECT_EQ(p.user, QString::fromUtf8(c.user)) << c.definition;
        EXPECT_EQ(p.password, QString::fromUtf8(c.password)) << c.definition;
        EXPECT_EQ(p.label, QString::fromUtf8(c.label)) << c.definition;
        EXPECT_EQ(display, QString::fromUtf8(c.display)) << c.definition;
    }
    sql::ConnectParams p;
    QString display;
    // A WinAuth user in any letter case is refused, and so is a definition without a type.
    EXPECT_FALSE(dbAccess_connectParamsOf(QStringLiteral("type=\"sqlserver\" service=\"s\" user=\"WINAUTH\""), p, display));
    EXPECT_FALSE(dbAccess_connectParamsOf(QStringLiteral("user=\"u\""), p, display));
    // A scrambled password is read in plain.
    ASSERT_TRUE(dbAccess_connectParamsOf(
        QStringLiteral("type=\"odbc\" source=\"d\" password=\"%1\"").arg(stringCoding_encode(QStringLiteral("pw"), 5)), p, display));
    EXPECT_EQ(p.password, QStringLiteral("pw"));
}

TEST_F(DbAccessTest, TraceMasksPasswords)
{
    TraceRecorder trace;
    // The value after PWD= must not reach the trace.
    dbAccess_trace(QStringLiteral("Error (x): DSN=a;PWD=secret;UID=b"));
    // With tracing off, neither the plain line nor the empty one is traced.
    dbAccess_doTrace = false;
    dbAccess_trace(QStringLiteral("plain line"));
    dbAccess_trace(QString());
    for (const auto& m : trace.messages) {
        EXPECT_FALSE(m.text.contains(QStringLiteral("secret")));
        EXPECT_FALSE(m.text.contains(QStringLiteral("plain line")));
    }
    EXPECT_TRUE(trace.contains(QStringLiteral("DBAccess"), QStringLiteral("Error (x)")));
}

} // namespace
