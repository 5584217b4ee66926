/*
 * Asks the user, in the shared run-time dialog, which value of a column's list replaces a transfer
 * value. Table, column and transfer value are shown read-only above a combobox of question.items.
 * Returns the value picked in the combobox, or no value when the dialog window does not exist or
 * the user cancels.
 */
#include "importwizard/ui/valuemappingdialog.h"

#include "importwizard/ui/frmcustomdlg.h"

std::optional<QString> ValueMappingDialog::askValueMapping(const ValueMappingQuestion& question)
{
    // Without the dialog window nothing can be asked, and the caller gets the same empty answer as
    // for a cancel.
    if (!frmCustomDlg)
        return std::nullopt;
    // No dialog key: the answer goes into the mapping file, not into the remembered values.
    customDlg_init(QString(), QStringLiteral("Auswahllistenwert abgleichen"), QStringLiteral("Übernehmen"),
                   QStringLiteral("Abbrechen"));
    customDlg_addSpace();
    customDlg_addEdit(QStringLiteral("tabname"), QStringLiteral("Tabelle:"), 200);
    customDlg_addEdit(QStringLiteral("colname"), QStringLiteral("Spalte:"), 200);
    customDlg_addEdit(QStringLiteral("value1"), QStringLiteral("Wert:"), 200);
    customDlg_addSpace();
    customDlg_addCombobox(QStringLiteral("value2"), question.items, QStringLiteral("Neuer Wert:"), 200);
    customDlg_setValue(QStringLiteral("tabname"), question.table);
    customDlg_setValue(QStringLiteral("colname"), question.column);
    customDlg_setValue(QStringLiteral("value1"), question.value);
    // Greyed out, so the combobox is the only answer the user can change.
    customDlg_setEnabled(QStringLiteral("tabname"), false);
    customDlg_setEnabled(QStringLiteral("colname"), false);
    customDlg_setEnabled(QStringLiteral("value1"), false);
    if (!customDlg_execute())
        return std::nullopt;
    return customDlg_getValue(QStringLiteral("value2"));
}
