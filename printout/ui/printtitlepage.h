#pragma once
// The plan title tab of the print-out window ("Plantitel") and its menu: the show-title check box, the
// template file field with its load and edit buttons, the five corner radio buttons, the scale factor
// and fit percentage fields, and the variable grid with "Alle löschen", "Speichern" and "Anwenden".
//
// The page works on the window's PlanTitleWindowState (the host keeps it and fills its hooks) and runs
// the planTitle_* routine of each control; afterwards it shows the state again. The menu "Plantitel"
// is built here too, so that the menu items and the controls of the tab stay in step; the host puts
// menu() into its menu bar.

#include <QWidget>
#include <array>

#include "printout/plantitle.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QVBoxLayout;

class PrintTitlePage : public QWidget {
public:
    explicit PrintTitlePage(PlanTitleWindowState& state, QWidget* parent = nullptr);
    ~PrintTitlePage() override;

    // The menu "Plantitel" (owned by the page).
    QMenu* menu() const { return m_menu; }

    // The window is being shown (run with state.isShowing set): the check box, the file field (the file
    // name of printTitleVxm), the scale factor and fit percentage fields and the corner take the map
    // geo set's values; "Speichern" or, in read-only mode, "Anwenden" is shown.
    void showValues();
    // Shows the state again after the host ran a planTitle_* routine itself (for example the grid
    // rebuilt when the window is shown): grid rows, file field, "Speichern" enabled, show-title marks.
    void showState();
    // The menu items for the title template are there only when the host allows a title
    // (doEnableTitle).
    void setTitleEnabled(bool enabled);

    // The controls, for the host's layout and for tests.
    QCheckBox* chkShowTitle = nullptr;
    QLineEdit* edtTitleFile = nullptr;
    QPushButton* btnLoadTitle = nullptr;
    QPushButton* btnEditTitle = nullptr;
    std::array<QRadioButton*, 5> rbtCorner{};  // by corner number (PlanTitleCorner)
    QLineEdit* edtTitelScaleFactor = nullptr;
    QLineEdit* edtTitelOrientationAdjustPercent = nullptr;
    QTableWidget* gridVariables = nullptr;
    QPushButton* btnClearAll = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnApply = nullptr;

    // The menu items.
    QAction* actShowTitle = nullptr;
    QAction* actLoadTemplate = nullptr;
    QAction* actSaveTemplate = nullptr;
    QAction* actEditTemplate = nullptr;
    std::array<QAction*, 5> actCorner{};
    QAction* actScaleFactor = nullptr;

private:
    void buildMenu();
    void buildControls();
    // The steps of buildControls: the title's switch, file and buttons; the corner's radio buttons;
    // the scale fields; the variables' table and its buttons; the change handlers.
    void buildTitleControls(QVBoxLayout* layout);
    void buildCornerBox(QVBoxLayout* layout);
    void buildScaleFields(QVBoxLayout* layout);
    void buildVariables(QVBoxLayout* layout);
    void connectControls();
    QPushButton* makeButton(const char* text, const char* name);
    void showGrid();
    void showCorner(int corner);
    void cornerChosen(int corner);
    void cellEdited(int row, int column);

    PlanTitleWindowState& m_state;
    QMenu* m_menu = nullptr;
    bool m_showing = false;  // the page writes its controls: their change handlers stay quiet
};
