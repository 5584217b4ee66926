// The pipe part of an inspection (film, inspection row, assignment to GIS pipes, links) written by a
// run on a real target geodatabase built by the demo builder.

#include "tests/importwizard/transferlayers.h"
#include "importwizard/engine/pipeinspection.h"

#include "foundation/debugmessages.h"
#include "importwizard/engine/mediasearch.h"
#include "tests/support/endtoendscene.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using testtext::u8;

namespace {

// Passes over every message from the run without showing or storing it, so no test run waits on a
// user.
struct NoUser : ImportUserInteraction {
    void showMessage(const QString&) override {}
};

// Stands in for the assignment dialog. Each question is kept in order, and each is answered from
// the front of a queue the test fills. Once the queue is empty, every further question gets a
// default-constructed answer, the same value the fallback test uses as its skip.
struct ScriptedDialog : PipeAssignmentDialog {
    QList<PipeAssignmentAnswer> answers;
    QList<PipeAssignmentQuestion> questions;
    PipeAssignmentAnswer askPipeAssignment(const PipeAssignmentQuestion& q) override
    {
        // The question is recorded before it is answered, so questions answered by default still
        // count in the tests' size checks.
        questions << q;
        return answers.isEmpty() ? PipeAssignmentAnswer() : answers.takeFirst();
    }
};

// Sends each pipe inspection the run writes through importPipeInspection, using this object's
// settings, and keeps the result. Node inspections are left out.
class PipeRun : public ImportRun {
public:
    // The settings only hold the addresses of the matcher and dialog members, so they stay valid
    // while the run lives. File search is off unless a test turns it on and also sets a media
    // search.
    PipeRun(ImportContext& ctx, ImportUserInteraction& user) : ImportRun(ctx, user)
    {
        settings.matcher = &matcher;
        settings.dialog = &dialog;
        settings.searchFiles = false;
    }
    PipeMatcher matcher;
    ScriptedDialog dialog;
    PipeInspectionSettings settings;
    // Holds one entry per writePipeInspection call, in call order. An entry is added even when the
    // import reports failure, so results[i] belongs to the i-th selected inspection.
    QList<PipeInspectionResult> results;

protected:
    bool writePipeInspection(int index) override
    {
        PipeInspectionResult result;
        const bool ok = importPipeInspection(*this, m_ctx, settings, index, result);
        // The result is appended before ok is returned, whatever ok is, so the indexes stay in
        // step with the inspections.
        results << result;
        return ok;
    }
    // Returning true lets the run go on past node inspections, which these tests do not check.
    bool writeNodeInspection(int) override { return true; }
};

// Gives the column order of the inspection rows the tests pass in. For example, {"t0", "o0", "H1",
// "S1", "S2", "Meier", ""} is tid t0, obj_id o0, bezeichnung H1, from S1, to S2, operateur Meier
// and an empty ausfuehrender.
const QStringList kInspectionColumns = {"tid", "obj_id", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung",
                                        "operateur", "ausfuehrender"};
// Gives the column order of file rows. In the tests, objekt holds either the tid or the obj_id of
// the inspection the file belongs to.
const QStringList kFileColumns = {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"};

// Builds a fresh target geodatabase of the chosen demo variant and a transfer set with inspection,
// damage and, when given, file layers. It then prepares the import context and selects every
// inspection, so a test only needs to start a run.
struct Fixture {
    TestDir dir;
    QString gdbPath;
    TGeoSet set;
    ImportContext ctx;

    Fixture(DemoTargetVariant variant, const QList<QStringList>& inspections, const QList<QStringList>& files,
            const QStringList& inspectionColumns = kInspectionColumns)
    {
        gdbPath = dir.file(QStringLiteral("target.gdb"));
        // This is EXPECT rather than ASSERT, so a failed build is reported with the builder's
        // message while construction goes on.
        const gdb::Status built = demodata_createTarget(gdbPath, variant);
        EXPECT_TRUE(built.ok()) << u8(built.message);
        geoData_initGeoSet(set);
        addTransferLayer(set, QStringLiteral("KEK.Untersuchung"), inspectionColumns, inspections);
        // Each inspection gets one damage row whose UntersuchungRefRef is the inspection's first
        // value. Every column list used here starts with tid, so that value is the tid.
        QList<QStringList> damages;
        for (const QStringList& i : inspections)
            damages << QStringList{i[0]};
        addTransferLayer(set, QStringLiteral("KEK.kanalschaden"), {QStringLiteral("UntersuchungRefRef")}, damages);
        // When no files are passed, the KEK.Datei layer is left out altogether instead of being
        // added empty.
        if (!files.isEmpty())
            addTransferLayer(set, QStringLiteral("KEK.Datei"), kFileColumns, files);
        // The transfer file on disk only needs to exist: it holds a bare "<TRANSFER/>", and the
        // layers come from the set.
        prepareRunContext(ctx, gdbPath, set, dir.write(QStringLiteral("t.xtf"), "<TRANSFER/>"));
        // Indexes 0 to n-1 are selected, so every inspection is imported, in the order the test
        // lists them.
        for (int i = 0; i < inspections.size(); ++i)
            ctx.selectedInspections << i;
    }

    // The given columns of every row of the table, in row order.
    QList<QStringList> rows(const QString& table, const QStringList& columns) const
    {
        // Each value starts as an empty string and is filled by ARC_GetFieldValue, so a column
        // that gives nothing shows as "". The rows come in the order the table's search cursor
        // returns them.
        QList<QStringList> out;
        gdb::Cursor cursor = ctx.workspace.openTable(table).search();
        while (gdb::Row row = cursor.next()) {
            QStringList values;
            for (const QString& c : columns) {
                QString v;
                ARC_GetFieldValue(row, c, v);
                values << v;
            }
            out << values;
        }
        return out;
    }
};

// The table the inspection rows are written to.
const QString kInspections = QStringLiteral("awz_inspektion_haltung");
// The link table, with one row for each pairing of an inspection with a pipe.
const QString kLinks = QStringLiteral("AWZR_INSPEKTION_HALTUNG");

} // namespace

// The f1 row also points at t0 but finds no film, because only the first file of an inspection
// counts. f2 finds t1 through its obj_id o1. f3 has another class and gives no film. The class is
// compared without regard to case, because f0 uses "Untersuchung" and f2 uses "untersuchung". t1
// has no operateur, so its untersucher comes from ausfuehrender.
TEST(PipeInspection, FilmByTidOrObjIdFirstElementOnlyAndFilmReference)
{
    const QList<QStringList> inspections = {{"t0", "o0", "H1", "S1", "S2", "Meier", ""},
                                            {"t1", "o1", "H2", "S3", "S2", "", "Ausf AG"},
                                            {"t2", "o2", "HX", "Q1", "Q2", "", ""}};
    const QList<QStringList> files = {{"f0", "Untersuchung", "t0", "first.mp4", "videos\\"},
                                      {"f1", "untersuchung", "t0", "second.mp4", ""},
                                      {"f2", "untersuchung", "o1", "byobj.mp4", ""},
                                      {"f3", "Kanalschaden", "t2", "other.jpg", ""}};
    // The two demo variants differ in how an inspection points at its film, so both are checked.
    for (const DemoTargetVariant variant : {DemoTargetVariant::A, DemoTargetVariant::B}) {
        SCOPED_TRACE(u8(demodata_targetVariantName(variant)));
        Fixture f(variant, inspections, files);
        NoUser user;
        PipeRun run(f.ctx, user);
        ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
        // Variant A points at a film by its global id. Variant B points at it by its object id
        // written as a number. Without a film, A leaves film_ref empty and B writes "-1".
        const bool current = variant == DemoTargetVariant::A;
        EXPECT_EQ(f.rows(QStringLiteral("AWZ_FILM"), {"vsakek_id", "filename", "pfad", "U_Objekt"}),
                  (QList<QStringList>{{"f0", "first.mp4", "videos\\", "t0"}, {"f2", "byobj.mp4", "", "o1"}}));
        ASSERT_EQ(run.results.size(), 3);
        const auto ref = [&](int i) {
            const PipeInspectionResult& r = run.results[i];
            return current ? r.filmGlobalId : QString::number(r.filmOid);
        };
        // Guards against ref(0) being empty, which would let an empty film_ref pass unnoticed.
        EXPECT_FALSE(run.results[0].filmGlobalId.isEmpty());
        EXPECT_EQ(f.rows(kInspections, {"vsakek_id", "film_ref", "untersucher"}),
                  (QList<QStringList>{{"t0", ref(0), "Meier"},
                                      {"t1", ref(1), "Ausf AG"},
                                      {"t2", current ? QString() : QStringLiteral("-1"), ""}}));
    }
}

// t0 (HK, S1 to S4) matches a chain and gets one link per pipe, three in all. t1 (H1, S2 to S1)
// matches H1 against its direction, so INSP_RICHTUNG is 2 and one "Gegenseite" line is reported.
// That makes four links. Both found a pipe, so the dialog is never asked.
TEST(PipeInspection, ChainGivesOneLinkPerPipeAndOppositeDirectionIsReported)
{
    Fixture f(DemoTargetVariant::A,
              {{"t0", "", "HK", "S1", "S4", "", ""}, {"t1", "", "H1", "S2", "S1", "", ""}}, {});
    NoUser user;
    PipeRun run(f.ctx, user);
    ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
    ASSERT_EQ(run.results.size(), 2);
    const QString chainInspection = run.results[0].inspectionGlobalId;
    const QString otherInspection = run.results[1].inspectionGlobalId;
    EXPECT_EQ(f.rows(kLinks, {"INSPEKTION_REF", "HALTUNG_REF"}),
              (QList<QStringList>{{chainInspection, "{A1000000-0000-4000-8000-000000000004}"},
                                  {chainInspection, "{A1000000-0000-4000-8000-000000000005}"},
                                  {chainInspection, "{A1000000-0000-4000-8000-000000000006}"},
                                  {otherInspection, "{A1000000-0000-4000-8000-000000000001}"}}));
    EXPECT_EQ(f.rows(kInspections, {"haltung", "INSP_RICHTUNG"}),
              (QList<QStringList>{{"HK", "1"}, {"H1", "2"}}));
    EXPECT_EQ(f.ctx.validationLines.count(QStringLiteral("Untersuchung \"H1\" erfolgt von Gegenseite.")), 1);
    EXPECT_EQ(f.ctx.counters.links, 4);
    EXPECT_TRUE(run.dialog.questions.isEmpty());
}

TEST(PipeInspection, DialogFallbackAcceptSkipAndDoNotShowAgain)
{
    Fixture f(DemoTargetVariant::A,
              {{"t0", "", "W", "Q1", "Q2", "", ""},     // no pipe at either manhole: no dialog
               {"t1", "", "X", "S1", "S9", "", ""},     // accepted: the chosen names find pipe H2
               {"t2", "", "Y", "S10", "Q9", "", ""},         // one pipe at the from-manhole; skipped
               {"t3", "", "V", "S1", "Q9", "", ""},     // accepted names find nothing; do not show again
               {"t4", "", "Z", "S1", "Q9", "", ""}},    // dialog switched off
              {});
    NoUser user;
    PipeRun run(f.ctx, user);
    // The queue below is used in order: accept for t1, skip for t2 and acceptNothing for t3. t0
    // and t4 never ask a question.
    PipeAssignmentAnswer accept;
    accept.accepted = true;
    accept.newHaltungBez = QStringLiteral("H2");
    accept.newVonBauwerkBez = QStringLiteral("S3");
    accept.newBisBauwerkBez = QStringLiteral("S2");
    accept.newReverseMode = 1;
    PipeAssignmentAnswer skip;
    // Left default-constructed, so it counts as a refusal: t2 keeps its own names and gets no
    // link.
    PipeAssignmentAnswer acceptNothing;
    acceptNothing.accepted = true;
    // dontShowAgain turns interactive assignment off for the rest of the run, which is why t4 is
    // reported without being asked.
    acceptNothing.dontShowAgain = true;
    acceptNothing.newHaltungBez = QStringLiteral("N");
    acceptNothing.newVonBauwerkBez = QStringLiteral("Q1");
    acceptNothing.newBisBauwerkBez = QStringLiteral("Q2");
    acceptNothing.newReverseMode = 2;
    run.dialog.answers = {accept, skip, acceptNothing};
    ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));

    // These are the three expected questions, in order. found is the manhole the lookup did find,
    // which here is the from-manhole of each question.
    const struct {
        const char* from;
        const char* to;
        const char* name;
        const char* found;
    } asked[] = {{"S1", "S9", "X", "S1"}, {"S10", "Q9", "Y", "S10"}, {"S1", "Q9", "V", "S1"}};
    ASSERT_EQ(run.dialog.questions.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const PipeAssignmentQuestion& q = run.dialog.questions[i];
        EXPECT_EQ(q.oldVonBauwerkBez, QString::fromLatin1(asked[i].from)) << i;
        EXPECT_EQ(q.oldBisBauwerkBez, QString::fromLatin1(asked[i].to)) << i;
        EXPECT_EQ(q.oldHaltungBez, QString::fromLatin1(asked[i].name)) << i;
        EXPECT_EQ(q.foundBauwerkBez, QString::fromLatin1(asked[i].found)) << i;
    }
    // The acceptNothing answer switched this off for the rest of the run.
    EXPECT_FALSE(f.ctx.interactiveAssignment);

    // The names of an accepted answer are written even when they find no pipe, as the N, Q1, Q2
    // row shows. INSP_RICHTUNG is only filled where a pipe was linked, so acceptNothing's reverse
    // mode 2 leaves it empty.
    EXPECT_EQ(f.rows(kInspections, {"haltung", "vonschachtnr", "bisschachtnr", "INSP_RICHTUNG"}),
              (QList<QStringList>{{"W", "Q1", "Q2", ""},
                                  {"H2", "S3", "S2", "1"},
                                  {"Y", "S10", "Q9", ""},
                                  {"N", "Q1", "Q2", ""},
                                  {"Z", "S1", "Q9", ""}}));
    // Only t1, accepted with names that find H2, produces a link.
    EXPECT_EQ(f.rows(kLinks, {"INSPEKTION_REF", "HALTUNG_REF"}),
              (QList<QStringList>{{run.results[1].inspectionGlobalId, "{A1000000-0000-4000-8000-000000000002}"}}));
    const auto notAssignable = [](const char* from, const char* to, const char* name) {
        return QStringLiteral("Untersuchung nicht zuweisbar anhand VonSchacht \"%1\", Bisschacht \"%2\", "
                              "Haltungsbez. \"%3\".")
            .arg(QString::fromLatin1(from), QString::fromLatin1(to), QString::fromLatin1(name));
    };
    QStringList lines;
    for (const QString& line : f.ctx.validationLines)
        if (line.startsWith(QStringLiteral("Untersuchung nicht zuweisbar")))
            lines << line;
    // Each unassigned inspection is reported once, with the names it had when it was looked up.
    // That gives four lines, counted as four not assigned.
    EXPECT_EQ(lines, (QStringList{notAssignable("Q1", "Q2", "W"), notAssignable("S10", "Q9", "Y"),
                                  notAssignable("S1", "Q9", "V"), notAssignable("S1", "Q9", "Z")}));
    EXPECT_EQ(f.ctx.counters.pipeInspectionsNotAssigned, 4);
}

TEST(PipeInspection, APipePickedOnTheMapIsTheOneLinked)
{
    // H1 (object id 1) and H1b (object id 3) both run from S1 to S2. The user picks H1b on the map:
    // the link goes to H1b, the row picked. Names typed by hand (no picked row) are looked up: of the
    // pipes between the two manholes, the one carrying the typed name, H1b as well.
    Fixture f(DemoTargetVariant::A,
              {{"t0", "", "X", "S1", "S9", "", ""}, {"t1", "", "Y", "S1", "S9", "", ""}}, {});
    NoUser user;
    PipeRun run(f.ctx, user);
    PipeAssignmentAnswer picked;
    picked.accepted = true;
    picked.newVonBauwerkBez = QStringLiteral("S1");
    picked.newBisBauwerkBez = QStringLiteral("S2");
    picked.newHaltungBez = QStringLiteral("H1b");
    picked.newReverseMode = 1;
    picked.newPipeOid = 3;
    // The same names as picked, but with no picked row. The lookup then has to choose by name
    // among the pipes between S1 and S2.
    PipeAssignmentAnswer typed = picked;
    typed.newPipeOid = -1;
    run.dialog.answers = {picked, typed};
    ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
    ASSERT_EQ(run.results.size(), 2);
    EXPECT_EQ(run.results[0].pipeOids, TIntArray{3});
    const QString gdbPath = f.gdbPath;
    const QString first = run.results[0].inspectionGlobalId;
    const QString second = run.results[1].inspectionGlobalId;
    // Replacing the context drops its open workspace, so GDAL reads a closed geodatabase. gdbPath
    // and the global ids are copied first because they are needed after the reset.
    f.ctx = ImportContext();   // closes the workspace before GDAL reads it
    QStringList links;
    for (const e2e::DumpRow& row : e2e::readWithGdal(gdbPath, {kLinks}).value(kLinks).rows)
        links << row.get(QStringLiteral("INSPEKTION_REF")) + u' ' + row.get(QStringLiteral("HALTUNG_REF"));
    // Both lists are sorted because the tests do not fix the order in which GDAL returns the rows.
    links.sort();
    QStringList expected = {first + QStringLiteral(" {A1000000-0000-4000-8000-000000000003}"),
                            second + QStringLiteral(" {A1000000-0000-4000-8000-000000000003}")};
    expected.sort();
    EXPECT_EQ(links, expected);
}

TEST(PipeInspection, FilmPathFromMediaSearch)
{
    TestDir media;
    media.write(QStringLiteral("root/a.mp4"), "v");
    media.write(QStringLiteral("root/sub/b.mp4"), "v");
    media.write(QStringLiteral("elsewhere/c.mp4"), "v");
    // Six folders down, and on another disk reached through a link (Videos -> /mnt/nas/videos).
    media.write(QStringLiteral("root/1/2/3/4/5/6/deep.mp4"), "v");
    media.write(QStringLiteral("nas/videos/nas.mp4"), "v");
    // The NAS case depends on this link. If the platform cannot create it, the test stops here
    // instead of failing further on.
    ASSERT_TRUE(QFile::link(media.file(QStringLiteral("nas/videos")), media.file(QStringLiteral("root/Videos"))));
    const QString root = media.file(QStringLiteral("root"));
    const QString outside = media.file(QStringLiteral("elsewhere/c.mp4"));
    // Paths go into the database "\\"-separated, found or not.
    const auto backslashed = [](QString path) { return path.replace(u'/', u'\\'); };
    // name and folder are what the transfer file says. storedName and storedFolder are what
    // AWZ_FILM should hold. A found file is stored relative to the media root, or with the full
    // path when absolute is set or when the file lies outside the root. A file that is not found
    // keeps its given folder, with "/" turned into "\\".
    const struct {
        bool absolute;
        QString name;
        QString folder;
        QString storedName;
        QString storedFolder;
        bool found;
    } cases[] = {
        {false, "a.mp4", "x\\", "a.mp4", "", true},
        {false, "b.mp4", "", "b.mp4", "sub\\", true},
        {false, outside, "", "c.mp4", backslashed(media.file(QStringLiteral("elsewhere/"))), true},
        {true, "a.mp4", "", "a.mp4", backslashed(root + QStringLiteral("/")), true},
        {false, "deep.mp4", "", "deep.mp4", "1\\2\\3\\4\\5\\6\\", true},
        {false, "NAS.MP4", "", "nas.mp4", "Videos\\", true},
        {false, "missing.mp4", "fehlt\\", "missing.mp4", "fehlt\\", false},
        {false, "missing.mp4", "fehlt/unter/", "missing.mp4", "fehlt\\unter\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.name) + (c.absolute ? " absolute" : ""));
        // Each case gets a new geodatabase, so AWZ_FILM holds only this case's single film row.
        Fixture f(DemoTargetVariant::A, {{"t0", "", "H1", "S1", "S2", "", ""}},
                  {{"f0", "untersuchung", "t0", c.name, c.folder}});
        NoUser user;
        PipeRun run(f.ctx, user);
        MediaSearch search;
        run.settings.media = &search;
        run.settings.searchFiles = true;
        // The search starts at root. Its subfolders, including the linked Videos folder, are where
        // the relative cases are found.
        run.settings.mediaRoot = root;
        run.settings.absolutePaths = c.absolute;
        ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
        EXPECT_EQ(f.rows(QStringLiteral("AWZ_FILM"), {"filename", "pfad"}),
                  (QList<QStringList>{{c.storedName, c.storedFolder}}));
        // The message quotes the folder exactly as given in the transfer. Only the cases whose
        // file is not found expect it.
        const QString line = QStringLiteral("Haltung \"H1\" (von \"S1\" bis \"S2\"): Datei \"%1\\missing.mp4\" "
                                            "nicht gefunden.")
                                 .arg(c.folder);
        EXPECT_EQ(f.ctx.validationLines.contains(line), !c.found);
    }
}

TEST(PipeInspection, InspectorNameIsRepairedOnlyWhenItWasUtf8ReadAsAnsi)
{
    // Text that was already right, whether plain or correctly decoded, comes back unchanged, and
    // an empty string stays empty. Only the case built by reading UTF-8 bytes through Latin-1 is
    // changed, into the correctly decoded text.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("Meier"), QStringLiteral("Meier")},
        {QString::fromUtf8("M\xc3\xbcller"), QString::fromUtf8("M\xc3\xbcller")},
        {QString::fromLatin1("M\xc3\xbcller"), QString::fromUtf8("M\xc3\xbcller")},
        {QString::fromUtf8("\xc3\x84rger \xc3\x9f"), QString::fromUtf8("\xc3\x84rger \xc3\x9f")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pipeInspection_repairUtf8(c.in), c.out) << u8(c.in);
}

TEST(PipeInspection, InspectionRowColumns)
{
    const QStringList columns = {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung", "status",
                                 "Inspizierte_Laenge", "zeitpunkt", "witterung", "Erfassungsart", "art", "Fahrzeug",
                                 "Kosten", "Letzte_Aenderung", "Anmerkung"};
    Fixture f(DemoTargetVariant::B,
              {{"t0", "Haltung lang 1", "S1", "S2", "fertig", "12.5", "20240115", "nass", "robot", "normal", "TV 3",
                "120", "2024-02-01", "Notiz"}},
              {}, columns);
    NoUser user;
    PipeRun run(f.ctx, user);
    QStringList asked;
    // The lookup returns the count of questions asked so far. The four coded columns therefore get
    // "1" to "4" in the order they are looked up, which the expected row below checks.
    run.settings.lookup = [&](const QString& table, const QString& column, const QString& value) {
        asked << table + u'.' + column + u'=' + value;
        return QString::number(asked.size());
    };
    ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
    EXPECT_EQ(asked, (QStringList{"awz_inspektion_haltung.status=fertig", "awz_inspektion_haltung.wetter=nass",
                                  "awz_inspektion_haltung.insp_verfahren=robot",
                                  "awz_inspektion_haltung.insp_art=normal"}));
    // The name "Haltung lang 1" is shortened to its first 10 characters in haltung and kept whole
    // in U_Bezeichnung. Both date forms, "20240115" and "2024-02-01", end up as day.month.year.
    // With no film in variant B, film_ref is "-1".
    EXPECT_EQ(f.rows(kInspections, {"haltung", "vonschachtnr", "vsakek_id", "status", "insp_laenge", "insp_datum",
                                    "wetter", "insp_verfahren", "insp_art", "Fahrzeug", "Kosten",
                                    "kv_last_edited_date", "U_Bezeichnung", "U_Anmerkung", "film_ref",
                                    "USER_CREATED", "DATE_CREATED"}),
              (QList<QStringList>{{"Haltung la", "S1", "t0", "1", "12.5", "15.01.2024", "2", "3", "4", "TV 3", "120",
                                   "01.02.2024", "Haltung lang 1", "Notiz", "-1", "tester", "20240307"}}));
    ASSERT_EQ(run.results.size(), 1);
    EXPECT_EQ(run.results[0].inspectedLength, 12.5);
    EXPECT_TRUE(run.results[0].assigned);
}

// ---- extended edition -------------------------------------------------------------------------------

namespace {

// Detaildaten sits at index 4, Ergebnis at 5 and zeitpunkt at 6. checkPipeConditions fills rows in
// this order and leaves Detaildaten empty.
const QStringList kVortaColumns = {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung", "Detaildaten",
                                   "Ergebnis", "zeitpunkt"};
// Each of these constants is the global id of one demo pipe as the tests use it. kChain4 to
// kChain6 are the three pipes that the chain inspection HK links.
const QString kPipes = QStringLiteral("AWK_HALTUNG");
const QString kPipeH1 = QStringLiteral("{A1000000-0000-4000-8000-000000000001}");
const QString kPipeH2 = QStringLiteral("{A1000000-0000-4000-8000-000000000002}");
const QString kChain4 = QStringLiteral("{A1000000-0000-4000-8000-000000000004}");
const QString kChain5 = QStringLiteral("{A1000000-0000-4000-8000-000000000005}");
const QString kChain6 = QStringLiteral("{A1000000-0000-4000-8000-000000000006}");

// Gives pipe H2 a structural condition and a rehabilitation need before the run.
void presetPipeH2(const Fixture& f, const QString& condition, const QString& need)
{
    // Finds H2 by its global id and writes both fields back, so a case can show which of the two
    // the run replaces and which it keeps. If an ASSERT fails, only this helper returns, and the
    // caller goes on.
    const gdb::Table pipes = f.ctx.workspace.openTable(kPipes);
    gdb::Cursor cursor = pipes.search(gdb::QueryFilter::equals(QStringLiteral("globalid"), kPipeH2));
    gdb::Row row = cursor.next();
    ASSERT_FALSE(row.isNull());
    ASSERT_TRUE(ARC_SetFieldValue(row, QStringLiteral("baulicherzustand"), condition).ok());
    ASSERT_TRUE(ARC_SetFieldValue(row, QStringLiteral("vsa_sanierungsbedarf"), need).ok());
    ASSERT_TRUE(row.store().ok());
}

// The pipes with a structural condition or a rehabilitation need: globalid, condition, need.
QList<QStringList> pipesWithCondition(const Fixture& f)
{
    // Rows where both fields are empty are dropped. The result keeps the table's row order and is
    // compared whole against a case's expected list.
    QList<QStringList> out;
    for (const QStringList& row : f.rows(kPipes, {"globalid", "baulicherzustand", "vsa_sanierungsbedarf"}))
        if (!row[1].isEmpty() || !row[2].isEmpty())
            out << row;
    return out;
}

int pipeStores(const TraceRecorder& trace)
{
    // Each "Haltung aktualisiert" line from the Inspex module counts as one pipe write. The bool
    // adds 1 or 0.
    int count = 0;
    for (const TraceRecorder::Message& m : trace.messages)
        count += m.module == QStringLiteral("Inspex") && m.text.startsWith(QStringLiteral("  Haltung aktualisiert: oid="));
    return count;
}

// One inspection row for the condition cases. name becomes bezeichnung, result becomes Ergebnis
// and time becomes zeitpunkt.
struct Inspection {
    const char* name;
    const char* from;
    const char* to;
    const char* result;
    const char* time;
};

struct PipeConditionCase {
    const char* what;
    QList<Inspection> inspections;
    QList<QStringList> pipes;  // pipes with a condition or need after the run (H2 starts with 104/101)
    // The expected number of pipe writes in the run. Each replaced newest result counts as one,
    // even when a later one overwrites it.
    int stores;
};

void checkPipeConditions(const PipeConditionCase& c)
{
    SCOPED_TRACE(c.what);
    QList<QStringList> inspections;
    // The tids come out as t0, t1 and so on, from the count of rows built so far.
    for (const Inspection& i : c.inspections)
        inspections << QStringList{QStringLiteral("t%1").arg(inspections.size()), i.name, i.from, i.to, "", i.result,
                                   i.time};
    Fixture f(DemoTargetVariant::A, inspections, {}, kVortaColumns);
    // The preset must come before the run, so that a case that writes nothing still shows 104/101
    // on H2.
    presetPipeH2(f, QStringLiteral("104"), QStringLiteral("101"));
    const qsizetype pipeCount = f.rows(kPipes, {"globalid"}).size();
    // This is set on the context before the run is created and started, so the pipe results are
    // applied.
    f.ctx.extendedEdition = true;
    NoUser user;
    PipeRun run(f.ctx, user);
    // The recorder is set up before run(), and pipeStores reads what it gathered from that run.
    TraceRecorder trace;
    ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
    EXPECT_EQ(pipesWithCondition(f), c.pipes);
    EXPECT_EQ(pipeStores(trace), c.stores);
    // Updating a pipe creates no row.
    EXPECT_EQ(f.ctx.counters.pipeInspections, inspections.size());
    EXPECT_EQ(f.rows(kPipes, {"globalid"}).size(), pipeCount);
}

struct DeveloperMode {
    explicit DeveloperMode(bool on) { debugMessage_setDeveloperMode(on); }
    ~DeveloperMode() { debugMessage_setDeveloperMode(false); }
};

} // namespace

TEST(PipeInspectionExtendedEdition, ResultEntriesAndTheirCodes)
{
    // Keys are matched without regard to case, the value is lowercased, and the first entry for a
    // key wins. For example, "bauzst=z1;bauzst=z4;sanbed=mittelfristig;sanbed=keiner" gives 101
    // and 103, taken from z1 and mittelfristig. A space after "=", or one before the next ";",
    // leaves a value with no code. A space at the very end of the text still gives a code, as
    // "x;bauzst=z0 " gives 100.
    const struct {
        const char* result;
        const char* condition;
        const char* need;
    } cases[] = {
        {"bauzst=z3;sanbed=kurzfristig", "103", "102"},
        {"sanbed=keiner", "", "105"},
        {"bauzst=z9", "", ""},
        {"bauzst= z2", "", ""},
        {"BauZst=Z2;SANBED=Dringend", "102", "101"},
        {"x;bauzst=z0 ", "100", ""},
        {"bauzst=z1;bauzst=z4;sanbed=mittelfristig;sanbed=keiner", "101", "103"},
        {"sanbed=langfristig;bauzst=z4", "104", "104"},
        {"bauzst=z2 ;", "", ""},
        {"nichts", "", ""},
    };
    for (const auto& c : cases) {
        const QString result = QString::fromLatin1(c.result);
        EXPECT_EQ(pipeInspection_conditionCode(pipeInspection_resultEntry(result, QStringLiteral("bauzst"))),
                  QString::fromLatin1(c.condition))
            << c.result;
        EXPECT_EQ(pipeInspection_rehabilitationCode(pipeInspection_resultEntry(result, QStringLiteral("sanbed"))),
                  QString::fromLatin1(c.need))
            << c.result;
    }
    // A space between the key and "=" means the key does not match at all, so nothing is returned.
    EXPECT_EQ(pipeInspection_resultEntry(QStringLiteral("a=1;Bauzst = Z2 ;b"), QStringLiteral("bauzst")), QString());
    // The value keeps its trailing space up to the ";" and is lowercased, giving "z2x ".
    EXPECT_EQ(pipeInspection_resultEntry(QStringLiteral("Bauzst=Z2x ; b"), QStringLiteral("bauzst")),
              QStringLiteral("z2x "));
}

TEST(PipeInspectionExtendedEdition, DetailDataOnlyFromALeadingVortaEntry)
{
    // Only t0 starts with "vorta=" written exactly so. Text in front of it, capitals or an empty
    // value give no detail data. t5 carries the only result entries and the only time.
    const QList<QStringList> inspections = {{"t0", "H2", "S3", "S2", "vorta=abc;Zustand=1", "", ""},
                                            {"t1", "H2", "S3", "S2", "info vorta=abc", "", ""},
                                            {"t2", "H2", "S3", "S2", "VORTA=abc", "", ""},
                                            {"t3", "H2", "S3", "S2", " vorta=abc", "", ""},
                                            {"t4", "H2", "S3", "S2", "vorta=", "", ""},
                                            {"t5", "H2", "S3", "S2", "", "bauzst=z3;sanbed=kurzfristig", "20210501"}};
    for (const bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "extended edition" : "standard edition");
        Fixture f(DemoTargetVariant::A, inspections, {}, kVortaColumns);
        presetPipeH2(f, QStringLiteral("104"), QStringLiteral("101"));
        f.ctx.extendedEdition = extended;
        // A time left from elsewhere is forgotten when the inspections loop starts, in both editions.
        f.ctx.newestInspectionTimes.insert(kPipeH2, QStringLiteral("20990101"));
        NoUser user;
        PipeRun run(f.ctx, user);
        TraceRecorder trace;
        ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
        // In the extended edition, everything after "vorta=" is stored, including later entries.
        // The standard edition stores none.
        const QString text = extended ? QStringLiteral("abc;Zustand=1") : QString();
        EXPECT_EQ(f.rows(kInspections, {"vsakek_id", "U_VORTA_INTEGRATION"}),
                  (QList<QStringList>{{"t0", text}, {"t1", ""}, {"t2", ""}, {"t3", ""}, {"t4", ""}, {"t5", ""}}));
        // Only the extended edition applies t5's result: z3 and kurzfristig give 103 and 102 on
        // H2, written once. The standard edition leaves the preset 104/101 in place and writes
        // nothing.
        EXPECT_EQ(pipesWithCondition(f), (QList<QStringList>{{kPipeH2, extended ? "103" : "104",
                                                              extended ? "102" : "101"}}));
        EXPECT_EQ(pipeStores(trace), extended ? 1 : 0);
        // t5's time is kept as H2's newest. The other five rows have no result entries and leave
        // no time behind.
        if (extended)
            EXPECT_EQ(f.ctx.newestInspectionTimes, (QHash<QString, QString>{{kPipeH2, "20210501"}}));
        else
            EXPECT_TRUE(f.ctx.newestInspectionTimes.isEmpty());
        // All six rows match H2 by their names, so each gives one link and one inspection.
        EXPECT_EQ(f.ctx.counters.links, 6);
        EXPECT_EQ(f.ctx.counters.pipeInspections, 6);
    }
}

TEST(PipeInspectionExtendedEdition, PipesTakeTheResultOfTheirNewestInspection)
{
    const auto h2 = [](const char* result, const char* time) { return Inspection{"H2", "S3", "S2", result, time}; };
    // A write happens only when a row has an entry. An unknown or blank condition clears the
    // condition and keeps the need, as 101 does. With two dated rows, the later time wins, and on
    // equal times the first stays. A date alone counts as older than a time later that same day.
    // The last case writes z1, then the timeless z2, then z3 with 20190301, which beats the
    // timeless row. z4 with 20180301 is older than z3 and is not written, so the result is 103 and
    // three writes.
    const PipeConditionCase cases[] = {
        {"both entries, one store", {h2("bauzst=z3;sanbed=kurzfristig", "20210501")}, {{kPipeH2, "103", "102"}}, 1},
        {"need alone", {h2("sanbed=keiner", "20210501")}, {{kPipeH2, "104", "105"}}, 1},
        {"unknown condition", {h2("bauzst=z9", "20210501")}, {{kPipeH2, "", "101"}}, 1},
        {"blank after the equals sign", {h2("bauzst= z2", "")}, {{kPipeH2, "", "101"}}, 1},
        {"capitals", {h2("BauZst=Z2;SANBED=Dringend", "20210501")}, {{kPipeH2, "102", "101"}}, 1},
        {"no entry", {h2("gut", "20210501")}, {{kPipeH2, "104", "101"}}, 0},
        {"empty result", {h2("", "")}, {{kPipeH2, "104", "101"}}, 0},
        {"newer first", {h2("bauzst=z1", "20210501"), h2("bauzst=z2", "20190301")}, {{kPipeH2, "101", "101"}}, 1},
        {"older first", {h2("bauzst=z2", "20190301"), h2("bauzst=z1", "20210501")}, {{kPipeH2, "101", "101"}}, 2},
        {"equal times", {h2("bauzst=z1", "20210501"), h2("bauzst=z2", "20210501")}, {{kPipeH2, "101", "101"}}, 1},
        // The same day at different hours: only the time of day tells them apart.
        {"later hour first", {h2("bauzst=z1", "2021-05-01T14:30:00"), h2("bauzst=z2", "2021-05-01T08:00:00")},
         {{kPipeH2, "101", "101"}}, 1},
        {"earlier hour first", {h2("bauzst=z2", "2021-05-01T08:00:00"), h2("bauzst=z1", "2021-05-01T14:30:00")},
         {{kPipeH2, "101", "101"}}, 2},
        {"date, then a time later that day", {h2("bauzst=z1", "20210501"), h2("bauzst=z2", "2021-05-01T10:00")},
         {{kPipeH2, "102", "101"}}, 2},
        {"without a time always newest",
         {h2("bauzst=z1", "20210501"), h2("bauzst=z2", ""), h2("bauzst=z3", "20190301"), h2("bauzst=z4", "20180301")},
         {{kPipeH2, "103", "101"}}, 3},
    };
    for (const PipeConditionCase& c : cases)
        checkPipeConditions(c);
}

// Several pipes changed in one run: each keeps its own newest result, and no row overwrites another.
TEST(PipeInspectionExtendedEdition, EveryPipeOfAChainTakesTheResult)
{
    // HK writes all three chain pipes, which makes three writes, and leaves H2 alone. In the
    // second case, HK's z1 gives the chain 101 in three writes. H1's newer z2 is the fourth write.
    // H1's older z3 is not written. No row carries sanbed, so the need stays empty on those pipes.
    const PipeConditionCase cases[] = {
        {"chain of three pipes", {{"HK", "S1", "S4", "bauzst=z4;sanbed=langfristig", "20210501"}},
         {{kPipeH2, "104", "101"}, {kChain4, "104", "104"}, {kChain5, "104", "104"}, {kChain6, "104", "104"}}, 3},
        // The chain by its name; the later two, named H1, by their manholes.
        {"each pipe its own newest",
         {{"HK", "S1", "S4", "bauzst=z1", "20210501"}, {"H1", "S1", "S2", "bauzst=z2", "20220101"},
          {"H1", "S1", "S2", "bauzst=z3", "20200101"}},
         {{kPipeH1, "102", ""}, {kPipeH2, "104", "101"}, {kChain4, "101", ""}, {kChain5, "101", ""},
          {kChain6, "101", ""}},
         4},
    };
    for (const PipeConditionCase& c : cases)
        checkPipeConditions(c);
}

TEST(PipeInspectionDeveloperMode, AMapThatDisagreesRepeatsBothMatchingsAndTheTableResultIsUsed)
{
    // The map knows H2 as the table does, H1 the other way round, and neither knows HX.
    TGeoSet map;
    // The layer names carry the "dbo." prefix that the run is given as mapTablePrefix below.
    geoData_initGeoSet(map);
    addTransferLayer(map, QStringLiteral("dbo.awk_haltung"),
                     {"bezeichnung", "vonbauwerk_bez", "bisbauwerk_bez", "vonBauwerk_ref", "bisBauwerk_ref"},
                     {{"H2", "S3", "S2", "R3", "R2"}, {"H1", "S2", "S1", "R2", "R1"}});
    addTransferLayer(map, QStringLiteral("dbo.awk_abwasserknoten"), {"bezeichnung"}, {{"S1"}, {"S2"}, {"S3"}});
    const QList<QStringList> inspections = {{"t0", "", "H2", "S3", "S2", "", ""},
                                            {"t1", "", "H1", "S2", "S1", "", ""},
                                            {"t2", "", "HX", "Q1", "Q2", "", ""}};
    // H2 agrees in table and map, so it is traced once. H1 is against the flow in the table but
    // along it on the map, so the mismatch line follows and both matchings are repeated. HX is
    // found by neither, so it is traced once, with nothing found.
    const QStringList comparison = {
        "  matchPipeInTable: found=true direction=1 oids=2",
        "  matchPipeOnMap: found=true direction=1 info=" + pipeMatching_statusUnique(),
        "  matchPipeInTable: found=true direction=2 oids=1",
        "  matchPipeOnMap: found=true direction=1 info=" + pipeMatching_statusUnique(),
        "  Tabelle und Karte ordnen verschieden zu; beide Zuordnungen nochmals:",
        "  matchPipeInTable: found=true direction=2 oids=1",
        "  matchPipeOnMap: found=true direction=1 info=" + pipeMatching_statusUnique(),
        "  matchPipeInTable: found=false direction=0 oids=",
        "  matchPipeOnMap: found=false direction=0 info=" + pipeMatching_statusNothing(),
    };
    const struct {
        bool developer;
        bool withMap;
        QStringList trace;
    } cases[] = {{true, true, comparison}, {false, true, {}}, {true, false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.developer ? "developer" : "user") + (c.withMap ? " with map" : " without map"));
        Fixture f(DemoTargetVariant::A, inspections, {});
        NoUser user;
        PipeRun run(f.ctx, user);
        run.settings.mapGeoSet = c.withMap ? &map : nullptr;
        run.settings.mapTablePrefix = QStringLiteral("dbo.");
        // The guard turns developer mode off again at the end of each pass, so it never leaks into
        // the next case or into other tests.
        const DeveloperMode mode(c.developer);
        TraceRecorder trace;
        ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
        QStringList matchings;
        for (const TraceRecorder::Message& m : trace.messages)
            if (m.module == QStringLiteral("Inspex") &&
                (m.text.startsWith(QStringLiteral("  match")) || m.text.startsWith(QStringLiteral("  Tabelle"))))
                matchings << m.text;
        EXPECT_EQ(matchings, c.trace);
        // Whatever the map says, the table's first result is linked and written.
        ASSERT_EQ(run.results.size(), 3);
        // The map's different view of H1 changes neither the direction nor the pipe taken from the
        // table.
        EXPECT_EQ(run.results[1].direction, int(pdAgainstFlow));
        EXPECT_EQ(run.results[1].pipeOids, TIntArray{1});
        EXPECT_EQ(f.rows(kInspections, {"haltung", "INSP_RICHTUNG"}),
                  (QList<QStringList>{{"H2", "1"}, {"H1", "2"}, {"HX", ""}}));
        EXPECT_EQ(f.rows(kLinks, {"INSPEKTION_REF", "HALTUNG_REF"}),
                  (QList<QStringList>{{run.results[0].inspectionGlobalId, kPipeH2},
                                      {run.results[1].inspectionGlobalId, kPipeH1}}));
        // HX finds no pipe in any case. The dialog has no answers queued, so a question, if asked,
        // gets the default refusal, and HX stays unassigned.
        EXPECT_EQ(f.ctx.counters.pipeInspectionsNotAssigned, 1);
    }
}
