// The XYZ point reader: an input is a ".xyz" file, read into a new layer, then into the layer again
// after it was emptied as a reload empties it.
//
// Checks: the geo set keeps the data model's rules after both reads; one element per point.

#include "formats/datasourcexyz.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"

void fuzzsupport::setUp() { initializeFormats(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    const QString file = fuzzsupport::writeFile(QStringLiteral("input.xyz"), fuzzsupport::bytes(data, size));
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    fuzzsupport::loadAndReload(geoSet, datasourceXyz_loadLayer, file);
    for (const TLayer& layer : geoSet.aLayers)
        FUZZ_CHECK(layer.elementCount == layer.pointCount,
                   QStringLiteral("%1 elements for %2 points").arg(layer.elementCount).arg(layer.pointCount));
    return 0;
}
