#pragma once
// Helpers of the database tests: a target geodatabase made once per suite, a clean module state for
// every test, and a recorder of user messages.

#include "database/init.h"
#include "platform/gdb/gdb.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <gtest/gtest.h>
#include <memory>

// A test with the module state at start (no workspace, runtime not tried) and the real drivers.
class DatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        gdb::runtime_setDriverProbe(nullptr);
        database_initialize();
    }
    void TearDown() override
    {
        gdb::runtime_setDriverProbe(nullptr);
        database_initialize();
    }
};

// The same with a target geodatabase (variant A) created once for the suite.
class TargetGdbTest : public DatabaseTest {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TestDir>();
        s_gdb = s_dir->file(QStringLiteral("target.gdb"));
        ASSERT_TRUE(demodata_createTarget(s_gdb, DemoTargetVariant::A).ok());
    }
    static void TearDownTestSuite()
    {
        database_initialize();
        s_dir.reset();
    }
    static inline std::unique_ptr<TestDir> s_dir;
    static inline QString s_gdb;
};

// Records the user messages shown while it lives.
class UserMessageRecorder {
public:
    UserMessageRecorder();
    ~UserMessageRecorder();
    UserMessageRecorder(const UserMessageRecorder&) = delete;
    UserMessageRecorder& operator=(const UserMessageRecorder&) = delete;
    QStringList messages() const;
};
