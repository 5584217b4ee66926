#pragma once
// The standard dialogs with real windows (the dialog service of foundation/windowsdialogs.h).
// Message dialogs get their title and button captions in the user-interface language; confirmations
// stay on top of the other windows. A message is shown whole within the screen: in a message box when
// the box fits on the screen with the frame a window manager puts around it, else in a dialog that
// fits and scrolls; its frame is brought within the screen once it is shown. File dialogs are Qt's own
// (not the desktop's), so that they behave the same everywhere; file names are not limited in length.

#include <QMargins>
#include <QPoint>
#include <QRect>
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

// The frame and title bar a window manager is taken to put around a dialog before it is shown (its
// frame is not known until then), when no framed window of the program is on screen to go by: 12
// pixels at the sides and the bottom, 48 at the top.
QMargins windowsDialogs_assumedFrame();
// The frame expected around a dialog about to be shown: that of a framed window of the program on
// screen, not minimised, maximised or full-screen (the window manager frames the program's windows
// alike), else windowsDialogs_assumedFrame().
QMargins windowsDialogs_expectedFrame();
// Where a window's frame goes so that it lies within the area, moved as little as may be; a frame
// larger than the area keeps its top-left corner (and with it the title bar) in the area.
QPoint windowsDialogs_framePositionWithin(const QRect& frame, const QRect& area);
// Brings a shown window's frame within the area, once the window has a frame: shrinks a window that
// can be resized and is too large, and moves it (windowsDialogs_framePositionWithin).
void windowsDialogs_keepFrameWithin(QWidget* w, const QRect& area);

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
