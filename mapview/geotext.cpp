// Text, label and border box drawing of the map view.
#include "mapview/geotext.h"

#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geometry.h"
#include "geodata/geoqueries.h"
#include "geodata/postload.h"
#include "mapview/geographics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Converts degrees to radians; dividing by it instead turns a radian value such as the view
// rotation into degrees.
constexpr double kDegToRad = M_PI / 180.0;
// White in 0x00BBGGRR (every channel 255); used as the halo default and as the pixel value that
// triggers the bright-colour replacement.
constexpr int kWhite = 16777215;
constexpr int kSilver = 12632256;
// Brightness difference, and smallest background brightness, under which a text colour is
// replaced.
constexpr int kContrastThreshold = 50;

int roundi(double v) { return geoData_roundToInt(v); }

// Value of an option key ("has=") anywhere in the style string, up to the next ";". found is false when
// the key is absent.
QString optionValue(const QString& style, const QString& key, bool& found)
{
    // The first occurrence of the key is used. The value runs from just after the key to the next
    // ";" or the end, e.g. key "ls=" in "0#-1#5;ls=20;cs=5" gives "20".
    const qsizetype at = text_indexOfFolded(style, key);
    found = at >= 0;
    if (!found) return {};
    const qsizetype start = at + key.size();
    qsizetype end = style.indexOf(u';', start);
    if (end < 0) end = style.size();
    return style.mid(start, end - start);
}

// Label options read from a label's border string: box flags, line pitch multiplier, halo width
// (hundredths of the text height), halo colour and character spacing (hundredths of the height).
struct LabelStyle {
    bool isBox = false;
    bool isLineBox = false;
    double lineFactor = 1.0;
    int haloWidth = 0;
    int haloColor = kWhite;
    int charSpacing = 0;
};

LabelStyle parseLabelStyle(const QString& style)
{
    LabelStyle s;
    // The halo colour defaults to the bright-brush replacement when that is switched on, otherwise
    // white.
    s.haloColor = geoGraphics_brightBrushColor >= 0 ? geoGraphics_brightBrushColor : kWhite;
    // Any "#" makes the label boxed, since a box specification is "#"-separated.
    s.isBox = style.contains(u'#');
    bool found = false;
    QString v = optionValue(style, QStringLiteral("tbm="), found);
    // Only the exact value "1" selects one box per line; any other value keeps the single box
    // around the whole label.
    s.isLineBox = found && v == QStringLiteral("1");
    v = optionValue(style, QStringLiteral("ls="), found);
    // "ls=" is a percentage added to the line pitch: "ls=20" gives 1.2, "ls=-10" gives 0.9.
    if (found && !v.isEmpty()) s.lineFactor = 1.0 + strings_strToFloatDef(v, 0) / 100.0;
    // Halo options are read only for unboxed labels; a boxed label keeps haloWidth 0 and so gets
    // no halo.
    if (!s.isBox) {
        v = optionValue(style, QStringLiteral("has="), found);
        if (found && !v.isEmpty()) s.haloWidth = roundi(strings_strToFloatDef(v, 0));
        v = optionValue(style, QStringLiteral("hac="), found);
        if (found && !v.isEmpty()) s.haloColor = strings_strToInt(v);
    }
    // Character spacing is read for boxed and unboxed labels alike.
    v = optionValue(style, QStringLiteral("cs="), found);
    if (found && !v.isEmpty()) s.charSpacing = strings_strToInt(v);
    return s;
}

// Border box specification: pen colour#fill colour#line width %#margin %[#ignored...].
struct BoxSpec {
    // Pen colour, fill colour (-1 = no fill), line width as a percentage of the text height and
    // margin as a percentage of the height.
    int penColor = 0;
    int fillColor = -1;
    double lineWidth = 0;
    double margin = 0;
};

bool parseBoxSpec(const QString& spec, BoxSpec& box)
{
    // Fields beyond the fourth are ignored; missing ones read as empty strings, e.g. "255" gives
    // pen 255, no fill, width 0 and margin 0.
    const QStringList f = spec.split(u'#');
    auto field = [&](int i) { return i < f.size() ? f[i].trimmed() : QString(); };
    // A pen colour that does not parse rejects the whole specification, so no box is drawn.
    if (!strings_tryStrToInt(field(0), box.penColor)) return false;
    box.fillColor = -1;
    // An empty fill field keeps -1 (no fill); a non-empty one that is not an integer rejects the
    // specification.
    if (!field(1).isEmpty() && !strings_tryStrToInt(field(1), box.fillColor)) return false;
    box.lineWidth = strings_strToFloatDef(field(2), 0);
    box.margin = strings_strToFloatDef(field(3), 0);
    return true;
}

// Optional fill of the ring, then its four sides with the current pen.
void paintBox(TGeoSet& geoSet, Canvas& canvas, const DPoint (&c)[4], bool fill)
{
    if (fill) {
        std::vector<TPnt> ring;
        // Five points with i % 4, so corner 0 is repeated at the end and the ring is closed as
        // geoGraphics_fillRing requires.
        for (int i = 0; i <= 4; ++i) {
            TPnt p;
            p.x = c[i % 4].X;
            p.y = c[i % 4].Y;
            ring.push_back(p);
        }
        geoGraphics_fillRing(geoSet, canvas, ring);
    }
    // The sides are drawn after the fill so the border lies on top; side 4 closes from corner 3
    // back to corner 0.
    for (int i = 0; i < 4; ++i)
        geoGraphics_drawSegment(geoSet, canvas, c[i].X, c[i].Y, c[(i + 1) % 4].X, c[(i + 1) % 4].Y);
}

// Keeps the view rotation of a geo set and sets it to 0 until the end of the scope.
class ViewRotationSuspender {
public:
    // Inside the scope every call sees a rotation of 0; geoGraphics_drawText has already turned
    // the origin and the angle by the view rotation before its helpers open this scope.
    explicit ViewRotationSuspender(TGeoSet& geoSet) : m_geoSet(geoSet), m_rotation(geoSet.activeRotation)
    {
        geoSet.activeRotation = 0;
    }
    // Restoring in the destructor also covers early returns, such as paintText leaving out a text
    // that is too small.
    ~ViewRotationSuspender() { m_geoSet.activeRotation = m_rotation; }
    // Copying is deleted so the saved rotation is written back exactly once.
    ViewRotationSuspender(const ViewRotationSuspender&) = delete;
    ViewRotationSuspender& operator=(const ViewRotationSuspender&) = delete;

private:
    TGeoSet& m_geoSet;
    double m_rotation;
};

// The outline of a text's box where the text would be painted (texts switched off): from the origin
// along the baseline by the text's width and down by its height H.
void drawTextOutline(TGeoSet& geoSet, Canvas& canvas, const QString& text, const QString& name,
                     const QString& fontStyle, double x, double y, double height, double H, double rotation,
                     int charSpacing)
{
    // The width is measured with the unscaled height and then multiplied by the size factor,
    // matching H = height * size factor.
    const double w = geoData_getTextWidth(text, name, fontStyle, height, rotation, geoSet.scalePixelToMeter,
                                          charSpacing) * geoGraphics_sizeFactor;
    const double r = rotation * kDegToRad;
    // p1 ends the baseline, p3 lies H away at the angle minus 90 degrees and p2 = p3 plus the
    // width; at rotation 0 the corners are (x, y), (x+w, y), (x+w, y-H) and (x, y-H).
    const double p1x = x + w * std::cos(r), p1y = y + w * std::sin(r);
    const double p3x = x + H * std::cos(r - M_PI / 2), p3y = y + H * std::sin(r - M_PI / 2);
    const double p2x = p3x + w * std::cos(r), p2y = p3y + w * std::sin(r);
    // The corners are computed first, then drawn with the view rotation at 0.
    ViewRotationSuspender suspend(geoSet);
    geoGraphics_drawSegment(geoSet, canvas, x, y, p1x, p1y);
    geoGraphics_drawSegment(geoSet, canvas, x, y, p3x, p3y);
    geoGraphics_drawSegment(geoSet, canvas, p3x, p3y, p2x, p2y);
    geoGraphics_drawSegment(geoSet, canvas, p1x, p1y, p2x, p2y);
}

// The canvas's font for a text: name, pixel height, the pen's colour, the style's letters (B, I, U,
// S) and the character spacing in hundredths of the height.
void setTextFont(Canvas& canvas, const QString& name, const QString& fontStyle, int pixelHeight, int charSpacing)
{
    // Starting from the current font keeps every attribute not set here.
    CanvasFont font = canvas.font();
    font.height = pixelHeight;
    font.name = name;
    // The text takes the pen colour the caller has set.
    font.color = canvas.pen().color;
    // Style letters are matched after upper-casing, so "bi" means bold and italic; other letters
    // have no effect.
    const QString upper = text_upperAZ(fontStyle);
    font.bold = upper.contains(u'B');
    font.italic = upper.contains(u'I');
    font.underline = upper.contains(u'U');
    font.strikeOut = upper.contains(u'S');
    // Spacing is hundredths of the pixel height, e.g. cs=10 at 24 px gives charExtra 2. A zero
    // spacing leaves charExtra as it is; geoGraphics_drawText clears it afterwards only when it
    // set it.
    font.charExtra = charSpacing != 0 ? roundi(double(charSpacing) * pixelHeight / 100.0) : font.charExtra;
    canvas.setFont(font);
}

// Oblique texts sit a tenth of their height H higher across the baseline.
void liftObliqueText(double& x, double& y, double rotation, double H)
{
    // The angle is reduced to [0, 90): 135 gives 45 (lifted), 90 and 180 give 0 (not lifted). NaN
    // or infinite angles skip fmod and fail the range test, so they are never lifted.
    double reduced = rotation;
    if (std::isfinite(reduced)) {
        reduced = std::fmod(reduced, 90.0);
        if (reduced < 0) reduced += 90.0;
    }
    if (reduced >= 0.05 && reduced <= 89.94) {
        // The lift (0, H/10) is turned by the full angle, so it stays across the baseline.
        double dx = 0, dy = 0.1 * H;
        geometry_rotateVector(dx, dy, rotation * kDegToRad);
        x += dx;
        y += dy;
    }
}

// The text's colour against what lies under its corner at (sx, sy), looked at before anything is
// painted there; surfaces that cannot be read back (printers) keep the colour.
int colourAgainstSurface(const TGeoSet& geoSet, Canvas& canvas, int color, int sx, int sy)
{
    // The pixel is read once, before the text is painted over it; -1 marks a surface that cannot
    // be read.
    const bool canRead = canvas.canReadPixels();
    const int under = canRead ? canvas.pixel(sx, sy) : -1;
    // The bright-pen replacement applies only on screen and only when the pixel under the corner
    // is exactly white.
    if (!geoGraphics_isPrinting && !geoGraphics_isPrintPreview && geoGraphics_brightPenColor >= 0 &&
        geoGraphics_isTooBright(color) && canRead && under == kWhite)
        color = geoGraphics_brightPenColor;
    // With a background other than white, a text whose brightness is within 50 of what lies under
    // it, or that lies on something darker than 50, is passed to geoGraphics_replaceGrey with
    // silver; e.g. brightness 150 on 120 differs by 30 and is replaced.
    if (geoSet.doCorrectBrighnessFromBackground && geoSet.colorBackground < kWhite && canRead && under >= 0) {
        const int c = geoGraphics_getBrightness(under);
        const int d = geoGraphics_getBrightness(color);
        if (c < kContrastThreshold || std::abs(d - c) < kContrastThreshold)
            color = geoGraphics_replaceGrey(color, kSilver);
    }
    return color;
}

// The text at its origin, turned, in a readable colour, with its halo (in hundredths of the
// height) when it has one; texts too small to read are left out.
void paintText(TGeoSet& geoSet, Canvas& canvas, const QString& text, double x, double y, double rotation,
               int pixelHeight, int haloWidth, int haloColor)
{
    ViewRotationSuspender suspend(geoSet);
    // Texts at or below the minimum height are skipped, e.g. a 4-px text with the default minimum
    // of 4; the suspender still restores the rotation.
    if (pixelHeight <= geoGraphics_minTextPixelHeight) return;
    const CanvasBrushStyle brushStyle = canvas.brush().style;
    // A clear brush paints the glyphs without a background rectangle; the previous style is put
    // back at the end.
    canvas.setBrushStyle(CanvasBrushStyle::Clear);
    CanvasFont font = canvas.font();
    // Font orientation is in tenths of a degree, e.g. 12.34 degrees gives 123.
    font.orientation = roundi(rotation * 10);
    int sx = 0, sy = 0;
    geoGraphics_worldToScreen(geoSet, sx, sy, x, y);
    font.color = colourAgainstSurface(geoSet, canvas, font.color, sx, sy);
    canvas.setFont(font);

    if (haloWidth > 0) {
        // Halo pen width is the pixel height times the halo percentage, e.g. 20 px with has=15
        // gives 3 px; when that rounds below 1 (20 px with has=2 gives 0) the width becomes 2.
        int penWidth = roundi(double(pixelHeight) * haloWidth / 100.0);
        if (penWidth < 1) penWidth = 2;
        int color = haloColor;
        // On screen a white halo takes the bright-brush replacement colour when that is switched
        // on.
        if (!geoGraphics_isPrinting && !geoGraphics_isPrintPreview && color == kWhite &&
            geoGraphics_brightBrushColor >= 0)
            color = geoGraphics_brightBrushColor;
        canvas.textOutHalo(sx, sy, text, color, penWidth);
    } else {
        canvas.textOut(sx, sy, text);
    }
    canvas.setBrushStyle(brushStyle);
    // Only the orientation is reset here; geoGraphics_drawText clears the style flags and the
    // spacing.
    canvas.setFontOrientation(0);
}

}  // namespace

// Turns the origin and angle by the view rotation, expands variables, lets geoData_getLabelOrigin
// apply justification and offsets, then paints the text or, with texts switched off, only its
// outline.
void geoGraphics_drawText(TGeoSet& geoSet, Canvas& canvas, const QString& textIn, double x, double y, double xOffset,
                          double yOffset, const QString& just, double height, double rotation,
                          const QString& fontName, const QString& fontStyleIn, bool isReadableAngle, int haloWidth,
                          int haloColor, int charSpacing)
{
    if (geoSet.activeRotation != 0) {
        geoGraphics_rotateWorldPoint(geoSet, x, y, false);
        // The view rotation is held in radians and is added to the text angle in degrees.
        rotation += geoSet.activeRotation / kDegToRad;
    }
    QString text = textIn;
    if (geoGraphics_doExpandLabelVariables) text = geoGraphics_expandVariables(text, geoSet.slEnvVariables);
    QString fontStyle = fontStyleIn;
    // Variables in the font style are expanded only when it holds a "$".
    if (fontStyle.contains(u'$')) fontStyle = geoGraphics_expandVariables(fontStyle, geoSet.slEnvVariables);

    const double H = height * geoGraphics_sizeFactor;
    geoData_getLabelOrigin(geoSet, x, y, rotation, H, just, xOffset * geoGraphics_sizeFactor,
                           yOffset * geoGraphics_sizeFactor, text, fontName, fontStyle, isReadableAngle, charSpacing);
    // An empty font name falls back to Arial for measuring and painting.
    const QString name = fontName.isEmpty() ? QStringLiteral("Arial") : fontName;

    // With texts switched off only the outline is drawn and the canvas font is left untouched.
    if (!geoSet.doDrawTexts) {
        drawTextOutline(geoSet, canvas, text, name, fontStyle, x, y, height, H, rotation, charSpacing);
        return;
    }

    // The pixel height is H times scalePixelToMeter, e.g. H 2.5 at 8 gives 20 px.
    const int pixelHeight = roundi(H * geoSet.scalePixelToMeter);
    setTextFont(canvas, name, fontStyle, pixelHeight, charSpacing);
    canvas.setBrushColor(geoSet.colorBackground);
    // The lift comes after the origin is computed, so justification is worked out on the unlifted
    // position.
    liftObliqueText(x, y, rotation, H);
    paintText(geoSet, canvas, text, x, y, rotation, pixelHeight, haloWidth, haloColor);

    CanvasFont font = canvas.font();
    // The spacing is cleared only when this call set it, and the style flags always, so the next
    // text starts plain.
    if (charSpacing != 0) font.charExtra = 0;
    font.bold = font.italic = font.underline = font.strikeOut = false;
    canvas.setFont(font);
}

void geoGraphics_drawTextLineBorder(TGeoSet& geoSet, Canvas& canvas, const QString& lineText, double x, double y,
                                    double xOffset, double yOffset, const QString& just, double height,
                                    double rotation, const QString& fontName, const QString& fontStyle,
                                    const QString& textBorder)
{
    // An empty border string means no box; a string that does not parse also draws nothing.
    if (textBorder.isEmpty()) return;
    QString text = lineText;
    if (geoGraphics_doExpandLabelVariables) text = geoGraphics_expandVariables(text, geoSet.slEnvVariables);
    const double H = height * geoGraphics_sizeFactor;
    double ox = x, oy = y, rot = rotation;
    geoData_getLabelOrigin(geoSet, ox, oy, rot, H, just, xOffset * geoGraphics_sizeFactor,
                           yOffset * geoGraphics_sizeFactor, text, fontName, fontStyle, false, 0);
    // The box width is measured with the original rotation and no character spacing.
    const double w = geoData_getTextWidth(text, fontName.isEmpty() ? QStringLiteral("Arial") : fontName, fontStyle,
                                          H, rotation, geoSet.scalePixelToMeter, 0);
    BoxSpec box;
    if (!parseBoxSpec(textBorder, box)) return;
    CanvasStateSaver keep(canvas);
    // Vertical margin is the percentage of H; the horizontal one adds 0.2 H, e.g. H 2 with margin
    // 50 gives my 1 and mx 1.4.
    const double mx = box.margin / 100 * H + 0.2 * H;
    const double my = box.margin / 100 * H;
    // Width in thousandths of a world unit from the unscaled height, e.g. 10 % of 2.0 gives 200.
    geoGraphics_setPenAndBrush(geoSet, canvas, box.penColor, box.fillColor, box.lineWidth / 100 * height * 1000);
    // The rectangle is built unrotated, from my above the origin down to H + my below, then each
    // corner is turned about the origin by the text angle.
    DPoint c[4] = {{ox - mx, oy + my}, {ox + w + mx, oy + my}, {ox + w + mx, oy - H - my}, {ox - mx, oy - H - my}};
    for (DPoint& p : c) geometry_rotatePoint(p.X, p.Y, ox, oy, rotation * kDegToRad);
    paintBox(geoSet, canvas, c, box.fillColor >= 0);
}

// Draws a box around the four label corners: the corners are turned about corner 1 so edge 1-2
// lies flat, grown by the margins, then turned back.
void geoGraphics_drawLabelBorder(TGeoSet& geoSet, Canvas& canvas, const QString& textBorder, double x1, double y1,
                                 double x2, double y2, double x3, double y3, double x4, double y4, double height)
{
    if (textBorder.isEmpty()) return;
    BoxSpec box;
    if (!parseBoxSpec(textBorder, box)) return;
    const double a = geometry_getAngle(x2 - x1, y2 - y1);
    geometry_rotatePoint(x2, y2, x1, y1, -a);
    geometry_rotatePoint(x3, y3, x1, y1, -a);
    geometry_rotatePoint(x4, y4, x1, y1, -a);
    const double H = height * geoGraphics_sizeFactor;
    const double mx = box.margin / 100 * H + 0.2 * H;
    const double my = box.margin / 100 * H;
    CanvasStateSaver keep(canvas);
    geoGraphics_setPenAndBrush(geoSet, canvas, box.penColor, box.fillColor, box.lineWidth / 100 * height * 1000);
    // Corner 1 grows left and down, 2 right and down, 3 right and up, 4 left and up.
    DPoint c[4] = {{x1 - mx, y1 - my}, {x2 + mx, y2 - my}, {x3 + mx, y3 + my}, {x4 - mx, y4 + my}};
    for (DPoint& p : c) geometry_rotatePoint(p.X, p.Y, x1, y1, a);
    paintBox(geoSet, canvas, c, box.fillColor >= 0);
}

// Copies the element's label values, shifts them to an alternative position, snaps small
// rotations, lets a query layer recompute them, then draws the box or boxes and each
// "\r"-separated line one pitch lower.
void geoGraphics_drawLabel(TGeoSet& geoSet, Canvas& canvas, int layerIndex, int elemIndex, double sizeScale,
                           const QString& textBorder, const QString& fontStyle, bool isReadableAngle,
                           int labelLayerIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !e) return;
    QString labelString = e->labelString;
    double labelSize = e->labelSize, labelX = e->labelX, labelY = e->labelY;
    bool useOffset = e->labelDoUseOffset;
    QString labelJust = e->labelJust, labelFontname = e->labelFontname;
    double labelRot = e->labelRot, pointRot = e->pointRot;

    double shiftX = 0, shiftY = 0;
    // An alternative position exists when the layer has an entry for the element and neither
    // coordinate is NaN; its offset from the element's first point moves the label and its box
    // alike.
    if (elemIndex < qsizetype(layer->aPointsAlternativPos.size()) && e->startPointIndex >= 0 &&
        e->startPointIndex < qsizetype(layer->aPoints.size())) {
        const TPnt& alt = layer->aPointsAlternativPos[size_t(elemIndex)];
        if (!std::isnan(alt.x) && !std::isnan(alt.y)) {
            const TPnt& first = layer->aPoints[size_t(e->startPointIndex)];
            shiftX = alt.x - first.x;
            shiftY = alt.y - first.y;
            labelX += shiftX;
            labelY += shiftY;
        }
    }
    // A negative label layer index means the element's own layer.
    if (labelLayerIndex < 0) labelLayerIndex = layerIndex;
    const TLayer* labelLayer = geoData_layer(geoSet, labelLayerIndex);
    if (!labelLayer) return;

    // Short labels in small print snap their rotation to steps of 5 or 10 degrees.
    const int g = roundi(sizeScale * labelSize * geoGraphics_sizeFactor * geoSet.scalePixelToMeter);
    if (!geoGraphics_isPrinting && !layer->isCadLayer && labelString.size() < 5 && g < 15) {
        const double step = g > 7 ? 5.0 : 10.0;
        labelRot = std::nearbyint(labelRot / step) * step;
    }
    // For query layers geoData_computeLabel may replace every copied label value.
    if (labelLayer->isQueryLayer)
        geoData_computeLabel(geoSet, layerIndex, elemIndex, labelString, labelSize, labelX, labelY, useOffset,
                             labelJust, labelFontname, labelRot, pointRot, labelLayerIndex);

    // Multi-line is decided on the unexpanded string; the lines are split after expansion.
    const bool isMultiLine = labelString.contains(u'\r');
    const LabelStyle style = parseLabelStyle(textBorder);
    double xOffset = 0, yOffset = 0;
    if (useOffset) {
        xOffset = labelLayer->labelXOffset;
        yOffset = labelLayer->labelYOffset;
    }
    QString just = text_upperAZ(labelJust);
    // Justifications shorter than two letters become "LB"; the second letter sets the vertical
    // placement.
    if (just.size() < 2) just = QStringLiteral("LB");

    QString text = labelString;
    if (geoGraphics_doExpandLabelVariables) text = geoGraphics_expandVariables(text, geoSet.slEnvVariables);
    const QStringList lines = text.split(u'\r');
    const qsizetype n = lines.size();
    const double pitch = sizeScale * style.lineFactor * labelSize;
    const double extra = n > 1 ? double(n - 1) * pitch : 0.0;
    // With 3 lines and pitch 2 the extra is 4: "B" puts the lines at offsets +4, +2, 0 so the last
    // sits at the label point; "C" puts them at +2, 0, -2.
    if (just[1] == u'C') yOffset += extra / 2;
    else if (just[1] == u'B') yOffset += extra;

    // A single box around the whole label is drawn before any line; no box when
    // geoData_getLabelBox fails.
    if (style.isBox && !style.isLineBox) {
        double c[8];
        if (geoData_getLabelBox(geoSet, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], layerIndex, elemIndex, true))
            geoGraphics_drawLabelBorder(geoSet, canvas, textBorder, c[0] + shiftX, c[1] + shiftY, c[2] + shiftX,
                                        c[3] + shiftY, c[4] + shiftX, c[5] + shiftY, c[6] + shiftX, c[7] + shiftY,
                                        sizeScale * labelSize);
    }
    for (const QString& line : lines) {
        // A per-line box is drawn before its line so the text lies on top.
        if (style.isBox && style.isLineBox)
            geoGraphics_drawTextLineBorder(geoSet, canvas, line, labelX, labelY, xOffset, yOffset, just,
                                           sizeScale * labelSize, labelRot, labelFontname, fontStyle, textBorder);
        geoGraphics_drawText(geoSet, canvas, line, labelX, labelY, xOffset, yOffset, just, sizeScale * labelSize,
                             labelRot, labelFontname, fontStyle, isMultiLine ? false : isReadableAngle,
                             style.haloWidth, style.haloColor, style.charSpacing);
        yOffset -= pitch;
    }
}

void geoGraphics_drawBlockBorder(TGeoSet& geoSet, Canvas& canvas, const QString& blockName, double x, double y,
                                 double rotation, double xScale, double yScale, bool useGeneralCadBlockScale,
                                 const QString& borderStyle)
{
    if (borderStyle.isEmpty()) return;
    const int bi = geoData_findBlockSymbol(geoSet, blockName);
    if (bi < 0 || bi >= qsizetype(geoSet.aBlockSymbols.size())) return;
    const TBlockSymbol& block = geoSet.aBlockSymbols[size_t(bi)];
    if (block.aBlockPoints.empty()) return;
    BoxSpec box;
    if (!parseBoxSpec(borderStyle, box)) return;

    // A near-zero x scale becomes 1 and a near-zero y scale takes the x scale, e.g. xScale 2,
    // yScale 0 gives 2 for both.
    double xs = std::abs(xScale) < 0.00001 ? 1.0 : xScale;
    double ys = std::abs(yScale) < 0.00001 ? xs : yScale;
    xs *= geoGraphics_sizeFactor;
    ys *= geoGraphics_sizeFactor;
    if (useGeneralCadBlockScale) {
        xs *= geoSet.generalCadBlockscale;
        ys *= geoSet.generalCadBlockscale;
    }
    double bxl = std::numeric_limits<double>::max(), byl = bxl;
    double bxh = std::numeric_limits<double>::lowest(), byh = bxh;
    for (const TBlockPnt& p : block.aBlockPoints) {
        bxl = std::min(bxl, p.x);
        byl = std::min(byl, p.y);
        bxh = std::max(bxh, p.x);
        byh = std::max(byh, p.y);
    }
    // Min and max are taken after scaling because a negative scale mirrors the extent, e.g. scale
    // -1 on 0..3 gives -3..0.
    double xl = std::min(bxl * xs, bxh * xs), xh = std::max(bxl * xs, bxh * xs);
    double yl = std::min(byl * ys, byh * ys), yh = std::max(byl * ys, byh * ys);
    // The margin grows every side by the same share of the larger side S.
    const double S = std::max(xh - xl, yh - yl);
    const double grow = box.margin / 100 * S;
    xl -= grow;
    yl -= grow;
    xh += grow;
    yh += grow;

    CanvasStateSaver keep(canvas);
    // The pen set-up applies the size factor itself; S already holds it.
    const double width = geoGraphics_sizeFactor != 0 ? box.lineWidth / 100 * S * 1000 / geoGraphics_sizeFactor : 0;
    geoGraphics_setPenAndBrush(geoSet, canvas, box.penColor, box.fillColor, width);
    // Corners are relative to the block origin, turned by the rotation in degrees, then moved to
    // (x, y).
    DPoint c[4] = {{xl, yl}, {xh, yl}, {xh, yh}, {xl, yh}};
    for (DPoint& p : c) {
        geometry_rotateVector(p.X, p.Y, rotation * kDegToRad);
        p.X += x;
        p.Y += y;
    }
    paintBox(geoSet, canvas, c, box.fillColor >= 0);
}
