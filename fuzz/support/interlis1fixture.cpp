/*
 * Runs one INTERLIS 1 reader over an input written as transfer.itf: a whole load with the shared
 * model file, a check of one layer per model table, then one layer emptied and loaded again. The
 * reader's clear ends each run.
 */
#include "fuzz/support/interlis1fixture.h"

#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/interlisdefreader.h"

namespace fuzzsupport {

namespace {

constexpr size_t kMaxInput = 128 * 1024;

} // namespace

int interlis1Transfer(const uint8_t* data, size_t size, const Interlis1Reader& reader)
{
    // Returning -1 keeps oversized inputs out of the corpus.
    if (size > kMaxInput) return -1;
    const QString file = writeFile(QStringLiteral("transfer.itf"), bytes(data, size));
    // The content test's result is unused; only its run on the input matters.
    datasourceInterlis_isInterlis1File(file);

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    reader.load(geoSet, -1, file, interlis1ModelFile());
    FUZZ_CHECK(geoSet.aLayers.size() == reader.model().aTables.size(),
               QStringLiteral("%1 layers for %2 tables").arg(geoSet.aLayers.size()).arg(reader.model().aTables.size()));
    checkGeoSet(geoSet, "load");

    if (!geoSet.aLayers.empty()) {
        // The reloaded layer follows from the input size: 10 bytes over 3 layers reloads layer 1.
        const int layer = int(size % geoSet.aLayers.size());
        TLayer& l = geoSet.aLayers[size_t(layer)];
        l.elementCount = 0;
        l.aElements.clear();
        l.aPoints.clear();
        reader.load(geoSet, layer, QString(), QString());
        checkGeoSet(geoSet, "reload");
    }
    reader.clear();
    return 0;
}

} // namespace fuzzsupport
