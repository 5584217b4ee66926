// The geodatabase builder: tables, fields, rows and variant tags of a schema text; bad schema texts
// and existing paths are refused.

#include "platform/gdb/gdb.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

using namespace gdb;

// The target directory already exists, so the build is refused with InvalidArgument even though
// the schema text itself is valid.
TEST(FixtureBuilder, refusesAnExistingPathAndReportsTheBadSchemaLine)
{
    TestDir dir;
    Status s = fixture_build(dir.path(), "table t\nfield a string 10\n");
    EXPECT_EQ(s.code, StatusCode::InvalidArgument);

    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"table t\nfield a text 10\n", "line 2"},
        {"field a string\n", "line 1"},
        {"table t\nfield a string\nrow b\n", "line 3"},
        {"table t polyline epsg=2056 wobbly\n", "line 1"},
        {"[A unclosed\n", "line 1"},
    };
    for (const auto& c : cases) {
        s = fixture_build(dir.file("bad.gdb"), QString::fromLatin1(c.text), "A");
        EXPECT_EQ(s.code, StatusCode::InvalidArgument) << c.text;
        EXPECT_TRUE(s.message.contains(QLatin1String(c.where))) << s.message.toStdString();
    }
    // A row naming a column that the table lacks gives NotFound, not InvalidArgument.
    s = fixture_build(dir.file("unknowncol.gdb"), "table t\nfield a string\nrow b=1\n");
    EXPECT_EQ(s.code, StatusCode::NotFound);
}

// Lines tagged with variants belong to those variants only (tags folded, separated by blanks or
// commas); untagged lines belong to every variant, and the empty variant takes only those.
TEST(FixtureBuilder, takesTheUntaggedLinesAndThoseOfTheVariant)
{
    const char* schema = "table t\n"
                         "field a string 10\n"
                         "[X] field x short\n"
                         "[Y, z] field y short\n"
                         "row a=all\n"
                         "[x] row a=only x\n"
                         "[Q] table q\n";
    // Trace for variant "Z": "[Y, z]" lists z after a comma, so field y is kept. "[X]" and "[x]"
    // are dropped, leaving the rows "all" only.
    const struct {
        const char* variant;
        QStringList fields;
        QStringList rows;
        bool hasQ;
    } cases[] = {
        {"X", {"OBJECTID", "a", "x"}, {"all", "only x"}, false},
        {"Z", {"OBJECTID", "a", "y"}, {"all"}, false},
        {"", {"OBJECTID", "a"}, {"all"}, false},
        {"Q", {"OBJECTID", "a"}, {"all"}, true},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh directory because the builder refuses a path that already
        // exists.
        TestDir dir;
        const QString path = dir.file("v.gdb");
        const Status s = fixture_build(path, QString::fromLatin1(schema), QString::fromLatin1(c.variant));
        ASSERT_TRUE(s.ok()) << c.variant << ": " << s.message.toStdString();
        Workspace ws = Workspace::open(path);
        const Table t = ws.openTable("t");
        ASSERT_TRUE(t) << c.variant;
        QStringList fields;
        // OBJECTID comes first in every expected list, ahead of the fields that the schema
        // declares.
        for (int i = 0; i < t.fieldCount(); ++i)
            fields << t.field(i).name;
        EXPECT_EQ(fields, c.fields) << c.variant;
        QStringList rows;
        Cursor cursor = t.search();
        while (Row row = cursor.next())
            rows << row.valueText(t.findField("a"));
        EXPECT_EQ(rows, c.rows) << c.variant;
        // Table q is tagged [Q], so it exists only for that variant, while table t is built for
        // every variant.
        EXPECT_EQ(!ws.openTable("q").isNull(), c.hasQ) << c.variant;
    }
}

TEST(FixtureBuilder, escapesBarsAndKeepsGivenGlobalIds)
{
    TestDir dir;
    const QString path = dir.file("x.gdb");
    // In the schema text, "x\|y" keeps its bar as part of the value, and " | " separates the two
    // assignments of the row.
    const Status s = fixture_build(path,
                                   "table t\nfield a string 20\nfield globalid globalid\n"
                                   "row a=x\\|y | globalid={aaaaaaaa-0000-4000-8000-000000000001}\nrow a=z\n");
    ASSERT_TRUE(s.ok()) << s.message.toStdString();
    const Table t = Workspace::open(path).openTable("t");
    Cursor c = t.search();
    Row r1 = c.next();
    Row r2 = c.next();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1.valueText(t.findField("a")), "x|y");
    // The given global id is kept and read back in upper case.
    EXPECT_EQ(r1.valueText(t.findField("globalid")), "{AAAAAAAA-0000-4000-8000-000000000001}");
    // The second row has no global id of its own, so one is generated: 38 characters, braces
    // included.
    EXPECT_EQ(r2.valueText(t.findField("globalid")).size(), 38);
}

} // namespace
