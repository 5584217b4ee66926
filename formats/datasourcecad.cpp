#include "formats/datasourcecad.h"

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/geometry.h"
#include "platform/gdb/gdbruntime.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_featurestyle.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(datasourceCad_traceModule);

enum CadKind { kindNone = -1, kindPoint = 0, kindPolyline, kindPolygon, kindMultiPatch, kindAnnotation, kindCount };

const char* const kTables[kindCount] = {"Point", "Polyline", "Polygon", "MultiPatch", "Annotation"};
const int kGraphicTypes[kindCount] = {gtPoint, gtLine, gtShape, gtAttr, gtPoint};

struct DatasetCloser {
    void operator()(GDALDataset* ds) const { GDALClose(GDALDataset::ToHandle(ds)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// What a feature's style says about its colour and text.
struct FeatureStyle {
    bool hasColor = false;
    int color = 0;  // Windows colour value
    bool isLabel = false;
    QString text;
    QString font;
    bool hasSize = false;
    double size = 0;
    bool hasAngle = false;
    double angle = 0;  // degrees
    int anchor = 0;    // 1 to 12, 0 = not given
};

bool colorFromText(OGRStyleTool* tool, const char* text, int& color)
{
    if (!text || !*text) return false;
    int r = 0, g = 0, b = 0, a = 0;
    if (!tool->GetRGBFromString(text, r, g, b, a)) return false;
    color = r + 256 * g + 65536 * b;
    return true;
}

FeatureStyle readStyle(OGRFeature* feature)
{
    FeatureStyle style;
    if (!feature->GetStyleString()) return style;
    OGRStyleMgr manager;
    if (!manager.InitFromFeature(feature)) return style;
    const int parts = manager.GetPartCount();
    int penColor = 0, labelColor = 0, brushColor = 0;
    bool hasPen = false, hasLabelColor = false, hasBrush = false;
    for (int i = 0; i < parts; ++i) {
        std::unique_ptr<OGRStyleTool> tool(manager.GetPart(i));
        if (!tool) continue;
        tool->SetUnit(OGRSTUGround, 1.0);
        GBool isDefault = TRUE;
        switch (tool->GetType()) {
        case OGRSTCPen: {
            auto* pen = static_cast<OGRStylePen*>(tool.get());
            const char* c = pen->Color(isDefault);
            if (!isDefault && !hasPen) hasPen = colorFromText(pen, c, penColor);
            break;
        }
        case OGRSTCBrush: {
            auto* brush = static_cast<OGRStyleBrush*>(tool.get());
            const char* c = brush->ForeColor(isDefault);
            if (!isDefault && !hasBrush) hasBrush = colorFromText(brush, c, brushColor);
            break;
        }
        case OGRSTCLabel: {
            auto* label = static_cast<OGRStyleLabel*>(tool.get());
            style.isLabel = true;
            const char* t = label->TextString(isDefault);
            if (!isDefault && t) style.text = QString::fromUtf8(t);
            const double size = label->Size(isDefault);
            if (!isDefault) {
                style.hasSize = true;
                style.size = size;
            }
            const char* f = label->FontName(isDefault);
            if (!isDefault && f) style.font = QString::fromUtf8(f);
            const double angle = label->Angle(isDefault);
            if (!isDefault) {
                style.hasAngle = true;
                style.angle = angle;
            }
            const int anchor = label->Anchor(isDefault);
            if (!isDefault) style.anchor = anchor;
            const char* c = label->ForeColor(isDefault);
            if (!isDefault && !hasLabelColor) hasLabelColor = colorFromText(label, c, labelColor);
            break;
        }
        default:
            break;
        }
    }
    if (hasPen) {
        style.hasColor = true;
        style.color = penColor;
    } else if (hasLabelColor) {
        style.hasColor = true;
        style.color = labelColor;
    } else if (hasBrush) {
        style.hasColor = true;
        style.color = brushColor;
    }
    return style;
}

// The CAD driver gives the entity colour as a field "Color" holding the list R, G, B.
void rgbFromField(OGRFeature* feature, FeatureStyle& style)
{
    const int i = feature->GetFieldIndex("Color");
    if (i < 0 || !feature->IsFieldSetAndNotNull(i) || feature->GetFieldDefnRef(i)->GetType() != OFTIntegerList) return;
    int count = 0;
    const int* rgb = feature->GetFieldAsIntegerList(i, &count);
    if (!rgb || count != 3) return;
    for (int k = 0; k < 3; ++k)
        if (rgb[k] < 0 || rgb[k] > 255) return;
    style.hasColor = true;
    style.color = rgb[0] + 256 * rgb[1] + 65536 * rgb[2];
}

// Horizontal justification of an OGR label anchor (1-3 bottom, 4-6 centre, 7-9 top, 10-12 baseline;
// left, centre, right within each).
QString justificationText(int anchor)
{
    if (anchor < 1 || anchor > 12) return QStringLiteral("Left");
    switch ((anchor - 1) % 3) {
    case 1:
        return QStringLiteral("Center");
    case 2:
        return QStringLiteral("Right");
    default:
        return QStringLiteral("Left");
    }
}

// ---- geometry ----------------------------------------------------------------------------------------

TPnt makePoint(double x, double y, int part, bool isArc = false)
{
    TPnt p;
    p.x = x;
    p.y = y;
    p.z = 0;
    p.isArcPnt = isArc;
    p.elemIndex = 0;
    p.seqIndex = part;
    return p;
}

// Appends a circular string as three-point arcs; an arc of more than half a circle (also a full
// circle, whose ends meet) becomes two arcs. withStart: the first point is written too.
void appendCircularString(TPntArray& out, const OGRSimpleCurve& curve, int part, bool withStart)
{
    const int n = curve.getNumPoints();
    if (n <= 0) return;
    if (withStart) out.push_back(makePoint(curve.getX(0), curve.getY(0), part));
    for (int i = 0; i + 2 < n; i += 2) {
        const double ax = curve.getX(i), ay = curve.getY(i);
        const double mx = curve.getX(i + 1), my = curve.getY(i + 1);
        const double bx = curve.getX(i + 2), by = curve.getY(i + 2);
        if (ax == bx && ay == by) {
            // A full circle: a and m are opposite ends of a diameter.
            const double cx = (ax + mx) / 2, cy = (ay + my) / 2;
            const double r = std::hypot(ax - cx, ay - cy);
            const double start = std::atan2(ay - cy, ax - cx);
            const double q1 = start + std::numbers::pi / 2, q3 = start + 3 * std::numbers::pi / 2;
            out.push_back(makePoint(cx + r * std::cos(q1), cy + r * std::sin(q1), part, true));
            out.push_back(makePoint(mx, my, part));
            out.push_back(makePoint(cx + r * std::cos(q3), cy + r * std::sin(q3), part, true));
            out.push_back(makePoint(bx, by, part));
            continue;
        }
        double cx = 0, cy = 0, r = 0;
        geometry_getCircleFrom3Points(ax, ay, mx, my, bx, by, cx, cy, r);
        if (!(r > 0)) {
            out.push_back(makePoint(mx, my, part));
            out.push_back(makePoint(bx, by, part));
            continue;
        }
        double startAngle = 0, endAngle = 0, sweep = 0;
        geometry_getArcAngles(ax, ay, mx, my, bx, by, startAngle, endAngle, sweep);
        if (std::fabs(sweep) <= std::numbers::pi) {
            out.push_back(makePoint(mx, my, part, true));
        } else {
            for (int k = 1; k <= 3; ++k) {
                const double a = startAngle + sweep * k / 4.0;
                out.push_back(makePoint(cx + r * std::cos(a), cy + r * std::sin(a), part, k != 2));
            }
        }
        out.push_back(makePoint(bx, by, part));
    }
}

void appendCurve(TPntArray& out, const OGRCurve* curve, int part, bool withStart)
{
    const OGRwkbGeometryType t = wkbFlatten(curve->getGeometryType());
    if (t == wkbCircularString) {
        appendCircularString(out, *curve->toCircularString(), part, withStart);
    } else if (t == wkbLineString || t == wkbLinearRing) {
        const OGRSimpleCurve* line = curve->toSimpleCurve();
        for (int i = withStart ? 0 : 1; i < line->getNumPoints(); ++i)
            out.push_back(makePoint(line->getX(i), line->getY(i), part));
    } else if (t == wkbCompoundCurve) {
        const OGRCompoundCurve* compound = curve->toCompoundCurve();
        for (int i = 0; i < compound->getNumCurves(); ++i)
            appendCurve(out, compound->getCurve(i), part, withStart && i == 0);
    } else {
        std::unique_ptr<OGRLineString> line(curve->CurveToLine());
        if (line) appendCurve(out, line.get(), part, withStart);
    }
}

// Every part (point, line, ring, member) gets the next part number.
void convertGeometry(const OGRGeometry* g, TPntArray& out, int& part)
{
    if (!g || g->IsEmpty()) return;
    const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
    switch (t) {
    case wkbPoint: {
        const OGRPoint* p = g->toPoint();
        out.push_back(makePoint(p->getX(), p->getY(), part++));
        return;
    }
    case wkbLineString:
    case wkbLinearRing:
    case wkbCircularString:
    case wkbCompoundCurve:
        appendCurve(out, g->toCurve(), part++, true);
        return;
    case wkbPolygon:
    case wkbCurvePolygon:
    case wkbTriangle: {
        const OGRCurvePolygon* polygon = g->toCurvePolygon();
        if (polygon->getExteriorRingCurve()) appendCurve(out, polygon->getExteriorRingCurve(), part++, true);
        for (int i = 0; i < polygon->getNumInteriorRings(); ++i)
            appendCurve(out, polygon->getInteriorRingCurve(i), part++, true);
        return;
    }
    case wkbPolyhedralSurface:
    case wkbTIN: {
        const OGRPolyhedralSurface* surface = g->toPolyhedralSurface();
        for (int i = 0; i < surface->getNumGeometries(); ++i)
            convertGeometry(surface->getGeometryRef(i), out, part);
        return;
    }
    default:
        if (OGR_GT_IsSubClassOf(t, wkbGeometryCollection)) {
            const OGRGeometryCollection* collection = g->toGeometryCollection();
            for (int i = 0; i < collection->getNumGeometries(); ++i)
                convertGeometry(collection->getGeometryRef(i), out, part);
            return;
        }
        std::unique_ptr<OGRGeometry> linear(g->getLinearGeometry());
        if (linear && wkbFlatten(linear->getGeometryType()) != t) convertGeometry(linear.get(), out, part);
        return;
    }
}

bool isPointLikeLine(const OGRGeometry* g)
{
    if (wkbFlatten(g->getGeometryType()) != wkbLineString) return false;
    const OGRLineString* line = g->toLineString();
    if (line->getNumPoints() < 1) return false;
    for (int i = 1; i < line->getNumPoints(); ++i)
        if (line->getX(i) != line->getX(0) || line->getY(i) != line->getY(0)) return false;
    return true;
}

CadKind kindOf(const OGRGeometry* g, bool hasText)
{
    if (!g || g->IsEmpty()) return kindNone;
    const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
    if (t == wkbPoint || t == wkbMultiPoint || isPointLikeLine(g)) return hasText ? kindAnnotation : kindPoint;
    switch (t) {
    case wkbLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiLineString:
    case wkbMultiCurve:
        return kindPolyline;
    case wkbPolygon:
    case wkbCurvePolygon:
    case wkbMultiPolygon:
    case wkbMultiSurface:
        return kindPolygon;
    case wkbPolyhedralSurface:
    case wkbTIN:
    case wkbTriangle:
        return kindMultiPatch;
    default:
        break;
    }
    if (OGR_GT_IsSubClassOf(t, wkbGeometryCollection)) {
        const OGRGeometryCollection* collection = g->toGeometryCollection();
        for (int i = 0; i < collection->getNumGeometries(); ++i) {
            const CadKind k = kindOf(collection->getGeometryRef(i), false);
            if (k != kindNone) return k;
        }
    }
    return kindNone;
}

// ---- opening ------------------------------------------------------------------------------------------

QStringList g_testDrivers;
qint64 g_featureReads = 0;

bool isDrawingName(const QString& fileName)
{
    if (!g_testDrivers.isEmpty()) return true;
    return text_endsWithFolded(fileName, u".dgn") || text_endsWithFolded(fileName, u".dwg");
}

// The drawing, or none: a missing file or another type silently, a drawing GDAL cannot read with an
// error trace.
DatasetPtr openDrawing(const QString& fileName)
{
    if (!isDrawingName(fileName)) {
        debugMessage_write(kModule, 2, QStringLiteral("%1 is no DGN or DWG drawing.").arg(fileName));
        return nullptr;
    }
    const QString existing = fileFunc_findExistingFile(fileName);
    if (existing.isEmpty()) {
        debugMessage_write(kModule, 2, QStringLiteral("Drawing %1 not found.").arg(fileName));
        return nullptr;
    }
    gdb::runtime_bind();
    std::vector<QByteArray> names;
    for (const QString& d : g_testDrivers.isEmpty() ? QStringList{QStringLiteral("DGN"), QStringLiteral("CAD")}
                                                    : g_testDrivers)
        names.push_back(d.toLatin1());
    std::vector<const char*> drivers;
    for (const QByteArray& n : names) drivers.push_back(n.constData());
    drivers.push_back(nullptr);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    GDALDatasetH handle =
        GDALOpenEx(existing.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers.data(), nullptr, nullptr);
    const QString reason = QString::fromUtf8(CPLGetLastErrorMsg());
    CPLPopErrorHandler();
    if (!handle) {
        QStringList missing;
        for (const char* d : {"DGN", "CAD"})
            if (!gdb::runtime_hasDriver(QString::fromLatin1(d))) missing << QString::fromLatin1(d);
        debugMessage_writeError(
            kModule, QStringLiteral("The drawing %1 cannot be read: GDAL reads MicroStation DGN V7 and AutoCAD "
                                    "DWG R2000 drawings only%2%3.")
                         .arg(fileName,
                              missing.isEmpty() ? QString()
                                                : QStringLiteral(" (drivers missing: %1)").arg(missing.join(u", ")),
                              reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        return nullptr;
    }
    return DatasetPtr(GDALDataset::FromHandle(handle));
}

// ---- one layer -------------------------------------------------------------------------------------

// Where a column's value comes from.
enum class Source { Field, Layer, Color, Text, Height, Font, Angle, Just, CadColor, Justification };

struct ColumnDef {
    QString name;
    Source source = Source::Field;
};

bool isSkippedField(const QString& name)
{
    return text_startsWithFolded(name, u"shape") || text_sameText(name, u"objectid");
}

int findColumn(const std::vector<ColumnDef>& columns, const QString& name)
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (text_sameText(columns[i].name, name)) return int(i);
    return -1;
}

std::vector<ColumnDef> columnsOf(GDALDataset& ds, CadKind kind)
{
    std::vector<ColumnDef> columns;
    for (OGRLayer* layer : ds.GetLayers()) {
        const OGRFeatureDefn* defn = layer->GetLayerDefn();
        for (int i = 0; i < defn->GetFieldCount(); ++i) {
            const QString name = QString::fromUtf8(defn->GetFieldDefn(i)->GetNameRef());
            if (isSkippedField(name) || findColumn(columns, name) >= 0) continue;
            columns.push_back({name, Source::Field});
        }
    }
    auto addSynthetic = [&](const char* name, Source source) {
        if (findColumn(columns, QString::fromLatin1(name)) < 0) columns.push_back({QString::fromLatin1(name), source});
    };
    addSynthetic("Layer", Source::Layer);
    addSynthetic("Color", Source::Color);
    if (kind == kindAnnotation) {
        addSynthetic("Text", Source::Text);
        addSynthetic("Height", Source::Height);
        addSynthetic("TxtFont", Source::Font);
        addSynthetic("TxtAngle", Source::Angle);
        addSynthetic("TxtJust", Source::Just);
    }
    columns.push_back({QStringLiteral("CadColor"), Source::CadColor});
    if (kind == kindAnnotation) columns.push_back({QStringLiteral("TxtJustification"), Source::Justification});
    return columns;
}

QString fieldText(OGRFeature* feature, const char* name)
{
    const int i = feature->GetFieldIndex(name);
    if (i < 0 || !feature->IsFieldSetAndNotNull(i)) return QString();
    return QString::fromUtf8(feature->GetFieldAsString(i));
}

// A DGN complex chain comes from GDAL as one line per component, each starting where the one before
// ends: joined into one part, the shared points once.
void joinConnectedParts(TPntArray& pts)
{
    TPntArray joined;
    joined.reserve(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        const bool startsPart = i > 0 && pts[i].seqIndex != pts[i - 1].seqIndex;
        if (startsPart && pts[i].x == joined.back().x && pts[i].y == joined.back().y) continue;
        TPnt p = pts[i];
        p.seqIndex = 0;
        joined.push_back(p);
    }
    pts.swap(joined);
}

// Cuts the parts into pieces of at most datasourceCad_maxPiecePoints points; consecutive pieces of a
// part share their boundary point. Each piece is one part (number 0).
std::vector<TPntArray> piecesOf(const TPntArray& pts)
{
    std::vector<TPntArray> pieces;
    size_t start = 0;
    while (start < pts.size()) {
        size_t end = start;
        while (end < pts.size() && pts[end].seqIndex == pts[start].seqIndex) ++end;
        size_t from = start;
        for (;;) {
            const size_t to = std::min(end, from + size_t(datasourceCad_maxPiecePoints));
            TPntArray piece(pts.begin() + qsizetype(from), pts.begin() + qsizetype(to));
            for (TPnt& p : piece) p.seqIndex = 0;
            pieces.push_back(std::move(piece));
            if (to >= end) break;
            from = to - 1;
        }
        start = end;
    }
    return pieces;
}

// One of the five layers while the drawing is read.
struct LayerTarget {
    int layerIndex;
    CadKind kind;
    std::vector<ColumnDef> columns;
    std::vector<int> targetColumn;  // the layer's own column of each definition
    std::vector<QString> values;
};

void prepareLayer(GDALDataset& ds, TGeoSet& geoSet, LayerTarget& t)
{
    t.columns = columnsOf(ds, t.kind);
    TLayer& layer = geoSet.aLayers[size_t(t.layerIndex)];
    layer.isSqlDatabase = false;
    layer.graphicType = kGraphicTypes[t.kind];
    layer.isInvalidData = false;
    layer.isReadOnlyUserSet = false;
    layer.isReadOnlyData = true;
    for (const ColumnDef& c : t.columns) geoData_addColumn(layer, c.name, QString());
    // A reloaded layer may hold the columns in another order.
    t.targetColumn.resize(t.columns.size());
    for (size_t c = 0; c < t.columns.size(); ++c)
        t.targetColumn[c] = geoData_getColIndex(geoSet, t.layerIndex, t.columns[c].name);
    t.values.assign(t.columns.size(), QString());
}

// The elements of one feature in its layer: one per piece of each part.
void addFeature(TGeoSet& geoSet, LayerTarget& t, OGRFeature* feature, const OGRGeometry* geometry,
                const FeatureStyle& style, const QString& textField, const QString& ogrLayerName)
{
    const std::vector<ColumnDef>& columns = t.columns;
    const QString just = justificationText(style.anchor);
    for (size_t c = 0; c < columns.size(); ++c) {
        QString& v = t.values[c];
        switch (columns[c].source) {
        case Source::Field:
            v = fieldText(feature, columns[c].name.toUtf8().constData());
            break;
        case Source::Layer:
            v = feature->GetFieldIndex("Level") >= 0 ? fieldText(feature, "Level") : ogrLayerName;
            break;
        case Source::Color:
            v = fieldText(feature, "ColorIndex");
            break;
        case Source::Text:
            v = textField.isEmpty() ? style.text : textField;
            break;
        case Source::Height:
            v = style.hasSize ? strings_floatToStrPoint(style.size) : QString();
            break;
        case Source::Font:
            v = style.font;
            break;
        case Source::Angle:
            v = style.hasAngle ? strings_floatToStrPoint(style.angle) : QString();
            break;
        case Source::Just:
            v = just;
            break;
        case Source::CadColor:
            v = QString::number(style.hasColor ? style.color : 0);
            break;
        case Source::Justification:
            v.clear();
            break;
        }
    }
    if (t.kind == kindAnnotation) {
        const int justCol = findColumn(columns, QStringLiteral("TxtJust"));
        const int resultCol = findColumn(columns, QStringLiteral("TxtJustification"));
        if (resultCol >= 0)
            t.values[size_t(resultCol)] = datasourceCad_justification(justCol >= 0 ? t.values[size_t(justCol)] : QString());
    }
    // The attribute string in the layer's column order.
    int maxCol = -1;
    for (int c : t.targetColumn) maxCol = std::max(maxCol, c);
    std::vector<const QString*> byTarget(size_t(maxCol + 1), nullptr);
    for (size_t c = 0; c < columns.size(); ++c)
        if (t.targetColumn[c] >= 0) byTarget[size_t(t.targetColumn[c])] = &t.values[c];
    QString attributes;
    for (const QString* v : byTarget) {
        if (v) attributes += geoData_encodeValue(*v);
        attributes += u'#';
    }

    TPntArray pts;
    int part = 0;
    convertGeometry(geometry, pts, part);
    if (t.kind == kindPolyline && fieldText(feature, "Type") == u"12") {
        // Components that do not meet stay parts of their own.
        bool connected = true;
        for (size_t i = 1; i < pts.size() && connected; ++i)
            if (pts[i].seqIndex != pts[i - 1].seqIndex) connected = pts[i].x == pts[i - 1].x && pts[i].y == pts[i - 1].y;
        if (connected) joinConnectedParts(pts);
    }
    if (t.kind == kindPoint || t.kind == kindAnnotation) {
        // A point drawn as a zero-length line is one point.
        if (isPointLikeLine(geometry) && !pts.empty()) pts.resize(1);
    }
    const std::vector<TPntArray> pieces = piecesOf(pts);
    const int objectId = int(feature->GetFID());
    const size_t n = std::max<size_t>(pieces.size(), 1);
    for (size_t k = 0; k < n; ++k) {
        // The features of a drawing are shared among five layers, so a layer does not take room for
        // all of them; the element array grows geometrically in steps of at least 1000.
        const int e = geoData_addElement(geoSet, t.layerIndex, false, 1000);
        if (e < 0) return;
        TElement& element = geoSet.aLayers[size_t(t.layerIndex)].aElements[size_t(e)];
        element.sColumnValues = attributes;
        element.objectId = objectId;
        element.isModified = false;
        if (k < pieces.size()) geoData_setElemPoints(geoSet, t.layerIndex, e, pieces[k], true);
    }
}

void finishLayer(TGeoSet& geoSet, const LayerTarget& t)
{
    const int layerIndex = t.layerIndex;
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    layer.isCadLayer = true;
    layer.cadLayerColIdx = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("layer"));
    layer.cadColorColIdx = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("cadcolor"));
    if (t.kind == kindAnnotation) {
        layer.defaultSymbology.symbPoint.pointSize = 0;
        layer.labelTextColName = QStringLiteral("text");
        layer.labelJustColName = QStringLiteral("txtjustification");
        layer.labelSizeColName = QStringLiteral("height");
        layer.labelFontColName = QStringLiteral("txtfont");
        layer.pointRotColName = QStringLiteral("txtangle");
        layer.labelTextColIdx = geoData_getColIndex(geoSet, layerIndex, layer.labelTextColName);
        layer.labelJustColIdx = geoData_getColIndex(geoSet, layerIndex, layer.labelJustColName);
        layer.labelSizeColIdx = geoData_getColIndex(geoSet, layerIndex, layer.labelSizeColName);
        layer.labelFontColIdx = geoData_getColIndex(geoSet, layerIndex, layer.labelFontColName);
        layer.pointRotColIdx = geoData_getColIndex(geoSet, layerIndex, layer.pointRotColName);
    }
    layer.isReadOnlyUserSet = true;
    layer.isReadOnlyData = true;
    layer.isDataUnsaved = false;
}

// Reads the drawing once and gives each feature to the layer of its kind (features of kinds no target
// takes are passed over).
void readLayers(GDALDataset& ds, TGeoSet& geoSet, std::vector<LayerTarget>& targets, const QString& dataFile)
{
    std::vector<LayerTarget*> byKind(kindCount, nullptr);
    for (LayerTarget& t : targets) {
        prepareLayer(ds, geoSet, t);
        byKind[size_t(t.kind)] = &t;
    }
    qint64 rowCount = 0;
    for (OGRLayer* layer : ds.GetLayers()) rowCount += std::max<GIntBig>(0, layer->GetFeatureCount(TRUE));
    debugMessage_setProgressText(language_fmtLoadStr(602, {dataFile}, QStringLiteral("Lade Daten...  (%s)")));
    debugMessage_setProgressMax(int(std::min<qint64>(rowCount, std::numeric_limits<int>::max())));
    const QString name = fileFunc_extractFileName(dataFile);

    qint64 count = 0;
    for (OGRLayer* ogrLayer : ds.GetLayers()) {
        ogrLayer->ResetReading();
        const QString ogrLayerName = QString::fromUtf8(ogrLayer->GetName());
        for (;;) {
            std::unique_ptr<OGRFeature> feature(ogrLayer->GetNextFeature());
            if (!feature) break;
            ++g_featureReads;
            ++count;
            debugMessage_setProgressPosition(int(std::min<qint64>(count, std::numeric_limits<int>::max())));
            if (count % 100 == 0)
                debugMessage_setProgressText(
                    language_fmtLoadStr(608, {name, int(count)}, QStringLiteral("Ebene %s: %d Objekte")));
            const OGRGeometry* geometry = feature->GetGeometryRef();
            FeatureStyle style = readStyle(feature.get());
            if (!style.hasColor) rgbFromField(feature.get(), style);
            const QString textField = fieldText(feature.get(), "Text");
            const bool hasText = (style.isLabel && !style.text.isEmpty()) || !textField.isEmpty();
            const CadKind kind = kindOf(geometry, hasText);
            if (kind == kindNone || !byKind[size_t(kind)]) continue;
            addFeature(geoSet, *byKind[size_t(kind)], feature.get(), geometry, style, textField, ogrLayerName);
        }
    }
    for (const LayerTarget& t : targets) finishLayer(geoSet, t);
}

CadKind kindOfTable(const QString& tableName)
{
    for (int k = 0; k < kindCount; ++k)
        if (text_sameText(tableName, QString::fromLatin1(kTables[k]))) return CadKind(k);
    return kindNone;
}

} // namespace

void datasourceCad_setDriversForTests(const QStringList& drivers) { g_testDrivers = drivers; }

qint64 datasourceCad_featureReadCount() { return g_featureReads; }

QString datasourceCad_justification(const QString& txtJust)
{
    const QString j = text_lowerAZ(txtJust);
    if (j == u"center") return QStringLiteral("CB");
    if (j == u"right") return QStringLiteral("RB");
    return QStringLiteral("LB");
}

void datasourceCad_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    LoadingScope loading;
    debugMessage_setProgressText(language_loadStr(601, QStringLiteral("Lade Daten...")));
    debugMessage_setProgressPosition(0);

    std::vector<int> targets;
    QString dataFile = fileName;
    if (layerIndex < 0) {
        const QString name = fileFunc_extractFileName(fileName);
        for (const char* table : kTables) {
            const int l = geoData_addLayer(geoSet);
            TLayer& layer = geoSet.aLayers[size_t(l)];
            layer.layerName = name + u' ' + QString::fromLatin1(table);
            layer.tableName = QString::fromLatin1(table);
            layer.dataFilename = fileName;
            // Stays set when the drawing cannot be read.
            layer.isSqlDatabase = true;
            targets.push_back(l);
        }
    } else {
        const TLayer* layer = geoData_layer(geoSet, layerIndex);
        if (!layer) {
            debugMessage_setProgressText(QString());
            return;
        }
        dataFile = layer->dataFilename;
        targets.push_back(layerIndex);
    }

    try {
        DatasetPtr ds = openDrawing(dataFile);
        if (ds) {
            // One pass over the drawing for all its layers.
            std::vector<LayerTarget> layers;
            for (int l : targets) {
                const CadKind kind = kindOfTable(geoSet.aLayers[size_t(l)].tableName);
                if (kind == kindNone) continue;
                // Two layers of one kind: the first takes the features.
                bool taken = false;
                for (const LayerTarget& t : layers) taken = taken || t.kind == kind;
                if (!taken) layers.push_back({l, kind, {}, {}, {}});
            }
            readLayers(*ds, geoSet, layers, dataFile);
        }
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("Drawing %1: %2").arg(dataFile, QString::fromLocal8Bit(e.what())));
    }
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
}
