// The user's entries that change a file on a fresh whole read (the title variables of a plan, the
// extent files of a raster image and of a picture, the settings store, the local file cache's index),
// each under the faults of a share and of a colleague at the moment of its write: the open failing
// once, a read error past a byte, another program writing the file between the fresh read and the
// replacement, once or at every try. The property: the file holds the change made on the bytes as they
// are at the write (every line another program wrote stays), or it stays byte for byte and the user
// (or the caller) is told.

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "mapview/picture.h"
#include "mapview/rasterimages.h"
#include "platform/registry.h"
#include "platform/safefile.h"
#include "platform/wholefile.h"
#include "printout/plantitle.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

QStringList g_userMessages;
void recordUserMessage(const QString& text) { g_userMessages << text; }

// Many lines of other keys, at least size bytes.
QByteArray notes(const QByteArray& head, qsizetype size)
{
    QByteArray bytes = head;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += "note" + QByteArray::number(i) + "=kept\r\n";
    return bytes;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString writeImage(const QString& path)
{
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(QColor(30, 90, 200));
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

// One user entry: prepare() makes the file and does what comes before the entry (a load, an open);
// act() makes the entry's write and gives what the user or the caller was told (empty: nothing);
// changed(bytes) says whether the bytes hold the entry's change.
struct Entry {
    const char* name;
    std::function<QString(const QString& dir)> prepare; // gives the file the entry writes
    std::function<QString()> act;
    std::function<bool(const QByteArray& bytes)> changed;
};

class FreshWrite : public testing::Test {
protected:
    void SetUp() override
    {
        g_userMessages.clear();
        debugMessage_setUserMessageCallback(recordUserMessage);
        geoRaster_initialize();
        geoPicture_initialize();
    }
    void TearDown() override
    {
        platform_setReplaceStepHook({});
        debugMessage_setUserMessageCallback(nullptr);
        fileCacheLocal_setCacheFolder(QString());
        geoRaster_freeRasters();
        geoRaster_initialize();
        geoPicture_initialize();
    }
};

} // namespace

TEST_F(FreshWrite, EveryEntryChangesTheFileAsItIsAtTheWriteOrKeepsItAndTells)
{
    TGeoSet mapSet;
    TitleVariableGrid grid;
    TGeoSet view;
    view.drawScreenXH = 200;
    view.drawScreenYH = 150;
    view.scalePixelToMeter = 1;
    view.doDrawPics = true;
    std::unique_ptr<ScopedEnv> config;
    std::unique_ptr<RegistryStore> store;
    ScriptedDialogService dialogs;
    ScopedDialogService dialogScope(&dialogs);
    QString pictureFile, cacheSource;
    int pictureIndex = -1;
    std::unique_ptr<TraceRecorder> trace;

    const Entry entries[] = {
        {"title variables",
         [&](const QString& dir) {
             mapSet.activeLoadedLegFilename = dir + QStringLiteral("/net.leg");
             writeBytes(mapSet.activeLoadedLegFilename, {});
             grid.rows = {{QStringLiteral("projekt"), QStringLiteral("neu")}};
             const QString ptv = dir + QStringLiteral("/net.ptv");
             writeBytes(ptv, notes("projekt=alt\r\n", 6000));
             return ptv;
         },
         [&] { return planTitle_saveTitleVariables(mapSet, grid, true) ? QString() : g_userMessages.join(u'\n'); },
         [](const QByteArray& bytes) { return bytes.startsWith("projekt=neu\r\n"); }},
        {"raster extent file",
         [&](const QString& dir) {
             const QString grf = dir + QStringLiteral("/ortho.grf");
             writeBytes(grf, notes("xl=1\r\nyl=2\r\nxh=3\r\nyh=4\r\n", 6000));
             geoRaster_freeRasters();
             geoRaster_initialize();
             EXPECT_EQ(geoRaster_addRasterFile(view, writeImage(dir + QStringLiteral("/ortho.png"))), 0);
             dialogs.requests.clear();
             return grf;
         },
         [&] {
             geoRaster_writeGrf(0, 10, 20, 30, 40, 0);
             return dialogs.requests.empty() ? QString() : dialogs.requests.back().text;
         },
         [](const QByteArray& bytes) {
             // The numbers as the program writes them: with the separator of the user's locale.
             const QString extent = withDecimalSeparator(
                 QStringLiteral("xl=10.000\r\nyl=20.000\r\nxh=30.000\r\nyh=40.000\r\n"));
             return bytes.startsWith(extent.toLatin1());
         }},
        {"picture extent file",
         [&](const QString& dir) {
             pictureFile = writeImage(dir + QStringLiteral("/bild.png"));
             const QString grf = dir + QStringLiteral("/bild.grf");
             writeBytes(grf, notes("pw=1\r\nph=1\r\n", 6000));
             geoPicture_initialize();
             // The lookup reads the extent file; the decoding writes the picture's size into it.
             QString found;
             int w = 0, h = 0;
             pictureIndex = geoPicture_getPictureIndex(view, pictureFile, found, w, h, QString());
             return grf;
         },
         [&] {
             geoPicture_getPng(pictureIndex);
             for (const auto& m : trace->messages)
                 if (m.text.startsWith(QStringLiteral("  sidecar not written: ")))
                     return m.text;
             return QString();
         },
         [](const QByteArray& bytes) { return bytes.startsWith("pw=8\r\nph=6\r\n"); }},
        {"settings store",
         [&](const QString& dir) {
             config.reset();
             config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir);
             const QString ini = RegistryStore::fileNameOf(RegistryRoot::CurrentUser);
             EXPECT_TRUE(QDir().mkpath(dir + QStringLiteral("/kaveno")));
             writeBytes(ini, notes("[Software\\Sylvar]\n\"wert\"=\"alt\"\n", 6000).replace("\r\n", "\n"));
             store = std::make_unique<RegistryStore>(RegistryRoot::CurrentUser);
             EXPECT_TRUE(store->openKey(QStringLiteral("Software\\Sylvar"), false));
             return ini;
         },
         [&] { return store->writeString(QStringLiteral("wert"), QStringLiteral("neu")) ? QString() : store->errorText(); },
         [](const QByteArray& bytes) { return bytes.startsWith("[Software\\Sylvar]\n\"wert\"=\"neu\"\n"); }},
        {"local file cache's index",
         [&](const QString& dir) {
             const QString root = dir + QStringLiteral("/cache");
             EXPECT_TRUE(QDir().mkpath(root + QStringLiteral("/cache000001")));
             EXPECT_TRUE(QDir().mkpath(dir + QStringLiteral("/netz/alt")));
             EXPECT_TRUE(QDir().mkpath(dir + QStringLiteral("/netz/neu")));
             writeBytes(dir + QStringLiteral("/netz/alt/a.vxm"), "TABLE = a;\r\n");
             cacheSource = dir + QStringLiteral("/netz/neu/b.vxm");
             writeBytes(cacheSource, "TABLE = b;\r\n");
             const QString index = root + QStringLiteral("/localcashpathstoredef.stc");
             QByteArray bytes = (dir + QStringLiteral("/netz/alt/=") + root + QStringLiteral("/cache000001\r\n")).toUtf8();
             writeBytes(index, notes(bytes, 6000).replace("note", "~note"));
             fileCacheLocal_setCacheFolder(root);
             // The index is loaded by the cache's first use in the run.
             EXPECT_NE(fileCacheLocal_getCachedFile(dir + QStringLiteral("/netz/alt/a.vxm")),
                       dir + QStringLiteral("/netz/alt/a.vxm"));
             return index;
         },
         [&] {
             if (fileCacheLocal_getCachedFile(cacheSource) != cacheSource)
                 return QString();
             for (const auto& m : trace->messages)
                 if (m.level <= 1 && m.text.contains(QStringLiteral("Error")))
                     return m.text;
             return QStringLiteral("<not cached, nothing said>");
         },
         [&](const QByteArray& bytes) { return bytes.contains(QFileInfo(cacheSource).absolutePath().toUtf8() + "/="); }},
    };

    enum class Fault { none, openFailsOnce, readErrorOnce, writtenOnceMeanwhile, writtenAtEveryTry };
    const struct {
        const char* name;
        Fault fault;
    } faults[] = {
        {"no fault", Fault::none},
        {"the open fails once", Fault::openFailsOnce},
        {"a read error past byte 4096, once", Fault::readErrorOnce},
        {"another program writes it once meanwhile", Fault::writtenOnceMeanwhile},
        {"another program writes it at every try", Fault::writtenAtEveryTry},
    };
    for (const Entry& entry : entries) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(entry.name) + ", " + f.name);
            TestDir dir;
            const QString file = entry.prepare(dir.path());
            QByteArray before = readFileBytes(file);
            g_userMessages.clear();
            trace.reset();
            trace = std::make_unique<TraceRecorder>();
            int otherWrites = 0;
            const QByteArray otherLine = "~kollege=1\r\n";
            if (f.fault == Fault::writtenOnceMeanwhile || f.fault == Fault::writtenAtEveryTry)
                platform_setReplaceStepHook([&](const char* step, const QString& name) {
                    if (std::strcmp(step, "rename") != 0 || QFileInfo(name).fileName() != QFileInfo(file).fileName()
                        || (f.fault == Fault::writtenOnceMeanwhile && otherWrites > 0))
                        return 0;
                    ++otherWrites;
                    before += otherLine;
                    writeBytes(file, before);
                    return 0;
                });
            std::unique_ptr<testfaults::ReadFault> readFault;
            if (f.fault == Fault::openFailsOnce || f.fault == Fault::readErrorOnce)
                readFault = std::make_unique<testfaults::ReadFault>(
                    QFileInfo(file).fileName(), f.fault == Fault::openFailsOnce ? platform_readFaultAtOpen : 4096, 1);
            const QString told = entry.act();
            readFault.reset();
            platform_setReplaceStepHook({});
            const QByteArray after = readFileBytes(file);
            switch (f.fault) {
            case Fault::none:
            case Fault::writtenOnceMeanwhile:
                EXPECT_TRUE(told.isEmpty()) << told.toStdString();
                EXPECT_TRUE(entry.changed(after)) << after.left(200).constData();
                // Every line the file held at the write stays.
                if (f.fault == Fault::writtenOnceMeanwhile) {
                    EXPECT_EQ(otherWrites, 1);
                    EXPECT_TRUE(after.contains(otherLine.trimmed())) << after.right(200).constData();
                }
                EXPECT_TRUE(after.contains("note0=kept")) << after.left(200).constData();
                break;
            case Fault::openFailsOnce:
            case Fault::readErrorOnce:
                EXPECT_EQ(after, before);
                EXPECT_FALSE(told.isEmpty());
                break;
            case Fault::writtenAtEveryTry:
                EXPECT_EQ(otherWrites, 3);
                EXPECT_EQ(after, before);
                EXPECT_FALSE(told.isEmpty());
                break;
            }
        }
    }
    trace.reset();
    store.reset();
    config.reset();
}
