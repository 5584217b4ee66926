/*
 * Checks how rows of the version table become a major and minor number, which row counts as the
 * highest, and whether that version is judged the current data model. It also checks how versions
 * compare and how the table name gets its schema qualifier. Each VersionCase packs its rows into
 * one "|"-joined string, which rows() splits before modelVersion_highest sees it. PrintTo makes
 * gtest name a failing case by that same string.
 */
#include "importwizard/engine/modelversion.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

// One case: the table rows, the major and minor numbers expected from the highest row that parses
// (0 and 0 when none does, as for "abc" or ""), and whether that version is current.
struct VersionCase {
    const char* values; // rows of the version table, separated by "|"
    int expectedMajor;
    int expectedMinor;
    bool current;
};

// Without this overload gtest would print the struct's raw bytes in a failure; this prints the row
// string instead.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.values << '"'; }

QStringList rows(const char* values)
{
    // SkipEmptyParts makes "" give no rows at all, so the last case reaches modelVersion_highest
    // with an empty list and expects 0.0, not current.
    return QString::fromUtf8(values).split(u'|', Qt::SkipEmptyParts);
}

class ModelVersionTable : public testing::TestWithParam<VersionCase> {};

TEST_P(ModelVersionTable, HighestVersionAndDataModel)
{
    const VersionCase& c = GetParam();
    const ModelVersion v = modelVersion_highest(rows(c.values));
    EXPECT_EQ(v.majorNumber, c.expectedMajor) << c.values;
    EXPECT_EQ(v.minorNumber, c.expectedMinor) << c.values;
    // By the cases, versions from 5.4 up are current: 5.3 and 5 (that is 5.0) are not, while 5.4,
    // 5.4.1, 5.10 and 6 are.
    EXPECT_EQ(modelVersion_isCurrentModel(v), c.current) << c.values;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ModelVersionTable,
    testing::Values(
        // 5.10 is newer than 5.4: major and minor are whole numbers, not a decimal fraction.
        VersionCase{"5.10", 5, 10, true},
        VersionCase{"5.10.2", 5, 10, true},
        VersionCase{"5.3|5.4.2|5.10", 5, 10, true},
        VersionCase{"5.10|5.9", 5, 10, true},
        VersionCase{"5.3", 5, 3, false},
        VersionCase{"5.4.1", 5, 4, true},
        VersionCase{"5.4", 5, 4, true},
        VersionCase{"5,4", 5, 4, true},
        VersionCase{"6", 6, 0, true},
        VersionCase{"5", 5, 0, false},
        VersionCase{" 5.4 ", 5, 4, true},
        VersionCase{"abc", 0, 0, false},
        VersionCase{"5.x", 0, 0, false},
        VersionCase{"-5.4", 0, 0, false},
        VersionCase{".4", 0, 0, false},
        VersionCase{"5.", 0, 0, false},
        VersionCase{"abc|5.3", 5, 3, false},
        VersionCase{"", 0, 0, false}));

TEST(ModelVersion, ComparesMajorBeforeMinor)
{
    EXPECT_LT(modelVersion_parse(QStringLiteral("5.9")), modelVersion_parse(QStringLiteral("5.10")));
    EXPECT_LT(modelVersion_parse(QStringLiteral("5.99")), modelVersion_parse(QStringLiteral("6.0")));
    // A third component is dropped, so 5.4.1 and 5.4.9 compare equal and 5.10.2 prints as 5.10.
    EXPECT_EQ(modelVersion_parse(QStringLiteral("5.4.1")), modelVersion_parse(QStringLiteral("5.4.9")));
    EXPECT_EQ(modelVersion_parse(QStringLiteral("5.10.2")).toText(), QStringLiteral("5.10"));
    EXPECT_TRUE(modelVersion_parse(QStringLiteral("garbage")).isZero());
}

TEST(ModelVersion, TableNameGetsOneQualifierPoint)
{
    EXPECT_EQ(modelVersion_tableName(QStringLiteral("dbo")), QStringLiteral("dbo.kv_version"));
    // A trailing point on the schema is not doubled, and an empty schema gives the bare table name
    // with no point.
    EXPECT_EQ(modelVersion_tableName(QStringLiteral("dbo.")), QStringLiteral("dbo.kv_version"));
    EXPECT_EQ(modelVersion_tableName(QString()), QStringLiteral("kv_version"));
}

} // namespace
