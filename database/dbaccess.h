#pragma once
// SQL databases of the engine: connection definitions (one line of key="value" pairs), connection
// definition files (.kds), the environment gates, opening with retries, and the small SQL routines the
// other database parts use on an open connection.
//
// Kinds of a definition's type (compared ignoring case):
//   sqlite          file                       embedded SQLite file (also .sqlite files)
//   postgresql      service = host[:port], catalog = database, user, password (empty: .pgpass)
//   access, accdb   file                       read-only through the MDBTools ODBC driver
//   oracle          service = ODBC data source of the site's Oracle driver, user, password
//   sqlserver       service, catalog, user, password through FreeTDS; the user "winauth" (Windows
//                   authentication) is refused with a message
//   odbc            source = ODBC data source, user, password
//   providerstring  provider = an ODBC connection string template with $(service), $(catalog),
//                   $(user), $(password); each value is put in quoted, $(filename) is removed
// The environment gates (environmentStage, roles/activeRole) are a convenience check on the client;
// the database's own permissions are the real control.
//
// Passwords never appear in a trace line or message: every trace text is masked, and the definition
// shown in the open-failure message leaves its password out. Scrambled definitions and passwords are
// read; values of statements are bound as parameters.

#include "foundation/stringlist.h"
#include "platform/sqldb.h"

#include <QString>
#include <QVariantList>

// The .kds file whose definition is being opened ('' otherwise).
extern QString dbAccess_currentDefinitionFile;
// Whether dbAccess_trace writes ("Error" lines are written as errors in any case).
extern bool dbAccess_doTrace;

// Pause between open attempts; the default sleeps. Tests install one that does not wait.
using TDbAccessPause = void (*)(int milliseconds);
void dbAccess_setPause(TDbAccessPause pause);

// Hooks of the metadata half (object ids, stamps, usage row), installed by it:
// - usage row: runs after each fresh open; returns false when the database is not writable;
// - after open: runs whenever the connection is connected after an open (metadata cache cleared,
//   settings and table catalogue read);
// - metadata changed: runs after a statement that changes a table's structure.
// Hooks must not throw. nullptr removes a hook.
using TDbAccessWriteUsageRow = bool (*)(sql::Connection& connection);
using TDbAccessConnectionHook = void (*)(sql::Connection& connection);
void dbAccess_setHooks(TDbAccessWriteUsageRow writeUsageRow, TDbAccessConnectionHook afterOpen,
                       TDbAccessConnectionHook metaInfoChanged);

// Module state at start (also removes the hooks).
void dbAccess_initialize();

bool dbAccess_openConnectionFromFile(sql::Connection& connection, const QString& fileName);
// Opens a database file (.mdb, .accdb, .sqlite) read-only, in one attempt, without messages, usage row
// or metadata steps: for looking into a file without changing it. False when it cannot be opened.
bool dbAccess_openFileReadOnly(sql::Connection& connection, const QString& fileName);
bool dbAccess_openConnection(sql::Connection& connection, const QString& definition, bool forWrite);
// The value of key in definition ('' when absent). Also finds the key at the end of a longer word
// (type inside dbtype).
QString dbAccess_getDefinitionValue(const QString& key, const QString& definition);
// The definition without its password pair, for messages.
QString dbAccess_definitionWithoutPassword(const QString& definition);
// What a (plain, unscrambled) definition connects to; false for an unknown kind or a refused one
// (Windows authentication). Relative files are resolved as during an open.
bool dbAccess_connectParamsOf(const QString& definition, sql::ConnectParams& params, QString& displayName);
// "sqlite", "postgresql", "access", "accdb", "oracle", "odbc", "sqlserver" or '' (provider string,
// closed, or opened elsewhere).
QString dbAccess_getProviderType(const sql::Connection& connection);

// True when text holds one statement: no ";" outside literals, quoted names, dollar quotes and comments
// but at its end (sql::isSingleStatement). The routines below refuse any other text (traced as an
// error), so that a fragment taken from data cannot chain a second statement.
bool dbAccess_isSingleStatement(const QString& text);

// The first field of the first row as text; '' when there is no row or on error (traced).
QString dbAccess_getScalar(sql::Connection& connection, const QString& statement, const QVariantList& values = {});
// One line per row: "a=b;c;d" for the fields a, b, c, d. On error: the rows read so far (traced).
TStringList dbAccess_getRows(sql::Connection& connection, const QString& statement, const QVariantList& values = {});
// Runs a statement without result; the rows affected, -1 on error (traced, never raised).
int dbAccess_execute(sql::Connection& connection, const QString& statement, const QVariantList& values = {});
// The user tables, sorted ignoring case; list is cleared first (Oracle: the rows of user_tables).
void dbAccess_getTableList(sql::Connection& connection, TStringList& list);
bool dbAccess_tableExists(sql::Connection& connection, const QString& tableName);
void dbAccess_trace(const QString& text);
