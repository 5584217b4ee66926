#pragma once
// Page 1 of the wizard: the target geodatabase. Its "Weiter >" opens the workspace, reads the
// definitions and the three lookup lists into the wizard and, with the comparison with GIS data on,
// loads the map of the pipe-assignment dialog.

#include "foundation/stringlist.h"
#include "importwizard/ui/frminspexpage.h"
#include "platform/gdb/gdb.h"

#include <functional>

class QLineEdit;
class QProgressBar;
class QTimer;

class TfrmInspex1 : public TfrmInspexPage {
public:
    explicit TfrmInspex1(InspexWizard& wizard);

    QLabel* lblDatabase;       // "Datenbank:"
    QLineEdit* edtDatabase;    // database path
    QPushButton* btnDatabase;  // "...": the database file chooser
    QLabel* lblQualifier;      // "Qualifier:", only for ".sde" connections
    QLineEdit* edtQualifier;   // 145 pixels wide
    QLabel* lblStatus;         // hidden until "Weiter >" is pressed; wraps a long text upwards
    QProgressBar* ProgressBar1;
    static constexpr int kStatusLineHeight = 16;
    static constexpr int kStatusGap = 3;  // between the status and the progress bar
    // "Nicht mehr warten": shown while the open waits for the save of another program, and stops the
    // wait (the database then opens for reading only, and the page says why it cannot take the import).
    QPushButton* btnStopWaiting;
    QTimer* tmrStartup;        // 100 ms, single shot, enabled by every show

    static constexpr int kStartupIntervalMs = 100;

    // Opens the workspace of a path (the geodatabase layer's open; tests put their own here). A null
    // workspace comes with the reason the open failed; note tells what the open did to the
    // geodatabase first (an import that was ended during a chunk left it behind), '' when nothing.
    std::function<gdb::Workspace(const QString& path, QString& reason, QString& note)> openWorkspace;

    // The start-up sequence of the program (the timer's handler): version in the caption, splash,
    // settings, qualifier visibility, caption suffix and build check. Runs once per run; later
    // firings only stop the timer.
    void tmrStartupTimer();
    bool startupDone() const { return m_startupDone; }

    // The key handler every page and the pipe-assignment dialog pass their keys to: Ctrl+Shift+S or
    // Ctrl+Shift+3 switches debug mode. True when the key was taken.
    bool FormKeyPress(int key, Qt::KeyboardModifiers modifiers);

    // Shows the qualifier label and field only when the path, lower-cased, ends in ".sde".
    void updateQualifierVisibility();
    // True when the path names an enterprise connection (ends in ".sde", any capitals).
    bool isEnterpriseConnection() const;
    // The qualifier as it applies: the field's text for an enterprise connection, else '' (a
    // qualifier left in the settings must not break a file geodatabase, where nobody can see it).
    QString effectiveQualifier() const;
    // The prefix in front of the table names: the qualifier and "." (dbo and dbo. give dbo.).
    QString tablePrefix() const;

    // "...": the file chooser, then the ".gdbtable" rewrite and the qualifier's visibility.
    void btnDatabaseClick();

    QWidget* initialFocus() const override;
    void pageShown() override;
    void applySettings(const ImportSettings& settings) override;
    void rememberSettings(ImportSettingsRemembered& values) const override;
    // "Weiter >": opens the database and reads it; page 2 follows on success.
    void nextClicked() override;

protected:
    // Escape while the open waits for the save of another program: stops the wait.
    void keyPressEvent(QKeyEvent* event) override;
    // Ends the program; also ends a wait for the save of another program.
    void closeEvent(QCloseEvent* event) override;

private:
    // The steps between the path check and the map; false when the user stays on the page.
    bool openDatabase();
    void setStatus(const QString& text);
    // The open's wait for the save of another program (gdb::SaveWaitHook): shows whose save and how
    // long, lets the window's events run for a moment, and tells whether to wait on.
    bool saveWaitShown(const gdb::SaveWait& wait);

    bool m_startupDone = false;
    bool m_startupRunning = false;
    bool m_stopWaiting = false;
};

// The path with a chosen ".gdbtable" file replaced by the folder holding it, without trailing
// separators (the file geodatabase folder); any other path as it is.
QString frmInspex1_databasePathOf(const QString& path);

// `frmInspex1_readLookupTable`: one line code=description per row of the table (a missing column or
// a null value gives empty text). Never fails: an unknown table gives an empty list.
TStringList frmInspex1_readLookupTable(const gdb::Workspace& workspace, const QString& tableName);

// The rows of a table as name=value lines of two columns; false when the table does not open.
bool frmInspex1_readNameValueTable(const gdb::Workspace& workspace, const QString& tableName,
                                   const QString& nameColumn, const QString& valueColumn, TStringList& lines);

// The texts of page 1.
inline constexpr char16_t kInspex1FileFilter[] =
    u"DRN Datenbank (*.mdb;*.sde;*.gdbtable)|*.mdb;*.sde;*.gdbtable|ArcGIS DB (*.mdb;*.sde;*.gdbtable)|*.mdb;*.sde;*.gdbtable|";
inline constexpr char16_t kInspexFileNotFound[] = u"Datei \"%1\" nicht gefunden.";
inline constexpr char16_t kInspex1CannotOpen[] = u"Datei \"%1\" kann nicht geöffnet werden.";
// Follows kInspex1CannotOpen for a database that opens but cannot take the import.
inline constexpr char16_t kInspex1CannotEdit[] = u"Die Datenbank kann nicht bearbeitet werden: %1";
// While the open waits for the save of another program: its computer, its lock file, the seconds waited
// and the most it waits.
inline constexpr char16_t kInspex1WaitingForSave[] =
    u"Warte auf das Ende des Speicherns auf dem Computer \"%1\" (Sperrdatei \"%2\"): %3 von %4 Sekunden";
inline constexpr char16_t kInspex1StopWaiting[] = u"Nicht mehr warten";
// How long the page lets each look of the wait last (its events run in between).
inline constexpr int kInspex1SaveWaitPauseMs = 50;
inline constexpr char16_t kInspex1NoStructure[] = u"DRN-DB-Struktur nicht gefunden. Bitte prüfen Sie die Datenbank.";
inline constexpr char16_t kInspex1NoStructureQualifier[] =
    u"DRN-DB-Struktur nicht gefunden. Bitte prüfen Sie die Datenbankverbindung und den Qualifier.";

// The status label and progress bar of pages 1 and 3, below the page's fields, hidden.
void frmInspex_makeProgress(QWidget* panel, QLabel*& label, QProgressBar*& bar);
