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

#include "platform/gdb/gdbprivate.h"
#include "platform/sqldb.h"
#include "platform/sqltext.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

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

struct PgWorkspace {
    PostgresConnection conn;
    sql::Connection db;
    QStringList searchSchemas;                 // where plain table names are looked for
    QList<QPair<QString, QString>> tables;     // (schema, table) of the user tables
    QHash<QString, QString> definitions;       // folded "schema.table" -> definition XML
    QList<CodedDomain> domains;
    bool hasNextRowid = false;
    int savepoints = 0;
};

struct PgTable {
    QString schema;
    QString relname;
    QString quoted;                            // "schema"."table"
    QVector<PgKind> kinds;                     // per field of the table
    QVector<QString> columns;                  // per field: the column name in the catalogue
    QString selectList;                        // one expression per field, in field order
    int srid = 0;
    std::unique_ptr<OGRSpatialReference> srs;
    OGRFeatureDefn* defn = nullptr;
    bool versioned = false;

    ~PgTable()
    {
        if (defn)
            defn->Release();
    }
};

struct PgCursor {
    QString where;                             // '' or " where (...)"
    QVariantList values;
    bool paged = true;                         // by object id; false: everything in one query
    qint64 lastOid = 0;
    bool exhausted = false;
    sql::Rows page;
    int pos = 0;
};

namespace {

constexpr int kPageSize = 500;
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

Row rowOf(const std::shared_ptr<TableImpl>& t, OGRFeature* f)
{
    auto r = std::make_shared<RowImpl>();
    r->table = t;
    r->feature.reset(f);
    return Row(r);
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
    if (!filter.conditions().isEmpty()) {
        const QString fold = QStringLiteral("'%1', '%2')").arg(QLatin1String(kUpperAZ), QLatin1String(kLowerAZ));
        QStringList parts;
        for (const auto& c : filter.conditions()) {
            const int fi = t.findField(c.column);
            const PgKind k = fi < 0 ? PgKind::Unmapped : t.pg->kinds[fi];
            if (fi < 0 || k == PgKind::Geometry || k == PgKind::Unmapped || k == PgKind::Bytes)
                return Status::error(StatusCode::InvalidArgument,
                                     QStringLiteral("Invalid where clause: no column %1 in %2").arg(c.column, t.name));
            const QString col = q(t.pg->columns[fi]);
            QString expr;
            if (k == PgKind::Text)
                expr = QStringLiteral("translate(%1, ").arg(col) + fold;
            else if (k == PgKind::Uuid)
                expr = QStringLiteral("translate('{' || %1::text || '}', ").arg(col) + fold;
            else
                expr = col + QStringLiteral("::text");
            const bool foldValue = k == PgKind::Text || k == PgKind::Uuid;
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

std::shared_ptr<TableImpl> buildPgTable(const std::shared_ptr<WorkspaceImpl>& ws, const QString& schema,
                                         const QString& relname, Status* status)
{
    PgWorkspace& pg = *ws->pg;
    sql::Rows cols;
    if (!pg.db.query(QStringLiteral("select a.attname, t.typname, a.atttypmod, a.attnotnull "
                                    "from pg_attribute a join pg_class c on c.oid = a.attrelid "
                                    "join pg_namespace n on n.oid = c.relnamespace join pg_type t on t.oid = a.atttypid "
                                    "where n.nspname = ? and c.relname = ? and a.attnum > 0 and not a.attisdropped "
                                    "order by a.attnum"),
                     {schema, relname}, cols)) {
        setStatus(status, Status::error(StatusCode::Failed, dbError(pg, QStringLiteral("Cannot read table %1").arg(relname))));
        return nullptr;
    }
    auto t = std::make_shared<TableImpl>();
    t->ws = ws;
    t->name = relname;
    t->pg = std::make_shared<PgTable>();
    PgTable& p = *t->pg;
    p.schema = schema;
    p.relname = relname;
    p.quoted = q(schema) + u'.' + q(relname);
    t->xml = pg.definitions.value(folded(schema, relname));
    const DefinitionInfo info = parseDefinitionXml(t->xml);
    t->aliasName = info.aliasName;
    t->subtypes = info.subtypes;
    p.versioned = info.versioned;

    auto defined = [&](const QString& name) -> const Field* {
        for (const Field& f : info.fields)
            if (platform_sameAZ(f.name, name))
                return &f;
        return nullptr;
    };
    // The object id column: the definition's, else an integer column named objectid.
    QString oidColumn;
    for (int i = 0; i < cols.count() && oidColumn.isEmpty(); ++i) {
        const QString n = cols.text(i, 0);
        const QString type = cols.text(i, 1);
        const bool integer = type == QLatin1String("int4") || type == QLatin1String("int8");
        if (integer && (info.oidFieldName.isEmpty() ? platform_sameAZ(n, QStringLiteral("objectid"))
                                                    : platform_sameAZ(n, info.oidFieldName)))
            oidColumn = n;
    }

    p.defn = new OGRFeatureDefn(relname.toUtf8().constData());
    p.defn->Reference();
    p.defn->SetGeomType(wkbNone);
    QString geometryColumn;
    QStringList select;
    for (int i = 0; i < cols.count(); ++i) {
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
        if (n == oidColumn) {
            const Field* d = defined(n);
            f.type = FieldType::OID;
            f.length = d && d->length > 0 ? d->length : fieldType_defaultLength(FieldType::OID);
            if (d)
                f.aliasName = d->aliasName;
            k = PgKind::Oid;
            og = TableImpl::kOid;
            select << q(n);
        } else if (k == PgKind::Geometry) {
            f.type = FieldType::Geometry;
            if (geometryColumn.isEmpty()) {
                geometryColumn = n;
                og = TableImpl::kShape;
                OGRGeomFieldDefn gd(n.toUtf8().constData(), wkbUnknown);
                p.defn->AddGeomFieldDefn(&gd);
                select << QStringLiteral("ST_AsBinary(%1)").arg(q(n));
            } else {
                k = PgKind::Unmapped;
                select << QStringLiteral("null");
            }
        } else {
            const Field* d = defined(n);
            f.type = d && d->type != FieldType::OID && d->type != FieldType::Geometry ? d->type
                                                                                      : fieldTypeOfColumn(n, typname, length);
            if (platform_sameAZ(n, info.globalIdFieldName) && (k == PgKind::Text || k == PgKind::Uuid))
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
            OGRFieldDefn od(n.toUtf8().constData(), ot);
            od.SetSubType(sub);
            if (f.type == FieldType::String)
                od.SetWidth(f.length);
            p.defn->AddFieldDefn(&od);
            og = p.defn->GetFieldCount() - 1;
            switch (k) {
            case PgKind::Date:
                select << QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS.MS')").arg(q(n));
                break;
            case PgKind::Double:
                select << q(n) + QStringLiteral("::float8");
                break;
            case PgKind::Integer:
            case PgKind::Bytes:
                select << q(n);
                break;
            default:
                select << q(n) + QStringLiteral("::text");
                break;
            }
        }
        t->fields.append(f);
        t->ogrIndex.append(og);
        p.kinds.append(k);
        p.columns.append(n);
    }
    p.selectList = select.join(QStringLiteral(", "));
    for (int i = 0; i < t->fields.size(); ++i) {
        const Field& f = t->fields[i];
        if (f.type == FieldType::OID && t->oidIndex < 0)
            t->oidIndex = i;
        else if (f.type == FieldType::Geometry && t->shapeIndex < 0 && t->ogrIndex[i] == TableImpl::kShape)
            t->shapeIndex = i;
        else if (f.type == FieldType::GlobalID && t->ogrIndex[i] >= 0)
            t->globalIdFields.append(i);
    }
    if (!geometryColumn.isEmpty()) {
        sql::Rows g;
        ShapeType columnShape = ShapeType::None;
        if (pg.db.query(QStringLiteral("select srid, type from geometry_columns where f_table_schema = ? "
                                       "and f_table_name = ? and f_geometry_column = ?"),
                        {schema, relname, geometryColumn}, g)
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
        t->shapeType = info.shapeType != ShapeType::None ? info.shapeType : columnShape;
        t->sr = spatialReferenceFromOgr(p.srs.get());
    }
    setStatus(status, Status::success());
    return t;
}

// The values of a row's fields for an insert or update: the column names, the placeholders and
// the values. On insert, fields never set are left to the column's default.
void columnValues(const TableImpl& t, const OGRFeature& f, bool insert, QStringList* names, QStringList* marks,
                  QVariantList* values, Status* status)
{
    const PgTable& p = *t.pg;
    for (int i = 0; i < t.fields.size(); ++i) {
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
                                                        .arg(t.name)));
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
        const int og = t.ogrIndex[i];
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
                // As text with every digit: the value the database keeps is the one set.
                v = QString::number(f.GetFieldAsDouble(og), 'g', 17);
                break;
            case OFTDateTime:
            case OFTDate: {
                int y = 0, mo = 0, d = 0, h = 0, mi = 0, tz = 0;
                float sec = 0;
                f.GetFieldAsDateTime(og, &y, &mo, &d, &h, &mi, &sec, &tz);
                const int isec = int(sec);
                const int ms = std::min(999, int(std::lround((sec - isec) * 1000)));
                v = QDateTime(QDate(y, mo, d), QTime(h, mi, isec, ms)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
                break;
            }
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
int runWrite(WorkspaceImpl& ws, const QString& statement, const QVariantList& values, QString* error)
{
    PgWorkspace& pg = *ws.pg;
    if (!ws.editing) {
        const int n = pg.db.execute(statement, values);
        if (n < 0)
            *error = pg.db.lastError();
        return n;
    }
    const QString sp = QStringLiteral("gdb_row_%1").arg(++pg.savepoints);
    if (pg.db.execute(QStringLiteral("savepoint ") + sp) < 0) {
        *error = pg.db.lastError();
        return -1;
    }
    const int n = pg.db.execute(statement, values);
    if (n < 0) {
        *error = pg.db.lastError();
        pg.db.execute(QStringLiteral("rollback to savepoint ") + sp);
    }
    pg.db.execute(QStringLiteral("release savepoint ") + sp);
    return n;
}

} // namespace

// --- workspace ---------------------------------------------------------------------------------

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
    // No password: the client library takes it from .pgpass or the environment.
    params.options = QStringLiteral("connect_timeout=10");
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
    impl->readOnly = false;
    trace(3, QStringLiteral("Workspace %1 opened (%2 tables, %3 domains%4)")
                 .arg(impl->path)
                 .arg(pg.tables.size())
                 .arg(pg.domains.size())
                 .arg(pg.hasNextRowid ? QStringLiteral(", ids from sde.next_rowid") : QString()));
    setStatus(status, Status::success());
    return Workspace(impl);
}

void pg_closeWorkspace(WorkspaceImpl& ws)
{
    if (ws.editing) {
        trace(2, QStringLiteral("Edit session of %1 discarded on close").arg(ws.path));
        ws.pg->db.rollback();
        ws.editing = false;
    }
    ws.pg->db.close();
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
    if (!ws.pg->db.beginTransaction())
        return Status::error(StatusCode::Failed, dbError(*ws.pg, QStringLiteral("The edit session could not be started")));
    ws.editing = true;
    ws.operationDepth = 0;
    trace(4, QStringLiteral("Edit session started on %1").arg(ws.path));
    return Status::success();
}

Status pg_stopEditing(WorkspaceImpl& ws, bool save)
{
    PgWorkspace& pg = *ws.pg;
    bool ok = save ? pg.db.commit() : pg.db.rollback();
    const QString error = pg.db.lastError();
    ws.editing = false;
    ws.operationDepth = 0;
    pg.savepoints = 0;
    if (!ok && save) {
        // A commit that fails (a deferred constraint, a lost connection) has ended the transaction
        // without keeping anything of it; the rollback makes sure that nothing stays open.
        pg.db.rollback();
        const Status s = Status::error(StatusCode::Failed,
                                       QStringLiteral("Die Bearbeitung konnte nicht gespeichert werden; keine ihrer "
                                                      "Änderungen wurde übernommen (%1).")
                                           .arg(error.isEmpty() ? QStringLiteral("COMMIT") : error));
        trace(1, s.message);
        return s;
    }
    if (!ok)
        return Status::error(StatusCode::Failed, QStringLiteral("The edit session could not be discarded: %1").arg(error));
    trace(4, QStringLiteral("Edit session %1 on %2").arg(save ? QStringLiteral("saved") : QStringLiteral("discarded"), ws.path));
    return Status::success();
}

// --- tables ------------------------------------------------------------------------------------

qint64 pg_rowCount(TableImpl& t, const QueryFilter& filter, Status* status)
{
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
        setStatus(status, Status::error(filter.isEmpty() ? StatusCode::Failed : StatusCode::InvalidArgument,
                                        dbError(*pgOf(t), QStringLiteral("Rows of %1 cannot be counted").arg(t.name))));
        return -1;
    }
    setStatus(status, Status::success());
    return rows.value(0, 0).toLongLong();
}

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
    pc.paged = t->oidIndex >= 0;
    // The first page is read now, so that a clause the database rejects fails here.
    c->mode = CursorImpl::Mode::List;
    pc.exhausted = false;
    pc.pos = 0;
    const QString order = pc.paged ? QStringLiteral(" order by %1 limit %2").arg(q(t->pg->columns[t->oidIndex])).arg(kPageSize)
                                   : QString();
    const QString cond = pc.where;
    if (!pgOf(*t)->db.query(QStringLiteral("select ") + t->pg->selectList + QStringLiteral(" from ") + t->pg->quoted
                                + cond + order,
                            pc.values, pc.page)) {
        setStatus(status, Status::error(filter.isEmpty() ? StatusCode::Failed : StatusCode::InvalidArgument,
                                        dbError(*pgOf(*t), filter.isEmpty() ? QStringLiteral("Rows of %1 cannot be read").arg(t->name)
                                                                            : QStringLiteral("Invalid where clause: %1")
                                                                                  .arg(filter.whereClause()))));
        return Cursor();
    }
    pc.exhausted = !pc.paged || pc.page.count() < kPageSize;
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
    if (pc.pos >= pc.page.count()) {
        if (pc.exhausted) {
            c.mode = CursorImpl::Mode::Done;
            pc.page = sql::Rows();
            return Row();
        }
        // The next page: the rows after the last object id delivered.
        const QString oidCol = q(t->pg->columns[t->oidIndex]);
        const QString cond = pc.where.isEmpty() ? QStringLiteral(" where %1 > ?").arg(oidCol)
                                                : pc.where + QStringLiteral(" and %1 > ?").arg(oidCol);
        QVariantList values = pc.values;
        values << pc.lastOid;
        if (!pgOf(*t)->db.query(QStringLiteral("select ") + t->pg->selectList + QStringLiteral(" from ") + t->pg->quoted
                                    + cond + QStringLiteral(" order by %1 limit %2").arg(oidCol).arg(kPageSize),
                                values, pc.page)) {
            c.mode = CursorImpl::Mode::Done;
            setStatus(status, Status::error(StatusCode::Failed,
                                            dbError(*pgOf(*t), QStringLiteral("Rows of %1 cannot be read").arg(t->name))));
            return Row();
        }
        pc.pos = 0;
        pc.exhausted = pc.page.count() < kPageSize;
        if (pc.page.count() == 0) {
            c.mode = CursorImpl::Mode::Done;
            return Row();
        }
    }
    OGRFeature* f = featureFromRow(*t, pc.page, pc.pos++);
    if (pc.paged)
        pc.lastOid = f->GetFID();
    return rowOf(t, f);
}

Row pg_getRow(const std::shared_ptr<TableImpl>& t, qint64 oid, Status* status)
{
    sql::Rows rows;
    if (t->oidIndex >= 0 && oid > 0
        && !pgOf(*t)->db.query(QStringLiteral("select ") + t->pg->selectList + QStringLiteral(" from ") + t->pg->quoted
                                   + QStringLiteral(" where %1 = ?").arg(q(t->pg->columns[t->oidIndex])),
                               {oid}, rows)) {
        setStatus(status, Status::error(StatusCode::Failed,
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
    const PgTable& p = *t->pg;
    // The id comes from the geodatabase's allocation, so that other writers (other connections,
    // other programs) never get the same one; it is not given back when the row is not stored.
    sql::Rows rows;
    bool ok;
    if (pg.hasNextRowid)
        ok = pg.db.query(QStringLiteral("select sde.next_rowid(?, ?)"), {p.schema, p.relname}, rows);
    else
        ok = pg.db.query(QStringLiteral("select nextval(pg_get_serial_sequence(?, ?))"),
                         {p.quoted, p.columns[t->oidIndex]}, rows);
    const qint64 oid = ok && rows.count() == 1 ? rows.value(0, 0).toLongLong() : 0;
    if (oid <= 0) {
        s = Status::error(StatusCode::Failed,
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

Status pg_store(RowImpl& r)
{
    TableImpl& t = *r.table;
    Status s = refuseWrites(t);
    if (!s.ok())
        return s;
    QStringList names;
    QStringList marks;
    QVariantList values;
    columnValues(t, *r.feature, r.isNew, &names, &marks, &values, &s);
    if (!s.ok())
        return s;
    const QString oidCol = q(t.pg->columns[t.oidIndex]);
    QString statement;
    if (r.isNew) {
        names.prepend(oidCol);
        marks.prepend(QStringLiteral("?"));
        values.prepend(qlonglong(r.feature->GetFID()));
        statement = QStringLiteral("insert into %1 (%2) values (%3)")
                        .arg(t.pg->quoted, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    } else {
        QStringList sets;
        for (int i = 0; i < names.size(); ++i)
            sets << names[i] + QStringLiteral(" = ") + marks[i];
        if (sets.isEmpty())
            sets << oidCol + QStringLiteral(" = ") + oidCol;
        statement = QStringLiteral("update %1 set %2 where %3 = ?").arg(t.pg->quoted, sets.join(QStringLiteral(", ")), oidCol);
        values << qlonglong(r.feature->GetFID());
    }
    QString error;
    const int n = runWrite(*t.ws, statement, values, &error);
    if (n < 0)
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Row %1 of %2 could not be stored: %3").arg(r.feature->GetFID()).arg(t.name, error));
    if (!r.isNew && n == 0)
        return Status::error(StatusCode::NotFound,
                             QStringLiteral("Row %1 of %2 no longer exists").arg(r.feature->GetFID()).arg(t.name));
    r.isNew = false;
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
