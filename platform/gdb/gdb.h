#pragma once
// The geodatabase layer: runtime check, workspaces, tables, fields, rows, cursors, query filters,
// edit sessions, coded domains, subtypes, geometry with true arcs, spatial references, and the
// builder of test and demo geodatabases; the CAD workspace of drawings.

#include "platform/gdb/gdbcad.h"
#include "platform/gdb/gdbfixture.h"
#include "platform/gdb/gdbgeometry.h"
#include "platform/gdb/gdbruntime.h"
#include "platform/gdb/gdbtypes.h"
#include "platform/gdb/gdbworkspace.h"
