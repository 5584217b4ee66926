#pragma once
// Start-up and end of the INTERLIS readers, run by the start-up object (foundation/startup.h) after
// the foundation services, the data model and the XML readers.

#include "geodata/init.h"
#include "xml/init.h"

// Sets the module state of the INTERLIS 1 and 2 transfer readers to the values "at start": nothing
// held, no parts, no tree, the default part line limit and program folders.
void interlis_initialize();

// Frees what the readers hold: the held lines and models, the table counts, the tree of the last
// transfer part and the part list of the last split.
void interlis_finalize();

inline constexpr EngineModule interlis_module{
    "interlis", 40, &interlis_initialize, &interlis_finalize, {&geodata_module, &xml_module}};
