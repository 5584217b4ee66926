// The delimited text reader: the input as a ".csv" file read into a new layer, then that layer
// reloaded from its file; the header line split on its own as well.
//
// Checks: the geo set keeps the data model's rules after each step; a point layer's elements have
// at most one point each.

#include "formats/datasourcetxt.h"
#include "fuzz/support/readerfixture.h"
#include "geodata/geodata.h"

void fuzzsupport::setUp() { setUpReaders(); }

namespace {

void checkPoints(TGeoSet& geoSet)
{
    for (const TLayer& layer : geoSet.aLayers)
        for (int e = 0; e < layer.elementCount; ++e) {
            const TElement& el = layer.aElements[size_t(e)];
            FUZZ_CHECK(el.startPointIndex == el.endPointIndex,
                       QStringLiteral("element %1 holds the points %2..%3").arg(e).arg(el.startPointIndex).arg(el.endPointIndex));
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzsupport::ReaderTarget target{
        QStringLiteral("table.csv"),
        [](TGeoSet& geoSet, const QString& file) {
            datasourceTxt_loadLayer(geoSet, -1, file);
            checkPoints(geoSet);
        },
        checkPoints,
        {}};
    const QByteArray input = fuzzsupport::bytes(data, size);
    const QString header = QString::fromLatin1(input.left(input.indexOf('\n') < 0 ? 4096 : input.indexOf('\n')));
    TStringList fields;
    datasourceTxt_splitLine(header, fields, datasourceTxt_chooseDelimiter(header));
    return fuzzsupport::runReader(data, size, target);
}
