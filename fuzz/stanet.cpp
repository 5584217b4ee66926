// The STANET export (".csv"): the content test, the whole file with its node and bend-point tables,
// and a reload of one layer (which the dispatcher gives to the STANET reader or, for a file that is
// no STANET export, to the delimited-text reader).
//
// Checks: the geo set keeps the data model's rules after each step.

#include "formats/datasourcestanet.h"
#include "fuzz/support/readerfixture.h"

void fuzzsupport::setUp() { setUpReaders(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzsupport::ReaderTarget target{
        QStringLiteral("net.csv"),
        [](TGeoSet& geoSet, const QString& file) {
            datasourceStanet_isStanetFile(file);
            datasourceStanet_loadLayer(geoSet, -1, file);
        },
        {},
        datasourceStanet_freeNodeTables};
    return fuzzsupport::runReader(data, size, target);
}
