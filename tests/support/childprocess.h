#pragma once
// A second process of a test: the test binary started again with a flag that its main() dispatches
// on (e.g. "--gdb-child"). The child reports lines "@@<text>" on its standard output (its other
// output is passed over) and may wait for the test to write a line.

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

class TestChildProcess {
public:
    // unprivileged: the child runs as an unprivileged user when this process is root (see
    // diskfaults.h), from a copy of the program in a folder that user may enter, wherever the
    // checkout lies; when that cannot be, it is not started and whyNot() says why (the test skips).
    // A child that does not start or ends without its report is described by report().
    // starter: a program (with its arguments) that starts the child, given the child's program and
    // arguments after its own (unshare, to run the child in namespaces of its own); '' for none.
    // environment: variables set for the child alone (not for the starter), such as those of the file
    // fault shim (fileshim::environment).
    TestChildProcess(const QString& flag, const QStringList& args, bool unprivileged = false,
                     const QStringList& starter = {}, const QList<QPair<QString, QString>>& environment = {});
    ~TestChildProcess();
    TestChildProcess(const TestChildProcess&) = delete;
    TestChildProcess& operator=(const TestChildProcess&) = delete;

    bool started() const { return m_whyNot.isEmpty(); }
    QString whyNot() const { return m_whyNot; }
    // The next report of the child.
    QString report();
    // Lets a child that waits for the test go on.
    void tell();
    // Ends the child at once, as a crash or a kill by the user would.
    void kill();
    // Waits until the child has ended: its exit code, -1 when it did not exit normally.
    int waitForExit();
    // Waits until the child has ended; true when it was killed.
    bool waitUntilKilled();
    // The signal that ended the child, 0 when it exited (or still runs).
    int endingSignal() const;
    qint64 pid() const { return m_process.processId(); }

    // The child's side: writes a report, and waits for the test to write a line (or to close the
    // input).
    static void sendReport(const QString& text);
    static void waitForTheTest();

private:
    QProcess m_process;
    QString m_whyNot;
};
