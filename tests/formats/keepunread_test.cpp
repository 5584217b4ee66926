// A save rewrites a file only where the load accounted for all of it: a layer its load marked
// read-only is never saved, by any path; where a save is refused the user is told and the file stays
// byte for byte. The saves meant to change a file are checked by its rows before and after.

#include "formats/datasourcebinary.h"
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using layerview::tableNames;
using testtext::u8;

namespace {

QStringList g_shown;
void recordShown(const QString& text)
{
    g_shown << text;
}

using Loader = void (*)(TGeoSet&, int, const QString&);

// Every element of every table of the file, read whole: "table: column=value ... (x y, x y ...)", with
// the values that are not empty (a column added to a table leaves its rows as they were).
std::vector<std::string> rowsOf(const QString& file, Loader load = datasourceVxm_loadLayer)
{
    datasourceVxm_freeLineCache();
    TGeoSet gs;
    geoData_initGeoSet(gs);
    load(gs, -1, file);
    std::vector<std::string> rows;
    for (int l = 0; l < int(gs.aLayers.size()); ++l) {
        const TLayer& layer = gs.aLayers[size_t(l)];
        for (int e = 0; e < layer.elementCount; ++e) {
            QString row = layer.tableName + u':';
            for (int c = 0; c < int(layer.aColumns.size()); ++c) {
                const QString value = geoData_getValue(layer.aElements[size_t(e)], c);
                if (!value.isEmpty())
                    row += u' ' + layer.aColumns[size_t(c)].name + u'=' + value;
            }
            QStringList points;
            for (const TPnt& p : geoData_getElemPoints(gs, l, e))
                points << QStringLiteral("%1 %2").arg(p.x).arg(p.y);
            rows.push_back(u8(row + QStringLiteral(" (") + points.join(QStringLiteral(", ")) + u')'));
        }
    }
    datasourceVxm_freeLineCache();
    return rows;
}

// A layer as a legend makes it: its table and data file, then its data loaded from there.
int loadOneLayer(TGeoSet& gs, const QString& table, const QString& file)
{
    const int li = geoData_addLayer(gs);
    gs.aLayers[size_t(li)].tableName = table;
    gs.aLayers[size_t(li)].layerName = table;
    gs.aLayers[size_t(li)].dataFilename = file;
    gs.aLayers[size_t(li)].isInvalidData = true;
    datasourceVxm_loadLayer(gs, li, QString());
    return li;
}

const QByteArray kRoads = "TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\n"
                          "DATA = \"r1\";\r\nPOINT = 0, 0;\r\nPOINT = 1, 0;\r\n"
                          "DATA = \"r2\";\r\nPOINT = 0, 1;\r\nPOINT = 1, 1;\r\n\r\n";
const QByteArray kMoreRoads = "TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\n"
                              "DATA = \"r3\";\r\nPOINT = 0, 2;\r\nPOINT = 1, 2;\r\n"
                              "DATA = \"r4\";\r\nPOINT = 0, 3;\r\nPOINT = 1, 3;\r\n\r\n";
const QByteArray kSigns = "TABLE = signs;\r\nTYPE = POINT;\r\nCOLUMNS = id;\r\n"
                          "DATA = \"s1\";\r\nPOINT = 5, 5;\r\nDATA = \"s2\";\r\nPOINT = 6, 6;\r\n\r\n";
const QByteArray kAddSurface = "TABLE = roads;\r\nCOLUMN = surface, \"char(10)\";\r\n\r\n";

QString updateNotApplied(const QString& updateFile, const QString& layers)
{
    return QStringLiteral("Datenstruktur aus '%1' nicht übernommen für: %2; die Datei bleibt erhalten.")
        .arg(updateFile, layers);
}
QString readOnlyRefused(const QString& layer, const QString& file)
{
    return QStringLiteral("Ebene '%1' ist schreibgeschützt; Datei '%2' wird nicht überschrieben.").arg(layer, file);
}
QString damaged(const QString& file, qint64 at)
{
    return QStringLiteral("Datei '%1' beschädigt ab Byte %2; der Rest wird nicht gelesen.").arg(file).arg(at);
}

class KeepUnread : public testing::Test {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        datasourceVxm_freeLineCache();
        g_shown.clear();
        debugMessage_setUserMessageCallback(recordShown);
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        datasourceVxm_freeLineCache();
        geoLegend_initialize();
    }

    // The VXM text's tables as one binary layer file: each table written by the binary writer, the
    // blocks one after the other between the version tag and the end mark.
    QByteArray binaryOf(const QByteArray& vxm)
    {
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceVxm_loadLayer(gs, -1, dir.write(QStringLiteral("source/tables.vxm"), vxm));
        QByteArray head, blocks;
        for (int l = 0; l < int(gs.aLayers.size()); ++l) {
            const QString one = dir.file(QStringLiteral("source/%1.bdf").arg(l));
            EXPECT_TRUE(datasourceBinary_saveLayer(gs, l, one));
            const QByteArray bytes = readFileBytes(one);
            head = bytes.left(20);
            blocks += bytes.mid(20, bytes.size() - 24);
        }
        datasourceVxm_freeLineCache();
        return head + blocks + QByteArray(4, '\0');
    }

    // Loads the legend (every layer's data, then its update file).
    void loadLegend(const QString& legend)
    {
        geoData_initGeoSet(geoSet);
        geoLegendLoadLegFile(geoSet, legend, true, true, true);
    }

    TestDir dir;
    TGeoSet geoSet;
};

// ---- the data-structure update of a legend ----------------------------------------------------------

// A layer of a binary file of several blocks gets no column from the update file: its save, one block,
// would lose the other tables, which the account of the load knows. Its data file is not written, and
// the update file stays, with a word that names the layer and the account's reason.
TEST_F(KeepUnread, TheLegendUpdateLeavesALayerOfSeveralBlocksAndKeepsTheUpdateFile)
{
    // roads (4 rows) and signs (2 rows) in one binary file.
    const QByteArray bdf = binaryOf(kRoads + kMoreRoads.mid(kMoreRoads.indexOf("DATA")) + kSigns);
    const QString net = dir.write(QStringLiteral("map/net.bdf"), bdf);
    const QString leg = dir.write(QStringLiteral("map/net.leg"), "layer = table=roads, datafile=net.bdf\r\n"
                                                                 "layer = table=signs, datafile=net.bdf\r\n");
    const QString upd = dir.write(QStringLiteral("map/net_updatedatastructure.upd"), kAddSurface);
    const std::vector<std::string> rows = rowsOf(net, datasourceBinary_loadLayer);
    ASSERT_EQ(rows.size(), 6u);

    loadLegend(leg);

    ASSERT_EQ(tableNames(geoSet), (std::vector<std::string>{"roads", "signs"}));
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 4);
    EXPECT_EQ(geoSet.aLayers[1].elementCount, 2);
    EXPECT_LT(geoData_getColIndex(geoSet, 0, QStringLiteral("surface")), 0);
    EXPECT_EQ(readFileBytes(net), bdf);
    EXPECT_TRUE(QFile::exists(upd));
    const QString lost = formatFiles_refusedWriteText(net, formatFiles_tableLost(QStringLiteral("signs")));
    EXPECT_EQ(g_shown, (QStringList{lost, updateNotApplied(upd, QStringLiteral("roads (nicht gespeichert)"))}));

    // Nor does a save of the layer by itself, nor one of a layer of the file loaded whole, which took
    // every table of it into a layer.
    g_shown.clear();
    EXPECT_FALSE(datasourceBinary_saveLayer(geoSet, 0, QString()));
    EXPECT_EQ(readFileBytes(net), bdf);
    EXPECT_EQ(g_shown, QStringList{lost});
    TGeoSet all;
    geoData_initGeoSet(all);
    datasourceBinary_loadLayer(all, -1, net);
    ASSERT_EQ(tableNames(all), (std::vector<std::string>{"roads", "signs"}));
    g_shown.clear();
    EXPECT_FALSE(datasourceBinary_saveLayer(all, 1, QString()));
    EXPECT_EQ(readFileBytes(net), bdf);
    EXPECT_EQ(g_shown, QStringList{formatFiles_refusedWriteText(net, formatFiles_tableLost(QStringLiteral("roads")))});
}

// Of two layers the update names, the writable one is saved and the one the legend makes read-only
// is not; the update file stays for it.
TEST_F(KeepUnread, TheLegendUpdateSavesTheWritableLayersAndNamesTheOthers)
{
    const QString roads = dir.write(QStringLiteral("map/roads.vxm"), kRoads);
    const QString signs = dir.write(QStringLiteral("map/signs.vxm"), kSigns);
    const QString leg = dir.write(QStringLiteral("map/net.leg"),
                                  "layer = table=roads, datafile=roads.vxm\r\n"
                                  "layer = table=signs, datafile=signs.vxm, readonly=1\r\n");
    const QString upd = dir.write(QStringLiteral("map/net_updatedatastructure.upd"),
                                  kAddSurface + "TABLE = signs;\r\nCOLUMN = height, \"float\";\r\n\r\n");
    const std::vector<std::string> roadRows = rowsOf(roads);

    loadLegend(leg);

    EXPECT_GE(geoData_getColIndex(geoSet, 0, QStringLiteral("surface")), 0);
    EXPECT_LT(geoData_getColIndex(geoSet, 1, QStringLiteral("height")), 0);
    EXPECT_TRUE(readFileBytes(roads).contains("COLUMN = surface"));
    EXPECT_EQ(rowsOf(roads), roadRows);
    EXPECT_EQ(readFileBytes(signs), kSigns);
    EXPECT_TRUE(QFile::exists(upd));
    EXPECT_EQ(g_shown, QStringList{updateNotApplied(upd, QStringLiteral("signs (schreibgeschützt)"))});

    // The legend's choice holds for a save of the layer as well, where the account allows it.
    g_shown.clear();
    ASSERT_TRUE(formatFiles_writeRefusal(geoSet.aLayers[1].fileAccount.get(), signs, {{QStringLiteral("signs")}}).isEmpty());
    EXPECT_FALSE(datasourceVxm_saveLayer(geoSet, 1, QString(), false));
    EXPECT_EQ(readFileBytes(signs), kSigns);
    EXPECT_EQ(g_shown, QStringList{readOnlyRefused(QStringLiteral("signs"), signs)});
}

// ---- a table that a VXM file holds twice ----------------------------------------------------------

// Loaded whole, such a file gives a layer per block, none of which holds all the table's rows: the
// load says so, its account records it, and saving one leaves the file as it is. A table of the file that
// is there once is saved in place of its own block.
TEST_F(KeepUnread, LayersOfATableAVxmFileHoldsTwiceAreNotSavedOverIt)
{
    struct Case {
        const char* name;
        QByteArray text;
        std::vector<int> repeated; // the layers of the table, by index
    };
    const Case cases[] = {
        {"one block after the other", kRoads + kMoreRoads, {0, 1}},
        {"another table between them", kRoads + kSigns + kMoreRoads, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_shown.clear();
        const QString file = dir.write(QStringLiteral("dup.vxm"), c.text);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceVxm_freeLineCache();
        datasourceVxm_loadLayer(gs, -1, file);
        ASSERT_EQ(gs.aLayers.size(), c.text.count("TABLE = ") * 1u);
        EXPECT_EQ(g_shown, QStringList{QStringLiteral("Datei '%1' enthält Tabellen mehrfach: roads; ihre Ebenen sind "
                                                      "schreibgeschützt.")
                                           .arg(file)});
        // The flag is the user's: the file is not protected.
        for (const TLayer& layer : gs.aLayers)
            EXPECT_FALSE(layer.isReadOnlyData);
        for (const int l : c.repeated) {
            g_shown.clear();
            EXPECT_FALSE(datasourceVxm_saveLayer(gs, l, QString(), false)) << l;
            EXPECT_EQ(readFileBytes(file), c.text);
            EXPECT_EQ(g_shown, QStringList{formatFiles_refusedWriteText(
                                   file, formatFiles_tableRepeated(QStringLiteral("roads")))});
        }
        if (gs.aLayers.size() == 3) {
            g_shown.clear();
            const std::vector<std::string> rows = rowsOf(file);
            EXPECT_TRUE(datasourceVxm_saveLayer(gs, 1, QString(), false));
            const QByteArray after = readFileBytes(file);
            EXPECT_TRUE(after.startsWith(kRoads));
            EXPECT_TRUE(after.endsWith(kMoreRoads));
            EXPECT_EQ(rowsOf(file), rows);
        }
    }
}

// A binary layer file that holds a table in two blocks gives a layer of each when loaded whole: the
// account records it, and a save of either (one block, the whole file) leaves the file as it is, with
// the account's word rather than the read-only flag the format sets on the layers of such a file.
TEST_F(KeepUnread, LayersOfATableABinaryFileHoldsTwiceAreNotSavedOverIt)
{
    const QByteArray bdf = binaryOf(kRoads + kMoreRoads);
    const QString net = dir.write(QStringLiteral("map/roads.bdf"), bdf);
    TGeoSet gs;
    geoData_initGeoSet(gs);
    datasourceBinary_loadLayer(gs, -1, net);
    ASSERT_EQ(tableNames(gs), (std::vector<std::string>{"roads", "roads"}));
    for (const int l : {0, 1}) {
        SCOPED_TRACE(l);
        g_shown.clear();
        EXPECT_FALSE(datasourceBinary_saveLayer(gs, l, QString()));
        EXPECT_EQ(readFileBytes(net), bdf);
        EXPECT_EQ(g_shown, QStringList{formatFiles_refusedWriteText(
                               net, formatFiles_tableRepeated(QStringLiteral("roads")))});
    }
}

// A layer loaded alone reads the first block of its table and the blocks of the same name right
// after it: a save replaces just those blocks, and a later block of the name stays as it was.
TEST_F(KeepUnread, ALayerLoadedAloneReplacesOnlyTheBlocksItRead)
{
    struct Case {
        const char* name;
        QByteArray text;
        int rowsRead;
        std::vector<std::string> tablesAfter;
        QByteArray keptTail; // the file's end, byte for byte
    };
    const Case cases[] = {
        {"one block after the other", kRoads + kMoreRoads, 4, {"roads"}, QByteArray()},
        {"another table between them",
         kRoads + kSigns + kMoreRoads,
         2,
         {"roads", "signs", "roads"},
         kSigns + kMoreRoads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString vxm = dir.write(QStringLiteral("map/dup.vxm"), c.text);
        const QString leg = dir.write(QStringLiteral("map/dup.leg"), "layer = table=roads, datafile=dup.vxm\r\n");
        const QString upd = dir.write(QStringLiteral("map/dup_updatedatastructure.upd"), kAddSurface);
        const std::vector<std::string> rows = rowsOf(vxm);
        g_shown.clear();

        loadLegend(leg);

        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        EXPECT_EQ(geoSet.aLayers[0].elementCount, c.rowsRead);
        EXPECT_FALSE(geoSet.aLayers[0].isReadOnlyData);
        EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
        EXPECT_FALSE(QFile::exists(upd));
        const QByteArray after = readFileBytes(vxm);
        EXPECT_TRUE(after.contains("COLUMN = surface"));
        EXPECT_TRUE(after.endsWith(c.keptTail));
        EXPECT_EQ(rowsOf(vxm), rows);
        TGeoSet back;
        geoData_initGeoSet(back);
        datasourceVxm_loadLayer(back, -1, vxm);
        EXPECT_EQ(tableNames(back), c.tablesAfter);
    }
}

// ---- lines a VXM load does not read ---------------------------------------------------------------

// A file that starts with a UTF-8 byte-order mark is UTF-8 text: every table loads, and a save keeps
// the mark, the encoding and the other tables.
TEST_F(KeepUnread, AVxmFileWithAByteOrderMarkLoadsWholeAndSavesInItsEncoding)
{
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray bridge = "TABLE = bridges;\r\nTYPE = POINT;\r\nCOLUMNS = name;\r\n"
                              "DATA = \"Br\xC3\xBC"
                              "cke \xC5\x91\";\r\nPOINT = 2, 2;\r\n\r\n";
    const QByteArray text = bom + bridge + kSigns;
    const QString file = dir.write(QStringLiteral("bom.vxm"), text);
    const std::vector<std::string> rows = rowsOf(file);

    TGeoSet gs;
    geoData_initGeoSet(gs);
    datasourceVxm_freeLineCache();
    datasourceVxm_loadLayer(gs, -1, file);
    ASSERT_EQ(gs.aLayers.size(), 2u);
    EXPECT_EQ(gs.aLayers[0].tableName, QStringLiteral("bridges"));
    EXPECT_EQ(geoData_getValue(gs.aLayers[0].aElements[0], 0), testtext::q(u"Brücke ő"));
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));

    // The untouched second table saved: the first one stays byte for byte.
    ASSERT_TRUE(datasourceVxm_saveLayer(gs, 1, QString(), false));
    EXPECT_TRUE(readFileBytes(file).startsWith(bom + bridge));
    EXPECT_EQ(rowsOf(file), rows);
    // The first table saved: written in UTF-8 after the mark (characters above 254 as escapes).
    ASSERT_TRUE(datasourceVxm_saveLayer(gs, 0, QString(), false));
    const QByteArray after = readFileBytes(file);
    EXPECT_TRUE(after.startsWith(bom + "TABLE = bridges;\r\n"));
    EXPECT_TRUE(after.contains("DATA = \"Br\xC3\xBC"
                               "cke &#337;\";"));
    EXPECT_EQ(rowsOf(file), rows);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

// Lines before the first table belong to no table and stay; a line in the layer's own block that the
// load did not read would be lost by a save, which is therefore refused.
TEST_F(KeepUnread, LinesTheLoadDidNotReadAreKeptOrTheSaveIsRefused)
{
    struct Case {
        const char* name;
        QByteArray text;
        int refusedLine; // 0: saved
    };
    const Case cases[] = {
        {"lines before the first table", "; exported 2024-03-05\r\n\r\n" + kRoads, 0},
        {"a keyword the load does not know",
         kRoads.left(kRoads.indexOf("COLUMNS")) + "REMARK = x;\r\n" + kRoads.mid(kRoads.indexOf("COLUMNS")), 3},
        {"a table line behind a byte-order mark", kRoads + "\xEF\xBB\xBF" + kSigns, 11},
        {"a point line that does not parse",
         kRoads.left(kRoads.indexOf("POINT = 1, 1")) + "POINT = 1, y;\r\n" + kRoads.mid(kRoads.indexOf("POINT = 1, 1")),
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.write(QStringLiteral("lines.vxm"), c.text);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceVxm_freeLineCache();
        const int li = loadOneLayer(gs, QStringLiteral("roads"), file);
        const std::vector<std::string> rows = rowsOf(file);
        g_shown.clear();
        const bool saved = datasourceVxm_saveLayer(gs, li, QString(), false);
        if (c.refusedLine == 0) {
            EXPECT_TRUE(saved);
            EXPECT_TRUE(readFileBytes(file).startsWith(c.text.left(c.text.indexOf("TABLE"))));
            EXPECT_EQ(rowsOf(file), rows);
            EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
        } else {
            EXPECT_FALSE(saved);
            EXPECT_EQ(readFileBytes(file), c.text);
            EXPECT_EQ(g_shown, QStringList{QStringLiteral("Datei '%1' wird nicht überschrieben: Zeile %2 der Tabelle "
                                                          "'roads' kann nicht gelesen werden.")
                                               .arg(file)
                                               .arg(c.refusedLine)});
        }
    }
}

// ---- a binary layer file cut short ----------------------------------------------------------------

// Cut inside its point records, the file loads the elements whose text is whole and says where it is
// damaged; the account of the load says it was not read to its end, so neither a save nor the legend
// update rewrites the file (the layer is not marked read-only: that is the user's choice).
TEST_F(KeepUnread, ABinaryFileCutInItsPointsIsNeverRewritten)
{
    const QByteArray whole = binaryOf(kRoads + kMoreRoads.mid(kMoreRoads.indexOf("DATA")));
    // 8 point records of 40 bytes, then the end mark: the last record is cut in half.
    const QByteArray cut = whole.left(whole.size() - 4 - 20);
    const qint64 pointCountAt = whole.size() - 4 - 8 * 40 - 4;
    const QString net = dir.write(QStringLiteral("map/roads.bdf"), cut);

    TGeoSet gs;
    geoData_initGeoSet(gs);
    datasourceBinary_loadLayer(gs, -1, net);
    ASSERT_EQ(gs.aLayers.size(), 1u);
    EXPECT_EQ(gs.aLayers[0].elementCount, 4);
    EXPECT_FALSE(gs.aLayers[0].isReadOnlyData);
    EXPECT_FALSE(gs.aLayers[0].isReadOnlyUserSet);
    EXPECT_EQ(g_shown, QStringList{damaged(net, pointCountAt)});
    g_shown.clear();
    EXPECT_FALSE(datasourceBinary_saveLayer(gs, 0, QString()));
    EXPECT_EQ(readFileBytes(net), cut);
    const QString notRead = formatFiles_refusedWriteText(
        net, formatFiles_notReadText(QStringLiteral("beschädigt ab Byte %1").arg(pointCountAt)));
    EXPECT_EQ(g_shown, QStringList{notRead});

    g_shown.clear();
    const QString leg = dir.write(QStringLiteral("map/roads.leg"), "layer = table=roads, datafile=roads.bdf\r\n");
    const QString upd = dir.write(QStringLiteral("map/roads_updatedatastructure.upd"), kAddSurface);
    loadLegend(leg);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 4);
    EXPECT_EQ(readFileBytes(net), cut);
    EXPECT_TRUE(QFile::exists(upd));
    EXPECT_EQ(g_shown, (QStringList{damaged(net, pointCountAt), notRead,
                                    updateNotApplied(upd, QStringLiteral("roads (nicht gespeichert)"))}));
}

} // namespace
