#pragma once
// The data model as a module of the start-up object (foundation/startup.h): geodata_initialize (see
// geodata.h) after the foundation services; nothing to free at the end.

#include "foundation/init.h"
#include "geodata/geodata.h"

inline constexpr EngineModule geodata_module{"geodata", 20, &geodata_initialize, nullptr, {&foundation_module}};
