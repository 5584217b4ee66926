#include <QCoreApplication>
#include <gtest/gtest.h>

// The platform layer has no module state of its own; the application object lets the tests run
// timers and child processes the way the program does.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
