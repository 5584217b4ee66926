/*
 * Reads the renderer's process-wide switches and the geo set's view into one GeoRenderSettings
 * value, and writes chosen groups of it back. capture always reads every field at once. apply
 * writes only the groups whose flags are passed, so a caller that changed only printing restores
 * only that. GeoRenderScope pairs the two: its constructor captures and its destructor applies the
 * stored groups, so the values return on every way out of the scope, stack unwinding included.
 */
#include "mapview/rendersettings.h"

#include "mapview/backgroundmap.h"
#include "mapview/geographics.h"
#include "mapview/rasterimages.h"

GeoRenderSettings GeoRenderSettings::capture(const TGeoSet& geoSet)
{
    GeoRenderSettings s;
    s.screenMinX = geoSet.screenMinX;
    s.screenMinY = geoSet.screenMinY;
    s.scalePixelToMeter = geoSet.scalePixelToMeter;
    s.activeRotation = geoSet.activeRotation;
    s.drawScreenXH = geoSet.drawScreenXH;
    s.drawScreenYH = geoSet.drawScreenYH;
    s.fixedScaleNumber = geoGraphics_fixedScaleNumber;
    s.fixedScaleWidthFactor = geoGraphics_fixedScaleWidthFactor;
    s.lineWidthFactor = geoGraphics_lineWidthFactor;
    s.isPrinting = geoGraphics_isPrinting;
    s.printDpi = geoGraphics_printDpi;
    s.isBackgroundPrinting = geoBackground_state.isPrinting;
    s.doLogCadLayers = geoGraphics_doLogCadLayers;
    s.isPrintPreview = geoGraphics_isPrintPreview;
    s.doExpandLabelVariables = geoGraphics_doExpandLabelVariables;
    s.doDrawGrey = geoGraphics_doDrawGrey;
    s.doUseDrawCache = geoRaster_doUseDrawCache;
    s.doShowPointCross = geoSet.doShowPointCross;
    s.brightPenColor = geoGraphics_brightPenColor;
    s.brightBrushColor = geoGraphics_brightBrushColor;
    s.measurer = geoData_getMeasureCanvas();
    return s;
}

void GeoRenderSettings::apply(TGeoSet& geoSet, GeoRenderParts parts) const
{
    if (parts & GeoRenderPart::View) {
        geoSet.screenMinX = screenMinX;
        geoSet.screenMinY = screenMinY;
        geoSet.scalePixelToMeter = scalePixelToMeter;
        geoSet.activeRotation = activeRotation;
        geoSet.drawScreenXH = drawScreenXH;
        geoSet.drawScreenYH = drawScreenYH;
    }
    if (parts & GeoRenderPart::Print) {
        geoGraphics_fixedScaleNumber = fixedScaleNumber;
        geoGraphics_fixedScaleWidthFactor = fixedScaleWidthFactor;
        geoGraphics_lineWidthFactor = lineWidthFactor;
        geoGraphics_setPrintMode(isPrinting, printDpi);
        // Skipping an unchanged flag keeps a restore from touching the background map when the
        // scope did not change its print state.
        if (geoBackground_state.isPrinting != isBackgroundPrinting) geoBackground_setPrintMode(isBackgroundPrinting);
        geoGraphics_doLogCadLayers = doLogCadLayers;
    }
    if (parts & GeoRenderPart::Preview) {
        geoGraphics_setPrintPreviewMode(isPrintPreview);
        geoGraphics_doExpandLabelVariables = doExpandLabelVariables;
        geoGraphics_doDrawGrey = doDrawGrey;
        geoRaster_doUseDrawCache = doUseDrawCache;
    }
    if (parts & GeoRenderPart::Highlights) {
        geoSet.doShowPointCross = doShowPointCross;
        geoGraphics_brightPenColor = brightPenColor;
        geoGraphics_brightBrushColor = brightBrushColor;
    }
    if (parts & GeoRenderPart::Measurer) geoData_setMeasureCanvas(measurer);
}

// The capture runs during construction, so the scope must exist before the caller alters any
// switch; values set earlier become the ones restored.
GeoRenderScope::GeoRenderScope(TGeoSet& geoSet, GeoRenderParts parts)
    : m_geoSet(geoSet), m_parts(parts), m_saved(GeoRenderSettings::capture(geoSet))
{
}

// Only the groups in m_parts are written back; changes to other groups made inside the scope
// persist.
GeoRenderScope::~GeoRenderScope() { m_saved.apply(m_geoSet, m_parts); }
