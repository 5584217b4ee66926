// SQL databases over Qt Sql.

#include "platform/sqldb.h"

#include "platform/sqltext.h"

#include <QAtomicInt>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sql {

namespace {

QAtomicInt g_connectionCounter;


QString driverName(Kind kind)
{
    switch (kind) {
    case Kind::Sqlite:
        return QStringLiteral("QSQLITE");
    case Kind::PostgreSql:
        return QStringLiteral("QPSQL");
    case Kind::Odbc:
        return QStringLiteral("QODBC");
    case Kind::None:
        break;
    }
    return {};
}

QString errorText(const QSqlError& error)
{
    QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

Field fieldOf(const QSqlField& f)
{
    Field result;
    result.name = f.name();
    result.metaType = f.metaType().id();
    result.length = f.length();
    result.autoValue = f.isAutoValue();
    return result;
}

// Binds the values to the positional placeholders (overwriting those of an earlier run).
void bindAll(QSqlQuery& q, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
}

// Statements that change tables: prepared statements planned before may no longer fit.
bool changesSchema(const QString& statement)
{
    const QString head = statement.trimmed().left(9).toLower();
    for (const char* word : {"create", "alter", "drop", "truncate"})
        if (head.startsWith(QLatin1String(word)))
            return true;
    return false;
}

// Prepared statements kept per connection at most; more clear the cache.
constexpr int kMaxPreparedStatements = 100;

// The client library's connection of a PostgreSQL connection of Qt Sql; nullptr when there is none.
PGconn* pgConnection(const QString& connectionName)
{
    const QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The driver's handle holds the client library's connection (its type named after the typedef
    // or after the struct).
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

// The server's message when it ended the connection itself: the text of the "FATAL:" line of an
// error ("terminating connection due to administrator command"); '' when there is none.
QString serverEndedReason(const QString& error)
{
    for (const QString& line : error.split(u'\n')) {
        const QString l = line.trimmed();
        if (l.startsWith(QLatin1String("FATAL:")))
            return l.mid(6).trimmed();
    }
    return QString();
}

// Why a connection given up here ended (a text for the user, German as the messages it goes into).
QString answerTimedOutReason(int limitMs)
{
    return QStringLiteral("keine Antwort des Datenbankservers in %1 s").arg((qint64(limitMs) + 999) / 1000);
}

} // namespace

QVariant Rows::value(int row, int column) const
{
    if (row < 0 || row >= rows.size())
        return {};
    const QVariantList& r = rows.at(row);
    if (column < 0 || column >= r.size())
        return {};
    return r.at(column);
}

QString Rows::text(int row, int column) const
{
    const QVariant v = value(row, column);
    if (!v.isValid() || v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QByteArray)
        return QString::fromLatin1(v.toByteArray());
    return v.toString();
}

// The prepared statements of a PostgreSQL connection by their text, so that a statement run again
// with other values is only executed (one round trip instead of three), and the query of the last
// statement that ran without being kept.
struct Connection::Statements {
    QHash<QString, QSqlQuery> prepared;
    QSqlQuery direct;
};

// Gives up a server that does not answer in time. The client library waits for the server without a
// limit of its own (a server that is stopped, or a way to it that is lost without a word, keeps it
// waiting for ever); so a thread of the connection watches the calls that wait: once one has lasted
// the limit, it shuts the connection's socket down. The waiting call then finds the connection
// ended, as when the server ends it, and fails; the connection is lost. The socket is watched
// through a descriptor of its own, so that it cannot be another file's by the time the limit runs
// out.
class Connection::AnswerWatch {
public:
    AnswerWatch(int socket, int limitMs) : m_socket(::fcntl(socket, F_DUPFD_CLOEXEC, 0)), m_limit(limitMs)
    {
        if (m_socket >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~AnswerWatch()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
    }
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    // A wait begins (its limit counted from now) or ends.
    void begin()
    {
        bool idle = false;
        {
            const std::lock_guard lock(m_mutex);
            idle = m_depth++ == 0;
            m_deadline = std::chrono::steady_clock::now() + m_limit;
        }
        if (idle)
            m_wake.notify_one();
    }
    void end()
    {
        const std::lock_guard lock(m_mutex);
        --m_depth;
    }
    bool fired() const
    {
        const std::lock_guard lock(m_mutex);
        return m_fired;
    }
    int limitMs() const { return int(m_limit.count()); }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (m_depth == 0 || m_fired) {
                m_wake.wait(lock);
            } else if (std::chrono::steady_clock::now() < m_deadline) {
                m_wake.wait_until(lock, m_deadline);
            } else {
                ::shutdown(m_socket, SHUT_RDWR);
                m_fired = true;
            }
        }
    }

    const int m_socket;
    const std::chrono::milliseconds m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_depth = 0;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_fired = false;
    bool m_stop = false;
    std::thread m_thread;
};

class Connection::Waiting {
public:
    explicit Waiting(const Connection& connection) : m_watch(connection.m_watch.get())
    {
        if (m_watch)
            m_watch->begin();
    }
    ~Waiting()
    {
        if (m_watch)
            m_watch->end();
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    AnswerWatch* m_watch;
};

Connection::Connection()
    : m_name(QStringLiteral("inspex_sql_%1").arg(g_connectionCounter.fetchAndAddRelaxed(1))),
      m_statements(std::make_unique<Statements>())
{
}

QSqlQuery* Connection::runStatement(const QString& statement, const QVariantList& values, bool keepPrepared)
{
    // PostgreSQL runs a text without parameters as it stands, all its statements included.
    if (m_kind == Kind::PostgreSql && !isSingleStatement(statement)) {
        m_lastError = QStringLiteral("several statements in one text are not run");
        m_lastErrorCode.clear();
        return nullptr;
    }
    const Waiting waiting(*this);
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (changesSchema(statement))
        m_statements->prepared.clear();
    if (values.isEmpty() || m_kind != Kind::PostgreSql || !keepPrepared) {
        // PostgreSQL cannot prepare statements such as CREATE TABLE: there a statement without values
        // runs directly. The embedded database prepares in the process, cheaply, and a statement it
        // kept prepared would not see a table another connection changed: there every statement is
        // prepared anew. A statement not to be kept is prepared anew too, so that the server plans
        // it for its values.
        QSqlQuery& q = m_statements->direct;
        q = QSqlQuery(db);
        q.setForwardOnly(true);
        bool ok = false;
        if (m_kind == Kind::PostgreSql && values.isEmpty()) {
            ok = q.exec(statement);
        } else if (q.prepare(statement)) {
            bindAll(q, values);
            ok = q.exec();
        }
        if (!ok) {
            setError(q.lastError());
            return nullptr;
        }
        return &q;
    }
    auto it = m_statements->prepared.find(statement);
    if (it == m_statements->prepared.end()) {
        if (m_statements->prepared.size() >= kMaxPreparedStatements)
            m_statements->prepared.clear();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(statement)) {
            setError(q.lastError());
            return nullptr;
        }
        it = m_statements->prepared.insert(statement, q);
    }
    QSqlQuery& q = it.value();
    bindAll(q, values);
    if (!q.exec()) {
        setError(q.lastError());
        // Prepared anew next time, in case the statement no longer fits the tables.
        m_statements->prepared.erase(it);
        return nullptr;
    }
    return &q;
}

Connection::~Connection()
{
    close();
}

void Connection::setError(const QSqlError& error)
{
    m_lastError = errorText(error);
    m_lastErrorCode = error.nativeErrorCode();
    noteLostConnection();
}

bool Connection::isConnectionLost() const
{
    if (m_kind != Kind::PostgreSql)
        return false;
    // The server ends a connection after its FATAL error; the client library may not have seen the
    // end yet (nor the end of a connection given up here).
    if (!m_lostReason.isEmpty() || answerTimedOut())
        return true;
    const PGconn* conn = pgConnection(m_name);
    return !conn || PQstatus(conn) == CONNECTION_BAD;
}

QString Connection::connectionLostReason() const
{
    if (!m_lostReason.isEmpty() || !isConnectionLost())
        return m_lostReason;
    if (answerTimedOut())
        return answerTimedOutReason(m_watch->limitMs());
    return QStringLiteral("no connection to the server");
}

bool Connection::answerTimedOut() const
{
    return m_watch && m_watch->fired();
}

void Connection::noteLostConnection()
{
    if (!m_lostReason.isEmpty() || m_kind != Kind::PostgreSql)
        return;
    if (answerTimedOut()) {
        m_lostReason = answerTimedOutReason(m_watch->limitMs());
        return;
    }
    m_lostReason = serverEndedReason(m_lastError);
    if (m_lostReason.isEmpty() && isConnectionLost()) {
        m_lostReason = m_lastError.section(u'\n', 0, 0).trimmed();
        if (m_lostReason.isEmpty())
            m_lostReason = QStringLiteral("no connection to the server");
    }
}

bool Connection::driverAvailable(Kind kind)
{
    const QString name = driverName(kind);
    return !name.isEmpty() && QSqlDatabase::isDriverAvailable(name);
}

bool Connection::open(const ConnectParams& params)
{
    close();
    m_params = params;
    m_lastError.clear();
    m_lastErrorCode.clear();
    m_lostReason.clear();
    const QString driver = driverName(params.kind);
    if (driver.isEmpty()) {
        m_lastError = QStringLiteral("no database kind");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        m_lastError = QStringLiteral("database driver %1 is not installed").arg(driver);
        return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_name);
        if (params.kind == Kind::Odbc) {
            // The driver appends user and password unquoted; quote them into the string instead.
            QString text = params.database;
            if (!params.user.isEmpty())
                text += QStringLiteral(";UID=") + odbcValue(params.user);
            if (!params.password.isEmpty())
                text += QStringLiteral(";PWD=") + odbcValue(params.password);
            db.setDatabaseName(text);
        } else {
            db.setDatabaseName(params.database);
        }
        QString options = params.options;
        if (params.kind == Kind::Sqlite && params.readOnly)
            options = options.isEmpty() ? QStringLiteral("QSQLITE_OPEN_READONLY")
                                        : options + QStringLiteral(";QSQLITE_OPEN_READONLY");
        if (params.kind == Kind::PostgreSql) {
            db.setHostName(params.host);
            if (params.port > 0)
                db.setPort(params.port);
            db.setUserName(params.user);
            db.setPassword(params.password);
        }
        db.setConnectOptions(options);
        ok = db.open();
        if (!ok)
            setError(db.lastError());
    }
    if (!ok) {
        QSqlDatabase::removeDatabase(m_name);
        return false;
    }
    m_kind = params.kind;
    if (m_kind == Kind::PostgreSql && params.answerLimitMs > 0) {
        const PGconn* conn = pgConnection(m_name);
        if (conn && PQsocket(conn) >= 0)
            m_watch = std::make_unique<AnswerWatch>(PQsocket(conn), params.answerLimitMs);
    }
    return true;
}

void Connection::close()
{
    if (m_kind == Kind::None && !QSqlDatabase::contains(m_name))
        return;
    {
        // Queries must go before their database (a prepared statement is freed at the server).
        const Waiting waiting(*this);
        m_statements->prepared.clear();
        m_statements->direct = QSqlQuery();
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isValid())
            db.close();
    }
    m_watch.reset();
    QSqlDatabase::removeDatabase(m_name);
    m_kind = Kind::None;
    m_transactionDepth = 0;
}

bool Connection::isOpen() const
{
    if (m_kind == Kind::None)
        return false;
    return QSqlDatabase::database(m_name, false).isOpen();
}

bool Connection::query(const QString& statement, const QVariantList& values, Rows& out)
{
    return fetch(statement, values, true, out);
}

bool Connection::queryOnce(const QString& statement, const QVariantList& values, Rows& out)
{
    return fetch(statement, values, false, out);
}

bool Connection::fetch(const QString& statement, const QVariantList& values, bool keepPrepared, Rows& out)
{
    out = Rows();
    m_lastError.clear();
    m_lastErrorCode.clear();
    if (!isOpen()) {
        m_lastError = QStringLiteral("not connected");
        return false;
    }
    const Waiting waiting(*this);
    QSqlQuery* q = runStatement(statement, values, keepPrepared);
    if (!q)
        return false;
    const QSqlRecord record = q->record();
    for (int i = 0; i < record.count(); ++i)
        out.fields.append(fieldOf(record.field(i)));
    while (q->next()) {
        QVariantList row;
        row.reserve(record.count());
        for (int i = 0; i < record.count(); ++i)
            row.append(q->value(i));
        out.rows.append(row);
    }
    const bool ok = !q->lastError().isValid();
    if (!ok)
        setError(q->lastError());
    // Done with the result: the statement stays prepared, its locks and result are released.
    q->finish();
    return ok;
}

int Connection::execute(const QString& statement, const QVariantList& values)
{
    m_lastError.clear();
    m_lastErrorCode.clear();
    if (!isOpen()) {
        m_lastError = QStringLiteral("not connected");
        return -1;
    }
    const Waiting waiting(*this);
    QSqlQuery* q = runStatement(statement, values, true);
    if (!q)
        return -1;
    const int affected = q->numRowsAffected();
    q->finish();
    return affected < 0 ? 0 : affected;
}

qint64 Connection::copyIn(const QString& statement, const QByteArray& data)
{
    m_lastError.clear();
    m_lastErrorCode.clear();
    if (m_kind != Kind::PostgreSql || !isOpen()) {
        m_lastError = m_kind == Kind::PostgreSql ? QStringLiteral("not connected")
                                                 : QStringLiteral("COPY is a statement of PostgreSQL only");
        return -1;
    }
    // Qt Sql has no COPY: it runs through the client library on the connection's own handle.
    const Waiting waiting(*this);
    PGconn* conn = pgConnection(m_name);
    if (!conn) {
        m_lastError = QStringLiteral("no PostgreSQL connection handle");
        return -1;
    }
    // The message's first line (the details name the values of a refused row line by line) and the
    // SQLSTATE.
    const auto resultError = [this](PGresult* r) {
        if (const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE))
            m_lastErrorCode = QString::fromLatin1(state);
        return QString::fromUtf8(PQresultErrorMessage(r)).trimmed().section(u'\n', 0, 0).trimmed();
    };
    PGresult* r = PQexec(conn, statement.toUtf8().constData());
    if (PQresultStatus(r) != PGRES_COPY_IN) {
        m_lastError = r ? resultError(r) : QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQclear(r);
        while ((r = PQgetResult(conn)))
            PQclear(r);
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("COPY did not start");
        noteLostConnection();
        return -1;
    }
    PQclear(r);
    const bool sent = data.isEmpty() || PQputCopyData(conn, data.constData(), int(data.size())) == 1;
    const QString sendError = sent ? QString() : QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    PQputCopyEnd(conn, sent ? nullptr : "the data could not be sent");
    qint64 rows = -1;
    while ((r = PQgetResult(conn))) {
        if (PQresultStatus(r) == PGRES_COMMAND_OK)
            rows = QByteArray(PQcmdTuples(r)).toLongLong();
        else if (m_lastError.isEmpty())
            m_lastError = resultError(r);
        PQclear(r);
    }
    if (!sendError.isEmpty() && m_lastError.isEmpty())
        m_lastError = sendError;
    if (!m_lastError.isEmpty()) {
        noteLostConnection();
        return -1;
    }
    return rows;
}

bool Connection::beginTransaction()
{
    if (!isOpen())
        return false;
    const Waiting waiting(*this);
    if (m_transactionDepth > 0) {
        // Inside a transaction: a savepoint, so that the inner work can be undone alone.
        if (m_kind == Kind::Odbc) {
            m_lastError = QStringLiteral("a transaction is already open");
            return false;
        }
        if (execute(QStringLiteral("SAVEPOINT inspex_sp%1").arg(m_transactionDepth)) < 0)
            return false;
        ++m_transactionDepth;
        return true;
    }
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.transaction()) {
        setError(db.lastError());
        return false;
    }
    m_transactionDepth = 1;
    return true;
}

bool Connection::commit()
{
    if (!isOpen())
        return false;
    const Waiting waiting(*this);
    if (m_transactionDepth > 1) {
        --m_transactionDepth;
        return execute(QStringLiteral("RELEASE SAVEPOINT inspex_sp%1").arg(m_transactionDepth)) >= 0;
    }
    // Whether or not the commit succeeds, the transaction has ended.
    m_transactionDepth = 0;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.commit()) {
        setError(db.lastError());
        return false;
    }
    return true;
}

bool Connection::rollback()
{
    if (!isOpen())
        return false;
    const Waiting waiting(*this);
    if (m_transactionDepth > 1) {
        --m_transactionDepth;
        const QString savepoint = QStringLiteral("inspex_sp%1").arg(m_transactionDepth);
        // Undone and released: the enclosing transaction goes on as before the savepoint.
        return execute(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint) >= 0
            && execute(QStringLiteral("RELEASE SAVEPOINT ") + savepoint) >= 0;
    }
    m_transactionDepth = 0;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.rollback()) {
        setError(db.lastError());
        return false;
    }
    return true;
}

QStringList Connection::tables()
{
    if (!isOpen())
        return {};
    const Waiting waiting(*this);
    QStringList result = QSqlDatabase::database(m_name, false).tables(QSql::Tables);
    if (m_kind == Kind::Sqlite)
        result.removeIf([](const QString& t) { return t.startsWith(QLatin1String("sqlite_")); });
    return result;
}

QList<Field> Connection::fields(const QString& table)
{
    QList<Field> result;
    if (!isOpen() || table.isEmpty())
        return result;
    const Waiting waiting(*this);
    const QSqlRecord record = QSqlDatabase::database(m_name, false).record(table);
    for (int i = 0; i < record.count(); ++i)
        result.append(fieldOf(record.field(i)));
    return result;
}

QString quoteIdentifier(const QString& name)
{
    QString inner = name;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QString odbcValue(const QString& value)
{
    const bool needsBraces = value.contains(u';') || value.contains(u'{') || value.contains(u'}')
        || value.contains(u'=') || value.startsWith(u' ') || value.endsWith(u' ');
    if (!needsBraces)
        return value;
    QString inner = value;
    inner.replace(u'}', QStringLiteral("}}"));
    return u'{' + inner + u'}';
}

} // namespace sql
