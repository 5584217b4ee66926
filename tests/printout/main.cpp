#include "database/init.h"
#include "interlis/init.h"
#include "mapview/init.h"
#include "tests/support/testmain.h"

#include <QApplication>
#include <QStringList>
#include <cstring>

// The work of a second process that prints to a PDF and is killed on the way (print_test.cpp): the
// suite starts its own binary with "--print-child".
int printChildMain(const QStringList& arguments);

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--print-child") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return printChildMain(app.arguments().mid(2));
    }
    return testMain_run<QApplication>(argc, argv, interlis_module, database_module, mapview_module);
}
