/*
 * Checks how a whole data file is dispatched to a reader through geoLegend_loadDataFile, and how
 * geoLegend_loadLayerData refills one layer. Both walk rows of a reader table (wholeFile or
 * layerReload), matching each row by extension and, optionally, a content test on a probe of the
 * file. The DispatchTest fixture resets the legend module and points its program folder into a
 * temporary directory. It also routes user messages into g_userMessages, so each test can assert
 * on the exact messages a load produced. ReloadTest starts from a loaded two-table VXM file;
 * helpers build binary files, nested loads through the message pump, a throwing reader and links
 * to devices.
 */
#include "formats/geolegend.h"
#include "formats/geolegendreaders.h"

#include "formats/datasourcealkis.h"
#include "formats/datasourcebinary.h"
#include "formats/datasourcecad.h"
#include "formats/datasourcedgs.h"
#include "formats/datasourcedxf.h"
#include "formats/datasourcegeojson.h"
#include "formats/datasourceifc.h"
#include "formats/datasourceisybau.h"
#include "formats/datasourceisybauxml.h"
#include "formats/datasourceneplan.h"
#include "formats/datasourceneplanxml.h"
#include "formats/datasourcesqd.h"
#include "formats/datasourcestanet.h"
#include "formats/datasourcetxt.h"
#include "formats/datasourcevxm.h"
#include "formats/datasourcevxmcompressed.h"
#include "formats/datasourcexyz.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/datasourceinterlis2.h"
#include "interlis/interlisdefreader.h"
#include "mapview/rasterimages.h"
#include "platform/system.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using testtext::u8;
using layerview::tableNames;

namespace {

// Global because debugMessage_setUserMessageCallback takes a plain function pointer; SetUp empties
// it before each test, and tests that loop over cases empty it again per case.
std::vector<QString> g_userMessages;
void recordUserMessage(const QString& text) { g_userMessages.push_back(text); }

// Two tables: roads, a LINE layer with two DATA rows ("Main" with two points, "b" with none), and
// signs, a POINT layer with one row. Tests therefore expect roads to hold 2 elements and signs 1,
// and the load trace to count 3 data rows.
const QByteArray kTwoVxm = "TABLE = roads;\r\n"
                           "TYPE = LINE;\r\n"
                           "COLUMN = name, \"char(20)\";\r\n"
                           "COLUMN = kind, \"integer\";\r\n"
                           "DATA = \"Main\", \"1\";\r\n"
                           "POINT = 0, 0;\r\n"
                           "POINT = 10, 0;\r\n"
                           "DATA = \"b\";\r\n"
                           "\r\n"
                           "TABLE = signs;\r\n"
                           "TYPE = POINT;\r\n"
                           "COLUMNS = id, text;\r\n"
                           "DATA = \"1\", \"x\";\r\n"
                           "POINT = 1.5, 2.5;\r\n"
                           "\r\n";

// One point feature; a GeoJSON load makes a single layer named after the file as written, e.g.
// "p.GEOJSON".
const QByteArray kGeoJson = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"name":"A"},"geometry":{"type":"Point","coordinates":[7.5,47.1]}}]})";

// Two XYZ rows, one with a decimal height and one without; like GeoJSON, the load makes one layer
// named after the file.
const QByteArray kXyz = "2600000.0 1200000.0 412.5\r\n2600001.0 1200000.0 413\r\n";

// Each test gets a fresh TestDir and a geoSet initialised in SetUp; the module state it touches is
// global, so SetUp and TearDown must restore it around every test.
class DispatchTest : public testing::Test {
protected:
    // geoLegend_initialize runs first so every test starts from the module's initial reader tables
    // and settings before its program folder is set.
    void SetUp() override
    {
        geoLegend_initialize();
        geoLegend_setProgramFolder(dir.file(QStringLiteral("program")));
        geoData_initGeoSet(geoSet);
        g_userMessages.clear();
        debugMessage_setUserMessageCallback(recordUserMessage);
        // The VXM reader keeps a cached file between calls (see datasourceVxm_cachedFileName in
        // the timing test); freeing it keeps one test's cache from serving another test's file.
        datasourceVxm_freeLineCache();
    }
    // The callback is removed first so nothing after the test writes into g_userMessages; then
    // module state, the VXM cache and the raster list are released for the next test.
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        geoLegend_initialize();
        datasourceVxm_freeLineCache();
        geoRaster_freeRasters();
    }

    // Temporary directory: write() creates a file, with its subfolders, and returns its path;
    // file() only builds a path for files made elsewhere.
    TestDir dir;
    // Shared set for tests that load once; tests that need a clean set per case build their own
    // TGeoSet.
    TGeoSet geoSet;
};

// ---- whole file ---------------------------------------------------------------------------------------

// The layers of a VXM text as a binary layer file, written by the binary writer.
QByteArray binaryOf(TestDir& dir, const QByteArray& vxm)
{
    // Reads the VXM text into a private set with layer index -1, then saves layer 0 only, so the
    // binary file holds just roads with its 2 elements.
    TGeoSet gs;
    geoData_initGeoSet(gs);
    datasourceVxm_loadLayer(gs, -1, dir.write(QStringLiteral("bdf-source/roads.vxm"), vxm));
    const QString bdf = dir.file(QStringLiteral("bdf-source/roads.bdf"));
    // No layer or a failed save gives an empty array; callers then write an empty .bdf file rather
    // than stopping.
    if (gs.aLayers.empty() || !datasourceBinary_saveLayer(gs, 0, bdf)) return {};
    QFile f(bdf);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(DispatchTest, ExtensionsInAnyCaseChooseTheirReader)
{
    struct Case {
        const char* name;
        QByteArray content;
        std::vector<std::string> tables;
        bool stamped;
    };
    // stamped is checked only as dataFileDate > 20000101, so a stamped layer needs a date above
    // that number and the PTF case one at or below it.
    const Case cases[] = {
        {"two.vxm", kTwoVxm, {"roads", "signs"}, true},
        {"two2.VXM", kTwoVxm, {"roads", "signs"}, true},
        {"two3.Vxm", kTwoVxm, {"roads", "signs"}, true},
        {"two4.PTF", kTwoVxm, {"roads", "signs"}, false},  // plan titles are not stamped
        {"two5.DbM", kTwoVxm, {"roads", "signs"}, true},
        {"p.GEOJSON", kGeoJson, {"p.GEOJSON"}, true},
        {"h.Xyz", kXyz, {"h.Xyz"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        const QString file = dir.write(QString::fromLatin1(c.name), c.content);
        geoLegend_loadDataFile(gs, file);
        // Any reader warning or error in a case fails it, since every supported extension is
        // expected to load silently.
        EXPECT_TRUE(g_userMessages.empty());
        EXPECT_EQ(tableNames(gs), c.tables);
        for (const TLayer& l : gs.aLayers) {
            EXPECT_EQ(l.dataFilename, file);
            EXPECT_FALSE(l.isInvalidData);
            // The date is streamed as a double so a failing case shows the stored value.
            EXPECT_EQ(l.dataFileDate > 20000101, c.stamped) << double(l.dataFileDate);
        }
    }
}

// The content is valid GeoJSON each time, yet an unknown extension still gets one message with the
// full path and loads nothing; the content never rescues the extension.
TEST_F(DispatchTest, UnknownExtensionShowsTheUnknownFormatMessageAndLoadsNothing)
{
    // Tiling schemas and queries are reloaded through legends only; ".json" is no GeoJSON extension.
    for (const char* name : {"x.abc", "x.tvxm", "x.qry", "x.json", "noextension"}) {
        SCOPED_TRACE(name);
        g_userMessages.clear();
        const QString file = dir.write(QString::fromLatin1(name), kGeoJson);
        geoLegend_loadDataFile(geoSet, file);
        // ASSERT so that index 0 is valid in the next line.
        ASSERT_EQ(g_userMessages.size(), 1u);
        EXPECT_EQ(g_userMessages[0], QStringLiteral("Unbekanntes Dateiformat für die Datei '%1'.").arg(file));
        EXPECT_TRUE(geoSet.aLayers.empty());
    }
}

// Unlike an unknown extension, a known one (.xtf) whose content test rejects the file gives no
// message and no layer.
TEST_F(DispatchTest, NamedExtensionWhoseContentTestFailsLoadsNothingSilently)
{
    const QString file = dir.write(QStringLiteral("t.xtf"), "no transfer here\r\n");
    geoLegend_loadDataFile(geoSet, file);
    EXPECT_TRUE(g_userMessages.empty());
    EXPECT_TRUE(geoSet.aLayers.empty());
}

TEST_F(DispatchTest, RowsAreTriedInOrderAndAFailingTestFallsThrough)
{
    std::vector<std::string> calls;
    geoLegend_addReaderRow(TLegendTable::wholeFile,
                           {{".tst"}, [&](TGeoSet&, int, const QString&) { calls.push_back("special"); },
                            [](const QString& f) { return f.contains(u"special"); }});
    geoLegend_addReaderRow(TLegendTable::wholeFile,
                           {{".tst"}, [&](TGeoSet&, int, const QString&) { calls.push_back("plain"); }});
    // Upper-case .TST still matches the lower-case ".tst" row.
    geoLegend_loadDataFile(geoSet, dir.write(QStringLiteral("special.TST"), "x"));
    geoLegend_loadDataFile(geoSet, dir.write(QStringLiteral("other.tst"), "x"));
    EXPECT_EQ(calls, (std::vector<std::string>{"special", "plain"}));
    EXPECT_TRUE(g_userMessages.empty());
}

// With lrContinue, a row whose test passes loads and then lets the next matching row try as well,
// so both readers run in table order.
TEST_F(DispatchTest, ContinuingRowsEachLoadWhenTheirTestPasses)
{
    std::vector<std::string> calls;
    // name is captured by value because the lambda outlives each call of row().
    auto row = [&](const char* name) {
        return TLegendReaderRow({".both"}, [&calls, name](TGeoSet&, int, const QString&) { calls.push_back(name); },
                                [](const QString&) { return true; }, lrContinue);
    };
    geoLegend_addReaderRow(TLegendTable::wholeFile, row("first"));
    geoLegend_addReaderRow(TLegendTable::wholeFile, row("second"));
    geoLegend_loadDataFile(geoSet, dir.write(QStringLiteral("a.both"), "x"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

// Three lrContinue rows whose tests fail, pass and fail: all three tests run, since neither a
// failing test nor a passing continue row ends the walk.
TEST_F(DispatchTest, TheFirstBytesAreReadOnceAndHandedToEveryContentTest)
{
    std::vector<const FileProbe*> probes;
    std::vector<QByteArray> heads;
    // The test takes a FileProbe, not a path, and records the probe's address and head.
    auto row = [&](bool pass) {
        return TLegendReaderRow({".probe"}, [](TGeoSet&, int, const QString&) {},
                                [&probes, &heads, pass](const FileProbe& probe) {
                                    probes.push_back(&probe);
                                    heads.push_back(probe.head);
                                    return pass;
                                },
                                lrContinue);
    };
    geoLegend_addReaderRow(TLegendTable::wholeFile, row(false));
    geoLegend_addReaderRow(TLegendTable::wholeFile, row(true));
    geoLegend_addReaderRow(TLegendTable::wholeFile, row(false));
    const QString file = dir.write(QStringLiteral("a.probe"), "<head/>\r\nrest");
    geoLegend_loadDataFile(geoSet, file);
    // Three calls, one per row, prove the walk reached the last row.
    ASSERT_EQ(probes.size(), 3u);
    // Equal addresses show one probe is built per load and handed to every row instead of being
    // read again per row.
    EXPECT_EQ(probes[0], probes[1]);
    EXPECT_EQ(probes[1], probes[2]);
    // The file is only 13 bytes, so head holds all of it, including the line ending.
    EXPECT_EQ(heads, (std::vector<QByteArray>(3, "<head/>\r\nrest")));
}

// Each file is probed and then overwritten empty before the real content tests run. A test that
// opened the file itself would now see nothing, so exactly one passing row per file shows the
// tests decide from the probe alone.
TEST_F(DispatchTest, TheContentTestsOfTheReadersDecideOnTheProbeWithoutOpeningTheFileAgain)
{
    QByteArray stanet;
    for (int i = 0; i < 8; ++i)
        stanet += "FEL;KNO;" + QByteArray::number(i) + ";KNAM\r\n";
    const struct {
        const char* name;
        QByteArray content;
    } files[] = {
        {"net.csv", stanet},
        {"neplan.xml", "<?xml version=\"1.0\"?>\r\n<ListXMLContainer>\r\n"},
        {"transfer.xml", "<?xml version=\"1.0\"?>\r\n<TRANSFER>\r\n<HEADERSECTION>\r\n"},
        {"parcels.xml", "<?xml version=\"1.0\"?>\r\n<AX_Bestandsdatenauszug>\r\n"},
        {"sewer.xml", "<?xml version=\"1.0\"?>\r\n<Identifikation>\r\n<Admindaten>\r\n"},
    };
    const std::vector<TLegendReaderRow>& rows = geoLegend_readerRows(TLegendTable::wholeFile);
    std::vector<size_t> passed;
    for (const auto& f : files) {
        const QString file = dir.write(QString::fromLatin1(f.name), f.content);
        // FileProbe::read is the same one-time read the dispatch makes.
        const FileProbe probe = FileProbe::read(file);
        // What a test would read now is no longer what the table read.
        dir.write(QString::fromLatin1(f.name), "");
        std::vector<size_t> rowsPassed;
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].test && rows[r].extensions.contains(fileFunc_extractFileExt(file)) && rows[r].test(probe))
                rowsPassed.push_back(r);
        ASSERT_EQ(rowsPassed.size(), 1u) << f.name;
        passed.push_back(rowsPassed[0]);
    }
    // Each file is recognised by a reader of its own.
    std::sort(passed.begin(), passed.end());
    // After sorting, unique returns end only if no two files were recognised by the same row.
    EXPECT_EQ(std::unique(passed.begin(), passed.end()), passed.end());
}

// A row's fifth field is a drop callback that runs once when the load ends, even for a reader that
// keeps nothing.
TEST_F(DispatchTest, EachRowDropsWhatItsReaderKeepsOnceTheLoadEnds)
{
    int drops = 0;
    // An empty test and lrNone: the row matches on extension alone and stops the walk.
    geoLegend_addReaderRow(TLegendTable::wholeFile, {{".keep"}, [](TGeoSet&, int, const QString&) {}, {}, lrNone,
                                                     [&drops] { ++drops; }});
    geoLegend_loadDataFile(geoSet, dir.write(QStringLiteral("a.keep"), "x"));
    EXPECT_EQ(drops, 1);

    // The readers that keep a parsed file for the reload of its other layers drop it too.
    const QString alkis = dir.write(QStringLiteral("parcels.xml"),
                                    "<?xml version=\"1.0\"?>\n<AX_Bestandsdatenauszug xmlns:gml=\"http://www.opengis.net/gml\">\n"
                                    "<gml:featureMember><AX_Flurstueck gml:id=\"D1\"><position><gml:Point>"
                                    "<gml:pos>5 5</gml:pos></gml:Point></position></AX_Flurstueck></gml:featureMember>\n"
                                    "</AX_Bestandsdatenauszug>\n");
    // Called directly, the ALKIS reader leaves its parsed layers kept after returning.
    datasourceXmlAlkis_loadLayer(geoSet, -1, alkis);
    ASSERT_FALSE(datasourceXmlAlkis_layers().empty());
    TGeoSet other;
    geoData_initGeoSet(other);
    // A whole-file load of the same file through the dispatch still yields the ax_flurstueck layer
    // and ends with the kept layers dropped.
    geoLegend_loadDataFile(other, alkis);
    EXPECT_EQ(tableNames(other), (std::vector<std::string>{"ax_flurstueck"}));
    EXPECT_TRUE(datasourceXmlAlkis_layers().empty());
}

// What a user does while a load lets the window events run: asks for more loads into the same set.
struct NestedLoads {
    // Set to load into; the pump clears it at first use, so the nested requests are issued once
    // even though the pump runs again.
    TGeoSet* geoSet = nullptr;
    QString file;
    QString legend;
    // Counts every pump call, including those after the requests were issued.
    int pumps = 0;
};
NestedLoads g_nested;
// Installed as the message pump: on its first call it asks for a whole-file load, a layer reload,
// a range load and a legend load into the set being loaded. Each is expected to be refused with a
// message while the outer load runs.
void pumpWithNestedLoads()
{
    ++g_nested.pumps;
    if (!g_nested.geoSet) return;
    TGeoSet& geoSet = *g_nested.geoSet;
    // Cleared before the loads, so a pump call from inside them returns at once instead of nesting
    // again.
    g_nested.geoSet = nullptr;
    geoLegend_loadDataFile(geoSet, g_nested.file);
    // Layer 0 exists because the set was loaded from two.vxm before the pump was installed.
    if (!geoSet.aLayers.empty()) geoLegend_loadLayerData(geoSet, 0, false);
    loadAllLayerData(geoSet, 0, int(geoSet.aLayers.size()) - 1);
    geoLegendLoadLegFile(geoSet, g_nested.legend, true, true, true);
}

// The binary file is written before any pump exists, so only the outer load of roads.bdf runs the
// pump.
TEST_F(DispatchTest, ALoadAskedForWhileAnotherLetsEventsRunIsRefusedWithAMessage)
{
    // Written under b/ so its path differs from the VXM file named in the messages.
    const QString bdf = dir.write(QStringLiteral("b/roads.bdf"), binaryOf(dir, kTwoVxm));
    const QString vxm = dir.write(QStringLiteral("two.vxm"), kTwoVxm);
    const QString legend = dir.write(QStringLiteral("map.leg"), "layer = table=roads, datafile=two.vxm\r\n");
    geoLegend_loadDataFile(geoSet, vxm);
    g_nested = {&geoSet, vxm, legend, 0};
    platform_setMessagePump(pumpWithNestedLoads);
    // Removes the pump when the test ends, also when an ASSERT returns early, so later tests don't
    // run pumpWithNestedLoads.
    struct Restore {
        ~Restore() { platform_setMessagePump(nullptr); }
    } restore;

    // The binary reader lets the events run before it reads: the set, its layers and the legend
    // stay as they are, and the binary file's layer follows them.
    geoLegend_loadDataFile(geoSet, bdf);
    EXPECT_GT(g_nested.pumps, 0);
    // roads and signs from the first load plus roads from the binary file; the refused requests
    // added nothing, and the legend did not replace the set.
    EXPECT_EQ(tableNames(geoSet), (std::vector<std::string>{"roads", "signs", "roads"}));
    EXPECT_EQ(geoSet.aLayers[0].dataFilename, vxm);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 2);
    EXPECT_EQ(geoSet.aLayers[2].dataFilename, bdf);
    EXPECT_EQ(geoSet.aLayers[2].elementCount, 2);
    // One message per refused request in the pump's order; the range load names no file, so its
    // message quotes an empty name.
    const std::vector<QString> refused = {
        QStringLiteral("Es wird bereits geladen: '%1' wird nicht geladen.").arg(vxm),
        QStringLiteral("Es wird bereits geladen: '%1' wird nicht geladen.").arg(vxm),
        QStringLiteral("Es wird bereits geladen: '' wird nicht geladen."),
        QStringLiteral("Es wird bereits geladen: '%1' wird nicht geladen.").arg(legend)};
    EXPECT_EQ(g_userMessages, refused);

    // Once the load has ended, the same requests load.
    g_userMessages.clear();
    // Outside a load the same file is accepted and appends its two layers again.
    geoLegend_loadDataFile(geoSet, vxm);
    EXPECT_EQ(tableNames(geoSet), (std::vector<std::string>{"roads", "signs", "roads", "roads", "signs"}));
    // The legend names only roads from two.vxm, so the five layers are replaced by one roads layer
    // with 2 elements.
    geoLegendLoadLegFile(geoSet, legend, true, true, true);
    EXPECT_TRUE(g_userMessages.empty());
    EXPECT_EQ(tableNames(geoSet), std::vector<std::string>{"roads"});
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 2);
}

// A reader that adds a layer with one element, then fails.
void failingReader(TGeoSet& geoSet, int, const QString& fileName)
{
    // Leaves a layer with one element behind and then throws, so the dispatch has to finish a
    // layer its reader never completed.
    const int l = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[l];
    layer.tableName = QStringLiteral("half");
    layer.dataFilename = fileName;
    // lasteditstate with the value 4 is what the post-load step turns into a deleted element.
    geoData_addColumn(layer, QStringLiteral("lasteditstate"), QString());
    const int e = geoData_addElement(geoSet, l, false, 10);
    geoSet.aLayers[l].aElements[e].sColumnValues = QStringLiteral("4#");
    throw std::runtime_error("block 3 is damaged");
}

// The exception does not escape: it becomes one message with the path and the exception text, the
// layer added before the throw stays, and its deleted element shows the post-load steps still ran.
TEST_F(DispatchTest, ReaderFailureIsCaughtReportedAndTheAddedLayersAreFinished)
{
    geoLegend_addReaderRow(TLegendTable::wholeFile, {{".boom"}, failingReader});
    const QString file = dir.write(QStringLiteral("x.boom"), "x");
    // EXPECT_NO_THROW keeps the test going to check the message if the exception did escape.
    EXPECT_NO_THROW(geoLegend_loadDataFile(geoSet, file));
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], QStringLiteral("Fehler beim Laden der Datei '%1': block 3 is damaged").arg(file));
    ASSERT_EQ(tableNames(geoSet), (std::vector<std::string>{"half"}));
    EXPECT_TRUE(geoSet.aLayers[0].aElements[0].isDeleted);  // the post-load steps ran
}

// EFileError is reported with the same prefix as std::runtime_error, followed by its own text.
TEST_F(DispatchTest, ReaderFailureOfAFileErrorIsReportedWithItsMessage)
{
    geoLegend_addReaderRow(TLegendTable::wholeFile, {{".boom"}, [](TGeoSet&, int, const QString&) {
                                                         throw EFileError(QStringLiteral("Datei gesperrt"));
                                                     }});
    const QString file = dir.write(QStringLiteral("y.boom"), "x");
    geoLegend_loadDataFile(geoSet, file);
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], QStringLiteral("Fehler beim Laden der Datei '%1': Datei gesperrt").arg(file));
}

// Four points with a picture link and lasteditstate, read from data/p.vxm.
TEST_F(DispatchTest, PostLoadMarksDeletedRowsAndRewritesPictureLinks)
{
    const QString picture = dir.write(QStringLiteral("data/pics/a.jpg"), "jpg");
    const QByteArray vxm = "TABLE = p;\r\nTYPE = POINT;\r\nCOLUMNS = picturelink, lasteditstate;\r\n"
                           "DATA = \"" + picture.toUtf8() + "\", \"\";\r\nPOINT = 1, 1;\r\n"
                           "DATA = \"$(root)/pics/a.jpg\", \"04\";\r\nPOINT = 2, 2;\r\n"
                           "DATA = \"missing.jpg\", \"\";\r\nPOINT = 3, 3;\r\n"
                           "DATA = \"" + picture.toUtf8() + "\", \"4\";\r\nPOINT = 4, 4;\r\n\r\n";
    const QString file = dir.write(QStringLiteral("data/p.vxm"), vxm);
    // The link to the existing picture data/pics/a.jpg becomes relative to the data file's folder
    // (pics/a.jpg); a $(root) link and a link to a file that doesn't exist stay as written.
    geoLegend_loadDataFile(geoSet, file);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& layer = geoSet.aLayers[0];
    ASSERT_EQ(layer.elementCount, 4);
    // Column 0 is picturelink, the first name on the COLUMNS line.
    EXPECT_EQ(geoData_getValue(layer.aElements[0], 0), u"pics/a.jpg");
    EXPECT_EQ(geoData_getValue(layer.aElements[1], 0), u"$(root)/pics/a.jpg");
    EXPECT_EQ(geoData_getValue(layer.aElements[2], 0), u"missing.jpg");
    // State "4" marks the row deleted and its link is not rewritten; state "04" on element 1 marks
    // nothing.
    EXPECT_EQ(geoData_getValue(layer.aElements[3], 0), picture);  // deleted: left alone
    EXPECT_FALSE(layer.aElements[0].isDeleted);
    EXPECT_FALSE(layer.aElements[1].isDeleted);
    EXPECT_FALSE(layer.aElements[2].isDeleted);
    EXPECT_TRUE(layer.aElements[3].isDeleted);
}

// A cache-free callback added by the test runs once after a whole-file load, and the VXM reader's
// own cache is empty afterwards.
TEST_F(DispatchTest, WholeFileLoadWritesTheTimingTraceAndFreesTheReaderCaches)
{
    int freed = 0;
    geoLegend_addReaderCacheFree([&] { ++freed; });
    TraceRecorder trace;
    const QString file = dir.write(QStringLiteral("two.vxm"), kTwoVxm);
    geoLegend_loadDataFile(geoSet, file);
    // Exactly one call per load, not one per layer read.
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(datasourceVxm_cachedFileName().isEmpty());
    bool found = false;
    // The level-4 line from geoLegend names 3 rows (two in roads, one in signs), the path and the
    // byte size of kTwoVxm.
    for (const auto& m : trace.messages)
        if (m.module == u"geoLegend" && m.level == 4 && m.text.contains(QStringLiteral(" milli secs to load 3 data rows from file \"%1\" filesize=%2").arg(file).arg(kTwoVxm.size())))
            found = true;
    EXPECT_TRUE(found);
}

// A row flagged lrNeplanPass makes the post pass set by geoLegend_setNeplanPostPass run once after
// that load, and the pending flag is false afterwards.
TEST_F(DispatchTest, NeplanPostPassRunsOnceAfterANeplanLoad)
{
    int passes = 0;
    geoLegend_setNeplanPostPass([&](TGeoSet&) { ++passes; });
    // The reader does nothing; the flag on its row alone causes the pass.
    geoLegend_addReaderRow(TLegendTable::wholeFile, {{".npx"}, [](TGeoSet&, int, const QString&) {}, {}, lrNeplanPass});
    geoLegend_loadDataFile(geoSet, dir.write(QStringLiteral("n.npx"), "x"));
    EXPECT_EQ(passes, 1);
    EXPECT_FALSE(geoLegend_neplanPending);
    // A later VXM load has no NEPLAN row, so the pass does not run again.
    geoLegend_loadDataFile(geoSet, dir.write(QStringLiteral("after_neplan.vxm"), kTwoVxm));
    EXPECT_EQ(passes, 1);

    // Loading the data of layers starts with no pass pending.
    geoLegend_neplanPending = true;
    // A negative first index loads no layer, so a pass here could come only from the flag set
    // above; the count staying at 1 shows it is not acted on.
    loadAllLayerData(geoSet, -1, 10);
    EXPECT_EQ(passes, 1);
}

// With isTransformed set, a raster is refused with one message; without it, the PNG goes to
// geoRaster_rasterLayers and the set gets no vector layer.
TEST_F(DispatchTest, RasterImagesNeedGeoCoordinates)
{
    // The raster list is global, so it is emptied before the counts are checked.
    geoRaster_freeRasters();
    const QString png = dir.file(QStringLiteral("r.PNG"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(png, "PNG"));
    // The .PNG extension in upper case is matched as well.
    geoSet.isTransformed = true;
    geoLegend_loadDataFile(geoSet, png);
    EXPECT_EQ(g_userMessages, std::vector<QString>{QStringLiteral("Raster nur mit Geo-Koordinaten möglich.")});
    EXPECT_TRUE(geoRaster_rasterLayers.empty());
    geoSet.isTransformed = false;
    geoLegend_loadDataFile(geoSet, png);
    ASSERT_EQ(geoRaster_rasterLayers.size(), 1u);
    EXPECT_EQ(geoRaster_rasterLayers[0].filename, png);
    EXPECT_TRUE(geoSet.aLayers.empty());
}

// geoLegend_modelLegendFile looks only in program/interlis and accepts a bare model name. Empty
// names, names with '/', '\\', ':', '..' or a leading dot, and names without a legend file give an
// empty string.
TEST_F(DispatchTest, ModelLegendMustBeAPlainFileName)
{
    const QString legend = dir.write(QStringLiteral("program/interlis/Model_1.leg"), "");
    dir.write(QStringLiteral("program/secret.leg"), "");
    EXPECT_EQ(geoLegend_modelLegendFile(QStringLiteral("Model_1")), legend);
    EXPECT_EQ(geoLegend_modelLegendFile(QStringLiteral("model_1")), legend);  // letter case of the file system
    // secret.leg exists one folder up, so "../secret" would find a file if it were not turned away
    // by its form.
    for (const char* bad : {"", "../secret", "..", "a/b", "a\\b", "c:x", ".hidden", "Missing"})
        EXPECT_TRUE(geoLegend_modelLegendFile(QString::fromLatin1(bad)).isEmpty()) << bad;
}

// ---- layer reload -------------------------------------------------------------------------------------

class ReloadTest : public DispatchTest {
protected:
    // Every reload test starts with two.vxm loaded as roads (layer 0) and signs (layer 1); a fatal
    // failure here skips the test body.
    void SetUp() override
    {
        DispatchTest::SetUp();
        // file is kept so tests can compare the trace text with the path.
        file = dir.write(QStringLiteral("two.vxm"), kTwoVxm);
        geoLegend_loadDataFile(geoSet, file);
        ASSERT_EQ(geoSet.aLayers.size(), 2u);
    }
    QString file;
};

// Elements are emptied by hand; the reload reads the two rows and two columns back, sets
// isDataProcessed and stamps a date above 20000101.
TEST_F(ReloadTest, ReloadReadsTheLayerAgainFromItsDataFile)
{
    TLayer& roads = geoSet.aLayers[0];
    // elementCount is reset too, since it is kept apart from aElements.
    roads.aElements.clear();
    roads.elementCount = 0;
    geoLegend_loadLayerData(geoSet, 0, false);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 2);
    EXPECT_EQ(geoSet.aLayers[0].aColumns.size(), 2u);
    EXPECT_FALSE(geoSet.aLayers[0].isInvalidData);
    EXPECT_TRUE(geoSet.aLayers[0].isDataProcessed);
    EXPECT_GT(double(geoSet.aLayers[0].dataFileDate), 20000101.0);
}

// Each reader of the reload table fills a layer again from its own data file.
TEST_F(ReloadTest, EveryReloadRowReadsItsFormat)
{
    // The reload files live under r/. The catalogue cat.dbf maps table roads to roads.bdf, so a
    // layer named roads reloads through it from the binary file.
    dir.write(QStringLiteral("r/roads.bdf"), binaryOf(dir, kTwoVxm));
    dir.write(QStringLiteral("r/cat.dbf"), "datatable1=roads\r\ndatafile1=roads.bdf\r\n");
    dir.write(QStringLiteral("r/c.vxmc"), "T:roads\r\nE:1\r\nV:1\r\nS:POINT\r\nC:name,char(20)\r\nR:a#\r\nP:1,2\r\n");
    dir.write(QStringLiteral("r/p.txt"), "id\tx\ty\r\n1\t5\t6\r\n2\t7\t8\r\n");
    dir.write(QStringLiteral("r/p.csv"), "id;x;y\r\n1;5;6\r\n");
    struct Case {
        const char* file;
        const char* table;
        int elements;
        bool invalid;
    };
    // A layer is built by hand with only a table name and a data file, as a legend would give it;
    // elements and invalid flag are the expected result of the reload.
    const Case cases[] = {
        {"r/roads.bdf", "roads", 2, false}, {"r/cat.dbf", "roads", 2, false}, {"r/c.vxmc", "roads", 1, false},
        {"r/p.txt", "p.txt", 2, false},     {"r/p.csv", "p.csv", 1, false},
        // A tiled layer whose schema is missing has no tiles: it stays empty and is marked invalid.
        {"r/none.tvxm", "roads", 0, true},
    };
    // A new set per case, so no layer carries over from the previous format.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        const int l = geoData_addLayer(gs);
        gs.aLayers[l].tableName = QString::fromLatin1(c.table);
        gs.aLayers[l].dataFilename = dir.file(QString::fromLatin1(c.file));
        g_userMessages.clear();
        // The index l is the set's only layer, 0.
        geoLegend_loadLayerData(gs, l, false);
        EXPECT_EQ(gs.aLayers[l].elementCount, c.elements);
        EXPECT_EQ(gs.aLayers[l].isInvalidData, c.invalid);
        EXPECT_TRUE(g_userMessages.empty()) << (g_userMessages.empty() ? "" : u8(g_userMessages[0]));
    }
}

// #DUMMY:line names no file: the reload leaves the layer without elements, points or columns,
// keeps isTransformEnabled and does not mark it invalid.
TEST_F(ReloadTest, DummyLayerStaysEmptyAndKeepsItsTransformSwitch)
{
    TLayer& roads = geoSet.aLayers[0];
    // roads is a reference into aLayers, which the reload is expected not to reallocate here.
    roads.dataFilename = QStringLiteral("#DUMMY:line");
    roads.isTransformEnabled = true;
    roads.isInvalidData = false;
    geoLegend_loadLayerData(geoSet, 0, false);
    EXPECT_EQ(roads.elementCount, 0);
    EXPECT_TRUE(roads.aElements.empty());
    EXPECT_TRUE(roads.aPoints.empty());
    EXPECT_TRUE(roads.aColumns.empty());
    EXPECT_TRUE(roads.isTransformEnabled);
    EXPECT_FALSE(roads.isInvalidData);
}

// A layer with read-only data still reads its 2 rows and comes back read-only for the user as
// well.
TEST_F(ReloadTest, ReadOnlyDataStaysReadOnlyForDataAndUser)
{
    TLayer& roads = geoSet.aLayers[0];
    roads.isReadOnlyData = true;
    roads.isReadOnlyUserSet = false;
    geoLegend_loadLayerData(geoSet, 0, false);
    EXPECT_EQ(roads.elementCount, 2);
    EXPECT_TRUE(roads.isReadOnlyData);
    EXPECT_TRUE(roads.isReadOnlyUserSet);
}

// None of these names leads to a reload reader, even though .ptf loads as a whole file: each
// empties the layer and marks it invalid, but unlike the whole-file load it shows no message.
TEST_F(ReloadTest, UnknownDataFileLeavesTheLayerEmptyAndInvalid)
{
    for (const char* name : {"x.abc", "x.ptf", ""}) {
        SCOPED_TRACE(name);
        TLayer& roads = geoSet.aLayers[0];
        roads.dataFilename = QString::fromLatin1(name);
        roads.isInvalidData = false;
        geoLegend_loadLayerData(geoSet, 0, false);
        EXPECT_EQ(roads.elementCount, 0);
        EXPECT_TRUE(roads.aElements.empty());
        EXPECT_TRUE(roads.aColumns.empty());
        EXPECT_TRUE(roads.isInvalidData);
        EXPECT_TRUE(g_userMessages.empty());
    }
}

// The reload row throws; the reload reports the layer's data file with the exception text, empties
// the layer, marks it invalid and keeps isTransformEnabled.
TEST_F(ReloadTest, ReaderFailureIsCaughtAndReported)
{
    geoLegend_addReaderRow(TLegendTable::layerReload, {{".boom"}, [](TGeoSet&, int, const QString& name) {
                                                           // Reload readers are called with an empty third
                                                           // argument; the check runs inside the reader.
                                                           EXPECT_TRUE(name.isEmpty());
                                                           throw std::runtime_error("lost");
                                                       }});
    TLayer& roads = geoSet.aLayers[0];
    // Upper-case .BOOM still reaches the ".boom" row.
    roads.dataFilename = dir.write(QStringLiteral("x.BOOM"), "x");
    roads.isTransformEnabled = true;
    EXPECT_NO_THROW(geoLegend_loadLayerData(geoSet, 0, false));
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], QStringLiteral("Fehler beim Laden der Datei '%1': lost").arg(roads.dataFilename));
    EXPECT_EQ(roads.elementCount, 0);
    EXPECT_TRUE(roads.isInvalidData);
    EXPECT_TRUE(roads.isTransformEnabled);
}

// Pivot x 0 and offset x 100 move the first point from x=0 to x=100 when the transform is applied.
TEST_F(ReloadTest, TransformIsAppliedOnlyWhenAskedAndTheSetIsTransformed)
{
    geoSet.slLegendProperties.setValue(QStringLiteral("transformation_pivotx"), QStringLiteral("0"));
    geoSet.slLegendProperties.setValue(QStringLiteral("transformation_offsetx"), QStringLiteral("100"));
    geoSet.isTransformed = true;
    geoSet.aLayers[0].isTransformEnabled = true;
    geoLegend_loadLayerData(geoSet, 0, false);
    // The false argument skips the transform even though the set and the layer ask for it.
    EXPECT_DOUBLE_EQ(geoSet.aLayers[0].aPoints[0].x, 0.0);
    geoLegend_loadLayerData(geoSet, 0, true);
    // After the transformed reload the layer is not marked unsaved, and geoData_doMarkModified is
    // left on.
    EXPECT_DOUBLE_EQ(geoSet.aLayers[0].aPoints[0].x, 100.0);
    EXPECT_FALSE(geoSet.aLayers[0].isDataUnsaved);
    EXPECT_TRUE(geoData_doMarkModified);
    geoSet.isTransformed = false;
    // Each reload reads the file again, so with isTransformed off the point is back at x=0.
    geoLegend_loadLayerData(geoSet, 0, true);
    EXPECT_DOUBLE_EQ(geoSet.aLayers[0].aPoints[0].x, 0.0);
}

// loadAllLayerData takes inclusive first and last indexes; all element counts are zeroed first so
// each call's effect shows.
TEST_F(ReloadTest, LoadAllLayerDataLoadsTheRangeWithTraceLines)
{
    for (TLayer& l : geoSet.aLayers) {
        l.aElements.clear();
        l.elementCount = 0;
    }
    TraceRecorder trace;
    // (1, 5) below loads only layer 1, though the last index lies past the set's two layers.
    loadAllLayerData(geoSet, -1, 1);  // a negative first index loads nothing
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 0);
    // Layer 0 stays empty because the range starts at 1.
    loadAllLayerData(geoSet, 1, 5);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 0);
    EXPECT_EQ(geoSet.aLayers[1].elementCount, 1);
    loadAllLayerData(geoSet, 0, 0);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 2);
    int level5 = 0;
    int guards = 0;
    for (const auto& m : trace.messages) {
        if (m.module != u"geoLegend") continue;
        if (m.level == 5 && m.text.contains(QStringLiteral(" milli secs to load 2 data rows from table \"roads\", file \"%1\"").arg(file)))
            ++level5;
        if (m.level == 4 && m.text.contains(u"loadAllLayerData")) ++guards;
    }
    EXPECT_EQ(level5, 1);
    // Exactly one level-5 line for roads, from the (0, 0) call, and at least one level-4 line
    // naming loadAllLayerData per call, three calls in all.
    EXPECT_GE(guards, 3);
}

// ---- data files that are no regular file -------------------------------------------------------------

// The extensions the table's rows name.
QStringList extensionsOf(TLegendTable table)
{
    // Keeps table order and adds each extension once, so ".xml", named by more than one row,
    // appears a single time.
    QStringList extensions;
    for (const TLegendReaderRow& row : geoLegend_readerRows(table))
        for (const QString& ext : row.extensions)
            if (!extensions.contains(ext))
                extensions << ext;
    return extensions;
}

// The message expected for a path that is no regular file.
QString refusedText(const QString& file)
{
    return QStringLiteral("Datei '%1' wird nicht gelesen: sie ist keine gewöhnliche Datei.").arg(file);
}

// A data file that is a link to a device (/dev/zero never ends, /dev/null is empty) goes to no reader,
// whatever its extension: the load ends at once, adds no layer, and the user is told why.
TEST_F(DispatchTest, ADataFileThatIsNoRegularFileIsReadByNoReader)
{
    // Every whole-file extension gets a link to /dev/zero and to /dev/null; device.mid(5) drops
    // "/dev/", giving names like links/datazero.vxm and links/datanull.vxm.
    const QStringList extensions = extensionsOf(TLegendTable::wholeFile);
    ASSERT_GE(extensions.size(), 30);
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("links"))));
    for (const QString& device : {QStringLiteral("/dev/zero"), QStringLiteral("/dev/null")}) {
        for (const QString& ext : extensions) {
            SCOPED_TRACE(u8(device + u' ' + ext));
            // The extension alone decides which row would match, so each link tests the refusal in
            // front of every row.
            const QString link = dir.file(QStringLiteral("links/data") + device.mid(5) + ext);
            ASSERT_TRUE(QFile::link(device, link));
            TGeoSet gs;
            geoData_initGeoSet(gs);
            g_userMessages.clear();
            geoLegend_loadDataFile(gs, link);
            // On failure the first table name shows which reader took the link.
            EXPECT_TRUE(gs.aLayers.empty()) << u8(gs.aLayers.empty() ? QString() : gs.aLayers[0].tableName);
            EXPECT_EQ(g_userMessages, std::vector<QString>{refusedText(link)});
        }
    }
}

// The reload of a layer whose data file is a link to a device reads nothing: the layer stays empty and
// invalid, and the user is told why.
TEST_F(DispatchTest, ALayerWhoseDataFileIsNoRegularFileIsNotReloaded)
{
    // The same for the reload table, with /dev/zero only; the layer carries table name roads, as a
    // layer from a legend would.
    const QStringList extensions = extensionsOf(TLegendTable::layerReload);
    ASSERT_GE(extensions.size(), 20);
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("links"))));
    for (const QString& ext : extensions) {
        SCOPED_TRACE(u8(ext));
        const QString link = dir.file(QStringLiteral("links/layer") + ext);
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
        TGeoSet gs;
        geoData_initGeoSet(gs);
        const int l = geoData_addLayer(gs);
        // size_t casts because geoData_addLayer returns an int index.
        gs.aLayers[size_t(l)].tableName = QStringLiteral("roads");
        gs.aLayers[size_t(l)].dataFilename = link;
        g_userMessages.clear();
        geoLegend_loadLayerData(gs, l, false);
        ASSERT_EQ(gs.aLayers.size(), 1u);
        EXPECT_EQ(gs.aLayers[0].elementCount, 0);
        EXPECT_TRUE(gs.aLayers[0].isInvalidData);
        EXPECT_EQ(g_userMessages, std::vector<QString>{refusedText(link)});
    }
}

// Called by itself, each reader that opens its file through the shared opening (and the DXF reader,
// which keeps its own) refuses a link to a device at once: no data, and the user is told why.
TEST_F(DispatchTest, EveryReaderCalledByItselfRefusesADataFileThatIsNoRegularFile)
{
    // Readers are called directly with layer index -1, without the dispatch, so each must refuse
    // the link by itself.
    const struct {
        const char* ext;
        void (*load)(TGeoSet&, int, const QString&);
    } readers[] = {
        {".txt", datasourceTxt_loadLayer},
        {".geojson", datasourceGeojson_loadLayer},
        {".xyz", datasourceXyz_loadLayer},
        {".vxm", datasourceVxm_loadLayer},
        {".vxmc", datasourceVxmCompressed_loadLayer},
        {".bdf", datasourceBinary_loadLayer},
        {".ifc", datasourceIfc_loadLayer},
        {".k", datasourceIsybau_loadLayer},
        {".npl", datasourceNeplan_loadLayer},
        {".csv", datasourceStanet_loadLayer},
        {".sqd", datasourceSqd_loadLayer},
        {".dgs", datasourceDgs_loadLayer},
        {".xml", datasourceXmlAlkis_loadLayer},
        {".xml", datasourceIsybauXml_loadLayer},
        {".neplst360", datasourceNeplanXml_loadLayer},
        {".dxf", datasourceDxf_loadLayer},
        {".dgn", datasourceCad_loadLayer},
    };
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("links"))));
    int n = 0;
    for (const auto& r : readers) {
        SCOPED_TRACE(r.ext);
        // The counter keeps the two ".xml" links apart: reader13.xml and reader14.xml.
        const QString link = dir.file(QStringLiteral("links/reader%1%2").arg(++n).arg(QLatin1String(r.ext)));
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
        TGeoSet gs;
        geoData_initGeoSet(gs);
        g_userMessages.clear();
        r.load(gs, -1, link);
        // The CAD reader makes its five layers before it opens the drawing: they stay empty.
        for (const TLayer& layer : gs.aLayers)
            EXPECT_EQ(layer.elementCount, 0) << u8(layer.tableName);
        // Comparing function pointers picks out the CAD reader, the only one allowed to leave
        // layers behind.
        EXPECT_TRUE(gs.aLayers.empty() || r.load == datasourceCad_loadLayer);
        EXPECT_EQ(g_userMessages, std::vector<QString>{refusedText(link)});
    }
}

// ---- every format with a reader -----------------------------------------------------------------------

const char* kIliModel = "TRANSFER T;\nMODEL Leitung\nTOPIC Netz =\n"
                        "TABLE Schacht =\nNummer: TEXT*10;\nNO IDENT\nEND Schacht;\n"
                        "TABLE Haltung =\nName: TEXT*10;\nNO IDENT\nEND Haltung;\n"
                        "TABLE Parzelle =\nNr: TEXT*8;\nNO IDENT\nEND Parzelle;\n"
                        "END Netz.\nEND Leitung.\n"
                        "FORMAT FIX WITH LINESIZE = 80, TIDSIZE = 16;\nCODE\n"
                        "BLANK = DEFAULT, UNDEFINED = DEFAULT, CONTINUE = DEFAULT;\nTID = ANY;\nEND.\n";

// INTERLIS 1 transfer of model Leitung with one Schacht, two Haltung and one Parzelle object. The
// Leitung legend lists Haltung then Schacht, so Parzelle is dropped and the counts are 2 and 1.
const char* kItf = "SCNT\r\nTest\r\n////\r\nMTID INTERLIS1\r\nMODL Leitung\r\nTOPI Netz\r\n"
                   "TABL Schacht\r\nOBJE 1 S1\r\nETAB\r\nTABL Haltung\r\nOBJE 2 H1\r\nOBJE 3 H2\r\nETAB\r\n"
                   "TABL Parzelle\r\nOBJE 4 P1\r\nETAB\r\nETOP\r\nEMOD\r\nENDE\r\n";

// One object in each of three KEKTEST classes; the KEKTEST legend lists two, so the .xtf load
// keeps those two and the .xml load keeps all three in file order.
QByteArray xtf()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
           "<HEADERSECTION SENDER=\"test\" VERSION=\"2.3\">\r\n<MODELS>\r\n"
           "<MODEL NAME=\"KEKTEST\" VERSION=\"1\" URI=\"x\"/>\r\n</MODELS>\r\n</HEADERSECTION>\r\n<DATASECTION>\r\n"
           "<KEKTEST.KEK BID=\"b1\">\r\n"
           "<KEKTEST.KEK.Untersuchung TID=\"u1\">\r\n<Bezeichnung>H1</Bezeichnung>\r\n</KEKTEST.KEK.Untersuchung>\r\n"
           "<KEKTEST.KEK.Kanalschaden TID=\"s1\">\r\n<Distanz>1.5</Distanz>\r\n</KEKTEST.KEK.Kanalschaden>\r\n"
           "<KEKTEST.KEK.Normschachtschaden TID=\"n1\">\r\n<Code>DAB</Code>\r\n</KEKTEST.KEK.Normschachtschaden>\r\n"
           "</KEKTEST.KEK>\r\n</DATASECTION>\r\n</TRANSFER>\r\n";
}

// Each case loads into a set that already has a layer "earlier", so new layers must be appended
// after it and none may replace it.
TEST_F(DispatchTest, EveryFormatWithAReaderLoadsByItsExtension)
{
    // The INTERLIS definition reader and the INTERLIS 2 reader each get the program folder where
    // the model legends are written.
    iliDef_setProgramFolder(dir.file(QStringLiteral("program")));
    datasourceInterlis2_setProgramFolder(dir.file(QStringLiteral("program")));
    dir.write(QStringLiteral("program/interlis/Leitung.leg"),
              "layer = table=Netz/Haltung, display=0\r\nlayer = table=Netz/Schacht, color=255\r\n");
    dir.write(QStringLiteral("program/interlis/KEKTEST.leg"),
              "layer = table=KEK.Kanalschaden\r\nlayer = table=KEK.Untersuchung\r\n");
    dir.write(QStringLiteral("data/t.ili"), kIliModel);
    dir.write(QStringLiteral("data/k.ili"), "INTERLIS 2.3;\r\n");

    struct Case {
        const char* name;
        QByteArray content;
        std::vector<std::string> newTables;
        bool layersNameTheFile = true;  // the ISYBAU layers name no data file: they are not reloaded
    };
    // newTables lists only the layers the load adds, in order; an empty list means the load adds
    // none.
    const Case cases[] = {
        {"data/two.vxm", kTwoVxm, {"roads", "signs"}},
        {"data/title.ptf", kTwoVxm, {"roads", "signs"}},
        {"data/db.dbm", kTwoVxm, {"roads", "signs"}},
        {"data/p.geojson", kGeoJson, {"p.geojson"}},
        {"data/h.xyz", kXyz, {"h.xyz"}},
        {"data/roads.bdf", binaryOf(dir, kTwoVxm), {"roads"}},
        {"data/c.vxmc", "T:roads\r\nE:1\r\nV:2\r\nS:LINE\r\nC:name,char(20)\r\nR:Main#\r\nP:0,0\r\nP:10,0\r\n",
         {"roads"}},
        // A catalogue names the binary files of tables; opened by itself it loads nothing.
        {"data/cat.dbf", "datatable1=roads\r\ndatafile1=roads.bdf\r\n", {}},
        {"data/points.txt", "id\tx\ty\r\n1\t2600000\t1200000\r\n", {"points.txt"}},
        {"data/points.csv", "id;x;y\r\n1;2600000;1200000\r\n", {"points.csv"}},
        // INTERLIS 1 with its model legend: legend order, tables the legend does not list removed.
        {"data/t.itf", kItf, {"Netz/Haltung", "Netz/Schacht"}},
        // INTERLIS 2 with the model beside it: the same.
        {"data/k.xtf", xtf(), {"KEK.Kanalschaden", "KEK.Untersuchung"}},
        {"data/plan.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nWalls\n10\n0\n20\n0\n11\n5\n21\n5\n0\nENDSEC\n0\nEOF\n",
         {"plan.dxf"}},
        // Under ".xml" a transfer gets no model legend.
        {"data/x.xml", xtf(), {"KEK.Untersuchung", "KEK.Kanalschaden", "KEK.Normschachtschaden"}},
        // IFC: a layer group of the file, and only the classes that hold elements.
        {"data/model.ifc",
         "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n"
         "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.,0.));\n#3=IFCCARTESIANPOINT((10.,1.,0.));\n"
         "#4=IFCCARTESIANPOINT((0.,1.,0.));\n#5=IFCPOLYLINE((#1,#2,#3,#4,#1));\n"
         "#6=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#5);\n#7=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
         "#8=IFCEXTRUDEDAREASOLID(#6,#7,$,3.);\n#9=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#8));\n"
         "#10=IFCPRODUCTDEFINITIONSHAPE($,$,(#9));\n#11=IFCCARTESIANPOINT((100.,200.,0.));\n"
         "#12=IFCAXIS2PLACEMENT3D(#11,$,$);\n#13=IFCLOCALPLACEMENT($,#12);\n"
         "#14=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 1',$,$,#13,#10,'T1');\nENDSEC;\nEND-ISO-10303-21;\n",
         {"Wall"}},
        // ISYBAU exchange file: manholes, pipes and sub-catchments.
        {"data/net.k",
         "KS 1S1                   3500000.00 5800000.000   100.501 0\r\n"
         "KS 1S2                   3500030.00 5800000.000   100.201 0\r\n"
         "KH 1H1                  S1        S2           98.00   97.50110  300 300   30.00\r\n",
         {"Schachtstammdaten", "Haltungsstammdaten", "Teileinzugsgebiet"}, false},
        // ".xml" is tried by every content test: ISYBAU XML and ALKIS.
        {"data/isy.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Identifikation><Admindaten/><Datenkollektive>"
         "<Stammdatenkollektiv>\n<AbwassertechnischeAnlage><Objektbezeichnung>S1</Objektbezeichnung>"
         "<Knoten><KnotenTyp>0</KnotenTyp></Knoten><Geometrie><Geometriedaten><Knoten><Punkt><Rechtswert>1"
         "</Rechtswert><Hochwert>2</Hochwert></Punkt></Knoten></Geometriedaten></Geometrie>"
         "</AbwassertechnischeAnlage>\n</Stammdatenkollektiv></Datenkollektive></Identifikation>\n",
         {"Knotenstammdaten", "Kantenstammdaten"}, false},
        {"data/nas.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AX_Bestandsdatenauszug xmlns:gml=\"http://www.opengis.net/gml\">\n"
         "<gml:featureMember><AX_Flurstueck gml:id=\"D1\">\n<position><gml:Point><gml:pos>5 5</gml:pos></gml:Point>"
         "</position>\n</AX_Flurstueck></gml:featureMember>\n</AX_Bestandsdatenauszug>\n",
         {"ax_flurstueck"}},
        // Database files through the database readers: a whole-file load adds no layer.
        {"data/s.shp", "not a shape", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        // Its data file is empty, so the check on layersNameTheFile below starts at index 1.
        const int old = geoData_addLayer(gs);  // a layer of an earlier load keeps its place
        gs.aLayers[old].tableName = QStringLiteral("earlier");
        g_userMessages.clear();
        const QString file = dir.write(QString::fromLatin1(c.name), c.content);
        geoLegend_loadDataFile(gs, file);
        std::vector<std::string> expected{"earlier"};
        expected.insert(expected.end(), c.newTables.begin(), c.newTables.end());
        EXPECT_EQ(tableNames(gs), expected);
        EXPECT_TRUE(g_userMessages.empty()) << (g_userMessages.empty() ? "" : u8(g_userMessages[0]));
        // text_sameText compares paths; ISYBAU layers are expected not to carry the file name.
        for (size_t i = 1; i < gs.aLayers.size(); ++i)
            EXPECT_EQ(text_sameText(gs.aLayers[i].dataFilename, file), c.layersNameTheFile)
                << u8(gs.aLayers[i].dataFilename);
    }

    // A CAD drawing, written as DGN by GDAL's own writer, gives the five CAD layers.
    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    if (!ogr2ogr.isEmpty()) {
        const QString csv = dir.write(QStringLiteral("cad/drawing.csv"),
                                      "WKT,Level\n\"LINESTRING (0 0,10 0,10 5)\",3\n\"POINT (1 1)\",1\n");
        const QString dgn = dir.file(QStringLiteral("data/plan.dgn"));
        QProcess p;
        p.start(ogr2ogr, {QStringLiteral("-f"), QStringLiteral("DGN"), dgn, csv, QStringLiteral("-oo"),
                          QStringLiteral("GEOM_POSSIBLE_NAMES=WKT")});
        // Waits at most 60 s; a failed conversion stops the test here, before the DGN is loaded.
        ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        g_userMessages.clear();
        geoLegend_loadDataFile(gs, dgn);
        EXPECT_EQ(tableNames(gs), (std::vector<std::string>{"Point", "Polyline", "Polygon", "MultiPatch", "Annotation"}));
        EXPECT_EQ(gs.aLayers.size() > 1 ? gs.aLayers[1].elementCount : -1, 1);
        EXPECT_TRUE(g_userMessages.empty());
    }

    // The converted copy of a drawing (VXM text) is placed by the world file beside it, on a whole-file
    // load and on a reload.
    {
        // The world file pairs source and target points, (0,0)→(100,200) and (10,0)→(110,200), a
        // pure shift, so the first point lands at (100,200).
        const QString dxfg = dir.write(QStringLiteral("data/plan.dxfg"),
                                       "TABLE = lines;\r\nTYPE = LINE;\r\nCOLUMNS = id;\r\nDATA = \"1\";\r\n"
                                       "POINT = 0, 0;\r\nPOINT = 10, 0;\r\n\r\n");
        // plan.wld takes the drawing's base name, which is how it is found beside plan.dxfg.
        dir.write(QStringLiteral("data/plan.wld"), "0,0 100,200\r\n10,0 110,200\r\n");
        TGeoSet gs;
        geoData_initGeoSet(gs);
        geoLegend_loadDataFile(gs, dxfg);
        ASSERT_EQ(tableNames(gs), (std::vector<std::string>{"lines"}));
        // An empty layer gives a default point, so the checks fail instead of indexing past the
        // end.
        auto firstPoint = [&gs] {
            const TLayer& l = gs.aLayers[0];
            return l.elementCount > 0 ? l.aPoints[size_t(l.aElements[0].startPointIndex)] : TPnt{};
        };
        EXPECT_DOUBLE_EQ(firstPoint().x, 100);
        EXPECT_DOUBLE_EQ(firstPoint().y, 200);
        geoLegend_loadLayerData(gs, 0, false);
        ASSERT_EQ(gs.aLayers[0].elementCount, 1);
        EXPECT_DOUBLE_EQ(firstPoint().x, 100);
        EXPECT_DOUBLE_EQ(firstPoint().y, 200);
    }

    // The model legend's presentation reached the layers of the transfer.
    {
        TGeoSet gs;
        geoData_initGeoSet(gs);
        // t.itf was written by the case loop; the legend's display=0 reaches Haltung and color=255
        // reaches Schacht.
        geoLegend_loadDataFile(gs, dir.file(QStringLiteral("data/t.itf")));
        ASSERT_EQ(tableNames(gs), (std::vector<std::string>{"Netz/Haltung", "Netz/Schacht"}));
        EXPECT_FALSE(gs.aLayers[0].isDisplay);
        EXPECT_EQ(gs.aLayers[0].elementCount, 2);
        EXPECT_TRUE(gs.aLayers[1].isDisplay);
        EXPECT_EQ(gs.aLayers[1].defaultSymbology.color, 255);
        EXPECT_EQ(gs.aLayers[1].elementCount, 1);
    }

    // A model file alone: its layers name the transfer of the same name.
    TGeoSet gs;
    geoData_initGeoSet(gs);
    const QString ili = dir.file(QStringLiteral("data/t.ili"));
    // The model alone yields all three tables in model order, Parzelle included, each naming t.itf
    // as its data file.
    geoLegend_loadDataFile(gs, ili);
    ASSERT_EQ(tableNames(gs), (std::vector<std::string>{"Netz/Schacht", "Netz/Haltung", "Netz/Parzelle"}));
    for (const TLayer& l : gs.aLayers)
        EXPECT_EQ(l.dataFilename, fileFunc_changeFileExt(ili, QStringLiteral(".itf")));
}

} // namespace
