#pragma once
// Changes of the view of a geo set (scale, centre, zoom steps, fits to an extent, to all data and to the
// selection) and questions about the elements at a map position (picking, the nearest point on an
// element, lookup by attribute value, selection count and reset).
//
// The view is the one stored in the geo set: screenMinX/screenMinY are the world coordinates of the
// lower-left corner, drawScreenXH/drawScreenYH the size in pixels, scalePixelToMeter the pixels per
// world unit. Scale number = 3000 / scalePixelToMeter. None of these routines draws; the caller redraws.

#include "geodata/geodata.h"

// Largest scale any zoom step or setScale leaves behind, in pixels per world unit (scale number 1.2).
inline constexpr double geoNavigation_maxPixelPerUnit = 2500.0;
// Smallest scale zooming out or setScale leaves behind: scale number 1:1,000,000,000, which a view of
// 1000 pixels shows 333,333 km wide (any coordinates of a survey fit) and which the scale tests of the
// layers still read exactly as an integer. A smaller scale would leave a view whose extent and centre
// no longer hold in a number, from which no navigation comes back.
inline constexpr double geoNavigation_maxScaleNumber = 1e9;
inline constexpr double geoNavigation_minPixelPerUnit = 3000.0 / geoNavigation_maxScaleNumber;

// 3000 / scalePixelToMeter, 0 when the scale is not positive.
double geoNavigation_getScale(const TGeoSet& geoSet);
// Sets the scale number (<= 0 and NaN taken as 1, above geoNavigation_maxScaleNumber taken as that),
// capped at geoNavigation_maxPixelPerUnit, keeping the view centre. Nothing when the current scale is
// not positive.
void geoNavigation_setScale(TGeoSet& geoSet, double scaleNumber);
// Moves the view so that (x, y) is its centre. Nothing when the scale is not positive.
void geoNavigation_centerAt(TGeoSet& geoSet, double x, double y);
// Multiplies the scale by factor (capped, and not below geoNavigation_minPixelPerUnit unless the view was
// already below it), keeping the centre. Nothing for a factor that is not positive.
void geoNavigation_zoomIn(TGeoSet& geoSet, double factor);
// The same; the second number has no effect.
void geoNavigation_zoomIn(TGeoSet& geoSet, double factor, double unused);
// Divides the scale by factor (no cap; not below geoNavigation_minPixelPerUnit, and a view already below
// it stays where it is), keeping the centre. Nothing for a factor that is not positive or a scale that
// would not be finite.
void geoNavigation_zoomOut(TGeoSet& geoSet, double factor);
// Multiplies the scale by factor (capped, with the floor of zoomOut), keeping the world point under pixel
// (sx, sy) in place.
void geoNavigation_zoomAtScreenPoint(TGeoSet& geoSet, int sx, int sy, double factor);
// The same with the cap given by the caller (pixels per world unit); nothing for a limit that is not
// positive.
void geoNavigation_zoomAtScreenPoint(TGeoSet& geoSet, int sx, int sy, double factor, double limit);
// Fits the view to a world rectangle (no cap); a point or a rectangle smaller than minQueryZoomScale
// allows ends at scale number minQueryZoomScale. NaN, inverted rectangles and a view without size
// leave the view unchanged.
void geoNavigation_zoomToExtent(TGeoSet& geoSet, double xl, double yl, double xh, double yh);
// Fits the view to the points of the displayed layers plus 5 % on each side.
void geoNavigation_zoomToFullExtent(TGeoSet& geoSet);
// Fits the view to the stored extents of the selected elements (at least 10 x 10 world units).
void geoNavigation_zoomToSelection(TGeoSet& geoSet);

// Index of the first element (not deleted) whose value in column colName (A-Z folded) equals value
// exactly; -1 when none or the column is missing.
int geoNavigation_findElementByValue(const TGeoSet& geoSet, int layerIndex, const QString& colName,
                                     const QString& value);
// The element nearest to (x, y) within tolerance (strictly closer); point elements win over lines.
// Returns false with -1, -1 when nothing is found.
bool geoNavigation_pickElement(const TGeoSet& geoSet, double x, double y, double tolerance, bool onlySelectable,
                               int& layerIndex, int& elemIndex);
// The same with the found indexes first.
bool geoNavigation_pickElement(const TGeoSet& geoSet, int& layerIndex, int& elemIndex, double x, double y,
                               double tolerance, bool onlySelectable);
// The nearest point on the element's segments (segments do not join parts): its distance, its
// distance along the element (parts summed without the gaps between them), the point itself and the
// point index of the segment's start. Without points: distance 1e16, along 0, foot (x, y), segment -1.
void geoNavigation_getNearestPointOnElement(const TGeoSet& geoSet, int layerIndex, int elemIndex, double x,
                                            double y, double& distance, double& alongDistance, double& footX,
                                            double& footY, int& segmentIndex);
// The same with the results in the order distance, foot, segment, distance along.
void geoNavigation_getNearestPointOnElement(const TGeoSet& geoSet, int layerIndex, int elemIndex, double x,
                                            double y, double& distance, double& footX, double& footY,
                                            int& segmentIndex, double& alongDistance);
// Clears isSelected on every entry of every layer's element array.
void geoNavigation_clearSelection(TGeoSet& geoSet);
// Number of selected elements among the used elements of every layer.
int geoNavigation_countSelected(const TGeoSet& geoSet);
