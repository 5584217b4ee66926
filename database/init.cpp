// Start-up and end of the database access.

#include "database/init.h"

#include "database/arcgisinitialize.h"
#include "database/datasourcedbquery.h"
#include "database/datasourceesri.h"
#include "database/datasourcemdb.h"
#include "database/datasourceogcbase.h"
#include "database/datasourceogcstgeometry.h"
#include "database/dbaccess.h"
#include "database/dbmetainfo.h"
#include "foundation/debugmessages.h"
#include "platform/gdb/gdb.h"

namespace {

// Passes module, level and text on to debugMessage_write unchanged.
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
    // Installed before the other modules start, so any trace their start-up causes in the
    // geodatabase layer is already forwarded.
    gdb::setTraceHook(&forwardGdbTrace);
    arcGisInitialize_initialize();
    datasourceEsri_initialize();
    dbAccess_initialize();
    dbAccess_metaInfoInitialize();
    datasourceMdb_initialize();
    datasourceBase_initialize();
    // Registers datasourceStGeometry_create as the geometry factory of the OGC base data source,
    // once that source has been initialized.
    datasourceBase_setStGeometryFactory(&datasourceStGeometry_create);
    datasourceDbQuery_initialize();
}

void database_finalize()
{
    // Ends the Esri data source first, then frees the connections of the query data source.
    datasourceEsri_finalize();
    datasourceDbQuery_freeConnections();
    datasourceMdb_initialize();
}
