// The outcome of a save on an enterprise geodatabase whose COMMIT's answer never came, judged by a row
// that only the save writes on the server the save ran on, with a server of the test's own that
// crashes, or whose address then leads to a copy that took over from it: in the run (after the
// reconnect) and at the next open, once other transactions have passed the save's transaction
// number.

#include "platform/gdb/gdb.h"
#include "platform/gdb/gdbeditrecord.h"
#include "platform/sqldb.h"
#include "tests/platform/platformtest.h"
#include "tests/support/pgfaultproxy.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace gdb;
using pgtest::FaultProxy;

// The options of the test's servers: nothing of the server's own writes WAL meanwhile.
const QString kQuietServer = QStringLiteral("-c autovacuum=off -c bgwriter_lru_maxpages=0 -c wal_writer_delay=10s");

const QString kNoteNothing = QStringLiteral("Vom Import ist nichts gespeichert.");
const QString kNoteThree = QStringLiteral("Vom Import sind 3 Aufträge gespeichert.");
const QString kNoteSeven = QStringLiteral("Vom Import sind 7 Aufträge gespeichert.");

// Transactions on the server until its transaction numbers have passed the number given (each
// statement outside a transaction block is a transaction of its own).
testing::AssertionResult numberPassed(const pgtest::Server& server, const QString& database, qint64 number)
{
    sql::Connection c;
    if (!c.open(server.params(database)))
        return testing::AssertionFailure() << c.lastError().toStdString();
    for (int i = 0; i < 100000; ++i) {
        sql::Rows rows;
        if (!c.query(QStringLiteral("select txid_current()"), rows))
            return testing::AssertionFailure() << c.lastError().toStdString();
        if (rows.value(0, 0).toLongLong() > number)
            return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the number is not passed";
}

// The records of edit sessions in the folder, each parsed (false: not a whole record).
QList<QPair<bool, EditRecord>> records()
{
    QList<QPair<bool, EditRecord>> found;
    const QDir folder(editRecord_folder());
    for (const QString& name : folder.entryList({QStringLiteral("*.edit")}, QDir::Files | QDir::Hidden)) {
        QFile file(folder.filePath(name));
        EditRecord record;
        QString damage;
        const bool whole = file.open(QIODevice::ReadOnly) && editRecord_parse(file.readAll(), &record, &damage);
        found.append({whole, record});
    }
    return found;
}

// Rewrites the records of edit sessions in the folder as an earlier version wrote them: in form 4,
// without the server's address.
testing::AssertionResult rewrittenWithoutAddress()
{
    const QDir folder(editRecord_folder());
    for (const QString& name : folder.entryList({QStringLiteral("*.edit")}, QDir::Files | QDir::Hidden)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadWrite))
            return testing::AssertionFailure() << name.toStdString() << " cannot be opened";
        QByteArray bytes = file.readAll();
        if (!bytes.startsWith("Inspex edit record 5\n"))
            return testing::AssertionFailure() << name.toStdString() << " is not of form 5";
        bytes.replace("Inspex edit record 5\n", "Inspex edit record 4\n");
        for (const char* key : {"server-address", "server-port", "server-sockets"}) {
            const qsizetype at = bytes.indexOf(QByteArray("\n") + key + '=');
            if (at < 0)
                return testing::AssertionFailure() << name.toStdString() << " has no " << key;
            bytes.remove(at + 1, bytes.indexOf('\n', at + 1) - at);
        }
        if (!file.resize(0) || !file.seek(0) || file.write(bytes) != bytes.size())
            return testing::AssertionFailure() << name.toStdString() << " cannot be written";
    }
    return testing::AssertionSuccess();
}

qint64 ordersOn(const pgtest::Server& server, const QString& database)
{
    return server.value(database, QStringLiteral("select count(*) from kanal.orders")).toLongLong();
}

// A new database of the server (its name starts with prefix) with a table of orders in the schema kanal;
// *direct connects to it without a proxy.
testing::AssertionResult ordersDatabaseMade(pgtest::Server& server, const QString& prefix, PostgresConnection* direct)
{
    QString error;
    direct->database = server.createDatabase(prefix, true, &error);
    if (direct->database.isEmpty())
        return testing::AssertionFailure() << error.toStdString();
    direct->host = server.socketDir();
    direct->port = server.port();
    direct->user = server.superUser();
    direct->schema = QStringLiteral("kanal");
    const Status s = fixture_buildPostgres(*direct, QStringLiteral("kanal"),
                                           QStringLiteral("table orders\nfield nummer string 20\nfield globalid globalid\n"));
    if (!s.ok())
        return testing::AssertionFailure() << s.message.toStdString();
    return testing::AssertionSuccess();
}

} // namespace

// A session of four new orders is saved while the server holds back what it commits from its disk
// (a crash then loses it); the proxy between the workspace and the server passes the COMMIT on and
// withholds the answer. Then, before the save is asked after:
//   - the server crashes and starts again, and other transactions pass the save's transaction number
//     (the server hands the numbers of the lost transactions out again): not saved, in the run after
//     its reconnect and at the next open (the server's number alone says "committed": another
//     transaction's);
//   - the address leads to a copy that took over from the server before the run (a standby after a
//     failover: its system identifier, a new timeline), whose own transactions pass the number: the
//     open cannot tell and gives both states (the copy holds none of the run's orders);
//   - the address leads to another server of the same timeline (its own system identifier) that holds
//     the database and its tables but none of the orders: the run cannot tell, and the open of the
//     server the save ran on finds it saved;
//   - the address leads to a copy of the server made while it stood still (its system identifier and
//     timeline, another socket folder), whose own transactions pass the number: the same;
//   - nothing more happens: saved, in the run and at the next open; at the next open by a record
//     that does not name the server's address (of an earlier version), after a crash, unknown (the
//     server may be a copy at another address).
// The server the address leads to holds what was said, and the next open after it says nothing. Each
// case starts servers of its own; the table runs in parts.
class GdbPostgresSavesInParts : public testing::TestWithParam<int> { };

TEST_P(GdbPostgresSavesInParts, ASaveWhoseAnswerWasLostIsJudgedByItsRowOnTheServerItRanOn)
{
    enum class Fault { None, Crash, Copy, Other, ColdCopy };
    const struct {
        const char* what;
        bool inRun;
        Fault fault;
        StatusCode code;     // of the save
        const char* said;    // by the save (in the run) or by the next open
        qint64 held;         // orders on the server the address leads to
        bool addressless = false; // the record rewritten without the server's address
    } cases[] = {
        {"in the run, on another server of the same timeline", true, Fault::Other, StatusCode::CommitUnknown,
         ", und ob die Datenbank die Bearbeitung gespeichert hat, lässt sich nicht feststellen (die Zeile ", 0},
        {"in the run, on a copy of the server made while it stood still", true, Fault::ColdCopy,
         StatusCode::CommitUnknown,
         ", und ob die Datenbank die Bearbeitung gespeichert hat, lässt sich nicht feststellen (die Zeile ", 0},
        {"at the next open, after a crash, by a record without the server's address", false, Fault::Crash,
         StatusCode::CommitUnknown,
         ", und ob die Datenbank dieses Speichern ausgeführt hat, lässt sich nicht feststellen (beim Speichern war die "
         "Adresse des Datenbankservers nicht bekannt, und die Zeile ",
         3, true},
        {"in the run, after a crash", true, Fault::Crash, StatusCode::ConnectionLost,
         "; die Datenbank hat die Bearbeitung nicht gespeichert, keine ihrer Änderungen wurde übernommen.", 3},
        {"in the run, the server as it was", true, Fault::None, StatusCode::Ok,
         "; die Datenbank hat die Bearbeitung gespeichert.", 7},
        {"at the next open, after a crash", false, Fault::Crash, StatusCode::CommitUnknown,
         "; die Datenbank hat dieses Speichern nicht ausgeführt, was vorher gespeichert wurde, bleibt erhalten. "
         "Vom Import sind 3 Aufträge gespeichert.",
         3},
        {"at the next open, on a copy that took over", false, Fault::Copy, StatusCode::CommitUnknown,
         ", und ob die Datenbank dieses Speichern ausgeführt hat, lässt sich nicht feststellen (die Zeile ", 0},
        {"at the next open, the server as it was", false, Fault::None, StatusCode::CommitUnknown,
         "; die Datenbank hat dieses Speichern ausgeführt. Vom Import sind 7 Aufträge gespeichert.", 7},
    };
    for (size_t k = size_t(GetParam()); k < std::size(cases); k += kTableParts) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.what);
        TestDir dir;
        const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
        QString error;
        std::unique_ptr<pgtest::Server> server = pgtest::Server::startOwn(kQuietServer, &error);
        ASSERT_TRUE(server) << error.toStdString();
        PostgresConnection direct;
        ASSERT_TRUE(ordersDatabaseMade(*server, QStringLiteral("judged"), &direct));
        const QString database = direct.database;
        Status s;
        std::unique_ptr<pgtest::Server> copy;
        if (c.fault == Fault::Copy || c.fault == Fault::ColdCopy) {
            copy = c.fault == Fault::Copy ? server->promotedCopy(&error) : server->coldCopy(&error);
            ASSERT_TRUE(copy) << error.toStdString();
        }
        if (c.fault == Fault::Other) {
            // Its database has the name of the other's, with the tables and none of the orders.
            copy = pgtest::Server::startOwnWithItsOwnIdentifier(kQuietServer, &error);
            ASSERT_TRUE(copy) << error.toStdString();
            ASSERT_EQ(copy->createDatabase(QStringLiteral("judged"), false, &error), database) << error.toStdString();
            PostgresConnection other = direct;
            other.host = copy->socketDir();
            other.port = copy->port();
            s = fixture_buildPostgres(other, QStringLiteral("kanal"),
                                      QStringLiteral(
                                          "table orders\nfield nummer string 20\nfield globalid globalid\n"));
            ASSERT_TRUE(s.ok()) << s.message.toStdString();
            ASSERT_NE(copy->value(database, QStringLiteral("select system_identifier::text from pg_control_system()")),
                      server->value(database,
                                    QStringLiteral("select system_identifier::text from pg_control_system()")));
        }
        const pgtest::Server& reached = copy ? *copy : *server;

        // The first save passes; the answer to the second is lost (in the run, the new connection
        // waits until the server can be reached again; else none can be made).
        FaultProxy proxy(server->socketDir(), server->port(), FaultProxy::AtCommit::LoseAnswer, 2, !c.inRun);
        ASSERT_EQ(proxy.error(), QString());
        if (c.inRun)
            proxy.holdAfterFault();
        PostgresConnection through = direct;
        through.host = proxy.socketDir();
        Workspace ws = Workspace::openPostgres(through, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        const Table orders = ws.openTable(QStringLiteral("orders"));
        ASSERT_TRUE(orders);
        const auto chunk = [&](int rows, const QString& note) {
            Status r = ws.startEditing();
            for (int i = 0; i < rows && r.ok(); ++i)
                r = storeOrder(orders, QStringLiteral("%1-%2").arg(rows).arg(i));
            ws.setEditNote(note);
            return r.ok() ? ws.stopEditing(true) : r;
        };
        ws.setEditNote(kNoteNothing);
        s = chunk(3, kNoteThree);
        ASSERT_TRUE(s.ok()) << s.message.toStdString();
        if (c.fault == Fault::Crash) {
            ASSERT_TRUE(server->holdWalWriter(&error)) << error.toStdString();
        }
        // The save's transaction number, and the fault with the number passed, once the answer is lost.
        qint64 number = 0;
        std::string faultError;
        const auto fault = [&] {
            QString why;
            if (c.fault == Fault::Crash && !server->crashAndStart(&why))
                faultError = why.toStdString();
            else if (c.fault != Fault::None && !numberPassed(reached, database, number + 20))
                faultError = "the number is not passed";
            if (copy)
                proxy.redirect(copy->socketDir(), copy->port());
            proxy.passAgain();
        };
        Status r = ws.startEditing();
        ASSERT_TRUE(r.ok()) << r.message.toStdString();
        number = server->value(database, QStringLiteral("select max(backend_xid::text::bigint) from pg_stat_activity "
                                                        "where datname = current_database()"))
                     .toLongLong();
        ASSERT_GT(number, 0);
        for (int i = 0; i < 4 && r.ok(); ++i)
            r = storeOrder(orders, QStringLiteral("4-%1").arg(i));
        ASSERT_TRUE(r.ok()) << r.message.toStdString();
        ws.setEditNote(kNoteSeven);
        std::thread faulting;
        if (c.inRun)
            faulting = std::thread([&] {
                while (!proxy.faulted())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                fault();
            });
        s = ws.stopEditing(true);
        if (faulting.joinable())
            faulting.join();
        EXPECT_TRUE(proxy.faulted());
        EXPECT_EQ(s.code, c.code) << s.message.toStdString();
        if (c.inRun) {
            EXPECT_TRUE(s.message.contains(QString::fromUtf8(c.said))) << s.message.toStdString();
        } else {
            // The record names the save under way, its row and its server.
            const auto left = records();
            ASSERT_EQ(left.size(), 1);
            ASSERT_TRUE(left.first().first);
            const EditRecord& record = left.first().second;
            EXPECT_EQ(record.savingTxid, number);
            EXPECT_EQ(record.timeline, 1);
            EXPECT_FALSE(record.serverId.isEmpty());
            EXPECT_EQ(record.serverDatabase, database);
            EXPECT_EQ(record.serverSchema, QStringLiteral("kanal"));
            EXPECT_EQ(record.savingSchema, QStringLiteral("kanal"));
            EXPECT_EQ(record.savingTable, QStringLiteral("orders"));
            EXPECT_EQ(record.savingColumn, QStringLiteral("globalid"));
            EXPECT_FALSE(record.savingRow.isEmpty());
            EXPECT_EQ(record.serverPort, server->port());
            EXPECT_EQ(record.serverAddress, QString());
            EXPECT_EQ(record.serverSockets, server->socketDir());
            if (c.addressless) {
                ASSERT_TRUE(rewrittenWithoutAddress());
            }
            fault();
        }
        EXPECT_EQ(faultError, std::string());
        ws.setEditNote(QString());
        ws = Workspace();
        if (c.fault == Fault::Other || c.fault == Fault::ColdCopy) {
            EXPECT_TRUE(s.message.contains(
                c.fault == Fault::Other
                    ? QStringLiteral(", aber der Datenbankserver ist nicht der, auf dem gespeichert wurde: er hat die "
                                     "Systemkennung ")
                    : QStringLiteral(", die das Speichern schreibt, ist nicht da, aber dieser Datenbankserver "
                                     "(Unix-Socket in %1, Port %2) ist nicht der, auf dem gespeichert wurde "
                                     "(Unix-Socket in %3, Port %4), sondern etwa eine Kopie von ihm)")
                          .arg(copy->socketDir())
                          .arg(copy->port())
                          .arg(server->socketDir())
                          .arg(server->port())))
                << s.message.toStdString();
            // The record of the save under way goes to the open of the server it ran on, which holds it.
            {
                const Workspace ran = Workspace::openPostgres(direct, &s);
                ASSERT_TRUE(ran) << s.message.toStdString();
            }
            EXPECT_TRUE(
                s.message.contains(QStringLiteral("; die Datenbank hat dieses Speichern ausgeführt. ") + kNoteSeven))
                << s.message.toStdString();
            EXPECT_EQ(ordersOn(*server, database), 7);
        }
        if (!c.inRun) {
            {
                const Workspace again = Workspace::openPostgres(through, &s);
                ASSERT_TRUE(again) << s.message.toStdString();
            }
            EXPECT_TRUE(s.ok());
            EXPECT_TRUE(s.message.contains(QString::fromUtf8(c.said))) << s.message.toStdString();
            if (c.fault == Fault::Copy) {
                EXPECT_TRUE(s.message.contains(QStringLiteral("Zeitleiste 2, beim Speichern waren es ")))
                    << s.message.toStdString();
                EXPECT_TRUE(s.message.endsWith(QStringLiteral("Ohne dieses Speichern gilt: ") + kNoteThree
                                               + QStringLiteral(" Mit ihm gilt: ") + kNoteSeven))
                    << s.message.toStdString();
            }
            // Told once.
            const Workspace once = Workspace::openPostgres(through, &s);
            ASSERT_TRUE(once) << s.message.toStdString();
            EXPECT_EQ(s.message, QString());
        }
        EXPECT_TRUE(records().isEmpty());
        EXPECT_EQ(ordersOn(reached, database), c.held);
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, GdbPostgresSavesInParts, testing::Range(0, kTableParts));

// The record of a save under way whose answer was lost stays in its folder until the open has asked the
// server after the save, which waits while another program holds the table locked: a kill of the
// opening program then leaves the record, and the next open says what the tables hold, once.
TEST(GdbPostgresSaves, TheRecordOfASaveUnderWayStaysUntilTheOpenHasAskedAfterIt)
{
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    pgtest::Server* server = pgtest::Server::instance();
    ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
    PostgresConnection direct;
    ASSERT_TRUE(ordersDatabaseMade(*server, QStringLiteral("askedafter"), &direct));
    const QString database = direct.database;
    Status s;
    // The first save passes; the answer to the second is lost, and no new connection can be made.
    {
        FaultProxy proxy(server->socketDir(), server->port(), FaultProxy::AtCommit::LoseAnswer, 2, true);
        ASSERT_EQ(proxy.error(), QString());
        PostgresConnection through = direct;
        through.host = proxy.socketDir();
        Workspace ws = Workspace::openPostgres(through, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        const Table orders = ws.openTable(QStringLiteral("orders"));
        ASSERT_TRUE(orders);
        for (const auto& [rows, note] : {std::pair{3, kNoteThree}, std::pair{4, kNoteSeven}}) {
            ws.setEditNote(rows == 3 ? kNoteNothing : kNoteThree);
            s = ws.startEditing();
            for (int i = 0; i < rows && s.ok(); ++i)
                s = storeOrder(orders, QStringLiteral("%1-%2").arg(rows).arg(i));
            ws.setEditNote(note);
            s = s.ok() ? ws.stopEditing(true) : s;
        }
        EXPECT_EQ(s.code, StatusCode::CommitUnknown) << s.message.toStdString();
        ws.setEditNote(QString());
    }
    const auto recordNames = [] {
        return QDir(editRecord_folder()).entryList({QStringLiteral("*.edit")}, QDir::Files | QDir::Hidden);
    };
    const QStringList left = recordNames();
    ASSERT_EQ(left.size(), 1);
    QFile recordFile(QDir(editRecord_folder()).filePath(left[0]));
    ASSERT_TRUE(recordFile.open(QIODevice::ReadOnly));
    const QByteArray recordBytes = recordFile.readAll();
    recordFile.close();

    // Another program holds the table locked (a maintenance statement, say).
    sql::Connection locker;
    ASSERT_TRUE(locker.open(server->params(database))) << locker.lastError().toStdString();
    ASSERT_TRUE(locker.beginTransaction());
    sql::Rows rows;
    ASSERT_TRUE(locker.query(QStringLiteral("lock table kanal.orders in access exclusive mode"), rows))
        << locker.lastError().toStdString();
    // The opening program, a process of its own, is killed while it waits for the table.
    const pid_t child = ::fork();
    if (child == 0) {
        Status opened;
        const Workspace w = Workspace::openPostgres(direct, &opened);
        ::_exit(w ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    bool waiting = false;
    for (int i = 0; i < 400 && !waiting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        waiting = server->value(database, QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                                         "current_database() and wait_event_type = 'Lock'"))
                      .toInt()
                > 0;
    }
    EXPECT_TRUE(waiting);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the open ended before it was killed";
    EXPECT_EQ(recordNames(), left);
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    locker.rollback();
    locker.close();
    ASSERT_EQ(recordNames(), left);
    ASSERT_TRUE(recordFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(recordFile.readAll(), recordBytes);
    recordFile.close();

    {
        const Workspace again = Workspace::openPostgres(direct, &s);
        ASSERT_TRUE(again) << s.message.toStdString();
    }
    EXPECT_TRUE(s.message.contains(QStringLiteral("; die Datenbank hat dieses Speichern ausgeführt. ") + kNoteSeven))
        << s.message.toStdString();
    EXPECT_EQ(recordNames(), QStringList());
    {
        const Workspace once = Workspace::openPostgres(direct, &s);
        ASSERT_TRUE(once) << s.message.toStdString();
    }
    EXPECT_EQ(s.message, QString());
    EXPECT_EQ(server->value(database, QStringLiteral("select count(*) from kanal.orders")).toInt(), 7);
}

// A session that stores no new row (it changes a saved order) after one that stored three: its save,
// whose answer is lost and whose server cannot be reached again, is named in the record as under way
// without a row of its own (the row of the session before is no mark of it: it is there whatever
// became of this save), and the next open says that it cannot tell, once.
TEST(GdbPostgresSaves, ASaveThatStoredNoNewRowIsNotMarkedByTheRowOfTheSessionBefore)
{
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    pgtest::Server* server = pgtest::Server::instance();
    ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
    PostgresConnection direct;
    ASSERT_TRUE(ordersDatabaseMade(*server, QStringLiteral("unmarked"), &direct));
    const QString database = direct.database;
    Status s;
    // The first save passes; the answer to the second is lost, and no new connection can be made.
    FaultProxy proxy(server->socketDir(), server->port(), FaultProxy::AtCommit::LoseAnswer, 2, true);
    ASSERT_EQ(proxy.error(), QString());
    PostgresConnection through = direct;
    through.host = proxy.socketDir();
    {
        Workspace ws = Workspace::openPostgres(through, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        const Table orders = ws.openTable(QStringLiteral("orders"));
        ASSERT_TRUE(orders);
        ws.setEditNote(kNoteNothing);
        s = ws.startEditing();
        for (int i = 0; i < 3 && s.ok(); ++i)
            s = storeOrder(orders, QStringLiteral("3-%1").arg(i));
        ws.setEditNote(kNoteThree);
        s = s.ok() ? ws.stopEditing(true) : s;
        ASSERT_TRUE(s.ok()) << s.message.toStdString();

        s = ws.startEditing();
        ASSERT_TRUE(s.ok()) << s.message.toStdString();
        Row changed = orders.search().next();
        ASSERT_TRUE(changed);
        s = changed.setText(orders.findField("nummer"), QStringLiteral("geändert"));
        ASSERT_TRUE(s.ok()) << s.message.toStdString();
        s = changed.store();
        ASSERT_TRUE(s.ok()) << s.message.toStdString();
        const QString noteChanged = QStringLiteral("Vom Import sind 3 Aufträge gespeichert, einer geändert.");
        ws.setEditNote(noteChanged);
        s = ws.stopEditing(true);
        EXPECT_TRUE(proxy.faulted());
        EXPECT_EQ(s.code, StatusCode::CommitUnknown) << s.message.toStdString();
        const auto left = records();
        ASSERT_EQ(left.size(), 1);
        ASSERT_TRUE(left.first().first);
        const EditRecord& record = left.first().second;
        EXPECT_GT(record.savingTxid, 0);
        EXPECT_EQ(record.savingNote, noteChanged);
        EXPECT_EQ(record.savingRow, QString());
        EXPECT_EQ(record.savingTable, QString());
        EXPECT_EQ(record.savingColumn, QString());
        ws.setEditNote(QString());
    }
    {
        const Workspace again = Workspace::openPostgres(direct, &s);
        ASSERT_TRUE(again) << s.message.toStdString();
    }
    EXPECT_TRUE(s.message.contains(QStringLiteral(
        ", und ob die Datenbank dieses Speichern ausgeführt hat, lässt sich nicht feststellen (das Speichern nennt "
        "keine Zeile, an der sich erkennen ließe, ob es ausgeführt wurde)")))
        << s.message.toStdString();
    {
        const Workspace once = Workspace::openPostgres(direct, &s);
        ASSERT_TRUE(once) << s.message.toStdString();
    }
    EXPECT_EQ(s.message, QString());
    EXPECT_TRUE(records().isEmpty());
}
