/*
 * Checks the print-title functions with GoogleTest: finding $(name) placeholders, filling and
 * reading the variable grid, merging the .ptv variable file beside the legend, loading and saving
 * .ptf title templates, starting an external editor, and the layout switches. Each fixture test
 * starts from freshly initialised map and title geo sets wired into a PlanTitleWindowState, whose
 * hooks count preview refreshes and default-title creations and record window enabling. A scripted
 * dialog service answers the file dialogs, and a user-message callback captures what the user is
 * told. Read-fault helpers let the tests check that a file that cannot be read whole is left byte
 * for byte.
 */
#include "printout/plantitle.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "geodata/geodata.h"
#include "geodata/geoqueries.h"
#include "platform/clock.h"
#include "platform/safefile.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

using testtext::u8;

namespace {

// A title drawing away from the origin: a text layer whose texts name variables, and a box from
// (100, 200) to (250, 260).
const QByteArray kTitleOffset = "TABLE = cadtext;\r\n"
                                "TYPE = POINT;\r\n"
                                "COLUMNS = cadlabel, cadtextsize, cadrotate, cadjustification;\r\n"
                                "DATA = \"$(printtitle) $(Printtitle) $(actdate) $ 5 $(open\", \"5\", \"0\", \"LB\";\r\n"
                                "POINT = 120, 220;\r\n"
                                "DATA = \"Massstab 1:$(scale)\", \"3\", \"0\", \"LB\";\r\n"
                                "POINT = 120, 210;\r\n"
                                "\r\n"
                                "TABLE = cadshape;\r\n"
                                "TYPE = SHAPE;\r\n"
                                "COLUMNS = cadcolor, cadwidth;\r\n"
                                "DATA = \"0\", \"100\";\r\n"
                                "POINT = 100, 200;\r\n"
                                "POINT = 250, 200;\r\n"
                                "POINT = 250, 260;\r\n"
                                "POINT = 100, 260;\r\n"
                                "POINT = 100, 200;\r\n"
                                "\r\n";

// A title whose one text names the given variables.
QByteArray titleNaming(const QByteArray& text)
{
    // The text goes into the label column unescaped, at size 5, rotation 0 and justification LB,
    // on one point at the origin. The result is a one-layer title whose only placeholders are
    // those in the text.
    return "TABLE = cadtext;\r\nTYPE = POINT;\r\nCOLUMNS = cadlabel, cadtextsize, cadrotate, cadjustification;\r\n"
           "DATA = \"" + text + "\", \"5\", \"0\", \"LB\";\r\nPOINT = 0, 0;\r\n\r\n";
}

// A file that cannot be opened reads as an empty string, so "no file" and "empty file" compare
// alike. Latin-1 maps each byte to one character, so the bytes can be compared exactly.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// Turns the grid into "name=value" strings in row order, so a whole grid is checked in one
// comparison; an empty row becomes "=".
std::vector<std::string> rowsOf(const TitleVariableGrid& grid)
{
    std::vector<std::string> rows;
    for (const TitleVariableRow& r : grid.rows)
        rows.push_back(u8(r.name + u'=' + r.value));
    return rows;
}

// Holds the two geo sets that the window state points at, plus counters that the hooks bump, so
// tests can count refreshes, default titles and enable calls.
class PlanTitleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Module state and the line cache are reset first, so allow-lists, callbacks and cached
        // template lines from an earlier test do not carry over.
        planTitle_initialize();
        geoLegend_initialize();
        datasourceVxm_freeLineCache();
        geoData_initGeoSet(mapSet);
        geoData_initGeoSet(titleSet);
        state.mapSet = &mapSet;
        state.titleSet = &titleSet;
        state.hooks.refreshPreview = [this] { ++refreshCount; };
        // The default title is one layer named cadline; SaveOfAnEmptyTitleWritesTheDefaultTitle
        // looks for that table name in the written file.
        state.hooks.createDefaultTitle = [this](TGeoSet& title, TGeoSet&) {
            ++defaultTitleCount;
            const int l = geoData_addLayer(title);
            title.aLayers[size_t(l)].tableName = QStringLiteral("cadline");
        };
        state.hooks.setWindowEnabled = [this](bool on) { windowEnabled.push_back(on); };
    }
    void TearDown() override
    {
        planTitle_initialize();
        // AFailedSaveLeavesTheOldTemplateWhole installs a hook that fails every commit; clearing
        // it here keeps that hook from failing the saves of later tests.
        formatFiles_setBeforeCommitHook({});
        datasourceVxm_freeLineCache();
    }

    // Writes the bytes into the test folder and loads them as the title. Because ASSERT_TRUE sits
    // in a void helper, a failed load ends only this helper; the calling test still goes on.
    void loadTitle(const QByteArray& vxm, const QString& name = QStringLiteral("title.ptf"))
    {
        ASSERT_TRUE(planTitle_loadPrintTitleVxm(state, dir.write(name, vxm)));
    }

    TestDir dir;
    TGeoSet mapSet;
    TGeoSet titleSet;
    PlanTitleWindowState state;
    // Bumped by the refreshPreview hook; tests compare it to the number of actions expected to
    // redraw.
    int refreshCount = 0;
    int defaultTitleCount = 0;
    // One entry per setWindowEnabled call, in call order.
    std::vector<bool> windowEnabled;
};

// ---- variables ------------------------------------------------------------------------------------------

TEST(PlanTitleVariables, ScanFindsClosedPlaceholdersOnly)
{
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // Worked cases: "$$(a)" finds a, because the scan resumes at the second $. "$(a$(b))" yields
    // "a$(b", because a name runs to the first ')'. "$()" yields an empty name. "$ (a)" finds
    // nothing, because '(' must follow '$' directly. The unclosed "$(open" is dropped.
    const Case cases[] = {
        {"$(printtitle) $(Printtitle) $(actdate) $ 5 $(open", {"printtitle", "Printtitle", "actdate"}},
        {"", {}},
        {"$", {}},
        {"$$(a)", {"a"}},
        {"x$(a)y$(b)", {"a", "b"}},
        {"$(a$(b))", {"a$(b"}},
        {"$()", {""}},
        {"$ (a)", {}},
    };
    for (const Case& c : cases) {
        const QStringList names = planTitle_scanVariableNames(QString::fromUtf8(c.text));
        std::vector<std::string> got;
        for (const QString& n : names)
            got.push_back(u8(n));
        // The case text is streamed into the failure message, so a failing row names itself.
        EXPECT_EQ(got, c.names) << c.text;
    }
}

// kTitleOffset's texts name printtitle, Printtitle, actdate and scale. Only the single row
// "printtitle=" results, so neither the case variant nor actdate or scale adds a row.
TEST_F(PlanTitleTest, ScanOfTheTitleAddsExactlyOneRow)
{
    loadTitle(kTitleOffset);
    planTitle_fillTitleVariableGrid(mapSet, titleSet, state.grid, false);
    EXPECT_EQ(rowsOf(state.grid), std::vector<std::string>{"printtitle="});
}

// Checks the order in which a variable's value is taken: a value typed in the grid, then the geo
// set's list, then the environment, and the environment only if the allow-list names the variable.
TEST_F(PlanTitleTest, ValueComesFromTypedThenListThenAllowedEnvironment)
{
    struct Case {
        const char* name;
        QString typed;
        QString listed;
        QByteArray env;
        bool allowed;
        const char* expected;
    };
    // The allow-list holds the name in lower case while the variable is upper case. The "allowed
    // environment" case still expects E, so the allow-list match ignores case.
    const Case cases[] = {
        {"typed wins", "T", "L", "E", true, "T"},
        {"list before environment", "", "L", "E", true, "L"},
        {"allowed environment", "", "", "E", true, "E"},
        {"environment not on the list", "", "", "E", false, ""},
        {"list whatever the allow-list", "", "L", "E", false, "L"},
        {"nothing", "", "", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("INSPEX_TITLE_PROJEKT", c.env);
        planTitle_setAllowedEnvironmentNames(c.allowed ? QStringList{QStringLiteral("inspex_title_projekt")}
                                                       : QStringList{});
        // Both sets are reinitialised for each case, so a listed value set by an earlier case is
        // gone before the next load.
        geoData_initGeoSet(mapSet);
        geoData_initGeoSet(titleSet);
        loadTitle(titleNaming("$(INSPEX_TITLE_PROJEKT)"));
        if (!c.listed.isEmpty())
            planTitle_setPrintEnv(mapSet, QStringLiteral("INSPEX_TITLE_PROJEKT"), c.listed);
        // A typed value stands in the grid from an earlier fill.
        state.grid = TitleVariableGrid{};
        if (!c.typed.isEmpty())
            state.grid.rows = {{QStringLiteral("INSPEX_TITLE_PROJEKT"), c.typed}};
        // The last argument true keeps values that already stand in the grid, which is how the
        // "typed wins" case keeps T.
        planTitle_fillTitleVariableGrid(mapSet, titleSet, state.grid, true);
        EXPECT_EQ(rowsOf(state.grid), std::vector<std::string>{"INSPEX_TITLE_PROJEKT=" + std::string(c.expected)});
    }
}

// A variable not on the allow-list gets an empty grid value even though it is set in the
// environment. The saved file then holds only the allowed row; the empty row is left out of the
// file.
TEST_F(PlanTitleTest, ASecretOfTheEnvironmentReachesNeitherGridNorFile)
{
    ScopedEnv secret("PGPASSWORD", "hunter2");
    ScopedEnv user("INSPEX_TITLE_USER", "anna");
    planTitle_setAllowedEnvironmentNames({QStringLiteral("INSPEX_TITLE_USER")});
    // The .ptv is written only beside an existing legend file, so an empty net.leg is created
    // first; its name gives net.ptv.
    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
    loadTitle(titleNaming("$(PGPASSWORD) $(INSPEX_TITLE_USER)"));
    planTitle_fillTitleVariableGrid(mapSet, titleSet, state.grid, false);
    EXPECT_EQ(rowsOf(state.grid), (std::vector<std::string>{"PGPASSWORD=", "INSPEX_TITLE_USER=anna"}));
    ASSERT_TRUE(planTitle_saveTitleVariables(mapSet, state.grid, true));
    const QString ptv = readText(dir.file(QStringLiteral("net.ptv")));
    EXPECT_FALSE(ptv.contains(QStringLiteral("hunter2")));
    // The whole file is compared, so any extra line, such as an empty PGPASSWORD entry, would fail
    // this check.
    EXPECT_EQ(ptv, QStringLiteral("INSPEX_TITLE_USER=anna\r\n"));
}

TEST(PlanTitleVariables, SeriesNameIsAlwaysAllowed)
{
    planTitle_initialize();
    // SerieName passes right after initialisation with no allow-list set, while an ordinary name
    // and an empty name do not.
    EXPECT_TRUE(planTitle_isEnvironmentNameAllowed(QStringLiteral("SerieName")));
    EXPECT_FALSE(planTitle_isEnvironmentNameAllowed(QStringLiteral("HOME")));
    EXPECT_FALSE(planTitle_isEnvironmentNameAllowed(QString()));
}

TEST_F(PlanTitleTest, KeepValuesKeepsATypedValueThatNothingElseHolds)
{
    loadTitle(titleNaming("$(projekt)"));
    planTitle_fillTitleVariableGrid(mapSet, titleSet, state.grid, false);
    ASSERT_EQ(rowsOf(state.grid), std::vector<std::string>{"projekt="});
    state.grid.rows[0].value = QStringLiteral("Kanal Nord");
    // The refill with true keeps "Kanal Nord", and the next check shows that the fill also copies
    // the value into the geo set's list.
    planTitle_fillTitleVariableGrid(mapSet, titleSet, state.grid, true);
    EXPECT_EQ(rowsOf(state.grid), std::vector<std::string>{"projekt=Kanal Nord"});
    EXPECT_EQ(u8(mapSet.slEnvVariables.value(u"projekt")), "Kanal Nord");
}

TEST_F(PlanTitleTest, ReadingTheGridTrimsAndRejectsUnsafeNames)
{
    // Names and values are trimmed, and line breaks are removed from values: " x\r\ny " becomes
    // "xy". Names holding '=', a tab, or only blanks are dropped. The null value of f still yields
    // the line "f=".
    state.grid.rows = {{QStringLiteral("  a "), QStringLiteral(" x\r\ny ")},
                       {QStringLiteral("b=c"), QStringLiteral("1")},
                       {QStringLiteral("d\te"), QStringLiteral("2")},
                       {QStringLiteral("   "), QStringLiteral("3")},
                       {QStringLiteral("f"), QString()}};
    mapSet.slEnvVariables.setValue(QStringLiteral("f"), QStringLiteral("old"));
    const TStringList lines = planTitle_readTitleVariableGrid(mapSet, state.grid);
    // The returned lines include "f=", but the geo set's list loses f, whose earlier value "old"
    // is removed rather than kept.
    EXPECT_EQ(u8(lines), (std::vector<std::string>{"a=xy", "f="}));
    EXPECT_EQ(u8(mapSet.slEnvVariables), std::vector<std::string>{"a=xy"});
}

TEST_F(PlanTitleTest, ClearRemovesTheNamesAndLeavesOneEmptyRow)
{
    mapSet.slEnvVariables.setValue(QStringLiteral("keep"), QStringLiteral("1"));
    state.grid.rows = {{QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("b"), QStringLiteral("y")}};
    planTitle_readTitleVariableGrid(mapSet, state.grid);
    // Clearing removes only the names that the grid held (a and b), so the unrelated keep=1
    // remains.
    planTitle_clearAllClicked(state);
    // The grid is left with one empty row, the header variables are marked changed, saving is
    // enabled, and the preview refreshes once.
    EXPECT_EQ(rowsOf(state.grid), std::vector<std::string>{"="});
    EXPECT_EQ(u8(mapSet.slEnvVariables), std::vector<std::string>{"keep=1"});
    EXPECT_TRUE(state.printOutHeaderTextVarsChanged);
    EXPECT_TRUE(state.saveButtonEnabled);
    EXPECT_EQ(refreshCount, 1);
}

TEST_F(PlanTitleTest, VariableFileIsWrittenBesideTheLegendOnly)
{
    struct Case {
        const char* name;
        bool withLegend;
        bool legendExists;
        bool written;
    };
    // The file changes only when the legend path is set and that file exists; in both other cases
    // the .ptv keeps its old bytes.
    const Case cases[] = {
        {"legend", true, true, true},
        {"no legend", false, false, false},
        {"legend file missing", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so the .ptv written by one case cannot affect the next.
        TestDir folder;
        const QString leg = folder.file(QStringLiteral("plan/net.leg"));
        if (c.legendExists)
            folder.write(QStringLiteral("plan/net.leg"), {});
        folder.write(QStringLiteral("plan/net.ptv"), "keep=1\r\nremove=2\r\nold=3\r\n");
        geoData_initGeoSet(mapSet);
        mapSet.activeLoadedLegFilename = c.withLegend ? leg : QString();
        state.grid.rows = {{QStringLiteral("remove"), QString()},
                           {QStringLiteral("old"), QStringLiteral("new")},
                           {QStringLiteral("added"), QStringLiteral("4")}};
        planTitle_saveClicked(state);
        // Merge worked through: the old file has keep=1, remove=2 and old=3, and the grid has
        // remove with no value, old=new and added=4. Line order is kept, an empty value deletes
        // its line, a changed value replaces its line in place, and a new name is appended, giving
        // keep=1, old=new, added=4.
        EXPECT_EQ(readText(folder.file(QStringLiteral("plan/net.ptv"))),
                  c.written ? QStringLiteral("keep=1\r\nold=new\r\nadded=4\r\n")
                            : QStringLiteral("keep=1\r\nremove=2\r\nold=3\r\n"));
        // Whether or not the file was written, the geo set's list receives the grid's non-empty
        // values.
        EXPECT_EQ(u8(mapSet.slEnvVariables), (std::vector<std::string>{"old=new", "added=4"}));
    }
}

// In read-only mode neither a cell edit nor Save writes the file, marks anything changed, enables
// saving or touches the list. Apply still copies the grid into the list, without a file.
TEST_F(PlanTitleTest, ReadOnlyModeAppliesButNeverStores)
{
    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
    state.isReadOnlyMode = true;
    state.grid.rows = {{QStringLiteral("a"), QStringLiteral("1")}};
    planTitle_gridCellEdited(state);
    planTitle_saveClicked(state);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("net.ptv"))));
    EXPECT_FALSE(state.printOutHeaderTextVarsChanged);
    EXPECT_FALSE(state.saveButtonEnabled);
    EXPECT_TRUE(mapSet.slEnvVariables.isEmpty());
    planTitle_applyClicked(state);
    EXPECT_EQ(u8(mapSet.slEnvVariables), std::vector<std::string>{"a=1"});
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("net.ptv"))));
}

TEST_F(PlanTitleTest, AutomaticVariables)
{
    // A manual clock fixes the date, so actdate is predictable; it is unset right after the call,
    // so later code reads the real clock.
    ManualClock clock(QDateTime(QDate(2026, 3, 7), QTime(9, 30)));
    platform_setClock(&clock);
    mapSet.printPaperSize = QStringLiteral("A4");
    mapSet.printDocumentTitle = QStringLiteral("Netz");
    planTitle_setPrintVariables(mapSet, QStringLiteral("1:500"));
    platform_setClock(nullptr);
    // The four automatic variables appear in this order; the scale field "1:500" is stored as 500,
    // and actdate is written as day.month.year with two-digit day and month.
    EXPECT_EQ(u8(mapSet.slEnvVariables),
              (std::vector<std::string>{"actdate=07.03.2026", "scale=500", "printPaperSize=A4",
                                        "printDocumentTitle=Netz"}));
    // An empty title removes its variable.
    mapSet.printDocumentTitle.clear();
    // A scale field without "1:" is taken as it stands.
    planTitle_setPrintVariables(mapSet, QStringLiteral("250"));
    EXPECT_EQ(u8(mapSet.slEnvVariables.value(u"scale")), "250");
    EXPECT_EQ(mapSet.slEnvVariables.indexOfName(u"printDocumentTitle"), -1);
}

TEST(PlanTitleVariables, ScaleFromTheScaleField)
{
    // The text after the first colon is trimmed and kept: " 1 : 250 " gives 250, "1:" gives
    // nothing, and "a:b:c" keeps "b:c".
    const std::pair<const char*, const char*> cases[] = {
        {"1:500", "500"}, {"500", "500"}, {" 1 : 250 ", "250"}, {"", ""}, {"1:", ""}, {"a:b:c", "b:c"}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(u8(planTitle_scaleFromField(QString::fromUtf8(text))), expected) << text;
}

// ---- the template ---------------------------------------------------------------------------------------

TEST_F(PlanTitleTest, LoadMovesTheTitleToTheOrigin)
{
    // The box spans (100, 200) to (250, 260), so moving it to the origin shifts every point by
    // (-100, -200) and gives the extent 0..150 by 0..60.
    loadTitle(kTitleOffset);
    double xl, yl, xh, yh;
    geoData_getExtent(titleSet, xl, yl, xh, yh, false, false);
    EXPECT_DOUBLE_EQ(xl, 0);
    EXPECT_DOUBLE_EQ(yl, 0);
    EXPECT_DOUBLE_EQ(xh, 150);
    EXPECT_DOUBLE_EQ(yh, 60);
    ASSERT_EQ(titleSet.aLayers.size(), 2u);
    // Every loaded layer gets a white fill and point size 0, whatever the template gave.
    for (const TLayer& l : titleSet.aLayers) {
        EXPECT_EQ(l.defaultSymbology.fillColor, 0xFFFFFF);
        EXPECT_EQ(l.defaultSymbology.symbPoint.pointSize, 0);
    }
    EXPECT_EQ(mapSet.printTitleVxm, dir.file(QStringLiteral("title.ptf")));
    // One successful load refreshes the preview once.
    EXPECT_EQ(refreshCount, 1);
}

TEST_F(PlanTitleTest, LoadOfAMissingFileKeepsTheTitle)
{
    loadTitle(kTitleOffset);
    // A load of a file that is not there returns false and keeps the two layers and the remembered
    // template path.
    EXPECT_FALSE(planTitle_loadPrintTitleVxm(state, dir.file(QStringLiteral("none.ptf"))));
    EXPECT_EQ(titleSet.aLayers.size(), 2u);
    EXPECT_EQ(mapSet.printTitleVxm, dir.file(QStringLiteral("title.ptf")));
}

TEST(PlanTitleTemplate, SaveNameGetsPtfOnlyWithoutAnExtensionInTheFileName)
{
    // The extension check looks only at the file name, so a dot in a folder name still gets ".ptf"
    // appended, while an existing extension of either kind is kept. An empty choice stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"/t/title", "/t/title.ptf"},
        {"/home/j.doe/plan", "/home/j.doe/plan.ptf"},
        {"/t/title.vxm", "/t/title.vxm"},
        {"/t/title.ptf", "/t/title.ptf"},
        {"", ""},
    };
    for (const auto& [chosen, expected] : cases)
        EXPECT_EQ(u8(planTitle_templateSaveName(QString::fromUtf8(chosen))), expected) << chosen;
}

TEST_F(PlanTitleTest, SaveWritesOneTablePerLayerUnderTheNameWithPtf)
{
    loadTitle(kTitleOffset, QStringLiteral("src.ptf"));
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(dir.file(QStringLiteral("out.dir/title")));
    // The dialog answer lies in out.dir, a folder with a dot in its name, so the save must still
    // append .ptf; the folder is created first.
    QDir().mkpath(dir.file(QStringLiteral("out.dir")));
    ASSERT_TRUE(planTitle_saveTemplate(state));
    const QString saved = dir.file(QStringLiteral("out.dir/title.ptf"));
    EXPECT_EQ(mapSet.printTitleVxm, saved);
    EXPECT_EQ(state.titleFileField, saved);
    // One TABLE keyword per layer: cadtext and cadshape.
    EXPECT_EQ(readText(saved).count(QStringLiteral("TABLE")), 2);

    TGeoSet back;
    geoData_initGeoSet(back);
    // The line cache is emptied before reading the file back, as SetUp does, so the reload reads
    // the saved bytes.
    datasourceVxm_freeLineCache();
    geoLegend_loadDataFile(back, saved);
    ASSERT_EQ(back.aLayers.size(), 2u);
    EXPECT_EQ(u8(back.aLayers[0].tableName), "cadtext");
    EXPECT_EQ(u8(back.aLayers[1].tableName), "cadshape");
    // The text layer holds its two DATA/POINT records, and the extent shows that the title was
    // saved at the origin.
    EXPECT_EQ(back.aLayers[0].elementCount, 2);
    double xl, yl, xh, yh;
    geoData_getExtent(back, xl, yl, xh, yh, false, false);
    EXPECT_DOUBLE_EQ(xh, 150);
    EXPECT_DOUBLE_EQ(yh, 60);
}

TEST_F(PlanTitleTest, SaveOfAnEmptyTitleWritesTheDefaultTitle)
{
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(dir.file(QStringLiteral("default.ptf")));
    // No title was loaded, so saving first calls the createDefaultTitle hook once and writes its
    // cadline layer.
    ASSERT_TRUE(planTitle_saveTemplate(state));
    EXPECT_EQ(defaultTitleCount, 1);
    EXPECT_TRUE(readText(dir.file(QStringLiteral("default.ptf"))).contains(QStringLiteral("TABLE = cadline")));
}

TEST_F(PlanTitleTest, AFailedSaveLeavesTheOldTemplateWhole)
{
    loadTitle("TABLE = old;\r\nTYPE = POINT;\r\n", QStringLiteral("title.ptf"));
    const QString target = dir.file(QStringLiteral("title.ptf"));
    // Every commit fails from here on; the save must then leave the old file and no temporary file
    // behind.
    formatFiles_setBeforeCommitHook([](const QString&) { return false; });
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(target);
    EXPECT_FALSE(planTitle_saveTemplate(state));
    EXPECT_EQ(readText(target), QStringLiteral("TABLE = old;\r\nTYPE = POINT;\r\n"));
    // The count includes hidden files, so a hidden temporary file left by the failed commit would
    // also show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // title.ptf, no leftovers
}

// Collects the user messages in order; a free function fills it, so the registered callback needs
// no captured state.
std::vector<QString> g_shown;

// The refusal of a save over a template another program changed since its load.
QString changedSinceTheLoad(const QString& file)
{
    return QStringLiteral("Datei '%1' wird nicht überschrieben: sie wurde seit dem Laden von einem anderen Programm "
                          "geändert.")
        .arg(file);
}
void recordShown(const QString& text) { g_shown.push_back(text); }

// While it lives, what the user is shown goes to g_shown, emptied first.
struct ShownTexts {
    ShownTexts()
    {
        g_shown.clear();
        debugMessage_setUserMessageCallback(recordShown);
    }
    // Unregisters on destruction, so messages from later tests are not recorded into g_shown.
    ~ShownTexts() { debugMessage_setUserMessageCallback(nullptr); }
    ShownTexts(const ShownTexts&) = delete;
    ShownTexts& operator=(const ShownTexts&) = delete;
};

// A template or variable file the user protected is not replaced, and the user is told.
TEST_F(PlanTitleTest, ReadOnlyTemplateAndVariableFilesAreKeptAndReported)
{
    const ShownTexts shownTexts;
    // The template loaded, then protected by the user.
    loadTitle("TABLE = old;\r\n", QStringLiteral("title.ptf"));
    const QString target = dir.file(QStringLiteral("title.ptf"));
    // Mode 0444 makes the file read-only for everyone; the ASSERT stops the test if the change of
    // mode itself fails.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0444), 0);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(target);
    EXPECT_FALSE(planTitle_saveTemplate(state));
    EXPECT_EQ(readText(target), QStringLiteral("TABLE = old;\r\n"));

    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
    const QString ptv = dir.write(QStringLiteral("net.ptv"), "projekt=alt\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(ptv).constData(), 0444), 0);
    state.grid.rows = {{QStringLiteral("projekt"), QStringLiteral("neu")}};
    // The variable save fails on the protected .ptv and leaves its bytes alone, yet the grid value
    // still reaches the list.
    EXPECT_FALSE(planTitle_saveTitleVariables(mapSet, state.grid, true));
    EXPECT_EQ(readText(ptv), QStringLiteral("projekt=alt\r\n"));
    // The value still reaches the geo set's list.
    EXPECT_EQ(mapSet.slEnvVariables.value(QStringLiteral("projekt")), QStringLiteral("neu"));

    // Exactly two messages, template first and variable file second, each naming its path.
    EXPECT_EQ(g_shown, (std::vector<QString>{QStringLiteral("Datei '%1' kann nicht gespeichert werden.").arg(target),
                                             QStringLiteral("Datei '%1' kann nicht gespeichert werden.").arg(ptv)}));
}

// A template damaged in its middle (a NUL byte at 96) loads up to there: saving it into that same file
// is refused on the account of the load, and the file stays byte for byte; saving it into another file
// is not refused.
TEST_F(PlanTitleTest, ATemplateReadInPartIsNotSavedOverItself)
{
    const ShownTexts shownTexts;
    QByteArray damaged = kTitleOffset;
    // Byte 96 falls inside the first DATA line, so the load still yields layers but records that
    // the read stopped there.
    damaged[96] = '\0';
    const QString file = dir.write(QStringLiteral("damaged.ptf"), damaged);
    ASSERT_TRUE(planTitle_loadPrintTitleVxm(state, file));
    ASSERT_FALSE(titleSet.aLayers.empty());
    // The title is not marked read-only, so the refusal below comes from the load's record, not
    // from the layer.
    ASSERT_FALSE(titleSet.aLayers[0].isReadOnlyData);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(file);
    // Emptied after the load, so only the save's message is compared.
    g_shown.clear();
    EXPECT_FALSE(planTitle_saveTemplate(state));
    EXPECT_EQ(readFileBytes(file), damaged);
    // Only damaged.ptf remains, so the refused save left no temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"damaged.ptf"});
    EXPECT_EQ(g_shown, (std::vector<QString>{
                           QStringLiteral("Datei '%1' wird nicht überschrieben: sie konnte beim Laden nicht gelesen "
                                          "werden (beschädigt ab Byte 96).")
                               .arg(file)}));
    const QString other = dir.file(QStringLiteral("copy.ptf"));
    dialogs.answerText(other);
    // Saving into a different file is allowed, and the damaged source keeps its bytes.
    EXPECT_TRUE(planTitle_saveTemplate(state));
    EXPECT_TRUE(readText(other).contains(QStringLiteral("TABLE = cadtext")));
    EXPECT_EQ(readFileBytes(file), damaged);
}

// A template saved over itself keeps the lines before its first table (a comment, "VERSION = 2;"), and
// loads back with the same title. A template another program changed since the load is not written
// over: the file stays byte for byte and the user is told which and why.
TEST_F(PlanTitleTest, ATemplateSavedOverItselfKeepsItsLinesOutsideTheTablesAndOnlyThat)
{
    const ShownTexts shownTexts;
    // A comment line and a VERSION line before the first table; the save over the same file must
    // keep them ahead of the tables it writes.
    const QByteArray head = "// Plantitel Netz Los 3\r\nVERSION = 2;\r\n\r\n";
    const QString file = dir.write(QStringLiteral("own.ptf"), head + kTitleOffset);
    ASSERT_TRUE(planTitle_loadPrintTitleVxm(state, file));
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(file);
    ASSERT_TRUE(planTitle_saveTemplate(state));
    const QByteArray saved = readFileBytes(file);
    EXPECT_TRUE(saved.startsWith(head + "TABLE = cadtext;\r\n")) << saved.constData();
    TGeoSet back;
    geoData_initGeoSet(back);
    datasourceVxm_freeLineCache();
    geoLegend_loadDataFile(back, file);
    ASSERT_EQ(back.aLayers.size(), 2u);
    EXPECT_EQ(back.aLayers[0].elementCount, 2);
    // The shape layer reads back as one element, the closed five-point box.
    EXPECT_EQ(back.aLayers[1].elementCount, 1);
    EXPECT_TRUE(g_shown.empty());

    // Saved again over itself: the save's own write is what the title holds.
    dialogs.answerText(file);
    // A second save over the same file is allowed, because the title now holds the bytes of its
    // own last write.
    ASSERT_TRUE(planTitle_saveTemplate(state));
    EXPECT_TRUE(readFileBytes(file).startsWith(head));

    // A colleague's template in its place now.
    const QByteArray colleague = head + titleNaming("$(projekt)");
    // Replacing the file from outside makes the next save refuse with the changed-since-load
    // message.
    dir.write(QStringLiteral("own.ptf"), colleague);
    dialogs.answerText(file);
    EXPECT_FALSE(planTitle_saveTemplate(state));
    EXPECT_EQ(readFileBytes(file), colleague);
    EXPECT_EQ(g_shown, (std::vector<QString>{changedSinceTheLoad(file)}));
}

// A template another program changed in place since the load, keeping the file's size and time, is
// not written over: the file keeps the other program's bytes and the user is told. A template replaced
// since by a copy of the very bytes loaded is the template loaded: it is saved over.
TEST_F(PlanTitleTest, ATemplateIsSavedOverTheBytesLoadedAndNoOthers)
{
    const ShownTexts shownTexts;
    const QByteArray head = "// Plantitel Netz Los 3\r\nVERSION = 2;\r\n\r\n";
    QByteArray inPlace = head + kTitleOffset;
    // "VERSION = 2" and "VERSION = 3" are the same length, so the change keeps the file size; the
    // helper also keeps the time, so only the content tells the change apart.
    inPlace.replace("VERSION = 2", "VERSION = 3");
    struct Case {
        const char* name;
        bool sameBytes; // else changed in place, size and time kept
    };
    for (const Case& c : {Case{"changed in place, size and time kept", false}, Case{"a copy of the same bytes", true}}) {
        SCOPED_TRACE(c.name);
        g_shown.clear();
        const QString file = dir.write(QStringLiteral("own.ptf"), head + kTitleOffset);
        // The cache is emptied before each load, so the second case reads its own newly written
        // file.
        datasourceVxm_freeLineCache();
        ASSERT_TRUE(planTitle_loadPrintTitleVxm(state, file));
        if (c.sameBytes)
            ASSERT_TRUE(testfaults::replaceBySameBytes(file));
        else
            ASSERT_TRUE(testfaults::writeInPlaceKeepingTime(file, inPlace));
        ScriptedDialogService dialogs;
        ScopedDialogService scope(&dialogs);
        dialogs.answerText(file);
        if (c.sameBytes) {
            EXPECT_TRUE(planTitle_saveTemplate(state));
            EXPECT_TRUE(readFileBytes(file).startsWith(head + "TABLE = cadtext;\r\n"));
            EXPECT_TRUE(g_shown.empty());
            continue;
        }
        EXPECT_FALSE(planTitle_saveTemplate(state));
        EXPECT_EQ(readFileBytes(file), inPlace);
        EXPECT_EQ(g_shown, (std::vector<QString>{changedSinceTheLoad(file)}));
    }
}

// A template saved into another existing file the user chose in the save dialog replaces that file
// with the title's tables alone, as a new file would hold them, once the file is read whole right
// before the write; the title then belongs to that file. A file that cannot be read then (its open
// fails, a read error at a byte) stays byte for byte and the user is told which file and why. The
// template's own file whose load failed is not written over.
TEST_F(PlanTitleTest, ATemplateSavedIntoAnotherChosenFileReplacesItOnceItIsReadWhole)
{
    const ShownTexts shownTexts;
    ManualClock clock(QDateTime(QDate(2026, 3, 7), QTime(9, 30)));
    platform_setClock(&clock);
    // Resets the clock on every exit from the test, including an ASSERT that returns early.
    struct Restore {
        ~Restore() { platform_setClock(nullptr); }
    } restore;
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    // What the title writes into a new file.
    loadTitle(kTitleOffset, QStringLiteral("own.ptf"));
    const QString fresh = dir.file(QStringLiteral("fresh.ptf"));
    dialogs.answerText(fresh);
    ASSERT_TRUE(planTitle_saveTemplate(state));
    // The bytes that this title writes into a file that did not exist serve as the expected
    // content after a replacement.
    const QByteArray asNew = readFileBytes(fresh);
    ASSERT_TRUE(asNew.startsWith("TABLE = cadtext;\r\n")) << asNew.constData();

    // A foreign template with its own head and 300 records, several kilobytes long, so that read
    // faults can land well inside it.
    QByteArray foreign = "// Plantitel eines Kollegen\r\nVERSION = 2;\r\nTABLE = fremd;\r\nTYPE = POINT;\r\n";
    for (int k = 0; k < 300; ++k)
        foreign += "DATA = \"" + QByteArray::number(k) + "\";\r\nPOINT = 1, 2;\r\n";
    // Each case makes the pre-save read of other.ptf fail at a given point; the case without a
    // fault checks the successful replacement.
    for (const testfaults::SaveReadFault& c : testfaults::saveReadFaults()) {
        SCOPED_TRACE(c.name);
        loadTitle(kTitleOffset, QStringLiteral("own.ptf"));
        const QString other = dir.write(QStringLiteral("other.ptf"), foreign);
        g_shown.clear();
        dialogs.answerText(other);
        bool saved = false;
        const int reads = testfaults::withReadFault(QStringLiteral("other.ptf"), c.at,
                                                    [&] { saved = planTitle_saveTemplate(state); });
        if (!c.at) {
            EXPECT_TRUE(saved);
            EXPECT_EQ(readFileBytes(other), asNew);
            EXPECT_TRUE(g_shown.empty());
            // The title belongs to the file now: saved again, on the account of that write, with no line
            // of the colleague's template.
            dialogs.answerText(other);
            EXPECT_TRUE(planTitle_saveTemplate(state));
            EXPECT_FALSE(readFileBytes(other).contains("fremd"));
            EXPECT_TRUE(g_shown.empty());
            continue;
        }
        EXPECT_FALSE(saved);
        // The file was read once before the save gave up.
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(readFileBytes(other), foreign);
        // The message names the file and the system's text for EIO.
        EXPECT_EQ(g_shown, (std::vector<QString>{QStringLiteral("Datei '%1' wird nicht überschrieben: sie konnte vor "
                                                                 "dem Speichern nicht gelesen werden (%2).")
                                                      .arg(other, platform_errnoText(EIO))}));
    }

    // The title's own file, whose open failed at the load, is not a file the user chose to replace.
    const QString own = dir.write(QStringLiteral("own.ptf"), foreign);
    {
        testfaults::ReadFault openFails(QStringLiteral("own.ptf"), platform_readFaultAtOpen, 1);
        // The load's result is ignored; the failed open is recorded against own.ptf.
        planTitle_loadPrintTitleVxm(state, own);
    }
    g_shown.clear();
    dialogs.answerText(own);
    // Choosing the title's own file, whose load failed, is refused with the not-loaded message.
    EXPECT_FALSE(planTitle_saveTemplate(state));
    EXPECT_EQ(readFileBytes(own), foreign);
    EXPECT_EQ(g_shown,
              (std::vector<QString>{QStringLiteral("Datei '%1' wird nicht überschrieben: sie wurde nicht geladen.").arg(own)}));
}

TEST_F(PlanTitleTest, CancelledLoadDialogKeepsTheTitle)
{
    loadTitle(kTitleOffset);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerCancel();
    // A cancelled open dialog returns false and keeps the title; exactly one open-file request was
    // made.
    EXPECT_FALSE(planTitle_loadTemplate(state));
    EXPECT_EQ(titleSet.aLayers.size(), 2u);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::OpenFile);
}

TEST_F(PlanTitleTest, ConfirmedLoadDialogReplacesTheTitleAndShowsIt)
{
    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
    const QString file = dir.write(QStringLiteral("t2.ptf"), titleNaming("$(projekt)"));
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(file);
    ASSERT_TRUE(planTitle_loadTemplate(state));
    // The chosen file replaces the title, is remembered in the geo set and in the field, switches
    // the title on and refills the grid, without a default title.
    EXPECT_EQ(titleSet.aLayers.size(), 1u);
    EXPECT_EQ(mapSet.printTitleVxm, file);
    EXPECT_EQ(state.titleFileField, file);
    EXPECT_TRUE(mapSet.doShowTitle);
    EXPECT_EQ(rowsOf(state.grid), std::vector<std::string>{"projekt="});
    EXPECT_EQ(defaultTitleCount, 0);
    // The dialog starts in the legend's folder.
    ASSERT_EQ(dialogs.requests.size(), 1u);
    // The request's extra text ends in '|' followed by the legend's folder, which is where the
    // dialog starts.
    EXPECT_TRUE(dialogs.requests[0].extra.endsWith(u'|' + dir.path())) << u8(dialogs.requests[0].extra);
}

// ---- the editor ---------------------------------------------------------------------------------------

TEST_F(PlanTitleTest, EditorStartsWithTheTemplateAsItsOneArgument)
{
    loadTitle(titleNaming("$(projekt)"), QStringLiteral("my title.ptf"));
    const QString out = dir.file(QStringLiteral("editor.out"));
    // The editor appends a line to the template, so the reload shows its change.
    const QString script = dir.write(
        QStringLiteral("editor.sh"),
        ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$gridRasterSize\" \"$symbolpath\" \"$doDrawLineAreas\" "
         "\"${addcadfile-unset}\" > '" + out + "'\n"
         "printf 'TABLE = extra;\\r\\nTYPE = POINT;\\r\\nCOLUMNS = a;\\r\\nDATA = \"1\";\\r\\nPOINT = 1, 1;\\r\\n' >> \"$1\"\n")
            .toUtf8());
    // The script gets owner execute permission, so it can be started directly as the editor.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    state.titleVxmEditorExecutable = script;
    state.activeSymbolPath = QStringLiteral("/sym bols");
    // gridRasterSize is unset here, so the 1.0 that the script sees must come from the editor's
    // environment and not from this process.
    const ScopedEnv noGridRasterSize("gridRasterSize", ScopedEnv::unset);

    ASSERT_TRUE(planTitle_editTemplate(state));
    // One argument arrives, the template path with its space intact. addcadfile prints empty and
    // not "unset", so it is set to an empty value.
    EXPECT_EQ(readText(out), QStringLiteral("1\n") + dir.file(QStringLiteral("my title.ptf")) +
                                 QStringLiteral("\n1.0\n/sym bols\n0\n\n"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("gridRasterSize"));
    // The window is disabled while the editor runs and enabled again afterwards.
    EXPECT_EQ(windowEnabled, (std::vector<bool>{false, true}));
    ASSERT_EQ(titleSet.aLayers.size(), 2u);
    // The reload after the editor shows the appended table as a second layer.
    EXPECT_EQ(u8(titleSet.aLayers[1].tableName), "extra");
    EXPECT_EQ(rowsOf(state.grid), std::vector<std::string>{"projekt="});
}

TEST_F(PlanTitleTest, NothingStartsWithoutAConfiguredEditor)
{
    struct Case {
        const char* name;
        QString editor;
    };
    const Case cases[] = {{"none", QString()}, {"missing", QStringLiteral("/nonexistent/editor")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadTitle(kTitleOffset);
        int started = 0;
        // A runner stub counts starts, so the test can show that no process starts when no editor
        // is set or the editor file does not exist.
        planTitle_setEditorRunner([&](const QString&, const QStringList&, const QProcessEnvironment&, const QString&) {
            ++started;
            return 0;
        });
        ScriptedDialogService dialogs;
        ScopedDialogService scope(&dialogs);
        state.titleVxmEditorExecutable = c.editor;
        EXPECT_FALSE(planTitle_editTemplate(state));
        EXPECT_EQ(started, 0);
        ASSERT_EQ(dialogs.requests.size(), 1u);
        // Both cases show one message dialog and leave the window's enabled state untouched.
        EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
        EXPECT_TRUE(windowEnabled.empty());
    }
}

TEST_F(PlanTitleTest, EditorEnvironmentHoldsTheTemplateSettings)
{
    QProcessEnvironment base;
    base.insert(QStringLiteral("addcadfile"), QStringLiteral("x.dxf"));
    base.insert(QStringLiteral("KEEP"), QStringLiteral("1"));
    // The template settings override the base environment: addcadfile from the base becomes empty,
    // and unrelated names such as KEEP pass through.
    const QProcessEnvironment env = planTitle_editorEnvironment(base, QStringLiteral("/s"));
    const std::pair<const char*, const char*> expected[] = {
        {"gridRasterSize", "1.0"},      {"doShowGridRaster", "1"}, {"addcadfile", ""},
        {"querytable", ""},             {"legfile", ""},           {"doShowCadFunctions", "1"},
        {"doDrawLineAreas", "0"},       {"defaultLayerPointSize", "0.2"}, {"symbolpath", "/s"},
        {"KEEP", "1"}};
    for (const auto& [name, value] : expected) {
        EXPECT_TRUE(env.contains(QString::fromLatin1(name))) << name;
        EXPECT_EQ(u8(env.value(QString::fromLatin1(name))), value) << name;
    }
}

// ---- layout switches ------------------------------------------------------------------------------------

TEST_F(PlanTitleTest, ShowTitleCreatesTheDefaultTitleWhenEmpty)
{
    // Switching on an empty title creates the default title once; switching off creates nothing;
    // each toggle refreshes, giving two refreshes.
    EXPECT_TRUE(planTitle_toggleShowTitle(state));
    EXPECT_TRUE(mapSet.doShowTitle);
    EXPECT_EQ(defaultTitleCount, 1);
    EXPECT_FALSE(planTitle_toggleShowTitle(state));
    EXPECT_EQ(defaultTitleCount, 1);
    EXPECT_EQ(refreshCount, 2);
    // The check box stays quiet while the window is being shown and when it agrees.
    state.isShowing = true;
    // While isShowing is set, the check-box handler changes nothing.
    planTitle_showTitleCheckChanged(state, true);
    EXPECT_FALSE(mapSet.doShowTitle);
    state.isShowing = false;
    // A check value that matches the current state causes no refresh, so the count stays at 2.
    planTitle_showTitleCheckChanged(state, false);
    EXPECT_EQ(refreshCount, 2);
    planTitle_showTitleCheckChanged(state, true);
    EXPECT_TRUE(mapSet.doShowTitle);
}

TEST_F(PlanTitleTest, CornersOutsideTheFiveAreIgnored)
{
    // Corners 0 to 4 are taken; 5 and -1 leave the previous value 4. The calls with 0, 3, 4 and 1
    // refresh, giving the count of 4.
    const std::pair<int, int> cases[] = {{0, 0}, {3, 3}, {4, 4}, {5, 4}, {-1, 4}, {1, 1}};
    for (const auto& [corner, expected] : cases) {
        planTitle_setCorner(state, corner);
        EXPECT_EQ(mapSet.printTitelOrientation, expected) << corner;
    }
    EXPECT_EQ(refreshCount, 4);
}

TEST(PlanTitleLayout, ScaleFactorAndFitPercentFromText)
{
    DecimalSeparatorScope sep(u'.');
    // A comma is accepted as the separator even though '.' is in effect. Values below 0.01, such
    // as 0.009 or 0, and text that is negative or not a number, fall back to 1; 0.01 itself is
    // kept.
    const std::pair<const char*, double> scales[] = {
        {"2", 2}, {"0,5", 0.5}, {"0.01", 0.01}, {"0.009", 1}, {"0", 1}, {"abc", 1}, {"-3", 1}, {"150", 150}};
    for (const auto& [text, expected] : scales)
        EXPECT_DOUBLE_EQ(planTitle_parseScaleFactor(QString::fromUtf8(text)), expected) << text;
    const std::pair<const char*, double> fits[] = {
        {"5", 0.05}, {"100", 1}, {"100.5", 0}, {"-1", 0}, {"x", 0}, {"0", 0}};
    for (const auto& [text, expected] : fits)
        EXPECT_DOUBLE_EQ(planTitle_parseAdjustPercent(QString::fromUtf8(text)), expected) << text;
}

TEST_F(PlanTitleTest, TitleFieldsActOnlyAfterTheFirstShow)
{
    mapSet.printTitelScaleFactor = 1;
    mapSet.printTitelOrientationAdjustPercent = 0.2;
    // Before the first show the field change is ignored, and while the window is being shown as
    // well.
    planTitle_scaleFactorFieldChanged(state, QStringLiteral("2"));
    EXPECT_EQ(mapSet.printTitelScaleFactor, 1);
    state.wasShown = true;
    state.isShowing = true;
    planTitle_adjustPercentFieldChanged(state, QStringLiteral("5"));
    EXPECT_EQ(mapSet.printTitelOrientationAdjustPercent, 0.2);
    state.isShowing = false;
    planTitle_scaleFactorFieldChanged(state, QStringLiteral("2"));
    planTitle_adjustPercentFieldChanged(state, QStringLiteral("5"));
    EXPECT_EQ(mapSet.printTitelScaleFactor, 2);
    EXPECT_DOUBLE_EQ(mapSet.printTitelOrientationAdjustPercent, 0.05);
    // Only the two changes made after showing refresh the preview.
    EXPECT_EQ(refreshCount, 2);
}

TEST_F(PlanTitleTest, ScaleFactorInputBox)
{
    DecimalSeparatorScope sep(u'.');
    mapSet.printTitelScaleFactor = 1.5;
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(QStringLiteral("0.001"));
    ASSERT_TRUE(planTitle_askScaleFactor(state));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    // The input box is prefilled with the current factor to three decimals.
    EXPECT_EQ(u8(dialogs.requests[0].value), "1.500");
    // The answer 0.001 is below 0.01, so the factor becomes 1.
    EXPECT_EQ(mapSet.printTitelScaleFactor, 1.0);
    dialogs.answerCancel();
    EXPECT_FALSE(planTitle_askScaleFactor(state));
    // Cancelling returns false; only the accepted answer refreshed the preview.
    EXPECT_EQ(refreshCount, 1);
}

}  // namespace

// The variable file is read again, whole, when the variables are saved: a share that fails during that
// read (an open that fails, a read error at any byte) leaves the file as it was, byte for byte, instead
// of writing the lines read before the error and the grid's; the user is told that it was not saved
// and why. Once the share answers, every line stays and the grid's value joins them.
TEST_F(PlanTitleTest, VariablesAreNotSavedOverAFileThatCouldNotBeReadWhole)
{
    const ShownTexts shownTexts;
    mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("net.leg"), {});
    QByteArray before;
    // 300 lines, several kilobytes, so the fault at byte 4096 falls inside the file.
    for (int i = 0; i < 300; ++i)
        before += "variable" + QByteArray::number(i) + "=Wert " + QByteArray::number(i) + "\r\n";
    const QString ptv = dir.write(QStringLiteral("net.ptv"), before);
    state.grid.rows = {{QStringLiteral("projekt"), QStringLiteral("neu")}};
    // The fault points cover the open, the first two bytes, byte 4096 and the last byte.
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(1), qint64(4096), qint64(before.size() - 1)}) {
        SCOPED_TRACE(at);
        g_shown.clear();
        {
            testfaults::ReadFault fault(QStringLiteral("net.ptv"), at);
            EXPECT_FALSE(planTitle_saveTitleVariables(mapSet, state.grid, true));
        }
        // After every fault the file keeps its bytes; no partial merge is written.
        EXPECT_EQ(readFileBytes(ptv), before);
        const QString reason = testfaults::ReadFault::reason(ptv, at);
        // The reason text comes from the fault helper for that path and fault point.
        EXPECT_EQ(g_shown, std::vector<QString>{QStringLiteral("Datei '%1' kann nicht gespeichert werden: %2").arg(ptv, reason)});
        // The value still reaches the geo set's list.
        EXPECT_EQ(mapSet.slEnvVariables.value(QStringLiteral("projekt")), QStringLiteral("neu"));
    }
    ASSERT_TRUE(planTitle_saveTitleVariables(mapSet, state.grid, true));
    // Once reads succeed, all 300 lines stay and the grid's value is appended as a new last line.
    EXPECT_EQ(readFileBytes(ptv), before + "projekt=neu\r\n");
}
