#pragma once
// Helpers of the platform tests.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Sets an environment variable for the life of the object and restores its old state afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value) : m_name(name)
    {
        m_wasSet = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        qputenv(name, value.toLocal8Bit());
    }
    ~ScopedEnv()
    {
        if (m_wasSet) qputenv(m_name.constData(), m_old);
        else qunsetenv(m_name.constData());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    QByteArray m_old;
    bool m_wasSet = false;
};
