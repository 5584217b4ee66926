/*
 * Constructs the concrete wizard pages on the shared frame and fills in their hooks. Page 1
 * carries the start-up. Its pageShown starts a single-shot timer, and the timer's handler appends
 * the version to the caption, shows the splash, loads the settings, enables the buttons and then
 * runs the wizard's build check. Because the timer is started from the show handler, this sequence
 * runs from the event loop after the window is shown. m_startupDone and m_startupRunning keep it
 * to one run per program. Pages 1 and 3 share a hidden status label and progress bar built by
 * makeProgress, and page 4a sets its next caption from the settings.
 */
#include "importwizard/ui/frminspexpages.h"

#include "foundation/frmlog.h"
#include "foundation/textfold.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/ui/inspexwizard.h"
#include "importwizard/ui/stepbadge.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

// Only "< Zurück" is hidden; all other fields keep the defaults of InspexPageButtons.
InspexPageButtons buttonsWithoutBack()
{
    InspexPageButtons buttons;
    buttons.back = false;
    return buttons;
}

// Moves "Weiter >" to x and gives it caption; back stays shown and every button starts enabled.
InspexPageButtons buttonsNextX(int x, const QString& caption = QStringLiteral("Weiter >"))
{
    InspexPageButtons buttons;
    buttons.nextX = x;
    buttons.nextCaption = caption;
    return buttons;
}

// The status label and progress bar of pages 1 and 3, below the page's fields.
void makeProgress(QWidget* panel, QLabel*& label, QProgressBar*& bar)
{
    label = new QLabel(panel);
    label->setObjectName(QStringLiteral("lblStatus"));
    label->setGeometry(96, 224, 377, 16);
    bar = new QProgressBar(panel);
    bar->setObjectName(QStringLiteral("ProgressBar1"));
    bar->setGeometry(96, 244, 377, 17);
    // Range 0 to 100, so callers set percentages. Label and bar stay hidden until some work shows
    // them.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    label->hide();
    bar->hide();
}

} // namespace

// ---- page 1 -------------------------------------------------------------------------------------------

TfrmInspex1::TfrmInspex1(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("1"), 1, QStringLiteral("DRN Datenbank auswählen"),
                     QStringLiteral("Geben Sie hier die DRN Datenbank an, in welche die KEK Schadensdaten zu "
                                    "importieren sind."),
                     buttonsWithoutBack())
{
    lblDatabase = new QLabel(QStringLiteral("Datenbank:"), Panel1);
    lblDatabase->setObjectName(QStringLiteral("lblDatabase"));
    lblDatabase->setGeometry(96, 120, 80, 16);
    edtDatabase = new QLineEdit(Panel1);
    edtDatabase->setObjectName(QStringLiteral("edtDatabase"));
    edtDatabase->setGeometry(96, 138, 345, 21);
    lblQualifier = new QLabel(QStringLiteral("Qualifier:"), Panel1);
    lblQualifier->setObjectName(QStringLiteral("lblQualifier"));
    lblQualifier->setGeometry(96, 170, 80, 16);
    edtQualifier = new QLineEdit(Panel1);
    edtQualifier->setObjectName(QStringLiteral("edtQualifier"));
    edtQualifier->setGeometry(96, 188, 145, 21);
    // The qualifier pair starts hidden; updateQualifierVisibility shows it once the settings have
    // filled the database field.
    lblQualifier->hide();
    edtQualifier->hide();
    makeProgress(Panel1, lblStatus, ProgressBar1);

    // Single-shot: the start-up runs once from the event loop after pageShown has returned.
    tmrStartup = new QTimer(this);
    tmrStartup->setSingleShot(true);
    tmrStartup->setInterval(kStartupIntervalMs);
    QObject::connect(tmrStartup, &QTimer::timeout, this, [this] { tmrStartupTimer(); });

    // The buttons wait for the settings: "Weiter >" must not work on fields still to be filled.
    btnNext->setEnabled(false);
    btnCancel->setEnabled(false);
}

QWidget* TfrmInspex1::initialFocus() const { return edtDatabase; }

void TfrmInspex1::pageShown()
{
    lblStatus->clear();
    // The wizard's callbacks are installed again at every showing of page 1, not only at start-up.
    wizard().installCallbacks();
    if (!m_startupDone && !m_startupRunning)
        tmrStartup->start();
}

void TfrmInspex1::tmrStartupTimer()
{
    tmrStartup->stop();
    // The start-up runs once per run: coming back from page 2 must neither append the version again
    // nor read the settings over what the user typed since.
    if (m_startupDone || m_startupRunning)
        return;
    m_startupRunning = true;
    InspexWizard& w = wizard();
    setWindowTitle(windowTitle() + QStringLiteral("   ") + frmInspex6_getFileVersion());
    w.showSplash();
    // Returning here leaves m_startupRunning set and the buttons disabled, so a later showing
    // never starts the sequence again.
    if (w.isExiting())
        return;
    // The settings are loaded before the buttons are enabled, so "Weiter >" cannot act on fields
    // that are still empty.
    w.loadSettings();
    btnNext->setEnabled(true);
    btnCancel->setEnabled(true);
    m_startupDone = true;
    m_startupRunning = false;
    // This runs after the settings, because the loaded database name decides whether the qualifier
    // shows.
    updateQualifierVisibility();
    if (w.extendedEdition())
        inspexPage_appendVortaSuffix(this);
    // The build check comes last, once the page is usable.
    w.buildCheck();
}

void TfrmInspex1::updateQualifierVisibility()
{
    // The qualifier shows only when the database name ends in ".sde", as text_endsWithFolded
    // compares it.
    const bool sde = text_endsWithFolded(edtDatabase->text(), u".sde");
    lblQualifier->setVisible(sde);
    edtQualifier->setVisible(sde);
}

// True when the key was handled. Ctrl and Shift must both be held with S or 3, and further
// modifiers such as Alt do not stop the toggle, since only these two flags are tested.
bool TfrmInspex1::FormKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrlShift = modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
    if (!ctrlShift || (key != Qt::Key_S && key != Qt::Key_3))
        return false;
    frmLog_toggleDebugMode();
    return true;
}

void TfrmInspex1::applySettings(const ImportSettings& settings)
{
    // Database and qualifier are the two fields page 1 takes from the settings; rememberSettings
    // writes the same two back.
    edtDatabase->setText(settings.kavenodatabase);
    edtQualifier->setText(settings.qualifier);
}

void TfrmInspex1::rememberSettings(ImportSettingsRemembered& values) const
{
    values.kavenodatabase = edtDatabase->text();
    values.qualifier = edtQualifier->text();
}

void TfrmInspex1::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program without saving.
    event->accept();
    // Same as the frame's close handler: accepted first, then the program ends with code 0 without
    // writing the settings.
    wizard().exitProgram(0);
}

// ---- pages 2 to 6 -------------------------------------------------------------------------------------

TfrmInspex2::TfrmInspex2(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("2"), 2, QStringLiteral("VSA KEK Daten auswählen"),
                     QStringLiteral("Geben Sie hier die VSA KEK Datei an, welche importiert werden soll."), {})
{
    // Page 2 sets up its own geoSet when it is constructed.
    geoData_initGeoSet(geoSet);
}

TfrmInspex3::TfrmInspex3(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("3"), 3, QStringLiteral("Aufträge für Import auswählen"),
                     QStringLiteral("Geben Sie hier an, welche Inspektionen Sie importieren möchten."), {})
{
    makeProgress(Panel1, lblStatus, ProgressBar1);
}

// No focus target, so showEvent sets no focus on page 3.
QWidget* TfrmInspex3::initialFocus() const { return nullptr; }

void TfrmInspex3::pageShown() { lblStatus->clear(); }

TfrmInspex4::TfrmInspex4(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("4"), 4, QStringLiteral("Angaben zum Auftrag"),
                     QStringLiteral("Diese Angaben werden zum Auftrag in KAVENO mit abgespeichert."), {})
{
}

// The badge shows 5 although the page is named "4a"; "Weiter >" sits at x 271.
TfrmInspex4a::TfrmInspex4a(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("4a"), 5, QStringLiteral("Foto / Video-Ablage"),
                     QStringLiteral("Definieren Sie hier den Hauptpfad Ihrer Ablage-Struktur."), buttonsNextX(271))
{
}

void TfrmInspex4a::pageShown()
{
    // Decided at every showing from the current settings: with compareWithGisData the caption is
    // "Weiter >", without it "Import!".
    btnNext->setText(wizard().settings().compareWithGisData ? QStringLiteral("Weiter >") : QStringLiteral("Import!"));
}
