// The DXF reader: a drawing loaded as a whole, then reloaded into a layer that stands for one DXF
// layer of it (the held file and its block symbols are used again, the entities are filtered). An
// input may carry the drawing's ".inf" world file after a line "==inf==".
//
// Checks: the geo set keeps the data model's rules after each load; no coordinate the reader stores
// is not-a-number; the load leaves the loading flag cleared.

#include <QString>
#include <cmath>

#include "formats/datasourcedxf.h"
#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/growth.h"
#include "geodata/geodata.h"

namespace {

// Inputs beyond this size only make the runs slower.
constexpr size_t kMaxInput = 128 * 1024;

void checkPoints(const TGeoSet& geoSet, const char* context)
{
    for (const TLayer& layer : geoSet.aLayers)
        for (int i = 0; i < layer.pointCount && size_t(i) < layer.aPoints.size(); ++i) {
            const TPnt& p = layer.aPoints[size_t(i)];
            FUZZ_CHECK(!std::isnan(p.x) && !std::isnan(p.y),
                       QStringLiteral("%1: point %2 of layer '%3' is not a number").arg(QString::fromUtf8(context)).arg(i).arg(layer.tableName));
        }
}

} // namespace

void fuzzsupport::setUp()
{
    // No line style settings of the machine: the settings file is looked for in the input folder.
    datasourceDxf_setSettingsFolder(fuzzsupport::folder());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    QByteArray drawing, inf;
    fuzzsupport::splitAtMarker(fuzzsupport::bytes(data, size), "inf", drawing, inf);
    fuzzsupport::writeFile(QStringLiteral("drawing.inf"), inf);
    const QString file = fuzzsupport::writeFile(QStringLiteral("drawing.dxf"), drawing);

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    datasourceDxf_clearFileCache();
    datasourceDxf_loadLayer(geoSet, -1, file);
    FUZZ_CHECK(!geoData_isLoading, QStringLiteral("load left the loading flag set"));
    FUZZ_CHECK(geoSet.aLayers.size() == 1, QStringLiteral("%1 layers").arg(geoSet.aLayers.size()));
    fuzzsupport::checkGeoSet(geoSet, "load");
    checkPoints(geoSet, "load");
    fuzzsupport::noteGrowth(geoSet.aLayers[0].pointCount, size);

    // A layer for the DXF layer of the first element (or "0"), reloaded from the held file.
    QString dxfLayer = QStringLiteral("0");
    if (geoSet.aLayers[0].elementCount > 0) dxfLayer = geoData_getValue(geoSet.aLayers[0].aElements[0], 0);
    if (dxfLayer.isEmpty() || dxfLayer.contains(u".dxf", Qt::CaseInsensitive)) dxfLayer = QStringLiteral("0");
    const int reload = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(reload)].tableName = dxfLayer;
    geoSet.aLayers[size_t(reload)].layerName = dxfLayer;
    geoSet.aLayers[size_t(reload)].dataFilename = file;
    datasourceDxf_loadLayer(geoSet, reload, QString());
    FUZZ_CHECK(!geoData_isLoading, QStringLiteral("reload left the loading flag set"));
    fuzzsupport::checkGeoSet(geoSet, "reload");
    checkPoints(geoSet, "reload");
    FUZZ_CHECK(geoSet.aLayers[size_t(reload)].elementCount <= geoSet.aLayers[0].elementCount,
               QStringLiteral("the filtered reload has %1 elements, the whole file %2")
                   .arg(geoSet.aLayers[size_t(reload)].elementCount)
                   .arg(geoSet.aLayers[0].elementCount));
    datasourceDxf_clearFileCache();
    return 0;
}
