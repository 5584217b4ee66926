#include "database/init.h"
#include "interlis/init.h"
#include "mapwidget/init.h"
#include "tests/support/testmain.h"
#include "widgets/init.h"

#include <QApplication>

// The wizard's windows are driven without a display.
int main(int argc, char** argv)
{
    return testMain_run<QApplication>(argc, argv, interlis_module, database_module, mapwidget_module, widgets_module);
}
