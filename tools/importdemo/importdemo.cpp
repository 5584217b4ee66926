// inspex-import-demo / inspexvorta-import-demo <folder>: runs the inspection import without windows
// over the ready demo in <folder> (made there first when demo.xtf is missing) and prints what it wrote.
// Built twice from this source like the programs: with INSPEX_VORTA defined it runs the extended
// edition.
//
// Each run starts from a target of its own made fresh the same way as the demo's (demo-engine.gdb for
// the standard edition, demo-vorta.gdb for the extended one), so that the demo's target demo.gdb stays
// as it was made for the wizard's import. It selects every inspection of the transfer, searches the
// media below <folder> and assigns the pipes without the assignment dialog. The value-mapping lines the demo
// transfer needs are written to the program's ".ini" in <folder> first, as if a user had answered them
// in an earlier run; a question they do not answer is answered empty and printed. After the run the
// target is opened anew and the rows of the written tables are counted.
//
// Exit code 0 when the import ran through and the target could be read back, 1 otherwise.

#include "database/init.h"
#include "importwizard/engine/init.h"
#include "database/datasourceesri.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importrows.h"
#include "importwizard/engine/importrun.h"
#include "importwizard/engine/inspectionimport.h"
#include "importwizard/engine/mediasearch.h"
#include "importwizard/engine/transferselection.h"
#include "importwizard/engine/valuemapping.h"
#include "interlis/init.h"
#include "platform/gdb/gdbworkspace.h"
#include "tools/demodata/demodata.h"
#include "tools/demodata/targetschema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

namespace {

#ifdef INSPEX_VORTA
constexpr bool kExtendedEdition = true;
constexpr const char* kEditionName = "InspexVorta (erweiterte Ausgabe / extended edition)";
constexpr const char* kTargetName = "demo-vorta.gdb";
constexpr const char* kIniName = "InspexVorta.ini";
#else
constexpr bool kExtendedEdition = false;
constexpr const char* kEditionName = "Inspex (Standardausgabe / standard edition)";
constexpr const char* kTargetName = "demo-engine.gdb";
constexpr const char* kIniName = "Inspex.ini";
#endif

// The answers to the value-mapping questions that the demo transfer raises on the demo target: its
// inspections are made by "Kanalfernsehen" (TV) and "Begehung" (walk-through). Its other list values
// (status, weather, kind) are empty and never asked.
const char* const kMappingLines[] = {
    "lookup.awz_inspektion_haltung.insp_verfahren.Kanalfernsehen=1",
    "lookup.awz_inspektion_haltung.insp_verfahren.Begehung=2",
};

void out(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Trace lines of level 0 are errors of the subsystems; the rest is left out of the demo.
void printErrors(const QString& moduleName, int msgLevel, const QString& msgStr)
{
    if (msgLevel == 0)
        std::fprintf(stderr, "%s: %s\n", moduleName.toUtf8().constData(), msgStr.toUtf8().constData());
}

struct PrintingUser : ImportUserInteraction {
    void showMessage(const QString& text) override { out(QStringLiteral("  Meldung / message: ") + text); }
};

// No user to ask: an unexpected value-mapping question is answered empty (the value stays unmapped)
// and printed, so that a missing mapping line shows.
struct EmptyAnswers : ImportQuestions {
    std::optional<QString> askValueMapping(const ValueMappingQuestion& q) override
    {
        out(QStringLiteral("  Unerwartete Frage / unexpected question: %1.%2 = \"%3\" -> leer / empty")
                .arg(q.table, q.column, q.value));
        ++asked;
        return QString();
    }
    int asked = 0;
};

bool writeMappingFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text;
    for (const char* line : kMappingLines)
        text += QByteArray(line) + "\r\n";
    return file.write(text) == text.size();
}

bool makeFreshTarget(const QString& gdbFile, QString& error)
{
    if (QFileInfo::exists(gdbFile) && !QDir(gdbFile).removeRecursively()) {
        error = QStringLiteral("Alte Geodatenbank nicht entfernbar / cannot remove old geodatabase: ") + gdbFile;
        return false;
    }
    const gdb::Status st = demodata_createTarget(gdbFile, DemoTargetVariant::A);
    if (!st.ok())
        error = QStringLiteral("Geodatenbank nicht erstellt / geodatabase not created: ") + st.message;
    return st.ok();
}

QString field(const gdb::Row& row, const char* name)
{
    QString value;
    ARC_GetFieldValue(row, QString::fromLatin1(name), value);
    return value;
}

QString orEmpty(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("(leer / empty)") : value;
}

// The target opened anew after the run: the rows of each written table, the two pipe columns of the
// extended edition for the pipes the run linked, and the VORTA detail data of the pipe inspections.
bool printTarget(const QString& gdbFile)
{
    gdb::Status st;
    const gdb::Workspace ws = gdb::Workspace::open(gdbFile, &st);
    if (!ws) {
        out(QStringLiteral("Geodatenbank nicht lesbar / geodatabase not readable: ") + st.message);
        return false;
    }
    bool ok = true;
    out(QStringLiteral("\nZeilen nach dem Import (neu gelesen) / rows after the import (read anew):"));
    for (const ImportTable t : {ImportTable::Order, ImportTable::Film, ImportTable::PipeInspection,
                                ImportTable::PipeDamage, ImportTable::PipeLink, ImportTable::NodeInspection,
                                ImportTable::NodeDamage, ImportTable::GisPipe}) {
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

    // The pipes the run linked inspections to: in the extended edition they carry the structural
    // condition and the rehabilitation need of their newest inspection.
    QSet<QString> linked;
    gdb::Cursor links = ws.openTable(importRun_tableName(ImportTable::PipeLink)).search();
    while (const gdb::Row link = links.next())
        linked.insert(field(link, "HALTUNG_REF").toUpper());
    out(QStringLiteral("\n%1 mit Untersuchung / pipes with an inspection (baulicherzustand, vsa_sanierungsbedarf):")
            .arg(importRun_tableName(ImportTable::GisPipe)));
    int withValues = 0;
    gdb::Cursor pipes = ws.openTable(importRun_tableName(ImportTable::GisPipe)).search();
    while (const gdb::Row pipe = pipes.next()) {
        const QString condition = field(pipe, "baulicherzustand");
        const QString need = field(pipe, "vsa_sanierungsbedarf");
        if (!linked.contains(field(pipe, "globalid").toUpper()) && condition.isEmpty() && need.isEmpty())
            continue;
        if (!condition.isEmpty() || !need.isEmpty())
            ++withValues;
        out(QStringLiteral("  %1 %2 -> %3  baulicherzustand %4  vsa_sanierungsbedarf %5")
                .arg(field(pipe, "bezeichnung"), -4)
                .arg(field(pipe, "vonbauwerk_bez"), field(pipe, "bisbauwerk_bez"))
                .arg(orEmpty(condition), -15)
                .arg(orEmpty(need)));
    }
    out(QStringLiteral("  mit Werten / with values: %1").arg(withValues));

    int detailRows = 0;
    gdb::Cursor inspections = ws.openTable(importRun_tableName(ImportTable::PipeInspection)).search();
    while (const gdb::Row row = inspections.next())
        if (!field(row, "U_VORTA_INTEGRATION").isEmpty())
            ++detailRows;
    out(QStringLiteral("  Haltungs-Untersuchungen mit U_VORTA_INTEGRATION / pipe inspections with VORTA detail data: %1")
            .arg(detailRows));
    return ok;
}

// The demo's files: the transfer (made when missing), a fresh target and the value mappings.
bool prepareFiles(const QString& folder, const QString& xtf, const QString& gdbFile, const QString& iniFile)
{
    QString error;
    if (!QFileInfo::exists(xtf)) {
        QString madeXtf, madeGdb;
        if (!demodata_createDemo(folder, madeXtf, madeGdb, error)) {
            out(QStringLiteral("Fehler / error: ") + error);
            return false;
        }
    }
    if (!makeFreshTarget(gdbFile, error)) {
        out(QStringLiteral("Fehler / error: ") + error);
        return false;
    }
    if (!writeMappingFile(iniFile)) {
        out(QStringLiteral("Fehler / error: Zuordnungsdatei nicht geschrieben / mapping file not written: ") + iniFile);
        return false;
    }
    return true;
}

// Imports the selected inspections of the transfer from the demo folder into its target, without
// dialogs; true when the import ran through. *opened false: the target could not be opened.
bool importSelected(TGeoSet& transfer, const QSet<int>& selected, const QString& folder, bool* opened)
{
    const QString xtf = folder + QStringLiteral("/demo.xtf");
    const QString gdbFile = folder + u'/' + QString::fromLatin1(kTargetName);
    const QString iniFile = folder + u'/' + QString::fromLatin1(kIniName);
    ImportContext ctx;
    datasourceEsri_getWorkspace(gdbFile, ctx.workspace);   // the value lists are read from it
    *opened = bool(ctx.workspace);
    if (!ctx.workspace) {
        out(QStringLiteral("Fehler / error: Ziel nicht ge\u00F6ffnet / target not opened: ") +
            datasourceEsri_getLastOpenError());
        return false;
    }
    ctx.extendedEdition = kExtendedEdition;
    ctx.userName = QStringLiteral("demo");
    ctx.order = {xtf, QStringLiteral("DEMO-1"), QStringLiteral("Demo-Import"), QStringLiteral("5 - VSA-KEK 2020")};
    ctx.transfer = &transfer;
    ctx.selectedInspections = selected;
    ctx.interactiveAssignment = false;

    EmptyAnswers questions;
    ValueMapping mapping(iniFile, questions);
    MediaSearch media;
    InspectionImportOptions options;
    options.media = &media;
    options.mediaRoot = folder;
    options.searchFiles = true;
    options.dialog = nullptr;
    PrintingUser user;
    InspectionImport import(ctx, user, mapping, options);
    out(QString());
    const bool ok = import.run() && !ctx.failed;
    out(QStringLiteral("Import %1").arg(ok ? QStringLiteral("durchgelaufen / completed")
                                           : QStringLiteral("FEHLGESCHLAGEN / FAILED")));
    out(QStringLiteral("Unerwartete Fragen / unexpected questions: %1").arg(questions.asked));
    out(QStringLiteral("\nValidierung / validation:"));
    for (const QString& line : ctx.validationLines)
        out(QStringLiteral("  ") + line);
    return ok;
}

int run(const QString& folderArg)
{
    const QString folder = QFileInfo(folderArg).absoluteFilePath();
    const QString xtf = folder + QStringLiteral("/demo.xtf");
    const QString gdbFile = folder + u'/' + QString::fromLatin1(kTargetName);
    const QString iniFile = folder + u'/' + QString::fromLatin1(kIniName);

    out(QStringLiteral("== Import-Demo / import demo: ") + QString::fromLatin1(kEditionName));
    if (!prepareFiles(folder, xtf, gdbFile, iniFile))
        return 1;
    out(QStringLiteral("Transfer: %1").arg(xtf));
    out(QStringLiteral("Ziel / target: %1 (frisch erstellt / made fresh)").arg(gdbFile));
    out(QStringLiteral("Zuordnungen / value mappings: %1 (%2 Zeilen / lines)")
            .arg(iniFile)
            .arg(int(std::size(kMappingLines))));
    out(QStringLiteral("Medien / media: %1").arg(folder));
    out(QStringLiteral("Haltungszuordnung ohne Dialog / pipe assignment without the dialog: "
                       "nicht gefundene Haltungen bleiben unzugewiesen / unmatched pipes stay unassigned"));

    TGeoSet transfer;
    geoData_initGeoSet(transfer);
    const TInterlis2LoadStatus loaded = transferSelection_load(transfer, xtf);
    const QList<TransferInspectionItem> items = transferSelection_items(transfer);
    if (loaded != ilsOk || items.isEmpty()) {
        out(QStringLiteral("Fehler / error: Transfer nicht gelesen oder ohne Untersuchungen / "
                           "transfer not read or without inspections"));
        geoData_clearGeoSet(transfer);
        return 1;
    }
    QStringList listed;
    QSet<int> selected;
    for (const TransferInspectionItem& item : items) {
        listed << item.text;
        selected.insert(item.element);
    }
    out(QStringLiteral("Untersuchungen (alle gew\u00E4hlt) / inspections (all selected): ") +
        listed.join(QStringLiteral(", ")));

    bool opened = false;
    bool ok = importSelected(transfer, selected, folder, &opened);
    if (!opened) {
        geoData_clearGeoSet(transfer);
        return 1;
    }
    // Release the workspace so that the target is read back from the files alone.
    database_finalize();
    geoData_clearGeoSet(transfer);
    if (!printTarget(gdbFile))
        ok = false;
    out(QString());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf / usage: %s <folder>\n", argc > 0 ? argv[0] : "inspex-import-demo");
        return 2;
    }
    const EngineStartup engine(interlis_module, database_module, importengine_module);
    debugMessage_setMessageCallback(printErrors);
    const int result = run(QString::fromLocal8Bit(argv[1]));
    debugMessage_setMessageCallback(nullptr);
    return result;
}
