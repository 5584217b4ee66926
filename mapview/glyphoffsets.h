#pragma once
// Vertical corrections of symbol-font glyphs (pointFontGlyphYOffset1/2 of a point symbol, thousandths of
// the glyph height). The legend loader calls the operation below for every layer it has read; the
// corrections keep the values the loader or the symbology defaults gave them.

#include "geodata/geodata.h"

// Leaves the layer's default and category symbologies as they are.
void geoDataGlyphOffset_setLayerGlyphOffsets(TGeoSet& geoSet, int layerIndex);
