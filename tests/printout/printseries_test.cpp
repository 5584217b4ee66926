/*
 * Tests the print series: named map pages, each a centre, a scale and a tick, kept in a ".psd"
 * file of PLOTPAGE lines beside the loaded legend. The fixture builds a map view and a
 * PrintSeriesState whose hooks count preview refreshes and give a preview factor of 2. It saves
 * and restores the "seriename" environment variable and geoGraphics_fixedScaleNumber, which
 * showing and printing a page change. The tests cover line formatting with the process decimal
 * separator, lenient loading, and handlers that change the series and write it only when a legend
 * is loaded. They also check data coordinates under a transformation, printing ticked pages as
 * separate jobs, and the write rules: lines that are not pages are kept, a file changed since the
 * load or read only in part is not overwritten, and a failed save is reported.
 */
#include "printout/printseries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "formats/geolegend.h"
#include "geodata/geodata.h"
#include "geodata/geotransform.h"
#include "mapview/navigation.h"
#include "platform/safefile.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

using testtext::u8;

namespace {

// Normal, lower-case keyword, decimal commas without pageEnabled, a bad number, another keyword, a
// name with a comma, a missing pageScale.
const QByteArray kSeriesMixed =
    "PLOTPAGE = Name=\"Grube 12\", pageX=\"1234.568\", pageY=\"200.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n"
    "plotpage = name=\"klein\", pagex=\"1.000\", pagey=\"2.000\", pagescale=\"250.0\", pageenabled=\"0\";\r\n"
    "PLOTPAGE = Name=\"Komma\", pageX=\"1,5\", pageY=\"2,5\", pageScale=\"500,0\";\r\n"
    "PLOTPAGE = Name=\"Falsch\", pageX=\"abc\", pageY=\"2.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n"
    "OTHER = Name=\"Fremd\", pageX=\"1.000\", pageY=\"2.000\", pageScale=\"500.0\";\r\n"
    "PLOTPAGE = Name=\"a, b\", pageX=\"3.000\", pageY=\"4.000\", pageScale=\"1000.0\", pageEnabled=\"1\";\r\n"
    "PLOTPAGE = Name=\"Ohne\", pageX=\"3.000\", pageY=\"4.000\", pageEnabled=\"1\";\r\n";

// The message of a change of the series that is not saved over a file another program changed since
// the load.
QString changeNotSaved(const QString& psd)
{
    // Tests compare this message exactly, including the line break before the second sentence.
    return QStringLiteral("Datei '%1' wird nicht überschrieben: sie wurde seit dem Laden von einem anderen Programm "
                          "geändert.\nDie Änderung der Druckserie ist nicht gespeichert.")
        .arg(psd);
}

std::vector<std::string> namesOf(const std::vector<TPlotSeriePage>& pages)
{
    // Names are compared as std::string vectors so that a failing check prints them.
    std::vector<std::string> names;
    for (const TPlotSeriePage& p : pages)
        names.push_back(u8(p.name));
    return names;
}

QString readText(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty string, so a contains() check fails instead of
    // stopping the test.
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// Shift (100, 200), scale 2, quarter turn about (10, 20).
void setTransformation(TGeoSet& geoSet)
{
    geoSet.slLegendProperties.setValue(QStringLiteral("transformation_pivotx"), QStringLiteral("10"));
    geoSet.slLegendProperties.setValue(QStringLiteral("transformation_pivoty"), QStringLiteral("20"));
    geoSet.slLegendProperties.setValue(QStringLiteral("transformation_offsetx"), QStringLiteral("100"));
    geoSet.slLegendProperties.setValue(QStringLiteral("transformation_offsety"), QStringLiteral("200"));
    geoSet.slLegendProperties.setValue(QStringLiteral("transformation_scale"), QStringLiteral("2"));
    geoSet.slLegendProperties.setValue(QStringLiteral("transformation_angle"), QStringLiteral("1.5707963267948966"));
    // The properties hold the transformation, and isTransformed turns it on for
    // geoTransform_getTransformation.
    geoSet.isTransformed = true;
}

// The point shown on the map for a data point.
std::pair<double, double> forward(const TGeoSet& geoSet, double x, double y)
{
    double px, py, ox, oy, s, a;
    geoTransform_getTransformation(geoSet, px, py, ox, oy, s, a);
    // x and y are this function's own copies, transformed in place and returned; false selects the
    // direction from data to map here.
    geoTransform_transformPoint(x, y, false, px, py, ox, oy, s, a);
    return {x, y};
}

class PrintSeriesTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(mapSet);
        // A view of 600 by 800 pixels at 6 pixels per metre is 100 by 133.3 m, so a view centred
        // on (cx, cy) has screenMinX = cx - 50.
        mapSet.drawScreenXH = 600;
        mapSet.drawScreenYH = 800;
        mapSet.scalePixelToMeter = 6;
        state.mapSet = &mapSet;
        state.hooks.refreshPreview = [this] { ++refreshCount; };
        // The preview is drawn at the page scale times this factor, so a page at 1:250 is
        // previewed at 1:500.
        state.hooks.previewScaleFactor = [] { return 2.0; };
        // Showing or printing a page changes these two globals; they are restored in TearDown so
        // no test leaks them into the next.
        savedSeriesName = strings_getEnvironmentVariable(u"seriename");
        savedFixedScale = geoGraphics_fixedScaleNumber;
    }
    void TearDown() override
    {
        strings_setEnvironmentVariable(QStringLiteral("seriename"), savedSeriesName);
        geoGraphics_fixedScaleNumber = savedFixedScale;
    }

    QString withLegend()
    {
        // An empty legend file is enough: the series file is named from it, net.leg giving net.psd
        // in the same folder.
        mapSet.activeLoadedLegFilename = dir.write(QStringLiteral("plan/net.leg"), {});
        return dir.file(QStringLiteral("plan/net.psd"));
    }

    // A point layer "schacht" with a name column: elements at (10, 20) "S1", deleted (30, 40) "S2",
    // without geometry "S3".
    int addObjectLayer()
    {
        const int l = geoData_addLayer(mapSet);
        TLayer& layer = mapSet.aLayers[size_t(l)];
        layer.tableName = QStringLiteral("schacht");
        layer.layerName = QStringLiteral("Schächte");
        layer.graphicType = gtPoint;
        geoData_addColumn(layer, QStringLiteral("name"), QStringLiteral("char(20)"));
        const char* names[] = {"S1", "S2", "S3"};
        for (int i = 0; i < 3; ++i) {
            // S1 gets (10, 20) and S2 gets (30, 40); S3 gets no points.
            const int e = geoData_addElement(mapSet, l, false, 4);
            geoData_setValue(mapSet.aLayers[size_t(l)].aElements[size_t(e)], 0, QString::fromLatin1(names[i]));
            if (i < 2)
                geoData_setElemPoints(mapSet, l, e, {TPnt{10.0 + 20 * i, 20.0 + 20 * i, 0, false, e, 0}}, false);
        }
        // Element 1 is S2, so of the three only S1 is both living and placed.
        mapSet.aLayers[size_t(l)].aElements[1].isDeleted = true;
        return l;
    }

    TestDir dir;
    TGeoSet mapSet;
    PrintSeriesState state;
    int refreshCount = 0;
    QString savedSeriesName;
    int savedFixedScale = 0;
};

// ---- file ---------------------------------------------------------------------------------------------

TEST(PrintSeriesFile, LineFormatWithTheProcessSeparator)
{
    struct Case {
        QChar separator;
        TPlotSeriePage page;
        const char* line;
    };
    // x and y are written with three decimals and the scale with one, rounded: 1234.5678 becomes
    // 1234.568 and 1000.04 becomes 1000.0. An empty name is written as Name="", and the tick as
    // "1" or "0".
    const Case cases[] = {
        {u'.', {QStringLiteral("Grube 12"), 1234.5678, 200, 500, true},
         R"(PLOTPAGE = Name="Grube 12", pageX="1234.568", pageY="200.000", pageScale="500.0", pageEnabled="1";)"},
        {u',', {QStringLiteral("Grube 12"), 1234.5678, 200, 500, false},
         R"(PLOTPAGE = Name="Grube 12", pageX="1234,568", pageY="200,000", pageScale="500,0", pageEnabled="0";)"},
        {u'.', {QString(), -0.5, 2600000.25, 1000.04, true},
         R"(PLOTPAGE = Name="", pageX="-0.500", pageY="2600000.250", pageScale="1000.0", pageEnabled="1";)"},
    };
    for (const Case& c : cases) {
        // The separator in the written numbers follows this scope, as the second case with commas
        // shows.
        DecimalSeparatorScope sep(c.separator);
        EXPECT_EQ(u8(printSeries_formatLine(c.page)), c.line);
    }
}

TEST_F(PrintSeriesTest, RoundTripKeepsEveryPageAndItsFlag)
{
    for (QChar separator : {QChar(u'.'), QChar(u',')}) {
        DecimalSeparatorScope sep(separator);
        // Every value has at most three decimals and every scale is whole, so the written text
        // reads back to exactly these doubles.
        const std::vector<TPlotSeriePage> pages{{QStringLiteral("Grube 12"), 1234.5, 200, 500, true},
                                                {QStringLiteral("aus, mit Komma"), -3.25, 7, 1000, false},
                                                {QStringLiteral("Zürich ß"), 2600000.125, 1200000.5, 250, true}};
        const QString file = dir.file(QStringLiteral("round.psd"));
        state.pages = pages;
        ASSERT_TRUE(printSeries_saveFile(state, file));
        printSeries_loadFile(state, file);
        // Equality needs the name with a comma and the non-ASCII name to read back whole, and the
        // load to accept both separators.
        EXPECT_EQ(state.pages, pages);
        EXPECT_EQ(state.list.items.size(), 3u);
        EXPECT_FALSE(state.list.items[1].checked);
        // A load that finds pages shows the series tab.
        EXPECT_TRUE(state.list.tabVisible);
    }
}

TEST_F(PrintSeriesTest, MixedFileLoadsTheGoodLinesOnly)
{
    printSeries_loadFile(state, dir.write(QStringLiteral("series_mixed.psd"), kSeriesMixed));
    // OTHER, the bad number "abc" and the missing pageScale drop three lines. Komma lacks
    // pageEnabled and loads ticked, and klein's lower-case keys are accepted.
    const std::vector<TPlotSeriePage> expected{{QStringLiteral("Grube 12"), 1234.568, 200, 500, true},
                                               {QStringLiteral("klein"), 1, 2, 250, false},
                                               {QStringLiteral("Komma"), 1.5, 2.5, 500, true},
                                               {QStringLiteral("a, b"), 3, 4, 1000, true}};
    EXPECT_EQ(state.pages, expected);
    EXPECT_EQ(state.list.items, (std::vector<PrintSeriesListItem>{{QStringLiteral("Grube 12"), true},
                                                                   {QStringLiteral("klein"), false},
                                                                   {QStringLiteral("Komma"), true},
                                                                   {QStringLiteral("a, b"), true}}));
}

TEST_F(PrintSeriesTest, MissingOrEmptyFileEmptiesTheSeriesAndHidesTheTab)
{
    struct Case {
        const char* name;
        bool exists;
    };
    for (const Case& c : {Case{"missing", false}, Case{"empty", true}}) {
        SCOPED_TRACE(c.name);
        // A full series first, so the later clearing of pages, list and selection can be seen.
        printSeries_loadFile(state, dir.write(QStringLiteral("full.psd"), kSeriesMixed));
        state.list.selectedIndex = 3;
        state.list.tabActive = true;
        const QString file = c.exists ? dir.write(QStringLiteral("empty.psd"), {}) : dir.file(QStringLiteral("no.psd"));
        printSeries_loadFile(state, file);
        EXPECT_TRUE(state.pages.empty());
        EXPECT_TRUE(state.list.items.empty());
        EXPECT_EQ(state.list.selectedIndex, -1);
        EXPECT_FALSE(state.list.tabVisible);
        // A click on a stale row does nothing.
        const int refreshes = refreshCount;
        // Index 2 points past the emptied series; neither the click nor showPage may change
        // anything or refresh the preview.
        printSeries_itemClicked(state, 2, false);
        EXPECT_FALSE(printSeries_showPage(state, 0));
        EXPECT_EQ(refreshCount, refreshes);
    }
}

// ---- handlers -----------------------------------------------------------------------------------------

TEST_F(PrintSeriesTest, CreateFromObjectsTakesLivingElementsWithGeometry)
{
    const QString psd = withLegend();
    addObjectLayer();
    struct Case {
        const char* table;
        const char* minScale;
        double scale;
    };
    // Layers match by table name or display name, in any case. The minimum scale parses with
    // either separator (2500,5 gives 2500.5), and here both 50 and "abc" give a page scale of 100.
    const Case cases[] = {{"schacht", "50", 100}, {"Schächte", "1000", 1000}, {"SCHACHT", "abc", 100},
                          {"schacht", "2500,5", 2500.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        state.hooks.askSeriesFromObjects = [&c](SeriesFromObjectsRequest& r) {
            // Each request starts with the minimum scale "1000", whatever the previous answer was.
            EXPECT_EQ(u8(r.minScale), "1000");
            r.tableName = QString::fromUtf8(c.table);
            r.colName = QStringLiteral("name");
            r.minScale = QString::fromUtf8(c.minScale);
            return true;
        };
        ASSERT_TRUE(printSeries_createFromObjects(state));
        // Only S1 becomes a page: S2 is deleted and S3 has no geometry. The page is ticked and
        // named from the name column.
        EXPECT_EQ(state.pages, (std::vector<TPlotSeriePage>{{QStringLiteral("S1"), 10, 20, c.scale, true}}));
        EXPECT_TRUE(state.list.tabVisible);
        EXPECT_TRUE(state.list.tabActive);
        printSeries_loadFile(state, psd);
        // Creating replaces the series in the file as well: reloading gives one page after every
        // round.
        EXPECT_EQ(state.pages.size(), 1u);
    }
}

TEST_F(PrintSeriesTest, CreateFromObjectsOfATransformedLayerStoresDataCoordinates)
{
    const int l = addObjectLayer();
    setTransformation(mapSet);
    const auto [sx, sy] = forward(mapSet, 10, 20);
    // S1 is placed where the transformation shows (10, 20), so only the inverse transformation
    // gives back 10 and 20.
    geoData_setElemPoints(mapSet, l, 0, {TPnt{sx, sy, 0, false, 0, 0}}, false);
    state.hooks.askSeriesFromObjects = [](SeriesFromObjectsRequest& r) {
        r.tableName = QStringLiteral("schacht");
        r.colName = QStringLiteral("name");
        return true;
    };
    // Only a layer taking part in the transformation is taken back.
    ASSERT_TRUE(printSeries_createFromObjects(state));
    // While the layer is not enabled for the transformation, its shown coordinates are stored as
    // they are.
    EXPECT_NEAR(state.pages.at(0).x, sx, 1e-9);
    mapSet.aLayers[size_t(l)].isTransformEnabled = true;
    ASSERT_TRUE(printSeries_createFromObjects(state));
    EXPECT_NEAR(state.pages.at(0).x, 10, 1e-9);
    EXPECT_NEAR(state.pages.at(0).y, 20, 1e-9);
}

TEST_F(PrintSeriesTest, CreateFromAnUnknownLayerTellsAndKeepsTheSeries)
{
    addObjectLayer();
    state.pages = {{QStringLiteral("alt"), 1, 2, 500, true}};
    printSeries_fillList(state);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    state.hooks.askSeriesFromObjects = [](SeriesFromObjectsRequest& r) {
        r.tableName = QStringLiteral("strasse");
        return true;
    };
    EXPECT_FALSE(printSeries_createFromObjects(state));
    // The message names the table as it was typed in the request.
    EXPECT_TRUE(dialogs.hasRequest(ScriptedDialogService::Kind::Message, QStringLiteral("Ebene \"strasse\" nicht gefunden.")));
    EXPECT_EQ(namesOf(state.pages), std::vector<std::string>{"alt"});
    // Cancelled: nothing changes either.
    state.hooks.askSeriesFromObjects = [](SeriesFromObjectsRequest&) { return false; };
    EXPECT_FALSE(printSeries_createFromObjects(state));
    EXPECT_EQ(namesOf(state.pages), std::vector<std::string>{"alt"});
}

TEST_F(PrintSeriesTest, SortByCharacterCodesKeepsEqualNamesInOrder)
{
    state.pages = {{QStringLiteral("b"), 1, 0, 1, true},
                   {QStringLiteral("A"), 2, 0, 1, true},
                   {QStringLiteral("a"), 3, 0, 1, true},
                   {QStringLiteral("B"), 4, 0, 1, true},
                   {QStringLiteral("a"), 5, 0, 1, false}};
    printSeries_sortByName(state);
    // Upper case sorts before lower case, by character code.
    EXPECT_EQ(namesOf(state.pages), (std::vector<std::string>{"A", "B", "a", "a", "b"}));
    EXPECT_EQ(state.pages[2].x, 3);
    // The sort is stable: the two pages named "a" keep their order, x = 3 before x = 5.
    EXPECT_EQ(state.pages[3].x, 5);
    // The list is rebuilt from the sorted pages, so row 3 carries the unticked second "a".
    EXPECT_EQ(state.list.items[3], (PrintSeriesListItem{QStringLiteral("a"), false}));
}

TEST_F(PrintSeriesTest, ChangesAreWrittenOnlyWithALegendFile)
{
    struct Case {
        const char* name;
        bool legend;
    };
    for (const Case& c : {Case{"legend", true}, Case{"no legend", false}}) {
        SCOPED_TRACE(c.name);
        TestDir folder;
        // The set is reset for each case, so the "no legend" case inherits no legend file name
        // from the "legend" case.
        geoData_initGeoSet(mapSet);
        mapSet.drawScreenXH = 600;
        mapSet.drawScreenYH = 800;
        mapSet.scalePixelToMeter = 6;
        if (c.legend)
            mapSet.activeLoadedLegFilename = folder.write(QStringLiteral("net.leg"), {});
        state.pages.clear();
        addObjectLayer();
        const QString psd = folder.file(QStringLiteral("net.psd"));
        ScriptedDialogService dialogs;
        ScopedDialogService scope(&dialogs);
        dialogs.answerText(QStringLiteral("Eins"));
        ASSERT_TRUE(printSeries_addCurrentArea(state, 5, 6, QStringLiteral("1:500")));
        // After each handler the file is removed, so each later check sees only that handler's own
        // write.
        EXPECT_EQ(QFileInfo::exists(psd), c.legend);
        QFile::remove(psd);
        printSeries_itemClicked(state, 0, false);
        EXPECT_EQ(QFileInfo::exists(psd), c.legend);
        QFile::remove(psd);
        printSeries_setAllEnabled(state, true);
        EXPECT_EQ(QFileInfo::exists(psd), c.legend);
        QFile::remove(psd);
        printSeries_sortByName(state);
        EXPECT_EQ(QFileInfo::exists(psd), c.legend);
        QFile::remove(psd);
        state.list.selectedIndex = 0;
        printSeries_updateSelected(state, 1, 2, QStringLiteral("250"));
        EXPECT_EQ(QFileInfo::exists(psd), c.legend);
        state.hooks.askSeriesFromObjects = [](SeriesFromObjectsRequest& r) {
            r.tableName = QStringLiteral("schacht");
            return true;
        };
        QFile::remove(psd);
        printSeries_createFromObjects(state);
        EXPECT_EQ(QFileInfo::exists(psd), c.legend);
        // With a legend the folder holds net.leg and net.psd; without one, no file was written
        // anywhere in it.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), c.legend ? 2 : 0);
        // The series lives on in memory either way.
        EXPECT_EQ(state.pages.size(), 1u);
        // Deleting the series removes its file and hides the tab, whether or not a legend was
        // loaded.
        printSeries_deleteSeries(state);
        EXPECT_FALSE(QFileInfo::exists(psd));
        EXPECT_FALSE(state.list.tabVisible);
    }
}

TEST_F(PrintSeriesTest, AddStoresTheCentreInDataCoordinatesAndTheFieldScale)
{
    setTransformation(mapSet);
    const auto [sx, sy] = forward(mapSet, 1000, 2000);
    const QString psd = withLegend();
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(QStringLiteral("P1"));
    // The centre passed in is where the view shows (1000, 2000) under the transformation; the page
    // must store (1000, 2000) itself, and 750 from the field "1:750".
    ASSERT_TRUE(printSeries_addCurrentArea(state, sx, sy, QStringLiteral("1:750")));
    ASSERT_EQ(state.pages.size(), 1u);
    EXPECT_NEAR(state.pages[0].x, 1000, 1e-6);
    EXPECT_NEAR(state.pages[0].y, 2000, 1e-6);
    EXPECT_EQ(state.pages[0].scale, 750);
    EXPECT_TRUE(state.list.tabActive);
    // Exactly one dialog, asking for the page name.
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(u8(dialogs.requests[0].title), "Neue Druckserie-Seite");
    EXPECT_EQ(u8(dialogs.requests[0].text), "Bezeichnung:");
    dialogs.answerCancel();
    // A cancelled name dialog adds no page and returns false.
    EXPECT_FALSE(printSeries_addCurrentArea(state, 0, 0, QStringLiteral("1:750")));
    EXPECT_EQ(state.pages.size(), 1u);
}

TEST_F(PrintSeriesTest, UpdateStoresDataCoordinatesLikeAdd)
{
    setTransformation(mapSet);
    withLegend();
    state.pages = {{QStringLiteral("P1"), 0, 0, 500, true}};
    printSeries_fillList(state);
    state.list.selectedIndex = 0;
    const auto [sx, sy] = forward(mapSet, 1000, 2000);
    // Updating the selected page takes shown coordinates too and stores data coordinates, like
    // adding does.
    ASSERT_TRUE(printSeries_updateSelected(state, sx, sy, QStringLiteral("1:250")));
    EXPECT_NEAR(state.pages[0].x, 1000, 1e-6);
    EXPECT_NEAR(state.pages[0].y, 2000, 1e-6);
    EXPECT_EQ(state.pages[0].scale, 250);
    // Showing the page puts the view's centre back where it was.
    ASSERT_TRUE(printSeries_showPage(state, 0));
    // Showing the page transforms its stored data point forward again, so the view's centre
    // returns to (sx, sy).
    EXPECT_NEAR(mapSet.screenMinX + mapSet.drawScreenXH / mapSet.scalePixelToMeter / 2, sx, 1e-6);
    EXPECT_NEAR(mapSet.screenMinY + mapSet.drawScreenYH / mapSet.scalePixelToMeter / 2, sy, 1e-6);
    // Without a selection nothing changes.
    state.list.selectedIndex = -1;
    // With no selected row, the update returns false and the stored scale stays 250.
    EXPECT_FALSE(printSeries_updateSelected(state, 1, 1, QStringLiteral("1")));
    EXPECT_EQ(state.pages[0].scale, 250);
}

TEST_F(PrintSeriesTest, QuotesInNamesAreReplaced)
{
    const QString psd = withLegend();
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    // This name would end Name="..." early and add a pageEnabled of 0 to the line if written as
    // typed.
    dialogs.answerText(QStringLiteral("x\", pageEnabled=\"0"));
    ASSERT_TRUE(printSeries_addCurrentArea(state, 1, 2, QStringLiteral("500")));
    printSeries_loadFile(state, psd);
    ASSERT_EQ(state.pages.size(), 1u);
    // Double quotes become single quotes, so the reload reads the whole text as one name and the
    // page stays ticked.
    EXPECT_EQ(u8(state.pages[0].name), "x', pageEnabled='0");
    EXPECT_TRUE(state.pages[0].enabled);
    const std::pair<const char*, const char*> names[] = {
        {"a\"b", "a'b"}, {"line\r\nbreak", "line  break"}, {"tab\tx", "tab x"}, {"plain", "plain"}};
    for (const auto& [in, out] : names)
        EXPECT_EQ(u8(printSeries_pageName(QString::fromUtf8(in))), out);
}

TEST_F(PrintSeriesTest, ClickStoresTheTickAndShowsThePage)
{
    const QString psd = withLegend();
    state.pages = {{QStringLiteral("P1"), 1000, 2000, 500, true}, {QStringLiteral("P2"), 10, 20, 250, true}};
    printSeries_fillList(state);
    // Unticking row 1 also selects it, writes the file and shows that page.
    printSeries_itemClicked(state, 1, false);
    EXPECT_FALSE(state.pages[1].enabled);
    EXPECT_FALSE(state.list.items[1].checked);
    EXPECT_EQ(state.list.selectedIndex, 1);
    // withDecimalSeparator adjusts the expected text to the process's separator, since the file is
    // written with it.
    EXPECT_TRUE(readText(psd).contains(withDecimalSeparator(
        QStringLiteral("Name=\"P2\", pageX=\"10.000\", pageY=\"20.000\", pageScale=\"250.0\", pageEnabled=\"0\""))));
    // The print-out uses the page's own scale, 250; only the preview is drawn at 250 * 2 = 500.
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 250);
    EXPECT_DOUBLE_EQ(geoNavigation_getScale(mapSet), 500);  // page scale x preview factor 2
    // Centred on (10, 20): 10 - 600 / 6 / 2 = -40 at the fixture's 6 pixels per metre, if the
    // preview scale leaves that unchanged.
    EXPECT_NEAR(mapSet.screenMinX, 10 - 600 / mapSet.scalePixelToMeter / 2, 1e-9);
    EXPECT_NEAR(mapSet.screenMinY, 20 - 800 / mapSet.scalePixelToMeter / 2, 1e-9);
    // The page name is published in "seriename" for the print-out, and one refresh of the preview
    // follows.
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"seriename")), "P2");
    EXPECT_EQ(refreshCount, 1);
}

TEST_F(PrintSeriesTest, APageBeyondTheLargestScaleIsShownAtItAndTheViewStillMoves)
{
    const QString psd = dir.write(QStringLiteral("huge.psd"),
                                  "PLOTPAGE = Name=\"Weit\", pageX=\"2600000.000\", pageY=\"1200000.000\", "
                                  "pageScale=\"1e308\", pageEnabled=\"1\";\r\n");
    printSeries_loadFile(state, psd);
    ASSERT_EQ(state.pages.size(), 1u);
    // 1e308 is read as a scale; doubled for the preview it is no longer a finite number.
    EXPECT_EQ(state.pages[0].scale, 1e308);
    ASSERT_TRUE(printSeries_showPage(state, 0));
    // The preview (page scale x 2, past the largest number) is shown at the largest scale number,
    // centred on the page; the print-out's scale number is the largest integer.
    EXPECT_DOUBLE_EQ(mapSet.scalePixelToMeter, geoNavigation_minPixelPerUnit);
    EXPECT_NEAR(geoNavigation_getScale(mapSet), geoNavigation_maxScaleNumber, 1);
    // The print-out's scale number is capped at the largest int.
    EXPECT_EQ(geoGraphics_fixedScaleNumber, std::numeric_limits<int>::max());
    const auto centreX = [this] { return mapSet.screenMinX + mapSet.drawScreenXH / mapSet.scalePixelToMeter / 2; };
    EXPECT_NEAR(centreX(), 2600000, 0.01);
    EXPECT_NEAR(mapSet.screenMinY + mapSet.drawScreenYH / mapSet.scalePixelToMeter / 2, 1200000, 0.01);
    geoNavigation_zoomIn(mapSet, 1.2);
    // The view must stay finite at the capped scale, so a zoom of 1.2 scales the pixels per metre
    // by 1.2 and keeps the centre.
    EXPECT_DOUBLE_EQ(mapSet.scalePixelToMeter, geoNavigation_minPixelPerUnit * 1.2);
    EXPECT_NEAR(centreX(), 2600000, 0.01);
    geoNavigation_centerAt(mapSet, 2700000, 1200000);
    // Centring still moves the view after the clamp.
    EXPECT_NEAR(centreX(), 2700000, 0.01);
}

// Prints what the preview shows into a PDF whose title is the document title, as the engine does.
class PdfJobs {
public:
    explicit PdfJobs(const QString& folder) : m_folder(folder) {}
    void print(const TGeoSet& geoSet)
    {
        // Writes a PDF at 150 dpi with the document title as its name, so pdfinfo can read the
        // title back.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setResolution(150);
        printer.setDocName(geoSet.printDocumentTitle);
        // Numbered from 1 by the files already printed: job1.pdf, job2.pdf and so on.
        const QString file = m_folder + QStringLiteral("/job%1.pdf").arg(files.size() + 1);
        printer.setOutputFileName(file);
        QPainter painter;
        ASSERT_TRUE(painter.begin(&printer));
        painter.fillRect(QRect(0, 0, 100, 100), Qt::red);
        painter.end();
        files.push_back(file);
        // The series name is recorded at print time, to show what each job saw.
        seriesNames.push_back(strings_getEnvironmentVariable(u"seriename"));
    }
    std::vector<QString> files;
    std::vector<QString> seriesNames;

private:
    QString m_folder;
};

QString pdfTitle(const QString& file)
{
    QProcess pdfinfo;
    pdfinfo.start(QStringLiteral("pdfinfo"), {file});
    // A timeout gives a marker text, so a failing check shows why.
    if (!pdfinfo.waitForFinished(30000))
        return QStringLiteral("<pdfinfo failed>");
    for (const QString& line : QString::fromUtf8(pdfinfo.readAllStandardOutput()).split(u'\n'))
        if (line.startsWith(QStringLiteral("Title:")))
            return line.mid(6).trimmed();
    return {};
}

TEST_F(PrintSeriesTest, TickedPagesPrintAsJobsOfTheirOwnAndTheTitleComesBack)
{
    mapSet.printDocumentTitle = QStringLiteral("Netz");
    strings_setEnvironmentVariable(QStringLiteral("seriename"), QStringLiteral("vorher"));
    // P2 is unticked, so three jobs must result, in series order.
    state.pages = {{QStringLiteral("P1"), 0, 0, 500, true},
                   {QStringLiteral("P2"), 0, 0, 500, false},
                   {QStringLiteral("P3"), 0, 0, 500, true},
                   {QStringLiteral("P4"), 0, 0, 500, true}};
    printSeries_fillList(state);
    PdfJobs jobs(dir.path());
    std::vector<std::string> events;
    state.hooks.printCommand = [&] {
        jobs.print(mapSet);
        return true;
    };
    state.hooks.setPrintAllMode = [&](bool on) { events.push_back(on ? "all on" : "all off"); };
    state.hooks.setWindowEnabled = [&](bool on) { events.push_back(on ? "window on" : "window off"); };
    state.hooks.setPrintButtonEnabled = [&](bool on) { events.push_back(on ? "button on" : "button off"); };

    ASSERT_TRUE(printSeries_printTicked(state));
    ASSERT_EQ(jobs.files.size(), 3u);
    // During each job the title is the document title, an underscore and the page name.
    EXPECT_EQ(u8(pdfTitle(jobs.files[0])), "Netz_P1");
    EXPECT_EQ(u8(pdfTitle(jobs.files[1])), "Netz_P3");
    EXPECT_EQ(u8(pdfTitle(jobs.files[2])), "Netz_P4");
    EXPECT_EQ(jobs.seriesNames, (std::vector<QString>{QStringLiteral("P1"), QStringLiteral("P3"), QStringLiteral("P4")}));
    // After the series, the title and "seriename" are back to what they were before.
    EXPECT_EQ(u8(mapSet.printDocumentTitle), "Netz");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"seriename")), "vorher");
    // The hooks are undone in reverse order: window and button are disabled, print-all mode runs
    // the jobs, then button and window are enabled again.
    EXPECT_EQ(events, (std::vector<std::string>{"window off", "button off", "all on", "all off", "button on",
                                                "window on"}));
}

TEST_F(PrintSeriesTest, UntitledDocumentPrintsUnderTheDefaultTitle)
{
    state.pages = {{QStringLiteral("P1"), 0, 0, 500, true}};
    printSeries_fillList(state);
    std::vector<std::string> titles;
    state.hooks.printCommand = [&] {
        titles.push_back(u8(mapSet.printDocumentTitle));
        return true;
    };
    ASSERT_TRUE(printSeries_printTicked(state));
    // An empty title is replaced by the built-in default title while printing, and left empty
    // afterwards.
    EXPECT_EQ(titles, std::vector<std::string>{"KAVENO Map_P1"});
    EXPECT_TRUE(mapSet.printDocumentTitle.isEmpty());
}

TEST_F(PrintSeriesTest, AFailingPrintStillRestoresEverything)
{
    mapSet.printDocumentTitle = QStringLiteral("Netz");
    strings_setEnvironmentVariable(QStringLiteral("seriename"), QStringLiteral("vorher"));
    state.pages = {{QStringLiteral("P1"), 0, 0, 500, true}, {QStringLiteral("P2"), 0, 0, 500, true},
                   {QStringLiteral("P3"), 0, 0, 500, true}};
    printSeries_fillList(state);
    int printed = 0;
    bool allMode = false, windowEnabled = true;
    state.hooks.printCommand = [&] {
        // The second job throws, as a print command may when the printer goes away.
        if (++printed == 2)
            throw std::runtime_error("printer gone");
        return true;
    };
    state.hooks.setPrintAllMode = [&](bool on) { allMode = on; };
    state.hooks.setWindowEnabled = [&](bool on) { windowEnabled = on; };
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    // The exception ends the series: printTicked returns false and a message names the page that
    // was not printed.
    EXPECT_FALSE(printSeries_printTicked(state));
    EXPECT_TRUE(dialogs.hasRequest(ScriptedDialogService::Kind::Message,
                                   QStringLiteral("Druckserie abgebrochen: Die Seite \"P2\" wurde nicht gedruckt.")));
    // P3 is never tried after the failure on P2.
    EXPECT_EQ(printed, 2);
    // Print-all mode, the window, the title and "seriename" are all restored despite the
    // exception.
    EXPECT_FALSE(allMode);
    EXPECT_TRUE(windowEnabled);
    EXPECT_EQ(u8(mapSet.printDocumentTitle), "Netz");
    EXPECT_EQ(u8(strings_getEnvironmentVariable(u"seriename")), "vorher");
}

TEST_F(PrintSeriesTest, AFailedPageStopsTheSeriesAndIsNamed)
{
    mapSet.printDocumentTitle = QStringLiteral("Netz");
    state.pages = {{QStringLiteral("P1"), 0, 0, 500, true}, {QStringLiteral("Grube 2"), 0, 0, 500, true},
                   {QStringLiteral("P3"), 0, 0, 500, true}};
    printSeries_fillList(state);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    std::vector<std::string> titles;
    bool windowEnabled = true;
    // The print command reports the second page as not printed (the engine has shown its own message).
    state.hooks.printCommand = [&] {
        titles.push_back(u8(mapSet.printDocumentTitle));
        // The second call returns false; the series stops there without printing P3.
        return titles.size() != 2;
    };
    state.hooks.setWindowEnabled = [&](bool on) { windowEnabled = on; };
    EXPECT_FALSE(printSeries_printTicked(state));
    EXPECT_EQ(titles, (std::vector<std::string>{"Netz_P1", "Netz_Grube 2"}));
    // One message in this test, and it names the stopped page in quotes.
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
    EXPECT_TRUE(dialogs.requests[0].text.contains(QStringLiteral("\"Grube 2\""))) << u8(dialogs.requests[0].text);
    EXPECT_TRUE(windowEnabled);
    EXPECT_EQ(u8(mapSet.printDocumentTitle), "Netz");

    // Every page printed: no message.
    dialogs.requests.clear();
    titles.clear();
    state.hooks.printCommand = [&] {
        titles.push_back(u8(mapSet.printDocumentTitle));
        return true;
    };
    // When every page prints, printTicked returns true and shows no message.
    EXPECT_TRUE(printSeries_printTicked(state));
    EXPECT_EQ(titles.size(), 3u);
    EXPECT_TRUE(dialogs.requests.empty());
}

TEST_F(PrintSeriesTest, LoadAndSaveAsThroughTheDialogs)
{
    const QString source = dir.write(QStringLiteral("in.psd"), kSeriesMixed);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(source);
    // The file chosen in the dialog is loaded like any other: the four readable pages of
    // kSeriesMixed, and the series tab becomes active.
    ASSERT_TRUE(printSeries_loadWithDialog(state));
    EXPECT_EQ(state.pages.size(), 4u);
    EXPECT_TRUE(state.list.tabActive);
    // Saved under the name as chosen, no extension added.
    dialogs.answerText(dir.file(QStringLiteral("copy")));
    ASSERT_TRUE(printSeries_saveAsWithDialog(state));
    ASSERT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("copy"))));
    const auto loaded = state.pages;
    printSeries_loadFile(state, dir.file(QStringLiteral("copy")));
    EXPECT_EQ(state.pages, loaded);
    ASSERT_EQ(dialogs.requests.size(), 2u);
    // The first request is the open dialog with its filter text.
    EXPECT_EQ(u8(dialogs.requests[0].text), "Druckserie (*.psd)|*.psd");
    dialogs.answerCancel();
    // Cancelling the open dialog returns false and keeps the loaded series.
    EXPECT_FALSE(printSeries_loadWithDialog(state));
    EXPECT_EQ(state.pages.size(), 4u);
}

TEST(PrintSeriesFile, ScaleFromTheScaleField)
{
    // An optional "1:" and spaces are allowed; an empty field, a non-number or a fraction give 0.
    const std::pair<const char*, int> cases[] = {{"1:500", 500}, {"500", 500}, {"1: 250 ", 250}, {"", 0},
                                                 {"1:abc", 0},   {"1:2.5", 0}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(printSeries_scaleFromField(QString::fromUtf8(text)), expected) << text;
}

TEST(PrintSeriesFile, FileNameBesideTheLegend)
{
    // The extension is replaced with .psd, or .psd is appended when there is none; an empty legend
    // name gives an empty name.
    EXPECT_EQ(u8(printSeries_fileName(QStringLiteral("/home/j.doe/net.leg"))), "/home/j.doe/net.psd");
    EXPECT_EQ(u8(printSeries_fileName(QStringLiteral("/home/j.doe/net"))), "/home/j.doe/net.psd");
    EXPECT_EQ(u8(printSeries_fileName(QString())), "");
}

}  // namespace

// ---- lines that are no pages, and saves that fail ----------------------------------------------------------

namespace {

// A comment, a page, a scale written "1:500", a page without pageScale, a page with an attribute of
// another program, and a page of lower-case keys with decimal commas and a bare LF: three pages, and
// three lines that are none.
const QByteArray kSeriesWithOtherLines =
    "// Druckserie Netz Los 3\r\n"
    "PLOTPAGE = Name=\"A\", pageX=\"1.000\", pageY=\"2.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n"
    "PLOTPAGE = Name=\"B\", pageX=\"3.000\", pageY=\"4.000\", pageScale=\"1:500\", pageEnabled=\"1\";\r\n"
    "PLOTPAGE = Name=\"C\", pageX=\"5.000\", pageY=\"6.000\", pageEnabled=\"1\";\r\n"
    "PLOTPAGE = Name=\"D\", pageX=\"7.000\", pageY=\"8.000\", pageScale=\"250.0\", pageEnabled=\"1\", pageRotation=\"0.5\";\r\n"
    "plotpage = name=\"E\", pagex=\"9,5\", pagey=\"10,5\", pagescale=\"1000,0\";\n";

// Collects the messages shown to the user for the lifetime of one instance, in a static list
// shared by all instances.
struct ShownMessages {
    ShownMessages() { debugMessage_setUserMessageCallback([](const QString& text) { shown().append(text); }); }
    ~ShownMessages()
    {
        // Removing the callback and clearing the list means the next test starts with nothing
        // recorded.
        debugMessage_setUserMessageCallback(nullptr);
        shown().clear();
    }
    static QStringList& shown()
    {
        static QStringList texts;
        return texts;
    }
};

}  // namespace

// The lines a load does not read as pages stay in the file, in their places, with every byte; a page
// is written back as it was read until it changes, and a changed page keeps its other attribute. The
// load names the lines in the log.
TEST_F(PrintSeriesTest, LinesThatAreNoPagesStayInTheFile)
{
    DecimalSeparatorScope sep(u'.');
    const QString psd = withLegend();
    ASSERT_TRUE(dir.write(QStringLiteral("plan/net.psd"), kSeriesWithOtherLines) == psd);
    ShownMessages log;
    printSeries_loadFile(state, psd);
    // A, D and E are pages: D's extra attribute and E's lower-case keys, decimal commas and bare
    // LF are accepted. The comment, B's "1:500" and C without a scale are kept as lines, and the
    // comment is the first of the three.
    EXPECT_EQ(namesOf(state.pages), (std::vector<std::string>{"A", "D", "E"}));
    EXPECT_EQ(ShownMessages::shown(),
              QStringList{QStringLiteral("Druckserie '%1': 3 Zeile(n) ohne lesbare Seite (erste: Zeile 1); sie bleiben "
                                         "in der Datei erhalten.")
                              .arg(psd)});

    // A change that changes no page: the file byte for byte.
    printSeries_setAllEnabled(state, true);
    // Every page is already ticked (E's missing tick counts as ticked), so no page changes and the
    // file stays as it was, lower-case keys and bare LF included.
    EXPECT_EQ(readFileBytes(psd), kSeriesWithOtherLines);

    // Page D unticked: only its line changes, and it keeps pageRotation.
    printSeries_itemClicked(state, 1, false);
    QByteArray expected = kSeriesWithOtherLines;
    // Only D's line is rewritten; its pageRotation survives and E keeps its original form.
    expected.replace("pageScale=\"250.0\", pageEnabled=\"1\", pageRotation=\"0.5\";",
                     "pageScale=\"250.0\", pageEnabled=\"0\", pageRotation=\"0.5\";");
    EXPECT_EQ(readFileBytes(psd), expected);

    // A new page goes after the last page, before nothing else; the lines before stay.
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(QStringLiteral("F"));
    ASSERT_TRUE(printSeries_addCurrentArea(state, 11, 12, QStringLiteral("1:200")));
    // F follows E, the last line, written in the standard form with a CRLF.
    expected += "PLOTPAGE = Name=\"F\", pageX=\"11.000\", pageY=\"12.000\", pageScale=\"200.0\", pageEnabled=\"1\";\r\n";
    EXPECT_EQ(readFileBytes(psd), expected);
    // A successful save shows no message.
    EXPECT_TRUE(dialogs.texts(ScriptedDialogService::Kind::Message).isEmpty());
}

// A save that fails (the disk is full) leaves the file as it was and tells the user that the change was
// not saved; so does "Save as".
TEST_F(PrintSeriesTest, AFailedSaveTellsTheUserTheChangeIsNotSaved)
{
    const QString psd = withLegend();
    dir.write(QStringLiteral("plan/net.psd"), kSeriesWithOtherLines);
    printSeries_loadFile(state, psd);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    const QString copy = dir.file(QStringLiteral("plan/copy.psd"));
    dialogs.answerText(copy);
    {
        // The file size is limited while the limit is in scope; the series is longer than 100
        // bytes, so both the save after the click and "Save as" fail.
        testfaults::FileSizeLimit limit(100);
        printSeries_itemClicked(state, 0, false);
        EXPECT_FALSE(printSeries_saveAsWithDialog(state));
    }
    // The failed save leaves the series file unchanged, and "Save as" creates no file.
    EXPECT_EQ(readFileBytes(psd), kSeriesWithOtherLines);
    EXPECT_FALSE(QFileInfo::exists(copy));
    const auto reason = [](const QString& file) {
        return QStringLiteral("Cannot write file \"%1\". %2").arg(file, testfaults::FileSizeLimit::errorText());
    };
    // The failed change names the series file and adds that the change was not saved; "Save as"
    // names its own target without that line.
    EXPECT_EQ(dialogs.texts(ScriptedDialogService::Kind::Message),
              (QStringList{QStringLiteral("Datei '%1' kann nicht gespeichert werden.\n").arg(psd) + reason(psd) +
                               QStringLiteral("\nDie Änderung der Druckserie ist nicht gespeichert."),
                           QStringLiteral("Datei '%1' kann nicht gespeichert werden.\n").arg(copy) + reason(copy)}));
    // The page stays unticked in the window; the next change that can be written writes it.
    EXPECT_FALSE(state.pages[0].enabled);
}

// A series that could not be read when it was loaded shows no page, so a change would write the new
// page alone over every page of the file: the change is not saved and the user is told, also when the
// file can be read again by then (a share that came back).
TEST_F(PrintSeriesTest, ASeriesThatCouldNotBeReadIsNotWrittenOverByAChange)
{
    DecimalSeparatorScope sep(u'.');
    const QString psd = withLegend();
    // A read error at the load: the link leads to the memory of this process, whose first page no
    // read reaches (root reads past any permission a test could take away).
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), psd));
    {
        ShownMessages log;
        printSeries_loadFile(state, psd);
        EXPECT_TRUE(state.pages.empty());
        const QStringList shown = ShownMessages::shown();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Druckserie '%1' kann nicht gelesen werden: ").arg(psd)))
            << shown[0].toStdString();
    }
    // Removing the link leaves a readable file in its place; the series loaded from the failed
    // read still must not write over it.
    ASSERT_TRUE(QFile::remove(psd));
    ASSERT_EQ(dir.write(QStringLiteral("plan/net.psd"), kSeriesWithOtherLines), psd);

    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(QStringLiteral("F"));
    // The change after the failed load leaves the file's bytes unchanged, even though the file now
    // reads.
    printSeries_addCurrentArea(state, 11, 12, QStringLiteral("1:200"));
    EXPECT_EQ(readFileBytes(psd), kSeriesWithOtherLines);
    const QStringList told = dialogs.texts(ScriptedDialogService::Kind::Message);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(
        QStringLiteral("Datei '%1' wird nicht überschrieben: sie konnte beim Laden nicht gelesen werden (").arg(psd)))
        << told[0].toStdString();
    // The message gives the load's reason in brackets and ends with the line that the change was
    // not saved.
    EXPECT_TRUE(told[0].endsWith(QStringLiteral(").\nDie Änderung der Druckserie ist nicht gespeichert.")))
        << told[0].toStdString();

    // Loaded again, the series shows its pages, and a change is saved.
    printSeries_loadFile(state, psd);
    EXPECT_EQ(namesOf(state.pages), (std::vector<std::string>{"A", "D", "E"}));
    printSeries_itemClicked(state, 1, false);
    // After a successful reload, unticking page D is written.
    EXPECT_NE(readFileBytes(psd), kSeriesWithOtherLines);
}

// A series a colleague saved after this window loaded it (none, or one page) is not written over by the
// next change here: the file keeps the colleague's pages byte for byte, and the user is told which
// file and why. Loaded again, the window shows the colleague's pages, and a change is saved.
TEST_F(PrintSeriesTest, ASeriesAColleagueSavedSinceTheLoadIsNotWrittenOverByAChange)
{
    DecimalSeparatorScope sep(u'.');
    const QByteArray pageA =
        "PLOTPAGE = Name=\"A\", pageX=\"1.000\", pageY=\"2.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n";
    const QByteArray colleagues = pageA +
        "PLOTPAGE = Name=\"B\", pageX=\"3.000\", pageY=\"4.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n"
        "PLOTPAGE = Name=\"C\", pageX=\"5.000\", pageY=\"6.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n";
    struct Case {
        const char* name;
        // An empty value means there was no series file at the load.
        QByteArray loaded; // empty: no file at the load
        std::function<void(PrintSeriesState&, ScriptedDialogService&)> change;
    };
    const Case cases[] = {
        {"none loaded, a page added", {},
         [](PrintSeriesState& st, ScriptedDialogService& dialogs) {
             dialogs.answerText(QStringLiteral("Neu"));
             printSeries_addCurrentArea(st, 11, 12, QStringLiteral("1:200"));
         }},
        {"one page loaded, its tick taken off", pageA,
         [](PrintSeriesState& st, ScriptedDialogService&) { printSeries_itemClicked(st, 0, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString psd = withLegend();
        // The psd is removed each round, so the first case loads a missing file and the second
        // loads only page A.
        QFile::remove(psd);
        if (!c.loaded.isEmpty())
            dir.write(QStringLiteral("plan/net.psd"), c.loaded);
        printSeries_loadFile(state, psd);
        // This write stands for another program saving three pages after the load.
        dir.write(QStringLiteral("plan/net.psd"), colleagues);

        ScriptedDialogService dialogs;
        ScopedDialogService scope(&dialogs);
        c.change(state, dialogs);
        // Whether the series loaded nothing or one page, the change is refused and the colleague's
        // bytes stay.
        EXPECT_EQ(readFileBytes(psd), colleagues);
        EXPECT_EQ(dialogs.texts(ScriptedDialogService::Kind::Message), QStringList{changeNotSaved(psd)});

        printSeries_loadFile(state, psd);
        EXPECT_EQ(namesOf(state.pages), (std::vector<std::string>{"A", "B", "C"}));
        // Unticking C, the last page, after a fresh load is saved.
        printSeries_itemClicked(state, 2, false);
        QByteArray unticked = colleagues;
        // lastIndexOf finds C's tick, and 15 is the length of pageEnabled="1", so only that tick
        // flips to 0.
        unticked.replace(unticked.lastIndexOf("pageEnabled=\"1\""), 15, "pageEnabled=\"0\"");
        EXPECT_EQ(readFileBytes(psd), unticked);
        // Still the single message from the refused change; the saved change adds none.
        EXPECT_EQ(dialogs.texts(ScriptedDialogService::Kind::Message).size(), 1);
    }
}

// A series another program changed in place since the load, keeping the file's size and time (a share
// with coarse times, a tool that keeps the time), is not written over by a change here: the file keeps
// the other program's bytes, byte for byte, and the user is told. A series replaced since by a copy of
// the very bytes loaded is the series loaded: the change is saved.
TEST_F(PrintSeriesTest, AChangeIsSavedOverTheBytesLoadedAndNoOthers)
{
    DecimalSeparatorScope sep(u'.');
    const QByteArray loaded =
        "PLOTPAGE = Name=\"A\", pageX=\"1.000\", pageY=\"2.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n"
        "PLOTPAGE = Name=\"B\", pageX=\"3.000\", pageY=\"4.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n";
    QByteArray inPlace = loaded;
    // B and C have the same length, so size and time alone cannot show the change; only the bytes
    // differ.
    inPlace.replace("Name=\"B\"", "Name=\"C\"");
    struct Case {
        const char* name;
        bool sameBytes; // else changed in place, size and time kept
    };
    for (const Case& c : {Case{"changed in place, size and time kept", false}, Case{"a copy of the same bytes", true}}) {
        SCOPED_TRACE(c.name);
        const QString psd = withLegend();
        dir.write(QStringLiteral("plan/net.psd"), loaded);
        printSeries_loadFile(state, psd);
        ASSERT_EQ(namesOf(state.pages), (std::vector<std::string>{"A", "B"}));
        if (c.sameBytes)
            ASSERT_TRUE(testfaults::replaceBySameBytes(psd));
        else
            ASSERT_TRUE(testfaults::writeInPlaceKeepingTime(psd, inPlace));

        ScriptedDialogService dialogs;
        ScopedDialogService scope(&dialogs);
        printSeries_itemClicked(state, 0, false);
        QByteArray unticked = loaded;
        // indexOf finds page A's tick, the page row 0 unticks.
        unticked.replace(unticked.indexOf("pageEnabled=\"1\""), 15, "pageEnabled=\"0\"");
        if (c.sameBytes) {
            // A copy of the same bytes counts as the series loaded: the change is written and no
            // message is shown.
            EXPECT_EQ(readFileBytes(psd), unticked);
            EXPECT_TRUE(dialogs.texts(ScriptedDialogService::Kind::Message).isEmpty());
            continue;
        }
        EXPECT_EQ(readFileBytes(psd), inPlace);
        // Bytes changed in place, with size and time kept, are not overwritten, and the user gets
        // the standard message.
        EXPECT_EQ(dialogs.texts(ScriptedDialogService::Kind::Message), QStringList{changeNotSaved(psd)});
    }
}

// "Druckserie speichern unter..." into an existing file the user chose that the series' load did not
// read: the file is read whole right before the write and then holds exactly the series. A file that
// cannot be read then (its open fails, a read error at a byte) stays byte for byte and the user is told
// which file and why. The file the series was loaded from is written only on the account of that load,
// also when it is chosen in the dialog.
TEST_F(PrintSeriesTest, SaveAsIntoAnotherChosenFileReplacesItOnceItIsReadWhole)
{
    DecimalSeparatorScope sep(u'.');
    const QString psd = withLegend();
    dir.write(QStringLiteral("plan/net.psd"), kSeriesWithOtherLines);
    QByteArray foreign = "// Druckserie eines Kollegen\r\n";
    // The other file has 100 pages of its own plus a comment, to be replaced whole only once it is
    // read whole.
    for (int k = 0; k < 100; ++k)
        foreign += "PLOTPAGE = Name=\"K" + QByteArray::number(k) +
                   "\", pageX=\"1.000\", pageY=\"2.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n";
    for (const testfaults::SaveReadFault& c : testfaults::saveReadFaults()) {
        SCOPED_TRACE(c.name);
        printSeries_loadFile(state, psd);
        printSeries_itemClicked(state, 0, false);
        // The expected file is computed from the current pages and kept lines before the save, so
        // the saved target must match exactly what printSeries_fileBytes gives.
        const QByteArray series = printSeries_fileBytes(state.pages, state.keptLines);
        const QString other = dir.write(QStringLiteral("plan/other.psd"), foreign);
        ScriptedDialogService dialogs;
        ScopedDialogService scope(&dialogs);
        dialogs.answerText(other);
        bool saved = false;
        const int reads = testfaults::withReadFault(QStringLiteral("other.psd"), c.at,
                                                    [&] { saved = printSeries_saveAsWithDialog(state); });
        // An `at` of 0 injects no read fault: the save succeeds silently and the file holds
        // exactly the series.
        if (!c.at) {
            EXPECT_TRUE(saved);
            EXPECT_EQ(readFileBytes(other), series);
            EXPECT_TRUE(dialogs.texts(ScriptedDialogService::Kind::Message).isEmpty());
            continue;
        }
        EXPECT_FALSE(saved);
        // With a fault, the file was read once, left byte for byte as it was, and the message
        // carries the read error's text.
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(readFileBytes(other), foreign);
        EXPECT_EQ(dialogs.texts(ScriptedDialogService::Kind::Message),
                  QStringList{QStringLiteral("Datei '%1' wird nicht überschrieben: sie konnte vor dem Speichern nicht "
                                             "gelesen werden (%2).")
                                  .arg(other, platform_errnoText(EIO))});
    }

    // The series' own file, changed by a colleague since the load, chosen in the dialog.
    printSeries_loadFile(state, psd);
    // The series' own file now holds another program's bytes.
    dir.write(QStringLiteral("plan/net.psd"), foreign);
    ScriptedDialogService dialogs;
    ScopedDialogService scope(&dialogs);
    dialogs.answerText(psd);
    // Choosing that file in the dialog is judged by the load, not by a new read: the save is
    // refused, without the line that the change was not saved.
    EXPECT_FALSE(printSeries_saveAsWithDialog(state));
    EXPECT_EQ(readFileBytes(psd), foreign);
    EXPECT_EQ(dialogs.texts(ScriptedDialogService::Kind::Message),
              QStringList{QStringLiteral("Datei '%1' wird nicht überschrieben: sie wurde seit dem Laden von einem "
                                         "anderen Programm geändert.")
                              .arg(psd)});
}

// Over many generated series files: a load and a save that changes nothing give the file byte for
// byte; ticking every page the other way and loading again gives the same pages with the other tick
// and the same lines that are no pages, in the same places.
TEST_F(PrintSeriesTest, ASaveKeepsEveryByteItsLoadDidNotReadAsAPage)
{
    // A fixed seed, so every run generates the same 300 files.
    std::mt19937 random(51);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    const char* const ends[] = {"\r\n", "\n", "\r"};
    const auto number = [&](int decimals, char separator) {
        // An integer part between -1000000 and 999999, the separator, then the given number of
        // random digits.
        QByteArray text = QByteArray::number(pick(2000000) - 1000000) + separator;
        for (int d = 0; d < decimals; ++d)
            text += char('0' + pick(10));
        return text;
    };
    const auto pageLine = [&](int variant) {
        const char sep = pick(2) ? '.' : ',';
        QByteArray name = "Seite " + QByteArray::number(pick(1000));
        // The added text has a comma and a semicolon inside the quoted name, plus one byte above
        // 127.
        if (pick(4) == 0)
            name += ", mit Komma; und \xE4";
        QByteArray line = pick(3) == 0 ? "plotpage = name=\"" : "PLOTPAGE = Name=\"";
        line += name + "\", pageX=\"" + number(3, sep) + "\", pageY=\"" + number(3, sep) + "\"";
        // Variants 4 and 5 are lines that the load keeps without reading them as pages; variant 3
        // repeats a key.
        switch (variant) {
        case 0: line += ", pageScale=\"" + number(1, sep) + "\", pageEnabled=\"" + (pick(2) ? "1" : "0") + "\";"; break;
        case 1: line += ", pageScale=\"" + number(1, sep) + "\";"; break;                        // no pageEnabled
        case 2: line += ", pageScale=\"" + number(1, sep) + "\", pageRotation=\"0.25\";"; break;  // another attribute
        case 3: line += ", pageScale=\"" + number(1, sep) + "\", name=\"zweiter Name\";"; break;  // a key twice
        case 4: line += ", pageScale=\"1:500\";"; break;                                         // no number
        default: line += ", pageEnabled=\"1\";"; break;                                          // no pageScale
        }
        return line;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        QByteArray file;
        const int lines = pick(12);
        for (int i = 0; i < lines; ++i) {
            switch (pick(8)) {
            case 0: file += "// Kommentar " + QByteArray::number(i); break;
            case 1: break;  // a blank line
            case 2: {
                QByteArray junk;
                for (int k = pick(40); k > 0; --k) {
                    const char c = char(1 + pick(255));
                    // Junk uses every byte from 1 to 255, except that CR and LF become spaces so
                    // the junk stays within one line.
                    junk += c == '\r' || c == '\n' ? ' ' : c;
                }
                file += junk;
                break;
            }
            default: file += pageLine(pick(6)); break;
            }
            // Every line but the last gets a random ending; the last gets one only half the time.
            if (i + 1 < lines || pick(2))
                file += ends[pick(3)];
        }
        const QString psd = dir.write(QStringLiteral("gen.psd"), file);
        printSeries_loadFile(state, psd);
        // Right after the load, the pages and kept lines rebuild the file byte for byte.
        ASSERT_EQ(printSeries_fileBytes(state.pages, state.keptLines), file);

        const std::vector<TPlotSeriePage> read = state.pages;
        const std::vector<PrintSeriesKeptLine> kept = state.keptLines;
        // Flipping every tick changes every page line, so the save must rewrite each page while
        // the kept lines stay in place.
        for (TPlotSeriePage& page : state.pages)
            page.enabled = !page.enabled;
        ASSERT_TRUE(printSeries_saveFile(state, psd));
        printSeries_loadFile(state, psd);
        ASSERT_EQ(state.pages.size(), read.size());
        for (size_t i = 0; i < read.size(); ++i) {
            TPlotSeriePage flipped = read[i];
            flipped.enabled = !flipped.enabled;
            EXPECT_EQ(state.pages[i], flipped) << i;
        }
        // The reload gives the same pages with the opposite tick, and kept lines identical to the
        // first load.
        EXPECT_EQ(state.keptLines, kept);
    }
}

// A share that fails while the series is read (a read error at any byte, an open that fails once): the
// load shows only the pages of the lines it read whole and tells the user that the series was not read
// whole; a change is then not written over the file, which keeps every byte, and the user is told that
// the change was not saved. Read again once the share answers, the series is whole.
TEST_F(PrintSeriesTest, ASeriesReadInPartShowsItsWholeLinesAndAChangeIsNotSaved)
{
    DecimalSeparatorScope sep(u'.');
    const QString psd = withLegend();
    QByteArray file;
    for (int i = 1; i <= 100; ++i)
        file += "PLOTPAGE = Name=\"Seite " + QByteArray::number(i).rightJustified(3, '0') +
                "\", pageX=\"10000.000\", pageY=\"20000.000\", pageScale=\"500.0\", pageEnabled=\"1\";\r\n";
    // 100 lines of 104 bytes each, so a byte offset at is in line at / 104 + 1.
    ASSERT_EQ(file.size(), 10400);
    ASSERT_EQ(dir.write(QStringLiteral("plan/net.psd"), file), psd);
    const QString reason = QString::fromLocal8Bit(std::strerror(EIO));
    // Offsets around the first line's end, 102 to 104, and near the file's end, 10398 and 10399,
    // test where a line counts as read whole.
    for (const qint64 at : {qint64(4096), platform_readFaultAtOpen, qint64(0), qint64(1), qint64(102), qint64(103),
                            qint64(104), qint64(5000), qint64(10398), qint64(10399)}) {
        SCOPED_TRACE(at);
        // The pages whose lines the read reached to their line end.
        const QByteArray read = at < 0 ? QByteArray() : file.left(at);
        // Lines whose CR was read count as whole. At 103 the CR at byte 102 was read, so 1 page;
        // at 102, 0 pages. At 4096, 39 pages; at 5000, 48; at 10399, all 100, yet the load still
        // failed. An at below zero reads nothing.
        const int whole = int(read.left(std::max(read.lastIndexOf('\n'), read.lastIndexOf('\r')) + 1).count('\r'));
        {
            ShownMessages log;
            testfaults::ReadFault fault(QStringLiteral("net.psd"), at, 1);
            printSeries_loadFile(state, psd);
            ASSERT_EQ(state.pages.size(), size_t(whole));
            // Having read some pages, the series is reported as not read whole and read-only;
            // having read none, it is reported as not readable.
            EXPECT_EQ(ShownMessages::shown(),
                      QStringList{whole > 0 ? QStringLiteral("Druckserie '%1' kann nicht ganz gelesen werden (%2); sie "
                                                             "ist schreibgeschützt.")
                                                  .arg(psd, reason)
                                            : QStringLiteral("Druckserie '%1' kann nicht gelesen werden: %2").arg(psd, reason)});
        }
        ScriptedDialogService dialogs;
        ScopedDialogService scope(&dialogs);
        // With pages, a tick is taken off; without, a page is added. Either way, the file must
        // keep every byte.
        if (whole > 0) {
            printSeries_itemClicked(state, 0, false);
        } else {
            dialogs.answerText(QStringLiteral("F"));
            printSeries_addCurrentArea(state, 11, 12, QStringLiteral("1:200"));
        }
        EXPECT_EQ(readFileBytes(psd), file);
        const QStringList told = dialogs.texts(ScriptedDialogService::Kind::Message);
        ASSERT_EQ(told.size(), 1);
        // The single message says the change is not saved.
        EXPECT_TRUE(told[0].contains(QStringLiteral("ist nicht gespeichert"))) << told[0].toStdString();
    }
    printSeries_loadFile(state, psd);
    EXPECT_EQ(state.pages.size(), 100u);
    printSeries_itemClicked(state, 0, false);
    // Read without a fault, all 100 pages load and the change is written; "1" to "0" keeps the
    // size at 10400.
    EXPECT_EQ(readFileBytes(psd).size(), 10400);
    EXPECT_TRUE(readFileBytes(psd).contains("Seite 001\", pageX=\"10000.000\", pageY=\"20000.000\", pageScale=\"500.0\", "
                                             "pageEnabled=\"0\""));
}
