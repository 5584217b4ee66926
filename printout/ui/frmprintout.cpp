/*
 * Runs a print and image-export window over a geodata set. On the left are a layout tab, a
 * plan-title tab and a print-series tab; on the right is a page preview stacked from three images,
 * with zoom, pan and page navigation. setGeoSet builds a PrintEngine for the set and routes its
 * callbacks back into the window. formShow captures the set's render settings and places the
 * preview, and formClose restores them and saves. Most edits end in refreshPrinterProperties,
 * which reads the page, fits the panel, keeps the view and redraws. The print scale is held in
 * geoGraphics_fixedScaleNumber and the scale field; the view's scale is that number times
 * getPreviewScaleFactor.
 */
#include "printout/ui/frmprintout.h"

#include "formats/datasourcevxmtiling.h"
#include "foundation/debugmessages.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geoqueries.h"
#include "geodata/postload.h"
#include "mapview/mapview.h"
#include "platform/printer.h"
#include "platform/qtcanvas.h"
#include "printout/printersettings.h"
#include "printout/ui/frmprintoutjpgset.h"
#include "printout/ui/printseriespage.h"
#include "printout/ui/printtitlepage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

namespace {

// Module tag for every debug message this window writes.
const QString kModule = QStringLiteral("printOut");
QString tr_(const QString& caption) { return language_translateCaption(caption); }

// Windows-style colour integers keep red in the low byte and blue in the third byte; for example
// QColor(255, 128, 0) becomes 255 + 256 * 128 = 33023, and fromWinColor(33023) gives it back.
QColor fromWinColor(int c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
int toWinColor(const QColor& c) { return c.red() + 256 * c.green() + 65536 * c.blue(); }

// The value of a scale text: the part after ":" (the whole text without one), either decimal separator,
// 0 when it is no number.
double scaleTextValue(const QString& text)
{
    // With no colon, indexOf gives -1, so mid(0) keeps the whole text; "1:2500" gives 2500.
    const qsizetype colon = text.indexOf(u':');
    return strings_strToFloatDef(QStringView(text).mid(colon + 1).trimmed(), 0);
}

// A print scale the drawing can hold: at least 1 and below 2^31.
bool isPrintScale(double scale) { return std::isfinite(scale) && scale >= 0.5 && scale < 2147483647.5; }

// The scale field's text after ":" as a whole print scale; 0 without a ":" or when it is no print scale.
int fixedScaleOfText(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return 0;
    // Unlike scaleTextValue, a missing colon gives 0 here, and setNewPrintPosition then refuses
    // the position.
    const double v = strings_strToFloatDef(QStringView(text).mid(colon + 1).trimmed(), 0);
    // isPrintScale lets 0.5 through, so v >= 1 is also checked; the cast truncates, so "1:2500.7"
    // gives 2500.
    return isPrintScale(v) && v >= 1 ? int(v) : 0;
}

// The locale's default float format of the settings fields.
QString numberText(double v) { return floatToStr(v); }

// An RGB32 layer with the colour the map and frame layers leave open ($FFFFFE) made transparent.
QImage keyed(const QImage& image)
{
    // The alpha channel is ignored in the comparison; only the 24 colour bits decide, and a
    // matching pixel becomes fully transparent black.
    QImage r = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = qRgb(0xFE, 0xFF, 0xFF);
    for (int y = 0; y < r.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(r.scanLine(y));
        for (int x = 0; x < r.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
    }
    return r;
}

// What the window takes over while shown, besides the view.
constexpr GeoRenderParts kPreviewParts = GeoRenderPart::Preview | GeoRenderPart::Measurer;

// Restores a Boolean on every way out.
struct BoolScope {
    // The flag is referenced, not copied, so the destructor writes straight back into the window's
    // member.
    bool& flag;
    bool saved;
    // Nested scopes restore in reverse order: a reopen inside a show gives back the outer value,
    // not false.
    BoolScope(bool& f, bool value) : flag(f), saved(f) { flag = value; }
    ~BoolScope() { flag = saved; }
};

}  // namespace

// ---- preview panel ---------------------------------------------------------------------------------------

PrintPreviewWidget::PrintPreviewWidget(TfrmPrintOut& window) : QWidget(nullptr), m_window(window)
{
    // The panel paints its whole rect itself, starting with white, so the widget's own background
    // fill is left off.
    setAutoFillBackground(false);
    // Tracking lets previewMouseMove see moves with no button held; it acts on them only in a drag
    // state.
    setMouseTracking(true);
}

// Paints the layers in order: the opaque background, the keyed map shifted by the pan drag's
// offset, then the keyed frame, and last the zoom box while one is being dragged.
void PrintPreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawImage(0, 0, m_window.image(0));
    p.drawImage(m_window.mapOffset(), m_window.image(1));
    p.drawImage(0, 0, m_window.image(2));
    const QRect band = m_window.rubberBand();
    if (!band.isNull()) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(band);
    }
}

void PrintPreviewWidget::mousePressEvent(QMouseEvent* e)
{
    // Each press, move and release goes to the window with panel coordinates and screen
    // coordinates; panning uses the screen ones, so the shifting image does not move the reference
    // point.
    m_window.previewMouseDown(e->button(), e->position().toPoint(), e->globalPosition().toPoint());
}

void PrintPreviewWidget::mouseMoveEvent(QMouseEvent* e)
{
    m_window.previewMouseMove(e->position().toPoint(), e->globalPosition().toPoint());
}

void PrintPreviewWidget::mouseReleaseEvent(QMouseEvent* e)
{
    m_window.previewMouseUp(e->button(), e->position().toPoint(), e->globalPosition().toPoint());
}

// ---- creation ----------------------------------------------------------------------------------------------

TfrmPrintOut::TfrmPrintOut(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmPrintOut"));
    setWindowTitle(tr_(QStringLiteral("12008Drucken")));

    // The title and series pages reach the window only through these hooks, and each change there
    // ends in a full preview refresh.
    PlanTitleHooks& title = m_titleState.hooks;
    title.refreshPreview = [this] { refreshPrinterProperties(true); };
    title.createDefaultTitle = [](TGeoSet& titleSet, TGeoSet&) { planFrame_createTitleElements(titleSet); };
    title.setWindowEnabled = [this](bool enabled) { setEnabled(enabled); };
    PrintSeriesHooks& series = m_seriesState.hooks;
    series.refreshPreview = [this] { refreshPrinterProperties(true); };
    series.previewScaleFactor = [this] { return getPreviewScaleFactor(); };
    // Without an engine the series page sees the print command as failed.
    series.printCommand = [this] { return m_engine && m_engine->printCommand(); };
    series.setPrintAllMode = [this](bool on) {
        if (m_engine) m_engine->isPrintAllMode = on;
    };
    series.setWindowEnabled = [this](bool enabled) { setEnabled(enabled); };
    series.askSeriesFromObjects = [this](SeriesFromObjectsRequest& request) {
        // The callable is the window's public member, read when the hook runs, so it may be
        // assigned after construction; while it is empty the request is declined.
        return askSeriesFromObjects && askSeriesFromObjects(request);
    };

    // Image size of image mode by default through the program's size dialog, without paper linking
    // and without the format choice.
    imageSizeDialog = [this](int& width, int& height, int& pixelPerInch) {
        if (!m_jpgSet) return false;
        m_jpgSet->fixPaperWidthInM = 0;
        m_jpgSet->fixPaperHeightInM = 0;
        m_jpgSet->edtPixelWidth->setText(QString::number(width));
        m_jpgSet->edtPixelHeight->setText(QString::number(height));
        m_jpgSet->edtPixelPerInch->setText(QString::number(pixelPerInch));
        m_jpgSet->setFormatEnabled(false);
        if (m_jpgSet->exec() != QDialog::Accepted) return false;
        width = m_jpgSet->pixelWidth();
        height = m_jpgSet->pixelHeight();
        pixelPerInch = m_jpgSet->pixelPerInch();
        return true;
    };
    // Everything above only stores callables, so the widgets they use can be built after them.
    buildUi();
}

TfrmPrintOut::~TfrmPrintOut()
{
    // m_saved is set only between formShow and formClose, so the document gets its render settings
    // back even if the window is destroyed without being closed.
    if (m_saved) formClose();
}

void TfrmPrintOut::setGeoSet(TGeoSet* geoSet)
{
    // Setting the same set again keeps the engine and its state; a new set always gets a fresh
    // engine.
    if (geoSet == m_geoSet) return;
    // The old engine goes before m_geoSet changes, so no engine outlives the set it was built on.
    m_engine.reset();
    m_geoSet = geoSet;
    if (!geoSet) return;
    m_engine = std::make_unique<PrintEngine>(*geoSet);
    PrintEngine& e = *m_engine;
    // Each engine callback forwards to the window's public member at call time, so a caller can
    // set or replace those members after setGeoSet.
    e.drawBackgroundEventProc = [this](TGeoSet& g, Canvas& c, int w, int h, bool t) {
        if (drawBackgroundEventProc) drawBackgroundEventProc(g, c, w, h, t);
    };
    e.drawCustomEventProc = [this](TGeoSet& g, Canvas& c, int w, int h, bool t) {
        if (drawCustomEventProc) drawCustomEventProc(g, c, w, h, t);
    };
    e.switchPageEventProc = [this](int page) {
        // m_switchedPage records which page the engine moved to; reopenForPage compares it with
        // the page a print-all run started on.
        m_switchedPage = page;
        if (switchPageEventProc) switchPageEventProc(page);
    };
    e.refreshPrinterProperties = [this] {
        // The typed scale is applied before the refresh, because the refresh rewrites the field
        // from the view.
        applyTypedScale();
        refreshPrinterProperties(false);
    };
    e.takeUpPrinterChange = [this] { keepScaleOnNewPage(); };
    e.reopenForPage = [this] {
        // While all pages print, each page prints at the scale its reopen gives it, as ">" shows it (its
        // own plan scale, or the document's view of the page); the page that was on screen when the
        // series began keeps the scale its field held, as the user typed it, in print and after.
        reopen();
        // Outside print-all, or on any other page, the reopen's own scale stays.
        if (!m_allPagesStart || m_switchedPage != m_allPagesStart->page)
            return;
        edtScale->setText(m_allPagesStart->scaleText);
        applyTypedScale();
    };
    e.pageLabel = [this] { return lblMultiPage->text(); };
    e.setPageLabel = [this](const QString& text) { lblMultiPage->setText(text); };
    e.setWindowEnabled = [this](bool enabled) { setEnabled(enabled); };
    // A caller's printDialog wins. A printer that is not Qt-based prints without asking, and after
    // a Qt dialog the margins are reset whether or not it was accepted.
    e.confirmPrintDialog = [this] {
        if (printDialog) return printDialog();
        auto* qt = dynamic_cast<QtPrinterDevice*>(&platform_printer());
        if (!qt) return true;
        QPrintDialog dialog(&qt->qprinter(), this);
        const bool ok = dialog.exec() == QDialog::Accepted;
        // The print-out applies its own borders: the printable area stays the printer's.
        qt->resetMarginsToMinimum();
        return ok;
    };
    // A dialog assigned before any engine existed is installed here.
    if (m_jpgSet) setImageSizeDialog(m_jpgSet);

    m_titleState.mapSet = geoSet;
    m_titleState.titleSet = &e.printTitle;
    m_seriesState.mapSet = geoSet;
    // The series page loads the series stored for the document under its loaded file name.
    seriesPage->loadForDocument(geoSet->activeLoadedLegFilename);
}

void TfrmPrintOut::setImageSizeDialog(TfrmPrintOutJpgSet* dialog)
{
    // The dialog is stored even without an engine, so the constructor's imageSizeDialog and a
    // later setGeoSet can use it.
    m_jpgSet = dialog;
    if (!m_engine) return;
    if (!dialog) {
        m_engine->imageSizeDialog = nullptr;
        return;
    }
    // The engine's export asks this dialog for the linked size fields and the image format.
    m_engine->imageSizeDialog = [dialog](ImageSizeLinker& fields, int& format) {
        return dialog->askImageSize(fields, format);
    };
}

// Builds the widgets, menus and connections in dependency order.
void TfrmPrintOut::buildUi()
{
    auto* central = new QWidget(this);
    auto* top = new QHBoxLayout(central);
    // The pages come first: buildMenus adds the title and series pages' menus, and the series
    // page's host asks for edtScale, which buildPreviewColumn creates later.
    top->addWidget(buildPages());
    top->addLayout(buildPreviewColumn(), 1);
    setCentralWidget(central);
    buildMenus();

    // A 100 ms single shot delays a typed scale; timer1Timer checks the field again when it fires.
    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(100);

    // The connections come last because they need the widgets from both sides and from the menus.
    connectPrintControls();
    connectLayoutControls();
    connectViewTools();

    PageControl1->setCurrentIndex(0);
    resize(1000, 760);
}

// Left: the tabs of layout, plan title and print series.
QTabWidget* TfrmPrintOut::buildPages()
{
    PageControl1 = new QTabWidget;
    PageControl1->addTab(buildLayoutTab(), tr_(QStringLiteral("12208Layout")));
    titlePage = new PrintTitlePage(m_titleState);
    PageControl1->addTab(titlePage, tr_(QStringLiteral("12301Plantitel")));
    PrintSeriesPageHost seriesHost;
    seriesHost.previewCentre = [this](double& x, double& y) {
        x = y = 0;
        // With no set the centre is the world origin; otherwise it is the world point under the
        // middle of the panel.
        if (m_geoSet) geoGraphics_screenToWorld(*m_geoSet, m_geoSet->drawScreenXH / 2, m_geoSet->drawScreenYH / 2, x, y);
    };
    // edtScale does not exist yet while this page is built, hence the null check.
    seriesHost.scaleFieldText = [this] { return edtScale ? edtScale->text() : QString(); };
    seriesHost.showTab = [this](bool visible, bool active) {
        const int index = PageControl1->indexOf(seriesPage);
        PageControl1->setTabVisible(index, visible);
        // Hiding or showing the tab does not switch to it unless it is asked to become active.
        if (visible && active) PageControl1->setCurrentIndex(index);
    };
    seriesPage = new PrintSeriesPage(m_seriesState, seriesHost);
    PageControl1->addTab(seriesPage, QStringLiteral("Druckserie"));
    connect(PageControl1, &QTabWidget::currentChanged, this,
            [this](int index) { seriesPage->setTabActive(PageControl1->widget(index) == seriesPage); });
    return PageControl1;
}

// The layout tab: printer or image output, the paper, orientation, frame line, black and white, and
// the page borders.
QWidget* TfrmPrintOut::buildLayoutTab()
{
    auto* layoutTab = new QWidget;
    auto* lay = new QVBoxLayout(layoutTab);
    rbtPrinterOutput = new QRadioButton(tr_(QStringLiteral("12209Druckausgabe")));
    rbtImageOutput = new QRadioButton(tr_(QStringLiteral("12210Ausgabe als Bild")));
    lay->addWidget(rbtPrinterOutput);
    lay->addWidget(rbtImageOutput);
    auto* info = new QGridLayout;
    info->addWidget(new QLabel(tr_(QStringLiteral("12202Aktuelles Papierformat:"))), 0, 0);
    info->addWidget(lblPaperFormat = new QLabel, 0, 1);
    info->addWidget(new QLabel(tr_(QStringLiteral("12211Papiergrösse:"))), 1, 0);
    info->addWidget(lblPaperSize = new QLabel, 1, 1);
    info->addWidget(new QLabel(tr_(QStringLiteral("12203Verfügbarer Druckbereich:"))), 2, 0);
    info->addWidget(lblPrintableSize = new QLabel, 2, 1);
    lay->addLayout(info);
    auto* orient = new QHBoxLayout;
    orient->addWidget(new QLabel(tr_(QStringLiteral("12212Ausrichtung:"))));
    imgPortrait = new QToolButton;
    imgPortrait->setText(QStringLiteral("A"));
    imgPortrait->setCheckable(true);
    imgLandscape = new QToolButton;
    imgLandscape->setText(QStringLiteral("\u25AD"));
    imgLandscape->setCheckable(true);
    orient->addWidget(imgPortrait);
    orient->addWidget(imgLandscape);
    lay->addLayout(orient);
    auto* frameRow = new QHBoxLayout;
    chkFrame = new QCheckBox(tr_(QStringLiteral("12213Planrandlinie zeichnen:")));
    edtFrameWidth = new QLineEdit(QStringLiteral("0.1"));
    pnlFrameColor = new QPushButton;
    frameRow->addWidget(chkFrame);
    frameRow->addWidget(edtFrameWidth);
    frameRow->addWidget(new QLabel(tr_(QStringLiteral("12315mm"))));
    frameRow->addWidget(pnlFrameColor);
    lay->addLayout(frameRow);
    chkBlackWhite = new QCheckBox(tr_(QStringLiteral("12214Druckausgabe in sw:")));
    lay->addWidget(chkBlackWhite);
    lay->addWidget(buildBorderBox());
    lay->addStretch();
    return layoutTab;
}

// The page borders: the three border modes and the four distances.
QGroupBox* TfrmPrintOut::buildBorderBox()
{
    auto* borders = new QGroupBox(tr_(QStringLiteral("12215Seitenränder")));
    auto* bl = new QGridLayout(borders);
    rbtBorderMode1 = new QRadioButton(tr_(QStringLiteral("12216Ganzer Druckbereich verwenden (ohne Rand)")));
    rbtBorderMode2 = new QRadioButton(tr_(QStringLiteral("12217Rand in Bezug auf Druckbereich")));
    rbtBorderMode3 = new QRadioButton(tr_(QStringLiteral("12218Rand in Bezug auf Papiergrösse")));
    bl->addWidget(rbtBorderMode1, 0, 0, 1, 2);
    bl->addWidget(rbtBorderMode2, 1, 0, 1, 2);
    bl->addWidget(rbtBorderMode3, 2, 0, 1, 2);
    const QString labels[4] = {QStringLiteral("12204Abstand links (cm):"), QStringLiteral("12205Abstand rechts (cm):"),
                               QStringLiteral("12206Abstand oben (cm):"), QStringLiteral("12207Abstand unten (cm):")};
    // Pointers to the member pointers, so the loop assigns the four border fields themselves.
    QLineEdit** fields[4] = {&edtBorderLeft, &edtBorderRight, &edtBorderTop, &edtBorderBottom};
    for (int i = 0; i < 4; ++i) {
        bl->addWidget(new QLabel(tr_(labels[i])), 3 + i, 0);
        *fields[i] = new QLineEdit;
        (*fields[i])->setAutoFillBackground(true);
        bl->addWidget(*fields[i], 3 + i, 1);
        // Typing into any distance field stores all four values; borderFieldChanged ignores the
        // texts set while the window fills itself.
        connect(*fields[i], &QLineEdit::textChanged, this, [this] { borderFieldChanged(); });
    }
    return borders;
}

// Right: tool bar, page panel, page navigation and buttons.
QVBoxLayout* TfrmPrintOut::buildPreviewColumn()
{
    auto* right = new QVBoxLayout;
    auto* tools = new QHBoxLayout;
    auto tool = [&](QToolButton*& b, const QString& caption) {
        b = new QToolButton;
        b->setText(tr_(caption));
        tools->addWidget(b);
    };
    tool(btnFit, QStringLiteral("12043Gesamtansicht"));
    tool(btnZoomIn, QStringLiteral("12044Zoom in"));
    tool(btnZoomOut, QStringLiteral("12045Zoom out"));
    tool(btnZoomPan, QStringLiteral("12046Ausschnitt schieben"));
    tool(btnFixPosition, QStringLiteral("12047Planposition fixieren"));
    edtScale = new QLineEdit;
    tools->addWidget(edtScale);
    right->addLayout(tools);
    // Without widget resizing the scroll area leaves Panel1's size alone; fitPanelToPage sets its
    // geometry to the page's aspect.
    ScrollBox1 = new QScrollArea;
    ScrollBox1->setWidgetResizable(false);
    Panel1 = new PrintPreviewWidget(*this);
    ScrollBox1->setWidget(Panel1);
    right->addWidget(ScrollBox1, 1);
    auto* bottom = new QHBoxLayout;
    btnPrevPage = new QPushButton(QStringLiteral("<"));
    lblMultiPage = new QLabel;
    btnNextPage = new QPushButton(QStringLiteral(">"));
    btnPrintAllPages = new QPushButton(QStringLiteral("Alle Seiten drucken"));
    btnSetup = new QPushButton(tr_(QStringLiteral("12011Einstellungen")));
    btnPrint = new QPushButton(tr_(QStringLiteral("12009Drucken")));
    btnClose = new QPushButton(tr_(QStringLiteral("105Schliessen")));
    for (QWidget* w : {static_cast<QWidget*>(btnPrevPage), static_cast<QWidget*>(lblMultiPage),
                       static_cast<QWidget*>(btnNextPage), static_cast<QWidget*>(btnPrintAllPages)})
        bottom->addWidget(w);
    bottom->addStretch();
    bottom->addWidget(btnSetup);
    bottom->addWidget(btnPrint);
    bottom->addWidget(btnClose);
    right->addLayout(bottom);
    return right;
}

// The print menu, the plan title's menu, the export menu and the print series' menu.
void TfrmPrintOut::buildMenus()
{
    // Each menu action here has a twin among the layout controls or the buttons, and both are
    // connected to the same handler.
    QMenu* printMenu = menuBar()->addMenu(tr_(QStringLiteral("12014Drucken")));
    actPrinterSetup = printMenu->addAction(tr_(QStringLiteral("12015Drucker Einstellungen...")));
    actPrint = printMenu->addAction(tr_(QStringLiteral("12016Drucken...")));
    actFixPosition = printMenu->addAction(tr_(QStringLiteral("12035Planposition fixieren")));
    actClearFixPosition = printMenu->addAction(tr_(QStringLiteral("12036Fixe Planposition aufheben")));
    QMenu* rotation = printMenu->addMenu(tr_(QStringLiteral("12032Rotation")));
    actRotate = rotation->addAction(tr_(QStringLiteral("12033Plan rotieren...")));
    actClearRotation = rotation->addAction(tr_(QStringLiteral("12034Rotation aufheben (nach Norden ausrichten)")));
    actShowFrame = printMenu->addAction(tr_(QStringLiteral("12024Planrandlinie zeichnen")));
    actShowFrame->setCheckable(true);
    actBlackWhite = printMenu->addAction(tr_(QStringLiteral("12025Druckausgabe in sw")));
    actBlackWhite->setCheckable(true);
    actOutputAsJpg = printMenu->addAction(tr_(QStringLiteral("12042Druckausgabe als JPG")));
    actOutputAsJpg->setCheckable(true);
    // The plan title's menu is owned by the title page and placed in this menu bar between the
    // print and export menus.
    menuBar()->addMenu(titlePage->menu());
    QMenu* exportMenu = menuBar()->addMenu(tr_(QStringLiteral("12074Export")));
    actExportImage = exportMenu->addAction(tr_(QStringLiteral("12075Als Bild exportieren...")));
    menuBar()->addMenu(seriesPage->menu());
}

// The scale field and its timer, the page navigation, printing, export, setup and closing.
void TfrmPrintOut::connectPrintControls()
{
    connect(Timer1, &QTimer::timeout, this, [this] { timer1Timer(); });
    // Leaving the field only starts the timer; the scale is applied when it fires.
    connect(edtScale, &QLineEdit::editingFinished, this, [this] { edtScaleExit(); });
    connect(btnNextPage, &QPushButton::clicked, this, [this] { nextPage(); });
    connect(btnPrevPage, &QPushButton::clicked, this, [this] { previousPage(); });
    connect(btnPrintAllPages, &QPushButton::clicked, this, [this] { printAllPages(); });
    connect(btnPrint, &QPushButton::clicked, this, [this] {
        // Without a document the print button does nothing.
        if (m_engine) m_engine->printCommand();
    });
    connect(actPrint, &QAction::triggered, this, [this] {
        if (m_engine) m_engine->printCommand();
    });
    connect(actExportImage, &QAction::triggered, this, [this] {
        if (m_engine) m_engine->exportImageWithChosenSize();
    });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        debugMessage_write(kModule, 4, QStringLiteral("close"));
        close();
    });
    connect(btnSetup, &QPushButton::clicked, this, [this] { printerSetupClick(); });
    connect(actPrinterSetup, &QAction::triggered, this, [this] { printerSetupClick(); });
}

// The layout tab's controls and their twins in the print menu.
void TfrmPrintOut::connectLayoutControls()
{
    connect(actOutputAsJpg, &QAction::triggered, this, [this] { outputAsJpgToggled(); });
    // Both radio buttons share this handler. It acts only when they disagree with the image
    // action. For example, clicking the printer button while the action is checked makes both
    // true, so the action is turned off and printAsJpg becomes false.
    auto radioOutput = [this] {
        if (isFormShowProcess) return;
        if (rbtPrinterOutput->isChecked() == actOutputAsJpg->isChecked()) {
            actOutputAsJpg->toggle();
            outputAsJpgToggled();
        }
    };
    connect(rbtPrinterOutput, &QRadioButton::clicked, this, radioOutput);
    connect(rbtImageOutput, &QRadioButton::clicked, this, radioOutput);
    connect(imgLandscape, &QToolButton::clicked, this, [this] { landscapeClick(); });
    connect(imgPortrait, &QToolButton::clicked, this, [this] { portraitClick(); });
    connect(actShowFrame, &QAction::triggered, this, [this] { showFrameToggled(); });
    connect(chkFrame, &QCheckBox::clicked, this, [this] {
        // A click only matters when the box and the menu action differ; the action is then
        // toggled, and the handler reads its state.
        if (isFormShowProcess || chkFrame->isChecked() == actShowFrame->isChecked()) return;
        actShowFrame->toggle();
        showFrameToggled();
    });
    connect(actBlackWhite, &QAction::triggered, this, [this] { blackWhiteToggled(); });
    connect(chkBlackWhite, &QCheckBox::clicked, this, [this] {
        if (isFormShowProcess || chkBlackWhite->isChecked() == actBlackWhite->isChecked()) return;
        actBlackWhite->toggle();
        blackWhiteToggled();
    });
    connect(edtFrameWidth, &QLineEdit::textChanged, this, [this] { frameWidthChanged(); });
    connect(pnlFrameColor, &QPushButton::clicked, this, [this] {
        if (!m_geoSet) return;
        // The dialog starts at the document's frame colour; a cancelled dialog gives an invalid
        // colour and changes nothing.
        const QColor c = QColorDialog::getColor(fromWinColor(m_geoSet->frameColor), this);
        if (!c.isValid()) return;
        // The colour is stored in the document as a Windows-style integer and shown on the button.
        m_geoSet->frameColor = toWinColor(c);
        pnlFrameColor->setStyleSheet(QStringLiteral("background-color: %1").arg(c.name()));
        refreshPrinterProperties(true);
    });
    connect(rbtBorderMode1, &QRadioButton::clicked, this, [this] { borderModeClicked(1); });
    connect(rbtBorderMode2, &QRadioButton::clicked, this, [this] { borderModeClicked(2); });
    connect(rbtBorderMode3, &QRadioButton::clicked, this, [this] { borderModeClicked(3); });
}

// The plan position, the rotation and the zoom tools of the preview.
void TfrmPrintOut::connectViewTools()
{
    connect(actFixPosition, &QAction::triggered, this, [this] { fixPositionClick(); });
    connect(btnFixPosition, &QToolButton::clicked, this, [this] {
        // On the series tab the button moves the selected page of the series.
        if (PageControl1->currentWidget() == seriesPage) seriesPage->fixPosition();
        else fixPositionClick();
    });
    connect(actClearFixPosition, &QAction::triggered, this, [this] { clearFixPositionClick(); });
    connect(actRotate, &QAction::triggered, this, [this] { rotateClick(); });
    connect(actClearRotation, &QAction::triggered, this, [this] { clearRotationClick(); });
    connect(btnFit, &QToolButton::clicked, this, [this] { fitClick(); });
    connect(btnZoomIn, &QToolButton::clicked, this, [this] { setTool(ToolZoomInArmed); });
    connect(btnZoomOut, &QToolButton::clicked, this, [this] { setTool(ToolZoomOutArmed); });
    connect(btnZoomPan, &QToolButton::clicked, this, [this] { setTool(ToolPanArmed); });
}

// The index is clamped, so any value below 0 gives the background and any above 2 the frame.
const QImage& TfrmPrintOut::image(int layer) const { return m_images[std::clamp(layer, 0, 2)]; }

// ---- show and close --------------------------------------------------------------------------------------

void TfrmPrintOut::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A spontaneous show, such as a restore after minimising, does not rebuild; neither does a
    // show while settings are already captured.
    if (!event->spontaneous() && m_geoSet && !m_saved) formShow();
}

void TfrmPrintOut::closeEvent(QCloseEvent* event)
{
    // Restores the document before the window hides; formClose returns early once m_saved is
    // empty, so the destructor does not repeat it.
    if (m_saved) formClose();
    QMainWindow::closeEvent(event);
}

void TfrmPrintOut::formShow()
{
    debugMessage_write(kModule, 4, QStringLiteral("FormShow"));
    TGeoSet& g = *m_geoSet;
    PrintEngine& e = *m_engine;
    // The image export opens at the fixed plan position as the preview does.
    e.doZoomToLoadStartCoord = doZoomToLoadStartCoord;
    isInitialized = true;
    {
        // Inside this scope refreshPrinterProperties returns at once and the field handlers ignore
        // the values being set.
        BoolScope showing(isFormShowProcess, true);
        actOutputAsJpg->setChecked(g.printAsJpg);
        actShowFrame->setChecked(g.doShowFrame);
        startTitleState();

        // A shown title without layers gets the default title elements.
        if (g.doShowTitle && e.printTitle.aLayers.empty()) planFrame_createTitleElements(e.printTitle);

        // The document's render settings are captured before the preview changes them; formClose
        // applies this copy back.
        m_saved = GeoRenderSettings::capture(g);
        // The raster draw cache is turned off globally for the preview's whole session.
        geoRaster_doUseDrawCache = false;

        // While all pages print, the printer chosen for the run stays selected.
        if (!e.isPrintAllMode) selectDocumentPrinter();
        showOutputControls();

        m_toolState = ToolNone;
        Panel1->setCursor(Qt::ArrowCursor);

        // A reopen keeps the current page; only a fresh show goes back to the first page.
        if (!isFormReopenProcess) showPageButtons();
        planTitle_fillTitleVariableGrid(g, e.printTitle, m_titleState.grid, false);
        printOutHeaderTextVarsChanged = false;
        // Both change flags are cleared after the grid is filled, so filling it does not count as
        // an edit.
        m_titleState.printOutHeaderTextVarsChanged = false;
        m_titleState.saveButtonEnabled = !isReadOnlyMode;
        titlePage->showState();
        m_titleState.isShowing = false;
        m_titleState.wasShown = true;
    }
    // The preview is placed after the scope ends, because refreshPrinterProperties does nothing
    // while the show is in progress.
    placePreview();
    // The window is reused: the marks of the last show must not outlive its values.
    markBorderFields();
}

void TfrmPrintOut::startTitleState()
{
    // isShowing stays true until formShow has shown the title page's state.
    m_titleState.isShowing = true;
    m_titleState.isReadOnlyMode = isReadOnlyMode;
    m_titleState.titleVxmEditorExecutable = titleVxmEditorExecutable;
    m_titleState.activeSymbolPath = activeSymbolPath;
    titlePage->setTitleEnabled(doEnableTitle);
}

// The document's printer when the system has it, and its paper size.
void TfrmPrintOut::selectDocumentPrinter()
{
    const TGeoSet& g = *m_geoSet;
    PrinterDevice& printer = platform_printer();
    // An unknown printer name is skipped, and the paper size is still applied to the current
    // printer.
    if (!g.printPrinterName.isEmpty() && printer.printerNames().contains(g.printPrinterName))
        printer.selectPrinter(g.printPrinterName);
    if (!g.printPaperSize.isEmpty()) printerSettings_setActPaperSizeName(g.printPaperSize);
}

void TfrmPrintOut::showOutputControls()
{
    // A border mode other than 1 or 3 shows the second radio button.
    const TGeoSet& g = *m_geoSet;
    rbtPrinterOutput->setChecked(!g.printAsJpg);
    rbtImageOutput->setChecked(g.printAsJpg);
    chkFrame->setChecked(actShowFrame->isChecked());
    edtFrameWidth->setText(numberText(g.frameWidthMM));
    pnlFrameColor->setStyleSheet(QStringLiteral("background-color: %1").arg(fromWinColor(g.frameColor).name()));
    actBlackWhite->setChecked(isBlackWhitePrinter);
    chkBlackWhite->setChecked(isBlackWhitePrinter);
    (g.printBorderMode == 1 ? rbtBorderMode1 : g.printBorderMode == 3 ? rbtBorderMode3 : rbtBorderMode2)
        ->setChecked(true);
    edtBorderLeft->setText(numberText(g.printBorderOffsetLeftCm));
    edtBorderRight->setText(numberText(g.printBorderOffsetRightCm));
    edtBorderTop->setText(numberText(g.printBorderOffsetTopCm));
    edtBorderBottom->setText(numberText(g.printBorderOffsetBottomCm));

    titlePage->showValues();
    // Image output has no plan title, so that tab is disabled.
    PageControl1->setTabEnabled(PageControl1->indexOf(titlePage), !g.printAsJpg);
}

// The page label and buttons: hidden for a single page, at the first page of several.
void TfrmPrintOut::showPageButtons()
{
    PrintEngine& e = *m_engine;
    // The engine is told the page count on every fresh show.
    e.multiPageCount = multiPageCount;
    // A count of 0 or less hides the navigation. With a count of 1 the label reads page 1 of 1 and
    // both arrows are disabled.
    if (multiPageCount < 1) {
        lblMultiPage->clear();
        lblMultiPage->hide();
        btnPrevPage->hide();
        btnNextPage->hide();
        btnPrintAllPages->hide();
        return;
    }
    e.multiPageIndex = 0;
    // The caller is told that page 0 is current before the label shows it.
    if (switchPageEventProc) switchPageEventProc(0);
    updatePageLabel();
    lblMultiPage->show();
    btnPrevPage->show();
    btnNextPage->show();
    btnPrevPage->setEnabled(false);
    btnNextPage->setEnabled(multiPageCount >= 2);
    btnPrintAllPages->show();
}

bool TfrmPrintOut::opensAtPlanPosition() const
{
    // Requires a caller's request and a position stored in the document by setNewPrintPosition.
    return doZoomToLoadStartCoord && m_geoSet && m_geoSet->doLoadPrintCoord;
}

// The preview at the plan's position (when it zooms there) or the view's centre and scale, turned by
// the print rotation, with the printer's page.
void TfrmPrintOut::placePreview()
{
    TGeoSet& g = *m_geoSet;
    // The view moves to the stored position and scale first, so the centre and scale read next are
    // those of the plan.
    if (opensAtPlanPosition()) {
        geoNavigation_centerAt(g, g.printCoordX, g.printCoordY);
        geoNavigation_setScale(g, g.printCoordScale);
    }
    double cx = 0, cy = 0;
    // Centre and scale are read before the refresh below resizes the screen to the panel, because
    // that would change the world point under the middle.
    geoGraphics_screenToWorld(g, g.drawScreenXH / 2, g.drawScreenYH / 2, cx, cy);
    const double scale = geoNavigation_getScale(g);
    g.activeRotation = g.printRotation;
    // Without drawing, this only sets up the page and panel for the restored rotation.
    refreshPrinterProperties(false);
    geoNavigation_centerAt(g, cx, cy);
    // The view's scale number read above is applied as the print scale; setNewScale puts the view
    // at that number times the preview factor.
    setNewScale(scale, false);

    applyPreviewSettings();
    // The screen size is never below 1 by 1, even for a panel not laid out yet.
    geoGraphics_setScreenSize(g, std::max(1, Panel1->width()), std::max(1, Panel1->height()));
    seriesPage->fillList();
    // The final refresh draws the preview with the settings just applied.
    refreshPrinterProperties(true);
}

// The preview draws with the label variables expanded, in grey for a black-and-white printer, and
// measures its texts on the preview's own device (the raster draw cache is off since the show began).
void TfrmPrintOut::applyPreviewSettings()
{
    GeoRenderSettings preview = GeoRenderSettings::capture(*m_geoSet);
    preview.isPrintPreview = true;
    preview.doExpandLabelVariables = true;
    preview.doDrawGrey = isBlackWhitePrinter;
    preview.measurer = &m_previewMeasurer;
    // Only the preview and measurer parts are applied; the view itself is left as placed.
    preview.apply(*m_geoSet, kPreviewParts);
}

void TfrmPrintOut::formClose()
{
    // Without captured settings or a set there is nothing to restore, which makes a second call
    // harmless.
    if (!m_saved || !m_geoSet) return;
    Timer1->stop();
    TGeoSet& g = *m_geoSet;
    // The captured settings go back for the view as well as the preview parts.
    m_saved->apply(g, GeoRenderPart::View | kPreviewParts);
    // m_saved is emptied before the engine work, so an exception there cannot restore twice.
    m_saved.reset();
    // The print scale ends with the window.
    geoGraphics_fixedScaleNumber = 0;
    try {
        // The frame is recomputed at the stored plan position, scale and rotation before the save
        // callback reads the document.
        m_engine->calculateFrameBorderGraphics(g.printCoordX, g.printCoordY, g.printCoordScale, g.printRotation);
        saveSettings();
    } catch (const std::exception& ex) {
        windowsDialogs_showMessage(QStringLiteral("Error: ") + QString::fromUtf8(ex.what()));
    }
}

void TfrmPrintOut::saveSettings()
{
    // In read-only mode nothing is handed to the save callback.
    if (isReadOnlyMode) return;
    debugMessage_write(kModule, 4, QStringLiteral("saveSettings"));
    if (saveSettingsEventProc) saveSettingsEventProc(m_geoSet);
}

void TfrmPrintOut::reopen()
{
    // formClose empties m_saved, so formShow captures the settings again; the reopen flag stops
    // formShow from resetting the page.
    formClose();
    BoolScope reopening(isFormReopenProcess, true);
    formShow();
}

void TfrmPrintOut::loadPrintSettings()
{
    if (!m_geoSet) return;
    TGeoSet& g = *m_geoSet;
    if (!g.printTitleVxm.isEmpty() && QFileInfo::exists(g.printTitleVxm))
        planTitle_loadPrintTitleVxm(m_titleState, g.printTitleVxm);
    printerSettings_setActPaperSizeName(g.printPaperSize);
    // printPortraitPaperMode 1 means portrait and 0 means landscape; any other value leaves the
    // printer as it is.
    if (g.printPortraitPaperMode == 1) platform_printer().setOrientation(PrinterOrientation::Portrait);
    else if (g.printPortraitPaperMode == 0) platform_printer().setOrientation(PrinterOrientation::Landscape);
    try {
        if (g.doShowTitle && m_engine->printTitle.aLayers.empty())
            planFrame_createTitleElements(m_engine->printTitle);
        refreshPrinterProperties(false);
    } catch (const std::exception& ex) {
        debugMessage_write(kModule, 1,
                           QStringLiteral("Exception in loadSettings (createTitleElements, refreshPrinterProperties): ") +
                               QString::fromUtf8(ex.what()));
    }
    // This refresh runs even after the first one threw.
    refreshPrinterProperties(false);
}

// ---- preview -----------------------------------------------------------------------------------------------

double TfrmPrintOut::getPreviewScaleFactor()
{
    if (!m_engine) return 1;
    int ppix = 0, ppiy = 0;
    // The printable width in metres is filled in before it is used.
    m_engine->getPrinterResulution(ppix, ppiy, m_engine->printableWidthInM, m_engine->printableHeightInM);
    if (m_geoSet->drawScreenXH < 2) return 1;
    // For example, a panel 600 px wide on a 0.2 m printable width gives 600 / 0.2 = 3000 and a
    // factor of 1; a 300 px panel gives 3000 / 1500 = 2. A zero printable width gives 0 and falls
    // back to 1.
    const double f = 3000.0 / (m_geoSet->drawScreenXH / m_engine->printableWidthInM);
    return std::isfinite(f) && f > 0 ? f : 1;
}

void TfrmPrintOut::setNewScale(double scale, bool doRefresh)
{
    debugMessage_write(kModule, 4, QStringLiteral("setNewScale"));
    if (!m_geoSet) return;
    // A print scale below 1 ("0", no number) cannot be printed, nor one of 2^31 or more (the drawing's
    // scale number would overflow): the scale stays as it is.
    if (!isPrintScale(scale) || std::lround(scale) < 1) {
        debugMessage_write(kModule, 2, QStringLiteral("setNewScale: scale refused"));
        if (geoGraphics_fixedScaleNumber >= 1) edtScale->setText(QStringLiteral("1:%1").arg(geoGraphics_fixedScaleNumber));
        return;
    }
    // The rounded number becomes the print scale, and it is the value left in place when the view
    // has been scaled.
    geoGraphics_fixedScaleNumber = int(std::lround(scale));
    const int saved = geoGraphics_fixedScaleNumber;
    geoGraphics_fixedScaleNumber = 0;  // the view's own scale number is set, not the print scale
    // The view is set to the print scale times the preview factor, for example 1:1000 with factor
    // 2 gives view scale 2000.
    geoNavigation_setScale(*m_geoSet, scale * getPreviewScaleFactor());
    geoGraphics_fixedScaleNumber = saved;
    if (doRefresh) refreshPrinterProperties(true);
}

void TfrmPrintOut::refreshPageMetrics()
{
    // The printer's resolution values are discarded; the call is needed for the printable size it
    // writes into the engine.
    int ppix = 0, ppiy = 0;
    PrintEngine& e = *m_engine;
    e.getPrinterResulution(ppix, ppiy, e.printableWidthInM, e.printableHeightInM);
    printerSettings_getPaperSize(e.paperWidthInM, e.paperHeightInM);
    printerSettings_getPaperBorders(e.leftPaperBorderInM, e.rightPaperBorderInM, e.topPaperBorderInM,
                                    e.bottomPaperBorderInM);
}

void TfrmPrintOut::refreshPrinterProperties(bool bDoDrawGraphics)
{
    // Without a set, while hidden, or during a show, nothing is refreshed, so early calls cost
    // nothing.
    if (!m_geoSet || !isVisible() || isFormShowProcess) return;
    debugMessage_write(kModule, 4, QStringLiteral("refreshPrinterProperties"));
    TGeoSet& g = *m_geoSet;
    if (g.printAsJpg) {
        // Image output gets usable defaults: a side of 100 px or less becomes 2000 by 1500, and
        // fewer than 100 pixels per inch becomes 300.
        if (g.jpgWidth <= 100) g.jpgWidth = 2000;
        if (g.jpgHeight <= 100) g.jpgHeight = 1500;
        if (g.jpgPixelPerInch < 100) g.jpgPixelPerInch = 300;
    }
    // The preview shows the page as printed: no point crosses, no replaced bright colours.
    GeoRenderScope highlights(g, GeoRenderPart::Highlights);
    GeoRenderSettings printed = highlights.saved();
    printed.doShowPointCross = false;
    printed.brightPenColor = printed.brightBrushColor = -1;
    printed.apply(g, GeoRenderPart::Highlights);
    // The wait cursor is restored after the try block, so an exception cannot leave it on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        setWindowTitle(formCaptionText.isEmpty() ? printerSettings_getActPrinterName() : formCaptionText);
        // The page metrics must be current before the sizes are shown and the frame is computed.
        refreshPageMetrics();
        geoGraphics_doDrawGrey = isBlackWhitePrinter;

        PrinterDevice& printer = platform_printer();
        const QSize page = outputPageSize(printer);
        showPageSizes(printer, page);
        // The panel is fitted first, because keepViewOnPanel scales the view to the new panel
        // size.
        keepViewOnPanel(fitPanelToPage(page));

        // Without drawing, the images stay cleared to the panel's new size.
        if (bDoDrawGraphics) drawPreview();
        actShowFrame->setChecked(g.doShowFrame);
        titlePage->setTitleEnabled(doEnableTitle);
        // Printing all pages is offered only for printer output.
        btnPrintAllPages->setEnabled(!g.printAsJpg);
        updateOrientationPictures();
    } catch (const std::exception& ex) {
        debugMessage_write(kModule, 1, QStringLiteral("refreshPrinterProperties: ") + QString::fromUtf8(ex.what()));
    }
    QApplication::restoreOverrideCursor();
    Panel1->update();
}

// The image's size, or the printer's page (an A4 page at 300 dpi without a printer).
QSize TfrmPrintOut::outputPageSize(PrinterDevice& printer) const
{
    const TGeoSet& g = *m_geoSet;
    // An invalid printer, or one reporting a zero side, falls back to 2362 by 3508 px.
    QSize page = printer.isValid() ? printer.pageSizePixels() : QSize();
    if (page.width() < 1 || page.height() < 1) page = QSize(2362, 3508);
    // Image output ignores the printer's page entirely and uses the image's pixel size.
    if (g.printAsJpg) page = QSize(g.jpgWidth, g.jpgHeight);
    return page;
}

void TfrmPrintOut::showPageSizes(PrinterDevice& printer, const QSize& page)
{
    const TGeoSet& g = *m_geoSet;
    if (g.printAsJpg) {
        lblPaperFormat->setText(QStringLiteral("Picture"));
        lblPaperSize->setText(QStringLiteral("-"));
        lblPrintableSize->setText(Format(u"%d x %d Pixels", {g.jpgWidth, g.jpgHeight}));
        return;
    }
    // At least 1 pixel per inch, so the conversion below never divides by zero.
    const int ppix = std::max(1, printer.resolutionX());
    lblPaperFormat->setText(g.printPaperSize);
    lblPaperSize->setText(
        Format(u"%1.1f x %1.1f cm", {m_engine->paperWidthInM * 100, m_engine->paperHeightInM * 100}));
    lblPrintableSize->setText(
        Format(u"%1.1f x %1.1f cm", {page.width() * 2.54000508 / ppix, page.height() * 2.54000508 / ppix}));
}

// The panel keeps the page's aspect inside the scroll box, centred; its images are cleared to the new
// size.
QSize TfrmPrintOut::fitPanelToPage(const QSize& page)
{
    const QSize box = ScrollBox1->viewport()->size();
    // For example, a page of 2362 by 3508 px has ratio 1.485.
    const double pageRatio = double(page.height()) / page.width();
    int pw, ph;
    // A 800 by 600 box has ratio 0.75, below 1.485, so the height limits. ph = 600 - 40 = 560 and
    // pw = lround(560 / 1.485) = 377, and the panel sits at (211, 20).
    if (double(box.height()) / std::max(1, box.width()) >= pageRatio) {
        pw = std::max(1, box.width() - 32);
        ph = std::max(1, int(std::lround(pw * pageRatio)));
    } else {
        ph = std::max(1, box.height() - 40);
        pw = std::max(1, int(std::lround(ph / pageRatio)));
    }
    Panel1->setGeometry((box.width() - pw) / 2, (box.height() - ph) / 2, pw, ph);
    for (QImage& im : m_images) {
        // An image of the right size is kept as drawn; only resized layers are cleared.
        if (im.size() == QSize(pw, ph)) continue;
        // Clear until the next drawing: a new image's pixels are undefined.
        im = QImage(pw, ph, QImage::Format_ARGB32);
        im.fill(Qt::transparent);
    }
    return QSize(pw, ph);
}

// The view keeps its centre and scale number on the panel's size; the print scale follows.
void TfrmPrintOut::keepViewOnPanel(const QSize& panel)
{
    TGeoSet& g = *m_geoSet;
    double cx = 0, cy = 0;
    // Centre and scale are read on the old screen size, before the resize changes how pixels map
    // to the world.
    geoGraphics_screenToWorld(g, g.drawScreenXH / 2, g.drawScreenYH / 2, cx, cy);
    const double viewScale = geoNavigation_getScale(g);
    geoGraphics_setScreenSize(g, panel.width(), panel.height());
    geoNavigation_setScale(g, viewScale);
    geoNavigation_centerAt(g, cx, cy);
    // The print scale follows the view: view scale 2000 with factor 2 gives 1:1000, and it is
    // never below 1.
    geoGraphics_fixedScaleNumber = std::max(1, geoData_roundToInt(viewScale / getPreviewScaleFactor()));
    debugMessage_write(kModule, 4, QStringLiteral("geoGraphics_activeScale=%1").arg(geoGraphics_fixedScaleNumber));
    edtScale->setText(QStringLiteral("1:%1").arg(geoGraphics_fixedScaleNumber));
    // The title's print variables get the scale text just written to the field.
    planTitle_setPrintVariables(g, edtScale->text());
}

void TfrmPrintOut::drawPreview()
{
    TGeoSet& g = *m_geoSet;
    const int w = m_images[1].width(), h = m_images[1].height();
    // Returns only when both sides are 1 px or less.
    if (w <= 1 && h <= 1) return;
    double cx = 0, cy = 0;
    // The frame is computed around the world point under the middle of the map image.
    geoGraphics_screenToWorld(g, w / 2, h / 2, cx, cy);

    QImage background(w, h, QImage::Format_RGB32);
    background.fill(Qt::white);
    QImage map(w, h, QImage::Format_RGB32);
    // The key colour fills the map, so whatever the drawing leaves unpainted becomes transparent
    // in keyed().
    map.fill(QColor(0xFE, 0xFF, 0xFF));
    {
        QtImageCanvas backCanvas(&background);
        if (drawBackgroundEventProc) drawBackgroundEventProc(g, backCanvas, w, h, false);
    }
    {
        QtImageCanvas canvas(&map);
        // A document background other than white covers the whole map, so none of it is keyed out.
        if ((g.colorBackground & 0xFFFFFF) != 0xFFFFFF) {
            QPainter p(&map);
            p.fillRect(map.rect(), fromWinColor(g.colorBackground));
        }
        debugMessage_write(kModule, 4, Format(u"draw print map geoSetP^.scalePixelToMeter=%f", {g.scalePixelToMeter}));
        // Tiles are loaded for the current view first, then heights, rasters, vector data and the
        // caller's drawing are painted in that order.
        datasourceVxmTiling_loadTilesForView(g);
        geoZData_drawHeights(g, canvas);
        geoRaster_drawRasters(g, canvas);
        geoGraphics_drawAll(g, canvas, canvas, TDrawAllFlags{true, true, false});
        if (drawCustomEventProc) drawCustomEventProc(g, canvas, w, h, false);
    }
    QImage frame(w, h, QImage::Format_RGB32);
    frame.fill(QColor(0xFE, 0xFF, 0xFF));
    // Image output gets no frame, and its frame layer stays fully transparent.
    if (!g.printAsJpg) {
        debugMessage_write(kModule, 4, QStringLiteral("draw print border"));
        m_engine->calculateFrameBorderGraphics(cx, cy, geoGraphics_fixedScaleNumber, g.printRotation);
        const int l = geoData_getLayerIndex(m_engine->frameBorder, QString::fromUtf16(planFrame_borderLayer), true);
        // With the frame line off, only the border layer is hidden; the other frame layers still
        // draw.
        if (l >= 0 && !g.doShowFrame) m_engine->frameBorder.aLayers[size_t(l)].isDisplay = false;
        // The frame set lies in the map's world: draw it with the map's view.
        TGeoSet& fb = m_engine->frameBorder;
        fb.screenMinX = g.screenMinX;
        fb.screenMinY = g.screenMinY;
        fb.drawScreenXH = g.drawScreenXH;
        fb.drawScreenYH = g.drawScreenYH;
        fb.scalePixelToMeter = g.scalePixelToMeter;
        fb.activeRotation = g.activeRotation;
        QtImageCanvas canvas(&frame);
        geoGraphics_drawAll(fb, canvas, canvas, TDrawAllFlags{true, true, false});
    }
    // The background stays opaque and the two upper layers are keyed, so paintEvent can stack all
    // three.
    m_images[0] = background.convertToFormat(QImage::Format_ARGB32);
    m_images[1] = keyed(map);
    m_images[2] = keyed(frame);
}

void TfrmPrintOut::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Resizes while hidden, disabled, outside a show or during one are ignored.
    if (!isVisible() || !isEnabled() || !m_saved || isFormShowProcess) return;
    debugMessage_write(kModule, 4, QStringLiteral("FormResize"));
    rerunScaleField();
}

void TfrmPrintOut::rerunScaleField()
{
    // The refresh rewrites the field from the view, so the typed text is kept and applied again
    // through the timer.
    const QString text = edtScale->text();
    refreshPrinterProperties(false);
    edtScale->setText(text);
    edtScaleExit();
}

// ---- scale field ---------------------------------------------------------------------------------------------

double TfrmPrintOut::scaleFieldValue() const { return scaleTextValue(edtScale->text()); }

void TfrmPrintOut::edtScaleExit()
{
    if (!isEnabled() || !m_geoSet) return;
    debugMessage_write(kModule, 4, QStringLiteral("edtScaleExit"));
    const double v = scaleFieldValue();
    // For example, with print scale 2000 and field "1:2500", 2500 differs and the timer starts; an
    // unchanged value only drops focus.
    if (std::lround(v) != geoGraphics_fixedScaleNumber) Timer1->start();
    edtScale->clearFocus();
}

void TfrmPrintOut::timer1Timer()
{
    Timer1->stop();
    const double v = scaleFieldValue();
    // The value is read again, so the latest text counts.
    if (std::lround(v) != geoGraphics_fixedScaleNumber) setNewScale(v, true);
}

void TfrmPrintOut::applyTypedScale()
{
    // Applies at once without the timer, and only while the window's settings are captured.
    if (!isEnabled() || !m_geoSet || !m_saved) return;
    debugMessage_write(kModule, 4, QStringLiteral("edtScaleExit"));
    const double v = scaleFieldValue();
    if (std::lround(v) != geoGraphics_fixedScaleNumber) setNewScale(v, true);
}

// ---- multi-page navigation -------------------------------------------------------------------------------

void TfrmPrintOut::updatePageLabel()
{
    // The index starts at 0, so the label shows it plus 1.
    lblMultiPage->setText(Format(u"Seite %d von %d", {m_engine->multiPageIndex + 1, multiPageCount}));
}

void TfrmPrintOut::printAllPages()
{
    if (!m_engine)
        return;
    // The start page and its scale text are kept for reopenForPage; m_switchedPage is reset so
    // only a switch made by this run can match.
    m_allPagesStart = AllPagesStart{m_engine->multiPageIndex, edtScale->text()};
    m_switchedPage = -1;
    // The start record is cleared however the print run ends, including by an exception.
    const auto done = qScopeGuard([this] { m_allPagesStart.reset(); });
    m_engine->printAllPages();
}

void TfrmPrintOut::nextPage() { stepPage(1); }

void TfrmPrintOut::previousPage() { stepPage(-1); }

// Shows the next (step 1) or the previous (step -1) page when there is one; the pressed button is off
// while the page changes.
void TfrmPrintOut::stepPage(int step)
{
    (step > 0 ? btnNextPage : btnPrevPage)->setEnabled(false);
    PrintEngine& e = *m_engine;
    // For example, with 3 pages and index 2 a forward step finds no next page and only re-enables
    // the buttons by position.
    const bool hasNext = e.multiPageIndex < multiPageCount - 1, hasPrevious = e.multiPageIndex > 0;
    if (step > 0 ? hasNext : hasPrevious) {
        const int index = e.multiPageIndex + step;
        e.multiPageIndex = index;
        updatePageLabel();
        // The caller hears about the new page before the window reopens on it.
        if (switchPageEventProc) switchPageEventProc(index);
        reopen();
        // The index and label are written again after the reopen, so the page stays at the stepped
        // index.
        e.multiPageIndex = index;
        updatePageLabel();
    }
    // After the step the buttons follow the position: at the first page only forward, at the last
    // only back.
    btnNextPage->setEnabled(e.multiPageIndex < multiPageCount - 1);
    btnPrevPage->setEnabled(e.multiPageIndex > 0);
}

// ---- layout tab ----------------------------------------------------------------------------------------------

bool TfrmPrintOut::isLandscape() const
{
    if (!m_geoSet) return false;
    // A square image counts as landscape.
    if (m_geoSet->printAsJpg) return m_geoSet->jpgWidth >= m_geoSet->jpgHeight;
    return platform_printer().orientation() == PrinterOrientation::Landscape;
}

void TfrmPrintOut::updateOrientationPictures()
{
    const bool landscape = isLandscape();
    imgLandscape->setChecked(landscape);
    imgPortrait->setChecked(!landscape);
    // The border controls apply only to printer output and are disabled for an image.
    const bool printer = m_geoSet && !m_geoSet->printAsJpg;
    for (QWidget* w : {static_cast<QWidget*>(rbtBorderMode1), static_cast<QWidget*>(rbtBorderMode2),
                       static_cast<QWidget*>(rbtBorderMode3), static_cast<QWidget*>(edtBorderLeft),
                       static_cast<QWidget*>(edtBorderRight), static_cast<QWidget*>(edtBorderTop),
                       static_cast<QWidget*>(edtBorderBottom)})
        w->setEnabled(printer);
}

void TfrmPrintOut::outputAsJpgToggled()
{
    if (!m_geoSet) return;
    debugMessage_write(kModule, 4, QStringLiteral("DruckausgabealsJPG1Click"));
    m_geoSet->printAsJpg = actOutputAsJpg->isChecked();
    rbtImageOutput->setChecked(m_geoSet->printAsJpg);
    rbtPrinterOutput->setChecked(!m_geoSet->printAsJpg);
    // The field is read before the refresh, which rewrites it; setNewScale then puts the typed
    // scale back on the new page.
    const double v = scaleFieldValue();
    // The title tab is left before it is disabled.
    if (m_geoSet->printAsJpg && PageControl1->currentWidget() == titlePage) PageControl1->setCurrentIndex(0);
    PageControl1->setTabEnabled(PageControl1->indexOf(titlePage), !m_geoSet->printAsJpg);
    updateOrientationPictures();
    refreshPrinterProperties(true);
    setNewScale(v, true);
}

void TfrmPrintOut::landscapeClick() { orientationClick(true); }

void TfrmPrintOut::portraitClick() { orientationClick(false); }

void TfrmPrintOut::orientationClick(bool landscape)
{
    if (!m_geoSet) return;
    TGeoSet& g = *m_geoSet;
    if (g.printAsJpg) {
        // An image turns by swapping its sides, once.
        if (landscape ? g.jpgWidth < g.jpgHeight : g.jpgHeight < g.jpgWidth) {
            std::swap(g.jpgWidth, g.jpgHeight);
            updateOrientationPictures();
            refreshPrinterProperties(true);
        }
        updateOrientationPictures();
        return;
    }
    platform_printer().setOrientation(landscape ? PrinterOrientation::Landscape : PrinterOrientation::Portrait);
    // Stored with the same coding loadPrintSettings reads: 0 for landscape and 1 for portrait.
    g.printPortraitPaperMode = landscape ? 0 : 1;
    updateOrientationPictures();
    // The new page is refreshed and the typed scale re-applied.
    rerunScaleField();
}

void TfrmPrintOut::showFrameToggled()
{
    if (!m_geoSet) return;
    debugMessage_write(kModule, 4, QStringLiteral("Planrandliniezeichnen1Click"));
    m_geoSet->doShowFrame = actShowFrame->isChecked();
    chkFrame->setChecked(m_geoSet->doShowFrame);
    refreshPrinterProperties(true);
}

void TfrmPrintOut::blackWhiteToggled()
{
    debugMessage_write(kModule, 4, QStringLiteral("Druckausgabeinsw1Click"));
    isBlackWhitePrinter = actBlackWhite->isChecked();
    chkBlackWhite->setChecked(isBlackWhitePrinter);
    refreshPrinterProperties(true);
}

void TfrmPrintOut::frameWidthChanged()
{
    if (!isInitialized || isFormShowProcess || !m_geoSet) return;
    // Text that is not a number gives a width of 0.
    m_geoSet->frameWidthMM = strings_strToFloatDef(edtFrameWidth->text(), 0);
    refreshPrinterProperties(true);
}

void TfrmPrintOut::borderModeClicked(int mode)
{
    if (!m_geoSet) return;
    m_geoSet->printBorderMode = mode;
    refreshPrinterProperties(true);
    // The fields are marked after the refresh, which reads the paper borders for the new mode.
    markBorderFields();
}

void TfrmPrintOut::borderFieldChanged()
{
    if (!isInitialized || isFormShowProcess || !m_geoSet) return;
    TGeoSet& g = *m_geoSet;
    // The mode is read from the radios again, so it matches what is shown; each unreadable
    // distance becomes 0.
    g.printBorderMode = rbtBorderMode1->isChecked() ? 1 : rbtBorderMode3->isChecked() ? 3 : 2;
    g.printBorderOffsetLeftCm = strings_strToFloatDef(edtBorderLeft->text(), 0);
    g.printBorderOffsetRightCm = strings_strToFloatDef(edtBorderRight->text(), 0);
    g.printBorderOffsetTopCm = strings_strToFloatDef(edtBorderTop->text(), 0);
    g.printBorderOffsetBottomCm = strings_strToFloatDef(edtBorderBottom->text(), 0);
    markBorderFields();
    refreshPrinterProperties(true);
}

void TfrmPrintOut::markBorderFields()
{
    double margins[4] = {0, 0, 0, 0};  // left, right, top, bottom in metres
    // The printer's own borders are given in metres and are compared below as centimetres.
    printerSettings_getPaperBorders(margins[0], margins[1], margins[2], margins[3]);
    QLineEdit* fields[4] = {edtBorderLeft, edtBorderRight, edtBorderTop, edtBorderBottom};
    const bool paperMode = m_geoSet && m_geoSet->printBorderMode == 3;
    for (int i = 0; i < 4; ++i) {
        QPalette pal = fields[i]->palette();
        // Only the mode measured against the paper marks fields. For example, a border of 0.0042 m
        // is 0.42 cm, so a field of 0.3 turns red; in other modes every field gets the
        // application's base colour back.
        const bool inside = paperMode && strings_strToFloatDef(fields[i]->text(), 0) < margins[i] * 100;
        pal.setColor(QPalette::Base, inside ? QColor(Qt::red) : QApplication::palette().color(QPalette::Base));
        fields[i]->setPalette(pal);
    }
}

void TfrmPrintOut::printerSetupClick()
{
    if (!m_geoSet) return;
    debugMessage_write(kModule, 4, QStringLiteral("btnSetupClick"));
    TGeoSet& g = *m_geoSet;
    if (g.printAsJpg) {
        int w = g.jpgWidth, h = g.jpgHeight, ppi = g.jpgPixelPerInch;
        // A missing or cancelled dialog leaves the image untouched.
        if (!imageSizeDialog || !imageSizeDialog(w, h, ppi)) return;
        updateOrientationPictures();
        g.jpgWidth = w;
        g.jpgHeight = h;
        g.jpgPixelPerInch = ppi;
        // The field is read before the refresh rewrites it; setNewScale then puts the typed scale
        // back.
        const double v = scaleFieldValue();
        refreshPrinterProperties(true);
        setNewScale(v, true);
        return;
    }
    bool ok = false;
    // A caller's dialog wins. A printer that is not Qt-based with no such dialog leaves ok false,
    // and nothing changes.
    if (printerSetupDialog) {
        ok = printerSetupDialog();
    } else if (auto* qt = dynamic_cast<QtPrinterDevice*>(&platform_printer())) {
        QPageSetupDialog dialog(&qt->qprinter(), this);
        ok = dialog.exec() == QDialog::Accepted;
        // The print-out applies its own borders: the printable area stays the printer's.
        qt->resetMarginsToMinimum();
    }
    if (!ok) return;
    // The accepted printer and paper are stored in the document.
    g.printPrinterName = printerSettings_getActPrinterName();
    g.printPaperSize = printerSettings_getActPaperSizeName();
    keepScaleOnNewPage();
    const QSize page = platform_printer().pageSizePixels();
    // An oversized page only triggers a warning; the setup is kept.
    if (page.width() > printEngine_maxPagePixels || page.height() > printEngine_maxPagePixels)
        windowsDialogs_showMessage(language_loadStr(
            12069, QStringLiteral("Druckbereich zu gross. Bitte Druckbereich oder Auflösung verkleinern.")));
}

// Used after a printer setup and as the engine's takeUpPrinterChange hook.
void TfrmPrintOut::keepScaleOnNewPage()
{
    updateOrientationPictures();
    // The refresh derives the print scale from the preview on the new page; the field's value is put
    // back afterwards.
    const double v = scaleFieldValue();
    // Without drawing, because setNewScale draws after it.
    refreshPrinterProperties(false);
    markBorderFields();
    setNewScale(v, true);
}

// ---- fixed position and rotation ----------------------------------------------------------------------

void TfrmPrintOut::setNewPrintPosition(double x, double y, int scale)
{
    debugMessage_write(kModule, 3, QStringLiteral("setNewPrintPosition"));
    // A scale of 0, which fixedScaleOfText gives for a field without a colon or a number, leaves
    // the position unchanged.
    if (scale <= 0 || !m_geoSet) return;
    TGeoSet& g = *m_geoSet;
    if (g.generalCadPrintReferenceScale > 0) {
        // CAD sizes follow the print scale: scale 1000, reference 500 and factor 1 give 2 for
        // block, text and width scale.
        const double s = double(scale) / g.generalCadPrintReferenceScale * g.generalCadPrintReferenceCadScaleFactor;
        g.generalCadBlockscale = s;
        g.generalCadTextscale = s;
        g.generalCadWidthscale = s;
        for (size_t l = 0; l < g.aLayers.size(); ++l)
            if (g.aLayers[l].isCadLayer)
                geoData_updateElements(g, int(l), 0, int(g.aLayers[l].aElements.size()) - 1, false);
        debugMessage_write(kModule, 4,
                           Format(u"new generalCadBlockscale=%1.3f (cadPrintReferenceScale=%d "
                                  u"cadPrintReferenceCadScaleFactor=%1.3f)",
                                  {s, g.generalCadPrintReferenceScale, g.generalCadPrintReferenceCadScaleFactor}));
    }
    g.doLoadPrintCoord = true;
    g.printCoordX = x;
    g.printCoordY = y;
    g.printCoordScale = scale;
    // The position is stored with the current paper size.
    g.printPaperSize = printerSettings_getActPaperSizeName();
    debugMessage_write(kModule, 4, QStringLiteral("geoSetP^.startCoordScale=%1").arg(g.printCoordScale));
    debugMessage_write(kModule, 4, QStringLiteral("geoSetP^.printPaperSize=") + g.printPaperSize);
    // The reference scale follows the fixed scale.
    g.activeReferenceScale = g.printCoordScale;
    refreshPrinterProperties(true);
}

void TfrmPrintOut::fixPositionClick()
{
    if (!m_geoSet) return;
    debugMessage_write(kModule, 1, QStringLiteral("FixePlanposition1Click"));
    TGeoSet& g = *m_geoSet;
    double cx = 0, cy = 0;
    // The fixed position is the world point under the middle of the preview.
    geoGraphics_screenToWorld(g, g.drawScreenXH / 2, g.drawScreenYH / 2, cx, cy);
    setNewPrintPosition(cx, cy, fixedScaleOfText(edtScale->text()));
}

void TfrmPrintOut::clearFixPositionClick()
{
    // Only the flag is cleared; the stored coordinates and scale stay in the document.
    if (m_geoSet) m_geoSet->doLoadPrintCoord = false;
}

void TfrmPrintOut::rotateClick()
{
    if (!m_geoSet) return;
    debugMessage_write(kModule, 4, QStringLiteral("Planrotieren1Click"));
    // Raster layers get a warning, but the rotation is still set.
    if (!geoRaster_rasterLayers.empty())
        windowsDialogs_showMessage(language_loadStr(
            12060, QStringLiteral("Hinweis: Rasterdaten können bei rotierten Kartendarstellungen nicht gezeichnet werden.")));
    // The dialog shows degrees with one decimal, converted from the stored radians.
    QString value = Format(u"%1.1f", {m_geoSet->activeRotation * 180.0 / std::numbers::pi});
    if (!windowsDialogs_inputQuery(language_loadStr(12061, QStringLiteral("Plan-Rotation setzen")),
                                   language_loadStr(12062, QStringLiteral("Rotations-Winkel:")), value))
        return;
    double degrees = 0;
    // A cancelled dialog or a non-number leaves the rotation unchanged.
    if (!strings_tryStrToFloat(value.trimmed(), degrees)) return;
    // For example, 90 becomes about 1.5708 radians, applied to the view and stored as the print
    // rotation.
    m_geoSet->activeRotation = degrees * std::numbers::pi / 180.0;
    m_geoSet->printRotation = m_geoSet->activeRotation;
    refreshPrinterProperties(true);
}

void TfrmPrintOut::clearRotationClick()
{
    if (!m_geoSet) return;
    debugMessage_write(kModule, 4, QStringLiteral("Rotationaufheben1Click"));
    m_geoSet->activeRotation = 0;
    m_geoSet->printRotation = 0;
    refreshPrinterProperties(true);
}

// ---- zoom, pan and fit ---------------------------------------------------------------------------------

void TfrmPrintOut::fitClick()
{
    if (!isEnabled() || !m_geoSet) return;
    debugMessage_write(kModule, 4, QStringLiteral("btnFitClick"));
    // The full-extent zoom works on the view's own scale number; the refresh then derives the
    // print scale from the new view.
    const int fixed = geoGraphics_fixedScaleNumber;
    geoGraphics_fixedScaleNumber = 0;
    geoNavigation_zoomToFullExtent(*m_geoSet);
    geoGraphics_fixedScaleNumber = fixed;
    refreshPrinterProperties(true);
}

void TfrmPrintOut::setTool(ToolState state)
{
    m_toolState = state;
    debugMessage_write(kModule, 4, QStringLiteral("toolSettings"));
    // The open hand marks panning, the arrow no tool, and the cross either zoom.
    Panel1->setCursor(state == ToolPanArmed ? Qt::OpenHandCursor
                      : state == ToolNone  ? Qt::ArrowCursor
                                           : Qt::CrossCursor);
}

QRect TfrmPrintOut::rubberBand() const
{
    // The band exists only while a zoom box is being dragged.
    if (m_toolState != ToolZoomInBox && m_toolState != ToolZoomOutBox) return {};
    return QRect(m_downPoint, m_lastPoint).normalized();
}

void TfrmPrintOut::previewMouseDown(Qt::MouseButton button, QPoint p, QPoint screen)
{
    debugMessage_write(kModule, 4, QStringLiteral("Image3MouseDown"));
    // Only the left button starts a drag, and an armed tool becomes its drag state.
    if (button != Qt::LeftButton) return;
    if (m_toolState == ToolZoomInArmed) m_toolState = ToolZoomInBox;
    else if (m_toolState == ToolZoomOutArmed) m_toolState = ToolZoomOutBox;
    else if (m_toolState == ToolPanArmed) {
        m_toolState = ToolPanning;
        m_panStartScreen = screen;
    }
    // The points are recorded in every state, so a later band starts where the press was.
    m_downPoint = p;
    m_lastPoint = p;
}

void TfrmPrintOut::previewMouseMove(QPoint p, QPoint screen)
{
    // The pan offset is taken from screen coordinates, which the moving image does not affect.
    if (m_toolState == ToolPanning) m_mapOffset = screen - m_panStartScreen;
    if (m_toolState == ToolZoomInBox || m_toolState == ToolZoomOutBox || m_toolState == ToolPanning) {
        m_lastPoint = p;
        // The panel repaints at each move so the band and the shifted map follow the mouse.
        Panel1->update();
    }
}

void TfrmPrintOut::previewMouseUp(Qt::MouseButton button, QPoint p, QPoint screen)
{
    debugMessage_write(kModule, 4, QStringLiteral("Image3MouseUp"));
    if (button != Qt::LeftButton || !m_geoSet) return;
    TGeoSet& g = *m_geoSet;
    // The view's own scale number is read and set, not the print scale.
    const int fixed = geoGraphics_fixedScaleNumber;
    geoGraphics_fixedScaleNumber = 0;
    if (m_toolState == ToolZoomInBox || m_toolState == ToolZoomOutBox) {
        const bool zoomIn = m_toolState == ToolZoomInBox;
        // A drag of more than 7 px on either axis zooms to the box; anything smaller counts as a
        // click.
        if (std::abs(p.x() - m_downPoint.x()) > 7 || std::abs(p.y() - m_downPoint.y()) > 7) {
            int w = std::max(1, std::abs(p.x() - m_downPoint.x()));
            int h = std::max(1, std::abs(p.y() - m_downPoint.y()));
            const double viewRatio = double(g.drawScreenXH) / std::max(1, g.drawScreenYH);
            // The box is widened to the view's shape. For example, a 600 by 400 view has ratio
            // 1.5; a 100 by 40 box has 2.5, so h becomes lround(100 / 1.5) = 67.
            if (viewRatio >= double(w) / h) w = int(std::lround(h * viewRatio));
            else h = int(std::lround(w / viewRatio));
            double x = 0, y = 0;
            geoGraphics_screenToWorld(g, (m_downPoint.x() + p.x()) / 2, (m_downPoint.y() + p.y()) / 2, x, y);
            const double s = geoNavigation_getScale(g);
            // The box's share of the view width, for example 100 / 600, which scales the view's
            // scale number down for zoom in and up for zoom out.
            const double f = w != 0 ? double(w) / g.drawScreenXH : double(h) / g.drawScreenYH;
            geoNavigation_centerAt(g, x, y);
            geoNavigation_setScale(g, zoomIn ? s * f : s / f);
        } else {
            double x = 0, y = 0;
            geoGraphics_screenToWorld(g, p.x(), p.y(), x, y);
            geoNavigation_centerAt(g, x, y);
            // A click centres on the clicked point and zooms by a factor of 1.2.
            if (zoomIn) geoNavigation_zoomIn(g, 1.2);
            else geoNavigation_zoomOut(g, 1.2);
        }
        // The zoom tool stays armed for the next box.
        m_toolState = zoomIn ? ToolZoomInArmed : ToolZoomOutArmed;
    } else if (m_toolState == ToolPanning) {
        // The shift is dropped, since the view itself now moves.
        m_mapOffset = {};
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        const QPoint start = Panel1->mapFromGlobal(m_panStartScreen);
        const QPoint end = Panel1->mapFromGlobal(screen);
        geoGraphics_screenToWorld(g, start.x(), start.y(), x0, y0);
        geoGraphics_screenToWorld(g, end.x(), end.y(), x1, y1);
        double cx = 0, cy = 0;
        geoGraphics_screenToWorld(g, g.drawScreenXH / 2, g.drawScreenYH / 2, cx, cy);
        // The centre moves against the drag, so the world point under the press ends up under the
        // release.
        geoNavigation_centerAt(g, cx - (x1 - x0), cy - (y1 - y0));
        m_toolState = ToolPanArmed;
    } else {
        // With no tool active, the print scale is restored and nothing redraws.
        geoGraphics_fixedScaleNumber = fixed;
        return;
    }
    const double viewScale = geoNavigation_getScale(g);
    // The print scale follows the new view, as in keepViewOnPanel: view scale divided by the
    // preview factor, at least 1.
    geoGraphics_fixedScaleNumber = std::max(1, geoData_roundToInt(viewScale / getPreviewScaleFactor()));
    (void)fixed;
    refreshPrinterProperties(true);
}
