// The SQD survey data reader: the input read as a ".sqd" file (line, point, text and data layers)
// and as a ".sqs" file (data layer only); each load saves its layers as VXM files beside the input,
// and one layer is then reloaded from such a file.
//
// Checks: the geo set keeps the data model's rules after each step.

#include "formats/datasourcesqd.h"
#include "fuzz/support/readerfixture.h"
#include "geodata/geodata.h"

void fuzzsupport::setUp() { setUpReaders(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto load = [](TGeoSet& geoSet, const QString& file) { datasourceSqd_loadLayer(geoSet, -1, file); };
    static const fuzzsupport::ReaderTarget sqd{QStringLiteral("t.sqd"), load, {}, {}};
    static const fuzzsupport::ReaderTarget sqs{QStringLiteral("t.sqs"), load, {}, {}};
    const int rc = fuzzsupport::runReader(data, size, sqd);
    if (rc != 0) return rc;
    return fuzzsupport::runReader(data, size, sqs);
}
