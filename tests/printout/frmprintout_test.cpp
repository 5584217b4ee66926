// The print-out window driven offscreen as a user would: show and close with the document's view and the
// renderer switches, the preview and its scale, the scale field, pages, the layout controls, the fixed
// plan position, rotation, the zoom tools, and printing to a PDF.
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "mapview/mapview.h"
#include "platform/printer.h"
#include "printout/ui/frmprintout.h"
#include "printout/ui/frmprintoutjpgset.h"
#include "tests/printout/printkit.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QMenu>
#include <QProcess>
#include <QFileInfo>
#include <QMenuBar>
#include <QTabWidget>
#include <QTimer>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// A measurer standing for the host's own label device.
class HostMeasurer : public TTextMeasurer {
public:
    // Every character counts as one pixel, so widths are only the text's length; the first test
    // tells this measurer apart from the window's own only by its address, which must be replaced
    // while the window is shown and restored when it closes.
    double textWidthPixels(const QString& text, const TMeasureFont&) override { return text.size(); }
};

// World metres across the view's width.
double viewWorldWidth(const TGeoSet& g)
{
    // Both screen points lie on the top edge of the view, from its left to its right end, and are
    // turned into world coordinates.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    geoGraphics_screenToWorld(g, 0, 0, x0, y0);
    geoGraphics_screenToWorld(g, g.drawScreenXH, 0, x1, y1);
    // The straight distance between the two world points gives the width even when the view is
    // rotated; for example, 1:500 across a 0.21 m printable width gives 105 m.
    return std::hypot(x1 - x0, y1 - y0);
}

void viewCentre(const TGeoSet& g, double& x, double& y)
{
    // The integer halves put the centre half a pixel to the left or top when a screen size is odd,
    // which the tests' tolerance of 1 m absorbs.
    geoGraphics_screenToWorld(g, g.drawScreenXH / 2, g.drawScreenYH / 2, x, y);
}

// Scans row by row and returns at the first pixel whose alpha is not zero; an image with no pixels
// gives false.
bool anyOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return true;
    return false;
}

// Each test builds a fresh window over the square scene on a fake A4 printer; the printer and
// dialog scopes are members declared before the window, so the window is destroyed before they are
// undone.
class PrintOutWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests later expect the view centre near world point (1000, 2000), a print scale of
        // 1:500 once shown, and a red square in the middle of the map layer.
        printkit::buildSquareScene(map);
        // A thin blue frame is switched on so that the frame layer has something to draw in
        // printer mode.
        map.doShowFrame = true;
        map.frameWidthMM = 0.5;
        map.frameColor = printkit::blue;
        map.printReferenceScaleFactor = 1;
        // A4 at 300 dpi with no unprintable margins unless a test sets some.
        printer.dpiX = printer.dpiY = 300;
        // With no margins set, the printable width is the whole paper, 2480 / 300 * 0.0254 =
        // 0.20997 m, which the preview tests read as 0.21 m.
        printer.paper = QSize(2480, 3508);
        // Installed before the window is shown so that the show can be seen to swap it out and the
        // close to give this same object back.
        geoData_setMeasureCanvas(&host);
        // The window must know the document before show(), since showing takes the view and
        // switches from this set.
        window.setGeoSet(&map);
        // Stands in for the print dialog: printing goes on as if the user confirmed, and each call
        // is counted.
        window.printDialog = [this] {
            ++printDialogs;
            return true;
        };
        // Counts how often the close handling hands the settings back and keeps the set it was
        // given, so tests can check both the count and the target.
        window.saveSettingsEventProc = [this](TGeoSet* g) {
            ++saves;
            savedSet = g;
        };
    }
    void TearDown() override
    {
        // Closing here runs the window's close handling, which gives the globals back before the
        // measurer is removed below.
        window.close();
        geoData_setMeasureCanvas(nullptr);
        // The fixed print scale is a global that outlives the window, so it is reset for the next
        // test.
        geoGraphics_fixedScaleNumber = 0;
    }
    void show()
    {
        // A failed ASSERT inside this helper only returns from the helper; the calling test
        // carries on.
        window.show();
        // Waiting for exposure makes sure the panel has its real size and the first preview has
        // been drawn before a test reads them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    TGeoSet map;
    FakePrinterDevice printer;
    ScopedPrinter printerScope{&printer};
    ScriptedDialogService dialogs;
    ScopedDialogService dialogScope{&dialogs};
    HostMeasurer host;
    // Declared after the printer and dialog scopes, so it is destroyed before them.
    TfrmPrintOut window;
    int saves = 0;
    int printDialogs = 0;
    // Null until the close handling has called the save callback.
    TGeoSet* savedSet = nullptr;
};

// ---- show and close --------------------------------------------------------------------------------------

TEST_F(PrintOutWindow, ShowTakesTheViewAndSwitchesAndCloseGivesThemBack)
{
    // Each switch is set opposite to what the show is expected to make of it, so the change and
    // the restore are both visible.
    geoGraphics_doExpandLabelVariables = false;
    geoGraphics_doDrawGrey = false;
    geoRaster_doUseDrawCache = true;
    // With a black-and-white printer the show is expected to turn grey drawing on.
    window.isBlackWhitePrinter = true;
    struct View {
        double screenMinX, screenMinY, scalePixelToMeter, activeRotation;
        int drawScreenXH, drawScreenYH;
    };
    // The rotation is recorded as 0.25 before it is set on the next line, so the snapshot holds
    // what the set has when the window opens.
    const View before{map.screenMinX, map.screenMinY, map.scalePixelToMeter, 0.25, map.drawScreenXH, map.drawScreenYH};
    map.activeRotation = 0.25;

    show();
    EXPECT_TRUE(geoGraphics_isPrintPreview);
    EXPECT_TRUE(geoGraphics_doExpandLabelVariables);
    EXPECT_TRUE(geoGraphics_doDrawGrey);
    EXPECT_FALSE(geoRaster_doUseDrawCache);
    // While shown, label widths are measured by some other canvas than the host's.
    EXPECT_NE(geoData_getMeasureCanvas(), &host);
    // The document's view takes the size of the preview panel.
    EXPECT_EQ(map.drawScreenXH, window.Panel1->width());
    EXPECT_EQ(map.drawScreenYH, window.Panel1->height());
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 500);
    // Showing hands nothing back; only the close does.
    EXPECT_EQ(saves, 0);

    window.close();
    EXPECT_FALSE(geoGraphics_isPrintPreview);
    EXPECT_FALSE(geoGraphics_doExpandLabelVariables);
    EXPECT_FALSE(geoGraphics_doDrawGrey);
    EXPECT_TRUE(geoRaster_doUseDrawCache);
    EXPECT_EQ(geoData_getMeasureCanvas(), &host);
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 0);
    // Every view field the show changed must come back exactly, compared with ==, not within a
    // tolerance.
    EXPECT_EQ(map.screenMinX, before.screenMinX);
    EXPECT_EQ(map.screenMinY, before.screenMinY);
    EXPECT_EQ(map.drawScreenXH, before.drawScreenXH);
    EXPECT_EQ(map.drawScreenYH, before.drawScreenYH);
    EXPECT_EQ(map.scalePixelToMeter, before.scalePixelToMeter);
    EXPECT_EQ(map.activeRotation, before.activeRotation);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(savedSet, &map);
    // The draw cache flag is global and TearDown does not reset it, so the test clears it itself.
    geoRaster_doUseDrawCache = false;
}

// The preview shows the page as printed: the host's point crosses and bright-colour replacement are off
// while it draws and back afterwards.
TEST_F(PrintOutWindow, PreviewDrawsWithoutScreenHighlightsAndGivesThemBack)
{
    // Screen highlights are switched on and given colours, so their being off during the preview
    // draws can be seen.
    map.doShowPointCross = true;
    geoGraphics_brightPenColor = 0x808080;
    geoGraphics_brightBrushColor = 0x404040;
    struct Seen {
        bool crosses;
        int pen, brush;
    };
    std::vector<Seen> seen;
    // Called at each background draw of the preview; it records what the set and the globals hold
    // at that moment.
    window.drawBackgroundEventProc = [&](TGeoSet& g, Canvas&, int, int, bool) {
        seen.push_back({g.doShowPointCross, geoGraphics_brightPenColor, geoGraphics_brightBrushColor});
    };
    show();
    // A second draw on top of the one from show(), so at least two draws are checked.
    window.refreshPrinterProperties(true);
    ASSERT_GE(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_FALSE(s.crosses);
        // -1 is the value the draws see in place of the bright colours.
        EXPECT_EQ(s.pen, -1);
        EXPECT_EQ(s.brush, -1);
    }
    // Checked while the window is still shown: the highlights come back after each draw, not only
    // at the close.
    EXPECT_TRUE(map.doShowPointCross);
    EXPECT_EQ(geoGraphics_brightPenColor, 0x808080);
    EXPECT_EQ(geoGraphics_brightBrushColor, 0x404040);
    window.close();
    EXPECT_TRUE(map.doShowPointCross);
    EXPECT_EQ(geoGraphics_brightPenColor, 0x808080);
    // The colour globals are reset here because TearDown does not touch them.
    geoGraphics_brightPenColor = geoGraphics_brightBrushColor = -1;
}

TEST_F(PrintOutWindow, ReadOnlyModeHandsNothingBack)
{
    struct Case {
        bool readOnly;
        int saves;
    };
    // The same window is shown and closed twice; the counter is reset each round so only that
    // round's hand-back is counted.
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        saves = 0;
        window.isReadOnlyMode = c.readOnly;
        show();
        window.close();
        EXPECT_EQ(saves, c.saves) << "read-only " << c.readOnly;
    }
}

// ---- preview ---------------------------------------------------------------------------------------------------

TEST_F(PrintOutWindow, PreviewFactorOfSixHundredPixelsForTwentyCentimetres)
{
    // 0.2 m printable width at 300 dpi: 2362 pixels of the 2480 pixel paper.
    printer.margins = QMargins(59, 0, 59, 0);
    // Set directly without showing the window; the factor comes from the set and the printer
    // alone.
    map.drawScreenXH = 600;
    EXPECT_NEAR(window.getPreviewScaleFactor(), 1.0, 1e-3);
    // The second argument false sets the scale without a preview refresh; the view's own scale
    // must still become 1:500.
    window.setNewScale(500, false);
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 500);
    EXPECT_NEAR(geoNavigation_getScale(map), 500, 0.5);
    // 100 m over 600 pixels.
    EXPECT_NEAR(viewWorldWidth(map) / 600, 0.1667, 1e-3);

    // A one-pixel view is the edge case: the factor falls back to exactly 1.0.
    map.drawScreenXH = 1;
    EXPECT_EQ(window.getPreviewScaleFactor(), 1.0);
}

TEST_F(PrintOutWindow, PreviewSpansThePrintableWidthAtThePrintScale)
{
    show();
    // Read from the engine after show, with no margins: 0.21 m.
    const double printable = window.engine()->printableWidthInM;
    EXPECT_NEAR(printable, 0.21, 1e-3);
    // At 1:500 the view spans 500 * 0.21 = 105 m; the tolerance is one millionth of that plus half
    // a metre.
    EXPECT_NEAR(viewWorldWidth(map), geoGraphics_fixedScaleNumber * printable, 1e-6 * viewWorldWidth(map) + 0.5);
    double x = 0, y = 0;
    viewCentre(map, x, y);
    // Showing centres the view on the square's centre.
    EXPECT_NEAR(x, 1000, 1.0);
    EXPECT_NEAR(y, 2000, 1.0);
}

TEST_F(PrintOutWindow, PanelKeepsThePageAspect)
{
    struct Case {
        bool image;
        int w, h;
    };
    // Printer mode takes the A4 paper's 2480 x 3508; image mode takes the image size, once
    // landscape and once upright.
    for (const Case c : {Case{false, 2480, 3508}, Case{true, 2000, 1500}, Case{true, 1500, 2000}}) {
        map.printAsJpg = c.image;
        map.jpgWidth = c.w;
        map.jpgHeight = c.h;
        show();
        // The panel's height-to-width ratio must match the page's within 1 %.
        const QSize panel = window.Panel1->size();
        EXPECT_NEAR(double(panel.height()) / panel.width(), double(c.h) / c.w, 0.01) << c.w << "x" << c.h;
        // Layer 1 of the preview, the map layer, has the panel's size.
        EXPECT_EQ(window.image(1).size(), panel);
        window.close();
    }
}

TEST_F(PrintOutWindow, LabelsOfImageAndPrinterMode)
{
    struct Case {
        bool image;
        QString format, paper, printable;
    };
    // The format label should only show "A4" in printer mode; image mode shows "Picture" whatever
    // paper is set.
    map.printPaperSize = QStringLiteral("A4");
    map.jpgWidth = 1500;
    map.jpgHeight = 2000;
    // Image mode shows no paper size and the image's pixels as the printable size; printer mode
    // shows centimetres.
    for (const Case& c : {Case{true, "Picture", "-", "1500 x 2000 Pixels"},
                          Case{false, "A4", "21.0 x 29.7 cm", "21.0 x 29.7 cm"}}) {
        map.printAsJpg = c.image;
        show();
        EXPECT_EQ(window.lblPaperFormat->text(), c.format);
        // The expected texts take the decimal separator of the user's locale.
        EXPECT_EQ(window.lblPaperSize->text(), withDecimalSeparator(c.paper));
        EXPECT_EQ(window.lblPrintableSize->text(), withDecimalSeparator(c.printable));
        window.close();
    }
}

TEST_F(PrintOutWindow, FrameLayerIsDrawnWithAPrinterOnlyAndTheMapShowsInBoth)
{
    struct Case {
        bool image;
        bool frame;
    };
    // The frame layer is drawn only in printer mode, while the map layer shows the square in both
    // modes.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        printkit::buildSquareScene(map, 800, 600, 1000);
        map.printAsJpg = c.image;
        show();
        // Layer 2 is the frame layer; with the frame on from SetUp it has opaque pixels only in
        // printer mode.
        EXPECT_EQ(anyOpaque(window.image(2)), c.frame) << "image mode " << c.image;
        // The red square lies in the middle of the map layer.
        const QImage& m = window.image(1);
        const QRgb mid = m.pixel(m.width() / 2, m.height() / 2);
        // Pure red, fully opaque: the square's fill is drawn over the middle of the map layer.
        EXPECT_EQ(qRed(mid), 255);
        EXPECT_EQ(qGreen(mid), 0);
        EXPECT_EQ(qAlpha(mid), 255);
        // Outside the square the map layer shows the white paper.
        int sx = 0, sy = 0;
        // World x 930 is 70 m west of the centre at x 1000, the point the test takes as outside
        // the square.
        geoGraphics_worldToScreen(map, sx, sy, 930, 2000);
        // Guards the pixel read below from falling off the layer.
        ASSERT_TRUE(m.rect().contains(sx, sy));
        const QRgb corner = m.pixel(sx, sy);
        // The mask drops the alpha byte, so a fully opaque white pixel and a transparent one both
        // pass.
        EXPECT_TRUE(qAlpha(corner) == 0 || (corner & 0xFFFFFF) == 0xFFFFFF) << std::hex << corner;
        window.close();
    }
}

// ---- scale field ----------------------------------------------------------------------------------------------

TEST_F(PrintOutWindow, TypedScaleAppliesAfterTheTimer)
{
    // Both a full "1:250" and a bare "250" must be taken as the scale 1:250.
    for (const QString& text : {QStringLiteral("1:250"), QStringLiteral("250")}) {
        show();
        ASSERT_EQ(geoGraphics_fixedScaleNumber, 500);
        window.edtScale->setFocus();
        window.edtScale->setText(text);
        QTest::keyClick(window.edtScale, Qt::Key_Return);
        // Enter does not apply the scale at once; it starts the 100 ms timer, and the scale stays
        // at 1:500 until it fires.
        EXPECT_TRUE(window.Timer1->isActive()) << text.toStdString();
        EXPECT_EQ(window.Timer1->interval(), 100);
        EXPECT_EQ(geoGraphics_fixedScaleNumber, 500);
        // Waits up to one second for the timer to apply the typed scale.
        QTRY_COMPARE_WITH_TIMEOUT(geoGraphics_fixedScaleNumber, 250, 1000);
        // The field is rewritten in the "1:" form whatever was typed.
        EXPECT_EQ(window.edtScale->text(), QStringLiteral("1:250"));
        // At 1:250 the view spans 250 * 0.21 = 52.5 m.
        EXPECT_NEAR(viewWorldWidth(map), 250 * window.engine()->printableWidthInM, 0.5);
        window.close();
        // Closing and rebuilding the scene puts the next round back at 1:500, which its first
        // assertion requires.
        printkit::buildSquareScene(map);
    }
}

TEST_F(PrintOutWindow, SameScaleStartsNoTimer)
{
    show();
    window.edtScale->setText(QStringLiteral("500"));
    QTest::keyClick(window.edtScale, Qt::Key_Return);
    // Entering the scale already in force starts no timer, so no refresh is queued.
    EXPECT_FALSE(window.Timer1->isActive());
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 500);
}

// ---- pages -------------------------------------------------------------------------------------------------------

TEST_F(PrintOutWindow, PageControlsFollowThePageCount)
{
    struct Case {
        int count;
        bool visible;
        QString label;
        bool prev, next;
    };
    // No pages hides the controls; one page shows them with both arrows off; three pages on the
    // first allow only the step forward.
    for (const Case& c : {Case{0, false, "", false, false}, Case{1, true, "Seite 1 von 1", false, false},
                          Case{3, true, "Seite 1 von 3", false, true}}) {
        window.multiPageCount = c.count;
        show();
        EXPECT_EQ(window.lblMultiPage->isVisible(), c.visible) << c.count;
        EXPECT_EQ(window.btnPrintAllPages->isVisible(), c.visible);
        EXPECT_EQ(window.lblMultiPage->text(), c.label);
        // The arrows' enabled state is only checked when the page controls are shown.
        if (c.visible) {
            EXPECT_EQ(window.btnPrevPage->isEnabled(), c.prev);
            EXPECT_EQ(window.btnNextPage->isEnabled(), c.next);
        }
        window.close();
    }
}

TEST_F(PrintOutWindow, ArrowsSwitchThePageAndReopen)
{
    QList<int> switched;
    // The host's page switch is recorded, so every page the window asks for is seen in order.
    window.switchPageEventProc = [&](int page) { switched << page; };
    window.multiPageCount = 2;
    show();
    // The show already asks for the first page, index 0.
    EXPECT_EQ(switched, QList<int>({0}));
    saves = 0;
    // Stepping forward runs the window's close handling and then its show handling again for the
    // new page.
    QTest::mouseClick(window.btnNextPage, Qt::LeftButton);
    EXPECT_EQ(switched, QList<int>({0, 1}));
    EXPECT_EQ(window.lblMultiPage->text(), QStringLiteral("Seite 2 von 2"));
    EXPECT_FALSE(window.btnNextPage->isEnabled());
    EXPECT_TRUE(window.btnPrevPage->isEnabled());
    EXPECT_EQ(saves, 1);  // the close handling ran
    EXPECT_TRUE(geoGraphics_isPrintPreview);  // and the show handling again
    // The reopen flag is down again once the reopen has finished.
    EXPECT_FALSE(window.isFormReopenProcess);
    // Stepping back asks for page 0, so the list shows the full sequence 0, 1, 0.
    QTest::mouseClick(window.btnPrevPage, Qt::LeftButton);
    EXPECT_EQ(switched, QList<int>({0, 1, 0}));
    EXPECT_EQ(window.lblMultiPage->text(), QStringLiteral("Seite 1 von 2"));
    EXPECT_FALSE(window.btnPrevPage->isEnabled());
    EXPECT_TRUE(window.btnNextPage->isEnabled());
}

// ---- layout controls -------------------------------------------------------------------------------------------

TEST_F(PrintOutWindow, BorderFieldsInsideThePaperMarginTurnRed)
{
    // A 4 mm unprintable margin on the left at 300 dpi.
    printer.margins = QMargins(47, 0, 0, 0);
    struct Case {
        int mode;
        QString left;
        bool red;
    };
    // Only border mode 3 checks the field against the paper margin: 3 mm lies inside the 4 mm
    // margin and turns red, 5 mm lies outside it, and modes 2 and 1 never colour it.
    for (const Case& c : {Case{3, "0.3", true}, Case{2, "0.3", false}, Case{3, "0.5", false}, Case{1, "0.1", false}}) {
        map.printBorderMode = c.mode;
        show();
        window.edtBorderLeft->setText(c.left);
        // The typed text goes into the set at once, parsed with -1 as the value for text that is
        // not a number.
        EXPECT_EQ(map.printBorderOffsetLeftCm, strings_strToFloatDef(c.left, -1));
        EXPECT_EQ(map.printBorderMode, c.mode);
        // The red warning is the field's base palette colour.
        const bool red = window.edtBorderLeft->palette().color(QPalette::Base) == QColor(Qt::red);
        EXPECT_EQ(red, c.red) << "mode " << c.mode << " left " << c.left.toStdString();
        // The right border field stays uncoloured, as its margin is zero.
        EXPECT_NE(window.edtBorderRight->palette().color(QPalette::Base), QColor(Qt::red));
        window.close();
    }
}

TEST_F(PrintOutWindow, LandscapeSwapsTheImageSizeOnce)
{
    map.printAsJpg = true;
    map.jpgWidth = 1500;
    map.jpgHeight = 2000;
    show();
    EXPECT_TRUE(window.imgPortrait->isChecked());
    // Changing to landscape swaps width and height once: 1500 x 2000 becomes 2000 x 1500.
    QTest::mouseClick(window.imgLandscape, Qt::LeftButton);
    EXPECT_EQ(map.jpgWidth, 2000);
    EXPECT_EQ(map.jpgHeight, 1500);
    EXPECT_TRUE(window.imgLandscape->isChecked());
    // A second click on the checked landscape button must not swap the size back.
    QTest::mouseClick(window.imgLandscape, Qt::LeftButton);
    EXPECT_EQ(map.jpgWidth, 2000);
    EXPECT_EQ(map.jpgHeight, 1500);
    // Going back to upright swaps the size back to 1500 x 2000.
    QTest::mouseClick(window.imgPortrait, Qt::LeftButton);
    EXPECT_EQ(map.jpgWidth, 1500);
    EXPECT_EQ(map.jpgHeight, 2000);
}

TEST_F(PrintOutWindow, LandscapeTurnsThePrinterAndKeepsThePrintScale)
{
    show();
    // In printer mode, landscape turns the printer itself.
    QTest::mouseClick(window.imgLandscape, Qt::LeftButton);
    EXPECT_EQ(printer.orient, PrinterOrientation::Landscape);
    // The set records landscape as 0 and upright as 1.
    EXPECT_EQ(map.printPortraitPaperMode, 0);
    EXPECT_TRUE(window.isLandscape());
    // The turn may bring another scale for a moment; the print scale must settle back to 1:500
    // within a second.
    QTRY_COMPARE_WITH_TIMEOUT(geoGraphics_fixedScaleNumber, 500, 1000);
    // The panel now follows the landscape page: 3508 / 2480 = 1.414.
    EXPECT_NEAR(double(window.Panel1->width()) / window.Panel1->height(), 3508.0 / 2480.0, 0.01);
    QTest::mouseClick(window.imgPortrait, Qt::LeftButton);
    EXPECT_EQ(printer.orient, PrinterOrientation::Portrait);
    EXPECT_EQ(map.printPortraitPaperMode, 1);
}

TEST_F(PrintOutWindow, RotationFromTheInputBox)
{
    struct Case {
        bool accept;
        QString text;
        double expected;
    };
    // "90" becomes pi / 2 radians; text that is not a number and a cancelled box both keep the
    // rotation of 0.3.
    for (const Case& c : {Case{true, "90", std::numbers::pi / 2}, Case{true, "abc", 0.3}, Case{false, "45", 0.3}}) {
        map.printRotation = 0.3;
        show();
        // Showing takes the stored print rotation as the view's rotation.
        ASSERT_NEAR(map.activeRotation, 0.3, 1e-12);
        if (c.accept) dialogs.answerText(c.text);
        else dialogs.answerCancel();
        window.actRotate->trigger();
        EXPECT_NEAR(map.activeRotation, c.expected, 1e-12) << c.text.toStdString();
        // The print rotation is stored together with the view's.
        EXPECT_NEAR(map.printRotation, c.expected, 1e-12);
        ASSERT_FALSE(dialogs.requests.empty());
        // The box offers the current rotation in degrees with one decimal: 0.3 rad * 180 / pi =
        // 17.19, shown as 17.2.
        EXPECT_EQ(dialogs.requests.back().value, withDecimalSeparator(QStringLiteral("17.2")));
        window.close();
    }
    show();
    // Clearing the rotation sets both the view's and the stored rotation to exactly 0.
    window.actClearRotation->trigger();
    EXPECT_EQ(map.activeRotation, 0);
    EXPECT_EQ(map.printRotation, 0);
}

TEST_F(PrintOutWindow, NewPrintPositionAndItsCadScales)
{
    map.generalCadPrintReferenceScale = 1000;
    map.generalCadPrintReferenceCadScaleFactor = 1;
    // A CAD block scale of 2 is set first, so a position that is refused can be seen to leave it
    // alone.
    map.generalCadBlockscale = 2;
    show();
    // A scale of 0 or below is refused: no fixed position is set and no CAD scale changes.
    for (int scale : {0, -5}) {
        window.setNewPrintPosition(10, 20, scale);
        EXPECT_FALSE(map.doLoadPrintCoord);
        EXPECT_EQ(map.generalCadBlockscale, 2);
    }
    window.setNewPrintPosition(1010, 2020, 500);
    EXPECT_TRUE(map.doLoadPrintCoord);
    EXPECT_EQ(map.printCoordX, 1010);
    EXPECT_EQ(map.printCoordY, 2020);
    EXPECT_EQ(map.printCoordScale, 500);
    // The new position's scale also becomes the active reference scale.
    EXPECT_EQ(map.activeReferenceScale, 500);
    // 0.5 matches 500 / 1000, the new scale over the CAD reference scale, times the factor of 1.
    EXPECT_DOUBLE_EQ(map.generalCadBlockscale, 0.5);
    EXPECT_DOUBLE_EQ(map.generalCadTextscale, 0.5);
    EXPECT_DOUBLE_EQ(map.generalCadWidthscale, 0.5);

    // Clearing the fixed position only drops the flag; the test does not check the stored
    // coordinates.
    window.actClearFixPosition->trigger();
    EXPECT_FALSE(map.doLoadPrintCoord);
}

TEST_F(PrintOutWindow, FixPositionTakesTheViewCentreAndTheScaleField)
{
    show();
    // The fixed position is taken from the view centre, the square's centre, at the scale in the
    // field.
    window.actFixPosition->trigger();
    EXPECT_TRUE(map.doLoadPrintCoord);
    EXPECT_NEAR(map.printCoordX, 1000, 1.0);
    EXPECT_NEAR(map.printCoordY, 2000, 1.0);
    EXPECT_EQ(map.printCoordScale, 500);
}

TEST_F(PrintOutWindow, StoredPositionOpensThePreview)
{
    // A set with a stored position opens the preview there, at that position's scale.
    map.doLoadPrintCoord = true;
    map.printCoordX = 1040;
    map.printCoordY = 1960;
    map.printCoordScale = 1000;
    show();
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 1000);
    double x = 0, y = 0;
    viewCentre(map, x, y);
    EXPECT_NEAR(x, 1040, 1.0);
    EXPECT_NEAR(y, 1960, 1.0);
}

// ---- zoom and pan --------------------------------------------------------------------------------------------

TEST_F(PrintOutWindow, ZoomBoxIsWidenedToTheViewAndScalesByItsWidth)
{
    show();
    // The view's size as the show left it; the zoom below depends on its width.
    const int W = map.drawScreenXH, H = map.drawScreenYH;
    const double before = geoNavigation_getScale(map);
    window.btnZoomIn->click();
    EXPECT_EQ(window.toolState(), TfrmPrintOut::ToolZoomInArmed);
    // A box of 200 x 50 pixels is flatter than the view, so its height is widened and its width
    // decides the new scale.
    const QPoint a(100, 100), b(300, 150);  // 200 x 50: widened in height to the view's aspect
    double wx = 0, wy = 0;
    // The box's centre, (200, 125), is turned into world coordinates before the zoom; the view
    // must end centred there.
    geoGraphics_screenToWorld(map, (a.x() + b.x()) / 2, (a.y() + b.y()) / 2, wx, wy);
    QTest::mousePress(window.Panel1, Qt::LeftButton, {}, a);
    QTest::mouseMove(window.Panel1, b);
    // While dragging, the rubber band is the normalised rectangle between press and mouse.
    EXPECT_EQ(window.rubberBand(), QRect(a, b).normalized());
    QTest::mouseRelease(window.Panel1, Qt::LeftButton, {}, b);
    // The zoom tool stays armed after the release, ready for another box.
    EXPECT_EQ(window.toolState(), TfrmPrintOut::ToolZoomInArmed);
    // Guards the premise that the box is wider than the view's aspect, as otherwise the height
    // would decide.
    ASSERT_LT(double(W) / H, 4.0);
    // The new scale is the old one times 200 / W; with a 600-pixel wide view that is one third.
    EXPECT_NEAR(geoNavigation_getScale(map), before * 200.0 / W, 1e-6 * before);
    double x = 0, y = 0;
    viewCentre(map, x, y);
    EXPECT_NEAR(x, wx, 0.5);
    EXPECT_NEAR(y, wy, 0.5);
    // The print scale follows the same ratio, rounded: for W = 600, 500 * 200 / 600 = 166.7 gives
    // 167.
    EXPECT_EQ(geoGraphics_fixedScaleNumber, int(std::lround(500 * 200.0 / W)));
}

TEST_F(PrintOutWindow, ShortDragZoomsOutAboutThePoint)
{
    show();
    const double before = geoNavigation_getScale(map);
    window.btnZoomOut->click();
    // A drag of only 5 x 6 pixels counts as a click, not as a box.
    const QPoint a(120, 130), b(125, 136);
    double wx = 0, wy = 0;
    // The point under the release, not under the press, becomes the new centre.
    geoGraphics_screenToWorld(map, b.x(), b.y(), wx, wy);
    QTest::mousePress(window.Panel1, Qt::LeftButton, {}, a);
    QTest::mouseRelease(window.Panel1, Qt::LeftButton, {}, b);
    // Zooming out at a point enlarges the scale by the factor 1.2.
    EXPECT_NEAR(geoNavigation_getScale(map), before * 1.2, 1e-6 * before);
    double x = 0, y = 0;
    viewCentre(map, x, y);
    EXPECT_NEAR(x, wx, 0.5);
    EXPECT_NEAR(y, wy, 0.5);
    EXPECT_EQ(window.toolState(), TfrmPrintOut::ToolZoomOutArmed);
}

TEST_F(PrintOutWindow, FitShowsTheWholeDocument)
{
    show();
    // A scale of 1:50 is applied directly, without the timer, so the fit has something to undo.
    window.edtScale->setText(QStringLiteral("50"));
    window.applyTypedScale();
    ASSERT_EQ(geoGraphics_fixedScaleNumber, 50);
    window.btnFit->click();
    // Showing the whole document needs a larger scale number than 1:50.
    EXPECT_GT(geoGraphics_fixedScaleNumber, 50);
    double x = 0, y = 0;
    viewCentre(map, x, y);
    EXPECT_NEAR(x, 1000, 1.0);
    EXPECT_NEAR(y, 2000, 1.0);
}

// ---- printing ---------------------------------------------------------------------------------------------------

TEST_F(PrintOutWindow, PrintButtonWritesThePage)
{
    TestDir dir;
    const QString pdf = dir.path() + QStringLiteral("/page.pdf");
    // A printer device that writes a PDF at 300 dpi is put in place of the fake printer for this
    // test only.
    QtPrinterDevice pdfPrinter(pdf, 300);
    ScopedPrinter scope(&pdfPrinter);
    show();
    QTest::mouseClick(window.btnPrint, Qt::LeftButton);
    EXPECT_EQ(printDialogs, 1);
    // The PDF's properties are read as text pairs such as "Pages" and "Page size".
    const auto info = printkit::pdfInfo(pdf);
    EXPECT_EQ(info.value("Pages"), "1");
    EXPECT_EQ(info.value("Title"), "KAVENO Map");
    // 595 points is the width of A4: 210 mm / 25.4 * 72 = 595.3.
    EXPECT_TRUE(info.value("Page size").startsWith("595.") || info.value("Page size").startsWith("595 "))
        << info.value("Page size").toStdString();
    // Printing leaves the preview as it was.
    EXPECT_TRUE(geoGraphics_isPrintPreview);
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 500);
    EXPECT_TRUE(window.isEnabled());
}

}  // namespace

namespace {

// ---- scales that cannot be printed --------------------------------------------------------------------------

TEST_F(PrintOutWindow, TypedScaleBelowOneKeepsThePrintScale)
{
    // "0", text that is not a number and 0.2 written with a comma all give no scale of at least
    // 1:1, so none of them may be applied.
    for (const QString& text : {QStringLiteral("0"), QStringLiteral("abc"), QStringLiteral("1:0,2")}) {
        show();
        const double viewScale = geoNavigation_getScale(map);
        window.edtScale->setText(text);
        QTest::keyClick(window.edtScale, Qt::Key_Return);
        // Waits until the timer has run, whether or not it started, before checking that nothing
        // changed.
        QTRY_VERIFY_WITH_TIMEOUT(!window.Timer1->isActive(), 1000);
        EXPECT_EQ(geoGraphics_fixedScaleNumber, 500) << text.toStdString();
        // The view's own scale is compared with a relative tolerance of one billionth.
        EXPECT_NEAR(geoNavigation_getScale(map), viewScale, 1e-9 * viewScale);
        // The field is set back to the scale in force.
        EXPECT_EQ(window.edtScale->text(), QStringLiteral("1:500"));
        window.close();
        printkit::buildSquareScene(map);
    }
}

TEST_F(PrintOutWindow, PreviewFactorStaysFiniteWithoutAPrintableWidth)
{
    struct Case {
        int jpgWidth, jpgPixelPerInch;
    };
    map.printAsJpg = true;
    map.drawScreenXH = 600;
    // A zero image width, a zero resolution, or both, all leave the printable width undefined.
    for (const Case c : {Case{0, 300}, Case{2000, 0}, Case{0, 0}}) {
        map.jpgWidth = c.jpgWidth;
        map.jpgPixelPerInch = c.jpgPixelPerInch;
        // Called without showing the window, on the set alone.
        const double f = window.getPreviewScaleFactor();
        // The factor must be finite and above zero, whatever the cause of the missing width.
        EXPECT_TRUE(std::isfinite(f) && f > 0) << c.jpgWidth << " " << c.jpgPixelPerInch << " -> " << f;
    }
}

}  // namespace

namespace {

// ---- tabs, title variables and the size dialog ------------------------------------------------------

TEST_F(PrintOutWindow, TabsAndMenusOfTheTitleAndTheSeries)
{
    // The tabs and menus exist before the window is shown.
    ASSERT_EQ(window.PageControl1->count(), 3);
    EXPECT_EQ(window.PageControl1->tabText(0), QStringLiteral("Layout"));
    EXPECT_EQ(window.PageControl1->tabText(1), QStringLiteral("Plantitel"));
    EXPECT_EQ(window.PageControl1->tabText(2), QStringLiteral("Druckserie"));
    QStringList menus;
    for (QAction* a : window.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList({"Drucken", "Plantitel", "Export", "Druckserie"}));

    struct Case {
        bool image;
        bool titleEnabled;
    };
    // The title tab is usable only in printer mode.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        map.printAsJpg = c.image;
        show();
        EXPECT_EQ(window.PageControl1->isTabEnabled(1), c.titleEnabled) << "image mode " << c.image;
        // A document without a series file shows no series tab.
        EXPECT_FALSE(window.PageControl1->isTabVisible(2));
        window.close();
    }
}

TEST_F(PrintOutWindow, ImageModeHidesTheTitleTabWhenChosen)
{
    show();
    // The title tab is made the current one before the change to image output.
    window.PageControl1->setCurrentIndex(1);
    // Changing to image output moves away from the title tab, disables it, and switches the mode
    // controls and labels to image mode.
    window.actOutputAsJpg->trigger();
    EXPECT_TRUE(map.printAsJpg);
    EXPECT_EQ(window.PageControl1->currentIndex(), 0);
    EXPECT_FALSE(window.PageControl1->isTabEnabled(1));
    EXPECT_TRUE(window.rbtImageOutput->isChecked());
    EXPECT_EQ(window.lblPaperFormat->text(), QStringLiteral("Picture"));
}

TEST_F(PrintOutWindow, RefreshSetsThePrintVariables)
{
    // The document title is copied into the print variables at the refresh done by the show.
    map.printDocumentTitle = QStringLiteral("Netz");
    show();
    // The scale is stored as the bare number, without "1:".
    EXPECT_EQ(map.slEnvVariables.value(u"scale"), QStringLiteral("500"));
    EXPECT_EQ(map.slEnvVariables.value(u"printDocumentTitle"), QStringLiteral("Netz"));
    // The second argument true refreshes the preview, which rewrites the print variables with 750.
    window.setNewScale(750, true);
    EXPECT_EQ(map.slEnvVariables.value(u"scale"), QStringLiteral("750"));
}

TEST_F(PrintOutWindow, ImageModeSetupAsksTheSizeDialogWithoutLinking)
{
    // A real size dialog is given to the window in place of its own, so the script below can drive
    // it.
    TfrmPrintOutJpgSet sizeDialog;
    window.setImageSizeDialog(&sizeDialog);
    map.printAsJpg = true;
    map.jpgWidth = 2000;
    map.jpgHeight = 1500;
    map.jpgPixelPerInch = 300;
    show();
    bool formatEnabled = true;
    QString shownWidth;
    // The zero-delay timer fires at the next event processing, so the scripted entries are made
    // while the dialog opened by the setup click is up.
    QTimer::singleShot(0, &sizeDialog, [&] {
        // The format and link states are read before the entries change anything.
        formatEnabled = sizeDialog.ComboBox1->isEnabled();
        shownWidth = sizeDialog.edtPixelWidth->text();
        sizeDialog.edtPixelWidth->setText(QStringLiteral("1200"));
        sizeDialog.edtPixelHeight->setText(QStringLiteral("1600"));
        sizeDialog.edtPixelPerInch->setText(QStringLiteral("150"));
        sizeDialog.btnOk->click();
    });
    QTest::mouseClick(window.btnSetup, Qt::LeftButton);
    // In image mode the dialog opens with its paper format list disabled.
    EXPECT_FALSE(formatEnabled);
    EXPECT_EQ(shownWidth, QStringLiteral("2000"));
    // A width of 0 links the pixel size to no paper.
    EXPECT_EQ(sizeDialog.fixPaperWidthInM, 0);
    EXPECT_EQ(map.jpgWidth, 1200);
    EXPECT_EQ(map.jpgHeight, 1600);
    EXPECT_EQ(map.jpgPixelPerInch, 150);
    EXPECT_EQ(window.lblPrintableSize->text(), QStringLiteral("1200 x 1600 Pixels"));
    // 1200 x 1600 is taller than wide, so the upright button stays checked.
    EXPECT_TRUE(window.imgPortrait->isChecked());
}

TEST_F(PrintOutWindow, PrinterSetupTakesThePrinterAndItsPaper)
{
    int asked = 0;
    // Stands in for the printer setup dialog: it changes the fake printer to A3 and accepts.
    window.printerSetupDialog = [&] {
        ++asked;
        printer.code = 8;  // A3
        // 3508 x 4961 pixels at 300 dpi is 297 x 420 mm, A3 upright.
        printer.paper = QSize(3508, 4961);
        return true;
    };
    show();
    QTest::mouseClick(window.btnSetup, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    // The printer's name and the paper's name are taken into the set after the dialog.
    EXPECT_EQ(map.printPrinterName, QStringLiteral("Fake"));
    EXPECT_EQ(map.printPaperSize, QStringLiteral("A3"));
    // The print scale is kept through the paper change; only the printable width grows, to 0.297
    // m.
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 500);
    EXPECT_NEAR(window.engine()->printableWidthInM, 0.297, 1e-3);
}

}  // namespace

namespace {

TEST_F(PrintOutWindow, CancelledPrintDialogPrintsNothing)
{
    TestDir dir;
    const QString pdf = dir.path() + QStringLiteral("/page.pdf");
    QtPrinterDevice pdfPrinter(pdf, 300);
    ScopedPrinter scope(&pdfPrinter);
    // The print dialog is cancelled, so nothing may be written.
    window.printDialog = [] { return false; };
    show();
    QTest::mouseClick(window.btnPrint, Qt::LeftButton);
    // Not even an empty PDF file is made.
    EXPECT_FALSE(QFileInfo::exists(pdf));
}

TEST_F(PrintOutWindow, AllPagesGoIntoOneDocumentAndThePreviewReturnsToItsPage)
{
    TestDir dir;
    const QString pdf = dir.path() + QStringLiteral("/pages.pdf");
    QtPrinterDevice pdfPrinter(pdf, 300);
    ScopedPrinter scope(&pdfPrinter);
    QList<int> switched;
    window.switchPageEventProc = [&](int page) { switched << page; };
    // Three pages; the print is started from the second.
    window.multiPageCount = 3;
    show();
    QTest::mouseClick(window.btnNextPage, Qt::LeftButton);
    // Only the switches caused by printing all pages are recorded.
    switched.clear();
    QTest::mouseClick(window.btnPrintAllPages, Qt::LeftButton);
    // All three pages go through one print dialog.
    EXPECT_EQ(printDialogs, 1);
    EXPECT_EQ(printkit::pdfInfo(pdf).value("Pages"), "3");
    // Each page is asked for in turn, then the page on screen, index 1, again.
    EXPECT_EQ(switched, QList<int>({0, 1, 2, 1}));
    EXPECT_EQ(window.engine()->multiPageIndex, 1);
    // The print-all mode ends when the pages are done.
    EXPECT_FALSE(window.engine()->isPrintAllMode);
    EXPECT_TRUE(geoGraphics_isPrintPreview);
    EXPECT_TRUE(window.isEnabled());
}

}  // namespace

namespace {

TEST_F(PrintOutWindow, PanMovesTheMapLayerAndThenTheView)
{
    show();
    double x0 = 0, y0 = 0;
    viewCentre(map, x0, y0);
    // The metres per pixel before the pan, used to turn the drag into a world distance.
    const double metresPerPixel = viewWorldWidth(map) / map.drawScreenXH;
    window.btnZoomPan->click();
    EXPECT_EQ(window.toolState(), TfrmPrintOut::ToolPanArmed);
    const QPoint a(100, 100), b(160, 140);
    // Pressing with the pan tool armed starts panning.
    QTest::mousePress(window.Panel1, Qt::LeftButton, {}, a);
    EXPECT_EQ(window.toolState(), TfrmPrintOut::ToolPanning);
    QTest::mouseMove(window.Panel1, b);
    // While dragging, only the map layer is shifted on screen by the mouse's movement, (60, 40).
    EXPECT_EQ(window.mapOffset(), b - a);
    QTest::mouseRelease(window.Panel1, Qt::LeftButton, {}, b);
    // At the release the shift is dropped and the view itself is moved.
    EXPECT_EQ(window.mapOffset(), QPoint());
    EXPECT_EQ(window.toolState(), TfrmPrintOut::ToolPanArmed);
    double x1 = 0, y1 = 0;
    viewCentre(map, x1, y1);
    // The map follows the mouse: 60 pixels right and 40 down moves the centre left and up.
    EXPECT_NEAR(x1, x0 - 60 * metresPerPixel, 1.5 * metresPerPixel);
    // Screen y grows downwards while world y grows upwards, so a drag down raises the centre; the
    // tolerance is 1.5 pixels.
    EXPECT_NEAR(y1, y0 + 40 * metresPerPixel, 1.5 * metresPerPixel);
    // Panning does not change the print scale.
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 500);
}

TEST_F(PrintOutWindow, ResizingKeepsThePrintScale)
{
    show();
    const QSize before = window.Panel1->size();
    // The window is enlarged, and the panel with it.
    window.resize(window.width() + 200, window.height() + 150);
    // Waits for the layout to give the panel its new size before checking the view.
    QTRY_VERIFY_WITH_TIMEOUT(window.Panel1->size() != before, 1000);
    // The view takes the panel's new width.
    EXPECT_EQ(map.drawScreenXH, window.Panel1->width());
    // The view is refitted so that its width again spans 500 * the printable width.
    QTRY_COMPARE_WITH_TIMEOUT(geoGraphics_fixedScaleNumber, 500, 1000);
    EXPECT_NEAR(viewWorldWidth(map), 500 * window.engine()->printableWidthInM, 0.5);
}

}  // namespace

namespace {

// ---- the print scale through the print dialog ------------------------------------------------------------

// The print scale and the pixels per metre of the page being printed, caught while the printer draws.
struct PrintedScale {
    // Values of the last page printed; earlier pages are overwritten.
    int scale = 0;
    double pixelsPerMetre = 0;
    // How many pages were drawn while printing.
    int pages = 0;
};

void catchPrintedScale(TfrmPrintOut& window, PrintedScale& printed, QList<int>* scales = nullptr)
{
    // The lambda holds references, so it is installed again for each caught result before use, as
    // the loops below do.
    window.drawCustomEventProc = [&printed, scales](TGeoSet& g, Canvas&, int, int, bool) {
        // Preview draws happen as well, and are ignored; only draws during printing are caught.
        if (!geoGraphics_isPrinting)
            return;
        printed.scale = geoGraphics_fixedScaleNumber;
        // The set's pixels per metre at that draw give the scale as it reaches the paper.
        printed.pixelsPerMetre = g.scalePixelToMeter;
        ++printed.pages;
        if (scales)
            *scales << geoGraphics_fixedScaleNumber;
    };
}

// Also the scale that the title of each printed page shows.
void catchPrintedScaleAndTitle(TfrmPrintOut& window, PrintedScale& printed, QList<int>& scales,
                               QStringList& titleScales)
{
    catchPrintedScale(window, printed, &scales);
    // The catcher installed by the line above is copied into the new lambda and called first, so
    // both the scale and the title are caught for each page.
    window.drawCustomEventProc = [catchScale = window.drawCustomEventProc, &titleScales](TGeoSet& g, Canvas& canvas,
                                                                                         int w, int h, bool thread) {
        catchScale(g, canvas, w, h, thread);
        if (geoGraphics_isPrinting)
            titleScales << g.slEnvVariables.value(u"scale");
    };
}

// The host's page switch: a page with a plan scale above 0 gets a fixed plan position of its own at
// the square's centre, the others none.
void givePagesPlanScales(TfrmPrintOut& window, TGeoSet& map, QList<int> planScales)
{
    // The list is copied into the lambda, so it stays valid after the caller's list goes away.
    window.switchPageEventProc = [&map, planScales](int page) {
        // value() gives 0 for a page beyond the list, so such a page gets no fixed position.
        map.doLoadPrintCoord = planScales.value(page) > 0;
        map.printCoordX = 1000;
        map.printCoordY = 2000;
        // The coordinates and the scale are written for every page; only the flag decides whether
        // they are used.
        map.printCoordScale = planScales.value(page);
    };
}

struct PaperChange {
    const char* name;
    int code;
    PrinterOrientation orientation;
};

// Code 8 is A3 and code 9 is A4, as the names give them.
const PaperChange paperChanges[] = {{"A3", 8, PrinterOrientation::Portrait},
                                    {"A4 landscape", 9, PrinterOrientation::Landscape}};

// A4 upright on the fake printer; its print dialog then chooses the paper of the change.
void choosePaperInPrintDialog(TfrmPrintOut& window, FakePrinterDevice& printer, const PaperChange& change)
{
    // The paper is set back to A4 upright each time, since the previous round's dialog changed it.
    printer.setPaperCode(9);
    printer.orient = PrinterOrientation::Portrait;
    // The change of paper happens only when the print dialog is called, that is after the preview
    // was set up on A4.
    window.printDialog = [&printer, change] {
        printer.setPaperCode(change.code);
        printer.orient = change.orientation;
        return true;
    };
}

// Millimetres of paper that 100 m of the world take on the page printed.
double printedMillimetresOf100m(const PrintedScale& printed, const FakePrinterDevice& printer)
{
    // At 1:500 and 300 dpi there are 300 / 0.0254 / 500 = 23.62 pixels per metre, so 100 m takes
    // 2362 pixels, 7.87 inches, about 200 mm.
    return 100 * printed.pixelsPerMetre / printer.dpiX * 25.4000508;
}

TEST_F(PrintOutWindow, PrintKeepsTheUserScaleThroughThePrintDialog)
{
    for (const PaperChange& c : paperChanges) {
        choosePaperInPrintDialog(window, printer, c);
        PrintedScale printed;
        catchPrintedScale(window, printed);
        show();
        // The field holds the scale already in force, typed but not applied.
        window.edtScale->setText(QStringLiteral("1:500"));
        QTest::mouseClick(window.btnPrint, Qt::LeftButton);
        // One page drawn while printing, not a second one for the new paper.
        EXPECT_EQ(printed.pages, 1) << c.name;
        EXPECT_EQ(printed.scale, 500) << c.name;
        // The 100 m square measures 200 mm on the paper.
        EXPECT_NEAR(printedMillimetresOf100m(printed, printer), 200.0, 0.5) << c.name;
        // Neither the field nor the print scale is changed by the paper the dialog chose.
        EXPECT_EQ(window.edtScale->text(), QStringLiteral("1:500")) << c.name;
        EXPECT_EQ(geoGraphics_fixedScaleNumber, 500) << c.name;
        window.close();
        printkit::buildSquareScene(map);
    }
}

TEST_F(PrintOutWindow, PrintAllPagesKeepsTheUserScaleThroughThePrintDialog)
{
    for (const PaperChange& c : paperChanges) {
        choosePaperInPrintDialog(window, printer, c);
        PrintedScale printed;
        QList<int> scales;
        catchPrintedScale(window, printed, &scales);
        // Two pages, both without a fixed position of their own.
        window.multiPageCount = 2;
        show();
        // The user's scale differs from the document's view.
        window.edtScale->setText(QStringLiteral("1:700"));
        // Applied at once, without waiting for the timer.
        window.applyTypedScale();
        ASSERT_EQ(geoGraphics_fixedScaleNumber, 700);
        QTest::mouseClick(window.btnPrintAllPages, Qt::LeftButton);
        // The page on screen prints at the typed scale, the other page at the scale ">" shows for it,
        // the document's 1:500; neither is changed by the paper of the print dialog.
        EXPECT_EQ(scales, QList<int>({700, 500})) << c.name;
        // The 100 m square of the last page measures 200 mm on the paper.
        EXPECT_NEAR(printedMillimetresOf100m(printed, printer), 200.0, 0.5) << c.name;
        EXPECT_EQ(window.edtScale->text(), QStringLiteral("1:700")) << c.name;
        EXPECT_EQ(geoGraphics_fixedScaleNumber, 700) << c.name;
        window.close();
        printkit::buildSquareScene(map);
    }
}

// Each page prints at the scale ">" shows for it, and its title says so: a page with a fixed plan
// position of its own at its plan scale, a page without at the document's 1:500, and the page on screen
// at the scale typed there; afterwards its field holds the scale it had, and the next print uses it. The
// print dialog changing the paper changes no page's scale.
TEST_F(PrintOutWindow, PrintAllPagesPrintsEachPageAtItsOwnPlanScale)
{
    struct Case {
        const char* name;
        QList<int> planScales; // per page; 0: no plan position of its own
        QString typed;         // typed on the first page; empty: nothing typed
        QList<int> printed;
        QString fieldAfter;
        double lastPageMillimetresOf100m;
    };
    // With both pages fixed, the last page prints at 1:1000, so 100 m takes 100 mm; with only the
    // middle page fixed, the last page prints at the document's 1:500 and 100 m takes 200 mm.
    const Case cases[] = {
        {"every page with a plan position", {500, 1000}, QString(), {500, 1000}, QStringLiteral("1:500"), 100.0},
        {"only the middle page with a plan position",
         {0, 1000, 0},
         QStringLiteral("1:700"),
         {700, 1000, 500},
         QStringLiteral("1:700"),
         200.0},
    };
    // Takes the number after the last colon: "1:700" gives 700, and a text with no colon is taken
    // whole.
    const auto scaleIn = [](const QString& field) { return field.section(u':', -1).toInt(); };
    for (const Case& k : cases) {
        // The host's page switch is installed once per case and stays for both paper changes.
        givePagesPlanScales(window, map, k.planScales);
        for (const PaperChange& c : paperChanges) {
            SCOPED_TRACE(std::string(k.name) + ", " + c.name);
            choosePaperInPrintDialog(window, printer, c);
            PrintedScale printed;
            QList<int> scales;
            QStringList titleScales;
            catchPrintedScaleAndTitle(window, printed, scales, titleScales);
            // The page count comes from the list, so the case decides it.
            window.multiPageCount = int(k.planScales.size());
            show();
            // What ">" shows for each page after the first.
            QList<int> shown{scaleIn(window.edtScale->text())};
            // Steps through every page after the first to read the scale the field shows for each.
            for (int page = 1; page < k.planScales.size(); ++page) {
                QTest::mouseClick(window.btnNextPage, Qt::LeftButton);
                shown << scaleIn(window.edtScale->text());
            }
            // Steps back to the first page, where the typing and the print start.
            for (int page = 1; page < k.planScales.size(); ++page)
                QTest::mouseClick(window.btnPrevPage, Qt::LeftButton);
            if (!k.typed.isEmpty()) {
                window.edtScale->setText(k.typed);
                window.applyTypedScale();
                // The typed scale replaces what the first page showed.
                shown[0] = scaleIn(k.typed);
            }
            // What the field showed for each page must be what is printed; otherwise the case
            // stops here.
            ASSERT_EQ(shown, k.printed);

            // Printing all pages runs through the print dialog that changes the paper.
            QTest::mouseClick(window.btnPrintAllPages, Qt::LeftButton);
            EXPECT_EQ(scales, k.printed);
            QStringList printedTexts;
            for (int scale : k.printed)
                printedTexts << QString::number(scale);
            // The titles carry the printed scales as bare numbers.
            EXPECT_EQ(titleScales, printedTexts);
            EXPECT_NEAR(printedMillimetresOf100m(printed, printer), k.lastPageMillimetresOf100m, 0.5);
            // Back on the first page, at the scale it had.
            EXPECT_EQ(window.engine()->multiPageIndex, 0);
            EXPECT_EQ(window.edtScale->text(), k.fieldAfter);
            // The print scale in force is the first page's, typed or fixed.
            EXPECT_EQ(geoGraphics_fixedScaleNumber, k.printed[0]);
            scales.clear();
            // A single print afterwards uses the first page's scale again.
            QTest::mouseClick(window.btnPrint, Qt::LeftButton);
            EXPECT_EQ(scales, QList<int>({k.printed[0]}));
            window.close();
            // The scene is rebuilt so the next round starts at the document's 1:500.
            printkit::buildSquareScene(map);
        }
    }
}

// Pixels of a preview layer that are not transparent.
int opaquePixels(const QImage& image)
{
    // Counts every pixel with alpha above zero; an empty image counts none.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                ++n;
    return n;
}

TEST_F(PrintOutWindow, ResizedPreviewLayersAreClearUntilTheyAreDrawn)
{
    show();
    // The map layer's size before the page turns.
    const QSize before = window.image(1).size();
    // The page turns: the refresh without drawing gives the layers a new size.
    printer.orient = PrinterOrientation::Landscape;
    // The argument false refreshes without drawing, so the new layers have not been drawn yet.
    window.refreshPrinterProperties(false);
    ASSERT_NE(window.image(1).size(), before);
    // Layers 0, 1 and 2 all take the panel's new size and hold no opaque pixel.
    for (int layer : {0, 1, 2}) {
        EXPECT_EQ(window.image(layer).size(), window.Panel1->size()) << layer;
        EXPECT_EQ(opaquePixels(window.image(layer)), 0) << "layer " << layer;
    }
}

// ---- the export menu ----------------------------------------------------------------------------------------

TEST_F(PrintOutWindow, ExportMenuExportsTheChosenSizeAndFormat)
{
    QStringList menus;
    for (QAction* a : window.menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, QStringList({"Drucken", "Plantitel", "Export", "Druckserie"}));
    // The action is found by its menu text, so a renamed entry fails the assertion below.
    QAction* exportImage = nullptr;
    for (QAction* m : window.menuBar()->actions())
        if (m->menu() && m->text() == QStringLiteral("Export"))
            for (QAction* a : m->menu()->actions())
                if (a->text() == QStringLiteral("Als Bild exportieren..."))
                    exportImage = a;
    ASSERT_NE(exportImage, nullptr);

    TfrmPrintOutJpgSet sizeDialog;
    window.setImageSizeDialog(&sizeDialog);
    TestDir dir;
    // An empty legend file whose folder and name the save dialog takes as its default.
    map.activeLoadedLegFilename = dir.write(QStringLiteral("netz.leg"), QByteArray());
    show();
    bool formatEnabled = false;
    double paperWidth = 0;
    // The zero-delay timer runs the scripted user while the size dialog opened by the export is
    // up.
    QTimer::singleShot(0, &sizeDialog, [&] {
        formatEnabled = sizeDialog.ComboBox1->isEnabled();
        paperWidth = sizeDialog.fixPaperWidthInM;
        // Index 1 of the format list is chosen, which links the size to the paper.
        sizeDialog.ComboBox1->setCurrentIndex(1);
        // Typed as a user types: the height and resolution follow the paper.
        sizeDialog.edtPixelWidth->selectAll();
        QTest::keyClicks(sizeDialog.edtPixelWidth, QStringLiteral("600"));
        sizeDialog.btnOk->click();
    });
    // The target has no extension; the export adds the format's.
    const QString target = dir.file(QStringLiteral("plan"));
    // The scripted answer is taken by the save dialog.
    dialogs.answerText(target);
    exportImage->trigger();
    EXPECT_TRUE(formatEnabled);
    // In printer mode the paper linked is the A4 printable width.
    EXPECT_NEAR(paperWidth, 0.21, 1e-3);
    // The save dialog offers both formats with PNG chosen, in the legend's folder.
    const auto save = std::find_if(dialogs.requests.begin(), dialogs.requests.end(), [](const auto& r) {
        return r.kind == ScriptedDialogService::Kind::SaveFile;
    });
    ASSERT_NE(save, dialogs.requests.end());
    // The filter text lists JPG first and PNG second, and the default name ends in .png.
    EXPECT_EQ(save->text, QStringLiteral("JPG-File (*.jpg)|*.jpg|Png-File (*.png)|*.png"));
    EXPECT_EQ(save->value, QStringLiteral("netz.png"));
    // The name without an extension gets the chosen format's; the height follows the paper.
    const QImage image(target + QStringLiteral(".png"));
    ASSERT_FALSE(image.isNull());
    // The height keeps the paper's aspect: 600 * 0.297 / 0.21 = 848.6, rounded to 849.
    EXPECT_EQ(image.size(), QSize(600, int(std::lround(600 * 0.297 / 0.21))));
    // An extent file with the image's base name is written beside it.
    EXPECT_TRUE(printkit::readGrf(dir.file(QStringLiteral("plan.grf"))).ok);
    // The image shows the preview's window: the red square in its middle.
    EXPECT_TRUE(printkit::near(printkit::colorAt(image, QPoint(image.width() / 2, image.height() / 2)), printkit::red));
}

// ---- the fixed plan position in an export -------------------------------------------------------------------

TEST_F(PrintOutWindow, ImageExportFollowsTheFixedPlanPosition)
{
    TestDir dir;
    show();
    // The view centre, the square's centre, is fixed as the plan position.
    window.actFixPosition->trigger();
    ASSERT_TRUE(map.doLoadPrintCoord);
    ASSERT_NEAR(map.printCoordX, 1000, 1.0);
    // The preview moves 200 m to the east; the fixed position stays where it was.
    double x = 0, y = 0;
    viewCentre(map, x, y);
    // The preview moves 200 m east while the fixed position stays where it was.
    geoNavigation_centerAt(map, x + 200, y);
    window.refreshPrinterProperties(true);
    // Image mode, so the print button exports a file.
    window.actOutputAsJpg->trigger();
    ASSERT_TRUE(map.printAsJpg);
    const QString file = dir.file(QStringLiteral("fixed.jpg"));
    // The save dialog is answered with the JPG file.
    dialogs.answerText(file);
    QTest::mouseClick(window.btnPrint, Qt::LeftButton);
    const printkit::Grf grf = printkit::readGrf(dir.file(QStringLiteral("fixed.grf")));
    ASSERT_TRUE(grf.ok);
    // The extent file's middle lies at the fixed position, not at the moved preview.
    EXPECT_NEAR((grf.xl + grf.xh) / 2, map.printCoordX, 0.5);
    EXPECT_NEAR((grf.yl + grf.yh) / 2, map.printCoordY, 0.5);

    // Without opening at the fixed position the export shows the preview's centre.
    window.close();
    // Without opening at the fixed position, the show starts from the document's view.
    window.doZoomToLoadStartCoord = false;
    show();
    viewCentre(map, x, y);
    geoNavigation_centerAt(map, x + 200, y);
    window.refreshPrinterProperties(true);
    // The centre is read after the move, as the one the export must show.
    viewCentre(map, x, y);
    dialogs.answerText(file);
    QTest::mouseClick(window.btnPrint, Qt::LeftButton);
    // The same file name is exported again and its extent file read anew.
    const printkit::Grf moved = printkit::readGrf(dir.file(QStringLiteral("fixed.grf")));
    ASSERT_TRUE(moved.ok);
    EXPECT_NEAR((moved.xl + moved.xh) / 2, x, 0.5);
}

// ---- scales that do not fit ---------------------------------------------------------------------------------

TEST_F(PrintOutWindow, TypedScaleAboveTwoToTheThirtyFirstKeepsThePrintScale)
{
    // 3000000000, 2147483648 (2^31) and 1e12 are all too large for a signed 32-bit int, which caps
    // at 2147483647.
    for (const QString& text : {QStringLiteral("1:3000000000"), QStringLiteral("2147483648"), QStringLiteral("1:1e12")}) {
        show();
        window.edtScale->setText(text);
        QTest::keyClick(window.edtScale, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Timer1->isActive(), 1000);
        EXPECT_EQ(geoGraphics_fixedScaleNumber, 500) << text.toStdString();
        // The field is set back to the scale in force.
        EXPECT_EQ(window.edtScale->text(), QStringLiteral("1:500")) << text.toStdString();

        // Typed and printed at once: the page is printed at the scale that holds, without an error.
        PrintedScale printed;
        catchPrintedScale(window, printed);
        window.edtScale->setText(text);
        QTest::mouseClick(window.btnPrint, Qt::LeftButton);
        EXPECT_EQ(printed.scale, 500) << text.toStdString();
        // No dialog the print raised may start with "Error".
        for (const auto& r : dialogs.requests)
            EXPECT_FALSE(r.text.startsWith(QStringLiteral("Error"))) << r.text.toStdString();

        // Nor is such a scale fixed as the plan position's.
        window.edtScale->setText(text);
        window.actFixPosition->trigger();
        EXPECT_FALSE(map.doLoadPrintCoord) << text.toStdString();
        window.close();
        // The scene is rebuilt for the next text.
        printkit::buildSquareScene(map);
    }
}

// ---- all pages ------------------------------------------------------------------------------------------------

TEST_F(PrintOutWindow, PrintAllPagesShowsWhichPageIsPrinting)
{
    QStringList labels;
    // Records the page label at each page switch, so the labels shown while printing are seen.
    window.switchPageEventProc = [&](int) { labels << window.lblMultiPage->text(); };
    window.multiPageCount = 3;
    show();
    // The print starts from the second page.
    QTest::mouseClick(window.btnNextPage, Qt::LeftButton);
    labels.clear();
    QTest::mouseClick(window.btnPrintAllPages, Qt::LeftButton);
    // While printing, the label counts the page being printed; afterwards it shows the page on
    // screen again.
    EXPECT_EQ(labels, QStringList({"Drucke 1 von 3", "Drucke 2 von 3", "Drucke 3 von 3", "Seite 2 von 3"}));
    EXPECT_EQ(window.lblMultiPage->text(), QStringLiteral("Seite 2 von 3"));
    // The fake printer ended three pages.
    EXPECT_EQ(printer.pagesEnded, 3);
}

// ---- the plan title on paper ------------------------------------------------------------------------------

QString pdfText(const QString& pdf)
{
    QProcess p;
    // pdftotext with -layout writes the page's text to standard output, given by "-".
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // Gives an empty string if the tool does not finish within 30 seconds or exits with an error,
    // which the test asserts against.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(PrintOutWindow, PrintedPageCarriesThePlanTitle)
{
    TestDir dir;
    const QString pdf = dir.path() + QStringLiteral("/title.pdf");
    QtPrinterDevice pdfPrinter(pdf, 300);
    ScopedPrinter scope(&pdfPrinter);
    // A3 is chosen in the print dialog: the title still says the scale the page is printed at.
    window.printDialog = [&] { return pdfPrinter.setPaperCode(8); };
    // The plan title is drawn on the page.
    map.doShowTitle = true;
    show();
    ASSERT_EQ(window.edtScale->text(), QStringLiteral("1:500"));
    QTest::mouseClick(window.btnPrint, Qt::LeftButton);
    const QString text = pdfText(pdf);
    ASSERT_FALSE(text.isEmpty());
    // The title shows the scale the page is printed at, not one taken from the new paper.
    EXPECT_TRUE(text.contains(QStringLiteral("Massstab 1:500"))) << text.toStdString();
    // The date is formatted as day.month.year, as the title prints it.
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    EXPECT_TRUE(text.contains(QStringLiteral("Datum: ") + today)) << text.toStdString();
}

}  // namespace
