#include "database/init.h"
#include "importwizard/engine/init.h"
#include "interlis/init.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>

// The work of a second process in the tests of imports that meet faults (importfaults_test.cpp):
// the suite starts its own binary with "--import-child".
int importChildMain(const QStringList& arguments);
// The work of a copy of the wizard answering value mappings (valuemapping_test.cpp): "--mapping-child".
int mappingChildMain(const QStringList& arguments);
// The work of a second process in the tests of imports that write each inspection once
// (importonce_test.cpp): "--once-child".
int onceChildMain(const QStringList& arguments);

int main(int argc, char** argv)
{
    const bool importChild = argc > 1 && std::strcmp(argv[1], "--import-child") == 0;
    const bool mappingChild = argc > 1 && std::strcmp(argv[1], "--mapping-child") == 0;
    const bool onceChild = argc > 1 && std::strcmp(argv[1], "--once-child") == 0;
    if (!importChild && !mappingChild && !onceChild)
        testing::InitGoogleTest(&argc, argv);
    // What runs keep of the user goes to a folder of the test program's own (its children keep it).
    const PrivateConfigHome config;
    QCoreApplication app(argc, argv);
    const EngineStartup engine(interlis_module, database_module, importengine_module);
    if (mappingChild)
        return mappingChildMain(app.arguments().mid(2));
    if (onceChild)
        return onceChildMain(app.arguments().mid(2));
    return importChild ? importChildMain(app.arguments().mid(2)) : RUN_ALL_TESTS();
}
