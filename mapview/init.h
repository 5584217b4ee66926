#pragma once
// Start-up and shut-down of the map view's module state.

void mapview_initialize();
void mapview_finalize();
