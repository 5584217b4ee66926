#pragma once
// SQD survey data reader (".sqd" and ".sqs"). The file is line-oriented:
//
//   ETYP=<type> STU=<step> ENUM=<group> EB=<value>    record header; STU=1 starts an object group
//   SATZTYP <name>                                     data-set record (plain attributes)
//   <key> <value 1> [<value 2>]                        value line; value 1 may be '<quoted text>'
//   * ...                                              comment
//
// Record types choose the layer: PG and SY the point layer, TA and TX the text layer, LT, LI, BO and RO
// the line layer, anything else none. A ".sqd" file gives a line, a point and a text layer (made before
// reading, in that order); data-set records give a data layer for either kind. Every key of a value
// line becomes a column of the current element. X and Y give coordinates: the vertex records (PG) of a
// group add their points both as point elements and as vertices of the group's line element; an R line
// (radius) before two coordinate pairs makes the second pair the end of an arc, and a point code (PKZ)
// whose second and third characters are "B" marks the line's last point as an arc point. Numbers are written
// either as value 2 (a decimal number, "." or ",") or as value 1 in hexadecimal IEEE form: "X" and 16
// digits (binary64) or "X" and 8 digits (binary32).
//
// After reading, each layer is saved as a VXM file beside the SQD file (<path without extension> +
// "_point.vxm", "_line.vxm", "_text.vxm", "_data.vxm", written atomically), which becomes the layer's
// data file. Single layers cannot be loaded from an SQD file: that shows a message and loads nothing.

#include <QString>

struct TGeoSet;

// Whole files only (layerIndex -1); a layer index of 0 or more shows the refusal message.
void datasourceSqd_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Appends a column to the layer and gives every element the value in it; returns the column's index.
int datasourceSqd_addColumn(TGeoSet& geoSet, int layerIndex, const QString& name, const QString& value);

// Writes a point at pointIndex of the layer's point array (growing it by 5000 slots when needed) as a
// point of the element, which then ends there; returns pointIndex + 1.
int datasourceSqd_addPoint(TGeoSet& geoSet, int layerIndex, int elemIndex, int pointIndex, double x, double y,
                           bool isArc);

// The number of a value line: value 2 as a decimal number when it is not empty (false when it is no
// number), else value 1 in hexadecimal IEEE form, else 0.
bool datasourceSqd_parseNumber(const QString& value1, const QString& value2, double& number);

// True for "X" or "Z" followed by 8 or 16 hexadecimal digits.
bool datasourceSqd_isHexNumber(const QString& value);

// The middle point of the circular arc of that radius from (x1, y1) to (x2, y2): left of the direction
// of travel for a positive radius, right for a negative one. False when the points coincide (within
// 0.001), the radius is shorter than half the chord, or the middle point equals an end point.
bool datasourceSqd_arcMiddlePoint(double& mx, double& my, double x1, double y1, double x2, double y2,
                                  double radius);
