// The whole import run on a real target geodatabase built by the demo builder: order, films, pipe
// inspections with their links, node inspections, the value mapping read from and written to the
// program's ".ini", and the summary.

#include "tests/importwizard/transferlayers.h"
#include "importwizard/engine/inspectionimport.h"

#include "foundation/debugmessages.h"
#include "importwizard/engine/importrows.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/engine/mediasearch.h"
#include "importwizard/engine/transferselection.h"
#include "tests/importwizard/scriptedquestions.h"
#include "tests/support/endtoendscene.h"
#include "tests/support/sessionfaults.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <QDir>
#include <QProcess>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>

using testtext::u8;

namespace {

struct SilentUser : ImportUserInteraction {
    void showMessage(const QString& text) override { messages << text; }
    void setProgressPosition(int) override
    {
        if (onProgress)
            onProgress();
    }
    QStringList messages;
    std::function<void()> onProgress;
};

struct NeverAsked : PipeAssignmentDialog {
    int asked = 0;
    PipeAssignmentAnswer askPipeAssignment(const PipeAssignmentQuestion&) override
    {
        ++asked;
        return PipeAssignmentAnswer();
    }
};

// The number of rows GDAL's own reader sees in a table of the geodatabase (-1 when it says nothing).
int ogrFeatureCount(const QString& gdbPath, const QString& table)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-so"), gdbPath, table});
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    const QString out = QString::fromUtf8(p.readAll());
    const QString key = QStringLiteral("Feature Count: ");
    const int at = out.indexOf(key);
    if (at < 0)
        return -1;
    return out.mid(at + key.size()).section(u'\n', 0, 0).trimmed().toInt();
}

} // namespace

TEST(InspectionImport, PipeAndNodeInspectionsWithValueMapping)
{
    TestDir dir;
    const QString gdbPath = dir.file(QStringLiteral("target.gdb"));
    const gdb::Status built = demodata_createTarget(gdbPath, DemoTargetVariant::A);
    ASSERT_TRUE(built.ok()) << u8(built.message);

    // A mapping line from an earlier run answers the node inspection's weather without a question.
    const QString ini = dir.write(QStringLiteral("inspex.ini"), "lookup.awz_inspektion_knoten.wetter.trocken=1\n");

    TGeoSet set;
    geoData_initGeoSet(set);
    addTransferLayer(set, QStringLiteral("KEK.Untersuchung"),
                     {"tid", "obj_id", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung", "status",
                      "witterung"},
                     {{"t0", "o0", "H1", "S1", "S2", "fertig", ""},      // matches pipe H1
                      {"t1", "o1", "HX", "Q1", "Q2", "fertig", ""},      // no pipe at these manholes
                      {"t2", "o2", "S3", "", "", "", "trocken"}});       // node inspection
    addTransferLayer(set, QStringLiteral("KEK.kanalschaden"), {"tid", "UntersuchungRefRef"},
                     {{"k0", "t0"}, {"k1", "t1"}});
    addTransferLayer(set, QStringLiteral("KEK.normschachtschaden"), {"tid", "UntersuchungRefRef"}, {{"n0", "t2"}});
    addTransferLayer(set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                     {{"f0", "Untersuchung", "t0", "h1.mp4", ""}});

    ImportContext ctx;
    ctx.workspace = gdb::Workspace::open(gdbPath);
    ctx.userName = QStringLiteral("tester");
    ctx.today = encodeDate(2024, 3, 7);
    ctx.order = {dir.write(QStringLiteral("t.xtf"), "<TRANSFER/>"), QStringLiteral("A-1"), QStringLiteral("Nord"),
                 QStringLiteral("2 - VSA-KEK")};
    ctx.transfer = &set;
    ctx.selectedInspections = {0, 1, 2};

    ScriptedImportQuestions questions;
    // Both pipe inspections carry the same status: asked once, the answer serves the second one.
    questions.expectValueMapping(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("status"),
                                 QStringLiteral("fertig"), QStringLiteral("2"));
    const auto valueLists = [](const QString& table, const QString& column) -> std::optional<TStringList> {
        if (table == QStringLiteral("awz_inspektion_haltung") && column == QStringLiteral("status"))
            return TStringList(QStringList{QStringLiteral("1=offen"), QStringLiteral("2=abgeschlossen")});
        if (table == QStringLiteral("awz_inspektion_knoten") && column == QStringLiteral("wetter"))
            return TStringList(QStringList{QStringLiteral("1=trocken"), QStringLiteral("2=nass")});
        return std::nullopt;
    };
    ValueMapping mapping(ini, questions, valueLists);
    MediaSearch media;
    NeverAsked dialog;
    InspectionImportOptions options;
    options.media = &media;
    options.mediaRoot = dir.path();
    options.searchFiles = false;
    options.dialog = &dialog;

    SilentUser user;
    InspectionImport run(ctx, user, mapping, options);
    ASSERT_TRUE(run.run()) << u8(ctx.validationLines.join(u'\n'));
    EXPECT_TRUE(user.messages.isEmpty()) << u8(user.messages.join(u'\n'));
    EXPECT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(dialog.asked, 0);   // no GIS pipe touches Q1 or Q2

    const auto value = [&](const QString& table, const QString& column, const QString& tid) {
        QString v;
        frmInspex5_getFirstRowValue(ctx.workspace.openTable(table), column,
                                    gdb::QueryFilter::equals(QStringLiteral("vsakek_id"), tid), v);
        return v;
    };
    const QString pipeTable = QStringLiteral("awz_inspektion_haltung");
    const QString nodeTable = QStringLiteral("awz_inspektion_knoten");
    EXPECT_EQ(value(pipeTable, QStringLiteral("status"), QStringLiteral("t0")), QStringLiteral("2"));
    EXPECT_EQ(value(pipeTable, QStringLiteral("status"), QStringLiteral("t1")), QStringLiteral("2"));
    EXPECT_EQ(value(pipeTable, QStringLiteral("auftrag_ref"), QStringLiteral("t0")), ctx.orderGlobalId);
    EXPECT_EQ(value(QStringLiteral("AWZ_FILM"), QStringLiteral("filename"), QStringLiteral("f0")),
              QStringLiteral("h1.mp4"));
    EXPECT_EQ(value(nodeTable, QStringLiteral("wetter"), QStringLiteral("t2")), QStringLiteral("1"));
    EXPECT_EQ(value(nodeTable, QStringLiteral("knoten"), QStringLiteral("t2")), QStringLiteral("S3"));
    EXPECT_EQ(value(nodeTable, QStringLiteral("knoten_ref"), QStringLiteral("t2")),
              QStringLiteral("{51000000-0000-4000-8000-000000000003}"));

    // The link of the matched inspection goes to pipe H1.
    QStringList links;
    gdb::Cursor cursor = ctx.workspace.openTable(QStringLiteral("AWZR_INSPEKTION_HALTUNG")).search();
    while (gdb::Row row = cursor.next()) {
        QString inspection, pipe;
        ARC_GetFieldValue(row, QStringLiteral("INSPEKTION_REF"), inspection);
        ARC_GetFieldValue(row, QStringLiteral("HALTUNG_REF"), pipe);
        links << inspection + u' ' + pipe;
    }
    EXPECT_EQ(links, QStringList{value(pipeTable, QStringLiteral("globalid"), QStringLiteral("t0")) +
                                 QStringLiteral(" {A1000000-0000-4000-8000-000000000001}")});

    // The answer is kept in the program's ".ini" beside the line that was there.
    const TStringList stored = importSettings_readLines(ini);
    EXPECT_TRUE(stored.indexOf(QStringLiteral("lookup.awz_inspektion_knoten.wetter.trocken=1")) >= 0);
    EXPECT_TRUE(stored.indexOf(QStringLiteral("lookup.awz_inspektion_haltung.status.fertig=2")) >= 0);

    const ImportCounters& c = ctx.counters;
    EXPECT_EQ(c.orders, 1);
    EXPECT_EQ(c.films, 1);
    EXPECT_EQ(c.pipeInspections, 2);
    EXPECT_EQ(c.links, 1);
    EXPECT_EQ(c.pipeDamages, 2);
    EXPECT_EQ(c.nodeInspections, 1);
    EXPECT_EQ(c.pipeInspectionsWritten, 2);
    EXPECT_EQ(c.nodeInspectionsWritten, 1);
    EXPECT_EQ(c.pipeInspectionsNotAssigned, 1);
    EXPECT_EQ(c.nodeInspectionsNotAssigned, 0);
    EXPECT_TRUE(ctx.validationLines.contains(QStringLiteral("2 Haltungs-Untersuchungen importiert.")));
    EXPECT_TRUE(ctx.validationLines.contains(
        QStringLiteral("1 Haltungs-Untersuchungen können nicht an Haltungen zugewiesen werden.")));
    EXPECT_FALSE(ctx.validationLines.join(u'\n').contains(QStringLiteral("Knoten-Untersuchungen können nicht")));

    ctx = ImportContext();   // closes the workspace before GDAL reads it
    EXPECT_EQ(ogrFeatureCount(gdbPath, QStringLiteral("awz_auftrag")), 1);
    EXPECT_EQ(ogrFeatureCount(gdbPath, QStringLiteral("AWZ_FILM")), 1);
    EXPECT_EQ(ogrFeatureCount(gdbPath, pipeTable), 2);
    EXPECT_EQ(ogrFeatureCount(gdbPath, QStringLiteral("AWZR_INSPEKTION_HALTUNG")), 1);
    EXPECT_EQ(ogrFeatureCount(gdbPath, nodeTable), 1);
    EXPECT_EQ(ogrFeatureCount(gdbPath, QStringLiteral("AWZ_ZUSTAND_HALTUNG")), 2);
    geoData_clearGeoSet(set);
}

namespace {

// A run over the transfer layers on a fresh target, without questions; the context keeps the results.
struct ReferenceRun {
    TestDir dir;
    QString gdbPath;
    TGeoSet set;
    ImportContext ctx;
    // What the run is given: the ticked inspections (all when not set), the edition, the media root
    // below which films and photos are looked for ('' for no search), the target's schema ('' for
    // the demo target, variant A) or a target made before that is copied ('' to make one), and the
    // transfer's line where it ends early (0: it is complete).
    std::optional<QSet<int>> ticked;
    bool extendedEdition = false;
    QString mediaRoot;
    QString targetSchema;
    QString targetCopiedFrom;
    qint64 transferEndsEarlyAtLine = 0;
    QString transferFile; // '' for a stand-in file
    // The rows of a chunk, and what happens each time the run moves its progress (after each part of
    // an inspection is written, before the save rule): it sees the run and its context.
    int saveThreshold = ImportRun::kDefaultSaveThreshold;
    std::function<void(ImportRun&, const ImportContext&)> onProgress;

    ReferenceRun() { geoData_initGeoSet(set); }
    ~ReferenceRun() { geoData_clearGeoSet(set); }

    bool run()
    {
        gdbPath = dir.file(QStringLiteral("target.gdb"));
        if (!targetCopiedFrom.isEmpty()) {
            std::error_code error;
            std::filesystem::copy(targetCopiedFrom.toStdString(), gdbPath.toStdString(),
                                  std::filesystem::copy_options::recursive, error);
            EXPECT_FALSE(error) << error.message();
        } else {
            const gdb::Status built = targetSchema.isEmpty()
                                        ? demodata_createTarget(gdbPath, DemoTargetVariant::A)
                                        : gdb::fixture_build(gdbPath, targetSchema, QStringLiteral("A"));
            EXPECT_TRUE(built.ok()) << u8(built.message);
        }
        prepareRunContext(ctx, gdbPath, set,
                          transferFile.isEmpty() ? dir.write(QStringLiteral("t.xtf"), "<TRANSFER/>") : transferFile);
        ctx.extendedEdition = extendedEdition;
        ctx.order.transferEndsEarlyAtLine = transferEndsEarlyAtLine;
        if (ticked) {
            ctx.selectedInspections = *ticked;
        } else {
            const int layer = geoData_getLayerIndex(set, QStringLiteral("KEK.Untersuchung"), true);
            for (int i = 0; layer >= 0 && i < set.aLayers[size_t(layer)].elementCount; ++i)
                ctx.selectedInspections << i;
        }
        ScriptedImportQuestions questions;
        ValueMapping mapping(dir.file(QStringLiteral("inspex.ini")), questions,
                             [](const QString&, const QString&) { return std::optional<TStringList>(); });
        NeverAsked dialog;
        MediaSearch media;
        InspectionImportOptions options;
        options.searchFiles = !mediaRoot.isEmpty();
        options.media = &media;
        options.mediaRoot = mediaRoot;
        options.dialog = &dialog;
        SilentUser user;
        bool ok = false;
        {
            InspectionImport import(ctx, user, mapping, options, saveThreshold);
            if (onProgress)
                user.onProgress = [&] { onProgress(import, ctx); };
            ok = import.run();
        }
        const QStringList lines = ctx.validationLines;
        ctx = ImportContext();   // closes the workspace before GDAL reads it
        ctx.validationLines = lines;
        return ok;
    }

    // The rows GDAL reads from a table: the values of one column, sorted.
    QStringList column(const QString& table, const QString& name) const { return rows(table, {name}); }

    // The rows GDAL reads from a table: the values of the columns joined by " | ", sorted.
    QStringList rows(const QString& table, const QStringList& names) const
    {
        QStringList out;
        for (const e2e::DumpRow& row : e2e::readWithGdal(gdbPath, {table}).value(table).rows) {
            QStringList values;
            for (const QString& name : names)
                values << row.get(name);
            out << values.join(QStringLiteral(" | "));
        }
        out.sort();
        return out;
    }

    // The "vsakek_id" of the pipe inspection rows by their "globalid".
    QHash<QString, QString> inspectionTids() const
    {
        QHash<QString, QString> tids;
        const QString table = QStringLiteral("awz_inspektion_haltung");
        for (const e2e::DumpRow& row : e2e::readWithGdal(gdbPath, {table}).value(table).rows)
            tids.insert(row.get(QStringLiteral("globalid")), row.get(QStringLiteral("vsakek_id")));
        return tids;
    }
};

} // namespace

TEST(InspectionImport, RepeatedTidsAndReferencesThatLeadNowhere)
{
    ReferenceRun r;
    addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                     {"tid", "obj_id", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                     {{"t0", "o0", "H1", "S1", "S2"},
                      {"t0", "o5", "H1b", "S3", "S4"},    // the same TID again
                      {"t1", "o1", "HX", "Q1", "Q2"}});
    addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"), {"tid", "UntersuchungRefRef"},
                     {{"k0", "t0"}, {"k1", "t0"}, {"k2", "t9"}, {"k3", ""}, {"k4", "t1"}});
    addTransferLayer(r.set, QStringLiteral("KEK.normschachtschaden"), {"tid", "UntersuchungRefRef"}, {{"n0", "t8"}});
    addTransferLayer(r.set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                     {{"f0", "Untersuchung", "t0", "h1.mp4", ""},
                      {"f1", "Kanalschaden", "k0", "k0.jpg", ""},
                      {"f2", "Kanalschaden", "kX", "x.jpg", ""},
                      {"f3", "Untersuchung", "o9", "y.mp4", ""},
                      {"f4", "Untersuchung", "o5", "z.mp4", ""}});
    ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));

    // Each damage and the film once, with the first inspection of the TID; the second is not written.
    EXPECT_EQ(r.column(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("haltung")),
              (QStringList{"H1", "HX"}));
    EXPECT_EQ(r.column(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), QStringLiteral("vsakek_id")),
              (QStringList{"k0", "k1", "k4"}));
    EXPECT_EQ(r.column(QStringLiteral("AWZ_FILM"), QStringLiteral("filename")), QStringList{"h1.mp4"});
    EXPECT_EQ(r.column(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), QStringLiteral("fotodatei")),
              (QStringList{"", "", "k0.jpg"}));
    EXPECT_TRUE(r.column(QStringLiteral("AWZ_ZUSTAND_Knoten"), QStringLiteral("vsakek_id")).isEmpty());

    const QStringList& lines = r.ctx.validationLines;
    const qsizetype start = lines.indexOf(QStringLiteral("Datenimport:"));
    ASSERT_GE(start, 0);
    EXPECT_EQ(
        lines.mid(start + 1, 6),
        (QStringList{QString::fromUtf8("TID \"t0\" ist mehrfach vergeben (Untersuchungen \"H1\", \"H1b\"): Schäden und "
                                       "Filme gehören zur Untersuchung \"H1\", die anderen werden nicht importiert."),
                     QStringLiteral("Kanalschaden TID \"k2\": Untersuchung \"t9\" nicht gefunden, nicht importiert."),
                     QStringLiteral("Kanalschaden TID \"k3\": Untersuchung \"\" nicht gefunden, nicht importiert."),
                     QStringLiteral(
                         "Normschachtschaden TID \"n0\": Untersuchung \"t8\" nicht gefunden, nicht importiert."),
                     QStringLiteral("Datei \"x.jpg\" (TID \"f2\"): Objekt \"kX\" nicht gefunden, nicht importiert."),
                     QStringLiteral("Datei \"y.mp4\" (TID \"f3\"): Objekt \"o9\" nicht gefunden, nicht importiert.")}));
}

TEST(InspectionImport, ManyBrokenReferencesAreCounted)
{
    ReferenceRun r;
    addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                     {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"}, {{"t0", "H1", "S1", "S2"}});
    QList<QStringList> damages;
    for (int i = 0; i < 25; ++i)
        damages << QStringList{QStringLiteral("k%1").arg(i), QStringLiteral("gone")};
    addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"), {"tid", "UntersuchungRefRef"}, damages);
    ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));
    // (H1 itself, left without damages, has a line of its own.)
    const QStringList lines = r.ctx.validationLines.filter(QString::fromUtf8("Kanalschaden TID"))
                            + r.ctx.validationLines.filter(QString::fromUtf8("weitere Kanalschäden"));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], QStringLiteral("Kanalschaden TID \"k0\": Untersuchung \"gone\" nicht gefunden, nicht importiert."));
    EXPECT_EQ(lines[9], QStringLiteral("Kanalschaden TID \"k9\": Untersuchung \"gone\" nicht gefunden, nicht importiert."));
    EXPECT_EQ(lines[10], QString::fromUtf8("15 weitere Kanalschäden verweisen auf eine fehlende Untersuchung."));
}

// H1 (first) and H1b both run from S1 to S2. An inspection named like one of them is linked to that
// one, in flow direction or against it; an inspection named like neither is linked to the first, with
// the line that the names differ. The extended edition writes the condition to the pipe linked.
TEST(InspectionImport, OfTwoPipesBetweenTheSameManholesTheOneNamedLikeTheInspectionIsLinked)
{
    const QString h1 = QStringLiteral("{A1000000-0000-4000-8000-000000000001}");
    const QString h1b = QStringLiteral("{A1000000-0000-4000-8000-000000000003}");
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended edition" : "standard edition");
        ReferenceRun r;
        r.extendedEdition = extended;
        addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                         {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung", "Ergebnis", "zeitpunkt"},
                         {{"t0", "H1b", "S1", "S2", "bauzst=z3", "20210501"},
                          {"t1", "H1b", "S2", "S1", "bauzst=z2", "20190101"},
                          {"t2", "H1", "S1", "S2", "bauzst=z1", "20200101"},
                          {"t3", "HX", "S1", "S2", "", ""}});
        addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"), {"tid", "UntersuchungRefRef"},
                         {{"k0", "t0"}, {"k1", "t1"}, {"k2", "t2"}, {"k3", "t3"}});
        ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));

        const QHash<QString, QString> tids = r.inspectionTids();
        QStringList links;
        for (const QString& link : r.rows(QStringLiteral("AWZR_INSPEKTION_HALTUNG"), {"INSPEKTION_REF", "HALTUNG_REF"}))
            links << tids.value(link.section(QStringLiteral(" | "), 0, 0)) + u' '
                         + link.section(QStringLiteral(" | "), 1);
        links.sort();
        EXPECT_EQ(links, (QStringList{"t0 " + h1b, "t1 " + h1b, "t2 " + h1, "t3 " + h1}));
        EXPECT_EQ(r.rows(QStringLiteral("awz_inspektion_haltung"), {"vsakek_id", "INSP_RICHTUNG"}),
                  (QStringList{"t0 | 1", "t1 | 2", "t2 | 1", "t3 | 1"}));
        QStringList mismatches;
        for (const QString& line : r.ctx.validationLines)
            if (line.contains(QStringLiteral("passt nicht mit")))
                mismatches << line;
        EXPECT_EQ(mismatches, QStringList{QString::fromUtf8("Untersuchung VonSchacht \"S1\", Bisschacht \"S2\": "
                                                            "Untersuchungs-Haltungsbez. \"HX\" passt nicht mit "
                                                            "Haltungsbez. \"H1\" überein.")});
        // The newest inspection of H1b (z3, 2021) is its condition; H1 keeps its own inspection's (z1).
        QStringList conditions;
        for (const QString& pipe : r.rows(QStringLiteral("AWK_HALTUNG"), {"globalid", "baulicherzustand"}))
            if (pipe.startsWith(h1 + QStringLiteral(" |")) || pipe.startsWith(h1b + QStringLiteral(" |")))
                conditions << pipe;
        const QStringList expected = extended ? QStringList{h1 + " | 101", h1b + " | 103"}
                                              : QStringList{h1 + " | ", h1b + " | "};
        EXPECT_EQ(conditions, expected);
    }
}

// Films and photos of the same name in different folders: each is taken from its transfer's folder
// ("Relativpfad"); a folder that is not there leaves the search by name.
TEST(InspectionImport, FilmsAndPhotosOfTheSameNameAreTakenFromTheirTransfersFolder)
{
    ReferenceRun r;
    for (const char* file :
         {"Fotos/H1/001.jpg", "Fotos/H2/001.jpg", "Fotos/H2/002.jpg", "Videos/H1/film.mpg", "Videos/H2/film.mpg"})
        r.dir.write(QStringLiteral("media/") + QLatin1String(file), "x");
    r.mediaRoot = r.dir.file(QStringLiteral("media"));
    addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                     {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                     {{"t1", "H1", "S1", "S2"}, {"t2", "H2", "S3", "S2"}});
    addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"), {"tid", "UntersuchungRefRef"},
                     {{"k1", "t1"}, {"k2", "t2"}, {"k3", "t2"}});
    addTransferLayer(r.set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                     {{"f1", "Untersuchung", "t1", "film.mpg", "Videos\\H1\\"},
                      {"f2", "Untersuchung", "t2", "film.mpg", "Videos\\H2\\"},
                      {"f3", "Kanalschaden", "k1", "001.jpg", "Fotos\\H1\\"},
                      {"f4", "Kanalschaden", "k2", "001.jpg", "Fotos\\H2"},
                      {"f5", "Kanalschaden", "k3", "002.jpg", "Alt\\"}});
    ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));
    EXPECT_EQ(r.rows(QStringLiteral("AWZ_FILM"), {"vsakek_id", "pfad", "filename"}),
              (QStringList{"f1 | Videos\\H1\\ | film.mpg", "f2 | Videos\\H2\\ | film.mpg"}));
    EXPECT_EQ(r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), {"vsakek_id", "fotodatei"}),
              (QStringList{"k1 | Fotos\\H1\\001.jpg", "k2 | Fotos\\H2\\001.jpg", "k3 | Fotos\\H2\\002.jpg"}));
    EXPECT_FALSE(r.ctx.validationLines.join(u'\n').contains(QStringLiteral("nicht gefunden")));
}

namespace {

// The validation lines that hold the text, in their order.
QStringList linesWith(const QStringList& lines, const char* text)
{
    return lines.filter(QString::fromUtf8(text));
}

} // namespace

// The transfer's own folder of a film or photo lacks the file, or is not there at all: the search by
// name takes a file of the same name from another inspection's folder (an older inspection of the same
// pipe), or from a folder above the media root, and says so, naming the file taken and the folder the
// transfer names. A file in its own folder and one without a folder give no such line. Both editions.
TEST(InspectionImport, AFileOfTheSameNameFromAnotherFolderIsLinkedWithALine)
{
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended edition" : "standard edition");
        ReferenceRun r;
        r.extendedEdition = extended;
        for (const char* file :
             {"media/H9/Fotos/001.jpg", "media/H9/Videos/h2.mpg", "002.jpg", "media/H2/Fotos/003.jpg",
              "media/20190505/fotos/1.045-1.040_0001.jpg", "media/H9/Fotos/005.jpg"})
            r.dir.write(QLatin1String(file), "x");
        ASSERT_TRUE(QDir().mkpath(r.dir.file(QStringLiteral("media/H2/Videos"))));
        r.mediaRoot = r.dir.file(QStringLiteral("media"));
        const QString above = MediaSearch::databasePath(r.dir.file(QStringLiteral("002.jpg")));
        enum Line { None, OtherFolder, MissingFolder }; // how the file was taken from another folder
        const struct {
            const char* damage;
            const char* file;
            const char* folder; // "Relativpfad"
            QString stored;     // "fotodatei"
            Line line;
        } cases[] = {
            {"k1", "001.jpg", "H2\\Fotos\\", QStringLiteral("H9\\Fotos\\001.jpg"), OtherFolder},
            {"k2", "002.jpg", "H2\\Fotos\\", above, OtherFolder},
            {"k3", "003.jpg", "H2\\Fotos\\", QStringLiteral("H2\\Fotos\\003.jpg"), None},
            {"k4", "1.045-1.040_0001.jpg", "20210612\\fotos\\", QStringLiteral("20190505\\fotos\\1.045-1.040_0001.jpg"),
             MissingFolder},
            {"k5", "005.jpg", "", QStringLiteral("H9\\Fotos\\005.jpg"), None},
        };
        addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                         {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                         {{"u2", "H2", "S1", "S2"}});
        QList<QStringList> damages;
        QList<QStringList> files = {{"f0", "Untersuchung", "u2", "h2.mpg", "H2\\Videos\\"}};
        for (int i = 0; i < int(std::size(cases)); ++i) {
            const QString tid = QString::fromUtf8(cases[i].damage);
            damages << QStringList{tid, "u2", QString::number(i + 1), "BAB"};
            files << QStringList{"f" + tid, "Kanalschaden", tid, QString::fromUtf8(cases[i].file),
                                 QString::fromUtf8(cases[i].folder)};
        }
        addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"),
                         {"tid", "UntersuchungRefRef", "distanz", "kanalschadencode"}, damages);
        addTransferLayer(r.set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                         files);
        ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));

        EXPECT_EQ(r.rows(QStringLiteral("AWZ_FILM"), {"pfad", "filename"}), QStringList{"H9\\Videos\\ | h2.mpg"});
        QStringList stored;
        QStringList expected = {
            QStringLiteral("Haltung \"H2\" (von \"S1\" bis \"S2\"): Datei \"h2.mpg\" nicht im Ordner "
                           "\"H2\\Videos\\\" gefunden; verknüpft ist die gleichnamige Datei "
                           "\"H9\\Videos\\h2.mpg\".")};
        for (int i = 0; i < int(std::size(cases)); ++i) {
            stored << QString::fromUtf8(cases[i].damage) + QStringLiteral(" | ") + cases[i].stored;
            const QString subject =
                QStringLiteral("Schaden \"BAB\" Distanz %1 an Haltung \"H2\" (von \"S1\" bis \"S2\"): ").arg(i + 1);
            if (cases[i].line == OtherFolder)
                expected << subject
                                + QStringLiteral("Datei \"%1\" nicht im Ordner \"%2\" gefunden; verknüpft ist die "
                                                 "gleichnamige Datei \"%3\".")
                                      .arg(QString::fromUtf8(cases[i].file), QString::fromUtf8(cases[i].folder),
                                           cases[i].stored);
            if (cases[i].line == MissingFolder)
                expected << subject
                                + QStringLiteral("Datei \"%1\": der Ordner \"%2\" fehlt; verknüpft ist die "
                                                 "gleichnamige Datei \"%3\".")
                                      .arg(QString::fromUtf8(cases[i].file), QString::fromUtf8(cases[i].folder),
                                           cases[i].stored);
        }
        EXPECT_EQ(r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), {"vsakek_id", "fotodatei"}), stored);
        EXPECT_EQ(linesWith(r.ctx.validationLines, "gleichnamige"), expected);
        EXPECT_TRUE(linesWith(r.ctx.validationLines, "nicht gefunden.").isEmpty());
    }
}

// File references the import leaves out, each named with its inspection in one line: the second and
// further films of an inspection (by its TID or its OBJ_ID) and photos of a damage, the films of an
// inspection with manhole damages only, and the photos of manhole damages. The film of an inspection
// with pipe and manhole damages goes with its pipe inspection. Both editions.
TEST(InspectionImport, FileReferencesThatAreLeftOutAreNamedOneLineEach)
{
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended edition" : "standard edition");
        ReferenceRun r;
        r.extendedEdition = extended;
        addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                         {"tid", "obj_id", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                         {{"u1", "o1", "H1", "S1", "S2"}, {"u2", "o2", "S12", "", ""}, {"u3", "o3", "H3", "S3", "S4"}});
        addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"),
                         {"tid", "UntersuchungRefRef", "distanz", "kanalschadencode"},
                         {{"k1", "u1", "1", "BAB"}, {"k3", "u3", "3", "BCA"}});
        addTransferLayer(r.set, QStringLiteral("KEK.normschachtschaden"),
                         {"tid", "UntersuchungRefRef", "distanz", "Schachtschadencode"},
                         {{"n2", "u2", "0.5", "DAB"}, {"n3", "u3", "0.4", "DCA"}});
        addTransferLayer(r.set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                         {{"f1", "Untersuchung", "u1", "h1.mpg", ""},
                          {"f2", "Untersuchung", "o1", "h1b.mpg", "Videos"},
                          {"f3", "Kanalschaden", "k1", "k1a.jpg", ""},
                          {"f4", "Kanalschaden", "k1", "k1b.jpg", "Fotos\\"},
                          {"f5", "Kanalschaden", "k1", "k1c.jpg", "Fotos"},
                          {"f6", "Untersuchung", "u2", "s12.mpg", "Videos"},
                          {"f7", "Normschachtschaden", "n2", "n2a.jpg", ""},
                          {"f8", "Normschachtschaden", "n2", "n2b.jpg", ""},
                          {"f9", "Untersuchung", "o3", "h3.mpg", ""},
                          {"f10", "Normschachtschaden", "n3", "n3.jpg", "Fotos/Schacht"}});
        ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));

        EXPECT_EQ(r.rows(QStringLiteral("AWZ_FILM"), {"vsakek_id", "filename"}),
                  (QStringList{"f1 | h1.mpg", "f9 | h3.mpg"}));
        EXPECT_EQ(r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), {"vsakek_id", "fotodatei"}),
                  (QStringList{"k1 | k1a.jpg", "k3 | "}));
        EXPECT_EQ(r.column(QStringLiteral("AWZ_ZUSTAND_Knoten"), QStringLiteral("vsakek_id")),
                  (QStringList{"n2", "n3"}));
        const QStringList expected = {
            "Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei \"Videos\\h1b.mpg\" nicht verknüpft, nur der erste Film "
            "einer "
            "Untersuchung wird übernommen.",
            "Schaden \"BAB\" Distanz 1 an Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei \"Fotos\\k1b.jpg\" nicht "
            "verknüpft, nur das erste Foto eines Schadens wird übernommen.",
            "Schaden \"BAB\" Distanz 1 an Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei \"Fotos\\k1c.jpg\" nicht "
            "verknüpft, nur das erste Foto eines Schadens wird übernommen.",
            "Knoten-Untersuchung \"S12\": Datei \"Videos\\s12.mpg\" nicht verknüpft, Filme von Knoten-Untersuchungen "
            "werden nicht übernommen.",
            "Schaden \"DAB\" Distanz 0.5 an Knoten-Untersuchung \"S12\": Datei \"n2a.jpg\" nicht verknüpft, Fotos von "
            "Schachtschäden werden nicht übernommen.",
            "Schaden \"DAB\" Distanz 0.5 an Knoten-Untersuchung \"S12\": Datei \"n2b.jpg\" nicht verknüpft, Fotos von "
            "Schachtschäden werden nicht übernommen.",
            "Schaden \"DCA\" Distanz 0.4 an Knoten-Untersuchung \"H3\": Datei \"Fotos/Schacht\\n3.jpg\" nicht "
            "verknüpft, Fotos von Schachtschäden werden nicht übernommen."};
        EXPECT_EQ(linesWith(r.ctx.validationLines, "nicht verknüpft"), expected);
    }
}

// The shape of a real manhole transfer: the photos of a manhole inspection name the inspection itself
// (class "Normschachtschaden", object its TID), not one of its damages; a pipe photo may name its
// inspection as well. The target has no place for them: each is named with the reason, as the film of
// the manhole inspection is. Both editions.
TEST(InspectionImport, FilesOfAnotherClassThatNameTheInspectionItselfAreNamedOneLineEach)
{
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended edition" : "standard edition");
        ReferenceRun r;
        r.extendedEdition = extended;
        addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                         {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                         {{"ch13p7mzUN000001", "1.045", "", ""},
                          {"ch13p7mzUN000002", "1.045-1.040", "1.045", "1.040"}});
        addTransferLayer(r.set, QStringLiteral("KEK.normschachtschaden"),
                         {"tid", "UntersuchungRefRef", "distanz", "Schachtschadencode"},
                         {{"ch13p7mzNS000001", "ch13p7mzUN000001", "0", "DAB"}});
        addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"),
                         {"tid", "UntersuchungRefRef", "distanz", "kanalschadencode"},
                         {{"ch13p7mzKS000001", "ch13p7mzUN000002", "2.5", "BAB"}});
        addTransferLayer(r.set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                         {{"ch13p7mzDA000001", "Untersuchung", "ch13p7mzUN000001", "1.045.mpg", "videos\\"},
                          {"ch13p7mzDA000002", "Normschachtschaden", "ch13p7mzUN000001", "1.045_0001.jpg", "fotos\\"},
                          {"ch13p7mzDA000003", "Normschachtschaden", "ch13p7mzUN000001", "1.045_0002.jpg", "fotos\\"},
                          {"ch13p7mzDA000004", "Kanalschaden", "ch13p7mzUN000002", "1.045-1.040_0001.jpg", "fotos\\"},
                          {"ch13p7mzDA000005", "Untersuchung", "ch13p7mzUN000002", "1.045-1.040.mpg", "videos\\"}});
        ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));

        EXPECT_EQ(r.rows(QStringLiteral("AWZ_FILM"), {"vsakek_id", "filename"}),
                  QStringList{"ch13p7mzDA000005 | 1.045-1.040.mpg"});
        EXPECT_EQ(r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), {"vsakek_id", "fotodatei"}),
                  QStringList{"ch13p7mzKS000001 | "});
        EXPECT_EQ(r.column(QStringLiteral("AWZ_ZUSTAND_Knoten"), QStringLiteral("vsakek_id")),
                  QStringList{"ch13p7mzNS000001"});
        const QStringList expected = {
            "Knoten-Untersuchung \"1.045\": Datei \"videos\\1.045.mpg\" nicht verknüpft, Filme von "
            "Knoten-Untersuchungen werden nicht übernommen.",
            "Knoten-Untersuchung \"1.045\": Datei \"fotos\\1.045_0001.jpg\" nicht verknüpft, sie verweist mit der "
            "Klasse \"Normschachtschaden\" auf die Untersuchung statt auf einen Schaden, und zu einer "
            "Knoten-Untersuchung werden keine Dateien übernommen.",
            "Knoten-Untersuchung \"1.045\": Datei \"fotos\\1.045_0002.jpg\" nicht verknüpft, sie verweist mit der "
            "Klasse \"Normschachtschaden\" auf die Untersuchung statt auf einen Schaden, und zu einer "
            "Knoten-Untersuchung werden keine Dateien übernommen.",
            "Haltung \"1.045-1.040\" (von \"1.045\" bis \"1.040\"): Datei \"fotos\\1.045-1.040_0001.jpg\" nicht "
            "verknüpft, sie verweist mit der Klasse \"Kanalschaden\" auf die Untersuchung statt auf einen Schaden, "
            "und zu einer Haltungs-Untersuchung wird nur ihr Film (Klasse \"Untersuchung\") übernommen."};
        EXPECT_EQ(linesWith(r.ctx.validationLines, "nicht verknüpft"), expected);
    }
}

// A ticked inspection that no damage names writes nothing, and says so in one line; its film is named
// as not linked. An unticked one says nothing.
TEST(InspectionImport, ATickedInspectionWithoutDamagesIsNamedWithTheReason)
{
    ReferenceRun r;
    r.ticked = QSet<int>{0, 1, 2};
    addTransferLayer(
        r.set, QStringLiteral("KEK.Untersuchung"), {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
        {{"u1", "H1", "S1", "S2"}, {"u7", "H7", "S7", "S8"}, {"u8", "S8", "", ""}, {"u9", "H9", "S9", "S10"}});
    addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"), {"tid", "UntersuchungRefRef"}, {{"k1", "u1"}});
    addTransferLayer(r.set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                     {{"f7", "Untersuchung", "u7", "h7.mpg", "Videos"}, {"f9", "Untersuchung", "u9", "h9.mpg", ""}});
    ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));
    EXPECT_EQ(r.column(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("haltung")), QStringList{"H1"});
    EXPECT_TRUE(r.column(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("knoten")).isEmpty());
    EXPECT_TRUE(r.column(QStringLiteral("AWZ_FILM"), QStringLiteral("filename")).isEmpty());
    const QStringList expected = {
        "Untersuchung \"H7\" (von \"S7\" bis \"S8\"): nicht importiert, kein Kanalschaden und kein "
        "Normschachtschaden verweist auf sie.",
        "Untersuchung \"S8\": nicht importiert, kein Kanalschaden und kein Normschachtschaden verweist auf sie.",
        "Untersuchung \"H7\" (von \"S7\" bis \"S8\"): Datei \"Videos\\h7.mpg\" nicht verknüpft, die Untersuchung "
        "wird nicht importiert."};
    const QStringList& lines = r.ctx.validationLines;
    EXPECT_EQ(linesWith(lines, "nicht importiert, kein"), expected.mid(0, 2));
    EXPECT_EQ(linesWith(lines, "nicht verknüpft"), expected.mid(2));
    EXPECT_TRUE(lines.contains(QStringLiteral("1 Haltungs-Untersuchungen importiert.")));
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("H9")));
}

// Over many generated transfers: every file reference ("KEK.Datei") of a ticked inspection, or of one
// of its damages, is stored in a row (a film, a photo) or named in exactly one line, whatever its class
// and object; references of unticked inspections are neither. Every ticked inspection without damages
// has its line. The same for the inspections the target holds when the run is stopped, or fails, at
// any point after a chunk of any size: the files of the parts saved are stored or named once, those
// of the parts discarded neither.
TEST(InspectionImport, EveryFileOfTheTickedInspectionsIsStoredOrNamedOnce)
{
    const char* const classes[] = {"Untersuchung", "untersuchung", "Kanalschaden", "Normschachtschaden", ""};
    enum class End { Complete, Stop, Failure };
    int heldAfterAnEarlyEnd = 0;   // files checked in a target that a run ending early left
    for (unsigned k = 0; k < 24; ++k) {
        // Each transfer (seed) ends complete, stopped and failed.
        const unsigned seed = 1 + k / 3;
        const End end = End(k % 3);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " end " << int(end));
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        ReferenceRun r;
        QSet<int> ticked;
        QList<QStringList> inspections;
        QList<QStringList> pipeDamages;
        QList<QStringList> nodeDamages;
        QStringList objects;         // what a file may name
        QSet<QString> tickedObjects; // of them, those of a ticked inspection
        const int count = 1 + pick(5);
        for (int i = 0; i < count; ++i) {
            // Now and then an inspection repeats the TID of the one before.
            const QString tid = i > 0 && pick(5) == 0 ? inspections.last()[0] : QStringLiteral("u%1").arg(i);
            const QString objId = QStringLiteral("o%1").arg(i);
            const bool pipe = pick(3) != 0;
            inspections << QStringList{tid, objId, QStringLiteral("H%1").arg(i),
                                       pipe ? QStringLiteral("S%1").arg(i) : "",
                                       pipe ? QStringLiteral("S%1b").arg(i) : ""};
            if (pick(4) != 0)
                ticked << i;
            objects << tid << objId;
            if (ticked.contains(i))
                tickedObjects << tid << objId;
            for (int d = pick(3); d > 0; --d) {
                const QString damage = QStringLiteral("k%1_%2").arg(i).arg(d);
                pipeDamages << QStringList{damage, tid, QString::number(d), "BAB"};
                objects << damage;
            }
            for (int d = pick(3); d > 0; --d) {
                const QString damage = QStringLiteral("n%1_%2").arg(i).arg(d);
                nodeDamages << QStringList{damage, tid, QString::number(d), "DAB"};
                objects << damage;
            }
        }
        // A damage belongs to every inspection of its TID: ticked when one of them is.
        for (const QList<QStringList>* damages : {&pipeDamages, &nodeDamages})
            for (const QStringList& damage : *damages)
                if (tickedObjects.contains(damage[1]))
                    tickedObjects << damage[0];
        objects << QStringLiteral("gone");
        QList<QStringList> files;
        for (int f = 0, n = pick(12); f < n; ++f)
            files << QStringList{QStringLiteral("f%1").arg(f), QString::fromUtf8(classes[pick(5)]),
                                 objects[pick(int(objects.size()))], QStringLiteral("file%1.jpg").arg(f), ""};
        r.ticked = ticked;
        addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                         {"tid", "obj_id", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"}, inspections);
        addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"),
                         {"tid", "UntersuchungRefRef", "distanz", "kanalschadencode"}, pipeDamages);
        addTransferLayer(r.set, QStringLiteral("KEK.normschachtschaden"),
                         {"tid", "UntersuchungRefRef", "distanz", "Schachtschadencode"}, nodeDamages);
        addTransferLayer(r.set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                         files);
        // Where a run that ends early ends: at the k-th move of its progress (the first comes before
        // any inspection), with chunks of a few rows.
        std::optional<SessionFaultsInstalled> faults;
        if (end != End::Complete) {
            r.saveThreshold = 1 + pick(4);
            const int at = 1 + pick(2 * count + 1);
            int moves = 0;
            if (end == End::Failure)
                faults.emplace();
            r.onProgress = [=, &faults](ImportRun& run, const ImportContext&) mutable {
                if (++moves != at)
                    return;
                if (faults)
                    g_sessionFaults.failStage = g_sessionFaults.stages + 1;   // the next first write of a table
                else
                    run.requestStop();
            };
        }
        const bool completed = r.run();
        faults.reset();
        if (end == End::Complete) {
            ASSERT_TRUE(completed) << u8(r.ctx.validationLines.join(u'\n'));
        }

        // What the target holds, as GDAL reads it.
        QStringList stored = r.column(QStringLiteral("AWZ_FILM"), QStringLiteral("filename"))
                           + r.column(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), QStringLiteral("fotodatei"));
        const QStringList pipeHeld = r.column(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("vsakek_id"));
        const QStringList nodeHeld = r.column(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("vsakek_id"));
        QSet<QString> damaged;
        for (const QList<QStringList>* damages : {&pipeDamages, &nodeDamages})
            for (const QStringList& damage : *damages)
                damaged << damage[1];
        // The ticked inspection that takes each TID's damages and films.
        QHash<QString, int> takers;
        for (int i = 0; i < count; ++i)
            if (ticked.contains(i) && !takers.contains(inspections[i][0]))
                takers.insert(inspections[i][0], i);
        const QStringList& lines = r.ctx.validationLines;
        for (const QStringList& file : std::as_const(files)) {
            SCOPED_TRACE(u8(file.join(u' ')));
            const QString named = QStringLiteral("Datei \"%1\"").arg(file[3]);
            const qsizetype times = stored.count(file[3]) + linesWith(lines, named.toUtf8().constData()).size();
            if (!tickedObjects.contains(file[2])) {
                EXPECT_EQ(stored.count(file[3])
                              + linesWith(lines, (named + " nicht verknüpft").toUtf8().constData()).size(),
                          0)
                    << u8(lines.join(u'\n'));
                continue;
            }
            if (completed) {
                EXPECT_EQ(times, 1) << u8(lines.join(u'\n'));
                continue;
            }
            // The inspection the file goes with, and whether the target holds that part of it.
            int inspection = -1;
            bool held = false;
            for (const QList<QStringList>* damages : {&pipeDamages, &nodeDamages})
                for (const QStringList& damage : *damages)
                    if (damage[0] == file[2]) {
                        inspection = takers.value(damage[1], -1);
                        held = (damages == &pipeDamages ? pipeHeld : nodeHeld).contains(damage[1]);
                    }
            for (int i = 0; inspection < 0 && i < count; ++i)
                if (file[2] == inspections[i][0] || file[2] == inspections[i][1]) {
                    inspection = file[2] == inspections[i][0] ? takers.value(file[2], -1) : i;
                    held = takers.value(inspections[i][0], -1) == inspection
                           && (pipeHeld.contains(inspections[i][0]) || nodeHeld.contains(inspections[i][0]));
                }
            ASSERT_GE(inspection, 0);
            const QString& tid = inspections[inspection][0];
            heldAfterAnEarlyEnd += held ? 1 : 0;
            if (held)
                EXPECT_EQ(times, 1) << u8(lines.join(u'\n'));
            else if (takers.value(tid, -1) == inspection && damaged.contains(tid))
                EXPECT_EQ(times, 0) << u8(lines.join(u'\n'));   // written in a part discarded, or not reached
            else
                EXPECT_LE(times, 1) << u8(lines.join(u'\n'));   // not imported: named once the run passed it
        }
        if (!completed)
            continue;
        QSet<QString> taken;
        for (int i = 0; i < count; ++i) {
            const QString& tid = inspections[i][0];
            const bool taker = ticked.contains(i) && !taken.contains(tid);
            if (taker)
                taken << tid;
            const QString line = QStringLiteral("Untersuchung \"%1\"").arg(inspections[i][2]);
            qsizetype said = 0;
            for (const QString& l : lines)
                said += l.startsWith(line) && l.contains(QStringLiteral(": nicht importiert, kein Kanalschaden")) ? 1 : 0;
            EXPECT_EQ(said, taker && !damaged.contains(tid) ? 1 : 0) << u8(inspections[i][2]);
        }
    }
    // The stops and failures came after chunks that hold files.
    EXPECT_GE(heldAfterAnEarlyEnd, 5);
}

// A transfer of manhole inspections only: the summary says how many were imported and how many of
// them found no node, not only "0 Haltungs-Untersuchungen importiert.". Both editions.
TEST(InspectionImport, ATransferOfManholeInspectionsOnlyCountsThemInTheSummary)
{
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended edition" : "standard edition");
        ReferenceRun r;
        r.extendedEdition = extended;
        addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"), {"tid", "bezeichnung"},
                         {{"u1", "S4"}, {"u2", "S99"}});
        addTransferLayer(r.set, QStringLiteral("KEK.normschachtschaden"), {"tid", "UntersuchungRefRef"},
                         {{"n1", "u1"}, {"n2", "u1"}, {"n3", "u2"}});
        ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));
        EXPECT_EQ(r.column(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("knoten")),
                  (QStringList{"S4", "S99"}));
        EXPECT_EQ(r.column(QStringLiteral("AWZ_ZUSTAND_Knoten"), QStringLiteral("vsakek_id")),
                  (QStringList{"n1", "n2", "n3"}));
        EXPECT_TRUE(r.column(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("vsakek_id")).isEmpty());
        const QStringList& lines = r.ctx.validationLines;
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  (QStringList{"0 Haltungs-Untersuchungen importiert.", "2 Knoten-Untersuchungen importiert.",
                               "1 Knoten-Untersuchungen können nicht an Knoten zugewiesen werden."}));
    }
}

// A TID given to two inspections: its damages and film go to its first ticked inspection, which the
// line names; the other is not imported.
TEST(InspectionImport, ARepeatedTidGoesToItsFirstTickedInspection)
{
    const struct {
        QSet<int> ticked;
        const char* taker;
    } cases[] = {{{1}, "H1b"}, {{0, 1}, "H1"}, {{0}, "H1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taker);
        ReferenceRun r;
        r.ticked = c.ticked;
        addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                         {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                         {{"t0", "H1", "S1", "S2"}, {"t0", "H1b", "S1", "S2"}});
        addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"), {"tid", "UntersuchungRefRef"},
                         {{"k0", "t0"}, {"k1", "t0"}});
        addTransferLayer(r.set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                         {{"f0", "Untersuchung", "t0", "t0.mpg", ""}});
        ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));
        const QStringList inspections = r.rows(QStringLiteral("awz_inspektion_haltung"),
                                               {"globalid", "haltung", "film_ref"});
        ASSERT_EQ(inspections.size(), 1);
        const QStringList inspection = inspections[0].split(QStringLiteral(" | "));
        EXPECT_EQ(inspection[1], QLatin1String(c.taker));
        EXPECT_EQ(r.rows(QStringLiteral("AWZ_FILM"), {"globalid", "vsakek_id"}), QStringList{inspection[2] + " | f0"});
        EXPECT_EQ(r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), {"vsakek_id", "insp_haltung_ref"}),
                  (QStringList{"k0 | " + inspection[0], "k1 | " + inspection[0]}));
        EXPECT_TRUE(r.ctx.validationLines.contains(
            QString::fromUtf8("TID \"t0\" ist mehrfach vergeben (Untersuchungen \"H1\", \"H1b\"): Schäden und Filme "
                              "gehören zur Untersuchung \"%1\", die anderen werden nicht importiert.")
                .arg(QLatin1String(c.taker))))
            << u8(r.ctx.validationLines.join(u'\n'));
    }
}

// A real designation longer than its column is stored cut, as always, and each cut value gets a line
// with its table, column, inspection and whole text; a date the field does not take gets the line of
// a value that cannot be stored.
TEST(InspectionImport, CutTextsAndRefusedDatesAreNamedInTheValidationList)
{
    ReferenceRun r;
    // A target whose inspection date is kept as a number: it takes no date.
    r.targetSchema = demodata_targetSchemaText();
    const qsizetype table = r.targetSchema.indexOf(QStringLiteral("table awz_inspektion_haltung"));
    const qsizetype field = r.targetSchema.indexOf(QStringLiteral("field insp_datum date"), table);
    ASSERT_TRUE(table >= 0 && field > table);
    r.targetSchema.replace(field, QStringLiteral("field insp_datum date").size(),
                           QStringLiteral("field insp_datum long"));
    addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                     {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung", "zeitpunkt"},
                     {{"t0", "8486-8486.0010", "S1", "S2", "20240115"}, {"t1", "H2", "S3", "S2", "kein Datum"}});
    addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"), {"tid", "UntersuchungRefRef"},
                     {{"k0", "t0"}, {"k1", "t1"}});
    ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));
    EXPECT_EQ(r.rows(QStringLiteral("awz_inspektion_haltung"), {"vsakek_id", "haltung", "insp_datum"}),
              (QStringList{"t0 | 8486-8486. | ", "t1 | H2 | "}));
    QStringList lines;
    for (const QString& line : r.ctx.validationLines)
        if (line.startsWith(QStringLiteral("WARNUNG: Wert")) || line.startsWith(QStringLiteral("WARNING: can not")))
            lines << line;
    EXPECT_EQ(lines,
              (QStringList{QString::fromUtf8("WARNUNG: Wert \"8486-8486.0010\" in Tabelle \"awz_inspektion_haltung\", "
                                             "Spalte \"haltung\" auf 10 Zeichen gekürzt (Untersuchung "
                                             "\"8486-8486.0010\")."),
                           QStringLiteral("WARNING: can not store value \"20240115\" in table "
                                          "\"awz_inspektion_haltung\", column \"insp_datum\".")}));
}

namespace {

std::vector<QString> g_loadMessages;
void recordLoadMessage(const QString& text)
{
    g_loadMessages.push_back(text);
}

// A VSA-KEK 2020 transfer as inspection software writes it, with comments in its data section that
// hold what looks like tags: a commented-out basket start tag, "</TRANSFER>", the basket's end tag
// after the first inspection and a commented-out damage of five lines after the second. Two pipe
// inspections (U1, U2) with four damages each (K11 to K14, K21 to K24); it ends "</TRANSFER >".
QByteArray commentedKekTransfer()
{
    const QByteArrayList meta = {"\t\t\t\t<Metaattribute>",
                                 "\t\t\t\t\t<SIA405_Base_LV95.Metaattribute>",
                                 "\t\t\t\t\t\t<Datenherr>Gemeinde Muster</Datenherr>",
                                 "\t\t\t\t\t\t<Letzte_Aenderung>2021-03-02T08:00:00.000</Letzte_Aenderung>",
                                 "\t\t\t\t\t</SIA405_Base_LV95.Metaattribute>",
                                 "\t\t\t\t</Metaattribute>"};
    // "@" stands for the model, "#" for the inspection's number.
    const auto inspection = [&](const QByteArray& n, const QByteArray& from, const QByteArray& to) {
        return (QByteArrayList{"\t\t\t<@.KEK.Untersuchung TID=\"U#\">"} + meta
                + QByteArrayList{"\t\t\t\t<Bezeichnung>H#</Bezeichnung>",
                                 "\t\t\t\t<vonPunktBezeichnung>" + from + "</vonPunktBezeichnung>",
                                 "\t\t\t\t<bisPunktBezeichnung>" + to + "</bisPunktBezeichnung>",
                                 "\t\t\t\t<Inspizierte_Laenge>31.50</Inspizierte_Laenge>",
                                 "\t\t\t</@.KEK.Untersuchung>"})
            .join("\r\n")
            .replace("#", n);
    };
    const auto damages = [&](const QByteArray& n) {
        QByteArrayList t;
        for (const char k : {'1', '2', '3', '4'})
            t += (QByteArrayList{"\t\t\t<@.KEK.Kanalschaden TID=\"K#" + QByteArray(1, k) + "\">"} + meta
                  + QByteArrayList{"\t\t\t\t<Distanz>" + QByteArray(1, k) + "5.00</Distanz>",
                                   "\t\t\t\t<KanalSchadencode>BAB</KanalSchadencode>",
                                   "\t\t\t\t<UntersuchungRef REF=\"U#\" BID=\"kek1\"/>", "\t\t\t</@.KEK.Kanalschaden>"})
                     .join("\r\n")
                     .replace("#", n);
        return t.join("\r\n");
    };
    const QByteArrayList lines = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">",
        "\t<HEADERSECTION SENDER=\"KEK-Export 5.1\" VERSION=\"2.3\">",
        "\t\t<MODELS>",
        "\t\t\t<MODEL NAME=\"SIA405_Base_LV95\" VERSION=\"05.10.2018\" URI=\"http://www.sia.ch/405\"/>",
        "\t\t\t<MODEL NAME=\"@\" VERSION=\"20.04.2021\" URI=\"http://www.vsa.ch/models\"/>",
        "\t\t</MODELS>",
        "\t</HEADERSECTION>",
        "\t<DATASECTION>",
        "\t\t<!-- Die Lieferung endet mit </TRANSFER> -->",
        "\t\t<!-- <@.KEK BID=\"kek0\"> -->",
        "\t\t<@.KEK BID=\"kek1\" KIND=\"FULL\">",
        inspection("1", "Q1", "Q2"),
        "\t\t\t<!-- </@.KEK> -->",
        damages("1"),
        inspection("2", "Q3", "Q4"),
        "\t\t\t<!--",
        "\t\t\t<@.KEK.Kanalschaden TID=\"old1\">",
        "\t\t\t\t<Distanz>0.50</Distanz>",
        "\t\t\t</@.KEK.Kanalschaden>",
        "\t\t\t-->",
        damages("2"),
        "\t\t</@.KEK>",
        "\t</DATASECTION>",
        "</TRANSFER >",
    };
    return lines.join("\r\n").replace("@", "VSA_KEK_2020_1_LV95") + "\r\n";
}

} // namespace

// Comments in the data section of a real-shaped transfer are no data, whatever tags they hold, and
// its end tag counts as XML writes it: the whole transfer is imported and the load says nothing; cut
// after such a comment, it is imported as far as it was read and the first line says so.
TEST(InspectionImport, CommentsAndEndTagsAsXmlWritesThemImportEveryObjectAndACutIsTold)
{
    const QByteArray whole = commentedKekTransfer();
    // The transfer up to the end of the damage with the TID (an inspection is imported with its damages).
    const auto upToDamage = [&](const QByteArray& tid) {
        const QByteArray end = ".KEK.Kanalschaden>\r\n";
        return whole.left(whole.indexOf(end, whole.indexOf("TID=\"" + tid + "\"")) + end.size());
    };
    const QStringList allDamages{"K11", "K12", "K13", "K14", "K21", "K22", "K23", "K24"};
    // One target made for all runs, each run on its copy.
    const TestDir targets;
    const QString target = targets.file(QStringLiteral("target.gdb"));
    const gdb::Status built = demodata_createTarget(target, DemoTargetVariant::A);
    ASSERT_TRUE(built.ok()) << u8(built.message);
    const struct {
        const char* name;
        QByteArray content;
        bool cut;
        QStringList inspections;
        QStringList damages;
    } cases[] = {
        {"ending </TRANSFER >", whole, false, {"U1", "U2"}, allDamages},
        {"ending </TRANSFER over two lines",
         QByteArray(whole).replace("</TRANSFER >", "</TRANSFER\r\n>"),
         false,
         {"U1", "U2"},
         allDamages},
        {"cut after the comment holding the basket's end tag", upToDamage("K12"), true, {"U1"}, {"K11", "K12"}},
        {"cut after the commented-out damage", upToDamage("K21"), true, {"U1", "U2"}, allDamages.mid(0, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceRun r;
        r.targetCopiedFrom = target;
        r.transferFile = r.dir.write(QStringLiteral("kek.xtf"), c.content);
        g_loadMessages.clear();
        debugMessage_setUserMessageCallback(&recordLoadMessage);
        const TInterlis2LoadStatus status = transferSelection_load(r.set, r.transferFile, &r.transferEndsEarlyAtLine);
        debugMessage_setUserMessageCallback(nullptr);
        const qint64 lastLine = c.content.count('\n');
        EXPECT_EQ(status, c.cut ? ilsPartial : ilsOk);
        EXPECT_EQ(r.transferEndsEarlyAtLine, c.cut ? lastLine : 0);
        EXPECT_EQ(g_loadMessages,
                  c.cut ? std::vector<QString>{datasourceInterlis2_incompleteMessage(r.transferFile, lastLine)}
                        : std::vector<QString>{});

        ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));
        EXPECT_EQ(r.column(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("vsakek_id")), c.inspections);
        EXPECT_EQ(r.column(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), QStringLiteral("vsakek_id")), c.damages);
        const QStringList& lines = r.ctx.validationLines;
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines[0].startsWith(QStringLiteral("WARNUNG: Die Interlis-Datei")), c.cut) << u8(lines[0]);
        EXPECT_TRUE(lines.contains(QStringLiteral("%1 Haltungs-Untersuchungen importiert.").arg(c.inspections.size())))
            << u8(lines.join(u'\n'));
        EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("nicht gefunden"))) << u8(lines.join(u'\n'));
    }
}

// A transfer cut after its second inspection: what was read is imported, and the first line of the
// validation list says that the file was read only up to its last line.
TEST(InspectionImport, ATransferCutShortIsImportedAsFarAsItWasReadAndTheFirstLineSaysSo)
{
    QByteArray objects;
    for (const char* n : {"1", "2", "3"})
        objects += QByteArray("<T.KEK.Untersuchung TID=\"u") + n + "\">\r\n<Bezeichnung>H" + n
                 + "</Bezeichnung>\r\n<vonPunktBezeichnung>Q1</vonPunktBezeichnung>\r\n"
                   "<bisPunktBezeichnung>Q2</bisPunktBezeichnung>\r\n</T.KEK.Untersuchung>\r\n"
                   "<T.KEK.Kanalschaden TID=\"k"
                 + n + "\">\r\n<UntersuchungRef REF=\"u" + n + "\"/>\r\n</T.KEK.Kanalschaden>\r\n";
    const QByteArray whole = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TRANSFER>\r\n<HEADERSECTION "
                             "VERSION=\"2.3\" SENDER=\"t\">\r\n<MODELS>\r\n<MODEL NAME=\"T\"/>\r\n</MODELS>\r\n"
                             "</HEADERSECTION>\r\n<DATASECTION>\r\n<T.KEK BID=\"b1\">\r\n"
                           + objects + "</T.KEK>\r\n</DATASECTION>\r\n</TRANSFER>\r\n";
    const QByteArray cut = whole.left(whole.indexOf("<T.KEK.Untersuchung TID=\"u3\">"));
    const qint64 lastLine = cut.count('\n');
    ReferenceRun r;
    r.transferFile = r.dir.write(QStringLiteral("kurz.xtf"), cut);
    ASSERT_EQ(transferSelection_load(r.set, r.transferFile, &r.transferEndsEarlyAtLine), ilsPartial);
    ASSERT_EQ(r.transferEndsEarlyAtLine, lastLine);
    ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));
    ASSERT_FALSE(r.ctx.validationLines.isEmpty());
    EXPECT_EQ(r.ctx.validationLines[0],
              QString::fromUtf8("WARNUNG: Die Interlis-Datei \"%1\" endet vor </TRANSFER> und ist unvollständig; sie "
                                "wurde nur bis Zeile %2 gelesen, es wird nur importiert, was bis dahin steht.")
                  .arg(r.transferFile)
                  .arg(lastLine));
    EXPECT_TRUE(r.ctx.validationLines.contains(QStringLiteral("2 Haltungs-Untersuchungen importiert.")));
    EXPECT_EQ(r.column(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("vsakek_id")),
              (QStringList{"u1", "u2"}));
    EXPECT_EQ(r.column(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), QStringLiteral("vsakek_id")), (QStringList{"k1", "k2"}));
}

// A run that the user stops, or that fails, after earlier chunks were saved: the files left out by
// the inspections the target holds are named as after a complete run (the second film, the second
// photo of a damage, the film of a ticked inspection without damages the run had passed), those of
// the parts discarded or not reached are not. H2 is saved whole, its pipe and its node part in one
// chunk: no save comes between them. Both editions; a complete run names them all.
TEST(InspectionImport, ARunThatEndsEarlyNamesTheLeftOutFilesOfTheInspectionsItSaved)
{
    enum class End { Stop, Failure, Complete };
    for (const bool extended : {false, true}) {
        for (const End end : {End::Stop, End::Failure, End::Complete}) {
            SCOPED_TRACE(std::string(extended ? "extended " : "standard ")
                         + (end == End::Stop ? "stop" : end == End::Failure ? "failure" : "complete"));
            ReferenceRun r;
            r.extendedEdition = extended;
            // Rows since the last save: the order and H1 (film, inspection, damage) make 4 and the
            // first save; H2's pipe part 3 and its node part 1 the second, once H2 is whole; H4 2.
            r.saveThreshold = 2;
            addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                             {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                             {{"u0", "H0", "S1", "S2"},
                              {"u1", "H1", "S1", "S2"},
                              {"u2", "H2", "S3", "S2"},
                              {"u3", "H3", "S3", "S4"},
                              {"u4", "H4", "S4", "S5"}});
            addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"),
                             {"tid", "UntersuchungRefRef", "distanz", "kanalschadencode"},
                             {{"k1", "u1", "1", "BAB"}, {"k2a", "u2", "2", "BCA"}, {"k2b", "u2", "3", "BCA"},
                              {"k4", "u4", "4", "BDA"}});
            addTransferLayer(r.set, QStringLiteral("KEK.normschachtschaden"),
                             {"tid", "UntersuchungRefRef", "distanz", "Schachtschadencode"}, {{"n2", "u2", "0", "DAB"}});
            addTransferLayer(r.set, QStringLiteral("KEK.Datei"),
                             {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                             {{"f0", "Untersuchung", "u0", "h0.mpg", ""},
                              {"f1a", "Untersuchung", "u1", "h1a.mpg", ""},
                              {"f1b", "Untersuchung", "u1", "h1b.mpg", ""},
                              {"p1a", "Kanalschaden", "k1", "k1a.jpg", ""},
                              {"p1b", "Kanalschaden", "k1", "k1b.jpg", ""},
                              {"p2a", "Kanalschaden", "k2a", "k2a.jpg", ""},
                              {"p2b", "Kanalschaden", "k2a", "k2b.jpg", ""},
                              {"pn2", "Normschachtschaden", "n2", "n2.jpg", ""},
                              {"f3", "Untersuchung", "u3", "h3.mpg", ""},
                              {"p4a", "Kanalschaden", "k4", "k4a.jpg", ""},
                              {"p4b", "Kanalschaden", "k4", "k4b.jpg", ""}});
            std::optional<SessionFaultsInstalled> faults;
            if (end == End::Failure)
                faults.emplace();
            r.onProgress = [&](ImportRun& run, const ImportContext& ctx) {
                const ImportCounters& c = ctx.counters;
                // H2 is written whole (its save follows): the next first write of a table fails.
                if (end == End::Failure && c.nodeInspectionsWritten == 1)
                    g_sessionFaults.failStage = g_sessionFaults.stages + 1;
                // H2's node part is written: the user stops.
                if (end == End::Stop && c.nodeInspectionsWritten == 1)
                    run.requestStop();
            };
            EXPECT_EQ(r.run(), end == End::Complete) << u8(r.ctx.validationLines.join(u'\n'));
            faults.reset();

            const bool all = end == End::Complete;
            const QStringList inspections = all ? QStringList{"H1", "H2", "H4"} : QStringList{"H1", "H2"};
            const QStringList damages = all ? QStringList{"k1 | k1a.jpg", "k2a | k2a.jpg", "k2b | ", "k4 | k4a.jpg"}
                                            : QStringList{"k1 | k1a.jpg", "k2a | k2a.jpg", "k2b | "};
            EXPECT_EQ(r.column(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("haltung")), inspections);
            EXPECT_EQ(r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), {"vsakek_id", "fotodatei"}), damages);
            EXPECT_EQ(r.column(QStringLiteral("AWZ_FILM"), QStringLiteral("vsakek_id")), QStringList{"f1a"});
            EXPECT_EQ(r.column(QStringLiteral("AWZ_ZUSTAND_Knoten"), QStringLiteral("vsakek_id")), QStringList{"n2"});

            QStringList expected = {
                "Untersuchung \"H0\" (von \"S1\" bis \"S2\"): Datei \"h0.mpg\" nicht verknüpft, die Untersuchung wird "
                "nicht importiert.",
                "Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei \"h1b.mpg\" nicht verknüpft, nur der erste Film einer "
                "Untersuchung wird übernommen.",
                "Schaden \"BAB\" Distanz 1 an Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei \"k1b.jpg\" nicht "
                "verknüpft, nur das erste Foto eines Schadens wird übernommen.",
                "Schaden \"BCA\" Distanz 2 an Haltung \"H2\" (von \"S3\" bis \"S2\"): Datei \"k2b.jpg\" nicht "
                "verknüpft, nur das erste Foto eines Schadens wird übernommen.",
                "Schaden \"DAB\" Distanz 0 an Knoten-Untersuchung \"H2\": Datei \"n2.jpg\" nicht verknüpft, "
                "Fotos von Schachtschäden werden nicht übernommen."};
            if (all)
                expected << "Untersuchung \"H3\" (von \"S3\" bis \"S4\"): Datei \"h3.mpg\" nicht verknüpft, die "
                            "Untersuchung wird nicht importiert."
                         << "Schaden \"BDA\" Distanz 4 an Haltung \"H4\" (von \"S4\" bis \"S5\"): Datei \"k4b.jpg\" "
                            "nicht verknüpft, nur das erste Foto eines Schadens wird übernommen.";
            const QStringList& lines = r.ctx.validationLines;
            EXPECT_EQ(linesWith(lines, "nicht verknüpft"), expected) << u8(lines.join(u'\n'));
            // After the lines of how the run ended, which say what is saved.
            if (!all) {
                qsizetype saved = lines.size() - 1;
                while (saved >= 0 && !lines[saved].startsWith(QString::fromUtf8("2 frühere Teile des Imports")))
                    --saved;
                ASSERT_GE(saved, 0) << u8(lines.join(u'\n'));
                EXPECT_EQ(lines.mid(saved + 1), expected);
            }
        }
    }
}

// An export that names no folder for its files (an empty "Relativpfad"), below a media root that holds
// that export and an older one with the same file names: the folder of a file's data carrier (its
// "Pfad", often a folder of the machine that made the export; with a folder written in front of the
// name below it) is the file's own, searched below; a file found elsewhere is named with that folder.
// Without a carrier's path, a file of a name the media root holds more than once is named with the
// folder it was taken from; a folder written in front of the name alone is named as a folder the
// transfer gives. Both editions.
TEST(InspectionImport, FilesWithoutAFolderAreTakenFromTheirDataCarriersFolderOrNamed)
{
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended edition" : "standard edition");
        ReferenceRun r;
        r.extendedEdition = extended;
        for (const char* file : {"Export_2019/film.mpg", "Export_2019/Fotos/001.jpg", "Export_2019/Fotos/002.jpg",
                                 "Export_2019/Fotos/003.jpg", "Export_2019/Fotos/004.jpg", "Export_2019/Fotos/only.jpg",
                                 "Export_2021/film.mpg", "Export_2021/Fotos/001.jpg", "Export_2021/Fotos/002.jpg"})
            r.dir.write(QStringLiteral("media/") + QLatin1String(file), "x");
        r.mediaRoot = r.dir.file(QStringLiteral("media"));
        addTransferLayer(r.set, QStringLiteral("KEK.Datentraeger"), {"tid", "Pfad"},
                         {{"d21", "D:\\Kanalinspektion\\Export_2021\\"},
                          {"d21r", "Export_2021"},
                          {"d22", "D:\\Kanalinspektion\\Export_2022\\"}});
        enum Line { None, NotInCarriers, CarriersMissing, Several, NamedMissing };
        const struct {
            const char* name;    // "Bezeichnung"
            const char* carrier; // "DatentraegerRefRef"
            const char* stored;  // "fotodatei"
            Line line;
        } cases[] = {
            {"001.jpg", "d21", "Export_2021\\Fotos\\001.jpg", None},
            {"Fotos\\002.jpg", "d21", "Export_2021\\Fotos\\002.jpg", None},
            {"001.jpg", "d21r", "Export_2021\\Fotos\\001.jpg", None},
            {"003.jpg", "d21", "Export_2019\\Fotos\\003.jpg", NotInCarriers},
            {"004.jpg", "d22", "Export_2019\\Fotos\\004.jpg", CarriersMissing},
            {"002.jpg", "", "Export_2019\\Fotos\\002.jpg", Several},
            {"only.jpg", "", "Export_2019\\Fotos\\only.jpg", None},
            {"Fotos\\001.jpg", "", "Export_2019\\Fotos\\001.jpg", NamedMissing},
        };
        addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                         {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                         {{"u1", "H1", "S1", "S2"}, {"u2", "H2", "S3", "S2"}});
        QList<QStringList> damages = {{"k0", "u2", "0", "BAB"}};
        QList<QStringList> files = {{"f1", "Untersuchung", "u1", "film.mpg", "", "d21"},
                                    {"f2", "Untersuchung", "u2", "film.mpg", "", ""}};
        QStringList stored = {"k0 | "};
        QStringList expected;
        const QString carrier21 = QStringLiteral("D:\\Kanalinspektion\\Export_2021\\");
        const QString carrier22 = QStringLiteral("D:\\Kanalinspektion\\Export_2022\\");
        for (int i = 0; i < int(std::size(cases)); ++i) {
            const QString tid = QStringLiteral("k%1").arg(i + 1);
            damages << QStringList{tid, "u1", QString::number(i + 1), "BAB"};
            files << QStringList{"f" + tid, "Kanalschaden", tid, QString::fromUtf8(cases[i].name), "",
                                 QString::fromUtf8(cases[i].carrier)};
            stored << tid + QStringLiteral(" | ") + QString::fromUtf8(cases[i].stored);
            const QString subject = QStringLiteral("Schaden \"BAB\" Distanz %1 an Haltung \"H1\" (von \"S1\" bis \"S2\"): ")
                                        .arg(i + 1);
            const QString name = QString::fromUtf8(cases[i].name).section(u'\\', -1);
            const QString taken = QString::fromUtf8(cases[i].stored);
            switch (cases[i].line) {
            case NotInCarriers:
                expected << subject
                                + QString::fromUtf8("Datei \"%1\" nicht im Ordner \"%2\" des Datenträgers gefunden; "
                                                    "verknüpft ist die gleichnamige Datei \"%3\".")
                                      .arg(name, carrier21, taken);
                break;
            case CarriersMissing:
                expected << subject
                                + QString::fromUtf8("Datei \"%1\": der Ordner \"%2\" des Datenträgers fehlt; verknüpft "
                                                    "ist die gleichnamige Datei \"%3\".")
                                      .arg(name, carrier22, taken);
                break;
            case Several:
                expected << subject
                                + QString::fromUtf8("Datei \"%1\": die Interlis-Datei nennt keinen Ordner, und unter dem "
                                                    "Verzeichnis Fotos / Videos liegen 2 Dateien dieses Namens; "
                                                    "verknüpft ist die aus dem Ordner \"%2/Export_2019/Fotos\".")
                                      .arg(name, r.mediaRoot);
                break;
            case NamedMissing:
                expected << subject
                                + QString::fromUtf8("Datei \"%1\": der Ordner \"Fotos\" fehlt; verknüpft ist die "
                                                    "gleichnamige Datei \"%2\".")
                                      .arg(name, taken);
                break;
            case None:
                break;
            }
        }
        // H2 is written after H1.
        expected << QString::fromUtf8("Haltung \"H2\" (von \"S3\" bis \"S2\"): Datei \"film.mpg\": die Interlis-Datei "
                                      "nennt keinen Ordner, und unter dem Verzeichnis Fotos / Videos liegen 2 Dateien "
                                      "dieses Namens; verknüpft ist die aus dem Ordner \"%1/Export_2019\".")
                        .arg(r.mediaRoot);
        addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"),
                         {"tid", "UntersuchungRefRef", "distanz", "kanalschadencode"}, damages);
        addTransferLayer(r.set, QStringLiteral("KEK.Datei"),
                         {"tid", "klasse", "objekt", "bezeichnung", "relativpfad", "DatentraegerRefRef"}, files);
        ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));

        EXPECT_EQ(r.rows(QStringLiteral("AWZ_FILM"), {"vsakek_id", "pfad", "filename"}),
                  (QStringList{"f1 | Export_2021\\ | film.mpg", "f2 | Export_2019\\ | film.mpg"}));
        stored.sort();
        EXPECT_EQ(r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), {"vsakek_id", "fotodatei"}), stored);
        const QStringList& lines = r.ctx.validationLines;
        QStringList folderLines = linesWith(lines, "gleichnamige") + linesWith(lines, "nennt keinen Ordner");
        std::sort(folderLines.begin(), folderLines.end(),
                  [&](const QString& a, const QString& b) { return lines.indexOf(a) < lines.indexOf(b); });
        EXPECT_EQ(folderLines, expected) << u8(lines.join(u'\n'));
        EXPECT_TRUE(linesWith(lines, "nicht gefunden.").isEmpty()) << u8(lines.join(u'\n'));
    }
}

// A real export whose files lie directly in the media folder chosen, that folder named otherwise than
// the data carrier's "Pfad" (which names a folder of the machine that made the export): the media
// folder is the carrier's folder under another name, and a file right where the name puts it there
// (in the folder itself, or in the folder written in front of the name) is linked without a line. A
// file of the name found only in another folder below it is named with the carrier's folder it lacks.
TEST(InspectionImport, FilesInTheMediaFolderItselfNeedNoCarriersFolderOfTheirName)
{
    ReferenceRun r;
    for (const char* file : {"film.mpg", "001.jpg", "002.jpg", "Fotos/003.jpg", "alt/004.jpg"})
        r.dir.write(QStringLiteral("KEK Fotos 2022/") + QLatin1String(file), "x");
    r.mediaRoot = r.dir.file(QStringLiteral("KEK Fotos 2022"));
    const QString carrier = QStringLiteral("D:\\Kanalinspektion\\Export_2022\\");
    addTransferLayer(r.set, QStringLiteral("KEK.Datentraeger"), {"tid", "Pfad"}, {{"d22", carrier}});
    addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                     {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"}, {{"u1", "H1", "S1", "S2"}});
    addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"), {"tid", "UntersuchungRefRef", "distanz", "kanalschadencode"},
                     {{"k1", "u1", "1", "BAB"}, {"k2", "u1", "2", "BAB"}, {"k3", "u1", "3", "BAB"}, {"k4", "u1", "4", "BAB"}});
    addTransferLayer(r.set, QStringLiteral("KEK.Datei"),
                     {"tid", "klasse", "objekt", "bezeichnung", "relativpfad", "DatentraegerRefRef"},
                     {{"f0", "Untersuchung", "u1", "film.mpg", "", "d22"},
                      {"f1", "Kanalschaden", "k1", "001.jpg", "", "d22"},
                      {"f2", "Kanalschaden", "k2", "002.jpg", "", "d22"},
                      {"f3", "Kanalschaden", "k3", "Fotos\\003.jpg", "", "d22"},
                      {"f4", "Kanalschaden", "k4", "004.jpg", "", "d22"}});
    ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));
    EXPECT_EQ(r.rows(QStringLiteral("AWZ_FILM"), {"vsakek_id", "pfad", "filename"}), QStringList{"f0 |  | film.mpg"});
    EXPECT_EQ(r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), {"vsakek_id", "fotodatei"}),
              (QStringList{"k1 | 001.jpg", "k2 | 002.jpg", "k3 | Fotos\\003.jpg", "k4 | alt\\004.jpg"}));
    const QStringList& lines = r.ctx.validationLines;
    EXPECT_EQ(linesWith(lines, "Datenträgers"),
              QStringList{QString::fromUtf8("Schaden \"BAB\" Distanz 4 an Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei "
                                            "\"004.jpg\": der Ordner \"%1\" des Datenträgers fehlt; verknüpft ist die "
                                            "gleichnamige Datei \"alt\\004.jpg\".")
                              .arg(carrier)})
        << u8(lines.join(u'\n'));
    EXPECT_TRUE(linesWith(lines, "nicht gefunden").isEmpty()) << u8(lines.join(u'\n'));
}

// Two exports of one pipe merged into one transfer: the inspections' TIDs differ, their damages' TIDs
// repeat, and so do the objects their files name. Each damage is imported with its own inspection and
// links its own files (each export's in its folder, or without folders in the order of the transfer,
// two photos a damage); the repeated TIDs are named once each when a damage of them is imported.
// Both editions.
TEST(InspectionImport, RepeatedDamageTidsOfMergedExportsKeepTheirOwnFilesAndAreNamed)
{
    const struct {
        const char* name;
        QSet<int> ticked;
        bool folders; // each export's photos in a folder of its own, else no folders and two a damage
        QStringList stored;
        QStringList leftOut;
    } cases[] = {
        {"later export", {1}, true, {"K1 | u21 | 2021\\001.jpg", "K2 | u21 | 2021\\002.jpg"}, {}},
        {"earlier export", {0}, true, {"K1 | u19 | 2019\\001.jpg", "K2 | u19 | 2019\\002.jpg"}, {}},
        {"both",
         {0, 1},
         true,
         {"K1 | u19 | 2019\\001.jpg", "K1 | u21 | 2021\\001.jpg", "K2 | u19 | 2019\\002.jpg", "K2 | u21 | 2021\\002.jpg"},
         {}},
        {"later export, no folders",
         {1},
         false,
         {"K1 | u21 | k1_2021a.jpg", "K2 | u21 | k2_2021a.jpg"},
         {"Schaden \"BAB\" Distanz 1.5 an Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei \"k1_2021b.jpg\" nicht "
          "verknüpft, nur das erste Foto eines Schadens wird übernommen.",
          "Schaden \"BCA\" Distanz 2.5 an Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei \"k2_2021b.jpg\" nicht "
          "verknüpft, nur das erste Foto eines Schadens wird übernommen."}},
    };
    for (const bool extended : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(extended ? "extended edition, " : "standard edition, ") + c.name);
            ReferenceRun r;
            r.extendedEdition = extended;
            r.ticked = c.ticked;
            QList<QStringList> files;
            if (c.folders) {
                for (const char* file : {"2019/001.jpg", "2019/002.jpg", "2021/001.jpg", "2021/002.jpg"})
                    r.dir.write(QStringLiteral("media/") + QLatin1String(file), "x");
                r.mediaRoot = r.dir.file(QStringLiteral("media"));
                files = {{"D1", "Kanalschaden", "K1", "001.jpg", "2019\\"},
                         {"D2", "Kanalschaden", "K2", "002.jpg", "2019\\"},
                         {"D1", "Kanalschaden", "K1", "001.jpg", "2021\\"},
                         {"D2", "Kanalschaden", "K2", "002.jpg", "2021\\"}};
            } else {
                for (const char* year : {"2019", "2021"})
                    for (const char* damage : {"k1", "k2"})
                        for (const char* n : {"a", "b"})
                            files << QStringList{QStringLiteral("D%1%2").arg(QLatin1String(damage), QLatin1String(n)),
                                                 "Kanalschaden", QString::fromLatin1(damage).toUpper(),
                                                 QStringLiteral("%1_%2%3.jpg")
                                                     .arg(QLatin1String(damage), QLatin1String(year), QLatin1String(n)),
                                                 ""};
            }
            addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                             {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                             {{"u19", "H1", "S1", "S2"}, {"u21", "H1", "S1", "S2"}});
            addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"),
                             {"tid", "UntersuchungRefRef", "distanz", "kanalschadencode"},
                             {{"K1", "u19", "1", "BAB"},
                              {"K2", "u19", "2", "BCA"},
                              {"K1", "u21", "1.5", "BAB"},
                              {"K2", "u21", "2.5", "BCA"}});
            addTransferLayer(r.set, QStringLiteral("KEK.Datei"),
                             {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"}, files);
            ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));

            const QHash<QString, QString> inspections = r.inspectionTids();
            QStringList stored;
            for (const QString& row : r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"),
                                             {"vsakek_id", "insp_haltung_ref", "fotodatei"})) {
                QStringList v = row.split(QStringLiteral(" | "));
                v[1] = inspections.value(v[1]);
                stored << v.join(QStringLiteral(" | "));
            }
            stored.sort();
            EXPECT_EQ(stored, c.stored);
            const QStringList& lines = r.ctx.validationLines;
            EXPECT_EQ(linesWith(lines, "nicht verknüpft"), c.leftOut) << u8(lines.join(u'\n'));
            EXPECT_TRUE(linesWith(lines, "gleichnamige").isEmpty()) << u8(lines.join(u'\n'));
            EXPECT_TRUE(linesWith(lines, "nicht gefunden").isEmpty()) << u8(lines.join(u'\n'));
            const char* const repeated = "TID \"%1\" ist mehrfach vergeben (Kanalschäden der Untersuchungen \"H1\", "
                                         "\"H1\"): jeder Schaden wird mit seiner Untersuchung importiert; die Dateien "
                                         "dieser TID werden den Schäden nach ihrem Ordner zugeordnet, sonst nach ihrer "
                                         "Reihenfolge in der Interlis-Datei.";
            EXPECT_EQ(linesWith(lines, "ist mehrfach vergeben"),
                      (QStringList{QString::fromUtf8(repeated).arg(QStringLiteral("K1")),
                                   QString::fromUtf8(repeated).arg(QStringLiteral("K2"))}));
        }
    }
}

// Over many generated merges of exports of one pipe (2 or 3 exports; the inspections' TIDs differ,
// the damages' TIDs K1, K2, ... repeat; each damage with none, one or two photos, and each export's
// film and photos in its own folder, with the same names in every export): every imported damage
// links its own export's first photo, its second is named, no file is taken from another export, and
// each repeated TID of an imported damage is named once.
TEST(InspectionImport, EveryDamageOfMergedExportsLinksItsOwnFiles)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        ReferenceRun r;
        r.mediaRoot = r.dir.file(QStringLiteral("media"));
        const int exports = 2 + pick(2);
        QList<QStringList> inspections;
        QList<QStringList> damages;
        QList<QStringList> files;
        QSet<int> ticked;
        QStringList stored;             // "<damage> | <inspection> | <fotodatei>" of the ticked exports
        QStringList leftOut;            // the second photos of their damages
        QHash<QString, QSet<int>> exportsOf;   // the exports that give each damage TID
        for (int e = 1; e <= exports; ++e) {
            const QString folder = QStringLiteral("Export%1").arg(e);
            const QString tid = QStringLiteral("u%1").arg(e);
            inspections << QStringList{tid, "H1", "S1", "S2"};
            if (pick(3) != 0 || (e == exports && ticked.isEmpty()))
                ticked << e - 1;
            r.dir.write(QStringLiteral("media/%1/film.mpg").arg(folder), "x");
            files << QStringList{"F" + tid, "Untersuchung", tid, "film.mpg", folder + u'\\'};
            for (int k = 1; k <= 3; ++k) {
                if (pick(4) == 0)
                    continue;   // this export lacks the damage
                const QString damage = QStringLiteral("K%1").arg(k);
                exportsOf[damage] << e;
                damages << QStringList{damage, tid, QStringLiteral("%1.%2").arg(k).arg(e), "BAB"};
                const int photos = pick(3);
                for (int p = 1; p <= photos; ++p) {
                    const QString name = QStringLiteral("%1_%2.jpg").arg(damage).arg(p);
                    r.dir.write(QStringLiteral("media/%1/%2").arg(folder, name), "x");
                    files << QStringList{QStringLiteral("D%1").arg(files.size()), "Kanalschaden", damage, name,
                                         folder + u'\\'};
                }
                if (!ticked.contains(e - 1))
                    continue;
                stored << damage + " | " + tid + " | "
                              + (photos > 0 ? folder + QStringLiteral("\\%1_1.jpg").arg(damage) : QString());
                if (photos > 1)
                    leftOut << QStringLiteral("%1\\%2_2.jpg").arg(folder, damage);
            }
        }
        r.ticked = ticked;
        addTransferLayer(r.set, QStringLiteral("KEK.Untersuchung"),
                         {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"}, inspections);
        addTransferLayer(r.set, QStringLiteral("KEK.kanalschaden"),
                         {"tid", "UntersuchungRefRef", "distanz", "kanalschadencode"}, damages);
        addTransferLayer(r.set, QStringLiteral("KEK.Datei"), {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"},
                         files);
        ASSERT_TRUE(r.run()) << u8(r.ctx.validationLines.join(u'\n'));

        const QHash<QString, QString> inspectionOf = r.inspectionTids();
        QStringList written;
        for (const QString& row :
             r.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG"), {"vsakek_id", "insp_haltung_ref", "fotodatei"})) {
            QStringList v = row.split(QStringLiteral(" | "));
            v[1] = inspectionOf.value(v[1]);
            written << v.join(QStringLiteral(" | "));
        }
        written.sort();
        stored.sort();
        EXPECT_EQ(written, stored);
        const QStringList& lines = r.ctx.validationLines;
        QStringList named;
        for (const QString& line : linesWith(lines, "nicht verknüpft"))
            named << line.section(QStringLiteral("Datei \""), 1).section(u'"', 0, 0);
        named.sort();
        leftOut.sort();
        EXPECT_EQ(named, leftOut) << u8(lines.join(u'\n'));
        EXPECT_TRUE(linesWith(lines, "gleichnamige").isEmpty()) << u8(lines.join(u'\n'));
        EXPECT_TRUE(linesWith(lines, "nicht gefunden").isEmpty()) << u8(lines.join(u'\n'));
        QStringList repeated;
        for (int k = 1; k <= 3; ++k) {
            const QSet<int>& in = exportsOf.value(QStringLiteral("K%1").arg(k));
            bool imported = false;
            for (const int e : in)
                imported = imported || ticked.contains(e - 1);
            if (in.size() > 1 && imported)
                repeated << QStringLiteral("TID \"K%1\" ist mehrfach vergeben").arg(k);
        }
        QStringList said;
        for (const QString& line : linesWith(lines, "ist mehrfach vergeben"))
            said << line.section(QStringLiteral(" ("), 0, 0);
        said.sort();   // (in the order of the first damage of each)
        EXPECT_EQ(said, repeated) << u8(lines.join(u'\n'));
    }
}
