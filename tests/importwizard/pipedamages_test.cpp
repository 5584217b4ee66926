// The damages of a pipe inspection written by a run on a real target geodatabase built by the demo
// builder: the damage columns, what they complete on the inspection row, and the photo paths.

#include "tests/importwizard/transferlayers.h"
#include "importwizard/engine/pipedamages.h"

#include "foundation/strings.h"
#include "importwizard/engine/mediasearch.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <QDir>
#include <gtest/gtest.h>

using testtext::u8;

namespace {

// Discards every message so runs never wait for input.
struct NoUser : ImportUserInteraction {
    void showMessage(const QString&) override {}
};

// A run whose pipe side writes each selected inspection and then its damages, and whose node side
// does nothing. The matcher is owned here and settings points at it, so settings is only usable
// while this object lives; file search starts off.
class DamageRun : public ImportRun {
public:
    DamageRun(ImportContext& ctx, ImportUserInteraction& user) : ImportRun(ctx, user)
    {
        settings.matcher = &matcher;
        settings.searchFiles = false;
    }
    PipeMatcher matcher;
    MediaSearch media;
    PipeInspectionSettings settings;

protected:
    bool writePipeInspection(int index) override
    {
        PipeInspectionResult result;
        // Damages are written only when the inspection row was written, and they fill in result
        // data from it.
        if (!importPipeInspection(*this, m_ctx, settings, index, result))
            return false;
        // The target's profile-type and material lists are read on each pipe inspection, after its
        // row exists and before its damages are mapped.
        const PipeDamageLookups lookups = pipeDamages_readLookups(m_ctx);
        return importPipeDamages(*this, m_ctx, settings, lookups, index, result);
    }
    bool writeNodeInspection(int) override { return true; }
};

// Column order of the damage layer: each test row gives tid and UntersuchungRefRef, then values in
// this order; the photo tests pass only distanz and the code after them.
const QStringList kDamageColumns = {"tid",          "UntersuchungRefRef", "distanz",
                                    "kanalschadencode", "quantifizierung1", "quantifizierung2",
                                    "einzelschadenklasse", "streckenschaden", "videozaehlerstand"};
// objekt holds the tid of the damage a file belongs to, and relativpfad its folder, which may be
// empty.
const QStringList kFileColumns = {"tid", "klasse", "objekt", "bezeichnung", "relativpfad"};
const QString kDamages = QStringLiteral("AWZ_ZUSTAND_HALTUNG");
const QString kInspections = QStringLiteral("awz_inspektion_haltung");

using Values = QList<QPair<QString, QString>>;

// Builds demo target A and one inspection u1 of pipe H1 from S1 to S2 with the given damages, then
// prepares the context and selects inspection 0. The file layer is added only when files are
// given, so the damage tests run without one.
struct Fixture {
    TestDir dir;
    TGeoSet set;
    ImportContext ctx;

    Fixture(const QList<QStringList>& damages, const QList<QStringList>& files = {})
    {
        const QString gdbPath = dir.file(QStringLiteral("target.gdb"));
        const gdb::Status built = demodata_createTarget(gdbPath, DemoTargetVariant::A);
        EXPECT_TRUE(built.ok()) << u8(built.message);
        geoData_initGeoSet(set);
        addTransferLayer(set, QStringLiteral("KEK.Untersuchung"),
                         {"tid", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                         {{"u1", "H1", "S1", "S2"}});
        addTransferLayer(set, QStringLiteral("KEK.kanalschaden"), kDamageColumns, damages);
        if (!files.isEmpty())
            addTransferLayer(set, QStringLiteral("KEK.Datei"), kFileColumns, files);
        prepareRunContext(ctx, gdbPath, set, dir.write(QStringLiteral("t.xtf"), "<TRANSFER/>"));
        ctx.selectedInspections = {0};
    }
    ~Fixture() { geoData_clearGeoSet(set); }

    // The caller chooses searchFiles and mediaRoot; each call creates its own DamageRun with a new
    // matcher and media search.
    void run(bool searchFiles = false, const QString& mediaRoot = {})
    {
        NoUser user;
        DamageRun r(ctx, user);
        r.settings.searchFiles = searchFiles;
        r.settings.media = &r.media;
        r.settings.mediaRoot = mediaRoot;
        ASSERT_TRUE(r.run()) << u8(ctx.validationLines.join(u'\n'));
    }

    // The column of the row whose column "key" equals the value.
    QString value(const QString& table, const QString& column, const QString& keyColumn, const QString& key) const
    {
        QString v;
        frmInspex5_getFirstRowValue(ctx.workspace.openTable(table), column,
                                    gdb::QueryFilter::equals(keyColumn, key), v);
        return v;
    }
    QString damage(const QString& tid, const QString& column) const
    {
        // Damage rows are found by their transfer tid in vsakek_id; the inspection helper always
        // reads u1.
        return value(kDamages, column, QStringLiteral("vsakek_id"), tid);
    }
    QString inspection(const QString& column) const
    {
        return value(kInspections, column, QStringLiteral("vsakek_id"), QStringLiteral("u1"));
    }
};

} // namespace

// The mapping is exact: EZ0 to EZ4 give 5 down to 1 and unbekannt gives 0 in any case, while
// lower-case ez2, EZ5, an empty value and a leading space give empty.
TEST(PipeDamages, ClassNumbers)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"unbekannt", "0"}, {"Unbekannt", "0"}, {"UNBEKANNT", "0"}, {"EZ0", "5"}, {"EZ1", "4"},
                 {"EZ2", "3"},       {"EZ3", "2"},       {"EZ4", "1"},       {"ez2", ""},  {"EZ5", ""},
                 {"", ""},           {" EZ2", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(pipeDamages_classNumber(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Lines are code=description; the last line whose description matches ignoring case wins, so
// kreisprofil gives 7 rather than 1. A line without "=" and an unknown description give nothing.
TEST(PipeDamages, CodeByDescriptionTakesTheLastLineIgnoringCase)
{
    const TStringList list = {QStringLiteral("1=Kreisprofil"), QStringLiteral("2=Eiprofil"),
                              QStringLiteral("7=KREISPROFIL"), QStringLiteral("x")};
    EXPECT_EQ(pipeDamages_codeByDescription(list, QStringLiteral("kreisprofil")), QStringLiteral("7"));
    EXPECT_EQ(pipeDamages_codeByDescription(list, QStringLiteral("Eiprofil")), QStringLiteral("2"));
    EXPECT_EQ(pipeDamages_codeByDescription(list, QStringLiteral("Maulprofil")), QString());
}

// The demo target's lists map Kreisprofil to 1 and Steinzeug to 2, the codes the damage cases
// expect on the inspection row.
TEST(PipeDamages, LookupsReadFromTheTarget)
{
    Fixture f({});
    const PipeDamageLookups l = pipeDamages_readLookups(f.ctx);
    EXPECT_EQ(pipeDamages_codeByDescription(l.profileTypes, QStringLiteral("Kreisprofil")), QStringLiteral("1"));
    EXPECT_EQ(pipeDamages_codeByDescription(l.materials, QStringLiteral("Steinzeug")), QStringLiteral("2"));
}

TEST(PipeDamages, DamageRowAndInspectionRow)
{
    // Traced from the cases: AECXC splits into insp_code AEC with characters X and C. At distance
    // 0 its quantities become lichte_hoehe and breite with profiltyp 1 and are cleared on the
    // damage; at distance 12 profiltyp stays empty. AEDXU sets material at 0.0005 but not at 0.5.
    // Stretch codes A and B give streckenschaden 1 and 2 with the number after the letter, and B
    // also copies the distance into distanzbis.
    const struct {
        const char* name;
        QStringList damage;   // distanz, code, quant1, quant2, class, stretch, video counter
        Values onDamage;
        Values onInspection;
        QChar setting = u'.';    // the run's separator (the settings file's decimalSeparator)
        QChar machine = u'.';    // the process's separator before the run (the machine's locale)
    } cases[] = {
        {"BAB 5/abc",
         {"3.2", "BAB", "5", "abc", "", "", ""},
         {{"insp_code_lang", "BAB"}, {"insp_code", "BAB"}, {"charakter1", ""}, {"charakter2", ""},
          {"quant1num", "5"}, {"quant1text", ""}, {"quant2num", ""}, {"quant2text", "abc"}, {"distanz", "3.2"}},
         {{"lichte_hoehe", ""}, {"breite", ""}}},
        {"AECXC 300/300 at 0",
         {"0", "AECXC", "300", "300", "", "", ""},
         {{"insp_code", "AEC"}, {"charakter1", "X"}, {"charakter2", "C"}, {"quant1num", ""}, {"quant1text", ""},
          {"quant2num", ""}, {"quant2text", ""}},
         {{"lichte_hoehe", "300"}, {"breite", "300"}, {"profiltyp", "1"}}},
        {"AECXC with text quantifications",
         {"", "AECXC", "hoch", "", "", "", ""},
         {{"quant1text", ""}},
         {{"lichte_hoehe", ""}, {"breite", ""}, {"profiltyp", "1"}}},
        {"AECXC away from the start", {"12", "AECXC", "", "", "", "", ""}, {}, {{"profiltyp", ""}}},
        {"AEDXU at 0.0005", {"0.0005", "AEDXU", "", "", "", "", ""}, {}, {{"material", "2"}}},
        {"AEDXU at 0.5", {"0.5", "AEDXU", "", "", "", "", ""}, {}, {{"material", ""}}},
        {"material not in the target's list", {"0", "AEDXV", "", "", "", "", ""}, {}, {{"material", ""}}},
        {"EZ2", {"1", "BAB", "", "", "EZ2", "", ""}, {{"kl_maxskeauto", "3"}}, {}},
        {"ez2", {"1", "BAB", "", "", "ez2", "", ""}, {{"kl_maxskeauto", ""}}, {}},
        {"Unbekannt", {"1", "BAB", "", "", "Unbekannt", "", ""}, {{"kl_maxskeauto", "0"}}, {}},
        {"A12",
         {"4.5", "BAB", "", "", "", "A12", ""},
         {{"streckenschaden", "1"}, {"streckenschadennr", "12"}, {"distanzbis", ""}},
         {}},
        {"B12",
         {"4.5", "BAB", "", "", "", "B12", ""},
         {{"streckenschaden", "2"}, {"streckenschadennr", "12"}, {"distanzbis", "4.5"}},
         {}},
        {"C3",
         {"4.5", "BAB", "", "", "", "C3", ""},
         {{"streckenschaden", ""}, {"streckenschadennr", "3"}, {"distanzbis", ""}},
         {}},
        {"01:02:03:45",
         {"1", "BAB", "", "", "", "", "01:02:03:45"},
         {{"videozaehler_ms", "3723450"}, {"videozaehler", "3723"}},
         {}},
        {"01:02:03:4", {"1", "BAB", "", "", "", "", "01:02:03:4"}, {{"videozaehler_ms", ""}, {"videozaehler", ""}}, {}},
        {"01:0x:03:45", {"1", "BAB", "", "", "", "", "01:0x:03:45"}, {{"videozaehler_ms", ""}, {"videozaehler", ""}}, {}},
        {"2.5 with comma separator",
         {"", "BAB", "2.5", "", "", "", ""},
         {{"quant1num", ""}, {"quant1text", "2.5"}},
         {},
         u','},
        {"2,5 with comma separator",
         {"", "BAB", "2,5", "", "", "", ""},
         {{"quant1num", "2.5"}, {"quant1text", ""}},
         {},
         u','},
        {"2.5 with point separator", {"", "BAB", "2.5", "", "", "", ""}, {{"quant1num", "2.5"}, {"quant1text", ""}}, {}},
        // A machine whose language writes "," (de_DE, de_AT, fr_CH) changes nothing: the setting counts.
        {"2.5 on a machine with a comma locale",
         {"", "BAB", "2.5", "7,5", "", "", ""},
         {{"quant1num", "2.5"}, {"quant1text", ""}, {"quant2num", ""}, {"quant2text", "7,5"}},
         {},
         u'.',
         u','},
        {"2,5 with comma separator on a point machine",
         {"", "BAB", "2,5", "", "", "", ""},
         {{"quant1num", "2.5"}, {"quant1text", ""}},
         {},
         u',',
         u'.'},
    };
    // A quantification is numeric only when written with the run's separator, and is then stored
    // with a point; otherwise it goes to the text column. With "," configured, 2,5 gives quant1num
    // 2.5 while 2.5 goes to quant1text, and the machine's separator plays no part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the process's separator to the case's machine value for the whole case, before the
        // fixture and the run.
        DecimalSeparatorScope machine(c.machine);
        // The damage row is tid d1, inspection u1, then the case's seven values in kDamageColumns
        // order.
        Fixture f({QStringList{"d1", "u1"} + c.damage});
        // Set after the fixture has prepared the context, so it is what the run reads.
        f.ctx.decimalSeparator = c.setting;
        f.run();
        // The machine's separator is back after the run.
        EXPECT_EQ(strings_getDecimalSeparator(), c.machine);
        EXPECT_EQ(f.ctx.counters.pipeDamages, 1);
        // Each damage refers to the inspection's global id; the check on the next line keeps the
        // equality from passing with two empty strings.
        EXPECT_EQ(f.damage(QStringLiteral("d1"), QStringLiteral("insp_haltung_ref")), f.inspection("globalid"));
        EXPECT_FALSE(f.inspection("globalid").isEmpty());
        // The full transfer code is copied into U_Kanalschadencode even when it is split into code
        // and characters.
        EXPECT_EQ(f.damage(QStringLiteral("d1"), QStringLiteral("U_Kanalschadencode")), c.damage[1]);
        for (const auto& [column, expected] : c.onDamage)
            EXPECT_EQ(f.damage(QStringLiteral("d1"), column), expected) << u8(column);
        for (const auto& [column, expected] : c.onInspection)
            EXPECT_EQ(f.inspection(column), expected) << u8(column);
    }
}

// Without search, fotodatei is the folder and file name joined by a backslash, or the file name
// alone for an empty folder, and no file on disk is checked.
TEST(PipeDamages, PhotoPathsWithoutSearch)
{
    const QList<QStringList> damages = {{"d1", "u1", "1", "BAB"}, {"d2", "u1", "2", "BAB"}, {"d3", "u1", "3", "BAB"},
                                        {"d4", "u1", "4", "BAB"}, {"d5", "u1", "5", "BAB"}, {"d6", "u1", "6", "BAB"}};
    const QList<QStringList> files = {
        {"f1", "Kanalschaden", "d1", "a.jpg", ""},
        {"f2", "Kanalschaden", "d2", "b.jpg", "fotos"},
        // only the first file of a damage counts, whatever its class
        {"f3", "egal", "d3", "first.jpg", ""},
        {"f4", "Kanalschaden", "d3", "second.jpg", ""},
        {"f5", "Kanalschaden", "d4", "c.jpg", "\\\\server\\share"},
        {"f6", "Kanalschaden", "D5", "case.jpg", ""},
        // a folder written with "/" is stored "\\"-separated like every other path
        {"f7", "Kanalschaden", "d6", "d.jpg", "fotos/tag 1"},
    };
    const struct {
        const char* tid;
        const char* photo;
    } cases[] = {{"d1", "a.jpg"},
                 {"d2", "fotos\\b.jpg"},
                 {"d3", "first.jpg"},
                 {"d4", "\\\\server\\share\\c.jpg"},
                 {"d5", ""},
                 {"d6", "fotos\\tag 1\\d.jpg"}};
    // Six damages and seven files: d3 has two, and D5 is a file whose objekt matches no damage, so
    // d5 gets no photo.
    Fixture f(damages, files);
    f.run();
    for (const auto& c : cases)
        EXPECT_EQ(f.damage(QString::fromUtf8(c.tid), QStringLiteral("fotodatei")), QString::fromUtf8(c.photo)) << c.tid;
    // Without the search no photo is missing; the file of "D5" refers to no object (keys are exact).
    EXPECT_EQ(f.ctx.validationLines.filter(QStringLiteral("nicht gefunden")),
              QStringList{QStringLiteral("Datei \"case.jpg\" (TID \"f6\"): Objekt \"D5\" nicht gefunden, nicht importiert.")});
    // The run indexes the files once: each object's files in layer order (the first is the photo),
    // keys compared exactly.
    const QHash<QString, QList<int>> filesOf = {{"d1", {0}}, {"d2", {1}}, {"d3", {2, 3}},
                                                {"d4", {4}}, {"D5", {5}}, {"d6", {6}}};
    // filesByObject maps each objekt value to indexes into the file layer; D5 keeps its own
    // spelling although no damage has that tid.
    EXPECT_EQ(f.ctx.filesByObject, filesOf);
}

// With search on, a file found under the media root is stored with its path relative to the root
// instead of the transfer's folder; here IMG_1.JPG finds img_1.jpg two folders down. A file not
// found keeps its transfer path and adds a line naming the damage code, distance and pipe.
TEST(PipeDamages, PhotoPathsWithSearch)
{
    const QList<QStringList> damages = {{"d1", "u1", "1.5", "BAB"}, {"d2", "u1", "2", "BCA"}, {"d3", "u1", "3", "BCB"}};
    const QList<QStringList> files = {
        {"f1", "Kanalschaden", "d1", "IMG_1.JPG", "irgendwo"},
        {"f2", "Kanalschaden", "d2", "fehlt.jpg", "fotos"},
        {"f3", "Kanalschaden", "d3", "fehlt2.jpg", ""},
    };
    Fixture f(damages, files);
    const QString root = f.dir.file(QStringLiteral("media"));
    // The photo lies below the root in tag1/bilder, not in the folder "irgendwo" the transfer
    // names, so only the search can find it.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tag1/bilder")));
    f.dir.write(QStringLiteral("media/tag1/bilder/img_1.jpg"), "x");
    f.run(true, root);
    EXPECT_EQ(f.damage(QStringLiteral("d1"), QStringLiteral("fotodatei")), QStringLiteral("tag1\\bilder\\img_1.jpg"));
    EXPECT_EQ(f.damage(QStringLiteral("d2"), QStringLiteral("fotodatei")), QStringLiteral("fotos\\fehlt.jpg"));
    EXPECT_EQ(f.damage(QStringLiteral("d3"), QStringLiteral("fotodatei")), QStringLiteral("fehlt2.jpg"));
    // d1 was found and adds no line, so exactly the two missing files are reported, in damage
    // order.
    EXPECT_EQ(f.ctx.validationLines.filter(QStringLiteral("nicht gefunden")),
              (QStringList{QStringLiteral("Schaden \"BCA\" Distanz 2 an Haltung \"H1\" (von \"S1\" bis \"S2\"): "
                                          "Datei \"fotos\\fehlt.jpg\" nicht gefunden."),
                           QStringLiteral("Schaden \"BCB\" Distanz 3 an Haltung \"H1\" (von \"S1\" bis \"S2\"): "
                                          "Datei \"fehlt2.jpg\" nicht gefunden.")}));
}
