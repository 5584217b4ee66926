#pragma once
// Start-up of the import engine: run by the start-up object (foundation/startup.h) after the database
// access and the transfer readers. It installs the teller of the notes the geodatabase layer keeps for
// the import's runs (importRest_installNoteTeller), so that every open that tells a run's note names
// the items the run left to import and keeps them at hand; its end takes the teller out again.

#include "database/init.h"
#include "interlis/init.h"

void importEngine_initialize();
void importEngine_finalize();

inline constexpr EngineModule importengine_module{
    "importengine", 55, &importEngine_initialize, &importEngine_finalize, {&database_module, &interlis_module}};
