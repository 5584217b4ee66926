#pragma once
// Faults that a test makes the file work of an edit session of a file geodatabase meet (see
// gdb::setEditSessionFaultHook): the failPut-th file a save puts in place fails with putError (EIO
// unless set; once, or whenever that file is put again), every file a failed save puts back fails,
// the failStage-th time the session takes over a file at its first write fails with EMFILE, the
// commit record in the session folder cannot be removed (EACCES).

#include "platform/gdb/gdbworkspace.h"

#include <QString>
#include <cerrno>
#include <cstring>

struct SessionFaults {
    int failPut = 0;
    int putError = EIO;
    bool putFailsAlways = false;
    bool restoreFails = false;
    int failStage = 0;
    bool recordStays = false;
    // What the session met so far.
    int puts = 0;
    int stages = 0;
    QString failing;   // the file whose put failed
};

inline SessionFaults g_sessionFaults;

inline int sessionFault(const char* step, const QString& file)
{
    SessionFaults& f = g_sessionFaults;
    if (std::strcmp(step, "put") == 0) {
        if (++f.puts == f.failPut)
            f.failing = file;
        return file == f.failing && (f.puts == f.failPut || f.putFailsAlways) ? f.putError : 0;
    }
    if (std::strcmp(step, "restore") == 0)
        return f.restoreFails ? EIO : 0;
    if (std::strcmp(step, "stage") == 0)
        return ++f.stages == f.failStage ? EMFILE : 0;
    if (std::strcmp(step, "unlink") == 0)
        return f.recordStays ? EACCES : 0;
    return 0;
}

// The faults, installed for the life of the object; g_sessionFaults can be changed meanwhile.
struct SessionFaultsInstalled {
    explicit SessionFaultsInstalled(const SessionFaults& faults = SessionFaults())
    {
        g_sessionFaults = faults;
        gdb::setEditSessionFaultHook(&sessionFault);
    }
    ~SessionFaultsInstalled() { gdb::setEditSessionFaultHook(nullptr); }
    SessionFaultsInstalled(const SessionFaultsInstalled&) = delete;
    SessionFaultsInstalled& operator=(const SessionFaultsInstalled&) = delete;
};
