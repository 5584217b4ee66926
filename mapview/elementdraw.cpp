/*
 * Draws one map element: its fill, line parts, point symbols and blocks, the selection highlight,
 * its label and the editing handles. geoGraphicsDrawElement sets the shared drawing globals,
 * checks the indices and hands over to drawElementBody. That routine derives the size factor, the
 * symbology and the element's colours, then calls geoGraphics_drawElementGeometry, which splits
 * the element's points into parts by their seqIndex and draws each as a point or a line part.
 * Blocks, symbol size factors and symbol colours are reached only through
 * geoGraphics_elementDrawHooks; an unset hook draws nothing or gives a neutral value. The globals
 * geoGraphics_sizeFactor and geoGraphics_querySymbology are written per element and read by the
 * drawing helpers below.
 */
#include "mapview/elementdraw.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geometry.h"
#include "geodata/geoqueries.h"
#include "geodata/postload.h"
#include "mapview/geographics.h"
#include "mapview/geotext.h"
#include "mapview/linestyles.h"

#include <algorithm>
#include <cmath>
#include <exception>

// Routines for blocks, symbol size factors and symbol colours; each may be unset, and every caller
// checks it before calling.
ElementDrawHooks geoGraphics_elementDrawHooks;

namespace {

int roundi(double v) { return geoData_roundToInt(v); }

// Converts radians to degrees; the geometry queries give angles in radians, the drawing routines
// take degrees.
double toDegrees(double radians) { return radians * 180.0 / M_PI; }

// Graphic types whose elements are treated as closed areas: they may be filled and hatched.
bool isAreaType(int graphicType) { return graphicType == gtShape || graphicType == gtMt || graphicType == gtLegend; }

// True when the file name ends in one of the three DXF extensions; the extension is taken from the
// last dot, so a name without a dot is never one.
bool isDxfFile(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QStringView ext = QStringView(fileName).mid(dot);
    return text_sameText(ext, u".dxf") || text_sameText(ext, u".dxfg") || text_sameText(ext, u".dxfb");
}

// Value of a column of the element; empty for a missing column.
QString colValue(const TElement& el, int colIndex) { return colIndex >= 0 ? geoData_getValue(el, colIndex) : QString(); }

// Expands $(...) variables only when the value holds a '$', so that plain values skip the
// expansion.
QString expandIfVariable(const TGeoSet& geoSet, const QString& value)
{
    return value.contains(QLatin1Char('$')) ? geoGraphics_expandVariables(value, geoSet.slEnvVariables) : value;
}

// CAD scales apply only to a CAD layer that asks for them; they multiply block sizes, widths and
// text sizes by the geo set's general CAD scales.
bool useCadScales(const TLayer& layer) { return layer.isCadLayer && layer.doUseCadScales; }

// The element's alternative position, when it has one with both coordinates given.
bool alternativePos(const TLayer& layer, int elemIndex, double& x, double& y)
{
    // An index past the table of alternative positions means the element has none; a NaN
    // coordinate marks an unset one.
    if (elemIndex < 0 || size_t(elemIndex) >= layer.aPointsAlternativPos.size()) return false;
    const TPnt& alt = layer.aPointsAlternativPos[size_t(elemIndex)];
    if (std::isnan(alt.x) || std::isnan(alt.y)) return false;
    x = alt.x;
    y = alt.y;
    return true;
}

void drawBlockByName(TGeoSet& geoSet, Canvas& canvas, const QString& name, const ElementBlockArgs& args)
{
    // Without the hook no block is drawn and nothing is reported.
    if (geoGraphics_elementDrawHooks.drawBlockSymbolByName)
        geoGraphics_elementDrawHooks.drawBlockSymbolByName(geoSet, canvas, name, args);
}

void drawBlockByIndex(TGeoSet& geoSet, Canvas& canvas, int index, const ElementBlockArgs& args)
{
    if (geoGraphics_elementDrawHooks.drawBlockSymbol) geoGraphics_elementDrawHooks.drawBlockSymbol(geoSet, canvas, index, args);
}

// Square of +-half pixels around a world point.
void squareAt(const TGeoSet& geoSet, Canvas& canvas, double x, double y, int half)
{
    // A non-finite coordinate would give no valid screen position, so nothing is drawn.
    if (!std::isfinite(x) || !std::isfinite(y))
        return; // no place
    int px = 0, py = 0;
    geoGraphics_worldToScreen(geoSet, px, py, x, y);
    canvas.rectangle(px - half, py - half, px + half, py + half);
}

void circleAt(const TGeoSet& geoSet, Canvas& canvas, double x, double y, int radius)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return; // no place
    int px = 0, py = 0;
    geoGraphics_worldToScreen(geoSet, px, py, x, y);
    canvas.ellipse(px - radius, py - radius, px + radius, py + radius);
}

// A thin black solid pen with a solid brush of the given colour, as all handles are drawn.
void setHandlePen(Canvas& canvas, int brushColor)
{
    CanvasPen pen = canvas.pen();
    pen.color = 0;
    pen.width = 1;
    pen.style = CanvasPenStyle::Solid;
    pen.cap = CanvasCapStyle::Default;
    canvas.setPen(pen);
    canvas.setBrush(CanvasBrush{brushColor, CanvasBrushStyle::Solid});
}

// Turns (x, y) about (cx, cy) by degrees, counter-clockwise in axes with y pointing up; for
// example (1, 0) about the origin by 90 gives (0, 1).
void rotateAbout(double& x, double& y, double cx, double cy, double degrees)
{
    const double a = degrees * M_PI / 180.0;
    const double dx = x - cx, dy = y - cy;
    x = cx + dx * std::cos(a) - dy * std::sin(a);
    y = cy + dx * std::sin(a) + dy * std::cos(a);
}

// ---- geometry helpers -----------------------------------------------------------------------------

struct GeometryContext {
    // The state every geometry helper needs for one element; it holds references and lives only
    // for one call of geoGraphics_drawElementGeometry.
    TGeoSet& geoSet;
    Canvas& canvas;
    int layerIndex;
    int elemIndex;
    const TLayer& layer;
    const TElement& el;
    const TSymbology& symb;
    // Colour passed to every block as its override; -1 keeps the block's own colours.
    int selectionColor;
    // Whether the CAD scales apply, from useCadScales of the element's layer.
    bool cadScale;
};

// Selection is shown only while the global switch is on and the element is selected.
bool isSelectedShown(const TElement& el) { return geoGraphics_doDrawSelection && el.isSelected; }

// A point drawn elsewhere than where it lies: a line from its place to the other position and a
// circle at its place; x and y become the other position. False when the element has none.
bool moveToAlternativePos(GeometryContext& c, double& x, double& y)
{
    double ax = 0, ay = 0;
    if (!alternativePos(c.layer, c.elemIndex, ax, ay)) return false;
    TGeoSet& g = c.geoSet;
    // The connecting line takes the colour of the element's CAD symbol; without the hook it is 0.
    const int color = geoGraphics_elementDrawHooks.getElementSymbolColor
                          ? geoGraphics_elementDrawHooks.getElementSymbolColor(g, c.layerIndex, c.elemIndex)
                          : 0;
    CanvasPen pen = c.canvas.pen();
    pen.color = color;
    pen.width = 2;
    c.canvas.setPen(pen);
    geoGraphics_drawSegment(g, c.canvas, x, y, ax, ay);
    // The circle is drawn at the element's true place, before x and y move to the other position.
    circleAt(g, c.canvas, x, y, 3);
    x = ax;
    y = ay;
    return true;
}

// The element's symbology, in the selection's or the hidden colour when it is shown as such.
TSymbology markedSymbology(const GeometryContext& c, int width)
{
    TSymbology symb = c.symb;
    // The selection colour takes precedence over the hidden colour; -1 leaves the symbology as it
    // is.
    int override = -1;
    if (isSelectedShown(c.el)) override = c.geoSet.selectedElemColor;
    else if (!c.el.isDisplay) override = geoGraphics_hiddenColor;
    if (override >= 0) {
        symb.color = override;
        symb.symbPoint.pointColor = override;
        symb.symbPoint.pointFontColor1 = override;
        // A marked point symbol is drawn as an outline only, with no fill.
        symb.symbPoint.pointFillColor = -1;
        symb.symbPoint.pointWidth = width;
    }
    return symb;
}

// What every block of a point is drawn with: its place, the element's rotation and colour, the
// layer's text angle and scales.
ElementBlockArgs pointBlockArgs(const GeometryContext& c, double x, double y, bool snap)
{
    // Texts and scales stay at their defaults here; callers set them.
    ElementBlockArgs args;
    args.x = x;
    args.y = y;
    args.rotation = c.el.pointRot;
    args.colorOverride = c.selectionColor;
    args.isReadableAngle = c.layer.labelIsReadableAngle;
    args.useCadScale = c.cadScale;
    args.showSnapPoints = snap;
    return args;
}

// The factor that keeps a block of the given scales within the layer's pixel sizes (1 without them).
double blockPixelFactor(const GeometryContext& c, const TBlockSymbol& block, double xs, double ys)
{
    // Without any pixel limit the factor is 1 and the block's extent is not looked at.
    if (c.layer.minPixelSize <= 0 && c.layer.maxPixelSize <= 0) return 1.0;
    const TGeoSet& g = c.geoSet;
    const double s = g.scalePixelToMeter;
    // On-screen size of the block: the size factor times the scale times the block's extent in
    // units times pixels per metre; pmax is the larger of the two products.
    double a = geoGraphics_sizeFactor * xs * (block.yh - block.yl) * s;
    double b = geoGraphics_sizeFactor * ys * (block.xh - block.xl) * s;
    if (c.cadScale) {
        a *= g.generalCadBlockscale;
        b *= g.generalCadBlockscale;
    }
    const double pmax = std::max(a, b);
    // A block without extent has no pixel size to limit.
    if (pmax > 0) {
        // The minimum is checked first; for example a minimum of 20 pixels and pmax of 10 gives a
        // factor of 2, and a maximum of 5 with pmax 10 gives 0.5.
        if (c.layer.minPixelSize > pmax) return c.layer.minPixelSize / pmax;
        if (c.layer.maxPixelSize > 0 && pmax > c.layer.maxPixelSize) return c.layer.maxPixelSize / pmax;
    }
    return 1.0;
}

// The block a CAD point names, with its border, scaled by its columns; false when the point names no
// block the set holds.
bool drawCadPointBlock(GeometryContext& c, double x, double y, bool snap)
{
    TGeoSet& g = c.geoSet;
    const QString blockValue = colValue(c.el, c.layer.cadBlockNameColIdx);
    // Only a CAD layer with a non-empty block name column value draws a CAD block; otherwise the
    // caller draws the point symbol.
    if (!c.layer.isCadLayer || blockValue.isEmpty()) return false;
    const QString blockName = geoGraphics_expandVariables(blockValue, g.slEnvVariables);
    const int bi = geoData_findBlockSymbol(g, blockName);
    if (bi < 0) return false;
    const TBlockSymbol& block = g.aBlockSymbols[size_t(bi)];
    double xs = strings_strToFloatDef(colValue(c.el, c.layer.cadBlockXScaleColIdx), 0);
    double ys = strings_strToFloatDef(colValue(c.el, c.layer.cadBlockYScaleColIdx), 0);
    // A scale column that is empty, unreadable or near zero gives 1 for x, and y then follows x;
    // for example an x value of "2" with an empty y value gives scales 2 and 2.
    if (std::fabs(xs) < 1e-5) xs = 1.0;
    if (std::fabs(ys) < 1e-5) ys = xs;
    const QString params = geoData_getValueByName(g, c.layerIndex, c.elemIndex, QStringLiteral("cadblockparams"));
    // The same pixel factor scales the border and the block, so that both stay the same size.
    const double e = blockPixelFactor(c, block, xs, ys);
    const QString borderStyle =
        geoData_getValueByName(g, c.layerIndex, c.elemIndex, QStringLiteral("cadBlockBorderStyle"));
    geoGraphics_drawBlockBorder(g, c.canvas, blockName, x, y, c.el.pointRot, e * xs, e * ys, c.cadScale, borderStyle);
    ElementBlockArgs args = pointBlockArgs(c, x, y, snap);
    // Texts and pictures of the block follow the geo set's text switch.
    args.drawTexts = g.doDrawTexts;
    args.xScale = e * xs;
    args.yScale = e * ys;
    args.params = params;
    drawBlockByName(g, c.canvas, blockName, args);
    return true;
}

// The point's symbol, and the block the symbology names, within the layer's pixel sizes.
void drawPointSymbol(GeometryContext& c, const TSymbology& symb, double x, double y, bool snap)
{
    TGeoSet& g = c.geoSet;
    double e = 1.0;
    // The size factor hook is asked only when the layer has a pixel limit; otherwise the symbol
    // keeps its own size.
    if ((c.layer.minPixelSize > 0 || c.layer.maxPixelSize > 0) && geoGraphics_elementDrawHooks.getSymbolSizeFactor)
        e = geoGraphics_elementDrawHooks.getSymbolSizeFactor(g, symb, c.cadScale, c.layer.minPixelSize,
                                                             c.layer.maxPixelSize);
    geoGraphics_drawSymbolPoint(g, c.canvas, symb.symbPoint, x, y, e * symb.symbPoint.pointSize, 1.0, c.cadScale,
                                c.el.pointRot);
    // A point symbol without a block name draws only its circle and glyphs.
    if (symb.symbPoint.pointBlockName.isEmpty()) return;
    ElementBlockArgs args = pointBlockArgs(c, x, y, snap);
    args.drawTexts = true;
    // The block takes the symbology's block scale times the same pixel factor as the symbol.
    args.xScale = args.yScale = e * symb.symbPoint.pointBlockScale;
    drawBlockByName(g, c.canvas, symb.symbPoint.pointBlockName, args);
}

void drawPointPart(GeometryContext& c, int p, int width)
{
    TGeoSet& g = c.geoSet;
    const TPnt& pt = c.layer.aPoints[size_t(p)];
    // A point without finite coordinates has no place, so the part draws nothing.
    if (!geoData_isFinitePoint(pt))
        return; // no place to draw the element at
    double x = pt.x, y = pt.y;
    // Snap points are shown only on CAD layers without a reference scale, and never when the point
    // is drawn at an alternative position.
    bool snap = c.layer.isCadLayer && c.layer.referenceScale <= 0;
    if (moveToAlternativePos(c, x, y)) snap = false;
    // A coordinate at or below the missing-coordinate mark, for instance from the alternative
    // position, is not drawn.
    if (x <= geoData_missingCoordinate || y <= geoData_missingCoordinate) return;

    const TSymbology symb = markedSymbology(c, width);
    // A CAD block replaces the symbology's point symbol; the point symbol is drawn only when no
    // CAD block was found.
    if (!drawCadPointBlock(c, x, y, snap)) drawPointSymbol(c, symb, x, y, snap);
    // The cross marks a selectable, displayed point, in the selection colour when the selection is
    // shown.
    if (c.layer.isSelectable && c.el.isDisplay)
        geoGraphics_drawPointCross(g, c.canvas, isSelectedShown(c.el) ? g.selectedElemColor : 0, x, y);
}

// One line symbol: its glyphs and circle (when the set draws them) and its block.
void drawLineSymbol(GeometryContext& c, const TSymbologyPoint& sp, double x, double y, double angleDeg, double size,
                    double scale, double blockScale, int blockIndex)
{
    TGeoSet& g = c.geoSet;
    // Glyphs and circle depend on the geo set's switch; the block below is drawn regardless of it.
    if (g.doDrawLineTextPointSymbols) geoGraphics_drawSymbolPoint(g, c.canvas, sp, x, y, size, scale, c.cadScale, angleDeg);
    if (sp.pointBlockName.isEmpty()) return;
    ElementBlockArgs args;
    args.x = x;
    args.y = y;
    args.rotation = angleDeg;
    args.colorOverride = c.selectionColor;
    args.drawTexts = true;
    args.xScale = args.yScale = blockScale * sp.pointBlockScale;
    args.isReadableAngle = c.layer.labelIsReadableAngle;
    args.useCadScale = c.cadScale;
    args.showSnapPoints = false;
    // A block index of 0 or more draws that block directly, -2 looks the block up by its name, and
    // any other negative index draws no block.
    if (blockIndex >= 0) drawBlockByIndex(g, c.canvas, blockIndex, args);
    else if (blockIndex == -2) drawBlockByName(g, c.canvas, sp.pointBlockName, args);
}

// Draws the symbols of line part p with m points; e is the pixel factor the line's pen width was
// brought to, and it scales symbol sizes and spacing.
void drawLineSymbols(GeometryContext& c, int p, int m, bool firstPart, double e)
{
    TGeoSet& g = c.geoSet;
    const TPntArray& pts = c.layer.aPoints;
    const int gt = c.layer.graphicType;
    double f = 1.0;
    // The CAD x scale column, when it holds a positive number, scales spacing and blocks as f;
    // otherwise f is 1.
    if (c.layer.cadBlockXScaleColIdx >= 0) {
        const double v = strings_strToFloatDef(colValue(c.el, c.layer.cadBlockXScaleColIdx), 0);
        if (v > 0) f = v;
    }
    const double k = c.cadScale ? g.generalCadBlockscale : 1.0;
    // Repeated and vertex symbols go on lines and areas (and legends); start, middle and end
    // symbols only on lines and legends.
    const bool lineOrArea = gt == gtLine || gt == gtShape || gt == gtLegend;
    const bool lineOnly = gt == gtLine || gt == gtLegend;

    // Repeated symbol, along the whole element (once, with its first part), where it lies in the view
    // extended by one view size on every side.
    const TSymbologyPoint& rep = c.symb.symbLinePoint;
    if (firstPart && lineOrArea && c.symb.symbLinePointDist > 0 && geoGraphics_isSymbolPointDefined(rep)) {
        // Spacing in world units: the symbology's distance in thousandths times the size, pixel
        // and CAD factors.
        const double d = geoGraphics_sizeFactor * e * f * k * c.symb.symbLinePointDist / 1000.0;
        const double pixels = d * g.scalePixelToMeter;
        // At most one symbol per pixel: with a spacing under a pixel only every n-th symbol is drawn,
        // counted from the element's start, so that panning leaves the drawn ones in place.
        const double every = pixels >= 1 ? 1.0 : std::ceil(1 / pixels);
        // A spacing of zero pixels would make every infinite, so nothing is drawn then.
        if (d > 0 && pixels > 0 && std::isfinite(every)) {
            double vxl = 0, vyl = 0, vxh = 0, vyh = 0;
            geoData_getViewBox(g, vxl, vyl, vxh, vyh);
            const double vw = vxh - vxl, vh = vyh - vyl;
            TDistSteps steps;
            // The first symbol lies half a spacing after the element's start, the next ones a full
            // spacing apart.
            steps.first = d / 2;
            steps.step = d;
            steps.every = every;
            steps.xl = vxl - vw;
            steps.xh = vxh + vw;
            steps.yl = vyl - vh;
            steps.yh = vyh + vh;
            // The block is looked up once for all repeated symbols rather than by name at each
            // one.
            const int blockIndex = rep.pointBlockName.isEmpty() ? -1 : geoData_findBlockSymbol(g, rep.pointBlockName);
            geoData_forEachPointAtDistSteps(g, c.layerIndex, c.elemIndex, steps, [&](double x, double y, double angle) {
                drawLineSymbol(c, rep, x, y, toDegrees(angle), e * rep.pointSize, e * f, e * f, blockIndex);
            });
        }
    }
    // Vertex symbol at every inner point of the part.
    const TSymbologyPoint& vtx = c.symb.symbLineVertexPoint;
    if (lineOrArea && geoGraphics_isSymbolPointDefined(vtx)) {
        // Inner points only, from the second to the second-last, so a part of two points has no
        // vertex symbol.
        for (int i = p + 1; i < p + m - 1; ++i) {
            const TPnt& a = pts[size_t(i - 1)];
            const TPnt& b = pts[size_t(i)];
            const TPnt& n = pts[size_t(i + 1)];
            // The symbol is turned by the mean of the incoming and outgoing segment directions.
            const double angle = geometry_getMeanAngle(geometry_getAngle(b.x - a.x, b.y - a.y),
                                                       geometry_getAngle(n.x - b.x, n.y - b.y));
            drawLineSymbol(c, vtx, b.x, b.y, toDegrees(angle), e * vtx.pointSize, f, e * f, -2);
        }
    }
    // Areas get no start, middle or end symbol.
    if (!lineOnly) return;
    const TSymbologyPoint& st = c.symb.symbLineStartPoint;
    if (geoGraphics_isSymbolPointDefined(st)) {
        const TPnt& a = pts[size_t(p)];
        const TPnt& b = pts[size_t(p + 1)];
        // The start symbol is turned along the part's first segment.
        drawLineSymbol(c, st, a.x, a.y, toDegrees(geometry_getAngle(b.x - a.x, b.y - a.y)), e * st.pointSize, f, e * f,
                       -2);
    }
    const TSymbologyPoint& mid = c.symb.symbLineMiddlePoint;
    // The middle symbol is placed once per element, at half of the whole element's length, not of
    // this part.
    if (firstPart && geoGraphics_isSymbolPointDefined(mid)) {
        double x = 0, y = 0, angle = 0;
        int seg = 0;
        const double len = geoData_getElemLength(g, c.layerIndex, c.elemIndex);
        if (geoData_getPointAtDist(x, y, angle, seg, g, c.layerIndex, c.elemIndex, len / 2))
            drawLineSymbol(c, mid, x, y, toDegrees(angle), e * mid.pointSize, f, e * f, -2);
    }
    const TSymbologyPoint& en = c.symb.symbLineEndPoint;
    if (geoGraphics_isSymbolPointDefined(en)) {
        const TPnt& last = pts[size_t(p + m - 1)];
        int prev = p + m - 2;
        const TPnt& pp = pts[size_t(prev)];
        // When the last segment of a part with more than two points is nearly zero long, the one
        // before it gives the direction, so that a doubled end point does not leave the angle
        // undefined.
        if (m > 2 && std::hypot(last.x - pp.x, last.y - pp.y) < 1e-4) --prev;
        const TPnt& from = pts[size_t(prev)];
        drawLineSymbol(c, en, last.x, last.y, toDegrees(geometry_getAngle(last.x - from.x, last.y - from.y)),
                       e * en.pointSize, f, e * f, -2);
    }
}

// Pen width of the top line in pixels.
int topLinePixelWidth(const TGeoSet& geoSet, const TSymbology& symb, int penWidth)
{
    // Without a line width the top line's own width is taken in world thousandths.
    if (symb.width <= 0)
        return geoGraphics_clampPenWidthF(1.001 * geoGraphics_sizeFactor * geoSet.scalePixelToMeter * symb.lineTopWidth /
                                          1000.0);
    // With a line width the top line keeps its ratio to it; for example a width of 500, a top
    // width of 250 and a pen of 4 pixels give 2 pixels.
    return geoGraphics_clampPenWidthF(double(symb.lineTopWidth) * penWidth / symb.width);
}

// Draws line part p with m points: the hatch of an area's first part, the line or its style with
// an optional top line, then the line symbols; outlineDone marks a line the fill has already
// drawn.
void drawLinePart(GeometryContext& c, int p, int m, bool firstPart, int mode, int width, int fillColor,
                  bool outlineDone)
{
    TGeoSet& g = c.geoSet;
    Canvas& canvas = c.canvas;
    bool suppressed = outlineDone;
    const int gt = c.layer.graphicType;

    // The hatch belongs to the whole area, so it is drawn once, with the first part, and only in
    // mode 0; the element's cadpattern value comes before the symbology's pattern.
    if (firstPart && isAreaType(gt) && (c.layer.isCadLayer || !c.symb.pattern.isEmpty())) {
        QString pattern = geoData_getValueByName(g, c.layerIndex, c.elemIndex, QStringLiteral("cadpattern"));
        if (pattern.isEmpty()) pattern = c.symb.pattern;
        if (!pattern.isEmpty() && mode == 0) {
            (void)fillColor;
            geoGraphics_drawHatch(g, canvas, c.layerIndex, c.elemIndex, pattern);
        }
    }

    const bool hasSymbols = (c.symb.symbLinePointDist > 0 && geoGraphics_isSymbolPointDefined(c.symb.symbLinePoint)) ||
                            geoGraphics_isSymbolPointDefined(c.symb.symbLineVertexPoint) ||
                            geoGraphics_isSymbolPointDefined(c.symb.symbLineStartPoint);
    // With the marker pen colour, a line at most one pixel wide that carries line symbols is left
    // out and only its symbols are drawn; the width is taken in thousandths and, when printing,
    // brought to 96 dpi.
    if (canvas.pen().color == geoGraphics_markerPenColor) {
        int px = roundi(1.001 * geoGraphics_sizeFactor * g.scalePixelToMeter * width / 1000.0);
        if (geoGraphics_isPrinting && geoGraphics_printDpi > 0) px = roundi(px * 96.0 / geoGraphics_printDpi);
        if (px <= 1 && g.doDrawLineTextPointSymbols && (gt == gtLine || gt == gtShape) && hasSymbols) suppressed = true;
    }

    double e = 1.0;
    {
        CanvasPen pen = canvas.pen();
        // The pen width is brought within the layer's pixel limits; e records the change so that
        // the symbols follow it; when both limits apply, the maximum is applied last and wins.
        const int w = std::max(pen.width, 1);
        if (c.layer.minPixelSize > 0 && w < c.layer.minPixelSize) {
            e = double(c.layer.minPixelSize) / w;
            pen.width = c.layer.minPixelSize;
        }
        if (c.layer.maxPixelSize > 0 && w > c.layer.maxPixelSize) {
            e = double(c.layer.maxPixelSize) / w;
            pen.width = c.layer.maxPixelSize;
        }
        canvas.setPen(pen);
    }

    if (!suppressed) {
        // A dash style is drawn only when the set draws line styles and the element is not
        // selected; a selected element gets the plain line.
        if (c.symb.style != 0 && g.doDrawLinestyles && !c.el.isSelected) {
            drawLineWithSimpleStyle(g, canvas, c.layerIndex, c.elemIndex, c.symb.style, 1.0);
            if (c.symb.lineTopColor >= 0) {
                const CanvasPen saved = canvas.pen();
                CanvasPen top = saved;
                top.color = c.symb.lineTopColor;
                top.width = topLinePixelWidth(g, c.symb, saved.width);
                canvas.setPen(top);
                drawLineWithSimpleStyle(g, canvas, c.layerIndex, c.elemIndex, c.symb.style,
                                        double(std::max(saved.width, 1)) / std::max(top.width, 1));
                canvas.setPen(saved);
            }
        } else {
            // A plain line needs a colour, unless the element is selected and drawn in the
            // selection colour.
            if (c.el.isSelected || c.symb.color >= 0)
                geoGraphics_drawLineString(g, canvas, c.layerIndex, c.elemIndex, p, m);
            if (!c.el.isSelected && c.symb.lineTopColor >= 0) {
                const CanvasPen saved = canvas.pen();
                CanvasPen top = saved;
                top.color = c.symb.lineTopColor;
                top.width = topLinePixelWidth(g, c.symb, saved.width);
                canvas.setPen(top);
                geoGraphics_drawLineString(g, canvas, c.layerIndex, c.elemIndex, p, m);
                canvas.setPen(saved);
            }
        }
    }

    // The symbols are drawn even when the line itself was left out.
    drawLineSymbols(c, p, m, firstPart, e);
}


// The pen of a selected element drawn wider by extra pixels, at least as wide as the set asks.
void widenSelectedPen(const TGeoSet& geoSet, Canvas& canvas, int extra)
{
    CanvasPen pen = canvas.pen();
    // The width never falls below the geo set's minimum selection width.
    pen.width = std::max(pen.width + extra, geoSet.selectedElemWidthMinPixel);
    canvas.setPen(pen);
}

// True when any of the repeated, vertex or start symbols is defined; the repeated one counts only
// with a positive spacing.
bool hasLineSymbols(const TSymbology& symbology)
{
    return (symbology.symbLinePointDist > 0 && geoGraphics_isSymbolPointDefined(symbology.symbLinePoint)) ||
           geoGraphics_isSymbolPointDefined(symbology.symbLineVertexPoint) ||
           geoGraphics_isSymbolPointDefined(symbology.symbLineStartPoint);
}

// Fills the element's area (the pen is the fill colour's unless the style draws no outline) and
// restores the pen. True when the fill drew the outline as well, so that the lines need not.
bool fillElementArea(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, const TSymbology& symbology,
                     int fillColor, bool widenSelected)
{
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const TElement& el = layer.aElements[size_t(elemIndex)];
    bool outlineDone = false;
    const CanvasPen saved = canvas.pen();
    // With a dash style the outline is drawn separately, so the fill's own pen takes the fill
    // colour and width 1.
    if (symbology.style != 0) {
        CanvasPen pen = saved;
        pen.color = fillColor;
        pen.width = 1;
        canvas.setPen(pen);
        if (widenSelected) widenSelectedPen(geoSet, canvas, 0);
    }
    const TPntArray& pts = layer.aPoints;
    // When the first and the last point share a seqIndex the area has a single part and is drawn
    // as one polygon; otherwise the parts are filled together as a region.
    if (pts[size_t(el.startPointIndex)].seqIndex == pts[size_t(el.endPointIndex)].seqIndex) {
        const bool painted = geoGraphics_drawShapePolygon(geoSet, canvas, layerIndex, elemIndex);
        // Only an undashed polygon without line symbols counts as outlined by the fill.
        outlineDone = painted && symbology.style == 0 && !hasLineSymbols(symbology);
    } else {
        geoGraphics_fillElementRegion(geoSet, canvas, layerIndex, elemIndex);
    }
    // The pen is restored in both cases, so the line parts use the element's pen again.
    canvas.setPen(saved);
    return outlineDone;
}

// End caps: a pen with the cap in the element's resolved pen colour (so that selection, hidden,
// grey and inactive colours reach end-capped lines too).
void setEndCapPen(Canvas& canvas, int endCapFlags)
{
    CanvasPen pen = canvas.pen();
    pen.style = CanvasPenStyle::Solid;
    // Flag 1 of the end cap flags gives a flat cap, the square flag a square one, any other a
    // round cap.
    pen.cap = endCapFlags == geoGraphics_endCapFlat ? CanvasCapStyle::Flat
              : endCapFlags == geoGraphics_endCapSquare ? CanvasCapStyle::Square
                                                        : CanvasCapStyle::Round;
    canvas.setPen(pen);
}

}  // namespace

// A symbol point counts as defined when it has a size, a block or either font name.
bool geoGraphics_isSymbolPointDefined(const TSymbologyPoint& point)
{
    return point.pointSize > 0 || !point.pointBlockName.isEmpty() || !point.pointFontName1.isEmpty() ||
           !point.pointFontName2.isEmpty();
}

void geoGraphics_drawElementGeometry(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int mode,
                                     const TSymbology& symbology, int width, int fillColor, int endCapFlags,
                                     const TSymbology& querySymbology, int selectionColor, double queryX,
                                     double queryY)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* el = geoData_element(geoSet, layerIndex, elemIndex);
    // An element with no points, an inverted range or points past the layer's array is not drawn.
    if (!layer || !el || el->startPointIndex < 0 || el->endPointIndex < el->startPointIndex ||
        size_t(el->endPointIndex) >= layer->aPoints.size())
        return;
    const int start = el->startPointIndex;
    const int n = el->endPointIndex - start + 1;
    const bool selected = isSelectedShown(*el);
    // A single point is never widened; only lines and areas get the wider selection pen.
    const bool widenSelected = selected && n > 1;
    if (widenSelected) widenSelectedPen(geoSet, canvas, geoGraphics_selectionExtraWidth);

    bool outlineDone = false;
    // Filling needs more than two points, a fill colour, mode 0, and an area type or a DXF layer.
    if (n > 2 && fillColor >= 0 && mode == 0 && (isAreaType(layer->graphicType) || isDxfFile(layer->dataFilename)))
        outlineDone = fillElementArea(geoSet, canvas, layerIndex, elemIndex, symbology, fillColor, widenSelected);

    // A single point, or any element of a point layer, draws its one-point parts as point symbols.
    const bool pointElement = n == 1 || layer->graphicType == gtPoint;
    // The pen before the end cap change, restored once all parts are drawn.
    const CanvasPen penBeforeCap = canvas.pen();
    if (endCapFlags > 0) setEndCapPen(canvas, endCapFlags);

    GeometryContext ctx{geoSet, canvas, layerIndex, elemIndex, *layer, *el, symbology, selectionColor,
                        useCadScales(*layer)};
    const TPntArray& pts = layer->aPoints;
    int p = start;
    bool firstPart = true;
    // Each part is a run of consecutive points with the same seqIndex; for example seqIndex values
    // 0, 0, 0, 1, 1 give a part of three points and then one of two.
    while (p <= el->endPointIndex) {
        int m = 1;
        while (p + m <= el->endPointIndex && pts[size_t(p + m)].seqIndex == pts[size_t(p)].seqIndex) ++m;
        // A one-point part of a line element draws nothing.
        if (pointElement && m == 1) drawPointPart(ctx, p, width);
        else if (m > 1) drawLinePart(ctx, p, m, firstPart, mode, width, fillColor, outlineDone);

        // Non-CAD selected elements get the query circle at the query point for each part, or only
        // for one-point parts when the set asks for points only.
        if (selected && !layer->isCadLayer && geoSet.queryDrawCircleSize > 0 &&
            (m == 1 || !geoSet.queryDrawCirclePointsOnly))
            geoGraphics_drawSymbolPoint(geoSet, canvas, querySymbology.symbPoint, queryX, queryY,
                                        geoSet.queryDrawCircleSize, 1.0, false, el->pointRot);
        p += m;
        // Only the first part draws the hatch, the repeated symbols and the middle symbol.
        firstPart = false;
    }
    if (endCapFlags > 0) canvas.setPen(penBeforeCap);
}

namespace {

// The resolved drawing state of one element: colour, fill (-1 none), width in thousandths, end cap
// flags (0 none), the selection colour (-1 none), whether CAD handles are asked for, and the query
// point.
struct ElementState {
    int color = 0;
    int fill = -1;
    int width = 0;
    int endCap = 0;
    int selectionColor = -1;
    bool requestCadHandles = false;
    double queryX = 0;
    double queryY = 0;
};

void drawCadHandles(TGeoSet& g, Canvas& canvas, const TLayer& layer, int elemIndex, const TElement& el)
{
    // The handles move with the alternative position by the offset from the element's first point.
    double dx = 0, dy = 0, ax = 0, ay = 0;
    if (alternativePos(layer, elemIndex, ax, ay)) {
        dx = ax - layer.aPoints[size_t(el.startPointIndex)].x;
        dy = ay - layer.aPoints[size_t(el.startPointIndex)].y;
    }
    setHandlePen(canvas, 0);
    // Small squares at the four corners of the element's bounding box.
    squareAt(g, canvas, el.xl + dx, el.yl + dy, 2);
    squareAt(g, canvas, el.xh + dx, el.yl + dy, 2);
    squareAt(g, canvas, el.xh + dx, el.yh + dy, 2);
    squareAt(g, canvas, el.xl + dx, el.yh + dy, 2);
    // The vertex circles appear only on the screen while the selection is drawn.
    if (geoGraphics_doDrawSelection && !geoGraphics_isPrinting) {
        setHandlePen(canvas, geoGraphics_brightBrushColor >= 0 ? geoGraphics_brightBrushColor : 0xFFFFFF);
        for (int i = el.startPointIndex; i <= el.endPointIndex; ++i)
            circleAt(g, canvas, layer.aPoints[size_t(i)].x, layer.aPoints[size_t(i)].y, 3);
    }
}

// The label position's handle: yellow while the label sits at its default place, red once moved.
void drawLabelPositionHandle(TGeoSet& g, Canvas& canvas, int layerIndex, int elemIndex)
{
    const TLayer& layer = g.aLayers[size_t(layerIndex)];
    const TElement& el = layer.aElements[size_t(elemIndex)];
    double lx = 0, ly = 0;
    // An empty label X column means the label has not been moved.
    setHandlePen(canvas, colValue(el, layer.labelPosXColIdx).isEmpty() ? 0xFFFF00 : 0xFF0000);
    if (geoData_getLabelPoint(g, lx, ly, layerIndex, elemIndex, true)) squareAt(g, canvas, lx, ly, 4);
    // The edit colour brush is set again for the handles drawn after this one.
    setHandlePen(canvas, geoGraphics_editColor);
}

// What an element's frame handles are drawn for.
struct HandleKind {
    bool isFix;
    bool isPicture;
    bool isBlock;
    bool isText;
};

// The rotation handle: above a block's insertion point, right of a text's frame (seen unturned from
// its anchor), above the middle of anything else; turned with the element.
void drawRotationHandle(TGeoSet& g, Canvas& canvas, const TLayer& layer, const TElement& el, const HandleKind& kind,
                        const double (&x)[4], const double (&y)[4], double dx, double dy)
{
    // The frame's centre and the lengths of its sides from corner 0 to 3 (height) and from corner
    // 0 to 1 (width).
    const double cx = (x[0] + x[1] + x[2] + x[3]) / 4, cy = (y[0] + y[1] + y[2] + y[3]) / 4;
    const double h = std::hypot(x[3] - x[0], y[3] - y[0]);
    const double w = std::hypot(x[1] - x[0], y[1] - y[0]);
    double rx = cx, ry = cy + 0.75 * h, pivotX = cx, pivotY = cy;
    // A block turns about its insertion point, with the handle three quarters of the frame's
    // height above it.
    if (kind.isBlock) {
        pivotX = layer.aPoints[size_t(el.startPointIndex)].x;
        pivotY = layer.aPoints[size_t(el.startPointIndex)].y;
        rx = pivotX;
        ry = pivotY + 0.75 * h;
    } else if (kind.isText) {
        pivotX = el.labelX + dx;
        pivotY = el.labelY + dy;
        // The frame's right edge without the rotation, seen from the anchor.
        double ux[4], uy[4];
        for (int i = 0; i < 4; ++i) {
            ux[i] = x[i] + dx;
            uy[i] = y[i] + dy;
            // Undoing the element's rotation about the anchor gives the frame as unturned, so its
            // right edge is the largest x.
            rotateAbout(ux[i], uy[i], pivotX, pivotY, -el.pointRot);
        }
        // The handle sits a tenth of the width right of that edge, at the anchor's height.
        rx = std::max({ux[0], ux[1], ux[2], ux[3]}) + 0.1 * w;
        ry = pivotY;
    }
    rotateAbout(rx, ry, pivotX, pivotY, el.pointRot);
    // Only a block's handle is shifted afterwards, as its pivot is the unshifted insertion point;
    // a text's pivot already includes the shift.
    if (kind.isBlock) {
        rx += dx;
        ry += dy;
    }
    circleAt(g, canvas, rx, ry, 4);
}

// The handles of a fixed element's, a block's, a text's or a picture's frame: its corners, the
// middles of its sides (not of a fixed one) and the rotation handle (not of a picture), moved with
// the element's alternative position.
void drawFrameHandles(TGeoSet& g, Canvas& canvas, int layerIndex, int elemIndex, const HandleKind& kind)
{
    const TLayer& layer = g.aLayers[size_t(layerIndex)];
    const TElement& el = layer.aElements[size_t(elemIndex)];
    double x[4] = {el.xl, el.xh, el.xh, el.xl};
    double y[4] = {el.yl, el.yl, el.yh, el.yh};
    bool hasFrame = true;
    // On a CAD layer a block's or text's frame is its turned box; elsewhere, and for pictures, it
    // is the unturned bounding box.
    if (layer.isCadLayer && !kind.isPicture) {
        if (kind.isBlock)
            hasFrame = geoData_getBlockBox(g, x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], layerIndex, elemIndex);
        else if (kind.isText)
            hasFrame = geoData_getLabelBox(g, x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], layerIndex, elemIndex,
                                           true);
    }
    // Without a box nothing is drawn.
    if (!hasFrame) return;
    double dx = 0, dy = 0, ax = 0, ay = 0;
    if (alternativePos(layer, elemIndex, ax, ay)) {
        dx = ax - layer.aPoints[size_t(el.startPointIndex)].x;
        dy = ay - layer.aPoints[size_t(el.startPointIndex)].y;
    }
    for (int i = 0; i < 4; ++i) squareAt(g, canvas, x[i] + dx, y[i] + dy, 4);
    // A fixed element has no side handles.
    if (!kind.isFix)
        for (int i = 0; i < 4; ++i)
            squareAt(g, canvas, (x[i] + x[(i + 1) % 4]) / 2 + dx, (y[i] + y[(i + 1) % 4]) / 2 + dy, 4);
    if (!kind.isPicture) drawRotationHandle(g, canvas, layer, el, kind, x, y, dx, dy);
}

void drawEditingHandles(TGeoSet& g, Canvas& canvas, int layerIndex, int elemIndex)
{
    const TLayer& layer = g.aLayers[size_t(layerIndex)];
    const TElement& el = layer.aElements[size_t(elemIndex)];
    setHandlePen(canvas, geoGraphics_editColor);
    if (layer.labelPosXColIdx >= 0 && layer.labelPosYColIdx >= 0)
        drawLabelPositionHandle(g, canvas, layerIndex, elemIndex);
    // An element counts as a picture when its layer has both the picturelink and the picturesize
    // column.
    const bool hasPicture = geoData_getColIndex(g, layerIndex, QStringLiteral("picturelink")) >= 0 &&
                            geoData_getColIndex(g, layerIndex, QStringLiteral("picturesize")) >= 0;
    const QString elemType = geoData_getValueByName(g, layerIndex, elemIndex, QStringLiteral("cadelemtype"));
    const bool isFix = text_sameText(elemType, u"fix");
    if (layer.isCadLayer || hasPicture) {
        HandleKind kind;
        kind.isFix = isFix;
        kind.isPicture = hasPicture;
        // A point layer's element is a block; a multi-type element is a block when it names one
        // and a text when it has label text; it can be both.
        kind.isBlock = layer.graphicType == gtPoint ||
                       (layer.graphicType == gtMt && !colValue(el, layer.cadBlockNameColIdx).isEmpty());
        kind.isText = layer.graphicType == gtLabel ||
                      (layer.graphicType == gtMt && !colValue(el, layer.labelTextColIdx).isEmpty());
        if (kind.isFix || kind.isBlock || kind.isText) drawFrameHandles(g, canvas, layerIndex, elemIndex, kind);
    }
    // Every point of a fixed element gets a handle; the last one gets a different brush.
    if (isFix) {
        for (int i = el.startPointIndex; i <= el.endPointIndex; ++i) {
            if (i == el.endPointIndex) setHandlePen(canvas, 0x0000FF);
            squareAt(g, canvas, layer.aPoints[size_t(i)].x, layer.aPoints[size_t(i)].y, 4);
        }
    }
}

// The size factor of the element's symbols and widths: the style layer's fixed scale against the view,
// or the geo set's reference scale against the layer's, times the line-width factor.
void setSizeFactor(const TGeoSet& geoSet, const TLayer& style)
{
    const double s = geoSet.scalePixelToMeter;
    double sf = 1.0;
    // A fixed style scale sizes symbols against the current view scale; a reference scale on both
    // sides replaces that, for example 1000 against 500 gives 2; the line-width factor multiplies
    // the result.
    if (style.fixedScalePixelToMeter > 0 && s > 0) sf = style.fixedScalePixelToMeter * geoGraphics_fixedScaleWidthFactor / s;
    if (geoSet.activeReferenceScale > 0 && style.referenceScale > 0)
        sf = double(geoSet.activeReferenceScale) / style.referenceScale;
    geoGraphics_sizeFactor = sf * geoGraphics_lineWidthFactor;
}

// The symbology of the element: the style layer's default or its category's; on a layer with a CAD
// style column, the named style of the column's value, else that value as the dash style.
TSymbology elementSymbology(const TGeoSet& geoSet, int layerIndex, int elemIndex, int styleLayerIndex)
{
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const TLayer& style = geoSet.aLayers[size_t(styleLayerIndex)];
    TSymbology symb = style.defaultSymbology;
    // The category symbology replaces the default only when the category index is within the
    // style's table.
    if (!style.categoryColName1.isEmpty()) {
        const int ci = geoData_getCategoryIndex(geoSet, layerIndex, elemIndex, styleLayerIndex);
        if (ci >= 0 && size_t(ci) < style.aCategorySymbologies.size()) symb = style.aCategorySymbologies[size_t(ci)];
    }
    if (layer.cadStyleColIdx < 0) return symb;
    // On a layer with a CAD style column the style and the top line come only from that column; an
    // empty value leaves neither.
    symb.style = 0;
    symb.lineTopColor = -1;
    const QString value = colValue(layer.aElements[size_t(elemIndex)], layer.cadStyleColIdx);
    if (value.isEmpty()) return symb;
    qsizetype hit = -1;
    // The value names a symbology style when it matches one of the geo set's style names under
    // text_sameText.
    for (qsizetype i = 0; i < geoSet.aSymbologyStyleNames.size(); ++i)
        if (text_sameText(geoSet.aSymbologyStyleNames[i], value)) {
            hit = i;
            break;
        }
    if (hit >= 0 && size_t(hit) < geoSet.aSymbologyStyles.size()) symb = geoSet.aSymbologyStyles[size_t(hit)];
    else symb.style = strings_strToInt(value);
    return symb;
}

// Colours, width and end caps from the symbology, or from the columns of a CAD layer (which then
// become the symbology's colours).
ElementState symbologyColours(const TGeoSet& geoSet, const TLayer& layer, const TElement& el, TSymbology& symb)
{
    ElementState st;
    st.color = symb.color;
    st.fill = symb.fillColor;
    st.width = symb.width;
    if (!layer.isCadLayer) return st;
    // A negative or unreadable CAD colour becomes 0.
    st.color = std::max(0, strings_strToInt(expandIfVariable(geoSet, colValue(el, layer.cadColorColIdx))));
    // The CAD width column holds units that are stored in thousandths; for example "0.35" becomes
    // 350.
    st.width = roundi(strings_strToFloatDef(colValue(el, layer.cadWidthColIdx), 0) * 1000);
    const QString fill = expandIfVariable(geoSet, colValue(el, layer.cadFillColorColIdx));
    // An empty fill column means no fill.
    st.fill = fill.isEmpty() ? -1 : strings_strToInt(fill);
    const int cap = strings_strToInt(colValue(el, layer.cadEndCapStyleColIdx));
    // End cap column 1 is flat, 2 square, anything else round; non-CAD layers keep 0, which sets
    // no end cap pen.
    st.endCap = cap == 1 ? geoGraphics_endCapFlat : cap == 2 ? geoGraphics_endCapSquare : geoGraphics_endCapRound;
    // The CAD colours are written back so that the symbols drawn later use them too.
    symb.color = st.color;
    symb.fillColor = st.fill;
    return st;
}

// Grey mode, a line colour too close to a dark background, and the silver of inactive CAD layers.
void adjustColours(const TGeoSet& geoSet, const TLayer& layer, const TElement& el, const TSymbology& symb,
                   ElementState& st)
{
    if (geoGraphics_doDrawGrey) {
        // The grey line colour comes from the symbology's colour.
        st.color = geoGraphics_toGrey(symb.color);
        st.fill = geoGraphics_toGrey(st.fill);
    }
    // Only a background darker than white is checked: when it is very dark, or the line's
    // brightness lies within 50 of it, the line colour is replaced.
    if (geoSet.doCorrectBrighnessFromBackground && geoSet.colorBackground < 0xFFFFFF) {
        const int b = geoGraphics_getBrightness(geoSet.colorBackground);
        const int k = geoGraphics_getBrightness(st.color);
        if (b < 50 || std::abs(k - b) < 50) st.color = geoGraphics_replaceGrey(symb.color, geoGraphics_silverColor);
    }
    if (layer.cadLayerColIdx >= 0 && !geoSet.slListInactiveCADLayerNames.isEmpty() && geoSet.doDrawInactiveAsSilver) {
        const QString cadLayer = colValue(el, layer.cadLayerColIdx);
        if (!cadLayer.isEmpty() && geoSet.slListInactiveCADLayerNames.indexOf(cadLayer) >= 0) {
            // This global is cleared again by geoGraphicsDrawElement once the element is drawn.
            geoGraphics_isDrawingInactiveCadElement = true;
            st.color = geoGraphics_silverColor;
            if (st.fill >= 0) st.fill = geoGraphics_silverColor;
        }
    }
}

// The highlight of a selected element: the selection colour and width and the query circle, or the
// handles of a CAD element; the edit colour while its points are edited.
void highlightSelection(const TGeoSet& geoSet, const TLayer& layer, const TElement& el, ElementState& st)
{
    // A CAD element keeps its colours and asks for handles instead.
    if (layer.isCadLayer) {
        st.requestCadHandles = true;
    } else {
        const double s = geoSet.scalePixelToMeter;
        st.color = st.selectionColor = geoSet.selectedElemColor;
        st.width = std::max(st.width, geoSet.selectedElemWidth);
        // With a reference scale the selection width also grows with the view; for example a scale
        // of 3 gives round(3000 / 3) = 1000, and a width of 2 with a reference scale of 500 gives
        // 4.
        if (geoSet.selectedElemWidthRefScale > 0 && s > 0)
            st.width = std::max(st.width, roundi(double(geoSet.selectedElemWidth) * roundi(3000 / s) /
                                                 geoSet.selectedElemWidthRefScale));
        if (geoSet.queryDrawCircleSize > 0) {
            // The query point is a one-point element's point, else the centre of its bounding box.
            if (el.endPointIndex == el.startPointIndex) {
                st.queryX = layer.aPoints[size_t(el.startPointIndex)].x;
                st.queryY = layer.aPoints[size_t(el.startPointIndex)].y;
            } else {
                st.queryX = (el.xl + el.xh) / 2;
                st.queryY = (el.yl + el.yh) / 2;
            }
            // Kept in world coordinates: geoGraphics_drawSymbolPoint applies the view rotation.
            TSymbologyPoint q;
            q.pointSize = geoSet.queryDrawCircleSize;
            q.pointColor = geoSet.selectedElemColor;
            q.pointFillColor = -1;
            q.pointWidth = st.width;
            q.pointBlockScale = 1.0;
            // The query symbology is global and is read by the geometry drawing of this element.
            geoGraphics_querySymbology.symbPoint = q;
        }
    }
    // While points are edited the element takes the edit colour, on the screen only.
    if (geoSet.doDrawSelectedElemPoints && !geoGraphics_isPrinting) st.color = geoGraphics_editColor;
}

// The colours, width and end caps the element is drawn with.
ElementState elementColours(const TGeoSet& geoSet, const TLayer& layer, const TElement& el, TSymbology& symb,
                            bool selected)
{
    ElementState st = symbologyColours(geoSet, layer, el, symb);
    adjustColours(geoSet, layer, el, symb, st);
    if (selected) highlightSelection(geoSet, layer, el, st);
    // A hidden element takes the hidden colour for line and selection and loses its fill, whatever
    // the selection gave.
    if (!el.isDisplay) {
        st.selectionColor = st.color = geoGraphics_hiddenColor;
        st.fill = -1;
    }
    // The CAD width scale is applied last, to the final width.
    if (useCadScales(layer)) st.width = roundi(st.width * geoSet.generalCadWidthscale);
    return st;
}

// The dotted copy of an element being edited, on the selection canvas.
void drawEditingCopy(TGeoSet& geoSet, Canvas& selectionCanvas, int layerIndex, int elemIndex, int mode,
                     const TSymbology& symb, const ElementState& st)
{
    // The saver restores the selection canvas's pen and brush when the copy is drawn.
    CanvasStateSaver saver(selectionCanvas);
    selectionCanvas.setBrush(CanvasBrush{geoGraphics_editColor, CanvasBrushStyle::Solid});
    CanvasPen pen = selectionCanvas.pen();
    pen.color = 0;
    pen.width = 1;
    pen.style = CanvasPenStyle::Dot;
    selectionCanvas.setPen(pen);
    geoGraphics_drawElementGeometry(geoSet, selectionCanvas, layerIndex, elemIndex, mode, symb, st.width, st.fill,
                                    st.endCap, geoGraphics_querySymbology, st.selectionColor, st.queryX, st.queryY);
}

// The point crosses of a selectable element's point and of its label position.
void drawPointCrosses(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, bool selected)
{
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const TElement& el = layer.aElements[size_t(elemIndex)];
    const int crossColor = selected ? geoSet.selectedElemColor : 0;
    if (el.startPointIndex == el.endPointIndex && layer.isSelectable && el.isDisplay)
        geoGraphics_drawPointCross(geoSet, canvas, crossColor, layer.aPoints[size_t(el.startPointIndex)].x,
                                   layer.aPoints[size_t(el.startPointIndex)].y);
    if (layer.isSelectable && layer.labelPosXColIdx >= 0 && layer.labelPosYColIdx >= 0) {
        double lx = 0, ly = 0;
        if (geoData_getLabelPoint(geoSet, lx, ly, layerIndex, elemIndex, true))
            geoGraphics_drawPointCross(geoSet, canvas, crossColor, lx, ly);
    }
}

// The label of the element, when it is tall enough and within the style's label scale, with its point
// crosses.
void drawElementLabel(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, int styleLayerIndex,
                      const TSymbology& symb, const ElementState& st, bool selected)
{
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const TLayer& style = geoSet.aLayers[size_t(styleLayerIndex)];
    const TElement& el = layer.aElements[size_t(elemIndex)];
    // CAD text scale applies only to CAD layers whose style layer uses CAD scales.
    const double labelFactor = layer.isCadLayer && useCadScales(style) ? geoSet.generalCadTextscale : 1.0;
    const int scaleNumber = geoData_getScaleNumber(geoSet);
    const double labelPixels = labelFactor * el.labelSize * geoSet.scalePixelToMeter * geoGraphics_sizeFactor;
    // A label is drawn only when it has text and its height on the screen exceeds the minimum text
    // height.
    bool drawLabel = !el.labelString.isEmpty() && labelPixels > geoGraphics_minTextPixelHeight;
    // A query layer with a label column past the first or a format string always draws its label;
    // the style's maximum scale overrides both.
    if (style.isQueryLayer && (style.labelTextColIdx > 0 || !style.labelFormatString.isEmpty())) drawLabel = true;
    if (style.labelMaxScale > 0 && scaleNumber > style.labelMaxScale) drawLabel = false;
    if (!drawLabel) return;
    canvas.setBrush(CanvasBrush{geoGraphics_brightBrushColor >= 0 ? geoGraphics_brightBrushColor : 0xFFFFFF,
                                CanvasBrushStyle::Solid});
    // A CAD label takes the element's resolved colour; other layers take the style's label colour,
    // the symbol's colour when asked for, and the selection colour when selected.
    int labelColor = st.color;
    if (!layer.isCadLayer) {
        labelColor = style.labelColor;
        if (style.labelColorSameAsSymbol) {
            if (layer.graphicType == gtLine || layer.graphicType == gtShape) labelColor = symb.color;
            else if (layer.graphicType == gtPoint || layer.graphicType == gtLabel) labelColor = symb.symbPoint.pointColor;
        }
        if (selected) labelColor = geoSet.selectedElemColor;
    }
    if (geoGraphics_doDrawGrey) labelColor = geoGraphics_toGrey(labelColor);
    if (!el.isDisplay) labelColor = geoGraphics_hiddenColor;
    geoGraphics_setPenAndBrush(geoSet, canvas, labelColor, -1, 0);
    QString fontStyle = style.labelFontStyle;
    QString textBorder = style.labelTextBorder;
    if (layer.isCadLayer) {
        fontStyle = geoData_getValueByName(geoSet, layerIndex, elemIndex, QStringLiteral("cadfontstyle"));
        textBorder = geoData_getValueByName(geoSet, layerIndex, elemIndex, QStringLiteral("cadTextBorder"));
    }
    // A hidden element's label has no border.
    if (!el.isDisplay) textBorder.clear();
    geoGraphics_drawLabel(geoSet, canvas, layerIndex, elemIndex, labelFactor, textBorder, fontStyle,
                          style.labelIsReadableAngle, styleLayerIndex);
    drawPointCrosses(geoSet, canvas, layerIndex, elemIndex, selected);
}

void drawElementBody(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, int layerIndex, int elemIndex, int mode,
                     int styleLayerIndex)
{
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const TElement& el = layer.aElements[size_t(elemIndex)];
    // The size factor is set before the start point check, so it holds for every later drawing of
    // this element.
    setSizeFactor(geoSet, geoSet.aLayers[size_t(styleLayerIndex)]);
    if (el.startPointIndex < 0) return;

    TSymbology symb = elementSymbology(geoSet, layerIndex, elemIndex, styleLayerIndex);
    const bool selected = geoGraphics_doDrawSelection && el.isSelected;
    const ElementState st = elementColours(geoSet, layer, el, symb, selected);
    // The pen and brush are set even when the element is not drawn in this mode.
    geoGraphics_setPenAndBrush(geoSet, canvas, st.color, st.fill, st.width);
    // Modes other than 0 draw only selected elements.
    if (!(mode == 0 || el.isSelected)) return;

    geoGraphics_drawElementGeometry(geoSet, canvas, layerIndex, elemIndex, mode, symb, st.width, st.fill, st.endCap,
                                    geoGraphics_querySymbology, st.selectionColor, st.queryX, st.queryY);
    const bool editing = selected && geoSet.doDrawSelectedElemPoints && !geoGraphics_isPrinting;
    // While points are edited a dotted copy goes onto the selection canvas as well.
    if (editing) drawEditingCopy(geoSet, selectionCanvas, layerIndex, elemIndex, mode, symb, st);
    drawElementLabel(geoSet, canvas, layerIndex, elemIndex, styleLayerIndex, symb, st, selected);
    // CAD handles are drawn only when the points are not being edited, as the editing handles take
    // their place.
    if (st.requestCadHandles && !geoSet.doDrawSelectedElemPoints) drawCadHandles(geoSet, canvas, layer, elemIndex, el);
    if (editing) drawEditingHandles(geoSet, canvas, layerIndex, elemIndex);
}

}  // namespace

void geoGraphicsDrawElement(TGeoSet& geoSet, Canvas& canvas, Canvas& selectionCanvas, int layerIndex, int elemIndex,
                            int mode, int styleLayerIndex)
{
    // The drawn indices are published for the routines called below and cleared afterwards.
    geoGraphics_drawingLayerIndex = layerIndex;
    geoGraphics_drawingElemIndex = elemIndex;
    if (styleLayerIndex < 0) styleLayerIndex = layerIndex;
    // The destructor runs on every way out, including the early return and a caught exception, so
    // no element's size factor or inactive flag reaches the next.
    struct Reset {
        ~Reset()
        {
            geoGraphics_sizeFactor = 1.0;
            geoGraphics_isDrawingInactiveCadElement = false;
            geoGraphics_drawingLayerIndex = -1;
            geoGraphics_drawingElemIndex = -1;
        }
    } reset;
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || !geoData_layer(geoSet, styleLayerIndex) || elemIndex < 0 ||
        size_t(elemIndex) >= layer->aElements.size())
        return;
    // A std::exception while drawing is written to the debug messages at level 3 with the layer
    // and element index, and the element is left unfinished; other exceptions are not caught here.
    try {
        drawElementBody(geoSet, canvas, selectionCanvas, layerIndex, elemIndex, mode, styleLayerIndex);
    } catch (const std::exception& e) {
        debugMessage_write(QStringLiteral("geoGraphics"), 3,
                           QStringLiteral("Exception in geoGraphicsDrawElement (lay=%1 elem=%2): %3")
                               .arg(layerIndex)
                               .arg(elemIndex)
                               .arg(QString::fromUtf8(e.what())));
    }
}
