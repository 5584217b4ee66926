// Layers from SQL databases of the product schema, the shared connection cache, value lists from
// kv_lookup, the "sql" template function and the list of pending element changes.

#include "database/datasourcemdb.h"

#include "database/datasourcetext.h"
#include "database/dbaccess.h"
#include "database/dbmetainfo.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/stringcoding.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geofunctionparser.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

// Loads a table of an SQL database into a layer of a geo set, keeping one connection per
// normalized database path in this process-wide cache, which the load, the lookup reader, the
// "sql" template function and the change list share. datasourceMdb_loadLayer opens the file
// through ReaderOpening, takes or opens the cached connection and hands the layer to SqlTableLoad,
// whose run method builds and runs its queries in a fixed order and turns each result row into an
// element with its column values and points. Geometry comes either from a blob of fixed-size point
// records or from a ';'-separated text that may be fetched in pieces. datasourceMdb_initialize
// empties the caches and the change list and registers the sql callback with the function parser.
// Pending element changes live in a buffer whose used part datasourceMdb_changeCount counts.
std::vector<TDatasourceConnection> datasourceMdb_connections;
// Slots for pending changes; only the first datasourceMdb_changeCount entries are in use, the rest
// is spare room left by growing in steps of 1000.
std::vector<TMdbChangeBuffer> datasourceMdb_changeBuffer;
int datasourceMdb_changeCount = 0;

namespace {

const QString kModule = QStringLiteral("datasourceMdb");

// name=1 or name=0 per file asked about.
TStringList g_isMdbFileCache;

// A failure of the load after the connection was taken: ends the load with its trace.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A statement built with the layer's where clause (from a legend file) runs only as one statement.
void requireSingleStatement(const QString& sqlText)
{
    // A statement that dbAccess_isSingleStatement rejects is not run; the LoadError ends the load
    // and is caught and logged in datasourceMdb_loadLayer.
    if (!dbAccess_isSingleStatement(sqlText))
        throw LoadError("more than one statement");
}

QString usedLanguage()
{
    // Falls back to "de" when there is no Language object or it reports an empty language; the
    // result is compared with kv_lookup.language_code.
    const QString lang = Language ? Language->UsedLanguage() : QString();
    return lang.isEmpty() ? QStringLiteral("de") : lang;
}

// The value of key in a definition line as it is written: the key in small letters only, the value in
// double or single quotes or up to the next blank, character escapes left as they are.
QString rawDefinitionValue(const QString& line, const QString& key)
{
    // Example: in `name qualifier = 'abc' x` the key is found, the blanks around '=' are skipped
    // and abc is returned; an unclosed quote yields the rest of the line.
    qsizetype from = 0;
    while (true) {
        const qsizetype at = line.indexOf(key, from);
        if (at < 0)
            return QString();
        qsizetype i = at + key.size();
        while (i < line.size() && line[i] == u' ')
            ++i;
        if (i < line.size() && line[i] == u'=') {
            ++i;
            while (i < line.size() && line[i] == u' ')
                ++i;
            if (i < line.size() && (line[i] == u'"' || line[i] == u'\'')) {
                const QChar quote = line[i];
                const qsizetype end = line.indexOf(quote, i + 1);
                return end < 0 ? line.mid(i + 1) : line.mid(i + 1, end - i - 1);
            }
            // An unquoted value ends at the next blank or at the end of the line, so an '=' at the
            // very end gives ''.
            qsizetype end = i;
            while (end < line.size() && line[end] != u' ')
                ++end;
            return line.mid(i, end - i);
        }
        // The key was not followed by '='; searching again one character on finds a later
        // occurrence, and the loop returns '' once none is left.
        from = at + 1;
    }
}

// The name as the database spells it among names (A-Z folded); '' when it is not there.
QString findName(const QStringList& names, const QString& name)
{
    // Returns the first match, so of two names differing only in case the earlier one in the list
    // wins.
    for (const QString& n : names)
        if (text_sameText(n, name))
            return n;
    return QString();
}

// A table name as SQL text: each part of a qualified name quoted.
QString quoteTableName(const QString& name)
{
    // Example: "s.t" becomes quoteIdentifier("s") + "." + quoteIdentifier("t"); a name without a
    // dot is a single part.
    const QStringList parts = name.split(u'.');
    QStringList quoted;
    for (const QString& p : parts)
        quoted.append(sql::quoteIdentifier(p));
    return quoted.join(u'.');
}

// The table as the database spells it, quoted; '' when the database has no such table.
QString resolveTable(sql::Connection& connection, const QString& tableName)
{
    if (tableName.isEmpty())
        return QString();
    TStringList tables;
    // The table list is fetched from the connection on every call.
    dbAccess_getTableList(connection, tables);
    QString found = findName(tables.items(), tableName);
    if (found.isEmpty()) {
        // A qualified name whose qualifier the table list does not show (the user's own schema).
        const qsizetype dot = tableName.lastIndexOf(u'.');
        if (dot >= 0) {
            // Example: "me.roads" is not listed but "ROADS" is: the result keeps the qualifier as
            // given and takes the table's spelling from the list.
            const QString bare = findName(tables.items(), tableName.mid(dot + 1));
            if (!bare.isEmpty())
                return quoteTableName(tableName.left(dot)) + u'.' + sql::quoteIdentifier(bare);
        }
        return QString();
    }
    return quoteTableName(found);
}

// True when any entry matches name with A-Z folded; a linear scan.
bool listHas(const TStringList& list, QStringView name)
{
    for (qsizetype i = 0; i < list.count(); ++i)
        if (text_sameText(list.at(i), name))
            return true;
    return false;
}

int graphicTypeOfKind(const QString& kind, int current)
{
    // The result is the 1-based position of the kind in this list, e.g. "line" gives 2; an unknown
    // kind keeps the current type. The loop bound 7 equals the list's length.
    static const char* const kinds[] = {"point", "line", "shape", "label", "dim", "mt", "legend"};
    for (int i = 0; i < 7; ++i)
        if (text_sameText(kind, QString::fromLatin1(kinds[i])))
            return i + 1;
    return current;
}

// Makes sure slot `index` exists, growing by `step` slots when it does not.
void ensureSlot(TGeoSet& geoSet, int layerIndex, int index, int step)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    // Several growth steps run when index lies more than step slots past the end; the loop also
    // stops when the layer index yields no layer, and the layer is fetched again after each
    // growth.
    while (layer && size_t(index) >= layer->aPoints.size()) {
        geoData_growPoints(geoSet, layerIndex, step);
        layer = geoData_layer(geoSet, layerIndex);
    }
}

} // namespace

// ---- connection cache --------------------------------------------------------------------------------

QString datasourceMdb_connectionKey(const QString& fileName)
{
    // The key under which connections and isMdbFile answers are cached; spellings of one path that
    // fileFunc_normalizedPath maps alike share one entry.
    return fileFunc_normalizedPath(fileName);
}

int datasourceMdb_findConnection(const QString& fileName)
{
    const QString key = datasourceMdb_connectionKey(fileName);
    // Searches from the newest entry; getConnectionIndex adds an entry only when none is found, so
    // it never creates duplicate keys.
    for (int i = int(datasourceMdb_connections.size()) - 1; i >= 0; --i)
        if (datasourceMdb_connections[size_t(i)].dbFilename == key)
            return i;
    return -1;
}

void datasourceMdb_initialize()
{
    // Empties all cached state; the connections are held by shared_ptr in the entries, so clearing
    // drops the cache's ownership of them.
    datasourceMdb_connections.clear();
    datasourceMdb_changeBuffer.clear();
    datasourceMdb_changeCount = 0;
    g_isMdbFileCache.clear();
    // Registers datasourceMdb_sqlFunction as the function parser's sql hook, so template sql()
    // calls reach it.
    geoFunctionParser_sqlCallback = &datasourceMdb_sqlFunction;
}

int datasourceMdb_getConnectionIndex(const QString& fileName, bool doOpen)
{
    const int found = datasourceMdb_findConnection(fileName);
    // With doOpen false a file not yet in the cache stays unopened and -1 comes back.
    if (found >= 0 || !doOpen)
        return found;
    TDatasourceConnection entry;
    entry.dbFilename = datasourceMdb_connectionKey(fileName);
    entry.connection = std::make_shared<sql::Connection>();
    try {
        // A failing open is only logged: the entry is still cached and its index returned, so
        // later calls reuse the unopened connection instead of retrying; datasourceMdb_sqlFunction
        // checks isOpen for this reason.
        dbAccess_openConnectionFromFile(*entry.connection, entry.dbFilename);
    } catch (...) {
        debugMessage_write(kModule, 1, QStringLiteral("Error: open \"%1\"").arg(entry.dbFilename));
    }
    // A .kds file is read as text: the qualifier comes from its first line, decoded by
    // stringCoding_decodeIfEncoded and read with rawDefinitionValue; any failure leaves it empty.
    if (text_sameText(fileFunc_extractFileExt(entry.dbFilename), u".kds")) {
        try {
            TStringList lines;
            lines.setText(ansi_readFile(entry.dbFilename));
            entry.Qualifier = rawDefinitionValue(stringCoding_decodeIfEncoded(lines.at(0)), QStringLiteral("qualifier"));
        } catch (...) {
        }
    }
    datasourceMdb_connections.push_back(std::move(entry));
    return int(datasourceMdb_connections.size()) - 1;
}

sql::Connection* datasourceMdb_getConnection(const QString& fileName, bool doOpen)
{
    const int index = datasourceMdb_getConnectionIndex(fileName, doOpen);
    if (index < 0)
        return nullptr;
    // The pointer stays owned by the cache entry's shared_ptr; callers must not delete it.
    return datasourceMdb_connections[size_t(index)].connection.get();
}

QString datasourceMdb_getQualifier(const QString& fileName)
{
    const int index = datasourceMdb_findConnection(fileName);
    // Only looks up, never opens; a file not yet opened yields ''.
    return index < 0 ? QString() : datasourceMdb_connections[size_t(index)].Qualifier;
}

// ---- stored geometry -----------------------------------------------------------------------------------

TPntArray datasourceMdb_blobToPoints(const QByteArray& blob, int* partialBytes)
{
    // Whole records only: a blob two and a half records long gives two points, and partialBytes
    // gets the byte count of the half record. An empty blob gives no points and 0.
    const qsizetype records = blob.size() / geoData_storedPntSize;
    if (partialBytes)
        *partialBytes = int(blob.size() % geoData_storedPntSize);
    TPntArray points;
    points.reserve(size_t(records));
    for (qsizetype i = 0; i < records; ++i)
        points.push_back(geoData_decodePnt(blob.constData() + i * geoData_storedPntSize));
    return points;
}

TPntArray datasourceMdb_textToPoints(QStringView text)
{
    TPntArray points;
    int seq = 0;
    qsizetype start = 0;
    // The <= lets the item after the last ';' (or the whole text when it has none) be handled; an
    // empty text runs once and yields nothing.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u';', start);
        if (end < 0)
            end = text.size();
        const QStringView item = text.sliced(start, end - start).trimmed();
        start = end + 1;
        if (item.isEmpty())
            continue;
        // Example: "p1/2;sg;a3/4/5" gives (1,2,0) in sequence 0, then the arc point (3,4,5) in
        // sequence 1. Any item starting with 's' starts a new sequence, and items starting with
        // other letters are skipped.
        const QChar kind = text_lowerAZ(item[0]);
        if (kind == u's') {
            ++seq;
            continue;
        }
        if (kind != u'p' && kind != u'a')
            continue;
        double v[3] = {0, 0, 0};
        const QStringView numbers = item.sliced(1);
        qsizetype from = 0;
        // Up to three '/'-separated numbers are read; missing or unreadable ones stay 0 through
        // the default of strings_strToFloatDef, and extra ones are ignored.
        for (int k = 0; k < 3 && from <= numbers.size(); ++k) {
            qsizetype slash = numbers.indexOf(u'/', from);
            if (slash < 0)
                slash = numbers.size();
            v[k] = strings_strToFloatDef(numbers.sliced(from, slash - from).trimmed(), 0);
            from = slash + 1;
        }
        TPnt p;
        p.x = v[0];
        p.y = v[1];
        p.z = v[2];
        p.isArcPnt = kind == u'a';
        p.seqIndex = seq;
        points.push_back(p);
    }
    return points;
}

QString datasourceMdb_pointsToText(const TPntArray& points)
{
    QString text;
    for (size_t i = 0; i < points.size(); ++i) {
        const TPnt& p = points[i];
        if (i > 0) {
            text += u';';
            // Only a change of seqIndex between neighbours writes one "sg;", so a jump of several
            // sequence numbers reads back as a single step and sequences come back renumbered from
            // 0.
            if (p.seqIndex != points[i - 1].seqIndex)
                text += QStringLiteral("sg;");
        }
        text += p.isArcPnt ? u'a' : u'p';
        text += strings_formatGeneral(p.x, 15, u'.');
        text += u'/';
        text += strings_formatGeneral(p.y, 15, u'.');
        // A non-finite z is left out; datasourceMdb_textToPoints then reads that point back with z
        // 0.
        if (std::isfinite(p.z)) {
            text += u'/';
            text += strings_formatGeneral(p.z, 15, u'.');
        }
    }
    return text;
}

// ---- loading ------------------------------------------------------------------------------------------

namespace {

// The load of one table into its layer: the queries it runs, the columns of their result and the
// running point slot. sqlText is the statement last built, for the trace of a failure.
class SqlTableLoad {
public:
    // The geo set, the connection and the caller's sqlText are held by reference, so they must
    // outlive run.
    SqlTableLoad(TGeoSet& geoSet, int layerIndex, sql::Connection& connection, QString& sqlText)
        : m_geoSet(geoSet), m_layerIndex(layerIndex), m_connection(connection), m_sqlText(sqlText)
    {
    }

    void run(bool readOnly, const QElapsedTimer& timer)
    {
        // The order matters: prepareLayer sets gtAttr, reservePoints makes it gtLine, the
        // catalogue may override that, selectList depends on the resulting type, and only after
        // readResultColumns has named x and y can an attribute layer become a point layer.
        prepareLayer(readOnly);
        if (m_hasGeometry)
            reservePoints();
        applyCatalogueKind();
        const sql::Rows rows = queryRows();
        readResultColumns(rows);
        // Lookups come after readResultColumns because datasourceMdb_readLookups finds the layer's
        // columns by name.
        datasourceMdb_readLookups(m_connection, m_geoSet, m_layerIndex);
        TLayer* layer = this->layer();
        if (layer->graphicType == gtAttr && !layer->pointXCoordName.isEmpty() && !layer->pointYCoordName.isEmpty())
            layer->graphicType = gtPoint;
        addElements(rows);
        // Post-processing runs once on the whole layer after all elements and points are in.
        geoData_processDataAfterLoad(m_geoSet, m_layerIndex, -1, -1);
        debugMessage_write(kModule, 5, QStringLiteral("  data loaded elemCounter=%1 %2msecs")
                                           .arg(rows.count())
                                           .arg(timer.elapsed()));
    }

private:
    TLayer* layer() const { return geoData_layer(m_geoSet, m_layerIndex); }

    // The layer's kind and write flags, the table's columns and object id column, the where clause.
    void prepareLayer(bool readOnly)
    {
        TLayer* layer = this->layer();
        m_tableName = layer->tableName;
        // Each load starts from gtAttr and the caller's read-only choice; a table without an
        // object id column is made read-only below whatever readOnly says.
        layer->isSqlDatabase = true;
        layer->graphicType = gtAttr;
        layer->isReadOnlyUserSet = readOnly;
        layer->isReadOnlyData = readOnly;
        dbAccess_getColumnList(m_connection, m_tableName, m_cols, false);
        m_oid = dbAccess_getTableProperty(m_connection, m_tableName, QStringLiteral("oidcolname"));
        if (m_oid.isEmpty()) {
            layer->isReadOnlyUserSet = true;
            layer->isReadOnlyData = true;
        }
        QString where = layer->whereClause;
        // A leading "fix:" (any case) is dropped before the clause is used in the statements.
        if (text_startsWithFolded(where, u"fix:"))
            where = where.mid(4);
        m_whereText = where.isEmpty() ? QString() : QStringLiteral(" where ") + where;

        m_table = resolveTable(m_connection, m_tableName);
        // Set before the table check so the trace of the failure names the table asked for.
        m_sqlText = QStringLiteral("select * from ") + sql::quoteIdentifier(m_tableName);
        if (m_table.isEmpty())
            throw LoadError(QStringLiteral("no table \"%1\"").arg(m_tableName).toStdString());

        // Geometry is read only when the vertex count and at least one geometry column (blob or
        // text) both exist.
        const bool hasVertCount = listHas(m_cols, u"geomvertcount");
        m_hasGeometry = hasVertCount && (listHas(m_cols, u"geometry") || listHas(m_cols, u"geometry_t"));
    }

    // Room for the points of every row, from the sum of their vertex counts; the layer holds lines.
    void reservePoints()
    {
        // Runs before the row query so the points vector gets room for all rows at once.
        m_sqlText = QStringLiteral("select sum(geomvertcount) from ") + m_table + m_whereText;
        debugMessage_write(kModule, 5, QStringLiteral("  query pointCount: %1").arg(m_sqlText));
        requireSingleStatement(m_sqlText);
        sql::Rows sum;
        if (!m_connection.query(m_sqlText, sum))
            throw LoadError(m_connection.lastError().toStdString());
        // Clamped to 0..INT_MAX/2: a null or negative sum gives 0, and a huge one cannot overflow
        // the int passed on.
        const qint64 total = std::clamp<qint64>(sum.value(0, 0).toLongLong(), 0, INT_MAX / 2);
        debugMessage_write(kModule, 5, QStringLiteral("  query pointCount: %1points").arg(total));
        geoData_growPoints(m_geoSet, m_layerIndex, int(total));
        layer()->graphicType = gtLine;
    }

    // The layer's kind as the table catalogue kvv_tables gives it.
    void applyCatalogueKind()
    {
        if (!dbAccess_tableExists(m_connection, QStringLiteral("kvv_tables")))
            return;
        // kvv_tables comes back as name=value pairs of table name and kind; the first pair naming
        // this table, A-Z folded, decides, and an unknown kind keeps the current type.
        const TStringList kinds = dbAccess_getRows(m_connection, QStringLiteral("select tablename, tabletype from kvv_tables"));
        for (qsizetype i = 0; i < kinds.count(); ++i) {
            if (text_sameText(kinds.name(i), m_tableName)) {
                TLayer* layer = this->layer();
                layer->graphicType = graphicTypeOfKind(kinds.valueFromIndex(i), layer->graphicType);
                break;
            }
        }
    }

    // The select list: Oracle long texts come in pieces of 4000 characters inside the one query.
    QString selectList()
    {
        const TLayer* layer = this->layer();
        // Only line and shape layers on the oracle provider get an explicit column list; all other
        // layers select *.
        if ((layer->graphicType != gtLine && layer->graphicType != gtShape)
            || dbAccess_getProviderType(m_connection) != QLatin1String("oracle"))
            return QStringLiteral("*");
        QStringList items;
        if (listHas(m_cols, u"geometry_t")) {
            m_sqlText = QStringLiteral("select max(dbms_lob.getlength(geometry_t)) from ") + m_table + m_whereText;
            // The longest geometry text decides how many pieces every row gets: e.g. 9000
            // characters give pieces starting at 1, 4001 and 8001. A non-positive or unreadable
            // length still gives one piece.
            int maxLen = strings_strToInt(dbAccess_getScalar(m_connection, m_sqlText));
            if (maxLen <= 0)
                maxLen = 1;
            for (qsizetype i = 0; i < m_cols.count(); ++i) {
                if (text_sameText(m_cols.at(i), u"geometry_t")) {
                    // The pieces are appended one after another in place of geometry_t, so
                    // takeGeometryField sees them as neighbours and addTextPoints can read them as
                    // m_firstPiece + k.
                    for (int pos = 1; pos <= maxLen; pos += 4000)
                        items.append(QStringLiteral("dbms_lob.substr(geometry_t, 4000, %1)").arg(pos));
                } else {
                    items.append(m_cols.at(i));
                }
            }
        } else {
            items = m_cols.items();
        }
        return items.isEmpty() ? QStringLiteral("*") : items.join(QStringLiteral(", "));
    }

    // The rows of the table, in the order of their object ids.
    sql::Rows queryRows()
    {
        const QString list = selectList();
        QString oidColumn;
        if (!m_oid.isEmpty()) {
            // The order column is spelled as in the column list when it is there, and as the table
            // property gives it otherwise; without an object id the rows come in the database's
            // order.
            oidColumn = findName(m_cols.items(), m_oid);
            if (oidColumn.isEmpty())
                oidColumn = m_oid;
        }
        m_sqlText = QStringLiteral("select ") + list + QStringLiteral(" from ") + m_table + m_whereText;
        if (!oidColumn.isEmpty())
            m_sqlText += QStringLiteral(" order by ") + sql::quoteIdentifier(oidColumn);
        debugMessage_write(kModule, 5, QStringLiteral("sqlStr=%1").arg(m_sqlText));
        debugMessage_write(kModule, 5, QStringLiteral("  query data: %1").arg(m_sqlText));
        debugMessage_setProgressText(datasourceText_fmt(0, {m_tableName}, QStringLiteral("Open table %s...")));
        requireSingleStatement(m_sqlText);
        sql::Rows rows;
        if (!m_connection.query(m_sqlText, rows))
            throw LoadError(m_connection.lastError().toStdString());
        debugMessage_write(kModule, 5, QStringLiteral("  query data: %1rows").arg(rows.count()));
        layer()->isInvalidData = false;
        // The progress maximum is the row count; addElements advances the position once per row.
        debugMessage_setProgressMax(rows.count());
        return rows;
    }

    // The geometry fields of the result, and a layer column for each of the others.
    void readResultColumns(const sql::Rows& rows)
    {
        TLayer* layer = this->layer();
        // Columns are rebuilt from the result fields; m_attrFields keeps, in field order, the
        // result index of each column, which addElements uses to write values in the same order.
        layer->aColumns.clear();
        for (int f = 0; f < rows.fields.size(); ++f) {
            const sql::Field& field = rows.fields[f];
            // Without geometry, fields named geometry, geometry_t or geomvertcount become ordinary
            // columns.
            if (m_hasGeometry && takeGeometryField(field, f))
                continue;
            m_attrFields.push_back(f);
            TColumn column;
            column.name = field.name;
            // The declared type the metadata cache knows; the kind of the result field otherwise.
            column.colType = dbAccess_getColumnType(m_connection, m_tableName, field.name);
            if (column.colType.isEmpty())
                column.colType = dbAccess_getFieldTypeName(dbAccess_getFieldKind(field), field.length);
            layer->aColumns.push_back(column);
            // The id field is matched by A-Z folded name against the table's object id column.
            if (!m_oid.isEmpty() && text_lowerAZ(field.name) == text_lowerAZ(m_oid))
                m_idField = f;
            // Fields named x and y (any case) set the point coordinate names that run uses to turn
            // an attribute layer into a point layer.
            if (text_sameText(field.name, u"x"))
                layer->pointXCoordName = field.name;
            if (text_sameText(field.name, u"y"))
                layer->pointYCoordName = field.name;
        }
    }

    // True when field f holds the geometry (the blob, a piece of its text, or the vertex count).
    bool takeGeometryField(const sql::Field& field, int f)
    {
        if (text_sameText(field.name, u"geometry")) {
            m_blobField = f;
            return true;
        }
        // The plain text column and each dbms_lob.substr piece count as pieces; the first one seen
        // fixes where they start.
        if (text_sameText(field.name, u"geometry_t") || text_startsWithFolded(field.name, u"dbms_lob.substr(geometry_t,")) {
            if (m_firstPiece < 0)
                m_firstPiece = f;
            ++m_pieceCount;
            return true;
        }
        if (text_sameText(field.name, u"geomvertcount")) {
            m_countField = f;
            return true;
        }
        return false;
    }

    // One element per row, with its values and its points.
    void addElements(const sql::Rows& rows)
    {
        // Element storage grows by the row count plus 1000, capped so that the sum stays within
        // int.
        const int growBy = std::min(rows.count(), INT_MAX - 1000) + 1000;
        QString values;
        for (int r = 0; r < rows.count(); ++r) {
            const int e = geoData_addElement(m_geoSet, m_layerIndex, false, growBy);
            // A failed add stops the rest of the rows; the elements added so far keep their data.
            if (e < 0)
                break;
            TElement& element = layer()->aElements[size_t(e)];
            if (m_idField >= 0)
                element.objectId = rows.value(r, m_idField).toInt();
            values.clear();
            for (const int f : m_attrFields) {
                // Each attribute text goes through strings_trimControl, strings_decodeXmlChars and
                // geoData_encodeValue and is followed by '#', so two fields give "v1#v2#".
                values += geoData_encodeValue(strings_decodeXmlChars(strings_trimControl(rows.text(r, f))));
                values += u'#';
            }
            element.sColumnValues = values;
            // Blob points also need the vertex count field, though only its presence is checked;
            // when both a blob and text pieces are present, both add points to the same element.
            if (m_blobField >= 0 && m_countField >= 0)
                addBlobPoints(rows, r, e);
            if (m_firstPiece >= 0 && m_countField >= 0)
                addTextPoints(rows, r, e);
            debugMessage_setProgressPosition(r + 1);
            // The progress text is refreshed at every hundredth element index.
            if (e % 100 == 0)
                debugMessage_setProgressText(
                    datasourceText_fmt(608, {layer()->layerName, e}, QStringLiteral("Ebene %s: %d Objekte")));
        }
    }

    // The points of row r from its geometry blob.
    void addBlobPoints(const sql::Rows& rows, int r, int e)
    {
        const QByteArray blob = rows.value(r, m_blobField).toByteArray();
        int partial = 0;
        const TPntArray points = datasourceMdb_blobToPoints(blob, &partial);
        // A trailing partial record is left out; the row keeps its whole records and the load goes on
        // with the next row.
        if (partial != 0)
            debugMessage_write(kModule, 1, QStringLiteral("Error: geometry of object %1 in \"%2\": %3 bytes after "
                                                          "the last point record ignored")
                                               .arg(layer()->aElements[size_t(e)].objectId)
                                               .arg(m_tableName)
                                               .arg(partial));
        // The first decoded point becomes the element's start; addPoint moves its end with every
        // point. An empty blob sets neither.
        for (size_t k = 0; k < points.size(); ++k) {
            TElement& el = addPoint(points[k], e);
            if (k == 0)
                el.startPointIndex = m_next - 1;
        }
    }

    // The points of row r from the pieces of its geometry text.
    void addTextPoints(const sql::Rows& rows, int r, int e)
    {
        // The stored vertex count only makes room: a row with a count of 0 or less gets no points
        // even when its text has some, and the text may yield more or fewer points than the count.
        const int count = rows.value(r, m_countField).toInt();
        if (count <= 0)
            return;
        // When fewer free slots remain than count, the points grow by count plus 10000 at once
        // rather than in addPoint's steps.
        if (int(layer()->aPoints.size()) - m_next < count)
            geoData_growPoints(m_geoSet, m_layerIndex, std::min(count, INT_MAX / 2) + 10000);
        QString text;
        for (int k = 0; k < m_pieceCount; ++k)
            text += rows.text(r, m_firstPiece + k);
        for (const TPnt& q : datasourceMdb_textToPoints(text)) {
            TElement& el = addPoint(q, e);
            // The start is set once, when the element has none yet (negative), so a start set from
            // a blob read before is kept.
            if (el.startPointIndex < 0)
                el.startPointIndex = m_next - 1;
        }
    }

    // Writes a point of element e into the next slot; the element, whose last point it is now.
    TElement& addPoint(const TPnt& point, int e)
    {
        // Grows by 10000 slots when the next slot lies past the end; the layer and the references
        // into it are taken only after that growth.
        ensureSlot(m_geoSet, m_layerIndex, m_next, 10000);
        TLayer* layer = this->layer();
        TPnt p = point;
        p.elemIndex = e;
        layer->aPoints[size_t(m_next)] = p;
        TElement& el = layer->aElements[size_t(e)];
        // Every point moves the end index, so after the last one it names the element's last
        // point.
        el.endPointIndex = m_next;
        ++m_next;
        return el;
    }

    TGeoSet& m_geoSet;
    const int m_layerIndex;
    sql::Connection& m_connection;
    QString& m_sqlText;
    QString m_tableName;
    TStringList m_cols;
    QString m_oid;
    QString m_table;        // quoted as the database spells it
    QString m_whereText;    // " where ..." or ''
    bool m_hasGeometry = false;
    // The fields of the result.
    int m_blobField = -1, m_countField = -1, m_idField = -1, m_firstPiece = -1, m_pieceCount = 0;
    std::vector<int> m_attrFields;
    int m_next = 0;         // the running point slot
};

} // namespace

void datasourceMdb_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileNameIn)
{
    const IDebugFuncGuard guard = debugMessage_createFuncGuard(
        kModule, 4, QStringLiteral("loadLayer layer=%1 dbfile=\"%2\"").arg(layerIndex).arg(fileNameIn));
    ReaderOpening open(geoSet, layerIndex, fileNameIn);
    // The file name given by the opening, not fileNameIn, is used for the read-only check and the
    // connection.
    const QString& fileName = open.dataFile();
    QElapsedTimer timer;
    timer.start();
    QString sqlText;
    try {
        if (!open.hasLayer())
            throw LoadError("no such layer");
        if (layerIndex >= 0) {
            // Pending changes recorded for this layer are dropped before it is loaded again.
            datasourceMdb_clearChangeBuffer(layerIndex);
            debugMessage_write(kModule, 5, QStringLiteral("  load table=\"%1\" from dbfile=\"%2\"")
                                               .arg(geoSet.aLayers[size_t(layerIndex)].tableName, fileName));
        }
        // Only .mdb files follow the opening's read-only flag; other databases load writable
        // unless their table has no object id column.
        const bool readOnly = text_sameText(fileFunc_extractFileExt(fileName), u".mdb") && open.readOnly();
        // Opens and caches the connection when needed; after a failed open the unopened connection
        // comes back and its queries fail into the catch below.
        sql::Connection* connection = datasourceMdb_getConnection(fileName, true);
        open.showFileText(true);
        if (layerIndex >= 0 && connection)
            SqlTableLoad(geoSet, layerIndex, *connection, sqlText).run(readOnly, timer);
    } catch (const std::exception& ex) {
        // Every failure, LoadError included, is logged with the statement last built and ends the
        // load; nothing is rethrown.
        debugMessage_write(kModule, 1, QStringLiteral("Error Sql (%1): %2").arg(QString::fromUtf8(ex.what()), sqlText));
    } catch (...) {
        debugMessage_write(kModule, 1, QStringLiteral("Error Sql (): %1").arg(sqlText));
    }
}

void datasourceMdb_readLookups(sql::Connection& connection, TGeoSet& geoSet, int layerIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    // Without a kv_lookup table the layer gets no value lists.
    if (!layer || !dbAccess_tableExists(connection, QStringLiteral("kv_lookup")))
        return;
    const QString language = usedLanguage();
    const QString listSql = QStringLiteral(
        "select data_table, data_ref, lookup_table, lookup_ref, lookup_description, language_code from kv_lookup");
    debugMessage_write(kModule, 5, QStringLiteral("sqlStr=%1").arg(listSql));
    sql::Rows lookups;
    if (!connection.query(listSql, lookups)) {
        debugMessage_write(kModule, 0, QStringLiteral("Error: ") + listSql);
        return;
    }
    TStringList tables;
    dbAccess_getTableList(connection, tables);
    for (int r = 0; r < lookups.count(); ++r) {
        // Only rows for this layer's table and the used language count; both are compared A-Z
        // folded.
        if (!text_sameText(lookups.text(r, 0), layer->tableName) || !text_sameText(lookups.text(r, 5), language))
            continue;
        const int colIndex = geoData_getColIndex(geoSet, layerIndex, lookups.text(r, 1));
        // A column that already has values is left alone, so the first matching kv_lookup row for
        // a column wins.
        if (colIndex < 0 || !layer->aColumns[size_t(colIndex)].aDomainValues.empty())
            continue;
        // Names from the table reach the statement only when the database has them.
        const QString lookupTable = findName(tables.items(), lookups.text(r, 2));
        if (lookupTable.isEmpty()) {
            if (!lookups.text(r, 2).isEmpty())
                debugMessage_write(kModule, 0, QStringLiteral("Error: no lookup table \"%1\"").arg(lookups.text(r, 2)));
            continue;
        }
        QStringList fieldNames;
        for (const sql::Field& f : connection.fields(lookupTable))
            fieldNames.append(f.name);
        // The reference and description columns must exist in the lookup table as the database
        // spells them, or the row is skipped with a message.
        const QString refColumn = findName(fieldNames, lookups.text(r, 3));
        const QString descrColumn = findName(fieldNames, lookups.text(r, 4));
        if (refColumn.isEmpty() || descrColumn.isEmpty()) {
            debugMessage_write(kModule, 0, QStringLiteral("Error: lookup table \"%1\" has no columns \"%2\", \"%3\"")
                                               .arg(lookupTable, lookups.text(r, 3), lookups.text(r, 4)));
            continue;
        }
        const QString valueSql = QStringLiteral("select %1, %2 from %3")
                                     .arg(sql::quoteIdentifier(refColumn), sql::quoteIdentifier(descrColumn),
                                          quoteTableName(lookupTable));
        sql::Rows values;
        if (!connection.query(valueSql, values)) {
            debugMessage_write(kModule, 0, QStringLiteral("Error: ") + valueSql);
            continue;
        }
        auto& domain = layer->aColumns[size_t(colIndex)].aDomainValues;
        domain.reserve(size_t(values.count()));
        // Each row of the lookup table gives a pair of reference value and description, both as
        // text.
        for (int v = 0; v < values.count(); ++v)
            domain.push_back(TDomainValue{values.text(v, 0), values.text(v, 1)});
    }
}

bool datasourceMdb_isMdbFile(const QString& fileName)
{
    const QString key = datasourceMdb_connectionKey(fileName);
    // Answers are cached per normalized path as "key=1" or "key=0"; only database and .kds files
    // get an entry.
    const qsizetype cached = g_isMdbFileCache.indexOfName(key);
    if (cached >= 0)
        return g_isMdbFileCache.valueFromIndex(cached) == QLatin1String("1");
    const QString ext = fileFunc_extractFileExt(fileName);
    const bool isDatabase = text_sameText(ext, u".mdb") || text_sameText(ext, u".sqlite");
    // Other extensions give false without a cache entry.
    if (!isDatabase && !text_sameText(ext, u".kds"))
        return false;
    // A connection definition file is this loader's whether or not its database opens; a database file
    // is looked into read-only, without messages and without the connection cache (a legend that
    // only reads must not open it for writing, nor wait for retries).
    bool result = true;
    sql::Connection probe;
    // When the read-only open fails, the file still counts as this loader's and true is cached.
    if (isDatabase && dbAccess_openFileReadOnly(probe, fileName)) {
        TStringList tables;
        dbAccess_getTableList(probe, tables);
        for (qsizetype i = 0; i < tables.count() && result; ++i) {
            // A table named GDB_FeatureClasses or GDB_Items makes the file not this loader's, and
            // false is cached.
            if (text_sameText(tables.at(i), u"GDB_FeatureClasses") || text_sameText(tables.at(i), u"GDB_Items")) {
                result = false;
                debugMessage_write(kModule, 4, QStringLiteral("datasourceMdb_isMdbFile(%1) -> table \"%2\" found -> Esri DB!")
                                                   .arg(fileName, tables.at(i)));
            }
        }
    }
    g_isMdbFileCache.append(key + u'=' + (result ? u'1' : u'0'));
    return result;
}

void datasourceMdb_sqlFunction(const QString& dbFileName, const QString& sqlText, const QStringList& params,
                               QString& result)
{
    result.clear();
    try {
        // Only cached connections are used (doOpen false), so a database that no load has opened
        // yields ''.
        sql::Connection* connection = datasourceMdb_getConnection(dbFileName, false);
        if (!connection || !connection->isOpen())
            return;
        QVariantList values;
        // Each parameter is passed on as a string value, in the order given.
        for (const QString& p : params)
            values.append(p);
        // One read-only statement: SQLite refuses writes while query_only is on; PostgreSQL runs it in a
        // read-only transaction; elsewhere the transaction is rolled back.
        switch (connection->kind()) {
        case sql::Kind::Sqlite:
            if (connection->execute(QStringLiteral("pragma query_only = 1")) < 0)
                return;
            result = dbAccess_getScalar(*connection, sqlText, values);
            // query_only is switched off again after the read, so later writes on the shared
            // connection work.
            connection->execute(QStringLiteral("pragma query_only = 0"));
            break;
        case sql::Kind::PostgreSql:
            if (!connection->beginTransaction())
                return;
            if (connection->execute(QStringLiteral("set transaction read only")) >= 0)
                result = dbAccess_getScalar(*connection, sqlText, values);
            // Rolled back also after a successful read, so nothing the statement did stays in the
            // database.
            connection->rollback();
            break;
        default:
            if (!connection->beginTransaction())
                return;
            result = dbAccess_getScalar(*connection, sqlText, values);
            connection->rollback();
            break;
        }
    } catch (...) {
        // Any exception leaves the result empty; the caller only sees ''.
        result.clear();
        debugMessage_write(kModule, 0, QStringLiteral("Error: sql function"));
    }
}

// ---- pending changes ------------------------------------------------------------------------------------

void datasourceMdb_clearChangeBuffer(int layerIndex)
{
    // Entries of the layer are marked with layerIndex -1 rather than removed.
    for (int i = 0; i < datasourceMdb_changeCount && i < int(datasourceMdb_changeBuffer.size()); ++i)
        if (datasourceMdb_changeBuffer[size_t(i)].layerIndex == layerIndex)
            datasourceMdb_changeBuffer[size_t(i)].layerIndex = -1;
    // The count returns to 0 for the whole buffer, so later changes are written again from the
    // first slot.
    datasourceMdb_changeCount = 0;
}

void datasourceMdb_addChange(TGeoSet& geoSet, int connectionIndex, int layerIndex, int elemIndex, int changeMode)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !element)
        return;
    // An element already listed for the same connection, layer, element and table is not added
    // twice; its first change mode stays.
    for (int i = 0; i < datasourceMdb_changeCount; ++i) {
        const TMdbChangeBuffer& c = datasourceMdb_changeBuffer[size_t(i)];
        if (c.connectionIndex == connectionIndex && c.layerIndex == layerIndex && c.elemIndex == elemIndex
            && c.tableName == layer->tableName)
            return;
    }
    // The buffer grows by 1000 slots when the count reaches its size.
    if (datasourceMdb_changeCount >= int(datasourceMdb_changeBuffer.size()))
        datasourceMdb_changeBuffer.resize(datasourceMdb_changeBuffer.size() + 1000);
    TMdbChangeBuffer& c = datasourceMdb_changeBuffer[size_t(datasourceMdb_changeCount)];
    c.connectionIndex = connectionIndex;
    c.dataFilename = layer->dataFilename;
    c.tableName = layer->tableName;
    c.objectid = element->objectId;
    c.layerIndex = layerIndex;
    c.elemIndex = elemIndex;
    c.changeMode = changeMode;
    ++datasourceMdb_changeCount;
}

void datasourceMdb_addElementChange(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer)
        return;
    // With doOpen true the index is always a cache entry, opened or not; the change is recorded
    // with mode -1.
    const int connectionIndex = datasourceMdb_getConnectionIndex(layer->dataFilename, true);
    datasourceMdb_addChange(geoSet, connectionIndex, layerIndex, elemIndex, -1);
}
