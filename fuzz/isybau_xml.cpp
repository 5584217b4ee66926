// The ISYBAU XML reader: the content test and the whole file read into its node and edge layers.
//
// Checks: the geo set keeps the data model's rules; the two layers, or none for a file that yields
// nothing at all.

#include "formats/datasourceisybauxml.h"
#include "fuzz/support/readerfixture.h"
#include "geodata/geodata.h"

void fuzzsupport::setUp() { setUpReaders(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzsupport::ReaderTarget target{
        QStringLiteral("net.xml"),
        [](TGeoSet& geoSet, const QString& file) {
            datasourceIsybauXml_isIsybauXmlFile(file);
            datasourceIsybauXml_loadLayer(geoSet, -1, file);
            FUZZ_CHECK(geoSet.aLayers.size() == 2 || geoSet.aLayers.empty(), QString::number(geoSet.aLayers.size()));
        },
        {},
        {}};
    return fuzzsupport::runReader(data, size, target);
}
