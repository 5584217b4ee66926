#pragma once
// The process-wide cache of SQL database connections that the SQL layer sources share.
//
// One entry per database or connection definition file, appended on first use and kept for the whole
// run (a database that failed to open keeps its unopened entry and is not opened again). Entries are
// keyed by the file name normalised with fileFunc_normalizePath and compared exactly: on Linux two
// names that differ only in letter case are two files, so they never share a connection. The key is a
// file name only; a connection definition (which may hold a password) is never part of it.

#include "platform/sqldb.h"

#include <QString>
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

// The cache, in the order the entries were made.
extern std::vector<TDatasourceConnection> datasourceMdb_connections;

// The key of a file name in the cache.
QString datasourceMdb_connectionKey(const QString& fileName);
// Index of the last entry whose key equals that of fileName; -1 when there is none.
int datasourceMdb_findConnection(const QString& fileName);

// Module state at start: the cache is emptied (its connections close).
void datasourceMdb_initialize();
