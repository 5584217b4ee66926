// The wizard from end to end, driven as a user would through its real windows (offscreen), on the
// scene of the engine's end-to-end suite: target variant A, its transfer and settings file, the same
// date and user. Page 1 and 2 take the settings file's database and transfer, page 3 gets the same
// inspections ticked, pages 4 and 4a the same order data and media folder, the value-mapping
// questions are answered in the real modal dialog with the suite's answers, the pipe-assignment
// question by the suite's script. The written geodatabase and the validation lines must then equal
// the engine suite's golden for the edition.

#include "wizardtest.h"

#include "importwizard/ui/frmcustomdlg.h"
#include "importwizard/ui/frminspexwindows.h"
#include "tests/support/endtoendscene.h"
#include "tools/wizarddemo/wizarddriver.h"

#include <QLineEdit>

namespace {

using namespace e2e;

// The edition, and whether the target is the enterprise geodatabase in PostgreSQL (chosen on page 1
// by its connection file) instead of the file geodatabase.
struct WizardCase {
    bool extended;
    bool postgres;
};

class WizardEndToEnd : public WizardTest, public testing::WithParamInterface<WizardCase> {};

} // namespace

TEST_P(WizardEndToEnd, ImportThroughTheWindowsMatchesTheEngineGolden)
{
    const bool extended = GetParam().extended;
    const bool postgres = GetParam().postgres;
    Scene scene(DemoTargetVariant::A);
    gdb::PostgresConnection connection;
    if (postgres) {
        ASSERT_NO_FATAL_FAILURE(connection = usePostgresTarget(scene, DemoTargetVariant::A));
    }
    const QString database = postgres ? scene.dir.file(QStringLiteral("kanal.sde")) : scene.gdbPath;
    // The program file beside the settings file: its ".ini" (where the value mappings are kept) is
    // the settings file itself, as in the engine suite.
    AppEnv env = makeEnv(extended);
    env.programPath = scene.dir.file(QStringLiteral("Inspex"));
    env.arguments = {env.programPath, scene.ini};
    env.today = QDate(2024, 3, 7);
    InspexWizardWindows windows;
    windows.customDialog = [] { return std::make_unique<TfrmCustomDlg>(); };
    InspexWizard& w = create(env, std::move(windows));
    ScriptedPipeDialog pipeDialog;
    expectFullRunDialog(pipeDialog);
    w.setPipeAssignmentDialog(&pipeDialog);

    const QString shotPrefix = QStringLiteral("endtoend-%1-%2-")
                                   .arg(extended ? QStringLiteral("extended") : QStringLiteral("standard"),
                                        postgres ? QStringLiteral("postgres") : QStringLiteral("gdb"));
    std::deque<ScriptedImportQuestions::ValueMappingStep> steps;
    for (const auto& step : fullRunValueMappingSteps())
        steps.push_back(step);
    WizardDriver driver(w);
    driver.onWindow = [&](const QString& name, QWidget* window) { EXPECT_TRUE(saveScreenshot(window, shotPrefix + name)); };
    driver.afterDatabaseOpened = [&] {
        // Page 1 has loaded the target's manholes and pipes into the map of the pipe-assignment
        // window, so the question is offered.
        EXPECT_EQ(w.page1()->edtDatabase->text(), database);
        // A connection file shows the qualifier, here the owner from the settings.
        EXPECT_EQ(w.page1()->edtQualifier->isVisibleTo(w.page1()), postgres);
        if (postgres) {
            EXPECT_EQ(w.page1()->edtQualifier->text(), QStringLiteral("kanal"));
        }
        ASSERT_TRUE(frmInspex4b_mapLoaded(w.pipeSelect()->geoSet));
    };
    driver.answerValueMapping = [&](const ValueMappingPrompt& prompt) -> std::optional<QString> {
        if (steps.empty()) {
            ADD_FAILURE() << "unexpected value-mapping dialog: " << u8(prompt.table) << "." << u8(prompt.column)
                          << " = " << u8(prompt.value);
            return std::nullopt;
        }
        const auto step = steps.front();
        steps.pop_front();
        EXPECT_EQ(prompt.table, step.table);
        EXPECT_EQ(prompt.column, step.column);
        EXPECT_EQ(prompt.value, step.value);
        if (step.answer) {
            EXPECT_TRUE(prompt.codes.contains(*step.answer)) << u8(prompt.codes.join(u';'));
        }
        return step.answer;
    };

    WizardRunChoices choices;
    choices.ticked = kTicked;
    choices.orderNumber = QStringLiteral("A-2020-17");
    choices.orderDesignation = QStringLiteral("Kanal-TV Nord");
    choices.codingSystemCode = QStringLiteral("2");
    choices.mediaFolder = scene.mediaRoot;
    choices.searchFiles = true;
    choices.absolutePaths = false;
    ASSERT_TRUE(driver.runToValidation(choices)) << u8(driver.error());
    EXPECT_TRUE(steps.empty()) << steps.size() << " value-mapping dialogs never came";
    EXPECT_EQ(driver.valueMappingDialogsAnswered(), 7);
    EXPECT_EQ(w.page2()->edtFile->text(), scene.transfer);
    EXPECT_EQ(w.selection().size(), kTicked.size());
    EXPECT_EQ(w.orderData().codingSystem, QStringLiteral("2 - VSA-KEK 2017"));

    // The validation lines as page 5a lists them.
    RunOutcome r;
    r.ok = true;
    r.validationLines = w.page5a()->lines();
    EXPECT_EQ(r.validationLines, w.importContext().validationLines);
    r.messages = dialogs.texts(ScriptedDialogService::Kind::Message);
    r.counters = w.importContext().counters;
    ASSERT_GE(r.validationLines.size(), 4);
    EXPECT_EQ(r.validationLines.front(), QStringLiteral("Datenimport:"));
    EXPECT_EQ(r.validationLines.mid(r.validationLines.size() - 4),
              (QStringList{"9 Haltungs-Untersuchungen importiert.",
                           "2 Haltungs-Untersuchungen können nicht an Haltungen zugewiesen werden.",
                           "2 Knoten-Untersuchungen importiert.",
                           "1 Knoten-Untersuchungen können nicht an Knoten zugewiesen werden."}));

    // "Weiter >", "Abschliessen": exit code 0, the settings written back (the same four values, so the
    // file is the first one with the answered mapping lines).
    ASSERT_TRUE(driver.finish()) << u8(driver.error());
    EXPECT_EQ(exits, std::vector<int>({0}));
    const QString answered = QStringLiteral("lookup.awz_inspektion_haltung.wetter.trocken=1\r\n"
                                            "lookup.awz_inspektion_haltung.insp_verfahren.Kanalfernsehen=1\r\n"
                                            "lookup.awz_inspektion_haltung.status.in_Arbeit=2\r\n"
                                            "lookup.awz_inspektion_haltung.wetter.nass=2\r\n"
                                            "lookup.awz_inspektion_haltung.insp_verfahren.begangen=2\r\n"
                                            "lookup.awz_inspektion_knoten.wetter.trocken=1\r\n");
    EXPECT_EQ(u8(QString::fromLatin1(readFileBytes(scene.ini))), u8(scene.initialIni + answered));

    // The windows release the database before GDAL reads it.
    wizard.reset();
    datasourceEsri_openWorkspace(scene.dir.file(QStringLiteral("none.gdb")));
    const QString name = extended ? QStringLiteral("A-extended") : QStringLiteral("A-standard");
    QString text = QStringLiteral("# Variante A, %1\n")
                       .arg(extended ? QStringLiteral("erweiterte Ausgabe") : QStringLiteral("Standardausgabe"));
    text += postgres ? dumpTables(scene, readWithLayer(connection, kWrittenTables + kSymbolTables))
                     : dumpGeodatabase(scene);
    text += outcomeText(scene, r);
    // The goldens belong to the engine suite; the windows never rewrite them.
    if (qEnvironmentVariable("INSPEX_UPDATE_GOLDEN") != QLatin1String("1"))
        compareWithGolden(name, text);
}

INSTANTIATE_TEST_SUITE_P(Editions, WizardEndToEnd,
                         testing::Values(WizardCase{false, false}, WizardCase{true, false}, WizardCase{false, true}),
                         [](const testing::TestParamInfo<WizardCase>& info) {
                             return std::string(info.param.extended ? "extended" : "standard")
                                    + (info.param.postgres ? "_postgres" : "");
                         });
