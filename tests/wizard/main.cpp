#include "database/init.h"
#include "importwizard/engine/init.h"
#include "interlis/init.h"
#include "mapwidget/init.h"
#include "tests/support/testmain.h"
#include "tests/support/testsupport.h"
#include "widgets/init.h"

#include <QApplication>

// The wizard's windows are driven without a display.
int main(int argc, char** argv)
{
    // What runs keep of the user goes to a folder of the test program's own.
    const PrivateConfigHome config;
    return testMain_run<QApplication>(argc, argv, interlis_module, database_module, importengine_module,
                                      mapwidget_module, widgets_module);
}
