/*
 * Runs every registered GoogleTest test after initializing the foundation, geodata and both
 * INTERLIS data source modules, then finalizes the foundation.
 */
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/datasourceinterlis2.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    foundation_initialize();
    geodata_initialize();
    datasourceInterlis2_initialize();
    datasourceInterlis_initialize();
    const int result = RUN_ALL_TESTS();
    foundation_finalize();
    return result;
}
