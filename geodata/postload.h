#pragma once
// Post-load processing: what a layer needs after a reader has filled it with columns, elements,
// attribute strings and points. The CAD columns are recognised and the layer's column indexes set, point
// geometry is built from coordinate columns, and every element gets its label (text, anchor, size,
// justification, font, rotations), its extent (with label box, block symbol and picture), its category
// style index and its time window; elements marked deleted in the data ("lasteditstate" = "4") are
// flagged.
//
// Every reader calls geoData_processDataAfterLoad at the end of a load; after edits the view and the
// tools call geoData_updateElement or geoData_updateElements for the touched elements.
//
// Justification codes: two letters, horizontal L/C/R then vertical B/C/T, naming the anchor on the
// text's box. Column values may also use L (= B) and H (= C) as the second letter; in a layer whose
// justification column holds LH, CH, RH, LL, CL or RL anywhere, a second letter C from the column means
// top. An empty or one-letter code means LB.
//
// Label position (TLayer::labelPosition): lines 0 first point, 1 half the length, 2 last point;
// polygons 0 top left, 1 middle left, 2 bottom left, 3 top centre, 4 centre, 5 bottom centre, 6 top
// right, 7 middle right, 8 bottom right of the element's extent.
//
// Label angle source (labelAngleColName): a column (degrees), "<pointrotation>" or "<linerotation>".
//
// Ranges: first < 0 means from the first element, last < 0 to the last. Bad indexes do nothing.

#include <QString>

#include "geodata/geodata.h"

// The whole processing of elements first .. last of a layer after loading. Ends with isDataProcessed
// set, isDataUnsaved cleared and no element of the range modified.
void geoData_processDataAfterLoad(TGeoSet& geoSet, int layerIndex, int first, int last);

// Recognises the CAD columns: block points, CAD lines (a line with "dimtext" becomes a dimension
// layer), CAD texts (a point layer becomes a label layer); sets isCadLayer and the CAD column indexes.
// A "blockinfo" attribute table with "category" and "name" is hidden.
void geoData_resolveCadColumns(TGeoSet& geoSet, int layerIndex);

// Point and label layers: one point per element from its coordinate columns (pointXCoordIdx /
// pointYCoordIdx) when both values are numbers; other elements keep their geometry.
void geoData_pointsFromCoordColumns(TGeoSet& geoSet, int layerIndex);

// Writes every element's first point (untransformed) into the coordinate columns without marking.
void geoData_writeCoordColumns(TGeoSet& geoSet, int layerIndex);

// Labels, extents, categories and time windows of a range. With onlyVisible, layers not shown at the
// current view get no labels or extents, and only displayed elements meeting the view get extents.
void geoData_updateElements(TGeoSet& geoSet, int layerIndex, int first, int last, bool onlyVisible);

// The same for one element (also a deleted one).
void geoData_updateElement(TGeoSet& geoSet, int layerIndex, int elemIndex);

// Column indexes from the column names, and the labels of a range (from the text column, the label
// template or an origin table), then the draw order of a CAD layer.
void geoData_prepareLayerLabels(TGeoSet& geoSet, int layerIndex, int first, int last, bool onlyVisible);

// The label of one element: the settings come from layer defLayerIndex (-1 = the element's own layer),
// the values from the element. Results that do not apply stay 0, empty or false.
void geoData_computeLabel(const TGeoSet& geoSet, int layerIndex, int elemIndex, QString& labelText,
                          double& labelSize, double& x, double& y, bool& useOffset, QString& just,
                          QString& fontName, double& labelRot, double& pointRot, int defLayerIndex);

// Moves (x, y) from the anchor named by just to the top-left corner of the text; offsets in world
// units. With isReadableAngle a rotation in (90.01, 269.99] is turned by 180 degrees (written back) and
// the code mirrored.
void geoData_getLabelOrigin(const TGeoSet& geoSet, double& x, double& y, double& rotation, double height,
                            const QString& just, double xOffset, double yOffset, const QString& text,
                            const QString& fontName, const QString& fontStyle, bool isReadableAngle,
                            int charSpacing);

// The element's extent: its points, its block box, and unless noLabelAndPicture the label box of a
// one-point element and the picture box of a one-point element with "picturelink"/"picturesize".
void geoData_updateElemExtent(TGeoSet& geoSet, int layerIndex, int elemIndex, bool noLabelAndPicture);
// Widens the element's extent to contain (x, y); a coordinate that is not a finite number is skipped.
void geoData_extendElemExtent(TGeoSet& geoSet, int layerIndex, int elemIndex, double x, double y);
void geoData_updateExtents(TGeoSet& geoSet, int layerIndex, int first, int last, bool onlyVisible);

// Category style index of an element (defLayerIndex -1 = its own layer, whose stored index is then
// returned); -1 when the layer has no category column, no key matches, or there is no style for it.
int geoData_getCategoryIndex(const TGeoSet& geoSet, int layerIndex, int elemIndex, int defLayerIndex);

// A query layer takes type, validity and columns of its source table and resolves its column indexes.
void geoData_prepareQueryLayer(TGeoSet& geoSet, int layerIndex);

// Label column names from columns named label, labelrot, justification, textsize and rotation.
void geoData_setDefaultLabelColumns(TGeoSet& geoSet, int layerIndex);
