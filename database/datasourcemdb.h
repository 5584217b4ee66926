#pragma once
// Layers from SQL databases of the product schema (Access, SQLite files and databases named by a
// connection definition file .kds), and the process-wide cache of open SQL database connections that
// the query layers and the spatial SQL datasources share.
//
// The cache: one entry per database or connection definition file, appended on first use and kept for
// the whole run (a database that failed to open keeps its unopened entry and is not opened again).
// Entries are keyed by the file name normalised with fileFunc_normalizePath and compared exactly: on
// Linux two names that differ only in letter case are two files, so they never share a connection.
// The key is a file name only; a connection definition (which may hold a password) is never part of it.
//
// Stored geometry of the product schema, two forms:
// - the "Geometry" blob: consecutive 40-byte point records (geoData_encodePnt), geomvertcount = the
//   number of points. A blob whose size is not a multiple of 40 loses only its trailing partial
//   record (traced); the load goes on.
// - the geometry_t text: items separated by ";": "p" (point) or "a" (arc point) with x/y[/z], "sg"
//   between points of different parts. Numbers are written with "." in general format (at most 15
//   significant digits) and read with "." or ",".
//
// The "sql" function of label templates (installed by datasourceMdb_initialize) runs one read-only
// statement with its values bound on a database that is already in the cache.
//
// Names from kv_lookup (lookup tables and their columns) reach SQL only when the database has them,
// quoted. Trace lines use the module "datasourceMdb".

#include "foundation/stringlist.h"
#include "geodata/geodata.h"
#include "platform/sqldb.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct TDatasourceConnection {
    QString dbFilename;                          // the normalised file name (the key)
    std::shared_ptr<sql::Connection> connection;  // owned by the cache; null when none was made
    QString Qualifier;                            // table-name qualifier ('' when none)
    QString Workspacetype;                        // '' or the workspace class of the definition file
    bool hasPostgis = false;                      // an open PostgreSQL connection with PostGIS installed
    int insertCounter = 0;
    int updateCounter = 0;
    int updateGeomCounter = 0;
    int deleteCounter = 0;

    // True when the entry holds an open connection.
    bool isOpen() const { return connection && connection->isOpen(); }
};

// One pending element change (kept for the datasources that write; nothing here consumes them).
struct TMdbChangeBuffer {
    int connectionIndex = -1;
    QString dataFilename;
    QString tableName;
    int objectid = 0;
    int layerIndex = -1;  // -1 marks a dropped entry
    int elemIndex = -1;
    int changeMode = -1;
};

// The cache, in the order the entries were made.
extern std::vector<TDatasourceConnection> datasourceMdb_connections;
// The pending changes: the entries below datasourceMdb_changeCount are live.
extern std::vector<TMdbChangeBuffer> datasourceMdb_changeBuffer;
extern int datasourceMdb_changeCount;

// The key of a file name in the cache.
QString datasourceMdb_connectionKey(const QString& fileName);
// Index of the last entry whose key equals that of fileName; -1 when there is none.
int datasourceMdb_findConnection(const QString& fileName);

// Module state at start: the cache, the change list and the file-test answers are emptied (the
// connections close) and datasourceMdb_sqlFunction becomes the "sql" function of the templates.
void datasourceMdb_initialize();

// Cache index of fileName; without an entry: -1 when doOpen is false, else a new entry whose
// connection is opened (the outcome is not looked at: a failed open stays cached, unopened). For a
// .kds file the qualifier ("qualifier" key of its first line, unscrambled) is kept with the entry.
int datasourceMdb_getConnectionIndex(const QString& fileName, bool doOpen);
// The cached connection of fileName (see datasourceMdb_getConnectionIndex); null when there is none.
sql::Connection* datasourceMdb_getConnection(const QString& fileName, bool doOpen);
// The cached qualifier; '' when fileName has no entry (never opens).
QString datasourceMdb_getQualifier(const QString& fileName);

// Loads a table into a layer. layerIndex >= 0: the layer's dataFilename names the database, its
// tableName the table and its whereClause (a leading "fix:" in any case removed) filters the rows; the
// layer must be empty, its points are written from slot 0 on. layerIndex < 0: only opens fileName and
// caches its connection.
void datasourceMdb_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);
// Value lists from kv_lookup (rows of the layer's table in the used language, "de" when none) into the
// columns of the layer that have none yet.
void datasourceMdb_readLookups(sql::Connection& connection, TGeoSet& geoSet, int layerIndex);
// True for .mdb, .sqlite and .kds files, except an .mdb or .sqlite database holding the geodatabase
// tables GDB_FeatureClasses or GDB_Items. A database is looked into read-only, once, without messages
// and without the connection cache (dbAccess_openFileReadOnly); one that does not open counts as this
// loader's. The answer is remembered per file for the run.
bool datasourceMdb_isMdbFile(const QString& fileName);

// The "sql" template function: the first value of the statement's result on the cached database of
// dbFileName (never opened here), params bound in order to its "?" placeholders. '' when the database is
// not cached, the text holds more than one statement, or the query fails. The statement runs read-only.
void datasourceMdb_sqlFunction(const QString& dbFileName, const QString& sqlText, const QStringList& params,
                               QString& result);

// ---- pending changes ---------------------------------------------------------------------------------

// Drops every pending change (the entries of the layer are marked dropped first).
void datasourceMdb_clearChangeBuffer(int layerIndex);
void datasourceMdb_addChange(TGeoSet& geoSet, int connectionIndex, int layerIndex, int elemIndex, int changeMode);
void datasourceMdb_addElementChange(TGeoSet& geoSet, int layerIndex, int elemIndex);

// ---- stored geometry ---------------------------------------------------------------------------------

// Points of a "Geometry" blob. *partialBytes (when given) receives the size of a trailing record
// shorter than 40 bytes, which is not read.
TPntArray datasourceMdb_blobToPoints(const QByteArray& blob, int* partialBytes = nullptr);
// Points of a geometry_t text: seqIndex counts the "s" items met before the point, missing numbers
// read as 0, items beginning with another letter than s, p and a are skipped.
TPntArray datasourceMdb_textToPoints(QStringView text);
// The geometry_t text of points (z written when it is a number).
QString datasourceMdb_pointsToText(const TPntArray& points);
