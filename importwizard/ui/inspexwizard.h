#pragma once
// The import wizard as a whole: creates its windows in the program's order, holds what the pages
// share (the transfer data, the selection, the settings, the order data and the import context),
// moves between the pages, reads and writes the settings file, and routes the trace and progress
// messages of every subsystem to the log window and the pages.
//
// One wizard exists at a time (the callbacks reach it through a process-wide pointer).

#include "foundation/stringlist.h"
#include "importwizard/engine/importrun.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/engine/transferselection.h"
#include "foundation/stringlist.h"
#include "importwizard/ui/appenv.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TfrmInspexPage;
class TfrmInspex1;
class TfrmInspex2;
class TfrmInspex3;
class TfrmInspex4;
class TfrmInspex4a;
class TfrmInspex4b;
class TfrmInspex5;
class TfrmInspex5a;
class TfrmInspex6;
class TfrmInspexPipeSelect;
class TfrmPrintOut;
class TfrmPrintOutJpgSet;
class TfrmLog;
class PipeAssignmentDialog;
struct TGeoSet;

// The choices of the media folder page that the import uses.
struct InspexMediaChoices {
    QString root;               // the media folder
    bool searchFiles = true;    // "Dateien im Verzeichnis suchen"
    bool absolutePaths = false; // "Absolute Pfade speichern"
};

// The splash screen as the start-up sequence uses it.
class SplashWindow {
public:
    virtual ~SplashWindow() = default;
    virtual void setProductTitle(const QString& title) = 0;
    virtual void show() = 0;
    virtual void close() = 0;
};

// The windows that the wizard does not make itself: the splash screen and the run-time built dialog.
// A missing factory means the program runs without that window.
struct InspexWizardWindows {
    std::function<std::unique_ptr<SplashWindow>()> splash;
    std::function<std::unique_ptr<QWidget>()> customDialog;
};

class InspexWizard : public QObject {
public:
    explicit InspexWizard(const AppEnv& env, InspexWizardWindows windows = {});
    ~InspexWizard() override;
    InspexWizard(const InspexWizard&) = delete;
    InspexWizard& operator=(const InspexWizard&) = delete;

    // The running wizard (nullptr: none).
    static InspexWizard* current();

    // Shows page 1, the main window; its show handler starts everything else.
    void start();

    const AppEnv& env() const { return m_env; }
    bool extendedEdition() const { return m_env.extendedEdition; }

    // ---- windows ------------------------------------------------------------------------------------
    TfrmInspex1* page1() const { return m_page1; }
    TfrmInspex2* page2() const { return m_page2; }
    TfrmInspex3* page3() const { return m_page3; }
    TfrmInspex4* page4() const { return m_page4; }
    TfrmInspex4a* page4a() const { return m_page4a; }
    TfrmInspex4b* page4b() const { return m_page4b; }
    TfrmInspex5* page5() const { return m_page5; }
    TfrmInspex5a* page5a() const { return m_page5a; }
    TfrmInspex6* page6() const { return m_page6; }
    TfrmInspexPipeSelect* pipeSelect() const { return m_pipeSelect; }
    TfrmPrintOut* printOut() const { return m_printOut; }
    TfrmPrintOutJpgSet* printOutJpgSet() const { return m_printOutJpgSet; }
    TfrmLog* logWindow() const { return m_log; }
    SplashWindow* splash() const { return m_splash.get(); }
    QWidget* customDialog() const { return m_customDialog.get(); }
    // The pages in the order the user meets them.
    QList<TfrmInspexPage*> pages() const;
    // The class names of the windows in the order they were created.
    const QStringList& creationOrder() const { return m_creationOrder; }

    // ---- shared state -------------------------------------------------------------------------------
    // The loaded transfer file (page 2's geo set).
    TGeoSet& transferGeoSet();
    // The inspections as page 3 lists them, and the ticked ones (element indexes).
    QList<TransferInspectionItem>& inspectionItems() { return m_inspectionItems; }
    QSet<int>& selection() { return m_selection; }
    // The settings as last read (the globals of the settings file: comparison switch, where clauses,
    // pipe-name column, log).
    ImportSettings& settings() { return m_settings; }
    const QString& settingsFileName() const { return m_settingsFileName; }
    // The order data of pages 2, 4 and 4a.
    ImportOrderData& orderData() { return m_context.order; }
    // What the import works on and produces (page 1 puts the open workspace and the qualifier here).
    ImportContext& importContext() { return m_context; }
    // What page 1 read from the target database: the definitions (name=value lines of
    // KVDRN_DEFINITION; page 4a sets "inspectionvideo_folder" in it) and the code=description lines
    // of the coding systems, profile types and materials.
    TStringList& definitions() { return m_definitions; }
    TStringList& lookupCodingsystem() { return m_lookupCodingsystem; }
    TStringList& lookupProfiltyp() { return m_lookupProfiltyp; }
    TStringList& lookupMaterial() { return m_lookupMaterial; }
    // The media folder page's choices.
    InspexMediaChoices& mediaChoices() { return m_mediaChoices; }
    // The pipe-assignment question of the analysis page and the import: the map dialog, unless another
    // answerer is set (nullptr: never asked). The caller keeps ownership of one it sets.
    PipeAssignmentDialog* pipeAssignmentDialog() const { return m_pipeDialog; }
    void setPipeAssignmentDialog(PipeAssignmentDialog* dialog) { m_pipeDialog = dialog; }

    // ---- navigation ---------------------------------------------------------------------------------
    // The page "Weiter >" leads to (page 4a: 4b with the comparison with GIS data, else 5); nullptr
    // after the last page.
    TfrmInspexPage* nextPageOf(const TfrmInspexPage* page) const;
    // The page "< Zurück" leads to; nullptr on pages without one.
    TfrmInspexPage* backPageOf(const TfrmInspexPage* page) const;
    // Shows the following page, repaints it, hides this one.
    void goNext(TfrmInspexPage* from);
    void goBack(TfrmInspexPage* from);
    // "Abbruch": ends the program with exit code 0, nothing saved.
    void cancel();
    // "Abschliessen": writes the settings back, then ends the program with exit code 0.
    void finish();
    // Ends the program through the environment's exit hook; the wizard does nothing after it.
    void exitProgram(int code);
    bool isExiting() const { return m_exiting; }

    // ---- settings -----------------------------------------------------------------------------------
    // `frmInspex1_loadSettings`: reads the settings file into the wizard and the fields of pages 1, 2,
    // 4 and 4a, and sets up the log.
    void loadSettings();
    bool settingsLoaded() const { return m_settingsLoaded; }
    // `frmInspex1_saveSettings`: writes the four remembered keys back (the read values, with what
    // pages 1, 4 and 4a hold now). A failure is put into failure (when given) as the user reads it.
    bool saveSettings(QString* failure = nullptr);
    // The log file set up by the last read ('' when none).
    const QString& logFileName() const { return m_logFileName; }

    // ---- start-up -----------------------------------------------------------------------------------
    // Installs the trace and progress callbacks (every time page 1 is shown).
    void installCallbacks();
    // Shows the splash screen, waits the splash time while events run, closes it.
    void showSplash();
    // The build check: true when the program may go on. A standard-edition program whose file name
    // holds "vorta" (any case) says "Error Compilation: no VORTA integration!" and ends with code 0.
    bool buildCheck();

    // Key preview: the wizard's windows hand their key presses to page 1's key handler first.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The progress callback's work: page 1 or page 3, whichever is visible.
    void showProgress(int percent, const QString& statusText);

private:
    template <typename T>
    T* create(const char* className);

    AppEnv m_env;
    InspexWizardWindows m_windowFactories;
    std::vector<std::unique_ptr<QWidget>> m_windows; // in creation order, destroyed in reverse
    QStringList m_creationOrder;
    TfrmInspex1* m_page1 = nullptr;
    TfrmInspex2* m_page2 = nullptr;
    TfrmInspex3* m_page3 = nullptr;
    TfrmInspex4* m_page4 = nullptr;
    TfrmInspex4a* m_page4a = nullptr;
    TfrmInspex4b* m_page4b = nullptr;
    TfrmInspex5* m_page5 = nullptr;
    TfrmInspex5a* m_page5a = nullptr;
    TfrmInspex6* m_page6 = nullptr;
    TfrmInspexPipeSelect* m_pipeSelect = nullptr;
    TfrmPrintOut* m_printOut = nullptr;
    TfrmPrintOutJpgSet* m_printOutJpgSet = nullptr;
    TfrmLog* m_log = nullptr;
    std::unique_ptr<SplashWindow> m_splash;
    std::unique_ptr<QWidget> m_customDialog;

    QList<TransferInspectionItem> m_inspectionItems;
    QSet<int> m_selection;
    ImportSettings m_settings;
    QString m_settingsFileName;
    bool m_settingsLoaded = false;
    QString m_logFileName;
    ImportContext m_context;
    TStringList m_definitions;
    TStringList m_lookupCodingsystem;
    TStringList m_lookupProfiltyp;
    TStringList m_lookupMaterial;
    InspexMediaChoices m_mediaChoices;
    PipeAssignmentDialog* m_pipeDialog = nullptr;
    bool m_exiting = false;
};

// The running program's file version, major.minor.release.build (from the build's project version).
QString frmInspex6_getFileVersion();

// The trace-message callback: the log window's routing (level 0 to window and file; higher levels to
// the window only in debug mode, else bare to the file), then pending events run (at most every
// kInspexPumpIntervalMs, so that a flood of trace lines does not spend its time repainting).
void frmInspex1_onTraceMessage(const QString& moduleName, int msgLevel, const QString& msgStr);
// The progress callback: page 1's or page 3's progress bar and status label, whichever is visible.
void frmInspex1_onProgress(int percent, const QString& statusText);
inline constexpr int kInspexPumpIntervalMs = 30;

// The texts of the frame.
inline constexpr char16_t kInspexCaption[] = u"KAVENO - Inspex";
inline constexpr char16_t kInspexBuildCheckMessage[] = u"Error Compilation: no VORTA integration!";
