/*
 * Installs the run-note teller at engine start and removes it at engine end.
 */
#include "importwizard/engine/init.h"
#include "importwizard/engine/importrest.h"

#include "platform/gdb/gdbworkspace.h"

void importEngine_initialize()
{
    importRest_installNoteTeller();
}

void importEngine_finalize()
{
    importRest_uninstallNoteTeller();
}
