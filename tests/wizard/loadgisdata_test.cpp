// The pipe-assignment window's map: loading it from the target (its building is the engine's, tested
// there), the view it ends with, and page 1 loading it.

#include "wizardtest.h"
#include "geodata/geoqueries.h"
#include "importwizard/ui/frminspex4b.h"
#include "importwizard/ui/frminspexwindows.h"
#include "mapview/navigation.h"
#include "platform/gdb/gdb.h"
#include "tests/support/demotarget.h"

#include <QPushButton>
#include <map>

namespace {

class LoadGisDataTest : public WizardTest {
protected:
    // Loads the map of the database at path into a fresh window.
    std::unique_ptr<TfrmInspexPipeSelect> loaded(const QString& path, const QString& prefix = QString())
    {
        auto window = std::make_unique<TfrmInspexPipeSelect>();
        window->databasePath = path;
        window->loadGisData(prefix);
        return window;
    }
};

} // namespace

TEST_F(LoadGisDataTest, LoadsTheMapAndFitsTheViewToTheShownNetwork)
{
    const QString path = testDemoTarget(dir);
    for (const QString& prefix : {QString(), QStringLiteral("dbo.")}) {
        SCOPED_TRACE(qPrintable(prefix));
        auto window = loaded(path, prefix);
        const TGeoSet& g = window->geoSet;
        ASSERT_EQ(g.aLayers.size(), 4u);
        EXPECT_EQ(g.aLayers[1].tableName, prefix + QStringLiteral("awk_haltung"));

        // The view shows the network the map shows (hidden manholes far away do not count), so the
        // analysis and the import count the map as loaded.
        EXPECT_GT(g.scalePixelToMeter, 0);
        EXPECT_TRUE(frmInspex4b_mapLoaded(g));
        double xl = 0, yl = 0, xh = 0, yh = 0;
        ASSERT_TRUE(frmInspexPipeSelect_visibleExtent(g, xl, yl, xh, yh));
        ASSERT_LT(xl, xh);
        double allXl = 0, allYl = 0, allXh = 0, allYh = 0;
        geoData_getExtent(g, allXl, allYl, allXh, allYh, true, false);
        EXPECT_LT(g.screenMinX + g.drawScreenXH / g.scalePixelToMeter, allXh);
        EXPECT_LE(g.screenMinX, xl);
        EXPECT_LE(g.screenMinY, yl);
        EXPECT_GE(g.screenMinX + g.drawScreenXH / g.scalePixelToMeter, xh);
        EXPECT_GE(g.screenMinY + g.drawScreenYH / g.scalePixelToMeter, yh);
    }
}

TEST_F(LoadGisDataTest, ZoomsNoCloserThanTheScaleNumber250)
{
    const QString path = testDemoTarget(dir);
    auto window = loaded(path);
    TGeoSet& g = window->geoSet;
    ASSERT_EQ(g.aLayers.size(), 4u);
    const double fullScale = geoNavigation_getScale(g);
    struct Case {
        int layer;
        QString name;
        bool floored;
    };
    const Case cases[] = {
        {0, QStringLiteral("S1"), true},   // one manhole: a few metres
        {1, QStringLiteral("HS"), true},   // a 5 m pipe
        {1, QStringLiteral("HT"), false},  // a 206 m pipe
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.name));
        geoNavigation_clearSelection(g);
        const int e = geoNavigation_findElementByValue(g, c.layer, QStringLiteral("bezeichnung"), c.name);
        ASSERT_GE(e, 0);
        g.aLayers[size_t(c.layer)].aElements[size_t(e)].isSelected = true;
        window->zoomToSelectionOrAll();
        if (c.floored)
            EXPECT_DOUBLE_EQ(geoNavigation_getScale(g), 250);
        else
            EXPECT_GT(geoNavigation_getScale(g), 250);
    }
    geoNavigation_clearSelection(g);
    window->zoomToSelectionOrAll();
    EXPECT_DOUBLE_EQ(geoNavigation_getScale(g), fullScale);
}

TEST_F(LoadGisDataTest, Page1LoadsTheMapOnlyWhenComparingWithGisData)
{
    const QString path = testDemoTarget(dir);
    struct Case {
        QByteArray setting;
        bool loads;
    };
    const Case cases[] = {{"", true}, {"CompareWithGisData=0\r\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.constData());
        dir.write(QStringLiteral("settings.ini"),
                  "kavenodatabase=" + path.toUtf8() + "\r\nnodeWhereclause=art_bauwerk = 1\r\n" + c.setting);
        InspexWizard& w = started(makeEnv());
        w.page1()->btnNext->click();
        EXPECT_EQ(visiblePage(), QStringLiteral("2"));
        const TGeoSet& g = w.pipeSelect()->geoSet;
        if (c.loads) {
            ASSERT_EQ(g.aLayers.size(), 4u);
            EXPECT_EQ(g.aLayers[0].whereClause, QStringLiteral("art_bauwerk = 1"));
            EXPECT_EQ(g.aLayers[3].whereClause, QStringLiteral("not (art_bauwerk = 1)"));
            EXPECT_TRUE(frmInspex4b_mapLoaded(g));
        } else {
            EXPECT_TRUE(g.aLayers.empty());
            EXPECT_FALSE(frmInspex4b_mapLoaded(g));
        }
        wizard.reset();
    }
}
