#pragma once
// The computer this process runs on, by the facts that tell it and its processes apart from any
// other: its name, its machine id, the id of its current boot, and its processes with their start
// as its own kernel counts it. Files that processes leave in folders other computers may share (lock
// files of a geodatabase) are judged by these facts alone, never by a time stamp that another
// computer's clock (a file server's) may have given them. The seam lets tests be another computer.

#include <QString>
#include <QtGlobal>

class Computer {
public:
    virtual ~Computer() = default;
    // The host name as the system holds it; '' when it cannot be read.
    virtual QString name() const = 0;
    // The machine id (32 hexadecimal digits, lower case), fixed when the system was installed; ''
    // when the computer has none.
    virtual QString machineId() const = 0;
    // The id of the current boot (a new one at every start of the system); '' when it cannot be read.
    virtual QString bootId() const = 0;
    // Whether a process of this computer runs: false only when it is known to have ended (a process
    // killed but not yet reaped by its parent has ended); a process of another user runs.
    virtual bool processRuns(qint64 pid) const = 0;
    // When a process of this computer started, in clock ticks since the current boot; -1 when it does
    // not run or that cannot be read.
    virtual qint64 processStartTicks(qint64 pid) const = 0;
    // The pid namespace this process runs in (the number /proc/self/ns/pid names): process ids, and
    // what processRuns and processStartTicks say of them, hold within it alone. Two copies of the
    // program with the same name, machine id and boot (one in a sandbox or a container that keeps the
    // host's name) see each other's processes under other ids, or not at all; both may be process 1.
    // '' when it cannot be read.
    virtual QString pidNamespace() const;
    // Whether a folder lies on a disk of this computer that no other computer writes to: a file system
    // of a local disk (or of memory), not one of a network or a cluster, nor one of a user-space driver,
    // which may be either; false when that cannot be read.
    virtual bool holdsAlone(const QString& folder) const;
};

// This computer: the real one until another is installed; installing nullptr returns to it. The
// caller keeps ownership of an installed computer.
const Computer& platform_computer();
void platform_setComputer(const Computer* computer);
// The real computer, whatever is installed (for a test computer that differs from it in part).
const Computer& platform_realComputer();
