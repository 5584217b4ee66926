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
    // The WKT of the element's points aPoints[startPointIndex .. endPointIndex] (cut to the array), as
    // the geometry it is. A new part starts wherever seqIndex changes.
    // Type 1: "POINT(x y)" for one point, "MULTIPOINT((x y),(x y))" for more (each point a member).
    // Type 2: "LINESTRING(x y,x y)", or "MULTILINESTRING((x y,x y),(x y,x y))" for several parts.
    // Type 3: every part is a ring; a ring inside an even number of other rings is a shell, one inside
    // an odd number a hole of the shell it lies directly in. One shell gives
    // "POLYGON((shell),(hole),...)", several give "MULTIPOLYGON(((shell),(hole)),((shell)))", shells and
    // holes in ring order.
    // No blank after a tag or a comma; only x and y. An element without points gives "POINT EMPTY",
    // "LINESTRING EMPTY" or "POLYGON EMPTY". Arc points are written like any other point and set
    // geomHasArcs (WKT has no arcs here). Any other type gives '' (traced at level 2 in
    // "geometryAsWkt"). What ParseGeometry reads of these types is written back as the same text.
    static QString GeometryAsText(const TPntArray& aPoints, const TElement& element, int geometryType,
                                  bool& geomHasArcs);
    // The points of a WKT text and its geometry type. Read: POINT, LINESTRING, POLYGON, MULTIPOINT,
    // MULTILINESTRING and MULTIPOLYGON (types 1, 2, 3, 1, 2, 3), tags and keywords in any letter case,
    // any run of white space between tokens, the dimensions Z, M and ZM (z is read; m is dropped; three
    // numbers without a dimension are x y z) and EMPTY. Each ring of a polygon and each member of a
    // MULTI geometry is one part: its points get the next seqIndex from 0 on. z is 0 when not given,
    // elemIndex 0, isArcPnt false. An empty text gives type 0 and no points; any other text that is not
    // complete WKT of these types (unknown tag, bad number, truncated text, text after the end) gives
    // type 0 and no points and is traced at level 3 in "wktParser".
    static TPntArray ParseGeometry(const QString& wktStr, int& geometryType);
};
