#pragma once
// The log window: a resizable, non-modal window with a text box that collects the lines of the log
// (foundation/frmlog.h) and shows itself when a line arrives while it is hidden. "Close" (also
// Escape) hides it, "Clear" empties the text box. Its placement is restored when it is shown and
// stored when it is closed, under the dialog name "Log_" + the program name.

#include <QWidget>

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
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layoutControls();
};

// The single log window; nullptr until created.
extern TfrmLog* frmLog;
// Creates the log window (hidden) and makes it the log's view; returns it. A second call returns the
// existing window.
TfrmLog* frmLog_createWindow();
// Removes the log window (lines then only reach the log file).
void frmLog_destroyWindow();
