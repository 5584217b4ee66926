/*
 * Tests the binary layer format: loading through datasourceBinary_loadLayer, saving through
 * datasourceBinary_saveLayer, the block and string primitives, and the catalogue lookup and load
 * through datasourceDbf_*. Bytes assembles little-endian values by hand, and block and file wrap
 * them into table blocks and a versioned file. Loads can thus be checked against known bytes, and
 * the writer's output against the same bytes. BinaryTest routes user messages into g_userMessages,
 * resets the commit hook after each test and builds layers in memory with makeLayer; readFrom
 * gives a layer the file account a save needs before it may replace a file. Damaged, cut and
 * oversized inputs check that a load names the first bad byte, keeps what it read and leaves the
 * layers consistent.
 */
#include "formats/datasourcebinary.h"
#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "platform/safefile.h"
#include "tests/support/testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <string>
#include <vector>

using testtext::u8;

namespace {

// Builds the bytes of a binary layer file by hand, independently of the writer.
class Bytes {
public:
    // Appends v as four little-endian bytes. Each appender returns *this so calls chain in file
    // order.
    Bytes& i32(qint32 v)
    {
        char b[4];
        qToLittleEndian<qint32>(v, b);
        m_data.append(b, 4);
        return *this;
    }
    Bytes& f64(double v)
    {
        char b[8];
        qToLittleEndian<double>(v, b);
        m_data.append(b, 8);
        return *this;
    }
    // A single byte, used for the arc flag.
    Bytes& u8(quint8 v)
    {
        m_data.append(char(v));
        return *this;
    }
    Bytes& zeros(int n)
    {
        m_data.append(QByteArray(n, '\0'));
        return *this;
    }
    // Appends each UTF-16 code unit as two little-endian bytes, with no length and no terminator;
    // str adds the length.
    Bytes& utf16(const QString& s)
    {
        for (QChar c : s) {
            char b[2];
            qToLittleEndian<quint16>(c.unicode(), b);
            m_data.append(b, 2);
        }
        return *this;
    }
    // A length-prefixed string: the unit count as i32, then 2 bytes per unit. "roads" therefore
    // takes 4 + 10 = 14 bytes.
    Bytes& str(const QString& s) { return i32(qint32(s.size())).utf16(s); }
    // A 40-byte point record: x, y and z as doubles (24 bytes), the arc flag (1), 3 zero bytes,
    // the element index and sequence index (8), then 4 zero bytes.
    Bytes& point(double x, double y, double z, bool arc, qint32 elem, qint32 seq)
    {
        f64(x).f64(y).f64(z).u8(arc ? 1 : 0).zeros(3).i32(elem).i32(seq).zeros(4);
        return *this;
    }
    Bytes& raw(const QByteArray& b)
    {
        m_data.append(b);
        return *this;
    }
    qsizetype size() const { return m_data.size(); }
    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

// Point fields in the order Bytes::point writes them; elem is the element index the point claims.
struct PointSpec {
    double x, y, z;
    bool arc;
    int elem;
    int seq;
};

// One table block, its length filled in from its content.
QByteArray block(const QString& table, int graphicType, const QStringList& columns, int elementCount,
                 const QString& text, const std::vector<PointSpec>& points)
{
    // Body layout: table name, graphic type, column count and column strings, element count, all
    // values as one length-prefixed UTF-16 text, then the point count and the point records.
    Bytes body;
    body.str(table).i32(graphicType).i32(qint32(columns.size()));
    for (const QString& c : columns)
        body.str(c);
    body.i32(elementCount).i32(qint32(text.size())).utf16(text).i32(qint32(points.size()));
    for (const PointSpec& p : points)
        body.point(p.x, p.y, p.z, p.arc, p.elem, p.seq);
    // The leading length counts itself, so a 160-byte body gives 164, which is also the block's
    // total size.
    return Bytes().i32(qint32(body.size() + 4)).raw(body.data()).data();
}

// The version string "V0000001" takes 4 + 16 = 20 bytes, which is why offsets in later tests add
// 20. The blocks follow back to back, then an i32 0 after the last one.
QByteArray file(const std::vector<QByteArray>& blocks)
{
    Bytes b;
    b.str(QStringLiteral("V0000001"));
    for (const QByteArray& bl : blocks)
        b.raw(bl);
    b.i32(0);
    return b.data();
}

// The two-element "roads" block: "a#" with two points, "b#" without.
QByteArray roadsBlock()
{
    // Graphic type 2 loads as gtLine. The values are separated by CRLF in the text, and both
    // points carry element 0, so b has no geometry. Size: 14 + 4 + 4 + 30 + 4 + 20 + 4 + 80 = 160
    // bytes of body, 164 with the length.
    return block(QStringLiteral("roads"), 2, {QStringLiteral("name;char(20)")}, 2, QStringLiteral("a#\r\nb#\r\n"),
                 {{0, 0, 0, false, 0, 0}, {10, 0, 0, false, 0, 0}});
}

// The raw sColumnValues of each counted element, in order.
std::vector<std::string> values(const TLayer& layer)
{
    std::vector<std::string> out;
    for (int i = 0; i < layer.elementCount; ++i)
        out.push_back(u8(layer.aElements[size_t(i)].sColumnValues));
    return out;
}

// Collects what debugMessage shows the user. SetUp clears it and installs userMessageInto, and
// TearDown removes the callback.
std::vector<QString> g_userMessages;
void userMessageInto(const QString& text) { g_userMessages.push_back(text); }

class BinaryTest : public testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(geoSet);
        g_userMessages.clear();
        debugMessage_setUserMessageCallback(userMessageInto);
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        // Resets the before-commit hook, so a test that makes commits fail cannot affect the next
        // test.
        formatFiles_setBeforeCommitHook({});
    }

    QString write(const QString& name, const QByteArray& bytes) { return dir.write(name, bytes); }

    // The layer as if its table had been read from the file: it gets the account of that read, on which
    // a save may replace the file.
    void readFrom(int li, const QString& path)
    {
        // Loads only this table from path into a scratch set and copies its account. The loaded
        // elements are thrown away, so the layer keeps its in-memory content.
        TGeoSet read;
        geoData_initGeoSet(read);
        const int r = geoData_addLayer(read);
        read.aLayers[size_t(r)].tableName = geoSet.aLayers[size_t(li)].tableName;
        read.aLayers[size_t(r)].dataFilename = path;
        datasourceBinary_loadLayer(read, r, QString());
        geoSet.aLayers[size_t(li)].fileAccount = read.aLayers[size_t(r)].fileAccount;
    }

    // A layer of 3 elements (one of two parts with an arc) and 10 points, built in memory.
    int makeLayer(const QString& table, bool withDeleted = false, bool withEditState = false)
    {
        const int li = geoData_addLayer(geoSet);
        TLayer& l = geoSet.aLayers[size_t(li)];
        l.tableName = table;
        l.layerName = table;
        l.graphicType = gtLine;
        geoData_addColumn(l, QStringLiteral("name"), QStringLiteral("char(20)"));
        geoData_addColumn(l, QStringLiteral("kind"), QStringLiteral("integer"));
        if (withEditState) geoData_addColumn(l, QStringLiteral("lasteditstate"), QStringLiteral("integer"));
        // Element 0 has two parts (seqIndex 0 and 1), an arc point and z values 1 to 5. Elements 1
        // and 2 add 2 and 3 points, 10 points in all.
        const std::vector<std::vector<TPnt>> geoms = {
            {{0, 0, 1, false, 0, 0}, {5, 5, 2, true, 0, 0}, {10, 0, 3, false, 0, 0}, {20, 0, 4, false, 0, 1},
             {30, 5, 5, false, 0, 1}},
            {{100, 100, 0, false, 0, 0}, {110, 100, 0, false, 0, 0}},
            {{7, 7, 0, false, 0, 0}, {8, 8, 0, false, 0, 0}, {9, 9, 0, false, 0, 0}},
        };
        // Each column value ends with '#'. The first value holds an escaped '#' (&035), and the
        // third has an empty name.
        const QStringList texts = {QStringLiteral("Main&035x#1#"), QStringLiteral("Side#2#"), QStringLiteral("#3#")};
        for (int e = 0; e < 3; ++e) {
            const int ei = geoData_addElement(geoSet, li, false, 10);
            geoSet.aLayers[size_t(li)].aElements[size_t(ei)].sColumnValues = texts[e];
            TPntArray pts = geoms[size_t(e)];
            geoData_setElemPoints(geoSet, li, ei, pts, true);
        }
        // The optional deleted element adds 2 points, and a third value field when the edit-state
        // column exists.
        if (withDeleted) {
            const int ei = geoData_addElement(geoSet, li, false, 10);
            TPntArray pts = {{50, 50, 0, false, 0, 0}, {60, 60, 0, false, 0, 0}};
            geoData_setElemPoints(geoSet, li, ei, pts, true);
            TElement& e = geoSet.aLayers[size_t(li)].aElements[size_t(ei)];
            e.sColumnValues = withEditState ? QStringLiteral("gone#9#4#") : QStringLiteral("gone#9#");
            e.isDeleted = true;
        }
        return li;
    }

    TestDir dir;
    TGeoSet geoSet;
};

TEST_F(BinaryTest, HandBuiltFileGivesTheLayer)
{
    const QByteArray bl = roadsBlock();
    // The block's size is checked first, so a change to Bytes or block shows up here and not as a
    // wrong load.
    ASSERT_EQ(bl.size(), 164);
    const QString path = write(QStringLiteral("roads.bdf"), file({bl}));
    datasourceBinary_loadLayer(geoSet, -1, path);

    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& l = geoSet.aLayers[0];
    EXPECT_EQ(u8(l.layerName), "roads");
    EXPECT_EQ(u8(l.tableName), "roads");
    EXPECT_EQ(l.dataFilename, path);
    EXPECT_EQ(l.graphicType, gtLine);
    ASSERT_EQ(l.aColumns.size(), 1u);
    EXPECT_EQ(u8(l.aColumns[0].name), "name");
    EXPECT_EQ(u8(l.aColumns[0].colType), "char(20)");
    EXPECT_EQ(values(l), (std::vector<std::string>{"a#", "b#"}));
    EXPECT_EQ(l.aElements[0].startPointIndex, 0);
    EXPECT_EQ(l.aElements[0].endPointIndex, 1);
    // Element b has no points, so its range is -1..-1.
    EXPECT_EQ(l.aElements[1].startPointIndex, -1);
    EXPECT_EQ(l.aElements[1].endPointIndex, -1);
    EXPECT_EQ(l.pointCount, 2);
    ASSERT_GE(l.aPoints.size(), 2u);
    EXPECT_EQ(l.aPoints[1], (TPnt{10, 0, 0, false, 0, 0}));
    // A single-block file loads writable and raises no user message.
    EXPECT_FALSE(l.isReadOnlyData);
    EXPECT_FALSE(l.isReadOnlyUserSet);
    EXPECT_FALSE(l.isInvalidData);
    EXPECT_TRUE(g_userMessages.empty());
}

TEST_F(BinaryTest, WriterGivesTheHandBuiltBytes)
{
    const int li = geoData_addLayer(geoSet);
    TLayer& l = geoSet.aLayers[size_t(li)];
    l.tableName = QStringLiteral("roads");
    l.graphicType = gtLine;
    geoData_addColumn(l, QStringLiteral("name"), QStringLiteral("char(20)"));
    geoData_addElement(geoSet, li, false, 1);
    geoData_addElement(geoSet, li, false, 1);
    l.aElements[0].sColumnValues = QStringLiteral("a#");
    l.aElements[1].sColumnValues = QStringLiteral("b#");
    TPntArray pts = {{0, 0, 0, false, 0, 0}, {10, 0, 0, false, 0, 0}};
    geoData_setElemPoints(geoSet, li, 0, pts, true);

    const QString path = dir.file(QStringLiteral("out.bdf"));
    ASSERT_TRUE(datasourceBinary_saveLayer(geoSet, li, path));
    // The writer must produce exactly the hand-built bytes for the same layer, which pins the
    // format from both sides.
    EXPECT_EQ(readFileBytes(path), file({roadsBlock()}));
}

TEST_F(BinaryTest, RoundTripKeepsColumnsValuesPointsPartsAndArcs)
{
    const int li = makeLayer(QStringLiteral("roads"));
    const QString path = dir.file(QStringLiteral("roads.bdf"));
    ASSERT_TRUE(datasourceBinary_saveLayer(geoSet, li, path));

    TGeoSet back;
    geoData_initGeoSet(back);
    datasourceBinary_loadLayer(back, -1, path);
    ASSERT_EQ(back.aLayers.size(), 1u);
    const TLayer& a = geoSet.aLayers[size_t(li)];
    const TLayer& b = back.aLayers[0];
    EXPECT_EQ(b.graphicType, gtLine);
    ASSERT_EQ(b.aColumns.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(b.aColumns[c].name, a.aColumns[c].name);
        EXPECT_EQ(b.aColumns[c].colType, a.aColumns[c].colType);
    }
    EXPECT_EQ(values(b), (std::vector<std::string>{"Main&035x#1#", "Side#2#", "#3#"}));
    EXPECT_EQ(b.pointCount, 10);
    for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(e);
        // A save followed by a load must keep each element's points as geoData_getElemPoints
        // returns them, including the arc flag, the second part's seqIndex and z.
        EXPECT_EQ(geoData_getElemPoints(back, 0, e), geoData_getElemPoints(geoSet, li, e));
    }
    const TPntArray first = geoData_getElemPoints(back, 0, 0);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(first[1].isArcPnt);
    EXPECT_EQ(first[3].seqIndex, 1);
    EXPECT_DOUBLE_EQ(first[4].z, 5);
}

TEST_F(BinaryTest, DeletedElementsAreDroppedUnlessTheLayerKeepsAnEditState)
{
    struct Case {
        const char* name;
        bool withEditState;
        std::vector<std::string> expected;
        int points;
    };
    // Without lasteditstate, the deleted element is left out of the file and of the layer in
    // memory (3 values, 10 points). With that column, it is kept (4 values, 12 points).
    const std::vector<Case> cases = {
        {"no edit state", false, {"Main&035x#1#", "Side#2#", "#3#"}, 10},
        {"edit state", true, {"Main&035x#1#", "Side#2#", "#3#", "gone#9#4#"}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty geo set, so makeLayer gives the same index and counts
        // every time.
        geoData_clearGeoSet(geoSet);
        const int li = makeLayer(QStringLiteral("t"), true, c.withEditState);
        const QString path = dir.file(QString::fromLatin1(c.name) + QStringLiteral(".bdf"));
        ASSERT_TRUE(datasourceBinary_saveLayer(geoSet, li, path));
        // The layer in memory is compacted the same way.
        EXPECT_EQ(values(geoSet.aLayers[size_t(li)]), c.expected);

        TGeoSet back;
        geoData_initGeoSet(back);
        datasourceBinary_loadLayer(back, -1, path);
        ASSERT_EQ(back.aLayers.size(), 1u);
        EXPECT_EQ(values(back.aLayers[0]), c.expected);
        EXPECT_EQ(back.aLayers[0].pointCount, c.points);
    }
}

TEST_F(BinaryTest, LineBreaksInValuesAreWrittenAsBlanks)
{
    const int li = makeLayer(QStringLiteral("t"));
    // "\r\n" must come back as two blanks and a lone "\r" as one, so each value keeps its length.
    // The save traces a note naming line breaks.
    geoSet.aLayers[size_t(li)].aElements[1].sColumnValues = QStringLiteral("two\r\nlines#x\ry#");
    const QString path = dir.file(QStringLiteral("t.bdf"));
    TraceRecorder trace;
    ASSERT_TRUE(datasourceBinary_saveLayer(geoSet, li, path));
    EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceBinary_traceModule), QStringLiteral("line breaks")));

    TGeoSet back;
    geoData_initGeoSet(back);
    datasourceBinary_loadLayer(back, -1, path);
    ASSERT_EQ(back.aLayers.size(), 1u);
    EXPECT_EQ(values(back.aLayers[0]), (std::vector<std::string>{"Main&035x#1#", "two  lines#x y#", "#3#"}));
    EXPECT_EQ(geoData_getElemPoints(back, 0, 2).size(), 3u);
}

TEST_F(BinaryTest, EveryLayerOfAMultiBlockFileIsReadOnly)
{
    const QByteArray rivers =
        block(QStringLiteral("rivers"), 2, {QStringLiteral("n;")}, 1, QStringLiteral("r#\r\n"), {{1, 1, 0, false, 0, 0}});
    const QString path = write(QStringLiteral("two.bdf"), file({roadsBlock(), rivers}));

    // Two blocks make two layers, and every layer taken from a file of more than one block is
    // marked read-only.
    datasourceBinary_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);
    EXPECT_EQ(u8(geoSet.aLayers[0].tableName), "roads");
    EXPECT_EQ(u8(geoSet.aLayers[1].tableName), "rivers");
    EXPECT_EQ(values(geoSet.aLayers[1]), (std::vector<std::string>{"r#"}));
    for (const TLayer& l : geoSet.aLayers) {
        SCOPED_TRACE(u8(l.tableName));
        EXPECT_TRUE(l.isReadOnlyUserSet);
        EXPECT_TRUE(l.isReadOnlyData);
    }

    // One layer reloaded from the file is read-only as well, whichever block it is.
    for (const char* table : {"roads", "rivers"}) {
        SCOPED_TRACE(table);
        TGeoSet one;
        geoData_initGeoSet(one);
        const int li = geoData_addLayer(one);
        one.aLayers[0].tableName = QString::fromLatin1(table).toUpper();
        one.aLayers[0].dataFilename = path;
        one.aLayers[0].isInvalidData = true;
        datasourceBinary_loadLayer(one, li, QString());
        EXPECT_EQ(one.aLayers[0].elementCount, strcmp(table, "roads") == 0 ? 2 : 1);
        EXPECT_TRUE(one.aLayers[0].isReadOnlyUserSet);
        EXPECT_TRUE(one.aLayers[0].isReadOnlyData);
        EXPECT_FALSE(one.aLayers[0].isInvalidData);
    }
}

TEST_F(BinaryTest, SingleLayerLoadOfAnAbsentTableAddsNothing)
{
    const QString path = write(QStringLiteral("roads.bdf"), file({roadsBlock()}));
    const int li = geoData_addLayer(geoSet);
    TLayer& l = geoSet.aLayers[size_t(li)];
    l.tableName = QStringLiteral("lakes");
    l.dataFilename = path;
    l.isInvalidData = true;
    // A table absent from the file leaves the layer as it was: no columns, no elements, still
    // invalid, and not read-only.
    datasourceBinary_loadLayer(geoSet, li, QString());
    EXPECT_EQ(l.elementCount, 0);
    EXPECT_TRUE(l.aColumns.empty());
    EXPECT_TRUE(l.isInvalidData);
    EXPECT_FALSE(l.isReadOnlyData);
}

TEST_F(BinaryTest, BlockIntoALayerWithElementsShiftsTheNewOnes)
{
    const int li = makeLayer(QStringLiteral("roads"));
    TLayer& l = geoSet.aLayers[size_t(li)];
    for (int i = 0; i < 2; ++i) {
        const int e = geoData_addElement(geoSet, li, false, 10);
        l.aElements[size_t(e)].sColumnValues = QStringLiteral("x#");
    }
    ASSERT_EQ(l.elementCount, 5);
    const int pointsBefore = l.pointCount;

    QByteArray bytes = roadsBlock();
    // The block is read from memory starting at its length field, as in a file just after the
    // version string.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // datasourceBinary_readBlock appends the block's elements after the layer's five (three from
    // makeLayer, two added here) and its points after the existing ones. The block's element index
    // 0 therefore becomes 5.
    EXPECT_TRUE(datasourceBinary_readBlock(geoSet, buffer, li));

    EXPECT_EQ(l.elementCount, 7);
    EXPECT_EQ(u8(l.aElements[5].sColumnValues), "a#");
    EXPECT_EQ(u8(l.aElements[6].sColumnValues), "b#");
    ASSERT_EQ(l.aColumns.size(), 2u);  // the block's columns are not taken
    EXPECT_EQ(u8(l.aColumns[1].name), "kind");
    const TElement& a = l.aElements[5];
    ASSERT_EQ(a.startPointIndex, pointsBefore);
    EXPECT_EQ(a.endPointIndex, pointsBefore + 1);
    EXPECT_EQ(l.aPoints[size_t(pointsBefore)].elemIndex, 5);
    EXPECT_EQ(l.aPoints[size_t(pointsBefore + 1)].elemIndex, 5);
    EXPECT_EQ(l.pointCount, pointsBefore + 2);
    // The earlier elements keep their geometry.
    EXPECT_EQ(geoData_getElemPoints(geoSet, li, 0).size(), 5u);
}

// Damaged counts: each stands for a file whose count cannot fit the bytes that follow it. The load
// says where the damage is (at the count that does not fit, from which nothing more is read), and its
// layer is read-only. A graphic type out of range or points of no element are passed over in the
// trace only.
TEST_F(BinaryTest, DamagedCountsEndTheBlockAndKeepWhatWasRead)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::vector<std::string> expected;  // elements of the layer read, if one was made
        int points;
        qint64 damagedAt; // -1: not damaged
    };
    const QString text = QStringLiteral("a#\r\nb#\r\n");
    // Shared block start: name "t" (6 bytes), graphic type 2, one column "name;" (14 bytes), 28
    // bytes in all. The element count thus sits at body offset 28, which is file offset 20 + 4 +
    // 28 = 52.
    auto header = [](Bytes& b, const QString& name) { b.str(name).i32(2).i32(1).str(QStringLiteral("name;")); };
    auto withLength = [](const Bytes& body) { return Bytes().i32(qint32(body.size() + 4)).raw(body.data()).data(); };

    std::vector<Case> cases;
    {
        Bytes b;
        header(b, QStringLiteral("t"));
        b.i32(0x7fffffff).i32(8).utf16(text).i32(0);
        cases.push_back({"element count", file({withLength(b)}), {}, 0, 52});
    }
    {
        Bytes b;
        header(b, QStringLiteral("t"));
        // The text length sits at body offset 32, file offset 56; 0x40000000 units need far more
        // bytes than follow.
        b.i32(2).i32(0x40000000).utf16(text).i32(0);
        cases.push_back({"text length", file({withLength(b)}), {}, 0, 56});
    }
    {
        Bytes b;
        header(b, QStringLiteral("t"));
        b.i32(2).i32(-5).utf16(text).i32(0);
        cases.push_back({"negative text length", file({withLength(b)}), {}, 0, 56});
    }
    {
        Bytes b;
        header(b, QStringLiteral("t"));
        // The point count sits at file offset 76, after the 16 bytes of text, and 100000000
        // records cannot fit in what follows. The two elements are kept, without points.
        b.i32(2).i32(8).utf16(text).i32(100000000).point(1, 2, 0, false, 0, 0);
        cases.push_back({"point count", file({withLength(b)}), {"a#", "b#"}, 0, 76});
    }
    {
        Bytes b;
        // The column count sits at body offset 10, file offset 34.
        b.str(QStringLiteral("t")).i32(2).i32(50000000).str(QStringLiteral("name;"));
        b.i32(2).i32(8).utf16(text).i32(0);
        cases.push_back({"column count", file({withLength(b)}), {}, 0, 34});
    }
    {
        Bytes b;
        // A column name of length datasourceBinary_maxStringUnits + 1, at body offset 14, file
        // offset 38.
        b.str(QStringLiteral("t")).i32(2).i32(1).i32(datasourceBinary_maxStringUnits + 1).utf16(QStringLiteral("x"));
        b.i32(2).i32(8).utf16(text).i32(0);
        cases.push_back({"column string", file({withLength(b)}), {}, 0, 38});
    }
    {
        QByteArray bl = roadsBlock();
        // 18 = 4 (length) + 14 ("roads") is the graphic type's offset. The out-of-range 99 is
        // noted only in the trace, and the layer ends up with a type between gtAttr and gtLegend.
        qToLittleEndian<qint32>(99, bl.data() + 18);  // after blockLength and "roads"
        cases.push_back({"graphic type", file({bl}), {"a#", "b#"}, 2, -1});
    }
    {
        QByteArray bl = roadsBlock();
        // The length field claims far more than the file holds, so the damage is named at the
        // file's end, 20 + 164 + 4 = 188.
        qToLittleEndian<qint32>(0x7ffffff0, bl.data());
        // The block is read as far as the file goes: it holds all of it, but not the length it claims.
        cases.push_back({"block length", file({bl}), {"a#", "b#"}, 2, 20 + bl.size() + 4});
    }
    {
        QByteArray f = file({roadsBlock()});
        // A length of -3 for the version string damages the file at byte 0, and no layer is made.
        qToLittleEndian<qint32>(-3, f.data());
        cases.push_back({"version string", f, {}, -1, 0});
    }
    {
        // Points of elements the block does not have are left free.
        const QByteArray bl = block(QStringLiteral("t"), 2, {QStringLiteral("name;")}, 1, QStringLiteral("a#\r\n"),
                                    {{1, 1, 0, false, 0, 0}, {2, 2, 0, false, 7, 0}, {3, 3, 0, false, -1, 0},
                                     {4, 4, 0, false, 0, 0}});
        // Two of the four points claim elements 7 and -1, which the one-element block lacks; all
        // four still count as points.
        cases.push_back({"point of no element", file({bl}), {"a#"}, 4, -1});
    }

    // Each case loads its own file into a fresh set. A damaged case must raise exactly one message
    // naming the path and the byte, and an undamaged case none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        TraceRecorder trace;
        const QString path = write(QString::fromLatin1(c.name) + QStringLiteral(".bdf"), c.bytes);
        g_userMessages.clear();
        datasourceBinary_loadLayer(gs, -1, path);
        if (c.damagedAt < 0)
            EXPECT_TRUE(g_userMessages.empty());
        else
            EXPECT_EQ(g_userMessages, std::vector<QString>{QStringLiteral("Datei '%1' beschädigt ab Byte %2; der Rest "
                                                                          "wird nicht gelesen.")
                                                               .arg(path)
                                                               .arg(c.damagedAt)});
        // A points value of -1 marks a case that must make no layer.
        if (c.points < 0) {
            EXPECT_TRUE(gs.aLayers.empty());
        } else {
            ASSERT_EQ(gs.aLayers.size(), 1u);
            EXPECT_EQ(values(gs.aLayers[0]), c.expected);
            EXPECT_EQ(gs.aLayers[0].pointCount, c.points);
            EXPECT_GE(gs.aLayers[0].graphicType, gtAttr);
            EXPECT_LE(gs.aLayers[0].graphicType, gtLegend);
            // The layer does not hold the file as it is (damaged, or bytes of its block it does not
            // hold): the account refuses a save over it; the layer is not marked read-only.
            EXPECT_FALSE(gs.aLayers[0].isReadOnlyData);
            EXPECT_EQ(formatFiles_layerSaveRefusal(gs.aLayers[0], path,
                                                   FormatFileDrop{{gs.aLayers[0].tableName}, true, true}),
                      FormatFileLayerRefusal::account);
        }
        // Every case, damaged or not, must leave at least one level-0 message in the binary
        // module's trace.
        bool traced = false;
        for (const auto& m : trace.messages)
            traced = traced || (m.module == QString::fromLatin1(datasourceBinary_traceModule) && m.level == 0);
        EXPECT_TRUE(traced);
    }
}

TEST_F(BinaryTest, PointsOfNoElementAreFreeSlots)
{
    const QByteArray bl = block(QStringLiteral("t"), 2, {QStringLiteral("name;")}, 1, QStringLiteral("a#\r\n"),
                                {{1, 1, 0, false, 0, 0}, {2, 2, 0, false, 7, 0}, {4, 4, 0, false, 0, 0}});
    const QString path = write(QStringLiteral("t.bdf"), file({bl}));
    datasourceBinary_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& l = geoSet.aLayers[0];
    // Element 0 owns points 0 and 2 but gets the range 0..0. Point 1 belongs to no element, so
    // point 2 cannot join the element's range and is freed as well.
    EXPECT_EQ(l.aElements[0].startPointIndex, 0);
    EXPECT_EQ(l.aElements[0].endPointIndex, 0);
    EXPECT_EQ(l.aPoints[1].elemIndex, -1);
    EXPECT_EQ(l.aPoints[2].elemIndex, -1);  // does not stand with the element's other point
}

TEST_F(BinaryTest, AFileCutAtAnyByteLoadsWithoutACrash)
{
    const QByteArray rivers =
        block(QStringLiteral("rivers"), 2, {QStringLiteral("n;")}, 1, QStringLiteral("r#\r\n"), {{1, 1, 0, false, 0, 0}});
    const QByteArray whole = file({roadsBlock(), rivers});
    // The version string plus the roads block; from this cut on, the first block is whole.
    const qsizetype firstBlockEnd = 20 + roadsBlock().size();
    // Every cut from 0 bytes up to one byte short of the whole file.
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        TGeoSet gs;
        geoData_initGeoSet(gs);
        const QString path = write(QStringLiteral("cut.bdf"), whole.left(cut));
        TraceRecorder trace;
        g_userMessages.clear();
        datasourceBinary_loadLayer(gs, -1, path);
        // Every cut file (but the empty one, which loads nothing) is named as damaged, at a byte it
        // holds or at its end, and its account refuses a save of what it gave over the file.
        if (cut == 0) {
            EXPECT_TRUE(g_userMessages.empty());
        } else {
            ASSERT_EQ(g_userMessages.size(), 1u);
            const QRegularExpressionMatch m =
                QRegularExpression(
                    QStringLiteral("^Datei '(.*)' beschädigt ab Byte (\\d+); der Rest wird nicht gelesen\\.$"))
                    .match(g_userMessages[0]);
            ASSERT_TRUE(m.hasMatch()) << u8(g_userMessages[0]);
            EXPECT_EQ(m.captured(1), path);
            // The named byte may be at most the cut, so it lies within the file or at its end.
            EXPECT_LE(m.captured(2).toLongLong(), cut);
            for (const TLayer& l : gs.aLayers)
                EXPECT_EQ(formatFiles_layerSaveRefusal(l, path, FormatFileDrop{{l.tableName}, true, true}),
                          FormatFileLayerRefusal::account);
        }
        ASSERT_LE(gs.aLayers.size(), 2u);
        if (cut >= firstBlockEnd) {
            // The first block is whole: it loads completely.
            ASSERT_GE(gs.aLayers.size(), 1u);
            EXPECT_EQ(values(gs.aLayers[0]), (std::vector<std::string>{"a#", "b#"}));
            EXPECT_EQ(gs.aLayers[0].pointCount, 2);
        }
        // Element counts and point ranges must stay within the arrays whatever the cut, because
        // later code indexes by them.
        for (const TLayer& l : gs.aLayers) {
            ASSERT_LE(size_t(l.elementCount), l.aElements.size());
            for (int e = 0; e < l.elementCount; ++e) {
                const TElement& el = l.aElements[size_t(e)];
                if (el.startPointIndex < 0) continue;
                ASSERT_LE(el.startPointIndex, el.endPointIndex);
                ASSERT_LT(size_t(el.endPointIndex), l.aPoints.size());
            }
        }
        if (cut > 0) {
            EXPECT_FALSE(trace.messages.empty());
        }
    }
}

TEST_F(BinaryTest, StringsRoundTripAndLongOnesAreRefused)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    datasourceBinary_writeString(buffer, QStringLiteral("Grösse"));
    datasourceBinary_writeString(buffer, QString());
    // One unit over datasourceBinary_maxStringUnits makes the writer throw EFileError. The reads
    // below then find only the three other strings, in order, and a fourth read at the end fails.
    EXPECT_THROW(datasourceBinary_writeString(buffer, QString(datasourceBinary_maxStringUnits + 1, u'x')), EFileError);
    datasourceBinary_writeString(buffer, QString(datasourceBinary_maxStringUnits, u'y'));
    buffer.seek(0);
    QString s;
    EXPECT_TRUE(datasourceBinary_readString(buffer, s));
    EXPECT_EQ(s, QStringLiteral("Grösse"));
    EXPECT_TRUE(datasourceBinary_readString(buffer, s));
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(datasourceBinary_readString(buffer, s));
    EXPECT_EQ(s.size(), datasourceBinary_maxStringUnits);
    EXPECT_FALSE(datasourceBinary_readString(buffer, s));  // at the end

    // A NUL unit ends the text.
    QByteArray nul = Bytes().str(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")).data();
    QBuffer nulBuffer(&nul);
    nulBuffer.open(QIODevice::ReadOnly);
    EXPECT_TRUE(datasourceBinary_readString(nulBuffer, s));
    EXPECT_EQ(s, QStringLiteral("ab"));
}

TEST_F(BinaryTest, AFailedSaveKeepsTheFileAndReports503)
{
    const QString path = write(QStringLiteral("roads.bdf"), file({roadsBlock()}));
    const int li = makeLayer(QStringLiteral("roads"));
    geoSet.aLayers[size_t(li)].dataFilename = path;
    // readFrom gives the layer the account of reading path, which the save needs before it may
    // replace the file.
    readFrom(li, path);
    // The hook returns false, so the commit fails. The file keeps its bytes, the message carries
    // the write error with the EIO text, and only roads.bdf remains in the directory.
    formatFiles_setBeforeCommitHook([](const QString&) { return false; });
    EXPECT_FALSE(datasourceBinary_saveLayer(geoSet, li, QString()));
    EXPECT_EQ(readFileBytes(path), file({roadsBlock()}));
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0],
              QStringLiteral("Datei '%1' kann nicht gespeichert werden: Cannot write file \"%1\". %2")
                  .arg(path, platform_errnoText(EIO)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("roads.bdf")});

    // Without the hook the same save replaces the file.
    formatFiles_setBeforeCommitHook({});
    g_userMessages.clear();
    EXPECT_TRUE(datasourceBinary_saveLayer(geoSet, li, QString()));
    EXPECT_TRUE(g_userMessages.empty());
    EXPECT_NE(readFileBytes(path), file({roadsBlock()}));
}

TEST_F(BinaryTest, AFileOfManyBlocksMakesNoMoreLayersThanTheBudgetOfTheLoad)
{
    std::vector<QByteArray> blocks;
    // geoData_layersPerLoad + 5 one-element blocks. Only the first geoData_layersPerLoad become
    // layers, and the message names the 5 others and the first of them. The text hard-codes 1000
    // and t1000 for that budget.
    for (int k = 0; k < geoData_layersPerLoad + 5; ++k)
        blocks.push_back(block(QStringLiteral("t%1").arg(k), 0, {}, 1, QStringLiteral("v#\r\n"), {}));
    const QString path = write(QStringLiteral("many.bdf"), file(blocks));
    datasourceBinary_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), size_t(geoData_layersPerLoad));
    EXPECT_EQ(geoSet.aLayers.back().tableName, QStringLiteral("t%1").arg(geoData_layersPerLoad - 1));
    EXPECT_EQ(geoSet.aLayers.back().elementCount, 1);
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0], QStringLiteral("Die Datei '%1' ergibt mehr als 1000 Ebenen: 5 weitere Tabellen wurden "
                                                "nicht gelesen (die erste: t1000).")
                                     .arg(path));
}

TEST_F(BinaryTest, AReadOnlyFileIsNotReplacedAndTheSaveReports503)
{
    const QString path = write(QStringLiteral("roads.bdf"), file({roadsBlock()}));
    // With the file at mode 0444, both forms of save fail with the read-only message, once each.
    // Listing hidden files as well shows no temporary file was left.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    const int li = makeLayer(QStringLiteral("roads"));
    geoSet.aLayers[size_t(li)].dataFilename = path;
    readFrom(li, path);
    EXPECT_FALSE(datasourceBinary_saveLayer(geoSet, li, QString()));
    EXPECT_FALSE(datasourceBinary_saveLayer(geoSet, li, path));
    EXPECT_EQ(readFileBytes(path), file({roadsBlock()}));
    EXPECT_EQ(g_userMessages,
              std::vector<QString>(2, QStringLiteral("Datei '%1' kann nicht gespeichert werden: \"%1\" is "
                                                     "read-only")
                                          .arg(path)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("roads.bdf")});
}

TEST_F(BinaryTest, SaveWithoutAnExistingDataFileReports503)
{
    const int li = makeLayer(QStringLiteral("roads"));
    geoSet.aLayers[size_t(li)].dataFilename = dir.file(QStringLiteral("missing.bdf"));
    // A save whose data file does not exist reports a plain failure and creates nothing.
    EXPECT_FALSE(datasourceBinary_saveLayer(geoSet, li, QString()));
    ASSERT_EQ(g_userMessages.size(), 1u);
    EXPECT_EQ(g_userMessages[0],
              QStringLiteral("Datei '%1' kann nicht gespeichert werden.").arg(dir.file(QStringLiteral("missing.bdf"))));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("missing.bdf"))));
}

} // namespace

namespace {

// Keys and table names match without regard to case or blanks around '='. The backslash in
// datafile2 is read as a directory separator, as FindsTheDataFileOfATable expects.
const QByteArray kCatalogue = "datatable1=rivers\r\n"
                              "datafile1=rivers.bdf\r\n"
                              "DataTable2 = Roads\r\n"
                              "datafile2=sub\\roads.bdf\r\n";

// Builds on BinaryTest, so user messages and the commit hook are handled in the same way.
class CatalogueTest : public BinaryTest {
protected:
    // A layer of the catalogue's geo set, as a legend would make it.
    int catalogueLayer(const QString& table, const QString& catalogue)
    {
        const int li = geoData_addLayer(geoSet);
        geoSet.aLayers[size_t(li)].tableName = table;
        geoSet.aLayers[size_t(li)].dataFilename = catalogue;
        return li;
    }
    // Each column as name:type, so names and types are compared at once.
    std::vector<std::string> columns(int li)
    {
        std::vector<std::string> out;
        for (const TColumn& c : geoSet.aLayers[size_t(li)].aColumns)
            out.push_back(u8(c.name) + ":" + u8(c.colType));
        return out;
    }
    // The value of column name for each element, through geoData_getValueByName.
    std::vector<std::string> column(int li, const QString& name)
    {
        std::vector<std::string> out;
        for (int e = 0; e < geoSet.aLayers[size_t(li)].elementCount; ++e)
            out.push_back(u8(geoData_getValueByName(geoSet, li, e, name)));
        return out;
    }
};

TEST_F(CatalogueTest, FindsTheDataFileOfATable)
{
    const QString catalogue = write(QStringLiteral("cat.dbf"), kCatalogue);
    struct Case {
        const char* table;
        QString expected;
    };
    // Paths resolve against the catalogue's directory. An unknown or empty table gives an empty
    // path, and so does a catalogue that does not exist.
    const std::vector<Case> cases = {
        {"roads", dir.path() + QStringLiteral("/sub/roads.bdf")},
        {"RIVERS", dir.path() + QStringLiteral("/rivers.bdf")},
        {"lakes", QString()},
        {"", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(datasourceDbf_findDataFile(catalogue, QString::fromLatin1(c.table)), c.expected);
    }
    EXPECT_EQ(datasourceDbf_findDataFile(dir.file(QStringLiteral("none.dbf")), QStringLiteral("roads")), QString());
}

TEST_F(CatalogueTest, LoadsTheTableAndCompletesTheStandardColumns)
{
    const QString catalogue = write(QStringLiteral("cat.dbf"), kCatalogue);
    write(QStringLiteral("sub/roads.bdf"), file({roadsBlock()}));
    const int li = catalogueLayer(QStringLiteral("roads"), catalogue);
    // A load through the catalogue keeps the catalogue as dataFilename. It adds Objectid,
    // Globalid, lastedituser and lastedittimestamp after the file's own columns, numbers the
    // elements from 1, and gives each a distinct braced upper-case GUID.
    datasourceDbf_loadLayer(geoSet, li, QString());

    const TLayer& l = geoSet.aLayers[size_t(li)];
    EXPECT_EQ(l.dataFilename, catalogue);
    EXPECT_EQ(columns(li), (std::vector<std::string>{"name:char(20)", "Objectid:integer", "Globalid:char(40)",
                                                     "lastedituser:char(50)", "lastedittimestamp:float"}));
    // Values come back without their '#', and objectid is found whatever its case.
    EXPECT_EQ(column(li, QStringLiteral("name")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(column(li, QStringLiteral("objectid")), (std::vector<std::string>{"1", "2"}));
    const std::vector<std::string> guids = column(li, QStringLiteral("GLOBALID"));
    const QRegularExpression form(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    ASSERT_EQ(guids.size(), 2u);
    for (const std::string& g : guids)
        EXPECT_TRUE(form.match(QString::fromStdString(g)).hasMatch()) << g;
    EXPECT_NE(guids[0], guids[1]);
    EXPECT_EQ(geoData_getElemPoints(geoSet, li, 0).size(), 2u);
}

TEST_F(CatalogueTest, NewIdsFollowTheLargestOne)
{
    struct Case {
        const char* name;
        QStringList columns;
        QString text;
        std::vector<std::string> expectedColumns;
        std::vector<std::string> expectedIds;
        std::vector<std::string> expectedKept;  // the "kind" column, which must be untouched
        int expectedNext;
        int withoutId = 0;  // elements told about because no id was left for them
    };
    // Ids go, in element order, to elements without a usable id, counting up from the largest
    // counted id. Worked example, first case: 7 is the largest counted id, so the blank, "x" and
    // "0" rows get 8, 9 and 10 and the next id is 11, while 3 and the deleted row's 20 stay. In
    // the case up to the largest integer, b takes 2147483647, so c and d stay without an id and
    // are counted in the message, and the next id is 0.
    const std::vector<Case> cases = {
        {"after max 7",
         {QStringLiteral("objectid;integer"), QStringLiteral("kind;"), QStringLiteral("lasteditstate;integer")},
         // The deleted element's 20 neither counts nor changes; "x" counts as no id.
         QStringLiteral("7#a##\r\n#b##\r\nx#c##\r\n3#d##\r\n20#e#4#\r\n0#f##\r\n"),
         {"objectid:integer", "kind:", "lasteditstate:integer", "Globalid:char(40)", "lastedituser:char(50)",
          "lastedittimestamp:float"},
         {"7", "8", "9", "3", "20", "10"},
         {"a", "b", "c", "d", "e", "f"},
         11},
        {"id column renamed",
         {QStringLiteral("ID;integer"), QStringLiteral("kind;")},
         QStringLiteral("5#a#\r\n#b#\r\n"),
         {"Objectid:integer", "kind:", "Globalid:char(40)", "lastedituser:char(50)", "lastedittimestamp:float"},
         {"5", "6"},
         {"a", "b"},
         7},
        {"no id at all",
         {QStringLiteral("kind;")},
         QStringLiteral("a#\r\nb#\r\nc#\r\n"),
         {"kind:", "Objectid:integer", "Globalid:char(40)", "lastedituser:char(50)", "lastedittimestamp:float"},
         {"1", "2", "3"},
         {"a", "b", "c"},
         4},
        // Ids end at the largest integer: no number wraps round, the rest stay without one.
        {"up to the largest integer",
         {QStringLiteral("objectid;integer"), QStringLiteral("kind;")},
         QStringLiteral("2147483646#a#\r\n#b#\r\n#c#\r\n0#d#\r\n"),
         {"objectid:integer", "kind:", "Globalid:char(40)", "lastedituser:char(50)", "lastedittimestamp:float"},
         {"2147483646", "2147483647", "", "0"},
         {"a", "b", "c", "d"},
         0,
         2},
        {"the largest integer taken",
         {QStringLiteral("objectid;integer"), QStringLiteral("kind;")},
         QStringLiteral("#a#\r\n2147483647#b#\r\n"),
         {"objectid:integer", "kind:", "Globalid:char(40)", "lastedituser:char(50)", "lastedittimestamp:float"},
         {"", "2147483647"},
         {"a", "b"},
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        geoData_clearGeoSet(geoSet);
        // The element count comes from the CRLF-separated lines. The catalogue maps ROADS, in any
        // case, to sub/roads.bdf.
        const int count = int(text_splitLines(c.text).size());
        write(QStringLiteral("sub/roads.bdf"), file({block(QStringLiteral("Roads"), 1, c.columns, count, c.text, {})}));
        const QString catalogue = write(QStringLiteral("cat.dbf"), kCatalogue);
        const int li = catalogueLayer(QStringLiteral("ROADS"), catalogue);
        g_userMessages.clear();
        datasourceDbf_loadLayer(geoSet, li, QString());
        std::vector<QString> told;
        // Only cases that ran out of ids expect the single message giving the count.
        if (c.withoutId > 0)
            told.push_back(QStringLiteral("Ebene 'ROADS': %1 Objekte ohne Objectid, denn die Nummern sind bis "
                                          "2147483647 vergeben.")
                               .arg(c.withoutId));
        EXPECT_EQ(g_userMessages, told);
        EXPECT_EQ(columns(li), c.expectedColumns);
        EXPECT_EQ(column(li, QStringLiteral("objectid")), c.expectedIds);
        EXPECT_EQ(column(li, QStringLiteral("kind")), c.expectedKept);
        EXPECT_EQ(datasourceDbf_getNextObjectId(geoSet, li), c.expectedNext);
    }
}

TEST_F(CatalogueTest, WithoutATableOrACatalogueNothingIsLoaded)
{
    const QString catalogue = write(QStringLiteral("cat.dbf"), kCatalogue);
    write(QStringLiteral("sub/roads.bdf"), file({roadsBlock()}));

    // A table the catalogue lacks still gets the standard columns.
    const int lakes = catalogueLayer(QStringLiteral("lakes"), catalogue);
    datasourceDbf_loadLayer(geoSet, lakes, QString());
    EXPECT_EQ(geoSet.aLayers[size_t(lakes)].elementCount, 0);
    EXPECT_EQ(columns(lakes), (std::vector<std::string>{"Objectid:integer", "Globalid:char(40)",
                                                        "lastedituser:char(50)", "lastedittimestamp:float"}));
    EXPECT_EQ(geoSet.aLayers[size_t(lakes)].dataFilename, catalogue);

    // A missing catalogue loads nothing and adds nothing.
    const int roads = catalogueLayer(QStringLiteral("roads"), dir.file(QStringLiteral("none.dbf")));
    datasourceDbf_loadLayer(geoSet, roads, QString());
    EXPECT_TRUE(geoSet.aLayers[size_t(roads)].aColumns.empty());
    EXPECT_EQ(geoSet.aLayers[size_t(roads)].elementCount, 0);

    // A whole-file load adds no layer; an explicit catalogue name serves a layer without one.
    datasourceDbf_loadLayer(geoSet, -1, catalogue);
    // The whole-file load leaves the two layers made above as the only ones.
    EXPECT_EQ(geoSet.aLayers.size(), 2u);
    datasourceDbf_loadLayer(geoSet, roads, catalogue);
    EXPECT_EQ(geoSet.aLayers[size_t(roads)].elementCount, 2);
    EXPECT_EQ(geoSet.aLayers[size_t(roads)].dataFilename, catalogue);
}

} // namespace
