/*
 * Shows a modal dialog for an image export's pixel width, pixel height, resolution and format, and
 * keeps the three size fields linked through the member ImageSizeLinker. Whenever the linker acts,
 * the dialog first copies its public paper size and the field texts into it: at show time, on each
 * user edit, and on OK. After a user edit, the linker's texts for the other two fields are written
 * back into them. askImageSize fills the fields from a caller's linker, runs the dialog, and
 * copies the accepted texts back.
 */
#include "printout/ui/frmprintoutjpgset.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"

namespace {

// A caption with its text number, in the user-interface language.
QString caption(const char* text) { return language_translateCaption(QString::fromUtf8(text)); }

// Index i here matches labels[i], names[i] and edits[i] in the constructor, so the order of these
// three fields has to match those arrays.
constexpr ImageSizeLinker::Field kFields[3] = {ImageSizeLinker::Field::Width, ImageSizeLinker::Field::Height,
                                               ImageSizeLinker::Field::Resolution};

} // namespace

TfrmPrintOutJpgSet::TfrmPrintOutJpgSet(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPrintOutJpgSet"));
    setWindowTitle(caption("12401JPG Ausgabe"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const char* const labels[3] = {"12402Breite [Pixel]:", "Höhe [Pixel]:", "12403Auflösung [Pix/Inch]:"};
    const char* const names[3] = {"edtPixelWidth", "edtPixelHeight", "edtPixelPerInch"};
    QLineEdit** edits[3] = {&edtPixelWidth, &edtPixelHeight, &edtPixelPerInch};
    for (int i = 0; i < 3; ++i) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(names[i]));
        *edits[i] = e;
        grid->addWidget(new QLabel(caption(labels[i]), this), i, 0);
        grid->addWidget(e, i, 1);
        const ImageSizeLinker::Field field = kFields[i];
        // Only the user's edits are linked; the dialog's own writes are not edits.
        connect(e, &QLineEdit::textEdited, this, [this, field](const QString& text) { fieldEdited(field, text); });
    }
    Label4 = new QLabel(caption("12452Export-Format:"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("JPG"), QStringLiteral("PNG")});
    ComboBox1->setCurrentIndex(0);
    grid->addWidget(Label4, 3, 0);
    grid->addWidget(ComboBox1, 3, 1);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOk = new QPushButton(caption("101OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(caption("102Abbrechen"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, &TfrmPrintOutJpgSet::accept);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmPrintOutJpgSet::reject);
}

TfrmPrintOutJpgSet::~TfrmPrintOutJpgSet() = default;

// Any field value other than Width or Height, Resolution included, falls through to the resolution
// field.
QLineEdit* TfrmPrintOutJpgSet::edit(ImageSizeLinker::Field field) const
{
    switch (field) {
    case ImageSizeLinker::Field::Width:
        return edtPixelWidth;
    case ImageSizeLinker::Field::Height:
        return edtPixelHeight;
    case ImageSizeLinker::Field::Resolution:
        break;
    }
    return edtPixelPerInch;
}

void TfrmPrintOutJpgSet::takeFieldTexts()
{
    // The paper size comes from the public members, so values a caller set after construction are
    // the ones the linker uses.
    m_linker.fixPaperWidthInM = fixPaperWidthInM;
    m_linker.fixPaperHeightInM = fixPaperHeightInM;
    for (ImageSizeLinker::Field f : kFields)
        m_linker.setText(f, edit(f)->text());
}

void TfrmPrintOutJpgSet::showEvent(QShowEvent* event)
{
    // Runs on every show, so the linker starts from whatever the fields hold at that moment,
    // whether askImageSize or a direct caller filled them.
    takeFieldTexts();
    m_linker.show();
    QDialog::showEvent(event);
}

void TfrmPrintOutJpgSet::fieldEdited(ImageSizeLinker::Field field, const QString& text)
{
    // The paper size is copied again at each edit, so a change to the public members while the
    // dialog is open is taken into account.
    m_linker.fixPaperWidthInM = fixPaperWidthInM;
    m_linker.fixPaperHeightInM = fixPaperHeightInM;
    m_linker.edited(field, text);
    for (ImageSizeLinker::Field f : kFields) {
        // The edited field is skipped so the user's own typing is never overwritten. Only fields
        // whose text differs are set, and because setText does not emit textEdited, these writes
        // do not run this method again.
        if (f != field && edit(f)->text() != m_linker.text(f))
            edit(f)->setText(m_linker.text(f));
    }
}

int TfrmPrintOutJpgSet::pixelWidth() const
{
    // Surrounding spaces are removed before conversion, so " 800 " reads as 800.
    return strings_strToInt(edtPixelWidth->text().trimmed());
}

int TfrmPrintOutJpgSet::pixelHeight() const
{
    return strings_strToInt(edtPixelHeight->text().trimmed());
}

int TfrmPrintOutJpgSet::pixelPerInch() const
{
    return strings_strToInt(edtPixelPerInch->text().trimmed());
}

int TfrmPrintOutJpgSet::formatIndex() const
{
    return ComboBox1->currentIndex();
}

QString TfrmPrintOutJpgSet::formatText() const
{
    return ComboBox1->currentText();
}

void TfrmPrintOutJpgSet::setFormatEnabled(bool enabled)
{
    Label4->setEnabled(enabled);
    ComboBox1->setEnabled(enabled);
}

void TfrmPrintOutJpgSet::accept()
{
    // The texts are taken again so that the linker judges exactly what the fields show, including
    // text put there with setText.
    for (ImageSizeLinker::Field f : kFields)
        m_linker.setText(f, edit(f)->text());
    int width = 0, height = 0;
    QString message;
    // The width and height results are not used here. On a verdict other than Ok, QDialog::accept
    // is not reached and the dialog stays open.
    if (m_linker.accept(width, height, message) != ImageSizeLinker::Verdict::Ok) {
        windowsDialogs_showMessage(message);
        return;
    }
    QDialog::accept();
}

bool TfrmPrintOutJpgSet::askImageSize(ImageSizeLinker& fields, int& format)
{
    fixPaperWidthInM = fields.fixPaperWidthInM;
    fixPaperHeightInM = fields.fixPaperHeightInM;
    for (ImageSizeLinker::Field f : kFields)
        edit(f)->setText(fields.text(f));
    setFormatEnabled(true);
    // Any other format value leaves the combo box on its previous choice.
    if (format == 0 || format == 1)
        ComboBox1->setCurrentIndex(format);
    // On Cancel, neither fields nor format is changed.
    if (exec() != QDialog::Accepted)
        return false;
    for (ImageSizeLinker::Field f : kFields)
        fields.setText(f, edit(f)->text());
    format = formatIndex();
    return true;
}
