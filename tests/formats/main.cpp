/*
 * Runs the format tests through testMain_run under a QGuiApplication, with the interlis, database
 * and mapview modules.
 */
#include "database/init.h"
#include "interlis/init.h"
#include "mapview/init.h"
#include "tests/support/testmain.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    return testMain_run<QGuiApplication>(argc, argv, interlis_module, database_module, mapview_module);
}
