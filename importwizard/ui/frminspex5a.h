#pragma once
// Page 5a shows the validation list that the import collected and saves it as a text file; page 6
// ends the run, writing the remembered settings back.

#include "importwizard/ui/frminspexpage.h"

#include <QStringList>

class QToolButton;

// Writes the lines to fileName exactly as named (no extension added), in Windows-1252 with every line
// ended by CR LF, replacing an existing file. False and error set when the file cannot be written.
bool frmInspex5a_saveValidation(const QString& fileName, const QStringList& lines, QString* error = nullptr);

class TfrmInspex5a : public TfrmInspexPage {
public:
    explicit TfrmInspex5a(InspexWizard& wizard);

    QPlainTextEdit* memoValidation;  // the validation list, read-only
    QToolButton* btnSave;            // "Validierungs-Infos speichern"

    // Appends lines to the validation list.
    void appendLines(const QStringList& lines);
    QStringList lines() const;
    // The save button: asks for a file name and writes the list to it.
    void saveClicked();

    QWidget* initialFocus() const override;

private:
    // The first line of the list is a warning of the import (it begins with kInspex5aWarningPrefix).
    bool startsWithWarning() const;
};

class TfrmInspex6 : public TfrmInspexPage {
public:
    explicit TfrmInspex6(InspexWizard& wizard);
    // "Abschliessen": write the settings back and end the program with exit code 0.
    void nextClicked() override;
    // The heading and the text say whether the import run went through; after a run that failed or
    // was stopped they point to the validation list.
    void pageShown() override;
};

// How the import's warnings begin in the validation list.
inline constexpr char16_t kInspex5aWarningPrefix[] = u"WARNUNG:";

// The texts of page 6: after a run that went through to its summary, and after one that did not.
inline constexpr char16_t kInspex6Completed[] = u"Import ist abgeschlossen.";
inline constexpr char16_t kInspex6CompletedText[] =
    u"Der Import ist abgeschlossen. Sie können nun im Zustandsdialog von KAVENO DRN die Schäden auf die Haltungen "
    u"platzieren lassen.";
inline constexpr char16_t kInspex6NotCompleted[] = u"Import ist nicht abgeschlossen.";
inline constexpr char16_t kInspex6FailedText[] =
    u"Der Import ist wegen eines Fehlers nicht abgeschlossen. Was gespeichert ist und was fehlt, steht in der "
    u"Validierungsliste der Seite \"Daten-Validierung\".";
inline constexpr char16_t kInspex6StoppedText[] =
    u"Der Import wurde vorzeitig beendet und ist nicht abgeschlossen. Was gespeichert ist und was fehlt, steht in "
    u"der Validierungsliste der Seite \"Daten-Validierung\".";
