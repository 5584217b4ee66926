#include "foundation/init.h"
#include "geodata/geodata.h"
#include "mapview/init.h"
#include "mapwidget/mapimagewidget.h"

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
    mapview_initialize();
    mapwidget_initialize();
    const int rc = RUN_ALL_TESTS();
    mapview_finalize();
    foundation_finalize();
    return rc;
}
