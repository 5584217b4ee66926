/*
 * Builds the frame layers printed around a map. calculateFrameBorderGraphics clears the frame set
 * and adds a border ring at the map's area inside the paper borders. It adds the title's layers,
 * scaled and placed in a corner, when the map shows a title, and turns north-arrow blocks. It then
 * adds a white cover ring over the margin and turns every point about the middle.
 * planFrame_borderOffsets and planFrame_titleFactor give the margins and title size it uses.
 * planFrame_createTitleElements fills a title set with a default layout of placeholders and a box.
 */
#include "printout/planframe.h"

#include "foundation/debugmessages.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geometry.h"
#include "geodata/geoqueries.h"
#include "geodata/postload.h"

#include <cmath>

namespace {

const QString kModule = QStringLiteral("printOut");

TPnt pnt(double x, double y)
{
    TPnt p;
    p.x = x;
    p.y = y;
    return p;
}

// The new layer is displayed, has the name as both table and layer name, and gets each listed
// column. The layer's index is returned.
int addNamedLayer(TGeoSet& g, const QString& name, int graphicType, const QStringList& columns)
{
    const int l = geoData_addLayer(g);
    TLayer& layer = g.aLayers[size_t(l)];
    layer.tableName = name;
    layer.layerName = name;
    layer.graphicType = graphicType;
    layer.isDisplay = true;
    for (const QString& c : columns) geoData_addColumn(layer, c, QString());
    return l;
}

// One element with the given geometry; its index.
int addElementWithPoints(TGeoSet& g, int l, const TPntArray& points)
{
    const int e = geoData_addElement(g, l, true, 10);
    geoData_setElemPoints(g, l, e, points, false);
    return e;
}

void updateLayer(TGeoSet& g, int l)
{
    // An empty layer is skipped, as count - 1 would give no range.
    const int count = g.aLayers[size_t(l)].elementCount;
    if (count > 0) geoData_updateElements(g, l, 0, count - 1, false);
}

// Ring layer of the frame set (frame or cover): one element.
void addRingLayer(TGeoSet& g, const QString& name, int lineColor, int fillColor, int width, const TPntArray& ring)
{
    // The ring is a shape layer with one id column. Its colors and line width live in the default
    // symbology, not in columns.
    const int l = addNamedLayer(g, name, gtShape, {QStringLiteral("id")});
    TSymbology& s = g.aLayers[size_t(l)].defaultSymbology;
    s.color = lineColor;
    s.fillColor = fillColor;
    s.width = width;
    s.symbPoint.pointSize = 0;
    addElementWithPoints(g, l, ring);
}

void scaleColumn(TElement& e, int col, double factor)
{
    // A column the layer lacks (index -1) is skipped.
    if (col < 0) return;
    // A text that does not read as a number counts as 0. For example, 2.5 with k = 0.4 is written
    // back as 1.
    const double v = strings_strToFloatDef(geoData_getValue(e, col), 0);
    geoData_setValue(e, col, strings_floatToStrPoint(v * factor));
}

PlanTitleCorner cornerOf(int value)
{
    // Values 1 to 4 become the enum directly; any other value, 0 included, gives LeftBottom.
    return value >= 1 && value <= 4 ? PlanTitleCorner(value) : PlanTitleCorner::LeftBottom;
}

// The map's area inside the frame, in map units.
struct FrameBox {
    double xl, yl, xh, yh;
};

// Where the title's lower left corner lies from the box's, for a title of the given size.
void titleOffset(PlanTitleCorner corner, const FrameBox& box, double width, double height, double& dx, double& dy)
{
    dx = 0;
    dy = 0;
    switch (corner) {
    // For example, a box 200 wide and a title 50 wide give dx = 150, so the title's right edge
    // meets the box's.
    case PlanTitleCorner::RightBottom: dx = (box.xh - box.xl) - width; break;
    case PlanTitleCorner::LeftTop: dy = (box.yh - box.yl) - height; break;
    case PlanTitleCorner::RightTop:
        dx = (box.xh - box.xl) - width;
        dy = (box.yh - box.yl) - height;
        break;
    case PlanTitleCorner::Center:
        // Centring: with a box 200 wide and a title 50 wide, dx = 100 - 25 = 75.
        dx = (box.xh - box.xl) * 0.5 - width / 2;
        dy = (box.yh - box.yl) * 0.5 - height / 2;
        break;
    case PlanTitleCorner::LeftBottom: break;
    }
}

// One title layer copied into the frame: its sizes scaled by k, its rotations turned back against
// the map's, its points scaled by k and moved by the box's lower left corner and (dx, dy).
void addTitleLayer(TGeoSet& frame, const TGeoSet& title, int tl, double k, const FrameBox& box, double dx, double dy,
                   double rotation)
{
    const int l = geoData_addLayer(frame);
    geoData_copyLayer(title, tl, frame, l, false, false, true);
    TLayer& layer = frame.aLayers[size_t(l)];
    layer.layerName = title.aLayers[size_t(tl)].layerName;
    const int cSize = geoData_getColIndex(frame, l, layer.labelSizeColName);
    const int cWidth = layer.cadWidthColIdx;
    const int cX = layer.cadBlockXScaleColIdx;
    // When X and Y scale share one column, Y gets -1, so that column is scaled once by k and not
    // by k squared.
    const int cY = layer.cadBlockYScaleColIdx != cX ? layer.cadBlockYScaleColIdx : -1;
    // The rotation column by its name (a title layer without elements had none resolved).
    const int cRotation = geoData_getColIndex(frame, l, layer.pointRotColName);
    // The resolved index is stored on the layer as well, so later rotation calls on it find the
    // column.
    if (cRotation >= 0) layer.pointRotColIdx = cRotation;
    const bool hasRotation = cRotation >= 0;
    for (int e = 0; e < layer.elementCount; ++e) {
        TElement& el = layer.aElements[size_t(e)];
        for (int c : {cSize, cWidth, cX, cY}) scaleColumn(el, c, k);
        if (hasRotation) geoData_setPointRotation(frame, l, e, geoData_getPointRotation(frame, l, e) - rotation);
    }
    for (TPnt& p : frame.aLayers[size_t(l)].aPoints) {
        // Only points with an element index of 0 or more are moved.
        if (p.elemIndex < 0) continue;
        // For example, k = 0.5, box.xl = 1000 and dx = 150 take a title point at x = 10 to 5 +
        // 1000 + 150 = 1155.
        p.x = k * p.x + box.xl + dx;
        p.y = k * p.y + box.yl + dy;
    }
}

// The title's layers in the frame, scaled and placed in the corner the map names.
void addTitleLayers(TGeoSet& frame, const TGeoSet& map, const TGeoSet& title, const PlanFrameInputs& in,
                    const FrameBox& box, double scale, double rotation)
{
    double xlT = 0, ylT = 0, xhT = 0, yhT = 0;
    geoData_getExtent(title, xlT, ylT, xhT, yhT, false, false);
    const double wT = xhT - xlT, hT = yhT - ylT;
    const double D = planFrame_titleFactor(map, in, wT, hT);
    // Since D is about (printable width - borders) * 1000 / title width, k * wT comes to scale
    // times that width. For example, 0.18 m printable, a title 100 wide and scale 1000 give D =
    // 1.8, k = 1.8 and a title 180 map units wide.
    const double k = scale * D / 1000;
    double dx = 0, dy = 0;
    // The offset is taken for the title's scaled size, so the corner places the scaled title.
    titleOffset(cornerOf(map.printTitelOrientation), box, k * wT, k * hT, dx, dy);
    for (int tl = 0; tl < int(title.aLayers.size()); ++tl)
        addTitleLayer(frame, title, tl, k, box, dx, dy, rotation);
}

// Blocks named as north arrows, from the given layer on, point to north.
void turnNorthArrows(TGeoSet& frame, int firstLayer, double northAngle)
{
    for (int l = firstLayer; l < int(frame.aLayers.size()); ++l) {
        const int cBlock = geoData_getColIndex(frame, l, QStringLiteral("cadblockname"));
        // Layers without a cadblockname column hold no blocks to turn.
        if (cBlock < 0) continue;
        for (int e = 0; e < frame.aLayers[size_t(l)].elementCount; ++e) {
            const QString block = geoData_getValue(frame.aLayers[size_t(l)].aElements[size_t(e)], cBlock);
            // Only blocks whose name contains north or nord, as text_indexOfFolded finds them, are
            // set to the north angle; other blocks keep the rotation they have.
            if (text_indexOfFolded(block, u"north") < 0 && text_indexOfFolded(block, u"nord") < 0) continue;
            geoData_setPointRotation(frame, l, e, northAngle);
            geoData_updateElement(frame, l, e);
        }
    }
}

// Every point of the frame turned about the middle.
void rotateFrame(TGeoSet& frame, double midX, double midY, double rotation)
{
    for (int l = 0; l < int(frame.aLayers.size()); ++l) {
        for (TPnt& p : frame.aLayers[size_t(l)].aPoints)
            if (p.elemIndex >= 0) geometry_rotatePoint(p.x, p.y, midX, midY, -rotation);
        // Each layer is updated after its points move, so its elements follow the new coordinates.
        updateLayer(frame, l);
    }
}

}  // namespace

void planFrame_createTitleElements(TGeoSet& title)
{
    debugMessage_write(kModule, 4, QStringLiteral("createTitleElements"));
    // The title set is emptied first, so a second call does not add a second layout.
    geoData_clearGeoSet(title);
    const int lPoint = addNamedLayer(title, QStringLiteral("cadpoint"), gtPoint,
                                     {"cadlayer", "cadblockname", "cadrotate", "cadblockscale", "cadblockparams",
                                      "groupid"});
    const int lText = addNamedLayer(title, QStringLiteral("cadtext"), gtLabel,
                                    {"cadlayer", "cadlabel", "cadtextsize", "cadjustification", "cadrotate",
                                     "cadcolor", "cadfontname", "cadfontstyle", "cadTextBorder", "groupid"});
    const int lLine = addNamedLayer(title, QStringLiteral("cadline"), gtLine,
                                    {"cadlayer", "cadcolor", "cadwidth", "cadstyle", "cadblockscale", "groupid"});
    const int lShape = addNamedLayer(title, QStringLiteral("cadshape"), gtShape,
                                     {"cadlayer", "cadcolor", "cadfillcolor", "cadwidth", "cadstyle", "cadelemtype",
                                      "cadblockscale", "cadpattern", "groupid"});
    // The cad columns are resolved only after all columns exist, so each layer finds its own.
    for (int l : {lPoint, lText, lLine, lShape}) geoData_resolveCadColumns(title, l);

    struct Text {
        QString text;
        const char* size;
        double x, y;
    };
    // Positions lie inside the 100 x 25 box drawn below: the title at height 15 in size 7, two
    // lines at 7 and 2, and scale and date from x = 64.
    const Text texts[] = {
        {QStringLiteral("$(printtitle)"), "7", 5, 15},
        {QStringLiteral("$(printline1)"), "4", 5, 7},
        {QStringLiteral("$(printline2)"), "4", 5, 2},
        {language_loadStr(12058, QStringLiteral("Massstab")) + QStringLiteral(" 1:$(scale)"), "4", 64, 2},
        {language_loadStr(12059, QStringLiteral("Datum:")) + QStringLiteral(" $(actdate)"), "4", 64, 7},
    };
    const int cLabel = geoData_getColIndex(title, lText, QStringLiteral("cadlabel"));
    const int cSize = geoData_getColIndex(title, lText, QStringLiteral("cadtextsize"));
    const int cRotate = geoData_getColIndex(title, lText, QStringLiteral("cadrotate"));
    for (const Text& t : texts) {
        const int e = addElementWithPoints(title, lText, {pnt(t.x, t.y)});
        TElement& el = title.aLayers[size_t(lText)].aElements[size_t(e)];
        geoData_setValue(el, cLabel, t.text);
        geoData_setValue(el, cSize, QString::fromLatin1(t.size));
        geoData_setValue(el, cRotate, QStringLiteral("0.0"));
    }
    updateLayer(title, lText);

    const int e = addElementWithPoints(title, lShape, {pnt(0, 0), pnt(100, 0), pnt(100, 25), pnt(0, 25), pnt(0, 0)});
    TElement& box = title.aLayers[size_t(lShape)].aElements[size_t(e)];
    geoData_setValue(box, geoData_getColIndex(title, lShape, QStringLiteral("cadcolor")), QStringLiteral("0"));
    // 16777215 is the same value as the 0xFFFFFF below, written in decimal.
    geoData_setValue(box, geoData_getColIndex(title, lShape, QStringLiteral("cadfillcolor")), QStringLiteral("16777215"));
    updateLayer(title, lShape);

    // This covers all four layers, including those without elements.
    for (TLayer& layer : title.aLayers) {
        layer.defaultSymbology.fillColor = 0xFFFFFF;
        layer.defaultSymbology.symbPoint.pointSize = 0;
    }
}

PlanFrameBorders planFrame_borderOffsets(const TGeoSet& map, const PlanFrameInputs& in)
{
    PlanFrameBorders b;
    // An image export or border mode 1 returns b as it was constructed.
    if (map.printAsJpg || map.printBorderMode == 1) return b;
    if (map.printBorderMode == 3) {
        // In mode 3 the paper borders are taken off first. For example, 2 cm with a paper border
        // of 0.005 m gives (2 - 0.5) / 100 = 0.015 m.
        b.left = (map.printBorderOffsetLeftCm - in.leftPaperBorderInM * 100) / 100;
        b.top = (map.printBorderOffsetTopCm - in.topPaperBorderInM * 100) / 100;
        b.right = (map.printBorderOffsetRightCm - in.rightPaperBorderInM * 100) / 100;
        b.bottom = (map.printBorderOffsetBottomCm - in.bottomPaperBorderInM * 100) / 100;
    } else {
        b.left = map.printBorderOffsetLeftCm / 100;
        b.top = map.printBorderOffsetTopCm / 100;
        b.right = map.printBorderOffsetRightCm / 100;
        b.bottom = map.printBorderOffsetBottomCm / 100;
    }
    return b;
}

double planFrame_titleFactor(const TGeoSet& map, const PlanFrameInputs& in, double titleWidth, double titleHeight)
{
    double f = map.printTitelScaleFactor;
    // A factor outside 0.01 to 100, or one that is not a number, becomes 1.
    if (!(f >= 0.01 && f <= 100)) f = 1.0;
    const PlanFrameBorders b = planFrame_borderOffsets(map, in);
    const double W = in.printableWidthInM, H = in.printableHeightInM;
    const int mode = map.printTitelOrientationAdjustMode;
    bool fitWidth = mode == 1, fitHeight = mode == 2;
    // Modes 0 and below choose by shape: a wide title fits the width and a tall one fits the
    // height. A square title, like any mode above 2, keeps the factor.
    if (mode <= 0) {
        fitWidth = titleHeight < titleWidth;
        fitHeight = titleHeight > titleWidth;
    }
    double D = f;
    if (fitWidth)
        D = map.printAsJpg ? W / 100 * 1000 / titleWidth : (W - (b.left + b.right)) * 1000 / titleWidth;
    else if (fitHeight)
        D = map.printAsJpg ? H / 100 * 1000 / titleHeight : (H - (b.top + b.bottom)) * 1000 / titleHeight;
    const double E = map.printTitelOrientationAdjustPercent;
    // Written so that a fit that gives no number (a title of no size) falls back to the factor.
    if (!((1 - E) * f <= D && D <= (1 + E) * f)) D = f;
    return D;
}

void planFrame_calculateFrameBorderGraphics(TGeoSet& frame, const TGeoSet& map, const TGeoSet& title,
                                            const PlanFrameInputs& in, double midX, double midY, double scale,
                                            double rotation)
{
    debugMessage_write(kModule, 4,
                       Format(u"calculateFrameBorderGraphics(midX=%1.3f, midY=%1.3f, scale=%1.3f, rotation=%1.3f)",
                              {midX, midY, scale, rotation}));
    LoadingScope loading;

    geoData_clearGeoSet(frame);
    frame.screenMinX = map.screenMinX;
    frame.screenMinY = map.screenMinY;
    frame.drawScreenXH = map.drawScreenXH;
    frame.drawScreenYH = map.drawScreenYH;
    frame.scalePixelToMeter = map.scalePixelToMeter;
    frame.aBlockSymbols = map.aBlockSymbols;
    frame.slEnvVariables = map.slEnvVariables;
    // These settings come from the map so that the frame is drawn in the same view.
    frame.activeRotation = rotation;

    const double W = in.printableWidthInM, H = in.printableHeightInM;
    const PlanFrameBorders b = planFrame_borderOffsets(map, in);
    debugMessage_write(kModule, 4,
                       Format(u"  printBorderOffsetLeftInM=%1.3f printBorderOffsetTopInM=%1.3f "
                              u"printBorderOffsetRightInM=%1.3f printBorderOffsetBottomInM=%1.3f",
                              {b.left, b.top, b.right, b.bottom}));

    // For example, midX = 1000, scale 500, a printable width of 0.2 m and a left border of 0.01 m
    // give xl = 1000 - 50 + 5 = 955.
    const double xl = midX - scale * W / 2 + scale * b.left;
    const double yl = midY - scale * H / 2 + scale * b.bottom;
    const double xh = midX + scale * W / 2 - scale * b.right;
    const double yh = midY + scale * H / 2 - scale * b.top;
    const QString extentLine = Format(u"  xl=%1.3f yl=%1.3f xh=%1.3f yh=%1.3f", {xl, yl, xh, yh});
    debugMessage_write(kModule, 4, extentLine);

    // The border ring is layer 0. Its line width is the frame width in mm times the scale,
    // rounded.
    addRingLayer(frame, QString::fromUtf16(planFrame_borderLayer), map.frameColor, -1,
                 geoData_roundToInt(map.frameWidthMM * scale),
                 {pnt(xl, yl), pnt(xl, yh), pnt(xh, yh), pnt(xh, yl), pnt(xl, yl)});

    int firstTitleLayer = 0;
    if (map.doShowTitle) {
        // Title layers start after the border ring, so the north-arrow search starts there as
        // well.
        firstTitleLayer = 1;
        addTitleLayers(frame, map, title, in, FrameBox{xl, yl, xh, yh}, scale, rotation);
    }
    turnNorthArrows(frame, firstTitleLayer, in.northOrientationAngle);

    const double L = b.left * scale, B = b.bottom * scale, R = b.right * scale, T = b.top * scale;
    // The ring goes round the box, then round the outer edge, joined along the left side, so that
    // its white fill covers only the band between the box and the paper's edge.
    addRingLayer(frame, QString::fromUtf16(planFrame_coverLayer), 0xFFFFFF, 0xFFFFFF, 0,
                 {pnt(xl - L, yl - B), pnt(xl - L, yl), pnt(xh, yl), pnt(xh, yh), pnt(xl, yh), pnt(xl, yl),
                  pnt(xl - L, yl), pnt(xl - L, yh + T), pnt(xh + R, yh + T), pnt(xh + R, yl - B),
                  pnt(xl - L, yl - B)});
    debugMessage_write(kModule, 4, extentLine);
    // The rotation comes last, so every layer turns about the middle, the cover included.
    rotateFrame(frame, midX, midY, rotation);
}
