#pragma once
// The renderer's process-wide switches that a print, an image export or the print preview change for a
// while, and the view of the geo set they draw, as one value: captured before the change, applied, and
// put back afterwards. The switches stay where they live (geoGraphics_*, geoRaster_doUseDrawCache, the
// background map's print flag, the data model's measuring canvas); this names them once, in groups,
// so that a caller restores exactly the groups it changes.

#include "geodata/geodata.h"

#include <QFlags>

// The groups of settings a capture is put back by.
enum class GeoRenderPart : unsigned {
    // The geo set's view: lower-left corner, pixels per world unit, size in pixels, rotation.
    View = 1,
    // Printing: the fixed scale number and its width factor, the line-width factor, the print mode and
    // its resolution, the background map's print flag, the verbose trace of CAD layers.
    Print = 2,
    // The print preview: the preview mode, label variables, grey drawing, the raster draw cache.
    Preview = 4,
    // What is shown only on screen: point crosses and the replacement of too-bright colours.
    Highlights = 8,
    // The canvas the data model measures texts with.
    Measurer = 16,
};
Q_DECLARE_FLAGS(GeoRenderParts, GeoRenderPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(GeoRenderParts)

struct GeoRenderSettings {
    // View (of the geo set).
    double screenMinX = 0;
    double screenMinY = 0;
    double scalePixelToMeter = 0;
    double activeRotation = 0;
    int drawScreenXH = 0;
    int drawScreenYH = 0;
    // Print.
    int fixedScaleNumber = 0;
    double fixedScaleWidthFactor = 1.0;
    double lineWidthFactor = 1.0;
    bool isPrinting = false;
    int printDpi = 300;
    bool isBackgroundPrinting = false;
    bool doLogCadLayers = false;
    // Preview.
    bool isPrintPreview = false;
    bool doExpandLabelVariables = false;
    bool doDrawGrey = false;
    bool doUseDrawCache = false;
    // Highlights (doShowPointCross is the geo set's).
    bool doShowPointCross = false;
    int brightPenColor = -1;
    int brightBrushColor = -1;
    // Measurer (not owned).
    TTextMeasurer* measurer = nullptr;

    // The settings as they are now, with the view of geoSet.
    static GeoRenderSettings capture(const TGeoSet& geoSet);
    // Sets the given groups, the view and the point crosses on geoSet. The print mode goes through
    // geoGraphics_setPrintMode, and the background map's print flag is set only when it differs (a change
    // resets the background map's view).
    void apply(TGeoSet& geoSet, GeoRenderParts parts) const;
};

// Captures the settings on construction and applies the groups given back on destruction, on every way
// out. The geo set must outlive the scope.
class GeoRenderScope {
public:
    GeoRenderScope(TGeoSet& geoSet, GeoRenderParts parts);
    ~GeoRenderScope();
    GeoRenderScope(const GeoRenderScope&) = delete;
    GeoRenderScope& operator=(const GeoRenderScope&) = delete;

    // The settings as they were when the scope began.
    const GeoRenderSettings& saved() const { return m_saved; }

private:
    TGeoSet& m_geoSet;
    GeoRenderParts m_parts;
    GeoRenderSettings m_saved;
};
