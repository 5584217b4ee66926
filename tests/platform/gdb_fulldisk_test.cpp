// A disk that fills up while the geodatabase layer writes, on a small file system of the test's own
// (a tmpfs, which only root can mount; elsewhere the test skips). Whatever step the disk fills at,
// the session that met it fails with DiskFull, says that it was not saved and that the tables are as
// last saved, and every row of an earlier save stays readable, for the layer, for its header check
// and for GDAL's own tools.

#include "platform/gdb/gdb.h"
#include "tests/platform/gdbtablefile.h"
#include "tests/platform/platformtest.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

using namespace gdb;

namespace {

const char* const kWideOrders = R"(
table orders
field nummer string 20
field note string 2000
field globalid globalid
row nummer=existing | globalid={0E000000-0000-4000-8000-000000000001}
)";

constexpr int kChunk = 300;

// Stores a chunk of orders in a session and saves it; the status of the first step that failed.
Status saveChunk(Workspace& ws, const Table& orders, int chunk)
{
    Status s = ws.startEditing();
    const QString note(1000, QChar(u'a' + chunk % 26));
    for (int i = 0; i < kChunk && s.ok(); ++i) {
        Row r = orders.createRow(&s);
        if (r)
            s = r.setText(orders.findField("nummer"), QStringLiteral("%1-%2").arg(chunk).arg(i));
        if (s.ok())
            s = r.setText(orders.findField("note"), note);
        if (s.ok())
            s = r.store();
    }
    if (s.ok())
        return ws.stopEditing(true);
    if (ws.isBeingEdited())
        ws.stopEditing(false);
    return s;
}

qint64 ogrCount(const QString& gdb, QString* output)
{
    int exit = -1;
    *output = runGdalTool("ogrinfo", {"-ro", "-so", gdb, "orders"}, &exit);
    const QRegularExpressionMatch m = QRegularExpression("Feature Count: (\\d+)").match(*output);
    return exit == 0 && m.hasMatch() && !output->contains("ERROR") ? m.captured(1).toLongLong() : -1;
}

} // namespace

TEST(GdbFullDisk, failsTheSessionThatMeetsAFullDiskAndKeepsEverySavedRow)
{
    TestDir dir;
    testfaults::SmallFilesystem fs(dir.file("small"), 4 * 1024 * 1024);
    if (!fs.mounted())
        GTEST_SKIP() << fs.whyNot().toStdString();
    // leave: the free bytes left before the session that meets the full disk, from the size of the
    // table (which that session copies) after two saved chunks; -1: no filler, the disk fills
    // chunk by chunk.
    const struct {
        const char* what;
        std::function<qint64(qint64 tableSize)> leave;
    } cases[] = {
        {"while the session copies the table", [](qint64 size) { return size / 2; }},
        {"while the session writes rows", [](qint64 size) { return size + 64 * 1024; }},
        {"chunk by chunk", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString gdb = fs.path() + "/target.gdb";
        QDir(gdb).removeRecursively();
        fs.makeRoom();
        ASSERT_TRUE(fixtureBuilt(gdb, QString::fromLatin1(kWideOrders)));
        qint64 saved = 1;
        Status failure;
        {
            Workspace ws = Workspace::open(gdb);
            ASSERT_TRUE(ws);
            const Table orders = ws.openTable("orders");
            ASSERT_TRUE(orders);
            for (int chunk = 1; chunk < 100; ++chunk) {
                if (c.leave && chunk == 3) {
                    ASSERT_TRUE(fs.fillLeaving(c.leave(orders.fileSize())));
                }
                const Status s = saveChunk(ws, orders, chunk);
                if (!s.ok()) {
                    failure = s;
                    break;
                }
                saved += kChunk;
            }
            EXPECT_EQ(failure.code, StatusCode::DiskFull) << failure.message.toStdString();
            EXPECT_TRUE(failure.message.contains("ist voll: orders")) << failure.message.toStdString();
            EXPECT_TRUE(failure.message.startsWith("Die Bearbeitung wurde nicht gespeichert."))
                << failure.message.toStdString();
            EXPECT_TRUE(failure.message.endsWith("Die Tabellen sind wie zuletzt gespeichert."))
                << failure.message.toStdString();
            EXPECT_GT(orders.fileSize(), (saved - 1) * 1000);
            EXPECT_GE(ws.freeDiskSpace(), 0);
            EXPECT_LT(ws.freeDiskSpace(), 4 * 1024 * 1024 - orders.fileSize());
            EXPECT_EQ(orders.rowCount(), saved);
        }
        EXPECT_GT(saved, 1);
        {
            Status s;
            Workspace ws = Workspace::open(gdb, &s);
            ASSERT_TRUE(ws) << s.message.toStdString();
            EXPECT_EQ(ws.openTable("orders").rowCount(), saved);
        }
        QString output;
        EXPECT_EQ(ogrCount(gdb, &output), saved) << output.toStdString();
        EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
        // With room again, the next session is saved.
        if (c.leave) {
            fs.makeRoom();
            {
                Workspace ws = Workspace::open(gdb);
                EXPECT_TRUE(saveChunk(ws, ws.openTable("orders"), 99).ok());
            }
            EXPECT_EQ(ogrCount(gdb, &output), saved + kChunk) << output.toStdString();
        }
    }
}
