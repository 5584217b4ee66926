// Start-up and end of the XML readers.

#include "xml/init.h"

#include "xml/xmlreader.h"

void xml_initialize() { xmlReader_freeLines(); }

void xml_finalize() { xmlReader_freeLines(); }
