#include "mapview/init.h"

#include "mapview/geographics.h"

void mapview_initialize() { geoGraphics_initialize(); }

void mapview_finalize() { geoGraphics_finalize(); }
