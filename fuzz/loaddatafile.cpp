// Loading a file by its extension: the first byte of an input chooses the extension (from the
// extensions of the readers of the formats library and the INTERLIS readers), the rest is the file.
// It is loaded whole into a geo set, then each layer is reloaded from its data file.
//
// Checks: the geo set keeps the data model's rules, and every stored point lies before its layer's
// point count, after the load (with the passes that end it, such as the NEPLAN post-pass), after
// every reload and after the passes that end the reloads; the load makes no more layers than the
// layer budget of its readers allows, and no load is left running.

#include <QString>
#include <algorithm>
#include <iterator>

#include "formats/geolegend.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"

namespace {

// Files of the database and CAD drawing readers (GDAL), rasters and the tiling schema are left out:
// they have targets of their own or belong to other libraries.
const char* const kExtensions[] = {
    ".vxm", ".ptf", ".dbm",  ".vxmc", ".bdf", ".dbf", ".geojson", ".ifc", ".csv", ".txt", ".xyz",
    ".dxf", ".dxfg", ".itf", ".xtf",  ".xml", ".ili", ".sqd",     ".sqs", ".h",   ".k",   ".lk",
    ".s",   ".npl", ".cde",  ".neplst360", ".dgs",
};

} // namespace

void fuzzsupport::setUp() { initializeFormats(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    const char* ext = kExtensions[data[0] % std::size(kExtensions)];
    // The name of the DGS and SQD conversions' own files beside the input are made from it: the
    // files of the previous input go first.
    const QString file =
        fuzzsupport::writeFile(QStringLiteral("input") + QLatin1String(ext), fuzzsupport::bytes(data + 1, size - 1));

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    geoLegend_loadDataFile(geoSet, file);
    fuzzsupport::checkLoadedGeoSet(geoSet, "load");
    // Every reader of a load has a layer budget of its own; an ".xml" file goes to up to four readers.
    const int readers = QByteArrayView(ext) == ".xml" ? 4 : 1;
    FUZZ_CHECK(int(geoSet.aLayers.size()) <= readers * geoData_layersPerLoad,
               QStringLiteral("one load made %1 layers").arg(geoSet.aLayers.size()));
    FUZZ_CHECK(!geoLegend_isLoading(), QStringLiteral("a load is still marked as running"));
    for (int l = 0; l < std::min<int>(int(geoSet.aLayers.size()), 8); ++l) {
        geoLegend_loadLayerData(geoSet, l, false);
        fuzzsupport::checkLoadedGeoSet(geoSet, "reload");
    }
    geoLegend_runPostLoadPasses(geoSet);
    fuzzsupport::checkLoadedGeoSet(geoSet, "after");
    return 0;
}
