#include "widgets/init.h"
#include "tests/support/testmain.h"

#include <QApplication>

// The window tests run without a display.
int main(int argc, char** argv) { return testMain_run<QApplication>(argc, argv, widgets_module); }
