// Start-up and end of the database access.

#include "database/init.h"

#include "database/arcgisinitialize.h"
#include "database/datasourceesri.h"
#include "database/datasourcemdb.h"
#include "database/datasourceogcbase.h"
#include "database/dbaccess.h"
#include "foundation/debugmessages.h"
#include "platform/gdb/gdb.h"

namespace {

void forwardGdbTrace(const QString& module, int level, const QString& text)
{
    // The hook runs inside the geodatabase layer: nothing may escape it.
    try {
        debugMessage_write(module, level, text);
    } catch (...) {
    }
}

} // namespace

void database_initialize()
{
    gdb::setTraceHook(&forwardGdbTrace);
    arcGisInitialize_initialize();
    datasourceEsri_initialize();
    dbAccess_initialize();
    datasourceMdb_initialize();
    datasourceBase_initialize();
}

void database_finalize()
{
    datasourceEsri_finalize();
    datasourceMdb_initialize();
}
