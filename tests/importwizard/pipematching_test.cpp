// Matching pipe inspections to GIS pipes, in the pipe table of a file geodatabase built by the test and
// on a map geo set loaded from that geodatabase.
#include "importwizard/engine/pipematching.h"

#include "database/datasourceesri.h"
#include "geodata/geodata.h"
#include "platform/gdb/gdb.h"
#include "tools/demodata/targetschema.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One awk_haltung row for schemaFor: pipe name, from and to designations, the two structure
// references and a WKT line.
struct PipeSpec {
    const char* name;
    const char* von;
    const char* bis;
    const char* vonRef;  // '' leaves the reference empty
    const char* bisRef;
    const char* wkt;
};

// Writes schema text for gdb::fixture_build. A pipe table gets five string fields and one row per
// spec, with column=value pairs separated by " | ". A point table gets one row per manhole.
QString schemaFor(const std::vector<PipeSpec>& pipes, const QStringList& manholes)
{
    QString s = QStringLiteral("table awk_haltung polyline\n"
                               "field bezeichnung string 50\n"
                               "field vonbauwerk_bez string 50\n"
                               "field bisbauwerk_bez string 50\n"
                               "field vonBauwerk_ref string 50\n"
                               "field bisBauwerk_ref string 50\n");
    for (const PipeSpec& p : pipes) {
        s += QStringLiteral("row bezeichnung=%1 | vonbauwerk_bez=%2 | bisbauwerk_bez=%3").arg(p.name, p.von, p.bis);
        // A reference whose first character is the terminator, that is an empty string, is left
        // out of the row, so the column stays unset.
        if (*p.vonRef)
            s += QStringLiteral(" | vonBauwerk_ref=%1").arg(QLatin1String(p.vonRef));
        if (*p.bisRef)
            s += QStringLiteral(" | bisBauwerk_ref=%1").arg(QLatin1String(p.bisRef));
        s += QStringLiteral(" | shape=%1\n").arg(QLatin1String(p.wkt));
    }
    s += QStringLiteral("table awk_abwasserknoten point\nfield bezeichnung string 50\n");
    int x = 0;
    for (const QString& m : manholes)
        s += QStringLiteral("row bezeichnung=%1 | shape=POINT(%2 500)\n").arg(m).arg(x += 10);
    return s;
}

// Adds a layer, points it at the table in the geodatabase, then lets datasourceEsri_loadLayer fill
// it from the file; the returned index is the layer's position in the geo set.
int loadLayer(TGeoSet& geoSet, const QString& gdbPath, const QString& table)
{
    const int index = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(index)];
    layer.tableName = table;
    layer.layerName = table;
    layer.dataFilename = gdbPath;
    datasourceEsri_loadLayer(geoSet, index, QString());
    return index;
}

// A geodatabase with the pipes and manholes, its pipe table and the map geo set loaded from it.
struct Network {
    // Declared first, so the temporary directory is removed only after the table handle and the
    // geo set are destroyed.
    QTemporaryDir dir;
    QString gdbPath;
    gdb::Table pipes;
    TGeoSet geoSet;

    explicit Network(const QString& schemaText)
    {
        gdbPath = dir.filePath(QStringLiteral("net.gdb"));
        // A failed build is recorded with EXPECT rather than ASSERT, so init still runs and the
        // following checks report against the broken database.
        const gdb::Status built = gdb::fixture_build(gdbPath, schemaText);
        EXPECT_TRUE(built.ok()) << built.message.toStdString();
        init();
    }
    explicit Network(DemoTargetVariant variant)
    {
        gdbPath = dir.filePath(QStringLiteral("target.gdb"));
        EXPECT_TRUE(demodata_createTarget(gdbPath, variant).ok());
        init();
    }
    void init()
    {
        // The table is opened by its upper-case name although the schema declares awk_haltung; the
        // test expects this lookup to succeed.
        pipes = gdb::Workspace::open(gdbPath).openTable(QStringLiteral("AWK_HALTUNG"));
        EXPECT_FALSE(pipes.isNull());
        geoData_initGeoSet(geoSet);
        // Pipes are loaded first and manholes second, so the pipe layer has index 0 and the
        // manhole layer index 1.
        loadLayer(geoSet, gdbPath, QStringLiteral("awk_haltung"));
        loadLayer(geoSet, gdbPath, QStringLiteral("awk_abwasserknoten"));
    }
};

// Returns the object id of the first row whose name and from-designation both match, or -1 when no
// row does. The tests use it to turn the expected (name, von) pairs into ids.
qint64 oidOf(const gdb::Table& table, const QString& name, const QString& von)
{
    gdb::Cursor c = table.search(gdb::QueryFilter::equals(QStringLiteral("bezeichnung"), name)
                                     .andEquals(QStringLiteral("vonbauwerk_bez"), von));
    const gdb::Row row = c.next();
    return row ? row.oid() : -1;
}

// The topology line that the tests expect to be logged when no chain can be formed for HK.
const QString kTopoHK = pipeMatching_lineTopology(QStringLiteral("HK"));

// Linked S1-S2, S2-S3, S3-S4 by their structure references, stored in the order S2-S3, S1-S2, S3-S4.
const std::vector<PipeSpec> kChain = {
    {"HK", "S2", "S3", "R2", "R3", "LINESTRING(50 0,100 0)"},
    {"HK", "S1", "S2", "R1", "R2", "LINESTRING(0 0,50 0)"},
    {"HK", "S3", "S4", "R3", "R4", "LINESTRING(100 0,100 30)"},
};
// Two HK pipes whose references R1, R2 and R5, R6 have nothing in common, so no chain can link
// them.
const std::vector<PipeSpec> kNoSharedRefs = {
    {"HK", "S1", "S2", "R1", "R2", "LINESTRING(0 0,50 0)"},
    {"HK", "S5", "S6", "R5", "R6", "LINESTRING(0 10,50 10)"},
};
// The same two pipes with no references at all.
const std::vector<PipeSpec> kNoRefs = {
    {"HK", "S1", "S2", "", "", "LINESTRING(0 0,50 0)"},
    {"HK", "S5", "S6", "", "", "LINESTRING(0 10,50 10)"},
};
// Two pipes run from S1 to S2: H1 is 40 long and H1b is 30 + 40 = 70 long. H2 runs from S3 to S2,
// so an inspection from S2 to S3 goes against its direction.
const std::vector<PipeSpec> kDirect = {
    {"H1", "S1", "S2", "R1", "R2", "LINESTRING(0 0,40 0)"},
    {"H1b", "S1", "S2", "R1", "R2", "LINESTRING(0 0,0 30,40 30)"},
    {"H2", "S3", "S2", "R3", "R2", "LINESTRING(80 0,40 0)"},
};

// The input of one inspection (from, to, name) and the results expected from the table routine and
// from the map routine for it.
struct Case {
    const char* label;
    const std::vector<PipeSpec>* pipes;
    QStringList manholes;
    QString from, to, name;
    // table routine
    bool tableMatched;
    int tableDirection;
    std::vector<std::pair<const char*, const char*>> tableIds;  // (name, von) of the pipes, in order
    QStringList tableLines;
    // map routine
    bool mapMatched;
    int mapDirection;
    QString mapStatus;
    double mapLength;
    QStringList mapLines;
};

} // namespace

TEST(PipeMatching, StripsTheUniquenessSuffix)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"HK (#2)", "HK"}, {"HK", "HK"}, {" HK  (#12)", "HK"}, {"HK (2)", "HK (2)"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(pipeMatching_stripSuffix(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(PipeMatching, StatusTexts)
{
    EXPECT_EQ(pipeMatching_statusUnique(), QStringLiteral("Eindeutig zugeordnet."));
    EXPECT_EQ(pipeMatching_statusOtherPipeName(QStringLiteral("H1")),
              QStringLiteral("Beide Schächte gefunden, Haltung \"H1\" in GIS unterschiedlich."));
    EXPECT_EQ(pipeMatching_statusChain(), QStringLiteral("Zugeordnet, in GIS mehrere Haltungen gefunden."));
    EXPECT_EQ(pipeMatching_statusChainOpenEnd(), QStringLiteral("Zugeordnet, Bis-Schacht in GIS nicht gefunden."));
    EXPECT_EQ(pipeMatching_statusNothing(), QStringLiteral("Keine GIS-Daten (Schächte / Haltung) gefunden."));
    EXPECT_EQ(pipeMatching_statusBothManholes(),
              QStringLiteral("Beide Schächte gefunden - es besteht aber dazwischen keine Haltung."));
    EXPECT_EQ(pipeMatching_statusOneManhole(QStringLiteral("S1")), QStringLiteral("Nur Schacht \"S1\" gefunden."));
    // Passing "%1" as the inspection name checks that the name lands in the text literally and is
    // not taken as a placeholder for the following argument.
    EXPECT_EQ(pipeMatching_lineNameMismatch(QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("%1"),
                                            QStringLiteral("H1")),
              QStringLiteral("Untersuchung VonSchacht \"S1\", Bisschacht \"S2\": Untersuchungs-Haltungsbez. \"%1\" "
                             "passt nicht mit Haltungsbez. \"H1\" überein."));
    EXPECT_EQ(kTopoHK, QStringLiteral("Haltungsstrang-Topologie für Haltung \"HK\" nicht bildbar (keine gültige "
                                      "Reihenfolge mittels Bauwerks-Ids)."));
}

TEST(PipeMatching, ChainBuildingMarksTheChainedPipes)
{
    // The three pipes are given out of order (S2-S3, S1-S2, S3-S4). From S1 to S4 they chain
    // through R2 and R3 to a length of 50 + 50 + 30 = 130.
    TPipeArray pipes = {{"R2", "R3", "S2", "S3", 50}, {"R1", "R2", "S1", "S2", 50}, {"R3", "R4", "S3", "S4", 30}};
    const PipeChainResult r = pipeMatching_buildChain(pipes, QStringLiteral("S1"), QStringLiteral("S4"), QStringLiteral("HK"));
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.chainedCount, 3);
    EXPECT_DOUBLE_EQ(r.length, 130);
    // Every chained pipe has all four of its id and designation fields overwritten with the
    // marker, so their concatenation is the marker four times over.
    for (const TPipe& p : pipes)
        EXPECT_EQ(p.vonBauwerkId + p.bisBauwerkId + p.vonBauwerkBez + p.bisBauwerkBez,
                  QString::fromLatin1(pipeMatching_chainedMarker).repeated(4));
}

TEST(PipeMatching, TableAndMapCases)
{
    const QStringList none;
    const QStringList s1s6 = {QStringLiteral("S1"), QStringLiteral("S6")};
    // The two routines name different pipes in the mismatch line, H1b on the map and H1 in the
    // table, for the same "X" inspection.
    const QStringList lineX = {pipeMatching_lineNameMismatch("S1", "S2", "X", "H1b")};
    const QStringList lineXTable = {pipeMatching_lineNameMismatch("S1", "S2", "X", "H1")};
    // The chain cases list their ids in stored order, not in chain order. Direction 2 marks an
    // inspection against the chain. A to-manhole missing from the chain yields the open-end
    // status. When pipes share no references both routines log kTopoHK, and the map status then
    // depends on which manholes exist. For the unnamed direct pipe the table reports H1 and the
    // map H1b, with length 70.
    const Case cases[] = {
        {"chain S1 to S4", &kChain, none, "S1", "S4", "HK", true, 1, {{"HK", "S2"}, {"HK", "S1"}, {"HK", "S3"}}, {},
         true, 1, pipeMatching_statusChain(), 130, {}},
        {"chain S1 to S9", &kChain, none, "S1", "S9", "HK", true, 1, {{"HK", "S2"}, {"HK", "S1"}, {"HK", "S3"}}, {},
         true, 1, pipeMatching_statusChainOpenEnd(), 130, {}},
        {"chain S4 to S1", &kChain, none, "S4", "S1", "HK", true, 2, {{"HK", "S2"}, {"HK", "S1"}, {"HK", "S3"}}, {},
         true, 2, pipeMatching_statusChain(), 130, {}},
        {"suffix stripped", &kChain, none, "S1", "S4", "HK (#2)", true, 1,
         {{"HK", "S2"}, {"HK", "S1"}, {"HK", "S3"}}, {}, true, 1, pipeMatching_statusChain(), 130, {}},
        {"no shared reference", &kNoSharedRefs, s1s6, "S1", "S6", "HK", false, 0, {{"HK", "S1"}, {"HK", "S5"}},
         {kTopoHK}, false, 0, pipeMatching_statusBothManholes(), 0, {kTopoHK}},
        {"empty references link nothing", &kNoRefs, none, "S1", "S6", "HK", false, 0, {{"HK", "S1"}, {"HK", "S5"}},
         {kTopoHK}, false, 0, pipeMatching_statusNothing(), 0, {kTopoHK}},
        {"two pipes, the first named", &kDirect, none, "S1", "S2", "H1", true, 1, {{"H1", "S1"}}, {}, true, 1,
         pipeMatching_statusUnique(), 40, {}},
        {"two pipes, none named", &kDirect, none, "S1", "S2", "X", true, 1, {{"H1", "S1"}}, lineXTable, true, 1,
         pipeMatching_statusOtherPipeName("H1b"), 70, lineX},
        {"against flow", &kDirect, none, "S2", "S3", "H2", true, 2, {{"H2", "S3"}}, {}, true, 2,
         pipeMatching_statusUnique(), 40, {}},
        {"only from manhole", &kDirect, {"S1"}, "S1", "S9", "ZZ", false, 0, {}, {}, false, 0,
         pipeMatching_statusOneManhole("S1"), 0, {}},
        {"only to manhole", &kDirect, {"S9"}, "S1", "S9", "ZZ", false, 0, {}, {}, false, 0,
         pipeMatching_statusOneManhole("S9"), 0, {}},
        {"both manholes, no pipe", &kDirect, {"S1", "S9"}, "S1", "S9", "ZZ", false, 0, {}, {}, false, 0,
         pipeMatching_statusBothManholes(), 0, {}},
        {"nothing", &kDirect, {"S7"}, "S1", "S9", "", false, 0, {}, {}, false, 0, pipeMatching_statusNothing(), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Network net(schemaFor(*c.pipes, c.manholes));
        QStringList lines;
        // Each line the matcher logs is collected, so the test can compare it with the expected
        // lines.
        PipeMatcher matcher([&](const QString& line) { lines << line; });

        int direction = -1;
        // Both start as sentinels. The exact comparisons below show that the direction is always
        // written and that the ids are replaced, not appended to, on failure as well.
        TIntArray ids = {99};
        EXPECT_EQ(matcher.matchPipeInTable(net.pipes, c.from, c.to, c.name, direction, ids), c.tableMatched);
        EXPECT_EQ(direction, c.tableDirection);
        TIntArray expectedIds;
        for (const auto& [name, von] : c.tableIds)
            expectedIds.push_back(oidOf(net.pipes, QString::fromLatin1(name), QString::fromLatin1(von)));
        EXPECT_EQ(ids, expectedIds);
        EXPECT_EQ(lines, c.tableLines);

        lines.clear();
        // "old" and -1 are likewise expected to be overwritten by the map routine.
        QString info = QStringLiteral("old");
        double length = -1;
        direction = -1;
        // An empty qualifier looks up the layers by their plain table names.
        EXPECT_EQ(matcher.matchPipeOnMap(net.geoSet, QString(), c.from, c.to, c.name, info, length, direction),
                  c.mapMatched);
        EXPECT_EQ(direction, c.mapDirection);
        EXPECT_EQ(info, c.mapStatus);
        EXPECT_NEAR(length, c.mapLength, 1e-9);
        EXPECT_EQ(lines, c.mapLines);
    }
}

TEST(PipeMatching, MapLayersUnderAQualifier)
{
    Network net(schemaFor(kChain, {QStringLiteral("S1")}));
    // Both the table and the layer name get the "dbo." qualifier, so only a lookup under that
    // prefix finds the layers.
    for (TLayer& layer : net.geoSet.aLayers)
        layer.tableName = QStringLiteral("dbo.") + layer.tableName;
    for (TLayer& layer : net.geoSet.aLayers)
        layer.layerName = layer.tableName;
    PipeMatcher matcher;
    QString info;
    double length = 0;
    int direction = 0;
    EXPECT_TRUE(matcher.matchPipeOnMap(net.geoSet, QStringLiteral("dbo."), "S1", "S4", "HK", info, length, direction));
    EXPECT_EQ(info, pipeMatching_statusChain());
    EXPECT_DOUBLE_EQ(length, 130);
    // Only S1 exists in the manhole table, so S1 to S8 leaves a single manhole.
    EXPECT_FALSE(matcher.matchPipeOnMap(net.geoSet, QStringLiteral("dbo."), "S1", "S8", "ZZ", info, length, direction));
    EXPECT_EQ(info, pipeMatching_statusOneManhole("S1"));
    // Without the prefix neither layer is found, so the status is the one for no GIS data at all.
    EXPECT_FALSE(matcher.matchPipeOnMap(net.geoSet, QString(), "S1", "S4", "HK", info, length, direction));
    EXPECT_EQ(info, pipeMatching_statusNothing());
}

TEST(PipeMatching, PipeNameColumnFromTheSettings)
{
    Network net(QStringLiteral("table awk_haltung polyline\n"
                               "field bezeichnung string 50\nfield kurzname string 50\n"
                               "field vonbauwerk_bez string 50\nfield bisbauwerk_bez string 50\n"
                               "field vonBauwerk_ref string 50\nfield bisBauwerk_ref string 50\n"
                               "row bezeichnung=B1 | kurzname=K1 | vonbauwerk_bez=S1 | bisbauwerk_bez=S2 | "
                               "vonBauwerk_ref=R1 | bisBauwerk_ref=R2 | shape=LINESTRING(0 0,10 0)\n"));
    const struct {
        const char* column;
        const char* name;
        bool matched;
    } cases[] = {{"kurzname", "K1", true}, {"kurzname", "B1", false}, {"", "B1", true}, {"gibtsnicht", "B1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "/" + c.name);
        PipeMatcher matcher;
        matcher.setPipeNameColName(QString::fromLatin1(c.column));
        int direction = 0;
        TIntArray ids;
        EXPECT_EQ(matcher.matchPipeInTable(net.pipes, "S1", "S9", QString::fromLatin1(c.name), direction, ids), c.matched);
        QString info;
        double length = 0;
        EXPECT_EQ(matcher.matchPipeOnMap(net.geoSet, QString(), "S1", "S9", QString::fromLatin1(c.name), info, length,
                                         direction),
                  c.matched);
    }
}

// The comparison inputs include lower-case variants, empty values and a name with a uniqueness
// suffix.
const QStringList kCompareManholes = {"S1", "S2", "S3", "S4", "S9", "s1", ""};
const QStringList kCompareNames = {"H1", "H1b", "HK", "hk", "H2", "", "X", "HK (#2)"};

TEST(PipeMatching, IndexesGiveTheResultsOfThePlainPath)
{
    Network net(DemoTargetVariant::A);
    const QStringList& manholes = kCompareManholes;
    const QStringList& names = kCompareNames;
    QStringList indexedLines;
    QStringList plainLines;
    PipeMatcher indexed([&](const QString& l) { indexedLines << l; });
    PipeMatcher plain([&](const QString& l) { plainLines << l; });
    // This matcher looks up without indexes and serves as the reference for the indexed one.
    plain.setUseIndexes(false);
    int compared = 0;
    int matched = 0;
    for (const QString& from : manholes)
        for (const QString& to : manholes)
            for (const QString& name : names) {
                SCOPED_TRACE((from + "/" + to + "/" + name).toStdString());
                int d1 = -1, d2 = -1;
                TIntArray ids1, ids2;
                const bool t1 = indexed.matchPipeInTable(net.pipes, from, to, name, d1, ids1);
                const bool t2 = plain.matchPipeInTable(net.pipes, from, to, name, d2, ids2);
                EXPECT_EQ(t1, t2);
                EXPECT_EQ(d1, d2);
                EXPECT_EQ(ids1, ids2);
                QString i1, i2;
                // The two lengths start at different values, so they can only compare equal once
                // both routines have written them.
                double l1 = -1, l2 = -2;
                const bool m1 = indexed.matchPipeOnMap(net.geoSet, QString(), from, to, name, i1, l1, d1);
                const bool m2 = plain.matchPipeOnMap(net.geoSet, QString(), from, to, name, i2, l2, d2);
                EXPECT_EQ(m1, m2);
                EXPECT_EQ(d1, d2);
                EXPECT_EQ(i1, i2);
                EXPECT_EQ(l1, l2);
                ++compared;
                matched += int(t1) + int(m1);
            }
    EXPECT_EQ(indexedLines, plainLines);
    // 7 from-manholes times 7 to-manholes times 8 names gives 392 combinations.
    EXPECT_EQ(compared, 7 * 7 * 8);
    // Over 100 successful matches keep this comparison from passing on failures alone.
    EXPECT_GT(matched, 100);
    EXPECT_FALSE(indexedLines.isEmpty());
}

TEST(PipeMatching, ExpectedLookupsReadOnlyTheirPipesAndGiveTheResultsOfThePlainPath)
{
    Network net(DemoTargetVariant::A);
    QStringList expectedLines;
    QStringList plainLines;
    PipeMatcher expected([&](const QString& l) { expectedLines << l; });
    PipeMatcher plain([&](const QString& l) { plainLines << l; });
    plain.setUseIndexes(false);
    // The run announces some of what it will look up; the rest is queried.
    expected.expectLookups({"s1", "S3", ""}, {"hk (#3)", "H2"});
    int direction = 0;
    TIntArray ids;
    expected.matchPipeInTable(net.pipes, "S1", "S2", "H1", direction, ids);
    // Read: the pipes starting at S1 or S3, or named HK or H2 (A-Z compared without case).
    int relevant = 0;
    gdb::Cursor all = net.pipes.search();
    const int von = net.pipes.findField(QStringLiteral("vonbauwerk_bez"));
    const int name = net.pipes.findField(QStringLiteral("bezeichnung"));
    while (const gdb::Row row = all.next()) {
        const QString v = row.valueText(von).toUpper();
        const QString n = row.valueText(name).toUpper();
        relevant += int(v == "S1" || v == "S3" || n == "HK" || n == "H2");
    }
    EXPECT_GT(relevant, 0);
    EXPECT_EQ(expected.indexedPipeCount(), relevant);
    // Fewer rows than the table holds, so the index did not read the whole table.
    EXPECT_LT(relevant, net.pipes.rowCount());
    for (const QString& from : kCompareManholes)
        for (const QString& to : kCompareManholes)
            for (const QString& n : kCompareNames) {
                SCOPED_TRACE((from + "/" + to + "/" + n).toStdString());
                int d1 = -1, d2 = -1;
                TIntArray ids1, ids2;
                EXPECT_EQ(expected.matchPipeInTable(net.pipes, from, to, n, d1, ids1),
                          plain.matchPipeInTable(net.pipes, from, to, n, d2, ids2));
                EXPECT_EQ(d1, d2);
                EXPECT_EQ(ids1, ids2);
            }
    EXPECT_EQ(expectedLines, plainLines);
    // The globalid of every pipe read, as the table holds it.
    int held = 0;
    gdb::Cursor again = net.pipes.search();
    while (const gdb::Row row = again.next()) {
        QString globalId;
        // Only pipes that were read into the index report a globalid, which must equal the table's
        // own value.
        if (!expected.indexedGlobalId(net.pipes, row.oid(), &globalId))
            continue;
        ++held;
        EXPECT_EQ(globalId, row.valueText(net.pipes.findField(QStringLiteral("globalid"))));
    }
    EXPECT_EQ(held, relevant);
    QString none;
    // An unknown object id is not found, and a matcher without indexes holds no globalid at all.
    EXPECT_FALSE(expected.indexedGlobalId(net.pipes, 999999, &none));
    EXPECT_FALSE(plain.indexedGlobalId(net.pipes, 1, &none));
}

TEST(PipeMatching, TheTableIsReadOncePerRun)
{
    Network net(schemaFor(kDirect, {}));
    PipeMatcher matcher;
    int direction = 0;
    TIntArray ids;
    // This first match reads the table into the matcher's indexes; no pipe joins S7 and S8 yet.
    EXPECT_FALSE(matcher.matchPipeInTable(net.pipes, "S7", "S8", "H7", direction, ids));

    // A pipe written after the first match is not seen until the indexes are dropped.
    gdb::Row row = net.pipes.createRow();
    ASSERT_FALSE(row.isNull());
    ASSERT_TRUE(row.setText(net.pipes.findField("bezeichnung"), "H7").ok());
    ASSERT_TRUE(row.setText(net.pipes.findField("vonbauwerk_bez"), "S7").ok());
    ASSERT_TRUE(row.setText(net.pipes.findField("bisbauwerk_bez"), "S8").ok());
    ASSERT_TRUE(row.store().ok());
    // The match reuses the indexes built above, so it still misses the new pipe.
    EXPECT_FALSE(matcher.matchPipeInTable(net.pipes, "S7", "S8", "H7", direction, ids));

    // Dropping the indexes makes the next match read the table again, which now includes the new
    // pipe.
    matcher.resetIndexes();
    EXPECT_TRUE(matcher.matchPipeInTable(net.pipes, "S7", "S8", "H7", direction, ids));
    EXPECT_EQ(direction, int(pdWithFlow));
    EXPECT_EQ(ids, TIntArray{row.oid()});
}
