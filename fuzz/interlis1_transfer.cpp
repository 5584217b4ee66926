// The INTERLIS 1 transfer reader that holds the file's lines: all tables of an .itf file read with the
// model of the fuzz targets, then one layer loaded again from the held lines.
//
// Checks: one layer per model table; the geo set keeps the data model's rules.

#include <QString>

#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/interlis1fixture.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"

namespace {

constexpr size_t kMaxInput = 128 * 1024;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::initialize();
    fuzzsupport::interlis1ModelFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    const QString file = fuzzsupport::writeFile(QStringLiteral("transfer.itf"), fuzzsupport::bytes(data, size));
    datasourceInterlis_isInterlis1File(file);

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    datasourceInterlis_loadLayer(geoSet, -1, file, fuzzsupport::interlis1ModelFile());
    FUZZ_CHECK(geoSet.aLayers.size() == datasourceInterlis_model().aTables.size(),
               QStringLiteral("%1 layers for %2 tables").arg(geoSet.aLayers.size()).arg(datasourceInterlis_model().aTables.size()));
    fuzzsupport::checkGeoSet(geoSet, "load");

    if (!geoSet.aLayers.empty()) {
        const int layer = int(size % geoSet.aLayers.size());
        TLayer& l = geoSet.aLayers[size_t(layer)];
        l.elementCount = 0;
        l.aElements.clear();
        l.aPoints.clear();
        datasourceInterlis_loadLayer(geoSet, layer, QString());
        fuzzsupport::checkGeoSet(geoSet, "reload");
    }
    datasourceInterlis_clear();
    return 0;
}
