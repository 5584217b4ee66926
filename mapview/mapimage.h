#pragma once
// The map document of the program and its drawing into the map image: the process-wide geo set, the
// map image and its transparent overlay, the decision whether the whole picture must be repainted,
// height data and raster backgrounds, the two layer passes (everything, then the selected elements
// with their highlight) and the coordinate grid.

#include "geodata/geodata.h"
#include "platform/canvas.h"

// An image control: the canvas it is drawn through (not owned) and its transparency.
struct TMapImage {
    Canvas* canvas = nullptr;
    bool isTransparent = false;
    int transparentColor = -1;  // 0x00BBGGRR; used for clearing when the image is transparent and >= 0
};

// Draws the visible raster images of the geo set's view; installed by the raster images, nothing
// without it.
using TDrawRastersProc = void (*)(const TGeoSet& geoSet, Canvas& canvas);

extern TGeoSet geoSetDB_mapGeoSet;
extern TMapImage* geoSetDB_mapImage;         // target of DrawGraphics (not owned)
extern TMapImage* geoSetDB_foregroundImage;  // overlay cleared by every DrawGraphics (not owned)
extern bool geoSetDB_isDrawingGraphics;      // true while DrawGraphics runs
extern TDrawRastersProc geoSetDB_drawRasters;

// Images none, flag off, last drawn extent invalid.
void geoSetDB_initialize();
// Releases what the map geo set holds.
void geoSetDB_finalize();
// Forgets the last drawn extent, so that the next DrawGraphics repaints everything.
void geoSetDB_invalidateLastExtent();

void geoSetDB_setMapImage(TMapImage* image);
// Draws the map geo set into the map image; nothing while no map image is set.
void DrawGraphics();

// The coordinate grid of the geo set's view on a canvas (called by DrawGraphics when the grid is on).
void geoSetDB_drawGrid(TGeoSet& geoSet, Canvas& canvas);
