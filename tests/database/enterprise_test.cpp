// The import target as an enterprise geodatabase in PostgreSQL: the demo target built from the same
// schema text holds the same tables, columns, domains and rows as the file geodatabase, and an .sde
// connection file opens it as the workspace, with its qualifier.

#include "database/datasourceesri.h"
#include "dbtest.h"
#include "platform/gdb/gdbeditrecord.h"
#include "platform/sqldb.h"
#include "platform/textfold.h"
#include "tests/support/pgtestserver.h"

#include <QProcess>

namespace {

QStringList fieldsOf(const gdb::Table& t)
{
    QStringList r;
    for (int i = 0; i < t.fieldCount(); ++i) {
        const gdb::Field f = t.field(i);
        // GDAL writes 12 as the length of the object id into the definitions; ArcGIS says 4.
        r << QStringLiteral("%1 %2 %3 %4")
                 .arg(platform_lowerAZ(f.name), gdb::fieldType_esriName(f.type))
                 .arg(f.type == gdb::FieldType::OID ? 0 : f.length)
                 .arg(f.domainName);
    }
    return r;
}

QStringList rowsOf(const gdb::Table& t)
{
    QStringList r;
    gdb::Cursor c = t.search();
    while (gdb::Row row = c.next()) {
        QStringList values{QString::number(row.oid())};
        for (int i = 0; i < t.fieldCount(); ++i)
            values << row.valueText(i);
        if (t.isFeatureClass())
            values << row.shape().toWkt();
        r << values.join(u'|');
    }
    return r;
}

QStringList lines(const std::optional<TStringList>& list)
{
    return list ? list->items() : QStringList{QStringLiteral("<none>")};
}

class EnterpriseTarget : public TargetGdbTest {
protected:
    static void SetUpTestSuite()
    {
        TargetGdbTest::SetUpTestSuite();
        pgtest::Server* server = pgtest::Server::instance();
        ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
        QString error;
        const QString database = server->createDatabase(QStringLiteral("target"), true, &error);
        ASSERT_FALSE(database.isEmpty()) << error.toStdString();
        s_conn.host = server->socketDir();
        s_conn.port = server->port();
        s_conn.database = database;
        s_conn.user = server->superUser();
        s_conn.schema = QStringLiteral("kanal");
        const gdb::Status s = demodata_createTargetPostgres(s_conn, QStringLiteral("kanal"), DemoTargetVariant::A);
        ASSERT_TRUE(s.ok()) << s.message.toStdString();
    }
    QString writeConnectionFile(const QString& schema)
    {
        QByteArray text = "# enterprise target\nhost=" + s_conn.host.toUtf8() + "\nport=" + QByteArray::number(s_conn.port)
                          + "\ndbname=" + s_conn.database.toUtf8() + "\nuser=" + s_conn.user.toUtf8()
                          + "\npassword=Geheim42\n";
        if (!schema.isEmpty())
            text += "schema=" + schema.toUtf8() + '\n';
        return s_dir->write(QStringLiteral("kanal-%1.sde").arg(schema), text);
    }
    static inline gdb::PostgresConnection s_conn;
};

} // namespace

TEST_F(EnterpriseTarget, HoldsTheSameTablesColumnsDomainsAndRowsAsTheFileGeodatabase)
{
    const gdb::Workspace file = gdb::Workspace::open(s_gdb);
    gdb::Status s;
    const gdb::Workspace pg = gdb::Workspace::openPostgres(s_conn, &s);
    ASSERT_TRUE(pg) << s.message.toStdString();
    EXPECT_EQ(pg.domainNames(), file.domainNames());
    EXPECT_EQ(pg.tableNames().size(), file.tableNames().size());
    int rows = 0;
    for (const QString& name : file.tableNames()) {
        SCOPED_TRACE(name.toStdString());
        const gdb::Table f = file.openTable(name);
        const gdb::Table p = pg.openTable(QStringLiteral("kanal.") + name, &s);
        ASSERT_TRUE(p) << s.message.toStdString();
        EXPECT_EQ(fieldsOf(p), fieldsOf(f));
        EXPECT_EQ(p.shapeType(), f.shapeType());
        EXPECT_EQ(p.spatialReference().epsgCode(), f.spatialReference().epsgCode());
        const QStringList r = rowsOf(p);
        EXPECT_EQ(r, rowsOf(f));
        rows += r.size();
    }
    EXPECT_GT(rows, 40);
    const gdb::CodedDomain material = pg.codedDomain(QStringLiteral("dMaterial"));
    ASSERT_EQ(material.values.size(), 3);
    EXPECT_EQ(material.values[2].code, QStringLiteral("3"));
    EXPECT_EQ(material.values[2].name, QStringLiteral("Kunststoff"));
}

TEST_F(EnterpriseTarget, OpensThroughTheConnectionFileWithItsQualifier)
{
    datasourceEsri_openWorkspace(s_gdb);
    const QStringList fromFile = lines(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"),
                                                                    QStringLiteral("status")));
    const QStringList domainFromFile = lines(datasourceEsri_getLookupList(QStringLiteral("awk_haltung"),
                                                                          QStringLiteral("material")));
    ASSERT_EQ(fromFile.size(), 2);   // the code without a description is left out
    ASSERT_EQ(domainFromFile.size(), 3);

    const struct {
        QString schema;
        QString qualifier;
    } cases[] = {
        {QStringLiteral("kanal"), QStringLiteral("kanal")},
        // Without a schema the user's name is the qualifier; the tables are still found by it.
        {QString(), s_conn.user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema.toStdString());
        const QString sde = writeConnectionFile(c.schema);
        TraceRecorder trace;
        gdb::Workspace ws;
        datasourceEsri_getWorkspace(sde, ws);
        ASSERT_TRUE(ws) << datasourceEsri_getLastOpenError().toStdString();
        EXPECT_EQ(ws.kind(), gdb::WorkspaceKind::Enterprise);
        EXPECT_EQ(ws.pathName(), sde);
        EXPECT_EQ(datasourceEsri_getQualifier(), c.qualifier);
        EXPECT_EQ(ws.connectionProperty(QStringLiteral("DATABASE")), s_conn.database);
        // The same name again keeps the workspace.
        gdb::Workspace again;
        datasourceEsri_getWorkspace(sde, again);
        EXPECT_EQ(again, ws);
        if (c.schema.isEmpty())
            continue;
        EXPECT_EQ(lines(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("status"))),
                  fromFile);
        EXPECT_EQ(lines(datasourceEsri_getLookupList(QStringLiteral("awk_haltung"), QStringLiteral("material"))),
                  domainFromFile);
        EXPECT_TRUE(ws.openTable(datasourceEsri_getQualifier() + QStringLiteral(".KVDRN_DEFINITION")));
        for (const auto& m : trace.messages)
            EXPECT_FALSE(m.text.contains(QStringLiteral("Geheim42"))) << m.text.toStdString();
    }
}

// A run of the program that ended during an import into the database (its record is left in the
// user's folder): the open through the connection file tells the user what the run had saved, once,
// and the record is gone.
TEST_F(EnterpriseTarget, TheOpenThroughTheConnectionFileTellsWhatAnEndedRunSaved)
{
    TestDir config;
    const ScopedEnv configHome{"XDG_CONFIG_HOME", config.path()};
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 pid = ended.processId();
    ended.waitForFinished();
    gdb::PostgresConnection connection = s_conn;
    gdb::EditRecord record = gdb::editRecord_make(connection);
    record.pid = pid;
    record.note = QStringLiteral("Vom Import des Auftrags \"A-17\" (Serie Nord) sind 4 Untersuchungen gespeichert (2 "
                                 "Haltungs- und 2 Knoten-Untersuchungen); die Untersuchungen danach fehlen.");
    QStringList parts = QFileInfo(gdb::editRecord_fileName(connection, 1)).fileName().split(u'.');
    parts[parts.size() - 3] = QString::number(pid);
    QString error;
    ASSERT_TRUE(gdb::editRecord_write(gdb::editRecord_folder() + u'/' + parts.join(u'.'), record, &error))
        << error.toStdString();

    const QString sde = writeConnectionFile(QStringLiteral("kanal"));
    datasourceEsri_openWorkspace(s_gdb); // another workspace first, so that the connection file opens anew
    gdb::Workspace ws;
    datasourceEsri_getWorkspace(sde, ws);
    ASSERT_TRUE(ws) << datasourceEsri_getLastOpenError().toStdString();
    const QString note = datasourceEsri_getLastOpenNote();
    EXPECT_TRUE(note.startsWith(QStringLiteral("In der Datenbank \"%1\" wurde eine Bearbeitung nicht beendet (das "
                                               "Programm wurde während der Bearbeitung beendet). Der Datenbankserver "
                                               "hat verworfen, was seit dem letzten Speichern geschrieben wurde; was "
                                               "vorher gespeichert wurde, bleibt erhalten. ")
                                    .arg(sde)))
        << note.toStdString();
    EXPECT_TRUE(note.endsWith(record.note)) << note.toStdString();
    EXPECT_TRUE(QDir(gdb::editRecord_folder()).entryList({QStringLiteral("*.edit")}, QDir::Files).isEmpty());

    datasourceEsri_openWorkspace(s_gdb);
    datasourceEsri_getWorkspace(sde, ws);
    ASSERT_TRUE(ws);
    EXPECT_EQ(datasourceEsri_getLastOpenNote(), QString());
}

// A run that ended while it saved (its record names the save under way: its transaction, the server it
// ran on and a row that only it writes): the open looks for that row and says what the database holds:
// with the save when the row is there; without it when the row is not there and the server is the one
// the record names, whatever became of the transaction's number (here one that committed, as a
// number a crashed server handed out again); both when the server is another (a new timeline: a
// failover, a restored copy), when the record names no row (as one of form 3) or when it does not name
// the server's address (as one of form 4: the server may be a copy at another address).
TEST_F(EnterpriseTarget, TheOpenAfterARunEndedWhileSavingLooksForTheRowOfTheSave)
{
    TestDir config;
    const ScopedEnv configHome{"XDG_CONFIG_HOME", config.path()};
    pgtest::Server* server = pgtest::Server::instance();
    QString error;
    ASSERT_TRUE(server->execute(s_conn.database,
                                QStringLiteral("create table kanal.judged (objectid serial primary key, globalid "
                                               "varchar(38)); insert into kanal.judged (globalid) values "
                                               "('{0E000000-0000-4000-8000-00000000CAFE}')"),
                                &error))
        << error.toStdString();
    sql::Connection db;
    ASSERT_TRUE(db.open(server->params(s_conn.database)));
    sql::Rows identity;
    ASSERT_TRUE(
        db.query(QStringLiteral("select system_identifier::text, "
                                "('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))::bit(32)::bigint, "
                                "coalesce(host(inet_server_addr()), ''), current_setting('port')::int, "
                                "current_setting('unix_socket_directories') from pg_control_system()"),
                 identity));
    // The id of a transaction that ended so (commit or rollback).
    const auto transaction = [&](bool commit) -> qint64 {
        sql::Rows rows;
        if (!db.beginTransaction() || !db.query(QStringLiteral("select txid_current()"), rows))
            return 0;
        const qint64 id = rows.value(0, 0).toLongLong();
        if (!(commit ? db.commit() : db.rollback()))
            return 0;
        return id;
    };
    const QString before = QStringLiteral("Vom Import des Auftrags \"A-17\" (Serie Nord) ist nichts gespeichert.");
    const QString after = QStringLiteral("Vom Import des Auftrags \"A-17\" (Serie Nord) sind 11 Untersuchungen "
                                         "gespeichert (11 Haltungs- und 0 Knoten-Untersuchungen); das sind alle "
                                         "Untersuchungen des Imports.");
    const QString head = QStringLiteral("(das Programm wurde beim Speichern beendet oder verlor dabei die Verbindung "
                                        "zur Datenbank)");
    const QString unknown = head + QStringLiteral(", und ob die Datenbank dieses Speichern ausgeführt hat, lässt sich "
                                                  "nicht feststellen (");
    const struct {
        const char* what;
        bool committed;
        const char* row;
        qint64 timelineOffset;
        QString said;
        const char* why;
        bool addressless = false;
    } cases[] = {
        {"its row there", true, "{0E000000-0000-4000-8000-00000000CAFE}", 0,
         head + QStringLiteral("; die Datenbank hat dieses Speichern ausgeführt. ") + after, ""},
        {"its row not there, its number rolled back", false, "{0E000000-0000-4000-8000-00000000BEEF}", 0,
         head + QStringLiteral("; die Datenbank hat dieses Speichern nicht ausgeführt, was vorher gespeichert wurde, "
                               "bleibt erhalten. ")
             + before,
         ""},
        {"its row not there, its number committed", true, "{0E000000-0000-4000-8000-00000000BEEF}", 0,
         head + QStringLiteral("; die Datenbank hat dieses Speichern nicht ausgeführt, was vorher gespeichert wurde, "
                               "bleibt erhalten. ")
             + before,
         ""},
        {"its row not there, on a server of another timeline", true, "{0E000000-0000-4000-8000-00000000BEEF}", 1,
         unknown, "aber der Datenbankserver ist nicht der, auf dem gespeichert wurde: er hat die Systemkennung "},
        {"no row named", true, "", 0, unknown,
         "das Speichern nennt keine Zeile, an der sich erkennen ließe, ob es ausgeführt wurde"},
        {"its row not there, the server's address not named", false, "{0E000000-0000-4000-8000-00000000BEEF}", 0,
         unknown, "beim Speichern war die Adresse des Datenbankservers nicht bekannt, und die Zeile ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        ASSERT_TRUE(ended.waitForStarted());
        const qint64 pid = ended.processId();
        ended.waitForFinished();
        gdb::EditRecord record = gdb::editRecord_make(s_conn);
        record.pid = pid;
        record.serverId = identity.text(0, 0);
        record.timeline = identity.value(0, 1).toLongLong() + c.timelineOffset;
        record.serverDatabase = s_conn.database;
        record.serverSchema = s_conn.schema;
        if (!c.addressless) {
            record.serverAddress = identity.text(0, 2);
            record.serverPort = identity.value(0, 3).toInt();
            record.serverSockets = identity.text(0, 4);
        }
        record.note = before;
        record.savingTxid = transaction(c.committed);
        ASSERT_GT(record.savingTxid, 0);
        record.savingBackend = 1;
        if (*c.row) {
            record.savingSchema = QStringLiteral("kanal");
            record.savingTable = QStringLiteral("judged");
            record.savingColumn = QStringLiteral("globalid");
            record.savingRow = QString::fromLatin1(c.row);
        }
        record.savingNote = after;
        QStringList parts = QFileInfo(gdb::editRecord_fileName(s_conn, 1)).fileName().split(u'.');
        parts[parts.size() - 3] = QString::number(pid);
        ASSERT_TRUE(gdb::editRecord_write(gdb::editRecord_folder() + u'/' + parts.join(u'.'), record, &error))
            << error.toStdString();
        gdb::Status s;
        ASSERT_TRUE(gdb::Workspace::openPostgres(s_conn, &s)) << s.message.toStdString();
        EXPECT_TRUE(s.ok());
        EXPECT_TRUE(s.message.contains(QStringLiteral(" wurde eine Bearbeitung nicht beendet ") + c.said))
            << s.message.toStdString();
        EXPECT_TRUE(s.message.contains(QString::fromUtf8(c.why))) << s.message.toStdString();
        if (c.said == unknown) {
            EXPECT_TRUE(s.message.endsWith(QStringLiteral("Ohne dieses Speichern gilt: ") + before
                                           + QStringLiteral(" Mit ihm gilt: ") + after))
                << s.message.toStdString();
        }
    }
}
