/*
 * Implements the import wizard: the constructor builds every window in a fixed order, then sets
 * the shared pointers, the app-wide key filter and the transfer link. Pages call goNext, goBack,
 * cancel and finish, which follow fixed page maps. loadSettings and saveSettings share one
 * settings file name, resolved on first use. The free trace and progress callbacks reach the
 * wizard through s_current, which the constructor sets and the destructor clears. The destructor
 * also drops the callbacks, but only while they still point to this file's functions.
 */
#include "importwizard/ui/inspexwizard.h"

#include "foundation/debugmessages.h"
#include "foundation/frmlog.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "foundation/windowsfunc.h"
#include "importwizard/ui/frmcustomdlg.h"
#include "importwizard/ui/frminspexpages.h"
#include "importwizard/ui/frminspexwindows.h"
#include "widgets/frmlogwindow.h"
#include "widgets/windowplacement.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#ifndef INSPEX_FILE_VERSION
#error "INSPEX_FILE_VERSION comes from the build (the project version)"
#endif

namespace {

// Module name under which the wizard's own log lines and errors are written.
const QString kModule = QStringLiteral("Inspex");
// Set by the constructor, read by frmInspex1_onProgress and current(); the destructor resets it
// only if it still points to that wizard.
InspexWizard* s_current = nullptr;

// A page's progress bar and status label take the new state and the page repaints, when it is
// visible and the state differs.
bool updatePageProgress(QWidget* page, QProgressBar* bar, QLabel* label, int percent, const QString& text)
{
    // A hidden page returns false, so the caller can try the next page; showProgress relies on
    // this to choose between page 1 and page 3.
    if (!page || !page->isVisible())
        return false;
    // Unchanged values skip the synchronous repaint, which keeps repeated identical progress calls
    // cheap.
    if (bar->value() != percent || label->text() != text) {
        bar->setValue(percent);
        label->setText(text);
        page->repaint();
    }
    return true;
}

} // namespace

// The macro comes from the build; the #error above stops a build that lacks it.
QString frmInspex6_getFileVersion() { return QStringLiteral(INSPEX_FILE_VERSION); }

void frmInspex1_onTraceMessage(const QString& moduleName, int msgLevel, const QString& msgStr)
{
    frmLog_routeTraceMessage(moduleName, msgLevel, msgStr);
    // Let the windows repaint and take clicks, but not after every one of thousands of lines.
    static QElapsedTimer sinceLastPump;
    // An invalid timer means the first call always pumps; after that, pumps are at least
    // kInspexPumpIntervalMs (30) apart. For example, 1000 lines arriving over 90 ms pump about
    // four times, not 1000.
    if (!sinceLastPump.isValid() || sinceLastPump.elapsed() >= kInspexPumpIntervalMs) {
        windowsFunc_processMessages();
        sinceLastPump.start();
    }
}

void frmInspex1_onProgress(int percent, const QString& statusText)
{
    // With no wizard alive, the progress report is dropped.
    if (InspexWizard* wizard = InspexWizard::current())
        wizard->showProgress(percent, statusText);
}

// ---- creation -----------------------------------------------------------------------------------------

InspexWizard* InspexWizard::current() { return s_current; }

// Builds the window with a reference to the wizard and gives ownership to m_windows, so the raw
// pointer returned stays valid until the destructor. It also appends the class name to
// m_creationOrder.
template <typename T>
T* InspexWizard::create(const char* className)
{
    auto window = std::make_unique<T>(*this);
    T* result = window.get();
    m_windows.push_back(std::move(window));
    m_creationOrder << QString::fromLatin1(className);
    return result;
}

InspexWizard::InspexWizard(const AppEnv& env, InspexWizardWindows windows)
    : m_env(env), m_windowFactories(std::move(windows))
{
    // Set before any window exists, so current() already answers while the windows are being
    // constructed.
    s_current = this;
    m_context.extendedEdition = m_env.extendedEdition;
    m_context.userName = m_env.userName;

    m_page1 = create<TfrmInspex1>("TfrmInspex1");
    windowSettings_setMainWindow(m_page1);
    // The log window is not put into m_windows; only its name is recorded in the creation order.
    m_log = frmLog_createWindow();
    m_creationOrder << QStringLiteral("TfrmLog");
    m_page2 = create<TfrmInspex2>("TfrmInspex2");
    m_page3 = create<TfrmInspex3>("TfrmInspex3");
    m_page5a = create<TfrmInspex5a>("TfrmInspex5a");
    m_page6 = create<TfrmInspex6>("TfrmInspex6");
    m_page4 = create<TfrmInspex4>("TfrmInspex4");
    m_page4b = create<TfrmInspex4b>("TfrmInspex4b");
    m_page5 = create<TfrmInspex5>("TfrmInspex5");
    {
        // Built without a wizard reference. It is also the default pipe-assignment answerer until
        // setPipeAssignmentDialog replaces it.
        auto dialog = std::make_unique<TfrmInspexPipeSelect>();
        m_pipeSelect = dialog.get();
        m_pipeDialog = m_pipeSelect;
        m_windows.push_back(std::move(dialog));
        m_creationOrder << QStringLiteral("TfrmInspexPipeSelect");
    }
    m_page4a = create<TfrmInspex4a>("TfrmInspex4a");
    {
        auto printOut = std::make_unique<TfrmPrintOut>();
        m_printOut = printOut.get();
        m_windows.push_back(std::move(printOut));
        m_creationOrder << QStringLiteral("TfrmPrintOut");
        auto jpgSet = std::make_unique<TfrmPrintOutJpgSet>();
        m_printOutJpgSet = jpgSet.get();
        m_windows.push_back(std::move(jpgSet));
        m_creationOrder << QStringLiteral("TfrmPrintOutJpgSet");
        m_printOut->setImageSizeDialog(m_printOutJpgSet);
        // The lambda captures the raw pointer; this is valid because the print-out window lives in
        // m_windows for the wizard's whole lifetime.
        m_printOut->askSeriesFromObjects = [printOut = m_printOut](SeriesFromObjectsRequest& request) {
            return customDlg_askSeriesFromObjects(printOut->geoSetP(), request);
        };
    }
    // Each factory is optional; an empty one leaves the pointer null and adds no name to the
    // creation order.
    if (m_windowFactories.splash) {
        m_splash = m_windowFactories.splash();
        m_creationOrder << QStringLiteral("TfrmSplashScreen");
    }
    if (m_windowFactories.customDialog) {
        m_customDialog = m_windowFactories.customDialog();
        m_creationOrder << QStringLiteral("TfrmCustomDlg");
    }

    // The import context points into page 2's geo set, so it is only valid while m_page2 exists.
    m_context.transfer = &m_page2->geoSet;
    // Key preview for every window of the application; the destructor removes it first, before any
    // window is destroyed.
    qApp->installEventFilter(this);
}

InspexWizard::~InspexWizard()
{
    qApp->removeEventFilter(this);
    // Callbacks that something else installed in the meantime are left untouched.
    if (debugMessage_messageCallback() == frmInspex1_onTraceMessage)
        debugMessage_setMessageCallback(nullptr);
    if (debugMessage_progressCallback() == frmInspex1_onProgress)
        debugMessage_setProgressCallback(nullptr);
    if (windowSettings_mainWindow() == m_page1)
        windowSettings_setMainWindow(nullptr);
    m_customDialog.reset();
    m_splash.reset();
    // pop_back destroys the windows in reverse creation order, so page 1 goes last. The custom
    // dialog and the splash go before all of them.
    while (!m_windows.empty())
        m_windows.pop_back();
    if (s_current == this)
        s_current = nullptr;
}

void InspexWizard::start() { m_page1->show(); }

QList<TfrmInspexPage*> InspexWizard::pages() const
{
    // The order matches nextPageOf: 4a comes before 4b and 5 before 5a.
    return {m_page1, m_page2, m_page3, m_page4, m_page4a, m_page4b, m_page5, m_page5a, m_page6};
}

TGeoSet& InspexWizard::transferGeoSet() { return m_page2->geoSet; }

// ---- navigation ---------------------------------------------------------------------------------------

TfrmInspexPage* InspexWizard::nextPageOf(const TfrmInspexPage* page) const
{
    if (page == m_page1) return m_page2;
    if (page == m_page2) return m_page3;
    if (page == m_page3) return m_page4;
    if (page == m_page4) return m_page4a;
    // With compareWithGisData true, 4a leads to 4b and then 5; with it false, 4a goes straight to
    // 5. Back from 4b still returns to 4a.
    if (page == m_page4a) return m_settings.compareWithGisData ? static_cast<TfrmInspexPage*>(m_page4b) : m_page5;
    if (page == m_page4b) return m_page5;
    if (page == m_page5) return m_page5a;
    if (page == m_page5a) return m_page6;
    return nullptr;
}

TfrmInspexPage* InspexWizard::backPageOf(const TfrmInspexPage* page) const
{
    if (page == m_page2) return m_page1;
    if (page == m_page3) return m_page2;
    if (page == m_page4) return m_page3;
    if (page == m_page4a) return m_page4;
    if (page == m_page4b) return m_page4a;
    // Pages 1, 5, 5a and 6 have no back target.
    return nullptr;
}

void InspexWizard::goNext(TfrmInspexPage* from)
{
    TfrmInspexPage* next = nextPageOf(from);
    // Once exit has begun, navigation does nothing.
    if (!next || m_exiting)
        return;
    // Page 3 is the exception: it is hidden before the next page is shown, and without the extra
    // repaint.
    if (from == m_page3) {
        from->hide();
        next->show();
        return;
    }
    // The next page is on screen before this one goes.
    next->show();
    // Paints at once instead of waiting for the event loop, so the new page is drawn before the
    // old one disappears.
    next->repaint();
    from->hide();
}

void InspexWizard::goBack(TfrmInspexPage* from)
{
    TfrmInspexPage* back = backPageOf(from);
    if (!back || m_exiting)
        return;
    if (from == m_page3) {
        from->hide();
        back->show();
        return;
    }
    back->show();
    from->hide();
}

void InspexWizard::cancel() { exitProgram(0); }

void InspexWizard::finish()
{
    // The log window of a program that ends is no place to tell it (and without a log file the line
    // would be nowhere): the user's entries are not remembered, and a box says so before the end.
    QString failure;
    // The box appears only when saving fails and a reason was given; the program ends either way.
    if (!saveSettings(&failure) && !failure.isEmpty())
        windowsDialogs_showMessage(failure);
    exitProgram(0);
}

void InspexWizard::exitProgram(int code)
{
    // A second call is ignored. Without an exit hook, only the flag is set, yet navigation and the
    // splash close still stop.
    if (m_exiting)
        return;
    m_exiting = true;
    if (m_env.exitHook)
        m_env.exitHook(code);
}

// ---- settings -----------------------------------------------------------------------------------------

void InspexWizard::loadSettings()
{
    // Resolved once and kept; saveSettings reuses the same name.
    if (m_settingsFileName.isEmpty())
        m_settingsFileName = importSettings_settingsFileName(m_env.arguments, m_env.programPath, m_env.configFolder);
    m_settings = importSettings_load(m_settingsFileName);
    // Only pages 1, 2, 4 and 4a take the read settings.
    for (TfrmInspexPage* page : {static_cast<TfrmInspexPage*>(m_page1), static_cast<TfrmInspexPage*>(m_page2),
                                 static_cast<TfrmInspexPage*>(m_page4), static_cast<TfrmInspexPage*>(m_page4a)})
        page->applySettings(m_settings);

    const QFileInfo program(m_env.programPath);
    const QString folder = importSettings_logFolder(m_settings.logPath, program.absolutePath());
    // Cleared first, so a read without a log folder leaves no stale name from an earlier read.
    m_logFileName.clear();
    if (!folder.isEmpty()) {
        m_logFileName = importSettings_logFileName(folder, program.completeBaseName(), QDateTime::currentDateTime());
        frmLog_setLogFileName(m_logFileName);
        const QStringList header = importSettings_logHeaderLines(program.completeBaseName(), frmInspex6_getFileVersion(),
                                                                 m_env.userName, m_env.computerName);
        for (const QString& line : header)
            debugMessage_write(kModule, 3, line);
    }
    // A level of 0 or below leaves the log's maximum level as it was.
    if (m_settings.debugLevel > 0)
        frmLog_setMaxLevel(m_settings.debugLevel);
    // Numbers are read and shown with the separator of the settings, not of the machine's language.
    strings_setDecimalSeparator(m_settings.decimalSeparator);
    m_context.decimalSeparator = m_settings.decimalSeparator;
    m_settingsLoaded = true;
}

bool InspexWizard::saveSettings(QString* failure)
{
    if (m_settingsFileName.isEmpty())
        m_settingsFileName = importSettings_settingsFileName(m_env.arguments, m_env.programPath, m_env.configFolder);
    // Starts from the values read, so keys that the pages do not hold are written back unchanged.
    ImportSettingsRemembered values;
    values.kavenodatabase = m_settings.kavenodatabase;
    values.qualifier = m_settings.qualifier;
    values.codingsystem = m_settings.codingsystem;
    values.videopath = m_settings.videopath;
    for (TfrmInspexPage* page : {static_cast<TfrmInspexPage*>(m_page1), static_cast<TfrmInspexPage*>(m_page4),
                                 static_cast<TfrmInspexPage*>(m_page4a)})
        page->rememberSettings(values);
    return importSettings_save(m_settingsFileName, values, failure);
}

// ---- start-up -----------------------------------------------------------------------------------------

void InspexWizard::installCallbacks()
{
    // Replaces whatever callbacks were installed before.
    debugMessage_setMessageCallback(frmInspex1_onTraceMessage);
    debugMessage_setProgressCallback(frmInspex1_onProgress);
}

void InspexWizard::showSplash()
{
    if (m_splash) {
        m_splash->setProductTitle(QStringLiteral("Inspex"));
        m_splash->show();
    }
    // The wait happens even without a splash window. A splashMs of 0 or less skips it, and the
    // splash closes at once.
    if (m_env.splashMs > 0) {
        // Events go on while the splash is up: it paints and the program stays responsive.
        QEventLoop wait;
        // The timer is tied to the loop object, so quit ends exec() after splashMs.
        QTimer::singleShot(m_env.splashMs, &wait, &QEventLoop::quit);
        wait.exec();
    }
    // If exit began during the wait, the splash is not closed here; it goes when the wizard is
    // destroyed.
    if (m_splash && !m_exiting)
        m_splash->close();
}

bool InspexWizard::buildCheck()
{
    // A window title containing VORTA always passes.
    if (m_page1->windowTitle().contains(QStringLiteral("VORTA")))
        return true;
    const QString programName = QFileInfo(m_env.programPath).fileName();
    // Folded search, so "Inspex_Vorta.exe" matches. Without VORTA in the title, the message is
    // shown, exit starts and false is returned.
    if (text_indexOfFolded(programName, u"vorta") < 0)
        return true;
    windowsDialogs_showMessage(QString::fromUtf16(kInspexBuildCheckMessage));
    exitProgram(0);
    return false;
}

// Only key presses whose top-level window is a page or the pipe dialog are handled. Other windows,
// such as the log or print-out, get their keys directly.
bool InspexWizard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    bool ours = window == m_pipeSelect;
    for (const TfrmInspexPage* page : pages())
        ours = ours || window == page;
    if (!ours)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    try {
        // True from page 1's handler consumes the key; an exception is logged and the key passes
        // on.
        return m_page1->FormKeyPress(key->key(), key->modifiers());
    } catch (const std::exception& e) {
        debugMessage_writeError(kModule, QString::fromUtf8(e.what()));
        return false;
    }
}

void InspexWizard::showProgress(int percent, const QString& statusText)
{
    // Page 1 is preferred; page 3 is updated only while page 1 is hidden.
    if (updatePageProgress(m_page1, m_page1->ProgressBar1, m_page1->lblStatus, percent, statusText))
        return;
    updatePageProgress(m_page3, m_page3->ProgressBar1, m_page3->lblStatus, percent, statusText);
}
