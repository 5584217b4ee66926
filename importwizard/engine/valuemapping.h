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
    // with its lines. A file that cannot be read whole is traced at level 0 and leaves the list empty;
    // loadFailure() then says why (the reader's text, with the file), '' after a load that read it.
    void load();
    const QString& loadFailure() const { return m_loadFailure; }

    // `getLookp`: the target code of a transfer value, '' when there is none. An empty value gives ''
    // at once. A mapping line of the key (letters A to Z in any case) with a non-empty code answers;
    // otherwise, when the column has a value list, the user is asked: an answer is appended to the
    // lines, and the mapping file is read again, whole, at that moment, the line appended to what it
    // holds and the file written (an empty answer is stored but counts as no mapping, so it is asked
    // again); the list then holds the file's lines. A cancel remembers nothing. A file that cannot be
    // read whole is not written; that and a failed write are traced at level 0 ("  can not write
    // file: " with the file and the reason); the answer still holds for the rest of the run.
    // The write replaces the file as a whole (platform_replaceFile): after a kill or a power cut it is
    // the old file or the new one, whole, and another reader meanwhile reads one of them. Two copies
    // of the wizard that answer at the same moment may still race between the read and the write; an
    // answer lost so is asked again at its next occurrence.
    QString getLookp(const QString& table, const QString& column, const QString& value);

    const TStringList& lookupMappings() const { return frmInspex5_slLookupMappings; }
    const QString& mappingFileName() const { return m_fileName; }

private:
    QString m_fileName;
    ImportQuestions& m_questions;
    ValueListSource m_valueLists;
    TStringList frmInspex5_slLookupMappings;
    QString m_loadFailure;
};
