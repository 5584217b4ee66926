#pragma once
// Start-up: sets the module state of the foundation services to its values "at start". Called once
// from main (and from each test binary's main) before anything else; there are no static
// initialisers with side effects.
void foundation_initialize();
