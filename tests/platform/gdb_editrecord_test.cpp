// The record that edit sessions with a note on an enterprise geodatabase keep in the user's folder:
// its bytes and back for any record, a damaged record said as such, a record replaced whole or not
// at all, and the open that takes only the records of ended runs of its own database.

#include "platform/gdb/gdbeditrecord.h"
#include "platform/gdb/gdbworkspace.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <random>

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

// Writes a record file under the name of a process.
QString writeRecord(const PostgresConnection& c, qint64 pid, const QByteArray& bytes, int n = 900)
{
    const QString own = editRecord_fileName(c, n);
    // "<key>.<machine>.<pid>.<n>.edit" with the process given.
    QStringList parts = QFileInfo(own).fileName().split(u'.');
    parts[2] = QString::number(pid);
    const QString file = editRecord_folder() + u'/' + parts.join(u'.');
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
        r.machine = randomText(random);
        r.pid = 1 + qint64(random() % 4000000);
        r.started = random() % 2 ? -1.0 : double(1700000000000LL + random() % 1000000) / 1000;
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
        {"of another form", replaced("Inspex edit record 1", "Inspex edit record 2"), "unbekannte Form"},
        {"a line more", replaced("end\n", "note=x\nend\n"), "abgeschnitten oder unvollständig"},
        {"a line missing", replaced("schema=kanal\n", ""), "abgeschnitten oder unvollständig"},
        {"keys exchanged", replaced("schema=", "scheme="), "Zeile 5: \"schema\" erwartet"},
        {"a port out of range", replaced("port=5432", "port=70000"), "Zeile 3: ungültiger Wert von \"port\""},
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
    endedRun.pid = ended;
    const QString endedFile = writeRecord(db, ended, editRecord_format(endedRun));
    // This process's id given again to a process that started later than the run of the record.
    EditRecord reused = recordOf(db, QStringLiteral("Vom Import des Auftrags \"A-18\" ist nichts gespeichert."));
    ASSERT_GT(reused.started, 0);
    reused.started -= 3600;
    const QString reusedFile = writeRecord(db, self, editRecord_format(reused));
    const QString damagedFile = writeRecord(db, ended + 1000000, editRecord_format(endedRun).left(40));

    // Left alone: a run going on, another database, another machine, a damaged record of a run going on.
    EditRecord going = recordOf(db, QStringLiteral("Vom Import des Auftrags \"B-2\" ist nichts gespeichert."));
    QString error;
    const QString goingFile = editRecord_fileName(db, 1);
    ASSERT_TRUE(editRecord_write(goingFile, going, &error)) << error.toStdString();
    EditRecord otherDb = recordOf(other, QStringLiteral("Vom Import des Auftrags \"C-3\" ist nichts gespeichert."));
    otherDb.pid = ended;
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
