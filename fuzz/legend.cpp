// Legend files: an input is a ".leg" file, and after a line "==data==" a VXM data file ("data.vxm"
// beside it, which the legend's layer lines may name). The legend is loaded with its layers' data into
// an empty geo set, applied to the layers it made, and used to order them; the first layer is then
// reloaded.
//
// Checks: the geo set keeps the data model's rules after every step, and the ordering keeps no layer
// that the legend does not list.

#include <QString>

#include "formats/geolegend.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"
#include "mapview/heightdata.h"
#include "mapview/rasterimages.h"

void fuzzsupport::setUp() { initializeFormats(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    QByteArray legendText, dataText;
    fuzzsupport::splitAtMarker(fuzzsupport::bytes(data, size), "data", legendText, dataText);
    fuzzsupport::writeFile(QStringLiteral("data.vxm"), dataText);
    const QString legend = fuzzsupport::writeFile(QStringLiteral("input.leg"), legendText);

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    geoLegendLoadLegFile(geoSet, legend, true, true, true);
    fuzzsupport::checkGeoSet(geoSet, "legend");
    geoLegend_applyLegendFile(geoSet, legend);
    fuzzsupport::checkGeoSet(geoSet, "applied");
    geoLegendLoadLegFile(geoSet, legend, true, false, false);
    fuzzsupport::checkGeoSet(geoSet, "added");
    geoLegendSortLegByLegFile(geoSet, 0, legend);
    fuzzsupport::checkGeoSet(geoSet, "ordered");
    if (!geoSet.aLayers.empty()) {
        geoLegend_loadLayerData(geoSet, 0, true);
        fuzzsupport::checkGeoSet(geoSet, "reload");
    }
    geoRaster_freeRasters();
    geoZData_finalize();
    geoZData_initialize();
    return 0;
}
