// The pipe-assignment window's map: loading the target's manholes, pipes and linear structures with
// the where clauses from the settings, what it hides, the pipe labels and the view it ends with.

#include "wizardtest.h"
#include "geodata/geoqueries.h"
#include "importwizard/ui/frminspex4b.h"
#include "importwizard/ui/frminspexwindows.h"
#include "mapview/navigation.h"
#include "platform/gdb/gdb.h"
#include "tools/demodata/targetschema.h"

#include <QPushButton>
#include <map>

namespace {

class LoadGisDataTest : public WizardTest {
protected:
    // Creates a variant-A demo target at name inside the test folder and returns its path; a
    // failed creation is only recorded with EXPECT_TRUE, so the path comes back either way and
    // later loads fail on it.
    QString target(const QString& name = QStringLiteral("target.gdb"))
    {
        const QString path = dir.file(name);
        const gdb::Status st = demodata_createTarget(path, DemoTargetVariant::A);
        EXPECT_TRUE(st.ok()) << qPrintable(st.message);
        return path;
    }

    // Only message requests count. The dialog service keeps requests across loads until
    // dialogs.requests is cleared, so a test that loads several times sees every message so far.
    QStringList messages() const
    {
        QStringList texts;
        for (const ScriptedDialogService::Request& r : dialogs.requests)
            if (r.kind == ScriptedDialogService::Kind::Message)
                texts << r.text;
        return texts;
    }

    // Loads the map of the database at path into a fresh window.
    std::unique_ptr<TfrmInspexPipeSelect> loaded(const QString& path, const QString& nodeClause = QString(),
                                                 const QString& pipeClause = QString(),
                                                 const QString& prefix = QString(),
                                                 const QString& pipeNameCol = QStringLiteral("bezeichnung"))
    {
        // Each call builds a new window, so no layers or settings carry over from an earlier load.
        // The paths, clauses and pipe-name column are set before loadGisData(prefix), and the
        // tests then find the clauses again on the layers.
        auto window = std::make_unique<TfrmInspexPipeSelect>();
        window->databasePath = path;
        window->nodeWhereclause = nodeClause;
        window->pipeWhereclause = pipeClause;
        window->pipeNameColName = pipeNameCol;
        window->loadGisData(prefix);
        return window;
    }

    // Values of a column over a layer's elements, in element order (only the displayed ones with
    // onlyShown).
    static QStringList values(const TGeoSet& g, int layer, const QString& col, bool onlyShown = false)
    {
        QStringList out;
        // layer indexes aLayers directly, so it must be below aLayers.size(); every caller asserts
        // four layers first.
        const TLayer& l = g.aLayers[size_t(layer)];
        for (int e = 0; e < l.elementCount; ++e)
            if (!onlyShown || l.aElements[size_t(e)].isDisplay)
                out << geoData_getValueByName(g, layer, e, col);
        return out;
    }
};

// The eight manhole designations of variant A in element order. The quoted one is matched by a
// where clause with doubled quotes further down.
const QStringList kAllManholes = {QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3"),
                                  QStringLiteral("S4"), QStringLiteral("S5"), QStringLiteral("S6"),
                                  QStringLiteral("S7"), QStringLiteral("Schacht 'A'")};

} // namespace

TEST_F(LoadGisDataTest, LoadsTheFourLayersWithThePrefixAndFitsTheView)
{
    const QString path = target();
    // Both the empty prefix and "dbo." are loaded. Layers 0 to 2 get the prefix in front of their
    // table name; layer 3 keeps its bare name in both runs.
    for (const QString& prefix : {QString(), QStringLiteral("dbo.")}) {
        SCOPED_TRACE(qPrintable(prefix));
        auto window = loaded(path, QString(), QString(), prefix);
        const TGeoSet& g = window->geoSet;
        ASSERT_EQ(g.aLayers.size(), 4u);
        EXPECT_EQ(g.aLayers[0].tableName, prefix + QStringLiteral("awk_abwasserknoten"));
        EXPECT_EQ(g.aLayers[1].tableName, prefix + QStringLiteral("awk_haltung"));
        EXPECT_EQ(g.aLayers[2].tableName, prefix + QStringLiteral("awk_bauwerk_lin"));
        EXPECT_EQ(g.aLayers[3].tableName, QStringLiteral("awk_abwasserknoten2"));
        for (const TLayer& layer : g.aLayers)
            EXPECT_EQ(layer.dataFilename, path);
        EXPECT_EQ(values(g, 0, QStringLiteral("Bezeichnung")), kAllManholes);
        EXPECT_EQ(g.aLayers[1].elementCount, 10);
        EXPECT_EQ(values(g, 2, QStringLiteral("bezeichnung")), QStringList{QStringLiteral("L1")});
        // With no node clause, layer 3 gets "1=2" and therefore no elements.
        EXPECT_EQ(g.aLayers[3].elementCount, 0);
        EXPECT_EQ(g.aLayers[3].whereClause, QStringLiteral("1=2"));

        // Packs three bytes: 175 in the low byte, then 95 and 95. The same value is expected for
        // the manhole points and the pipe lines.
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
        // The selection colour packs 0 in the low byte and 255 in each of the next two.
        EXPECT_EQ(g.selectedElemColor, 0 | (255 << 8) | (255 << 16));
        EXPECT_EQ(g.selectedElemWidth, 300);

        // The view shows the network the map shows (hidden manholes far away do not count), so the
        // analysis and the import count the map as loaded.
        EXPECT_GT(g.scalePixelToMeter, 0);
        EXPECT_TRUE(frmInspex4b_mapLoaded(g));
        double xl = 0, yl = 0, xh = 0, yh = 0;
        ASSERT_TRUE(frmInspexPipeSelect_visibleExtent(g, xl, yl, xh, yh));
        ASSERT_LT(xl, xh);
        double allXl = 0, allYl = 0, allXh = 0, allYh = 0;
        // Extent over all elements of the set, for comparison with the extent of the visible ones.
        geoData_getExtent(g, allXl, allYl, allXh, allYh, true, false);
        // The view's right edge is screenMinX plus drawScreenXH divided by scalePixelToMeter. It
        // lies left of the full extent's right edge, so the fit ignores the hidden far-away
        // manholes.
        EXPECT_LT(g.screenMinX + g.drawScreenXH / g.scalePixelToMeter, allXh);
        // The view must still contain the whole visible extent on all four sides.
        EXPECT_LE(g.screenMinX, xl);
        EXPECT_LE(g.screenMinY, yl);
        EXPECT_GE(g.screenMinX + g.drawScreenXH / g.scalePixelToMeter, xh);
        EXPECT_GE(g.screenMinY + g.drawScreenYH / g.scalePixelToMeter, yh);
        EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join(u'\n'));
    }
}

TEST_F(LoadGisDataTest, WhereClausesFilterTheManholesAndThePipes)
{
    const QString path = target();
    // One load: the two clauses given, plus what layers 0, 1 and 3 must hold afterwards.
    struct Case {
        QString nodeClause;
        QString pipeClause;
        QStringList manholes;       // layer 0
        QString otherClause;        // layer 3
        QStringList otherManholes;  // layer 3
        int pipes;
    };
    // Layer 3 always receives the negated node clause, or "1=2" when the node clause is empty. For
    // example, "art_bauwerk = 1" keeps seven manholes in layer 0 and moves S4 to layer 3 under
    // "not (art_bauwerk = 1)". "1=2" on the nodes empties layer 0 and puts all eight into layer 3.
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
        auto window = loaded(path, c.nodeClause, c.pipeClause);
        const TGeoSet& g = window->geoSet;
        ASSERT_EQ(g.aLayers.size(), 4u);
        // The accepted clauses are stored unchanged on their layers; layer 2 never gets one.
        EXPECT_EQ(g.aLayers[0].whereClause, c.nodeClause);
        EXPECT_EQ(g.aLayers[1].whereClause, c.pipeClause);
        EXPECT_TRUE(g.aLayers[2].whereClause.isEmpty());
        EXPECT_EQ(g.aLayers[3].whereClause, c.otherClause);
        EXPECT_EQ(values(g, 0, QStringLiteral("Bezeichnung")), c.manholes);
        EXPECT_EQ(values(g, 3, QStringLiteral("Bezeichnung")), c.otherManholes);
        EXPECT_EQ(g.aLayers[1].elementCount, c.pipes);
        EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join(u'\n'));
    }
}

TEST_F(LoadGisDataTest, AClauseThatIsNoPlainFilterIsReportedAndNotUsed)
{
    const QString path = target();
    // The first three carry a statement separator or comment markers. The next three carry the
    // same characters only inside string literals and are refused all the same. The last two name
    // an unknown column or end without an operand.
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
        // Each clause is tried once on the manholes and once on the pipes. Clearing the requests
        // first means exactly this load's message is compared.
        for (const bool onPipes : {false, true}) {
            dialogs.requests.clear();
            auto window = loaded(path, onPipes ? QString() : clause, onPipes ? clause : QString());
            const TGeoSet& g = window->geoSet;
            const QString table = onPipes ? QStringLiteral("awk_haltung") : QStringLiteral("awk_abwasserknoten");
            // Exactly one message, naming the table the clause was meant for and the clause as
            // given.
            EXPECT_EQ(messages(),
                      QStringList{QStringLiteral("Ungültige Where-Klausel für Tabelle \"%1\" wird nicht verwendet: %2")
                                      .arg(table, clause)});
            ASSERT_EQ(g.aLayers.size(), 4u);
            // A refused clause leaves both layers unfiltered. The result is as with no clauses:
            // layer 3 gets "1=2", eight manholes, ten pipes and no other manholes.
            EXPECT_TRUE(g.aLayers[0].whereClause.isEmpty());
            EXPECT_TRUE(g.aLayers[1].whereClause.isEmpty());
            EXPECT_EQ(g.aLayers[3].whereClause, QStringLiteral("1=2"));
            EXPECT_EQ(g.aLayers[0].elementCount, 8);
            EXPECT_EQ(g.aLayers[1].elementCount, 10);
            EXPECT_EQ(g.aLayers[3].elementCount, 0);
        }
    }
}

TEST_F(LoadGisDataTest, HidesOtherStructuresUnconnectedManholesAndNamelessPipes)
{
    const QString path = target();
    {
        // A pipe without any name, away from every manhole.
        gdb::Status st;
        // The workspace, table and row live only inside this block and go out of scope before the
        // map is loaded.
        const gdb::Workspace ws = gdb::Workspace::open(path, &st);
        ASSERT_FALSE(ws.isNull()) << qPrintable(st.message);
        const gdb::Table table = ws.openTable(QStringLiteral("awk_haltung"));
        gdb::Row row = table.createRow(&st);
        ASSERT_FALSE(row.isNull()) << qPrintable(st.message);
        // Only a shape is set, so the pipe has no designation.
        ASSERT_TRUE(row.setShape(gdb::Geometry::fromWkt(QStringLiteral("LINESTRING(2600500 1200500,2600520 1200500)")))
                        .ok());
        ASSERT_TRUE(row.store().ok());
    }
    auto window = loaded(path);
    const TGeoSet& g = window->geoSet;
    ASSERT_EQ(g.aLayers.size(), 4u);
    // S4 is another kind of structure; S7 and Schacht 'A' are reached by no pipe.
    EXPECT_EQ(values(g, 0, QStringLiteral("Bezeichnung"), true),
              (QStringList{QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3"), QStringLiteral("S5"),
                           QStringLiteral("S6")}));
    // The added pipe is loaded as element 10 but not displayed, so ten of eleven are shown.
    EXPECT_EQ(g.aLayers[1].elementCount, 11);
    EXPECT_EQ(values(g, 1, QStringLiteral("bezeichnung"), true).size(), 10);
    EXPECT_FALSE(g.aLayers[1].aElements[10].isDisplay);
}

TEST_F(LoadGisDataTest, ShortPipesCarryNoLabel)
{
    const QString path = target();
    {
        auto window = loaded(path);
        const TGeoSet& g = window->geoSet;
        ASSERT_EQ(g.aLayers.size(), 4u);
        // Designations and label texts are read in the same element order, so index e pairs them.
        const QStringList names = values(g, 1, QStringLiteral("bezeichnung"));
        const QStringList labels = values(g, 1, QStringLiteral("displaylabel"));
        ASSERT_EQ(names.size(), 10);
        for (int e = 0; e < names.size(); ++e) {
            SCOPED_TRACE(qPrintable(names[e]));
            // HS is 5 long, every other pipe at least 25.
            const QString expected = names[e] == u"HS" ? QString() : names[e];
            EXPECT_EQ(labels[e], expected);
            // The element's labelString matches the displaylabel column, empty for HS.
            EXPECT_EQ(g.aLayers[1].aElements[size_t(e)].labelString, expected);
        }
        EXPECT_TRUE(messages().isEmpty());
    }
    // A pipe-name column the table lacks is reported; the labels fall back to the designation.
    auto window = loaded(path, QString(), QString(), QString(), QStringLiteral("name_nr"));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Spalte \"name_nr\" in Tabelle \"awk_haltung\" nicht gefunden.")});
    EXPECT_EQ(values(window->geoSet, 1, QStringLiteral("displaylabel")).first(), QStringLiteral("H1"));
}

TEST_F(LoadGisDataTest, ZoomsNoCloserThanTheScaleNumber250)
{
    const QString path = target();
    auto window = loaded(path);
    TGeoSet& g = window->geoSet;
    ASSERT_EQ(g.aLayers.size(), 4u);
    // The scale of the fitted full view, taken before any selection; it is compared again after
    // the selection is cleared.
    const double fullScale = geoNavigation_getScale(g);
    struct Case {
        int layer;
        QString name;
        bool floored;
    };
    const Case cases[] = {
        {0, QStringLiteral("S1"), true},   // one manhole: a few metres
        {1, QStringLiteral("HS"), true},   // a 5 m pipe
        {1, QStringLiteral("HT"), false},  // a 206 m pipe
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.name));
        // Clears the previous case's pick, so exactly one element is selected when zooming.
        geoNavigation_clearSelection(g);
        const int e = geoNavigation_findElementByValue(g, c.layer, QStringLiteral("bezeichnung"), c.name);
        ASSERT_GE(e, 0);
        g.aLayers[size_t(c.layer)].aElements[size_t(e)].isSelected = true;
        window->zoomToSelectionOrAll();
        // The single manhole and the 5 m pipe both stop at exactly 250. The 206 m pipe needs a
        // larger scale number to fit.
        if (c.floored)
            EXPECT_DOUBLE_EQ(geoNavigation_getScale(g), 250);
        else
            EXPECT_GT(geoNavigation_getScale(g), 250);
    }
    geoNavigation_clearSelection(g);
    // With nothing selected the zoom goes back to the full view, so the scale equals fullScale.
    window->zoomToSelectionOrAll();
    EXPECT_DOUBLE_EQ(geoNavigation_getScale(g), fullScale);
}

TEST_F(LoadGisDataTest, Page1LoadsTheMapOnlyWhenComparingWithGisData)
{
    const QString path = target();
    struct Case {
        QByteArray setting;
        bool loads;
    };
    // An absent CompareWithGisData loads the map; "CompareWithGisData=0" skips it.
    const Case cases[] = {{"", true}, {"CompareWithGisData=0\r\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.constData());
        // The settings name the target and a node clause. With the map loaded, the clause reaches
        // layer 0 and its negation reaches layer 3.
        dir.write(QStringLiteral("settings.ini"),
                  "kavenodatabase=" + path.toUtf8() + "\r\nnodeWhereclause=art_bauwerk = 1\r\n" + c.setting);
        InspexWizard& w = started(makeEnv());
        // Leaving page 1 shows page 2, and the pipe-select window's geoSet is inspected after
        // that.
        w.page1()->btnNext->click();
        EXPECT_EQ(visiblePage(), QStringLiteral("2"));
        const TGeoSet& g = w.pipeSelect()->geoSet;
        if (c.loads) {
            ASSERT_EQ(g.aLayers.size(), 4u);
            EXPECT_EQ(g.aLayers[0].whereClause, QStringLiteral("art_bauwerk = 1"));
            EXPECT_EQ(g.aLayers[3].whereClause, QStringLiteral("not (art_bauwerk = 1)"));
            EXPECT_TRUE(frmInspex4b_mapLoaded(g));
        } else {
            // Without the comparison the set holds no layers, and frmInspex4b_mapLoaded reports
            // false.
            EXPECT_TRUE(g.aLayers.empty());
            EXPECT_FALSE(frmInspex4b_mapLoaded(g));
        }
        // Drops the wizard so the next case starts it anew from the rewritten settings file.
        wizard.reset();
    }
}
