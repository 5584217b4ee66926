#include "database/init.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "interlis/init.h"
#include "mapview/init.h"
#include "xml/init.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    foundation_initialize();
    geodata_initialize();
    xml_initialize();
    interlis_initialize();
    database_initialize();
    mapview_initialize();
    const int rc = RUN_ALL_TESTS();
    mapview_finalize();
    database_finalize();
    interlis_finalize();
    xml_finalize();
    foundation_finalize();
    return rc;
}
