// The record that edit sessions with a note on an enterprise geodatabase keep in the user's folder:
// its bytes and back for any record, a damaged record said as such, a record replaced whole or not
// at all, and the open that takes only the records of ended runs of its own database; the record and
// its folder the user's alone, no link followed, no wait on what stands in a record's place, and the
// temporary records of killed processes removed.

#include "platform/computer.h"
#include "platform/gdb/gdbeditrecord.h"
#include "platform/gdb/gdbworkspace.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "tests/support/childprocess.h"
#include "tests/support/othercomputer.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace gdb;

PostgresConnection connectionTo(const QString& database)
{
    PostgresConnection c;
    c.host = QStringLiteral("/run/postgresql");
    c.port = 5432;
    c.database = database;
    c.user = QStringLiteral("anna");
    c.schema = QStringLiteral("kanal");
    return c;
}

EditRecord recordOf(const PostgresConnection& c, const QString& note)
{
    EditRecord r = editRecord_make(c);
    r.note = note;
    return r;
}

// A record made another process's (of this computer, in this boot, with the start this one has).
void ofProcess(EditRecord* r, qint64 pid)
{
    r->pid = pid;
    if (!r->facts.machineId.isEmpty())
        r->facts.process = pid;
}

// A text of random characters, among them the ones the form gives a meaning (line ends, '=', '%'),
// blanks, umlauts and characters beyond the basic plane.
QString randomText(std::mt19937& random)
{
    static const QString pieces[] = {
        QStringLiteral("a"),  QStringLiteral("Z"),          QStringLiteral("0"),   QStringLiteral(" "),
        QStringLiteral("\n"), QStringLiteral("\r"),         QStringLiteral("="),   QStringLiteral("%"),
        QStringLiteral("%2"), QStringLiteral("\""),         QStringLiteral("ä"),   QStringLiteral("ß"),
        QStringLiteral("\t"), QStringLiteral("\U0001F600"), QStringLiteral("end"),
    };
    QString text;
    const int n = int(random() % 40);
    for (int i = 0; i < n; ++i)
        text += pieces[random() % std::size(pieces)];
    return text;
}

// The id of a process of this machine that has ended.
qint64 endedProcessId()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    if (!p.waitForStarted())
        return 0;
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

// The name of the n-th record of a process of this computer ("<key>.<computer>.<machine id>.<pid>.<n>.edit",
// or without the machine id the earlier way).
QString recordNameOf(const EditRecordTarget& c, qint64 pid, int n)
{
    QStringList parts = QFileInfo(editRecord_fileName(c, n)).fileName().split(u'.');
    parts[parts.size() - 3] = QString::number(pid);
    return parts.join(u'.');
}

// Writes a record file under the name of a process.
QString writeRecord(const EditRecordTarget& c, qint64 pid, const QByteArray& bytes, int n = 900)
{
    const QString file = editRecord_folder() + u'/' + recordNameOf(c, pid, n);
    EXPECT_TRUE(QDir().mkpath(editRecord_folder()));
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return file;
}

} // namespace

// Any record comes back from its bytes as it was, and every cut of its bytes is refused.
TEST(EditRecord, EveryRecordComesBackFromItsBytesAndNoCutOfThemIsTakenForARecord)
{
    std::mt19937 random(4711);
    for (int i = 0; i < 2000; ++i) {
        EditRecord r;
        r.host = randomText(random);
        r.port = int(random() % 65536);
        r.database = randomText(random);
        r.schema = randomText(random);
        r.pid = 1 + qint64(random() % 4000000);
        if (i % 2 == 0) {
            // Of the earlier form.
            r.machine = randomText(random);
            r.started = random() % 2 ? -1.0 : double(1700000000000LL + random() % 1000000) / 1000;
        } else {
            r.facts.computer = QStringLiteral("x") + randomText(random);
            for (int d = 0; d < 32; ++d)
                r.facts.machineId += QLatin1Char("0123456789abcdef"[random() % 16]);
            r.facts.bootId = QStringLiteral("%1-%2-%3-%4-%5")
                                 .arg(r.facts.machineId.left(8), r.facts.machineId.mid(8, 4), r.facts.machineId.mid(12, 4),
                                      r.facts.machineId.mid(16, 4), r.facts.machineId.right(12));
            r.facts.process = r.pid;
            r.facts.startTicks = qint64(random() % 3) * qint64(random());
            // Of this form, or (without the pid namespace) of form 2, which holds neither the database
            // as the server knows it and its address nor the row of a save.
            if (i % 4 == 1) {
                r.facts.pidNamespace = QString::number(4026531836LL + qint64(random() % 100000));
                r.serverId = randomText(random);
                r.timeline = qint64(random() % 3);
                r.serverDatabase = randomText(random);
                r.serverSchema = randomText(random);
                r.serverAddress = randomText(random);
                r.serverPort = int(random() % 65536);
                r.serverSockets = randomText(random);
                r.savingSchema = randomText(random);
                r.savingTable = randomText(random);
                r.savingColumn = randomText(random);
                r.savingRow = randomText(random);
            }
        }
        r.note = randomText(random);
        r.savingTxid = qint64(random() % 3) * qint64(random());
        r.savingBackend = qint64(random() % 100000);
        r.savingNote = randomText(random);
        const QByteArray bytes = editRecord_format(r);
        EditRecord back;
        QString damage;
        ASSERT_TRUE(editRecord_parse(bytes, &back, &damage)) << damage.toStdString() << "\n" << bytes.toStdString();
        ASSERT_TRUE(back == r) << bytes.toStdString();
        if (i % 50 == 0) {
            for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
                QString why;
                EXPECT_FALSE(editRecord_parse(bytes.left(cut), &back, &why)) << cut;
                EXPECT_FALSE(why.isEmpty());
            }
        }
    }
}

// A record of form 4 (without the server's address) and one of form 3 (without the database as the
// server knows it and without the row of a save either) are read as they were written, the fields they
// do not have empty.
TEST(EditRecord, ARecordOfTheFormsBeforeIsRead)
{
    EditRecord r = recordOf(connectionTo(QStringLiteral("kanalnetz")), QStringLiteral("Vom Import ..."));
    if (r.facts.machineId.isEmpty() || r.facts.pidNamespace.isEmpty())
        GTEST_SKIP() << "this computer has no machine id or pid namespace";
    r.savingTxid = 4711;
    r.savingBackend = 42;
    r.savingNote = QStringLiteral("Vom Import ... alle");
    const struct {
        const char* form;
        QList<const char*> keys; // those the form does not have
    } cases[] = {
        {"4", {"server-address", "server-port", "server-sockets"}},
        {"3",
         {"server-id", "timeline", "server-database", "server-schema", "server-address", "server-port",
          "server-sockets", "saving-schema", "saving-table", "saving-column", "saving-row"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        EditRecord written = r;
        if (QByteArrayView(c.form) == "4") {
            written.serverId = QStringLiteral("7319958311452316412");
            written.timeline = 1;
            written.serverDatabase = QStringLiteral("kanalnetz");
            written.serverSchema = QStringLiteral("kanal");
            written.savingSchema = QStringLiteral("kanal");
            written.savingTable = QStringLiteral("orders");
            written.savingColumn = QStringLiteral("globalid");
            written.savingRow = QStringLiteral("0e000000-0000-4000-8000-000000000001");
        }
        QByteArray bytes = editRecord_format(written).replace("Inspex edit record 5",
                                                              QByteArray("Inspex edit record ") + c.form);
        for (const char* key : c.keys) {
            const qsizetype at = bytes.indexOf(QByteArray("\n") + key + '=');
            ASSERT_GE(at, 0) << key;
            bytes.remove(at + 1, bytes.indexOf('\n', at + 1) - at);
        }
        EditRecord back;
        QString damage;
        ASSERT_TRUE(editRecord_parse(bytes, &back, &damage)) << damage.toStdString() << "\n" << bytes.toStdString();
        EXPECT_TRUE(back == written) << bytes.toStdString();
    }
}

// A record that is not whole or not of this form is said to be damaged, with what is wrong.
TEST(EditRecord, ADamagedRecordIsSaidToBeDamaged)
{
    EditRecord r = recordOf(connectionTo(QStringLiteral("kanalnetz")), QStringLiteral("Vom Import ..."));
    const QByteArray good = editRecord_format(r);
    const auto replaced = [&](const char* from, const char* to) { return QByteArray(good).replace(from, to); };
    const struct {
        const char* what;
        QByteArray bytes;
        const char* damage;
    } cases[] = {
        {"empty", QByteArray(), "leer"},
        {"without its last line end", good.chopped(1), "abgeschnitten"},
        {"of another form", replaced("Inspex edit record 5", "Inspex edit record 6"), "unbekannte Form"},
        {"of the earliest form with the keys of this one", replaced("Inspex edit record 5", "Inspex edit record 1"),
         "abgeschnitten oder unvollständig"},
        {"of form 4 with the keys of this one", replaced("Inspex edit record 5", "Inspex edit record 4"),
         "abgeschnitten oder unvollständig"},
        {"of form 3 with the keys of this one", replaced("Inspex edit record 5", "Inspex edit record 3"),
         "abgeschnitten oder unvollständig"},
        {"of form 2 with the keys of this one", replaced("Inspex edit record 5", "Inspex edit record 2"),
         "abgeschnitten oder unvollständig"},
        {"a pid namespace that is none", replaced("pid-namespace=", "pid-namespace=x"),
         "ungültiger Wert von \"pid-namespace\""},
        {"without its computer", replaced("computer=" + r.facts.computer.toUtf8().toPercentEncoding(), "computer="),
         "Zeile 13: ungültiger Wert von \"computer\""},
        {"a timeline that is none", replaced("timeline=0", "timeline=-1"), "Zeile 7: ungültiger Wert von \"timeline\""},
        {"a machine id that is none", replaced("machine-id=", "machine-id=X"), "ungültiger Wert von \"machine-id\""},
        {"a boot id that is none", replaced("boot-id=", "boot-id=0"), "ungültiger Wert von \"boot-id\""},
        {"a start before the boot", replaced("start-ticks=", "start-ticks=-"), "ungültiger Wert von \"start-ticks\""},
        {"a process id no process has", replaced("pid=", "pid=99999999999"), "ungültiger Wert von \"pid\""},
        {"a line more", replaced("end\n", "note=x\nend\n"), "abgeschnitten oder unvollständig"},
        {"a line missing", replaced("schema=kanal\n", ""), "abgeschnitten oder unvollständig"},
        {"keys exchanged", replaced("schema=", "scheme="), "Zeile 5: \"schema\" erwartet"},
        {"a port out of range", replaced("port=5432", "port=70000"), "Zeile 3: ungültiger Wert von \"port\""},
        {"a server port out of range", replaced("server-port=0", "server-port=65536"),
         "Zeile 11: ungültiger Wert von \"server-port\""},
        {"a number with a letter", replaced("saving-txid=0", "saving-txid=0x"), "ungültiger Wert von \"saving-txid\""},
        {"bytes that are no UTF-8", replaced("note=", "note=%FF"), "ungültiger Wert von \"note\""},
        {"a byte the form never writes", replaced("note=", "note=\xC3\xA4"), "ungültiger Wert von \"note\""},
        {"longer than a record may be", good + QByteArray(kEditRecordMaxBytes, 'x'), "länger als 65536 Bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditRecord back;
        QString damage;
        EXPECT_FALSE(editRecord_parse(c.bytes, &back, &damage));
        EXPECT_TRUE(damage.contains(QString::fromUtf8(c.damage))) << damage.toStdString();
    }
}

// The open of a database takes the records of runs of this program on it whose process has ended
// (a process that is gone, or whose id now belongs to a process started later), each once; it leaves
// the records of runs going on (another copy of the program importing now), of other databases and
// of other machines. A damaged record of an ended run is taken with what is wrong with it.
TEST(EditRecord, TheOpenTakesTheRecordsOfEndedRunsOfItsDatabaseOnly)
{
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    const PostgresConnection db = connectionTo(QStringLiteral("kanalnetz"));
    const PostgresConnection other = connectionTo(QStringLiteral("wasser"));
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    const qint64 self = platform_processId();

    EditRecord endedRun = recordOf(db, QStringLiteral("Vom Import des Auftrags \"A-17\" ist nichts gespeichert."));
    ofProcess(&endedRun, ended);
    const QString endedFile = writeRecord(db, ended, editRecord_format(endedRun));
    // This process's id given again to a process that started at another moment than the run of the
    // record.
    EditRecord reused = recordOf(db, QStringLiteral("Vom Import des Auftrags \"A-18\" ist nichts gespeichert."));
    ASSERT_FALSE(reused.facts.machineId.isEmpty());
    reused.facts.startTicks += 1;
    const QString reusedFile = writeRecord(db, self, editRecord_format(reused));
    const QString damagedFile = writeRecord(db, ended + 1000000, editRecord_format(endedRun).left(40));

    // Left alone: a run going on, another database, another machine, a damaged record of a run going on.
    EditRecord going = recordOf(db, QStringLiteral("Vom Import des Auftrags \"B-2\" ist nichts gespeichert."));
    QString error;
    const QString goingFile = editRecord_fileName(db, 1);
    ASSERT_TRUE(editRecord_write(goingFile, going, &error)) << error.toStdString();
    EditRecord otherDb = recordOf(other, QStringLiteral("Vom Import des Auftrags \"C-3\" ist nichts gespeichert."));
    ofProcess(&otherDb, ended);
    const QString otherDbFile = writeRecord(other, ended, editRecord_format(otherDb));
    QString otherMachineFile = writeRecord(db, ended, editRecord_format(endedRun), 902);
    {
        QStringList parts = QFileInfo(otherMachineFile).fileName().split(u'.');
        parts[1] = QStringLiteral("otherhost");
        const QString renamed = editRecord_folder() + u'/' + parts.join(u'.');
        ASSERT_TRUE(QFile::rename(otherMachineFile, renamed));
        otherMachineFile = renamed;
    }
    const QString damagedGoingFile = writeRecord(db, self, "Inspex edit record 1\nhost=", 901);
    // (The same name as the reused one would take: another sequence number.)
    ASSERT_NE(damagedGoingFile, reusedFile);

    const QList<EndedEdit> taken = editRecord_takeEnded(db);
    QStringList takenFiles;
    for (const EndedEdit& e : taken)
        takenFiles << e.fileName;
    takenFiles.sort();
    QStringList expected = {endedFile, reusedFile, damagedFile};
    expected.sort();
    EXPECT_EQ(takenFiles, expected);
    for (const EndedEdit& e : taken) {
        if (e.fileName == endedFile) {
            EXPECT_TRUE(e.damage.isEmpty() && e.record == endedRun);
        } else if (e.fileName == reusedFile) {
            EXPECT_TRUE(e.damage.isEmpty() && e.record.note.contains(QStringLiteral("A-18")));
        } else {
            EXPECT_EQ(e.damage, QStringLiteral("abgeschnitten"));
        }
        EXPECT_FALSE(QFileInfo::exists(e.fileName));
    }
    for (const QString& left : {goingFile, otherDbFile, otherMachineFile, damagedGoingFile})
        EXPECT_TRUE(QFileInfo::exists(left)) << left.toStdString();
    // Each ended run is told once.
    EXPECT_TRUE(editRecord_takeEnded(db).isEmpty());
    // The record of the other database goes to an open of that one.
    const QList<EndedEdit> ofOther = editRecord_takeEnded(other);
    ASSERT_EQ(ofOther.size(), 1);
    EXPECT_EQ(ofOther[0].record.note, otherDb.note);
}

// The list of a run beside its record goes with the record: the open that takes the record of an ended
// run takes its list with it (read whole, then removed), and a list whose record is gone is removed once
// no process of its name's id runs; the list of a run still going stays. A list that cannot be read is
// said so.
TEST(EditRecord, ARunsListGoesWithItsRecord)
{
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    const PostgresConnection db = connectionTo(QStringLiteral("kanalnetz"));
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    const QByteArray list = QByteArrayLiteral("Inspex import list 1\nitems=0\nend\n");
    QString error;

    EditRecord endedRun = recordOf(db, QStringLiteral("Vom Import des Auftrags \"A-17\" ist nichts gespeichert."));
    ofProcess(&endedRun, ended);
    const QString endedFile = writeRecord(db, ended, editRecord_format(endedRun));
    ASSERT_TRUE(editRecord_writeList(endedFile, list, &error)) << error.toStdString();
    // A record left without its list, a list left without its record, and the run of this process.
    EditRecord bare = endedRun;
    const QString bareFile = writeRecord(db, ended, editRecord_format(bare), 901);
    const QString orphan = writeRecord(db, ended, QByteArray(), 902);
    ASSERT_TRUE(QFile::remove(orphan));
    ASSERT_TRUE(editRecord_writeList(orphan, list, &error)) << error.toStdString();
    const QString goingFile = editRecord_fileName(db, 1);
    ASSERT_TRUE(editRecord_write(goingFile, recordOf(db, QStringLiteral("B")), &error)) << error.toStdString();
    ASSERT_TRUE(editRecord_writeList(goingFile, list, &error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(editRecord_listFile(goingFile)).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFileDevice::Permissions());

    const QList<EndedEdit> taken = editRecord_takeEnded(db);
    ASSERT_EQ(taken.size(), 2);
    for (const EndedEdit& e : taken) {
        EXPECT_EQ(e.list, e.fileName == endedFile ? list : QByteArray()) << e.fileName.toStdString();
        EXPECT_EQ(e.listProblem, QString());
        EXPECT_FALSE(QFileInfo::exists(editRecord_listFile(e.fileName)));
    }
    EXPECT_FALSE(QFileInfo::exists(editRecord_listFile(orphan)));
    EXPECT_TRUE(QFileInfo::exists(editRecord_listFile(goingFile)));
    editRecord_removeList(goingFile);
    EXPECT_FALSE(QFileInfo::exists(editRecord_listFile(goingFile)));
    QFile::remove(goingFile);

    // A list that cannot be read (a folder in its place) is said so, and the record is taken all the same.
    const QString unreadable = writeRecord(db, ended, editRecord_format(endedRun), 903);
    ASSERT_TRUE(QDir().mkpath(editRecord_listFile(unreadable)));
    const QList<EndedEdit> again = editRecord_takeEnded(db);
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(again[0].list.isEmpty());
    EXPECT_TRUE(again[0].listProblem.contains(QStringLiteral("kann nicht gelesen werden")))
        << again[0].listProblem.toStdString();
}

// The record of a run of this computer in this boot is judged by its process id only within the pid
// namespace of the open: a run in another one (a sandbox or a container that keeps the host's name and
// machine id) is left, as is one of the form before, which does not tell its namespace; a run of this
// namespace whose process has ended is taken.
TEST(EditRecord, ARunOfAnotherPidNamespaceIsNeverJudgedByItsProcessId)
{
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    const PostgresConnection db = connectionTo(QStringLiteral("kanalnetz"));
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    const struct {
        const char* what;
        QString pidNamespace;
        bool taken;
    } cases[] = {{"this namespace", platform_realComputer().pidNamespace(), true},
                 {"another namespace", QString::number(platform_realComputer().pidNamespace().toLongLong() + 1), false},
                 {"the form before", QString(), false}};
    int n = 910;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditRecord r = recordOf(db, QStringLiteral("Vom Import des Auftrags \"A-17\" ist nichts gespeichert."));
        ASSERT_FALSE(r.facts.machineId.isEmpty());
        ofProcess(&r, ended);
        r.facts.pidNamespace = c.pidNamespace;
        const QString file = writeRecord(db, ended, editRecord_format(r), ++n);
        const QList<EndedEdit> taken = editRecord_takeEnded(db);
        EXPECT_EQ(taken.size(), c.taken ? 1 : 0);
        EXPECT_EQ(QFileInfo::exists(file), !c.taken);
        QFile::remove(file);
    }
}

// The open of a server takes the record of an ended run on a server of its identity (system identifier,
// timeline, database, schema) only where the record names the server's address as the server gives it:
// its port, its socket folders, and its address over TCP or both the computer's own (a Unix socket, a
// loopback address). The record of a server at another address (the server opened is a copy of it, as
// a copy has its identity) is given as one of another server and stays, also when this process left
// it, until the open of that server takes it. A record without an address (of an earlier form) is
// taken, as is one of a server that the open's took over from (a later timeline).
TEST(EditRecord, TheOpenTakesTheRecordOfAServerOfItsIdentityOnlyAtTheAddressItNames)
{
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    if (platform_realComputer().machineId().isEmpty() || platform_realComputer().pidNamespace().isEmpty())
        GTEST_SKIP() << "this computer has no machine id or pid namespace";
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    const auto serverAt = [](const QString& address, int port, const QString& sockets, qint64 timeline = 2) {
        EditRecordTarget t(connectionTo(QStringLiteral("kanalnetz")));
        t.serverId = QStringLiteral("7319958311452316412");
        t.timeline = timeline;
        t.serverDatabase = QStringLiteral("kanalnetz");
        t.serverSchema = QStringLiteral("kanal");
        t.serverAddress = address;
        t.serverPort = port;
        t.serverSockets = sockets;
        return t;
    };
    const QString sockets = QStringLiteral("/run/postgresql");
    const EditRecordTarget bySocket = serverAt(QString(), 5432, sockets);
    const struct {
        const char* what;
        EditRecordTarget run;  // the server as the run's record names it
        EditRecordTarget open; // and as the open reaches it
        bool taken;
    } cases[] = {
        {"the same socket folder", bySocket, bySocket, true},
        {"through the loopback address and the socket", serverAt(QStringLiteral("127.0.0.1"), 5432, sockets), bySocket,
         true},
        {"through both loopback addresses", serverAt(QStringLiteral("127.0.0.1"), 5432, sockets),
         serverAt(QStringLiteral("::1"), 5432, sockets), true},
        {"through the same address", serverAt(QStringLiteral("10.1.2.3"), 5432, sockets),
         serverAt(QStringLiteral("10.1.2.3"), 5432, sockets), true},
        {"socket folders the user may not read", serverAt(QString(), 5432, QString()), bySocket, true},
        {"a record without an address", serverAt(QString(), 0, QString()), bySocket, true},
        {"a server that took over from the run's", serverAt(QStringLiteral("10.1.2.3"), 5432, sockets, 1), bySocket,
         true},
        {"another socket folder", serverAt(QString(), 5432, QStringLiteral("/tmp/kopie")), bySocket, false},
        {"another port", serverAt(QString(), 5433, sockets), bySocket, false},
        {"another address", serverAt(QStringLiteral("10.1.2.3"), 5432, sockets),
         serverAt(QStringLiteral("10.1.2.4"), 5432, sockets), false},
        {"another computer's address and the socket", serverAt(QStringLiteral("10.1.2.3"), 5432, sockets), bySocket,
         false},
        {"a server of the run's timeline beside one that took over from it",
         serverAt(QStringLiteral("10.1.2.3"), 5432, sockets, 3), bySocket, false},
    };
    int n = 920;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditRecord r = editRecord_make(c.run);
        r.note = QStringLiteral("Vom Import des Auftrags \"A-17\" sind 3 Untersuchungen gespeichert.");
        ofProcess(&r, ended);
        const QString file = writeRecord(c.run, ended, editRecord_format(r), ++n);
        QList<EndedEdit> taken = editRecord_takeEnded(c.open);
        ASSERT_EQ(taken.size(), 1);
        EXPECT_EQ(taken[0].elsewhere, !c.taken);
        EXPECT_TRUE(taken[0].damage.isEmpty());
        EXPECT_TRUE(taken[0].record == r);
        EXPECT_EQ(QFileInfo::exists(file), !c.taken);
        // A record that stays is given at each open of the server at the other address, and taken by
        // the open of the server it names.
        taken = editRecord_takeEnded(c.open);
        EXPECT_EQ(taken.size(), c.taken ? 0 : 1);
        taken = editRecord_takeEnded(c.run);
        EXPECT_EQ(taken.size(), c.taken ? 0 : 1);
        EXPECT_TRUE(taken.isEmpty() || !taken[0].elsewhere);
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    // A record this process left for the next open (a save whose outcome it could not find out) stays
    // left after an open of the server at another address.
    const EditRecordTarget copy = serverAt(QString(), 5432, QStringLiteral("/tmp/kopie"));
    EditRecord left = editRecord_make(bySocket);
    left.note = QStringLiteral("Vom Import des Auftrags \"A-17\" ist nichts gespeichert.");
    const QString leftFile = editRecord_fileName(bySocket, ++n);
    QString error;
    ASSERT_TRUE(editRecord_write(leftFile, left, &error)) << error.toStdString();
    editRecord_leave(leftFile);
    QList<EndedEdit> taken = editRecord_takeEnded(copy);
    ASSERT_EQ(taken.size(), 1);
    EXPECT_TRUE(taken[0].elsewhere);
    EXPECT_TRUE(QFileInfo::exists(leftFile));
    taken = editRecord_takeEnded(bySocket);
    ASSERT_EQ(taken.size(), 1);
    EXPECT_FALSE(taken[0].elsewhere);
    EXPECT_FALSE(QFileInfo::exists(leftFile));
}

namespace {

// A computer as records tell computers apart: its name, machine id and boot id as given, the processes
// of this machine as its processes, and its folders on a disk of its own (alone) or on a share.
class TestComputer : public Computer {
public:
    TestComputer(QString name, QString machineId, QString bootId, bool alone = true)
        : m_name(std::move(name)), m_machineId(std::move(machineId)), m_bootId(std::move(bootId)), m_alone(alone)
    {
    }
    QString name() const override { return m_name; }
    QString machineId() const override { return m_machineId; }
    QString bootId() const override { return m_bootId; }
    bool processRuns(qint64 pid) const override { return platform_realComputer().processRuns(pid); }
    qint64 processStartTicks(qint64 pid) const override { return platform_realComputer().processStartTicks(pid); }
    bool holdsAlone(const QString&) const override { return m_alone; }

private:
    QString m_name;
    QString m_machineId;
    QString m_bootId;
    bool m_alone;
};

} // namespace

// One user's folder on a share that two computers mount whose names share their first label
// (ws1.abt-a.local, ws1.abt-b.local): the records of the two are named apart, also for processes of the
// same id, and the open on one takes only records of its own ended runs (its process ran in an earlier
// boot, is gone, or its id now belongs to a process that started at another moment), never one of the
// other computer nor one of a live run; the temporary records of the other computer stay too. A record
// of the earlier form (named by the first label, without facts) is taken only where no process of its
// id runs, no clock compared, and only from a folder no other computer writes to.
TEST(EditRecord, OnlyRecordsOfThisComputerWhoseRunHasEndedAreTaken)
{
    const QString idA = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
    const QString idB = QStringLiteral("f9e8d7c6b5a4938271605f4e3d2c1b0a");
    const QString bootA = QStringLiteral("11111111-2222-3333-4444-555555555555");
    const QString earlierBootA = QStringLiteral("66666666-7777-8888-9999-000000000000");
    const TestComputer a(QStringLiteral("ws1.abt-a.local"), idA, bootA);
    const TestComputer aOnAShare(QStringLiteral("ws1.abt-a.local"), idA, bootA, false);
    const TestComputer aEarlierBoot(QStringLiteral("ws1.abt-a.local"), idA, earlierBootA);
    const TestComputer b(QStringLiteral("ws1.abt-b.local"), idB, QStringLiteral("abcdefab-cdef-abcd-efab-cdefabcdefab"));
    // Computers that write records of the earlier form: named by the first label, without facts.
    const TestComputer earlierA(QStringLiteral("ws1.abt-a.local"), QString(), QString());
    const TestComputer earlierWs2(QStringLiteral("ws2.abt-a.local"), QString(), QString());
    const PostgresConnection db = connectionTo(QStringLiteral("kanalnetz"));
    const qint64 self = platform_processId();
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);

    {
        // The same process id on both computers: two records.
        const ComputerInstalled onA(&a);
        const QString ofA = editRecord_fileName(db, 1);
        const ComputerInstalled onB(&b);
        EXPECT_NE(editRecord_fileName(db, 1), ofA);
    }

    const auto otherStart = [](EditRecord* r) { r->facts.startTicks += 1; };
    // The earlier form held when the process started by the wall clock: an hour off.
    const auto startedAnHourAgo = [](EditRecord* r) { r->started = double(QDateTime::currentSecsSinceEpoch() - 3600); };
    const struct {
        const char* what;
        const Computer* writer;   // the computer that wrote the record
        qint64 pid;               // its process
        std::function<void(EditRecord*)> change;
        const Computer* reader;   // the computer that opens the database
        bool taken;
        bool temporaryRemoved;    // the temporary record of its name
    } cases[] = {
        {"the other computer's, of a process gone here", &b, ended, {}, &a, false, false},
        {"the other computer's, of a process id running here", &b, self, otherStart, &a, false, false},
        {"this computer's, of an earlier boot", &aEarlierBoot, self, {}, &a, true, false},
        {"this computer's, of a process gone", &a, ended, {}, &a, true, true},
        {"this computer's, its id now another process's", &a, self, otherStart, &a, true, false},
        {"this computer's, of a live run", &a, self, {}, &a, false, false},
        {"this computer's, of a live run, on a share", &a, self, {}, &aOnAShare, false, false},
        {"this computer's, of a process gone, on a share", &a, ended, {}, &aOnAShare, true, true},
        {"of the earlier form, of a process gone", &earlierA, ended, {}, &a, true, true},
        {"of the earlier form, of a process gone, on a share", &earlierA, ended, {}, &aOnAShare, false, false},
        {"of the earlier form, its id running with a start an hour off", &earlierA, self, startedAnHourAgo, &a, false,
         false},
        {"of the earlier form, of another first label", &earlierWs2, ended, {}, &a, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
        QString file;
        {
            const ComputerInstalled writer(c.writer);
            EditRecord r = recordOf(db, QStringLiteral("Vom Import des Auftrags \"A-17\" ist nichts gespeichert."));
            ofProcess(&r, c.pid);
            if (c.change)
                c.change(&r);
            file = editRecord_folder() + u'/' + recordNameOf(db, c.pid, 1);
            QString error;
            ASSERT_TRUE(editRecord_write(file, r, &error)) << error.toStdString();
        }
        const QString temporary = editRecord_folder() + QStringLiteral("/.%1.tmp1").arg(QFileInfo(file).fileName());
        {
            QFile t(temporary);
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            t.write("Inspex edit");
        }
        const QByteArray bytes = readFileBytes(file);

        QList<EndedEdit> taken;
        {
            const ComputerInstalled reader(c.reader);
            taken = editRecord_takeEnded(db);
        }
        EXPECT_EQ(taken.size(), c.taken ? 1 : 0);
        if (c.taken && taken.size() == 1) {
            EXPECT_EQ(taken[0].fileName, file);
            EXPECT_EQ(taken[0].damage, QString());
            EXPECT_EQ(editRecord_format(taken[0].record), bytes);
        }
        EXPECT_EQ(QFileInfo::exists(file), !c.taken);
        if (!c.taken) {
            EXPECT_EQ(readFileBytes(file), bytes);
        }
        EXPECT_EQ(QFileInfo::exists(temporary), !c.temporaryRemoved);
    }
}

// A record that cannot be replaced (the write, the forcing to the disk or the rename fails, as when
// the process ends or the power goes at that step) stays the one before, whole.
TEST(EditRecord, ARecordIsReplacedWholeOrNotAtAll)
{
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    const PostgresConnection db = connectionTo(QStringLiteral("kanalnetz"));
    const QString file = editRecord_fileName(db, 7);
    const EditRecord before = recordOf(db, QStringLiteral(
                                               "Vom Import des Auftrags \"A-17\" sind 11 Untersuchungen gespeichert."));
    QString error;
    ASSERT_TRUE(editRecord_write(file, before, &error)) << error.toStdString();
    EditRecord after = before;
    after.note = QStringLiteral("Vom Import des Auftrags \"A-17\" sind 22 Untersuchungen gespeichert.");
    after.savingTxid = 1234;
    for (const char* failing : {"write", "sync", "rename"}) {
        SCOPED_TRACE(failing);
        platform_setReplaceStepHook(
            [&](const char* step, const QString&) { return std::strcmp(step, failing) == 0 ? EIO : 0; });
        EXPECT_FALSE(editRecord_write(file, after, &error));
        platform_setReplaceStepHook({});
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EditRecord read;
        QString damage;
        ASSERT_TRUE(editRecord_parse(f.readAll(), &read, &damage)) << damage.toStdString();
        EXPECT_TRUE(read == before);
    }
    ASSERT_TRUE(editRecord_write(file, after, &error)) << error.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EditRecord read;
    QString damage;
    ASSERT_TRUE(editRecord_parse(f.readAll(), &read, &damage));
    EXPECT_TRUE(read == after);
}

// The second process of the tests below (the test binary started with "--edit-record-child"):
//   take <database>: takes the records of ended runs of the database (kanal schema of connectionTo),
//     reports "taken <n>" and then "<file>|<damage>" for each;
//   write <database> <step>: writes a record of its own, reporting "at <step>" at that step of the
//     replacement and waiting there to be killed;
//   open <socket folder> <port> <database> <user>: opens the database (schema kanal), reports "opened"
//     or "error", then the status's message.
int editRecordChildMain(const QStringList& args)
{
    if (args.size() >= 2 && args[0] == QLatin1String("take")) {
        const QList<EndedEdit> taken = editRecord_takeEnded(connectionTo(args[1]));
        TestChildProcess::sendReport(QStringLiteral("taken %1").arg(taken.size()));
        for (const EndedEdit& e : taken)
            TestChildProcess::sendReport(e.fileName + u'|' + e.damage);
        return 0;
    }
    if (args.size() == 3 && args[0] == QLatin1String("write")) {
        const QString step = args[2];
        platform_setReplaceStepHook([&](const char* at, const QString&) {
            if (step == QLatin1String(at)) {
                TestChildProcess::sendReport(QStringLiteral("at ") + step);
                TestChildProcess::waitForTheTest();
            }
            return 0;
        });
        const PostgresConnection c = connectionTo(args[1]);
        QString error;
        const bool written = editRecord_write(editRecord_fileName(c, 1), recordOf(c, QStringLiteral("Vom Import ...")),
                                              &error);
        TestChildProcess::sendReport(written ? QStringLiteral("written") : error);
        return written ? 0 : 1;
    }
    if (args.size() == 5 && args[0] == QLatin1String("open")) {
        PostgresConnection c;
        c.host = args[1];
        c.port = args[2].toInt();
        c.database = args[3];
        c.user = args[4];
        c.schema = QStringLiteral("kanal");
        Status s;
        const Workspace ws = Workspace::openPostgres(c, &s);
        TestChildProcess::sendReport(ws ? QStringLiteral("opened") : QStringLiteral("error"));
        TestChildProcess::sendReport(s.message);
        return ws ? 0 : 1;
    }
    TestChildProcess::sendReport(QStringLiteral("error arguments"));
    return 2;
}

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : mode_t(0);
}

// A new database on the tests' server (schema kanal), as the open of the tests below connects to it.
void newDatabase(PostgresConnection* db)
{
    pgtest::Server* server = pgtest::Server::instance();
    ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
    QString error;
    db->database = server->createDatabase(QStringLiteral("records"), true, &error);
    ASSERT_FALSE(db->database.isEmpty()) << error.toStdString();
    db->host = server->socketDir();
    db->port = server->port();
    db->user = server->superUser();
    db->schema = QStringLiteral("kanal");
}

class EditRecordChild : public TestChildProcess {
public:
    explicit EditRecordChild(const QStringList& args)
        : TestChildProcess(QStringLiteral("--edit-record-child"), args) { }
};

} // namespace

// A record names the user's server, database and schema and what was imported: its folder and the
// record are the user's alone, also where an earlier version made them open to others. A link planted
// at a record's path is replaced by the record, never written through (the file it names stays as it
// is); a link in the folder's place is not followed.
TEST(EditRecord, ARecordAndItsFolderAreTheUsersAloneAndALinkAtItsPathIsNeverFollowed)
{
    TestDir dir;
    const ScopedUmask mask(022);
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    const PostgresConnection db = connectionTo(QStringLiteral("kanalnetz"));
    const QString folder = editRecord_folder();
    // As an earlier version left them: the folder and a record open to every user.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(modeOf(folder) & 07777, mode_t(0755));
    const QString earlier = editRecord_fileName(db, 1);
    ASSERT_EQ(::close(::open(QFile::encodeName(earlier).constData(), O_WRONLY | O_CREAT, 0644)), 0);
    ASSERT_EQ(modeOf(earlier) & 07777, mode_t(0644));
    // A link at the path of another record, to a file of the user's elsewhere.
    const QString target = dir.write(QStringLiteral("elsewhere/notes.txt"), "kept");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    const QString linked = editRecord_fileName(db, 2);
    ASSERT_TRUE(QFile::link(target, linked));

    const EditRecord record = recordOf(db, QStringLiteral("Vom Import des Auftrags \"A-17\" ist nichts gespeichert."));
    for (const QString& file : {earlier, linked, editRecord_fileName(db, 3)}) {
        SCOPED_TRACE(file.toStdString());
        QString error;
        ASSERT_TRUE(editRecord_write(file, record, &error)) << error.toStdString();
        EXPECT_TRUE(S_ISREG(modeOf(file)));
        EXPECT_EQ(modeOf(file) & 07777, mode_t(0600));
        EditRecord read;
        QString damage;
        EXPECT_TRUE(editRecord_parse(readFileBytes(file), &read, &damage)) << damage.toStdString();
        EXPECT_TRUE(read == record);
    }
    EXPECT_EQ(modeOf(folder) & 07777, mode_t(0700));
    EXPECT_EQ(readFileBytes(target), "kept");
    EXPECT_EQ(modeOf(target) & 07777, mode_t(0644));
    // No temporary record is left, and none was open to others meanwhile (see the kill test).
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral(".*.tmp*")}, QDir::Files | QDir::Hidden), QStringList());

    // A link in the folder's place: refused, nothing written where it points.
    TestDir other;
    const ScopedEnv otherConfig{"XDG_CONFIG_HOME", other.path()};
    ASSERT_TRUE(QDir().mkpath(other.file(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(editRecord_folder()).path()));
    ASSERT_TRUE(QFile::link(other.file(QStringLiteral("elsewhere")), editRecord_folder()));
    QString error;
    EXPECT_FALSE(editRecord_write(editRecord_fileName(db, 1), record, &error));
    EXPECT_TRUE(error.contains(editRecord_folder())) << error.toStdString();
    EXPECT_EQ(
        QDir(other.file(QStringLiteral("elsewhere"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

// A process killed while it replaces its record (at any step) leaves a temporary record beside it, the
// user's alone; the next process that takes the records of ended runs removes it, whatever database it
// was of, once its process has ended. Those of a process still running, or of another machine, stay.
TEST(EditRecord, TemporaryRecordsThatAKillLeftAreRemovedOnceTheirProcessHasEnded)
{
    TestDir dir;
    const ScopedUmask mask(022);
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    const PostgresConnection db = connectionTo(QStringLiteral("kanalnetz"));
    const PostgresConnection other = connectionTo(QStringLiteral("wasser"));
    const QString folder = editRecord_folder();
    const auto temporaries = [&] {
        return QDir(folder).entryList({QStringLiteral(".*.edit.tmp*")}, QDir::Files | QDir::Hidden, QDir::Name);
    };
    QStringList killed;
    for (const char* step : {"write", "sync", "rename"}) {
        SCOPED_TRACE(step);
        const QStringList earlier = temporaries();
        EditRecordChild child({QStringLiteral("write"), step == QLatin1String("rename") ? other.database : db.database,
                               QLatin1String(step)});
        ASSERT_EQ(child.report(), QStringLiteral("at ") + QLatin1String(step));
        QStringList left = temporaries();
        for (const QString& t : earlier)
            left.removeAll(t);
        ASSERT_EQ(left.size(), 1) << temporaries().join(u' ').toStdString();
        EXPECT_EQ(modeOf(folder + u'/' + left[0]) & 07777, mode_t(0600));
        child.kill();
        killed << left[0];
    }
    // Of a process that runs (this one), and of another machine.
    const QString running = QStringLiteral(".%1.tmp1").arg(recordNameOf(db, platform_processId(), 7));
    QStringList parts = recordNameOf(db, endedProcessId(), 8).split(u'.');
    parts[1] = QStringLiteral("otherhost");
    const QString otherMachine = u'.' + parts.join(u'.') + QStringLiteral(".tmp2");
    for (const QString& name : {running, otherMachine}) {
        QFile f(folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(temporaries().size(), 5);

    EXPECT_TRUE(editRecord_takeEnded(db).isEmpty());
    QStringList expected = {running, otherMachine};
    expected.sort();
    EXPECT_EQ(temporaries(), expected);
}

// Something other than a record in a record's place (a FIFO, a link to one, a link to a record
// elsewhere) is taken as a damaged record of its run, said so and removed (a link, not what it names);
// nothing in a record's place is waited on or read through a link. A folder there is left. The records
// are taken in a second process, so that a wait fails the test instead of holding it.
TEST(EditRecord, SomethingElseInARecordsPlaceIsNoRecordAndTakingTheRecordsNeverWaits)
{
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    const PostgresConnection db = connectionTo(QStringLiteral("kanalnetz"));
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    const QString folder = editRecord_folder();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("elsewhere"))));
    const QString fifo = dir.file(QStringLiteral("elsewhere/fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EditRecord endedRun = recordOf(db, QStringLiteral("Vom Import des Auftrags \"A-17\" ist nichts gespeichert."));
    ofProcess(&endedRun, ended);
    const QByteArray recordBytes = editRecord_format(endedRun);
    const QString target = dir.write(QStringLiteral("elsewhere/record"), recordBytes);
    const QString noFile = QStringLiteral("an ihrer Stelle steht keine gewöhnliche Datei");
    const QString aLink = QStringLiteral("an ihrer Stelle steht eine symbolische Verknüpfung");
    const struct {
        const char* what;
        std::function<bool(const QString& path)> plant;
        QString damage; // '' : left as it is, not taken
    } cases[] = {
        {"a FIFO", [&](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }, noFile},
        {"a link to a FIFO", [&](const QString& p) { return QFile::link(fifo, p); }, aLink},
        {"a link to a record", [&](const QString& p) { return QFile::link(target, p); }, aLink},
        {"a folder", [&](const QString& p) { return QDir().mkdir(p); }, QString()},
    };
    QMap<QString, QString> expected;
    QStringList left;
    for (const auto& c : cases) {
        const QString path = folder + u'/' + recordNameOf(db, ended, 900 + int(&c - cases));
        ASSERT_TRUE(c.plant(path)) << c.what;
        if (c.damage.isEmpty())
            left << path;
        else
            expected.insert(path, c.damage);
    }
    QMap<QString, QString> taken;
    {
        EditRecordChild child({QStringLiteral("take"), db.database});
        const QString count = child.report();
        ASSERT_TRUE(count.startsWith(QStringLiteral("taken "))) << count.toStdString();
        for (int i = count.mid(6).toInt(); i > 0; --i) {
            const QString line = child.report();
            taken.insert(line.section(u'|', 0, 0), line.section(u'|', 1));
        }
        EXPECT_EQ(child.waitForExit(), 0);
    }
    EXPECT_EQ(taken, expected);
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        EXPECT_EQ(modeOf(it.key()), mode_t(0)) << it.key().toStdString();
    for (const QString& path : left)
        EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_EQ(readFileBytes(target), recordBytes);
}

// The open of the database tells of a link to a FIFO in the place of an ended run's record as of a
// damaged record, at once: it neither waits on the FIFO nor keeps the other opens of the user waiting
// (they take the records one at a time).
TEST(EditRecord, TheOpenOfTheDatabaseSaysWhatStandsInARecordsPlaceAndNeverWaits)
{
    PostgresConnection db;
    ASSERT_NO_FATAL_FAILURE(newDatabase(&db));
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    ASSERT_TRUE(QDir().mkpath(editRecord_folder()));
    const QString fifo = dir.file(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString path = editRecord_folder() + u'/' + recordNameOf(db, ended, 1);
    ASSERT_TRUE(QFile::link(fifo, path));
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        EditRecordChild child({QStringLiteral("open"), db.host, QString::number(db.port), db.database, db.user});
        EXPECT_EQ(child.report(), QStringLiteral("opened"));
        const QString message = child.report();
        // The second open finds nothing more to tell.
        const QString told = QStringLiteral("In der Datenbank \"%1\" wurde eine Bearbeitung nicht beendet (das "
                                            "Programm wurde während der Bearbeitung beendet). Was sie gespeichert hat, "
                                            "lässt sich nicht sagen: ihre Aufzeichnung \"%2\" ist beschädigt (an ihrer "
                                            "Stelle steht eine symbolische Verknüpfung); bitte prüfen Sie die "
                                            "Datenbank.")
                                 .arg(message.section(u'"', 1, 1), path);
        EXPECT_EQ(message, open == 1 ? told : QString());
        EXPECT_EQ(child.waitForExit(), 0);
    }
    EXPECT_EQ(modeOf(path), mode_t(0));
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
}

// The open of the database on one of two computers whose names share their first label, with the
// user's folder on a share both mount: it tells of its own computer's ended run, and of the other
// computer's run (its process id unknown here) nothing; that record stays as it was.
TEST(EditRecord, TheOpenOfTheDatabaseTellsOfItsOwnComputersEndedRunOnlyAndLeavesTheOthersRecord)
{
    PostgresConnection db;
    ASSERT_NO_FATAL_FAILURE(newDatabase(&db));
    TestDir dir;
    const ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    const qint64 ended = endedProcessId();
    ASSERT_GT(ended, 0);
    const TestComputer a(QStringLiteral("ws1.abt-a.local"), QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9"),
                         QStringLiteral("11111111-2222-3333-4444-555555555555"), false);
    const TestComputer b(QStringLiteral("ws1.abt-b.local"), QStringLiteral("f9e8d7c6b5a4938271605f4e3d2c1b0a"),
                         QStringLiteral("abcdefab-cdef-abcd-efab-cdefabcdefab"), false);
    const auto plant = [&](const Computer& computer, const QString& order) {
        const ComputerInstalled writer(&computer);
        EditRecord r = recordOf(db, QStringLiteral("Vom Import des Auftrags \"%1\" ist nichts gespeichert.").arg(order));
        ofProcess(&r, ended);
        const QString file = editRecord_folder() + u'/' + recordNameOf(db, ended, 1);
        QString why;
        EXPECT_TRUE(editRecord_write(file, r, &why)) << why.toStdString();
        return file;
    };
    const QString ofA = plant(a, QStringLiteral("A-17"));
    const QString ofB = plant(b, QStringLiteral("B-2"));
    ASSERT_NE(ofA, ofB);
    const QByteArray bytesOfB = readFileBytes(ofB);

    const ComputerInstalled onA(&a);
    Status s;
    ASSERT_TRUE(Workspace::openPostgres(db, &s)) << s.message.toStdString();
    EXPECT_TRUE(s.message.contains(QStringLiteral("wurde eine Bearbeitung nicht beendet"))) << s.message.toStdString();
    EXPECT_TRUE(s.message.endsWith(QStringLiteral("Vom Import des Auftrags \"A-17\" ist nichts gespeichert.")))
        << s.message.toStdString();
    EXPECT_FALSE(s.message.contains(QStringLiteral("B-2"))) << s.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ofA));
    EXPECT_EQ(readFileBytes(ofB), bytesOfB);
}
