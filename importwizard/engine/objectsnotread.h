#pragma once
// The objects of the transfer that its load left out because they are not well-formed: the run's
// validation list names each of them (its class, its TID, the line of the transfer it begins on and,
// where its lines tell, the inspection it belongs to), after a first line that says the transfer was
// read only in part; the selection page says so in its status line.
//
// What the load could read of such an object comes with it (TInterlis2ObjectNotRead): a damage names
// its inspection by its reference, a file by the object it belongs to (an inspection, or a damage
// whose inspection then tells, or else the object as its lines name it), an inspection is the
// inspection itself; a file and an inspection also by their designation.

#include "importwizard/engine/importcontext.h"

#include <QStringList>

// The first validation line of a run over a transfer of which count objects were left out.
QString objectsNotRead_warningLine(const QString& transferFile, int count);

// The lines for the objects left out (ImportOrderData::objectsNotRead), the warning first; none when
// nothing was left out. The run's transfer must be indexed (the inspections by TID).
QStringList objectsNotRead_lines(const ImportContext& ctx);

// What the selection page's status line says of a transfer of which count objects were left out and
// that ends before its </TRANSFER> on endsEarlyAtLine (0: it does not); '' for a whole transfer.
QString objectsNotRead_loadStatus(qint64 endsEarlyAtLine, int count);

// What the selection page says of a transfer of which no inspection could be read when the load left
// out inspections that are not well-formed: which ones, and that nothing can be imported; '' when the
// load left out no inspection (the transfer then holds none, or the load said why it read nothing).
QString objectsNotRead_noInspectionMessage(const std::vector<TInterlis2ObjectNotRead>& objects);
