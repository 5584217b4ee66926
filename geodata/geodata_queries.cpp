// Extent, label and block boxes, layer visibility, block lookup, text widths and variable expansion.

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>

#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geofunctionparser.h"
#include "geodata/geometry.h"
#include "geodata/geoqueries.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegToRad = std::numbers::pi / 180.0;

// Fills every output that a query cannot compute, so a caller that ignores the false return sees
// NaN and not coordinates left over from an earlier call.
void setNaN(double& a, double& b, double& c, double& d, double& e, double& f, double& g, double& h)
{
    a = b = c = d = e = f = g = h = kNaN;
}

// Number of element slots that may be read: elementCount clamped to 0..aElements.size(). A
// negative count reads nothing, and a count above the array stops at its end.
int validCount(const TLayer& layer) { return std::clamp(layer.elementCount, 0, int(layer.aElements.size())); }

// A negative column index, which is how a missing column comes back, yields an empty string and
// never reaches geoData_getValue.
QString valueAt(const TElement& e, int colIndex) { return colIndex >= 0 ? geoData_getValue(e, colIndex) : QString(); }

// The element's value of a column named name (A-Z folded), '' when the layer lacks it.
QString valueOfColumn(const TGeoSet& geoSet, int layerIndex, const TElement& e, const QString& name)
{
    return valueAt(e, geoData_getColIndex(geoSet, layerIndex, name));
}

} // namespace

// Converts to int without overflow. NaN gives 0, and values at or beyond the int range saturate to
// its limits. The rest round with std::nearbyint under the current rounding mode, where the
// default mode rounds 2.5 to 2 and 3.5 to 4.
int geoData_roundToInt(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(std::nearbyint(value));
}

// A fixed scale number of at least 1 wins. Otherwise the number is derived from the pixel scale,
// e.g. scalePixelToMeter 2 gives 3000 / 2 = 1500. A result of 0 means no scale is known.
int geoData_getScaleNumber(const TGeoSet& geoSet)
{
    if (geoGraphics_fixedScaleNumber >= 1) return geoGraphics_fixedScaleNumber;
    if (geoSet.scalePixelToMeter > 0) return geoData_roundToInt(3000.0 / geoSet.scalePixelToMeter);
    return 0;
}

// Factor for label sizes and offsets, and 1 for a missing layer. A layer with a fixed pixel scale
// gets that scale relative to the current one, times the width factor. A reference scale set on
// both the set and the layer replaces that, e.g. active 1000 over layer 500 gives 2.
double geoData_getLabelSizeFactor(const TGeoSet& geoSet, int layerIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return 1.0;
    double e = 1.0;
    if (layer->fixedScalePixelToMeter > 0 && geoSet.scalePixelToMeter > 0)
        e = layer->fixedScalePixelToMeter * geoGraphics_fixedScaleWidthFactor / geoSet.scalePixelToMeter;
    if (geoSet.activeReferenceScale > 0 && layer->referenceScale > 0)
        e = double(geoSet.activeReferenceScale) / double(layer->referenceScale);
    return e;
}

// Outputs start at geoData_emptyExtentLow/High and are only moved by min/max against the finite
// points of each live element in the chosen layers. When nothing qualifies, the caller gets those
// start values back.
void geoData_getExtent(const TGeoSet& geoSet, double& xl, double& yl, double& xh, double& yh,
                       bool onlyDisplayedLayers, bool withElementExtents)
{
    xl = yl = geoData_emptyExtentLow;
    xh = yh = geoData_emptyExtentHigh;
    for (const TLayer& layer : geoSet.aLayers) {
        if (onlyDisplayedLayers && !layer.isDisplay) continue;
        // While the set is transformed, layers that do not take part in the transform are left
        // out, matching geoData_isLayerVisibleAtView.
        if (geoSet.isTransformed && !layer.isTransformEnabled) continue;
        const int count = validCount(layer);
        const int np = int(layer.aPoints.size());
        for (int j = 0; j < count; ++j) {
            const TElement& e = layer.aElements[size_t(j)];
            // Deleted elements and elements whose start lies outside aPoints add nothing. The end
            // index is clamped to the last point so that a larger endPointIndex cannot read past
            // the array.
            if (e.isDeleted || e.startPointIndex < 0 || e.startPointIndex >= np) continue;
            const int end = std::min(e.endPointIndex, np - 1);
            if (end < e.startPointIndex) continue;
            for (int i = e.startPointIndex; i <= end; ++i) {
                const TPnt& p = layer.aPoints[size_t(i)];
                if (!geoData_isFinitePoint(p))
                    continue;
                xl = std::min(xl, p.x);
                yl = std::min(yl, p.y);
                xh = std::max(xh, p.x);
                yh = std::max(yh, p.y);
            }
            // The stored element box is merged only when low is not above high on both axes; a box
            // with low above high adds nothing.
            if (withElementExtents && e.xl <= e.xh && e.yl <= e.yh) {
                xl = std::min(xl, e.xl);
                yl = std::min(yl, e.yl);
                xh = std::max(xh, e.xh);
                yh = std::max(yh, e.yh);
            }
        }
    }
}

namespace {

// useOffset does not apply to an element whose label sits at a stored position.
bool hasStoredLabelPosition(const TLayer& layer, const TElement& e)
{
    // Both position columns must exist, but only the X value is tested for being non-empty.
    return layer.labelPosXColIdx >= 0 && layer.labelPosYColIdx >= 0 && !valueAt(e, layer.labelPosXColIdx).isEmpty();
}

} // namespace

// Computes the four label corners, starting at the justified anchor corner and going
// counter-clockwise (bottom-left, bottom-right, top-right, top-left), then rotates them by
// labelRot degrees about labelX/labelY. Returns false with NaN outputs when the layer, the element
// or the label text is missing.
bool geoData_getLabelBox(const TGeoSet& geoSet, double& x1, double& y1, double& x2, double& y2, double& x3,
                         double& y3, double& x4, double& y4, int layerIndex, int elemIndex, bool useOffset)
{
    setNaN(x1, y1, x2, y2, x3, y3, x4, y4);
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !e || e->labelString.isEmpty()) return false;

    // CAD layers that use CAD scales multiply the label size by the set's general text scale; m is
    // the height of one line before the layer size factor.
    const double c = (layer->isCadLayer && layer->doUseCadScales) ? geoSet.generalCadTextscale : 1.0;
    const double ef = geoData_getLabelSizeFactor(geoSet, layerIndex);
    QString s = e->labelString;
    // Variables are expanded before measuring so that the width fits the text that will actually
    // be drawn.
    if (geoGraphics_doExpandLabelVariables) s = geoGraphics_expandVariables(s, geoSet.slEnvVariables);
    QString fontStyle = layer->labelFontStyle;
    // On CAD layers the element's cadfontstyle column replaces the layer style, even when that
    // value is empty.
    if (layer->isCadLayer) fontStyle = valueOfColumn(geoSet, layerIndex, *e, QStringLiteral("cadfontstyle"));

    const double m = c * e->labelSize;
    double o = 1.0;
    // An optional "ls=" entry in cadTextBorder, found case-folded and ending at ';' or the end of
    // the text, is a line spacing percentage added to 1. For example, "ls=50;" gives o = 1.5, and
    // an empty number leaves 1.
    const QString border = valueOfColumn(geoSet, layerIndex, *e, QStringLiteral("cadTextBorder"));
    const qsizetype ls = text_indexOfFolded(border, u"ls=");
    if (ls >= 0) {
        const qsizetype from = ls + 3;
        qsizetype to = border.indexOf(u';', from);
        if (to < 0) to = border.size();
        const QString number = border.mid(from, to - from);
        if (!number.isEmpty()) o = 1.0 + strings_strToFloatDef(number, 0) / 100.0;
    }

    // Lines are split on carriage return. The widest line, measured at the unscaled height m and
    // without rotation, sets the width.
    const QStringList lines = s.split(u'\r');
    const double t = double(lines.size());
    double u = 0;
    for (const QString& line : lines)
        u = std::max(u, geoData_getTextWidth(line, e->labelFontname, fontStyle, m, 0, geoSet.scalePixelToMeter, 0));

    // Height is t lines of m·ef plus the extra spacing in the t − 1 gaps. For example, m 2, ef 1,
    // 3 lines and o 1.5 give 6 + 2·0.5·2 = 8.
    const double A = m * ef * t + m * ef * (o - 1.0) * (t - 1.0);
    const double W = u * ef;
    if (hasStoredLabelPosition(*layer, *e)) useOffset = false;
    // Offsets scale with ef like the text. Justification then shifts the box: C centres and R
    // right-aligns horizontally; C centres and T top-aligns vertically. Any other letter, or a
    // labelJust shorter than two characters, keeps the anchor at the bottom-left corner.
    double B = useOffset ? ef * layer->labelXOffset : 0.0;
    double C = useOffset ? ef * layer->labelYOffset : 0.0;
    if (e->labelJust.size() >= 2) {
        const QChar h = e->labelJust[0], v = e->labelJust[1];
        if (h == u'C') B -= W / 2;
        else if (h == u'R') B -= W;
        if (v == u'C') C -= A / 2;
        else if (v == u'T') C -= A;
    }
    x1 = e->labelX + B;
    y1 = e->labelY + C;
    x2 = x1 + W;
    y2 = y1;
    x3 = x1 + W;
    y3 = y1 + A;
    x4 = x1;
    y4 = y1 + A;
    // The pivot is the label point itself, not the offset corner, so the offset turns together
    // with the text.
    const double r = e->labelRot * kDegToRad;
    geometry_rotatePoint(x1, y1, e->labelX, e->labelY, r);
    geometry_rotatePoint(x2, y2, e->labelX, e->labelY, r);
    geometry_rotatePoint(x3, y3, e->labelX, e->labelY, r);
    geometry_rotatePoint(x4, y4, e->labelX, e->labelY, r);
    return true;
}

// Gives the label anchor with the layer offset applied and turned with the label, which is corner
// 1 of geoData_getLabelBox when there is no justification. Fails with NaN in the same cases as the
// box.
bool geoData_getLabelPoint(const TGeoSet& geoSet, double& x, double& y, int layerIndex, int elemIndex, bool useOffset)
{
    x = y = kNaN;
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !e || e->labelString.isEmpty()) return false;
    if (hasStoredLabelPosition(*layer, *e)) useOffset = false;
    const double ef = geoData_getLabelSizeFactor(geoSet, layerIndex);
    x = e->labelX + (useOffset ? ef * layer->labelXOffset : 0.0);
    y = e->labelY + (useOffset ? ef * layer->labelYOffset : 0.0);
    geometry_rotatePoint(x, y, e->labelX, e->labelY, e->labelRot * kDegToRad);
    return true;
}

// Corners of a CAD block placed at the element's first point. Requires a block name column, a
// start point inside aPoints and a name that geoData_findBlockSymbol resolves; otherwise the
// outputs are NaN and the result is false.
bool geoData_getBlockBox(const TGeoSet& geoSet, double& x1, double& y1, double& x2, double& y2, double& x3,
                         double& y3, double& x4, double& y4, int layerIndex, int elemIndex)
{
    setNaN(x1, y1, x2, y2, x3, y3, x4, y4);
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !e || layer->cadBlockNameColIdx < 0) return false;
    if (e->startPointIndex < 0 || size_t(e->startPointIndex) >= layer->aPoints.size()) return false;
    const QString name = valueAt(*e, layer->cadBlockNameColIdx);
    if (name.isEmpty()) return false;
    const int b = geoData_findBlockSymbol(geoSet, name);
    if (b < 0) return false;
    const TBlockSymbol& block = geoSet.aBlockSymbols[size_t(b)];

    // f1 relates a fixed layer pixel scale to the current one; f2 applies the general block scale
    // on layers that use CAD scales.
    const double f1 = (layer->fixedScalePixelToMeter > 0 && geoSet.scalePixelToMeter > 0)
                          ? layer->fixedScalePixelToMeter / geoSet.scalePixelToMeter
                          : 1.0;
    const double f2 = layer->doUseCadScales ? geoSet.generalCadBlockscale : 1.0;
    double sx = strings_strToFloatDef(valueAt(*e, layer->cadBlockXScaleColIdx), 0);
    // A scale below 0.00001, an empty or unparsed one (read as 0) or NaN falls back: X to 1 and Y
    // to the X scale. A lone X scale therefore sizes the block uniformly.
    if (!(sx >= 0.00001)) sx = 1.0;
    double sy = strings_strToFloatDef(valueAt(*e, layer->cadBlockYScaleColIdx), 0);
    if (!(sy >= 0.00001)) sy = sx;
    const double kx = f1 * f2 * sx;
    const double ky = f1 * f2 * sy;

    const TPnt& p = layer->aPoints[size_t(e->startPointIndex)];
    const double px = p.x, py = p.y;
    // The min/max with px and py keeps the insertion point inside the box. For example, px 10, kx
    // 6 and block xl −1, xh 2 give left min(10, 4) = 4 and right max(10, 22) = 22.
    const double left = std::min(px, px + kx * block.xl);
    const double right = std::max(px, px + kx * block.xh);
    const double bottom = std::min(py, py + ky * block.yl);
    const double top = std::max(py, py + ky * block.yh);
    x1 = left, y1 = bottom, x2 = right, y2 = bottom, x3 = right, y3 = top, x4 = left, y4 = top;
    // The box turns by the element's point rotation, in degrees, about the insertion point.
    const double r = e->pointRot * kDegToRad;
    geometry_rotatePoint(x1, y1, px, py, r);
    geometry_rotatePoint(x2, y2, px, py, r);
    geometry_rotatePoint(x3, y3, px, py, r);
    geometry_rotatePoint(x4, y4, px, py, r);
    return true;
}

// A layer shows when its own flag is set and its group, if the index names an existing group, is
// shown. With checkScale, the scale number must also lie within the layer's nonzero limits: scale
// 1500 with maxScale 1000 hides it. With no known scale the number is 0, so any positive minScale
// hides the layer.
bool geoData_isLayerVisible(const TGeoSet& geoSet, int layerIndex, bool checkScale)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return false;
    bool r = layer->isDisplay;
    if (r && layer->groupIndex >= 0 && size_t(layer->groupIndex) < geoSet.aGroups.size())
        r = geoSet.aGroups[size_t(layer->groupIndex)].isDisplay;
    if (r && checkScale) {
        const int n = geoData_getScaleNumber(geoSet);
        if (layer->maxScale > 0 && n > layer->maxScale) r = false;
        if (layer->minScale > 0 && n < layer->minScale) r = false;
    }
    return r;
}

bool geoData_isLayerVisibleAtView(const TGeoSet& geoSet, int layerIndex)
{
    // geoData_isLayerVisible returns false for a missing layer, so the index used below is valid.
    if (!geoData_isLayerVisible(geoSet, layerIndex, true)) return false;
    if (geoSet.isTransformed && !geoSet.aLayers[size_t(layerIndex)].isTransformEnabled) return false;
    return true;
}

// World box of the drawing area: the screen size in pixels divided by pixels per meter, measured
// from the screen origin. The size is zero when the scale is unknown.
void geoData_getViewBox(const TGeoSet& geoSet, double& xl, double& yl, double& xh, double& yh)
{
    const double s = geoSet.scalePixelToMeter;
    const double w = s > 0 ? geoSet.drawScreenXH / s : 0.0;
    const double h = s > 0 ? geoSet.drawScreenYH / s : 0.0;
    xl = geoSet.screenMinX;
    yl = geoSet.screenMinY;
    xh = xl + w;
    yh = yl + h;
    // In a rotated view the box becomes a square around the centre whose side is the screen
    // diagonal, so it covers the screen at any angle. For example, w 300 and h 400 give half 250.
    if (geoSet.activeRotation != 0) {
        const double cx = xl + w / 2, cy = yl + h / 2;
        const double half = std::hypot(w, h) / 2;
        xl = cx - half;
        yl = cy - half;
        xh = cx + half;
        yh = cy + half;
    }
}

// A binary search with text_compareText finds the name when aBlockSymbols is ordered that way. If
// it misses, a linear pass matches either the block name or the block file's name without folder
// and extension, e.g. "sym/Tree.dxf" gives the stem "Tree". Returns -1 when nothing matches.
int geoData_findBlockSymbol(const TGeoSet& geoSet, const QString& blockName)
{
    const auto& blocks = geoSet.aBlockSymbols;
    int lo = 0, hi = int(blocks.size()) - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = text_compareText(blockName, blocks[size_t(mid)].blockName);
        if (c == 0) return mid;
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (text_sameText(blocks[i].blockName, blockName)) return int(i);
        QString stem = blocks[i].blockFilename;
        const qsizetype slash = std::max(stem.lastIndexOf(u'/'), stem.lastIndexOf(u'\\'));
        if (slash >= 0) stem = stem.mid(slash + 1);
        const qsizetype dot = stem.lastIndexOf(u'.');
        if (dot >= 0) stem.truncate(dot);
        if (!stem.isEmpty() && text_sameText(stem, blockName)) return int(i);
    }
    return -1;
}

double geoData_getTextWidth(const QString& text, const QString& fontName, const QString& fontStyle, double height,
                            double rotation, double pixelsPerUnit, int charSpacing)
{
    TTextMeasurer* canvas = geoData_measureCanvas;
    // Without a measuring canvas the width is estimated at 0.45 × height per character, e.g. 10
    // characters at height 2 give 9.
    if (!canvas) return 0.45 * height * double(text.size());
    try {
        // Pixel height is height × pixelsPerUnit, or 100 when the scale is unknown, and at least
        // 1. Below 100 pixels the font is measured f = 100/h times larger and divided back, e.g. h
        // 20 gives f 5, a 100 px font and width = height × px / 100.
        int h = pixelsPerUnit > 0 ? geoData_roundToInt(height * pixelsPerUnit) : 100;
        if (h < 1) h = 1;
        const double f = h < 100 ? 100.0 / h : 1.0;
        TMeasureFont font;
        font.name = fontName.isEmpty() ? QStringLiteral("Arial") : fontName;
        font.pixelHeight = geoData_roundToInt(h * f);
        // Style letters are tested after upper-casing A–Z, so "b" and "B" both make the font bold.
        const QString style = text_upperAZ(fontStyle);
        font.bold = style.contains(u'B');
        font.italic = style.contains(u'I');
        font.underline = style.contains(u'U');
        font.strikeOut = style.contains(u'S');
        // charSpacing is a percentage of the font's pixel height; rotation is passed on in tenths
        // of a degree.
        if (charSpacing != 0) font.charSpacingPixels = geoData_roundToInt(double(charSpacing) * font.pixelHeight / 100.0);
        font.escapementTenths = geoData_roundToInt(rotation * 10.0);
        const double px = canvas->textWidthPixels(text, font);
        const double w = height * px / h / f;
        // A non-finite width, or any exception from the canvas, gives 1.
        return std::isfinite(w) ? w : 1.0;
    } catch (...) {
        return 1.0;
    }
}

// Replaces each "$(name)" with the named entry of variables or, when that entry is empty, with the
// permitted environment variable, where each "&#13;" becomes a carriage return. For example,
// "a$(x)b" with x = 1 gives "a1b". A result containing '%' is then passed through
// geoFunctionParser_parseString.
QString geoGraphics_expandVariables(const QString& text, const TStringList& variables)
{
    QString result;
    if (!text.contains(u'$')) {
        result = text;
    } else {
        // One walk over the text: a "$" followed by "(" takes the name up to the first ")" behind it;
        // any other "$" stays. The first ")" from a position on is looked up again only once the walk
        // has passed the one found before, so that many "$(" without a ")" cost no more than the text.
        result.reserve(text.size());
        qsizetype pos = 0;    // the text from here on is not handled yet
        qsizetype close = -2; // the first ")" at or behind pos when >= pos; -1: none; -2: not looked up
        qsizetype dollar;
        while ((dollar = text.indexOf(u'$', pos)) >= 0) {
            result += QStringView(text).mid(pos, dollar - pos);
            pos = dollar + 1;
            if (pos < text.size() && text[pos] == u'(') {
                // close is looked up again only when it lies before pos. Once a search has found
                // no ")", no later "$(" can close, so close stays -1 for the rest of the walk.
                if (close != -1 && close < pos)
                    close = text.indexOf(u')', pos);
                if (close >= 0) {
                    const QString name = text.mid(pos + 1, close - pos - 1);
                    QString value = variables.value(name);
                    if (value.isEmpty())
                        value = strings_replaceAll(strings_getAllowedEnvironmentVariable(name), u"&#13;", u"\r", true);
                    result += value;
                    pos = close + 1;
                    continue;
                }
            }
            // A "$" that does not open a closed "$(" is copied unchanged, so "$5" and "$(x" stay
            // as written.
            result += u'$';
        }
        result += QStringView(text).mid(pos);
    }
    if (result.contains(u'%')) return geoFunctionParser_parseString(result);
    return result;
}
