// Raster images: placing by sidecar, world file or view; the sidecar; JPEG decoding scales, release
// and drawing.
#include "foundation/ansi.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "mapview/geographics.h"
#include "mapview/picturecodec.h"
#include "mapview/rasterimages.h"
#include "platform/canvas.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace {

// Fixture for every test: a fresh temporary folder for images, sidecars and world files, and a
// view g that tests move or zoom. The raster list is global, so SetUp and TearDown reset it around
// each test.
class Raster : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Starts each test from an empty raster list, even if an earlier test stopped midway.
        geoRaster_initialize();
        // A 200 x 150 pixel view of the world rectangle (0, 0) - (200, 150).
        g.screenMinX = 0;
        g.screenMinY = 0;
        // With the origin at 0 and scalePixelToMeter at 1, a world unit is one pixel, so the
        // expected extents below can be read as pixels of the 200 x 150 view. World y grows upward
        // and screen y downward: y = 50 maps to row 100.
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 1;
    }
    void TearDown() override
    {
        // Frees decoded images and empties the list before re-initializing. Print mode is switched
        // off so a test that changes it cannot affect the next.
        geoRaster_freeRasters();
        geoRaster_initialize();
        geoGraphics_setPrintMode(false, 0);
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Uses EXPECT rather than ASSERT because a gtest ASSERT can only be used in a function
    // returning void. A failed save is reported, but the path is still returned.
    QString writeImage(const QString& name, int w, int h, const char* format)
    {
        QImage img(w, h, QImage::Format_RGB32);
        // A flat colour keeps the PNG, BMP and JPEG files decodable. The tests depend only on the
        // pixel size.
        img.fill(QColor(30, 90, 200));
        const QString p = path(name);
        EXPECT_TRUE(img.save(p, format)) << p.toStdString();
        return p;
    }
    // A sidecar with an extent and lines of other keys, of at least `size` bytes.
    static QByteArray sidecarWithNotes(qsizetype size)
    {
        // The four extent keys come first, then note lines pad the file to a size threshold.
        QByteArray bytes = "xl=1\r\nyl=2\r\nxh=3\r\nyh=4\r\n";
        // Lines are added until the size is reached, so the result can pass size by up to one
        // line. With 5000 it is larger than the 4096-byte limit of the full-disk test.
        for (int i = 0; bytes.size() < size; ++i)
            bytes += "note" + QByteArray::number(i) + "=kept\r\n";
        return bytes;
    }
    void writeText(const QString& name, const QByteArray& bytes)
    {
        // Opening WriteOnly truncates the file, so a case can replace a file written by an earlier
        // case.
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString readText(const QString& name) const { return ansi_readFile(path(name)); }
    // Uses at() so a test that expects a layer that was never added throws instead of reading past
    // the vector.
    static std::vector<double> extentOf(int index)
    {
        const TRasterLayer& r = geoRaster_rasterLayers.at(size_t(index));
        // Same order as the sidecar keys: left, bottom, right, top in world units.
        return {r.xl, r.yl, r.xh, r.yh};
    }
    static void expectExtent(int index, std::vector<double> expected, const std::string& what)
    {
        const std::vector<double> e = extentOf(index);
        // Compares within 1e-9 because extents come from floating-point products and divisions.
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(e[i], expected[i], 1e-9) << what << " coordinate " << i;
    }
    QTemporaryDir dir;
    TGeoSet g;
};

// Writes the six world-file lines in the usual order A, D, B, E, C, F: x pixel size, two rotation
// terms, y pixel size, and the centre of the upper-left pixel. Seventeen significant digits keep
// each double exact when read back.
QByteArray worldFile(double a, double d, double b, double e, double c, double f)
{
    return QStringLiteral("%1\r\n%2\r\n%3\r\n%4\r\n%5\r\n%6\r\n")
        .arg(a, 0, 'g', 17)
        .arg(d, 0, 'g', 17)
        .arg(b, 0, 'g', 17)
        .arg(e, 0, 'g', 17)
        .arg(c, 0, 'g', 17)
        .arg(f, 0, 'g', 17)
        .toLatin1();
}

// ---- world files ------------------------------------------------------------------------------------

TEST_F(Raster, WorldFileMaths)
{
    // Each case writes one world file for a 1000 x 800 pixel image. The extent runs from the outer
    // edge of the upper-left pixel, half a pixel before C and F.
    struct Case {
        const char* name;
        QByteArray text;
        bool ok;
        // Worked: A = 0.5 and C = 600000.25 give left 600000.25 - 0.25 = 600000 and right 600000 +
        // 1000 × 0.5 = 600500. E = -0.5 and F = 200000.25 give top 200000.5 and bottom 200000.5 -
        // 800 × 0.5 = 199600.5. With negative A the edges are swapped, so xl stays below xh.
        std::vector<double> extent;  // for a 1000 x 800 image
    } cases[] = {
        {"usual, y size negative", worldFile(0.5, 0, 0, -0.5, 600000.25, 200000.25), true,
         {600000, 199600.5, 600500, 200000.5}},
        {"y size positive", worldFile(0.5, 0, 0, 0.5, 10.25, 20.25), true, {10, 20, 510, 420}},
        {"x size negative", worldFile(-2, 0, 0, -1, 100, 50), true, {-1899, -749.5, 101, 50.5}},
        {"comma decimals and spaces", QByteArray(" 0,5\r\n0\r\n0\r\n-0,5 \r\n600000,25\r\n200000,25\r\nextra\r\n"), true,
         {600000, 199600.5, 600500, 200000.5}},
        {"rotation term D", worldFile(0.5, 0.01, 0, -0.5, 0, 0), false, {}},
        {"rotation term B", worldFile(0.5, 0, -0.01, -0.5, 0, 0), false, {}},
        {"zero x size", worldFile(0, 0, 0, -0.5, 0, 0), false, {}},
        {"zero y size", worldFile(0.5, 0, 0, 0, 0, 0), false, {}},
        {"five lines", QByteArray("0.5\r\n0\r\n0\r\n-0.5\r\n1\r\n"), false, {}},
        {"not a number", QByteArray("0.5\r\n0\r\n0\r\n-0.5\r\nabc\r\n1\r\n"), false, {}},
    };
    for (const Case& c : cases) {
        // Empties the list so the layer under test is always index 0 and carries no extent from
        // the previous case.
        geoRaster_freeRasters();
        // A default layer has a NaN extent, which is what a failed read must leave behind.
        TRasterLayer r;
        r.picturePixelWidth = 1000;
        r.picturePixelHeight = 800;
        geoRaster_rasterLayers.push_back(r);
        writeText(QStringLiteral("w.tfw"), c.text);
        // Lines after the sixth are ignored, commas count as decimal points and surrounding spaces
        // are trimmed. Any nonzero rotation term, a zero pixel size, fewer than six lines or a
        // non-number makes the read fail.
        EXPECT_EQ(geoRaster_readWorldFile(0, path(QStringLiteral("w.tfw"))), c.ok) << c.name;
        if (c.ok)
            expectExtent(0, c.extent, c.name);
        else
            EXPECT_TRUE(std::isnan(geoRaster_rasterLayers[0].xl)) << c.name;
    }
    // Without a pixel size a world file cannot place the image; a missing file fails as well.
    geoRaster_rasterLayers[0].picturePixelWidth = 0;
    // Uses the layer left by the last case, with its width now 0.
    writeText(QStringLiteral("w.tfw"), worldFile(1, 0, 0, -1, 0, 0));
    EXPECT_FALSE(geoRaster_readWorldFile(0, path(QStringLiteral("w.tfw"))));
    EXPECT_FALSE(geoRaster_readWorldFile(0, path(QStringLiteral("missing.tfw"))));
    // Index 5 does not exist in the one-layer list, so the call returns false.
    EXPECT_FALSE(geoRaster_readWorldFile(5, path(QStringLiteral("w.tfw"))));
}

// The image has no sidecar, so adding it reads the world file, decodes the PNG at once (isLoaded)
// and saves the placement to plan.grf. Coordinates get three decimals, the angle six, and the
// pixel size is included.
TEST_F(Raster, AddedPngIsPlacedByItsWorldFileAndGetsASidecar)
{
    writeImage(QStringLiteral("plan.png"), 1000, 800, "PNG");
    writeText(QStringLiteral("plan.tfw"), worldFile(0.5, 0, 0, -0.5, 600000.25, 200000.25));
    const int index = geoRaster_addRasterFile(g, path(QStringLiteral("plan.png")));
    ASSERT_EQ(index, 0);
    expectExtent(index, {600000, 199600.5, 600500, 200000.5}, "plan.png");
    EXPECT_TRUE(geoRaster_rasterLayers[0].isLoaded);
    // The round-trip test below shows the sidecar is written with the current decimal separator,
    // so the expected text is adapted to it.
    EXPECT_EQ(readText(QStringLiteral("plan.grf")),
              withDecimalSeparator(QStringLiteral(
                  "xl=600000.000\r\nyl=199600.500\r\nxh=600500.000\r\nyh=200000.500\r\nangle=0.000000\r\n"
                  "pw=1000\r\nph=800\r\ndoLoadPermanent=0\r\n")));
}

TEST_F(Raster, WorldFilesAreSearchedInOrderAndRotatedOnesAreSkipped)
{
    // D = 0.2 is a rotation term, so this file is rejected and the search moves on to the next
    // extension.
    const QByteArray rotated = worldFile(1, 0.2, 0, -1, 0, 0);
    // Each world file places the 100 x 80 image at a different spot: x of the upper-left centre.
    const auto at = [](double x) { return worldFile(1, 0, 0, -1, x + 0.5, 79.5); };
    // Fitted into the 200 x 150 view at 1/1.6: 187.5 x 150 centred, then shrunk about (100, 75).
    const std::vector<double> fitted = {41.40625, 28.125, 158.59375, 121.875};
    // Each case lists world files by extension. Where two exist, the expected extent names the one
    // the search reaches first. ".pgw" is never read, so its case falls back to fitting.
    struct Case {
        const char* name;
        const char* image;
        std::map<QString, QByteArray> files;
        std::vector<double> extent;
    } cases[] = {
        {"tfw before jgw", "a.png", {{".tfw", at(1000)}, {".jgw", at(2000)}}, {1000, 0, 1100, 80}},
        {"jgw before pgwx", "a.png", {{".pgwx", at(3000)}, {".jgw", at(2000)}}, {2000, 0, 2100, 80}},
        {"tfwx before jgwx", "a.png", {{".jgwx", at(4000)}, {".tfwx", at(5000)}}, {5000, 0, 5100, 80}},
        {"only pgwx", "a.png", {{".pgwx", at(3000)}}, {3000, 0, 3100, 80}},
        {"rotated tfw, then jgwx", "a.png", {{".tfw", rotated}, {".jgwx", at(4000)}}, {4000, 0, 4100, 80}},
        {"only rotated ones: fitted", "a.png", {{".tfw", rotated}, {".pgwx", rotated}}, fitted},
        {"none: fitted", "a.png", {}, fitted},
        {"pgw is not a world file here", "a.png", {{".pgw", at(1000)}}, fitted},
        // JPEG images read their world files too, with the pixel size of the header.
        {"jpeg with jgw", "a.jpg", {{".jgw", at(2000)}}, {2000, 0, 2100, 80}},
        {"jpeg with rotated jgw: fitted", "a.jpg", {{".jgw", rotated}}, fitted},
    };
    for (const Case& c : cases) {
        // Each case gets its own subfolder, so neither world files nor an a.grf written by an
        // earlier case can be found by the next.
        QTemporaryDir sub(dir.filePath(QStringLiteral("caseXXXXXX")));
        ASSERT_TRUE(sub.isValid());
        const QString image = sub.filePath(QString::fromLatin1(c.image));
        QImage img(100, 80, QImage::Format_RGB32);
        img.fill(Qt::green);
        // The format follows the extension, so both the PNG and the JPEG placement paths run.
        ASSERT_TRUE(img.save(image, QString::fromLatin1(c.image).endsWith(".jpg") ? "JPG" : "PNG"));
        for (const auto& [ext, text] : c.files) {
            QFile f(sub.filePath(QStringLiteral("a") + ext));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        // Frees the previous case's layer; the subfolder itself is removed when sub goes out of
        // scope.
        geoRaster_freeRasters();
        const int index = geoRaster_addRasterFile(g, image);
        ASSERT_EQ(index, 0) << c.name;
        expectExtent(index, c.extent, c.name);
        // The pixel size is known in every case, whether the image was placed by a world file or
        // fitted.
        EXPECT_EQ(geoRaster_rasterLayers[0].picturePixelWidth, 100) << c.name;
        EXPECT_EQ(geoRaster_rasterLayers[0].picturePixelHeight, 80) << c.name;
        // The placement is kept in a sidecar for the next load.
        EXPECT_TRUE(QFile::exists(sub.filePath(QStringLiteral("a.grf")))) << c.name;
    }
}

// ---- fitting into the view --------------------------------------------------------------------------

TEST_F(Raster, FitToViewCentresTheImageAndShrinksItByTheFactor)
{
    // The view is 200 x 150 at scale 1. The factor shrinks the fitted size about the view centre
    // (100, 75). Worked: 150 / 1.6 = 93.75, so the second case spans 100 ± 46.875 and 75 ± 46.875.
    // A 400 x 100 image fits as 200 x 50; halved to 100 x 25, it spans 50..150 and 62.5..87.5.
    struct Case {
        int pw, ph;
        double factor;
        std::vector<double> extent;
    } cases[] = {
        // The view (200 x 150) is wider than a square image: the image keeps the view's height.
        {100, 100, 1.0, {25, 0, 175, 150}},
        {100, 100, 1.6, {53.125, 28.125, 146.875, 121.875}},
        // A wide image keeps the view's width.
        {400, 100, 1.0, {0, 50, 200, 100}},
        {400, 100, 2.0, {50, 62.5, 150, 87.5}},
        // The same ratio as the view fills it; a factor of 0 or below leaves the size.
        {4, 3, 1.0, {0, 0, 200, 150}},
        {4, 3, 0.0, {0, 0, 200, 150}},
        {4, 3, -1.0, {0, 0, 200, 150}},
    };
    for (const Case& c : cases) {
        geoRaster_freeRasters();
        TRasterLayer r;
        r.picturePixelWidth = c.pw;
        r.picturePixelHeight = c.ph;
        geoRaster_rasterLayers.push_back(r);
        // Writes the fitted extent directly into layer 0.
        geoRaster_fitToView(g, 0, c.factor);
        expectExtent(0, c.extent, std::to_string(c.pw) + "x" + std::to_string(c.ph) + " / " + std::to_string(c.factor));
    }
    // A view moved and zoomed: origin (1000, 2000), 4 pixels per unit, so 50 x 37.5 units.
    g.screenMinX = 1000;
    g.screenMinY = 2000;
    // Worked: 200 / 4 = 50 and 150 / 4 = 37.5 units. A square image keeps the 37.5 height and is
    // centred at x 1000 + 25, so 1025 ± 18.75 gives 1006.25..1043.75.
    g.scalePixelToMeter = 4;
    geoRaster_rasterLayers[0].picturePixelWidth = 100;
    geoRaster_rasterLayers[0].picturePixelHeight = 100;
    geoRaster_fitToView(g, 0, 1.0);
    expectExtent(0, {1006.25, 2000, 1043.75, 2037.5}, "moved view");
    // Nothing happens while the pixel size is unknown.
    geoRaster_freeRasters();
    // A default layer has pixel size 0, so the fit must leave its NaN extent untouched.
    geoRaster_rasterLayers.emplace_back();
    geoRaster_fitToView(g, 0, 1.6);
    EXPECT_TRUE(std::isnan(geoRaster_rasterLayers[0].xl));
}

TEST_F(Raster, ImageWithoutSidecarOrWorldFileSitsInTheMiddleOfTheView)
{
    // With no .grf or world file, the add fits the image. The result matches factor 1.6 in the
    // square case above, and that placement is then saved.
    writeImage(QStringLiteral("p.bmp"), 100, 100, "BMP");
    const int index = geoRaster_addRasterFile(g, path(QStringLiteral("p.bmp")));
    ASSERT_EQ(index, 0);
    expectExtent(index, {53.125, 28.125, 146.875, 121.875}, "p.bmp");
    EXPECT_EQ(readText(QStringLiteral("p.grf")),
              withDecimalSeparator(QStringLiteral(
                  "xl=53.125\r\nyl=28.125\r\nxh=146.875\r\nyh=121.875\r\nangle=0.000000\r\npw=100\r\n"
                  "ph=100\r\ndoLoadPermanent=0\r\n")));
}

// ---- sidecar ----------------------------------------------------------------------------------------

TEST_F(Raster, SidecarRoundTripWithEitherDecimalSeparator)
{
    writeImage(QStringLiteral("plan.png"), 1000, 800, "PNG");
    // Each case writes the sidecar under one decimal separator and reads it under the other, so
    // the reader must accept both.
    struct Case {
        QChar separator;
        QString text;
    } cases[] = {
        {u',', QStringLiteral("xl=600000,000\r\nyl=199600,500\r\nxh=600500,000\r\nyh=200000,500\r\nangle=0,125000\r\n"
                              "pw=1000\r\nph=800\r\ndoLoadPermanent=0\r\n")},
        {u'.', QStringLiteral("xl=600000.000\r\nyl=199600.500\r\nxh=600500.000\r\nyh=200000.500\r\nangle=0.125000\r\n"
                              "pw=1000\r\nph=800\r\ndoLoadPermanent=0\r\n")},
    };
    for (const Case& c : cases) {
        QFile::remove(path(QStringLiteral("plan.grf")));
        geoRaster_freeRasters();
        {
            // The scope restores the previous separator when it ends, so only the add and the
            // write run under c.separator.
            DecimalSeparatorScope scope(c.separator);
            ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("plan.png"))), 0);
            // Writes an explicit extent and angle over the fitted placement the add just saved.
            geoRaster_writeGrf(0, 600000, 199600.5, 600500, 200000.5, 0.125);
        }
        EXPECT_EQ(readText(QStringLiteral("plan.grf")), c.text) << c.separator.toLatin1();
        // Read back under the other separator: placed at once, decoded only when first drawn.
        DecimalSeparatorScope other(c.separator == u',' ? u'.' : u',');
        geoRaster_freeRasters();
        // A sidecar now exists, so the add takes the extent, angle and pixel size from it instead
        // of fitting.
        ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("plan.png"))), 0);
        const TRasterLayer& r = geoRaster_rasterLayers[0];
        expectExtent(0, {600000, 199600.5, 600500, 200000.5}, "read back");
        EXPECT_DOUBLE_EQ(r.angle, 0.125);
        EXPECT_EQ(r.picturePixelWidth, 1000);
        EXPECT_EQ(r.picturePixelHeight, 800);
        // Decoding is left to the first draw, since doLoadPermanent is 0.
        EXPECT_FALSE(r.isLoaded);
        EXPECT_FALSE(r.doLoadPermanent);
        EXPECT_EQ(readText(QStringLiteral("plan.grf")), c.text) << "reading does not rewrite";
    }
}

// Sidecar lines with keys the code does not write, such as transparentColor and foo, keep their
// order and text.
TEST_F(Raster, RewritingTheSidecarKeepsLinesOfOtherKeys)
{
    writeImage(QStringLiteral("s.png"), 10, 10, "PNG");
    writeText(QStringLiteral("s.grf"), "pw=10\r\nph=10\r\ntransparentColor=255\r\nxl=1\r\nyl=2\r\nxh=3\r\nyh=4\r\nfoo=bar\r\n");
    ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("s.png"))), 0);
    expectExtent(0, {1, 2, 3, 4}, "sidecar");
    // Known keys are replaced in their old lines. Keys missing from the file, angle and
    // doLoadPermanent, are appended at the end. pw and ph stay where they were.
    geoRaster_writeGrf(0, 10, 20, 30, 40, 0);
    EXPECT_EQ(readText(QStringLiteral("s.grf")),
              withDecimalSeparator(QStringLiteral(
                  "pw=10\r\nph=10\r\ntransparentColor=255\r\nxl=10.000\r\nyl=20.000\r\nxh=30.000\r\n"
                  "yh=40.000\r\nfoo=bar\r\nangle=0.000000\r\ndoLoadPermanent=0\r\n")));
    // The in-memory extent follows the write as well.
    expectExtent(0, {10, 20, 30, 40}, "after writing");
}

TEST_F(Raster, SidecarThatCannotBeWrittenShowsAMessageAndThePlacementHolds)
{
    writeImage(QStringLiteral("ro.png"), 100, 100, "PNG");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ro.grf")));  // a folder where the file would go
    // The scripted service records dialog requests instead of showing them, and the scope installs
    // it for this test only.
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("ro.png"))), 0);
    expectExtent(0, {53.125, 28.125, 146.875, 121.875}, "ro.png");
    // Exactly one message. The add still returns index 0 and keeps the fitted extent even though
    // the sidecar could not be saved.
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
    EXPECT_EQ(dialogs.requests[0].text,
              QStringLiteral("Datei '%1' kann nicht gespeichert werden.").arg(path(QStringLiteral("ro.grf"))));
}

// A disk that fills up while the sidecar is written: it keeps its old bytes, the user is told, and the
// trace says why.
TEST_F(Raster, AFullDiskKeepsTheSidecarAndSaysWhy)
{
    writeImage(QStringLiteral("full.png"), 100, 100, "PNG");
    // 5000 bytes is over the 4096-byte limit set below, so rewriting the whole sidecar cannot fit.
    const QByteArray before = sidecarWithNotes(5000);
    writeText(QStringLiteral("full.grf"), before);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("full.png"))), 0);
    TraceRecorder trace;
    {
        // The limit holds only inside this block, so the add before it and the reads after it are
        // not affected.
        testfaults::FileSizeLimit limit(4096);
        geoRaster_writeGrf(0, 10, 20, 30, 40, 0);
    }
    const QString grf = path(QStringLiteral("full.grf"));
    // Byte-for-byte equal: the failed write leaves neither a truncated nor a partly new file.
    EXPECT_EQ(readFileBytes(grf), before);
    expectExtent(0, {10, 20, 30, 40}, "the placement holds");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].text, QStringLiteral("Datei '%1' kann nicht gespeichert werden.").arg(grf));
    // The expected trace line holds the path twice and the error text of the simulated size limit.
    EXPECT_TRUE(trace.contains(QStringLiteral("geoRaster"),
                               QStringLiteral("Raster prop file \"%1\" not saved: Cannot write file \"%1\". %2")
                                   .arg(grf, testfaults::FileSizeLimit::errorText())));
}

// The sidecar is read again, whole, when it is written: a share that fails during that read (an open
// that fails, a read error at any byte) leaves it as it was, byte for byte, instead of writing the
// lines read before the error and the extent; the user is told, the trace says why, and the placement
// holds for the run. Once the share answers, every other line stays.
TEST_F(Raster, ASidecarThatCannotBeReadWholeIsNotWrittenOver)
{
    writeImage(QStringLiteral("share.png"), 100, 100, "PNG");
    // 6378 bytes puts the offsets 88, 4096 and the last byte all inside the file.
    const QByteArray before = sidecarWithNotes(6378);
    writeText(QStringLiteral("share.grf"), before);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("share.png"))), 0);
    const QString grf = path(QStringLiteral("share.grf"));
    // platform_readFaultAtOpen makes the open fail. The other values make the read fail at that
    // byte, from the first byte to the last.
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(1), qint64(88), qint64(4096),
                            qint64(before.size() - 1)}) {
        SCOPED_TRACE(at);
        // Cleared so each offset must produce its own single message.
        dialogs.requests.clear();
        TraceRecorder trace;
        {
            testfaults::ReadFault fault(QStringLiteral("share.grf"), at);
            // Each failed write still changes the extent in memory to 10, 20, 30, 40, as checked
            // below.
            geoRaster_writeGrf(0, 10, 20, 30, 40, 0);
        }
        EXPECT_EQ(readFileBytes(grf), before);
        expectExtent(0, {10, 20, 30, 40}, "the placement holds");
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(dialogs.requests[0].text, QStringLiteral("Datei '%1' kann nicht gespeichert werden.").arg(grf));
        const QString reason = testfaults::ReadFault::reason(grf, at);
        EXPECT_TRUE(trace.contains(QStringLiteral("geoRaster"),
                                   QStringLiteral("Raster prop file \"%1\" not saved: %2").arg(grf, reason)));
    }
    // Without a read failure the same write succeeds. The extent keys stay the first four lines,
    // as in before.
    geoRaster_writeGrf(0, 10, 20, 30, 40, 0);
    const QByteArray after = readFileBytes(grf);
    TStringList lines;
    lines.setText(QString::fromLatin1(after));
    ASSERT_GE(lines.count(), 4);
    EXPECT_EQ((QStringList{lines.name(0), lines.name(1), lines.name(2), lines.name(3)}), (QStringList{"xl", "yl", "xh", "yh"}));
    EXPECT_EQ(strings_strToFloatDef(lines.value(u"xl"), 0), 10);
    EXPECT_EQ(strings_strToFloatDef(lines.value(u"yh"), 0), 40);
    // The tail from note0= onward must appear unchanged, so no note line was dropped or reordered.
    EXPECT_TRUE(after.contains(before.mid(before.indexOf("note0="))));
}

TEST_F(Raster, MissingAndUndecodableImagesStayUnplacedWithoutSidecar)
{
    // Text files with image extensions, plus a valid world file for bad.jpg, show that a world
    // file alone does not place an image whose data cannot be read.
    writeText(QStringLiteral("bad.png"), "not a picture");
    writeText(QStringLiteral("bad.jpg"), "not a picture either");
    writeText(QStringLiteral("bad.jgw"), worldFile(1, 0, 0, -1, 0.5, 79.5));
    struct Case {
        const char* file;
        bool invalidData;
    } cases[] = {{"bad.png", false}, {"bad.jpg", false}, {"missing.png", true}};
    RecordingCanvas canvas;
    for (const Case& c : cases) {
        geoRaster_freeRasters();
        const int index = geoRaster_addRasterFile(g, path(QString::fromLatin1(c.file)));
        ASSERT_EQ(index, 0) << c.file;
        const TRasterLayer& r = geoRaster_rasterLayers[0];
        EXPECT_EQ(r.isInvalidData, c.invalidData) << c.file;
        EXPECT_FALSE(r.isLoaded) << c.file;
        EXPECT_TRUE(std::isnan(r.xl)) << c.file;
        // section keeps the text before the first dot, so "bad.png" gives "bad.grf".
        const QString grf = path(QString::fromLatin1(c.file).section(u'.', 0, 0) + QStringLiteral(".grf"));
        EXPECT_FALSE(QFile::exists(grf)) << c.file;
        // Drawing an unplaced layer must not call the canvas at all.
        geoRaster_drawRasters(g, canvas);
        EXPECT_TRUE(canvas.calls.empty()) << c.file;
    }
}

// ---- decoding and drawing ---------------------------------------------------------------------------

TEST_F(Raster, JpegScaleChoice)
{
    struct Case {
        // Each case gives the pixel size pw x ph, the target size w x h on screen, and the
        // expected reduction: 0 full, 1 half, 2 quarter, 3 eighth.
        int pw, ph, w, h, scale;
    } cases[] = {
        {1600, 1200, 199, 149, 3}, {1600, 1200, 200, 149, 2}, {1600, 1200, 199, 150, 2}, {1600, 1200, -199, -149, 3},
        {1600, 1200, 399, 299, 2}, {1600, 1200, 400, 299, 1}, {1600, 1200, 799, 599, 1}, {1600, 1200, 800, 599, 0},
        {1600, 1200, 2000, 1500, 0}, {0, 0, 10, 10, 0},
    };
    // The chosen scale is the coarsest whose reduced size is strictly larger than the target in
    // both axes. Worked: 1600 / 8 = 200 beats 199 x 149 but not a width of 200, so 200 x 149 drops
    // to a quarter (400 x 300). Negative targets act like positive ones, and a zero pixel size
    // gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(geoRaster_jpgScaleFor(c.pw, c.ph, c.w, c.h), c.scale) << c.w << "x" << c.h;
}

TEST_F(Raster, JpegShownSmallIsDecodedAtAnEighthThenFinerWhenZoomedIn)
{
    // The 1600 x 1200 image spans 190 x 142.5 world units, so at scale s it covers 190·s x 142.5·s
    // screen pixels.
    writeImage(QStringLiteral("ortho.jpg"), 1600, 1200, "JPG");
    writeText(QStringLiteral("ortho.grf"), "xl=0\r\nyl=0\r\nxh=190\r\nyh=142.5\r\npw=1600\r\nph=1200\r\n");
    ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("ortho.jpg"))), 0);
    // Adding only reads the sidecar, so Jpg is still empty here.
    EXPECT_TRUE(geoRaster_rasterLayers[0].Jpg.isNull());  // decoded at the first draw
    struct Step {
        double scale;    // pixels per world unit
        int jpgScale;    // the scale held afterwards
        QSize decoded;   // the size of the image held
    } steps[] = {
        {1, 3, {200, 150}},   // 190 x 142 pixels: an eighth is still larger
        {2, 2, {400, 300}},   // 380 x 285: a quarter
        {1, 2, {400, 300}},   // smaller again: the finer image held is reused
        {4, 1, {800, 600}},   // 760 x 570: half
        {9, 0, {1600, 1200}}, // 1710 x 1282: full size
        {2, 0, {1600, 1200}},
    };
    for (const Step& s : steps) {
        // Each step changes only the zoom. The layer and its decoded image carry over from the
        // step before.
        g.scalePixelToMeter = s.scale;
        RecordingCanvas canvas;
        geoRaster_drawRasters(g, canvas);
        const auto calls = canvas.callsOf(QStringLiteral("drawImage"));
        ASSERT_EQ(calls.size(), 1u) << "scale " << s.scale;
        int left = 0, bottom = 0, right = 0, top = 0;
        // The expected rectangle uses the same world-to-screen mapping. The first four arguments
        // are left, top, right and bottom, with top taken from the upper world edge.
        geoGraphics_worldToScreen(g, left, bottom, 0, 0);
        geoGraphics_worldToScreen(g, right, top, 190, 142.5);
        EXPECT_EQ(std::vector<int>(calls[0].args.begin(), calls[0].args.begin() + 4),
                  (std::vector<int>{left, top, right, bottom}))
            << "scale " << s.scale;
        EXPECT_EQ(geoRaster_rasterLayers[0].Jpg.size(), s.decoded) << "scale " << s.scale;
        // The scale never becomes coarser once a finer image is held, so the third and last steps
        // keep the larger image.
        EXPECT_EQ(geoRaster_rasterLayers[0].JpgScale, s.jpgScale) << "scale " << s.scale;
    }
}

TEST_F(Raster, JpegWithoutPixelSizeLearnsItAtTheFirstDrawAndSavesIt)
{
    writeImage(QStringLiteral("u.jpg"), 160, 120, "JPG");
    // The sidecar has no pw or ph, so the pixel size is unknown after the add, as checked next.
    writeText(QStringLiteral("u.grf"), "xl=0\r\nyl=0\r\nxh=16\r\nyh=12\r\nfoo=bar\r\n");
    ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("u.jpg"))), 0);
    EXPECT_EQ(geoRaster_rasterLayers[0].picturePixelWidth, 0);
    RecordingCanvas canvas;
    // Drawn at once: the 16 x 12 extent lies inside the 200 x 150 view.
    geoRaster_drawRasters(g, canvas);
    // Unknown size: decoded at full size, then the stored size is kept in the sidecar.
    EXPECT_EQ(canvas.callsOf(QStringLiteral("drawImage")).size(), 1u);
    EXPECT_EQ(geoRaster_rasterLayers[0].Jpg.size(), QSize(160, 120));
    // The rewrite also puts the extent in three-decimal form and appends angle and doLoadPermanent
    // after foo.
    EXPECT_EQ(readText(QStringLiteral("u.grf")),
              withDecimalSeparator(QStringLiteral(
                  "xl=0.000\r\nyl=0.000\r\nxh=16.000\r\nyh=12.000\r\nfoo=bar\r\nangle=0.000000\r\n"
                  "pw=160\r\nph=120\r\ndoLoadPermanent=0\r\n")));
}

TEST_F(Raster, JpegNotVisibleForFiftyDrawsIsReleasedUnlessPermanent)
{
    writeImage(QStringLiteral("r.jpg"), 160, 120, "JPG");
    struct Case {
        bool permanent;
        std::vector<int> unseenRuns;  // runs of draws with the image out of view, one visible draw between
        bool held;
        // Worked: with {false, {51}}, the 50th unseen draw releases the image and resets the
        // counter to 0, and the 51st makes it 1. {25, 25} ends at 25 because the visible draw
        // between runs resets it. A permanent image is never released and its counter keeps
        // counting, to 50 or 120.
        int counter;
    } cases[] = {
        {false, {49}, true, 49},     {false, {50}, false, 0},     {false, {51}, false, 1},
        {false, {49, 49}, true, 49}, {false, {25, 25}, true, 25}, {true, {50}, true, 50},
        {true, {120}, true, 120},
    };
    for (const Case& c : cases) {
        writeText(QStringLiteral("r.grf"), QByteArray("xl=0\r\nyl=0\r\nxh=160\r\nyh=120\r\npw=160\r\nph=120\r\n")
                                               + (c.permanent ? "doLoadPermanent=1\r\n" : "doLoadPermanent=0\r\n"));
        // Freed and re-added for each case so the doLoadPermanent of the new sidecar is read.
        geoRaster_freeRasters();
        ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("r.jpg"))), 0);
        // A permanent image is decoded when added; the other at its first visible draw.
        EXPECT_EQ(geoRaster_rasterLayers[0].isLoaded, c.permanent);
        RecordingCanvas canvas;
        for (size_t run = 0; run < c.unseenRuns.size(); ++run) {
            g.screenMinX = 0;
            // A visible draw first: it decodes the image if needed and resets the counter.
            geoRaster_drawRasters(g, canvas);
            ASSERT_FALSE(geoRaster_rasterLayers[0].Jpg.isNull());
            // Moving the origin 10000 units away puts the 160 x 120 extent out of view without
            // changing the zoom.
            g.screenMinX = 10000;  // the view far away
            for (int i = 0; i < c.unseenRuns[run]; ++i) geoRaster_drawRasters(g, canvas);
        }
        EXPECT_EQ(!geoRaster_rasterLayers[0].Jpg.isNull(), c.held) << "permanent " << c.permanent;
        EXPECT_EQ(geoRaster_rasterLayers[0].notUsedDrawCounter, c.counter) << "permanent " << c.permanent;
    }
    // A released image is decoded again when it comes back into view.
    g.screenMinX = 0;
    writeText(QStringLiteral("r.grf"), "xl=0\r\nyl=0\r\nxh=160\r\nyh=120\r\npw=160\r\nph=120\r\n");
    geoRaster_freeRasters();
    ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("r.jpg"))), 0);
    RecordingCanvas canvas;
    geoRaster_drawRasters(g, canvas);
    g.screenMinX = 10000;
    for (int i = 0; i < 50; ++i) geoRaster_drawRasters(g, canvas);
    ASSERT_TRUE(geoRaster_rasterLayers[0].Jpg.isNull());
    g.screenMinX = 0;
    geoRaster_drawRasters(g, canvas);
    EXPECT_FALSE(geoRaster_rasterLayers[0].Jpg.isNull());
    // Two drawImage calls, one per visible draw; the 50 unseen draws make none.
    EXPECT_EQ(canvas.callsOf(QStringLiteral("drawImage")).size(), 2u);
}

TEST_F(Raster, DrawingConditions)
{
    // The 40 x 30 image is placed at (10, 20) - (50, 50), so at scale 1 it is drawn at its own
    // pixel size.
    writeImage(QStringLiteral("d.png"), 40, 30, "PNG");
    writeText(QStringLiteral("d.grf"), "xl=10\r\nyl=20\r\nxh=50\r\nyh=50\r\npw=40\r\nph=30\r\n");
    struct Case {
        const char* name;
        double rotation = 0;
        bool transformed = false;
        double scale = 1;
        double minX = 0;
        double minY = 0;
        bool display = true;
        int minScale = 0, maxScale = 0;
        // draws is the expected number of drawImage calls. A minScale or maxScale of 0 sets no
        // limit, as the plain case shows.
        size_t draws = 1;
    } cases[] = {
        {"plain"},
        {"rotated view", 0.3, false, 1, 0, 0, true, 0, 0, 0},
        {"slightly rotated view", 1e-9, false, 1, 0, 0, true, 0, 0, 0},
        {"transformed", 0, true, 1, 0, 0, true, 0, 0, 0},
        {"zero scale", 0, false, 0, 0, 0, true, 0, 0, 0},
        {"not displayed", 0, false, 1, 0, 0, false, 0, 0, 0},
        // Scale number 3000 at one pixel per unit.
        {"above maxScale", 0, false, 1, 0, 0, true, 0, 2999, 0},
        {"at maxScale", 0, false, 1, 0, 0, true, 0, 3000, 1},
        {"below minScale", 0, false, 1, 0, 0, true, 3001, 0, 0},
        {"at minScale", 0, false, 1, 0, 0, true, 3000, 0, 1},
        {"view right of it", 0, false, 1, 50.5, 0, true, 0, 0, 0},
        {"view above it", 0, false, 1, 0, 50.5, true, 0, 0, 0},
        {"view touching it", 0, false, 1, 50, 50, true, 0, 0, 1},
        // The view inside the image, zoomed so far that its corners lie beyond 100000 pixels.
        {"far off screen", 0, false, 6000, 30, 30, true, 0, 0, 0},
        {"within the screen limit", 0, false, 2000, 30, 30, true, 0, 0, 1},
    };
    // Worked for the far-off cases: with the view origin at (30, 30), corner x = 10 lies at (10 -
    // 30) × 6000 = -120000 pixels, past the 100000 limit, so nothing is drawn. At 2000 it is
    // -40000, and the image is drawn. A view at minX 50.5 starts beyond xh = 50, while 50 still
    // touches it.
    for (const Case& c : cases) {
        geoRaster_freeRasters();
        ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("d.png"))), 0);
        TRasterLayer& r = geoRaster_rasterLayers[0];
        r.isDisplay = c.display;
        r.minScale = c.minScale;
        r.maxScale = c.maxScale;
        // g is changed in place. Each case assigns every one of these fields, so none carries over
        // from the previous case.
        TGeoSet& view = g;
        view.activeRotation = c.rotation;
        view.isTransformed = c.transformed;
        view.scalePixelToMeter = c.scale;
        view.screenMinX = c.minX;
        view.screenMinY = c.minY;
        RecordingCanvas canvas;
        const int before = geoRaster_drawCounter;
        geoRaster_drawRasters(view, canvas);
        // The draw counter advances on every call, whether or not anything is drawn.
        EXPECT_EQ(geoRaster_drawCounter, before + 1) << c.name;
        EXPECT_EQ(canvas.callsOf(QStringLiteral("drawImage")).size(), c.draws) << c.name;
        // A layer is decoded only when it is actually drawn, so every refused case leaves isLoaded
        // false.
        EXPECT_EQ(geoRaster_rasterLayers[0].isLoaded, c.draws > 0) << c.name;
        if (std::string(c.name) == "plain") {
            // The picture is copied at its own size and stretched onto left sy2, top, right sx2, bottom sy1.
            const auto calls = canvas.callsOf(QStringLiteral("drawImage"));
            // Worked: x 10 and 50 map to columns 10 and 50. y 50 maps to row 150 - 50 = 100 and y
            // 20 to row 130. The last two values are the 40 x 30 source size.
            EXPECT_EQ(calls[0].args, (std::vector<int>{10, 100, 50, 130, 40, 30}));
        }
    }
}

TEST_F(Raster, PermanentImageIsDecodedWhenAddedAndFreeingEmptiesTheList)
{
    writeImage(QStringLiteral("p.png"), 20, 10, "PNG");
    // The sidecar has no pw or ph; decoding at the add fills in the 20 x 10 pixel size.
    writeText(QStringLiteral("p.grf"), "xl=0\r\nyl=0\r\nxh=20\r\nyh=10\r\ndoLoadPermanent=1\r\n");
    ASSERT_EQ(geoRaster_addRasterFile(g, path(QStringLiteral("p.png"))), 0);
    const TRasterLayer& r = geoRaster_rasterLayers[0];
    EXPECT_TRUE(r.doLoadPermanent);
    EXPECT_TRUE(r.isLoaded);
    EXPECT_EQ(r.Picture.size(), QSize(20, 10));
    EXPECT_EQ(QSize(r.picturePixelWidth, r.picturePixelHeight), QSize(20, 10));
    // Set by hand so that freeing can be seen to clear it.
    geoRaster_isDrawCacheValid = true;
    geoRaster_freeRasters();
    // Freeing removes the layers themselves, not just their images.
    EXPECT_TRUE(geoRaster_rasterLayers.empty());
    EXPECT_FALSE(geoRaster_isDrawCacheValid);
}

}  // namespace
