/*
 * Tests TDatasourceBase and its static helpers. Saving is checked for how insert, update or delete
 * is chosen per modified element, the direct commit switch and bad indexes. Columns are checked
 * for case-insensitive lookup and stamp values. GetConnection keeps one entry per definition file
 * in datasourceMdb_connections, failed and non-definition files included. IsStGeometryWorkspace
 * and GetDefaultDatasource decide ST_Geometry workspaces from those entries. RecordingDatasource
 * overrides the three write hooks and records each write as text. The last test uses a PostgreSQL
 * test server to check WKT text through TWktFormatter.
 */
#include "database/datasourceogcbase.h"

#include "database/datasourceogcwktformatter.h"
#include "database/dbaccess.h"
#include "foundation/debugmessages.h"
#include "platform/clock.h"
#include "tests/database/dbtest.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A datasource that records which write the base class chose.
class RecordingDatasource : public TDatasourceBase {
public:
    // Each entry is the write kind, then "layer/element". For example an update of data and
    // geometry of element 1 in layer 1 is "update data geom 1/1".
    std::vector<std::string> calls;
    // Returned by every write hook, so a test can make all writes fail at once.
    bool writeResult = true;

    void LoadLayer(TGeoSet&, int, const QString&) override {}
    // Opens the protected SetDirectCommit to tests; without direct commit the base reports
    // handed-on writes as not saved.
    void directCommit(bool on) { SetDirectCommit(on); }

protected:
    bool insertElement(TGeoSet&, int layerIndex, int elemIndex) override
    {
        return record("insert", layerIndex, elemIndex);
    }
    bool updateElement(TGeoSet&, int layerIndex, int elemIndex, bool isDataUpdate, bool isGeomUpdate) override
    {
        // The flags append " data" then " geom", so both set gives "update data geom".
        return record(std::string("update") + (isDataUpdate ? " data" : "") + (isGeomUpdate ? " geom" : ""),
                      layerIndex, elemIndex);
    }
    bool deleteElement(TGeoSet&, int layerIndex, int elemIndex) override
    {
        return record("delete", layerIndex, elemIndex);
    }
    bool isTextColumn(const TColumn&) const override { return true; }

private:
    bool record(const std::string& what, int layerIndex, int elemIndex)
    {
        calls.push_back(what + " " + std::to_string(layerIndex) + "/" + std::to_string(elemIndex));
        return writeResult;
    }
};

struct ElementState {
    int objectId;
    bool isModified;
    bool isDeleted;
};

// Only layer 1 gets elements; layer 0 stays empty, so a layer index of 1 is really chosen and not
// the default first layer.
TGeoSet geoSetWith(const std::vector<ElementState>& states, int spares = 0)
{
    TGeoSet geoSet;
    geoSet.aLayers.resize(2);
    TLayer& layer = geoSet.aLayers[1];
    for (const ElementState& s : states) {
        TElement e;
        e.objectId = s.objectId;
        e.isModified = s.isModified;
        e.isDeleted = s.isDeleted;
        layer.aElements.push_back(e);
    }
    // elementCount, not the vector's size, bounds which elements the base may write, so spares
    // pushed after it lie outside.
    layer.elementCount = int(states.size());
    // Spare entries beyond the count are marked modified too: they must never be written.
    for (int i = 0; i < spares; ++i) {
        TElement spare;
        spare.isModified = true;
        spare.isDeleted = true;
        layer.aElements.push_back(spare);
    }
    return geoSet;
}

// Given to dbAccess_setPause so that connection retries in these tests don't wait.
void noPause(int) {}

class DatasourceBaseTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        dbAccess_setPause(&noPause);
    }
    // A .kds file whose first line is line.
    QString kds(const QString& name, const QString& line) { return dir.write(name, line.toUtf8() + "\r\nsecond line\r\n"); }
    // An SQLite definition line for data.sqlite in the test folder, followed by the extra
    // key=value pairs.
    QString sqliteLine(const QString& extra) const
    {
        return QStringLiteral("type=\"sqlite\" file=\"%1\" ").arg(dir.file(QStringLiteral("data.sqlite"))) + extra;
    }
    TestDir dir;
};

// ---- saving ----------------------------------------------------------------------------------------

struct SaveCase {
    const char* name;
    ElementState state;
    const char* call;  // "" = no write
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class DatasourceSaveElement : public testing::TestWithParam<SaveCase> {};

TEST_P(DatasourceSaveElement, ChoosesTheWrite)
{
    const SaveCase& c = GetParam();
    // Element 0 is an unmodified neighbour, and the case's element sits at index 1, so each
    // expected call ends in "1/1".
    TGeoSet geoSet = geoSetWith({{7, false, false}, c.state});
    RecordingDatasource ds;
    ds.directCommit(true);
    EXPECT_TRUE(ds.SaveModifiedElement(geoSet, 1, 1));
    // An empty call text means no write is expected at all.
    const std::vector<std::string> expected = *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{};
    EXPECT_EQ(ds.calls, expected);
}

// The cases give the rule. Only modified elements are written, and a deleted one is deleted
// whatever its id. An id of zero or below means new, so it is inserted. Any other modified element
// is updated with both the data and the geometry flag.
const SaveCase saveCases[] = {
    {"Unmodified", {5, false, false}, ""},
    {"UnmodifiedDeleted", {5, false, true}, ""},
    {"New", {0, true, false}, "insert 1/1"},
    {"NewNegativeId", {-1, true, false}, "insert 1/1"},
    {"Changed", {5, true, false}, "update data geom 1/1"},
    {"Deleted", {5, true, true}, "delete 1/1"},
    {"DeletedWithoutId", {0, true, true}, "delete 1/1"},
};

// The case's name becomes the test name, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, DatasourceSaveElement, testing::ValuesIn(saveCases),
                         [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST(DatasourceSave, AllModifiedElementsBelowTheCountInOrder)
{
    // Trace: element 0 (id 1, modified) is updated and element 1 is unmodified and skipped.
    // Element 2 (id 0) is inserted and element 3 (deleted) is deleted. The two spares at 4 and 5
    // are modified but lie beyond elementCount 4 and are never written.
    TGeoSet geoSet = geoSetWith({{1, true, false}, {2, false, false}, {0, true, false}, {3, true, true}}, 2);
    RecordingDatasource ds;
    ds.directCommit(true);
    EXPECT_TRUE(ds.SaveModifiedElements(geoSet, 1));
    EXPECT_EQ(ds.calls, (std::vector<std::string>{"update data geom 1/0", "insert 1/2", "delete 1/3"}));
}

TEST(DatasourceSave, WithoutDirectCommitNothingCountsAsSaved)
{
    TGeoSet geoSet = geoSetWith({{1, true, false}, {0, true, false}});
    RecordingDatasource ds;
    TraceRecorder trace;
    // Without direct commit both calls return false, although every write hook ran and returned
    // true.
    EXPECT_FALSE(ds.SaveModifiedElements(geoSet, 1));
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, 1, 0));
    // The changes were handed on (to be recorded as pending), but are reported as not saved.
    EXPECT_EQ(ds.calls, (std::vector<std::string>{"update data geom 1/0", "insert 1/1", "update data geom 1/0"}));
    // The trace names the element that was handed on but not saved.
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceBase"), QStringLiteral("not saved: layer=1 elem=1")));
    // A layer without modified elements has nothing unsaved.
    TGeoSet clean = geoSetWith({{1, false, false}});
    // With no modified element nothing is unsaved, so the result is true even without direct
    // commit.
    EXPECT_TRUE(ds.SaveModifiedElements(clean, 1));
}

TEST(DatasourceSave, AFailedWriteIsReportedAndTheOthersAreStillWritten)
{
    TGeoSet geoSet = geoSetWith({{1, true, false}, {2, true, false}});
    RecordingDatasource ds;
    ds.directCommit(true);
    // Every hook now reports failure.
    ds.writeResult = false;
    EXPECT_FALSE(ds.SaveModifiedElements(geoSet, 1));
    // A failed write doesn't stop the loop: both elements are still written, and the overall
    // result is false.
    EXPECT_EQ(ds.calls.size(), 2u);
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, 1, 0));
}

TEST(DatasourceSave, BadIndexesWriteNothing)
{
    TGeoSet geoSet = geoSetWith({{1, true, false}}, 1);
    RecordingDatasource ds;
    ds.directCommit(true);
    // Layer 2 is beyond the two layers and -1 is below them; both give false before any write.
    EXPECT_FALSE(ds.SaveModifiedElements(geoSet, 2));
    EXPECT_FALSE(ds.SaveModifiedElements(geoSet, -1));
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, 1, 1)); // a spare beyond the count
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, 1, -1));
    // Layer 5 doesn't exist; together with the checks above, no hook is called for any bad index.
    EXPECT_FALSE(ds.SaveModifiedElement(geoSet, 5, 0));
    EXPECT_TRUE(ds.calls.empty());
}

TEST_F(DatasourceBaseTest, MessagesArePumpedOnceADatasourceWasMade)
{
    // The flag is expected clear here; making a datasource sets it, and it stays set after the
    // datasource is gone.
    EXPECT_FALSE(datasourceBase_doProcessMessages);
    { RecordingDatasource ds; }
    EXPECT_TRUE(datasourceBase_doProcessMessages);
}

// ---- columns and stamps ------------------------------------------------------------------------------

TLayer layerWithColumns(const QStringList& names)
{
    // Each column's type is "type of " plus its name, so a test can tell which of two same-named
    // columns was found.
    TLayer layer;
    for (const QString& name : names) {
        TColumn c;
        c.name = name;
        c.colType = QStringLiteral("type of ") + name;
        layer.aColumns.push_back(c);
    }
    return layer;
}

TEST(DatasourceColumns, FoundIgnoringCaseTheLastOfSeveral)
{
    const TLayer layer = layerWithColumns({QStringLiteral("Name"), QStringLiteral("NAME"), QStringLiteral("Grösse")});
    // "Name" and "NAME" both match "name"; the later one is returned, as its type "type of NAME"
    // shows.
    EXPECT_EQ(TDatasourceBase::getLayerColumn(layer, QStringLiteral("name")).colType, QStringLiteral("type of NAME"));
    EXPECT_TRUE(TDatasourceBase::hasLayerColumn(layer, QStringLiteral("nAmE")));
    // The ö must match as it is; only the ASCII letters around it fold.
    EXPECT_TRUE(TDatasourceBase::hasLayerColumn(layer, QStringLiteral("GRöSSE")));
    // Only A to Z fold.
    EXPECT_FALSE(TDatasourceBase::hasLayerColumn(layer, QStringLiteral("GRÖSSE")));
    // No match gives a default column with empty name and type; an empty name never matches.
    const TColumn none = TDatasourceBase::getLayerColumn(layer, QStringLiteral("x"));
    EXPECT_TRUE(none.name.isEmpty());
    EXPECT_TRUE(none.colType.isEmpty());
    EXPECT_FALSE(TDatasourceBase::hasLayerColumn(layer, QString()));
}

class DatasourceStamps : public testing::Test {
protected:
    // The fixed clock is installed for each test and removed in TearDown, so later tests get the
    // real time again.
    void SetUp() override { platform_setClock(&clock); }
    void TearDown() override { platform_setClock(nullptr); }
    ManualClock clock{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))};
};

TEST_F(DatasourceStamps, ValuesForTheColumnsTheLayerHas)
{
    // ScopedEnv sets the username variable for this test's scope only.
    ScopedEnv user("username", "mmuster");
    const TLayer layer = layerWithColumns({QStringLiteral("user_created"), QStringLiteral("DateTime_Created"),
                                           QStringLiteral("DATE_CREATED"), QStringLiteral("NAME")});
    TStringList values{QStringLiteral("NAME=a")};
    // Only stamps whose column the layer has get a value, and the column is found ignoring case.
    // Values are appended after the existing ones in the order date-time, date, user. Each key is
    // the given name in upper case, and the clock's time is written as yyyyMMdd.hhmmss or
    // yyyyMMdd.
    TDatasourceBase::setStampValues(layer, values, QStringLiteral("USER_CREATED"), QStringLiteral("DATETIME_CREATED"),
                                    QStringLiteral("date_created"));
    EXPECT_EQ(values, (TStringList{QStringLiteral("NAME=a"), QStringLiteral("DATETIME_CREATED=20240305.070809"),
                                   QStringLiteral("DATE_CREATED=20240305"), QStringLiteral("USER_CREATED=mmuster")}));

    TStringList none{QStringLiteral("NAME=a")};
    // A layer without any stamp column leaves the list as it was.
    TDatasourceBase::setStampValues(layerWithColumns({QStringLiteral("NAME")}), none, QStringLiteral("USER_MODIFIED"),
                                    QStringLiteral("DATETIME_MODIFIED"), QStringLiteral("DATE_MODIFIED"));
    EXPECT_EQ(none, (TStringList{QStringLiteral("NAME=a")}));
}

TEST_F(DatasourceStamps, UserFallsBackToUserThenToTheLoginName)
{
    // With username unset, USER gives the value; with both unset, the value must still not be
    // empty.
    ScopedEnv username("username", ScopedEnv::unset);
    const TLayer layer = layerWithColumns({QStringLiteral("USER_MODIFIED")});
    {
        ScopedEnv user("USER", "fromuser");
        TStringList values;
        // Empty names for the date-time and date stamps add no value.
        TDatasourceBase::setStampValues(layer, values, QStringLiteral("USER_MODIFIED"), {}, {});
        EXPECT_EQ(values.value(u"USER_MODIFIED"), QStringLiteral("fromuser"));
    }
    {
        ScopedEnv user("USER", ScopedEnv::unset);
        TStringList values;
        TDatasourceBase::setStampValues(layer, values, QStringLiteral("USER_MODIFIED"), {}, {});
        EXPECT_FALSE(values.value(u"USER_MODIFIED").isEmpty());
    }
}

// ---- connections -------------------------------------------------------------------------------------

TEST_F(DatasourceBaseTest, ConnectionOfADefinitionFileIsOpenedOnceAndShared)
{
    // The kds helper writes the definition as the first line and a second line after it. Qualifier
    // and Workspacetype come from the qualifier and workspaceclass keys, and the single-quoted
    // workspaceclass value is read too.
    const QString file = kds(QStringLiteral("a.kds"), sqliteLine(QStringLiteral("qualifier=\"kanal\" workspaceclass='geodb'")));
    const TDatasourceConnection first = TDatasourceBase::GetConnection(file, true);
    ASSERT_TRUE(first.isOpen());
    EXPECT_EQ(first.connection->kind(), sql::Kind::Sqlite);
    EXPECT_EQ(first.dbFilename, file);
    EXPECT_EQ(first.Qualifier, QStringLiteral("kanal"));
    EXPECT_EQ(first.Workspacetype, QStringLiteral("geodb"));
    EXPECT_FALSE(first.hasPostgis);
    // One file gives one cached entry.
    ASSERT_EQ(datasourceMdb_connections.size(), 1u);

    // The same file under another spelling of the same path, with or without opening.
    const QString other = dir.path() + QStringLiteral("/sub/..//./a.kds");
    // The path is normalised before the lookup, so "sub/..//./a.kds" finds the same entry. An
    // existing entry is returned even when opening is not asked for.
    EXPECT_EQ(TDatasourceBase::GetConnection(other, true).connection, first.connection);
    EXPECT_EQ(TDatasourceBase::GetConnection(other, false).connection, first.connection);
    EXPECT_EQ(datasourceMdb_connections.size(), 1u);
}

TEST_F(DatasourceBaseTest, PathsDifferingInLetterCaseAreDifferentFiles)
{
    const QString lower = kds(QStringLiteral("b.kds"), sqliteLine(QString()));
    // b.kds and B.kds point to different databases, so a case-folding lookup would wrongly hand
    // back the first connection.
    const QString upper = kds(QStringLiteral("B.kds"), QStringLiteral("type=\"sqlite\" file=\"%1\"").arg(dir.file(QStringLiteral("other.sqlite"))));
    const TDatasourceConnection a = TDatasourceBase::GetConnection(lower, true);
    const TDatasourceConnection b = TDatasourceBase::GetConnection(upper, true);
    ASSERT_TRUE(a.isOpen());
    ASSERT_TRUE(b.isOpen());
    EXPECT_NE(a.connection, b.connection);
    EXPECT_EQ(b.connection->params().database, dir.file(QStringLiteral("other.sqlite")));
    EXPECT_EQ(datasourceMdb_connections.size(), 2u);
}

TEST_F(DatasourceBaseTest, EntriesWithoutConnection)
{
    // Not cached and not to be opened: no connection, nothing stored.
    const QString file = kds(QStringLiteral("c.kds"), sqliteLine(QString()));
    // With no cached entry and opening not asked for, no connection is made and nothing is stored.
    const TDatasourceConnection notOpened = TDatasourceBase::GetConnection(file, false);
    EXPECT_FALSE(notOpened.connection);
    EXPECT_TRUE(datasourceMdb_connections.empty());

    // Files that are not definition files and missing files: an entry without connection of the type
    // "unknown"; a definition file with an empty first line: one without type or connection.
    const QString other = dir.write(QStringLiteral("d.mdb"), "x");
    const QString emptyLine = dir.write(QStringLiteral("e.kds"), "\r\ntype=\"sqlite\" workspaceclass=\"x\"\r\n");
    struct Case {
        QString name;
        QString type;
    } cases[] = {{other, QStringLiteral("unknown")}, {dir.file(QStringLiteral("missing.kds")), QStringLiteral("unknown")},
                 {emptyLine, QString()}};
    for (const Case& c : cases) {
        // Each of these is cached with its file name as given; their connection stays empty and
        // their Qualifier stays empty.
        const TDatasourceConnection entry = TDatasourceBase::GetConnection(c.name, true);
        EXPECT_FALSE(entry.connection) << c.name.toStdString();
        EXPECT_EQ(entry.Workspacetype, c.type) << c.name.toStdString();
        EXPECT_EQ(entry.Qualifier, QString());
        EXPECT_EQ(entry.dbFilename, c.name);
    }
    EXPECT_EQ(datasourceMdb_connections.size(), 3u);
}

TEST_F(DatasourceBaseTest, AFailedOpenIsNotTriedAgain)
{
    UserMessageRecorder messages;
    // The service names a socket path that doesn't exist, so opening must fail.
    const QString file = kds(QStringLiteral("f.kds"),
                             QStringLiteral("type=\"postgresql\" service=\"%1:1\" catalog=\"x\" user=\"u\" password=\"geheim\" "
                                            "workspaceclass=\"stgeometry\"")
                                 .arg(dir.file(QStringLiteral("nosocket"))));
    const TDatasourceConnection entry = TDatasourceBase::GetConnection(file, true);
    // The failed entry keeps a connection object that is not open.
    ASSERT_TRUE(entry.connection);
    EXPECT_FALSE(entry.isOpen());
    EXPECT_EQ(entry.Workspacetype, QStringLiteral("stgeometry"));
    EXPECT_EQ(entry.dbFilename, file);
    const int shown = int(messages.messages().size());
    EXPECT_GT(shown, 0);
    // The cached failed entry is returned again without a new attempt. IsStGeometryWorkspace then
    // answers false for it, and the unchanged message count shows no new try either way.
    EXPECT_EQ(TDatasourceBase::GetConnection(file, true).connection, entry.connection);
    EXPECT_FALSE(TDatasourceBase::IsStGeometryWorkspace(file));
    EXPECT_EQ(int(messages.messages().size()), shown);
    // The definition's password must appear in no user message.
    for (const QString& m : messages.messages())
        EXPECT_FALSE(m.contains(QStringLiteral("geheim"))) << m.toStdString();
}

// ---- ST_Geometry workspaces -------------------------------------------------------------------------

TEST_F(DatasourceBaseTest, NotStGeometryWithoutAPostgisDatabase)
{
    // Not a definition file, missing, or a definition of another class: false, and nothing is opened.
    const QString plain = kds(QStringLiteral("plain.kds"), sqliteLine(QStringLiteral("workspaceclass=\"geodb\"")));
    const QString noClass = kds(QStringLiteral("noclass.kds"), sqliteLine(QString()));
    const QString text = dir.write(QStringLiteral("g.txt"), "workspaceclass=\"stgeometry\"");
    // Files that are not definitions, that are missing or that have another class, and an empty
    // name, all give false before anything is opened.
    for (const QString& name : {plain, noClass, text, dir.file(QStringLiteral("missing.kds")), QString()})
        EXPECT_FALSE(TDatasourceBase::IsStGeometryWorkspace(name)) << name.toStdString();
    EXPECT_TRUE(datasourceMdb_connections.empty());

    // The class alone is not enough: an SQLite database has no PostGIS.
    const QString sqlite = kds(QStringLiteral("st.kds"), sqliteLine(QStringLiteral("workspaceclass=\"StGeometry\"")));
    // The class matches ignoring case and the database is opened and cached, but hasPostgis stays
    // false, so the answer is false.
    EXPECT_FALSE(TDatasourceBase::IsStGeometryWorkspace(sqlite));
    ASSERT_EQ(datasourceMdb_connections.size(), 1u);
    EXPECT_TRUE(datasourceMdb_connections[0].isOpen());
    EXPECT_FALSE(datasourceMdb_connections[0].hasPostgis);
}

TEST_F(DatasourceBaseTest, AnEntryMadeByAnotherSourceDecides)
{
    const QString file = kds(QStringLiteral("h.kds"), sqliteLine(QStringLiteral("workspaceclass=\"stgeometry\"")));
    TDatasourceConnection entry;
    entry.dbFilename = file;
    datasourceMdb_connections.push_back(entry);
    // A cached entry without connection decides the answer: false, and no second entry is opened
    // for the file.
    EXPECT_FALSE(TDatasourceBase::IsStGeometryWorkspace(file));
    EXPECT_EQ(datasourceMdb_connections.size(), 1u);
}

std::unique_ptr<TDatasourceBase> makeRecording()
{
    return std::make_unique<RecordingDatasource>();
}

TEST_F(DatasourceBaseTest, DefaultDatasourceOnlyForStGeometryWorkspaces)
{
    // A cached ST_Geometry entry (an open connection marked as having PostGIS).
    const QString file = kds(QStringLiteral("i.kds"), sqliteLine(QString()));
    TDatasourceConnection entry = TDatasourceBase::GetConnection(file, true);
    ASSERT_TRUE(entry.isOpen());
    // Marking the cached entry by hand, with the class in upper case and hasPostgis set, is enough
    // to make it count.
    datasourceMdb_connections[0].Workspacetype = QStringLiteral("STGEOMETRY");
    datasourceMdb_connections[0].hasPostgis = true;
    EXPECT_TRUE(TDatasourceBase::IsStGeometryWorkspace(file));

    datasourceBase_setStGeometryFactory(nullptr);
    // GetDefaultDatasource gives an object only for an ST_Geometry workspace with a factory
    // installed; otherwise it gives nullptr.
    EXPECT_EQ(TDatasourceBase::GetDefaultDatasource(file), nullptr); // no factory installed
    datasourceBase_setStGeometryFactory(&makeRecording);
    const std::unique_ptr<TDatasourceBase> ds = TDatasourceBase::GetDefaultDatasource(file);
    EXPECT_NE(dynamic_cast<RecordingDatasource*>(ds.get()), nullptr);
    EXPECT_EQ(TDatasourceBase::GetDefaultDatasource(dir.file(QStringLiteral("other.kds"))), nullptr);
}

// A definition line for a database of the test server.
QString serverLine(pgtest::Server& server, const QString& database, const QString& extra)
{
    // The service is the server's socket folder and port joined by a colon.
    return QStringLiteral("type=\"postgresql\" service=\"%1:%2\" catalog=\"%3\" user=\"%4\" %5")
        .arg(server.socketDir())
        .arg(server.port())
        .arg(database, server.superUser(), extra);
}

TEST_F(DatasourceBaseTest, StGeometryWorkspaceOnPostgresql)
{
    pgtest::Server* server = pgtest::Server::instance();
    ASSERT_NE(server, nullptr) << pgtest::Server::startError().toStdString();
    QString error;
    // The true argument asks for a PostGIS database, as the expected results below rely on.
    const QString spatial = server->createDatabase(QStringLiteral("stgeom"), true, &error);
    ASSERT_FALSE(spatial.isEmpty()) << error.toStdString();
    const QString plain = server->createDatabase(QStringLiteral("stgeom"), false, &error);
    ASSERT_FALSE(plain.isEmpty()) << error.toStdString();

    struct Case {
        const char* name;
        QString database;
        QString extra;
        bool expected;
    } cases[] = {
        {"PostgisAndClass", spatial, QStringLiteral("qualifier=\"public\" workspaceclass=\"stgeometry\""), true},
        {"ClassWithoutPostgis", plain, QStringLiteral("workspaceclass=\"stgeometry\""), false},
        {"PostgisWithoutClass", spatial, QStringLiteral("workspaceclass=\"geodb\""), false},
    };
    for (const Case& c : cases) {
        // A result is true only with both the class and PostGIS.
        const QString file = kds(QString::fromLatin1(c.name) + QStringLiteral(".kds"), serverLine(*server, c.database, c.extra));
        EXPECT_EQ(TDatasourceBase::IsStGeometryWorkspace(file), c.expected) << c.name;
        // Asked again, the cache answers the same.
        EXPECT_EQ(TDatasourceBase::IsStGeometryWorkspace(file), c.expected) << c.name;
    }
    // Only the definitions of the class were opened; the spatial one is ready for the load.
    ASSERT_EQ(datasourceMdb_connections.size(), 2u);
    // The cached entry of the case that was true is fetched without opening again and is already
    // open.
    const TDatasourceConnection entry = TDatasourceBase::GetConnection(dir.file(QStringLiteral("PostgisAndClass.kds")), false);
    ASSERT_TRUE(entry.isOpen());
    EXPECT_EQ(entry.connection->kind(), sql::Kind::PostgreSql);
    EXPECT_EQ(entry.Qualifier, QStringLiteral("public"));
    EXPECT_TRUE(entry.hasPostgis);

    // What PostGIS writes as text is read back whole: 3-D, multi-part and empty shapes.
    struct Shape {
        const char* wkt;
        int type;
        size_t points;
        int parts;
        double firstZ;
    } shapes[] = {
        {"POINT(2600000.5 1200000.25)", 1, 1, 1, 0},
        {"POINT Z (1 2 3)", 1, 1, 1, 3},
        {"LINESTRING Z (1 2 3,4 5 6)", 2, 2, 1, 3},
        {"MULTILINESTRING((1 2,3 4),(5 6,7 8))", 2, 4, 2, 0},
        {"MULTIPOINT(1 2,3 4,5 6)", 1, 3, 3, 0},
        {"MULTIPOLYGON(((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1)),((10 10,11 10,11 11,10 10)))", 3, 12, 3, 0},
        {"POLYGON M ((0 0 1,1 0 1,1 1 1,0 0 1))", 3, 4, 1, 0},
        {"LINESTRING EMPTY", 2, 0, 0, 0},
    };
    for (const Shape& shape : shapes) {
        sql::Rows rows;
        // PostGIS parses the text and writes it out again, so the parser is tested on PostGIS's
        // own spelling.
        ASSERT_TRUE(entry.connection->query(QStringLiteral("SELECT ST_AsText(ST_GeomFromText(?))"),
                                            {QString::fromLatin1(shape.wkt)}, rows))
            << entry.connection->lastError().toStdString();
        const QString text = rows.text(0, 0);
        int type = 0;
        const TPntArray points = TWktFormatter::ParseGeometry(text, type);
        EXPECT_EQ(type, shape.type) << text.toStdString();
        ASSERT_EQ(points.size(), shape.points) << text.toStdString();
        if (!points.empty()) {
            EXPECT_EQ(points.back().seqIndex + 1, shape.parts) << text.toStdString();
            EXPECT_EQ(points.front().z, shape.firstZ) << text.toStdString();
        }
    }

    // A two-part line written here is stored by PostGIS with both parts.
    TPntArray line(4);
    // seqIndex i/2 gives 0, 0, 1, 1: two parts of two points each.
    for (int i = 0; i < 4; ++i) {
        line[size_t(i)].x = i;
        line[size_t(i)].y = 10 * i;
        line[size_t(i)].seqIndex = i / 2;
    }
    TElement element;
    element.startPointIndex = 0;
    element.endPointIndex = 3;
    bool hasArcs = false;
    sql::Rows rows;
    // The element spans points 0 to 3 and type 2 is a line. PostGIS must read the text as 2
    // geometries with 4 points in all.
    ASSERT_TRUE(entry.connection->query(QStringLiteral("SELECT ST_NumGeometries(ST_GeomFromText(?)), ST_NPoints(ST_GeomFromText(?))"),
                                        {TWktFormatter::GeometryAsText(line, element, 2, hasArcs),
                                         TWktFormatter::GeometryAsText(line, element, 2, hasArcs)},
                                        rows))
        << entry.connection->lastError().toStdString();
    EXPECT_EQ(rows.text(0, 0), QStringLiteral("2"));
    EXPECT_EQ(rows.text(0, 1), QStringLiteral("4"));
}

} // namespace
