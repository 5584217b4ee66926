// The metadata, id and stamp tests on the PostgreSQL test server, and what only a server shows: login
// roles with passwords and rights.

#include "metainfotest.h"

#include "foundation/debugmessages.h"
#include "foundation/stringcoding.h"
#include "tests/support/pgtestserver.h"

namespace {

// Builds a connection definition for the test server: the service is the server's socket folder
// and port joined by a colon, the catalog is the database, and the password is added only when it
// is non-empty. With port 5432, database d and user u the result is type="postgresql"
// service="<socketDir>:5432" catalog="d" user="u". The server instance is used without a null
// check, so this may only be called once the server is running.
QString pgDefinition(const QString& database, const QString& user, const QString& password = {})
{
    pgtest::Server* server = pgtest::Server::instance();
    QString def = QStringLiteral("type=\"postgresql\" service=\"%1:%2\" catalog=\"%3\" user=\"%4\"")
                      .arg(server->socketDir())
                      .arg(server->port())
                      .arg(database, user);
    if (!password.isEmpty())
        def += QStringLiteral(" password=\"%1\"").arg(password);
    return def;
}

// Backend for the shared parameterized suite: every newDatabase call asks the server for a new
// database based on the name "meta" and connects to it as the superuser, and run sends statements
// to the catalog named in a definition.
class PostgresBackend : public MetaBackend {
public:
    QString newDatabase(QString& error) override
    {
        pgtest::Server* server = pgtest::Server::instance();
        // Without a server the error carries the server's start error and the empty definition
        // makes emptyDatabase fail the test.
        if (!server) {
            error = pgtest::Server::startError();
            return {};
        }
        const QString database = server->createDatabase(QStringLiteral("meta"), false, &error);
        // An empty name means creation failed; createDatabase has already written the reason into
        // error.
        return database.isEmpty() ? QString() : pgDefinition(database, server->superUser());
    }
    bool run(const QString& definition, const QStringList& statements, QString& error) override
    {
        pgtest::Server* server = pgtest::Server::instance();
        // The target database is read back out of the definition's catalog value, and all
        // statements go to the server as one script joined by ";\n". A missing server returns
        // false and leaves error untouched.
        return server
            && server->execute(dbAccess_getDefinitionValue(QStringLiteral("catalog"), definition),
                               statements.join(QStringLiteral(";\n")), &error);
    }
    // Passed to metaInfoSchema as the column type of typed.pic.
    QString blobType() const override { return QStringLiteral("bytea"); }
    sql::Kind kind() const override { return sql::Kind::PostgreSql; }
};

// Collects every user message while a MetaInfoPgTest test runs; SetUp clears it before it installs
// the callback.
std::vector<QString> g_messages;
void recordMessage(const QString& text)
{
    g_messages.push_back(text);
}

// Each test gets a new database named from "metarole" that already holds the meta schema. Roles
// are granted rights on its tables through role().
class MetaInfoPgTest : public testing::Test {
protected:
    void SetUp() override
    {
        server = pgtest::Server::instance();
        ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
        database_initialize();
        g_messages.clear();
        // The callback is installed before any connection is opened, so the only messages in
        // g_messages come from the test itself. TearDown removes it again.
        debugMessage_setUserMessageCallback(&recordMessage);
        QString error;
        database = server->createDatabase(QStringLiteral("metarole"), false, &error);
        ASSERT_FALSE(database.isEmpty()) << error.toStdString();
        // The schema is created as the superuser through the server, not through dbAccess, so no
        // trace or user message comes from it.
        ASSERT_TRUE(server->execute(database, metaInfoSchema(QStringLiteral("bytea")).join(QStringLiteral(";\n")), &error))
            << error.toStdString();
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        database_initialize();
    }
    // A login role (created once per process) with the given rights on every table of the database.
    void role(const QString& name, const QString& password, const QString& rights)
    {
        QString error;
        // PostgreSQL roles belong to the whole server and outlive the per-test databases, so each
        // name is created only on its first call in the process. A later call with a different
        // password keeps the first one.
        static QStringList made;
        if (!made.contains(name)) {
            ASSERT_TRUE(server->createRole(name, password, &error)) << error.toStdString();
            made << name;
        }
        // The grant runs on every call because every test's database is new and starts without
        // grants for the role.
        ASSERT_TRUE(server->execute(database,
                                    QStringLiteral("grant %1 on all tables in schema public to %2").arg(rights, name), &error))
            << error.toStdString();
    }
    pgtest::Server* server = nullptr;
    QString database;
};

} // namespace

// Runs the shared MetaInfoTest cases against the PostgreSQL server; the test name suffix is the
// parameter's name.
INSTANTIATE_TEST_SUITE_P(
    Postgres, MetaInfoTest,
    testing::Values(MetaBackendParam{"Postgres", [] { return std::unique_ptr<MetaBackend>(new PostgresBackend); }}),
    [](const testing::TestParamInfo<MetaBackendParam>& info) { return std::string(info.param.name); });

TEST_F(MetaInfoPgTest, NoPasswordInAnyTraceOrMessage)
{
    const QString password = QStringLiteral("Pw-Geheim-7");
    role(QStringLiteral("meta_writer"), password, QStringLiteral("all"));
    TraceRecorder trace;
    // Plain and scrambled; then a wrong password, which fails.
    for (const QString& given : {password, stringCoding_encode(password, 9)}) {
        sql::Connection con;
        ASSERT_TRUE(dbAccess_openConnection(con, pgDefinition(database, QStringLiteral("meta_writer"), given), true));
        // The calls from here to the id check each produce a successful write or a deliberate
        // error: a table name with ";", an unknown table and two chained statements. These fill
        // the trace with failing statements, but none of them may carry the password.
        EXPECT_GT(dbAccess_createNewRow(con, QStringLiteral("pipes"), QStringLiteral("objectid"), 0), 0);
        EXPECT_EQ(dbAccess_createNewRow(con, QStringLiteral("pipes; x"), QStringLiteral("objectid"), 0), -1);
        EXPECT_EQ(dbAccess_execute(con, QStringLiteral("insert into nothere values (1)")), -1);
        EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select 1; select 2")), QString());
        EXPECT_FALSE(dbAccess_connectionId(con).contains(password));
    }
    // None of the failures above raised a user message; the only expected one comes from the wrong
    // password below.
    EXPECT_TRUE(g_messages.empty());
    sql::Connection bad;
    // The pause hook is set to do nothing before the failing open, like the shared fixture's
    // noPause.
    dbAccess_setPause([](int) {});
    EXPECT_FALSE(dbAccess_openConnection(bad, pgDefinition(database, QStringLiteral("meta_writer"), QStringLiteral("Wrong-Pw-3")), true));
    // A failed open raises exactly one user message. The message must not quote the wrong password
    // either.
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_TRUE(g_messages[0].startsWith(QStringLiteral("Can not open database '"))) << g_messages[0].toStdString();
    ASSERT_FALSE(trace.messages.empty());
    EXPECT_TRUE(trace.contains(QStringLiteral("DBAccess"), QStringLiteral("Error (")));
    for (const auto& m : trace.messages) {
        EXPECT_FALSE(m.text.contains(password)) << m.text.toStdString();
        EXPECT_FALSE(m.text.contains(QStringLiteral("Wrong-Pw-3"))) << m.text.toStdString();
    }
    for (const QString& m : g_messages)
        EXPECT_FALSE(m.contains(QStringLiteral("Wrong-Pw-3"))) << m.toStdString();
    // The settings, setting ids and usage row ids that were collected on opening must also be free
    // of the password.
    for (const TStringList& list : {dbAccess_settingValues(), dbAccess_settingIds(), dbAccess_usageRowIds()})
        for (qsizetype i = 0; i < list.count(); ++i)
            EXPECT_FALSE(list.at(i).contains(password));
}

// A statement may hold the password of its own connection, and the server quotes parts of a failing
// statement back in its message: no trace shows the password.
TEST_F(MetaInfoPgTest, StatementsHoldingThePasswordAreTracedWithoutIt)
{
    const QString password = QStringLiteral("Pw-In-Statement-8");
    role(QStringLiteral("meta_changer"), password, QStringLiteral("all"));
    TraceRecorder trace;
    sql::Connection con;
    ASSERT_TRUE(dbAccess_openConnection(con, pgDefinition(database, QStringLiteral("meta_changer"), password), true));
    const QString literal = QStringLiteral("'") + password + u'\'';
    // Each statement carries the password as a quoted literal. The first four fail, with a syntax
    // error, unknown tables and two statements, so the server quotes part of them back.
    EXPECT_EQ(dbAccess_execute(con, QStringLiteral("alter role meta_changer with password %1 nonsense").arg(literal)), -1);
    EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select %1 from nothere").arg(literal)), QString());
    EXPECT_EQ(dbAccess_getRows(con, QStringLiteral("select x from nothere where y = %1").arg(literal)).count(), 0);
    EXPECT_EQ(dbAccess_getScalar(con, QStringLiteral("select %1; select 2").arg(literal)), QString());
    // This statement succeeds and returns 0, yet it is traced. The check below sees its text up to
    // the literal, but never the password itself.
    EXPECT_EQ(dbAccess_execute(con, QStringLiteral("set application_name = %1").arg(literal)), 0);
    EXPECT_TRUE(trace.contains(QStringLiteral("DBAccess"), QStringLiteral("Error (")));
    EXPECT_TRUE(trace.contains(QStringLiteral("DBAccess"), QStringLiteral("set application_name = ")));
    for (const auto& m : trace.messages)
        EXPECT_FALSE(m.text.contains(password)) << m.text.toStdString();
}

TEST_F(MetaInfoPgTest, ReadOnlyRoleIsRefusedForWrite)
{
    // The role may only select, so opening for write must fail while reading still works.
    role(QStringLiteral("meta_reader"), QStringLiteral("Reader-Pw-5"), QStringLiteral("select"));
    const QString def = pgDefinition(database, QStringLiteral("meta_reader"), QStringLiteral("Reader-Pw-5"));
    sql::Connection con;
    EXPECT_FALSE(dbAccess_openConnection(con, def, true));
    ASSERT_EQ(g_messages.size(), 1u);
    // The message names the service and the user, not the catalog.
    EXPECT_EQ(g_messages[0], QStringLiteral("Can not open Database \"%1:%2.meta_reader\" for write access.")
                                 .arg(server->socketDir())
                                 .arg(server->port()));
    // The connection stays open and its metadata are read all the same.
    EXPECT_TRUE(con.isOpen());
    // The value 1 comes from the schema's catalogue row for Counted, whose counter is 10, and it
    // is read over the connection whose write open failed.
    EXPECT_EQ(dbAccess_getTableProperty(con, QStringLiteral("counted"), QStringLiteral("usenextocc")), QStringLiteral("1"));
    g_messages.clear();
    sql::Connection reader;
    // The same definition opened without write access succeeds and raises no user message.
    EXPECT_TRUE(dbAccess_openConnection(reader, def, false));
    EXPECT_TRUE(g_messages.empty());
    // Neither open left a usage row in kv_se_inf.
    EXPECT_EQ(dbAccess_getScalar(reader, QStringLiteral("select count(*) from kv_se_inf")), QStringLiteral("0"));
}
