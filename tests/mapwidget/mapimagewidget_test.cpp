// The map image on a widget, driven with Qt's test mouse events offscreen: a dragged box zooms the
// map, a pan moves the image while the button is held, the overlay shows the map through its key
// colour, and the cursor follows the tool.
#include "mapwidget/mapcursors.h"
#include "mapwidget/mapimagewidget.h"
#include "mapview/mousetools.h"
#include "platform/clock.h"
#include "tests/mapview/testelements.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MapWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_setClock(&clock);
        applMouseEvents_initialize();
        clock.advanceMs(1000);  // past the start-up block of the mouse tools
        geoData_initGeoSet(g);
        // 400 x 300 pixels at 10 pixels per unit: the window is 0..40 x 0..30.
        g.drawScreenXH = 400;
        g.drawScreenYH = 300;
        g.scalePixelToMeter = 10;
        const int li = geoData_addLayer(g);
        g.aLayers[size_t(li)].graphicType = 2;
        mapviewTest_addElement(g.aLayers[size_t(li)], {{5, 5}, {35, 25}});
        g.aLayers[size_t(li)].elementCount = 1;

        parent.resize(500, 400);
        map = new TMapImageWidget(&parent);
        overlay = new TMapImageWidget(&parent);
        map->setBounds(QRect(50, 20, 400, 300));
        overlay->setBounds(QRect(50, 20, 400, 300));
        overlay->setTransparent(true);
        map->setMouseTarget(nullptr, &g);
        overlay->setMouseTarget(map, &g);
        parent.show();
    }
    void TearDown() override
    {
        applMouseEvents_toolState = 0;
        applMouseEvents_applyTool(&map->toolImage(), g);
        platform_setClock(nullptr);
    }

    void setTool(int state)
    {
        applMouseEvents_toolState = state;
        applMouseEvents_applyTool(&map->toolImage(), g);
        map->syncFromTools();
        overlay->follow(*map);
    }

    ManualClock clock;
    TGeoSet g;
    QWidget parent;
    TMapImageWidget* map = nullptr;
    TMapImageWidget* overlay = nullptr;
};

TEST_F(MapWidget, DraggedBoxOnTheOverlayZoomsTheMap)
{
    setTool(applMouseEvents_zoomInWaiting);
    EXPECT_EQ(overlay->cursor().pixmap().toImage(), mapCursors_cursor(mapCursors_zoomIn).pixmap().toImage());
    map->bitmap().fill(Qt::black);
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(overlay, QPoint(300, 250));
    EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_zoomInHeld);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(300, 250));
    EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_zoomInWaiting);
    // The box 200 x 150 has the view's proportions: twice the pixels per unit, its lower-left corner
    // (100, 250) at the view's lower-left.
    EXPECT_DOUBLE_EQ(g.scalePixelToMeter, 20);
    EXPECT_DOUBLE_EQ(g.screenMinX, 10);
    EXPECT_DOUBLE_EQ(g.screenMinY, 5);
    // The map was redrawn into the widget's bitmap: white ground with the line.
    EXPECT_EQ(map->bitmap().pixel(2, 2), qRgb(255, 255, 255));
}

TEST_F(MapWidget, PanMovesTheImagesWhileHeldAndTheViewAfter)
{
    setTool(applMouseEvents_panWaiting);
    EXPECT_EQ(map->cursor().pixmap().toImage(), mapCursors_cursor(mapCursors_pan).pixmap().toImage());
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(overlay, QPoint(150, 120));
    EXPECT_EQ(map->pos(), QPoint(100, 40));
    EXPECT_EQ(overlay->pos(), QPoint(100, 40));
    // The overlay moved with the pointer: the release lands where the pointer now is in its frame.
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(map->pos(), QPoint(50, 20));
    EXPECT_EQ(overlay->pos(), QPoint(50, 20));
    // Dragged 50 px right and 20 px down: the view moved 5 units left and 2 up.
    EXPECT_NEAR(g.screenMinX, -5, 1e-9);
    EXPECT_NEAR(g.screenMinY, 2, 1e-9);
}

TEST_F(MapWidget, OverlayShowsTheMapThroughItsKeyColour)
{
    map->bitmap().fill(qRgb(200, 0, 0));
    overlay->bitmap().fill(Qt::white);
    for (int x = 10; x < 30; ++x)
        overlay->bitmap().setPixel(x, 50, qRgb(0, 0, 255));
    const QImage shot = parent.grab().toImage();
    EXPECT_EQ(shot.pixel(50 + 5, 20 + 5), qRgb(200, 0, 0));
    EXPECT_EQ(shot.pixel(50 + 20, 20 + 50), qRgb(0, 0, 255));
    // Without transparency the overlay hides the map.
    overlay->setTransparent(false);
    EXPECT_EQ(parent.grab().toImage().pixel(50 + 5, 20 + 5), qRgb(255, 255, 255));
}

TEST_F(MapWidget, PickEventsOnTheOverlayReachTheMapTools)
{
    std::vector<std::pair<double, double>> moves;
    applMouseEvents_startPickMode(&map->toolImage(), &overlay->toolImage(), g, nullptr, nullptr, nullptr,
                                  [&](TGeoSet&, double x, double y) { moves.emplace_back(x, y); }, {}, false, 0);
    QTest::mouseMove(overlay, QPoint(200, 100));
    ASSERT_FALSE(moves.empty());
    EXPECT_DOUBLE_EQ(moves.back().first, 20);
    EXPECT_DOUBLE_EQ(moves.back().second, 20);
}

TEST(MapCursors, TenNamedCursorsAndTheArrowForTheRest)
{
    mapCursors_load();
    const char* names[] = {"zoomin", "zoomout", "draw", "select", "info", "pan", "edit", "editmove", "rotate",
                           "rotatemove"};
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        EXPECT_STREQ(mapCursors_name(n), names[n - 1]);
        EXPECT_EQ(mapCursors_cursor(n).shape(), Qt::BitmapCursor);
        EXPECT_FALSE(mapCursors_cursor(n).pixmap().isNull());
    }
    for (int n : {0, -21, 11})
        EXPECT_EQ(mapCursors_cursor(n).shape(), Qt::ArrowCursor);
    // Each tool has a cursor of its own.
    EXPECT_NE(mapCursors_cursor(1).pixmap().toImage(), mapCursors_cursor(2).pixmap().toImage());
}

} // namespace
