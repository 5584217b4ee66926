// The DXF reader: the fixture drawing element by element, layer reloads, the file cache, missing and
// damaged files, the world file.

#include "formats/datasourcedxf.h"
#include "tests/formats/dxftestsupport.h"
#include "tests/support/layerview.h"

#include "foundation/debugmessages.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace dxftest;
using testtext::u8;
using layerview::columnsOf;

namespace {

// The table declares one DXF layer, Walls, with colour number 1. The LINE on Walls takes its
// colour 255 from it.
const std::string kTables = "0 SECTION|2 TABLES|0 TABLE|2 LAYER|0 LAYER|2 Walls|62 1|0 ENDTAB|0 ENDSEC";
// Block B1 has base point (10, 10) and one line from (10, 10) to (12, 10), so relative to its base
// the line runs from (0, 0) to (2, 0).
const std::string kBlocks =
    "0 SECTION|2 BLOCKS|0 BLOCK|8 0|2 B1|10 10.0|20 10.0|0 LINE|8 0|10 10.0|20 10.0|11 12.0|21 10.0|0 ENDBLK|0 ENDSEC";
// An insert of B1 at (100, 0), scaled by 2 and turned by 90 degrees, takes the block line (0,
// 0)-(2, 0) to (0, 0)-(4, 0), then to (0, 0)-(0, 4), then to (100, 0)-(100, 4).
const std::string kEntities =
    "0 SECTION|2 ENTITIES|0 LINE|5 1A|8 Walls|10 0.0|20 0.0|11 10.0|21 0.0|"
    "0 TEXT|8 0|10 1.0|20 1.0|40 2.5|1 Hello|"
    "0 INSERT|8 0|2 B1|10 100.0|20 0.0|41 2.0|42 2.0|50 90.0|"
    "0 ENDSEC|0 EOF";
// Each '|' separates two groups, and each group is its code, a space and its value. Tables, blocks
// and entities follow in that order, which fixes the line numbers checked below.
const QByteArray kPlan = dxftest::dxf(kTables + "|" + kBlocks + "|" + kEntities);

// Every entity type the reader handles, blocks with a nested insert, texts and a hatch.
const QByteArray kRich = dxftest::dxf(
    "0 SECTION|2 HEADER|9 $ACADVER|1 AC1015|0 ENDSEC|" + kTables +
    "|0 SECTION|2 BLOCKS|0 BLOCK|8 0|2 IN|10 0|20 0|0 LWPOLYLINE|8 0|90 2|70 1|10 0|20 0|42 1|10 1|20 0|"
    "0 TEXT|8 0|10 0|20 0|40 1|1 t|0 ENDBLK|8 0|0 BLOCK|8 0|2 OUT|10 5|20 5|0 INSERT|8 0|2 IN|10 6|20 6|50 30|"
    "0 CIRCLE|8 0|10 5|20 5|40 1|0 ENDBLK|8 0|0 ENDSEC|"
    "0 SECTION|2 ENTITIES|0 POLYLINE|8 A|66 1|70 1|0 VERTEX|8 A|10 0|20 0|42 0.5|0 VERTEX|8 A|10 4|20 0|0 SEQEND|8 A|"
    "0 ARC|8 A|10 0|20 0|40 2|50 10|51 300|0 ELLIPSE|8 A|10 0|20 0|11 3|21 0|40 0.5|0 ELLIPSE|8 A|10 0|20 0|11 3|21 0|"
    "0 MTEXT|8 A|10 0|20 0|40 1|71 5|1 {\\fArial;a\\Pb}|11 1|21 1|0 SOLID|8 A|10 0|20 0|11 1|21 0|12 0|22 1|13 1|23 1|"
    "0 HATCH|8 A|91 2|92 2|72 1|73 1|93 2|10 0|20 0|42 1|10 2|20 0|97 0|92 1|93 1|72 3|10 0|20 0|11 2|21 0|40 0.5|50 0|"
    "51 180|73 1|97 0|0 INSERT|8 A|2 OUT|10 1|20 1|41 2|42 2|50 45|230 -1|0 SPLINE|8 A|10 0|20 0|10 1|20 1|"
    "0 3DFACE|8 A|10 0|20 0|11 1|21 0|12 1|22 1|13 0|23 1|0 ENDSEC|0 EOF");

class DxfReaderTest : public DxfFixture {
protected:
    // A layer of the set that stands for a table of the drawing, reloaded from the file.
    int addReloadLayer(const QString& tableName, const QString& path)
    {
        // A reload layer names the file in dataFilename and the DXF layer in tableName. Passed by
        // index to datasourceDxf_loadLayer, it is filled from that file with that layer's
        // entities.
        const int li = geoData_addLayer(geoSet);
        geoSet.aLayers[size_t(li)].tableName = tableName;
        geoSet.aLayers[size_t(li)].layerName = tableName;
        geoSet.aLayers[size_t(li)].dataFilename = path;
        return li;
    }
};

// The 19 CAD columns, and the two text columns the post-load processing adds to a CAD layer.
const std::vector<std::string> kCadColumns = {
    "cadlayer", "cadcolor",  "cadfillcolor", "cadwidth", "cadstyle", "cadblockname", "cadblockxscale",
    "cadblockyscale", "cadrotate", "cadlabel", "cadtextsize", "cadjustification", "cadfontname", "cadpattern",
    "groupid", "dxfline", "dxftype", "dxfblock", "dxfref", "cadfontstyle", "cadTextBorder"};

TEST_F(DxfReaderTest, FixtureElementByElement)
{
    // The recorder collects the trace lines written during the load; the loop at the end requires
    // that none has level 0.
    TraceRecorder trace;
    const QString path = dir.write(QStringLiteral("plan.dxf"), kPlan);
    datasourceDxf_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& l = geoSet.aLayers[0];
    // With index -1 a new layer is made and named after the file.
    EXPECT_EQ(u8(l.layerName), "plan.dxf");
    EXPECT_EQ(u8(l.tableName), "plan.dxf");
    EXPECT_EQ(l.dataFilename, path);
    EXPECT_EQ(l.graphicType, int(gtMt));
    EXPECT_TRUE(l.isReadOnlyData);
    EXPECT_TRUE(l.isReadOnlyUserSet);
    EXPECT_TRUE(l.isCadLayer);
    EXPECT_EQ(columnsOf(l), kCadColumns);
    // There are three elements: the LINE, the TEXT and the single line that the insert of B1
    // expands to.
    ASSERT_EQ(l.elementCount, 3);

    EXPECT_EQ(u8(l.aElements[0].sColumnValues), "Walls#255##0.001###1.0#1.0########54#LINE##1A#");
    expectPoints(pointsOf(geoSet, 0, 0), {{0, 0}, {10, 0}});

    // The text lies on layer 0 and has no colour of its own, which gives -1.
    EXPECT_EQ(u8(column(geoSet, 0, 1, "cadcolor")), "-1");
    EXPECT_EQ(u8(column(geoSet, 0, 1, "cadlabel")), "Hello");
    // A text height of 2.5 is written as 4.250, 1.7 times the height, to three decimals.
    EXPECT_EQ(u8(column(geoSet, 0, 1, "cadtextsize")), "4.250");
    EXPECT_EQ(u8(column(geoSet, 0, 1, "cadjustification")), "LB");
    EXPECT_EQ(u8(column(geoSet, 0, 1, "cadrotate")), "0.000");
    EXPECT_EQ(u8(column(geoSet, 0, 1, "dxftype")), "TEXT");
    expectPoints(pointsOf(geoSet, 0, 1), {{1, 1}});

    EXPECT_EQ(u8(column(geoSet, 0, 2, "dxftype")), "INSERT,LINE");
    EXPECT_EQ(u8(column(geoSet, 0, 2, "dxfblock")), "B1");
    EXPECT_EQ(u8(column(geoSet, 0, 2, "groupid")), "1");
    EXPECT_EQ(u8(column(geoSet, 0, 2, "cadcolor")), "0");
    EXPECT_EQ(u8(column(geoSet, 0, 2, "dxfline")), "34");
    // This is the insert's line traced above, listed from (100, 4) to (100, 0).
    expectPoints(pointsOf(geoSet, 0, 2), {{100, 4}, {100, 0}});

    // The load clears the loading flag on the way out.
    EXPECT_FALSE(geoData_isLoading);
    for (const auto& m : trace.messages) EXPECT_NE(m.level, 0) << u8(m.text);
}

TEST_F(DxfReaderTest, EmptyEntitiesGiveOneEmptyCadLayer)
{
    // A drawing whose entities section is empty still gives a layer with the full set of CAD
    // columns.
    datasourceDxf_loadLayer(geoSet, -1, dir.write(QStringLiteral("empty.dxf"), drawing("")));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(columnsOf(geoSet.aLayers[0]), kCadColumns);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 0);
}

// A file that does not exist adds no layer.
TEST_F(DxfReaderTest, MissingFileAddsNoLayer)
{
    datasourceDxf_loadLayer(geoSet, -1, dir.file(QStringLiteral("missing.dxf")));
    EXPECT_TRUE(geoSet.aLayers.empty());
}

TEST_F(DxfReaderTest, MissingFileLeavesReloadedLayerAsItWas)
{
    // The reload layer names a file that does not exist and gets one column of its own. After the
    // load it must still hold just that one column and no elements.
    const int li = addReloadLayer(QStringLiteral("Walls"), dir.file(QStringLiteral("missing.dxf")));
    geoData_addColumn(geoSet.aLayers[size_t(li)], QStringLiteral("own"), QString());
    // The path is empty because a reload takes its file from the layer's dataFilename.
    datasourceDxf_loadLayer(geoSet, li, QString());
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].aColumns.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 0);
}

TEST_F(DxfReaderTest, ReloadFiltersByDxfLayerAndStillExpandsInserts)
{
    const QString path = dir.write(QStringLiteral("plan.dxf"), kPlan);
    // The table name "walls" differs in case from the DXF layer "Walls" and still selects its
    // LINE. The path given to the load, "ignored.dxf", is not used, and the insert on layer 0
    // comes into this layer as well.
    const int li = addReloadLayer(QStringLiteral("walls"), path);
    datasourceDxf_loadLayer(geoSet, li, QStringLiteral("ignored.dxf"));
    const TLayer& l = geoSet.aLayers[size_t(li)];
    ASSERT_EQ(l.elementCount, 2);
    EXPECT_EQ(u8(column(geoSet, li, 0, "dxftype")), "LINE");
    EXPECT_EQ(u8(column(geoSet, li, 1, "dxftype")), "INSERT,LINE");
    EXPECT_TRUE(l.isReadOnlyData);
    EXPECT_TRUE(l.isReadOnlyUserSet);
    // A reload that found its file leaves the layer read-only and not marked invalid.
    EXPECT_FALSE(l.isInvalidData);
}

TEST_F(DxfReaderTest, TwoLayersOfOneFileReadItOnce)
{
    const QString path = dir.write(QStringLiteral("plan.dxf"), kPlan);
    const int a = addReloadLayer(QStringLiteral("Walls"), path);
    const int b = addReloadLayer(QStringLiteral("0"), path);
    // datasourceDxf_fileReadCount counts reads from disk. Two layers of one unchanged file add a
    // single read, because the second load uses the kept bytes.
    const int before = datasourceDxf_fileReadCount();
    datasourceDxf_loadLayer(geoSet, a, QString());
    datasourceDxf_loadLayer(geoSet, b, QString());
    EXPECT_EQ(datasourceDxf_fileReadCount(), before + 1);
    // Layer "0": the text; both layers expand the insert; its group number follows the first layer's.
    ASSERT_EQ(geoSet.aLayers[size_t(b)].elementCount, 2);
    EXPECT_EQ(u8(column(geoSet, b, 0, "cadlabel")), "Hello");
    EXPECT_EQ(u8(column(geoSet, b, 1, "groupid")), "2");
    // After the cache is cleared, the same layer reads the file from disk again, which is the
    // second read.
    datasourceDxf_clearFileCache();
    datasourceDxf_loadLayer(geoSet, b, QString());
    EXPECT_EQ(datasourceDxf_fileReadCount(), before + 2);
}

TEST_F(DxfReaderTest, ChangedFileIsReadAgain)
{
    const QString path = dir.write(QStringLiteral("plan.dxf"), kPlan);
    const int a = addReloadLayer(QStringLiteral("Walls"), path);
    datasourceDxf_loadLayer(geoSet, a, QString());
    // The file is rewritten with two Walls lines after the first load kept its bytes. The second
    // layer must get the new drawing, two elements where kPlan has one on Walls, not the kept
    // bytes.
    dir.write(QStringLiteral("plan.dxf"), drawing("0 LINE|8 Walls|10 0|20 0|11 1|21 1|0 LINE|8 Walls|10 0|20 0|11 2|21 2"));
    const int b = addReloadLayer(QStringLiteral("Walls"), path);
    datasourceDxf_loadLayer(geoSet, b, QString());
    EXPECT_EQ(geoSet.aLayers[size_t(b)].elementCount, 2);
}

TEST_F(DxfReaderTest, DamagedNumberEndsTheWalkAndKeepsWhatWasRead)
{
    TraceRecorder trace;
    datasourceDxf_loadLayer(geoSet, -1,
                            dir.write(QStringLiteral("bad.dxf"),
                                      drawing("0 LINE|8 L|10 0|20 0|11 1|21 0|0 LINE|8 L|10 abc|20 0|11 1|21 0")));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 1);
    // "0 SECTION|2 ENTITIES" and the first LINE take lines 0 to 15; the second LINE's "abc" is line 21.
    EXPECT_TRUE(trace.contains(QStringLiteral("DatasourceDxf"), QStringLiteral("Error reading DXF file (line 21): 'abc'")));
}

TEST_F(DxfReaderTest, WorldFileMovesTheLayer)
{
    const QString path = dir.write(QStringLiteral("plan.dxf"), kPlan);
    // The world file gives two point pairs from drawing to world: (0, 0) goes to (1000, 2000) and
    // (10, 0) to (1000, 2010). That is a turn by 90 degrees and a shift, so the LINE (0, 0)-(10,
    // 0) lands on (1000, 2000)-(1000, 2010).
    dir.write(QStringLiteral("plan.wld"), "0,0 1000,2000\r\n10,0 1000,2010\r\n");
    datasourceDxf_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    expectPoints(pointsOf(geoSet, 0, 0), {{1000, 2000}, {1000, 2010}});
}

// An ".inf" file that only moves the drawing leaves its sizes as they are.
TEST_F(DxfReaderTest, InfWithoutScaleAndAngleOnlyMoves)
{
    const QString path = dir.write(QStringLiteral("plan.dxf"), kPlan);
    // With pivot (0, 0), offsets 1000 and 2000 and no scale or angle, the LINE (0, 0)-(10, 0)
    // moves to (1000, 2000)-(1010, 2000).
    dir.write(QStringLiteral("plan.inf"), "pivotx=0\r\npivoty=0\r\noffsetx=1000\r\noffsety=2000\r\n");
    datasourceDxf_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    expectPoints(pointsOf(geoSet, 0, 0), {{1000, 2000}, {1010, 2000}});
    // The transformation writes the size and turn columns again: as numbers, unchanged.
    EXPECT_EQ(column(geoSet, 0, 1, "cadtextsize").toDouble(), 4.25) << u8(column(geoSet, 0, 1, "cadtextsize"));
    EXPECT_EQ(column(geoSet, 0, 1, "cadrotate").toDouble(), 0.0) << u8(column(geoSet, 0, 1, "cadrotate"));
    // The insert's line (100, 4)-(100, 0) moves by the same offsets.
    expectPoints(pointsOf(geoSet, 0, 2), {{1100, 2004}, {1100, 2000}});
}

TEST_F(DxfReaderTest, ProgressIsResetAndLoadingFlagCleared)
{
    // Only the cleared loading flag is checked here.
    datasourceDxf_loadLayer(geoSet, -1, dir.write(QStringLiteral("plan.dxf"), kPlan));
    EXPECT_FALSE(geoData_isLoading);
}

TEST_F(DxfReaderTest, RichDrawingLoadsEveryEntity)
{
    TraceRecorder trace;
    // kRich also holds two ELLIPSEs, one with ratio 0.5 and one without group 40, and an insert of
    // OUT in the plane with extrusion (0, 0, -1).
    datasourceDxf_loadLayer(geoSet, -1, dir.write(QStringLiteral("rich.dxf"), kRich));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    // POLYLINE, ARC, two ELLIPSEs, MTEXT, SOLID, HATCH, SPLINE, 3DFACE, and the insert of OUT: its
    // circle, the polyline and the text of IN.
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 12);
    for (const auto& m : trace.messages) EXPECT_NE(m.level, 0) << u8(m.text);
}

// Every prefix of a drawing loads without a crash and without more elements than the whole file.
TEST_F(DxfReaderTest, TruncatedFilesAtEveryOffset)
{
    TraceRecorder trace;
    // Each drawing is first loaded whole to get its element count. Every prefix, from zero bytes
    // to the full length, must then give one layer with no more elements than that and no element
    // without points.
    for (const QByteArray& whole : {kPlan, kRich}) {
        TGeoSet full;
        geoData_initGeoSet(full);
        // The cache is cleared before every load so that each load reads the bytes just written to
        // the same path, not those kept.
        datasourceDxf_clearFileCache();
        datasourceDxf_loadLayer(full, -1, dir.write(QStringLiteral("whole.dxf"), whole));
        ASSERT_EQ(full.aLayers.size(), 1u);
        const int all = full.aLayers[0].elementCount;
        for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
            datasourceDxf_clearFileCache();
            TGeoSet set;
            geoData_initGeoSet(set);
            // whole.left(0) writes an empty file, which must still give one layer.
            const QString path = dir.write(QStringLiteral("cut.dxf"), whole.left(cut));
            datasourceDxf_loadLayer(set, -1, path);
            ASSERT_EQ(set.aLayers.size(), 1u) << cut;
            EXPECT_LE(set.aLayers[0].elementCount, all) << cut;
            for (int e = 0; e < set.aLayers[0].elementCount; ++e) EXPECT_FALSE(pointsOf(set, 0, e).empty()) << cut;
        }
    }
}

// Damaged bytes at every offset (a digit, a letter, a line break) load without a crash. The table runs
// in parts.
class DxfReaderTestInParts : public DxfReaderTest, public testing::WithParamInterface<int> { };

TEST_P(DxfReaderTestInParts, DamagedBytesAtEveryOffset)
{
    TraceRecorder trace;
    // Each instance starts at its own offset and steps by kTableParts, so the instances together
    // cover every byte of kRich. Each byte is replaced in turn by a letter, a line break and a
    // digit.
    for (qsizetype at = GetParam(); at < kRich.size(); at += kTableParts) {
        for (char c : {'x', '\n', '9'}) {
            datasourceDxf_clearFileCache();
            TGeoSet set;
            geoData_initGeoSet(set);
            QByteArray bytes = kRich;
            bytes[at] = c;
            datasourceDxf_loadLayer(set, -1, dir.write(QStringLiteral("bad.dxf"), bytes));
            // Only that one layer is made is checked; the elements may differ.
            ASSERT_EQ(set.aLayers.size(), 1u) << at;
        }
    }
}

// There is one instance per start offset, from 0 to kTableParts - 1.
INSTANTIATE_TEST_SUITE_P(Parts, DxfReaderTestInParts, testing::Range(0, kTableParts));

TEST_F(DxfReaderTest, ByteOrderMarkIsPassedOver)
{
    // Three bytes of byte order mark come before the first group, then a label in UTF-8 bytes that
    // must read as Größe.
    const QByteArray text = "\xEF\xBB\xBF" + drawing("0 TEXT|8 L|10 0|20 0|40 1|1 Gr\xC3\xB6\xC3\x9F" "e");
    datasourceDxf_loadLayer(geoSet, -1, dir.write(QStringLiteral("bom.dxf"), text));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    ASSERT_EQ(geoSet.aLayers[0].elementCount, 1);
    EXPECT_EQ(column(geoSet, 0, 0, "cadlabel"), testtext::q(u"Größe"));
}

// A reload into a layer that still holds elements appends the new ones behind them.
TEST_F(DxfReaderTest, ReloadAppendsToTheElementsOfTheLayer)
{
    const QString path = dir.write(QStringLiteral("plan.dxf"), kPlan);
    const int li = addReloadLayer(QStringLiteral("plan.dxf"), path);
    // The table name equals the file's name, and each load takes all three elements. The second
    // load appends elements 3 to 5 behind the first three.
    datasourceDxf_loadLayer(geoSet, li, QString());
    datasourceDxf_loadLayer(geoSet, li, QString());
    const TLayer& l = geoSet.aLayers[size_t(li)];
    ASSERT_EQ(l.elementCount, 6);
    expectPoints(pointsOf(geoSet, li, 0), {{0, 0}, {10, 0}});
    expectPoints(pointsOf(geoSet, li, 3), {{0, 0}, {10, 0}});
    expectPoints(pointsOf(geoSet, li, 5), {{100, 4}, {100, 0}});
    EXPECT_EQ(u8(column(geoSet, li, 2, "groupid")), "1");
    // The second load's insert takes group 2, one past the first load's 1.
    EXPECT_EQ(u8(column(geoSet, li, 5, "groupid")), "2");
}

// The texts shown to the user while it lives.
class ShownMessages {
public:
    ShownMessages()
    {
        texts().clear();
        // The list is a function-local static, so the callback can be a lambda without captures.
        // The constructor empties it so that earlier messages are not counted.
        debugMessage_setUserMessageCallback([](const QString& text) { texts() << text; });
    }
    // The destructor removes the callback, so messages after this object's life are not collected.
    ~ShownMessages() { debugMessage_setUserMessageCallback(nullptr); }
    static QStringList& texts()
    {
        static QStringList list;
        return list;
    }
};

// A NUL byte ends the drawing: the entities before it are read, and the user is told where the file is
// damaged, as for the other text formats, once when the file is read; a reload from the file kept
// tells nothing anew.
TEST_F(DxfReaderTest, ANulByteEndsTheDrawingAndTheUserIsToldWhere)
{
    // There are eleven LINEs on Walls; the i-th runs from (0, i) to (1, i).
    std::string lines;
    for (int i = 0; i < 11; ++i)
        lines += (i ? "|" : "") + std::string("0 LINE|8 Walls|10 0|20 ") + std::to_string(i) + "|11 1|21 "
               + std::to_string(i);
    QByteArray text = drawing(lines);
    qsizetype at = -1;
    // Each search starts one byte past the last hit, so after six steps at is the offset of the
    // "0" group code before the sixth LINE. A NUL there leaves the first five LINEs whole, hence
    // five elements.
    for (int i = 0; i < 6; ++i)
        at = text.indexOf("0\r\nLINE", at + 1);
    text[at] = '\0';
    const QString path = dir.write(QStringLiteral("plan.dxf"), text);
    // The expected message names the file and that byte offset.
    const QString message =
        QStringLiteral("Datei '%1' beschädigt ab Byte %2; der Rest wird nicht gelesen.").arg(path).arg(at);

    // Messages are collected from before the load, so the one given while the file is read is
    // caught.
    ShownMessages shown;
    TraceRecorder trace;
    datasourceDxf_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 5);
    EXPECT_EQ(ShownMessages::texts(), QStringList{message});
    EXPECT_TRUE(trace.contains(QStringLiteral("DatasourceDxf"), message));

    // The reload takes the file from the cache: the same five elements come back and nothing is
    // shown again.
    ShownMessages::texts().clear();
    const int reload = addReloadLayer(QStringLiteral("Walls"), path);
    datasourceDxf_loadLayer(geoSet, reload, QString());
    EXPECT_EQ(geoSet.aLayers[size_t(reload)].elementCount, 5);
    EXPECT_TRUE(ShownMessages::texts().isEmpty()) << u8(ShownMessages::texts().join(u'\n'));
}

// An entity with a coordinate beyond the range of a double (1e400) is left out, not drawn to the
// origin, and counted in the load's trace line; a coordinate too small to tell from 0 (1e-400) is 0.
TEST_F(DxfReaderTest, EntitiesWithACoordinateBeyondTheRangeOfNumbersAreLeftOutAndCounted)
{
    // The kept LINE lies at (5, 5)-(6, 6), so every accepted point has x + y of at least 1, and a
    // point put at the origin fails the check below.
    const std::string kept = "0 LINE|8 A|10 5|20 5|11 6|21 6";
    const std::string block = "0 BLOCK|8 0|2 B|10 0|20 0|0 LINE|8 0|10 5|20 5|11 6|21 6|";
    struct Case {
        const char* name;
        std::string entities;
        std::string blocks;
        int elements;
        int leftOut;
    };
    // Each case holds one entity with an out-of-range number plus the kept LINE. In "in a block"
    // the insert's good block line and the kept LINE make 2 elements, and only the bad block line
    // is left out. In "too small is 0", 1e-400 reads as 0, so the LINE (2, 2)-(0, 3) stays and
    // nothing is left out.
    const std::vector<Case> cases = {
        {"line end", "0 LINE|8 A|10 0|20 0|11 1e400|21 0|" + kept, "", 1, 1},
        {"negative y", "0 LINE|8 A|10 0|20 0|11 1|21 -1E+400|" + kept, "", 1, 1},
        {"polyline vertex", "0 LWPOLYLINE|8 A|90 2|10 0|20 0|10 1|20 1e999|" + kept, "", 1, 1},
        {"circle centre", "0 CIRCLE|8 A|10 1e400|20 0|40 1|" + kept, "", 1, 1},
        {"ellipse axis", "0 ELLIPSE|8 A|10 0|20 0|11 1e400|21 0|" + kept, "", 1, 1},
        {"hatch vertex", "0 HATCH|8 A|91 1|92 2|72 1|73 1|93 2|10 0|20 0|10 1e400|20 0|97 0|" + kept, "", 1, 1},
        {"insert point", "0 INSERT|8 A|2 B|10 1e400|20 0|" + kept, block + "0 ENDBLK", 1, 1},
        {"in a block", "0 INSERT|8 A|2 B|10 0|20 0|" + kept, block + "0 LINE|8 0|10 0|20 0|11 1e400|21 0|0 ENDBLK", 2,
         1},
        {"too small is 0", "0 LINE|8 A|10 2|20 2|11 1e-400|21 3|" + kept, "", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is written for every case, so the kept bytes are dropped before each load.
        datasourceDxf_clearFileCache();
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString path = dir.write(QStringLiteral("plan.dxf"), drawing(c.entities, c.blocks));
        TraceRecorder trace;
        datasourceDxf_loadLayer(set, -1, path);
        ASSERT_EQ(set.aLayers.size(), 1u);
        EXPECT_EQ(set.aLayers[0].elementCount, c.elements);
        for (int e = 0; e < set.aLayers[0].elementCount; ++e)
            for (const Pt& p : pointsOf(set, 0, e))
                EXPECT_GE(p.x + p.y, 1.0) << "a point at the origin";
        const QString line = QStringLiteral("DXF file \"%1\": %2 entities left out").arg(path).arg(c.leftOut);
        // The count of left-out entities is traced only when it is above zero.
        EXPECT_EQ(trace.contains(QStringLiteral("DatasourceDxf"), line), c.leftOut > 0);
        // A number out of range is no read error, and the walk goes on past it.
        EXPECT_FALSE(trace.contains(QStringLiteral("DatasourceDxf"), QStringLiteral("Error reading")));
    }
}

TEST_F(DxfReaderTest, NextGroupIdFollowsTheLargest)
{
    // An empty set starts at group 1. After kPlan, whose insert took group 1, the next is 2.
    EXPECT_EQ(datasourceDxf_getNextGroupId(geoSet), 1);
    datasourceDxf_loadLayer(geoSet, -1, dir.write(QStringLiteral("plan.dxf"), kPlan));
    EXPECT_EQ(datasourceDxf_getNextGroupId(geoSet), 2);
}

}  // namespace
