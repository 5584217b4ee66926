// The CAD drawing reader on a MicroStation DGN drawing, through GDAL's DGN driver: the whole drawing
// as its five layers, then one of them reloaded.
//
// Checks: five layers; the geo set keeps the data model's rules after each load; no element holds
// more points than a piece may; a reload gives its layer the elements the whole load gave it.

#include <QString>

#include "formats/datasourcecad.h"
#include "fuzz/support/fuzzsupport.h"
#include "geodata/geodata.h"

namespace {

// Inputs beyond this size only make the runs slower.
constexpr size_t kMaxInput = 64 * 1024;

void checkPieces(const TGeoSet& geoSet, const char* context)
{
    for (int l = 0; l < int(geoSet.aLayers.size()); ++l)
        for (int e = 0; e < geoSet.aLayers[size_t(l)].elementCount; ++e) {
            const size_t n = geoData_getElemPoints(geoSet, l, e).size();
            FUZZ_CHECK(n <= size_t(datasourceCad_maxPiecePoints),
                       QStringLiteral("%1: element %2 of layer %3 has %4 points").arg(QString::fromUtf8(context)).arg(e).arg(l).arg(n));
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    const QString file = fuzzsupport::writeFile(QStringLiteral("drawing.dgn"), fuzzsupport::bytes(data, size));

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    datasourceCad_loadLayer(geoSet, -1, file);
    FUZZ_CHECK(geoSet.aLayers.size() == 5, QStringLiteral("%1 layers").arg(geoSet.aLayers.size()));
    FUZZ_CHECK(!geoData_isLoading, QStringLiteral("load left the loading flag set"));
    fuzzsupport::checkGeoSet(geoSet, "load");
    checkPieces(geoSet, "load");

    const int source = int(size % 5);
    const int whole = geoSet.aLayers[size_t(source)].elementCount;
    const int reload = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(reload)].tableName = geoSet.aLayers[size_t(source)].tableName;
    geoSet.aLayers[size_t(reload)].dataFilename = file;
    datasourceCad_loadLayer(geoSet, reload, QString());
    fuzzsupport::checkGeoSet(geoSet, "reload");
    checkPieces(geoSet, "reload");
    FUZZ_CHECK(geoSet.aLayers[size_t(reload)].elementCount == whole,
               QStringLiteral("layer %1: %2 elements on reload, %3 in the whole load")
                   .arg(geoSet.aLayers[size_t(reload)].tableName)
                   .arg(geoSet.aLayers[size_t(reload)].elementCount)
                   .arg(whole));
    return 0;
}
