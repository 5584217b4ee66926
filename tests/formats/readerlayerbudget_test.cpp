// The network readers whose layers come from names in the file (element types, tables) make no more
// layers per load than the layer budget allows, and tell the user once what they left out.

#include "formats/datasourcevxm.h"
#include "formats/geolegend.h"
#include "foundation/debugmessages.h"
#include "foundation/frmlog.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using testtext::u8;

namespace {

QStringList g_shown;
void recordShown(const QString& text) { g_shown << text; }

QByteArray number(int i) { return QByteArray::number(i); }

// One export: its file name and its text for the table names T0, T1, ... with one object each, and a
// second object of the first table beyond the budget (when there is one).
struct Case {
    const char* name;
    const char* fileName;
    QByteArray (*text)(int tables);
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

QByteArray neplanTab(int tables)
{
    QByteArray b = "ROOT_NET\tNet\r\n";
    for (int i = 0; i < tables; ++i)
        b += "T" + number(i) + "\tn" + number(i) + "\r\n";
    if (tables > geoData_layersPerLoad) b += "T" + number(geoData_layersPerLoad) + "\tagain\r\n";
    return b;
}

QByteArray neplanXml(int tables)
{
    QByteArray b = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ListXMLContainer>\r\n<Elements>\r\n";
    auto record = [&b](int i, const QByteArray& name) {
        b += "<Element><ElementType>T" + number(i) + "</ElementType><Name>" + name + "</Name></Element>\r\n";
    };
    for (int i = 0; i < tables; ++i)
        record(i, "n" + number(i));
    if (tables > geoData_layersPerLoad) record(geoData_layersPerLoad, "again");
    b += "</Elements>\r\n</ListXMLContainer>\r\n";
    return b;
}

QByteArray stanet(int tables)
{
    QByteArray b;
    for (int i = 0; i < tables; ++i)
        b += "FEL;T" + number(i) + ";1;KNAM\r\n";
    for (int i = 0; i < tables; ++i)
        b += "T" + number(i) + ";N" + number(i) + "\r\n";
    if (tables > geoData_layersPerLoad) b += "T" + number(geoData_layersPerLoad) + ";again\r\n";
    return b;
}

QByteArray dgs(int tables)
{
    QByteArray b = "* export\r\n";
    for (int i = 0; i < tables; ++i) {
        b += "$$T" + number(i) + ";name\r\n";
        b += "n" + number(i) + "\r\n";
        if (i == geoData_layersPerLoad) b += "again\r\n";
    }
    return b;
}

const Case kCases[] = {
    {"NeplanTab", "net.cde", neplanTab},
    {"NeplanXml", "net.neplst360", neplanXml},
    {"Stanet", "net.csv", stanet},
    {"Dgs", "net.dgs", dgs},
};

class ReaderLayerBudget : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        geoData_initGeoSet(geoSet);
        g_shown.clear();
        debugMessage_setUserMessageCallback(recordShown);
        frmLog_setView(nullptr);
        datasourceVxm_freeLineCache();
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        geoLegend_freeReaderCaches();
        geoLegend_initialize();
    }

    TestDir dir;
    TGeoSet geoSet;
};

TEST_P(ReaderLayerBudget, MoreTablesThanTheBudgetLoadTheBudgetAndTellWhatWasLeftOut)
{
    const Case& c = GetParam();
    const int limit = geoData_layersPerLoad;
    const int leftOut = 5;
    const QString path = dir.write(QString::fromLatin1(c.fileName), c.text(limit + leftOut));
    geoLegend_loadDataFile(geoSet, path);

    ASSERT_EQ(geoSet.aLayers.size(), size_t(limit));
    EXPECT_EQ(u8(geoSet.aLayers.front().tableName), "T0");
    EXPECT_EQ(u8(geoSet.aLayers.back().tableName), "T" + std::to_string(limit - 1));
    EXPECT_EQ(geoSet.aLayers.back().elementCount, 1);
    for (const TLayer& layer : geoSet.aLayers)
        EXPECT_EQ(layer.dataFilename, path);
    ASSERT_EQ(g_shown.size(), 1) << u8(g_shown.join(u'\n'));
    EXPECT_EQ(g_shown[0], QStringLiteral("Die Datei '%1' ergibt mehr als %2 Ebenen: %3 Objekte von %4 weiteren Tabellen "
                                         "wurden nicht gelesen (die erste: T%2).")
                              .arg(path)
                              .arg(limit)
                              .arg(leftOut + 1)
                              .arg(leftOut));

    // A reload of the last layer reads its table, and tells nothing.
    g_shown.clear();
    geoLegend_loadLayerData(geoSet, limit - 1, false);
    EXPECT_EQ(geoSet.aLayers.size(), size_t(limit));
    EXPECT_EQ(geoSet.aLayers.back().elementCount, 1);
    EXPECT_FALSE(geoSet.aLayers.back().isInvalidData);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

TEST_P(ReaderLayerBudget, AsManyTablesAsTheBudgetLoadWithoutAWord)
{
    const Case& c = GetParam();
    const QString path = dir.write(QString::fromLatin1(c.fileName), c.text(geoData_layersPerLoad));
    geoLegend_loadDataFile(geoSet, path);
    ASSERT_EQ(geoSet.aLayers.size(), size_t(geoData_layersPerLoad));
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderLayerBudget, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
