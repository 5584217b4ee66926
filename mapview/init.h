#pragma once
// Start-up and shut-down of the map view's module state, run by the start-up object
// (foundation/startup.h) after the data model.

#include "geodata/init.h"

void mapview_initialize();
void mapview_finalize();

inline constexpr EngineModule mapview_module{"mapview", 60, &mapview_initialize, &mapview_finalize, {&geodata_module}};
