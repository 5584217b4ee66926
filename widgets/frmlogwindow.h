#pragma once
// The log window: a resizable, non-modal window with a text box that collects the lines of the log
// (foundation/frmlog.h) and shows itself when a line arrives while it is hidden. "Close" (also
// Escape) hides it, "Clear" empties the text box. Its placement is restored when it is shown and
// stored when it is closed, under the dialog name "Log_" + the program name.
//
// Showing itself, it leaves the activation (and with it the keyboard) to the window that has it: a
// line arrives while the user works in another window, and Enter there must still press that window's
// default button, not go into the log's text box. A window system that activates every window it
// shows all the same has the activation handed back to that window at once. The user activates the
// log window as any other, by clicking it.

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "foundation/frmlog.h"

class QPlainTextEdit;
class QPushButton;

class TfrmLog : public QWidget, public TLogView {
public:
    explicit TfrmLog(QWidget* parent = nullptr);

    // TLogView: shows the window when hidden and adds the line at the end.
    void showLine(const QString& line) override;

    // The dialog name of the stored placement.
    static QString placementName();

    QWidget* Panel1;
    QPlainTextEdit* Memo1;
    QPushButton* Button1; // Close
    QPushButton* Button2; // Clear

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layoutControls();

    // Set when the log window shows itself while a window of the program is active, until the window
    // system has shown it (its first paint): an activation the showing brought goes back to the
    // window that had it.
    bool m_handBack = false;
    // The window of the program that was active last, other than the log window.
    QPointer<QWindow> m_lastActive;
};

// The single log window; nullptr until created.
extern TfrmLog* frmLog;
// Creates the log window (hidden) and makes it the log's view; returns it. A second call returns the
// existing window.
TfrmLog* frmLog_createWindow();
// Removes the log window (lines then only reach the log file).
void frmLog_destroyWindow();
