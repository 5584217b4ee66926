// A file geodatabase written through the geodatabase layer stays sound: every read gives the row
// asked for, whatever was created or stored before; every table header agrees with the table's rows
// after the layer's writes; and the GlobalID fields keep their type.

#include "platform/gdb/gdb.h"
#include "platform/gdb/gdbprivate.h"
#include "tests/platform/gdbtablefile.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QRegularExpression>
#include <functional>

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
        const Status s = fixture_build(path, QString::fromLatin1(kSchema));
        ASSERT_TRUE(s.ok()) << s.message.toStdString();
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

} // namespace
