// Program entry of Inspex and InspexVorta: the module state at start, the application object, the
// wizard with its windows, and the event loop. The program ends when the event loop ends: a page is
// closed, or "Abbruch", "Abschliessen" or the build check end it with exit code 0.

#include "database/init.h"
#include "importwizard/engine/init.h"
#include "importwizard/ui/appenv.h"
#include "importwizard/ui/inspexwizard.h"
#include "importwizard/ui/qttranslations.h"
#include "importwizard/ui/wizardwindows.h"
#include "interlis/init.h"
#include "mapwidget/init.h"
#include "widgets/init.h"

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

} // namespace

int main(int argc, char** argv)
{
    // The module state "at start" of every subsystem, lowest first; the window layer once the
    // application object exists.
    const EngineStartup engine(interlis_module, database_module, importengine_module, mapwidget_module);
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromLatin1(kProgramName));
        const std::unique_ptr<QTranslator> qtTexts = inspexWizard_qtTranslator();
        if (qtTexts)
            QApplication::installTranslator(qtTexts.get());
        const EngineStartup windows(widgets_module);
        InspexWizard wizard(AppEnv::fromProcess(kExtendedEdition), inspexWizard_programWindows());
        wizard.start();
        result = QApplication::exec();
    }
    return result;
}
