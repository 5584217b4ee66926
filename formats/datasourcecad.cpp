#include "formats/datasourcecad.h"

#include "formats/formatfiles.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/readeropening.h"
#include "platform/gdb/gdbcad.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(datasourceCad_traceModule);

// The layers of a drawing, one per class of the CAD workspace, in the order of the classes.
const char* const kTables[gdb::cadClassCount] = {"Point", "Polyline", "Polygon", "MultiPatch", "Annotation"};
const int kGraphicTypes[gdb::cadClassCount] = {gtPoint, gtLine, gtShape, gtAttr, gtPoint};

// ---- points ------------------------------------------------------------------------------------------

TPnt makePoint(const gdb::Point& from, int part, bool isArc = false)
{
    TPnt p;
    p.x = from.x;
    p.y = from.y;
    p.z = 0;
    p.isArcPnt = isArc;
    p.elemIndex = 0;
    p.seqIndex = part;
    return p;
}

// The points of a part: its vertices, each arc as a three-point arc through its middle, an arc of more
// than half a circle as two arcs through the points at a quarter, half and three quarters of it.
void appendPart(TPntArray& out, const gdb::Part& part, int partNo)
{
    for (qsizetype i = 0; i < part.segments.size(); ++i) {
        const gdb::Segment& s = part.segments[i];
        if (i == 0) out.push_back(makePoint(s.from, partNo));
        if (s.isArc() && std::fabs(s.centralAngle) > std::numbers::pi) {
            out.push_back(makePoint(s.queryPoint(0.25), partNo, true));
            out.push_back(makePoint(s.queryPoint(0.5), partNo));
            out.push_back(makePoint(s.queryPoint(0.75), partNo, true));
        } else if (s.kind == gdb::SegmentKind::CircularArc) {
            // An arc through three points on a line keeps the middle of its chord as a plain vertex.
            out.push_back(makePoint(s.middle(), partNo, s.isArc()));
        }
        out.push_back(makePoint(s.to, partNo));
    }
}

// The points of a feature: every part (point, line, ring, member) gets the next part number.
TPntArray pointsOf(const gdb::CadFeature& feature)
{
    TPntArray pts;
    int part = 0;
    for (const gdb::Geometry& shape : feature.shapes) {
        for (const gdb::Point& p : shape.points())
            if (!p.isEmpty()) pts.push_back(makePoint(p, part++));
        for (const gdb::Part& p : shape.parts()) appendPart(pts, p, part++);
    }
    return pts;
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

// ---- one layer -------------------------------------------------------------------------------------

// A column of a layer: a field of the class (its index in the feature's values), or one of the two
// columns the reader adds.
constexpr int kCadColor = -1;
constexpr int kJustification = -2;

struct ColumnDef {
    QString name;
    int field = kCadColor;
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

std::vector<ColumnDef> columnsOf(const gdb::CadDrawing& drawing, gdb::CadClass cls)
{
    std::vector<ColumnDef> columns;
    const QStringList fields = drawing.fieldNames(cls);
    for (int i = 0; i < fields.size(); ++i)
        if (!isSkippedField(fields[i])) columns.push_back({fields[i], i});
    columns.push_back({QStringLiteral("CadColor"), kCadColor});
    if (cls == gdb::CadClass::Annotation) columns.push_back({QStringLiteral("TxtJustification"), kJustification});
    return columns;
}

QString valueText(const QVariant& value)
{
    return value.typeId() == QMetaType::Double ? strings_floatToStrPoint(value.toDouble()) : value.toString();
}

// One of the five layers while the drawing is read.
struct LayerTarget {
    int layerIndex;
    gdb::CadClass cls;
    std::vector<ColumnDef> columns;
    std::vector<int> targetColumn;  // the layer's own column of each definition
    std::vector<QString> values;
};

void prepareLayer(const gdb::CadDrawing& drawing, TGeoSet& geoSet, LayerTarget& t)
{
    t.columns = columnsOf(drawing, t.cls);
    TLayer& layer = geoSet.aLayers[size_t(t.layerIndex)];
    layer.isSqlDatabase = false;
    layer.graphicType = kGraphicTypes[int(t.cls)];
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

// The attribute string of a feature in the layer's column order.
QString attributesOf(LayerTarget& t, const gdb::CadFeature& feature)
{
    const std::vector<ColumnDef>& columns = t.columns;
    for (size_t c = 0; c < columns.size(); ++c) {
        const int field = columns[c].field;
        t.values[c] = field >= 0           ? valueText(feature.values.value(field))
                      : field == kCadColor ? QString::number(feature.color)
                                           : QString();
    }
    if (t.cls == gdb::CadClass::Annotation) {
        const int justCol = findColumn(columns, QStringLiteral("TxtJust"));
        const int resultCol = findColumn(columns, QStringLiteral("TxtJustification"));
        if (resultCol >= 0)
            t.values[size_t(resultCol)] = datasourceCad_justification(justCol >= 0 ? t.values[size_t(justCol)] : QString());
    }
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
    return attributes;
}

// The elements of one feature in its layer: one per piece of each part.
void addFeature(TGeoSet& geoSet, LayerTarget& t, const gdb::CadFeature& feature)
{
    const QString attributes = attributesOf(t, feature);
    const std::vector<TPntArray> pieces = piecesOf(pointsOf(feature));
    const int objectId = int(feature.oid);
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
    if (t.cls == gdb::CadClass::Annotation) {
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

// Reads the drawing once and gives each feature to the layer of its class (features of classes no
// target takes are passed over).
void readLayers(gdb::CadDrawing& drawing, TGeoSet& geoSet, std::vector<LayerTarget>& targets, const QString& dataFile)
{
    std::vector<LayerTarget*> byClass(gdb::cadClassCount, nullptr);
    for (LayerTarget& t : targets) {
        prepareLayer(drawing, geoSet, t);
        byClass[size_t(t.cls)] = &t;
    }
    debugMessage_setProgressText(language_fmtLoadStr(602, {dataFile}, QStringLiteral("Lade Daten...  (%s)")));
    debugMessage_setProgressMax(int(std::min<qint64>(drawing.featureCount(), std::numeric_limits<int>::max())));
    const QString name = fileFunc_extractFileName(dataFile);

    gdb::CadFeature feature;
    qint64 textAt = 100;
    while (drawing.next(&feature)) {
        const qint64 count = drawing.featuresRead();
        debugMessage_setProgressPosition(int(std::min<qint64>(count, std::numeric_limits<int>::max())));
        if (count >= textAt) {
            debugMessage_setProgressText(language_fmtLoadStr(608, {name, int(count)}, QStringLiteral("Ebene %s: %d Objekte")));
            textAt = count - count % 100 + 100;
        }
        if (LayerTarget* t = byClass[size_t(feature.featureClass)]) addFeature(geoSet, *t, feature);
    }
    for (const LayerTarget& t : targets) finishLayer(geoSet, t);
}

// The class of a layer's table name; false when no class has it.
bool classOfTable(const QString& tableName, gdb::CadClass& cls)
{
    for (int k = 0; k < gdb::cadClassCount; ++k)
        if (text_sameText(tableName, QString::fromLatin1(kTables[k]))) {
            cls = gdb::CadClass(k);
            return true;
        }
    return false;
}

// The drawing, or none: a missing file or another type silently, a drawing that cannot be read with an
// error trace.
gdb::CadDrawing openDrawing(ReaderOpening& open)
{
    const QString& fileName = open.dataFile();
    if (!gdb::cad_isDrawingName(fileName)) {
        debugMessage_write(kModule, 2, QStringLiteral("%1 is no DGN or DWG drawing.").arg(fileName));
        return gdb::CadDrawing();
    }
    const QString& existing = open.existing();
    if (existing.isEmpty()) {
        debugMessage_write(kModule, 2, QStringLiteral("Drawing %1 not found.").arg(fileName));
        return gdb::CadDrawing();
    }
    gdb::Status status;
    gdb::CadDrawing drawing = gdb::CadDrawing::open(existing, &status);
    if (drawing.isNull())
        debugMessage_writeError(kModule, QStringLiteral("The drawing %1 cannot be read: %2.").arg(fileName, status.message));
    return drawing;
}

} // namespace

void datasourceCad_setDriversForTests(const QStringList& drivers) { gdb::cad_setDriversForTests(drivers); }

qint64 datasourceCad_featureReadCount() { return gdb::cad_featureReadCount(); }

QString datasourceCad_justification(const QString& txtJust)
{
    const QString j = text_lowerAZ(txtJust);
    if (j == u"center") return QStringLiteral("CB");
    if (j == u"right") return QStringLiteral("RB");
    return QStringLiteral("LB");
}

void datasourceCad_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    if (!open.hasLayer()) return;

    std::vector<int> targets;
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
        targets.push_back(layerIndex);
    }

    const QString& dataFile = open.dataFile();
    try {
        gdb::CadDrawing drawing = openDrawing(open);
        if (!drawing.isNull()) {
            // One pass over the drawing for all its layers.
            std::vector<LayerTarget> layers;
            for (int l : targets) {
                gdb::CadClass cls;
                if (!classOfTable(geoSet.aLayers[size_t(l)].tableName, cls)) continue;
                // Two layers of one class: the first takes the features.
                bool taken = false;
                for (const LayerTarget& t : layers) taken = taken || t.cls == cls;
                if (!taken) layers.push_back({l, cls, {}, {}, {}});
            }
            readLayers(drawing, geoSet, layers, dataFile);
            // A drawing read only up to a read error shows the features before it (its layers are
            // read-only, as every drawing's): the user is told that it is not all of the drawing.
            if (const QString failure = drawing.readFailure(); !failure.isEmpty())
                formatFiles_reportReadError(kModule, dataFile, failure);
        }
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("Drawing %1: %2").arg(dataFile, QString::fromLocal8Bit(e.what())));
    }
}
