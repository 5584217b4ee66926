/*
 * Test entry point: runs the foundation tests with foundation_module started first.
 */
#include "foundation/init.h"
#include "tests/support/testmain.h"

int main(int argc, char** argv) { return testMain_run<NoApplication>(argc, argv, foundation_module); }
