/*
 * Renders the print-out map geo set onto printer pages and into BMP, PNG or JPG images with a
 * ".grf" extent file beside them. print() centres on the preview, scales the page from the fixed
 * print scale, opens a document (or continues an open series document), draws the map and then the
 * frame border, and ends the document. printCommand is the button entry and sends JPG mode to
 * printToJpg instead. printAllPages runs printCommand once per page inside
 * startSeriePlot/stopSeriePlot. Image export runs exportImage → placeExport → drawExport →
 * saveExport under a RenderState that puts the view, print and measurer settings and the window
 * back afterwards.
 */
#include "printout/printengine.h"

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geoqueries.h"
#include "mapview/mapview.h"
#include "mapview/textmeasurer.h"
#include "platform/filesystem.h"
#include "platform/printer.h"
#include "platform/qtcanvas.h"
#include "platform/safefile.h"
#include "printout/imagesizelogic.h"
#include "printout/printersettings.h"

#include <QBuffer>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include <cmath>
#include <exception>

namespace {

const QString kModule = QStringLiteral("printOut");
// Metres per inch as the printer settings convert them; printToJpg uses 0.0254 directly instead.
constexpr double kInch = printerSettings_inchInM;
// JPEG quality of exported images (Qt's default of 75 shows artefacts on thin map lines).
constexpr int kJpegQuality = 90;
// The longest side a JPEG image can have.
constexpr int kJpegMaxSide = 65500;

void showMessage(const QString& text) { windowsDialogs_showMessage(text); }

// Text 504 from the language table with the file name put in for "%s", or the German fallback when
// the table has no such text.
QString text504(const QString& file)
{
    return language_fmtLoadStr(504, {file}, QStringLiteral("Datei '%s' kann nicht erstellt werden."));
}

// A document to a PDF file that did not replace it: which file and why; the earlier file is kept.
QString outputFailureText(const PrinterOutputFailure& failure)
{
    // The file line comes first. A known count of incomplete bytes (0 or more) wins over the error
    // text, so a truncated PDF is reported by its size and not by the printer's error.
    QString text = text504(failure.file);
    if (failure.incompleteBytes >= 0)
        text += QStringLiteral("\nDie Druckausgabe ist unvollständig: %1 Bytes ohne PDF-Dateiende (Datenträger voll?).")
                    .arg(failure.incompleteBytes);
    else if (!failure.error.isEmpty())
        text += u'\n' + failure.error;
    // Checked when the message is built: the note appears only if a file of that name is on disk
    // at that moment.
    if (QFileInfo::exists(failure.file))
        text += QStringLiteral("\nDie bisherige Datei bleibt unverändert.");
    return text;
}

// After a failed end of a document: the message for a file that was not written, else the fallback.
QString endFailureText(const PrinterDevice& printer, const QString& fallback)
{
    // An empty failure file means the printer reported no file that failed, so the caller's own
    // reason is shown behind "Error: ".
    const PrinterOutputFailure failure = printer.outputFailure();
    return failure.file.isEmpty() ? QStringLiteral("Error: ") + fallback : outputFailureText(failure);
}

enum class ImageType { Bmp, Png, Jpg, Other };

// By the file name's own extension (a dot in a folder name does not count).
ImageType imageTypeOf(const QString& file)
{
    // QFileInfo's suffix is the part after the last dot of the name part, so "/d/map.v2/out" has
    // none and "plan.tar.png" counts as PNG.
    const QString suffix = QFileInfo(file).suffix();
    if (text_sameText(suffix, u"bmp")) return ImageType::Bmp;
    if (text_sameText(suffix, u"png")) return ImageType::Png;
    if (text_sameText(suffix, u"jpg")) return ImageType::Jpg;
    return ImageType::Other;
}

// The image encoded in memory in a kind other than Other; false with the encoder's reason when it
// refuses. Nothing is written to a file here, so a refusal leaves every file as it was.
bool encodeImage(const QImage& image, ImageType type, QByteArray& bytes, QString& error)
{
    // The buffer writes into bytes, so the whole encoded image ends up in memory and is handed to
    // the file replacement later.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Callers pass only Bmp, Png or Jpg; the Qt format name follows the type, and only JPEG gets
    // the raised quality.
    QImageWriter writer(&buffer, type == ImageType::Bmp ? "BMP" : type == ImageType::Png ? "PNG" : "JPG");
    if (type == ImageType::Jpg)
        writer.setQuality(kJpegQuality);
    if (writer.write(image))
        return true;
    error = writer.errorString();
    return false;
}

// The file name with its extension (of the name part only) replaced by ext (with its dot).
QString replaceExtension(const QString& file, const QString& ext)
{
    // slash is -1 when there is no separator, so the name starts at 0. A dot must lie after the
    // first character of the name part: "C:\maps\plan.png" with ".jpg" gives "C:\maps\plan.jpg",
    // and "/d/map.v2/out" gives "/d/map.v2/out.jpg".
    const qsizetype slash = std::max(file.lastIndexOf(u'/'), file.lastIndexOf(u'\\'));
    const qsizetype dot = file.lastIndexOf(u'.');
    const qsizetype nameStart = slash + 1;
    const bool hasExt = dot > nameStart;
    return (hasExt ? file.left(dot) : file) + ext;
}

// World centre of the drawing area: its lower-left corner plus half its pixel size turned into
// metres. With screenMinX 1000, drawScreenXH 800 and scalePixelToMeter 4: 1000 + 800 / 4 / 2 =
// 1100. Without a positive scale, the corner itself.
void centreOfView(const TGeoSet& g, double& cx, double& cy)
{
    if (g.scalePixelToMeter > 0) {
        cx = g.screenMinX + g.drawScreenXH / g.scalePixelToMeter / 2;
        cy = g.screenMinY + g.drawScreenYH / g.scalePixelToMeter / 2;
    } else {
        cx = g.screenMinX;
        cy = g.screenMinY;
    }
}

// What a render changes of the document's view and of the renderer, put back when it ends.
constexpr GeoRenderParts kRenderParts = GeoRenderPart::View | GeoRenderPart::Print | GeoRenderPart::Measurer;

// The wait cursor and the disabled window while a render runs, put back on every path.
class BusyWindow {
public:
    // The override cursor is set only when a QGuiApplication exists, and the window hook only when
    // it is installed; the destructor checks the same conditions.
    explicit BusyWindow(PrintEngine& engine) : m_engine(engine)
    {
        if (qGuiApp) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        if (m_engine.setWindowEnabled) m_engine.setWindowEnabled(false);
    }
    ~BusyWindow()
    {
        if (m_engine.setWindowEnabled) m_engine.setWindowEnabled(true);
        if (qGuiApp) QGuiApplication::restoreOverrideCursor();
    }
    // Not copyable, so the cursor is restored and the window enabled exactly once for each
    // construction.
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

private:
    PrintEngine& m_engine;
};

// A render's state: the busy window and the render settings, which are put back first.
struct RenderState {
    // Members are built in declaration order and destroyed in reverse: the render settings are put
    // back first, then the window is enabled and the cursor restored.
    explicit RenderState(PrintEngine& engine) : busy(engine), settings(engine.map, kRenderParts) {}
    BusyWindow busy;
    GeoRenderScope settings;
};

// Puts a flag back to false on every way out.
class FlagScope {
public:
    // Sets the flag to true for as long as the scope lives.
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

// Only the border layer is hidden; the frame's other layers are still drawn. Nothing happens when
// the frame has no such layer (index below 0).
void hideFrameUnlessShown(TGeoSet& frame, bool doShowFrame)
{
    if (doShowFrame) return;
    const int l = geoData_getLayerIndex(frame, QString::fromUtf16(planFrame_borderLayer), true);
    if (l >= 0) frame.aLayers[size_t(l)].isDisplay = false;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------------

QString printEngine_grfText(double xl, double yl, double xh, double yh, int width, int height)
{
    // Six CRLF-terminated lines: the world extent with three decimals and the image size in
    // pixels, e.g. "xl=1000.000" up to "ph=1500".
    return Format(u"xl=%1.3f\r\nyl=%1.3f\r\nxh=%1.3f\r\nyh=%1.3f\r\npw=%d\r\nph=%d\r\n",
                  {xl, yl, xh, yh, width, height});
}

QString printEngine_grfPath(const QString& imageFile) { return replaceExtension(imageFile, QStringLiteral(".grf")); }

// A name whose part after the last separator already has an extension is kept as it is, even one
// of another kind ("plan.bmp" stays and is then saved as BMP). Otherwise the extension is
// appended: "plan" with "png" gives "plan.png".
QString printEngine_withDefaultExtension(const QString& fileName, const QString& ext)
{
    const qsizetype slash = std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\'));
    if (fileName.lastIndexOf(u'.') > slash + 1) return fileName;
    return fileName + u'.' + ext;
}

// ---- engine -------------------------------------------------------------------------------------------

PrintEngine::PrintEngine(TGeoSet& mapGeoSet) : map(mapGeoSet)
{
    // The engine owns the title and frame geo sets; both are initialised and named here, while the
    // map set is only referenced.
    geoData_initGeoSet(printTitle);
    printTitle.geoSetName = QStringLiteral("geoSetPrintTitle");
    geoData_initGeoSet(frameBorder);
    frameBorder.geoSetName = QStringLiteral("geoSetFrameBorder");
}

PrintEngine::~PrintEngine()
{
    // A series document never closed by stopSeriePlot is aborted, so the printer is not left
    // holding an open document.
    if (isSeriePlot) platform_printer().abortDocument();
}

// In JPG mode the paper is the image's pixel size at its resolution: 2480 px at 300 ppi gives 2480
// × kInch / 300 ≈ 0.21 m. The negated comparisons also catch NaN, and such a paper size falls back
// to A4 in metres. In every other mode the printer settings answer.
void PrintEngine::getPrinterResulution(int& ppix, int& ppiy, double& printableWidth, double& printableHeight) const
{
    if (map.printAsJpg) {
        // A resolution of 0 (before the window clamps it) would divide by zero.
        const int ppi = map.jpgPixelPerInch > 0 ? map.jpgPixelPerInch : 300;
        ppix = ppiy = ppi;
        printableWidth = map.jpgWidth * kInch / ppi;
        printableHeight = map.jpgHeight * kInch / ppi;
        if (!(printableWidth > 0) || !(printableHeight > 0)) {
            printableWidth = 0.21;
            printableHeight = 0.297;
        }
        return;
    }
    printerSettings_getPrintableSize(ppix, ppiy, printableWidth, printableHeight);
}

// The resolution is read only to get the printable size and is not passed on; the borders are the
// ones last loaded by calculateFrameBorderGraphics.
PlanFrameInputs PrintEngine::frameInputs() const
{
    PlanFrameInputs in;
    int ppix = 0, ppiy = 0;
    getPrinterResulution(ppix, ppiy, in.printableWidthInM, in.printableHeightInM);
    in.leftPaperBorderInM = leftPaperBorderInM;
    in.rightPaperBorderInM = rightPaperBorderInM;
    in.topPaperBorderInM = topPaperBorderInM;
    in.bottomPaperBorderInM = bottomPaperBorderInM;
    in.northOrientationAngle = northOrientationAngle;
    return in;
}

// Paper size and borders are reloaded from the printer settings into the engine's fields first,
// since frameInputs reads them. A title that is shown but still empty gets its default elements
// before the frame is laid out around it.
void PrintEngine::calculateFrameBorderGraphics(double midX, double midY, double scale, double rotation)
{
    printerSettings_getPaperSize(paperWidthInM, paperHeightInM);
    printerSettings_getPaperBorders(leftPaperBorderInM, rightPaperBorderInM, topPaperBorderInM, bottomPaperBorderInM);
    if (map.doShowTitle && printTitle.aLayers.empty()) planFrame_createTitleElements(printTitle);
    planFrame_calculateFrameBorderGraphics(frameBorder, map, printTitle, frameInputs(), midX, midY, scale, rotation);
}

// ---- printing -------------------------------------------------------------------------------------------

bool PrintEngine::print()
{
    const auto guard = debugMessage_createFuncGuard(kModule, 3, QStringLiteral("print"));
    debugMessage_write(kModule, 4, QStringLiteral("print"));
    PrinterDevice& printer = platform_printer();
    // True only while this call holds a document it began and has not yet ended; the abort after
    // the try block depends on it.
    bool documentOpen = false;
    bool ok = false;
    QString failure;
    QString message;  // for the user, when not "Error: " and the failure
    try {
        // Leaves scope before the abort and before the message, so the window is enabled again and
        // the view settings are back when the user is told.
        RenderState state(*this);
        // Print uses width factor 10; the layout image export uses 2.5.
        geoGraphics_fixedScaleWidthFactor = 10.0;
        double cx = 0, cy = 0;
        // Taken before placePrintPage changes the drawing size and the scale, so the page is
        // centred where the preview was.
        centreOfView(map, cx, cy);
        const QSize page = printer.pageSizePixels();
        int ppix = 0, ppiy = 0;
        // Writes printableWidthInM and printableHeightInM, which placePrintPage reads.
        getPrinterResulution(ppix, ppiy, printableWidthInM, printableHeightInM);
        const int scale = geoGraphics_fixedScaleNumber;
        // A fixed scale below 1 means no print scale has been chosen; nothing is opened or drawn.
        if (scale < 1) {
            failure = QStringLiteral("no print scale (1:%1)").arg(scale);
        } else if (page.width() <= 0 || page.height() <= 0) {
            failure = QStringLiteral("the printer has no printable area");
        } else {
            placePrintPage(printer, page, scale, cx, cy);
            tracePrintSetup(printer, page, ppix, ppiy, cx, cy, scale);

            CanvasTextMeasurer measurer;
            geoGraphics_setPrintMode(true, ppix);
            // The measurer lives only inside this block, so it is unset again before it goes away.
            geoData_setMeasureCanvas(&measurer);
            geoBackground_reset();
            geoBackground_setPrintMode(true);

            failure = openPrintJob(printer, documentOpen);
            // A canvas is asked for only when the job opened without an error.
            Canvas* canvas = failure.isEmpty() ? printer.canvas() : nullptr;
            if (canvas) {
                drawPrintPage(*canvas, cx, cy, scale);
                // Series pages leave the document open for the next page; stopSeriePlot ends it.
                if (!isSeriePlot) {
                    // Cleared before endDocument, so a failed end is not followed by an abort as
                    // well.
                    documentOpen = false;
                    if (!printer.endDocument()) {
                        failure = QStringLiteral("the document could not be finished");
                        message = endFailureText(printer, failure);
                    }
                }
                ok = failure.isEmpty();
            } else if (failure.isEmpty()) {
                failure = QStringLiteral("the printer has no canvas");
            }
            // Set while the measurer lives: the state's end puts the preview's device back.
            geoData_setMeasureCanvas(nullptr);
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Outside a series job a document begun and not finished is dropped; a series job is closed by
    // stopSeriePlot.
    if (documentOpen) printer.abortDocument();
    if (!ok) {
        debugMessage_write(kModule, 1, QStringLiteral("print: ") + failure);
        showMessage(message.isEmpty() ? QStringLiteral("Error: ") + failure : message);
        return false;
    }
    debugMessage_write(kModule, 4, QStringLiteral("print is done"));
    return true;
}

// Sets the map's drawing area to the page in pixels. A series calls newPage before every page but
// the first. Pixels per ground metre = page pixels / (scale × printable width): 4960 px, 1:500 and
// 0.2 m give 4960 / 100 = 49.6.
void PrintEngine::placePrintPage(PrinterDevice& printer, const QSize& page, int scale, double cx, double cy)
{
    map.drawScreenXH = page.width();
    map.drawScreenYH = page.height();
    if (isSeriePlot) {
        if (isSeriePrintPageCounter > 0) printer.newPage();
        ++isSeriePrintPageCounter;
    } else {
        printer.setDocName(map.printDocumentTitle.isEmpty() ? QString::fromUtf16(printEngine_defaultDocTitle)
                                                            : map.printDocumentTitle);
    }
    map.scalePixelToMeter = page.width() / (scale * printableWidthInM);
    geoNavigation_centerAt(map, cx, cy);
}

void PrintEngine::tracePrintSetup(const PrinterDevice& printer, const QSize& page, int ppix, int ppiy, double cx,
                                  double cy, int scale) const
{
    debugMessage_write(kModule, 4, QStringLiteral("  printer=") + printerSettings_getActPrinterName());
    debugMessage_write(kModule, 4, QStringLiteral("  paper size=") + printerSettings_getActPaperSizeName());
    debugMessage_write(kModule, 4, Format(u"  paperWidthInM=%1.3f paperHeightInM=%1.3f",
                                          {printableWidthInM, printableHeightInM}));
    debugMessage_write(kModule, 4,
                       Format(u"  paperWidthInPixel=%d paperHeightInPixel=%d", {page.width(), page.height()}));
    debugMessage_write(kModule, 4, Format(u"  ppix=%d ppiy=%d", {ppix, ppiy}));
    debugMessage_write(kModule, 4, Format(u"  center coord=%1.3f/%1.3f", {cx, cy}));
    debugMessage_write(kModule, 4, Format(u"  geoScale=%d", {scale}));
    debugMessage_write(kModule, 4, Format(u"  scalePixelToMeter=%1.8f", {map.scalePixelToMeter}));
    debugMessage_write(kModule, 4, QStringLiteral("  doctitle=") + printer.docName());
}

// A series page needs the document that startSeriePlot opened; a single print begins its own and
// reports through documentOpen whether it did.
QString PrintEngine::openPrintJob(PrinterDevice& printer, bool& documentOpen)
{
    if (isSeriePlot) return printer.isPrinting() ? QString() : QStringLiteral("the print job is not open");
    documentOpen = printer.beginDocument();
    return documentOpen ? QString() : QStringLiteral("the printer cannot begin the document");
}

// The background colour (unless white), the map, its heights, rasters and hooks at the print
// reference line width, then the frame.
void PrintEngine::drawPrintPage(Canvas& canvas, double cx, double cy, int scale)
{
    const int w = map.drawScreenXH, h = map.drawScreenYH;
    // Only the low 24 colour bits are compared, so white with any high byte paints nothing.
    if ((map.colorBackground & 0xFFFFFF) != 0xFFFFFF) {
        CanvasStateSaver saver(canvas);
        canvas.setPen({map.colorBackground, 1});
        canvas.setBrush({map.colorBackground, CanvasBrushStyle::Solid});
        canvas.fillRect(0, 0, w, h);
    }
    if (drawBackgroundEventProc) drawBackgroundEventProc(map, canvas, w, h, false);
    geoZData_drawHeights(map, canvas);
    geoRaster_drawRasters(map, canvas);
    // The reference line-width factor applies to the map's drawing only; the previous factor is
    // put back before the hooks and the frame are drawn.
    const double lineWidthFactor = geoGraphics_lineWidthFactor;
    geoGraphics_lineWidthFactor = map.printReferenceScaleFactor;
    geoGraphics_drawAll(map, canvas, canvas, TDrawAllFlags{true, false, false});
    geoGraphics_lineWidthFactor = lineWidthFactor;
    if (drawCustomEventProc) drawCustomEventProc(map, canvas, w, h, false);
    // The frame is laid out for the print centre, scale and rotation after the map has been drawn,
    // then drawn over it.
    calculateFrameBorderGraphics(cx, cy, scale, map.printRotation);
    hideFrameUnlessShown(frameBorder, map.doShowFrame);
    geoGraphics_drawAll(frameBorder, canvas, canvas, TDrawAllFlags{true, false, false});
    canvas.suspend();
}

// Resets the page counter. The document name is the given title, else the printer's current one,
// else the default. isSeriePlot is set only when the document actually begins.
bool PrintEngine::startSeriePlot(const QString& printDocumentTitle, int maxPageCount)
{
    Q_UNUSED(maxPageCount);
    PrinterDevice& printer = platform_printer();
    isSeriePrintPageCounter = 0;
    if (!printDocumentTitle.isEmpty()) printer.setDocName(printDocumentTitle);
    if (printer.docName().isEmpty()) printer.setDocName(QString::fromUtf16(printEngine_defaultDocTitle));
    isSeriePlot = printer.beginDocument();
    return isSeriePlot;
}

bool PrintEngine::stopSeriePlot()
{
    // Ends the document only for a running series; both series fields are reset in every case, and
    // the result is false when there was no series or the end failed.
    const bool ok = isSeriePlot && platform_printer().endDocument();
    isSeriePlot = false;
    isSeriePrintPageCounter = 0;
    return ok;
}

// In JPG mode the save dialog starts in the legend file's folder when no name is set yet. The
// chosen name always gets ".jpg" in place of its own extension, and a cancelled dialog returns
// false.
bool PrintEngine::printCommand()
{
    debugMessage_write(kModule, 3, QStringLiteral("btnPrintClick"));
    if (refreshPrinterProperties) refreshPrinterProperties();
    if (map.printAsJpg) {
        fileFunc_normalizePath(map.jpgFilename);
        QString name = map.jpgFilename;
        const QString folder = name.isEmpty() ? QFileInfo(map.activeLoadedLegFilename).absolutePath() : QString();
        if (!windowsDialogs_saveFileDialog(nullptr, QStringLiteral("jpg"), QStringLiteral("JPG-File (*.jpg)|*.jpg"),
                                           folder, QString(), name))
            return false;
        map.jpgFilename = name.isEmpty() ? QString() : replaceExtension(name, QStringLiteral(".jpg"));
        return !map.jpgFilename.isEmpty() && printToJpg();
    }
    // In print-all mode the confirmation was already asked once by printAllPages.
    if (!isPrintAllMode && confirmPrintDialog && !confirmPrintDialog()) return false;
    PrinterDevice& printer = platform_printer();
    // The chosen printer and paper are recorded in the map geo set, where the title variable
    // printPaperSize is read from.
    map.printPrinterName = printerSettings_getActPrinterName();
    map.printPaperSize = printerSettings_getActPaperSizeName();
    // A refresh alone would derive the print scale anew from the preview on the new page.
    if (takeUpPrinterChange) takeUpPrinterChange();
    const QSize page = printer.pageSizePixels();
    // A page larger than printEngine_maxPagePixels in either direction is refused before anything
    // is rendered.
    if (page.width() > printEngine_maxPagePixels || page.height() > printEngine_maxPagePixels) {
        showMessage(language_loadStr(
            12069, QStringLiteral("Druckbereich zu gross. Bitte Druckbereich oder Auflösung verkleinern.")));
        return false;
    }
    return print();
}

// Asks for confirmation once; isPrintAllMode stays true until the function returns, so
// printCommand skips its own confirmation. The current page index and label are restored
// afterwards.
void PrintEngine::printAllPages()
{
    if (confirmPrintDialog && !confirmPrintDialog()) return;
    FlagScope allMode(isPrintAllMode);
    const int savedIndex = multiPageIndex;
    const QString savedLabel = pageLabel ? pageLabel() : QString();
    try {
        if (!startSeriePlot(platform_printer().docName(), multiPageCount)) {
            showMessage(QStringLiteral("Error: the printer cannot begin the document"));
            return;
        }
        for (int i = 0; i < multiPageCount; ++i) {
            try {
                // For example "Drucke 2 von 5" while the second of five pages prints.
                if (setPageLabel) setPageLabel(Format(u"Drucke %d von %d", {i + 1, multiPageCount}));
                if (switchPageEventProc) switchPageEventProc(i);
                if (reopenForPage) reopenForPage();
                // An exception on one page is logged and the loop goes on with the next page.
                printCommand();
            } catch (const std::exception& e) {
                debugMessage_write(kModule, 1, QStringLiteral("printAllPages: ") + QString::fromUtf8(e.what()));
            }
        }
        if (!stopSeriePlot())
            showMessage(endFailureText(platform_printer(), QStringLiteral("the document could not be finished")));
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("printAllPages: ") + QString::fromUtf8(e.what()));
    }
    // Reached with isSeriePlot still set only when an exception skipped stopSeriePlot; the open
    // document is then aborted.
    if (isSeriePlot) {
        platform_printer().abortDocument();
        isSeriePlot = false;
        isSeriePrintPageCounter = 0;
    }
    multiPageIndex = savedIndex;
    if (setPageLabel) setPageLabel(savedLabel);
    if (switchPageEventProc) switchPageEventProc(multiPageIndex);
    if (reopenForPage) reopenForPage();
}

// ---- image export ----------------------------------------------------------------------------------------

bool PrintEngine::printToJpg()
{
    // Needs a file name and an existing folder. A resolution below 48 ppi becomes 300. Outside JPG
    // mode the size comes from the printable area: 0.2 m at 300 ppi gives round(300 × 0.2 /
    // 0.0254) = 2362 px.
    const auto guard = debugMessage_createFuncGuard(kModule, 3, QStringLiteral("printToJpg exportfile=") + map.jpgFilename);
    debugMessage_write(kModule, 4, QStringLiteral("printToJpg"));
    if (map.jpgFilename.isEmpty()) {
        showMessage(language_loadStr(12063, QStringLiteral("Kein Dateiname für die Jpg-Export-Datei definiert.")));
        return false;
    }
    const QString folder = QFileInfo(map.jpgFilename).absolutePath();
    if (!platform_folderExists(folder)) {
        showMessage(language_fmtLoadStr(
            12064, {folder}, QStringLiteral("Jpg-Export-Datei erstellen: Verzeichnis \"%s\" existiert nicht.")));
        return false;
    }
    if (map.jpgPixelPerInch < 48) map.jpgPixelPerInch = 300;
    if (!map.printAsJpg) {
        int ppix = 0, ppiy = 0;
        double w = 0, h = 0;
        getPrinterResulution(ppix, ppiy, w, h);
        // 0.0254 exactly here, unlike the printer conversions.
        map.jpgWidth = geoData_roundToInt(map.jpgPixelPerInch * w / 0.0254);
        map.jpgHeight = geoData_roundToInt(map.jpgPixelPerInch * h / 0.0254);
    }
    // Sides of 100 px or less get 2000 × 1500.
    if (map.jpgWidth <= 100) map.jpgWidth = 2000;
    if (map.jpgHeight <= 100) map.jpgHeight = 1500;
    // Each step shrinks width, height and resolution by 10 %, which multiplies the area by 0.81,
    // until the area fits printout_imagePixelBudget.
    while (qint64(map.jpgWidth) * qint64(map.jpgHeight) > printout_imagePixelBudget) {
        map.jpgWidth = geoData_roundToInt(map.jpgWidth * 0.9);
        map.jpgHeight = geoData_roundToInt(map.jpgHeight * 0.9);
        map.jpgPixelPerInch = geoData_roundToInt(map.jpgPixelPerInch * 0.9);
    }
    return printToJpgEx(map.jpgFilename, map.jpgWidth, map.jpgHeight, map.jpgPixelPerInch);
}

bool PrintEngine::printToJpgEx(const QString& jpgFilename, int jpgWidth, int jpgHeight, int jpgPixelPerInch)
{
    const auto guard = debugMessage_createFuncGuard(kModule, 3, QStringLiteral("printToJpgEx"));
    debugMessage_write(kModule, 4, QStringLiteral("printToJpgEx exportfile=") + jpgFilename);
    return exportImage(ExportKind::Layout, jpgFilename, jpgWidth, jpgHeight, jpgPixelPerInch, 0, 0);
}

// The window export fits xl..xh into the width. The vertical extent follows from the height at the
// same pixels per metre, which is why yl and yh are not read. The resolution is
// map.jpgPixelPerInch.
bool PrintEngine::printToJpgEx2(const QString& jpgFilename, double xl, double yl, double xh, double yh, int jpgWidth,
                                int jpgHeight)
{
    Q_UNUSED(yl);
    Q_UNUSED(yh);
    const auto guard = debugMessage_createFuncGuard(kModule, 3, QStringLiteral("printToJpgEx"));
    debugMessage_write(kModule, 4, QStringLiteral("printToJpgEx exportfile=") + jpgFilename);
    return exportImage(ExportKind::Window, jpgFilename, jpgWidth, jpgHeight, map.jpgPixelPerInch, xl, xh);
}

// Renders into a white RGB32 image under a RenderState and saves it. The inner braces end that
// state before a layout export recomputes the frame for the stored print position and scale.
bool PrintEngine::exportImage(ExportKind kind, const QString& file, int width, int height, int pixelPerInch,
                              double xl, double xh)
{
    bool ok = false;
    {
        RenderState state(*this);
        const bool layout = kind == ExportKind::Layout;
        // Only the layout export turns on logging of CAD layers and uses width factor 2.5.
        if (layout) geoGraphics_doLogCadLayers = true;
        geoGraphics_fixedScaleWidthFactor = layout ? 2.5 : 10.0;
        // A layout export without a fixed scale takes the loaded print coordinate's scale.
        if (layout && geoGraphics_fixedScaleNumber < 1 && map.doLoadPrintCoord)
            geoGraphics_fixedScaleNumber = map.printCoordScale;
        debugMessage_write(kModule, 4, QStringLiteral("geoGraphics_activeScale=%1").arg(geoGraphics_fixedScaleNumber));
        double cx = 0, cy = 0;
        centreOfView(map, cx, cy);
        try {
            // Checked before the image is allocated, so an oversized JPEG fails with its own
            // message and no large allocation.
            if (imageTypeOf(file) == ImageType::Jpg && (width > kJpegMaxSide || height > kJpegMaxSide)) {
                showMessage(QStringLiteral("JPG kann nicht erstellt werden: Breite und Höhe dürfen %1 Pixel nicht "
                                           "übersteigen (%2 x %3).")
                                .arg(kJpegMaxSide)
                                .arg(width)
                                .arg(height));
                return false;
            }
            QImage image;
            // Stays null for a non-positive size or when allocation fails; both cases get message
            // 12066.
            if (width > 0 && height > 0) image = QImage(width, height, QImage::Format_RGB32);
            if (image.isNull()) {
                showMessage(language_loadStr(12066, QStringLiteral("Bitmap mit dieser Auflösung ist nicht erstellbar.")));
                return false;
            }
            // A new image has undefined pixels: the export starts from white paper.
            image.fill(Qt::white);
            if (!placeExport(layout, width, height, pixelPerInch, xl, xh, cx, cy)) return false;
            drawExport(image, width, height, cx, cy);
            if (!saveExport(image, file, layout, width, height)) return false;
            ok = true;
        } catch (const std::exception& e) {
            debugMessage_write(kModule, 1, QStringLiteral("exportImage: ") + QString::fromUtf8(e.what()));
            showMessage(language_loadStr(12067, QStringLiteral("JPG kann nicht erstellt werden.")));
        }
    }
    if (kind == ExportKind::Layout)
        calculateFrameBorderGraphics(map.printCoordX, map.printCoordY, map.printCoordScale, map.printRotation);
    return ok;
}

// The layout takes the print scale (or the fixed or the view's one) on paper of the image's width at
// its resolution, centred on the print position when the view zooms there; the window export fits
// xl..xh into the image's width.
bool PrintEngine::placeExport(bool layout, int width, int height, int pixelPerInch, double xl, double xh,
                              double& cx, double& cy)
{
    map.drawScreenXH = width;
    map.drawScreenYH = height;
    map.activeRotation = map.printRotation;
    debugMessage_write(kModule, 4,
                       Format(u"scale=%d xy=%1.3f/%1.3f", {map.printCoordScale, map.printCoordX, map.printCoordY}));
    debugMessage_write(kModule, 4, Format(u"pw=%d ph=%d", {width, height}));
    const int ppi = pixelPerInch > 0 ? pixelPerInch : 300;
    const double paperWidthInM = width * kInch / ppi;
    if (layout) {
        double s = 0;
        // Order of the layout scale: the load start coordinate's scale when the view zooms there,
        // then the fixed scale, then the view's, then 100.
        if (doZoomToLoadStartCoord && map.doLoadPrintCoord) {
            cx = map.printCoordX;
            cy = map.printCoordY;
            s = map.printCoordScale;
        } else {
            s = geoGraphics_fixedScaleNumber;
            if (s < 0.001) s = geoNavigation_getScale(map);
            if (s < 0.001) s = 100;
        }
        map.scalePixelToMeter = width / (s * paperWidthInM);
    } else {
        // Also false for NaN; an empty or reversed extent is refused with message 12067.
        if (!(xh > xl)) {
            showMessage(language_loadStr(12067, QStringLiteral("JPG kann nicht erstellt werden.")));
            return false;
        }
        map.scalePixelToMeter = width / (xh - xl);
    }
    debugMessage_write(kModule, 4, Format(u"paperWidthInM=%1.6f", {paperWidthInM}));
    debugMessage_write(kModule, 4, Format(u"scalePixelToMeter=%1.6f", {map.scalePixelToMeter}));
    geoNavigation_centerAt(map, cx, cy);
    return true;
}

// The map, its heights, rasters and hooks, then the frame (without paper margins) onto the image.
void PrintEngine::drawExport(QImage& image, int width, int height, double cx, double cy)
{
    // Image export draws at print mode with 96 ppi, whatever the image's own resolution.
    geoGraphics_setPrintMode(true, 96);
    geoBackground_reset();
    QtImageCanvas canvas(&image);
    if (drawBackgroundEventProc) drawBackgroundEventProc(map, canvas, width, height, false);
    geoZData_drawHeights(map, canvas);
    geoRaster_drawRasters(map, canvas);
    geoGraphics_drawAll(map, canvas, canvas, TDrawAllFlags{true, false, false});
    if (drawCustomEventProc) drawCustomEventProc(map, canvas, width, height, false);

    // An image has no paper margins.
    double* offsets[] = {&map.printBorderOffsetLeftCm, &map.printBorderOffsetTopCm, &map.printBorderOffsetRightCm,
                         &map.printBorderOffsetBottomCm};
    double saved[4];
    // The four margins are zeroed only while the frame is laid out and are restored before
    // drawing, so the map geo set keeps its margins.
    for (int i = 0; i < 4; ++i) saved[i] = *offsets[i], *offsets[i] = 0;
    double frameScale = geoGraphics_fixedScaleNumber;
    // A fixed scale of 0 falls back to the print coordinate's scale when it was loaded, else to
    // the view's scale.
    if (frameScale == 0) frameScale = map.doLoadPrintCoord ? map.printCoordScale : geoNavigation_getScale(map);
    calculateFrameBorderGraphics(cx, cy, frameScale, map.printRotation);
    for (int i = 0; i < 4; ++i) *offsets[i] = saved[i];
    hideFrameUnlessShown(frameBorder, map.doShowFrame);
    geoGraphics_drawAll(frameBorder, canvas, canvas, TDrawAllFlags{true, false, false});
    canvas.suspend();
}

// The image in the kind its name asks for (the window export's second copy too), then its extent file.
// Image and extent file are encoded first and replace the old ones together (platform_replaceFiles):
// a failure leaves both old files as they were. After a kill or a power cut each of the two is old or
// new, whole (a kill between the two renames leaves the new image beside the old extent file); another
// reader meanwhile reads each one old or new, whole.
bool PrintEngine::saveExport(const QImage& image, const QString& file, bool layout, int width, int height)
{
    const ImageType type = imageTypeOf(file);
    // An extension other than bmp, png or jpg gets message 504 and no file at all.
    if (type == ImageType::Other) {
        // No image of that kind is written, and no extent file for an image that is not there.
        showMessage(text504(file));
        return false;
    }
    // A failure of the image itself; a file that could not be written says why on a line of its own.
    const auto imageFailed = [&](const QString& error, bool written) {
        debugMessage_write(kModule, 1, QStringLiteral("saveExport: ") + error);
        QString text = layout || type == ImageType::Jpg
                         ? text504(file)
                         : language_loadStr(12067, QStringLiteral("JPG kann nicht erstellt werden."));
        if (written)
            text += u'\n' + error;
        showMessage(text);
        return false;
    };
    QByteArray bytes;
    QString error;
    if (!encodeImage(image, type, bytes, error))
        return imageFailed(error, false);
    // Window exports other than BMP also write the same encoded bytes to jpgFilename2, before the
    // main pair. A failure there is only traced and does not stop the export.
    if (!layout && type != ImageType::Bmp && !jpgFilename2.isEmpty()
        && !platform_replaceFile(jpgFilename2, bytes, &error))
        debugMessage_write(kModule, 1, QStringLiteral("second copy not written: ") + error);
    // The extent is the view as drawn: with screenMinX 1000, 2000 px and 4 px/m, xh = 1000 + 2000
    // / 4 = 1500.
    const double s = map.scalePixelToMeter;
    const QString grf = printEngine_grfPath(file);
    const QByteArray grfBytes = printEngine_grfText(map.screenMinX, map.screenMinY,
                                                    map.screenMinX + map.drawScreenXH / s,
                                                    map.screenMinY + map.drawScreenYH / s, width, height)
                                    .toLatin1();
    // Index of the file that failed in the list: 0 is the image, anything else the extent file,
    // which is reported under its own name.
    qsizetype failed = -1;
    if (!platform_replaceFiles({{file, bytes}, {grf, grfBytes}}, &error, &failed)) {
        if (failed == 0)
            return imageFailed(error, true);
        debugMessage_write(kModule, 1, QStringLiteral("saveExport: ") + error);
        showMessage(text504(grf) + u'\n' + error);
        return false;
    }
    if (type == ImageType::Jpg)
        debugMessage_write(kModule, 4, QStringLiteral("save jpg: ") + file);
    return true;
}

// Uses the printable paper, or A4 when it has no size. A stored size that is upright on landscape
// paper (or the reverse) takes its height as its width, and the height then follows the paper's
// ratio. Paper 0.28 × 0.2 m and a stored 1000 × 1500 give 1500 × round(1500 × 0.2 / 0.28) = 1071.
void PrintEngine::proposeExportSize()
{
    int ppix = 0, ppiy = 0;
    double W = 0, H = 0;
    getPrinterResulution(ppix, ppiy, W, H);
    if (!(W > 0) || !(H > 0)) {
        W = 0.21;
        H = 0.297;
    }
    if (exportJpgWidth != 0 && exportJpgHeight != 0) {
        if ((W > H && exportJpgWidth < exportJpgHeight) || (H > W && exportJpgWidth > exportJpgHeight))
            exportJpgWidth = exportJpgHeight;
        exportJpgHeight = geoData_roundToInt(exportJpgWidth * H / W);
    } else {
        // Without a stored size: 300 ppi across the paper.
        exportJpgWidth = geoData_roundToInt(300 * W / kInch);
        exportJpgHeight = geoData_roundToInt(300 * H / kInch);
    }
    double f = 1.0;
    while ((exportJpgWidth * f) * (exportJpgHeight * f) > double(printout_imagePixelBudget)) f *= 0.99;
    exportJpgWidth = geoData_roundToInt(exportJpgWidth * f);
    exportJpgHeight = geoData_roundToInt(exportJpgHeight * f);
    exportJpgPixelPerInch = geoData_roundToInt(exportJpgWidth * kInch / W);
}

// Proposes a size, lets the linked fields and the dialog settle width, height and resolution, and
// has the user pick a file. Format 1 means PNG, anything else JPG. The default name is the legend
// file's base name in its folder. The current view's world extent is then exported as a window
// export.
bool PrintEngine::exportImageWithChosenSize()
{
    try {
        proposeExportSize();
        int ppix = 0, ppiy = 0;
        double W = 0, H = 0;
        getPrinterResulution(ppix, ppiy, W, H);
        ImageSizeLinker fields;
        fields.fixPaperWidthInM = W;
        fields.fixPaperHeightInM = H;
        fields.setText(ImageSizeLinker::Field::Width, QString::number(exportJpgWidth));
        fields.setText(ImageSizeLinker::Field::Height, QString::number(exportJpgHeight));
        fields.setText(ImageSizeLinker::Field::Resolution, QString::number(exportJpgPixelPerInch));
        fields.show();
        int format = 0;
        if (imageSizeDialog && !imageSizeDialog(fields, format)) return false;
        int w = 0, h = 0;
        QString message;
        if (fields.accept(w, h, message) != ImageSizeLinker::Verdict::Ok) return false;
        exportJpgWidth = w;
        exportJpgHeight = h;
        exportJpgPixelPerInch = strings_strToInt(fields.text(ImageSizeLinker::Field::Resolution));
        const QString ext = format == 1 ? QStringLiteral("png") : QStringLiteral("jpg");
        const QFileInfo leg(map.activeLoadedLegFilename);
        QString name = map.activeLoadedLegFilename.isEmpty() ? QString() : leg.completeBaseName() + u'.' + ext;
        if (!windowsDialogs_saveFileDialog(nullptr, ext,
                                           QStringLiteral("JPG-File (*.jpg)|*.jpg|Png-File (*.png)|*.png"),
                                           map.activeLoadedLegFilename.isEmpty() ? QString() : leg.absolutePath(),
                                           QString(), name))
            return false;
        // A name without an extension of its own gets the chosen format's.
        name = printEngine_withDefaultExtension(name, ext);
        const double s = map.scalePixelToMeter;
        // Without a positive view scale the view has no extent to export, and nothing is written.
        if (!(s > 0)) return false;
        return printToJpgEx2(name, map.screenMinX, map.screenMinY, map.screenMinX + map.drawScreenXH / s,
                             map.screenMinY + map.drawScreenYH / s, exportJpgWidth, exportJpgHeight);
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("exportImageWithChosenSize: ") + QString::fromUtf8(e.what()));
        return false;
    }
}
