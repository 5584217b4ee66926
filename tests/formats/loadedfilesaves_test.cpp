// Updates and saves over files a legend loaded: the data-structure update of a legend read only in part
// writes nothing; a set saved over its own file never drops a block of a table that no layer read; an
// update file is read for its definitions (a comment before its first table, a table in two blocks)
// and deleted only while it holds the bytes that were applied. Each case compares the files' bytes.

#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using testtext::u8;

namespace {

QStringList g_shown;
void recordShown(const QString& text)
{
    g_shown << text;
}

// The bytes without the line of the time stamp a save writes.
QByteArray withoutSaveStamp(QByteArray bytes)
{
    const qsizetype at = bytes.indexOf("TABPROPERTY = \"lastsavetimestamp\"");
    return at < 0 ? bytes : bytes.remove(at, bytes.indexOf('\n', at) + 1 - at);
}

// A pipe table of one file: its rows, each a line of two points.
QByteArray haltungen(std::initializer_list<const char*> names)
{
    QByteArray bytes = "TABLE = haltung;\r\nTYPE = LINE;\r\nCOLUMNS = bez;\r\n";
    int x = 0;
    for (const char* name : names) {
        bytes += "DATA = \"" + QByteArray(name) + "\";\r\nPOINT = " + QByteArray::number(x) + ", 0;\r\nPOINT = "
               + QByteArray::number(x + 1) + ", 0;\r\n";
        x += 2;
    }
    return bytes + "\r\n";
}
const QByteArray kSchacht = "TABLE = schacht;\r\nTYPE = POINT;\r\nCOLUMNS = bez;\r\nDATA = \"S1\";\r\nPOINT = 1, 0;\r\n\r\n";
const QByteArray kAddZustand = "TABLE = haltung;\r\nCOLUMN = zustand, \"char(10)\";\r\n";

QString notApplied(const QString& upd, const QString& reason)
{
    return QStringLiteral("Datenstruktur aus '%1' nicht übernommen: %2; die Datei bleibt erhalten.").arg(upd, reason);
}

class LoadedFileSaves : public testing::Test {
protected:
    void SetUp() override
    {
        geoLegend_initialize();
        datasourceVxm_freeLineCache();
        g_shown.clear();
        debugMessage_setUserMessageCallback(recordShown);
        geoData_initGeoSet(geoSet);
    }
    void TearDown() override
    {
        formatFiles_setReadFaultHook({});
        formatFiles_setBeforeCommitHook({});
        debugMessage_setUserMessageCallback(nullptr);
        datasourceVxm_freeLineCache();
        geoLegend_initialize();
    }

    static QString eio() { return QString::fromLocal8Bit(std::strerror(EIO)); }

    TestDir dir;
    TGeoSet geoSet;
};

} // namespace

// ---- a legend read only in part ---------------------------------------------------------------------

// A legend whose read fails once past a byte (a share that fails once) loads the layers of the lines it
// read, read-only. Its update file may name a table whose other layers stand in the lines not read, in
// other files: no data file is written, the update file stays as it is, and the user is told, as for a
// table with no layer. So with two layers of the table in two files, and with one layer of it.
TEST_F(LoadedFileSaves, ALegendReadInPartWritesNothingOfItsUpdateAndKeepsIt)
{
    const QByteArray a = haltungen({"H1", "H2"});
    const QByteArray b = haltungen({"H3"});
    const QByteArray first = "layer = table=haltung, datafile=a.vxm\r\n";
    const struct {
        const char* name;
        QByteArray second; // the legend's second line, which the read does not reach
    } cases[] = {
        {"the table in two files", "layer = table=haltung, datafile=b.vxm\r\n"},
        {"one layer of the table", "layer = table=schacht, datafile=b.vxm\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir folder;
        const QString fileA = folder.write(QStringLiteral("a.vxm"), a);
        const QString fileB = folder.write(QStringLiteral("b.vxm"), b);
        const QString leg = folder.write(QStringLiteral("net.leg"), first + c.second);
        const QString upd = folder.write(QStringLiteral("net_updatedatastructure.upd"), kAddZustand);
        g_shown.clear();
        {
            testfaults::ReadFault fault(QStringLiteral("net.leg"), qint64(first.size()) + 5, 1);
            geoLegendLoadLegFile(geoSet, leg, true, true, true);
        }
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        EXPECT_EQ(geoSet.aLayers[0].elementCount, 2);
        EXPECT_TRUE(geoSet.aLayers[0].isReadOnlyData);
        EXPECT_LT(geoData_getColIndex(geoSet, 0, QStringLiteral("zustand")), 0);
        EXPECT_EQ(readFileBytes(fileA), a);
        EXPECT_EQ(readFileBytes(fileB), b);
        EXPECT_EQ(readFileBytes(upd), kAddZustand);
        const QString unread = QStringLiteral("Zeile 2 der Legende '%1' kann nicht gelesen werden").arg(leg);
        EXPECT_EQ(g_shown, (QStringList{formatFiles_readErrorMessage(leg, eio()),
                                        QStringLiteral("Datenstruktur aus '%1' nicht übernommen für: haltung (%2); die "
                                                       "Datei bleibt erhalten.")
                                            .arg(upd, unread)}));

        // Read whole, the same legend gives every layer of the table its column, and the update file goes.
        g_shown.clear();
        datasourceVxm_freeLineCache();
        geoLegendLoadLegFile(geoSet, leg, true, true, true);
        EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
        EXPECT_FALSE(QFile::exists(upd));
        EXPECT_TRUE(readFileBytes(fileA).contains("COLUMN = zustand, \"char(10)\";\r\n"));
        EXPECT_EQ(readFileBytes(fileB).contains("COLUMN = zustand"), c.second.contains("haltung"));
        datasourceVxm_freeLineCache();
    }
}

// ---- a set saved over its own file --------------------------------------------------------------------

// A file holds the table haltung twice, schacht between the two blocks. Loaded through a legend (each
// layer alone, its table's first block), the set holds neither H100 nor H101 of the later block: saved
// over its own file as a whole, which would drop that block, it leaves the file byte for byte and the
// user is told why, chosen in the save dialog or not, as when the file was loaded whole. A save of the
// layer alone, in place of the block it read, keeps the later block.
TEST_F(LoadedFileSaves, ASetThatHoldsOneBlockOfATableIsNotSavedOverTheFileAsAWhole)
{
    const QByteArray bytes = haltungen({"H1", "H2"}) + kSchacht + haltungen({"H100", "H101"});
    const QString net = dir.write(QStringLiteral("map/net.vxm"), bytes);
    const QString leg = dir.write(QStringLiteral("map/net.leg"), "layer = table=haltung, datafile=net.vxm\r\n"
                                                                 "layer = table=schacht, datafile=net.vxm\r\n");
    const QString refused =
        formatFiles_refusedWriteText(net, QStringLiteral("die Tabelle 'haltung' steht mehrfach in der Datei"));
    for (const FormatFileTarget target : {FormatFileTarget::chosenInDialog, FormatFileTarget::ofLoad}) {
        SCOPED_TRACE(int(target));
        datasourceVxm_freeLineCache();
        geoLegendLoadLegFile(geoSet, leg, true, true, true);
        ASSERT_EQ(geoSet.aLayers.size(), 2u);
        EXPECT_EQ(geoSet.aLayers[0].elementCount, 2);
        g_shown.clear();
        datasourceVxm_saveGeoSet(geoSet, net, false, NAN, NAN, NAN, NAN, target);
        EXPECT_EQ(readFileBytes(net), bytes);
        EXPECT_EQ(g_shown, QStringList{refused});
    }

    // Loaded whole: a layer per block, and the same refusal.
    TGeoSet whole;
    geoData_initGeoSet(whole);
    datasourceVxm_freeLineCache();
    datasourceVxm_loadLayer(whole, -1, net);
    ASSERT_EQ(whole.aLayers.size(), 3u);
    g_shown.clear();
    datasourceVxm_saveGeoSet(whole, net, false, NAN, NAN, NAN, NAN, FormatFileTarget::chosenInDialog);
    EXPECT_EQ(readFileBytes(net), bytes);
    EXPECT_EQ(g_shown, QStringList{refused});

    // The legend's layer saved alone replaces the block it read; the later block stays byte for byte.
    g_shown.clear();
    ASSERT_TRUE(datasourceVxm_saveLayer(geoSet, 0, QString(), false)) << u8(g_shown.join(u'\n'));
    EXPECT_EQ(withoutSaveStamp(readFileBytes(net)), bytes);
}

// ---- the update file ------------------------------------------------------------------------------------

// An update file is read for its tables' definitions and never written back: a table given in two blocks
// (columns added in two steps) gives its layer the columns of both, and a comment line before the first
// table is passed over; the data file gets every column, its rows as they were, and the update file
// goes. A line before the first table that belongs in a table (the lines of a table whose TABLE line is
// misspelt) keeps the update from being applied.
TEST_F(LoadedFileSaves, AnUpdateFileAppliesEveryColumnItDefines)
{
    const QByteArray data = haltungen({"H1", "H2"});
    const QByteArray twoSteps = kAddZustand + "\r\nTABLE = haltung;\r\nCOLUMN = baujahr, \"integer\";\r\n";
    const QByteArray updated = "TABLE = haltung;\r\nTYPE = LINE;\r\nCOLUMN = bez, \"\";\r\n"
                               "COLUMN = zustand, \"char(10)\";\r\nCOLUMN = baujahr, \"integer\";\r\n"
                               "DATA = \"H1\", \"\", \"\";\r\nPOINT = 0, 0;\r\nPOINT = 1, 0;\r\n"
                               "DATA = \"H2\", \"\", \"\";\r\nPOINT = 2, 0;\r\nPOINT = 3, 0;\r\n";
    const struct {
        const char* name;
        QByteArray update;
        QString reason; // %1: none, the update applies
    } cases[] = {
        {"a table in two blocks", twoSteps, QString()},
        {"a comment before the first table", "// Zustandserfassung 2024\r\n" + twoSteps, QString()},
        {"a table whose TABLE line is misspelt", "TABEL = haltung;\r\nCOLUMN = zustand, \"char(10)\";\r\n" + twoSteps,
         QStringLiteral("Zeile 2 vor der ersten Tabelle kann nicht gelesen werden")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir folder;
        const QString file = folder.write(QStringLiteral("a.vxm"), data);
        const QString leg = folder.write(QStringLiteral("net.leg"), "layer = table=haltung, datafile=a.vxm\r\n");
        const QString upd = folder.write(QStringLiteral("net_updatedatastructure.upd"), c.update);
        g_shown.clear();
        datasourceVxm_freeLineCache();
        geoLegendLoadLegFile(geoSet, leg, true, true, true);
        ASSERT_EQ(geoSet.aLayers.size(), 1u);
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
            EXPECT_EQ(withoutSaveStamp(readFileBytes(file)).toStdString(), updated.toStdString());
            EXPECT_FALSE(QFile::exists(upd));
            EXPECT_GE(geoData_getColIndex(geoSet, 0, QStringLiteral("zustand")), 0);
            EXPECT_GE(geoData_getColIndex(geoSet, 0, QStringLiteral("baujahr")), 0);
        } else {
            EXPECT_EQ(g_shown, QStringList{notApplied(upd, c.reason)});
            EXPECT_EQ(readFileBytes(file), data);
            EXPECT_EQ(readFileBytes(upd), c.update);
        }
    }
}

// Another program writes new changes into the update file while the update saves the data file: the
// update file is not deleted (it no longer holds the bytes that were applied), and the user is told.
TEST_F(LoadedFileSaves, AnUpdateFileChangedWhileItIsAppliedStays)
{
    const QString file = dir.write(QStringLiteral("map/a.vxm"), haltungen({"H1"}));
    const QString leg = dir.write(QStringLiteral("map/net.leg"), "layer = table=haltung, datafile=a.vxm\r\n");
    const QString upd = dir.write(QStringLiteral("map/net_updatedatastructure.upd"), kAddZustand);
    const QByteArray theirs = kAddZustand + "COLUMN = baujahr, \"integer\";\r\n";
    int writes = 0;
    formatFiles_setBeforeCommitHook([&](const QString& target) {
        if (QFileInfo(target).fileName() == QStringLiteral("a.vxm") && writes++ == 0)
            dir.write(QStringLiteral("map/net_updatedatastructure.upd"), theirs);
        return true;
    });
    geoLegendLoadLegFile(geoSet, leg, true, true, true);
    formatFiles_setBeforeCommitHook({});
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(readFileBytes(file).contains("COLUMN = zustand, \"char(10)\";\r\n"));
    EXPECT_EQ(readFileBytes(upd), theirs);
    EXPECT_EQ(g_shown, QStringList{QStringLiteral("Datei '%1' wird nicht gelöscht: sie wurde seit dem Laden von "
                                                  "einem anderen Programm geändert.")
                                       .arg(upd)});

    // The next load applies what is new, and deletes the file.
    g_shown.clear();
    datasourceVxm_freeLineCache();
    geoLegendLoadLegFile(geoSet, leg, true, true, true);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
    EXPECT_FALSE(QFile::exists(upd));
    EXPECT_TRUE(readFileBytes(file).contains("COLUMN = baujahr, \"integer\";\r\n"));
}
