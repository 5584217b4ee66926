#include "importwizard/ui/frminspex2.h"

#include "foundation/debugmessages.h"
#include "foundation/windowsdialogs.h"
#include "importwizard/engine/importrest.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/engine/objectsnotread.h"
#include "importwizard/engine/transferselection.h"
#include "importwizard/ui/frminspex1.h"
#include "importwizard/ui/inspexwizard.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <algorithm>

// ---- page 2 -------------------------------------------------------------------------------------------

TfrmInspex2::TfrmInspex2(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("2"), 2, QStringLiteral("VSA KEK Daten auswählen"),
                     QStringLiteral("Geben Sie hier die VSA KEK Datei an, welche importiert werden soll."), {})
{
    geoData_initGeoSet(geoSet);
    lblFile = new QLabel(QStringLiteral("VSA KEK Daten (Interlis 2):"), Panel1);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    lblFile->setGeometry(96, 120, 200, 16);
    edtFile = new QLineEdit(Panel1);
    edtFile->setObjectName(QStringLiteral("edtFile"));
    edtFile->setGeometry(96, 138, 345, 21);
    btnFile = new QPushButton(QStringLiteral("..."), Panel1);
    btnFile->setObjectName(QStringLiteral("btnFile"));
    btnFile->setGeometry(448, 137, 25, 23);
    btnFile->setAutoDefault(false);
    QObject::connect(btnFile, &QPushButton::clicked, this, [this] { btnFileClick(); });
}

void TfrmInspex2::btnFileClick()
{
    QString fileName = edtFile->text();
    if (windowsDialogs_openFileDialog(this, QString(), QString::fromUtf16(kInspex2FileFilter), QString(), QString(),
                                      fileName))
        edtFile->setText(fileName);
}

void TfrmInspex2::applySettings(const ImportSettings& settings) { edtFile->setText(settings.importxtf); }

bool TfrmInspex2::checkBeforeNext()
{
    const QString path = edtFile->text();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        windowsDialogs_showMessage(QString::fromUtf16(kInspexFileNotFound).arg(path));
        return false;
    }
    return true;
}

void TfrmInspex2::afterNext() { wizard().page3()->loadTransfer(edtFile->text()); }

// ---- page 3 -------------------------------------------------------------------------------------------

TfrmInspex3::TfrmInspex3(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("3"), 3, QStringLiteral("Aufträge für Import auswählen"),
                     QStringLiteral("Geben Sie hier an, welche Inspektionen Sie importieren möchten."), {})
{
    lstInspections = new QListWidget(Panel1);
    lstInspections->setObjectName(QStringLiteral("lstInspections"));
    lstInspections->setGeometry(kListLeft, kListTop, kListWidth, kListHeight);
    btnAll = new QPushButton(QStringLiteral("Alle"), Panel1);
    btnAll->setObjectName(QStringLiteral("btnAll"));
    btnAll->setGeometry(398, 104, 75, 25);
    btnAll->setAutoDefault(false);
    btnNone = new QPushButton(QStringLiteral("Keine"), Panel1);
    btnNone->setObjectName(QStringLiteral("btnNone"));
    btnNone->setGeometry(398, 136, 75, 25);
    btnNone->setAutoDefault(false);
    frmInspex_makeProgress(Panel1, lblStatus, ProgressBar1);
    lblStatus->setWordWrap(true);

    QObject::connect(btnAll, &QPushButton::clicked, this, [this] { checkAll(true); });
    QObject::connect(btnNone, &QPushButton::clicked, this, [this] { checkAll(false); });
    // The selection is the set of ticked elements, not of texts: a correction on the way that
    // changes an inspection's designation keeps it selected.
    QObject::connect(lstInspections, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int element = item->data(Qt::UserRole).toInt();
        if (item->checkState() == Qt::Checked)
            this->wizard().selection().insert(element);
        else
            this->wizard().selection().remove(element);
    });
}

QWidget* TfrmInspex3::initialFocus() const { return nullptr; }

void TfrmInspex3::pageShown() { showLoadedStatus(); }

void TfrmInspex3::showLoadedStatus()
{
    // A transfer read only in part (cut short, or objects of it left out) stays said to be so as long
    // as its data is the one offered.
    const ImportOrderData& order = wizard().orderData();
    QString status = objectsNotRead_loadStatus(order.transferEndsEarlyAtLine, int(order.objectsNotRead.size()));
    if (!m_restText.isEmpty())
        status = status.isEmpty() ? m_restText : status + u' ' + m_restText;
    lblStatus->setText(status);
    if (ProgressBar1->isVisible())
        return;
    lblStatus->setVisible(!status.isEmpty());
    // Below the list, whole: a text longer than the line wraps, and the list gives up its last lines.
    const int height = std::max(kStatusLineHeight, lblStatus->heightForWidth(kStatusWidth));
    const int top = kStatusBottom - height;
    lblStatus->setGeometry(kListLeft, top, kStatusWidth, height);
    lstInspections->setGeometry(kListLeft, kListTop, kListWidth, std::min(kListHeight, top - kListGap - kListTop));
}

void TfrmInspex3::checkAll(bool checked)
{
    for (int i = 0; i < lstInspections->count(); ++i)
        lstInspections->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TfrmInspex3::setLoading(bool loading)
{
    lstInspections->setVisible(!loading);
    btnAll->setVisible(!loading);
    btnNone->setVisible(!loading);
    // The progress text above the bar while loading; afterwards the line below the list.
    lblStatus->setGeometry(kListLeft, loading ? 224 : kStatusBottom - kStatusLineHeight, kStatusWidth, kStatusLineHeight);
    lblStatus->setVisible(loading);
    ProgressBar1->setVisible(loading);
}

void TfrmInspex3::loadTransfer(const QString& fileName)
{
    InspexWizard& w = wizard();
    setLoading(true);
    btnBack->setEnabled(false);
    btnNext->setEnabled(false);
    btnCancel->setEnabled(false);
    repaint();
    // Whatever ends the loading, an exception too, the user can go back or end the program.
    const auto usable = qScopeGuard([this] {
        setLoading(false);
        showLoadedStatus();
        btnBack->setEnabled(true);
        btnCancel->setEnabled(true);
        // The log window that the load's lines opened stands above the page since: the page, with
        // its status line and the activation, comes in front of it, where the user goes on.
        if (isVisible() && !wizard().isExiting()) {
            raise();
            activateWindow();
        }
    });

    TGeoSet& geoSet = w.transferGeoSet();
    w.orderData().transferEndsEarlyAtLine = 0;
    w.orderData().objectsNotRead.clear();
    lblStatus->clear();
    m_restText.clear();
    // The bytes loaded, by their digest: read before the load, and taken only where the file is the same
    // after it (another program writing it meanwhile leaves the load's bytes unknown).
    PlatformFileStamp before;
    QByteArray digest = transferSelection_fileDigest(fileName, &before);
    QString readError;
    transferSelection_load(geoSet, fileName, &w.orderData().transferEndsEarlyAtLine, &w.orderData().objectsNotRead,
                           &readError);
    if (!(platform_fileStamp(fileName) == before))
        digest.clear();
    w.importContext().transferDigest = digest;
    w.orderData().transferFilePath = fileName;
    if (w.isExiting())
        return;

    // The list is made while the progress bar still shows (thousands of inspections take a moment).
    const bool hasInspections = transferSelection_inspectionLayer(geoSet) >= 0;
    QList<TransferInspectionItem> items = hasInspections ? transferSelection_items(geoSet) : QList<TransferInspectionItem>();
    setLoading(false);
    showLoadedStatus();
    lstInspections->clear();
    w.selection().clear();
    w.inspectionItems().clear();
    if (!hasInspections) {
        // A transfer that could not be read is not said to hold no damage structure: the load said why.
        // Nor is one whose inspections the load left out: they are there, but could not be read.
        if (readError.isEmpty()) {
            const QString leftOut = objectsNotRead_noInspectionMessage(w.orderData().objectsNotRead);
            windowsDialogs_showMessage(leftOut.isEmpty() ? QString::fromUtf16(kInspex3NoInspections) : leftOut);
        }
        btnNext->setEnabled(false);
    } else {
        w.inspectionItems() = std::move(items);
        // The rest of an earlier import of these bytes into this target, kept at hand on this computer:
        // what the target lacks of it is ticked.
        const ImportContext& ctx = w.importContext();
        const RestAtHandChoice rest = restAtHand_choose(
            digest, transferSelection_listDigest(w.inspectionItems()), ctx.targetKey,
            geoSet.aLayers[size_t(transferSelection_inspectionLayer(geoSet))].elementCount,
            [&](const QSet<int>& elements) { return importKeys_held(ctx.workspace, ctx.qualifier, geoSet, elements); });
        if (!rest.problem.isEmpty())
            debugMessage_write(QStringLiteral("Inspex"), 1,
                               QStringLiteral("The rest of an earlier import: ") + rest.problem);
        for (const TransferInspectionItem& entry : w.inspectionItems()) {
            auto* item = new QListWidgetItem(entry.text);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setData(Qt::UserRole, entry.element);
            const bool tick = rest.tick.contains(entry.element);
            item->setCheckState(tick ? Qt::Checked : Qt::Unchecked);
            lstInspections->addItem(item);
            // (An item ticked before it is in the list tells no change: the selection takes it here.)
            if (tick)
                w.selection().insert(entry.element);
        }
        if (!rest.text.isEmpty()) {
            m_restText = rest.text;
            showLoadedStatus();
        }
        btnNext->setEnabled(true);
        // The buttons were disabled while loading, and a message box of the loading gave the focus
        // back to the first button it found: Enter goes on, as on the other pages.
        btnNext->setFocus();
    }
}
