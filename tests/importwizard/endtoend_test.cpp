// The import driven from end to end as the wizard drives it, without windows: the settings file is
// read, the transfer file (tests/importwizard/data/endtoend.xtf, written like a real VSA-KEK export)
// is loaded and its inspections ticked by designation, the workspace is opened, the run answers the
// value-mapping questions and the pipe-assignment dialog from a script, and the last page writes the
// settings back. The written geodatabase is then read with GDAL itself and compared, together with
// the validation lines, with a golden text per target variant and edition
// (tests/importwizard/golden/<variant>-<edition>.txt). INSPEX_UPDATE_GOLDEN=1 rewrites the goldens.

#include "database/datasourceesri.h"
#include "foundation/datetime.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/engine/inspectionimport.h"
#include "importwizard/engine/mediasearch.h"
#include "importwizard/engine/transferselection.h"
#include "tests/importwizard/scriptedquestions.h"
#include "tests/support/endtoendscene.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <deque>
#include <functional>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

namespace {

using namespace e2e;

// ---- the user's side -------------------------------------------------------------------------------

struct RecordingUser : ImportUserInteraction {
    void showMessage(const QString& text) override { messages << text; }
    void setProgressPosition(int) override
    {
        if (onProgress)
            onProgress();
    }
    QStringList messages;
    std::function<void()> onProgress;
};


// One run as the wizard makes it, from the settings file to the closed workspace.
// onProgress sees the run and its context each time the run moves its progress (after each part of an
// inspection is written, before the save rule).
RunOutcome runImport(Scene& scene, bool extendedEdition, ImportQuestions& questions, PipeAssignmentDialog& dialog,
                     const QStringList& ticked = kTicked, int saveThreshold = ImportRun::kDefaultSaveThreshold,
                     const std::function<void(ImportRun&, const ImportContext&)>& onProgress = {})
{
    RunOutcome out;
    const ImportSettings settings = importSettings_load(scene.ini);

    TGeoSet set;
    geoData_initGeoSet(set);
    const TInterlis2LoadStatus loaded = transferSelection_load(set, settings.importxtf);
    Q_UNUSED(loaded);
    const QList<TransferInspectionItem> items = transferSelection_items(set);
    QStringList listed;
    for (const TransferInspectionItem& i : items)
        listed << i.text;
    EXPECT_EQ(listed, (QStringList{"8486-8486.0010", "8486-8487.0020", "H1", "h1 (#2)", "H1 (#3)", "H2", "H7", "H8",
                                   "HK", "HT", "S12", "S12 (#2)"}));

    ImportContext ctx;
    datasourceEsri_getWorkspace(settings.kavenodatabase, ctx.workspace);
    EXPECT_FALSE(ctx.workspace.isNull()) << u8(datasourceEsri_getLastOpenError());
    ctx.qualifier = settings.qualifier;
    ctx.extendedEdition = extendedEdition;
    ctx.userName = QStringLiteral("tester");
    ctx.today = encodeDate(2024, 3, 7);
    ctx.order = {settings.importxtf, QStringLiteral("A-2020-17"), QStringLiteral("Kanal-TV Nord"), settings.codingsystem};
    ctx.transfer = &set;
    ctx.selectedInspections = transferSelection_elementsOf(items, ticked);
    ctx.interactiveAssignment = settings.compareWithGisData;

    {
        ValueMapping mapping(scene.ini, questions);
        MediaSearch media;
        InspectionImportOptions options;
        options.media = &media;
        options.mediaRoot = settings.videopath;
        options.searchFiles = true;
        options.dialog = &dialog;
        options.pipeNameColName = settings.pipeNameColName;
        RecordingUser user;
        InspectionImport run(ctx, user, mapping, options, saveThreshold);
        if (onProgress)
            user.onProgress = [&] { onProgress(run, ctx); };
        out.ok = run.run();
        out.messages = user.messages;
    }
    out.validationLines = ctx.validationLines;
    out.counters = ctx.counters;
    out.savedChunks = ctx.savedChunks;
    out.interactiveAssignment = ctx.interactiveAssignment;
    // Close the workspace (the wizard's page 1 holds the one open workspace; opening another
    // releases it) before GDAL reads the files.
    ctx = ImportContext();
    datasourceEsri_openWorkspace(scene.dir.file(QStringLiteral("none.gdb")));
    geoData_clearGeoSet(set);
    return out;
}

// A full run answered as the user answers it in the scene.
RunOutcome runAsAnswered(Scene& scene, bool extendedEdition, const QStringList& ticked = kTicked,
                         int saveThreshold = ImportRun::kDefaultSaveThreshold)
{
    ScriptedImportQuestions questions;
    ScriptedPipeDialog dialog;
    expectFullRunQuestions(questions);
    expectFullRunDialog(dialog);
    return runImport(scene, extendedEdition, questions, dialog, ticked, saveThreshold);
}

struct VariantCase {
    DemoTargetVariant variant;
    bool extended;
};

std::string caseName(const testing::TestParamInfo<VariantCase>& info)
{
    return u8(demodata_targetVariantName(info.param.variant)) + (info.param.extended ? "_extended" : "_standard");
}

QString goldenName(const VariantCase& c)
{
    return demodata_targetVariantName(c.variant) + (c.extended ? QStringLiteral("-extended") : QStringLiteral("-standard"));
}

// Runs the scene's import as the user answers it (a target without all its tables stops the run) and
// gives the text of its golden: the heading, what dump reads of the written tables, the outcome.
QString runAndDump(const VariantCase& c, Scene& scene, const std::function<QString()>& dump)
{
    ScriptedImportQuestions questions;
    ScriptedPipeDialog dialog;
    const bool tablesComplete = c.variant != DemoTargetVariant::C;
    if (tablesComplete) {
        expectFullRunQuestions(questions);
        expectFullRunDialog(dialog);
    }
    const RunOutcome r = runImport(scene, c.extended, questions, dialog);
    EXPECT_EQ(r.ok, tablesComplete);
    QString text = QStringLiteral("# Variante %1, %2\n")
                       .arg(demodata_targetVariantName(c.variant),
                            c.extended ? QStringLiteral("erweiterte Ausgabe") : QStringLiteral("Standardausgabe"));
    text += dump();
    text += outcomeText(scene, r);
    return text;
}

class EndToEnd : public testing::TestWithParam<VariantCase> {};

} // namespace

TEST_P(EndToEnd, FullRunMatchesGolden)
{
    const VariantCase c = GetParam();
    Scene scene(c.variant);
    compareWithGolden(goldenName(c), runAndDump(c, scene, [&] { return dumpGeodatabase(scene); }));
}

INSTANTIATE_TEST_SUITE_P(Variants, EndToEnd,
                         testing::Values(VariantCase{DemoTargetVariant::A, false}, VariantCase{DemoTargetVariant::A, true},
                                         VariantCase{DemoTargetVariant::B, false}, VariantCase{DemoTargetVariant::B, true},
                                         VariantCase{DemoTargetVariant::C, false}, VariantCase{DemoTargetVariant::C, true},
                                         VariantCase{DemoTargetVariant::D, false}, VariantCase{DemoTargetVariant::D, true}),
                         caseName);

// ---- the same runs into an enterprise geodatabase in PostgreSQL ---------------------------------------

namespace {

class EndToEndPostgres : public testing::TestWithParam<VariantCase> {};

} // namespace

TEST_P(EndToEndPostgres, FullRunIntoAnEnterpriseGeodatabaseWritesWhatTheFileGeodatabaseGets)
{
    const VariantCase c = GetParam();
    Scene scene(c.variant);
    gdb::PostgresConnection connection;
    ASSERT_NO_FATAL_FAILURE(connection = usePostgresTarget(scene, c.variant));
    const QString text = runAndDump(c, scene, [&] {
        return dumpTables(scene, readWithLayer(connection, kWrittenTables + kSymbolTables));
    });
    // The file geodatabase's golden, never rewritten from this run.
    QFile golden(dataFolder() + QStringLiteral("/golden/") + goldenName(c) + QStringLiteral(".txt"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << u8(golden.fileName());
    EXPECT_EQ(u8(text), u8(QString::fromUtf8(golden.readAll())));
}

INSTANTIATE_TEST_SUITE_P(Variants, EndToEndPostgres,
                         testing::Values(VariantCase{DemoTargetVariant::A, false}, VariantCase{DemoTargetVariant::A, true},
                                         VariantCase{DemoTargetVariant::B, false}, VariantCase{DemoTargetVariant::B, true},
                                         VariantCase{DemoTargetVariant::C, false}, VariantCase{DemoTargetVariant::D, false}),
                         caseName);

// The settings file before and after a run: the run appends the answered mapping lines (a cancelled
// question leaves none), the last page writes the four remembered keys back in place.
TEST(EndToEndSettings, MappingLinesAppendedAndFourKeysWrittenBack)
{
    Scene scene(DemoTargetVariant::A);
    const RunOutcome r = runAsAnswered(scene, false);
    ASSERT_TRUE(r.ok) << u8(r.validationLines.join(u'\n'));

    const QString answered = QStringLiteral("lookup.awz_inspektion_haltung.wetter.trocken=1\r\n"
                                            "lookup.awz_inspektion_haltung.insp_verfahren.Kanalfernsehen=1\r\n"
                                            "lookup.awz_inspektion_haltung.status.in_Arbeit=2\r\n"
                                            "lookup.awz_inspektion_haltung.wetter.nass=2\r\n"
                                            "lookup.awz_inspektion_haltung.insp_verfahren.begangen=2\r\n"
                                            "lookup.awz_inspektion_knoten.wetter.trocken=1\r\n");
    EXPECT_EQ(u8(QString::fromLatin1(readFileBytes(scene.ini))), u8(scene.initialIni + answered));

    // The last page: another coding system and media folder, no qualifier.
    ImportSettingsRemembered remembered;
    remembered.kavenodatabase = scene.gdbPath;
    remembered.codingsystem = QStringLiteral("5 - VSA-KEK 2020");
    remembered.videopath = scene.dir.file(QStringLiteral("Medien Nord"));
    ASSERT_TRUE(importSettings_save(scene.ini, remembered));
    const QString expected = QStringLiteral("; Inspex\r\n"
                                            "kavenodatabase=%1\r\n"
                                            "codingsystem=5 - VSA-KEK 2020\r\n"
                                            "videopath=%2\r\n"
                                            "importxtf=%3\r\n"
                                            "CompareWithGisData=1\r\n"
                                            "logPath=.\r\n"
                                            "lookup.awz_inspektion_haltung.status.abgeschlossen=1\r\n")
                                 .arg(scene.gdbPath, remembered.videopath, scene.transfer)
                             + answered;
    EXPECT_EQ(u8(QString::fromLatin1(readFileBytes(scene.ini))), u8(expected));

    // The next run asks nothing but the cancelled question's successor... which is answered now.
    Scene again(DemoTargetVariant::A);
    QFile::remove(again.ini);
    QFile::copy(scene.ini, again.ini);
    ScriptedImportQuestions none;
    ScriptedPipeDialog dialog2;
    // The settings name the first scene's database, which holds every inspection of the transfer already
    // (also the one whose pipe the user picked on the map): the second run writes none of them again,
    // asks nothing and says so.
    const RunOutcome second = runImport(again, false, none, dialog2);
    EXPECT_TRUE(second.ok);
    EXPECT_TRUE(none.asked.empty());
    EXPECT_TRUE(second.validationLines.join(u'\n').contains(
        QStringLiteral("der ausgewählten Untersuchungen sind schon in der Datenbank und wurden nicht noch einmal "
                       "importiert: ")))
        << u8(second.validationLines.join(u'\n'));
    EXPECT_EQ(second.counters.pipeInspectionsWritten + second.counters.nodeInspectionsWritten, 0);
}

// The pipe-assignment dialog answered "Überspringen", and "Diesen Dialog nicht mehr anzeigen" (which
// keeps it closed for the rest of the run).
TEST(EndToEndDialog, SkipLeavesTheInspectionUnassigned)
{
    Scene scene(DemoTargetVariant::A);
    ScriptedImportQuestions questions;
    ScriptedPipeDialog dialog;
    dialog.expect(QStringLiteral("S6"), QStringLiteral("S9"), QStringLiteral("H7"), 84, QStringLiteral("S6"), skip());
    const RunOutcome r = runImport(scene, false, questions, dialog, {QStringLiteral("H7")});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.validationLines,
              (QStringList{"Datenimport:",
                           "WARNING: column \"U_Ergebnis\" does not exist in table \"awz_inspektion_haltung\".",
                           "Untersuchung nicht zuweisbar anhand VonSchacht \"S6\", Bisschacht \"S9\", Haltungsbez. \"H7\".",
                           "WARNING: column \"U_UntersuchungRefBID\" does not exist in table \"AWZ_ZUSTAND_HALTUNG\".",
                           "1 Haltungs-Untersuchungen importiert.",
                           "1 Haltungs-Untersuchungen können nicht an Haltungen zugewiesen werden."}));
    EXPECT_TRUE(r.interactiveAssignment);
    const auto tables = readWithGdal(scene.gdbPath, kWrittenTables);
    EXPECT_EQ(tables.value(QStringLiteral("awz_inspektion_haltung")).rows.size(), 1);
    EXPECT_EQ(tables.value(QStringLiteral("AWZR_INSPEKTION_HALTUNG")).rows.size(), 0);
}

TEST(EndToEndDialog, DontShowAgainKeepsItClosedForTheRun)
{
    Scene scene(DemoTargetVariant::A);
    ScriptedImportQuestions questions;
    ScriptedPipeDialog dialog;
    // Only the first unassignable inspection (HT) opens the dialog; H7 then is not asked.
    dialog.expect(QStringLiteral("S5"), QStringLiteral("S4"), QStringLiteral("HT"), 0, QStringLiteral("S5"), skip(true));
    const RunOutcome r = runImport(scene, false, questions, dialog, {QStringLiteral("HT"), QStringLiteral("H7")});
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.interactiveAssignment);
    EXPECT_EQ(r.counters.pipeInspectionsNotAssigned, 2);
    EXPECT_EQ(r.counters.links, 0);
}

// Every row is stored once, complete: the pipe inspection with what its damages add to it (profile,
// material, clear height and width), not again for each of those damages.
TEST(EndToEndWrites, EveryRowIsStoredOnce)
{
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "standard");
        Scene scene(DemoTargetVariant::A);
        const RunOutcome r = runAsAnswered(scene, extended);
        ASSERT_TRUE(r.ok) << u8(r.validationLines.join(u'\n'));
        const ImportCounters& c = r.counters;
        const int created = c.orders + c.films + c.pipeInspections + c.pipeDamages + c.links + c.nodeInspections + c.nodeDamages;
        EXPECT_GT(created, 30);
        EXPECT_EQ(c.rowsStored, created);
    }
}

// The line of the second film of U1 (H1), which every run that saved U1 names, also one that ended
// early: it comes after the lines of how the run ended.
static QString secondFilmOfH1()
{
    return QString::fromUtf8("Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei \"U1_Teil2.mpg\" nicht verknüpft, nur "
                             "der erste Film einer Untersuchung wird übernommen.");
}

// A row the target refuses mid-run: the node inspection table has a column that must not be empty
// and that the import does not fill. With a save threshold of 3 the earlier inspections are saved in
// chunks; the chunk open at the failure is discarded whole.
TEST(EndToEndFailure, RefusedRowDiscardsTheOpenChunkOnly)
{
    Scene scene(DemoTargetVariant::A);
    {
        GDALAllRegister();
        GDALDatasetUniquePtr ds(GDALDataset::Open(scene.gdbPath.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        ASSERT_TRUE(ds);
        OGRLayer* layer = ds->GetLayerByName("awz_inspektion_knoten");
        ASSERT_TRUE(layer);
        OGRFieldDefn required("pruefer", OFTString);
        required.SetWidth(50);
        required.SetNullable(false);
        ASSERT_EQ(layer->CreateField(&required), OGRERR_NONE);
    }
    const RunOutcome r = runAsAnswered(scene, false, kTicked, 3);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.savedChunks, 4);
    // The refused row is the first node inspection (U9); the lines end with the failure and what is kept.
    const QStringList tail = {
        "Different Nodes \"\" <> \"{51000000-0000-4000-8000-000000000003}\".",
        "FEHLER: Zeile 1 in Tabelle \"awz_inspektion_knoten\" konnte nicht gespeichert werden: Attempting to write "
        "null/empty field in non-nullable field",
        "FEHLER: Der Import wurde abgebrochen: Schreibfehler. Die Objekte seit dem letzten Speichern wurden verworfen.",
        "4 frühere Teile des Imports (je über 3 Objekte) sind bereits gespeichert. Vom Import des Auftrags "
        "\"A-2020-17\" "
        "(Kanal-TV Nord) sind 7 Untersuchungen gespeichert (7 Haltungs- und 0 Knoten-Untersuchungen); 3 der "
        "ausgewählten Einträge fehlen noch. Um sie zu importieren, laden Sie die Interlis-Datei \"transfer.xtf\" "
        "erneut und wählen Sie auf der Seite \"Aufträge für Import auswählen\" nur diese 3 Einträge aus: \"H8\"; "
        "\"S12\", \"S12 (#2)\". Die gespeicherten Untersuchungen würden sonst ein zweites Mal importiert."};
    ASSERT_GE(r.validationLines.size(), tail.size() + 1);
    EXPECT_EQ(r.validationLines.mid(r.validationLines.size() - tail.size() - 1), tail + QStringList{secondFilmOfH1()});
    // No summary (the saved inspections are named, with what a new import of the transfer would do).
    EXPECT_TRUE(
        r.validationLines.filter(QRegularExpression(QStringLiteral("Untersuchungen importiert\\.$"))).isEmpty());
    EXPECT_EQ(r.messages, QStringList{tail[2] + u'\n' + tail[3]});

    // Saved: the chunks up to U7 (the fourth save came after U7); discarded: U8 and the node part of U9.
    const auto tables = readWithGdal(scene.gdbPath, kWrittenTables);
    EXPECT_EQ(idsOf(tables, QStringLiteral("awz_inspektion_haltung")),
              (QStringList{"U1", "U2", "U3", "U4", "U5", "U6", "U7"}));
    EXPECT_EQ(idsOf(tables, QStringLiteral("AWZ_ZUSTAND_HALTUNG")),
              (QStringList{"K11", "K12", "K13", "K14", "K21", "K31", "K41", "K51", "K61", "K71"}));
    EXPECT_EQ(idsOf(tables, QStringLiteral("AWZ_FILM")), (QStringList{"F1", "F3"}));
    EXPECT_EQ(tables.value(QStringLiteral("awz_auftrag")).rows.size(), 1);
    EXPECT_TRUE(tables.value(QStringLiteral("awz_inspektion_knoten")).rows.isEmpty());
    EXPECT_TRUE(tables.value(QStringLiteral("AWZ_ZUSTAND_Knoten")).rows.isEmpty());
}

// The last line of a run that failed after saving the chunks up to U5 (named by its designation "HK").
static QString savedUpToU5()
{
    return QStringLiteral(
        "3 frühere Teile des Imports (je über 3 Objekte) sind bereits gespeichert. Vom Import des Auftrags "
        "\"A-2020-17\" (Kanal-TV Nord) sind 5 Untersuchungen gespeichert (5 Haltungs- und 0 "
        "Knoten-Untersuchungen); 5 der ausgewählten Einträge fehlen noch. Um sie zu importieren, laden Sie die "
        "Interlis-Datei \"transfer.xtf\" erneut und wählen Sie auf der Seite \"Aufträge für Import auswählen\" nur "
        "diese 5 Einträge aus: \"H7\", \"H8\"; von \"HT\" bis \"S12 (#2)\" (3 Einträge). Die gespeicherten "
        "Untersuchungen würden sonst ein zweites Mal importiert.");
}

// A save that fails mid-run: while the pipe dialog of H7 is open, another program takes an edit lock
// on the geodatabase; the next save of the save rule fails.
TEST(EndToEndFailure, FailedSaveDiscardsTheOpenChunkOnly)
{
    Scene scene(DemoTargetVariant::A);
    ScriptedImportQuestions questions;
    ScriptedPipeDialog dialog;
    expectFullRunQuestions(questions, false);   // the run ends before U9
    const QString lockPath = scene.gdbPath + QStringLiteral("/_gdb.OTHERHOST.1.1.ed.lock");
    dialog.expect(QStringLiteral("S5"), QStringLiteral("S4"), QStringLiteral("HT"), 0, QStringLiteral("S5"), skip());
    dialog.expect(QStringLiteral("S6"), QStringLiteral("S9"), QStringLiteral("H7"), 84, QStringLiteral("S6"),
                  accept(QStringLiteral("S6"), QStringLiteral("S10"), QStringLiteral("HD"), pdWithFlow), [&] {
                      QFile lock(lockPath);
                      ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
                  });
    const RunOutcome r = runImport(scene, false, questions, dialog, kTicked, 3);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(QFile::remove(lockPath));
    EXPECT_EQ(r.savedChunks, 3);
    const QStringList tail = {
        QStringLiteral("FEHLER: Der Import wurde abgebrochen: Editsession konnte nicht gespeichert werden (Die "
                       "Bearbeitung wurde nicht gespeichert. Die Geodatabase \"%1\" wird von einem anderen Programm "
                       "bearbeitet (Sperrdatei \"_gdb.OTHERHOST.1.1.ed.lock\"). Bitte beenden Sie die Bearbeitung im "
                       "anderen Programm und versuchen Sie es erneut. Das andere Programm ist nach dem Namen der "
                       "Sperrdatei der Prozess 1 auf dem Computer \"OTHERHOST\". Läuft es dort nicht mehr (wurde es "
                       "beendet, der Computer ausgeschaltet oder die Verbindung zum Netzlaufwerk unterbrochen), dann "
                       "entfernen Sie bitte die Sperrdatei \"_gdb.OTHERHOST.1.1.ed.lock\" aus dem Ordner der "
                       "Geodatabase und öffnen Sie sie erneut: was jenes Programm nicht gespeichert hat, wird dann "
                       "verworfen, und die Geodatabase kann geschrieben werden). Die Objekte seit dem letzten "
                       "Speichern wurden verworfen.")
            .arg(scene.gdbPath),
        savedUpToU5()};
    ASSERT_GE(r.validationLines.size(), tail.size() + 1);
    EXPECT_EQ(r.validationLines.mid(r.validationLines.size() - tail.size() - 1), tail + QStringList{secondFilmOfH1()});
    // No summary (the saved inspections are named, with what a new import of the transfer would do).
    EXPECT_TRUE(
        r.validationLines.filter(QRegularExpression(QStringLiteral("Untersuchungen importiert\\.$"))).isEmpty());
    EXPECT_EQ(r.messages, QStringList{tail[0] + u'\n' + tail[1]});

    // Saved: the chunks up to U5; discarded: U6 and U7, whose save failed.
    const auto tables = readWithGdal(scene.gdbPath, kWrittenTables);
    EXPECT_EQ(idsOf(tables, QStringLiteral("awz_inspektion_haltung")), (QStringList{"U1", "U2", "U3", "U4", "U5"}));
    EXPECT_EQ(idsOf(tables, QStringLiteral("AWZ_ZUSTAND_HALTUNG")),
              (QStringList{"K11", "K12", "K13", "K14", "K21", "K31", "K41", "K51"}));
    EXPECT_EQ(tables.value(QStringLiteral("AWZR_INSPEKTION_HALTUNG")).rows.size(), 7);
    EXPECT_TRUE(tables.value(QStringLiteral("awz_inspektion_knoten")).rows.isEmpty());
}

// The user stops the run while it writes U6: the chunks saved up to U5 stay, the open one is
// discarded, and the files the saved inspections leave out are named after the lines that say so, as
// after a complete run.
TEST(EndToEndFailure, AStopKeepsTheSavedChunksAndNamesTheirLeftOutFiles)
{
    Scene scene(DemoTargetVariant::A);
    ScriptedImportQuestions questions;
    ScriptedPipeDialog dialog;
    expectFullRunQuestions(questions, false);   // the run ends before U9
    dialog.expect(QStringLiteral("S5"), QStringLiteral("S4"), QStringLiteral("HT"), 0, QStringLiteral("S5"), skip());
    const RunOutcome r =
        runImport(scene, false, questions, dialog, kTicked, 3, [](ImportRun& run, const ImportContext& ctx) {
            if (ctx.counters.pipeInspectionsWritten == 6)
                run.requestStop();
        });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.savedChunks, 3);
    const QStringList tail = {QString::fromUtf8("Der Import wurde auf Wunsch des Benutzers beendet. Die Objekte seit "
                                                "dem letzten Speichern wurden verworfen."),
                              QString::fromUtf8(
                                  "3 frühere Teile des Imports (je über 3 Objekte) sind gespeichert: 5 "
                                  "Haltungs-Untersuchungen und 0 Knoten-Untersuchungen. 5 der ausgewählten "
                                  "Einträge fehlen noch. Um sie zu importieren, laden Sie die "
                                  "Interlis-Datei \"transfer.xtf\" erneut und wählen Sie auf der Seite "
                                  "\"Aufträge für Import auswählen\" nur diese 5 Einträge aus: \"H7\", "
                                  "\"H8\"; von \"HT\" bis \"S12 (#2)\" (3 Einträge). Die gespeicherten "
                                  "Untersuchungen würden sonst ein zweites Mal importiert."),
                              secondFilmOfH1()};
    ASSERT_GE(r.validationLines.size(), tail.size());
    EXPECT_EQ(r.validationLines.mid(r.validationLines.size() - tail.size()), tail);
    EXPECT_TRUE(r.messages.isEmpty()) << u8(r.messages.join(u'\n'));

    // Saved: the chunks up to U5 with their damages and films; discarded: U6.
    const auto tables = readWithGdal(scene.gdbPath, kWrittenTables);
    EXPECT_EQ(idsOf(tables, QStringLiteral("awz_inspektion_haltung")), (QStringList{"U1", "U2", "U3", "U4", "U5"}));
    EXPECT_EQ(idsOf(tables, QStringLiteral("AWZ_ZUSTAND_HALTUNG")),
              (QStringList{"K11", "K12", "K13", "K14", "K21", "K31", "K41", "K51"}));
    EXPECT_EQ(idsOf(tables, QStringLiteral("AWZ_FILM")), (QStringList{"F1", "F3"}));
    EXPECT_TRUE(tables.value(QStringLiteral("awz_inspektion_knoten")).rows.isEmpty());
}

// A row that an enterprise geodatabase refuses only when the batch of its chunk is written (a check
// constraint of the database's own, met at the save): the save fails, the open chunk is discarded
// whole and the earlier chunks stay.
TEST(EndToEndFailure, RowRefusedInItsBatchDiscardsTheOpenChunkOnly)
{
    Scene scene(DemoTargetVariant::A);
    gdb::PostgresConnection connection;
    ASSERT_NO_FATAL_FAILURE(connection = usePostgresTarget(scene, DemoTargetVariant::A));
    QString error;
    ASSERT_TRUE(pgtest::Server::instance()->execute(
        connection.database,
        QStringLiteral("alter table kanal.\"AWZ_ZUSTAND_HALTUNG\" add constraint no_k71 check (vsakek_id <> 'K71')"),
        &error))
        << u8(error);
    ScriptedImportQuestions questions;
    ScriptedPipeDialog dialog;
    expectFullRunQuestions(questions, false);   // the run ends before U9
    expectFullRunDialog(dialog);
    const RunOutcome r = runImport(scene, false, questions, dialog, kTicked, 3);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.savedChunks, 3);
    ASSERT_GE(r.validationLines.size(), 3);
    const QString failure = r.validationLines[r.validationLines.size() - 3];
    EXPECT_TRUE(failure.startsWith(QStringLiteral("FEHLER: Der Import wurde abgebrochen: Editsession konnte nicht "
                                                  "gespeichert werden")))
        << u8(failure);
    EXPECT_TRUE(failure.contains(QStringLiteral("AWZ_ZUSTAND_HALTUNG"))) << u8(failure);
    EXPECT_TRUE(failure.contains(QStringLiteral("no_k71"))) << u8(failure);
    EXPECT_EQ(r.validationLines.mid(r.validationLines.size() - 2), (QStringList{savedUpToU5(), secondFilmOfH1()}));
    // No summary (the saved inspections are named, with what a new import of the transfer would do).
    EXPECT_TRUE(
        r.validationLines.filter(QRegularExpression(QStringLiteral("Untersuchungen importiert\\.$"))).isEmpty());

    // Saved: the chunks up to U5; discarded: U6 and U7, whose save met the refused row.
    const auto tables = readWithLayer(connection, kWrittenTables);
    EXPECT_EQ(idsOf(tables, QStringLiteral("awz_inspektion_haltung")), (QStringList{"U1", "U2", "U3", "U4", "U5"}));
    EXPECT_EQ(idsOf(tables, QStringLiteral("AWZ_ZUSTAND_HALTUNG")),
              (QStringList{"K11", "K12", "K13", "K14", "K21", "K31", "K41", "K51"}));
    EXPECT_TRUE(tables.value(QStringLiteral("awz_inspektion_knoten")).rows.isEmpty());
}

// GDAL's own ogrinfo reads the whole output of a full run without an error, and counts what the run
// counted.
TEST(EndToEndOgrinfo, ReadsTheWholeOutput)
{
    Scene scene(DemoTargetVariant::A);
    const RunOutcome r = runAsAnswered(scene, true);
    ASSERT_TRUE(r.ok);

    const auto ogrinfo = [&](const QStringList& args, QString& output) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("ogrinfo"), args);
        if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
            return -1;
        output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString all;
    EXPECT_EQ(ogrinfo({QStringLiteral("-ro"), QStringLiteral("-al"), scene.gdbPath}, all), 0) << u8(all);
    EXPECT_FALSE(all.contains(QStringLiteral("ERROR"))) << u8(all);
    EXPECT_FALSE(all.contains(QStringLiteral("Warning"))) << u8(all);

    const ImportCounters& c = r.counters;
    const QList<QPair<QString, int>> expected = {{"awz_auftrag", c.orders},
                                                {"AWZ_FILM", c.films},
                                                {"awz_inspektion_haltung", c.pipeInspections},
                                                {"AWZ_ZUSTAND_HALTUNG", c.pipeDamages},
                                                {"AWZR_INSPEKTION_HALTUNG", c.links},
                                                {"awz_inspektion_knoten", c.nodeInspections},
                                                {"AWZ_ZUSTAND_Knoten", c.nodeDamages}};
    for (const auto& [table, count] : expected) {
        QString summary;
        EXPECT_EQ(ogrinfo({QStringLiteral("-ro"), QStringLiteral("-so"), scene.gdbPath, table}, summary), 0) << u8(summary);
        EXPECT_FALSE(summary.contains(QStringLiteral("ERROR"))) << u8(summary);
        EXPECT_TRUE(summary.contains(QStringLiteral("Feature Count: %1\n").arg(count)))
            << u8(table) << " should have " << count << ":\n" << u8(summary);
        // ogrinfo -al lists each table with the same count.
        EXPECT_TRUE(all.contains(QStringLiteral("Layer name: %1\n").arg(table))) << u8(table);
    }
    EXPECT_GT(c.pipeDamages, 0);
    EXPECT_GT(c.links, 0);
    EXPECT_GT(c.nodeDamages, 0);
}

// A versioned table in the enterprise geodatabase is refused before the first row: the node
// inspections come last, after several chunks of the pipe inspections would have been saved.
TEST(EndToEndPostgresRefusal, AVersionedTableIsRefusedBeforeAnyRowIsWritten)
{
    Scene scene(DemoTargetVariant::A);
    gdb::PostgresConnection connection;
    ASSERT_NO_FATAL_FAILURE(connection = usePostgresTarget(scene, DemoTargetVariant::A));
    QString error;
    ASSERT_TRUE(pgtest::Server::instance()->execute(
        connection.database,
        QStringLiteral("update sde.gdb_items set definition = replace(definition::text, '<Versioned>false</Versioned>', "
                       "'<Versioned>true</Versioned>')::xml where lower(name) like '%.awz_inspektion_knoten'"),
        &error))
        << u8(error);
    ScriptedImportQuestions questions;
    ScriptedPipeDialog dialog;
    const RunOutcome r = runImport(scene, false, questions, dialog, kTicked, 3);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1) << u8(r.messages.join(u'\n'));
    EXPECT_TRUE(r.messages[0].startsWith(QStringLiteral("Tabelle 'awz_inspektion_knoten' kann nicht beschrieben werden: ")))
        << u8(r.messages[0]);
    EXPECT_TRUE(r.messages[0].contains(QStringLiteral("versioniert"))) << u8(r.messages[0]);
    EXPECT_TRUE(r.validationLines.contains(r.messages[0]));
    EXPECT_EQ(r.savedChunks, 0);
    // Nothing is written, in any table.
    const QMap<QString, DumpTable> tables = readWithLayer(connection, kWrittenTables);
    for (const QString& table : kWrittenTables)
        EXPECT_EQ(tables.value(table).rows.size(), 0) << u8(table);
}
