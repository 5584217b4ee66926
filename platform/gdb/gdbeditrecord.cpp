// The records of edit sessions on enterprise geodatabases in the user's folder (see gdbeditrecord.h).

#include "platform/gdb/gdbeditrecord.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <cerrno>
#include <climits>
#include <cmath>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

namespace {

const QByteArray kFirstLine = QByteArrayLiteral("Inspex edit record 1");
const QByteArray kLastLine = QByteArrayLiteral("end");
// The keys of a record, each once, in this order.
const char* const kKeys[] = {"host",    "port", "database",    "schema",         "machine",    "pid",
                             "started", "note", "saving-txid", "saving-backend", "saving-note"};
constexpr int kKeyCount = int(sizeof kKeys / sizeof kKeys[0]);
// A process whose start lies further from the one its record gives is another process that got the
// same id (the clock and the start read a second early allow this much).
constexpr double kStartMarginSeconds = 5;

QByteArray encoded(const QString& text)
{
    return text.toUtf8().toPercentEncoding();
}

// The text of a value: percent-encoded UTF-8 without any byte that encoding never writes.
bool decoded(const QByteArray& value, QString* text)
{
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(value);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = utf8.decode(bytes);
    return !utf8.hasError();
}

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

QString keyOf(const PostgresConnection& c)
{
    const QByteArray identity = QStringLiteral("%1\n%2\n%3\n%4")
                                    .arg(c.host, QString::number(std::max(0, c.port)), c.database, c.schema)
                                    .toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16));
}

bool sameDatabase(const EditRecord& r, const PostgresConnection& c)
{
    return r.host == c.host && r.port == std::max(0, c.port) && r.database == c.database && r.schema == c.schema;
}

// The process a record file name gives ("<key>.<machine>.<pid>.<n>.edit"); false when the name is
// not of that form.
bool parseName(const QString& name, const QString& key, QString* machine, qint64* pid)
{
    const QStringList parts = name.split(u'.');
    if (parts.size() != 5 || parts[0] != key || parts[1].isEmpty() || parts[4] != QLatin1String("edit"))
        return false;
    bool ok = false;
    *pid = parts[2].toLongLong(&ok);
    bool seq = false;
    parts[3].toInt(&seq);
    *machine = parts[1];
    return ok && seq && *pid > 0;
}

// Whether the process of a record of this machine still runs: its id is taken and, where the record
// says when its process started, by a process started then.
bool processRuns(qint64 pid, double started)
{
    if (!lock_processAlive(pid))
        return false;
    if (started < 0)
        return true;
    const double now = lock_processStartTime(pid);
    return now < 0 || std::fabs(now - started) <= kStartMarginSeconds;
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

bool leftByThisProcess(const QString& fileName)
{
    const QMutexLocker lock(&g_leftMutex);
    return g_left.remove(fileName);
}

} // namespace

QByteArray editRecord_format(const EditRecord& r)
{
    const QByteArray values[kKeyCount] = {encoded(r.host),
                                          QByteArray::number(r.port),
                                          encoded(r.database),
                                          encoded(r.schema),
                                          encoded(r.machine),
                                          QByteArray::number(r.pid),
                                          QByteArray::number(
                                              qint64(std::llround(r.started < 0 ? -1.0 : r.started * 1000))),
                                          encoded(r.note),
                                          QByteArray::number(r.savingTxid),
                                          QByteArray::number(r.savingBackend),
                                          encoded(r.savingNote)};
    QByteArray out = kFirstLine + '\n';
    for (int i = 0; i < kKeyCount; ++i)
        out += QByteArray(kKeys[i]) + '=' + values[i] + '\n';
    return out + kLastLine + '\n';
}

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
    if (lines.first() != kFirstLine)
        return fail(QStringLiteral("unbekannte Form"));
    if (lines.size() != kKeyCount + 2 || lines.last() != kLastLine)
        return fail(QStringLiteral("abgeschnitten oder unvollständig"));
    EditRecord r;
    for (int i = 0; i < kKeyCount; ++i) {
        const QByteArray& line = lines[i + 1];
        const QByteArray key(kKeys[i]);
        if (!line.startsWith(key + '='))
            return fail(QStringLiteral("Zeile %1: \"%2\" erwartet").arg(i + 2).arg(QLatin1String(key)));
        const QByteArray value = line.mid(key.size() + 1);
        QString text;
        qint64 n = 0;
        bool ok = true;
        switch (i) {
        case 0:
            ok = decoded(value, &r.host);
            break;
        case 1:
            ok = number(value, &n) && n >= 0 && n <= 65535;
            r.port = int(n);
            break;
        case 2:
            ok = decoded(value, &r.database);
            break;
        case 3:
            ok = decoded(value, &r.schema);
            break;
        case 4:
            ok = decoded(value, &r.machine);
            break;
        case 5:
            ok = number(value, &n) && n > 0;
            r.pid = n;
            break;
        case 6:
            ok = number(value, &n) && n >= -1;
            r.started = n < 0 ? -1.0 : double(n) / 1000;
            break;
        case 7:
            ok = decoded(value, &r.note);
            break;
        case 8:
            ok = number(value, &n) && n >= 0;
            r.savingTxid = n;
            break;
        case 9:
            ok = number(value, &n) && n >= 0;
            r.savingBackend = n;
            break;
        case 10:
            ok = decoded(value, &r.savingNote);
            break;
        default:
            break;
        }
        if (!ok)
            return fail(QStringLiteral("Zeile %1: ungültiger Wert von \"%2\"").arg(i + 2).arg(QLatin1String(key)));
    }
    *record = r;
    return true;
}

QString editRecord_folder()
{
    return platform_configFolder() + QStringLiteral("/kaveno/pg-edits");
}

QString editRecord_fileName(const PostgresConnection& connection, int n)
{
    return QStringLiteral("%1/%2.%3.%4.%5.edit")
        .arg(editRecord_folder(), keyOf(connection), lock_hostName(), QString::number(platform_processId()),
             QString::number(n));
}

EditRecord editRecord_make(const PostgresConnection& connection)
{
    EditRecord r;
    r.host = connection.host;
    r.port = std::max(0, connection.port);
    r.database = connection.database;
    r.schema = connection.schema;
    r.machine = lock_hostName();
    r.pid = platform_processId();
    // Kept to the millisecond, as the record holds it.
    const double started = lock_processStartTime(r.pid);
    r.started = started < 0 ? -1.0 : double(std::llround(started * 1000)) / 1000;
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

// Removes the temporary records that a process killed while it replaced its record left behind
// (".<record file>.tmp<n>", of any database), once that process (of this machine) has ended.
void removeLeftTemporaries(const QString& folder, const QString& machine)
{
    static const QRegularExpression temporary(QStringLiteral("^\\.(([^.]+)\\..+\\.edit)\\.tmp[0-9]+$"));
    const QStringList names = QDir(folder).entryList({QStringLiteral(".*.edit.tmp*")},
                                                     QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = temporary.match(name);
        QString recordMachine;
        qint64 pid = 0;
        if (!m.hasMatch() || !parseName(m.captured(1), m.captured(2), &recordMachine, &pid)
            || !platform_sameAZ(recordMachine, machine) || lock_processAlive(pid))
            continue;
        const QString path = folder + u'/' + name;
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            trace(2, QStringLiteral("Temporary edit record %1 of an ended process removed").arg(path));
        else if (errno != ENOENT)
            trace(1, QStringLiteral("Temporary edit record %1 could not be removed: %2")
                         .arg(path, platform_errnoText(errno)));
    }
}

} // namespace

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

QList<EndedEdit> editRecord_takeEnded(const PostgresConnection& connection)
{
    QList<EndedEdit> ended;
    const QString folder = editRecord_folder();
    if (!isFolder(folder))
        return ended;
    const FolderLock lock(folder);
    const QString key = keyOf(connection);
    const QString machine = lock_hostName();
    removeLeftTemporaries(folder, machine);
    // Every entry of a record's name: a link or a FIFO there is no record, and it is said so.
    const QStringList names = QDir(folder).entryList({key + QStringLiteral(".*.edit")},
                                                     QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        EndedEdit e;
        QString recordMachine;
        if (!parseName(name, key, &recordMachine, &e.pid) || !platform_sameAZ(recordMachine, machine))
            continue; // another machine's process cannot be asked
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
        } else if ((e.damage = notARecord(file.error())).isEmpty()) {
            // Gone meanwhile, or not to be read now (no permission, a failing disk): left as it is.
            if (file.error() != ENOENT)
                trace(1, QStringLiteral("The edit record %1 cannot be read: %2").arg(e.fileName, file.errorText()));
            continue;
        }
        if (!leftByThisProcess(e.fileName) && processRuns(e.pid, whole ? e.record.started : -1))
            continue; // a run that is still going
        editRecord_remove(e.fileName);
        ended << e;
    }
    return ended;
}

} // namespace gdb
