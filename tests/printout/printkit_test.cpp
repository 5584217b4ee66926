#include "tests/printout/printkit.h"

#include "platform/printer.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

using namespace printkit;

// A red square painted on a PDF page through the printer layer lands where its millimetres say.
TEST(PrintKit, RedSquareOnPdfPageIsFoundAtItsPosition)
{
    TestDir dir;
    const QString pdf = dir.file("smoke.pdf");
    {
        QtPrinterDevice printer(pdf, 600);
        ASSERT_TRUE(printer.beginDocument());
        Canvas* c = printer.canvas();
        ASSERT_NE(c, nullptr);
        // 20 mm square, 30 mm from the left and 40 mm from the top (600 dpi, no margins).
        const auto px = [](double mm) { return int(mm / 25.4 * 600); };
        c->setBrushColor(red);
        c->fillRect(px(30), px(40), px(50), px(60));
        ASSERT_TRUE(printer.endDocument());
    }
    const auto info = pdfInfo(pdf);
    EXPECT_EQ(info.value("Pages"), "1");
    EXPECT_TRUE(info.value("Page size").startsWith("595 x 842")) << info.value("Page size").toStdString();
    const QImage page = renderPdfPage(pdf, 1, 72);
    ASSERT_FALSE(page.isNull());
    EXPECT_TRUE(near(colorAt(page, mmToPixel(40, 50, 72)), red, 8));
    EXPECT_TRUE(near(colorAt(page, mmToPixel(25, 50, 72)), white, 8));
    EXPECT_TRUE(near(colorAt(page, mmToPixel(40, 65, 72)), white, 8));
}
