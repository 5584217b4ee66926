#include "mapview/init.h"

#include "mapview/backgroundmap.h"
#include "mapview/geographics.h"
#include "mapview/heightdata.h"
#include "mapview/mapimage.h"
#include "mapview/picture.h"

void mapview_initialize()
{
    geoGraphics_initialize();
    geoZData_initialize();
    geoPicture_initialize();
    geoSetDB_initialize();
    geoBackground_initialize();
}

void mapview_finalize()
{
    geoBackground_finalize();
    geoSetDB_finalize();
    geoPicture_finalize();
    geoZData_finalize();
    geoGraphics_finalize();
}
