/*
 * Tests the printerSettings_ routines, which read the current platform printer and turn its pixel
 * sizes into metres and paper names, and choose a paper by name. The fixture installs a
 * FakePrinterDevice through ScopedPrinter, so each test sets the printer's state through the
 * fake's fields and reads the results back through the routines. The tests cover the fallbacks
 * when no printer is valid, anisotropic resolutions, a page of zero size, margins, the paper-code
 * name table, CUSTOM_WxH names and their parsing, and a refused custom paper. The last test uses
 * Qt's PDF device instead of the fake.
 */
#include "printout/printersettings.h"

#include "platform/printer.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Pixels of a length in tenths of a millimetre at dpi.
int px(double tenthMm, int dpi) { return int(std::lround(tenthMm / 254.000508 * dpi)); }

// fake is declared before scope, so it is built first and destroyed last; the scope never points
// at a destroyed device.
class PrinterSettings : public ::testing::Test {
protected:
    FakePrinterDevice fake;
    ScopedPrinter scope{&fake};
};

}  // namespace

TEST_F(PrinterSettings, WithoutPrinterEveryRoutineGivesItsFallback)
{
    // With the printer not valid, each routine must fall back rather than read sizes from the
    // fake.
    fake.valid = false;
    EXPECT_EQ(printerSettings_getActPrinterName(), "");
    int ppiX = -1, ppiY = -1;
    double w = -1, h = -1;
    printerSettings_getPrintableSize(ppiX, ppiY, w, h);
    // Without a printer, the printable area is reported as A4 (0.21 by 0.297 m) at 300 dpi, while
    // paper size and borders are zero.
    EXPECT_EQ(ppiX, 300);
    EXPECT_EQ(ppiY, 300);
    EXPECT_DOUBLE_EQ(w, 0.21);
    EXPECT_DOUBLE_EQ(h, 0.297);
    double pw = -1, ph = -1;
    printerSettings_getPaperSize(pw, ph);
    EXPECT_EQ(pw, 0);
    EXPECT_EQ(ph, 0);
    double l = -1, r = -1, t = -1, b = -1;
    printerSettings_getPaperBorders(l, r, t, b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(printerSettings_getActPaperSizeName(), "");
}

// Both sides are converted with the horizontal resolution; ppiY is only handed back.
TEST_F(PrinterSettings, AnisotropicPrinterConvertsBothSidesWithPpiX)
{
    fake.dpiX = 600;
    fake.dpiY = 1200;
    fake.paper = QSize(4800, 6600);
    int ppiX = 0, ppiY = 0;
    double w = 0, h = 0;
    printerSettings_getPrintableSize(ppiX, ppiY, w, h);
    EXPECT_EQ(ppiX, 600);
    EXPECT_EQ(ppiY, 1200);
    // Both sides use 600 dpi: 4800 / 600 * 0.0254000508 = 0.2032 m and 6600 / 600 * 0.0254000508 =
    // 0.2794 m. With ppiY the height would come out as 0.1397.
    EXPECT_NEAR(w, 0.2032, 1e-6);
    EXPECT_NEAR(h, 0.2794, 1e-6);
}

// A printer that reports a page of no size (a division by it would follow) counts as having none.
TEST_F(PrinterSettings, PageOfNoSizeGivesTheFallbackArea)
{
    // A zero page would divide by zero in the conversion; the routine must give the A4 fallback
    // instead.
    fake.paper = QSize(0, 0);
    int ppiX = 0, ppiY = 0;
    double w = 0, h = 0;
    printerSettings_getPrintableSize(ppiX, ppiY, w, h);
    EXPECT_DOUBLE_EQ(w, 0.21);
    EXPECT_DOUBLE_EQ(h, 0.297);
}

TEST_F(PrinterSettings, PaperSizeAndBordersInMetres)
{
    fake.dpiX = fake.dpiY = 600;
    fake.paper = QSize(4960, 7016);
    // Left 100, top 50, right 60, bottom 80 pixels, which the border checks below read back in
    // that mapping.
    fake.margins = QMargins(100, 50, 60, 80);
    double pw = 0, ph = 0;
    printerSettings_getPaperSize(pw, ph);
    // Pixels divided by dpi give inches, times 0.0254000508 give metres: 4960 pixels at 600 dpi is
    // about 0.20997 m.
    EXPECT_NEAR(pw, 4960 * 0.0254000508 / 600, 1e-12);
    EXPECT_NEAR(ph, 7016 * 0.0254000508 / 600, 1e-12);
    double l = 0, r = 0, t = 0, b = 0;
    printerSettings_getPaperBorders(l, r, t, b);
    EXPECT_NEAR(l, 100 * 0.0254000508 / 600, 1e-12);
    EXPECT_NEAR(t, 50 * 0.0254000508 / 600, 1e-12);
    EXPECT_NEAR(r, 60 * 0.0254000508 / 600, 1e-12);
    EXPECT_NEAR(b, 80 * 0.0254000508 / 600, 1e-12);
}

TEST_F(PrinterSettings, PaperNameOfTableCodesAndCustomPapers)
{
    struct Case {
        int code;
        QSize paperTenthMm;
        PrinterOrientation orientation;
        const char* name;
    };
    // Paper codes in the table give a fixed name whatever the paper's pixels or orientation, as
    // the landscape A4 shows. Codes 70 and 0 are not in the table and get CUSTOM_ with the short
    // side first, so both orders of 2000 and 2900 and both orientations name the same paper.
    const Case cases[] = {
        {1, {2159, 2794}, PrinterOrientation::Portrait, "LETTER"},
        {2, {2159, 2794}, PrinterOrientation::Portrait, "LETTERSMALL"},
        {5, {2159, 3556}, PrinterOrientation::Portrait, "LEGAL"},
        {8, {2970, 4200}, PrinterOrientation::Portrait, "A3"},
        {9, {2100, 2970}, PrinterOrientation::Landscape, "A4"},
        {11, {1480, 2100}, PrinterOrientation::Portrait, "A5"},
        {12, {2570, 3640}, PrinterOrientation::Portrait, "B4"},
        {13, {1820, 2570}, PrinterOrientation::Portrait, "B5"},
        {66, {4200, 5940}, PrinterOrientation::Portrait, "A2"},
        {70, {2900, 2000}, PrinterOrientation::Portrait, "CUSTOM_2000x2900"},
        {70, {2900, 2000}, PrinterOrientation::Landscape, "CUSTOM_2000x2900"},
        {0, {2000, 2900}, PrinterOrientation::Portrait, "CUSTOM_2000x2900"},
    };
    for (const Case& c : cases) {
        fake.code = c.code;
        // The paper is given in pixels at the fake's dpiX, so the routine must convert back to
        // tenths of a millimetre to within rounding to produce these names.
        fake.paper = QSize(px(c.paperTenthMm.width(), fake.dpiX), px(c.paperTenthMm.height(), fake.dpiX));
        fake.orient = c.orientation;
        EXPECT_EQ(printerSettings_getActPaperSizeName(), c.name) << c.code;
    }
}

// The custom name comes from the whole paper: with unprintable margins it still names the paper, so
// choosing it again gives the same paper (not one smaller by the margins on every round).
TEST_F(PrinterSettings, CustomPaperNameIsThePaperSizeAndRoundTripsWithoutShrinking)
{
    fake.dpiX = fake.dpiY = 600;
    fake.margins = QMargins(100, 100, 100, 100);
    // The paper is named through the setter, so the fake's paper is set from the name and not from
    // a prior state.
    printerSettings_setActPaperSizeName("CUSTOM_2000x2900");
    EXPECT_EQ(printerSettings_getActPaperSizeName(), "CUSTOM_2000x2900");
    for (int round = 0; round < 3; ++round)
        printerSettings_setActPaperSizeName(printerSettings_getActPaperSizeName());
    EXPECT_EQ(printerSettings_getActPaperSizeName(), "CUSTOM_2000x2900");
    // px(2000, 600) = 4724 and px(2900, 600) = 6850: the margins of 100 pixels on each side are
    // not taken off.
    EXPECT_EQ(fake.paper, QSize(px(2000, 600), px(2900, 600)));
}

TEST_F(PrinterSettings, SetPaperByName)
{
    struct Case {
        const char* name;
        QStringList calls;
    };
    // Table names match whatever their case, and the CUSTOM_ prefix does too. The "paper N" and
    // "custom WxH" strings are the fake's records of setPaperCode and setCustomPaper. The cases
    // with an empty list show that a width of 5, a capital X separator, a non-number, an unknown
    // name or an empty name call nothing on the printer.
    const Case cases[] = {
        {"a4", {"paper 9"}},
        {"A3", {"paper 8"}},
        {"Legal", {"paper 5"}},
        {"CUSTOM_2000x2900", {"custom 2000x2900"}},
        {"custom_2000x2900", {"custom 2000x2900"}},
        {"CUSTOM_5x2900", {}},
        {"CUSTOM_2000X2900", {}},
        {"CUSTOM_abcx2900", {}},
        {"Tabloid", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Cleared each round, so each case's list holds only the calls that name made.
        fake.calls.clear();
        printerSettings_setActPaperSizeName(c.name);
        EXPECT_EQ(fake.calls, c.calls) << c.name;
    }
}

TEST_F(PrinterSettings, RefusedCustomPaperIsTraced)
{
    // The fake refuses setCustomPaper, so the paper must stay unchanged and the refusal must
    // surface as a single trace message.
    fake.acceptsCustom = false;
    TraceRecorder trace;
    const QSize before = fake.paper;
    printerSettings_setActPaperSizeName("CUSTOM_2000x2900");
    EXPECT_EQ(fake.paper, before);
    ASSERT_EQ(trace.messages.size(), 1u);
    EXPECT_EQ(trace.messages[0].module, "printerSetFunctions");
    EXPECT_EQ(trace.messages[0].level, 1);
    EXPECT_TRUE(trace.messages[0].text.startsWith("Exception in setActPaperSizeName:"));
}

// Qt's PDF printer: A4 with margins of 10 pt on every side.
TEST(PrinterSettingsQt, PdfPrinterA4WithTenPointMargins)
{
    TestDir dir;
    QtPrinterDevice pdf(dir.file("a4.pdf"), 1200);
    // 10 pt is 10 / 72 * 25.4 = 3.528 mm on each side.
    pdf.setMarginsMm(QMarginsF(10 / 72.0 * 25.4, 10 / 72.0 * 25.4, 10 / 72.0 * 25.4, 10 / 72.0 * 25.4));
    ScopedPrinter scope(&pdf);
    // A PDF device has no printer name.
    EXPECT_EQ(printerSettings_getActPrinterName(), "");
    EXPECT_EQ(printerSettings_getActPaperSizeName(), "A4");
    double l = 0, r = 0, t = 0, b = 0;
    printerSettings_getPaperBorders(l, r, t, b);
    // Each border is 3.528 mm, checked in millimetres as metres times 1000.
    for (double v : {l, r, t, b}) EXPECT_NEAR(v * 1000, 3.53, 0.02);
    double pw = 0, ph = 0;
    printerSettings_getPaperSize(pw, ph);
    EXPECT_NEAR(pw, 0.210, 0.0005);
    EXPECT_NEAR(ph, 0.297, 0.0005);
    int ppiX = 0, ppiY = 0;
    double w = 0, h = 0;
    printerSettings_getPrintableSize(ppiX, ppiY, w, h);
    EXPECT_EQ(ppiX, 1200);
    // Printable width is the paper less both side margins: 0.210 - 2 * 0.003528 = 0.2029 m.
    EXPECT_NEAR(w, 0.210 - 2 * 0.003528, 0.0002);
    // A custom paper on the PDF printer round-trips by name.
    printerSettings_setActPaperSizeName("CUSTOM_2000x2900");
    // The PDF device accepts a custom size, and the name read back matches the one set.
    EXPECT_EQ(printerSettings_getActPaperSizeName(), "CUSTOM_2000x2900");
}
