// The CAD workspace: a drawing's features sorted into the five classes, their fields, style
// attributes, colours and shapes with true arcs; drawings that cannot be read.

#include "platform/gdb/gdb.h"
#include "tests/support/testsupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace gdb;

// Reference value for the central angles asserted in ArcsKeepTheirParameters.
constexpr double kPi = std::numbers::pi;

// Converts to std::string so that gtest can print both lists when a comparison fails.
std::vector<std::string> names(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// Calls next until it returns false and reuses one CadFeature as the buffer; push_back copies the
// current contents before the next call overwrites them.
std::vector<CadFeature> readAll(CadDrawing& drawing)
{
    std::vector<CadFeature> features;
    CadFeature f;
    while (drawing.next(&f))
        features.push_back(f);
    return features;
}

// Finds the field's index in the list of its feature's class and reads that slot of values;
// QList::value returns an empty QVariant for an index out of range, including -1 for an unknown
// name, so a missing field shows up as null instead of failing.
QVariant valueOf(const CadDrawing& drawing, const CadFeature& f, const char* field)
{
    return f.values.value(drawing.fieldNames(f.featureClass).indexOf(QString::fromLatin1(field)));
}

// Reads drawings written as CSV (WKT, OGR_STYLE and attribute columns) through GDAL's CSV driver.
class GdbCadCsv : public testing::Test {
protected:
    // Limits the CAD reader to GDAL's CSV driver for each test; TearDown passes an empty list
    // afterwards so that the restriction is not left for other tests.
    void SetUp() override { cad_setDriversForTests({QStringLiteral("CSV")}); }
    void TearDown() override { cad_setDriversForTests({}); }

    // The optional .csvt sibling is written before the open, because GDAL's CSV driver reads the
    // column types from it when the file is opened. A failed open is reported but does not stop
    // the test; the drawing stays in the fixture so that tests can query it afterwards.
    std::vector<CadFeature> read(const QByteArray& csv, const QByteArray& csvt = QByteArray())
    {
        if (!csvt.isEmpty())
            dir.write(QStringLiteral("drawing.csvt"), csvt);
        Status status;
        drawing = CadDrawing::open(dir.write(QStringLiteral("drawing.csv"), csv), &status);
        EXPECT_TRUE(status.ok()) << status.message.toStdString();
        return readAll(drawing);
    }

    // Declared before drawing, so the drawing is destroyed first and the folder last.
    TestDir dir;
    CadDrawing drawing;
};

TEST_F(GdbCadCsv, FeaturesGoToTheClassOfTheirGeometry)
{
    // Twelve rows. The second row is annotation because of its LABEL, and the third because its
    // Text column has a value. The last two rows have an empty WKT and an empty point.
    const std::vector<CadFeature> f = read("WKT,OGR_STYLE,Text\n"
                                           "\"POINT (1 2)\",,\n"
                                           "\"POINT (3 4)\",\"LABEL(t:\"\"Hi\"\")\",\n"
                                           "\"POINT (3 4)\",,Feldtext\n"
                                           "\"LINESTRING (5 5,5 5)\",,\n"
                                           "\"MULTIPOINT ((1 1),EMPTY,(3 3))\",,\n"
                                           "\"LINESTRING (0 0,1 0)\",,\n"
                                           "\"MULTICURVE ((0 0,1 1),CIRCULARSTRING (5 0,6 1,7 0))\",,\n"
                                           "\"MULTISURFACE (((0 0,1 0,1 1,0 0)))\",,\n"
                                           "\"TIN (((0 0,1 0,0 1,0 0)),((1 0,1 1,0 1,1 0)))\",,\n"
                                           "\"GEOMETRYCOLLECTION (LINESTRING (0 0,1 1),POINT (1 1))\",,\n"
                                           ",,\n"
                                           "\"POINT EMPTY\",,\n");
    // Both counts include all twelve rows, while only ten features come back: the two rows without
    // a shape are read but skipped.
    EXPECT_EQ(drawing.featureCount(), 12);
    EXPECT_EQ(drawing.featuresRead(), 12);
    const std::vector<CadClass> expected = {CadClass::Point,    CadClass::Annotation, CadClass::Annotation,
                                            CadClass::Point,    CadClass::Point,      CadClass::Polyline,
                                            CadClass::Polyline, CadClass::Polygon,    CadClass::MultiPatch,
                                            CadClass::Polyline};
    ASSERT_EQ(f.size(), expected.size());
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].featureClass, expected[i]) << i;
        // Object ids run from 1 to 10 in the order the features are returned.
        EXPECT_EQ(f[i].oid, qint64(i) + 1) << i;
    }
    // A point drawn as a zero-length line is a point; the empty member of a multipoint is none.
    ASSERT_EQ(f[3].shapes.size(), 1);
    EXPECT_EQ(f[3].shapes[0].type(), Geometry::Type::Point);
    ASSERT_EQ(f[4].shapes.size(), 1);
    // The multipoint keeps its two real points and drops the empty member.
    EXPECT_EQ(f[4].shapes[0].points().size(), 2);
    // The faces of a TIN and the members of a collection are shapes of their own.
    ASSERT_EQ(f[8].shapes.size(), 2);
    EXPECT_EQ(f[8].shapes[1].type(), Geometry::Type::Polygon);
    ASSERT_EQ(f[9].shapes.size(), 2);
    EXPECT_EQ(f[9].shapes[0].type(), Geometry::Type::Polyline);
    EXPECT_EQ(f[9].shapes[1].type(), Geometry::Type::Point);
}

TEST_F(GdbCadCsv, ArcsKeepTheirParameters)
{
    // The rows are a half circle, a closed circle whose start and end points are the same, three
    // points on a line, and a curve polygon whose ring is an arc followed by a straight closing
    // segment.
    const std::vector<CadFeature> f = read("WKT,Level\n"
                                           "\"CIRCULARSTRING (0 0,1 1,2 0)\",1\n"
                                           "\"CIRCULARSTRING (0 0,2 0,0 0)\",1\n"
                                           "\"CIRCULARSTRING (0 0,1 0,2 0)\",1\n"
                                           "\"CURVEPOLYGON (COMPOUNDCURVE (CIRCULARSTRING (0 0,1 1,2 0),(2 0,0 0)))\",1\n");
    ASSERT_EQ(f.size(), 4u);
    // Uses EXPECT and QList::value so that a wrong count fails the test without indexing past the
    // end of a list.
    auto onlySegment = [](const CadFeature& feature) {
        EXPECT_EQ(feature.shapes.size(), 1);
        EXPECT_EQ(feature.shapes.value(0).parts().size(), 1);
        return feature.shapes.value(0).parts().value(0).segments.value(0);
    };
    const Segment half = onlySegment(f[0]);
    EXPECT_TRUE(half.isArc());
    // The arc through (0 0), (1 1) and (2 0) lies on the circle around (1 0) with radius 1. Going
    // over the top from left to right runs clockwise, which gives the angle -π.
    EXPECT_NEAR(half.center.x, 1, 1e-12);
    EXPECT_NEAR(half.radius, 1, 1e-12);
    EXPECT_NEAR(half.centralAngle, -kPi, 1e-12);
    // The start equals the end, so the arc is a full turn of 2π.
    EXPECT_NEAR(onlySegment(f[1]).centralAngle, 2 * kPi, 1e-12);
    const Segment straight = onlySegment(f[2]);
    // Three points on one line keep the arc kind but are marked isLine.
    EXPECT_EQ(straight.kind, SegmentKind::CircularArc);
    EXPECT_TRUE(straight.isLine);
    EXPECT_EQ(f[3].featureClass, CadClass::Polygon);
    ASSERT_EQ(f[3].shapes.size(), 1);
    const QList<Segment> ring = f[3].shapes[0].parts().value(0).segments;
    ASSERT_EQ(ring.size(), 2);
    EXPECT_TRUE(ring[0].isArc());
    EXPECT_FALSE(ring[1].isArc());
}

// The components of a complex chain (element type 12) are one part when each starts where the one
// before ends; other multi-lines keep their parts.
TEST_F(GdbCadCsv, ComplexChainIsOnePartWhenItsComponentsMeet)
{
    // Row by row: the three pieces meet end to end and form 1 part; in the second row the empty
    // member is dropped and the two pieces left still meet, so 1 part; in the third row (1 1) and
    // (1 2) do not meet, so 2 parts; the fourth row has type 4, so its two parts stay apart even
    // though they meet.
    const std::vector<CadFeature> f = read("WKT,Type\n"
                                           "\"MULTILINESTRING ((0 0,1 1),(1 1,2 0),(2 0,3 3))\",12\n"
                                           "\"MULTILINESTRING ((0 0,1 1),EMPTY,(1 1,2 0))\",12\n"
                                           "\"MULTILINESTRING ((0 0,1 1),(1 2,2 0))\",12\n"
                                           "\"MULTILINESTRING ((0 0,1 1),(1 1,2 0))\",4\n");
    const std::vector<std::pair<int, int>> partsAndSegments = {{1, 3}, {1, 2}, {2, 1}, {2, 1}};
    ASSERT_EQ(f.size(), partsAndSegments.size());
    for (size_t i = 0; i < f.size(); ++i) {
        ASSERT_EQ(f[i].shapes.size(), 1) << i;
        EXPECT_EQ(f[i].shapes[0].parts().size(), partsAndSegments[i].first) << i;
        EXPECT_EQ(f[i].shapes[0].parts().value(0).segments.size(), partsAndSegments[i].second) << i;
    }
    // The joined part holds each shared end point once: 3 segments give 4 vertices, not 6.
    EXPECT_EQ(f[0].shapes[0].parts()[0].vertices().size(), 4);
}

// The colour comes from the pen, else the label, else the brush, else an R, G, B list "Color".
TEST_F(GdbCadCsv, ColourFromTheStyleOrTheColourList)
{
    // The .csvt marks Color as JSonIntegerList, so the driver reads the bracketed lists as integer
    // lists and not as text.
    const std::vector<CadFeature> f = read("WKT,OGR_STYLE,Color\n"
                                           "\"LINESTRING (0 0,1 1)\",\"BRUSH(fc:#00FF00);PEN(c:#0000FF)\",\"[1,2,3]\"\n"
                                           "\"POINT (1 1)\",\"BRUSH(fc:#00FF00);LABEL(t:\"\"a\"\",c:#102030)\",\n"
                                           "\"POLYGON ((0 0,1 0,1 1,0 0))\",\"BRUSH(fc:#00FF00)\",\n"
                                           "\"LINESTRING (0 0,1 1)\",,\"[1,2,3]\"\n"
                                           "\"LINESTRING (0 0,1 1)\",,\"[1,2,300]\"\n"
                                           "\"LINESTRING (0 0,1 1)\",,\"[1,2]\"\n",
                                           "\"String\",\"String\",\"JSonIntegerList\"\n");
    // Colours are packed as R + 256·G + 65536·B. Worked values: the pen #0000FF gives 255·65536;
    // the label #102030 gives 0x10 + 256·0x20 + 65536·0x30; the brush #00FF00 gives 255·256; the
    // list [1,2,3] gives 1 + 512 + 196608. A list entry of 300, or a list with only two entries,
    // gives 0.
    const std::vector<int> colors = {255 * 65536, 0x10 + 256 * 0x20 + 65536 * 0x30, 255 * 256, 1 + 2 * 256 + 3 * 65536,
                                     0, 0};
    ASSERT_EQ(f.size(), colors.size());
    for (size_t i = 0; i < f.size(); ++i)
        EXPECT_EQ(f[i].color, colors[i]) << i;
}

// Annotation takes the label's text, size, font, angle and justification as fields of its own.
TEST_F(GdbCadCsv, AnnotationFieldsComeFromTheLabel)
{
    const std::vector<CadFeature> f = read("WKT,OGR_STYLE,Level\n"
                                           "\"POINT (1 1)\",\"LABEL(t:\"\"Mitte\"\",s:2.5g,a:30,f:Arial,p:2)\",4\n"
                                           "\"POINT (1 1)\",\"LABEL(t:\"\"Rechts\"\",p:12)\",4\n");
    // Every class gets Layer and Color after the source columns; Annotation also gets the five
    // label fields, in this order.
    EXPECT_EQ(names(drawing.fieldNames(CadClass::Point)), (std::vector<std::string>{"WKT", "OGR_STYLE", "Level",
                                                                                     "Layer", "Color"}));
    EXPECT_EQ(names(drawing.fieldNames(CadClass::Annotation)),
              (std::vector<std::string>{"WKT", "OGR_STYLE", "Level", "Layer", "Color", "Text", "Height", "TxtFont",
                                        "TxtAngle", "TxtJust"}));
    ASSERT_EQ(f.size(), 2u);
    // Layer takes its value from the Level column and reads back as the text "4".
    EXPECT_EQ(valueOf(drawing, f[0], "Layer").toString().toStdString(), "4");
    EXPECT_EQ(valueOf(drawing, f[0], "Text").toString().toStdString(), "Mitte");
    // The size "2.5g" becomes the Double 2.5, not text.
    EXPECT_EQ(valueOf(drawing, f[0], "Height").typeId(), QMetaType::Double);
    EXPECT_EQ(valueOf(drawing, f[0], "Height").toDouble(), 2.5);
    EXPECT_EQ(valueOf(drawing, f[0], "TxtAngle").toDouble(), 30);
    EXPECT_EQ(valueOf(drawing, f[0], "TxtFont").toString().toStdString(), "Arial");
    EXPECT_EQ(valueOf(drawing, f[0], "TxtJust").toString().toStdString(), "Center");
    // A label without s and a leaves Height and TxtAngle null; in these rows p:2 reads back as
    // "Center" and p:12 as "Right".
    EXPECT_TRUE(valueOf(drawing, f[1], "Height").isNull());
    EXPECT_TRUE(valueOf(drawing, f[1], "TxtAngle").isNull());
    EXPECT_EQ(valueOf(drawing, f[1], "TxtJust").toString().toStdString(), "Right");
}

// A DGN drawing written by GDAL's own DGN writer: its level and colour index are the "Layer" and
// "Color" of every class, its texts annotation.
TEST(GdbCad, DgnDrawingGivesLevelsColoursAndTexts)
{
    // The DGN file is made by the ogr2ogr tool, so the test is skipped where that tool cannot be
    // found.
    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    if (ogr2ogr.isEmpty())
        GTEST_SKIP() << "ogr2ogr with the DGN driver is needed";
    TestDir dir;
    const QString csv = dir.write(QStringLiteral("drawing.csv"),
                                  "WKT,OGR_STYLE,Level,ColorIndex\n"
                                  "\"LINESTRING (0 0,10 0,10 5)\",,3,3\n"
                                  "\"POINT (5 5)\",\"LABEL(t:\"\"Hello\"\",s:2.5g,a:30)\",5,2\n"
                                  "\"POINT (1 1)\",,1,4\n");
    const QString dgn = dir.file(QStringLiteral("plan.dgn"));
    QProcess p;
    // The open option tells the CSV driver to take the WKT column as the geometry; the process is
    // given 60 seconds and must exit with code 0.
    p.start(ogr2ogr, {QStringLiteral("-f"), QStringLiteral("DGN"), dgn, csv, QStringLiteral("-oo"),
                      QStringLiteral("GEOM_POSSIBLE_NAMES=WKT")});
    ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0);

    EXPECT_TRUE(cad_isDrawingName(dgn));
    Status status;
    CadDrawing drawing = CadDrawing::open(dgn, &status);
    ASSERT_FALSE(drawing.isNull()) << status.message.toStdString();
    // The DGN driver's own fields come first; the derived fields are appended after them.
    const std::vector<std::string> dgnFields = {"Type",      "Level",  "GraphicGroup", "ColorIndex", "Weight",
                                                "Style",     "EntityNum", "MSLink",    "Text",       "ULink"};
    std::vector<std::string> annotation = dgnFields;
    for (const char* f : {"Layer", "Color", "Height", "TxtFont", "TxtAngle", "TxtJust"})
        annotation.push_back(f);
    EXPECT_EQ(names(drawing.fieldNames(CadClass::Annotation)), annotation);

    const std::vector<CadFeature> f = readAll(drawing);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].featureClass, CadClass::Polyline);
    EXPECT_EQ(valueOf(drawing, f[0], "Layer").toString().toStdString(), "3");
    EXPECT_EQ(valueOf(drawing, f[0], "Color").toString().toStdString(), "3");
    // ColorIndex 3 gives the packed colour 255, and index 4 further down gives 255 + 256·255.
    EXPECT_EQ(f[0].color, 255);
    EXPECT_EQ(f[1].featureClass, CadClass::Annotation);
    EXPECT_EQ(valueOf(drawing, f[1], "Text").toString().toStdString(), "Hello");
    EXPECT_EQ(valueOf(drawing, f[1], "Height").toDouble(), 2.5);
    EXPECT_EQ(f[2].featureClass, CadClass::Point);
    EXPECT_EQ(f[2].color, 255 + 256 * 255);
    CadFeature after;
    // Once the last feature has been read, next returns false again and the read count stays at 3.
    EXPECT_FALSE(drawing.next(&after));
    EXPECT_EQ(drawing.featuresRead(), 3);
}

TEST(GdbCad, DrawingsThatCannotBeReadAreRefused)
{
    TestDir dir;
    // ".dxf" is not accepted, while ".DWG" in upper case is.
    EXPECT_FALSE(cad_isDrawingName(QStringLiteral("plan.dxf")));
    EXPECT_TRUE(cad_isDrawingName(QStringLiteral("PLAN.DWG")));

    Status status;
    // A text file named .dgn fails to open. Because the drivers are present, the message lists the
    // supported formats and has no note about missing drivers.
    const CadDrawing text = CadDrawing::open(dir.write(QStringLiteral("plan.dgn"), "not a drawing\n"), &status);
    EXPECT_TRUE(text.isNull());
    EXPECT_EQ(status.code, StatusCode::Failed);
    EXPECT_NE(status.message.indexOf(QStringLiteral("DGN V7 and AutoCAD DWG R2000 drawings only")), -1);
    EXPECT_EQ(status.message.indexOf(QStringLiteral("drivers missing")), -1);

    // The probe reports every driver except "CAD" as present, so the .dwg open names it as
    // missing; the probe is cleared straight away so that later tests see the real drivers.
    runtime_setDriverProbe([](const QString& name) { return name != u"CAD"; });
    CadDrawing::open(dir.write(QStringLiteral("plan.dwg"), "AC1032"), &status);
    runtime_setDriverProbe(nullptr);
    EXPECT_NE(status.message.indexOf(QStringLiteral("(drivers missing: CAD)")), -1);

    // A default-constructed drawing has no features and no fields, and next returns false.
    CadDrawing null;
    EXPECT_EQ(null.featureCount(), 0);
    EXPECT_TRUE(null.fieldNames(CadClass::Point).isEmpty());
    CadFeature f;
    EXPECT_FALSE(null.next(&f));
}

} // namespace
