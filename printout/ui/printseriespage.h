#pragma once
// The print series tab of the print-out window ("Druckserie") and its menu: the check list of the
// pages with its pop-up menu ("Alle einblenden", "Alle ausblenden", "Nach Name sortieren") and the
// button "Ausgewählte Seiten drucken".
//
// The page works on the window's PrintSeriesState (the host keeps it and fills its hooks; the hook
// setPrintButtonEnabled is the page's own, as the button lies here) and runs the printSeries_* routine
// of each control; afterwards it shows the state again and tells the host how the tab is to be shown.
// The host puts menu() into its menu bar.

#include <QWidget>
#include <functional>

#include "printout/printseries.h"

class QAction;
class QListWidget;
class QMenu;
class QPushButton;

// What the page needs of the print-out window.
struct PrintSeriesPageHost {
    // The centre of the preview's view, as shown (map coordinates).
    std::function<void(double& x, double& y)> previewCentre;
    // The scale field's text (for example "1:500").
    std::function<QString()> scaleFieldText;
    // Shows or hides the tab and, with active, makes it the active tab (state.list.tabVisible and
    // tabActive after a change).
    std::function<void(bool visible, bool active)> showTab;
};

class PrintSeriesPage : public QWidget {
public:
    PrintSeriesPage(PrintSeriesState& state, PrintSeriesPageHost host, QWidget* parent = nullptr);
    ~PrintSeriesPage() override;

    // The menu "Druckserie" (owned by the page).
    QMenu* menu() const { return m_menu; }

    // The host's tab control changed its active tab: whether this page is the active one now.
    void setTabActive(bool active);
    // The button "Planposition fixieren" while this tab is active: the selected page takes the
    // preview's centre and the scale field's scale. True when a page was updated.
    bool fixPosition();
    // A document was opened: its series file (beside the legend file) is loaded.
    void loadForDocument(const QString& legendFileName);
    // The window is shown: the list is filled from the pages.
    void fillList();
    // Shows the state again after the host changed it.
    void showState();

    // The controls, for the host's layout and for tests.
    QListWidget* lbSerie = nullptr;
    QPushButton* btnPrintSerie = nullptr;
    QMenu* popupMenu = nullptr;

    // The menu items.
    QAction* actAddCurrentArea = nullptr;
    QAction* actCreateFromObjects = nullptr;
    QAction* actLoad = nullptr;
    QAction* actSaveAs = nullptr;
    QAction* actDelete = nullptr;
    QAction* actAllOn = nullptr;
    QAction* actAllOff = nullptr;
    QAction* actSortByName = nullptr;

private:
    void buildMenus();
    void runAndShow(const std::function<void()>& handler);
    void previewPoint(double& x, double& y) const;
    QString scaleText() const;

    PrintSeriesState& m_state;
    PrintSeriesPageHost m_host;
    QMenu* m_menu = nullptr;
    bool m_showing = false;  // the page writes the list: its change handler stays quiet
};
