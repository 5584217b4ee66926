// The canvas implementations: pixels of the Qt image canvas, state handling and recording.
#include "mapview/textmeasurer.h"
#include "platform/qtcanvas.h"

#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QPdfWriter>
#include <QRect>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr int kWhite = 0xFFFFFF;
constexpr int kRed = 0x0000FF;    // 0x00BBGGRR
constexpr int kBlue = 0xFF0000;

// Defaults to a 60 by 40 white RGB32 image, the background that every pixel check compares
// against.
QImage whiteImage(int w = 60, int h = 40)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

// Box of the pixels that differ from white; empty when none does.
QRect paintedBox(const QImage& img)
{
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) box |= QRect(x, y, 1, 1);
    return box;
}

int countColor(const QImage& img, int color)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (canvas_rgbToColor(img.pixel(x, y)) == color) ++n;
    return n;
}

}  // namespace

TEST(Canvas, ColourConversionKeepsChannels)
{
    // Red and blue bytes swap and the Qt value gains an opaque alpha, so 0x00332211 becomes
    // 0xFF112233; a round trip returns the input.
    EXPECT_EQ(canvas_colorToRgb(0x00332211), 0xFF112233u);
    EXPECT_EQ(canvas_rgbToColor(0xFF112233u), 0x00332211);
    EXPECT_EQ(canvas_rgbToColor(canvas_colorToRgb(0x123456)), 0x123456);
}

TEST(Canvas, LineLeavesItsEndPixelOut)
{
    QImage img = whiteImage();
    {
        QtImageCanvas c(&img);
        c.setPen(CanvasPen{kRed, 1});
        // The pen moves to the end point, which is not painted: pixels 5 to 19 give a box 15 wide.
        c.line(5, 10, 20, 10);
        EXPECT_EQ(c.penPos(), QPoint(20, 10));
    }
    EXPECT_EQ(canvas_rgbToColor(img.pixel(5, 10)), kRed);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(19, 10)), kRed);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(20, 10)), kWhite);
    EXPECT_EQ(paintedBox(img), QRect(5, 10, 15, 1));
}

TEST(Canvas, NotXorDrawnTwiceRestoresTheImage)
{
    QImage img = whiteImage();
    {
        QtImageCanvas c(&img);
        c.setBrush(CanvasBrush{kBlue, CanvasBrushStyle::Solid});
        c.fillRect(10, 5, 30, 25);
    }
    const QImage before = img.copy();
    QtImageCanvas c(&img);
    c.setPen(CanvasPen{0x00FF00, 1, CanvasPenStyle::Solid, CanvasPenMode::NotXor});
    c.setBrushStyle(CanvasBrushStyle::Clear);
    // NotXor inverts what lies under the stroke, so drawing the same outline and line twice gives
    // back the image. suspend ends painting, so img holds the result before each comparison.
    c.rectangle(2, 2, 50, 30);
    c.line(0, 0, 59, 39);
    c.suspend();
    EXPECT_NE(img, before);
    c.rectangle(2, 2, 50, 30);
    c.line(0, 0, 59, 39);
    c.suspend();
    EXPECT_EQ(img, before);
}

TEST(Canvas, WidePenHasRoundEnds)
{
    QImage img = whiteImage();
    {
        QtImageCanvas c(&img);
        c.setPen(CanvasPen{kRed, 9});
        // Width 9 reaches 4.5 pixels past the ends at x 20 and 40, to about 15.5 and 44.5; the
        // checks allow 17 and 43.
        c.line(20, 20, 40, 20);
    }
    const QRect box = paintedBox(img);
    // Round ends reach about half the width beyond both end points; the corners stay free.
    EXPECT_LE(box.left(), 17);
    EXPECT_GE(box.right(), 43);
    // The box corner stays white because a round cap leaves its corners free, where a square cap
    // would paint them.
    EXPECT_EQ(canvas_rgbToColor(img.pixel(box.left(), box.top())), kWhite);
}

TEST(Canvas, PolygonFillsEvenOddAndRectanglesExcludeRightAndBottom)
{
    QImage img = whiteImage();
    {
        QtImageCanvas c(&img);
        c.setPen(CanvasPen{kRed, 1});
        c.setBrush(CanvasBrush{kBlue, CanvasBrushStyle::Solid});
        // Outer square and inner square in one ring list: the inner one stays open.
        c.polygon({{2, 2}, {30, 2}, {30, 30}, {2, 30}, {2, 2}, {10, 10}, {22, 10}, {22, 22}, {10, 22}, {10, 10}});
        c.fillRect(40, 5, 45, 8);
    }
    EXPECT_EQ(canvas_rgbToColor(img.pixel(6, 16)), kBlue);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(16, 16)), kWhite);
    // fillRect(40, 5, 45, 8) fills x 40..44 and y 5..7, which is 5 × 3 = 15 pixels with the right
    // and bottom edges excluded.
    EXPECT_EQ(countColor(img.copy(40, 0, 20, 40), kBlue), 5 * 3);
}

TEST(Canvas, EllipseAndFullArcStayInsideTheirBox)
{
    QImage img = whiteImage();
    {
        QtImageCanvas c(&img);
        c.setPen(CanvasPen{kRed, 1});
        c.setBrush(CanvasBrush{kBlue, CanvasBrushStyle::Solid});
        c.ellipse(2, 2, 22, 22);
        c.setBrushStyle(CanvasBrushStyle::Clear);
        // Start and end at the same point (50, 12) make a full circle in the box 30..50, 2..22.
        c.arc(30, 2, 50, 22, 50, 12, 50, 12);
    }
    // The ellipse box 2, 2, 22, 22 paints pixels 2 to 21, so its right and bottom edges are
    // excluded as they are for rectangles.
    EXPECT_EQ(paintedBox(img.copy(0, 0, 26, 40)), QRect(2, 2, 20, 20));
    // The arc outline may fall one pixel short of the ellipse's on the right and bottom.
    const QRect arcBox = paintedBox(img.copy(26, 0, 34, 40)).translated(26, 0);
    EXPECT_TRUE(QRect(30, 2, 20, 20).contains(arcBox));
    EXPECT_GE(arcBox.width(), 19);
    EXPECT_GE(arcBox.height(), 19);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(12, 12)), kBlue);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(40, 12)), kWhite);  // the arc is not filled
}

TEST(Canvas, ArcRunsCounterClockwiseFromStartToEnd)
{
    QImage img = whiteImage();
    {
        QtImageCanvas c(&img);
        c.setPen(CanvasPen{kRed, 1});
        // From the right-hand point counter-clockwise to the left-hand one: the upper half.
        c.arc(10, 0, 50, 40, 50, 20, 10, 20);
    }
    // Going counter-clockwise from (50, 20) to (10, 20) passes over the top of the 40 by 40 box.
    // The arc therefore reaches row 0 or 1 and ends near the middle row 20.
    const QRect box = paintedBox(img);
    EXPECT_LE(box.top(), 1);
    EXPECT_LE(box.bottom(), 21);
}

TEST(Canvas, PixelsAreReadAndWrittenInsideTheImageOnly)
{
    QImage img = whiteImage();
    QtImageCanvas c(&img);
    EXPECT_TRUE(c.canReadPixels());
    c.setPixel(3, 4, kRed);
    EXPECT_EQ(c.pixel(3, 4), kRed);
    EXPECT_EQ(c.pixel(4, 4), kWhite);
    // Writes outside the 60 by 40 image are dropped and reads outside give -1, leaving one red
    // pixel.
    c.setPixel(-1, 4, kRed);
    c.setPixel(60, 4, kRed);
    EXPECT_EQ(c.pixel(-1, 0), -1);
    EXPECT_EQ(c.pixel(0, 40), -1);
    EXPECT_EQ(countColor(img, kRed), 1);
}

TEST(Canvas, StateSurvivesSuspendAndTheStateSaverRestoresIt)
{
    QImage img = whiteImage();
    QtImageCanvas c(&img);
    c.setPen(CanvasPen{kRed, 3});
    c.setBrush(CanvasBrush{kBlue, CanvasBrushStyle::Solid});
    c.line(5, 5, 15, 5);
    EXPECT_TRUE(c.isActive());
    // suspend closes painting, and the next drawing reopens it with the same pen of width 3, so
    // rows 20 and 21 are both red.
    c.suspend();
    EXPECT_FALSE(c.isActive());
    c.line(5, 20, 15, 20);  // reopened with the same pen
    c.suspend();
    EXPECT_EQ(canvas_rgbToColor(img.pixel(10, 20)), kRed);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(10, 21)), kRed);
    {
        // On leaving scope, the saver must restore the pen, the brush and the font orientation.
        CanvasStateSaver keep(c);
        c.setPen(CanvasPen{0x00FF00, 1});
        c.setBrushStyle(CanvasBrushStyle::Clear);
        c.setFontOrientation(900);
    }
    EXPECT_EQ(c.pen(), (CanvasPen{kRed, 3}));
    EXPECT_EQ(c.brush(), (CanvasBrush{kBlue, CanvasBrushStyle::Solid}));
    EXPECT_EQ(c.font().orientation, 0);
}

TEST(Canvas, ArialIsDrawnWithLiberationSansAndTheHeightIsTheCellHeight)
{
    CanvasFont f;
    f.name = QStringLiteral("Arial");
    f.height = 40;
    const QFont qf = canvas_qtFont(f);
    // Passes only where Liberation Sans is installed, since QFontInfo reports the family actually
    // resolved.
    EXPECT_EQ(QFontInfo(qf).family(), QStringLiteral("Liberation Sans"));
    QImage img = whiteImage(200, 100);
    QtImageCanvas c(&img);
    c.setFont(f);
    EXPECT_NEAR(c.textExtent(QStringLiteral("Hg")).height(), 40, 1);
    f.charExtra = 5;
    const int plain = c.textExtent(QStringLiteral("HHHH")).width();
    c.setFont(f);
    // plain is measured before the second setFont adds charExtra 5; four characters then grow by
    // about 4 × 5 = 20 pixels.
    EXPECT_NEAR(c.textExtent(QStringLiteral("HHHH")).width() - plain, 4 * 5, 2);
}

TEST(Canvas, RotatedTextTurnsItsBox)
{
    const auto drawn = [](int orientation) {
        QImage img = whiteImage(200, 200);
        QtImageCanvas c(&img);
        CanvasFont f;
        f.height = 30;
        // 900 turns the text a quarter turn, as the box of up, taller than it is wide, shows.
        f.orientation = orientation;
        c.setFont(f);
        c.setBrushStyle(CanvasBrushStyle::Clear);
        c.textOut(100, 100, QStringLiteral("HHHHHH"));
        c.suspend();
        return paintedBox(img);
    };
    const QRect flat = drawn(0);
    const QRect up = drawn(900);
    EXPECT_GT(flat.width(), flat.height());
    EXPECT_GT(up.height(), up.width());
    // Turned counter-clockwise about the reference point: the text runs upward from it.
    EXPECT_LE(up.bottom(), 101);
    EXPECT_GE(up.left(), 99);
    // Unturned, the text cell hangs below the reference point, so the flat box starts no higher
    // than row 99.
    EXPECT_GE(flat.top(), 99);
}

TEST(Canvas, TextWithSolidBrushPaintsItsCell)
{
    QImage img = whiteImage(200, 100);
    QtImageCanvas c(&img);
    CanvasFont f;
    f.height = 20;
    c.setFont(f);
    c.setBrush(CanvasBrush{kBlue, CanvasBrushStyle::Solid});
    c.textOut(10, 10, QStringLiteral("x"));
    const QSize ext = c.textExtent(QStringLiteral("x"));
    c.suspend();
    // A solid brush fills the text cell from the reference point, while one pixel past the
    // measured width stays white.
    EXPECT_EQ(canvas_rgbToColor(img.pixel(10, 10)), kBlue);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(10 + ext.width() + 1, 10)), kWhite);
}

TEST(Canvas, DeviceCanvasPaintsOnPdfWithoutPixelReads)
{
    QTemporaryDir dir;
    QPdfWriter pdf(dir.filePath(QStringLiteral("out.pdf")));
    QtDeviceCanvas c(&pdf);
    EXPECT_FALSE(c.canReadPixels());
    EXPECT_EQ(c.pixel(0, 0), -1);
    // A NotXor pen and setPixel go to a device without pixel access and must not fail; suspend
    // ends painting so the PDF gets written.
    c.setPen(CanvasPen{kRed, 3, CanvasPenStyle::Solid, CanvasPenMode::NotXor});
    c.line(0, 0, 100, 100);
    c.setPixel(5, 5, kRed);
    c.textOut(10, 10, QStringLiteral("Plan"));
    c.suspend();
    EXPECT_GT(QFileInfo(dir.filePath(QStringLiteral("out.pdf"))).size(), 0);
}

TEST(Canvas, RecordingCanvasLogsCallsWithTheirState)
{
    RecordingCanvas c(QSize(100, 50));
    c.setPen(CanvasPen{kRed, 4});
    c.line(1, 2, 3, 4);
    c.setBrushColor(kBlue);
    c.polygon({{0, 0}, {5, 0}, {5, 5}});
    c.textOut(7, 8, QStringLiteral("ab"));
    // setPen and setBrushColor are not logged, so five calls give three entries, each carrying the
    // pen and brush in force when it was made.
    ASSERT_EQ(c.calls.size(), 3u);
    EXPECT_EQ(c.calls[0].op, QStringLiteral("line"));
    EXPECT_EQ(c.calls[0].args, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(c.calls[0].pen.width, 4);
    EXPECT_EQ(c.calls[1].brush.color, kBlue);
    EXPECT_EQ(c.calls[2].text, QStringLiteral("ab"));
    EXPECT_EQ(c.callsOf(QStringLiteral("polygon")).size(), 1u);
    EXPECT_FALSE(c.canReadPixels());
}

TEST(Canvas, HaloSurroundsTheGlyphsWithinItsWidth)
{
    const auto draw = [](int haloWidth) {
        QImage img = whiteImage(200, 80);
        QtImageCanvas c(&img);
        CanvasFont f;
        f.height = 40;
        f.color = kRed;
        c.setFont(f);
        // A halo colour of -1 with width 0 draws the plain text used as the reference.
        c.textOutHalo(20, 20, QStringLiteral("HI"), haloWidth > 0 ? kBlue : -1, haloWidth);
        c.suspend();
        return img;
    };
    const QImage plain = draw(0);
    const QImage haloed = draw(6);
    const QRect textBox = paintedBox(plain);
    const QRect haloBox = paintedBox(haloed);
    EXPECT_GT(countColor(haloed, kBlue), 0);
    EXPECT_GT(countColor(haloed, kRed), 0);
    EXPECT_EQ(countColor(plain, kBlue), 0);
    // The halo may spread at most 4 pixels beyond the plain text box, and it must cover that box
    // shrunk by 2 on every side.
    EXPECT_TRUE(textBox.adjusted(-4, -4, 4, 4).contains(haloBox));
    EXPECT_TRUE(haloBox.contains(textBox.adjusted(2, 2, -2, -2)));
    EXPECT_GT(haloBox.width(), textBox.width());
}

TEST(Canvas, RingsFillAsExclusiveOrAndClipLaterDrawing)
{
    const std::vector<std::vector<QPoint>> rings = {{{2, 2}, {30, 2}, {30, 30}, {2, 30}},
                                                    {{10, 10}, {22, 10}, {22, 22}, {10, 22}}};
    QImage img = whiteImage();
    QtImageCanvas c(&img);
    c.setBrush(CanvasBrush{kBlue, CanvasBrushStyle::Solid});
    // The two rings are passed separately, and filling them as exclusive or cuts the inner one out
    // as a hole.
    c.fillRings(rings);
    c.setClipRings(rings);
    c.setPen(CanvasPen{kRed, 1});
    c.line(0, 16, 59, 16);
    c.suspend();  // the clip survives reopening
    // The line at y 26 runs through the outer ring below the hole, so it is red at x 16 and
    // clipped at x 40.
    c.line(0, 26, 59, 26);
    c.clearClip();
    // After clearClip, the line at y 36, outside both rings, is drawn in full.
    c.line(0, 36, 59, 36);
    c.suspend();
    EXPECT_EQ(canvas_rgbToColor(img.pixel(6, 6)), kBlue);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(16, 14)), kWhite);  // the hole stays open
    EXPECT_EQ(canvas_rgbToColor(img.pixel(5, 16)), kRed);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(16, 16)), kWhite);  // clipped away in the hole
    EXPECT_EQ(canvas_rgbToColor(img.pixel(40, 16)), kWhite);  // and outside
    EXPECT_EQ(canvas_rgbToColor(img.pixel(16, 26)), kRed);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(40, 26)), kWhite);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(50, 36)), kRed);
}

TEST(Canvas, ImagesStretchByNearestPixelAndKeepTransparentPixels)
{
    QImage src(2, 2, QImage::Format_ARGB32);
    src.setPixel(0, 0, 0xFFFF0000);  // red
    src.setPixel(1, 0, 0xFF0000FF);  // blue
    src.setPixel(0, 1, 0x00000000);  // transparent
    src.setPixel(1, 1, 0xFF00FF00);  // green
    QImage img = whiteImage();
    {
        QtImageCanvas c(&img);
        // Each source pixel of the 2 by 2 image covers a 10 by 10 block of the 20 by 20 target.
        // Each opaque colour therefore counts 100 pixels, and the transparent pixel leaves its
        // block white.
        c.drawImage(10, 10, 30, 30, src);
    }
    EXPECT_EQ(countColor(img, kRed), 100);
    EXPECT_EQ(countColor(img, kBlue), 100);
    EXPECT_EQ(countColor(img, 0x00FF00), 100);
    EXPECT_EQ(canvas_rgbToColor(img.pixel(15, 25)), kWhite);
    EXPECT_EQ(paintedBox(img), QRect(10, 10, 20, 20));
    RecordingCanvas r;
    r.drawImage(1, 2, 3, 4, src);
    r.fillRings({{{0, 0}, {1, 0}, {1, 1}}});
    // The recorded drawImage holds the target box, then the source width and height; fillRings
    // holds the ring sizes, then the x, y pairs.
    EXPECT_EQ(r.calls[0].args, (std::vector<int>{1, 2, 3, 4, 2, 2}));
    EXPECT_EQ(r.calls[1].args, (std::vector<int>{3, 0, 0, 1, 0, 1, 1}));
}

TEST(Canvas, LabelMeasurerAgreesWithTheCanvas)
{
    CanvasTextMeasurer measurer;
    TMeasureFont mf;
    mf.name = QStringLiteral("Arial");
    mf.pixelHeight = 100;
    mf.bold = true;
    mf.charSpacingPixels = 3;
    QImage img = whiteImage();
    QtImageCanvas c(&img);
    CanvasFont f;
    f.height = 100;
    f.bold = true;
    f.charExtra = 3;
    c.setFont(f);
    // The measurer and the canvas font share height 100, bold and 3 pixels of spacing. "Schacht
    // 12" has 10 characters, so dropping the spacing narrows it by about 30.
    const double w = measurer.textWidthPixels(QStringLiteral("Schacht 12"), mf);
    EXPECT_NEAR(w, c.textExtent(QStringLiteral("Schacht 12")).width(), 1.0);
    mf.charSpacingPixels = 0;
    EXPECT_NEAR(w - measurer.textWidthPixels(QStringLiteral("Schacht 12"), mf), 10 * 3, 2);
}
