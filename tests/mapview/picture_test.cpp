// Picture decoding, bitmap rotation and fitting, the picture cache and picture drawing.
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/stringlist.h"
#include "foundation/strings.h"
#include "mapview/picture.h"
#include "mapview/picturecodec.h"
#include "platform/qtcanvas.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Tests for picture decoding, rotation, fitting, caching, drawing and file lookup, each run on a
// fresh fixture whose temporary folder holds the pictures and sidecars it writes. SetUp clears the
// picture cache, opens an environment level and routes debug messages into g_trace, so tests can
// check both what was drawn and what was traced. It also sets a 200 x 150 drawing area at scale 1
// in g. Drawing goes to recording canvases, which list each call with its integer arguments, or to
// image canvases whose pixels are read back. TearDown undoes each of these steps so no test sees
// another's cache, variables or size limit.
QStringList g_trace;
void collectTrace(const QString& module, int, const QString& text)
{
    // Only the picture module's messages are kept, so tests that count or search trace lines are
    // not thrown off by other modules.
    if (module == QLatin1String("geoPicture")) g_trace << text;
}

class Picture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        geoPicture_initialize();
        // Variables set by a test, such as fixjpgScale, live on this level and are dropped again
        // in TearDown.
        strings_pushEnvironmentLevel();
        g_trace.clear();
        debugMessage_setMessageCallback(collectTrace);
        g.screenMinX = 0;
        g.screenMinY = 0;
        // With scale 1 and a 150-pixel height, world y maps to pixel y as 150 minus y, which the
        // draw-by-name test relies on.
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 1;
        g.doDrawPics = true;
    }
    void TearDown() override
    {
        debugMessage_setMessageCallback(nullptr);
        strings_popEnvironmentLevel();
        // The size limit is process-wide, so a test that lowers it must not leave it lowered for
        // the next one.
        pictureCodec_setMaxPixels(kPictureDefaultMaxPixels);
        geoPicture_initialize();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // A picture in flat colour blocks written in the given format.
    QString writeImage(const QString& name, int w, int h, const char* format = nullptr)
    {
        // The top-left quarter is green and the rest red, so a decoder that swaps channels shows
        // up as a red pixel at (10, 10).
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(200, 40, 40));
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) img.setPixel(x, y, qRgb(20, 160, 60));
        const QString p = path(name);
        EXPECT_TRUE(img.save(p, format)) << p.toStdString();
        return p;
    }
    static void writeText(const QString& p, const QByteArray& bytes)
    {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
    TGeoSet g;
};

// ---- codecs -----------------------------------------------------------------------------------------

TEST_F(Picture, JpegDecodesAtEachDctScaleWithRoundedUpSize)
{
    const QString file = writeImage(QStringLiteral("a.jpg"), 101, 75, "JPG");
    struct Case {
        int denom, w, h;
    } cases[] = {{1, 101, 75}, {2, 51, 38}, {4, 26, 19}, {8, 13, 10}};
    for (const Case& c : cases) {
        QImage img;
        QString error;
        ASSERT_TRUE(pictureCodec_decodeJpeg(file, c.denom, img, &error)) << error.toStdString();
        EXPECT_EQ(img.size(), QSize(c.w, c.h)) << "1/" << c.denom;
        EXPECT_EQ(img.format(), QImage::Format_RGB32);
    }
    int w = 0, h = 0;
    // The size read from the header is the full size, whatever scale a later decode uses.
    ASSERT_TRUE(pictureCodec_jpegSize(file, w, h));
    EXPECT_EQ(QSize(w, h), QSize(101, 75));
    // Colours survive the decoder's channel order: the top-left block is green.
    QImage img;
    ASSERT_TRUE(pictureCodec_decodeJpeg(file, 1, img));
    const QRgb px = img.pixel(10, 10);
    EXPECT_GT(qGreen(px), 120);
    EXPECT_LT(qRed(px), 60);
}

TEST_F(Picture, DamagedJpegGivesAnErrorNotACrash)
{
    const QString file = writeImage(QStringLiteral("a.jpg"), 64, 48, "JPG");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    struct Case {
        const char* name;
        QByteArray content;
    } cases[] = {{"truncated.jpg", bytes.left(bytes.size() / 2)},
                 {"cut-in-scan.jpg", bytes.left(bytes.size() - 10)},
                 {"header-only.jpg", bytes.left(20)},
                 {"garbage.jpg", QByteArray("not a picture at all")},
                 {"empty.jpg", QByteArray()}};
    for (const Case& c : cases) {
        const QString p = path(QString::fromLatin1(c.name));
        writeText(p, c.content);
        QImage img;
        QString error;
        EXPECT_FALSE(pictureCodec_decodeJpeg(p, 2, img, &error)) << c.name;
        EXPECT_TRUE(img.isNull()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    QImage img;
    // A missing file fails the same way, without the optional error string.
    EXPECT_FALSE(pictureCodec_decodeJpeg(path(QStringLiteral("missing.jpg")), 1, img));
}

TEST_F(Picture, EveryDecoderRefusesImagesAboveTheSizeLimit)
{
    const QString jpg = writeImage(QStringLiteral("a.jpg"), 100, 80, "JPG");
    const QString png = writeImage(QStringLiteral("a.png"), 100, 80, "PNG");
    const QString bmp = writeImage(QStringLiteral("a.bmp"), 100, 80, "BMP");
    // One pixel under 100 x 80 makes every full-size decode too large.
    pictureCodec_setMaxPixels(100 * 80 - 1);
    QImage img;
    QString error;
    EXPECT_FALSE(pictureCodec_decodeJpeg(jpg, 1, img, &error));
    EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();
    // At 1/2 the JPEG decodes to 50 x 40 = 2000 pixels, so the limit applies to the decoded size,
    // not the file's.
    EXPECT_TRUE(pictureCodec_decodeJpeg(jpg, 2, img));  // 50 x 40 fits
    EXPECT_FALSE(pictureCodec_readImage(png, img));
    EXPECT_FALSE(pictureCodec_readImage(bmp, img));
    // The limit is inclusive: exactly 8000 pixels is accepted.
    pictureCodec_setMaxPixels(100 * 80);
    EXPECT_TRUE(pictureCodec_decodeJpeg(jpg, 1, img));
    EXPECT_TRUE(pictureCodec_readImage(png, img));
    EXPECT_EQ(img.size(), QSize(100, 80));
}

TEST_F(Picture, RotationSizesFollowTheFormula)
{
    const double pi = std::acos(-1.0);
    struct Case {
        int w, h;
        double deg;
        bool expand;
        int ew, eh;
    } cases[] = {{100, 50, 0, true, 100, 50},  {100, 50, 90, true, 50, 100}, {100, 50, 30, true, 112, 93},
                 {100, 50, 45, true, 106, 106}, {100, 50, -30, true, 112, 93}, {100, 50, 30, false, 100, 50},
                 {100, 50, 180, true, 100, 50}};
    for (const Case& c : cases) {
        TPictureBitmap b;
        b.image = QImage(c.w, c.h, QImage::Format_RGB32);
        b.image.fill(Qt::red);
        b.transparent = true;
        b.transparentColor = 0x123456;
        geoPicture_rotateBitmap(b, c.expand, 0xFF0000, c.deg * pi / 180);
        EXPECT_EQ(b.image.size(), QSize(c.ew, c.eh)) << c.deg;
        // Rotating must carry the transparency flag and key colour over unchanged.
        EXPECT_TRUE(b.transparent);
        EXPECT_EQ(b.transparentColor, 0x123456);
    }
    // At 90 degrees a 100 x 50 picture fills its 50 x 100 bitmap; at 30 degrees the corners keep the
    // fill colour (0x00BBGGRR blue) and the centre shows the picture.
    TPictureBitmap b;
    b.image = QImage(100, 50, QImage::Format_RGB32);
    b.image.fill(Qt::red);
    geoPicture_rotateBitmap(b, true, 0xFF0000, pi / 6);
    // The fill colour is given as 0x00BBGGRR, so 0xFF0000 is blue, while QImage pixels are
    // 0xAARRGGBB, so the same blue reads back as 0x0000FF.
    EXPECT_EQ(b.image.pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(b.image.pixel(111, 92) & 0xFFFFFF, 0x0000FFu);
    // (56, 46) is the centre of the 112 x 93 box, which always lies inside the turned picture.
    EXPECT_EQ(b.image.pixel(56, 46) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(Picture, FitKeepsTheAspectAndCentres)
{
    struct Case {
        int cw, ch, bw, bh;
        double zoom;
        std::vector<int> box;
    } cases[] = {{200, 100, 50, 50, 1.0, {50, 0, 150, 100}},   {200, 100, 100, 25, 1.0, {0, 25, 200, 75}},
                 {200, 100, 200, 100, 1.0, {0, 0, 200, 100}}, {200, 100, 50, 50, 0.5, {75, 25, 125, 75}},
                 {200, 100, 50, 50, 1.0005, {50, 0, 150, 100}}};
    for (const Case& c : cases) {
        RecordingCanvas canvas(QSize(c.cw, c.ch));
        QImage bitmap(c.bw, c.bh, QImage::Format_RGB32);
        bitmap.fill(Qt::gray);
        pictureDraw_fitBitmapToImage(canvas, bitmap, false, c.zoom);
        const auto calls = canvas.callsOf(QStringLiteral("drawImage"));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(std::vector<int>(calls[0].args.begin(), calls[0].args.begin() + 4), c.box)
            << c.bw << "x" << c.bh << " zoom " << c.zoom;
    }
    // With halftone the bitmap is resampled to the rectangle first: a checkerboard turns mid-grey.
    RecordingCanvas canvas(QSize(20, 20));
    QImage board(80, 80, QImage::Format_RGB32);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) board.setPixel(x, y, ((x + y) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    pictureDraw_fitBitmapToImage(canvas, board, true, 1.0);
    const auto calls = canvas.callsOf(QStringLiteral("drawImage"));
    ASSERT_EQ(calls.size(), 1u);
    // Arguments 4 and 5 are the size of the image handed to the canvas: 20 x 20 shows the 80 x 80
    // board was resampled to the target before drawing.
    EXPECT_EQ(calls[0].args[4], 20);
    EXPECT_EQ(calls[0].args[5], 20);
}

// ---- cache rules ------------------------------------------------------------------------------------

TEST_F(Picture, JpegScaleChoiceAndFixjpgScale)
{
    struct Case {
        int pw, ph, w, h;
        const char* fix;
        int scale;
    } cases[] = {
        // The coarsest scale at which the picture still exceeds the target: 500 x 375 > 400 x 300.
        {4000, 3000, 400, 300, "", 8},   {4000, 3000, 499, 374, "", 8},   {4000, 3000, 500, 300, "", 4},
        {4000, 3000, 400, 375, "", 4},   {4000, 3000, 999, 749, "", 4},   {4000, 3000, 999, 750, "", 2},
        {4000, 3000, -400, -300, "", 8}, {4000, 3000, 2000, 1000, "", 1}, {4000, 3000, 1999, 1499, "", 2},
        {0, 0, 10, 10, "", 1},           {4000, 3000, 3000, 3000, "2", 2}, {4000, 3000, 3000, 3000, "1", 1},
        {4000, 3000, 1999, 1499, "3", 2}, {4000, 3000, 1999, 1499, "4", 4}, {4000, 3000, 3000, 3000, "4", 4},
        {4000, 3000, 3000, 3000, "8", 8}, {4000, 3000, 3000, 3000, "08", 4}, {4000, 3000, 999, 750, "8", 8},
        {4000, 3000, 100, 100, "2", 8},
    };
    // Worked row: 4000 x 3000 into 999 x 750 is 2, because at 1/4 the 750 height only equals the
    // target and must exceed it.
    for (const Case& c : cases)
        EXPECT_EQ(geoPicture_chooseJpgScale(c.pw, c.ph, c.w, c.h, QString::fromLatin1(c.fix)), c.scale)
            << c.pw << "x" << c.ph << " into " << c.w << "x" << c.h << " fix=" << c.fix;
}

TEST_F(Picture, CachedJpegIsReusedUnlessFixjpgScaleIsSet)
{
    writeImage(QStringLiteral("a.jpg"), 400, 300, "JPG");
    QString file;
    int w = 0, h = 0;
    const int index = geoPicture_getPictureIndex(g, path(QStringLiteral("a.jpg")), file, w, h, QString());
    ASSERT_GE(index, 0);
    const QImage first = geoPicture_getJpg(index, 400, 300);
    ASSERT_EQ(first.size(), QSize(400, 300));
    // The same cache key means the held QImage is returned again, not decoded anew.
    EXPECT_EQ(geoPicture_getJpg(index, 400, 300).cacheKey(), first.cacheKey());
    // A coarser one is enough for a smaller target; the finer one held is kept.
    EXPECT_EQ(geoPicture_getJpg(index, 40, 30).cacheKey(), first.cacheKey());
    EXPECT_EQ(geoPicture_heldImageCount(), 1);

    strings_setEnvironmentVariable(QStringLiteral("fixjpgScale"), QStringLiteral("8"));
    const QImage eighth = geoPicture_getJpg(index, 400, 300);
    // A scale of 8 gives 400/8 = 50 and 300/8 = 37.5, rounded up to 38.
    EXPECT_EQ(eighth.size(), QSize(50, 38));
    const QImage again = geoPicture_getJpg(index, 400, 300);
    EXPECT_EQ(again.size(), QSize(50, 38));
    // With the fix variable set, each call decodes again, so the cache key changes even though the
    // size does not.
    EXPECT_NE(again.cacheKey(), eighth.cacheKey());
}

TEST_F(Picture, CachedJpegAtACoarserScaleIsDecodedAgainForALargerTarget)
{
    writeImage(QStringLiteral("a.jpg"), 400, 300, "JPG");
    QString file;
    int w = 0, h = 0;
    const int index = geoPicture_getPictureIndex(g, path(QStringLiteral("a.jpg")), file, w, h, QString());
    // Before the first load the size is unknown, so the scale is 1 and the full 400 x 300 is
    // decoded.
    ASSERT_EQ(geoPicture_getJpg(index, 400, 300).size(), QSize(400, 300));  // learns the size
    EXPECT_EQ(geoPicture_getJpg(index, 40, 30).size(), QSize(400, 300));
    // Clearing the cache makes the next lookup read the size from the sidecar instead of decoding.
    geoPicture_initialize();
    const int index2 = geoPicture_getPictureIndex(g, path(QStringLiteral("a.jpg")), file, w, h, QString());
    EXPECT_EQ(QSize(w, h), QSize(400, 300));  // from the sidecar written by the first load
    EXPECT_EQ(geoPicture_getJpg(index2, 40, 30).size(), QSize(50, 38));
    // 50 x 38 held is too small for 90 x 70, so it is decoded again at 1/4 as 100 x 75.
    EXPECT_EQ(geoPicture_getJpg(index2, 90, 70).size(), QSize(100, 75));
    // Going back to the small target keeps the finer 100 x 75 rather than decoding a coarser one.
    EXPECT_EQ(geoPicture_getJpg(index2, 40, 30).size(), QSize(100, 75));
    EXPECT_EQ(geoPicture_getJpg(index2, 150, 100).size(), QSize(200, 150));
    EXPECT_EQ(geoPicture_getJpg(index2, 300, 200).size(), QSize(400, 300));
}

// ---- drawing ----------------------------------------------------------------------------------------

TEST_F(Picture, WideTargetsAreDrawnInTileColumnsOnlyWhenCopied)
{
    QImage src(20, 10, QImage::Format_RGB32);
    src.fill(Qt::blue);
    struct Case {
        double angle;
        int color;
        bool force;
        size_t draws;
    } cases[] = {{0.0, -1, false, 1}, {0.01, -1, false, 2}, {0.0, 0xFF0000, false, 2}, {0.001, -1, false, 1},
                 {0.0, -1, true, 1}};
    for (const Case& c : cases) {
        RecordingCanvas canvas(QSize(9100, 20));
        drawJpg(canvas, 0, 0, 9000, 10, src, c.color, c.force, c.angle);
        const auto calls = canvas.callsOf(QStringLiteral("drawImage"));
        EXPECT_EQ(calls.size(), c.draws) << "angle " << c.angle << " force " << c.force;
        if (calls.size() == 1) {
            // The last two arguments are the source size, 20 x 10, so the single draw stretches
            // the source unchanged.
            EXPECT_EQ(calls[0].args, (std::vector<int>{0, 0, 9000, 10, 20, 10}));
        }
    }
    // Forced copy of a source wider than the target: two destination tiles of 4500 pixels side by
    // side (a narrower source is copied once at its own size and stretched).
    QImage wide(9100, 4, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    RecordingCanvas canvas(QSize(9100, 20));
    drawPng(canvas, 0, 0, 9000, 10, wide, -1, true, 0);
    const auto calls = canvas.callsOf(QStringLiteral("drawImage"));
    ASSERT_EQ(calls.size(), 2u);
    // The first tile ends at 4500, where the second begins, so the tiles meet without gap or
    // overlap.
    EXPECT_EQ(std::vector<int>(calls[0].args.begin(), calls[0].args.begin() + 4), (std::vector<int>{0, 0, 4500, 10}));
    EXPECT_EQ(std::vector<int>(calls[1].args.begin(), calls[1].args.begin() + 4),
              (std::vector<int>{4500, 0, 9000, 10}));
}

// An image canvas that records the box of every image it draws and may keep its size to itself: the
// picture routines then draw every tile, clipped to the image.
class BoxRecordingCanvas : public QtImageCanvas {
public:
    BoxRecordingCanvas(QImage* image, bool givesSize) : QtImageCanvas(image), m_givesSize(givesSize) { }
    // An empty size keeps the drawing code from knowing the surface bounds, so no tile can be
    // skipped; this gives the reference to compare against.
    QSize size() const override { return m_givesSize ? QtImageCanvas::size() : QSize(); }
    void drawImage(int left, int top, int right, int bottom, const QImage& image) override
    {
        // Boxes are stored as left, top, width and height from the right and bottom edges passed
        // in.
        boxes.push_back(QRect(left, top, right - left, bottom - top));
        QtImageCanvas::drawImage(left, top, right, bottom, image);
    }
    std::vector<QRect> boxes;

private:
    bool m_givesSize;
};

TEST_F(Picture, TurnedLargeTargetsDrawOnlyTheTilesThatMeetTheSurfaceAndLookTheSame)
{
    // Columns in six colours, blue among them; no pixel has the key colour of turned bitmaps.
    QImage src(120, 4, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(200, 40, 40), qRgb(20, 160, 60), qRgb(0, 0, 255),
                            qRgb(240, 200, 0), qRgb(90, 0, 120),  qRgb(0, 120, 200)};
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            src.setPixel(x, y, colours[(x / 7) % 6]);
    // Four degrees in radians.
    const double turn = 4 * std::acos(-1.0) / 180;
    const int blue = 0xFF0000;
    // A strip of three 4000-pixel tiles, (0, 0)-(12000, 40) or (0, 0)-(40, 12000), seen through a
    // 300 x 200 window at (ox, oy). Turned by 4 degrees, each tile is a band through a 3993 x 320 box
    // (320 x 3993 upright) centred on its tile, rising to the right: x 4-3997, 4004-7997 and
    // 8004-11997, y -140-180 for the lying strip.
    struct Case {
        const char* what;
        int right, bottom;
        int color;
        int ox, oy;
        size_t drawn;
        bool visible;
    } cases[] = {
        {"window on the middle tile", 12000, 40, -1, 5850, -80, 1, true},
        {"band of the middle tile away from its unturned place", 12000, 40, -1, 7600, -200, 1, true},
        {"window across the boxes of two tiles", 12000, 40, -1, 7850, -200, 2, true},
        {"window beside the boxes", 12000, 40, -1, 5850, 200, 0, false},
        {"upright strip", 40, 12000, -1, -150, 5850, 1, true},
        {"with a transparent colour", 12000, 40, blue, 7600, -200, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage full(300, 200, QImage::Format_RGB32);
        full.fill(Qt::white);
        // A second copy of the white surface, so the culled drawing can be compared pixel by pixel
        // with the full one.
        QImage image = full;
        BoxRecordingCanvas everyTile(&full, false);
        // Shifting the strip by -ox, -oy puts world point (ox, oy) at the window's top-left pixel.
        drawPng(everyTile, -c.ox, -c.oy, c.right - c.ox, c.bottom - c.oy, src, c.color, false, turn);
        // suspend lets the canvas finish painting into the QImage before its pixels are read.
        everyTile.suspend();
        BoxRecordingCanvas canvas(&image, true);
        drawPng(canvas, -c.ox, -c.oy, c.right - c.ox, c.bottom - c.oy, src, c.color, false, turn);
        canvas.suspend();
        // Without a size every one of the three tiles is drawn, whatever the window.
        EXPECT_EQ(everyTile.boxes.size(), 3u);
        EXPECT_EQ(canvas.boxes.size(), c.drawn);
        for (const QRect& box : canvas.boxes)
            EXPECT_TRUE(box.intersects(full.rect()));
        // What the surface shows is what drawing every tile shows.
        int differing = 0, painted = 0;
        for (int y = 0; y < full.height(); ++y)
            for (int x = 0; x < full.width(); ++x) {
                if (image.pixel(x, y) != full.pixel(x, y))
                    ++differing;
                if (full.pixel(x, y) != qRgb(255, 255, 255))
                    ++painted;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(painted > 0, c.visible) << painted << " pixels painted";
    }
}

TEST_F(Picture, TransparentColourIsDroppedAboveTheAreaLimit)
{
    // The source is entirely the key colour: drawn transparent it leaves the green surface as it is.
    const int red = 0x0000FF;
    QImage src(10, 10, QImage::Format_RGB32);
    src.fill(QColor(255, 0, 0));
    struct Case {
        bool jpg;
        int w, h;
        bool transparent;
    } cases[] = {{true, 1200, 1000, false}, {true, 1000, 1000, true}, {false, 708, 708, false},
                 {false, 707, 707, true}};
    for (const Case& c : cases) {
        QImage surface(c.w, c.h, QImage::Format_RGB32);
        surface.fill(QColor(0, 255, 0));
        QtImageCanvas canvas(&surface);
        if (c.jpg)
            drawJpg(canvas, 0, 0, c.w - 1, c.h - 1, src, red, false, 0);
        else
            drawPng(canvas, 0, 0, c.w - 1, c.h - 1, src, red, false, 0);
        canvas.suspend();
        // canvas_rgbToColor gives 0x00BBGGRR, so 0x00FF00 is the untouched green surface and
        // 0x0000FF is the red source drawn over it.
        EXPECT_EQ(canvas_rgbToColor(surface.pixel(c.w / 2, c.h / 2)), c.transparent ? 0x00FF00 : red)
            << (c.jpg ? "jpg " : "png ") << c.w << "x" << c.h;
    }
}

TEST_F(Picture, RotatedBitmapLeavesItsCornersTransparent)
{
    QImage surface(200, 200, QImage::Format_RGB32);
    surface.fill(QColor(0, 255, 0));
    QtImageCanvas canvas(&surface);
    TPictureBitmap b;
    b.image = QImage(100, 50, QImage::Format_RGB32);
    b.image.fill(QColor(0, 0, 255));
    // Colour -1 gives no key colour, yet the corners of the turned 112 x 93 box must still leave
    // the surface as it is.
    drawRotatedBitmap(canvas, 100, 100, -1, b, std::acos(-1.0) / 6);
    canvas.suspend();
    // The blue picture read back in 0x00BBGGRR order.
    EXPECT_EQ(canvas_rgbToColor(surface.pixel(100, 100)), 0xFF0000);
    EXPECT_EQ(canvas_rgbToColor(surface.pixel(100 - 55, 100 - 45)), 0x00FF00);  // a corner of the 112 x 93 box
    EXPECT_EQ(canvas_rgbToColor(surface.pixel(10, 10)), 0x00FF00);
}

TEST_F(Picture, DrawByNameFitsThePictureAndDrawsAnOutlineWhenPicturesAreOff)
{
    writeImage(QStringLiteral("p.png"), 20, 10, "PNG");
    RecordingCanvas canvas;
    // World (10, 20)-(110, 120) is pixels (10, 30)-(110, 130): a 100 x 100 box, the 2:1 picture centred.
    geoPicture_drawPictureByName(g, canvas, path(QStringLiteral("p.png")), 10, 20, 110, 120, 0);
    auto calls = canvas.callsOf(QStringLiteral("drawImage"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<int>{10, 55, 110, 105, 20, 10}));
    // A successful draw counts on the cache entry.
    EXPECT_EQ(geoPicture_cache()[0].drawCounter, 1);

    g.doDrawPics = false;
    RecordingCanvas outline;
    geoPicture_drawPictureByName(g, outline, path(QStringLiteral("p.png")), 10, 20, 110, 120, 0);
    EXPECT_TRUE(outline.callsOf(QStringLiteral("drawImage")).empty());
    // With pictures off, the box is outlined with four lines and nothing is decoded or drawn.
    EXPECT_EQ(outline.callsOf(QStringLiteral("line")).size(), 4u);

    // Zero height, or a missing file: nothing.
    g.doDrawPics = true;
    RecordingCanvas none;
    geoPicture_drawPictureByName(g, none, path(QStringLiteral("p.png")), 10, 20, 110, 20, 0);
    geoPicture_drawPictureByName(g, none, path(QStringLiteral("missing.png")), 10, 20, 110, 120, 0);
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(Picture, TruncatedJpegByNameIsTriedThreeTimesAndDrawsNothing)
{
    const QString file = writeImage(QStringLiteral("t.jpg"), 64, 48, "JPG");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.resize(f.size() / 2);
    f.close();
    // The sidecar supplies the size, so drawing goes ahead to decode and meets the truncated data.
    writeText(path(QStringLiteral("t.grf")), "pw=64\r\nph=48\r\n");
    RecordingCanvas canvas;
    geoPicture_drawPictureByName(g, canvas, file, 10, 20, 110, 120, 0);
    EXPECT_TRUE(canvas.calls.empty());
    // The decode fails and is tried three times, each attempt leaving one trace line.
    EXPECT_EQ(g_trace.filter(QStringLiteral("geoPicture_drawJpg exception")).size(), 3);
    // After the draw, the JPEG error count reads zero.
    EXPECT_EQ(geoPicture_jpgErrorCount(), 0);
}

TEST_F(Picture, TrimmingStartsAtTheFiftyFirstImage)
{
    for (int i = 0; i < 51; ++i) writeImage(QStringLiteral("p%1.png").arg(i), 2, 2, "PNG");
    RecordingCanvas canvas;
    for (int i = 0; i < 50; ++i)
        drawPicture(g, canvas, path(QStringLiteral("p%1.png").arg(i)), 10, 20, 110, 120, 0);
    EXPECT_EQ(geoPicture_heldImageCount(), 50);
    EXPECT_FALSE(geoPicture_cache()[0].png.isNull());
    drawPicture(g, canvas, path(QStringLiteral("p50.png")), 10, 20, 110, 120, 0);
    EXPECT_EQ(geoPicture_heldImageCount(), 50);
    // The fifty-first draw frees the least recently drawn entry, the first one, keeping the held
    // count at 50.
    EXPECT_TRUE(geoPicture_cache()[0].png.isNull());
    // The freed entry's overall draw counter is reset along with its image.
    EXPECT_EQ(geoPicture_cache()[0].overAllDrawCounter, 0);
    EXPECT_FALSE(geoPicture_cache()[1].png.isNull());
    EXPECT_EQ(canvas.callsOf(QStringLiteral("drawImage")).size(), 51u);
    // Drawn again, the first is decoded anew and the next least recently drawn goes.
    drawPicture(g, canvas, path(QStringLiteral("p0.png")), 10, 20, 110, 120, 0);
    EXPECT_FALSE(geoPicture_cache()[0].png.isNull());
    EXPECT_TRUE(geoPicture_cache()[1].png.isNull());
    EXPECT_EQ(geoPicture_heldImageCount(), 50);
    // Entries are kept for every name; only their decoded images are dropped, so the cache has 51
    // entries for 50 images.
    EXPECT_EQ(geoPicture_cache().size(), 51u);
}

// ---- lookup and sidecar -----------------------------------------------------------------------------

TEST_F(Picture, SidecarGetsTheSizeAndKeepsItsOtherLines)
{
    writeImage(QStringLiteral("s.png"), 6, 4, "PNG");
    writeText(path(QStringLiteral("s.grf")), "pw=1\r\nph=1\r\ntransparentColor=255\r\nfoo=bar\r\n");
    QString file;
    int w = 0, h = 0;
    const int index = geoPicture_getPictureIndex(g, path(QStringLiteral("s.png")), file, w, h, QString());
    // Until the picture is decoded, the size comes from the sidecar's pw and ph.
    EXPECT_EQ(QSize(w, h), QSize(1, 1));
    EXPECT_EQ(geoPicture_cache()[index].transparentColor, 255);
    ASSERT_FALSE(geoPicture_getPng(index).isNull());
    EXPECT_EQ(geoPicture_cache()[index].picWidth, 6);
    EXPECT_EQ(geoPicture_cache()[index].picHeight, 4);
    // Decoding rewrites pw and ph with the real size and keeps the other lines and their order,
    // with CRLF endings.
    EXPECT_EQ(ansi_readFile(path(QStringLiteral("s.grf"))),
              QStringLiteral("pw=6\r\nph=4\r\ntransparentColor=255\r\nfoo=bar\r\n"));

    // A new sidecar for a picture without one; none for a file that does not decode.
    writeImage(QStringLiteral("n.bmp"), 3, 5, "BMP");
    writeText(path(QStringLiteral("bad.png")), "no picture");
    const int n = geoPicture_getPictureIndex(g, path(QStringLiteral("n.bmp")), file, w, h, QString());
    const int bad = geoPicture_getPictureIndex(g, path(QStringLiteral("bad.png")), file, w, h, QString());
    // The lookup for the undecodable file leaves the size at 0 x 0.
    EXPECT_EQ(QSize(w, h), QSize(0, 0));
    EXPECT_FALSE(geoPicture_getPicture(n).isNull());
    EXPECT_TRUE(geoPicture_getPng(bad).isNull());
    EXPECT_EQ(ansi_readFile(path(QStringLiteral("n.grf"))), QStringLiteral("pw=3\r\nph=5\r\n"));
    // A file that does not decode gets no sidecar.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("bad.grf"))));
}

// A disk that fills up while the sidecar takes the new size: it keeps its old bytes and the trace
// says why; the picture is drawn at its decoded size all the same.
TEST_F(Picture, AFullDiskKeepsTheSidecarAndSaysWhy)
{
    writeImage(QStringLiteral("full.png"), 6, 4, "PNG");
    QByteArray before = "pw=1\r\nph=1\r\n";
    // The sidecar grows past 5000 bytes so that rewriting it cannot fit under the 4096-byte limit
    // below.
    for (int i = 0; before.size() < 5000; ++i)
        before += "note" + QByteArray::number(i) + "=kept\r\n";
    const QString grf = path(QStringLiteral("full.grf"));
    writeText(grf, before);
    QString file;
    int w = 0, h = 0;
    const int index = geoPicture_getPictureIndex(g, path(QStringLiteral("full.png")), file, w, h, QString());
    {
        testfaults::FileSizeLimit limit(4096);
        // The decode succeeds although the sidecar write fails inside this scope.
        ASSERT_FALSE(geoPicture_getPng(index).isNull());
    }
    EXPECT_EQ(geoPicture_cache()[index].picWidth, 6);
    // The failed write must leave the old sidecar byte for byte, not truncated.
    EXPECT_EQ(readFileBytes(grf), before);
    EXPECT_TRUE(g_trace.contains(QStringLiteral("  sidecar not written: Cannot write file \"%1\". %2")
                                     .arg(grf, testfaults::FileSizeLimit::errorText())))
        << g_trace.join(u'\n').toStdString();
}

TEST_F(Picture, LookupMakesOneEntryPerNameAlsoForMissingFiles)
{
    QString file;
    int w = 7, h = 7;
    // A missing file still gets an entry, index 0, and sets the size to 0 x 0, overwriting the 7s.
    EXPECT_EQ(geoPicture_getPictureIndex(g, QStringLiteral("nowhere/x.png"), file, w, h, QString()), 0);
    EXPECT_EQ(QSize(w, h), QSize(0, 0));
    // The same name finds its existing entry instead of adding one.
    EXPECT_EQ(geoPicture_getPictureIndex(g, QStringLiteral("nowhere/x.png"), file, w, h, QString()), 0);
    EXPECT_EQ(geoPicture_getPictureIndex(g, QStringLiteral("nowhere/y.png"), file, w, h, QString()), 1);
    // A missing file records a file date of 0.
    EXPECT_EQ(geoPicture_cache()[0].fileDate, 0);
    // Found later through the base folder: the entry takes the file.
    QDir(dir.path()).mkpath(QStringLiteral("nowhere"));
    writeImage(QStringLiteral("nowhere/x.png"), 2, 2, "PNG");
    // With the base folder given, the relative name now resolves, and the existing entry, still
    // index 0, takes the full path.
    EXPECT_EQ(geoPicture_getPictureIndex(g, QStringLiteral("nowhere/x.png"), file, w, h, dir.path()), 0);
    EXPECT_EQ(file, path(QStringLiteral("nowhere/x.png")));
    EXPECT_EQ(geoPicture_cache()[0].fullFilename, file);
}

TEST_F(Picture, NameVariantsAreFoundInTheSearchFolders)
{
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    writeText(path(QStringLiteral("Schacht Ae.jpg")), "x");
    writeText(path(QStringLiteral("sub/schacht_oe_1_jpg")), "x");
    writeText(path(QStringLiteral("kanal_3_png")), "x");
    struct Case {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("Schacht \u00C4.jpg"), path(QStringLiteral("Schacht Ae.jpg"))},
        // The folder separator is kept: the name stays in its folder.
        {QStringLiteral("sub/Schacht \u00D6 1.JPG"), path(QStringLiteral("sub/schacht_oe_1_jpg"))},
        {QStringLiteral("sub\\Schacht \u00D6 1.JPG"), path(QStringLiteral("sub/schacht_oe_1_jpg"))},
        {QStringLiteral("Kanal 3.png"), path(QStringLiteral("kanal_3_png"))},
        {QStringLiteral("other.png"), QStringLiteral("other.png")},
    };
    for (const Case& c : cases) {
        QString result;
        geoPicture_resolvePictureFile(c.name, dir.path(), result);
        EXPECT_EQ(result, c.expected) << c.name.toStdString();
    }
    QString result;
    // Without a base folder no variant is searched for and the name stays as given.
    geoPicture_resolvePictureFile(QStringLiteral("Kanal 3.png"), QString(), result);
    EXPECT_EQ(result, QStringLiteral("Kanal 3.png"));
    // Through the lookup with a base folder.
    QString file;
    int w = 0, h = 0;
    geoPicture_getPictureFileInfo(g, QStringLiteral("Schacht \u00C4.jpg"), file, w, h, dir.path());
    EXPECT_EQ(file, path(QStringLiteral("Schacht Ae.jpg")));
}

TEST_F(Picture, TraceShowsTheNameAsWrittenNotTheExpandedVariable)
{
    writeImage(QStringLiteral("v.png"), 4, 4, "PNG");
    strings_setEnvironmentVariable(QStringLiteral("INSPEX_PIC_SECRET"), dir.path());
    RecordingCanvas canvas;
    // The name is written with an environment variable that expands to the temporary folder.
    drawPicture(g, canvas, QStringLiteral("$(INSPEX_PIC_SECRET)/v.png"), 10, 20, 110, 120, 0);
    EXPECT_EQ(canvas.callsOf(QStringLiteral("drawImage")).size(), 1u);  // found through the variable
    ASSERT_FALSE(g_trace.isEmpty());
    // No trace line may show the expanded folder; the name appears only as written.
    for (const QString& line : g_trace) EXPECT_FALSE(line.contains(dir.path())) << line.toStdString();
    EXPECT_FALSE(g_trace.filter(QStringLiteral("$(INSPEX_PIC_SECRET)/v.png")).isEmpty());
}

}  // namespace
