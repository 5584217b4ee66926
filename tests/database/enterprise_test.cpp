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

// A run that ended while it saved (its record names the save under way and its transaction): the
// open asks the server what became of the transaction and says what the database holds: with the
// save, without it, or both when the server cannot tell.
TEST_F(EnterpriseTarget, TheOpenAfterARunEndedWhileSavingAsksTheServerWhatItSaved)
{
    TestDir config;
    const ScopedEnv configHome{"XDG_CONFIG_HOME", config.path()};
    sql::Connection db;
    ASSERT_TRUE(db.open(pgtest::Server::instance()->params(s_conn.database)));
    // The id of a transaction that ended so (commit or rollback); -1 for one the server never gave.
    const auto transaction = [&](int end) -> qint64 {
        sql::Rows rows;
        if (end < 0) {
            if (!db.query(QStringLiteral("select txid_current() + 1000000"), rows))
                return 0;
            return rows.value(0, 0).toLongLong();
        }
        if (!db.beginTransaction() || !db.query(QStringLiteral("select txid_current()"), rows))
            return 0;
        const qint64 id = rows.value(0, 0).toLongLong();
        if (!(end == 1 ? db.commit() : db.rollback()))
            return 0;
        return id;
    };
    const QString before = QStringLiteral("Vom Import des Auftrags \"A-17\" (Serie Nord) ist nichts gespeichert.");
    const QString after = QStringLiteral("Vom Import des Auftrags \"A-17\" (Serie Nord) sind 11 Untersuchungen "
                                         "gespeichert (11 Haltungs- und 0 Knoten-Untersuchungen); das sind alle "
                                         "Untersuchungen des Imports.");
    const struct {
        const char* what;
        int end;
        QString said;
    } cases[] = {
        {"committed", 1,
         QStringLiteral("(das Programm wurde beim Speichern beendet oder verlor dabei die Verbindung zur Datenbank); "
                        "die Datenbank hat dieses Speichern ausgeführt. ")
             + after},
        {"rolled back", 0,
         QStringLiteral("(das Programm wurde beim Speichern beendet oder verlor dabei die Verbindung zur Datenbank); "
                        "die Datenbank hat dieses Speichern nicht ausgeführt, was vorher gespeichert wurde, bleibt "
                        "erhalten. ")
             + before},
        {"unknown to the server", -1,
         QStringLiteral("(das Programm wurde beim Speichern beendet oder verlor dabei die Verbindung zur Datenbank), "
                        "und ob die Datenbank dieses Speichern ausgeführt hat, lässt sich nicht feststellen (")},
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
        record.note = before;
        record.savingTxid = transaction(c.end);
        ASSERT_GT(record.savingTxid, 0);
        record.savingNote = after;
        QStringList parts = QFileInfo(gdb::editRecord_fileName(s_conn, 1)).fileName().split(u'.');
        parts[parts.size() - 3] = QString::number(pid);
        QString error;
        ASSERT_TRUE(gdb::editRecord_write(gdb::editRecord_folder() + u'/' + parts.join(u'.'), record, &error))
            << error.toStdString();
        gdb::Status s;
        ASSERT_TRUE(gdb::Workspace::openPostgres(s_conn, &s)) << s.message.toStdString();
        EXPECT_TRUE(s.ok());
        EXPECT_TRUE(s.message.contains(QStringLiteral(" wurde eine Bearbeitung nicht beendet ") + c.said))
            << s.message.toStdString();
        if (c.end < 0) {
            EXPECT_TRUE(s.message.endsWith(QStringLiteral("Ohne dieses Speichern gilt: ") + before
                                           + QStringLiteral(" Mit ihm gilt: ") + after))
                << s.message.toStdString();
        }
    }
}
