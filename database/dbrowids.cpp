// Object ids and new rows of the product's tables, creation and modification stamps, global ids, the
// log of deleted objects and the usage row.

#include "database/dbmetainfo.h"
#include "database/dbmetainfo_internal.h"

#include "database/dbaccess.h"
#include "foundation/datetime.h"
#include "foundation/filefunc.h"
#include "foundation/stringcoding.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "platform/system.h"

#include <QMutexLocker>
#include <QUuid>

#include <climits>
#include <cmath>

using namespace dbmeta;

namespace {

// Allocates object ids and inserts new rows into the product's tables, writes creation and
// modification stamps and global ids, logs deleted objects into kv_deletedobjects and writes the
// usage row into kv_se_inf. Table and column names reach SQL only through quotedNames, which
// checks them against the metadata cache and quotes them, while every value is bound.
// dbAccess_createNewRow and dbAccess_writeDeletedObjectLog make up to newRowAttempts attempts,
// each inside its own IdTransaction: begin, compute max+1 through dbAccess_getNextObjectid,
// insert, commit. An attempt left uncommitted is rolled back when its IdTransaction goes out of
// scope. dbAccess_writeUsageRow chains createNewRow, setGlobalId, setModifyStamps and a final
// update of the encoded usage columns.
const int newRowAttempts = 10;

// The user name for stamps and log rows; when the lookup throws, the value is '' and the row is
// still written.
QString userName()
{
    try {
        return windowsFunc_getUserName();
    } catch (...) {
        return {};
    }
}

// A table name of the table list quoted for SQL. PostgreSQL lists tables outside the public schema
// as schema.table.
QString quoteTable(const sql::Connection& connection, const QString& realName)
{
    // Only PostgreSQL names are split, and only at the first dot after position 0: sales.orders
    // becomes two quoted identifiers joined by a dot. A name starting with a dot, and any name on
    // another kind, is quoted whole.
    if (connection.kind() == sql::Kind::PostgreSql) {
        const qsizetype dot = realName.indexOf(u'.');
        if (dot > 0)
            return sql::quoteIdentifier(realName.left(dot)) + u'.' + sql::quoteIdentifier(realName.mid(dot + 1));
    }
    return sql::quoteIdentifier(realName);
}

// Quoted names of a table and some of its columns; false (traced as an error naming what) when the
// database lacks one of them.
bool quotedNames(sql::Connection& connection, const QString& tableName, const QStringList& columns, QString& table,
                 QStringList& quotedColumns, const QString& what)
{
    const QString real = realTableName(connection, tableName);
    // quotedColumns is cleared first so a caller never sees names left from an earlier call; table
    // is assigned only when the table exists.
    quotedColumns.clear();
    bool ok = !real.isEmpty();
    if (ok) {
        table = quoteTable(connection, real);
        // dbAccess_getMetaInfoIndex reads the columns when the entry has none yet. entryAt returns
        // a copy, so no lock is held while the columns are matched.
        const TMetaInfoTable entry = entryAt(dbAccess_getMetaInfoIndex(connection, tableName));
        for (const QString& c : columns) {
            const QString col = realColumnName(entry, c);
            // The first column that the table lacks ends the loop, and the whole call fails.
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

// ---- values ------------------------------------------------------------------------------------

// A stamp number for a column: text for a text column, else a number.
QVariant stampValue(const QString& colType, const QString& text, bool withDecimals)
{
    // Column types come from dbAccess_getFieldTypeName, so "char(n)" and "memo" columns take the
    // text as is. Any other column takes a number: a double when withDecimals is set, else an
    // integer.
    if (colType.startsWith(QLatin1String("char")) || colType == QLatin1String("memo"))
        return text;
    if (withDecimals)
        return text.toDouble();
    return text.toLongLong();
}

QString dateTimeStamp()
{
    // Date digits, a dot, then time digits, so as a number the integer part is the date and the
    // fraction is the time.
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
    // Holds a reference only, so the connection must outlive the transaction.
    explicit IdTransaction(sql::Connection& connection) : m_connection(connection) {}
    // Each `continue` in a retry loop drops the IdTransaction, and this destructor rolls the
    // attempt's work back.
    ~IdTransaction() { rollback(); }
    IdTransaction(const IdTransaction&) = delete;
    IdTransaction& operator=(const IdTransaction&) = delete;

    // True when the attempt may go on. m_open marks a transaction to end; m_own marks one this
    // object began and so must commit or roll back itself.
    bool begin(const QString& lockName)
    {
        switch (m_connection.kind()) {
        case sql::Kind::Sqlite:
            // BEGIN IMMEDIATE takes the write lock at the start, so two allocators cannot both
            // read the same maximum before either inserts.
            if (m_connection.execute(QStringLiteral("BEGIN IMMEDIATE")) >= 0) {
                m_open = m_own = true;
                return true;
            }
            // Inside the caller's transaction m_own stays false. commit and rollback then leave
            // that transaction alone, and the new row is committed only with it.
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
            // The advisory lock is keyed by hashtext of the prefixed name and is held until this
            // transaction ends. Allocators on other tables are not held up.
            if (m_connection.query(QStringLiteral("select pg_advisory_xact_lock(hashtext(?))"),
                                   {QStringLiteral("inspex.objectid.") + text_lowerAZ(lockName)}, rows))
                return true;
            const QString error = m_connection.lastError();
            // A failed lock ends the transaction already begun, so m_open is false again before
            // this method returns.
            rollback();
            dbAccess_trace(QStringLiteral("Error (%1): lock for new ids on %2").arg(error, lockName));
            return false;
        }
        case sql::Kind::Odbc:
            // ODBC always counts as open. When the driver refuses a transaction, m_own is false
            // and commit only marks the attempt closed.
            m_own = m_connection.beginTransaction();
            m_open = true;
            return true;
        // A connection of no kind falls through to the error trace and returns false.
        case sql::Kind::None:
            break;
        }
        dbAccess_trace(QStringLiteral("Error (%1): transaction for new ids on %2").arg(m_connection.lastError(), lockName));
        return false;
    }
    bool commit()
    {
        // Returns false when begin never succeeded. With m_own false it returns true without
        // committing anything.
        if (!m_open)
            return false;
        bool ok = true;
        if (m_own) {
            // SQLite began with a plain BEGIN statement, so it ends with a plain COMMIT; the other
            // kinds use the connection's own commit.
            ok = m_connection.kind() == sql::Kind::Sqlite ? m_connection.execute(QStringLiteral("COMMIT")) >= 0
                                                          : m_connection.commit();
            if (!ok) {
                dbAccess_trace(QStringLiteral("Error (%1): commit of new ids").arg(m_connection.lastError()));
                // m_open is still true here, so this rollback really runs and the retry loop gets
                // false.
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
        // m_open is cleared first, so the destructor's call after a commit or an earlier rollback
        // does nothing.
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

// Text for the trace only, never executed: ("insert … values(?)", {42}) gives "insert … values(?)
// [42]". A null value shows as null, and an empty list leaves the statement unchanged.
QString statementWithValues(const QString& statement, const QVariantList& values)
{
    QStringList parts;
    for (const QVariant& v : values)
        parts << (v.isNull() ? QStringLiteral("null") : v.toString());
    return values.isEmpty() ? statement : statement + QStringLiteral(" [") + parts.join(QStringLiteral(", ")) + u']';
}

} // namespace

// Returns -1 on a failed query, on an empty result or on a maximum that is not a usable number.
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
            // A null maximum means the table has no rows, so numbering starts at 1.
            if (v.isNull()) {
                oid = 1;
            } else {
                bool ok = false;
                // Read as a double so decimal columns work, then floored. Both 41 and 41.7 give
                // 42. The bound below INT_MAX keeps the +1 from overflowing.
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
    // The catalogue counter is used only for a catalogued table (idSysTable ≥ 1) whose nextocc
    // column has a value.
    const bool counter = entry.idSysTable >= 1 && entry.isNextOcc;
    const QVariant sysId = entry.idSysTable;
    const bool postgres = connection.kind() == sql::Kind::PostgreSql;

    for (int attempt = 0; attempt < newRowAttempts; ++attempt) {
        IdTransaction transaction(connection);
        // The lock name is the table as the database spells it, so every caller of one table waits
        // on the same advisory lock.
        if (!transaction.begin(realTableName(connection, tableName)))
            continue;
        int floorId = minOid;
        int b = -1;
        if (counter) {
            if (postgres) {
                // Other clients wait here until this transaction ends.
                sql::Rows locked;
                // On PostgreSQL, locking the counter row makes the increment and the read that
                // follow atomic across clients.
                if (!connection.query(QStringLiteral("select nextocc from kvv_tables where id=? for update"), {sysId}, locked))
                    continue;
            }
            // The counter is raised first and read back, so b is the value it had before. With
            // nextocc 50, the counter becomes 51 and b is 50. An unreadable value gives b = -1,
            // which leaves floorId at minOid.
            connection.execute(QStringLiteral("update kvv_tables set nextocc=nextocc+1 where id=?"), {sysId});
            b = toIntOr(dbAccess_getScalar(connection, QStringLiteral("select nextocc from kvv_tables where id=?"), {sysId}), 0) - 1;
            if (b > floorId)
                floorId = b;
        }
        // Read inside the transaction, so rows that other allocators committed before the lock are
        // counted.
        int id = dbAccess_getNextObjectid(connection, tableName, oidColName);
        if (id < 0)
            continue;
        // The id is the larger of the table's max+1 and the floor. Counter 50 with table max 30
        // gives id 50; table max 60 gives id 61.
        if (id < floorId)
            id = floorId;
        const QString insert = QStringLiteral("insert into ") + table + QStringLiteral(" (") + cols.at(0) + QStringLiteral(") values(?)");
        // Only the id column is given; the other columns take their defaults. A failed insert,
        // such as a duplicate id, moves on to the next attempt.
        if (connection.execute(insert, {id}) < 0) {
            dbAccess_trace(QStringLiteral("Error (%1) in sql: %2").arg(connection.lastError(), statementWithValues(insert, {id})));
            continue;
        }
        QString last = statementWithValues(insert, {id});
        // In the id-61 case b is 50, so the counter is set to 62. Other clients then start above
        // every id the table holds.
        if (b > 0 && b < id) {
            // The counter never stays behind the table.
            const QString update = QStringLiteral("update kvv_tables set nextocc=? where id=?");
            connection.execute(update, {id + 1, sysId});
            last = statementWithValues(update, {id + 1, sysId});
        }
        dbAccess_trace(last);
        // The creation stamps are written inside the same transaction, so they are committed or
        // rolled back with the row.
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
    // The three property lookups name the stamp columns. Only those that come back non-empty are
    // set.
    const QString userCol = dbAccess_getTableProperty(connection, tableName, prefix + QStringLiteral("usernamecolname"));
    const QString dateTimeCol = dbAccess_getTableProperty(connection, tableName, prefix + QStringLiteral("datetimecolname"));
    const QString dateCol = dbAccess_getTableProperty(connection, tableName, prefix + QStringLiteral("datecolname"));
    if (userCol.isEmpty() && dateTimeCol.isEmpty() && dateCol.isEmpty())
        return;
    QString table;
    QStringList cols;
    // Only the table and the id column are checked here. The stamp columns are used as
    // dbAccess_getTableProperty names them.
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
        // The column type is looked up for each stamp, so a text column receives the stamp text
        // and a numeric column receives the number.
        values << stampValue(dbAccess_getColumnType(connection, tableName, dateTimeCol), dateTimeStamp(), true);
    }
    if (!dateCol.isEmpty()) {
        assignments << sql::quoteIdentifier(dateCol) + QStringLiteral("=?");
        values << stampValue(dbAccess_getColumnType(connection, tableName, dateCol), dateStamp(), false);
    }
    // The id is bound last to match the where clause that follows all the assignments.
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
    // Checked first so that a table without the column returns '' without the error trace
    // quotedNames would write.
    if (!dbAccess_columnExists(connection, tableName, globalIdColName))
        return {};
    QString table;
    QStringList cols;
    if (!quotedNames(connection, tableName, {globalIdColName, oidColName}, table, cols, QStringLiteral("set global id")))
        return {};
    const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    QString statement = QStringLiteral("update ") + table + QStringLiteral(" set ") + cols.at(0)
        + QStringLiteral("=? where ") + cols.at(1) + QStringLiteral("=?");
    // Without overwrite, only a row whose global id is null or '' takes the new one.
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

// Must run before the row is deleted, because it reads the row's globalid to pass on to
// dbAccess_writeDeletedObjectLog.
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
    // A database without the log table counts as success, with nothing written.
    if (!dbAccess_tableExists(connection, logTable))
        return true;
    QString idCol;
    // objectid is preferred to id as the log's key column. When neither exists, quotedNames is
    // left to fail.
    if (dbAccess_columnExists(connection, logTable, QStringLiteral("objectid")))
        idCol = QStringLiteral("objectid");
    else if (dbAccess_columnExists(connection, logTable, QStringLiteral("id")))
        idCol = QStringLiteral("id");
    QString log;
    QStringList logCols;
    // Every one of these columns must exist, or nothing is written and the result is false.
    if (!quotedNames(connection, logTable,
                     {idCol, QStringLiteral("lastedituser"), QStringLiteral("lastedittimestamp"), QStringLiteral("deltablename"),
                      QStringLiteral("delobjectid"), QStringLiteral("delglobalid")},
                     log, logCols, QStringLiteral("dbAccess_logDeletedObject")))
        return false;
    const QString insert = QStringLiteral("insert into ") + log + QStringLiteral(" (") + logCols.join(QStringLiteral(", "))
        + QStringLiteral(") values (?, ?, ?, ?, ?, ?)");
    // The stamp column's type is read once, outside the attempts.
    const QString stampType = dbAccess_getColumnType(connection, logTable, QStringLiteral("lastedittimestamp"));
    for (int attempt = 0; attempt < newRowAttempts; ++attempt) {
        IdTransaction transaction(connection);
        if (!transaction.begin(realTableName(connection, logTable)))
            continue;
        // The log takes plain max+1 under the attempt's lock, with no catalogue counter.
        const int newId = dbAccess_getNextObjectid(connection, logTable, idCol);
        if (newId < 0)
            continue;
        // Bound in the order of the column list: new id, user, stamp, the table name as the caller
        // gave it, the deleted id, its global id.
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
    // Tracing is off for the whole routine. The single exit below restores it.
    const bool savedTrace = dbAccess_doTrace;
    dbAccess_doTrace = false;
    // The write goes ahead only when the id column can be read. A failed read writes nothing and
    // still returns 0.
    if (dbAccess_getNextObjectid(connection, usage, QStringLiteral("id")) > 0) {
        const int id = dbAccess_createNewRow(connection, usage, QStringLiteral("id"), 0);
        {
            QMutexLocker lock(&g_mutex);
            // The id is recorded under the escaped connection id even when createNewRow returned
            // -1.
            state().usageRowIds.setValue(strings_encodeXmlChars(dbAccess_connectionId(connection)), QString::number(id));
        }
        // The new row is read back; when it cannot be found, the database counts as not writable
        // and the result is -1.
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
                // The running program's file name, without its extension.
                const QString program = fileFunc_changeFileExt(fileFunc_extractFileName(platform_programPath()), QString());
                QVariantList values;
                // stringCoding_randomKey is called once for each value, so each of the five values
                // is encoded with its own key.
                for (const QString& plain : {userName(), windowsFunc_getComputerName(false), program, now, now})
                    values << stringCoding_encode(plain, stringCoding_randomKey());
                values << id;
                QStringList assignments;
                for (const QString& c : cols)
                    assignments << c + QStringLiteral("=?");
                // The result of this update is not checked; the routine still returns 0.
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
