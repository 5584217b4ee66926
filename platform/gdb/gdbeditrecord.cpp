// The records of edit sessions on enterprise geodatabases in the user's folder (see gdbeditrecord.h).

#include "platform/gdb/gdbeditrecord.h"
#include "platform/computer.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/percenttext.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <climits>
#include <cmath>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

namespace {

const QByteArray kFirstLine = QByteArrayLiteral("Inspex edit record 5");
const QByteArray kAddresslessFirstLine = QByteArrayLiteral("Inspex edit record 4");
const QByteArray kFormerFirstLine = QByteArrayLiteral("Inspex edit record 3");
const QByteArray kFirstLineBefore = QByteArrayLiteral("Inspex edit record 2");
const QByteArray kEarlierFirstLine = QByteArrayLiteral("Inspex edit record 1");
const QByteArray kLastLine = QByteArrayLiteral("end");
// The keys of a record, each once, in this order; those of a record of form 4 (without the server's
// address); of form 3 (without the database as the server knows it and without the row of a save under
// way either); of form 2 (without the pid namespace too, whose process is then judged by its boot
// alone); and those of the earliest form.
const QList<QByteArray> kKeys = {"host",           "port",         "database",        "schema",
                                 "server-id",      "timeline",     "server-database", "server-schema",
                                 "server-address", "server-port",  "server-sockets",  "computer",
                                 "machine-id",     "boot-id",      "pid",             "start-ticks",
                                 "pid-namespace",  "note",         "saving-txid",     "saving-backend",
                                 "saving-schema",  "saving-table", "saving-column",   "saving-row",
                                 "saving-note"};
const QList<QByteArray> kAddresslessKeys = {"host",           "port",          "database",        "schema",
                                            "server-id",      "timeline",      "server-database", "server-schema",
                                            "computer",       "machine-id",    "boot-id",         "pid",
                                            "start-ticks",    "pid-namespace", "note",            "saving-txid",
                                            "saving-backend", "saving-schema", "saving-table",    "saving-column",
                                            "saving-row",     "saving-note"};
const QList<QByteArray> kFormerKeys = {"host",           "port",          "database", "schema",
                                       "computer",       "machine-id",    "boot-id",  "pid",
                                       "start-ticks",    "pid-namespace", "note",     "saving-txid",
                                       "saving-backend", "saving-note"};
const QList<QByteArray> kKeysBefore = {"host",        "port",           "database",   "schema",      "computer",
                                       "machine-id",  "boot-id",        "pid",        "start-ticks", "note",
                                       "saving-txid", "saving-backend", "saving-note"};
const QList<QByteArray> kEarlierKeys = {"host",    "port", "database",    "schema",         "machine",    "pid",
                                        "started", "note", "saving-txid", "saving-backend", "saving-note"};

bool number(const QByteArray& value, qint64* n)
{
    if (value.isEmpty() || value.size() > 19)
        return false;
    for (qsizetype i = 0; i < value.size(); ++i)
        if (!(value[i] >= '0' && value[i] <= '9') && !(i == 0 && value[i] == '-' && value.size() > 1))
            return false;
    bool ok = false;
    *n = value.toLongLong(&ok);
    return ok;
}

QString hashKey(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

// The key of the connection's words (of earlier versions, and where the server gives no identifier).
QString wordsKeyOf(const EditRecordTarget& t)
{
    return hashKey(QStringLiteral("%1\n%2\n%3\n%4").arg(t.host, QString::number(std::max(0, t.port)), t.database, t.schema));
}

// The key of the database as the server knows it; the words' key where the server gave no identifier.
QString keyOf(const EditRecordTarget& t)
{
    if (t.serverId.isEmpty())
        return wordsKeyOf(t);
    return hashKey(QStringLiteral("server\n%1\n%2\n%3").arg(t.serverId, t.serverDatabase, t.serverSchema));
}

// Whether a record names the database: as the server knows it where both say so, else by the words.
bool sameDatabase(const EditRecord& r, const EditRecordTarget& t)
{
    if (!r.serverId.isEmpty() && !t.serverId.isEmpty())
        return r.serverId == t.serverId && r.serverDatabase == t.serverDatabase && r.serverSchema == t.serverSchema;
    return r.host == t.host && r.port == std::max(0, t.port) && r.database == t.database && r.schema == t.schema;
}

// Whether a server reached at an address is the computer's own: over a Unix socket ('') or a loopback
// address.
bool isOwnComputers(const QString& address)
{
    return address.isEmpty() || address == QLatin1String("::1") || address.startsWith(QLatin1String("127."))
        || address.startsWith(QLatin1String("::ffff:127."));
}

// Whether a record of the database names the server the connection reaches by its address, as the two
// servers gave theirs (see the header): the same port, the same socket folders where both gave them, and
// the same address over TCP, or both the computer's own (a socket or a loopback address: two servers of
// one computer do not share a port and a socket folder). A record without an address (of an earlier
// form, or one whose server did not give it) and one of a server that the connection's has taken over
// from (a later timeline: a standby after a failover, which has an address of its own) are taken to
// name it.
bool sameAddress(const EditRecord& r, const EditRecordTarget& t)
{
    if (r.serverPort <= 0 || t.serverPort <= 0 || t.timeline > r.timeline)
        return true;
    if (r.serverPort != t.serverPort)
        return false;
    if (!r.serverSockets.isEmpty() && !t.serverSockets.isEmpty() && r.serverSockets != t.serverSockets)
        return false;
    return r.serverAddress == t.serverAddress || (isOwnComputers(r.serverAddress) && isOwnComputers(t.serverAddress));
}

// A computer's full name as record file names give it: each character other than a letter, a digit, '-'
// and '_' given as '_'.
QString nameForFiles(QString name)
{
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'_'))
            c = u'_';
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

// What a record file name gives: "<key>.<computer>.<machine id>.<pid>.<n>.edit", or the earlier
// "<key>.<first label>.<pid>.<n>.edit" (earlier); here when it names this computer (by its full name
// and machine id, or the earlier way by the first label of its name).
struct RecordName {
    bool parsed = false;
    bool earlier = false;
    bool here = false;
    qint64 pid = 0;
};

RecordName parseName(const QString& name, const QString& key)
{
    RecordName r;
    const QStringList parts = name.split(u'.');
    const qsizetype n = parts.size();
    if ((n != 5 && n != 6) || parts[0] != key || parts[1].isEmpty() || parts[n - 1] != QLatin1String("edit"))
        return r;
    bool ok = false;
    r.pid = parts[n - 3].toLongLong(&ok);
    bool seq = false;
    parts[n - 2].toInt(&seq);
    r.parsed = ok && seq && r.pid > 0;
    r.earlier = n == 5;
    if (r.earlier) {
        r.here = platform_sameAZ(parts[1], lock_hostName());
    } else {
        const Computer& computer = platform_computer();
        r.here = !computer.machineId().isEmpty() && parts[2] == computer.machineId()
                 && platform_sameAZ(parts[1], nameForFiles(computer.name()));
    }
    return r;
}

// Whether a record of this computer by its name tells of a process that has ended (see the header):
// by the facts it holds (record: read whole); without them, by its name, when no process of its id
// runs, the earlier way only where no other computer writes to the folder (alone).
bool hasEnded(const QString& fileName, const RecordName& name, const EditRecord* record, bool alone)
{
    if (record && !record->facts.machineId.isEmpty()) {
        const ProcessJudgement j = lock_judgeProcess(record->facts);
        if (!j.here)
            trace(2, QStringLiteral("The edit record %1 names another computer: left").arg(fileName));
        return j.ended;
    }
    return (!name.earlier || alone) && !lock_processAlive(name.pid);
}

// Holds an exclusive lock on the folder's lock file while readers take records.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
    {
        m_fd = ::open(QFile::encodeName(folder + QStringLiteral("/.lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        int r;
        do
            r = ::flock(m_fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
};

// The records this process has left (editRecord_leave).
QMutex g_leftMutex;
QSet<QString> g_left;

// Whether this process has left the record; it no longer counts as left once it is taken.
bool leftByThisProcess(const QString& fileName, bool taken)
{
    const QMutexLocker lock(&g_leftMutex);
    return taken ? g_left.remove(fileName) : g_left.contains(fileName);
}

} // namespace

QByteArray editRecord_format(const EditRecord& r)
{
    const bool facts = !r.facts.machineId.isEmpty();
    // Facts without a pid namespace (read from a record of form 2) in that form.
    const bool before = facts && r.facts.pidNamespace.isEmpty();
    const QList<QByteArray>& keys = !facts ? kEarlierKeys : before ? kKeysBefore : kKeys;
    QByteArray out = (!facts ? kEarlierFirstLine : before ? kFirstLineBefore : kFirstLine) + '\n';
    for (const QByteArray& key : keys) {
        QByteArray value;
        if (key == "host")
            value = platform_percentEncoded(r.host);
        else if (key == "port")
            value = QByteArray::number(r.port);
        else if (key == "database")
            value = platform_percentEncoded(r.database);
        else if (key == "schema")
            value = platform_percentEncoded(r.schema);
        else if (key == "server-id")
            value = platform_percentEncoded(r.serverId);
        else if (key == "timeline")
            value = QByteArray::number(r.timeline);
        else if (key == "server-database")
            value = platform_percentEncoded(r.serverDatabase);
        else if (key == "server-schema")
            value = platform_percentEncoded(r.serverSchema);
        else if (key == "server-address")
            value = platform_percentEncoded(r.serverAddress);
        else if (key == "server-port")
            value = QByteArray::number(r.serverPort);
        else if (key == "server-sockets")
            value = platform_percentEncoded(r.serverSockets);
        else if (key == "saving-schema")
            value = platform_percentEncoded(r.savingSchema);
        else if (key == "saving-table")
            value = platform_percentEncoded(r.savingTable);
        else if (key == "saving-column")
            value = platform_percentEncoded(r.savingColumn);
        else if (key == "saving-row")
            value = platform_percentEncoded(r.savingRow);
        else if (key == "computer")
            value = platform_percentEncoded(r.facts.computer);
        else if (key == "machine-id")
            value = r.facts.machineId.toLatin1();
        else if (key == "boot-id")
            value = r.facts.bootId.toLatin1();
        else if (key == "pid")
            value = QByteArray::number(r.pid);
        else if (key == "start-ticks")
            value = QByteArray::number(r.facts.startTicks);
        else if (key == "pid-namespace")
            value = r.facts.pidNamespace.toLatin1();
        else if (key == "machine")
            value = platform_percentEncoded(r.machine);
        else if (key == "started")
            value = QByteArray::number(qint64(std::llround(r.started < 0 ? -1.0 : r.started * 1000)));
        else if (key == "note")
            value = platform_percentEncoded(r.note);
        else if (key == "saving-txid")
            value = QByteArray::number(r.savingTxid);
        else if (key == "saving-backend")
            value = QByteArray::number(r.savingBackend);
        else if (key == "saving-note")
            value = platform_percentEncoded(r.savingNote);
        out += key + '=' + value + '\n';
    }
    return out + kLastLine + '\n';
}

namespace {

// Takes the value of a key into a record (one with facts: withFacts); false when it is no valid value
// of that key.
bool parseValue(const QByteArray& key, const QByteArray& value, bool withFacts, EditRecord* r)
{
    qint64 n = 0;
    if (key == "host")
        return platform_percentDecoded(value, &r->host);
    if (key == "port") {
        const bool ok = number(value, &n) && n >= 0 && n <= 65535;
        r->port = ok ? int(n) : 0;
        return ok;
    }
    if (key == "database")
        return platform_percentDecoded(value, &r->database);
    if (key == "schema")
        return platform_percentDecoded(value, &r->schema);
    if (key == "server-id")
        return platform_percentDecoded(value, &r->serverId);
    if (key == "timeline")
        return number(value, &r->timeline) && r->timeline >= 0;
    if (key == "server-database")
        return platform_percentDecoded(value, &r->serverDatabase);
    if (key == "server-schema")
        return platform_percentDecoded(value, &r->serverSchema);
    if (key == "server-address")
        return platform_percentDecoded(value, &r->serverAddress);
    if (key == "server-port") {
        const bool ok = number(value, &n) && n >= 0 && n <= 65535;
        r->serverPort = ok ? int(n) : 0;
        return ok;
    }
    if (key == "server-sockets")
        return platform_percentDecoded(value, &r->serverSockets);
    if (key == "saving-schema")
        return platform_percentDecoded(value, &r->savingSchema);
    if (key == "saving-table")
        return platform_percentDecoded(value, &r->savingTable);
    if (key == "saving-column")
        return platform_percentDecoded(value, &r->savingColumn);
    if (key == "saving-row")
        return platform_percentDecoded(value, &r->savingRow);
    if (key == "computer")
        return platform_percentDecoded(value, &r->facts.computer) && !r->facts.computer.isEmpty();
    if (key == "machine-id" || key == "boot-id") {
        const bool machine = key == "machine-id";
        (machine ? r->facts.machineId : r->facts.bootId) = QString::fromLatin1(value);
        return lock_isId(value, machine ? 32 : 36, !machine);
    }
    if (key == "pid") {
        // (The process of a record with facts is one as lock files name it.)
        const bool ok = number(value, &n) && n > 0 && (!withFacts || n <= INT_MAX);
        r->pid = n;
        return ok;
    }
    if (key == "start-ticks")
        return number(value, &r->facts.startTicks) && r->facts.startTicks >= 0;
    if (key == "pid-namespace") {
        r->facts.pidNamespace = QString::fromLatin1(value);
        return number(value, &n) && n > 0;
    }
    if (key == "machine")
        return platform_percentDecoded(value, &r->machine);
    if (key == "started") {
        const bool ok = number(value, &n) && n >= -1;
        r->started = n < 0 ? -1.0 : double(n) / 1000;
        return ok;
    }
    if (key == "note")
        return platform_percentDecoded(value, &r->note);
    if (key == "saving-txid")
        return number(value, &r->savingTxid) && r->savingTxid >= 0;
    if (key == "saving-backend")
        return number(value, &r->savingBackend) && r->savingBackend >= 0;
    if (key == "saving-note")
        return platform_percentDecoded(value, &r->savingNote);
    return false;
}

} // namespace

bool editRecord_parse(QByteArrayView bytes, EditRecord* record, QString* damage)
{
    const auto fail = [&](const QString& why) {
        *damage = why;
        return false;
    };
    if (bytes.size() > kEditRecordMaxBytes)
        return fail(QStringLiteral("länger als %1 Bytes").arg(kEditRecordMaxBytes));
    if (bytes.isEmpty())
        return fail(QStringLiteral("leer"));
    if (!bytes.endsWith('\n'))
        return fail(QStringLiteral("abgeschnitten"));
    const QList<QByteArray> lines = bytes.toByteArray().chopped(1).split('\n');
    const bool earlier = lines.first() == kEarlierFirstLine;
    const bool addressless = lines.first() == kAddresslessFirstLine;
    const bool former = lines.first() == kFormerFirstLine;
    const bool before = lines.first() == kFirstLineBefore;
    if (lines.first() != kFirstLine && !earlier && !addressless && !former && !before)
        return fail(QStringLiteral("unbekannte Form"));
    const QList<QByteArray>& keys = earlier     ? kEarlierKeys
                                  : before      ? kKeysBefore
                                  : former      ? kFormerKeys
                                  : addressless ? kAddresslessKeys
                                                : kKeys;
    if (lines.size() != keys.size() + 2 || lines.last() != kLastLine)
        return fail(QStringLiteral("abgeschnitten oder unvollständig"));
    EditRecord r;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QByteArray& line = lines[i + 1];
        const QByteArray& key = keys[i];
        if (!line.startsWith(key + '='))
            return fail(QStringLiteral("Zeile %1: \"%2\" erwartet").arg(i + 2).arg(QLatin1String(key)));
        if (!parseValue(key, line.mid(key.size() + 1), !earlier, &r))
            return fail(QStringLiteral("Zeile %1: ungültiger Wert von \"%2\"").arg(i + 2).arg(QLatin1String(key)));
    }
    r.facts.process = earlier ? 0 : r.pid;
    *record = r;
    return true;
}

QString editRecord_folder()
{
    return platform_configFolder() + QStringLiteral("/kaveno/pg-edits");
}

EditRecordTarget::EditRecordTarget(const PostgresConnection& connection)
    : host(connection.host), port(std::max(0, connection.port)), database(connection.database), schema(connection.schema)
{
}

QString editRecord_fileName(const EditRecordTarget& connection, int n)
{
    const Computer& computer = platform_computer();
    const QString machineId = computer.machineId();
    const QString process = QString::number(platform_processId());
    if (machineId.isEmpty())
        return QStringLiteral("%1/%2.%3.%4.%5.edit")
            .arg(editRecord_folder(), keyOf(connection), lock_hostName(), process, QString::number(n));
    return QStringLiteral("%1/%2.%3.%4.%5.%6.edit")
        .arg(editRecord_folder(), keyOf(connection), nameForFiles(computer.name()), machineId, process,
             QString::number(n));
}

EditRecord editRecord_make(const EditRecordTarget& connection)
{
    EditRecord r;
    r.host = connection.host;
    r.port = std::max(0, connection.port);
    r.database = connection.database;
    r.schema = connection.schema;
    r.serverId = connection.serverId;
    r.timeline = connection.timeline;
    r.serverDatabase = connection.serverDatabase;
    r.serverSchema = connection.serverSchema;
    r.serverAddress = connection.serverAddress;
    r.serverPort = connection.serverPort;
    r.serverSockets = connection.serverSockets;
    r.pid = platform_processId();
    // Where this computer cannot give the facts, a record of the earlier form (without a start: no
    // clock is compared).
    if (!lockFacts_ofProcess(r.pid, &r.facts)) {
        r.facts = LockFacts();
        r.machine = lock_hostName();
    }
    return r;
}

namespace {

// Whether a path is a folder itself, not a link to one.
bool isFolder(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the folder of the records where it is missing, and gives it to the user alone (0700), also
// where an earlier version made it open to others; a link in its place is not followed. False with
// *error when that cannot be done.
bool makePrivateFolder(const QString& folder, QString* error)
{
    const QByteArray path = QFile::encodeName(folder);
    if (!QDir().mkpath(QFileInfo(folder).path()) || (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)) {
        *error = QStringLiteral("Der Ordner \"%1\" kann nicht angelegt werden.").arg(folder);
        return false;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st { };
    int e = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : 0;
    if (e == 0 && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        e = errno;
    if (fd >= 0)
        ::close(fd);
    if (e != 0) {
        *error = QStringLiteral("Der Ordner \"%1\" kann nicht dem Benutzer allein gegeben werden: %2")
                     .arg(folder, platform_errnoText(e));
        return false;
    }
    return true;
}

// What is wrong with a record's place that holds something other than a file that can be removed in
// its place (a link, a FIFO, a socket, a device), for the user; '' where the reason (errno) is another.
QString notARecord(int error)
{
    return error == ELOOP || error == EINVAL ? record_readErrorText(error) : QString();
}

// The list beside a record: its bytes, or '' where there is none (*problem '') or it cannot be read
// (*problem says why, in German). Nothing but a regular file is read, and no link is followed.
// unreadable: the list is there but cannot be read now (an error of the read: a share failing for a
// while), not a damaged list or something other than a file in its place.
void readList(const QString& fileName, QByteArray* list, QString* problem, bool* unreadable)
{
    const QString path = editRecord_listFile(fileName);
    SafeFile file(path, SafeFileMode::Read);
    QByteArray bytes;
    if (file && file.readUpTo(kEditRecordListMaxBytes + 1, &bytes) && bytes.size() <= kEditRecordListMaxBytes) {
        *list = bytes;
        return;
    }
    if (file.error() == ENOENT)
        return;
    *unreadable = file.error() != 0 && notARecord(file.error()).isEmpty();
    *problem =
        file.error() != 0
            ? QStringLiteral("die Liste des Imports \"%1\" kann nicht gelesen werden (%2)").arg(path, file.errorText())
            : QStringLiteral("die Liste des Imports \"%1\" ist zu lang").arg(path);
}

// Removes the temporary records that a process killed while it replaced its record left behind
// (".<record file>.tmp<n>", with the writer of platform_replaceFile after it, of any database), once
// that process of this computer has ended: by its name, as a record without facts (alone: no other
// computer writes to the folder).
void removeLeftTemporaries(const QString& folder, bool alone)
{
    static const QRegularExpression temporary(QStringLiteral(
        "^\\.(([^.]+)\\..+\\.edit)(\\.list)?\\.tmp[0-9]+(\\.[0-9]+-[0-9]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+)?$"));
    const QStringList names = QDir(folder).entryList({QStringLiteral(".*.edit.tmp*"),
                                                      QStringLiteral(".*.edit.list.tmp*")},
                                                     QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = temporary.match(name);
        if (!m.hasMatch())
            continue;
        const RecordName recordName = parseName(m.captured(1), m.captured(2));
        const QString path = folder + u'/' + name;
        if (!recordName.parsed || !recordName.here || !hasEnded(path, recordName, nullptr, alone))
            continue;
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            trace(2, QStringLiteral("Temporary edit record %1 of an ended process removed").arg(path));
        else if (errno != ENOENT)
            trace(1, QStringLiteral("Temporary edit record %1 could not be removed: %2")
                         .arg(path, platform_errnoText(errno)));
    }
}

} // namespace

QString editRecord_listFile(const QString& fileName)
{
    return fileName + QStringLiteral(".list");
}

bool editRecord_writeList(const QString& fileName, const QByteArray& list, QString* error)
{
    if (!makePrivateFolder(QFileInfo(fileName).path(), error))
        return false;
    return platform_replacePrivateFile(editRecord_listFile(fileName), list, error);
}

void editRecord_removeList(const QString& fileName)
{
    const QString list = editRecord_listFile(fileName);
    if (::unlink(QFile::encodeName(list).constData()) != 0 && errno != ENOENT)
        trace(1, QStringLiteral("The list %1 could not be removed: %2").arg(list, platform_errnoText(errno)));
}

bool editRecord_write(const QString& fileName, const EditRecord& record, QString* error)
{
    if (!makePrivateFolder(QFileInfo(fileName).path(), error))
        return false;
    return platform_replacePrivateFile(fileName, editRecord_format(record), error);
}

bool editRecord_remove(const QString& fileName, QString* error)
{
    const auto fail = [&](int e) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(fileName, platform_errnoText(e));
        trace(1, QStringLiteral("The edit record %1 could not be removed: %2").arg(fileName, platform_errnoText(e)));
        return false;
    };
    if (::unlink(QFile::encodeName(fileName).constData()) != 0 && errno != ENOENT)
        return fail(errno);
    if (const int e = staging_syncFolder(QFileInfo(fileName).path()))
        return fail(e);
    return true;
}

void editRecord_leave(const QString& fileName)
{
    const QMutexLocker lock(&g_leftMutex);
    g_left.insert(fileName);
}

bool editRecord_sameAddress(const EditRecord& record, const EditRecordTarget& target)
{
    return sameAddress(record, target);
}

QList<EndedEdit> editRecord_findEnded(const EditRecordTarget& connection)
{
    QList<EndedEdit> ended;
    const QString folder = editRecord_folder();
    if (!isFolder(folder))
        return ended;
    const FolderLock lock(folder);
    const bool alone = platform_computer().holdsAlone(folder);
    removeLeftTemporaries(folder, alone);
    // Every entry of a record's name, under the key of the database as the server knows it and under
    // that of the connection's words: a link or a FIFO there is no record, and it is said so.
    QList<QPair<QString, QString>> names; // (key, name)
    QStringList keys{keyOf(connection)};
    if (!keys.contains(wordsKeyOf(connection)))
        keys << wordsKeyOf(connection);
    for (const QString& key : std::as_const(keys))
        for (const QString& name : QDir(folder).entryList({key + QStringLiteral(".*.edit")},
                                                          QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name))
            names.append({key, name});
    for (const auto& [key, name] : std::as_const(names)) {
        EndedEdit e;
        const RecordName recordName = parseName(name, key);
        if (!recordName.parsed || !recordName.here)
            continue; // another computer's process cannot be asked
        e.pid = recordName.pid;
        e.fileName = folder + u'/' + name;
        SafeFile file(e.fileName, SafeFileMode::Read);
        QByteArray bytes;
        bool whole = false;
        if (file && file.readUpTo(kEditRecordMaxBytes + 1, &bytes)) {
            file.close();
            whole = editRecord_parse(bytes, &e.record, &e.damage);
            if (whole && !sameDatabase(e.record, connection))
                continue; // of another database whose key is the same
            if (whole && e.record.pid != e.pid) {
                e.damage = QStringLiteral("sie nennt einen anderen Prozess als ihr Name");
                whole = false;
            }
            // Of a server of the database's identity at another address (a copy of the one the run was
            // on): told, and left for the open of the database on that server.
            e.elsewhere = whole && !sameAddress(e.record, connection);
        } else if ((e.damage = notARecord(file.error())).isEmpty()) {
            // Gone meanwhile, or not to be read now (no permission, a failing disk): left as it is.
            if (file.error() != ENOENT)
                trace(1, QStringLiteral("The edit record %1 cannot be read: %2").arg(e.fileName, file.errorText()));
            continue;
        }
        if (!leftByThisProcess(e.fileName, !e.elsewhere)
            && !hasEnded(e.fileName, recordName, whole ? &e.record : nullptr, alone))
            continue; // a run that is still going, or one this computer cannot tell
        if (e.elsewhere)
            trace(2, QStringLiteral("The edit record %1 names the server at another address: left").arg(e.fileName));
        readList(e.fileName, &e.list, &e.listProblem, &e.listUnreadable);
        ended << e;
    }
    // Lists whose record is gone (the open that took it ended before it removed the list), once no
    // process of the id their name gives runs here.
    for (const QString& key : std::as_const(keys))
        for (const QString& name : QDir(folder).entryList({key + QStringLiteral(".*.edit.list")},
                                                          QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            const QString record = name.chopped(5);
            const RecordName recordName = parseName(record, key);
            if (!recordName.parsed || !recordName.here || pathExists(folder + u'/' + record)
                || !hasEnded(folder + u'/' + record, recordName, nullptr, alone))
                continue;
            editRecord_removeList(folder + u'/' + record);
        }
    return ended;
}

RecordTake editRecord_take(const EndedEdit& ended, QString* error)
{
    if (ended.elsewhere)
        return RecordTake::Taken;
    const QString folder = QFileInfo(ended.fileName).path();
    const FolderLock lock(folder);
    // The record first: its list goes only once the record is gone (an open that finds the record
    // again needs its list to name the rest). Whoever removes it tells it: gone already, another open
    // took it meanwhile.
    if (::unlink(QFile::encodeName(ended.fileName).constData()) != 0) {
        if (errno == ENOENT)
            return RecordTake::Gone;
        const int e = errno;
        if (error)
            *error = QStringLiteral("die Aufzeichnung \"%1\" kann nicht entfernt werden (%2)")
                         .arg(ended.fileName, platform_errnoText(e));
        trace(1,
              QStringLiteral("The edit record %1 could not be removed: %2").arg(ended.fileName, platform_errnoText(e)));
        return RecordTake::Left;
    }
    // Taken, also where the removal cannot be forced onto the disk (after a power cut the record may be
    // back, and is told once more then).
    if (const int e = staging_syncFolder(folder))
        trace(1, QStringLiteral("The removal of the edit record %1 could not be forced onto the disk: %2")
                     .arg(ended.fileName, platform_errnoText(e)));
    editRecord_removeList(ended.fileName);
    return RecordTake::Taken;
}

QList<EndedEdit> editRecord_takeEnded(const EditRecordTarget& connection)
{
    QList<EndedEdit> taken;
    for (const EndedEdit& e : editRecord_findEnded(connection))
        if (editRecord_take(e) == RecordTake::Taken)
            taken << e;
    return taken;
}

} // namespace gdb
