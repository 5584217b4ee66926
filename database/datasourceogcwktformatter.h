#pragma once
// Well-known text (WKT, OGC Simple Features) of element geometry: written from an element's points and
// parsed back into points.
//
// Geometry types are those of the layers: 1 point, 2 line, 3 polygon (gtPoint, gtLine, gtShape).
// Numbers are written with "." as decimal separator in general format with at most 15 significant
// digits, whatever the process decimal separator is.

#include "geodata/geodata.h"

#include <QString>

class TWktFormatter {
public:
    // The WKT of the element's points aPoints[startPointIndex .. endPointIndex]. A new part (ring)
    // starts wherever seqIndex changes. Type 1 "POINT(x y)" with the first part; 2 "LINESTRING(x y,...)"
    // with the first part; 3 "POLYGON((x y,...),(x y,...))" with every part as a ring. Arc points are
    // written like any other point and set geomHasArcs (WKT here has no arcs). Any other type gives ''
    // (traced at level 2 in "geometryAsWkt").
    static QString GeometryAsText(const TPntArray& aPoints, const TElement& element, int geometryType,
                                  bool& geomHasArcs);
    // The points of a WKT text and its geometry type (0 when the text gives none).
    static TPntArray ParseGeometry(const QString& wktStr, int& geometryType);
};
