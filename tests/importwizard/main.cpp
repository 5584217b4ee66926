#include "database/init.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "interlis/init.h"
#include "xml/init.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>

// The work of a second process in the tests of imports that meet faults (importfaults_test.cpp):
// the suite starts its own binary with "--import-child".
int importChildMain(const QStringList& arguments);

int main(int argc, char** argv)
{
    const bool child = argc > 1 && std::strcmp(argv[1], "--import-child") == 0;
    if (!child)
        testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    foundation_initialize();
    geodata_initialize();
    xml_initialize();
    interlis_initialize();
    database_initialize();
    const int result = child ? importChildMain(app.arguments().mid(2)) : RUN_ALL_TESTS();
    database_finalize();
    interlis_finalize();
    xml_finalize();
    foundation_finalize();
    return result;
}
