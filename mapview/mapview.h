#pragma once
// What the import wizard, the vector formats and the print-out use of the map view, in one include.

#include "geodata/geoqueries.h"     // geoGraphics_expandVariables; the fixed scale number, its width factor
                                    // and the label-variable flag (geodata/geodata.h)
#include "mapview/backgroundmap.h"  // background map: reset, print flag
#include "mapview/geographics.h"    // view transform (screen <-> world, view size), print and preview mode,
                                    // renderer state (line-width factor, grey, bright colours, CAD trace)
#include "mapview/glyphoffsets.h"   // glyph offsets of a layer's font symbols
#include "mapview/heightdata.h"     // height data list: add a height file, draw the heights
#include "mapview/layerdraw.h"      // geoGraphics_drawAll with its named flags
#include "mapview/mapimage.h"       // the map geo set, the map and overlay images, DrawGraphics
#include "mapview/mousetools.h"     // tool state, mouse handlers, pick mode and its callback types
#include "mapview/navigation.h"     // scale, centre, zooms, fits, selection, picking, lookup by value
#include "mapview/picture.h"        // pictureDraw_fitBitmapToImage
#include "mapview/rasterimages.h"   // raster list: add, draw, free; the draw-cache flag
#include "mapview/rendersettings.h"  // the renderer's switches and a view: capture, apply, put back
