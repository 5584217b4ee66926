#pragma once
// Helpers of the window tests: acting on a modal dialog once it is shown (the dialog's own event loop
// runs the action), and a private settings folder.

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// Runs action with the modal dialog as soon as one is shown. Gives up (and stops) after many turns of
// the event loop without a dialog, so that a test that shows none does not leave it behind.
inline void whenModalShown(std::function<void(QWidget*)> action)
{
    auto* timer = new QTimer;
    auto turns = std::make_shared<int>(0);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [timer, turns, action] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) {
            if (++*turns > 5000) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        action(w);
    });
    timer->start();
}

class EnvVar {
public:
    EnvVar(const char* name, const QByteArray& value) : m_name(name), m_was(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    ~EnvVar()
    {
        if (m_was) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_name;
    bool m_was;
    QByteArray m_old;
};
