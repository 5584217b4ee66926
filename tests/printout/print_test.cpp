#include "tests/printout/printtestfixture.h"

#include <QFile>
#include <stdexcept>

using namespace printkit;

namespace {

class Print : public PrintFixture {
protected:
    void SetUp() override
    {
        PrintFixture::SetUp();
        // The page's world: at 1:500 an A4 page without margins shows 105 x 148.5 m around (1000, 2000).
        map.printBorderMode = 2;
        map.printBorderOffsetLeftCm = map.printBorderOffsetTopCm = 1;
        map.printBorderOffsetRightCm = map.printBorderOffsetBottomCm = 1;
    }
    // A PDF printer at 600 dpi writing pdf.
    std::unique_ptr<QtPrinterDevice> pdfPrinter(const QString& name)
    {
        return std::make_unique<QtPrinterDevice>(dir.file(name), 600);
    }
};

}  // namespace

TEST_F(Print, OnePageToPdfWithTheDefaultOrDocumentTitle)
{
    struct Case {
        const char* docTitle;
        const char* pdfTitle;
    };
    const Case cases[] = {{"", "KAVENO Map"}, {"Netz", "Netz"}};
    for (const Case& c : cases) {
        auto printer = pdfPrinter(QStringLiteral("one_%1.pdf").arg(c.pdfTitle[0]));
        ScopedPrinter scope(printer.get());
        map.printDocumentTitle = c.docTitle;
        ASSERT_TRUE(engine.print()) << c.pdfTitle;
        const QString pdf = printer->outputFile();
        printer.reset();
        const auto info = pdfInfo(pdf);
        EXPECT_EQ(info.value("Pages"), "1");
        EXPECT_EQ(info.value("Title"), c.pdfTitle);
        EXPECT_TRUE(info.value("Page size").startsWith("595 x 842")) << info.value("Page size").toStdString();
    }
    EXPECT_TRUE(messages().isEmpty());
}

// The frame 1 cm inside the page edges, the map inside it, the white cover outside it.
TEST_F(Print, FrameMapAndCoverOnTheRenderedPage)
{
    auto printer = pdfPrinter("frame.pdf");
    ScopedPrinter scope(printer.get());
    ASSERT_TRUE(engine.print());
    const QString pdf = printer->outputFile();
    printer.reset();
    const int dpi = 150;
    const QImage page = renderPdfPage(pdf, 1, dpi);
    ASSERT_FALSE(page.isNull());
    ASSERT_EQ(page.width(), 1240);
    ASSERT_NEAR(page.height(), 1754, 1);
    // The square spans 200 x 200 mm about the page centre (105, 148.5 mm).
    EXPECT_TRUE(near(colorAt(page, mmToPixel(105, 148.5, dpi)), red, 8));
    EXPECT_TRUE(near(colorAt(page, mmToPixel(20, 60, dpi)), red, 8));
    // Between the frame and the page edge the cover hides the square.
    EXPECT_TRUE(near(colorAt(page, mmToPixel(6, 148.5, dpi)), white, 8));
    EXPECT_TRUE(near(colorAt(page, mmToPixel(204, 148.5, dpi)), white, 8));
    // Outside the square: white paper.
    EXPECT_TRUE(near(colorAt(page, mmToPixel(105, 30, dpi)), white, 8));
    // The frame lines at 10 mm from the left and right edges (within a pixel).
    for (double xMm : {10.0, 200.0}) {
        const QPoint p = mmToPixel(xMm, 148.5, dpi);
        bool found = false;
        for (int dx = -1; dx <= 1; ++dx) found |= near(colorAt(page, p + QPoint(dx, 0)), blue, 40);
        EXPECT_TRUE(found) << xMm;
    }
    const QPoint top = mmToPixel(105, 10, dpi);
    bool found = false;
    for (int dy = -1; dy <= 1; ++dy) found |= near(colorAt(page, top + QPoint(0, dy)), blue, 40);
    EXPECT_TRUE(found);
}

TEST_F(Print, SeriesJobGivesOneDocumentOfThreePagesWithOneTitle)
{
    auto printer = pdfPrinter("series.pdf");
    ScopedPrinter scope(printer.get());
    ASSERT_TRUE(engine.startSeriePlot("Netz", 3));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(engine.print()) << i;
    EXPECT_EQ(engine.isSeriePrintPageCounter, 3);
    ASSERT_TRUE(engine.stopSeriePlot());
    EXPECT_FALSE(engine.isSeriePlot);
    const QString pdf = printer->outputFile();
    printer.reset();
    const auto info = pdfInfo(pdf);
    EXPECT_EQ(info.value("Pages"), "3");
    EXPECT_EQ(info.value("Title"), "Netz");
    for (int p = 1; p <= 3; ++p) EXPECT_TRUE(near(colorAt(renderPdfPage(pdf, p, 36), mmToPixel(105, 148.5, 36)), red, 8));
}

TEST_F(Print, PrintAllPagesSwitchesEveryPageAndRestoresTheIndex)
{
    auto printer = pdfPrinter("all.pdf");
    printer->setDocName("Netz");
    ScopedPrinter scope(printer.get());
    std::vector<int> switched;
    int dialogs = 0, reopened = 0;
    engine.multiPageCount = 3;
    engine.multiPageIndex = 1;
    engine.switchPageEventProc = [&](int i) {
        switched.push_back(i);
        // A host that fails on the second page: that page is left out, the others print.
        if (i == 1 && switched.size() == 2) throw std::runtime_error("page 2 unavailable");
    };
    engine.reopenForPage = [&] { ++reopened; };
    engine.confirmPrintDialog = [&] {
        ++dialogs;
        return true;
    };
    engine.printAllPages();
    EXPECT_EQ(switched, (std::vector<int>{0, 1, 2, 1}));
    EXPECT_EQ(engine.multiPageIndex, 1);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(reopened, 3);
    EXPECT_FALSE(engine.isPrintAllMode);
    EXPECT_FALSE(engine.isSeriePlot);
    const QString pdf = printer->outputFile();
    printer.reset();
    const auto info = pdfInfo(pdf);
    EXPECT_EQ(info.value("Pages"), "2");
    EXPECT_EQ(info.value("Title"), "Netz");
}

TEST_F(Print, PageGuardRefusesPagesOverFiftyThousandPixels)
{
    FakePrinterDevice fake;
    fake.paper = QSize(50001, 1000);
    ScopedPrinter scope(&fake);
    EXPECT_FALSE(engine.printCommand());
    EXPECT_EQ(messages(), QStringList{testtext::q(u"Druckbereich zu gross. Bitte Druckbereich oder Auflösung verkleinern.")});
    EXPECT_FALSE(fake.calls.contains("begin"));
    // At the limit it prints.
    fake.paper = QSize(50000, 1000);
    EXPECT_TRUE(engine.printCommand());
    EXPECT_EQ(fake.calls, (QStringList{"begin", "end"}));
    EXPECT_EQ(map.printPrinterName, "Fake");
    EXPECT_EQ(map.printPaperSize, "A4");
}

TEST_F(Print, PrintDialogCancelPrintsNothingUnlessPrintAllMode)
{
    FakePrinterDevice fake;
    ScopedPrinter scope(&fake);
    engine.confirmPrintDialog = [] { return false; };
    EXPECT_FALSE(engine.printCommand());
    EXPECT_TRUE(fake.calls.isEmpty());
    engine.isPrintAllMode = true;
    EXPECT_TRUE(engine.printCommand());
    EXPECT_EQ(fake.calls, (QStringList{"begin", "end"}));
}

// A document that cannot be begun (a PDF in a folder that does not exist): a message, and the view,
// the print mode, the measuring device and the width factors are as before.
TEST_F(Print, FailedBeginRestoresViewAndRenderer)
{
    QtPrinterDevice printer(dir.file("missing/out.pdf"), 600);
    ScopedPrinter scope(&printer);
    const RenderSnapshot before = RenderSnapshot::of(map);
    EXPECT_FALSE(engine.print());
    EXPECT_EQ(RenderSnapshot::of(map), before);
    EXPECT_FALSE(printer.isPrinting());
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].startsWith("Error: "));
}

TEST_F(Print, FailingHostDrawingAbortsTheDocumentAndRestores)
{
    FakePrinterDevice fake;
    ScopedPrinter scope(&fake);
    engine.drawCustomEventProc = [](TGeoSet&, Canvas&, int, int, bool) { throw std::runtime_error("host failed"); };
    const RenderSnapshot before = RenderSnapshot::of(map);
    EXPECT_FALSE(engine.print());
    EXPECT_EQ(RenderSnapshot::of(map), before);
    EXPECT_EQ(fake.calls, (QStringList{"begin", "abort"}));
    EXPECT_EQ(messages(), QStringList{"Error: host failed"});
}

TEST_F(Print, PrintScaleBelowOneIsRefused)
{
    FakePrinterDevice fake;
    ScopedPrinter scope(&fake);
    geoGraphics_fixedScaleNumber = 0;
    const RenderSnapshot before = RenderSnapshot::of(map);
    EXPECT_FALSE(engine.print());
    EXPECT_TRUE(fake.calls.isEmpty());
    EXPECT_EQ(RenderSnapshot::of(map), before);
    EXPECT_EQ(messages().size(), 1);
}

TEST_F(Print, SuccessfulPrintRestoresViewAndRenderer)
{
    FakePrinterDevice fake;
    ScopedPrinter scope(&fake);
    const RenderSnapshot before = RenderSnapshot::of(map);
    ASSERT_TRUE(engine.print());
    EXPECT_EQ(RenderSnapshot::of(map), before);
    // The page received the map and the frame.
    ASSERT_NE(fake.pageCanvas, nullptr);
    EXPECT_FALSE(fake.pageCanvas->calls.empty());
}
