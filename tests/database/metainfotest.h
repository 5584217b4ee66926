#pragma once
// The metadata, id and stamp tests run on every SQL backend: a backend hands out new empty databases
// (as connection definitions) and runs fixture statements in them outside the code under test.

#include "database/dbaccess.h"
#include "database/dbmetainfo.h"
#include "database/init.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>

class MetaBackend {
public:
    virtual ~MetaBackend() = default;
    // A new empty database: its definition for dbAccess_openConnection ('' with the reason on failure).
    virtual QString newDatabase(QString& error) = 0;
    // Runs fixture statements, one by one, in the database of a definition.
    virtual bool run(const QString& definition, const QStringList& statements, QString& error) = 0;
    // The column type of binary data.
    virtual QString blobType() const = 0;
    virtual sql::Kind kind() const = 0;
};

using MetaBackendFactory = std::function<std::unique_ptr<MetaBackend>()>;

struct MetaBackendParam {
    const char* name;
    MetaBackendFactory make;
};

// A test with the database module at start (usage row and post-open steps installed), no pauses, a
// manual clock at 2024-01-31 12:00:05 and a fresh backend.
class MetaInfoTest : public testing::TestWithParam<MetaBackendParam> {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new database holding the product schema and the sample tables, plus extra statements.
    QString productDatabase(const QStringList& extra = {});
    QString emptyDatabase();
    void run(const QString& definition, const QStringList& statements);
    // Opens a definition through dbAccess_openConnection (for write).
    void open(sql::Connection& connection, const QString& definition);
    // The first field of the first row, read outside the code under test.
    QVariant value(sql::Connection& connection, const QString& statement, const QVariantList& values = {});
    // The same as text ('' for NULL).
    QString text(sql::Connection& connection, const QString& statement);
    int count(sql::Connection& connection, const QString& table);

    std::unique_ptr<MetaBackend> backend;
    ManualClock clock{QDateTime(QDate(2024, 1, 31), QTime(12, 0, 5))};
};

// The product schema and sample tables as portable statements.
QStringList metaInfoSchema(const QString& blobType);
// The user tests expect in the stamps.
QString metaInfoUserName();
