/*
 * Drives an InspexWizard through its pages with simulated mouse and key input, waiting for each
 * step by pumping events until a condition holds or a timeout passes. runToValidation leads from
 * page 1 to page 5a, and finish then goes on from 5a to page 6 and clicks its button, so it
 * follows a successful runToValidation. The value-mapping and pipe-assignment dialogs run their
 * own event loops, so a zero-interval timer runs around the clicks that open them and answers from
 * inside those loops through answerModal. Each failure stores its message with the visible page in
 * m_error and returns false; the callbacks are optional and only called when set.
 */
#include "tools/wizarddemo/wizarddriver.h"

#include "importwizard/ui/frmcustomdlg.h"
#include "importwizard/ui/frminspexpages.h"
#include "importwizard/ui/frminspexwindows.h"
#include "importwizard/ui/inspexwizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {

void typeInto(QLineEdit* edit, const QString& text)
{
    // Selecting all and deleting first makes the new text replace whatever the field held instead
    // of being appended to it.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void setChecked(QCheckBox* box, bool checked)
{
    // A click toggles the box, so it is only clicked when its state differs from the wanted one;
    // the point lies 8 pixels in from the left edge, at half the height.
    if (box->isChecked() != checked)
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

} // namespace

WizardDriver::WizardDriver(InspexWizard& wizard) : m_wizard(wizard)
{
    // The value-mapping dialog runs its own event loop; the watch answers it from inside that loop.
    m_modalWatch = new QTimer;
    // With interval 0 the timeout fires on every pass of whichever event loop is running,
    // including a modal dialog's, so answerModal is polled continually while the watch runs.
    m_modalWatch->setInterval(0);
    QObject::connect(m_modalWatch, &QTimer::timeout, [this] { answerModal(); });
}

WizardDriver::~WizardDriver() { delete m_modalWatch; }

bool WizardDriver::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so a condition that becomes true exactly at the
    // deadline still counts; each round processes events for at most 10 ms.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QString WizardDriver::visiblePage() const
{
    QStringList names;
    for (TfrmInspexPage* page : m_wizard.pages())
        if (page->isVisible())
            names << page->pageName();
    // Empty when no page or several pages are visible, as during a page change, so a comparison
    // with an expected page only succeeds once exactly one is shown.
    return names.size() == 1 ? names.front() : QString();
}

bool WizardDriver::fail(const QString& message)
{
    m_error = message + QStringLiteral(" (sichtbare Seite: \"%1\")").arg(visiblePage());
    return false;
}

bool WizardDriver::clickNext(TfrmInspexPage* page, const QString& expectedPage)
{
    if (onWindow)
        onWindow(QStringLiteral("page") + page->pageName(), page);
    // A click on a disabled button does nothing, so the driver waits until the page enables it.
    if (!waitFor([&] { return page->btnNext->isEnabled(); }))
        return fail(QStringLiteral("\"%1\" auf Seite %2 bleibt gesperrt").arg(page->btnNext->text(), page->pageName()));
    QTest::mouseClick(page->btnNext, Qt::LeftButton);
    if (!waitFor([&] { return visiblePage() == expectedPage; }))
        return fail(QStringLiteral("Seite %1 erscheint nicht").arg(expectedPage));
    return true;
}

// Ticks the items with the texts: each is made the current item and toggled with the space bar.
bool WizardDriver::tick(const QStringList& texts)
{
    QListWidget* list = m_wizard.page3()->lstInspections;
    // An empty list means every inspection, chosen through the "Alle" button.
    if (texts.isEmpty()) {
        QTest::mouseClick(m_wizard.page3()->btnAll, Qt::LeftButton);
        return true;
    }
    list->setFocus();
    for (const QString& text : texts) {
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Exactly one item must match; a missing or repeated text fails.
        if (found.size() != 1)
            return fail(QStringLiteral("Inspektion \"%1\" nicht in der Liste").arg(text));
        list->setCurrentItem(found.front());
        QTest::keyClick(list->viewport(), Qt::Key_Space);
        // The state is read after the toggle, so an item that was already ticked, and is now
        // unticked, fails here.
        if (found.front()->checkState() != Qt::Checked)
            return fail(QStringLiteral("Inspektion \"%1\" lässt sich nicht ankreuzen").arg(text));
    }
    return true;
}

bool WizardDriver::answerPipeDialog()
{
    TfrmInspexPipeSelect* dialog = m_wizard.pipeSelect();
    // Answered once its map is highlighted and drawn (not from the message pump of the drawing); the
    // click closes it before the next tick.
    if (!dialog || QApplication::activeModalWidget() != dialog || !dialog->isVisible() || !dialog->isMapReady())
        return false;
    // The counter lets openPipeDialogFromAnalysis see that a dialog opened and was answered.
    ++m_pipeDialogs;
    if (onWindow)
        onWindow(QStringLiteral("pipeselect"), dialog);
    if (onPipeDialog)
        onPipeDialog(*dialog);
    if (dialog->chkDontShowAgain->isVisible())
        setChecked(dialog->chkDontShowAgain, true);
    QTest::mouseClick(dialog->btnSkip, Qt::LeftButton);
    return true;
}

bool WizardDriver::openPipeDialogFromAnalysis()
{
    QTableWidget* grid = m_wizard.page4b()->grdPipes;
    if (grid->rowCount() == 0)
        return fail(QStringLiteral("Keine Untersuchung auf Seite 4b"));
    const int before = m_pipeDialogs;
    // The double click opens the modal dialog and does not return until it closes, so the watch
    // must already run to answer it.
    m_modalWatch->start();
    // The cell of row 0, column 1.
    const QRect cell = grid->visualRect(grid->model()->index(0, 1));
    // The user clicks the row, then double-clicks it.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    const bool answered = waitFor([&] { return m_pipeDialogs > before; }, 30000);
    m_modalWatch->stop();
    return answered ? true : fail(QStringLiteral("Der Zuordnungsdialog erscheint nicht"));
}

void WizardDriver::answerModal()
{
    if (answerPipeDialog())
        return;
    TfrmCustomDlg* dlg = frmCustomDlg;
    if (!dlg || QApplication::activeModalWidget() != dlg || !dlg->isVisible())
        return;
    // Answered once per opening: the click closes it before the next tick.
    const int index = customDlg_findField(QStringLiteral("value2"));
    // A custom dialog without a "value2" field is not a value-mapping question and is left open.
    if (index < 0)
        return;
    ValueMappingPrompt prompt;
    prompt.table = customDlg_getValue(QStringLiteral("tabname"));
    prompt.column = customDlg_getValue(QStringLiteral("colname"));
    prompt.value = customDlg_getValue(QStringLiteral("value1"));
    const TField& field = dlg->fields[size_t(index)];
    // The offered codes arrive as one semicolon list; "1;2;3" becomes "1", "2", "3".
    prompt.codes = field.comboboxFieldValues.split(u';');
    if (m_answered == 0 && onWindow) {
        onWindow(QStringLiteral("page5"), m_wizard.page5());
        onWindow(QStringLiteral("valuemapping"), dlg);
    }
    ++m_answered;
    const std::optional<QString> answer = answerValueMapping ? answerValueMapping(prompt) : std::nullopt;
    auto* box = qobject_cast<QComboBox*>(field.control);
    // The answer must be one of the offered codes: "2" among "1", "2" gives entry 1; anything not
    // offered gives -1.
    const qsizetype entry = answer ? prompt.codes.indexOf(*answer) : -1;
    // Without a hook, an answer, a combo box or a matching entry the question is cancelled, which
    // still closes the dialog.
    if (!answer || !box || entry < 0) {
        QTest::mouseClick(dlg->CancelButton, Qt::LeftButton);
        return;
    }
    // The user opens the drop-down and picks the entry.
    box->setFocus();
    box->setCurrentIndex(int(entry));
    QTest::mouseClick(dlg->StartButton, Qt::LeftButton);
}

bool WizardDriver::runToValidation(const WizardRunChoices& choices)
{
    InspexWizard& w = m_wizard;
    if (!waitFor([&] { return w.page1()->startupDone(); }))
        return fail(QStringLiteral("Seite 1 startet nicht"));
    if (!clickNext(w.page1(), QStringLiteral("2")))
        return false;
    if (afterDatabaseOpened)
        afterDatabaseOpened();
    if (!clickNext(w.page2(), QStringLiteral("3")))
        return false;
    if (!waitFor([&] { return w.page3()->lstInspections->isVisible() && w.page3()->btnNext->isEnabled(); }))
        return fail(QStringLiteral("Die Inspektionen werden nicht gelistet"));
    if (!tick(choices.ticked))
        return false;
    if (!clickNext(w.page3(), QStringLiteral("4")))
        return false;

    TfrmInspex4* page4 = w.page4();
    typeInto(page4->edtOrderNumber, choices.orderNumber);
    typeInto(page4->edtOrderDesignation, choices.orderDesignation);
    int entry = -1;
    // The prefix includes " - ", so code "2" matches "2 - …" but not "20 - …"; when several
    // entries match, the last is taken.
    for (int i = 0; i < page4->cboCodingSystem->count(); ++i)
        if (page4->cboCodingSystem->itemText(i).startsWith(choices.codingSystemCode + QStringLiteral(" - ")))
            entry = i;
    if (entry < 0)
        return fail(QStringLiteral("Kodiersystem %1 nicht in der Liste").arg(choices.codingSystemCode));
    page4->cboCodingSystem->setFocus();
    page4->cboCodingSystem->setCurrentIndex(entry);
    if (!clickNext(page4, QStringLiteral("4a")))
        return false;

    TfrmInspex4a* page4a = w.page4a();
    typeInto(page4a->edtVideoPath, choices.mediaFolder);
    setChecked(page4a->chkSearchFiles, choices.searchFiles);
    setChecked(page4a->chkAbsolutePaths, choices.absolutePaths);
    TfrmInspexPage* importFrom = page4a;
    // Page 4b and its analysis only come up when the settings compare with GIS data; otherwise the
    // import starts from page 4a.
    if (w.settings().compareWithGisData) {
        if (!clickNext(page4a, QStringLiteral("4b")))
            return false;
        if (!waitFor([&] { return w.page4b()->listBuilt(); }))
            return fail(QStringLiteral("Die Analyse auf Seite 4b endet nicht"));
        if (choices.openFirstAnalysisRow && !openPipeDialogFromAnalysis())
            return false;
        importFrom = w.page4b();
    }

    bool finished = false;
    // The callback captures the local flag by reference, so it is removed again below before this
    // function returns.
    w.page5()->importFinished = [&finished](bool) { finished = true; };
    // Value-mapping questions appear while the import runs, so the watch covers the whole import.
    m_modalWatch->start();
    const bool shown = clickNext(importFrom, QStringLiteral("5"));
    const bool ended = shown && waitFor([&] { return finished; });
    m_modalWatch->stop();
    w.page5()->importFinished = nullptr;
    if (!shown)
        return false;
    if (!ended)
        return fail(QStringLiteral("Der Import endet nicht"));
    // A finished import that leaves the wizard anywhere but page 5a is still a failure.
    if (visiblePage() != QStringLiteral("5a"))
        return fail(QStringLiteral("Der Import endet nicht auf Seite 5a"));
    return true;
}

bool WizardDriver::finish()
{
    if (!clickNext(m_wizard.page5a(), QStringLiteral("6")))
        return false;
    if (onWindow)
        onWindow(QStringLiteral("page6"), m_wizard.page6());
    // The button of page 6 ends the program; whether it did is read right after the click through
    // isExiting.
    QTest::mouseClick(m_wizard.page6()->btnNext, Qt::LeftButton);
    return m_wizard.isExiting() ? true : fail(QStringLiteral("\"Abschliessen\" beendet das Programm nicht"));
}
