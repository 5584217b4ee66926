#include "widgets/init.h"
#include "tests/support/testmain.h"

#include <QApplication>
#include <cstring>

// The message dialogs on a screen of a given size (dialogs_test.cpp): the suite starts its own binary
// with "--message-screen-child <width> <height>".
int messageScreenChildMain(int argc, char** argv);

// The window tests run without a display.
int main(int argc, char** argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--message-screen-child") == 0) return messageScreenChildMain(argc, argv);
    return testMain_run<QApplication>(argc, argv, widgets_module);
}
