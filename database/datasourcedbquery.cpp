// Query layers fetched on demand and the joins of layers to join tables.

#include "database/datasourcedbquery.h"

#include "database/datasourcemdb.h"
#include "database/datasourcetext.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geofunctionparser.h"
#include "geodata/postload.h"

#include <QHash>
#include <algorithm>

std::vector<TQueryConnection> datasourceDbQuery_connections;

namespace {

const QString kModule = QStringLiteral("datasourceDbQuery");

// The value of a "name=value" parameter among params (name A-Z folded); '' when absent.
QString paramValue(const TStringList& params, QStringView name)
{
    for (qsizetype i = 0; i < params.count(); ++i) {
        const QString& p = params.at(i);
        const qsizetype eq = p.indexOf(u'=');
        if (eq >= 0 && text_sameText(QStringView(p).first(eq).trimmed(), name))
            return p.mid(eq + 1).trimmed();
    }
    return QString();
}

// The statement of sqlText with $(qualifier) replaced and each load-value placeholder (with the single
// quotes around it, when there are) turned into a "?" whose value goes into values, in order.
QString prepareStatement(const QString& sqlText, const QString& qualifier, const QString& value1,
                         const QString& value2, QVariantList& values)
{
    const QString withQualifier = strings_replaceAll(sqlText, u"$(qualifier)",
                                                     qualifier.isEmpty() ? QString() : qualifier + u'.', false);
    static const QString names[2] = {QStringLiteral("[queryLoadValue1]"), QStringLiteral("[queryLoadValue2]")};
    const QString* loadValues[2] = {&value1, &value2};
    QString out;
    qsizetype i = 0;
    const qsizetype n = withQualifier.size();
    while (i < n) {
        int which = -1;
        bool quoted = false;
        for (int k = 0; k < 2 && which < 0; ++k) {
            if (withQualifier.at(i) == u'\'' && QStringView(withQualifier).sliced(i + 1).startsWith(names[k])
                && i + 1 + names[k].size() < n && withQualifier.at(i + 1 + names[k].size()) == u'\'') {
                which = k;
                quoted = true;
            } else if (QStringView(withQualifier).sliced(i).startsWith(names[k])) {
                which = k;
            }
        }
        if (which < 0) {
            out += withQualifier.at(i);
            ++i;
            continue;
        }
        out += u'?';
        values.append(*loadValues[which]);
        i += names[which].size() + (quoted ? 2 : 0);
    }
    return out;
}

} // namespace

void datasourceDbQuery_initialize()
{
    datasourceDbQuery_connections.clear();
}

void datasourceDbQuery_freeConnections()
{
    datasourceDbQuery_connections.clear();
}

int datasourceDbQuery_getConnectionIndex(const QString& queryFile, bool doCreate)
{
    const QString key = fileFunc_normalizedPath(queryFile);
    for (size_t i = 0; i < datasourceDbQuery_connections.size(); ++i)
        if (fileFunc_normalizedPath(datasourceDbQuery_connections[i].queryDefFilename) == key)
            return int(i);
    if (!doCreate)
        return -1;
    debugMessage_write(kModule, 3, QStringLiteral("get query connection: file=") + queryFile);
    TQueryConnection entry;
    entry.queryDefFilename = queryFile;
    try {
        if (fileFunc_fileExists(queryFile))
            strings_loadAnsiTextFile(entry.slList, fileFunc_findExistingFile(queryFile));
    } catch (...) {
        entry.slList.clear();
    }
    const QString dbName = entry.slList.value(u"dbfilename");
    if (!dbName.isEmpty())
        entry.dbFilename = fileFunc_findFileInPaths(dbName, fileFunc_extractFileDir(queryFile), true);
    if (!entry.dbFilename.isEmpty() && fileFunc_fileExists(entry.dbFilename)) {
        const int index = datasourceMdb_getConnectionIndex(entry.dbFilename, true);
        if (index >= 0)
            entry.connection = datasourceMdb_connections[size_t(index)].connection;
        entry.Qualifier = datasourceMdb_getQualifier(entry.dbFilename);
        debugMessage_write(kModule, 3, QStringLiteral("  qualifier=") + entry.Qualifier);
    }
    datasourceDbQuery_connections.push_back(std::move(entry));
    return int(datasourceDbQuery_connections.size()) - 1;
}

void datasourceDbQuery_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileNameIn)
{
    QString fileName = fileNameIn;
    const IDebugFuncGuard guard = debugMessage_createFuncGuard(
        kModule, 1, QStringLiteral("loadLayer layer=%1 file=%2").arg(layerIndex).arg(fileName));
    LoadingScope loading;
    debugMessage_setProgressText(datasourceText_load(601, QStringLiteral("Lade Daten...")));
    try {
        if (layerIndex >= 0) {
            const TLayer* layer = geoData_layer(geoSet, layerIndex);
            if (!layer)
                return;
            fileName = layer->dataFilename;
        }
        if (!fileFunc_fileExists(fileName))
            return;
        const int idx = datasourceDbQuery_getConnectionIndex(fileName, true);
        debugMessage_setProgressText(datasourceText_fmt(602, {fileName}, QStringLiteral("Lade Daten...  (%s)")));
        const TStringList lines = datasourceDbQuery_connections[size_t(idx)].slList;
        if (layerIndex < 0) {
            layerIndex = geoData_addLayer(geoSet);
            TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
            layer.layerName = fileFunc_extractFileName(fileName);
            layer.tableName = lines.value(u"tablename");
            if (layer.tableName.isEmpty()) {
                const QString ext = fileFunc_extractFileExt(layer.layerName);
                layer.tableName = layer.layerName.left(layer.layerName.size() - ext.size());
            }
            layer.dataFilename = fileName;
        }
        TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
        layer.graphicType = gtAttr;
        layer.aColumns.clear();
        for (qsizetype i = 0; i < lines.count(); ++i) {
            QString keyword;
            TStringList params;
            strings_parseKeywordLine(lines.at(i), keyword, params);
            if (!text_sameText(keyword, u"column") || params.isEmpty())
                continue;
            TColumn column;
            column.name = params.at(0);
            column.colType = params.at(1);
            layer.aColumns.push_back(column);
        }
        geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
        geoSet.aLayers[size_t(layerIndex)].isInvalidData = false;
    } catch (const std::exception& ex) {
        debugMessage_write(kModule, 1, QStringLiteral("SQL-Error (%1): ").arg(QString::fromUtf8(ex.what())));
    } catch (...) {
        debugMessage_write(kModule, 1, QStringLiteral("SQL-Error (): "));
    }
}

void datasourceDbQuery_loadQuery(TGeoSet& geoSet, int layerIndex, const QString& value1, const QString& value2)
{
    LoadingScope loading;
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer)
        return;
    QString statement;
    try {
        const int idx = datasourceDbQuery_getConnectionIndex(layer->dataFilename, true);
        TQueryConnection& entry = datasourceDbQuery_connections[size_t(idx)];
        if (!entry.connection)
            return;
        const QString original = entry.slList.value(u"sqlvaluequery");
        QVariantList values;
        statement = prepareStatement(original, entry.Qualifier, value1, value2, values);
        QString executedKey = statement;
        for (const QVariant& v : values) {
            executedKey += u'\x1f';
            executedKey += v.toString();
        }
        if (entry.executedQueries.contains(executedKey))
            return;
        debugMessage_write(kModule, 3, QStringLiteral("loadQuery querylayer=%1 queryLoadValue1=%2 queryLoadValue2=%3")
                                           .arg(layerIndex)
                                           .arg(value1, value2));
        debugMessage_write(kModule, 3, QStringLiteral("query sql ori: ") + original);
        debugMessage_write(kModule, 3, QStringLiteral("query sql exe: ") + statement);
        entry.executedQueries.insert(executedKey);

        // The connection entry may go away while templates run (a nested load): keep it alive.
        const std::shared_ptr<sql::Connection> connection = entry.connection;
        sql::Rows rows;
        if (!connection->query(statement, values, rows)) {
            debugMessage_write(kModule, 3, QStringLiteral("SQL-Error (%1): %2").arg(connection->lastError(), statement));
            return;
        }
        if (rows.count() == 0)
            return;
        debugMessage_setProgressMax(rows.count());
        debugMessage_setProgressText(datasourceText_fmt(602, {layer->tableName}, QStringLiteral("Lade Daten...  (%s)")));
        // fieldCalc lines: target column and formula.
        std::vector<std::pair<int, QString>> calcs;
        for (qsizetype i = 0; i < datasourceDbQuery_connections[size_t(idx)].slList.count(); ++i) {
            QString keyword;
            TStringList params;
            strings_parseKeywordLine(datasourceDbQuery_connections[size_t(idx)].slList.at(i), keyword, params);
            if (!text_sameText(keyword, u"fieldCalc") || params.isEmpty())
                continue;
            const int col = geoData_getColIndex(geoSet, layerIndex, paramValue(params, u"targetColname"));
            if (col >= 0)
                calcs.emplace_back(col, paramValue(params, u"formula"));
        }
        for (int r = 0; r < rows.count(); ++r) {
            const int e = geoData_addElement(geoSet, layerIndex, true, rows.count());
            if (e < 0)
                break;
            TLayer& l = geoSet.aLayers[size_t(layerIndex)];
            const int columns = int(l.aColumns.size());
            for (int i = 0; i < columns; ++i)
                geoData_setValue(l.aElements[size_t(e)], i, rows.text(r, i));
            for (const auto& [col, formula] : calcs) {
                const QString value = geoFunctionParser_parseLabelStringRow(geoSet, formula, layerIndex, e);
                geoData_setValue(geoSet.aLayers[size_t(layerIndex)].aElements[size_t(e)], col, value);
            }
            debugMessage_setProgressPosition(r + 1);
        }
        debugMessage_setProgressPosition(0);
        debugMessage_setProgressText(QString());
    } catch (const std::exception& ex) {
        debugMessage_write(kModule, 3, QStringLiteral("SQL-Error (%1): %2").arg(QString::fromUtf8(ex.what()), statement));
    } catch (...) {
        debugMessage_write(kModule, 3, QStringLiteral("SQL-Error (): ") + statement);
    }
}

// ---- joins ---------------------------------------------------------------------------------------------

namespace {

// The key of an element: its values at the two columns joined by "#" ('' when both are empty).
QString elementKey(const TElement& element, int col1, int col2)
{
    const QString k1 = col1 >= 0 ? geoData_getValue(element, col1) : QString();
    const QString k2 = col2 >= 0 ? geoData_getValue(element, col2) : QString();
    if (k1.isEmpty() && k2.isEmpty())
        return QString();
    return k1 + u'#' + k2;
}

} // namespace

void geoJoinedData_joinLayer(TGeoSet& geoSet, int layerIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer)
        return;
    for (int i = 0; i < layer->elementCount && size_t(i) < layer->aElements.size(); ++i)
        layer->aElements[size_t(i)].joinedElemIndex = -1;
    if (layer->joinTablename.isEmpty())
        return;
    const int j = geoData_getLayerIndex(geoSet, layer->joinTablename, true);
    if (j < 0)
        return;
    const int b = geoData_getColIndex(geoSet, layerIndex, layer->dataColLink1);
    const int c = geoData_getColIndex(geoSet, layerIndex, layer->dataColLink2);
    const int d = geoData_getColIndex(geoSet, j, geoSet.aLayers[size_t(layerIndex)].joinColLink1);
    const int e = geoData_getColIndex(geoSet, j, geoSet.aLayers[size_t(layerIndex)].joinColLink2);
    if ((b < 0 && c < 0) || (d < 0 && e < 0))
        return;
    const bool isQueryTable = text_endsWithFolded(geoSet.aLayers[size_t(j)].dataFilename, u".qry");

    // The key index: the first element of each key, once as written and once with A to Z folded (the
    // search after a fetch ignores the letter case).
    QHash<QString, int> keys;
    QHash<QString, int> foldedKeys;
    auto addKeys = [&](int from) {
        const TLayer& joinLayer = geoSet.aLayers[size_t(j)];
        for (int i = from; i < joinLayer.elementCount && size_t(i) < joinLayer.aElements.size(); ++i) {
            const TElement& el = joinLayer.aElements[size_t(i)];
            if (el.isDeleted)
                continue;
            const QString key = elementKey(el, d, e);
            if (key.isEmpty())
                continue;
            keys.insert(key, std::min(i, keys.value(key, i)));
            const QString folded = text_lowerAZ(key);
            foldedKeys.insert(folded, std::min(i, foldedKeys.value(folded, i)));
        }
    };
    addKeys(0);

    const int count = geoSet.aLayers[size_t(layerIndex)].elementCount;
    for (int i = 0; i < count; ++i) {
        const TElement& el = geoSet.aLayers[size_t(layerIndex)].aElements[size_t(i)];
        if (el.isDeleted)
            continue;
        const QString k1 = b >= 0 ? geoData_getValue(el, b) : QString();
        const QString k2 = c >= 0 ? geoData_getValue(el, c) : QString();
        if (k1.isEmpty() && k2.isEmpty())
            continue;
        const QString key = k1 + u'#' + k2;
        int found = keys.value(key, -1);
        if (found < 0 && isQueryTable) {
            const int before = geoSet.aLayers[size_t(j)].elementCount;
            datasourceDbQuery_loadQuery(geoSet, j, k1, k2);
            if (geoSet.aLayers[size_t(j)].elementCount > before)
                addKeys(before);
            found = foldedKeys.value(text_lowerAZ(key), -1);
        }
        if (found >= 0)
            geoSet.aLayers[size_t(layerIndex)].aElements[size_t(i)].joinedElemIndex = found;
    }
}
