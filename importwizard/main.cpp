// Program entry of Inspex and InspexVorta.

#include "foundation/debugmessages.h"
#include "foundation/init.h"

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

} // namespace

int main(int argc, char** argv)
{
    foundation_initialize();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));

    debugMessage_setMessageCallback(printMessage);
    debugMessage_write(QStringLiteral("main"), 0, QStringLiteral("%1 started").arg(QString::fromLatin1(kProgramName)));
    debugMessage_write(QStringLiteral("main"), 0,
                       QStringLiteral("The import wizard is not built yet; only the engine services run."));
    foundation_finalize();
    return 0;
}
