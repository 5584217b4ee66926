#include "importwizard/ui/frminspex5.h"

#include "foundation/datetime.h"
#include "foundation/debugmessages.h"
#include "foundation/windowsdialogs.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/engine/inspectionimport.h"
#include "importwizard/engine/mediasearch.h"
#include "importwizard/ui/frminspex4b.h"
#include "importwizard/ui/frminspex5a.h"
#include "importwizard/ui/frminspexwindows.h"
#include "importwizard/ui/inspexwizard.h"
#include "importwizard/ui/valuemappingdialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

namespace {

InspexPageButtons allDisabled()
{
    InspexPageButtons buttons;
    buttons.backEnabled = false;
    buttons.nextEnabled = false;
    buttons.cancelEnabled = false;
    return buttons;
}

// The run's messages go to the dialog service, its status and progress to the page, which repaints
// after every change (the run holds the event loop; the trace callback lets events through).
class PageInteraction : public ImportUserInteraction {
public:
    explicit PageInteraction(TfrmInspex5& page) : m_page(page) {}
    void showMessage(const QString& text) override { windowsDialogs_showMessage(text); }
    void setStatus(const QString& text) override
    {
        m_page.lblStatus->setText(text);
        m_page.repaint();
    }
    void setProgressMaximum(int maximum) override
    {
        m_page.ProgressBar1->setRange(0, std::max(0, maximum));
        m_page.ProgressBar1->setValue(0);
    }
    void setProgressPosition(int position) override
    {
        m_page.ProgressBar1->setValue(position);
        m_page.repaint();
    }

private:
    TfrmInspex5& m_page;
};

} // namespace

TfrmInspex5::TfrmInspex5(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("5"), 6, QStringLiteral("Import"), QString(), allDisabled())
{
    lblStatus = new QLabel(Panel1);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setGeometry(96, 120, 377, 16);
    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(96, 140, 377, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(kRunIntervalMs);
    QObject::connect(Timer1, &QTimer::timeout, this, [this] {
        if (!inspexPage_runGuarded(QStringLiteral("Import"), [this] { runImport(); }))
            importBroken();
    });
}

QWidget* TfrmInspex5::initialFocus() const { return nullptr; }

void TfrmInspex5::pageShown()
{
    btnBack->setEnabled(false);
    btnNext->setEnabled(false);
    btnCancel->setEnabled(false);
    lblStatus->clear();
    Timer1->start();
}

void TfrmInspex5::runImport()
{
    Timer1->stop();
    // A page hidden before its timer fired runs nothing.
    if (!isVisible() || wizard().isExiting())
        return;
    InspexWizard& w = wizard();
    const AppEnv& env = w.env();
    ImportContext& ctx = w.importContext();
    ctx.transfer = &w.transferGeoSet();
    ctx.selectedInspections = w.selection();
    ctx.listedInspections = w.inspectionItems();
    ctx.extendedEdition = env.extendedEdition;
    if (ctx.userName.isEmpty())
        ctx.userName = env.userName;
    if (env.today.isValid())
        ctx.today = encodeDate(env.today.year(), env.today.month(), env.today.day());
    ctx.interactiveAssignment = w.page4b()->chkInteractive->isChecked();
    ctx.validationLines.clear();
    ctx.brokenLines.clear();

    const InspexMediaChoices& media = w.mediaChoices();
    MediaSearch mediaSearch;
    InspectionImportOptions options;
    options.media = &mediaSearch;
    options.mediaRoot = media.root;
    options.searchFiles = media.searchFiles;
    options.absolutePaths = media.absolutePaths;
    options.pipeNameColName = w.settings().pipeNameColName;
    // The question for inspections that match no pipe needs the map: without it the dialog could
    // neither show nor pick a pipe.
    const TfrmInspexPipeSelect* pipeSelect = w.pipeSelect();
    if (pipeSelect && frmInspex4b_mapLoaded(pipeSelect->geoSet)) {
        options.dialog = w.pipeAssignmentDialog();
        options.mapGeoSet = &pipeSelect->geoSet;
        options.mapTablePrefix = importRun_qualifierPrefix(ctx.qualifier);
    }

    ValueMappingDialog questions;
    ValueMapping mapping(importSettings_programIniLocation(env.programPath, env.configFolder), questions);
    PageInteraction user(*this);
    bool ok = false;
    {
        InspectionImport run(ctx, user, mapping, options, saveThreshold);
        m_run = &run;
        // Also when the run ends by an exception (the run's end discards its open chunk).
        const auto forget = qScopeGuard([this] { m_run = nullptr; });
        ok = run.run();
    }
    ProgressBar1->setValue(0);
    if (w.isExiting())
        return;

    bool tableMissing = false;
    for (const gdb::Table& table : ctx.tables)
        tableMissing = tableMissing || table.isNull();
    if (!ok && tableMissing) {
        // Nothing was written; the user can only end the program.
        importRun_endAccount(ctx);
        btnCancel->setEnabled(true);
        if (importFinished)
            importFinished(false);
        return;
    }
    w.page5a()->appendLines(ctx.validationLines);
    finishImport();
    // The validation page shows what the run saved: the account the next open would give after a kill
    // is no longer needed.
    importRun_endAccount(ctx);
    if (importFinished)
        importFinished(ok);
}

void TfrmInspex5::finishImport() { wizard().goNext(this); }

void TfrmInspex5::importBroken()
{
    // The chunk being written was discarded; the log window says why, and under it what the run saved
    // before (the run's last lines), after which the run's account ends. As after a missing table, the
    // page stays and the user can only end the program.
    ProgressBar1->setValue(0);
    lblStatus->clear();
    ImportContext& ctx = wizard().importContext();
    for (const QString& line : std::as_const(ctx.brokenLines))
        debugMessage_writeError(QStringLiteral("Inspex"), line);
    importRun_endAccount(ctx);
    btnCancel->setEnabled(true);
    if (importFinished)
        importFinished(false);
}

void TfrmInspex5::closeEvent(QCloseEvent* event)
{
    if (!m_run) {
        TfrmInspexPage::closeEvent(event);
        return;
    }
    // Hiding the page would leave the import running unseen; the page stays until the run has ended.
    event->ignore();
    if (m_run->stopRequested())
        return;
    // "Nein" is the default: Enter, like Escape, lets the import run on; only "Ja" stops it.
    if (windowsDialogs_askYesNo(QString::fromUtf16(kInspex5StopQuestion), false, true) == mrYes && m_run) {
        m_run->requestStop();
        lblStatus->setText(QStringLiteral("Import wird abgebrochen..."));
    }
}
