/*
 * Checks the fixed-column ISYBAU exchange-file reader `datasourceIsybau_loadLayer` against small
 * byte texts written into a test directory. Each test starts from a freshly initialised `TGeoSet`,
 * writes a file and loads it. It then inspects the three layers the reader appends (manholes,
 * pipes, catchments) by the index constants below. `record()` builds single records by placing
 * texts at 1-based columns, and `layerview` helpers read values and points back. A parameterised
 * table covers the record-level rules, and separate tests cover decimal separators, text encoding,
 * file extensions, repeated loads, reloads, missing files, truncation, NUL bytes and single-byte
 * changes.
 */
#include "formats/datasourceisybau.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "tests/support/layerview.h"
#include "tests/support/testsupport.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using testtext::q;
using testtext::u8;
using layerview::columnsOf;
using layerview::value;

namespace {

// The sample exchange file: two manholes, a pipe between them, a sub-catchment (80-column records).
const QByteArray kFixture = "KS 1S1                   3500000.00 5800000.000   100.501 0 Testschacht\r\n"
                            "KS 2S1        RV           R                                   0\r\n"
                            "KS 1S2                   3500030.00 5800000.000   100.201 0\r\n"
                            "KH 1H1                  S1        S2           98.00   97.50110  300 300   30.00\r\n"
                            "KH 2H1        0KM0  STZ  1975\r\n"
                            "KT 1    12     50\r\n";

// One record: the type, then each text at its position (counted from 1).
QByteArray record(const char* ident, std::vector<std::pair<int, const char*>> fields)
{
    QByteArray line(ident);
    for (const auto& [pos, text] : fields) {
        // Pads with blanks so that index `pos - 1` exists before writing. Example: `record("KS 1",
        // {{5, "S1"}, {25, "10.5"}})` starts with size 4, needs no padding for position 5 and
        // writes "S1" (size 6). For position 25 it then appends 18 blanks to reach size 24.
        if (line.size() < pos - 1) line.append(QByteArray(pos - 1 - line.size(), ' '));
        // Overwrites as many bytes as the text has. At the current end this appends, and a later
        // field that overlaps an earlier one wins on the overlapping bytes.
        line.replace(pos - 1, qstrlen(text), text);
    }
    // Every built record ends in CR LF. The line-end case in the table rewrites this to test LF
    // and CR alone.
    return line + "\r\n";
}

struct Pt {
    double x;
    double y;
    bool operator==(const Pt&) const = default;
};
// Lets gtest print points in failure messages instead of raw bytes.
void PrintTo(const Pt& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

// Reduces each stored point to x and y so whole vertex lists compare with one `EXPECT_EQ`.
std::vector<Pt> pointsOf(const TGeoSet& set, int layer, int elem)
{
    return layerview::pointsOf(set, layer, elem, [](const TPnt& p) { return Pt{p.x, p.y}; });
}

// Every element's range matches the slots that carry its index.
void expectConsistentPoints(const TGeoSet& set)
{
    for (int l = 0; l < int(set.aLayers.size()); ++l) {
        TStringList report;
        // The report collects the findings of the layer check.
        geoData_checkLayer(set, l, report);
        // A consistent layer yields exactly one report line. Any further line is a finding, and
        // all lines are printed with the failure.
        EXPECT_EQ(report.count(), 1) << u8(report.items().join(u'\n'));
    }
}

// Indices of the three layers one load appends, in the order the reader adds them. A second load
// into the same set continues at 3, so its pipe layer is 4.
constexpr int kManholes = 0;
constexpr int kPipes = 1;
constexpr int kCatchments = 2;

class IsybauTest : public testing::Test {
protected:
    // Each test gets an initialised, empty set; tests that load several times into fresh sets
    // build their own `TGeoSet` instead.
    void SetUp() override { geoData_initGeoSet(set); }

    // The default name ends in ".k" because only that extension makes the reader add layers (see
    // the extension test).
    void load(const QByteArray& text, const QString& name = QStringLiteral("net.k"))
    {
        // Layer index -1 asks for a fresh load that appends layers, as opposed to the reload
        // request with an existing layer index.
        datasourceIsybau_loadLayer(set, -1, dir.write(name, text));
    }

    TestDir dir;
    TGeoSet set;
};

TEST_F(IsybauTest, FixtureGivesThreeLayers)
{
    load(kFixture);
    ASSERT_EQ(set.aLayers.size(), 3u);
    // Expected name, used both as layer and table name, and graphic type per layer. The catchment
    // layer is a line layer even though its elements carry no points.
    const std::vector<std::pair<const char*, int>> layers = {
        {"Schachtstammdaten", gtPoint}, {"Haltungsstammdaten", gtLine}, {"Teileinzugsgebiet", gtLine}};
    for (size_t i = 0; i < layers.size(); ++i) {
        SCOPED_TRACE(layers[i].first);
        const TLayer& l = set.aLayers[i];
        EXPECT_EQ(u8(l.layerName), layers[i].first);
        EXPECT_EQ(u8(l.tableName), layers[i].first);
        EXPECT_EQ(l.graphicType, layers[i].second);
        // Every layer of this reader is read-only for the user and for its data, has no data file
        // to reload from and belongs to no group.
        EXPECT_TRUE(l.isReadOnlyUserSet);
        EXPECT_TRUE(l.isReadOnlyData);
        EXPECT_TRUE(l.dataFilename.isEmpty());
        EXPECT_EQ(l.groupIndex, -1);
        EXPECT_TRUE(l.isDataProcessed);
    }

    // Two "KS 1" records give two manholes. The "KS 2" record adds its values to S1, matched by
    // the designation at column 5, instead of creating an element.
    ASSERT_EQ(set.aLayers[kManholes].elementCount, 2);
    EXPECT_EQ(value(set, kManholes, 0, "Schachtbezeichnung"), "S1");
    EXPECT_EQ(pointsOf(set, kManholes, 0), (std::vector<Pt>{{3500000, 5800000}}));
    // The fixture text "100.501" spans two fields: the columns of the cover height give "100.50",
    // and the next column alone gives the accuracy class "1" checked below.
    EXPECT_EQ(value(set, kManholes, 0, "DeckelhoeheSchacht"), "100.50");
    EXPECT_EQ(value(set, kManholes, 0, "HoehengenauigkeitsstufeDeckel"), "1");
    EXPECT_EQ(value(set, kManholes, 0, "Bemerkungen"), "Testschacht");
    EXPECT_EQ(value(set, kManholes, 0, "Deckelform"), "RV");
    EXPECT_EQ(value(set, kManholes, 0, "Schachtform"), "R");
    EXPECT_EQ(value(set, kManholes, 0, "Gerinneform"), "0");
    EXPECT_EQ(value(set, kManholes, 1, "Schachtbezeichnung"), "S2");
    EXPECT_EQ(pointsOf(set, kManholes, 1), (std::vector<Pt>{{3500030, 5800000}}));
    // The manhole count is reader-wide state, not part of the set; it reflects the file loaded
    // last (see the ".h" test).
    EXPECT_EQ(datasourceIsybau_manholeCount(), 2);

    // The code stays as stored; the column's domain values give its description.
    const TLayer& manholes = set.aLayers[kManholes];
    // The stored value is the code "RV"; the description comes from the column's domain table, not
    // from the element.
    const int deckelform = geoData_getColIndex(set, kManholes, QStringLiteral("Deckelform"));
    ASSERT_GE(deckelform, 0);
    const auto& domain = manholes.aColumns[size_t(deckelform)].aDomainValues;
    ASSERT_EQ(domain.size(), 4u);
    EXPECT_EQ(u8(domain[1].value), "RV");
    EXPECT_EQ(u8(domain[1].descr), "rund, verschraubt");
    // Descriptions keep their trailing blank exactly as in the domain table.
    EXPECT_EQ(u8(domain[0].descr), "rund ");

    // One "KH 1" record gives one pipe, and its "KH 2" record supplies channel type, material and
    // year.
    ASSERT_EQ(set.aLayers[kPipes].elementCount, 1);
    EXPECT_EQ(value(set, kPipes, 0, "Haltungsbezeichnung"), "H1");
    EXPECT_EQ(value(set, kPipes, 0, "VonSchachtNr"), "S1");
    EXPECT_EQ(value(set, kPipes, 0, "BisSchachtNr"), "S2");
    EXPECT_EQ(value(set, kPipes, 0, "Haltungslaenge"), "30.00");
    EXPECT_EQ(value(set, kPipes, 0, "Kanalart"), "KM");
    EXPECT_EQ(value(set, kPipes, 0, "Materialkurzbezeichnung"), "STZ");
    EXPECT_EQ(value(set, kPipes, 0, "Baujahr"), "1975");
    // The pipe's two vertices are the points of the manholes named in `VonSchachtNr` and
    // `BisSchachtNr`, in that order.
    EXPECT_EQ(pointsOf(set, kPipes, 0), (std::vector<Pt>{{3500000, 5800000}, {3500030, 5800000}}));

    ASSERT_EQ(set.aLayers[kCatchments].elementCount, 1);
    EXPECT_EQ(value(set, kCatchments, 0, "TeileinzugsgebietsNr"), "12");
    EXPECT_EQ(value(set, kCatchments, 0, "Einwohnerdichte"), "50");
    // Catchments carry attributes only; `pointsOf` returns an empty list.
    EXPECT_TRUE(pointsOf(set, kCatchments, 0).empty());
    expectConsistentPoints(set);
}

TEST_F(IsybauTest, ColumnsAreTheDistinctFieldNamesInOrder)
{
    load(kFixture);
    ASSERT_EQ(set.aLayers.size(), 3u);
    EXPECT_EQ(columnsOf(set.aLayers[kManholes]),
              (std::vector<std::string>{
                  "Schachtbezeichnung", "SchachtbezeichnungAlt", "RechtswertSchacht", "HochwertSchacht",
                  "LagegenauigkeitsstufeDeckel", "DeckelhoeheSchacht", "HoehengenauigkeitsstufeDeckel", "Status",
                  "Bemerkungen", "Deckelform", "Abdeckungsklasse", "DeckelLaenge", "Deckelbreite", "Schachtform",
                  "SchachtLaenge", "Schachtbreite", "Schachthals", "Schachtunterteilform", "SchachtunterteilLaenge",
                  "Schachtunterteilbreite", "Schachtunterteilhoehe", "Schachtsohle", "Gerinneform",
                  "AnzahlAnschluesse", "Baujahr", "BaustoffSchachthals", "BaustoffSchachtoberteil",
                  "BaustoffSchachtunterteil", "BaustoffGerinne", "Steigeisengaenge", "Einstieghilfe", "Innenschutz",
                  "Schachtuebergangsplatte", "Abdeckplatte", "HoehengenauigkeitsstufeSchachtsohle"}));
    // Pipe columns are only counted here; the manhole and catchment lists are compared name by
    // name.
    EXPECT_EQ(set.aLayers[kPipes].aColumns.size(), 33u);
    // The last catchment column name keeps a trailing blank; the list must match it exactly.
    EXPECT_EQ(columnsOf(set.aLayers[kCatchments]),
              (std::vector<std::string>{"TeileinzugsgebietsNr", "Einwohnerdichte", "Wasserverbrauch",
                                        "Stundenmittel", "Fremdwasseranteil "}));
    // Texts with quotes, trailing blanks and a tab are kept exactly.
    const TLayer& manholes = set.aLayers[kManholes];
    // Column 4 is `LagegenauigkeitsstufeDeckel` in the manhole list above. Its descriptions
    // contain double quotes and a trailing blank.
    const auto& accuracy = manholes.aColumns[4].aDomainValues;
    ASSERT_EQ(accuracy.size(), 8u);
    EXPECT_EQ(u8(accuracy[0].descr), "terrestrische Vermessung nach \"Baufachliche Richtlinien Vermessung\" ");
    EXPECT_EQ(u8(accuracy[7].value), "9");
    const int material = geoData_getColIndex(set, kManholes, QStringLiteral("BaustoffGerinne"));
    // The material column has 23 domain entries, and entry 21 holds a non-ASCII description,
    // compared as a `QString` rather than as UTF-8 bytes.
    ASSERT_EQ(manholes.aColumns[size_t(material)].aDomainValues.size(), 23u);
    EXPECT_EQ(manholes.aColumns[size_t(material)].aDomainValues[21].descr, q(u"Steinzeug"));
    const int kanalart = geoData_getColIndex(set, kPipes, QStringLiteral("Kanalart"));
    // The tab at the end of this description is part of the stored text.
    EXPECT_EQ(u8(set.aLayers[kPipes].aColumns[size_t(kanalart)].aDomainValues[2].descr), "Regenwasser\t");
    // "Status" of the manholes carries its codes only once.
    EXPECT_EQ(manholes.aColumns[7].aDomainValues.size(), 5u);
}

// What a small file gives: manhole and pipe counts, the pipe geometry and selected values.
struct RecordCase {
    // Shown as the test's suffix; `INSTANTIATE_TEST_SUITE_P` turns every non-alphanumeric
    // character into '_'.
    const char* name;
    QByteArray text;
    // Expected element count of the manhole layer; `manholesWithPoint` counts those that have
    // exactly one point.
    int manholes;
    int manholesWithPoint;
    // Expected pipe count. `firstPipe` holds the vertices of pipe 0, and an empty list means the
    // pipe has no geometry.
    int pipes;
    std::vector<Pt> firstPipe;
    std::vector<std::pair<const char*, const char*>> manholeValues;  // of the first manhole
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Reuses the directory and set of `IsybauTest` and adds one `RecordCase` per instance.
class IsybauRecordTest : public IsybauTest, public testing::WithParamInterface<RecordCase> {};

// Shared records: S1 at (10.5, 20.25) and S2 at (30, 40) from columns 25 and 36, and pipe H1 from
// S1 to S2 with the designations at columns 25 and 35.
const QByteArray kS1 = record("KS 1", {{5, "S1"}, {25, "10.5"}, {36, "20.25"}});
const QByteArray kS2 = record("KS 1", {{5, "S2"}, {25, "30"}, {36, "40"}});
const QByteArray kH1 = record("KH 1", {{5, "H1"}, {25, "S1"}, {35, "S2"}});

// Worked rules from the table. With two S1 records there are three manhole elements, but the pipe
// takes the later S1 at (1, 2). An unreadable easting keeps "abc" as text, gives S1 no point and
// no entry for lookup, so H1 gets no geometry. A pipe gets geometry only if both manholes precede
// it. "KS 2"/"KH 2" records before any "KS 1" are dropped, and unknown types such as "XX" or "KS
// 9" are ignored.
const RecordCase kRecordCases[] = {
    {"manholes then pipe", kS1 + kS2 + kH1, 2, 2, 1, {{10.5, 20.25}, {30, 40}}, {{"Schachtbezeichnung", "S1"}}},
    {"record types in lower case", "ks 1" + kS1.mid(4) + "kS 1" + kS2.mid(4) + "kh 1" + kH1.mid(4), 2, 2, 1, {{10.5, 20.25}, {30, 40}},
     {{"Schachtbezeichnung", "S1"}}},
    {"pipe before its manholes has no geometry", kH1 + kS1 + kS2, 2, 2, 1, {}, {}},
    {"pipe whose end manhole comes later", kS1 + kH1 + kS2, 2, 2, 1, {}, {}},
    {"designations compared with their case", kS1 + kS2 + record("KH 1", {{5, "H1"}, {25, "s1"}, {35, "S2"}}), 2, 2,
     1, {}, {}},
    {"comma as decimal separator", record("KS 1", {{5, "S1"}, {25, "10,5"}, {36, "20,25"}}) + kS2 + kH1, 2, 2, 1,
     {{10.5, 20.25}, {30, 40}}, {}},
    {"unreadable coordinate: no point, no manhole entry",
     record("KS 1", {{5, "S1"}, {25, "abc"}, {36, "20"}}) + kS2 + kH1, 2, 1, 1, {}, {{"RechtswertSchacht", "abc"}}},
    {"missing coordinate", record("KS 1", {{5, "S1"}, {36, "20"}}) + kS2 + kH1, 2, 1, 1, {}, {}},
    {"the last of two equal designations counts",
     kS1 + record("KS 1", {{5, "S1"}, {25, "1"}, {36, "2"}}) + kS2 + kH1, 3, 3, 1, {{1, 2}, {30, 40}}, {}},
    {"second and third records before any first record are ignored",
     record("KS 2", {{5, "S0"}, {15, "RV"}}) + record("KH 2", {{16, "KM"}}) + kS1, 1, 1, 0, {},
     {{"Deckelform", ""}, {"Schachtbezeichnung", "S1"}}},
    {"an empty remark does not overwrite the first record's",
     record("KS 1", {{5, "S1"}, {25, "1"}, {36, "2"}, {61, "erste"}}) + record("KS 2", {{5, "S1"}, {15, "E"}}), 1, 1,
     0, {}, {{"Bemerkungen", "erste"}, {"Deckelform", "E"}}},
    {"a second remark replaces the first",
     record("KS 1", {{5, "S1"}, {25, "1"}, {36, "2"}, {61, "erste"}}) + record("KS 2", {{5, "S1"}, {71, "zweite"}}),
     1, 1, 0, {}, {{"Bemerkungen", "zweite"}}},
    {"shaft length and width have a column each",
     kS1 + record("KS 2", {{5, "S1"}, {28, "E"}, {29, "1200"}, {34, "800"}}), 1, 1, 0, {},
     {{"SchachtLaenge", "1200"}, {"Schachtbreite", "800"}, {"Schachtform", "E"}}},
    {"short records give empty values", record("KS 1", {{5, "S1"}, {15, "AL"}}) + "KS 2S1  \r\nKS", 1, 0, 0, {},
     {{"SchachtbezeichnungAlt", "AL"}, {"Bemerkungen", ""}, {"Deckelform", ""}}},
    {"values trimmed of blanks and control characters",
     record("KS 1", {{5, " S1\t"}, {25, "1"}, {36, "2"}, {61, "\x01 Text \x02"}}), 1, 1, 0, {},
     {{"Schachtbezeichnung", "S1"}, {"Bemerkungen", "Text"}}},
    {"a hash in a value is kept", record("KS 1", {{5, "S#1"}, {25, "1"}, {36, "2"}}), 1, 1, 0, {},
     {{"Schachtbezeichnung", "S#1"}, {"RechtswertSchacht", "1"}}},
    {"LF and CR line ends", QByteArray(kS1).replace("\r\n", "\n") + QByteArray(kS2).replace("\r\n", "\r") + kH1, 2, 2,
     1, {{10.5, 20.25}, {30, 40}}, {}},
    {"other record types are ignored", "XX 1 nothing\r\nKS 9S9\r\n" + kS1, 1, 1, 0, {}, {}},
    {"empty file", "", 0, 0, 0, {}, {}},
};

TEST_P(IsybauRecordTest, Loads)
{
    const RecordCase& c = GetParam();
    load(c.text);
    ASSERT_EQ(set.aLayers.size(), 3u);
    ASSERT_EQ(set.aLayers[kManholes].elementCount, c.manholes);
    // A manhole counts as placed only with exactly one point; zero points means its coordinates
    // were missing or unreadable.
    int withPoint = 0;
    for (int e = 0; e < c.manholes; ++e)
        withPoint += pointsOf(set, kManholes, e).size() == 1 ? 1 : 0;
    EXPECT_EQ(withPoint, c.manholesWithPoint);
    ASSERT_EQ(set.aLayers[kPipes].elementCount, c.pipes);
    // Pipe 0 is checked even without geometry, because its attributes must still be stored.
    if (c.pipes > 0) {
        EXPECT_EQ(pointsOf(set, kPipes, 0), c.firstPipe);
        EXPECT_EQ(value(set, kPipes, 0, "Haltungsbezeichnung"), "H1");  // attributes stay without geometry
    }
    // The column name is streamed into the failure so a broken value is identifiable.
    for (const auto& [column, expected] : c.manholeValues)
        EXPECT_EQ(value(set, kManholes, 0, column), expected) << column;
}

// gtest accepts only letters, digits and '_' in parameter names, so the case text is rewritten
// before use.
INSTANTIATE_TEST_SUITE_P(Cases, IsybauRecordTest, testing::ValuesIn(kRecordCases),
                         [](const testing::TestParamInfo<RecordCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Data with "." reads under a "," setting and the other way round.
TEST_F(IsybauTest, CoordinatesReadWhateverTheDecimalSeparatorSetting)
{
    // Both process settings are tried against data with '.' (S1) and ',' (S2) in the same file.
    for (QChar separator : {QChar(u'.'), QChar(u',')}) {
        SCOPED_TRACE(separator.toLatin1());
        // Holds the process decimal separator at `separator` until the end of this iteration.
        DecimalSeparatorScope scope(separator);
        // A fresh set per iteration keeps the two manholes at element indices 0 and 1.
        TGeoSet other;
        geoData_initGeoSet(other);
        datasourceIsybau_loadLayer(other, -1,
                                   dir.write(QStringLiteral("sep.k"), kS1 + record("KS 1", {{5, "S2"}, {25, "3,5"}, {36, "4,25"}})));
        ASSERT_EQ(other.aLayers.size(), 3u);
        EXPECT_EQ(pointsOf(other, kManholes, 0), (std::vector<Pt>{{10.5, 20.25}}));
        EXPECT_EQ(pointsOf(other, kManholes, 1), (std::vector<Pt>{{3.5, 4.25}}));
    }
}

TEST_F(IsybauTest, TextIsAnsiUnlessAByteOrderMarkSaysOtherwise)
{
    // The first record is ANSI text with one high byte; the second begins with a UTF-8 byte order
    // mark in mid-file. The remark of S1 still decodes as ANSI, so a mark that is not at the start
    // of the file does not change the encoding.
    load(record("KS 1", {{5, "S1"}, {61, "Gr\xF6sse"}}) + ("\xEF\xBB\xBF" + record("KS 1", {{5, "S2"}})));
    EXPECT_EQ(geoData_getValueByName(set, kManholes, 0, QStringLiteral("Bemerkungen")), q(u"Grösse"));
    TGeoSet utf8;
    geoData_initGeoSet(utf8);
    // Here the byte order mark opens the file, so the following bytes are read as UTF-8.
    datasourceIsybau_loadLayer(utf8, -1,
                               dir.write(QStringLiteral("utf8.k"), "\xEF\xBB\xBF" + record("KS 1", {{5, "S1"}, {61, "Gr\xC3\xB6sse"}})));
    ASSERT_EQ(utf8.aLayers.size(), 3u);
    // The mark is not taken as part of the first record: the record type is still recognised and
    // the designation comes from its usual columns.
    EXPECT_EQ(geoData_getValueByName(utf8, kManholes, 0, QStringLiteral("Schachtbezeichnung")), q(u"S1"));
    EXPECT_EQ(geoData_getValueByName(utf8, kManholes, 0, QStringLiteral("Bemerkungen")), q(u"Grösse"));
}

// Which files load what: only ".k" (any case) adds layers.
TEST_F(IsybauTest, ExtensionsDecideWhatIsRead)
{
    // File name and the number of layers expected. Only ".k", in any case, adds layers; ".h" and
    // the others add none.
    const std::vector<std::pair<const char*, size_t>> cases = {
        {"net.k", 3}, {"NET.K", 3}, {"net.h", 0}, {"net.lk", 0}, {"net.s", 0}, {"net.txt", 0}, {"net", 0}};
    for (const auto& [name, layers] : cases) {
        SCOPED_TRACE(name);
        TGeoSet other;
        geoData_initGeoSet(other);
        // A fresh set per name, so the layer count belongs to that file alone.
        datasourceIsybau_loadLayer(other, -1, dir.write(QString::fromLatin1(name), kFixture));
        EXPECT_EQ(other.aLayers.size(), layers);
    }
}

TEST_F(IsybauTest, AnHFileEmptiesTheTables)
{
    load(kFixture);
    EXPECT_EQ(datasourceIsybau_manholeCount(), 2);
    // Loading a ".h" file resets the reader's manhole table to zero entries and adds no layers to
    // the set.
    datasourceIsybau_loadLayer(set, -1, dir.write(QStringLiteral("net.h"), kFixture));
    EXPECT_EQ(datasourceIsybau_manholeCount(), 0);
    EXPECT_EQ(set.aLayers.size(), 3u);
}

TEST_F(IsybauTest, LoadingTwiceAddsSixLayers)
{
    load(kFixture);
    load(kFixture);
    // Each load appends its own three layers rather than replacing earlier ones.
    ASSERT_EQ(set.aLayers.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(set.aLayers[i].layerName, set.aLayers[i + 3].layerName);
        EXPECT_EQ(set.aLayers[i].elementCount, set.aLayers[i + 3].elementCount);
    }
    // Layer 4 is the pipe layer of the second load, and it still gets both vertices from its
    // manholes.
    EXPECT_EQ(pointsOf(set, 4, 0), (std::vector<Pt>{{3500000, 5800000}, {3500030, 5800000}}));
}

TEST_F(IsybauTest, AReloadRequestAddsThreeLayersOrNothing)
{
    load(kFixture);
    // A reload request (layer index 1) with a file name appends three new layers like a fresh
    // load.
    datasourceIsybau_loadLayer(set, 1, dir.file(QStringLiteral("net.k")));
    EXPECT_EQ(set.aLayers.size(), 6u);
    // With no file name nothing is added; the layers carry no data file name of their own (checked
    // in the first test).
    datasourceIsybau_loadLayer(set, 1, QString());
    EXPECT_EQ(set.aLayers.size(), 6u);
}

TEST_F(IsybauTest, MissingFileLeavesThreeEmptyLayers)
{
    // Declared before the load so it records the trace of this call.
    TraceRecorder trace;
    datasourceIsybau_loadLayer(set, -1, dir.file(QStringLiteral("missing.k")));
    ASSERT_EQ(set.aLayers.size(), 3u);
    for (const TLayer& l : set.aLayers)
        EXPECT_EQ(l.elementCount, 0);
    // The missing file is reported in the reader's trace module, and the three layers are still
    // created, all empty.
    EXPECT_TRUE(trace.contains(QString::fromLatin1(datasourceIsybau_traceModule), QStringLiteral("not found")));
}

// Every prefix of the sample file: no crash, and every record complete by then is read.
TEST_F(IsybauTest, EveryTruncationKeepsTheRecordsRead)
{
    // Runs from the empty text up to the whole fixture, one byte longer each time.
    for (qsizetype n = 0; n <= kFixture.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        TGeoSet other;
        geoData_initGeoSet(other);
        datasourceIsybau_loadLayer(other, -1, dir.write(QStringLiteral("cut.k"), kFixture.left(n)));
        ASSERT_EQ(other.aLayers.size(), 3u);
        const QByteArray head = kFixture.left(n);
        // A record counts once its type text is in the prefix, even if its fields are cut. For
        // example, at n = 4 the head is "KS 1" and one manhole is expected.
        EXPECT_EQ(other.aLayers[kManholes].elementCount, head.count("KS 1"));
        EXPECT_EQ(other.aLayers[kPipes].elementCount, head.count("KH 1"));
        EXPECT_EQ(other.aLayers[kCatchments].elementCount, head.count("KT 1"));
        // Pipe geometry is checked only for the whole file; shorter prefixes may cut a coordinate.
        if (n == kFixture.size()) {
            EXPECT_EQ(pointsOf(other, kPipes, 0), (std::vector<Pt>{{3500000, 5800000}, {3500030, 5800000}}));
        }
    }
}

// A NUL byte ends the text: the records before it are read, and the user is told where the file is
// damaged.
TEST_F(IsybauTest, ANulByteEndsTheTextAndTheUserIsToldWhere)
{
    // The callback is a lambda without captures, so it reaches the list only through static
    // storage.
    static QStringList shown;
    // The static list outlives a single run (for example with repeated test runs), so it starts
    // empty each time.
    shown.clear();
    debugMessage_setUserMessageCallback([](const QString& message) { shown << message; });
    QByteArray text = kFixture;
    // `at` is the byte offset of the first pipe record. Putting NUL in its first byte leaves both
    // manhole records intact and hides everything after them.
    const qsizetype at = text.indexOf("KH 1");
    text[at] = '\0';
    const QString file = dir.write(QStringLiteral("net.k"), text);
    datasourceIsybau_loadLayer(set, -1, file);
    // Unhooked right after the load so no later message lands in this list.
    debugMessage_setUserMessageCallback(nullptr);

    ASSERT_EQ(set.aLayers.size(), 3u);
    EXPECT_EQ(set.aLayers[kManholes].elementCount, 2);
    EXPECT_EQ(set.aLayers[kPipes].elementCount, 0);
    EXPECT_EQ(set.aLayers[kCatchments].elementCount, 0);
    // The user gets exactly one message, naming the file path and the byte offset of the NUL.
    EXPECT_EQ(shown, QStringList{QStringLiteral("Datei '%1' beschädigt ab Byte %2; der Rest wird nicht gelesen.")
                                     .arg(file)
                                     .arg(at)});
}

// Bytes changed one at a time (line breaks, NUL, high bytes): the load ends without a crash. The table
// runs in parts.
class IsybauTestInParts : public IsybauTest, public testing::WithParamInterface<int> { };

TEST_P(IsybauTestInParts, ChangedBytesNeverCrash)
{
    // Bytes that split or end records (CR, LF, NUL), a high byte, characters such as '#' and '&',
    // and a blank.
    const char replacements[] = {'\0', '\r', '\n', '\xFF', '#', '&', ' '};
    // Part p handles offsets p, p + `kTableParts`, p + 2·`kTableParts`, and so on.
    for (qsizetype i = GetParam(); i < kFixture.size(); i += kTableParts) {
        for (char r : replacements) {
            QByteArray text = kFixture;
            text[i] = r;
            TGeoSet other;
            geoData_initGeoSet(other);
            datasourceIsybau_loadLayer(other, -1, dir.write(QStringLiteral("changed.k"), text));
            ASSERT_EQ(other.aLayers.size(), 3u);
            // A single changed byte may lose records, but the fixture's two manholes are the most
            // that can appear.
            EXPECT_LE(other.aLayers[kManholes].elementCount, 2);
        }
    }
}

// One instance per part from 0 to `kTableParts` − 1.
INSTANTIATE_TEST_SUITE_P(Parts, IsybauTestInParts, testing::Range(0, kTableParts));

} // namespace
