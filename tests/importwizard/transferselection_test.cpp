// Reading the transfer and listing its inspections for the selection page.

#include "importwizard/engine/transferselection.h"

#include "tests/importwizard/transferlayers.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

using testtext::u8;

namespace {

QByteArray inspection(const QByteArray& tid, const QByteArray& designation)
{
    return "\t\t<M.KEK.Untersuchung TID=\"" + tid + "\">\r\n\t\t\t<Bezeichnung>" + designation +
           "</Bezeichnung>\r\n\t\t</M.KEK.Untersuchung>\r\n";
}

QByteArray transfer(const QByteArray& objects)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
           "\t<HEADERSECTION SENDER=\"test\" VERSION=\"2.3\">\r\n\t\t<MODELS>\r\n"
           "\t\t\t<MODEL NAME=\"M\" VERSION=\"1\" URI=\"x\"/>\r\n\t\t</MODELS>\r\n\t</HEADERSECTION>\r\n"
           "\t<DATASECTION>\r\n\t\t<M.KEK BID=\"b1\">\r\n" +
           objects + "\t\t</M.KEK>\r\n\t</DATASECTION>\r\n</TRANSFER>\r\n";
}

QStringList texts(const QList<TransferInspectionItem>& items)
{
    QStringList r;
    for (const TransferInspectionItem& i : items)
        r << i.text;
    return r;
}

} // namespace

TEST(TransferSelection, RepeatedDesignationsAreListedUniqueButTheTransferKeepsThem)
{
    TestDir dir;
    const QString xtf = dir.write(QStringLiteral("k.xtf"),
                                  transfer(inspection("u1", "H1") + inspection("u2", "h1") + inspection("u3", "") +
                                           inspection("u4", "H1") + inspection("u5", "8486-8486.0010") +
                                           inspection("u6", "\xC3\x84" "2") + inspection("u7", "b3")));
    // The list follows the user's locale; the test fixes it so that the order does not depend on the
    // machine.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Switzerland));
    TGeoSet set;
    geoData_initGeoSet(set);
    ASSERT_EQ(transferSelection_load(set, xtf), ilsOk);
    const int layer = transferSelection_inspectionLayer(set);
    ASSERT_GE(layer, 0);

    const QList<TransferInspectionItem> items = transferSelection_items(set);
    // The inspection without designation is not listed; the sort ignores case and puts Ä with A.
    EXPECT_EQ(texts(items), (QStringList{QStringLiteral("8486-8486.0010"), QStringLiteral("\u00C42"),
                                         QStringLiteral("b3"), QStringLiteral("H1"), QStringLiteral("h1 (#2)"),
                                         QStringLiteral("H1 (#3)")}));
    QList<int> elements;
    for (const TransferInspectionItem& i : items)
        elements << i.element;
    EXPECT_EQ(elements, (QList<int>{4, 5, 6, 0, 1, 3}));
    // The suffix is the list's own: the elements keep the designations of the transfer.
    EXPECT_EQ(geoData_getValueByName(set, layer, 1, QStringLiteral("bezeichnung")), QStringLiteral("h1"));
    EXPECT_EQ(geoData_getValueByName(set, layer, 3, QStringLiteral("bezeichnung")), QStringLiteral("H1"));

    EXPECT_EQ(transferSelection_elementsOf(items, {QStringLiteral("h1"), QStringLiteral("H1 (#3)"),
                                                   QStringLiteral("nichts")}),
              (QSet<int>{0, 3}));

    // Reading the file again gives the same list.
    ASSERT_EQ(transferSelection_load(set, xtf), ilsOk);
    EXPECT_EQ(texts(transferSelection_items(set)), texts(items));
    geoData_clearGeoSet(set);
    QLocale::setDefault(before);
}

TEST(TransferSelection, InspectionLayerByTableOrLayerNameWithoutRegardToCase)
{
    TGeoSet set;
    geoData_initGeoSet(set);
    EXPECT_EQ(transferSelection_inspectionLayer(set), -1);
    EXPECT_TRUE(transferSelection_items(set).isEmpty());
    addTransferLayer(set, QStringLiteral("KEK.Kanalschaden"), {"tid"}, {{"k1"}});
    const int layer = addTransferLayer(set, QStringLiteral("kek.untersuchung"), {"tid", "bezeichnung"}, {{"u1", "H1"}});
    EXPECT_EQ(transferSelection_inspectionLayer(set), layer);
    EXPECT_EQ(texts(transferSelection_items(set)), QStringList{QStringLiteral("H1")});
    // A query layer of that name is not the transfer's.
    set.aLayers[size_t(layer)].isQueryLayer = true;
    EXPECT_EQ(transferSelection_inspectionLayer(set), -1);
    geoData_clearGeoSet(set);
}

TEST(TransferSelection, ThousandsOfEqualDesignationsAreMadeUniqueInLinearWorkWithProgress)
{
    // 15,000 inspections named "H1" (an export that numbers nothing): each name is looked up about
    // once, not once per earlier inspection, and the progress moves while the list is made.
    constexpr int kCount = 15000;
    TGeoSet set;
    geoData_initGeoSet(set);
    QList<QStringList> rows;
    for (int i = 0; i < kCount; ++i)
        rows << QStringList{QStringLiteral("u%1").arg(i), i % 3 == 1 ? QStringLiteral("h1") : QStringLiteral("H1")};
    // A designation that looks like a made-up one is there already: it is skipped, not doubled.
    rows << QStringList{QStringLiteral("x"), QStringLiteral("H1 (#5)")};
    addTransferLayer(set, QStringLiteral("KEK.Untersuchung"), {"tid", "bezeichnung"}, rows);
    TraceRecorder trace;
    int tried = 0;
    const QList<TransferInspectionItem> items = transferSelection_items(set, &tried);
    ASSERT_EQ(items.size(), kCount + 1);
    EXPECT_LE(tried, 2 * (kCount + 1));
    QHash<int, QString> byElement;
    QSet<QString> folded;
    for (const TransferInspectionItem& i : items) {
        byElement.insert(i.element, i.text);
        folded.insert(i.text.toCaseFolded());
    }
    EXPECT_EQ(folded.size(), kCount + 1);
    // As the one-by-one rule gives them: the first free number counted from 2.
    EXPECT_EQ(byElement.value(0), QStringLiteral("H1"));
    EXPECT_EQ(byElement.value(1), QStringLiteral("h1 (#2)"));
    EXPECT_EQ(byElement.value(2), QStringLiteral("H1 (#3)"));
    EXPECT_EQ(byElement.value(3), QStringLiteral("H1 (#4)"));
    EXPECT_EQ(byElement.value(4), QStringLiteral("h1 (#5)"));
    EXPECT_EQ(byElement.value(kCount - 1), QStringLiteral("H1 (#%1)").arg(kCount));
    EXPECT_EQ(byElement.value(kCount), QStringLiteral("H1 (#5) (#2)"));
    int highest = 0;
    for (const TraceRecorder::Progress& p : trace.progress)
        highest = std::max(highest, p.percent);
    EXPECT_EQ(highest, 100);
    geoData_clearGeoSet(set);
}
