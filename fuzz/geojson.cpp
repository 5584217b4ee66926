// The GeoJSON reader: an input is a ".geojson" file, read into a new layer, then into the layer again
// after it was emptied as a reload empties it.
//
// Checks: the geo set keeps the data model's rules after both reads, and both reads give the same
// elements.

#include "formats/datasourcegeojson.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"

void fuzzsupport::setUp() { initializeFormats(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    const QString file = fuzzsupport::writeFile(QStringLiteral("input.geojson"), fuzzsupport::bytes(data, size));
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    datasourceGeojson_loadLayer(geoSet, -1, file);
    fuzzsupport::checkLoadedGeoSet(geoSet, "load");
    if (geoSet.aLayers.empty()) return 0;
    const int elements = geoSet.aLayers[0].elementCount;
    fuzzsupport::emptyLayer(geoSet, 0);
    datasourceGeojson_loadLayer(geoSet, 0, QString());
    fuzzsupport::checkLoadedGeoSet(geoSet, "reload");
    FUZZ_CHECK(geoSet.aLayers[0].elementCount == elements,
               QStringLiteral("%1 elements, %2 after the reload").arg(elements).arg(geoSet.aLayers[0].elementCount));
    return 0;
}
