// Files read on a share that fails during the read (an open that fails, a read error at any byte): no
// loader takes the part read before the error for the whole file without a word. A loader that shows
// that part shows the lines it read whole, read-only, and tells the user; a conversion is not made from
// a part.

#include "formats/datasourcedgs.h"
#include "formats/datasourcegeojson.h"
#include "formats/datasourcetxt.h"
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

QStringList g_shown;
void recordShown(const QString& text) { g_shown.append(text); }

class WholeRead : public testing::Test {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        geoData_initGeoSet(geoSet);
        datasourceVxm_freeLineCache();
        g_shown.clear();
        debugMessage_setUserMessageCallback(recordShown);
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        datasourceVxm_freeLineCache();
        geoLegend_initialize();
    }

    // The number of lines (each ended by CR LF) that end within the first `at` bytes.
    static int wholeLines(const QByteArray& bytes, qint64 at)
    {
        const QByteArray read = at < 0 ? QByteArray() : bytes.left(at);
        return int(read.left(std::max(read.lastIndexOf('\n'), read.lastIndexOf('\r')) + 1).count('\r'));
    }

    static QString eio() { return QString::fromLocal8Bit(std::strerror(EIO)); }

    TestDir dir;
    TGeoSet geoSet;
};

} // namespace

// The one seam of the whole-file reads reaches the format files' read as well, its open included.
TEST_F(WholeRead, theFormatFilesReadMeetsTheSameFaults)
{
    const QString file = dir.write(QStringLiteral("t.vxm"), "TABLE = t;\r\nTYPE = ATTR;\r\n");
    {
        testfaults::ReadFault fault(QStringLiteral("t.vxm"), platform_readFaultAtOpen, 1);
        EXPECT_THROW(formatFiles_readTextBytes(file), EFileError);
        EXPECT_EQ(formatFiles_readTextBytes(file), QByteArray("TABLE = t;\r\nTYPE = ATTR;\r\n"));
    }
    formatFiles_setReadFaultHook([](const QString&) { return qint64(5); });
    QString error;
    EXPECT_EQ(formatFiles_readTextBytes(file, &error), QByteArray("TABLE"));
    EXPECT_EQ(error, eio());
    formatFiles_setReadFaultHook({});
}

// A delimited text file of 1,000 rows read with an error at a byte shows the rows whose lines were read
// whole, read-only, and the user is told; read whole again, it shows all of them.
TEST_F(WholeRead, aDelimitedTextFileReadInPartSaysSoAndIsReadOnly)
{
    QByteArray text = "id;x;y;name\r\n";
    for (int i = 0; i < 1000; ++i)
        text += QByteArray::number(i) + ";" + QByteArray::number(2600000 + i) + ";1200000;Schacht " +
                QByteArray::number(i) + "\r\n";
    const QString path = dir.write(QStringLiteral("rows.csv"), text);
    for (const qint64 at : {qint64(4096), qint64(200), qint64(text.size() - 1)}) {
        SCOPED_TRACE(at);
        geoData_initGeoSet(geoSet);
        g_shown.clear();
        {
            testfaults::ReadFault fault(QStringLiteral("rows.csv"), at);
            datasourceTxt_loadLayer(geoSet, -1, path);
        }
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        const TLayer& layer = geoSet.aLayers[0];
        EXPECT_EQ(layer.elementCount, wholeLines(text, at) - 1);
        EXPECT_TRUE(layer.isReadOnlyData);
        EXPECT_EQ(g_shown, QStringList{formatFiles_readErrorMessage(path, eio())});
    }
    geoData_initGeoSet(geoSet);
    g_shown.clear();
    datasourceTxt_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 1000);
    EXPECT_FALSE(geoSet.aLayers[0].isReadOnlyData);
    EXPECT_TRUE(g_shown.isEmpty());
}

// A DGS export read with an error at a byte is not converted: no conversion of its first part is left
// to be loaded, newer than the export, at every later load; the log says why. Read whole once the share
// answers, it is converted with all its rows.
TEST_F(WholeRead, aDgsExportReadInPartIsNotConverted)
{
    QByteArray dgs = "$$ElmTerm;ID(a:40);loc_name(a:40)\r\n";
    for (int i = 0; i < 400; ++i)
        dgs += QByteArray::number(i) + ";T" + QByteArray::number(i) + "\r\n";
    const QString path = dir.write(QStringLiteral("net.dgs"), dgs);
    const QString vxm = dir.file(QStringLiteral("net.vxm"));
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(1), qint64(1200), qint64(dgs.size() - 1)}) {
        SCOPED_TRACE(at);
        geoData_initGeoSet(geoSet);
        TraceRecorder trace;
        {
            testfaults::ReadFault fault(QStringLiteral("net.dgs"), at);
            datasourceDgs_loadLayer(geoSet, -1, path);
        }
        EXPECT_TRUE(geoSet.aLayers.empty());
        EXPECT_FALSE(QFile::exists(vxm));
        const QString reason = testfaults::ReadFault::reason(path, at);
        EXPECT_TRUE(trace.contains(QStringLiteral("datasourceDgs"),
                                   QStringLiteral("Datei \"%1\" kann nicht ganz gelesen werden (%2); sie wird nicht "
                                                  "konvertiert und nicht geladen.")
                                       .arg(path, reason)));
    }
    geoData_initGeoSet(geoSet);
    datasourceDgs_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 400);
    EXPECT_TRUE(QFile::exists(vxm));
}

// A legend read with an error at a byte loads the layers of the lines it read whole, read-only, tells
// the user, and marks in the geo set where it stopped (the layers of the lines after it are missing).
TEST_F(WholeRead, aLegendReadInPartSaysSoAndMarksWhatItDidNotRead)
{
    QByteArray leg;
    for (int i = 0; i < 30; ++i)
        leg += "layer = table=t" + QByteArray::number(i).rightJustified(2, '0') + ", datafile=#dummy:point\r\n";
    const QString path = dir.write(QStringLiteral("net.leg"), leg);
    for (const qint64 at : {qint64(100), qint64(41), qint64(leg.size() / 2), qint64(leg.size() - 1)}) {
        SCOPED_TRACE(at);
        g_shown.clear();
        {
            testfaults::ReadFault fault(QStringLiteral("net.leg"), at);
            geoLegendLoadLegFile(geoSet, path, true, true, true);
        }
        const int whole = wholeLines(leg, at);
        ASSERT_EQ(int(geoSet.aLayers.size()), whole);
        for (const TLayer& layer : geoSet.aLayers)
            EXPECT_TRUE(layer.isReadOnlyData) << layer.tableName.toStdString();
        EXPECT_EQ(g_shown, QStringList{formatFiles_readErrorMessage(path, eio())});
        EXPECT_EQ(geoSet.legendUnreadPart,
                  QStringLiteral("Zeile %1 der Legende '%2' kann nicht gelesen werden").arg(whole + 1).arg(path));
    }
    g_shown.clear();
    geoLegendLoadLegFile(geoSet, path, true, true, true);
    EXPECT_EQ(geoSet.aLayers.size(), 30u);
    EXPECT_TRUE(geoSet.legendUnreadPart.isEmpty());
    EXPECT_FALSE(geoSet.aLayers[0].isReadOnlyData);
    EXPECT_TRUE(g_shown.isEmpty());
}

// A GeoJSON file read with an error at a byte shows the features before it, read-only, and the user is
// told that the file was not read whole.
TEST_F(WholeRead, aGeojsonFileReadInPartSaysSoAndIsReadOnly)
{
    QByteArray json = "{\"type\": \"FeatureCollection\", \"features\": [\n";
    for (int i = 0; i < 100; ++i)
        json += QByteArray(i ? "," : "") + "{\"type\": \"Feature\", \"properties\": {\"n\": " + QByteArray::number(i) +
                "}, \"geometry\": {\"type\": \"Point\", \"coordinates\": [" + QByteArray::number(i) + ", 1]}}\n";
    json += "]}\n";
    const QString path = dir.write(QStringLiteral("points.geojson"), json);
    {
        testfaults::ReadFault fault(QStringLiteral("points.geojson"), json.size() / 2);
        datasourceGeojson_loadLayer(geoSet, -1, path);
    }
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_GT(geoSet.aLayers[0].elementCount, 0);
    EXPECT_LT(geoSet.aLayers[0].elementCount, 100);
    EXPECT_TRUE(geoSet.aLayers[0].isReadOnlyData);
    ASSERT_FALSE(g_shown.isEmpty());
    EXPECT_EQ(g_shown[0], formatFiles_readErrorMessage(path, eio()));
}
