// Builder of file geodatabases from a schema text, and the target geodatabase of the import.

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

QString fixture_variantName(TargetVariant variant)
{
    switch (variant) {
    case TargetVariant::A: return QStringLiteral("A");
    case TargetVariant::B: return QStringLiteral("B");
    case TargetVariant::C: return QStringLiteral("C");
    case TargetVariant::D: return QStringLiteral("D");
    }
    return QStringLiteral("A");
}

Status fixture_createTarget(const QString& gdbPath, TargetVariant variant)
{
    return fixture_build(gdbPath, fixture_targetSchemaText(), fixture_variantName(variant));
}

QString fixture_structureB1GlobalId()
{
    return QStringLiteral("{B1000000-0000-4000-8000-000000000001}");
}

QString fixture_targetSchemaText()
{
    // Column types follow the import: GUID and GlobalID references in the current model, object
    // ids (long) in the older one; dates, doubles, longs, short integer codes; "haltung" is a short
    // string so that long pipe names are cut. A few copy columns (U_...) are left out on purpose.
    return QStringLiteral(R"(
# --- definitions and lookups -------------------------------------------------
[A B C] table KVDRN_DEFINITION
[A B C] field name_ string 100
[A B C] field value_ string 254
[A B C] row name_=inspectionvideo_folder | value_=
[A B C] row name_=placeDamage_MaxLenDiffPercent | value_=0.05

table awzs_kodiersystem_auftrag
field code short
field description_g string 254
row code=2 | description_g=VSA-KEK 2017
row code=5 | description_g=VSA-KEK 2020

table AWKS_PROFILTYP_HALTUNG
field code short
field description_g string 254
row code=1 | description_g=Kreisprofil
row code=2 | description_g=Eiprofil
row code=3 | description_g=Rechteckprofil

table AWZS_MATERIAL
field code short
field description_g string 254
row code=1 | description_g=Beton
row code=2 | description_g=Steinzeug
row code=3 | description_g=Kunststoff

table kv_version
field model_version string 20
[A C D] row model_version=5.3
[A C D] row model_version=5.4.2
[B] row model_version=5.3

table kv_lookup
field data_table string 100
field data_ref string 100
field lookup_table string 100
field lookup_ref string 100
field lookup_description string 100
field language_code string 2
row data_table=awz_inspektion_haltung | data_ref=status | lookup_table=awzs_status | lookup_ref=code | lookup_description=description_g | language_code=de
row data_table=awz_inspektion_haltung | data_ref=status | lookup_table=awzs_status | lookup_ref=code | lookup_description=description_f | language_code=fr
row data_table=awz_inspektion_haltung | data_ref=wetter | lookup_table=awzs_wetter | lookup_ref=code | lookup_description=description_g | language_code=de
row data_table=awz_inspektion_haltung | data_ref=insp_verfahren | lookup_table=awzs_insp_verfahren | lookup_ref=code | lookup_description=description_g | language_code=de
row data_table=awz_inspektion_knoten | data_ref=wetter | lookup_table=awzs_wetter | lookup_ref=code | lookup_description=description_g | language_code=de

table awzs_status
field code short
field description_g string 100
field description_f string 100
row code=1 | description_g=abgeschlossen | description_f=termine
row code=2 | description_g=in Arbeit | description_f=en cours
row code=3 | description_g= | description_f=inconnu

table awzs_wetter
field code short
field description_g string 100
row code=1 | description_g=trocken
row code=2 | description_g=nass
row code=3 | description_g=Schneefall

table awzs_insp_verfahren
field code short
field description_g string 100
row code=1 | description_g=Kanalfernsehen
row code=2 | description_g=Begehung

# --- tables written by the import ----------------------------------------------
table awz_auftrag
field dateiname string 254
field nummer string 254
field bezeichnung string 254
[A C D] field katalog short
[B] field katalog_ref short
field art short
field kodiersystem short
[A C D] field dateidatum date
[B] field dateidatum string 8
[A C D] field KV_CREATED_USER string 50
[A C D] field KV_CREATED_DATE date
[B] field USER_CREATED string 50
[B] field DATE_CREATED string 8
field globalid globalid

table AWZ_FILM
[A C D] field auftrag_ref guid
[B] field auftrag_ref long
field vsakek_id string 254
field filename string 254
field pfad string 254
field U_Bezeichnung string 254
field U_Relativpfad string 254
field U_Klasse string 254
field U_Objekt string 254
[A C D] field KV_CREATED_USER string 50
[A C D] field KV_CREATED_DATE date
[B] field USER_CREATED string 50
[B] field DATE_CREATED string 8
field globalid globalid

table awz_inspektion_haltung
[A C D] field auftrag_ref guid
[B] field auftrag_ref long
field haltung string 10
field vonschachtnr string 254
field bisschachtnr string 254
field vsakek_id string 254
field status short
field insp_laenge double
field insp_datum date
field wetter short
field untersucher string 254
field insp_verfahren short
field insp_art short
field Fahrzeug string 254
field Geraet string 254
field Kosten string 254
field Bemerkung string 254
field kv_last_edited_date date
field U_Bezeichnung string 254
field U_vonPunktBezeichnung string 254
field U_bisPunktBezeichnung string 254
field U_Zeitpunkt string 254
field U_Anmerkung string 254
field U_VORTA_INTEGRATION string 254
[A C D] field film_ref guid
[B] field film_ref long
field INSP_RICHTUNG short
field profiltyp short
field material short
field lichte_hoehe double
field breite double
[A C D] field KV_CREATED_USER string 50
[A C D] field KV_CREATED_DATE date
[B] field USER_CREATED string 50
[B] field DATE_CREATED string 8
field globalid globalid

table AWZ_ZUSTAND_HALTUNG
[A C D] field auftrag_ref guid
[B] field auftrag_ref long
[A C D] field insp_haltung_ref guid
[B] field insp_haltung_ref long
field vsakek_id string 254
field distanz double
field insp_code_lang string 254
field insp_code string 50
field charakter1 string 10
field charakter2 string 10
field vonpos short
field bispos short
field quant1num double
field quant1text string 50
field quant2num double
field quant2text string 50
field kl_maxskeauto short
field bemerkung string 254
field streckenschaden string 10
field streckenschadennr long
field distanzbis double
field videozaehler_ms long
field videozaehler string 20
field fotodatei string 254
field kv_last_edited_date date
field U_Kanalschadencode string 254
field U_Distanz string 254
[A C D] field KV_CREATED_USER string 50
[A C D] field KV_CREATED_DATE date
[B] field USER_CREATED string 50
[B] field DATE_CREATED string 8

[A B D] table AWZR_INSPEKTION_HALTUNG
[A B D] field INSPEKTION_REF guid
[A B D] field HALTUNG_REF guid

table awz_inspektion_knoten
[A C D] field auftrag_ref guid
[B] field auftrag_ref long
field vsakek_id string 254
field knoten string 254
field insp_datum date
field wetter short
field untersucher string 254
field insp_verfahren short
field insp_art short
field Fahrzeug string 254
field Geraet string 254
field Kosten string 254
field Bemerkung string 254
field kv_last_edited_date date
field knoten_ref guid
[A C D] field KV_CREATED_USER string 50
[A C D] field KV_CREATED_DATE date
[B] field USER_CREATED string 50
[B] field DATE_CREATED string 8
field globalid globalid

table AWZ_ZUSTAND_Knoten
[A C D] field auftrag_ref guid
[B] field auftrag_ref long
[A C D] field insp_knoten_ref guid
[B] field insp_knoten_ref long
field vsakek_id string 254
field bemerkung string 254
field distanz double
field verbindung string 50
field videozaehler_ms long
field videozaehler string 20
field streckenschaden string 10
field vonpos short
field bispos short
field QUANT1NUM long
field QUANT2NUM double
field INSP_CODE_LANG string 254
field SCHACHTBEREICH string 10
field ANSICHTSPARAMETER string 50
field kv_last_edited_date date
field U_Schachtschadencode string 254
[A C D] field KV_CREATED_USER string 50
[A C D] field KV_CREATED_DATE date
[B] field USER_CREATED string 50
[B] field DATE_CREATED string 8

# --- GIS data ------------------------------------------------------------------
domain dMaterial short: 1=Beton | 2=Steinzeug | 3=Kunststoff

table AWK_Abwasserbauwerk point epsg=2056
field bezeichnung string 50
field Sia405_id string 50
field globalid globalid
row bezeichnung=B1 | Sia405_id=CH000B1 | globalid={B1000000-0000-4000-8000-000000000001} | shape=POINT(2600000 1200060)

table awk_abwasserknoten point epsg=2056
field Bezeichnung string 50
field art_bauwerk short
field Sia405_id string 50
field bauwerk_ref guid
field globalid globalid
row Bezeichnung=S1 | art_bauwerk=1 | Sia405_id=CH000S1 | globalid={51000000-0000-4000-8000-000000000001} | shape=POINT(2600000 1200000)
row Bezeichnung=S2 | art_bauwerk=1 | Sia405_id=CH000S2 | globalid={51000000-0000-4000-8000-000000000002} | shape=POINT(2600050 1200000)
row Bezeichnung=S3 | art_bauwerk=1 | Sia405_id=CH000S3 | globalid={51000000-0000-4000-8000-000000000003} | shape=POINT(2600100 1200000)
row Bezeichnung=S4 | art_bauwerk=2 | Sia405_id=CH000S4 | globalid={51000000-0000-4000-8000-000000000004} | shape=POINT(2600150 1200000)
row Bezeichnung=S5 | art_bauwerk=1 | Sia405_id=CH000S5 | bauwerk_ref={B1000000-0000-4000-8000-000000000001} | globalid={51000000-0000-4000-8000-000000000005} | shape=POINT(2600000 1200050)
row Bezeichnung=S6 | art_bauwerk=1 | Sia405_id=CH000S6 | globalid={51000000-0000-4000-8000-000000000006} | shape=POINT(2600200 1200100)
row Bezeichnung=S7 | art_bauwerk=1 | Sia405_id=CH000S7 | globalid={51000000-0000-4000-8000-000000000007} | shape=POINT(2601000 1201000)
row Bezeichnung=Schacht 'A' | art_bauwerk=1 | Sia405_id=CH000S8 | globalid={51000000-0000-4000-8000-000000000008} | shape=POINT(2600300 1200300)

table awk_haltung polyline epsg=2056
field bezeichnung string 50
field vonbauwerk_bez string 50
field bisbauwerk_bez string 50
field vonBauwerk_ref string 50
field bisBauwerk_ref string 50
field material short domain=dMaterial
field profiltyp short
field baulicherzustand short
field vsa_sanierungsbedarf short
field globalid globalid
row bezeichnung=H1 | vonbauwerk_bez=S1 | bisbauwerk_bez=S2 | vonBauwerk_ref=R1 | bisBauwerk_ref=R2 | material=2 | profiltyp=1 | globalid={A1000000-0000-4000-8000-000000000001} | shape=LINESTRING(2600000 1200000,2600050 1200000)
row bezeichnung=H2 | vonbauwerk_bez=S3 | bisbauwerk_bez=S2 | vonBauwerk_ref=R3 | bisBauwerk_ref=R2 | material=1 | profiltyp=1 | globalid={A1000000-0000-4000-8000-000000000002} | shape=LINESTRING(2600100 1200000,2600050 1200000)
row bezeichnung=H1b | vonbauwerk_bez=S1 | bisbauwerk_bez=S2 | vonBauwerk_ref=R1 | bisBauwerk_ref=R2 | material=1 | profiltyp=2 | globalid={A1000000-0000-4000-8000-000000000003} | shape=LINESTRING(2600000 1200000,2600025 1200005,2600050 1200000)
row bezeichnung=HK | vonbauwerk_bez=S2 | bisbauwerk_bez=S3 | vonBauwerk_ref=R2 | bisBauwerk_ref=R3 | globalid={A1000000-0000-4000-8000-000000000004} | shape=LINESTRING(2600050 1200000,2600100 1200000)
row bezeichnung=HK | vonbauwerk_bez=S1 | bisbauwerk_bez=S2 | vonBauwerk_ref=R1 | bisBauwerk_ref=R2 | globalid={A1000000-0000-4000-8000-000000000005} | shape=LINESTRING(2600000 1200000,2600050 1200000)
row bezeichnung=HK | vonbauwerk_bez=S3 | bisbauwerk_bez=S4 | vonBauwerk_ref=R3 | bisBauwerk_ref=R4 | globalid={A1000000-0000-4000-8000-000000000006} | shape=COMPOUNDCURVE(CIRCULARSTRING(2600100 1200000,2600125 1200025,2600150 1200000))
row bezeichnung=HT | vonbauwerk_bez=S5 | bisbauwerk_bez=S6 | vonBauwerk_ref=R5 | bisBauwerk_ref=R6 | globalid={A1000000-0000-4000-8000-000000000007} | shape=LINESTRING(2600000 1200050,2600200 1200100)
row bezeichnung=HT | vonbauwerk_bez=S6 | bisbauwerk_bez=S4 | vonBauwerk_ref=R7 | bisBauwerk_ref=R8 | globalid={A1000000-0000-4000-8000-000000000008} | shape=LINESTRING(2600200 1200100,2600150 1200000)
row bezeichnung=HS | vonbauwerk_bez=S4 | bisbauwerk_bez=S4a | vonBauwerk_ref=R4 | bisBauwerk_ref=R9 | globalid={A1000000-0000-4000-8000-000000000009} | shape=LINESTRING(2600150 1200000,2600155 1200000)
row bezeichnung=HD | vonbauwerk_bez=S6 | bisbauwerk_bez=S10 | vonBauwerk_ref=R6 | bisBauwerk_ref=R10 | globalid={A1000000-0000-4000-8000-000000000010} | shape=LINESTRING(2600200 1200100,2600260 1200160)

table awk_bauwerk_lin polyline epsg=2056
field bezeichnung string 50
row bezeichnung=L1 | shape=LINESTRING(2600000 1200060,2600010 1200070,2600020 1200060)
)");
}

} // namespace gdb
