/*
 * Runs all tests between start-up and end of the foundation and XML layers, which end in reverse
 * order.
 */
#include "foundation/init.h"
#include "xml/init.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    foundation_initialize();
    xml_initialize();
    const int result = RUN_ALL_TESTS();
    xml_finalize();
    foundation_finalize();
    return result;
}
