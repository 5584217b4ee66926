#pragma once
// Read-only questions about a geo set: the total extent, the boxes of an element's label and block
// symbol, the label anchor, whether a layer is shown at the current scale, the block symbol of a name,
// the width of a text line, and the expansion of $(name) variables in texts.
//
// The line measures (length with arcs, point at a distance, piece between distances) are declared in
// geodata.h. All coordinates are world units; element rotations are degrees counter-clockwise.

#include <QString>

#include "foundation/stringlist.h"
#include "geodata/geodata.h"

// Scale number of the set: geoGraphics_fixedScaleNumber when it is 1 or more (the print-out sets it),
// else 3000 / scalePixelToMeter rounded to the nearest integer, 0 when scalePixelToMeter is not positive.
int geoData_getScaleNumber(const TGeoSet& geoSet);

// Size factor of a layer's labels: fixed-scale and reference-scale layers scale their texts with the
// view; 1 otherwise.
double geoData_getLabelSizeFactor(const TGeoSet& geoSet, int layerIndex);

// Total extent of the points of all elements that are not deleted; with withElementExtents also their
// stored extents (label, block and picture boxes). onlyDisplayedLayers skips layers switched off; a
// transformed set skips layers that do not take part in the transformation. Without any point the
// result is the empty extent (geoData_emptyExtentLow / geoData_emptyExtentHigh).
void geoData_getExtent(const TGeoSet& geoSet, double& xl, double& yl, double& xh, double& yh,
                       bool onlyDisplayedLayers, bool withElementExtents);

// The four corners of an element's label box (counter-clockwise from the bottom left before the
// rotation, turned by labelRot about the anchor). False with NaN corners when the element has no label.
bool geoData_getLabelBox(const TGeoSet& geoSet, double& x1, double& y1, double& x2, double& y2, double& x3,
                         double& y3, double& x4, double& y4, int layerIndex, int elemIndex, bool useOffset);

// The element's label anchor with the layer's offsets (useOffset; ignored when the element has a stored
// label position), turned by labelRot. False with NaN when the element has no label.
bool geoData_getLabelPoint(const TGeoSet& geoSet, double& x, double& y, int layerIndex, int elemIndex,
                           bool useOffset);

// The four corners of the block symbol of a CAD element placed at its first point with its scales and
// point rotation. False with NaN corners when the element has no points, the layer no block column, or
// the block is not found.
bool geoData_getBlockBox(const TGeoSet& geoSet, double& x1, double& y1, double& x2, double& y2, double& x3,
                         double& y3, double& x4, double& y4, int layerIndex, int elemIndex);

// The layer and its group are displayed and, with checkScale, the scale number lies within the layer's
// minScale / maxScale (a bound of 0 is no bound). False for a bad index.
bool geoData_isLayerVisible(const TGeoSet& geoSet, int layerIndex, bool checkScale);

// Visible at the current view: geoData_isLayerVisible with the scale test and, in a transformed set,
// taking part in the transformation.
bool geoData_isLayerVisibleAtView(const TGeoSet& geoSet, int layerIndex);

// The world box of the current view (lower left, upper right). A rotated view gives the square centred
// on the view whose half side is half the view's diagonal.
void geoData_getViewBox(const TGeoSet& geoSet, double& xl, double& yl, double& xh, double& yh);

// Index in aBlockSymbols of the block named blockName (A-Z folded), else of the first block whose
// definition file name without folder and extension is blockName; -1 when none.
int geoData_findBlockSymbol(const TGeoSet& geoSet, const QString& blockName);

// Width of one line of text in world units. Without a measuring canvas 0.45 * height per character;
// with one the text is measured at a pixel height of at least 100 and scaled back. fontStyle letters
// B, I, U, S give bold, italic, underline and strike-out; charSpacing is in percent of the font height.
// A failure gives 1.0.
double geoData_getTextWidth(const QString& text, const QString& fontName, const QString& fontStyle, double height,
                            double rotation, double pixelsPerUnit, int charSpacing);

// Expands $(name) in text: the value of name in the name=value list, else the environment variable of
// that name when the name is allowed (strings_isEnvironmentNameAllowed; with "&#13;" turned into a
// carriage return). A "$" not followed by "(" stays. When the
// result holds "%", it is expanded as a template without data row.
QString geoGraphics_expandVariables(const QString& text, const TStringList& variables);

// Rounds to the nearest integer, halves to even; saturates; NaN gives 0.
int geoData_roundToInt(double value);
