#pragma once
// The print and image export engine of the print-out: renders the map document, with the plan frame,
// the plan title and the cover frame, onto a printer page, into a document of several pages, or into
// a BMP, PNG or JPEG image with a ".grf" extent file beside it (the key set the raster background
// reader takes).
//
// Every render saves the view of the document and the renderer switches it changes (scale, fixed
// scale number and width factors, print mode and resolution, the label measuring device, the
// background map's print flag, the CAD trace switch, the wait cursor) and puts them back on every way
// out, after a failure as well, so that the preview is unchanged by printing or exporting.
//
// The print-out window owns one engine for the document it shows and fills in the hooks below; the
// engine runs without a window for tests and batch use (no hook set: no print dialog, nothing to
// refresh). Messages go through the dialog service, texts through the language object.
#include "geodata/geodata.h"
#include "platform/canvas.h"
#include "printout/planframe.h"

#include <QString>
#include <functional>

class ImageSizeLinker;
class PrinterDevice;
class QImage;
class QSize;

// The job title of a document without a title of its own.
inline constexpr char16_t printEngine_defaultDocTitle[] = u"KAVENO Map";
// Largest side of a printer page in device pixels that the print command prints.
inline constexpr int printEngine_maxPagePixels = 50000;

class PrintEngine {
public:
    // Host callbacks: background and custom drawing with the canvas and its size; the last argument
    // says whether the draw runs in a worker thread (never here).
    using DrawEventProc = std::function<void(TGeoSet& geoSet, Canvas& canvas, int width, int height, bool isThreadMode)>;
    using SwitchPageEventProc = std::function<void(int pageIndex)>;

    explicit PrintEngine(TGeoSet& map);
    ~PrintEngine();
    PrintEngine(const PrintEngine&) = delete;
    PrintEngine& operator=(const PrintEngine&) = delete;

    // ---- state the window shares ----
    TGeoSet& map;                // the document shown
    TGeoSet printTitle;          // the plan title template (millimetres of paper)
    TGeoSet frameBorder;         // frame, title copies and cover, in world coordinates
    double printableWidthInM = 0.21;
    double printableHeightInM = 0.297;
    double paperWidthInM = 0;
    double paperHeightInM = 0;
    double leftPaperBorderInM = 0;
    double rightPaperBorderInM = 0;
    double topPaperBorderInM = 0;
    double bottomPaperBorderInM = 0;
    double northOrientationAngle = 0;
    bool isSeriePlot = false;
    int isSeriePrintPageCounter = 0;
    bool isPrintAllMode = false;
    int multiPageIndex = 0;
    int multiPageCount = 0;
    int exportJpgPixelPerInch = 0;
    int exportJpgWidth = 0;
    int exportJpgHeight = 0;
    QString jpgFilename2;
    bool doZoomToLoadStartCoord = false;

    // ---- host and window hooks ----
    DrawEventProc drawBackgroundEventProc;
    DrawEventProc drawCustomEventProc;
    SwitchPageEventProc switchPageEventProc;
    // The print dialog; true when confirmed. Unset: no dialog (counts as confirmed).
    std::function<bool()> confirmPrintDialog;
    // The window applies a typed scale and refreshes its page metrics (without drawing).
    std::function<void()> refreshPrinterProperties;
    // The window takes up the printer and paper chosen in the print dialog and keeps its print scale
    // (the scale field's value) on the new page.
    std::function<void()> takeUpPrinterChange;
    // The page label of a multi-page document: read, and shown while all pages print.
    std::function<QString()> pageLabel;
    std::function<void(const QString& text)> setPageLabel;
    // The window takes up the document of a switched page (its close and show handling).
    std::function<void()> reopenForPage;
    // The window's enabled state while a render runs.
    std::function<void(bool enabled)> setWindowEnabled;
    // The image size dialog of the chosen-size export: the linker holds the fields; format 0 JPG,
    // 1 PNG. True on OK. Unset: the proposed size is taken as it is.
    std::function<bool(ImageSizeLinker& fields, int& format)> imageSizeDialog;

    // ---- operations ----
    // Resolution and printable size of the current output: the image settings in image mode, else
    // the printer's.
    void getPrinterResulution(int& ppix, int& ppiy, double& printableWidth, double& printableHeight) const;
    // What the frame builder needs of the output.
    PlanFrameInputs frameInputs() const;
    // Refreshes the paper fields from the printer and rebuilds frameBorder.
    void calculateFrameBorderGraphics(double midX, double midY, double scale, double rotation);
    // One page to the current printer (a new page of the open series job, or a document of its own).
    bool print();
    // One print job for several pages, and its end.
    bool startSeriePlot(const QString& printDocumentTitle, int maxPageCount);
    bool stopSeriePlot();
    // The print command: image export in image mode, else the print dialog, the page guard and print().
    bool printCommand();
    // Every page of a multi-page document as one job; the page label shows "Drucke <page> von <count>"
    // meanwhile.
    void printAllPages();
    // Image exports: with the document's own image settings; of the current print layout at a size;
    // of a world window at a size.
    bool printToJpg();
    bool printToJpgEx(const QString& jpgFilename, int jpgWidth, int jpgHeight, int jpgPixelPerInch);
    bool printToJpgEx2(const QString& jpgFilename, double xl, double yl, double xh, double yh, int jpgWidth,
                       int jpgHeight);
    // The chosen-size export: proposes a size within the budget, asks for size and file, exports the
    // preview's window.
    bool exportImageWithChosenSize();
    // The proposal of the chosen-size export for the current printable size (stored in exportJpg*).
    void proposeExportSize();

private:
    enum class ExportKind { Layout, Window };
    bool exportImage(ExportKind kind, const QString& file, int width, int height, int pixelPerInch, double xl,
                     double xh);
    // The steps of an export: the view's size, scale and centre; the drawing; the image and its
    // extent file. Each false step has shown its message.
    bool placeExport(bool layout, int width, int height, int pixelPerInch, double xl, double xh, double& cx,
                     double& cy);
    void drawExport(QImage& image, int width, int height, double cx, double cy);
    bool saveExport(const QImage& image, const QString& file, bool layout, int width, int height);
    // The steps of a print: the page's size, scale and centre (a new page of a series); the trace of
    // the set-up; the document begun or the series job checked (the failure, empty when none); the
    // page drawn with its frame.
    void placePrintPage(PrinterDevice& printer, const QSize& page, int scale, double cx, double cy);
    void tracePrintSetup(const PrinterDevice& printer, const QSize& page, int ppix, int ppiy, double cx, double cy,
                         int scale) const;
    QString openPrintJob(PrinterDevice& printer, bool& documentOpen);
    void drawPrintPage(Canvas& canvas, double cx, double cy, int scale);
};

// The ".grf" extent text of a rendered view (six lines, CR LF, numbers with the process separator).
QString printEngine_grfText(double xl, double yl, double xh, double yh, int width, int height);
// The ".grf" path of an image: the file name's extension (from the name part only) replaced.
QString printEngine_grfPath(const QString& imageFile);
// A file name with ext when its name part has no extension.
QString printEngine_withDefaultExtension(const QString& fileName, const QString& ext);
