#pragma once
// Start-up and end of the INTERLIS readers. Called once from main (and from each test binary) after
// foundation_initialize(), geodata_initialize() and xml_initialize().
//
// Sets the module state of the INTERLIS 1 and 2 transfer readers to the values "at start": nothing
// held, no parts, no tree, the default part line limit and program folders.
void interlis_initialize();

// Frees what the readers hold: the held lines and models, the table counts, the tree of the last
// transfer part and the part list of the last split.
void interlis_finalize();
