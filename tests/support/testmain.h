#pragma once
// The main of a test binary: GoogleTest's flags, the application object the suite needs, the engine's
// modules started for the run, every test run.
//
//     int main(int argc, char** argv) { return testMain_run<QCoreApplication>(argc, argv, database_module); }

#include "foundation/startup.h"

#include <QtGlobal>
#include <gtest/gtest.h>

// The application object of a suite that needs none.
struct NoApplication {
    NoApplication(int&, char**) {}
};

// Runs every test inside an application object of the given kind (QCoreApplication, QGuiApplication,
// QApplication or NoApplication), with the modules started and, at the end, finished again. Windows
// and drawings go to the offscreen platform unless QT_QPA_PLATFORM names another.
template <typename Application, typename... More>
int testMain_run(int argc, char** argv, const EngineModule& module, const More&... more)
{
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    const EngineStartup engine(module, more...);
    return RUN_ALL_TESTS();
}
