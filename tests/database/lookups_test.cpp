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
        ASSERT_NE(Language, nullptr);
        Language->PresetLanguageCode(QStringLiteral("de"));
    }
    void TearDown() override
    {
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
        {"awk_haltung", "material", {"<none>"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines(datasourceEsri_getLookupList(QString::fromLatin1(c.table), QString::fromLatin1(c.column))),
                  c.expected)
            << c.table << "." << c.column;
}

TEST_F(LookupTest, ListsFollowTheLanguageInEffect)
{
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
    ASSERT_TRUE(gdb::fixture_createTarget(gdbPath, gdb::TargetVariant::A).ok());
    gdb::Workspace ws;
    datasourceEsri_getWorkspace(gdbPath, ws);
    ASSERT_FALSE(ws.isNull());
    auto first = datasourceEsri_getLookupList(QStringLiteral("OWNER.AWZ_INSPEKTION_HALTUNG"), QStringLiteral("Status"));
    ASSERT_TRUE(first);
    EXPECT_FALSE(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("nothing")));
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

TEST_F(LookupTest, WorkspaceWithoutLookupTableHasNoLists)
{
    const QString gdbPath = s_dir->file(QStringLiteral("nolookup.gdb"));
    ASSERT_TRUE(gdb::fixture_build(gdbPath, QStringLiteral("table awzs_wetter\nfield code short\n"
                                                           "field description_g string 100\nrow code=1 | description_g=x\n"))
                    .ok());
    datasourceEsri_openWorkspace(gdbPath);
    EXPECT_FALSE(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("wetter")));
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
    geoData_addColumn(layer, QStringLiteral("STATUS"), QStringLiteral("integer"));
    geoData_addColumn(layer, QStringLiteral("wetter"), QStringLiteral("integer"));
    geoData_addColumn(layer, QStringLiteral("material"), QStringLiteral("integer"));
    readLookupsForTable(geoSet, layerIndex, ws.openTable(QStringLiteral("awz_inspektion_haltung")));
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
    readLookupsForTable(geoSet, pipes, ws.openTable(QStringLiteral("awk_haltung")));
    ASSERT_EQ(pipeLayer.aColumns[0].aDomainValues.size(), 3u);
    EXPECT_EQ(pipeLayer.aColumns[0].aDomainValues[0].value, QStringLiteral("1"));
    EXPECT_EQ(pipeLayer.aColumns[0].aDomainValues[0].descr, QStringLiteral("Beton"));
    EXPECT_TRUE(pipeLayer.aColumns[1].aDomainValues.empty());
    EXPECT_TRUE(pipeLayer.aColumns[2].aDomainValues.empty());

    // Bad arguments change nothing.
    readLookupsForTable(geoSet, 99, ws.openTable(QStringLiteral("awk_haltung")));
    readLookupsForTable(geoSet, pipes, gdb::Table());
}
