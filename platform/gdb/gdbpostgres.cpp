// The PostgreSQL backend of the geodatabase layer: an enterprise geodatabase reached through the SQL
// layer with bound values, geometry as WKB through PostGIS.
//
// What the layer reads of the database:
//   - the user tables (every schema but the system ones and "sde"; tables of extensions left out);
//   - per table its columns (pg_attribute), the SRID of its geometry column (geometry_columns) and,
//     when the database has sde.gdb_items, the table's definition XML (esri field types, domains,
//     subtypes, whether it is versioned) and the coded-value domains;
//   - whether sde.next_rowid exists (the geodatabase's id allocation).
// Rows are read in pages by object id (keyset), so that any number of cursors stay independent
// without holding a server-side cursor.
//
// Writing inside an edit session: object ids are taken from the geodatabase's allocation in blocks
// (one round trip for many ids); new rows are kept per table and written in batches with COPY, so
// that a chunk of thousands of rows costs a few round trips instead of several per row. A batch is
// written when it is full, before anything reads the table, and before the session is saved. What
// the database can refuse by itself (a text longer than its column, a missing value of a column that
// must have one) is refused at the store; a row the database refuses only when its batch is written
// (a constraint) is found by writing that batch row by row, and its failure is returned by the store
// that wrote the batch, else by the next store and by the save, which then keeps nothing.

#include "platform/gdb/gdbeditrecord.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/sqldb.h"
#include "platform/sqltext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <sys/stat.h>

namespace gdb {

// How a column's value travels between the database and the row's OGR feature.
enum class PgKind {
    Integer,   // smallint, integer, bigint
    Double,    // real, double precision, numeric
    Text,      // character types and anything else, read as text
    Uuid,      // uuid: read as text, given braces
    Date,      // timestamp, date: read and written as text
    Bytes,     // bytea
    Geometry,  // the shape: WKB through PostGIS
    Oid,       // the object id column
    Unmapped,  // a further geometry column: not read or written
};

struct PgTable;

struct PgWorkspace {
    PostgresConnection conn;
    sql::Connection db;
    QStringList searchSchemas;                 // where plain table names are looked for
    QList<QPair<QString, QString>> tables;     // (schema, table) of the user tables
    QHash<QString, QString> definitions;       // folded "schema.table" -> definition XML
    QList<CodedDomain> domains;
    bool hasNextRowid = false;
    int savepoints = 0;
    QString lastWriteErrorCode;                // the database's code of the last failed write
    // The tables with new rows not yet written, in the order of their first one; kept alive here
    // until the rows are written or the session ends, whoever holds the tables.
    QList<std::shared_ptr<PgTable>> pendingTables;
    // A row the database refused when a batch was written for a read: reported by the next store
    // and by the save.
    Status refused;
    int sessions = 0;                          // edit sessions started
    // The open edit session's transaction (its id, 0 when unknown) and the server process that runs
    // it: asked after, should the answer to its COMMIT be lost.
    qint64 txid = 0;
    qint64 backendPid = 0;
    // The row that only the open edit session writes: the global id of the last new row it stored
    // (its table and column; the value as the column holds it as text); '' while it stored none.
    QString markSchema;
    QString markTable;
    QString markColumn;
    QString markRow;
    // The database as its records name it: the words of the connection, and as the server knows it
    // (read when the workspace opens).
    EditRecordTarget target;
    // The record of the edit sessions with a note (gdbeditrecord.h): its file ('' while there is
    // none) and the note it holds as what the database holds; whether a record of this workspace is
    // in the folder, and whether the user was told that none can be kept (once in a run: until the
    // note is set to '').
    QString recordFile;
    QString recordedNote;
    bool recordOnDisk = false;
    bool recordLossTold = false;
    // The record file whose list (Workspace::setEditNoteList) is written beside it ('' while none is).
    QString listWrittenFor;
    // The lock of import runs into the schema is held by this connection (Workspace::holdForRun).
    bool runHeld = false;
};

// A new row waiting for its batch: its values as they were stored, as a line of COPY's text form for
// the columns of its group, and the row itself (which is new again when the database refuses it).
struct PgPendingRow {
    qint64 fid = 0;
    QByteArray group;          // per defaulted column whether the row sets it ('1') or not ('0')
    QByteArray line;
    std::weak_ptr<RowImpl> row;
};

struct PgTable {
    QString schema;
    QString relname;
    QString name;                              // the table's name as the layer gives it
    QString quoted;                            // "schema"."table"
    QVector<PgKind> kinds;                     // per field of the table
    QVector<QString> columns;                  // per field: the column name in the catalogue
    QVector<int> ogr;                          // per field: the OGR field index (TableImpl::ogrIndex)
    QVector<int> charLimits;                   // per field: the characters a text column takes (0: any)
    QVector<bool> required;                    // per field: not null and without a default
    QVector<bool> defaulted;                   // per field: the column has a default
    // The columns a COPY of new rows lists: always those without a default (the object id among
    // them); a column with a default only for the rows that set it (COPY writes the default only
    // for the columns it does not list).
    QVector<int> copyAlways;
    QVector<int> copyDefaulted;
    int oidIndex = -1;
    QString selectList;                        // one expression per field, in field order
    QStringList selectItems;                   // the same, one item per field
    int srid = 0;
    std::unique_ptr<OGRSpatialReference> srs;
    OGRFeatureDefn* defn = nullptr;
    bool versioned = false;
    // Object ids taken from the allocation and not given yet; the next block is twice as large, up
    // to kMaxIdBlock.
    QVector<qint64> freeIds;
    int nextFreeId = 0;
    int idBlock = 0;
    // New rows of the edit session not yet written, in the order they were stored.
    std::vector<PgPendingRow> pending;
    int lockedInSession = 0;                   // the session that took the table's write lock
    QHash<qint64, size_t> pendingAt;           // object id -> index in pending

    ~PgTable()
    {
        if (defn)
            defn->Release();
    }
};

// Rows read by a cursor in one query; rows of a cursor that reads a few columns are small, so more
// of them come in one page.
constexpr int kPageSize = 500;
constexpr int kSubFieldPageSize = 5000;

struct PgCursor {
    QString where;                             // '' or " where (...)"
    QVariantList values;
    QString selectList;                        // the table's, or the subset of the filter's fields
    bool partial = false;                      // rows with a subset of the fields
    bool paged = true;                         // by object id; false: everything in one query
    int pageSize = kPageSize;
    qint64 lastOid = 0;
    // A value list: the object ids of its rows, found by one statement when the cursor opens, and the
    // next of them to read. Its pages are read by their ids, so that the list is compared with the
    // table's rows once, not once per page.
    bool byIds = false;
    QVector<qint64> ids;
    int nextId = 0;
    bool exhausted = false;
    sql::Rows page;
    int pos = 0;
};

namespace {

// New rows written in one batch at most, and the most object ids taken at once.
constexpr size_t kBatchRows = 2000;
constexpr int kMaxIdBlock = 1000;
const char kUpperAZ[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kLowerAZ[] = "abcdefghijklmnopqrstuvwxyz";

QString q(const QString& identifier)
{
    return sql::quoteIdentifier(identifier);
}

QString folded(const QString& schema, const QString& table)
{
    return platform_lowerAZ(schema) + u'.' + platform_lowerAZ(table);
}

// The database's message for a failed statement, or the fallback.
QString dbError(const PgWorkspace& pg, const QString& fallback)
{
    const QString e = pg.db.lastError().trimmed();
    return e.isEmpty() ? fallback : fallback + QStringLiteral(": ") + e;
}

// The SQLSTATE of a statement the server cancelled (its time limit ran out).
const char kQueryCanceled[] = "57014";

// The status after the connection to the server was lost: the server has ended the open
// transaction with it, or (where this side gave up a server that did not answer) it can no longer be
// saved and the server drops it; so nothing written since the last save is kept (said so in German,
// for the user, with the reason).
Status lostConnection(const PgWorkspace& pg)
{
    const Status s = Status::error(
        StatusCode::ConnectionLost,
        (pg.db.answerTimedOut()
             ? QStringLiteral("Das Programm hat die Verbindung zur Datenbank %1 beendet (%2). Die offene Transaktion "
                              "kann damit nicht mehr gespeichert werden, der Datenbankserver verwirft sie: was seit "
                              "dem letzten Speichern geschrieben wurde, ist nicht gespeichert.")
             : QStringLiteral("Die Verbindung zur Datenbank %1 wurde beendet (%2). Der Datenbankserver hat damit die "
                              "offene Transaktion beendet: was seit dem letzten Speichern geschrieben wurde, ist nicht "
                              "gespeichert."))
            .arg(pg.conn.database, pg.db.connectionLostReason()));
    trace(1, s.message);
    return s;
}

// The status of a statement that failed with the database's code: ConnectionLost when the
// connection is gone, Timeout (said so in German, for the user) when its time limit ran out, else
// Failed.
Status failure(const PgWorkspace& pg, const QString& code, const QString& message)
{
    if (pg.db.isConnectionLost())
        return lostConnection(pg);
    if (code != QLatin1String(kQueryCanceled))
        return Status::error(StatusCode::Failed, message);
    const Status s = Status::error(
        StatusCode::Timeout,
        QStringLiteral("Die Datenbank %1 hat nicht innerhalb von %2 s geantwortet; die Anweisung wurde abgebrochen (%3)")
            .arg(pg.conn.database)
            .arg(pg.conn.statementTimeoutSeconds)
            .arg(message));
    trace(1, s.message);
    return s;
}

// The status of a read the database refused: Timeout when its time limit ran out, else code.
Status readFailure(const PgWorkspace& pg, StatusCode code, const QString& message)
{
    return pg.db.lastErrorCode() == QLatin1String(kQueryCanceled) || pg.db.isConnectionLost()
             ? failure(pg, pg.db.lastErrorCode(), message)
             : Status::error(code, message);
}

// The description of a connection for messages and traces (there is no password in it).
QString describe(const PostgresConnection& c)
{
    QString where = c.host.isEmpty() ? QStringLiteral("localhost") : c.host;
    if (c.port > 0)
        where += u':' + QString::number(c.port);
    return QStringLiteral("%1 on %2%3")
        .arg(c.database, where, c.user.isEmpty() ? QString() : QStringLiteral(" as %1").arg(c.user));
}

bool readTableList(PgWorkspace& pg)
{
    sql::Rows rows;
    if (!pg.db.query(QStringLiteral(
                         "select n.nspname, c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace "
                         "where c.relkind in ('r', 'p', 'v', 'm') "
                         "and n.nspname not in ('pg_catalog', 'information_schema', 'sde', 'topology') "
                         "and n.nspname not like 'pg\\_%' "
                         "and not exists (select 1 from pg_depend d where d.classid = 'pg_class'::regclass "
                         "and d.objid = c.oid and d.deptype = 'e') "
                         "order by n.nspname, c.relname"),
                     rows))
        return false;
    pg.tables.clear();
    for (int i = 0; i < rows.count(); ++i)
        pg.tables.append({rows.text(i, 0), rows.text(i, 1)});
    return true;
}

// The definitions of tables and the coded-value domains kept in sde.gdb_items, when there is one.
bool readItems(PgWorkspace& pg)
{
    sql::Rows rows;
    if (!pg.db.query(QStringLiteral("select to_regclass('sde.gdb_items') is not null, "
                                    "exists (select 1 from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
                                    "where n.nspname = 'sde' and p.proname = 'next_rowid')"),
                     rows)
        || rows.count() != 1)
        return false;
    pg.hasNextRowid = rows.value(0, 1).toBool();
    if (!rows.value(0, 0).toBool())
        return true;
    if (!pg.db.query(QStringLiteral("select name, physicalname, definition::text from sde.gdb_items "
                                    "where definition is not null order by objectid"),
                     rows))
        return false;
    for (int i = 0; i < rows.count(); ++i) {
        const QString xml = rows.text(i, 2);
        const CodedDomain d = parseCodedDomainXml(xml);
        if (!d.isNull()) {
            pg.domains.append(d);
            continue;
        }
        // Items of tables are named "database.owner.table".
        QString name = rows.text(i, 1).isEmpty() ? rows.text(i, 0) : rows.text(i, 1);
        const QStringList parts = name.split(u'.');
        if (parts.size() >= 2)
            pg.definitions.insert(folded(parts[parts.size() - 2], parts.last()), xml);
    }
    return true;
}

PgKind kindOfType(const QString& typname)
{
    if (typname == QLatin1String("int2") || typname == QLatin1String("int4") || typname == QLatin1String("int8"))
        return PgKind::Integer;
    if (typname == QLatin1String("float4") || typname == QLatin1String("float8") || typname == QLatin1String("numeric"))
        return PgKind::Double;
    if (typname == QLatin1String("uuid"))
        return PgKind::Uuid;
    if (typname == QLatin1String("timestamp") || typname == QLatin1String("timestamptz") || typname == QLatin1String("date"))
        return PgKind::Date;
    if (typname == QLatin1String("bytea"))
        return PgKind::Bytes;
    if (typname == QLatin1String("geometry"))
        return PgKind::Geometry;
    return PgKind::Text;
}

// The esri type of a column without a definition.
FieldType fieldTypeOfColumn(const QString& name, const QString& typname, int length)
{
    if (typname == QLatin1String("int2"))
        return FieldType::SmallInteger;
    if (typname == QLatin1String("int4") || typname == QLatin1String("int8"))
        return FieldType::Integer;
    if (typname == QLatin1String("float4"))
        return FieldType::Single;
    if (typname == QLatin1String("float8") || typname == QLatin1String("numeric"))
        return FieldType::Double;
    if (typname == QLatin1String("timestamp") || typname == QLatin1String("timestamptz") || typname == QLatin1String("date"))
        return FieldType::Date;
    if (typname == QLatin1String("bytea"))
        return FieldType::Blob;
    if (typname == QLatin1String("xml"))
        return FieldType::XML;
    if (typname == QLatin1String("geometry"))
        return FieldType::Geometry;
    const bool globalIdName = platform_sameAZ(name, QStringLiteral("globalid"));
    if (typname == QLatin1String("uuid"))
        return globalIdName ? FieldType::GlobalID : FieldType::GUID;
    if (globalIdName && length == 38)
        return FieldType::GlobalID;
    return FieldType::String;
}

ShapeType shapeTypeOfColumn(const QString& type)
{
    const QString t = platform_upperAZ(type);
    if (t == QLatin1String("POINT"))
        return ShapeType::Point;
    if (t == QLatin1String("MULTIPOINT"))
        return ShapeType::Multipoint;
    if (t == QLatin1String("LINESTRING") || t == QLatin1String("MULTILINESTRING") || t == QLatin1String("CIRCULARSTRING")
        || t == QLatin1String("COMPOUNDCURVE") || t == QLatin1String("MULTICURVE"))
        return ShapeType::Polyline;
    if (t == QLatin1String("POLYGON") || t == QLatin1String("MULTIPOLYGON") || t == QLatin1String("CURVEPOLYGON")
        || t == QLatin1String("MULTISURFACE"))
        return ShapeType::Polygon;
    return ShapeType::None;
}

PgWorkspace* pgOf(const TableImpl& t)
{
    return t.ws->pg.get();
}

// A feature of the table's definition filled from a result row (one value per field).
OGRFeature* featureFromRow(const TableImpl& t, const sql::Rows& rows, int row)
{
    const PgTable& p = *t.pg;
    auto* f = new OGRFeature(p.defn);
    for (int i = 0; i < t.fields.size(); ++i) {
        const QVariant v = rows.value(row, i);
        const PgKind k = p.kinds[i];
        if (k == PgKind::Oid) {
            f->SetFID(v.isNull() ? OGRNullFID : v.toLongLong());
            continue;
        }
        if (k == PgKind::Geometry) {
            const QByteArray wkb = v.toByteArray();
            if (v.isNull() || wkb.isEmpty())
                continue;
            OGRGeometry* g = nullptr;
            if (OGRGeometryFactory::createFromWkb(wkb.constData(), nullptr, &g, wkb.size()) == OGRERR_NONE && g) {
                if (p.srs)
                    g->assignSpatialReference(p.srs.get());
                f->SetGeometryDirectly(g);
            } else {
                delete g;
                trace(1, QStringLiteral("Unreadable shape in row %1 of %2").arg(f->GetFID()).arg(t.name));
            }
            continue;
        }
        const int og = t.ogrIndex[i];
        if (og < 0)
            continue;
        if (v.isNull()) {
            f->SetFieldNull(og);
            continue;
        }
        switch (k) {
        case PgKind::Integer:
            f->SetField(og, GIntBig(v.toLongLong()));
            break;
        case PgKind::Double:
            f->SetField(og, v.toDouble());
            break;
        case PgKind::Date: {
            // "yyyy-mm-dd hh:mi:ss.mmm" as the select list gives it.
            const QString s = v.toString();
            const QDate d = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
            const QTime tm = QTime::fromString(s.mid(11, 12), QStringLiteral("HH:mm:ss.zzz"));
            if (!d.isValid()) {
                f->SetFieldNull(og);
                break;
            }
            f->SetField(og, d.year(), d.month(), d.day(), tm.isValid() ? tm.hour() : 0, tm.isValid() ? tm.minute() : 0,
                        tm.isValid() ? float(tm.second() + tm.msec() / 1000.0) : 0.0f, 0);
            break;
        }
        case PgKind::Bytes: {
            const QByteArray b = v.toByteArray();
            f->SetField(og, int(b.size()), reinterpret_cast<const GByte*>(b.constData()));
            break;
        }
        default: {
            QString s = v.toString();
            if (k == PgKind::Uuid)
                s = u'{' + s + u'}';
            const FieldType ft = t.fields[i].type;
            if (ft == FieldType::GUID || ft == FieldType::GlobalID) {
                const QString g = normalizeGuid(s);
                if (!g.isEmpty())
                    s = g;
            }
            f->SetField(og, s.toUtf8().constData());
            break;
        }
        }
    }
    return f;
}

Row rowOf(const std::shared_ptr<TableImpl>& t, OGRFeature* f, bool partial = false)
{
    auto r = std::make_shared<RowImpl>();
    r->table = t;
    r->feature.reset(f);
    r->partial = partial;
    return Row(r);
}

// A value as an element of an array literal: in double quotes, with backslashes and double quotes
// escaped.
QString pgArrayElement(const QString& value)
{
    QString v = value;
    v.replace(u'\\', QStringLiteral("\\\\"));
    v.replace(u'"', QStringLiteral("\\\""));
    return u'"' + v + u'"';
}

// Refuses a hand-written where clause that is not one condition: more than one statement, or a ';'
// (outside literals, quoted names and comments, as the SQL tokenizer reads them).
bool isSingleCondition(const QString& where)
{
    if (!sql::isSingleStatement(where))
        return false;
    for (const sql::Token& t : sql::tokenize(where))
        if (t.kind == sql::TokenKind::Semicolon)
            return false;
    return true;
}

// A hand-written clause goes through the attribute-filter parser that the file geodatabase uses,
// against the table's fields (the object id column included, as the file geodatabase knows it): a
// clause that one target refuses is refused by the other too, with the same message.
Status checkWithOgrParser(const TableImpl& t, const QString& clause)
{
    auto defn = std::unique_ptr<OGRFeatureDefn, void (*)(OGRFeatureDefn*)>(
        new OGRFeatureDefn(t.name.toUtf8().constData()), [](OGRFeatureDefn* d) { d->Release(); });
    defn->Reference();
    defn->SetGeomType(wkbNone);
    for (const Field& f : t.fields) {
        OGRFieldType type = OFTString;
        switch (f.type) {
        case FieldType::SmallInteger:
        case FieldType::Integer:
        case FieldType::OID: type = OFTInteger; break;
        case FieldType::Single:
        case FieldType::Double: type = OFTReal; break;
        case FieldType::Date: type = OFTDateTime; break;
        case FieldType::Geometry:
        case FieldType::Blob:
        case FieldType::Raster: continue;
        default: break;
        }
        OGRFieldDefn field(f.name.toUtf8().constData(), type);
        defn->AddFieldDefn(&field);
    }
    gdalErrorReset();
    OGRFeatureQuery query;
    const QByteArray text = clause.toUtf8();
    if (query.Compile(defn.get(), text.constData()) != OGRERR_NONE)
        return Status::error(StatusCode::InvalidArgument, gdalErrorOr(QStringLiteral("Invalid where clause: %1").arg(clause)));
    return Status::success();
}

// The where clause of a filter: " where (...)" with its values, '' for an empty filter. Filters made
// by the builders are turned into conditions with bound values that, as in the file geodatabase,
// ignore the case of A-Z; hand-written clauses, once the file geodatabase's parser takes them, are
// used as they are (PostgreSQL's dialect).
Status whereOf(const TableImpl& t, const QueryFilter& filter, QString* where, QVariantList* values)
{
    where->clear();
    values->clear();
    if (filter.isEmpty())
        return Status::success();
    const QString fold = QStringLiteral("'%1', '%2')").arg(QLatin1String(kUpperAZ), QLatin1String(kLowerAZ));
    // The column as the comparison sees it (text with A-Z folded); '' with a status for a column
    // that cannot be compared.
    const auto compared = [&](const QString& column, bool* folded, Status* s) -> QString {
        const int fi = t.findField(column);
        const PgKind k = fi < 0 ? PgKind::Unmapped : t.pg->kinds[fi];
        if (fi < 0 || k == PgKind::Geometry || k == PgKind::Unmapped || k == PgKind::Bytes) {
            *s = Status::error(StatusCode::InvalidArgument,
                               QStringLiteral("Invalid where clause: no column %1 in %2").arg(column, t.name));
            return QString();
        }
        const QString col = q(t.pg->columns[fi]);
        *folded = k == PgKind::Text || k == PgKind::Uuid;
        if (k == PgKind::Text)
            return QStringLiteral("translate(%1, ").arg(col) + fold;
        if (k == PgKind::Uuid)
            return QStringLiteral("translate('{' || %1::text || '}', ").arg(col) + fold;
        return col + QStringLiteral("::text");
    };
    if (filter.isValueList()) {
        // One array of the values (A-Z folded for text columns) for every column.
        QStringList folded;
        QStringList plain;
        for (const QString& v : filter.listValues()) {
            folded << pgArrayElement(platform_lowerAZ(v));
            plain << pgArrayElement(v);
        }
        QStringList parts;
        for (const QString& c : filter.listColumns()) {
            bool foldValue = false;
            Status s;
            const QString expr = compared(c, &foldValue, &s);
            if (!s.ok())
                return s;
            parts << expr + QStringLiteral(" = any(?::text[])");
            values->append(u'{' + (foldValue ? folded : plain).join(u',') + u'}');
        }
        *where = QStringLiteral(" where (") + parts.join(QStringLiteral(" or ")) + u')';
        return Status::success();
    }
    if (!filter.conditions().isEmpty()) {
        QStringList parts;
        for (const auto& c : filter.conditions()) {
            bool foldValue = false;
            Status s;
            const QString expr = compared(c.column, &foldValue, &s);
            if (!s.ok())
                return s;
            parts << expr + (foldValue ? QStringLiteral(" = translate(?::text, ") + fold : QStringLiteral(" = ?::text"));
            values->append(c.value);
        }
        *where = QStringLiteral(" where (") + parts.join(filter.conditionsAreAlternatives() ? QStringLiteral(" or ")
                                                                                          : QStringLiteral(" and "))
                 + u')';
        return Status::success();
    }
    if (!isSingleCondition(filter.whereClause()))
        return Status::error(StatusCode::InvalidArgument,
                             QStringLiteral("Invalid where clause (only one condition, no ';'): %1").arg(filter.whereClause()));
    if (const Status parsed = checkWithOgrParser(t, filter.whereClause()); !parsed.ok())
        return parsed;
    *where = QStringLiteral(" where (") + filter.whereClause() + u')';
    return Status::success();
}

Status refuseWrites(const TableImpl& t)
{
    if (t.pg->versioned)
        return Status::error(StatusCode::ReadOnly,
                             QStringLiteral("Die Tabelle \"%1.%2\" ist versioniert registriert und kann nicht direkt "
                                            "geschrieben werden. Bitte heben Sie die Versionierung auf oder "
                                            "importieren Sie in eine nicht versionierte Tabelle.")
                                 .arg(t.pg->schema, t.pg->relname));
    if (t.oidIndex < 0)
        return Status::error(StatusCode::ReadOnly,
                             QStringLiteral("The table %1 has no object id column; it is not written").arg(t.name));
    return Status::success();
}

} // namespace

Status pg_checkWritable(const TableImpl& t)
{
    return refuseWrites(t);
}

namespace {

// A table of the workspace with its backend part, before its columns are read.
std::shared_ptr<TableImpl> newPgTable(const std::shared_ptr<WorkspaceImpl>& ws, const QString& schema,
                                      const QString& relname)
{
    auto t = std::make_shared<TableImpl>();
    t->ws = ws;
    t->name = relname;
    t->pg = std::make_shared<PgTable>();
    PgTable& p = *t->pg;
    p.schema = schema;
    p.relname = relname;
    p.name = relname;
    p.quoted = q(schema) + u'.' + q(relname);
    p.defn = new OGRFeatureDefn(relname.toUtf8().constData());
    p.defn->Reference();
    p.defn->SetGeomType(wkbNone);
    t->xml = ws->pg->definitions.value(folded(schema, relname));
    return t;
}

// The field of the table's definition of that name; null when the definition has none.
const Field* definedField(const DefinitionInfo& info, const QString& name)
{
    for (const Field& f : info.fields)
        if (platform_sameAZ(f.name, name))
            return &f;
    return nullptr;
}

// The object id column: the definition's, else an integer column named objectid ('' when none).
QString pgOidColumn(const sql::Rows& cols, const DefinitionInfo& info)
{
    for (int i = 0; i < cols.count(); ++i) {
        const QString n = cols.text(i, 0);
        const QString type = cols.text(i, 1);
        const bool integer = type == QLatin1String("int4") || type == QLatin1String("int8");
        if (integer && (info.oidFieldName.isEmpty() ? platform_sameAZ(n, QStringLiteral("objectid"))
                                                    : platform_sameAZ(n, info.oidFieldName)))
            return n;
    }
    return QString();
}

// What the select list reads of a column that holds neither the object id nor the geometry.
QString pgSelectItem(PgKind k, const QString& n)
{
    switch (k) {
    case PgKind::Date:
        return QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS.MS')").arg(q(n));
    case PgKind::Double:
        return q(n) + QStringLiteral("::float8");
    case PgKind::Integer:
    case PgKind::Bytes:
        return q(n);
    default:
        return q(n) + QStringLiteral("::text");
    }
}

// Types the field of a column that holds neither the object id nor the geometry (d: the definition's
// field, if any) and adds its OGR field; the OGR field index.
int addPgValueField(PgTable& p, Field& f, PgKind k, const QString& typname, int length, const Field* d,
                    const DefinitionInfo& info)
{
    f.type = d && d->type != FieldType::OID && d->type != FieldType::Geometry ? d->type
                                                                              : fieldTypeOfColumn(f.name, typname, length);
    if (platform_sameAZ(f.name, info.globalIdFieldName) && (k == PgKind::Text || k == PgKind::Uuid))
        f.type = FieldType::GlobalID;
    if (d) {
        f.aliasName = d->aliasName;
        f.domainName = d->domainName;
    }
    f.length = f.type == FieldType::String ? (length > 0 ? length : (d ? d->length : 0))
                                           : fieldType_defaultLength(f.type);
    OGRFieldSubType sub;
    OGRFieldType ot = ogrTypeOf(f.type, &sub);
    if (ot == OFTInteger && typname == QLatin1String("int8"))
        ot = OFTInteger64;   // bigint values beyond 32 bits stay whole
    OGRFieldDefn od(f.name.toUtf8().constData(), ot);
    od.SetSubType(sub);
    if (f.type == FieldType::String)
        od.SetWidth(f.length);
    p.defn->AddFieldDefn(&od);
    return p.defn->GetFieldCount() - 1;
}

// Adds the field of column i of the catalogue rows (name, type, type modifier, not null, has default)
// to the table. The first geometry column is the shape (*geometryColumn); later ones are not read.
void addPgColumn(TableImpl& t, const DefinitionInfo& info, const sql::Rows& cols, int i, const QString& oidColumn,
                 QString* geometryColumn, QStringList* select)
{
    PgTable& p = *t.pg;
    const QString n = cols.text(i, 0);
    const QString typname = cols.text(i, 1);
    const int typmod = cols.value(i, 2).toInt();
    const int length = (typname == QLatin1String("varchar") || typname == QLatin1String("bpchar")) && typmod > 4
                           ? typmod - 4
                           : 0;
    Field f;
    f.name = n;
    f.nullable = !cols.value(i, 3).toBool();
    PgKind k = kindOfType(typname);
    int og = TableImpl::kUnmapped;
    const Field* d = definedField(info, n);
    if (n == oidColumn) {
        f.type = FieldType::OID;
        f.length = d && d->length > 0 ? d->length : fieldType_defaultLength(FieldType::OID);
        if (d)
            f.aliasName = d->aliasName;
        k = PgKind::Oid;
        og = TableImpl::kOid;
        *select << q(n);
    } else if (k == PgKind::Geometry) {
        f.type = FieldType::Geometry;
        if (geometryColumn->isEmpty()) {
            *geometryColumn = n;
            og = TableImpl::kShape;
            OGRGeomFieldDefn gd(n.toUtf8().constData(), wkbUnknown);
            p.defn->AddGeomFieldDefn(&gd);
            *select << QStringLiteral("ST_AsBinary(%1)").arg(q(n));
        } else {
            k = PgKind::Unmapped;
            *select << QStringLiteral("null");
        }
    } else {
        og = addPgValueField(p, f, k, typname, length, d, info);
        *select << pgSelectItem(k, n);
    }
    t.fields.append(f);
    t.ogrIndex.append(og);
    p.kinds.append(k);
    p.columns.append(n);
    p.ogr.append(og);
    p.charLimits.append(k == PgKind::Text ? length : 0);
    p.defaulted.append(cols.value(i, 4).toBool());
    p.required.append(cols.value(i, 3).toBool() && !cols.value(i, 4).toBool());
}

// Once every column is added: the select list, the columns COPY lists, the object id, shape and
// GlobalID fields.
void finishPgColumns(TableImpl& t, const QStringList& select)
{
    PgTable& p = *t.pg;
    p.selectItems = select;
    p.selectList = select.join(QStringLiteral(", "));
    for (int i = 0; i < p.kinds.size(); ++i) {
        if (p.kinds[i] == PgKind::Unmapped)
            continue;
        if (p.defaulted[i] && p.kinds[i] != PgKind::Oid)
            p.copyDefaulted << i;
        else
            p.copyAlways << i;
    }
    for (int i = 0; i < t.fields.size(); ++i) {
        const Field& f = t.fields[i];
        if (f.type == FieldType::OID && t.oidIndex < 0)
            t.oidIndex = p.oidIndex = i;
        else if (f.type == FieldType::Geometry && t.shapeIndex < 0 && t.ogrIndex[i] == TableImpl::kShape)
            t.shapeIndex = i;
        else if (f.type == FieldType::GlobalID && t.ogrIndex[i] >= 0)
            t.globalIdFields.append(i);
    }
}

// The spatial reference and shape type of the geometry column, as PostGIS registers it (the
// definition's shape type first).
void readPgGeometryColumn(PgWorkspace& pg, TableImpl& t, const DefinitionInfo& info, const QString& geometryColumn)
{
    PgTable& p = *t.pg;
    sql::Rows g;
    ShapeType columnShape = ShapeType::None;
    if (pg.db.query(QStringLiteral("select srid, type from geometry_columns where f_table_schema = ? "
                                   "and f_table_name = ? and f_geometry_column = ?"),
                    {p.schema, p.relname, geometryColumn}, g)
        && g.count() > 0) {
        p.srid = g.value(0, 0).toInt();
        columnShape = shapeTypeOfColumn(g.text(0, 1));
    }
    if (p.srid > 0) {
        p.srs = std::make_unique<OGRSpatialReference>();
        p.srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (p.srs->importFromEPSG(p.srid) != OGRERR_NONE)
            p.srs.reset();
    }
    t.shapeType = info.shapeType != ShapeType::None ? info.shapeType : columnShape;
    t.sr = spatialReferenceFromOgr(p.srs.get());
}

std::shared_ptr<TableImpl> buildPgTable(const std::shared_ptr<WorkspaceImpl>& ws, const QString& schema,
                                         const QString& relname, Status* status)
{
    PgWorkspace& pg = *ws->pg;
    sql::Rows cols;
    if (!pg.db.query(QStringLiteral("select a.attname, t.typname, a.atttypmod, a.attnotnull, a.atthasdef "
                                    "from pg_attribute a join pg_class c on c.oid = a.attrelid "
                                    "join pg_namespace n on n.oid = c.relnamespace join pg_type t on t.oid = a.atttypid "
                                    "where n.nspname = ? and c.relname = ? and a.attnum > 0 and not a.attisdropped "
                                    "order by a.attnum"),
                     {schema, relname}, cols)) {
        setStatus(status, Status::error(StatusCode::Failed, dbError(pg, QStringLiteral("Cannot read table %1").arg(relname))));
        return nullptr;
    }
    auto t = newPgTable(ws, schema, relname);
    const DefinitionInfo info = parseDefinitionXml(t->xml);
    t->aliasName = info.aliasName;
    t->subtypes = info.subtypes;
    t->pg->versioned = info.versioned;

    const QString oidColumn = pgOidColumn(cols, info);
    QString geometryColumn;
    QStringList select;
    for (int i = 0; i < cols.count(); ++i)
        addPgColumn(*t, info, cols, i, oidColumn, &geometryColumn, &select);
    finishPgColumns(*t, select);
    if (!geometryColumn.isEmpty())
        readPgGeometryColumn(pg, *t, info, geometryColumn);
    setStatus(status, Status::success());
    return t;
}

// A date field's value as the database reads it: "yyyy-mm-dd hh:mi:ss.mmm".
QByteArray dateTimeText(const OGRFeature& f, int og)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, tz = 0;
    float sec = 0;
    f.GetFieldAsDateTime(og, &y, &mo, &d, &h, &mi, &sec, &tz);
    const int isec = int(sec);
    const int ms = std::min(999, int(std::lround((sec - isec) * 1000)));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, isec, ms);
    return QByteArray(text);
}

// A double with every digit: the value the database keeps is the one set.
QByteArray doubleText(double value)
{
    return QByteArray::number(value, 'g', 17);
}

// The values of a row's fields for an insert or update: the column names, the placeholders and
// the values. On insert, fields never set are left to the column's default.
void columnValues(const PgTable& p, const OGRFeature& f, bool insert, QStringList* names, QStringList* marks,
                  QVariantList* values, Status* status)
{
    for (int i = 0; i < p.kinds.size(); ++i) {
        const PgKind k = p.kinds[i];
        if (k == PgKind::Oid || k == PgKind::Unmapped)
            continue;
        if (k == PgKind::Geometry) {
            const OGRGeometry* g = f.GetGeometryRef();
            QVariant v;
            if (g) {
                QByteArray wkb(int(g->WkbSize()), '\0');
                if (g->exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(wkb.data()), wkbVariantIso) != OGRERR_NONE) {
                    setStatus(status, Status::error(StatusCode::InvalidArgument,
                                                    QStringLiteral("The shape of row %1 of %2 cannot be written")
                                                        .arg(f.GetFID())
                                                        .arg(p.name)));
                    return;
                }
                v = wkb;
            } else if (insert) {
                continue;
            }
            *names << q(p.columns[i]);
            *marks << QStringLiteral("ST_GeomFromWKB(?, %1)").arg(p.srid);
            *values << v;
            continue;
        }
        const int og = p.ogr[i];
        if (og < 0 || (insert && !f.IsFieldSet(og)))
            continue;
        QVariant v;
        if (f.IsFieldSetAndNotNull(og)) {
            const OGRFieldType ot = f.GetFieldDefnRef(og)->GetType();
            switch (ot) {
            case OFTInteger:
            case OFTInteger64:
                v = qlonglong(f.GetFieldAsInteger64(og));
                break;
            case OFTReal:
                v = QString::fromLatin1(doubleText(f.GetFieldAsDouble(og)));
                break;
            case OFTDateTime:
            case OFTDate:
                v = QString::fromLatin1(dateTimeText(f, og));
                break;
            case OFTBinary: {
                int n = 0;
                const GByte* b = f.GetFieldAsBinary(og, &n);
                v = QByteArray(reinterpret_cast<const char*>(b), n);
                break;
            }
            default:
                v = QString::fromUtf8(f.GetFieldAsString(og));
                break;
            }
        }
        *names << q(p.columns[i]);
        *marks << QStringLiteral("?");
        *values << v;
    }
}

// Runs a write of a row. Inside an edit session it is enclosed in a savepoint, so that a write that
// fails leaves the session usable (as in the file geodatabase) instead of aborting its transaction.
int runWrite(PgWorkspace& pg, bool editing, const QString& statement, const QVariantList& values, QString* error)
{
    pg.lastWriteErrorCode.clear();
    if (!editing) {
        const int n = pg.db.execute(statement, values);
        if (n < 0) {
            *error = pg.db.lastError();
            pg.lastWriteErrorCode = pg.db.lastErrorCode();
        }
        return n;
    }
    const QString sp = QStringLiteral("gdb_row_%1").arg(++pg.savepoints);
    if (pg.db.execute(QStringLiteral("savepoint ") + sp) < 0) {
        *error = pg.db.lastError();
        pg.lastWriteErrorCode = pg.db.lastErrorCode();
        return -1;
    }
    const int n = pg.db.execute(statement, values);
    if (n < 0) {
        *error = pg.db.lastError();
        pg.lastWriteErrorCode = pg.db.lastErrorCode();
        pg.db.execute(QStringLiteral("rollback to savepoint ") + sp);
    }
    pg.db.execute(QStringLiteral("release savepoint ") + sp);
    return n;
}

// Writes one new row with an INSERT of its set fields (fields never set are left to the column's
// default). 1 when written, -1 with the database's message.
int insertRow(PgWorkspace& pg, bool editing, const PgTable& p, const OGRFeature& f, QString* error)
{
    QStringList names;
    QStringList marks;
    QVariantList values;
    Status s;
    columnValues(p, f, true, &names, &marks, &values, &s);
    if (!s.ok()) {
        *error = s.message;
        return -1;
    }
    names.prepend(q(p.columns[p.oidIndex]));
    marks.prepend(QStringLiteral("?"));
    values.prepend(qlonglong(f.GetFID()));
    return runWrite(pg, editing,
                    QStringLiteral("insert into %1 (%2) values (%3)")
                        .arg(p.quoted, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                    values, error);
}

// A row the database refused (code: its error code; Timeout when the time limit ran out), or that
// is refused before it reaches the database (no code).
Status rowNotStored(const PgWorkspace& pg, const QString& code, const PgTable& p, qint64 fid, const QString& error)
{
    return failure(pg, code, QStringLiteral("Row %1 of %2 could not be stored: %3").arg(fid).arg(p.name, error));
}

// What the database would refuse of a new row without any constraint of its own: a text longer than
// its column, no value for a column that must have one.
Status checkNewRow(const PgWorkspace& pg, const PgTable& p, const OGRFeature& f)
{
    for (int i = 0; i < p.kinds.size(); ++i) {
        const PgKind k = p.kinds[i];
        if (k == PgKind::Oid || k == PgKind::Unmapped)
            continue;
        const int og = p.ogr[i];
        const bool hasValue = k == PgKind::Geometry ? f.GetGeometryRef() != nullptr : og >= 0 && f.IsFieldSetAndNotNull(og);
        if (!hasValue) {
            if (p.required[i])
                return rowNotStored(pg, QString(), p, f.GetFID(),
                                    QStringLiteral("null value in column \"%1\" violates not-null constraint").arg(p.columns[i]));
            continue;
        }
        if (p.charLimits[i] > 0 && og >= 0 && f.GetFieldDefnRef(og)->GetType() == OFTString) {
            const QString text = QString::fromUtf8(f.GetFieldAsString(og));
            qsizetype chars = text.size();
            for (const QChar c : text)
                chars -= c.isLowSurrogate() ? 1 : 0;
            if (chars > p.charLimits[i])
                return rowNotStored(pg, QString(), p, f.GetFID(),
                                    QStringLiteral("value too long for type character varying(%1)").arg(p.charLimits[i]));
        }
    }
    return Status::success();
}

// Appends a value in COPY's text form.
void appendCopyText(QByteArray* line, const char* text)
{
    const char* c = text;
    for (;;) {
        const size_t plain = std::strcspn(c, "\\\t\n\r");
        line->append(c, qsizetype(plain));
        c += plain;
        if (!*c)
            return;
        const char escaped[2] = {'\\', *c == '\\' ? '\\' : *c == '\t' ? 't' : *c == '\n' ? 'n' : 'r'};
        line->append(escaped, 2);
        ++c;
    }
}

// The row as a line of COPY's text form, with the values of the fields listed.
void appendCopyLine(QByteArray* data, const PgTable& p, const OGRFeature& f, const QVector<int>& fields)
{
    for (int n = 0; n < fields.size(); ++n) {
        if (n > 0)
            data->append('\t');
        const int i = fields[n];
        const PgKind k = p.kinds[i];
        if (k == PgKind::Oid) {
            data->append(QByteArray::number(qlonglong(f.GetFID())));
            continue;
        }
        if (k == PgKind::Geometry) {
            const OGRGeometry* g = f.GetGeometryRef();
            if (!g) {
                data->append("\\N", 2);
                continue;
            }
            QByteArray wkb(int(g->WkbSize()), '\0');
            g->exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(wkb.data()), wkbVariantIso);
            if (p.srid > 0)
                data->append("SRID=" + QByteArray::number(p.srid) + ';');
            data->append(wkb.toHex());
            continue;
        }
        const int og = p.ogr[i];
        if (og < 0 || !f.IsFieldSetAndNotNull(og)) {
            data->append("\\N", 2);
            continue;
        }
        switch (f.GetFieldDefnRef(og)->GetType()) {
        case OFTInteger:
        case OFTInteger64:
            data->append(QByteArray::number(qlonglong(f.GetFieldAsInteger64(og))));
            break;
        case OFTReal:
            data->append(doubleText(f.GetFieldAsDouble(og)));
            break;
        case OFTDateTime:
        case OFTDate:
            data->append(dateTimeText(f, og));
            break;
        case OFTBinary: {
            int size = 0;
            const GByte* b = f.GetFieldAsBinary(og, &size);
            data->append("\\\\x", 3);
            data->append(QByteArray::fromRawData(reinterpret_cast<const char*>(b), size).toHex());
            break;
        }
        default:
            appendCopyText(data, f.GetFieldAsString(og));
            break;
        }
    }
    data->append('\n');
}

// The columns of a COPY for the rows of a group (PgPendingRow::group).
QVector<int> copyFields(const PgTable& p, const QByteArray& group)
{
    QVector<int> fields = p.copyAlways;
    for (int n = 0; n < p.copyDefaulted.size(); ++n)
        if (group[n] == '1')
            fields << p.copyDefaulted[n];
    return fields;
}

QString copyStatement(const PgTable& p, const QVector<int>& fields)
{
    QStringList names;
    for (int i : fields)
        names << q(p.columns[i]);
    return QStringLiteral("copy %1 (%2) from stdin").arg(p.quoted, names.join(QStringLiteral(", ")));
}

// A new row as it waits for its batch.
PgPendingRow pendingRow(const PgTable& p, const OGRFeature& f, const std::shared_ptr<RowImpl>& row)
{
    PgPendingRow r;
    r.fid = f.GetFID();
    r.group = QByteArray(p.copyDefaulted.size(), '0');
    for (int n = 0; n < p.copyDefaulted.size(); ++n) {
        const int i = p.copyDefaulted[n];
        const bool set = p.kinds[i] == PgKind::Geometry ? f.GetGeometryRef() != nullptr
                                                        : p.ogr[i] >= 0 && f.IsFieldSet(p.ogr[i]);
        r.group[n] = set ? '1' : '0';
    }
    appendCopyLine(&r.line, p, f, copyFields(p, r.group));
    r.row = row;
    return r;
}

// Writes the new rows of a table that wait for their batch, with COPY (one statement for each group
// of rows that set the same columns with defaults). When the database refuses the batch, the rows
// are written one by one: those it takes are written, those it refuses are new again (a later
// store tries again); the first refusal is the result.
Status flushTable(PgWorkspace& pg, std::shared_ptr<PgTable> table)
{
    PgTable& p = *table;
    pg.pendingTables.removeOne(table);
    if (p.pending.empty())
        return Status::success();
    std::vector<PgPendingRow> rows;
    rows.swap(p.pending);
    p.pendingAt.clear();
    QList<QByteArray> groups;
    QHash<QByteArray, QByteArray> data;
    for (const PgPendingRow& r : rows) {
        auto at = data.find(r.group);
        if (at == data.end()) {
            groups << r.group;
            at = data.insert(r.group, QByteArray());
        }
        at->append(r.line);
    }
    const QString savepoint = QStringLiteral("gdb_batch_%1").arg(++pg.savepoints);
    bool ok = pg.db.execute(QStringLiteral("savepoint ") + savepoint) >= 0;
    QString error = ok ? QString() : pg.db.lastError();
    QString code = ok ? QString() : pg.db.lastErrorCode();
    for (const QByteArray& group : std::as_const(groups)) {
        if (!ok)
            break;
        ok = pg.db.copyIn(copyStatement(p, copyFields(p, group)), data.value(group)) >= 0;
        if (!ok) {
            error = pg.db.lastError();
            code = pg.db.lastErrorCode();
        }
    }
    if (ok && pg.db.execute(QStringLiteral("release savepoint ") + savepoint) >= 0) {
        trace(4, QStringLiteral("%1 rows written to %2").arg(rows.size()).arg(p.name));
        return Status::success();
    }
    pg.db.execute(QStringLiteral("rollback to savepoint ") + savepoint);
    pg.db.execute(QStringLiteral("release savepoint ") + savepoint);
    // A batch the time limit cut short is not tried again row by row: that would take as long.
    if (code == QLatin1String(kQueryCanceled)) {
        for (const PgPendingRow& r : rows)
            if (const std::shared_ptr<RowImpl> row = r.row.lock())
                row->isNew = true;
        return rowNotStored(pg, code, p, rows.front().fid, error);
    }
    trace(2, QStringLiteral("A batch of %1 rows of %2 was refused (%3); the rows are written one by one")
                 .arg(rows.size())
                 .arg(p.name, error));
    Status first;
    for (const PgPendingRow& r : rows) {
        const QString rowPoint = QStringLiteral("gdb_row_%1").arg(++pg.savepoints);
        bool written = pg.db.execute(QStringLiteral("savepoint ") + rowPoint) >= 0
                       && pg.db.copyIn(copyStatement(p, copyFields(p, r.group)), r.line) >= 0;
        const QString rowError = written ? QString() : pg.db.lastError();
        const QString rowCode = written ? QString() : pg.db.lastErrorCode();
        if (!written)
            pg.db.execute(QStringLiteral("rollback to savepoint ") + rowPoint);
        pg.db.execute(QStringLiteral("release savepoint ") + rowPoint);
        if (written)
            continue;
        if (const std::shared_ptr<RowImpl> row = r.row.lock())
            row->isNew = true;
        if (first.ok())
            first = rowNotStored(pg, rowCode, p, r.fid, rowError);
    }
    return first;
}

// Writes the waiting rows of every table, in the order their first rows were stored.
Status flushAll(PgWorkspace& pg)
{
    Status first;
    while (!pg.pendingTables.isEmpty()) {
        const Status s = flushTable(pg, pg.pendingTables.first());
        if (first.ok())
            first = s;
    }
    return first;
}

// Before a read: the waiting rows of the table are written (of every table for a hand-written
// clause, which may name others), so that the read finds them. A refusal is kept for the next store
// and the save.
void flushForRead(TableImpl& t, const QueryFilter* filter)
{
    PgWorkspace& pg = *t.ws->pg;
    if (pg.pendingTables.isEmpty())
        return;
    const bool handWritten = filter && !filter->isEmpty() && filter->conditions().isEmpty() && !filter->isValueList();
    const Status s = handWritten ? flushAll(pg) : flushTable(pg, t.pg);
    if (!s.ok() && pg.refused.ok())
        pg.refused = s;
}

// Drops the rows waiting for their batch (the session is discarded).
void dropPending(PgWorkspace& pg)
{
    for (const std::shared_ptr<PgTable>& p : std::as_const(pg.pendingTables)) {
        p->pending.clear();
        p->pendingAt.clear();
    }
    pg.pendingTables.clear();
    pg.refused = Status::success();
}

// --- the record of edit sessions with a note ----------------------------------------------------
//
// No save's COMMIT is sent while the record names an earlier state of the database: after a kill
// the next open would take that state for what the database holds. Before each COMMIT the record is
// replaced by one that names the save under way; where that cannot be done (the disk or the quota
// of the user's folder is full), the old record is removed, which takes no room, and the removal is
// forced onto the disk: the save goes on without a record, and the user is told that a kill would
// not be reported. Where not even the removal can be done, nothing is saved. A record that cannot be
// written at the start of a session leaves the old one, which is true until the next COMMIT; where
// there is none, the user is told as well. A save whose outcome cannot be found out leaves its
// record for the next open of the database, which asks the server.

std::atomic<int> g_recordSequence{0};

// A reason as it stands in parentheses within a sentence: without its full stop.
QString inParentheses(QString reason)
{
    if (reason.endsWith(u'.'))
        reason.chop(1);
    return reason;
}

// For the user: no record of the sessions is kept, so a kill will not be reported.
QString recordLostText(const WorkspaceImpl& ws, const QString& why)
{
    return QStringLiteral("Die Aufzeichnung der Bearbeitung von \"%1\" kann nicht geschrieben werden (%2): wird das "
                          "Programm beendet, bevor die Bearbeitung gespeichert ist, sagt das nächste Öffnen der "
                          "Datenbank nicht, was von ihr gespeichert ist.")
        .arg(ws.path, inParentheses(why));
}

// The save of the open session as under way, as the record names it: its transaction and server
// process, and the row that only it writes.
void nameSaveUnderWay(const PgWorkspace& pg, EditRecord* r)
{
    r->savingTxid = pg.txid;
    r->savingBackend = pg.backendPid;
    r->savingSchema = pg.markSchema;
    r->savingTable = pg.markTable;
    r->savingColumn = pg.markColumn;
    r->savingRow = pg.markRow;
}

// Writes the workspace's record: what the database holds (note) and, with savingNote, the save of
// the open session as under way (its transaction and server process, the row that only it writes, and
// what the database holds once it is done). A record that cannot be written is traced and leaves the
// one before (false, with *error).
bool writeEditRecord(WorkspaceImpl& ws, const QString& note, QString* error, const QString* savingNote = nullptr)
{
    PgWorkspace& pg = *ws.pg;
    if (pg.recordFile.isEmpty())
        pg.recordFile = editRecord_fileName(pg.target, ++g_recordSequence);
    // The list the note's marks refer to, before the first record that refers to it.
    if (!ws.editNoteList.isEmpty() && pg.listWrittenFor != pg.recordFile) {
        if (!editRecord_writeList(pg.recordFile, ws.editNoteList, error)) {
            trace(1, QStringLiteral("The list of the edit record of %1 could not be written: %2").arg(ws.path, *error));
            return false;
        }
        pg.listWrittenFor = pg.recordFile;
    }
    EditRecord r = editRecord_make(pg.target);
    r.note = note;
    if (savingNote) {
        nameSaveUnderWay(pg, &r);
        r.savingNote = *savingNote;
    } else {
        pg.recordedNote = note;
    }
    if (!editRecord_write(pg.recordFile, r, error)) {
        trace(1, QStringLiteral("The edit record of %1 could not be written: %2").arg(ws.path, *error));
        return false;
    }
    pg.recordOnDisk = true;
    return true;
}

// Removes the workspace's record from the folder, the removal forced onto the disk; false with
// *error when that cannot be done.
bool dropEditRecord(PgWorkspace& pg, QString* error)
{
    if (!pg.recordOnDisk)
        return true;
    if (!editRecord_remove(pg.recordFile, error))
        return false;
    pg.recordOnDisk = false;
    return true;
}

// The record is done with: the sessions with a note have ended.
void removeEditRecord(PgWorkspace& pg)
{
    dropEditRecord(pg, nullptr); // (a failure is traced)
    if (!pg.listWrittenFor.isEmpty())
        editRecord_removeList(pg.listWrittenFor);
    pg.listWrittenFor.clear();
    pg.recordFile.clear();
    pg.recordedNote.clear();
    pg.recordOnDisk = false;
    pg.recordLossTold = false;
}

// Leaves the record, which names a save whose outcome is unknown, to the next open of the database
// (also one of this process); the workspace keeps a later record in a file of its own. False when
// there is no record to leave.
bool leaveEditRecord(PgWorkspace& pg)
{
    const bool left = pg.recordOnDisk;
    if (left)
        editRecord_leave(pg.recordFile);
    else if (!pg.listWrittenFor.isEmpty())
        editRecord_removeList(pg.listWrittenFor);
    // (A record left keeps its list, which the next open takes with it.)
    pg.listWrittenFor.clear();
    pg.recordFile.clear();
    pg.recordedNote.clear();
    pg.recordOnDisk = false;
    return left;
}

// The status with a warning for the user added to its message.
Status withWarning(Status s, const QString& warning)
{
    if (!warning.isEmpty())
        s.message = s.message.isEmpty() ? warning : s.message + u' ' + warning;
    return s;
}

// What the records of runs on this database that ended during an edit session say (see
// endedEditsReport below).
QString endedEditsReport(WorkspaceImpl& ws);

} // namespace

// --- workspace ---------------------------------------------------------------------------------

namespace {

// How much longer than the statement time limit the connection waits for the server's answer (the
// server cancels a statement at the limit and says so; an answer that does not come by the margin
// after it will not come).
std::atomic<int> g_answerMarginMs{30000};

} // namespace

void setAnswerMargin(int milliseconds)
{
    g_answerMarginMs = milliseconds >= 0 ? milliseconds : 30000;
}

namespace {

// The identity of the server the connection reaches: its system identifier and its timeline (a
// failover to a standby and a restored copy keep the identifier and start a new timeline; a server
// that restarts after a crash keeps both). False where the server does not give them.
bool readServerIdentity(sql::Connection& db, QString* serverId, qint64* timeline)
{
    serverId->clear();
    *timeline = 0;
    sql::Rows rows;
    if (!db.query(QStringLiteral("select system_identifier::text, "
                                 "('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))::bit(32)::bigint "
                                 "from pg_control_system()"),
                  rows)
        || rows.count() != 1 || rows.text(0, 0).isEmpty() || rows.value(0, 1).toLongLong() <= 0)
        return false;
    *serverId = rows.text(0, 0);
    *timeline = rows.value(0, 1).toLongLong();
    return true;
}

// The server's address as it gives it itself (see EditRecordTarget): the address the connection reached
// it at ('' over a Unix socket), its port and its socket folders ('' where the user may not read them:
// pg_settings leaves them out). False where the server does not give them.
bool readServerAddress(sql::Connection& db, EditRecordTarget* t)
{
    sql::Rows rows;
    if (!db.query(QStringLiteral(
                      "select coalesce(host(inet_server_addr()), ''), current_setting('port')::int, "
                      "coalesce((select setting from pg_settings where name = 'unix_socket_directories'), '')"),
                  rows)
        || rows.count() != 1 || rows.value(0, 1).toInt() <= 0)
        return false;
    t->serverAddress = rows.text(0, 0);
    t->serverPort = rows.value(0, 1).toInt();
    t->serverSockets = rows.text(0, 2);
    return true;
}

// The database of the workspace as its records name it: the words of the connection, and as the
// server knows it: its identity, the database, and the schema as the catalogue names it (the
// connection's schema with A-Z folded, else the first schema of the search path), and its address.
EditRecordTarget readTarget(PgWorkspace& pg)
{
    EditRecordTarget t(pg.conn);
    sql::Rows rows;
    if (!pg.db.query(QStringLiteral("select current_database(), coalesce((select nspname from pg_namespace "
                                    "where translate(nspname, '%1', '%2') = translate(?, '%1', '%2') "
                                    "order by nspname = ? desc, nspname limit 1), "
                                    "case when ? = '' then current_schema() else ? end)")
                         .arg(QLatin1String(kUpperAZ), QLatin1String(kLowerAZ)),
                     {pg.conn.schema, pg.conn.schema, pg.conn.schema, pg.conn.schema}, rows)
        || rows.count() != 1 || !readServerIdentity(pg.db, &t.serverId, &t.timeline)) {
        trace(2, QStringLiteral("The server of %1 does not say which database it is: its records are named by the "
                                "words of the connection")
                     .arg(describe(pg.conn)));
        return EditRecordTarget(pg.conn);
    }
    t.serverDatabase = rows.text(0, 0);
    t.serverSchema = rows.text(0, 1);
    if (!readServerAddress(pg.db, &t))
        trace(2, QStringLiteral("The server of %1 does not give its address: its records do not name it")
                     .arg(describe(pg.conn)));
    return t;
}

} // namespace

sql::ConnectParams pg_connectParams(const PostgresConnection& connection)
{
    sql::ConnectParams params;
    params.kind = sql::Kind::PostgreSql;
    params.host = connection.host;
    params.port = connection.port;
    params.database = connection.database;
    params.user = connection.user;
    return params;
}

Workspace pg_open(const PostgresConnection& connection, Status* status)
{
    ensureGdal();
    if (!sql::Connection::driverAvailable(sql::Kind::PostgreSql)) {
        setStatus(status, Status::error(StatusCode::DriverMissing,
                                        QStringLiteral("Enterprise geodatabases cannot be opened here (no PostgreSQL driver)")));
        return Workspace();
    }
    auto impl = std::make_shared<WorkspaceImpl>();
    impl->kind = WorkspaceKind::Enterprise;
    impl->path = connection.pathName.isEmpty() ? describe(connection) : connection.pathName;
    impl->realPath = impl->path;
    impl->pg = std::make_shared<PgWorkspace>();
    PgWorkspace& pg = *impl->pg;
    pg.conn = connection;
    sql::ConnectParams params = pg_connectParams(connection);
    // No password: the client library takes it from .pgpass or the environment. Every statement of
    // the connection has the time limit of the connection, and this side waits for the server's
    // answer that long and the margin more: a server that stops answering (it is stopped, or the way
    // to it is lost) ends the connection then. Over TCP, keep-alive probes find a way that is lost
    // while the connection waits, and data the server does not take in that time ends it too.
    params.options = QStringLiteral("connect_timeout=10;keepalives=1;keepalives_idle=30;keepalives_interval=10;"
                                    "keepalives_count=3");
    if (connection.statementTimeoutSeconds > 0) {
        params.answerLimitMs = int(std::min<qint64>(qint64(connection.statementTimeoutSeconds) * 1000 + g_answerMarginMs,
                                                    std::numeric_limits<int>::max()));
        params.options += QStringLiteral(";tcp_user_timeout=%1;options='-c statement_timeout=%2'")
                              .arg(params.answerLimitMs)
                              .arg(qint64(connection.statementTimeoutSeconds) * 1000);
    }
    params.label = describe(connection);
    trace(3, QStringLiteral("Connecting to the enterprise geodatabase %1").arg(params.label));
    if (!pg.db.open(params)) {
        const Status s = Status::error(StatusCode::Failed,
                                       QStringLiteral("Die Verbindung zur Datenbank %1 konnte nicht geöffnet werden: %2")
                                           .arg(params.label, pg.db.lastError()));
        trace(1, s.message);
        setStatus(status, s);
        return Workspace();
    }
    sql::Rows who;
    QString user = connection.user;
    if (pg.db.query(QStringLiteral("select current_user"), who) && who.count() == 1)
        user = who.text(0, 0);
    for (const QString& s : {connection.schema, user, QStringLiteral("public")})
        if (!s.isEmpty() && !pg.searchSchemas.contains(s))
            pg.searchSchemas << s;
    if (!readTableList(pg) || !readItems(pg)) {
        const Status s = Status::error(StatusCode::Failed,
                                       dbError(pg, QStringLiteral("Der Katalog der Datenbank %1 kann nicht gelesen werden")
                                                       .arg(params.label)));
        trace(1, s.message);
        setStatus(status, s);
        return Workspace();
    }
    pg.target = readTarget(pg);
    impl->readOnly = false;
    trace(3, QStringLiteral("Workspace %1 opened (%2 tables, %3 domains%4)")
                 .arg(impl->path)
                 .arg(pg.tables.size())
                 .arg(pg.domains.size())
                 .arg(pg.hasNextRowid ? QStringLiteral(", ids from sde.next_rowid") : QString()));
    // A run of this program that ended during an edit session on the database is told of, with what
    // it had saved.
    const QString ended = endedEditsReport(*impl);
    setStatus(status, ended.isEmpty() ? Status::success() : Status{StatusCode::Ok, ended});
    return Workspace(impl);
}

void pg_closeWorkspace(WorkspaceImpl& ws)
{
    dropPending(*ws.pg);
    if (ws.editing) {
        trace(2, QStringLiteral("Edit session of %1 discarded on close").arg(ws.path));
        ws.pg->db.rollback();
        ws.editing = false;
    }
    ws.pg->db.close();
    removeEditRecord(*ws.pg);
}

void pg_setEditNote(WorkspaceImpl& ws)
{
    if (ws.editNote.isEmpty() && !ws.editing) {
        removeEditRecord(*ws.pg);
        ws.editNoteList.clear();
    }
}

namespace {

std::atomic<int> g_runHoldWaitMs{60000};

// The key of the lock that import runs into a schema take: the same for every connection to the
// database, however the server is reached.
const QString kRunLockSpace = QStringLiteral("Inspex import");

QString runLockSchema(const PgWorkspace& pg)
{
    return pg.target.serverSchema.isEmpty() ? pg.conn.schema : pg.target.serverSchema;
}

// Who holds the lock of import runs into the schema, for the user: the client's address and program
// as the server knows them.
QString runLockHolder(PgWorkspace& pg)
{
    sql::Rows rows;
    if (!pg.db.query(QStringLiteral("select coalesce(host(a.client_addr), ''), coalesce(a.application_name, ''), "
                                    "a.pid, to_char(a.backend_start, 'DD.MM.YYYY HH24:MI') from pg_locks l join "
                                    "pg_stat_activity a on a.pid = l.pid where l.locktype = 'advisory' and l.granted "
                                    "and l.classid = hashtext($1)::oid and l.objid = hashtext($2)::oid and "
                                    "l.objsubid = 2 limit 1"),
                     {kRunLockSpace, runLockSchema(pg)}, rows)
        || rows.count() != 1)
        return QString();
    const QString address = rows.value(0, 0).toString();
    return QStringLiteral(" (Serverprozess %1 seit %2%3%4)")
        .arg(rows.value(0, 2).toString(), rows.value(0, 3).toString(),
             address.isEmpty() ? QString() : QStringLiteral(", verbunden von %1").arg(address),
             rows.value(0, 1).toString().isEmpty()
                 ? QString()
                 : QStringLiteral(", Programm \"%1\"").arg(rows.value(0, 1).toString()));
}

} // namespace

void setRunHoldWait(int milliseconds)
{
    g_runHoldWaitMs = milliseconds < 0 ? 60000 : milliseconds;
}

Status pg_holdForRun(WorkspaceImpl& ws)
{
    PgWorkspace& pg = *ws.pg;
    if (pg.runHeld)
        return Status::success();
    // A lock of the session (not of a transaction): it lasts from the run's first session to its end,
    // and the server gives it up when the connection ends.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        sql::Rows rows;
        if (!pg.db.query(QStringLiteral("select pg_try_advisory_lock(hashtext($1), hashtext($2))"),
                         {kRunLockSpace, runLockSchema(pg)}, rows)
            || rows.count() != 1)
            return Status::error(pg.db.isOpen() ? StatusCode::Failed : StatusCode::ConnectionLost,
                                 dbError(pg, QStringLiteral("Die Sperre der Importe in die Datenbank kann nicht "
                                                            "gesetzt werden")));
        if (rows.value(0, 0).toBool()) {
            pg.runHeld = true;
            return Status::success();
        }
        if (waited.elapsed() >= g_runHoldWaitMs)
            break;
        QThread::msleep(100);
    }
    const Status s = Status::error(
        StatusCode::Locked,
        QStringLiteral("In die Datenbank \"%1\" (Schema \"%2\") importiert gerade ein anderes Programm%3; zwei "
                       "Importe schreiben nicht zugleich in eine Datenbank. Bitte starten Sie den Import erneut, wenn "
                       "jener beendet ist.")
            .arg(ws.path, runLockSchema(pg), runLockHolder(pg)));
    trace(1, s.message);
    return s;
}

void pg_releaseRun(WorkspaceImpl& ws)
{
    PgWorkspace& pg = *ws.pg;
    if (!pg.runHeld)
        return;
    pg.runHeld = false;
    sql::Rows rows;
    if (!pg.db.query(QStringLiteral("select pg_advisory_unlock(hashtext($1), hashtext($2))"),
                     {kRunLockSpace, runLockSchema(pg)}, rows))
        trace(2,
              QStringLiteral("The lock of import runs on %1 was not given up (the connection ends it)").arg(ws.path));
}

EditNoteClaim pg_takeEditNote(WorkspaceImpl& ws)
{
    PgWorkspace& pg = *ws.pg;
    QString error;
    if (!dropEditRecord(pg, &error)) {
        // Removed, but the removal could not be forced onto the disk: taken all the same (after a power
        // cut the record may be back, and is told once more then). One that is still there is not.
        struct stat st;
        if (::lstat(QFile::encodeName(pg.recordFile).constData(), &st) == 0 || errno != ENOENT)
            return EditNoteClaim::Unknown;
        pg.recordOnDisk = false;
    }
    if (!pg.listWrittenFor.isEmpty())
        editRecord_removeList(pg.listWrittenFor);
    pg.listWrittenFor.clear();
    return EditNoteClaim::Taken;
}

void pg_leaveEditNote(WorkspaceImpl& ws)
{
    if (leaveEditRecord(*ws.pg))
        trace(2, QStringLiteral("The record of the run on %1 is left to the next open").arg(ws.path));
}

void pg_setEditNoteList(WorkspaceImpl& ws)
{
    // A list set anew is written with the next record.
    ws.pg->listWrittenFor.clear();
}

QString pg_connectionProperty(const WorkspaceImpl& ws, const QString& name)
{
    const PostgresConnection& c = ws.pg->conn;
    if (platform_sameAZ(name, QStringLiteral("INSTANCE"))) {
        if (c.host.isEmpty())
            return QString();
        return c.port > 0 ? c.host + u':' + QString::number(c.port) : c.host;
    }
    if (platform_sameAZ(name, QStringLiteral("SERVER")))
        return c.host;
    if (platform_sameAZ(name, QStringLiteral("DATABASE")))
        return c.database;
    if (platform_sameAZ(name, QStringLiteral("USER")))
        return c.user;
    if (platform_sameAZ(name, QStringLiteral("SCHEMA")))
        return c.schema;
    return QString();
}

QStringList pg_tableNames(const WorkspaceImpl& ws)
{
    QStringList r;
    for (const auto& t : ws.pg->tables)
        r << t.first + u'.' + t.second;
    return r;
}

Table pg_openTable(const std::shared_ptr<WorkspaceImpl>& ws, const QString& name, Status* status)
{
    PgWorkspace& pg = *ws->pg;
    QString owner;
    QString table = name.trimmed();
    const qsizetype dot = table.lastIndexOf(u'.');
    if (dot >= 0) {
        owner = table.left(dot);
        owner = owner.mid(owner.lastIndexOf(u'.') + 1);   // "database.owner.table"
        table = table.mid(dot + 1);
    }
    auto find = [&]() -> int {
        const QStringList schemas = owner.isEmpty() ? pg.searchSchemas : QStringList{owner};
        for (const QString& s : schemas) {
            int folded = -1;
            for (int i = 0; i < pg.tables.size(); ++i) {
                const auto& t = pg.tables[i];
                if (t.first == s && t.second == table)
                    return i;
                if (folded < 0 && platform_sameAZ(t.first, s) && platform_sameAZ(t.second, table))
                    folded = i;
            }
            if (folded >= 0)
                return folded;
        }
        return -1;
    };
    int found = table.isEmpty() ? -1 : find();
    if (found < 0 && !table.isEmpty() && readTableList(pg))
        found = find();   // created since the workspace opened
    if (found < 0) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Table not found: %1").arg(name)));
        return Table();
    }
    const QString schema = pg.tables[found].first;
    const QString relname = pg.tables[found].second;
    const QString key = folded(schema, relname);
    if (auto existing = ws->tables.value(key).lock()) {
        setStatus(status, Status::success());
        return Table(existing);
    }
    auto t = buildPgTable(ws, schema, relname, status);
    if (!t)
        return Table();
    ws->tables.insert(key, t);
    return Table(t);
}

QStringList pg_domainNames(const WorkspaceImpl& ws)
{
    QStringList r;
    for (const CodedDomain& d : ws.pg->domains)
        r << d.name;
    return r;
}

CodedDomain pg_codedDomain(const WorkspaceImpl& ws, const QString& name, Status* status)
{
    for (const CodedDomain& d : ws.pg->domains) {
        if (platform_sameAZ(d.name, name)) {
            setStatus(status, Status::success());
            return d;
        }
    }
    setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Domain not found: %1").arg(name)));
    return CodedDomain();
}

Status pg_startEditing(WorkspaceImpl& ws)
{
    if (ws.editing)
        return Status::error(StatusCode::Failed, QStringLiteral("The workspace is already being edited"));
    PgWorkspace& pg = *ws.pg;
    if (!pg.db.beginTransaction())
        return Status::error(StatusCode::Failed, dbError(pg, QStringLiteral("The edit session could not be started")));
    // The transaction's id, so that the server can be asked whether it saved the session should the
    // answer to the COMMIT be lost.
    sql::Rows id;
    if (!pg.db.query(QStringLiteral("select txid_current(), pg_backend_pid()"), id) || id.count() != 1) {
        const Status s = Status::error(StatusCode::Failed,
                                       dbError(pg, QStringLiteral("The edit session could not be started")));
        pg.db.rollback();
        return s;
    }
    pg.txid = id.value(0, 0).toLongLong();
    pg.backendPid = id.value(0, 1).toLongLong();
    pg.markSchema.clear();
    pg.markTable.clear();
    pg.markColumn.clear();
    pg.markRow.clear();
    ws.editing = true;
    ws.operationDepth = 0;
    ++ws.pg->sessions;
    // A record that cannot be written leaves the one before, which is true until the next save;
    // without one, the user is told once that a kill would not be reported.
    QString warning;
    QString error;
    if (!ws.editNote.isEmpty() && !writeEditRecord(ws, ws.editNote, &error) && !pg.recordOnDisk
        && !pg.recordLossTold) {
        pg.recordLossTold = true;
        warning = recordLostText(ws, error);
    }
    trace(4, QStringLiteral("Edit session started on %1").arg(ws.path));
    return withWarning(Status::success(), warning);
}

namespace {

enum class SaveJudgement { Saved, NotSaved, Unknown };

// What became of a save whose answer never came (named as its record names it: the server it ran on,
// its transaction and server process, its row), asked on a new connection: judged by the row that
// only the save writes, never by its transaction number (a server that crashed before that
// transaction reached its disk hands the number out again, and another transaction may pass it).
// A server's address as it gives it itself (see EditRecordTarget), for the user.
QString serverAddressText(const QString& address, int port, const QString& sockets)
{
    if (!address.isEmpty())
        return QStringLiteral("Adresse %1, Port %2").arg(address).arg(port);
    if (!sockets.isEmpty())
        return QStringLiteral("Unix-Socket in %1, Port %2").arg(sockets).arg(port);
    return QStringLiteral("Unix-Socket, Port %1").arg(port);
}

// Saved when the row is there; not saved when it is not and the server is the one the save ran on
// (its system identifier and timeline: not a failover to a standby, not a restored copy; and its
// address is known: the open takes a record only on the server at the address the record names, one
// without an address may be a copy's, see gdbeditrecord.h); otherwise unknown, with *why. On the
// server the save ran on, a server process that still runs its transaction (it has not noticed yet
// that its client is gone) is ended first, which decides the transaction either way (a COMMIT the
// server received is carried out first).
SaveJudgement judgeSave(PgWorkspace& pg, const EditRecord& save, QString* why)
{
    if (save.savingRow.isEmpty() || save.savingTable.isEmpty() || save.savingColumn.isEmpty()) {
        *why = QStringLiteral("das Speichern nennt keine Zeile, an der sich erkennen ließe, ob es ausgeführt wurde");
        return SaveJudgement::Unknown;
    }
    QString serverId;
    qint64 timeline = 0;
    const bool identified = readServerIdentity(pg.db, &serverId, &timeline);
    const bool sameIdentity = identified && !save.serverId.isEmpty() && save.timeline > 0 && serverId == save.serverId
                           && timeline == save.timeline;
    EditRecordTarget reached;
    const bool addressed = sameIdentity && save.serverPort > 0 && readServerAddress(pg.db, &reached);
    const bool sameServer = addressed && editRecord_sameAddress(save, reached);
    // Whether the save's transaction is known to have ended (only then does a missing row say that
    // it was not saved).
    bool ended = false;
    if (sameServer && save.savingTxid > 0 && save.savingBackend > 0) {
        constexpr int kAttempts = 100; // with a pause of 50 ms: 5 s
        bool running = true;
        for (int attempt = 0; attempt < kAttempts && running; ++attempt) {
            sql::Rows rows;
            if (!pg.db.query(QStringLiteral("select count(*) from pg_stat_activity where pid = ? "
                                            "and backend_xid::text::bigint = ?::bigint % 4294967296"),
                             {save.savingBackend, save.savingTxid}, rows)
                || rows.count() != 1) {
                *why = pg.db.lastError();
                return SaveJudgement::Unknown;
            }
            running = rows.value(0, 0).toLongLong() > 0;
            if (!running)
                break;
            if (attempt == 0)
                pg.db.query(QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity where pid = ? "
                                           "and backend_xid::text::bigint = ?::bigint % 4294967296"),
                            {save.savingBackend, save.savingTxid}, rows);
            pg.db.query(QStringLiteral("select pg_sleep(0.05)"), rows);
        }
        if (running) {
            *why = QStringLiteral("die Transaktion %1 ist noch nicht abgeschlossen").arg(save.savingTxid);
            return SaveJudgement::Unknown;
        }
        ended = true;
    }
    sql::Rows rows;
    if (!pg.db.query(QStringLiteral("select exists (select 1 from %1.%2 where %3::text = ?)")
                         .arg(q(save.savingSchema), q(save.savingTable), q(save.savingColumn)),
                     {save.savingRow}, rows)
        || rows.count() != 1) {
        *why = QStringLiteral("die Zeile %1 in %2.%3, an der sich das Speichern erkennen lässt, kann nicht gelesen "
                              "werden: %4")
                   .arg(save.savingRow, save.savingSchema, save.savingTable, pg.db.lastError().section(u'\n', 0, 0));
        return SaveJudgement::Unknown;
    }
    if (rows.value(0, 0).toBool())
        return SaveJudgement::Saved;
    if (sameServer && ended)
        return SaveJudgement::NotSaved;
    if (sameServer)
        *why = QStringLiteral("die Nummer der Transaktion ist nicht bekannt");
    else if (!identified)
        *why = QStringLiteral("der Datenbankserver gibt seine Kennung nicht an, und die Zeile %1 in %2.%3, die das "
                              "Speichern schreibt, ist nicht da")
                   .arg(save.savingRow, save.savingSchema, save.savingTable);
    else if (save.serverId.isEmpty() || save.timeline <= 0)
        *why = QStringLiteral("beim Speichern war die Kennung des Datenbankservers nicht bekannt, und die Zeile %1 in "
                              "%2.%3, die das Speichern schreibt, ist nicht da")
                   .arg(save.savingRow, save.savingSchema, save.savingTable);
    else if (addressed)
        *why = QStringLiteral("die Zeile %1 in %2.%3, die das Speichern schreibt, ist nicht da, aber dieser "
                              "Datenbankserver (%4) ist nicht der, auf dem gespeichert wurde (%5), sondern etwa eine "
                              "Kopie von ihm")
                   .arg(save.savingRow, save.savingSchema, save.savingTable,
                        serverAddressText(reached.serverAddress, reached.serverPort, reached.serverSockets),
                        serverAddressText(save.serverAddress, save.serverPort, save.serverSockets));
    else if (sameIdentity && save.serverPort > 0)
        *why = QStringLiteral("der Datenbankserver gibt seine Adresse nicht an, und die Zeile %1 in %2.%3, die das "
                              "Speichern schreibt, ist nicht da; dieser Server kann auch eine Kopie des Servers sein, "
                              "auf dem gespeichert wurde")
                   .arg(save.savingRow, save.savingSchema, save.savingTable);
    else if (sameIdentity)
        *why = QStringLiteral("beim Speichern war die Adresse des Datenbankservers nicht bekannt, und die Zeile %1 in "
                              "%2.%3, die das Speichern schreibt, ist nicht da; dieser Server kann auch eine Kopie des "
                              "Servers sein, auf dem gespeichert wurde")
                   .arg(save.savingRow, save.savingSchema, save.savingTable);
    else
        *why = QStringLiteral("die Zeile %1 in %2.%3, die das Speichern schreibt, ist nicht da, aber der "
                              "Datenbankserver ist nicht der, auf dem gespeichert wurde: er hat die Systemkennung %4 "
                              "und die Zeitleiste %5, beim Speichern waren es %6 und %7; es ist ein anderer Server, "
                              "etwa ein Standby-Server nach einem Failover oder eine wiederhergestellte Kopie")
                   .arg(save.savingRow, save.savingSchema, save.savingTable, serverId, QString::number(timeline), save.serverId,
                        QString::number(save.timeline));
    return SaveJudgement::Unknown;
}

// A COMMIT whose answer never came: the connection was lost after it was sent, so the server may
// have saved the session or not. A new connection asks the server about the session's transaction:
// saved (Ok, with a message), not saved (ConnectionLost), or unknown (CommitUnknown) when no new
// connection can be made or the server cannot tell.
Status commitOutcome(PgWorkspace& pg)
{
    const QString reason = pg.db.connectionLostReason();
    EditRecord save;
    save.serverId = pg.target.serverId;
    save.timeline = pg.target.timeline;
    save.serverAddress = pg.target.serverAddress;
    save.serverPort = pg.target.serverPort;
    save.serverSockets = pg.target.serverSockets;
    nameSaveUnderWay(pg, &save);
    pg.txid = pg.backendPid = 0;
    const sql::ConnectParams params = pg.db.params();
    QString why;
    SaveJudgement outcome = SaveJudgement::Unknown;
    if (!pg.db.open(params))
        why = QStringLiteral("keine neue Verbindung: %1").arg(pg.db.lastError().section(u'\n', 0, 0));
    else
        outcome = judgeSave(pg, save, &why);
    Status s;
    if (outcome == SaveJudgement::Saved)
        s = Status{StatusCode::Ok,
                   QStringLiteral("Die Verbindung zur Datenbank %1 brach beim Speichern ab (%2); die Datenbank hat "
                                  "die Bearbeitung gespeichert.")
                       .arg(pg.conn.database, reason)};
    else if (outcome == SaveJudgement::NotSaved)
        s = Status::error(StatusCode::ConnectionLost,
                          QStringLiteral(
                              "Die Verbindung zur Datenbank %1 brach beim Speichern ab (%2); die Datenbank "
                              "hat die Bearbeitung nicht gespeichert, keine ihrer Änderungen wurde übernommen.")
                              .arg(pg.conn.database, reason));
    else
        s = Status::error(StatusCode::CommitUnknown,
                          QStringLiteral(
                              "Die Verbindung zur Datenbank %1 brach beim Speichern ab (%2), und ob die "
                              "Datenbank die Bearbeitung gespeichert hat, lässt sich nicht feststellen (%3).")
                              .arg(pg.conn.database, reason, why));
    trace(1, s.message);
    return s;
}

// What the records of runs on this database that ended during an edit session say, for the user; ''
// when there were none. A save under way when its process ended is asked after at the server. A
// record of a server of the database's identity at another address (this server is a copy of it, or
// it of this one) is told and left for the open of that server: what this server holds says nothing
// of it. The records are removed only once every one of them has been found out, right before the
// text goes to the user: a kill while a save is asked after leaves them to the next open.
QString endedEditsReport(WorkspaceImpl& ws)
{
    PgWorkspace& pg = *ws.pg;
    const QList<EndedEdit> found = editRecord_findEnded(pg.target);
    // A line for each record found, made once it is known whether this open took it: the note of a
    // record taken is told to this user (its rest put at hand here before the record goes); the others
    // are only shown. keeps: the line tells the record's note as this user's.
    struct Told {
        std::function<QString(bool taken, bool atHand)> text;
        bool keeps = false;
    };
    QList<Told> told;
    for (const EndedEdit& e : found) {
        const EditRecord& r = e.record;
        const auto note = [&e](const QString& text, bool taken, bool atHand) {
            return editNote_told(text.trimmed(), e.list, e.listProblem, taken, atHand).trimmed();
        };
        // (A save under way is also left so by a run that lost its connection during the save.)
        const QString how = !e.damage.isEmpty() || r.savingTxid == 0
                              ? QStringLiteral("das Programm wurde während der Bearbeitung beendet")
                              : QStringLiteral("das Programm wurde beim Speichern beendet oder verlor dabei die "
                                               "Verbindung zur Datenbank");
        const QString head =
            QStringLiteral("In der Datenbank \"%1\" wurde eine Bearbeitung nicht beendet (%2)").arg(ws.path, how);
        const auto withNote = [](const QString& text, const QString& told) {
            return told.isEmpty() ? text : text + u' ' + told;
        };
        if (e.elsewhere) {
            const QString elsewhere =
                QStringLiteral("Auf einem Datenbankserver mit der Kennung der Datenbank \"%1\" an einer anderen "
                               "Adresse (%2) wurde eine Bearbeitung nicht beendet (%3). Dieser Server (%4) ist nicht "
                               "jener, sondern etwa eine Kopie von ihm: ihre Aufzeichnung \"%5\" bleibt für das "
                               "Öffnen der Datenbank auf jenem Server erhalten.")
                    .arg(ws.path, serverAddressText(r.serverAddress, r.serverPort, r.serverSockets), how,
                         serverAddressText(pg.target.serverAddress, pg.target.serverPort, pg.target.serverSockets),
                         e.fileName);
            if (r.savingTxid == 0)
                told << Told{[=](bool, bool) {
                    return r.note.trimmed().isEmpty()
                             ? elsewhere
                             : withNote(elsewhere + QStringLiteral(" Nach ihr gilt dort:"), note(r.note, false, false));
                }};
            else
                told << Told{[=](bool, bool) {
                    return withNote(withNote(elsewhere
                                                 + QStringLiteral(
                                                     " Ob jener Server dieses Speichern ausgeführt hat, "
                                                     "lässt sich nur dort feststellen. Ohne es gilt dort:"),
                                             note(r.note, false, false))
                                        + QStringLiteral(" Mit ihm gilt:"),
                                    note(r.savingNote, false, false));
                }};
            continue;
        }
        if (!e.damage.isEmpty()) {
            const QString line = head
                               + QStringLiteral(". Was sie gespeichert hat, lässt sich nicht sagen: ihre Aufzeichnung "
                                                "\"%1\" ist beschädigt (%2); bitte prüfen Sie die Datenbank.")
                                     .arg(e.fileName, e.damage);
            told << Told{[=](bool, bool) { return line; }};
            continue;
        }
        if (e.listUnreadable) {
            // Its rest cannot be named now: the record and its list stay for a later open.
            const QString line = head
                               + QStringLiteral(". Was sie gespeichert hat und welche Untersuchungen des Imports noch "
                                                "fehlen, lässt sich jetzt nicht sagen: %1. Ihre Aufzeichnung \"%2\" "
                                                "bleibt erhalten, und das nächste Öffnen der Datenbank sagt es.")
                                     .arg(e.listProblem, e.fileName);
            told << Told{[=](bool, bool) { return line; }};
            continue;
        }
        if (r.savingTxid == 0) {
            told << Told{[=](bool taken, bool atHand) {
                             return withNote(
                                 head
                                     + QStringLiteral(
                                         ". Der Datenbankserver hat verworfen, was seit dem letzten "
                                         "Speichern geschrieben wurde; was vorher gespeichert wurde, bleibt "
                                         "erhalten."),
                                 note(r.note, taken, atHand));
                         },
                         true};
            continue;
        }
        QString why;
        const SaveJudgement outcome = judgeSave(pg, r, &why);
        if (outcome == SaveJudgement::Saved)
            told << Told{[=](bool taken, bool atHand) {
                             return withNote(head + QStringLiteral("; die Datenbank hat dieses Speichern ausgeführt."),
                                             note(r.savingNote, taken, atHand));
                         },
                         true};
        else if (outcome == SaveJudgement::NotSaved)
            told << Told{[=](bool taken, bool atHand) {
                             return withNote(head
                                                 + QStringLiteral(
                                                     "; die Datenbank hat dieses Speichern nicht ausgeführt, was "
                                                     "vorher gespeichert wurde, bleibt erhalten."),
                                             note(r.note, taken, atHand));
                         },
                         true};
        else
            // Which of the two holds is not known: neither is kept at hand.
            told << Told{[=](bool, bool) {
                return withNote(withNote(head
                                             + QStringLiteral(", und ob die Datenbank dieses Speichern ausgeführt hat, "
                                                              "lässt sich nicht feststellen (%1); bitte prüfen Sie in "
                                                              "der Datenbank, welches zutrifft. Ohne dieses Speichern "
                                                              "gilt:")
                                                   .arg(why),
                                         note(r.note, false, false))
                                    + QStringLiteral(" Mit ihm gilt:"),
                                note(r.savingNote, false, false));
            }};
    }
    // Each record is told by the open that takes it (another open may have taken it meanwhile): what it
    // names goes at hand for this user before it is removed, and out again where this open did not take
    // it. A record that cannot be removed now is left to a later open, and this one says so.
    QStringList taken;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const EndedEdit& e = found[i];
        if (e.listUnreadable && !e.elsewhere && e.damage.isEmpty()) {
            taken << told[i].text(false, false);
            continue;
        }
        const EditNoteKept kept = told[i].keeps ? editNote_keep(e.list) : EditNoteKept{};
        QString error;
        switch (editRecord_take(e, &error)) {
        case RecordTake::Taken:
            taken << told[i].text(!e.elsewhere, kept.atHand);
            break;
        case RecordTake::Gone:
            editNote_unkeep(kept.token);
            break;
        case RecordTake::Left:
            editNote_unkeep(kept.token);
            taken << QStringLiteral("In der Datenbank \"%1\" wurde eine Bearbeitung nicht beendet. Was sie gespeichert "
                                    "hat und welche Untersuchungen des Imports noch fehlen, lässt sich jetzt nicht "
                                    "sagen: %2. Die Aufzeichnung bleibt erhalten, und das nächste Öffnen der "
                                    "Datenbank sagt es.")
                         .arg(ws.path, error);
            break;
        }
    }
    for (const QString& line : std::as_const(taken))
        trace(1, line);
    return taken.join(u'\n');
}

} // namespace

Status pg_stopEditing(WorkspaceImpl& ws, bool save)
{
    PgWorkspace& pg = *ws.pg;
    // The rows waiting for their batch are written first; a row the database refused and no store
    // reported keeps the session from being saved.
    Status refused;
    if (save) {
        refused = pg.refused;
        const Status written = flushAll(pg);
        if (refused.ok())
            refused = written;
    }
    dropPending(pg);
    bool committing = save && refused.ok();
    // The record names the save under way before its COMMIT is sent, so that the outcome can be asked
    // for should the process end before it knows it; one that cannot say so goes (see above).
    bool recording = committing && !pg.recordFile.isEmpty() && !ws.editNote.isEmpty();
    const QString noteBefore = pg.recordedNote;
    QString warning;
    QString recordError;
    if (recording && !writeEditRecord(ws, noteBefore, &recordError, &ws.editNote)) {
        recording = false;
        QString removalError;
        if (!dropEditRecord(pg, &removalError)) {
            refused = Status::error(StatusCode::Failed,
                                    QStringLiteral("die Aufzeichnung \"%1\", nach der das nächste Öffnen der Datenbank "
                                                   "sagt, was gespeichert ist, kann weder ersetzt werden (%2) noch "
                                                   "entfernt (%3)")
                                        .arg(pg.recordFile, inParentheses(recordError), inParentheses(removalError)));
            committing = false;
        } else if (!pg.recordLossTold) {
            pg.recordLossTold = true;
            warning = recordLostText(ws, recordError);
        }
    }
    bool ok = committing ? pg.db.commit() : pg.db.rollback();
    if (committing && ok)
        staging_step("committed");
    if (recording && (ok || !pg.db.isConnectionLost()))
        writeEditRecord(ws, ok ? ws.editNote : noteBefore, &recordError);
    QString error = pg.db.lastError();
    QString code = pg.db.lastErrorCode();
    const bool lost = !ok && pg.db.isConnectionLost();
    if (!refused.ok()) {
        ok = false;
        error = refused.message;
        code = refused.code == StatusCode::Timeout ? QLatin1String(kQueryCanceled) : QString();
    }
    ws.editing = false;
    ws.operationDepth = 0;
    pg.savepoints = 0;
    if (committing && lost) {
        Status s = commitOutcome(pg);
        if (s.code != StatusCode::CommitUnknown) {
            if (recording)
                writeEditRecord(ws, s.ok() ? ws.editNote : noteBefore, &recordError);
        } else if (recording && leaveEditRecord(pg)) {
            // A save whose outcome is unknown stays named in the record as under way, for the next
            // open of the database.
            s.message += QStringLiteral(" Das nächste Öffnen der Datenbank fragt den Server erneut danach.");
        }
        return withWarning(s, warning);
    }
    pg.txid = pg.backendPid = 0;
    if (lost && !save) {
        // The server ended the transaction when the connection ended: nothing of it is kept.
        trace(2, QStringLiteral("Edit session on %1 discarded by the server (%2)")
                     .arg(ws.path, pg.db.connectionLostReason()));
        return Status::success();
    }
    if (!ok && save) {
        // A commit that the server refused (a deferred constraint) has ended the transaction without
        // keeping anything of it; the rollback makes sure that nothing stays open.
        if (committing)
            pg.db.rollback();
        const Status s = failure(pg, code,
                                 QStringLiteral("Die Bearbeitung konnte nicht gespeichert werden; keine ihrer "
                                                "Änderungen wurde übernommen (%1).")
                                     .arg(error.isEmpty() ? QStringLiteral("COMMIT") : error));
        trace(1, s.message);
        return withWarning(s, warning);
    }
    if (!ok)
        return Status::error(StatusCode::Failed, QStringLiteral("The edit session could not be discarded: %1").arg(error));
    trace(4, QStringLiteral("Edit session %1 on %2").arg(save ? QStringLiteral("saved") : QStringLiteral("discarded"), ws.path));
    return withWarning(Status::success(), warning);
}

// --- tables ------------------------------------------------------------------------------------

qint64 pg_rowCount(TableImpl& t, const QueryFilter& filter, Status* status)
{
    flushForRead(t, &filter);
    QString where;
    QVariantList values;
    Status s = whereOf(t, filter, &where, &values);
    if (!s.ok()) {
        setStatus(status, s);
        return -1;
    }
    sql::Rows rows;
    if (!pgOf(t)->db.query(QStringLiteral("select count(*) from ") + t.pg->quoted + where, values, rows)
        || rows.count() != 1) {
        setStatus(status, readFailure(*pgOf(t), filter.isEmpty() ? StatusCode::Failed : StatusCode::InvalidArgument,
                                        dbError(*pgOf(t), QStringLiteral("Rows of %1 cannot be counted").arg(t.name))));
        return -1;
    }
    setStatus(status, Status::success());
    return rows.value(0, 0).toLongLong();
}

namespace {

// The object ids of the rows of a value-list cursor, in their order, from one statement. It is planned
// for the list's values (a plan the server keeps for any values would compare each row with every
// value in turn).
bool findIds(TableImpl& t, PgCursor& pc)
{
    const QString oidCol = q(t.pg->columns[t.oidIndex]);
    sql::Rows rows;
    if (!pgOf(t)->db.queryOnce(QStringLiteral("select %1 from %2%3 order by %1").arg(oidCol, t.pg->quoted, pc.where),
                               pc.values, rows))
        return false;
    pc.byIds = true;
    pc.ids.reserve(rows.count());
    for (int i = 0; i < rows.count(); ++i)
        pc.ids << rows.value(i, 0).toLongLong();
    pc.nextId = 0;
    return true;
}

// The next page of a cursor that reads by object ids: the rows of up to a page of the ids not read
// yet, in their order (a row removed meanwhile is left out).
bool readPageByIds(TableImpl& t, PgCursor& pc)
{
    pc.pos = 0;
    const int n = std::min<int>(pc.pageSize, int(pc.ids.size()) - pc.nextId);
    QStringList ids;
    ids.reserve(n);
    for (int i = 0; i < n; ++i)
        ids << QString::number(pc.ids[pc.nextId + i]);
    pc.nextId += n;
    pc.exhausted = pc.nextId >= pc.ids.size();
    if (n == 0) {
        pc.page = sql::Rows();
        return true;
    }
    const QString oidCol = q(t.pg->columns[t.oidIndex]);
    return pgOf(t)->db.query(QStringLiteral("select %1 from %2 where %3 = any(?::bigint[]) order by %3")
                                 .arg(pc.selectList, t.pg->quoted, oidCol),
                             {u'{' + ids.join(u',') + u'}'}, pc.page);
}

// The next page of a paged cursor: the rows after the last object id delivered.
bool readPageAfter(TableImpl& t, PgCursor& pc)
{
    const QString oidCol = q(t.pg->columns[t.oidIndex]);
    const QString cond = pc.where.isEmpty() ? QStringLiteral(" where %1 > ?").arg(oidCol)
                                            : pc.where + QStringLiteral(" and %1 > ?").arg(oidCol);
    QVariantList values = pc.values;
    values << pc.lastOid;
    pc.pos = 0;
    if (!pgOf(t)->db.query(QStringLiteral("select ") + pc.selectList + QStringLiteral(" from ") + t.pg->quoted + cond
                               + QStringLiteral(" order by %1 limit %2").arg(oidCol).arg(pc.pageSize),
                           values, pc.page))
        return false;
    pc.exhausted = pc.page.count() < pc.pageSize;
    return true;
}

} // namespace

Cursor pg_search(const std::shared_ptr<TableImpl>& t, const QueryFilter& filter, Status* status)
{
    auto c = std::make_shared<CursorImpl>();
    c->table = t;
    c->pg = std::make_shared<PgCursor>();
    PgCursor& pc = *c->pg;
    Status s = whereOf(*t, filter, &pc.where, &pc.values);
    if (!s.ok()) {
        setStatus(status, s);
        return Cursor();
    }
    flushForRead(*t, &filter);
    pc.selectList = t->pg->selectList;
    if (!filter.subFields().isEmpty()) {
        // The object id and the fields named; null in place of the others.
        QVector<bool> wanted(t->fields.size(), false);
        for (const QString& name : filter.subFields()) {
            const int fi = t->findField(name);
            if (fi >= 0)
                wanted[fi] = true;
        }
        QStringList items = t->pg->selectItems;
        for (int i = 0; i < items.size(); ++i)
            if (!wanted[i] && t->pg->kinds[i] != PgKind::Oid)
                items[i] = QStringLiteral("null");
        pc.selectList = items.join(QStringLiteral(", "));
        pc.partial = true;
        pc.pageSize = kSubFieldPageSize;
    }
    pc.paged = t->oidIndex >= 0;
    // The first page is read now, so that a clause the database rejects fails here.
    c->mode = CursorImpl::Mode::List;
    pc.exhausted = false;
    pc.pos = 0;
    const auto failed = [&] {
        setStatus(status, readFailure(*pgOf(*t), filter.isEmpty() ? StatusCode::Failed : StatusCode::InvalidArgument,
                                        dbError(*pgOf(*t), filter.isEmpty() ? QStringLiteral("Rows of %1 cannot be read").arg(t->name)
                                                                            : QStringLiteral("Invalid where clause: %1")
                                                                                  .arg(filter.whereClause()))));
        return Cursor();
    };
    if (pc.paged && filter.isValueList()) {
        if (!findIds(*t, pc))
            return failed();
        if (!readPageByIds(*t, pc)) {
            setStatus(status, readFailure(*pgOf(*t), StatusCode::Failed,
                                            dbError(*pgOf(*t), QStringLiteral("Rows of %1 cannot be read").arg(t->name))));
            return Cursor();
        }
        setStatus(status, Status::success());
        return Cursor(c);
    }
    const QString order = pc.paged ? QStringLiteral(" order by %1 limit %2").arg(q(t->pg->columns[t->oidIndex])).arg(pc.pageSize)
                                   : QString();
    const QString cond = pc.where;
    if (!pgOf(*t)->db.query(QStringLiteral("select ") + pc.selectList + QStringLiteral(" from ") + t->pg->quoted
                                + cond + order,
                            pc.values, pc.page))
        return failed();
    pc.exhausted = !pc.paged || pc.page.count() < pc.pageSize;
    setStatus(status, Status::success());
    return Cursor(c);
}

Row pg_next(CursorImpl& c, Status* status)
{
    setStatus(status, Status::success());
    PgCursor& pc = *c.pg;
    const std::shared_ptr<TableImpl>& t = c.table;
    if (c.mode == CursorImpl::Mode::Done)
        return Row();
    while (pc.pos >= pc.page.count()) {
        if (pc.exhausted) {
            c.mode = CursorImpl::Mode::Done;
            pc.page = sql::Rows();
            return Row();
        }
        // The next page (with what the session wrote meanwhile): the rows of the next ids, or the
        // rows after the last object id delivered.
        flushForRead(*t, nullptr);
        if (!(pc.byIds ? readPageByIds(*t, pc) : readPageAfter(*t, pc))) {
            c.mode = CursorImpl::Mode::Done;
            setStatus(status, readFailure(*pgOf(*t), StatusCode::Failed,
                                            dbError(*pgOf(*t), QStringLiteral("Rows of %1 cannot be read").arg(t->name))));
            return Row();
        }
    }
    OGRFeature* f = featureFromRow(*t, pc.page, pc.pos++);
    if (pc.paged)
        pc.lastOid = f->GetFID();
    return rowOf(t, f, pc.partial);
}

Row pg_getRow(const std::shared_ptr<TableImpl>& t, qint64 oid, Status* status)
{
    flushForRead(*t, nullptr);
    sql::Rows rows;
    if (t->oidIndex >= 0 && oid > 0
        && !pgOf(*t)->db.query(QStringLiteral("select ") + t->pg->selectList + QStringLiteral(" from ") + t->pg->quoted
                                   + QStringLiteral(" where %1 = ?").arg(q(t->pg->columns[t->oidIndex])),
                               {oid}, rows)) {
        setStatus(status, readFailure(*pgOf(*t), StatusCode::Failed,
                                        dbError(*pgOf(*t), QStringLiteral("Row %1 of %2 cannot be read").arg(oid).arg(t->name))));
        return Row();
    }
    if (rows.count() == 0) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("No row %1 in %2").arg(oid).arg(t->name)));
        return Row();
    }
    setStatus(status, Status::success());
    return rowOf(t, featureFromRow(*t, rows, 0));
}

Row pg_createRow(const std::shared_ptr<TableImpl>& t, Status* status)
{
    Status s = refuseWrites(*t);
    if (!s.ok()) {
        setStatus(status, s);
        return Row();
    }
    PgWorkspace& pg = *pgOf(*t);
    PgTable& p = *t->pg;
    // The id comes from the geodatabase's allocation, so that other writers (other connections,
    // other programs) never get the same one; it is not given back when the row is not stored. Ids
    // are taken in blocks that grow with the rows made (1, 2, 4, ... up to kMaxIdBlock).
    if (p.nextFreeId >= p.freeIds.size()) {
        p.freeIds.clear();
        p.nextFreeId = 0;
        p.idBlock = std::min(kMaxIdBlock, std::max(1, p.idBlock * 2));
        sql::Rows rows;
        bool ok;
        if (pg.hasNextRowid)
            ok = pg.db.query(QStringLiteral("select sde.next_rowid(?, ?) from generate_series(1, ?)"),
                             {p.schema, p.relname, p.idBlock}, rows);
        else
            ok = pg.db.query(QStringLiteral("select nextval(pg_get_serial_sequence(?, ?)) from generate_series(1, ?)"),
                             {p.quoted, p.columns[t->oidIndex], p.idBlock}, rows);
        for (int i = 0; ok && i < rows.count(); ++i) {
            const qint64 id = rows.value(i, 0).toLongLong();
            if (id > 0)
                p.freeIds << id;
        }
    }
    const qint64 oid = p.nextFreeId < p.freeIds.size() ? p.freeIds[p.nextFreeId++] : 0;
    if (oid <= 0) {
        s = failure(pg, pg.db.lastErrorCode(),
                    dbError(pg, QStringLiteral("No object id can be allocated for %1.%2").arg(p.schema, p.relname)));
        trace(1, s.message);
        setStatus(status, s);
        return Row();
    }
    auto r = std::make_shared<RowImpl>();
    r->table = t;
    r->feature.reset(new OGRFeature(p.defn));
    r->feature->SetFID(oid);
    for (int fi : t->globalIdFields)
        r->feature->SetField(t->ogrIndex[fi], newGuid().toUtf8().constData());
    r->isNew = true;
    setStatus(status, Status::success());
    return Row(r);
}

namespace {

// A new row of the edit session names the session for the judgement of its save, should the answer to
// its COMMIT be lost: the global id it holds is a row that only this session writes (an object id
// is not: a server that crashed before the session reached its disk hands its ids out again).
void markRow(PgWorkspace& pg, const TableImpl& t, const OGRFeature& f)
{
    for (int fi : t.globalIdFields) {
        const int og = t.ogrIndex[fi];
        if (og < 0 || !f.IsFieldSetAndNotNull(og))
            continue;
        QString value = QString::fromUtf8(f.GetFieldAsString(og));
        if (t.pg->kinds[fi] == PgKind::Uuid) {
            // As the column gives it as text: without braces, in small letters.
            const QString g = normalizeGuid(value.startsWith(u'{') ? value : u'{' + value + u'}');
            value = g.isEmpty() ? QString() : platform_lowerAZ(g.mid(1, g.size() - 2));
        }
        if (value.isEmpty())
            continue;
        pg.markSchema = t.pg->schema;
        pg.markTable = t.pg->relname;
        pg.markColumn = t.pg->columns[fi];
        pg.markRow = value;
        return;
    }
}

} // namespace

Status pg_store(const std::shared_ptr<RowImpl>& row)
{
    RowImpl& r = *row;
    TableImpl& t = *r.table;
    PgTable& p = *t.pg;
    PgWorkspace& pg = *pgOf(t);
    Status s = refuseWrites(t);
    if (!s.ok())
        return s;
    const qint64 fid = r.feature->GetFID();
    const auto waiting = p.pendingAt.constFind(fid);
    if (t.ws->editing && (r.isNew || waiting != p.pendingAt.constEnd())) {
        // A refusal met while a batch was written for a read is this store's failure.
        if (!pg.refused.ok()) {
            const Status refused = pg.refused;
            pg.refused = Status::success();
            return refused;
        }
        s = checkNewRow(pg, p, *r.feature);
        if (!s.ok())
            return s;
        // The lock that writing the batch takes is taken with the session's first new row of the
        // table: a table that another program keeps locked (or a server that does not answer) fails
        // this store, as writing the row at once would, not only the save.
        if (p.lockedInSession != pg.sessions) {
            QString error;
            if (runWrite(pg, true, QStringLiteral("lock table %1 in row exclusive mode").arg(p.quoted), {}, &error) < 0)
                return rowNotStored(pg, pg.lastWriteErrorCode, p, fid, error);
            p.lockedInSession = pg.sessions;
        }
        markRow(pg, t, *r.feature);
        PgPendingRow waitingRow = pendingRow(p, *r.feature, row);
        if (waiting != p.pendingAt.constEnd()) {
            p.pending[*waiting] = std::move(waitingRow);   // stored again before its batch
        } else {
            if (p.pending.empty())
                pg.pendingTables.append(t.pg);
            p.pendingAt.insert(fid, p.pending.size());
            p.pending.push_back(std::move(waitingRow));
        }
        r.isNew = false;
        return p.pending.size() >= kBatchRows ? flushTable(pg, t.pg) : Status::success();
    }
    if (r.isNew) {
        s = checkNewRow(pg, p, *r.feature);
        if (!s.ok())
            return s;
        QString error;
        if (insertRow(pg, t.ws->editing, p, *r.feature, &error) < 0)
            return rowNotStored(pg, pg.lastWriteErrorCode, p, fid, error);
        r.isNew = false;
        return Status::success();
    }
    QStringList names;
    QStringList marks;
    QVariantList values;
    columnValues(p, *r.feature, false, &names, &marks, &values, &s);
    if (!s.ok())
        return s;
    const QString oidCol = q(p.columns[p.oidIndex]);
    QStringList sets;
    for (int i = 0; i < names.size(); ++i)
        sets << names[i] + QStringLiteral(" = ") + marks[i];
    if (sets.isEmpty())
        sets << oidCol + QStringLiteral(" = ") + oidCol;
    values << qlonglong(fid);
    QString error;
    const int n = runWrite(pg, t.ws->editing,
                           QStringLiteral("update %1 set %2 where %3 = ?").arg(p.quoted, sets.join(QStringLiteral(", ")), oidCol),
                           values, &error);
    if (n < 0)
        return rowNotStored(pg, pg.lastWriteErrorCode, p, fid, error);
    if (n == 0)
        return Status::error(StatusCode::NotFound, QStringLiteral("Row %1 of %2 no longer exists").arg(fid).arg(t.name));
    return Status::success();
}

const OGRSpatialReference* pg_spatialReference(const TableImpl& t)
{
    return t.pg->srs.get();
}

Workspace Workspace::openPostgres(const PostgresConnection& connection, Status* status)
{
    return pg_open(connection, status);
}

} // namespace gdb
