#include "database/init.h"
#include "foundation/init.h"
#include "geodata/geodata.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    foundation_initialize();
    geodata_initialize();
    database_initialize();
    const int result = RUN_ALL_TESTS();
    database_finalize();
    foundation_finalize();
    return result;
}
