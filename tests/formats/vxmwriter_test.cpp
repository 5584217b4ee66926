/*
 * Checks the VXM writer: the table lines from datasourceVxm_writeTable, layer and whole-set saves
 * read back through datasourceVxm_loadLayer, and replacing, appending or adding one table block in
 * a multi-table file. It also covers backup names, the developer log, and failed saves, where a
 * refused commit, a read-only target or a full disk must leave the file byte for byte as it was
 * and raise one user message. VxmWriterTest pins the clock to a ManualClock so the
 * lastsavetimestamp property can be predicted, routes user messages into g_userMessages, and frees
 * the VXM line cache around every test. readFrom gives a layer the table account a save needs
 * before it may replace that table's block in an existing file.
 */
#include "formats/datasourcebinary.h"
#include "formats/datasourcevxm.h"
#include "formats/datasourcegeojson.h"
#include "formats/formatfiles.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "geodata/geodata.h"
#include "geodata/geommultipart.h"
#include "platform/clock.h"
#include "platform/safefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Filled by the user message callback that SetUp installs and cleared at the start of every test.
std::vector<QString> g_userMessages;
void userMessageInto(const QString& text) { g_userMessages.push_back(text); }

class VxmWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The fixed clock makes every written time stamp equal to expectedStamp().
        platform_setClock(&clock);
        datasourceVxm_freeLineCache();
        g_userMessages.clear();
        debugMessage_setUserMessageCallback(userMessageInto);
    }
    // Clock, callbacks and the before-commit hook are process-wide, so each is reset here to keep
    // it from reaching later tests.
    void TearDown() override
    {
        platform_setClock(nullptr);
        debugMessage_setUserMessageCallback(nullptr);
        formatFiles_setBeforeCommitHook({});
        datasourceVxm_freeLineCache();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Truncates any earlier content so tests can reuse a name, and returns the full path.
    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path(name);
    }
    static QByteArray read(const QString& p)
    {
        QFile f(p);
        // An unopenable file yields "<missing>", which differs from every expected content,
        // including an empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static QStringList tableLines(TGeoSet& gs, int layer)
    {
        QStringList lines;
        // NaN for all four bounds writes the table without a clip window, as TableLines shows.
        // Lines arrive without line ends.
        datasourceVxm_writeTable(gs, layer, [&](const QString& l) { lines.append(l); }, NAN, NAN, NAN, NAN);
        return lines;
    }
    // The layer as if its table had been read from the file: it gets the account of that read, on which
    // a save may replace the table in the file.
    static void readFrom(TGeoSet& gs, int li, const QString& file)
    {
        datasourceVxm_takeTableAccount(gs.aLayers[size_t(li)], file);
    }
    // A layer built in memory: two columns, one line element of two parts and one deleted element.
    static int makeLayer(TGeoSet& gs, const QString& table)
    {
        const int li = geoData_addLayer(gs);
        TLayer& l = gs.aLayers[size_t(li)];
        l.tableName = table;
        l.graphicType = gtLine;
        geoData_addColumn(l, QStringLiteral("name"), QString());
        geoData_addColumn(l, QStringLiteral("kind"), QString());
        const int e = geoData_addElement(gs, li, false, 1);
        geoData_setValue(gs.aLayers[size_t(li)].aElements[size_t(e)], 0, QStringLiteral(" a "));
        geoData_setValue(gs.aLayers[size_t(li)].aElements[size_t(e)], 1, QStringLiteral("x,y;\"z\""));
        TPntArray pnts;
        geom_appendPoint(pnts, false, 0, 0);
        geom_appendPoint(pnts, false, 1e-6, 1.5e20);
        pnts.back().z = 12.5;
        geom_appendPoint(pnts, true, 3, 4);
        pnts.back().z = geoData_missingCoordinate;
        geoData_setElemPoints(gs, li, e, pnts, true);
        const int d = geoData_addElement(gs, li, false, 1);
        gs.aLayers[size_t(li)].aElements[size_t(d)].isDeleted = true;
        return li;
    }
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45))};
};

QString expectedStamp()
{
    // The clock's fixed time followed by '-' and the running program's file name, the form written
    // for lastsavetimestamp.
    QString program = fileFunc_extractFileName(QCoreApplication::applicationFilePath());
    return QStringLiteral("20240305.070809045-") + program;
}

TEST_F(VxmWriterTest, TableLines)
{
    TGeoSet gs;
    const int li = makeLayer(gs, QStringLiteral("roads"));
    const QStringList lines = tableLines(gs, li);
    // The columns have no types, so one COLUMNS line lists them. Blanks, comma, semicolon and
    // quotes in values become &# sequences, exponents are written with a capital E, and z appears
    // only where it is set.
    const QStringList expected = {
        QStringLiteral("TABLE = roads;"),
        QStringLiteral("TABPROPERTY = \"lastsavetimestamp\", \"") + expectedStamp() + QStringLiteral("\";"),
        QStringLiteral("TYPE = LINE;"),
        QStringLiteral("COLUMNS = name, kind;"),
        QStringLiteral("DATA = \"&#32;a&#32;\", \"x&#44;y&#59;&#34;z&#34;\";"),
        QStringLiteral("POINT = 0, 0;"),
        QStringLiteral("POINT = 1E-6, 1.5E20, 12.5;"),
        QStringLiteral("SUBGEOM = 1;"),
        QStringLiteral("POINT = 3, 4;"),
    };
    EXPECT_EQ(lines, expected);
    // With no properties of its own, the layer's slProperties stay empty although the stamp line
    // is written.
    EXPECT_TRUE(gs.aLayers[size_t(li)].slProperties.isEmpty());

    // Properties: all written, the time stamp among them and kept in memory; one typed column makes
    // every column a COLUMN line, meta information is written for all once one column has some.
    TLayer& l = gs.aLayers[size_t(li)];
    l.slProperties.setValue(QStringLiteral("owner"), QStringLiteral("a,b"));
    l.aColumns[1].colType = QStringLiteral("integer");
    geoData_addDomainValue(l.aColumns[1], QStringLiteral("1"), QStringLiteral("main"));
    l.aColumns[0].colMetaInfo = QStringLiteral("m");
    l.graphicType = 9;
    // The layer property comes first and the stamp follows it, a typed column makes each column a
    // COLUMN line with type and meta text, the domain value follows its column, and graphicType 9
    // is written as ATTR.
    const QStringList typed = tableLines(gs, li);
    ASSERT_GE(typed.size(), 8);
    EXPECT_EQ(typed[1], QStringLiteral("TABPROPERTY = \"owner\", \"a&#44;b\";"));
    EXPECT_EQ(typed[2], QStringLiteral("TABPROPERTY = \"lastsavetimestamp\", \"") + expectedStamp() + QStringLiteral("\";"));
    EXPECT_EQ(typed[3], QStringLiteral("TYPE = ATTR;"));
    EXPECT_EQ(typed[4], QStringLiteral("COLUMN = name, \"\", \"m\";"));
    EXPECT_EQ(typed[5], QStringLiteral("COLUMN = kind, \"integer\", \"\";"));
    EXPECT_EQ(typed[6], QStringLiteral("DOMAINLISTVALUE = \"1\", \"main\";"));
    EXPECT_EQ(l.slProperties.value(u"lastsavetimestamp"), expectedStamp());
}

TEST_F(VxmWriterTest, ClipRectangle)
{
    TGeoSet gs;
    const int li = makeLayer(gs, QStringLiteral("roads"));
    TLayer& l = gs.aLayers[size_t(li)];
    l.aElements[0].xl = 0;
    l.aElements[0].yl = 0;
    l.aElements[0].xh = 3;
    l.aElements[0].yh = 4;
    QStringList outside, inside;
    // The element's box, 0..3 by 0..4, misses the window 10..20, so the call returns 0 and writes
    // no DATA line.
    EXPECT_EQ(datasourceVxm_writeTable(gs, li, [&](const QString& s) { outside.append(s); }, 10, 10, 20, 20), 0);
    EXPECT_FALSE(outside.join(u'\n').contains(QStringLiteral("DATA")));
    // The window touches the box and the call returns 1, but the output lacks the far second
    // point's 1.5E20 coordinate.
    EXPECT_EQ(datasourceVxm_writeTable(gs, li, [&](const QString& s) { inside.append(s); }, -1, -1, 3, 4), 1);
    EXPECT_FALSE(inside.join(u'\n').contains(QStringLiteral("1.5E20")));
}

TEST_F(VxmWriterTest, WriteThenReadRoundTrip)
{
    TGeoSet gs;
    // Separators and quotes in the table name, column name, type, domain value and property must
    // survive a save and a load unchanged.
    const int li = makeLayer(gs, QStringLiteral("ro,ads"));
    TLayer& l = gs.aLayers[size_t(li)];
    l.aColumns[1].name = QStringLiteral("ki;nd \"q\"");
    l.aColumns[1].colType = QStringLiteral("char(2), x");
    geoData_addDomainValue(l.aColumns[1], QStringLiteral("a,b"), QStringLiteral("d;e"));
    l.slProperties.setValue(QStringLiteral("own,er"), QStringLiteral("v;1"));
    const QString file = path(QStringLiteral("round.vxm"));
    datasourceVxm_saveGeoSet(gs, file, false, NAN, NAN, NAN, NAN);
    // An empty message list means the save reported no failure.
    EXPECT_TRUE(g_userMessages.empty());

    TGeoSet back;
    datasourceVxm_loadLayer(back, -1, file);
    ASSERT_EQ(back.aLayers.size(), 1u);
    const TLayer& r = back.aLayers[0];
    EXPECT_EQ(r.tableName, l.tableName);
    EXPECT_EQ(r.graphicType, l.graphicType);
    EXPECT_EQ(r.slProperties.value(u"own,er"), QStringLiteral("v;1"));
    ASSERT_EQ(r.aColumns.size(), 2u);
    EXPECT_EQ(r.aColumns[1].name, l.aColumns[1].name);
    EXPECT_EQ(r.aColumns[1].colType, l.aColumns[1].colType);
    ASSERT_EQ(r.aColumns[1].aDomainValues.size(), 1u);
    EXPECT_EQ(r.aColumns[1].aDomainValues[0].value, QStringLiteral("a,b"));
    EXPECT_EQ(r.aColumns[1].aDomainValues[0].descr, QStringLiteral("d;e"));
    ASSERT_EQ(r.elementCount, 1);
    EXPECT_EQ(r.aElements[0].sColumnValues.text(), l.aElements[0].sColumnValues.text());
    ASSERT_EQ(r.aPoints.size(), 3u);
    // The missing z reads back as 0, and the third point reads back as a plain point in part 1,
    // from its SUBGEOM line.
    const TPnt expected[] = {{0, 0, 0, false, 0, 0}, {1e-6, 1.5e20, 12.5, false, 0, 0}, {3, 4, 0, false, 0, 1}};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(r.aPoints[i], expected[i]) << i;
}

// Three tables separated by blank lines, with CRLF ends. The middle table, roads, holds the old
// value the saves replace.
const QByteArray kThree =
    "TABLE = a;\r\nTYPE = POINT;\r\nCOLUMNS = x;\r\nDATA = \"a1\";\r\nPOINT = 1, 1;\r\n\r\n"
    "TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name, kind;\r\nDATA = \"old\";\r\n\r\n"
    "TABLE = c;\r\nTYPE = SHAPE;\r\nCOLUMNS = z;\r\nDATA = \"c1\";\r\nPOINT = 4, 4;\r\n";

// The file was never read in this run, so only its content tells that it holds other tables.
std::vector<QString> g_warnings;
// Keeps only messages of level 1 or lower, so the line-break warning is caught without other trace
// output.
void warningInto(const QString&, int level, const QString& text)
{
    if (level <= 1) g_warnings.push_back(text);
}

// A line break in a name cannot stand in a line: it becomes a blank, the names and values after it
// read back, and the trace says so.
TEST_F(VxmWriterTest, LineBreaksInNamesBecomeBlanksAndTheRestReadsBack)
{
    // GeoJSON keys with escaped line breaks.
    const QString json = write(QStringLiteral("k.geojson"),
                               "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
                               "{\"first\\r\\nkey\":\"a\",\"second\\nkey\":\"b\",\"third\":\"c\"},"
                               "\"geometry\":{\"type\":\"Point\",\"coordinates\":[1,2]}}]}");
    TGeoSet gs;
    // The GeoJSON reader keeps the escaped CR LF and LF inside the first two keys.
    datasourceGeojson_loadLayer(gs, -1, json);
    ASSERT_EQ(gs.aLayers.size(), 1u);
    TLayer& l = gs.aLayers[0];
    ASSERT_EQ(l.aColumns.size(), 3u);
    ASSERT_EQ(l.aColumns[0].name, QStringLiteral("first\r\nkey"));
    l.tableName = QStringLiteral("t\nable");
    l.slProperties.setValue(QStringLiteral("own\ner"), QStringLiteral("x\ny"));
    l.aColumns[2].colType = QStringLiteral("char\r(5)");
    geoData_addDomainValue(l.aColumns[2], QStringLiteral("c"), QStringLiteral("see\nalso"));

    g_warnings.clear();
    debugMessage_setMessageCallback(warningInto);
    const QString file = path(QStringLiteral("k.vxm"));
    datasourceVxm_saveGeoSet(gs, file, false, NAN, NAN, NAN, NAN);
    debugMessage_setMessageCallback(nullptr);
    EXPECT_EQ(g_warnings, std::vector<QString>{QStringLiteral("Warning: table \"t able\": line breaks in 6 names "
                                                              "(table, property, column, type or domain value) "
                                                              "written as blanks.")});

    TGeoSet back;
    datasourceVxm_loadLayer(back, -1, file);
    ASSERT_EQ(back.aLayers.size(), 1u);
    const TLayer& b = back.aLayers[0];
    EXPECT_EQ(b.tableName, QStringLiteral("t able"));
    EXPECT_EQ(b.slProperties.value(QStringLiteral("own er")), QStringLiteral("x\ny"));
    ASSERT_EQ(b.aColumns.size(), 3u);
    EXPECT_EQ(b.aColumns[0].name, QStringLiteral("first key"));
    EXPECT_EQ(b.aColumns[1].name, QStringLiteral("second key"));
    EXPECT_EQ(b.aColumns[2].name, QStringLiteral("third"));
    // The single CR inside the type also becomes one blank.
    EXPECT_EQ(b.aColumns[2].colType, QStringLiteral("char (5)"));
    ASSERT_EQ(b.aColumns[2].aDomainValues.size(), 1u);
    EXPECT_EQ(b.aColumns[2].aDomainValues[0].descr, QStringLiteral("see also"));
    ASSERT_EQ(b.elementCount, 1);
    // Reading a, b and c in order shows that no break shifted the columns against the values.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(geoData_getValue(b.aElements[0], c), QString(QChar(u'a' + c)));
    EXPECT_EQ(b.aPoints.size(), 1u);

    // Untyped columns go on one COLUMNS line, which a break would cut just the same.
    l.aColumns[2].colType.clear();
    l.aColumns[2].aDomainValues.clear();
    datasourceVxm_saveGeoSet(gs, file, false, NAN, NAN, NAN, NAN);
    TGeoSet plain;
    datasourceVxm_loadLayer(plain, -1, file);
    ASSERT_EQ(plain.aLayers.size(), 1u);
    ASSERT_EQ(plain.aLayers[0].aColumns.size(), 3u);
    EXPECT_EQ(plain.aLayers[0].aColumns[1].name, QStringLiteral("second key"));
    EXPECT_EQ(geoData_getValue(plain.aLayers[0].aElements[0], 2), QStringLiteral("c"));
}

// An empty path saves into the layer's dataFilename. Only the roads block is replaced: the bytes
// before it and everything from table c on stay as they were, and the new block ends with one
// blank line before TABLE = c.
TEST_F(VxmWriterTest, SavingOneTableOfAMultiTableFileReplacesOnlyItsBlock)
{
    const QString file = write(QStringLiteral("three.vxm"), kThree);
    TGeoSet gs;
    const int li = makeLayer(gs, QStringLiteral("roads"));
    gs.aLayers[size_t(li)].dataFilename = file;
    readFrom(gs, li, file);
    ASSERT_TRUE(datasourceVxm_saveLayer(gs, li, QString(), false));
    const QByteArray after = read(file);
    const qsizetype roadsAt = kThree.indexOf("TABLE = roads;");
    const qsizetype cAt = kThree.indexOf("TABLE = c;");
    EXPECT_TRUE(after.startsWith(kThree.left(roadsAt)));
    EXPECT_TRUE(after.endsWith(kThree.mid(cAt)));
    EXPECT_TRUE(after.contains("DATA = \"&#32;a&#32;\""));
    EXPECT_FALSE(after.contains("\"old\""));
    EXPECT_TRUE(after.contains("SUBGEOM = 1;\r\nPOINT = 3, 4;\r\n\r\nTABLE = c;"));

    // The last block of a file is followed by two empty lines.
    const int lc = makeLayer(gs, QStringLiteral("C"));
    gs.aLayers[size_t(lc)].dataFilename = file;
    readFrom(gs, lc, file);
    ASSERT_TRUE(datasourceVxm_saveLayer(gs, lc, QString(), false));
    const QByteArray last = read(file);
    EXPECT_TRUE(last.startsWith(after.left(after.indexOf("TABLE = c;"))));
    // As the last block, it is followed by two empty lines, which gives three CRLF after its final
    // point.
    EXPECT_TRUE(last.endsWith("POINT = 3, 4;\r\n\r\n\r\n"));
    EXPECT_FALSE(last.contains("\"c1\""));
    EXPECT_TRUE(g_userMessages.empty());
}

TEST_F(VxmWriterTest, SavingATableTheFileLacksAppendsIt)
{
    const QString file = write(QStringLiteral("three.vxm"), kThree);
    TGeoSet gs;
    const int li = makeLayer(gs, QStringLiteral("new"));
    readFrom(gs, li, file);
    // The file has no table "new", so the old bytes stay as a prefix, the block is appended, and
    // loading gives four layers.
    ASSERT_TRUE(datasourceVxm_saveLayer(gs, li, file, false));
    const QByteArray after = read(file);
    EXPECT_TRUE(after.startsWith(kThree));
    TGeoSet back;
    datasourceVxm_loadLayer(back, -1, file);
    ASSERT_EQ(back.aLayers.size(), 4u);
    EXPECT_EQ(back.aLayers[3].tableName, QStringLiteral("new"));
    EXPECT_EQ(back.aLayers[3].elementCount, 1);
}

TEST_F(VxmWriterTest, SingleTableFileIsRewritten)
{
    const QString file = write(QStringLiteral("one.vxm"), "TABLE = roads;\r\nCOLUMNS = a;\r\nDATA = \"old\";\r\n");
    TGeoSet gs;
    const int li = makeLayer(gs, QStringLiteral("roads"));
    readFrom(gs, li, file);
    ASSERT_TRUE(datasourceVxm_saveLayer(gs, li, file, false));
    // With one table in the file, the whole file becomes the writeTable lines joined by CRLF with
    // a final CRLF. The fixed clock makes the stamp equal in both.
    QStringList lines = tableLines(gs, li);
    EXPECT_EQ(QString::fromLatin1(read(file)), lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

TEST_F(VxmWriterTest, Append)
{
    TGeoSet gs;
    const int li = makeLayer(gs, QStringLiteral("roads"));
    const QString file = path(QStringLiteral("app.vxm"));
    // Appending to a file that does not exist yet creates it with the block alone.
    ASSERT_TRUE(datasourceVxm_saveLayer(gs, li, file, true));
    const QByteArray first = read(file);
    EXPECT_TRUE(first.startsWith("TABLE = roads;\r\n"));
    ASSERT_TRUE(datasourceVxm_saveLayer(gs, li, file, true));
    // A second append adds two CRLF and then the same block again.
    EXPECT_EQ(read(file), first + "\r\n\r\n" + first);
}

TEST_F(VxmWriterTest, FailedWriteKeepsTheOriginalAndReports)
{
    const QString file = write(QStringLiteral("three.vxm"), kThree);
    // Every commit is refused, so the save cannot replace the file.
    formatFiles_setBeforeCommitHook([](const QString&) { return false; });
    TGeoSet gs;
    const int li = makeLayer(gs, QStringLiteral("roads"));
    readFrom(gs, li, file);
    EXPECT_FALSE(datasourceVxm_saveLayer(gs, li, file, false));
    EXPECT_EQ(read(file), kThree);
    // The reason is the one the failed replacement gives.
    const QString why = QStringLiteral("Cannot write file \"%1\". %2").arg(file, platform_errnoText(EIO));
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], QStringLiteral("Datei '%1' kann nicht gespeichert werden: %2").arg(file, why));
    datasourceVxm_loadLayer(gs, -1, file); // the whole set is saved over the file its load read whole
    datasourceVxm_saveGeoSet(gs, file, false, NAN, NAN, NAN, NAN);
    EXPECT_EQ(read(file), kThree);
    ASSERT_EQ(g_userMessages.size(), 2u);
    // The whole-set save words its message like the layer save but uses double quotes around the
    // name.
    EXPECT_EQ(g_userMessages[1], QStringLiteral("Datei \"%1\" kann nicht gespeichert werden: %2").arg(file, why));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("three.vxm")});

    // A missing own data file is reported and nothing is written.
    gs.aLayers[size_t(li)].dataFilename = path(QStringLiteral("gone.vxm"));
    // A dataFilename that does not exist is refused and reported without creating the file.
    EXPECT_FALSE(datasourceVxm_saveLayer(gs, li, QString(), false));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("gone.vxm"))));
    EXPECT_EQ(g_userMessages.size(), 3u);
}

// A file the user protected (no write permission for its owner) is refused by every save, whoever
// runs it (root too), and stays as it was.
TEST_F(VxmWriterTest, ReadOnlyTargetIsRefusedKeptAndReported)
{
    struct Case {
        const char* name;
        std::function<bool(TGeoSet&, int, const QString&)> save;
        const char* quote;
    };
    // The whole-set lambda always returns false because saveGeoSet returns nothing. That case is
    // judged by the file and the messages alone.
    const Case cases[] = {
        {"rewrite", [](TGeoSet& gs, int li, const QString& f) { return datasourceVxm_saveLayer(gs, li, f, false); }, "'"},
        {"append", [](TGeoSet& gs, int li, const QString& f) { return datasourceVxm_saveLayer(gs, li, f, true); }, "'"},
        {"own data file",
         [](TGeoSet& gs, int li, const QString& f) {
             gs.aLayers[size_t(li)].dataFilename = f;
             return datasourceVxm_saveLayer(gs, li, QString(), false);
         },
         "'"},
        {"whole set",
         [](TGeoSet& gs, int, const QString& f) {
             datasourceVxm_saveGeoSet(gs, f, false, NAN, NAN, NAN, NAN);
             return false;
         },
         "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_userMessages.clear();
        // Each saver meets both a multi-table file and a single-table file, so two equal messages
        // are expected.
        for (const QByteArray& before : {QByteArray(kThree), QByteArray("TABLE = roads;\r\n")}) {
            const QString file = write(QStringLiteral("locked.vxm"), before);
            // Mode 0444 gives no write permission to anyone, including the owner.
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
            TGeoSet gs;
            const int li = makeLayer(gs, QStringLiteral("roads"));
            // Loaded from the file: the table, and every table for the save of the whole set.
            readFrom(gs, li, file);
            datasourceVxm_loadLayer(gs, -1, file);
            EXPECT_FALSE(c.save(gs, li, file));
            EXPECT_EQ(read(file), before);
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
            // A refused save must not change the permissions either.
            EXPECT_EQ(st.st_mode & 0777, 0444u);
            // Write permission is given back so the next write() can truncate the file.
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        }
        const QString text = QStringLiteral("Datei %1%2%1 kann nicht gespeichert werden: \"%2\" is read-only")
                                 .arg(QString::fromLatin1(c.quote), path(QStringLiteral("locked.vxm")));
        EXPECT_EQ(g_userMessages, (std::vector<QString>{text, text}));
        // No temporary file may remain beside the locked one.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("locked.vxm")});
    }
}

// A save that meets a full disk keeps the file as it was and tells the user why, for each saver of
// a format file: a layer into its VXM file, a whole geo set, a layer into its binary layer file.
TEST_F(VxmWriterTest, ASaveOnAFullDiskKeepsTheFileAndSaysWhy)
{
    struct Case {
        const char* name;
        const char* fileName;
        std::function<bool(TGeoSet&, int, const QString&)> save;
        const char* quote;
    };
    const Case cases[] = {
        {"VXM layer", "full.vxm",
         [](TGeoSet& gs, int li, const QString& f) { return datasourceVxm_saveLayer(gs, li, f, false); }, "'"},
        {"VXM layer into its own file", "full.vxm",
         [](TGeoSet& gs, int li, const QString& f) {
             gs.aLayers[size_t(li)].dataFilename = f;
             return datasourceVxm_saveLayer(gs, li, QString(), false);
         },
         "'"},
        {"whole set", "full.vxm",
         [](TGeoSet& gs, int, const QString& f) {
             datasourceVxm_saveGeoSet(gs, f, false, NAN, NAN, NAN, NAN);
             return false;
         },
         "\""},
        {"binary layer", "full.bdf",
         [](TGeoSet& gs, int li, const QString& f) { return datasourceBinary_saveLayer(gs, li, f); }, "'"},
    };
    // The full disk is injected at the write step and then at the sync step of the replacement,
    // for each saver.
    for (const char* step : {"write", "sync"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + step);
            g_userMessages.clear();
            TGeoSet gs;
            const int li = makeLayer(gs, QStringLiteral("roads"));
            // The file as a load read it: a VXM file with its tables loaded, or the binary layer file
            // the layer was saved as before.
            QString file = path(QString::fromLatin1(c.fileName));
            if (QString::fromLatin1(c.fileName).endsWith(u".bdf")) {
                // The binary case first saves once, so a file exists to be kept.
                ASSERT_TRUE(datasourceBinary_saveLayer(gs, li, file));
            } else {
                file = write(QString::fromLatin1(c.fileName), "TABLE = roads;\r\nTYPE = LINE;\r\n\r\n");
                readFrom(gs, li, file);
                datasourceVxm_loadLayer(gs, -1, file);
            }
            const QByteArray before = read(file);
            platform_setReplaceStepHook(
                [step](const char* at, const QString&) { return std::strcmp(at, step) == 0 ? ENOSPC : 0; });
            EXPECT_FALSE(c.save(gs, li, file));
            platform_setReplaceStepHook({});
            EXPECT_EQ(read(file), before);
            EXPECT_EQ(g_userMessages,
                      std::vector<QString>{
                          QStringLiteral("Datei %1%2%1 kann nicht gespeichert werden: Cannot write file "
                                         "\"%2\". %3")
                              .arg(QString::fromLatin1(c.quote), file, platform_errnoText(ENOSPC))});
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                      QStringList{QString::fromLatin1(c.fileName)});
            // Removed so each case creates its own file.
            QFile::remove(file);
        }
    }
}

TEST_F(VxmWriterTest, BackupNames)
{
    // A file that does not exist gets no backup and an empty name.
    EXPECT_TRUE(datasourceVxm_makeBackup(path(QStringLiteral("data.vxm"))).isEmpty());
    write(QStringLiteral("data.vxm"), "TABLE = t;\r\n");
    write(QStringLiteral("data.bak"), "x");
    write(QStringLiteral("data.bak1"), "y");
    // data.bak and data.bak1 are taken, so the copy goes to data.bak2 and holds the file's
    // content.
    const QString backup = datasourceVxm_makeBackup(path(QStringLiteral("data.vxm")));
    EXPECT_EQ(backup, path(QStringLiteral("data.bak2")));
    EXPECT_EQ(read(backup), QByteArray("TABLE = t;\r\n"));
}

TEST_F(VxmWriterTest, DeveloperModeLogsAndBacksUp)
{
    const QString file = write(QStringLiteral("dev.vxm"), kThree);
    QFile::remove(datasourceVxm_saveLogFileName());
    TGeoSet gs;
    const int li = makeLayer(gs, QStringLiteral("roads"));
    gs.aLayers[size_t(li)].dataFilename = file;
    readFrom(gs, li, file);
    datasourceVxm_developerMode = true;
    // The flag is reset before the ASSERT, so a failed save still leaves it off.
    const bool saved = datasourceVxm_saveLayer(gs, li, QString(), false);
    datasourceVxm_developerMode = false;
    ASSERT_TRUE(saved);
    EXPECT_EQ(read(path(QStringLiteral("dev.bak"))), kThree);
    const QByteArray log = read(datasourceVxm_saveLogFileName());
    // elems=2 counts the deleted element as well.
    EXPECT_TRUE(log.startsWith("Save vxm data: table=\"roads\" elems=2 file=\"" + file.toLocal8Bit() + "\"\r\n"));
    EXPECT_TRUE(log.contains("  backup file: " + path(QStringLiteral("dev.bak")).toLocal8Bit() + "\r\n"));
    EXPECT_TRUE(log.contains("  table to replace ends in line 11\r\n"));
    QFile::remove(datasourceVxm_saveLogFileName());
}

}  // namespace
