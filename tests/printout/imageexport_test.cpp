#include "tests/printout/printtestfixture.h"

#include "foundation/strings.h"
#include "platform/safefile.h"
#include "printout/imagesizelogic.h"
#include "tests/support/diskfaults.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>

using namespace printkit;

namespace {

class ImageExport : public PrintFixture {
protected:
    // Image mode at w x h pixels and ppi.
    void imageMode(int w, int h, int ppi, const QString& name)
    {
        map.printAsJpg = true;
        map.jpgWidth = w;
        map.jpgHeight = h;
        map.jpgPixelPerInch = ppi;
        map.jpgFilename = dir.file(name);
    }
};

}  // namespace

TEST_F(ImageExport, PixelBudgetShrinksSizeAndResolutionAndKeepsThemInTheDocument)
{
    struct Case {
        int w, h, ppi;
        int ew, eh, eppi;
    };
    const Case cases[] = {
        {4000, 3000, 600, 2916, 2187, 437},  // three steps of 0.9
        {2000, 3700, 300, 2000, 3700, 300},  // exactly the budget
        {1000, 800, 40, 1000, 800, 300},     // a resolution under 48 is 300
        {80, 800, 300, 2000, 800, 300},      // a width of 100 or less is 2000
        {800, 100, 300, 800, 1500, 300},     // a height of 100 or less is 1500
    };
    for (const Case& c : cases) {
        imageMode(c.w, c.h, c.ppi, "budget.png");
        ASSERT_TRUE(engine.printToJpg()) << c.w;
        EXPECT_EQ(map.jpgWidth, c.ew);
        EXPECT_EQ(map.jpgHeight, c.eh);
        EXPECT_EQ(map.jpgPixelPerInch, c.eppi);
        const QImage img(map.jpgFilename);
        EXPECT_EQ(img.size(), QSize(c.ew, c.eh)) << c.w;
    }
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(ImageExport, PrinterModeSizeFollowsThePrintableArea)
{
    FakePrinterDevice fake;
    fake.dpiX = fake.dpiY = 600;
    fake.paper = QSize(2362, 1181);  // 0.1 x 0.05 m
    ScopedPrinter scope(&fake);
    map.printAsJpg = false;
    map.jpgPixelPerInch = 200;
    map.jpgFilename = dir.file("printer.png");
    ASSERT_TRUE(engine.printToJpg());
    // 200 x 0.1 / 0.0254 (0.0254 exactly here).
    EXPECT_EQ(map.jpgWidth, 787);
    EXPECT_EQ(map.jpgHeight, 394);
}

TEST_F(ImageExport, ChosenSizeProposal)
{
    FakePrinterDevice none;
    none.valid = false;  // 0.21 x 0.297 m
    ScopedPrinter scope(&none);
    struct Case {
        int w, h;
        int ew, eh, eppi;
    };
    const Case cases[] = {
        {0, 0, 2266, 3205, 274},        // 2480 x 3508 at 300 dpi, nine steps of 0.99
        {1200, 1000, 1000, 1414, 121},  // a landscape size on an upright page: the width is the height
        {1000, 1200, 1000, 1414, 121},  // the height follows the width
    };
    for (const Case& c : cases) {
        engine.exportJpgWidth = c.w;
        engine.exportJpgHeight = c.h;
        engine.proposeExportSize();
        EXPECT_EQ(engine.exportJpgWidth, c.ew) << c.w;
        EXPECT_EQ(engine.exportJpgHeight, c.eh) << c.w;
        EXPECT_EQ(engine.exportJpgPixelPerInch, c.eppi) << c.w;
    }
}

TEST_F(ImageExport, GrfTextUsesTheProcessDecimalSeparator)
{
    {
        DecimalSeparatorScope sep(u',');
        EXPECT_EQ(printEngine_grfText(600000, 200000, 601000, 200500, 2000, 1000),
                  "xl=600000,000\r\nyl=200000,000\r\nxh=601000,000\r\nyh=200500,000\r\npw=2000\r\nph=1000\r\n");
    }
    DecimalSeparatorScope sep(u'.');
    EXPECT_EQ(printEngine_grfText(600000, 200000, 601000, 200500, 2000, 1000),
              "xl=600000.000\r\nyl=200000.000\r\nxh=601000.000\r\nyh=200500.000\r\npw=2000\r\nph=1000\r\n");
}

// A view from (600000, 200000) at 2 pixels per metre into 2000 x 1000 pixels.
TEST_F(ImageExport, WindowExportWritesTheGrfOfTheRenderedView)
{
    DecimalSeparatorScope sep(u'.');
    map.scalePixelToMeter = 1;
    map.drawScreenXH = 1000;
    map.drawScreenYH = 500;
    map.screenMinX = 600000;
    map.screenMinY = 200000;
    engine.jpgFilename2 = dir.file("copy.png");
    const QString file = dir.file("window.png");
    ASSERT_TRUE(engine.printToJpgEx2(file, 600000, 200000, 601000, 200500, 2000, 1000));
    EXPECT_EQ(QString::fromLatin1(readFileBytes(printEngine_grfPath(file))),
              "xl=600000.000\r\nyl=200000.000\r\nxh=601000.000\r\nyh=200500.000\r\npw=2000\r\nph=1000\r\n");
    EXPECT_EQ(QImage(file).size(), QSize(2000, 1000));
    EXPECT_EQ(QImage(dir.file("copy.png")).size(), QSize(2000, 1000));
    // No copy for BMP.
    engine.jpgFilename2 = dir.file("copy2.bmp");
    ASSERT_TRUE(engine.printToJpgEx2(dir.file("window.bmp"), 600000, 200000, 601000, 200500, 200, 100));
    EXPECT_FALSE(QFile::exists(dir.file("copy2.bmp")));
}

// The square, the white paper around it and the frame line where the .grf says, for each format.
TEST_F(ImageExport, PixelProbesPlaceSquareFrameAndPaper)
{
    struct Case {
        const char* name;
        int tol;
    };
    const Case cases[] = {{"probe.png", 0}, {"probe.bmp", 0}, {"probe.jpg", 10}};
    for (const Case& c : cases) {
        // Image mode: 1000 x 1000 pixels at 100 dpi and 1:500 show 127 x 127 m around the square;
        // the frame runs along the image's edges.
        imageMode(1000, 1000, 100, c.name);
        ASSERT_TRUE(engine.printToJpg()) << c.name;
        const QImage img = QImage(map.jpgFilename).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(img.size(), QSize(1000, 1000));
        const Grf grf = readGrf(printEngine_grfPath(map.jpgFilename));
        ASSERT_TRUE(grf.ok);
        EXPECT_NEAR(grf.xh - grf.xl, 127.0, 0.01);
        EXPECT_NEAR((grf.xl + grf.xh) / 2, 1000, 0.01);
        EXPECT_NEAR((grf.yl + grf.yh) / 2, 2000, 0.01);
        EXPECT_TRUE(near(colorAt(img, worldToPixel(grf, 1000, 2000)), red, c.tol)) << c.name;
        EXPECT_TRUE(near(colorAt(img, worldToPixel(grf, 1045, 1955)), red, c.tol)) << c.name;
        EXPECT_TRUE(near(colorAt(img, worldToPixel(grf, 945, 2000)), white, c.tol)) << c.name;
        EXPECT_TRUE(near(colorAt(img, worldToPixel(grf, 1000, 2055)), white, c.tol)) << c.name;
        EXPECT_TRUE(near(colorAt(img, QPoint(0, 500)), blue, c.tol + 20)) << c.name;
        EXPECT_TRUE(near(colorAt(img, QPoint(500, 0)), blue, c.tol + 20)) << c.name;
        // The right edge: the line is centred on it, so one pixel column shows (JPEG smears it).
        const int right = colorAt(img, QPoint(999, 500));
        EXPECT_TRUE((right >> 16 & 0xFF) > (right & 0xFF) + 100 && (right >> 16 & 0xFF) > (right >> 8 & 0xFF) + 100)
            << c.name;
        EXPECT_TRUE(near(colorAt(img, QPoint(500, 8)), white, c.tol)) << c.name;
    }
    // A printable area smaller than the image: the frame line lies inside it, at x = 975 (within a
    // pixel); a printer of 0.1 x 0.075 m gives a frame of 50 x 37.5 m at 1:500.
    FakePrinterDevice fake;
    fake.dpiX = fake.dpiY = 1000;
    fake.paper = QSize(3937, 2953);
    ScopedPrinter scope(&fake);
    map.printAsJpg = false;
    for (bool showFrame : {true, false}) {
        map.doShowFrame = showFrame;
        const QString file = dir.file(showFrame ? "inner.png" : "noframe.png");
        ASSERT_TRUE(engine.printToJpgEx(file, 1000, 750, 200));
        const QImage img = QImage(file).convertToFormat(QImage::Format_RGB32);
        const Grf grf = readGrf(printEngine_grfPath(file));
        ASSERT_TRUE(grf.ok);
        EXPECT_NEAR(grf.xh - grf.xl, 63.5, 0.01);
        const QPoint edge = worldToPixel(grf, 975, 2000);
        int blues = 0;
        for (int dx = -1; dx <= 1; ++dx) blues += near(colorAt(img, edge + QPoint(dx, 0)), blue, 20);
        EXPECT_EQ(blues > 0, showFrame);
        EXPECT_TRUE(near(colorAt(img, worldToPixel(grf, 1000, 2000)), red));
    }
    EXPECT_TRUE(messages().isEmpty());
}

// An extension without an image writer: a message, and neither an image nor an extent file.
TEST_F(ImageExport, UnsupportedExtensionWritesNothing)
{
    imageMode(400, 300, 100, "plan.tif");
    EXPECT_FALSE(engine.printToJpg());
    EXPECT_FALSE(QFile::exists(dir.file("plan.tif")));
    EXPECT_FALSE(QFile::exists(dir.file("plan.grf")));
    EXPECT_EQ(messages(), QStringList{"Datei '" + dir.file("plan.tif") + "' kann nicht erstellt werden."});
}

TEST_F(ImageExport, MissingNameOrFolderIsReported)
{
    imageMode(400, 300, 100, "x.png");
    map.jpgFilename.clear();
    EXPECT_FALSE(engine.printToJpg());
    map.jpgFilename = dir.file("missing/x.png");
    EXPECT_FALSE(engine.printToJpg());
    EXPECT_EQ(messages(), (QStringList{testtext::q(u"Kein Dateiname für die Jpg-Export-Datei definiert."),
                                       "Jpg-Export-Datei erstellen: Verzeichnis \"" + dir.file("missing") +
                                           "\" existiert nicht."}));
}

// A folder with a dot in its name: the extension comes from the file name, and the chosen format's
// is added to a name without one; the extent file goes beside the image.
TEST_F(ImageExport, DottedFolderNames)
{
    ASSERT_TRUE(QDir().mkpath(dir.file("j.doe")));
    EXPECT_EQ(printEngine_grfPath("/home/j.doe/plan"), "/home/j.doe/plan.grf");
    EXPECT_EQ(printEngine_grfPath("/home/j.doe/plan.v2.png"), "/home/j.doe/plan.v2.grf");
    EXPECT_EQ(printEngine_withDefaultExtension("/home/j.doe/plan", "png"), "/home/j.doe/plan.png");
    EXPECT_EQ(printEngine_withDefaultExtension("/home/j.doe/plan.jpg", "png"), "/home/j.doe/plan.jpg");

    // The chosen-size export with PNG chosen and a name without extension.
    FakePrinterDevice none;
    none.valid = false;
    ScopedPrinter scope(&none);
    engine.imageSizeDialog = [](ImageSizeLinker& fields, int& format) {
        fields.edited(ImageSizeLinker::Field::Width, "400");
        format = 1;
        return true;
    };
    dialogs.answerText(dir.file("j.doe/plan"));
    ASSERT_TRUE(engine.exportImageWithChosenSize());
    EXPECT_EQ(QImage(dir.file("j.doe/plan.png")).size(), QSize(400, 566));
    EXPECT_TRUE(QFile::exists(dir.file("j.doe/plan.grf")));
    EXPECT_FALSE(QFile::exists(dir.file("j.grf")));

    // The print command in image mode makes the name a ".jpg" one.
    map.printAsJpg = true;
    map.jpgWidth = 300;
    map.jpgHeight = 200;
    map.jpgPixelPerInch = 100;
    dialogs.answerText(dir.file("j.doe/plan2"));
    ASSERT_TRUE(engine.printCommand());
    EXPECT_EQ(map.jpgFilename, dir.file("j.doe/plan2.jpg"));
    EXPECT_TRUE(QFile::exists(dir.file("j.doe/plan2.jpg")));
    EXPECT_TRUE(QFile::exists(dir.file("j.doe/plan2.grf")));
}

TEST_F(ImageExport, ViewAndRendererStateAreUnchangedAfterSuccessAndFailure)
{
    imageMode(400, 300, 100, "state.png");
    const RenderSnapshot before = RenderSnapshot::of(map);
    ASSERT_TRUE(engine.printToJpg());
    EXPECT_EQ(RenderSnapshot::of(map), before);

    // A host drawing that fails midway.
    engine.drawCustomEventProc = [](TGeoSet&, Canvas&, int, int, bool) { throw std::runtime_error("host failed"); };
    EXPECT_FALSE(engine.printToJpg());
    EXPECT_EQ(RenderSnapshot::of(map), before);
    EXPECT_EQ(messages(), QStringList{"JPG kann nicht erstellt werden."});
    engine.drawCustomEventProc = nullptr;

    // A window export that fails on its format.
    EXPECT_FALSE(engine.printToJpgEx2(dir.file("state.gif"), 0, 0, 100, 100, 200, 200));
    EXPECT_EQ(RenderSnapshot::of(map), before);
    // An image too large to make.
    EXPECT_FALSE(engine.printToJpgEx(dir.file("huge.png"), 0, 10, 300));
    EXPECT_EQ(RenderSnapshot::of(map), before);
    EXPECT_EQ(messages().last(), "Bitmap mit dieser Auflösung ist nicht erstellbar.");
}

// An export that fails leaves the image and the extent file that were there, byte for byte, and says
// which file and why: a disk that fills up under the image, an extent file that cannot take the place
// of the old one after the image was written, and a JPEG side
// longer than the codec takes, which is refused before anything is drawn.
TEST_F(ImageExport, AFailedExportLeavesTheOldImageAndExtentFile)
{
    const QString tooLarge = testtext::q(u"JPG kann nicht erstellt werden: Breite und Höhe dürfen 65500 Pixel nicht "
                                         u"übersteigen (70000 x 101).");
    const auto full = [](const QString& file) {
        return QStringLiteral("\nCannot write file \"%1\". %2").arg(file, testfaults::FileSizeLimit::errorText());
    };
    const struct {
        const char* what;
        const char* name;
        bool window; // the window export (printToJpgEx2), else the layout (printToJpg)
        int width, height;
        bool fullDisk;       // the image does not fit on the disk
        bool extentIsFolder; // a folder stands where the extent file goes
        std::function<QString(const QString& image, const QString& grf)> message;
    } cases[] = {
        {"PNG layout on a full disk", "plan.png", false, 800, 600, true, false,
         [&](const QString& image, const QString&) {
             return "Datei '" + image + "' kann nicht erstellt werden." + full(image);
         }},
        {"JPEG layout on a full disk", "plan.jpg", false, 800, 600, true, false,
         [&](const QString& image, const QString&) {
             return "Datei '" + image + "' kann nicht erstellt werden." + full(image);
         }},
        {"PNG window on a full disk", "plan.png", true, 800, 600, true, false,
         [&](const QString& image, const QString&) { return "JPG kann nicht erstellt werden." + full(image); }},
        {"an extent file that cannot be written", "plan.png", false, 800, 600, false, true,
         [&](const QString&, const QString& grf) {
             return "Datei '" + grf + "' kann nicht erstellt werden.\nCannot write file \"" + grf + "\". "
                  + platform_errnoText(EISDIR);
         }},
        {"a JPEG side over 65,500 pixels", "plan.jpg", false, 70000, 101, false, false,
         [&](const QString&, const QString&) { return tooLarge; }},
    };
    for (const auto& c : cases) {
        dialogs.requests.clear();
        const QString image = dir.write(c.name, "old image bytes");
        const QString grf = c.extentIsFolder ? dir.write("plan.grf/kept", "old extent").section(u'/', 0, -2)
                                             : dir.write("plan.grf", "old extent");
        int drawn = 0;
        engine.drawCustomEventProc = [&](TGeoSet&, Canvas&, int, int, bool) { ++drawn; };
        bool exported = true;
        {
            std::optional<testfaults::FileSizeLimit> limit;
            if (c.fullDisk)
                limit.emplace(200);
            if (c.window) {
                exported = engine.printToJpgEx2(image, 0, 0, 100, 75, c.width, c.height);
            } else {
                imageMode(c.width, c.height, 100, c.name);
                exported = engine.printToJpg();
            }
        }
        EXPECT_FALSE(exported) << c.what;
        EXPECT_EQ(readFileBytes(image), "old image bytes") << c.what;
        EXPECT_EQ(readFileBytes(c.extentIsFolder ? grf + "/kept" : grf), "old extent") << c.what;
        EXPECT_EQ(messages(), QStringList{c.message(image, grf)}) << c.what;
        EXPECT_EQ(drawn, QLatin1String(c.what).contains(u"65,500") ? 0 : 1) << c.what;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  c.extentIsFolder ? QStringList{c.name} : (QStringList{"plan.grf", c.name}))
            << c.what;
        QFile::remove(image);
        QDir(grf).removeRecursively();
        QFile::remove(grf);
    }
    engine.drawCustomEventProc = nullptr;
}

// The extent file is read back by the raster background as the extent of the exported image.
TEST_F(ImageExport, ExportedImageLoadsAsRasterBackgroundAtItsExtent)
{
    for (QChar separator : {QChar(u','), QChar(u'.')}) {
        DecimalSeparatorScope sep(separator);
        imageMode(400, 300, 100, separator == u',' ? "comma.png" : "point.png");
        ASSERT_TRUE(engine.printToJpg());
        const Grf grf = readGrf(printEngine_grfPath(map.jpgFilename));
        ASSERT_TRUE(grf.ok);
        const int index = geoRaster_addRasterFile(map, map.jpgFilename);
        ASSERT_GE(index, 0);
        const TRasterLayer& r = geoRaster_rasterLayers[size_t(index)];
        EXPECT_NEAR(r.xl, grf.xl, 1e-3);
        EXPECT_NEAR(r.yl, grf.yl, 1e-3);
        EXPECT_NEAR(r.xh, grf.xh, 1e-3);
        EXPECT_NEAR(r.yh, grf.yh, 1e-3);
        EXPECT_NEAR(r.xh - r.xl, 400 * 0.0254000508 / 100 * 500, 1e-3);
        geoRaster_freeRasters();
    }
}

// The plan title in an exported image: its white box at the chosen corner of the page, the map
// (the red square filling the page) everywhere else.
TEST_F(ImageExport, TitleBoxSitsAtTheChosenCorner)
{
    struct Case {
        int corner;        // printTitelOrientation
        QPoint inTitle;    // a pixel inside the title box, clear of its texts
        QPoint elsewhere;  // the same spot at the opposite corner
    };
    // 2000 x 1000 pixels at 254 dpi: 200 x 100 mm of paper, 10 pixels per millimetre; the 100 x 25 mm
    // title's point (95, 20) mm.
    const Case cases[] = {
        {3, QPoint(1950, 50), QPoint(950, 800)},  // "rechts oben"
        {0, QPoint(950, 800), QPoint(1950, 50)},  // "links unten"
    };
    map.doShowTitle = true;
    map.doShowFrame = false;
    for (const Case& c : cases) {
        imageMode(2000, 1000, 254, QStringLiteral("title%1.png").arg(c.corner));
        map.printTitelOrientation = c.corner;
        ASSERT_TRUE(engine.printToJpg()) << c.corner;
        const QImage image(map.jpgFilename);
        ASSERT_EQ(image.size(), QSize(2000, 1000));
        EXPECT_TRUE(near(colorAt(image, c.inTitle), white)) << c.corner << " " << std::hex << colorAt(image, c.inTitle);
        EXPECT_TRUE(near(colorAt(image, c.elsewhere), red)) << c.corner << " " << std::hex << colorAt(image, c.elsewhere);
        // Just beside the box the map shows.
        const QPoint beside = c.inTitle - QPoint(c.corner == 3 ? 1000 : -100, 0);
        EXPECT_TRUE(near(colorAt(image, beside), red)) << c.corner;
    }
    EXPECT_TRUE(messages().isEmpty());
}
