#include <QApplication>
#include <gtest/gtest.h>

#include "foundation/init.h"
#include "widgets/init.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The window tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    foundation_initialize();
    widgets_initialize();
    const int result = RUN_ALL_TESTS();
    widgets_finalize();
    foundation_finalize();
    return result;
}
