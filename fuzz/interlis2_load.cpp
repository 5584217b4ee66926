// The whole INTERLIS 2 transfer load from a file: recognising, splitting into part files and reading
// the parts into a geo set, then reloading one layer. An input may carry an import configuration
// after a line "==importcfg==".
//
// Checks: the geo set keeps the data model's rules, the objects left out name lines of the transfer
// and make the load partial, and no part file stays behind.

#include <QString>

#include "foundation/filefunc.h"
#include "fuzz/support/fuzzsupport.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis2.h"
#include "platform/filesystem.h"

namespace {

// Inputs beyond this size only make the runs slower.
constexpr size_t kMaxInput = 256 * 1024;

void checkNoPartFilesLeft()
{
    for (const PlatformFolderEntry& e : platform_listFolder(fileFunc_getTempFolder()))
        FUZZ_CHECK(e.isFolder, QStringLiteral("file left in the temporary folder: ") + e.name);
}

} // namespace

void fuzzsupport::setUp()
{
    // Small parts, so that continuation files are made and read as well.
    datasourceInterlis2_partLineLimit = 40;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    QByteArray transfer, config;
    fuzzsupport::splitAtMarker(fuzzsupport::bytes(data, size), "importcfg", transfer, config);
    fuzzsupport::writeFile(QStringLiteral("transfer.importcfg"), config);
    const QString file = fuzzsupport::writeFile(QStringLiteral("transfer.xtf"), transfer);

    datasourceInterlis2_isInterlis2File(file);
    datasourceInterlis2_getModelName(file);
    QString model, models;
    datasourceInterlis2_getModelNames(model, models, file);

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const TInterlis2Load load = datasourceInterlis2_load(geoSet, -1, file);
    const TInterlis2LoadStatus status = load.status;
    FUZZ_CHECK(status == ilsOk || status == ilsPartial || status == ilsFailed, QString::number(int(status)));
    // An object left out makes the load partial (or failed), and names a line of the transfer.
    FUZZ_CHECK(load.objectsNotRead.empty() || status != ilsOk, QStringLiteral("objects not read in a whole load"));
    const qint64 lines = transfer.count('\n') + transfer.count('\r') + 1;  // however its lines end
    for (const TInterlis2ObjectNotRead& o : load.objectsNotRead)
        FUZZ_CHECK(o.line >= 0 && o.line <= lines, QStringLiteral("object not read on line %1 of %2").arg(o.line).arg(lines));
    fuzzsupport::checkGeoSet(geoSet, "load");
    checkNoPartFilesLeft();

    if (!geoSet.aLayers.empty()) {
        const int layer = int(size % geoSet.aLayers.size());
        datasourceInterlis2_loadLayer(geoSet, layer, QString());
        fuzzsupport::checkGeoSet(geoSet, "reload");
        checkNoPartFilesLeft();
    }
    datasourceInterlis2_freeTree();
    return 0;
}
