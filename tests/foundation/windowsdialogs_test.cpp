/*
 * These tests cover the dialog helpers: translating titles and button captions, turning
 * bar-separated filters into "Name (patterns)" entries, choosing the start folder for open
 * dialogs, the rounding and layout arithmetic of the input box, and routing every dialog through
 * an installable service. ScopedDialogService installs a service for one test. With none
 * installed, every dialog counts as cancelled and leaves the caller's value unchanged.
 * ScriptedDialogService hands out queued answers in call order and records each request for later
 * checks.
 */
#include "foundation/windowsdialogs.h"

#include <gtest/gtest.h>

#include "foundation/language.h"
#include "tests/support/testsupport.h"

namespace {

TEST(DialogTexts, TitlesFollowTheLanguage)
{
    struct Case {
        const char* title;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"Confirmation", "en", "Confirmation"}, {"Confirmation", "fr", "Confirmer"},
        {"confirmation", "", "Bestätigen"},     {"Bestätigen", "DE", "Bestätigen"},
        {"Warning", "de", "Warnung"},           {"warnung", "fr", "Attention"},
        {"Error", "en", "Error"},               {"Fehler", "fr", "Erreur"},
        {"Information", "fr", "Informations"},  {"Informationen", "de", "Information"},
        {"xxxx", "en", "Confirmation"},         {"Error", "it", "Error"},
        {"Something", "de", "Something"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowsDialogs_translateTitle(QString::fromUtf8(c.title), QString::fromUtf8(c.lang)),
                  QString::fromUtf8(c.expected))
            << c.title << " / " << c.lang;
}

TEST(DialogTexts, ButtonCaptionsUseTheTextNumbers)
{
    struct Case {
        const char* caption;
        const char* expected;
    } cases[] = {
        {"&Yes", "&Ja"}, {"&No", "&Nein"}, {"Cancel", "Abbrechen"}, {"OK", "OK"},    {"oui", "Ja"},
        {"&Non", "&Nein"}, {"ANNULER", "Abbrechen"}, {"&Abbrechen", "&Abbrechen"}, {"Help", "Help"},
        {"Ye&s", "Ye&s"}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowsDialogs_translateButton(QString::fromUtf8(c.caption)), QString::fromUtf8(c.expected)) << c.caption;
}

TEST(DialogTexts, NameFiltersFromBarSeparatedFilters)
{
    // Descriptions and pattern lists alternate between "|" separators, and ";" inside a pattern
    // list becomes a space. A description with no patterns gets "(*)", and an empty description
    // takes the pattern text. defaultSuffix drops a leading "*" and ".".
    EXPECT_EQ(windowsDialogs_nameFilters(QStringLiteral("XTF-Dateien|*.xtf")),
              QStringList{QStringLiteral("XTF-Dateien (*.xtf)")});
    EXPECT_EQ(windowsDialogs_nameFilters(QStringLiteral("Transfer|*.xtf;*.xml|Alle Dateien|*.*")),
              (QStringList{QStringLiteral("Transfer (*.xtf *.xml)"), QStringLiteral("Alle Dateien (*.*)")}));
    EXPECT_EQ(windowsDialogs_nameFilters(QStringLiteral("Alle")), QStringList{QStringLiteral("Alle (*)")});
    EXPECT_EQ(windowsDialogs_nameFilters(QStringLiteral("|*.txt")), QStringList{QStringLiteral("*.txt (*.txt)")});
    EXPECT_TRUE(windowsDialogs_nameFilters(QString()).isEmpty());
    EXPECT_EQ(windowsDialogs_defaultSuffix(QStringLiteral(".xtf")), QStringLiteral("xtf"));
    EXPECT_EQ(windowsDialogs_defaultSuffix(QStringLiteral("*.xtf")), QStringLiteral("xtf"));
    EXPECT_EQ(windowsDialogs_defaultSuffix(QStringLiteral("xtf")), QStringLiteral("xtf"));
}

TEST(DialogTexts, OpenDialogStartsInAnExistingInitialFolderElseBesideTheFile)
{
    TestDir dir;
    dir.write(QStringLiteral("data/a.xtf"), "x");
    const QString data = dir.file(QStringLiteral("data"));
    // An existing initial folder is used without its trailing slash. A missing one falls back to
    // the folder of the file name, with backslashes turned into slashes. A bare file name gives an
    // empty folder.
    EXPECT_EQ(windowsDialogs_openStartFolder(data + u'/', QStringLiteral("/elsewhere/b.xtf")), data);
    EXPECT_EQ(windowsDialogs_openStartFolder(dir.file(QStringLiteral("missing")), data + QStringLiteral("/a.xtf")), data);
    EXPECT_EQ(windowsDialogs_openStartFolder(QString(), QStringLiteral("C:\\daten\\a.xtf")), QStringLiteral("C:/daten"));
    EXPECT_EQ(windowsDialogs_openStartFolder(QString(), QStringLiteral("a.xtf")), QString());
}

TEST(DialogTexts, InputBoxLayoutInDialogUnits)
{
    // Rounding is half away from zero: 182/8 = 22.75 gives 23, 2.5 gives 3, and -2.5 gives -3. A
    // zero divisor gives 0.
    EXPECT_EQ(windowsDialogs_mulDiv(14, 13, 8), 23); // 22.75
    EXPECT_EQ(windowsDialogs_mulDiv(5, 1, 2), 3);    // halves away from zero
    EXPECT_EQ(windowsDialogs_mulDiv(-5, 1, 2), -3);
    EXPECT_EQ(windowsDialogs_mulDiv(1, 1, 0), 0);

    const InputQueryLayout l = windowsDialogs_inputQueryLayout(6, 13, 13, 21);
    // In the resulting layout the label and edit are 270 - 2 * 12 = 246 wide. The buttons are 75
    // wide with 6 between them, so 57 + 75 + 6 + 75 leaves 57 on the right as well and the pair is
    // centred. The edit starts at 13 + 13 + 5 = 31.
    EXPECT_EQ(l.clientWidth, 270);
    EXPECT_EQ(l.label, QRect(12, 13, 246, 13));
    EXPECT_EQ(l.edit, QRect(12, 31, 246, 21));
    EXPECT_EQ(l.okButton, QRect(57, 67, 75, 23));
    EXPECT_EQ(l.cancelButton, QRect(138, 67, 75, 23));
    EXPECT_EQ(l.clientHeight, 67 + 23 + 13);
}

TEST(DialogService, WithoutServiceEveryDialogCountsAsCancelled)
{
    ScopedDialogService none(nullptr);
    // With no service a yes/no question answers mrNo, or mrCancel when a cancel button is offered.
    // Input, file and folder dialogs return false and leave value as "keep".
    EXPECT_EQ(windowsDialogs_askYesNo(QStringLiteral("?"), false), mrNo);
    EXPECT_EQ(windowsDialogs_askYesNo(QStringLiteral("?"), true), mrCancel);
    QString value = QStringLiteral("keep");
    EXPECT_FALSE(windowsDialogs_inputQuery(QStringLiteral("c"), QStringLiteral("p"), value));
    EXPECT_EQ(value, QStringLiteral("keep"));
    EXPECT_FALSE(windowsDialogs_openFileDialog(nullptr, QStringLiteral("*.xtf"), QStringLiteral("XTF"), QString(),
                                               QString(), value));
    EXPECT_FALSE(windowsDialogs_browseForFolder(nullptr, value, QString(), 0));
    EXPECT_EQ(value, QStringLiteral("keep"));
}

TEST(DialogService, ScriptedAnswersAndRecordedRequests)
{
    ScriptedDialogService s;
    ScopedDialogService scope(&s);
    // Answers are used in queue order: the two yes/no questions, the two input queries (text, then
    // cancel), then the save dialog.
    s.answerYesNo(mrYes);
    s.answerCancel();
    s.answerText(QString(300, QLatin1Char('z')));
    s.answerCancel();
    s.answerText(QStringLiteral("/tmp/out.xtf"));
    EXPECT_EQ(windowsDialogs_askYesNo(QStringLiteral("Import?"), false), mrYes);
    EXPECT_EQ(windowsDialogs_askYesNo(QStringLiteral("Again?"), true), mrCancel);
    QString value = QStringLiteral("v");
    EXPECT_TRUE(windowsDialogs_inputQuery(QStringLiteral("Titel"), QStringLiteral("Name:"), value));
    // The 300-character answer comes back cut to exactly kInputQueryMaxLength characters.
    EXPECT_EQ(value.size(), kInputQueryMaxLength);
    QString kept = QStringLiteral("kept");
    EXPECT_FALSE(windowsDialogs_inputQuery(QStringLiteral("Titel"), QStringLiteral("Name:"), kept));
    EXPECT_EQ(kept, QStringLiteral("kept"));
    QString file;
    EXPECT_TRUE(windowsDialogs_saveFileDialog(nullptr, QStringLiteral("xtf"), QStringLiteral("XTF|*.xtf"),
                                              QStringLiteral("/tmp"), QStringLiteral("Speichern"), file));
    EXPECT_EQ(file, QStringLiteral("/tmp/out.xtf"));
    // The count is five, one request per dialog call so far. The message shown afterwards is
    // recorded without needing a queued answer.
    ASSERT_EQ(s.requests.size(), 5u);
    EXPECT_TRUE(s.hasRequest(ScriptedDialogService::Kind::YesNo, QStringLiteral("Import?")));
    EXPECT_TRUE(s.requests[1].withCancel);
    EXPECT_EQ(s.requests[2].title, QStringLiteral("Titel"));
    // For the save dialog, extra joins the default extension and the initial folder with "|".
    EXPECT_EQ(s.requests[4].extra, QStringLiteral("xtf|/tmp"));
    EXPECT_EQ(s.texts(ScriptedDialogService::Kind::YesNo),
              (QStringList{QStringLiteral("Import?"), QStringLiteral("Again?")}));
    EXPECT_TRUE(s.texts(ScriptedDialogService::Kind::Message).isEmpty());
    windowsDialogs_showMessage(QStringLiteral("Fertig."));
    EXPECT_EQ(s.texts(ScriptedDialogService::Kind::Message), QStringList{QStringLiteral("Fertig.")});
}

} // namespace
