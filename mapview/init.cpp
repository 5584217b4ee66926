#include "mapview/init.h"

#include "mapview/geographics.h"
#include "mapview/heightdata.h"

void mapview_initialize()
{
    geoGraphics_initialize();
    geoZData_initialize();
}

void mapview_finalize()
{
    geoZData_finalize();
    geoGraphics_finalize();
}
