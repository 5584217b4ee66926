/*
 * Starts the formats modules once and runs a reader target for one input: the input written under
 * the target's file name, loaded whole into a fresh geo set, one layer reloaded through
 * geoLegend_loadLayerData, the optional after step run, then caches and reader state dropped.
 */
#include "fuzz/support/readerfixture.h"

#include "database/init.h"
#include "formats/geolegend.h"
#include "geodata/geodata.h"
#include "mapview/init.h"

namespace fuzzsupport {

void setUpReaders()
{
    static bool done = false;
    if (done) return;
    done = true;
    database_initialize();
    mapview_initialize();
    geoLegend_initialize();
}

int runReader(const uint8_t* data, size_t size, const ReaderTarget& target)
{
    if (size > kMaxReaderInput) return -1;
    const QString file = writeFile(target.fileName, bytes(data, size));

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    target.load(geoSet, file);
    checkGeoSet(geoSet, "load");

    if (!geoSet.aLayers.empty()) {
        // Example: 10 bytes over 4 layers reloads layer 2.
        const int layer = int(size % geoSet.aLayers.size());
        geoLegend_loadLayerData(geoSet, layer, false);
        checkGeoSet(geoSet, "reload");
    }
    if (target.after) {
        target.after(geoSet);
        checkGeoSet(geoSet, "after");
    }
    geoLegend_freeReaderCaches();
    // The target's own state is dropped only after the shared reader caches are freed.
    if (target.forget) target.forget();
    return 0;
}

} // namespace fuzzsupport
