#pragma once
// What the wizard takes from the process it runs in: the program path (it decides the default ".ini"
// and the build check), the command line, how long the splash screen stays, who and where we are, how
// the program ends, and today's date. The program fills it from the running process; tests fill it
// with their own values (splash 0 ms, an exit hook that records the code).

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

struct AppEnv {
    QString programPath;        // full path of the program file
    QStringList arguments;      // the command line; arguments[0] is the program
    QString configFolder;       // the user's configuration folder (the per-user ".ini" place)
    int splashMs = 4000;        // how long the splash screen stays at start-up
    QString userName;
    QString computerName;
    bool extendedEdition = false; // built with the VORTA extension
    // Ends the program with the exit code. The wizard calls it and then returns from its handler
    // without further work.
    std::function<void(int)> exitHook;
    QDate today;

    // The values of the running process: the program path, the application's arguments, the user's
    // configuration folder, the login and host name, today's date, and an exit hook that leaves the
    // event loop with the code.
    static AppEnv fromProcess(bool extendedEdition);
};
