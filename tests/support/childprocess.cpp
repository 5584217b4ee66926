#include "tests/support/childprocess.h"

#include "tests/support/diskfaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>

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

const ReachableCopy& reachableCopy()
{
    static ReachableCopy copy;
    static bool made = false;
    if (!made) {
        made = true;
        makeReachableCopy(copy);
    }
    return copy;
}

} // namespace

TestChildProcess::TestChildProcess(const QString& flag, const QStringList& args, bool unprivileged,
                                   const QStringList& starter)
{
    m_process.setProgram(QCoreApplication::applicationFilePath());
    m_process.setArguments(QStringList{flag} + args);
    if (!starter.isEmpty()) {
        m_process.setArguments(starter.mid(1) + QStringList{m_process.program()} + m_process.arguments());
        m_process.setProgram(starter.first());
    }
    if (unprivileged && !testfaults::runUnprivileged(m_process, &m_whyNot))
        return;
    if (unprivileged && testfaults::isRoot()) {
        const ReachableCopy& copy = reachableCopy();
        if (!copy.error.isEmpty()) {
            m_whyNot = copy.error;
            ADD_FAILURE() << "the child cannot be started as the unprivileged user: " << copy.error.toStdString();
            return;
        }
        m_process.setProgram(copy.program);
        m_process.setProcessEnvironment(copy.environment);
        m_process.setWorkingDirectory(copy.folder);
    }
    m_process.start();
}

TestChildProcess::~TestChildProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString TestChildProcess::report()
{
    for (;;) {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(120000) && !m_process.canReadLine()) {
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
    EXPECT_TRUE(m_process.waitForFinished(120000));
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

bool TestChildProcess::waitUntilKilled()
{
    m_process.closeWriteChannel();
    EXPECT_TRUE(m_process.waitForFinished(120000));
    return m_process.exitStatus() == QProcess::CrashExit;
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
