/*
 * Tests the widgets module's dialog service and the functions that size and place its dialogs:
 * yes/no questions, messages, input queries, file and folder choosers, and the helpers that keep a
 * dialog's frame within a screen area. A test arms whenModalShown before the call that shows a
 * modal dialog. That call blocks in the dialog's own event loop, where the action reads the dialog
 * and closes it, and then returns the dialog's result. Message sizes are tested in child
 * processes: the suite starts its own binary once per entry of kScreens, and each child runs
 * messageScreenChildMain on an offscreen screen of that size. Each child sends one report per row
 * of kMessageCases, which the parent reads back in table order. LanguageScope presets the language
 * code for one test and resets it afterwards.
 */
#include "widgets/dialogs.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryFile>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/language.h"
#include "foundation/startup.h"
#include "tests/support/childprocess.h"
#include "tests/support/testsupport.h"
#include "tests/widgets/widgetstest.h"
#include "widgets/init.h"

namespace {

// Sets the user-interface language for one test (no language file exists for the test program, so
// the texts are the built-in defaults).
class LanguageScope {
public:
    // The code stays preset for as long as the object lives; the destructor presets an empty code
    // so that neither the next pass of a loop nor the next test keeps the language.
    explicit LanguageScope(const QString& code) { Language->PresetLanguageCode(code); }
    ~LanguageScope() { Language->PresetLanguageCode(QString()); }
};

// Searches every descendant button of w, not only direct children, and compares the whole text
// with the mnemonic ampersand included, so a case must name "&Ja" rather than "Ja". The first
// match wins; nullptr when none matches.
QAbstractButton* buttonWithText(QWidget* w, const QString& text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Only a press is sent, synchronously and without a release; Escape and Return act on the press,
// which is all these dialogs need.
void pressKey(QWidget* w, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Only the window title is expected to change with the language; the button texts, Yes as the
// default button and the question icon are expected to be the same in each of the three.
TEST(QtDialogs, ConfirmationTitleAndButtonsInTheLanguage)
{
    struct Case {
        const char* lang;
        const char* title;
    } cases[] = {{"en", "Confirmation"}, {"fr", "Confirmer"}, {"de", "Bestätigen"}};
    for (const Case& c : cases) {
        LanguageScope lang(QString::fromUtf8(c.lang));
        // The box is only created, never shown, so no modal action is needed; the unique_ptr
        // deletes it at the end of each pass. The second argument asks for the Cancel button
        // checked below.
        std::unique_ptr<QMessageBox> box(windowsDialogs_createYesNoDialog(QStringLiteral("Weiter?"), true));
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8(c.title)) << c.lang;
        EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
        EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
        EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), QStringLiteral("Abbrechen"));
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        EXPECT_EQ(box->icon(), QMessageBox::Question);
    }
}

// Each row gives whether Cancel is offered, what the user does, the expected result and whether No
// is the default. Without Cancel, Escape answers No; with Cancel, it answers Cancel. Return takes
// the default button, so {true, "enter", mrNo, true} gives No even though Cancel exists.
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
        // Reset on each pass and set only by the action, so a case whose dialog never appears also
        // fails EXPECT_TRUE(topmost).
        bool topmost = false;
        const QString press = QString::fromUtf8(c.press);
        // Must be armed before askYesNo, which blocks in the dialog's event loop; the action runs
        // from that loop once the dialog is the active modal widget.
        whenModalShown([&](QWidget* w) {
            topmost = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            // A text that matches no button falls back to closing the window, which still ends the
            // dialog's loop instead of leaving the call waiting.
            if (press == u"esc") pressKey(w, Qt::Key_Escape);
            else if (press == u"enter") pressKey(w, Qt::Key_Return);
            else if (QAbstractButton* b = buttonWithText(w, press)) b->click();
            else w->close();
        });
        // The question text is the same in every case; only the three flags vary.
        EXPECT_EQ(service.askYesNo(QStringLiteral("Import starten?"), c.withCancel, c.defaultNo), c.expected)
            << c.press << (c.defaultNo ? " (No default)" : "");
        EXPECT_TRUE(topmost);
    }
}

// showMessage returns only once the box is closed; the action reads the text and the OK caption
// while the box is open, then clicks OK to end it.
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

// The message lengths shown on every screen size: one line, lists of the sewers the import names to
// tick (a single sewer an item, a range of them every tenth), and a list of about 300 kB.
struct MessageCase {
    // Used only in failure messages, to name the row that failed.
    const char* name;
    int items;           // 0: one line
    const char* shownIn; // "box", "scrolling", or nullptr: as the screen allows
};
// Rows with a fixed window kind must hold on every screen of kScreens: one line and 50 items
// always fit a box, while 5000 and 17000 items never do. The rows in between depend on the screen
// height.
const MessageCase kMessageCases[] = {
    {"one line", 0, "box"},
    {"50 items", 50, "box"},
    {"215 items", 215, nullptr},
    {"258 items", 258, nullptr},
    {"290 items", 290, nullptr},
    {"466 items", 466, nullptr},
    {"5000 items", 5000, "scrolling"},
    {"17000 items", 17000, "scrolling"},
};
// Each size is the offscreen screen of one child process. Width and height are passed to the child
// as arguments in this order, and reports are matched to screens by the same index.
const QSize kScreens[] = {{1024, 768}, {1280, 1024}, {1366, 768}, {1920, 1080}, {2560, 1440}};

// Builds the text of one row. Zero items give a single sentence. Otherwise the text is a header
// line followed by all items on one long line, each ending in "; ". Every tenth index, starting at
// 0, is a range entry and the rest are single names, all numbered from i + 12. With items = 2: the
// header, then the range from "H12 Straße" to "H19 Straße", then "H13 Straße".
QString messageOf(int items)
{
    if (items == 0) return QStringLiteral("Der Import ist beendet.");
    QString msg = QStringLiteral("Folgende Haltungen sind nicht eindeutig zugeordnet:\n");
    for (int i = 0; i < items; ++i) {
        if (i % 10 == 0) {
            msg += QStringLiteral("von \"H%1 Straße\" bis \"H%2 Straße\" (8 Einträge); ").arg(i + 12).arg(i + 19);
        } else {
            msg += QStringLiteral("\"H%1 Straße\"; ").arg(i + 12);
        }
    }
    return msg;
}

QString rectText(const QRect& r)
{
    // A rectangle of 524 by 728 at 421,12 reads "524x728 at 421,12"; used only in fault texts.
    return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// What of the window showing the message lies outside the area, is not shown whole or is missing.
QStringList faultsOfTheShownMessage(QWidget* w, const QString& msg, const QRect& area)
{
    // An empty list means the window passed every check; the child joins the faults with "; "
    // after the "|" of its report.
    QStringList faults;
    // The frame the window got, and the frame it was placed for, before it was shown.
    const QRect frame = w->frameGeometry();
    // frameGeometry includes the frame the platform actually drew, so this checks what is on the
    // screen now.
    if (!area.contains(frame)) faults << QStringLiteral("frame %1 outside the screen").arg(rectText(frame));
    // The window's size grown by the assumed margins, placed at the real frame's top-left. With
    // margins of 12, 48, 12 and 12, a 500 by 660 window gives 524 by 720. This catches a window
    // manager that draws a thicker frame than the offscreen platform.
    const QRect assumed(frame.topLeft(), w->size().grownBy(windowsDialogs_assumedFrame()));
    if (!area.contains(assumed))
        faults << QStringLiteral("with a window manager's frame %1 outside the screen").arg(rectText(assumed));

    // A message window without a title counts as a fault.
    if (w->windowTitle().isEmpty()) faults << QStringLiteral("no title");
    QAbstractButton* ok = nullptr;
    QWidget* text = nullptr;
    // In a message box the text sits in one of its labels, and only the label holding exactly the
    // message is checked. A wrapping label needs heightForWidth at its current width; a
    // non-wrapping one needs its size hint in both directions.
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        ok = box->button(QMessageBox::Ok);
        for (QLabel* label : w->findChildren<QLabel*>()) {
            if (label->text() != msg) continue;
            text = label;
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            if (label->height() < needed || (!label->wordWrap() && label->width() < label->sizeHint().width()))
                faults << QStringLiteral("text cut: %1 for %2 high").arg(rectText(label->geometry())).arg(needed);
        }
    } else if (auto* edit = w->findChild<QPlainTextEdit*>(QStringLiteral("Message"))) {
        // Otherwise the window is the scrolling dialog, found by its text edit named "Message".
        // That edit must hold the message unchanged, be read-only, wrap at the widget width and
        // not switch its vertical scroll bar off.
        text = edit;
        if (edit->toPlainText() != msg) faults << QStringLiteral("text not the message");
        if (!edit->isReadOnly()) faults << QStringLiteral("text editable");
        if (edit->lineWrapMode() != QPlainTextEdit::WidgetWidth
            || edit->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            faults << QStringLiteral("text does not wrap and scroll");
        // In the scrolling dialog the OK button comes from its button box.
        if (auto* buttons = w->findChild<QDialogButtonBox*>()) ok = buttons->button(QDialogButtonBox::Ok);
    }
    // The text widget must be visible, and its rectangle, mapped into the window's coordinates,
    // must lie wholly inside the window.
    if (!text) faults << QStringLiteral("no text");
    else if (!text->isVisible() || !w->rect().contains(QRect(text->mapTo(w, QPoint()), text->size())))
        faults << QStringLiteral("text %1 not in the window").arg(rectText(text->geometry()));
    // The OK button must exist, be visible and read "OK". Its global rectangle must lie both in
    // the window's geometry, which for a top-level window is in screen coordinates too, and in the
    // area.
    if (!ok || !ok->isVisible() || ok->text() != QStringLiteral("OK")) {
        faults << QStringLiteral("no OK button");
    } else {
        const QRect button(ok->mapToGlobal(QPoint()), ok->size());
        if (!w->geometry().contains(button) || !area.contains(button))
            faults << QStringLiteral("OK button %1 not in the window or not on the screen").arg(rectText(button));
    }
    return faults;
}

// Every message, from one line to several hundred kB, is shown whole in a window that lies within the
// screen with the frame a window manager puts around it, title and OK button included: in a message
// box, or where the box would not fit, in a dialog that scrolls. Each screen size is a process of its
// own (the size of the offscreen screen is set as the application starts); they run side by side.
TEST(QtDialogs, EveryMessageIsShownWholeWithinTheScreen)
{
    // One child per screen size is started before any report is read, so the sizes run side by
    // side; the reports are then read child by child.
    std::vector<std::unique_ptr<TestChildProcess>> children;
    for (const QSize& screen : kScreens)
        children.push_back(std::make_unique<TestChildProcess>(QStringLiteral("--message-screen-child"),
                                                              QStringList{QString::number(screen.width()),
                                                                          QString::number(screen.height())}));
    for (size_t i = 0; i < children.size(); ++i) {
        const std::string screen =
            QStringLiteral("%1x%2").arg(kScreens[i].width()).arg(kScreens[i].height()).toStdString();
        // One report per row of kMessageCases, taken in the table order the child sends them in.
        for (const MessageCase& c : kMessageCases) {
            const QString report = children[i]->report();
            // A report is "kind|faults": the part before the first "|" names the window, and
            // everything after it must be empty.
            const QString shownIn = report.section(u'|', 0, 0);
            EXPECT_TRUE(shownIn == u"box" || shownIn == u"scrolling")
                << c.name << " on " << screen << ": " << report.toStdString();
            EXPECT_EQ(report.section(u'|', 1), QString()) << c.name << " on " << screen;
            // Rows with nullptr accept either window kind; only the fixed rows are held to theirs.
            if (c.shownIn) {
                EXPECT_EQ(shownIn, QString::fromLatin1(c.shownIn)) << c.name << " on " << screen;
            }
        }
        // A zero exit code means the child went through all rows; it returns 1 when it could not
        // write its screen configuration.
        EXPECT_EQ(children[i]->waitForExit(), 0) << screen;
    }
}

TEST(QtDialogs, AFrameIsBroughtWithinTheAreaTitleBarFirst)
{
    // An area 728 pixels high. Each case gives the frame's intended rectangle and expects the
    // top-left the frame is moved to.
    const QRect area(0, 0, 1366, 728);
    // Inside: stays.
    EXPECT_EQ(windowsDialogs_framePositionWithin(QRect(100, 50, 524, 660), area), QPoint(100, 50));
    // A title bar of 60 pixels where 48 were expected: the bottom of the frame would be below the area.
    EXPECT_EQ(windowsDialogs_framePositionWithin(QRect(421, 12, 524, 728), area), QPoint(421, 0));
    // Beyond the left and the right.
    EXPECT_EQ(windowsDialogs_framePositionWithin(QRect(-30, 10, 500, 300), area), QPoint(0, 10));
    // 1000 + 500 = 1500 runs past 1366, so x becomes 1366 - 500 = 866; y = 10 already fits.
    EXPECT_EQ(windowsDialogs_framePositionWithin(QRect(1000, 10, 500, 300), area), QPoint(866, 10));
    // Larger than the area: the top-left corner, with the title bar, in the area.
    EXPECT_EQ(windowsDialogs_framePositionWithin(QRect(-20, -40, 1400, 800), area), QPoint(0, 0));
    // The frame is taller than the area (800 against 728), so its top goes to the area's top at
    // 30, while x, which fits, stays 200.
    EXPECT_EQ(windowsDialogs_framePositionWithin(QRect(200, 300, 500, 800), QRect(0, 30, 1366, 728)), QPoint(200, 30));
}

// The frame expected around a dialog is the one the window manager put around a window of the program
// on screen (offscreen: 2 pixels); without one, the assumed frame.
TEST(QtDialogs, TheExpectedFrameIsThatOfAWindowOnScreen)
{
    // The assumed frame: 12 pixels left, right and bottom, and 48 on top for the title bar.
    EXPECT_EQ(windowsDialogs_assumedFrame(), QMargins(12, 48, 12, 12));
    // No window of the program is shown, so there is no frame to measure and the assumed one is
    // expected.
    EXPECT_EQ(windowsDialogs_expectedFrame(), windowsDialogs_assumedFrame());
    QWidget window;
    window.resize(300, 200);
    window.show();
    // Each margin is the distance between the client geometry and the frame geometry on that side.
    const QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                         window.geometry().top() - window.frameGeometry().top(),
                         window.frameGeometry().right() - window.geometry().right(),
                         window.frameGeometry().bottom() - window.geometry().bottom());
    // Stops the test when the platform gave no frame at all, since the comparison below would then
    // prove nothing.
    ASSERT_GT(frame.top(), 0);
    EXPECT_EQ(windowsDialogs_expectedFrame(), frame);
    window.hide();
    // Once the window is hidden, no window is on screen, and the expected frame falls back to the
    // assumed one again.
    EXPECT_EQ(windowsDialogs_expectedFrame(), windowsDialogs_assumedFrame());
}

// A shown dialog whose frame reaches beyond the area is moved into it, and shrunk when it can be.
TEST(QtDialogs, AShownDialogIsKeptWithinTheArea)
{
    // The area ends at x 650 and y 540. The dialog, 400 by 300 at 500,400, overhangs it on both
    // sides but fits once moved, so its size stays.
    const QRect area(50, 40, 600, 500);
    QDialog dialog;
    dialog.resize(400, 300);
    dialog.move(500, 400);
    dialog.show();
    windowsDialogs_keepFrameWithin(&dialog, area);
    EXPECT_TRUE(area.contains(dialog.frameGeometry())) << rectText(dialog.frameGeometry()).toStdString();
    EXPECT_EQ(dialog.size(), QSize(400, 300));

    // 800 by 700 is larger than the 600 by 500 area, so the dialog is shrunk and its frame is
    // placed at the area's top-left.
    dialog.resize(800, 700);
    windowsDialogs_keepFrameWithin(&dialog, area);
    EXPECT_TRUE(area.contains(dialog.frameGeometry())) << rectText(dialog.frameGeometry()).toStdString();
    EXPECT_EQ(dialog.frameGeometry().topLeft(), area.topLeft());

    // A fixed size of 700 by 300 cannot shrink into 600 pixels of width, so only the position
    // changes: the frame goes to the area's top-left at 50,40.
    QDialog fixed;
    fixed.setFixedSize(700, 300);
    fixed.move(0, 0);
    fixed.show();
    windowsDialogs_keepFrameWithin(&fixed, area);
    EXPECT_EQ(fixed.size(), QSize(700, 300));
    EXPECT_EQ(fixed.frameGeometry().topLeft(), QPoint(50, 40));
}

// The first showing accepts with a text longer than allowed; the second edits and then cancels
// with Escape. The value passed by reference changes only on acceptance.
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
        // QLineEdit cuts a text set beyond its maxLength, so the 300 characters arrive as 255.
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
    // Escape rejects, so the edited "neu" is dropped and false is returned.
    EXPECT_FALSE(service.inputQuery(QStringLiteral("Plan"), QStringLiteral("Titel:"), kept));
    EXPECT_EQ(kept, QStringLiteral("bleibt"));
}

TEST(QtDialogs, InputQueryButtonsAndGeometry)
{
    // Only created, not shown, so the checks see the geometry of the dialog's own layout.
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
    // The dialog ends 13 pixels below the OK button; y plus height is one past the button's last
    // row.
    EXPECT_EQ(dlg->height(), ok->geometry().y() + ok->height() + 13);
}

// The initial folder "fehlt" does not exist, so the dialog opens in the folder of the file already
// in fileName, here "daten".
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
    // Rejected: false is returned and fileName keeps the preset file.
    EXPECT_FALSE(service.openFileDialog(nullptr, QStringLiteral("*.xtf"), QStringLiteral("XTF-Dateien"),
                                        dir.file(QStringLiteral("fehlt")), QStringLiteral("Öffnen"), fileName));
    EXPECT_EQ(fileName, file);
    EXPECT_EQ(startDir, QDir(dir.file(QStringLiteral("daten"))).absolutePath());
    // The extension and its description combine into one Qt name filter, description first and the
    // pattern in parentheses.
    EXPECT_EQ(selectedFilter, QStringLiteral("XTF-Dateien (*.xtf)"));

    whenModalShown([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        fd->selectFile(file);
        static_cast<QDialog*>(fd)->accept(); // runs the file dialog's own accept
    });
    QString chosen;
    // With an empty fileName the dialog starts in the given folder, and acceptance returns the
    // selected file.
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
    // The filter is given in the "description|pattern" form, and ".xtf" is the default extension.
    EXPECT_TRUE(service.saveFileDialog(nullptr, QStringLiteral(".xtf"), QStringLiteral("XTF|*.xtf"), deep,
                                       QStringLiteral("Speichern"), fileName));
    EXPECT_EQ(title, QStringLiteral("Speichern"));
    // "ergebnis" has no extension, so the default one is added; the folder is the deep one the
    // dialog started in.
    EXPECT_EQ(fileName, deep + QStringLiteral("/ergebnis.xtf"));
    EXPECT_GT(fileName.size(), 261);
}

TEST(QtDialogs, FolderBrowserStartsAtTheFolderAndReturnsTheChoice)
{
    TestDir dir;
    dir.write(QStringLiteral("a/b/x.txt"), "x");
    // Absolute paths, so they compare equal with what the dialog reports.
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
    // The folder passed in is where the dialog starts; acceptance replaces it with the chosen one.
    EXPECT_TRUE(service.browseForFolder(nullptr, folder, QStringLiteral("Ordner"), 0));
    EXPECT_EQ(startDir, a);
    EXPECT_EQ(folder, b);

    whenModalShown([&](QWidget* w) { qobject_cast<QFileDialog*>(w)->reject(); });
    QString unchanged = a;
    // Rejected: false is returned and the folder passed in is left as it was.
    EXPECT_FALSE(service.browseForFolder(nullptr, unchanged, QStringLiteral("Ordner"), 0));
    EXPECT_EQ(unchanged, a);
}

} // namespace

// The messages of the table on a screen of the size given: the suite's binary started again with
// "--message-screen-child <width> <height>" (main.cpp). Shows each message and reports, in the order
// of the table, the window it was shown in and its faults: "@@box|" or "@@scrolling|" when whole and
// within the screen.
int messageScreenChildMain(int argc, char** argv)
{
    // argv[2] and argv[3] hold the width and height; main calls this only when argc is greater
    // than 3. atoi gives 0 for a non-number.
    const QSize size(std::atoi(argv[2]), std::atoi(argv[3]));
    // QTemporaryFile replaces the XXXXXX with a unique part, so children running side by side do
    // not share a file. The file lives until the function returns, after the application is gone.
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/screen-XXXXXX.json"));
    // One screen at 0,0 of the requested size, with 96 DPI and a pixel ratio of 1, so logical
    // pixels match the sizes of kScreens.
    const QJsonObject screen{{"name", "s"},
                             {"x", 0},
                             {"y", 0},
                             {"width", size.width()},
                             {"height", size.height()},
                             {"logicalDpi", 96},
                             {"logicalBaseDpi", 96},
                             {"dpr", 1.0}};
    // Open, write and flush must all succeed, because the platform plugin reads the file by its
    // name while it is still open here.
    if (!config.open() || config.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson()) < 0
        || !config.flush()) {
        // The kind "no screen" and the non-empty fault part make the parent's checks fail for this
        // screen, as does the exit code 1.
        TestChildProcess::sendReport(QStringLiteral("no screen|cannot write %1").arg(config.fileName()));
        return 1;
    }
    // Set before QApplication is constructed, since the platform plugin and its options are taken
    // from the environment at that point.
    qputenv("QT_QPA_PLATFORM", QFile::encodeName(QStringLiteral("offscreen:configfile=") + config.fileName()));
    QApplication app(argc, argv);
    const EngineStartup engine(widgets_module);
    // The available geometry of the primary screen is the area every message window must fit in.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QtDialogService service;
    for (const MessageCase& c : kMessageCases) {
        const QString msg = messageOf(c.items);
        QString shownIn = QStringLiteral("none");
        QStringList faults;
        // If the offscreen screen did not take the configured size, every row's report carries
        // that fault.
        if (area != QRect(QPoint(), size)) faults << QStringLiteral("screen %1").arg(rectText(area));
        whenModalShown([&](QWidget* w) {
            // The kind is decided by type alone: any window that is not a QMessageBox counts as
            // the scrolling dialog.
            shownIn = qobject_cast<QMessageBox*>(w) ? QStringLiteral("box") : QStringLiteral("scrolling");
            faults << faultsOfTheShownMessage(w, msg, area);
            // Closing with OK ends the modal loop, so showMessage returns and the next row can be
            // shown.
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Ok)->click();
            else if (auto* buttons = w->findChild<QDialogButtonBox*>()) buttons->button(QDialogButtonBox::Ok)->click();
            else w->close();
        });
        service.showMessage(msg);
        // One line per row, in table order; for example "box|" when the window passed every check.
        TestChildProcess::sendReport(shownIn + u'|' + faults.join(QStringLiteral("; ")));
    }
    return 0;
}
