// The ST_Geometry datasource on PostgreSQL with PostGIS.

#include "database/datasourceogcstgeometry.h"

#include "database/datasourceogcwktformatter.h"
#include "database/datasourcetext.h"
#include "database/dbaccess.h"
#include "database/dbmetainfo.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "geodata/postload.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace {

const QString kGuardModule = QStringLiteral("datasourceStGeom");
const QString kModule = QStringLiteral("datasourceStGeometry");
const QString kModuleUpper = QStringLiteral("DatasourceStGeometry");
const QString kShapeModule = QStringLiteral("datasourceArcSDE");

void traceFailed(const QString& routine)
{
    debugMessage_write(routine, 3, QStringLiteral("Failed"));
}

// A table as the catalogue spells it.
struct TableRef {
    QString schema;
    QString table;
    bool isValid() const { return !table.isEmpty(); }
    // Quoted for SQL.
    QString sqlName() const { return sql::quoteIdentifier(schema) + u'.' + sql::quoteIdentifier(table); }
    // The name as the database's table list gives it (tables of "public" without their schema).
    QString listedName() const { return schema == QLatin1String("public") ? table : schema + u'.' + table; }
};

struct CatalogueColumn {
    QString name;
    QString dataType;
    QString udtName;
};

// The name among names: the exact spelling, else the first one equal with A-Z folded; '' when none.
QString matchName(const QStringList& names, const QString& name)
{
    if (name.isEmpty())
        return {};
    if (names.contains(name))
        return name;
    for (const QString& n : names)
        if (text_sameText(n, name))
            return n;
    return {};
}

// The schema of a qualifier: the qualifier itself, or the connection's current schema without one.
QString schemaOf(sql::Connection& connection, const QString& qualifier)
{
    if (!qualifier.isEmpty())
        return qualifier;
    sql::Rows rows;
    if (!connection.query(QStringLiteral("SELECT current_schema()"), rows))
        return {};
    return rows.text(0, 0);
}

// The layer's table as the catalogue has it; invalid when there is no such base table.
TableRef resolveTable(sql::Connection& connection, const QString& qualifier, const QString& tableName)
{
    TableRef ref;
    const QString schema = schemaOf(connection, qualifier);
    if (schema.isEmpty() || tableName.isEmpty())
        return ref;
    sql::Rows rows;
    if (!connection.query(QStringLiteral("SELECT table_schema, table_name FROM information_schema.tables "
                                         "WHERE table_type = 'BASE TABLE'"),
                          rows))
        return ref;
    QStringList schemas;
    for (int r = 0; r < rows.count(); ++r)
        schemas.append(rows.text(r, 0));
    schemas.removeDuplicates();
    const QString realSchema = matchName(schemas, schema);
    if (realSchema.isEmpty())
        return ref;
    QStringList tables;
    for (int r = 0; r < rows.count(); ++r)
        if (rows.text(r, 0) == realSchema)
            tables.append(rows.text(r, 1));
    const QString realTable = matchName(tables, tableName);
    if (realTable.isEmpty())
        return ref;
    ref.schema = realSchema;
    ref.table = realTable;
    return ref;
}

std::vector<CatalogueColumn> catalogueColumns(sql::Connection& connection, const TableRef& table)
{
    std::vector<CatalogueColumn> columns;
    sql::Rows rows;
    if (!table.isValid()
        || !connection.query(QStringLiteral("SELECT column_name, data_type, udt_name FROM information_schema.columns "
                                            "WHERE table_schema = ? AND table_name = ? ORDER BY ordinal_position"),
                             {table.schema, table.table}, rows))
        return columns;
    for (int r = 0; r < rows.count(); ++r)
        columns.push_back({rows.text(r, 0), rows.text(r, 1), rows.text(r, 2)});
    return columns;
}

QStringList columnNames(const std::vector<CatalogueColumn>& columns)
{
    QStringList names;
    for (const CatalogueColumn& c : columns)
        names.append(c.name);
    return names;
}

// The quoted column of the table for a name from the layer; '' when the table has none.
QString quotedColumn(const std::vector<CatalogueColumn>& columns, const QString& name)
{
    const QString real = matchName(columnNames(columns), name);
    return real.isEmpty() ? QString() : sql::quoteIdentifier(real);
}

bool isGeometryColumn(const CatalogueColumn& column)
{
    return text_sameText(column.udtName, u"geometry");
}

// The layer's table, its columns and its quoted object id column ('' when the table has none), as the
// catalogue has them.
struct LayerTable {
    TableRef table;
    std::vector<CatalogueColumn> columns;
    QString oidColumn;
};

LayerTable layerTable(sql::Connection& connection, const TLayer& layer)
{
    LayerTable result;
    result.table = resolveTable(connection, layer.qualifier, layer.tableName);
    result.columns = catalogueColumns(connection, result.table);
    result.oidColumn = quotedColumn(result.columns, layer.objectIdColName);
    return result;
}

// A write of one element: its layer and element, traced as "<routine>: layer=.. elem=.. oid=..
// (table: ..)" for as long as the guard lives.
struct ElementWrite {
    TLayer* layer = nullptr;
    TElement* element = nullptr;
    IDebugFuncGuard guard;
};

// Layer and element both null (and no trace) when the indexes are bad.
ElementWrite beginElementWrite(const QString& module, QStringView routine, TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    ElementWrite write;
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !element)
        return write;
    write.layer = layer;
    write.element = element;
    write.guard = debugMessage_createFuncGuard(module, 1,
                                               routine.toString()
                                                   + QStringLiteral(": layer=%1 elem=%2 oid=%3 (table: %4)")
                                                         .arg(layerIndex)
                                                         .arg(elemIndex)
                                                         .arg(element->objectId)
                                                         .arg(layer->tableName));
    return write;
}

// Without direct commit the element's change is only recorded as pending: false then.
bool writesNow(bool isDirectCommit, TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    if (isDirectCommit)
        return true;
    datasourceMdb_addElementChange(geoSet, layerIndex, elemIndex);
    return false;
}

// For each name=value of values whose column the layer and the table have: the quoted column, and the
// value to bind (NULL for an empty value of a column that isText does not take as text).
template <typename IsText>
void boundColumns(const TLayer& layer, const std::vector<CatalogueColumn>& columns, const TStringList& values,
                  IsText isText, QStringList& quotedNames, QVariantList& bound)
{
    for (qsizetype i = 0; i < values.count(); ++i) {
        const TColumn column = TDatasourceBase::getLayerColumn(layer, values.name(i));
        const QString quoted = quotedColumn(columns, column.name);
        if (quoted.isEmpty())
            continue;
        const QString value = values.valueFromIndex(i);
        quotedNames << quoted;
        bound << (value.isEmpty() && !isText(column) ? QVariant() : QVariant(value));
    }
}

// The element's value as written: a leading and a trailing blank become "&#32;" (the load decodes
// them), so that they survive the trimming of the load.
QString escapedValue(const QString& value)
{
    QString v = value;
    if (v.endsWith(u' '))
        v = v.left(v.size() - 1) + QStringLiteral("&#32;");
    if (v.startsWith(u' '))
        v = QStringLiteral("&#32;") + v.mid(1);
    return v;
}

// The creation stamps are written with the new row only: the element's (empty) values of a new
// element must not overwrite them.
bool isCreationStamp(const QString& name)
{
    return text_sameText(name, u"USER_CREATED") || text_sameText(name, u"DATETIME_CREATED")
        || text_sameText(name, u"DATE_CREATED");
}

// One write of an element (insert, update or delete) as one transaction: kept when every statement of
// it succeeded, rolled back on any failure, so that no half of an edit stays. Inside a running
// transaction (the update of a new row) it is a savepoint of it.
class ElementTransaction {
public:
    explicit ElementTransaction(sql::Connection& connection) : m_connection(connection)
    {
        m_open = m_connection.beginTransaction();
        if (!m_open)
            debugMessage_write(kModuleUpper, 0,
                               QStringLiteral("SQL-Error (%1): begin of the element's transaction").arg(connection.lastError()));
    }
    ~ElementTransaction() { finish(false); }
    ElementTransaction(const ElementTransaction&) = delete;
    ElementTransaction& operator=(const ElementTransaction&) = delete;

    bool isOpen() const { return m_open; }
    // Commits when ok, else rolls back; true when the work was kept.
    bool finish(bool ok)
    {
        if (!m_open)
            return false;
        m_open = false;
        if (!ok) {
            m_connection.rollback();
            return false;
        }
        if (m_connection.commit())
            return true;
        debugMessage_write(kModuleUpper, 0, QStringLiteral("SQL-Error (%1): commit of the element's write").arg(m_connection.lastError()));
        m_connection.rollback();
        return false;
    }

private:
    sql::Connection& m_connection;
    bool m_open = false;
};

// Whether the geodatabase's item table (sde.gdb_items, when the database has one) registers the table as
// versioned: its definition's <Versioned> is true. Items are named "database.owner.table".
bool isVersioned(sql::Connection& connection, const TableRef& table)
{
    sql::Rows rows;
    if (!table.isValid()
        || !connection.query(QStringLiteral("SELECT to_regclass('sde.gdb_items') IS NOT NULL"), rows) || !rows.value(0, 0).toBool())
        return false;
    const QString pattern = u'%' + text_lowerAZ(u'.' + table.table);
    if (!connection.query(QStringLiteral("SELECT coalesce(physicalname, ''), coalesce(name, ''), definition::text "
                                         "FROM sde.gdb_items WHERE definition IS NOT NULL "
                                         "AND (lower(physicalname) LIKE ? OR lower(name) LIKE ?)"),
                          {pattern, pattern}, rows))
        return false;
    for (int r = 0; r < rows.count(); ++r) {
        const QString name = rows.text(r, 0).isEmpty() ? rows.text(r, 1) : rows.text(r, 0);
        const QStringList parts = name.split(u'.');
        if (parts.size() < 2 || !text_sameText(parts.last(), table.table) || !text_sameText(parts[parts.size() - 2], table.schema))
            continue;
        QXmlStreamReader xml(rows.text(r, 2));
        if (!xml.readNextStartElement())
            continue;
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("Versioned"))
                return text_sameText(xml.readElementText().trimmed(), u"true");
            xml.skipCurrentElement();
        }
    }
    return false;
}

// Refuses the write of an element of a versioned table (traced at level 0); true when refused.
bool refuseVersioned(sql::Connection& connection, const TableRef& table)
{
    if (!isVersioned(connection, table))
        return false;
    debugMessage_write(kModuleUpper, 0,
                       QStringLiteral("Die Tabelle \"%1.%2\" ist versioniert registriert und kann nicht direkt "
                                      "geschrieben werden.")
                           .arg(table.schema, table.table));
    return true;
}

// Whether the points the database holds for a shape are the element's: same parts, same coordinates.
bool samePoints(const TPntArray& a, const TPntArray& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z || a[i].seqIndex != b[i].seqIndex)
            return false;
    return true;
}

// Whether the stored shape of the row reads as the element's points (so that a write would change
// nothing, or would only lose what the layer cannot hold: curves, z, the form of the text).
bool storedShapeIs(sql::Connection& connection, const TableRef& table, const QString& shapeColumn,
                   const QString& oidColumn, int objectId, const TPntArray& points)
{
    sql::Rows rows;
    const QString statement = QStringLiteral("SELECT ST_AsText(") + shapeColumn + QStringLiteral(") FROM ") + table.sqlName()
        + QStringLiteral(" WHERE ") + oidColumn + QStringLiteral("=?");
    if (!connection.query(statement, {objectId}, rows) || rows.count() != 1)
        return false;
    int type = 0;
    return samePoints(TWktFormatter::ParseGeometry(rows.text(0, 0), type), points);
}

// Whether the shape column takes only multi geometries (its type in geometry_columns begins with MULTI).
bool isMultiColumn(sql::Connection& connection, const TableRef& table, const QString& column)
{
    sql::Rows rows;
    return connection.query(QStringLiteral("SELECT type FROM geometry_columns WHERE f_table_schema = ? AND f_table_name = ? "
                                           "AND f_geometry_column = ?"),
                            {table.schema, table.table, column}, rows)
        && text_startsWithFolded(rows.text(0, 0), u"MULTI");
}

} // namespace

std::unique_ptr<TDatasourceBase> datasourceStGeometry_create()
{
    return std::make_unique<TDatasourceStGeometry>();
}

sql::Connection* TDatasourceStGeometry::connectionOf(sql::Connection* given, const TLayer& layer,
                                                     TDatasourceConnection& keep)
{
    if (given)
        return given;
    keep = GetConnection(layer.dataFilename, true);
    return keep.isOpen() ? keep.connection.get() : nullptr;
}

void TDatasourceStGeometry::getTableListFromFile(TStringList& tableNames, const QString& mdbFilename)
{
    tableNames.clear();
    const TDatasourceConnection entry = GetConnection(mdbFilename, true);
    if (!entry.isOpen()) {
        debugMessage_write(kModuleUpper, 0, QStringLiteral("Error in getTableListFromFile(): no connection"));
        return;
    }
    dbAccess_getTableList(*entry.connection, tableNames);
}

void TDatasourceStGeometry::setDirectCommitMode(bool /*isDirectCommit*/)
{
    FIsDirectDbCommit = true;
}

void TDatasourceStGeometry::doUseProcessMessage(bool doProcessMessages)
{
    datasourceBase_doProcessMessages = doProcessMessages;
}

bool TDatasourceStGeometry::isTextColumn(const TColumn& column) const
{
    for (QStringView prefix : {u"CHAR", u"NVARCHAR", u"VARCHAR", u"TEXT"})
        if (text_startsWithFolded(column.colType, prefix))
            return true;
    return false;
}

// ---- catalogue ---------------------------------------------------------------------------------------

QString TDatasourceStGeometry::GetPrimaryKey(sql::Connection* connection, const TLayer& layer)
{
    TDatasourceConnection keep;
    sql::Connection* con = connectionOf(connection, layer, keep);
    if (!con)
        return {};
    const TableRef table = resolveTable(*con, layer.qualifier, layer.tableName);
    sql::Rows rows;
    // Only the PRIMARY KEY constraint of the table in its own schema: the names of constraints are
    // unique per schema only, and unique constraints list their columns in the same view.
    const QString statement = QStringLiteral(
        "SELECT kcu.column_name FROM information_schema.table_constraints tc "
        "JOIN information_schema.key_column_usage kcu ON kcu.constraint_schema = tc.constraint_schema "
        "AND kcu.constraint_name = tc.constraint_name AND kcu.table_schema = tc.table_schema "
        "AND kcu.table_name = tc.table_name "
        "WHERE tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema = ? AND tc.table_name = ? "
        "ORDER BY kcu.ordinal_position");
    traceSql(statement);
    if (!table.isValid() || !con->query(statement, {table.schema, table.table}, rows) || rows.count() == 0) {
        traceFailed(QStringLiteral("GetPrimaryKey"));
        return {};
    }
    return rows.text(0, 0);
}

int TDatasourceStGeometry::getArcGisSpatialRefId(sql::Connection* connection, const TLayer& layer)
{
    TDatasourceConnection keep;
    sql::Connection* con = connectionOf(connection, layer, keep);
    if (!con)
        return -1;
    const TableRef table = resolveTable(*con, layer.qualifier, layer.tableName);
    const QString statement = QStringLiteral(
        "SELECT srid FROM geometry_columns WHERE f_table_schema = ? AND f_table_name = ? ORDER BY "
        "(f_geometry_column = ?) DESC");
    traceSql(statement);
    sql::Rows rows;
    if (!table.isValid() || !con->query(statement, {table.schema, table.table, layer.geometryColName}, rows)
        || rows.count() == 0 || rows.value(0, 0).isNull()) {
        traceFailed(QStringLiteral("getArcGisSpatialRefId"));
        return -1;
    }
    return rows.value(0, 0).toInt();
}

bool TDatasourceStGeometry::hasNextRowIdFunction(sql::Connection* connection, const TLayer& layer)
{
    TDatasourceConnection keep;
    sql::Connection* con = connectionOf(connection, layer, keep);
    if (!con)
        return false;
    sql::Rows rows;
    return con->query(QStringLiteral("SELECT to_regprocedure('sde.next_rowid(text,text)') IS NOT NULL"), rows)
        && rows.value(0, 0).toBool();
}

int TDatasourceStGeometry::getArcGisNextRowId(sql::Connection* connection, const TLayer& layer)
{
    TDatasourceConnection keep;
    sql::Connection* con = connectionOf(connection, layer, keep);
    if (!con)
        return -1;
    const TableRef table = resolveTable(*con, layer.qualifier, layer.tableName);
    const QString statement = QStringLiteral("SELECT sde.next_rowid(?, ?)");
    traceSql(statement);
    sql::Rows rows;
    bool ok = false;
    int id = -1;
    if (table.isValid() && con->query(statement, {table.schema, table.table}, rows) && rows.count() > 0)
        id = rows.value(0, 0).toInt(&ok);
    if (!ok) {
        traceFailed(QStringLiteral("getArcGisNextRowId"));
        return -1;
    }
    return id;
}

std::vector<TColumn> TDatasourceStGeometry::readColumns(sql::Connection* connection, TLayer& layer)
{
    std::vector<TColumn> result;
    TDatasourceConnection keep;
    sql::Connection* con = connectionOf(connection, layer, keep);
    if (!con)
        return result;
    layer.objectIdColName = GetPrimaryKey(con, layer);
    const TableRef table = resolveTable(*con, layer.qualifier, layer.tableName);
    for (const CatalogueColumn& c : catalogueColumns(*con, table)) {
        if (text_sameText(c.name, layer.objectIdColName) || text_sameText(c.dataType, u"bytea")
            || text_sameText(c.name, u"geometry") || text_sameText(c.name, u"geometry_t")
            || text_sameText(c.name, u"geomvertcount"))
            continue;
        if (isGeometryColumn(c)) {
            layer.geometryColName = c.name;
            layer.isGraphicTable = true;
            continue;
        }
        if (text_sameText(c.name, u"x")) {
            layer.pointXCoordName = c.name;
            continue;
        }
        if (text_sameText(c.name, u"y")) {
            layer.pointYCoordName = c.name;
            continue;
        }
        TColumn column;
        column.name = c.name;
        column.colType = c.dataType;
        result.push_back(column);
    }
    return result;
}

void TDatasourceStGeometry::readLookups(sql::Connection& connection, TGeoSet& geoSet, int layerIndex)
{
    datasourceMdb_readLookups(connection, geoSet, layerIndex);
}

// ---- load --------------------------------------------------------------------------------------------

namespace {

// The statement that reads the layer's rows: the shape as text, the object id, the attribute columns
// (all as the catalogue spells them), in the order of the object ids.
QString loadStatement(const TLayer& layer, const TableRef& table, bool withShape, bool withId)
{
    QStringList items;
    if (withShape)
        items << QStringLiteral("ST_AsText(") + sql::quoteIdentifier(layer.geometryColName) + QStringLiteral(") AS geom");
    if (withId)
        items << sql::quoteIdentifier(layer.objectIdColName);
    for (const TColumn& c : layer.aColumns)
        items << sql::quoteIdentifier(c.name);
    QString statement = QStringLiteral("SELECT ") + items.join(u',') + QStringLiteral(" FROM ") + table.sqlName();
    if (!layer.whereClause.isEmpty())
        statement += QStringLiteral(" WHERE ") + layer.whereClause;
    if (withId)
        statement += QStringLiteral(" ORDER BY ") + sql::quoteIdentifier(layer.objectIdColName);
    return statement;
}

// The points of a row's shape (its text in field 0) for element i; the layer takes the shape's kind
// when it has none yet.
void setShapePoints(TGeoSet& geoSet, int layerIndex, int i, const QString& wkt)
{
    int type = 0;
    const TPntArray points = TWktFormatter::ParseGeometry(wkt, type);
    if (points.empty())
        return;
    geoData_appendElementPoints(geoSet, layerIndex, i, points);
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (layer->graphicType == gtAttr)
        layer->graphicType = type;
}

// One element per row: its values, its object id and its shape. False when the layer went away meanwhile
// (the pumped messages may remove it).
bool fillElements(TGeoSet& geoSet, int layerIndex, const sql::Rows& rows, bool withShape, bool withId, bool trimValues)
{
    const int count = rows.count();
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    layer->aElements.resize(size_t(std::max<int>(count, int(layer->aElements.size()))));
    layer->elementCount = count;
    for (int i = 0; i < count; ++i)
        geoData_initElement(geoSet, layerIndex, i);

    const int firstAttr = (withShape ? 1 : 0) + (withId ? 1 : 0);
    QString values;
    for (int i = 0; i < count; ++i) {
        layer = geoData_layer(geoSet, layerIndex);
        TElement& element = layer->aElements[size_t(i)];
        values.clear();
        for (int f = firstAttr; f < rows.fields.size(); ++f) {
            QString value = rows.text(i, f);
            if (trimValues)
                value = strings_trimControl(value);
            values += geoData_encodeValue(strings_decodeXmlChars(value));
            values += u'#';
        }
        element.sColumnValues = values;
        if (withId)
            element.objectId = rows.value(i, withShape ? 1 : 0).toInt();
        if (withShape)
            setShapePoints(geoSet, layerIndex, i, rows.text(i, 0));
        if (i % 100 == 0 && datasourceBase_doProcessMessages)
            windowsFunc_processMessages();
        if (!geoData_layer(geoSet, layerIndex))
            return false;
    }
    return true;
}

} // namespace

void TDatasourceStGeometry::LoadLayer(TGeoSet& geoSet, int searchLayerIndex, const QString& mdbFilename)
{
    const IDebugFuncGuard guard = debugMessage_createFuncGuard(
        kGuardModule, 1, QStringLiteral("loadLayer layer=%1 file=%2").arg(searchLayerIndex).arg(mdbFilename));
    LoadingScope loading;
    QString fileName = mdbFilename;
    if (searchLayerIndex >= 0) {
        datasourceMdb_clearChangeBuffer(searchLayerIndex);
        if (datasourceBase_doProcessMessages)
            windowsFunc_processMessages();
        const TLayer* layer = geoData_layer(geoSet, searchLayerIndex);
        if (!layer)
            return;
        fileName = layer->dataFilename;
        debugMessage_write(kModule, 1, QStringLiteral("load table \"%1\" from db \"%2\"").arg(layer->tableName, fileName));
    }
    const TDatasourceConnection entry = GetConnection(fileName, true);
    if (!entry.isOpen() || searchLayerIndex < 0)
        return;
    sql::Connection& connection = *entry.connection;

    QString statement;
    TLayer* layer = geoData_layer(geoSet, searchLayerIndex);
    layer->isSqlDatabase = true;
    layer->graphicType = gtAttr;
    layer->isReadOnlyUserSet = false;
    layer->isReadOnlyData = false;
    layer->qualifier = entry.Qualifier;
    layer->isInvalidData = true;
    layer->aColumns = readColumns(&connection, *layer);
    if (layer->aColumns.empty() && !layer->isGraphicTable && layer->objectIdColName.isEmpty())
        return;
    if (FDoReadLookups) {
        readLookups(connection, geoSet, searchLayerIndex);
        layer = geoData_layer(geoSet, searchLayerIndex);
    }

    const TableRef table = resolveTable(connection, layer->qualifier, layer->tableName);
    // A table registered as versioned is edited through versions only: it is not written here.
    if (isVersioned(connection, table)) {
        layer->isReadOnlyUserSet = true;
        layer->isReadOnlyData = true;
    }
    const bool withShape = layer->isGraphicTable && !layer->geometryColName.isEmpty();
    const bool withId = !layer->objectIdColName.isEmpty();
    statement = loadStatement(*layer, table, withShape, withId);
    traceSql(statement);
    sql::Rows rows;
    if (!table.isValid() || !dbAccess_isSingleStatement(statement) || !connection.query(statement, rows)) {
        const QString message = !table.isValid() ? QStringLiteral("no such table") : connection.lastError();
        debugMessage_write(kModuleUpper, 0, QStringLiteral("SQL-Error (%1): %2").arg(message, statement));
        return;
    }
    layer->isInvalidData = false;
    if (!fillElements(geoSet, searchLayerIndex, rows, withShape, withId, FDoTrimValues))
        return;
    geoData_updateElements(geoSet, searchLayerIndex, -1, -1, false);
    layer = geoData_layer(geoSet, searchLayerIndex);
    if (layer)
        layer->isInvalidData = false;
}

// ---- writes --------------------------------------------------------------------------------------------

int TDatasourceStGeometry::CreateNewRow(sql::Connection* connection, const TLayer& layer)
{
    TDatasourceConnection keep;
    sql::Connection* con = connectionOf(connection, layer, keep);
    if (!con)
        return -1;
    const auto [table, columns, oidColumn] = layerTable(*con, layer);
    if (!table.isValid() || oidColumn.isEmpty()) {
        traceFailed(QStringLiteral("CreateNewRow"));
        return -1;
    }
    // The creation stamps of the columns the layer and the table have.
    TStringList stamps;
    setStampValues(layer, stamps, QStringLiteral("USER_CREATED"), QStringLiteral("DATETIME_CREATED"),
                   QStringLiteral("DATE_CREATED"));
    QStringList names;
    QVariantList values;
    boundColumns(layer, columns, stamps, [this](const TColumn& c) { return isTextColumn(c); }, names, values);

    if (!hasNextRowIdFunction(con, layer)) {
        // The product's own id rules insert the row.
        const int id = dbAccess_createNewRow(*con, table.listedName(), matchName(columnNames(columns), layer.objectIdColName), 0);
        if (id < 0) {
            traceFailed(QStringLiteral("CreateNewRow"));
            return -1;
        }
        // An insert that a trigger swallowed reports no error: the stamps reach no row then.
        QString statement = QStringLiteral("UPDATE ") + table.sqlName() + QStringLiteral(" SET ");
        QVariantList bound = values;
        if (names.isEmpty()) {
            statement += oidColumn + QStringLiteral("=") + oidColumn;
        } else {
            for (qsizetype i = 0; i < names.size(); ++i)
                statement += (i > 0 ? QStringLiteral(",") : QString()) + names[i] + QStringLiteral("=?");
        }
        statement += QStringLiteral(" WHERE ") + oidColumn + QStringLiteral("=?");
        bound << id;
        traceSql(statement);
        if (con->execute(statement, bound) <= 0) {
            traceFailed(QStringLiteral("CreateNewRow"));
            return -1;
        }
        return id;
    }

    const int id = getArcGisNextRowId(con, layer);
    if (id < 0)
        return id;
    names.prepend(oidColumn);
    values.prepend(id);
    QStringList marks;
    for (qsizetype i = 0; i < names.size(); ++i)
        marks << QStringLiteral("?");
    const QString statement = QStringLiteral("INSERT INTO ") + table.sqlName() + QStringLiteral(" (") + names.join(u',')
        + QStringLiteral(") VALUES (") + marks.join(u',') + u')';
    traceSql(statement);
    const int inserted = con->execute(statement, values);
    if (inserted < 0) {
        debugMessage_write(kModuleUpper, 0, QStringLiteral("SQL-Error (%1): %2").arg(con->lastError(), statement));
        return -1;
    }
    if (inserted == 0) {
        // A trigger may swallow the insert without an error: no row, no id.
        traceFailed(QStringLiteral("CreateNewRow"));
        return -1;
    }
    return id;
}

bool TDatasourceStGeometry::insertElement(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    auto [layer, element, guard] = beginElementWrite(kModule, u"insertElement", geoSet, layerIndex, elemIndex);
    if (!layer || !writesNow(FIsDirectDbCommit, geoSet, layerIndex, elemIndex))
        return false;
    const TDatasourceConnection entry = GetConnection(layer->dataFilename, true);
    if (!entry.isOpen())
        return false;
    sql::Connection& connection = *entry.connection;
    if (refuseVersioned(connection, resolveTable(connection, layer->qualifier, layer->tableName)))
        return false;
    // The new row and its values and shape are one transaction: a failure leaves no row behind and
    // the element new, so that the next save inserts it again.
    ElementTransaction transaction(connection);
    if (!transaction.isOpen())
        return false;
    const int previousId = element->objectId;
    element->objectId = -1;
    if (layer->objectIdColName.isEmpty())
        layer->objectIdColName = QStringLiteral("OBJECTID");
    const int id = CreateNewRow(&connection, *layer);
    element = geoData_element(geoSet, layerIndex, elemIndex);
    element->objectId = id;
    const bool written = id >= 0 && updateElement(geoSet, layerIndex, elemIndex, true, true);
    if (transaction.finish(written))
        return true;
    element = geoData_element(geoSet, layerIndex, elemIndex);
    if (id >= 0)
        element->objectId = previousId;
    element->isModified = true;
    return false;
}

bool TDatasourceStGeometry::writeExactPoints(sql::Connection& connection, TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    const TLayer& layer = *geoData_layer(geoSet, layerIndex);
    const TElement& element = *geoData_element(geoSet, layerIndex, elemIndex);
    const TPntArray points = geoData_getElemPoints(geoSet, layerIndex, elemIndex);
    const auto [table, columns, oidColumn] = layerTable(connection, layer);
    const QString blobColumn = quotedColumn(columns, QStringLiteral("geometry"));
    const QString textColumn = quotedColumn(columns, QStringLiteral("geometry_t"));
    const QString countColumn = quotedColumn(columns, QStringLiteral("geomvertcount"));
    QString what;
    QVariant data;
    QString target;
    if (!blobColumn.isEmpty()) {
        target = blobColumn;
        data = geoData_encodePnts(points);
        what = QStringLiteral("save points to geometry");
    } else if (!textColumn.isEmpty()) {
        target = textColumn;
        data = datasourceMdb_pointsToText(points);
        what = QStringLiteral("save points to geometry_t");
    } else {
        debugMessage_write(kModuleUpper, 0, QStringLiteral("no column for the exact points in %1").arg(layer.tableName));
        return true;
    }
    if (oidColumn.isEmpty()) {
        debugMessage_write(kModuleUpper, 0, QStringLiteral("SQL-Error (no object id column): ") + what);
        return false;
    }
    QString statement = QStringLiteral("UPDATE ") + table.sqlName() + QStringLiteral(" SET ") + target + QStringLiteral("=?");
    QVariantList values{data};
    if (!countColumn.isEmpty()) {
        statement += u',' + countColumn + QStringLiteral("=?");
        values << int(points.size());
    }
    statement += QStringLiteral(" WHERE ") + oidColumn + QStringLiteral("=?");
    values << element.objectId;
    traceSql(statement);
    const int updated = connection.execute(statement, values);
    if (updated <= 0) {
        debugMessage_write(kModuleUpper, 0,
                           QStringLiteral("SQL-Error (%1): %2").arg(updated < 0 ? connection.lastError() : QStringLiteral("no row"), what));
        return false;
    }
    return true;
}

struct TDatasourceStGeometry::WriteTarget {
    LayerTable table;
};

// Writes the element's values (and a point's coordinates) with the modification stamps into its row.
bool TDatasourceStGeometry::writeElementValues(sql::Connection& connection, const WriteTarget& write, TGeoSet& geoSet,
                                               int layerIndex, int elemIndex, bool isDataUpdate)
{
    const LayerTable& target = write.table;
    const TLayer& layer = *geoData_layer(geoSet, layerIndex);
    const TElement& element = *geoData_element(geoSet, layerIndex, elemIndex);
    TStringList values;
    const TPntArray points = geoData_getElemPoints(geoSet, layerIndex, elemIndex);
    if (!layer.pointXCoordName.isEmpty() && !layer.pointYCoordName.isEmpty() && !points.empty()) {
        values.add(QStringLiteral("X=") + Format(u"%1.3f", {points[0].x}));
        values.add(QStringLiteral("Y=") + Format(u"%1.3f", {points[0].y}));
    }
    if (isDataUpdate) {
        for (size_t c = 0; c < layer.aColumns.size(); ++c) {
            const QString& name = layer.aColumns[c].name;
            if (text_sameText(name, layer.objectIdColName) || text_sameText(name, layer.pointXCoordName)
                || text_sameText(name, layer.pointYCoordName) || isCreationStamp(name))
                continue;
            values.add(text_upperAZ(name) + u'=' + escapedValue(geoData_getValue(element, int(c))));
        }
    }
    setStampValues(layer, values, QStringLiteral("USER_MODIFIED"), QStringLiteral("DATETIME_MODIFIED"),
                   QStringLiteral("DATE_MODIFIED"));
    QStringList assignments;
    QVariantList bound;
    boundColumns(layer, target.columns, values, [this](const TColumn& c) { return isTextColumn(c); }, assignments, bound);
    for (QString& assignment : assignments)
        assignment += QStringLiteral("=?");
    if (assignments.isEmpty())
        return true;
    bound << element.objectId;
    const QString statement = QStringLiteral("UPDATE ") + target.table.sqlName() + QStringLiteral(" SET ")
        + assignments.join(u',') + QStringLiteral(" WHERE ") + target.oidColumn + QStringLiteral("=?");
    traceSql(statement);
    const int updated = connection.execute(statement, bound);
    if (updated > 0)
        return true;
    debugMessage_write(kModuleUpper, 0,
                       QStringLiteral("SQL-Error (%1): %2").arg(updated < 0 ? connection.lastError() : QStringLiteral("no row"), statement));
    return false;
}

// Writes the element's shape into its row when it is not the one stored (an edit of the values alone
// leaves the shape as it is, also one the layer's text form cannot hold).
bool TDatasourceStGeometry::writeElementShape(sql::Connection& connection, const WriteTarget& write, TGeoSet& geoSet,
                                              int layerIndex, int elemIndex, bool* withArcs)
{
    const LayerTable& target = write.table;
    *withArcs = false;
    TLayer& layer = *geoData_layer(geoSet, layerIndex);
    const TElement& element = *geoData_element(geoSet, layerIndex, elemIndex);
    if (layer.geometryColName.isEmpty())
        layer.geometryColName = QStringLiteral("SHAPE");
    const QString shapeColumn = quotedColumn(target.columns, layer.geometryColName);
    const TPntArray points = geoData_getElemPoints(geoSet, layerIndex, elemIndex);
    // A table without a shape column takes an element without points as it is.
    const bool unchanged = shapeColumn.isEmpty()
        ? points.empty()
        : storedShapeIs(connection, target.table, shapeColumn, target.oidColumn, element.objectId, points);
    if (unchanged)
        return true;
    int srid = getArcGisSpatialRefId(&connection, layer);
    if (srid < 0)
        srid = 0;
    bool hasArcs = false;
    const QString wkt = TWktFormatter::GeometryAsText(layer.aPoints, element, layer.graphicType, hasArcs);
    bool shapeOk = !shapeColumn.isEmpty();
    QString error = QStringLiteral("no shape column");
    if (shapeOk) {
        // A column of multi geometries takes a single one as a multi geometry of one member.
        const QString shape = isMultiColumn(connection, target.table, matchName(columnNames(target.columns), layer.geometryColName))
            ? QStringLiteral("ST_Multi(ST_GeomFromText(?, ?))")
            : QStringLiteral("ST_GeomFromText(?, ?)");
        const QString statement = QStringLiteral("UPDATE ") + target.table.sqlName() + QStringLiteral(" SET ") + shapeColumn
            + u'=' + shape + QStringLiteral(" WHERE ") + target.oidColumn + QStringLiteral("=?");
        traceSql(statement);
        const int updated = connection.execute(statement, {wkt, srid, element.objectId});
        shapeOk = updated > 0;
        error = updated < 0 ? connection.lastError() : QStringLiteral("no row");
    }
    if (!shapeOk) {
        debugMessage_write(kShapeModule, 0, QStringLiteral("SQL-Error (%1): save geometry").arg(error));
        return false;
    }
    *withArcs = hasArcs;
    return true;
}

bool TDatasourceStGeometry::updateElement(TGeoSet& geoSet, int layerIndex, int elemIndex, bool isDataUpdate,
                                          bool isGeomUpdate)
{
    auto [layer, element, guard] = beginElementWrite(kModuleUpper, u"updateElement", geoSet, layerIndex, elemIndex);
    if (!layer)
        return false;
    const DecimalSeparatorScope decimal(u'.');
    if (!writesNow(FIsDirectDbCommit, geoSet, layerIndex, elemIndex))
        return false;
    const TDatasourceConnection entry = GetConnection(layer->dataFilename, true);
    if (!entry.isOpen())
        return false;
    sql::Connection& connection = *entry.connection;
    if (layer->objectIdColName.isEmpty())
        layer->objectIdColName = QStringLiteral("OBJECTID");
    const WriteTarget target{layerTable(connection, *layer)};
    bool ok = target.table.table.isValid() && !target.table.oidColumn.isEmpty();
    if (!ok)
        debugMessage_write(kModuleUpper, 0, QStringLiteral("SQL-Error (no such table or object id column): %1").arg(layer->tableName));
    if (ok && refuseVersioned(connection, target.table.table))
        return false;
    // Values and shape are one transaction.
    ElementTransaction transaction(connection);
    ok = ok && transaction.isOpen();

    // 1. Values.
    if (ok && (isDataUpdate || (isGeomUpdate && (layer->graphicType == gtPoint || layer->graphicType == gtLabel))))
        ok = writeElementValues(connection, target, geoSet, layerIndex, elemIndex, isDataUpdate);

    // 2. Shape, with the exact points of one with arcs.
    if (ok && isGeomUpdate) {
        bool withArcs = false;
        ok = writeElementShape(connection, target, geoSet, layerIndex, elemIndex, &withArcs);
        if (ok && withArcs && (layer->graphicType == gtLine || layer->graphicType == gtShape)
            && !writeExactPoints(connection, geoSet, layerIndex, elemIndex))
            ok = false;
    }

    // 3. Kept only whole. An element of which any write failed stays modified, so that it is written
    // again.
    ok = transaction.finish(ok);
    element = geoData_element(geoSet, layerIndex, elemIndex);
    if (ok)
        element->isModified = false;
    return ok;
}

bool TDatasourceStGeometry::deleteElement(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    auto [layer, element, guard] = beginElementWrite(kModuleUpper, u"deleteElement", geoSet, layerIndex, elemIndex);
    if (!layer || !writesNow(FIsDirectDbCommit, geoSet, layerIndex, elemIndex))
        return false;
    if (layer->objectIdColName.isEmpty())
        layer->objectIdColName = QStringLiteral("OBJECTID");
    const TDatasourceConnection entry = GetConnection(layer->dataFilename, true);
    if (!entry.isOpen())
        return false;
    sql::Connection& connection = *entry.connection;
    const auto [table, columns, oidColumn] = layerTable(connection, *layer);
    if (!table.isValid() || oidColumn.isEmpty()) {
        debugMessage_write(kModule, 0, QStringLiteral("Delete element failed(no such table or object id column)"));
        return false;
    }
    if (refuseVersioned(connection, table))
        return false;
    // The delete and its log entry are one transaction.
    ElementTransaction transaction(connection);
    if (!transaction.isOpen())
        return false;
    // The log entry is written only for a row the delete removed; its global id comes from that row.
    const QString globalIdColumn = quotedColumn(columns, QStringLiteral("globalid"));
    QString statement = QStringLiteral("DELETE FROM ") + table.sqlName() + QStringLiteral(" WHERE ") + oidColumn
        + QStringLiteral("=?");
    if (!globalIdColumn.isEmpty())
        statement += QStringLiteral(" RETURNING ") + globalIdColumn;
    traceSql(statement);
    int deleted = 0;
    sql::Rows removed;
    if (globalIdColumn.isEmpty())
        deleted = connection.execute(statement, {element->objectId});
    else
        deleted = connection.query(statement, {element->objectId}, removed) ? removed.count() : -1;
    if (deleted <= 0) {
        debugMessage_write(kModule, 0, QStringLiteral("Delete element failed(%1)")
                                           .arg(deleted < 0 ? connection.lastError() : QStringLiteral("no row")));
        return false;
    }
    if (!globalIdColumn.isEmpty()
        && !dbAccess_writeDeletedObjectLog(connection, layer->tableName, element->objectId, removed.text(0, 0))) {
        debugMessage_write(kModule, 0, QStringLiteral("Delete element failed(no entry in the deleted-objects log)"));
        return false;
    }
    if (!transaction.finish(true))
        return false;
    element->isModified = false;
    return true;
}
