#pragma once
// Translation of transfer values into the codes of the target's value lists. The translations are
// mapping lines "lookup.<table>.<column>.<value>=<code>" in the program's own ".ini" file; a value
// met for the first time is put to the user, who picks the code from the column's value list, and the
// answer is appended to the file for this and later runs.

#include "foundation/stringlist.h"
#include "importwizard/engine/importquestions.h"

#include <QString>
#include <functional>
#include <optional>

// The value list of a column: lines code "=" description, or std::nullopt when the column has none.
using ValueListSource = std::function<std::optional<TStringList>(const QString& table, const QString& column)>;

// The name of a mapping line: "lookup." + table + "." + column + "." + value.
QString valueMapping_key(const QString& table, const QString& column, const QString& value);

// The combobox items of a value list: in each line every ":" becomes ".", then every ";" becomes ",",
// then every "=" becomes ":"; the lines are joined with ";".
QString valueMapping_comboItems(const TStringList& valueList);

class ValueMapping {
public:
    // mappingFileName: the program's own ".ini" (importSettings_programIniLocation). valueLists
    // defaults to datasourceEsri_getLookupList on the open workspace (which reads each list once).
    ValueMapping(const QString& mappingFileName, ImportQuestions& questions,
                 ValueListSource valueLists = ValueListSource());

    // Starts a run: `frmInspex5_slLookupMappings` is emptied and, when the mapping file exists, filled
    // with its lines. An unreadable file is traced at level 0 and leaves the list empty.
    void load();

    // `getLookp`: the target code of a transfer value, '' when there is none. An empty value gives ''
    // at once. A mapping line of the key (letters A to Z in any case) with a non-empty code answers;
    // otherwise, when the column has a value list, the user is asked: an answer is appended to the
    // lines and the whole list written to the mapping file (an empty answer is stored but counts as
    // no mapping, so it is asked again); a cancel remembers nothing. A failed write is traced at
    // level 0; the answer still holds for the rest of the run.
    QString getLookp(const QString& table, const QString& column, const QString& value);

    const TStringList& lookupMappings() const { return frmInspex5_slLookupMappings; }
    const QString& mappingFileName() const { return m_fileName; }

private:
    QString m_fileName;
    ImportQuestions& m_questions;
    ValueListSource m_valueLists;
    TStringList frmInspex5_slLookupMappings;
};
