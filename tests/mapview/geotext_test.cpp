// Text, label and border box drawing.
#include "geodata/postload.h"
#include "mapview/geographics.h"
#include "mapview/geotext.h"
#include "platform/qtcanvas.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// 400 x 300 pixels at 2 per unit from the origin: world 0..200 x 0..150, with texts on, a white
// background and one empty layer "l".
class GeoText : public ::testing::Test {
protected:
    void SetUp() override
    {
        geoGraphics_initialize();
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 400;
        g.drawScreenYH = 300;
        g.scalePixelToMeter = 2;
        g.doDrawTexts = true;
        g.colorBackground = 0xFFFFFF;
        TLayer layer;
        layer.layerName = QStringLiteral("l");
        g.aLayers.push_back(layer);
    }
    void TearDown() override { geoGraphics_initialize(); }

    // An element at (50, 50) with the given label; returns its index.
    int addLabel(const QString& text, double size, double rot = 0, const QString& just = QStringLiteral("LB"))
    {
        TLayer& l = g.aLayers[0];
        TPnt p;
        p.x = 50;
        p.y = 50;
        // The point refers to the element about to be added, whose index is the current count.
        p.elemIndex = l.elementCount;
        l.aPoints.push_back(p);
        TElement e;
        // A single-point element: its start and end are the same point.
        e.startPointIndex = e.endPointIndex = int(l.aPoints.size()) - 1;
        e.labelString = text;
        e.labelSize = size;
        e.labelX = 50;
        e.labelY = 50;
        e.labelRot = rot;
        e.labelJust = just;
        l.aElements.push_back(e);
        l.pointCount = int(l.aPoints.size());
        // Returns the new element's index and then counts it.
        return l.elementCount++;
    }

    void text(Canvas& c, const QString& s, double height, double rotation, int halo = 0, int haloColor = 0xFFFFFF)
    {
        // Anchor (50, 50), justification LB, no font name or style. The halo is a width in percent
        // of the text height, and the last number, character spacing, is 0.
        geoGraphics_drawText(g, c, s, 50, 50, 0, 0, QStringLiteral("LB"), height, rotation, {}, {}, false, halo,
                             haloColor, 0);
    }

    TGeoSet g;
};

QPoint screen(const TGeoSet& g, double x, double y)
{
    int sx = 0, sy = 0;
    geoGraphics_worldToScreen(g, sx, sy, x, y);
    return QPoint(sx, sy);
}

}  // namespace

// 2 units at 2 pixels per unit is 4 pixels, not drawn even with a halo; 2.5 units is 5 pixels and
// is drawn.
TEST_F(GeoText, TextOfFourPixelsIsNotPaintedFivePixelsIs)
{
    RecordingCanvas small;
    text(small, QStringLiteral("Abc"), 2.0, 0, 20);  // 4 px, with a halo
    EXPECT_TRUE(small.calls.empty());
    RecordingCanvas big;
    text(big, QStringLiteral("Abc"), 2.5, 0);
    ASSERT_EQ(big.callsOf(QStringLiteral("textOut")).size(), 1u);
    const CanvasCall& c = big.calls[0];
    EXPECT_EQ(c.font.height, 5);
    // With no name given, the font is Arial.
    EXPECT_EQ(c.font.name, QStringLiteral("Arial"));
    // The text is written with a clear brush, and the Solid brush the canvas held is given back.
    EXPECT_EQ(c.brush.style, CanvasBrushStyle::Clear);
    // After the call the orientation and styles are back, the brush style too.
    EXPECT_EQ(big.font().orientation, 0);
    EXPECT_EQ(big.brush().style, CanvasBrushStyle::Solid);
}

TEST_F(GeoText, FontStyleLettersAndCharacterSpacing)
{
    RecordingCanvas c;
    c.setPenColor(0x123456);
    // Style letters b, u and s set bold, underline and strike-out; the last number sets the
    // character spacing.
    geoGraphics_drawText(g, c, QStringLiteral("x"), 50, 50, 0, 0, QStringLiteral("LB"), 10, 0, QStringLiteral("Courier"),
                         QStringLiteral("bus"), false, 0, 0, 10);
    ASSERT_EQ(c.calls.size(), 1u);
    const CanvasFont& f = c.calls[0].font;
    EXPECT_TRUE(f.bold && f.underline && f.strikeOut);
    EXPECT_FALSE(f.italic);
    // The font takes the pen colour set on the canvas before the call.
    EXPECT_EQ(f.color, 0x123456);
    EXPECT_EQ(f.name, QStringLiteral("Courier"));
    EXPECT_EQ(f.charExtra, 2);  // 10 % of 20 px
    // Spacing and bold are off again after the call.
    EXPECT_EQ(c.font().charExtra, 0);
    EXPECT_FALSE(c.font().bold);
}

TEST_F(GeoText, ShortSmallLabelsSnapTheirRotation)
{
    struct Case {
        QString text;
        double size;  // world units at 2 px per unit
        bool cad;
        bool printing;
        int orientation;
    } cases[] = {
        {QStringLiteral("A"), 5, false, false, 350},     // 10 px: steps of 5 degrees
        {QStringLiteral("A"), 3, false, false, 300},     // 6 px: steps of 10 degrees
        {QStringLiteral("ABCDE"), 5, false, false, 330}, // five characters
        {QStringLiteral("A"), 5, true, false, 330},      // CAD layer
        {QStringLiteral("A"), 5, false, true, 330},      // printing
        {QStringLiteral("A"), 7.5, false, false, 330},   // 15 px
    };
    // Label rotation 33 degrees, orientation in tenths. A one-character label of 10 pixels snaps
    // to 35 and one of 6 pixels to 30. Five characters, a CAD layer, printing or 15 pixels keep
    // 33.
    for (const Case& k : cases) {
        g.aLayers[0].isCadLayer = k.cad;
        geoGraphics_isPrinting = k.printing;
        // Each case adds its own element; earlier ones stay in the layer, but only this one is
        // drawn.
        const int e = addLabel(k.text, k.size, 33);
        RecordingCanvas c;
        geoGraphics_drawLabel(g, c, 0, e, 1.0, {}, {}, false, -1);
        const auto outs = c.callsOf(QStringLiteral("textOut"));
        ASSERT_EQ(outs.size(), 1u) << k.text.toStdString() << " " << k.size;
        EXPECT_EQ(outs[0].font.orientation, k.orientation) << k.text.toStdString() << " " << k.size;
        // Printing is switched off again for the next case.
        geoGraphics_isPrinting = false;
    }
}

TEST_F(GeoText, HaloFromTheStyleStringNotWithABoxSpecification)
{
    const int e = addLabel(QStringLiteral("Label"), 10);  // 20 px
    RecordingCanvas c;
    // hac gives the halo colour and has its size.
    geoGraphics_drawLabel(g, c, 0, e, 1.0, QStringLiteral("hac=255;has=30"), {}, false, -1);
    const auto halos = c.callsOf(QStringLiteral("textOutHalo"));
    ASSERT_EQ(halos.size(), 1u);
    EXPECT_EQ(halos[0].args[2], 255);
    EXPECT_EQ(halos[0].args[3], 6);  // 30 % of 20 px
    // With a halo, the text goes out through textOutHalo only.
    EXPECT_TRUE(c.callsOf(QStringLiteral("textOut")).empty());

    RecordingCanvas boxed;
    // A box specification ahead of the options turns the halo off.
    geoGraphics_drawLabel(g, boxed, 0, e, 1.0, QStringLiteral("0#-1#1#0;hac=255;has=30"), {}, false, -1);
    EXPECT_TRUE(boxed.callsOf(QStringLiteral("textOutHalo")).empty());
    EXPECT_EQ(boxed.callsOf(QStringLiteral("textOut")).size(), 1u);
}

TEST_F(GeoText, WholeLabelBoxOrOneBoxPerLine)
{
    // Two lines split by \r, 10 units high.
    const int e = addLabel(QStringLiteral("one\rtwo"), 10);
    RecordingCanvas c;
    c.setPenColor(0x00FF00);
    // Box "0#65535#5#10": border colour 0, fill 65535, border width 5, margin 10. This gives one
    // filled polygon and four border lines around both lines together.
    geoGraphics_drawLabel(g, c, 0, e, 1.0, QStringLiteral("0#65535#5#10"), {}, false, -1);
    auto fills = c.callsOf(QStringLiteral("polygon"));
    auto lines = c.callsOf(QStringLiteral("line"));
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].brush.color, 65535);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].pen.color, 0);
    EXPECT_EQ(lines[0].pen.width, 1);  // 5 % of 10 units at 2 px per unit
    EXPECT_EQ(c.callsOf(QStringLiteral("textOut")).size(), 2u);
    EXPECT_EQ(c.pen().color, 0x00FF00);  // pen given back

    RecordingCanvas perLine;
    // tbm=1 gives each line its own box: two fills and eight lines.
    geoGraphics_drawLabel(g, perLine, 0, e, 1.0, QStringLiteral("0#65535#5#10#tbm=1"), {}, false, -1);
    EXPECT_EQ(perLine.callsOf(QStringLiteral("polygon")).size(), 2u);
    EXPECT_EQ(perLine.callsOf(QStringLiteral("line")).size(), 8u);
}

TEST_F(GeoText, LineBoxMarginsAroundTheText)
{
    // Text "ab" at (50, 50) height 10, justified left top: origin = anchor, width 0.45 * 10 per character.
    RecordingCanvas c;
    // The fill field is empty, so only the border is drawn.
    geoGraphics_drawTextLineBorder(g, c, QStringLiteral("ab"), 50, 50, 0, 0, QStringLiteral("LT"), 10, 0, {}, {},
                                   QStringLiteral("0##0#10"));
    const auto lines = c.callsOf(QStringLiteral("line"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(c.callsOf(QStringLiteral("polygon")).empty());
    // mx = 1 + 2 = 3, my = 1: box x from 47 to 62, y from 39 to 51.
    EXPECT_EQ(QPoint(lines[0].args[0], lines[0].args[1]), screen(g, 47, 51));
    EXPECT_EQ(QPoint(lines[0].args[2], lines[0].args[3]), screen(g, 62, 51));
    EXPECT_EQ(QPoint(lines[1].args[2], lines[1].args[3]), screen(g, 62, 39));
}

TEST_F(GeoText, BadBoxSpecificationDrawsNothingAndKeepsThePen)
{
    // A colour or width that is not a number, or a spec of empty fields, draws no box.
    for (const QString& spec : {QStringLiteral("x#65535#5#10"), QStringLiteral("0#yellow#5#10"), QStringLiteral("#")}) {
        RecordingCanvas c;
        CanvasPen pen;
        pen.color = 0x0000FF;
        pen.width = 3;
        c.setPen(pen);
        // Neither call may leave the pen changed.
        geoGraphics_drawLabelBorder(g, c, spec, 0, 0, 10, 0, 10, 5, 0, 5, 5);
        geoGraphics_drawTextLineBorder(g, c, QStringLiteral("ab"), 50, 50, 0, 0, QStringLiteral("LB"), 10, 0, {}, {},
                                       spec);
        EXPECT_TRUE(c.calls.empty()) << spec.toStdString();
        EXPECT_EQ(c.pen(), pen);
    }
}

TEST_F(GeoText, MultiLineJustificationStartsTheFirstLineAboveTheAnchor)
{
    auto firstLineY = [&](const QString& just) {
        const int e = addLabel(QStringLiteral("a\rb\rc"), 10, 0, just);
        RecordingCanvas c;
        geoGraphics_drawLabel(g, c, 0, e, 1.0, {}, {}, false, -1);
        const auto outs = c.callsOf(QStringLiteral("textOut"));
        EXPECT_EQ(outs.size(), 3u);
        // Lines are 10 units apart, 20 pixels on screen.
        EXPECT_EQ(outs[1].args[1] - outs[0].args[1], 20);  // pitch 10 units = 20 px
        return outs.empty() ? 0 : outs[0].args[1];
    };
    const int lt = firstLineY(QStringLiteral("LT"));
    // With LT, the first line starts at the anchor's screen row.
    EXPECT_EQ(lt, screen(g, 50, 50).y());
    // Top of the first line: two pitches plus a line height above the anchor for "LB", half of that for "LC".
    EXPECT_EQ(lt - firstLineY(QStringLiteral("LB")), 60);
    EXPECT_EQ(lt - firstLineY(QStringLiteral("LC")), 30);
}

TEST_F(GeoText, LineSpacingOption)
{
    const int e = addLabel(QStringLiteral("a\rb"), 10, 0, QStringLiteral("LT"));
    RecordingCanvas c;
    // ls=50 widens the pitch from 10 to 15 units, 30 pixels.
    geoGraphics_drawLabel(g, c, 0, e, 1.0, QStringLiteral("ls=50"), {}, false, -1);
    const auto outs = c.callsOf(QStringLiteral("textOut"));
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[1].args[1] - outs[0].args[1], 30);
}

TEST_F(GeoText, GreyTextOnADarkBackgroundTurnsSilver)
{
    g.doCorrectBrighnessFromBackground = true;
    g.colorBackground = 0;
    struct Case {
        int pen;
        int expected;
    } cases[] = {{0x000000, 12632256}, {0x404040, 12632256}, {0x0000FF, 0x0000FF}};
    // 12632256 is 0xC0C0C0. Black and dark grey text on the black background become it, while blue
    // is kept.
    for (const Case& k : cases) {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QtImageCanvas c(&image);
            c.setPenColor(k.pen);
            text(c, QStringLiteral("Text"), 10, 0);
            // The font colour left on the canvas is the one the text was drawn with.
            EXPECT_EQ(c.font().color, k.expected) << k.pen;
        }
        int silver = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) > 150) ++silver;
        // More than 10 light pixels means silver text reached the image; the kept blue stays below
        // the grey threshold.
        EXPECT_EQ(silver > 10, k.expected == 12632256) << k.pen << " " << silver;
    }
}

TEST_F(GeoText, ObliqueTextIsNudgedAcrossItsBaseline)
{
    for (double rotation : {0.0, 45.0, 90.0, 180.0, 270.0}) {
        RecordingCanvas c;
        text(c, QStringLiteral("Ab"), 10, rotation);
        ASSERT_EQ(c.calls.size(), 1u);
        double x = 50, y = 50, r = rotation;
        // Expected origin from the same label-origin code, before the nudge.
        geoData_getLabelOrigin(g, x, y, r, 10, QStringLiteral("LB"), 0, 0, QStringLiteral("Ab"), {}, {}, false, 0);
        if (rotation == 45.0) {
            x -= 1.0 * std::sin(M_PI / 4);  // a tenth of the height, perpendicular to the text
            y += 1.0 * std::cos(M_PI / 4);
        }
        EXPECT_EQ(QPoint(c.calls[0].args[0], c.calls[0].args[1]), screen(g, x, y)) << rotation;
        // The orientation is the rotation in tenths of a degree.
        EXPECT_EQ(c.calls[0].font.orientation, int(rotation * 10));
    }
}

TEST_F(GeoText, TextsOffDrawTheOutlineOfTheirBox)
{
    g.doDrawTexts = false;
    RecordingCanvas c;
    // With texts off, no text or halo is drawn, only the box outline. Two characters at 0.45 of 10
    // units make it 9 wide, from (50, 50) to (59, 50), and LT puts its bottom at y 40.
    geoGraphics_drawText(g, c, QStringLiteral("ab"), 50, 50, 0, 0, QStringLiteral("LT"), 10, 0, {}, {}, false, 30, 255, 0);
    EXPECT_TRUE(c.callsOf(QStringLiteral("textOut")).empty());
    EXPECT_TRUE(c.callsOf(QStringLiteral("textOutHalo")).empty());
    const auto lines = c.callsOf(QStringLiteral("line"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(QPoint(lines[0].args[0], lines[0].args[1]), screen(g, 50, 50));
    EXPECT_EQ(QPoint(lines[0].args[2], lines[0].args[3]), screen(g, 59, 50));
    EXPECT_EQ(QPoint(lines[1].args[2], lines[1].args[3]), screen(g, 50, 40));
}

TEST_F(GeoText, BlockBorderAroundTheScaledBlock)
{
    TBlockSymbol b;
    b.blockName = QStringLiteral("SCHACHT");
    // The block's points span (-1, -1)..(1, 2).
    for (auto [x, y] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 2.0}}) {
        TBlockPnt p;
        p.x = x;
        p.y = y;
        b.aBlockPoints.push_back(p);
    }
    g.aBlockSymbols.push_back(b);
    RecordingCanvas c;
    c.setPenColor(0x00FF00);
    // "schacht" finds "SCHACHT". Scale 2 gives (-2, -2)..(2, 4), whose larger side S is 6, with a
    // margin of 10 % of it, 0.6. The border colour is 255.
    geoGraphics_drawBlockBorder(g, c, QStringLiteral("schacht"), 50, 50, 0, 2, 0, false, QStringLiteral("255#-1#0#10"));
    const auto lines = c.callsOf(QStringLiteral("line"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].pen.color, 255);
    // Block from (-2, -2) to (2, 4) at scale 2, S = 6, margin 0.6.
    EXPECT_EQ(QPoint(lines[0].args[0], lines[0].args[1]), screen(g, 47.4, 47.4));
    EXPECT_EQ(QPoint(lines[1].args[2], lines[1].args[3]), screen(g, 52.6, 54.6));
    // The pen colour is given back after the border.
    EXPECT_EQ(c.pen().color, 0x00FF00);

    RecordingCanvas none;
    // An unknown block name or an empty spec draws nothing.
    geoGraphics_drawBlockBorder(g, none, QStringLiteral("other"), 50, 50, 0, 1, 1, false, QStringLiteral("255#-1#0#10"));
    geoGraphics_drawBlockBorder(g, none, QStringLiteral("schacht"), 50, 50, 0, 1, 1, false, {});
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(GeoText, BadIndexesDrawNothing)
{
    RecordingCanvas c;
    // Element 5 and layers 3 and -1 do not exist; each call returns without drawing.
    geoGraphics_drawLabel(g, c, 0, 5, 1.0, {}, {}, false, -1);
    geoGraphics_drawLabel(g, c, 3, 0, 1.0, {}, {}, false, -1);
    geoGraphics_drawLabel(g, c, -1, 0, 1.0, {}, {}, false, -1);
    EXPECT_TRUE(c.calls.empty());
}

TEST_F(GeoText, ViewRotationTurnsTheAnchorAndTheText)
{
    g.activeRotation = M_PI / 2;
    RecordingCanvas c;
    text(c, QStringLiteral("Ab"), 10, 0);
    ASSERT_EQ(c.calls.size(), 1u);
    // The quarter view turn alone gives 90 degrees, 900 in tenths.
    EXPECT_EQ(c.calls[0].font.orientation, 900);
    EXPECT_DOUBLE_EQ(g.activeRotation, M_PI / 2);  // given back
    double x = 50, y = 50, r = 90;
    // Expected position: the anchor turned with the view, then the label origin at 90 degrees. It
    // is compared with the rotation at 0 so that screen() does not turn it a second time.
    geoGraphics_rotateWorldPoint(g, x, y, false);
    geoData_getLabelOrigin(g, x, y, r, 10, QStringLiteral("LB"), 0, 0, QStringLiteral("Ab"), {}, {}, false, 0);
    const double saved = g.activeRotation;
    g.activeRotation = 0;
    EXPECT_EQ(QPoint(c.calls[0].args[0], c.calls[0].args[1]), screen(g, x, y));
    g.activeRotation = saved;
}

TEST_F(GeoText, TooBrightTextOnWhiteTakesTheBrightPenColour)
{
    geoGraphics_brightPenColor = 0x808080;
    struct Case {
        bool printing;
        int pen;
        int expected;
    } cases[] = {{false, 0xFFFFFF, 0x808080}, {true, 0xFFFFFF, 0xFFFFFF}, {false, 0xFFFF00, 0xFFFF00}};
    // Only a white pen on screen is swapped for 0x808080. Printing keeps white, and yellow has a
    // red channel of 0, so it is not too bright.
    for (const Case& k : cases) {
        geoGraphics_isPrinting = k.printing;
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        // An image canvas, whose pixels can be read back.
        QtImageCanvas c(&image);
        c.setPenColor(k.pen);
        text(c, QStringLiteral("Ab"), 10, 0);
        EXPECT_EQ(c.font().color, k.expected) << k.printing << " " << k.pen;
    }
    geoGraphics_isPrinting = false;
    // A surface that cannot be read back keeps the colour.
    RecordingCanvas r;
    r.setPenColor(0xFFFFFF);
    text(r, QStringLiteral("Ab"), 10, 0);
    EXPECT_EQ(r.calls.at(0).font.color, 0xFFFFFF);
}

TEST_F(GeoText, ReadableAngleOnlyForSingleLineLabels)
{
    const int single = addLabel(QStringLiteral("Label"), 10, 180);
    const int multi = addLabel(QStringLiteral("Label\rZwei"), 10, 180);
    RecordingCanvas c;
    // With the readable flag, the single-line label at 180 degrees is turned to 360, while both
    // lines of the other keep 180.
    geoGraphics_drawLabel(g, c, 0, single, 1.0, {}, {}, true, -1);
    geoGraphics_drawLabel(g, c, 0, multi, 1.0, {}, {}, true, -1);
    const auto outs = c.callsOf(QStringLiteral("textOut"));
    ASSERT_EQ(outs.size(), 3u);
    EXPECT_EQ(outs[0].font.orientation, 3600);
    EXPECT_EQ(outs[1].font.orientation, 1800);
    EXPECT_EQ(outs[2].font.orientation, 1800);
}

TEST_F(GeoText, SmallHaloWidthBecomesTwoPixels)
{
    RecordingCanvas c;
    // 1 % of 10 pixels is 0.1 pixel, raised to 2; the halo colour is the helper's white.
    text(c, QStringLiteral("Ab"), 5, 0, 1);  // 1 % of 10 px
    const auto halos = c.callsOf(QStringLiteral("textOutHalo"));
    ASSERT_EQ(halos.size(), 1u);
    EXPECT_EQ(halos[0].args[3], 2);
    EXPECT_EQ(halos[0].args[2], 0xFFFFFF);
}

TEST_F(GeoText, AlternativePositionShiftsLabelAndBox)
{
    const int e = addLabel(QStringLiteral("Label"), 10);
    RecordingCanvas before;
    // Box "0#-1#1#0" has no fill, so only border lines and the text are drawn.
    geoGraphics_drawLabel(g, before, 0, e, 1.0, QStringLiteral("0#-1#1#0"), {}, false, -1);
    TPnt alt;
    alt.x = 60;
    alt.y = 45;
    // Alternative position (60, 45) for the label at (50, 50): 10 units right and 5 down.
    g.aLayers[0].aPointsAlternativPos.push_back(alt);
    RecordingCanvas after;
    geoGraphics_drawLabel(g, after, 0, e, 1.0, QStringLiteral("0#-1#1#0"), {}, false, -1);
    ASSERT_EQ(before.calls.size(), after.calls.size());
    ASSERT_FALSE(before.calls.empty());
    for (size_t i = 0; i < before.calls.size(); ++i) {
        EXPECT_EQ(after.calls[i].op, before.calls[i].op);
        // At 2 pixels per unit, 10 units are 20 pixels; screen y grows downwards, so 5 units lower
        // is +10.
        EXPECT_EQ(after.calls[i].args[0] - before.calls[i].args[0], 20) << i;  // 10 units right
        EXPECT_EQ(after.calls[i].args[1] - before.calls[i].args[1], 10) << i;  // 5 units down
    }
    // An entry without coordinates leaves the label where it is.
    g.aLayers[0].aPointsAlternativPos[0].x = std::nan("");
    RecordingCanvas unset;
    geoGraphics_drawLabel(g, unset, 0, e, 1.0, QStringLiteral("0#-1#1#0"), {}, false, -1);
    ASSERT_EQ(unset.calls.size(), before.calls.size());
    EXPECT_EQ(unset.calls.back().args, before.calls.back().args);
}
