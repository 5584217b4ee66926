#include "importwizard/ui/frminspex1.h"
#include "importwizard/engine/importrest.h"

#include "database/datasourceesri.h"
#include "foundation/debugmessages.h"
#include "foundation/frmlog.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/ui/frminspexwindows.h"
#include "importwizard/ui/inspexwizard.h"
#include "platform/system.h"
#include "widgets/frmlogwindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {

const QString kModule = QStringLiteral("Inspex");

InspexPageButtons buttonsWithoutBack()
{
    InspexPageButtons buttons;
    buttons.back = false;
    return buttons;
}

// The text of a column of the row: '' for a missing column or a null value.
QString columnText(const gdb::Row& row, int column)
{
    if (column < 0 || row.isNullValue(column))
        return QString();
    return row.valueText(column);
}

} // namespace

void frmInspex_makeProgress(QWidget* panel, QLabel*& label, QProgressBar*& bar)
{
    label = new QLabel(panel);
    label->setObjectName(QStringLiteral("lblStatus"));
    label->setGeometry(96, 224, 377, 16);
    bar = new QProgressBar(panel);
    bar->setObjectName(QStringLiteral("ProgressBar1"));
    bar->setGeometry(96, 244, 377, 17);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    label->hide();
    bar->hide();
}

QString frmInspex1_databasePathOf(const QString& path)
{
    if (!text_endsWithFolded(path, u".gdbtable"))
        return path;
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    QString folder = cut < 0 ? QString() : path.left(cut);
    while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\')))
        folder.chop(1);
    return folder;
}

bool frmInspex1_readNameValueTable(const gdb::Workspace& workspace, const QString& tableName,
                                   const QString& nameColumn, const QString& valueColumn, TStringList& lines)
{
    if (workspace.isNull())
        return false;
    const gdb::Table table = workspace.openTable(tableName);
    if (table.isNull())
        return false;
    try {
        const int nameIndex = table.findField(nameColumn);
        const int valueIndex = table.findField(valueColumn);
        gdb::Cursor cursor = table.search();
        if (cursor.isNull())
            return true;
        while (const gdb::Row row = cursor.next())
            lines.add(columnText(row, nameIndex) + u'=' + columnText(row, valueIndex));
    } catch (const std::exception& e) {
        // A row that cannot be read ends the list; what was read so far counts.
        debugMessage_write(kModule, 3, QStringLiteral("read %1: %2").arg(tableName, QString::fromUtf8(e.what())));
    }
    return true;
}

TStringList frmInspex1_readLookupTable(const gdb::Workspace& workspace, const QString& tableName)
{
    TStringList lines;
    frmInspex1_readNameValueTable(workspace, tableName, QStringLiteral("code"), QStringLiteral("description_g"), lines);
    return lines;
}

TfrmInspex1::TfrmInspex1(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("1"), 1, QStringLiteral("DRN Datenbank auswählen"),
                     QStringLiteral("Geben Sie hier die DRN Datenbank an, in welche die KEK Schadensdaten zu "
                                    "importieren sind."),
                     buttonsWithoutBack())
{
    // The data source's one open workspace: the value lists of the value mapping and the map loading
    // read through it.
    openWorkspace = [](const QString& path, QString& reason, QString& note) {
        datasourceEsri_openWorkspace(path);
        gdb::Workspace workspace;
        datasourceEsri_getActiveWorkspace(workspace);
        if (workspace.isNull())
            reason = datasourceEsri_getLastOpenError();
        note = datasourceEsri_getLastOpenNote();
        return workspace;
    };

    lblDatabase = new QLabel(QStringLiteral("Datenbank:"), Panel1);
    lblDatabase->setObjectName(QStringLiteral("lblDatabase"));
    lblDatabase->setGeometry(96, 120, 80, 16);
    edtDatabase = new QLineEdit(Panel1);
    edtDatabase->setObjectName(QStringLiteral("edtDatabase"));
    edtDatabase->setGeometry(96, 138, 345, 21);
    btnDatabase = new QPushButton(QStringLiteral("..."), Panel1);
    btnDatabase->setObjectName(QStringLiteral("btnDatabase"));
    btnDatabase->setGeometry(448, 137, 25, 23);
    btnDatabase->setAutoDefault(false);
    QObject::connect(btnDatabase, &QPushButton::clicked, this, [this] { btnDatabaseClick(); });
    lblQualifier = new QLabel(QStringLiteral("Qualifier:"), Panel1);
    lblQualifier->setObjectName(QStringLiteral("lblQualifier"));
    lblQualifier->setGeometry(96, 170, 80, 16);
    edtQualifier = new QLineEdit(Panel1);
    edtQualifier->setObjectName(QStringLiteral("edtQualifier"));
    edtQualifier->setGeometry(96, 188, 145, 21);
    lblQualifier->hide();
    edtQualifier->hide();
    frmInspex_makeProgress(Panel1, lblStatus, ProgressBar1);
    // A status longer than the line (the wait for another program's save names its computer and lock
    // file) wraps, upwards from the progress bar (setStatus).
    lblStatus->setWordWrap(true);
    btnStopWaiting = new QPushButton(QString::fromUtf16(kInspex1StopWaiting), Panel1);
    btnStopWaiting->setObjectName(QStringLiteral("btnStopWaiting"));
    btnStopWaiting->setGeometry(96, 268, 150, 23);
    btnStopWaiting->setAutoDefault(false);
    btnStopWaiting->hide();
    QObject::connect(btnStopWaiting, &QPushButton::clicked, this, [this] { m_stopWaiting = true; });

    tmrStartup = new QTimer(this);
    tmrStartup->setSingleShot(true);
    tmrStartup->setInterval(kStartupIntervalMs);
    QObject::connect(tmrStartup, &QTimer::timeout, this, [this] { tmrStartupTimer(); });

    // The buttons wait for the settings: "Weiter >" must not work on fields still to be filled.
    btnNext->setEnabled(false);
    btnCancel->setEnabled(false);
}

QWidget* TfrmInspex1::initialFocus() const { return edtDatabase; }

void TfrmInspex1::pageShown()
{
    lblStatus->clear();
    wizard().installCallbacks();
    if (!m_startupDone && !m_startupRunning)
        tmrStartup->start();
}

void TfrmInspex1::tmrStartupTimer()
{
    tmrStartup->stop();
    // The start-up runs once per run: coming back from page 2 must neither append the version again
    // nor read the settings over what the user typed since.
    if (m_startupDone || m_startupRunning)
        return;
    m_startupRunning = true;
    InspexWizard& w = wizard();
    setWindowTitle(windowTitle() + QStringLiteral("   ") + frmInspex6_getFileVersion());
    w.showSplash();
    if (w.isExiting())
        return;
    w.loadSettings();
    btnNext->setEnabled(true);
    btnCancel->setEnabled(true);
    m_startupDone = true;
    m_startupRunning = false;
    updateQualifierVisibility();
    if (w.extendedEdition())
        inspexPage_appendVortaSuffix(this);
    // A log window that the settings' lines opened (the file could not be read) stands above the page
    // and covers its fields and buttons: the page, with the activation, comes in front of it.
    if (w.logWindow() && w.logWindow()->isVisible() && isVisible() && !w.isExiting()) {
        raise();
        activateWindow();
    }
    w.buildCheck();
}

bool TfrmInspex1::isEnterpriseConnection() const { return text_endsWithFolded(edtDatabase->text(), u".sde"); }

void TfrmInspex1::updateQualifierVisibility()
{
    const bool sde = isEnterpriseConnection();
    lblQualifier->setVisible(sde);
    edtQualifier->setVisible(sde);
}

QString TfrmInspex1::effectiveQualifier() const
{
    return isEnterpriseConnection() ? edtQualifier->text() : QString();
}

QString TfrmInspex1::tablePrefix() const { return importRun_qualifierPrefix(effectiveQualifier()); }

void TfrmInspex1::btnDatabaseClick()
{
    QString fileName = edtDatabase->text();
    if (windowsDialogs_openFileDialog(this, QString(), QString::fromUtf16(kInspex1FileFilter), QString(), QString(),
                                      fileName))
        edtDatabase->setText(fileName);
    edtDatabase->setText(frmInspex1_databasePathOf(edtDatabase->text()));
    if (!isEnterpriseConnection())
        edtQualifier->clear();
    updateQualifierVisibility();
}

bool TfrmInspex1::FormKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrlShift = modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
    if (!ctrlShift || (key != Qt::Key_S && key != Qt::Key_3))
        return false;
    frmLog_toggleDebugMode();
    return true;
}

void TfrmInspex1::applySettings(const ImportSettings& settings)
{
    edtDatabase->setText(settings.kavenodatabase);
    edtQualifier->setText(settings.qualifier);
}

void TfrmInspex1::rememberSettings(ImportSettingsRemembered& values) const
{
    values.kavenodatabase = edtDatabase->text();
    values.qualifier = edtQualifier->text();
}

void TfrmInspex1::setStatus(const QString& text)
{
    lblStatus->setText(text);
    // Whole, in as many lines as it takes, ending where a line of one line ends: above the bar.
    const int height = std::max(kStatusLineHeight, lblStatus->heightForWidth(lblStatus->width()));
    lblStatus->setGeometry(lblStatus->x(), ProgressBar1->y() - kStatusGap - height, lblStatus->width(), height);
    repaint();
}

bool TfrmInspex1::saveWaitShown(const gdb::SaveWait& wait)
{
    // "Nicht mehr warten", or the window was closed (the program ends): no further look.
    if (m_stopWaiting || wizard().isExiting())
        return false;
    if (btnStopWaiting->isHidden()) {
        btnStopWaiting->move(btnStopWaiting->x(), ProgressBar1->y() + 24);
        btnStopWaiting->show();
    }
    const QLocale german(QLocale::German);
    setStatus(QString::fromUtf16(kInspex1WaitingForSave)
                  .arg(wait.computer, wait.lockFile, german.toString(wait.waitedMs / 1000),
                       german.toString(wait.limitMs / 1000)));
    ProgressBar1->setValue(wait.limitMs > 0 ? int(std::clamp<qint64>(100 * wait.waitedMs / wait.limitMs, 0, 100)) : 0);
    platform_processMessages();
    if (!m_stopWaiting)
        QThread::msleep(kInspex1SaveWaitPauseMs);
    if (!m_stopWaiting)
        platform_processMessages();
    return !m_stopWaiting;
}

void TfrmInspex1::nextClicked()
{
    InspexWizard& w = wizard();
    btnNext->setEnabled(false);
    btnCancel->setEnabled(false);
    // The database opened is the one in the fields now: while it opens (and waits for another
    // program's save), what is typed there could be neither opened nor told.
    const bool focused = edtDatabase->hasFocus() || edtQualifier->hasFocus();
    QWidget* const fields[] = {edtDatabase, btnDatabase, edtQualifier};
    for (QWidget* field : fields)
        field->setEnabled(false);
    // The status and progress take the qualifier's place when it is hidden.
    const bool qualifierShown = edtQualifier->isVisibleTo(this);
    ProgressBar1->move(ProgressBar1->x(), qualifierShown ? 248 : 216);
    lblStatus->setGeometry(lblStatus->x(), ProgressBar1->y() - kStatusGap - kStatusLineHeight, lblStatus->width(),
                           kStatusLineHeight);
    lblStatus->show();
    ProgressBar1->show();
    // The page comes back whatever ends the opening, an exception too.
    const auto idle = qScopeGuard([this, &fields, focused] {
        lblStatus->clear();
        lblStatus->resize(lblStatus->width(), kStatusLineHeight);
        lblStatus->hide();
        ProgressBar1->hide();
        btnNext->setEnabled(true);
        btnCancel->setEnabled(true);
        for (QWidget* field : fields)
            field->setEnabled(true);
        if (focused && isVisible())
            edtDatabase->setFocus();
    });

    if (openDatabase() && !w.isExiting()) {
        w.goNext(this);
        if (!w.isExiting())
            afterNext();
    }
}

bool TfrmInspex1::openDatabase()
{
    InspexWizard& w = wizard();
    const QString path = edtDatabase->text();
    const QFileInfo info(path);
    if (path.isEmpty() || !(info.isFile() || info.isDir())) {
        windowsDialogs_showMessage(QString::fromUtf16(kInspexFileNotFound).arg(path));
        return false;
    }
    const QString qualifier = effectiveQualifier();
    const QString prefix = importRun_qualifierPrefix(qualifier);

    setStatus(QStringLiteral("Initialize ArcGIS..."));
    gdb::runtime_bind();

    setStatus(QStringLiteral("Open workspace..."));
    debugMessage_write(kModule, 3, QStringLiteral("getWorkspaceFromFile: ") + path);
    if (!qualifier.isEmpty())
        debugMessage_write(kModule, 3, QStringLiteral("qualifier: ") + qualifier);
    ImportContext& context = w.importContext();
    QString reason;
    QString note;
    // A save that another program has not ended is waited for: the page shows it and lets the user stop.
    m_stopWaiting = false;
    gdb::setSaveWaitHook([this](const gdb::SaveWait& wait) { return saveWaitShown(wait); });
    const auto waited = qScopeGuard([this] {
        gdb::setSaveWaitHook({});
        btnStopWaiting->hide();
        ProgressBar1->setValue(0);
    });
    context.workspace = openWorkspace ? openWorkspace(path, reason, note) : gdb::Workspace();
    context.qualifier = qualifier;
    // The target as the rest of an import is kept at hand by (importrest.h).
    context.targetKey = restAtHand_targetKey(path);
    // The window was closed while the open waited: the program ends, with nothing more to tell.
    if (w.isExiting())
        return false;
    // An import ended during a chunk (the program was killed): the open set the chunk back and says
    // how much of which order the geodatabase holds. The log window would be hidden behind page 2.
    if (!note.isEmpty())
        windowsDialogs_showMessage(note);
    // The import writes: a database that opens only for reading, or that another program is
    // editing, is refused here, with the reason, rather than when the import starts.
    if (!context.workspace.isNull()) {
        if (context.workspace.isReadOnly())
            reason = QString::fromUtf16(kInspex1CannotEdit).arg(context.workspace.readOnlyReason());
        else if (const gdb::Status locks = context.workspace.checkWriteLocks(); !locks.ok())
            reason = QString::fromUtf16(kInspex1CannotEdit).arg(locks.message);
        if (!reason.isEmpty()) {
            // Opened anew at the next "Weiter >": the other program may have ended by then.
            context.workspace = gdb::Workspace();
            datasourceEsri_closeWorkspace();
        }
    }
    if (context.workspace.isNull()) {
        debugMessage_write(kModule, 3, QStringLiteral("can not open workspace: ") + path);
        QString message = QString::fromUtf16(kInspex1CannotOpen).arg(path);
        if (!reason.isEmpty())
            message += QStringLiteral("\n\n") + reason;
        windowsDialogs_showMessage(message);
        return false;
    }

    w.definitions() = TStringList();
    if (!frmInspex1_readNameValueTable(context.workspace, prefix + QStringLiteral("KVDRN_DEFINITION"),
                                       QStringLiteral("name_"), QStringLiteral("value_"), w.definitions())) {
        windowsDialogs_showMessage(QString::fromUtf16(prefix.isEmpty() ? kInspex1NoStructure
                                                                       : kInspex1NoStructureQualifier));
        return false;
    }

    w.lookupCodingsystem() = frmInspex1_readLookupTable(context.workspace, prefix + QStringLiteral("awzs_kodiersystem_auftrag"));
    w.lookupProfiltyp() = frmInspex1_readLookupTable(context.workspace, prefix + QStringLiteral("AWKS_PROFILTYP_HALTUNG"));
    w.lookupMaterial() = frmInspex1_readLookupTable(context.workspace, prefix + QStringLiteral("AWZS_MATERIAL"));

    if (w.settings().compareWithGisData) {
        TfrmInspexPipeSelect* map = w.pipeSelect();
        map->databasePath = path;
        map->nodeWhereclause = w.settings().nodeWhereclause;
        map->pipeWhereclause = w.settings().pipeWhereclause;
        map->pipeNameColName = w.settings().pipeNameColName;
        map->loadGisData(prefix);
    }
    return true;
}

void TfrmInspex1::keyPressEvent(QKeyEvent* event)
{
    // While the page waits for another program's save, Escape stops the wait as "Nicht mehr warten"
    // does ("Abbruch", the page's Escape button otherwise, is off then).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && btnStopWaiting->isVisible()) {
        btnStopWaiting->click();
        return;
    }
    TfrmInspexPage::keyPressEvent(event);
}

void TfrmInspex1::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program without saving; a wait for the save of another program
    // ends with it, as by "Nicht mehr warten", rather than going on unseen.
    m_stopWaiting = true;
    event->accept();
    wizard().exitProgram(0);
}
