// Program entry of Inspex and InspexVorta.

#include "database/init.h"
#include "foundation/debugmessages.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "interlis/init.h"
#include "mapview/init.h"
#include "xml/init.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

#ifdef INSPEX_VORTA
constexpr const char* kProgramName = "InspexVorta";
#else
constexpr const char* kProgramName = "Inspex";
#endif

void printMessage(const QString& moduleName, int msgLevel, const QString& msgStr)
{
    std::printf("%s [%d] %s\n", qPrintable(moduleName), msgLevel, qPrintable(msgStr));
}

// The module state "at start" of every subsystem, lowest first.
void initializeModules()
{
    foundation_initialize();
    geodata_initialize();
    xml_initialize();
    interlis_initialize();
    database_initialize();
    mapview_initialize();
}

void finalizeModules()
{
    mapview_finalize();
    database_finalize();
    interlis_finalize();
    xml_finalize();
    foundation_finalize();
}

} // namespace

int main(int argc, char** argv)
{
    initializeModules();
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));

        debugMessage_setMessageCallback(printMessage);
        debugMessage_write(QStringLiteral("main"), 0,
                           QStringLiteral("%1 started").arg(QString::fromLatin1(kProgramName)));
        debugMessage_write(QStringLiteral("main"), 0,
                           QStringLiteral("The import wizard is not built yet; only the engine services run."));
        debugMessage_setMessageCallback(nullptr);
    }
    finalizeModules();
    return 0;
}
