#include "widgets/dialogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "foundation/language.h"
#include "tests/support/testsupport.h"
#include "tests/widgets/widgetstest.h"

namespace {

// Sets the user-interface language for one test (no language file exists for the test program, so
// the texts are the built-in defaults).
class LanguageScope {
public:
    explicit LanguageScope(const QString& code) { Language->PresetLanguageCode(code); }
    ~LanguageScope() { Language->PresetLanguageCode(QString()); }
};

QAbstractButton* buttonWithText(QWidget* w, const QString& text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

void pressKey(QWidget* w, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST(QtDialogs, ConfirmationTitleAndButtonsInTheLanguage)
{
    struct Case {
        const char* lang;
        const char* title;
    } cases[] = {{"en", "Confirmation"}, {"fr", "Confirmer"}, {"de", "Bestätigen"}};
    for (const Case& c : cases) {
        LanguageScope lang(QString::fromUtf8(c.lang));
        std::unique_ptr<QMessageBox> box(windowsDialogs_createYesNoDialog(QStringLiteral("Weiter?"), true));
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8(c.title)) << c.lang;
        EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
        EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
        EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), QStringLiteral("Abbrechen"));
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        EXPECT_EQ(box->icon(), QMessageBox::Question);
    }
}

TEST(QtDialogs, AskYesNoGivesTheModalResult)
{
    QtDialogService service;
    struct Case {
        bool withCancel;
        const char* press; // button text, or "esc"
        int expected;
        bool defaultNo = false;
    } cases[] = {
        {false, "&Ja", mrYes},        {false, "&Nein", mrNo},     {true, "Abbrechen", mrCancel},
        {true, "esc", mrCancel},      {false, "esc", mrNo},       {true, "enter", mrYes},
        {false, "enter", mrNo, true}, {false, "esc", mrNo, true}, {false, "&Ja", mrYes, true},
        {true, "enter", mrNo, true},
    };
    for (const Case& c : cases) {
        bool topmost = false;
        const QString press = QString::fromUtf8(c.press);
        whenModalShown([&](QWidget* w) {
            topmost = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            if (press == u"esc") pressKey(w, Qt::Key_Escape);
            else if (press == u"enter") pressKey(w, Qt::Key_Return);
            else if (QAbstractButton* b = buttonWithText(w, press)) b->click();
            else w->close();
        });
        EXPECT_EQ(service.askYesNo(QStringLiteral("Import starten?"), c.withCancel, c.defaultNo), c.expected)
            << c.press << (c.defaultNo ? " (No default)" : "");
        EXPECT_TRUE(topmost);
    }
}

TEST(QtDialogs, MessageBoxShowsTheTextWithOk)
{
    QtDialogService service;
    QString shown, button;
    whenModalShown([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        button = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    service.showMessage(QStringLiteral("Debug mode on."));
    EXPECT_EQ(shown, QStringLiteral("Debug mode on."));
    EXPECT_EQ(button, QStringLiteral("OK"));
}

// A message taller than the screen (the items of a long list to tick) is shown whole in a box that
// scrolls and fits the screen, with the title and the OK button of a message box.
TEST(QtDialogs, AMessageTallerThanTheScreenScrolls)
{
    QtDialogService service;
    QString message;
    for (int i = 0; i < 400; ++i)
        message += QStringLiteral("von \"H%1 Straße\" bis \"H%2 Straße\" (10 Einträge); ").arg(i).arg(i + 9);
    QString shown;
    QString button;
    bool fits = false;
    whenModalShown([&](QWidget* w) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr);
        auto* text = w->findChild<QPlainTextEdit*>(QStringLiteral("Message"));
        ASSERT_NE(text, nullptr);
        shown = text->toPlainText();
        EXPECT_TRUE(text->isReadOnly());
        const QRect area = w->screen()->availableGeometry();
        fits = w->height() <= area.height() && w->width() <= area.width();
        auto* ok = w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        button = ok->text();
        ok->click();
    });
    service.showMessage(message);
    EXPECT_EQ(shown, message);
    EXPECT_TRUE(fits);
    EXPECT_EQ(button, QStringLiteral("OK"));
}

TEST(QtDialogs, InputQueryLimitsTheEntryAndCancelKeepsTheValue)
{
    QtDialogService service;
    QString value = QStringLiteral("alt");
    QString title, prompt, preset;
    int maxLength = 0;
    whenModalShown([&](QWidget* w) {
        title = w->windowTitle();
        prompt = w->findChild<QLabel*>(QStringLiteral("Prompt"))->text();
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("Edit"));
        preset = edit->text();
        maxLength = edit->maxLength();
        edit->setText(QString(300, QLatin1Char('n')));
        w->findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
    });
    EXPECT_TRUE(service.inputQuery(QStringLiteral("Plan"), QStringLiteral("Titel:"), value));
    EXPECT_EQ(title, QStringLiteral("Plan"));
    EXPECT_EQ(prompt, QStringLiteral("Titel:"));
    EXPECT_EQ(preset, QStringLiteral("alt"));
    EXPECT_EQ(maxLength, 255);
    EXPECT_EQ(value, QString(255, QLatin1Char('n')));

    QString kept = QStringLiteral("bleibt");
    whenModalShown([&](QWidget* w) {
        w->findChild<QLineEdit*>(QStringLiteral("Edit"))->setText(QStringLiteral("neu"));
        pressKey(w, Qt::Key_Escape);
    });
    EXPECT_FALSE(service.inputQuery(QStringLiteral("Plan"), QStringLiteral("Titel:"), kept));
    EXPECT_EQ(kept, QStringLiteral("bleibt"));
}

TEST(QtDialogs, InputQueryButtonsAndGeometry)
{
    std::unique_ptr<QDialog> dlg(windowsDialogs_createInputQueryDialog(QStringLiteral("C"), QStringLiteral("P"),
                                                                        QStringLiteral("v")));
    auto* ok = dlg->findChild<QPushButton*>(QStringLiteral("OKButton"));
    auto* cancel = dlg->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Abbrechen"));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->y(), cancel->y());
    EXPECT_LT(ok->x(), cancel->x());
    EXPECT_GT(ok->y(), dlg->findChild<QLineEdit*>(QStringLiteral("Edit"))->geometry().bottom());
    EXPECT_EQ(dlg->height(), ok->geometry().y() + ok->height() + 13);
}

TEST(QtDialogs, OpenDialogWithMissingInitialFolderStartsBesideThePresetFile)
{
    TestDir dir;
    const QString file = dir.write(QStringLiteral("daten/a.xtf"), "x");
    QtDialogService service;
    QString startDir, selectedFilter;
    whenModalShown([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr);
        startDir = fd->directory().absolutePath();
        selectedFilter = fd->selectedNameFilter();
        fd->reject();
    });
    QString fileName = file;
    EXPECT_FALSE(service.openFileDialog(nullptr, QStringLiteral("*.xtf"), QStringLiteral("XTF-Dateien"),
                                        dir.file(QStringLiteral("fehlt")), QStringLiteral("Öffnen"), fileName));
    EXPECT_EQ(fileName, file);
    EXPECT_EQ(startDir, QDir(dir.file(QStringLiteral("daten"))).absolutePath());
    EXPECT_EQ(selectedFilter, QStringLiteral("XTF-Dateien (*.xtf)"));

    whenModalShown([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        fd->selectFile(file);
        static_cast<QDialog*>(fd)->accept(); // runs the file dialog's own accept
    });
    QString chosen;
    EXPECT_TRUE(service.openFileDialog(nullptr, QStringLiteral("*.xtf"), QStringLiteral("XTF"), dir.path(),
                                       QStringLiteral("Öffnen"), chosen));
    EXPECT_EQ(chosen, file);
}

TEST(QtDialogs, SaveDialogAddsTheDefaultExtensionAndHasNoLengthLimit)
{
    TestDir dir;
    // A path longer than the 260 characters of the old dialogs.
    const QString deep = QFileInfo(dir.write(QString(120, QLatin1Char('a')) + u'/' + QString(120, QLatin1Char('b')) +
                                             QStringLiteral("/x.txt"),
                                         "x"))
                             .absolutePath();
    QtDialogService service;
    QString title;
    whenModalShown([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        title = fd->windowTitle();
        fd->selectFile(QStringLiteral("ergebnis"));
        static_cast<QDialog*>(fd)->accept(); // runs the file dialog's own accept
    });
    QString fileName;
    EXPECT_TRUE(service.saveFileDialog(nullptr, QStringLiteral(".xtf"), QStringLiteral("XTF|*.xtf"), deep,
                                       QStringLiteral("Speichern"), fileName));
    EXPECT_EQ(title, QStringLiteral("Speichern"));
    EXPECT_EQ(fileName, deep + QStringLiteral("/ergebnis.xtf"));
    EXPECT_GT(fileName.size(), 261);
}

TEST(QtDialogs, FolderBrowserStartsAtTheFolderAndReturnsTheChoice)
{
    TestDir dir;
    dir.write(QStringLiteral("a/b/x.txt"), "x");
    const QString a = QDir(dir.file(QStringLiteral("a"))).absolutePath();
    const QString b = QDir(dir.file(QStringLiteral("a/b"))).absolutePath();
    QtDialogService service;
    QString startDir;
    whenModalShown([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        startDir = fd->directory().absolutePath();
        fd->selectFile(b);
        static_cast<QDialog*>(fd)->accept(); // runs the file dialog's own accept
    });
    QString folder = a;
    EXPECT_TRUE(service.browseForFolder(nullptr, folder, QStringLiteral("Ordner"), 0));
    EXPECT_EQ(startDir, a);
    EXPECT_EQ(folder, b);

    whenModalShown([&](QWidget* w) { qobject_cast<QFileDialog*>(w)->reject(); });
    QString unchanged = a;
    EXPECT_FALSE(service.browseForFolder(nullptr, unchanged, QStringLiteral("Ordner"), 0));
    EXPECT_EQ(unchanged, a);
}

} // namespace
