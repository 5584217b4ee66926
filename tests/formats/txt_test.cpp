// The delimited text reader: delimiter choice, field splitting, coordinate columns, layer contents.

#include "formats/datasourcetxt.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "platform/system.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

using testtext::q;
using testtext::u8;
using layerview::valuesOf;

namespace {

std::vector<std::string> columnsOf(const TLayer& layer)
{
    std::vector<std::string> out;
    for (const TColumn& c : layer.aColumns) {
        out.push_back(u8(c.name));
        EXPECT_TRUE(c.colType.isEmpty());
        EXPECT_TRUE(c.aDomainValues.empty());
    }
    return out;
}

class TxtTest : public testing::Test {
protected:
    void SetUp() override { geoData_initGeoSet(geoSet); }
    void TearDown() override
    {
        datasourceTxt_setRecordHook({});
        platform_setMessagePump(nullptr);
    }

    QString load(const QByteArray& text, const QString& name = QStringLiteral("points.csv"))
    {
        const QString path = dir.write(name, text);
        datasourceTxt_loadLayer(geoSet, -1, path);
        return path;
    }

    TestDir dir;
    TGeoSet geoSet;
};

const QByteArray kFixture = "id;X;Y;name\r\n"
                            "1;2600000,5;1200000,25;\"Shaft; A\"\r\n"
                            "2;abc;1200010;B\r\n"
                            "3;2600010;1200010\r\n";

TEST_F(TxtTest, FixtureGivesAPointLayerElementByElement)
{
    TraceRecorder trace;
    const QString path = load(kFixture);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& layer = geoSet.aLayers[0];
    EXPECT_EQ(u8(layer.layerName), "points.csv");
    EXPECT_EQ(u8(layer.tableName), "points.csv");
    EXPECT_EQ(layer.dataFilename, path);
    EXPECT_EQ(layer.graphicType, gtPoint);
    EXPECT_EQ(columnsOf(layer), (std::vector<std::string>{"id", "X", "Y", "name"}));
    EXPECT_EQ(u8(layer.pointXCoordName), "X");
    EXPECT_EQ(u8(layer.pointYCoordName), "Y");
    EXPECT_EQ(layer.pointXCoordIdx, 1);
    EXPECT_EQ(layer.pointYCoordIdx, 2);
    EXPECT_FALSE(layer.isReadOnlyData);
    EXPECT_FALSE(layer.isReadOnlyUserSet);
    EXPECT_FALSE(layer.isInvalidData);
    EXPECT_TRUE(layer.isDataProcessed);
    // The coordinate columns of an element with a point hold its coordinates with "." (as every
    // geometry write of the data model leaves them); the others keep their text.
    EXPECT_EQ(valuesOf(layer), (std::vector<std::string>{"1#2600000.5#1200000.25#Shaft; A#", "2#abc#1200010#B#",
                                                         "3#2600010#1200010#"}));
    ASSERT_EQ(layer.aElements.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const TElement& e = layer.aElements[size_t(i)];
        EXPECT_EQ(e.objectId, i);
        EXPECT_TRUE(e.isDisplay);
        EXPECT_FALSE(e.isDeleted);
        EXPECT_FALSE(e.isSelected);
    }
    EXPECT_EQ(layer.aElements[1].startPointIndex, -1);
    const TPntArray p0 = geoData_getElemPoints(geoSet, 0, 0);
    const TPntArray p2 = geoData_getElemPoints(geoSet, 0, 2);
    ASSERT_EQ(p0.size(), 1u);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_DOUBLE_EQ(p0[0].x, 2600000.5);
    EXPECT_DOUBLE_EQ(p0[0].y, 1200000.25);
    EXPECT_DOUBLE_EQ(p2[0].x, 2600010);
    EXPECT_DOUBLE_EQ(p2[0].y, 1200010);
    EXPECT_EQ(u8(geoData_getValueByName(geoSet, 0, 0, QStringLiteral("name"))), "Shaft; A");
    EXPECT_FALSE(geoData_isLoading);
    for (const auto& m : trace.messages)
        EXPECT_NE(m.level, 0) << u8(m.text);
    EXPECT_EQ(debugMessage_progressPosition(), 0);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
}

TEST(TxtDelimiter, ChosenFromTheHeader)
{
    struct Case {
        QString header;
        char16_t delimiter;
    } cases[] = {
        {"a\tb;c,d", u'\t'},  // a tab wins over ";" and ","
        {"a;b,c", u';'},
        {"a,b", u','},
        {"a b", u'\t'},  // none of them: a tab
        {"", u'\t'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.header));
        EXPECT_EQ(datasourceTxt_chooseDelimiter(c.header), QChar(c.delimiter));
    }
}

TEST(TxtSplitLine, FieldsQuotesAndBlanks)
{
    struct Case {
        QString line;
        char16_t delimiter;
        std::vector<std::string> fields;
    } cases[] = {
        {"a;b;c", u';', {"a", "b", "c"}},
        {"a;;c", u';', {"a", "", "c"}},                 // two delimiters give an empty field
        {"a;b;", u';', {"a", "b"}},                     // no empty last field
        {";", u';', {""}},
        {";;", u';', {"", ""}},
        {"", u';', {}},
        {"a;  b ;c", u';', {"a", "b ", "c"}},           // leading blanks go, trailing blanks stay
        {"\"a;b\";c", u';', {"a;b", "c"}},              // a quoted delimiter belongs to the value
        {"\"say \"\"hi\"\"\";x", u';', {"say \"hi\"", "x"}},
        {"\"  a\";b", u';', {"a", "b"}},                // blanks at the start are dropped inside quotes too
        {"\"a\" b;c", u';', {"a b", "c"}},
        {"x\"y;z\"w", u';', {"xy;zw"}},                 // a quote inside a field starts quoting too
        {"\"open;end", u';', {"open;end"}},
        {"\"\";b", u';', {"", "b"}},
        {"a,b;c", u',', {"a", "b;c"}},
        {"a\tb c\t", u'\t', {"a", "b c"}},
        {" \t a", u'\t', {"", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.line));
        TStringList fields{"old"};
        datasourceTxt_splitLine(c.line, fields, c.delimiter);
        EXPECT_EQ(u8(fields), c.fields);
    }
}

TEST_F(TxtTest, CoordinateColumnDetection)
{
    struct Case {
        const char* header;
        int xIdx;  // -1: no point layer
        int yIdx;
    } cases[] = {
        {"x;y;n", 0, 1},
        {"n;XCOORD;ycoord", 1, 2},
        {"Y;n;X", 2, 0},
        {"x;xcoord;y", 1, 2},  // the last column of the x names counts
        {"x;n;z", -1, -1}, // no y column: an attribute table
        {"xx;y;n", -1, -1},
        {"x_coord;y;n", -1, -1},
        {"n;m;k", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TGeoSet set;
        geoData_initGeoSet(set);
        const QString path = dir.write(QStringLiteral("t.txt"), QByteArray(c.header) + "\n1;2;3\n");
        datasourceTxt_loadLayer(set, -1, path);
        ASSERT_EQ(set.aLayers.size(), 1u);
        const TLayer& layer = set.aLayers[0];
        ASSERT_EQ(layer.elementCount, 1);
        if (c.xIdx < 0) {
            EXPECT_EQ(layer.graphicType, gtAttr);
            EXPECT_TRUE(layer.pointXCoordName.isEmpty());
            EXPECT_EQ(layer.aElements[0].startPointIndex, -1);
            EXPECT_EQ(u8(layer.aElements[0].sColumnValues), "1#2#3#");
            continue;
        }
        EXPECT_EQ(layer.graphicType, gtPoint);
        EXPECT_EQ(u8(layer.pointXCoordName), u8(layer.aColumns[size_t(c.xIdx)].name));
        EXPECT_EQ(u8(layer.pointYCoordName), u8(layer.aColumns[size_t(c.yIdx)].name));
        const TPntArray p = geoData_getElemPoints(set, 0, 0);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_DOUBLE_EQ(p[0].x, double(c.xIdx + 1));
        EXPECT_DOUBLE_EQ(p[0].y, double(c.yIdx + 1));
    }
}

TEST_F(TxtTest, HeaderDelimiterSplitsEveryLine)
{
    struct Case {
        const char* text;
        std::vector<std::string> columns;
        std::vector<std::string> values;
    } cases[] = {
        {"a;b\tc\n1;2\t3\n", {"a;b", "c"}, {"1;2#3#"}},         // tabs win
        {"abc\n1;2\n", {"abc"}, {"1;2#"}},                      // one column, split at tabs
        {"a,b\n1,5;x,2\n", {"a", "b"}, {"1#5;x#"}},             // extra fields are ignored
        {"a;b;c\n1\n\n2;;\n", {"a", "b", "c"}, {"1#", "2##"}},  // short lines, empty lines skipped
        {"a;b\n\"x#y\";w\n", {"a", "b"}, {"x&035y#w#"}},        // values are stored escaped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TGeoSet set;
        geoData_initGeoSet(set);
        datasourceTxt_loadLayer(set, -1, dir.write(QStringLiteral("t.txt"), c.text));
        ASSERT_EQ(set.aLayers.size(), 1u);
        EXPECT_EQ(columnsOf(set.aLayers[0]), c.columns);
        EXPECT_EQ(valuesOf(set.aLayers[0]), c.values);
        EXPECT_EQ(set.aLayers[0].aElements.size(), c.values.size());  // cut to the records read
    }
}

TEST_F(TxtTest, EscapedValueReadsBackUnchanged)
{
    load("a;b\n\"x#y&z\";w\n");
    EXPECT_EQ(u8(geoData_getValueByName(geoSet, 0, 0, QStringLiteral("a"))), "x#y&z");
    EXPECT_EQ(u8(geoData_getValueByName(geoSet, 0, 0, QStringLiteral("b"))), "w");
}

TEST_F(TxtTest, NothingToLoadCreatesNoLayer)
{
    for (const QByteArray& text : {QByteArray("id;x;y"), QByteArray("id;x;y\r\n"), QByteArray()}) {
        SCOPED_TRACE(text.toStdString());
        load(text);
        EXPECT_TRUE(geoSet.aLayers.empty());
    }
    datasourceTxt_loadLayer(geoSet, -1, dir.file(QStringLiteral("missing.csv")));
    EXPECT_TRUE(geoSet.aLayers.empty());
    datasourceTxt_loadLayer(geoSet, 3, QString());  // a bad layer index
    EXPECT_TRUE(geoSet.aLayers.empty());
    EXPECT_FALSE(geoData_isLoading);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
}

TEST_F(TxtTest, ReadOnlyFileGivesReadOnlyLayer)
{
    const QString path = dir.write(QStringLiteral("ro.csv"), "a;b\n1;2\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    datasourceTxt_loadLayer(geoSet, -1, path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_TRUE(geoSet.aLayers[0].isReadOnlyData);
    EXPECT_TRUE(geoSet.aLayers[0].isReadOnlyUserSet);
}

TEST_F(TxtTest, TextEncodings)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"Windows-1252", QByteArray("Stra\xDF" "e;x\n\xC4;1\n")},
        {"UTF-8 with mark", QByteArray("\xEF\xBB\xBFStra\xC3\x9F" "e;x\n\xC3\x84;1\n")},
        {"UTF-16 LE with mark", QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char*>(u"Stra\u00DFe;x\n\u00C4;1\n"),
                                                                       int(sizeof(u"Stra\u00DFe;x\n\u00C4;1\n") - 2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGeoSet set;
        geoData_initGeoSet(set);
        datasourceTxt_loadLayer(set, -1, dir.write(QStringLiteral("enc.txt"), c.bytes));
        ASSERT_EQ(set.aLayers.size(), 1u);
        EXPECT_EQ(columnsOf(set.aLayers[0]), (std::vector<std::string>{u8(q(u"Stra\u00DFe")), "x"}));
        EXPECT_EQ(valuesOf(set.aLayers[0]), (std::vector<std::string>{u8(q(u"\u00C4#1#"))}));
    }
}

TEST_F(TxtTest, ExistingLayerIsReloadedFromItsDataFile)
{
    const QString path = dir.write(QStringLiteral("data.txt"), "a;x;y\n1;5;6\n2;7;8\n");
    const int i = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(i)];
    layer.dataFilename = path;
    layer.layerName = QStringLiteral("Mine");
    layer.aColumns.resize(5);
    layer.aElements.resize(10);
    layer.elementCount = 10;
    datasourceTxt_loadLayer(geoSet, i, dir.file(QStringLiteral("ignored.txt")));
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& loaded = geoSet.aLayers[0];
    EXPECT_EQ(u8(loaded.layerName), "Mine");
    EXPECT_EQ(columnsOf(loaded), (std::vector<std::string>{"a", "x", "y"}));
    EXPECT_EQ(valuesOf(loaded), (std::vector<std::string>{"1#5#6#", "2#7#8#"}));
    EXPECT_EQ(loaded.aElements.size(), 2u);
    ASSERT_EQ(geoData_getElemPoints(geoSet, 0, 1).size(), 1u);
    EXPECT_DOUBLE_EQ(geoData_getElemPoints(geoSet, 0, 1)[0].y, 8.0);
}

// A failure in the middle of the records: the layer is finished with the records read before it.
TEST_F(TxtTest, FailureMidFileKeepsTheRecordsRead)
{
    TraceRecorder trace;
    datasourceTxt_setRecordHook([](int record) {
        if (record == 2) throw std::bad_alloc();
    });
    load("n;x;y\n1;10;20\n2;11;21\n3;12;22\n4;13;23\n");
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& layer = geoSet.aLayers[0];
    EXPECT_EQ(layer.elementCount, 2);
    EXPECT_EQ(layer.aElements.size(), 2u);
    EXPECT_EQ(valuesOf(layer), (std::vector<std::string>{"1#10#20#", "2#11#21#"}));
    EXPECT_EQ(layer.pointCount, 2);
    EXPECT_TRUE(layer.isDataProcessed);
    EXPECT_FALSE(layer.isInvalidData);
    EXPECT_DOUBLE_EQ(layer.aElements[1].xl, 11.0);  // extents come from the post-load processing
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceTxt"), QStringLiteral("2 records read")));
    EXPECT_FALSE(geoData_isLoading);
    EXPECT_TRUE(debugMessage_progressText().isEmpty());
}

TEST_F(TxtTest, ProgressTextEveryHundredRecords)
{
    QByteArray text = "n\n";
    for (int i = 0; i < 250; ++i)
        text += QByteArray::number(i) + "\n";
    std::vector<std::string> seen(251);
    datasourceTxt_setRecordHook([&](int record) { seen[size_t(record)] = u8(debugMessage_progressText()); });
    load(text, QStringLiteral("big.txt"));
    EXPECT_EQ(seen[0], "Lade Daten...  (big.txt)");
    EXPECT_EQ(seen[98], "Lade Daten...  (big.txt)");
    EXPECT_EQ(seen[99], "Ebene big.txt: 100 Objekte");
    EXPECT_EQ(seen[198], "Ebene big.txt: 100 Objekte");
    EXPECT_EQ(seen[199], "Ebene big.txt: 200 Objekte");
    EXPECT_EQ(seen[249], "Ebene big.txt: 200 Objekte");
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 250);
}

TEST_F(TxtTest, RoomIsTakenPerRecordNotPerLine)
{
    // A header, two records and many empty lines between them: the layer never holds room for more
    // than a few elements and points while it reads, nor after.
    QByteArray text = "id;x;y\r\n1;2;3\r\n";
    for (int i = 0; i < 200000; ++i)
        text += "\r\n";
    text += "2;4;5\r\n";
    size_t elementRoom = 0;
    size_t pointRoom = 0;
    datasourceTxt_setRecordHook([&](int) {
        elementRoom = std::max(elementRoom, geoSet.aLayers[0].aElements.capacity());
        pointRoom = std::max(pointRoom, geoSet.aLayers[0].aPoints.capacity());
    });
    load(text);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& layer = geoSet.aLayers[0];
    EXPECT_EQ(valuesOf(layer), (std::vector<std::string>{"1#2#3#", "2#4#5#"}));
    EXPECT_EQ(layer.pointCount, 2);
    EXPECT_LE(elementRoom, 16u);
    EXPECT_LE(pointRoom, 16u);
    EXPECT_LE(layer.aElements.capacity(), 16u);
    EXPECT_LE(layer.aPoints.capacity(), 16u);
}

TEST_F(TxtTest, QuotedFieldsHoldLineBreaks)
{
    struct Case {
        const char* name;
        QByteArray text;
        std::vector<std::string> values;
    };
    const std::vector<Case> cases = {
        {"CR LF in a quoted field", "id;name;x;y\r\n1;\"two\r\nlines\";5;6\r\n2;b;7;8\r\n",
         {"1#two\r\nlines#5#6#", "2#b#7#8#"}},
        {"LF, doubled quotes, delimiter and empty lines inside quotes",
         "id;name;x;y\n1;\"a \"\"q\"\"\n\nb; c\";5;6\n2;b;7;8\n", {"1#a \"q\"\n\nb; c#5#6#", "2#b#7#8#"}},
        {"last field of a record", "id;name\r\n1;\"x\r\ny\"\r\n2;z\r\n", {"1#x\r\ny#", "2#z#"}},
        {"quoted line break in the header", "id;\"long\r\nname\"\r\n1;a\r\n", {"1#a#"}},
        // A quote inside a field (an inch sign) quotes to the end of its line only, as before.
        {"quote inside a field", "id;size;x;y\r\n1;5\" pipe;5;6\r\n2;b;7;8\r\n", {"1#5 pipe;5;6#", "2#b#7#8#"}},
        // A quoted field that is never closed ends with its line: the lines after it stay records.
        {"quote never closed", "id;name;x;y\r\n1;\"open;5;6\r\n2;b;7;8\r\n3;c;9;10\r\n",
         {"1#open;5;6#", "2#b#7#8#", "3#c#9#10#"}},
        // A stray quote joins no lines up to the opening quote of a later field: a quote that closes
        // a section in the middle of a field ends no field, so the stray quote's line is a record.
        {"stray quote before a quoted field", "id;name;x;y\r\n1;\"open;5;6\r\n2;b;7;8\r\n3;\"c\";9;10\r\n",
         {"1#open;5;6#", "2#b#7#8#", "3#c#9#10#"}},
        {"section closed inside a field", "id;name;x;y\n1;\"a\nb\"c;5;6\n2;d;7;8\n",
         {"1#a#", "bc;5;6#", "2#d#7#8#"}},
        // A closing quote right before the end of the text ends its field.
        {"closed at the end of the text", "id;name\r\n1;\"x\r\ny\"", {"1#x\r\ny#"}},
    };
    for (const Case& c : cases) {
        TGeoSet g;
        geoData_initGeoSet(g);
        datasourceTxt_loadLayer(g, -1, dir.write(QStringLiteral("q.csv"), c.text));
        ASSERT_EQ(g.aLayers.size(), 1u) << c.name;
        EXPECT_EQ(valuesOf(g.aLayers[0]), c.values) << c.name;
    }
    // The header's quoted line break is part of the column name.
    TGeoSet g;
    geoData_initGeoSet(g);
    datasourceTxt_loadLayer(g, -1, dir.write(QStringLiteral("h.csv"), cases[3].text));
    ASSERT_EQ(g.aLayers.size(), 1u);
    EXPECT_EQ(columnsOf(g.aLayers[0]), (std::vector<std::string>{"id", "long\r\nname"}));
    // The points of the records with a line break are read.
    TGeoSet p;
    geoData_initGeoSet(p);
    datasourceTxt_loadLayer(p, -1, dir.write(QStringLiteral("p.csv"), cases[0].text));
    ASSERT_EQ(p.aLayers.size(), 1u);
    ASSERT_EQ(geoData_getElemPoints(p, 0, 0).size(), 1u);
    EXPECT_DOUBLE_EQ(geoData_getElemPoints(p, 0, 0)[0].x, 5.0);
    EXPECT_DOUBLE_EQ(geoData_getElemPoints(p, 0, 1)[0].y, 8.0);
}

// A stray quote at the start of a field in the first record, 9,999 plain records and a quoted one at
// the end: every line is a record, and every record but the first has its point.
TEST_F(TxtTest, AStrayQuoteDoesNotSwallowTheRecordsUpToTheNextQuotedField)
{
    QByteArray text = "id;name;x;y\r\n1;\"Alte Leitung;100;200\r\n";
    for (int i = 2; i <= 10000; ++i)
        text += QByteArray::number(i) + ";Leitung " + QByteArray::number(i) + ";" + QByteArray::number(i) + ";5\r\n";
    text += "10001;\"Neue Leitung\";300;400\r\n";
    load(text);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    const TLayer& layer = geoSet.aLayers[0];
    ASSERT_EQ(layer.elementCount, 10001);
    EXPECT_EQ(layer.pointCount, 10000);
    EXPECT_EQ(u8(layer.aElements[0].sColumnValues.text()), "1#Alte Leitung;100;200#");
    EXPECT_EQ(u8(layer.aElements[10000].sColumnValues.text()), "10001#Neue Leitung#300#400#");
    EXPECT_TRUE(geoData_getElemPoints(geoSet, 0, 0).empty());
    const TPntArray last = geoData_getElemPoints(geoSet, 0, 10000);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_DOUBLE_EQ(last[0].x, 300.0);
    EXPECT_DOUBLE_EQ(last[0].y, 400.0);
}

int g_pumped = 0;
void countingPump() { ++g_pumped; }
TGeoSet* g_pumpSet = nullptr;
void layerAddingPump() { geoData_addLayer(*g_pumpSet); }

TEST_F(TxtTest, PendingMessagesRunEveryTenThousandRecords)
{
    QByteArray text = "n\n";
    for (int i = 0; i < 20000; ++i)
        text += "1\n";
    g_pumped = 0;
    platform_setMessagePump(&countingPump);
    load(text, QStringLiteral("many.txt"));
    EXPECT_EQ(g_pumped, 2);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 20000);

    // Layers added meanwhile end the read without touching the layers.
    TGeoSet other;
    geoData_initGeoSet(other);
    g_pumpSet = &other;
    platform_setMessagePump(&layerAddingPump);
    TraceRecorder trace;
    datasourceTxt_loadLayer(other, -1, dir.file(QStringLiteral("many.txt")));
    EXPECT_EQ(other.aLayers.size(), 2u);
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceTxt"), QStringLiteral("reading stopped after 9999 records")));
    EXPECT_FALSE(geoData_isLoading);
}

} // namespace
