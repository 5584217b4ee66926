#pragma once
// Start-up of the database access: sets its module state to the values "at start". Called once from
// main (and from each test binary) after foundation_initialize() and geodata_initialize().
//
// It installs the trace hook of the geodatabase layer (its lines go to debugMessage_write under the
// module "gdb") and puts the runtime binding back to "not tried".
void database_initialize();

// Releases the open workspace and the caches of the database access.
void database_finalize();
