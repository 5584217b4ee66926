#include "mapview/glyphoffsets.h"

void geoDataGlyphOffset_setLayerGlyphOffsets(TGeoSet& geoSet, int layerIndex)
{
    // The corrections are read with the symbology; nothing is computed from the fonts.
    (void)geoSet;
    (void)layerIndex;
}
