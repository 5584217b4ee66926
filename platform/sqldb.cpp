// SQL databases over Qt Sql.

#include "platform/sqldb.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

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

bool bindAll(QSqlQuery& q, const QVariantList& values)
{
    for (const QVariant& v : values)
        q.addBindValue(v);
    return true;
}

// True when the text holds a ';' outside quotes and comments that more than blanks follow: several
// statements. PostgreSQL runs a text without parameters as it stands, all its statements included.
bool holdsSeveralStatements(const QString& text)
{
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'-' && i + 1 < text.size() && text[i + 1] == u'-') {
            const qsizetype end = text.indexOf(u'\n', i);
            if (end < 0)
                return false;
            i = end;
        } else if (c == u';') {
            return !text.mid(i + 1).trimmed().isEmpty();
        }
    }
    return false;
}

// Runs a statement: prepared with its values bound. PostgreSQL cannot prepare statements such as
// CREATE TABLE, so there a statement without values runs directly, one statement only.
bool runStatement(QSqlQuery& q, Kind kind, const QString& statement, const QVariantList& values, QString& error)
{
    if (kind == Kind::PostgreSql && values.isEmpty()) {
        if (holdsSeveralStatements(statement)) {
            error = QStringLiteral("several statements in one text are not run");
            return false;
        }
        if (!q.exec(statement)) {
            error = errorText(q.lastError());
            return false;
        }
        return true;
    }
    if (!q.prepare(statement)) {
        error = errorText(q.lastError());
        return false;
    }
    bindAll(q, values);
    if (!q.exec()) {
        error = errorText(q.lastError());
        return false;
    }
    return true;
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

Connection::Connection()
    : m_name(QStringLiteral("inspex_sql_%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
}

Connection::~Connection()
{
    close();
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
            m_lastError = errorText(db.lastError());
    }
    if (!ok) {
        QSqlDatabase::removeDatabase(m_name);
        return false;
    }
    m_kind = params.kind;
    return true;
}

void Connection::close()
{
    if (m_kind == Kind::None && !QSqlDatabase::contains(m_name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    m_kind = Kind::None;
}

bool Connection::isOpen() const
{
    if (m_kind == Kind::None)
        return false;
    return QSqlDatabase::database(m_name, false).isOpen();
}

bool Connection::query(const QString& statement, const QVariantList& values, Rows& out)
{
    out = Rows();
    m_lastError.clear();
    if (!isOpen()) {
        m_lastError = QStringLiteral("not connected");
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    q.setForwardOnly(true);
    if (!runStatement(q, m_kind, statement, values, m_lastError))
        return false;
    const QSqlRecord record = q.record();
    for (int i = 0; i < record.count(); ++i)
        out.fields.append(fieldOf(record.field(i)));
    while (q.next()) {
        QVariantList row;
        row.reserve(record.count());
        for (int i = 0; i < record.count(); ++i)
            row.append(q.value(i));
        out.rows.append(row);
    }
    if (q.lastError().isValid()) {
        m_lastError = errorText(q.lastError());
        return false;
    }
    return true;
}

int Connection::execute(const QString& statement, const QVariantList& values)
{
    m_lastError.clear();
    if (!isOpen()) {
        m_lastError = QStringLiteral("not connected");
        return -1;
    }
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    if (!runStatement(q, m_kind, statement, values, m_lastError))
        return -1;
    const int affected = q.numRowsAffected();
    return affected < 0 ? 0 : affected;
}

bool Connection::beginTransaction()
{
    if (!isOpen())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.transaction()) {
        m_lastError = errorText(db.lastError());
        return false;
    }
    return true;
}

bool Connection::commit()
{
    if (!isOpen())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.commit()) {
        m_lastError = errorText(db.lastError());
        return false;
    }
    return true;
}

bool Connection::rollback()
{
    if (!isOpen())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.rollback()) {
        m_lastError = errorText(db.lastError());
        return false;
    }
    return true;
}

QStringList Connection::tables()
{
    if (!isOpen())
        return {};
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
