#include "fuzz/support/fuzzsupport.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "foundation/filefunc.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/datasourceinterlis2.h"
#include "interlis/init.h"
#include "interlis/interlisdefreader.h"
#include "platform/system.h"

namespace fuzzsupport {

namespace {

QString& folderSlot()
{
    static QString folder;
    return folder;
}

QString& configSlot()
{
    static QString config;
    return config;
}

void cleanUp()
{
    // The private input folder lies inside the per-run temporary folder, so removing that removes both.
    fileFunc_removeTempFolder();
    QDir(configSlot()).removeRecursively();
}

} // namespace

void initialize()
{
    static bool done = false;
    if (done) return;
    done = true;

    // An empty configuration folder of our own: stored settings (debug switches, trace files) of the
    // user running the fuzzer must not change what the readers do.
    const QString base = platform_tempBase() + QStringLiteral("inspex-fuzz-config-XXXXXX");
    QByteArray pattern = QFile::encodeName(base);
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "fuzz: cannot create a private configuration folder\n");
        std::abort();
    }
    configSlot() = QFile::decodeName(pattern);
    qputenv("XDG_CONFIG_HOME", pattern);

    // The modules run until the process ends; a target that needs more starts them in its setUp with
    // an object of its own.
    static const EngineStartup engine(interlis_module);

    const QString temp = fileFunc_getTempFolder();
    QString& folder = folderSlot();
    folder = temp + QStringLiteral("/input");
    if (temp.isEmpty() || platform_makePrivateFolder(folder) != 0) {
        std::fprintf(stderr, "fuzz: cannot create the private input folder\n");
        std::abort();
    }
    // The model and import configuration searches look into the program folder; ours is the input
    // folder, so that nothing of the machine is read.
    datasourceInterlis2_setProgramFolder(folder);
    iliDef_setProgramFolder(folder);
    std::atexit(cleanUp);
}

const QString& folder() { return folderSlot(); }

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = folderSlot() + u'/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

void splitAtMarker(const QByteArray& input, const char* name, QByteArray& head, QByteArray& tail)
{
    const QByteArray marker = QByteArray("\n==") + name + "==";
    const qsizetype at = input.indexOf(marker);
    if (at < 0) {
        head = input;
        tail.clear();
        return;
    }
    head = input.left(at);
    if (head.endsWith('\r')) head.chop(1);
    qsizetype from = at + marker.size();
    if (from < input.size() && input[from] == '\r') ++from;
    if (from < input.size() && input[from] == '\n') ++from;
    tail = input.mid(from);
}

void checkGeoSet(const TGeoSet& geoSet, const char* context)
{
    for (int l = 0; l < int(geoSet.aLayers.size()); ++l) {
        const TLayer& layer = geoSet.aLayers[size_t(l)];
        FUZZ_CHECK(layer.elementCount >= 0 && size_t(layer.elementCount) <= layer.aElements.size(),
                   QStringLiteral("%1: layer %2 '%3' counts %4 elements in an array of %5")
                       .arg(QString::fromUtf8(context))
                       .arg(l)
                       .arg(layer.tableName)
                       .arg(layer.elementCount)
                       .arg(layer.aElements.size()));
        TStringList report;
        geoData_checkLayer(geoSet, l, report);
        FUZZ_CHECK(report.count() == 1, QString::fromUtf8(context) + QStringLiteral(": ") + report.text());
        // The append position lies within the point array.
        FUZZ_CHECK(layer.pointCount >= 0 && size_t(layer.pointCount) <= layer.aPoints.size(),
                   QStringLiteral("%1: layer %2 '%3' has the point count %4 for an array of %5")
                       .arg(QString::fromUtf8(context))
                       .arg(l)
                       .arg(layer.tableName)
                       .arg(layer.pointCount)
                       .arg(layer.aPoints.size()));
    }
}

void checkLoadedGeoSet(const TGeoSet& geoSet, const char* context)
{
    checkGeoSet(geoSet, context);
    for (int l = 0; l < int(geoSet.aLayers.size()); ++l) {
        const TLayer& layer = geoSet.aLayers[size_t(l)];
        for (size_t p = size_t(std::max(layer.pointCount, 0)); p < layer.aPoints.size(); ++p)
            FUZZ_CHECK(layer.aPoints[p].elemIndex < 0,
                       QStringLiteral("%1: layer %2 '%3' stores a point of element %4 at %5, behind its point count %6")
                           .arg(QString::fromUtf8(context))
                           .arg(l)
                           .arg(layer.tableName)
                           .arg(layer.aPoints[p].elemIndex)
                           .arg(p)
                           .arg(layer.pointCount));
    }
}

void fail(const char* file, int line, const char* condition, const QString& detail)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n%s\n", file, line, condition, detail.toUtf8().constData());
    std::fflush(stderr);
    // abort() runs no exit handlers: leave no folders behind.
    cleanUp();
    std::abort();
}

} // namespace fuzzsupport
