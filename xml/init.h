#pragma once
// Start-up and end of the XML readers. Called once from main (and from each test binary) after
// foundation_initialize().
//
// Module state: the lines of the sequential cursor of xmlreader.h (none at start). The running
// number of the definition tree nodes only grows during the run and is not reset.
void xml_initialize();

// Frees the lines the sequential cursor holds.
void xml_finalize();
