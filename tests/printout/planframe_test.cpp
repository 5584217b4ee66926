/*
 * Checks the plan frame builder: the fixture fills a map, a title and a frame geo set, and build()
 * draws the frame of a page centred on (1000, 2000) at 1:500 into the frame set, with 0.2 x 0.28 m
 * of printable paper, that is 100 x 140 m of world. Tests then read back the frame ring, the cover
 * ring with its hole, the title copies placed at a corner, the title scale factor and the effect
 * of a rotation. Tests that expect title layers in the frame fill the title set with
 * planFrame_createTitleElements first.
 */
#include "printout/planframe.h"

#include "geodata/geoqueries.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Bounding box of added points; the inverted start values let the first point set all four sides.
struct Box {
    double xl = 1e300, yl = 1e300, xh = -1e300, yh = -1e300;
    void add(double x, double y)
    {
        xl = std::min(xl, x), yl = std::min(yl, y), xh = std::max(xh, x), yh = std::max(yh, y);
    }
};

class PlanFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(map);
        geoData_initGeoSet(title);
        geoData_initGeoSet(frame);
        // Border mode 1 with no title fitting (adjust mode 3) and factor 1, so the frame is the
        // whole printable area unless a test changes it.
        map.printBorderMode = 1;
        map.printTitelScaleFactor = 1;
        map.printTitelOrientationAdjustMode = 3;
        // 0.5 mm at 1:500 gives the 250 width checked for the frame layer.
        map.frameWidthMM = 0.5;
        map.frameColor = 0x0000FF;
        in.printableWidthInM = 0.2;
        in.printableHeightInM = 0.28;
    }
    void build(double rotation = 0)
    {
        // Rebuilds the frame set from the current map, title and inputs; the centre (1000, 2000)
        // and scale 500 are fixed for every test.
        planFrame_calculateFrameBorderGraphics(frame, map, title, in, 1000, 2000, 500, rotation);
    }
    TPntArray ring(const QString& layerName) const
    {
        // A missing layer fails the test and yields no points, so later size checks fail instead
        // of reading out of range.
        const int l = geoData_getLayerIndex(frame, layerName, true);
        EXPECT_GE(l, 0) << layerName.toStdString();
        return l < 0 ? TPntArray() : geoData_getElemPoints(frame, l, 0);
    }
    // Extent of the title copies (every layer between the frame and the cover).
    Box titleBox() const
    {
        Box b;
        // Skips the first layer (the frame) and the last (the cover); points with a negative
        // element index are left out.
        for (size_t l = 1; l + 1 < frame.aLayers.size(); ++l)
            for (const TPnt& p : frame.aLayers[l].aPoints)
                if (p.elemIndex >= 0) b.add(p.x, p.y);
        return b;
    }
    static Box boxOf(const TPntArray& pts)
    {
        Box b;
        for (const TPnt& p : pts) b.add(p.x, p.y);
        return b;
    }

    TGeoSet map, title, frame;
    PlanFrameInputs in;
};

void expectBox(const Box& b, double xl, double yl, double xh, double yh)
{
    EXPECT_NEAR(b.xl, xl, 1e-9);
    EXPECT_NEAR(b.yl, yl, 1e-9);
    EXPECT_NEAR(b.xh, xh, 1e-9);
    EXPECT_NEAR(b.yh, yh, 1e-9);
}

}  // namespace

TEST_F(PlanFrame, FrameAndCoverByBorderMode)
{
    struct Case {
        int mode;
        double leftMarginInM;
        bool image;
        Box frame;
    };
    // Worked numbers: 1 cm borders at 1:500 are 5 m, so mode 2 shrinks 950..1050 to 955..1045; in
    // mode 3 the left side loses the 4 mm paper margin first, 6 mm or 3 m of world, giving 953.
    const Case cases[] = {
        {1, 0, false, {950, 1930, 1050, 2070}},
        {2, 0, false, {955, 1935, 1045, 2065}},
        // Measured from the paper's edge: 1 cm less a 4 mm margin is 6 mm of paper, 3 m of world.
        {3, 0.004, false, {953, 1935, 1045, 2065}},
        // An image has no page borders.
        {2, 0, true, {950, 1930, 1050, 2070}},
    };
    for (const Case& c : cases) {
        map.printBorderMode = c.mode;
        map.printAsJpg = c.image;
        // All four border offsets are 1 cm in every case; only the mode, the image flag and the
        // left paper margin vary.
        map.printBorderOffsetLeftCm = map.printBorderOffsetTopCm = 1;
        map.printBorderOffsetRightCm = map.printBorderOffsetBottomCm = 1;
        in.leftPaperBorderInM = c.leftMarginInM;
        build();
        const TPntArray f = ring("printborder");
        // A closed rectangle: four corners and the first point repeated, which the two checks
        // below confirm.
        ASSERT_EQ(f.size(), 5u);
        expectBox(boxOf(f), c.frame.xl, c.frame.yl, c.frame.xh, c.frame.yh);
        EXPECT_EQ(f.front().x, f.back().x);
        EXPECT_EQ(f.front().y, f.back().y);
        // The cover's outer ring is the paper's printable area in every mode.
        const TPntArray cover = ring("printcoverframe");
        // The cover ring has 11 points; points 0, 7, 8 and 9 span the outer edge and 2 to 5 the
        // hole.
        ASSERT_EQ(cover.size(), 11u) << c.mode;
        Box outer;
        for (int i : {0, 7, 8, 9}) outer.add(cover[size_t(i)].x, cover[size_t(i)].y);
        // The outer edge is not checked in mode 3, where paper margins enter.
        if (c.mode != 3) expectBox(outer, 950, 1930, 1050, 2070);
        // The hole is the frame.
        Box hole;
        for (int i : {2, 3, 4, 5}) hole.add(cover[size_t(i)].x, cover[size_t(i)].y);
        expectBox(hole, c.frame.xl, c.frame.yl, c.frame.xh, c.frame.yh);
    }
}

TEST_F(PlanFrame, FrameSymbologyAndLayersWithoutTitle)
{
    map.doShowTitle = false;
    build();
    // With no title only the frame and the cover layers exist, in that order.
    ASSERT_EQ(frame.aLayers.size(), 2u);
    EXPECT_EQ(frame.aLayers[0].tableName, "printborder");
    EXPECT_EQ(frame.aLayers[1].tableName, "printcoverframe");
    EXPECT_EQ(frame.aLayers[0].defaultSymbology.color, 0x0000FF);
    // A fill colour of -1 on the frame layer, while the cover is filled white.
    EXPECT_EQ(frame.aLayers[0].defaultSymbology.fillColor, -1);
    EXPECT_EQ(frame.aLayers[0].defaultSymbology.width, 250);  // 0.5 mm x 500
    EXPECT_EQ(frame.aLayers[1].defaultSymbology.color, 0xFFFFFF);
    EXPECT_EQ(frame.aLayers[1].defaultSymbology.fillColor, 0xFFFFFF);
}

TEST_F(PlanFrame, DefaultTitleContentAndColumns)
{
    planFrame_createTitleElements(title);
    ASSERT_EQ(title.aLayers.size(), 4u);
    const char* names[] = {"cadpoint", "cadtext", "cadline", "cadshape"};
    const int types[] = {gtPoint, gtLabel, gtLine, gtShape};
    // Column counts per layer, in the order of names above.
    const int columns[] = {6, 10, 6, 9};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(title.aLayers[i].tableName, names[i]);
        EXPECT_EQ(title.aLayers[i].layerName, names[i]);
        EXPECT_EQ(title.aLayers[i].graphicType, types[i]);
        EXPECT_EQ(int(title.aLayers[i].aColumns.size()), columns[i]) << names[i];
        EXPECT_EQ(title.aLayers[i].defaultSymbology.fillColor, 0xFFFFFF);
    }
    EXPECT_EQ(title.aLayers[0].elementCount, 0);
    EXPECT_EQ(title.aLayers[2].elementCount, 0);
    const TLayer& texts = title.aLayers[1];
    ASSERT_EQ(texts.elementCount, 5);
    const int cLabel = geoData_getColIndex(title, 1, "cadlabel");
    const int cSize = geoData_getColIndex(title, 1, "cadtextsize");
    const QString expected[][2] = {{"$(printtitle)", "7"},
                                   {"$(printline1)", "4"},
                                   {"$(printline2)", "4"},
                                   {"Massstab 1:$(scale)", "4"},
                                   {"Datum: $(actdate)", "4"}};
    // Text positions in title units, matching the 100 x 25 shape checked below.
    const double xy[][2] = {{5, 15}, {5, 7}, {5, 2}, {64, 2}, {64, 7}};
    for (int e = 0; e < 5; ++e) {
        EXPECT_EQ(geoData_getValue(texts.aElements[size_t(e)], cLabel), expected[e][0]);
        EXPECT_EQ(geoData_getValue(texts.aElements[size_t(e)], cSize), expected[e][1]);
        const TPntArray p = geoData_getElemPoints(title, 1, e);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].x, xy[e][0]);
        EXPECT_EQ(p[0].y, xy[e][1]);
    }
    ASSERT_EQ(title.aLayers[3].elementCount, 1);
    expectBox(boxOf(geoData_getElemPoints(title, 3, 0)), 0, 0, 100, 25);
    // 16777215 is 0xFFFFFF in decimal: the shape is filled white.
    EXPECT_EQ(geoData_getValue(title.aLayers[3].aElements[0], geoData_getColIndex(title, 3, "cadfillcolor")),
              "16777215");
}

TEST_F(PlanFrame, TitleCornersAndTextSizes)
{
    planFrame_createTitleElements(title);
    map.doShowTitle = true;
    struct Case {
        int corner;
        Box box;
    };
    // The 100 x 25 mm title at 1:500 is 50 x 12.5 m; corners 0 to 3 put it at lower left, lower
    // right, upper left and upper right of the 950..1050 x 1930..2070 frame, 4 centres it on
    // (1000, 2000), and 9 falls back to the placement of 0.
    const Case cases[] = {
        {0, {950, 1930, 1000, 1942.5}},
        {1, {1000, 1930, 1050, 1942.5}},
        {2, {950, 2057.5, 1000, 2070}},
        {3, {1000, 2057.5, 1050, 2070}},
        {4, {975, 1993.75, 1025, 2006.25}},
        {9, {950, 1930, 1000, 1942.5}},
    };
    for (const Case& c : cases) {
        map.printTitelOrientation = c.corner;
        build();
        // Frame, four title layers and cover: six layers, which titleBox relies on.
        ASSERT_EQ(frame.aLayers.size(), 6u);
        expectBox(titleBox(), c.box.xl, c.box.yl, c.box.xh, c.box.yh);
    }
    // Text sizes grow by scale x D / 1000 and are written with ".".
    const int l = geoData_getLayerIndex(frame, "cadtext", true);
    // The first title text has size 7, so at 1:500 it becomes 7 x 500 / 1000 = 3.5.
    EXPECT_EQ(geoData_getValue(frame.aLayers[size_t(l)].aElements[0],
                               geoData_getColIndex(frame, l, "cadtextsize")), "3.5");
}

TEST_F(PlanFrame, TitleFactorFitAndFallback)
{
    struct Case {
        double factor;
        int mode;
        double percent;
        double printableW;
        double titleW, titleH;
        double expected;
    };
    // Worked numbers: 0.105 m of printable width over a 100 mm title gives 1.05, inside the 10 %
    // margin; 0.12 m would give 1.2, outside it, so the stored factor is kept.
    const Case cases[] = {
        {1, 1, 0.1, 0.105, 100, 25, 1.05},  // fitted width within 10 %
        {1, 1, 0.1, 0.12, 100, 25, 1.0},    // 1.2 is outside: the factor
        {1, 0, 0.1, 0.105, 100, 25, 1.05},  // automatic: wider than high fits the width
        {1, 0, 0.1, 0.105, 25, 25, 1.0},    // square: nothing fitted
        {1, 3, 0.1, 0.105, 100, 25, 1.0},   // 3: nothing fitted
        {0, 3, 0.1, 0.105, 100, 25, 1.0},   // stored factor 0 counts as 1
        {500, 3, 0.1, 0.105, 100, 25, 1.0}, // and so does 500
        {2, 3, 0.1, 0.105, 100, 25, 2.0},
        {1, 1, 0.1, 0.105, 0, 0, 1.0},      // a title of no size: no number, the factor
    };
    for (const Case& c : cases) {
        map.printTitelScaleFactor = c.factor;
        map.printTitelOrientationAdjustMode = c.mode;
        map.printTitelOrientationAdjustPercent = c.percent;
        in.printableWidthInM = c.printableW;
        // The factor depends only on map settings, the printable width and the title size passed
        // in.
        EXPECT_NEAR(planFrame_titleFactor(map, in, c.titleW, c.titleH), c.expected, 1e-9) << c.factor << " " << c.mode;
    }
}

TEST_F(PlanFrame, RotationTurnsEverythingAboutTheCentreButNorthArrowsKeepTheirAngle)
{
    planFrame_createTitleElements(title);
    // A north arrow block in the title's point layer.
    const int e = geoData_addElement(title, 0, true, 10);
    geoData_setValue(title.aLayers[0].aElements[size_t(e)], geoData_getColIndex(title, 0, "cadblockname"),
                     "Nordpfeil");
    TPnt p;
    p.x = 90;
    p.y = 20;
    geoData_setElemPoints(title, 0, e, {p}, false);
    map.doShowTitle = true;
    // The north angle that an arrow must keep whatever the page rotation.
    in.northOrientationAngle = 0.3;
    build(std::numbers::pi / 2);
    // The frame turned by -90 degrees about (1000, 2000): 100 x 140 becomes 140 x 100.
    expectBox(boxOf(ring("printborder")), 930, 1950, 1070, 2050);
    const int l = geoData_getLayerIndex(frame, "cadpoint", true);
    ASSERT_GE(l, 0);
    // The arrow keeps the north angle and does not take the page rotation.
    EXPECT_NEAR(geoData_getPointRotation(frame, l, 0), 0.3, 1e-9);
    // The title's lower-left corner (950, 1930) went to (930, 2050).
    const Box t = titleBox();
    EXPECT_NEAR(t.xl, 930, 1e-9);
    EXPECT_NEAR(t.yh, 2050, 1e-9);
    // The frame set records the rotation it was built with.
    EXPECT_NEAR(frame.activeRotation, std::numbers::pi / 2, 1e-12);
}
