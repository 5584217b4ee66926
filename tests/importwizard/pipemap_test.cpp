// The map of the pipe-assignment dialog, built without a window: the target's manholes, pipes and
// linear structures with the where clauses from the settings, what it hides and the pipe labels.

#include "importwizard/engine/pipemap.h"

#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "platform/gdb/gdb.h"
#include "tests/support/demotarget.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

class PipeMapTest : public testing::Test {
protected:
    QStringList messages() const { return dialogs.texts(ScriptedDialogService::Kind::Message); }

    // The map of the database at path, built into a fresh geo set.
    static TGeoSet built(const QString& path, const QString& nodeClause = QString(),
                         const QString& pipeClause = QString(), const QString& prefix = QString(),
                         const QString& pipeNameCol = QStringLiteral("bezeichnung"))
    {
        TGeoSet geoSet;
        geoData_initGeoSet(geoSet);
        // The settings go in as a braced aggregate in the order path, prefix, node clause, pipe
        // clause, pipe-name column, which differs from the parameter order of built, so a swap
        // here would silently mix up the clauses.
        pipeMap_build(geoSet, {path, prefix, nodeClause, pipeClause, pipeNameCol});
        return geoSet;
    }

    // Values of a column over a layer's elements, in element order (only the displayed ones with
    // onlyShown).
    static QStringList values(const TGeoSet& g, int layer, const QString& col, bool onlyShown = false)
    {
        // The loop runs to the layer's elementCount, so hidden elements are still visited and are
        // skipped only when onlyShown is set.
        QStringList out;
        const TLayer& l = g.aLayers[size_t(layer)];
        for (int e = 0; e < l.elementCount; ++e)
            if (!onlyShown || l.aElements[size_t(e)].isDisplay)
                out << geoData_getValueByName(g, layer, e, col);
        return out;
    }

    // Each test gets its own directory for the demo target, so a row added by one test never
    // reaches another.
    TestDir dir;
    ScriptedDialogService dialogs;
    // Declared after dialogs, so the scripted service is installed after it exists and uninstalled
    // before it is destroyed; with this order reversed the scope would point at a dead service.
    ScopedDialogService scopedDialogs{&dialogs};
};

// The eight manhole designations of the demo target in element order; the last holds an
// apostrophe, which the where-clause cases use to check doubled quotes.
const QStringList kAllManholes = {QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3"),
                                  QStringLiteral("S4"), QStringLiteral("S5"), QStringLiteral("S6"),
                                  QStringLiteral("S7"), QStringLiteral("Schacht 'A'")};

} // namespace

TEST_F(PipeMapTest, BuildsTheFourLayersWithThePrefix)
{
    const QString path = testDemoTarget(dir);
    // Each pass builds the map twice over, once without a table prefix and once with "dbo.", and
    // checks the same layout.
    for (const QString& prefix : {QString(), QStringLiteral("dbo.")}) {
        SCOPED_TRACE(qPrintable(prefix));
        const TGeoSet g = built(path, QString(), QString(), prefix);
        ASSERT_EQ(g.aLayers.size(), 4u);
        EXPECT_EQ(g.aLayers[0].tableName, prefix + QStringLiteral("awk_abwasserknoten"));
        EXPECT_EQ(g.aLayers[1].tableName, prefix + QStringLiteral("awk_haltung"));
        EXPECT_EQ(g.aLayers[2].tableName, prefix + QStringLiteral("awk_bauwerk_lin"));
        // The fourth layer's table name stays without the prefix in both passes.
        EXPECT_EQ(g.aLayers[3].tableName, QStringLiteral("awk_abwasserknoten2"));
        for (const TLayer& layer : g.aLayers)
            EXPECT_EQ(layer.dataFilename, path);
        EXPECT_EQ(values(g, 0, QStringLiteral("Bezeichnung")), kAllManholes);
        EXPECT_EQ(g.aLayers[1].elementCount, 10);
        EXPECT_EQ(values(g, 2, QStringLiteral("bezeichnung")), QStringList{QStringLiteral("L1")});
        // With no node clause the fourth layer gets "1=2", which matches no row, so it loads
        // empty.
        EXPECT_EQ(g.aLayers[3].elementCount, 0);
        EXPECT_EQ(g.aLayers[3].whereClause, QStringLiteral("1=2"));

        // Three 8-bit components packed into one int, 175 in the lowest byte and 95 in the two
        // above: 175 + 24320 + 6225920 = 6250415.
        const int red = 175 | (95 << 8) | (95 << 16);
        EXPECT_EQ(g.aLayers[0].defaultSymbology.symbPoint.pointSize, 1.2);
        EXPECT_EQ(g.aLayers[0].defaultSymbology.symbPoint.pointColor, red);
        EXPECT_EQ(g.aLayers[0].labelTextColName, QStringLiteral("Bezeichnung"));
        EXPECT_EQ(g.aLayers[0].labelMaxScale, 1500);
        EXPECT_EQ(g.aLayers[1].defaultSymbology.color, red);
        EXPECT_EQ(g.aLayers[1].defaultSymbology.width, 200);
        EXPECT_EQ(g.aLayers[1].labelTextColName, QStringLiteral("displaylabel"));
        EXPECT_EQ(g.aLayers[1].labelAngleColName, QStringLiteral("<linerotation>"));
        EXPECT_EQ(g.aLayers[1].labelJustStr, QStringLiteral("CB"));
        EXPECT_EQ(g.aLayers[1].labelPosition, 1);
        EXPECT_EQ(g.aLayers[3].defaultSymbology.symbPoint.pointSize, 0.2);
        EXPECT_TRUE(g.aLayers[3].labelTextColName.isEmpty());
        // Packed the same way: 0 + 65280 + 16711680 = 16776960.
        EXPECT_EQ(g.selectedElemColor, 0 | (255 << 8) | (255 << 16));
        EXPECT_EQ(g.selectedElemWidth, 300);

        // On failure the collected message texts are printed one per line.
        EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join(u'\n'));
    }
}
TEST_F(PipeMapTest, WhereClausesFilterTheManholesAndThePipes)
{
    const QString path = testDemoTarget(dir);
    struct Case {
        QString nodeClause;
        QString pipeClause;
        QStringList manholes;       // layer 0
        QString otherClause;        // layer 3
        QStringList otherManholes;  // layer 3
        int pipes;
    };
    // The fourth layer's clause is derived from the node clause: empty gives "1=2", anything else
    // gives "not (clause)". With "art_bauwerk = 1" the first layer keeps seven manholes and the
    // fourth holds only S4. With "1=2" the first layer is empty, the fourth holds all eight, and
    // the pipe clause leaves 3 pipes named HK. The last case doubles the apostrophes inside the
    // literal, which selects Schacht 'A' alone and leaves the other seven for the fourth layer.
    const Case cases[] = {
        {QString(), QString(), kAllManholes, QStringLiteral("1=2"), {}, 10},
        {QStringLiteral("art_bauwerk = 1"), QString(),
         {QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3"), QStringLiteral("S5"), QStringLiteral("S6"),
          QStringLiteral("S7"), QStringLiteral("Schacht 'A'")},
         QStringLiteral("not (art_bauwerk = 1)"), {QStringLiteral("S4")}, 10},
        {QStringLiteral("1=2"), QStringLiteral("bezeichnung = 'HK'"), {}, QStringLiteral("not (1=2)"), kAllManholes, 3},
        {QStringLiteral("Bezeichnung = 'Schacht ''A'''"), QStringLiteral("1=2"), {QStringLiteral("Schacht 'A'")},
         QStringLiteral("not (Bezeichnung = 'Schacht ''A''')"), kAllManholes.mid(0, 7), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.nodeClause + u'|' + c.pipeClause));
        const TGeoSet g = built(path, c.nodeClause, c.pipeClause);
        ASSERT_EQ(g.aLayers.size(), 4u);
        EXPECT_EQ(g.aLayers[0].whereClause, c.nodeClause);
        EXPECT_EQ(g.aLayers[1].whereClause, c.pipeClause);
        // The linear structures layer never takes a clause from the settings.
        EXPECT_TRUE(g.aLayers[2].whereClause.isEmpty());
        EXPECT_EQ(g.aLayers[3].whereClause, c.otherClause);
        EXPECT_EQ(values(g, 0, QStringLiteral("Bezeichnung")), c.manholes);
        EXPECT_EQ(values(g, 3, QStringLiteral("Bezeichnung")), c.otherManholes);
        EXPECT_EQ(g.aLayers[1].elementCount, c.pipes);
        EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join(u'\n'));
    }
}
TEST_F(PipeMapTest, AClauseThatIsNoPlainFilterIsReportedAndNotUsed)
{
    const QString path = testDemoTarget(dir);
    // The first three chain a second statement or a comment onto a filter. The rest are rejected
    // as well: the same tokens inside string literals, an unknown column and an unfinished
    // comparison.
    const QString clauses[] = {
        QStringLiteral("art_bauwerk = 1; DELETE FROM awk_abwasserknoten"),
        QStringLiteral("art_bauwerk = 1 -- comment"),
        QStringLiteral("art_bauwerk = 1 /* comment */"),
        // Filters OGR would accept, kept out all the same.
        QStringLiteral("Bezeichnung <> 'a;b'"),
        QStringLiteral("Bezeichnung <> '--'"),
        QStringLiteral("Bezeichnung <> '/*'"),
        QStringLiteral("no_such_column = 1"),
        QStringLiteral("art_bauwerk = "),
    };
    for (const QString& clause : clauses) {
        SCOPED_TRACE(qPrintable(clause));
        for (const bool onPipes : {false, true}) {
            // Cleared for each run, so the message check sees only what this build reported.
            dialogs.requests.clear();
            const TGeoSet g = built(path, onPipes ? QString() : clause, onPipes ? clause : QString());
            const QString table = onPipes ? QStringLiteral("awk_haltung") : QStringLiteral("awk_abwasserknoten");
            // Exactly one message is expected, naming the table the clause was meant for and
            // quoting the clause unchanged.
            EXPECT_EQ(messages(),
                      QStringList{QStringLiteral("Ungültige Where-Klausel für Tabelle \"%1\" wird nicht verwendet: %2")
                                      .arg(table, clause)});
            ASSERT_EQ(g.aLayers.size(), 4u);
            // After a rejection both clauses end up empty, so the fourth layer falls back to "1=2"
            // as if no node clause had been given, and the full tables load.
            EXPECT_TRUE(g.aLayers[0].whereClause.isEmpty());
            EXPECT_TRUE(g.aLayers[1].whereClause.isEmpty());
            EXPECT_EQ(g.aLayers[3].whereClause, QStringLiteral("1=2"));
            EXPECT_EQ(g.aLayers[0].elementCount, 8);
            EXPECT_EQ(g.aLayers[1].elementCount, 10);
            EXPECT_EQ(g.aLayers[3].elementCount, 0);
        }
    }
}
TEST_F(PipeMapTest, HidesOtherStructuresUnconnectedManholesAndNamelessPipes)
{
    const QString path = testDemoTarget(dir);
    {
        // A pipe without any name, away from every manhole.
        gdb::Status st;
        // The block confines the workspace, table and row to the insertion; they are destroyed
        // before pipeMap_build opens the same database.
        const gdb::Workspace ws = gdb::Workspace::open(path, &st);
        ASSERT_FALSE(ws.isNull()) << qPrintable(st.message);
        const gdb::Table table = ws.openTable(QStringLiteral("awk_haltung"));
        gdb::Row row = table.createRow(&st);
        ASSERT_FALSE(row.isNull()) << qPrintable(st.message);
        // The new row gets only a shape and no attribute values, which makes it a pipe without any
        // name.
        ASSERT_TRUE(row.setShape(gdb::Geometry::fromWkt(QStringLiteral("LINESTRING(2600500 1200500,2600520 1200500)")))
                        .ok());
        ASSERT_TRUE(row.store().ok());
    }
    const TGeoSet g = built(path);
    ASSERT_EQ(g.aLayers.size(), 4u);
    // S4 is another kind of structure; S7 and Schacht 'A' are reached by no pipe.
    EXPECT_EQ(values(g, 0, QStringLiteral("Bezeichnung"), true),
              (QStringList{QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3"), QStringLiteral("S5"),
                           QStringLiteral("S6")}));
    // Hidden pipes still count as elements: 11 in the layer, 10 of them displayed, and the added
    // one at index 10 is not displayed.
    EXPECT_EQ(g.aLayers[1].elementCount, 11);
    EXPECT_EQ(values(g, 1, QStringLiteral("bezeichnung"), true).size(), 10);
    EXPECT_FALSE(g.aLayers[1].aElements[10].isDisplay);
}
TEST_F(PipeMapTest, ShortPipesCarryNoLabel)
{
    const QString path = testDemoTarget(dir);
    {
        const TGeoSet g = built(path);
        ASSERT_EQ(g.aLayers.size(), 4u);
        const QStringList names = values(g, 1, QStringLiteral("bezeichnung"));
        const QStringList labels = values(g, 1, QStringLiteral("displaylabel"));
        ASSERT_EQ(names.size(), 10);
        for (int e = 0; e < names.size(); ++e) {
            SCOPED_TRACE(qPrintable(names[e]));
            // HS is 5 long, every other pipe at least 25.
            const QString expected = names[e] == u"HS" ? QString() : names[e];
            EXPECT_EQ(labels[e], expected);
            EXPECT_EQ(g.aLayers[1].aElements[size_t(e)].labelString, expected);
        }
        EXPECT_TRUE(messages().isEmpty());
    }
    // A pipe-name column the table lacks is reported; the labels fall back to the designation.
    const TGeoSet g = built(path, QString(), QString(), QString(), QStringLiteral("name_nr"));
    // Only the missing column is reported, and the build still completes.
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Spalte \"name_nr\" in Tabelle \"awk_haltung\" nicht gefunden.")});
    EXPECT_EQ(values(g, 1, QStringLiteral("displaylabel")).first(), QStringLiteral("H1"));
}

TEST(PipeMap, AnElementIsNamedByThePipeNameColumnElseByItsDesignation)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // A layer built by hand with name_nr as column 0 and Bezeichnung as column 1; the setValue
    // calls below address the columns by these indexes.
    const int layer = geoData_addLayer(g);
    geoData_addColumn(g.aLayers[size_t(layer)], QStringLiteral("name_nr"), QStringLiteral("string"));
    geoData_addColumn(g.aLayers[size_t(layer)], QStringLiteral("Bezeichnung"), QStringLiteral("string"));
    struct Case {
        const char* nameNr;
        const char* designation;
        const char* column;  // the pipe-name column asked for
        const char* expected;
    };
    // The cases cover these rules: the pipe-name column is found regardless of case. An empty
    // value, a missing column or an empty column name falls back to Bezeichnung. Two empty values
    // give an empty name.
    const Case cases[] = {
        {"N1", "H1", "name_nr", "N1"},
        {"N1", "H1", "NAME_NR", "N1"},
        {"", "H1", "name_nr", "H1"},
        {"N1", "H1", "missing", "H1"},
        {"N1", "H1", "", "H1"},
        {"", "", "name_nr", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column + std::string(" over ") + c.nameNr + "|" + c.designation);
        // Every case appends a new element to the same layer and queries that element by its
        // index, so earlier cases do not interfere.
        const int e = geoData_addElement(g, layer, false, 1);
        geoData_setValue(g.aLayers[size_t(layer)].aElements[size_t(e)], 0, QString::fromUtf8(c.nameNr));
        geoData_setValue(g.aLayers[size_t(layer)].aElements[size_t(e)], 1, QString::fromUtf8(c.designation));
        EXPECT_EQ(pipeMap_elementName(g, layer, e, QString::fromUtf8(c.column)), QString::fromUtf8(c.expected));
    }
}
