#include "database/init.h"
#include "interlis/init.h"
#include "mapview/init.h"
#include "tests/support/testmain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    return testMain_run<QApplication>(argc, argv, interlis_module, database_module, mapview_module);
}
