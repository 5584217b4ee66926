// Program entry of Inspex and InspexVorta: the module state at start, the application object, the
// wizard with its windows, and the event loop. The program ends when the event loop ends: page 1 is
// closed, or "Abbruch", "Abschliessen" or the build check end it with exit code 0.

#include "database/init.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "importwizard/ui/appenv.h"
#include "importwizard/ui/inspexwizard.h"
#include "importwizard/ui/qttranslations.h"
#include "importwizard/ui/wizardwindows.h"
#include "interlis/init.h"
#include "mapview/init.h"
#include "mapwidget/mapimagewidget.h"
#include "widgets/init.h"
#include "xml/init.h"

#include <QApplication>
#include <QTranslator>

namespace {

#ifdef INSPEX_VORTA
constexpr bool kExtendedEdition = true;
constexpr const char* kProgramName = "InspexVorta";
#else
constexpr bool kExtendedEdition = false;
constexpr const char* kProgramName = "Inspex";
#endif

// The module state "at start" of every subsystem, lowest first.
void initializeModules()
{
    foundation_initialize();
    geodata_initialize();
    xml_initialize();
    interlis_initialize();
    database_initialize();
    mapview_initialize();
    mapwidget_initialize();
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
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromLatin1(kProgramName));
        const std::unique_ptr<QTranslator> qtTexts = inspexWizard_qtTranslator();
        if (qtTexts)
            QApplication::installTranslator(qtTexts.get());
        widgets_initialize();
        {
            InspexWizard wizard(AppEnv::fromProcess(kExtendedEdition), inspexWizard_programWindows());
            wizard.start();
            result = QApplication::exec();
        }
        widgets_finalize();
    }
    finalizeModules();
    return result;
}
