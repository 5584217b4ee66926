#include "mapview/init.h"

#include "mapview/blocksymbols.h"
#include "mapview/geographics.h"
#include "mapview/heightdata.h"
#include "mapview/picture.h"
#include "mapview/rasterimages.h"
#include "mapview/snapping.h"

void mapview_initialize()
{
    geoGraphics_initialize();
    geoZData_initialize();
    geoPicture_initialize();
    geoRaster_initialize();
    geoSnap_initialize();
    geoBlockSymbols_installHooks();
}

void mapview_finalize()
{
    geoSnap_finalize();
    geoRaster_finalize();
    geoPicture_finalize();
    geoZData_finalize();
    geoGraphics_finalize();
}
