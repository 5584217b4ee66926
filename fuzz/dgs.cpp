// The DGS network export: its conversion into a VXM file beside it (both passes), the load of that
// file, and a reload of one layer.
//
// Checks: the geo set keeps the data model's rules after each step.

#include <QFile>

#include "formats/datasourcedgs.h"
#include "fuzz/support/readerfixture.h"

void fuzzsupport::setUp() { setUpReaders(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzsupport::ReaderTarget target{
        QStringLiteral("net.dgs"),
        [](TGeoSet& geoSet, const QString& file) {
            // Each input is converted anew: the VXM file of the previous input must not count as its
            // conversion.
            QFile::remove(fuzzsupport::folder() + QStringLiteral("/net.vxm"));
            datasourceDgs_loadLayer(geoSet, -1, file);
        },
        {},
        {}};
    return fuzzsupport::runReader(data, size, target);
}
