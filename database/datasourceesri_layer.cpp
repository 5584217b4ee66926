// Loading a table or feature class of the open geodatabase workspace into a layer, and the
// conversion of geodatabase shapes into the engine's point arrays.

#include "database/datasourceesri.h"

#include "database/datasourcetext.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geometry.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const QString kModule = QStringLiteral("datasourceEsri");

TPnt toPnt(const gdb::Point& p, bool isArc, int seqIndex)
{
    TPnt t;
    t.x = p.x;
    t.y = p.y;
    t.z = p.z;
    t.isArcPnt = isArc;
    t.elemIndex = 0;
    t.seqIndex = seqIndex;
    return t;
}

} // namespace

// Maps a field type to the engine's column type text; the String case uses the field's own length,
// so a field of length 50 gives "char(50)", while GUID and GlobalID always get the fixed
// "char(40)".
QString datasourceEsri_columnType(const gdb::Field& field)
{
    switch (field.type) {
    case gdb::FieldType::String:
        return QStringLiteral("char(%1)").arg(field.length);
    case gdb::FieldType::SmallInteger:
    case gdb::FieldType::Integer:
    case gdb::FieldType::OID:
        return QStringLiteral("integer");
    case gdb::FieldType::Single:
    case gdb::FieldType::Double:
        return QStringLiteral("double");
    case gdb::FieldType::Date:
        return QStringLiteral("date");
    case gdb::FieldType::GUID:
    case gdb::FieldType::GlobalID:
        return QStringLiteral("char(40)");
    default:
        return QString();
    }
}

// Only when every arc parameter is finite, the radius is positive and a centre exists is the point
// taken on the circle, at half the central angle. Example: centre (0,0), radius 2, fromAngle 0,
// centralAngle pi gives phi = pi/2 and the point (0,2).
gdb::Point datasourceEsri_getArcMiddlePoint(const gdb::Segment& arc)
{
    if (arc.isArc() && std::isfinite(arc.radius) && arc.radius > 0 && std::isfinite(arc.fromAngle)
        && std::isfinite(arc.centralAngle) && !arc.center.isEmpty()) {
        const double phi = arc.fromAngle + arc.centralAngle / 2;
        gdb::Point p(arc.center.x + arc.radius * std::cos(phi), arc.center.y + arc.radius * std::sin(phi));
        // Z is set only when both ends carry one, so a 2D arc gives a 2D middle point.
        if (arc.from.hasZ() && arc.to.hasZ())
            p.z = (arc.from.z + arc.to.z) / 2;
        return p;
    }
    // Fallback for a segment without usable arc parameters: the plain middle of the chord.
    gdb::Point p((arc.from.x + arc.to.x) / 2, (arc.from.y + arc.to.y) / 2);
    if (arc.from.hasZ() && arc.to.hasZ())
        p.z = (arc.from.z + arc.to.z) / 2;
    return p;
}

void datasourceEsri_geometryToPoints(const gdb::Geometry& geometry, TPntArray& points)
{
    // The output is emptied first, so the caller's array holds only this shape's points
    // afterwards.
    points.clear();
    const gdb::Geometry::Type type = geometry.type();
    if (type == gdb::Geometry::Type::Polyline || type == gdb::Geometry::Type::Polygon) {
        int partIndex = 0;
        for (const gdb::Part& part : geometry.parts()) {
            for (qsizetype i = 0; i < part.segments.size(); ++i) {
                const gdb::Segment& seg = part.segments[i];
                // Only the first segment of a part adds its from point; each later segment starts
                // where the previous one ended, so its from point would be a duplicate.
                if (i == 0)
                    points.push_back(toPnt(seg.from, false, partIndex));
                // A circular arc that is flagged as a straight line adds no middle point and is
                // treated like a line segment.
                if (seg.kind == gdb::SegmentKind::CircularArc && !seg.isLine)
                    points.push_back(toPnt(datasourceEsri_getArcMiddlePoint(seg), true, partIndex));
                points.push_back(toPnt(seg.to, false, partIndex));
            }
            ++partIndex;
        }
    }
    // The point cases are reached only while nothing came from parts, so a polyline or polygon is
    // never mixed with point output.
    if (points.empty()) {
        if (type == gdb::Geometry::Type::Point && !geometry.points().isEmpty()) {
            const gdb::Point& p = geometry.points().first();
            // A point with NaN coordinates (an empty point) gives no point at all.
            if (!std::isnan(p.x) && !std::isnan(p.y))
                points.push_back(toPnt(p, false, 0));
        } else if (type == gdb::Geometry::Type::Multipoint) {
            int i = 0;
            for (const gdb::Point& p : geometry.points())
                points.push_back(toPnt(p, false, i++));
        }
    }
    // A closed arc: two half arcs.
    if (points.size() == 3 && points[1].isArcPnt
        && std::hypot(points[0].x - points[2].x, points[0].y - points[2].y) < 0.001) {
        const TPnt first = points[0];
        // On a full circle the middle point lies opposite the end point, so their midpoint is the
        // centre. Example: first (2,0), middle (-2,0), last (2,0) give centre (0,0) and radius 2.
        const double cx = (points[1].x + points[2].x) / 2;
        const double cy = (points[1].y + points[2].y) / 2;
        const double r = std::hypot(first.x - cx, first.y - cy);
        const double a = geometry_getAngle(first.x - cx, first.y - cy);
        points.clear();
        // Five points a quarter turn apart starting at the first point's angle: k = 0, 2 and 4 are
        // on-curve points (k = 4 closes the circle), and k = 1 and 3 are the arc middles of the
        // two halves. Z and the other fields are copied from the first point.
        for (int k = 0; k < 5; ++k) {
            TPnt p = first;
            const double phi = a + k * M_PI / 2;
            p.x = cx + r * std::cos(phi);
            p.y = cy + r * std::sin(phi);
            p.isArcPnt = (k == 1 || k == 3);
            points.push_back(p);
        }
    }
}

namespace {

// The projection the layer's data is shown in: the one of the projection file beside the database
// (the layer is then read-only), else none.
gdb::SpatialReference projectionOf(const QString& dataFilename, bool* readOnly)
{
    gdb::SpatialReference projectTo;
    // The .prj name is the data file name with its extension replaced, and it is looked up through
    // fileFunc_findExistingFile.
    const QString prjFile = fileFunc_findExistingFile(fileFunc_changeFileExt(dataFilename, QStringLiteral(".prj")));
    if (!prjFile.isEmpty() && QFileInfo(prjFile).isFile()) {
        gdb::Status prjStatus;
        projectTo = gdb::SpatialReference::fromPrjFile(prjFile, &prjStatus);
        // readOnly is only ever set to true here; a projection file that cannot be read leaves it
        // as it was and is reported in the trace.
        if (!projectTo.isNull())
            *readOnly = true;
        else
            debugMessage_write(kModule, 3, QStringLiteral("Projection file \"%1\" not used: %2").arg(prjFile, prjStatus.message));
    }
    return projectTo;
}

// The layer's kind from the table's shape type, and its write flags.
void prepareLayer(TLayer* layer, const gdb::Table& table, bool readOnly)
{
    // These flags are set on every load and overwrite what the layer held. A plain table, or a
    // feature class of another shape type such as multipoint, stays gtAttr.
    layer->isSqlDatabase = true;
    layer->graphicType = gtAttr;
    layer->isInvalidData = false;
    layer->isReadOnlyUserSet = readOnly;
    layer->isReadOnlyData = readOnly;
    if (table.isFeatureClass()) {
        switch (table.shapeType()) {
        case gdb::ShapeType::Point: layer->graphicType = gtPoint; break;
        case gdb::ShapeType::Polyline: layer->graphicType = gtLine; break;
        case gdb::ShapeType::Polygon: layer->graphicType = gtShape; break;
        default: layer->graphicType = gtAttr; break;
        }
    }
}

// Columns: every field but the shape and its derived fields (Shape_Length, ...).
void setLayerColumns(TLayer* layer, const gdb::Table& table)
{
    // Sized to the field count first, then cut back to the columns actually filled. The break
    // guards against the fields list delivering more entries than fieldCount reported.
    layer->aColumns.resize(size_t(std::max(table.fieldCount(), 0)));
    size_t used = 0;
    for (const gdb::Field& field : table.fields()) {
        // The comparison folds letter case, so "SHAPE", "Shape_Length" and "Shape_Area" are all
        // skipped.
        if (text_startsWithFolded(field.name, u"shape"))
            continue;
        if (used >= layer->aColumns.size())
            break;
        TColumn& column = layer->aColumns[used++];
        column.name = field.name;
        const QString colType = datasourceEsri_columnType(field);
        // When the type has no column text, the column keeps whatever colType it already held.
        if (!colType.isEmpty())
            column.colType = colType;
    }
    layer->aColumns.resize(used);
}

// The points of element e from the row's shape, projected when the layer has a projection.
void setShapePoints(TGeoSet& geoSet, int layerIndex, int e, const gdb::Row& row, const gdb::SpatialReference& projectTo,
                    TPntArray& points)
{
    gdb::Geometry shape = row.shape();
    if (shape.isNull())
        return;
    // Projection happens only when both the target and the shape's own reference are known; after
    // a failed projection the points are still taken from the shape.
    if (!projectTo.isNull() && !shape.spatialReference().isNull()) {
        const gdb::Status projected = shape.project(projectTo);
        if (!projected.ok())
            debugMessage_write(kModule, 3, QStringLiteral("Shape of object %1 not projected: %2")
                                               .arg(row.oid()).arg(projected.message));
    }
    datasourceEsri_geometryToPoints(shape, points);
    geoData_setElemPoints(geoSet, layerIndex, e, points, false);
}

// The attribute string of a row: the values of the fields, in the order of the layer's columns.
QString rowValues(const gdb::Row& row, const std::vector<int>& fieldIndexes)
{
    // A value that cannot be read still takes its place, so that the later columns keep theirs.
    QString values;
    for (const int fieldIndex : fieldIndexes) {
        // A column whose field was not found in the table adds nothing, not even a '#', so the
        // columns after it move forward by one.
        if (fieldIndex < 0)
            continue;
        gdb::Status valueStatus;
        QString v = row.valueText(fieldIndex, &valueStatus);
        if (!valueStatus.ok())
            v.clear();
        // Each value is trimmed of control characters, encoded and followed by '#'. For example,
        // the values "a", an unreadable one and "c" give "a##c#".
        values += geoData_encodeValue(strings_trimControl(v));
        values += u'#';
    }
    return values;
}

// One element per row the cursor delivers (count rows are expected).
void loadRows(TGeoSet& geoSet, int layerIndex, const gdb::Table& table, gdb::Cursor& cursor, qint64 count,
              const gdb::SpatialReference& projectTo)
{
    std::vector<int> fieldIndexes;
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    // The field indexes are resolved once, in column order, and reused for every row.
    fieldIndexes.reserve(layer->aColumns.size());
    for (const TColumn& column : layer->aColumns)
        fieldIndexes.push_back(table.findField(column.name));
    const QString tableName = layer->tableName;

    // The growth step is the expected row count plus 1000, clamped so the sum cannot overflow int.
    // For example, 250 rows give 1250, and a failed count (negative) gives 1000.
    const int growBy = int(std::clamp<qint64>(count, 0, INT_MAX - 1000)) + 1000;
    const bool isFeatureClass = table.isFeatureClass();
    int rows = 0;
    TPntArray points;
    for (;;) {
        gdb::Status rowStatus;
        const gdb::Row row = cursor.next(&rowStatus);
        // A null row ends the loop; only a failing status makes it an error rather than the normal
        // end of the cursor.
        if (row.isNull()) {
            if (!rowStatus.ok())
                debugMessage_write(kModule, 0, QStringLiteral("Error: loadLayer %1: %2").arg(tableName, rowStatus.message));
            break;
        }
        const int e = geoData_addElement(geoSet, layerIndex, false, growBy);
        // A negative element index means no element could be added, and loading stops with the
        // rows read so far.
        if (e < 0)
            break;
        if (isFeatureClass)
            setShapePoints(geoSet, layerIndex, e, row, projectTo, points);
        const QString values = rowValues(row, fieldIndexes);
        TElement* element = geoData_element(geoSet, layerIndex, e);
        if (element) {
            element->sColumnValues = values;
            const qint64 oid = row.oid();
            // An object id outside the int range is stored as 0.
            element->objectId = (oid >= INT_MIN && oid <= INT_MAX) ? int(oid) : 0;
        }
        ++rows;
        debugMessage_setProgressPosition(rows);
        // The progress position moves on each row, but the text is rebuilt only every 100 rows.
        if (rows % 100 == 0)
            debugMessage_setProgressText(
                datasourceText_fmt(608, {geoData_layer(geoSet, layerIndex)->layerName, rows}, QStringLiteral("Ebene %s: %d Objekte")));
    }
}

// Loads the rows of the layer's filter from the open table.
void loadTable(TGeoSet& geoSet, int layerIndex, const gdb::Table& table, bool readOnly,
               const gdb::SpatialReference& projectTo)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    const QString tableName = layer->tableName;
    gdb::Status status;
    debugMessage_setProgressText(QStringLiteral("Query table...  (%1)").arg(tableName));
    // The same filter is used for the count and for the cursor. The count only sizes the progress
    // bar and the element growth; the rows actually delivered decide what is loaded.
    const gdb::QueryFilter filter(layer->whereClause);
    const qint64 count = table.rowCount(filter, &status);
    gdb::Cursor cursor = table.search(filter, &status);
    // When no cursor comes back, the layer is left untouched, with its old kind, flags and
    // columns.
    if (cursor.isNull())
        return;
    prepareLayer(layer, table, readOnly);
    debugMessage_setProgressText(datasourceText_fmt(602, {layer->dataFilename}, QStringLiteral("Lade Daten...  (%s)")));
    debugMessage_setProgressMax(int(std::clamp<qint64>(count, 0, INT_MAX)));
    // The columns must exist before the lookups are read and the rows are loaded, because both
    // work by the layer's columns.
    setLayerColumns(layer, table);
    readLookupsForTable(geoSet, layerIndex, table);
    loadRows(geoSet, layerIndex, table, cursor, count, projectTo);
    // Post-processing runs once, after all rows are in the layer.
    geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
}

} // namespace

void datasourceEsri_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    const IDebugFuncGuard guard = debugMessage_createFuncGuard(
        kModule, 4, QStringLiteral("loadLayer layer=%1 file=%2").arg(layerIndex).arg(fileName));
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer)
        return;
    // The opening object is created before the try block and provides the data file name and the
    // read-only state of the file.
    ReaderOpening open(geoSet, layerIndex, fileName);
    try {
        const QString tableName = layer->tableName;
        const QString& dataFilename = open.dataFile();
        debugMessage_write(kModule, 5, QStringLiteral("load table \"%1\" from db \"%2\"").arg(tableName, dataFilename));
        // The pending changes are dropped before the workspace is opened, so they are lost even
        // when the open or the table fails.
        datasourceEsri_clearChangeBuffer();

        gdb::Workspace workspace;
        datasourceEsri_getWorkspace(dataFilename, workspace);
        if (workspace.isNull())
            return;

        // The .mdb extension is compared without regard to letter case, and only such a file can
        // be made read-only by the opening. The projection file can still set readOnly to true
        // afterwards.
        bool readOnly = text_sameText(fileFunc_extractFileExt(dataFilename), u".mdb") && open.readOnly();
        const gdb::SpatialReference projectTo = projectionOf(dataFilename, &readOnly);

        debugMessage_setProgressText(QStringLiteral("Open table...  (%1)").arg(tableName));
        gdb::Status status;
        const gdb::Table table = workspace.openTable(tableName, &status);
        if (!table.isNull())
            loadTable(geoSet, layerIndex, table, readOnly, projectTo);
        else
            debugMessage_write(kModule, 3, QStringLiteral("Table \"%1\" not opened: %2").arg(tableName, status.message));
    } catch (...) {
        // Any exception during the load ends it with a level-0 trace line; the elements added up
        // to then remain in the layer.
        debugMessage_write(kModule, 0, QStringLiteral("Error: loadLayer"));
    }
}
