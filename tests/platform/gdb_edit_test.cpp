// Writing through the geodatabase layer: new rows with object id and GlobalID before they are
// stored, GlobalIDs kept on every later store, edit sessions as transactions, lock files of other
// programs, and the typed setters.

#include "platform/gdb/gdb.h"
#include "tests/platform/platformtest.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QRegularExpression>

namespace {

using namespace gdb;

// The orders and links, and a table of every value type.
const QString kSchema = QString::fromLatin1(kOrdersSchema) + QStringLiteral(R"(table vals
field s string 10
field i long
field h short
field d double
field f float
field t date
field g guid
field b blob
)");

// Each test builds a fresh geodatabase from kSchema in its own TestDir and opens the orders, links
// and vals tables. The fixture's one order has object id 1 and the nummer "existing".
class GdbEdit : public testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("edit.gdb");
        ASSERT_TRUE(fixtureBuilt(path, kSchema));
        reopen();
    }

    // Every table handle and the workspace are released before the path is opened again.
    // discardsASessionNobodySavedWhenTheWorkspaceCloses relies on this closing the unsaved
    // session.
    void reopen()
    {
        orders = Table();
        links = Table();
        values = Table();
        ws = Workspace();
        Status s;
        ws = Workspace::open(path, &s);
        // An ASSERT in a void helper only returns from reopen; the calling test keeps running.
        ASSERT_TRUE(ws) << s.message.toStdString();
        orders = ws.openTable("orders");
        links = ws.openTable("links");
        values = ws.openTable("vals");
        ASSERT_TRUE(orders && links && values);
    }

    // A missing row gives "<no row>", so a comparison fails with readable text and does not touch
    // a null Row.
    QString text(const Table& t, qint64 oid, const char* column)
    {
        Row r = t.getRow(oid);
        return r ? r.valueText(t.findField(column)) : QStringLiteral("<no row>");
    }

    // Creates the row and sets nummer but does not store it; the caller decides when to store. The
    // Row returned may be null.
    Row newOrder(const QString& nummer)
    {
        Status s;
        Row r = orders.createRow(&s);
        EXPECT_TRUE(r) << s.message.toStdString();
        if (r) {
            EXPECT_TRUE(r.setText(orders.findField("nummer"), nummer).ok());
        }
        return r;
    }

    // Declared first, so the folder is destroyed after the workspace and table handles.
    TestDir dir;
    QString path;
    Workspace ws;
    Table orders;
    Table links;
    Table values;
};

const QRegularExpression kBracedGuid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));

TEST_F(GdbEdit, givesObjectIdAndGlobalIdBeforeStoreAndKeepsTheGlobalIdOnEveryStore)
{
    QString gid;
    {
        Row order = newOrder("A-1");
        ASSERT_TRUE(order);
        EXPECT_TRUE(order.isNew());
        // The fixture already holds order 1, so the new row gets id 2 before it is stored.
        EXPECT_EQ(order.oid(), 2);
        gid = order.valueText(orders.findField("GLOBALID"));
        EXPECT_TRUE(kBracedGuid.match(gid).hasMatch()) << gid.toStdString();

        // Another row refers to the GlobalID before the order is stored.
        Row link = links.createRow();
        ASSERT_TRUE(link.setText(links.findField("order_ref"), gid).ok());
        ASSERT_TRUE(link.store().ok());
        ASSERT_TRUE(order.store().ok());
        EXPECT_FALSE(order.isNew());
        EXPECT_EQ(text(orders, 2, "globalid"), gid);

        // Stored again, the GlobalID stays; so does the one of a row read from the table.
        ASSERT_TRUE(order.setText(orders.findField("nummer"), "A-1b").ok());
        ASSERT_TRUE(order.store().ok());
        Row existing = orders.getRow(1);
        ASSERT_TRUE(existing.setText(orders.findField("nummer"), "changed").ok());
        ASSERT_TRUE(existing.store().ok());
    }
    // The block has ended, so the Row handles are released before reopen.
    reopen();
    EXPECT_EQ(text(orders, 2, "globalid"), gid);
    EXPECT_EQ(text(orders, 2, "nummer"), "A-1b");
    // The fixture row keeps its GlobalID after being stored with a changed nummer.
    EXPECT_EQ(text(orders, 1, "globalid"), "{0E000000-0000-4000-8000-000000000001}");
    EXPECT_EQ(text(orders, 1, "nummer"), "changed");
    EXPECT_EQ(text(links, 1, "order_ref"), gid);
}

TEST_F(GdbEdit, sharesTheWorkspaceOfAGeodatabaseThatIsOpenAlready)
{
    // A trailing slash on the path and a different letter case in the table name still give back
    // the handles that are already open.
    Workspace again = Workspace::open(path + "/");
    EXPECT_EQ(again, ws);
    EXPECT_EQ(again.openTable("ORDERS"), orders);
}

TEST_F(GdbEdit, leavesTheGlobalIdFieldTypeOnDiskAsItWas)
{
    ASSERT_TRUE(newOrder("x").store().ok());
    ASSERT_TRUE(ws.startEditing().ok());
    ASSERT_TRUE(newOrder("y").store().ok());
    ASSERT_TRUE(ws.stopEditing(false).ok());   // the restore copies back through the same layer
    reopen();
    // Every handle is dropped so that only plain GDAL has the geodatabase open for update.
    ws = Workspace();
    orders = links = values = Table();
    // Plain GDAL still sees a GlobalID field: it fills it on its own inserts.
    GDALDataset* ds = GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
    ASSERT_NE(ds, nullptr);
    OGRLayer* l = ds->GetLayerByName("orders");
    OGRFeatureUniquePtr f(OGRFeature::CreateFeature(l->GetLayerDefn()));
    ASSERT_EQ(l->CreateFeature(f.get()), OGRERR_NONE);
    OGRFeatureUniquePtr back(l->GetFeature(f->GetFID()));
    EXPECT_TRUE(kBracedGuid.match(QString::fromUtf8(back->GetFieldAsString("globalid"))).hasMatch());
    // The three rows are the fixture row, "x" and GDAL's own insert; "y" was rolled back.
    EXPECT_EQ(l->GetFeatureCount(TRUE), 3);
    GDALClose(ds);
}

TEST_F(GdbEdit, keepsRowsOfSavedSessionsAndDiscardsARolledBackOne)
{
    EXPECT_FALSE(ws.isBeingEdited());
    ASSERT_TRUE(ws.startEditing(true).ok());
    EXPECT_TRUE(ws.isBeingEdited());
    // Starting a second session while one is open fails.
    EXPECT_EQ(ws.startEditing().code, StatusCode::Failed);
    for (const char* n : {"c1-a", "c1-b", "c1-c"})
        ASSERT_TRUE(newOrder(n).store().ok());
    ASSERT_TRUE(ws.stopEditing(true).ok());
    ASSERT_TRUE(ws.startEditing().ok());
    for (const char* n : {"c2-a", "c2-b"})
        ASSERT_TRUE(newOrder(n).store().ok());
    ASSERT_TRUE(ws.stopEditing(true).ok());

    {
        ASSERT_TRUE(ws.startEditing().ok());
        Row lost = newOrder("c3-a");
        ASSERT_TRUE(lost.store().ok());
        Row existing = orders.getRow(1);
        ASSERT_TRUE(existing.setText(orders.findField("nummer"), "overwritten").ok());
        ASSERT_TRUE(existing.store().ok());
        // 7 rows: the fixture row, three from the first session, two from the second and "c3-a".
        EXPECT_EQ(orders.rowCount(), 7);
        ASSERT_TRUE(ws.stopEditing(false).ok());
        EXPECT_FALSE(ws.isBeingEdited());

        // The handles stay usable: the table reads the restored state, a rolled-back row is gone,
        // and its object id is not given again while the workspace is open.
        EXPECT_EQ(orders.rowCount(), 6);
        EXPECT_EQ(text(orders, 1, "nummer"), "existing");
        Status s = lost.store();
        EXPECT_EQ(s.code, StatusCode::NotFound) << s.message.toStdString();
        // lost had the next id after the six rows; "later" gets the id after that one, so
        // rolled-back ids are not given out again.
        EXPECT_EQ(newOrder("later").oid(), lost.oid() + 1);
    }
    reopen();
    QStringList numbers;
    Cursor c = orders.search();
    while (Row r = c.next())
        numbers << r.valueText(orders.findField("nummer"));
    // The cursor returns the rows in object-id order: "c3-a" is gone and row 1 has its old nummer
    // back.
    EXPECT_EQ(numbers, (QStringList{"existing", "c1-a", "c1-b", "c1-c", "c2-a", "c2-b"}));
}

TEST_F(GdbEdit, discardsASessionNobodySavedWhenTheWorkspaceCloses)
{
    ASSERT_TRUE(ws.startEditing().ok());
    ASSERT_TRUE(newOrder("unsaved").store().ok());
    EXPECT_EQ(orders.rowCount(), 2);
    reopen();
    EXPECT_EQ(orders.rowCount(), 1);
}

TEST_F(GdbEdit, acceptsEditOperationsOnlyInASession)
{
    // Outside a session, both edit operations and stopEditing report NotEditing; aborting an
    // operation is Unsupported even inside a session.
    EXPECT_EQ(ws.startEditOperation().code, StatusCode::NotEditing);
    EXPECT_EQ(ws.stopEditing(true).code, StatusCode::NotEditing);
    ASSERT_TRUE(ws.startEditing().ok());
    EXPECT_TRUE(ws.startEditOperation().ok());
    EXPECT_TRUE(ws.stopEditOperation().ok());
    EXPECT_TRUE(ws.startEditOperation().ok());
    EXPECT_EQ(ws.abortEditOperation().code, StatusCode::Unsupported);
    EXPECT_TRUE(ws.stopEditing(true).ok());
}

TEST_F(GdbEdit, refusesToWriteWhileAnotherProgramHoldsAnEditOrWriteLock)
{
    // A .wr.lock file and an .ed.lock file each block writing; each file is removed at the end of
    // its pass, so the next pass sees only its own lock.
    for (const char* lock : {"a00000009.PC17.4242.4711.wr.lock", "_gdb.PC17.4242.4711.ed.lock"}) {
        const QString file = dir.write(QStringLiteral("edit.gdb/") + lock, "");
        reopen();
        Status s = ws.startEditing();
        EXPECT_EQ(s.code, StatusCode::Locked) << lock;
        EXPECT_TRUE(s.message.contains(QString::fromLatin1(lock))) << s.message.toStdString();
        EXPECT_FALSE(ws.isBeingEdited());
        // The refusal also covers creating a row and storing a row that already exists, not only
        // starting a session.
        EXPECT_FALSE(orders.createRow(&s));
        EXPECT_EQ(s.code, StatusCode::Locked);
        EXPECT_EQ(orders.getRow(1).store().code, StatusCode::Locked);
        QFile::remove(file);
    }
    // A shared lock of a viewer does not stop the write.
    dir.write("edit.gdb/_gdb.PC17.4242.4711.sr.lock", "");
    reopen();
    EXPECT_TRUE(ws.checkWriteLocks().ok());
    ASSERT_TRUE(ws.startEditing().ok());
    EXPECT_TRUE(newOrder("ok").store().ok());
    EXPECT_TRUE(ws.stopEditing(true).ok());
}

TEST_F(GdbEdit, convertsTextByTheFieldTypeAndRefusesWhatDoesNotFit)
{
    Row r = values.createRow();
    ASSERT_TRUE(r);
    // All cases write to one Row in order, so a refused value leaves the text set by the row
    // before it. For example, "12.0" keeps "12", and "99999999999" keeps "" after the empty input.
    // Other rules shown here: strings are not cut at 10 characters; a short field takes -32768 but
    // not 40000; a decimal comma, a thousands separator and 31.02. are refused; dates in the
    // formats shown are read back as dd.MM.yyyy; a GUID must have braces and is upper-cased;
    // OBJECTID cannot be set; a blob cannot be set from text.
    const struct {
        const char* column;
        QString input;
        StatusCode code;
        QString stored;
    } cases[] = {
        {"s", "abc", StatusCode::Ok, "abc"},
        {"s", "longer than ten", StatusCode::Ok, "longer than ten"},
        {"i", "12", StatusCode::Ok, "12"},
        {"i", "12.0", StatusCode::ConversionFailed, "12"},
        {"i", " 7", StatusCode::ConversionFailed, "12"},
        {"i", "", StatusCode::Ok, ""},
        {"i", "99999999999", StatusCode::ConversionFailed, ""},
        {"h", "-32768", StatusCode::Ok, "-32768"},
        {"h", "40000", StatusCode::ConversionFailed, "-32768"},
        {"d", "12.5", StatusCode::Ok, "12.5"},
        {"d", "12,5", StatusCode::ConversionFailed, "12.5"},
        {"d", "1,234.5", StatusCode::ConversionFailed, "12.5"},
        {"d", "-1.5E3", StatusCode::Ok, "-1500"},
        {"f", "0.1", StatusCode::Ok, "0.1"},
        {"t", "15.01.2023", StatusCode::Ok, "15.01.2023"},
        {"t", "20230116", StatusCode::Ok, "16.01.2023"},
        {"t", "2023-01-17", StatusCode::Ok, "17.01.2023"},
        {"t", "5.2.2023 13:45:10", StatusCode::Ok, "05.02.2023 13:45:10"},
        {"t", "31.02.2023", StatusCode::ConversionFailed, "05.02.2023 13:45:10"},
        {"t", "20230115.1030", StatusCode::ConversionFailed, "05.02.2023 13:45:10"},
        {"g", "{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}", StatusCode::Ok, "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}"},
        {"g", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", StatusCode::ConversionFailed, "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}"},
        {"OBJECTID", "5", StatusCode::InvalidArgument, "1"},
        {"b", "x", StatusCode::ConversionFailed, ""},
    };
    for (const auto& c : cases) {
        const int fi = values.findField(c.column);
        ASSERT_GE(fi, 0) << c.column;
        EXPECT_EQ(r.setText(fi, c.input).code, c.code) << c.column << " " << c.input.toStdString();
        EXPECT_EQ(r.valueText(fi), c.stored) << c.column << " " << c.input.toStdString();
    }
    ASSERT_TRUE(r.store().ok());
    // After store, the values read back from the table match the last accepted ones.
    EXPECT_EQ(text(values, r.oid(), "t"), "05.02.2023 13:45:10");
    EXPECT_EQ(text(values, r.oid(), "g"), "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}");
}

TEST_F(GdbEdit, checksTypedSettersAndShapes)
{
    Row r = values.createRow();
    const int h = values.findField("h");
    const int i = values.findField("i");
    const int d = values.findField("d");
    const int t = values.findField("t");
    const int b = values.findField("b");
    // 70000 is outside the short range; 42.0 is accepted for a long field, 2.5 is not, and NaN is
    // refused for a double.
    EXPECT_EQ(r.setInteger(h, 70000).code, StatusCode::ConversionFailed);
    EXPECT_TRUE(r.setDouble(i, 42.0).ok());
    EXPECT_EQ(r.setDouble(i, 2.5).code, StatusCode::ConversionFailed);
    EXPECT_EQ(r.valueText(i), "42");
    EXPECT_EQ(r.setDouble(d, std::nan("")).code, StatusCode::ConversionFailed);
    EXPECT_TRUE(r.setDate(t, date_encode(2024, 2, 29, 8, 30)).ok());
    EXPECT_EQ(r.valueText(t), "29.02.2024 08:30:00");
    // setDate is only accepted for a date field; a double field refuses it.
    EXPECT_EQ(r.setDate(d, 1.0).code, StatusCode::ConversionFailed);
    EXPECT_TRUE(r.setValue(b, QByteArray("\x01\x02", 2)).ok());
    EXPECT_EQ(r.value(b).toByteArray(), QByteArray("\x01\x02", 2));
    EXPECT_TRUE(r.setValue(d, QVariant()).ok());
    EXPECT_TRUE(r.isNullValue(d));
    // Field index 99 is out of range for vals, which gives InvalidArgument instead of a conversion
    // error.
    EXPECT_EQ(r.setText(99, "x").code, StatusCode::InvalidArgument);
    Row order = orders.createRow();
    const QString gid = order.valueText(orders.findField("globalid"));
    // The GlobalID cannot be set to null or to empty text, and it keeps the value it got at
    // creation.
    EXPECT_EQ(order.setNull(orders.findField("globalid")).code, StatusCode::ConversionFailed);
    EXPECT_EQ(order.setText(orders.findField("globalid"), "").code, StatusCode::ConversionFailed);
    EXPECT_EQ(order.valueText(orders.findField("globalid")), gid);
    // vals has no shape column, so setShape is Unsupported; a default Row refuses store with
    // InvalidArgument.
    EXPECT_EQ(r.setShape(Geometry::point(Point(1, 2))).code, StatusCode::Unsupported);
    EXPECT_TRUE(r.store().ok());
    EXPECT_EQ(Row().store().code, StatusCode::InvalidArgument);
}

} // namespace
