#include "importwizard/ui/frminspexpages.h"

#include "foundation/frmlog.h"
#include "foundation/textfold.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/ui/inspexwizard.h"
#include "importwizard/ui/stepbadge.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

InspexPageButtons buttonsNextX(int x, const QString& caption = QStringLiteral("Weiter >"))
{
    InspexPageButtons buttons;
    buttons.nextX = x;
    buttons.nextCaption = caption;
    return buttons;
}

InspexPageButtons buttonsBackDisabled(const QString& caption, bool cancelEnabled)
{
    InspexPageButtons buttons;
    buttons.backEnabled = false;
    buttons.nextCaption = caption;
    buttons.cancelEnabled = cancelEnabled;
    return buttons;
}

InspexPageButtons buttonsAllDisabled()
{
    InspexPageButtons buttons;
    buttons.backEnabled = false;
    buttons.nextEnabled = false;
    buttons.cancelEnabled = false;
    return buttons;
}

} // namespace

// ---- pages 4b to 6 -------------------------------------------------------------------------------------

TfrmInspex4b::TfrmInspex4b(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("4b"), 6, QStringLiteral("Untersuchungs-Haltungen"),
                     QStringLiteral("Liste der Untersuchungs-Haltungen. Mittels Doppelklick auf einen Eintrag können "
                                    "Sie in der GIS-Ansicht ggf Korrekturen vornehmen (z.Bsp bei nicht gefundenen "
                                    "Schächten / Haltungen)."),
                     buttonsNextX(271, QStringLiteral("Import!")))
{
}

TfrmInspex5::TfrmInspex5(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("5"), 6, QStringLiteral("Import"), QString(), buttonsAllDisabled())
{
}

QWidget* TfrmInspex5::initialFocus() const { return nullptr; }

void TfrmInspex5::finishImport() { wizard().goNext(this); }

TfrmInspex5a::TfrmInspex5a(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("5a"), 7, QStringLiteral("Daten-Validierung"), QString(),
                     buttonsBackDisabled(QStringLiteral("Weiter >"), true))
{
    // The explanation box holds the validation list.
    memoText->show();
}

QWidget* TfrmInspex5a::initialFocus() const { return nullptr; }

TfrmInspex6::TfrmInspex6(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("6"), 8, QStringLiteral("Import ist abgeschlossen."),
                     QStringLiteral("Der Import ist abgeschlossen. Sie können nun im Zustandsdialog von KAVENO DRN "
                                    "die Schäden auf die Haltungen platzieren lassen."),
                     buttonsBackDisabled(QStringLiteral("Abschliessen"), false))
{
}

void TfrmInspex6::nextClicked() { wizard().finish(); }
