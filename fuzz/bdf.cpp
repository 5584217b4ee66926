// The binary layer file: an input is a ".bdf" file, read whole, then each layer reloaded from it; each
// layer is then written with the binary writer and read back, and read once more through a catalogue
// (".dbf") that names the file for its table.
//
// Checks: the geo set keeps the data model's rules after every read; what the writer writes reads back
// with the same columns and elements.

#include <QFile>
#include <QString>
#include <algorithm>

#include "formats/datasourcebinary.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"

void fuzzsupport::setUp() { initializeFormats(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    const QString file = fuzzsupport::writeFile(QStringLiteral("input.bdf"), fuzzsupport::bytes(data, size));
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    fuzzsupport::loadAndReload(geoSet, datasourceBinary_loadLayer, file);

    const QString saved = fuzzsupport::folder() + QStringLiteral("/saved.bdf");
    for (int l = 0; l < std::min<int>(int(geoSet.aLayers.size()), 4); ++l) {
        QFile::remove(saved); // a new file: no load of this run read the one before
        if (!datasourceBinary_saveLayer(geoSet, l, saved)) continue;
        fuzzsupport::checkLoadedGeoSet(geoSet, "saved");
        const TLayer& layer = geoSet.aLayers[size_t(l)];
        TGeoSet back;
        geoData_initGeoSet(back);
        datasourceBinary_loadLayer(back, -1, saved);
        fuzzsupport::checkLoadedGeoSet(back, "read back");
        FUZZ_CHECK(back.aLayers.size() == 1, QStringLiteral("%1 tables read back").arg(back.aLayers.size()));
        const TLayer& b = back.aLayers[0];
        FUZZ_CHECK(b.tableName == layer.tableName, b.tableName + QStringLiteral(" read back for ") + layer.tableName);
        FUZZ_CHECK(b.aColumns.size() == layer.aColumns.size(),
                   QStringLiteral("%1 columns written, %2 read back").arg(layer.aColumns.size()).arg(b.aColumns.size()));
        FUZZ_CHECK(b.elementCount == layer.elementCount,
                   QStringLiteral("%1 elements written, %2 read back").arg(layer.elementCount).arg(b.elementCount));
    }

    // Through a catalogue: the first table, found by its name.
    if (!geoSet.aLayers.empty()) {
        const QString table = geoSet.aLayers[0].tableName;
        const QString catalogue = fuzzsupport::writeFile(
            QStringLiteral("input.dbf"), "datatable1=" + table.toUtf8() + "\r\ndatafile1=input.bdf\r\n");
        TGeoSet viaCatalogue;
        geoData_initGeoSet(viaCatalogue);
        const int l = geoData_addLayer(viaCatalogue);
        viaCatalogue.aLayers[0].tableName = table;
        viaCatalogue.aLayers[0].dataFilename = catalogue;
        datasourceDbf_loadLayer(viaCatalogue, l, QString());
        fuzzsupport::checkLoadedGeoSet(viaCatalogue, "catalogue");
    }
    return 0;
}
