#pragma once
// The printer of the print-out: which printers exist and which one is chosen, its resolution, the
// paper and the printable area on it, the paper size (by Windows paper code or custom, in tenths of a
// millimetre), the orientation, and one document at a time (begin, new page, end or abort) with a job
// title and a canvas for the page being printed.
//
// QtPrinterDevice prints through Qt PrintSupport: to the system's printers (CUPS) where they exist,
// else, and for tests, to a PDF file. FakePrinterDevice answers from its fields and records the
// document calls, for unit tests (a printer Qt cannot produce: no printer at all, anisotropic
// resolutions). Engine code reaches the current printer through platform_printer().
//
// Pixels are device pixels at the device's resolution; the printable area ("page") lies inside the
// paper at pageOffset.
//
// A document printed to a PDF file never leaves that file cut: Qt's PDF writer empties its file when
// the document begins and reports success at its end even when the disk filled up meanwhile. So the
// document is written into a new temporary file beside the target, named and made as the temporaries
// of platform_replaceFile are (platform_makeTemporaryBeside: ".<name>.tmp<n>.<writer>", made exclusively,
// for the user alone, the writer being this process by the facts of its computer), and only when it
// ends, is complete (the writer reported no error, and the file ends with the cross-reference table's
// offset and the "%%EOF" mark, that offset pointing at the table) and was read back whole, it replaces
// the target through platform_replaceFile. What it guarantees:
//  - A failure (endDocument false, outputFailure() says why) or an aborted document leaves the target
//    as it was, byte for byte (a missing one stays missing), and removes the temporary file.
//  - Another reader meanwhile reads the earlier file or the new one, each whole.
//  - A kill at any moment leaves the earlier file or the new one, whole; the document's temporary file,
//    and the one of the replacement, may stay beside it, which nothing reads as the PDF. Each document
//    to the file, before it makes its own, removes those whose writer has ended (judged by the facts of
//    this computer, never by a time: see platform_replaceFile), so a later print leaves the PDF alone
//    in its place; those of a print still running, in this process or another, stay.
//  - After a power cut the target is the earlier file or the new one, whole (platform_replaceFile puts
//    the new bytes on the disk before the rename); the temporaries the cut left are of an earlier boot,
//    and the next document to the file removes them.
// The temporaries ".<name>.<six letters or digits>" of an earlier version of the program name no writer:
// one may be written by a print of that version that still runs, here or on another computer, or be a
// file of the user's, so they stay, as a replacement keeps a temporary that tells no writer.
#include "platform/canvas.h"

#include <QMarginsF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QPaintDevice;
class QPrinter;

// Why the last document to a file did not replace it.
struct PrinterOutputFailure {
    QString file;                 // the file the document was for ('' when none failed)
    qint64 incompleteBytes = -1;  // the writer left an incomplete file of this size; -1: another reason
    QString error;                // the reason otherwise (the system's text)
};

enum class PrinterOrientation { Portrait, Landscape };

// The Windows paper code of a paper of the user's own size.
inline constexpr int printerPaperUser = 256;

class PrinterDevice {
public:
    virtual ~PrinterDevice() = default;

    // False when there is no usable printer; every size below is then 0.
    virtual bool isValid() const = 0;
    // Names of the installed printers; the chosen one ('' when none is chosen); choosing by name.
    virtual QStringList printerNames() const = 0;
    virtual QString printerName() const = 0;
    virtual bool selectPrinter(const QString& name) = 0;

    // Dots per inch.
    virtual int resolutionX() const = 0;
    virtual int resolutionY() const = 0;
    // Printable area in device pixels, and the whole paper with the printable area's offset on it.
    virtual QSize pageSizePixels() const = 0;
    virtual QSize paperSizePixels() const = 0;
    virtual QPoint pageOffsetPixels() const = 0;

    // Windows paper code of the paper (0 when unknown, printerPaperUser for a size of its own).
    virtual int paperCode() const = 0;
    // Chooses a paper by code, or a custom paper (tenths of a millimetre, width before length). False
    // when the printer does not take it; the paper is then unchanged.
    virtual bool setPaperCode(int code) = 0;
    virtual bool setCustomPaper(int widthTenthMm, int lengthTenthMm) = 0;

    virtual PrinterOrientation orientation() const = 0;
    virtual void setOrientation(PrinterOrientation orientation) = 0;

    // Job title of the next document (the PDF title, the name of the print job).
    virtual QString docName() const = 0;
    virtual void setDocName(const QString& name) = 0;

    // One document: false when it cannot be begun (a file that cannot be written, a printer gone).
    virtual bool beginDocument() = 0;
    virtual bool newPage() = 0;
    // Ends and sends the document; false when that failed.
    virtual bool endDocument() = 0;
    // Drops the document begun; a file the document was for stays as it was.
    virtual void abortDocument() = 0;
    // Why the last endDocument of a document to a file failed (file '' when it did not).
    virtual PrinterOutputFailure outputFailure() const { return {}; }
    virtual bool isPrinting() const = 0;
    // The canvas of the page being printed; null outside a document.
    virtual Canvas* canvas() = 0;
    // The paint device behind the canvas (null for the fake), for code that paints with Qt itself.
    virtual QPaintDevice* paintDevice() = 0;
};

// A printer through Qt PrintSupport.
class QtPrinterDevice : public PrinterDevice {
public:
    // The system's default printer; with none, Qt's PDF printer without a name.
    QtPrinterDevice();
    // A PDF file printer at dpi (A4 portrait, no margins: a file has no unprintable area).
    QtPrinterDevice(const QString& pdfFile, int dpi);
    ~QtPrinterDevice() override;
    QtPrinterDevice(const QtPrinterDevice&) = delete;
    QtPrinterDevice& operator=(const QtPrinterDevice&) = delete;

    bool isValid() const override;
    QStringList printerNames() const override;
    QString printerName() const override;
    bool selectPrinter(const QString& name) override;
    int resolutionX() const override;
    int resolutionY() const override;
    QSize pageSizePixels() const override;
    QSize paperSizePixels() const override;
    QPoint pageOffsetPixels() const override;
    int paperCode() const override;
    bool setPaperCode(int code) override;
    bool setCustomPaper(int widthTenthMm, int lengthTenthMm) override;
    PrinterOrientation orientation() const override;
    void setOrientation(PrinterOrientation orientation) override;
    QString docName() const override;
    void setDocName(const QString& name) override;
    bool beginDocument() override;
    bool newPage() override;
    bool endDocument() override;
    void abortDocument() override;
    PrinterOutputFailure outputFailure() const override;
    bool isPrinting() const override;
    Canvas* canvas() override;
    QPaintDevice* paintDevice() override;

    // Further settings of the Qt printer: the output file (PDF), resolution before a document, the
    // margins around the printable area in millimetres, and the minimum margins of the printer.
    void setOutputFile(const QString& pdfFile);
    QString outputFile() const;
    void setResolution(int dpi);
    void setMarginsMm(const QMarginsF& margins);
    void resetMarginsToMinimum();
    QPrinter& qprinter();

    // For tests: called with the temporary file when the writer has finished it, before it is checked.
    static void setFinishedFileHook(std::function<void(const QString& file)> hook);

private:
    bool finishFile(bool written);

    struct Impl;
    std::unique_ptr<Impl> d;
};

// A printer for tests: its fields are the printer's answers; the document calls are recorded.
class FakePrinterDevice : public PrinterDevice {
public:
    bool valid = true;
    QStringList names{QStringLiteral("Fake")};
    QString current = QStringLiteral("Fake");
    int dpiX = 600;
    int dpiY = 600;
    // Paper in device pixels and the unprintable margins (left, top, right, bottom) in pixels.
    QSize paper{4960, 7016};
    QMargins margins;
    int code = 9;
    bool acceptsCustom = true;
    PrinterOrientation orient = PrinterOrientation::Portrait;
    QString title;
    bool failBegin = false;
    QStringList calls;    // "begin", "newPage", "end", "abort", "paper 9", "custom 2000x2900"
    int pagesEnded = 0;   // pages of the documents ended
    std::unique_ptr<RecordingCanvas> pageCanvas;

    bool isValid() const override { return valid; }
    QStringList printerNames() const override { return valid ? names : QStringList(); }
    QString printerName() const override { return valid ? current : QString(); }
    bool selectPrinter(const QString& name) override;
    int resolutionX() const override { return valid ? dpiX : 0; }
    int resolutionY() const override { return valid ? dpiY : 0; }
    QSize pageSizePixels() const override;
    QSize paperSizePixels() const override;
    QPoint pageOffsetPixels() const override;
    int paperCode() const override { return valid ? code : 0; }
    bool setPaperCode(int paperCode) override;
    bool setCustomPaper(int widthTenthMm, int lengthTenthMm) override;
    PrinterOrientation orientation() const override { return orient; }
    void setOrientation(PrinterOrientation orientation) override;
    QString docName() const override { return title; }
    void setDocName(const QString& name) override { title = name; }
    bool beginDocument() override;
    bool newPage() override;
    bool endDocument() override;
    void abortDocument() override;
    bool isPrinting() const override { return m_printing; }
    Canvas* canvas() override { return m_printing ? pageCanvas.get() : nullptr; }
    QPaintDevice* paintDevice() override { return nullptr; }

private:
    bool m_printing = false;
    int m_pages = 0;
};

// The current printer: the one installed with platform_setPrinter, else one process-wide Qt printer
// made on first use (making it may ask CUPS for its printers).
PrinterDevice& platform_printer();
// nullptr goes back to the process-wide Qt printer. The caller keeps ownership.
void platform_setPrinter(PrinterDevice* printer);

// Installs a printer for the life of the object and puts the previous one back afterwards.
class ScopedPrinter {
public:
    explicit ScopedPrinter(PrinterDevice* printer);
    ~ScopedPrinter();
    ScopedPrinter(const ScopedPrinter&) = delete;
    ScopedPrinter& operator=(const ScopedPrinter&) = delete;

private:
    PrinterDevice* m_old;
};
