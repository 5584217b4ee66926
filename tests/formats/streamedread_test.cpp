// Files read in pieces (by lines, blocks or records) on a share that fails during the read: no reader
// takes a read error for the end of the file. A loader that shows what it read before the error shows
// it read-only and tells the user; a check that reads a file's head or tail says why it could not.

#include "formats/datasourcebinary.h"
#include "formats/datasourcedgs.h"
#include "formats/datasourceisybauxml.h"
#include "formats/datasourcexyz.h"
#include "formats/formatfiles.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "geodata/readeropening.h"
#include "platform/safefile.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QBuffer>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

QStringList g_shown;
void recordShown(const QString& text) { g_shown.append(text); }

class StreamedRead : public testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(geoSet);
        g_shown.clear();
        debugMessage_setUserMessageCallback(recordShown);
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        platform_setReadFaultHook({});
    }

    static QString eio() { return platform_errnoText(EIO); }

    // A binary layer file of one attribute table of the given rows.
    static QByteArray bdfOf(int rows)
    {
        TGeoSet set;
        geoData_initGeoSet(set);
        const int l = geoData_addLayer(set);
        set.aLayers[size_t(l)].tableName = QStringLiteral("roads");
        set.aLayers[size_t(l)].layerName = QStringLiteral("roads");
        set.aLayers[size_t(l)].graphicType = gtAttr;
        geoData_addColumn(set.aLayers[size_t(l)], QStringLiteral("name"), QStringLiteral("char(20)"));
        for (int r = 0; r < rows; ++r) {
            const int e = geoData_addElement(set, l, false, 100);
            geoData_setValue(set.aLayers[size_t(l)].aElements[size_t(e)], 0, QStringLiteral("Strasse %1").arg(r));
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        datasourceBinary_writeString(buffer, QString::fromUtf16(datasourceBinary_versionTag));
        datasourceBinary_writeBlock(set, buffer, l);
        buffer.write(QByteArray(4, '\0'));
        return buffer.data();
    }

    TestDir dir;
    TGeoSet geoSet;
};

} // namespace

// A point file read with an error at a byte shows the points of the lines read whole before it,
// read-only, and tells the user; read whole again, it shows all of them.
TEST_F(StreamedRead, AnXyzFileReadInPartSaysSoAndIsReadOnly)
{
    QByteArray text;
    for (int i = 0; i < 5000; ++i)
        text += QByteArray::number(2600000 + i) + ".5 " + QByteArray::number(1200000 + i) + ".25 " +
                QByteArray::number(400 + i % 50) + ".125\r\n";
    const QString path = dir.write(QStringLiteral("points.xyz"), text);
    for (const qint64 at : {qint64(0), qint64(1), qint64(4096), text.size() / 2, text.size() - 1}) {
        SCOPED_TRACE(at);
        geoData_initGeoSet(geoSet);
        g_shown.clear();
        {
            testfaults::ReadFault fault(QStringLiteral("points.xyz"), at);
            datasourceXyz_loadLayer(geoSet, -1, path);
        }
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        const TLayer& layer = geoSet.aLayers[0];
        EXPECT_EQ(layer.elementCount, int(text.left(at).count('\n')));
        EXPECT_TRUE(layer.isReadOnlyData);
        EXPECT_EQ(g_shown, QStringList{formatFiles_readErrorMessage(path, eio())});
    }
    geoData_initGeoSet(geoSet);
    g_shown.clear();
    datasourceXyz_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 5000);
    EXPECT_FALSE(geoSet.aLayers[0].isReadOnlyData);
    EXPECT_TRUE(g_shown.isEmpty());
}

// A binary layer file read with an error at a byte in the middle of its block shows the rows read
// before it, tells the user, and a save of the layer leaves the file byte for byte as it is, with the
// account's word (the layer is not marked read-only: that is the user's choice).
// One whose version string or block head cannot be read gives the same message and no save either.
TEST_F(StreamedRead, ABinaryLayerFileReadInPartSaysSoAndIsNotSaved)
{
    const QByteArray bytes = bdfOf(3000);
    const QString path = dir.write(QStringLiteral("roads.bdf"), bytes);
    // The rows' text ends before the middle of the file; the point records follow it.
    const qint64 textEnd = bytes.size() / 3;
    for (const qint64 at : {qint64(0), qint64(10), qint64(40), textEnd, bytes.size() / 2, bytes.size() - 5,
                            bytes.size() - 1}) {
        SCOPED_TRACE(at);
        geoData_initGeoSet(geoSet);
        g_shown.clear();
        {
            testfaults::ReadFault fault(QStringLiteral("roads.bdf"), at);
            datasourceBinary_loadLayer(geoSet, -1, path);
        }
        EXPECT_EQ(g_shown, QStringList{formatFiles_readErrorMessage(path, eio())});
        for (const TLayer& layer : geoSet.aLayers) {
            EXPECT_FALSE(layer.isReadOnlyData);
            // An error within the rows' text leaves the rows out.
            if (at <= textEnd) {
                EXPECT_EQ(layer.elementCount, 0);
            }
        }
        if (!geoSet.aLayers.empty()) {
            g_shown.clear();
            EXPECT_FALSE(datasourceBinary_saveLayer(geoSet, 0, QString()));
            EXPECT_EQ(readFileBytes(path), bytes);
            EXPECT_EQ(g_shown, QStringList{formatFiles_refusedWriteText(path, formatFiles_notReadText(eio()))});
        }
    }
    geoData_initGeoSet(geoSet);
    g_shown.clear();
    datasourceBinary_loadLayer(geoSet, -1, path);
    ASSERT_EQ(geoSet.aLayers.size(), 1u);
    EXPECT_EQ(geoSet.aLayers[0].elementCount, 3000);
    EXPECT_FALSE(geoSet.aLayers[0].isReadOnlyData);
    EXPECT_TRUE(g_shown.isEmpty());
}

// The conversion of a DGS export is not written over a VXM file whose head cannot be read (whether
// it is a conversion cannot be told): the file stays byte for byte, and the log says why.
TEST_F(StreamedRead, AConversionWhoseHeadCannotBeReadIsNotOverwritten)
{
    QByteArray dgs = "$$ElmTerm;ID(a:40);loc_name(a:40)\r\n";
    for (int i = 0; i < 10; ++i)
        dgs += QByteArray::number(i) + ";T" + QByteArray::number(i) + "\r\n";
    const QString dgsPath = dir.write(QStringLiteral("net.dgs"), dgs);
    const QString vxm = dir.file(QStringLiteral("net.vxm"));
    ASSERT_TRUE(datasourceDgs_convertToVxm(dgsPath, vxm));
    const QByteArray converted = readFileBytes(vxm);
    for (const qint64 at : {qint64(0), qint64(20)}) {
        SCOPED_TRACE(at);
        TraceRecorder trace;
        {
            testfaults::ReadFault fault(QStringLiteral("net.vxm"), at);
            EXPECT_FALSE(datasourceDgs_convertToVxm(dgsPath, vxm));
        }
        EXPECT_EQ(readFileBytes(vxm), converted);
        EXPECT_TRUE(trace.contains(QStringLiteral("datasourceDgs"),
                                   QStringLiteral("Datei \"%1\" kann nicht ganz gelesen werden (%2); sie wird nicht "
                                                  "überschrieben.")
                                       .arg(vxm, testfaults::ReadFault::reason(vxm, at))));
    }
    EXPECT_TRUE(datasourceDgs_convertToVxm(dgsPath, vxm));
}

// An ISYBAU XML file whose end cannot be read is not called damaged or cut short: the log gives the
// read error.
TEST_F(StreamedRead, AnIsybauFileWhoseEndCannotBeReadSaysWhy)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Identifikation>\n<Datenkollektive>\n"
                     "<Stammdatenkollektiv>\n";
    for (int i = 0; i < 100; ++i)
        xml += "<AbwassertechnischeAnlage><Objektbezeichnung>S" + QByteArray::number(i) +
               "</Objektbezeichnung><Knoten><KnotenTyp>0</KnotenTyp></Knoten></AbwassertechnischeAnlage>\n";
    xml += "</Stammdatenkollektiv>\n</Datenkollektive>\n</Identifikation>\n";
    const QString path = dir.write(QStringLiteral("net.xml"), xml);
    const qint64 at = xml.size() - 100;
    // The document itself is read whole; the read of its end fails.
    int opens = 0;
    platform_setReadFaultHook([&](const QString& name) -> qint64 {
        return name.endsWith(u"net.xml") && ++opens == 2 ? at : -1;
    });
    TraceRecorder trace;
    datasourceIsybauXml_loadLayer(geoSet, -1, path);
    platform_setReadFaultHook({});
    EXPECT_EQ(opens, 2);
    EXPECT_TRUE(trace.contains(QStringLiteral("datasourceIsybauXml"),
                               QStringLiteral("ISYBAU XML file %1: %2; the objects found before are read")
                                   .arg(path, testfaults::ReadFault::reason(path, at))));
    EXPECT_FALSE(trace.contains(QStringLiteral("datasourceIsybauXml"), QStringLiteral("cut short")));
}

// The probe of a file's head that a read error cuts is no head and no whole file: no content test
// takes the part for the file; its first lines read from the file are none either.
TEST_F(StreamedRead, AProbeCutByAReadErrorHoldsNothing)
{
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "Zeile " + QByteArray::number(i) + "\n";
    const QString path = dir.write(QStringLiteral("probe.txt"), text);
    for (const qint64 at : {qint64(0), qint64(100), FileProbe::kHeadBytes - 1}) {
        SCOPED_TRACE(at);
        testfaults::ReadFault fault(QStringLiteral("probe.txt"), at);
        const FileProbe probe = FileProbe::read(path);
        EXPECT_TRUE(probe.head.isEmpty());
        EXPECT_FALSE(probe.whole);
        EXPECT_TRUE(probe.existing.isEmpty());
    }
    const FileProbe probe = FileProbe::read(path);
    ASSERT_EQ(probe.head, text.left(FileProbe::kHeadBytes));
    EXPECT_EQ(probe.firstLines(10000).size(), 10000);
    testfaults::ReadFault fault(QStringLiteral("probe.txt"), FileProbe::kHeadBytes + 100);
    EXPECT_TRUE(probe.firstLines(10000).isEmpty());
}
