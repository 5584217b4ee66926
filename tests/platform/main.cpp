#include <QCoreApplication>
#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>

// The work of a second process in the tests of geodatabases written by several processes
// (gdb_process_test.cpp): the suite starts its own binary with "--gdb-child".
int gdbChildMain(const QStringList& arguments);
// The work of a second process that is killed while it replaces a file (replacefile_test.cpp).
int replaceChildMain(const QStringList& arguments);
// The work of a second process on the records of edit sessions (gdb_editrecord_test.cpp).
int editRecordChildMain(const QStringList& arguments);
// The file operations of a child under the file fault shim (fileshim_test.cpp).
int fileShimChildMain(const QStringList& arguments);

// The platform layer has no module state of its own; the application object lets the tests run
// timers and child processes the way the program does.
int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--gdb-child") == 0) {
        QCoreApplication app(argc, argv);
        return gdbChildMain(app.arguments().mid(2));
    }
    if (argc > 1 && std::strcmp(argv[1], "--replace-child") == 0) {
        QCoreApplication app(argc, argv);
        return replaceChildMain(app.arguments().mid(2));
    }
    if (argc > 1 && std::strcmp(argv[1], "--edit-record-child") == 0) {
        QCoreApplication app(argc, argv);
        return editRecordChildMain(app.arguments().mid(2));
    }
    if (argc > 1 && std::strcmp(argv[1], "--fileshim-child") == 0) {
        QCoreApplication app(argc, argv);
        return fileShimChildMain(app.arguments().mid(2));
    }
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
