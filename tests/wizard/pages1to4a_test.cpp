// Pages 1 to 4a with real widgets: the target database page (its messages, the path rewrite of the
// chooser, the qualifier), the transfer file and inspection list, the order data and the media folder.

#include "database/datasourceesri.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importrest.h"
#include "importwizard/engine/transferselection.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "tests/wizard/wizardtest.h"
#include "tests/support/demotarget.h"
#include "tests/support/diskfaults.h"
#include "tools/demodata/demodata.h"
#include "tests/widgets/widgetstest.h"
#include "widgets/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QTest>

namespace {

QByteArray transferWith(const QByteArray& objects)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
           "\t<HEADERSECTION SENDER=\"test\" VERSION=\"2.3\">\r\n\t\t<MODELS>\r\n"
           "\t\t\t<MODEL NAME=\"M\" VERSION=\"1\" URI=\"x\"/>\r\n\t\t</MODELS>\r\n\t</HEADERSECTION>\r\n"
           "\t<DATASECTION>\r\n\t\t<M.KEK BID=\"b1\">\r\n" +
           objects + "\t\t</M.KEK>\r\n\t</DATASECTION>\r\n</TRANSFER>\r\n";
}

QByteArray inspection(const QByteArray& tid, const QByteArray& designation)
{
    return "\t\t<M.KEK.Untersuchung TID=\"" + tid + "\">\r\n\t\t\t<Bezeichnung>" + designation +
           "</Bezeichnung>\r\n\t\t</M.KEK.Untersuchung>\r\n";
}

// The 1-based number of the first line of content that holds text.
qint64 lineOf(const QByteArray& content, const QByteArray& text)
{
    return content.left(content.indexOf(text)).count('\n') + 1;
}

QStringList listTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QList<Qt::CheckState> listStates(const QListWidget* list)
{
    QList<Qt::CheckState> states;
    for (int i = 0; i < list->count(); ++i)
        states << list->item(i)->checkState();
    return states;
}

QStringList comboItems(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

} // namespace

class WizardPagesTest : public WizardTest {
protected:
    QStringList messages() const { return dialogs.texts(ScriptedDialogService::Kind::Message); }

    // Page 1 after the start-up, with the path and qualifier typed in.
    InspexWizard& onPage1(const QByteArray& settings = QByteArray())
    {
        dir.write(QStringLiteral("settings.ini"), settings);
        return started(makeEnv());
    }

    // Page 1 is left alone after "Weiter >" with its buttons working again and no status shown.
    void expectPage1Idle(InspexWizard& w)
    {
        EXPECT_TRUE(w.page1()->btnNext->isEnabled());
        EXPECT_TRUE(w.page1()->btnCancel->isEnabled());
        EXPECT_FALSE(w.page1()->lblStatus->isVisibleTo(w.page1()));
        EXPECT_FALSE(w.page1()->ProgressBar1->isVisibleTo(w.page1()));
        EXPECT_TRUE(w.page1()->lblStatus->text().isEmpty());
    }
};

// ---- page 1 -------------------------------------------------------------------------------------------

TEST_F(WizardPagesTest, Page1TellsWhyTheDatabaseCannotBeUsed)
{
    const QString variantD = testDemoTarget(dir, DemoTargetVariant::D, QStringLiteral("d.gdb"));
    const QString plainFolder = QFileInfo(dir.write(QStringLiteral("plain/readme.txt"), "x")).path();
    const QString sde = dir.write(QStringLiteral("conn/target.sde"), "connection");
    struct Case {
        QString path;
        QString qualifier;
        QString message;
    };
    const Case cases[] = {
        {dir.file(QStringLiteral("missing.gdb")), QString(),
         QStringLiteral("Datei \"%1\" nicht gefunden.").arg(dir.file(QStringLiteral("missing.gdb")))},
        {QString(), QString(), QStringLiteral("Datei \"\" nicht gefunden.")},
        // The message gives the reason the geodatabase layer knows.
        {plainFolder, QString(),
         QStringLiteral("Datei \"%1\" kann nicht geöffnet werden.\n\nNo geodatabase workspace for %1").arg(plainFolder)},
        {variantD, QString(), QStringLiteral("DRN-DB-Struktur nicht gefunden. Bitte prüfen Sie die Datenbank.")},
        // The connection file stands for the database of variant D (opened through the page's seam).
        {sde, QStringLiteral("dbo"),
         QStringLiteral("DRN-DB-Struktur nicht gefunden. Bitte prüfen Sie die Datenbankverbindung und den Qualifier.")},
        {sde, QString(), QStringLiteral("DRN-DB-Struktur nicht gefunden. Bitte prüfen Sie die Datenbank.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.path + u'|' + c.qualifier));
        dialogs.requests.clear();
        InspexWizard& w = onPage1();
        w.page1()->openWorkspace = [&](const QString& path, QString& reason, QString&) {
            gdb::Status status;
            const gdb::Workspace ws = gdb::Workspace::open(path.endsWith(QStringLiteral(".sde")) ? variantD : path, &status);
            reason = status.message;
            return ws;
        };
        w.page1()->edtDatabase->setText(c.path);
        w.page1()->updateQualifierVisibility();
        w.page1()->edtQualifier->setText(c.qualifier);
        w.page1()->btnNext->click();
        EXPECT_EQ(messages(), QStringList{c.message});
        EXPECT_EQ(visiblePage(), QStringLiteral("1"));
        expectPage1Idle(w);
        wizard.reset();
    }
}

TEST_F(WizardPagesTest, Page1SaysWhyTheDatabaseCannotBeOpenedOrWritten)
{
    // The wizard's own opener, on what users meet: no geodatabase, a personal geodatabase, a server
    // that refuses, another program writing, a backup that cannot be played back, a database that
    // opens only for reading, a commit record far larger than a record can be.
    const QString notGdb = QFileInfo(dir.write(QStringLiteral("empty.gdb/readme.txt"), "x")).path();
    const QString mdb = dir.write(QStringLiteral("alt.mdb"), "Standard Jet DB");
    const QString sde = dir.write(QStringLiteral("conn/refused.sde"), "host=127.0.0.1\nport=1\ndbname=kanal\nuser=x\n");
    const QString locked = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("locked.gdb"));
    dir.write(QStringLiteral("locked.gdb/_gdb.OTHERHOST.4242.1.ed.lock"), "");
    const QString broken = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("broken.gdb"));
    dir.write(QStringLiteral("broken.gdb/.ogrtransaction_backup/notes.txt"), "x");
    const QString readOnly = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("readonly.gdb"));
    dir.write(QStringLiteral("readonly.gdb/.ogrtransaction_backup/a00000009.gdbtable"), "x");
    dir.write(QStringLiteral("readonly.gdb/_gdb.OTHERHOST.4243.1.ed.lock"), "");
    // A commit record of a terabyte: its head, then a hole.
    const QString huge = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("huge.gdb"));
    const QString hugeRecord = dir.write(QStringLiteral("huge.gdb/.ogrtransaction_backup/edit-session.commit"),
                                         "edit-session commit 3\nfile a00000009.gdbtable\nnote 0\n\nsteps 1\n");
    ASSERT_TRUE(QFile(hugeRecord).resize(qint64(1) << 40));
    struct Case {
        QString path;
        QStringList reasonHolds;   // parts of the reason, after the first line
    };
    const Case cases[] = {
        {notGdb, {}},
        {mdb, {}},
        {sde, {QStringLiteral("127.0.0.1")}},
        {locked, {QStringLiteral("Die Datenbank kann nicht bearbeitet werden: "),
                  QStringLiteral("von einem anderen Programm bearbeitet"), QStringLiteral("_gdb.OTHERHOST.4242.1.ed.lock")}},
        {broken, {QStringLiteral("unerwarteter Eintrag notes.txt")}},
        {readOnly, {QStringLiteral("Die Datenbank kann nicht bearbeitet werden: "), QStringLiteral("_gdb.OTHERHOST.4243.1.ed.lock")}},
        {huge, {QStringLiteral("ist beschädigt (sie ist unvollständig)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.path));
        dialogs.requests.clear();
        InspexWizard& w = onPage1();
        w.page1()->edtDatabase->setText(c.path);
        w.page1()->updateQualifierVisibility();
        w.page1()->btnNext->click();
        ASSERT_EQ(messages().size(), 1);
        const QString message = messages()[0];
        const QString first = QStringLiteral("Datei \"%1\" kann nicht geöffnet werden.\n\n").arg(c.path);
        EXPECT_TRUE(message.startsWith(first)) << qPrintable(message);
        EXPECT_GT(message.size(), first.size() + 5) << qPrintable(message);
        for (const QString& part : c.reasonHolds)
            EXPECT_TRUE(message.contains(part)) << qPrintable(message);
        EXPECT_EQ(visiblePage(), QStringLiteral("1"));
        EXPECT_TRUE(w.importContext().workspace.isNull());
        expectPage1Idle(w);
        wizard.reset();
    }
    // The other program's files are left alone, and so is the record.
    EXPECT_EQ(QFileInfo(hugeRecord).size(), qint64(1) << 40);
    EXPECT_TRUE(QFileInfo::exists(locked + QStringLiteral("/_gdb.OTHERHOST.4242.1.ed.lock")));
    EXPECT_TRUE(QFileInfo::exists(readOnly + QStringLiteral("/.ogrtransaction_backup/a00000009.gdbtable")));
}

// A geodatabase whose last save a program on another computer has not ended: "Weiter >" waits for
// that save and page 1 shows it (whose save, how long) with "Nicht mehr warten"; that button stops the
// wait, the database opens for reading only and cannot take the import, and the message says whose
// save it is and how to let an open complete it. Nothing of the other program's files is touched.
TEST_F(WizardPagesTest, Page1ShowsTheWaitForTheSaveOfAnotherComputerAndLetsTheUserStopIt)
{
    const QString target = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("saving.gdb"));
    const QByteArray record = "edit-session commit 3\nlock 4242 _gdb.werkhof-pc.4242.1.ed.lock werkhof-pc\n";
    dir.write(QStringLiteral("saving.gdb/.ogrtransaction_backup/edit-session.commit"), record);
    dir.write(QStringLiteral("saving.gdb/_gdb.werkhof-pc.4242.1.ed.lock"), "");
    // A limit that an open that cannot be stopped reaches soon.
    gdb::setSaveWaitLimit(3000);
    const auto limit = qScopeGuard([] { gdb::setSaveWaitLimit(60000); });
    InspexWizard& w = onPage1("kavenodatabase=" + target.toUtf8() + "\r\n");
    QString status;
    int progress = -1;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!w.page1()->btnStopWaiting->isVisible())
            return;
        status = w.page1()->lblStatus->text();
        progress = w.page1()->ProgressBar1->value();
        stopper.stop();
        w.page1()->btnStopWaiting->click();
    });
    stopper.start(0);
    w.page1()->btnNext->click();
    stopper.stop();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Warte auf das Ende des Speicherns auf dem Computer \"werkhof-pc\" "
                                                 "(Sperrdatei \"_gdb.werkhof-pc.4242.1.ed.lock\"): ")))
        << qPrintable(status);
    EXPECT_TRUE(status.endsWith(QStringLiteral(" von 3 Sekunden"))) << qPrintable(status);
    EXPECT_GE(progress, 0);
    ASSERT_EQ(messages().size(), 1);
    const QString message = messages()[0];
    EXPECT_TRUE(message.startsWith(QStringLiteral("Datei \"%1\" kann nicht geöffnet werden.\n\nDie Datenbank kann nicht "
                                                  "bearbeitet werden: Das letzte Speichern der Geodatabase")
                                       .arg(target)))
        << qPrintable(message);
    for (const QString& part : {QStringLiteral("auf dem Computer \"werkhof-pc\" vom Prozess 4242 geschrieben (Sperrdatei "
                                              "\"_gdb.werkhof-pc.4242.1.ed.lock\") und ist nicht beendet (das Warten "
                                              "darauf wurde abgebrochen)"),
                               QStringLiteral("entfernen Sie bitte die Sperrdatei \"_gdb.werkhof-pc.4242.1.ed.lock\""),
                               QStringLiteral("nur zum Lesen geöffnet")})
        EXPECT_TRUE(message.contains(part)) << qPrintable(message);
    EXPECT_EQ(visiblePage(), QStringLiteral("1"));
    EXPECT_TRUE(w.importContext().workspace.isNull());
    expectPage1Idle(w);
    EXPECT_FALSE(w.page1()->btnStopWaiting->isVisibleTo(w.page1()));
    EXPECT_EQ(readFileBytes(target + QStringLiteral("/.ogrtransaction_backup/edit-session.commit")), record);
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/_gdb.werkhof-pc.4242.1.ed.lock")));
    // "Weiter >" again opens anew and waits again (the other program may have ended meanwhile).
    status.clear();
    stopper.start(0);
    w.page1()->btnNext->click();
    stopper.stop();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Warte auf das Ende des Speicherns"))) << qPrintable(status);
    EXPECT_EQ(messages().size(), 2);
    expectPage1Idle(w);
    wizard.reset();
    datasourceEsri_openWorkspace(dir.file(QStringLiteral("none.gdb")));
}

namespace {

// The message pump of the page-1 wait tests. Every call moves the process clock on five seconds, so
// that a wait nothing stops reaches its limit without real time passing. The first time the wait
// shows, it records the status as the page shows it and then does what the user does: closes the
// window, or presses "Nicht mehr warten"; afterwards it counts the statuses the wait still shows.
struct WaitScript {
    enum class Act { StopButton, CloseWindow, EscapeKey };
    TfrmInspex1* page = nullptr;
    ManualClock* clock = nullptr;
    Act act = Act::StopButton;
    bool acted = false;
    QString status;
    QRect statusRect;
    QPixmap shot;
    QStringList statusesAfter;
    // The database path, its "..." and the qualifier at the first look: whether each takes input.
    QList<bool> fieldsEnabled;
};
WaitScript* g_wait = nullptr;

void waitPump()
{
    QCoreApplication::processEvents();
    if (!g_wait)
        return;
    g_wait->clock->advanceMs(5000);
    TfrmInspex1* page = g_wait->page;
    if (!page->btnStopWaiting->isVisibleTo(page))
        return;
    if (g_wait->acted) {
        if (page->lblStatus->text() != g_wait->status && !g_wait->statusesAfter.contains(page->lblStatus->text()))
            g_wait->statusesAfter << page->lblStatus->text();
        return;
    }
    g_wait->acted = true;
    g_wait->status = page->lblStatus->text();
    g_wait->statusRect = page->lblStatus->geometry();
    g_wait->shot = page->grab();
    for (const QWidget* field : {static_cast<QWidget*>(page->edtDatabase), static_cast<QWidget*>(page->btnDatabase),
                                 static_cast<QWidget*>(page->edtQualifier)})
        g_wait->fieldsEnabled << field->isEnabled();
    switch (g_wait->act) {
    case WaitScript::Act::CloseWindow:
        page->close();
        break;
    case WaitScript::Act::StopButton:
        page->btnStopWaiting->click();
        break;
    case WaitScript::Act::EscapeKey:
        // As the keyboard gives it: to the widget with the focus in the page, else to the page.
        QTest::keyClick(page->focusWidget() ? page->focusWidget() : static_cast<QWidget*>(page), Qt::Key_Escape);
        break;
    }
}

} // namespace

class Page1WaitTest : public WizardPagesTest {
protected:
    void TearDown() override
    {
        g_wait = nullptr;
        platform_setMessagePump(nullptr);
        platform_setClock(nullptr);
        WizardPagesTest::TearDown();
        datasourceEsri_openWorkspace(dir.file(QStringLiteral("none.gdb")));
    }

    // A geodatabase whose save a program on the computer "werkhof-pc" has not ended; "Weiter >" on page
    // 1 waits for it, and the script acts at the wait's first look.
    InspexWizard& waitOnPage1(WaitScript::Act act)
    {
        target = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("saving.gdb"));
        dir.write(QStringLiteral("saving.gdb/.ogrtransaction_backup/edit-session.commit"), kRecord);
        dir.write(QStringLiteral("saving.gdb/_gdb.werkhof-pc.4242.1.ed.lock"), "");
        InspexWizard& w = onPage1("kavenodatabase=" + target.toUtf8() + "\r\n");
        script.page = w.page1();
        script.clock = &clock;
        script.act = act;
        g_wait = &script;
        platform_setClock(&clock);
        platform_setMessagePump(&waitPump);
        w.page1()->btnNext->click();
        g_wait = nullptr;
        return w;
    }

    static constexpr const char* kRecord = "edit-session commit 3\nlock 4242 _gdb.werkhof-pc.4242.1.ed.lock werkhof-pc\n";
    QString target;
    ManualClock clock;
    WaitScript script;
};

// The wait's status line names the computer, the lock file and the seconds; it is longer than the
// line and wraps, upwards from the progress bar, whole at the window's size and clear of the database
// field, the bar and "Nicht mehr warten".
TEST_F(Page1WaitTest, TheWaitsStatusShowsWholeAtTheWindowsSize)
{
    InspexWizard& w = waitOnPage1(WaitScript::Act::StopButton);
    ASSERT_TRUE(script.acted);
    const QString artefacts = QStringLiteral(INSPEX_WIZARD_ARTEFACTS);
    EXPECT_TRUE(QDir().mkpath(artefacts) && script.shot.save(artefacts + QStringLiteral("/page1-waiting-for-a-save.png")));
    const QString status = script.status;
    EXPECT_TRUE(status.startsWith(QStringLiteral("Warte auf das Ende des Speicherns auf dem Computer \"werkhof-pc\" "
                                                 "(Sperrdatei \"_gdb.werkhof-pc.4242.1.ed.lock\"): ")))
        << qPrintable(status);
    EXPECT_TRUE(status.endsWith(QStringLiteral(" von 60 Sekunden"))) << qPrintable(status);
    TfrmInspex1* page = w.page1();
    const QLabel* label = page->lblStatus;
    const QFontMetrics metrics(label->font());
    // Longer than one line of the label: only wrapping shows it whole.
    EXPECT_GT(metrics.horizontalAdvance(status), script.statusRect.width());
    EXPECT_TRUE(label->wordWrap());
    const QRect needed = metrics.boundingRect(QRect(0, 0, script.statusRect.width(), 1000), Qt::TextWordWrap, status);
    EXPECT_LE(needed.width(), script.statusRect.width());
    EXPECT_LE(needed.height(), script.statusRect.height());
    EXPECT_TRUE(page->Panel1->rect().contains(script.statusRect)) << script.statusRect.top();
    EXPECT_TRUE(page->rect().contains(page->Panel1->geometry()));
    for (const QWidget* other : {static_cast<const QWidget*>(page->edtDatabase), static_cast<const QWidget*>(page->ProgressBar1),
                                 static_cast<const QWidget*>(page->btnStopWaiting)})
        EXPECT_FALSE(script.statusRect.intersects(other->geometry())) << other->objectName().toStdString();
    // Stopped there; the status is gone and its line back to one.
    EXPECT_TRUE(script.statusesAfter.isEmpty()) << script.statusesAfter.join(u'\n').toStdString();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains(QStringLiteral("das Warten darauf wurde abgebrochen"))) << qPrintable(messages()[0]);
    expectPage1Idle(w);
    EXPECT_EQ(label->height(), TfrmInspex1::kStatusLineHeight);
}

// Closing the window while page 1 waits ends the wait there, as "Nicht mehr warten" does: the wait
// shows no further second, nothing more is asked or told, the program ends, and the other program's
// files stay as they are.
TEST_F(Page1WaitTest, ClosingTheWindowEndsTheWait)
{
    InspexWizard& w = waitOnPage1(WaitScript::Act::CloseWindow);
    ASSERT_TRUE(script.acted);
    EXPECT_TRUE(script.status.endsWith(QStringLiteral(" von 60 Sekunden"))) << qPrintable(script.status);
    EXPECT_TRUE(script.statusesAfter.isEmpty()) << script.statusesAfter.join(u'\n').toStdString();
    EXPECT_EQ(exits, std::vector<int>({0}));
    EXPECT_TRUE(dialogs.requests.empty()) << qPrintable(messages().join(u'\n'));
    EXPECT_FALSE(w.page1()->isVisible());
    EXPECT_EQ(readFileBytes(target + QStringLiteral("/.ogrtransaction_backup/edit-session.commit")), QByteArray(kRecord));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/_gdb.werkhof-pc.4242.1.ed.lock")));
}

// While page 1 waits for another program's save, the database path, its "..." and the qualifier
// take no input (the database opened is the one they named at "Weiter >"), and Escape stops the wait
// as "Nicht mehr warten" does: the program goes on, the page says why the database cannot take the
// import, and the fields take input again, the path with the focus it had.
TEST_F(Page1WaitTest, ThePathStaysAsOpenedWhileTheWaitGoesOnAndEscapeStopsTheWait)
{
    InspexWizard& w = waitOnPage1(WaitScript::Act::EscapeKey);
    ASSERT_TRUE(script.acted);
    EXPECT_EQ(script.fieldsEnabled, QList<bool>({false, false, false}));
    EXPECT_TRUE(script.statusesAfter.isEmpty()) << script.statusesAfter.join(u'\n').toStdString();
    EXPECT_TRUE(exits.empty());
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains(QStringLiteral("das Warten darauf wurde abgebrochen"))) << qPrintable(messages()[0]);
    EXPECT_EQ(visiblePage(), QStringLiteral("1"));
    expectPage1Idle(w);
    TfrmInspex1* page = w.page1();
    EXPECT_FALSE(page->btnStopWaiting->isVisibleTo(page));
    EXPECT_EQ(page->edtDatabase->text(), target);
    for (const QWidget* field : {static_cast<QWidget*>(page->edtDatabase), static_cast<QWidget*>(page->btnDatabase),
                                 static_cast<QWidget*>(page->edtQualifier)})
        EXPECT_TRUE(field->isEnabled()) << field->objectName().toStdString();
    EXPECT_EQ(page->focusWidget(), page->edtDatabase);
    EXPECT_EQ(readFileBytes(target + QStringLiteral("/.ogrtransaction_backup/edit-session.commit")), QByteArray(kRecord));
}

TEST_F(WizardPagesTest, Page1ReadsDefinitionsAndLookupsAndShowsPage2)
{
    const QString variantA = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("a.gdb"));
    // A qualifier left in the settings is not applied to a file geodatabase (nobody could see it).
    InspexWizard& w = onPage1("kavenodatabase=" + variantA.toUtf8() + "\r\nqualifier=dbo\r\n");
    EXPECT_FALSE(w.page1()->edtQualifier->isVisibleTo(w.page1()));
    EXPECT_EQ(w.page1()->edtQualifier->text(), QStringLiteral("dbo"));
    TraceRecorder trace;
    w.page1()->btnNext->click();
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join(u'\n'));
    EXPECT_EQ(visiblePage(), QStringLiteral("2"));
    expectPage1Idle(w);
    EXPECT_FALSE(w.importContext().workspace.isNull());
    EXPECT_TRUE(w.importContext().qualifier.isEmpty());
    EXPECT_EQ(w.definitions().items(), (QStringList{QStringLiteral("inspectionvideo_folder="),
                                                    QStringLiteral("placeDamage_MaxLenDiffPercent=0.05")}));
    EXPECT_EQ(w.lookupCodingsystem().items(),
              (QStringList{QStringLiteral("2=VSA-KEK 2017"), QStringLiteral("5=VSA-KEK 2020")}));
    EXPECT_TRUE(w.lookupProfiltyp().items().contains(QStringLiteral("1=Kreisprofil")))
        << qPrintable(w.lookupProfiltyp().items().join(u';'));
    EXPECT_FALSE(w.lookupMaterial().isEmpty());
    bool traced = false;
    for (const TraceRecorder::Message& m : trace.messages)
        traced = traced || (m.module == QStringLiteral("Inspex") && m.level == 3 &&
                            m.text == QStringLiteral("getWorkspaceFromFile: ") + variantA);
    EXPECT_TRUE(traced);
}

// A geodatabase that an import ended during a chunk (the program was killed) left with its chunk
// unsaved: page 1's open sets the chunk back and shows, in a message box, what it did and the note
// that names the order and what of it is saved; page 2 follows. A second open has nothing to tell.
TEST_F(WizardPagesTest, Page1ShowsWhatAnImportEndedDuringAChunkLeftInAMessageBox)
{
    const QString target = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("killed.gdb"));
    const QString note = QStringLiteral("Vom Import des Auftrags \"A-17\" (Kontrolle Nord) sind 65 Untersuchungen "
                                        "gespeichert (65 Haltungs- und 0 Knoten-Untersuchungen); die Untersuchungen "
                                        "danach fehlen.");
    dir.write(QStringLiteral("killed.gdb/.ogrtransaction_backup/edit-session"), note.toUtf8());
    InspexWizard& w = onPage1("kavenodatabase=" + target.toUtf8() + "\r\n");
    w.page1()->btnNext->click();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].startsWith(QStringLiteral("Die Geodatabase \"%1\"").arg(target)))
        << qPrintable(messages()[0]);
    EXPECT_TRUE(messages()[0].endsWith(u' ' + note)) << qPrintable(messages()[0]);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/.ogrtransaction_backup")));
    EXPECT_EQ(visiblePage(), QStringLiteral("2"));
    w.page2()->btnBack->click();
    w.page1()->btnNext->click();
    EXPECT_EQ(messages().size(), 1);
    EXPECT_EQ(visiblePage(), QStringLiteral("2"));
}

TEST_F(WizardPagesTest, QualifierPrefixAppliesOnlyToEnterpriseConnections)
{
    struct Case {
        const char* path;
        const char* qualifier;
        const char* prefix;
    };
    const Case cases[] = {
        {"/data/t.sde", "dbo", "dbo."}, {"/data/t.sde", "dbo.", "dbo."}, {"/data/T.SDE", "owner", "owner."},
        {"/data/t.sde", "", ""},        {"/data/t.gdb", "dbo", ""},      {"/data/t.mdb", "dbo.", ""},
    };
    InspexWizard& w = onPage1();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + c.qualifier);
        w.page1()->edtDatabase->setText(QString::fromLatin1(c.path));
        w.page1()->edtQualifier->setText(QString::fromLatin1(c.qualifier));
        w.page1()->updateQualifierVisibility();
        EXPECT_EQ(w.page1()->tablePrefix(), QString::fromLatin1(c.prefix));
        EXPECT_EQ(w.page1()->edtQualifier->isVisibleTo(w.page1()), QString::fromLatin1(c.path).endsWith(u".sde", Qt::CaseInsensitive));
    }
}

TEST_F(WizardPagesTest, ChooserTakesTheGeodatabaseFolderOfAGdbtableAndSetsTheQualifier)
{
    struct Case {
        bool accept;
        QString before;        // path in the field before
        QString chosen;        // the chooser's answer
        QString after;         // path afterwards
        bool qualifierShown;
        QString qualifierAfter;
    };
    const Case cases[] = {
        {true, QString(), QStringLiteral("/srv/net.gdb/a00000001.gdbtable"), QStringLiteral("/srv/net.gdb"), false, QString()},
        {true, QString(), QStringLiteral("C:\\data\\net.gdb\\A00000009.GDBTABLE"), QStringLiteral("C:\\data\\net.gdb"), false, QString()},
        {true, QString(), QStringLiteral("/srv/conn.sde"), QStringLiteral("/srv/conn.sde"), true, QStringLiteral("dbo")},
        {false, QStringLiteral("/srv/x.gdb//a00000002.gdbtable"), QString(), QStringLiteral("/srv/x.gdb"), false, QString()},
        {false, QStringLiteral("/srv/old.sde"), QString(), QStringLiteral("/srv/old.sde"), true, QStringLiteral("dbo")},
    };
    InspexWizard& w = onPage1();
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.before + u'|' + c.chosen));
        dialogs.requests.clear();
        w.page1()->edtDatabase->setText(c.before);
        w.page1()->edtQualifier->setText(QStringLiteral("dbo"));
        if (c.accept)
            dialogs.answerText(c.chosen);
        else
            dialogs.answerCancel();
        w.page1()->btnDatabase->click();
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::OpenFile);
        EXPECT_EQ(dialogs.requests[0].text,
                  QStringLiteral("DRN Datenbank (*.mdb;*.sde;*.gdbtable)|*.mdb;*.sde;*.gdbtable|"
                                 "ArcGIS DB (*.mdb;*.sde;*.gdbtable)|*.mdb;*.sde;*.gdbtable|"));
        EXPECT_EQ(w.page1()->edtDatabase->text(), c.after);
        EXPECT_EQ(w.page1()->edtQualifier->isVisibleTo(w.page1()), c.qualifierShown);
        EXPECT_EQ(w.page1()->lblQualifier->isVisibleTo(w.page1()), c.qualifierShown);
        EXPECT_EQ(w.page1()->edtQualifier->text(), c.qualifierAfter);
    }
    EXPECT_TRUE(dialogs.answers.empty());
}

// ---- pages 2 and 3 ------------------------------------------------------------------------------------

TEST_F(WizardPagesTest, Page2WantsAnExistingFile)
{
    InspexWizard& w = onPage1("importxtf=" + dir.file(QStringLiteral("none.xtf")).toUtf8() + "\r\n");
    EXPECT_EQ(w.page2()->edtFile->text(), dir.file(QStringLiteral("none.xtf")));
    w.page1()->hide();
    w.page2()->show();
    w.page2()->btnNext->click();
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Datei \"%1\" nicht gefunden.").arg(dir.file(QStringLiteral("none.xtf")))});
    EXPECT_EQ(visiblePage(), QStringLiteral("2"));

    // The chooser puts the chosen file into the field.
    dialogs.answerText(QStringLiteral("/srv/k.xtf"));
    w.page2()->btnFile->click();
    EXPECT_EQ(w.page2()->edtFile->text(), QStringLiteral("/srv/k.xtf"));
    EXPECT_EQ(dialogs.requests.back().text, QStringLiteral("DRN Datenbank (*.xtf)|*.xtf"));
}

TEST_F(WizardPagesTest, Page3ListsTheInspectionsUniqueAndKeepsTheSelectionByElement)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Switzerland));
    const QString xtf = dir.write(QStringLiteral("k.xtf"), transferWith(inspection("u1", "H1") + inspection("u2", "h1") +
                                                                         inspection("u3", "") + inspection("u4", "H1")));
    InspexWizard& w = onPage1("importxtf=" + xtf.toUtf8() + "\r\n");
    w.page1()->hide();
    w.page2()->show();
    TfrmInspex3* page3 = w.page3();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        w.page2()->btnNext->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("3"));
        EXPECT_TRUE(messages().isEmpty());
        EXPECT_EQ(listTexts(page3->lstInspections),
                  (QStringList{QStringLiteral("H1"), QStringLiteral("h1 (#2)"), QStringLiteral("H1 (#3)")}));
        // Every load starts unticked.
        EXPECT_EQ(listStates(page3->lstInspections), (QList<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}));
        EXPECT_TRUE(w.selection().isEmpty());
        EXPECT_TRUE(page3->lstInspections->isVisibleTo(page3));
        EXPECT_TRUE(page3->btnAll->isVisibleTo(page3));
        EXPECT_FALSE(page3->ProgressBar1->isVisibleTo(page3));
        EXPECT_TRUE(page3->btnNext->isEnabled());
        EXPECT_TRUE(page3->btnBack->isEnabled());
        EXPECT_TRUE(page3->btnCancel->isEnabled());
        page3->btnAll->click();
        EXPECT_EQ(listStates(page3->lstInspections), (QList<Qt::CheckState>{Qt::Checked, Qt::Checked, Qt::Checked}));
        EXPECT_EQ(w.selection(), (QSet<int>{0, 1, 3}));
        page3->btnBack->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("2"));
    }
    w.page2()->btnNext->click();
    page3->btnAll->click();
    page3->btnNone->click();
    EXPECT_EQ(listStates(page3->lstInspections), (QList<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}));
    EXPECT_TRUE(w.selection().isEmpty());

    // The suffix is only in the list: the transfer keeps its designations.
    TGeoSet& set = w.transferGeoSet();
    const int layer = transferSelection_inspectionLayer(set);
    ASSERT_GE(layer, 0);
    EXPECT_EQ(geoData_getValueByName(set, layer, 1, QStringLiteral("bezeichnung")), QStringLiteral("h1"));
    EXPECT_EQ(geoData_getValueByName(set, layer, 3, QStringLiteral("bezeichnung")), QStringLiteral("H1"));

    // Ticking "h1 (#2)" selects element 1; a correction that renames the inspection keeps it.
    page3->lstInspections->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(w.selection(), QSet<int>{1});
    geoData_setValueByName(set, layer, 1, QStringLiteral("bezeichnung"), QStringLiteral("H7"));
    EXPECT_EQ(w.selection(), QSet<int>{1});
    EXPECT_EQ(page3->lstInspections->item(1)->data(Qt::UserRole).toInt(), 1);
    EXPECT_EQ(w.orderData().transferFilePath, xtf);
    EXPECT_TRUE(saveScreenshot(page3, QStringLiteral("page3_list")));
    QLocale::setDefault(before);
}

// The rest of an earlier import of a transfer into a target, kept at hand on this computer (as the run
// or the open that told it keeps it): a new load of the same bytes for the same target ticks exactly its
// items the target lacks and says so below the list; the user may change the ticks. So does the wizard started anew. A
// transfer whose bytes changed, and another target, get nothing ticked.
TEST_F(WizardPagesTest, Page3TicksTheRestOfAnEarlierImportOfTheSameBytesIntoTheTargetAndSaysSo)
{
    const ScopedEnv config("XDG_CONFIG_HOME", dir.file(QStringLiteral("home-config")));
    const QString target = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("ziel.gdb"));
    const QString other = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("anderes.gdb"));
    const QByteArray objects = inspection("u1", "H3") + inspection("u2", "H1") + inspection("u3", "H2")
                             + inspection("u4", "H1") + inspection("u5", "H5") + inspection("u6", "H4");
    const QString xtf = dir.write(QStringLiteral("k.xtf"), transferWith(objects));

    // What a run over the inspections of elements 2 to 5 put at hand (the target holds none of them).
    TGeoSet set;
    geoData_initGeoSet(set);
    transferSelection_load(set, xtf);
    const QList<TransferInspectionItem> items = transferSelection_items(set);
    RestList list;
    list.transferName = QStringLiteral("k.xtf");
    list.transferDigest = transferSelection_fileDigest(xtf);
    list.listDigest = transferSelection_listDigest(items);
    list.listed = int(items.size());
    list.target = restAtHand_targetKey(target);
    list.order = QStringLiteral("\"A-17\"");
    for (int e = 2; e < 6; ++e)
        for (int i = 0; i < items.size(); ++i)
            if (items[i].element == e)
                list.items.append({i, e, items[i].text});
    geoData_clearGeoSet(set);
    const RestKept kept = restAtHand_add(list, restList_digest(restList_format(list)));
    ASSERT_TRUE(kept.atHand) << qPrintable(kept.error);
    const QSet<int> rest{2, 3, 4, 5};

    const auto loadOnPage3 = [&](const QString& database) -> TfrmInspex3* {
        wizard.reset();
        InspexWizard& w = onPage1("kavenodatabase=" + database.toUtf8() + "\r\nimportxtf=" + xtf.toUtf8() + "\r\n");
        w.page1()->btnNext->click();
        if (visiblePage() != QStringLiteral("2"))
            return nullptr;
        w.page2()->btnNext->click();
        return visiblePage() == QStringLiteral("3") ? w.page3() : nullptr;
    };
    const auto ticked = [](const QListWidget* list) {
        QSet<int> elements;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                elements.insert(list->item(i)->data(Qt::UserRole).toInt());
        return elements;
    };
    // Twice: as the program that told the rest would, and started anew.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TfrmInspex3* page3 = loadOnPage3(target);
        ASSERT_NE(page3, nullptr) << qPrintable(messages().join(u'\n'));
        EXPECT_EQ(ticked(page3->lstInspections), rest);
        EXPECT_EQ(wizard->selection(), rest);
        EXPECT_TRUE(page3->lblStatus->isVisibleTo(page3));
        EXPECT_TRUE(page3->lblStatus->text().startsWith(
            QStringLiteral("Die 4 ausgewählten Einträge fehlen noch vom Import des Auftrags \"A-17\" (")))
            << qPrintable(page3->lblStatus->text());
        EXPECT_TRUE(page3->lblStatus->text().endsWith(QStringLiteral("); die Auswahl kann geändert werden.")))
            << qPrintable(page3->lblStatus->text());
        // The whole line shows, and the list stays above it.
        EXPECT_LE(page3->lstInspections->geometry().bottom(), page3->lblStatus->geometry().top());
        EXPECT_GE(page3->lblStatus->height(), page3->lblStatus->heightForWidth(page3->lblStatus->width()));
        if (round == 0) {
            EXPECT_TRUE(saveScreenshot(page3, QStringLiteral("page3_rest_at_hand")));
        }
        // The user may change the ticks.
        page3->lstInspections->item(0)->setCheckState(
            page3->lstInspections->item(0)->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        EXPECT_NE(wizard->selection(), rest);
        page3->btnNone->click();
        EXPECT_TRUE(wizard->selection().isEmpty());
    }
    // Another target: nothing ticked.
    {
        TfrmInspex3* page3 = loadOnPage3(other);
        ASSERT_NE(page3, nullptr);
        EXPECT_TRUE(ticked(page3->lstInspections).isEmpty());
        EXPECT_FALSE(page3->lblStatus->isVisibleTo(page3));
    }
    // The same file with other bytes (a designation changed): nothing ticked.
    dir.write(QStringLiteral("k.xtf"), transferWith(objects + inspection("u7", "H6")));
    {
        TfrmInspex3* page3 = loadOnPage3(target);
        ASSERT_NE(page3, nullptr);
        EXPECT_EQ(page3->lstInspections->count(), 7);
        EXPECT_TRUE(ticked(page3->lstInspections).isEmpty());
        EXPECT_TRUE(wizard->selection().isEmpty());
    }
}

TEST_F(WizardPagesTest, Page3SaysSoWhenTheTransferHasNoInspections)
{
    const QString xtf = dir.write(QStringLiteral("other.xtf"),
                                  transferWith("\t\t<M.KEK.Datei TID=\"d1\">\r\n\t\t\t<Bezeichnung>a.jpg</Bezeichnung>\r\n"
                                               "\t\t</M.KEK.Datei>\r\n"));
    InspexWizard& w = onPage1("importxtf=" + xtf.toUtf8() + "\r\n");
    w.page1()->hide();
    w.page2()->show();
    w.page2()->btnNext->click();
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Die Interlis-Datei beinhaltet keine KEK Schadensstruktur. Es können "
                                                     "keine Daten importiert werden.")});
    EXPECT_EQ(visiblePage(), QStringLiteral("3"));
    EXPECT_EQ(w.page3()->lstInspections->count(), 0);
    EXPECT_FALSE(w.page3()->btnNext->isEnabled());
    EXPECT_TRUE(w.page3()->btnBack->isEnabled());
    EXPECT_TRUE(w.page3()->btnCancel->isEnabled());
}

TEST_F(WizardPagesTest, Page3ReportsABrokenTransferOnceAtTheUsersLine)
{
    // The third inspection's end tag is wrong, on line 17 of the user's file.
    const QString xtf = dir.write(QStringLiteral("kaputt.xtf"),
                                  transferWith(inspection("u1", "H1") + inspection("u2", "H2") +
                                               "\t\t<M.KEK.Untersuchung TID=\"u3\">\r\n\t\t\t<Bezeichnung>H3</Name>\r\n"
                                               "\t\t</M.KEK.Untersuchung>\r\n"));
    InspexWizard& w = onPage1("importxtf=" + xtf.toUtf8() + "\r\n");
    w.page1()->hide();
    w.page2()->show();
    w.page2()->btnNext->click();
    ASSERT_EQ(visiblePage(), QStringLiteral("3"));
    const QString expected =
        QStringLiteral("Can not read xml: Invalid XML file, line 17 of \"%1\".\r\nmismatched tag").arg(xtf);
    EXPECT_EQ(messages(), QStringList{expected});
    // The log window shows it once.
    ASSERT_NE(frmLog, nullptr);
    EXPECT_EQ(frmLog->Memo1->toPlainText().count(QStringLiteral("Can not read xml")), 1)
        << qPrintable(frmLog->Memo1->toPlainText());
    // What could be read is listed.
    EXPECT_EQ(listTexts(w.page3()->lstInspections), (QStringList{QStringLiteral("H1"), QStringLiteral("H2")}));
}

// A transfer that a read error cuts (a share that fails while it is read: at the open, in the first
// block the transfer is read in, of which most exports are smaller, or in the middle) is refused on
// page 3 with the file, the byte and the reason, and nothing else is said of it: no inspection of the
// part before the error is listed, "Weiter >" stays off, so that the import cannot go on with a part.
// Read again once the share answers, it is listed whole.
TEST_F(WizardPagesTest, Page3RefusesATransferThatAReadErrorCuts)
{
    QByteArray objects;
    for (int i = 0; i < 6000; ++i)
        objects += inspection("u" + QByteArray::number(i), "H" + QByteArray::number(i));
    const QByteArray whole = transferWith(objects);
    ASSERT_GT(whole.size() / 2, 256 * 1024); // past the first block the transfer is read in
    const QString xtf = dir.write(QStringLiteral("share.xtf"), whole);
    InspexWizard& w = onPage1("importxtf=" + xtf.toUtf8() + "\r\n");
    w.page1()->hide();
    w.page2()->show();
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(8192), qint64(256 * 1024 - 1), whole.size() / 2}) {
        SCOPED_TRACE(at);
        dialogs.requests.clear();
        {
            testfaults::ReadFault fault(QStringLiteral("share.xtf"), at);
            w.page2()->btnNext->click();
        }
        ASSERT_EQ(visiblePage(), QStringLiteral("3"));
        // The reason alone: the transfer is not said to hold no damage structure.
        EXPECT_EQ(messages(), QStringList{QStringLiteral("Function \"datasourceInterlis2_splitItf\": ")
                                          + testfaults::ReadFault::reason(xtf, at)});
        EXPECT_EQ(w.page3()->lstInspections->count(), 0);
        EXPECT_FALSE(w.page3()->btnNext->isEnabled());
        EXPECT_TRUE(w.page3()->btnBack->isEnabled());
        EXPECT_EQ(w.orderData().transferEndsEarlyAtLine, 0);
        w.page3()->btnBack->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("2"));
    }

    dialogs.requests.clear();
    w.page2()->btnNext->click();
    ASSERT_EQ(visiblePage(), QStringLiteral("3"));
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join(u'\n'));
    EXPECT_EQ(w.page3()->lstInspections->count(), 6000);
    EXPECT_TRUE(w.page3()->btnNext->isEnabled());
}

// A transfer whose inspections the load left out, none read (their objects are not well-formed), is
// not said to hold no damage structure: the box after the reader's says which inspections could not
// be read, and that nothing can be imported.
TEST_F(WizardPagesTest, Page3SaysThatTheInspectionsCouldNotBeRead)
{
    const QByteArray broken = "\t\t<M.KEK.Untersuchung TID=\"u3\">\r\n\t\t\t<Bezeichnung>H3</Bezeichnung>\r\n"
                              "\t\t\t<Bemerkung>A & B</Bemerkung>\r\n\t\t</M.KEK.Untersuchung>\r\n";
    const QByteArray other = "\t\t<M.KEK.Untersuchung TID=\"u4\">\r\n\t\t\t<Bezeichnung>H4</Name>\r\n"
                             "\t\t</M.KEK.Untersuchung>\r\n";
    const struct {
        const char* what;
        QByteArray content;
        QString said;
    } cases[] = {
        {"the only inspection", transferWith(broken),
         QStringLiteral("Die Untersuchung der Interlis-Datei konnte nicht gelesen werden: Untersuchung TID \"u3\" "
                        "(Bezeichnung \"H3\") ab Zeile 10 ist nicht wohlgeformt. Es können keine Daten importiert "
                        "werden.")},
        {"both inspections", transferWith(broken + other),
         QStringLiteral("Keine Untersuchung der Interlis-Datei konnte gelesen werden: Untersuchung TID \"u3\" "
                        "(Bezeichnung \"H3\") ab Zeile 10, Untersuchung TID \"u4\" (Bezeichnung \"H4\") ab Zeile 14 "
                        "sind nicht wohlgeformt. Es können keine Daten importiert werden.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString xtf = dir.write(QStringLiteral("kaputt.xtf"), c.content);
        dialogs.requests.clear();
        InspexWizard& w = onPage1("importxtf=" + xtf.toUtf8() + "\r\n");
        w.page1()->hide();
        w.page2()->show();
        w.page2()->btnNext->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("3"));
        const QStringList said = messages();
        ASSERT_FALSE(said.isEmpty());
        // The reader's own box first, then what it means for the import, and nothing else.
        EXPECT_EQ(said.back(), c.said);
        EXPECT_FALSE(said.join(u'\n').contains(QStringLiteral("keine KEK Schadensstruktur"))) << qPrintable(said.join(u'\n'));
        EXPECT_EQ(w.page3()->lstInspections->count(), 0);
        EXPECT_FALSE(w.page3()->btnNext->isEnabled());
        EXPECT_TRUE(w.page3()->btnBack->isEnabled());
        wizard.reset();
    }
}

namespace {

// The stacking of the top-level windows as the window system makes it: a window shown or raised goes
// on top, a hidden one leaves. (The offscreen platform has no window manager of its own to ask.)
class WindowStack : public QObject {
public:
    WindowStack() { qApp->installEventFilter(this); }
    ~WindowStack() override { qApp->removeEventFilter(this); }
    // From bottom to top, the visible windows among those given.
    QList<const QWidget*> of(const QList<const QWidget*>& windows) const
    {
        QList<const QWidget*> order;
        for (const QWidget* w : m_order)
            if (windows.contains(w) && w->isVisible())
                order << w;
        return order;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow())
            return false;
        const QWidget* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::ZOrderChange:
            m_order.removeAll(window);
            m_order << window;
            break;
        case QEvent::Hide:
            m_order.removeAll(window);
            break;
        default:
            break;
        }
        return false;
    }

private:
    QList<const QWidget*> m_order;
};

} // namespace

// The log window that a load's lines open (its place overlaps the wizard's on a common screen) does
// not stay in front of page 3: after the load the page stands above it and has the activation, with
// the focus on "Weiter >", so that the status line, the list and the buttons are seen before Enter
// goes on. Offscreen the stacking is the one the window events make; on an X server, the server's.
TEST_F(WizardPagesTest, Page3StandsAboveTheLogWindowThatTheLoadOpened)
{
    const QString xtf = dir.file(QStringLiteral("teil.xtf"));
    ASSERT_TRUE(demodata_writeDemoTransfer(xtf));
    QByteArray broken = readFileBytes(xtf);
    const qsizetype remark = broken.indexOf("<Anmerkung>", broken.indexOf("TID=\"k1_2\""));
    ASSERT_GT(remark, 0);
    broken.insert(remark + qsizetype(qstrlen("<Anmerkung>")), "Rohr & ");
    dir.write(QStringLiteral("teil.xtf"), broken);
    InspexWizard& w = onPage1("importxtf=" + xtf.toUtf8() + "\r\n");
    ASSERT_NE(frmLog, nullptr);
    ASSERT_FALSE(frmLog->isVisible());
    w.page1()->hide();
    w.page2()->show();
    w.page2()->activateWindow();
    WindowStack stack;
    w.page2()->btnNext->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(visiblePage(), QStringLiteral("3"));
    TfrmInspex3* page3 = w.page3();
    // The load opened the log window with its lines.
    ASSERT_TRUE(frmLog->isVisible());
    EXPECT_EQ(stack.of({frmLog, page3}), (QList<const QWidget*>{frmLog, page3}));
    if (QGuiApplication::platformName() == u"xcb") {
        // On an X server (the entry of this test on a virtual display) the order the server keeps
        // is read as well: xwininfo lists the root's children from the top down.
        QApplication::sync();
        QProcess tree;
        tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
        ASSERT_TRUE(tree.waitForFinished()) << qPrintable(tree.errorString());
        const QString listed = QString::fromLocal8Bit(tree.readAllStandardOutput());
        const qsizetype log = listed.indexOf(QStringLiteral("0x%1 ").arg(frmLog->winId(), 0, 16));
        const qsizetype page = listed.indexOf(QStringLiteral("0x%1 ").arg(page3->winId(), 0, 16));
        EXPECT_GE(page, 0) << qPrintable(listed);
        EXPECT_GT(log, page) << qPrintable(listed);
    }
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == page3; }));
    EXPECT_EQ(QApplication::focusWidget(), page3->btnNext);
    EXPECT_TRUE(page3->lblStatus->isVisible());
    EXPECT_EQ(page3->lblStatus->text(), QStringLiteral("Datei nur zum Teil gelesen: 1 Objekt ist nicht lesbar und fehlt."));
}

// A settings file that cannot be read at the start says so in the log window, which opens over page 1
// (its place overlaps the wizard's on a common screen): afterwards page 1 stands above it and has the
// activation, with the focus in the path field, so that the fields and buttons are seen and used.
// Offscreen the stacking is the one the window events make.
TEST_F(WizardPagesTest, Page1StandsAboveTheLogWindowThatUnreadableSettingsOpened)
{
    dir.write(QStringLiteral("settings.ini"), "kavenodatabase=/data/a.gdb\r\n");
    WindowStack stack;
    testfaults::ReadFault fault(QStringLiteral("settings.ini"), platform_readFaultAtOpen);
    InspexWizard& w = started(makeEnv());
    ASSERT_FALSE(w.isExiting());
    ASSERT_EQ(visiblePage(), QStringLiteral("1"));
    TfrmInspex1* page1 = w.page1();
    ASSERT_NE(frmLog, nullptr);
    ASSERT_TRUE(frmLog->isVisible());
    EXPECT_EQ(frmLog->Memo1->toPlainText(),
              QStringLiteral("Einstellungen nicht lesbar: ")
                  + testfaults::ReadFault::reason(settingsPath(), platform_readFaultAtOpen));
    EXPECT_EQ(stack.of({frmLog, page1}), (QList<const QWidget*>{frmLog, page1}));
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == page1; }));
    EXPECT_EQ(QApplication::focusWidget(), page1->edtDatabase);
    EXPECT_TRUE(page1->btnNext->isEnabled());
    EXPECT_TRUE(page1->edtDatabase->text().isEmpty());
}

// A transfer read only in part is said to be so below page 3's list, whole, also when the page is
// shown again; what was read is listed. So for a transfer cut short after its second inspection (the
// basket, the data section and the transfer are not closed), and for the demo transfer with one
// object that is not well-formed (an "&" as written in the remark of a damage of H1). The whole
// transfer says nothing there.
TEST_F(WizardPagesTest, Page3SaysThatATransferWasReadOnlyInPart)
{
    const QByteArray whole = transferWith(inspection("u1", "H1") + inspection("u2", "H2"));
    const QByteArray cut = whole.left(whole.indexOf("\t\t</M.KEK>"));
    const qint64 lastLine = cut.count('\n');
    const QString xtf = dir.file(QStringLiteral("teil.xtf"));
    ASSERT_TRUE(demodata_writeDemoTransfer(xtf));
    const QByteArray demo = readFileBytes(xtf);
    QByteArray demoBroken = demo;
    const qsizetype remark = demoBroken.indexOf("<Anmerkung>", demoBroken.indexOf("TID=\"k1_2\""));
    ASSERT_GT(remark, 0);
    demoBroken.insert(remark + qsizetype(qstrlen("<Anmerkung>")), "Rohr & ");
    QStringList demoInspections = demodata_demoInspections();
    demoInspections.sort();
    const struct {
        const char* what;
        QByteArray broken, whole;
        QStringList listed;
        QString message;     // the load's box, or how it begins
        QString status;
        qint64 endsEarlyAtLine;
        QStringList notRead;  // the TIDs of the objects left out
        const char* screenshot;
    } cases[] = {
        {"cut short", cut, whole, {QStringLiteral("H1"), QStringLiteral("H2")},
         QStringLiteral("Interlis-Datei '%1' endet in Zeile %2 vor </TRANSFER> und ist unvollständig.").arg(xtf).arg(lastLine),
         QStringLiteral("Datei nur bis Zeile %1 gelesen: sie endet vor </TRANSFER>.").arg(lastLine), lastLine, {},
         "page3_transfer_cut_short"},
        {"object not read", demoBroken, demo, demoInspections,
         QStringLiteral("Can not read xml: Invalid XML file, line %1 of \"%2\".").arg(lineOf(demoBroken, "Rohr & ")).arg(xtf),
         QStringLiteral("Datei nur zum Teil gelesen: 1 Objekt ist nicht lesbar und fehlt."), 0, {QStringLiteral("k1_2")},
         "page3_object_not_read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.requests.clear();
        dir.write(QStringLiteral("teil.xtf"), c.broken);
        InspexWizard& w = onPage1("importxtf=" + xtf.toUtf8() + "\r\n");
        w.page1()->hide();
        w.page2()->show();
        w.page2()->btnNext->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("3"));
        TfrmInspex3* page3 = w.page3();
        ASSERT_EQ(messages().size(), 1);
        EXPECT_TRUE(messages()[0].startsWith(c.message)) << qPrintable(messages()[0]);
        EXPECT_EQ(listTexts(page3->lstInspections), c.listed);
        EXPECT_EQ(w.orderData().transferEndsEarlyAtLine, c.endsEarlyAtLine);
        QStringList notRead;
        for (const TInterlis2ObjectNotRead& o : w.orderData().objectsNotRead)
            notRead << o.tid;
        EXPECT_EQ(notRead, c.notRead);
        const auto expectStatus = [&] {
            const QLabel* label = page3->lblStatus;
            EXPECT_TRUE(label->isVisible());
            EXPECT_EQ(label->text(), c.status);
            // Whole (wrapped where it is longer than the line), below the list and inside the page.
            const int flags = label->wordWrap() ? int(Qt::TextWordWrap) : 0;
            const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000), flags, c.status);
            EXPECT_LE(needed.width(), label->width());
            EXPECT_LE(needed.height(), label->height());
            EXPECT_GT(label->geometry().top(), page3->lstInspections->geometry().bottom());
            EXPECT_LE(label->geometry().bottom(), page3->Panel1->height());
        };
        expectStatus();
        EXPECT_TRUE(saveScreenshot(page3, QLatin1String(c.screenshot)));
        // Still said when the page is shown again.
        page3->btnNext->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("4"));
        w.page4()->btnBack->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("3"));
        expectStatus();
        // The whole transfer says nothing there.
        dir.write(QStringLiteral("teil.xtf"), c.whole);
        page3->btnBack->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("2"));
        w.page2()->btnNext->click();
        ASSERT_EQ(visiblePage(), QStringLiteral("3"));
        EXPECT_FALSE(page3->lblStatus->isVisible());
        EXPECT_EQ(w.orderData().transferEndsEarlyAtLine, 0);
        EXPECT_TRUE(w.orderData().objectsNotRead.empty());
        wizard.reset();
    }
}

// A load that showed a message box (here: the transfer is cut short), in its real window: afterwards
// "Weiter >" has the focus, so that Enter goes on to page 4 with the ticks rather than back to page 2.
TEST_F(WizardPagesTest, AfterALoadThatShowedAMessageEnterGoesOnFromPage3)
{
    const QByteArray whole = transferWith(inspection("u1", "H1") + inspection("u2", "H2"));
    const QString xtf = dir.write(QStringLiteral("kurz.xtf"), whole.left(whole.indexOf("\t\t</M.KEK>")));
    InspexWizard& w = onPage1("importxtf=" + xtf.toUtf8() + "\r\n");
    w.page1()->hide();
    w.page2()->show();
    QApplication::setActiveWindow(w.page2());
    QtDialogService windows;
    ScopedDialogService real(&windows);
    QString shown;
    whenModalShown([&](QWidget* box) {
        if (auto* message = qobject_cast<QMessageBox*>(box))
            shown = message->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::keyClick(w.page2()->btnNext, Qt::Key_Return);
    ASSERT_EQ(visiblePage(), QStringLiteral("3"));
    EXPECT_TRUE(shown.contains(QStringLiteral("endet in Zeile"))) << qPrintable(shown);
    TfrmInspex3* page3 = w.page3();
    // The window manager gives the page the activation back once the box is closed.
    QApplication::setActiveWindow(page3);
    EXPECT_EQ(QApplication::focusWidget(), page3->btnNext);
    page3->lstInspections->item(1)->setCheckState(Qt::Checked);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(visiblePage(), QStringLiteral("4"));
    EXPECT_EQ(w.selection().size(), 1);
}

namespace {

// The activations of the program's windows in their order. A window manager gives the activation back
// to the window active last, of those still shown, when the active window closes; offscreen it goes
// to none, and windowClosed does what the window manager does.
struct ActivationOrder : QObject {
    QList<QPointer<QWidget>> order;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::WindowActivate && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            order << static_cast<QWidget*>(o);
        return false;
    }
    void windowClosed()
    {
        if (QApplication::activeWindow())
            return;
        for (auto it = order.crbegin(); it != order.crend(); ++it)
            if (*it && (*it)->isVisible()) {
                QApplication::setActiveWindow(*it);
                return;
            }
    }
};

} // namespace

// A load that writes a line for the user (here: a broken transfer) opens the log window, in its real
// window, with a message box besides: the log window leaves the activation to page 3, so that Enter
// goes on to page 4 with the ticks rather than into the log's text box. Both editions.
TEST_F(WizardPagesTest, TheLogWindowThatALoadOpensLeavesEnterToPage3)
{
    const QString xtf = dir.write(QStringLiteral("kaputt.xtf"),
                                  transferWith(
                                      inspection("u1", "H1") + inspection("u2", "H2")
                                      + "\t\t<M.KEK.Untersuchung TID=\"u3\">\r\n\t\t\t<Bezeichnung>H3</Name>\r\n"
                                        "\t\t</M.KEK.Untersuchung>\r\n"));
    dir.write(QStringLiteral("settings.ini"), "importxtf=" + xtf.toUtf8() + "\r\n");
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended edition" : "standard edition");
        InspexWizard& w = started(
            makeEnv(extended, extended ? QStringLiteral("InspexVorta") : QStringLiteral("Inspex")));
        ASSERT_FALSE(w.isExiting());
        if (frmLog)
            frmLog->hide();
        w.page1()->hide();
        w.page2()->show();
        QApplication::setActiveWindow(w.page2());
        QtDialogService windows;
        ScopedDialogService real(&windows);
        int boxes = 0;
        whenModalShown([&](QWidget* box) {
            ++boxes;
            QTest::keyClick(box, Qt::Key_Return);
        });
        ActivationOrder activations;
        qApp->installEventFilter(&activations);
        QTest::keyClick(w.page2()->btnNext, Qt::Key_Return);
        ASSERT_EQ(visiblePage(), QStringLiteral("3"));
        EXPECT_EQ(boxes, 1);
        TfrmInspex3* page3 = w.page3();
        // The window system's events of the windows shown and closed, then what the window manager does
        // after the box closed.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        activations.windowClosed();
        qApp->removeEventFilter(&activations);
        ASSERT_NE(frmLog, nullptr);
        EXPECT_TRUE(frmLog->isVisible());
        EXPECT_TRUE(frmLog->testAttribute(Qt::WA_ShowWithoutActivating));
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), page3);
        EXPECT_EQ(QApplication::focusWidget(), page3->btnNext);
        page3->lstInspections->item(1)->setCheckState(Qt::Checked);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(visiblePage(), QStringLiteral("4"));
        EXPECT_EQ(w.selection().size(), 1);
        // The user still activates the log window (by clicking it): it keeps the activation then.
        frmLog->activateWindow();
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == frmLog; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), frmLog);
        wizard.reset();
    }
}

// ---- pages 4 and 4a -----------------------------------------------------------------------------------

TEST_F(WizardPagesTest, Page4OffersTheCodingSystemsAndKeepsTheText)
{
    InspexWizard& w = onPage1("codingsystem=5 - VSA-KEK 2020\r\n");
    TfrmInspex4* page4 = w.page4();
    struct Case {
        QStringList lookup;
        QStringList items;
    };
    const Case cases[] = {
        {{QStringLiteral("2=VSA-KEK 2017"), QStringLiteral("5=VSA-KEK 2020")},
         {QStringLiteral("2 - VSA-KEK 2017"), QStringLiteral("5 - VSA-KEK 2020")}},
        {{QStringLiteral("7=a=b")}, {QStringLiteral("7 - a=b")}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.lookup.join(u';')));
        w.lookupCodingsystem() = TStringList(c.lookup);
        for (int shows = 0; shows < 2; ++shows) {
            page4->show();
            EXPECT_EQ(comboItems(page4->cboCodingSystem), c.items);
            EXPECT_EQ(page4->cboCodingSystem->currentText(), QStringLiteral("5 - VSA-KEK 2020"));
            page4->hide();
        }
    }
    w.lookupCodingsystem() = TStringList({QStringLiteral("2=VSA-KEK 2017"), QStringLiteral("5=VSA-KEK 2020")});
    page4->show();
    page4->cboCodingSystem->setCurrentIndex(0);
    page4->edtOrderNumber->setText(QStringLiteral("A-17"));
    page4->edtOrderDesignation->setText(QStringLiteral("Kanal-TV Nord"));
    EXPECT_EQ(w.orderData().codingSystem, QStringLiteral("2 - VSA-KEK 2017"));
    EXPECT_EQ(w.orderData().number, QStringLiteral("A-17"));
    EXPECT_EQ(w.orderData().designation, QStringLiteral("Kanal-TV Nord"));
    ImportSettingsRemembered remembered;
    page4->rememberSettings(remembered);
    EXPECT_EQ(remembered.codingsystem, QStringLiteral("2 - VSA-KEK 2017"));
    EXPECT_TRUE(saveScreenshot(page4, QStringLiteral("page4_order")));
}

TEST_F(WizardPagesTest, Page4aCaptionFollowsTheComparisonWithGisData)
{
    struct Case {
        const char* settings;
        const char* caption;
        const char* next;
    };
    const Case cases[] = {{"", "Weiter >", "4b"}, {"CompareWithGisData=0\r\n", "Import!", "5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        InspexWizard& w = onPage1(c.settings);
        w.page1()->hide();
        w.page4a()->show();
        EXPECT_EQ(w.page4a()->btnNext->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(w.page4a()->chkSearchFiles->text(), QStringLiteral("Dateien im Verzeichnis suchen"));
        EXPECT_TRUE(w.page4a()->chkSearchFiles->isChecked());
        EXPECT_EQ(w.page4a()->chkAbsolutePaths->text(), QStringLiteral("Absolute Pfade speichern"));
        EXPECT_FALSE(w.page4a()->chkAbsolutePaths->isChecked());
        w.page4a()->btnNext->click();
        EXPECT_EQ(visiblePage(), QString::fromLatin1(c.next));
        wizard.reset();
    }
}

TEST_F(WizardPagesTest, Page4aChecksTheFolderAndWritesItIntoTheDefinitions)
{
    const QString media = QFileInfo(dir.write(QStringLiteral("media/a.jpg"), "x")).path();
    const QString missing = dir.file(QStringLiteral("nowhere"));
    InspexWizard& w = onPage1("videopath=" + missing.toUtf8() + "\r\n");
    w.definitions() = TStringList({QStringLiteral("inspectionvideo_folder="), QStringLiteral("x=1")});
    TfrmInspex4a* page = w.page4a();
    w.page1()->hide();
    page->show();
    // An empty database entry leaves the folder of the settings.
    EXPECT_EQ(page->edtVideoPath->text(), missing);
    page->btnNext->click();
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Pfad \"%1\" nicht gefunden.").arg(missing)});
    EXPECT_EQ(visiblePage(), QStringLiteral("4a"));
    EXPECT_EQ(w.definitions().items(), (QStringList{QStringLiteral("inspectionvideo_folder="), QStringLiteral("x=1")}));

    // The folder browser starts nowhere for a missing folder and puts the choice into the field.
    dialogs.answerText(media);
    page->btnVideoPath->click();
    EXPECT_EQ(dialogs.requests.back().kind, ScriptedDialogService::Kind::Folder);
    EXPECT_TRUE(dialogs.requests.back().value.isEmpty());
    EXPECT_EQ(page->edtVideoPath->text(), media);
    EXPECT_TRUE(saveScreenshot(page, QStringLiteral("page4a_media")));
    page->btnNext->click();
    EXPECT_EQ(visiblePage(), QStringLiteral("4b"));
    EXPECT_EQ(w.definitions().value(u"inspectionvideo_folder"), media);

    // The database's entry replaces the field each time the page is shown.
    page->edtVideoPath->setText(QStringLiteral("/typed"));
    w.page4b()->hide();
    page->show();
    EXPECT_EQ(page->edtVideoPath->text(), media);

    // An empty folder is accepted and removes the entry.
    page->edtVideoPath->clear();
    page->btnNext->click();
    EXPECT_EQ(w.definitions().items(), QStringList{QStringLiteral("x=1")});
    EXPECT_EQ(messages().size(), 1);
}

TEST_F(WizardPagesTest, SavesScreenshotsOfTheFilledPages)
{
    const QString variantA = testDemoTarget(dir, DemoTargetVariant::A, QStringLiteral("a.gdb"));
    const QString xtf = dir.write(QStringLiteral("k.xtf"), transferWith(inspection("u1", "H1") + inspection("u2", "h1")));
    InspexWizard& w = onPage1("kavenodatabase=" + variantA.toUtf8() + "\r\nimportxtf=" + xtf.toUtf8() + "\r\n");
    EXPECT_TRUE(saveScreenshot(w.page1(), QStringLiteral("page1_database")));
    w.page1()->btnNext->click();
    ASSERT_EQ(visiblePage(), QStringLiteral("2"));
    EXPECT_TRUE(saveScreenshot(w.page2(), QStringLiteral("page2_transfer")));
}
