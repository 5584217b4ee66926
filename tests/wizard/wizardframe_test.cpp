// The frame of the wizard: windows, page look, navigation, start-up, callbacks, keys, exit.

#include "wizardtest.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "importwizard/ui/frminspexwindows.h"
#include "importwizard/ui/qttranslations.h"
#include "importwizard/ui/stepbadge.h"
#include "tests/support/diskfaults.h"

#include <QDir>
#include <QFileDialog>
#include <QTranslator>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const QString kVersion = QStringLiteral(INSPEX_TEST_PROJECT_VERSION ".0");

class RecordingSplash : public SplashWindow {
public:
    explicit RecordingSplash(QStringList* calls) : m_calls(calls) {}
    void setProductTitle(const QString& title) override { *m_calls << QStringLiteral("title ") + title; }
    void show() override { *m_calls << QStringLiteral("show"); }
    void close() override { *m_calls << QStringLiteral("close"); }

private:
    // Not owned; the list must outlive the splash, which the test's local list does.
    QStringList* m_calls;
};

// Counts non-overlapping occurrences, so a title that gained the edition suffix twice would give 2
// for "VORTA".
int countOf(const QString& text, const QString& part) { return int(text.count(part)); }

// Presses a key on the widget as the user would (through the application, so key preview sees it).
void pressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers)
{
    // A press and its release are sent as one whole keystroke; sendEvent delivers synchronously,
    // so the effect is visible on the next line.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &release);
}

// Thresholds allow for antialiased edges: the pure blue (0,0,255) fill passes, while a pixel
// blended with the white digit or a transparent corner fails on red, green or alpha.
bool isBlue(QRgb p) { return qAlpha(p) > 200 && qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60; }
// White here means nearly opaque with all three channels above 200, so the digit's core counts but
// blue or transparent pixels do not.
bool isWhite(QRgb p) { return qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

} // namespace

// Checks the fixed order in which the wizard builds its fifteen windows and that the splash is
// titled, shown and closed in that order during start-up.
TEST_F(WizardTest, CreatesTheWindowsInTheProgramsOrder)
{
    QStringList splashCalls;
    InspexWizardWindows windows;
    windows.splash = [&splashCalls] { return std::make_unique<RecordingSplash>(&splashCalls); };
    // A plain widget is enough: the test only checks that a custom dialog exists, not what it
    // does.
    windows.customDialog = [] { return std::make_unique<QWidget>(); };
    InspexWizard& w = started(makeEnv(), windows);
    EXPECT_EQ(w.creationOrder(),
              QStringList({"TfrmInspex1", "TfrmLog", "TfrmInspex2", "TfrmInspex3", "TfrmInspex5a", "TfrmInspex6",
                           "TfrmInspex4", "TfrmInspex4b", "TfrmInspex5", "TfrmInspexPipeSelect", "TfrmInspex4a",
                           "TfrmPrintOut", "TfrmPrintOutJpgSet", "TfrmSplashScreen", "TfrmCustomDlg"}));
    EXPECT_EQ(splashCalls, QStringList({"title Inspex", "show", "close"}));
    EXPECT_NE(w.customDialog(), nullptr);
    EXPECT_EQ(w.pipeSelect()->windowTitle(), QStringLiteral("Zuordnung Haltungs-Untersuchung zu Haltung"));
    EXPECT_FALSE(w.printOut()->isVisible());
    EXPECT_FALSE(w.printOutJpgSet()->isVisible());
    // The wizard's log window is the global frmLog, so trace messages routed through frmLog land
    // in the window the wizard shows.
    EXPECT_EQ(w.logWindow(), frmLog);
    // Both accessors lead to page 2's geoSet, so the transfer loaded on page 2 is the very object
    // the import context reads, not a copy.
    EXPECT_EQ(&w.transferGeoSet(), &w.page2()->geoSet);
    EXPECT_EQ(w.importContext().transfer, &w.page2()->geoSet);
}

// One row per page in the order w.pages() returns them; the index loop below pairs row i with page
// i, so the rows must stay in that order.
TEST_F(WizardTest, EveryPageHasItsHeadingTextBadgeAndButtons)
{
    struct Case {
        const char* page;
        int badge;
        const char* heading;
        const char* textStart; // "" for none
        bool back;
        bool backEnabled;
        const char* next;
        bool nextEnabled;
        bool cancelEnabled;
        int nextX;
    };
    // Pages 4b and 5 share badge 6, so badges run 1 to 8 over nine pages; "Weiter >" sits at x 271
    // on 4a and 4b and at 272 elsewhere.
    const Case cases[] = {
        {"1", 1, "DRN Datenbank auswählen", "Geben Sie hier die DRN Datenbank an", false, true, "Weiter >", false, false,
         272},
        {"2", 2, "VSA KEK Daten auswählen", "Geben Sie hier die VSA KEK Datei an", true, true, "Weiter >", true, true, 272},
        {"3", 3, "Aufträge für Import auswählen", "Geben Sie hier an, welche Inspektionen", true, true, "Weiter >", true,
         true, 272},
        {"4", 4, "Angaben zum Auftrag", "Diese Angaben werden zum Auftrag", true, true, "Weiter >", true, true, 272},
        {"4a", 5, "Foto / Video-Ablage", "Definieren Sie hier den Hauptpfad", true, true, "Weiter >", true, true, 271},
        {"4b", 6, "Untersuchungs-Haltungen", "Liste der Untersuchungs-Haltungen. Mittels Doppelklick", true, true,
         "Import!", true, true, 271},
        {"5", 6, "Import", "", true, false, "Weiter >", false, false, 272},
        {"5a", 7, "Daten-Validierung", "", true, false, "Weiter >", true, true, 272},
        {"6", 8, "Import ist abgeschlossen.", "Der Import ist abgeschlossen. Sie können nun im Zustandsdialog", true,
         false, "Abschliessen", true, false, 272},
    };
    InspexWizard& w = create(makeEnv());
    const QList<TfrmInspexPage*> pages = w.pages();
    // Guards the index loop: with fewer than nine pages, cases[i] and pages[i] would fall out of
    // step.
    ASSERT_EQ(pages.size(), 9);
    for (int i = 0; i < 9; ++i) {
        const Case& c = cases[i];
        TfrmInspexPage* page = pages[i];
        SCOPED_TRACE(c.page);
        EXPECT_EQ(page->pageName(), QString::fromLatin1(c.page));
        EXPECT_EQ(page->badgeNumber(), c.badge);
        EXPECT_EQ(page->lblHeading->text(), QString::fromUtf8(c.heading));
        EXPECT_TRUE(page->lblHeading->font().bold());
        EXPECT_EQ(page->lblHeading->font().pixelSize(), 13);
        EXPECT_EQ(page->lblHeading->pos(), QPoint(96, 32));
        EXPECT_TRUE(page->memoText->toPlainText().startsWith(QString::fromUtf8(c.textStart)));
        // startsWith("") is true for any text, so this line adds the other half: the memo is empty
        // exactly when the row's textStart is "".
        EXPECT_EQ(page->memoText->toPlainText().isEmpty(), QByteArray(c.textStart).isEmpty());
        EXPECT_TRUE(page->memoText->isReadOnly());
        EXPECT_EQ(page->memoText->frameShape(), QFrame::NoFrame);
        EXPECT_EQ(page->memoText->geometry().topLeft(), QPoint(96, 56));
        EXPECT_EQ(page->memoText->width(), 377);
        EXPECT_EQ(page->windowTitle().left(15), QStringLiteral("KAVENO - Inspex"));
        EXPECT_EQ(page->size(), QSize(496, 319));
        EXPECT_EQ(page->Panel1->geometry(), QRect(0, 0, 496, 281));
        EXPECT_EQ(page->Panel1->palette().color(QPalette::Window), QColor(Qt::white));
        EXPECT_EQ(page->Image1->geometry(), QRect(28, 21, 36, 35));
        EXPECT_EQ(page->btnBack->isVisibleTo(page), c.back);
        EXPECT_EQ(page->btnBack->isEnabled(), c.backEnabled);
        EXPECT_EQ(page->btnNext->text(), QString::fromUtf8(c.next));
        EXPECT_EQ(page->btnNext->isEnabled(), c.nextEnabled);
        EXPECT_EQ(page->btnCancel->isEnabled(), c.cancelEnabled);
        EXPECT_EQ(page->btnBack->text(), QStringLiteral("< Zurück"));
        EXPECT_EQ(page->btnCancel->text(), QStringLiteral("Abbruch"));
        EXPECT_EQ(page->btnBack->geometry(), QRect(168, 288, 97, 25));
        EXPECT_EQ(page->btnNext->geometry(), QRect(c.nextX, 288, 97, 25));
        EXPECT_EQ(page->btnCancel->geometry(), QRect(384, 288, 97, 25));
    }
}

// Runs the whole forward path twice: with empty settings page 4b is reached, with
// CompareWithGisData=0 it is left out and 4a leads straight to 5.
TEST_F(WizardTest, NavigatesThroughAllPagesAndBack)
{
    struct Case {
        const char* compare;
        QStringList forward; // pages reached by "Weiter >" from page 1
    };
    const Case cases[] = {
        {"", {"2", "3", "4", "4a", "4b", "5"}},
        {"CompareWithGisData=0\r\n", {"2", "3", "4", "4a", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compare);
        // Each case rewrites the settings before a fresh start, since the settings are read once
        // at start-up.
        dir.write(QStringLiteral("settings.ini"), QByteArray(c.compare));
        InspexWizard& w = started(makeEnv());
        ASSERT_EQ(visiblePage(), QStringLiteral("1"));
        for (const QString& expected : c.forward) {
            TfrmInspexPage* current = nullptr;
            for (TfrmInspexPage* page : w.pages())
                if (page->isVisible())
                    current = page;
            ASSERT_NE(current, nullptr);
            // Page 4a's button names the next step: "Weiter >" when 4b follows, "Import!" when the
            // import page comes next.
            if (current == w.page4a()) {
                EXPECT_EQ(current->btnNext->text(),
                          QString::fromLatin1(c.forward.contains(QStringLiteral("4b")) ? "Weiter >" : "Import!"));
            }
            // Pages 1 and 2 open a database and load a transfer first (their own tests); the order
            // of the pages is the same.
            if (current == w.page1() || current == w.page2())
                w.goNext(current);
            else
                current->btnNext->click();
            EXPECT_EQ(visiblePage(), expected);
        }
        // Page 5's "Weiter >" is disabled (see the layout table), so finishImport is what brings
        // up 5a here.
        w.page5()->finishImport();
        EXPECT_EQ(visiblePage(), QStringLiteral("5a"));
        w.page5a()->btnNext->click();
        EXPECT_EQ(visiblePage(), QStringLiteral("6"));

        // Back from each page that has one.
        struct Back {
            TfrmInspexPage* from;
            const char* to;
        };
        const Back backs[] = {{w.page4b(), "4a"}, {w.page4a(), "4"}, {w.page4(), "3"}, {w.page3(), "2"},
                              {w.page2(), "1"}};
        // Each step hides every page first so only b.from is visible; visiblePage() then reports
        // the page its "< Zurück" led to.
        for (const Back& b : backs) {
            w.page6()->hide();
            for (TfrmInspexPage* page : w.pages())
                page->hide();
            b.from->show();
            b.from->btnBack->click();
            EXPECT_EQ(visiblePage(), QString::fromLatin1(b.to)) << qPrintable(b.from->pageName());
        }
        EXPECT_TRUE(exits.empty());
        // Destroys this case's wizard before the next case starts a new one from rewritten
        // settings.
        wizard.reset();
    }
}

// Returns, Enter and Space on the focused "Weiter >" of page 4 all lead to 4a; Return on a focused
// "< Zurück" leads to 3.
TEST_F(WizardTest, EnterPressesTheFocusedPageButton)
{
    // As in Qt's dialogs, the focused button answers Enter (either key) as well as the space bar.
    struct Case {
        int key;
        bool back;          // the focus on "< Zurück" instead of "Weiter >"
        const char* to;
    };
    const Case cases[] = {{Qt::Key_Return, false, "4a"}, {Qt::Key_Enter, false, "4a"}, {Qt::Key_Space, false, "4a"},
                          {Qt::Key_Return, true, "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        InspexWizard& w = started(makeEnv());
        w.page1()->hide();
        w.page4()->show();
        // The page must be the active window for setFocus to take hold; waitFor then polls until
        // the button actually has focus before the key is sent.
        QApplication::setActiveWindow(w.page4());
        QPushButton* button = c.back ? w.page4()->btnBack : w.page4()->btnNext;
        button->setFocus();
        ASSERT_TRUE(waitFor([&] { return button->hasFocus(); }));
        // The key goes to whatever widget holds focus, as a real keystroke would, rather than
        // straight to the button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(c.key));
        EXPECT_EQ(visiblePage(), QString::fromLatin1(c.to));
        wizard.reset();
    }
}

// A page built on the fly with name "x" and badge 9 whose checkBeforeNext counts its calls and
// always refuses.
TEST_F(WizardTest, AHookOfThePageKeepsTheUserOnThePage)
{
    // The check behind "Weiter >" is the page's hook; a page that refuses stays.
    struct Refusing : TfrmInspexPage {
        Refusing(InspexWizard& w) : TfrmInspexPage(w, QStringLiteral("x"), 9, QString(), QString(), {}) {}
        bool checkBeforeNext() override
        {
            ++checks;
            return false;
        }
        int checks = 0;
    };
    InspexWizard& w = started(makeEnv());
    Refusing page(w);
    page.show();
    page.btnNext->click();
    // One click runs the hook once; because it returned false, the page is neither hidden nor
    // replaced.
    EXPECT_EQ(page.checks, 1);
    EXPECT_TRUE(page.isVisible());
}

// create, unlike started, does not wait for start-up, so the state before the 100 ms timer fires
// can be checked: buttons disabled and a click on "Weiter >" ignored.
TEST_F(WizardTest, StartUpAppendsTheVersionAndReadsTheSettingsOnce)
{
    dir.write(QStringLiteral("settings.ini"), "kavenodatabase=/data/first.gdb\r\nqualifier=dbo\r\n");
    InspexWizard& w = create(makeEnv());
    // Page 1's buttons wait for the settings.
    EXPECT_TRUE(w.page1()->tmrStartup->isActive());
    EXPECT_EQ(w.page1()->tmrStartup->interval(), 100);
    EXPECT_FALSE(w.page1()->btnNext->isEnabled());
    EXPECT_FALSE(w.page1()->btnCancel->isEnabled());
    EXPECT_FALSE(w.settingsLoaded());
    w.page1()->btnNext->click();
    EXPECT_EQ(visiblePage(), QStringLiteral("1"));

    // Start-up completes only once the timer has fired and the settings are read; after that both
    // buttons work.
    ASSERT_TRUE(waitFor([&] { return w.page1()->startupDone(); }));
    EXPECT_TRUE(w.page1()->btnNext->isEnabled());
    EXPECT_TRUE(w.page1()->btnCancel->isEnabled());
    EXPECT_EQ(w.page1()->windowTitle(), QStringLiteral("KAVENO - Inspex   ") + kVersion);
    EXPECT_EQ(w.page1()->edtDatabase->text(), QStringLiteral("/data/first.gdb"));
    EXPECT_EQ(w.page1()->edtQualifier->text(), QStringLiteral("dbo"));
    EXPECT_FALSE(w.page1()->edtQualifier->isVisibleTo(w.page1()));
    EXPECT_EQ(w.settingsFileName(), settingsPath());

    // Back from page 2: the callbacks are installed again, but neither version nor settings repeat.
    w.page1()->edtDatabase->setText(QStringLiteral("/data/typed.gdb"));
    // The file now names a second database; if the settings were read again on returning to page
    // 1, settings().kavenodatabase would become /data/second.gdb.
    dir.write(QStringLiteral("settings.ini"), "kavenodatabase=/data/second.gdb\r\n");
    w.goNext(w.page1());
    ASSERT_EQ(visiblePage(), QStringLiteral("2"));
    // Clearing both callbacks while on page 2 proves that returning to page 1 installs them again
    // rather than leaving them as they were.
    debugMessage_setMessageCallback(nullptr);
    debugMessage_setProgressCallback(nullptr);
    w.page2()->btnBack->click();
    ASSERT_EQ(visiblePage(), QStringLiteral("1"));
    EXPECT_EQ(debugMessage_messageCallback(), frmInspex1_onTraceMessage);
    EXPECT_EQ(debugMessage_progressCallback(), frmInspex1_onProgress);
    EXPECT_FALSE(w.page1()->tmrStartup->isActive());
    // Runs the start-up handler again by hand: the title keeps a single version and the typed
    // database survives, so start-up work is done only once.
    w.page1()->tmrStartupTimer();
    EXPECT_EQ(w.page1()->windowTitle(), QStringLiteral("KAVENO - Inspex   ") + kVersion);
    EXPECT_EQ(w.page1()->edtDatabase->text(), QStringLiteral("/data/typed.gdb"));
    EXPECT_EQ(w.settings().kavenodatabase, QStringLiteral("/data/first.gdb"));
    EXPECT_TRUE(exits.empty());
}

TEST_F(WizardTest, FileVersionComesFromTheProjectVersion)
{
    EXPECT_EQ(frmInspex6_getFileVersion(), kVersion);
    EXPECT_EQ(frmInspex6_getFileVersion().count(u'.'), 3);
}

// The extension is written in capitals here, ".SDE", and the qualifier still shows; with a ".gdb"
// database it stays hidden.
TEST_F(WizardTest, QualifierIsShownOnlyForSdeConnections)
{
    dir.write(QStringLiteral("settings.ini"), "kavenodatabase=/data/Target.SDE\r\nqualifier=dbo\r\n");
    InspexWizard& w = started(makeEnv());
    EXPECT_TRUE(w.page1()->lblQualifier->isVisibleTo(w.page1()));
    EXPECT_TRUE(w.page1()->edtQualifier->isVisibleTo(w.page1()));
}

// Three round trips 1→2→3→2→1 must not stack the suffix; only pages 1 to 3 carry it, and only page
// 1 carries the version.
TEST_F(WizardTest, ExtendedEditionAppendsTheSuffixOnce)
{
    InspexWizard& w = started(makeEnv(true, QStringLiteral("InspexVorta")));
    const QString suffix = QStringLiteral("   (mit VORTA Erweiterung)");
    EXPECT_EQ(w.page1()->windowTitle(), QStringLiteral("KAVENO - Inspex   ") + kVersion + suffix);
    for (int round = 0; round < 3; ++round) {
        w.goNext(w.page1());
        w.goNext(w.page2());
        w.page3()->btnBack->click();
        w.page2()->btnBack->click();
    }
    EXPECT_EQ(visiblePage(), QStringLiteral("1"));
    EXPECT_EQ(w.page1()->windowTitle(), QStringLiteral("KAVENO - Inspex   ") + kVersion + suffix);
    EXPECT_EQ(w.page2()->windowTitle(), QStringLiteral("KAVENO - Inspex") + suffix);
    EXPECT_EQ(w.page3()->windowTitle(), QStringLiteral("KAVENO - Inspex") + suffix);
    EXPECT_EQ(countOf(w.page2()->windowTitle(), QStringLiteral("VORTA")), 1);
    // Page 4's title never receives the suffix, even in the extended edition.
    EXPECT_EQ(w.page4()->windowTitle(), QStringLiteral("KAVENO - Inspex"));
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(dialogs.requests.empty());
}

TEST_F(WizardTest, StandardEditionCaptionHasNoSuffix)
{
    InspexWizard& w = started(makeEnv());
    w.goNext(w.page1());
    EXPECT_EQ(w.page2()->windowTitle(), QStringLiteral("KAVENO - Inspex"));
    EXPECT_EQ(w.page1()->windowTitle(), QStringLiteral("KAVENO - Inspex   ") + kVersion);
}

// A standard build whose program name contains "vorta" in any letter case, with or without ".exe",
// shows one message and exits with 0; the extended edition never stops.
TEST_F(WizardTest, BuildCheckStopsAStandardProgramNamedVorta)
{
    struct Case {
        bool extended;
        const char* program;
        bool stops;
    };
    const Case cases[] = {
        {false, "InspexVoRtA", true},
        {false, "vorta.exe", true},
        {false, "Inspex", false},
        {true, "InspexVoRtA", false},
        {true, "Inspex", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.extended ? " extended" : " standard"));
        // exits and dialogs are shared by the fixture, so each case clears them before counting
        // its own message and exit.
        exits.clear();
        dialogs.requests.clear();
        InspexWizard& w = started(makeEnv(c.extended, QString::fromLatin1(c.program)));
        if (c.stops) {
            ASSERT_EQ(dialogs.requests.size(), 1u);
            EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
            EXPECT_EQ(dialogs.requests[0].text, QStringLiteral("Error Compilation: no VORTA integration!"));
            EXPECT_EQ(exits, std::vector<int>({0}));
            EXPECT_TRUE(w.isExiting());
        } else {
            EXPECT_TRUE(dialogs.requests.empty());
            EXPECT_TRUE(exits.empty());
        }
        wizard.reset();
    }
}

// Only Ctrl+Shift with S or 3 toggles; either modifier alone or another key with both does nothing
// and shows no message.
TEST_F(WizardTest, CtrlShiftSOrThreeTogglesDebugMode)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool toggles;
    };
    const Case cases[] = {
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_S, Qt::ControlModifier, false},
        {Qt::Key_S, Qt::ShiftModifier, false},
        {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, false},
    };
    InspexWizard& w = started(makeEnv());
    // On page 1 (its field), on page 4 (a button) and in the pipe-assignment dialog.
    QWidget* targets[] = {w.page1()->edtDatabase, w.page4()->btnNext, w.pipeSelect()};
    for (QWidget* target : targets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            dialogs.requests.clear();
            // Each toggle flips a global mode that carries over into the next case and target, so
            // the expected state is read afresh each time.
            const bool before = frmLog_isDebugMode();
            pressKey(target, c.key, c.modifiers);
            EXPECT_EQ(frmLog_isDebugMode(), c.toggles ? !before : before);
            if (c.toggles) {
                ASSERT_EQ(dialogs.requests.size(), 1u);
                EXPECT_EQ(dialogs.requests[0].text,
                          before ? QStringLiteral("Debug mode off.") : QStringLiteral("Debug mode on."));
            } else {
                EXPECT_TRUE(dialogs.requests.empty());
            }
        }
    }
}

// Level 0 always reaches window and file; outside debug mode higher levels go to the file only; in
// debug mode level 2 also shows in the window with a "Mod [2]" head; level 9 reaches neither.
TEST_F(WizardTest, TraceMessagesGoToTheLogWindowAndFileByLevelAndDebugMode)
{
    struct Case {
        bool debug;
        int level;
        bool inWindow;
        const char* windowLine; // as the window shows it
        bool inFile;
    };
    const Case cases[] = {
        {false, 0, true, "message", true},
        {false, 2, false, "", true},
        {true, 0, true, "message", true},
        {true, 2, true, "Mod [2]             : message", true},
        {true, 9, false, "", false},
    };
    InspexWizard& w = started(makeEnv());
    ASSERT_EQ(debugMessage_messageCallback(), frmInspex1_onTraceMessage);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // A separate file per case, log1.txt to log5.txt, so one case's line cannot satisfy
        // another case's check.
        const QString logFile = dir.file(QStringLiteral("log%1.txt").arg(++n));
        frmLog_setLogFileName(logFile);
        frmLog_setDebugMode(c.debug);
        // Hidden and emptied first, so visibility and text afterwards come only from this one
        // write.
        w.logWindow()->hide();
        w.logWindow()->Memo1->clear();
        debugMessage_write(QStringLiteral("Mod"), c.level, QStringLiteral("message"));
        // The log file is detached before it is read, so the checks below read what this single
        // write left in it.
        frmLog_setLogFileName(QString());
        EXPECT_EQ(w.logWindow()->isVisible(), c.inWindow);
        EXPECT_EQ(w.logWindow()->Memo1->toPlainText(), QString::fromLatin1(c.windowLine));
        const QString file = QString::fromLatin1(readFileBytes(logFile));
        if (c.inFile) {
            // Stamp, three blanks, and the text (bare outside debug mode, with its head in it).
            const QString expected = c.debug && c.level > 0 ? QString::fromLatin1(c.windowLine)
                                                             : QStringLiteral("message");
            EXPECT_TRUE(file.endsWith(QStringLiteral("   ") + expected + QStringLiteral("\r\n"))) << qPrintable(file);
        } else {
            EXPECT_TRUE(file.isEmpty()) << qPrintable(file);
        }
    }
}

// One progress callback serves pages 1 and 3; it updates only the page currently shown, and while
// page 2 is shown neither page changes.
TEST_F(WizardTest, ProgressReachesPage1Or3OnlyWhenVisible)
{
    InspexWizard& w = started(makeEnv());
    ASSERT_EQ(debugMessage_progressCallback(), frmInspex1_onProgress);
    // Taken as a plain function pointer so progress can be reported directly, as the engine would,
    // without a page involved.
    TProgressProc progress = debugMessage_progressCallback();

    progress(40, QStringLiteral("Open workspace..."));
    EXPECT_EQ(w.page1()->ProgressBar1->value(), 40);
    EXPECT_EQ(w.page1()->lblStatus->text(), QStringLiteral("Open workspace..."));
    EXPECT_EQ(w.page3()->ProgressBar1->value(), 0);

    w.goNext(w.page1());
    ASSERT_EQ(visiblePage(), QStringLiteral("2"));
    progress(70, QStringLiteral("Lade Daten..."));
    // Reported while page 2 is shown: page 1 keeps 40 and its old text, page 3 stays at 0 with an
    // empty status.
    EXPECT_EQ(w.page1()->ProgressBar1->value(), 40);
    EXPECT_EQ(w.page1()->lblStatus->text(), QStringLiteral("Open workspace..."));
    EXPECT_EQ(w.page3()->ProgressBar1->value(), 0);
    EXPECT_TRUE(w.page3()->lblStatus->text().isEmpty());

    w.goNext(w.page2());
    ASSERT_EQ(visiblePage(), QStringLiteral("3"));
    progress(55, QStringLiteral("Lade Daten..."));
    EXPECT_EQ(w.page3()->ProgressBar1->value(), 55);
    EXPECT_EQ(w.page3()->lblStatus->text(), QStringLiteral("Lade Daten..."));
    EXPECT_EQ(w.page1()->ProgressBar1->value(), 40);
}

TEST_F(WizardTest, StepBadgeIsABlueCircleWithWhiteText)
{
    // A 36 by 35 badge, blue fill and white "1", the same size as each page's Image1.
    const QImage badge = stepBadge_render(QSize(36, 35), QColor(0, 0, 255), QStringLiteral("1"), Qt::white);
    ASSERT_EQ(badge.size(), QSize(36, 35));
    // Inside the circle, left of the digit: blue.
    EXPECT_TRUE(isBlue(badge.pixel(7, 17))) << std::hex << badge.pixel(7, 17);
    EXPECT_TRUE(isBlue(badge.pixel(28, 17))) << std::hex << badge.pixel(28, 17);
    // The corners lie outside the circle: transparent.
    for (const QPoint& corner : {QPoint(0, 0), QPoint(35, 0), QPoint(0, 34), QPoint(35, 34)})
        EXPECT_EQ(qAlpha(badge.pixel(corner)), 0) << corner.x() << "," << corner.y();
    int white = 0;
    for (int y = 0; y < badge.height(); ++y)
        for (int x = 0; x < badge.width(); ++x)
            white += isWhite(badge.pixel(x, y)) ? 1 : 0;
    // More than ten near-white pixels show that the digit was actually drawn over the fill.
    EXPECT_GT(white, 10);

    // Each page draws its badge when shown: on the white panel the corners are white.
    InspexWizard& w = started(makeEnv());
    const QImage shown = w.page1()->grab().toImage();
    // Image1 sits at (28,21), so badge pixel (7,17) appears at (35,38) in the grabbed page; the
    // transparent corner at (28,21) shows the white panel.
    EXPECT_TRUE(isBlue(shown.pixel(28 + 7, 21 + 17)));
    EXPECT_TRUE(isWhite(shown.pixel(28, 21)));
    w.goNext(w.page1());
    const QImage page2Badge = w.page2()->Image1->pixmap().toImage();
    // Page 2's badge equals a fresh render of "2" and differs from the "1" badge, so each page
    // draws its own number.
    EXPECT_EQ(page2Badge, stepBadge_render(QSize(36, 35), QColor(0, 0, 255), QStringLiteral("2"), Qt::white));
    EXPECT_NE(page2Badge, badge);
}

// "Abbruch" on page 2 exits with 0 and leaves the settings file byte for byte as it was, although
// page 1's database was changed.
TEST_F(WizardTest, AbbruchEndsWithoutWritingTheSettings)
{
    const QByteArray content = "kavenodatabase=/data/first.gdb\r\nfoo\r\n";
    dir.write(QStringLiteral("settings.ini"), content);
    InspexWizard& w = started(makeEnv());
    w.page1()->edtDatabase->setText(QStringLiteral("/data/changed.gdb"));
    w.goNext(w.page1());
    w.page2()->btnCancel->click();
    EXPECT_EQ(exits, std::vector<int>({0}));
    EXPECT_EQ(readFileBytes(settingsPath()), content);
    // Once ending, the wizard does nothing more.
    w.goNext(w.page2());
    EXPECT_EQ(visiblePage(), QStringLiteral("2"));
    EXPECT_EQ(exits, std::vector<int>({0}));
}

TEST_F(WizardTest, EscapeAndClosingPage1EndTheProgram)
{
    {
        InspexWizard& w = started(makeEnv());
        w.goNext(w.page1());
        // Escape sent to page 2's "Weiter >" ends the program just like "Abbruch".
        pressKey(w.page2()->btnNext, Qt::Key_Escape, Qt::NoModifier);
        EXPECT_EQ(exits, std::vector<int>({0}));
        wizard.reset();
    }
    exits.clear();
    {
        InspexWizard& w = started(makeEnv());
        w.page1()->close();
        EXPECT_EQ(exits, std::vector<int>({0}));
        // No settings file existed, and closing page 1 does not create one.
        EXPECT_FALSE(QFile::exists(settingsPath()));
    }
}

// Closing any other page through its window frame ends the program as closing page 1 does: exit code
// 0, the settings not written. So also with the log window open beside the page, which would else be
// all that is left of a program that runs on unseen. (The import page while its run goes on keeps its
// own rule.)
TEST_F(WizardTest, ClosingAnyPageEndsTheProgram)
{
    const QByteArray content = "kavenodatabase=/data/first.gdb\r\n";
    dir.write(QStringLiteral("settings.ini"), content);
    for (const char* name : {"2", "3", "4", "4a", "4b", "5", "5a", "6"}) {
        SCOPED_TRACE(name);
        exits.clear();
        InspexWizard& w = started(makeEnv());
        TfrmInspexPage* page = nullptr;
        for (TfrmInspexPage* p : w.pages())
            if (p->pageName() == QLatin1String(name))
                page = p;
        ASSERT_NE(page, nullptr);
        w.page1()->edtDatabase->setText(QStringLiteral("/data/changed.gdb"));
        w.page1()->hide();
        page->show();
        // The import page without a run (its run would start with the timer).
        w.page5()->Timer1->stop();
        // A level 0 trace line brings up the log window, so a second window is open beside the
        // page when it closes.
        debugMessage_write(QStringLiteral("Inspex"), 0, QStringLiteral("Zeile im Log"));
        ASSERT_TRUE(w.logWindow()->isVisible());
        // As the close button of the window frame does: the window system asks the window to close.
        page->windowHandle()->close();
        EXPECT_EQ(exits, std::vector<int>({0}));
        EXPECT_FALSE(page->isVisible());
        // The database was edited on page 1, yet the settings file keeps its old content after the
        // close.
        EXPECT_EQ(readFileBytes(settingsPath()), content);
        wizard.reset();
    }
}

// At "Abschliessen" the settings are written back: the comment line and untouched keys keep their
// place and text, and the edited database replaces its old value.
TEST_F(WizardTest, AbschliessenWritesTheSettingsBack)
{
    dir.write(QStringLiteral("settings.ini"),
              "# kept\r\nQUALIFIER=old\r\nkavenodatabase=/data/first.gdb\r\ncodingsystem=2 - KEK\r\n"
              "videopath=/media\r\nlogPath=\r\n");
    InspexWizard& w = started(makeEnv());
    w.page1()->edtDatabase->setText(QStringLiteral("/data/new.gdb"));
    w.page1()->edtQualifier->setText(QString());
    w.goNext(w.page1());
    w.goNext(w.page2());
    w.page3()->btnNext->click();
    w.page4()->btnNext->click();
    w.page4a()->btnNext->click();
    w.page4b()->btnNext->click();
    w.page5()->finishImport();
    w.page5a()->btnNext->click();
    ASSERT_EQ(visiblePage(), QStringLiteral("6"));
    EXPECT_TRUE(exits.empty());
    w.page6()->btnNext->click();
    EXPECT_EQ(exits, std::vector<int>({0}));
    // With the qualifier cleared on page 1, the upper-case QUALIFIER line is gone from the written
    // file; the other lines keep their order and line ends.
    EXPECT_EQ(readFileBytes(settingsPath()),
              QByteArray("# kept\r\nkavenodatabase=/data/new.gdb\r\ncodingsystem=2 - KEK\r\nvideopath=/media\r\n"
                         "logPath=\r\n"));
}

// A settings save at "Abschliessen" that fails (the settings file cannot be read whole at the save, at
// its open or at any byte; or its folder cannot be made) is told in a box before the program ends,
// with the reason: the user's entries are not remembered. Without a log file the line would be
// nowhere else. The file stays as it was.
TEST_F(WizardTest, AbschliessenTellsAFailedSettingsSaveInABoxBeforeTheEnd)
{
    const QByteArray settings = "# kept\r\nkavenodatabase=/data/first.gdb\r\nlogPath=\r\n";
    const QString inTheWay = dir.write(QStringLiteral("plain"), "a file, no folder");
    // Two read faults on the existing settings file and one settings path whose folder part is a
    // plain file.
    const struct {
        const char* what;
        std::optional<qint64> at;  // a read fault of the settings file at the save
        bool folderInTheWay;       // the settings file named in a "folder" that is a file
    } cases[] = {{"the open fails", platform_readFaultAtOpen, false},
                 {"a read error after byte 10", qint64(10), false},
                 {"no folder for it", std::nullopt, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(QStringLiteral("settings.ini"), settings);
        dialogs.requests.clear();
        exits.clear();
        AppEnv env = makeEnv();
        // For the folder case the settings path leads through the file "plain", so its folder can
        // never be made.
        const QString file = c.folderInTheWay ? inTheWay + QStringLiteral("/settings.ini") : settingsPath();
        env.arguments = {env.programPath, file};
        // What the user had been told when the program ended.
        QStringList toldAtTheEnd;
        // Copies the messages shown so far at the moment of exit, proving the box came before the
        // program ended and not after.
        env.exitHook = [this, &toldAtTheEnd](int code) {
            exits.push_back(code);
            toldAtTheEnd = dialogs.texts(ScriptedDialogService::Kind::Message);
        };
        InspexWizard& w = started(env);
        w.page1()->edtDatabase->setText(QStringLiteral("/data/new.gdb"));
        w.page1()->hide();
        w.page6()->show();
        // The fault is active on settings.ini only while the click runs, so start-up read the file
        // normally.
        testfaults::withReadFault(QStringLiteral("settings.ini"), c.at, [&] { w.page6()->btnNext->click(); });
        EXPECT_EQ(exits, std::vector<int>({0}));
        // *c.at is read only in the two read-fault cases, where it holds a value; the folder case
        // names the blocking file instead.
        const QString reason = c.folderInTheWay ? QStringLiteral("Ordner kann nicht erstellt werden: ") + inTheWay
                                                : testfaults::ReadFault::reason(settingsPath(), *c.at);
        EXPECT_EQ(toldAtTheEnd,
                  QStringList{QStringLiteral("Einstellungen konnten nicht gespeichert werden: ") + reason});
        // All three failures leave the original settings file unchanged.
        EXPECT_EQ(readFileBytes(settingsPath()), settings);
        wizard.reset();
    }
}

TEST_F(WizardTest, TheDecimalSeparatorComesFromTheSettingsNotFromTheMachine)
{
    // A machine whose language writes "," (as the program starts on de_DE): the settings decide.
    const struct {
        const char* settings;
        char16_t separator;
    } cases[] = {{"", u'.'}, {"decimalSeparator=.\r\n", u'.'}, {"decimalSeparator=,\r\n", u','}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // Sets the machine's separator to "," for this case only; an empty settings file still
        // gives ".", so the default does not follow the machine.
        DecimalSeparatorScope machine(u',');
        dir.write(QStringLiteral("settings.ini"), QByteArray(c.settings));
        InspexWizard& w = started(makeEnv());
        EXPECT_EQ(strings_getDecimalSeparator(), QChar(c.separator));
        // The global string helpers and the import context must agree on the separator.
        EXPECT_EQ(w.importContext().decimalSeparator, QChar(c.separator));
        wizard.reset();
    }
}

TEST_F(WizardTest, SettingsSetUpTheLogFile)
{
    // logPath "." places the log next to the settings file; debuglevel 6 becomes the log's maximum
    // level.
    dir.write(QStringLiteral("settings.ini"), "logPath=.\r\ndebuglevel=6\r\n");
    InspexWizard& w = started(makeEnv());
    ASSERT_FALSE(w.logFileName().isEmpty());
    EXPECT_TRUE(w.logFileName().startsWith(dir.file(QStringLiteral("Inspex_"))));
    EXPECT_EQ(frmLog_maxLevel(), 6);
    // Detaching the log file before reading it, as in the trace test.
    frmLog_setLogFileName(QString());
    const QStringList lines = QString::fromLatin1(readFileBytes(w.logFileName())).split(QStringLiteral("\r\n"));
    // The log opens with four header lines, each ending after the stamp and three blanks in:
    // program name, version, user, computer.
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("   Inspex")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("   Version: ") + kVersion));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("   User: tester")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("   Comp: host1")));
}

// Every page is shown in turn for its screenshot; page 1 stays shown throughout and each other
// page is hidden after its shot.
TEST_F(WizardTest, SavesAScreenshotOfEveryPage)
{
    dir.write(QStringLiteral("settings.ini"), "kavenodatabase=/data/target.gdb\r\n");
    InspexWizard& w = started(makeEnv(true, QStringLiteral("InspexVorta")));
    for (TfrmInspexPage* page : w.pages()) {
        page->show();
        EXPECT_TRUE(saveScreenshot(page, QStringLiteral("page") + page->pageName())) << qPrintable(page->pageName());
        if (page != w.page1())
            page->hide();
    }
}

TEST(QtTexts, QtsDialogsSpeakTheUsersLanguageOrGerman)
{
    // Debian's qt6-translations-l10n (installed by the setup script) holds Qt's catalogues.
    const struct {
        QLocale locale;
        const char* cancel;   // Qt's own "Cancel" of its dialogs
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Switzerland), "Abbrechen"},
        {QLocale(QLocale::French, QLocale::Switzerland), "Annuler"},
        {QLocale(QLocale::Italian, QLocale::Switzerland), "Annulla"},
        // A language Qt has no catalogue for: German, the program's language.
        {QLocale(QLocale::Zulu, QLocale::SouthAfrica), "Abbrechen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // Each locale gets its own translator: Swiss German, French and Italian get Qt's own
        // words, and Zulu, which has no catalogue, falls back to German.
        const std::unique_ptr<QTranslator> translator = inspexWizard_qtTranslator(c.locale);
        ASSERT_NE(translator, nullptr);
        QCoreApplication::installTranslator(translator.get());
        // The buttons of Qt's file chooser, as the user sees them.
        QFileDialog chooser;
        // Qt's own dialog, not the native one, so its buttons exist as QPushButton children whose
        // texts can be read.
        chooser.setOption(QFileDialog::DontUseNativeDialog, true);
        QStringList texts;
        for (const QPushButton* b : chooser.findChildren<QPushButton*>())
            texts << b->text();
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.cancel))) << texts.join(u'|').toStdString();
        // Removed again, so the next locale's check sees only its own translator.
        QCoreApplication::removeTranslator(translator.get());
    }
    // Without any catalogue there is nothing to install.
    TestDir empty;
    // Given a folder with no catalogues, no translator is returned at all, so there is nothing to
    // install.
    EXPECT_EQ(inspexWizard_qtTranslator(QLocale(QLocale::German), empty.path()), nullptr);
}
