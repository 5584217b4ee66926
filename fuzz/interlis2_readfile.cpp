// Reading one INTERLIS 2 part file (a transfer as the split writes it) into a geo set, then once more
// into the layer of its last object, which reuses the tree kept from the first read. An input may
// carry an import configuration after a line "==importcfg==".
//
// Checks: the geo set keeps the data model's rules.

#include <QString>

#include "fuzz/support/fuzzsupport.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis2.h"

namespace {

constexpr size_t kMaxInput = 256 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    QByteArray part, config;
    fuzzsupport::splitAtMarker(fuzzsupport::bytes(data, size), "importcfg", part, config);
    const QString cfg = fuzzsupport::writeFile(QStringLiteral("part.importcfg"), config);
    const QString file = fuzzsupport::writeFile(QStringLiteral("part.xtf"), part);

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const int last = datasourceInterlis2_readFile(geoSet, -1, file, QStringLiteral("Model.Topic.Class"), cfg, QString());
    FUZZ_CHECK(last >= -1 && last < int(geoSet.aLayers.size()),
               QStringLiteral("last layer %1 of %2").arg(last).arg(geoSet.aLayers.size()));
    fuzzsupport::checkGeoSet(geoSet, "read");
    datasourceInterlis2_countPoints(datasourceInterlis2_dataSection());
    datasourceInterlis2_getModelNameFromTree(datasourceInterlis2_tree());

    if (last >= 0) {
        datasourceInterlis2_readFile(geoSet, last, file, QString(), QString(), QString());
        fuzzsupport::checkGeoSet(geoSet, "read again");
    }
    datasourceInterlis2_freeTree();
    return 0;
}
