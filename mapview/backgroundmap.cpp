/*
 * Holds the single shared background-map state. Finalize clears texts, layers and the document
 * pointer but keeps sizes and flags, and a change of the print flag resets the view values.
 */
#include "mapview/backgroundmap.h"

TBackgroundState geoBackground_state;

void geoBackground_initialize() { geoBackground_state = TBackgroundState(); }

void geoBackground_finalize()
{
    geoBackground_state.layers.clear();
    geoBackground_state.document = nullptr;
    geoBackground_state.documentName.clear();
    geoBackground_state.text2.clear();
    geoBackground_state.text3.clear();
    geoBackground_state.view.text.clear();
}

void geoBackground_reset() { geoBackground_state.view = TBackgroundView(); }

void geoBackground_setPrintMode(bool isPrinting)
{
    if (isPrinting != geoBackground_state.isPrinting) geoBackground_reset();
    geoBackground_state.isPrinting = isPrinting;
}
