#pragma once
// Drives the import wizard as a user would, through its real windows: clicks "Weiter >" and
// "Import!", ticks inspections in page 3's list with the keyboard, types the order data, picks the
// coding system, sets the media folder, and answers the value-mapping dialogs (real modal dialogs)
// from a callback. Used by the wizard's end-to-end test and by the offscreen demo check.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class InspexWizard;
class QTimer;
class TfrmInspexPipeSelect;
class QWidget;
class TfrmInspexPage;

// What the user enters on the way to the import.
struct WizardRunChoices {
    QStringList ticked;               // page 3: the designations to tick (empty: "Alle")
    QString orderNumber;              // page 4
    QString orderDesignation;
    QString codingSystemCode;         // page 4: the entry "code - description" picked from the list
    QString mediaFolder;              // page 4a
    bool searchFiles = true;
    bool absolutePaths = false;
    bool openFirstAnalysisRow = false; // page 4b: double-click the first inspection (pipe-assignment dialog)
};

// One value-mapping dialog as the user sees it: the greyed table, column and value, and the codes of
// the drop-down entries in their order.
struct ValueMappingPrompt {
    QString table;
    QString column;
    QString value;
    QStringList codes;
};

// The user's answer: the code of the entry to choose and "Übernehmen", or std::nullopt for "Abbrechen".
using ValueMappingAnswerFn = std::function<std::optional<QString>(const ValueMappingPrompt&)>;

class WizardDriver {
public:
    explicit WizardDriver(InspexWizard& wizard);
    ~WizardDriver();
    WizardDriver(const WizardDriver&) = delete;
    WizardDriver& operator=(const WizardDriver&) = delete;

    // Runs events until the condition holds; false after timeoutMs.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 120000);

    // Called with each page (and the first value-mapping dialog) when it is ready, e.g. for a screenshot.
    std::function<void(const QString& name, QWidget* window)> onWindow;
    // Called after page 1's "Weiter >" opened the database (the map loading's place).
    std::function<void()> afterDatabaseOpened;
    ValueMappingAnswerFn answerValueMapping;
    // Called with the pipe-assignment dialog each time it is open, its map drawn. The driver then
    // closes it with its second button; asked by the import, it first ticks "Diesen Dialog nicht mehr
    // anzeigen", so that the import asks once.
    std::function<void(TfrmInspexPipeSelect& dialog)> onPipeDialog;

    // The only visible page's name ("" when none or several).
    QString visiblePage() const;
    // From the started wizard on page 1 to the validation page 5a. False, with the reason in error(),
    // when a step does not lead where it should.
    bool runToValidation(const WizardRunChoices& choices);
    // Page 5a "Weiter >", then page 6 "Abschliessen".
    bool finish();

    const QString& error() const { return m_error; }
    int valueMappingDialogsAnswered() const { return m_answered; }
    int pipeDialogsAnswered() const { return m_pipeDialogs; }

private:
    bool fail(const QString& message);
    bool clickNext(TfrmInspexPage* page, const QString& expectedPage);
    bool tick(const QStringList& texts);
    void answerModal();
    bool answerPipeDialog();
    // Page 4b: a double click on the first inspection opens the pipe-assignment dialog.
    bool openPipeDialogFromAnalysis();

    InspexWizard& m_wizard;
    QString m_error;
    QTimer* m_modalWatch = nullptr;
    int m_answered = 0;
    int m_pipeDialogs = 0;
};
