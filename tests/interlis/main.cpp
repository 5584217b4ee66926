#include "foundation/init.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    foundation_initialize();
    const int result = RUN_ALL_TESTS();
    foundation_finalize();
    return result;
}
