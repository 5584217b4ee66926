// The ISYBAU exchange file reader: the input as a ".k" master data file read into its three layers.
//
// Checks: the geo set keeps the data model's rules; three layers and no more.

#include "formats/datasourceisybau.h"
#include "fuzz/support/readerfixture.h"
#include "geodata/geodata.h"

void fuzzsupport::setUp() { setUpReaders(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzsupport::ReaderTarget target{
        QStringLiteral("net.k"),
        [](TGeoSet& geoSet, const QString& file) {
            datasourceIsybau_loadLayer(geoSet, -1, file);
            FUZZ_CHECK(geoSet.aLayers.size() == 3, QString::number(geoSet.aLayers.size()));
        },
        {},
        datasourceIsybau_clear};
    return fuzzsupport::runReader(data, size, target);
}
