// The target geodatabase of the import: each variant opens with its tables and the column types
// the import expects, and holds the GIS rows, lookups and domains the demo and the tests use.

#include "platform/gdb/gdb.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <gtest/gtest.h>

namespace {

using namespace gdb;

// These are tables the import writes. Both lists are opened with exactly these spellings, upper,
// lower and mixed case, so every variant must resolve them as written.
const QStringList kTargetTables = {
    "awz_auftrag", "awz_inspektion_haltung", "awz_inspektion_knoten", "AWZ_ZUSTAND_HALTUNG",
    "AWZ_ZUSTAND_Knoten", "AWZ_FILM", "AWK_HALTUNG", "AWK_Abwasserknoten", "AWK_Abwasserbauwerk",
    "AWZR_INSPEKTION_HALTUNG"};
// These are tables the import only reads, such as lookups, definitions and GIS layers.
const QStringList kReadTables = {"KVDRN_DEFINITION", "awzs_kodiersystem_auftrag", "AWKS_PROFILTYP_HALTUNG",
                                 "AWZS_MATERIAL", "kv_version", "kv_lookup", "awk_abwasserknoten",
                                 "awk_haltung", "awk_bauwerk_lin"};

// Reads every row through an unfiltered cursor, so the values come in the cursor's order.
QStringList columnValues(const Table& t, const QString& column)
{
    QStringList r;
    const int fi = t.findField(column);
    Cursor c = t.search();
    while (Row row = c.next())
        r << row.valueText(fi);
    return r;
}

// missing lists the tables the variant lacks, and modelVersions the rows of kv_version.
// referenceType is the type of AWZ_FILM.auftrag_ref, and stampDateType the type of the order's
// creation stamp.
struct VariantCase {
    DemoTargetVariant variant;
    QStringList missing;
    QStringList modelVersions;
    FieldType referenceType;
    FieldType stampDateType;
};

class TargetSchema : public testing::TestWithParam<VariantCase> {};

TEST_P(TargetSchema, opensWithItsTablesAndColumnTypes)
{
    const VariantCase& vc = GetParam();
    TestDir dir;
    const QString path = dir.file("target.gdb");
    const Status built = demodata_createTarget(path, vc.variant);
    ASSERT_TRUE(built.ok()) << built.message.toStdString();

    Status s;
    Workspace ws = Workspace::open(path, &s);
    ASSERT_TRUE(ws) << s.message.toStdString();
    // Every listed table opens except the variant's missing ones, and those must fail with
    // NotFound rather than with some other error.
    for (const QString& name : kTargetTables + kReadTables) {
        const Table t = ws.openTable(name, &s);
        EXPECT_EQ(t.isNull(), vc.missing.contains(name)) << name.toStdString();
        if (t.isNull()) {
            EXPECT_EQ(s.code, StatusCode::NotFound);
        }
    }
    EXPECT_EQ(columnValues(ws.openTable("kv_version"), "model_version"), vc.modelVersions);

    const Table film = ws.openTable("AWZ_FILM");
    EXPECT_EQ(film.field(film.findField("auftrag_ref")).type, vc.referenceType);
    const Table order = ws.openTable("awz_auftrag");
    // Variant B names its creation stamp DATE_CREATED and stores it as a string; the other
    // variants use KV_CREATED_DATE.
    const QString stampDate = vc.variant == DemoTargetVariant::B ? "DATE_CREATED" : "KV_CREATED_DATE";
    EXPECT_EQ(order.field(order.findField(stampDate)).type, vc.stampDateType);
    EXPECT_EQ(order.globalIdFieldName(), "globalid");
    const Table insp = ws.openTable("awz_inspektion_haltung");
    EXPECT_EQ(insp.field(insp.findField("haltung")).length, 10);
    EXPECT_EQ(insp.field(insp.findField("insp_datum")).type, FieldType::Date);
    EXPECT_EQ(insp.field(insp.findField("insp_laenge")).type, FieldType::Double);
    EXPECT_EQ(insp.field(insp.findField("status")).type, FieldType::SmallInteger);
    const Table nodeDamage = ws.openTable("AWZ_ZUSTAND_Knoten");
    EXPECT_EQ(nodeDamage.field(nodeDamage.findField("QUANT1NUM")).type, FieldType::Integer);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, TargetSchema,
    testing::Values(VariantCase{DemoTargetVariant::A, {}, {"5.3", "5.4.2"}, FieldType::GUID, FieldType::Date},
                    VariantCase{DemoTargetVariant::B, {}, {"5.3"}, FieldType::Integer, FieldType::String},
                    VariantCase{DemoTargetVariant::C, {"AWZR_INSPEKTION_HALTUNG"}, {"5.3", "5.4.2"}, FieldType::GUID,
                                FieldType::Date},
                    VariantCase{DemoTargetVariant::D, {"KVDRN_DEFINITION"}, {"5.3", "5.4.2"}, FieldType::GUID,
                                FieldType::Date}),
    [](const testing::TestParamInfo<VariantCase>& info) {
        // Each instance is named after its variant instead of a running number.
        return demodata_targetVariantName(info.param.variant).toStdString();
    });

TEST(TargetSchemaData, holdsTheGisRowsLookupsAndDomains)
{
    TestDir dir;
    const QString path = dir.file("target.gdb");
    ASSERT_TRUE(demodata_createTarget(path, DemoTargetVariant::A).ok());
    Workspace ws = Workspace::open(path);
    ASSERT_TRUE(ws);

    const Table nodes = ws.openTable("AWK_Abwasserknoten");
    EXPECT_EQ(nodes.shapeType(), ShapeType::Point);
    EXPECT_EQ(nodes.spatialReference().epsgCode(), 2056);
    EXPECT_EQ(nodes.rowCount(), 8);
    // Node S5 points to structure B1 by its global id.
    Row s5 = nodes.search(QueryFilter::equals("Bezeichnung", "S5")).next();
    ASSERT_TRUE(s5);
    EXPECT_EQ(s5.valueText(nodes.findField("bauwerk_ref")), demodata_structureB1GlobalId());
    // The apostrophes in the value check that a filter value containing quotes still matches its
    // row.
    EXPECT_EQ(nodes.rowCount(QueryFilter::equals("bezeichnung", "Schacht 'A'")), 1);

    const Table pipes = ws.openTable("AWK_HALTUNG");
    EXPECT_EQ(pipes.shapeType(), ShapeType::Polyline);
    // Three pipes share the name HK and form one chain.
    EXPECT_EQ(pipes.rowCount(QueryFilter::equals("bezeichnung", "HK")), 3);
    const CodedDomain material = pipes.fieldDomain(pipes.findField("material"));
    ASSERT_EQ(material.values.size(), 3);
    // The domain has three values; the second has code "2" and the name Steinzeug.
    EXPECT_EQ(material.values[1].code, "2");
    EXPECT_EQ(material.values[1].name, "Steinzeug");
    // The last chain pipe is a circular arc.
    Cursor c = pipes.search(QueryFilter::equals("bisbauwerk_bez", "S4").andEquals("bezeichnung", "HK"));
    Row arcPipe = c.next();
    ASSERT_TRUE(arcPipe);
    const Geometry g = arcPipe.shape();
    ASSERT_EQ(g.parts().size(), 1);
    ASSERT_EQ(g.parts()[0].segments.size(), 1);
    EXPECT_TRUE(g.parts()[0].segments[0].isArc());

    EXPECT_EQ(columnValues(ws.openTable("AWKS_PROFILTYP_HALTUNG"), "description_g").first(), "Kreisprofil");
    // Exactly four lookup rows are in German.
    EXPECT_EQ(ws.openTable("kv_lookup").rowCount(QueryFilter::equals("language_code", "de")), 4);
    // The two definition rows come back in this order.
    EXPECT_EQ(columnValues(ws.openTable("KVDRN_DEFINITION"), "name_"),
              (QStringList{"inspectionvideo_folder", "placeDamage_MaxLenDiffPercent"}));
    EXPECT_EQ(ws.openTable("awk_bauwerk_lin").rowCount(), 1);
}

} // namespace
