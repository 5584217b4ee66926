/*
 * Runs the mapwidget module's tests through the shared test runner, with QApplication as the
 * application type.
 */
#include "mapwidget/init.h"
#include "tests/support/testmain.h"

#include <QApplication>

int main(int argc, char** argv) { return testMain_run<QApplication>(argc, argv, mapwidget_module); }
