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

