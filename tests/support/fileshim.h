#pragma once
// Faults of every file operation that a child process of a test (TestChildProcess) makes on chosen
// folders: Qt's, our platform layer's and GDAL's alike. The child runs with the fault shim preloaded
// (tests/support/fileshim.c), which numbers the operations below the folders 1, 2, 3 ... in the order
// they happen and kills, stops or fails the one the plan names.
//
//     fileshim::Plan plan;
//     plan.roots = {folder};
//     plan.at = 5;
//     plan.action = QStringLiteral("kill");            // or "killbefore", "stall", "fail:ENOSPC:all"
//     plan.log = dir.file(QStringLiteral("shim.log"));  // "<n> <kind> <path>" per operation
//     TestChildProcess child(QStringLiteral("--import-child"), args, false, {}, fileshim::environment(plan));
//     EXPECT_TRUE(child.waitUntilKilled());
//     EXPECT_EQ(fileshim::readLog(plan.log).size(), 5);
//
// The kinds of operations: create (an open that may change the file), open (an open for reading),
// read, write (and the flush of a stream open for writing), sync (also of a folder), truncate, rename
// (told by the source; counted when either name lies below a root), remove, mkdir, rmdir, link (told
// by the new name). A file made without a name (QSaveFile's new file) is told by its folder until a
// link names it. A stall writes the report "shim stalled <n> <kind> <path>" and stops the child
// (SIGSTOP); SIGCONT lets it go on. The processes that the child starts run without the shim. A child
// that runs as the unprivileged user (TestChildProcess's `unprivileged`) preloads a copy of the shim
// that the user may read; the roots and the log's folder must be the user's to write.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace fileshim {

struct Plan {
    QStringList roots; // the folders whose operations count (a folder and everything below it)
    QStringList kinds; // the kinds that count; empty: every kind that changes something; {"all"}: all
    QStringList match; // when set, an operation counts only when its file's name contains one of these
    int at = 0;        // the number of the operation the action hits; 0: none
    QString action;    // "kill", "killbefore", "stall", "fail:<ERRNO>[:<count>|:all]" (e.g. "fail:EIO")
    QString log;       // a file that every counted operation is appended to; '' for none
    bool armed = true; // false: nothing counts until the child calls arm(true)
    // Only the operations that change what a reader of the folders sees count: no sync, no open for
    // writing of a file that is there without truncating it, no removal or rename of what is not there,
    // no mkdir of what is. A kill right after any of those leaves the files as a kill right before it
    // does, so a kill after each counted operation meets every state a kill can leave.
    bool changesOnly = false;
};

// The path of the shim library; '' when it was not built.
QString libraryPath();
// The environment variables that run a child under the shim with this plan: LD_PRELOAD (with the
// sanitizer runtime first where this process runs under one) and the plan's. Empty when the shim was
// not built. Never set them in the test's own environment: every program it starts would get them.
QList<QPair<QString, QString>> environment(const Plan& plan);
// In a child: arms or disarms the shim (arming counts on from where the count stands). Does nothing
// where the shim is not loaded; true where it is.
bool arm(bool on);

// One line of a log.
struct Operation {
    int number = 0;
    QString kind;
    QString path;
};
// The operations a log holds, in order.
QList<Operation> readLog(const QString& logFile);

} // namespace fileshim
