// Height data sets: reading, settings files, quadtree, spacing and drawing.
#include "mapview/heightdata.h"

#include "foundation/strings.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Fixture for the height data tests: each test starts and ends with an empty global set list,
// writes its files into a fresh temporary directory and draws into a view of 200 by 150 pixels
// from world (0, 0) at one pixel per unit, so world y 10 lands on pixel row 140.
class HeightData : public ::testing::Test {
protected:
    // geoZData_initialize runs before every test, so the first set a test adds has index 0, which
    // most tests assert.
    void SetUp() override
    {
        geoZData_initialize();
        // Every height file and its settings file sit in this directory, so no test can run
        // without it.
        ASSERT_TRUE(dir.isValid());
        g.screenMinX = 0;
        g.screenMinY = 0;
        g.drawScreenXH = 200;
        g.drawScreenYH = 150;
        g.scalePixelToMeter = 1;
    }
    // Resetting again keeps sets loaded here out of any later test that reads the same global
    // list.
    void TearDown() override { geoZData_initialize(); }

    // Returns the path even when the open fails; the failed open is reported as a test failure
    // rather than stopping the test.
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // A missing file reads as an empty array, so a comparison with expected settings text fails
    // instead of crashing.
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A regular grid of nx * ny points with spacing d from (x0, y0); z = row number.
    static QByteArray grid(int nx, int ny, double d, double x0 = 0, double y0 = 0)
    {
        // Rows run along x first: grid(2, 2, 1.5) gives "0 0 0", "1.5 0 0", "0 1.5 1", "1.5 1.5
        // 1", always with a dot, as QByteArray::number writes it.
        QByteArray out;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                out += QByteArray::number(x0 + i * d) + " " + QByteArray::number(y0 + j * d) + " " +
                       QByteArray::number(j) + "\n";
        return out;
    }

    // Removed together with its files when the fixture is destroyed.
    QTemporaryDir dir;
    // View settings passed to adding and drawing; SetUp fills in only the fields these tests need.
    TGeoSet g;
};

} // namespace

// A parsed line must hold three numbers separated by one or more spaces, with dot or comma
// decimals and surrounding spaces allowed; a tab, a non-number or fewer than three fields fail.
TEST_F(HeightData, ParseLineTable)
{
    struct Case {
        const char* line;
        bool ok;
        double x, y, z;
    };
    const Case cases[] = {
        {"1 2 3", true, 1, 2, 3},
        {"1.5 2.25 3.125", true, 1.5, 2.25, 3.125},
        {"1,5 2,25 3,125", true, 1.5, 2.25, 3.125},
        {"  600000.5    200000,25   412.7  ", true, 600000.5, 200000.25, 412.7},
        {"1\t2 3", false, 0, 0, 0},
        {"1 2\t3", false, 0, 0, 0},
        {"1 x 3", false, 0, 0, 0},
        {"1 2", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        double x = 0, y = 0, z = 0;
        EXPECT_EQ(geoZData_parseLine(QString::fromLatin1(c.line), x, y, z), c.ok);
        // The outputs of a failed parse are not checked, so the test fixes nothing about what x, y
        // and z hold then.
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
        EXPECT_DOUBLE_EQ(z, c.z);
    }
}

TEST_F(HeightData, FileWithoutSettingsIsReadAtOnceAndGetsSettingsFile)
{
    // Of the five lines only "0 0 10" and "4 2 14" parse; the tab line, the line with "x" and the
    // empty line are dropped.
    const QString file = write("h.xyz", "0 0 10\n1\t1 11\n2 x 12\n\n4 2 14\n");
    const int index = geoZData_addHeightFile(g, file);
    ASSERT_EQ(index, 0);
    const TZDataSet& s = geoZData_zDataSets[0];
    ASSERT_EQ(s.aHeights.size(), 2u);  // the tab line and the bad number are skipped
    // A set added without a settings file is hidden and marked loadWhenUse.
    EXPECT_FALSE(s.isDisplay);
    EXPECT_TRUE(s.loadWhenUse);
    EXPECT_EQ(s.minZ, 10);
    EXPECT_EQ(s.maxZ, 14);
    EXPECT_EQ(s.xh, 4);
    EXPECT_EQ(s.yh, 2);
    // The settings file takes the height file's name with the .inf extension and is written with
    // the process decimal separator, CRLF line ends and three decimals.
    const QByteArray inf = readAll(dir.filePath("h.inf"));
    // gridSize 2.000 is sqrt(area / points) = sqrt(4 * 2 / 2); the extent is the exact box of the
    // two points.
    EXPECT_EQ(QString::fromLatin1(inf),
              withDecimalSeparator(QStringLiteral(
                  "loadWhenUse=1\r\nisDisplay=0\r\nminZ=10.000\r\nmaxZ=14.000\r\nminZShowColor=10.000\r\n"
                  "maxZShowColor=14.000\r\nminColor=0\r\nmaxColor=16777215\r\ngridSize=2.000\r\nxl=0.000\r\n"
                  "yl=0.000\r\nxh=4.000\r\nyh=2.000\r\nhcount=2\r\n")));
    // A file that does not exist gives -1.
    EXPECT_EQ(geoZData_addHeightFile(g, dir.filePath("missing.xyz")), -1);
}

// A read error in the middle of a height file, wherever it meets it, ends the reading (a loop until the
// end of the file must end there): no point of the part before it is kept as the heights of the file,
// no settings file is written from them, and the log says which file, where and why. At its next use
// the file is read again, whole.
TEST_F(HeightData, AReadErrorEndsTheReadingAndKeepsNothingOfThePart)
{
    // 100 * 100 points, so a whole read gives 10000 heights with the rows 0 to 99 as z.
    const QByteArray text = grid(100, 100, 1.5);
    const QString file = write("share.xyz", text);
    // Fault positions: at open, at the first and the second byte, in the middle and at the last
    // byte, so even a fault right before the end must drop everything.
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(1), text.size() / 2, text.size() - 1}) {
        SCOPED_TRACE(at);
        // Each position starts from an empty list, so the file is set 0 again.
        geoZData_initialize();
        TraceRecorder trace;
        int index = -1;
        {
            // The fault lives only inside this block, so the later reread sees the file intact.
            testfaults::ReadFault fault(QStringLiteral("share.xyz"), at);
            index = geoZData_addHeightFile(g, file);
        }
        // The set is still added, with no heights.
        ASSERT_EQ(index, 0);
        EXPECT_TRUE(geoZData_zDataSets[0].aHeights.empty());
        EXPECT_FALSE(QFile::exists(dir.filePath("share.inf")));
        // The message names the path and the fault's own reason text.
        EXPECT_TRUE(trace.contains(
            QStringLiteral("UnitGeoZData"),
            QStringLiteral("Höhendaten '%1' können nicht ganz gelesen werden (%2); sie werden nicht geladen.")
                .arg(file, testfaults::ReadFault::reason(file, at))));
        // loadHeights reads set 0 again, now whole, and only this successful read writes the
        // settings file.
        geoZData_loadHeights(0);
        EXPECT_EQ(geoZData_zDataSets[0].aHeights.size(), 10000u);
        EXPECT_EQ(geoZData_zDataSets[0].maxZ, 99);
        EXPECT_TRUE(QFile::exists(dir.filePath("share.inf")));
        // Deleting it lets the next position check again that a failed read writes none.
        QFile::remove(dir.filePath("share.inf"));
    }
}

// A disk that fills up while the settings file is written: it keeps its old bytes, and the trace says
// why.
TEST_F(HeightData, AFullDiskKeepsTheSettingsFile)
{
    // Adding a file without settings writes full.inf, which is then overwritten with known bytes.
    const QString file = write("full.xyz", "0 0 10\n4 2 14\n");
    ASSERT_EQ(geoZData_addHeightFile(g, file), 0);
    // The text holds a non-ASCII byte, so the byte-for-byte check also covers its encoding.
    const QByteArray before = "loadWhenUse=1\r\nisDisplay=1\r\nname=Gel\xe4nde von Hand\r\nhcount=2\r\n";
    const QString inf = write("full.inf", before);
    TraceRecorder trace;
    {
        // Set 0's settings text runs well over 100 bytes, as the first test's text shows, so the
        // write fails partway.
        testfaults::FileSizeLimit limit(100);
        geoZData_writeInfFile(0, inf);
    }
    // The old bytes must be left exactly as they were.
    EXPECT_EQ(readAll(inf), before);
    EXPECT_TRUE(trace.contains(QStringLiteral("UnitGeoZData"),
                               QStringLiteral("height data settings not written: Cannot write file \"%1\". %2")
                                   .arg(inf, testfaults::FileSizeLimit::errorText())));
}

TEST_F(HeightData, BothDecimalSeparatorsAreReadWhateverTheProcessSeparator)
{
    // Each separator is set for the process in turn; both files mix dot and comma lines.
    for (QChar sep : {QChar('.'), QChar(',')}) {
        SCOPED_TRACE(QString(sep).toStdString());
        geoZData_initialize();
        DecimalSeparatorScope scope(sep);
        // A new file name per run: the first run writes d1.inf, and a file whose settings file
        // says loadWhenUse is not read when added, which would leave no heights to check.
        const QString file = write(QString("d%1.xyz").arg(sep == '.' ? 1 : 2), "1.5 2.5 3.5\n1,5 4,5 5,5\n");
        const int index = geoZData_addHeightFile(g, file);
        ASSERT_GE(index, 0);
        const TZDataSet& s = geoZData_zDataSets[size_t(index)];
        ASSERT_EQ(s.aHeights.size(), 2u);
        EXPECT_EQ(s.minZ, 3.5);
        EXPECT_EQ(s.maxZ, 5.5);
    }
}

TEST_F(HeightData, DeferredSetAwayFromTheViewIsNeverRead)
{
    // Both points lie far outside the view of 0..200 by 0..150.
    const QString file = write("far.xyz", "5000 5000 1\n5001 5001 2\n");
    // The settings file uses bare LF line ends and marks the set shown and deferred, with an
    // extent of 5000 to 5001.
    write("far.inf", "loadWhenUse=1\nisDisplay=1\nxl=5000\nyl=5000\nxh=5001\nyh=5001\nminZShowColor=1\n"
                     "maxZShowColor=2\nhcount=2\n");
    const int index = geoZData_addHeightFile(g, file);
    ASSERT_EQ(index, 0);
    RecordingCanvas canvas;
    // A deferred set whose extent misses the view is neither read nor drawn.
    geoZData_drawHeights(g, canvas);
    EXPECT_TRUE(geoZData_zDataSets[0].aHeights.empty());
    EXPECT_TRUE(canvas.calls.empty());
    // Moving the view onto it reads and draws it.
    g.screenMinX = 4950;
    g.screenMinY = 4950;
    geoZData_drawHeights(g, canvas);
    EXPECT_EQ(geoZData_zDataSets[0].aHeights.size(), 2u);
    EXPECT_FALSE(canvas.calls.empty());
}

TEST_F(HeightData, SpacingOfSmallSetsAndSampledSpacingOfLargeOnes)
{
    struct Case {
        int nx, ny;
        double d;
        bool sampled;
    };
    // 1000 points keep sqrt(area / n); 1001 points get the sampled spacing (the grid step) and an
    // extent widened by half of it.
    const Case cases[] = {{40, 25, 2.0, false}, {77, 13, 2.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nx * c.ny);
        geoZData_initialize();
        // The file name carries the point count, so each case gets its own file and settings file.
        const QString file = write(QString("g%1.xyz").arg(c.nx * c.ny), grid(c.nx, c.ny, c.d));
        const int index = geoZData_addHeightFile(g, file);
        ASSERT_GE(index, 0);
        const TZDataSet& s = geoZData_zDataSets[size_t(index)];
        ASSERT_EQ(int(s.aHeights.size()), c.nx * c.ny);
        const double w = (c.nx - 1) * c.d, h = (c.ny - 1) * c.d;
        if (!c.sampled) {
            EXPECT_DOUBLE_EQ(s.gridSize, std::sqrt(w * h / (c.nx * c.ny)));
            EXPECT_EQ(s.xl, 0);
            // Only x of the extent is checked here; it is the exact range of the points.
            EXPECT_EQ(s.xh, w);
        } else {
            EXPECT_DOUBLE_EQ(s.gridSize, c.d);
            EXPECT_DOUBLE_EQ(s.xl, -c.d / 2);
            EXPECT_DOUBLE_EQ(s.yl, -c.d / 2);
            EXPECT_DOUBLE_EQ(s.xh, w + c.d / 2);
            EXPECT_DOUBLE_EQ(s.yh, h + c.d / 2);
        }
    }
}

TEST_F(HeightData, SampledSpacingIsTheSameOnEveryRun)
{
    // Irregular spacing: the sample decides the result, which must not change between runs.
    QByteArray text;
    // 1200 points, more than 1000, so the spacing is sampled; i = 8 gives x 24.3 and y 0.6.
    for (int i = 0; i < 1200; ++i) {
        const double x = (i % 40) * 3.0 + (i % 7) * 0.3;
        const double y = (i / 40) * 3.0 + (i % 5) * 0.2;
        text += QByteArray::number(x) + " " + QByteArray::number(y) + " 1\n";
    }
    const QString file = write("irregular.xyz", text);
    double first = 0;
    QByteArray firstInf;
    for (int run = 0; run < 3; ++run) {
        geoZData_initialize();
        // Without this, later runs would find the settings file of the first run instead of
        // working out the spacing again.
        QFile::remove(dir.filePath("irregular.inf"));
        const int index = geoZData_addHeightFile(g, file);
        ASSERT_GE(index, 0);
        const QByteArray inf = readAll(dir.filePath("irregular.inf"));
        if (run == 0) {
            first = geoZData_zDataSets[size_t(index)].gridSize;
            firstInf = inf;
            EXPECT_GT(first, 0);
        } else {
            // Exact equality: both the spacing and the settings file bytes must match the first
            // run.
            EXPECT_EQ(geoZData_zDataSets[size_t(index)].gridSize, first);
            EXPECT_EQ(inf, firstInf);
        }
    }
}

TEST_F(HeightData, QuadTreeCellNumbers)
{
    // The set is built by hand with an extent of 0..8 on both axes; after SetUp it is set 0.
    geoZData_zDataSets.emplace_back();
    TZDataSet& s = geoZData_zDataSets.back();
    s.xl = 0;
    s.yl = 0;
    s.xh = 8;
    s.yh = 8;
    struct Case {
        double x, y;
        int id;
    };
    // Three levels, one digit each: 1 lower-left, 2 lower-right, 3 upper-left, 4 upper-right, and
    // a coordinate on a split line goes to the lower or left half. (1.9, 2.1): 0..8 splits at 4,
    // giving 1; 0..4 splits at 2, x left and y above, giving 3; x 0..2 splits at 1 and y 2..4 at
    // 3, right and lower, giving 2; so 132.
    const Case cases[] = {
        {4, 4, 144},  // the middle belongs to the lower-left quarter, then the upper-right corner of it
        {0, 0, 111}, {8, 8, 444}, {5, 1, 211}, {1, 5, 311}, {7, 7, 441}, {3, 3, 141}, {2, 2, 114}, {1.9, 2.1, 132},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(geoZData_getQuadTreeId(0, c.x, c.y), c.id);
    }
}

TEST_F(HeightData, QuadTreeIndexListsEveryCellRunSortedByX)
{
    // 10 * 10 points at step 1, all in set 0.
    const QString file = write("q.xyz", grid(10, 10, 1.0));
    ASSERT_EQ(geoZData_addHeightFile(g, file), 0);
    const TZDataSet& s = geoZData_zDataSets[0];
    int covered = 0;
    for (const TZDataQuadTreeInfo& q : s.aQuadTreeIndex) {
        int first = 0, last = 0;
        // The start and end positions of a cell are both inclusive.
        geoZData_findQuadTreeCell(first, last, 0, q.quadTreeId);
        EXPECT_EQ(first, q.startposIndex);
        EXPECT_EQ(last, q.endposIndex);
        for (int i = first; i <= last; ++i) {
            EXPECT_EQ(s.aHeights[size_t(i)].quadTreeId, q.quadTreeId);
            if (i > first) {
                EXPECT_LE(s.aHeights[size_t(i - 1)].x, s.aHeights[size_t(i)].x);
            }
        }
        // The summed run lengths must equal the 100 points.
        covered += last - first + 1;
    }
    EXPECT_EQ(covered, 100);
    int first = 0, last = 0;
    // An id with no points gives -1 for both ends.
    geoZData_findQuadTreeCell(first, last, 0, 999);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
}

TEST_F(HeightData, DrawingColoursSquaresAndSkipsRotatedViewsAndEqualShowHeights)
{
    // Three points along world y 10 with z 0, 100 and 50; the settings file shows the set and
    // gives it the colour range 0..100.
    const QString file = write("c.xyz", "10 10 0\n20 10 100\n30 10 50\n");
    write("c.inf", "loadWhenUse=0\nisDisplay=1\nminZShowColor=0\nmaxZShowColor=100\n");
    ASSERT_EQ(geoZData_addHeightFile(g, file), 0);
    TZDataSet& s = geoZData_zDataSets[0];
    s.minColor = 0x0000FF;  // red to blue
    s.maxColor = 0xFF0000;
    s.gridSize = 2;  // half size 2 px at 1 px per unit

    struct Case {
        const char* what;
        double rotation;
        double maxShow;
        size_t calls;
    };
    // Only an unrotated view with different show heights draws; the third case sets maxZShowColor
    // equal to minZShowColor, 0.
    const Case cases[] = {
        {"drawn", 0, 100, 3},
        {"rotated view draws nothing", 0.5, 100, 0},
        {"equal show heights skip the set", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.activeRotation = c.rotation;
        s.maxZShowColor = c.maxShow;
        RecordingCanvas canvas;
        geoZData_drawHeights(g, canvas);
        ASSERT_EQ(canvas.calls.size(), c.calls);
        if (c.calls == 0) continue;
        // Each square is (x - 2, y - 2, x + 2, y + 2) around screen (10, 140), (20, 140) and (30,
        // 140); z 50, halfway, gives 0x80 in the upper byte and 0x7F in the lower one.
        const int expect[3][5] = {{8, 138, 12, 142, 0x0000FF}, {18, 138, 22, 142, 0xFF0000}, {28, 138, 32, 142, 0x80007F}};
        for (int i = 0; i < 3; ++i) {
            const CanvasCall& call = canvas.calls[size_t(i)];
            EXPECT_EQ(call.op, "fillRect");
            EXPECT_EQ(call.args, (std::vector<int>{expect[i][0], expect[i][1], expect[i][2], expect[i][3]}));
            EXPECT_EQ(call.brush.color, expect[i][4]);
        }
    }
    // Below one pixel of half size, single pixels are set.
    g.activeRotation = 0;
    s.maxZShowColor = 100;
    // A half size of 0.2 pixel, so each point becomes one setPixel at (x, y) with its colour as
    // the third argument.
    s.gridSize = 0.2;
    RecordingCanvas canvas;
    geoZData_drawHeights(g, canvas);
    ASSERT_EQ(canvas.calls.size(), 3u);
    EXPECT_EQ(canvas.calls[0].op, "setPixel");
    EXPECT_EQ(canvas.calls[0].args, (std::vector<int>{10, 140, 0x0000FF}));
}
