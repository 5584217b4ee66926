/*
 * Runs the modal dialog in which the user assigns an inspection to a pipe picked on a map.
 * askPipeAssignment copies the question into fields, runs exec and reads the picked values back.
 * showEvent fills the fields, registers the two map images with the shared map view on the first
 * showing, and starts a short timer. The timer's handler selects the old manholes and pipe, zooms
 * to them and starts the pick tool. A pick fills the new fields through onPipePicked, and
 * okClicked stores them and accepts. The mouse tool state and the registered map images are
 * globals, so hideEvent and the destructor reset them; wheel zoom comes through an
 * application-wide event filter that is installed only while the dialog is shown.
 */
#include "importwizard/ui/frminspexpipeselect.h"
#include "importwizard/ui/frminspexpage.h"

#include "foundation/debugmessages.h"
#include "foundation/frmlog.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "formats/datasourcevxm.h"
#include "geodata/postload.h"
#include "mapview/geographics.h"
#include "mapview/mousetools.h"
#include "mapview/navigation.h"
#include "mapwidget/mapcursors.h"
#include "mapwidget/mapimagewidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <exception>
#include <limits>

namespace {


// Size of the map image in the dialog's layout (client 718 x 509 less the 273 wide field panel and the
// 41 high button panel); the view is fitted to it before the dialog was ever shown.
constexpr int kMapWidth = TfrmInspexPipeSelect::kClientWidth - TfrmInspexPipeSelect::kLeftPanelWidth;
constexpr int kMapHeight = TfrmInspexPipeSelect::kClientHeight - TfrmInspexPipeSelect::kBottomPanelHeight;

// The light green that marks an old field whose name was found on the map.
const QColor kFoundColor(202, 255, 202);
// The system's hand cursor; the mouse tools show the arrow for any cursor that is not one of the map's.
constexpr int kHandPointCursor = -21;

// adjustSize runs after the bold font is set, so the label's width fits the bold text.
QLabel* label(QWidget* parent, const QString& text, int x, int y, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    l->adjustSize();
    return l;
}

QLineEdit* field(QWidget* parent, int x, int y, int width, bool readOnly)
{
    auto* e = new QLineEdit(parent);
    e->setGeometry(x, y, width, 21);
    e->setReadOnly(readOnly);
    return e;
}

// Base is the edit's background role, so this recolours the field behind its text.
void setFieldColor(QLineEdit* edit, const QColor& color)
{
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, color);
    edit->setPalette(p);
}

// Read-only fields take the button-face colour, and showEvent sets it back after an earlier
// showing turned fields green.
QColor buttonFace(const QWidget* widget) { return widget->palette().color(QPalette::Button); }

// The tool bar's picture for "Gesamtansicht": a frame with arrows to its corners.
QIcon fullExtentIcon()
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.drawRect(QRectF(6.5, 6.5, 11, 11));
    for (const QPointF& corner : {QPointF(2, 2), QPointF(22, 2), QPointF(2, 22), QPointF(22, 22)}) {
        // Each arrow runs from 45 % of the way between centre and corner out to the corner. For
        // corner (2, 2): (12, 12) + (-10, -10) * 0.45 = (7.5, 7.5).
        const QPointF inner = QPointF(12, 12) + (corner - QPointF(12, 12)) * 0.45;
        p.drawLine(inner, corner);
    }
    return QIcon(pixmap);
}

QToolButton* toolButton(QToolBar* bar, const QIcon& icon, const QString& hint, const QString& name)
{
    auto* b = new QToolButton(bar);
    b->setIcon(icon);
    b->setToolTip(hint);
    b->setAccessibleName(hint);
    b->setObjectName(name);
    bar->addWidget(b);
    return b;
}

// Runs a handler of a control; a failure is traced and goes no further (not across the event loop).
template <typename F>
void guarded(const char* what, F&& handler)
{
    // what is converted from UTF-8, and handler is wrapped in the std::function that
    // inspexPage_runGuarded takes.
    inspexPage_runGuarded(QString::fromUtf8(what), handler);
}

} // namespace

TfrmInspexPipeSelect::TfrmInspexPipeSelect(QWidget* parent) : QDialog(parent), geoSet(geoSetDB_mapGeoSet)
{
    setObjectName(QStringLiteral("frmInspexPipeSelect"));
    setWindowTitle(QStringLiteral("Zuordnung Haltungs-Untersuchung zu Haltung"));
    resize(kClientWidth, kClientHeight);
    geoData_initGeoSet(geoSet);
    mapCursors_load();  // the tool bar shows the tools' cursors as its pictures

    // The map first, so that the panels and the tool bar lie above it.
    buildMap();
    // Built after the map, each later widget lies above it in stacking order. layoutControls runs
    // last because it positions everything built before it.
    buildAssignmentPanel();
    buildBottomPanel();
    buildToolBar();
    connectControls();
    layoutControls();
}

void TfrmInspexPipeSelect::buildMap()
{
    imgMap = new TMapImageWidget(this);
    imgMap->setObjectName(QStringLiteral("imgMap"));
    imgOverlay = new TMapImageWidget(this);
    imgOverlay->setObjectName(QStringLiteral("imgOverlay"));
    // The overlay is transparent and is given the map image as its mouse target, so pointer input
    // over it is handled for the map.
    imgOverlay->setTransparent(true);
    imgMap->setMouseTarget(nullptr, &geoSet);
    imgOverlay->setMouseTarget(imgMap, &geoSet);
    // After every mouse event the overlay takes the map image's cursor and position.
    const auto follow = [this] { imgOverlay->follow(*imgMap); };
    imgMap->onMouseHandled = follow;
    imgOverlay->onMouseHandled = follow;
}

void TfrmInspexPipeSelect::buildAssignmentPanel()
{
    pnlLeft = new QWidget(this);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    pnlLeft->setAutoFillBackground(true);
    label(pnlLeft, QStringLiteral("Ursprüngliche Haltungs-Untersuchung:"), 8, 8, true);
    label(pnlLeft, QStringLiteral("Von-Schacht:"), 8, 35);
    label(pnlLeft, QStringLiteral("Bis-Schacht:"), 8, 59);
    label(pnlLeft, QStringLiteral("Haltung-Bez:"), 8, 83);
    label(pnlLeft, QStringLiteral("Befahrungslänge:"), 8, 107);
    edtOldVon = field(pnlLeft, 112, 32, 153, true);
    edtOldBis = field(pnlLeft, 112, 56, 153, true);
    edtOldHaltung = field(pnlLeft, 112, 80, 153, true);
    edtPipeLen = field(pnlLeft, 112, 104, 51, true);
    // The found text is wrapped at a fixed 257 pixels; showEvent sets its height once the text is
    // known.
    lblFound = label(pnlLeft, QString(), 8, 134);
    lblFound->setFixedWidth(257);
    lblFound->setWordWrap(true);

    lblNewHeading = label(pnlLeft, QStringLiteral("Neue Zuordnung:"), 8, 178, true);
    btnSelectPipe = new QToolButton(pnlLeft);
    btnSelectPipe->setGeometry(232, 170, 33, 27);
    // Uses the same picture as the tool bar's pick button, and both buttons start picking.
    btnSelectPipe->setIcon(QIcon(mapCursors_cursor(mapCursors_select).pixmap()));
    btnSelectPipe->setToolTip(QStringLiteral("Haltung auswählen"));
    lblNewVon = label(pnlLeft, QStringLiteral("Von-Schacht:"), 8, 207);
    lblNewBis = label(pnlLeft, QStringLiteral("Bis-Schacht:"), 8, 231);
    lblNewHaltung = label(pnlLeft, QStringLiteral("Haltung-Bez:"), 8, 255);
    lblNewLen = label(pnlLeft, QStringLiteral("Haltungslänge:"), 8, 279);
    lblDirection = label(pnlLeft, QStringLiteral("Befahrungsricht:"), 8, 303);
    edtNewVon = field(pnlLeft, 112, 204, 153, false);
    edtNewBis = field(pnlLeft, 112, 228, 153, false);
    edtNewHaltung = field(pnlLeft, 112, 252, 153, false);
    edtNewLen = field(pnlLeft, 112, 276, 51, true);
    edtDirection = field(pnlLeft, 112, 300, 153, true);
    lblHint = label(pnlLeft, QStringLiteral("Bitte Haltung in Grafik anklicken."), 8, 334);
    // Only the old fields, the length and the direction get the button face; the three new name
    // fields stay editable with their default colour.
    for (QLineEdit* e : {edtOldVon, edtOldBis, edtOldHaltung, edtPipeLen, edtNewLen, edtDirection})
        setFieldColor(e, buttonFace(this));
}

void TfrmInspexPipeSelect::buildBottomPanel()
{
    pnlBottom = new QWidget(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom->setAutoFillBackground(true);
    chkDontShowAgain = new QCheckBox(QStringLiteral("Diesen Dialog nicht mehr anzeigen"), pnlBottom);
    chkDontShowAgain->move(8, 12);
    btnOk = new QPushButton(QStringLiteral("Übernehmen"), pnlBottom);
    // Enter goes to "Übernehmen", but it stays disabled until a pipe has been picked.
    btnOk->setDefault(true);
    btnOk->setAutoDefault(true);
    btnSkip = new QPushButton(QStringLiteral("Überspringen"), pnlBottom);
    btnExport = new QPushButton(QStringLiteral("Export"), pnlBottom);
    btnExport->setObjectName(QStringLiteral("btnExport"));
}

void TfrmInspexPipeSelect::buildToolBar()
{
    tbMap = new QToolBar(this);
    tbMap->setObjectName(QStringLiteral("tbMap"));
    tbMap->setIconSize(QSize(24, 24));
    tbSelectPipe = toolButton(tbMap, QIcon(mapCursors_cursor(mapCursors_select).pixmap()),
                              QStringLiteral("Haltung auswählen"), QStringLiteral("tbSelectPipe"));
    tbFullExtent = toolButton(tbMap, fullExtentIcon(), QStringLiteral("Gesamtansicht"), QStringLiteral("tbFullExtent"));
    tbZoomIn = toolButton(tbMap, QIcon(mapCursors_cursor(mapCursors_zoomIn).pixmap()), QStringLiteral("Zoom in"),
                          QStringLiteral("tbZoomIn"));
    tbZoomOut = toolButton(tbMap, QIcon(mapCursors_cursor(mapCursors_zoomOut).pixmap()), QStringLiteral("Zoom out"),
                           QStringLiteral("tbZoomOut"));
    tbPan = toolButton(tbMap, QIcon(mapCursors_cursor(mapCursors_pan).pixmap()),
                       QStringLiteral("Ausschnitt verschieben"), QStringLiteral("tbPan"));
}

void TfrmInspexPipeSelect::connectControls()
{
    // The highlight is deferred: showEvent starts this timer, and the selection and zoom run from
    // the event loop after the show handler.
    tmrHighlight = new QTimer(this);
    tmrHighlight->setSingleShot(true);
    tmrHighlight->setInterval(kHighlightDelayMs);

    connect(tmrHighlight, &QTimer::timeout, this, [this] { guarded("highlight", [this] { highlightAndZoom(); }); });
    connect(btnSelectPipe, &QToolButton::clicked, this, [this] { guarded("select", [this] { startPicking(); }); });
    connect(tbSelectPipe, &QToolButton::clicked, this, [this] { guarded("select", [this] { startPicking(); }); });
    connect(tbFullExtent, &QToolButton::clicked, this,
            [this] { guarded("full extent", [this] { fullExtentClicked(); }); });
    connect(tbZoomIn, &QToolButton::clicked, this,
            [this] { guarded("zoom in", [this] { setMouseTool(applMouseEvents_zoomInWaiting); }); });
    connect(tbZoomOut, &QToolButton::clicked, this,
            [this] { guarded("zoom out", [this] { setMouseTool(applMouseEvents_zoomOutWaiting); }); });
    connect(tbPan, &QToolButton::clicked, this,
            [this] { guarded("pan", [this] { setMouseTool(applMouseEvents_panWaiting); }); });
    connect(btnOk, &QPushButton::clicked, this, [this] { guarded("ok", [this] { okClicked(); }); });
    // Skip rejects the dialog at once, so askPipeAssignment returns an answer that is not
    // accepted.
    connect(btnSkip, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnExport, &QPushButton::clicked, this, [this] { guarded("export", [this] { exportClicked(); }); });
}

TfrmInspexPipeSelect::~TfrmInspexPipeSelect()
{
    // The mouse tools and the map view must not keep pointers to the images that go with the dialog.
    if (applMouseEvents_toolState != applMouseEvents_noTool) {
        applMouseEvents_toolState = applMouseEvents_noTool;
        guarded("close", [this] { applMouseEvents_applyTool(nullptr, geoSet); });
    }
    // The global images are cleared only while they still point to this dialog's images, so a
    // registration made elsewhere stays.
    if (geoSetDB_mapImage == &imgMap->mapImage())
        geoSetDB_setMapImage(nullptr);
    if (geoSetDB_foregroundImage == &imgOverlay->mapImage())
        geoSetDB_foregroundImage = nullptr;
}

// Copies the question into fields that showEvent reads, then blocks in exec. An answer is accepted
// only when okClicked called accept.
PipeAssignmentAnswer TfrmInspexPipeSelect::askPipeAssignment(const PipeAssignmentQuestion& question)
{
    isInfoMode = question.isInfoMode;
    oldVonBauwerkBez = question.oldVonBauwerkBez;
    oldBisBauwerkBez = question.oldBisBauwerkBez;
    oldHaltungBez = question.oldHaltungBez;
    pipeLen = question.pipeLen;
    // The analysis page leaves the found manhole as it was in info mode.
    if (!(question.fromAnalysisPage && question.isInfoMode))
        foundBauwerkBez = question.foundBauwerkBez;
    // From the analysis page the checkbox is hidden and dontShowAgain is always false.
    chkDontShowAgain->setVisible(!question.fromAnalysisPage);
    btnSkip->setText(question.fromAnalysisPage ? QStringLiteral("Schliessen") : QStringLiteral("Überspringen"));

    PipeAssignmentAnswer answer;
    answer.accepted = exec() == QDialog::Accepted;
    answer.dontShowAgain = !question.fromAnalysisPage && chkDontShowAgain->isChecked();
    // The new names, direction and oid are copied only on accept; otherwise the answer keeps
    // PipeAssignmentAnswer's defaults.
    if (answer.accepted) {
        answer.newVonBauwerkBez = newVonBauwerkBez;
        answer.newBisBauwerkBez = newBisBauwerkBez;
        answer.newHaltungBez = newHaltungBez;
        answer.newReverseMode = newReverseMode;
        answer.newPipeOid = newPipeOid;
    }
    return answer;
}

void TfrmInspexPipeSelect::layoutControls()
{
    const int w = width();
    const int h = height();
    // std::max keeps the map at least 1 pixel wide and high when the dialog is smaller than the
    // panels.
    const int mapHeight = std::max(h - kBottomPanelHeight, 1);
    const int mapWidth = std::max(w - kLeftPanelWidth, 1);
    pnlLeft->setGeometry(0, 0, kLeftPanelWidth, mapHeight);
    pnlBottom->setGeometry(0, h - kBottomPanelHeight, w, kBottomPanelHeight);
    // The buttons are right-aligned, 97 wide and 105 apart. With w = 718, Skip sits at 613, OK at
    // 508 and Export at 403.
    btnSkip->setGeometry(w - 105, 8, 97, 25);
    btnExport->setGeometry(w - 315, 8, 97, 25);
    btnOk->setGeometry(w - 210, 8, 97, 25);
    const QRect mapBounds(kLeftPanelWidth, 0, mapWidth, mapHeight);
    imgMap->setBounds(mapBounds);
    imgOverlay->setBounds(mapBounds);
    tbMap->adjustSize();
    tbMap->move(w - tbMap->width() - 4, 4);
    tbMap->raise();
    // The map view gets the new image size. Drawing waits for the first showing, because before it
    // the images are not registered with the map view.
    geoGraphics_setScreenSize(geoSet, mapWidth, mapHeight);
    if (m_isInitialized)
        drawMap();
}

void TfrmInspexPipeSelect::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    guarded("resize", [this] { layoutControls(); });
}

void TfrmInspexPipeSelect::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    guarded("show", [this] {
        // The first showing alone registers the images with the shared map view and lays out with
        // drawing enabled.
        if (!m_isInitialized) {
            m_isInitialized = true;
            applMouseEvents_toolState = applMouseEvents_noTool;
            mapCursors_load();
            geoSetDB_setMapImage(&imgMap->mapImage());
            geoSetDB_foregroundImage = &imgOverlay->mapImage();
            layoutControls();
        }
        // Installed at every showing and removed in hideEvent, so the filter exists only while the
        // dialog is visible.
        qApp->installEventFilter(this);
        edtOldVon->setText(oldVonBauwerkBez);
        edtOldBis->setText(oldBisBauwerkBez);
        edtOldHaltung->setText(oldHaltungBez);
        edtPipeLen->setText(Format(u"%1.2f", {pipeLen}));
        for (QLineEdit* e : {edtOldVon, edtOldBis, edtOldHaltung})
            setFieldColor(e, buttonFace(this));
        lblFound->setText(foundText());
        // The text wraps within the panel's width: the label takes the height of all its lines.
        lblFound->resize(lblFound->width(),
                         std::max(lblFound->fontMetrics().height(), lblFound->heightForWidth(lblFound->width())));
        // The direction goes with the names: a previous showing's pick must not stay beside empty fields.
        clearNewAssignment();
        // In info mode there is no picking: the pick tool, the found text, the new area and OK are
        // hidden or disabled.
        tbSelectPipe->setEnabled(!isInfoMode);
        lblFound->setVisible(!isInfoMode);
        setNewAreaVisible(!isInfoMode);
        btnOk->setVisible(!isInfoMode);
        // Export appears only in developer mode or debug mode.
        btnExport->setVisible(debugMessage_isDeveloperMode() || frmLog_isDebugMode());
        fillMapImage();
        // isMapReady stays false until the timer's highlight has run.
        m_highlighted = false;
        tmrHighlight->start();
    });
}

void TfrmInspexPipeSelect::hideEvent(QHideEvent* event)
{
    qApp->removeEventFilter(this);
    // A pending highlight must not run on a hidden dialog.
    tmrHighlight->stop();
    // A pick tool left running would answer pointer moves of a closed dialog.
    if (applMouseEvents_toolState != applMouseEvents_noTool)
        guarded("hide", [this] { setMouseTool(applMouseEvents_noTool); });
    QDialog::hideEvent(event);
}

void TfrmInspexPipeSelect::setNewAreaVisible(bool visible)
{
    for (QWidget* w : std::initializer_list<QWidget*>{lblNewHeading, btnSelectPipe, lblNewVon, lblNewBis,
                                                      lblNewHaltung, lblNewLen, lblDirection, edtNewVon, edtNewBis,
                                                      edtNewHaltung, edtNewLen, edtDirection, lblHint})
        w->setVisible(visible);
}

// Reads the element's name from the column held in pipeNameColName.
QString TfrmInspexPipeSelect::elementName(int layer, int element) const
{
    return pipeMap_elementName(geoSet, layer, element, pipeNameColName);
}

// Clears the selection and then selects every node in both node layers that is named like the old
// Von or Bis manhole, and every pipe named like the old pipe or running between the two old
// manholes in either order. For example, with old Von A and Bis B, a pipe from B to A is selected.
// Each match turns its field green, and the map then zooms to the selection.
void TfrmInspexPipeSelect::highlightAndZoom()
{
    tmrHighlight->stop();
    geoNavigation_clearSelection(geoSet);
    const int layerCount = int(geoSet.aLayers.size());
    for (const int layer : {int(kNodes), int(kOtherNodes)}) {
        // The map may hold fewer layers than the node layer indices, and a missing layer is
        // skipped.
        if (layer >= layerCount)
            continue;
        TLayer& l = geoSet.aLayers[size_t(layer)];
        for (int e = 0; e < l.elementCount; ++e) {
            const QString name = elementName(layer, e);
            // Unnamed elements are skipped so that an empty old name never matches them.
            if (name.isEmpty())
                continue;
            if (name == oldVonBauwerkBez) {
                l.aElements[size_t(e)].isSelected = true;
                setFieldColor(edtOldVon, kFoundColor);
            }
            if (name == oldBisBauwerkBez) {
                l.aElements[size_t(e)].isSelected = true;
                setFieldColor(edtOldBis, kFoundColor);
            }
        }
    }
    if (kPipes < layerCount) {
        TLayer& l = geoSet.aLayers[kPipes];
        for (int e = 0; e < l.elementCount; ++e) {
            const QString name = elementName(kPipes, e);
            if (!name.isEmpty() && name == oldHaltungBez) {
                l.aElements[size_t(e)].isSelected = true;
                setFieldColor(edtOldHaltung, kFoundColor);
            }
            const QString from = geoData_getValueByName(geoSet, kPipes, e, QStringLiteral("vonbauwerk_bez"));
            const QString to = geoData_getValueByName(geoSet, kPipes, e, QStringLiteral("bisbauwerk_bez"));
            // Both end names must be non-empty, so a pipe with a missing end never matches.
            if (!from.isEmpty() && !to.isEmpty()
                && ((from == oldVonBauwerkBez && to == oldBisBauwerkBez)
                    || (from == oldBisBauwerkBez && to == oldVonBauwerkBez))) {
                l.aElements[size_t(e)].isSelected = true;
                setFieldColor(edtOldHaltung, kFoundColor);
            }
        }
    }
    zoomToSelectionOrAll();
    drawMap();
    if (isInfoMode)
        setMouseTool(applMouseEvents_noTool);
    else
        startPicking();
    // OK stays disabled until a pick, even if the old pipe was found.
    btnOk->setEnabled(false);
    m_highlighted = true;
}

bool TfrmInspexPipeSelect::isMapReady() const
{
    // Ready only once it is shown, highlighted and no map drawing is running.
    return isVisible() && m_highlighted && !geoSetDB_isDrawingGraphics;
}

void TfrmInspexPipeSelect::startPicking()
{
    applMouseEvents_startPickMode(
        &imgMap->toolImage(), &imgOverlay->toolImage(), geoSet, nullptr, nullptr,
        [this](int, int, double, double) { onPickEnd(); },
        [this](TGeoSet& tempGeoSet, double x, double y) { onPipePicked(tempGeoSet, x, y); }, TPickEndProc{}, false,
        kHandPointCursor);
    // The map image takes over the tool's state, then the overlay copies the map image's cursor
    // and position.
    imgMap->syncFromTools();
    imgOverlay->follow(*imgMap);
}

void TfrmInspexPipeSelect::clearNewAssignment()
{
    // -1 means no pick; okClicked then answers with pipe oid -1.
    m_pickedOid = -1;
    m_pickedNames.clear();
    edtNewVon->clear();
    edtNewBis->clear();
    edtDirection->clear();
    edtNewHaltung->clear();
    edtNewLen->clear();
    btnOk->setEnabled(false);
}

void TfrmInspexPipeSelect::onPipePicked(TGeoSet& tempGeoSet, double x, double y)
{
    // Cleared first, so a miss leaves the new area empty and OK disabled.
    clearNewAssignment();
    int layer = -1;
    int element = -1;
    // Without a scale (no map loaded) there is no pixel tolerance and nothing to pick.
    const double s = geoSet.scalePixelToMeter;
    // The tolerance passed to the pick is kPickPixels divided by the scale; for instance 5 with a
    // scale of 2 gives 2.5.
    const bool found = s > 0 && geoNavigation_pickElement(geoSet, x, y, kPickPixels / s, false, layer, element);
    const bool hasFeedback = !tempGeoSet.aLayers.empty() && tempGeoSet.aLayers[0].elementCount > 0;
    // Only a pipe counts; any other hit, or no hit at all, clears the feedback element's points.
    if (!found || layer != kPipes) {
        if (hasFeedback)
            geoData_setElemPoints(tempGeoSet, 0, 0, TPntArray(), false);
        return;
    }
    QString from = geoData_getValueByName(geoSet, kPipes, element, QStringLiteral("vonbauwerk_bez"));
    QString to = geoData_getValueByName(geoSet, kPipes, element, QStringLiteral("bisbauwerk_bez"));
    QString direction = QStringLiteral("in Fliessrichtung");
    // The names are turned round when the pipe runs against the old inspection. With old Von A and
    // Bis B, a pipe from B to A has from equal to the old Bis, so the fields show Von A, Bis B and
    // "gegen Fliessrichtung".
    if (from == oldBisBauwerkBez || to == oldVonBauwerkBez) {
        std::swap(from, to);
        direction = QStringLiteral("gegen Fliessrichtung");
    }
    edtNewVon->setText(from);
    edtNewBis->setText(to);
    edtDirection->setText(direction);
    edtNewHaltung->setText(geoData_getValueByName(geoSet, kPipes, element, QStringLiteral("bezeichnung")));
    edtNewLen->setText(Format(u"%1.2f", {geoData_getElemLength(geoSet, kPipes, element)}));
    m_pickedOid = geoSet.aLayers[kPipes].aElements[size_t(element)].objectId;
    // The names as the pick filled them in; okClicked compares them to decide whether the oid
    // still counts.
    m_pickedNames = {edtNewVon->text(), edtNewBis->text(), edtNewHaltung->text()};
    // The pick tool's feedback element takes the picked pipe's points and is selected, so the pick
    // is shown on the map.
    if (hasFeedback) {
        geoData_setElemPoints(tempGeoSet, 0, 0, geoData_getElemPoints(geoSet, kPipes, element), false);
        geoData_updateElement(tempGeoSet, 0, 0);
        tempGeoSet.aLayers[0].aElements[0].isSelected = true;
    }
    btnOk->setEnabled(true);
}

void TfrmInspexPipeSelect::onPickEnd()
{
    setMouseTool(applMouseEvents_noTool);
    drawMap();
}

void TfrmInspexPipeSelect::okClicked()
{
    // Nothing happens when all three names are empty. Names typed by hand are accepted otherwise,
    // but without an oid.
    if (edtNewVon->text().isEmpty() && edtNewBis->text().isEmpty() && edtNewHaltung->text().isEmpty())
        return;
    newVonBauwerkBez = edtNewVon->text();
    newBisBauwerkBez = edtNewBis->text();
    newHaltungBez = edtNewHaltung->text();
    // 2 for against the flow, 1 for any other direction text, including an empty one.
    newReverseMode = edtDirection->text() == u"gegen Fliessrichtung" ? 2 : 1;
    // The picked pipe counts while its names stand as the pick filled them in.
    const QStringList names = {newVonBauwerkBez, newBisBauwerkBez, newHaltungBez};
    // For example, if a picked pipe's Bis name is edited afterwards, the lists differ and the
    // answer's oid is -1.
    newPipeOid = m_pickedOid >= 0 && names == m_pickedNames ? m_pickedOid : -1;
    accept();
}

void TfrmInspexPipeSelect::exportClicked()
{
    QString fileName;
    if (!windowsDialogs_saveFileDialog(this, QStringLiteral("vxm"),
                                       QStringLiteral("Export DRN Datenbank (*.vxm)|*.vxm|*.vxm"), QString(), QString(),
                                       fileName))
        return;
    // Every layer, shown or not, without a clip extent, into the file the user chose.
    constexpr double noClip = std::numeric_limits<double>::quiet_NaN();
    datasourceVxm_saveGeoSet(geoSet, fileName, false, noClip, noClip, noClip, noClip, FormatFileTarget::chosenInDialog);
}

void TfrmInspexPipeSelect::setMouseTool(int state)
{
    // The global tool state is written first, because applyTool acts on it.
    applMouseEvents_toolState = state;
    applMouseEvents_applyTool(&imgMap->toolImage(), geoSet);
    imgMap->syncFromTools();
    imgOverlay->follow(*imgMap);
}

void TfrmInspexPipeSelect::fullExtentClicked()
{
    zoomToVisibleNetwork();
    applMouseEvents_syncTempView(geoSet);
    drawMap();
}

void TfrmInspexPipeSelect::zoomByWheel(const QPoint& mapPixel, bool forward)
{
    // Zooms at the pointer's pixel in map coordinates: by kWheelFactor forward, by its reciprocal
    // backward.
    geoNavigation_zoomAtScreenPoint(geoSet, mapPixel.x(), mapPixel.y(), forward ? kWheelFactor : 1 / kWheelFactor);
    applMouseEvents_syncTempView(geoSet);
    drawMap();
}

bool TfrmInspexPipeSelect::eventFilter(QObject* watched, QEvent* event)
{
    // Wheel events over any control of the dialog zoom the map; the filter is on the application while
    // the dialog is shown, because controls do not hand wheel events on to the dialog reliably.
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()
        || static_cast<QWidget*>(watched)->window() != this)
        return QDialog::eventFilter(watched, event);
    // Only events from widgets in this dialog's window reach this point.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const int delta = wheel->angleDelta().y();
    // A wheel event with no vertical movement is passed on unhandled.
    if (delta == 0)
        return false;
    // Mapped into the map image's coordinates; over the side panel the point lies outside the map,
    // with a negative x.
    const QPoint at = imgMap->mapFromGlobal(wheel->globalPosition().toPoint());
    guarded("wheel", [&] { zoomByWheel(at, delta > 0); });
    wheel->accept();
    return true;
}

void TfrmInspexPipeSelect::fillMapImage()
{
    // The whole canvas is filled with the map's background colour in copy mode, so nothing of the
    // previous drawing stays.
    Canvas& canvas = imgMap->canvas();
    CanvasPen pen = canvas.pen();
    pen.mode = CanvasPenMode::Copy;
    canvas.setPen(pen);
    canvas.setBrush(CanvasBrush{geoSet.colorBackground, CanvasBrushStyle::Solid});
    canvas.fillRect(0, 0, canvas.size().width(), canvas.size().height());
    imgMap->update();
}

void TfrmInspexPipeSelect::drawMap()
{
    fillMapImage();
    // The image was just cleared, so the map view must paint everything, also over an unchanged view.
    geoSetDB_invalidateLastExtent();
    // The map is drawn only while the shared map view's image is this dialog's image.
    if (geoSetDB_mapImage == &imgMap->mapImage())
        DrawGraphics();
    imgMap->update();
    imgOverlay->update();
}

void TfrmInspexPipeSelect::loadGisData(const QString& prefix)
{
    debugMessage_write(QStringLiteral("Inspex"), 3, QStringLiteral("loadGisData"));
    // Builds the map layers from the database path, the prefix, the two where clauses and the name
    // column.
    pipeMap_build(geoSet, {databasePath, prefix, nodeWhereclause, pipeWhereclause, pipeNameColName});
    // Before the first layout the screen size may be unset; the designed map size is used so that
    // the zoom has a size to fit.
    if (geoSet.drawScreenXH <= 0 || geoSet.drawScreenYH <= 0) {
        geoSet.drawScreenXH = kMapWidth;
        geoSet.drawScreenYH = kMapHeight;
    }
    zoomToSelectionOrAll();
}

void TfrmInspexPipeSelect::zoomToSelectionOrAll()
{
    // With nothing selected the whole visible network is shown. Otherwise the view goes to the
    // selection, widened by a factor of 1.2, and is not allowed to zoom in beyond the scale floor.
    if (geoNavigation_countSelected(geoSet) == 0) {
        zoomToVisibleNetwork();
        return;
    }
    geoNavigation_zoomToSelection(geoSet);
    geoNavigation_zoomOut(geoSet, 1.2);
    keepScaleFloor();
}

void TfrmInspexPipeSelect::keepScaleFloor()
{
    // A scale below kScaleFloor is raised to it; a larger one is left as it is.
    if (geoNavigation_getScale(geoSet) < kScaleFloor)
        geoNavigation_setScale(geoSet, kScaleFloor);
}

// The bounds start inverted, so the result is true only if at least one element counts. Deleted
// elements, hidden ones and those without points (startPointIndex below 0) are left out.
bool frmInspexPipeSelect_visibleExtent(const TGeoSet& geoSet, double& xl, double& yl, double& xh, double& yh)
{
    xl = yl = std::numeric_limits<double>::max();
    xh = yh = std::numeric_limits<double>::lowest();
    for (const TLayer& layer : geoSet.aLayers) {
        for (int e = 0; e < layer.elementCount; ++e) {
            const TElement& el = layer.aElements[size_t(e)];
            if (el.isDeleted || !el.isDisplay || el.startPointIndex < 0)
                continue;
            xl = std::min(xl, el.xl);
            yl = std::min(yl, el.yl);
            xh = std::max(xh, el.xh);
            yh = std::max(yh, el.yh);
        }
    }
    return xl <= xh && yl <= yh;
}

void TfrmInspexPipeSelect::zoomToVisibleNetwork()
{
    // The extent of what the map shows: hidden elements (manholes outside the network, unnamed pipes)
    // can lie far away, and the network would shrink to a few pixels beside them.
    double xl = 0, yl = 0, xh = 0, yh = 0;
    if (!frmInspexPipeSelect_visibleExtent(geoSet, xl, yl, xh, yh)) {
        geoNavigation_zoomToFullExtent(geoSet);
        return;
    }
    // A 5 % margin on each side: an x extent of 0 to 200 becomes -10 to 210.
    const double dx = (xh - xl) * 0.05, dy = (yh - yl) * 0.05;
    geoNavigation_zoomToExtent(geoSet, xl - dx, yl - dy, xh + dx, yh + dy);
    keepScaleFloor();
}

QString TfrmInspexPipeSelect::foundText() const
{
    // Which of the inspection's manholes the GIS holds (any manhole of the map, shown or not).
    bool fromFound = false;
    bool toFound = false;
    // Unlike the highlight, this also counts hidden manholes; only deleted ones are skipped.
    for (const int layer : {int(kNodes), int(kOtherNodes)}) {
        if (layer >= int(geoSet.aLayers.size()))
            continue;
        const TLayer& l = geoSet.aLayers[size_t(layer)];
        for (int e = 0; e < l.elementCount; ++e) {
            if (l.aElements[size_t(e)].isDeleted)
                continue;
            const QString name = elementName(layer, e);
            if (name.isEmpty())
                continue;
            fromFound = fromFound || name == oldVonBauwerkBez;
            toFound = toFound || name == oldBisBauwerkBez;
        }
    }
    return frmInspexPipeSelect_foundText(oldVonBauwerkBez, fromFound, oldBisBauwerkBez, toFound);
}

QString frmInspexPipeSelect_foundText(const QString& from, bool fromFound, const QString& to, bool toFound)
{
    // No names give an empty text. One name, or two equal names, give the single-manhole text. Two
    // names give the found, not-found or mixed text; the mixed one names the found manhole first.
    // For example, with A missing and B found it reads: Schacht "B" wurde gefunden, Schacht "A"
    // nicht.
    if (from.isEmpty() && to.isEmpty())
        return QString();
    if (from.isEmpty() || to.isEmpty() || from == to) {
        const QString name = from.isEmpty() ? to : from;
        const bool found = from.isEmpty() ? toFound : fromFound;
        return found ? QStringLiteral("Schacht \"%1\" wurde gefunden.").arg(name)
                     : QStringLiteral("Schacht \"%1\" wurde nicht gefunden.").arg(name);
    }
    if (fromFound && toFound)
        return QStringLiteral("Schächte \"%1\" und \"%2\" wurden gefunden.").arg(from, to);
    if (!fromFound && !toFound)
        return QStringLiteral("Schächte \"%1\" und \"%2\" wurden nicht gefunden.").arg(from, to);
    return QStringLiteral("Schacht \"%1\" wurde gefunden, Schacht \"%2\" nicht.").arg(fromFound ? from : to,
                                                                                     fromFound ? to : from);
}

