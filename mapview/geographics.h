#pragma once
// The view transformation of a geo set (world coordinates <-> screen pixels, with the view rotation),
// the pen and brush set-up shared by every painted item, the small drawing primitives (clipped
// segments, three-point arcs, point symbols, point crosses, filled rings) and the module state of the
// drawing: print mode and resolution, the draw counter and interruption flag, and the drawing options.
// geoGraphics_fixedScaleNumber, geoGraphics_fixedScaleWidthFactor, geoGraphics_doExpandLabelVariables
// and geoGraphics_expandVariables live in the data model (geodata/geodata.h, geodata/geoqueries.h).
//
// Pixels: x to the right from the left edge, y downward from the top edge. Colours 0x00BBGGRR, negative
// = none. Every double-to-integer conversion rounds halves to even and saturates.

#include "geodata/geodata.h"
#include "platform/canvas.h"

#include <vector>

// Working point of geoGraphics_fillRing.
struct DPoint {
    double X = 0;
    double Y = 0;
};

// ---- module state (values at start set by geoGraphics_initialize) ----------------------------------
extern bool geoGraphics_isPrinting;            // print mode: min pen width, no substitutions, no crosses
extern int geoGraphics_printDpi;               // resolution while printing (300)
extern bool geoGraphics_isPrintPreview;        // print preview: no crosses
extern int drawcounter;                        // number of draw requests
extern bool isDrawInterrupted;                 // a running draw stops when set
extern bool geoGraphics_isDrawing;             // a layer loop is running
extern double geoGraphics_lineWidthFactor;     // multiplier of all element sizes (1.0)
extern double geoGraphics_sizeFactor;          // size factor of the element being drawn (1.0)
extern bool geoGraphics_doDrawGrey;            // draw every colour as grey
extern int geoGraphics_brightPenColor;         // replacement of too-bright pen colours (-1 = off)
extern int geoGraphics_brightBrushColor;       // replacement of too-bright fill colours (-1 = off)
extern int geoGraphics_brightColorTolerance;   // too bright: every channel > 255 - tolerance (2)
extern int geoGraphics_printMinPenWidth;       // smallest pen width while printing (3)
extern int geoGraphics_minTextPixelHeight;     // texts not taller than this are not painted (4)
extern bool geoGraphics_doDrawSelection;       // selected elements get the highlight (true)
extern int geoGraphics_selectionExtraWidth;    // pixels added to a selected line's pen (2)
extern bool geoGraphics_doLogCadLayers;        // verbose trace of "cad" layers
extern int geoGraphics_drawingLayerIndex;      // layer being drawn (-1)
extern int geoGraphics_drawingElemIndex;       // element being drawn (-1)
extern bool geoGraphics_isDrawingInactiveCadElement;  // the element being drawn is an inactive CAD element
extern TSymbology geoGraphics_querySymbology;  // symbology of the query circle
extern qint64 geoGraphics_lastPumpMs;          // monotonic time of the last message pump
extern int geoGraphics_drawElementCount;       // elements drawn since the last pump

// Sets the module state to its values at start. Called once from main (mapview_initialize).
void geoGraphics_initialize();
// Releases what the module state holds.
void geoGraphics_finalize();

// ---- view transformation ------------------------------------------------------------------------
// New view size in pixels, world centre kept (only the size when the scale is not positive).
void geoGraphics_setScreenSize(TGeoSet& geoSet, int width, int height);
void geoGraphics_worldToScreen(const TGeoSet& geoSet, int& sx, int& sy, double x, double y);
// With a zero scale the result is the view origin.
void geoGraphics_screenToWorld(const TGeoSet& geoSet, int sx, int sy, double& x, double& y);
// Screen point rotated by the view rotation about the view centre (W div 2, H div 2); with flipY the
// point is taken in y-up pixels and given back in them.
void geoGraphics_rotateScreenPoint(const TGeoSet& geoSet, double& x, double& y, bool flipY);
void geoGraphics_rotateScreenPixel(const TGeoSet& geoSet, int& x, int& y, bool flipY);
// World point rotated about the world point at the view centre; inverse turns the other way.
void geoGraphics_rotateWorldPoint(const TGeoSet& geoSet, double& x, double& y, bool inverse);

// ---- pen, brush and colours ---------------------------------------------------------------------
int geoGraphics_clampPenWidth(int width);
// The same on a computed width in double (clamped before the conversion).
int geoGraphics_clampPenWidthF(double width);
// Pen and brush of the canvas from colours and a width in thousandths of a world unit.
void geoGraphics_setPenAndBrush(const TGeoSet& geoSet, Canvas& canvas, int penColor, int brushColor, double width);
int geoGraphics_toGrey(int color);
int geoGraphics_getBrightness(int color);
int geoGraphics_replaceGrey(int color, int replacement);
// True when every channel of the colour is above 255 - geoGraphics_brightColorTolerance (so bright
// that it does not show on a white background); false for a negative colour (none).
bool geoGraphics_isTooBright(int color);

// ---- primitives (world coordinates) -------------------------------------------------------------
void geoGraphics_drawSegment(const TGeoSet& geoSet, Canvas& canvas, double x1, double y1, double x2, double y2);
// Arc from point 1 through point 2 to point 3.
void geoGraphics_drawArc3(TGeoSet& geoSet, Canvas& canvas, double x1, double y1, double x2, double y2, double x3,
                          double y3);
// Point symbol (circle, then glyph 2 and glyph 1); size in world units, angle in degrees.
void geoGraphics_drawSymbolPoint(const TGeoSet& geoSet, Canvas& canvas, const TSymbologyPoint& symbolPoint, double x,
                                 double y, double size, double scale, bool useCadScale, double angle);
void geoGraphics_drawPointCross(const TGeoSet& geoSet, Canvas& canvas, int color, double x, double y);
// Fills a closed ring (first and last point equal) with the brush colour; arc points become arcs.
void geoGraphics_fillRing(const TGeoSet& geoSet, Canvas& canvas, const std::vector<TPnt>& points);

// ---- print state --------------------------------------------------------------------------------
void geoGraphics_setPrintMode(bool isPrinting, int dpi);
int geoGraphics_getDpi();
void geoGraphics_setPrintPreviewMode(bool isPreview);
void geoGraphics_interruptDraw();
