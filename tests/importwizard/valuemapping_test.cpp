#include "importwizard/engine/valuemapping.h"

#include "database/datasourceesri.h"
#include "foundation/language.h"
#include "importwizard/engine/importsettings.h"
#include "platform/gdb/gdbfixture.h"
#include "tests/importwizard/scriptedquestions.h"
#include "tests/support/childprocess.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include "platform/filerewrite.h"
#include "platform/safefile.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using testtext::q;

namespace {

// The target: a value list for the status of both inspection tables in kv_lookup (one description
// holding ":", ";" and "="), and a coded-value domain on a column that kv_lookup gives no list.
const char* const kSchema = R"(
domain dom_material short: 1=Beton | 2=Stahl
table kv_lookup
field data_table string 100
field data_ref string 100
field lookup_table string 100
field lookup_ref string 100
field lookup_description string 100
field language_code string 2
row data_table=awz_inspektion_haltung | data_ref=status | lookup_table=awzs_status | lookup_ref=code | lookup_description=description_g | language_code=de
row data_table=awz_inspektion_knoten | data_ref=status | lookup_table=awzs_status | lookup_ref=code | lookup_description=description_g | language_code=de
table awzs_status
field code string 10
field description_g string 100
row code=1 | description_g=abgeschlossen
row code=2 | description_g=in: Arbeit; a=b
table awz_inspektion_haltung
field status string 10
field insp_art string 10
field material short domain=dom_material
table awz_inspektion_knoten
field status string 10
)";

const QString kStatusItems = q(u"1:abgeschlossen;2:in. Arbeit, a:b");

class ValueMappingTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TestDir>();
        s_gdb = s_dir->file(QStringLiteral("target.gdb"));
        const gdb::Status built = gdb::fixture_build(s_gdb, QString::fromUtf8(kSchema));
        ASSERT_TRUE(built.ok()) << built.message.toStdString();
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override
    {
        ASSERT_NE(Language, nullptr);
        Language->PresetLanguageCode(QStringLiteral("de"));
        datasourceEsri_openWorkspace(s_gdb);
        gdb::Workspace ws;
        datasourceEsri_getActiveWorkspace(ws);
        ASSERT_FALSE(ws.isNull());
        m_ini = m_dir.file(QStringLiteral("Inspex.ini"));
    }
    void TearDown() override { Language->PresetLanguageCode(QString()); }

    QStringList fileLines() const
    {
        TStringList lines;
        lines.setText(QString::fromLatin1(readFileBytes(m_ini)));
        return lines.items();
    }
    void writeFile(const QByteArray& bytes) const
    {
        QFile f(m_ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    static std::unique_ptr<TestDir> s_dir;
    static QString s_gdb;
    TestDir m_dir;
    QString m_ini;
};

std::unique_ptr<TestDir> ValueMappingTest::s_dir;
QString ValueMappingTest::s_gdb;

// One call of getLookp: what the user is asked (if anything) and answers, and the result.
enum class Ask { None, Answer, Cancel };
struct Step {
    const char16_t* table;
    const char16_t* column;
    const char16_t* value;
    Ask ask;
    const char16_t* answer;
    const char16_t* result;
};

// Runs the steps on one mapping object; every question must be the scripted one and asked exactly
// where the step says.
void runSteps(ValueMapping& mapping, ScriptedImportQuestions& questions, std::initializer_list<Step> steps)
{
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << i++ << ": " << q(s.table).toStdString() << "."
                                        << q(s.column).toStdString() << " = " << q(s.value).toStdString());
        if (s.ask == Ask::Answer)
            questions.expectValueMapping(q(s.table), q(s.column), q(s.value), q(s.answer));
        else if (s.ask == Ask::Cancel)
            questions.expectValueMapping(q(s.table), q(s.column), q(s.value), std::nullopt);
        const size_t askedBefore = questions.asked.size();
        EXPECT_EQ(mapping.getLookp(q(s.table), q(s.column), q(s.value)), q(s.result));
        EXPECT_EQ(questions.asked.size(), askedBefore + (s.ask == Ask::None ? 0 : 1));
    }
}

} // namespace

TEST(ValueMappingItems, ComboboxItemsFromTheValueList)
{
    const struct {
        QStringList valueList;
        const char16_t* items;
    } cases[] = {
        {{"1=Beton", "2=Stahl", "", "3"}, u"1:Beton;2:Stahl;;3"},
        // ":" first becomes ".", ";" becomes ",", and only then "=" becomes ":".
        {{"1=a:b;c=d"}, u"1:a.b,c:d"},
        {{"k:1=x"}, u"k.1:x"},
        {{}, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valueMapping_comboItems(TStringList(c.valueList)), q(c.items)) << c.valueList.join(u'|').toStdString();
}

TEST(ValueMappingItems, KeyOfAMappingLine)
{
    EXPECT_EQ(valueMapping_key(q(u"awz_inspektion_haltung"), q(u"status"), q(u"in Arbeit")),
              q(u"lookup.awz_inspektion_haltung.status.in Arbeit"));
}

TEST_F(ValueMappingTest, MappingLineAnswersWithoutAQuestionInAnyLetterCase)
{
    writeFile("codingsystem=2 - VSA-KEK\r\nlookup.awz_inspektion_haltung.status.X=2\r\n"
              "lookup.awz_inspektion_haltung.status.\xC4=1\r\n");
    const QByteArray before = readFileBytes(m_ini);
    ScriptedImportQuestions questions;
    ValueMapping mapping(m_ini, questions);
    mapping.load();
    runSteps(mapping, questions,
             {
                 {u"awz_inspektion_haltung", u"status", u"X", Ask::None, u"", u"2"},
                 {u"AWZ_INSPEKTION_HALTUNG", u"Status", u"X", Ask::None, u"", u"2"},
                 {u"awz_inspektion_haltung", u"status", u"x", Ask::None, u"", u"2"},
                 // The file is Windows-1252; only A to Z are folded.
                 {u"awz_inspektion_haltung", u"status", u"\u00C4", Ask::None, u"", u"1"},
                 {u"awz_inspektion_haltung", u"status", u"\u00E4", Ask::Cancel, u"", u""},
                 // An empty value is not looked up at all.
                 {u"awz_inspektion_haltung", u"status", u"", Ask::None, u"", u""},
                 // No value list for the column: nothing to ask.
                 {u"awz_inspektion_haltung", u"insp_art", u"Spuelung", Ask::None, u"", u""},
                 {u"no_such_table", u"status", u"X", Ask::None, u"", u""},
             });
    EXPECT_EQ(readFileBytes(m_ini), before);
}

TEST_F(ValueMappingTest, FirstTimeValueIsAskedOnceAndRemembered)
{
    writeFile("codingsystem=2 - VSA-KEK\r\n; comment\r\n");
    {
        ScriptedImportQuestions questions;
        ValueMapping mapping(m_ini, questions);
        mapping.load();
        runSteps(mapping, questions,
                 {
                     {u"awz_inspektion_haltung", u"status", u"in Arbeit", Ask::Answer, u"2", u"2"},
                     {u"awz_inspektion_haltung", u"status", u"in Arbeit", Ask::None, u"", u"2"},
                     {u"awz_inspektion_haltung", u"status", u"IN ARBEIT", Ask::None, u"", u"2"},
                     // The table is part of the key: the node table asks for itself.
                     {u"awz_inspektion_knoten", u"status", u"in Arbeit", Ask::Answer, u"1", u"1"},
                     {u"awz_inspektion_knoten", u"status", u"in Arbeit", Ask::None, u"", u"1"},
                     // Without a kv_lookup list the coded-value domain is offered.
                     {u"awz_inspektion_haltung", u"material", u"Eisen", Ask::Answer, u"2", u"2"},
                 });
        ASSERT_EQ(questions.asked.size(), 3u);
        const ValueMappingQuestion& first = questions.asked[0];
        EXPECT_EQ(first.table, q(u"awz_inspektion_haltung"));
        EXPECT_EQ(first.column, q(u"status"));
        EXPECT_EQ(first.value, q(u"in Arbeit"));
        EXPECT_EQ(first.items, kStatusItems);
        EXPECT_EQ(questions.asked[1].items, kStatusItems);
        EXPECT_EQ(questions.asked[2].items, q(u"1:Beton;2:Stahl"));
    }
    // The other lines stay, each answer is one appended line.
    EXPECT_EQ(fileLines(), (QStringList{"codingsystem=2 - VSA-KEK", "; comment",
                                        "lookup.awz_inspektion_haltung.status.in Arbeit=2",
                                        "lookup.awz_inspektion_knoten.status.in Arbeit=1",
                                        "lookup.awz_inspektion_haltung.material.Eisen=2"}));
    EXPECT_TRUE(readFileBytes(m_ini).contains("\r\n"));

    // A later run reads the answers and asks nothing.
    ScriptedImportQuestions questions;
    ValueMapping later(m_ini, questions);
    later.load();
    runSteps(later, questions,
             {
                 {u"awz_inspektion_haltung", u"status", u"in Arbeit", Ask::None, u"", u"2"},
                 {u"awz_inspektion_knoten", u"status", u"in Arbeit", Ask::None, u"", u"1"},
                 {u"awz_inspektion_haltung", u"material", u"Eisen", Ask::None, u"", u"2"},
             });
}

TEST_F(ValueMappingTest, CancelGivesNothingAndAsksAgain)
{
    ScriptedImportQuestions questions;
    ValueMapping mapping(m_ini, questions);
    mapping.load();
    runSteps(mapping, questions,
             {
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::Cancel, u"", u""},
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::Cancel, u"", u""},
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"1", u"1"},
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::None, u"", u"1"},
             });
    EXPECT_EQ(fileLines(), QStringList{"lookup.awz_inspektion_haltung.status.Z=1"});
}

TEST_F(ValueMappingTest, EmptyAnswerIsStoredButAskedAgain)
{
    ScriptedImportQuestions questions;
    ValueMapping mapping(m_ini, questions);
    mapping.load();
    runSteps(mapping, questions,
             {
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"", u""},
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"2", u"2"},
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::None, u"", u"2"},
             });
    // Both answers are in the file; the empty line does not hide the later answer.
    EXPECT_EQ(fileLines(), (QStringList{"lookup.awz_inspektion_haltung.status.Z=",
                                        "lookup.awz_inspektion_haltung.status.Z=2"}));
    ScriptedImportQuestions laterQuestions;
    ValueMapping later(m_ini, laterQuestions);
    later.load();
    runSteps(later, laterQuestions, {{u"awz_inspektion_haltung", u"status", u"z", Ask::None, u"", u"2"}});
}

TEST_F(ValueMappingTest, UnwritableFileIsReportedAndTheAnswerHoldsForTheRun)
{
    // The mapping file's folder is a plain file: neither folder nor file can be made.
    const QString blocker = m_dir.write(QStringLiteral("blocker"), "x");
    const QString ini = blocker + QStringLiteral("/Inspex.ini");
    TraceRecorder trace;
    ScriptedImportQuestions questions;
    ValueMapping mapping(ini, questions);
    mapping.load();
    runSteps(mapping, questions,
             {
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"2", u"2"},
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::None, u"", u"2"},
             });
    bool reported = false;
    for (const auto& m : trace.messages)
        if (m.module == QStringLiteral("Inspex") && m.level == 0 && m.text.contains(QStringLiteral("can not write file: ") + ini))
            reported = true;
    EXPECT_TRUE(reported);
    EXPECT_EQ(mapping.lookupMappings().items(), QStringList{"lookup.awz_inspektion_haltung.status.Z=2"});
}

// A disk that fills up while an answer is written: the file keeps the answers written before, byte
// for byte, the log says why, and the answer holds for the run.
TEST_F(ValueMappingTest, AFullDiskKeepsTheFileAndSaysWhy)
{
    QByteArray before = "; mappings\r\n";
    while (before.size() < 5000)
        before += "lookup.awz_inspektion_haltung.status.X" + QByteArray::number(before.size()) + "=1\r\n";
    writeFile(before);
    TraceRecorder trace;
    ScriptedImportQuestions questions;
    ValueMapping mapping(m_ini, questions);
    mapping.load();
    {
        testfaults::FileSizeLimit limit(4096);
        runSteps(mapping, questions, {{u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"2", u"2"}});
    }
    EXPECT_EQ(readFileBytes(m_ini), before);
    const QString why = QStringLiteral("  can not write file: %1 (Cannot write file \"%1\". %2)")
                            .arg(m_ini, testfaults::FileSizeLimit::errorText());
    bool reported = false;
    for (const auto& m : trace.messages)
        if (m.module == QStringLiteral("Inspex") && m.level == 0 && m.text == why)
            reported = true;
    EXPECT_TRUE(reported);
    runSteps(mapping, questions, {{u"awz_inspektion_haltung", u"status", u"Z", Ask::None, u"", u"2"}});
}

namespace {

// The program's ".ini" as it stands after some runs: the remembered inputs, the where clauses and 250
// answers, 256 lines.
QByteArray iniOfManyRuns()
{
    QByteArray bytes = "kavenodatabase=/daten/kanal.gdb\r\n"
                       "qualifier=dbo\r\n"
                       "codingsystem=VSA-KEK 2020 - Kanalinspektion\r\n"
                       "videopath=/daten/videos\r\n"
                       "nodeWhereclause=status = 1\r\n"
                       "pipeWhereclause=status = 1\r\n";
    for (int i = 0; i < 250; ++i)
        bytes += "lookup.awz_inspektion_haltung.status.V" + QByteArray::number(i) + "=" + QByteArray::number(1 + i % 2) + "\r\n";
    return bytes;
}

bool tracedAtLevelZero(const TraceRecorder& trace, const QString& text)
{
    for (const auto& m : trace.messages)
        if (m.module == QStringLiteral("Inspex") && m.level == 0 && m.text == text)
            return true;
    return false;
}

} // namespace

// The program's ".ini" on a share whose open fails once at the start of the run: the load finds no
// mappings and says so; the first answer joins the file as it is when the answer is written (read
// again, whole, then), so that all 256 lines stay and the answer is the 257th.
TEST_F(ValueMappingTest, AnAnswerAfterALoadThatFailedKeepsEveryLineOfTheFile)
{
    const QByteArray before = iniOfManyRuns();
    writeFile(before);
    TraceRecorder trace;
    ScriptedImportQuestions questions;
    ValueMapping mapping(m_ini, questions);
    {
        testfaults::ReadFault fault(QStringLiteral("Inspex.ini"), platform_readFaultAtOpen, 1);
        mapping.load();
    }
    EXPECT_TRUE(mapping.lookupMappings().isEmpty());
    EXPECT_TRUE(tracedAtLevelZero(trace, QStringLiteral("Zuordnungen der Auswahllisten konnten nicht gelesen werden: ") +
                                             testfaults::ReadFault::reason(m_ini, platform_readFaultAtOpen)));
    runSteps(mapping, questions,
             {
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"2", u"2"},
                 // The file's earlier answers count from then on.
                 {u"awz_inspektion_haltung", u"status", u"V7", Ask::None, u"", u"2"},
             });
    EXPECT_EQ(readFileBytes(m_ini), before + "lookup.awz_inspektion_haltung.status.Z=2\r\n");
    EXPECT_EQ(fileLines().size(), 257);
}

// A share that fails whenever the ".ini" is read (an open that fails, a read error at any byte): the
// load finds no mappings and says so, and an answer is not written over the file, which keeps its 256
// lines byte for byte; the log says that the file was not written and why, and the answer holds for
// the run.
TEST_F(ValueMappingTest, AnAnswerIsNotWrittenOverAFileThatCouldNotBeReadWhole)
{
    const QByteArray before = iniOfManyRuns();
    writeFile(before);
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(1), qint64(4096), qint64(before.size() - 1)}) {
        SCOPED_TRACE(at);
        TraceRecorder trace;
        ScriptedImportQuestions questions;
        ValueMapping mapping(m_ini, questions);
        testfaults::ReadFault fault(QStringLiteral("Inspex.ini"), at);
        mapping.load();
        EXPECT_TRUE(mapping.lookupMappings().isEmpty());
        runSteps(mapping, questions,
                 {
                     {u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"2", u"2"},
                     {u"awz_inspektion_haltung", u"status", u"Z", Ask::None, u"", u"2"},
                 });
        EXPECT_EQ(readFileBytes(m_ini), before);
        const QString reason = testfaults::ReadFault::reason(m_ini, at);
        EXPECT_TRUE(tracedAtLevelZero(trace, QStringLiteral("Zuordnungen der Auswahllisten konnten nicht gelesen werden: ") + reason));
        EXPECT_TRUE(tracedAtLevelZero(trace, QStringLiteral("  can not write file: %1 (%2)").arg(m_ini, reason)));
    }
}

// Two copies of the wizard share the ".ini" (two users, or two runs at once): each answer joins the
// file as it is at that moment, so neither copy's answer drops the other's, and the copy that writes
// later goes on with the other's answers as well.
// Another program (a second copy of the wizard) writes the file while an answer or the settings are
// written, between the fresh read and the rename: once, and its lines stay, the change made again on
// them; at every try, and the file holds what it wrote, the log saying why.
TEST_F(ValueMappingTest, AWriteOfAnotherProgramDuringTheSaveStays)
{
    const QByteArray before = iniOfManyRuns();
    const struct {
        const char* name;
        bool settings;
        int otherWrites;
    } cases[] = {
        {"answer, another write once", false, 1},
        {"answer, another write at every try", false, 100},
        {"settings, another write once", true, 1},
        {"settings, another write at every try", true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(before);
        QByteArray other = before;
        int writes = 0;
        platform_setReplaceStepHook([&](const char* step, const QString& fileName) {
            if (std::strcmp(step, "rename") == 0 && fileName == m_ini && writes < c.otherWrites) {
                ++writes;
                other += "lookup.kollege.status.W" + QByteArray::number(writes) + "=1\r\n";
                writeFile(other);
            }
            return 0;
        });
        TraceRecorder trace;
        ScriptedImportQuestions questions;
        ValueMapping mapping(m_ini, questions);
        mapping.load();
        bool saved = false;
        ImportSettingsRemembered values;
        values.kavenodatabase = QStringLiteral("/daten/neu.gdb");
        values.qualifier = QStringLiteral("dbo");
        if (c.settings) {
            saved = importSettings_save(m_ini, values);
        } else {
            runSteps(mapping, questions, {{u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"2", u"2"}});
        }
        platform_setReplaceStepHook({});
        if (c.otherWrites == 1) {
            EXPECT_EQ(writes, 1);
            if (c.settings) {
                EXPECT_TRUE(saved);
                TStringList expected;
                expected.setText(QString::fromLatin1(other));
                importSettings_applyRemembered(expected, values);
                EXPECT_EQ(fileLines(), expected.items());
                EXPECT_TRUE(fileLines().contains(QStringLiteral("lookup.kollege.status.W1=1")));
            } else {
                EXPECT_EQ(readFileBytes(m_ini), other + "lookup.awz_inspektion_haltung.status.Z=2\r\n");
            }
        } else {
            EXPECT_EQ(writes, 3);
            EXPECT_EQ(readFileBytes(m_ini), other);
            EXPECT_FALSE(saved);
            bool told = false;
            for (const auto& m : trace.messages)
                told = told
                    || (m.level == 0
                        && m.text.contains(QStringLiteral("Datei '%1' wird während des Speicherns fortlaufend von einem "
                                                          "anderen Programm geändert")
                                               .arg(m_ini)));
            EXPECT_TRUE(told);
        }
    }
}

TEST_F(ValueMappingTest, TwoCopiesSharingTheFileKeepEachOthersAnswers)
{
    const QByteArray before = iniOfManyRuns();
    writeFile(before);
    ScriptedImportQuestions questionsA;
    ScriptedImportQuestions questionsB;
    ValueMapping a(m_ini, questionsA);
    ValueMapping b(m_ini, questionsB);
    a.load();
    b.load();
    runSteps(a, questionsA, {{u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"2", u"2"}});
    runSteps(b, questionsB,
             {
                 {u"awz_inspektion_knoten", u"status", u"Y", Ask::Answer, u"1", u"1"},
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::None, u"", u"2"},
             });
    EXPECT_EQ(readFileBytes(m_ini),
              before + "lookup.awz_inspektion_haltung.status.Z=2\r\nlookup.awz_inspektion_knoten.status.Y=1\r\n");
    // The settings save at the end of a run keeps both as well.
    ImportSettingsRemembered values;
    values.kavenodatabase = QStringLiteral("/daten/kanal.gdb");
    values.qualifier = QStringLiteral("dbo");
    values.codingsystem = QStringLiteral("VSA-KEK 2020 - Kanalinspektion");
    values.videopath = QStringLiteral("/daten/neu");
    ASSERT_TRUE(importSettings_save(m_ini, values));
    const QStringList lines = fileLines();
    EXPECT_EQ(lines.size(), 258);
    EXPECT_TRUE(lines.contains(QStringLiteral("lookup.awz_inspektion_haltung.status.Z=2")));
    EXPECT_TRUE(lines.contains(QStringLiteral("lookup.awz_inspektion_knoten.status.Y=1")));
    EXPECT_EQ(lines[3], QStringLiteral("videopath=/daten/neu"));
}

// ---- one value, one code within a run -------------------------------------------------------------

// Copy A answers a value, another copy B (loaded before) answers the same value otherwise, then A
// answers another value: its write takes the file as it is, B's line for the first value included, yet
// A's run keeps its own answer for that value and asks for neither again. The file holds B's line and
// A's second answer.
TEST_F(ValueMappingTest, AnAnswerHoldsForTheRunAfterAnotherCopyAnsweredOtherwiseAndTheRunWroteAgain)
{
    const QByteArray before = iniOfManyRuns();
    writeFile(before);
    ScriptedImportQuestions questionsA;
    ScriptedImportQuestions questionsB;
    ValueMapping a(m_ini, questionsA);
    ValueMapping b(m_ini, questionsB);
    a.load();
    b.load();
    runSteps(a, questionsA, {{u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"1", u"1"}});
    EXPECT_EQ(readFileBytes(m_ini), before + "lookup.awz_inspektion_haltung.status.Z=1\r\n");
    runSteps(b, questionsB, {{u"awz_inspektion_haltung", u"status", u"Z", Ask::Answer, u"2", u"2"}});
    EXPECT_EQ(readFileBytes(m_ini), before + "lookup.awz_inspektion_haltung.status.Z=2\r\n");
    runSteps(a, questionsA,
             {
                 {u"awz_inspektion_knoten", u"status", u"Y", Ask::Answer, u"1", u"1"},
                 {u"awz_inspektion_haltung", u"status", u"Z", Ask::None, u"", u"1"},
             });
    EXPECT_EQ(readFileBytes(m_ini),
              before + "lookup.awz_inspektion_haltung.status.Z=2\r\nlookup.awz_inspektion_knoten.status.Y=1\r\n");
    runSteps(b, questionsB, {{u"awz_inspektion_haltung", u"status", u"Z", Ask::None, u"", u"2"}});
}

namespace {

const QString kTable = QStringLiteral("awz_inspektion_haltung");
const QString kColumn = QStringLiteral("insp_verfahren");

// The value list of the column, without a database.
std::optional<TStringList> methodList(const QString&, const QString&)
{
    return TStringList(QStringList{QStringLiteral("1=Kanalfernsehen"), QStringLiteral("2=Begehung"),
                                   QStringLiteral("3=Spiegelung")});
}

// Every question answered with one code, counted.
class AnsweringWith : public ImportQuestions {
public:
    explicit AnsweringWith(QString code) : m_code(std::move(code)) {}
    std::optional<QString> askValueMapping(const ValueMappingQuestion&) override
    {
        ++asked;
        return m_code;
    }
    int asked = 0;

private:
    QString m_code;
};

// The values a copy meets: the value itself (count 0), or count values numbered after it.
QStringList valuesOf(const QString& value, int count)
{
    if (count == 0)
        return {value};
    QStringList values;
    for (int i = 0; i < count; ++i)
        values.append(value + QString::number(i));
    return values;
}

// A copy of the wizard in a process of its own, which reports "loaded" once it has read the mapping
// file and goes on when told.
TestChildProcess* startCopy(const QString& ini, const QString& value, int count, const QString& code, int occurrences,
                           bool pauseAtTheRename = false)
{
    QStringList args{ini, value, QString::number(count), code, QString::number(occurrences)};
    if (pauseAtTheRename)
        args.append(QStringLiteral("pause"));
    return new TestChildProcess(QStringLiteral("--mapping-child"), args);
}

QByteArray mappingLine(const QString& value, const QString& code)
{
    return (valueMapping_key(kTable, kColumn, value) + u'=' + code).toLatin1() + "\r\n";
}

} // namespace

// A copy of the wizard (test_importwizard --mapping-child <ini> <value> <count> <code> <occurrences>
// [pause]): loads the mapping file, reports "loaded", waits for the test, then meets each of its values
// (see valuesOf) `occurrences` times, one after the other, answering every question with code, and
// reports the codes it got, space-separated, and "asked <n>". With "pause" each write of the file
// reports "checked" once the check before its rename passed, and waits for the test before the rename.
int mappingChildMain(const QStringList& args)
{
    if (args.size() != 5 && args.size() != 6)
        return 2;
    if (args.size() == 6)
        platform_setRewriteCheckedHook([](const QString&) {
            TestChildProcess::sendReport(QStringLiteral("checked"));
            TestChildProcess::waitForTheTest();
        });
    AnsweringWith questions(args[3]);
    ValueMapping mapping(args[0], questions, methodList);
    mapping.load();
    TestChildProcess::sendReport(QStringLiteral("loaded"));
    TestChildProcess::waitForTheTest();
    QStringList codes;
    for (const QString& value : valuesOf(args[1], args[2].toInt()))
        for (int i = 0; i < args[4].toInt(); ++i)
            codes.append(mapping.getLookp(kTable, kColumn, value));
    TestChildProcess::sendReport((args[2].toInt() == 0 ? codes.join(u' ') + u' ' : QString())
                                 + QStringLiteral("asked %1").arg(questions.asked));
    return 0;
}

// Two copies of the wizard from one program folder, each a process of its own, both started before
// either answered: copy B answers "Kanalfernsehen" with code 1, then copy A with code 2. A's answer
// holds for each of its inspections, asked once; the file holds one line for the value, A's, in the
// place of B's, and every other line as it was.
TEST_F(ValueMappingTest, AnAnswerHoldsForTheRunWhereAnotherCopyAnsweredOtherwise)
{
    const QByteArray before = iniOfManyRuns();
    writeFile(before);
    std::unique_ptr<TestChildProcess> a(startCopy(m_ini, QStringLiteral("Kanalfernsehen"), 0, QStringLiteral("2"), 3));
    ASSERT_EQ(a->report(), QStringLiteral("loaded"));
    {
        std::unique_ptr<TestChildProcess> b(startCopy(m_ini, QStringLiteral("Kanalfernsehen"), 0, QStringLiteral("1"), 1));
        ASSERT_EQ(b->report(), QStringLiteral("loaded"));
        b->tell();
        EXPECT_EQ(b->report(), QStringLiteral("1 asked 1"));
        EXPECT_EQ(b->waitForExit(), 0);
    }
    EXPECT_EQ(readFileBytes(m_ini), before + mappingLine(QStringLiteral("Kanalfernsehen"), QStringLiteral("1")));
    a->tell();
    EXPECT_EQ(a->report(), QStringLiteral("2 2 2 asked 1"));
    EXPECT_EQ(a->waitForExit(), 0);
    EXPECT_EQ(readFileBytes(m_ini), before + mappingLine(QStringLiteral("Kanalfernsehen"), QStringLiteral("2")));
}

// The mapping file's read fails at the run's start (its open once, or a read error past a byte), and
// the user is asked for a value the file maps to another code: the answer holds for the rows after
// it, and replaces the file's line, so that the file gains no second line for the value and every
// other line stays as it was.
TEST_F(ValueMappingTest, AnAnswerAfterALoadThatFailedReplacesTheFilesLineOfTheValue)
{
    const QByteArray head = iniOfManyRuns();
    const QByteArray tail = "lookup.awz_inspektion_knoten.status.X=1\r\n";
    const QByteArray before = head + mappingLine(QStringLiteral("Kanalfernsehen"), QStringLiteral("1")) + tail;
    for (const qint64 at : {platform_readFaultAtOpen, qint64(4096)}) {
        SCOPED_TRACE(at);
        writeFile(before);
        AnsweringWith questions(QStringLiteral("3"));
        ValueMapping mapping(m_ini, questions, methodList);
        {
            testfaults::ReadFault fault(QStringLiteral("Inspex.ini"), at, 1);
            mapping.load();
        }
        for (int row = 1; row <= 3; ++row)
            EXPECT_EQ(mapping.getLookp(kTable, kColumn, QStringLiteral("Kanalfernsehen")), QStringLiteral("3")) << row;
        EXPECT_EQ(questions.asked, 1);
        EXPECT_EQ(readFileBytes(m_ini), head + mappingLine(QStringLiteral("Kanalfernsehen"), QStringLiteral("3")) + tail);
        // The run's list and the file agree.
        EXPECT_EQ(mapping.lookupMappings().items(), fileLines());
    }
}

// A copy of the wizard whose answer is on its way into the file, between the check that no other
// program wrote the file since its fresh read and the rename, holds the file's lock: the settings saved
// meanwhile by another run wait for it, and are not saved (the log saying why) rather than written
// between that check and the rename, where the answer's rename would drop them. Saved again once the
// answer is in, the file holds both.
TEST_F(ValueMappingTest, ASaveWhileAnAnswerIsRenamedWaitsForItsLock)
{
    const QByteArray before = iniOfManyRuns();
    writeFile(before);
    std::unique_ptr<TestChildProcess> a(
        startCopy(m_ini, QStringLiteral("Kanalfernsehen"), 0, QStringLiteral("2"), 1, true));
    ASSERT_EQ(a->report(), QStringLiteral("loaded"));
    a->tell();
    ASSERT_EQ(a->report(), QStringLiteral("checked"));
    ImportSettingsRemembered values;
    values.kavenodatabase = QStringLiteral("/daten/neu.gdb");
    values.qualifier = QStringLiteral("dbo");
    values.codingsystem = QStringLiteral("VSA-KEK 2020 - Kanalinspektion");
    values.videopath = QStringLiteral("/daten/videos");
    TraceRecorder trace;
    const bool saved = importSettings_save(m_ini, values);
    a->tell();
    EXPECT_EQ(a->report(), QStringLiteral("2 asked 1"));
    EXPECT_EQ(a->waitForExit(), 0);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(tracedAtLevelZero(trace, QStringLiteral("Einstellungen konnten nicht gespeichert werden: Cannot lock file \"%1.lock\". "
                                                        "Another program holds it.")
                                             .arg(m_ini)));
    EXPECT_EQ(readFileBytes(m_ini), before + mappingLine(QStringLiteral("Kanalfernsehen"), QStringLiteral("2")));
    ASSERT_TRUE(importSettings_save(m_ini, values));
    const QStringList lines = fileLines();
    EXPECT_EQ(lines.size(), 257);
    EXPECT_TRUE(lines.contains(QStringLiteral("kavenodatabase=/daten/neu.gdb")));
    EXPECT_TRUE(lines.contains(QString::fromLatin1(mappingLine(QStringLiteral("Kanalfernsehen"), QStringLiteral("2")).trimmed())));
}
