/*
 * Tests TLanguage, which reads numbered texts from a file named "Lng.", then the object's name, a
 * point and a language code, in its app folder. The code comes from a two-letter preset, then the
 * registry's language name, then the locale, and the EN file serves when no file for that code
 * exists. The tests cover line parsing, encodings picked by a byte order mark, formatted texts and
 * the translation of captions and object properties. They also cover the process-wide Language
 * object with its free functions. The fixture gives each test its own app folder and its own
 * XDG_CONFIG_HOME folder.
 */
#include "foundation/language.h"

#include "foundation/ansi.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "tests/platform/platformtest.h"
#include "tests/support/testsupport.h"

#include <QObject>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A language object reading its files from a folder of the test, with a settings store of its own.
class LanguageTest : public testing::Test {
protected:
    // Text is stored in ANSI, the form read when a file has no byte order mark.
    void writeAnsi(const QString& name, const QString& text) { dir.write(name, ansi_encode(text)); }
    void setRegistryLanguage(const QString& value)
    {
        RegistryStore store;
        ASSERT_TRUE(store.openKey("Software\\Sylvar", true));
        ASSERT_TRUE(store.writeString("DefaultLanguage", value));
    }
    TestDir dir;
    TestDir config;
    // This is declared after config, so the folder exists by the time the variable points at it.
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
    TLanguage lang{"Inspex"};
    void SetUp() override { lang.setAppPath(dir.path()); }
};

TEST_F(LanguageTest, defaultTextsWithoutAFile)
{
    // Without a file, the default is returned, the texts count as loaded and no file is named.
    EXPECT_EQ(lang.LoadStr(101, "OK"), "OK");
    EXPECT_TRUE(lang.textsLoaded());
    EXPECT_EQ(lang.loadedFile(), "");
}

TEST_F(LanguageTest, registryLanguageSelectsTheFile)
{
    writeAnsi("Lng.Inspex.de", QString::fromUtf8("; Deutsch\n101 Ja\n102   Zurück  \n"));
    writeAnsi("Lng.Inspex.EN", "101 Yes\n");
    // The registry holds the language name, which selects the "de" file. Text after the number is
    // trimmed, and a number with no line gives the default.
    setRegistryLanguage("Deutsch");
    EXPECT_EQ(lang.UsedLanguage(), "de");
    EXPECT_EQ(lang.LoadStr(101, "OK"), "Ja");
    EXPECT_EQ(lang.LoadStr(102, "Back"), QString::fromUtf8("Zurück"));
    EXPECT_EQ(lang.LoadStr(999, "fallback"), "fallback");
}

TEST_F(LanguageTest, presetOverRegistryOverLocale)
{
    writeAnsi("Lng.Inspex.de", "1 de\n");
    writeAnsi("Lng.Inspex.fr", "1 fr\n");
    writeAnsi("Lng.Inspex.EN", "1 en\n");
    setRegistryLanguage("Deutsch");
    // A preset wins over the registry and is lowered to "fr"; an empty preset falls back to the
    // registry.
    lang.PresetLanguageCode("FR");
    EXPECT_EQ(lang.FindFavoredLanguageCode(), "fr");
    EXPECT_EQ(lang.LoadStr(1, ""), "fr");
    lang.PresetLanguageCode("");
    EXPECT_EQ(lang.FindFavoredLanguageCode(), "de");
    EXPECT_EQ(lang.LoadStr(1, ""), "de");
    {
        RegistryStore store;
        ASSERT_TRUE(store.openKey("Software\\Sylvar", false));
        ASSERT_TRUE(store.deleteValue("DefaultLanguage"));
    }
    EXPECT_EQ(lang.FindFavoredLanguageCode(), platform_localeLanguageCode());
    // Only a two-letter code is taken as a preset.
    lang.PresetLanguageCode("deu");
    EXPECT_EQ(lang.FindFavoredLanguageCode(), platform_localeLanguageCode());
    lang.PresetLanguageCode("Fr");
    EXPECT_EQ(lang.UsedLanguage(), "fr");
}

TEST_F(LanguageTest, theEnglishFileServesAnyLanguage)
{
    writeAnsi("Lng.Inspex.EN", "101 Yes\n");
    lang.PresetLanguageCode("it");
    // With no "it" file, the EN file is read, and its full path is reported.
    EXPECT_EQ(lang.LoadStr(101, "OK"), "Yes");
    EXPECT_EQ(lang.loadedFile(), dir.path() + "/Lng.Inspex.EN");
}

TEST_F(LanguageTest, fileNamesMatchInAnyLetterCase)
{
    writeAnsi("lng.inspex.en", "101 Yes\n");
    lang.PresetLanguageCode("it");
    EXPECT_EQ(lang.LoadStr(101, "OK"), "Yes");
}

TEST_F(LanguageTest, lineRules)
{
    // A line without a leading number is skipped, as are the comment line and the oversized
    // number. Blanks and tabs around the number and the text are trimmed. "\\n" and "\\N" become
    // CR LF. A number with no text maps to an empty string, not to the default. The first of two
    // lines with the same number wins. Text may follow the number without a blank.
    writeAnsi("Lng.Inspex.de", "Header line\n"
                               "   101 Ja   \n"
                               "200 A\\nB\\NC\n"
                               "300\n"
                               "101 Nein\n"
                               "\t400\t tab text\n"
                               "99999999999 too big\n"
                               "# 500 comment\n"
                               "600Glued\n");
    lang.PresetLanguageCode("de");
    EXPECT_EQ(lang.LoadStr(101, "OK"), "Ja");
    EXPECT_EQ(lang.LoadStr(200, ""), "A\r\nB\r\nC");
    EXPECT_EQ(lang.LoadStr(300, "default"), "");
    EXPECT_EQ(lang.LoadStr(400, ""), "tab text");
    EXPECT_EQ(lang.LoadStr(500, "d"), "d");
    EXPECT_EQ(lang.LoadStr(600, ""), "Glued");
}

TEST_F(LanguageTest, byteOrderMarksSelectTheEncoding)
{
    const QString text = QString::fromUtf8("101 Grüße € 中\n");
    // A UTF-8 mark and a UTF-16LE mark each select their decoding. The CR LF at the line end is
    // not part of the text.
    QByteArray utf8 = "\xEF\xBB\xBF" + text.toUtf8();
    dir.write("Lng.Inspex.de", utf8);
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    dir.write("Lng.Inspex.fr", "\xFF\xFE" + QByteArray(utf16(QString::fromUtf8("101 Très bien 中\r\n"))));
    lang.PresetLanguageCode("de");
    EXPECT_EQ(lang.LoadStr(101, ""), QString::fromUtf8("Grüße € 中"));
    lang.PresetLanguageCode("fr");
    EXPECT_EQ(lang.LoadStr(101, ""), QString::fromUtf8("Très bien 中"));
}

TEST_F(LanguageTest, anUnreadableFileMeansDefaultTextsTracedOnce)
{
    // A socket under the file's name exists but cannot be opened (whoever we are).
    const QString path = dir.file("Lng.Inspex.de");
    const QByteArray native = QFile::encodeName(path);
    // The path plus its terminating zero must fit into sun_path, or bind cannot create the socket
    // under that name.
    ASSERT_LT(size_t(native.size()), sizeof(sockaddr_un::sun_path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    // Binding creates a socket file at the name, which exists but cannot be opened as a file.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    TraceRecorder trace;
    lang.PresetLanguageCode("de");
    EXPECT_EQ(lang.LoadStr(101, "OK"), "OK");
    EXPECT_EQ(lang.LoadStr(102, "Abbrechen"), "Abbrechen");
    ::close(fd);
    // Two lookups give a single trace, so the failure is not retried on every lookup. It is
    // reported under "Language" at level 1 and names the file.
    ASSERT_EQ(trace.messages.size(), 1u);
    EXPECT_EQ(trace.messages[0].module, "Language");
    EXPECT_EQ(trace.messages[0].level, 1);
    EXPECT_TRUE(trace.messages[0].text.contains("Lng.Inspex.de"));
}

TEST_F(LanguageTest, changingNameOrLanguageReloads)
{
    writeAnsi("Lng.Inspex.de", "1 Inspex\n");
    writeAnsi("Lng.InspexVorta.de", "1 Vorta\n");
    lang.PresetLanguageCode("de");
    EXPECT_EQ(lang.LoadStr(1, ""), "Inspex");
    // Names are compared ignoring case, so "INSPEX" keeps the loaded texts.
    lang.setAppName("INSPEX"); // the same name: the texts stay
    EXPECT_TRUE(lang.textsLoaded());
    lang.setAppName("InspexVorta");
    EXPECT_FALSE(lang.textsLoaded());
    EXPECT_EQ(lang.LoadStr(1, ""), "Vorta");
    lang.PresetLanguageCode("de"); // unchanged preset: the texts stay
    EXPECT_TRUE(lang.textsLoaded());
    lang.PresetLanguageCode("en");
    EXPECT_FALSE(lang.textsLoaded());
}

TEST_F(LanguageTest, fmtLoadStr)
{
    writeAnsi("Lng.Inspex.de", "10 %d Dateien in %s\n");
    lang.PresetLanguageCode("de");
    // "%d" takes a number. A string given for "%d" makes the formatting fail, and the text comes
    // back unformatted.
    EXPECT_EQ(lang.FmtLoadStr(10, {3, QString("X")}, "%d files in %s"), "3 Dateien in X");
    EXPECT_EQ(lang.FmtLoadStr(10, {QString("three"), QString("X")}, "%d files in %s"), "%d Dateien in %s");
    EXPECT_EQ(lang.FmtLoadStr(11, {}, "%s missing"), "%s missing");
    // Number 11 has no text, so the default format is used with the arguments.
    EXPECT_EQ(lang.FmtLoadStr(11, {42}, "%d files"), "42 files");
}

TEST_F(LanguageTest, translateStr)
{
    writeAnsi("Lng.Inspex.de", "10116 Schliessen\n10117\n");
    lang.PresetLanguageCode("de");
    // "&" is removed. A leading number is replaced by its text. An empty text or a missing number
    // falls back to the rest of the caption, trimmed, and a caption of just a number gives an
    // empty string.
    EXPECT_EQ(lang.TranslateStr("&Datei"), "Datei");
    EXPECT_EQ(lang.TranslateStr("10116Close"), "Schliessen");
    EXPECT_EQ(lang.TranslateStr("10117&Clear"), "Clear");
    EXPECT_EQ(lang.TranslateStr("10118 Log "), "Log");
    EXPECT_EQ(lang.TranslateStr("10118"), "");
    EXPECT_EQ(lang.TranslateStr(""), "");
    lang.PresetLanguageCode("fr");
    // With no "fr" file, the rest of the caption is used.
    EXPECT_EQ(lang.TranslateStr("10116Close"), "Close");
}

TEST_F(LanguageTest, translateFormWalksOwnedObjects)
{
    writeAnsi("Lng.Inspex.de", "10115 Protokoll\n10116 Schliessen\n");
    lang.PresetLanguageCode("de");
    QObject form;
    form.setProperty("windowTitle", "10115Log");
    auto* button = new QObject(&form);
    button->setProperty("text", "10116&Close");
    button->setProperty("toolTip", "plain");
    auto* label = new QObject(button);
    label->setProperty("text", "10200Other");
    // Child and grandchild objects are walked. A property without a number keeps its value, and
    // only existing properties are changed.
    lang.TranslateForm(&form);
    EXPECT_EQ(form.property("windowTitle").toString(), "Protokoll");
    EXPECT_EQ(button->property("text").toString(), "Schliessen");
    EXPECT_EQ(button->property("toolTip").toString(), "plain");
    EXPECT_EQ(label->property("text").toString(), "Other");
    EXPECT_FALSE(form.property("title").isValid()); // no property is added
}

TEST(LanguageGlobal, theProcessWideObjectNamesTheProgram)
{
    ASSERT_NE(Language, nullptr);
    // The global object is named after the program base name and has no app path.
    EXPECT_EQ(Language->AppName(), platform_programBaseName());
    EXPECT_EQ(Language->AppPath(), "");
    EXPECT_EQ(language_loadStr(987654, "default"), "default");
    EXPECT_EQ(language_fmtLoadStr(987654, {5}, "%d left"), "5 left");
}

TEST(LanguageParse, firstDuplicateWins)
{
    QHash<int, QString> texts;
    // Two parses into the same hash keep existing entries, so "5 third" does not replace "first".
    language_parseTexts("5 first\n5 second\n", texts);
    language_parseTexts("5 third\n6 six\n", texts);
    EXPECT_EQ(texts.value(5), "first");
    EXPECT_EQ(texts.value(6), "six");
}

} // namespace

// Captions with a text number read the same with and without the process-wide language object when
// the number has no text: "&" and the number go, the rest is trimmed.
TEST(LanguageCaption, TranslateCaptionWithAndWithoutTheLanguageObject)
{
    struct Case {
        const char* caption;
        const char* expected;
    };
    const Case cases[] = {
        {"99901Drucken", "Drucken"},
        {"99902 &Datei ", "Datei"},
        {"&Ohne Nummer", "Ohne Nummer"},
        {"", ""},
    };
    // The global is saved so the null case can be tried and then restored for other tests.
    TLanguage* const saved = Language;
    for (const bool withObject : {true, false}) {
        Language = withObject ? saved : nullptr;
        for (const Case& c : cases)
            EXPECT_EQ(language_translateCaption(QString::fromUtf8(c.caption)), QString::fromUtf8(c.expected))
                << c.caption << " " << withObject;
    }
    Language = saved;
}
