#pragma once
// The enterprise geodatabase targets of the PostgreSQL benchmarks: the owner of their tables and the
// connection to a database of the throw-away test server.

#include "platform/gdb/gdb.h"
#include "tests/support/pgtestserver.h"

#include <QString>

inline const QString kBenchPgOwner = QStringLiteral("kanal");

inline gdb::PostgresConnection bench_pgConnection(const pgtest::Server& server, const QString& database)
{
    gdb::PostgresConnection c;
    c.host = server.socketDir();
    c.port = server.port();
    c.database = database;
    c.user = server.superUser();
    c.schema = kBenchPgOwner;
    return c;
}
