/*
 * Drives the print-series page through its list, menus, buttons and dialogs, then checks the list,
 * the shared PrintSeriesState, the recorded hook calls and the series file beside the document.
 * The fixture points the state's hooks and the host's callbacks at plain recorders: a refresh
 * counter, event strings and the (visible, active) pairs passed to showTab. It then builds and
 * shows the page. documentWithSeries writes an empty legend file and a .psd beside it and loads
 * the page for that legend, so most tests start from kThreePages. SetUp saves the "seriename"
 * environment variable and the global fixed scale, because selecting a page changes both, and
 * TearDown puts them back.
 */
#include "printout/ui/printseriespage.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "tests/support/testsupport.h"

using testtext::u8;

namespace {

// Three pages with different positions and scales. Only the second has pageEnabled="0", so it
// loads unticked, which gives the listing, check-box and print tests a mix of ticked and unticked
// rows.
const QByteArray kThreePages =
    "PLOTPAGE = Name=\"p1\", pageX=\"10.000\", pageY=\"20.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n"
    "PLOTPAGE = Name=\"p2\", pageX=\"30.000\", pageY=\"40.000\", pageScale=\"250.0\", pageEnabled=\"0\";\r\n"
    "PLOTPAGE = Name=\"p3\", pageX=\"50.000\", pageY=\"60.000\", pageScale=\"1000.0\", pageEnabled=\"1\";\r\n";

// Records one showTab call from the host. Tests compare the last entry to tell whether the series
// tab was shown and whether it was also made the active tab.
struct TabShown {
    bool visible;
    bool active;
    bool operator==(const TabShown&) const = default;
};

// Writes each row as "[x] name" or "[ ] name" from its check state, so a single expectation can
// compare the names, their order and their ticks together.
std::vector<std::string> listTexts(const QListWidget& list)
{
    std::vector<std::string> rows;
    for (int i = 0; i < list.count(); ++i)
        rows.push_back(u8((list.item(i)->checkState() == Qt::Checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + list.item(i)->text()));
    return rows;
}

class PrintSeriesPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(mapSet);
        // The screen size and scale are set before the page is built, so the page starts from
        // these values.
        mapSet.drawScreenXH = 600;
        mapSet.drawScreenYH = 800;
        mapSet.scalePixelToMeter = 6;
        state.mapSet = &mapSet;
        state.hooks.refreshPreview = [this] { ++refreshCount; };
        // The preview scale is fixed at 2.0 so that nothing in these tests depends on the real
        // preview.
        state.hooks.previewScaleFactor = [] { return 2.0; };
        // Print-all mode and window enabling share one event log, which lets the print test check
        // their order against the button's state.
        state.hooks.setPrintAllMode = [this](bool on) { events.push_back(on ? "all on" : "all off"); };
        state.hooks.setWindowEnabled = [this](bool on) { events.push_back(on ? "window on" : "window off"); };
        savedSeriesName = strings_getEnvironmentVariable(u"seriename");
        savedFixedScale = geoGraphics_fixedScaleNumber;
        // The host is local, but its callbacks read the fixture fields each time they are called.
        // Tests can therefore change centreX, centreY or scaleField after the page exists.
        PrintSeriesPageHost host;
        host.previewCentre = [this](double& x, double& y) {
            x = centreX;
            y = centreY;
        };
        host.scaleFieldText = [this] { return scaleField; };
        host.showTab = [this](bool visible, bool active) { tabs.push_back({visible, active}); };
        page = std::make_unique<PrintSeriesPage>(state, host);
        page->show();
    }
    void TearDown() override
    {
        // The page is destroyed first; only then are the environment variable and the fixed scale
        // restored.
        page.reset();
        strings_setEnvironmentVariable(QStringLiteral("seriename"), savedSeriesName);
        geoGraphics_fixedScaleNumber = savedFixedScale;
    }

    // A document with a legend file and its series file beside it; returns the series file.
    QString documentWithSeries(const QByteArray& series)
    {
        // The legend file stays empty because only its path matters. The page finds net.psd by the
        // legend's name, and a legend elsewhere with no .psd beside it loads no series.
        mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
        const QString psd = dir.write(QStringLiteral("net.psd"), series);
        page->loadForDocument(mapSet.activeLoadedLegFilename);
        return psd;
    }

    QRect itemRect(int row) const { return page->lbSerie->visualItemRect(page->lbSerie->item(row)); }
    // A click on the item's text, and one on its check box at the item's left.
    void clickText(int row)
    {
        // The point is 20 px right of the item's centre, which keeps the click off the check box
        // at the left edge.
        QTest::mouseClick(page->lbSerie->viewport(), Qt::LeftButton, {}, itemRect(row).center() + QPoint(20, 0));
    }
    void clickCheckBox(int row)
    {
        const QRect r = itemRect(row);
        // The point is 10 px in from the item's left edge, at the row's vertical centre.
        QTest::mouseClick(page->lbSerie->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 10, r.center().y()));
    }

    TestDir dir;
    TGeoSet mapSet;
    PrintSeriesState state;
    std::unique_ptr<PrintSeriesPage> page;
    // The host returns these as the preview centre; with the default scaleField the scale read is
    // "1:500".
    double centreX = 0;
    double centreY = 0;
    QString scaleField = QStringLiteral("1:500");
    std::vector<TabShown> tabs;
    std::vector<std::string> events;
    int refreshCount = 0;
    QString savedSeriesName;
    int savedFixedScale = 0;
};

TEST_F(PrintSeriesPageTest, MenusAndButtonCarryTheirCaptions)
{
    EXPECT_EQ(u8(page->menu()->title()), "Druckserie");
    std::vector<std::string> items;
    // Separators are skipped here, but not in the popup menu below, so that menu must hold exactly
    // its three actions.
    for (QAction* a : page->menu()->actions())
        if (!a->isSeparator())
            items.push_back(u8(a->text()));
    EXPECT_EQ(items, (std::vector<std::string>{"Aktiver Druckbereich in Serie aufnehmen...",
                                               "Druckserie aus Objekten erstellen...", "Druckserie laden...",
                                               "Druckserie speichern unter...", "Druckserie löschen"}));
    items.clear();
    for (QAction* a : page->popupMenu->actions())
        items.push_back(u8(a->text()));
    EXPECT_EQ(items, (std::vector<std::string>{"Alle einblenden", "Alle ausblenden", "Nach Name sortieren"}));
    EXPECT_EQ(u8(page->btnPrintSerie->text()), "Ausgewählte Seiten drucken");
}

TEST_F(PrintSeriesPageTest, DocumentSeriesIsListedWithItsTicks)
{
    documentWithSeries(kThreePages);
    EXPECT_EQ(listTexts(*page->lbSerie), (std::vector<std::string>{"[x] p1", "[ ] p2", "[x] p3"}));
    ASSERT_FALSE(tabs.empty());
    // Loading a document's series shows the tab without making it the active one; adding, loading
    // or sorting by the user is what activates it.
    EXPECT_EQ(tabs.back(), (TabShown{true, false}));
}

TEST_F(PrintSeriesPageTest, DocumentWithoutSeriesClearsTheListAndHidesTheTab)
{
    documentWithSeries(kThreePages);
    ASSERT_EQ(page->lbSerie->count(), 3);
    // The legend sits in another folder with no plan.psd beside it, so loading it finds no series.
    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("other/plan.leg"), {});
    page->loadForDocument(mapSet.activeLoadedLegFilename);
    EXPECT_EQ(page->lbSerie->count(), 0);
    EXPECT_TRUE(state.pages.empty());
    EXPECT_EQ(tabs.back(), (TabShown{false, false}));
    // Printing an emptied list prints nothing.
    int prints = 0;
    // The hook returns true and counts every call, so any print job would make prints non-zero.
    state.hooks.printCommand = [&] { return ++prints > 0; };
    QTest::mouseClick(page->btnPrintSerie, Qt::LeftButton);
    EXPECT_EQ(prints, 0);
}

TEST_F(PrintSeriesPageTest, AddCurrentAreaAsksForTheNameAndShowsTheTab)
{
    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
    centreX = 1234.5;
    centreY = 200;
    scaleField = QStringLiteral("1:750");
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    // The typed name holds double quotes. The expected page below has single quotes in their
    // place, and its x, y come from the host centre while the scale 750 is read from the "1:750"
    // field.
    dialogs.answerText(QStringLiteral("Grube \"12\""));
    page->actAddCurrentArea->trigger();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(u8(dialogs.requests[0].title), "Neue Druckserie-Seite");
    EXPECT_EQ(u8(dialogs.requests[0].text), "Bezeichnung:");
    ASSERT_EQ(state.pages.size(), 1u);
    EXPECT_EQ(state.pages[0], (TPlotSeriePage{QStringLiteral("Grube '12'"), 1234.5, 200, 750, true}));
    EXPECT_EQ(listTexts(*page->lbSerie), std::vector<std::string>{"[x] Grube '12'"});
    EXPECT_EQ(tabs.back(), (TabShown{true, true}));
    // Adding a page writes the series file next to the legend at once.
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("net.psd"))));

    // Cancelled: nothing added.
    page->actAddCurrentArea->trigger();
    EXPECT_EQ(state.pages.size(), 1u);
    EXPECT_EQ(page->lbSerie->count(), 1);
}

TEST_F(PrintSeriesPageTest, ClickShowsThePageAndTheCheckBoxSwitchesIt)
{
    const QString psd = documentWithSeries(kThreePages);
    clickText(2);
    // Clicking a row's text selects the page in the shared state. It also sets the fixed scale
    // from the page (1000 for p3), exports its name as "seriename" and refreshes the preview
    // exactly once.
    EXPECT_EQ(state.list.selectedIndex, 2);
    EXPECT_EQ(page->lbSerie->currentRow(), 2);
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 1000);
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"seriename")), "p3");
    EXPECT_EQ(refreshCount, 1);
    EXPECT_TRUE(state.pages[2].enabled);

    // Ticking p2's check box both enables p2 and selects it, as the new "seriename" shows.
    clickCheckBox(1);
    EXPECT_EQ(page->lbSerie->item(1)->checkState(), Qt::Checked);
    EXPECT_TRUE(state.pages[1].enabled);
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"seriename")), "p2");
    QFile f(psd);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is rewritten after the tick: p1 and p3 were already enabled and p2 now is too,
    // which gives three matches.
    EXPECT_EQ(f.readAll().count("pageEnabled=\"1\""), 3);
}

TEST_F(PrintSeriesPageTest, PopupMenuSwitchesAllAndSorts)
{
    // Pages without pageEnabled load ticked, so only "a" starts unticked.
    documentWithSeries("PLOTPAGE = Name=\"b\", pageX=\"1\", pageY=\"1\", pageScale=\"500\";\r\n"
                       "PLOTPAGE = Name=\"A\", pageX=\"2\", pageY=\"2\", pageScale=\"500\";\r\n"
                       "PLOTPAGE = Name=\"a\", pageX=\"3\", pageY=\"3\", pageScale=\"500\", pageEnabled=\"0\";\r\n"
                       "PLOTPAGE = Name=\"B\", pageX=\"4\", pageY=\"4\", pageScale=\"500\";\r\n");
    // The context-menu signal is emitted directly at row 0. The popup is hidden again before the
    // actions are triggered by hand.
    emit page->lbSerie->customContextMenuRequested(itemRect(0).center());
    EXPECT_TRUE(page->popupMenu->isVisible());
    page->popupMenu->hide();

    page->actSortByName->trigger();
    // The sort is case-sensitive, with upper case before lower, and each tick moves with its page:
    // the unticked "a" is still unticked in third place.
    EXPECT_EQ(listTexts(*page->lbSerie), (std::vector<std::string>{"[x] A", "[x] B", "[ ] a", "[x] b"}));
    page->actAllOff->trigger();
    EXPECT_EQ(listTexts(*page->lbSerie), (std::vector<std::string>{"[ ] A", "[ ] B", "[ ] a", "[ ] b"}));
    for (const TPlotSeriePage& p : state.pages)
        EXPECT_FALSE(p.enabled);
    page->actAllOn->trigger();
    EXPECT_EQ(listTexts(*page->lbSerie), (std::vector<std::string>{"[x] A", "[x] B", "[x] a", "[x] b"}));
}

TEST_F(PrintSeriesPageTest, PrintButtonPrintsTheTickedPagesAndRestores)
{
    documentWithSeries(kThreePages);
    mapSet.printDocumentTitle = QStringLiteral("Netz");
    // A tick taken away with the keyboard counts too.
    page->lbSerie->setCurrentRow(2);
    page->lbSerie->setFocus();
    // Space toggles the current row, p3, to unticked. The check-box click then ticks p2, which
    // leaves p1 and p2 to print.
    QTest::keyClick(page->lbSerie, Qt::Key_Space);
    ASSERT_EQ(page->lbSerie->item(2)->checkState(), Qt::Unchecked);
    clickCheckBox(1);

    std::vector<std::string> jobs;
    // Each job records the document title and whether the print button is enabled while that job
    // runs.
    state.hooks.printCommand = [&] {
        jobs.push_back(u8(mapSet.printDocumentTitle));
        events.push_back(page->btnPrintSerie->isEnabled() ? "button on" : "button off");
        return true;
    };
    events.clear();
    QTest::mouseClick(page->btnPrintSerie, Qt::LeftButton);
    // Jobs follow list order, and each one prints under the document title plus "_" and the page
    // name.
    EXPECT_EQ(jobs, (std::vector<std::string>{"Netz_p1", "Netz_p2"}));
    // The window is disabled and print-all mode switched on around the whole run, and the button
    // stays disabled during each job. Afterwards the steps are undone in reverse order and the
    // title is restored.
    EXPECT_EQ(events, (std::vector<std::string>{"window off", "all on", "button off", "button off", "all off",
                                                "window on"}));
    EXPECT_TRUE(page->btnPrintSerie->isEnabled());
    EXPECT_EQ(u8(mapSet.printDocumentTitle), "Netz");
}

TEST_F(PrintSeriesPageTest, FixPositionUpdatesTheSelectedPage)
{
    documentWithSeries(kThreePages);
    centreX = 70;
    centreY = 80;
    scaleField = QStringLiteral("1:2000");
    // With no page selected, fixPosition reports false and changes nothing.
    EXPECT_FALSE(page->fixPosition());  // nothing selected
    clickText(0);
    EXPECT_TRUE(page->fixPosition());
    // The selected p1 takes the host centre (70, 80) and the scale 2000 read from "1:2000"; p2
    // keeps its x of 30.
    EXPECT_EQ(state.pages[0], (TPlotSeriePage{QStringLiteral("p1"), 70, 80, 2000, true}));
    EXPECT_EQ(state.pages[1].x, 30);
}

TEST_F(PrintSeriesPageTest, DeleteEmptiesTheSeriesAndRemovesItsFile)
{
    const QString psd = documentWithSeries(kThreePages);
    // Deleting clears the list, hides the tab and removes the .psd from disk.
    page->actDelete->trigger();
    EXPECT_EQ(page->lbSerie->count(), 0);
    EXPECT_EQ(tabs.back(), (TabShown{false, false}));
    EXPECT_FALSE(QFileInfo::exists(psd));
}

TEST_F(PrintSeriesPageTest, LoadAndSaveAsThroughTheFileDialogs)
{
    const QString other = dir.write(QStringLiteral("serie.psd"), kThreePages);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    // The scripted dialog answers the open-file request with the path of a three-page series; a
    // loaded series activates the tab.
    dialogs.answerText(other);
    page->actLoad->trigger();
    EXPECT_EQ(page->lbSerie->count(), 3);
    EXPECT_EQ(tabs.back(), (TabShown{true, true}));

    // The target has no extension, and the file is expected at exactly that path.
    const QString target = dir.file(QStringLiteral("kopie"));
    dialogs.answerText(target);
    page->actSaveAs->trigger();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count("PLOTPAGE"), 3);
}

TEST_F(PrintSeriesPageTest, CreateFromObjectsUsesTheHostsDialog)
{
    int asked = 0;
    // The hook gets a request whose minScale is "1000". Returning false leaves the loaded three
    // pages untouched.
    state.hooks.askSeriesFromObjects = [&](SeriesFromObjectsRequest& request) {
        ++asked;
        EXPECT_EQ(u8(request.minScale), "1000");
        return false;
    };
    documentWithSeries(kThreePages);
    page->actCreateFromObjects->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(page->lbSerie->count(), 3);
}

} // namespace
