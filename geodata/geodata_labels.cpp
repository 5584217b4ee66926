// The label of an element, the label origin of the text drawing, and element extents.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata_internal.h"
#include "geodata/geofunctionparser.h"
#include "geodata/geometry.h"
#include "geodata/geoqueries.h"
#include "geodata/geotransform.h"
#include "geodata/postload.h"

namespace {

// Builds an element's label from the settings of a definition layer: its text, size, font,
// justification, place and rotation. It also turns a justification and a measured text width into
// the origin where the text is drawn, and grows element extents from points, block boxes, labels
// and pictures. geoData_computeLabel first resets every output, then fills them in a fixed order:
// point rotation, size, font, text, justification, and finally the place. The place comes from
// labelPlace, which hands lines to lineLabelPlace and shapes to shapeLabelPlace.
// geoData_updateElemExtent resets the extent and then widens it only through
// geoData_extendElemExtent, which ignores coordinates that are not finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr double kDegToRad = std::numbers::pi / 180.0;

// A column index below zero gives an empty string, so the number parsers below fall back to their
// default.
QString valueAt(const TElement& e, int colIndex) { return colIndex >= 0 ? geoData_getValue(e, colIndex) : QString(); }

// The mapping is checked before upper-casing, so only upper-case second letters change: "CL"
// becomes "CB", "CH" becomes "CC", and "CC" becomes "CT" only when expert is set, while "ch" only
// becomes "CH". Values not two letters long are just upper-cased.
QString justFromColumn(const QString& value, bool expert)
{
    QString just = value;
    if (just.size() == 2) {
        const QChar v = just[1];
        if (v == u'L') just[1] = u'B';
        else if (v == u'H') just[1] = u'C';
        else if (v == u'C' && expert) just[1] = u'T';
    }
    return text_upperAZ(just);
}

} // namespace

namespace {

// The label's place on a line of points s to t: its first segment's middle, or, by the label position
// of the definition layer d, the middle of its length (1) or its end (2); turned along the line there.
void lineLabelPlace(const TGeoSet& geoSet, int layerIndex, int elemIndex, const TLayer& d, const TPnt* p, int s, int t,
                    double& x, double& y, double& labelRot)
{
    // Position 1 takes the first segment's middle as a fallback, then moves to the point at half
    // the element's length with the line's angle there, if geoData_getPointAtDist finds it. Any
    // other position keeps the first point and first direction set by labelPlace.
    if (d.labelPosition == 1) {
        x = (p[s].x + p[s + 1].x) / 2;
        y = (p[s].y + p[s + 1].y) / 2;
        double ax, ay, angle;
        int seg;
        const double half = geoData_getElemLength(geoSet, layerIndex, elemIndex) / 2;
        if (geoData_getPointAtDist(ax, ay, angle, seg, geoSet, layerIndex, elemIndex, half)) {
            x = ax;
            y = ay;
            labelRot = angle * kRadToDeg;
        }
    } else if (d.labelPosition == 2) {
        // Position 2 is the last point, turned along the last segment; labelPlace only calls this
        // when t > s, so p[t - 1] exists.
        x = p[t].x;
        y = p[t].y;
        labelRot = geometry_getAngle(p[t].x - p[t - 1].x, p[t].y - p[t - 1].y) * kRadToDeg;
    }
}

// The label's place on a shape of points s to t: one of the nine points of its extent without label
// and picture (the points and the block box), by the label position of the definition layer d.
void shapeLabelPlace(const TGeoSet& geoSet, int layerIndex, int elemIndex, const TLayer& d, const TPnt* p, int s,
                     int t, double& x, double& y)
{
    // Points with a NaN coordinate add nothing to the box, so a point without a position cannot
    // move the label.
    double xl = geoData_emptyExtentLow, yl = geoData_emptyExtentLow;
    double xh = geoData_emptyExtentHigh, yh = geoData_emptyExtentHigh;
    auto widen = [&](double px, double py) {
        if (std::isnan(px) || std::isnan(py)) return;
        xl = std::min(xl, px), yl = std::min(yl, py), xh = std::max(xh, px), yh = std::max(yh, py);
    };
    for (int i = s; i <= t; ++i) widen(p[i].x, p[i].y);
    double c[8];
    if (geoData_getBlockBox(geoSet, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], layerIndex, elemIndex))
        for (int k = 0; k < 8; k += 2) widen(c[k], c[k + 1]);
    // The default, which covers position 4 and any value outside 0..8, is the box centre. The
    // cases move one or both coordinates to an edge: for a box 0..10 by 0..4, position 0 gives (0,
    // 4) and position 5 gives (5, 0).
    x = (xl + xh) / 2;
    y = (yl + yh) / 2;
    switch (d.labelPosition) {
    case 0: x = xl; y = yh; break;
    case 1: x = xl; break;
    case 2: x = xl; y = yl; break;
    case 3: y = yh; break;
    case 5: y = yl; break;
    case 6: x = xh; y = yh; break;
    case 7: x = xh; break;
    case 8: x = xh; y = yl; break;
    default: break;
    }
}

// The label's place: from the position columns of the definition layer d when the element has values
// there, else from the element's points (then drawn with the offset); the rotation along a line or a
// dimension.
void labelPlace(const TGeoSet& geoSet, int layerIndex, int elemIndex, const TLayer& L, const TLayer& d,
                const TElement& e, double& x, double& y, bool& useOffset, double& labelRot)
{
    int s, t;
    // Without a run, x, y and useOffset keep the values the caller already set.
    if (!geodata_internal::elementRun(L, elemIndex, s, t)) return;
    const TPnt* p = L.aPoints.data();
    useOffset = true;
    // Position columns win only when both parse as numbers. They are in layer coordinates, so they
    // are transformed, and the label offset is not applied to them.
    x = strings_strToFloatDef(valueAt(e, d.labelPosXColIdx), kNaN);
    y = strings_strToFloatDef(valueAt(e, d.labelPosYColIdx), kNaN);
    if (!std::isnan(x) && !std::isnan(y)) {
        useOffset = false;
        geoTransform_transformLayerPoint(geoSet, layerIndex, x, y);
        return;
    }
    x = p[s].x;
    y = p[s].y;
    // A one-point run has no direction, so labelRot stays as passed in, which is the point
    // rotation.
    if (t <= s) return;
    // Shapes never use this direction, so their rotation stays the point rotation.
    const double firstDir = geometry_getAngle(p[s + 1].x - p[s].x, p[s + 1].y - p[s].y) * kRadToDeg;
    if (L.graphicType == gtLine) {
        labelRot = firstDir;
        lineLabelPlace(geoSet, layerIndex, elemIndex, d, p, s, t, x, y, labelRot);
    } else if (L.graphicType == gtDim) {
        labelRot = firstDir;
        x = (p[s].x + p[s + 1].x) / 2;
        y = (p[s].y + p[s + 1].y) / 2;
    } else if (L.graphicType == gtShape) {
        shapeLabelPlace(geoSet, layerIndex, elemIndex, d, p, s, t, x, y);
    }
}

} // namespace

void geoData_computeLabel(const TGeoSet& geoSet, int layerIndex, int elemIndex, QString& labelText,
                          double& labelSize, double& x, double& y, bool& useOffset, QString& just,
                          QString& fontName, double& labelRot, double& pointRot, int defLayerIndex)
{
    // Every output is reset first, so each early return leaves an empty label with zero size and
    // position.
    labelText.clear();
    just.clear();
    fontName.clear();
    labelSize = x = y = labelRot = pointRot = 0;
    useOffset = false;

    // -1 makes the element's own layer the definition layer. Points and values always come from
    // layerIndex, while label settings come from D.
    const int D = defLayerIndex == -1 ? layerIndex : defLayerIndex;
    const TLayer* L = geoData_layer(geoSet, layerIndex);
    const TLayer* d = geoData_layer(geoSet, D);
    const TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!L || !d || !e) return;

    if (L->pointRotColIdx >= 0)
        pointRot = geoData_getPointRotation(geoSet, layerIndex, elemIndex) * kRadToDeg + d->pointRotOffset;
    // Without a format string and without a text column there is no label; only pointRot has been
    // filled.
    if (d->labelFormatString.isEmpty() && d->labelTextColIdx < 0) return;

    labelSize = d->labelHeight;
    if (d->labelSizeColIdx >= 0) {
        const QString v = geoData_getValue(*e, d->labelSizeColIdx);
        if (!v.isEmpty()) {
            // A value that does not parse, or parses as 0, falls back to the layer's label height,
            // and an empty value keeps it too.
            labelSize = strings_strToFloatDef(v, 0);
            if (labelSize == 0) labelSize = d->labelHeight;
        }
    }
    fontName = d->labelFontColIdx >= 0 ? geoData_getValue(*e, d->labelFontColIdx) : d->labelFontName;

    // A text column wins over the format string, and a format string carrying an origintable entry
    // yields no text here.
    if (d->labelTextColIdx >= 0) {
        labelText = geoData_getValue(*e, d->labelTextColIdx);
    } else if (strings_getListValue(text_lowerAZ(d->labelFormatString), u"origintable").isEmpty()) {
        labelText = strings_decodeXmlChars(
            geoFunctionParser_parseLabelStringRow(geoSet, d->labelFormatString, layerIndex, elemIndex));
    }

    just = d->labelJustStr.isEmpty() ? QStringLiteral("LB") : d->labelJustStr;
    if (d->labelJustColIdx >= 0) just = justFromColumn(geoData_getValue(*e, d->labelJustColIdx), L->labelIsKavenoExpertJust);
    else just = text_upperAZ(just);

    // The rotation starts as the point rotation so that labelPlace can keep it for points, shapes
    // and single-point elements.
    labelRot = pointRot;
    labelPlace(geoSet, layerIndex, elemIndex, *L, *d, *e, x, y, useOffset, labelRot);

    // The angle column name picks the final rotation: "<pointrotation>" restores the point
    // rotation, "<linerotation>" keeps what labelPlace derived, and any other name reads the angle
    // column, where an empty value, an unparsable value or a missing column gives 0.
    const QString source = text_lowerAZ(d->labelAngleColName);
    if (source == QStringLiteral("<pointrotation>")) {
        labelRot = pointRot;
    } else if (source != QStringLiteral("<linerotation>")) {
        const QString v = valueAt(*e, d->labelAngleColIdx);
        labelRot = v.isEmpty() ? 0.0 : strings_strToFloatDef(v, 0);
    }
    // The layer's rotation offset is added last, in every case.
    labelRot += d->labelRotOffset;
}

void geoData_getLabelOrigin(const TGeoSet& geoSet, double& x, double& y, double& rotation, double height,
                            const QString& justIn, double dx, double dy, const QString& text,
                            const QString& fontName, const QString& fontStyle, bool isReadableAngle, int charSpacing)
{
    // The width is measured with the rotation as passed in, before any readable-angle turn, and
    // with Arial when no font is given.
    const double w = geoData_getTextWidth(text, fontName.isEmpty() ? QStringLiteral("Arial") : fontName, fontStyle,
                                          height, rotation, geoSet.scalePixelToMeter, charSpacing);
    QString just = text_upperAZ(justIn);
    // Codes shorter than two letters become "LB", so that just[0] and just[1] below are always
    // valid.
    if (just.size() < 2) just = QStringLiteral("LB");
    // For readable angles, text pointing between about 90 and 270 degrees is turned by 180 and its
    // justification mirrored on both axes: rotation 180 with "LB" becomes 360 with "RT".
    if (isReadableAngle && rotation > 90.01 && rotation <= 269.99) {
        rotation += 180;
        if (rotation > 360) rotation -= 360;
        if (just[0] == u'L') just[0] = u'R';
        else if (just[0] == u'R') just[0] = u'L';
        if (just[1] == u'B') just[1] = u'T';
        else if (just[1] == u'T') just[1] = u'B';
    }
    // Only the two-letter codes move the text.
    const QChar h = just[0], v = just[1];
    const bool known = just.size() == 2 && (h == u'L' || h == u'C' || h == u'R') &&
                       (v == u'B' || v == u'L' || v == u'C' || v == u'H' || v == u'T');
    // Offsets are in the text's own frame. C moves left by half the width and R by the full width,
    // while B or L rise by the height and C or H by half of it. With width 20, height 4 and "CC",
    // dx gets -10 and dy gets +2 before rotation.
    if (known) {
        if (h == u'C') dx -= w / 2;
        else if (h == u'R') dx -= w;
        if (v == u'B' || v == u'L') dy += height;
        else if (v == u'C' || v == u'H') dy += height / 2;
    }
    // The offset is turned into the text's rotation and only then added to the origin.
    geometry_rotateVector(dx, dy, rotation * kDegToRad);
    x += dx;
    y += dy;
}

void geoData_extendElemExtent(TGeoSet& geoSet, int layerIndex, int elemIndex, double x, double y)
{
    TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    // NaN and infinite coordinates are ignored. The extent is only widened here, never reset,
    // which is left to geoData_updateElemExtent.
    if (!e || !std::isfinite(x) || !std::isfinite(y))
        return;
    e->xl = std::min(e->xl, x);
    e->yl = std::min(e->yl, y);
    e->xh = std::max(e->xh, x);
    e->yh = std::max(e->yh, y);
}

void geoData_updateElemExtent(TGeoSet& geoSet, int layerIndex, int elemIndex, bool noLabelAndPicture)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !e) return;
    // The extent starts empty, so an element without points, block or label keeps the empty
    // values.
    e->xl = e->yl = geoData_emptyExtentLow;
    e->xh = e->yh = geoData_emptyExtentHigh;
    int s, t;
    const bool hasPoints = geodata_internal::elementRun(*layer, elemIndex, s, t);
    if (hasPoints)
        for (int i = s; i <= t; ++i)
            geoData_extendElemExtent(geoSet, layerIndex, elemIndex, layer->aPoints[size_t(i)].x, layer->aPoints[size_t(i)].y);

    double c[8];
    auto addCorners = [&]() {
        for (int k = 0; k < 8; k += 2) geoData_extendElemExtent(geoSet, layerIndex, elemIndex, c[k], c[k + 1]);
    };
    // The block box counts only when the layer has a block-name column and a box is found.
    if (layer->cadBlockNameColIdx >= 0 &&
        geoData_getBlockBox(geoSet, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], layerIndex, elemIndex))
        addCorners();
    if (noLabelAndPicture) return;

    // Only a one-point element carries its label and picture in its extent; an element without points
    // has no anchor.
    const bool onePoint = hasPoints && s == t;
    if (onePoint && !e->labelString.isEmpty()) {
        // For layers that are not CAD layers, the global measurer is set to null while the label
        // box is taken, and it is put back whether or not a box is found.
        TTextMeasurer* saved = geoData_measureCanvas;
        if (!layer->isCadLayer) geoData_measureCanvas = nullptr;
        const bool ok = geoData_getLabelBox(geoSet, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], layerIndex,
                                            elemIndex, true);
        geoData_measureCanvas = saved;
        if (ok) addCorners();
    }
    if (onePoint) {
        const int linkCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("picturelink"));
        const int sizeCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("picturesize"));
        if (linkCol >= 0 && sizeCol >= 0) {
            const QString link = geoData_getValue(*e, linkCol);
            QString file;
            int w = 0, h = 0;
            // The picture link is resolved against the folder of the layer's data file:
            // backslashes become slashes and everything after the last slash is dropped, and a
            // name with no slash gives an empty base.
            QString base = layer->dataFilename;
            base.replace(u'\\', u'/');
            base = base.contains(u'/') ? base.left(base.lastIndexOf(u'/') + 1) : QString();
            geoData_getPictureFileInfo(geoSet, link, file, w, h, base);
            // Sizes below 1 are raised to 1, so the ratios below never divide by zero.
            w = std::max(w, 1);
            h = std::max(h, 1);
            const double size = strings_strToFloatDef(geoData_getValue(*e, sizeCol), 0);
            // The longer side gets the full picture size and the shorter side keeps the ratio.
            // Size 10 with a 200 by 100 picture gives a box 10 by 5, centred on the element's
            // point.
            double bw = size, bh = size;
            if (w > h) bh = size * h / w;
            else if (w < h) bw = size * w / h;
            const TPnt& p = layer->aPoints[size_t(s)];
            geoData_extendElemExtent(geoSet, layerIndex, elemIndex, p.x - bw / 2, p.y - bh / 2);
            geoData_extendElemExtent(geoSet, layerIndex, elemIndex, p.x + bw / 2, p.y + bh / 2);
        }
    }
}
