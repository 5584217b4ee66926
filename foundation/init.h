#pragma once
// Start-up: sets the module state of the foundation services to its values "at start". Run once, by
// the start-up object (foundation/startup.h) that main (and each test binary's main) makes before
// anything else; there are no static initialisers with side effects.

#include "foundation/startup.h"

void foundation_initialize();

// Normal end of the program: removes the per-run temporary folder and frees the language object.
// Run when the start-up object ends (in the program, after its event loop has ended).
void foundation_finalize();

inline constexpr EngineModule foundation_module{"foundation", 10, &foundation_initialize, &foundation_finalize, {}};
