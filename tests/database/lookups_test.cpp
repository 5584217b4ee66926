/*
 * Tests how a column's value list is found. datasourceEsri_getLookupList first reads the kv_lookup
 * table of the active workspace in the language in effect, then falls back to the field's
 * coded-value domain. It returns an empty optional when neither applies. Table names match with or
 * without an owner prefix and in any letter case. Lists are cached per table and column and handed
 * out as copies, and opening another workspace empties the cache. The last test checks
 * readLookupsForTable, which fills the domain values of a layer's columns from the same two
 * sources.
 */
#include "database/datasourceesri.h"
#include "dbtest.h"

#include "foundation/debugmessages.h"
#include "foundation/language.h"

// Value lists are read in the language in effect; the tests fix it.
class LookupTest : public TargetGdbTest {
protected:
    void SetUp() override
    {
        TargetGdbTest::SetUp();
        // A fatal failure in SetUp skips the test body, so the preset below never runs on a null
        // Language.
        ASSERT_NE(Language, nullptr);
        Language->PresetLanguageCode(QStringLiteral("de"));
    }
    void TearDown() override
    {
        // Presetting an empty code undoes the German preset for the tests that follow.
        Language->PresetLanguageCode(QString());
        TargetGdbTest::TearDown();
    }
};

namespace {

QStringList lines(const std::optional<TStringList>& list)
{
    return list ? list->items() : QStringList{QStringLiteral("<none>")};
}

} // namespace

TEST_F(LookupTest, ValueListsFromTheLookupTable)
{
    // Opening the shared file makes it the workspace the lookups below read.
    datasourceEsri_openWorkspace(s_gdb);
    const struct {
        const char* table;
        const char* column;
        QStringList expected;
    } cases[] = {
        // Rows with an empty description (code 3) are left out; the French rows are not the language.
        {"awz_inspektion_haltung", "status", {"1=abgeschlossen", "2=in Arbeit"}},
        // An owner before the table name and any letter case.
        {"OWNER.AWZ_INSPEKTION_HALTUNG", "Wetter", {"1=trocken", "2=nass", "3=Schneefall"}},
        {"awz_inspektion_knoten", "wetter", {"1=trocken", "2=nass", "3=Schneefall"}},
        {"awz_inspektion_haltung", "material", {"<none>"}},
        // No kv_lookup row: the coded-value domain of the field, also for an owner-qualified name.
        {"awk_haltung", "material", {"1=Beton", "2=Steinzeug", "3=Kunststoff"}},
        {"OWNER.AWK_HALTUNG", "MATERIAL", {"1=Beton", "2=Steinzeug", "3=Kunststoff"}},
        // Neither a kv_lookup row nor a domain; a field or table that does not exist.
        {"awk_haltung", "profiltyp", {"<none>"}},
        {"awk_haltung", "no_such_field", {"<none>"}},
        {"no_such_table", "material", {"<none>"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines(datasourceEsri_getLookupList(QString::fromLatin1(c.table), QString::fromLatin1(c.column))),
                  c.expected)
            << c.table << "." << c.column;
}

TEST_F(LookupTest, ListsFollowTheLanguageInEffect)
{
    // The language is switched before the workspace is opened. In French all three status codes
    // have a description, including code 3, which the German rows leave empty.
    Language->PresetLanguageCode(QStringLiteral("fr"));
    datasourceEsri_openWorkspace(s_gdb);
    EXPECT_EQ(lines(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("status"))),
              (QStringList{"1=termine", "2=en cours", "3=inconnu"}));
    // Only German rows name the weather list.
    EXPECT_EQ(lines(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("wetter"))),
              QStringList{"<none>"});
}

TEST_F(LookupTest, SecondRequestIsACopyOfTheCachedList)
{
    const QString gdbPath = s_dir->file(QStringLiteral("lookups-cache.gdb"));
    // A private copy of the demo target keeps the rows stored below out of the shared s_gdb.
    ASSERT_TRUE(demodata_createTarget(gdbPath, DemoTargetVariant::A).ok());
    gdb::Workspace ws;
    datasourceEsri_getWorkspace(gdbPath, ws);
    ASSERT_FALSE(ws.isNull());
    auto first = datasourceEsri_getLookupList(QStringLiteral("OWNER.AWZ_INSPEKTION_HALTUNG"), QStringLiteral("Status"));
    ASSERT_TRUE(first);
    // A column with neither a kv_lookup row nor a domain gives an empty optional.
    EXPECT_FALSE(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("nothing")));
    // first is the caller's own copy: this change does not show in the later request for the same
    // column.
    first->add(QStringLiteral("changed by the caller"));

    // A row added to the lookup table afterwards is not seen: the list is not read again.
    gdb::Table status = ws.openTable(QStringLiteral("awzs_status"));
    gdb::Row row = status.createRow();
    ASSERT_TRUE(row.setText(status.findField(QStringLiteral("code")), QStringLiteral("9")).ok());
    ASSERT_TRUE(row.setText(status.findField(QStringLiteral("description_g")), QStringLiteral("neu")).ok());
    ASSERT_TRUE(row.store().ok());

    const QStringList expected{QStringLiteral("1=abgeschlossen"), QStringLiteral("2=in Arbeit")};
    EXPECT_EQ(lines(datasourceEsri_getLookupList(QStringLiteral("owner.awz_inspektion_haltung"), QStringLiteral("status"))),
              expected);
    EXPECT_FALSE(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("NOTHING")));

    // Opening another file empties the cache; reopening reads the table again.
    datasourceEsri_openWorkspace(s_gdb);
    datasourceEsri_openWorkspace(gdbPath);
    EXPECT_EQ(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("status"))->count(), 3);
}

TEST_F(LookupTest, WorkspaceWithoutLookupTableListsCodedValueDomains)
{
    const QString gdbPath = s_dir->file(QStringLiteral("nolookup.gdb"));
    // This file has a value table but no kv_lookup table, so lists come only from domains.
    // awz_inspektion_haltung is not in the file, bemerkung has no domain, and wetter's dWetter
    // gives its two codes whatever the case of the column name.
    ASSERT_TRUE(gdb::fixture_build(gdbPath, QStringLiteral("domain dWetter short: 1=trocken | 2=nass\n"
                                                           "table awzs_wetter\nfield code short\n"
                                                           "field description_g string 100\nrow code=1 | description_g=x\n"
                                                           "table awz_inspektion_knoten\nfield wetter short domain=dWetter\n"
                                                           "field bemerkung string 20\n"))
                    .ok());
    datasourceEsri_openWorkspace(gdbPath);
    EXPECT_FALSE(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("wetter")));
    EXPECT_FALSE(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("bemerkung")));
    EXPECT_EQ(lines(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("Wetter"))),
              (QStringList{"1=trocken", "2=nass"}));
}

TEST_F(LookupTest, LookupTableListComesBeforeTheDomainAndBothAreCached)
{
    // The weather column has a kv_lookup list and a coded-value domain with other texts.
    const QString gdbPath = s_dir->file(QStringLiteral("both.gdb"));
    ASSERT_TRUE(gdb::fixture_build(
                    gdbPath,
                    QStringLiteral("domain dWetter short: 1=dry | 2=wet\n"
                                   "domain dMaterial short: 1=Beton | 2=Steinzeug\n"
                                   "table kv_lookup\nfield data_table string 50\nfield data_ref string 50\n"
                                   "field lookup_table string 50\nfield lookup_ref string 50\n"
                                   "field lookup_description string 50\nfield language_code string 2\n"
                                   "row data_table=awz_inspektion_knoten | data_ref=wetter | lookup_table=awzs_wetter | "
                                   "lookup_ref=code | lookup_description=description_g | language_code=de\n"
                                   "table awzs_wetter\nfield code short\nfield description_g string 100\n"
                                   "row code=1 | description_g=trocken\n"
                                   "table awz_inspektion_knoten\nfield wetter short domain=dWetter\n"
                                   "field material short domain=dMaterial\n"))
                    .ok());
    gdb::Workspace ws;
    datasourceEsri_getWorkspace(gdbPath, ws);
    ASSERT_FALSE(ws.isNull());
    // The kv_lookup list wins over the domain: the single German row "trocken" is returned, not
    // the domain's dry and wet.
    EXPECT_EQ(lines(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("wetter"))),
              QStringList{"1=trocken"});
    auto first = datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("material"));
    EXPECT_EQ(lines(first), (QStringList{"1=Beton", "2=Steinzeug"}));
    // The domain list for material is now cached. Neither this change to the copy nor the
    // kv_lookup row stored below alters what the next request returns.
    first->add(QStringLiteral("changed by the caller"));

    // A kv_lookup row added afterwards is not seen: the domain list was cached for the column.
    gdb::Table lookup = ws.openTable(QStringLiteral("kv_lookup"));
    gdb::Row row = lookup.createRow();
    const QStringList values{"awz_inspektion_knoten", "material", "awzs_wetter", "code", "description_g", "de"};
    const QStringList fields{"data_table", "data_ref", "lookup_table", "lookup_ref", "lookup_description", "language_code"};
    for (qsizetype i = 0; i < fields.size(); ++i)
        ASSERT_TRUE(row.setText(lookup.findField(fields[i]), values[i]).ok());
    ASSERT_TRUE(row.store().ok());
    // Table and column in upper case reach the same cache entry.
    EXPECT_EQ(lines(datasourceEsri_getLookupList(QStringLiteral("AWZ_INSPEKTION_KNOTEN"), QStringLiteral("Material"))),
              (QStringList{"1=Beton", "2=Steinzeug"}));
}

TEST_F(LookupTest, ColumnDomainValuesFromLookupTableAndDomains)
{
    gdb::Workspace ws;
    datasourceEsri_getWorkspace(s_gdb, ws);
    ASSERT_FALSE(ws.isNull());
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    const int layerIndex = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    layer.tableName = QStringLiteral("owner.awz_inspektion_haltung");
    // Column names in mixed case and an owner-qualified table name still match the fields of the
    // unqualified table opened below.
    geoData_addColumn(layer, QStringLiteral("STATUS"), QStringLiteral("integer"));
    geoData_addColumn(layer, QStringLiteral("wetter"), QStringLiteral("integer"));
    geoData_addColumn(layer, QStringLiteral("material"), QStringLiteral("integer"));
    readLookupsForTable(geoSet, layerIndex, ws.openTable(QStringLiteral("awz_inspektion_haltung")));
    // status gets its two German entries and wetter three. material gets none, since in this table
    // its field has neither a lookup row nor a domain.
    ASSERT_EQ(layer.aColumns[0].aDomainValues.size(), 2u);
    EXPECT_EQ(layer.aColumns[0].aDomainValues[1].value, QStringLiteral("2"));
    EXPECT_EQ(layer.aColumns[0].aDomainValues[1].descr, QStringLiteral("in Arbeit"));
    EXPECT_EQ(layer.aColumns[1].aDomainValues.size(), 3u);
    EXPECT_TRUE(layer.aColumns[2].aDomainValues.empty());

    // The coded-value domain of a field.
    const int pipes = geoData_addLayer(geoSet);
    TLayer& pipeLayer = geoSet.aLayers[size_t(pipes)];
    pipeLayer.tableName = QStringLiteral("awk_haltung");
    geoData_addColumn(pipeLayer, QStringLiteral("Material"), QStringLiteral("integer"));
    geoData_addColumn(pipeLayer, QStringLiteral("profiltyp"), QStringLiteral("integer"));
    geoData_addColumn(pipeLayer, QStringLiteral("not_in_table"), QStringLiteral("integer"));
    // Material matches the field's domain despite its case. profiltyp has no domain, and
    // not_in_table has no field, so both stay empty.
    readLookupsForTable(geoSet, pipes, ws.openTable(QStringLiteral("awk_haltung")));
    ASSERT_EQ(pipeLayer.aColumns[0].aDomainValues.size(), 3u);
    EXPECT_EQ(pipeLayer.aColumns[0].aDomainValues[0].value, QStringLiteral("1"));
    EXPECT_EQ(pipeLayer.aColumns[0].aDomainValues[0].descr, QStringLiteral("Beton"));
    EXPECT_TRUE(pipeLayer.aColumns[1].aDomainValues.empty());
    EXPECT_TRUE(pipeLayer.aColumns[2].aDomainValues.empty());

    // Bad arguments change nothing.
    readLookupsForTable(geoSet, 99, ws.openTable(QStringLiteral("awk_haltung")));
    // A null gdb::Table is passed to show that a table that could not be opened is accepted as
    // well.
    readLookupsForTable(geoSet, pipes, gdb::Table());
}
