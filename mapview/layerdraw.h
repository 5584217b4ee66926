#pragma once
// Drawing a geo set, or one layer of it, onto a canvas: which layers are drawn (display flags, scale
// range, transformation), the element loop in stored order or in the layer's draw order with the tests
// that skip an element, the highlighted second drawing of selected elements, the pictures that
// elements link to, and the message pump that keeps the window responsive while a draw runs on screen.
// A draw stops early when a newer draw request arrives (drawcounter), when geoGraphics_interruptDraw
// is called, or when a handler run by the pump adds, removes or empties layers.

#include "geodata/geodata.h"
#include "platform/canvas.h"

// How a draw runs. Named fields rather than positional flags, so that callers cannot swap them.
struct TDrawOptions {
    int mode = 0;                   // 0 every element and element pictures; 1 selected elements only
    bool noInterruptCheck = false;  // draw to the end whatever happens meanwhile
    bool bumpDrawCounter = false;   // a new draw request: every older running draw stops
};

// Scale number of the current view: geoGraphics_fixedScaleNumber when it is 1 or more, else
// round(3000 / scalePixelToMeter).
int geoGraphics_drawScaleNumber(const TGeoSet& geoSet);

// Draws all layers from the last to the first. canvas receives every element, selectionCanvas the
// highlighted drawing of selected elements (it may be the same canvas). True when the draw stopped
// early or saw a newer request or an interruption. Nothing is drawn when scalePixelToMeter <= 0.
bool geoGraphics_drawAll(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, const TDrawOptions& options);
// The three flags of a whole-map draw in the order the print-out and the import wizard pass them:
// TDrawAllFlags{true, false, false} is "a new request, checks on, every element".
struct TDrawAllFlags {
    bool bumpDrawCounter = false;     // a new draw request: every older running draw stops
    bool skipInterruptCheck = false;  // draw to the end whatever happens meanwhile
    bool onlySelected = false;        // the selected elements only (with their highlight), no pictures
};
// geoGraphics_drawAll with those flags.
bool geoGraphics_drawAll(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, const TDrawAllFlags& flags);
// The same for one layer.
bool geoGraphics_drawLayer(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, int layerIndex,
                           const TDrawOptions& options);
// The work of one layer within a draw: count grows by the drawn elements; snapshot is the draw counter
// value the draw belongs to. True when the draw is to stop.
bool geoGraphics_drawLayerElements(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, int layerIndex, int mode,
                                   int& count, int snapshot, bool noInterruptCheck);
// Draws the picture named in the element's value of column picCol into the element's extent.
void drawPictureFromElement(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int picCol);
