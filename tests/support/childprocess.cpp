#include "tests/support/childprocess.h"

#include "tests/support/diskfaults.h"
#include "tests/support/fileshim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A copy of this test program in a folder every user may enter, for children that run as the
// unprivileged user: the checkout, and with it the program, may lie in a folder only its owner may
// enter (root's home, a folder made by mktemp), and so may the temporary folder (TMPDIR); the folder
// of the copy is made in a temporary folder that user may reach (testfaults::unprivilegedTempPath).
// The program loads nothing from the build tree; the files the sanitizers read (suppression lists
// named in their options) are copied beside it and their options changed to name the copies. Made
// once per process, removed when it ends.
struct ReachableCopy {
    QString folder;
    QString program;
    QProcessEnvironment environment;
    QString error;
    QString shim; // the copy of the file fault shim, made at the first child that preloads it

    ~ReachableCopy()
    {
        if (folder.isEmpty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), ignored);
    }
};

// Copies a file into the folder under a name of its own, readable (and when asked executable) by
// every user; its path, or '' with *error.
QString copyForEveryone(const QString& from, const QString& folder, const QString& name, bool executable,
                        QString* error)
{
    const QString to = folder + u'/' + name;
    QFile source(from);
    if (!source.copy(to)) {
        *error = QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, source.errorString());
        return QString();
    }
    const mode_t mode = executable ? 0755 : 0644;
    if (::chmod(QFile::encodeName(to).constData(), mode) != 0) {
        *error = QStringLiteral("cannot open %1 to every user").arg(to);
        return QString();
    }
    return to;
}

void makeReachableCopy(ReachableCopy& copy)
{
    const QString temp = testfaults::unprivilegedTempPath();
    QByteArray folder = QFile::encodeName(temp + QStringLiteral("/inspex-child-XXXXXX"));
    if (!::mkdtemp(folder.data()) || ::chmod(folder.constData(), 0755) != 0) {
        copy.error = QStringLiteral("cannot make a folder for the child's program in %1").arg(temp);
        return;
    }
    copy.folder = QFile::decodeName(folder);
    const QString self = QCoreApplication::applicationFilePath();
    copy.program = copyForEveryone(self, copy.folder, QFileInfo(self).fileName(), true, &copy.error);
    if (copy.program.isEmpty())
        return;
    copy.environment = QProcessEnvironment::systemEnvironment();
    // The child's temporary folder is one it may reach and write (the folder TMPDIR names may be one
    // that it may only pass through).
    const QString childTemp = copy.folder + QStringLiteral("/tmp");
    if (!QDir().mkdir(childTemp)) {
        copy.error = QStringLiteral("cannot make the child's temporary folder %1").arg(childTemp);
        return;
    }
    if (!testfaults::giveToUnprivilegedUser(childTemp, &copy.error))
        return;
    copy.environment.insert(QStringLiteral("TMPDIR"), childTemp);
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const QString name = QLatin1String(variable);
        if (!copy.environment.contains(name))
            continue;
        QStringList options = copy.environment.value(name).split(u':');
        for (QString& option : options) {
            if (!option.startsWith(QLatin1String("suppressions=")))
                continue;
            const QString list = copyForEveryone(option.section(u'=', 1), copy.folder, name + QStringLiteral(".supp"),
                                                 false, &copy.error);
            if (list.isEmpty())
                return;
            option = QStringLiteral("suppressions=") + list;
        }
        copy.environment.insert(name, options.join(u':'));
    }
}

ReachableCopy& reachableCopy()
{
    static ReachableCopy copy;
    static bool made = false;
    if (!made) {
        made = true;
        makeReachableCopy(copy);
    }
    return copy;
}

// Makes the libraries that the child's LD_PRELOAD names from the build tree (the file fault shim) ones
// that the unprivileged user may read: names the copy beside the program instead. The sanitizer runtime
// is a file of the system. False with *error when the copy cannot be made.
bool preloadReachably(ReachableCopy& copy, QList<QPair<QString, QString>>& environment, QString* error)
{
    const QString shim = fileshim::libraryPath();
    for (auto& [name, value] : environment) {
        if (name != QLatin1String("LD_PRELOAD") || shim.isEmpty())
            continue;
        QStringList libraries = value.split(u':');
        for (QString& library : libraries) {
            if (library != shim)
                continue;
            if (copy.shim.isEmpty()) {
                copy.shim = copyForEveryone(shim, copy.folder, QFileInfo(shim).fileName(), false, error);
                if (copy.shim.isEmpty())
                    return false;
            }
            library = copy.shim;
        }
        value = libraries.join(u':');
    }
    return true;
}

} // namespace

TestChildProcess::TestChildProcess(const QString& flag, const QStringList& args, bool unprivileged,
                                   const QStringList& starter, const QList<QPair<QString, QString>>& environment)
{
    QString program = QCoreApplication::applicationFilePath();
    QList<QPair<QString, QString>> variables = environment;
    std::optional<QProcessEnvironment> childEnvironment;
    if (unprivileged && !testfaults::runUnprivileged(m_process, &m_whyNot))
        return;
    if (unprivileged && testfaults::isRoot()) {
        ReachableCopy& copy = reachableCopy();
        QString error = copy.error;
        if (error.isEmpty())
            preloadReachably(copy, variables, &error);
        if (!error.isEmpty()) {
            m_whyNot = error;
            ADD_FAILURE() << "the child cannot be started as the unprivileged user: " << error.toStdString();
            return;
        }
        program = copy.program;
        childEnvironment = copy.environment;
        m_process.setWorkingDirectory(copy.folder);
    }
    QStringList arguments = QStringList{flag} + args;
    if (!starter.isEmpty()) {
        // The child's own variables reach it through env, so that the starter runs without them.
        QStringList settings;
        for (const auto& [name, value] : variables)
            settings << name + u'=' + value;
        if (!settings.isEmpty())
            settings.prepend(QStringLiteral("env"));
        arguments = starter.mid(1) + settings + QStringList{program} + arguments;
        program = starter.first();
    } else if (!variables.isEmpty()) {
        if (!childEnvironment)
            childEnvironment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : variables)
            childEnvironment->insert(name, value);
    }
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    if (childEnvironment)
        m_process.setProcessEnvironment(*childEnvironment);
    m_process.start();
}

TestChildProcess::~TestChildProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

namespace {

// How long a wait for a child may still take: until shortly before the test program's own time limit
// (INSPEX_TEST_TIMEOUT seconds from its start, which CTest's limit of the test matches; 600 where it is
// not set), so that a busy machine slows a correct child down without failing it, and a child that hangs
// is still described before CTest ends the test program.
qint64 processAgeMs()
{
    // The start of this process in clock ticks since the boot (/proc/self/stat, the 22nd field, after
    // the name in brackets), and the time since the boot.
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double since = uptime.readAll().split(' ').value(0).toDouble();
    if (fields.size() < 20 || since <= 0)
        return 0;
    const double started = fields[19].toDouble() / double(::sysconf(_SC_CLK_TCK));
    return qint64((since - started) * 1000);
}

int msLeftForChildren()
{
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("INSPEX_TEST_TIMEOUT", &ok);
    const qint64 left = qint64(ok && limit > 0 ? limit : 600) * 1000 - 30000 - processAgeMs();
    return int(std::clamp<qint64>(left, 1000, 24LL * 3600 * 1000));
}

} // namespace

QString TestChildProcess::report()
{
    for (;;) {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(msLeftForChildren()) && !m_process.canReadLine()) {
                // Why the child ended without a report: the program did not start (the error of its
                // exec), or how it ended, with what it wrote on its error output.
                QString why;
                if (m_process.error() == QProcess::FailedToStart)
                    why = QStringLiteral("<no report; %1 did not start: %2> ")
                              .arg(m_process.program(), m_process.errorString());
                else if (m_process.state() != QProcess::NotRunning)
                    why = QStringLiteral("<no report; the child still runs> ");
                else if (m_process.exitStatus() == QProcess::CrashExit)
                    why = QStringLiteral("<no report; the child crashed: %1> ").arg(m_process.errorString());
                else
                    why = QStringLiteral("<no report; exit %1> ").arg(m_process.exitCode());
                return why + QString::fromLocal8Bit(m_process.readAllStandardError());
            }
        }
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        if (line.startsWith(QLatin1String("@@")))
            return line.mid(2);
    }
}

void TestChildProcess::tell()
{
    m_process.write("go\n");
    m_process.waitForBytesWritten();
}

void TestChildProcess::kill()
{
    m_process.kill();
    EXPECT_TRUE(m_process.waitForFinished());
    EXPECT_EQ(m_process.exitStatus(), QProcess::CrashExit);
}

int TestChildProcess::waitForExit()
{
    m_process.closeWriteChannel();
    EXPECT_TRUE(m_process.state() == QProcess::NotRunning || m_process.waitForFinished(msLeftForChildren()));
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

bool TestChildProcess::waitUntilKilled()
{
    m_process.closeWriteChannel();
    EXPECT_TRUE(m_process.state() == QProcess::NotRunning || m_process.waitForFinished(msLeftForChildren()));
    return m_process.exitStatus() == QProcess::CrashExit;
}

int TestChildProcess::endingSignal() const
{
    // A child that a signal ended has the signal's number as its exit code.
    return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::CrashExit
             ? m_process.exitCode()
             : 0;
}

void TestChildProcess::sendReport(const QString& text)
{
    std::fputs(("@@" + text + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void TestChildProcess::waitForTheTest()
{
    std::string line;
    std::getline(std::cin, line);
}
