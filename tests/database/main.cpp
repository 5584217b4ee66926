/*
 * Runs this program's database tests in a QCoreApplication through the shared test runner.
 */
#include "database/init.h"
#include "tests/support/testmain.h"

#include <QCoreApplication>

int main(int argc, char** argv) { return testMain_run<QCoreApplication>(argc, argv, database_module); }
