// The target geodatabase fixture: each variant opens with its tables and the column types the
// import expects; the builder refuses bad schema texts and existing paths.

#include "platform/gdb/gdb.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

using namespace gdb;

const QStringList kTargetTables = {
    "awz_auftrag", "awz_inspektion_haltung", "awz_inspektion_knoten", "AWZ_ZUSTAND_HALTUNG",
    "AWZ_ZUSTAND_Knoten", "AWZ_FILM", "AWK_HALTUNG", "AWK_Abwasserknoten", "AWK_Abwasserbauwerk",
    "AWZR_INSPEKTION_HALTUNG"};
const QStringList kReadTables = {"KVDRN_DEFINITION", "awzs_kodiersystem_auftrag", "AWKS_PROFILTYP_HALTUNG",
                                 "AWZS_MATERIAL", "kv_version", "kv_lookup", "awk_abwasserknoten",
                                 "awk_haltung", "awk_bauwerk_lin"};

QStringList columnValues(const Table& t, const QString& column)
{
    QStringList r;
    const int fi = t.findField(column);
    Cursor c = t.search();
    while (Row row = c.next())
        r << row.valueText(fi);
    return r;
}

struct VariantCase {
    TargetVariant variant;
    QStringList missing;
    QStringList modelVersions;
    FieldType referenceType;
    FieldType stampDateType;
};

class TargetFixture : public testing::TestWithParam<VariantCase> {};

TEST_P(TargetFixture, opensWithItsTablesAndColumnTypes)
{
    const VariantCase& vc = GetParam();
    TestDir dir;
    const QString path = dir.file("target.gdb");
    const Status built = fixture_createTarget(path, vc.variant);
    ASSERT_TRUE(built.ok()) << built.message.toStdString();

    Status s;
    Workspace ws = Workspace::open(path, &s);
    ASSERT_TRUE(ws) << s.message.toStdString();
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
    const QString stampDate = vc.variant == TargetVariant::B ? "DATE_CREATED" : "KV_CREATED_DATE";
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
    Variants, TargetFixture,
    testing::Values(VariantCase{TargetVariant::A, {}, {"5.3", "5.4.2"}, FieldType::GUID, FieldType::Date},
                    VariantCase{TargetVariant::B, {}, {"5.3"}, FieldType::Integer, FieldType::String},
                    VariantCase{TargetVariant::C, {"AWZR_INSPEKTION_HALTUNG"}, {"5.3", "5.4.2"}, FieldType::GUID,
                                FieldType::Date},
                    VariantCase{TargetVariant::D, {"KVDRN_DEFINITION"}, {"5.3", "5.4.2"}, FieldType::GUID,
                                FieldType::Date}),
    [](const testing::TestParamInfo<VariantCase>& info) {
        return fixture_variantName(info.param.variant).toStdString();
    });

TEST(TargetFixtureData, holdsTheGisRowsLookupsAndDomains)
{
    TestDir dir;
    const QString path = dir.file("target.gdb");
    ASSERT_TRUE(fixture_createTarget(path, TargetVariant::A).ok());
    Workspace ws = Workspace::open(path);
    ASSERT_TRUE(ws);

    const Table nodes = ws.openTable("AWK_Abwasserknoten");
    EXPECT_EQ(nodes.shapeType(), ShapeType::Point);
    EXPECT_EQ(nodes.spatialReference().epsgCode(), 2056);
    EXPECT_EQ(nodes.rowCount(), 8);
    Row s5 = nodes.search(QueryFilter::equals("Bezeichnung", "S5")).next();
    ASSERT_TRUE(s5);
    EXPECT_EQ(s5.valueText(nodes.findField("bauwerk_ref")), fixture_structureB1GlobalId());
    EXPECT_EQ(nodes.rowCount(QueryFilter::equals("bezeichnung", "Schacht 'A'")), 1);

    const Table pipes = ws.openTable("AWK_HALTUNG");
    EXPECT_EQ(pipes.shapeType(), ShapeType::Polyline);
    EXPECT_EQ(pipes.rowCount(QueryFilter::equals("bezeichnung", "HK")), 3);
    const CodedDomain material = pipes.fieldDomain(pipes.findField("material"));
    ASSERT_EQ(material.values.size(), 3);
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
    EXPECT_EQ(ws.openTable("kv_lookup").rowCount(QueryFilter::equals("language_code", "de")), 4);
    EXPECT_EQ(columnValues(ws.openTable("KVDRN_DEFINITION"), "name_"),
              (QStringList{"inspectionvideo_folder", "placeDamage_MaxLenDiffPercent"}));
    EXPECT_EQ(ws.openTable("awk_bauwerk_lin").rowCount(), 1);
}

TEST(FixtureBuilder, refusesAnExistingPathAndReportsTheBadSchemaLine)
{
    TestDir dir;
    Status s = fixture_build(dir.path(), "table t\nfield a string 10\n");
    EXPECT_EQ(s.code, StatusCode::InvalidArgument);

    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"table t\nfield a text 10\n", "line 2"},
        {"field a string\n", "line 1"},
        {"table t\nfield a string\nrow b\n", "line 3"},
        {"table t polyline epsg=2056 wobbly\n", "line 1"},
        {"[A unclosed\n", "line 1"},
    };
    for (const auto& c : cases) {
        s = fixture_build(dir.file("bad.gdb"), QString::fromLatin1(c.text), "A");
        EXPECT_EQ(s.code, StatusCode::InvalidArgument) << c.text;
        EXPECT_TRUE(s.message.contains(QLatin1String(c.where))) << s.message.toStdString();
    }
    s = fixture_build(dir.file("unknowncol.gdb"), "table t\nfield a string\nrow b=1\n");
    EXPECT_EQ(s.code, StatusCode::NotFound);
}

TEST(FixtureBuilder, escapesBarsAndKeepsGivenGlobalIds)
{
    TestDir dir;
    const QString path = dir.file("x.gdb");
    const Status s = fixture_build(path,
                                   "table t\nfield a string 20\nfield globalid globalid\n"
                                   "row a=x\\|y | globalid={aaaaaaaa-0000-4000-8000-000000000001}\nrow a=z\n");
    ASSERT_TRUE(s.ok()) << s.message.toStdString();
    const Table t = Workspace::open(path).openTable("t");
    Cursor c = t.search();
    Row r1 = c.next();
    Row r2 = c.next();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1.valueText(t.findField("a")), "x|y");
    EXPECT_EQ(r1.valueText(t.findField("globalid")), "{AAAAAAAA-0000-4000-8000-000000000001}");
    EXPECT_EQ(r2.valueText(t.findField("globalid")).size(), 38);
}

} // namespace
