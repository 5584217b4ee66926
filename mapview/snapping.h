#pragma once
// Snapping of map positions: makes a world position stick to nearby geometry while the user picks or
// edits on the map image. Candidates (vertices, block snap points, label anchors, grid points) and
// alignments (vertical and horizontal features, separately in x and y) are collected from the current
// view of a geo set; a snap replaces a position by the nearest candidate within the tolerance, failing
// that rounds it to the shown grid, failing that aligns x and y separately.
//
// The feedback (a circle around the snapped candidate, lines to the alignment points) is drawn onto
// the map image in NotXor mode, so drawing it a second time restores the image exactly.
//
// The nearest-candidate search runs on a bucket grid built over the candidates, so a snap on every
// mouse move stays fast with the full 500000 candidates; its result is the one of a scan in list
// order (the first candidate at the smallest distance).

#include "geodata/geodata.h"
#include "platform/canvas.h"

#include <vector>

// Fixed limits.
inline constexpr int geoSnap_maxCandidates = 500000;
inline constexpr int geoSnap_maxAlignments = 2000;      // more in total switch alignments off
inline constexpr double geoSnap_alignPixelTolerance = 2; // pixels
inline constexpr int geoSnap_circleRadius = 5;          // pixels
inline constexpr int geoSnap_gridPixelTolerance = 4000; // tolerance while grid points are candidates
inline constexpr int geoSnap_feedbackColor = 0x00FFFF00; // aqua, 0x00BBGGRR

// The map image the feedback is drawn on. Without an image nothing is snapped; while the map is being
// drawn no feedback is drawn or erased (the memory is still reset).
struct GeoSnapTarget {
    Canvas* mapImage = nullptr;
    bool isDrawingGraphics = false;
};

// ---- module state (reset by geoSnap_initialize) ------------------------------------------------------
extern std::vector<TPnt> geoSnap_candidatePoints;  // x and y used
extern std::vector<TPnt> geoSnap_xAlignments;      // x, y: alignment point; elemIndex: graphicType of its layer
extern std::vector<TPnt> geoSnap_yAlignments;
extern bool geoSnap_isGridActive;                  // grid points of the geo set's grid are candidates
extern int geoSnap_lastVertexIndex;                // candidate of the last snap, -1 = none

// Remembered feedback: the circle (candidate index and screen centre; -1, -100, -100 when none) and
// the world ends of the alignment lines (NaN when none).
struct GeoSnapFeedback {
    int circleIndex = -1;
    int circleX = -100;
    int circleY = -100;
    double xLineX1, xLineY1, xLineX2, xLineY2;
    double yLineX1, yLineY1, yLineX2, yLineY2;
    GeoSnapFeedback();
};
extern GeoSnapFeedback geoSnap_feedback;

void geoSnap_initialize();
void geoSnap_finalize();

// Erases the feedback, then rebuilds the candidate and alignment lists from the current view of the geo
// set. layerIndex -1: none; with a layer index that layer's grid size (when > 0) replaces the geo set's.
void geoSnap_collectCandidates(const TGeoSet& geoSet, const GeoSnapTarget& target, int layerIndex);
// Replaces (x, y) by the snapped position and draws the feedback.
void geoSnap_snapPoint(const TGeoSet& geoSet, const GeoSnapTarget& target, int layerIndex, double& x, double& y,
                       bool eraseFeedback, bool drawFeedback);
// Index of the first candidate with the smallest distance to (x, y) among those closer than the
// tolerance (in pixels, strict); -1 when none.
int geoSnap_findNearestCandidate(const TGeoSet& geoSet, double x, double y);
// With draw, draws the remembered feedback again (removing it); in any case forgets it.
void geoSnap_eraseFeedback(const TGeoSet& geoSet, const GeoSnapTarget& target, bool draw);
