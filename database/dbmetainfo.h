#pragma once
// The product's own tables on an SQL database and the table metadata of every connection: the table
// catalogue kvv_tables (table kinds and object-id counters), the settings table kvv_settings, the
// usage table kv_se_inf and the log of deleted objects kv_deletedobjects; a per-connection cache of
// columns, column types, table kinds and the names of the id and stamp columns; new object ids and new
// rows; creation and modification stamps; global ids; the usage row written after every open.
//
// Connections are told apart by dbAccess_connectionId: kind, server, database and user, never the
// password. Table and column names reach SQL only when the database has them (the spelling the
// database gives is used) and always quoted; every value is bound. New rows are allocated inside a
// transaction (SQLite: BEGIN IMMEDIATE; PostgreSQL: the catalogue's counter row locked FOR UPDATE and a
// per-table advisory lock), so that clients allocating at the same time do not take the same id. Call
// the id routines outside a transaction of your own on PostgreSQL: they commit what they began.
//
// The caches may be used from several threads, each with its own connections.

#include "foundation/stringlist.h"
#include "platform/sqldb.h"

#include <QList>
#include <QString>

struct TMetaInfoColumn {
    QString colName;
    QString colType;
};

struct TMetaInfoTable {
    QString connectionId;    // dbAccess_connectionId of the connection; "-" once invalidated
    int idSysTable = -1;     // the row id in kvv_tables; -1 for a table that is not in the catalogue
    QString tableName;       // lower-cased; "-" once invalidated
    QString tableType;       // the catalogue's table kind, lower-cased
    QList<TMetaInfoColumn> aMetaInfoColumns; // in the database's order; empty until first needed
    QString oidColName;      // '' until detected
    // Stamp columns: '' until detected, "-" when the table has none.
    QString createUserNameColName;
    QString createDateTimeColName;
    QString createDateColName;
    QString modifyUserNameColName;
    QString modifyDateTimeColName;
    QString modifyDateColName;
    bool isNextOcc = false;  // the catalogue row has a value in its nextocc column
};

// The kinds of a column as the access layer reports them (see dbAccess_getFieldTypeName).
enum class TDbFieldKind { Text, Integer, Boolean, Float, Decimal, DateTime, AutoInc, Blob, Memo, Other };

// Empties the caches and installs the usage row and the post-open steps into dbAccess's hooks.
void dbAccess_metaInfoInitialize();

// The key of a connection in the caches: kind, host, port, user and database, without the password.
QString dbAccess_connectionId(const sql::Connection& connection);

// The cached entries (copies), for inspection.
int dbAccess_metaInfoCount();
TMetaInfoTable dbAccess_metaInfoTable(int index);
// name=value lines: setting name lower-cased + "#" + the connection id (escaped) = value or id; the
// escaped connection id = the id of the usage row written for it.
TStringList dbAccess_settingValues();
TStringList dbAccess_settingIds();
TStringList dbAccess_usageRowIds();

// The index of the table's entry for the connection, appended when missing; the columns are read when
// the entry has none yet (a table that does not exist keeps none and is read again on the next call).
int dbAccess_getMetaInfoIndex(sql::Connection& connection, const QString& tableName);
// Invalidates every entry of the connection (they are rebuilt lazily).
void dbAccess_clearMetaInfo(sql::Connection& connection);
void dbAccess_readSettings(sql::Connection& connection);
void dbAccess_readTableCatalogue(sql::Connection& connection);

// One line per column of the table: the name, or name=type with withTypes. list is cleared first.
void dbAccess_getColumnList(sql::Connection& connection, const QString& tableName, TStringList& list, bool withTypes);
bool dbAccess_columnExists(sql::Connection& connection, const QString& tableName, const QString& colName);
// The type of the column ('' when there is none).
QString dbAccess_getColumnType(sql::Connection& connection, const QString& tableName, const QString& colName);

// "char(size)", "longint", "float", "integer", "date", "autoinc", "blob", "memo" or "?"; size is the
// length of a text and the number of decimals of a decimal.
QString dbAccess_getFieldTypeName(TDbFieldKind kind, int size);
// The kind of a field of a table or a result: AutoInc for an auto value, else by its value type (a
// text with a length is Text, one without is Memo).
TDbFieldKind dbAccess_getFieldKind(const sql::Field& field);
// The type of a column of an Oracle data dictionary row (user_tab_columns).
QString dbAccess_getOracleTypeName(const QString& dataType, const QString& dataLength, const QString& dataPrecision);

// tabletype, oidcolname, createusernamecolname, createdatetimecolname, createdatecolname,
// modifyusernamecolname, modifydatetimecolname, modifydatecolname, usenextocc; '' for anything else.
QString dbAccess_getTableProperty(sql::Connection& connection, const QString& tableName, const QString& propertyName);

// The largest value of the column plus 1 (1 for an empty table); -1 on error.
int dbAccess_getNextObjectid(sql::Connection& connection, const QString& tableName, const QString& oidColName);
// Inserts a row with a new object id (at least minOid; the catalogue's counter is taken and kept
// ahead of the table) and writes its creation stamps; the id, -1 when 10 attempts failed.
int dbAccess_createNewRow(sql::Connection& connection, const QString& tableName, const QString& oidColName, int minOid);
void dbAccess_setRowStamps(sql::Connection& connection, const QString& tableName, const QString& oidColName, int oid,
                           bool isCreation);
void dbAccess_setModifyStamps(sql::Connection& connection, const QString& tableName, const QString& oidColName, int oid);
// Writes a new global id ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}") into the row, without overwrite only
// where it has none; the id, '' when the table has no such column or on error.
QString dbAccess_setGlobalId(sql::Connection& connection, const QString& tableName, const QString& oidColName,
                             const QString& globalIdColName, int oid, bool overwrite);
// Adds a row to kv_deletedobjects for the row about to be deleted (when the table has a globalid
// column and the log table exists).
void dbAccess_logDeletedObject(sql::Connection& connection, const QString& tableName, const QString& oidColName, int oid);
// Adds the row of kv_deletedobjects (when that table exists) for a row already deleted, whose global id
// the caller read. False when the log table exists and no attempt could write the row.
bool dbAccess_writeDeletedObjectLog(sql::Connection& connection, const QString& tableName, int oid, const QString& globalId);
// Writes the usage row into kv_se_inf (when it exists); -1 when the database is not writable, else 0.
int dbAccess_writeUsageRow(sql::Connection& connection);
