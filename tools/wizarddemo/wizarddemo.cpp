// inspex-wizard-demo / inspexvorta-wizard-demo <settings file>: the offscreen check of the demo. It
// starts the wizard with its real windows on the offscreen platform, with the settings file as the
// program's first argument, and clicks through it as a user would: "Weiter >" on pages 1 and 2,
// "Alle" on page 3, an order number, designation and the coding system 2 on page 4, the media folder
// of the settings file on page 4a, "Import!". The value-mapping questions come up as the real dialog
// and are answered as the engine demo's mapping lines answer them ("Kanalfernsehen" 1, "Begehung" 2;
// any other value: the first entry, printed). It prints the validation lines of page 5a, ends on page
// 6 with "Abschliessen" and counts the rows of the written tables.
//
// Each run starts from a target made fresh at the path the settings file names (as the engine demo
// does), and keeps its value mappings in a folder of its own beside the settings file, so that every
// run asks the questions again. Built twice from this source like the programs: with INSPEX_VORTA
// defined it runs the extended edition.
//
// Exit code 0 when the wizard reached page 6 and ended with exit code 0, 1 otherwise.

#include "database/init.h"
#include "importwizard/engine/init.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importrun.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/ui/appenv.h"
#include "importwizard/ui/frmcustomdlg.h"
#include "importwizard/ui/frminspexpages.h"
#include "importwizard/ui/inspexwizard.h"
#include "interlis/init.h"
#include "mapwidget/init.h"
#include "importwizard/ui/frminspexwindows.h"
#include "platform/gdb/gdbworkspace.h"
#include "tools/demodata/targetschema.h"
#include "tools/wizarddemo/wizarddriver.h"
#include "widgets/init.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace {

#ifdef INSPEX_VORTA
constexpr bool kExtendedEdition = true;
constexpr const char* kProgramName = "InspexVorta";
constexpr const char* kEditionName = "InspexVorta (erweiterte Ausgabe / extended edition)";
#else
constexpr bool kExtendedEdition = false;
constexpr const char* kProgramName = "Inspex";
constexpr const char* kEditionName = "Inspex (Standardausgabe / standard edition)";
#endif

void out(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The rows of the written tables, the target opened anew.
bool printRowCounts(const QString& gdbFile)
{
    gdb::Status st;
    const gdb::Workspace ws = gdb::Workspace::open(gdbFile, &st);
    if (!ws) {
        out(QStringLiteral("Geodatenbank nicht lesbar / geodatabase not readable: ") + st.message);
        return false;
    }
    bool ok = true;
    out(QStringLiteral("\nZeilen nach dem Import / rows after the import:"));
    for (const ImportTable t : {ImportTable::Order, ImportTable::Film, ImportTable::PipeInspection,
                                ImportTable::PipeDamage, ImportTable::PipeLink, ImportTable::NodeInspection,
                                ImportTable::NodeDamage}) {
        const QString name = importRun_tableName(t);
        gdb::Status ts;
        const gdb::Table table = ws.openTable(name, &ts);
        const qint64 rows = table ? table.rowCount(gdb::QueryFilter(), &ts) : -1;
        if (rows < 0) {
            out(QStringLiteral("  %1 nicht lesbar / not readable: %2").arg(name, ts.message));
            ok = false;
            continue;
        }
        out(QStringLiteral("  %1 %2").arg(name, -26).arg(rows, 3));
    }
    return ok;
}

// A new target geodatabase in place of the old one.
bool makeTarget(const QString& target)
{
    if (QFileInfo::exists(target) && !QDir(target).removeRecursively()) {
        out(QStringLiteral("Alte Geodatenbank nicht entfernbar / cannot remove old geodatabase: ") + target);
        return false;
    }
    const gdb::Status made = demodata_createTarget(target, DemoTargetVariant::A);
    if (!made.ok()) {
        out(QStringLiteral("Geodatenbank nicht erstellt / geodatabase not created: ") + made.message);
        return false;
    }
    return true;
}

// The answer to a question for a value mapping: the inspection methods of the demo data by their
// codes, anything else by the first code offered.
std::optional<QString> answerValueMapping(const ValueMappingPrompt& prompt)
{
    QString answer = prompt.codes.value(0);
    if (prompt.value == QLatin1String("Kanalfernsehen"))
        answer = QStringLiteral("1");
    else if (prompt.value == QLatin1String("Begehung"))
        answer = QStringLiteral("2");
    out(QStringLiteral("  Frage / question: %1.%2 = \"%3\" -> %4").arg(prompt.table, prompt.column, prompt.value, answer));
    return answer;
}

// What the pipe-assignment dialog shows: its pipes, those with a label, and the pixels of the network.
void reportPipeDialog(TfrmInspexPipeSelect& dialog)
{
    const TGeoSet& map = dialog.geoSet;
    int shown = 0, labelled = 0;
    if (map.aLayers.size() > size_t(TfrmInspexPipeSelect::kPipes)) {
        const TLayer& pipes = map.aLayers[TfrmInspexPipeSelect::kPipes];
        for (int e = 0; e < pipes.elementCount; ++e) {
            if (!pipes.aElements[size_t(e)].isDisplay)
                continue;
            ++shown;
            labelled += !geoData_getValueByName(map, TfrmInspexPipeSelect::kPipes, e,
                                                QStringLiteral("displaylabel")).isEmpty();
        }
    }
    const QImage image = dialog.imgMap->bitmap();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += (image.pixel(x, y) & 0xFFFFFF) == 0xAF5F5F;
    out(QStringLiteral("  Zuordnungsdialog / pipe-assignment dialog (%1): %2 Haltungen, %3 beschriftet, "
                       "%4 Bildpunkte des Netzes")
            .arg(dialog.isInfoMode ? QStringLiteral("Info") : QStringLiteral("Zuordnung"))
            .arg(shown)
            .arg(labelled)
            .arg(drawn));
}

int run(const QString& settingsFile)
{
    out(QStringLiteral("Assistent offscreen / wizard offscreen: %1").arg(QString::fromLatin1(kEditionName)));
    const QFileInfo settingsInfo(settingsFile);
    if (!settingsInfo.isFile()) {
        out(QStringLiteral("Einstellungsdatei fehlt / settings file missing: ") + settingsFile);
        return 1;
    }
    const ImportSettings settings = importSettings_load(settingsFile);
    const QString target = settings.kavenodatabase;
    if (!makeTarget(target))
        return 1;

    // The program file in a folder of its own: its ".ini" keeps this run's value mappings.
    const QString programFolder =
        settingsInfo.absolutePath() + QStringLiteral("/wizard-check-") + QString::fromLatin1(kProgramName);
    QDir(programFolder).removeRecursively();
    QDir().mkpath(programFolder);
    AppEnv env = AppEnv::fromProcess(kExtendedEdition);
    env.programPath = programFolder + u'/' + QString::fromLatin1(kProgramName);
    env.arguments = {env.programPath, settingsInfo.absoluteFilePath()};
    env.configFolder = programFolder;
    env.splashMs = 0;
    std::vector<int> exits;
    env.exitHook = [&exits](int code) { exits.push_back(code); };

    // Message boxes are printed and confirmed.
    ScriptedDialogService dialogs;
    ScopedDialogService scopedDialogs(&dialogs);

    bool reached = false;
    QStringList lines;
    {
        InspexWizardWindows windows;
        windows.customDialog = [] { return std::make_unique<TfrmCustomDlg>(); };
        InspexWizard wizard(env, std::move(windows));
        WizardDriver driver(wizard);
        driver.answerValueMapping = &answerValueMapping;
        driver.onPipeDialog = &reportPipeDialog;
        wizard.start();
        WizardRunChoices choices;
        choices.orderNumber = QStringLiteral("Demo-1");
        choices.orderDesignation = QStringLiteral("Assistent offscreen");
        choices.codingSystemCode = QStringLiteral("2");
        choices.mediaFolder = settings.videopath;
        choices.openFirstAnalysisRow = true;
        reached = driver.runToValidation(choices);
        if (reached) {
            lines = wizard.page5a()->lines();
            out(QStringLiteral("\nValidierung (Seite 5a) / validation (page 5a):"));
            for (const QString& line : lines)
                out(QStringLiteral("  ") + line);
            reached = driver.finish();
        }
        if (!reached)
            out(QStringLiteral("FEHLER / ERROR: ") + driver.error());
    }
    for (const ScriptedDialogService::Request& request : dialogs.requests)
        if (request.kind == ScriptedDialogService::Kind::Message)
            out(QStringLiteral("  Meldung / message: ") + request.text);
    // Another target opened releases the wizard's.
    gdb::Workspace::open(programFolder + QStringLiteral("/none.gdb"));
    const bool counted = printRowCounts(target);
    const bool ended = exits == std::vector<int>{0};
    out(QStringLiteral("\nSeite 6 \"Abschliessen\", Exit-Code / exit code: %1")
            .arg(exits.empty() ? QStringLiteral("-") : QString::number(exits.front())));
    return reached && ended && counted ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <settings file>\n", argv[0]);
        return 2;
    }
    // The check runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const EngineStartup engine(interlis_module, database_module, importengine_module, mapwidget_module);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgramName));
    const EngineStartup windows(widgets_module);
    return run(QString::fromLocal8Bit(argv[1]));
}
