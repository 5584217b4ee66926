// Block symbols placed on the map, the symbol size factor, the element symbol colour and the glyph
// corrections of point symbols.
#include "mapview/blocksymbols.h"
#include "mapview/elementdraw.h"
#include "mapview/geographics.h"
#include "mapview/glyphoffsets.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Colours use the 0x00BBGGRR layout, so red sits in the lowest byte and blue in the highest.
constexpr int kRed = 0x0000FF;
constexpr int kGreen = 0x00FF00;
constexpr int kBlue = 0xFF0000;
constexpr int kWhite = 0xFFFFFF;

// Builds one block point. Points sharing elem but differing in seq form a ring and its hole, as
// RingsOfTwoSequencesLeaveTheHoleOpen expects. A fill of -1 means no fill, and arc marks the
// middle point of a three-point arc.
TBlockPnt bp(double x, double y, int elem, int seq, int color, int fill, int width = 0, bool arc = false)
{
    TBlockPnt p;
    p.x = x;
    p.y = y;
    p.elemIndex = elem;
    p.seqIndex = seq;
    p.color = color;
    p.fillColor = fill;
    p.width = width;
    p.isArcPnt = arc;
    return p;
}

// A closed square ring of side size with its lower-left corner at (x0, y0).
void addSquare(TBlockSymbol& b, double x0, double y0, double size, int elem, int seq, int color, int fill,
               int width = 0)
{
    // Five corners with the first repeated at the end, so the ring is exactly closed;
    // UnclosedRingIsOutlinedButNotFilled shows that an open ring is only outlined.
    const double xs[5] = {x0, x0 + size, x0 + size, x0, x0};
    const double ys[5] = {y0, y0, y0 + size, y0 + size, y0};
    for (int i = 0; i < 5; ++i) b.aBlockPoints.push_back(bp(xs[i], ys[i], elem, seq, color, fill, width));
}

class BlockSymbols : public ::testing::Test {
protected:
    // This is a 200 by 150 pixel view at one pixel per map unit. The expected pixels fit screen y
    // = 150 − map y, so a block inserted at map (100, 75) lands at screen (100, 75) and one at
    // (50, 50) at screen (50, 100).
    void SetUp() override
    {
        geoGraphics_initialize();
        geoBlockSymbols_installHooks();
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 1;
        g.doDrawTexts = true;
        g.generalCadBlockscale = 1;
    }
    void TearDown() override { geoGraphics_initialize(); }

    // Adds a block (names are added in sorted order) and gives its index.
    int addBlock(TBlockSymbol b)
    {
        // Appends without sorting, so callers add blocks in name order themselves, as the tests do
        // ("E" before "F", "K" before "L"). The returned index is the new last position.
        g.aBlockSymbols.push_back(std::move(b));
        return int(g.aBlockSymbols.size()) - 1;
    }
    // Defaults to no rotation, no colour override (-1), texts on and scale 1. The three trailing
    // false flags are passed unchanged, and the result tells whether a block was drawn.
    bool draw(RecordingCanvas& canvas, int index, double x, double y, double rotation = 0, int colorOverride = -1,
              bool texts = true, double xScale = 1, double yScale = 1, const QString& params = QString())
    {
        return geoGraphics_drawBlockSymbol(g, canvas, index, x, y, rotation, colorOverride, texts, xScale, yScale,
                                           params, false, false, false);
    }
    // Bounding box (left, top, right, bottom) of the recorded lines.
    static std::array<int, 4> lineBox(const RecordingCanvas& c)
    {
        // Starts inverted so the first end point sets every side; with no lines recorded the box
        // stays INT_MAX, INT_MAX, INT_MIN, INT_MIN.
        std::array<int, 4> box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (const CanvasCall& call : c.callsOf("line")) {
            // k takes 0 and 2, visiting both end points of each line, whose args are x1, y1, x2,
            // y2.
            for (int k = 0; k < 4; k += 2) {
                box[0] = std::min(box[0], call.args[size_t(k)]);
                box[1] = std::min(box[1], call.args[size_t(k) + 1]);
                box[2] = std::max(box[2], call.args[size_t(k)]);
                box[3] = std::max(box[3], call.args[size_t(k) + 1]);
            }
        }
        return box;
    }

    TGeoSet g;
};

TEST_F(BlockSymbols, NegativeIndexAndUnknownNameDrawNothing)
{
    TBlockSymbol b;
    b.blockName = "A";
    // Two points of one ring draw a single line. The index -1 and the names "" and "B" must draw
    // nothing, while "a" finds "A", so name lookup ignores case.
    b.aBlockPoints = {bp(0, 0, 0, 0, kRed, -1), bp(10, 0, 0, 0, kRed, -1)};
    addBlock(b);
    RecordingCanvas canvas;
    EXPECT_FALSE(draw(canvas, -1, 100, 75));
    EXPECT_FALSE(geoGraphics_drawBlockSymbolByName(g, canvas, "", 100, 75, 0, -1, true, 1, 1, "", false, false, false));
    EXPECT_FALSE(geoGraphics_drawBlockSymbolByName(g, canvas, "B", 100, 75, 0, -1, true, 1, 1, "", false, false, false));
    EXPECT_TRUE(canvas.calls.empty());
    EXPECT_TRUE(geoGraphics_drawBlockSymbolByName(g, canvas, "a", 100, 75, 0, -1, true, 1, 1, "", false, false, false));
    EXPECT_EQ(canvas.callsOf("line").size(), 1u);
}

TEST_F(BlockSymbols, ZeroRotationBlockKeepsItsScreenOrientation)
{
    struct Case {
        bool alwaysZeroRot;
        double viewRotation;  // radians
        double rotation;      // degrees
        int dx, dy;           // screen direction of the block's x axis
    };
    // Screen y grows downward, so a block x axis turned by 90 degrees, by rotation or by view
    // rotation, points to dy = -10. With isBlockAlwaysZeroRot set, neither the insertion rotation
    // nor the view rotation turns the block.
    const Case cases[] = {
        {false, 0, 0, 10, 0},          {false, 0, 90, 0, -10},         {false, M_PI / 2, 0, 0, -10},
        {true, 0, 0, 10, 0},           {true, 0, 90, 10, 0},           {true, M_PI / 2, 0, 10, 0},
        {true, M_PI / 2, 45, 10, 0},   {true, -M_PI / 3, 0, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alwaysZeroRot << " " << c.viewRotation << " " << c.rotation);
        // Each case starts from an empty block list, so the new block gets index 0.
        g.aBlockSymbols.clear();
        TBlockSymbol b;
        b.blockName = "Z";
        b.isBlockAlwaysZeroRot = c.alwaysZeroRot;
        b.aBlockPoints = {bp(0, 0, 0, 0, kRed, -1), bp(10, 0, 0, 0, kRed, -1)};
        const int i = addBlock(b);
        g.activeRotation = c.viewRotation;
        RecordingCanvas canvas;
        ASSERT_TRUE(draw(canvas, i, 100, 75, c.rotation));
        const auto lines = canvas.callsOf("line");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].args[0], 100);  // the view centre stays where it is
        EXPECT_EQ(lines[0].args[1], 75);
        EXPECT_EQ(lines[0].args[2] - lines[0].args[0], c.dx);
        EXPECT_EQ(lines[0].args[3] - lines[0].args[1], c.dy);
        EXPECT_EQ(lines[0].pen.color, kRed);
    }
}

TEST_F(BlockSymbols, RingsOfTwoSequencesLeaveTheHoleOpen)
{
    struct Case {
        bool withHole;
        size_t regionRings;
        size_t polygons;
    };
    // With the hole, the two sequences go to a single fillRings call with two rings; without it,
    // the lone closed square is filled as an ordinary polygon.
    for (const Case& c : {Case{true, 2, 0}, Case{false, 0, 1}}) {
        SCOPED_TRACE(c.withHole);
        g.aBlockSymbols.clear();
        TBlockSymbol b;
        b.blockName = "H";
        addSquare(b, 0, 0, 40, 0, 0, kBlue, kBlue);
        if (c.withHole) addSquare(b, 10, 10, 20, 0, 1, kBlue, kBlue);
        const int i = addBlock(b);
        RecordingCanvas canvas;
        draw(canvas, i, 50, 50);
        const auto regions = canvas.callsOf("fillRings");
        EXPECT_EQ(canvas.callsOf("polygon").size(), c.polygons);
        if (c.regionRings == 0) {
            EXPECT_TRUE(regions.empty());
            continue;
        }
        ASSERT_EQ(regions.size(), 1u);
        const CanvasCall& r = regions[0];
        EXPECT_EQ(r.brush.color, kBlue);
        // Two rings of 4 corners each (closing pixel dropped): outer, then the hole.
        const std::vector<int> expected = {4, 4, 50, 100, 90, 100, 90, 60, 50, 60, 60, 90, 80, 90, 80, 70, 60, 70};
        // The block square at 0..40 inserted at map (50, 50) gives screen x 50..90 and y 100..60
        // (y = 150 − map y). The hole at 10..30 gives x 60..80 and y 90..70. The args start with
        // the two ring sizes, then the coordinates.
        EXPECT_EQ(r.args, expected);
    }
}

TEST_F(BlockSymbols, UnclosedRingIsOutlinedButNotFilled)
{
    TBlockSymbol b;
    b.blockName = "U";
    for (auto [x, y] : {std::pair{0.0, 0.0}, {40.0, 0.0}, {40.0, 40.0}, {0.0, 40.0}})
        b.aBlockPoints.push_back(bp(x, y, 0, 0, kRed, kBlue));
    const int i = addBlock(b);
    RecordingCanvas canvas;
    draw(canvas, i, 50, 50);
    // Four corners without repeating the first leave the ring open: its three edges are outlined,
    // but the blue fill is never used.
    EXPECT_TRUE(canvas.callsOf("polygon").empty());
    EXPECT_TRUE(canvas.callsOf("fillRings").empty());
    EXPECT_EQ(canvas.callsOf("line").size(), 3u);
}

TEST_F(BlockSymbols, MultiRingBufferGrowsBeyondItsFormerLimit)
{
    // A ring of 120000 vertices on a circle of 20000 pixels radius, and a hole.
    TBlockSymbol b;
    b.blockName = "R";
    // 120000 vertices on a circumference of about 125664 pixels lie roughly 1.05 pixels apart.
    // Rounding to pixels therefore leaves most of them distinct, and the check for more than
    // 100001 outer points relies on that.
    const int n = 120000;
    for (int k = 0; k <= n; ++k) {
        const double t = 2 * M_PI * k / n;
        b.aBlockPoints.push_back(bp(20000 * std::cos(t), 20000 * std::sin(t), 0, 0, kBlue, kBlue));
    }
    // The cos and sin of 2π are not exact, so the last point is copied from the first to close the
    // ring exactly; an open ring would not be filled.
    b.aBlockPoints.back().x = b.aBlockPoints.front().x;
    b.aBlockPoints.back().y = b.aBlockPoints.front().y;
    // A 10 pixel square around the block origin in sequence 1 becomes the second ring, with 4
    // corners.
    addSquare(b, -5, -5, 10, 0, 1, kBlue, kBlue);
    const int i = addBlock(b);
    RecordingCanvas canvas;
    draw(canvas, i, 100, 75);
    const auto regions = canvas.callsOf("fillRings");
    ASSERT_EQ(regions.size(), 1u);
    // args[0] and args[1] are the two ring sizes that open the fillRings arguments.
    EXPECT_GT(regions[0].args[0], 100001);
    EXPECT_EQ(regions[0].args[1], 4);
}

TEST_F(BlockSymbols, ColourOverrideKeepsWhiteFills)
{
    struct Case {
        int fill;
        int colorOverride;
        int expectedFill;  // -1: nothing filled
        int expectedPen;
    };
    // White fills stay white under an override, while other fills and every outline take the
    // override. Without an override, the pen stays blue and the fill keeps its own colour. Width
    // 500 keeps the outline even where the override makes it equal to the fill, as in the second
    // case.
    const Case cases[] = {
        {kWhite, kRed, kWhite, kRed}, {kGreen, kRed, kRed, kRed}, {kGreen, -1, kGreen, kBlue},
        {-1, kRed, -1, kRed},         {kWhite, -1, kWhite, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fill << " " << c.colorOverride);
        g.aBlockSymbols.clear();
        TBlockSymbol b;
        b.blockName = "W";
        addSquare(b, 0, 0, 20, 0, 0, kBlue, c.fill, 500);
        const int i = addBlock(b);
        RecordingCanvas canvas;
        draw(canvas, i, 50, 50, 0, c.colorOverride);
        const auto polygons = canvas.callsOf("polygon");
        if (c.expectedFill < 0) {
            EXPECT_TRUE(polygons.empty());
        } else {
            ASSERT_EQ(polygons.size(), 1u);
            EXPECT_EQ(polygons[0].brush.color, c.expectedFill);
        }
        const auto lines = canvas.callsOf("line");
        ASSERT_EQ(lines.size(), 4u);
        for (const CanvasCall& l : lines) EXPECT_EQ(l.pen.color, c.expectedPen);
    }
}

TEST_F(BlockSymbols, OutlineInTheFillColourAndThinIsLeftOut)
{
    struct Case {
        int color;
        int width;
        size_t lines;
    };
    // An outline in the fill colour is left out at width 0 or 1 but drawn at 2000; an outline in a
    // different colour is drawn even at width 0. The square is filled in every case.
    for (const Case& c : {Case{kGreen, 0, 0}, Case{kGreen, 1, 0}, Case{kGreen, 2000, 4}, Case{kBlue, 0, 4}}) {
        SCOPED_TRACE(testing::Message() << c.color << " " << c.width);
        g.aBlockSymbols.clear();
        TBlockSymbol b;
        b.blockName = "O";
        addSquare(b, 0, 0, 20, 0, 0, c.color, kGreen, c.width);
        const int i = addBlock(b);
        RecordingCanvas canvas;
        draw(canvas, i, 50, 50);
        EXPECT_EQ(canvas.callsOf("polygon").size(), 1u);
        EXPECT_EQ(canvas.callsOf("line").size(), c.lines);
    }
}

TEST_F(BlockSymbols, ArcPointDrawsThreePointArc)
{
    TBlockSymbol b;
    b.blockName = "A";
    const double d = 20 / std::sqrt(2.0);
    // d = 20/√2 puts the three arc points on a circle of radius 20 about the block origin, running
    // from 135 degrees through 90 to 45. The fourth point adds a straight segment down to (d, 0).
    b.aBlockPoints = {bp(-d, d, 0, 0, kRed, -1), bp(0, 20, 0, 0, kRed, -1, 0, true), bp(d, d, 0, 0, kRed, -1),
                      bp(d, 0, 0, 0, kRed, -1)};
    const int i = addBlock(b);
    RecordingCanvas canvas;
    draw(canvas, i, 100, 75);
    // The arc, then the straight segment after it.
    ASSERT_EQ(canvas.callsOf("arc").size(), 1u);
    EXPECT_EQ(canvas.callsOf("arc")[0].pen.color, kRed);
    EXPECT_EQ(canvas.callsOf("line").size(), 1u);
}

TEST_F(BlockSymbols, TextParametersReplaceTheirKeys)
{
    struct Case {
        bool blockHasParams;
        QString params;
        QString text;
        QString shown;
    };
    // params is a semicolon-separated list of key=value pairs. Keys are replaced only when the
    // block declares parameters. In that case every key in the list is replaced, including $2,
    // which the block does not declare, and every occurrence is replaced. A declared key missing
    // from the list becomes empty ("A$1B" gives "AB").
    const Case cases[] = {
        {true, "$1=DN 300;$2=x", "$1", "DN 300"},
        {false, "$1=DN 300;$2=x", "$1", "$1"},
        {true, "$1=DN 300;$2=x", "$2-$1-$2", "x-DN 300-x"},
        {true, "$2=x", "A$1B", "AB"},
        {true, "", "plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        g.aBlockSymbols.clear();
        TBlockSymbol b;
        b.blockName = "T";
        // Only the presence of a declared parameter matters here; its value Nennweite never shows
        // up in the expected texts.
        if (c.blockHasParams) b.slBlockParams.add("$1=Nennweite");
        TBlockText t;
        t.labelText = c.text;
        t.labelSize = 10;
        t.color = kGreen;
        b.aBlockTexts.push_back(t);
        const int i = addBlock(b);
        RecordingCanvas canvas;
        draw(canvas, i, 100, 75, 0, -1, true, 1, 1, c.params);
        const auto texts = canvas.callsOf("textOut");
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.shown);
        EXPECT_EQ(texts[0].font.color, kGreen);
        EXPECT_EQ(texts[0].font.height, 10);
    }
}

TEST_F(BlockSymbols, PictureOrItsOutlineWhenPicturesAreOff)
{
    TBlockSymbol b;
    b.blockName = "P";
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    b.Bitmap = std::make_shared<TBlockPicture>(image);
    // The picture is centred on the insertion point, so a 40 by 10 picture around screen (100, 75)
    // gives the box 80, 70, 120, 80.
    b.BitmapOriginWidth = 200;
    b.BitmapOriginHeight = 100;
    b.BitmapTransparentColor = -1;
    b.blockScale = 1;
    TBlockText t;
    t.labelText = "Text";
    t.labelSize = 10;
    b.aBlockTexts.push_back(t);
    const int i = addBlock(b);

    struct Case {
        bool texts;
        double viewRotation;
        size_t images, lines, textOuts;
        std::array<int, 4> box;  // of the picture, or of its outline
    };
    // Width from xScale (2 * 200 / 10 = 40), height from yScale (1 * 100 / 10 = 10).
    const Case cases[] = {
        {true, 0, 1, 0, 1, {80, 70, 120, 80}},
        {false, 0, 0, 4, 0, {80, 70, 120, 80}},
        // Under a view turned by 90 degrees the outline turns once, as the picture does.
        {false, M_PI / 2, 0, 4, 0, {95, 55, 105, 95}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.texts << " " << c.viewRotation);
        // activeRotation is set in every case, so no case inherits the previous rotation; the
        // block at index i is reused unchanged.
        g.activeRotation = c.viewRotation;
        RecordingCanvas canvas;
        // With texts off, the picture and the label text are dropped and four outline lines are
        // drawn instead.
        draw(canvas, i, 100, 75, 0, -1, c.texts, 2, 1);
        const auto images = canvas.callsOf("drawImage");
        EXPECT_EQ(images.size(), c.images);
        EXPECT_EQ(canvas.callsOf("line").size(), c.lines);
        EXPECT_EQ(canvas.callsOf("textOut").size(), c.textOuts);
        if (!images.empty()) {
            // The drawImage args begin with the target box: left, top, right, bottom.
            const std::vector<int> box(images[0].args.begin(), images[0].args.begin() + 4);
            EXPECT_EQ(box, std::vector<int>(c.box.begin(), c.box.end()));
        } else {
            EXPECT_EQ(lineBox(canvas), c.box);
        }
    }
}

TEST_F(BlockSymbols, SnapPointsAreMarkedOnlyWhenAsked)
{
    // doShowPointCross is set in both runs, yet only the last flag of the draw call decides
    // whether snap points are marked.
    g.doShowPointCross = true;
    TBlockSymbol b;
    b.blockName = "S";
    TBlockPnt snap;
    // A snap point at block (5, 0) inserted at (100, 75) sits at screen (105, 75). Its cross arms
    // reach 2 pixels each way, giving 103..107 and 73..77.
    snap.x = 5;
    b.aBlockSnapPoints.push_back(snap);
    const int i = addBlock(b);
    for (int colorOverride : {-1, kRed}) {
        RecordingCanvas without, with;
        geoGraphics_drawBlockSymbol(g, without, i, 100, 75, 0, colorOverride, true, 1, 1, "", false, false, false);
        geoGraphics_drawBlockSymbol(g, with, i, 100, 75, 0, colorOverride, true, 1, 1, "", false, false, true);
        EXPECT_TRUE(without.calls.empty());
        const auto lines = with.callsOf("line");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].args, (std::vector<int>{103, 73, 107, 77}));
        // The cross uses the override colour when one is given and black (0) otherwise.
        EXPECT_EQ(lines[0].pen.color, colorOverride >= 0 ? colorOverride : 0);
    }
}

TEST_F(BlockSymbols, BrightColoursAreOffInsideABlockAndComeBack)
{
    // The global bright colours are set to values the block does not use. The block must still
    // draw with its own white pen and near-white fill, and the globals must hold their values
    // afterwards.
    geoGraphics_brightPenColor = kGreen;
    geoGraphics_brightBrushColor = kBlue;
    TBlockSymbol b;
    b.blockName = "B";
    addSquare(b, 0, 0, 20, 0, 0, kWhite, kWhite - 1, 500);
    const int i = addBlock(b);
    RecordingCanvas canvas;
    draw(canvas, i, 50, 50);
    ASSERT_EQ(canvas.callsOf("polygon").size(), 1u);
    EXPECT_EQ(canvas.callsOf("polygon")[0].brush.color, kWhite - 1);
    for (const CanvasCall& l : canvas.callsOf("line")) EXPECT_EQ(l.pen.color, kWhite);
    EXPECT_EQ(geoGraphics_brightPenColor, kGreen);
    EXPECT_EQ(geoGraphics_brightBrushColor, kBlue);
}

TEST_F(BlockSymbols, SymbolSizeFactorKeepsThePixelLimits)
{
    TBlockSymbol b;
    b.blockName = "E";
    // Block E spans 4 by 10 units; block F has no extent.
    b.xl = 0;
    b.yl = 0;
    b.xh = 4;
    b.yh = 10;
    addBlock(b);
    TBlockSymbol flat;
    flat.blockName = "F";
    addBlock(flat);

    struct Case {
        double pointSize;
        QString fontName;
        double fontSize;
        QString blockName;
        bool cadScale;
        int minPixels, maxPixels;
        double factor;
    };
    // The factor scales the largest candidate size up to minPixels or down to maxPixels, and a
    // limit of 0 leaves that side open. Size 2 with minimum 6 gives 3, and 40 with maximum 20
    // gives 0.5. Size 2 with minimum 6 and maximum 1 gives 1/2 = 0.5, so the maximum wins. Glyph
    // size 8 against 16 and block height 10 against 20 each give 2. With cadScale, 5 × 2 = 10
    // against 20 gives 2.
    const Case cases[] = {
        {2, "", 0, "", false, 6, 0, 3.0},      // too small
        {40, "", 0, "", false, 0, 20, 0.5},    // too large
        {10, "", 0, "", false, 6, 20, 1.0},    // within
        {2, "", 0, "", false, 6, 1, 0.5},      // both apply: the maximum wins
        {0, "", 0, "", false, 6, 20, 1.0},     // no size at all
        {0, "", 0, "F", false, 6, 20, 1.0},    // a block without extent
        {2, "Sym", 8, "", false, 16, 0, 2.0},  // the glyph is the largest
        {2, "", 0, "E", false, 20, 0, 2.0},    // the block's height (10) is the largest
        {5, "", 0, "", true, 20, 0, 2.0},      // general CAD scale 2
    };
    // Cases with cadScale false give the same factors they would at scale 1.
    g.generalCadBlockscale = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pointSize << " " << c.blockName.toStdString() << " " << c.minPixels
                                        << " " << c.maxPixels);
        TSymbology symb;
        symb.symbPoint.pointSize = c.pointSize;
        symb.symbPoint.pointFontName1 = c.fontName;
        symb.symbPoint.pointFontSize1 = c.fontSize;
        symb.symbPoint.pointBlockName = c.blockName;
        symb.symbPoint.pointBlockScale = 1;
        const double f = geoGraphics_getSymbolSizeFactor(g, symb, c.cadScale, c.minPixels, c.maxPixels);
        EXPECT_DOUBLE_EQ(f, c.factor);
        // The hook table installed in SetUp must give the same factor as the direct call.
        EXPECT_DOUBLE_EQ(geoGraphics_elementDrawHooks.getSymbolSizeFactor(g, symb, c.cadScale, c.minPixels,
                                                                          c.maxPixels),
                         c.factor);
    }
}

TEST_F(BlockSymbols, ElementSymbolColour)
{
    TBlockSymbol b;
    b.blockName = "K";
    b.aBlockPoints = {bp(0, 0, 0, 0, kGreen, -1), bp(1, 0, 0, 0, kRed, -1)};
    addBlock(b);
    TBlockSymbol empty;
    empty.blockName = "L";
    addBlock(empty);
    // 65280 is 0x00FF00, so the label value "$(FARBE)" expands to kGreen.
    g.slEnvVariables.add("FARBE=65280");

    struct Case {
        int graphicType;
        bool isCad;
        int colIdx;  // colour column for labels, block name column otherwise
        QString value;
        int color;
    };
    // Labels on a CAD layer read the colour column as a number or as an expanded $(…) variable;
    // non-CAD layers give 0. Points take the colour of the first point of the block named in the
    // block name column, matched regardless of case (K starts green, then turns red). Unknown
    // names, a block without points, an empty value or a column of -1 give 0.
    const Case cases[] = {
        {gtLabel, true, 0, "255", 255},
        {gtLabel, true, 0, "$(FARBE)", kGreen},
        {gtLabel, false, 0, "255", 0},
        {gtPoint, true, 0, "K", kGreen},
        {gtPoint, true, 0, "k", kGreen},
        {gtPoint, true, 0, "Nix", 0},
        {gtPoint, true, 0, "L", 0},
        {gtPoint, true, 0, "", 0},
        {gtPoint, true, -1, "K", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        g.aLayers.clear();
        g.aLayers.resize(1);
        TLayer& layer = g.aLayers[0];
        layer.graphicType = c.graphicType;
        layer.isCadLayer = c.isCad;
        // Each case sets only one of the two column indices; the other stays -1.
        layer.cadColorColIdx = c.graphicType == gtLabel ? c.colIdx : -1;
        layer.cadBlockNameColIdx = c.graphicType == gtLabel ? -1 : c.colIdx;
        TElement el;
        geoData_setValue(el, 0, c.value);
        layer.aElements.push_back(el);
        // elementCount matches aElements, so element 0 is in range.
        layer.elementCount = 1;
        EXPECT_EQ(geoGraphics_getElementSymbolColor(g, 0, 0), c.color);
        EXPECT_EQ(geoGraphics_elementDrawHooks.getElementSymbolColor(g, 0, 0), c.color);
    }
    // Layer 1 and element 5 do not exist, and both give 0.
    EXPECT_EQ(geoGraphics_getElementSymbolColor(g, 1, 0), 0);
    EXPECT_EQ(geoGraphics_getElementSymbolColor(g, 0, 5), 0);
}

TEST_F(BlockSymbols, ElementDrawingReachesTheBlocksThroughItsHooks)
{
    TBlockSymbol b;
    b.blockName = "N";
    b.aBlockPoints = {bp(0, 0, 0, 0, kRed, -1), bp(10, 0, 0, 0, kRed, -1)};
    const int i = addBlock(b);
    // Scale 2 doubles the 10-unit line to 20 pixels, so both hooks must draw from (100, 75) to
    // (120, 75).
    ElementBlockArgs args;
    args.x = 100;
    args.y = 75;
    args.xScale = args.yScale = 2;
    RecordingCanvas byName, byIndex;
    geoGraphics_elementDrawHooks.drawBlockSymbolByName(g, byName, "N", args);
    geoGraphics_elementDrawHooks.drawBlockSymbol(g, byIndex, i, args);
    for (const RecordingCanvas* c : {&byName, &byIndex}) {
        const auto lines = c->callsOf("line");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].args, (std::vector<int>{100, 75, 120, 75}));
    }
}

TEST(GlyphOffsets, CorrectionsKeepTheirValues)
{
    // Positive, zero and negative corrections must all survive unchanged.
    for (int correction : {150, 0, -75}) {
        SCOPED_TRACE(correction);
        TGeoSet g;
        g.aLayers.resize(2);
        TLayer& layer = g.aLayers[1];
        // The font name and both offsets are set only on the default symbology; category 1 carries
        // just its first offset.
        layer.defaultSymbology.symbPoint.pointFontName1 = "Symbols";
        layer.defaultSymbology.symbPoint.pointFontGlyphYOffset1 = correction;
        layer.defaultSymbology.symbPoint.pointFontGlyphYOffset2 = correction;
        layer.aCategorySymbologies.resize(2);
        layer.aCategorySymbologies[1].symbPoint.pointFontGlyphYOffset1 = correction;
        const TSymbology before = layer.defaultSymbology;
        const std::vector<TSymbology> categoriesBefore = layer.aCategorySymbologies;
        // Layer 1 is targeted while layer 0 stays empty. The whole default and category
        // symbologies must equal their copies afterwards, not only the two offsets checked.
        geoDataGlyphOffset_setLayerGlyphOffsets(g, 1);
        EXPECT_EQ(layer.defaultSymbology.symbPoint.pointFontGlyphYOffset1, correction);
        EXPECT_EQ(layer.aCategorySymbologies[1].symbPoint.pointFontGlyphYOffset1, correction);
        EXPECT_EQ(layer.defaultSymbology, before);
        EXPECT_EQ(layer.aCategorySymbologies, categoriesBefore);
    }
}

}  // namespace
