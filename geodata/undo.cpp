#include "geodata/undo.h"

#include "foundation/debugmessages.h"

namespace undo {

std::vector<TUndoOperation> operations;
bool isEnabled = true;
TUndoPositions positions;

void clearAll()
{
    const IDebugFuncGuard guard = debugMessage_createFuncGuard(QStringLiteral("undo"), 3, QStringLiteral("clearAll"));
    if (!isEnabled) return;
    operations.clear();
    positions = TUndoPositions();
}

void initialize()
{
    isEnabled = true;
    clearAll();
}

} // namespace undo
