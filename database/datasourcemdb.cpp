// The shared cache of SQL database connections.

#include "database/datasourcemdb.h"

#include "foundation/filefunc.h"

std::vector<TDatasourceConnection> datasourceMdb_connections;

QString datasourceMdb_connectionKey(const QString& fileName)
{
    return fileFunc_normalizedPath(fileName);
}

int datasourceMdb_findConnection(const QString& fileName)
{
    const QString key = datasourceMdb_connectionKey(fileName);
    for (int i = int(datasourceMdb_connections.size()) - 1; i >= 0; --i)
        if (datasourceMdb_connections[size_t(i)].dbFilename == key)
            return i;
    return -1;
}

void datasourceMdb_initialize()
{
    datasourceMdb_connections.clear();
}
