/*
 * Builds the wizard's environment from the running process through platform queries, the
 * application's arguments and today's date, with an exit hook that leaves Qt's event loop.
 */
#include "importwizard/ui/appenv.h"

#include "platform/system.h"

#include <QCoreApplication>

AppEnv AppEnv::fromProcess(bool extendedEdition)
{
    AppEnv env;
    env.programPath = platform_programPath();
    env.arguments = QCoreApplication::arguments();
    env.configFolder = platform_configFolder();
    env.userName = platform_userName();
    env.computerName = platform_getEnvironmentVariable(QStringLiteral("COMPUTERNAME"));
    // COMPUTERNAME wins; the platform host name is used only when that variable is unset or empty.
    if (env.computerName.isEmpty())
        env.computerName = platform_hostName();
    env.extendedEdition = extendedEdition;
    env.exitHook = [](int code) { QCoreApplication::exit(code); };
    env.today = QDate::currentDate();
    return env;
}
