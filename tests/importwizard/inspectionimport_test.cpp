// The whole import run on a real target geodatabase built by the demo builder: order, films, pipe
// inspections with their links, node inspections, the value mapping read from and written to the
// program's ".ini", and the summary.

#include "tests/importwizard/transferlayers.h"
#include "importwizard/engine/inspectionimport.h"

#include "importwizard/engine/importrows.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/engine/mediasearch.h"
#include "tests/importwizard/scriptedquestions.h"
#include "tests/support/endtoendscene.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <QProcess>
#include <gtest/gtest.h>

using testtext::u8;

namespace {

struct SilentUser : ImportUserInteraction {
    void showMessage(const QString& text) override { messages << text; }
    QStringList messages;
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

    ReferenceRun() { geoData_initGeoSet(set); }
    ~ReferenceRun() { geoData_clearGeoSet(set); }

    bool run()
    {
        gdbPath = dir.file(QStringLiteral("target.gdb"));
        const gdb::Status built = demodata_createTarget(gdbPath, DemoTargetVariant::A);
        EXPECT_TRUE(built.ok()) << u8(built.message);
        prepareRunContext(ctx, gdbPath, set, dir.write(QStringLiteral("t.xtf"), "<TRANSFER/>"));
        const int inspections = set.aLayers[size_t(geoData_getLayerIndex(set, QStringLiteral("KEK.Untersuchung"), true))].elementCount;
        for (int i = 0; i < inspections; ++i)
            ctx.selectedInspections << i;
        ScriptedImportQuestions questions;
        ValueMapping mapping(dir.file(QStringLiteral("inspex.ini")), questions,
                             [](const QString&, const QString&) { return std::optional<TStringList>(); });
        NeverAsked dialog;
        InspectionImportOptions options;
        options.searchFiles = false;
        options.dialog = &dialog;
        SilentUser user;
        bool ok = false;
        {
            InspectionImport import(ctx, user, mapping, options);
            ok = import.run();
        }
        const QStringList lines = ctx.validationLines;
        ctx = ImportContext();   // closes the workspace before GDAL reads it
        ctx.validationLines = lines;
        return ok;
    }

    // The rows GDAL reads from a table: the values of one column, sorted.
    QStringList column(const QString& table, const QString& name) const
    {
        QStringList values;
        for (const e2e::DumpRow& row : e2e::readWithGdal(gdbPath, {table}).value(table).rows)
            values << row.get(name);
        values.sort();
        return values;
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
    EXPECT_EQ(lines.mid(start + 1, 6),
              (QStringList{
                  QString::fromUtf8("TID \"t0\" ist mehrfach vergeben (Untersuchungen \"H1\", \"H1b\"): Schäden und "
                                    "Filme gehören zur ersten, die weiteren werden nicht importiert."),
                  QStringLiteral("Kanalschaden TID \"k2\": Untersuchung \"t9\" nicht gefunden, nicht importiert."),
                  QStringLiteral("Kanalschaden TID \"k3\": Untersuchung \"\" nicht gefunden, nicht importiert."),
                  QStringLiteral("Normschachtschaden TID \"n0\": Untersuchung \"t8\" nicht gefunden, nicht importiert."),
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
    const QStringList lines = r.ctx.validationLines.filter(QString::fromUtf8("Kanalsch"));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], QStringLiteral("Kanalschaden TID \"k0\": Untersuchung \"gone\" nicht gefunden, nicht importiert."));
    EXPECT_EQ(lines[9], QStringLiteral("Kanalschaden TID \"k9\": Untersuchung \"gone\" nicht gefunden, nicht importiert."));
    EXPECT_EQ(lines[10], QString::fromUtf8("15 weitere Kanalschäden verweisen auf eine fehlende Untersuchung."));
}
