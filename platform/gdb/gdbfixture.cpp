// Builder of file geodatabases from a schema text.

#include "platform/gdb/gdbfixture.h"
#include "platform/gdb/gdbprivate.h"

#include <QFileInfo>
#include <QStringList>

namespace gdb {

namespace {

struct FieldSpec {
    QString name;
    FieldType type = FieldType::String;
    int length = 0;
    QString domain;
};

struct TableSpec {
    QString name;
    ShapeType shape = ShapeType::None;
    int epsg = 0;
    QList<FieldSpec> fields;
    QList<QList<QPair<QString, QString>>> rows;
};

struct DomainSpec {
    QString name;
    FieldType type = FieldType::String;
    QList<CodedValue> values;
};

struct Schema {
    QList<DomainSpec> domains;
    QList<TableSpec> tables;
};

bool typeFromWord(const QString& w, FieldType* t)
{
    static const QList<QPair<QString, FieldType>> kWords = {
        {QStringLiteral("short"), FieldType::SmallInteger}, {QStringLiteral("long"), FieldType::Integer},
        {QStringLiteral("float"), FieldType::Single},       {QStringLiteral("double"), FieldType::Double},
        {QStringLiteral("string"), FieldType::String},      {QStringLiteral("date"), FieldType::Date},
        {QStringLiteral("guid"), FieldType::GUID},          {QStringLiteral("globalid"), FieldType::GlobalID},
        {QStringLiteral("blob"), FieldType::Blob},
    };
    for (const auto& p : kWords) {
        if (platform_sameAZ(p.first, w)) {
            *t = p.second;
            return true;
        }
    }
    return false;
}

// Splits at '|' not preceded by a backslash; "\|" becomes '|'.
QStringList splitBars(const QString& s)
{
    QStringList parts;
    QString cur;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'\\' && i + 1 < s.size() && s[i + 1] == u'|') {
            cur += u'|';
            ++i;
        } else if (s[i] == u'|') {
            parts << cur;
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    parts << cur;
    return parts;
}

Status parseError(int line, const QString& what)
{
    return Status::error(StatusCode::InvalidArgument, QStringLiteral("Schema line %1: %2").arg(line).arg(what));
}

Status parseSchema(const QString& text, const QString& variant, Schema* schema)
{
    const QStringList lines = text.split(u'\n');
    TableSpec* table = nullptr;
    for (int ln = 0; ln < lines.size(); ++ln) {
        QString line = lines[ln].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            if (close < 0)
                return parseError(ln + 1, QStringLiteral("unclosed variant tags"));
            QString tags = line.mid(1, close - 1);
            tags.replace(u',', u' ');
            const QStringList list = tags.split(u' ', Qt::SkipEmptyParts);
            line = line.mid(close + 1).trimmed();
            bool in = false;
            for (const QString& t : list)
                in = in || platform_sameAZ(t, variant);
            if (!in)
                continue;
        }
        const qsizetype sp = line.indexOf(u' ');
        const QString keyword = sp < 0 ? line : line.left(sp);
        const QString rest = sp < 0 ? QString() : line.mid(sp + 1).trimmed();
        if (platform_sameAZ(keyword, QStringLiteral("domain"))) {
            const qsizetype colon = rest.indexOf(u':');
            if (colon < 0)
                return parseError(ln + 1, QStringLiteral("domain without ':'"));
            const QStringList head = rest.left(colon).split(u' ', Qt::SkipEmptyParts);
            DomainSpec d;
            if (head.size() != 2 || !typeFromWord(head[1], &d.type))
                return parseError(ln + 1, QStringLiteral("domain needs a name and a type"));
            d.name = head[0];
            for (const QString& item : splitBars(rest.mid(colon + 1))) {
                const qsizetype eq = item.indexOf(u'=');
                if (eq < 0)
                    return parseError(ln + 1, QStringLiteral("coded value without '='"));
                d.values.append({item.left(eq).trimmed(), item.mid(eq + 1).trimmed()});
            }
            schema->domains.append(d);
        } else if (platform_sameAZ(keyword, QStringLiteral("table"))) {
            const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
            if (words.isEmpty())
                return parseError(ln + 1, QStringLiteral("table without a name"));
            TableSpec t;
            t.name = words[0];
            for (int i = 1; i < words.size(); ++i) {
                const QString w = platform_lowerAZ(words[i]);
                if (w == QLatin1String("point"))
                    t.shape = ShapeType::Point;
                else if (w == QLatin1String("multipoint"))
                    t.shape = ShapeType::Multipoint;
                else if (w == QLatin1String("polyline"))
                    t.shape = ShapeType::Polyline;
                else if (w == QLatin1String("polygon"))
                    t.shape = ShapeType::Polygon;
                else if (w.startsWith(QLatin1String("epsg=")))
                    t.epsg = w.mid(5).toInt();
                else
                    return parseError(ln + 1, QStringLiteral("unknown table option %1").arg(words[i]));
            }
            schema->tables.append(t);
            table = &schema->tables.last();
        } else if (platform_sameAZ(keyword, QStringLiteral("field"))) {
            if (!table)
                return parseError(ln + 1, QStringLiteral("field outside a table"));
            const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
            FieldSpec f;
            if (words.size() < 2 || !typeFromWord(words[1], &f.type))
                return parseError(ln + 1, QStringLiteral("field needs a name and a known type"));
            f.name = words[0];
            for (int i = 2; i < words.size(); ++i) {
                if (words[i].startsWith(QLatin1String("domain=")))
                    f.domain = words[i].mid(7);
                else
                    f.length = words[i].toInt();
            }
            if (f.type == FieldType::String && f.length <= 0)
                f.length = 254;
            table->fields.append(f);
        } else if (platform_sameAZ(keyword, QStringLiteral("row"))) {
            if (!table)
                return parseError(ln + 1, QStringLiteral("row outside a table"));
            QList<QPair<QString, QString>> row;
            for (const QString& item : splitBars(rest)) {
                if (item.trimmed().isEmpty())
                    continue;
                const qsizetype eq = item.indexOf(u'=');
                if (eq < 0)
                    return parseError(ln + 1, QStringLiteral("row value without '='"));
                row.append({item.left(eq).trimmed(), item.mid(eq + 1).trimmed()});
            }
            table->rows.append(row);
        } else {
            return parseError(ln + 1, QStringLiteral("unknown statement %1").arg(keyword));
        }
    }
    return Status::success();
}

OGRFieldType ogrTypeOf(FieldType t, OGRFieldSubType* sub)
{
    *sub = OFSTNone;
    switch (t) {
    case FieldType::SmallInteger: *sub = OFSTInt16; return OFTInteger;
    case FieldType::Integer: return OFTInteger;
    case FieldType::Single: *sub = OFSTFloat32; return OFTReal;
    case FieldType::Double: return OFTReal;
    case FieldType::Date: return OFTDateTime;
    case FieldType::Blob: return OFTBinary;
    default: return OFTString;
    }
}

OGRwkbGeometryType ogrGeomTypeOf(ShapeType s)
{
    switch (s) {
    case ShapeType::Point: return wkbPoint;
    case ShapeType::Multipoint: return wkbMultiPoint;
    case ShapeType::Polyline: return wkbMultiLineString;
    case ShapeType::Polygon: return wkbMultiPolygon;
    default: return wkbNone;
    }
}

Status createSchema(const QString& path, const Schema& schema)
{
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("OpenFileGDB");
    if (!drv)
        return Status::error(StatusCode::DriverMissing, QStringLiteral("No OpenFileGDB driver"));
    gdalErrorReset();
    std::unique_ptr<GDALDataset, GdalDatasetCloser> ds(
        drv->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds)
        return Status::error(StatusCode::Failed, gdalErrorOr(QStringLiteral("Cannot create %1").arg(path)));
    for (const DomainSpec& d : schema.domains) {
        std::vector<OGRCodedValue> values(size_t(d.values.size()) + 1);
        for (int i = 0; i < d.values.size(); ++i) {
            values[size_t(i)].pszCode = CPLStrdup(d.values[i].code.toUtf8().constData());
            values[size_t(i)].pszValue = CPLStrdup(d.values[i].name.toUtf8().constData());
        }
        values.back().pszCode = nullptr;
        values.back().pszValue = nullptr;
        OGRFieldSubType sub;
        const OGRFieldType t = ogrTypeOf(d.type, &sub);
        auto dom = std::make_unique<OGRCodedFieldDomain>(d.name.toStdString(), std::string(), t, sub, std::move(values));
        std::string why;
        if (!ds->AddFieldDomain(std::move(dom), why))
            return Status::error(StatusCode::Failed,
                                 QStringLiteral("Domain %1: %2").arg(d.name, QString::fromStdString(why)));
    }
    for (const TableSpec& t : schema.tables) {
        QStringList columnTypes;
        for (const FieldSpec& f : t.fields) {
            if (f.type == FieldType::GUID)
                columnTypes << f.name + QStringLiteral("=esriFieldTypeGUID");
            else if (f.type == FieldType::GlobalID)
                columnTypes << f.name + QStringLiteral("=esriFieldTypeGlobalID");
        }
        CPLStringList options;
        options.SetNameValue("FID", "OBJECTID");
        options.SetNameValue("TIME_IN_UTC", "NO");
        if (!columnTypes.isEmpty())
            options.SetNameValue("COLUMN_TYPES", columnTypes.join(u',').toUtf8().constData());
        OGRSpatialReference srs;
        OGRSpatialReference* srsPtr = nullptr;
        if (t.shape != ShapeType::None) {
            options.SetNameValue("GEOMETRY_NAME", "SHAPE");
            if (t.epsg > 0) {
                if (srs.importFromEPSG(t.epsg) != OGRERR_NONE)
                    return Status::error(StatusCode::InvalidArgument, QStringLiteral("Unknown EPSG code %1").arg(t.epsg));
                srsPtr = &srs;
            }
        }
        gdalErrorReset();
        OGRLayer* layer = ds->CreateLayer(t.name.toUtf8().constData(), srsPtr, ogrGeomTypeOf(t.shape), options.List());
        if (!layer)
            return Status::error(StatusCode::Failed, gdalErrorOr(QStringLiteral("Cannot create table %1").arg(t.name)));
        for (const FieldSpec& f : t.fields) {
            OGRFieldSubType sub;
            const OGRFieldType ot = ogrTypeOf(f.type, &sub);
            OGRFieldDefn def(f.name.toUtf8().constData(), ot);
            def.SetSubType(sub);
            if (f.type == FieldType::String)
                def.SetWidth(f.length);
            if (!f.domain.isEmpty())
                def.SetDomainName(f.domain.toStdString());
            if (layer->CreateField(&def) != OGRERR_NONE)
                return Status::error(StatusCode::Failed,
                                     gdalErrorOr(QStringLiteral("Cannot create field %1.%2").arg(t.name, f.name)));
        }
    }
    return Status::success();
}

Status writeRows(const QString& path, const Schema& schema)
{
    Status s;
    Workspace ws = Workspace::open(path, &s);
    if (!ws)
        return s;
    for (const TableSpec& t : schema.tables) {
        if (t.rows.isEmpty())
            continue;
        Table table = ws.openTable(t.name, &s);
        if (!table)
            return s;
        for (const auto& values : t.rows) {
            Row row = table.createRow(&s);
            if (!row)
                return s;
            for (const auto& kv : values) {
                if (platform_sameAZ(kv.first, QStringLiteral("shape"))) {
                    const Geometry g = Geometry::fromWkt(kv.second, &s);
                    if (!s.ok())
                        return Status::error(s.code, t.name + QStringLiteral(": ") + s.message);
                    s = row.setShape(g);
                } else {
                    const int fi = table.findField(kv.first);
                    if (fi < 0)
                        return Status::error(StatusCode::NotFound,
                                             QStringLiteral("Column %1.%2 not found").arg(t.name, kv.first));
                    s = row.setText(fi, kv.second);
                }
                if (!s.ok())
                    return Status::error(s.code, t.name + QStringLiteral(": ") + s.message);
            }
            s = row.store();
            if (!s.ok())
                return Status::error(s.code, t.name + QStringLiteral(": ") + s.message);
        }
    }
    return Status::success();
}

} // namespace

Status fixture_build(const QString& gdbPath, const QString& schemaText, const QString& variant)
{
    ensureGdal();
    if (QFileInfo::exists(gdbPath))
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("%1 exists already").arg(gdbPath));
    Schema schema;
    Status s = parseSchema(schemaText, variant, &schema);
    if (!s.ok())
        return s;
    s = createSchema(gdbPath, schema);
    if (!s.ok())
        return s;
    return writeRows(gdbPath, schema);
}

} // namespace gdb
