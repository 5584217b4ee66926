// The ALKIS (NAS) reader: the content test, the whole file with one layer per feature type, and a
// reload of one layer (which reuses the parsed tree of the same file).
//
// Checks: the geo set keeps the data model's rules after each step; one layer per scanned type.

#include "formats/datasourcealkis.h"
#include "fuzz/support/readerfixture.h"
#include "geodata/geodata.h"

void fuzzsupport::setUp() { setUpReaders(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzsupport::ReaderTarget target{
        QStringLiteral("nas.xml"),
        [](TGeoSet& geoSet, const QString& file) {
            datasourceXmlAlkis_isAlkisFile(file);
            datasourceXmlAlkis_loadLayer(geoSet, -1, file);
            FUZZ_CHECK(geoSet.aLayers.size() <= datasourceXmlAlkis_layers().size(),
                       QStringLiteral("%1 layers of %2 types")
                           .arg(geoSet.aLayers.size())
                           .arg(datasourceXmlAlkis_layers().size()));
        },
        {},
        datasourceXmlAlkis_clear};
    return fuzzsupport::runReader(data, size, target);
}
