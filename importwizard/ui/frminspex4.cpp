/*
 * Pages 4 and 4a of the wizard: the order's number, designation and coding system, then the main
 * folder for photos and videos. Page 4's fields write into the wizard's order data on every
 * change, so the import reads what is typed without a separate step; each show refills the coding
 * system list from the wizard's lookup list. Page 4a takes the folder from the definitions when
 * they hold one, checks it on "Weiter >" and only then writes it to the definitions and, with both
 * check boxes, to the wizard's media choices. The settings fill the coding system and the folder;
 * the same two are remembered.
 */
#include "importwizard/ui/frminspex4.h"

#include "foundation/windowsdialogs.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/ui/inspexwizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Every label of these pages starts at left 87 and is 200 by 16; the caller gives only the top.
// The panel owns the label, so callers may drop the pointer.
QLabel* makeLabel(QWidget* panel, const char* name, const QString& text, int top)
{
    auto* label = new QLabel(text, panel);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(87, top, 200, 16);
    return label;
}

} // namespace

// ---- page 4 -------------------------------------------------------------------------------------------

TfrmInspex4::TfrmInspex4(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("4"), 4, QStringLiteral("Angaben zum Auftrag"),
                     QStringLiteral("Diese Angaben werden zum Auftrag in KAVENO mit abgespeichert."), {})
{
    // Each label lies 18 pixels above its field (label top 112, field top 130).
    makeLabel(Panel1, "lblOrderNumber", QStringLiteral("Auftrag-Nummer:"), 112);
    edtOrderNumber = new QLineEdit(Panel1);
    edtOrderNumber->setObjectName(QStringLiteral("edtOrderNumber"));
    edtOrderNumber->setGeometry(87, 130, 145, 21);
    makeLabel(Panel1, "lblOrderDesignation", QStringLiteral("Auftrag-Bezeichnung:"), 160);
    edtOrderDesignation = new QLineEdit(Panel1);
    edtOrderDesignation->setObjectName(QStringLiteral("edtOrderDesignation"));
    edtOrderDesignation->setGeometry(87, 178, 386, 21);
    makeLabel(Panel1, "lblCodingSystem", QStringLiteral("Kodiersystem:"), 208);
    cboCodingSystem = new QComboBox(Panel1);
    cboCodingSystem->setObjectName(QStringLiteral("cboCodingSystem"));
    cboCodingSystem->setEditable(true);
    // Typed text is not added as an item; the edit text itself is the value passed on by
    // editTextChanged.
    cboCodingSystem->setInsertPolicy(QComboBox::NoInsert);
    cboCodingSystem->setGeometry(87, 226, 386, 21);

    // The import reads the order data from the wizard; the fields keep it current.
    QObject::connect(edtOrderNumber, &QLineEdit::textChanged, this,
                     [this](const QString& text) { this->wizard().orderData().number = text; });
    QObject::connect(edtOrderDesignation, &QLineEdit::textChanged, this,
                     [this](const QString& text) { this->wizard().orderData().designation = text; });
    QObject::connect(cboCodingSystem, &QComboBox::editTextChanged, this,
                     [this](const QString& text) { this->wizard().orderData().codingSystem = text; });
}

void TfrmInspex4::pageShown()
{
    // The text is kept across the refill: clear() empties the list, and setCurrentIndex(-1) keeps
    // any item from replacing the saved text before it is put back.
    const QString text = cboCodingSystem->currentText();
    cboCodingSystem->clear();
    const TStringList& lookup = wizard().lookupCodingsystem();
    for (qsizetype i = 0; i < lookup.count(); ++i)
        cboCodingSystem->addItem(lookup.name(i) + QStringLiteral(" - ") + lookup.valueFromIndex(i));
    cboCodingSystem->setCurrentIndex(-1);
    cboCodingSystem->setEditText(text);
}

void TfrmInspex4::applySettings(const ImportSettings& settings)
{
    // When this changes the edit text, editTextChanged also sets the order data's coding system.
    cboCodingSystem->setEditText(settings.codingsystem);
}

void TfrmInspex4::rememberSettings(ImportSettingsRemembered& values) const
{
    values.codingsystem = cboCodingSystem->currentText();
}

// ---- page 4a ------------------------------------------------------------------------------------------

namespace {

// The default buttons, with "Weiter >" moved to x 271.
InspexPageButtons buttons4a()
{
    InspexPageButtons buttons;
    buttons.nextX = 271;
    return buttons;
}

} // namespace

TfrmInspex4a::TfrmInspex4a(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("4a"), 5, QStringLiteral("Foto / Video-Ablage"),
                     QStringLiteral("Definieren Sie hier den Hauptpfad Ihrer Ablage-Struktur."), buttons4a())
{
    makeLabel(Panel1, "lblVideoPath", QStringLiteral("Verzeichnis Fotos / Videos:"), 120);
    edtVideoPath = new QLineEdit(Panel1);
    edtVideoPath->setObjectName(QStringLiteral("edtVideoPath"));
    edtVideoPath->setGeometry(87, 138, 354, 21);
    btnVideoPath = new QPushButton(QStringLiteral("..."), Panel1);
    btnVideoPath->setObjectName(QStringLiteral("btnVideoPath"));
    btnVideoPath->setGeometry(448, 137, 25, 23);
    btnVideoPath->setAutoDefault(false);
    chkSearchFiles = new QCheckBox(QStringLiteral("Dateien im Verzeichnis suchen"), Panel1);
    chkSearchFiles->setObjectName(QStringLiteral("chkSearchFiles"));
    chkSearchFiles->setGeometry(87, 176, 386, 17);
    chkSearchFiles->setChecked(true);
    chkAbsolutePaths = new QCheckBox(QStringLiteral("Absolute Pfade speichern"), Panel1);
    chkAbsolutePaths->setObjectName(QStringLiteral("chkAbsolutePaths"));
    chkAbsolutePaths->setGeometry(87, 200, 386, 17);
    chkAbsolutePaths->setChecked(false);
    QObject::connect(btnVideoPath, &QPushButton::clicked, this, [this] { btnVideoPathClick(); });
}

void TfrmInspex4a::pageShown()
{
    // Without the comparison with GIS data the button reads "Import!".
    btnNext->setText(wizard().settings().compareWithGisData ? QStringLiteral("Weiter >") : QStringLiteral("Import!"));
    // A folder in the definitions wins over the one applySettings put in the field; an empty one
    // leaves the field as it is.
    const QString folder = wizard().definitions().value(kInspexVideoFolderKey);
    if (!folder.isEmpty())
        edtVideoPath->setText(folder);
}

void TfrmInspex4a::btnVideoPathClick()
{
    QString folder = edtVideoPath->text();
    // A text that names no directory is not given to the chooser, which then starts with no
    // folder.
    if (!QFileInfo(folder).isDir())
        folder.clear();
    if (windowsDialogs_browseForFolder(this, folder, QString(), 0))
        edtVideoPath->setText(folder);
}

bool TfrmInspex4a::checkBeforeNext()
{
    const QString folder = edtVideoPath->text();
    // An empty folder passes; only a non-empty text that names no directory keeps the user on the
    // page, and then nothing is stored.
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        windowsDialogs_showMessage(QString::fromUtf16(kInspex4aFolderNotFound).arg(folder));
        return false;
    }
    // Stored under the same key that pageShown reads, so a later show of this page keeps the
    // folder.
    wizard().definitions().setValue(QString::fromUtf16(kInspexVideoFolderKey), folder);
    InspexMediaChoices& media = wizard().mediaChoices();
    media.root = folder;
    media.searchFiles = chkSearchFiles->isChecked();
    media.absolutePaths = chkAbsolutePaths->isChecked();
    return true;
}

void TfrmInspex4a::applySettings(const ImportSettings& settings) { edtVideoPath->setText(settings.videopath); }

void TfrmInspex4a::rememberSettings(ImportSettingsRemembered& values) const { values.videopath = edtVideoPath->text(); }
