// Tiled layers: an input is a tiling schema, then after a line "==grid==" the grid file (VXM text)
// and after a line "==tile==" the data of every tile, in the folder of each spelling of its name (VXM
// text, or a binary layer file when the schema says "filetype=bdf"). The tables of the tile data
// become tiled layers; the tiles of the grid are loaded, one is dropped, and the layers are reloaded
// from the tiles still loaded.
//
// Checks: the geo set keeps the data model's rules after every step.

#include <QDir>
#include <QString>
#include <algorithm>

#include "formats/datasourcebinary.h"
#include "formats/datasourcevxm.h"
#include "formats/datasourcevxmtiling.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"

namespace {

// A tile name the schema folder can hold as a folder of its own.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name.size() < 64 && !name.contains(u'/') && !name.contains(u'\\')
           && !name.contains(QStringLiteral("..")) && !name.contains(QChar(0)) && name != u".";
}

QString write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    return path;
}

} // namespace

void fuzzsupport::setUp() { initializeFormats(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    QByteArray schemaText, rest, grid, tile;
    fuzzsupport::splitAtMarker(fuzzsupport::bytes(data, size), "grid", schemaText, rest);
    fuzzsupport::splitAtMarker(rest, "tile", grid, tile);

    const QString folder = fuzzsupport::folder() + QStringLiteral("/tiles");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString schema = write(folder + QStringLiteral("/schema.tvxm"), schemaText);
    write(folder + QStringLiteral("/grid.vxm"), grid);

    // The tables of the tile data name the tiled layers.
    const bool binary = schemaText.toLower().contains("filetype=bdf");
    const QString tileSample = write(folder + (binary ? QStringLiteral("/sample.bdf") : QStringLiteral("/sample.vxm")), tile);
    TGeoSet tables;
    geoData_initGeoSet(tables);
    if (binary) datasourceBinary_loadLayer(tables, -1, tileSample);
    else datasourceVxm_loadLayer(tables, -1, tileSample);
    datasourceVxm_freeLineCache();

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    geoSet.geoSetName = QStringLiteral("fuzz");
    // A view of 1000 by 1000 world units at the scale number 1000.
    geoSet.scalePixelToMeter = 3;
    geoSet.screenMinX = 0;
    geoSet.screenMinY = 0;
    geoSet.drawScreenXH = 3000;
    geoSet.drawScreenYH = 3000;
    for (int t = 0; t < std::min<int>(int(tables.aLayers.size()), 4); ++t) {
        const int l = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(l)];
        layer.tableName = tables.aLayers[size_t(t)].tableName;
        layer.layerName = layer.tableName;
        layer.dataFilename = schema;
        layer.isDisplay = true;
        datasourceVxmTiling_loadLayer(geoSet, l, schema);
        fuzzsupport::checkGeoSet(geoSet, "tiled layer");
    }
    if (datasourceVxmTiling_tileSets().empty()) return 0;

    // Every tile holds the tile data, in the folder of each spelling of its name.
    int tiles = 0;
    for (const TTile& t : datasourceVxmTiling_tileSets()[0].aTiles) {
        if (!isPlainName(t.name) || ++tiles > 16) continue;
        for (const QString& folderName : t.folderNames) {
            if (!isPlainName(folderName)) continue;
            QDir().mkpath(folder + u'/' + folderName);
            for (const TLayer& layer : geoSet.aLayers)
                if (isPlainName(layer.tableName))
                    write(folder + u'/' + folderName + u'/' + layer.tableName
                              + (binary ? QStringLiteral(".bdf") : QStringLiteral(".vxm")),
                          tile);
        }
    }
    datasourceVxmTiling_requestTilesForRect(geoSet, QString(), true, -1e9, -1e9, 1e9, 1e9);
    fuzzsupport::checkGeoSet(geoSet, "tiles loaded");
    datasourceVxmTiling_loadTilesForView(geoSet);
    fuzzsupport::checkGeoSet(geoSet, "tiles of the view");
    unloadUnusedTile(geoSet, 0);
    fuzzsupport::checkGeoSet(geoSet, "tile dropped");
    for (int l = 0; l < int(geoSet.aLayers.size()); ++l) {
        fuzzsupport::emptyLayer(geoSet, l);
        datasourceVxmTiling_loadLayer(geoSet, l, schema);
        datasourceVxmTiling_reloadLayerFromTiles(geoSet, l);
        fuzzsupport::checkGeoSet(geoSet, "reload from tiles");
    }
    datasourceVxmTiling_forgetTileSets(geoSet);
    return 0;
}
