#pragma once
// Line styles, hatches and polygon primitives of the map view: a line in one of seven simple dash
// styles, a run of line points as polylines and arcs, a closed single-ring shape as a canvas polygon,
// a multi-part shape as a filled region (rings combined by exclusive or, so holes and islands
// alternate), and hatches of up to two families of parallel lines clipped to that region.
//
// Every routine reads the element's points from its layer's aPoints; bad layer or element indexes
// draw nothing (and give false or an empty region).

#include "geodata/geodata.h"
#include "platform/canvas.h"

#include <QPoint>
#include <QString>
#include <vector>

// Rings of a screen region in pixels; a pixel belongs to it when it lies inside an odd number of rings.
// Empty = no region.
using GeoRegion = std::vector<std::vector<QPoint>>;

// Dash pattern of a style number: one character per dash unit, '-' drawn, ' ' left open. Any number
// other than 1..7 gives "-" (solid).
QString geoGraphics_lineStylePattern(int style);

// The element's line in a dash style with the current pen. widthFactor scales the pen width that
// widens the dash unit.
void drawLineWithSimpleStyle(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int style,
                             double widthFactor);
// pointCount points from firstPointIndex of the layer's aPoints as polylines and arcs.
void geoGraphics_drawLineString(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int firstPointIndex,
                                int pointCount);
// The element as one closed canvas polygon (current pen and brush); false when it has 3 points or
// fewer or its first and last points differ by 0.001 or more.
bool geoGraphics_drawShapePolygon(const TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex);
// Region of the element's closed parts of more than 3 points that meet the view window.
GeoRegion geoGraphics_getElementRegion(const TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex);
// Fills the element's region with the brush colour; false when there is none.
bool geoGraphics_fillElementRegion(const TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex);
// Hatch of the element after a pattern "c1=..;d1=..;a1=..;w1=..;c2=..;d2=..;a2=..;w2=.." (colour,
// spacing and line width in world units, angle in degrees counter-clockwise), clipped to its region.
void geoGraphics_drawHatch(const TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, const QString& pattern);
// The value behind "key=" in the pattern, up to the next ';'; empty when absent.
QString geoGraphics_getHatchParam(const QString& pattern, const QString& key);
// One family of hatch lines (spacing in world units, angle in radians) with the current pen colour and
// width and square ends.
void geoGraphics_drawHatchLines(Canvas& canvas, const TGeoSet& geoSet, int layerIndex, int elemIndex, double spacing,
                                double angle);
// One hatch line through (x, y): the pieces inside the element's boundary.
void geoGraphics_drawHatchLine(Canvas& canvas, const TGeoSet& geoSet, int layerIndex, int elemIndex, double x,
                               double y, double angle);
// Crossings of the segment P1P2 with the element's boundary segments (arc points taken as vertices).
void geoGraphics_getHatchLineIntersections(const TGeoSet& geoSet, int layerIndex, int elemIndex, double x1, double y1,
                                           double x2, double y2, TPntArray& points);
