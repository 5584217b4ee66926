#include "tests/support/childprocess.h"

#include "tests/support/diskfaults.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

TestChildProcess::TestChildProcess(const QString& flag, const QStringList& args, bool unprivileged)
{
    m_process.setProgram(QCoreApplication::applicationFilePath());
    m_process.setArguments(QStringList{flag} + args);
    if (unprivileged && !testfaults::runUnprivileged(m_process, &m_whyNot))
        return;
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
            if (!m_process.waitForReadyRead(120000) && !m_process.canReadLine())
                return QStringLiteral("<no report; exit %1> ").arg(m_process.exitCode())
                       + QString::fromLocal8Bit(m_process.readAllStandardError());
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
