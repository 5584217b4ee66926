/*
 * Tests the DGS export reader. datasourceDgs_firstPass turns DGS text, made of $$-headed tables of
 * ;-separated rows, into VXM lines. datasourceDgs_loadLayer converts an export into a .vxm file
 * beside it and loads its tables as layers, linking tables through fold_id, obj_id and typ_id and
 * placing objects by GPS columns, graphic objects and cubicles. A RecordingLog set as the frmLog
 * view captures the log lines. The fixture resets the legend and the VXM line cache, and TearDown
 * also clears the message callback and the before-commit hook. Further tests cover reconversion by
 * file age, the layer budget, failed commits, foreign VXM files and missing or truncated exports.
 */
#include "formats/datasourcedgs.h"

#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "foundation/debugmessages.h"
#include "foundation/frmlog.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <string>
#include <utility>
#include <vector>

using testtext::u8;
using layerview::columnsOf;

namespace {

using Points = std::vector<std::pair<double, double>>;

// Keeps each line shown in the log, as UTF-8, for comparison with expected lists.
class RecordingLog : public TLogView {
public:
    void showLine(const QString& line) override { lines.push_back(u8(line)); }
    std::vector<std::string> lines;
};

// Returns an element's points as (x, y) pairs.
Points pointsOf(const TGeoSet& geoSet, int layer, int elem)
{
    Points out;
    for (const TPnt& p : geoData_getElemPoints(geoSet, layer, elem))
        out.emplace_back(p.x, p.y);
    return out;
}

const QByteArray kFixture = "* export\n"
                            "$$ElmTerm;ID(a:40);loc_name(a:40);gpslon(r);gpslat(r)\n"
                            "1;T1;7.5;47.1\n"
                            "2;T2;7.6;47.2\n"
                            "$$ElmLne;ID(a:40);loc_name(a:40);fold_id(a:40);typ_id(a:40)\n"
                            "3;L1;9;6\n"
                            "$$StaCubic;ID(a:40);fold_id(a:40);obj_id(a:40)\n"
                            "4;1;3\n"
                            "5;2;3\n"
                            "$$TypLne;ID(a:40);loc_name(a:40)\n"
                            "6;NA2XS\n"
                            "$$IntFolder;ID(a:40);loc_name(a:40)\n"
                            "9;Grid\n";

// The file is opened because Qt sets file times only on an open file. The tests use this to decide
// whether the export or the converted file is newer.
void setModified(const QString& file, const QDateTime& when)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

class DgsTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        geoData_initGeoSet(geoSet);
        frmLog_setView(&log);
        // Starts each test with the line cache cleared; TearDown repeats the resets so later tests
        // start from the defaults too.
        datasourceVxm_freeLineCache();
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        frmLog_setView(nullptr);
        formatFiles_setBeforeCommitHook({});
        datasourceVxm_freeLineCache();
        geoLegend_initialize();
    }

    QStringList filesInDir() const
    {
        // Hidden files are listed too, so files whose names start with a dot also count.
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        return files;
    }

    TestDir dir;
    TGeoSet geoSet;
    RecordingLog log;
};

TEST_F(DgsTest, FirstPassText)
{
    struct Case {
        const char* name;
        QByteArray dgs;
        std::vector<std::string> vxm;
    };
    // In the first case, GPScoords:0:0 is the latitude and 0:1 the longitude. The POINT line puts
    // longitude first with three decimals, the coordinate columns are not listed as columns, and a
    // row with an empty latitude gets no POINT line.
    const std::vector<Case> cases = {
        {"GPS coordinate columns",
         "$$ElmTerm;ID(a:40);loc_name(a:40);GPScoords:0:0(r);GPScoords:0:1(r)\n1;T1;47.1;7.5\n2;T2;;7.6\n",
         {"TABLE = ElmTerm;", "TYPE = ATTR;", "COLUMN = ID, \"\";", "COLUMN = loc_name, \"\";", "DATA = \"1\", \"T1\";",
          "POINT = 7.500, 47.100;", "DATA = \"2\", \"T2\";"}},
        {"two points", "$$T;gpscoords:0:0;gpscoords:0:1;gpscoords:1:0;gpscoords:1:1;n\n1;2;3;4;x\n",
         {"TABLE = T;", "TYPE = ATTR;", "COLUMN = n, \"\";", "DATA = \"x\";", "POINT = 2.000, 1.000;",
          "POINT = 4.000, 3.000;"}},
        {"comments, blanks, missing and extra fields",
         "* c\n\n  $$T;a;b(x)  \n 1 \n1;2;3\n*2;3\n",
         {"TABLE = T;", "TYPE = ATTR;", "COLUMN = a, \"\";", "COLUMN = b, \"\";", "DATA = \"1\", \"\";",
          "DATA = \"1\", \"2\";"}},
        {"data before any header", "1;2\n$$T;a\n3\n", {"TABLE = T;", "TYPE = ATTR;", "COLUMN = a, \"\";", "DATA = \"3\";"}},
    };
    // In the second case, indexes 1:0 and 1:1 give a second point. The third case shows that '*'
    // lines, blank lines and surrounding spaces are skipped, missing fields become empty and extra
    // fields are dropped. The fourth case shows that rows before the first header are dropped.
    // Every table is TYPE = ATTR in this pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStringList lines;
        lines.setText(QString::fromLatin1(c.dgs));
        EXPECT_EQ(u8(datasourceDgs_firstPass(lines)), c.vxm);
    }
}

TEST_F(DgsTest, FirstPassEscapesValues)
{
    // Quotes, commas and "&#" in values reach the layer unchanged.
    const QString value = QStringLiteral("a \"b\", c; &#38; d");
    TStringList lines;
    // The row holds only the text before the ';', that is a "b", c, so 5 lines result: TABLE,
    // TYPE, two COLUMN lines and DATA.
    lines.setText(QStringLiteral("$$T;ID;name\n1;") + value.left(value.indexOf(u';')) + QStringLiteral("\n"));
    const TStringList vxm = datasourceDgs_firstPass(lines);
    ASSERT_EQ(vxm.count(), 5);
    EXPECT_EQ(vxm[4], QStringLiteral("DATA = \"1\", \"") + strings_encodeXmlChars(QStringLiteral("a \"b\", c")) +
                          QStringLiteral("\";"));

    // (A ";" would end the DGS field: "&#38" stands without it.)
    const QString dgs = dir.write(QStringLiteral("e.dgs"), "$$T;ID;name;other\n1;a \"b\", c &#38 &amp d;x\n");
    // A full load reads the value back exactly as written, with "&#38" and "&amp" kept literally.
    datasourceDgs_loadLayer(geoSet, -1, dgs);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(layerview::value(geoSet, 0, 0, "name"), "a \"b\", c &#38 &amp d");
    EXPECT_EQ(layerview::value(geoSet, 0, 0, "other"), "x");
}

TEST_F(DgsTest, FixtureThroughTheDispatcher)
{
    // Fixes '.' as the decimal separator for the test, so coordinates are written and read the
    // same way.
    DecimalSeparatorScope sep(u'.');
    const QString dgs = dir.write(QStringLiteral("net.dgs"), kFixture);
    // Loading through the legend's dispatcher must leave exactly the export and its net.vxm in the
    // folder. The layers still name the export as their file and have FID as their first column.
    geoLegend_loadDataFile(geoSet, dgs);

    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("net.vxm"))));
    EXPECT_EQ(filesInDir(), (QStringList{"net.dgs", "net.vxm"}));
    ASSERT_EQ(geoSet.aLayers.size(), 5u);
    const std::vector<std::string> tables = {"ElmTerm", "ElmLne", "StaCubic", "TypLne", "IntFolder"};
    for (size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(tables[i]);
        EXPECT_EQ(u8(geoSet.aLayers[i].tableName), tables[i]);
        EXPECT_EQ(geoSet.aLayers[i].dataFilename, dgs);
        EXPECT_EQ(columnsOf(geoSet.aLayers[i])[0], "FID");
    }
    // ElmTerm: GPS points.
    EXPECT_EQ(geoSet.aLayers[0].graphicType, gtPoint);
    EXPECT_EQ(pointsOf(geoSet, 0, 0), (Points{{7.5, 47.1}}));
    EXPECT_EQ(pointsOf(geoSet, 0, 1), (Points{{7.6, 47.2}}));
    // ElmLne: drawn between its terminals through its cubicles.
    EXPECT_EQ(geoSet.aLayers[1].graphicType, gtLine);
    // The reference columns gain copies named after their target table, such as fold_id_IntFolder.
    // node1 and node2 name the terminals of the line's cubicles.
    EXPECT_EQ(columnsOf(geoSet.aLayers[1]), (std::vector<std::string>{"FID", "loc_name", "fold_id", "typ_id",
                                                                       "fold_id_IntFolder", "node1", "node2"}));
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{7.5, 47.1}, {7.6, 47.2}}));
    EXPECT_EQ(layerview::value(geoSet, 1, 0, "fold_id_IntFolder"), "9");
    EXPECT_EQ(layerview::value(geoSet, 1, 0, "node1"), "1");
    EXPECT_EQ(layerview::value(geoSet, 1, 0, "node2"), "2");
    // StaCubic: a line from the terminal to the nearer end of the line.
    EXPECT_EQ(geoSet.aLayers[2].graphicType, gtLine);
    EXPECT_EQ(columnsOf(geoSet.aLayers[2]),
              (std::vector<std::string>{"FID", "fold_id", "obj_id", "fold_id_ElmTerm", "obj_id_ElmLne"}));
    EXPECT_EQ(layerview::value(geoSet, 2, 1, "fold_id_ElmTerm"), "2");
    EXPECT_EQ(layerview::value(geoSet, 2, 1, "obj_id_ElmLne"), "3");
    // Each cubicle line runs from its terminal to the nearer end of L1. L1 runs between these very
    // terminals, so both lines have zero length.
    EXPECT_EQ(pointsOf(geoSet, 2, 0), (Points{{7.5, 47.1}, {7.5, 47.1}}));
    EXPECT_EQ(pointsOf(geoSet, 2, 1), (Points{{7.6, 47.2}, {7.6, 47.2}}));
    EXPECT_EQ(geoSet.aLayers[3].graphicType, gtAttr);

    // Each link found is logged as Table.column>Target.fid.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"ElmLne.fold_id>IntFolder.fid", "StaCubic.fold_id>ElmTerm.fid",
                                                   "StaCubic.obj_id>ElmLne.fid", "ElmLne.typ_id>TypLne.fid"}));
    EXPECT_FALSE(geoData_isLoading);

    // A reload reads the layer's table from the converted file.
    geoLegend_loadLayerData(geoSet, 1, false);
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{7.5, 47.1}, {7.6, 47.2}}));
    EXPECT_EQ(geoSet.aLayers[1].dataFilename, dgs);
    EXPECT_EQ(layerview::value(geoSet, 1, 0, "node2"), "2");
}

TEST_F(DgsTest, BrokenReferencesAreReported)
{
    // One ElmTerm row has an empty ID and ID 12 appears twice. Row 20 has an empty typ_id, row 21
    // an empty fold_id, and 99 names no row. fold_id and typ_id link to ElmTerm because their
    // other values name ElmTerm rows; obj_id, whose only value is 99, gets no link.
    const QByteArray text = "$$ElmTerm;ID;gpslon;gpslat\n"
                            "12;7.5;47\n"
                            "12;8;47\n"
                            "13;0.0005;47\n"
                            ";8;47\n"
                            "$$ElmLne;ID;fold_id;typ_id;obj_id\n"
                            "20;99;;\n"
                            "21;;12;99\n"
                            "22;12;13;\n";
    const QString dgs = dir.write(QStringLiteral("bad.dgs"), text);
    datasourceDgs_loadLayer(geoSet, -1, dgs);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Tabelle \"ElmTerm\": keine gültige Fid.",
                             "Tabelle \"ElmLne\", Fid \"20\": keine gültige Typ_Id.",
                             "Tabelle \"ElmLne\", Fid \"21\": keine gültige Fold_Id.",
                             "Fid \"12\" nicht eindeutig.",
                             "Fid \"99\" nicht gefunden.",
                             "ElmLne.fold_id>ElmTerm.fid",
                             "ElmLne.typ_id>ElmTerm.fid",
                         }));
    // Longitude 0.0005 gives no position.
    EXPECT_EQ(pointsOf(geoSet, 0, 2), Points{});
    // The row with an empty ID keeps its position (8, 47), as element 3.
    EXPECT_EQ(pointsOf(geoSet, 0, 3), (Points{{8, 47}}));
}

TEST_F(DgsTest, PositionsFromGraphicObjectsAndConnectionLines)
{
    const QByteArray text = "$$ElmTerm;ID;loc_name\n"
                            "1;T1\n"
                            "$$ElmLne;ID;loc_name\n"
                            "3;L1\n"
                            "$$IntGrf;ID;pDataObj;rCenterX;rCenterY\n"
                            "101;3;0;0\n"
                            "100;1;10;20\n"
                            "102;7;x;1\n"
                            "$$IntGrfCon;ID;fold_id;rX:0;rY:0;rX:1;rY:1;rX:2;rY:2\n"
                            "201;101;5;0;5;5;x;1\n"
                            "202;100;1;1;;;;\n"
                            "200;101;0;0;5;0;;\n";
    datasourceDgs_loadLayer(geoSet, -1, dir.write(QStringLiteral("g.dgs"), text));
    ASSERT_EQ(geoSet.aLayers.size(), 4u);
    const int grf = geoData_getLayerIndex(geoSet, QStringLiteral("IntGrf"), false);
    const int con = geoData_getLayerIndex(geoSet, QStringLiteral("IntGrfCon"), false);
    ASSERT_GE(grf, 0);
    ASSERT_GE(con, 0);
    EXPECT_EQ(geoSet.aLayers[size_t(grf)].graphicType, gtPoint);
    EXPECT_EQ(geoSet.aLayers[size_t(con)].graphicType, gtLine);
    // The terminal takes its graphic object's point; the line chains the connection lines of its graphic
    // into one line, starting with the first in the file (201).
    EXPECT_EQ(geoSet.aLayers[0].graphicType, gtPoint);
    EXPECT_EQ(pointsOf(geoSet, 0, 0), (Points{{10, 20}}));
    EXPECT_EQ(geoSet.aLayers[1].graphicType, gtLine);
    // Connections 201 (5,0)-(5,5) and 200 (0,0)-(5,0) are joined at their shared vertex (5, 0).
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{5, 5}, {5, 0}, {0, 0}}));
    // Vertices run up to the first incomplete pair; a graphic object without a number has no point.
    for (int e = 0; e < geoSet.aLayers[size_t(con)].elementCount; ++e) {
        const std::string id = layerview::value(geoSet, con, e, "FID");
        SCOPED_TRACE(id);
        // Connection 201 stops at the pair whose rX is x, 200 at its empty third pair, and 202
        // after its first pair.
        const Points expected = id == "200"   ? Points{{0, 0}, {5, 0}}
                                : id == "201" ? Points{{5, 0}, {5, 5}}
                                              : Points{{1, 1}};
        EXPECT_EQ(pointsOf(geoSet, con, e), expected);
    }
    // Graphic object 102 has the text x as its rCenterX, so it gets no point.
    for (int e = 0; e < geoSet.aLayers[size_t(grf)].elementCount; ++e)
        if (layerview::value(geoSet, grf, e, "FID") == "102") {
            EXPECT_EQ(pointsOf(geoSet, grf, e), Points{});
        }
}

TEST_F(DgsTest, CubiclesFindTheirObjectAndTerminal)
{
    // A cubicle's object is the first element of the object's layer whose id, else whose fid, is the
    // cubicle's obj_id; its terminal the first object placed by GPS with that identifier.
    const QByteArray text = "$$ElmTerm;ID;gpslon;gpslat\n"
                            "1;7.5;47\n"
                            "1;9;49\n"
                            "2;8;48\n"
                            "$$ElmLod;ID;FID;loc_name\n"
                            "a;10;L1\n"
                            ";11;L2\n"
                            "a;12;L3\n"
                            "$$StaCubic;ID;fold_id;obj_id\n"
                            "c1;1;a\n"
                            "c2;2;11\n"
                            "c3;5;a\n";
    datasourceDgs_loadLayer(geoSet, -1, dir.write(QStringLiteral("c.dgs"), text));
    // c1 (terminal 1, object a) places L1 at the first terminal 1, (7.5, 47). c2 (terminal 2,
    // object 11) finds no ID 11, so it matches L2 by FID and places it at (8, 48). c3 names
    // terminal 5, which does not exist, so L3 has no point.
    ASSERT_EQ(geoSet.aLayers.size(), 3u);
    EXPECT_EQ(geoSet.aLayers[1].graphicType, gtPoint);
    EXPECT_EQ(pointsOf(geoSet, 1, 0), (Points{{7.5, 47}}));
    EXPECT_EQ(pointsOf(geoSet, 1, 1), (Points{{8, 48}}));
    EXPECT_EQ(pointsOf(geoSet, 1, 2), Points{});
    // Node columns name the terminals of the cubicles whose obj_id is the object's fid.
    EXPECT_EQ(layerview::value(geoSet, 1, 0, "node1"), "");
    EXPECT_EQ(layerview::value(geoSet, 1, 1, "node1"), "2");
}

TEST_F(DgsTest, ConvertsOnlyWhenTheExportIsNewer)
{
    const QString dgs = dir.write(QStringLiteral("net.dgs"), kFixture);
    const QString vxm = dir.file(QStringLiteral("net.vxm"));
    // The base time is 1000 seconds in the past, so every later time set here is still in the
    // past.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-1000);
    setModified(dgs, base);
    datasourceDgs_loadLayer(geoSet, -1, dgs);
    ASSERT_EQ(geoSet.aLayers.size(), 5u);

    // Edit the converted file (it stays newer than the export): the next load reads it as it is.
    QByteArray edited = readFileBytes(vxm);
    ASSERT_TRUE(edited.contains("\"T1\""));
    edited.replace("\"T1\"", "\"edited\"");
    dir.write(QStringLiteral("net.vxm"), edited);
    // The converted file is now 10 seconds newer than the export, so the next load must read it
    // without converting.
    setModified(vxm, base.addSecs(10));
    TGeoSet second;
    geoData_initGeoSet(second);
    datasourceDgs_loadLayer(second, -1, dgs);
    ASSERT_EQ(second.aLayers.size(), 5u);
    EXPECT_EQ(layerview::value(second, 0, 0, "loc_name"), "edited");

    // A newer export is converted again.
    setModified(dgs, base.addSecs(20));
    TGeoSet third;
    geoData_initGeoSet(third);
    datasourceDgs_loadLayer(third, -1, dgs);
    ASSERT_EQ(third.aLayers.size(), 5u);
    EXPECT_EQ(layerview::value(third, 0, 0, "loc_name"), "T1");
}

QStringList g_shown;
// Collects the messages shown to the user during the budget test.
void recordShown(const QString& text) { g_shown << text; }

// The converted file holds every table of the export. The layer budget is applied when the file is
// loaded: each load makes the layers it allows and says what it left out, and a layer of a table
// beyond the budget reads its table from the converted file.
TEST_F(DgsTest, TheConversionKeepsEveryTableAndEachLoadAppliesTheLayerBudget)
{
    const int limit = geoData_layersPerLoad;
    // Three tables more than one load may make.
    const int tables = limit + 3;
    QByteArray text = "* export\n";
    for (int i = 0; i < tables; ++i)
        text += "$$T" + QByteArray::number(i) + ";name\nn" + QByteArray::number(i) + "\n";
    const QString dgs = dir.write(QStringLiteral("net.dgs"), text);
    debugMessage_setUserMessageCallback(recordShown);
    // %2 is used twice: once for the budget and once for the first table left out. Tables are
    // numbered from 0, so that table is T followed by the budget.
    const QString leftOut = QStringLiteral("Die Datei '%1' ergibt mehr als %2 Ebenen: 3 Objekte von 3 weiteren "
                                           "Tabellen wurden nicht gelesen (die erste: T%2).")
                                .arg(dgs)
                                .arg(limit);
    for (const char* load : {"converting", "from the converted file"}) {
        SCOPED_TRACE(load);
        g_shown.clear();
        TGeoSet set;
        geoData_initGeoSet(set);
        datasourceDgs_loadLayer(set, -1, dgs);
        ASSERT_EQ(set.aLayers.size(), size_t(limit));
        EXPECT_EQ(u8(set.aLayers.back().tableName), "T" + std::to_string(limit - 1));
        EXPECT_EQ(g_shown, QStringList{leftOut});
    }
    const QByteArray vxm = readFileBytes(dir.file(QStringLiteral("net.vxm")));
    // The converted file keeps every table, budget or not.
    EXPECT_EQ(vxm.count("TABLE = "), tables);

    g_shown.clear();
    const int l = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(l)].tableName = QStringLiteral("T%1").arg(tables - 1);
    geoSet.aLayers[size_t(l)].dataFilename = dgs;
    // A layer of a table beyond the budget still loads by index from the converted file, and it
    // shows no message.
    datasourceDgs_loadLayer(geoSet, l, QString());
    ASSERT_EQ(geoSet.aLayers[size_t(l)].elementCount, 1);
    EXPECT_EQ(layerview::value(geoSet, l, 0, "name"), "n" + std::to_string(tables - 1));
    EXPECT_EQ(geoSet.aLayers[size_t(l)].dataFilename, dgs);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

TEST_F(DgsTest, FailedConversionLeavesNoVxm)
{
    const QString dgs = dir.write(QStringLiteral("net.dgs"), kFixture);
    // The hook rejects the commit of any temporary file for net.vxm, so the conversion fails and
    // the load makes no layers.
    formatFiles_setBeforeCommitHook([](const QString& temp) { return !temp.contains(u"net.vxm"); });
    datasourceDgs_loadLayer(geoSet, -1, dgs);
    EXPECT_TRUE(geoSet.aLayers.empty());
    EXPECT_EQ(filesInDir(), (QStringList{"net.dgs"}));
    ASSERT_FALSE(log.lines.empty());
    // The last log line names the converted file that could not be written.
    EXPECT_NE(log.lines.back().find("net.vxm"), std::string::npos);

    // A converted file from before stays as it was and, being older than the export, is not loaded.
    formatFiles_setBeforeCommitHook({});
    datasourceDgs_loadLayer(geoSet, -1, dgs);
    ASSERT_EQ(geoSet.aLayers.size(), 5u);
    const QString vxm = dir.file(QStringLiteral("net.vxm"));
    const QByteArray before = readFileBytes(vxm);
    // The converted file is set 100 seconds old, older than the export written just before, so the
    // next load must convert again; the hook makes that conversion fail.
    setModified(vxm, QDateTime::currentDateTime().addSecs(-100));
    formatFiles_setBeforeCommitHook([](const QString& temp) { return !temp.contains(u"net.vxm"); });
    TGeoSet again;
    geoData_initGeoSet(again);
    datasourceDgs_loadLayer(again, -1, dgs);
    EXPECT_TRUE(again.aLayers.empty());
    EXPECT_EQ(readFileBytes(vxm), before);
}

TEST_F(DgsTest, ForeignVxmIsNotOverwritten)
{
    // A VXM file not made from this export: in both age cases it is neither loaded nor
    // overwritten.
    const QByteArray foreign = "TABLE = mine;\r\nTYPE = ATTR;\r\nCOLUMN = a, \"\";\r\nDATA = \"x\";\r\n";
    const QString vxm = dir.write(QStringLiteral("net.vxm"), foreign);
    const QString dgs = dir.write(QStringLiteral("net.dgs"), kFixture);
    struct Case {
        const char* name;
        int vxmAgeSecs;  // the VXM file's age; the export is 50 seconds old
    };
    for (const Case& c : {Case{"older than the export", 100}, Case{"newer than the export", 10}}) {
        SCOPED_TRACE(c.name);
        setModified(dgs, QDateTime::currentDateTime().addSecs(-50));
        setModified(vxm, QDateTime::currentDateTime().addSecs(-c.vxmAgeSecs));
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceDgs_loadLayer(gs, -1, dgs);
        EXPECT_TRUE(gs.aLayers.empty());
        EXPECT_EQ(readFileBytes(vxm), foreign);
    }
    // Across both loads the log holds a single line, saying the file is not overwritten.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("nicht überschrieben"), std::string::npos);
}

TEST_F(DgsTest, MissingExportLoadsNothing)
{
    // A missing export makes no layers and creates no file, and the loading flag is cleared.
    datasourceDgs_loadLayer(geoSet, -1, dir.file(QStringLiteral("none.dgs")));
    EXPECT_TRUE(geoSet.aLayers.empty());
    EXPECT_TRUE(filesInDir().isEmpty());
    EXPECT_FALSE(geoData_isLoading);
}

TEST_F(DgsTest, TruncatedExportAtEveryOffsetLoadsWithoutCrash)
{
    const QString dgs = dir.file(QStringLiteral("cut.dgs"));
    for (int n = 0; n <= kFixture.size(); ++n) {
        SCOPED_TRACE(n);
        // The previous round's conversion is removed, so each prefix is converted afresh instead
        // of a newer cut.vxm being read.
        QFile::remove(dir.file(QStringLiteral("cut.vxm")));
        dir.write(QStringLiteral("cut.dgs"), kFixture.left(n));
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceDgs_loadLayer(gs, -1, dgs);
        // Every prefix, from empty to whole, must load at most the fixture's five tables. Each
        // layer keeps the export as its file, and the loading flag is cleared.
        EXPECT_LE(gs.aLayers.size(), 5u);
        for (const TLayer& l : gs.aLayers)
            EXPECT_EQ(l.dataFilename, dgs);
        EXPECT_FALSE(geoData_isLoading);
    }
}

} // namespace
