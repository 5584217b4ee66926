// The opening the layer readers share.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "geodata/readeropening.h"
#include "tests/support/testsupport.h"

namespace {

// Each test gets a fresh temporary directory holding a two-byte data.txt, and a geo set with one
// layer whose data file is that path. Progress is left at position 7 with the text "before", so a
// test can see when an opening resets it.
class ReaderOpeningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // without its directory.
        ASSERT_TRUE(dir.isValid());
        // The geo set is initialised before the layer is added, because geoData_initGeoSet empties
        // aLayers and would drop a layer added earlier.
        geoData_initGeoSet(gs);
        file = dir.filePath(QStringLiteral("data.txt"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file gets content so that it plainly exists on disk and the found and read-only
        // checks have something to look at.
        f.write("x\n");
        f.close();
        layer = geoData_addLayer(gs);
        // The layer's dataFilename is the path an opening uses when it is given this layer's index
        // instead of a name.
        gs.aLayers[size_t(layer)].dataFilename = file;
        debugMessage_setProgressPosition(7);
        debugMessage_setProgressText(QStringLiteral("before"));
        // The loading flag starts false so the tests can see the opening raise it and put it back.
        geoData_isLoading = false;
    }
    void TearDown() override
    {
        // Progress is cleared here so no test's progress state reaches the next test.
        debugMessage_setProgressPosition(0);
        debugMessage_setProgressText(QString());
    }

    QTemporaryDir dir;
    TGeoSet gs;
    QString file;
    int layer = -1;
};

TEST_F(ReaderOpeningTest, TheDataFileComesFromTheLayerOrTheNameAndIsLookedUpOnDisk)
{
    // hasLayer, dataFile and found hold the expected results of the opening built from layerIndex
    // and fileName.
    struct Case {
        int layerIndex;
        QString fileName;
        bool hasLayer;
        QString dataFile;
        bool found;
    };
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    // Index -1 takes the given name as the data file. Index 0 is the fixture's layer, whose own
    // data file wins over the name. Index 5 is past the single layer, so there is no layer, no
    // data file and nothing found.
    const Case cases[] = {
        {-1, file, true, file, true},                  // a whole file: the name given
        {-1, missing, true, missing, false},           // a name that names no file
        {0, QStringLiteral("ignored"), true, file, true},  // a reload: the layer's own data file
        {5, file, false, QString(), false},            // a layer index that names no layer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layerIndex);
        ReaderOpening open(gs, c.layerIndex, c.fileName);
        // The loading flag is raised for as long as an opening exists.
        EXPECT_TRUE(geoData_isLoading);
        EXPECT_EQ(open.hasLayer(), c.hasLayer);
        EXPECT_EQ(open.dataFile(), c.dataFile);
        EXPECT_EQ(open.found(), c.found);
        // existing() is empty exactly when the file was not found.
        EXPECT_EQ(open.existing().isEmpty(), !c.found);
    }
    // Once the last opening of the loop is destroyed, the flag is back to the false value set in
    // SetUp.
    EXPECT_FALSE(geoData_isLoading);
}

TEST_F(ReaderOpeningTest, ProgressIsShownAndResetOnEveryWayOut)
{
    {
        // The default start shows the loading text and moves the position back to 0 from the 7 set
        // in SetUp.
        ReaderOpening open(gs, -1, file);
        EXPECT_EQ(debugMessage_progressText(), QStringLiteral("Lade Daten..."));
        EXPECT_EQ(debugMessage_progressPosition(), 0);
        // A nonzero position, so that the reset when the scope ends can be seen.
        debugMessage_setProgressPosition(3);
        // showFileText() appends two spaces and the bare file name in parentheses.
        // showFileText(true) appends the full path instead.
        open.showFileText();
        EXPECT_EQ(debugMessage_progressText(), QStringLiteral("Lade Daten...  (data.txt)"));
        open.showFileText(true);
        EXPECT_EQ(debugMessage_progressText(), QStringLiteral("Lade Daten...  (%1)").arg(file));
    }
    // Leaving the scope clears both the text and the position.
    EXPECT_EQ(debugMessage_progressText(), QString());
    EXPECT_EQ(debugMessage_progressPosition(), 0);

    // A reader that throws leaves no progress behind either.
    debugMessage_setProgressText(QStringLiteral("before"));
    // Start::fileText shows the file name at construction. The destructor still runs during stack
    // unwinding, so the reset holds when a reader throws.
    try {
        ReaderOpening open(gs, -1, file, ReaderOpening::Start::fileText);
        EXPECT_EQ(debugMessage_progressText(), QStringLiteral("Lade Daten...  (data.txt)"));
        debugMessage_setProgressPosition(5);
        throw std::runtime_error("damaged");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(debugMessage_progressText(), QString());
    EXPECT_EQ(debugMessage_progressPosition(), 0);

    // Silent: the progress of the caller stays as it is.
    debugMessage_setProgressText(QStringLiteral("caller"));
    // In silent mode neither the constructor nor the destructor touches the caller's text or
    // position.
    debugMessage_setProgressPosition(4);
    {
        ReaderOpening open(gs, -1, file, ReaderOpening::Start::silent);
        // The file is still looked up when the opening is silent.
        EXPECT_TRUE(open.found());
        EXPECT_EQ(debugMessage_progressText(), QStringLiteral("caller"));
    }
    EXPECT_EQ(debugMessage_progressText(), QStringLiteral("caller"));
    EXPECT_EQ(debugMessage_progressPosition(), 4);
}

TEST_F(ReaderOpeningTest, ReadOnlyIsTheFileOnDiskWithoutWritePermission)
{
    {
        // A layer index with an empty name takes the layer's data file, which is writable at
        // first.
        ReaderOpening open(gs, layer, QString());
        EXPECT_FALSE(open.readOnly());
    }
    // Mode 0444 removes write permission from the file, which the next opening reports as
    // read-only.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    {
        ReaderOpening open(gs, layer, QString());
        EXPECT_TRUE(open.readOnly());
    }
    // A name that names no file is not read-only.
    ReaderOpening none(gs, -1, dir.filePath(QStringLiteral("missing.txt")));
    EXPECT_FALSE(none.readOnly());
    ::chmod(QFile::encodeName(file).constData(), 0644);
}

// A data file that is no regular file (a link to a device, a pipe) is refused: the reader finds no file
// and reads nothing, the user is told once, and the trace says so. A link to a regular file is read.
TEST_F(ReaderOpeningTest, ADataFileThatIsNoRegularFileIsRefusedAndTheUserIsTold)
{
    // The lambda has no capture and reaches this static list directly. The list gathers every text
    // shown to the user.
    static QStringList shown;
    debugMessage_setUserMessageCallback([](const QString& text) { shown << text; });
    const QString fifo = dir.filePath(QStringLiteral("pipe.csv"));
    // A named pipe in the temporary directory. It is used under its own name, with no link.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString name;
        QString target; // of the link; empty: the name itself
        bool refused;
    };
    // Links to /dev/zero and /dev/null and the pipe must be refused. The link to the fixture's
    // regular file must be read, so a link is followed and the kind of its target decides.
    const Case cases[] = {
        {dir.filePath(QStringLiteral("zero.csv")), QStringLiteral("/dev/zero"), true},
        {dir.filePath(QStringLiteral("null.geojson")), QStringLiteral("/dev/null"), true},
        {fifo, QString(), true},
        {dir.filePath(QStringLiteral("link.txt")), file, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Only cases with a target make a link. For the pipe the name itself is opened.
        ASSERT_TRUE(c.target.isEmpty() || QFile::link(c.target, c.name));
        shown.clear();
        // The recorder collects the trace written while it lives, which contains() checks below.
        TraceRecorder trace;
        {
            ReaderOpening open(gs, -1, c.name);
            EXPECT_EQ(open.found(), !c.refused);
            EXPECT_EQ(open.existing().isEmpty(), c.refused);
            // Read-only stays false both for a refused file and for the link to the writable file.
            EXPECT_FALSE(open.readOnly());
        }
        const QString text =
            QStringLiteral("Datei '%1' wird nicht gelesen: sie ist keine gewöhnliche Datei.").arg(c.name);
        // A refused file yields exactly one user message with its name. An accepted one yields
        // none.
        EXPECT_EQ(shown, c.refused ? QStringList{text} : QStringList());
        EXPECT_EQ(trace.contains(QStringLiteral("ReaderOpening"), text), c.refused);

        // The content tests of the load by extension see no file either, and nothing is told.
        shown.clear();
        // FileProbe::read applies the same refusal to the same name, but silently.
        const FileProbe probe = FileProbe::read(c.name);
        EXPECT_EQ(probe.existing.isEmpty(), c.refused);
        EXPECT_EQ(probe.head.isEmpty(), c.refused);
        EXPECT_EQ(probe.firstLines(5).isEmpty(), c.refused);
        EXPECT_TRUE(shown.isEmpty());
    }
    // The callback is removed so later tests do not write into the static list.
    debugMessage_setUserMessageCallback(nullptr);
}

TEST(FileProbe, HoldsTheFirstBytesAndGivesTheFirstLinesFromThemOrFromTheFile)
{
    QTemporaryDir dir;
    // The QFile closes when the lambda returns, so the bytes are on disk before FileProbe reads
    // the path.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        const QString p = dir.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    };
    // A file shorter than the head is read whole, and head holds all of it.
    const FileProbe small = FileProbe::read(write(QStringLiteral("small.xml"), "a\r\nb\nc"));
    EXPECT_TRUE(small.whole);
    EXPECT_EQ(small.head, QByteArray("a\r\nb\nc"));
    // Lines keep their own endings, \r\n included. The last line is returned without an ending,
    // and asking for 10 lines gives only the 3 there are.
    EXPECT_EQ(small.firstLines(2), (QList<QByteArray>{"a\r\n", "b\n"}));
    EXPECT_EQ(small.firstLines(10), (QList<QByteArray>{"a\r\n", "b\n", "c"}));

    // A first line longer than the head: the lines come from the file, as a line reader gives them.
    const QByteArray longLine(FileProbe::kHeadBytes + 10, 'x');
    // The first line is kHeadBytes + 10 bytes long and does not fit in the head, so whole is
    // false, head is cut at kHeadBytes and the lines are read again from the file.
    const FileProbe big = FileProbe::read(write(QStringLiteral("big.xml"), longLine + "\n<ax_/>\n"));
    EXPECT_FALSE(big.whole);
    EXPECT_EQ(big.head.size(), FileProbe::kHeadBytes);
    EXPECT_EQ(big.firstLines(2), (QList<QByteArray>{longLine + "\n", "<ax_/>\n"}));
    // Asking for one line gives exactly one entry, even when it is longer than the head.
    EXPECT_EQ(big.firstLines(1).size(), 1);

    // For a missing file every part of the probe is empty.
    const FileProbe missing = FileProbe::read(dir.filePath(QStringLiteral("none.xml")));
    EXPECT_TRUE(missing.existing.isEmpty());
    EXPECT_TRUE(missing.head.isEmpty());
    EXPECT_TRUE(missing.firstLines(5).isEmpty());
}

}  // namespace
