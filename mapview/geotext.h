#pragma once
// Text on the map canvas: one line of text at a world point (font, style letters B/I/U/S, rotation,
// justification, character spacing, halo), the label of an element (several lines, a style string with
// options), and the border boxes drawn around label lines, whole labels and placed block symbols.
//
// Label style string: options "tbm=" (1: a box per line), "ls=" (line spacing, percent), "has=" (halo
// width, percent of the font height), "hac=" (halo colour), "cs=" (character spacing, percent), each
// found anywhere in the string (A-Z folded) with its value up to the next ";". A string holding "#" is
// a border box specification "penColour#fillColour#lineWidth%#margin%" (an empty fill colour means no
// fill); the halo options are then not read. A box whose colours are not integers is not drawn.
//
// All coordinates are world coordinates of the geo set's view; heights and offsets are multiplied by
// geoGraphics_sizeFactor. The text colour is the canvas pen colour at the moment of the call.

#include "geodata/geodata.h"
#include "platform/canvas.h"

// One line of text. height and offsets in world units, rotation in degrees counter-clockwise;
// haloWidth and charSpacing in percent of the font's pixel height.
void geoGraphics_drawText(TGeoSet& geoSet, Canvas& canvas, const QString& text, double x, double y, double xOffset,
                          double yOffset, const QString& just, double height, double rotation,
                          const QString& fontName, const QString& fontStyle, bool isReadableAngle, int haloWidth,
                          int haloColor, int charSpacing);

// Border box of one label line placed as geoGraphics_drawText places it (without the readable-angle turn).
void geoGraphics_drawTextLineBorder(TGeoSet& geoSet, Canvas& canvas, const QString& lineText, double x, double y,
                                    double xOffset, double yOffset, const QString& just, double height,
                                    double rotation, const QString& fontName, const QString& fontStyle,
                                    const QString& textBorder);

// Border box around a rotated rectangle given by its corners lower-left, lower-right, upper-right,
// upper-left (as geoData_getLabelBox gives them); height is the unscaled text height.
void geoGraphics_drawLabelBorder(TGeoSet& geoSet, Canvas& canvas, const QString& textBorder, double x1, double y1,
                                 double x2, double y2, double x3, double y3, double x4, double y4, double height);

// The label of one element. sizeScale multiplies the label size; labelLayerIndex names the layer whose
// label settings apply (negative: layerIndex). Bad indexes draw nothing.
void geoGraphics_drawLabel(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, double sizeScale,
                           const QString& textBorder, const QString& fontStyle, bool isReadableAngle,
                           int labelLayerIndex);

// Border box around a block symbol placed at (x, y) with rotation (degrees) and scales. Pen and brush
// of the canvas are given back afterwards.
void geoGraphics_drawBlockBorder(TGeoSet& geoSet, Canvas& canvas, const QString& blockName, double x, double y,
                                 double rotation, double xScale, double yScale, bool useGeneralCadBlockScale,
                                 const QString& borderStyle);
