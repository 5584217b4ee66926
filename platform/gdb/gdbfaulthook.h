#pragma once
// The seam through which tests make a step of the file work of file geodatabases fail
// (setEditSessionFaultHook): the lowest file of the geodatabase layer, which includes nothing of it, so
// that the rule of ownership (gdbownership.h) asks it without reaching up to the disk or the workspace.

#include <QString>

namespace gdb {

// For tests: asked before the file work of an edit session that can fail: "stage" before the session
// takes note of a file it writes for the first time, "put" before a save writes its changes into a
// file, "restore" before a save that failed puts back what it overwrote in a file, "read" before the
// next open reads the commit record of a save left behind, "syncfolder" (with the folder's path) before
// a folder is forced onto the disk, "readlock" (with the lock file's name) before a writer reads its
// lock to see whether it is still its own and before an open looks whether the lock of a run's note is
// there, "runnote" before the note of a run is written or taken back by its program, "takenote" before
// an open removes the note of an ended run to tell it, "runlist" before the list of a run is written,
// "readlist" before it is read. A nonzero result makes that step fail with it as the error
// number.
using EditSessionFaultHook = int (*)(const char* step, const QString& file);
void setEditSessionFaultHook(EditSessionFaultHook hook);

// The error a test makes the step fail with; 0 when none.
int disk_fault(const char* name, const QString& file);

} // namespace gdb
