/*
 * Tests how the import program's settings are read, written back and located, and how its log file
 * is set up. Parsing cases turn literal text into lines with linesOf and pass them to
 * importSettings_parse. Load and save cases work on real files in a TestDir, add disk or read
 * faults through the testfaults helpers, and capture log output with TraceRecorder. The log-setup
 * cases change the global frmLog file name and level, so they read both values first.
 */
#include "importwizard/engine/importsettings.h"

#include "foundation/frmlog.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <gtest/gtest.h>

using testtext::q;

namespace {

// Lets parse cases run without a file; cases with several lines rely on setText splitting the text
// at line breaks.
TStringList linesOf(const char* text)
{
    TStringList lines;
    lines.setText(QString::fromUtf8(text));
    return lines;
}

// A settings file: head, then mapping lines up to at least `size` bytes.
QByteArray withLookups(QByteArray head, qsizetype size)
{
    // Each added line is 17 bytes or more (for example "lookup.t.c.v0=1\r\n"), so the result can
    // pass `size` by up to one line. The file stays a valid settings file whose size the caller
    // controls.
    for (int i = 0; head.size() < size; ++i)
        head += "lookup.t.c.v" + QByteArray::number(i) + "=1\r\n";
    return head;
}

// ---- reading --------------------------------------------------------------------------------------

struct TextKeyCase {
    const char* file;
    // A pointer to a member, so one parameterised test can check any text key of ImportSettings.
    QString ImportSettings::*field;
    const char* expected;
};

// Lets gtest name a failing case by its settings text instead of its raw bytes.
void PrintTo(const TextKeyCase& c, std::ostream* os) { *os << '"' << c.file << '"'; }

class SettingsTextKeys : public testing::TestWithParam<TextKeyCase> {};

TEST_P(SettingsTextKeys, ReadsTheValue)
{
    const TextKeyCase& c = GetParam();
    const ImportSettings s = importSettings_parse(linesOf(c.file));
    // Reads the field that the case's member pointer selects from the parsed settings.
    EXPECT_EQ(s.*c.field, QString::fromUtf8(c.expected)) << c.file;
}

// These cases set the parse rules. Keys match without regard to case, and the first of two
// matching lines wins. The value is kept untrimmed, and a space before '=' stops the key from
// matching. Lines starting with ';' and lines without '=' are skipped. Only the first '=' splits
// the line. An empty or missing column name falls back to "bezeichnung", and logPath defaults to
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTextKeys,
    testing::Values(
        TextKeyCase{"kavenodatabase=/data/kek.gdb", &ImportSettings::kavenodatabase, "/data/kek.gdb"},
        TextKeyCase{"QUALIFIER=x", &ImportSettings::qualifier, "x"},
        TextKeyCase{"Qualifier=a\nqualifier=b", &ImportSettings::qualifier, "a"},
        TextKeyCase{"qualifier= a b ", &ImportSettings::qualifier, " a b "},
        TextKeyCase{"qualifier =x", &ImportSettings::qualifier, ""},
        TextKeyCase{"; qualifier=x\nqualifier", &ImportSettings::qualifier, ""},
        TextKeyCase{"codingsystem=2 - VSA-KEK", &ImportSettings::codingsystem, "2 - VSA-KEK"},
        TextKeyCase{"videopath=C:\\Fotos", &ImportSettings::videopath, "C:\\Fotos"},
        TextKeyCase{"importxtf=/in/a.xtf", &ImportSettings::importxtf, "/in/a.xtf"},
        TextKeyCase{"", &ImportSettings::pipeNameColName, "bezeichnung"},
        TextKeyCase{"kavenoSewerPipe_nameColName=", &ImportSettings::pipeNameColName, "bezeichnung"},
        TextKeyCase{"KAVENOSEWERPIPE_NAMECOLNAME=name", &ImportSettings::pipeNameColName, "name"},
        TextKeyCase{"nodeWhereclause=art = 'x=y'", &ImportSettings::nodeWhereclause, "art = 'x=y'"},
        TextKeyCase{"pipewhereclause=status=1", &ImportSettings::pipeWhereclause, "status=1"},
        TextKeyCase{"logPath=.", &ImportSettings::logPath, "."},
        TextKeyCase{"", &ImportSettings::logPath, ""}));

struct CompareCase {
    const char* file;
    bool expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << '"' << c.file << '"'; }

class SettingsCompareWithGisData : public testing::TestWithParam<CompareCase> {};

TEST_P(SettingsCompareWithGisData, OnlyZeroSwitchesOff)
{
    EXPECT_EQ(importSettings_parse(linesOf(GetParam().file)).compareWithGisData, GetParam().expected)
        << GetParam().file;
}

// Only the exact value "0" switches the comparison off. "00", " 0", words and an empty value all
// keep the default of true.
INSTANTIATE_TEST_SUITE_P(Values, SettingsCompareWithGisData,
                         testing::Values(CompareCase{"CompareWithGisData=0", false},
                                         CompareCase{"comparewithgisdata=0", false},
                                         CompareCase{"CompareWithGisData=00", true},
                                         CompareCase{"CompareWithGisData=no", true},
                                         CompareCase{"CompareWithGisData=false", true},
                                         CompareCase{"CompareWithGisData= 0", true},
                                         CompareCase{"CompareWithGisData=", true},
                                         CompareCase{"", true}));

TEST(Settings, DebugLevelIsAnIntegerOrZero)
{
    EXPECT_EQ(importSettings_parse(linesOf("debuglevel=7")).debugLevel, 7);
    // A value that is not an integer, like an empty or missing one, gives 0 and not an error.
    EXPECT_EQ(importSettings_parse(linesOf("DebugLevel=abc")).debugLevel, 0);
    EXPECT_EQ(importSettings_parse(linesOf("debuglevel=")).debugLevel, 0);
    EXPECT_EQ(importSettings_parse(linesOf("")).debugLevel, 0);
}

TEST(Settings, DecimalSeparatorIsPointUnlessSetToComma)
{
    const struct {
        const char* text;
        char16_t separator;
    } cases[] = {{"", u'.'},
                 {"decimalSeparator=", u'.'},
                 {"decimalSeparator=.", u'.'},
                 {"DECIMALSEPARATOR=,", u','},
                 {"decimalSeparator= , ", u','},
                 {"decimalSeparator=;", u'.'},
                 {"decimalSeparator=,,", u'.'}};
    for (const auto& c : cases)
        EXPECT_EQ(importSettings_parse(linesOf(c.text)).decimalSeparator, QChar(c.separator)) << c.text;
}

TEST(Settings, MissingFileGivesTheDefaults)
{
    TestDir dir;
    // Loading a file that does not exist is not an error: every field keeps its default.
    const ImportSettings s = importSettings_load(dir.file(QStringLiteral("none.ini")));
    EXPECT_TRUE(s.kavenodatabase.isEmpty());
    EXPECT_EQ(s.pipeNameColName, QStringLiteral("bezeichnung"));
    EXPECT_TRUE(s.compareWithGisData);
    EXPECT_EQ(s.debugLevel, 0);
}

struct EncodingCase {
    const char* name;
    QByteArray bytes;
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class SettingsEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(SettingsEncoding, ReadsUmlauts)
{
    TestDir dir;
    // The same content in three encodings must give the same umlaut. The load must tell the UTF-8
    // and UTF-16 marks apart and read unmarked bytes as Windows-1252.
    const QString file = dir.write(QStringLiteral("s.ini"), GetParam().bytes);
    const ImportSettings s = importSettings_load(file);
    EXPECT_EQ(s.videopath, q(u"/Fotos/Grösse")) << GetParam().name;
    EXPECT_EQ(s.qualifier, QStringLiteral("dbo")) << GetParam().name;
}

QByteArray utf16le(const QString& text)
{
    // Writes the UTF-16 little-endian mark, then each code unit with its low byte first; for
    // example, 'ö' (U+00F6) becomes F6 00.
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsEncoding,
    testing::Values(EncodingCase{"windows-1252", QByteArray("videopath=/Fotos/Gr\xF6sse\r\nqualifier=dbo\r\n")},
                    EncodingCase{"utf-8 with mark", QByteArray("\xEF\xBB\xBFvideopath=/Fotos/Gr\xC3\xB6sse\nqualifier=dbo")},
                    EncodingCase{"utf-16 with mark", utf16le(q(u"videopath=/Fotos/Grösse\r\nqualifier=dbo\r\n"))}));

// ---- writing back ---------------------------------------------------------------------------------

TEST(Settings, WritingBackKeepsOtherLinesAndReplacesKeysInPlace)
{
    TestDir dir;
    // The file mixes CRLF and LF endings. It has a UTF-8 mark, a comment, a line without '=', an
    // unrelated key and a second "kavenodatabase" line.
    const QString file = dir.write(
        QStringLiteral("Inspex.ini"),
        QByteArray("\xEF\xBB\xBF; Einstellungen\r\n"
                   "KAVENODATABASE=/old.gdb\r\n"
                   "QUALIFIER=old\n"
                   "logPath=.\r\n"
                   "lookup.awz_film.status.neu=3\r\n"
                   "kavenodatabase=/second.gdb\r\n"
                   "Kommentar ohne Gleichheitszeichen\r\n"
                   "videopath=/old/media\r\n"));
    ImportSettingsRemembered values;
    values.kavenodatabase = QStringLiteral("/data/kek.gdb");
    values.qualifier = QString(); // an empty value removes the line
    values.codingsystem = q(u"2 - VSA-KEK Größe");
    values.videopath = q(u"/media/Fotos ☃");
    ASSERT_TRUE(importSettings_save(file, values));

    // The mark is dropped and every line ends in CRLF. Only the first matching line is replaced,
    // and its key is written in lower case. The emptied qualifier line is gone, and the new
    // codingsystem goes at the end. 'ö' and 'ß' become bytes F6 DF, while the snowman, which
    // Windows-1252 lacks, becomes '?'. The literal is split after "\xDF" so that the following 'e'
    // is not read as part of the hex escape.
    EXPECT_EQ(readFileBytes(file),
              QByteArray("; Einstellungen\r\n"
                         "kavenodatabase=/data/kek.gdb\r\n"
                         "logPath=.\r\n"
                         "lookup.awz_film.status.neu=3\r\n"
                         "kavenodatabase=/second.gdb\r\n"
                         "Kommentar ohne Gleichheitszeichen\r\n"
                         "videopath=/media/Fotos ?\r\n"
                         "codingsystem=2 - VSA-KEK Gr\xF6\xDF" "e\r\n"));

    // Loading the written file again shows that the Windows-1252 bytes read back to the same text.
    const ImportSettings back = importSettings_load(file);
    EXPECT_EQ(back.kavenodatabase, QStringLiteral("/data/kek.gdb"));
    EXPECT_TRUE(back.qualifier.isEmpty());
    EXPECT_EQ(back.codingsystem, q(u"2 - VSA-KEK Größe"));
    EXPECT_EQ(back.logPath, QStringLiteral("."));
}

TEST(Settings, WritingBackTouchesOnlyTheFourKeys)
{
    TStringList lines = linesOf("importxtf=/a.xtf\ndebuglevel=5\nCompareWithGisData=0\nqualifier=q");
    ImportSettingsRemembered values;
    values.qualifier = QStringLiteral("sde");
    // Empty remembered values add no lines. Lines of other keys, like debuglevel and
    // CompareWithGisData, keep their text and case.
    importSettings_applyRemembered(lines, values);
    EXPECT_EQ(testtext::u8(lines),
              (std::vector<std::string>{"importxtf=/a.xtf", "debuglevel=5", "CompareWithGisData=0", "qualifier=sde"}));
}

TEST(Settings, WritingBackCreatesTheFileAndItsFolder)
{
    TestDir dir;
    // Neither "config" nor "Inspex" exists yet, so the save must create the folders.
    const QString file = dir.file(QStringLiteral("config/Inspex/Inspex.ini"));
    ImportSettingsRemembered values;
    values.kavenodatabase = QStringLiteral("/k.gdb");
    values.qualifier = QStringLiteral("dbo");
    ASSERT_TRUE(importSettings_save(file, values));
    // A new file holds only the non-empty values, in the order kavenodatabase then qualifier, each
    // ending in CRLF and with no mark.
    EXPECT_EQ(readFileBytes(file), QByteArray("kavenodatabase=/k.gdb\r\nqualifier=dbo\r\n"));
}

TEST(Settings, AFailedWriteIsTracedAtLevelZero)
{
    TestDir dir;
    const QString folderInTheWay = dir.path() + QStringLiteral("/taken.ini");
    // A folder at the file's path makes the write fail without any special disk fault.
    ASSERT_TRUE(QDir().mkpath(folderInTheWay));
    TraceRecorder trace;
    ImportSettingsRemembered values;
    values.qualifier = QStringLiteral("dbo");
    EXPECT_FALSE(importSettings_save(folderInTheWay, values));
    ASSERT_FALSE(trace.messages.empty());
    EXPECT_EQ(trace.messages.back().level, 0);
    // Failures are traced at level 0 under the module "Inspex", so they show even at the lowest
    // debug level.
    EXPECT_EQ(trace.messages.back().module, QStringLiteral("Inspex"));
    EXPECT_TRUE(trace.messages.back().text.startsWith(QStringLiteral("Einstellungen konnten nicht gespeichert werden")));
}

// A disk that fills up while the settings are written back: the file keeps its lines, byte for byte,
// and the log says which file and why.
TEST(Settings, AFullDiskKeepsTheFileAndSaysWhy)
{
    TestDir dir;
    // At about 5000 bytes the file is larger than the 4096-byte limit below, so the rewrite must
    // fail partway. The original must survive byte for byte.
    const QByteArray before = withLookups("kavenodatabase=/old.gdb\r\n", 5000);
    const QString file = dir.write(QStringLiteral("Inspex.ini"), before);
    ImportSettingsRemembered values;
    values.kavenodatabase = QStringLiteral("/new.gdb");
    TraceRecorder trace;
    bool saved = true;
    {
        // The limit only applies inside this block, so readFileBytes below reads the file without
        // it.
        testfaults::FileSizeLimit limit(4096);
        saved = importSettings_save(file, values);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(readFileBytes(file), before);
    ASSERT_FALSE(trace.messages.empty());
    EXPECT_EQ(trace.messages.back().level, 0);
    // The message joins the fixed German prefix, the quoted file name and the fault's own error
    // text.
    EXPECT_EQ(trace.messages.back().text,
              QStringLiteral("Einstellungen konnten nicht gespeichert werden: Cannot write file \"%1\". %2")
                  .arg(file, testfaults::FileSizeLimit::errorText()));
}

// A share that fails while the settings are read again for the save at the end of a run (an open that
// fails, a read error at any byte): the file is not written from the part read before the error; it
// keeps every line, byte for byte, and the log says that the settings were not saved and why. A load
// that meets the same says so in the log and gives the defaults.
TEST(Settings, AFileThatCannotBeReadWholeIsNotWrittenBack)
{
    TestDir dir;
    // At 6378 bytes, the fault positions 4096 and size-1 both fall inside the file. The cases
    // cover a failed open, the first two bytes, a 4096-byte boundary and the last byte.
    const QByteArray before = withLookups("kavenodatabase=/old.gdb\r\nqualifier=dbo\r\n", 6378);
    const QString file = dir.write(QStringLiteral("Inspex.ini"), before);
    ImportSettingsRemembered values;
    values.kavenodatabase = QStringLiteral("/new.gdb");
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(1), qint64(4096), qint64(before.size() - 1)}) {
        SCOPED_TRACE(at);
        // The expected reason is taken before the fault is installed.
        const QString reason = testfaults::ReadFault::reason(file, at);
        TraceRecorder trace;
        testfaults::ReadFault fault(QStringLiteral("Inspex.ini"), at);
        EXPECT_FALSE(importSettings_save(file, values));
        EXPECT_EQ(readFileBytes(file), before);
        ASSERT_FALSE(trace.messages.empty());
        EXPECT_EQ(trace.messages.back().level, 0);
        EXPECT_EQ(trace.messages.back().text, QStringLiteral("Einstellungen konnten nicht gespeichert werden: ") + reason);

        // The load under the same fault must not return the part read before the error:
        // kavenodatabase, which the file holds, comes back empty.
        trace.clear();
        const ImportSettings loaded = importSettings_load(file);
        EXPECT_EQ(loaded.kavenodatabase, QString());
        ASSERT_FALSE(trace.messages.empty());
        EXPECT_EQ(trace.messages.back().level, 0);
        EXPECT_EQ(trace.messages.back().text, QStringLiteral("Einstellungen nicht lesbar: ") + reason);
    }
    // With the faults gone, the same save succeeds. The first line is replaced, the qualifier line
    // is removed because its value is empty, and every lookup line is kept.
    ASSERT_TRUE(importSettings_save(file, values));
    EXPECT_EQ(readFileBytes(file), "kavenodatabase=/new.gdb\r\n" + before.mid(before.indexOf("qualifier")).replace("qualifier=dbo\r\n", ""));
}

// ---- location -------------------------------------------------------------------------------------

struct LocationCase {
    QStringList arguments;
    const char* programPath;
    bool programFolderWritable;
    const char* expected;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.arguments.join(u' ').toStdString() << " / " << c.programPath; }

class SettingsLocation : public testing::TestWithParam<LocationCase> {};

TEST_P(SettingsLocation, ChoosesTheFile)
{
    const LocationCase& c = GetParam();
    const bool writable = c.programFolderWritable;
    // The writable check is passed in, so these cases do not depend on real folder permissions.
    const QString name = importSettings_settingsFileName(
        c.arguments, QString::fromUtf8(c.programPath), QStringLiteral("/home/u/.config"),
        [writable](const QString&) { return writable; });
    EXPECT_EQ(name, QString::fromUtf8(c.expected));
}

// A second argument is used as given, even when it is relative; an empty or missing one falls back
// to the program. Only the program file's own suffix is replaced ("Inspex.exe" becomes
// "Inspex.ini"), so a dot in a folder name stays. When the program folder is not writable, the
// file goes to <config>/Inspex/<program name>.ini, and the subfolder is "Inspex" even for
// "InspexVorta".
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLocation,
    testing::Values(
        LocationCase{{"Inspex", "/x/my.ini"}, "/opt/inspex/Inspex", false, "/x/my.ini"},
        LocationCase{{"Inspex", "rel.ini"}, "/opt/inspex/Inspex", true, "rel.ini"},
        LocationCase{{"Inspex", ""}, "/opt/inspex/Inspex", true, "/opt/inspex/Inspex.ini"},
        LocationCase{{"Inspex"}, "/opt/inspex/Inspex", true, "/opt/inspex/Inspex.ini"},
        LocationCase{{}, "C:/Tools/Inspex.exe", true, "C:/Tools/Inspex.ini"},
        LocationCase{{"x"}, "/opt/in.spex/Inspex", true, "/opt/in.spex/Inspex.ini"},
        LocationCase{{"Inspex"}, "/usr/bin/Inspex", false, "/home/u/.config/Inspex/Inspex.ini"},
        LocationCase{{"InspexVorta"}, "/usr/bin/InspexVorta", false, "/home/u/.config/Inspex/InspexVorta.ini"}));

TEST(Settings, WritableLocationOnDisk)
{
    TestDir dir;
    // Writable means an existing folder with either no file or an ordinary file at the path. A
    // missing folder, or a directory at the path, is not writable.
    EXPECT_TRUE(importSettings_isWritableLocation(dir.file(QStringLiteral("new.ini"))));
    EXPECT_TRUE(importSettings_isWritableLocation(dir.write(QStringLiteral("old.ini"), "a=b")));
    EXPECT_FALSE(importSettings_isWritableLocation(dir.file(QStringLiteral("missing/new.ini"))));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("folder.ini"))));
    EXPECT_FALSE(importSettings_isWritableLocation(dir.file(QStringLiteral("folder.ini"))));
}

TEST(Settings, ProgramIniFallsBackToTheUserFolderWhenTheProgramFolderIsNotWritable)
{
    TestDir dir;
    const QString program = dir.file(QStringLiteral("bin/Inspex"));
    const QString config = dir.file(QStringLiteral("config"));
    // The folder "bin" does not exist, so nothing can be written beside the program.
    EXPECT_EQ(importSettings_programIniLocation(program, config), config + QStringLiteral("/Inspex/Inspex.ini"));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("bin"))));
    EXPECT_EQ(importSettings_programIniLocation(program, config), dir.file(QStringLiteral("bin/Inspex.ini")));
}

TEST(Settings, ASettingsFileOnTheCommandLineLeavesTheProgramIniForTheValueMappings)
{
    const auto writable = [](const QString&) { return true; };
    const QString program = QStringLiteral("/opt/inspex/Inspex");
    const QString config = QStringLiteral("/home/u/.config");
    EXPECT_EQ(importSettings_settingsFileName({QStringLiteral("Inspex"), QStringLiteral("/x/my.ini")}, program, config,
                                              writable),
              QStringLiteral("/x/my.ini"));
    // A command-line file leaves the program .ini where it is, so the value mappings stay in one
    // place across runs.
    EXPECT_EQ(importSettings_programIniLocation(program, config, writable), QStringLiteral("/opt/inspex/Inspex.ini"));
    // Without a parameter both are one file.
    EXPECT_EQ(importSettings_settingsFileName({QStringLiteral("Inspex")}, program, config, writable),
              importSettings_programIniLocation(program, config, writable));
}

// ---- log file -------------------------------------------------------------------------------------

TEST(SettingsLog, FileNameCarriesProgramAndStartTime)
{
    const QDateTime time(QDate(2024, 3, 5), QTime(7, 8, 9));
    // Shows the name format <folder>/<program>_yyyyMMdd_HHmmss.txt with zero padding: 2024-03-05
    // 07:08:09 becomes 20240305_070809.
    EXPECT_EQ(importSettings_logFileName(QStringLiteral("/var/log/inspex"), QStringLiteral("Inspex"), time),
              QStringLiteral("/var/log/inspex/Inspex_20240305_070809.txt"));
    const QDateTime late(QDate(2025, 12, 31), QTime(23, 59, 58));
    EXPECT_EQ(importSettings_logFileName(QStringLiteral("logs"), QStringLiteral("InspexVorta"), late),
              QStringLiteral("logs/InspexVorta_20251231_235958.txt"));
}

TEST(SettingsLog, Folder)
{
    TestDir dir;
    const QString program = dir.path();
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("logs"))));
    // An empty logPath means no log folder. "." and relative paths resolve against the program
    // folder, and an absolute path is kept whatever the program folder is.
    EXPECT_EQ(importSettings_logFolder(QString(), program), QString());
    EXPECT_EQ(importSettings_logFolder(QStringLiteral("."), program), program);
    EXPECT_EQ(importSettings_logFolder(QStringLiteral("logs"), program), dir.file(QStringLiteral("logs")));
    EXPECT_EQ(importSettings_logFolder(dir.file(QStringLiteral("logs")), QStringLiteral("/nowhere")),
              dir.file(QStringLiteral("logs")));
    // A folder that does not exist is kept as given; the log writes then fail quietly.
    EXPECT_EQ(importSettings_logFolder(QStringLiteral("/no/such/folder"), program), QStringLiteral("/no/such/folder"));
}

TEST(SettingsLog, HeaderLines)
{
    // The header is the program name, the version, the user and the computer, each after its
    // label, followed by one empty line.
    EXPECT_EQ(importSettings_logHeaderLines(QStringLiteral("Inspex"), QStringLiteral("1.2.3.4"), QStringLiteral("anna"),
                                            QStringLiteral("pc7")),
              (QStringList{QStringLiteral("Inspex"), QStringLiteral("Version: 1.2.3.4"), QStringLiteral("User: anna"),
                           QStringLiteral("Comp: pc7"), QString()}));
}

TEST(SettingsLog, SetUpNamesTheFileTracesTheHeaderAndRaisesTheLevel)
{
    TestDir dir;
    // setUpLog changes the global log file and level, so both are saved here and restored at the
    // end of the test.
    const int savedLevel = frmLog_maxLevel();
    const QString savedFile = frmLog_logFileName();
    ImportSettings s = importSettings_parse(linesOf("logPath=.\ndebuglevel=6"));
    TraceRecorder trace;
    // With logPath ".", the log goes into the program folder passed in, and debuglevel 6 becomes
    // the global maximum level.
    const QString logFile = importSettings_setUpLog(s, dir.path(), QStringLiteral("Inspex"), QStringLiteral("1.0.0.7"),
                                                    QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(logFile, dir.file(QStringLiteral("Inspex_20240102_030405.txt")));
    EXPECT_EQ(frmLog_logFileName(), logFile);
    EXPECT_EQ(frmLog_maxLevel(), 6);
    ASSERT_EQ(trace.messages.size(), 5u);
    EXPECT_EQ(trace.messages[0].text, QStringLiteral("Inspex"));
    EXPECT_EQ(trace.messages[1].text, QStringLiteral("Version: 1.0.0.7"));
    EXPECT_TRUE(trace.messages[2].text.startsWith(QStringLiteral("User: ")));
    EXPECT_TRUE(trace.messages[3].text.startsWith(QStringLiteral("Comp: ")));
    EXPECT_EQ(trace.messages[4].text, QString());
    for (const auto& m : trace.messages) {
        // All five header lines are traced at level 3 under the module "Inspex".
        EXPECT_EQ(m.level, 3);
        EXPECT_EQ(m.module, QStringLiteral("Inspex"));
    }
    frmLog_setLogFileName(savedFile);
    frmLog_setMaxLevel(savedLevel);
}

TEST(SettingsLog, NoLogPathNoLogFile)
{
    const int savedLevel = frmLog_maxLevel();
    const QString savedFile = frmLog_logFileName();
    TraceRecorder trace;
    // Default settings have an empty logPath. The call returns an empty name and leaves the log
    // file, the level and the trace untouched.
    EXPECT_EQ(importSettings_setUpLog(ImportSettings(), QStringLiteral("/opt"), QStringLiteral("Inspex"),
                                      QStringLiteral("1"), QDateTime::currentDateTime()),
              QString());
    EXPECT_EQ(frmLog_logFileName(), savedFile);
    EXPECT_EQ(frmLog_maxLevel(), savedLevel);
    EXPECT_TRUE(trace.messages.empty());
}

} // namespace
