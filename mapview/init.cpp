/*
 * Starts the map view's modules in a fixed order and shuts the same modules down in exactly the
 * reverse order. The block-symbol hooks and the raster draw routine have no shut-down step. The
 * map image is pointed at the raster draw routine before the mouse handlers start.
 */
#include "mapview/init.h"

#include "mapview/backgroundmap.h"
#include "mapview/blocksymbols.h"
#include "mapview/geographics.h"
#include "mapview/heightdata.h"
#include "mapview/mapimage.h"
#include "mapview/mousetools.h"
#include "mapview/picture.h"
#include "mapview/rasterimages.h"
#include "mapview/snapping.h"

void mapview_initialize()
{
    geoGraphics_initialize();
    geoZData_initialize();
    geoPicture_initialize();
    geoRaster_initialize();
    geoSetDB_initialize();
    geoBackground_initialize();
    geoSnap_initialize();
    geoBlockSymbols_installHooks();
    // The map image draws the raster images of its view.
    geoSetDB_drawRasters = geoRaster_drawRasters;
    applMouseEvents_initialize();
}

void mapview_finalize()
{
    applMouseEvents_finalize();
    geoSnap_finalize();
    geoBackground_finalize();
    geoSetDB_finalize();
    geoRaster_finalize();
    geoPicture_finalize();
    geoZData_finalize();
    geoGraphics_finalize();
}
