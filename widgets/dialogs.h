#pragma once
// The standard dialogs with real windows (the dialog service of foundation/windowsdialogs.h).
// Message dialogs get their title and button captions in the user-interface language; confirmations
// stay on top of the other windows. File dialogs are Qt's own (not the desktop's), so that they behave
// the same everywhere; file names are not limited in length.

#include <QString>

#include "foundation/windowsdialogs.h"

class QDialog;
class QMessageBox;
class QWidget;

class QtDialogService : public DialogService {
public:
    int askYesNo(const QString& msg, bool withCancel, bool defaultNo) override;
    void showMessage(const QString& msg) override;
    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool openFileDialog(void* owner, const QString& ext, const QString& filter, const QString& initialDir,
                        const QString& title, QString& fileName) override;
    bool saveFileDialog(void* owner, const QString& defaultExt, const QString& filter, const QString& initialDir,
                        const QString& title, QString& fileName) override;
    bool browseForFolder(void* owner, QString& folder, const QString& title, quint32 flags) override;
};

// Sets the title (the title table, in the user-interface language) and the button captions (the
// button table) of a message or input dialog.
void windowsDialogs_translateDialog(QWidget* form);
// Makes the dialog stay on top (without moving, sizing or activating it) and shows it modally;
// the result of exec().
int windowsDialogs_showTopmostModal(QDialog* form);

// The confirmation dialog as askYesNo shows it (Yes default, No with defaultNo; Cancel with
// withCancel; Escape answers Cancel, or No without Cancel), translated. The caller owns it.
QMessageBox* windowsDialogs_createYesNoDialog(const QString& msg, bool withCancel, bool defaultNo = false);
// The modal result of a finished confirmation dialog: mrYes, mrNo or mrCancel.
int windowsDialogs_yesNoResult(const QMessageBox* box, int execResult, bool withCancel);
// The input box as inputQuery shows it, translated. Children: "Prompt" (label), "Edit" (line edit,
// at most 255 characters, all selected), "OKButton", "CancelButton". The caller owns it.
QDialog* windowsDialogs_createInputQueryDialog(const QString& caption, const QString& prompt, const QString& value);
