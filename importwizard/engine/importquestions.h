#pragma once
// The questions that the import engine puts to the user while it runs. The engine knows no windows:
// the wizard answers through its dialogs, the tests through a script.

#include <QString>
#include <optional>

// What the value-mapping question shows: the target table and column, the transfer value that has no
// mapping yet, and the target's value list as combobox items ("code:description" joined by ";", the
// box shows the description and hands back the code).
struct ValueMappingQuestion {
    QString table;
    QString column;
    QString value;
    QString items;
};

class ImportQuestions {
public:
    virtual ~ImportQuestions() = default;

    // Asks which target value a transfer value stands for (dialog "Auswahllistenwert abgleichen").
    // The chosen code ('' when the user left the box empty), or std::nullopt when the user cancelled.
    virtual std::optional<QString> askValueMapping(const ValueMappingQuestion& question) = 0;
};
