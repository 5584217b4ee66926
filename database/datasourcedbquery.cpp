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
#include "platform/sqltext.h"

#include <QHash>
#include <algorithm>

// Holds one entry per .qry file. The indexes handed out by getConnectionIndex stay valid until
// initialize or freeConnections clears the vector, but references into it are invalidated by any
// push_back.
std::vector<TQueryConnection> datasourceDbQuery_connections;

namespace {

const QString kModule = QStringLiteral("datasourceDbQuery");

// The value of a "name=value" parameter among params (name A-Z folded); '' when absent.
QString paramValue(const TStringList& params, QStringView name)
{
    // Returns the value of the first parameter whose trimmed name matches. For example, params
    // {"targetColname = Name", "formula=[x]"} asked for "targetColname" give "Name".
    for (qsizetype i = 0; i < params.count(); ++i) {
        const QString& p = params.at(i);
        const qsizetype eq = p.indexOf(u'=');
        if (eq >= 0 && text_sameText(QStringView(p).first(eq).trimmed(), name))
            return p.mid(eq + 1).trimmed();
    }
    return QString();
}

const QString kLoadValueNames[2] = {QStringLiteral("[queryLoadValue1]"), QStringLiteral("[queryLoadValue2]")};

// The placeholder at pos of text: 0 or 1, -1 when none starts there.
int placeholderAt(QStringView text, qsizetype pos)
{
    // Both placeholder names are tried at pos. Neither is a prefix of the other, so at most one
    // can match.
    for (int k = 0; k < 2; ++k)
        if (text.sliced(pos).startsWith(kLoadValueNames[k]))
            return k;
    return -1;
}

// A string literal holding placeholders, with each of them bound: the literal is split into its pieces
// joined by "||" with a "?" for each placeholder ('ab[queryLoadValue1]%' gives ('ab' || ? || '%'));
// a literal that is the placeholder alone gives "?". literal is the token's text (prefix and quotes
// included); empty pieces are left out.
QString boundLiteral(QStringView literal, const QString* loadValues[2], QVariantList& values)
{
    // open is the first quote. prefix keeps everything up to and including it ("E'" for an escape
    // string), so each split piece stays the same kind of literal. body drops the opening and
    // closing quotes.
    const qsizetype open = literal.indexOf(u'\'');
    const QStringView prefix = literal.first(open + 1);  // "'" or "E'"
    const QStringView body = literal.sliced(open + 1, literal.size() - open - 2);
    QStringList parts;
    QString piece;
    auto flush = [&] {
        if (!piece.isEmpty())
            parts << prefix.toString() + piece + u'\'';
        piece.clear();
    };
    // Characters collect in piece until a placeholder starts. Then the piece is closed as its own
    // literal, a "?" is added, and its value is appended, so the values keep the order of the "?"
    // marks. For example, body "ab[queryLoadValue1]%" gives 'ab', ?, '%' and one value.
    for (qsizetype i = 0; i < body.size();) {
        const int which = placeholderAt(body, i);
        if (which < 0) {
            piece += body[i++];
            continue;
        }
        flush();
        parts << QStringLiteral("?");
        values.append(*loadValues[which]);
        i += kLoadValueNames[which].size();
    }
    flush();
    // A literal that held only the placeholder gives a bare "?", without parentheses or
    // concatenation.
    if (parts.size() == 1 && parts.first() == QLatin1String("?"))
        return parts.first();
    return u'(' + parts.join(QStringLiteral(" || ")) + u')';
}

// The statement of sqlText with $(qualifier) replaced and each load-value placeholder turned into a
// "?" whose value goes into values, in order: a placeholder standing alone, and one inside a string
// literal (the literal split around it). Placeholders in comments and quoted names stay as they are.
QString prepareStatement(const QString& sqlText, const QString& qualifier, const QString& value1,
                         const QString& value2, QVariantList& values)
{
    // The qualifier gets a trailing dot, so "$(qualifier)roads" becomes "gis.roads" for qualifier
    // "gis". An empty qualifier removes the macro entirely.
    const QString text = strings_replaceAll(sqlText, u"$(qualifier)", qualifier.isEmpty() ? QString() : qualifier + u'.',
                                            false);
    // Values are bound as text, an empty one included (a null string would bind NULL).
    const QString text1 = value1.isNull() ? QStringLiteral("") : value1;
    const QString text2 = value2.isNull() ? QStringLiteral("") : value2;
    const QString* loadValues[2] = {&text1, &text2};
    QString out;
    // The statement is rebuilt token by token, so placeholders inside comments are copied
    // unchanged. Values are appended in token order, which is the order of the "?" marks in out.
    for (const sql::Token& t : sql::tokenize(text)) {
        const QStringView token = QStringView(text).sliced(t.start, t.length);
        int which = -1;
        // A bracketed placeholder is tokenised as a quoted name. It is replaced only when the
        // token is exactly the placeholder, so a longer bracketed name that merely starts with it
        // stays as written.
        if (t.kind == sql::TokenKind::QuotedName && (which = placeholderAt(token, 0)) >= 0
            && token.size() == kLoadValueNames[which].size()) {
            out += u'?';
            values.append(*loadValues[which]);
        } else if (t.kind == sql::TokenKind::String && t.complete
                   && (token.contains(kLoadValueNames[0]) || token.contains(kLoadValueNames[1]))) {
            out += boundLiteral(token, loadValues, values);
        } else {
            out += token;
        }
    }
    return out;
}

// The user is told of a failed fetch once per statement of a query connection (a join asks for many
// keys with the same statement).
void reportFailedFetch(TQueryConnection& entry, const QString& statement, const QString& error)
{
    debugMessage_write(kModule, 3, QStringLiteral("SQL-Error (%1): %2").arg(error, statement));
    // The trace line is written for every failure. The user message is shown only for the first
    // failure of each statement text within this entry.
    if (entry.reportedFailures.contains(statement))
        return;
    entry.reportedFailures.insert(statement);
    debugMessage_showUserMessage(QStringLiteral("Abfrage aus \"%1\" fehlgeschlagen:\r\n%2\r\n\r\nError: %3")
                                     .arg(entry.queryDefFilename, statement, error));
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
    // Paths are compared after normalising, so two spellings of the same file share one entry. The
    // search is linear over all entries.
    const QString key = fileFunc_normalizedPath(queryFile);
    for (size_t i = 0; i < datasourceDbQuery_connections.size(); ++i)
        if (fileFunc_normalizedPath(datasourceDbQuery_connections[i].queryDefFilename) == key)
            return int(i);
    if (!doCreate)
        return -1;
    debugMessage_write(kModule, 3, QStringLiteral("get query connection: file=") + queryFile);
    TQueryConnection entry;
    entry.queryDefFilename = queryFile;
    // A missing or unreadable file leaves slList empty. The entry is still created, with no
    // database and a null connection.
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
        // The database connection comes from the shared cache. Without an index the connection
        // stays null, and loadQuery then returns without fetching.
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
        // doCreate is true, so idx always names an entry here.
        const int idx = datasourceDbQuery_getConnectionIndex(fileName, true);
        debugMessage_setProgressText(datasourceText_fmt(602, {fileName}, QStringLiteral("Lade Daten...  (%s)")));
        // The lines are copied, so the loop below does not depend on the entry staying in place
        // while the vector changes.
        const TStringList lines = datasourceDbQuery_connections[size_t(idx)].slList;
        // For a new layer, the table name comes from tablename=, else from the file name without
        // its extension ("roads.qry" gives "roads").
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
        // Columns are rebuilt from the column lines in file order: the first parameter is the name
        // and the second the type.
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
        // The layer is marked valid only when nothing above threw.
        geoSet.aLayers[size_t(layerIndex)].isInvalidData = false;
    } catch (const std::exception& ex) {
        // An exception is only traced. The layer keeps whatever was set before it.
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
        // Without a database connection nothing is fetched and nothing is recorded as executed.
        if (!entry.connection)
            return;
        const QString original = entry.slList.value(u"sqlvaluequery");
        QVariantList values;
        statement = prepareStatement(original, entry.Qualifier, value1, value2, values);
        // The key joins the statement and each bound value with a 0x1F separator. The same
        // statement with different values therefore counts as a different fetch: "... = ?" with
        // value "A1" gives "... = ?\x1fA1".
        QString executedKey = statement;
        for (const QVariant& v : values) {
            executedKey += u'\x1f';
            executedKey += v.toString();
        }
        // A fetch that already succeeded for this entry is skipped, so a join whose key repeats
        // triggers no repeated query.
        if (entry.executedQueries.contains(executedKey))
            return;
        debugMessage_write(kModule, 3, QStringLiteral("loadQuery querylayer=%1 queryLoadValue1=%2 queryLoadValue2=%3")
                                           .arg(layerIndex)
                                           .arg(value1, value2));
        debugMessage_write(kModule, 3, QStringLiteral("query sql ori: ") + original);
        debugMessage_write(kModule, 3, QStringLiteral("query sql exe: ") + statement);
        // Text holding more than one statement is refused and reported like a failed fetch, and it
        // is not recorded.
        if (!sql::isSingleStatement(statement)) {
            reportFailedFetch(entry, statement, QStringLiteral("more than one statement"));
            return;
        }

        // The connection entry may go away while templates run (a nested load): keep it alive.
        const std::shared_ptr<sql::Connection> connection = entry.connection;
        sql::Rows rows;
        // After the query, the entry is reached by index instead of through entry, because the
        // vector may have been changed meanwhile.
        if (!connection->query(statement, values, rows)) {
            // Not taken as done: a later join asks again.
            reportFailedFetch(datasourceDbQuery_connections[size_t(idx)], statement, connection->lastError());
            return;
        }
        // Recorded only after success. An empty result also counts as done, so a key the database
        // lacks is not asked for again.
        datasourceDbQuery_connections[size_t(idx)].executedQueries.insert(executedKey);
        if (rows.count() == 0)
            return;
        debugMessage_setProgressMax(rows.count());
        debugMessage_setProgressText(datasourceText_fmt(602, {layer->tableName}, QStringLiteral("Lade Daten...  (%s)")));
        // fieldCalc lines: target column and formula.
        std::vector<std::pair<int, QString>> calcs;
        // Target columns are resolved once before the row loop. A fieldCalc line whose target
        // column is missing from the layer is dropped.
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
            // Each row becomes a new element. A negative index ends the loop and keeps the
            // elements already added.
            const int e = geoData_addElement(geoSet, layerIndex, true, rows.count());
            if (e < 0)
                break;
            TLayer& l = geoSet.aLayers[size_t(layerIndex)];
            const int columns = int(l.aColumns.size());
            // Values fill columns by position: layer column i gets field i of the row, for every
            // column of the layer.
            for (int i = 0; i < columns; ++i)
                geoData_setValue(l.aElements[size_t(e)], i, rows.text(r, i));
            // Formulas run after all plain columns of the element are set, so they can read those
            // values. They run in file order, so a later formula also sees the result of an
            // earlier one.
            for (const auto& [col, formula] : calcs) {
                const QString value = geoFunctionParser_parseLabelStringRow(geoSet, formula, layerIndex, e);
                geoData_setValue(geoSet.aLayers[size_t(layerIndex)].aElements[size_t(e)], col, value);
            }
            debugMessage_setProgressPosition(r + 1);
        }
        // Progress is cleared only on the normal path. An exception leaves it as it was.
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
    // A missing column (index -1) gives '' for its side, so values "12" and "" give "12#". Both
    // sides empty give '', which the callers skip.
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
    // Every link is reset first, so elements end at -1 when no match is found, including on the
    // early returns below.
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
    // The join needs at least one usable link column on each side.
    if ((b < 0 && c < 0) || (d < 0 && e < 0))
        return;
    // Only a join table loaded from a .qry file can fetch keys it lacks.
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
            // value(key, i) returns i when the key is absent, and min keeps the earlier index when
            // the key repeats. Each key therefore maps to its lowest element index, also when
            // addKeys runs again from a later start.
            keys.insert(key, std::min(i, keys.value(key, i)));
            const QString folded = text_lowerAZ(key);
            foldedKeys.insert(folded, std::min(i, foldedKeys.value(folded, i)));
        }
    };
    addKeys(0);

    // count is read once. Fetches append only to the join table, which has its own count.
    const int count = geoSet.aLayers[size_t(layerIndex)].elementCount;
    for (int i = 0; i < count; ++i) {
        const TElement& el = geoSet.aLayers[size_t(layerIndex)].aElements[size_t(i)];
        if (el.isDeleted)
            continue;
        // The key is built as in elementKey, so a key with one empty part still matches, for
        // example "12#".
        const QString k1 = b >= 0 ? geoData_getValue(el, b) : QString();
        const QString k2 = c >= 0 ? geoData_getValue(el, c) : QString();
        if (k1.isEmpty() && k2.isEmpty())
            continue;
        const QString key = k1 + u'#' + k2;
        int found = keys.value(key, -1);
        // On a miss against a query table, the two key parts become the load values. Elements
        // appended by the fetch are indexed starting from the old count. For example, a miss on
        // "ab#" that fetches a row keyed "AB#" is then found as folded "ab#".
        if (found < 0 && isQueryTable) {
            const int before = geoSet.aLayers[size_t(j)].elementCount;
            datasourceDbQuery_loadQuery(geoSet, j, k1, k2);
            if (geoSet.aLayers[size_t(j)].elementCount > before)
                addKeys(before);
            // After a fetch only the folded map is searched, so a match that differs in letter
            // case still links.
            found = foldedKeys.value(text_lowerAZ(key), -1);
        }
        if (found >= 0)
            geoSet.aLayers[size_t(layerIndex)].aElements[size_t(i)].joinedElemIndex = found;
    }
}
