#include "tests/printout/printtestfixture.h"

#include "platform/safefile.h"
#include "tests/support/childprocess.h"
#include "tests/support/diskfaults.h"
#include "tests/support/othercomputer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// ---- printing to a PDF file: the earlier file stays until the new one is whole -----------------------------

namespace {

// Removes the test hooks when the test ends, however it ends.
struct PdfHooks {
    PdfHooks(std::function<void(const QString&)> finished, PlatformReplaceStepHook step)
    {
        QtPrinterDevice::setFinishedFileHook(std::move(finished));
        platform_setReplaceStepHook(std::move(step));
    }
    ~PdfHooks()
    {
        QtPrinterDevice::setFinishedFileHook({});
        platform_setReplaceStepHook({});
    }
};

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Bytes standing for an earlier print-out of 150,000 bytes, different on every line.
QByteArray earlierPdf()
{
    QByteArray bytes("%PDF-1.4\n");
    for (int i = 0; bytes.size() < 150000; ++i)
        bytes += "% earlier page content " + QByteArray::number(i) + '\n';
    return bytes.left(150000);
}

bool endsAsAPdf(const QByteArray& bytes) { return bytes.trimmed().endsWith("%%EOF") && bytes.startsWith("%PDF-"); }

// Half the size of the engine's PDF of the map: a disk with that much room fills up while it is written.
qint64 halfAPdf(PrintEngine& engine, const QString& scratch)
{
    QtPrinterDevice printer(scratch, 600);
    ScopedPrinter scope(&printer);
    EXPECT_TRUE(engine.print());
    const qint64 size = QFileInfo(scratch).size();
    QFile::remove(scratch);
    EXPECT_GT(size, 1000);
    return size / 2;
}

}  // namespace

// The disk fills up while the writer writes (a limit on the file size stands for it), or when the new
// file is put in place: the earlier PDF stays byte for byte, no temporary file is left, and the user is
// told which file and why. A new file that fails stays missing.
TEST_F(Print, APdfThatDoesNotFitLeavesTheEarlierFileAndSaysWhy)
{
    const QByteArray earlier = earlierPdf();
    const qint64 room = halfAPdf(engine, dir.file(QStringLiteral("scratch.pdf")));
    struct Case {
        const char* name;
        bool earlierExists;
        bool writerCut;  // else the replacement fails
    };
    const Case cases[] = {{"writer cut", true, true}, {"replacement fails", true, false}, {"new file cut", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.requests.clear();
        TestDir folder;
        const QString pdf = folder.file(QStringLiteral("plan.pdf"));
        if (c.earlierExists)
            folder.write(QStringLiteral("plan.pdf"), earlier);
        QtPrinterDevice printer(pdf, 600);
        ScopedPrinter scope(&printer);
        qint64 written = -1;
        PdfHooks hooks([&](const QString& temporary) { written = QFileInfo(temporary).size(); },
                       [&](const char* step, const QString&) { return !c.writerCut && std::string(step) == "write" ? ENOSPC : 0; });
        {
            std::optional<testfaults::FileSizeLimit> limit;
            if (c.writerCut)
                limit.emplace(room);
            EXPECT_FALSE(engine.print());
        }
        if (c.earlierExists) {
            EXPECT_EQ(readFileBytes(pdf), earlier);
        }
        EXPECT_EQ(filesIn(folder.path()), c.earlierExists ? QStringList{"plan.pdf"} : QStringList());
        QString reason = c.writerCut ? QStringLiteral("Die Druckausgabe ist unvollständig: %1 Bytes ohne PDF-Dateiende "
                                                      "(Datenträger voll?).")
                                           .arg(written)
                                     : QStringLiteral("Cannot write file \"%1\". %2").arg(pdf, platform_errnoText(ENOSPC));
        if (c.writerCut) {
            EXPECT_EQ(written, room);
        }
        QString expected = QStringLiteral("Datei '%1' kann nicht erstellt werden.\n").arg(pdf) + reason;
        if (c.earlierExists)
            expected += QStringLiteral("\nDie bisherige Datei bleibt unverändert.");
        EXPECT_EQ(messages(), QStringList{expected});
        EXPECT_FALSE(printer.isPrinting());
        EXPECT_EQ(printer.outputFile(), pdf);
    }
}

// A print that stops on the way (the host's drawing fails) removes no earlier file.
TEST_F(Print, AnAbortedPdfRemovesNoEarlierFile)
{
    const QByteArray earlier = earlierPdf();
    const QString pdf = dir.write(QStringLiteral("plan.pdf"), earlier);
    QtPrinterDevice printer(pdf, 600);
    ScopedPrinter scope(&printer);
    engine.drawCustomEventProc = [](TGeoSet&, Canvas&, int, int, bool) { throw std::runtime_error("host failed"); };
    EXPECT_FALSE(engine.print());
    EXPECT_EQ(readFileBytes(pdf), earlier);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"plan.pdf"});
    EXPECT_EQ(messages(), QStringList{"Error: host failed"});
}

// While the page is drawn, when the writer has finished, and at each step of putting the new file in
// place, the file holds the earlier bytes whole (what another reader reads then, and what a kill at that
// moment leaves); the new bytes are on the disk before they replace it (what a power cut needs); at the
// end the file is the new PDF, whole, and nothing else is left in the folder.
TEST_F(Print, APdfReplacesTheEarlierFileOnlyWhenItIsWhole)
{
    const QByteArray earlier = earlierPdf();
    const QString pdf = dir.write(QStringLiteral("plan.pdf"), earlier);
    QtPrinterDevice printer(pdf, 600);
    ScopedPrinter scope(&printer);
    std::vector<std::string> moments;
    const auto check = [&](const std::string& moment) {
        moments.push_back(moment);
        EXPECT_EQ(readFileBytes(pdf), earlier) << moment;
        // Beside the file only temporary files, which nothing reads as it.
        for (const QString& name : filesIn(dir.path()))
            EXPECT_TRUE(name == u"plan.pdf" || name.startsWith(u".plan.pdf.")) << moment << ' ' << name.toStdString();
    };
    engine.drawCustomEventProc = [&](TGeoSet&, Canvas&, int, int, bool) { check("drawing"); };
    QByteArray finished;
    PdfHooks hooks(
        [&](const QString& temporary) {
            check("finished");
            finished = readFileBytes(temporary);
        },
        [&](const char* step, const QString& file) {
            EXPECT_EQ(file, pdf);
            if (std::string(step) != "sync folder")
                check(step);
            return 0;
        });
    ASSERT_TRUE(engine.print());
    EXPECT_EQ(moments, (std::vector<std::string>{"drawing", "finished", "write", "sync", "rename"}));
    const QByteArray now = readFileBytes(pdf);
    EXPECT_TRUE(endsAsAPdf(now));
    EXPECT_EQ(now, finished);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"plan.pdf"});
    EXPECT_EQ(pdfInfo(pdf).value("Pages"), "1");
    EXPECT_TRUE(messages().isEmpty());
}

// ---- what a print killed on the way leaves beside its PDF ---------------------------------------------------

namespace {

// The temporary files beside a file (".<name>.tmp<n>.<writer>"), sorted.
QStringList temporariesOf(const QString& folder, const QString& name)
{
    return QDir(folder).entryList({u'.' + name + QStringLiteral(".tmp*")}, QDir::Files | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// The process id a temporary of the file `name` gives as its writer's ("<pid>-<start ticks>-..."); 0 when
// it gives none.
qint64 writerPidOf(const QString& temporary, const QString& name)
{
    const QString writer = temporary.mid(name.size() + 5).section(u'.', 1);
    return writer.section(u'-', 0, 0).toLongLong();
}

// The name this process gives the temporary of a document to the PDF on the computer given.
QString temporaryNameOn(const Computer& computer, const QString& pdf)
{
    const ComputerInstalled installed(&computer);
    QtPrinterDevice printer(pdf, 600);
    EXPECT_TRUE(printer.beginDocument());
    const QString name = temporariesOf(QFileInfo(pdf).path(), QFileInfo(pdf).fileName()).value(0);
    printer.abortDocument();
    return name;
}

}  // namespace

// A second process prints to the PDF and is killed on the way: while it draws its page, when its writer
// has finished the document, right before its new file replaces the earlier one, and right after. The PDF
// is the earlier one or the child's, whole; the child's temporaries (its document's, and at the rename the
// replacement's too) stay beside it, named after the child. The next print here removes them, their
// writer having ended: the folder then holds the new PDF alone.
TEST_F(Print, TheNextPrintRemovesTheTemporariesThatAKilledPrintLeft)
{
    const QByteArray earlier = earlierPdf();
    const struct {
        const char* step;
        qsizetype temporaries;
        bool replaced;
    } cases[] = {{"printing", 1, false}, {"finished", 1, false}, {"rename", 2, false}, {"sync folder", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        TestDir folder;
        const QString pdf = folder.write(QStringLiteral("plan.pdf"), earlier);
        {
            TestChildProcess child(QStringLiteral("--print-child"), {pdf, QString::fromLatin1(c.step)});
            ASSERT_EQ(child.report(), QStringLiteral("at ") + QLatin1String(c.step));
            const qint64 pid = child.pid();
            child.kill();
            const QStringList left = temporariesOf(folder.path(), QStringLiteral("plan.pdf"));
            ASSERT_EQ(left.size(), c.temporaries) << left.join(u' ').toStdString();
            for (const QString& name : left)
                EXPECT_EQ(writerPidOf(name, QStringLiteral("plan.pdf")), pid) << name.toStdString();
            EXPECT_EQ(filesIn(folder.path()).size(), c.temporaries + 1);
        }
        const QByteArray afterKill = readFileBytes(pdf);
        if (c.replaced) {
            EXPECT_TRUE(endsAsAPdf(afterKill));
            EXPECT_NE(afterKill, earlier);
        } else {
            EXPECT_EQ(afterKill, earlier);
        }
        QtPrinterDevice printer(pdf, 600);
        ScopedPrinter scope(&printer);
        ASSERT_TRUE(engine.print());
        EXPECT_EQ(filesIn(folder.path()), QStringList{"plan.pdf"});
        EXPECT_TRUE(endsAsAPdf(readFileBytes(pdf)));
        EXPECT_EQ(pdfInfo(pdf).value("Pages"), "1");
    }
    EXPECT_TRUE(messages().isEmpty());
}

// A print that another process is running right before its rename has left nothing: a print here
// meanwhile keeps its temporaries as they are and replaces the PDF with its own; the other print, let go
// on, then replaces it with the child's, whole, and the folder holds the PDF alone.
TEST_F(Print, TheTemporariesOfAPrintStillRunningStay)
{
    TestDir folder;
    const QString pdf = folder.write(QStringLiteral("plan.pdf"), earlierPdf());
    TestChildProcess child(QStringLiteral("--print-child"), {pdf, QStringLiteral("rename")});
    ASSERT_EQ(child.report(), QStringLiteral("at rename"));
    const QStringList running = temporariesOf(folder.path(), QStringLiteral("plan.pdf"));
    ASSERT_EQ(running.size(), 2);
    QList<QByteArray> runningBytes;
    for (const QString& name : running)
        runningBytes << readFileBytes(folder.file(name));
    EXPECT_TRUE(endsAsAPdf(runningBytes.value(1)));
    {
        QtPrinterDevice printer(pdf, 600);
        ScopedPrinter scope(&printer);
        ASSERT_TRUE(engine.print());
    }
    const QByteArray mine = readFileBytes(pdf);
    EXPECT_TRUE(endsAsAPdf(mine));
    EXPECT_EQ(pdfInfo(pdf).value("Title"), "KAVENO Map");
    EXPECT_EQ(temporariesOf(folder.path(), QStringLiteral("plan.pdf")), running);
    for (qsizetype i = 0; i < running.size(); ++i)
        EXPECT_EQ(readFileBytes(folder.file(running[i])), runningBytes[i]) << running[i].toStdString();
    child.tell();
    EXPECT_EQ(child.report(), QStringLiteral("done"));
    EXPECT_EQ(child.waitForExit(), 0);
    EXPECT_EQ(readFileBytes(pdf), runningBytes.value(1));
    EXPECT_EQ(pdfInfo(pdf).value("Title"), "child");
    EXPECT_EQ(filesIn(folder.path()), QStringList{"plan.pdf"});
    EXPECT_TRUE(messages().isEmpty());
}

// What a power cut left beside the PDF is of an earlier boot of this computer: the next print removes it.
// A temporary of another computer that shares the folder, or of another pid namespace, stays, and so
// does one of an earlier version of the program (".plan.pdf.<six letters or digits>"), whose name tells
// no writer: a print of that version may still be writing it. Each keeps its bytes.
TEST_F(Print, TemporariesOfAnEarlierBootGoAndThoseOfNoEndedWriterStay)
{
    const QString pdf = dir.write(QStringLiteral("plan.pdf"), earlierPdf());
    const QString goes = temporaryNameOn(OtherComputer::ofAnotherBoot(), pdf);
    const QStringList stays = {temporaryNameOn(OtherComputer::ofAnotherMachine(), pdf),
                               temporaryNameOn(OtherComputer::inAnotherPidNamespace(), pdf),
                               QStringLiteral(".plan.pdf.Xq7mZ2")};
    ASSERT_TRUE(goes.startsWith(QStringLiteral(".plan.pdf.tmp1."))) << goes.toStdString();
    EXPECT_EQ(filesIn(dir.path()), QStringList{"plan.pdf"});
    for (const QString& name : stays + QStringList{goes})
        dir.write(name, name.toUtf8());
    QtPrinterDevice printer(pdf, 600);
    ScopedPrinter scope(&printer);
    ASSERT_TRUE(engine.print());
    EXPECT_TRUE(endsAsAPdf(readFileBytes(pdf)));
    QStringList expected = stays + QStringList{"plan.pdf"};
    expected.sort();
    EXPECT_EQ(filesIn(dir.path()), expected);
    for (const QString& name : stays)
        EXPECT_EQ(readFileBytes(dir.file(name)), name.toUtf8());
}

// All pages of a multi-page document in one PDF: a full disk keeps the earlier file and says so.
TEST_F(Print, AllPagesToAFullDiskKeepTheEarlierFile)
{
    const QByteArray earlier = earlierPdf();
    const QString pdf = dir.write(QStringLiteral("all.pdf"), earlier);
    QtPrinterDevice printer(pdf, 600);
    ScopedPrinter scope(&printer);
    engine.multiPageCount = 2;
    const qint64 room = halfAPdf(engine, dir.file(QStringLiteral("scratch.pdf")));
    {
        testfaults::FileSizeLimit limit(room);
        engine.printAllPages();
    }
    EXPECT_EQ(readFileBytes(pdf), earlier);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"all.pdf"});
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].startsWith(QStringLiteral("Datei '%1' kann nicht erstellt werden.\nDie Druckausgabe ist "
                                                        "unvollständig: ").arg(pdf)));
    EXPECT_TRUE(messages()[0].endsWith(QStringLiteral("\nDie bisherige Datei bleibt unverändert.")));
}

// The second process of the print tests: prints a page to <pdf>, reporting "at <step>" at that step and
// waiting there for the test (to be killed, or let go on): "printing" (the page drawn), "finished" (the
// writer has ended the document), or a step of the replacement of the PDF ("rename", "sync folder").
int printChildMain(const QStringList& args)
{
    if (args.size() != 2)
        return 2;
    const QString step = args[1];
    const auto waitAt = [&](const QString& at) {
        if (at == step) {
            TestChildProcess::sendReport(QStringLiteral("at ") + step);
            TestChildProcess::waitForTheTest();
        }
    };
    QtPrinterDevice::setFinishedFileHook([&](const QString&) { waitAt(QStringLiteral("finished")); });
    platform_setReplaceStepHook([&](const char* at, const QString&) {
        waitAt(QLatin1String(at));
        return 0;
    });
    QtPrinterDevice printer(args[0], 600);
    printer.setDocName(QStringLiteral("child"));
    if (!printer.beginDocument()) {
        TestChildProcess::sendReport(QStringLiteral("cannot begin"));
        return 1;
    }
    printer.canvas()->setBrush(CanvasBrush{0x0000FF});
    printer.canvas()->fillRect(100, 100, 2000, 2000);
    waitAt(QStringLiteral("printing"));
    const bool printed = printer.endDocument();
    TestChildProcess::sendReport(printed ? QStringLiteral("done") : printer.outputFailure().error);
    return printed ? 0 : 1;
}
