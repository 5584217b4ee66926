#pragma once
// SQL databases: one connection per object, opened by kind (embedded SQLite, PostgreSQL, ODBC), queries
// and statements with bound parameters, rows affected, blobs, table and field lists.
//
// Values are always bound (positional "?" placeholders, in order); a null QVariant binds SQL NULL and a
// QByteArray binds a blob. Nothing here traces: errors are kept as text on the connection
// (`lastError`) and never hold the password of the connection.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class QSqlError;
class QSqlQuery;

namespace sql {

enum class Kind { None, Sqlite, PostgreSql, Odbc };

// What to connect to. Sqlite: database = file. PostgreSql: host, port (<= 0: default), database,
// user, password (empty: taken from the user's .pgpass or the environment by the client library),
// options (libpq connect options, e.g. "connect_timeout=5"), answerLimitMs (see below). Odbc: database
// = a whole ODBC connection
// string holding "DRIVER=" or "SERVER=" (build its values with odbcValue), or else a data source name;
// user and password are added to it quoted (host and port are not used). label: free text the owner
// keeps with the connection (never a password).
struct ConnectParams {
    Kind kind = Kind::None;
    QString database;
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString options;
    // PostgreSql: the longest the connection waits for the server's answer to one call (a statement,
    // its rows, a transaction's begin or end), in milliseconds; 0: no limit. A server that has not
    // answered by then (stopped, or the way to it lost) is given up: the connection is ended here,
    // the call fails, and isConnectionLost() holds, with answerTimedOut() and the wait as the reason.
    int answerLimitMs = 0;
    bool readOnly = false; // Sqlite: open the file read-only
    QString label;
};

// A field of a table or a result: name, the value kind as a QMetaType id, length (-1 unknown) and
// the declared type text where the backend gives one.
struct Field {
    QString name;
    int metaType = 0;
    int length = -1;
    bool autoValue = false;
};

// A fully fetched result: the row count is known before the rows are read.
struct Rows {
    QList<Field> fields;
    QList<QVariantList> rows;
    int count() const { return int(rows.size()); }
    // The value at (row, column); an invalid QVariant outside the bounds.
    QVariant value(int row, int column) const;
    // The value as text ('' for NULL or outside the bounds; blobs as their bytes read as Latin-1).
    QString text(int row, int column) const;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Closes an open connection, then opens with the parameters. False with lastError on failure.
    bool open(const ConnectParams& params);
    void close();
    bool isOpen() const;
    Kind kind() const { return m_kind; }
    // The parameters of the last open attempt (password included: never trace them).
    const ConnectParams& params() const { return m_params; }

    // Runs a statement that gives rows and fetches them all. False with lastError on failure
    // (out then holds what was read).
    bool query(const QString& statement, const QVariantList& values, Rows& out);
    bool query(const QString& statement, Rows& out) { return query(statement, {}, out); }
    // As query, for a statement that runs seldom and whose plan must fit its values: it is prepared
    // anew and not kept. (PostgreSQL plans a statement it has run several times once for any values;
    // such a plan compares each row with every element of a long value list one by one, where a
    // plan made for the values looks them up.)
    bool queryOnce(const QString& statement, const QVariantList& values, Rows& out);
    // Runs a statement without result rows; returns the rows affected (0 when the backend cannot tell),
    // or -1 on failure.
    int execute(const QString& statement, const QVariantList& values = {});

    // PostgreSQL only: runs a "COPY ... FROM STDIN" statement with the rows of data in COPY's text
    // form (UTF-8; a line per row, a tab between values, \N for null, backslash escapes). The bulk
    // load of rows: one round trip for any number of rows. Returns the rows copied, or -1 with
    // lastError (the database then copied none of them).
    qint64 copyIn(const QString& statement, const QByteArray& data);

    // Transactions. Begun inside an open transaction (PostgreSQL, SQLite) a savepoint is set, and its
    // commit or rollback keeps or undoes only the work since it; ODBC connections refuse such nesting.
    bool beginTransaction();
    bool commit();
    bool rollback();
    // Open transactions and savepoints begun here (0: none).
    int transactionDepth() const { return m_transactionDepth; }

    // The user tables (system tables left out), in the order the backend gives them.
    QStringList tables();
    // The fields of a table; empty when the table does not exist.
    QList<Field> fields(const QString& table);

    QString lastError() const { return m_lastError; }
    // The database's own code of the last error (PostgreSQL: the SQLSTATE, "57014" for a statement
    // cancelled by its time limit); '' when none.
    QString lastErrorCode() const { return m_lastErrorCode; }

    // PostgreSQL: true when the connection to the server is gone (the server ended it, or the way to
    // it broke). Every statement fails then, and the server has ended an open transaction, unless a
    // COMMIT of it reached the server before. False for other kinds.
    bool isConnectionLost() const;
    // Why the connection was lost, as the first statement that failed for it reported: the server's
    // own message when it sent one (e.g. "terminating connection due to administrator command"),
    // else the client library's; '' while connected.
    QString connectionLostReason() const;
    // PostgreSQL: true when this side ended the connection because the server did not answer within
    // ConnectParams::answerLimitMs.
    bool answerTimedOut() const;

    // True when the Qt driver for the kind is installed.
    static bool driverAvailable(Kind kind);

private:
    struct Statements;
    class AnswerWatch;
    // Marks the calls into the client library that wait for the server (see answerLimitMs); they may
    // nest.
    class Waiting;
    // Runs a statement with its values bound (kept prepared for the next run when keepPrepared); the
    // query holding its result, nullptr with lastError.
    QSqlQuery* runStatement(const QString& statement, const QVariantList& values, bool keepPrepared);
    bool fetch(const QString& statement, const QVariantList& values, bool keepPrepared, Rows& out);
    void setError(const QSqlError& error);
    // After a failure: remembers why, when the server ended the connection or it was lost.
    void noteLostConnection();

    QString m_name;
    Kind m_kind = Kind::None;
    ConnectParams m_params;
    QString m_lastError;
    int m_transactionDepth = 0;
    QString m_lastErrorCode;
    QString m_lostReason;
    std::unique_ptr<Statements> m_statements;
    std::unique_ptr<AnswerWatch> m_watch;
};

// Quotes a name as an SQL identifier ("a""b").
QString quoteIdentifier(const QString& name);
// Quotes a value for an ODBC connection string: braces when it holds ; { } = or blanks at its ends,
// with "}" doubled inside.
QString odbcValue(const QString& value);

} // namespace sql
