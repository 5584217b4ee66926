#include "foundation/init.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    foundation_initialize();
    return RUN_ALL_TESTS();
}
