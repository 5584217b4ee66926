#pragma once
// Start-up and end of the XML readers, run by the start-up object (foundation/startup.h) after the
// foundation services.
//
// Module state: the lines of the sequential cursor of xmlreader.h (none at start). The running
// number of the definition tree nodes only grows during the run and is not reset.

#include "foundation/init.h"

void xml_initialize();

// Frees the lines the sequential cursor holds.
void xml_finalize();

inline constexpr EngineModule xml_module{"xml", 30, &xml_initialize, &xml_finalize, {&foundation_module}};
