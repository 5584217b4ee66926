#pragma once
// Operations on one geometry held as a TPntArray whose points form parts by their seqIndex (a part is a
// run of consecutive points with the same seqIndex): appending and inserting points, adding, joining,
// deleting, reversing and ordering parts, repairing self-intersecting and looping lines, point-in-polygon
// and rectangle tests, and clipping to a rectangle. The operations work on the array passed in; nothing
// is reported and nothing raises. Coordinates closer than geom_sameTolerance count as the same point in
// the self-intersection, ring-closing and clipping tests.

#include "geodata/geodata.h"

inline constexpr double geom_sameTolerance = 0.001;

// Appends a point. The first point of an empty array gets z 0, no arc flag, elemIndex -1 and seqIndex 0;
// later points copy the last point's other fields, with a seqIndex one higher when startNewPart is set.
void geom_appendPoint(TPntArray& pnts, bool startNewPart, double x, double y);
// Inserts a point before the point at index (0 <= index < count; otherwise nothing happens). It takes
// the other fields of the point it displaces; the arc flag is cleared on it and on both neighbours.
void geom_insertPoint(TPntArray& pnts, int index, double x, double y);
// Numbers the parts 0, 1, 2 ... in array order.
void geom_renumberParts(TPntArray& pnts);
// First and last point carrying seqIndex anywhere in the array; false (all four 0) when there is none.
bool geom_getPartEnds(int seqIndex, const TPntArray& pnts, double& firstX, double& firstY, double& lastX,
                      double& lastY);
// Copy of the points from the first to the last one carrying seqIndex, inclusive (empty when none).
void geom_extractPart(const TPntArray& pnts, int seqIndex, TPntArray& part);
// Reverses the point order (the points keep their seqIndex).
void geom_reversePoints(TPntArray& pnts);
// Appends the parts of addPnts as new parts after the highest part of pnts, then renumbers.
void geom_addPart(TPntArray& pnts, const TPntArray& addPnts);
// Joins the first run of part seqIndex of source to pnts: appended when pnts's last point equals one of
// its ends, prepended when pnts's first point does (turned so that the equal points meet; the last
// matching of the four rules wins), appended as it is when no end matches, and appended as part 0 to
// an empty array. Ends are compared exactly; the shared point stays twice.
void geom_addPartToGeomEnd(TPntArray& pnts, const TPntArray& source, int seqIndex);
// Removes the first run of points with that seqIndex; the other points keep their numbers.
void geom_deletePart(TPntArray& pnts, int seqIndex);
// Orders the parts into a chain: starting with the first part, the part whose end lies nearest to an
// end of the chain so far is added next, turned so that each part starts near where the previous one
// ends. The parts stay separate parts, numbered 0, 1, 2 ... in their new order.
void geom_sortMultiPartsByCoord(TPntArray& pnts);
// Removes every part of exactly one point; true when any was removed.
bool geom_deleteOnePointParts(TPntArray& pnts);
// Cuts closed loops out into parts of their own: a sub-line of one part from point i to a point d at
// least two points further on that comes back within tolerance of point i and is shorter than
// maxLoopLength (any length when it is 0). The line becomes: the part up to point i, the loop, the part
// from point d on; later parts move up by two. True when any loop was cut.
bool geom_markLoopsAsParts(TPntArray& pnts, double tolerance, double maxLoopLength);
// Removes parts whose ends lie closer than tolerance and that are shorter than maxLoopLength (any length
// when it is 0); later parts move down by one. True when any was removed.
bool geom_deleteRingLoops(TPntArray& pnts, double tolerance, double maxLoopLength);
// Joins consecutive parts whose gap (last point of one to first point of the next) is at most
// joinTolerance, by numbering all later points one lower. True when any were joined.
bool geom_joinCloseParts(TPntArray& pnts, double joinTolerance);
// Merges consecutive points of one part at most tolerance apart into their midpoint (arc flag cleared);
// true when any were merged.
bool geom_deleteIdentPoints(TPntArray& pnts, double tolerance);
// Inserts a vertex into both segments where two segments of the geometry cross (segments of different
// parts too), unless the crossing lies within geom_sameTolerance of an end of that segment. True when
// any vertex was inserted.
bool geom_createVerticesBySelfIntersections(TPntArray& pnts);
// Clean-up of a digitised line: vertices at self-intersections, loops cut into parts, one-point parts
// removed, optionally ring loops removed (loops up to half the total length), parts chained, optionally
// small gaps joined and near-identical points merged.
void geom_cleanGeometry(TPntArray& pnts, bool deleteRingLoops, bool joinParts, double tolerance,
                        double joinTolerance);
// Point in polygon by the even-odd rule over all parts together (so holes work). An edge counts when
// exactly one of its ends lies above the point's y and it crosses the ray right of the point; false
// outside the points' bounding box and for an empty array.
bool geom_isPointInPolygon(const TPntArray& pnts, double x, double y);
// True when the geometry touches the rectangle (bounds inclusive): a point inside it, a segment crossing
// one of its edges, or, for a closed polygon ring, the rectangle lying inside the polygon.
bool geom_intersectsRect(const TPntArray& pnts, bool isPolygon, double xl, double yl, double xh, double yh);
// Clips the geometry to the rectangle in place; empties it when it does not touch the rectangle. Lines
// are cut where they cross the border, and each piece inside becomes a part of its own. Polygon rings
// are clipped as areas (each ring closed again, corners of the rectangle included where the ring covers
// them). Points within geom_sameTolerance of the rectangle count as inside.
void geom_clipToRect(TPntArray& pnts, bool isPolygon, double xl, double yl, double xh, double yh);
