#include "mapview/init.h"
#include "tests/support/testmain.h"

#include <QGuiApplication>

// The font database needs the application object.
int main(int argc, char** argv) { return testMain_run<QGuiApplication>(argc, argv, mapview_module); }
