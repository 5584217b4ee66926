// A load records, per table, whether it read every byte of it; a save rewrites a table in a file only
// where that holds, and is otherwise refused with the first place the load did not read, the file
// staying byte for byte. The binary layer file: a table the file lacks, damage, records the load
// passes over. VXM text: lines read only in part, a read that fails halfway, rows whose state says
// deleted. The account of the load: a file the load could not read, one changed since, one no load
// read. The legend's update: a file read in part, rows written as the file holds them, every layer of
// a table.

#include "formats/datasourcebinary.h"
#include "formats/datasourceifc.h"
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "geodata/geodata.h"
#include "platform/safefile.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using testtext::u8;

namespace {

QStringList g_shown;
void recordShown(const QString& text)
{
    g_shown << text;
}

QString notOverwritten(const QString& file, const QString& why)
{
    return QStringLiteral("Datei '%1' wird nicht überschrieben: %2.").arg(file, why);
}
QString unreadLine(int line, const QString& table)
{
    return QStringLiteral("Zeile %1 der Tabelle '%2' kann nicht gelesen werden").arg(line).arg(table);
}
QString unreadByte(qint64 at, const QString& table)
{
    return QStringLiteral("Byte %1 der Tabelle '%2' kann nicht gelesen werden").arg(at).arg(table);
}
QString damaged(const QString& file, qint64 at)
{
    return QStringLiteral("Datei '%1' beschädigt ab Byte %2; der Rest wird nicht gelesen.").arg(file).arg(at);
}

// ---- binary layer files made byte by byte ----------------------------------------------------------

QByteArray int32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}
QByteArray string(const QString& s)
{
    QByteArray b = int32(qint32(s.size()));
    for (QChar c : s) {
        char u[2];
        qToLittleEndian<quint16>(c.unicode(), u);
        b.append(u, 2);
    }
    return b;
}
QByteArray point(double x, double y, int elem, int seq = 0)
{
    QByteArray b(geoData_storedPntSize, '\0');
    geoData_encodePnt(TPnt{x, y, 0, false, elem, seq}, b.data());
    return b;
}

// One block: the table, its graphic type, columns, element count, element lines (each ended with
// CR LF) and point records.
struct Block {
    QString table = QStringLiteral("roads");
    qint32 type = gtLine;
    QStringList columns{QStringLiteral("name;char(20)")};
    qint32 elementCount = 2;
    QStringList lines{QStringLiteral("r1"), QStringLiteral("r2")};
    QByteArray points = point(0, 0, 0) + point(1, 0, 0) + point(0, 1, 1) + point(1, 1, 1);

    QByteArray bytes() const
    {
        QByteArray body = string(table) + int32(type) + int32(qint32(columns.size()));
        for (const QString& c : columns)
            body += string(c);
        QString text;
        for (const QString& l : lines)
            text += l + QStringLiteral("\r\n");
        body += int32(elementCount) + string(text) + int32(qint32(points.size() / geoData_storedPntSize)) + points;
        return int32(qint32(body.size() + 4)) + body;
    }
};

// The bytes without the line of the time stamp a save writes.
QByteArray withoutSaveStamp(QByteArray bytes)
{
    const qsizetype at = bytes.indexOf("TABPROPERTY = \"lastsavetimestamp\"");
    return at < 0 ? bytes : bytes.remove(at, bytes.indexOf('\n', at) + 1 - at);
}

const QByteArray kVersion = string(QStringLiteral("V0000001"));
const QByteArray kEnd = int32(0);

class AccountedSave : public testing::Test {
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
        formatFiles_setReadFaultHook({});
        formatFiles_setBeforeCommitHook({});
        debugMessage_setUserMessageCallback(nullptr);
        datasourceVxm_freeLineCache();
        geoLegend_initialize();
    }

    // A layer as a legend makes it: its table and data file, then its data loaded from there.
    int loadTable(const QString& table, const QString& file, bool binary)
    {
        geoData_initGeoSet(geoSet);
        const int li = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(li)];
        layer.tableName = table;
        layer.layerName = table;
        layer.dataFilename = file;
        layer.isInvalidData = true;
        datasourceVxm_freeLineCache();
        if (binary)
            datasourceBinary_loadLayer(geoSet, li, QString());
        else
            datasourceVxm_loadLayer(geoSet, li, QString());
        return li;
    }

    // The legend's data-structure update adding the column "surface" to the table.
    bool addSurface(const QString& table)
    {
        const QString upd = dir.write(QStringLiteral("add_updatedatastructure.upd"),
                                      "TABLE = " + table.toUtf8() + ";\r\nCOLUMN = surface, \"char(10)\";\r\n\r\n");
        return geoLegend_updateDataStructure(geoSet, upd);
    }

    TestDir dir;
    TGeoSet geoSet;
};

// ---- the binary layer file ------------------------------------------------------------------------

// A legend naming a table the file does not hold: the load says so, and neither a save of the layer
// nor the update adding a column replaces the file's table by an empty one.
TEST_F(AccountedSave, ABinaryFileThatLacksTheTableIsNeverRewrittenForIt)
{
    Block streets;
    streets.table = QStringLiteral("streets");
    const QByteArray bytes = kVersion + streets.bytes() + kEnd;
    const QString file = dir.write(QStringLiteral("net.bdf"), bytes);

    const int li = loadTable(QStringLiteral("roads"), file, true);
    EXPECT_EQ(geoSet.aLayers[size_t(li)].elementCount, 0);
    EXPECT_EQ(g_shown, QStringList{QStringLiteral("Datei '%1' enthält die Tabelle 'roads' nicht.").arg(file)});

    const QString refused = notOverwritten(file, QStringLiteral("sie enthält die Tabelle 'roads' nicht"));
    g_shown.clear();
    EXPECT_FALSE(datasourceBinary_saveLayer(geoSet, li, QString()));
    EXPECT_EQ(readFileBytes(file), bytes);
    EXPECT_EQ(g_shown, QStringList{refused});

    g_shown.clear();
    EXPECT_FALSE(addSurface(QStringLiteral("roads")));
    EXPECT_EQ(readFileBytes(file), bytes);
    EXPECT_TRUE(g_shown.contains(refused)) << u8(g_shown.join(u'\n'));
}

// A negative block length, and bytes after the end mark, are damage: the load says where, its account
// says the file was not read to its end, and neither a save nor the update rewrites the file without
// the rest.
TEST_F(AccountedSave, BinaryDamageAfterTheBlocksKeepsTheFileFromEverySave)
{
    Block roads;
    Block signs;
    signs.table = QStringLiteral("signs");
    const QByteArray head = kVersion + roads.bytes();
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 damagedAt;
    };
    const Case cases[] = {
        {"a negative block length", head + int32(-40) + signs.bytes().mid(4) + kEnd, head.size()},
        {"a block after the end mark", head + kEnd + signs.bytes() + kEnd, head.size() + 4},
        {"bytes after the end mark", head + kEnd + "\r\n", head.size() + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.write(QStringLiteral("net.bdf"), c.bytes);
        g_shown.clear();
        const int li = loadTable(QStringLiteral("roads"), file, true);
        EXPECT_EQ(geoSet.aLayers[size_t(li)].elementCount, 2);
        EXPECT_EQ(g_shown, QStringList{damaged(file, c.damagedAt)});

        g_shown.clear();
        EXPECT_FALSE(datasourceBinary_saveLayer(geoSet, li, QString()));
        EXPECT_EQ(readFileBytes(file), c.bytes);
        EXPECT_EQ(g_shown, QStringList{notOverwritten(
                               file, QStringLiteral("sie konnte beim Laden nicht gelesen werden (beschädigt ab Byte %1)")
                                         .arg(c.damagedAt))});
        EXPECT_FALSE(addSurface(QStringLiteral("roads")));
        EXPECT_EQ(readFileBytes(file), c.bytes);
    }
}

// Records the load passes over (with a trace line) are not held by the layer: its save would drop
// them, so it is refused, naming the first byte not read.
TEST_F(AccountedSave, ABinaryBlockTheLoadDoesNotHoldWholeIsNotSaved)
{
    const Block whole;
    const qint64 blockAt = kVersion.size();
    // Offsets in the block: length, name, type, column count, the column, element count, text.
    const qint64 typeAt = blockAt + 4 + string(whole.table).size();
    const qint64 textAt = typeAt + 4 + 4 + string(whole.columns[0]).size() + 4 + 4;
    struct Case {
        const char* name;
        Block block;
        qint64 unreadAt;
    };
    Block pastElements = whole;
    pastElements.points = whole.points + point(2, 2, 5);
    Block unknownType = whole;
    unknownType.type = 9;
    Block moreLines = whole;
    moreLines.lines << QStringLiteral("r3");
    Block apart = whole;
    apart.points = point(0, 0, 0) + point(0, 1, 1) + point(1, 0, 0) + point(1, 1, 1);
    const qint64 pointsAt = textAt + 2 * QStringLiteral("r1\r\nr2\r\n").size() + 4;
    const Case cases[] = {
        {"a point of an element past the block's elements", pastElements, pointsAt + 4 * geoData_storedPntSize},
        {"an unknown graphic type", unknownType, typeAt},
        {"an element count smaller than the element lines", moreLines, textAt + 2 * 8},
        {"a point apart from its element's points", apart, pointsAt + 2 * geoData_storedPntSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = kVersion + c.block.bytes() + kEnd;
        const QString file = dir.write(QStringLiteral("roads.bdf"), bytes);
        g_shown.clear();
        const int li = loadTable(QStringLiteral("roads"), file, true);
        EXPECT_EQ(geoSet.aLayers[size_t(li)].elementCount, 2);
        EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));

        EXPECT_FALSE(datasourceBinary_saveLayer(geoSet, li, QString()));
        EXPECT_EQ(readFileBytes(file), bytes);
        EXPECT_EQ(g_shown, QStringList{notOverwritten(file, unreadByte(c.unreadAt, QStringLiteral("roads")))});
        EXPECT_FALSE(addSurface(QStringLiteral("roads")));
        EXPECT_EQ(readFileBytes(file), bytes);
    }

    // The block as the writer writes it is saved, and the update adds its column.
    const QString file = dir.write(QStringLiteral("roads.bdf"), kVersion + whole.bytes() + kEnd);
    g_shown.clear();
    const int li = loadTable(QStringLiteral("roads"), file, true);
    EXPECT_TRUE(datasourceBinary_saveLayer(geoSet, li, QString()));
    EXPECT_EQ(readFileBytes(file), kVersion + whole.bytes() + kEnd);
    EXPECT_TRUE(addSurface(QStringLiteral("roads")));
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

// ---- VXM text ---------------------------------------------------------------------------------------

const QByteArray kHead = "TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\n";
const QByteArray kRows = "DATA = \"r1\";\r\nPOINT = 0, 0;\r\nPOINT = 1, 0;\r\n"
                         "DATA = \"r2\";\r\nPOINT = 0, 1;\r\nPOINT = 1, 1;\r\n";
const QByteArray kSigns = "\r\nTABLE = signs;\r\nTYPE = POINT;\r\nCOLUMNS = id;\r\nDATA = \"s1\";\r\nPOINT = 5, 5;\r\n";

// A line the load reads only in part (it takes some of its items, or none) makes the save of that
// table, directly or through the update adding a column, refused, naming the line.
TEST_F(AccountedSave, AVxmLineReadOnlyInPartRefusesTheSaveOfItsTable)
{
    struct Case {
        const char* name;
        QByteArray text;
        int line;
    };
    const Case cases[] = {
        {"a value past the columns", kHead + "DATA = \"r1\", \"Hauptstrasse 12\";\r\nPOINT = 0, 0;\r\n", 4},
        {"a property given twice",
         "TABLE = roads;\r\nTABPROPERTY = owner, \"A\";\r\nTABPROPERTY = owner, \"B\";\r\n" + kHead.mid(16) + kRows, 3},
        {"a property without a value", "TABLE = roads;\r\nTABPROPERTY = owner;\r\n" + kHead.mid(16) + kRows, 2},
        {"a domain value before the first column",
         kHead.left(kHead.indexOf("COLUMNS")) + "DOMAINLISTVALUE = \"1\", \"Asphalt\";\r\nCOLUMN = name, \"char\";\r\n"
             + kRows,
         3},
        {"more items than the keyword takes",
         kHead.left(kHead.indexOf("COLUMNS")) + "COLUMN = name, \"char(20)\", \"\", x;\r\n" + kRows, 3},
        {"text after the closing semicolon", "TABLE = roads;\r\nTYPE = LINE; LINE\r\nCOLUMNS = name;\r\n" + kRows, 2},
        {"a type the format does not know", "TABLE = roads;\r\nTYPE = CURVE;\r\nCOLUMNS = name;\r\n" + kRows, 2},
        {"columns given again under other names", kHead + "COLUMNS = strasse;\r\n" + kRows, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = c.text + kSigns;
        const QString file = dir.write(QStringLiteral("net.vxm"), text);
        g_shown.clear();
        const int li = loadTable(QStringLiteral("roads"), file, false);
        EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
        const QString refused = notOverwritten(file, unreadLine(c.line, QStringLiteral("roads")));

        EXPECT_FALSE(datasourceVxm_saveLayer(geoSet, li, QString(), false));
        EXPECT_EQ(readFileBytes(file), text);
        EXPECT_EQ(g_shown, QStringList{refused});
        g_shown.clear();
        EXPECT_FALSE(addSurface(QStringLiteral("roads")));
        EXPECT_EQ(readFileBytes(file), text);
        EXPECT_TRUE(g_shown.contains(refused)) << u8(g_shown.join(u'\n'));
    }

    // The other table of the file is read whole and is saved.
    const QString file = dir.write(QStringLiteral("net.vxm"), cases[0].text + kSigns);
    g_shown.clear();
    const int li = loadTable(QStringLiteral("signs"), file, false);
    EXPECT_TRUE(addSurface(QStringLiteral("signs")));
    const QByteArray after = readFileBytes(file);
    EXPECT_TRUE(after.startsWith(cases[0].text)) << after.constData();
    EXPECT_TRUE(after.contains("COLUMN = surface")) << after.constData();
    EXPECT_EQ(geoSet.aLayers[size_t(li)].elementCount, 1);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

// A read that fails halfway (a flaky share): the load says the file cannot be read whole, and its
// account refuses the save (the layer is not marked read-only: that is the user's choice); no save
// writes the part read, neither after such a load nor when the save's own read of the file fails.
TEST_F(AccountedSave, AVxmFileReadOnlyInPartIsNeverWrittenFromThatPart)
{
    QByteArray text;
    for (int t = 0; t < 4; ++t)
        text += "TABLE = t" + QByteArray::number(t)
              + ";\r\nTYPE = POINT;\r\nCOLUMNS = name;\r\n"
                "DATA = \"a\";\r\nPOINT = 1, 2;\r\nDATA = \"b\";\r\nPOINT = 3, 4;\r\n\r\n";
    const QString file = dir.write(QStringLiteral("flaky.vxm"), text);
    const qint64 failAt = text.size() / 2;
    formatFiles_setReadFaultHook([&](const QString& name) { return name.endsWith(u"flaky.vxm") ? failAt : -1; });
    const int li = loadTable(QStringLiteral("t0"), file, false);
    formatFiles_setReadFaultHook({});
    EXPECT_EQ(geoSet.aLayers[size_t(li)].elementCount, 2);
    EXPECT_FALSE(geoSet.aLayers[size_t(li)].isReadOnlyData);
    ASSERT_EQ(g_shown.size(), 1);
    EXPECT_TRUE(g_shown[0].startsWith(QStringLiteral("Datei '%1' kann nicht ganz gelesen werden (").arg(file)))
        << u8(g_shown[0]);
    EXPECT_TRUE(g_shown[0].endsWith(QStringLiteral("); ihre Ebenen sind schreibgeschützt."))) << u8(g_shown[0]);
    g_shown.clear();
    EXPECT_FALSE(datasourceVxm_saveLayer(geoSet, li, QString(), false));
    EXPECT_EQ(readFileBytes(file), text);
    ASSERT_EQ(g_shown.size(), 1);
    EXPECT_TRUE(g_shown[0].startsWith(
        notOverwritten(file, QStringLiteral("sie konnte beim Laden nicht gelesen werden (")).chopped(1)))
        << u8(g_shown[0]);

    // Loaded whole, then the save's own read fails: nothing is written.
    const int whole = loadTable(QStringLiteral("t0"), file, false);
    ASSERT_FALSE(geoSet.aLayers[size_t(whole)].isReadOnlyData);
    formatFiles_setReadFaultHook([&](const QString& name) { return name.endsWith(u"flaky.vxm") ? failAt : -1; });
    g_shown.clear();
    EXPECT_FALSE(datasourceVxm_saveLayer(geoSet, whole, QString(), false));
    formatFiles_setReadFaultHook({});
    EXPECT_EQ(readFileBytes(file), text);
    EXPECT_EQ(g_shown.size(), 1);

    // A reader that takes no error: the read error is an exception, not a short text.
    formatFiles_setReadFaultHook([&](const QString&) { return qint64(10); });
    EXPECT_THROW(formatFiles_readTextBytes(file), EFileError);
    QString error;
    EXPECT_EQ(formatFiles_readTextBytes(file, &error), text.left(10));
    EXPECT_FALSE(error.isEmpty());
}

// A table that the load did not reach, because the read failed or the text ended at a NUL byte before
// it, may stand in the part not read: its layer is read-only, and neither its save nor the update
// adding a column writes an empty table over it or adds it a second time.
TEST_F(AccountedSave, ATableBeyondWhatTheLoadReadIsNeverWrittenFromNothing)
{
    const auto block = [](const char* table) {
        return "TABLE = " + QByteArray(table)
             + ";\r\nTYPE = POINT;\r\nCOLUMNS = name;\r\nDATA = \"a\";\r\nPOINT = 1, 2;\r\n";
    };
    const QByteArray first = block("t0");
    const struct {
        const char* what;
        QByteArray text;
        qint64 failAt;
    } cases[] = {
        {"a read error", first + "\r\n" + block("t1"), first.size() + 1},
        {"a NUL byte", first + QByteArray("\0\r\n", 3) + block("t1"), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.write(QStringLiteral("part.vxm"), c.text);
        formatFiles_setReadFaultHook([&](const QString& name) { return name.endsWith(u"part.vxm") ? c.failAt : -1; });
        const int li = loadTable(QStringLiteral("t1"), file, false);
        formatFiles_setReadFaultHook({});
        EXPECT_EQ(geoSet.aLayers[size_t(li)].elementCount, 0);
        EXPECT_EQ(formatFiles_layerSaveRefusal(geoSet.aLayers[size_t(li)], file, FormatFileDrop{{QStringLiteral("t1")}}),
                  FormatFileLayerRefusal::account);
        EXPECT_FALSE(datasourceVxm_saveLayer(geoSet, li, QString(), false));
        EXPECT_EQ(readFileBytes(file), c.text);
        addSurface(QStringLiteral("t1"));
        EXPECT_EQ(readFileBytes(file), c.text);
        g_shown.clear();
    }
}

// The IFC reader's layers of a file read only in part are read-only, and the user is told.
TEST_F(AccountedSave, AnIfcFileReadOnlyInPartGivesReadOnlyLayers)
{
    const QByteArray text = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
                            "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCWALL('a',$,'W',$,$,$,$,$);\nENDSEC;\n"
                            "END-ISO-10303-21;\n";
    const QString file = dir.write(QStringLiteral("model.ifc"), text);
    formatFiles_setReadFaultHook([&](const QString& name) { return name.endsWith(u"model.ifc") ? qint64(40) : -1; });
    TGeoSet gs;
    geoData_initGeoSet(gs);
    datasourceIfc_loadLayer(gs, -1, file);
    formatFiles_setReadFaultHook({});
    ASSERT_FALSE(g_shown.isEmpty());
    EXPECT_TRUE(g_shown[0].startsWith(QStringLiteral("Datei '%1' kann nicht ganz gelesen werden (").arg(file)))
        << u8(g_shown.join(u'\n'));
    for (const TLayer& layer : gs.aLayers)
        EXPECT_TRUE(layer.isReadOnlyData) << u8(layer.layerName);
}

// A TABLE line may begin with blanks, as every keyword line may: it starts a table for the load of one
// table as for the load of the whole file, and a save of the table before it ends there.
TEST_F(AccountedSave, AnIndentedTableLineStartsItsTableForEveryLoadAndSave)
{
    for (const char* indent : {" ", "\t\t"}) {
        SCOPED_TRACE(std::strlen(indent));
        const QByteArray signs = QByteArray("\r\n") + indent + kSigns.mid(2);
        const QByteArray text = kHead + kRows + signs;
        const QString file = dir.write(QStringLiteral("net.vxm"), text);
        g_shown.clear();
        const int li = loadTable(QStringLiteral("signs"), file, false);
        EXPECT_EQ(geoSet.aLayers[size_t(li)].elementCount, 1);
        loadTable(QStringLiteral("roads"), file, false);
        EXPECT_EQ(geoSet.aLayers[0].elementCount, 2);
        EXPECT_TRUE(addSurface(QStringLiteral("roads"))) << u8(g_shown.join(u'\n'));
        const QByteArray after = readFileBytes(file);
        EXPECT_TRUE(after.endsWith(signs)) << after.constData();
        EXPECT_TRUE(after.contains("COLUMN = surface")) << after.constData();
        loadTable(QStringLiteral("signs"), file, false);
        EXPECT_EQ(geoSet.aLayers[0].elementCount, 1);
    }
}

// Rows whose "lasteditstate" is 4 (deleted, their state in that column) stay in the file when the
// update adds a column, as the binary file keeps them: the update changes no row.
TEST_F(AccountedSave, TheUpdateKeepsVxmRowsMarkedDeleted)
{
    const QByteArray text = "TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name, lasteditstate;\r\n"
                            "DATA = \"r1\", \"1\";\r\nPOINT = 0, 0;\r\nPOINT = 1, 0;\r\n"
                            "DATA = \"r2\", \"4\";\r\nPOINT = 0, 1;\r\nPOINT = 1, 1;\r\n"
                            "DATA = \"r3\", \"2\";\r\nPOINT = 0, 2;\r\nPOINT = 1, 2;\r\n";
    const QString file = dir.write(QStringLiteral("roads.vxm"), text);
    const int li = loadTable(QStringLiteral("roads"), file, false);
    ASSERT_EQ(geoSet.aLayers[size_t(li)].elementCount, 3);
    ASSERT_TRUE(geoSet.aLayers[size_t(li)].aElements[1].isDeleted);

    EXPECT_TRUE(addSurface(QStringLiteral("roads")));
    const QByteArray after = readFileBytes(file);
    EXPECT_TRUE(after.contains("DATA = \"r2\", \"4\", \"\";\r\nPOINT = 0, 1;\r\nPOINT = 1, 1;\r\n"))
        << after.constData();
    const int back = loadTable(QStringLiteral("roads"), file, false);
    ASSERT_EQ(geoSet.aLayers[size_t(back)].elementCount, 3);
    EXPECT_TRUE(geoSet.aLayers[size_t(back)].aElements[1].isDeleted);
    EXPECT_EQ(geoData_getValue(geoSet.aLayers[size_t(back)].aElements[1], 0), QStringLiteral("r2"));
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

// ---- the account of a load: what no load read, or read as it is now, is never written over ----------

QString changedSinceTheLoad(const QString& file)
{
    return notOverwritten(file, QStringLiteral("sie wurde seit dem Laden von einem anderen Programm geändert"));
}

// The binary file of the roads with the given rows (one point each).
QByteArray roadsBdf(int rows)
{
    Block b;
    b.elementCount = rows;
    b.lines.clear();
    b.points.clear();
    for (int r = 0; r < rows; ++r) {
        b.lines << QStringLiteral("r%1").arg(r + 1);
        b.points += point(r, r, r);
    }
    return kVersion + b.bytes() + kEnd;
}

// The VXM file of the roads with the given rows.
QByteArray roadsVxm(int rows)
{
    QByteArray text = kHead;
    for (int r = 0; r < rows; ++r)
        text += "DATA = \"r" + QByteArray::number(r + 1) + "\";\r\nPOINT = " + QByteArray::number(r) + ", 0;\r\n";
    return text;
}

const QByteArray kSurfaceUpdate = "TABLE = roads;\r\nCOLUMN = surface, \"char(10)\";\r\n\r\n";

// A data file whose open fails once at the load (a share that answers again a moment later), or that
// is missing at the load and back before the update: the layer is empty (the open that failed is told
// at the load, a missing file is not), and neither the legend's
// update nor a save writes that empty table over the file; the update file stays and the user is told
// which file and why.
TEST_F(AccountedSave, ADataFileTheLoadCouldNotReadIsNeverWrittenFromNothing)
{
    struct Case {
        const char* name;
        const char* dataFile;
        QByteArray bytes;
        bool missingAtTheLoad; // else its open fails once
    };
    const Case cases[] = {
        {"VXM, the open fails once", "roads.vxm", roadsVxm(3), false},
        {"VXM, missing at the load", "roads.vxm", roadsVxm(3), true},
        {"binary, the open fails once", "roads.bdf", roadsBdf(3), false},
        {"binary, missing at the load", "roads.bdf", roadsBdf(3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir folder;
        const QString data = folder.file(QString::fromLatin1(c.dataFile));
        if (!c.missingAtTheLoad)
            folder.write(QString::fromLatin1(c.dataFile), c.bytes);
        const QString leg =
            folder.write(QStringLiteral("net.leg"), "layer = table=roads, datafile=" + QByteArray(c.dataFile) + "\r\n");
        const QString upd = folder.write(QStringLiteral("net_updatedatastructure.upd"), kSurfaceUpdate);
        std::optional<testfaults::ReadFault> openFailsOnce;
        if (!c.missingAtTheLoad)
            openFailsOnce.emplace(QString::fromLatin1(c.dataFile), platform_readFaultAtOpen, 1);
        g_shown.clear();
        datasourceVxm_freeLineCache();
        if (c.missingAtTheLoad) {
            // Loaded while the share is away (the layer stays empty without a word); the update runs once
            // the file is back.
            QFile::remove(upd);
            geoLegendLoadLegFile(geoSet, leg, true, true, true);
            EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
            folder.write(QString::fromLatin1(c.dataFile), c.bytes);
            folder.write(QStringLiteral("net_updatedatastructure.upd"), kSurfaceUpdate);
            EXPECT_FALSE(geoLegend_updateDataStructure(geoSet, upd));
        } else {
            geoLegendLoadLegFile(geoSet, leg, true, true, true);
            // The user is told which file could not be opened, and why.
            const QString reason = QString::fromLatin1(c.dataFile).endsWith(u".bdf")
                                     ? platform_errnoText(EIO)
                                     : testfaults::ReadFault::reason(data, platform_readFaultAtOpen);
            EXPECT_TRUE(g_shown.contains(formatFiles_openErrorMessage(data, reason))) << u8(g_shown.join(u'\n'));
        }
        openFailsOnce.reset();
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        EXPECT_EQ(geoSet.aLayers[0].elementCount, 0);
        EXPECT_EQ(readFileBytes(data), c.bytes);
        EXPECT_TRUE(QFile::exists(upd));
        const QString why = c.missingAtTheLoad
                                ? changedSinceTheLoad(data)
                                : QStringLiteral("Datei '%1' wird nicht überschrieben: sie konnte beim Laden nicht gelesen "
                                                 "werden (")
                                      .arg(data);
        bool told = false;
        for (const QString& text : g_shown)
            told = told || (c.missingAtTheLoad ? text == why : text.startsWith(why) && text.contains(platform_errnoText(EIO)));
        EXPECT_TRUE(told) << u8(g_shown.join(u'\n'));
        // A save of the layer is refused the same way.
        g_shown.clear();
        EXPECT_FALSE(QString::fromLatin1(c.dataFile).endsWith(u".bdf")
                         ? datasourceBinary_saveLayer(geoSet, 0, QString())
                         : datasourceVxm_saveLayer(geoSet, 0, QString(), false));
        EXPECT_EQ(readFileBytes(data), c.bytes);
        EXPECT_EQ(g_shown.size(), 1);

        // Loaded again, the layer holds the file, and the update gives it its column.
        datasourceVxm_freeLineCache();
        g_shown.clear();
        geoLegendLoadLegFile(geoSet, leg, true, true, true);
        EXPECT_EQ(geoSet.aLayers[0].elementCount, 3);
        EXPECT_FALSE(QFile::exists(upd)) << u8(g_shown.join(u'\n'));
        EXPECT_GE(geoData_getColIndex(geoSet, 0, QStringLiteral("surface")), 0);
        geoData_clearGeoSet(geoSet);
    }
}

// A file another program (a colleague) changed between the load and the save is not overwritten: the
// save and the update are refused and the colleague's file stays byte for byte; so is a save during
// which the colleague writes, between the check and the replacement.
TEST_F(AccountedSave, AFileChangedSinceTheLoadIsNotOverwritten)
{
    struct Case {
        const char* name;
        bool binary;
        QByteArray loaded;
        QByteArray colleague;
        bool sameSizeAndTime; // the colleague's file replaces it with the size and time it had
        bool duringTheSave;   // the colleague writes while the save runs
    };
    QByteArray sameSize = roadsVxm(2);
    sameSize.replace("\"r2\"", "\"x2\"");
    const Case cases[] = {
        {"binary, rewritten with 3 rows after a load of 1", true, roadsBdf(1), roadsBdf(3), false, false},
        {"VXM, a row appended", false, roadsVxm(2), roadsVxm(2) + "DATA = \"r3\";\r\nPOINT = 2, 0;\r\n", false, false},
        {"VXM, replaced by a file of the same size and time", false, roadsVxm(2), sameSize, true, false},
        {"VXM, a row appended during the save", false, roadsVxm(2), roadsVxm(3), false, true},
        {"binary, rewritten during the save", true, roadsBdf(1), roadsBdf(3), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.write(c.binary ? QStringLiteral("roads.bdf") : QStringLiteral("roads.vxm"), c.loaded);
        g_shown.clear();
        const int li = loadTable(QStringLiteral("roads"), file, c.binary);
        ASSERT_GT(geoSet.aLayers[size_t(li)].elementCount, 0);
        const auto colleagueSaves = [&] {
            if (!c.sameSizeAndTime) {
                dir.write(QFileInfo(file).fileName(), c.colleague);
                return;
            }
            struct stat before {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
            const QString other = dir.write(QStringLiteral("other.tmp"), c.colleague);
            ASSERT_TRUE(QFile::remove(file));
            ASSERT_TRUE(QFile::rename(other, file));
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        };
        if (c.duringTheSave)
            formatFiles_setBeforeCommitHook([&](const QString&) {
                colleagueSaves();
                return true;
            });
        else
            colleagueSaves();
        EXPECT_FALSE(c.binary ? datasourceBinary_saveLayer(geoSet, li, QString())
                              : datasourceVxm_saveLayer(geoSet, li, QString(), false));
        formatFiles_setBeforeCommitHook({});
        EXPECT_EQ(readFileBytes(file), c.colleague);
        EXPECT_EQ(g_shown, QStringList{changedSinceTheLoad(file)});
        if (c.duringTheSave)
            continue;
        g_shown.clear();
        EXPECT_FALSE(addSurface(QStringLiteral("roads")));
        EXPECT_EQ(readFileBytes(file), c.colleague);
        EXPECT_TRUE(g_shown.contains(changedSinceTheLoad(file))) << u8(g_shown.join(u'\n'));
    }
}

// A file that no load of this process read is not written over, by no saver; a new file needs no
// load, and once a layer has written it, the layer's account lets it write the file again.
TEST_F(AccountedSave, AFileNoLoadReadIsNotOverwrittenANewOneIsWritten)
{
    const auto layerInMemory = [this](const QString& file) {
        geoData_initGeoSet(geoSet);
        const int li = geoData_addLayer(geoSet);
        geoSet.aLayers[size_t(li)].tableName = QStringLiteral("roads");
        geoSet.aLayers[size_t(li)].dataFilename = file;
        geoData_addColumn(geoSet.aLayers[size_t(li)], QStringLiteral("name"), QString());
        geoData_addElement(geoSet, li, false, 1);
        return li;
    };
    struct Case {
        const char* name;
        const char* fileName;
        QByteArray bytes;
        std::function<bool(TGeoSet&, int, const QString&)> save;
    };
    const Case cases[] = {
        {"VXM layer", "net.vxm", kHead + kRows + kSigns,
         [](TGeoSet& g, int l, const QString& f) { return datasourceVxm_saveLayer(g, l, f, false); }},
        {"VXM set, not into a file chosen in a save dialog", "net.vxm", kHead + kRows + kSigns,
         [](TGeoSet& g, int, const QString& f) {
             const QByteArray before = readFileBytes(f);
             datasourceVxm_saveGeoSet(g, f, false, NAN, NAN, NAN, NAN);
             return readFileBytes(f) != before;
         }},
        {"binary layer", "roads.bdf", roadsBdf(2),
         [](TGeoSet& g, int l, const QString& f) { return datasourceBinary_saveLayer(g, l, f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.write(QString::fromLatin1(c.fileName), c.bytes);
        const int li = layerInMemory(file);
        g_shown.clear();
        EXPECT_FALSE(c.save(geoSet, li, file));
        EXPECT_EQ(readFileBytes(file), c.bytes);
        EXPECT_EQ(g_shown, QStringList{notOverwritten(file, QStringLiteral("sie wurde nicht geladen"))});

        ASSERT_TRUE(QFile::remove(file));
        g_shown.clear();
        EXPECT_TRUE(c.save(geoSet, li, file));
        // A layer takes the account of the file it made; a set saved as a file of its own (an export)
        // stays the set of the files it was loaded from.
        if (!QString::fromLatin1(c.name).startsWith(u"VXM set")) {
            EXPECT_TRUE(c.save(geoSet, li, file));
        }
        EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
        QFile::remove(file);
    }
}

// A set saved over the file its layers were loaded from replaces that file as a whole: the save drops
// every table and every line outside them. Where the load took only one table of the file (the other
// one no load took into a layer), or did not read a line before the first table, the file stays byte
// for byte and the user is told what would be lost; a file whose every byte the load read is written.
TEST_F(AccountedSave, ASetSavedOverItsFileAsAWholeDropsNothingTheLoadDidNotRead)
{
    const struct {
        const char* name;
        QByteArray bytes;
        QString reason; // empty: the save writes the file
    } cases[] = {
        {"a table no load took", kHead + kRows + kSigns, QStringLiteral("die Tabelle 'signs' wurde nicht geladen")},
        {"a line before the first table", "Kopf eines anderen Programms\r\n" + kHead + kRows,
         QStringLiteral("Zeile 1 vor der ersten Tabelle kann nicht gelesen werden")},
        {"every byte read", kHead + kRows, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.write(QStringLiteral("net.vxm"), c.bytes);
        loadTable(QStringLiteral("roads"), file, false);
        ASSERT_EQ(geoSet.aLayers[0].elementCount, 2);
        g_shown.clear();
        datasourceVxm_saveGeoSet(geoSet, file, false, NAN, NAN, NAN, NAN);
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
            EXPECT_TRUE(withoutSaveStamp(readFileBytes(file)).startsWith("TABLE = roads;\r\n"));
        } else {
            EXPECT_EQ(readFileBytes(file), c.bytes);
            EXPECT_EQ(g_shown, QStringList{notOverwritten(file, c.reason)});
        }
    }
}

// A set saved into an existing file the user chose in a save dialog (an export), which no load read:
// the file is read whole right before the write and then holds exactly what a new file would. A file
// that cannot be read then (its open fails, a read error at a byte), or that another program writes
// between that read and the replacement, stays byte for byte, and the user is told which file and why.
TEST_F(AccountedSave, ASetSavedIntoAChosenFileReplacesItOnceItIsReadWhole)
{
    loadTable(QStringLiteral("roads"), dir.write(QStringLiteral("roads.vxm"), roadsVxm(3)), false);
    const auto exportTo = [this](const QString& file) {
        datasourceVxm_saveGeoSet(geoSet, file, false, NAN, NAN, NAN, NAN, FormatFileTarget::chosenInDialog);
    };
    const QString fresh = dir.file(QStringLiteral("fresh.vxm"));
    exportTo(fresh);
    // The time stamp of the save aside, what a new file holds.
    const QByteArray asNew = withoutSaveStamp(readFileBytes(fresh));
    ASSERT_TRUE(asNew.startsWith("TABLE = roads;\r\n")) << asNew.constData();

    QByteArray foreign = "// Export eines Kollegen\r\n" + kHead + kRows + kSigns;
    for (int k = 0; k < 200; ++k)
        foreign += "DATA = \"s" + QByteArray::number(k) + "\";\r\nPOINT = 1, 2;\r\n";
    const QByteArray colleague = foreign + "DATA = \"neu\";\r\nPOINT = 3, 4;\r\n";
    enum class Fault { none, openFails, readError, changedDuringTheWrite };
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {{"read whole", Fault::none},
                          {"its open fails", Fault::openFails},
                          {"a read error after byte 4096", Fault::readError},
                          {"written by another program during the write", Fault::changedDuringTheWrite}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.write(QStringLiteral("export.vxm"), foreign);
        g_shown.clear();
        int reads = 0;
        formatFiles_setReadFaultHook([&](const QString& name) -> qint64 {
            if (!name.endsWith(u"export.vxm"))
                return -1;
            ++reads;
            return c.fault == Fault::openFails ? platform_readFaultAtOpen : c.fault == Fault::readError ? 4096 : -1;
        });
        if (c.fault == Fault::changedDuringTheWrite)
            formatFiles_setBeforeCommitHook([&](const QString&) {
                dir.write(QStringLiteral("export.vxm"), colleague);
                return true;
            });
        exportTo(file);
        formatFiles_setReadFaultHook({});
        formatFiles_setBeforeCommitHook({});
        // A file that cannot be read is read once; one read whole is read again by the check right before
        // the write and right before the rename.
        EXPECT_EQ(reads, c.fault == Fault::openFails || c.fault == Fault::readError ? 1 : 3);
        switch (c.fault) {
        case Fault::none:
            EXPECT_EQ(withoutSaveStamp(readFileBytes(file)), asNew);
            EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
            break;
        case Fault::openFails:
        case Fault::readError:
            EXPECT_EQ(readFileBytes(file), foreign);
            EXPECT_EQ(g_shown, QStringList{notOverwritten(file, QStringLiteral("sie konnte vor dem Speichern nicht "
                                                                              "gelesen werden (%1)")
                                                                   .arg(platform_errnoText(EIO)))});
            break;
        case Fault::changedDuringTheWrite:
            EXPECT_EQ(readFileBytes(file), colleague);
            EXPECT_EQ(g_shown, QStringList{notOverwritten(file, QStringLiteral("sie wurde während des Speicherns von "
                                                                              "einem anderen Programm geändert"))});
            break;
        }
    }
}

// ---- the legend's data-structure update -------------------------------------------------------------

// An update file read only in part (a read error past a byte, a NUL byte, a misspelt keyword) is not
// applied at all, and stays, with the reason.
TEST_F(AccountedSave, AnUpdateFileReadOnlyInPartIsNotAppliedAndStays)
{
    QByteArray update = "TABLE = roads;\r\n";
    for (int k = 1; k <= 30; ++k)
        update += "COLUMN = extra" + QByteArray::number(k) + ", \"char(10)\";\r\n";
    const qint64 cut = update.indexOf("COLUMN = extra13");
    QByteArray withNul = update;
    withNul[cut] = '\0';
    QByteArray misspelt = update;
    misspelt.replace("COLUMN = extra13", "COLUMNN = extra13");
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 failAt;
        QString why; // empty: a read error
    };
    const Case cases[] = {
        {"a read error", update, cut + 10, QString()},
        {"a NUL byte", withNul, -1, QStringLiteral("sie konnte beim Laden nicht gelesen werden (beschädigt ab Byte %1)").arg(cut)},
        {"a misspelt keyword", misspelt, -1, unreadLine(14, QStringLiteral("roads"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir folder;
        const QString data = folder.write(QStringLiteral("roads.vxm"), roadsVxm(2));
        const QString leg = folder.write(QStringLiteral("net.leg"), "layer = table=roads, datafile=roads.vxm\r\n");
        const QString upd = folder.write(QStringLiteral("net_updatedatastructure.upd"), c.bytes);
        formatFiles_setReadFaultHook([&](const QString& name) { return name.endsWith(u".upd") ? c.failAt : -1; });
        g_shown.clear();
        datasourceVxm_freeLineCache();
        geoLegendLoadLegFile(geoSet, leg, true, true, true);
        formatFiles_setReadFaultHook({});
        EXPECT_EQ(readFileBytes(data), roadsVxm(2));
        EXPECT_EQ(readFileBytes(upd), c.bytes);
        EXPECT_LT(geoData_getColIndex(geoSet, 0, QStringLiteral("extra1")), 0);
        ASSERT_FALSE(g_shown.isEmpty());
        const QString told = g_shown.last();
        const QString head = QStringLiteral("Datenstruktur aus '%1' nicht übernommen: ").arg(upd);
        const QString tail = QStringLiteral("; die Datei bleibt erhalten.");
        if (c.why.isEmpty())
            EXPECT_TRUE(told.startsWith(head + QStringLiteral("sie konnte beim Laden nicht gelesen werden (")) && told.endsWith(tail))
                << u8(told);
        else
            EXPECT_EQ(told, head + c.why + tail);
        geoData_clearGeoSet(geoSet);
    }
}

// The update writes the table with its rows as the file holds them, not as the legend left them after
// the load: picture links resolved against the folders, points set from coordinate columns. Only the
// new column is added.
TEST_F(AccountedSave, TheUpdateWritesTheRowsAsTheFileHoldsThem)
{
    TestDir folder;
    const QByteArray table = "TABLE = roads;\r\nTYPE = POINT;\r\nCOLUMNS = name, picturelink, x, y;\r\n"
                             "DATA = \"r1\", \"s2.jpg\", \"110\", \"210\";\r\nPOINT = 111.25, 211.25, 409.9;\r\n"
                             "DATA = \"r2\", \"Z:\\Kanal\\Fotos\\s3.jpg\", \"120\", \"220\";\r\nPOINT = 121.5, 221.5;\r\n";
    const QString data = folder.write(QStringLiteral("map/data/roads.vxm"), table);
    folder.write(QStringLiteral("map/s2.jpg"), "jpg");
    folder.write(QStringLiteral("map/data/Fotos/s3.jpg"), "jpg");
    const QString leg = folder.write(QStringLiteral("map/net.leg"),
                                     "layer = table=roads, datafile=data/roads.vxm, POINTXCOORD=x, POINTYCOORD=y\r\n");
    const QString upd = folder.write(QStringLiteral("map/net_updatedatastructure.upd"), kSurfaceUpdate);

    // The rows as a load of the file alone gives them.
    const auto rowsOfFile = [&] {
        TGeoSet plain;
        geoData_initGeoSet(plain);
        datasourceVxm_freeLineCache();
        datasourceVxm_loadLayer(plain, -1, data);
        std::vector<std::string> rows;
        const TLayer& l = plain.aLayers.at(0);
        for (int e = 0; e < l.elementCount; ++e) {
            std::string row;
            for (int col = 0; col < 4; ++col)
                row += u8(geoData_getValue(l.aElements[size_t(e)], col)) + "|";
            for (const TPnt& p : geoData_getElemPoints(plain, 0, e))
                row += std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z) + ";";
            rows.push_back(row);
        }
        return rows;
    };
    const std::vector<std::string> before = rowsOfFile();
    datasourceVxm_freeLineCache();
    geoLegendLoadLegFile(geoSet, leg, true, true, true);
    // The legend changed the rows it shows.
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoData_getValue(geoSet.aLayers[0].aElements[0], 1), QStringLiteral("../s2.jpg"));
    EXPECT_EQ(geoData_getValue(geoSet.aLayers[0].aElements[1], 1), QStringLiteral("Fotos/s3.jpg"));
    EXPECT_DOUBLE_EQ(geoData_getElemPoints(geoSet, 0, 0).at(0).x, 110);

    EXPECT_FALSE(QFile::exists(upd)) << u8(g_shown.join(u'\n'));
    const QByteArray after = readFileBytes(data);
    EXPECT_TRUE(after.contains("DATA = \"r1\", \"s2.jpg\", \"110\", \"210\", \"\";\r\nPOINT = 111.25, 211.25, 409.9;\r\n"))
        << after.constData();
    EXPECT_TRUE(after.contains("DATA = \"r2\", \"Z:\\Kanal\\Fotos\\s3.jpg\", \"120\", \"220\", \"\";\r\n"
                               "POINT = 121.5, 221.5;\r\n"))
        << after.constData();
    EXPECT_EQ(rowsOfFile(), before);
    EXPECT_GE(geoData_getColIndex(geoSet, 0, QStringLiteral("surface")), 0);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

// A CAD text table (a point table with the text columns) is shown as a label layer with the columns
// of its font style and border added; the update writes it as the file holds it: its type, its
// columns and its rows, only the new column added.
TEST_F(AccountedSave, TheUpdateWritesACadTextTableAsTheFileHoldsIt)
{
    TestDir folder;
    const QString data = folder.write(QStringLiteral("cadtext.vxm"),
                                      "TABLE = cadtext;\r\nTYPE = POINT;\r\n"
                                      "COLUMNS = cadlabel, cadtextsize, cadrotate, cadjustification;\r\n"
                                      "DATA = \"Schacht 12\", \"2.5\", \"90\", \"CB\";\r\nPOINT = 10, 20;\r\n");
    const QString leg = folder.write(QStringLiteral("net.leg"), "layer = table=cadtext, datafile=cadtext.vxm\r\n");
    const QString upd = folder.write(QStringLiteral("net_updatedatastructure.upd"),
                                     "TABLE = cadtext;\r\nCOLUMN = surface, \"char(10)\";\r\n\r\n");
    datasourceVxm_freeLineCache();
    geoLegendLoadLegFile(geoSet, leg, true, true, true);

    // Shown as the CAD texts it holds.
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].graphicType, gtLabel);
    EXPECT_EQ(geoSet.aLayers[0].labelTextColName, QStringLiteral("cadlabel"));
    EXPECT_GE(geoData_getColIndex(geoSet, 0, QStringLiteral("cadfontstyle")), 0);
    EXPECT_GE(geoData_getColIndex(geoSet, 0, QStringLiteral("surface")), 0);

    EXPECT_FALSE(QFile::exists(upd)) << u8(g_shown.join(u'\n'));
    // Its type, columns and rows as the file holds them, with the new column; the time stamp of the save
    // aside.
    EXPECT_EQ(withoutSaveStamp(readFileBytes(data)).toStdString(),
              "TABLE = cadtext;\r\nTYPE = POINT;\r\nCOLUMN = cadlabel, \"\";\r\nCOLUMN = cadtextsize, \"\";\r\n"
              "COLUMN = cadrotate, \"\";\r\nCOLUMN = cadjustification, \"\";\r\nCOLUMN = surface, \"char(10)\";\r\n"
              "DATA = \"Schacht 12\", \"2.5\", \"90\", \"CB\", \"\";\r\nPOINT = 10, 20;\r\n");
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

// Two layers of one table in two files: each gets the column in its file, and the update file goes only
// when both have it.
TEST_F(AccountedSave, TheUpdateGivesEveryLayerOfItsTableTheColumn)
{
    TestDir folder;
    const QString north = folder.write(QStringLiteral("north.vxm"), roadsVxm(1));
    const QString south = folder.write(QStringLiteral("south/roads.vxm"), roadsVxm(2));
    const QString leg = folder.write(QStringLiteral("net.leg"), "layer = table=roads, datafile=north.vxm\r\n"
                                                                "layer = table=roads, datafile=south/roads.vxm\r\n");
    const QString upd = folder.write(QStringLiteral("net_updatedatastructure.upd"), kSurfaceUpdate);
    datasourceVxm_freeLineCache();
    geoLegendLoadLegFile(geoSet, leg, true, true, true);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);
    EXPECT_FALSE(QFile::exists(upd)) << u8(g_shown.join(u'\n'));
    for (const QString& file : {north, south})
        EXPECT_TRUE(readFileBytes(file).contains("COLUMN = surface")) << u8(file);
    EXPECT_GE(geoData_getColIndex(geoSet, 1, QStringLiteral("surface")), 0);

    // The second file offline: the first gets its column, the update file stays and names the second.
    const QString north2 = folder.write(QStringLiteral("north.vxm"), roadsVxm(1));
    ASSERT_TRUE(QFile::rename(south, south + QStringLiteral(".away")));
    folder.write(QStringLiteral("net_updatedatastructure.upd"), kSurfaceUpdate);
    g_shown.clear();
    datasourceVxm_freeLineCache();
    geoLegendLoadLegFile(geoSet, leg, true, true, true);
    EXPECT_TRUE(readFileBytes(north2).contains("COLUMN = surface"));
    EXPECT_TRUE(QFile::exists(upd));
    EXPECT_EQ(g_shown, QStringList{QStringLiteral("Datenstruktur aus '%1' nicht übernommen für: roads in '%2' (Datei '%2' "
                                                  "nicht gefunden); die Datei bleibt erhalten.")
                                       .arg(upd, geoSet.aLayers[1].dataFilename)});
}

// A legend read only in part (a read error in its lines, or its open failing once) lacks the layers of
// the lines not read: an update file naming their table stays, with the reason.
TEST_F(AccountedSave, AnUpdateFileStaysWhileTheLegendWasReadOnlyInPart)
{
    const QByteArray first = "layer = table=signs, datafile=signs.vxm\r\n";
    const struct {
        qint64 at;
        size_t layers;
        const char* reason; // %1: the legend
    } cases[] = {
        {qint64(first.size()) + 10, 1, "Zeile 2 der Legende '%1' kann nicht gelesen werden"},
        {platform_readFaultAtOpen, 0, "Legende '%1' kann nicht geöffnet werden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TestDir folder;
        folder.write(QStringLiteral("signs.vxm"), kSigns.mid(2));
        const QString roads = folder.write(QStringLiteral("roads.vxm"), roadsVxm(2));
        const QString leg = folder.write(QStringLiteral("net.leg"), first + "layer = table=roads, datafile=roads.vxm\r\n");
        const QString upd = folder.write(QStringLiteral("net_updatedatastructure.upd"), kSurfaceUpdate);
        g_shown.clear();
        {
            testfaults::ReadFault fault(QStringLiteral("net.leg"), c.at, 1);
            geoLegendLoadLegFile(geoSet, leg, true, true, true);
        }
        ASSERT_EQ(geoSet.aLayers.size(), c.layers);
        EXPECT_EQ(readFileBytes(upd), kSurfaceUpdate);
        EXPECT_EQ(readFileBytes(roads), roadsVxm(2));
        ASSERT_FALSE(g_shown.isEmpty());
        EXPECT_EQ(g_shown.last(), QStringLiteral("Datenstruktur aus '%1' nicht übernommen für: roads (%2); die Datei "
                                                 "bleibt erhalten.")
                                      .arg(upd, QString::fromUtf8(c.reason).arg(leg)));
        datasourceVxm_freeLineCache();
    }
}

// ---- the local file cache: the account vouches for the bytes the load read -----------------------

// The local file cache on, its root in a folder of the test's own, for the life of the object.
class CacheOn {
public:
    explicit CacheOn(const QString& root) { fileCacheLocal_setCacheFolder(root); }
    ~CacheOn() { fileCacheLocal_setCacheFolder(QString()); }
    CacheOn(const CacheOn&) = delete;
    CacheOn& operator=(const CacheOn&) = delete;
};

// The rows of the file's table "roads" as a load of the file itself gives them (the cache off), and
// whether it has the column "surface".
std::vector<std::string> roadRows(const QString& file, bool* hasSurface = nullptr)
{
    const QString root = fileCacheLocal_cacheFolder();
    fileCacheLocal_setCacheFolder(QString());
    TGeoSet set;
    geoData_initGeoSet(set);
    datasourceVxm_freeLineCache();
    if (file.endsWith(u".bdf"))
        datasourceBinary_loadLayer(set, -1, file);
    else
        datasourceVxm_loadLayer(set, -1, file);
    datasourceVxm_freeLineCache();
    fileCacheLocal_setCacheFolder(root);
    std::vector<std::string> rows;
    if (hasSurface)
        *hasSurface = false;
    if (set.aLayers.empty())
        return rows;
    for (int e = 0; e < set.aLayers[0].elementCount; ++e)
        rows.push_back(u8(geoData_getValue(set.aLayers[0].aElements[size_t(e)], 0)));
    if (hasSurface)
        *hasSurface = geoData_getColIndex(set, 0, QStringLiteral("surface")) >= 0;
    return rows;
}

// The row r2 of the roads as a colleague saved it: x2, the file's size kept.
QByteArray colleaguesRoads(const QByteArray& roads, bool binary)
{
    QByteArray colleague = roads;
    if (binary)
        colleague.replace(QByteArray("r\0" "2\0", 4), QByteArray("x\0" "2\0", 4));
    else
        colleague.replace("\"r2\"", "\"x2\"");
    return colleague;
}

// The cache holds a copy of a data file (this user's load or save made it), and a colleague saves the
// file within the same second, the size kept. A copy whose full-resolution time differs is copied
// anew: the legend's update writes the colleague's rows with the new column. A copy whose size and
// full time equal the file's (a share with coarse times, a tool that keeps the time) is taken, but the
// update does not write its stale rows over the colleague's: the file stays byte for byte, the update
// file stays, and the user is told.
TEST_F(AccountedSave, ACopyInTheCacheStaleWithinOneSecondNeverReplacesTheFile)
{
    struct Case {
        const char* name;
        bool binary;
        bool fullTimeKept; // else the same whole second, another fraction
    };
    const Case cases[] = {
        {"VXM, saved within the same second", false, false},
        {"VXM, saved keeping size and time", false, true},
        {"binary, saved within the same second", true, false},
        {"binary, saved keeping size and time", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir folder;
        CacheOn cache(folder.file(QStringLiteral("cache")));
        const QByteArray roads = c.binary ? roadsBdf(3) : roadsVxm(3);
        const QByteArray colleague = colleaguesRoads(roads, c.binary);
        ASSERT_NE(colleague, roads);
        const QByteArray dataName = c.binary ? "roads.bdf" : "roads.vxm";
        // The rows of the colleague's file, as a load reads them.
        const QString expected = folder.write(QStringLiteral("colleague/") + QString::fromLatin1(dataName), colleague);
        ASSERT_NE(roadRows(expected), roadRows(folder.write(QStringLiteral("loaded/") + QString::fromLatin1(dataName), roads)));
        const QString data = folder.write(QStringLiteral("share/") + QString::fromLatin1(dataName), roads);
        const QString leg = folder.write(QStringLiteral("share/net.leg"), "layer = table=roads, datafile=" + dataName + "\r\n");
        const QString upd = folder.write(QStringLiteral("share/net_updatedatastructure.upd"), kSurfaceUpdate);
        const QString copy = fileCacheLocal_getCachedFile(data);
        ASSERT_NE(copy, data);

        ASSERT_TRUE(testfaults::writeInPlaceKeepingTime(data, colleague));
        if (!c.fullTimeKept) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(data).constData(), &st), 0);
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            times[1].tv_nsec = st.st_mtim.tv_nsec > 0 ? st.st_mtim.tv_nsec - 1 : 1;
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(data).constData(), times, 0), 0);
        }
        g_shown.clear();
        datasourceVxm_freeLineCache();
        geoLegendLoadLegFile(geoSet, leg, true, true, true);
        bool surface = false;
        if (c.fullTimeKept) {
            EXPECT_EQ(readFileBytes(data), colleague);
            EXPECT_TRUE(QFile::exists(upd));
            EXPECT_TRUE(g_shown.contains(changedSinceTheLoad(data))) << u8(g_shown.join(u'\n'));
            // A save of the layer, which shows the stale rows, is refused the same way.
            g_shown.clear();
            EXPECT_FALSE(c.binary ? datasourceBinary_saveLayer(geoSet, 0, QString())
                                  : datasourceVxm_saveLayer(geoSet, 0, QString(), false));
            EXPECT_EQ(readFileBytes(data), colleague);
            EXPECT_EQ(g_shown, QStringList{changedSinceTheLoad(data)});
        } else {
            EXPECT_EQ(roadRows(data, &surface), roadRows(expected));
            EXPECT_TRUE(surface);
            EXPECT_FALSE(QFile::exists(upd));
            EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
        }
        geoData_clearGeoSet(geoSet);
    }
}

// A power cut while the cache made a copy leaves the copy without bytes, with the file's time. The copy
// is not taken for the file: the layer holds the file's rows, the legend's update writes them with the
// new column, a save of the layer writes its rows; an update file whose copy is so is applied, not
// deleted unapplied.
TEST_F(AccountedSave, AnEmptyCopyWithTheFilesTimeIsNeverTakenForTheFile)
{
    struct Case {
        const char* name;
        bool binary;
        bool emptyUpdateCopy; // else the data file's copy is empty
        bool save;            // a save of the layer; else the legend's update
    };
    const Case cases[] = {
        {"VXM, the update", false, false, false},       {"VXM, a save of the layer", false, false, true},
        {"binary, the update", true, false, false},     {"binary, a save of the layer", true, false, true},
        {"VXM, the update file's copy empty", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir folder;
        CacheOn cache(folder.file(QStringLiteral("cache")));
        const QByteArray roads = c.binary ? roadsBdf(3) : roadsVxm(3);
        const QByteArray dataName = c.binary ? "roads.bdf" : "roads.vxm";
        // The rows of the file, as a load reads them.
        const std::vector<std::string> rows = roadRows(folder.write(QStringLiteral("loaded/") + QString::fromLatin1(dataName), roads));
        ASSERT_EQ(rows.size(), 3u);
        const QString data = folder.write(QStringLiteral("share/") + QString::fromLatin1(dataName), roads);
        const QString leg = folder.write(QStringLiteral("share/net.leg"), "layer = table=roads, datafile=" + dataName + "\r\n");
        const QString upd = c.save ? QString() : folder.write(QStringLiteral("share/net_updatedatastructure.upd"), kSurfaceUpdate);
        const QString cut = c.emptyUpdateCopy ? upd : data;
        const QString copy = fileCacheLocal_getCachedFile(cut);
        ASSERT_NE(copy, cut);
        ASSERT_TRUE(QFile::resize(copy, 0));
        ASSERT_TRUE(testfaults::giveTimeOf(copy, cut));

        g_shown.clear();
        datasourceVxm_freeLineCache();
        geoLegendLoadLegFile(geoSet, leg, true, true, true);
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        EXPECT_EQ(geoSet.aLayers[0].elementCount, 3);
        bool surface = false;
        if (c.save) {
            EXPECT_TRUE(c.binary ? datasourceBinary_saveLayer(geoSet, 0, QString())
                                 : datasourceVxm_saveLayer(geoSet, 0, QString(), false));
            EXPECT_EQ(roadRows(data, &surface), rows);
        } else {
            EXPECT_EQ(roadRows(data, &surface), rows);
            EXPECT_TRUE(surface);
            EXPECT_FALSE(QFile::exists(upd));
        }
        EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
        geoData_clearGeoSet(geoSet);
    }
}

} // namespace
