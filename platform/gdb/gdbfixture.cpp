// Builder of file geodatabases from a schema text.

#include "platform/gdb/gdbfixture.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/sqldb.h"

#include <QFileInfo>
#include <QStringList>

namespace gdb {

namespace {

// One field statement. A length of 0 means none was given, and strings then get 254. An empty
// domain means the field has none.
struct FieldSpec {
    QString name;
    FieldType type = FieldType::String;
    int length = 0;
    QString domain;
};

// One table statement together with the field and row statements after it. Shape None makes a
// table without geometry, and epsg 0 leaves a shaped table without a spatial reference. Each row
// keeps its field=value pairs in written order.
struct TableSpec {
    QString name;
    ShapeType shape = ShapeType::None;
    int epsg = 0;
    QList<FieldSpec> fields;
    QList<QList<QPair<QString, QString>>> rows;
};

// A coded value domain, with its values kept in statement order as code and text.
struct DomainSpec {
    QString name;
    FieldType type = FieldType::String;
    QList<CodedValue> values;
};

// What one schema text gives for one variant; parseSchema fills it and both builders read it.
struct Schema {
    QList<DomainSpec> domains;
    QList<TableSpec> tables;
};

// Compares the word with platform_sameAZ. On an unknown word it returns false and leaves *t
// unchanged, and the callers turn that into a parse error.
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
    // For example, a\|b|c gives the parts a|b and c. A backslash before anything other than a bar
    // is kept, and a trailing bar gives an empty last part.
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

// The statement of a line without its variant tags ("[a, b] statement"): false when the tags leave
// the variant out, or when they are not closed (then *error says so).
bool statementForVariant(QString& line, const QString& variant, QString* error)
{
    if (!line.startsWith(u'['))
        return true;
    const qsizetype close = line.indexOf(u']');
    if (close < 0) {
        *error = QStringLiteral("unclosed variant tags");
        return false;
    }
    // Tags may be separated by commas, spaces or both. For [a, b] keep with variant b, the tags
    // become a and b, the line becomes keep, and the match on b returns true.
    QString tags = line.mid(1, close - 1);
    tags.replace(u',', u' ');
    const QStringList list = tags.split(u' ', Qt::SkipEmptyParts);
    line = line.mid(close + 1).trimmed();
    bool in = false;
    for (const QString& t : list)
        in = in || platform_sameAZ(t, variant);
    return in;
}

// The statements of a schema: "domain name type: code=text|...", "table name [shape] [epsg=n]",
// "field name type [length] [domain=name]", "row field=value|...". Each gives '' or what is wrong.
QString parseDomain(const QString& rest, Schema* schema)
{
    const qsizetype colon = rest.indexOf(u':');
    if (colon < 0)
        return QStringLiteral("domain without ':'");
    // The part before the colon must be exactly two words. For domain kind short: 1=Oak|2=Ash
    // these are kind and short, and the items give codes 1 and 2 with texts Oak and Ash, all
    // trimmed.
    const QStringList head = rest.left(colon).split(u' ', Qt::SkipEmptyParts);
    DomainSpec d;
    if (head.size() != 2 || !typeFromWord(head[1], &d.type))
        return QStringLiteral("domain needs a name and a type");
    d.name = head[0];
    // An item without = rejects the whole statement, and the domain is appended only after every
    // item has been read.
    for (const QString& item : splitBars(rest.mid(colon + 1))) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0)
            return QStringLiteral("coded value without '='");
        d.values.append({item.left(eq).trimmed(), item.mid(eq + 1).trimmed()});
    }
    schema->domains.append(d);
    return QString();
}

QString parseTable(const QString& rest, Schema* schema)
{
    // In table roads polyline epsg=25832, roads is the name and the other words are options.
    // Options pass through platform_lowerAZ before they are compared, and a later shape word
    // replaces an earlier one.
    const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("table without a name");
    TableSpec t;
    t.name = words[0];
    // The value after epsg= goes through toInt, so a non-number gives 0 and the table gets no
    // spatial reference. Any unknown word rejects the statement.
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
            return QStringLiteral("unknown table option %1").arg(words[i]);
    }
    schema->tables.append(t);
    return QString();
}

QString parseField(const QString& rest, TableSpec* table)
{
    if (!table)
        return QStringLiteral("field outside a table");
    const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
    FieldSpec f;
    if (words.size() < 2 || !typeFromWord(words[1], &f.type))
        return QStringLiteral("field needs a name and a known type");
    f.name = words[0];
    // Any word after the type other than domain=name is read as the length through toInt. So field
    // code string 20 domain=kind gives length 20 and domain kind, while a non-number sets the
    // length to 0.
    for (int i = 2; i < words.size(); ++i) {
        if (words[i].startsWith(QLatin1String("domain=")))
            f.domain = words[i].mid(7);
        else
            f.length = words[i].toInt();
    }
    // This is the same 254 that pgColumnType uses. The file geodatabase builder applies a length
    // only to strings.
    if (f.type == FieldType::String && f.length <= 0)
        f.length = 254;
    table->fields.append(f);
    return QString();
}

QString parseRow(const QString& rest, TableSpec* table)
{
    if (!table)
        return QStringLiteral("row outside a table");
    // The item is cut at its first = only, so in name=a=b the value is a=b, and shape=POINT (1 2)
    // keeps its spaces.
    QList<QPair<QString, QString>> row;
    for (const QString& item : splitBars(rest)) {
        // Blank items are skipped, so a trailing bar is allowed and an empty row statement stores
        // a row with no values.
        if (item.trimmed().isEmpty())
            continue;
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0)
            return QStringLiteral("row value without '='");
        row.append({item.left(eq).trimmed(), item.mid(eq + 1).trimmed()});
    }
    table->rows.append(row);
    return QString();
}

Status parseSchema(const QString& text, const QString& variant, Schema* schema)
{
    // Each line is trimmed, so indentation and \r before \n do no harm. Empty lines and lines
    // starting with # are skipped.
    const QStringList lines = text.split(u'\n');
    // Field and row statements attach to the last table that parsed without error. The pointer is
    // null until then, and parseField and parseRow report that.
    TableSpec* table = nullptr;
    for (int ln = 0; ln < lines.size(); ++ln) {
        QString line = lines[ln].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QString error;
        // False with no error text only means the line is tagged for other variants. With a text,
        // the tags were not closed.
        if (!statementForVariant(line, variant, &error)) {
            if (!error.isEmpty())
                return parseError(ln + 1, error);
            continue;
        }
        // The keyword is the first word. A one-word line gets an empty rest, which the domain,
        // table and field parsers reject; a bare row makes an empty row.
        const qsizetype sp = line.indexOf(u' ');
        const QString keyword = sp < 0 ? line : line.left(sp);
        const QString rest = sp < 0 ? QString() : line.mid(sp + 1).trimmed();
        if (platform_sameAZ(keyword, QStringLiteral("domain"))) {
            error = parseDomain(rest, schema);
        } else if (platform_sameAZ(keyword, QStringLiteral("table"))) {
            error = parseTable(rest, schema);
            if (error.isEmpty())
                table = &schema->tables.last();
        } else if (platform_sameAZ(keyword, QStringLiteral("field"))) {
            error = parseField(rest, table);
        } else if (platform_sameAZ(keyword, QStringLiteral("row"))) {
            error = parseRow(rest, table);
        } else {
            error = QStringLiteral("unknown statement %1").arg(keyword);
        }
        if (!error.isEmpty())
            return parseError(ln + 1, error);
    }
    return Status::success();
}

OGRwkbGeometryType ogrGeomTypeOf(ShapeType s)
{
    // Lines and polygons become multi types so that one row can hold several parts. A table
    // without a shape gets wkbNone and no geometry column.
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
    // GdalDatasetCloser closes the dataset when this function returns, on error returns too. That
    // is why fixture_build reopens the finished geodatabase through Workspace::open.
    std::unique_ptr<GDALDataset, GdalDatasetCloser> ds(
        drv->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds)
        return Status::error(StatusCode::Failed, gdalErrorOr(QStringLiteral("Cannot create %1").arg(path)));
    for (const DomainSpec& d : schema.domains) {
        // GDAL expects the coded values to end with an entry whose code is null, so there is one
        // slot more than values: two values fill slots 0 and 1, and slot 2 is the end mark.
        std::vector<OGRCodedValue> values(size_t(d.values.size()) + 1);
        for (int i = 0; i < d.values.size(); ++i) {
            // The strings are copied with CPLStrdup because the vector is moved into the
            // OGRCodedFieldDomain and outlives the temporary UTF-8 buffers.
            values[size_t(i)].pszCode = CPLStrdup(d.values[i].code.toUtf8().constData());
            values[size_t(i)].pszValue = CPLStrdup(d.values[i].name.toUtf8().constData());
        }
        values.back().pszCode = nullptr;
        values.back().pszValue = nullptr;
        OGRFieldSubType sub;
        const OGRFieldType t = ogrTypeOf(d.type, &sub);
        auto dom = std::make_unique<OGRCodedFieldDomain>(d.name.toStdString(), std::string(), t, sub, std::move(values));
        std::string why;
        // Domains are added before any table exists, so a field's domain= can refer to one. A
        // domain that GDAL refuses ends the build with GDAL's reason.
        if (!ds->AddFieldDomain(std::move(dom), why))
            return Status::error(StatusCode::Failed,
                                 QStringLiteral("Domain %1: %2").arg(d.name, QString::fromStdString(why)));
    }
    for (const TableSpec& t : schema.tables) {
        QStringList columnTypes;
        // GUID and GlobalID fields are named to the driver in COLUMN_TYPES as comma-joined
        // name=type pairs, for example gid=esriFieldTypeGUID.
        for (const FieldSpec& f : t.fields) {
            if (f.type == FieldType::GUID)
                columnTypes << f.name + QStringLiteral("=esriFieldTypeGUID");
            else if (f.type == FieldType::GlobalID)
                columnTypes << f.name + QStringLiteral("=esriFieldTypeGlobalID");
        }
        CPLStringList options;
        // Object ids go into a column named OBJECTID, and dates are written as given rather than
        // converted to UTC.
        options.SetNameValue("FID", "OBJECTID");
        options.SetNameValue("TIME_IN_UTC", "NO");
        if (!columnTypes.isEmpty())
            options.SetNameValue("COLUMN_TYPES", columnTypes.join(u',').toUtf8().constData());
        OGRSpatialReference srs;
        OGRSpatialReference* srsPtr = nullptr;
        // The geometry column is called SHAPE, and only shaped tables get a spatial reference; an
        // epsg on a table without a shape is ignored.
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
        // Fields are added in schema order once the layer exists. Only strings get a width, and a
        // domain is linked by its name.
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

Status writeRows(const Workspace& ws, const Schema& schema)
{
    // One Status serves as the out parameter of every call. The first failure returns at once,
    // prefixed with the table name where a row is involved.
    Status s;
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
                // A key of shape, compared with platform_sameAZ, is read as WKT, for example
                // shape=POINT (1 2). Every other key must name a field of the table, and its value
                // is set as text.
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
            // Each row is stored as soon as its values are set, before the next row is created.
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
    // An existing path is refused, so the builder never writes into a geodatabase that is already
    // there.
    if (QFileInfo::exists(gdbPath))
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("%1 exists already").arg(gdbPath));
    Schema schema;
    // The whole text is parsed before anything is created, so a schema error leaves no folder
    // behind.
    Status s = parseSchema(schemaText, variant, &schema);
    if (!s.ok())
        return s;
    s = createSchema(gdbPath, schema);
    if (!s.ok())
        return s;
    // The rows go through the Workspace API opened on the finished geodatabase, not through the
    // dataset that created it.
    Workspace ws = Workspace::open(gdbPath, &s);
    if (!ws)
        return s;
    return writeRows(ws, schema);
}

// --- the same schema in PostgreSQL --------------------------------------------------------------

namespace {

QString x(const QString& text)
{
    // Escapes &, <, > and the double quote. Every call puts the result into element content; the
    // only attribute value filled in is the constant code type.
    return text.toHtmlEscaped();
}

const char kXmlNamespaces[] = "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
                              "xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                              "xmlns:typens='http://www.esri.com/schemas/ArcGIS/10.1'";

// Item types of sde.gdb_itemtypes that the builder writes.
const char kTypeTable[] = "{CD06BC3B-789D-4C51-AAFA-A467912B8965}";
// These item type ids are inserted into sde.gdb_itemtypes by createCatalog and stored by addItem
// as each item's type.
const char kTypeFeatureClass[] = "{70737809-852C-4A03-9E22-2CECEA5B9BFA}";
const char kTypeCodedDomain[] = "{8C368B12-A12E-4C7E-9638-C9C64E69E98F}";

QString pgColumnType(const FieldSpec& f)
{
    // GUID and GlobalID use varchar(38), enough for a 36-character GUID in braces. Strings use
    // their length or 254, and any other type also falls back to varchar.
    switch (f.type) {
    case FieldType::SmallInteger: return QStringLiteral("smallint");
    case FieldType::Integer: return QStringLiteral("integer");
    case FieldType::Single: return QStringLiteral("real");
    case FieldType::Double: return QStringLiteral("double precision");
    case FieldType::Date: return QStringLiteral("timestamp");
    case FieldType::Blob: return QStringLiteral("bytea");
    case FieldType::GUID:
    case FieldType::GlobalID: return QStringLiteral("varchar(38)");
    default: return QStringLiteral("varchar(%1)").arg(f.length > 0 ? f.length : 254);
    }
}

QString pgGeometryType(const TableSpec& t)
{
    // Used only for shaped tables. With epsg 25832, a point table gives geometry(Point, 25832); a
    // polygon table with epsg 0 gives geometry(Geometry).
    const QString type = t.shape == ShapeType::Point        ? QStringLiteral("Point")
                         : t.shape == ShapeType::Multipoint ? QStringLiteral("MultiPoint")
                                                            : QStringLiteral("Geometry");   // lines may hold arcs
    return t.epsg > 0 ? QStringLiteral("geometry(%1, %2)").arg(type).arg(t.epsg) : QStringLiteral("geometry(%1)").arg(type);
}

QString esriShapeName(ShapeType s)
{
    switch (s) {
    case ShapeType::Point: return QStringLiteral("esriGeometryPoint");
    case ShapeType::Multipoint: return QStringLiteral("esriGeometryMultipoint");
    case ShapeType::Polyline: return QStringLiteral("esriGeometryPolyline");
    case ShapeType::Polygon: return QStringLiteral("esriGeometryPolygon");
    default: return QString();
    }
}

QString fieldInfo(const QString& name, FieldType type, int length, bool nullable, const QString& domain)
{
    // A length of 0 omits the Length element, and an empty domain omits DomainName.
    QString r = QStringLiteral("<GPFieldInfoEx xsi:type='typens:GPFieldInfoEx'><Name>%1</Name><FieldType>%2</FieldType>")
                    .arg(x(name), fieldType_esriName(type));
    if (length > 0)
        r += QStringLiteral("<Length>%1</Length>").arg(length);
    r += QStringLiteral("<IsNullable>%1</IsNullable>").arg(nullable ? QStringLiteral("true") : QStringLiteral("false"));
    if (!domain.isEmpty())
        r += QStringLiteral("<DomainName>%1</DomainName>").arg(x(domain));
    return r + QStringLiteral("</GPFieldInfoEx>");
}

QString tableDefinition(const QString& itemName, const TableSpec& t)
{
    // A shaped table is described as a feature class and any other as a plain table. The root name
    // is reused to close the document.
    const bool fc = t.shape != ShapeType::None;
    const QString root = fc ? QStringLiteral("DEFeatureClassInfo") : QStringLiteral("DETableInfo");
    QString globalId;
    // Only the first GlobalID field is named as the global id field, though any further ones are
    // still listed.
    for (const FieldSpec& f : t.fields)
        if (f.type == FieldType::GlobalID && globalId.isEmpty())
            globalId = f.name;
    // CatalogPath is the item name after a backslash, for example \gis.test.roads for the item
    // gis.test.roads.
    QString r = QStringLiteral("<%1 xsi:type='typens:%1' %2><CatalogPath>\\%3</CatalogPath><Name>%3</Name>"
                               "<DatasetType>%4</DatasetType><Versioned>false</Versioned><CanVersion>true</CanVersion>"
                               "<HasOID>true</HasOID><OIDFieldName>objectid</OIDFieldName>")
                    .arg(root, QLatin1String(kXmlNamespaces), x(itemName),
                         fc ? QStringLiteral("esriDTFeatureClass") : QStringLiteral("esriDTTable"));
    r += QStringLiteral("<GPFieldInfoExs xsi:type='typens:ArrayOfGPFieldInfoEx'>");
    // The order is shape, objectid, then the schema's fields, the same as the columns that
    // createPostgresSchema makes. Non-string fields take fieldType_defaultLength, and only
    // objectid and GlobalID fields are not nullable.
    if (fc)
        r += fieldInfo(QStringLiteral("shape"), FieldType::Geometry, 0, true, QString());
    r += fieldInfo(QStringLiteral("objectid"), FieldType::OID, 4, false, QString());
    for (const FieldSpec& f : t.fields)
        r += fieldInfo(f.name, f.type, f.type == FieldType::String ? f.length : fieldType_defaultLength(f.type),
                       f.type != FieldType::GlobalID, f.domain);
    r += QStringLiteral("</GPFieldInfoExs>");
    if (!globalId.isEmpty())
        r += QStringLiteral("<HasGlobalID>true</HasGlobalID><GlobalIDFieldName>%1</GlobalIDFieldName>").arg(x(globalId));
    if (fc)
        r += QStringLiteral("<FeatureType>esriFTSimple</FeatureType><ShapeType>%1</ShapeType>"
                            "<ShapeFieldName>shape</ShapeFieldName>")
                 .arg(esriShapeName(t.shape));
    return r + QStringLiteral("</%1>").arg(root);
}

QString domainDefinition(const DomainSpec& d, const QString& owner)
{
    // String, short and long domains get their own code type; every other type is written as
    // xs:double.
    const QString codeType = d.type == FieldType::String ? QStringLiteral("xs:string")
                             : d.type == FieldType::SmallInteger ? QStringLiteral("xs:short")
                             : d.type == FieldType::Integer      ? QStringLiteral("xs:int")
                                                                 : QStringLiteral("xs:double");
    QString r = QStringLiteral("<GPCodedValueDomain2 xsi:type='typens:GPCodedValueDomain2' %1><DomainName>%2</DomainName>"
                               "<FieldType>%3</FieldType><MergePolicy>esriMPTDefaultValue</MergePolicy>"
                               "<SplitPolicy>esriSPTDuplicate</SplitPolicy><Description></Description><Owner>%4</Owner>"
                               "<CodedValues xsi:type='typens:ArrayOfCodedValue'>")
                    .arg(QLatin1String(kXmlNamespaces), x(d.name), fieldType_esriName(d.type), x(owner));
    for (const CodedValue& v : d.values)
        r += QStringLiteral("<CodedValue xsi:type='typens:CodedValue'><Name>%1</Name><Code xsi:type='%2'>%3</Code></CodedValue>")
                 .arg(x(v.name), codeType, x(v.code));
    return r + QStringLiteral("</CodedValues></GPCodedValueDomain2>");
}

Status sqlFailed(sql::Connection& db, const QString& what)
{
    return Status::error(StatusCode::Failed, QStringLiteral("%1: %2").arg(what, db.lastError()));
}

// The catalogue of the imitated enterprise geodatabase: made once per database.
Status createCatalog(sql::Connection& db)
{
    // Every statement uses if not exists or create or replace, so a database that already holds
    // the catalogue from an earlier build takes another build. sde.next_rowid finds a table's
    // sequence through the ownership that createPostgresSchema gives it.
    const QStringList ddl = {
        QStringLiteral("create schema if not exists sde"),
        QStringLiteral("create table if not exists sde.gdb_itemtypes (objectid integer not null, uuid varchar(38) not null, "
                       "parenttypeid varchar(38), name varchar(226) not null)"),
        QStringLiteral("create table if not exists sde.gdb_items (objectid integer not null, uuid varchar(38) not null, "
                       "type varchar(38) not null, name varchar(226), physicalname varchar(226), path varchar(512), "
                       "definition xml)"),
        QStringLiteral("create sequence if not exists sde.gdb_items_objectid_seq"),
        // The geodatabase's id allocation: the next object id of a table, never the same twice, also
        // for writers in other transactions.
        QStringLiteral("create or replace function sde.next_rowid(owner text, tab text) returns integer "
                       "language sql volatile as $f$ select nextval(pg_get_serial_sequence(format('%I.%I', owner, tab), "
                       "'objectid'))::integer $f$"),
    };
    for (const QString& statement : ddl)
        if (db.execute(statement) < 0)
            return sqlFailed(db, QStringLiteral("Cannot create the geodatabase catalogue"));
    // The three types get object ids 1 to 3 from their position. Each is inserted only when its
    // uuid is missing, which is why the uuid is bound twice.
    const QList<QPair<QString, QString>> types = {{QLatin1String(kTypeTable), QStringLiteral("Table")},
                                                   {QLatin1String(kTypeFeatureClass), QStringLiteral("Feature Class")},
                                                   {QLatin1String(kTypeCodedDomain), QStringLiteral("Coded Value Domain")}};
    for (int i = 0; i < types.size(); ++i)
        if (db.execute(QStringLiteral("insert into sde.gdb_itemtypes (objectid, uuid, name) select ?, ?, ? "
                                      "where not exists (select 1 from sde.gdb_itemtypes where uuid = ?)"),
                       {i + 1, types[i].first, types[i].second, types[i].first})
            < 0)
            return sqlFailed(db, QStringLiteral("Cannot fill sde.gdb_itemtypes"));
    return Status::success();
}

Status addItem(sql::Connection& db, const char* type, const QString& name, const QString& definition)
{
    // Each item gets the next value of sde.gdb_items_objectid_seq, a new GUID, and its name
    // upper-cased as the physical name; path is not given.
    if (db.execute(QStringLiteral("insert into sde.gdb_items (objectid, uuid, type, name, physicalname, definition) "
                                  "values (nextval('sde.gdb_items_objectid_seq'), ?, ?, ?, ?, ?)"),
                   {newGuid(), QLatin1String(type), name, platform_upperAZ(name), definition})
        < 0)
        return sqlFailed(db, QStringLiteral("Cannot register %1 in sde.gdb_items").arg(name));
    return Status::success();
}

Status createPostgresSchema(sql::Connection& db, const PostgresConnection& connection, const QString& owner,
                            const Schema& schema)
{
    // The catalogue comes before the owner's schema. Create schema has no if not exists here, and
    // fixture_buildPostgres has already checked that the schema is absent.
    Status s = createCatalog(db);
    if (!s.ok())
        return s;
    if (db.execute(QStringLiteral("create schema %1").arg(sql::quoteIdentifier(owner))) < 0)
        return sqlFailed(db, QStringLiteral("Cannot create the schema %1").arg(owner));
    for (const DomainSpec& d : schema.domains) {
        s = addItem(db, kTypeCodedDomain, d.name, domainDefinition(d, owner));
        if (!s.ok())
            return s;
    }
    for (const TableSpec& t : schema.tables) {
        const QString table = sql::quoteIdentifier(owner) + u'.' + sql::quoteIdentifier(t.name);
        // In the order of the file geodatabase's tables: shape, object id, the fields.
        QStringList columns;
        // For table roads polyline epsg=25832 with field name string, the columns are shape
        // geometry(Geometry, 25832), objectid integer not null, and name varchar(254).
        if (t.shape != ShapeType::None)
            columns << QStringLiteral("shape ") + pgGeometryType(t);
        columns << QStringLiteral("objectid integer not null");
        for (const FieldSpec& f : t.fields)
            columns << sql::quoteIdentifier(f.name) + u' ' + pgColumnType(f);
        // Making the sequence owned by the table's objectid column is what lets
        // pg_get_serial_sequence in sde.next_rowid find it from the owner and table names.
        const QString sequence = sql::quoteIdentifier(owner) + u'.' + sql::quoteIdentifier(t.name + QStringLiteral("_objectid_seq"));
        const QStringList ddl = {
            QStringLiteral("create table %1 (%2)").arg(table, columns.join(QStringLiteral(", "))),
            // Unique, but no primary key: as the geodatabase registers its tables.
            QStringLiteral("create unique index on %1 (objectid)").arg(table),
            QStringLiteral("create sequence %1 owned by %2.objectid").arg(sequence, table),
        };
        for (const QString& statement : ddl)
            if (db.execute(statement) < 0)
                return sqlFailed(db, QStringLiteral("Cannot create table %1").arg(t.name));
        // The database, owner and table are joined with dots, for example gis.test.roads. The
        // result is both the item's name and the name inside its definition.
        const QString itemName = connection.database + u'.' + owner + u'.' + t.name;
        s = addItem(db, t.shape != ShapeType::None ? kTypeFeatureClass : kTypeTable, itemName, tableDefinition(itemName, t));
        if (!s.ok())
            return s;
    }
    return Status::success();
}

} // namespace

Status fixture_buildPostgres(const PostgresConnection& connection, const QString& owner, const QString& schemaText,
                             const QString& variant)
{
    ensureGdal();
    Schema schema;
    Status s = parseSchema(schemaText, variant, &schema);
    if (!s.ok())
        return s;
    {
        sql::Connection db;
        if (!db.open(pg_connectParams(connection)))
            return Status::error(StatusCode::Failed, QStringLiteral("Cannot connect to %1: %2").arg(connection.database, db.lastError()));
        sql::Rows exists;
        // An existing owner schema is refused before anything changes, so the tables of an earlier
        // build are never mixed with this one's.
        if (!db.query(QStringLiteral("select count(*) from pg_namespace where nspname = ?"), {owner}, exists))
            return sqlFailed(db, QStringLiteral("Cannot read the schemas"));
        if (exists.value(0, 0).toInt() > 0)
            return Status::error(StatusCode::InvalidArgument, QStringLiteral("The schema %1 exists already").arg(owner));
        // The catalogue entries, the schema and its tables are made in one transaction, so any
        // failure rolls all of them back.
        if (!db.beginTransaction())
            return sqlFailed(db, QStringLiteral("Cannot start a transaction"));
        s = createPostgresSchema(db, connection, owner, schema);
        if (!s.ok()) {
            db.rollback();
            return s;
        }
        if (!db.commit())
            return sqlFailed(db, QStringLiteral("Cannot create the tables"));
    }
    PostgresConnection c = connection;
    c.schema = owner;
    Workspace ws = Workspace::openPostgres(c, &s);
    if (!ws)
        return s;
    s = ws.startEditing();
    if (!s.ok())
        return s;
    s = writeRows(ws, schema);
    // Saves only if every row was written. After a failed row the session is discarded, and the
    // row's error is returned instead of the discard's result.
    const Status saved = ws.stopEditing(s.ok());
    return s.ok() ? saved : s;
}

} // namespace gdb
