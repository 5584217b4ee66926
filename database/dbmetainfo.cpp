// Table metadata of SQL connections: the per-connection cache of columns, column kinds and table
// properties, the settings and the table catalogue. Object ids, stamps and the usage row are in
// dbrowids.cpp.

#include "database/dbmetainfo.h"
#include "database/dbmetainfo_internal.h"

#include "database/dbaccess.h"
#include "foundation/stringcoding.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>

namespace dbmeta {

// Guards everything reached through state(): the table entries, the settings and the id lists.
// Every reader and writer takes it, but database queries (readColumns, dbAccess_getTableList) run
// outside it, so a value read under the lock can be stale by the time it is written back.
QMutex g_mutex;

// A function-local static, built on first use. dbAccess_metaInfoInitialize resets it by assigning
// a fresh State under g_mutex, which also empties the settings and catalogue lists.
State& state()
{
    static State s;
    return s;
}

// Returns a copy taken under the lock. QList::value gives a default-constructed entry for an index
// out of range, such as -1, so callers then see an entry with no columns.
TMetaInfoTable entryAt(int index)
{
    QMutexLocker lock(&g_mutex);
    return state().tables.value(index);
}

// ---- names -------------------------------------------------------------------------------------

// The table as the database spells it ('' when it has no such table): an exact match first, then one
// ignoring case.
QString realTableName(sql::Connection& connection, const QString& tableName)
{
    // An empty name never matches. An exact match returns at once, while a case-blind match is
    // only remembered, and only the first one. Example: with the list {"Orders", "orders"} and the
    // name "orders", the result is "orders" even though "Orders" comes first.
    if (tableName.isEmpty())
        return {};
    TStringList list;
    dbAccess_getTableList(connection, list);
    QString found;
    for (qsizetype i = 0; i < list.count(); ++i) {
        if (list.at(i) == tableName)
            return tableName;
        if (found.isEmpty() && text_sameText(list.at(i), tableName))
            found = list.at(i);
    }
    return found;
}

// The column as the cache spells it ('' when the table has no such column).
QString realColumnName(const TMetaInfoTable& entry, const QString& colName)
{
    // Compares ignoring case and returns the first match in cache order, spelled as the cache
    // holds it; "AMOUNT" finds "amount".
    if (colName.isEmpty())
        return {};
    for (const TMetaInfoColumn& c : entry.aMetaInfoColumns)
        if (text_sameText(c.colName, colName))
            return c.colName;
    return {};
}

// Goes through dbAccess_getMetaInfoIndex, so the first question about a table may create its cache
// entry and read its columns from the database.
QString realColumnName(sql::Connection& connection, const QString& tableName, const QString& colName)
{
    return realColumnName(entryAt(dbAccess_getMetaInfoIndex(connection, tableName)), colName);
}

// Blanks around the number are allowed: " 12 " gives 12, while "" or "abc" give fallback.
int toIntOr(const QString& text, int fallback)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

} // namespace dbmeta

using namespace dbmeta;

namespace {

// Stores value into a field of the entry, unless the entry was invalidated meanwhile.
void storeField(int index, const QString& connectionId, QString TMetaInfoTable::*field, const QString& value)
{
    // The connection id is checked again under the lock because dbAccess_clearMetaInfo may have
    // marked the entry "-" since the caller copied it. The value would then belong to a discarded
    // entry and is dropped; the bounds check covers a State reset meanwhile.
    QMutexLocker lock(&g_mutex);
    QList<TMetaInfoTable>& tables = state().tables;
    if (index >= 0 && index < tables.size() && tables[index].connectionId == connectionId)
        tables[index].*field = value;
}

// ---- column kinds ------------------------------------------------------------------------------

QString collapseBlanks(const QString& text)
{
    // simplified() trims the text and turns runs of blanks into one space, so "character
    // varying" matches the list entry "character varying".
    return text.simplified();
}

// The kind of a declared column type ("VARCHAR(20)", "numeric(10,2)", "character varying"); size gets
// the length of a text, the scale of a decimal (-1 when not given).
TDbFieldKind kindOfDeclaredType(const QString& declared, int& size)
{
    // Traces: "numeric(10,2)" gives base "numeric", args ["10","2"] and size 2, a Decimal.
    // "numeric(10)" gives size 0 and "numeric" gives -1. "VARCHAR(20)" is Text with size 20.
    // "varchar" has no args, so argAt(0) is -1 and the result is Memo with size 0.
    size = 0;
    const QString t = text_lowerAZ(declared).trimmed();
    const qsizetype paren = t.indexOf(u'(');
    const QString base = collapseBlanks(paren >= 0 ? t.left(paren) : t);
    QStringList args;
    if (paren >= 0) {
        const qsizetype close = t.indexOf(u')', paren);
        // A missing ")" takes the rest of the text, so "varchar(20" still gives args ["20"].
        args = t.mid(paren + 1, (close < 0 ? t.size() : close) - paren - 1).split(u',');
    }
    // -1 both for an argument that is not given and for one that is not a number ("max"), which is
    // how a text without a positive length falls to Memo.
    auto argAt = [&](int i) {
        bool ok = false;
        const int v = i < args.size() ? args.at(i).trimmed().toInt(&ok) : 0;
        return ok ? v : -1;
    };
    static const QStringList integers = {QStringLiteral("int"), QStringLiteral("integer"), QStringLiteral("smallint"), QStringLiteral("bigint"), QStringLiteral("tinyint"),
                                         QStringLiteral("mediumint"), QStringLiteral("int2"), QStringLiteral("int4"), QStringLiteral("int8"),
                                         QStringLiteral("unsigned big int"), QStringLiteral("serial"), QStringLiteral("bigserial"), QStringLiteral("smallserial")};
    static const QStringList booleans = {QStringLiteral("bool"), QStringLiteral("boolean"), QStringLiteral("bit")};
    static const QStringList floats = {QStringLiteral("real"), QStringLiteral("float"), QStringLiteral("double"), QStringLiteral("double precision"),
                                       QStringLiteral("float4"), QStringLiteral("float8")};
    static const QStringList decimals = {QStringLiteral("numeric"), QStringLiteral("decimal"), QStringLiteral("dec"), QStringLiteral("number")};
    static const QStringList texts = {QStringLiteral("char"), QStringLiteral("varchar"), QStringLiteral("nchar"), QStringLiteral("nvarchar"), QStringLiteral("character"),
                                      QStringLiteral("character varying"), QStringLiteral("varying character"), QStringLiteral("native character"),
                                      QStringLiteral("varchar2"), QStringLiteral("nvarchar2")};
    static const QStringList memos = {QStringLiteral("text"), QStringLiteral("clob"), QStringLiteral("memo"), QStringLiteral("longtext"), QStringLiteral("mediumtext"),
                                      QStringLiteral("ntext")};
    static const QStringList blobs = {QStringLiteral("blob"), QStringLiteral("bytea"), QStringLiteral("binary"), QStringLiteral("varbinary"), QStringLiteral("longblob"),
                                      QStringLiteral("image")};
    static const QStringList dates = {QStringLiteral("date"), QStringLiteral("datetime"), QStringLiteral("timestamp"), QStringLiteral("time"), QStringLiteral("timestamptz"),
                                      QStringLiteral("timestamp with time zone"), QStringLiteral("timestamp without time zone"),
                                      QStringLiteral("time with time zone"), QStringLiteral("time without time zone")};
    if (integers.contains(base))
        return TDbFieldKind::Integer;
    if (booleans.contains(base))
        return TDbFieldKind::Boolean;
    if (floats.contains(base))
        return TDbFieldKind::Float;
    if (decimals.contains(base)) {
        // For decimals the scale is kept, not the precision: two args give the second, one arg
        // means scale 0, none gives -1. dbAccess_getFieldTypeName turns only 0 into "integer".
        size = args.size() >= 2 ? argAt(1) : (args.size() == 1 ? 0 : -1);
        return TDbFieldKind::Decimal;
    }
    // A text type needs a positive length to stay Text: "char", "varchar(max)" and "varchar(0)"
    // all become Memo with size 0.
    if (texts.contains(base)) {
        size = argAt(0);
        if (size > 0)
            return TDbFieldKind::Text;
        size = 0;
        return TDbFieldKind::Memo;
    }
    if (memos.contains(base))
        return TDbFieldKind::Memo;
    if (blobs.contains(base))
        return TDbFieldKind::Blob;
    if (dates.contains(base))
        return TDbFieldKind::DateTime;
    return TDbFieldKind::Other;
}

// Returns an empty list when a query fails or the table is unknown. dbAccess_getMetaInfoIndex
// treats empty as "not read yet", so the read is tried again on the next request. Oracle is told
// apart by provider type before the table is looked up, because user_tab_columns keeps names in
// upper case.
QList<TMetaInfoColumn> readColumns(sql::Connection& connection, const QString& tableName)
{
    QList<TMetaInfoColumn> columns;
    if (dbAccess_getProviderType(connection) == QLatin1String("oracle")) {
        sql::Rows rows;
        if (!connection.query(QStringLiteral("select column_name, data_type, data_length, data_scale, data_precision, "
                                             "nullable from user_tab_columns where table_name=?"),
                              {text_upperAZ(tableName)}, rows))
            return {};
        // Oracle column names are lowered to match the rest of the cache. The type name is built
        // from data_type, data_length and data_precision through dbAccess_getOracleTypeName.
        for (int r = 0; r < rows.count(); ++r)
            columns.append({text_lowerAZ(rows.text(r, 0)),
                            dbAccess_getOracleTypeName(rows.text(r, 1), rows.text(r, 2), rows.text(r, 4))});
        return columns;
    }
    // Other kinds query with the table as the database spells it, since the catalogue queries
    // below compare names exactly.
    const QString real = realTableName(connection, tableName);
    if (real.isEmpty())
        return {};
    sql::Rows rows;
    int size = 0;
    switch (connection.kind()) {
    case sql::Kind::Sqlite: {
        if (!connection.query(QStringLiteral("pragma table_info(") + sql::quoteIdentifier(real) + u')', rows))
            return {};
        // SQLite keeps no per-column auto-increment flag, so the table's CREATE text is searched
        // for "autoincrement". Only an Integer column whose pk value is "1" becomes AutoInc; in a
        // composite key that is only the first key column.
        const bool autoIncrement = text_lowerAZ(dbAccess_getScalar(connection,
                                                                   QStringLiteral("select sql from sqlite_master where type='table' and name=?"),
                                                                   {real}))
                                       .contains(QLatin1String("autoincrement"));
        for (int r = 0; r < rows.count(); ++r) {
            // cid, name, type, notnull, dflt_value, pk
            TDbFieldKind kind = kindOfDeclaredType(rows.text(r, 2), size);
            if (autoIncrement && rows.text(r, 5) == QLatin1String("1") && kind == TDbFieldKind::Integer)
                kind = TDbFieldKind::AutoInc;
            columns.append({rows.text(r, 1), dbAccess_getFieldTypeName(kind, size)});
        }
        return columns;
    }
    case sql::Kind::PostgreSql: {
        // "sales.orders" splits into schema "sales" and table "orders". A name without a dot, or
        // one starting with a dot, is looked up in "public".
        const qsizetype dot = real.indexOf(u'.');
        const QString schema = dot > 0 ? real.left(dot) : QStringLiteral("public");
        const QString table = dot > 0 ? real.mid(dot + 1) : real;
        if (!connection.query(QStringLiteral("select column_name, data_type, character_maximum_length, numeric_scale, "
                                             "column_default, is_identity from information_schema.columns "
                                             "where table_schema=? and table_name=? order by ordinal_position"),
                              {schema, table}, rows))
            return {};
        for (int r = 0; r < rows.count(); ++r) {
            TDbFieldKind kind = kindOfDeclaredType(rows.text(r, 1), size);
            // information_schema reports "character varying" without a length, so the length comes
            // from character_maximum_length instead. 30 gives Text with type "char(30)", and null
            // gives Memo.
            if (kind == TDbFieldKind::Text || kind == TDbFieldKind::Memo) {
                const QVariant length = rows.value(r, 2);
                size = length.isNull() ? 0 : length.toInt();
                kind = size > 0 ? TDbFieldKind::Text : TDbFieldKind::Memo;
            } else if (kind == TDbFieldKind::Decimal) {
                // A null numeric_scale gives -1, which dbAccess_getFieldTypeName maps to "float".
                // Scale 0 maps to "integer".
                const QVariant scale = rows.value(r, 3);
                size = scale.isNull() ? -1 : scale.toInt();
            } else if (kind == TDbFieldKind::Integer
                       && (rows.text(r, 4).startsWith(QLatin1String("nextval(")) || rows.text(r, 5) == QLatin1String("YES"))) {
                kind = TDbFieldKind::AutoInc;
            }
            columns.append({rows.text(r, 0), dbAccess_getFieldTypeName(kind, size)});
        }
        return columns;
    }
    // For ODBC the driver's field list is used, with kinds taken from each field's metaType and
    // autoValue through dbAccess_getFieldKind.
    case sql::Kind::Odbc:
        for (const sql::Field& f : connection.fields(real)) {
            columns.append({f.name, dbAccess_getFieldTypeName(dbAccess_getFieldKind(f), f.length)});
        }
        return columns;
    case sql::Kind::None:
        break;
    }
    return {};
}

// A fresh open: the catalogue is read before the usage row, so that its id honours the counter.
bool usageRowHook(sql::Connection& connection)
{
    // Clearing first matters because dbAccess_readTableCatalogue only appends. Entries left from
    // an earlier open with the same connection id would otherwise be found before the fresh ones.
    dbAccess_clearMetaInfo(connection);
    dbAccess_readTableCatalogue(connection);
    return dbAccess_writeUsageRow(connection) != -1;
}

// The same clearing, then the settings, then the catalogue. Settings are keyed with the connection
// id, so those of other connections stay in place.
void afterOpenHook(sql::Connection& connection)
{
    dbAccess_clearMetaInfo(connection);
    dbAccess_readSettings(connection);
    dbAccess_readTableCatalogue(connection);
}

// Only the cache of this connection is dropped. The next request for a table creates a new entry
// and reads its columns again; catalogue values are read on an open, not here.
void metaInfoChangedHook(sql::Connection& connection)
{
    dbAccess_clearMetaInfo(connection);
}

} // namespace

// The state is reset before the hooks are installed, so a hook that runs next already finds the
// fresh state.
void dbAccess_metaInfoInitialize()
{
    {
        QMutexLocker lock(&g_mutex);
        state() = State();
    }
    dbAccess_setHooks(&usageRowHook, &afterOpenHook, &metaInfoChangedHook);
}

// The key that ties cache entries and settings to a connection, shaped
// "label|host:5432|user|database". Two connections with the same values share one cache, and the
// password is not part of it.
QString dbAccess_connectionId(const sql::Connection& connection)
{
    const sql::ConnectParams& p = connection.params();
    // An ODBC string may carry a password of its own (a provider-string template): masked.
    return p.label + u'|' + p.host + u':' + QString::number(p.port) + u'|' + p.user + u'|'
        + stringCoding_maskPasswords(p.database);
}

// Counts marked ("-") entries too, since they stay in the list.
int dbAccess_metaInfoCount()
{
    QMutexLocker lock(&g_mutex);
    return int(state().tables.size());
}

TMetaInfoTable dbAccess_metaInfoTable(int index)
{
    return entryAt(index);
}

TStringList dbAccess_settingValues()
{
    QMutexLocker lock(&g_mutex);
    return state().settingValues;
}

TStringList dbAccess_settingIds()
{
    QMutexLocker lock(&g_mutex);
    return state().settingIds;
}

TStringList dbAccess_usageRowIds()
{
    QMutexLocker lock(&g_mutex);
    return state().usageRowIds;
}

// Finds the first entry with this connection id and a case-blind table name, or appends one with
// the name lowered. Catalogue entries are found this way and get their columns on first request.
// Columns are read outside the lock because readColumns queries the database. They are stored only
// if the entry was neither cleared nor filled meanwhile, and an empty read leaves the entry to be
// read again on the next call.
int dbAccess_getMetaInfoIndex(sql::Connection& connection, const QString& tableName)
{
    const QString id = dbAccess_connectionId(connection);
    int index = -1;
    bool needColumns = false;
    {
        QMutexLocker lock(&g_mutex);
        QList<TMetaInfoTable>& tables = state().tables;
        for (int i = 0; i < tables.size(); ++i) {
            if (tables.at(i).connectionId == id && text_sameText(tables.at(i).tableName, tableName)) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            TMetaInfoTable entry;
            entry.connectionId = id;
            entry.tableName = text_lowerAZ(tableName);
            tables.append(entry);
            index = int(tables.size()) - 1;
        }
        needColumns = tables.at(index).aMetaInfoColumns.isEmpty();
    }
    if (needColumns) {
        const QList<TMetaInfoColumn> columns = readColumns(connection, tableName);
        QMutexLocker lock(&g_mutex);
        TMetaInfoTable& entry = state().tables[index];
        if (entry.connectionId == id && entry.aMetaInfoColumns.isEmpty())
            entry.aMetaInfoColumns = columns;
    }
    return index;
}

// Entries are marked "-" rather than removed, so indices already handed out stay valid. Later
// writes through storeField or dbAccess_getMetaInfoIndex see the changed id and leave the entry
// alone, and the list keeps growing with each clear.
void dbAccess_clearMetaInfo(sql::Connection& connection)
{
    const QString id = dbAccess_connectionId(connection);
    QMutexLocker lock(&g_mutex);
    for (TMetaInfoTable& entry : state().tables) {
        if (entry.connectionId != id)
            continue;
        entry.aMetaInfoColumns.clear();
        entry.connectionId = QStringLiteral("-");
        entry.tableName = QStringLiteral("-");
    }
}

// Nothing happens without a kvv_settings table or when the query fails. Each key is the lowered
// setname plus "#" and the XML-encoded connection id, so the same setting of two connections gives
// two keys. Rows with an empty name are skipped.
void dbAccess_readSettings(sql::Connection& connection)
{
    if (!dbAccess_tableExists(connection, QStringLiteral("kvv_settings")))
        return;
    sql::Rows rows;
    if (!connection.query(QStringLiteral("select id, setname, setvalue from kvv_settings order by id"), rows))
        return;
    const QString suffix = u'#' + strings_encodeXmlChars(dbAccess_connectionId(connection));
    QMutexLocker lock(&g_mutex);
    State& s = state();
    for (int r = 0; r < rows.count(); ++r) {
        const QString name = rows.text(r, 1);
        if (name.isEmpty())
            continue;
        const QString key = text_lowerAZ(name) + suffix;
        s.settingValues.setValue(key, rows.text(r, 2));
        s.settingIds.setValue(key, rows.text(r, 0));
    }
}

// nextocc is optional. Its presence is checked through dbAccess_columnExists, which itself creates
// a cache entry for kvv_tables, and the check also keeps column 3 from being read when it was not
// selected.
void dbAccess_readTableCatalogue(sql::Connection& connection)
{
    if (!dbAccess_tableExists(connection, QStringLiteral("kvv_tables")))
        return;
    const bool hasNextOcc = dbAccess_columnExists(connection, QStringLiteral("kvv_tables"), QStringLiteral("nextocc"));
    sql::Rows rows;
    if (!connection.query(hasNextOcc ? QStringLiteral("select id, tablename, tabletype, nextocc from kvv_tables order by tablename")
                                     : QStringLiteral("select id, tablename, tabletype from kvv_tables order by tablename"),
                          rows))
        return;
    const QString id = dbAccess_connectionId(connection);
    QMutexLocker lock(&g_mutex);
    for (int r = 0; r < rows.count(); ++r) {
        TMetaInfoTable entry;
        entry.connectionId = id;
        // A non-numeric id gives -1, which makes "usenextocc" answer "0" for that table.
        entry.idSysTable = toIntOr(rows.text(r, 0), -1);
        entry.tableName = text_lowerAZ(rows.text(r, 1));
        entry.tableType = text_lowerAZ(rows.text(r, 2));
        // Any non-empty nextocc text counts, "0" included.
        entry.isNextOcc = hasNextOcc && !rows.text(r, 3).isEmpty();
        state().tables.append(entry);
    }
}

// The list is cleared first. With withTypes each line is "name=type", such as "amount=float"; an
// unknown table gives an empty list.
void dbAccess_getColumnList(sql::Connection& connection, const QString& tableName, TStringList& list, bool withTypes)
{
    list.clear();
    const TMetaInfoTable entry = entryAt(dbAccess_getMetaInfoIndex(connection, tableName));
    for (const TMetaInfoColumn& c : entry.aMetaInfoColumns)
        list.add(withTypes ? c.colName + u'=' + c.colType : c.colName);
}

// Both names must be non-empty; the column is matched ignoring case through the cache, which it
// may fill.
bool dbAccess_columnExists(sql::Connection& connection, const QString& tableName, const QString& colName)
{
    if (tableName.isEmpty() || colName.isEmpty())
        return false;
    return !realColumnName(connection, tableName, colName).isEmpty();
}

// The engine's type name ("char(20)", "longint", "memo", ...), or '' when the column is not in the
// cache.
QString dbAccess_getColumnType(sql::Connection& connection, const QString& tableName, const QString& colName)
{
    const TMetaInfoTable entry = entryAt(dbAccess_getMetaInfoIndex(connection, tableName));
    for (const TMetaInfoColumn& c : entry.aMetaInfoColumns)
        if (text_sameText(c.colName, colName))
            return c.colType;
    return {};
}

// Integer and Boolean both become "longint". Decimal gives "integer" only for scale 0, so scale -1
// (not given) or 2 give "float". Text gives "char(n)" with its length, and Other gives "?".
QString dbAccess_getFieldTypeName(TDbFieldKind kind, int size)
{
    switch (kind) {
    case TDbFieldKind::Text:
        return QStringLiteral("char(%1)").arg(size);
    case TDbFieldKind::Integer:
    case TDbFieldKind::Boolean:
        return QStringLiteral("longint");
    case TDbFieldKind::Float:
        return QStringLiteral("float");
    case TDbFieldKind::Decimal:
        return size != 0 ? QStringLiteral("float") : QStringLiteral("integer");
    case TDbFieldKind::DateTime:
        return QStringLiteral("date");
    case TDbFieldKind::AutoInc:
        return QStringLiteral("autoinc");
    case TDbFieldKind::Blob:
        return QStringLiteral("blob");
    case TDbFieldKind::Memo:
        return QStringLiteral("memo");
    case TDbFieldKind::Other:
        break;
    }
    return QStringLiteral("?");
}

// autoValue is checked before the type, so an auto-numbered integer is AutoInc. A QString field
// with no positive length, such as a long text reported with length 0, is Memo.
TDbFieldKind dbAccess_getFieldKind(const sql::Field& field)
{
    if (field.autoValue)
        return TDbFieldKind::AutoInc;
    switch (field.metaType) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return TDbFieldKind::Integer;
    case QMetaType::Bool:
        return TDbFieldKind::Boolean;
    case QMetaType::Double:
    case QMetaType::Float:
        return TDbFieldKind::Float;
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return TDbFieldKind::DateTime;
    case QMetaType::QByteArray:
        return TDbFieldKind::Blob;
    case QMetaType::QString:
        return field.length > 0 ? TDbFieldKind::Text : TDbFieldKind::Memo;
    default:
        return TDbFieldKind::Other;
    }
}

// Any type containing "char" becomes char(length): VARCHAR2 with length 40 gives "char(40)".
// NUMBER with a precision, NUMBER(10,0) included, gives "float", while NUMBER with no precision
// ('' gives 0) gives "longint". Other types pass through lowered, such as "clob".
QString dbAccess_getOracleTypeName(const QString& dataType, const QString& dataLength, const QString& dataPrecision)
{
    QString t = text_lowerAZ(dataType);
    if (t.contains(QLatin1String("char")))
        t = QStringLiteral("char(") + dataLength + u')';
    if (t == QLatin1String("integer") || t == QLatin1String("int") || t == QLatin1String("smallint"))
        t = QStringLiteral("longint");
    if (t == QLatin1String("number"))
        t = toIntOr(dataPrecision, 0) > 0 ? QStringLiteral("float") : QStringLiteral("longint");
    static const QStringList floats = {QStringLiteral("float"), QStringLiteral("dec"), QStringLiteral("decimal"), QStringLiteral("real"), QStringLiteral("double"), QStringLiteral("precision")};
    if (floats.contains(t))
        t = QStringLiteral("float");
    // Oracle reports timestamps with their precision: "TIMESTAMP(6)", "TIMESTAMP(6) WITH TIME ZONE".
    if (t == QLatin1String("date") || t.startsWith(QLatin1String("timestamp")))
        t = QStringLiteral("date");
    return t;
}

// The property name is compared after lowering, and an unknown property gives ''. The entry is a
// copy, so values found here are written back through storeField, which skips them if the entry
// was cleared meanwhile.
QString dbAccess_getTableProperty(sql::Connection& connection, const QString& tableName, const QString& propertyName)
{
    const QString id = dbAccess_connectionId(connection);
    const int index = dbAccess_getMetaInfoIndex(connection, tableName);
    const TMetaInfoTable entry = entryAt(index);
    const QString property = text_lowerAZ(propertyName);
    QString value;

    // The stamp columns: the first candidate the table has, or "-" when it has none; kept in the entry.
    struct Detection {
        const char* property;
        QString TMetaInfoTable::*field;
        QStringList candidates;
    };
    // Candidates are tried in order and matched ignoring case: a table with "CreateUser" and
    // "USER_CREATED" answers "CreateUser" for createusernamecolname.
    static const Detection detections[] = {
        {"createusernamecolname", &TMetaInfoTable::createUserNameColName, {QStringLiteral("createuser"), QStringLiteral("USER_CREATED")}},
        {"createdatetimecolname", &TMetaInfoTable::createDateTimeColName, {QStringLiteral("createtimestamp"), QStringLiteral("DATETIME_CREATED")}},
        {"createdatecolname", &TMetaInfoTable::createDateColName, {QStringLiteral("DATE_CREATED")}},
        {"modifyusernamecolname", &TMetaInfoTable::modifyUserNameColName, {QStringLiteral("lastedituser"), QStringLiteral("USER_MODIFIED")}},
        {"modifydatetimecolname", &TMetaInfoTable::modifyDateTimeColName, {QStringLiteral("lastedittimestamp"), QStringLiteral("DATETIME_MODIFIED")}},
        {"modifydatecolname", &TMetaInfoTable::modifyDateColName, {QStringLiteral("DATE_MODIFIED")}},
    };

    if (property == QLatin1String("tabletype")) {
        value = entry.tableType;
    } else if (property == QLatin1String("oidcolname")) {
        value = entry.oidColName;
        // "objectid" is preferred over "id". A result is cached only when one is found, so a table
        // without either column is searched again on each call.
        if (value.isEmpty()) {
            value = realColumnName(entry, QStringLiteral("objectid"));
            if (value.isEmpty())
                value = realColumnName(entry, QStringLiteral("id"));
            if (!value.isEmpty())
                storeField(index, id, &TMetaInfoTable::oidColName, value);
        }
    } else if (property == QLatin1String("usenextocc")) {
        // "1" only when the catalogue has a nextocc value for the table and a positive id.
        value = entry.isNextOcc && entry.idSysTable > 0 ? QStringLiteral("1") : QStringLiteral("0");
    } else {
        for (const Detection& d : detections) {
            if (property != QLatin1String(d.property))
                continue;
            value = entry.*d.field;
            if (value.isEmpty()) {
                for (const QString& candidate : d.candidates) {
                    value = realColumnName(entry, candidate);
                    if (!value.isEmpty())
                        break;
                }
                // "-" stores "searched, none found", so later calls skip the search; the caller
                // gets '' in its place.
                if (value.isEmpty())
                    value = QStringLiteral("-");
                storeField(index, id, d.field, value);
            }
            if (value == QLatin1String("-"))
                value.clear();
            break;
        }
    }
    // The trace records the asked name as given, not the lowered one, together with the value
    // returned.
    dbAccess_trace(QStringLiteral("dbAccess_getTableProperty: tablename=%1 setname=%2 setvalue=%3")
                       .arg(tableName, propertyName, value));
    return value;
}
