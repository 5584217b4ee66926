// Geometry of the geodatabase layer: segments with true arc parameters, parts, multipoints, the
// round trip through a file geodatabase, spatial references from .prj files and projection; and
// the runtime check.

#include "platform/gdb/gdb.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace gdb;

constexpr double kPi = std::numbers::pi;

// Compares x and y only, within a tolerance of 1e-9 by default; z is not checked.
void expectPoint(const Point& p, double x, double y, double tol = 1e-9)
{
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
}

TEST(GdbArc, throughThreePointsHasCentreRadiusAndSignedAngles)
{
    // Three points on the upper half of the unit circle about (1,0): the arc starts at angle π at
    // (0,0) and ends at (2,0).
    const Segment arc = Segment::arcThrough(Point(0, 0), Point(1, 1), Point(2, 0));
    EXPECT_EQ(arc.kind, SegmentKind::CircularArc);
    EXPECT_TRUE(arc.isArc());
    EXPECT_FALSE(arc.isLine);
    expectPoint(arc.center, 1, 0);
    EXPECT_NEAR(arc.radius, 1, 1e-12);
    EXPECT_NEAR(arc.fromAngle, kPi, 1e-12);
    EXPECT_NEAR(arc.centralAngle, -kPi, 1e-12);   // clockwise over the top
    expectPoint(arc.middle(), 1, 1);
    // The length is radius times the absolute central angle, 1 × π.
    EXPECT_NEAR(arc.length(), kPi, 1e-12);
    // queryPoint at 0 and at 1 gives the segment's end points.
    expectPoint(arc.queryPoint(0), 0, 0);
    expectPoint(arc.queryPoint(1), 2, 0);

    // The same arc the other way round turns counter-clockwise; an interior point that is not
    // the middle still gives the true middle.
    const Segment back = Segment::arcThrough(Point(2, 0), Point(1 + std::cos(kPi / 4), std::sin(kPi / 4)), Point(0, 0));
    EXPECT_NEAR(back.centralAngle, kPi, 1e-12);
    expectPoint(back.middle(), 1, 1);

    // Through (1,-1) the arc runs under the axis: from angle π it turns by +π, counter-clockwise.
    const Segment below = Segment::arcThrough(Point(0, 0), Point(1, -1), Point(2, 0));
    EXPECT_NEAR(below.centralAngle, kPi, 1e-12);
    expectPoint(below.middle(), 1, -1);
}

TEST(GdbArc, throughCollinearPointsIsALine)
{
    // For collinear points the kind stays CircularArc, but isLine is set and isArc() is false.
    // middle() and length() then follow the straight chord of length 2.
    const Segment s = Segment::arcThrough(Point(0, 0), Point(1, 0), Point(2, 0));
    EXPECT_EQ(s.kind, SegmentKind::CircularArc);
    EXPECT_TRUE(s.isLine);
    EXPECT_FALSE(s.isArc());
    expectPoint(s.middle(), 1, 0);
    EXPECT_NEAR(s.length(), 2, 1e-12);
    // arc_parameters fails when the start equals the interior point, and also when the start is a
    // default-constructed Point.
    EXPECT_FALSE(arc_parameters(Point(0, 0), Point(0, 0), Point(1, 1), nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(arc_parameters(Point(), Point(0, 1), Point(1, 1), nullptr, nullptr, nullptr, nullptr));
}

TEST(GdbArc, closedIsAFullCircle)
{
    // Start equals end, so the interior point (2,0) is the far end of a diameter: centre (1,0),
    // radius 1, and a central angle of magnitude 2π. Only the magnitude is checked, not the
    // direction.
    const Segment c = Segment::arcThrough(Point(0, 0), Point(2, 0), Point(0, 0));
    EXPECT_TRUE(c.isArc());
    expectPoint(c.center, 1, 0);
    EXPECT_NEAR(c.radius, 1, 1e-12);
    EXPECT_NEAR(std::fabs(c.centralAngle), 2 * kPi, 1e-12);
    // For a full circle the middle is the point half way round, here the given interior point.
    expectPoint(c.middle(), 2, 0);
}

TEST(GdbGeometry, readsPartsMultipointsAndEmptyPointsFromWkt)
{
    // Two parts with 3 and 2 vertices; partCount() agrees with parts().size().
    const Geometry two = Geometry::fromWkt("MULTILINESTRING((0 0,1 0,1 1),(5 5,6 6))");
    ASSERT_EQ(two.type(), Geometry::Type::Polyline);
    ASSERT_EQ(two.parts().size(), 2);
    EXPECT_EQ(two.parts()[0].vertices().size(), 3);
    EXPECT_EQ(two.parts()[1].vertices().size(), 2);
    EXPECT_EQ(two.partCount(), 2);

    const Geometry mp = Geometry::fromWkt("MULTIPOINT(1 2,3 4,5 6)");
    ASSERT_EQ(mp.type(), Geometry::Type::Multipoint);
    ASSERT_EQ(mp.points().size(), 3);
    expectPoint(mp.points()[2], 5, 6);

    // POINT EMPTY still gives a Point geometry with one point. That point is empty, and so is the
    // geometry.
    const Geometry empty = Geometry::fromWkt("POINT EMPTY");
    ASSERT_EQ(empty.type(), Geometry::Type::Point);
    EXPECT_TRUE(empty.points()[0].isEmpty());
    EXPECT_TRUE(empty.isEmpty());

    // Z comes from the WKT. A 2D input leaves z as NaN rather than 0, so code that looks for z has
    // to test with isnan.
    const Geometry z = Geometry::fromWkt("LINESTRING Z(0 0 5,1 1 6)");
    EXPECT_DOUBLE_EQ(z.parts()[0].segments[0].from.z, 5);
    EXPECT_TRUE(std::isnan(two.parts()[0].segments[0].from.z));

    // A compound curve keeps its line and its arc as two segments of one part.
    const Geometry mixed = Geometry::fromWkt("COMPOUNDCURVE((0 0,1 0),CIRCULARSTRING(1 0,2 1,3 0))");
    ASSERT_EQ(mixed.parts()[0].segments.size(), 2);
    EXPECT_EQ(mixed.parts()[0].segments[0].kind, SegmentKind::Line);
    EXPECT_TRUE(mixed.parts()[0].segments[1].isArc());

    Status s;
    // Broken WKT gives a null geometry, and the passed Status gets InvalidArgument.
    EXPECT_TRUE(Geometry::fromWkt("LINESTRING(0 0,", &s).isNull());
    EXPECT_EQ(s.code, StatusCode::InvalidArgument);
}

TEST(GdbGeometry, roundTripsArcsFullCirclesAndMultipointsThroughAFileGeodatabase)
{
    TestDir dir;
    const QString path = dir.file("geom.gdb");
    // Each "table <name> <geometry>" line of the fixture text starts a table, and the "field"
    // lines after it belong to that table.
    ASSERT_TRUE(fixture_build(path,
                              "table lines polyline\nfield n short\n"
                              "table mpts multipoint\nfield n short\n"
                              "table areas polygon\nfield n short\n")
                    .ok());
    Workspace ws = Workspace::open(path);
    Table lines = ws.openTable("lines");
    Table mpts = ws.openTable("mpts");
    Table areas = ws.openTable("areas");

    Part arcPart;
    // Parts built from segments: an arc, a full circle of radius 1 about (11,0), and a line
    // followed by an arc. The fourth geometry is a polyline from two points, 5 apart (a 3-4-5
    // triangle).
    arcPart.segments << Segment::arcThrough(Point(0, 0), Point(1, 1), Point(2, 0));
    Part circlePart;
    circlePart.segments << Segment::arcThrough(Point(10, 0), Point(12, 0), Point(10, 0));
    Part mixedPart;
    mixedPart.segments << Segment::line(Point(0, 5), Point(1, 5)) << Segment::arcThrough(Point(1, 5), Point(2, 6), Point(3, 5));
    const QList<Geometry> written = {Geometry::polyline(QList<Part>{arcPart}), Geometry::polyline(QList<Part>{circlePart}),
                                     Geometry::polyline(QList<Part>{mixedPart, arcPart}),
                                     Geometry::polyline(QList<Point>{Point(0, 0), Point(3, 4)})};
    // One row per geometry in this order; the cursor below expects them back in the same order.
    for (const Geometry& g : written) {
        Row r = lines.createRow();
        ASSERT_TRUE(r.setShape(g).ok());
        ASSERT_TRUE(r.store().ok());
    }
    Row m = mpts.createRow();
    ASSERT_TRUE(m.setShape(Geometry::multipoint({Point(1, 2), Point(3, 4), Point(5, 6)})).ok());
    ASSERT_TRUE(m.store().ok());
    Row a = areas.createRow();
    ASSERT_TRUE(a.setShape(Geometry::fromWkt("POLYGON((0 0,4 0,4 4,0 4,0 0))")).ok());
    ASSERT_TRUE(a.store().ok());

    Cursor c = lines.search();
    Row r1 = c.next();
    ASSERT_TRUE(r1);
    const Geometry g1 = r1.shape();
    ASSERT_EQ(g1.parts().size(), 1);
    ASSERT_EQ(g1.parts()[0].segments.size(), 1);
    // The arc comes back as one segment with the same middle and centre, so its arc parameters
    // survive the write and the read.
    expectPoint(g1.parts()[0].segments[0].middle(), 1, 1);
    expectPoint(g1.parts()[0].segments[0].center, 1, 0);

    // GDAL stores a full circle as two half circles.
    const Geometry g2 = c.next().shape();
    // Two segments whose lengths add up to 2π for a circle of radius 1.
    ASSERT_EQ(g2.parts()[0].segments.size(), 2);
    EXPECT_NEAR(g2.length(), 2 * kPi, 1e-6);
    // The halves meet the original start and end point (10,0).
    expectPoint(g2.parts()[0].segments[0].from, 10, 0);
    expectPoint(g2.parts()[0].segments[1].to, 10, 0);

    const Geometry g3 = c.next().shape();
    // Both parts come back in the order they were written; the second segment of the first part is
    // still the arc through (2,6).
    ASSERT_EQ(g3.parts().size(), 2);
    EXPECT_EQ(g3.parts()[0].segments[0].kind, SegmentKind::Line);
    expectPoint(g3.parts()[0].segments[1].middle(), 2, 6);

    const Geometry g4 = c.next().shape();
    EXPECT_NEAR(g4.length(), 5, 1e-9);
    // Exactly four rows; at the end next() gives a row that tests false.
    EXPECT_FALSE(c.next());

    // Each table holds one row here, with object id 1.
    const Geometry gm = mpts.getRow(1).shape();
    ASSERT_EQ(gm.type(), Geometry::Type::Multipoint);
    ASSERT_EQ(gm.points().size(), 3);
    expectPoint(gm.points()[1], 3, 4);
    const Geometry ga = areas.getRow(1).shape();
    EXPECT_EQ(ga.type(), Geometry::Type::Polygon);
    ASSERT_EQ(ga.parts().size(), 1);
    // The square's ring keeps its closing vertex: five vertices.
    EXPECT_EQ(ga.parts()[0].vertices().size(), 5);
}

TEST(GdbSpatialReference, readsAPrjFileAndProjectsAKnownPoint)
{
    TestDir dir;
    const SpatialReference lv95 = SpatialReference::fromEpsg(2056);
    ASSERT_FALSE(lv95.isNull());
    EXPECT_EQ(lv95.epsgCode(), 2056);
    // The .prj file holds the WKT of this reference.
    const QString prj = dir.write("layer.prj", lv95.wkt().toUtf8());
    Status s;
    const SpatialReference fromFile = SpatialReference::fromPrjFile(prj, &s);
    ASSERT_FALSE(fromFile.isNull()) << s.message.toStdString();
    EXPECT_TRUE(fromFile.isSame(lv95));
    EXPECT_TRUE(fromFile.name().contains("LV95"));

    Geometry p = Geometry::point(Point(2600000, 1200000));
    // A geometry without a spatial reference cannot be projected; the call fails with
    // InvalidArgument.
    EXPECT_EQ(p.project(SpatialReference::fromEpsg(4326)).code, StatusCode::InvalidArgument);
    p.setSpatialReference(fromFile);
    ASSERT_TRUE(p.project(SpatialReference::fromEpsg(4326)).ok());
    // The origin of the Swiss grid lies in Bern; longitude first.
    EXPECT_NEAR(p.points()[0].x, 7.43863, 1e-4);
    EXPECT_NEAR(p.points()[0].y, 46.95108, 1e-4);
    // project changes the coordinates in place and gives the geometry the target reference.
    EXPECT_EQ(p.spatialReference().epsgCode(), 4326);

    // An arc stays an arc through its projected points.
    Part part;
    // The arc's three points are 100 m apart in LV95. After projection the middle is expected
    // 2000000 lower in x and 1000000 lower in y, to within 1 mm.
    part.segments << Segment::arcThrough(Point(2600000, 1200000), Point(2600100, 1200100), Point(2600200, 1200000));
    Geometry line = Geometry::polyline(QList<Part>{part});
    line.setSpatialReference(lv95);
    ASSERT_TRUE(line.project(SpatialReference::fromEpsg(21781)).ok());   // the old Swiss grid
    const Segment& arc = line.parts()[0].segments[0];
    EXPECT_TRUE(arc.isArc());
    expectPoint(arc.middle(), 600100, 200100, 1e-3);

    // A missing file gives NotFound and unreadable text gives InvalidArgument; both return a null
    // reference.
    EXPECT_TRUE(SpatialReference::fromPrjFile(dir.file("missing.prj"), &s).isNull());
    EXPECT_EQ(s.code, StatusCode::NotFound);
    const QString bad = dir.write("bad.prj", "this is no coordinate system");
    EXPECT_TRUE(SpatialReference::fromPrjFile(bad, &s).isNull());
    EXPECT_EQ(s.code, StatusCode::InvalidArgument);
}

TEST(GdbSpatialReference, ofAFeatureClassComesWithItsShapes)
{
    TestDir dir;
    const QString path = dir.file("sr.gdb");
    // epsg= on the table line sets the feature class's reference, and the row line gives field
    // values separated by |.
    ASSERT_TRUE(fixture_build(path, "table p point epsg=2056\nfield n short\nrow n=1 | shape=POINT(2600000 1200000)\n").ok());
    const Table t = Workspace::open(path).openTable("p");
    EXPECT_EQ(t.spatialReference().epsgCode(), 2056);
    Geometry g = t.getRow(1).shape();
    // The shape carries the table's reference, so it can be projected without setting one first.
    EXPECT_EQ(g.spatialReference().epsgCode(), 2056);
    ASSERT_TRUE(g.project(SpatialReference::fromEpsg(4326)).ok());
    EXPECT_NEAR(g.points()[0].y, 46.95108, 1e-4);
}

// TearDown clears the injected driver probe and reinitializes the runtime, so later tests bind
// against the real drivers.
class GdbRuntime : public testing::Test {
protected:
    void TearDown() override
    {
        runtime_setDriverProbe(nullptr);
        runtime_initialize();
    }
};

TEST_F(GdbRuntime, bindsOnceAndDoesNotRetryAFailedBinding)
{
    // Forgets any binding made before, so runtime_wasTried starts out false.
    runtime_initialize();
    bool present = false;
    int probes = 0;
    // Replaces the driver lookup: it counts its calls and reports the drivers present only while
    // present is true.
    runtime_setDriverProbe([&](const QString&) {
        ++probes;
        return present;
    });
    EXPECT_FALSE(runtime_wasTried());
    Status s;
    EXPECT_FALSE(runtime_bind(&s));
    EXPECT_EQ(s.code, StatusCode::DriverMissing);
    EXPECT_TRUE(s.message.contains("OpenFileGDB")) << s.message.toStdString();
    EXPECT_TRUE(runtime_wasTried());
    EXPECT_FALSE(runtime_isBound());
    EXPECT_EQ(runtime_version(), 0);

    // No second attempt, no second message, also when the drivers appear meanwhile.
    present = true;
    const int before = probes;
    // The outcome of the first attempt is kept: false again, no message, and the probe is not
    // called, until runtime_initialize clears it.
    EXPECT_FALSE(runtime_bind(&s));
    EXPECT_TRUE(s.message.isEmpty());
    EXPECT_EQ(probes, before);

    runtime_initialize();
    // After runtime_initialize the bind probes again and now succeeds.
    EXPECT_TRUE(runtime_bind(&s));
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(runtime_isBound());
    // Once bound, a bind without a Status argument also returns true.
    EXPECT_TRUE(runtime_bind());
}

TEST_F(GdbRuntime, reportsTheLibraryVersion)
{
    EXPECT_TRUE(runtime_hasDriver("OpenFileGDB"));
    EXPECT_FALSE(runtime_hasDriver("NoSuchDriver"));
    EXPECT_TRUE(runtime_versionText().startsWith("3."));
    // The version is a number compared with 3.6, and its text starts with major version 3.
    EXPECT_GE(runtime_version(), 3.6);
}

TEST(GdbValues, readsAndWritesDateTexts)
{
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"15.01.2023", true, date_encode(2023, 1, 15)},
        {"5.1.2023", true, date_encode(2023, 1, 5)},
        {"20230115", true, date_encode(2023, 1, 15)},
        {"19000101", true, 2},
        {"2023-01-15", true, date_encode(2023, 1, 15)},
        {"2023-01-15T10:30:00", true, date_encode(2023, 1, 15, 10, 30)},
        {"15.01.2023 10:30", true, date_encode(2023, 1, 15, 10, 30)},
        {"29.02.2023", false, 0},
        {"20230115.1030", false, 0},
        {"15/01/2023", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"15.01.2023 25:00", false, 0},
    };
    for (const auto& c : cases) {
        // v starts at -1, so an accepted text that left v untouched shows up in the comparison.
        double v = -1;
        EXPECT_EQ(date_fromText(QString::fromLatin1(c.text), &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(date_toText(date_encode(2023, 1, 15)), "15.01.2023");
    // The time is written as hh:mm:ss with zero padding; at midnight only the date is written.
    EXPECT_EQ(date_toText(date_encode(2023, 1, 15, 7, 5, 9)), "15.01.2023 07:05:09");
    EXPECT_EQ(date_toText(0), "30.12.1899");
}

TEST(GdbValues, writesNumbersWithAPointAndFifteenDigits)
{
    TestDir dir;
    const QString path = dir.file("n.gdb");
    ASSERT_TRUE(fixture_build(path, "table n\nfield d double\nfield f float\n").ok());
    const Table t = Workspace::open(path).openTable("n");
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1e20, "1E20"}, {1e15, "1E15"}, {123456789012345.0, "123456789012345"}, {0.0001, "0.0001"},
        {0.00001, "1E-5"}, {-2.5, "-2.5"}, {1.0 / 3, "0.333333333333333"}, {0, "0"}, {1.5e-7, "1.5E-7"},
    };
    // One row serves every case; valueText reads the value just set, before any store.
    Row r = t.createRow();
    for (const auto& c : cases) {
        ASSERT_TRUE(r.setDouble(t.findField("d"), c.value).ok());
        EXPECT_EQ(r.valueText(t.findField("d")), c.text) << c.text;
    }
    ASSERT_TRUE(r.setText(t.findField("f"), "1.1").ok());
    ASSERT_TRUE(r.store().ok());
    const Row back = t.getRow(r.oid());
    EXPECT_NE(back.value(t.findField("f")).toDouble(), 1.1);   // stored as a single
    // Stored as a single, 1.1 is not the double 1.1, yet its text reads back as "1.1".
    EXPECT_EQ(back.valueText(t.findField("f")), "1.1");
}

// A program started in a locale that writes a decimal comma (de_DE, fr_FR) has it in force for the C
// library: number texts keep their point and their digits all the same.
TEST(GdbValues, writesNumbersWithAPointUnderADecimalCommaLocale)
{
    TestDir dir;
    const QString path = dir.file("n.gdb");
    ASSERT_TRUE(fixture_build(path, "table n\nfield d double\nfield f float\nfield t string 40\n").ok());
    const Table t = Workspace::open(path).openTable("n");
    // Holds a decimal-comma locale in force for the rest of the test. ok() says whether one could
    // be set, and error() says why not.
    DecimalCommaLocale comma;
    ASSERT_TRUE(comma.ok()) << comma.error().toStdString();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1234.5678, "1234.5678"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {0.0001, "0.0001"},
        {1e20, "1E20"},
        {1.5e-7, "1.5E-7"},
        {1.0 / 3, "0.333333333333333"},
        {0, "0"},
    };
    Row r = t.createRow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A double field read as text, and a double written into a text field.
        ASSERT_TRUE(r.setDouble(t.findField("d"), c.value).ok());
        EXPECT_EQ(r.valueText(t.findField("d")), QString::fromLatin1(c.text));
        // A double written into the text field t gets the same text as the double field.
        ASSERT_TRUE(r.setDouble(t.findField("t"), c.value).ok());
        EXPECT_EQ(r.valueText(t.findField("t")), QString::fromLatin1(c.text));
    }
    // A single keeps seven digits.
    ASSERT_TRUE(r.setDouble(t.findField("f"), 1234.5678).ok());
    // Seven significant digits: 1234.5678 becomes 1234.568.
    EXPECT_EQ(r.valueText(t.findField("f")), "1234.568");
}

} // namespace
