/*
 * Tests the module functions that open a workspace by name and keep one of them active. A name can
 * be a file geodatabase folder, a table file inside one, a shapefile, or a connection file for an
 * enterprise database parsed by sdeConnection_parse. A table file or .shp resolves to the folder
 * holding it, "<active>" in any letter case names the open workspace, and the last name requested
 * and the last open error stay available to later queries. TraceRecorder is used to count real
 * opens and to check that a password never reaches error text or trace.
 */
#include "database/datasourceesri.h"
#include "database/sdeconnection.h"
#include "dbtest.h"

#include "foundation/debugmessages.h"

#include <QDir>
#include <gdal.h>
#include <ogr_api.h>

namespace {

// A shapefile with one point, written through OGR.
QString writeShapefile(const QString& folder)
{
    // Drivers must be registered before GDALGetDriverByName can find the shapefile driver.
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
    const QString path = folder + QStringLiteral("/roads.shp");
    // Zero size and GDT_Unknown is the form GDALCreate takes for a vector dataset.
    GDALDatasetH ds = GDALCreate(driver, path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "roads", nullptr, wkbPoint, nullptr);
    OGRFieldDefnH fd = OGR_Fld_Create("NAME", OFTString);
    OGR_L_CreateField(layer, fd, TRUE);
    OGR_Fld_Destroy(fd);
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldString(f, 0, "Hauptstrasse");
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, 1, 2);
    // The feature takes ownership of g, so g is not destroyed on its own.
    OGR_F_SetGeometryDirectly(f, g);
    EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
    OGR_F_Destroy(f);
    // Closing the dataset writes the files out before the workspace code reads them.
    GDALClose(ds);
    return path;
}

// Trace lines of the module that contain text.
int countTrace(const TraceRecorder& trace, const QString& text)
{
    int n = 0;
    for (const auto& m : trace.messages)
        n += m.module == QLatin1String("datasourceEsri") && m.text.contains(text) ? 1 : 0;
    return n;
}

} // namespace

using WorkspaceTest = TargetGdbTest;

TEST_F(WorkspaceTest, OpensByEachPathKind)
{
    TestDir dir;
    const QString shp = writeShapefile(dir.path());
    // The geodatabase folder, a table file inside it, and a .shp file; each must resolve to the
    // workspace folder given in path.
    const struct {
        QString name;
        gdb::WorkspaceKind kind;
        QString path;
    } cases[] = {
        {s_gdb, gdb::WorkspaceKind::FileGdb, s_gdb},
        {s_gdb + QStringLiteral("/a00000001.gdbtable"), gdb::WorkspaceKind::FileGdb, s_gdb},
        {shp, gdb::WorkspaceKind::Shapefile, dir.path()},
    };
    for (const auto& c : cases) {
        gdb::Workspace ws;
        // Each request makes its workspace the active one and records the name exactly as given.
        datasourceEsri_getWorkspace(c.name, ws);
        ASSERT_FALSE(ws.isNull()) << c.name.toStdString() << ": " << datasourceEsri_getLastOpenError().toStdString();
        EXPECT_EQ(ws.kind(), c.kind);
        EXPECT_EQ(QDir(ws.pathName()).canonicalPath(), QDir(c.path).canonicalPath());
        EXPECT_EQ(datasourceEsri_getWorkspaceFile(), c.name);
        gdb::Workspace active;
        datasourceEsri_getActiveWorkspace(active);
        EXPECT_EQ(active, ws);
    }
    // After the loop the shapefile folder is active, so "<active>" returns it, and its layer opens
    // by the upper-case name "ROADS".
    gdb::Workspace ws;
    datasourceEsri_getWorkspace(QStringLiteral("<active>"), ws);
    ASSERT_FALSE(ws.isNull());
    EXPECT_EQ(ws.kind(), gdb::WorkspaceKind::Shapefile);
    EXPECT_FALSE(ws.openTable(QStringLiteral("ROADS")).isNull());
}

TEST_F(WorkspaceTest, GeodatabaseLayerTracesReachTheTrace)
{
    TestDir dir;
    const QString path = dir.file(QStringLiteral("traced.gdb"));
    // fixture_build creates a geodatabase from a small text description: one table t with a long
    // field n.
    ASSERT_TRUE(gdb::fixture_build(path, QStringLiteral("table t\nfield n long\n")).ok());
    TraceRecorder trace;
    datasourceEsri_openWorkspace(path);
    // Messages of the geodatabase layer, under module "gdb", must land in the same recorder.
    EXPECT_TRUE(trace.contains(QStringLiteral("gdb"), QStringLiteral("opened")));
    database_initialize();
}

TEST_F(WorkspaceTest, SameFileInAnotherLetterCaseOpensOnce)
{
    TraceRecorder trace;
    gdb::Workspace first, second, third;
    datasourceEsri_getWorkspace(s_gdb, first);
    // Dropping the last ten characters of s_gdb and appending "TARGET.GDB" names the same folder
    // in other letters, which must give the same workspace.
    datasourceEsri_getWorkspace(s_gdb.left(s_gdb.size() - 10) + QStringLiteral("TARGET.GDB"), second);
    datasourceEsri_getWorkspace(QStringLiteral("<ACTIVE>"), third);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    // Three requests lead to only one real open.
    EXPECT_EQ(countTrace(trace, QStringLiteral("\" opened")), 1);
    // The name stays as the first caller gave it.
    EXPECT_EQ(datasourceEsri_getWorkspaceFile(), s_gdb);
}

TEST_F(WorkspaceTest, FileWithoutWorkspaceReleasesTheOpenOneAndIsTriedAgain)
{
    datasourceEsri_openWorkspace(s_gdb);
    ASSERT_TRUE(datasourceEsri_isEsriFile(QStringLiteral("<active>")));
    TraceRecorder trace;
    const QString txt = s_dir->write(QStringLiteral("notes.txt"), "text");
    gdb::Workspace ws;
    // The text file has no workspace, yet the request releases the open one and becomes the
    // recorded name.
    datasourceEsri_getWorkspace(txt, ws);
    EXPECT_TRUE(ws.isNull());
    EXPECT_EQ(datasourceEsri_getWorkspaceFile(), txt);
    EXPECT_FALSE(datasourceEsri_isEsriFile(QStringLiteral("<active>")));
    // No workspace is open, so "<active>" is a name to open, which has none.
    datasourceEsri_getWorkspace(QStringLiteral("<active>"), ws);
    EXPECT_TRUE(ws.isNull());
    // Two open attempts are traced: one for the text file and one for the literal "<active>".
    EXPECT_EQ(countTrace(trace, QStringLiteral("Open workspace \"")), 2);
    EXPECT_EQ(datasourceEsri_getWorkspaceFile(), QStringLiteral("<active>"));
}

TEST_F(WorkspaceTest, MissingFilesGiveNoWorkspaceWithAReason)
{
    // A missing folder, a table in a missing folder, a shapefile in a missing folder and a missing
    // connection file.
    const QString names[] = {
        s_dir->file(QStringLiteral("missing.gdb")),
        s_dir->file(QStringLiteral("missing.gdb/a00000001.gdbtable")),
        s_dir->file(QStringLiteral("nowhere/roads.shp")),
        s_dir->file(QStringLiteral("missing.sde")),
    };
    // Each name fails with a non-empty reason and leaves no active workspace.
    for (const QString& name : names) {
        gdb::Workspace ws;
        datasourceEsri_getWorkspace(name, ws);
        EXPECT_TRUE(ws.isNull()) << name.toStdString();
        EXPECT_FALSE(datasourceEsri_getLastOpenError().isEmpty()) << name.toStdString();
        gdb::Workspace active;
        datasourceEsri_getActiveWorkspace(active);
        EXPECT_TRUE(active.isNull());
    }
}

TEST_F(WorkspaceTest, NoRuntimeNoWorkspace)
{
    datasourceEsri_openWorkspace(s_gdb);
    database_initialize();
    // After this probe answers false for every driver, the workspace is null, the version query
    // gives 0, even s_gdb is no longer recognised, and no lookup list is found.
    gdb::runtime_setDriverProbe([](const QString&) { return false; });
    gdb::Workspace ws;
    datasourceEsri_getWorkspace(s_gdb, ws);
    EXPECT_TRUE(ws.isNull());
    EXPECT_DOUBLE_EQ(datasourceEsri_getArcGisVersion(), 0);
    EXPECT_FALSE(datasourceEsri_isEsriFile(s_gdb));
    EXPECT_FALSE(datasourceEsri_getLookupList(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("status")));
}

TEST_F(WorkspaceTest, UnreachableEnterpriseDatabaseGivesNoWorkspaceAndNoPassword)
{
    // A server that is not there: a socket folder without a socket.
    const QString sde = s_dir->write(QStringLiteral("kanal.sde"), "host=" + s_dir->path().toUtf8()
                                                                      + "\nport=5433\ndbname=kanal\nuser=editor\npassword=Geheim42\n");
    TraceRecorder trace;
    gdb::Workspace ws;
    datasourceEsri_getWorkspace(sde, ws);
    EXPECT_TRUE(ws.isNull());
    // The error names the database but never the password; no trace line holds it either.
    EXPECT_TRUE(datasourceEsri_getLastOpenError().contains(QStringLiteral("kanal")));
    EXPECT_FALSE(datasourceEsri_getLastOpenError().contains(QStringLiteral("Geheim42")));
    for (const auto& m : trace.messages)
        EXPECT_FALSE(m.text.contains(QStringLiteral("Geheim42"))) << m.text.toStdString();
    // A failed connection leaves the qualifier empty.
    EXPECT_TRUE(datasourceEsri_getQualifier().isEmpty());
}

TEST(SdeConnection, PropertiesAndQualifier)
{
    // Keys are read in any letter case. INSTANCE is host or host:port, and the qualifier is the
    // schema when given, otherwise the user. The last case fails and sets an error, yet host and
    // user are still filled in.
    const struct {
        const char* text;
        bool ok;
        const char* instance;
        const char* qualifier;
    } cases[] = {
        {"host=db\nport=5433\ndbname=kanal\nuser=editor\n", true, "db:5433", "editor"},
        {"HOST=db\nDBNAME=kanal\nUser=editor\nschema=abwasser\n", true, "db", "abwasser"},
        // Without a server instance there is no qualifier, even with a user.
        {"dbname=kanal\nuser=editor\n", true, "", ""},
        {"# comment\n\nhost=db\nuser=editor\n", false, "db", "editor"},
    };
    for (const auto& c : cases) {
        TSdeConnection conn;
        QString error;
        EXPECT_EQ(sdeConnection_parse(QString::fromLatin1(c.text), conn, &error), c.ok) << c.text;
        EXPECT_EQ(conn.property(QStringLiteral("INSTANCE")), QString::fromLatin1(c.instance)) << c.text;
        EXPECT_EQ(conn.qualifier(), QString::fromLatin1(c.qualifier)) << c.text;
        // An error text is set exactly when parsing fails.
        EXPECT_EQ(error.isEmpty(), c.ok);
    }
    TSdeConnection conn;
    // The error argument may be omitted, the password is never returned by property, and property
    // keys match in any letter case.
    ASSERT_TRUE(sdeConnection_parse(QStringLiteral("dbname=k\npassword=Geheim42\nuser=u"), conn));
    EXPECT_EQ(conn.property(QStringLiteral("PASSWORD")), QString());
    EXPECT_EQ(conn.property(QStringLiteral("user")), QStringLiteral("u"));
}

// Every statement of an enterprise geodatabase has a time limit: the connection file sets it,
// anything but a number of seconds gives the generous default.
TEST(SdeConnection, StatementTimeLimit)
{
    const struct {
        const char* text;
        int seconds;
    } cases[] = {
        {"dbname=k\nstatement_timeout=30\n", 30},
        {"dbname=k\nSTATEMENT_TIMEOUT = 0\n", 0},
        {"dbname=k\n", 300},
        {"dbname=k\nstatement_timeout=\n", 300},
        {"dbname=k\nstatement_timeout=5 min\n", 300},
        {"dbname=k\nstatement_timeout=-4\n", 300},
    };
    // Only a whole non-negative number is taken, and blanks around "=" are allowed. A missing
    // value, an empty one, one with a unit or a negative one all give 300.
    for (const auto& c : cases) {
        TSdeConnection conn;
        ASSERT_TRUE(sdeConnection_parse(QString::fromLatin1(c.text), conn)) << c.text;
        EXPECT_EQ(conn.statementTimeoutSeconds(), c.seconds) << c.text;
    }
}

TEST_F(WorkspaceTest, FileTestByKind)
{
    // A .mdb file whose content is not a real database must not be recognised.
    const QString notGdb = s_dir->write(QStringLiteral("plain.mdb"), QByteArray("Standard Jet DB but not really", 30));
    const struct {
        QString name;
        // Existing folders are checked, but .gdbtable, .shp in any case and .sde names count as
        // recognised by extension alone, even for files that do not exist.
        bool expected;
    } cases[] = {
        {s_gdb, true},
        {s_dir->file(QStringLiteral("missing.gdb")), false},
        {s_dir->file(QStringLiteral("any/x.gdbtable")), true},
        {s_dir->file(QStringLiteral("any/roads.SHP")), true},
        {s_dir->file(QStringLiteral("any/conn.sde")), true},
        {s_dir->file(QStringLiteral("notes.txt")), false},
        {notGdb, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(datasourceEsri_isEsriFile(c.name), c.expected) << c.name.toStdString();
    EXPECT_FALSE(datasourceEsri_isEsriFile(QStringLiteral("<active>")));

    // Answers are remembered for the run: a folder made later does not change the answer.
    const QString later = s_dir->file(QStringLiteral("later.gdb"));
    EXPECT_FALSE(datasourceEsri_isEsriFile(later));
    ASSERT_TRUE(QDir().mkpath(later));
    TraceRecorder trace;
    EXPECT_FALSE(datasourceEsri_isEsriFile(later));
    // The second call returns the remembered answer without tracing anything.
    EXPECT_TRUE(trace.messages.empty());
}

TEST_F(WorkspaceTest, TablesSetBackAtOpenAreReportedToTheUser)
{
    // The state a killed process leaves: a session that stored a row but never ended. It is copied
    // while the session is open, as the files stood when the process died.
    TestDir dir;
    const QString path = dir.file(QStringLiteral("live.gdb"));
    // The live geodatabase starts with one stored row, "kept".
    ASSERT_TRUE(gdb::fixture_build(path, QStringLiteral("table orders\nfield nummer string 20\nrow nummer=kept\n")).ok());
    const QString crashed = dir.file(QStringLiteral("crashed.gdb"));
    {
        gdb::Status s;
        gdb::Workspace ws = gdb::Workspace::open(path, &s);
        ASSERT_FALSE(ws.isNull()) << s.message.toStdString();
        gdb::Table orders = ws.openTable(QStringLiteral("orders"));
        // Inside an edit session a second row is stored. The files are then copied, without the
        // .lock files but with hidden folders, while the session is still open.
        ASSERT_TRUE(ws.startEditing().ok());
        gdb::Row r = orders.createRow(&s);
        ASSERT_TRUE(r) << s.message.toStdString();
        ASSERT_TRUE(r.setText(orders.findField(QStringLiteral("nummer")), QStringLiteral("lost")).ok());
        ASSERT_TRUE(r.store().ok());
        ASSERT_TRUE(QDir().mkpath(crashed));
        for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (f.isDir()) {
                ASSERT_TRUE(QDir().mkpath(crashed + u'/' + f.fileName()));
                for (const QFileInfo& g : QDir(f.filePath()).entryInfoList(QDir::Files | QDir::Hidden))
                    ASSERT_TRUE(QFile::copy(g.filePath(), crashed + u'/' + f.fileName() + u'/' + g.fileName()));
            } else if (!f.fileName().endsWith(QLatin1String(".lock"))) {
                ASSERT_TRUE(QFile::copy(f.filePath(), crashed + u'/' + f.fileName()));
            }
        }
        // The live copy's session ends without saving; the crashed copy keeps the unfinished
        // state.
        ASSERT_TRUE(ws.stopEditing(false).ok());
    }
    // The copied backup folder is what marks the unfinished transaction in the crashed copy.
    ASSERT_TRUE(QFileInfo(crashed + QStringLiteral("/.ogrtransaction_backup")).isDir());

    TraceRecorder trace;
    gdb::Workspace ws;
    // Opening the crashed copy must still succeed. A level-0 trace line names the set-back table,
    // and the table is back to its one stored row.
    datasourceEsri_getWorkspace(crashed, ws);
    ASSERT_FALSE(ws.isNull()) << datasourceEsri_getLastOpenError().toStdString();
    bool told = false;
    for (const auto& m : trace.messages)
        told = told
            || (m.level == 0 && m.text.contains(QStringLiteral("orders"))
                && m.text.contains(QStringLiteral("verworfen")));
    EXPECT_TRUE(told);
    gdb::Table orders = ws.openTable(QStringLiteral("orders"));
    ASSERT_FALSE(orders.isNull());
    EXPECT_EQ(orders.rowCount(gdb::QueryFilter()), 1);
    database_initialize();
}
