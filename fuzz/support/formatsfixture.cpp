/*
 * Prepares the format modules and runs one reader's load-then-reload round. initializeFormats
 * starts the modules once per process, and resetFormats must run before each input so that files
 * and caches left by the previous input do not change the next. loadAndReload does the reader's
 * whole-file load, then uses emptyLayer to clear each new layer before reading it again by its
 * index, checking the geo set after every step.
 */
#include "fuzz/support/formatsfixture.h"

#include "database/init.h"
#include "formats/datasourcevxm.h"
#include "formats/datasourcevxmtiling.h"
#include "formats/geolegend.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "mapview/init.h"
#include "platform/system.h"

#include <QDir>
#include <algorithm>

namespace fuzzsupport {

void initializeFormats()
{
    // A static flag, so calls after the first return at once.
    static bool done = false;
    if (done) return;
    done = true;
    database_initialize();
    mapview_initialize();
    geoLegend_initialize();
    geoLegend_setProgramFolder(folder());
}

void resetFormats()
{
    // Files a reader wrote beside the previous input (conversions, saves) would change what the next
    // input does.
    QDir(folder()).removeRecursively();
    // The folder is made again right after its removal, because the inputs are written into it.
    platform_makePrivateFolder(folder());
    geoLegend_freeReaderCaches();
    datasourceVxm_freeLineCache();
    datasourceVxmTiling_reset();
}

void emptyLayer(TGeoSet& geoSet, int layerIndex)
{
    // layerIndex must be a valid index into aLayers; the cast does not check it.
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    layer.aElements.clear();
    layer.aPoints.clear();
    layer.elementCount = 0;
    layer.pointCount = 0;
    layer.aColumns.clear();
    layer.isDataProcessed = false;
    layer.isInvalidData = true;
}

int loadAndReload(TGeoSet& geoSet, const LayerReader& read, const QString& fileName, int maxReloads)
{
    // Only the layers this load adds are counted and reloaded; layers already in the set are left
    // alone.
    const int before = int(geoSet.aLayers.size());
    read(geoSet, -1, fileName);
    checkLoadedGeoSet(geoSet, "load");
    const int made = int(geoSet.aLayers.size()) - before;
    FUZZ_CHECK(made <= geoData_layersPerLoad,
               QStringLiteral("one load made %1 layers, more than the %2 of its budget").arg(made).arg(geoData_layersPerLoad));
    // Example: 2 layers before, 5 made, maxReloads 8 gives reloads of layers 2 to 6; the size
    // bound stops the loop if a reload leaves fewer layers.
    for (int l = before; l < before + std::min(made, maxReloads) && l < int(geoSet.aLayers.size()); ++l) {
        emptyLayer(geoSet, l);
        // An empty file name with a layer index asks the reader to reload that layer from its own
        // data.
        read(geoSet, l, QString());
        checkLoadedGeoSet(geoSet, "reload");
    }
    return made;
}

} // namespace fuzzsupport
