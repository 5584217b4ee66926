#include "importwizard/ui/frminspex5a.h"

#include "foundation/ansi.h"
#include "foundation/stringlist.h"
#include "foundation/windowsdialogs.h"
#include "importwizard/engine/importrun.h"
#include "importwizard/ui/inspexwizard.h"

#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

namespace {

InspexPageButtons backDisabled(const QString& caption, bool cancelEnabled)
{
    InspexPageButtons buttons;
    buttons.backEnabled = false;
    buttons.nextCaption = caption;
    buttons.cancelEnabled = cancelEnabled;
    return buttons;
}

} // namespace

bool frmInspex5a_saveValidation(const QString& fileName, const QStringList& lines, QString* error)
{
    try {
        ansi_writeLines(fileName, TStringList(lines));
        return true;
    } catch (const EFileError& e) {
        if (error)
            *error = e.message();
        return false;
    }
}

// ---- page 5a ------------------------------------------------------------------------------------------

TfrmInspex5a::TfrmInspex5a(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("5a"), 7, QStringLiteral("Daten-Validierung"), QString(),
                     backDisabled(QStringLiteral("Weiter >"), true))
{
    memoValidation = new QPlainTextEdit(Panel1);
    memoValidation->setObjectName(QStringLiteral("memoValidation"));
    memoValidation->setGeometry(24, 72, 453, 193);
    memoValidation->setReadOnly(true);
    // Long lines (a media path, the warning about a transfer cut short) wrap at the list's width: their
    // ends say what matters, and the list scrolls only up and down.
    memoValidation->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memoValidation->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnSave = new QToolButton(Panel1);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setGeometry(448, 41, 25, 25);
    btnSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btnSave->setToolTip(QStringLiteral("Validierungs-Infos speichern"));
    QObject::connect(btnSave, &QToolButton::clicked, this, [this] { saveClicked(); });
}

QWidget* TfrmInspex5a::initialFocus() const { return nullptr; }

void TfrmInspex5a::appendLines(const QStringList& lines)
{
    for (const QString& line : lines)
        memoValidation->appendPlainText(line);
    // The list shows its end, the summary: the cursor goes there (the list scrolls to the cursor when it
    // is first shown). A list that a warning of the run leads (the transfer was read only in part, the
    // value mappings could not be read) shows that warning instead: the summary at its end would look
    // complete without it.
    QTextCursor start = memoValidation->textCursor();
    start.movePosition(startsWithWarning() ? QTextCursor::Start : QTextCursor::End);
    memoValidation->setTextCursor(start);
    memoValidation->horizontalScrollBar()->setValue(memoValidation->horizontalScrollBar()->minimum());
}

bool TfrmInspex5a::startsWithWarning() const
{
    return memoValidation->document()->firstBlock().text().startsWith(QString::fromUtf16(kInspex5aWarningPrefix));
}

QStringList TfrmInspex5a::lines() const
{
    const QString text = memoValidation->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void TfrmInspex5a::saveClicked()
{
    QString fileName;
    if (!windowsDialogs_saveFileDialog(this, QString(), QStringLiteral("Validierungs-Info (*.txt)|*.txt"), QString(),
                                       QString(), fileName))
        return;
    QString error;
    if (!frmInspex5a_saveValidation(fileName, lines(), &error))
        windowsDialogs_showMessage(error);
}

// ---- page 6 -------------------------------------------------------------------------------------------

TfrmInspex6::TfrmInspex6(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("6"), 8, QString::fromUtf16(kInspex6Completed),
                     QString::fromUtf16(kInspex6CompletedText), backDisabled(QStringLiteral("Abschliessen"), false))
{
}

void TfrmInspex6::pageShown()
{
    // Only a run that went through to its summary is said to be complete; one that failed or was
    // stopped sends the user to the validation list, which says what is saved and what is missing.
    const ImportContext& run = wizard().importContext();
    const char16_t* heading = kInspex6Completed;
    const char16_t* text = kInspex6CompletedText;
    if (!run.completed) {
        heading = kInspex6NotCompleted;
        text = run.stopped ? kInspex6StoppedText : kInspex6FailedText;
    }
    lblHeading->setText(QString::fromUtf16(heading));
    lblHeading->adjustSize();
    memoText->setPlainText(QString::fromUtf16(text));
}

void TfrmInspex6::nextClicked() { wizard().finish(); }
