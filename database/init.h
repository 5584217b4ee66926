#pragma once
// Start-up of the database access: sets its module state to the values "at start". Run by the
// start-up object (foundation/startup.h) after the foundation services and the data model.
//
// It installs the trace hook of the geodatabase layer (its lines go to debugMessage_write under the
// module "gdb") and puts the runtime binding back to "not tried".

#include "geodata/init.h"

void database_initialize();

// Releases the open workspace and the caches of the database access.
void database_finalize();

inline constexpr EngineModule database_module{
    "database", 50, &database_initialize, &database_finalize, {&geodata_module}};
