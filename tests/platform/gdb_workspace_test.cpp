// Reading through the geodatabase layer: workspaces by path kind, tables and fields by name,
// query filters, cursors, row counts and value texts.

#include "platform/gdb/gdb.h"
#include "tests/platform/platformtest.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

using namespace gdb;

// Builds a small file geodatabase from a text schema and reads it back through the gdb layer.
// Workspace::open maps a path to a workspace; openTable finds tables; Table's search, rowCount and
// getRow hand out Cursors and Rows whose typed values and texts are checked. The GdbRead fixture
// rebuilds the database for every test in a temporary folder, so rows written by one test never
// reach another. The tests rely on the Roads rows getting object ids 1 to 4 in the order listed,
// so "Main" and "main" are rows 1 and 2 and "it's" is row 3. Other tests cover path rules,
// shapefiles, very long paths and subtypes read from definition XML.
const char* kSchema = R"(
domain dKind short: 1=Hauptstrasse | 2=Nebenstrasse
table Roads polyline epsg=2056
field NAME string 20
field kind short domain=dKind
field globalid globalid
row NAME=Main | kind=1 | shape=LINESTRING(2600000 1200000,2600100 1200000)
row NAME=main | kind=2 | shape=LINESTRING(2600000 1200000,2600000 1200100)
row NAME=it's | kind=2 | shape=LINESTRING(2600100 1200000,2600200 1200000)
row NAME=its | kind=1 | shape=LINESTRING(2600200 1200000,2600300 1200000)
table People
field name string 30
field born date
field height double
field weight float
field count long
field small short
row name=Anna | born=15.01.2023 | height=1.75 | weight=61.1 | count=3 | small=-2
row name=Beat | born=19991231 | height=2.5 | count=12
row name=Cleo
)";

// A failed ASSERT in SetUp ends the test before its body runs, so every test body may assume both
// tables are open.
class GdbRead : public testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("data.gdb");
        ASSERT_TRUE(fixtureBuilt(path, QString::fromLatin1(kSchema)));
        ws = Workspace::open(path);
        ASSERT_TRUE(ws);
        // The names are spelled in a different case than in the schema, so the setup itself
        // depends on case-insensitive table lookup.
        roads = ws.openTable("roads");
        people = ws.openTable("PEOPLE");
        ASSERT_TRUE(roads && people);
    }

    // Returns object ids in the order the cursor yields them; the default filter yields every row,
    // and the loop ends when next() returns an empty Row.
    QList<qint64> oids(Table t, const QueryFilter& f = QueryFilter())
    {
        QList<qint64> r;
        Cursor c = t.search(f);
        while (Row row = c.next())
            r << row.oid();
        return r;
    }

    // Members are destroyed in reverse order, so the folder is declared first and outlives the
    // workspace and tables that use files inside it.
    TestDir dir;
    QString path;
    Workspace ws;
    Table roads;
    Table people;
};

// Checks each case's root path and kind. A trailing slash is dropped, ".GDB" is matched in any
// case, a file inside a geodatabase resolves to its folder, backslashes become forward slashes, a
// shapefile resolves to its folder and an unknown extension gives None with an empty path.
TEST(GdbWorkspacePath, choosesTheWorkspaceByPathKind)
{
    const struct {
        QString path;
        WorkspaceKind kind;
        QString workspace;
    } cases[] = {
        {"/d/x.gdb", WorkspaceKind::FileGdb, "/d/x.gdb"},
        {"/d/x.GDB/", WorkspaceKind::FileGdb, "/d/x.GDB"},
        {"/d/x.gdb/a00000001.gdbtable", WorkspaceKind::FileGdb, "/d/x.gdb"},
        {"C:\\data\\x.gdb\\a00000001.gdbtable", WorkspaceKind::FileGdb, "C:/data/x.gdb"},
        {"/d/roads.shp", WorkspaceKind::Shapefile, "/d"},
        {"/d/old.MDB", WorkspaceKind::PersonalGdb, "/d/old.MDB"},
        {"/d/notes.txt", WorkspaceKind::None, ""},
        {"/d/noextension", WorkspaceKind::None, ""},
    };
    for (const auto& c : cases) {
        // The kind starts at FileGdb, so the None cases prove the function writes the kind rather
        // than leaving it untouched.
        WorkspaceKind k = WorkspaceKind::FileGdb;
        EXPECT_EQ(Workspace::workspacePathFor(c.path, &k), c.workspace) << c.path.toStdString();
        EXPECT_EQ(k, c.kind) << c.path.toStdString();
    }
}

// Trace lines starting with the GDAL prefix, collected while the hook is set, so the long-path
// test can require that none were reported.
QStringList g_gdalErrors;

void collectGdalErrors(const QString&, int, const QString& text)
{
    if (text.startsWith(QLatin1String("GDAL: ")))
        g_gdalErrors << text;
}

// A folder path of exactly `length` characters below base, ending in "x.gdb" (folders of at most 200
// characters on the way).
QString pathOfLength(const QString& base, int length)
{
    QString p = base;
    // The 6 reserved characters are "/x.gdb", and each segment costs its length plus one slash.
    // For example, a base of 20 characters and a length of 30 give need 4, one segment "/ddd", and
    // 20 + 4 + 6 = 30.
    for (int need = length - int(base.size()) - 6; need > 0;) {
        const int segment = std::min(need - 1, 200);
        p += u'/' + QString(segment, u'd');
        need -= segment + 1;
    }
    return p + QStringLiteral("/x.gdb");
}

// GDAL 3.6 cannot form the paths of a geodatabase's files beyond about 2000 characters: such a
// folder is refused at the open, in German, with the longest path possible; a geodatabase whose
// path has that length is read and written without an error of GDAL.
TEST(GdbWorkspacePath, refusesAFolderWhosePathIsTooLongForGdalAndWritesOneAtTheLimitCleanly)
{
    TestDir dir;
    QString current = dir.file("short.gdb");
    // kOrdersSchema comes from the support header; the final count of 2 means it has one row
    // besides the row written here.
    ASSERT_TRUE(fixtureBuilt(current, QString::fromLatin1(kOrdersSchema)));
    // Creates the parent folders and renames the whole geodatabase folder. A failed ASSERT inside
    // the lambda only leaves the lambda, and current changes only after both steps succeed.
    const auto moveTo = [&](const QString& target) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        ASSERT_TRUE(QDir().rename(current, target)) << target.size();
        current = target;
    };
    // A length over the limit makes the refusal state both the actual length and the longest
    // allowed one, which the pattern captures.
    moveTo(pathOfLength(dir.path(), 2030));
    Status s;
    EXPECT_FALSE(Workspace::open(current, &s));
    EXPECT_EQ(s.code, StatusCode::InvalidArgument);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("ist zu lang: er hat 2030 Zeichen, möglich sind höchstens (\\d+)\\."))
            .match(s.message);
    ASSERT_TRUE(m.hasMatch()) << s.message.toStdString();
    const int longest = m.captured(1).toInt();
    // The bounds only pin the limit near 2000 characters, so the test does not depend on the exact
    // value GDAL allows.
    EXPECT_GT(longest, 1950);
    EXPECT_LT(longest, 2030);
    // One character over the longest path: refused.
    moveTo(pathOfLength(dir.path(), longest + 1));
    EXPECT_FALSE(Workspace::open(current, &s));
    EXPECT_TRUE(s.message.contains(QStringLiteral("ist zu lang"))) << s.message.toStdString();
    // The longest path: read and written without an error of GDAL.
    moveTo(pathOfLength(dir.path(), longest));
    // The error list is cleared and the hook set just before the workspace at the limit is used,
    // so only that open, edit and search are checked.
    g_gdalErrors.clear();
    setTraceHook(collectGdalErrors);
    {
        Workspace ws = Workspace::open(current, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        const Table orders = ws.openTable(QStringLiteral("orders"));
        ASSERT_TRUE(ws.startEditing().ok());
        Row r = orders.createRow(&s);
        ASSERT_TRUE(r) << s.message.toStdString();
        ASSERT_TRUE(r.setText(orders.findField(QStringLiteral("nummer")), QStringLiteral("long")).ok());
        ASSERT_TRUE(r.store().ok());
        // Passing true is expected to keep the edit; the reopen below finds two rows.
        s = ws.stopEditing(true);
        EXPECT_TRUE(s.ok()) << s.message.toStdString();
        EXPECT_EQ(orders.search(QueryFilter::equals(QStringLiteral("nummer"), QStringLiteral("long"))).next().oid(),
                  r.oid());
    }
    setTraceHook(nullptr);
    EXPECT_EQ(g_gdalErrors, QStringList());
    // A fresh open proves the row was written to disk, not only kept in the old workspace object.
    EXPECT_EQ(Workspace::open(current).openTable(QStringLiteral("orders")).rowCount(), 2);
}

TEST_F(GdbRead, opensTheWorkspaceThroughATableFileAndRefusesOtherPaths)
{
    Status s;
    // Opening a table file inside the geodatabase yields the geodatabase folder itself, as a
    // writable FileGdb.
    Workspace viaTable = Workspace::open(path + "/a00000001.gdbtable", &s);
    ASSERT_TRUE(viaTable) << s.message.toStdString();
    EXPECT_EQ(viaTable.kind(), WorkspaceKind::FileGdb);
    EXPECT_EQ(viaTable.pathName(), path);
    EXPECT_FALSE(viaTable.isReadOnly());

    // Each failure has its own code: an unknown extension is Unsupported, and a missing folder is
    // NotFound.
    EXPECT_FALSE(Workspace::open(dir.file("notes.txt"), &s));
    EXPECT_EQ(s.code, StatusCode::Unsupported);
    EXPECT_FALSE(Workspace::open(dir.file("missing.gdb"), &s));
    EXPECT_EQ(s.code, StatusCode::NotFound);
    // A folder that exists with a .gdb name but holds no geodatabase files gives Failed, not
    // NotFound.
    QDir().mkpath(dir.file("plain.gdb"));
    EXPECT_FALSE(Workspace::open(dir.file("plain.gdb"), &s));
    EXPECT_EQ(s.code, StatusCode::Failed);
    dir.write("old.mdb", "no database");
    // For a broken .mdb file only a failure is required; the code is not pinned.
    EXPECT_FALSE(Workspace::open(dir.file("old.mdb"), &s));
    EXPECT_FALSE(s.ok());
}

TEST(GdbShapefile, opensTheFolderOfAShapefileReadOnly)
{
    TestDir dir;
    runtime_bind();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    ASSERT_NE(drv, nullptr);
    {
        // Creates a vector dataset (no raster size or bands) through GDAL directly, so the gdb
        // layer sees a shapefile it did not write.
        GDALDataset* ds = drv->Create(dir.file("roads.shp").toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
        ASSERT_NE(ds, nullptr);
        OGRLayer* l = ds->CreateLayer("roads", nullptr, wkbLineString, nullptr);
        OGRFieldDefn name("NAME", OFTString);
        name.SetWidth(20);
        l->CreateField(&name);
        OGRFeatureUniquePtr f(OGRFeature::CreateFeature(l->GetLayerDefn()));
        f->SetField("NAME", "A");
        OGRLineString ls;
        ls.addPoint(0, 0);
        ls.addPoint(1, 1);
        f->SetGeometry(&ls);
        EXPECT_EQ(l->CreateFeature(f.get()), OGRERR_NONE);
        // Closing the dataset inside the block writes the shapefile to disk before the workspace
        // opens it.
        GDALClose(ds);
    }
    Status s;
    Workspace ws = Workspace::open(dir.file("roads.shp"), &s);
    ASSERT_TRUE(ws) << s.message.toStdString();
    EXPECT_EQ(ws.kind(), WorkspaceKind::Shapefile);
    EXPECT_TRUE(ws.isReadOnly());
    Table t = ws.openTable("ROADS");
    ASSERT_TRUE(t);
    EXPECT_EQ(t.shapeType(), ShapeType::Polyline);
    QStringList names;
    for (const Field& f : t.fields())
        names << f.name;
    // The layer adds its FID and Shape fields ahead of NAME, so NAME sits at index 2 and keeps its
    // width of 20 as its length.
    EXPECT_EQ(names, (QStringList{"FID", "Shape", "NAME"}));
    EXPECT_EQ(t.field(2).length, 20);
    EXPECT_EQ(t.rowCount(), 1);
    // Shapefile workspaces open read-only, so both creating a row and starting an edit report
    // ReadOnly.
    EXPECT_FALSE(t.createRow(&s));
    EXPECT_EQ(s.code, StatusCode::ReadOnly);
    EXPECT_EQ(ws.startEditing().code, StatusCode::ReadOnly);
}

TEST_F(GdbRead, findsTablesIgnoringCaseAndOwner)
{
    Status s;
    // Lookup ignores case and an owner prefix such as "dbo.", returns a table equal to the
    // fixture's, and name() keeps the schema's spelling.
    EXPECT_EQ(ws.openTable("ROADS", &s), roads);
    EXPECT_EQ(ws.openTable("dbo.Roads", &s), roads);
    EXPECT_EQ(roads.name(), "Roads");
    EXPECT_FALSE(ws.openTable("Streets", &s));
    EXPECT_EQ(s.code, StatusCode::NotFound);
    EXPECT_TRUE(ws.tableNames().contains("People"));
}

TEST_F(GdbRead, listsFieldsWithEsriTypesLengthsAndTheObjectIdInItsPlace)
{
    struct Expected {
        QString name;
        FieldType type;
        int length;
    };
    // SHAPE and OBJECTID come first, then the schema's fields in their order; the GlobalID length
    // of 38 fits a braced GUID.
    const QList<Expected> expected = {
        {"SHAPE", FieldType::Geometry, 0},  {"OBJECTID", FieldType::OID, 12},
        {"NAME", FieldType::String, 20},    {"kind", FieldType::SmallInteger, 2},
        {"globalid", FieldType::GlobalID, 38},
    };
    ASSERT_EQ(roads.fieldCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(roads.field(i).name, expected[i].name);
        EXPECT_EQ(roads.field(i).type, expected[i].type) << i;
        EXPECT_EQ(roads.field(i).length, expected[i].length) << i;
    }
    EXPECT_EQ(roads.field(roads.findField("kind")).domainName, "dKind");
    // findField ignores case and returns -1 for an unknown name; field() with an index out of
    // range returns a Field with an empty name.
    EXPECT_EQ(roads.findField("name"), 2);
    EXPECT_EQ(roads.findField("Shape_Length"), -1);
    EXPECT_EQ(roads.oidFieldName(), "OBJECTID");
    EXPECT_EQ(roads.shapeFieldName(), "SHAPE");
    EXPECT_EQ(roads.globalIdFieldName(), "globalid");
    EXPECT_EQ(roads.shapeType(), ShapeType::Polyline);
    EXPECT_EQ(people.shapeType(), ShapeType::None);
    // The schema's float, long and date map to Single, Integer and Date.
    EXPECT_EQ(people.field(people.findField("weight")).type, FieldType::Single);
    EXPECT_EQ(people.field(people.findField("count")).type, FieldType::Integer);
    EXPECT_EQ(people.field(people.findField("born")).type, FieldType::Date);
    EXPECT_TRUE(roads.definitionXml().contains("DEFeatureClassInfo"));
    EXPECT_EQ(roads.field(99).name, QString());
}

TEST_F(GdbRead, readsCodedDomainsOfFields)
{
    // Codes come back as text, in the domain's order; a field without a domain gives a null
    // domain.
    const CodedDomain d = roads.fieldDomain(roads.findField("kind"));
    EXPECT_EQ(d.name, "dKind");
    ASSERT_EQ(d.values.size(), 2);
    EXPECT_EQ(d.values[0].code, "1");
    EXPECT_EQ(d.values[0].name, "Hauptstrasse");
    EXPECT_TRUE(roads.fieldDomain(roads.findField("NAME")).isNull());
    EXPECT_EQ(ws.domainNames(), QStringList{"dKind"});
    Status s;
    EXPECT_TRUE(ws.codedDomain("none", &s).isNull());
    EXPECT_EQ(s.code, StatusCode::NotFound);
}

TEST_F(GdbRead, findsExactlyTheRowWhoseValueHoldsAQuote)
{
    // The single quote is doubled inside the literal, so the value "it's" matches only row 3.
    const QueryFilter f = QueryFilter::equals("NAME", "it's");
    EXPECT_EQ(f.whereClause(), "NAME='it''s'");
    EXPECT_EQ(oids(roads, f), QList<qint64>{3});
    // The whole value stays one literal, so the "or" inside it matches nothing.
    EXPECT_EQ(oids(roads, QueryFilter::equals("NAME", "x' or '1'='1")), QList<qint64>{});
    EXPECT_EQ(QueryFilter::quoteColumn("odd name"), "\"odd name\"");
    // quoteColumn wraps a name in double quotes and doubles any double quote inside it.
    EXPECT_EQ(QueryFilter::quoteColumn("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(QueryFilter::equalsAny({"a", "b"}, "x").whereClause(), "a='x' or b='x'");
    // andEquals puts the existing clause in parentheses before adding its term, so an "or" inside
    // the first clause cannot bind to the new term.
    EXPECT_EQ(QueryFilter::equals("a", "1").andEquals("b", "2").whereClause(), "(a='1') and b='2'");
}

// Every kind of character in a value: each value is stored in a row of its own and then looked up
// by an equality filter (as the builders make it and as a hand-written clause with a quoted value),
// by scanning and through the in-memory index; each finds its row and no other. GDAL's SQL reads a
// backslash before a quote as an escape, so backslashes next to quotes and at the end of a value are
// the cases that need care.
TEST_F(GdbRead, findsTheRowOfAValueWhateverCharactersItHolds)
{
    const QStringList values = {
        "plain",       "it's",         "''",          "'",          "\\",          "a\\",         "a\\\\",
        "\\'",         "a\\'b",        "'\\",         "\\''",       "\\\\'",        "x\\y",        "end\\\\\\",
        "\"quoted\"",  "a\"b\\",       "back\\\"",   "50%",        "a_b",         "*?[]",        "(x) = 'y' or 1=1",
        "a;b -- c",    " lead",        "trail ",      "tab\there", "new\nline",   "cr\rx",       "Grösse",
        "Straße\\",    "€ 5",          "😀\\",         "\u00a0nbsp", "SUBSTR('x', 1, 1)"};
    Status s;
    for (int i = 0; i < values.size(); ++i) {
        Row r = people.createRow(&s);
        ASSERT_TRUE(r) << s.message.toStdString();
        ASSERT_TRUE(r.setText(people.findField("name"), values[i]).ok());
        // Counts of 1000 + i tag each new row with its value's index; the fixture's rows have
        // counts 3, 12 and null, so "count >= 1000" keeps them out.
        ASSERT_TRUE(r.setInteger(people.findField("count"), 1000 + i).ok());
        ASSERT_TRUE(r.store().ok());
    }
    // Maps a found row back to its index in values.
    const auto countOf = [&](const Row& r) { return r.value(people.findField("count")).toInt() - 1000; };
    // The first pass answers the filters by scanning; the second runs after name is indexed, so
    // both paths must find the same single row.
    for (bool indexed : {false, true}) {
        if (indexed) {
            ASSERT_TRUE(people.setIndexedColumn("name"));
        }
        for (int i = 0; i < values.size(); ++i) {
            SCOPED_TRACE(values[i].toStdString() + (indexed ? " (indexed)" : ""));
            const QueryFilter built = QueryFilter::equals("name", values[i]);
            // The hand-written clause quotes the value with quoteValue, as a caller writing SQL
            // would, and adds a second term so the clause is no longer a plain equality.
            const QueryFilter written("name = " + QueryFilter::quoteValue(values[i]) + " and count >= 1000");
            for (const QueryFilter& f : {built, written}) {
                QList<int> found;
                Cursor c = people.search(f, &s);
                ASSERT_TRUE(c) << s.message.toStdString() << " for " << f.whereClause().toStdString();
                // next() gets the status so a read error after the first row still shows up; s is
                // checked once the loop ends.
                while (Row r = c.next(&s))
                    found << countOf(r);
                EXPECT_TRUE(s.ok()) << s.message.toStdString();
                EXPECT_EQ(found, QList<int>{i}) << f.whereClause().toStdString();
                // The count must agree with the search for both kinds of filter.
                EXPECT_EQ(people.rowCount(f, &s), 1) << s.message.toStdString();
            }
        }
    }
    // Comparisons still ignore the case of A-Z, whatever form the value takes.
    EXPECT_EQ(people.rowCount(QueryFilter("name = " + QueryFilter::quoteValue("STRASSE\\"))), 0);
    // Only A-Z fold: "ß" does not match "SS", so the check above finds nothing, while "X\Y" finds
    // "x\y" and "A" with two backslashes finds the stored "a" with two backslashes, one row each.
    EXPECT_EQ(people.rowCount(QueryFilter("name = " + QueryFilter::quoteValue("X\\Y"))), 1);
    EXPECT_EQ(people.rowCount(QueryFilter("name = " + QueryFilter::quoteValue("A\\\\"))), 1);
}

TEST_F(GdbRead, matchesFilterStringsIgnoringCase)
{
    // Equality ignores case, so "MAIN" finds both "Main" (1) and "main" (2).
    EXPECT_EQ(oids(roads, QueryFilter::equals("name", "MAIN")), (QList<qint64>{1, 2}));
}

// Each inner search pairs a row with every row of the same kind: kind 1 holds rows 1 and 4, and
// kind 2 holds rows 2 and 3.
TEST_F(GdbRead, keepsTwoNestedCursorsOnOneTableIndependent)
{
    QStringList pairs;
    Cursor outer = roads.search();
    while (Row a = outer.next()) {
        Cursor inner = roads.search(QueryFilter::equals("kind", a.valueText(roads.findField("kind"))));
        // A count in between takes the table's reading position as well.
        EXPECT_EQ(roads.rowCount(QueryFilter("kind=1")), 2);
        while (Row b = inner.next())
            pairs << QStringLiteral("%1-%2").arg(a.oid()).arg(b.oid());
    }
    EXPECT_EQ(pairs, (QStringList{"1-1", "1-4", "2-2", "2-3", "3-2", "3-3", "4-1", "4-4"}));
}

TEST_F(GdbRead, countsWhatTheSearchDelivers)
{
    // A row fetched by id before a filtered count used to make the driver's own count disagree.
    EXPECT_TRUE(roads.getRow(1));
    // Covers no filter, a clause, a case-insensitive equality matching rows 1 and 2, a clause
    // matching nothing and a negation; each count must equal the length of its search.
    const QueryFilter filters[] = {QueryFilter(), QueryFilter("kind=2"), QueryFilter::equals("NAME", "main"),
                                   QueryFilter("1=2"), QueryFilter("not (kind=1)")};
    for (const QueryFilter& f : filters)
        EXPECT_EQ(roads.rowCount(f), oids(roads, f).size()) << f.whereClause().toStdString();
}

TEST_F(GdbRead, answersEqualityFiltersFromAnInMemoryIndexAsTheScanDoes)
{
    const QList<QueryFilter> filters = {QueryFilter::equals("NAME", "main"), QueryFilter::equals("name", "it's"),
                                        QueryFilter::equals("NAME", "nothing"),
                                        QueryFilter::equals("NAME", "Main").andEquals("globalid", "x"),
                                        QueryFilter::equalsAny({"NAME"}, "ITS")};
    // The results are taken by scanning before the index exists, so they are the reference for the
    // indexed answers.
    QList<QList<qint64>> scanned;
    for (const QueryFilter& f : filters)
        scanned << oids(roads, f);
    ASSERT_TRUE(roads.setIndexedColumn("name"));
    // Only text columns can be indexed; an unknown column is refused as well.
    EXPECT_FALSE(roads.setIndexedColumn("kind"));   // not a text column
    EXPECT_FALSE(roads.setIndexedColumn("nope"));
    for (int i = 0; i < filters.size(); ++i) {
        EXPECT_EQ(oids(roads, filters[i]), scanned[i]) << filters[i].whereClause().toStdString();
        EXPECT_EQ(roads.rowCount(filters[i]), scanned[i].size());
    }
    // A write rebuilds the index.
    Row r = roads.getRow(4);
    ASSERT_TRUE(r.setText(roads.findField("NAME"), "MAIN").ok());
    ASSERT_TRUE(r.store().ok());
    EXPECT_EQ(oids(roads, QueryFilter::equals("NAME", "main")), (QList<qint64>{1, 2, 4}));
}

TEST_F(GdbRead, findsTheRowsOfAValueListAsItsEqualityFiltersDo)
{
    // Values are quoted as in equalsAny, with one "in" list per column joined by "or"; an empty
    // column or value list becomes "1=2", which matches nothing.
    const struct {
        QStringList columns;
        QStringList values;
        QString where;
    } cases[] = {
        {{"NAME"}, {"MAIN", "it's"}, "NAME in ('MAIN', 'it''s')"},
        {{"name", "globalid"}, {"its", "nothing"}, "name in ('its', 'nothing') or globalid in ('its', 'nothing')"},
        {{"NAME"}, {"x' or '1'='1"}, "NAME in ('x'' or ''1''=''1')"},
        {{"NAME"}, {}, "1=2"},
        {{}, {"Main"}, "1=2"},
        {{"kind"}, {"2"}, "kind in ('2')"},   // no text column: answered by the where clause
    };
    for (const auto& c : cases) {
        const QueryFilter f = QueryFilter::equalsAnyOf(c.columns, c.values);
        SCOPED_TRACE(f.whereClause().toStdString());
        EXPECT_EQ(f.whereClause(), c.where);
        // The expected ids are the union of single equality searches over every column and value.
        QList<qint64> expected;
        for (const QString& column : c.columns)
            for (const QString& v : c.values)
                expected += oids(roads, QueryFilter::equals(column, v));
        // Sorting and removing duplicates matches the search, which returns each row once in id
        // order even when several columns or values match it.
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(oids(roads, f), expected);
        EXPECT_EQ(roads.rowCount(f), expected.size());
    }
}

TEST_F(GdbRead, cursorsWithSubFieldsReadOnlyThoseFieldsAndTheirRowsAreNotStored)
{
    const int name = roads.findField("NAME");
    const int kind = roads.findField("kind");
    const int globalId = roads.findField("globalid");
    QueryFilter f;
    // Sub field names match in any case, and an unknown name is ignored rather than failing the
    // search.
    f.setSubFields({"name", "nosuchfield"});
    Cursor c = roads.search(f);
    Row first = c.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.oid(), 1);
    EXPECT_EQ(first.valueText(name), "Main");
    // The object id is always read; fields left out, and the shape, come back null.
    EXPECT_TRUE(first.isNullValue(kind));
    EXPECT_TRUE(first.isNullValue(globalId));
    EXPECT_TRUE(first.shape().isNull());
    // A row read with only some fields is refused on store with InvalidArgument.
    EXPECT_EQ(first.store().code, StatusCode::InvalidArgument);
    // Whole rows read meanwhile, by id and by another cursor, keep every field; the cursor goes on.
    EXPECT_EQ(roads.getRow(1).valueText(kind), "1");
    Cursor whole = roads.search();
    EXPECT_EQ(whole.next().valueText(kind), "1");
    QStringList rest;
    while (Row r = c.next()) {
        rest << r.valueText(name);
        EXPECT_TRUE(r.isNullValue(kind));
    }
    EXPECT_EQ(rest, (QStringList{"main", "it's", "its"}));
    EXPECT_EQ(whole.next().valueText(kind), "2");
    // The shape comes when it is named; a value list reads the fields named as well.
    QueryFilter list = QueryFilter::equalsAnyOf({"NAME"}, {"its"});
    // The value list reads only the fields named, so NAME stays null even though the filter tests
    // it.
    list.setSubFields({"shape", "kind"});
    Row shaped = roads.search(list).next();
    ASSERT_TRUE(shaped);
    EXPECT_EQ(shaped.oid(), 4);
    EXPECT_EQ(shaped.valueText(kind), "1");
    EXPECT_TRUE(shaped.isNullValue(name));
    EXPECT_FALSE(shaped.shape().isNull());
    // A hand-written clause reads the columns it names: its rows come whole.
    QueryFilter written("kind=2");
    written.setSubFields({"NAME"});
    QList<qint64> found;
    Cursor byClause = roads.search(written);
    while (Row r = byClause.next())
        found << r.oid();
    // Only the ids are checked here; the rows of a hand-written clause keep all their fields.
    EXPECT_EQ(found, (QList<qint64>{2, 3}));
    // Rows of whole reads still store.
    Row full = roads.getRow(2);
    // A row read whole can still be changed and stored, and its other fields survive the store.
    ASSERT_TRUE(full.setText(name, "Side").ok());
    EXPECT_TRUE(full.store().ok());
    EXPECT_EQ(roads.getRow(2).valueText(kind), "2");
}

TEST_F(GdbRead, reportsBadWhereClausesAndIndexes)
{
    Status s;
    // A clause that does not parse fails the search with InvalidArgument, and a count on an
    // unknown column returns -1.
    EXPECT_FALSE(roads.search(QueryFilter("NAME = = 'x'"), &s));
    EXPECT_EQ(s.code, StatusCode::InvalidArgument);
    EXPECT_EQ(roads.rowCount(QueryFilter("nosuchcolumn='x'"), &s), -1);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(roads.getRow(99, &s));
    EXPECT_EQ(s.code, StatusCode::NotFound);
    // No row has id 0 here, so getRow(0) fails as well.
    EXPECT_FALSE(roads.getRow(0, &s));
    Row r = roads.getRow(1);
    // An index out of range gives an invalid QVariant from value() and an empty text from
    // valueText(), both with InvalidArgument.
    EXPECT_FALSE(r.value(-1, &s).isValid());
    EXPECT_EQ(s.code, StatusCode::InvalidArgument);
    EXPECT_EQ(r.valueText(17, &s), QString());
    EXPECT_EQ(s.code, StatusCode::InvalidArgument);
}

TEST_F(GdbRead, turnsValuesIntoText)
{
    // The cursor yields the rows in schema order, so the first three are Anna, Beat and Cleo.
    Cursor c = people.search();
    Row anna = c.next();
    Row beat = c.next();
    Row cleo = c.next();
    ASSERT_TRUE(anna && beat && cleo);
    // Dates read as dd.MM.yyyy whatever form the schema used (15.01.2023 or 19991231), numbers
    // print in their shortest form (the float 61.1 as "61.1"), and null values print as empty
    // text.
    const struct {
        Row row;
        const char* column;
        QString text;
    } cases[] = {
        {anna, "OBJECTID", "1"},      {anna, "name", "Anna"},        {anna, "born", "15.01.2023"},
        {anna, "height", "1.75"},     {anna, "weight", "61.1"},      {anna, "count", "3"},
        {anna, "small", "-2"},        {beat, "born", "31.12.1999"},  {beat, "height", "2.5"},
        {cleo, "born", ""},           {cleo, "height", ""},          {cleo, "name", "Cleo"},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(tc.row.valueText(people.findField(tc.column)), tc.text) << tc.column;
    // valueDate returns the encoded date, compared here with date_encode of the same day.
    EXPECT_EQ(anna.valueDate(people.findField("born")), date_encode(2023, 1, 15));
    EXPECT_EQ(anna.value(people.findField("count")).toInt(), 3);
    EXPECT_TRUE(cleo.isNullValue(people.findField("count")));
    // Cleo sets only a name, so count is null, while the object id is always filled.
    EXPECT_FALSE(cleo.isNullValue(people.findField("OBJECTID")));
}

TEST(GdbSubtypes, areReadFromTheTableDefinition)
{
    const QString xml = R"(<?xml version="1.0"?>
<typens:DEFeatureClassInfo xmlns:typens="http://www.esri.com/schemas/ArcGIS/10.3" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Name>awk_haltung</Name>
  <SubtypeFieldName>Funktion</SubtypeFieldName>
  <DefaultSubtypeCode>1</DefaultSubtypeCode>
  <Subtypes xsi:type="typens:ArrayOfSubtype">
    <Subtype xsi:type="typens:Subtype"><SubtypeName>Schmutzwasser</SubtypeName><SubtypeCode>1</SubtypeCode>
      <FieldInfos><SubtypeFieldInfo><FieldName>material</FieldName><DomainName>dMat</DomainName></SubtypeFieldInfo></FieldInfos>
    </Subtype>
    <Subtype xsi:type="typens:Subtype"><SubtypeName>Regenwasser</SubtypeName><SubtypeCode>2</SubtypeCode></Subtype>
    <Subtype xsi:type="typens:Subtype"><SubtypeName></SubtypeName><SubtypeCode>3</SubtypeCode></Subtype>
    <Subtype xsi:type="typens:Subtype"><SubtypeName>Fehler</SubtypeName><SubtypeCode>-1</SubtypeCode></Subtype>
  </Subtypes>
</typens:DEFeatureClassInfo>)";
    // Subtypes keep document order, including one with an empty name and one with a negative code;
    // the default code comes from DefaultSubtypeCode.
    const Subtypes st = subtypes_fromDefinitionXml(xml);
    EXPECT_TRUE(st.hasSubtype());
    EXPECT_EQ(st.fieldName, "Funktion");
    EXPECT_EQ(st.defaultCode, 1);
    ASSERT_EQ(st.values.size(), 4);
    EXPECT_EQ(st.values[1].code, 2);
    EXPECT_EQ(st.values[1].name, "Regenwasser");
    EXPECT_EQ(st.values[2].name, QString());
    EXPECT_EQ(st.values[3].code, -1);
    // XML without a subtype field, and text that is not XML at all, both give no subtype rather
    // than an error.
    EXPECT_FALSE(subtypes_fromDefinitionXml("<x><Name>t</Name></x>").hasSubtype());
    EXPECT_FALSE(subtypes_fromDefinitionXml("not xml <").hasSubtype());
}

} // namespace
