// The pages around the import: the analysis grid of page 4b with its length tolerance and the
// pipe-assignment question, the import run of page 5, the validation list of page 5a and its file,
// and the end on page 6. The wizard's state of pages 1 to 4a is set directly.

#include "wizardtest.h"

#include "database/datasourceesri.h"
#include "foundation/strings.h"
#include "importwizard/engine/importrun.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/engine/pipeassignment.h"
#include "importwizard/engine/transferselection.h"
#include "importwizard/ui/frminspexwindows.h"
#include "platform/gdb/gdb.h"
#include "platform/system.h"
#include "tools/demodata/demodata.h"
#include "tools/demodata/targetschema.h"
#include "tests/support/diskfaults.h"
#include "tests/support/endtoendscene.h"
#include "tests/widgets/widgetstest.h"
#include "foundation/debugmessages.h"
#include "widgets/dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <deque>
#include <tuple>
#include <utility>
#include <stdexcept>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

namespace {

// Answers the pipe-assignment question from a queue and records every question.
class ScriptedPipeDialog : public PipeAssignmentDialog {
public:
    PipeAssignmentAnswer askPipeAssignment(const PipeAssignmentQuestion& question) override
    {
        questions.push_back(question);
        if (answers.empty())
            return {};
        const PipeAssignmentAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<PipeAssignmentQuestion> questions;
    std::deque<PipeAssignmentAnswer> answers;
};

int loadMapLayer(TGeoSet& geoSet, const QString& gdbPath, const QString& table)
{
    const int index = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(index)];
    layer.tableName = table;
    layer.layerName = table;
    layer.dataFilename = gdbPath;
    datasourceEsri_loadLayer(geoSet, index, QString());
    return index;
}

// GIS pipes H1 (S1-S2, 30 m), H2 (S3-S4, 3 m) and H9 (S7-S8, 12 m) with their manholes.
const char* const kMapSchema =
    "table awk_haltung polyline\n"
    "field bezeichnung string 50\nfield vonbauwerk_bez string 50\nfield bisbauwerk_bez string 50\n"
    "field vonBauwerk_ref string 50\nfield bisBauwerk_ref string 50\n"
    "row bezeichnung=H1 | vonbauwerk_bez=S1 | bisbauwerk_bez=S2 | vonBauwerk_ref=R1 | bisBauwerk_ref=R2 | "
    "shape=LINESTRING(0 0,30 0)\n"
    "row bezeichnung=H2 | vonbauwerk_bez=S3 | bisbauwerk_bez=S4 | vonBauwerk_ref=R3 | bisBauwerk_ref=R4 | "
    "shape=LINESTRING(0 10,3 10)\n"
    "row bezeichnung=H9 | vonbauwerk_bez=S7 | bisbauwerk_bez=S8 | vonBauwerk_ref=R7 | bisBauwerk_ref=R8 | "
    "shape=LINESTRING(0 20,12 20)\n"
    "table awk_abwasserknoten point\nfield bezeichnung string 50\n"
    "row bezeichnung=S1 | shape=POINT(0 0)\nrow bezeichnung=S2 | shape=POINT(30 0)\n"
    "row bezeichnung=S3 | shape=POINT(0 10)\nrow bezeichnung=S4 | shape=POINT(3 10)\n"
    "row bezeichnung=S7 | shape=POINT(0 20)\nrow bezeichnung=S8 | shape=POINT(12 20)\n";

// The wizard as pages 1 to 4 leave it: the transfer loaded with every inspection ticked, the target
// open, the order data entered.
void readyForTheImport(InspexWizard& w, const QString& xtf, const QString& gdbPath)
{
    w.page1()->hide();
    transferSelection_load(w.transferGeoSet(), xtf);
    w.inspectionItems() = transferSelection_items(w.transferGeoSet());
    for (const TransferInspectionItem& item : w.inspectionItems())
        w.selection().insert(item.element);
    datasourceEsri_getWorkspace(gdbPath, w.importContext().workspace);
    ASSERT_FALSE(w.importContext().workspace.isNull());
    w.orderData() = {xtf, QStringLiteral("A-17"), QStringLiteral("Kanal-TV"), QStringLiteral("2 - VSA-KEK")};
}

class AnalysisPageTest : public WizardTest {
protected:
    // The transfer: H1 (30.4 m), H2 (3.6 m), H5 from S5 to S6 (matches nothing), H6 without manholes,
    // H7 not ticked. Everything else ticked. The map is loaded with a scale.
    void prepare(InspexWizard& w, bool loadMap = true)
    {
        const QString xtf = dir.file(QStringLiteral("transfer.xtf"));
        {
            TDemoTransferWriter writer(xtf, demodata_demoModel().toUtf8(), "test");
            writer.inspection({"u1", "H1", "S1", "S2", "30.4", {}, {}, {}, {}, {}, {}});
            writer.inspection({"u2", "H2", "S3", "S4", "3.6", {}, {}, {}, {}, {}, {}});
            writer.inspection({"u5", "H5", "S5", "S6", "8.0", {}, {}, {}, {}, {}, {}});
            writer.inspection({"u6", "H6", {}, {}, "5.0", {}, {}, {}, {}, {}, {}});
            writer.inspection({"u7", "H7", "S1", "S2", "30.0", {}, {}, {}, {}, {}, {}});
            ASSERT_TRUE(writer.finish());
        }
        transferSelection_load(w.transferGeoSet(), xtf);
        w.inspectionItems() = transferSelection_items(w.transferGeoSet());
        w.selection() = transferSelection_elementsOf(w.inspectionItems(), {"H1", "H2", "H5", "H6"});
        ASSERT_EQ(w.selection().size(), 4);
        layer = transferSelection_inspectionLayer(w.transferGeoSet());
        ASSERT_GE(layer, 0);
        if (loadMap) {
            const QString gdbPath = dir.file(QStringLiteral("map.gdb"));
            ASSERT_TRUE(gdb::fixture_build(gdbPath, QString::fromLatin1(kMapSchema)).ok());
            TGeoSet& map = w.pipeSelect()->geoSet;
            loadMapLayer(map, gdbPath, QStringLiteral("awk_haltung"));
            loadMapLayer(map, gdbPath, QStringLiteral("awk_abwasserknoten"));
            map.scalePixelToMeter = 0.5;
        }
        w.setPipeAssignmentDialog(&pipeDialog);
    }

    // Shows page 4b and waits for its list.
    void showAnalysis(InspexWizard& w)
    {
        w.page4b()->hide();
        w.page4b()->show();
        ASSERT_TRUE(waitFor([&] { return w.page4b()->listBuilt(); }));
    }

    QList<QStringList> gridRows(InspexWizard& w) const
    {
        QList<QStringList> rows;
        QTableWidget* grid = w.page4b()->grdPipes;
        for (int r = 0; r < grid->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < grid->columnCount(); ++c)
                row << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
            rows << row;
        }
        return rows;
    }

    int elementOf(InspexWizard& w, const QString& tid) const
    {
        const TGeoSet& set = w.transferGeoSet();
        for (int e = 0; e < set.aLayers[size_t(layer)].elementCount; ++e)
            if (geoData_getValueByName(set, layer, e, QStringLiteral("tid")) == tid)
                return e;
        return -1;
    }

    ScriptedPipeDialog pipeDialog;
    int layer = -1;
    DecimalSeparatorScope point{u'.'};
};

} // namespace

TEST(AnalysisTolerance, AbsoluteAndPercentFromTheDefinitions)
{
    DecimalSeparatorScope point(u'.');
    struct Case {
        QStringList definitions;
        double absolute, percent;
        double gis, inspected;
        bool remark;
    };
    const Case cases[] = {
        {{}, 0.5, 10, 30.0, 30.4, false},      // max(0.5, 3.0) = 3.0
        {{}, 0.5, 10, 3.0, 3.6, true},         // max(0.5, 0.3) = 0.5
        {{}, 0.5, 10, 3.0, 3.5, false},        // exactly the tolerance
        {{}, 0.5, 10, 0.0, 3.6, false},        // no GIS length, no remark
        {{"placeDamage_MaxLenDiffPercent=0.05"}, 0.5, 10, 30.0, 33.1, true},  // 0.05 counts as 10 %
        {{"placeDamage_MaxLenDiffPercent=0.05"}, 0.5, 10, 30.0, 32.9, false},
        {{"placeDamage_MaxLenDiffPercent=20"}, 0.5, 20, 30.0, 35.9, false},
        {{"placeDamage_MaxLenDiffAbsolut=1,0"}, 1.0, 10, 3.0, 3.6, false},
        {{"placeDamage_MaxLenDiffAbsolut=0.0005"}, 0.5, 10, 3.0, 3.6, true},
        {{"placeDamage_MaxLenDiffAbsolut=abc", "placeDamage_MaxLenDiffPercent=x"}, 0.5, 10, 3.0, 3.6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.definitions.join(u' ') + QStringLiteral(" %1/%2").arg(c.gis).arg(c.inspected)));
        const LengthTolerance t = frmInspex4b_lengthTolerance(TStringList(c.definitions));
        EXPECT_DOUBLE_EQ(t.absolute, c.absolute);
        EXPECT_DOUBLE_EQ(t.percent, c.percent);
        EXPECT_EQ(t.exceeded(c.gis, c.inspected), c.remark);
    }
    EXPECT_EQ(frmInspex4b_lengthRemark(3.0, 3.6), QStringLiteral("Länge unterschiedlich: Haltung 3.0m Inspektion 3.6m"));
    DecimalSeparatorScope comma(u',');
    EXPECT_EQ(frmInspex4b_lengthRemark(3.0, 3.6), QStringLiteral("Länge unterschiedlich: Haltung 3,0m Inspektion 3,6m"));
}

TEST_F(AnalysisPageTest, ListsTheTickedPipeInspectionsWithTheirMatching)
{
    InspexWizard& w = create(makeEnv());
    prepare(w);
    TfrmInspex4b* page = w.page4b();
    EXPECT_TRUE(page->chkInteractive->isChecked());
    showAnalysis(w);
    EXPECT_TRUE(page->grdPipes->isVisible());
    EXPECT_TRUE(page->chkInteractive->isVisible());
    EXPECT_FALSE(page->ProgressBar1->isVisible());
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(page->btnNext->isEnabled());
    EXPECT_TRUE(page->btnBack->isEnabled());
    EXPECT_TRUE(page->btnCancel->isEnabled());
    QStringList headers;
    for (int c = 0; c < page->grdPipes->columnCount(); ++c)
        headers << page->grdPipes->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({"Id", "Haltung", "Von Schacht", "Bis Schacht", "Info"}));
    const QList<int> widths = {12, 100, 100, 105, 393};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(page->grdPipes->columnWidth(c), widths[c]);
    EXPECT_EQ(page->grdPipes->size(), QSize(449, 137));

    const QString id1 = QString::number(elementOf(w, "u1"));
    const QString id2 = QString::number(elementOf(w, "u2"));
    const QString id5 = QString::number(elementOf(w, "u5"));
    EXPECT_EQ(gridRows(w),
              (QList<QStringList>{
                  {id1, "H1", "S1", "S2", pipeMatching_statusUnique()},
                  {id2, "H2", "S3", "S4",
                   pipeMatching_statusUnique() + QStringLiteral("; Länge unterschiedlich: Haltung 3.0m Inspektion 3.6m")},
                  {id5, "H5", "S5", "S6", pipeMatching_statusNothing()},
              }));
    EXPECT_TRUE(WizardTest::saveScreenshot(page, QStringLiteral("page4b-grid")));

    // Nothing ticked: one empty row.
    w.selection().clear();
    showAnalysis(w);
    EXPECT_EQ(gridRows(w), (QList<QStringList>{{"", "", "", "", ""}}));
}

// The Info column lies at the grid's right edge and its remarks are longer than it shows: the pointer
// resting on an Info cell shows the whole text as a tooltip, also after an assignment changed it.
TEST_F(AnalysisPageTest, TheInfoCellShowsItsWholeTextAsTooltip)
{
    InspexWizard& w = create(makeEnv());
    prepare(w);
    showAnalysis(w);
    TfrmInspex4b* page = w.page4b();
    QTableWidget* grid = page->grdPipes;
    const auto tooltipOver = [&](int row) {
        QToolTip::hideText();
        const QRect cell = grid->visualRect(grid->model()->index(row, TfrmInspex4b::colInfo));
        const QPoint at(std::min(cell.left() + 20, grid->viewport()->width() - 2), cell.center().y());
        QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const QString remark = pipeMatching_statusUnique()
                         + QStringLiteral("; Länge unterschiedlich: Haltung 3.0m Inspektion 3.6m");
    ASSERT_EQ(grid->item(1, TfrmInspex4b::colInfo)->text(), remark);
    EXPECT_EQ(tooltipOver(1), remark);
    EXPECT_EQ(tooltipOver(2), pipeMatching_statusNothing());
    // H5 assigned to H9: the new text is the tooltip.
    PipeAssignmentAnswer answer;
    answer.accepted = true;
    answer.newHaltungBez = QStringLiteral("H9");
    answer.newVonBauwerkBez = QStringLiteral("S7");
    answer.newBisBauwerkBez = QStringLiteral("S8");
    pipeDialog.answers.push_back(answer);
    page->rowDoubleClicked(2);
    EXPECT_EQ(tooltipOver(2), pipeMatching_statusUnique());
    QToolTip::hideText();
}

TEST_F(AnalysisPageTest, DoubleClickAssignsAnotherPipeAndKeepsTheSelection)
{
    InspexWizard& w = create(makeEnv());
    prepare(w);
    showAnalysis(w);
    TfrmInspex4b* page = w.page4b();
    const int e5 = elementOf(w, "u5");
    const QSet<int> selected = w.selection();

    // A matched row: looking only.
    page->rowDoubleClicked(0);
    ASSERT_EQ(pipeDialog.questions.size(), 1u);
    const PipeAssignmentQuestion& looked = pipeDialog.questions[0];
    EXPECT_TRUE(looked.isInfoMode);
    EXPECT_TRUE(looked.fromAnalysisPage);
    EXPECT_EQ(looked.oldHaltungBez, QStringLiteral("H1"));
    EXPECT_EQ(looked.oldVonBauwerkBez, QStringLiteral("S1"));
    EXPECT_EQ(looked.oldBisBauwerkBez, QStringLiteral("S2"));
    EXPECT_DOUBLE_EQ(looked.pipeLen, 30.4);

    // The unmatched row H5: the user assigns H9 from S7 to S8.
    PipeAssignmentAnswer answer;
    answer.accepted = true;
    answer.newHaltungBez = QStringLiteral("H9");
    answer.newVonBauwerkBez = QStringLiteral("S7");
    answer.newBisBauwerkBez = QStringLiteral("S8");
    answer.newReverseMode = pdWithFlow;
    pipeDialog.answers.push_back(answer);
    page->rowDoubleClicked(2);
    ASSERT_EQ(pipeDialog.questions.size(), 2u);
    const PipeAssignmentQuestion& asked = pipeDialog.questions[1];
    EXPECT_FALSE(asked.isInfoMode);
    EXPECT_TRUE(asked.fromAnalysisPage);
    EXPECT_EQ(asked.oldHaltungBez, QStringLiteral("H5"));
    EXPECT_EQ(asked.foundBauwerkBez, QStringLiteral("S5"));
    EXPECT_DOUBLE_EQ(asked.pipeLen, 8.0);

    const TGeoSet& set = w.transferGeoSet();
    EXPECT_EQ(geoData_getValueByName(set, layer, e5, "bezeichnung"), QStringLiteral("H9"));
    EXPECT_EQ(geoData_getValueByName(set, layer, e5, "vonpunktbezeichnung"), QStringLiteral("S7"));
    EXPECT_EQ(geoData_getValueByName(set, layer, e5, "bispunktbezeichnung"), QStringLiteral("S8"));
    EXPECT_EQ(gridRows(w)[2], QStringList({QString::number(e5), "H9", "S7", "S8", pipeMatching_statusUnique()}));
    EXPECT_EQ(w.selection(), selected);

    // Shown again, the renamed inspection is still listed, now matched and with its length compared.
    showAnalysis(w);
    EXPECT_EQ(gridRows(w).size(), 3);
    EXPECT_EQ(gridRows(w)[2],
              QStringList({QString::number(e5), "H9", "S7", "S8",
                           pipeMatching_statusUnique() + QStringLiteral("; Länge unterschiedlich: Haltung 12.0m Inspektion 8.0m")}));

    // A skipped question changes nothing.
    const int e1 = elementOf(w, "u1");
    geoData_setValueByName(w.transferGeoSet(), layer, e1, "vonpunktbezeichnung", "S0");
    showAnalysis(w);
    page->rowDoubleClicked(0);
    EXPECT_EQ(pipeDialog.questions.size(), 3u);
    EXPECT_EQ(geoData_getValueByName(set, layer, e1, "bezeichnung"), QStringLiteral("H1"));
    EXPECT_EQ(gridRows(w)[0][1], QStringLiteral("H1"));
}

// The page disables itself while it builds its list: afterwards "Import!" has the focus again, as when
// the page was shown, so that Enter starts the import.
TEST_F(AnalysisPageTest, ImportHasTheFocusOnceTheListIsBuilt)
{
    InspexWizard& w = create(makeEnv());
    prepare(w);
    w.page1()->hide();
    TfrmInspex4b* page = w.page4b();
    page->show();
    QApplication::setActiveWindow(page);
    ASSERT_TRUE(waitFor([&] { return page->listBuilt(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), page->btnNext);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(visiblePage(), QStringLiteral("5"));
}

TEST_F(AnalysisPageTest, NoQuestionWithoutALoadedMap)
{
    struct Case {
        const char* label;
        bool load;
        double scale;
    };
    const Case cases[] = {{"empty map", false, 1.0}, {"scale 0", true, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pipeDialog.questions.clear();
        InspexWizard& w = create(makeEnv());
        prepare(w, c.load);
        w.pipeSelect()->geoSet.scalePixelToMeter = c.scale;
        showAnalysis(w);
        const QSet<int> selected = w.selection();
        for (int row = 0; row < w.page4b()->grdPipes->rowCount(); ++row)
            w.page4b()->rowDoubleClicked(row);
        EXPECT_TRUE(pipeDialog.questions.empty());
        EXPECT_EQ(w.selection(), selected);
        wizard.reset();
    }
}

TEST_F(WizardTest, ImportRunsFromPage5AndEndsOnTheValidationPage)
{
    QString xtf, gdbPath, error;
    ASSERT_TRUE(demodata_createDemo(dir.file(QStringLiteral("demo")), xtf, gdbPath, error)) << qPrintable(error);
    InspexWizard& w = started(makeEnv());
    ASSERT_NO_FATAL_FAILURE(readyForTheImport(w, xtf, gdbPath));
    w.mediaChoices().root = dir.file(QStringLiteral("demo"));
    // H2 renamed and made to end at an unknown manhole: its start manhole is found, so the import would put the
    // question, but the map was never loaded.
    {
        TGeoSet& set = w.transferGeoSet();
        const int layer = transferSelection_inspectionLayer(set);
        for (int e = 0; e < set.aLayers[size_t(layer)].elementCount; ++e)
            if (geoData_getValueByName(set, layer, e, "bezeichnung") == QStringLiteral("H2"))
            {
                geoData_setValueByName(set, layer, e, "bispunktbezeichnung", "S99");
                geoData_setValueByName(set, layer, e, "bezeichnung", "H2x");
            }
    }
    ScriptedPipeDialog pipeDialog;
    w.setPipeAssignmentDialog(&pipeDialog);

    TfrmInspex5* page = w.page5();
    QStringList statusSeen;
    bool buttonsDisabled = true;
    std::vector<bool> finished;
    page->importFinished = [&](bool ok) {
        finished.push_back(ok);
        buttonsDisabled = !page->btnBack->isEnabled() && !page->btnNext->isEnabled() && !page->btnCancel->isEnabled();
    };
    page->show();
    EXPECT_FALSE(page->btnBack->isEnabled());
    EXPECT_FALSE(page->btnNext->isEnabled());
    EXPECT_FALSE(page->btnCancel->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<bool>({true}));
    EXPECT_TRUE(buttonsDisabled);
    EXPECT_EQ(visiblePage(), QStringLiteral("5a"));
    EXPECT_EQ(page->lblStatus->text(), QString());
    EXPECT_EQ(page->ProgressBar1->value(), 0);

    const QStringList lines = w.page5a()->lines();
    EXPECT_EQ(lines, w.importContext().validationLines);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), QStringLiteral("Datenimport:"));
    const ImportCounters& counters = w.importContext().counters;
    EXPECT_GT(counters.pipeInspectionsWritten, 0);
    EXPECT_TRUE(lines.contains(QStringLiteral("%1 Haltungs-Untersuchungen importiert.").arg(counters.pipeInspectionsWritten)));
    // H2 and H99 match no pipe; without a map nobody is asked.
    EXPECT_TRUE(lines.contains(QStringLiteral("%1 Haltungs-Untersuchungen können nicht an Haltungen zugewiesen werden.")
                                   .arg(counters.pipeInspectionsNotAssigned)));
    EXPECT_EQ(counters.pipeInspectionsNotAssigned, 2);
    EXPECT_TRUE(pipeDialog.questions.empty());
    EXPECT_TRUE(dialogs.requests.empty());
    EXPECT_TRUE(WizardTest::saveScreenshot(w.page5a(), QStringLiteral("page5a-validation")));

    // The rows as GDAL reads them.
    const int expectedPipeRows = counters.pipeInspections;
    const int expectedOrders = counters.orders;
    wizard.reset();
    datasourceEsri_openWorkspace(dir.file(QStringLiteral("none.gdb")));
    GDALDatasetUniquePtr ds(GDALDataset::Open(gdbPath.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    ASSERT_TRUE(ds);
    OGRLayer* orders = ds->GetLayerByName("awz_auftrag");
    OGRLayer* inspections = ds->GetLayerByName("awz_inspektion_haltung");
    ASSERT_TRUE(orders && inspections);
    EXPECT_EQ(orders->GetFeatureCount(), 1);
    EXPECT_EQ(expectedOrders, 1);
    EXPECT_EQ(inspections->GetFeatureCount(), expectedPipeRows);
    EXPECT_GT(expectedPipeRows, 0);
    orders->ResetReading();
    OGRFeatureUniquePtr order(orders->GetNextFeature());
    ASSERT_TRUE(order);
    EXPECT_STREQ(order->GetFieldAsString("nummer"), "A-17");
    EXPECT_STREQ(order->GetFieldAsString("bezeichnung"), "Kanal-TV");
}

TEST_F(WizardTest, AMissingTableLeavesOnlyAbbruch)
{
    const QString gdbPath = dir.file(QStringLiteral("target.gdb"));
    ASSERT_TRUE(demodata_createTarget(gdbPath, DemoTargetVariant::C).ok());
    InspexWizard& w = started(makeEnv(true, QStringLiteral("InspexVorta")));
    w.page1()->hide();
    datasourceEsri_getWorkspace(gdbPath, w.importContext().workspace);
    TfrmInspex5* page = w.page5();
    std::vector<bool> finished;
    page->importFinished = [&](bool ok) { finished.push_back(ok); };
    page->show();
    EXPECT_TRUE(page->windowTitle().endsWith(QStringLiteral("   (mit VORTA Erweiterung)")));
    ASSERT_TRUE(waitFor([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<bool>({false}));
    EXPECT_EQ(visiblePage(), QStringLiteral("5"));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
    EXPECT_EQ(dialogs.requests[0].text, QStringLiteral("Tabelle 'AWZR_INSPEKTION_HALTUNG' nicht gefunden."));
    EXPECT_FALSE(page->btnBack->isEnabled());
    EXPECT_FALSE(page->btnNext->isEnabled());
    EXPECT_TRUE(page->btnCancel->isEnabled());
    EXPECT_TRUE(w.page5a()->lines().isEmpty());
    EXPECT_TRUE(WizardTest::saveScreenshot(page, QStringLiteral("page5-missing-table")));
    page->btnCancel->click();
    EXPECT_EQ(exits, std::vector<int>({0}));
}

// The validation list wraps its lines at its width: the ends of long lines (the warning about a
// transfer cut short, a media path) show without scrolling sideways; the list scrolls up and down. A
// path without blanks wraps as well. Lines appended while it is shown wrap too.
TEST_F(WizardTest, ValidationListWrapsItsLinesAtItsWidth)
{
    InspexWizard& w = create(makeEnv());
    w.page1()->hide();
    TfrmInspex5a* page = w.page5a();
    page->appendLines(
        {importRun_incompleteTransferLine(
             QStringLiteral("D:\\Projekte\\Gemeinde Musterhausen\\Kanal-TV 2021\\Lieferung 3\\1.045-1.040.xtf"), 48213),
         QStringLiteral("Datenimport:"),
         QStringLiteral("Schaden \"BAB\" Distanz 2.5 an Haltung \"1.045-1.040\" (von \"1.045\" bis \"1.040\"): Datei "
                        "\"1.045-1.040_0001.jpg\": der Ordner \"20210612\\fotos\\\" fehlt; verknüpft ist die "
                        "gleichnamige Datei \"20190505\\fotos\\1.045-1.040_0001.jpg\"."),
         QStringLiteral("\\\\server\\kanal\\") + QString(120, u'x') + QStringLiteral(".jpg"),
         QStringLiteral("Der Import wurde auf Wunsch des Benutzers beendet. Die Objekte seit dem letzten "
                        "Speichern wurden verworfen.")});
    page->show();
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    QCoreApplication::processEvents();
    const QPlainTextEdit* list = page->memoValidation;
    EXPECT_EQ(list->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const auto expectWrapped = [&] {
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        for (QTextBlock block = list->document()->firstBlock(); block.isValid(); block = block.next()) {
            SCOPED_TRACE(qPrintable(block.text()));
            // The end of each line lies inside the list's width.
            QTextCursor end(block);
            end.movePosition(QTextCursor::EndOfBlock);
            EXPECT_LE(list->cursorRect(end).right(), list->viewport()->width());
            if (block.text().size() > 100) {
                EXPECT_GT(block.layout()->lineCount(), 1);
            }
        }
    };
    expectWrapped();
    EXPECT_TRUE(WizardTest::saveScreenshot(page, QStringLiteral("page5a-long-lines")));
    page->appendLines({QStringLiteral("Noch eine Zeile, die länger ist als die Liste breit: ") + QString(80, u'x')});
    QCoreApplication::processEvents();
    expectWrapped();
}

// After a transfer cut short, the first line of the validation list says that it was read only up to
// a line: page 5a opens at that line, not at the summary at its end, which would look complete. After
// a complete transfer it opens at its end. The list is longer than the box.
TEST_F(WizardTest, AfterACutTransferTheValidationListOpensAtTheWarning)
{
    // 30 inspections between manholes the target does not know: a line each.
    const QString whole = dir.file(QStringLiteral("ganz.xtf"));
    {
        TDemoTransferWriter writer(whole, demodata_demoModel().toUtf8(), "test");
        for (int i = 1; i <= 30; ++i) {
            const QByteArray tid = "u" + QByteArray::number(i);
            writer.inspection({tid,
                               QStringLiteral("H%1").arg(i),
                               QStringLiteral("Q%1").arg(i),
                               QStringLiteral("R%1").arg(i),
                               {},
                               {},
                               {},
                               {},
                               {},
                               {},
                               {}});
            writer.pipeDamage(
                {"k" + tid, tid, QStringLiteral("1.0"), QStringLiteral("BAB"), {}, {}, {}, {}, {}, {}, {}});
        }
        ASSERT_TRUE(writer.finish());
    }
    const QByteArray bytes = readFileBytes(whole);
    const qsizetype at = bytes.indexOf("TID=\"u30\"");
    ASSERT_GT(at, 0);
    const QString cut = dir.write(QStringLiteral("kurz.xtf"), bytes.left(bytes.lastIndexOf('\n', at) + 1));
    const struct {
        const char* what;
        bool cut;
        bool extended;
    } cases[] = {{"cut, extended edition", true, true}, {"complete, standard edition", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InspexWizard& w = started(
            makeEnv(c.extended, c.extended ? QStringLiteral("InspexVorta") : QStringLiteral("Inspex")));
        const QString xtf = c.cut ? cut : whole;
        // A target of its own: the complete transfer's inspections the cut one wrote would not be written again.
        const QString gdbPath = dir.file(
            QStringLiteral("%1.gdb").arg(c.cut ? QStringLiteral("cut") : QStringLiteral("whole")));
        ASSERT_TRUE(demodata_createTarget(gdbPath, DemoTargetVariant::A).ok());
        ASSERT_NO_FATAL_FAILURE(readyForTheImport(w, xtf, gdbPath));
        transferSelection_load(w.transferGeoSet(), xtf, &w.orderData().transferEndsEarlyAtLine);
        ASSERT_EQ(w.orderData().transferEndsEarlyAtLine > 0, c.cut);
        std::vector<bool> finished;
        w.page5()->importFinished = [&](bool ok) { finished.push_back(ok); };
        w.page5()->show();
        ASSERT_TRUE(waitFor([&] { return !finished.empty(); }));
        ASSERT_EQ(visiblePage(), QStringLiteral("5a"));
        QCoreApplication::processEvents();
        const QPlainTextEdit* list = w.page5a()->memoValidation;
        const QStringList lines = w.page5a()->lines();
        ASSERT_GT(lines.size(), 30);
        EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(lines.front().startsWith(QStringLiteral("WARNUNG: Die Interlis-Datei")), c.cut);
        // The line at the top of the box, and the line at its bottom.
        const int top = list->cursorForPosition(QPoint(2, 2)).blockNumber();
        const int bottom = list->cursorForPosition(QPoint(2, list->viewport()->height() - 2)).blockNumber();
        if (c.cut) {
            EXPECT_EQ(top, 0);
            EXPECT_EQ(list->verticalScrollBar()->value(), 0);
        } else {
            EXPECT_EQ(bottom, lines.size() - 1);
        }
        wizard.reset();
        datasourceEsri_openWorkspace(dir.file(QStringLiteral("none.gdb")));
    }
}

// The demo transfer with the crack at 12.40 m of H1 broken: an "&" as written in its remark, the end
// tag of its distance written twice, or its reference to the inspection written with an end tag that
// is none ("></</UntersuchungRef>"); or the file of the photo of H1 at 31 m broken after its name and
// its object. The load leaves that object out, and the validation list says so first (page 5a opens
// there) and names it, with what the load read of it (a file by its name) and its inspection and its
// line, in German; so does the list saved as a file, and page 3 says that the file was read only in
// part. The other damages are imported.
TEST_F(WizardTest, TheValidationListNamesAnObjectTheLoadLeftOut)
{
    const QString crack = QStringLiteral("Kanalschaden TID \"k1_2\"");
    const struct {
        const char* what;
        const char* tid;      // the object that is broken
        const char* written;  // the first text of it that is broken
        const char* broken;   // what is written in its place
        QString subject;      // how the list names it
        int damages;          // the pipe damages imported
    } cases[] = {{"an \"&\" in the remark", "k1_2", "<Anmerkung>", "<Anmerkung>Rohr & ", crack, 12},
                 {"the end tag of the distance doubled", "k1_2", "</Distanz>", "</Distanz></Distanz>", crack, 12},
                 {"the reference closed by an end tag that is none", "k1_2", "<UntersuchungRef REF=\"u1\" BID=\"b1\"/>",
                  "<UntersuchungRef REF=\"u1\" BID=\"b1\"></</UntersuchungRef>", crack, 12},
                 {"a file broken after its name and object", "d2", "<Relativpfad>", "<Relativpfad>Fotos & ",
                  QStringLiteral("Datei TID \"d2\" (Bezeichnung \"H1_31m.jpg\")"), 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir.file(QStringLiteral("demo-%1").arg(&c - cases));
        QString xtf, gdbPath, error;
        ASSERT_TRUE(demodata_createDemo(folder, xtf, gdbPath, error)) << qPrintable(error);
        QByteArray bytes = readFileBytes(xtf);
        const qsizetype start = bytes.indexOf("TID=\"" + QByteArray(c.tid) + "\"");
        const qsizetype place = bytes.indexOf(c.written, start);
        ASSERT_GT(start, 0);
        ASSERT_GT(place, start);
        ASSERT_LT(place, bytes.indexOf("TID=", start + 1));
        bytes.replace(place, qsizetype(qstrlen(c.written)), c.broken);
        ASSERT_EQ(dir.write(QStringLiteral("demo-%1/demo.xtf").arg(&c - cases), bytes), xtf);
        const qint64 line = bytes.left(start).count('\n') + 1;

        InspexWizard& w = started(makeEnv());
        w.page1()->hide();
        // As page 3 loads it (its boxes go to the dialog service), then everything ticked.
        w.page3()->loadTransfer(xtf);
        EXPECT_EQ(w.page3()->lblStatus->text(),
                  QStringLiteral("Datei nur zum Teil gelesen: 1 Objekt ist nicht lesbar und fehlt."));
        w.page3()->checkAll(true);
        w.page3()->hide();
        datasourceEsri_getWorkspace(gdbPath, w.importContext().workspace);
        ASSERT_FALSE(w.importContext().workspace.isNull());
        w.orderData().number = QStringLiteral("A-17");
        w.orderData().codingSystem = QStringLiteral("2 - VSA-KEK");
        w.mediaChoices().root = folder;
        ScriptedPipeDialog pipeDialog;
        w.setPipeAssignmentDialog(&pipeDialog);
        std::vector<bool> finished;
        w.page5()->importFinished = [&](bool ok) { finished.push_back(ok); };
        w.page5()->show();
        ASSERT_TRUE(waitFor([&] { return !finished.empty(); }));
        EXPECT_EQ(finished, std::vector<bool>({true}));
        ASSERT_EQ(visiblePage(), QStringLiteral("5a"));
        QCoreApplication::processEvents();

        const QString warning =
            QStringLiteral("WARNUNG: Die Interlis-Datei \"%1\" wurde nur zum Teil gelesen: 1 Objekt ist nicht "
                           "wohlgeformt und fehlt im Import.")
                .arg(xtf);
        const QString named =
            c.subject
            + QStringLiteral(" zur Untersuchung \"H1\" (von \"S1\" bis \"S2\"): nicht gelesen und nicht importiert, das "
                             "Objekt ab Zeile %1 der Interlis-Datei ist nicht wohlgeformt.")
                  .arg(line);
        const QStringList lines = w.page5a()->lines();
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[0], warning);
        EXPECT_EQ(lines[1], named);
        EXPECT_EQ(lines[2], QStringLiteral("Datenimport:"));
        EXPECT_EQ(w.importContext().counters.pipeDamages, c.damages);
        // Page 5a opens at the warning and the line: both are in view.
        const QPlainTextEdit* list = w.page5a()->memoValidation;
        EXPECT_EQ(list->verticalScrollBar()->value(), 0);
        for (const int block : {0, 1}) {
            QTextCursor end(list->document()->findBlockByNumber(block));
            end.movePosition(QTextCursor::EndOfBlock);
            EXPECT_LE(list->cursorRect(end).bottom(), list->viewport()->height()) << block;
        }
        if (&c == cases) {
            EXPECT_TRUE(WizardTest::saveScreenshot(w.page5a(), QStringLiteral("page5a-object-not-read")));
        }

        // The saved list (ASCII here, so the bytes are those of the text).
        const QString saved = dir.file(QStringLiteral("validierung-%1.txt").arg(&c - cases));
        dialogs.answerText(saved);
        w.page5a()->btnSave->click();
        const QByteArray file = readFileBytes(saved);
        EXPECT_TRUE(file.startsWith((warning + QStringLiteral("\r\n") + named + QStringLiteral("\r\n")).toLatin1()))
            << file.left(400).constData();
        wizard.reset();
        datasourceEsri_openWorkspace(dir.file(QStringLiteral("none.gdb")));
    }
}

namespace {

// The demo's import through page 5 as the user starts it with "Import!", everything ticked; the lines
// of page 5a afterwards and the list as saved by its button (ASCII here, so the bytes are the text).
struct DemoRun {
    bool ok = false;
    QStringList lines;
    QByteArray saved;
    // The lines at the top and at the bottom of page 5a's list as the page opens.
    int topLine = -1;
    int bottomLine = -1;
};

// The line at the top and the line at the bottom of the list in view.
std::pair<int, int> linesInView(const QPlainTextEdit* list)
{
    return {list->cursorForPosition(QPoint(2, 2)).blockNumber(),
            list->cursorForPosition(QPoint(2, list->viewport()->height() - 2)).blockNumber()};
}

} // namespace

class DemoImportTest : public WizardTest {
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        folder = dir.file(QStringLiteral("demo"));
        QString error;
        ASSERT_TRUE(demodata_createDemo(folder, xtf, gdbPath, error)) << qPrintable(error);
    }

    void TearDown() override
    {
        WizardTest::TearDown();
        datasourceEsri_openWorkspace(dir.file(QStringLiteral("none.gdb")));
    }

    // The run goes on to page 5a (whether it saved or not); during it, fault on the files whose names
    // end with faultName (none: no fault).
    DemoRun importOnce(const QString& faultName = QString(), std::optional<qint64> at = std::nullopt)
    {
        DemoRun r;
        InspexWizard& w = started(makeEnv());
        // Each run into a copy of the demo target as it was made: into the target that holds them, the
        // inspections would not be written again.
        const QString target = dir.file(QStringLiteral("run%1.gdb").arg(++runs));
        QDirIterator files(gdbPath, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            const QString copy = target + file.mid(gdbPath.size());
            EXPECT_TRUE(QDir().mkpath(QFileInfo(copy).path()) && QFile::copy(file, copy)) << qPrintable(copy);
        }
        readyForTheImport(w, xtf, target);
        w.mediaChoices().root = folder;
        ScriptedPipeDialog pipeDialog;
        w.setPipeAssignmentDialog(&pipeDialog);
        std::vector<bool> finished;
        w.page5()->importFinished = [&](bool ok) { finished.push_back(ok); };
        testfaults::withReadFault(faultName, at, [&] {
            w.page5()->show();
            EXPECT_TRUE(waitFor([&] { return !finished.empty(); }));
        });
        if (finished.empty())
            return r;
        r.ok = finished.front();
        EXPECT_EQ(visiblePage(), QStringLiteral("5a"));
        r.lines = w.page5a()->lines();
        QCoreApplication::processEvents();
        std::tie(r.topLine, r.bottomLine) = linesInView(w.page5a()->memoValidation);
        const QString saved = dir.file(QStringLiteral("validierung.txt"));
        dialogs.answerText(saved);
        w.page5a()->btnSave->click();
        r.saved = readFileBytes(saved);
        QFile::remove(saved);
        wizard.reset();
        return r;
    }

    QString folder, xtf, gdbPath;
    int runs = 0;
};

// The program's own ".ini" holds the value mappings; when it cannot be read whole at the start of the
// run (its open fails, or a read error at any byte), page 5a and the saved list say so in one German
// line with the reason, not only the log window under the page. That line leads the list, which is
// longer than its box: page 5a opens at it, not at the summary some 30 lines below. Read whole, no such
// line, and the page opens at the summary.
TEST_F(DemoImportTest, TheValidationListSaysThatTheValueMappingsCouldNotBeRead)
{
    QByteArray ini = "logPath=\r\n";
    for (int i = 0; i < 200; ++i)
        ini += "lookup.awz_inspektion_haltung.status.Wert" + QByteArray::number(i) + "=1\r\n";
    const QString mappings = dir.write(QStringLiteral("Inspex.ini"), ini);
    ASSERT_EQ(importSettings_programIniLocation(makeEnv().programPath, makeEnv().configFolder), mappings);
    for (const std::optional<qint64> at : {std::optional<qint64>(platform_readFaultAtOpen), std::optional<qint64>(0),
                                           std::optional<qint64>(4000), std::optional<qint64>()}) {
        SCOPED_TRACE(at ? *at : -99);
        const DemoRun r = importOnce(QStringLiteral("Inspex.ini"), at);
        EXPECT_TRUE(r.ok);
        const QString line = QStringLiteral("WARNUNG: Die Zuordnungen der Auswahllisten konnten nicht gelesen werden, "
                                            "schon zugeordnete Werte können erneut abgefragt werden: ");
        const QStringList told = r.lines.filter(QStringLiteral("Zuordnungen der Auswahllisten"));
        ASSERT_GT(r.lines.size(), r.bottomLine - r.topLine + 20);
        if (!at) {
            EXPECT_TRUE(told.isEmpty()) << qPrintable(told.join(u'\n'));
            EXPECT_EQ(r.bottomLine, r.lines.size() - 1);
            continue;
        }
        EXPECT_EQ(told, QStringList{line + testfaults::ReadFault::reason(mappings, *at)});
        EXPECT_EQ(r.lines.front(), told.value(0));
        EXPECT_EQ(r.topLine, 0);
        ASSERT_FALSE(told.isEmpty());
        EXPECT_TRUE(r.saved.contains((told.front() + QStringLiteral("\r\n")).toLatin1())) << r.saved.left(600).constData();
    }
}

// Page 5a opens at a warning that leads its list (a run-wide one, such as the value mappings that could
// not be read); a list led by anything else, a column note of the import too, opens at its end, the
// summary. The list is longer than its box.
TEST_F(WizardTest, TheValidationListOpensAtAWarningThatLeadsIt)
{
    const struct {
        QString first;
        bool atTop;
    } cases[] = {
        {QStringLiteral("WARNUNG: Die Zuordnungen der Auswahllisten konnten nicht gelesen werden, schon zugeordnete "
                        "Werte können erneut abgefragt werden: Cannot open file \"/daten/Inspex.ini\"."),
         true},
        {QStringLiteral("WARNING: column \"U_Zusatz\" does not exist in table \"awz_auftrag\"."), false},
        {QStringLiteral("Datenimport:"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.first));
        InspexWizard& w = create(makeEnv());
        w.page1()->hide();
        QStringList lines{c.first};
        for (int i = 1; i <= 40; ++i)
            lines << QStringLiteral("Haltung \"H%1\": Von-Schacht \"Q%1\" nicht gefunden.").arg(i);
        lines << QStringLiteral("40 Haltungs-Untersuchungen importiert.");
        TfrmInspex5a* page = w.page5a();
        page->appendLines(lines);
        page->show();
        ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
        QCoreApplication::processEvents();
        const auto [top, bottom] = linesInView(page->memoValidation);
        ASSERT_LT(bottom - top, 20);
        if (c.atTop) {
            EXPECT_EQ(top, 0);
            EXPECT_EQ(page->memoValidation->verticalScrollBar()->value(), 0);
        } else {
            EXPECT_EQ(bottom, lines.size() - 1);
        }
        wizard.reset();
    }
}

// A run that "Import!" starts on a geodatabase another program is editing is refused before it writes
// anything: page 5a, where page 6 sends the user to read what is saved, and the saved list say so, as
// after a run that was stopped.
TEST_F(DemoImportTest, TheValidationListOfARefusedRunSaysThatNothingWasSaved)
{
    dir.write(QStringLiteral("demo/%1/.ogrtransaction_backup/a00000009.gdbtable").arg(QFileInfo(gdbPath).fileName()),
              "backup");
    dir.write(QStringLiteral("demo/%1/_gdb.OTHERHOST.4242.1.ed.lock").arg(QFileInfo(gdbPath).fileName()), "");
    const DemoRun r = importOnce();
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.lines.size(), 2) << qPrintable(r.lines.join(u'\n'));
    EXPECT_TRUE(r.lines[0].startsWith(QStringLiteral("FEHLER: Editsession konnte nicht gestartet werden: "))) << qPrintable(r.lines[0]);
    // Nothing saved, and to do it again the user ticks what the run had ticked: here every item.
    EXPECT_EQ(r.lines[1], QStringLiteral("Es wurde nichts gespeichert. Um den Import zu wiederholen, laden Sie die "
                                         "Interlis-Datei \"demo.xtf\" erneut und wählen Sie auf der Seite "
                                         "\"Aufträge für Import auswählen\" alle Einträge der Liste aus (\"Alle\")."));
    EXPECT_EQ(r.saved, (r.lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
}

TEST_F(WizardTest, ValidationListIsSavedInWindows1252WithCrLf)
{
    InspexWizard& w = create(makeEnv());
    TfrmInspex5a* page = w.page5a();
    page->appendLines({QStringLiteral("Datenimport:"), QStringLiteral("Schacht \"Müller\" à 5 €")});
    page->show();
    EXPECT_EQ(page->btnSave->toolTip(), QStringLiteral("Validierungs-Infos speichern"));
    EXPECT_EQ(page->btnSave->geometry(), QRect(448, 41, 25, 25));
    const QString target = dir.file(QStringLiteral("report"));
    dir.write(QStringLiteral("report"), "old content that is longer than the new one\r\n\r\n\r\n\r\n\r\n\r\n");
    dialogs.answerText(target);
    page->btnSave->click();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::SaveFile);
    EXPECT_EQ(dialogs.requests[0].text, QStringLiteral("Validierungs-Info (*.txt)|*.txt"));
    EXPECT_EQ(readFileBytes(target), QByteArray("Datenimport:\r\nSchacht \"M\xfcller\" \xe0 5 \x80\r\n"));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".txt")));

    // A cancelled dialog writes nothing; a file that cannot be written gives a message, the list stays.
    dialogs.answerCancel();
    page->btnSave->click();
    dialogs.answerText(dir.file(QStringLiteral("missing/folder/report.txt")));
    page->btnSave->click();
    ASSERT_EQ(dialogs.requests.size(), 4u);
    EXPECT_EQ(dialogs.requests[3].kind, ScriptedDialogService::Kind::Message);
    EXPECT_EQ(page->lines().size(), 2);
}

TEST_F(WizardTest, Page6EndsWithExitCode0AndWritesTheSettings)
{
    dir.write(QStringLiteral("settings.ini"), "kavenodatabase=/data/a.gdb\r\nvideopath=/media\r\n");
    InspexWizard& w = started(makeEnv());
    w.page1()->edtDatabase->setText(QStringLiteral("/data/b.gdb"));
    w.page1()->hide();
    w.page6()->show();
    EXPECT_TRUE(WizardTest::saveScreenshot(w.page6(), QStringLiteral("page6-end")));
    EXPECT_TRUE(exits.empty());
    w.page6()->btnNext->click();
    EXPECT_EQ(exits, std::vector<int>({0}));
    const QByteArray written = readFileBytes(settingsPath());
    EXPECT_TRUE(written.contains("kavenodatabase=/data/b.gdb\r\n")) << written.constData();
    EXPECT_TRUE(written.contains("videopath=/media\r\n")) << written.constData();
}

namespace {

// Closes the import page, as the user does with the window frame, when the run begins its fifth pipe
// inspection; the run's trace lines go on to the wizard's callback.
TfrmInspex5* g_pageToClose = nullptr;
int g_pipeInspectionsBegun = 0;
bool g_visibleAfterClose = false;

void closeOnTheFifthInspection(const QString& module, int level, const QString& text)
{
    frmInspex1_onTraceMessage(module, level, text);
    if (g_pageToClose && text.startsWith(QStringLiteral("Neue Haltung: oid=")) && ++g_pipeInspectionsBegun == 5) {
        g_pageToClose->close();
        g_visibleAfterClose = g_pageToClose->isVisible();
    }
}

class StopImportTest : public WizardTest {
protected:
    void TearDown() override
    {
        g_pageToClose = nullptr;
        debugMessage_setMessageCallback(&frmInspex1_onTraceMessage);
        WizardTest::TearDown();
    }

    // Eight pipe inspections from S1 to S2 with one damage each, all ticked; chunks of more than 3 rows.
    InspexWizard& prepare()
    {
        gdbPath = dir.file(QStringLiteral("target.gdb"));
        EXPECT_TRUE(demodata_createTarget(gdbPath, DemoTargetVariant::A).ok());
        const QString xtf = dir.file(QStringLiteral("transfer.xtf"));
        {
            TDemoTransferWriter writer(xtf, demodata_demoModel().toUtf8(), "test");
            for (int i = 1; i <= 8; ++i)
                writer.inspection({"u" + QByteArray::number(i), QStringLiteral("P%1").arg(i), "S1", "S2", "30.0", {}, {},
                                   {}, {}, {}, {}});
            for (int i = 1; i <= 8; ++i)
                writer.pipeDamage({"k" + QByteArray::number(i), "u" + QByteArray::number(i), "1.5", "BAB", {}, {}, {},
                                   {}, {}, {}, {}});
            EXPECT_TRUE(writer.finish());
        }
        InspexWizard& w = started(makeEnv());
        readyForTheImport(w, xtf, gdbPath);
        w.page5()->saveThreshold = 3;
        g_pageToClose = w.page5();
        g_pipeInspectionsBegun = 0;
        g_visibleAfterClose = false;
        debugMessage_setMessageCallback(&closeOnTheFifthInspection);
        return w;
    }

    // Runs the import page to its end; the rows GDAL then reads in the pipe inspection table.
    int runToTheEnd(InspexWizard& w)
    {
        std::vector<bool> finished;
        w.page5()->importFinished = [&](bool ok) { finished.push_back(ok); };
        w.page5()->show();
        EXPECT_TRUE(waitFor([&] { return !finished.empty(); }));
        lines = w.page5a()->lines();
        g_pageToClose = nullptr;
        wizard.reset();
        datasourceEsri_openWorkspace(dir.file(QStringLiteral("none.gdb")));
        return int(e2e::readWithGdal(gdbPath, {QStringLiteral("awz_inspektion_haltung")})
                       .value(QStringLiteral("awz_inspektion_haltung"))
                       .rows.size());
    }

    QString gdbPath;
    QStringList lines;
};

} // namespace

TEST_F(StopImportTest, ClosingDuringTheImportAsksAndStopsAtTheNextChunk)
{
    InspexWizard& w = prepare();
    dialogs.answerYesNo(mrYes);
    const int written = runToTheEnd(w);
    // Asked once, the page stayed until the run ended, then the validation page came.
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::YesNo);
    EXPECT_EQ(dialogs.requests[0].text, QString::fromUtf16(kInspex5StopQuestion));
    EXPECT_TRUE(g_visibleAfterClose);
    // Saved: two chunks (order, P1, P2 and their damages; P3, P4 and theirs). P5 was being written
    // when the user closed the page: its chunk is discarded, and nothing after it is written.
    EXPECT_EQ(written, 4);
    EXPECT_TRUE(lines.contains(QStringLiteral("Der Import wurde auf Wunsch des Benutzers beendet. Die Objekte seit dem "
                                              "letzten Speichern wurden verworfen.")))
        << lines.join(u'\n').toStdString();
    // The line names the items still to tick, P5 to P8, as page 3 lists them.
    EXPECT_TRUE(
        lines.contains(QStringLiteral("2 frühere Teile des Imports (je über 3 Objekte) sind gespeichert: 4 "
                                      "Haltungs-Untersuchungen und 0 Knoten-Untersuchungen. 4 der ausgewählten "
                                      "Einträge fehlen noch. Um sie zu importieren, laden Sie die Interlis-Datei "
                                      "\"transfer.xtf\" erneut und wählen Sie auf der Seite \"Aufträge für "
                                      "Import auswählen\" nur diese 4 Einträge aus: von \"P5\" bis \"P8\" "
                                      "(4 Einträge). Die gespeicherten Untersuchungen würden sonst ein zweites "
                                      "Mal importiert.")))
        << lines.join(u'\n').toStdString();
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("Untersuchungen importiert.")));
}

TEST_F(StopImportTest, AnsweringNoLetsTheImportFinish)
{
    InspexWizard& w = prepare();
    dialogs.answerYesNo(mrNo);
    const int written = runToTheEnd(w);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_TRUE(g_visibleAfterClose);
    EXPECT_EQ(written, 8);
    EXPECT_TRUE(lines.contains(QStringLiteral("8 Haltungs-Untersuchungen importiert.")));
}

// The question as the user meets it, in its real window: "Nein" is the default button, so Return, like
// Escape, lets the import run on to its end.
TEST_F(StopImportTest, ReturnOrEscapeOnTheQuestionLetsTheImportRunOn)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        QDir(dir.file(QStringLiteral("target.gdb"))).removeRecursively();
        InspexWizard& w = prepare();
        QtDialogService windows;
        ScopedDialogService real(&windows);
        QString asked;
        bool noIsTheDefault = false;
        whenModalShown([&](QWidget* shown) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            if (box) {
                asked = box->text();
                noIsTheDefault = box->defaultButton() == box->button(QMessageBox::No);
            }
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(shown, &press);
        });
        const int written = runToTheEnd(w);
        EXPECT_EQ(asked, QString::fromUtf16(kInspex5StopQuestion));
        EXPECT_TRUE(noIsTheDefault);
        EXPECT_TRUE(g_visibleAfterClose);
        EXPECT_EQ(written, 8);
        EXPECT_TRUE(lines.contains(QStringLiteral("8 Haltungs-Untersuchungen importiert.")))
            << lines.join(u'\n').toStdString();
    }
}

// Page 6 says that the import is complete only after a run that went through. After a run that
// failed (a second program holds the geodatabase when "Import!" is pressed) or that the user stopped,
// its heading and text say that the import was not completed and point to the validation list. The
// text shows whole.
TEST_F(StopImportTest, Page6SaysWhetherTheImportWasCompleted)
{
    const struct {
        const char* what;
        int answer;   // to the question when the page is closed; -1: not asked
        bool locked;  // another program holds the geodatabase
        QString heading;
        QString text;
    } cases[] = {
        {"completed", mrNo, false, QStringLiteral("Import ist abgeschlossen."),
         QStringLiteral("Der Import ist abgeschlossen. Sie können nun im Zustandsdialog von KAVENO DRN die Schäden auf "
                        "die Haltungen platzieren lassen.")},
        {"stopped", mrYes, false, QStringLiteral("Import ist nicht abgeschlossen."),
         QStringLiteral("Der Import wurde vorzeitig beendet und ist nicht abgeschlossen. Was gespeichert ist und was "
                        "fehlt, steht in der Validierungsliste der Seite \"Daten-Validierung\".")},
        {"failed", -1, true, QStringLiteral("Import ist nicht abgeschlossen."),
         QStringLiteral("Der Import ist wegen eines Fehlers nicht abgeschlossen. Was gespeichert ist und was fehlt, "
                        "steht in der Validierungsliste der Seite \"Daten-Validierung\".")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir.file(QStringLiteral("target.gdb"))).removeRecursively();
        dialogs.requests.clear();
        InspexWizard& w = prepare();
        if (c.answer >= 0)
            dialogs.answerYesNo(c.answer);
        if (c.locked)
            dir.write(QStringLiteral("target.gdb/_gdb.OTHERHOST.4242.1.ed.lock"), "");
        std::vector<bool> finished;
        w.page5()->importFinished = [&](bool ok) { finished.push_back(ok); };
        w.page5()->show();
        ASSERT_TRUE(waitFor([&] { return !finished.empty(); }));
        EXPECT_EQ(finished, std::vector<bool>({c.answer == mrNo}));
        ASSERT_EQ(visiblePage(), QStringLiteral("5a"));
        if (c.locked) {
            EXPECT_TRUE(w.page5a()->lines().value(0).startsWith(QStringLiteral("FEHLER: Editsession konnte nicht "
                                                                               "gestartet werden")))
                << qPrintable(w.page5a()->lines().join(u'\n'));
        }
        w.page5a()->btnNext->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("6"));
        TfrmInspex6* page = w.page6();
        EXPECT_EQ(page->lblHeading->text(), c.heading);
        EXPECT_EQ(page->memoText->toPlainText(), c.text);
        QCoreApplication::processEvents();
        EXPECT_LE(page->lblHeading->geometry().right(), page->Panel1->width());
        EXPECT_LE(page->memoText->document()->size().height(), page->memoText->viewport()->height());
        EXPECT_TRUE(WizardTest::saveScreenshot(page, QStringLiteral("page6-") + QLatin1String(c.what)));
        g_pageToClose = nullptr;
        wizard.reset();
        datasourceEsri_openWorkspace(dir.file(QStringLiteral("none.gdb")));
        QFile::remove(dir.file(QStringLiteral("target.gdb/_gdb.OTHERHOST.4242.1.ed.lock")));
    }
}

// ---- failures inside the pages' long work ------------------------------------------------------------

namespace {

// The error lines of the wizard (level 0, the lines the log window shows); an exception is thrown
// once, from the throwAtCount-th trace line that starts with throwAt.
QStringList g_errorLines;
QString g_throwAt;
int g_throwAtCount = 0;

void recordErrorsAndThrowOnce(const QString& module, int level, const QString& text)
{
    if (level == 0 && module == QStringLiteral("Inspex"))
        g_errorLines << text;
    if (!g_throwAt.isEmpty() && text.startsWith(g_throwAt) && --g_throwAtCount == 0) {
        g_throwAt.clear();
        throw std::runtime_error("Testfehler im Import");
    }
}

// A message pump that fails the first time it is asked, then lets the events run.
bool g_pumpFails = false;

void pumpFailingOnce()
{
    if (g_pumpFails) {
        g_pumpFails = false;
        throw std::runtime_error("Testfehler in der Analyse");
    }
    QCoreApplication::processEvents();
}

// Records the wizard's error lines (and throws where asked) for one test.
struct FailureScope {
    FailureScope()
    {
        g_errorLines.clear();
        g_throwAt.clear();
        debugMessage_setMessageCallback(&recordErrorsAndThrowOnce);
    }
    ~FailureScope()
    {
        g_throwAt.clear();
        g_pumpFails = false;
        platform_setMessagePump(nullptr);
        debugMessage_setMessageCallback(&frmInspex1_onTraceMessage);
    }
};

} // namespace

// "Weiter >" on page 1 while opening the database fails with an exception: reported as an error line,
// nothing crosses the event loop, and page 1 is ready for the next try.
TEST_F(WizardTest, AFailureBehindWeiterIsReportedAndThePageComesBack)
{
    InspexWizard& w = started(makeEnv());
    FailureScope failures;
    w.page1()->openWorkspace = [](const QString&, QString&, QString&) -> gdb::Workspace {
        throw std::runtime_error("Verbindung abgerissen");
    };
    w.page1()->edtDatabase->setText(dir.path());
    w.page1()->btnNext->click();
    EXPECT_EQ(g_errorLines, QStringList{QStringLiteral("Weiter: Verbindung abgerissen")});
    EXPECT_EQ(visiblePage(), QStringLiteral("1"));
    EXPECT_TRUE(w.page1()->btnNext->isEnabled());
    EXPECT_TRUE(w.page1()->btnCancel->isEnabled());
    EXPECT_FALSE(w.page1()->lblStatus->isVisibleTo(w.page1()));
}

// The analysis list fails while it is built: reported as an error line, and the page comes back with
// its grid, its buttons and the normal cursor.
TEST_F(AnalysisPageTest, AFailureWhileTheListIsBuiltIsReportedAndThePageComesBack)
{
    InspexWizard& w = create(makeEnv());
    prepare(w);
    FailureScope failures;
    g_pumpFails = true;
    platform_setMessagePump(&pumpFailingOnce);
    showAnalysis(w);
    TfrmInspex4b* page = w.page4b();
    EXPECT_EQ(g_errorLines, QStringList{QStringLiteral("Analyse: Testfehler in der Analyse")});
    EXPECT_FALSE(g_pumpFails);
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(page->grdPipes->isVisible());
    EXPECT_FALSE(page->ProgressBar1->isVisible());
    EXPECT_TRUE(page->btnNext->isEnabled());
    EXPECT_TRUE(page->btnBack->isEnabled());
    EXPECT_TRUE(page->btnCancel->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The import fails with an exception while it writes its fifth inspection (chunks of more than 3
// rows): reported as an error line, the open chunk is discarded, the two saved chunks stay (read back
// through GDAL) and are named under it as a failed run names them, the run's account beside the lock
// ends once they are told, and the page leaves only "Abbruch".
TEST_F(StopImportTest, AFailureDuringTheImportIsReportedAndLeavesOnlyAbbruch)
{
    InspexWizard& w = prepare();
    FailureScope failures;
    g_throwAt = QStringLiteral("Neue Haltung: oid=");
    g_throwAtCount = 5;
    std::vector<bool> finished;
    TfrmInspex5* page = w.page5();
    page->importFinished = [&](bool ok) { finished.push_back(ok); };
    page->show();
    ASSERT_TRUE(waitFor([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<bool>({false}));
    EXPECT_EQ(
        g_errorLines,
        (QStringList{QStringLiteral("Import: Testfehler im Import"),
                     QStringLiteral("FEHLER: Der Import wurde wegen eines Programmfehlers abgebrochen; der Teil, "
                                    "der gerade geschrieben wurde, ist verworfen."),
                     QStringLiteral(
                         "2 frühere Teile des Imports (je über 3 Objekte) sind bereits gespeichert. Vom Import des "
                         "Auftrags \"A-17\" (Kanal-TV) sind 4 Untersuchungen gespeichert (4 Haltungs- und 0 "
                         "Knoten-Untersuchungen); 4 der ausgewählten Einträge fehlen noch. Um sie zu "
                         "importieren, laden Sie die Interlis-Datei \"transfer.xtf\" erneut und wählen Sie auf "
                         "der Seite \"Aufträge für Import auswählen\" nur diese 4 Einträge aus: von \"P5\" bis "
                         "\"P8\" (4 Einträge). Die gespeicherten Untersuchungen würden sonst ein zweites Mal "
                         "importiert.")}));
    EXPECT_EQ(QDir(gdbPath).entryList({QStringLiteral(".*.ed.run")}, QDir::Files | QDir::Hidden | QDir::System),
              QStringList());
    EXPECT_EQ(visiblePage(), QStringLiteral("5"));
    EXPECT_FALSE(page->isImporting());
    EXPECT_FALSE(page->btnBack->isEnabled());
    EXPECT_FALSE(page->btnNext->isEnabled());
    EXPECT_TRUE(page->btnCancel->isEnabled());
    EXPECT_EQ(page->ProgressBar1->value(), 0);
    g_pageToClose = nullptr;
    wizard.reset();
    datasourceEsri_openWorkspace(dir.file(QStringLiteral("none.gdb")));
    EXPECT_EQ(e2e::readWithGdal(gdbPath, {QStringLiteral("awz_inspektion_haltung")})
                  .value(QStringLiteral("awz_inspektion_haltung"))
                  .rows.size(),
              4);
}
