/*
 * Draws a geo set layer by layer, from the last layer to the first; each layer goes through a
 * LayerElementDraw. That object decides whether the layer shows, walks its elements in draw order
 * or in stored order, tests each element and draws it. Global state ties the steps together.
 * drawcounter and isDrawInterrupted stop a draw, and geoData_structureCounter reveals layer
 * changes made by handlers run during the message pump. geoGraphics_lastPumpMs and
 * geoGraphics_drawElementCount time the pump. Every public draw calls startDraw first, so the pump
 * clock, the element count and the interrupt flag start afresh.
 */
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

// Width and height are the pixel size of the drawing area over scalePixelToMeter, e.g. 800 x 600
// px at 2 px per metre give 400 x 300 m. Under rotation the half side is half the diagonal, so
// that view becomes a 500 x 500 m square about its centre.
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
    // Resetting the clock and the count restarts both pump triggers, so the next pump is due only
    // after another 100 ms or 2000 drawn elements.
    geoGraphics_lastPumpMs = platform_clock().monotonicMs();
    geoGraphics_drawElementCount = 0;
    canvas.suspend();
    if (&selectionCanvas != &canvas) selectionCanvas.suspend();
    platform_processMessages();
}

// Never while printing; otherwise due when more than 2000 elements were drawn since the last pump,
// or when more than 100 ms have passed.
bool pumpDue()
{
    if (geoGraphics_isPrinting) return false;
    return geoGraphics_drawElementCount > 2000 ||
           platform_clock().monotonicMs() - geoGraphics_lastPumpMs > 100;
}

// Clears isDrawInterrupted, so an interruption requested before a draw starts does not stop that
// draw.
void startDraw()
{
    geoGraphics_lastPumpMs = platform_clock().monotonicMs();
    geoGraphics_drawElementCount = 0;
    isDrawInterrupted = false;
}

// The tests and the element loop of one layer within a draw. The layer drawn takes its elements from
// its data layer: the layer itself, or for a query layer the layer of its table.
class LayerElementDraw {
public:
    // m_structure takes geoData_structureCounter at construction, so structureChanged sees any
    // later change. m_verbose holds only when logging of CAD layers is on and the A-Z folded table
    // name begins with "cad". layer() is usable here because m_layerIndex is declared, and so
    // initialised, before m_verbose.
    LayerElementDraw(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, int layerIndex, int mode, int& count,
                     int snapshot, bool noInterruptCheck)
        : m_geoSet(geoSet),
          m_canvas(canvas),
          m_selectionCanvas(selectionCanvas),
          m_layerIndex(layerIndex),
          m_mode(mode),
          m_count(count),
          m_snapshot(snapshot),
          m_noInterruptCheck(noInterruptCheck),
          m_structure(geoData_structureCounter),
          m_view(viewExtent(geoSet)),
          m_verbose(geoGraphics_doLogCadLayers && text_lowerAZ(layer().tableName).startsWith(u"cad"))
    {
    }

    bool run();

private:
    TLayer& layer() { return m_geoSet.aLayers[size_t(m_layerIndex)]; }
    TLayer& data() { return m_geoSet.aLayers[size_t(m_dataIndex)]; }
    bool structureChanged() const { return m_structure != geoData_structureCounter; }
    // Stops when a newer request has changed drawcounter since the snapshot, or when
    // isDrawInterrupted is set. It never stops when m_noInterruptCheck is set.
    bool stopRequested() const { return !m_noInterruptCheck && (m_snapshot != drawcounter || isDrawInterrupted); }

    bool isDrawn();
    void collectDisabledCadLayers();
    int noDrawCode(int e);
    bool isOnDisabledCadLayer(int e, const TElement& el);
    bool drawOne(int e);
    void logNoDraw(int e, int code);
    void drawByDrawOrder();
    void drawInStoredOrder();
    void logInterruption();

    TGeoSet& m_geoSet;
    Canvas& m_canvas;
    Canvas& m_selectionCanvas;
    const int m_layerIndex;
    int m_dataIndex = -1;  // the data layer
    const int m_mode;
    // Shared with the caller: it totals the elements drawn across all layers of one draw.
    int& m_count;
    const int m_snapshot;
    const bool m_noInterruptCheck;
    const int m_structure;
    const ViewExtent m_view;
    const bool m_verbose;
    // Column of the picture link in the layer, -1 when the layer has none.
    int m_picCol = -1;
    bool m_hasDisabledCad = false;
    QString m_disabledCad;  // "#name#name#", A-Z folded
    // Chosen per run: true when the data layer has a draw order index.
    bool m_byDrawOrder = false;
    QString m_filter;
    // 100 for the draw-order loop and 200 for stored order, so a logged no-draw code also tells
    // which loop rejected the element.
    int m_codeBase = 200;
};

// Sets up the per-layer state, then draws the layer when isDrawn holds. While it runs, a layer of
// graphic type 1 that has a picture column is treated as a CAD layer. That flag and the
// draw-request flag are put back at the end, unless the layers changed meanwhile.
bool LayerElementDraw::run()
{
    if (m_verbose) {
        debugMessage_write(kModule, 4, Format(u"draw layer %d (%s)", {m_layerIndex, layer().tableName}));
        debugMessage_write(kModule, 4, Format(u"  layer extent: %1.3f/%1.3f %1.3f/%1.3f",
                                              {m_view.xl, m_view.yl, m_view.xh, m_view.yh}));
    }
    // Sets the canvas font and brush up before any element is drawn; paints nothing visible.
    geoGraphics_drawText(m_geoSet, m_canvas, QString(), -100000, 0, 0, 0, QStringLiteral("m_layerIndex"), 1.0, 0, QString(),
                         QString(), false, 0, 16777215, 0);

    m_picCol = geoData_getColIndex(m_geoSet, m_layerIndex, QStringLiteral("picturelink"));
    const bool wasCadLayer = layer().isCadLayer;
    if (m_picCol >= 0 && layer().graphicType == 1) layer().isCadLayer = true;

    // The index is not checked here; isDrawn rejects one outside the layer list, and data() is
    // only used after that test.
    m_dataIndex = layer().isQueryLayer ? geoData_getLayerIndex(m_geoSet, layer().tableName, true) : m_layerIndex;
    collectDisabledCadLayers();
    if (isDrawn()) {
        // Set only after isDrawn has confirmed m_dataIndex, because data() indexes the layer list
        // with it.
        m_byDrawOrder = !data().aElementDrawOrderIndexies.empty();
        m_filter = layer().isQueryLayer ? layer().queryFilter : QString();
        m_codeBase = m_byDrawOrder ? 100 : 200;
        if (m_byDrawOrder) drawByDrawOrder();
        else drawInStoredOrder();
        logInterruption();
    }

    // After a change of the layers the index may name another layer or none: leave it alone.
    if (structureChanged()) return true;
    layer().isCadLayer = wasCadLayer;
    layer().isLayerDrawRequest = false;
    // Only the interruption flag is reported. geoGraphics_drawAll tests drawcounter and the
    // structure counter itself.
    return isDrawInterrupted;
}

// Whether the layer is drawn at all: visible, within its scale range, enabled under a transformation,
// with a data layer.
bool LayerElementDraw::isDrawn()
{
    const int scaleNumber = geoGraphics_drawScaleNumber(m_geoSet);
    bool drawn = geoData_isLayerVisible(m_geoSet, m_layerIndex, false);
    // A limit of 0 or less means no limit on that side. E.g. at 0.5 px per metre the scale number
    // is 6000, and a layer with maxScale 5000 is hidden.
    if (layer().maxScale > 0 && scaleNumber > layer().maxScale) drawn = false;
    if (layer().minScale > 0 && scaleNumber < layer().minScale) drawn = false;
    if (m_geoSet.isTransformed && !layer().isTransformEnabled) drawn = false;
    if (m_dataIndex < 0 || m_dataIndex >= int(m_geoSet.aLayers.size())) drawn = false;
    return drawn;
}

// Builds a #-delimited, A-Z folded list, so that isOnDisabledCadLayer can match whole names by
// searching for #name#. E.g. the names Walls and Doors give #walls#doors#. It stays unset when the
// layer has no CAD layer column or no names are disabled.
void LayerElementDraw::collectDisabledCadLayers()
{
    const TStringList& names = m_geoSet.slListDisabledCADLayerNames;
    m_hasDisabledCad = layer().cadLayerColIdx >= 0 && names.count() > 0;
    if (!m_hasDisabledCad) return;
    m_disabledCad = QStringLiteral("#");
    for (qsizetype i = 0; i < names.count(); ++i) m_disabledCad += names[i] + u'#';
    m_disabledCad = text_lowerAZ(m_disabledCad);
}

// The test that keeps an element from being drawn; 0 when it is to be drawn.
int LayerElementDraw::noDrawCode(int e)
{
    // The tests run in a fixed order and the first one that fails gives the code. The offsets are
    // +1 deleted, +2 no extent (NaN), +3 inverted extent, +4 outside the view, +11 on a disabled
    // CAD layer and +12 rejected by the query filter. E.g. an element outside the view gives 204
    // in stored order and 104 in draw order.
    const TElement& el = data().aElements[size_t(e)];
    if (el.isDeleted) return m_codeBase + 1;
    if (std::isnan(el.xl)) return m_codeBase + 2;
    if (el.xl > el.xh) return m_codeBase + 3;
    // Overlap test with the view extent, which under a rotated view is the covering square.
    if (el.xl > m_view.xh || el.yl > m_view.yh || el.xh < m_view.xl || el.yh < m_view.yl) return m_codeBase + 4;
    if (data().cadLayerColIdx >= 0 && m_hasDisabledCad && isOnDisabledCadLayer(e, el)) return m_codeBase + 11;
    // The filter is evaluated for each element against row e of the data layer.
    if (!m_filter.isEmpty() &&
        !geoFunctionParser_booleanCondition(geoFunctionParser_parseLabelStringRow(m_geoSet, m_filter, m_dataIndex, e)))
        return m_codeBase + 12;
    return 0;
}

bool LayerElementDraw::isOnDisabledCadLayer(int e, const TElement& el)
{
    QString cad;
    // When reading the value throws, cad stays empty, so the element is then matched as having no
    // CAD layer name.
    try {
        cad = text_lowerAZ(geoData_getValue(el, data().cadLayerColIdx));
    } catch (...) {
        if (!m_byDrawOrder)
            debugMessage_write(kModule, 1,
                               Format(u"failed to draw elem layerIndex=%d layerIndexData=%d elemIndex=%d", {m_layerIndex, m_dataIndex, e}));
    }
    // An empty name is looked up as <<<<empty>>>>, so a disabled entry with that text matches
    // elements whose CAD layer value is empty.
    if (cad.isEmpty()) cad = QStringLiteral("<<<<empty>>>>");
    return m_disabledCad.contains(u'#' + cad + u'#');
}

// Draws element e unless a test keeps it back; the selected element again, highlighted, on the
// selection canvas; the element's picture. True when it was drawn.
bool LayerElementDraw::drawOne(int e)
{
    if (m_verbose) {
        const TElement& el = data().aElements[size_t(e)];
        debugMessage_write(kModule, 4,
                           Format(u"  check elem to draw %d %d (layer=\"%s\" block=\"%s\" text=\"%s\"",
                                  {m_layerIndex, e, geoData_getValue(el, data().cadLayerColIdx),
                                   geoData_getValue(el, data().cadBlockNameColIdx), el.labelString}));
    }
    const int code = noDrawCode(e);
    if (code != 0) {
        if (m_verbose) logNoDraw(e, code);
        return false;
    }
    // The selection highlight is switched off for the normal drawing and put back afterwards. The
    // highlight is then drawn only by the second call, onto the selection canvas.
    const bool doDrawSelection = geoGraphics_doDrawSelection;
    geoGraphics_doDrawSelection = false;
    geoGraphicsDrawElement(m_geoSet, m_canvas, m_canvas, m_dataIndex, e, m_mode, m_layerIndex);
    geoGraphics_doDrawSelection = doDrawSelection;
    if (doDrawSelection && data().aElements[size_t(e)].isSelected)
        geoGraphicsDrawElement(m_geoSet, m_selectionCanvas, m_selectionCanvas, m_dataIndex, e, m_mode, m_layerIndex);
    // Pictures are drawn only in mode 0 and only when the layer has a picture column.
    if (m_mode == 0 && m_picCol >= 0) drawPictureFromElement(m_geoSet, m_canvas, m_dataIndex, e, m_picCol);
    ++m_count;
    // m_count totals the draw; geoGraphics_drawElementCount feeds pumpDue.
    ++geoGraphics_drawElementCount;
    return true;
}

void LayerElementDraw::logNoDraw(int e, int code)
{
    QString line = QStringLiteral("  no draw") + QString::number(code);
    // The element extent is added only for codes 104 and 204, the outside-view test.
    if (code % 100 == 4) {
        const TElement& el = data().aElements[size_t(e)];
        line += Format(u" (extent: %1.3f/%1.3f %1.3f/%1.3f", {el.xl, el.yl, el.xh, el.yh});
    }
    debugMessage_write(kModule, 5, line);
}

void LayerElementDraw::drawByDrawOrder()
{
    debugCheckaElementDrawOrderIndexies(m_geoSet, m_dataIndex);
    if (m_verbose)
        debugMessage_write(kModule, 4,
                           Format(u"  draw by aElementDrawOrderIndexies elementCount=%d", {data().elementCount}));
    for (size_t i = 0; i < data().aElementDrawOrderIndexies.size(); ++i) {
        if (stopRequested()) break;
        const int e = data().aElementDrawOrderIndexies[i];
        // An order entry outside elementCount or outside the element array is logged and skipped.
        if (e < 0 || e >= data().elementCount || e >= int(data().aElements.size())) {
            debugMessage_write(kModule, 4,
                               Format(u"  error: draw by aElementDrawOrderIndexies: elemIndex=%d out of range!", {e}));
        } else {
            // An exception from one element is swallowed here without a log, so the rest of the
            // layer still draws.
            try {
                drawOne(e);
            } catch (...) {
            }
        }
        // Checked after every order entry, drawn or not. After a pump, a layer change ends the
        // loop, since the order array may then belong to another layer.
        if (pumpDue()) {
            pumpMessages(m_canvas, m_selectionCanvas);
            if (structureChanged()) break;
        }
    }
}

void LayerElementDraw::drawInStoredOrder()
{
    // The element count is read each round: a handler run by the pump may compact the layer.
    for (int e = 0; e < data().elementCount && e < int(data().aElements.size()); ++e) {
        if (stopRequested()) break;
        bool wasDrawn = false;
        try {
            wasDrawn = drawOne(e);
        } catch (...) {
            debugMessage_write(kModule, 1,
                               Format(u"failed to draw elem layerIndex=%d layerIndexData=%d elemIndex=%d", {m_layerIndex, m_dataIndex, e}));
        }
        // In stored order the pump is checked only after an element was actually drawn.
        if (wasDrawn && pumpDue()) {
            pumpMessages(m_canvas, m_selectionCanvas);
            if (structureChanged()) break;
        }
    }
}

void LayerElementDraw::logInterruption()
{
    // Logs which of the two stop conditions held; nothing is logged after a layer change.
    if (!m_verbose || structureChanged()) return;
    if (m_snapshot != drawcounter)
        debugMessage_write(kModule, 4, Format(u"interrupted by: drawcounter %d<>%d", {m_snapshot, drawcounter}));
    if (isDrawInterrupted) debugMessage_write(kModule, 4, QStringLiteral("interrupted by: isDrawInterrupted"));
}

}  // namespace

// E.g. at 2 px per metre the scale number is round(3000 / 2) = 1500. It is 0 when the scale is not
// positive or is NaN.
int geoGraphics_drawScaleNumber(const TGeoSet& geoSet)
{
    if (geoGraphics_fixedScaleNumber >= 1) return geoGraphics_fixedScaleNumber;
    if (!(geoSet.scalePixelToMeter > 0)) return 0;
    return geoData_roundToInt(3000.0 / geoSet.scalePixelToMeter);
}

bool geoGraphics_drawAll(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, const TDrawOptions& options)
{
    startDraw();
    // Returns false without drawing; startDraw has still reset the pump clock and the interrupt
    // flag.
    if (!(geoSet.scalePixelToMeter > 0)) return false;
    if (options.bumpDrawCounter) ++drawcounter;
    // Every layer of this draw compares against this value, so a draw request made through a pump
    // handler stops the remaining layers.
    const int snapshot = drawcounter;
    const int structure = geoData_structureCounter;
    geoGraphics_isDrawing = true;
    bool result = false;
    try {
        int count = 0;
        // From the last layer to the first, so layer 0 is painted last, over the others.
        for (int layer = int(geoSet.aLayers.size()) - 1; layer >= 0; --layer) {
            // Layers added or removed by a handler during the pump: the indexes are stale.
            if (structure != geoData_structureCounter) {
                result = true;
                break;
            }
            // Guards against a layer list that has become shorter while the structure counter
            // stayed the same.
            if (layer >= int(geoSet.aLayers.size())) continue;
            if (!options.noInterruptCheck && (snapshot != drawcounter || isDrawInterrupted)) break;
            geoGraphics_drawLayerElements(geoSet, canvas, selectionCanvas, layer, options.mode, count, snapshot,
                                          options.noInterruptCheck);
            // Recomputed after each layer, so it reflects the state after the last layer drawn.
            result = isDrawInterrupted || snapshot != drawcounter || structure != geoData_structureCounter;
        }
    } catch (...) {
    }
    // Cleared even when a layer threw, since the catch above swallows the exception.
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

// Unlike geoGraphics_drawAll it makes no structure-counter check of its own. It returns the single
// layer's result, or false for an index outside the list or on an exception.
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
    // An index outside the list draws nothing and reports the current interruption flag.
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size())) return isDrawInterrupted;
    return LayerElementDraw(geoSet, canvas, selectionCanvas, layerIndex, mode, count, snapshot, noInterruptCheck).run();
}

void drawPictureFromElement(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int picCol)
{
    const TLayer& d = geoSet.aLayers[size_t(layerIndex)];
    const TElement& el = d.aElements[size_t(elemIndex)];
    const QString value = geoData_getValue(el, picCol);
    debugMessage_write(kPictureModule, 1, QStringLiteral("drawPictureFromElement: ") + value);
    if (value.isEmpty()) return;
    // The element's point rotation is in degrees and the view rotation in radians. E.g. 90 degrees
    // under an unrotated view gives pi/2.
    const double angle = el.pointRot * std::numbers::pi / 180.0 + geoSet.activeRotation;
    // Folder of the data file; layers written on Windows name it with back slashes.
    const qsizetype sep = std::max(d.dataFilename.lastIndexOf(u'/'), d.dataFilename.lastIndexOf(u'\\'));
    // Without any separator the base folder is empty.
    const QString baseFolder = sep >= 0 ? d.dataFilename.left(sep) : QString();
    QString fileName;
    int width = 0, height = 0;
    geoPicture_getPictureFileInfo(geoSet, value, fileName, width, height, baseFolder);
    debugMessage_write(kPictureModule, 1, QStringLiteral("  picture file: ") + fileName);
    const double xl = el.xl, yl = el.yl, xh = el.xh, yh = el.yh;
    geoPicture_drawPictureByName(geoSet, canvas, value, xl, yl, xh, yh, angle);
    // A width of 0 means the picture size was not known before drawing. The lookup is repeated
    // after the draw, and when it now yields a width the element is updated.
    if (width == 0) {
        geoPicture_getPictureFileInfo(geoSet, value, fileName, width, height, baseFolder);
        if (width > 0) geoData_updateElement(geoSet, layerIndex, elemIndex);
    }
}
