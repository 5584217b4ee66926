// The target geodatabase of the inspection import, written as a schema text for the geodatabase
// builder of the platform layer.

#include "tools/demodata/targetschema.h"

#include "platform/gdb/gdbfixture.h"

// Gives the letter that tags a variant's lines in the schema text. A line tagged "[A C D]" belongs
// to variants A, C and D, and an untagged line belongs to all four. So the letter returned here is
// what decides which tables, fields and rows a built target gets.
QString demodata_targetVariantName(DemoTargetVariant variant)
{
    switch (variant) {
    case DemoTargetVariant::A: return QStringLiteral("A");
    case DemoTargetVariant::B: return QStringLiteral("B");
    case DemoTargetVariant::C: return QStringLiteral("C");
    case DemoTargetVariant::D: return QStringLiteral("D");
    }
    // Reached only for a value outside the four enumerators, such as an integer cast to the enum.
    // Such a value builds the current data model, variant A.
    return QStringLiteral("A");
}

// Builds the file geodatabase from the one shared schema text, filtered by the variant's tag. For
// example, variant C drops the "[A B D]" lines, so its target has no AWZR_INSPEKTION_HALTUNG table
// and none of that table's two fields. The Status from gdb::fixture_build is passed on unchanged,
// so callers check ok() and read message from it.
gdb::Status demodata_createTarget(const QString& gdbPath, DemoTargetVariant variant)
{
    return gdb::fixture_build(gdbPath, demodata_targetSchemaText(), demodata_targetVariantName(variant));
}

// Takes the same schema text and the same variant tag as demodata_createTarget. A PostgreSQL
// target and a file target of one variant therefore differ only in where they are stored. A change
// to the schema text reaches both.
gdb::Status demodata_createTargetPostgres(const gdb::PostgresConnection& connection, const QString& owner,
                                          DemoTargetVariant variant)
{
    return gdb::fixture_buildPostgres(connection, owner, demodata_targetSchemaText(), demodata_targetVariantName(variant));
}

// Gives the globalid literal of the single row B1 in AWK_Abwasserbauwerk. The same literal is S5's
// bauwerk_ref in awk_abwasserknoten, and that is the only reference between GIS rows in the text.
// If this value is changed, both rows in the schema text must be changed with it, or a test that
// follows S5 to its structure finds nothing.
QString demodata_structureB1GlobalId()
{
    return QStringLiteral("{B1000000-0000-4000-8000-000000000001}");
}

QString demodata_targetSchemaText()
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
