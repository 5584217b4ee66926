#pragma once
// The demo target geodatabase in a test's folder, for the suites that link the demo data.

#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <gtest/gtest.h>

// Makes the demo target of the variant at name in the test folder and returns its path; a target that
// cannot be made fails the test.
inline QString testDemoTarget(const TestDir& dir, DemoTargetVariant variant = DemoTargetVariant::A,
                              const QString& name = QStringLiteral("target.gdb"))
{
    const QString path = dir.file(name);
    const gdb::Status st = demodata_createTarget(path, variant);
    EXPECT_TRUE(st.ok()) << qPrintable(st.message);
    return path;
}
