/*
 * Exercises the printer layer end to end. QtPrinterDevice writes a real PDF that pdfInfo and
 * renderPdfPage read back. It fails to begin on a path it cannot create, drops its file on abort,
 * and reports paper, orientation and resolution in pixels. FakePrinterDevice records its document
 * calls, and ScopedPrinter makes a device the one platform_printer() returns for a scope. The
 * order the tests rely on is beginDocument, canvas(), newPage as often as needed, then endDocument
 * or abortDocument; canvas() is null outside that span.
 */
#include "platform/printer.h"

#include "tests/printout/printkit.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace printkit;

// The page canvas paints with the document's painter: suspending it (as a draw does before events
// run) leaves the document open, and the next page gets the pen and brush again.
TEST(QtPrinter, PagesOfOneDocumentSurviveSuspendingTheCanvas)
{
    TestDir dir;
    const QString pdf = dir.file("pages.pdf");
    // The second argument is the resolution in dots per inch, as resolutionX() confirms for 600 in
    // the paper test.
    QtPrinterDevice printer(pdf, 300);
    printer.setDocName("Pages");
    ASSERT_TRUE(printer.beginDocument());
    EXPECT_TRUE(printer.isPrinting());
    Canvas* c = printer.canvas();
    ASSERT_NE(c, nullptr);
    // The canvas covers the page in device pixels, so canvas coordinates are page pixels at 300
    // dpi.
    EXPECT_EQ(c->size(), printer.pageSizePixels());
    c->setBrushColor(red);
    c->fillRect(100, 100, 400, 400);
    c->suspend();
    EXPECT_TRUE(printer.isPrinting());
    ASSERT_TRUE(printer.newPage());
    // No brush is set for the second page, so its red fill shows that the colour set before
    // suspend() still holds after newPage().
    c->fillRect(100, 100, 400, 400);
    ASSERT_TRUE(printer.endDocument());
    EXPECT_FALSE(printer.isPrinting());
    // The canvas belongs to the open document, so a caller must ask canvas() again for each
    // document and not keep the pointer.
    EXPECT_EQ(printer.canvas(), nullptr);
    const auto info = pdfInfo(pdf);
    EXPECT_EQ(info.value("Pages"), "2");
    EXPECT_EQ(info.value("Title"), "Pages");
    // At 30 dpi, pixel (25, 25) is pixel (250, 250) at the 300 dpi the fills were drawn at, inside
    // the square starting at (100, 100) on both pages. The tolerance of 8 per channel allows for
    // rendering.
    for (int page : {1, 2}) EXPECT_TRUE(near(colorAt(renderPdfPage(pdf, page, 30), QPoint(25, 25)), red, 8)) << page;
}

TEST(QtPrinter, BeginFailsForAnUnwritableFileAndAbortDropsTheDocument)
{
    TestDir dir;
    // The folders "no/such" are never made, so the file cannot be opened; nothing is printing and
    // no canvas exists.
    QtPrinterDevice missing(dir.file("no/such/folder.pdf"), 300);
    EXPECT_FALSE(missing.beginDocument());
    EXPECT_FALSE(missing.isPrinting());
    EXPECT_EQ(missing.canvas(), nullptr);

    QtPrinterDevice printer(dir.file("aborted.pdf"), 300);
    ASSERT_TRUE(printer.beginDocument());
    printer.abortDocument();
    EXPECT_FALSE(printer.isPrinting());
    EXPECT_FALSE(QFile::exists(dir.file("aborted.pdf")));
}

// Sizes in pixels within the rounding of Qt's point-based page sizes.
void expectSize(QSize actual, QSize expected)
{
    EXPECT_NEAR(actual.width(), expected.width(), 3);
    EXPECT_NEAR(actual.height(), expected.height(), 3);
}

TEST(QtPrinter, PaperOrientationAndResolution)
{
    TestDir dir;
    QtPrinterDevice printer(dir.file("paper.pdf"), 600);
    EXPECT_EQ(printer.resolutionX(), 600);
    EXPECT_EQ(printer.paperCode(), 9);
    // A4 at 600 dpi is 210 / 25.4 * 600 = 4960.6 by 297 / 25.4 * 600 = 7015.7 pixels, within the 3
    // pixels expectSize allows.
    expectSize(printer.paperSizePixels(), QSize(4961, 7016));
    EXPECT_EQ(printer.pageOffsetPixels(), QPoint(0, 0));
    printer.setOrientation(PrinterOrientation::Landscape);
    EXPECT_EQ(printer.orientation(), PrinterOrientation::Landscape);
    expectSize(printer.paperSizePixels(), QSize(7016, 4961));
    ASSERT_TRUE(printer.setPaperCode(8));
    EXPECT_EQ(printer.paperCode(), 8);
    // Sizes are in tenths of a millimetre: 290 mm at 600 dpi is 6850.4 pixels and 200 mm is
    // 4724.4. Still in landscape, the long side is the width.
    ASSERT_TRUE(printer.setCustomPaper(2000, 2900));
    EXPECT_EQ(printer.paperCode(), printerPaperUser);
    expectSize(printer.paperSizePixels(), QSize(6850, 4724));
    printer.setResolution(300);
    EXPECT_EQ(printer.resolutionX(), 300);
    EXPECT_EQ(printer.printerName(), "");
}

TEST(FakePrinter, RecordsTheDocumentCallsAndPages)
{
    FakePrinterDevice fake;
    fake.margins = QMargins(10, 20, 30, 40);
    // QMargins is left, top, right, bottom, so 10 + 30 come off the fake's default 4960 width and
    // 20 + 40 off its 7016 height.
    EXPECT_EQ(fake.pageSizePixels(), QSize(4960 - 40, 7016 - 60));
    ASSERT_TRUE(fake.beginDocument());
    ASSERT_NE(fake.canvas(), nullptr);
    EXPECT_EQ(fake.canvas()->size(), fake.pageSizePixels());
    // A begin while a document is open fails, and the call list shows it is not recorded. The
    // begin refused through failBegin is recorded.
    EXPECT_FALSE(fake.beginDocument());
    fake.newPage();
    ASSERT_TRUE(fake.endDocument());
    // newPage ends the first page and endDocument the second.
    EXPECT_EQ(fake.pagesEnded, 2);
    fake.failBegin = true;
    EXPECT_FALSE(fake.beginDocument());
    EXPECT_EQ(fake.calls, (QStringList{"begin", "newPage", "end", "begin"}));
    // The current printer follows the scope.
    {
        ScopedPrinter scope(&fake);
        EXPECT_EQ(&platform_printer(), &fake);
    }
    EXPECT_NE(&platform_printer(), &fake);
}
