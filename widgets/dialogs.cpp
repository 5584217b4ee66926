#include "widgets/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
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
#include <QTimer>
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

// The frame and title bar taken to lie around a dialog not shown yet when no framed window of the
// program is on screen to go by: a little more than the 10 and 40 pixels Qt's dialogs allow for when
// they place themselves.
constexpr QMargins kAssumedFrame(12, 48, 12, 12);

// The frame a window manager put around a window: none for a window not shown (yet), or not framed.
QMargins frameMargins(const QWidget* w)
{
    const QRect outer = w->frameGeometry();
    const QRect inner = w->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

// The screen a message goes to: the one under the mouse pointer, as with Qt's own dialogs.
QScreen* messageScreen()
{
    QScreen* s = QGuiApplication::screenAt(QCursor::pos());
    return s ? s : QGuiApplication::primaryScreen();
}

// The message box showMessage shows, on the screen given (nullptr: Qt's choice).
std::unique_ptr<QMessageBox> createMessageBox(const QString& msg, QScreen* screen)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, applicationTitle(), msg, QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    windowsDialogs_translateDialog(box.get());
    if (screen) box->setScreen(screen);
    return box;
}

// The size of the message box for the message as it would be shown. A message box sizes itself as it
// is shown (from its text, its font and its screen's width), so a box of its own is shown for it where
// nothing is drawn, not modal and never seen.
QSize shownSize(const QString& msg, QScreen* screen)
{
    const std::unique_ptr<QMessageBox> probe = createMessageBox(msg, screen);
    probe->setWindowModality(Qt::NonModal);
    probe->setAttribute(Qt::WA_DontShowOnScreen);
    probe->show();
    const QSize size = probe->size();
    probe->hide();
    return size;
}

// Whether the message is too long for a message box in the room, for certain: its characters (spaces
// left out) would fill more than twice the lines of the room's width that the room's height holds. A
// long text takes long to lay out in a box to measure it; this is a sum of character widths.
bool tooLongForABox(const QString& msg, const QSize& room)
{
    const QFontMetrics fm(QApplication::font("QLabel"));
    const qint64 most = 2 * qint64(room.width()) * (room.height() / std::max(1, fm.lineSpacing()) + 1);
    qint64 width = 0;
    for (const QChar c : msg) {
        if (c.isSpace()) continue;
        width += fm.horizontalAdvance(c);
        if (width > most) return true;
    }
    return false;
}

// Keeps a dialog's frame within the available area once the window manager has framed it (the frame
// is known only after the window is shown): soon after it is shown, and when it is first activated.
class FrameKeeper : public QObject {
public:
    FrameKeeper(QWidget* dialog, const QRect& area) : QObject(dialog), m_dialog(dialog), m_area(area)
    {
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_dialog) return false;
        if (event->type() == QEvent::Show) {
            QTimer::singleShot(0, this, [this] { windowsDialogs_keepFrameWithin(m_dialog, m_area); });
        } else if (event->type() == QEvent::WindowActivate) {
            windowsDialogs_keepFrameWithin(m_dialog, m_area);
            m_dialog->removeEventFilter(this);
        }
        return false;
    }

private:
    QWidget* m_dialog;
    QRect m_area;
};

// Places a dialog not shown yet in the middle of the area with the frame it is expected to get, and
// keeps its real frame within the area once shown.
void placeWithin(QWidget* dialog, const QRect& area, const QMargins& frame)
{
    const QSize outer = dialog->size().grownBy(frame);
    // A window's position is that of its frame.
    dialog->move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                 area.y() + std::max(0, (area.height() - outer.height()) / 2));
    new FrameKeeper(dialog, area);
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

// ---- fitting a dialog on the screen --------------------------------------------------------------------

QMargins windowsDialogs_assumedFrame()
{
    return kAssumedFrame;
}

QMargins windowsDialogs_expectedFrame()
{
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
            continue;
        if (w->windowType() != Qt::Window && w->windowType() != Qt::Dialog) continue;
        const QMargins frame = frameMargins(w);
        if (frame.top() > 0) return frame;
    }
    return kAssumedFrame;
}

QPoint windowsDialogs_framePositionWithin(const QRect& frame, const QRect& area)
{
    const int x = std::min(frame.x(), area.x() + area.width() - frame.width());
    const int y = std::min(frame.y(), area.y() + area.height() - frame.height());
    return QPoint(std::max(x, area.x()), std::max(y, area.y()));
}

void windowsDialogs_keepFrameWithin(QWidget* w, const QRect& area)
{
    if (!w || !w->isVisible() || area.isEmpty()) return;
    const QMargins frame = frameMargins(w);
    if (frame.isNull()) return;
    const QSize most = area.marginsRemoved(frame).size();
    if (w->width() > most.width() || w->height() > most.height()) w->resize(w->size().boundedTo(most));
    const QRect outer = w->frameGeometry();
    const QPoint at = windowsDialogs_framePositionWithin(outer, area);
    if (at != outer.topLeft()) w->move(at);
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
        QScreen* screen = messageScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        if (area.isEmpty()) {
            createMessageBox(msg, screen)->exec();
            return;
        }
        const QMargins frame = windowsDialogs_expectedFrame();
        const QSize room = area.marginsRemoved(frame).size();
        const QSize size = tooLongForABox(msg, room) ? QSize() : shownSize(msg, screen);
        if (size.isValid() && size.width() <= room.width() && size.height() <= room.height()) {
            const std::unique_ptr<QMessageBox> box = createMessageBox(msg, screen);
            box->resize(size);
            placeWithin(box.get(), area, frame);
            box->exec();
            return;
        }
        // A message that the box would show larger than the screen (a long list of items to tick,
        // say) is read in a dialog that scrolls, with the title and the button of the box, at most
        // 720 pixels wide and two thirds of the screen high, and never beyond the screen with its frame.
        QDialog dialog;
        dialog.setScreen(screen);
        dialog.setWindowTitle(applicationTitle());
        auto* text = new QPlainTextEdit(msg, &dialog);
        text->setObjectName(QStringLiteral("Message"));
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(text);
        layout->addWidget(buttons);
        windowsDialogs_translateDialog(&dialog);
        dialog.resize(std::min({area.width() * 9 / 10, 720, room.width()}),
                      std::min(area.height() * 2 / 3, room.height()));
        placeWithin(&dialog, area, frame);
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
