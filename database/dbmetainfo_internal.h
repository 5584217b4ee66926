#pragma once
// The cache of table metadata as dbmetainfo.cpp keeps it, shared with dbrowids.cpp (not for use
// elsewhere).

#include "database/dbmetainfo.h"

#include <QList>
#include <QMutex>
#include <QString>

namespace dbmeta {

// The caches. Only in-memory work happens under the lock, never a database call, so that a thread
// waiting for a database lock cannot hold up the others.
struct State {
    QList<TMetaInfoTable> tables;
    TStringList settingValues;
    TStringList settingIds;
    TStringList usageRowIds;
};

extern QMutex g_mutex;
State& state();
// A copy of the cache entry at index (an empty entry for an index out of range).
TMetaInfoTable entryAt(int index);

// The table as the database spells it ('' when it has no such table): an exact match first, then one
// ignoring case.
QString realTableName(sql::Connection& connection, const QString& tableName);
// The column as the cache spells it ('' when the table has no such column).
QString realColumnName(const TMetaInfoTable& entry, const QString& colName);
QString realColumnName(sql::Connection& connection, const QString& tableName, const QString& colName);

// The number the text holds, else fallback.
int toIntOr(const QString& text, int fallback);

} // namespace dbmeta
