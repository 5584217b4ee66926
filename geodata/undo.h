#pragma once
// The undo list of the data model. Only emptying it is supported; nothing records operations yet.

#include <QString>
#include <vector>

#include "geodata/geodata.h"

struct TUndoOperation {
    int operationId = 0;
    int operationMode = 0;
    QString tableName;
    int layerIndex = 0;
    int elemIndex = 0;
    QString sColumnDataString;  // an element's attribute string
    TPntArray aPoints;          // an element's geometry
};

namespace undo {

// The position values of the list (their use is left to the operations that will fill it).
struct TUndoPositions {
    int value1 = 0;
    int value2 = -1;
    bool value3 = true;
    int value4 = 0;
    int value5 = 0;
    int value6 = -1;
};

extern std::vector<TUndoOperation> operations;
extern bool isEnabled;  // the list is kept
extern TUndoPositions positions;

// Empties the list and resets its positions (when the list is enabled).
void clearAll();
// Start-up: enables the list and empties it.
void initialize();

} // namespace undo
