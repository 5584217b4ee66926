// The NEPLAN tab-separated export (".cde"): the whole file, a reload of one layer, and the post-pass
// that extends the elements to the nodes their node columns name.
//
// Checks: the geo set keeps the data model's rules after each step.

#include "formats/datasourceneplan.h"
#include "fuzz/support/readerfixture.h"

void fuzzsupport::setUp() { setUpReaders(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzsupport::ReaderTarget target{
        QStringLiteral("net.cde"),
        [](TGeoSet& geoSet, const QString& file) { datasourceNeplan_loadLayer(geoSet, -1, file); },
        datasourceNeplan_connectLinesToNodes,
        {}};
    return fuzzsupport::runReader(data, size, target);
}
