// The VXM text reader: an input is a VXM file, read whole, then each layer reloaded from it (the line
// cache of the file); every layer is then written with the VXM writer and read back.
//
// Checks: the geo set keeps the data model's rules after every read; what the writer writes reads back
// as the same tables, with the same columns and as many elements as were not deleted (all of them in a
// table with a "lasteditstate" column).

#include <QString>
#include <algorithm>
#include <cmath>

#include "formats/datasourcevxm.h"
#include "foundation/strings.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"

namespace {

// The elements the writer writes: those not deleted, and every one of a layer whose "lasteditstate"
// column holds the state of its deleted ones.
int liveElements(const TLayer& layer)
{
    bool keepsDeleted = false;
    for (const TColumn& c : layer.aColumns)
        keepsDeleted = keepsDeleted || strings_compareText(c.name, u"lasteditstate") == 0;
    int n = 0;
    for (int e = 0; e < std::min<int>(layer.elementCount, int(layer.aElements.size())); ++e)
        if (keepsDeleted || !layer.aElements[size_t(e)].isDeleted)
            ++n;
    return n;
}

} // namespace

void fuzzsupport::setUp() { initializeFormats(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    const QString file = fuzzsupport::writeFile(QStringLiteral("input.vxm"), fuzzsupport::bytes(data, size));

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    fuzzsupport::loadAndReload(geoSet, datasourceVxm_loadLayer, file);

    // The layers as the writer writes them, read back.
    const QString saved = fuzzsupport::folder() + QStringLiteral("/saved.vxm");
    datasourceVxm_saveGeoSet(geoSet, saved, false, NAN, NAN, NAN, NAN);
    TGeoSet back;
    geoData_initGeoSet(back);
    datasourceVxm_freeLineCache();
    datasourceVxm_loadLayer(back, -1, saved);
    fuzzsupport::checkLoadedGeoSet(back, "saved");
    FUZZ_CHECK(back.aLayers.size() == geoSet.aLayers.size(),
               QStringLiteral("%1 tables written, %2 read back").arg(geoSet.aLayers.size()).arg(back.aLayers.size()));
    for (size_t l = 0; l < back.aLayers.size(); ++l) {
        const TLayer& a = geoSet.aLayers[l];
        const TLayer& b = back.aLayers[l];
        FUZZ_CHECK(b.aColumns.size() == a.aColumns.size(),
                   QStringLiteral("table %1: %2 columns written, %3 read back")
                       .arg(l)
                       .arg(a.aColumns.size())
                       .arg(b.aColumns.size()));
        FUZZ_CHECK(b.elementCount == liveElements(a), QStringLiteral("table %1: %2 elements written, %3 read back")
                                                          .arg(l)
                                                          .arg(liveElements(a))
                                                          .arg(b.elementCount));
    }

    datasourceVxm_freeLineCache();
    return 0;
}
