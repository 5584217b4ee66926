#pragma once
// Translation of transfer values into the codes of the target's value lists. The translations are
// mapping lines "lookup.<table>.<column>.<value>=<code>" in the program's own ".ini" file; a value
// met for the first time is put to the user, who picks the code from the column's value list, and the
// answer holds for the rest of the run and is written to the file for later runs.

#include "foundation/stringlist.h"
#include "importwizard/engine/importquestions.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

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
    // otherwise, when the column has a value list, the user is asked. An answer holds for every later
    // occurrence of the value in this run, and is written into the mapping file as the file is at that
    // moment (importSettings_rewriteLines: under the file's lock, read again, whole, then): where the
    // file maps the value to another code (another copy of the wizard answered it meanwhile, or the
    // file could not be read at the run's start), the answer replaces that line, else it is appended;
    // the list then holds the file's lines as written, so that the run's list and the file agree (an
    // empty answer is stored as a line of its own but counts as no mapping, so it is asked again). A
    // cancel remembers nothing. A file that cannot be read whole is not written; that and a failed
    // write are traced at level 0 ("  can not write file: " with the file and the reason); the answer
    // still holds for the rest of the run and is written with the next answer.
    // The write replaces the file as a whole (platform_replaceFile): after a kill or a power cut it is
    // the old file or the new one, whole, and another reader meanwhile reads one of them. Two copies
    // of the wizard answering at the same moment write one after the other (the lock), each on the
    // other's lines: no answer is lost.
    QString getLookp(const QString& table, const QString& column, const QString& value);

    const TStringList& lookupMappings() const { return frmInspex5_slLookupMappings; }
    const QString& mappingFileName() const { return m_fileName; }

private:
    QString m_fileName;
    ImportQuestions& m_questions;
    ValueListSource m_valueLists;
    TStringList frmInspex5_slLookupMappings;
    // The answers given in this run (key, code; none empty), and the keys of those not yet written.
    QList<std::pair<QString, QString>> m_answers;
    QStringList m_unwritten;
    QString m_loadFailure;
};
