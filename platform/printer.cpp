/*
 * Drives printing through QPrinter and QPainter, offers a FakePrinterDevice that logs its calls,
 * and holds the process-wide current printer. QtPrinterDevice keeps its printer, painter and
 * canvas in Impl. beginDocument opens the painter and canvas, newPage and endDocument follow, and
 * abortDocument or the destructor tear down an open document. Output to a PDF file is written to a
 * temporary file beside it. endDocument reads that file back and puts it over the target only when
 * it is whole and complete, and records any failure for outputFailure.
 */
#include "platform/printer.h"

#include "platform/qtcanvas.h"
#include "platform/safefile.h"
#include "platform/wholefile.h"

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>

// ---- Qt printer ----------------------------------------------------------------------------------

namespace {

// One hook is shared by all QtPrinterDevice instances and set through setFinishedFileHook.
// finishFile calls it with the temporary file's path before reading the file back.
std::function<void(const QString&)>& finishedFileHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// A PDF file as its writer ends it: "startxref", the offset of the cross-reference table, "%%EOF" and
// a line end; the offset points at "xref" within the file. What a writer cut short lacks.
bool isCompletePdf(const QByteArray& bytes)
{
    // Only the last 1024 bytes are examined, with trailing blanks and line ends cut, so an empty
    // file fails.
    QByteArray tail = bytes.right(1024);
    while (tail.endsWith('\n') || tail.endsWith('\r') || tail.endsWith(' '))
        tail.chop(1);
    if (!tail.endsWith("%%EOF"))
        return false;
    const qsizetype at = tail.lastIndexOf("startxref");
    if (at < 0)
        return false;
    bool ok = false;
    // The offset is the text between startxref (9 characters) and %%EOF (5). For the tail
    // startxref\n1234\n%%EOF, at is 0 and the size is 20, so mid(9, 6) gives \n1234\n, which trims
    // to 1234.
    const qint64 offset = tail.mid(at + 9, tail.size() - 5 - at - 9).trimmed().toLongLong(&ok);
    // The size check keeps the four bytes read at the offset inside the file.
    return ok && offset >= 0 && offset + 4 <= bytes.size() && bytes.mid(offset, 4) == "xref";
}

} // namespace

struct QtPrinterDevice::Impl {
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
    std::unique_ptr<QtDeviceCanvas> canvas;
    // While a document to a PDF file is open: that file, and the temporary file written instead.
    QString target;
    QString temporary;
    // The last PDF output failure; beginDocument clears it and only finishFile sets it.
    PrinterOutputFailure failure;

    // Runs before the members are destroyed, so the printer still exists when dropTemporary points
    // it back at the target.
    ~Impl() { dropTemporary(); }

    // The printer writes to the target again, and the temporary file is removed.
    void dropTemporary()
    {
        if (temporary.isEmpty()) return;
        printer->setOutputFileName(target);
        QFile::remove(temporary);
        temporary.clear();
        target.clear();
    }

    // The canvas was made on the painter, so it is reset before the painter ends or is freed.
    void closeCanvas()
    {
        canvas.reset();
    }
};

QtPrinterDevice::QtPrinterDevice() : d(std::make_unique<Impl>())
{
    d->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // 600 dpi: the renderer's pixel constants (smallest pen, smallest text) suit an office printer,
    // and an A0 page stays within the page guard of the print command.
    d->printer->setResolution(600);
}

// A dpi of 0 or less falls back to 600; the page starts as portrait A4 with zero margins.
QtPrinterDevice::QtPrinterDevice(const QString& pdfFile, int dpi) : d(std::make_unique<Impl>())
{
    d->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    d->printer->setOutputFormat(QPrinter::PdfFormat);
    d->printer->setOutputFileName(pdfFile);
    d->printer->setResolution(dpi > 0 ? dpi : 600);
    d->printer->setPageSize(QPageSize(QPageSize::A4));
    d->printer->setPageOrientation(QPageLayout::Portrait);
    d->printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

QtPrinterDevice::~QtPrinterDevice()
{
    // An open document is aborted so that the painter ends before the printer it paints on is
    // destroyed.
    if (d->painter && d->painter->isActive()) abortDocument();
}

bool QtPrinterDevice::isValid() const { return d->printer->isValid(); }

QStringList QtPrinterDevice::printerNames() const { return QPrinterInfo::availablePrinterNames(); }

QString QtPrinterDevice::printerName() const
{
    if (d->printer->outputFormat() == QPrinter::PdfFormat) return QString();
    return d->printer->printerName();
}

bool QtPrinterDevice::selectPrinter(const QString& name)
{
    if (isPrinting()) return false;
    // An empty name switches to PDF output, to whatever file name is already set; printerName then
    // reports an empty name.
    if (name.isEmpty()) {
        d->printer->setOutputFormat(QPrinter::PdfFormat);
        return true;
    }
    if (!QPrinterInfo::availablePrinterNames().contains(name)) return false;
    d->printer->setOutputFormat(QPrinter::NativeFormat);
    d->printer->setPrinterName(name);
    return d->printer->printerName() == name;
}

int QtPrinterDevice::resolutionX() const { return d->printer->isValid() ? d->printer->logicalDpiX() : 0; }

int QtPrinterDevice::resolutionY() const { return d->printer->isValid() ? d->printer->logicalDpiY() : 0; }

// Sizes are in pixels at the printer's resolution. The paint rect lies inside the margins, the
// full rect covers the paper, and the offset is the paint rect's top left. Each gives an empty
// value for an invalid printer.
QSize QtPrinterDevice::pageSizePixels() const
{
    if (!d->printer->isValid()) return QSize();
    return d->printer->pageLayout().paintRectPixels(d->printer->resolution()).size();
}

QSize QtPrinterDevice::paperSizePixels() const
{
    if (!d->printer->isValid()) return QSize();
    return d->printer->pageLayout().fullRectPixels(d->printer->resolution()).size();
}

QPoint QtPrinterDevice::pageOffsetPixels() const
{
    if (!d->printer->isValid()) return QPoint();
    return d->printer->pageLayout().paintRectPixels(d->printer->resolution()).topLeft();
}

int QtPrinterDevice::paperCode() const
{
    const QPageSize size = d->printer->pageLayout().pageSize();
    if (!size.isValid()) return 0;
    // A custom size reports printerPaperUser, and a standard size reports the Windows paper code
    // that QPageSize gives for it; setPaperCode maps such a code back.
    if (size.id() == QPageSize::Custom) return printerPaperUser;
    return size.windowsId();
}

bool QtPrinterDevice::setPaperCode(int code)
{
    if (isPrinting()) return false;
    const QPageSize::PageSizeId id = QPageSize::id(code);
    // Codes that QPageSize does not know map to Custom and are refused; custom sizes go through
    // setCustomPaper.
    if (id == QPageSize::Custom) return false;
    return d->printer->setPageSize(QPageSize(id));
}

bool QtPrinterDevice::setCustomPaper(int widthTenthMm, int lengthTenthMm)
{
    // Refused while printing or for a side of zero or less. Tenths of a millimetre: 2100 by 2970
    // becomes 210 by 297 mm, and ExactMatch keeps that size rather than snapping to a nearby
    // standard one.
    if (isPrinting() || widthTenthMm <= 0 || lengthTenthMm <= 0) return false;
    // A user paper is given upright (width, length); the orientation turns it.
    return d->printer->setPageSize(QPageSize(QSizeF(widthTenthMm / 10.0, lengthTenthMm / 10.0), QPageSize::Millimeter,
                                             QString(), QPageSize::ExactMatch));
}

PrinterOrientation QtPrinterDevice::orientation() const
{
    return d->printer->pageLayout().orientation() == QPageLayout::Landscape ? PrinterOrientation::Landscape
                                                                            : PrinterOrientation::Portrait;
}

void QtPrinterDevice::setOrientation(PrinterOrientation orientation)
{
    d->printer->setPageOrientation(orientation == PrinterOrientation::Landscape ? QPageLayout::Landscape
                                                                                : QPageLayout::Portrait);
}

QString QtPrinterDevice::docName() const { return d->printer->docName(); }

void QtPrinterDevice::setDocName(const QString& name) { d->printer->setDocName(name); }

bool QtPrinterDevice::beginDocument()
{
    if (isPrinting()) return false;
    // A failure from an earlier document and any leftover redirection are cleared first.
    d->failure = {};
    d->dropTemporary();
    // Only PDF output with a file name is redirected; native printing leaves target and temporary
    // empty.
    const QString file = d->printer->outputFormat() == QPrinter::PdfFormat ? d->printer->outputFileName() : QString();
    if (!file.isEmpty()) {
        const QString temporary = platform_makeTemporaryBeside(QFileInfo(file).absoluteFilePath());
        // Without a temporary file nothing is started and the output name is unchanged.
        if (temporary.isEmpty()) return false;
        d->target = file;
        d->temporary = temporary;
        d->printer->setOutputFileName(temporary);
    }
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(d->printer.get())) {
        // A failed begin undoes the redirection and removes the temporary file.
        d->dropTemporary();
        return false;
    }
    d->painter = std::move(painter);
    d->canvas = std::make_unique<QtDeviceCanvas>(d->painter.get());
    return true;
}

bool QtPrinterDevice::newPage()
{
    if (!isPrinting()) return false;
    // The canvas re-applies pen, brush and clip on the new page.
    d->canvas->suspend();
    return d->printer->newPage();
}

bool QtPrinterDevice::endDocument()
{
    if (!isPrinting()) return false;
    d->closeCanvas();
    const bool ok = d->painter->end();
    d->painter.reset();
    // A document counts as written only if the painter ended and the printer is not in its error
    // state. Native printing returns that at once, while PDF output must also pass finishFile.
    const bool written = ok && d->printer->printerState() != QPrinter::Error;
    return d->temporary.isEmpty() ? written : finishFile(written);
}

// The temporary file replaces the target when it is complete; the target stays as it was otherwise.
bool QtPrinterDevice::finishFile(bool written)
{
    const QString target = d->target;
    const QString temporary = d->temporary;
    if (finishedFileHook()) finishedFileHook()(temporary);
    QString error;
    QByteArray bytes;
    if (!written) {
        error = QStringLiteral("The PDF writer reported an error");
    } else {
        PlatformFileRead read = platform_readWholeFile(temporary);
        // When the read is not whole, the error text comes from read.error.
        if (read.whole())
            bytes = std::move(read.bytes);
        else
            error = platform_errnoText(read.error);
    }
    bool ok = false;
    // failure holds the target, a byte count and an error text: -1 with a text for writer, read or
    // replace errors, and the temporary file's size with no text for an incomplete PDF.
    if (!error.isEmpty()) {
        d->failure = {target, -1, error};
    } else if (!isCompletePdf(bytes)) {
        d->failure = {target, bytes.size(), QString()};
    } else if (!platform_replaceFile(target, bytes, &error)) {
        d->failure = {target, -1, error};
    } else {
        ok = true;
    }
    // Every outcome removes the temporary file and points the printer back at the target.
    d->dropTemporary();
    return ok;
}

PrinterOutputFailure QtPrinterDevice::outputFailure() const { return d->failure; }

void QtPrinterDevice::setFinishedFileHook(std::function<void(const QString& file)> hook)
{
    finishedFileHook() = std::move(hook);
}

void QtPrinterDevice::abortDocument()
{
    d->closeCanvas();
    if (d->painter) {
        d->printer->abort();
        if (d->painter->isActive()) d->painter->end();
        d->painter.reset();
        // Qt's PDF engine ignores abort() and finishes its file: that is the temporary one, which goes;
        // the file the document was for is not touched.
        d->dropTemporary();
    }
}

bool QtPrinterDevice::isPrinting() const { return d->painter && d->painter->isActive(); }

Canvas* QtPrinterDevice::canvas() { return isPrinting() ? d->canvas.get() : nullptr; }

QPaintDevice* QtPrinterDevice::paintDevice() { return d->printer.get(); }

void QtPrinterDevice::setOutputFile(const QString& pdfFile)
{
    if (isPrinting()) return;
    d->printer->setOutputFormat(QPrinter::PdfFormat);
    d->printer->setOutputFileName(pdfFile);
}

QString QtPrinterDevice::outputFile() const
{
    // During a PDF document the printer writes to the temporary file, so the target is reported
    // instead.
    return d->temporary.isEmpty() ? d->printer->outputFileName() : d->target;
}

void QtPrinterDevice::setResolution(int dpi)
{
    if (!isPrinting() && dpi > 0) d->printer->setResolution(dpi);
}

void QtPrinterDevice::setMarginsMm(const QMarginsF& margins)
{
    d->printer->setPageMargins(margins, QPageLayout::Millimeter);
}

void QtPrinterDevice::resetMarginsToMinimum()
{
    // Margins shrink to the minimum the current page layout allows, in the layout's own units.
    QPageLayout layout = d->printer->pageLayout();
    d->printer->setPageMargins(layout.minimumMargins(), layout.units());
}

QPrinter& QtPrinterDevice::qprinter() { return *d->printer; }

// ---- fake printer ----------------------------------------------------------------------------------

bool FakePrinterDevice::selectPrinter(const QString& name)
{
    // Accepted only for a name in names, and even while printing.
    if (!names.contains(name)) return false;
    current = name;
    return true;
}

QSize FakePrinterDevice::paperSizePixels() const
{
    if (!valid) return QSize();
    // Landscape swaps the width and height of the portrait paper.
    return orient == PrinterOrientation::Landscape ? paper.transposed() : paper;
}

QSize FakePrinterDevice::pageSizePixels() const
{
    const QSize p = paperSizePixels();
    if (p.isEmpty()) return QSize();
    // The page is the paper less the margins: 4961 by 7016 with margins of 100 on every side gives
    // 4761 by 6816.
    return QSize(p.width() - margins.left() - margins.right(), p.height() - margins.top() - margins.bottom());
}

QPoint FakePrinterDevice::pageOffsetPixels() const
{
    if (!valid) return QPoint();
    return QPoint(margins.left(), margins.top());
}

bool FakePrinterDevice::setPaperCode(int paperCode)
{
    if (!valid || m_printing) return false;
    calls << QStringLiteral("paper %1").arg(paperCode);
    // The fake knows the sizes of A3, A4 and A5 (portrait, in pixels at dpiX).
    auto px = [this](double mm) { return int(std::lround(mm / 25.4000508 * dpiX)); };
    switch (paperCode) {
    case 8: paper = QSize(px(297), px(420)); break;
    case 9: paper = QSize(px(210), px(297)); break;
    case 11: paper = QSize(px(148), px(210)); break;
    // An unknown code still succeeds and is stored, and the paper size stays unchanged.
    default: break;
    }
    code = paperCode;
    return true;
}

bool FakePrinterDevice::setCustomPaper(int widthTenthMm, int lengthTenthMm)
{
    if (!valid || m_printing || !acceptsCustom) return false;
    calls << QStringLiteral("custom %1x%2").arg(widthTenthMm).arg(lengthTenthMm);
    // At a dpiX of 600, 2100 tenths give lround(2100 / 254.000508 * 600) = 4961 pixels.
    auto px = [this](int tenth) { return int(std::lround(tenth / 254.000508 * dpiX)); };
    paper = QSize(px(widthTenthMm), px(lengthTenthMm));
    code = printerPaperUser;
    return true;
}

void FakePrinterDevice::setOrientation(PrinterOrientation orientation) { orient = orientation; }

bool FakePrinterDevice::beginDocument()
{
    if (m_printing) return false;
    calls << QStringLiteral("begin");
    // begin is logged even when the begin then fails.
    if (failBegin || !valid) return false;
    m_printing = true;
    // The first page is open from begin, so the page count is the number of newPage calls plus
    // one. The canvas is sized to the page at this moment.
    m_pages = 1;
    pageCanvas = std::make_unique<RecordingCanvas>(pageSizePixels());
    return true;
}

bool FakePrinterDevice::newPage()
{
    if (!m_printing) return false;
    calls << QStringLiteral("newPage");
    ++m_pages;
    return true;
}

bool FakePrinterDevice::endDocument()
{
    if (!m_printing) return false;
    calls << QStringLiteral("end");
    m_printing = false;
    // Only ended documents add their pages to pagesEnded; abortDocument adds none.
    pagesEnded += m_pages;
    return true;
}

void FakePrinterDevice::abortDocument()
{
    if (!m_printing) return;
    calls << QStringLiteral("abort");
    m_printing = false;
}

// ---- the current printer -----------------------------------------------------------------------------

namespace {
// Not owned; null means platform_printer falls back to the process printer.
PrinterDevice* g_printer = nullptr;
}

PrinterDevice& platform_printer()
{
    if (g_printer) return *g_printer;
    // Never destroyed: a QPrinter must not outlive the application object, which ends first.
    static QtPrinterDevice* processPrinter = new QtPrinterDevice();
    return *processPrinter;
}

void platform_setPrinter(PrinterDevice* printer) { g_printer = printer; }

// Keeps the previous printer and restores it on destruction, so nested scopes unwind in reverse
// order.
ScopedPrinter::ScopedPrinter(PrinterDevice* printer) : m_old(g_printer) { g_printer = printer; }

ScopedPrinter::~ScopedPrinter() { g_printer = m_old; }
