#pragma once
// The standard modal dialogs: a Yes/No(/Cancel) confirmation, a message box, a one-line input box,
// file open and save dialogs and a folder browser. Engine code asks through the functions below; they
// go to the installed dialog service (the user interface installs the one with real windows, tests a
// scripted one). Without a service nothing is shown and every dialog counts as cancelled.
//
// Also here: the texts the dialogs carry (title and button captions in the user-interface language),
// the conversion of "description|mask" filters, and the layout arithmetic of the input box, so that
// they can be checked without a display.

#include <QRect>
#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

// Modal results.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class DialogService {
public:
    virtual ~DialogService() = default;
    // Confirmation (question) with Yes and No, and Cancel when withCancel: mrYes, mrNo or mrCancel.
    // Yes is the default button (Enter answers it), No with defaultNo.
    virtual int askYesNo(const QString& msg, bool withCancel, bool defaultNo) = 0;
    // A message box with an OK button; returns when it is closed.
    virtual void showMessage(const QString& msg) = 0;
    // True and value = the entered text when confirmed with OK; value unchanged otherwise.
    virtual bool inputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
    // owner: the window the dialog belongs to (a window of the user interface), may be nullptr.
    virtual bool openFileDialog(void* owner, const QString& ext, const QString& filter, const QString& initialDir,
                                const QString& title, QString& fileName) = 0;
    virtual bool saveFileDialog(void* owner, const QString& defaultExt, const QString& filter,
                                const QString& initialDir, const QString& title, QString& fileName) = 0;
    virtual bool browseForFolder(void* owner, QString& folder, const QString& title, quint32 flags) = 0;
};

// A dialog service for tests: records every request and answers from a queue. An empty queue answers
// as the user who cancels (askYesNo: mrCancel with Cancel, else mrNo).
class ScriptedDialogService : public DialogService {
public:
    enum class Kind { YesNo, Message, Input, OpenFile, SaveFile, Folder };
    struct Request {
        Kind kind;
        QString text;    // message, prompt; for file dialogs the filter
        QString title;   // caption or title
        QString value;   // the preset value, file name or folder
        QString extra;   // ext / defaultExt; initial folder appended after "|"
        bool withCancel = false;
        quint32 flags = 0;
        bool defaultNo = false;   // askYesNo: No is the default button
    };
    struct Answer {
        bool accept = false;
        int result = mrCancel; // for askYesNo
        QString text;          // the text, file or folder chosen
    };

    std::vector<Request> requests;
    std::deque<Answer> answers;

    void answerYesNo(int result) { answers.push_back({true, result, {}}); }
    void answerText(const QString& text) { answers.push_back({true, mrOk, text}); }
    void answerCancel() { answers.push_back({false, mrCancel, {}}); }
    bool hasRequest(Kind kind, const QString& text) const;
    // The texts of the requests of one kind, in the order they came.
    QStringList texts(Kind kind) const;

    int askYesNo(const QString& msg, bool withCancel, bool defaultNo) override;
    void showMessage(const QString& msg) override;
    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool openFileDialog(void* owner, const QString& ext, const QString& filter, const QString& initialDir,
                        const QString& title, QString& fileName) override;
    bool saveFileDialog(void* owner, const QString& defaultExt, const QString& filter, const QString& initialDir,
                        const QString& title, QString& fileName) override;
    bool browseForFolder(void* owner, QString& folder, const QString& title, quint32 flags) override;

private:
    Answer next();
};

// The process dialog service; nullptr: none. The caller keeps ownership.
void windowsDialogs_setService(DialogService* service);
DialogService* windowsDialogs_service();

// Installs a service for the life of the object and puts the previous one back afterwards.
class ScopedDialogService {
public:
    explicit ScopedDialogService(DialogService* service) : m_old(windowsDialogs_service())
    {
        windowsDialogs_setService(service);
    }
    ~ScopedDialogService() { windowsDialogs_setService(m_old); }
    ScopedDialogService(const ScopedDialogService&) = delete;
    ScopedDialogService& operator=(const ScopedDialogService&) = delete;

private:
    DialogService* m_old;
};

// ---- the dialogs (through the service) -------------------------------------------------------------
int windowsDialogs_askYesNo(const QString& msg, bool withCancel, bool defaultNo = false);
void windowsDialogs_showMessage(const QString& msg);
bool windowsDialogs_inputQuery(const QString& caption, const QString& prompt, QString& value);
bool windowsDialogs_openFileDialog(void* owner, const QString& ext, const QString& filter, const QString& initialDir,
                                   const QString& title, QString& fileName);
bool windowsDialogs_saveFileDialog(void* owner, const QString& defaultExt, const QString& filter,
                                   const QString& initialDir, const QString& title, QString& fileName);
bool windowsDialogs_browseForFolder(void* owner, QString& folder, const QString& title, quint32 flags);

// ---- texts -----------------------------------------------------------------------------------------
// The user-interface language, lower-cased ("" when there is no language object).
QString windowsDialogs_languageCode();
// The title of a standard dialog in the language: "Warning"/"Warnung", "Error"/"Fehler",
// "Information"/"Informationen" and "Confirmation"/"Bestätigen" (compared with A to Z folded) become
// the title of that kind in the column of the language (de or empty: German, en: English, fr:
// French); another language or another title: unchanged. "xxxx" counts as each kind and so ends as
// the confirmation title.
QString windowsDialogs_translateTitle(const QString& title, const QString& languageCode);
// A button caption: ok, yes/ja/oui, no/nein/non, cancel/abbrechen/annuler (A to Z folded, a leading
// "&" ignored) become the texts 101 "OK", 103 "Ja", 104 "Nein" and 102 "Abbrechen"; the "&" is put
// back in front. Other captions: unchanged.
QString windowsDialogs_translateButton(const QString& caption);

// ---- file dialogs ------------------------------------------------------------------------------------
// "description|masks|description|masks..." (masks separated by ";") as name filters
// "description (mask mask)"; a description without masks gets "*". Empty pairs are skipped.
QStringList windowsDialogs_nameFilters(const QString& filter);
// The folder an open dialog starts in: initialDir (normalised, as the file system spells it) when it
// exists as a folder, else the folder part of fileName.
QString windowsDialogs_openStartFolder(const QString& initialDir, const QString& fileName);
// A default extension as the file dialog takes it (leading dots and a "*." removed).
QString windowsDialogs_defaultSuffix(const QString& defaultExt);

// ---- input box layout ---------------------------------------------------------------------------------
// a * b / c rounded to the nearest integer (halves away from zero); 0 for c == 0.
int windowsDialogs_mulDiv(int a, int b, int c);

struct InputQueryLayout {
    int clientWidth = 0;
    int clientHeight = 0;
    QRect label;   // width: the maximum width of the wrapped prompt
    QRect edit;
    QRect okButton;
    QRect cancelButton;
};
// The geometry of the input box from the average character width cx, the character height cy, the
// height of the wrapped prompt and the height of an edit box.
InputQueryLayout windowsDialogs_inputQueryLayout(int cx, int cy, int labelHeight, int editHeight);
constexpr int kInputQueryMaxLength = 255;

void windowsDialogs_initialize();
