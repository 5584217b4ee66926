#pragma once
// Tiled layers: a layer whose data file is a tiling schema (".tvxm") takes its data from many small
// files, one folder per tile of a grid, and holds only the tiles that the view needs.
//
// The schema is a text file of name=value lines (names A-Z folded, "." or "," in numbers):
//   tilesetname       name of the set (default: the name of the schema's folder)
//   tilerasterfile    the grid file, looked for from the schema's folder (".vxm" or ".bdf"; a ".vxm"
//                     name that exists only as ".bdf" is read as binary)
//   tilerastertable   the table of the grid file whose elements are the tiles ("gridname" names them;
//                     elements of the same name, A-Z folded, are one tile spanning their extents, whose
//                     data is read from the folder of each spelling of the name that has one)
//   LoadCompleteTile  "0": a tile loads only the tiled layers visible at the scale, the others later
//   filetype          "bdf" for binary tile files, anything else for VXM text
//   maxScale          tiles load only while the scale number is below it (missing: never)
//   maxTileLoadCount  loads after which the longest-unused tile outside the view is dropped (10)
// The data of a table for one tile is <schema folder>/<tile name>/<table name>.vxm (or .bdf).
//
// The tile sets live for the whole run; the legend loader forgets those of a geo set before it loads
// a new legend into it.
#include <QString>
#include <QStringList>
#include <vector>

#include "foundation/datetime.h"

struct TGeoSet;

// One table loaded for one tile.
struct TTileLoadInfo {
    QString tablename;  // lower case
    int elementCount = 0;  // elements this load added to the layer
    int pointCount = 0;    // growth of the layer's pointCount by this load
    TDateTime dtLastUseTime = 0;  // last time this table was in view on this tile
    quint32 usedMemory = 0;
    int loadTimeMSecs = 0;
};

struct TTile {
    int tileId = 0;  // unique for the run
    QString name;    // folder of the tile's data files
    // The spellings of the name in the grid's cells (name first): a file system that tells letter
    // cases apart may hold a folder of data for each.
    QStringList folderNames;
    double xl = 0, yl = 0, xh = 0, yh = 0;
    bool isLoaded = false;
    QString loadedTablenameList;  // ";roads;rivers": the lower-case tables loaded
    double actLoadedScale = 0;    // scale number at the last load; maxScale + 1 while not loaded
    TDateTime dtLastUseTime = 0;  // last time the tile was asked for
    quint32 usedMemory = 0;
    std::vector<TTileLoadInfo> aLoadedTileInfos;
};

struct TTileSets {
    QString setName;
    QString tvxmFilename;  // the schema file as the layer names it
    QString tilePath;      // the schema's folder
    bool isVxm = true;
    bool isBdf = false;
    double maxScale = 0;
    int maxTileLoadCount = 10;
    bool doLoadCompleteTile = true;
    std::vector<TTile> aTiles;
    int tileLoadCounter = 0;  // loads minus unloads
    QString geoSetName;       // the geo set that read the schema
};

// The tile sets of the run (in the order they were read).
std::vector<TTileSets>& datasourceVxmTiling_tileSets();

// Sets the layer up as tiled from the schema fileName: read-only, and marked invalid when the schema
// gives no tiles. A schema is read once per file name (A-Z folded). Only for an existing layer.
void datasourceVxmTiling_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Appends a tile set for the schema file and returns its index.
int readTilingSchema(TGeoSet& geoSet, const QString& fileName);

// Loads the layer's data of every tile that is loaded (after the layer was emptied for a reload).
void datasourceVxmTiling_reloadLayerFromTiles(TGeoSet& geoSet, int layerIndex);

// Loads the tiles that the geo set's current view needs.
void datasourceVxmTiling_loadTilesForView(TGeoSet& geoSet);

// Loads the tiles of the rectangle. setNames: ";"-separated beginnings of set names (A-Z folded; empty:
// every set); force loads every tiled table of each tile in the rectangle whether or not it is visible
// or loaded. A call that arrives while a pass runs (loading lets events run) returns at once and makes
// the running pass run once more.
void datasourceVxmTiling_requestTilesForRect(TGeoSet& geoSet, const QString& setNames, bool force, double xl,
                                             double yl, double xh, double yh);
// One pass of the above, without the guard.
void datasourceVxmTiling_loadTilesForRect(TGeoSet& geoSet, const QString& setNames, bool force, double xl,
                                          double yl, double xh, double yh);

// Loads one tile at the scale number; first drops the longest-unused tile outside the view when more
// than maxTileLoadCount loads stand.
void datasourceVxmTiling_loadTile(TGeoSet& geoSet, int setIndex, int tileIndex, bool force, double scale);

// Drops the loaded tile outside the view that was asked for longest ago (nothing when none is older
// than now): its elements and points leave every tiled layer of the set.
void unloadUnusedTile(TGeoSet& geoSet, int setIndex);

// Load one table (the layer's tableName) of one tile into the layer: appended after the elements and
// points it holds, every new element with the tile's id, then processed and, when the geo set has a
// transformation, transformed. A missing tile file adds nothing. Errors are traced.
void datasourceVxmTiling_loadVxmTile(TGeoSet& geoSet, int layerIndex, int setIndex, int tileIndex);
void datasourceVxmTiling_loadBdfTile(TGeoSet& geoSet, int layerIndex, int setIndex, int tileIndex);

// Applies a similarity transformation to the elements from firstElement on: points, the CAD size
// columns (scaled), the layer's x/y coordinate columns, and the point rotation (angle added, kept in
// 0..2 pi); then the post-load processing of those elements.
void datasourceVxmTiling_transformElements(TGeoSet& geoSet, int layerIndex, int firstElement, bool onlySelected,
                                           bool reverse, double pivotX, double pivotY, double offsetX,
                                           double offsetY, double scale, double angle);

// Removes the tile sets read by this geo set (its geoSetName, compared exactly).
void datasourceVxmTiling_forgetTileSets(const TGeoSet& geoSet);

// Module state at start: no tile sets, next tile id 1, no pass running or wanted.
void datasourceVxmTiling_reset();
