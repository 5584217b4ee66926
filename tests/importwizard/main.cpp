#include "database/init.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "interlis/init.h"
#include "xml/init.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    foundation_initialize();
    geodata_initialize();
    xml_initialize();
    interlis_initialize();
    database_initialize();
    const int result = RUN_ALL_TESTS();
    database_finalize();
    interlis_finalize();
    xml_finalize();
    foundation_finalize();
    return result;
}
