#include "foundation/init.h"
#include "geodata/geodata.h"
#include "mapview/init.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);  // the font database needs it
    testing::InitGoogleTest(&argc, argv);
    foundation_initialize();
    geodata_initialize();
    mapview_initialize();
    const int rc = RUN_ALL_TESTS();
    mapview_finalize();
    return rc;
}
