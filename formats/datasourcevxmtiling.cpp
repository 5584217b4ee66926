/*
 * Keeps one process-wide list of tile sets, each read from a tiling schema and a grid file into
 * named tiles with extents, and loads or drops a layer's data tile by tile as the view moves.
 * readTilingSchema turns the schema keys and the grid's elements into tiles. loadTilesForView
 * derives a rectangle from the screen, requestTilesForRect runs load passes one at a time,
 * loadTilesForRect picks the tiles touching the rectangle, and loadTile reads each tiled layer's
 * table from the tile's folders through the VXM or BDF reader, recording counts, memory and times.
 * When too many loads stand, unloadUnusedTile drops the longest-unused loaded tile outside the
 * view; set and tile indices are checked again after each load, as the set list can change
 * meanwhile.
 */
#include "formats/datasourcevxmtiling.h"

#include "formats/datasourcebinary.h"
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "geodata/geodata.h"
#include "geodata/geoqueries.h"
#include "geodata/geotransform.h"
#include "geodata/layertransform.h"
#include "geodata/postload.h"
#include "mapview/navigation.h"
#include "platform/clock.h"
#include "platform/wholefile.h"

#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <exception>
#include <array>
#include <stdexcept>

namespace {

const QString kModule = QStringLiteral("datasourceVxmTiling");

// sets holds the tile sets of every geo set; nextTileId hands each grid tile an id unique across
// all sets, from 1 up; passRunning and passWanted let requestTilesForRect fold a request made
// during a running pass into one more pass.
struct TilingState {
    std::vector<TTileSets> sets;
    int nextTileId = 1;
    bool passRunning = false;
    bool passWanted = false;
};
// A function-local static, built on first use and shared by every function here;
// datasourceVxmTiling_reset puts it back to its starting values.
TilingState& state()
{
    static TilingState s;
    return s;
}

void trace(int level, const QString& text) { debugMessage_write(kModule, level, text); }

// An EFileError gives its own message text; any other exception gives what(), read as UTF-8.
QString errorText(const std::exception& e)
{
    if (const auto* f = dynamic_cast<const EFileError*>(&e))
        return f->message();
    return QString::fromUtf8(e.what());
}

qint64 nowMs() { return platform_clock().monotonicMs(); }

qint64 usedMemory() { return windowsFunc_getUsedMemory(); }

// Milliseconds from an earlier date-time to now.
qint64 ageMs(TDateTime then) { return qint64(std::llround((dateTime_now() - then) * 86400000.0)); }

// Closed intervals on both axes, so sharing only an edge counts: a tile with xl 0, xh 10 touches a
// rectangle with xl 10, since 10 <= 10 and 10 >= 0.
bool touches(const TTile& t, double xl, double yl, double xh, double yh)
{
    return xl <= t.xh && yl <= t.yh && xh >= t.xl && yh >= t.yl;
}

// Both indices must lie inside the current list; callers call this again after any step that may
// have changed the sets.
bool validTile(int setIndex, int tileIndex)
{
    auto& sets = state().sets;
    return setIndex >= 0 && size_t(setIndex) < sets.size() && tileIndex >= 0 &&
           size_t(tileIndex) < sets[size_t(setIndex)].aTiles.size();
}

// A layer of the geo set whose data file is the set's schema.
bool isTiledLayer(const TGeoSet& geoSet, int layerIndex, const TTileSets& set)
{
    // layerIndex is not checked here: every caller passes an index below aLayers.size().
    return strings_compareText(geoSet.aLayers[size_t(layerIndex)].dataFilename, set.tvxmFilename) == 0;
}

// loadTile appends each table as ";name", so the list starts with a separator; SkipEmptyParts
// keeps that from giving an empty entry. The match is exact, so callers pass names already folded
// with text_lowerAZ.
bool tableListed(const TTile& tile, const QString& lowerTable)
{
    return tile.loadedTablenameList.split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(lowerTable);
}

// Tile names become folder names below the schema's folder: a name that could lead elsewhere (or is
// empty, which would name the schema's folder itself) makes no tile.
bool isSafeTileName(const QString& name)
{
    // ".." is refused anywhere in the name, so "a..b" makes no tile either.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QStringLiteral(".."));
}

// For tilePath "/maps/roads", folder "A1", table "streets" and ext ".vxm" this gives
// "/maps/roads/A1/streets.vxm".
QString tileDataFile(const TTileSets& set, const QString& folderName, const QString& tableName, const QString& ext)
{
    return set.tilePath + QLatin1Char('/') + folderName + QLatin1Char('/') + tableName + ext;
}

// The data files of a table for a tile as they exist: one from the folder of each spelling of the
// tile's name, each file once (a spelling without a folder of its own finds another's). A file that is
// no regular file (a device, a pipe) is not read, with a trace line.
QStringList existingTileDataFiles(const TTileSets& set, const TTile& tile, const QString& tableName, const QString& ext)
{
    QStringList files;
    for (const QString& folderName : tile.folderNames) {
        const QString existing = fileFunc_findExistingFile(tileDataFile(set, folderName, tableName, ext));
        // On a file system that ignores letter case two spellings resolve to the same existing
        // file; the contains check keeps it from being read twice.
        if (existing.isEmpty() || files.contains(existing))
            continue;
        if (platform_fileStamp(existing).exists)
            files << existing;
        else
            trace(0, QStringLiteral("Tile data file '%1' is no regular file; it is not read.").arg(existing));
    }
    return files;
}

// The grid file as the schema names it, looked for from the schema's folder.
QString resolveFromFolder(const QString& name, const QString& folder)
{
    // The name is looked up from the folder first, then made absolute against that same folder.
    const QString found = fileFunc_findFileInPaths(name, folder, true);
    return fileFunc_resolveRelativePath(found, folder);
}

void resetTile(TTile& tile, const TTileSets& set)
{
    tile.isLoaded = false;
    tile.loadedTablenameList.clear();
    // One above maxScale, with the current time as last use, no memory and no table listed: the
    // state of a tile that holds no data.
    tile.actLoadedScale = set.maxScale + 1;
    tile.dtLastUseTime = dateTime_now();
    tile.usedMemory = 0;
    tile.aLoadedTileInfos.clear();
}

// After a tile table was appended: the post-load processing of the new elements (unless the reader
// ran it) and, when the geo set has a transformation, the transformation of them.
void finishTileLoad(TGeoSet& geoSet, int layerIndex, int firstNew, bool processed)
{
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    // processed is true for the BDF reader, which leaves the post-load step to the caller's flag;
    // a firstNew at or past elementCount means the load appended no element.
    if (!processed && firstNew >= 0 && firstNew < layer.elementCount)
        geoData_processDataAfterLoad(geoSet, layerIndex, firstNew, -1);
    // The layer counts as valid once a tile table was read, even when that table added nothing.
    layer.isInvalidData = false;
    // Applied forward (reverse false) to the new elements only, so the stored tile data ends up in
    // the geo set's transformed coordinates; loadTilesForView takes the view back through the
    // inverse.
    if (firstNew >= 0 && firstNew < layer.elementCount && geoTransform_hasTransformation(geoSet)) {
        double px, py, ox, oy, sc, an;
        geoTransform_getTransformation(geoSet, px, py, ox, oy, sc, an);
        datasourceVxmTiling_transformElements(geoSet, layerIndex, firstNew, false, false, px, py, ox, oy, sc, an);
    }
}

// Loads the layer's table of the tile by the set's kind.
void loadTileTable(TGeoSet& geoSet, int layerIndex, int setIndex, int tileIndex)
{
    // isBdf comes from the schema's filetype key; every other type is read as VXM.
    if (state().sets[size_t(setIndex)].isBdf)
        datasourceVxmTiling_loadBdfTile(geoSet, layerIndex, setIndex, tileIndex);
    else
        datasourceVxmTiling_loadVxmTile(geoSet, layerIndex, setIndex, tileIndex);
}

}  // namespace

// Gives callers the list itself, so they can add or remove sets; this is why the loading functions
// recheck indices with validTile.
std::vector<TTileSets>& datasourceVxmTiling_tileSets() { return state().sets; }

void datasourceVxmTiling_reset()
{
    TilingState& s = state();
    s.sets.clear();
    s.nextTileId = 1;
    s.passRunning = false;
    s.passWanted = false;
}

// Marks the layer read-only and valid, then reads the schema unless a set with the same schema
// file name (compared by strings_compareText) already exists, so layers sharing a schema share one
// set.
void datasourceVxmTiling_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size()))
        return;
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    layer.isInvalidData = false;
    layer.isReadOnlyUserSet = true;
    layer.isReadOnlyData = true;
    // The check spans the sets of all geo sets, not only this one.
    for (const TTileSets& set : state().sets)
        if (strings_compareText(set.tvxmFilename, fileName) == 0)
            return;
    // readTilingSchema always appends a set and returns its index, even for a missing or
    // unreadable schema, so s is always a valid index here; such a set has no tiles and the layer
    // is marked invalid.
    const int s = readTilingSchema(geoSet, fileName);
    if (state().sets[size_t(s)].aTiles.empty())
        geoSet.aLayers[size_t(layerIndex)].isInvalidData = true;
}

namespace {

// The set's folder, name, file type, scale and load limits from the schema's keys.
void takeSchemaKeys(TTileSets& set, const TStringList& keys, const QString& schema)
{
    // The set's folder is the schema's own directory, with forward slashes.
    set.tilePath = fileFunc_extractFileDir(fileFunc_toSlashes(schema));
    set.setName = keys.value(u"tilesetname");
    if (set.setName.isEmpty()) {
        // Trailing slashes are chopped first so the last folder name is found: "/maps/city/" gives
        // "city".
        QString folder = set.tilePath;
        while (folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        set.setName = fileFunc_extractFileName(folder);
    }
    // Only the value "0" turns complete-tile loading off.
    set.doLoadCompleteTile = keys.value(u"LoadCompleteTile").trimmed() != QStringLiteral("0");
    const QString fileType = keys.value(u"filetype");
    // "bdf" in any letter case selects the binary reader; every other filetype selects VXM.
    set.isBdf = strings_compareText(fileType.trimmed(), u"bdf") == 0;
    set.isVxm = !set.isBdf;
    // This replaces the default of 10000 set in readTilingSchema; an unparseable value gives 0,
    // and then scale < maxScale fails for any positive scale, so the set never loads.
    set.maxScale = strings_strToFloatDef(keys.value(u"maxScale").trimmed(), 0);
    set.maxTileLoadCount = strings_strToInt(keys.value(u"maxTileLoadCount").trimmed());
    // Zero, negative or unparseable counts fall back to 10.
    if (set.maxTileLoadCount < 1)
        set.maxTileLoadCount = 10;
    trace(3, QStringLiteral("Filetype %1 used for tiling file %2").arg(fileType, keys.value(u"tilerasterfile")));
}

// The grid file the schema names, in the set's folder (its ".bdf" twin when it is not there); false
// when neither is there.
bool findGridFile(const TTileSets& set, const QString& rasterFile, const QString& rasterTable, QString& gridFile)
{
    // Only the file name part is kept and it is always looked for in the set's folder:
    // "sub/grid.vxm" is sought as tilePath + "/grid.vxm".
    const QString rasterName = fileFunc_extractFileName(fileFunc_toSlashes(rasterFile));
    gridFile = rasterName.isEmpty() ? QString() : resolveFromFolder(set.tilePath + QLatin1Char('/') + rasterName, set.tilePath);
    trace(3, QStringLiteral("  tilerasterfile: %1").arg(gridFile));
    trace(3, QStringLiteral("  tilerastertable: %1").arg(rasterTable));
    if (!rasterName.isEmpty() && !fileFunc_fileExists(gridFile)) {
        // Same name with the extension changed to ".bdf", looked for in the same folder.
        const QString bdf = resolveFromFolder(
            fileFunc_changeFileExt(set.tilePath + QLatin1Char('/') + rasterName, QStringLiteral(".bdf")), set.tilePath);
        if (fileFunc_fileExists(bdf))
            gridFile = bdf;
    }
    if (rasterName.isEmpty() || !fileFunc_fileExists(gridFile)) {
        trace(3, QStringLiteral("  tilerasterfile not found: %1").arg(gridFile));
        return false;
    }
    // The stored name is the one under which the file exists.
    gridFile = fileFunc_findExistingFile(gridFile);
    return true;
}

// Widens the tile's extent to take in the points.
void widenTile(TTile& tile, const TPntArray& pnts)
{
    for (const TPnt& p : pnts) {
        tile.xl = std::min(tile.xl, p.x);
        tile.xh = std::max(tile.xh, p.x);
        tile.yl = std::min(tile.yl, p.y);
        tile.yh = std::max(tile.yh, p.y);
    }
}

// The tile of one grid element: its name and the extent of its points.
TTile gridTile(const QString& name, const TPntArray& pnts)
{
    // Ids come from the shared counter, so no two tiles of any set share one; the extent starts at
    // the first point, so callers pass a non-empty array.
    TTile tile;
    tile.tileId = state().nextTileId++;
    tile.name = name;
    tile.folderNames = QStringList{name};
    tile.xl = tile.xh = pnts.front().x;
    tile.yl = tile.yh = pnts.front().y;
    widenTile(tile, pnts);
    return tile;
}

// One tile per tile name of the grid file's table, from its elements with points; a tile whose name
// is no plain folder name is refused. Cells that carry the same name (A-Z folded) make one tile, whose
// extent spans theirs, so that the data is loaded once; the tile keeps each spelling of the name, whose
// folder it reads where the file system tells letter cases apart.
void addGridTiles(TTileSets& set, const QString& gridFile, const QString& rasterTable)
{
    // The grid is read into a temporary geo set; an extension other than ".vxm" or ".bdf" loads
    // nothing, the table is not found and no tile is made.
    TGeoSet grid;
    geoData_initGeoSet(grid);
    const QString ext = fileFunc_extractFileExt(gridFile);
    if (strings_compareText(ext, u".vxm") == 0)
        datasourceVxm_loadLayer(grid, -1, gridFile);
    else if (strings_compareText(ext, u".bdf") == 0)
        datasourceBinary_loadLayer(grid, -1, gridFile);
    const int gridLayer = geoData_getLayerIndex(grid, rasterTable, true);
    QHash<QString, size_t> tileOfName;  // folded name -> index in set.aTiles
    if (gridLayer >= 0) {
        const TLayer& g = grid.aLayers[size_t(gridLayer)];
        // elementCount is clamped to the array so a count beyond the stored elements cannot index
        // past them.
        const int count = std::clamp(g.elementCount, 0, int(g.aElements.size()));
        for (int j = 0; j < count; ++j) {
            const TPntArray pnts = geoData_getElemPoints(grid, gridLayer, j);
            if (pnts.empty())
                continue;
            const QString name = geoData_getValueByName(grid, gridLayer, j, QStringLiteral("gridname"));
            if (!isSafeTileName(name)) {
                trace(0, QStringLiteral("readTilingSchema: tile name \"%1\" of %2 refused: a tile name must be a "
                                        "plain folder name")
                             .arg(name, gridFile));
                continue;
            }
            // "a1" and "A1" fold to one key: the second cell widens the first one's tile and adds
            // its spelling to folderNames.
            const QString key = text_lowerAZ(name);
            if (const auto known = tileOfName.constFind(key); known != tileOfName.constEnd()) {
                TTile& tile = set.aTiles[*known];
                widenTile(tile, pnts);
                if (!tile.folderNames.contains(name))
                    tile.folderNames << name;
                continue;
            }
            TTile tile = gridTile(name, pnts);
            // A new tile starts unloaded, with the set's scale limit in place.
            resetTile(tile, set);
            // The index is taken before push_back, so it is the new tile's position.
            tileOfName.insert(key, set.aTiles.size());
            set.aTiles.push_back(tile);
        }
    }
    // The temporary grid data is freed before returning; only the tiles stay.
    geoData_clearGeoSet(grid);
}

}  // namespace

// The new set is appended before any file is read, so the returned index always names a set; when
// the schema is missing or cannot be read, that set keeps no tiles and no keys.
int readTilingSchema(TGeoSet& geoSet, const QString& fileName)
{
    trace(3, QStringLiteral("readTilingSchema: %1").arg(fileName));
    auto& sets = state().sets;
    TTileSets fresh;
    fresh.tvxmFilename = fileName;
    fresh.maxScale = 10000;
    fresh.geoSetName = geoSet.geoSetName;
    sets.push_back(fresh);
    const int index = int(sets.size()) - 1;

    const QString schema = fileFunc_findExistingFile(fileName);
    if (schema.isEmpty())
        return index;

    TStringList keys;
    try {
        strings_loadAnsiTextFile(keys, schema);
    } catch (const std::exception& e) {
        trace(0, QStringLiteral("readTilingSchema: %1: %2").arg(fileName, errorText(e)));
        return index;
    }
    for (QString& line : keys.items())
        line = line.trimmed();

    // Taken after push_back and not held across any other change to the list, so the reference
    // stays valid.
    TTileSets& set = sets[size_t(index)];
    takeSchemaKeys(set, keys, schema);
    const QString rasterTable = keys.value(u"tilerastertable");
    QString gridFile;
    if (findGridFile(set, keys.value(u"tilerasterfile"), rasterTable, gridFile))
        addGridTiles(set, gridFile, rasterTable);
    return index;
}

void datasourceVxmTiling_loadTilesForView(TGeoSet& geoSet)
{
    // A scale of zero, below zero or NaN fails the test and nothing loads.
    const double s = geoSet.scalePixelToMeter;
    if (!(s > 0))
        return;
    // View size in metres: a screen 1000 pixels wide at 2 pixels per metre gives w 500, a centre
    // 250 right of screenMinX and, at factor 0.5, a rectangle exactly as wide as the view; factor
    // 0.7 widens it to 350 each side.
    const double w = geoSet.drawScreenXH / s;
    const double h = geoSet.drawScreenYH / s;
    double cx = geoSet.screenMinX + w / 2;
    double cy = geoSet.screenMinY + h / 2;
    double factor = 0.5;
    // Tiles are transformed as they load, so the view shows transformed coordinates: its centre is
    // taken back to the stored ones, with a wider margin for the rotation.
    if (geoTransform_hasTransformation(geoSet)) {
        double px, py, ox, oy, sc, an;
        geoTransform_getTransformation(geoSet, px, py, ox, oy, sc, an);
        // The inverse of the geo set's transformation: reverse on, offsets negated, scale inverted
        // and angle negated.
        geoTransform_transformPoint(cx, cy, true, px, py, -ox, -oy, 1.0 / sc, -an);
        factor = 0.7;
    }
    datasourceVxmTiling_requestTilesForRect(geoSet, QString(), false, cx - factor * w, cy - factor * h,
                                            cx + factor * w, cy + factor * h);
}

void datasourceVxmTiling_requestTilesForRect(TGeoSet& geoSet, const QString& setNames, bool force, double xl,
                                             double yl, double xh, double yh)
{
    TilingState& s = state();
    // A request made while a pass runs only sets passWanted and returns; the running call then
    // does one more pass, with its own rectangle and arguments, not the later caller's.
    s.passWanted = true;
    if (s.passRunning)
        return;
    s.passRunning = true;
    try {
        do {
            s.passWanted = false;
            datasourceVxmTiling_loadTilesForRect(geoSet, setNames, force, xl, yl, xh, yh);
        } while (s.passWanted);
    } catch (...) {
        s.passRunning = false;
        s.passWanted = false;
        throw;
    }
    s.passRunning = false;
}

void datasourceVxmTiling_loadTilesForRect(TGeoSet& geoSet, const QString& setNames, bool force, double xl,
                                          double yl, double xh, double yh)
{
    double scale = geoNavigation_getScale(geoSet);
    // A fixed scale number above 1 caps the scale used when it is the smaller one.
    if (geoGraphics_fixedScaleNumber > 1 && geoGraphics_fixedScaleNumber < scale)
        scale = geoGraphics_fixedScaleNumber;
    QStringList names;
    // setNames is a ";" list of A-Z-folded prefixes: "Ro;ca" selects sets named "Roads" and
    // "Cadastre"; an empty list selects every set.
    for (const QString& n : setNames.split(QLatin1Char(';')))
        if (!n.isEmpty())
            names.append(text_lowerAZ(n));

    auto& sets = state().sets;
    for (size_t si = 0; si < sets.size(); ++si) {
        // Written as a negation so a NaN scale also skips the set.
        if (!(scale < sets[si].maxScale))
            continue;
        if (!setNames.isEmpty()) {
            const QString lower = text_lowerAZ(sets[si].setName);
            bool match = false;
            for (const QString& n : names)
                match = match || lower.startsWith(n);
            if (!match)
                continue;
        }
        for (size_t ti = 0; ti < sets[si].aTiles.size(); ++ti) {
            if (si >= sets.size() || ti >= sets[si].aTiles.size())
                break;  // the sets changed while tiles loaded
            if (!touches(sets[si].aTiles[ti], xl, yl, xh, yh))
                continue;
            {
                const TTileSets& set = sets[si];
                const TTile& tile = set.aTiles[ti];
                // Without complete-tile mode every touching tile is a candidate; unless forced it
                // loads only when some visible tiled layer's table is not yet listed for the tile.
                bool load = !set.doLoadCompleteTile || !tile.isLoaded;
                if (load && !force) {
                    bool missing = false;
                    for (int l = 0; l < int(geoSet.aLayers.size()) && !missing; ++l)
                        missing = isTiledLayer(geoSet, l, set) && geoData_isLayerVisible(geoSet, l, true) &&
                                  !tableListed(tile, text_lowerAZ(geoSet.aLayers[size_t(l)].tableName));
                    load = missing;
                }
                if (load)
                    datasourceVxmTiling_loadTile(geoSet, int(si), int(ti), force, scale);
            }
            if (si >= sets.size() || ti >= sets[si].aTiles.size())
                break;
            // The per-table load infos of each visible tiled layer get the current time, for every
            // touching tile, loaded now or earlier.
            TTileSets& set = sets[si];
            TTile& tile = set.aTiles[ti];
            const TDateTime now = dateTime_now();
            for (int l = 0; l < int(geoSet.aLayers.size()); ++l) {
                if (!isTiledLayer(geoSet, l, set) || !geoData_isLayerVisible(geoSet, l, true))
                    continue;
                const QString table = text_lowerAZ(geoSet.aLayers[size_t(l)].tableName);
                for (TTileLoadInfo& info : tile.aLoadedTileInfos)
                    if (info.tablename == table)
                        info.dtLastUseTime = now;
            }
        }
    }
}

void datasourceVxmTiling_loadTile(TGeoSet& geoSet, int setIndex, int tileIndex, bool force, double scale)
{
    if (!validTile(setIndex, tileIndex))
        return;
    auto& sets = state().sets;
    {
        TTileSets& set = sets[size_t(setIndex)];
        TTile& tile = set.aTiles[size_t(tileIndex)];
        tile.dtLastUseTime = dateTime_now();
        // The last-use time is set before this test, so a complete tile that is already loaded
        // still counts as just used.
        if (set.doLoadCompleteTile && tile.isLoaded)
            return;
        // Counted before this load: up to maxTileLoadCount + 1 loads stand.
        if (set.tileLoadCounter > set.maxTileLoadCount)
            unloadUnusedTile(geoSet, setIndex);
    }
    // Checked again after the unload, which works on the shared list.
    if (!validTile(setIndex, tileIndex))
        return;
    const qint64 memoryBefore = usedMemory();
    const qint64 start = nowMs();
    {
        TTileSets& set = sets[size_t(setIndex)];
        TTile& tile = set.aTiles[size_t(tileIndex)];
        // The tile counts as loaded before any table is read, even when every table then fails.
        tile.isLoaded = true;
        tile.actLoadedScale = scale;
        trace(3, QStringLiteral("load tile: ") + tile.name);
    }
    for (int l = 0; l < int(geoSet.aLayers.size()); ++l) {
        if (!validTile(setIndex, tileIndex))
            return;
        const TTileSets& set = sets[size_t(setIndex)];
        if (!isTiledLayer(geoSet, l, set))
            continue;
        const QString table = text_lowerAZ(geoSet.aLayers[size_t(l)].tableName);
        // Forced loads and complete-tile mode read every tiled layer, visible or not and listed or
        // not.
        const bool wanted = (geoData_isLayerVisible(geoSet, l, true) && !tableListed(set.aTiles[size_t(tileIndex)], table)) ||
                            force || set.doLoadCompleteTile;
        if (!wanted)
            continue;
        try {
            // The table is listed before it is read, so a table whose read throws stays listed and
            // loadTilesForRect does not try it again unless forced.
            sets[size_t(setIndex)].aTiles[size_t(tileIndex)].loadedTablenameList += QLatin1Char(';') + table;
            const TLayer& layer = geoSet.aLayers[size_t(l)];
            const int elemsBefore = layer.elementCount;
            const int pointsBefore = layer.pointCount;
            const qint64 memBefore = usedMemory();
            const qint64 t0 = nowMs();
            loadTileTable(geoSet, l, setIndex, tileIndex);
            if (!validTile(setIndex, tileIndex))
                return;
            TTileLoadInfo info;
            info.tablename = table;
            // Counts and memory are differences across this one table's load; memory is clamped at
            // 0 because the used memory can fall meanwhile.
            info.elementCount = geoSet.aLayers[size_t(l)].elementCount - elemsBefore;
            info.pointCount = geoSet.aLayers[size_t(l)].pointCount - pointsBefore;
            info.dtLastUseTime = dateTime_now();
            info.usedMemory = quint32(std::max<qint64>(usedMemory() - memBefore, 0));
            info.loadTimeMSecs = int(nowMs() - t0);
            sets[size_t(setIndex)].aTiles[size_t(tileIndex)].aLoadedTileInfos.push_back(info);
        } catch (const std::exception& e) {
            // A failing table is traced and the other layers still load.
            trace(0, QStringLiteral("Error reading tile data from '") + geoSet.aLayers[size_t(l)].dataFilename +
                         QStringLiteral("': ") + errorText(e));
        }
    }
    if (!validTile(setIndex, tileIndex))
        return;
    TTileSets& set = sets[size_t(setIndex)];
    TTile& tile = set.aTiles[size_t(tileIndex)];
    trace(3, QStringLiteral("Load time for tile \"%1\": %2msec").arg(tile.name).arg(nowMs() - start));
    // Counted once per call that gets this far, whatever the tables yielded.
    ++set.tileLoadCounter;
    const qint64 memoryNow = usedMemory();
    tile.usedMemory = quint32(std::max<qint64>(memoryNow - memoryBefore, 0));
    trace(3, QStringLiteral("Used memory for tile: %1 (total used memory: %2kB)").arg(tile.usedMemory).arg(memoryNow / 1000));
}

void unloadUnusedTile(TGeoSet& geoSet, int setIndex)
{
    auto& sets = state().sets;
    if (setIndex < 0 || size_t(setIndex) >= sets.size())
        return;
    try {
        trace(3, QStringLiteral("unloadUnusedTile"));
        const double s = geoSet.scalePixelToMeter;
        const double vxl = geoSet.screenMinX;
        const double vyl = geoSet.screenMinY;
        // Without a positive scale the view is the single point at screenMin.
        const double vxh = vxl + (s > 0 ? geoSet.drawScreenXH / s : 0.0);
        const double vyh = vyl + (s > 0 ? geoSet.drawScreenYH / s : 0.0);

        TTileSets& set = sets[size_t(setIndex)];
        int oldest = -1;
        qint64 oldestAge = 0;
        for (size_t i = 0; i < set.aTiles.size(); ++i) {
            const TTile& t = set.aTiles[i];
            if (!t.isLoaded || touches(t, vxl, vyl, vxh, vyh))
                continue;
            const qint64 age = ageMs(t.dtLastUseTime);
            // Only an age above 0 counts, so a tile used in this very millisecond is never picked;
            // a tile touching the view is never picked either.
            if (age > oldestAge) {
                oldestAge = age;
                oldest = int(i);
            }
        }
        if (oldest < 0)
            return;
        TTile& tile = set.aTiles[size_t(oldest)];
        trace(3, QStringLiteral("unload tile %1").arg(tile.name));
        const qint64 memoryBefore = usedMemory();
        for (int l = 0; l < int(geoSet.aLayers.size()); ++l) {
            if (!isTiledLayer(geoSet, l, set))
                continue;
            TLayer& layer = geoSet.aLayers[size_t(l)];
            trace(3, QStringLiteral("remove tile for layer %1, elems=%2 points=%3")
                         .arg(layer.tableName)
                         .arg(layer.elementCount)
                         .arg(layer.pointCount));
            const int count = std::clamp(layer.elementCount, 0, int(layer.aElements.size()));
            // Elements are found by the tile's id and only marked deleted; the compaction after
            // that removes them and then their points.
            for (int j = 0; j < count; ++j)
                if (layer.aElements[size_t(j)].tileId == tile.tileId)
                    layer.aElements[size_t(j)].isDeleted = true;
            geoData_compactElements(geoSet, l, false);
            geoData_compactPoints(geoSet, l, false);
            trace(3, QStringLiteral("after removing tile for layer %1, elems=%2 points=%3")
                         .arg(layer.tableName)
                         .arg(layer.elementCount)
                         .arg(layer.pointCount));
        }
        trace(3, QStringLiteral("memoryUsedBefore=%1kB memoryUsedAfter=%2kB").arg(memoryBefore / 1000).arg(usedMemory() / 1000));
        // The tile is back in its unloaded state and the load count falls by one, so the next load
        // may not need to unload.
        resetTile(tile, set);
        --set.tileLoadCounter;
    } catch (const std::exception& e) {
        // Errors are traced and not passed on, so the caller's load goes ahead.
        trace(0, QStringLiteral("Error inf unloadUnusedTile: ") + errorText(e));
    }
}

void datasourceVxmTiling_reloadLayerFromTiles(TGeoSet& geoSet, int layerIndex)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size()))
        return;
    auto& sets = state().sets;
    int setIndex = -1;
    // The first set whose schema is the layer's data file is used.
    for (size_t i = 0; i < sets.size() && setIndex < 0; ++i)
        if (isTiledLayer(geoSet, layerIndex, sets[i]))
            setIndex = int(i);
    if (setIndex < 0)
        return;
    const qint64 start = nowMs();
    // The condition is checked before each tile, as the list may change during a load.
    for (int t = 0; validTile(setIndex, t); ++t) {
        if (!sets[size_t(setIndex)].aTiles[size_t(t)].isLoaded)
            continue;
        try {
            const qint64 memBefore = usedMemory();
            loadTileTable(geoSet, layerIndex, setIndex, t);
            if (!validTile(setIndex, t))
                break;
            // Memory is added to the tile's total; the listed tables and load infos stay as they
            // were.
            sets[size_t(setIndex)].aTiles[size_t(t)].usedMemory += quint32(std::max<qint64>(usedMemory() - memBefore, 0));
        } catch (const std::exception& e) {
            trace(0, QStringLiteral("Error reading tile data from '") + geoSet.aLayers[size_t(layerIndex)].dataFilename +
                         QStringLiteral("': ") + errorText(e));
        }
    }
    trace(3, QStringLiteral("Load time for tile: %1msec").arg(nowMs() - start));
}

void datasourceVxmTiling_loadVxmTile(TGeoSet& geoSet, int layerIndex, int setIndex, int tileIndex)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size()) || !validTile(setIndex, tileIndex))
        return;
    LoadingScope loading;
    debugMessage_setProgressText(language_loadStr(601, QStringLiteral("Lade Daten...")));
    const TTileSets& set = state().sets[size_t(setIndex)];
    const TTile& tile = set.aTiles[size_t(tileIndex)];
    const QString tableName = geoSet.aLayers[size_t(layerIndex)].tableName;
    const QString tileName = tile.name;
    // Name and id are copied because the readers below may change the list and leave tile and set
    // dangling.
    const int tileId = tile.tileId;
    const QStringList files = existingTileDataFiles(set, tile, tableName, QStringLiteral(".vxm"));
    // The first spelling's path, so the error trace names a file even when none exists.
    QString fileName = tileDataFile(set, tileName, tableName, QStringLiteral(".vxm"));
    try {
        int firstNew = -1;
        for (const QString& file : files) {
            fileName = file;
            const int first = datasourceVxm_loadTileTable(geoSet, layerIndex, file, tileName, tileId);
            // The first non-negative index returned marks where this tile's elements begin.
            if (firstNew < 0)
                firstNew = first;
        }
        // processed is false: finishTileLoad runs the post-load step for the new elements and then
        // any transformation.
        finishTileLoad(geoSet, layerIndex, firstNew, false);
    } catch (const std::exception& e) {
        trace(0, QStringLiteral("Error reading tile data from '") + fileName + QStringLiteral("': ") + errorText(e));
    }
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
}

void datasourceVxmTiling_loadBdfTile(TGeoSet& geoSet, int layerIndex, int setIndex, int tileIndex)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size()) || !validTile(setIndex, tileIndex))
        return;
    LoadingScope loading;
    const TTileSets& set = state().sets[size_t(setIndex)];
    const TTile& tile = set.aTiles[size_t(tileIndex)];
    const QString tileName = tile.name;
    const int tileId = tile.tileId;
    debugMessage_setProgressText(language_fmtLoadStr(
        602, {QStringLiteral("Tile ") + tileName + QStringLiteral(", ") + geoSet.aLayers[size_t(layerIndex)].layerName},
        QStringLiteral("Lade Daten...  (%s)")));
    const QString tableName = geoSet.aLayers[size_t(layerIndex)].tableName;
    const QStringList files = existingTileDataFiles(set, tile, tableName, QStringLiteral(".bdf"));
    QString fileName = tileDataFile(set, tileName, tableName, QStringLiteral(".bdf"));
    int firstNew = -1;
    // Every element read belongs to the tile, also when the file breaks off later: unloading finds
    // them by the id.
    auto markTile = [&]() {
        TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
        if (firstNew >= 0)
            for (int j = firstNew; j < layer.elementCount && j < int(layer.aElements.size()); ++j)
                layer.aElements[size_t(j)].tileId = tileId;
    };
    try {
        for (const QString& existing : files) {
            fileName = existing;
            // The stream reads the file that fileCacheLocal_getCachedFile returns for the path.
            PlatformFileStream file(fileCacheLocal_getCachedFile(existing));
            if (!file.open())
                throw EFileError(QStringLiteral("Cannot open %1: %2").arg(existing, qt_error_string(file.error())));
            const qint64 size = file.size();
            // Taken once, before the first file's blocks, as the element count at that point;
            // every element after it belongs to this tile.
            if (firstNew < 0)
                firstNew = std::max(geoSet.aLayers[size_t(layerIndex)].elementCount, 0);
            QString text;
            // Each file starts with a version string, which is not checked further.
            if (!datasourceBinary_readString(file, text))
                throw std::runtime_error("no version string");
            // Each block whose table is the layer's, read where it starts; the others are passed over.
            for (;;) {
                const qint64 start = file.pos();
                char raw[4];
                const qint64 got = file.read(raw, 4);
                // A read error is no end of the file: the load of the tile fails with the reason.
                if (file.failed())
                    throw EFileError(file.failureText());
                if (got != 4)
                    break;
                // A block starts with its 4-byte little-endian length, counted from the block's
                // first byte, then its table name: with start 100 and length 60 the name is read,
                // the stream goes back to 100 for readBlock and then on to 160.
                const qint32 blockLength = qFromLittleEndian<qint32>(raw);
                // A length of zero or below ends the file normally.
                if (blockLength <= 0)
                    break;
                // A length running past the end of the file, or an unreadable table name, is
                // damage and ends the tile's load with that byte offset.
                if (blockLength > size - start || !datasourceBinary_readString(file, text))
                    throw std::runtime_error("damaged block at byte " + std::to_string(start));
                // Back to the start so readBlock sees the block from its length field.
                if (!file.seek(start))
                    break;
                // Blocks of other tables are passed over by the seek below, unread.
                if (strings_compareText(text, geoSet.aLayers[size_t(layerIndex)].tableName) == 0)
                    datasourceBinary_readBlock(geoSet, file, layerIndex);
                if (file.failed())
                    throw EFileError(file.failureText());
                if (!file.seek(start + blockLength))
                    break;
            }
        }
        // Tile ids are set on both paths, so unloadUnusedTile can find what was read before a
        // failure.
        markTile();
        // processed is true: finishTileLoad only clears the invalid flag and applies any
        // transformation.
        finishTileLoad(geoSet, layerIndex, firstNew, true);
    } catch (const std::exception& e) {
        markTile();
        trace(0, QStringLiteral("Error reading tile data from '") + fileName + QStringLiteral("': ") + errorText(e));
    }
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
}

void datasourceVxmTiling_transformElements(TGeoSet& geoSet, int layerIndex, int firstElement, bool onlySelected,
                                           bool reverse, double pivotX, double pivotY, double offsetX,
                                           double offsetY, double scale, double angle)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer)
        return;
    // elementCount is clamped to the array; a negative firstElement starts at 0.
    const int count = std::clamp(layer->elementCount, 0, int(layer->aElements.size()));
    const int first = std::max(firstElement, 0);
    const std::array<int, 4> sizeCols = transformLayer_sizeColumns(geoSet, layerIndex);
    for (int j = first; j < count; ++j) {
        TElement& e = layer->aElements[size_t(j)];
        // Deleted elements are passed over, and so are unselected ones when onlySelected is set.
        if (e.isDeleted || (onlySelected && !e.isSelected))
            continue;
        transformLayer_elementPointsAndSizes(*layer, j, sizeCols, reverse, pivotX, pivotY, offsetX, offsetY, scale,
                                             angle);
        // Point layers with both coordinate columns have those attribute values transformed too;
        // they are written back with "." as the decimal separator.
        if (layer->pointXCoordIdx >= 0 && layer->pointYCoordIdx >= 0) {
            const QString vx = geoData_getValue(e, layer->pointXCoordIdx);
            const QString vy = geoData_getValue(e, layer->pointYCoordIdx);
            if (!vx.isEmpty() && !vy.isEmpty()) {
                double x = strings_strToFloatDef(vx, 0), y = strings_strToFloatDef(vy, 0);
                geoTransform_transformPoint(x, y, reverse, pivotX, pivotY, offsetX, offsetY, scale, angle);
                geoData_setValue(e, layer->pointXCoordIdx, strings_floatToStrPoint(x));
                geoData_setValue(e, layer->pointYCoordIdx, strings_floatToStrPoint(y));
            }
        }
        transformLayer_addPointRotation(geoSet, layerIndex, j, angle);
    }
    // The post-load step runs once for the whole range, and only when it holds at least one
    // element.
    if (first < count)
        geoData_processDataAfterLoad(geoSet, layerIndex, first, -1);
}

void datasourceVxmTiling_forgetTileSets(const TGeoSet& geoSet)
{
    auto& sets = state().sets;
    // Removes every set of this geo set by name and keeps the order of the rest; the indices of
    // the later sets move down.
    sets.erase(std::remove_if(sets.begin(), sets.end(),
                              [&](const TTileSets& s) { return s.geoSetName == geoSet.geoSetName; }),
               sets.end());
}
