// The compact VXM reader: an input is a ".vxmc" file, read whole into a new layer, then into the layer
// again after it was emptied as a reload empties it.
//
// Checks: the geo set keeps the data model's rules after both reads.

#include "formats/datasourcevxmcompressed.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"

void fuzzsupport::setUp() { initializeFormats(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    const QString file = fuzzsupport::writeFile(QStringLiteral("input.vxmc"), fuzzsupport::bytes(data, size));
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    fuzzsupport::loadAndReload(geoSet, datasourceVxmCompressed_loadLayer, file);
    return 0;
}
