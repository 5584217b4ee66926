/*
 * Shows a print series as a check list with a print button, a menu bar menu and a pop-up menu, all
 * working on a PrintSeriesState that the host owns. Almost every control runs one printSeries_*
 * routine through runAndShow, which afterwards copies the state back into the list and reports the
 * tab's visibility and activity to the host. The host provides the preview centre and scale text
 * through PrintSeriesPageHost. The page puts its own setPrintButtonEnabled hook into the state and
 * removes it again when it is destroyed.
 */
#include "printout/ui/printseriespage.h"

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

PrintSeriesPage::PrintSeriesPage(PrintSeriesState& state, PrintSeriesPageHost host, QWidget* parent)
    : QWidget(parent), m_state(state), m_host(std::move(host))
{
    setObjectName(QStringLiteral("tabSerie"));
    auto* layout = new QVBoxLayout(this);
    lbSerie = new QListWidget(this);
    lbSerie->setObjectName(QStringLiteral("lbSerie"));
    lbSerie->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(lbSerie, 1);
    btnPrintSerie = new QPushButton(QStringLiteral("Ausgewählte Seiten drucken"), this);
    btnPrintSerie->setObjectName(QStringLiteral("btnPrintSerie"));
    layout->addWidget(btnPrintSerie);
    buildMenus();

    // The hook captures this, so it has to be cleared in the destructor before the page goes away.
    m_state.hooks.setPrintButtonEnabled = [this](bool enabled) { btnPrintSerie->setEnabled(enabled); };

    connect(lbSerie, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // A null item becomes index -1. The check state read here is the one after the click has
        // toggled it.
        const int index = item ? lbSerie->row(item) : -1;
        const bool checked = item && item->checkState() == Qt::Checked;
        // Capturing by reference is fine because runAndShow runs the handler before returning.
        runAndShow([&] { printSeries_itemClicked(m_state, index, checked); });
    });
    // A check box changed by the keyboard: the list state follows, so that printing sees the ticks.
    connect(lbSerie, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int index = lbSerie->row(item);
        // Writes made by showState are ignored here, both through m_showing and through its signal
        // blocker. Rows without a state entry are ignored too.
        if (m_showing || index < 0 || size_t(index) >= m_state.list.items.size())
            return;
        // Only the tick changes here. The list is not redrawn, because the widget already shows
        // the new tick.
        m_state.list.items[size_t(index)].checked = item->checkState() == Qt::Checked;
    });
    connect(lbSerie, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popupMenu->popup(lbSerie->viewport()->mapToGlobal(pos)); });
    connect(btnPrintSerie, &QPushButton::clicked, this, [this] { runAndShow([this] { printSeries_printTicked(m_state); }); });
    showState();
}

PrintSeriesPage::~PrintSeriesPage()
{
    m_state.hooks.setPrintButtonEnabled = nullptr;
    delete m_menu;
}

void PrintSeriesPage::buildMenus()
{
    // This menu has no parent so the host can put it into its menu bar, which is why the
    // destructor deletes it. popupMenu is a child of the page and needs no deletion.
    m_menu = new QMenu(QStringLiteral("Druckserie"));
    m_menu->setObjectName(QStringLiteral("mnuSerie"));
    auto add = [](QMenu* menu, const QString& text, const char* name) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    actAddCurrentArea = add(m_menu, QStringLiteral("Aktiver Druckbereich in Serie aufnehmen..."), "actAddCurrentArea");
    actCreateFromObjects = add(m_menu, QStringLiteral("Druckserie aus Objekten erstellen..."), "actCreateFromObjects");
    m_menu->addSeparator();
    actLoad = add(m_menu, QStringLiteral("Druckserie laden..."), "actLoadSerie");
    actSaveAs = add(m_menu, QStringLiteral("Druckserie speichern unter..."), "actSaveSerieAs");
    m_menu->addSeparator();
    actDelete = add(m_menu, QStringLiteral("Druckserie löschen"), "actDeleteSerie");

    popupMenu = new QMenu(this);
    popupMenu->setObjectName(QStringLiteral("popSerie"));
    actAllOn = add(popupMenu, QStringLiteral("Alle einblenden"), "actAllOn");
    actAllOff = add(popupMenu, QStringLiteral("Alle ausblenden"), "actAllOff");
    actSortByName = add(popupMenu, QStringLiteral("Nach Name sortieren"), "actSortByName");

    connect(actAddCurrentArea, &QAction::triggered, this, [this] {
        // The preview centre and scale are read at the moment the action is triggered and passed
        // to the routine by value.
        double x = 0, y = 0;
        previewPoint(x, y);
        const QString scale = scaleText();
        runAndShow([&] { printSeries_addCurrentArea(m_state, x, y, scale); });
    });
    connect(actCreateFromObjects, &QAction::triggered, this,
            [this] { runAndShow([this] { printSeries_createFromObjects(m_state); }); });
    connect(actLoad, &QAction::triggered, this, [this] { runAndShow([this] { printSeries_loadWithDialog(m_state); }); });
    connect(actSaveAs, &QAction::triggered, this, [this] { runAndShow([this] { printSeries_saveAsWithDialog(m_state); }); });
    connect(actDelete, &QAction::triggered, this, [this] { runAndShow([this] { printSeries_deleteSeries(m_state); }); });
    connect(actAllOn, &QAction::triggered, this, [this] { runAndShow([this] { printSeries_setAllEnabled(m_state, true); }); });
    connect(actAllOff, &QAction::triggered, this,
            [this] { runAndShow([this] { printSeries_setAllEnabled(m_state, false); }); });
    connect(actSortByName, &QAction::triggered, this, [this] { runAndShow([this] { printSeries_sortByName(m_state); }); });
}

void PrintSeriesPage::runAndShow(const std::function<void()>& handler)
{
    // Every control handler goes through here, so after any change the list and the tab state
    // match m_state again.
    handler();
    showState();
}

void PrintSeriesPage::previewPoint(double& x, double& y) const
{
    // Both stay 0 when the host has no previewCentre.
    x = y = 0;
    if (m_host.previewCentre)
        m_host.previewCentre(x, y);
}

QString PrintSeriesPage::scaleText() const
{
    return m_host.scaleFieldText ? m_host.scaleFieldText() : QString();
}

void PrintSeriesPage::setTabActive(bool active)
{
    // Only stored here. The list and tab are not redrawn.
    m_state.list.tabActive = active;
}

bool PrintSeriesPage::fixPosition()
{
    double x = 0, y = 0;
    previewPoint(x, y);
    // Unlike the control handlers, this does not go through runAndShow, so the list is not redrawn
    // here.
    return printSeries_updateSelected(m_state, x, y, scaleText());
}

void PrintSeriesPage::loadForDocument(const QString& legendFileName)
{
    // The series file name is derived from the legend file name by printSeries_fileName.
    runAndShow([&] { printSeries_loadFile(m_state, printSeries_fileName(legendFileName)); });
}

void PrintSeriesPage::fillList()
{
    runAndShow([this] { printSeries_fillList(m_state); });
}

void PrintSeriesPage::showState()
{
    {
        m_showing = true;
        const QSignalBlocker block(lbSerie);
        const auto& items = m_state.list.items;
        // Rows are rebuilt only when the count differs: with 3 state items and 5 rows, the list is
        // cleared and 3 new rows are made. With equal counts, the existing rows are reused and
        // just updated below.
        if (lbSerie->count() != int(items.size())) {
            lbSerie->clear();
            for (size_t i = 0; i < items.size(); ++i) {
                auto* item = new QListWidgetItem(lbSerie);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            }
        }
        for (size_t i = 0; i < items.size(); ++i) {
            QListWidgetItem* item = lbSerie->item(int(i));
            item->setText(items[i].name);
            item->setCheckState(items[i].checked ? Qt::Checked : Qt::Unchecked);
        }
        const int selected = m_state.list.selectedIndex;
        // A selected index out of range, for example -1 or 7 with 3 rows, clears the current row.
        lbSerie->setCurrentRow(selected >= 0 && selected < lbSerie->count() ? selected : -1);
        m_showing = false;
    }
    // Called outside the block above, so the list's signals are unblocked and m_showing is false
    // again by the time the host reacts.
    if (m_host.showTab)
        m_host.showTab(m_state.list.tabVisible, m_state.list.tabActive);
}
