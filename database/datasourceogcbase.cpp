// The abstract spatial SQL datasource: dispatch, ST_Geometry detection, connections, stamps.

#include "database/datasourceogcbase.h"

#include "database/dbaccess.h"
#include "foundation/ansi.h"
#include "foundation/datetime.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <algorithm>

// Only datasourceBase_initialize sets this back to false; the destructor leaves it as it is.
bool datasourceBase_doProcessMessages = false;

namespace {

// While this is null, GetDefaultDatasource gives no datasource for any file.
TDatasourceFactory g_stGeometryFactory = nullptr;

const QString stGeometryClass = QStringLiteral("stgeometry");

// The extension is compared with folded case, and the file must also exist on disk.
bool isKdsFile(const QString& fileName)
{
    return text_sameText(fileFunc_extractFileExt(fileName), u".kds") && fileFunc_fileExists(fileName);
}

// The first line of a text file ('' when it has none).
QString firstLine(const QString& fileName)
{
    TStringList lines;
    lines.setText(ansi_readFile(fileName));
    return lines.at(0);
}

// The value of key among the blank-separated name=value items of line, one pair of enclosing quotes
// removed; '' when the key is missing.
QString itemValue(const QString& line, QStringView key)
{
    // The loop runs over every item, so when a key appears twice the last one wins; an item
    // without "=" is ignored even when its name matches.
    QString result;
    const QStringList items = line.split(u' ', Qt::SkipEmptyParts);
    for (const QString& item : items) {
        QString name, value;
        strings_splitNameValue(item, name, value);
        if (item.contains(u'=') && text_sameText(name, key))
            result = strings_removeQuotes(value);
    }
    return result;
}

// Whether PostGIS is installed in the database of an open PostgreSQL connection.
bool hasPostgis(sql::Connection& connection)
{
    // A closed connection or another database kind answers false without running a query.
    if (!connection.isOpen() || connection.kind() != sql::Kind::PostgreSql)
        return false;
    sql::Rows rows;
    if (!connection.query(QStringLiteral("SELECT count(*) FROM pg_extension WHERE extname = ?"),
                          {QStringLiteral("postgis")}, rows))
        return false;
    return rows.value(0, 0).toLongLong() > 0;
}

bool isStGeometryEntry(const TDatasourceConnection& entry)
{
    // All three must hold: the workspace class (folded) is "stgeometry", PostGIS was found when
    // the entry was made, and the connection is still open.
    return text_sameText(entry.Workspacetype, stGeometryClass) && entry.hasPostgis && entry.isOpen();
}

} // namespace

void datasourceBase_setStGeometryFactory(TDatasourceFactory factory)
{
    g_stGeometryFactory = factory;
}

void datasourceBase_initialize()
{
    datasourceBase_doProcessMessages = false;
    g_stGeometryFactory = nullptr;
}

TDatasourceBase::TDatasourceBase()
{
    datasourceBase_doProcessMessages = true;
}

TDatasourceBase::~TDatasourceBase() = default;

std::unique_ptr<TDatasourceBase> TDatasourceBase::GetDefaultDatasource(const QString& fileName)
{
    if (g_stGeometryFactory && IsStGeometryWorkspace(fileName))
        return g_stGeometryFactory();
    return nullptr;
}

bool TDatasourceBase::IsStGeometryWorkspace(const QString& filename)
{
    // The cache is asked first, so an entry made earlier (by any source) decides without reading
    // the file again.
    const int index = datasourceMdb_findConnection(filename);
    if (index >= 0)
        return isStGeometryEntry(datasourceMdb_connections[size_t(index)]);
    if (!isKdsFile(filename))
        return false;
    // Only a definition that names the ST_Geometry class is opened. GetConnection then caches the
    // entry, so the load that follows reuses it.
    if (!text_sameText(itemValue(firstLine(filename), u"workspaceclass"), stGeometryClass))
        return false;
    return isStGeometryEntry(GetConnection(filename, true));
}

bool TDatasourceBase::SaveModifiedElements(TGeoSet& geoSet, int layerIndex)
{
    if (layerIndex < 0 || size_t(layerIndex) >= geoSet.aLayers.size())
        return false;
    bool saved = true;
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    // The lower of elementCount and the stored elements bounds the loop, so a count larger than
    // the vector reads nothing past its end.
    const int count = std::min<int>(layer.elementCount, int(layer.aElements.size()));
    for (int i = 0; i < count; ++i)
        if (geoSet.aLayers[size_t(layerIndex)].aElements[size_t(i)].isModified)
            saved = SaveModifiedElement(geoSet, layerIndex, i) && saved;
    return saved;
}

bool TDatasourceBase::SaveModifiedElement(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    if (layerIndex < 0 || size_t(layerIndex) >= geoSet.aLayers.size())
        return false;
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    if (elemIndex < 0 || elemIndex >= layer.elementCount || size_t(elemIndex) >= layer.aElements.size())
        return false;
    const TElement& element = layer.aElements[size_t(elemIndex)];
    if (!element.isModified)
        return true;
    bool written;
    // Deletion is tested first, so a deleted element that was never stored (object id 0 or less)
    // still goes to deleteElement.
    if (element.isDeleted)
        written = deleteElement(geoSet, layerIndex, elemIndex);
    else if (element.objectId <= 0)
        written = insertElement(geoSet, layerIndex, elemIndex);
    else
        written = updateElement(geoSet, layerIndex, elemIndex, true, true);
    // Without direct commit the routines above only record the change, so the result is false
    // whatever they returned.
    if (!FIsDirectDbCommit) {
        // The change only went on the pending list, which nothing writes later.
        debugMessage_write(QStringLiteral("datasourceBase"), 2,
                           QStringLiteral("not saved: layer=%1 elem=%2 (direct commit is off)")
                               .arg(layerIndex)
                               .arg(elemIndex));
        return false;
    }
    return written;
}

TDatasourceConnection TDatasourceBase::GetConnection(const QString& dbFilename, bool doOpenIfNotExists)
{
    const int index = datasourceMdb_findConnection(dbFilename);
    // A hit returns a copy of the entry: counter changes made on the result do not reach the
    // cache.
    if (index >= 0)
        return datasourceMdb_connections[size_t(index)];
    TDatasourceConnection entry;
    entry.dbFilename = datasourceMdb_connectionKey(dbFilename);
    // This entry is not stored, so a later call with doOpenIfNotExists still makes and opens one.
    if (!doOpenIfNotExists)
        return entry;
    // A .kds entry replaces "unknown" with its workspaceclass item, which is '' when the line has
    // none.
    entry.Workspacetype = QStringLiteral("unknown");
    if (isKdsFile(dbFilename)) {
        const QString definition = firstLine(dbFilename);
        entry.Qualifier = itemValue(definition, u"qualifier");
        entry.Workspacetype = itemValue(definition, u"workspaceclass");
        // An empty first line still gets a cached entry, without a connection; it is never opened
        // later.
        if (!definition.isEmpty()) {
            entry.connection = std::make_shared<sql::Connection>();
            // Relative files of the definition are found beside the definition file.
            dbAccess_currentDefinitionFile = dbFilename;
            dbAccess_openConnection(*entry.connection, definition, true);
            entry.hasPostgis = hasPostgis(*entry.connection);
        }
    }
    // The entry is stored even when the open failed, so later lookups return it unopened instead
    // of retrying.
    datasourceMdb_connections.push_back(entry);
    return entry;
}

TColumn TDatasourceBase::getLayerColumn(const TLayer& layer, const QString& colName)
{
    TColumn result;
    for (const TColumn& column : layer.aColumns)
        if (text_sameText(column.name, colName))
            result = column;
    return result;
}

bool TDatasourceBase::hasLayerColumn(const TLayer& layer, const QString& colName)
{
    return !getLayerColumn(layer, colName).name.isEmpty();
}

void TDatasourceBase::setStampValues(const TLayer& layer, TStringList& values, const QString& userColName,
                                     const QString& dateTimeColName, const QString& dateColName)
{
    // A single time is taken for all stamps, so the date and date-time columns agree with each
    // other.
    const TDateTime now = dateTime_now();
    const TColumn dateTimeColumn = getLayerColumn(layer, dateTimeColName);
    if (!dateTimeColumn.name.isEmpty())
        values.setValue(text_upperAZ(dateTimeColumn.name), FormatDateTime(u"yyyymmdd.hhnnss", now));
    const TColumn dateColumn = getLayerColumn(layer, dateColName);
    if (!dateColumn.name.isEmpty())
        values.setValue(text_upperAZ(dateColumn.name), FormatDateTime(u"yyyymmdd", now));
    const TColumn userColumn = getLayerColumn(layer, userColName);
    if (!userColumn.name.isEmpty())
        values.setValue(text_upperAZ(userColumn.name), strings_getEnvironmentVariable(u"username"));
}

void TDatasourceBase::traceSql(const QString& sqlStr)
{
    // Level 3 under "datasourceBase", the level and module stated in the header for SQL traces.
    debugMessage_write(QStringLiteral("datasourceBase"), 3, QStringLiteral("sqlStr=") + sqlStr);
}
