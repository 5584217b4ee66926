#include "mapview/layerdraw.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geofunctionparser.h"
#include "geodata/geoqueries.h"
#include "geodata/postload.h"
#include "mapview/elementdraw.h"
#include "mapview/geographics.h"
#include "mapview/geotext.h"
#include "mapview/picture.h"
#include "platform/clock.h"
#include "platform/system.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

namespace {

const QString kModule = QStringLiteral("geoGraphics");
const QString kPictureModule = QStringLiteral("geoPicture");

// View extent of the draw; under a rotated view the square about the view centre that covers the
// rotated view.
struct ViewExtent {
    double xl, yl, xh, yh;
};

ViewExtent viewExtent(const TGeoSet& g)
{
    const double s = g.scalePixelToMeter;
    ViewExtent v{g.screenMinX, g.screenMinY, g.screenMinX + g.drawScreenXH / s, g.screenMinY + g.drawScreenYH / s};
    if (g.activeRotation != 0) {
        const double cx = (v.xl + v.xh) / 2, cy = (v.yl + v.yh) / 2;
        const double half = std::hypot(v.xh - v.xl, v.yh - v.yl) / 2;
        v = {cx - half, cy - half, cx + half, cy + half};
    }
    return v;
}

// Lets the application handle pending events. The canvases end their painting sessions first: a
// handler may paint on the same device (a nested draw) and a device takes only one painter.
void pumpMessages(Canvas& canvas, Canvas& selectionCanvas)
{
    geoGraphics_lastPumpMs = platform_clock().monotonicMs();
    geoGraphics_drawElementCount = 0;
    canvas.suspend();
    if (&selectionCanvas != &canvas) selectionCanvas.suspend();
    platform_processMessages();
}

bool pumpDue()
{
    if (geoGraphics_isPrinting) return false;
    return geoGraphics_drawElementCount > 2000 ||
           platform_clock().monotonicMs() - geoGraphics_lastPumpMs > 100;
}

void startDraw()
{
    geoGraphics_lastPumpMs = platform_clock().monotonicMs();
    geoGraphics_drawElementCount = 0;
    isDrawInterrupted = false;
}

}  // namespace

int geoGraphics_drawScaleNumber(const TGeoSet& geoSet)
{
    if (geoGraphics_fixedScaleNumber >= 1) return geoGraphics_fixedScaleNumber;
    if (!(geoSet.scalePixelToMeter > 0)) return 0;
    return geoData_roundToInt(3000.0 / geoSet.scalePixelToMeter);
}

bool geoGraphics_drawAll(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, const TDrawOptions& options)
{
    startDraw();
    if (!(geoSet.scalePixelToMeter > 0)) return false;
    if (options.bumpDrawCounter) ++drawcounter;
    const int snapshot = drawcounter;
    const int structure = geoData_structureCounter;
    geoGraphics_isDrawing = true;
    bool result = false;
    try {
        int count = 0;
        for (int layer = int(geoSet.aLayers.size()) - 1; layer >= 0; --layer) {
            // Layers added or removed by a handler during the pump: the indexes are stale.
            if (structure != geoData_structureCounter) {
                result = true;
                break;
            }
            if (layer >= int(geoSet.aLayers.size())) continue;
            if (!options.noInterruptCheck && (snapshot != drawcounter || isDrawInterrupted)) break;
            geoGraphics_drawLayerElements(geoSet, canvas, selectionCanvas, layer, options.mode, count, snapshot,
                                          options.noInterruptCheck);
            result = isDrawInterrupted || snapshot != drawcounter || structure != geoData_structureCounter;
        }
    } catch (...) {
    }
    geoGraphics_isDrawing = false;
    return result;
}

bool geoGraphics_drawAll(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, const TDrawAllFlags& flags)
{
    TDrawOptions options;
    options.mode = flags.onlySelected ? 1 : 0;
    options.noInterruptCheck = flags.skipInterruptCheck;
    options.bumpDrawCounter = flags.bumpDrawCounter;
    return geoGraphics_drawAll(geoSet, canvas, selectionCanvas, options);
}

bool geoGraphics_drawLayer(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, int layerIndex,
                           const TDrawOptions& options)
{
    startDraw();
    if (!(geoSet.scalePixelToMeter > 0)) return false;
    if (options.bumpDrawCounter) ++drawcounter;
    const int snapshot = drawcounter;
    geoGraphics_isDrawing = true;
    bool result = false;
    try {
        int count = 0;
        if (layerIndex >= 0 && layerIndex < int(geoSet.aLayers.size()))
            result = geoGraphics_drawLayerElements(geoSet, canvas, selectionCanvas, layerIndex, options.mode, count,
                                                   snapshot, options.noInterruptCheck);
    } catch (...) {
        result = false;
    }
    geoGraphics_isDrawing = false;
    return result;
}

bool geoGraphics_drawLayerElements(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, int layerIndex, int mode,
                                   int& count, int snapshot, bool noInterruptCheck)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size())) return isDrawInterrupted;
    const int structure = geoData_structureCounter;
    auto structureChanged = [&] { return structure != geoData_structureCounter; };
    const int L = layerIndex;
    auto layer = [&]() -> TLayer& { return geoSet.aLayers[size_t(L)]; };

    const ViewExtent view = viewExtent(geoSet);
    const bool verbose = geoGraphics_doLogCadLayers && text_lowerAZ(layer().tableName).startsWith(u"cad");
    if (verbose) {
        debugMessage_write(kModule, 4, Format(u"draw layer %d (%s)", {L, layer().tableName}));
        debugMessage_write(kModule, 4,
                           Format(u"  layer extent: %1.3f/%1.3f %1.3f/%1.3f", {view.xl, view.yl, view.xh, view.yh}));
    }

    // Sets the canvas font and brush up before any element is drawn; paints nothing visible.
    geoGraphics_drawText(geoSet, canvas, QString(), -100000, 0, 0, 0, QStringLiteral("L"), 1.0, 0, QString(), QString(),
                         false, 0, 16777215, 0);

    const int picCol = geoData_getColIndex(geoSet, L, QStringLiteral("picturelink"));
    const bool wasCadLayer = layer().isCadLayer;
    if (picCol >= 0 && layer().graphicType == 1) layer().isCadLayer = true;

    const int scaleNumber = geoGraphics_drawScaleNumber(geoSet);
    bool drawn = geoData_isLayerVisible(geoSet, L, false);
    if (layer().maxScale > 0 && scaleNumber > layer().maxScale) drawn = false;
    if (layer().minScale > 0 && scaleNumber < layer().minScale) drawn = false;
    if (geoSet.isTransformed && !layer().isTransformEnabled) drawn = false;

    QString disabledCad;
    const bool hasDisabledCad = layer().cadLayerColIdx >= 0 && geoSet.slListDisabledCADLayerNames.count() > 0;
    if (hasDisabledCad) {
        disabledCad = QStringLiteral("#");
        for (qsizetype i = 0; i < geoSet.slListDisabledCADLayerNames.count(); ++i)
            disabledCad += geoSet.slListDisabledCADLayerNames[i] + u'#';
        disabledCad = text_lowerAZ(disabledCad);
    }

    const int D = layer().isQueryLayer ? geoData_getLayerIndex(geoSet, layer().tableName, true) : L;
    if (D < 0 || D >= int(geoSet.aLayers.size())) drawn = false;

    if (drawn) {
        auto data = [&]() -> TLayer& { return geoSet.aLayers[size_t(D)]; };
        const bool byDrawOrder = !data().aElementDrawOrderIndexies.empty();
        const QString filter = layer().isQueryLayer ? layer().queryFilter : QString();
        const int codeBase = byDrawOrder ? 100 : 200;

        // The tests that keep an element from being drawn; 0 when it is to be drawn.
        auto noDrawCode = [&](int e) -> int {
            const TElement& el = data().aElements[size_t(e)];
            if (el.isDeleted) return codeBase + 1;
            if (std::isnan(el.xl)) return codeBase + 2;
            if (el.xl > el.xh) return codeBase + 3;
            if (el.xl > view.xh || el.yl > view.yh || el.xh < view.xl || el.yh < view.yl) return codeBase + 4;
            if (data().cadLayerColIdx >= 0 && hasDisabledCad) {
                QString cad;
                try {
                    cad = text_lowerAZ(geoData_getValue(el, data().cadLayerColIdx));
                } catch (...) {
                    if (!byDrawOrder)
                        debugMessage_write(kModule, 1,
                                           Format(u"failed to draw elem layerIndex=%d layerIndexData=%d elemIndex=%d",
                                                  {L, D, e}));
                }
                if (cad.isEmpty()) cad = QStringLiteral("<<<<empty>>>>");
                if (disabledCad.contains(u'#' + cad + u'#')) return codeBase + 11;
            }
            if (!filter.isEmpty() &&
                !geoFunctionParser_booleanCondition(geoFunctionParser_parseLabelStringRow(geoSet, filter, D, e)))
                return codeBase + 12;
            return 0;
        };

        auto drawOne = [&](int e) {
            if (verbose) {
                const TElement& el = data().aElements[size_t(e)];
                debugMessage_write(kModule, 4,
                                   Format(u"  check elem to draw %d %d (layer=\"%s\" block=\"%s\" text=\"%s\"",
                                          {L, e, geoData_getValue(el, data().cadLayerColIdx),
                                           geoData_getValue(el, data().cadBlockNameColIdx), el.labelString}));
            }
            const int code = noDrawCode(e);
            if (code != 0) {
                if (verbose) {
                    QString line = QStringLiteral("  no draw") + QString::number(code);
                    if (code % 100 == 4) {
                        const TElement& el = data().aElements[size_t(e)];
                        line += Format(u" (extent: %1.3f/%1.3f %1.3f/%1.3f", {el.xl, el.yl, el.xh, el.yh});
                    }
                    debugMessage_write(kModule, 5, line);
                }
                return false;
            }
            const bool doDrawSelection = geoGraphics_doDrawSelection;
            geoGraphics_doDrawSelection = false;
            geoGraphicsDrawElement(geoSet, canvas, canvas, D, e, mode, L);
            geoGraphics_doDrawSelection = doDrawSelection;
            if (doDrawSelection && data().aElements[size_t(e)].isSelected)
                geoGraphicsDrawElement(geoSet, selectionCanvas, selectionCanvas, D, e, mode, L);
            if (mode == 0 && picCol >= 0) drawPictureFromElement(geoSet, canvas, D, e, picCol);
            ++count;
            ++geoGraphics_drawElementCount;
            return true;
        };

        auto stopRequested = [&] {
            return !noInterruptCheck && (snapshot != drawcounter || isDrawInterrupted);
        };

        if (byDrawOrder) {
            debugCheckaElementDrawOrderIndexies(geoSet, D);
            if (verbose)
                debugMessage_write(kModule, 4, Format(u"  draw by aElementDrawOrderIndexies elementCount=%d",
                                                      {data().elementCount}));
            for (size_t i = 0; i < data().aElementDrawOrderIndexies.size(); ++i) {
                if (stopRequested()) break;
                const int e = data().aElementDrawOrderIndexies[i];
                if (e < 0 || e >= data().elementCount || e >= int(data().aElements.size())) {
                    debugMessage_write(
                        kModule, 4,
                        Format(u"  error: draw by aElementDrawOrderIndexies: elemIndex=%d out of range!", {e}));
                } else {
                    try {
                        drawOne(e);
                    } catch (...) {
                    }
                }
                if (pumpDue()) {
                    pumpMessages(canvas, selectionCanvas);
                    if (structureChanged()) break;
                }
            }
        } else {
            // The element count is read each round: a handler run by the pump may compact the layer.
            for (int e = 0; e < data().elementCount && e < int(data().aElements.size()); ++e) {
                if (stopRequested()) break;
                bool wasDrawn = false;
                try {
                    wasDrawn = drawOne(e);
                } catch (...) {
                    debugMessage_write(
                        kModule, 1,
                        Format(u"failed to draw elem layerIndex=%d layerIndexData=%d elemIndex=%d", {L, D, e}));
                }
                if (wasDrawn && pumpDue()) {
                    pumpMessages(canvas, selectionCanvas);
                    if (structureChanged()) break;
                }
            }
        }
        if (verbose && !structureChanged()) {
            if (snapshot != drawcounter)
                debugMessage_write(kModule, 4, Format(u"interrupted by: drawcounter %d<>%d", {snapshot, drawcounter}));
            if (isDrawInterrupted) debugMessage_write(kModule, 4, QStringLiteral("interrupted by: isDrawInterrupted"));
        }
    }

    // After a change of the layers the index may name another layer or none: leave it alone.
    if (structureChanged()) return true;
    layer().isCadLayer = wasCadLayer;
    layer().isLayerDrawRequest = false;
    return isDrawInterrupted;
}

void drawPictureFromElement(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int picCol)
{
    const TLayer& d = geoSet.aLayers[size_t(layerIndex)];
    const TElement& el = d.aElements[size_t(elemIndex)];
    const QString value = geoData_getValue(el, picCol);
    debugMessage_write(kPictureModule, 1, QStringLiteral("drawPictureFromElement: ") + value);
    if (value.isEmpty()) return;
    const double angle = el.pointRot * std::numbers::pi / 180.0 + geoSet.activeRotation;
    // Folder of the data file; layers written on Windows name it with back slashes.
    const qsizetype sep = std::max(d.dataFilename.lastIndexOf(u'/'), d.dataFilename.lastIndexOf(u'\\'));
    const QString baseFolder = sep >= 0 ? d.dataFilename.left(sep) : QString();
    QString fileName;
    int width = 0, height = 0;
    geoPicture_getPictureFileInfo(geoSet, value, fileName, width, height, baseFolder);
    debugMessage_write(kPictureModule, 1, QStringLiteral("  picture file: ") + fileName);
    const double xl = el.xl, yl = el.yl, xh = el.xh, yh = el.yh;
    geoPicture_drawPictureByName(geoSet, canvas, value, xl, yl, xh, yh, angle);
    if (width == 0) {
        geoPicture_getPictureFileInfo(geoSet, value, fileName, width, height, baseFolder);
        if (width > 0) geoData_updateElement(geoSet, layerIndex, elemIndex);
    }
}
