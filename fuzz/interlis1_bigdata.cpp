// The INTERLIS 1 transfer reader for large files: all tables of an .itf file read with the model of
// the fuzz targets, then one layer loaded again (the file is read once more).
//
// Checks: one layer per model table; the geo set keeps the data model's rules.

#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/interlis1fixture.h"
#include "interlis/datasourceinterlis.h"

void fuzzsupport::setUp()
{
    fuzzsupport::interlis1ModelFile();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzzsupport::Interlis1Reader reader{datasourceInterlisBigData_loadLayer, datasourceInterlisBigData_model,
                                              datasourceInterlisBigData_clear};
    return fuzzsupport::interlis1Transfer(data, size, reader);
}
