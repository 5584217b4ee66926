/*
 * Builds two windows that only set their object names and their titles, each loaded by text number
 * with a German default: a top-level print-out window and a dialog titled for JPG output.
 */
#include "importwizard/ui/frminspexwindows.h"

#include "foundation/language.h"

TfrmPrintOut::TfrmPrintOut(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmPrintOut"));
    setWindowTitle(language_loadStr(12008, QStringLiteral("Drucken")));
}

TfrmPrintOutJpgSet::TfrmPrintOutJpgSet(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPrintOutJpgSet"));
    setWindowTitle(language_loadStr(12401, QStringLiteral("JPG Ausgabe")));
}
