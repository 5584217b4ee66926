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

// One export: its file name and how its text is made for the table names T0, T1, ...: a head, the
// definition of each table (when the format has one), an object of each table (right after its
// definition, or after all definitions), and a tail.
struct Case {
    const char* name;
    const char* fileName;
    const char* head;
    QByteArray (*definition)(int table);  // none: the objects name their table
    QByteArray (*object)(int table, const QByteArray& value);
    bool objectFollowsDefinition;
    const char* tail;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The text of an export of so many tables, one object each; the first table beyond the budget (when
// there is one) has a second object.
QByteArray exportText(const Case& c, int tables)
{
    QByteArray b = c.head;
    auto objects = [&](int i) {
        b += c.object(i, "n" + number(i));
        if (i == geoData_layersPerLoad) b += c.object(i, "again");
    };
    for (int i = 0; i < tables; ++i) {
        if (c.definition) b += c.definition(i);
        if (c.objectFollowsDefinition) objects(i);
    }
    if (!c.objectFollowsDefinition)
        for (int i = 0; i < tables; ++i)
            objects(i);
    return b + c.tail;
}

const Case kCases[] = {
    {"NeplanTab", "net.cde", "ROOT_NET\tNet\r\n", nullptr,
     [](int i, const QByteArray& v) { return "T" + number(i) + "\t" + v + "\r\n"; }, false, ""},
    {"NeplanXml", "net.neplst360", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ListXMLContainer>\r\n<Elements>\r\n",
     nullptr,
     [](int i, const QByteArray& v) {
         return "<Element><ElementType>T" + number(i) + "</ElementType><Name>" + v + "</Name></Element>\r\n";
     },
     false, "</Elements>\r\n</ListXMLContainer>\r\n"},
    {"Stanet", "net.csv", "", [](int i) { return "FEL;T" + number(i) + ";1;KNAM\r\n"; },
     [](int i, const QByteArray& v) { return "T" + number(i) + ";" + v + "\r\n"; }, false, ""},
    {"Dgs", "net.dgs", "* export\r\n", [](int i) { return "$$T" + number(i) + ";name\r\n"; },
     [](int, const QByteArray& v) { return v + "\r\n"; }, true, ""},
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
    const QString path = dir.write(QString::fromLatin1(c.fileName), exportText(c, limit + leftOut));
    geoLegend_loadDataFile(geoSet, path);

    ASSERT_EQ(geoSet.aLayers.size(), size_t(limit));
    EXPECT_EQ(u8(geoSet.aLayers.front().tableName), "T0");
    EXPECT_EQ(u8(geoSet.aLayers.back().tableName), std::string("T") + std::to_string(limit - 1));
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
    const QString path = dir.write(QString::fromLatin1(c.fileName), exportText(c, geoData_layersPerLoad));
    geoLegend_loadDataFile(geoSet, path);
    ASSERT_EQ(geoSet.aLayers.size(), size_t(geoData_layersPerLoad));
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderLayerBudget, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
