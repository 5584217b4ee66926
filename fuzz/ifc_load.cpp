// The IFC reader: a model loaded as a whole (one layer per element class that has elements), then one
// of its layers reloaded from the parsed file the reader keeps. An input may carry the model's ".inf"
// world file after a line "==inf==".
//
// Checks: the geo set keeps the data model's rules after each load; a reload gives its layer at least
// the elements the whole load gave it (more only when the whole load stopped at its point budget); the
// load leaves the loading flag cleared.

#include <QString>

#include "formats/datasourceifc.h"
#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/growth.h"
#include "geodata/geodata.h"

namespace {

// Inputs beyond this size only make the runs slower.
constexpr size_t kMaxInput = 128 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    QByteArray model, inf;
    fuzzsupport::splitAtMarker(fuzzsupport::bytes(data, size), "inf", model, inf);
    fuzzsupport::writeFile(QStringLiteral("model.inf"), inf);
    const QString file = fuzzsupport::writeFile(QStringLiteral("model.ifc"), model);

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    datasourceIfc_clearCache();
    datasourceIfc_loadLayer(geoSet, -1, file);
    FUZZ_CHECK(!geoData_isLoading, QStringLiteral("load left the loading flag set"));
    fuzzsupport::checkGeoSet(geoSet, "load");
    long long points = 0;
    for (const TLayer& layer : geoSet.aLayers) points += layer.pointCount;
    fuzzsupport::noteGrowth(points, size);

    if (!geoSet.aLayers.empty()) {
        const int source = int(size % geoSet.aLayers.size());
        const int whole = geoSet.aLayers[size_t(source)].elementCount;
        const int reload = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(reload)];
        layer.tableName = geoSet.aLayers[size_t(source)].tableName;
        layer.layerName = layer.tableName;
        layer.dataFilename = file;
        datasourceIfc_loadLayer(geoSet, reload, QString());
        FUZZ_CHECK(!geoData_isLoading, QStringLiteral("reload left the loading flag set"));
        fuzzsupport::checkGeoSet(geoSet, "reload");
        FUZZ_CHECK(geoSet.aLayers[size_t(reload)].elementCount >= whole,
                   QStringLiteral("layer '%1': %2 elements on reload, %3 in the whole load")
                       .arg(layer.tableName)
                       .arg(geoSet.aLayers[size_t(reload)].elementCount)
                       .arg(whole));
    }
    datasourceIfc_clearCache();
    return 0;
}
