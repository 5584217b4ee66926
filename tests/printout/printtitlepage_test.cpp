/*
 * Exercises the plan-title page: its captions, filling the controls from the map geo set, editing
 * the variable grid and the numeric fields, toggling the title, choosing its corner, loading a
 * template and starting the editor. SetUp resets the plan-title, legend and line-cache globals and
 * sets up empty map and title geo sets. Its hooks count refreshes, record window enabling, and on
 * a default-title request add one "cadline" layer. showWindow replays the window's first show:
 * values are filled while isShowing is true, then wasShown is set. The tests rely on handlers
 * changing the geo set only after that.
 */
#include "printout/ui/printtitlepage.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "formats/datasourcevxm.h"
#include "formats/geolegend.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "tests/support/testsupport.h"

using testtext::u8;

namespace {

// A title whose one text names the given variables.
QByteArray titleNaming(const QByteArray& text)
{
    // Builds a minimal title template: one cadtext point at 0,0 whose label is the given text,
    // with size 5, rotation 0 and "LB" justification. The load test gives it "$(projekt) $(ort)"
    // and expects those two names as grid rows, in that order.
    return "TABLE = cadtext;\r\nTYPE = POINT;\r\nCOLUMNS = cadlabel, cadtextsize, cadrotate, cadjustification;\r\n"
           "DATA = \"" + text + "\", \"5\", \"0\", \"LB\";\r\nPOINT = 0, 0;\r\n\r\n";
}

// Writes each grid row as "name=value". A missing cell counts as empty, so the grid's single
// starting row shows as "=".
std::vector<std::string> gridTexts(const QTableWidget& grid)
{
    std::vector<std::string> rows;
    for (int r = 0; r < grid.rowCount(); ++r) {
        const QTableWidgetItem* name = grid.item(r, 0);
        const QTableWidgetItem* value = grid.item(r, 1);
        rows.push_back(u8((name ? name->text() : QString()) + u'=' + (value ? value->text() : QString())));
    }
    return rows;
}

class PrintTitlePageTest : public testing::Test {
protected:
    void SetUp() override
    {
        planTitle_initialize();
        geoLegend_initialize();
        datasourceVxm_freeLineCache();
        geoData_initGeoSet(mapSet);
        geoData_initGeoSet(titleSet);
        state.mapSet = &mapSet;
        state.titleSet = &titleSet;
        state.hooks.refreshPreview = [this] { ++refreshCount; };
        state.hooks.createDefaultTitle = [this](TGeoSet& title, TGeoSet&) {
            ++defaultTitleCount;
            const int l = geoData_addLayer(title);
            // The added layer gives the title set content; defaultTitleCount shows whether the
            // page asked for a default title.
            title.aLayers[size_t(l)].tableName = QStringLiteral("cadline");
        };
        state.hooks.setWindowEnabled = [this](bool on) { windowEnabled.push_back(on); };
        page = std::make_unique<PrintTitlePage>(state);
        page->show();
    }
    void TearDown() override
    {
        page.reset();
        // The plan-title state and line cache are reset again after the page is gone, so these
        // globals start fresh in the next test.
        planTitle_initialize();
        datasourceVxm_freeLineCache();
    }

    // The window's first show: the page takes the geo set's values, then the handlers act.
    void showWindow()
    {
        state.isShowing = true;
        // Filling happens while isShowing is true; the tests expect no geo-set change or refresh
        // from it.
        page->showValues();
        state.isShowing = false;
        state.wasShown = true;
    }

    // Types text into a cell of the variable grid and confirms it with Enter.
    void typeIntoCell(int row, int column, const QString& text)
    {
        QTableWidget* grid = page->gridVariables;
        // Making the cell current before editItem ensures the editor opens on that cell.
        grid->setCurrentCell(row, column);
        grid->editItem(grid->item(row, column));
        // The editor of this edit (one of an earlier edit may wait for its deletion, hidden).
        QLineEdit* editor = nullptr;
        // The last visible line edit found is taken as this edit's editor.
        for (QLineEdit* e : grid->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        ASSERT_NE(editor, nullptr);
        // Everything is selected first, so the typed text replaces the cell's old text instead of
        // being added to it.
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The item delegate commits an Enter through a queued call.
        QCoreApplication::processEvents();
        EXPECT_EQ(grid->item(row, column)->text(), text);
    }

    TestDir dir;
    TGeoSet mapSet;
    TGeoSet titleSet;
    PlanTitleWindowState state;
    std::unique_ptr<PrintTitlePage> page;
    int refreshCount = 0;
    int defaultTitleCount = 0;
    std::vector<bool> windowEnabled;
};

TEST_F(PrintTitlePageTest, ControlsCarryTheirCaptions)
{
    EXPECT_EQ(u8(page->menu()->title()), "Plantitel");
    EXPECT_EQ(u8(page->chkShowTitle->text()), "Plantitel darstellen");
    EXPECT_EQ(u8(page->btnLoadTitle->text()), "Plantitel laden");
    EXPECT_EQ(u8(page->btnEditTitle->text()), "Plantitel bearbeiten");
    EXPECT_EQ(u8(page->btnClearAll->text()), "Alle löschen");
    EXPECT_EQ(u8(page->btnSave->text()), "Speichern");
    EXPECT_EQ(u8(page->btnApply->text()), "Anwenden");
    EXPECT_EQ(u8(page->gridVariables->horizontalHeaderItem(0)->text()), "Variable");
    EXPECT_EQ(u8(page->gridVariables->horizontalHeaderItem(1)->text()), "Text");
    const char* corners[] = {"links unten", "rechts unten", "links oben", "rechts oben", "Mitte zentriert"};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(u8(page->rbtCorner[size_t(c)]->text()), corners[c]);
        EXPECT_EQ(u8(page->actCorner[size_t(c)]->text()), corners[c]);
    }
    // The grid starts with its one empty row.
    EXPECT_EQ(gridTexts(*page->gridVariables), std::vector<std::string>{"="});
}

TEST_F(PrintTitlePageTest, ShowingTakesTheGeoSetValuesQuietly)
{
    // The settings use a factor of 1.5, a fraction of 0.25 and a right-top corner. The test
    // expects a locale-formatted 1.5, "25" as a percent, the bare file name without its folder,
    // and only the right-top radio button and action checked.
    mapSet.printTitelScaleFactor = 1.5;
    mapSet.printTitelOrientationAdjustPercent = 0.25;
    mapSet.printTitleVxm = dir.file(QStringLiteral("vorlagen/titel.ptf"));
    mapSet.printTitelOrientation = planTitleRightTop;
    mapSet.doShowTitle = true;
    showWindow();
    EXPECT_EQ(page->edtTitelScaleFactor->text(), withDecimalSeparator(QStringLiteral("1.5")));
    EXPECT_EQ(u8(page->edtTitelOrientationAdjustPercent->text()), "25");
    EXPECT_EQ(u8(page->edtTitleFile->text()), "titel.ptf");
    EXPECT_TRUE(page->chkShowTitle->isChecked());
    EXPECT_TRUE(page->actShowTitle->isChecked());
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(page->rbtCorner[size_t(c)]->isChecked(), c == planTitleRightTop) << c;
        EXPECT_EQ(page->actCorner[size_t(c)]->isChecked(), c == planTitleRightTop) << c;
    }
    // Nothing was changed or redrawn by filling the controls.
    EXPECT_EQ(refreshCount, 0);
    EXPECT_EQ(mapSet.printTitelScaleFactor, 1.5);
    EXPECT_EQ(mapSet.printTitelOrientationAdjustPercent, 0.25);
    // Outside read-only mode Save is the visible button and Apply is hidden.
    EXPECT_TRUE(page->btnSave->isVisibleTo(page.get()));
    EXPECT_FALSE(page->btnApply->isVisibleTo(page.get()));
}

TEST_F(PrintTitlePageTest, ReadOnlyModeShowsApplyInsteadOfSave)
{
    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
    // In read-only mode typed variables wait in the grid until Apply. Apply then sets the geo
    // set's variables, writes no net.ptv beside the legend and refreshes the preview at least
    // once.
    state.isReadOnlyMode = true;
    showWindow();
    EXPECT_FALSE(page->btnSave->isVisibleTo(page.get()));
    EXPECT_TRUE(page->btnApply->isVisibleTo(page.get()));
    typeIntoCell(0, 0, QStringLiteral("projekt"));
    typeIntoCell(0, 1, QStringLiteral("Nord"));
    // Editing in read-only mode stores nothing yet; "Anwenden" puts the value into the geo set only.
    EXPECT_TRUE(mapSet.slEnvVariables.isEmpty());
    QTest::mouseClick(page->btnApply, Qt::LeftButton);
    EXPECT_EQ(u8(mapSet.slEnvVariables), std::vector<std::string>{"projekt=Nord"});
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("net.ptv"))));
    EXPECT_GE(refreshCount, 1);
}

TEST_F(PrintTitlePageTest, TypedVariablesReachTheGeoSetAndTheVariableFile)
{
    // The variable file takes the legend's name and folder, so net.leg leads to net.ptv.
    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
    showWindow();
    EXPECT_FALSE(page->btnSave->isEnabled());
    typeIntoCell(0, 0, QStringLiteral("projekt"));
    typeIntoCell(0, 1, QStringLiteral("Kanal Nord"));
    // Each confirmed cell updates the state's grid row and the geo set's variables at once. It
    // also marks the header variables as changed and enables Save, but the file is written only
    // when Save is clicked.
    EXPECT_EQ(u8(state.grid.rows[0].name), "projekt");
    EXPECT_EQ(u8(state.grid.rows[0].value), "Kanal Nord");
    EXPECT_EQ(u8(mapSet.slEnvVariables), std::vector<std::string>{"projekt=Kanal Nord"});
    EXPECT_TRUE(state.printOutHeaderTextVarsChanged);
    EXPECT_TRUE(page->btnSave->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("net.ptv"))));

    QTest::mouseClick(page->btnSave, Qt::LeftButton);
    QFile ptv(dir.file(QStringLiteral("net.ptv")));
    ASSERT_TRUE(ptv.open(QIODevice::ReadOnly));
    // The file is read as Latin-1 and trimmed, and must hold just the one "name=value" line.
    EXPECT_EQ(QString::fromLatin1(ptv.readAll()).trimmed().toStdString(), "projekt=Kanal Nord");

    // Clear All empties the geo set's variables and puts the grid back to its single empty row.
    QTest::mouseClick(page->btnClearAll, Qt::LeftButton);
    EXPECT_TRUE(mapSet.slEnvVariables.isEmpty());
    EXPECT_EQ(gridTexts(*page->gridVariables), std::vector<std::string>{"="});
}

TEST_F(PrintTitlePageTest, ShowTitleCheckBoxAndMenuItemFollowEachOther)
{
    showWindow();
    // Ticking the check box sets doShowTitle, checks the action and refreshes once. Because the
    // title set is still empty, it also asks the hook for a default title.
    QTest::mouseClick(page->chkShowTitle, Qt::LeftButton);
    EXPECT_TRUE(mapSet.doShowTitle);
    EXPECT_TRUE(page->actShowTitle->isChecked());
    EXPECT_EQ(defaultTitleCount, 1);
    EXPECT_EQ(refreshCount, 1);

    // The action unticks the check box as well, and each change refreshes.
    page->actShowTitle->trigger();
    EXPECT_FALSE(mapSet.doShowTitle);
    EXPECT_FALSE(page->chkShowTitle->isChecked());
    EXPECT_FALSE(page->actShowTitle->isChecked());
    EXPECT_EQ(refreshCount, 2);
}

TEST_F(PrintTitlePageTest, CornerFromRadioButtonOrMenuItem)
{
    showWindow();
    // The corners are visited out of index order, and each click after the first chooses a corner
    // other than the current one. Every click must set the geo set's orientation and refresh
    // exactly once.
    for (int c : {planTitleMiddle, planTitleLeftTop, planTitleRightBottom, planTitleRightTop, planTitleLeftBottom}) {
        const int before = refreshCount;
        QRadioButton* radio = page->rbtCorner[size_t(c)];
        // On the round button: only the button and its text take the click.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
        EXPECT_EQ(mapSet.printTitelOrientation, c);
        EXPECT_EQ(refreshCount, before + 1) << c;
        for (int o = 0; o < 5; ++o)
            EXPECT_EQ(page->actCorner[size_t(o)]->isChecked(), o == c) << c << " " << o;
    }
    // Triggering a menu action also checks the matching radio button, and only that one.
    for (int c : {planTitleRightTop, planTitleMiddle}) {
        page->actCorner[size_t(c)]->trigger();
        EXPECT_EQ(mapSet.printTitelOrientation, c);
        for (int o = 0; o < 5; ++o) {
            EXPECT_EQ(page->rbtCorner[size_t(o)]->isChecked(), o == c) << c << " " << o;
            EXPECT_EQ(page->actCorner[size_t(o)]->isChecked(), o == c) << c << " " << o;
        }
    }
}

TEST_F(PrintTitlePageTest, TypedScaleFactorAndFitPercent)
{
    struct Case {
        const char* scale;
        double factor;
        const char* percent;
        double fraction;
    };
    // "2.5" becomes 2.5. "0,001" and "abc" are both expected to leave a factor of 1.0. A percent
    // of "50" becomes the fraction 0.5, while "150" and "-5" are both expected to give 0.0.
    const Case cases[] = {{"2.5", 2.5, "50", 0.5}, {"0,001", 1.0, "150", 0.0}, {"abc", 1.0, "-5", 0.0}};
    showWindow();
    for (const Case& c : cases) {
        page->edtTitelScaleFactor->clear();
        // keyClicks types one character at a time, so the handlers also see the partial texts;
        // only the final value is checked.
        QTest::keyClicks(page->edtTitelScaleFactor, QString::fromLatin1(c.scale));
        EXPECT_DOUBLE_EQ(mapSet.printTitelScaleFactor, c.factor) << c.scale;
        page->edtTitelOrientationAdjustPercent->clear();
        QTest::keyClicks(page->edtTitelOrientationAdjustPercent, QString::fromLatin1(c.percent));
        EXPECT_DOUBLE_EQ(mapSet.printTitelOrientationAdjustPercent, c.fraction) << c.percent;
    }
}

TEST_F(PrintTitlePageTest, FieldsDoNothingBeforeTheFirstShow)
{
    // Without showWindow, wasShown is still false, so typing leaves the factor at 3 and draws
    // nothing.
    mapSet.printTitelScaleFactor = 3;
    QTest::keyClicks(page->edtTitelScaleFactor, QStringLiteral("2"));
    EXPECT_EQ(mapSet.printTitelScaleFactor, 3);
    EXPECT_EQ(refreshCount, 0);
}

TEST_F(PrintTitlePageTest, LoadButtonShowsTheTemplateAndItsVariables)
{
    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
    const QString file = dir.write(QStringLiteral("t2.ptf"), titleNaming("$(projekt) $(ort)"));
    showWindow();
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(file);
    // Loading asks one open-file question and takes the chosen path as the template. It fills the
    // title set and names the file in the field and in the state. It lists the template's
    // variables with empty values and switches the title on.
    QTest::mouseClick(page->btnLoadTitle, Qt::LeftButton);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::OpenFile);
    EXPECT_EQ(mapSet.printTitleVxm, file);
    EXPECT_EQ(titleSet.aLayers.size(), 1u);
    EXPECT_EQ(page->edtTitleFile->text(), state.titleFileField);
    EXPECT_TRUE(page->edtTitleFile->text().endsWith(QStringLiteral("t2.ptf")));
    EXPECT_EQ(gridTexts(*page->gridVariables), (std::vector<std::string>{"projekt=", "ort="}));
    EXPECT_TRUE(page->chkShowTitle->isChecked());

    // Cancelling the next load keeps that title.
    dialogs.answerCancel();
    page->actLoadTemplate->trigger();
    EXPECT_EQ(titleSet.aLayers.size(), 1u);
    EXPECT_EQ(gridTexts(*page->gridVariables), (std::vector<std::string>{"projekt=", "ort="}));
}

TEST_F(PrintTitlePageTest, EditButtonWithoutAConfiguredEditorStartsNothing)
{
    mapSet.printTitleVxm = dir.write(QStringLiteral("t.ptf"), titleNaming("x"));
    int runs = 0;
    // The editor runner is replaced by a counter, so a real editor launch would show as runs > 0.
    planTitle_setEditorRunner([&](const QString&, const QStringList&, const QProcessEnvironment&, const QString&) {
        ++runs;
        return 0;
    });
    showWindow();
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    // With no editor configured, one message is shown, nothing is run and the window is never
    // disabled.
    QTest::mouseClick(page->btnEditTitle, Qt::LeftButton);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(windowEnabled.empty());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
}

TEST_F(PrintTitlePageTest, ScaleFactorMenuAsksAndSets)
{
    showWindow();
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    // The answer "0.75" is set directly as the scale factor.
    dialogs.answerText(QStringLiteral("0.75"));
    page->actScaleFactor->trigger();
    EXPECT_DOUBLE_EQ(mapSet.printTitelScaleFactor, 0.75);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(u8(dialogs.requests[0].title), "Plantitel Skalierung");
}

TEST_F(PrintTitlePageTest, TemplateMenuItemsOnlyWithATitle)
{
    // setTitleEnabled shows or hides the three template actions, and it works without showWindow.
    page->setTitleEnabled(false);
    EXPECT_FALSE(page->actShowTitle->isVisible());
    EXPECT_FALSE(page->actLoadTemplate->isVisible());
    EXPECT_FALSE(page->actSaveTemplate->isVisible());
    page->setTitleEnabled(true);
    EXPECT_TRUE(page->actShowTitle->isVisible());
    EXPECT_TRUE(page->actLoadTemplate->isVisible());
    EXPECT_TRUE(page->actSaveTemplate->isVisible());
}

} // namespace
