#pragma once
// Start-up: sets the module state of the foundation services to its values "at start". Called once
// from main (and from each test binary's main) before anything else; there are no static
// initialisers with side effects.
void foundation_initialize();

// Normal end of the program: removes the per-run temporary folder and frees the language object.
// Called by the program's main after its event loop has ended.
void foundation_finalize();
