#pragma once
// The print-out window: a host hands it a map document (setGeoSet), the user lays the map out on the
// printer's page or an image, with frame, plan title and page borders, previews it, and prints or
// exports it through the print engine.
//
// While the window is shown it owns the document's view and the renderer switches: the show handling
// takes them, switches the renderer to print preview and sizes the view to the preview image; the close
// handling puts all of them back and hands the document to the host's save callback (never in read-only
// mode). The preview's own scale number is the print scale number times the preview factor, so that the
// preview always spans the printable width at the print scale.
//
// The preview is three images of the page panel's size painted over each other: the host background,
// the map, and the frame with the plan title (drawn with a printer only). Dialogs go through the dialog
// service; the printer setup and image size dialogs are hooks that tests replace.
#include "geodata/geodata.h"
#include "mapview/rendersettings.h"
#include "mapview/textmeasurer.h"
#include "printout/plantitle.h"
#include "printout/printengine.h"
#include "printout/printseries.h"

#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QToolButton;
class QVBoxLayout;
class PrinterDevice;
class PrintSeriesPage;
class PrintTitlePage;
class TfrmPrintOutJpgSet;
class TfrmPrintOut;

// The white page panel of the preview: paints the three layers over each other and the zoom box, and
// hands the mouse to the window.
class PrintPreviewWidget : public QWidget {
public:
    explicit PrintPreviewWidget(TfrmPrintOut& window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TfrmPrintOut& m_window;
};

class TfrmPrintOut : public QMainWindow {

public:
    using SaveSettingsEventProc = std::function<void(TGeoSet* geoSet)>;

    // Mouse tool states of the preview.
    enum ToolState { ToolNone = 0, ToolZoomInArmed = 3, ToolZoomInBox = 4, ToolZoomOutArmed = 5,
                     ToolZoomOutBox = 6, ToolPanArmed = 7, ToolPanning = 8 };

    explicit TfrmPrintOut(QWidget* parent = nullptr);
    ~TfrmPrintOut() override;

    // ---- host contract ----
    // The document shown (mandatory before showing); makes the engine for it.
    void setGeoSet(TGeoSet* geoSet);
    TGeoSet* geoSetP() const { return m_geoSet; }
    // The engine of the document (null before setGeoSet): page metrics, print and export, the multi-page
    // fields and the host's drawing callbacks live there.
    PrintEngine* engine() const { return m_engine.get(); }

    bool isInitialized = false;
    bool isFormShowProcess = false;
    bool isFormReopenProcess = false;
    bool printOutHeaderTextVarsChanged = false;
    bool doEnableTitle = true;
    bool isReadOnlyMode = false;
    bool doZoomToLoadStartCoord = true;
    bool isBlackWhitePrinter = false;
    bool isMultiPagePlot = false;  // kept for the host; not read by the window
    QString formCaptionText;
    QString titleVxmEditorExecutable;
    QString activeSymbolPath;
    SaveSettingsEventProc saveSettingsEventProc;
    PrintEngine::DrawEventProc drawBackgroundEventProc;
    PrintEngine::DrawEventProc drawCustomEventProc;
    PrintEngine::SwitchPageEventProc switchPageEventProc;
    int multiPageCount = 0;

    // Dialog hooks. The print dialog before printing: true when confirmed (default: Qt's print dialog
    // for a Qt printer; none for another device).
    std::function<bool()> printDialog;
    // The printer setup: true on OK (default: Qt's page setup dialog for a Qt printer).
    std::function<bool()> printerSetupDialog;
    // The image size of image mode: width, height and resolution in and out; true on OK. Unset: no change.
    std::function<bool(int& width, int& height, int& pixelPerInch)> imageSizeDialog;

    // "Druckserie aus Objekten erstellen": the program's run-time dialog over the document (layer,
    // name column, minimum scale); false when cancelled. Unset: the menu does nothing.
    std::function<bool(SeriesFromObjectsRequest& request)> askSeriesFromObjects;

    // The image export size dialog the program made at start-up (not owned): the printer setup of image
    // mode and the engine's chosen-size export show it.
    void setImageSizeDialog(TfrmPrintOutJpgSet* dialog);

    // ---- operations ----
    void loadPrintSettings();
    double getPreviewScaleFactor();
    void setNewScale(double scale, bool doRefresh);
    void refreshPrinterProperties(bool bDoDrawGraphics);
    // Stores a fixed plan position (and the CAD scales of a print reference scale).
    void setNewPrintPosition(double x, double y, int scale);
    // Applies a typed scale at once (before printing).
    void applyTypedScale();
    // Border fields turn red in mode 3 where they lie inside the printer's unprintable margin.
    void markBorderFields();
    // After the printer or its paper changed (setup, print dialog): page metrics and preview anew, with
    // the print scale of the scale field kept.
    void keepScaleOnNewPage();

    // ---- controls (public for the host's key handling and for tests) ----
    QLineEdit* edtScale = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel* lblMultiPage = nullptr;
    QPushButton* btnPrevPage = nullptr;
    QPushButton* btnNextPage = nullptr;
    QPushButton* btnPrintAllPages = nullptr;
    QPushButton* btnSetup = nullptr;
    QPushButton* btnPrint = nullptr;
    QPushButton* btnClose = nullptr;
    QToolButton* btnFit = nullptr;
    QToolButton* btnZoomIn = nullptr;
    QToolButton* btnZoomOut = nullptr;
    QToolButton* btnZoomPan = nullptr;
    QToolButton* btnFixPosition = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QRadioButton* rbtPrinterOutput = nullptr;
    QRadioButton* rbtImageOutput = nullptr;
    QLabel* lblPaperFormat = nullptr;
    QLabel* lblPaperSize = nullptr;
    QLabel* lblPrintableSize = nullptr;
    QToolButton* imgPortrait = nullptr;
    QToolButton* imgLandscape = nullptr;
    QCheckBox* chkFrame = nullptr;
    QLineEdit* edtFrameWidth = nullptr;
    QPushButton* pnlFrameColor = nullptr;
    QCheckBox* chkBlackWhite = nullptr;
    QRadioButton* rbtBorderMode1 = nullptr;
    QRadioButton* rbtBorderMode2 = nullptr;
    QRadioButton* rbtBorderMode3 = nullptr;
    QLineEdit* edtBorderLeft = nullptr;
    QLineEdit* edtBorderRight = nullptr;
    QLineEdit* edtBorderTop = nullptr;
    QLineEdit* edtBorderBottom = nullptr;
    QAction* actPrinterSetup = nullptr;
    QAction* actPrint = nullptr;
    QAction* actFixPosition = nullptr;
    QAction* actClearFixPosition = nullptr;
    QAction* actRotate = nullptr;
    QAction* actClearRotation = nullptr;
    QAction* actShowFrame = nullptr;
    QAction* actBlackWhite = nullptr;
    QAction* actOutputAsJpg = nullptr;
    QAction* actExportImage = nullptr;  // "Export" / "Als Bild exportieren...": the chosen-size export
    QScrollArea* ScrollBox1 = nullptr;
    PrintTitlePage* titlePage = nullptr;
    PrintSeriesPage* seriesPage = nullptr;
    PrintPreviewWidget* Panel1 = nullptr;

    // The three preview layers: host background, map, frame and title.
    const QImage& image(int layer) const;
    int toolState() const { return m_toolState; }
    bool isLandscape() const;

    // Control handlers.
    void edtScaleExit();
    void timer1Timer();
    void nextPage();
    void previousPage();
    void outputAsJpgToggled();
    void landscapeClick();
    void portraitClick();
    // Landscape or portrait: turns the paper of the printer, or the sides of the image in image mode.
    void orientationClick(bool landscape);
    void showFrameToggled();
    void blackWhiteToggled();
    void borderModeClicked(int mode);
    void borderFieldChanged();
    void frameWidthChanged();
    void printerSetupClick();
    void fixPositionClick();
    void clearFixPositionClick();
    void rotateClick();
    void clearRotationClick();
    void fitClick();
    void setTool(ToolState state);

    // Preview mouse handling (points in preview pixels).
    void previewMouseDown(Qt::MouseButton button, QPoint p, QPoint screen);
    void previewMouseMove(QPoint p, QPoint screen);
    void previewMouseUp(Qt::MouseButton button, QPoint p, QPoint screen);
    // The rubber band being drawn (empty when none) and the map layer's offset while panning.
    QRect rubberBand() const;
    QPoint mapOffset() const { return m_mapOffset; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildUi();
    QTabWidget* buildPages();
    QWidget* buildLayoutTab();
    QGroupBox* buildBorderBox();
    QVBoxLayout* buildPreviewColumn();
    void buildMenus();
    void connectPrintControls();
    void connectLayoutControls();
    void connectViewTools();
    void formShow();
    // The steps of formShow: the title page's state; the document's printer and paper; the output,
    // frame and border controls; the page buttons of a multi-page print; the preview's view.
    void startTitleState();
    void selectDocumentPrinter();
    void showOutputControls();
    void showPageButtons();
    void placePreview();
    // The preview opens at the document's fixed plan position, at its plan scale.
    bool opensAtPlanPosition() const;
    // The steps of refreshPrinterProperties: the page's size in pixels (the printer's or the image's);
    // its labels; the preview panel fitted to it (its size); the view kept on the panel's size.
    QSize outputPageSize(PrinterDevice& printer) const;
    void showPageSizes(PrinterDevice& printer, const QSize& page);
    QSize fitPanelToPage(const QSize& page);
    void keepViewOnPanel(const QSize& panel);
    void applyPreviewSettings();
    void formClose();
    void saveSettings();
    void refreshPageMetrics();
    void updateOrientationPictures();
    void updatePageLabel();
    double scaleFieldValue() const;
    void drawPreview();
    void reopen();
    void stepPage(int step);
    void rerunScaleField();
    void printAllPages();

    PlanTitleWindowState m_titleState;
    PrintSeriesState m_seriesState;
    TfrmPrintOutJpgSet* m_jpgSet = nullptr;
    TGeoSet* m_geoSet = nullptr;
    std::unique_ptr<PrintEngine> m_engine;
    // The view and renderer switches taken while the window is shown (see the top).
    std::optional<GeoRenderSettings> m_saved;
    CanvasTextMeasurer m_previewMeasurer;
    QImage m_images[3];
    int m_toolState = ToolNone;
    QPoint m_downPoint, m_lastPoint, m_panStartScreen, m_mapOffset;
    bool m_mouseDown = false;
    // While all pages print: the page on screen when the series began and its scale field's text, and
    // the page the engine switched to last.
    struct AllPagesStart {
        int page = 0;
        QString scaleText;
    };
    std::optional<AllPagesStart> m_allPagesStart;
    int m_switchedPage = -1;
};
