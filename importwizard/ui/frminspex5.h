#pragma once
// Page 5, the import: as soon as the page is shown its timer runs the import of the selected
// inspections into the target database, with the status label and the progress bar showing how far
// it is and every button disabled. A run that ends moves on to the validation page; a run that finds
// a target table missing writes nothing and leaves only "Abbruch", as does a run that an exception
// ended (the log window tells it).

#include "importwizard/ui/frminspexpage.h"

#include <functional>

class ImportRun;
class QLabel;
class QProgressBar;
class QTimer;

class TfrmInspex5 : public TfrmInspexPage {
public:
    explicit TfrmInspex5(InspexWizard& wizard);

    static constexpr int kRunIntervalMs = 100;

    QLabel* lblStatus;
    QProgressBar* ProgressBar1;
    QTimer* Timer1;             // one shot, started by every show

    // Called when a run has ended, with its result (after the validation page is shown for a run
    // that ended there).
    std::function<void(bool ok)> importFinished;
    // Rows written per save of the edit session (the save rule's threshold).
    int saveThreshold = 5000;

    // The run (the timer's handler).
    void runImport();
    QWidget* initialFocus() const override;
    void pageShown() override;
    // The end of a run: show the validation page, hide this one.
    void finishImport();
    // The end of a run that an exception ended (reported through the trace facility): only
    // "Abbruch" is left.
    void importBroken();

    // True while the import runs.
    bool isImporting() const { return m_run != nullptr; }

protected:
    // Closing the page while the import runs asks whether to stop it; the run then ends after the
    // inspection it is writing and the validation page says what was saved. The page stays until
    // then.
    void closeEvent(QCloseEvent* event) override;

private:
    ImportRun* m_run = nullptr;
};

// The question put when the import page is closed during the import.
inline constexpr char16_t kInspex5StopQuestion[] =
    u"Der Import läuft noch. Soll er abgebrochen werden?\n\nBereits gespeicherte Teile bleiben erhalten, die "
    u"Objekte seit dem letzten Speichern werden verworfen.";
