// A file geodatabase written through the geodatabase layer stays sound: every read gives the row
// asked for, whatever was created or stored before; every table header agrees with the table's rows
// after the layer's writes; and the GlobalID fields keep their type.

#include "platform/gdb/gdb.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/wholefile.h"
#include "tests/platform/gdbtablefile.h"
#include "tests/platform/platformtest.h"
#include "tests/support/sessionfaults.h"
#include "tests/support/testsupport.h"

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <functional>
#include <random>

namespace {

using namespace gdb;

const char* kSchema = R"(
table pipes polyline epsg=2056
field name string 20
field note string 4000
field globalid globalid
row name=A | note=first | shape=LINESTRING(2600000 1200000,2600010 1200000)
row name=C | note=second | shape=LINESTRING(2600000 1200000,2600000 1200010)
table orders
field nummer string 20
field globalid globalid
row nummer=o-1 | globalid={0E000000-0000-4000-8000-000000000001}
row nummer=o-2 | globalid={0E000000-0000-4000-8000-000000000002}
)";

QString lineWkt(int vertices, double y)
{
    QStringList points;
    for (int i = 0; i < vertices; ++i)
        points << QStringLiteral("%1 %2").arg(2600000 + i).arg(y + (i % 2));
    return QStringLiteral("LINESTRING(%1)").arg(points.join(u','));
}

Geometry geometryOf(const QString& wkt)
{
    Status s;
    Geometry g = Geometry::fromWkt(wkt, &s);
    EXPECT_TRUE(s.ok()) << s.message.toStdString();
    return g;
}

class GdbIntegrity : public testing::Test {
public:
    void SetUp() override
    {
        path = dir.file("net.gdb");
        ASSERT_TRUE(fixtureBuilt(path, QString::fromLatin1(kSchema)));
        open();
    }

    void open()
    {
        Status s;
        ws = Workspace::open(path, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
        pipes = ws.openTable("pipes");
        ASSERT_TRUE(pipes);
        name = pipes.findField("name");
        note = pipes.findField("note");
        gid = pipes.findField("globalid");
        ASSERT_GE(gid, 0);
    }

    void close()
    {
        pipes = Table();
        ws = Workspace();
    }

    TestDir dir;
    QString path;
    Workspace ws;
    Table pipes;
    int name = -1;
    int note = -1;
    int gid = -1;
};

// --- reads give the row asked for -------------------------------------------------------------

struct Values {
    QString name;
    QString wkt;
    QString globalId;
};

// Runs a sequence of steps on the rows A (object id 1) and C (2), which exist, and B and D, which
// are made: "rX" reads X with getRow, "cX" creates X and gives it values, "sX" stores the row last
// read or created as X, "n" takes the next row from a cursor opened before the first step. Every
// row read must have the values stored for its object id.
class RowReads : public GdbIntegrity {
protected:
    void check(const Row& r, const char* context)
    {
        ASSERT_TRUE(r) << context;
        ASSERT_TRUE(stored.contains(r.oid())) << context << ": row " << r.oid() << " was never stored";
        const Values& v = stored[r.oid()];
        EXPECT_EQ(r.valueText(name), v.name) << context << ", row " << r.oid();
        EXPECT_EQ(r.shape().toWkt(), v.wkt) << context << ", row " << r.oid();
        EXPECT_EQ(r.valueText(gid), v.globalId) << context << ", row " << r.oid();
    }

    void run(const QString& steps)
    {
        for (qint64 oid : {1, 2}) {
            Row r = pipes.getRow(oid);
            ASSERT_TRUE(r);
            stored[oid] = {r.valueText(name), r.shape().toWkt(), r.valueText(gid)};
        }
        QMap<QChar, Row> held;
        QMap<QChar, Values> made;
        QMap<QChar, qint64> oids{{u'A', 1}, {u'C', 2}};
        Cursor cursor = pipes.search();
        for (const QString& step : steps.split(u' ')) {
            const std::string context = (steps + QStringLiteral(" at ") + step).toStdString();
            const QChar what = step.size() > 1 ? step[1] : QChar();
            switch (step[0].unicode()) {
            case 'r': {
                ASSERT_TRUE(oids.contains(what)) << context;
                Row r = pipes.getRow(oids[what]);
                if (stored.contains(oids[what])) {
                    check(r, context.c_str());
                    held[what] = r;
                } else {
                    EXPECT_FALSE(r) << context << ": a row that was not stored yet";
                }
                break;
            }
            case 'c': {
                Status s;
                Row r = pipes.createRow(&s);
                ASSERT_TRUE(r) << context << ": " << s.message.toStdString();
                const Values v{QStringLiteral("made ") + what, geometryOf(lineWkt(3 + int(oids.size()), 1200100)).toWkt(),
                               r.valueText(gid)};
                ASSERT_TRUE(r.setText(name, v.name).ok());
                ASSERT_TRUE(r.setShape(geometryOf(v.wkt)).ok());
                held[what] = r;
                made[what] = v;
                oids[what] = r.oid();
                break;
            }
            case 's': {
                ASSERT_TRUE(held.contains(what)) << context;
                const Status s = held[what].store();
                ASSERT_TRUE(s.ok()) << context << ": " << s.message.toStdString();
                if (made.contains(what))
                    stored[oids[what]] = made[what];
                break;
            }
            case 'n':
                check(cursor.next(), context.c_str());
                break;
            default:
                FAIL() << context;
            }
        }
    }

    void checkAll(const char* context)
    {
        for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
            check(pipes.getRow(it.key()), context);
        QList<qint64> seen;
        Cursor c = pipes.search();
        while (Row r = c.next()) {
            check(r, context);
            seen << r.oid();
        }
        EXPECT_EQ(seen, stored.keys()) << context;
    }

    QMap<qint64, Values> stored;
};

TEST_F(RowReads, giveTheRowAskedForAfterRowsWereCreatedAndStoredInAnyOrder)
{
    const char* sequences[] = {
        "rA cB sB rA sA rA",
        "cB rA sB rA rC sA sC",
        "rA cB rC sB rA rB sA",
        "rA cB sB cD rC sD rA rB rD sA sB sC",
        "n cB sB n",
        "n rA cB rC sB rA n sA",
        "rC n cB sB cD sD rA n sC",
        "rA rC sA rC rA",
        "cB sB rA rB sA rB rA",
        // A held row stored right after a create, and creates one after another with no read between.
        "rA cB sB sA rA rB",
        "rC cB sB cD sD sC rB rD rC",
    };
    for (const bool session : {true, false}) {
        for (const char* steps : sequences) {
            SCOPED_TRACE(std::string(steps) + (session ? " in an edit session" : " outside edit sessions"));
            close();
            stored.clear();
            TestDir fresh;
            path = fresh.file("net.gdb");
            ASSERT_TRUE(fixture_build(path, QString::fromLatin1(kSchema)).ok());
            open();
            if (session) {
                ASSERT_TRUE(ws.startEditing().ok());
            }
            run(QString::fromLatin1(steps));
            checkAll("before saving");
            if (session) {
                ASSERT_TRUE(ws.stopEditing(true).ok());
            }
            close();
            open();
            checkAll("reopened");
            close();
        }
    }
}

// --- table headers agree with the rows ----------------------------------------------------------

TEST_F(GdbIntegrity, keepsEveryTableHeaderConsistentWithItsRows)
{
    const QString longText(3000, u'x');
    const struct Step {
        const char* what;
        bool session;
        std::function<void(GdbIntegrity&)> write;
    } steps[] = {
        {"creates", false, [](GdbIntegrity& t) {
             for (int i = 0; i < 3; ++i) {
                 Row r = t.pipes.createRow();
                 ASSERT_TRUE(r.setText(t.name, QStringLiteral("new %1").arg(i)).ok());
                 ASSERT_TRUE(r.setShape(geometryOf(lineWkt(2, 1200200 + i))).ok());
                 ASSERT_TRUE(r.store().ok());
             }
         }},
        {"a longer text", true, [&longText](GdbIntegrity& t) {
             Row r = t.pipes.getRow(1);
             ASSERT_TRUE(r.setText(t.note, longText).ok());
             ASSERT_TRUE(r.store().ok());
         }},
        {"a longer shape", false, [](GdbIntegrity& t) {
             Row r = t.pipes.getRow(2);
             ASSERT_TRUE(r.setShape(geometryOf(lineWkt(600, 1200000))).ok());
             ASSERT_TRUE(r.store().ok());
         }},
        {"longer text and shape, and a create after them", true, [&longText](GdbIntegrity& t) {
             Row r = t.pipes.getRow(3);
             ASSERT_TRUE(r.setText(t.note, longText + longText).ok());
             ASSERT_TRUE(r.setShape(geometryOf(lineWkt(900, 1200300))).ok());
             ASSERT_TRUE(r.store().ok());
             Row n = t.pipes.createRow();
             ASSERT_TRUE(n.setText(t.name, QStringLiteral("after")).ok());
             ASSERT_TRUE(n.store().ok());
             Row a = t.pipes.getRow(1);
             ASSERT_TRUE(a.setText(t.note, longText + longText + longText).ok());
             ASSERT_TRUE(a.store().ok());
         }},
        {"shorter text and shape", true, [](GdbIntegrity& t) {
             for (qint64 oid : {1, 2, 3}) {
                 Row r = t.pipes.getRow(oid);
                 ASSERT_TRUE(r.setText(t.note, QStringLiteral("short")).ok());
                 ASSERT_TRUE(r.setShape(geometryOf(lineWkt(2, 1200000))).ok());
                 ASSERT_TRUE(r.store().ok());
             }
         }},
        {"rows deleted, then a row grown", true, [&longText](GdbIntegrity& t) {
             // Deleted through GDAL on the workspace's own dataset, as a delete of the layer would.
             OGRLayer* l = t.ws.impl()->ds->GetLayerByName("pipes");
             ASSERT_EQ(l->DeleteFeature(2), OGRERR_NONE);
             ASSERT_EQ(l->DeleteFeature(5), OGRERR_NONE);
             Row r = t.pipes.getRow(4);
             ASSERT_TRUE(r.setText(t.note, longText).ok());
             ASSERT_TRUE(r.setShape(geometryOf(lineWkt(700, 1200400))).ok());
             ASSERT_TRUE(r.store().ok());
         }},
        {"a row grown outside a session after deletes", false, [&longText](GdbIntegrity& t) {
             Row r = t.pipes.getRow(1);
             ASSERT_TRUE(r.setText(t.note, longText + longText + longText + longText).ok());
             ASSERT_TRUE(r.store().ok());
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.session) {
            ASSERT_TRUE(ws.startEditing().ok());
        }
        step.write(*this);
        if (HasFatalFailure())
            return;
        if (step.session) {
            ASSERT_TRUE(ws.stopEditing(true).ok());
        }
        // Other readers may read the geodatabase while it stays open.
        EXPECT_EQ(inconsistentGdbTables(path), QStringList()) << "workspace open";
        close();
        EXPECT_EQ(inconsistentGdbTables(path), QStringList()) << "workspace closed";
        open();
    }
    const GdbTableFile table = readGdbTableFile(gdbTableFileOf(path, QStringLiteral("pipes")));
    EXPECT_EQ(table.rowSizes.keys(), (QList<qint64>{1, 3, 4, 6}));
    EXPECT_GT(table.largestRow(), 4 * 3000);
    close();

    int code = 0;
    const QString info = runGdalTool(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-al"), path}, &code);
    EXPECT_EQ(code, 0) << info.toStdString();
    EXPECT_FALSE(info.contains(QLatin1String("ERROR"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QLatin1String("Feature Count: 4"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("note (String) = ") + QString(12000, u'x'))) << "row 1's note";
    EXPECT_TRUE(info.contains(QLatin1String("name (String) = after")));
}

TEST_F(GdbIntegrity, leavesTheHeadersOfADiscardedSessionConsistent)
{
    ASSERT_TRUE(ws.startEditing().ok());
    Row r = pipes.getRow(1);
    ASSERT_TRUE(r.setText(note, QString(5000, u'y')).ok());
    ASSERT_TRUE(r.store().ok());
    ASSERT_TRUE(ws.stopEditing(false).ok());
    EXPECT_EQ(inconsistentGdbTables(path), QStringList());
    EXPECT_EQ(pipes.getRow(1).valueText(note), "first");
    Row again = pipes.getRow(1);
    ASSERT_TRUE(again.setText(note, QString(6000, u'z')).ok());
    ASSERT_TRUE(again.store().ok());
    close();
    EXPECT_EQ(inconsistentGdbTables(path), QStringList());
}

// Rows changed so that they grow move to the end of the table, and their old place becomes free.
// GDAL 3.6.2 puts a later grown row into such a place and writes past it over the next row; the
// orders below did that to the rows after them (unreadable, or a garbled GlobalID).
TEST_F(GdbIntegrity, rowsThatGrowNeverOverwriteTheirNeighbours)
{
    // The rows' shapes have 2 + i % vertexSpread vertices (all 2 for a spread of 0); each change adds
    // a note of the given length.
    const struct {
        const char* order;
        bool session;
        int vertexSpread;
        int noteLength;
        int byOtherProgram;   // the first steps, written by GDAL alone before the layer opens the table
    } cases[] = {{"5 4", false, 0, 2, 0},       {"5 4", true, 0, 4, 0},          {"5 4 6 3 7 2", false, 2, 1, 0},
                 {"5 4 6 3 7 2", true, 3, 9, 0}, {"2 4 6 8 3 5 7", true, 2, 4, 0}, {"8 7 6 5 4 3 2 1", false, 3, 4, 0},
                 {"5 4 6 3 7 2", false, 2, 1, 1}, {"5 4", false, 0, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.order) + (c.session ? " in a session" : "") + ", spread " +
                     std::to_string(c.vertexSpread) + ", note " + std::to_string(c.noteLength) + ", by another program " +
                     std::to_string(c.byOtherProgram));
        QStringList order = QString::fromLatin1(c.order).split(u' ');
        close();
        QDir(path).removeRecursively();
        QString schema = QStringLiteral("table pipes polyline epsg=2056\nfield name string 20\nfield note string 4000\n"
                                        "field globalid globalid\n");
        for (int i = 1; i <= 8; ++i)
            schema += QStringLiteral("row name=P%1 | globalid={0A000000-0000-4000-8000-00000000000%1} | shape=%2\n")
                          .arg(i)
                          .arg(lineWkt(c.vertexSpread > 0 ? 2 + i % c.vertexSpread : 2, 1200000 + i));
        ASSERT_TRUE(fixtureBuilt(path, schema));
        if (c.byOtherProgram > 0) {
            // GDAL alone leaves the free space of the moved rows in the table's free list.
            GDALDatasetH ds = GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr,
                                         nullptr);
            ASSERT_TRUE(ds);
            OGRLayerH layer = GDALDatasetGetLayerByName(ds, "pipes");
            for (int i = 0; i < c.byOtherProgram; ++i) {
                OGRFeatureH f = OGR_L_GetFeature(layer, order.takeFirst().toLongLong());
                ASSERT_TRUE(f);
                OGR_F_SetFieldString(f, OGR_F_GetFieldIndex(f, "note"), QByteArray(c.noteLength, 'g').constData());
                EXPECT_EQ(OGR_L_SetFeature(layer, f), OGRERR_NONE);
                OGR_F_Destroy(f);
            }
            GDALClose(ds);
        }
        open();
        QMap<qint64, Values> expected;
        for (qint64 oid = 1; oid <= 8; ++oid) {
            const Row r = pipes.getRow(oid);
            ASSERT_TRUE(r);
            expected[oid] = {r.valueText(name), r.shape().toWkt(), r.valueText(gid)};
        }
        if (c.session) {
            ASSERT_TRUE(ws.startEditing().ok());
        }
        for (const QString& step : order) {
            const qint64 oid = step.toLongLong();
            Row r = pipes.getRow(oid);
            ASSERT_TRUE(r) << oid;
            ASSERT_TRUE(r.setText(note, QString(c.noteLength, u'g')).ok());
            ASSERT_TRUE(r.store().ok()) << oid;
        }
        if (c.session) {
            ASSERT_TRUE(ws.stopEditing(true).ok());
        }
        for (qint64 oid = 1; oid <= 8; ++oid) {
            const Row r = pipes.getRow(oid);
            ASSERT_TRUE(r) << "row " << oid;
            EXPECT_EQ(r.valueText(name), expected[oid].name);
            EXPECT_EQ(r.shape().toWkt(), expected[oid].wkt);
            EXPECT_EQ(r.valueText(gid), expected[oid].globalId);
        }
        close();
        int code = -1;
        const QString info = runGdalTool(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-al"), path}, &code);
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(info.contains(QStringLiteral("ERROR"))) << info.toStdString();
        for (qint64 oid = 1; oid <= 8; ++oid)
            EXPECT_TRUE(info.contains(QStringLiteral("globalid (String) = ") + expected[oid].globalId)) << oid;
        EXPECT_EQ(inconsistentGdbTables(path), QStringList());
        open();
    }
}

// --- GlobalID fields keep their type ----------------------------------------------------------

TEST_F(GdbIntegrity, keepsGlobalIdFieldsWhenAFieldIsAddedThroughTheOpenWorkspace)
{
    const QString file = gdbTableFileOf(path, QStringLiteral("orders"));
    ASSERT_FALSE(file.isEmpty());
    ASSERT_EQ(readGdbTableFile(file).fieldType(QStringLiteral("globalid")), 11);
    Table orders = ws.openTable("orders");
    ASSERT_TRUE(orders);

    // A field added to the table on the workspace's own dataset: GDAL writes the field section
    // anew, elsewhere in the file.
    OGRLayer* l = ws.impl()->ds->GetLayerByName("orders");
    ASSERT_NE(l, nullptr);
    const qint64 sectionBefore = readGdbTableFile(file).fieldSectionOffset;
    OGRFieldDefn added("remark", OFTString);
    added.SetWidth(200);
    ASSERT_EQ(l->CreateField(&added), OGRERR_NONE);
    ASSERT_EQ(l->SyncToDisk(), OGRERR_NONE);
    const GdbTableFile synced = readGdbTableFile(file);
    EXPECT_NE(synced.fieldSectionOffset, sectionBefore);
    EXPECT_EQ(synced.fieldType(QStringLiteral("remark")), 4);
    EXPECT_EQ(synced.fieldType(QStringLiteral("globalid")), 11) << "GlobalID type on disk, workspace open";
    orders = Table();
    close();

    const GdbTableFile t = readGdbTableFile(file);
    EXPECT_EQ(t.error, QString());
    EXPECT_EQ(t.fieldType(QStringLiteral("globalid")), 11) << "GlobalID type on disk";
    EXPECT_EQ(t.fieldType(QStringLiteral("remark")), 4);
    EXPECT_EQ(inconsistentGdbTables(path), QStringList());

    int code = 0;
    const QString xml = runGdalTool(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), path, QStringLiteral("-sql"), QStringLiteral("GetLayerDefinition orders")}, &code);
    EXPECT_EQ(code, 0) << xml.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<Name>globalid</Name>\\s*<FieldType[^>]*>esriFieldTypeGlobalID</FieldType>")).match(xml).hasMatch())
        << xml.toStdString();
    const QString rows = runGdalTool(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-al"), path, QStringLiteral("orders")}, &code);
    EXPECT_EQ(code, 0) << rows.toStdString();
    EXPECT_TRUE(rows.contains(QLatin1String("globalid (String) = {0E000000-0000-4000-8000-000000000001}"))) << rows.toStdString();
    EXPECT_TRUE(rows.contains(QLatin1String("globalid (String) = {0E000000-0000-4000-8000-000000000002}"))) << rows.toStdString();
    // GDAL itself gives a row it appends a GlobalID only in a field of the GlobalID type.
    const QString more = dir.write("more.geojson", R"({"type":"FeatureCollection","features":[)"
                                                   R"({"type":"Feature","properties":{"nummer":"o-3"},"geometry":null}]})");
    const QString appended = runGdalTool(QStringLiteral("ogr2ogr"), {QStringLiteral("-append"), QStringLiteral("-nln"), QStringLiteral("orders"), path, more}, &code);
    EXPECT_EQ(code, 0) << appended.toStdString();
    const QString third = runGdalTool(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), path, QStringLiteral("orders"), QStringLiteral("-fid"), QStringLiteral("3")}, &code);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("globalid \\(String\\) = \\{[0-9A-F-]{36}\\}")).match(third).hasMatch()) << third.toStdString();

    // Through the layer, the GlobalIDs are still GlobalIDs and stay as they are when stored.
    open();
    orders = ws.openTable("orders");
    EXPECT_EQ(orders.globalIdFieldName(), "globalid");
    Row r = orders.getRow(1);
    ASSERT_TRUE(r.setText(orders.findField("nummer"), "changed").ok());
    ASSERT_TRUE(r.store().ok());
    EXPECT_EQ(orders.getRow(1).valueText(orders.findField("globalid")), "{0E000000-0000-4000-8000-000000000001}");
}

// A session that adds a field to a table (GDAL writes the table's field section anew, elsewhere in
// the file) and stores rows with it: GDAL's tools read the table as last saved until the save; after
// the save the table has the field and the rows, and its header agrees with its rows. A discarded
// session, and a save that fails on the last file it writes and is undone, leave every file of the
// geodatabase as it was, byte for byte.
TEST_F(GdbIntegrity, aSessionThatAddsAFieldIsSavedOrDroppedWhole)
{
    const auto files = [&] { return gdbFolderFiles(path); };
    const auto putBack = [&](const QMap<QString, QByteArray>& saved) {
        for (const QString& f : QDir(path).entryList(QDir::Files))
            if (!saved.contains(f) && !f.endsWith(QLatin1String(".lock")))
                QFile::remove(path + u'/' + f);
        for (auto it = saved.constBegin(); it != saved.constEnd(); ++it) {
            QFile f(path + u'/' + it.key());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(it.value()) == it.value().size());
        }
    };
    const auto ogrRows = [&] {
        int code = -1;
        const QString out = runGdalTool(QStringLiteral("ogrinfo"),
                                        {QStringLiteral("-ro"), QStringLiteral("-al"), path, QStringLiteral("orders")},
                                        &code);
        EXPECT_EQ(code, 0) << out.toStdString();
        return out;
    };
    // The session: the field "remark" and 30 rows that fill it.
    const auto change = [&] {
        ASSERT_TRUE(ws.startEditing().ok());
        OGRFieldDefn added("remark", OFTString);
        added.SetWidth(100);
        ASSERT_EQ(ws.impl()->ds->GetLayerByName("orders")->CreateField(&added), OGRERR_NONE);
        const Table orders = ws.openTable("orders");
        for (int i = 0; i < 30; ++i) {
            Row r = orders.createRow();
            ASSERT_TRUE(r.setText(orders.findField("nummer"), QStringLiteral("new-%1").arg(i)).ok());
            ASSERT_TRUE(r.setText(orders.findField("remark"), QStringLiteral("remark %1").arg(i)).ok());
            ASSERT_TRUE(r.store().ok());
        }
    };
    const auto before = files();
    const struct {
        const char* what;
        bool save;
        bool lastFileFails;
    } cases[] = {{"discarded", false, false}, {"undone", true, true}, {"saved", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        change();
        EXPECT_FALSE(ogrRows().contains(QLatin1String("new-0"))) << "read before the save";
        EXPECT_TRUE(files() == before) << "written before the save";
        if (c.lastFileFails) {
            // How many files the save writes: the session saved once, then the files put back.
            int written = 0;
            {
                const SessionFaultsInstalled counting;
                ASSERT_TRUE(ws.stopEditing(true).ok());
                written = g_sessionFaults.puts;
            }
            close();
            putBack(before);
            open();
            change();
            SessionFaults lastFails;
            lastFails.failPut = written;
            const SessionFaultsInstalled installed(lastFails);
            const Status s = ws.stopEditing(true);
            EXPECT_FALSE(s.ok());
            EXPECT_TRUE(s.message.contains(QLatin1String("wie zuletzt gespeichert"))) << s.message.toStdString();
            ASSERT_TRUE(ws.stopEditing(false).ok());
        } else {
            const Status s = ws.stopEditing(c.save);
            ASSERT_TRUE(s.ok()) << s.message.toStdString();
        }
        close();
        EXPECT_EQ(inconsistentGdbTables(path), QStringList());
        if (c.save && !c.lastFileFails) {
            const QString rows = ogrRows();
            EXPECT_EQ(rows.count(QStringLiteral("remark (String) = remark ")), 30) << rows.toStdString();
        } else {
            EXPECT_TRUE(files() == before);
        }
        open();
    }
}

// Files of the geodatabase folder written through the layer in a session, the way GDAL may write
// them: written into, cut short and extended again (the gap reads as zeros), made anew, renamed and
// removed. The session reads its changes, the files in place stay as they were until the save; the
// save puts exactly the session's view in place, a discard drops it, and a save left pending is put in
// place from its commit record by the next open.
TEST_F(GdbIntegrity, filesWrittenInASessionReadAsTheSessionWroteThemAndAreSavedSo)
{
    const auto pattern = [](int bytes, char seed) {
        QByteArray b(bytes, Qt::Uninitialized);
        for (int i = 0; i < bytes; ++i)
            b[i] = char(seed + i % 61);
        return b;
    };
    const auto file = [&](const QString& name) { return path + u'/' + name; };
    // A file's bytes as read in place, or `missing` when there is no such file.
    const QByteArray missing = "<missing>";
    const auto inPlace = [&](const QString& name) {
        return pathExists(file(name)) ? readFileBytes(file(name)) : missing;
    };
    const auto viaLayer = [&](const QString& name) { return keepGlobalIdPath(file(name)).toUtf8(); };
    const auto readViaLayer = [&](const QString& name) {
        VSILFILE* f = VSIFOpenL(viaLayer(name).constData(), "rb");
        if (!f)
            return missing;
        QByteArray b;
        char buffer[7000];
        for (size_t n; (n = VSIFReadL(buffer, 1, sizeof buffer, f)) > 0;)
            b.append(buffer, qsizetype(n));
        VSIFCloseL(f);
        return b;
    };
    const auto writeViaLayer = [&](const QString& name, const char* mode, qint64 at, const QByteArray& bytes) {
        VSILFILE* f = VSIFOpenL(viaLayer(name).constData(), mode);
        ASSERT_NE(f, nullptr) << name.toStdString();
        ASSERT_EQ(VSIFSeekL(f, vsi_l_offset(at), SEEK_SET), 0);
        ASSERT_EQ(VSIFWriteL(bytes.constData(), 1, size_t(bytes.size()), f), size_t(bytes.size()));
        VSIFCloseL(f);
    };
    const QStringList names = {"x-cut.bin", "x-from.bin", "x-to.bin", "x-made.bin", "x-gone.bin"};
    const QMap<QString, QByteArray> original = {{"x-cut.bin", pattern(100000, 'a')},
                                                {"x-from.bin", pattern(30000, 'b')},
                                                {"x-gone.bin", pattern(500, 'c')}};
    // What the session makes of them.
    QMap<QString, QByteArray> expected;
    {
        QByteArray cut = original["x-cut.bin"];
        cut.replace(50000, 10, "0123456789");
        cut.truncate(60000);
        cut += QByteArray(20000, '\0') + "tail";
        expected["x-cut.bin"] = cut;
        expected["x-to.bin"] = original["x-from.bin"] + "more";
        expected["x-made.bin"] = pattern(40000, 'd');
    }
    const struct {
        const char* what;
        bool save;
        bool pending;
    } cases[] = {{"saved", true, false}, {"discarded", false, false}, {"pending", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& n : names)
            QFile::remove(file(n));
        for (auto it = original.constBegin(); it != original.constEnd(); ++it)
            dir.write(QStringLiteral("net.gdb/") + it.key(), it.value());
        ASSERT_TRUE(ws.startEditing().ok());
        writeViaLayer("x-cut.bin", "r+b", 50000, "0123456789");
        {
            VSILFILE* f = VSIFOpenL(viaLayer("x-cut.bin").constData(), "r+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(VSIFTruncateL(f, 60000), 0);
            VSIFCloseL(f);
        }
        writeViaLayer("x-cut.bin", "r+b", 80000, "tail");
        ASSERT_EQ(VSIRename(viaLayer("x-from.bin").constData(), viaLayer("x-to.bin").constData()), 0);
        writeViaLayer("x-to.bin", "r+b", 30000, "more");
        writeViaLayer("x-made.bin", "wb", 0, pattern(40000, 'd'));
        ASSERT_EQ(VSIUnlink(viaLayer("x-gone.bin").constData()), 0);
        for (const QString& n : names) {
            EXPECT_EQ(readViaLayer(n), expected.value(n, missing)) << n.toStdString() << " read in the session";
            EXPECT_EQ(inPlace(n), original.value(n, missing)) << n.toStdString() << " in place during the session";
        }
        if (c.pending) {
            // The second file fails every time, and the first cannot be put back.
            SessionFaults faults;
            faults.failPut = 2;
            faults.putFailsAlways = true;
            faults.restoreFails = true;
            const SessionFaultsInstalled installed(faults);
            EXPECT_EQ(ws.stopEditing(true).code, StatusCode::SavedPending);
            for (const QString& n : names)
                EXPECT_EQ(readViaLayer(n), expected.value(n, missing)) << n.toStdString() << " read while pending";
            close();
        } else {
            ASSERT_TRUE(ws.stopEditing(c.save).ok());
            close();
        }
        open();
        for (const QString& n : names)
            EXPECT_EQ(inPlace(n), c.save ? expected.value(n, missing) : original.value(n, missing))
                << n.toStdString() << " in place after the session";
    }
}

// A file that GDAL renames in a session is taken into the session whole or not at all: a read error of
// the file in place at any offset refuses the rename with the system's reason, and the session goes
// on with both names as they were; saved, the files in place are as before.
TEST_F(GdbIntegrity, aRenameInASessionThatCannotReadTheFileWholeIsRefusedAndChangesNothing)
{
    const auto file = [&](const QString& name) { return path + u'/' + name; };
    const auto viaLayer = [&](const QString& name) { return keepGlobalIdPath(file(name)).toUtf8(); };
    QByteArray content(30000, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 23);
    const qint64 faults[] = {platform_readFaultAtOpen, 0, 1, 4096, 29999};
    for (const qint64 at : faults) {
        SCOPED_TRACE(at);
        QFile::remove(file("x-to.bin"));
        dir.write(QStringLiteral("net.gdb/x-from.bin"), content);
        ASSERT_TRUE(ws.startEditing().ok());
        platform_setReadFaultHook([at](const QString& name) { return name.endsWith("x-from.bin") ? at : -1; });
        errno = 0;
        const int renamed = VSIRename(viaLayer("x-from.bin").constData(), viaLayer("x-to.bin").constData());
        platform_setReadFaultHook({});
        EXPECT_NE(renamed, 0);
        // Neither name written in the session: the new one is not there, the old one is read in place.
        EXPECT_EQ(staging_state(file("x-to.bin")), StagingState::InPlace);
        EXPECT_FALSE(pathExists(file("x-to.bin")));
        EXPECT_EQ(staging_state(file("x-from.bin")), StagingState::InPlace);
        ASSERT_TRUE(ws.stopEditing(true).ok());
        EXPECT_EQ(readFileBytes(file("x-from.bin")), content);
        EXPECT_FALSE(pathExists(file("x-to.bin")));
    }
    // Without a fault the rename is taken, and saved.
    ASSERT_TRUE(ws.startEditing().ok());
    ASSERT_EQ(VSIRename(viaLayer("x-from.bin").constData(), viaLayer("x-to.bin").constData()), 0);
    ASSERT_TRUE(ws.stopEditing(true).ok());
    EXPECT_EQ(readFileBytes(file("x-to.bin")), content);
    EXPECT_FALSE(pathExists(file("x-from.bin")));
}

} // namespace

// The lock a commit record names is read back as written, for any process id, lock file name and
// computer name; from any other beginning of a record (cut, changed bytes, names that are no lock file
// of the folder) nothing or a lock file of the folder is read, never a path elsewhere.
TEST(SaveOwner, theLockARecordNamesIsReadBackAsWrittenAndNothingElseIsTakenForIt)
{
    std::mt19937 random(4711);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const QString nameChars = QStringLiteral("abcXYZ019-_äö");
    const auto name = [&](int minLength) {
        QString r;
        for (int i = 0, n = minLength + pick(12); i < n; ++i)
            r += nameChars[pick(int(nameChars.size()))];
        return r;
    };
    for (int i = 0; i < 2000; ++i) {
        const qint64 pid = 1 + qint64(random() % 4000000);
        const QString lock = QStringLiteral("_gdb.%1.%2.%3.%4.lock")
                                 .arg(name(1))
                                 .arg(pid)
                                 .arg(pick(100))
                                 .arg(pick(2) ? QStringLiteral("ed") : QStringLiteral("wr"));
        const QString computer = name(0) + (pick(2) ? QStringLiteral(".stadt.local") : QString());
        const QByteArray head = "edit-session commit 3\nlock " + QByteArray::number(pid) + ' ' + lock.toUtf8() + ' '
                                + computer.toUtf8() + "\nfile a00000009.gdbtable\nnote 0\n\n";
        SaveOwner owner;
        staging_parseSaveOwner(head, &owner);
        ASSERT_TRUE(owner.named) << head.toStdString();
        EXPECT_EQ(owner.process, pid);
        EXPECT_EQ(owner.lockFile, lock);
        EXPECT_EQ(owner.computer, computer);
        // Cut anywhere, or with bytes changed: a lock file of the folder or nothing.
        QByteArray other = head.left(pick(int(head.size()) + 1));
        for (int k = pick(4); k > 0 && !other.isEmpty(); --k)
            other[pick(int(other.size()))] = "/\\. \n0x"[pick(7)];
        SaveOwner read;
        staging_parseSaveOwner(other, &read);
        if (read.named) {
            EXPECT_GT(read.process, 0);
            EXPECT_FALSE(read.lockFile.contains(u'/') || read.lockFile.contains(u'\\') || read.lockFile.startsWith(u'.'))
                << read.lockFile.toStdString();
            EXPECT_TRUE(read.lockFile.endsWith(QLatin1String(".ed.lock")) || read.lockFile.endsWith(QLatin1String(".wr.lock")));
        }
    }
    // A record of the earlier forms, or of this form without the line, names none.
    for (const QByteArray& head : {QByteArray("edit-session commit 3\nfile a00000009.gdbtable\n"),
                                  QByteArray("edit-session commit 2\nlock 12 _gdb.h.12.1.ed.lock h\n"),
                                  QByteArray("edit-session commit 3\nlock 12 ../_gdb.h.12.1.ed.lock h\n"),
                                  QByteArray("edit-session commit 3\nlock 0 _gdb.h.0.1.ed.lock h\n"),
                                  QByteArray("edit-session commit 3\nlock 12 _gdb.h.12.1.sr.lock h\n")}) {
        SaveOwner owner;
        staging_parseSaveOwner(head, &owner);
        EXPECT_FALSE(owner.named) << head.toStdString();
    }
}
