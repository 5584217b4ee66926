#pragma once
// The value-mapping question of the import put to the user in the run-time dialog
// ("Auswahllistenwert abgleichen"): the table, column and transfer value shown greyed, and a drop-down
// of the column's value list that shows the descriptions and hands back the codes.

#include "importwizard/engine/importquestions.h"

class ValueMappingDialog : public ImportQuestions {
public:
    // Uses the run-time dialog window (frmCustomDlg), which must exist while questions are asked.
    std::optional<QString> askValueMapping(const ValueMappingQuestion& question) override;
};
