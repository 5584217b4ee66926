#include "widgets/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "platform/system.h"

namespace {

const QString kModule = QStringLiteral("WindowsDialogs");

QWidget* ownerWidget(void* owner) { return static_cast<QWidget*>(owner); }

QString applicationTitle()
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? platform_programBaseName() : name;
}

void centreOnScreen(QWidget* w)
{
    const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    w->move(area.x() + (area.width() - w->width()) / 2, area.y() + (area.height() - w->height()) / 2);
}

void traceFailure(const QString& what)
{
    debugMessage_write(kModule, 1, QStringLiteral("%1 could not be shown").arg(what));
}

} // namespace

// ---- translation and showing --------------------------------------------------------------------------

void windowsDialogs_translateDialog(QWidget* form)
{
    if (!form) return;
    form->setWindowTitle(windowsDialogs_translateTitle(form->windowTitle(), windowsDialogs_languageCode()));
    const QList<QAbstractButton*> buttons = form->findChildren<QAbstractButton*>();
    for (QAbstractButton* b : buttons) b->setText(windowsDialogs_translateButton(b->text()));
}

int windowsDialogs_showTopmostModal(QDialog* form)
{
    if (!form) return mrCancel;
    form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return form->exec();
}

// ---- confirmation ---------------------------------------------------------------------------------------

QMessageBox* windowsDialogs_createYesNoDialog(const QString& msg, bool withCancel, bool defaultNo)
{
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirmation"), msg);
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel) buttons |= QMessageBox::Cancel;
    box->setStandardButtons(buttons);
    // The captions the dialog is built with; the translation turns them into the configured texts.
    box->button(QMessageBox::Yes)->setText(QStringLiteral("&Yes"));
    box->button(QMessageBox::No)->setText(QStringLiteral("&No"));
    if (withCancel) box->button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
    box->setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
    box->setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::No);
    windowsDialogs_translateDialog(box);
    return box;
}

int windowsDialogs_yesNoResult(const QMessageBox* box, int execResult, bool withCancel)
{
    QMessageBox::StandardButton b = QMessageBox::NoButton;
    if (box && box->clickedButton()) b = box->standardButton(box->clickedButton());
    if (b == QMessageBox::NoButton) b = QMessageBox::StandardButton(execResult);
    switch (b) {
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    default:
        return withCancel ? mrCancel : mrNo;
    }
}

int QtDialogService::askYesNo(const QString& msg, bool withCancel, bool defaultNo)
{
    try {
        std::unique_ptr<QMessageBox> box(windowsDialogs_createYesNoDialog(msg, withCancel, defaultNo));
        const int r = windowsDialogs_showTopmostModal(box.get());
        return windowsDialogs_yesNoResult(box.get(), r, withCancel);
    } catch (...) {
        traceFailure(QStringLiteral("confirmation"));
        return withCancel ? mrCancel : mrNo;
    }
}

void QtDialogService::showMessage(const QString& msg)
{
    try {
        QMessageBox box(QMessageBox::NoIcon, applicationTitle(), msg, QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        windowsDialogs_translateDialog(&box);
        const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        // (A message box wraps its text at about half the screen's width and grows as tall as it needs.)
        const int wrapped = QFontMetrics(box.font())
                                .boundingRect(QRect(0, 0, std::max(200, area.width() / 2), 0), Qt::TextWordWrap, msg)
                                .height();
        if (area.isEmpty() || wrapped <= area.height() * 4 / 5) {
            box.exec();
            return;
        }
        // A message taller than the screen (a long list of items to tick, say) is read in a box that
        // scrolls, as large as the screen allows, with the same title and button.
        QDialog dialog;
        dialog.setWindowTitle(box.windowTitle());
        auto* text = new QPlainTextEdit(msg, &dialog);
        text->setObjectName(QStringLiteral("Message"));
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
        buttons->button(QDialogButtonBox::Ok)->setText(box.button(QMessageBox::Ok)->text());
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(text);
        layout->addWidget(buttons);
        dialog.resize(std::min(area.width() * 9 / 10, 720), area.height() * 2 / 3);
        centreOnScreen(&dialog);
        dialog.exec();
    } catch (...) {
        traceFailure(QStringLiteral("message"));
    }
}

// ---- input box --------------------------------------------------------------------------------------------

QDialog* windowsDialogs_createInputQueryDialog(const QString& caption, const QString& prompt, const QString& value)
{
    auto* dlg = new QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                         Qt::WindowCloseButtonHint);
    dlg->setWindowTitle(caption);

    const QFontMetrics fm(dlg->font());
    const int cx = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
    const int cy = fm.height();

    auto* label = new QLabel(prompt, dlg);
    label->setObjectName(QStringLiteral("Prompt"));
    label->setWordWrap(true);
    auto* edit = new QLineEdit(dlg);
    edit->setObjectName(QStringLiteral("Edit"));
    edit->setMaxLength(kInputQueryMaxLength);
    edit->setText(value);
    edit->selectAll();
    label->setBuddy(edit);

    const int maxLabelWidth = windowsDialogs_mulDiv(164, cx, 4);
    const int labelHeight = qMax(fm.height(), label->heightForWidth(maxLabelWidth));
    const InputQueryLayout l = windowsDialogs_inputQueryLayout(cx, cy, labelHeight, edit->sizeHint().height());
    label->setGeometry(l.label);
    edit->setGeometry(l.edit);

    auto* ok = new QPushButton(language_loadStr(101, QStringLiteral("OK")), dlg);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    ok->setGeometry(l.okButton);
    auto* cancel = new QPushButton(language_loadStr(102, QStringLiteral("Abbrechen")), dlg);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    cancel->setAutoDefault(false);
    cancel->setGeometry(l.cancelButton);
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);

    dlg->setFixedSize(l.clientWidth, l.clientHeight);
    centreOnScreen(dlg);
    edit->setFocus();
    windowsDialogs_translateDialog(dlg);
    return dlg;
}

bool QtDialogService::inputQuery(const QString& caption, const QString& prompt, QString& value)
{
    try {
        std::unique_ptr<QDialog> dlg(windowsDialogs_createInputQueryDialog(caption, prompt, value));
        if (dlg->exec() != QDialog::Accepted) return false;
        value = dlg->findChild<QLineEdit*>(QStringLiteral("Edit"))->text();
        return true;
    } catch (...) {
        traceFailure(QStringLiteral("input box"));
        return false;
    }
}

// ---- file dialogs ---------------------------------------------------------------------------------------

bool QtDialogService::openFileDialog(void* owner, const QString& ext, const QString& filter, const QString& initialDir,
                                     const QString& title, QString& fileName)
{
    try {
        QFileDialog dlg(ownerWidget(owner), title);
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
        const QStringList filters = windowsDialogs_nameFilters(filter + u'|' + ext);
        if (!filters.isEmpty()) dlg.setNameFilters(filters);
        const QString start = windowsDialogs_openStartFolder(initialDir, fileName);
        if (!start.isEmpty()) dlg.setDirectory(start);
        const QString name = fileFunc_extractFileName(fileName);
        if (!name.isEmpty()) dlg.selectFile(name);
        if (dlg.exec() != QDialog::Accepted) return false;
        const QStringList chosen = dlg.selectedFiles();
        if (chosen.isEmpty()) return false;
        fileName = chosen.first();
        return true;
    } catch (...) {
        traceFailure(QStringLiteral("file-open dialog"));
        return false;
    }
}

bool QtDialogService::saveFileDialog(void* owner, const QString& defaultExt, const QString& filter,
                                     const QString& initialDir, const QString& title, QString& fileName)
{
    try {
        QFileDialog dlg(ownerWidget(owner), title);
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        const QStringList filters = windowsDialogs_nameFilters(filter);
        if (!filters.isEmpty()) dlg.setNameFilters(filters);
        const QString suffix = windowsDialogs_defaultSuffix(defaultExt);
        if (!suffix.isEmpty()) dlg.setDefaultSuffix(suffix);
        if (!initialDir.isEmpty()) dlg.setDirectory(fileFunc_normalizedFolder(initialDir));
        const QString preset = fileFunc_toSlashes(fileName);
        if (!preset.isEmpty()) {
            const QString dir = fileFunc_extractFileDir(preset);
            if (!dir.isEmpty() && fileFunc_folderExists(dir)) dlg.setDirectory(dir);
            dlg.selectFile(fileFunc_extractFileName(preset));
        }
        if (dlg.exec() != QDialog::Accepted) return false;
        const QStringList chosen = dlg.selectedFiles();
        if (chosen.isEmpty()) return false;
        fileName = chosen.first();
        return true;
    } catch (...) {
        traceFailure(QStringLiteral("file-save dialog"));
        return false;
    }
}

bool QtDialogService::browseForFolder(void* owner, QString& folder, const QString& title, quint32 /*flags*/)
{
    try {
        QFileDialog dlg(ownerWidget(owner), title);
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        dlg.setOption(QFileDialog::ShowDirsOnly, true);
        dlg.setFileMode(QFileDialog::Directory);
        const QString start = fileFunc_findExistingFolder(fileFunc_normalizedFolder(folder));
        if (!start.isEmpty()) dlg.setDirectory(start);
        if (dlg.exec() != QDialog::Accepted) return false;
        const QStringList chosen = dlg.selectedFiles();
        if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
        folder = chosen.first();
        return true;
    } catch (...) {
        traceFailure(QStringLiteral("folder browser"));
        return false;
    }
}
