// Post-load processing of a layer: CAD columns, points from coordinate columns, labels, extents,
// categories, time windows and deleted marks.

#include <QHash>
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

// NaN marks "no number": an empty value and a value that fails to parse both end up as NaN, so one
// isnan test catches either case.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Clamps elementCount into [0, aElements.size()]. For example, 10 with 8 slots gives 8, and -3
// gives 0. Slots past this count are spare elements and are never processed as data.
int validCount(const TLayer& layer) { return std::clamp(layer.elementCount, 0, int(layer.aElements.size())); }

// A negative column index yields an empty string without reading the element, so a missing time
// column reads the same as an empty cell.
QString valueAt(const TElement& e, int colIndex) { return colIndex >= 0 ? geoData_getValue(e, colIndex) : QString(); }

// first < 0 from the first, last < 0 to the last element; both clamped to the used elements. False
// when the range is empty.
bool clampRange(const TLayer& layer, int& first, int& last)
{
    // Worked example with count 5: first -1 and last 7 become 0..4 and the result is true. With
    // count 0, last becomes -1 and the result is false. first is not clamped from above, so first
    // 6 with count 5 gives last 4 and false.
    const int count = validCount(layer);
    if (first < 0) first = 0;
    if (last < 0 || last >= count) last = count - 1;
    return first <= last;
}

// Only point and label layers can take their positions from coordinate columns.
bool isPointLike(int graphicType) { return graphicType == gtPoint || graphicType == gtLabel; }

// ---- CAD columns --------------------------------------------------------------------------------------

void resolveBlockScales(const TGeoSet& g, int l, TLayer& layer, bool yFallsBackToX)
{
    // Looks a column up by name; callers treat a negative result as "no such column".
    auto col = [&](const char16_t* name) { return geoData_getColIndex(g, l, QString::fromUtf16(name)); };
    // The X scale column is searched in order cadblockxscale, cadblockscale, cadblocksize, and the
    // first one found wins.
    int x = col(u"cadblockxscale");
    if (x < 0) x = col(u"cadblockscale");
    if (x < 0) x = col(u"cadblocksize");
    layer.cadBlockXScaleColIdx = x;
    int y = col(u"cadblockyscale");
    // With the fallback on, a missing cadblockyscale reuses the X column, so blocks scale evenly.
    // Without it, Y stays negative.
    if (y < 0 && yFallsBackToX) y = x;
    layer.cadBlockYScaleColIdx = y;
}

} // namespace

// Runs three checks in turn: block points, CAD lines, CAD texts. Each re-reads graphicType and may
// overwrite fields set by an earlier check, so a layer matching several checks keeps the last
// assignments.
void geoData_resolveCadColumns(TGeoSet& geoSet, int layerIndex)
{
    TLayer* lp = geoData_layer(geoSet, layerIndex);
    if (!lp) return;
    TLayer& layer = *lp;
    auto col = [&](const char16_t* name) { return geoData_getColIndex(geoSet, layerIndex, QString::fromUtf16(name)); };
    auto has = [&](const char16_t* name) { return col(name) >= 0; };

    // Block points.
    {
        const int t = layer.graphicType;
        // Block points need both cadblockname and cadrotate. The other CAD columns are optional
        // and stay negative when absent.
        if ((t == gtPoint || t == gtMt || t == gtLegend) && has(u"cadblockname") && has(u"cadrotate")) {
            layer.cadLayerColIdx = col(u"cadlayer");
            layer.cadBlockNameColIdx = col(u"cadblockname");
            resolveBlockScales(geoSet, layerIndex, layer, true);
            layer.pointRotColName = QStringLiteral("cadrotate");
            // cadsize is optional; without it, pointSizeColName keeps whatever value it already
            // had.
            if (has(u"cadsize")) layer.pointSizeColName = QStringLiteral("cadsize");
            layer.isCadLayer = true;
        }
    }
    // CAD lines.
    {
        const int t = layer.graphicType;
        if ((t == gtLine || t == gtShape || t == gtDim || t == gtMt || t == gtLegend) && has(u"cadcolor") &&
            has(u"cadwidth")) {
            layer.cadLayerColIdx = col(u"cadlayer");
            layer.cadColorColIdx = col(u"cadcolor");
            layer.cadWidthColIdx = col(u"cadwidth");
            layer.cadFillColorColIdx = col(u"cadfillcolor");
            layer.cadEndCapStyleColIdx = col(u"cadendcap");
            layer.cadStyleColIdx = col(u"cadstyle");
            // Lines pass false, so a missing cadblockyscale leaves the Y scale index negative
            // instead of copying X.
            resolveBlockScales(geoSet, layerIndex, layer, false);
            layer.isCadLayer = true;
            // A dimtext column turns the layer into dimension drawing: the label is justified
            // "CB", plain lines become gtDim and the label sits at position 1. The label angle
            // comes from dimtextrot, or else from the "<linerotation>" name.
            if (has(u"dimtext")) {
                layer.labelTextColName = QStringLiteral("dimtext");
                layer.labelJustStr = QStringLiteral("CB");
                if (layer.graphicType == gtLine) layer.graphicType = gtDim;
                layer.labelPosition = 1;
                if (has(u"dimrot")) layer.pointRotColName = QStringLiteral("dimrot");
                layer.labelAngleColName = has(u"dimtextrot") ? QStringLiteral("dimtextrot") : QStringLiteral("<linerotation>");
            }
        }
    }
    // CAD texts.
    {
        const int t = layer.graphicType;
        // All four of cadtextsize, cadrotate, cadlabel and cadjustification must exist before the
        // layer is treated as CAD text.
        if ((t == gtPoint || t == gtLabel || t == gtMt || t == gtLegend) && has(u"cadtextsize") && has(u"cadrotate") &&
            has(u"cadlabel") && has(u"cadjustification")) {
            layer.cadLayerColIdx = col(u"cadlayer");
            layer.cadColorColIdx = col(u"cadcolor");
            layer.labelTextColName = QStringLiteral("cadlabel");
            layer.labelJustColName = QStringLiteral("cadjustification");
            layer.labelSizeColName = QStringLiteral("cadtextsize");
            layer.labelFontColName = QStringLiteral("cadfontname");
            layer.pointRotColName = QStringLiteral("cadrotate");
            layer.labelAngleColName = QStringLiteral("cadrotate");
            layer.isCadLayer = true;
            // Text points are switched to labels, and their symbol point size is set to zero.
            if (layer.graphicType == gtPoint) layer.graphicType = gtLabel;
            layer.defaultSymbology.symbPoint.pointSize = 0;
            // Missing cadfontstyle and cadTextBorder columns are added with an empty default, so
            // later lookups of these names find a column.
            if (!has(u"cadfontstyle")) geoData_addColumn(layer, QStringLiteral("cadfontstyle"), QString());
            if (!has(u"cadTextBorder")) geoData_addColumn(layer, QStringLiteral("cadTextBorder"), QString());
        }
    }
    // Layers that matched no CAD check still record the cadlayer column when it exists.
    if (layer.cadLayerColIdx < 0) layer.cadLayerColIdx = col(u"cadlayer");
    // An attribute table named blockinfo (compared by text_sameText) that has category and name
    // columns is hidden.
    if (layer.graphicType == gtAttr && text_sameText(layer.tableName, u"blockinfo") && has(u"category") && has(u"name"))
        layer.isHidden = true;
}

// ---- coordinate columns ---------------------------------------------------------------------------------

void geoData_pointsFromCoordColumns(TGeoSet& geoSet, int layerIndex)
{
    TLayer* lp = geoData_layer(geoSet, layerIndex);
    // Returns unless the layer is point-like and both coordinate column indexes are already
    // resolved.
    if (!lp || !isPointLike(lp->graphicType) || lp->pointXCoordIdx < 0 || lp->pointYCoordIdx < 0) return;
    TLayer& layer = *lp;
    // Positions are transformed only when the set is transformed, the layer allows it and a
    // transformation exists. The parameters are read once, before the loop.
    const bool transform = geoSet.isTransformed && layer.isTransformEnabled && geoTransform_hasTransformation(geoSet);
    double px = 0, py = 0, ox = 0, oy = 0, sc = 1, an = 0;
    if (transform) geoTransform_getTransformation(geoSet, px, py, ox, oy, sc, an);

    // A new array in element order: one point for each element with two numbers, the old run of every
    // other element copied, so that no range points into rewritten slots.
    const int count = validCount(layer);
    // The old aPoints must stay readable through elementRun while this loop runs, which is why the
    // new array replaces it only after the loop.
    TPntArray points;
    points.reserve(size_t(count));
    for (int j = 0; j < count; ++j) {
        TElement& e = layer.aElements[size_t(j)];
        const QString vx = geoData_getValue(e, layer.pointXCoordIdx);
        const QString vy = geoData_getValue(e, layer.pointYCoordIdx);
        double x = kNaN, y = kNaN;
        // Both cells must be non-empty. A parse failure gives NaN; for example x "12.5" with y
        // "abc" leaves y NaN, and the element keeps its old run of points instead.
        if (!vx.isEmpty() && !vy.isEmpty()) {
            x = strings_strToFloatDef(vx, kNaN);
            y = strings_strToFloatDef(vy, kNaN);
        }
        if (!std::isnan(x) && !std::isnan(y)) {
            if (transform) geoTransform_transformPoint(x, y, false, px, py, ox, oy, sc, an);
            TPnt p;
            p.x = x;
            p.y = y;
            p.elemIndex = j;
            // An element built from coordinates owns exactly one point, so its start and end
            // indexes are equal.
            e.startPointIndex = e.endPointIndex = int(points.size());
            points.push_back(p);
            continue;
        }
        int s, t;
        // elementRun gives the element's old inclusive range s..t. Each copied point is re-tagged
        // with j, because its position in the array changes.
        if (geodata_internal::elementRun(layer, j, s, t)) {
            e.startPointIndex = int(points.size());
            for (int i = s; i <= t; ++i) {
                TPnt p = layer.aPoints[size_t(i)];
                p.elemIndex = j;
                points.push_back(p);
            }
            e.endPointIndex = int(points.size()) - 1;
        } else {
            // With no usable coordinates and no old run, the element owns no points (-1/-1).
            e.startPointIndex = e.endPointIndex = -1;
        }
    }
    // Spare elements never own points.
    for (size_t j = size_t(count); j < layer.aElements.size(); ++j)
        layer.aElements[j].startPointIndex = layer.aElements[j].endPointIndex = -1;
    // pointCount is set from the new array, so it matches the points actually built.
    layer.aPoints = std::move(points);
    layer.pointCount = int(layer.aPoints.size());
}

void geoData_writeCoordColumns(TGeoSet& geoSet, int layerIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || layer->pointXCoordIdx < 0 || layer->pointYCoordIdx < 0) return;
    const int count = validCount(*layer);
    // Each used element writes its own coordinate columns; spare slots are skipped.
    for (int j = 0; j < count; ++j) geoData_writeElemCoordColumns(geoSet, layerIndex, j);
}

// ---- categories and time windows ------------------------------------------------------------------------

namespace {

// Position of the category key; -1 when none matches. value(name) gives a column value of the element.
template <typename ValueOf>
int categoryPosition(const TLayer& d, ValueOf valueOf)
{
    // Has two modes. If categoryColName2 is not "...", keys are matched as exact strings. If it is
    // "...", categoryStrings holds numeric ranges "a/b".
    const QString key1 = valueOf(d.categoryColName1);
    if (d.categoryColName2 != QStringLiteral("...")) {
        QString key2 = valueOf(d.categoryColName2);
        // The composite key is built only when a second column is named. For example, key1 "A" and
        // key2 "B" give "A/B". key1 alone is tried first, then the composite.
        if (!d.categoryColName2.isEmpty()) key2 = key1 + u'/' + key2;
        qsizetype i = d.categoryStrings.indexOf(key1);
        if (i < 0 && !key2.isEmpty()) i = d.categoryStrings.indexOf(key2);
        return int(i);
    }
    // In range mode, key1 is parsed with default 0. The entry "10/20" matches 10 ≤ v < 20, so 10
    // matches and 20 does not. An entry without a slash has b = 0 and matches only a ≤ v < 0. The
    // first matching entry wins.
    const double v = strings_strToFloatDef(key1, 0);
    for (qsizetype i = 0; i < d.categoryStrings.count(); ++i) {
        const QString& key = d.categoryStrings[i];
        const qsizetype slash = key.indexOf(u'/');
        const double a = strings_strToFloatDef(slash < 0 ? QStringView(key) : QStringView(key).left(slash), 0);
        const double b = slash < 0 ? 0.0 : strings_strToFloatDef(QStringView(key).mid(slash + 1), 0);
        if (a <= v && v < b) return int(i);
    }
    return -1;
}

int boundedCategory(const TLayer& d, int index)
{
    // A position counts only if a symbology exists at that index; anything else becomes -1.
    return (index >= 0 && size_t(index) < d.aCategorySymbologies.size()) ? index : -1;
}

// The stored category of an element of its own layer: the column by index, else by name (joined data).
int ownCategory(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const TElement& e = layer.aElements[size_t(elemIndex)];
    // A name is read from the layer's own column when one exists, otherwise through
    // geoData_getValueByName. An empty name reads as an empty value.
    auto valueOf = [&](const QString& name) -> QString {
        if (name.isEmpty()) return QString();
        const int c = geoData_getColIndex(geoSet, layerIndex, name);
        if (c >= 0) return geoData_getValue(e, c);
        return geoData_getValueByName(geoSet, layerIndex, elemIndex, name);
    };
    return boundedCategory(layer, categoryPosition(layer, valueOf));
}

void updateCategory(TGeoSet& geoSet, int layerIndex, int elemIndex, bool evenDeleted)
{
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    TElement& e = layer.aElements[size_t(elemIndex)];
    // The index is reset first, so an element with no category column, or a skipped deleted
    // element, ends at -1 rather than keeping a stale value.
    e.categoryDrawIndex = -1;
    // Deleted elements are skipped unless evenDeleted is set; geoData_updateElement sets it, and
    // the range update does not.
    if (layer.categoryColName1.isEmpty() || (e.isDeleted && !evenDeleted)) return;
    e.categoryDrawIndex = ownCategory(geoSet, layerIndex, elemIndex);
}

void updateTimeWindow(TLayer& layer, TElement& e, int startCol, int endCol, bool evenDeleted)
{
    // NaN means "no bound". Both ends are reset on every call, so removing a value clears the old
    // bound.
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    e.timebasedStart = nan;
    e.timebasedEnd = nan;
    if ((startCol < 0 && endCol < 0) || (e.isDeleted && !evenDeleted)) return;
    (void)layer;
    const QString s = valueAt(e, startCol);
    // Start and end are parsed independently, so one bound can be set while the other stays NaN,
    // including when its text fails to parse.
    if (!s.isEmpty()) e.timebasedStart = strings_strToExtendedDef(s, nan);
    const QString t = valueAt(e, endCol);
    if (!t.isEmpty()) e.timebasedEnd = strings_strToExtendedDef(t, nan);
}

} // namespace

int geoData_getCategoryIndex(const TGeoSet& geoSet, int layerIndex, int elemIndex, int defLayerIndex)
{
    // With defLayerIndex -1, the element's own layer supplies the category definitions.
    const int D = defLayerIndex == -1 ? layerIndex : defLayerIndex;
    const TLayer* d = geoData_layer(geoSet, D);
    const TElement* e = geoData_element(geoSet, layerIndex, elemIndex);
    if (!d || !e || d->categoryColName1.isEmpty()) return -1;
    // For the element's own layer, the cached categoryDrawIndex from updateCategory is used and
    // rechecked against the symbology count. For a different definition layer, the position is
    // computed live from values read by name.
    if (D == layerIndex) return boundedCategory(*d, e->categoryDrawIndex);
    auto valueOf = [&](const QString& name) -> QString {
        return name.isEmpty() ? QString() : geoData_getValueByName(geoSet, layerIndex, elemIndex, name);
    };
    return boundedCategory(*d, categoryPosition(*d, valueOf));
}

// ---- ranges -----------------------------------------------------------------------------------------------

namespace {

// Computes the label through geoData_computeLabel and caches every output on the element. The
// element is looked up only after the computation returns.
void storeLabel(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    QString text, just, font;
    double size = 0, x = 0, y = 0, rot = 0, pointRot = 0;
    bool useOffset = false;
    geoData_computeLabel(geoSet, layerIndex, elemIndex, text, size, x, y, useOffset, just, font, rot, pointRot, -1);
    TElement& e = geoSet.aLayers[size_t(layerIndex)].aElements[size_t(elemIndex)];
    e.labelString = text;
    e.labelSize = size;
    e.labelX = x;
    e.labelY = y;
    e.labelDoUseOffset = useOffset;
    e.labelJust = just;
    e.labelFontname = font;
    e.labelRot = rot;
    e.pointRot = pointRot;
}

// Turns the stored column names into indexes; a name that is empty or absent gives a negative
// index. Dimension layers read the text position from dimtextx/dimtexty, all others from
// labelx/labely.
void resolveLabelColumnIndexes(const TGeoSet& g, int l, TLayer& layer)
{
    layer.pointRotColIdx = geoData_getColIndex(g, l, layer.pointRotColName);
    layer.labelTextColIdx = geoData_getColIndex(g, l, layer.labelTextColName);
    layer.labelAngleColIdx = geoData_getColIndex(g, l, layer.labelAngleColName);
    layer.labelJustColIdx = geoData_getColIndex(g, l, layer.labelJustColName);
    layer.labelSizeColIdx = geoData_getColIndex(g, l, layer.labelSizeColName);
    layer.labelFontColIdx = geoData_getColIndex(g, l, layer.labelFontColName);
    const bool dim = layer.graphicType == gtDim;
    layer.labelPosXColIdx = geoData_getColIndex(g, l, dim ? QStringLiteral("dimtextx") : QStringLiteral("labelx"));
    layer.labelPosYColIdx = geoData_getColIndex(g, l, dim ? QStringLiteral("dimtexty") : QStringLiteral("labely"));
    layer.pointXCoordIdx = geoData_getColIndex(g, l, layer.pointXCoordName);
    layer.pointYCoordIdx = geoData_getColIndex(g, l, layer.pointYCoordName);
    layer.pointSizeColIdx = geoData_getColIndex(g, l, layer.pointSizeColName);
}

} // namespace

void geoData_prepareLayerLabels(TGeoSet& geoSet, int layerIndex, int first, int last, bool onlyVisible)
{
    TLayer* lp = geoData_layer(geoSet, layerIndex);
    if (!lp) return;
    resolveLabelColumnIndexes(geoSet, layerIndex, *lp);
    // Coordinate columns are rewritten from the points for every used element, not only those in
    // first..last, and before any label is computed.
    if (lp->pointXCoordIdx >= 0 && lp->pointYCoordIdx >= 0) geoData_writeCoordColumns(geoSet, layerIndex);

    if (!onlyVisible || geoData_isLayerVisibleAtView(geoSet, layerIndex)) {
        TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
        bool useTemplate = false, useOrigin = false;
        QHash<QString, QString> originLabels;  // link value -> label, first one kept
        int linkCol = -1;
        // A format string is used only when there is no label text column. Without an origintable
        // option it is expanded as a template. With one, labels are joined in from that layer
        // through the link columns.
        if (layer.labelTextColIdx < 0 && !layer.labelFormatString.isEmpty()) {
            const QString opts = text_lowerAZ(layer.labelFormatString);
            const QString t = strings_getListValue(opts, u"origintable");
            if (t.isEmpty()) {
                useTemplate = true;
            } else {
                const int o = geoData_getLayerIndex(geoSet, t, true);
                if (o >= 0) {
                    linkCol = geoData_getColIndex(geoSet, layerIndex, strings_getListValue(opts, u"labellinkcol"));
                    const int originLinkCol = geoData_getColIndex(geoSet, o, strings_getListValue(opts, u"originlinkcol"));
                    const int originLabelCol = geoData_getColIndex(geoSet, o, strings_getListValue(opts, u"originlabelcol"));
                    if (linkCol >= 0 && originLinkCol >= 0 && originLabelCol >= 0) {
                        useOrigin = true;
                        const TLayer& origin = geoSet.aLayers[size_t(o)];
                        const int n = validCount(origin);
                        for (int j = 0; j < n; ++j) {
                            const TElement& oe = origin.aElements[size_t(j)];
                            if (oe.isDeleted) continue;
                            const QString link = geoData_getValue(oe, originLinkCol);
                            if (link.isEmpty()) continue;
                            // Links are lowercased with text_lowerAZ so the join ignores case.
                            // Deleted and empty-link rows are skipped, and the first row for each
                            // link wins.
                            const QString key = text_lowerAZ(link);
                            if (!originLabels.contains(key)) originLabels.insert(key, geoData_getValue(oe, originLabelCol));
                        }
                    }
                }
            }
        }

        if (useTemplate || useOrigin || layer.labelTextColIdx >= 0) {
            // The flag is recomputed across all used elements, not just the range. It is set when
            // any justification equals one of the six codes, and the scan stops at the first hit.
            layer.labelIsKavenoExpertJust = false;
            if (layer.labelJustColIdx >= 0) {
                static const QStringList expert = {QStringLiteral("LH"), QStringLiteral("CH"), QStringLiteral("RH"),
                                                   QStringLiteral("LL"), QStringLiteral("CL"), QStringLiteral("RL")};
                const int n = validCount(layer);
                for (int j = 0; j < n && !layer.labelIsKavenoExpertJust; ++j)
                    if (expert.contains(geoData_getValue(layer.aElements[size_t(j)], layer.labelJustColIdx)))
                        layer.labelIsKavenoExpertJust = true;
            }
        }

        if (clampRange(layer, first, last)) {
            // Labels are computed when any label source, coordinate column or rotation column
            // exists. Otherwise the labels in the range are cleared.
            if (useTemplate || useOrigin || layer.labelTextColIdx >= 0 || layer.pointXCoordIdx >= 0 ||
                layer.pointRotColIdx >= 0) {
                // The template text comes from the label computation itself (expanded once per element).
                for (int j = first; j <= last; ++j) {
                    storeLabel(geoSet, layerIndex, j);
                    if (useOrigin) {
                        // The element is fetched again from geoSet after storeLabel has written to
                        // it.
                        TElement& e = geoSet.aLayers[size_t(layerIndex)].aElements[size_t(j)];
                        const QString link = geoData_getValue(e, linkCol);
                        // The joined text replaces the computed one. An empty link, or a link with
                        // no origin row, gives an empty label because QHash::value returns a
                        // default QString.
                        e.labelString = link.isEmpty() ? QString() : originLabels.value(text_lowerAZ(link));
                    }
                }
            } else {
                for (int j = first; j <= last; ++j) layer.aElements[size_t(j)].labelString.clear();
            }
        }
    }

    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    // The CAD draw order is rebuilt whenever a caddraworder column exists, regardless of
    // visibility or of the range.
    if (layer.isCadLayer) {
        const int orderCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("caddraworder"));
        if (orderCol >= 0) geoData_buildDrawOrder(geoSet, layerIndex, orderCol);
    }
    debugCheckaElementDrawOrderIndexies(geoSet, layerIndex);
}

void geoData_updateExtents(TGeoSet& geoSet, int layerIndex, int first, int last, bool onlyVisible)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || !clampRange(*layer, first, last)) return;
    if (!onlyVisible) {
        for (int j = first; j <= last; ++j) geoData_updateElemExtent(geoSet, layerIndex, j, false);
        return;
    }
    // In visible-only mode, nothing is updated if the layer is not visible at the current view.
    if (!geoData_isLayerVisibleAtView(geoSet, layerIndex)) return;
    double vxl, vyl, vxh, vyh;
    geoData_getViewBox(geoSet, vxl, vyl, vxh, vyh);
    for (int j = first; j <= last; ++j) {
        const TElement& e = layer->aElements[size_t(j)];
        if (!e.isDisplay || e.isDeleted) continue;
        // Skips boxes that were never measured: an NaN xl, or any case where xl <= xh fails,
        // including NaN xh.
        if (std::isnan(e.xl) || !(e.xl <= e.xh)) continue;
        // This is an inclusive overlap test, so a box that only touches the view edge is still
        // updated.
        if (e.xl <= vxh && e.yl <= vyh && e.xh >= vxl && e.yh >= vyl)
            geoData_updateElemExtent(geoSet, layerIndex, j, false);
    }
}

void geoData_updateElements(TGeoSet& geoSet, int layerIndex, int first, int last, bool onlyVisible)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    // Negative bounds are replaced here. An over-large last is left for clampRange inside each
    // step.
    if (first < 0) first = 0;
    if (last < 0) last = layer->elementCount - 1;
    // The order matters: label preparation first resolves column indexes and rewrites coordinate
    // columns, then extents are computed, then categories and time windows.
    geoData_prepareLayerLabels(geoSet, layerIndex, first, last, onlyVisible);
    geoData_updateExtents(geoSet, layerIndex, first, last, onlyVisible);

    TLayer& l = geoSet.aLayers[size_t(layerIndex)];
    if (!clampRange(l, first, last)) return;
    // Called with evenDeleted false, so deleted elements in the range end with category -1 and NaN
    // times.
    for (int j = first; j <= last; ++j) updateCategory(geoSet, layerIndex, j, false);
    const int startCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("timebased_start"));
    const int endCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("timebased_end"));
    // The time columns are looked up once per call and shared by every element in the range.
    for (int j = first; j <= last; ++j) updateTimeWindow(l, l.aElements[size_t(j)], startCol, endCol, false);
}

// Updates one element with no visibility check. evenDeleted is true, so a deleted element still
// gets its category and time window.
void geoData_updateElement(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    if (!geoData_element(geoSet, layerIndex, elemIndex)) return;
    storeLabel(geoSet, layerIndex, elemIndex);
    geoData_updateElemExtent(geoSet, layerIndex, elemIndex, false);
    updateCategory(geoSet, layerIndex, elemIndex, true);
    TLayer& l = geoSet.aLayers[size_t(layerIndex)];
    const int startCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("timebased_start"));
    const int endCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("timebased_end"));
    updateTimeWindow(l, l.aElements[size_t(elemIndex)], startCol, endCol, true);
}

// ---- the whole processing ---------------------------------------------------------------------------------

void geoData_processDataAfterLoad(TGeoSet& geoSet, int layerIndex, int first, int last)
{
    TLayer* lp = geoData_layer(geoSet, layerIndex);
    if (!lp) return;
    // The flag stays false while processing runs and becomes true only at the end.
    lp->isDataProcessed = false;
    if (lp->elementCount < 0) lp->elementCount = 0;
    // Unlike validCount, this writes the clamped elementCount back to the layer.
    if (size_t(lp->elementCount) > lp->aElements.size()) lp->elementCount = int(lp->aElements.size());
    if (first < 0) first = 0;
    // For example, elementCount 3 with last 10 gives last 2; elementCount 0 leaves first > last,
    // and the element update is skipped.
    if (last < 0 || last >= lp->elementCount) last = lp->elementCount - 1;

    // CAD columns are resolved only for layers not read as a file.
    if (!lp->isReadAsFile) geoData_resolveCadColumns(geoSet, layerIndex);
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    // The coordinate indexes must be resolved before geoData_pointsFromCoordColumns, which returns
    // early when either index is negative.
    layer.pointXCoordIdx = geoData_getColIndex(geoSet, layerIndex, layer.pointXCoordName);
    layer.pointYCoordIdx = geoData_getColIndex(geoSet, layerIndex, layer.pointYCoordName);
    if (!layer.pointXCoordName.isEmpty() && !layer.pointYCoordName.isEmpty())
        geoData_pointsFromCoordColumns(geoSet, layerIndex);

    if (first <= last) {
        geoData_updateElements(geoSet, layerIndex, first, last, false);
        const int stateCol = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("lasteditstate"));
        for (int j = first; j <= last; ++j) {
            TElement& e = layer.aElements[size_t(j)];
            // An element whose lasteditstate is exactly "4" is marked deleted only after its
            // category and time window have been computed. Every element in the range has
            // isModified cleared.
            if (stateCol >= 0 && geoData_getValue(e, stateCol) == QStringLiteral("4")) e.isDeleted = true;
            e.isModified = false;
        }
    }
    layer.isDataProcessed = true;
    // The layer is marked saved once processing finishes.
    layer.isDataUnsaved = false;
}

// ---- query layers and default label columns -------------------------------------------------------------

void geoData_prepareQueryLayer(TGeoSet& geoSet, int layerIndex)
{
    TLayer* lp = geoData_layer(geoSet, layerIndex);
    if (!lp || !lp->isQueryLayer) return;
    // The query layer's tableName names its source layer; a missing source or a layer that names
    // itself is ignored.
    const int s = geoData_getLayerIndex(geoSet, lp->tableName, true);
    if (s < 0 || s == layerIndex) return;
    const TLayer& src = geoSet.aLayers[size_t(s)];
    lp->graphicType = src.graphicType;
    lp->isInvalidData = src.isInvalidData;
    lp->aColumns = src.aColumns;
    // Label indexes are resolved against the copied columns, so they match the source layout.
    resolveLabelColumnIndexes(geoSet, layerIndex, *lp);
}

void geoData_setDefaultLabelColumns(TGeoSet& geoSet, int layerIndex)
{
    TLayer* lp = geoData_layer(geoSet, layerIndex);
    if (!lp) return;
    // Each role takes the last column that matches its name (by text_sameText), keeping that
    // column's own spelling. Roles with no matching column keep their prior names.
    for (const TColumn& c : lp->aColumns) {
        if (text_sameText(c.name, u"label")) lp->labelTextColName = c.name;
        else if (text_sameText(c.name, u"labelrot")) lp->labelAngleColName = c.name;
        else if (text_sameText(c.name, u"justification")) lp->labelJustColName = c.name;
        else if (text_sameText(c.name, u"textsize")) lp->labelSizeColName = c.name;
        else if (text_sameText(c.name, u"rotation")) lp->pointRotColName = c.name;
    }
}
