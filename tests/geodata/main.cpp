/*
 * Initializes gtest, the foundation library and geodata, then runs every registered test.
 */
#include "foundation/init.h"
#include "geodata/geodata.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    foundation_initialize();
    geodata_initialize();
    return RUN_ALL_TESTS();
}
