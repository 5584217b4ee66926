// Table metadata of SQL connections, object ids, row stamps, global ids and the usage row.

#include "database/dbmetainfo.h"

#include "database/dbaccess.h"
#include "foundation/datetime.h"
#include "foundation/filefunc.h"
#include "foundation/stringcoding.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "platform/system.h"

#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#include <climits>
#include <cmath>

namespace {

const int newRowAttempts = 10;

// The caches. Only in-memory work happens under the lock, never a database call, so that a thread
// waiting for a database lock cannot hold up the others.
struct State {
    QList<TMetaInfoTable> tables;
    TStringList settingValues;
    TStringList settingIds;
    TStringList usageRowIds;
};

QMutex g_mutex;

State& state()
{
    static State s;
    return s;
}

TMetaInfoTable entryAt(int index)
{
    QMutexLocker lock(&g_mutex);
    return state().tables.value(index);
}

// Stores value into a field of the entry, unless the entry was invalidated meanwhile.
void storeField(int index, const QString& connectionId, QString TMetaInfoTable::*field, const QString& value)
{
    QMutexLocker lock(&g_mutex);
    QList<TMetaInfoTable>& tables = state().tables;
    if (index >= 0 && index < tables.size() && tables[index].connectionId == connectionId)
        tables[index].*field = value;
}

QString userName()
{
    try {
        return windowsFunc_getUserName();
    } catch (...) {
        return {};
    }
}

// ---- names -------------------------------------------------------------------------------------

// The table as the database spells it ('' when it has no such table): an exact match first, then one
// ignoring case.
QString realTableName(sql::Connection& connection, const QString& tableName)
{
    if (tableName.isEmpty())
        return {};
    TStringList list;
    dbAccess_getTableList(connection, list);
    QString found;
    for (qsizetype i = 0; i < list.count(); ++i) {
        if (list.at(i) == tableName)
            return tableName;
        if (found.isEmpty() && text_sameText(list.at(i), tableName))
            found = list.at(i);
    }
    return found;
}

// A table name of the table list quoted for SQL. PostgreSQL lists tables outside the public schema
// as schema.table.
QString quoteTable(const sql::Connection& connection, const QString& realName)
{
    if (connection.kind() == sql::Kind::PostgreSql) {
        const qsizetype dot = realName.indexOf(u'.');
        if (dot > 0)
            return sql::quoteIdentifier(realName.left(dot)) + u'.' + sql::quoteIdentifier(realName.mid(dot + 1));
    }
    return sql::quoteIdentifier(realName);
}

// The column as the cache spells it ('' when the table has no such column).
QString realColumnName(const TMetaInfoTable& entry, const QString& colName)
{
    if (colName.isEmpty())
        return {};
    for (const TMetaInfoColumn& c : entry.aMetaInfoColumns)
        if (text_sameText(c.colName, colName))
            return c.colName;
    return {};
}

QString realColumnName(sql::Connection& connection, const QString& tableName, const QString& colName)
{
    return realColumnName(entryAt(dbAccess_getMetaInfoIndex(connection, tableName)), colName);
}

// Quoted names of a table and some of its columns; false (traced as an error naming what) when the
// database lacks one of them.
bool quotedNames(sql::Connection& connection, const QString& tableName, const QStringList& columns, QString& table,
                 QStringList& quotedColumns, const QString& what)
{
    const QString real = realTableName(connection, tableName);
    quotedColumns.clear();
    bool ok = !real.isEmpty();
    if (ok) {
        table = quoteTable(connection, real);
        const TMetaInfoTable entry = entryAt(dbAccess_getMetaInfoIndex(connection, tableName));
        for (const QString& c : columns) {
            const QString col = realColumnName(entry, c);
            if (col.isEmpty()) {
                ok = false;
                break;
            }
            quotedColumns << sql::quoteIdentifier(col);
        }
    }
    if (!ok)
        dbAccess_trace(QStringLiteral("Error (no such table or column): ") + what + QStringLiteral(" on ") + tableName);
    return ok;
}

// ---- column kinds ------------------------------------------------------------------------------

QString collapseBlanks(const QString& text)
{
    return text.simplified();
}

// The kind of a declared column type ("VARCHAR(20)", "numeric(10,2)", "character varying"); size gets
// the length of a text, the scale of a decimal (-1 when not given).
TDbFieldKind kindOfDeclaredType(const QString& declared, int& size)
{
    size = 0;
    const QString t = text_lowerAZ(declared).trimmed();
    const qsizetype paren = t.indexOf(u'(');
    const QString base = collapseBlanks(paren >= 0 ? t.left(paren) : t);
    QStringList args;
    if (paren >= 0) {
        const qsizetype close = t.indexOf(u')', paren);
        args = t.mid(paren + 1, (close < 0 ? t.size() : close) - paren - 1).split(u',');
    }
    auto argAt = [&](int i) {
        bool ok = false;
        const int v = i < args.size() ? args.at(i).trimmed().toInt(&ok) : 0;
        return ok ? v : -1;
    };
    static const QStringList integers = {QStringLiteral("int"), QStringLiteral("integer"), QStringLiteral("smallint"), QStringLiteral("bigint"), QStringLiteral("tinyint"),
                                         QStringLiteral("mediumint"), QStringLiteral("int2"), QStringLiteral("int4"), QStringLiteral("int8"),
                                         QStringLiteral("unsigned big int"), QStringLiteral("serial"), QStringLiteral("bigserial"), QStringLiteral("smallserial")};
    static const QStringList booleans = {QStringLiteral("bool"), QStringLiteral("boolean"), QStringLiteral("bit")};
    static const QStringList floats = {QStringLiteral("real"), QStringLiteral("float"), QStringLiteral("double"), QStringLiteral("double precision"),
                                       QStringLiteral("float4"), QStringLiteral("float8")};
    static const QStringList decimals = {QStringLiteral("numeric"), QStringLiteral("decimal"), QStringLiteral("dec"), QStringLiteral("number")};
    static const QStringList texts = {QStringLiteral("char"), QStringLiteral("varchar"), QStringLiteral("nchar"), QStringLiteral("nvarchar"), QStringLiteral("character"),
                                      QStringLiteral("character varying"), QStringLiteral("varying character"), QStringLiteral("native character"),
                                      QStringLiteral("varchar2"), QStringLiteral("nvarchar2")};
    static const QStringList memos = {QStringLiteral("text"), QStringLiteral("clob"), QStringLiteral("memo"), QStringLiteral("longtext"), QStringLiteral("mediumtext"),
                                      QStringLiteral("ntext")};
    static const QStringList blobs = {QStringLiteral("blob"), QStringLiteral("bytea"), QStringLiteral("binary"), QStringLiteral("varbinary"), QStringLiteral("longblob"),
                                      QStringLiteral("image")};
    static const QStringList dates = {QStringLiteral("date"), QStringLiteral("datetime"), QStringLiteral("timestamp"), QStringLiteral("time"), QStringLiteral("timestamptz"),
                                      QStringLiteral("timestamp with time zone"), QStringLiteral("timestamp without time zone"),
                                      QStringLiteral("time with time zone"), QStringLiteral("time without time zone")};
    if (integers.contains(base))
        return TDbFieldKind::Integer;
    if (booleans.contains(base))
        return TDbFieldKind::Boolean;
    if (floats.contains(base))
        return TDbFieldKind::Float;
    if (decimals.contains(base)) {
        size = args.size() >= 2 ? argAt(1) : (args.size() == 1 ? 0 : -1);
        return TDbFieldKind::Decimal;
    }
    if (texts.contains(base)) {
        size = argAt(0);
        if (size > 0)
            return TDbFieldKind::Text;
        size = 0;
        return TDbFieldKind::Memo;
    }
    if (memos.contains(base))
        return TDbFieldKind::Memo;
    if (blobs.contains(base))
        return TDbFieldKind::Blob;
    if (dates.contains(base))
        return TDbFieldKind::DateTime;
    return TDbFieldKind::Other;
}

QList<TMetaInfoColumn> readColumns(sql::Connection& connection, const QString& tableName)
{
    QList<TMetaInfoColumn> columns;
    if (dbAccess_getProviderType(connection) == QLatin1String("oracle")) {
        sql::Rows rows;
        if (!connection.query(QStringLiteral("select column_name, data_type, data_length, data_scale, data_precision, "
                                             "nullable from user_tab_columns where table_name=?"),
                              {text_upperAZ(tableName)}, rows))
            return {};
        for (int r = 0; r < rows.count(); ++r)
            columns.append({text_lowerAZ(rows.text(r, 0)),
                            dbAccess_getOracleTypeName(rows.text(r, 1), rows.text(r, 2), rows.text(r, 4))});
        return columns;
    }
    const QString real = realTableName(connection, tableName);
    if (real.isEmpty())
        return {};
    sql::Rows rows;
    int size = 0;
    switch (connection.kind()) {
    case sql::Kind::Sqlite: {
        if (!connection.query(QStringLiteral("pragma table_info(") + sql::quoteIdentifier(real) + u')', rows))
            return {};
        const bool autoIncrement = text_lowerAZ(dbAccess_getScalar(connection,
                                                                   QStringLiteral("select sql from sqlite_master where type='table' and name=?"),
                                                                   {real}))
                                       .contains(QLatin1String("autoincrement"));
        for (int r = 0; r < rows.count(); ++r) {
            // cid, name, type, notnull, dflt_value, pk
            TDbFieldKind kind = kindOfDeclaredType(rows.text(r, 2), size);
            if (autoIncrement && rows.text(r, 5) == QLatin1String("1") && kind == TDbFieldKind::Integer)
                kind = TDbFieldKind::AutoInc;
            columns.append({rows.text(r, 1), dbAccess_getFieldTypeName(kind, size)});
        }
        return columns;
    }
    case sql::Kind::PostgreSql: {
        const qsizetype dot = real.indexOf(u'.');
        const QString schema = dot > 0 ? real.left(dot) : QStringLiteral("public");
        const QString table = dot > 0 ? real.mid(dot + 1) : real;
        if (!connection.query(QStringLiteral("select column_name, data_type, character_maximum_length, numeric_scale, "
                                             "column_default, is_identity from information_schema.columns "
                                             "where table_schema=? and table_name=? order by ordinal_position"),
                              {schema, table}, rows))
            return {};
        for (int r = 0; r < rows.count(); ++r) {
            TDbFieldKind kind = kindOfDeclaredType(rows.text(r, 1), size);
            if (kind == TDbFieldKind::Text || kind == TDbFieldKind::Memo) {
                const QVariant length = rows.value(r, 2);
                size = length.isNull() ? 0 : length.toInt();
                kind = size > 0 ? TDbFieldKind::Text : TDbFieldKind::Memo;
            } else if (kind == TDbFieldKind::Decimal) {
                const QVariant scale = rows.value(r, 3);
                size = scale.isNull() ? -1 : scale.toInt();
            } else if (kind == TDbFieldKind::Integer
                       && (rows.text(r, 4).startsWith(QLatin1String("nextval(")) || rows.text(r, 5) == QLatin1String("YES"))) {
                kind = TDbFieldKind::AutoInc;
            }
            columns.append({rows.text(r, 0), dbAccess_getFieldTypeName(kind, size)});
        }
        return columns;
    }
    case sql::Kind::Odbc:
        for (const sql::Field& f : connection.fields(real)) {
            columns.append({f.name, dbAccess_getFieldTypeName(dbAccess_getFieldKind(f), f.length)});
        }
        return columns;
    case sql::Kind::None:
        break;
    }
    return {};
}

// ---- values ------------------------------------------------------------------------------------

// A stamp number for a column: text for a text column, else a number.
QVariant stampValue(const QString& colType, const QString& text, bool withDecimals)
{
    if (colType.startsWith(QLatin1String("char")) || colType == QLatin1String("memo"))
        return text;
    if (withDecimals)
        return text.toDouble();
    return text.toLongLong();
}

QString dateTimeStamp()
{
    return FormatDateTime(u"yyyymmdd.hhnnss", dateTime_now());
}

QString dateStamp()
{
    return FormatDateTime(u"yyyymmdd", dateTime_now());
}

// ---- transactions of the id routines ------------------------------------------------------------

// One attempt of an id allocation: SQLite takes the database's write lock at once (BEGIN IMMEDIATE);
// PostgreSQL serialises the allocators of one table with a transaction-scoped advisory lock (its
// counter row is locked FOR UPDATE by the caller); ODBC backends get a plain transaction where the
// driver has them. Rolled back unless committed.
class IdTransaction {
public:
    explicit IdTransaction(sql::Connection& connection) : m_connection(connection) {}
    ~IdTransaction() { rollback(); }
    IdTransaction(const IdTransaction&) = delete;
    IdTransaction& operator=(const IdTransaction&) = delete;

    bool begin(const QString& lockName)
    {
        switch (m_connection.kind()) {
        case sql::Kind::Sqlite:
            if (m_connection.execute(QStringLiteral("BEGIN IMMEDIATE")) >= 0) {
                m_open = m_own = true;
                return true;
            }
            if (m_connection.lastError().contains(QLatin1String("within a transaction"))) {
                // The caller's transaction holds the work.
                m_open = true;
                return true;
            }
            break;
        case sql::Kind::PostgreSql: {
            if (!m_connection.beginTransaction())
                break;
            m_open = m_own = true;
            sql::Rows rows;
            if (m_connection.query(QStringLiteral("select pg_advisory_xact_lock(hashtext(?))"),
                                   {QStringLiteral("inspex.objectid.") + text_lowerAZ(lockName)}, rows))
                return true;
            const QString error = m_connection.lastError();
            rollback();
            dbAccess_trace(QStringLiteral("Error (%1): lock for new ids on %2").arg(error, lockName));
            return false;
        }
        case sql::Kind::Odbc:
            m_own = m_connection.beginTransaction();
            m_open = true;
            return true;
        case sql::Kind::None:
            break;
        }
        dbAccess_trace(QStringLiteral("Error (%1): transaction for new ids on %2").arg(m_connection.lastError(), lockName));
        return false;
    }
    bool commit()
    {
        if (!m_open)
            return false;
        bool ok = true;
        if (m_own) {
            ok = m_connection.kind() == sql::Kind::Sqlite ? m_connection.execute(QStringLiteral("COMMIT")) >= 0
                                                          : m_connection.commit();
            if (!ok) {
                dbAccess_trace(QStringLiteral("Error (%1): commit of new ids").arg(m_connection.lastError()));
                rollback();
                return false;
            }
        }
        m_open = false;
        return ok;
    }
    void rollback()
    {
        if (!m_open)
            return;
        m_open = false;
        if (!m_own)
            return;
        if (m_connection.kind() == sql::Kind::Sqlite)
            m_connection.execute(QStringLiteral("ROLLBACK"));
        else
            m_connection.rollback();
    }

private:
    sql::Connection& m_connection;
    bool m_open = false;
    bool m_own = false;
};

QString statementWithValues(const QString& statement, const QVariantList& values)
{
    QStringList parts;
    for (const QVariant& v : values)
        parts << (v.isNull() ? QStringLiteral("null") : v.toString());
    return values.isEmpty() ? statement : statement + QStringLiteral(" [") + parts.join(QStringLiteral(", ")) + u']';
}

int toIntOr(const QString& text, int fallback)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

// A fresh open: the catalogue is read before the usage row, so that its id honours the counter.
bool usageRowHook(sql::Connection& connection)
{
    dbAccess_clearMetaInfo(connection);
    dbAccess_readTableCatalogue(connection);
    return dbAccess_writeUsageRow(connection) != -1;
}

void afterOpenHook(sql::Connection& connection)
{
    dbAccess_clearMetaInfo(connection);
    dbAccess_readSettings(connection);
    dbAccess_readTableCatalogue(connection);
}

void metaInfoChangedHook(sql::Connection& connection)
{
    dbAccess_clearMetaInfo(connection);
}

} // namespace

void dbAccess_metaInfoInitialize()
{
    {
        QMutexLocker lock(&g_mutex);
        state() = State();
    }
    dbAccess_setHooks(&usageRowHook, &afterOpenHook, &metaInfoChangedHook);
}

QString dbAccess_connectionId(const sql::Connection& connection)
{
    const sql::ConnectParams& p = connection.params();
    // An ODBC string may carry a password of its own (a provider-string template): masked.
    return p.label + u'|' + p.host + u':' + QString::number(p.port) + u'|' + p.user + u'|'
        + stringCoding_maskPasswords(p.database);
}

int dbAccess_metaInfoCount()
{
    QMutexLocker lock(&g_mutex);
    return int(state().tables.size());
}

TMetaInfoTable dbAccess_metaInfoTable(int index)
{
    return entryAt(index);
}

TStringList dbAccess_settingValues()
{
    QMutexLocker lock(&g_mutex);
    return state().settingValues;
}

TStringList dbAccess_settingIds()
{
    QMutexLocker lock(&g_mutex);
    return state().settingIds;
}

TStringList dbAccess_usageRowIds()
{
    QMutexLocker lock(&g_mutex);
    return state().usageRowIds;
}

int dbAccess_getMetaInfoIndex(sql::Connection& connection, const QString& tableName)
{
    const QString id = dbAccess_connectionId(connection);
    int index = -1;
    bool needColumns = false;
    {
        QMutexLocker lock(&g_mutex);
        QList<TMetaInfoTable>& tables = state().tables;
        for (int i = 0; i < tables.size(); ++i) {
            if (tables.at(i).connectionId == id && text_sameText(tables.at(i).tableName, tableName)) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            TMetaInfoTable entry;
            entry.connectionId = id;
            entry.tableName = text_lowerAZ(tableName);
            tables.append(entry);
            index = int(tables.size()) - 1;
        }
        needColumns = tables.at(index).aMetaInfoColumns.isEmpty();
    }
    if (needColumns) {
        const QList<TMetaInfoColumn> columns = readColumns(connection, tableName);
        QMutexLocker lock(&g_mutex);
        TMetaInfoTable& entry = state().tables[index];
        if (entry.connectionId == id && entry.aMetaInfoColumns.isEmpty())
            entry.aMetaInfoColumns = columns;
    }
    return index;
}

void dbAccess_clearMetaInfo(sql::Connection& connection)
{
    const QString id = dbAccess_connectionId(connection);
    QMutexLocker lock(&g_mutex);
    for (TMetaInfoTable& entry : state().tables) {
        if (entry.connectionId != id)
            continue;
        entry.aMetaInfoColumns.clear();
        entry.connectionId = QStringLiteral("-");
        entry.tableName = QStringLiteral("-");
    }
}

void dbAccess_readSettings(sql::Connection& connection)
{
    if (!dbAccess_tableExists(connection, QStringLiteral("kvv_settings")))
        return;
    sql::Rows rows;
    if (!connection.query(QStringLiteral("select id, setname, setvalue from kvv_settings order by id"), rows))
        return;
    const QString suffix = u'#' + strings_encodeXmlChars(dbAccess_connectionId(connection));
    QMutexLocker lock(&g_mutex);
    State& s = state();
    for (int r = 0; r < rows.count(); ++r) {
        const QString name = rows.text(r, 1);
        if (name.isEmpty())
            continue;
        const QString key = text_lowerAZ(name) + suffix;
        s.settingValues.setValue(key, rows.text(r, 2));
        s.settingIds.setValue(key, rows.text(r, 0));
    }
}

void dbAccess_readTableCatalogue(sql::Connection& connection)
{
    if (!dbAccess_tableExists(connection, QStringLiteral("kvv_tables")))
        return;
    const bool hasNextOcc = dbAccess_columnExists(connection, QStringLiteral("kvv_tables"), QStringLiteral("nextocc"));
    sql::Rows rows;
    if (!connection.query(hasNextOcc ? QStringLiteral("select id, tablename, tabletype, nextocc from kvv_tables order by tablename")
                                     : QStringLiteral("select id, tablename, tabletype from kvv_tables order by tablename"),
                          rows))
        return;
    const QString id = dbAccess_connectionId(connection);
    QMutexLocker lock(&g_mutex);
    for (int r = 0; r < rows.count(); ++r) {
        TMetaInfoTable entry;
        entry.connectionId = id;
        entry.idSysTable = toIntOr(rows.text(r, 0), -1);
        entry.tableName = text_lowerAZ(rows.text(r, 1));
        entry.tableType = text_lowerAZ(rows.text(r, 2));
        entry.isNextOcc = hasNextOcc && !rows.text(r, 3).isEmpty();
        state().tables.append(entry);
    }
}

void dbAccess_getColumnList(sql::Connection& connection, const QString& tableName, TStringList& list, bool withTypes)
{
    list.clear();
    const TMetaInfoTable entry = entryAt(dbAccess_getMetaInfoIndex(connection, tableName));
    for (const TMetaInfoColumn& c : entry.aMetaInfoColumns)
        list.add(withTypes ? c.colName + u'=' + c.colType : c.colName);
}

bool dbAccess_columnExists(sql::Connection& connection, const QString& tableName, const QString& colName)
{
    if (tableName.isEmpty() || colName.isEmpty())
        return false;
    return !realColumnName(connection, tableName, colName).isEmpty();
}

QString dbAccess_getColumnType(sql::Connection& connection, const QString& tableName, const QString& colName)
{
    const TMetaInfoTable entry = entryAt(dbAccess_getMetaInfoIndex(connection, tableName));
    for (const TMetaInfoColumn& c : entry.aMetaInfoColumns)
        if (text_sameText(c.colName, colName))
            return c.colType;
    return {};
}

QString dbAccess_getFieldTypeName(TDbFieldKind kind, int size)
{
    switch (kind) {
    case TDbFieldKind::Text:
        return QStringLiteral("char(%1)").arg(size);
    case TDbFieldKind::Integer:
    case TDbFieldKind::Boolean:
        return QStringLiteral("longint");
    case TDbFieldKind::Float:
        return QStringLiteral("float");
    case TDbFieldKind::Decimal:
        return size != 0 ? QStringLiteral("float") : QStringLiteral("integer");
    case TDbFieldKind::DateTime:
        return QStringLiteral("date");
    case TDbFieldKind::AutoInc:
        return QStringLiteral("autoinc");
    case TDbFieldKind::Blob:
        return QStringLiteral("blob");
    case TDbFieldKind::Memo:
        return QStringLiteral("memo");
    case TDbFieldKind::Other:
        break;
    }
    return QStringLiteral("?");
}

TDbFieldKind dbAccess_getFieldKind(const sql::Field& field)
{
    if (field.autoValue)
        return TDbFieldKind::AutoInc;
    switch (field.metaType) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return TDbFieldKind::Integer;
    case QMetaType::Bool:
        return TDbFieldKind::Boolean;
    case QMetaType::Double:
    case QMetaType::Float:
        return TDbFieldKind::Float;
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return TDbFieldKind::DateTime;
    case QMetaType::QByteArray:
        return TDbFieldKind::Blob;
    case QMetaType::QString:
        return field.length > 0 ? TDbFieldKind::Text : TDbFieldKind::Memo;
    default:
        return TDbFieldKind::Other;
    }
}

QString dbAccess_getOracleTypeName(const QString& dataType, const QString& dataLength, const QString& dataPrecision)
{
    QString t = text_lowerAZ(dataType);
    if (t.contains(QLatin1String("char")))
        t = QStringLiteral("char(") + dataLength + u')';
    if (t == QLatin1String("integer") || t == QLatin1String("int") || t == QLatin1String("smallint"))
        t = QStringLiteral("longint");
    if (t == QLatin1String("number"))
        t = toIntOr(dataPrecision, 0) > 0 ? QStringLiteral("float") : QStringLiteral("longint");
    static const QStringList floats = {QStringLiteral("float"), QStringLiteral("dec"), QStringLiteral("decimal"), QStringLiteral("real"), QStringLiteral("double"), QStringLiteral("precision")};
    if (floats.contains(t))
        t = QStringLiteral("float");
    // Oracle reports timestamps with their precision: "TIMESTAMP(6)", "TIMESTAMP(6) WITH TIME ZONE".
    if (t == QLatin1String("date") || t.startsWith(QLatin1String("timestamp")))
        t = QStringLiteral("date");
    return t;
}

QString dbAccess_getTableProperty(sql::Connection& connection, const QString& tableName, const QString& propertyName)
{
    const QString id = dbAccess_connectionId(connection);
    const int index = dbAccess_getMetaInfoIndex(connection, tableName);
    const TMetaInfoTable entry = entryAt(index);
    const QString property = text_lowerAZ(propertyName);
    QString value;

    // The stamp columns: the first candidate the table has, or "-" when it has none; kept in the entry.
    struct Detection {
        const char* property;
        QString TMetaInfoTable::*field;
        QStringList candidates;
    };
    static const Detection detections[] = {
        {"createusernamecolname", &TMetaInfoTable::createUserNameColName, {QStringLiteral("createuser"), QStringLiteral("USER_CREATED")}},
        {"createdatetimecolname", &TMetaInfoTable::createDateTimeColName, {QStringLiteral("createtimestamp"), QStringLiteral("DATETIME_CREATED")}},
        {"createdatecolname", &TMetaInfoTable::createDateColName, {QStringLiteral("DATE_CREATED")}},
        {"modifyusernamecolname", &TMetaInfoTable::modifyUserNameColName, {QStringLiteral("lastedituser"), QStringLiteral("USER_MODIFIED")}},
        {"modifydatetimecolname", &TMetaInfoTable::modifyDateTimeColName, {QStringLiteral("lastedittimestamp"), QStringLiteral("DATETIME_MODIFIED")}},
        {"modifydatecolname", &TMetaInfoTable::modifyDateColName, {QStringLiteral("DATE_MODIFIED")}},
    };

    if (property == QLatin1String("tabletype")) {
        value = entry.tableType;
    } else if (property == QLatin1String("oidcolname")) {
        value = entry.oidColName;
        if (value.isEmpty()) {
            value = realColumnName(entry, QStringLiteral("objectid"));
            if (value.isEmpty())
                value = realColumnName(entry, QStringLiteral("id"));
            if (!value.isEmpty())
                storeField(index, id, &TMetaInfoTable::oidColName, value);
        }
    } else if (property == QLatin1String("usenextocc")) {
        value = entry.isNextOcc && entry.idSysTable > 0 ? QStringLiteral("1") : QStringLiteral("0");
    } else {
        for (const Detection& d : detections) {
            if (property != QLatin1String(d.property))
                continue;
            value = entry.*d.field;
            if (value.isEmpty()) {
                for (const QString& candidate : d.candidates) {
                    value = realColumnName(entry, candidate);
                    if (!value.isEmpty())
                        break;
                }
                if (value.isEmpty())
                    value = QStringLiteral("-");
                storeField(index, id, d.field, value);
            }
            if (value == QLatin1String("-"))
                value.clear();
            break;
        }
    }
    dbAccess_trace(QStringLiteral("dbAccess_getTableProperty: tablename=%1 setname=%2 setvalue=%3")
                       .arg(tableName, propertyName, value));
    return value;
}

int dbAccess_getNextObjectid(sql::Connection& connection, const QString& tableName, const QString& oidColName)
{
    int oid = -1;
    QString table;
    QStringList cols;
    if (quotedNames(connection, tableName, {oidColName}, table, cols, QStringLiteral("getNextObjectid"))) {
        sql::Rows rows;
        if (!connection.query(QStringLiteral("select max(") + cols.at(0) + QStringLiteral(") from ") + table, rows)) {
            dbAccess_trace(QStringLiteral("Error (") + connection.lastError() + QStringLiteral("): getNextObjectid on ")
                           + tableName);
        } else if (rows.count() > 0) {
            const QVariant v = rows.value(0, 0);
            if (v.isNull()) {
                oid = 1;
            } else {
                bool ok = false;
                double max = v.toDouble(&ok);
                if (ok && std::isfinite(max) && max < double(INT_MAX) && max > double(INT_MIN))
                    oid = int(std::floor(max)) + 1;
                else
                    dbAccess_trace(QStringLiteral("Error (not a number: %1): getNextObjectid on %2").arg(v.toString(), tableName));
            }
        }
    }
    dbAccess_trace(QStringLiteral("dbAccess_getNextObjectid: tablename=%1 oidColName=%2 oid=%3")
                       .arg(tableName, oidColName)
                       .arg(oid));
    return oid;
}

int dbAccess_createNewRow(sql::Connection& connection, const QString& tableName, const QString& oidColName, int minOid)
{
    dbAccess_trace(QStringLiteral("dbAccess_createNewRow: tablename=%1 oidColName=%2").arg(tableName, oidColName));
    QString table;
    QStringList cols;
    if (!quotedNames(connection, tableName, {oidColName}, table, cols, QStringLiteral("dbAccess_createNewRow")))
        return -1;
    const TMetaInfoTable entry = entryAt(dbAccess_getMetaInfoIndex(connection, tableName));
    const bool counter = entry.idSysTable >= 1 && entry.isNextOcc;
    const QVariant sysId = entry.idSysTable;
    const bool postgres = connection.kind() == sql::Kind::PostgreSql;

    for (int attempt = 0; attempt < newRowAttempts; ++attempt) {
        IdTransaction transaction(connection);
        if (!transaction.begin(realTableName(connection, tableName)))
            continue;
        int floorId = minOid;
        int b = -1;
        if (counter) {
            if (postgres) {
                // Other clients wait here until this transaction ends.
                sql::Rows locked;
                if (!connection.query(QStringLiteral("select nextocc from kvv_tables where id=? for update"), {sysId}, locked))
                    continue;
            }
            connection.execute(QStringLiteral("update kvv_tables set nextocc=nextocc+1 where id=?"), {sysId});
            b = toIntOr(dbAccess_getScalar(connection, QStringLiteral("select nextocc from kvv_tables where id=?"), {sysId}), 0) - 1;
            if (b > floorId)
                floorId = b;
        }
        int id = dbAccess_getNextObjectid(connection, tableName, oidColName);
        if (id < 0)
            continue;
        if (id < floorId)
            id = floorId;
        const QString insert = QStringLiteral("insert into ") + table + QStringLiteral(" (") + cols.at(0) + QStringLiteral(") values(?)");
        if (connection.execute(insert, {id}) < 0) {
            dbAccess_trace(QStringLiteral("Error (%1) in sql: %2").arg(connection.lastError(), statementWithValues(insert, {id})));
            continue;
        }
        QString last = statementWithValues(insert, {id});
        if (b > 0 && b < id) {
            // The counter never stays behind the table.
            const QString update = QStringLiteral("update kvv_tables set nextocc=? where id=?");
            connection.execute(update, {id + 1, sysId});
            last = statementWithValues(update, {id + 1, sysId});
        }
        dbAccess_trace(last);
        dbAccess_setRowStamps(connection, tableName, oidColName, id, true);
        if (transaction.commit())
            return id;
    }
    dbAccess_trace(QStringLiteral("Error (no attempt succeeded): dbAccess_createNewRow on ") + tableName);
    return -1;
}

void dbAccess_setRowStamps(sql::Connection& connection, const QString& tableName, const QString& oidColName, int oid,
                           bool isCreation)
{
    const QString prefix = isCreation ? QStringLiteral("create") : QStringLiteral("modify");
    const QString userCol = dbAccess_getTableProperty(connection, tableName, prefix + QStringLiteral("usernamecolname"));
    const QString dateTimeCol = dbAccess_getTableProperty(connection, tableName, prefix + QStringLiteral("datetimecolname"));
    const QString dateCol = dbAccess_getTableProperty(connection, tableName, prefix + QStringLiteral("datecolname"));
    if (userCol.isEmpty() && dateTimeCol.isEmpty() && dateCol.isEmpty())
        return;
    QString table;
    QStringList cols;
    if (!quotedNames(connection, tableName, {oidColName}, table, cols, QStringLiteral("set timestamp")))
        return;
    QStringList assignments;
    QVariantList values;
    if (!userCol.isEmpty()) {
        assignments << sql::quoteIdentifier(userCol) + QStringLiteral("=?");
        values << userName();
    }
    if (!dateTimeCol.isEmpty()) {
        assignments << sql::quoteIdentifier(dateTimeCol) + QStringLiteral("=?");
        values << stampValue(dbAccess_getColumnType(connection, tableName, dateTimeCol), dateTimeStamp(), true);
    }
    if (!dateCol.isEmpty()) {
        assignments << sql::quoteIdentifier(dateCol) + QStringLiteral("=?");
        values << stampValue(dbAccess_getColumnType(connection, tableName, dateCol), dateStamp(), false);
    }
    values << oid;
    const QString statement = QStringLiteral("update ") + table + QStringLiteral(" set ")
        + assignments.join(QStringLiteral(", ")) + QStringLiteral(" where ") + cols.at(0) + QStringLiteral("=?");
    if (connection.execute(statement, values) < 0)
        dbAccess_trace(QStringLiteral("Error (") + connection.lastError() + QStringLiteral("): set timestamp"));
    else
        dbAccess_trace(statementWithValues(statement, values));
}

void dbAccess_setModifyStamps(sql::Connection& connection, const QString& tableName, const QString& oidColName, int oid)
{
    dbAccess_setRowStamps(connection, tableName, oidColName, oid, false);
}

QString dbAccess_setGlobalId(sql::Connection& connection, const QString& tableName, const QString& oidColName,
                             const QString& globalIdColName, int oid, bool overwrite)
{
    if (!dbAccess_columnExists(connection, tableName, globalIdColName))
        return {};
    QString table;
    QStringList cols;
    if (!quotedNames(connection, tableName, {globalIdColName, oidColName}, table, cols, QStringLiteral("set global id")))
        return {};
    const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    QString statement = QStringLiteral("update ") + table + QStringLiteral(" set ") + cols.at(0)
        + QStringLiteral("=? where ") + cols.at(1) + QStringLiteral("=?");
    if (!overwrite)
        statement += QStringLiteral(" and (") + cols.at(0) + QStringLiteral(" is null or ") + cols.at(0) + QStringLiteral("='')");
    const int affected = connection.execute(statement, {guid, oid});
    if (affected < 0) {
        dbAccess_trace(QStringLiteral("Error (") + connection.lastError() + QStringLiteral("): set global id"));
        return {};
    }
    dbAccess_trace(statementWithValues(statement, {guid, oid}));
    // No row took it (none with that id, or one that had a global id already).
    return affected > 0 ? guid : QString();
}

void dbAccess_logDeletedObject(sql::Connection& connection, const QString& tableName, const QString& oidColName, int oid)
{
    const QString logTable = QStringLiteral("kv_deletedobjects");
    if (!dbAccess_tableExists(connection, tableName) || !dbAccess_columnExists(connection, tableName, QStringLiteral("globalid"))
        || !dbAccess_tableExists(connection, logTable))
        return;
    QString table;
    QStringList cols;
    if (!quotedNames(connection, tableName, {QStringLiteral("globalid"), oidColName}, table, cols,
                     QStringLiteral("dbAccess_logDeletedObject")))
        return;
    const QString globalId = dbAccess_getScalar(connection, QStringLiteral("select ") + cols.at(0) + QStringLiteral(" from ")
                                                    + table + QStringLiteral(" where ") + cols.at(1) + QStringLiteral("=?"),
                                                {oid});
    dbAccess_writeDeletedObjectLog(connection, tableName, oid, globalId);
}

bool dbAccess_writeDeletedObjectLog(sql::Connection& connection, const QString& tableName, int oid, const QString& globalId)
{
    const QString logTable = QStringLiteral("kv_deletedobjects");
    if (!dbAccess_tableExists(connection, logTable))
        return true;
    QString idCol;
    if (dbAccess_columnExists(connection, logTable, QStringLiteral("objectid")))
        idCol = QStringLiteral("objectid");
    else if (dbAccess_columnExists(connection, logTable, QStringLiteral("id")))
        idCol = QStringLiteral("id");
    QString log;
    QStringList logCols;
    if (!quotedNames(connection, logTable,
                     {idCol, QStringLiteral("lastedituser"), QStringLiteral("lastedittimestamp"), QStringLiteral("deltablename"),
                      QStringLiteral("delobjectid"), QStringLiteral("delglobalid")},
                     log, logCols, QStringLiteral("dbAccess_logDeletedObject")))
        return false;
    const QString insert = QStringLiteral("insert into ") + log + QStringLiteral(" (") + logCols.join(QStringLiteral(", "))
        + QStringLiteral(") values (?, ?, ?, ?, ?, ?)");
    const QString stampType = dbAccess_getColumnType(connection, logTable, QStringLiteral("lastedittimestamp"));
    for (int attempt = 0; attempt < newRowAttempts; ++attempt) {
        IdTransaction transaction(connection);
        if (!transaction.begin(realTableName(connection, logTable)))
            continue;
        const int newId = dbAccess_getNextObjectid(connection, logTable, idCol);
        if (newId < 0)
            continue;
        const QVariantList values = {newId, userName(), stampValue(stampType, dateTimeStamp(), true), tableName, oid, globalId};
        if (connection.execute(insert, values) < 0) {
            dbAccess_trace(QStringLiteral("Error (") + connection.lastError() + QStringLiteral("): dbAccess_logDeletedObject on ")
                           + tableName);
            continue;
        }
        dbAccess_trace(statementWithValues(insert, values));
        if (transaction.commit())
            return true;
    }
    return false;
}

int dbAccess_writeUsageRow(sql::Connection& connection)
{
    const QString usage = QStringLiteral("kv_se_inf");
    if (!dbAccess_tableExists(connection, usage))
        return 0;
    int result = 0;
    const bool savedTrace = dbAccess_doTrace;
    dbAccess_doTrace = false;
    if (dbAccess_getNextObjectid(connection, usage, QStringLiteral("id")) > 0) {
        const int id = dbAccess_createNewRow(connection, usage, QStringLiteral("id"), 0);
        {
            QMutexLocker lock(&g_mutex);
            state().usageRowIds.setValue(strings_encodeXmlChars(dbAccess_connectionId(connection)), QString::number(id));
        }
        if (dbAccess_getScalar(connection, QStringLiteral("select id from kv_se_inf where id=?"), {id}).isEmpty()) {
            result = -1;
        } else {
            dbAccess_setGlobalId(connection, usage, QStringLiteral("id"), QStringLiteral("globalid"), id, false);
            dbAccess_setModifyStamps(connection, usage, QStringLiteral("id"), id);
            QString table;
            QStringList cols;
            if (quotedNames(connection, usage,
                            {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3"), QStringLiteral("a5"),
                             QStringLiteral("a6")},
                            table, cols, QStringLiteral("usage row"))) {
                const QString now = dateTimeStamp();
                const QString program = fileFunc_changeFileExt(fileFunc_extractFileName(platform_programPath()), QString());
                QVariantList values;
                for (const QString& plain : {userName(), windowsFunc_getComputerName(false), program, now, now})
                    values << stringCoding_encode(plain, stringCoding_randomKey());
                values << id;
                QStringList assignments;
                for (const QString& c : cols)
                    assignments << c + QStringLiteral("=?");
                dbAccess_execute(connection,
                                 QStringLiteral("update ") + table + QStringLiteral(" set ") + assignments.join(QStringLiteral(", "))
                                     + QStringLiteral(" where id=?"),
                                 values);
            }
        }
    }
    dbAccess_doTrace = savedTrace;
    return result;
}
