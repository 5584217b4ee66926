// libs: formats GDAL::GDAL
// Loading a NAS (ALKIS) file: load time and peak memory of the ALKIS reader on a generated file of
// about 200 MB with 30 feature types (polygons with an inner ring now and then, lines with arcs,
// points; four attributes each, two of them nested), every load in a child process of its own
// (bench/benchchild.h). Beside it GDAL's NAS driver (the GML driver when NAS does not take the file)
// reading every feature of the same file with its geometry; the ratio GDAL / ours and the peak memory
// against the file size are printed at the end.
// INSPEX_BENCH_QUICK: a file of about 2 MB.
// Counters: "peak_mb" (the child's peak resident size less that of a child that does nothing),
// "file_mb", "peak_vs_file", "features".

#include "bench/benchchild.h"
#include "bench/benchgdal.h"
#include "bench/benchutil.h"
#include "formats/datasourcealkis.h"
#include "geodata/geodata.h"
#include "geodata/init.h"
#include "xml/init.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kTypes = 30;

QString g_nas;
qint64 g_features = 0;
std::map<std::string, double> g_peakMb;
QString g_gdalDriver;

double fileMb(const QString& path) { return double(QFileInfo(path).size()) / (1024.0 * 1024.0); }

QByteArray num(double v) { return QByteArray::number(v, 'f', 3); }

QByteArray ring(double x0, double y0, double size, int vertices)
{
    QByteArray s = "<gml:Ring><gml:curveMember><gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>";
    for (int v = 0; v < vertices; ++v) {
        const double a = 6.283185307179586 * v / vertices;
        s += num(x0 + size * std::cos(a)) + ' ' + num(y0 + size * std::sin(a)) + ' ';
    }
    s += num(x0 + size) + ' ' + num(y0);
    return s + "</gml:posList></gml:LineStringSegment></gml:segments></gml:Curve></gml:curveMember></gml:Ring>";
}

// Feature i: its type is i modulo 30; every third type polygons, lines or points.
QByteArray feature(qint64 i)
{
    const int type = int(i % kTypes);
    const QByteArray name = "AX_Objektart" + QByteArray::number(type);
    const double x = 32500000.0 + double(i % 2000) * 50.0;
    const double y = 5800000.0 + double(i / 2000) * 50.0;
    QByteArray s = "<gml:featureMember><" + name + " gml:id=\"DENW" + QByteArray::number(i) + "\">\n";
    s += "<gml:identifier codeSpace=\"http://www.adv-online.de/\">urn:adv:oid:DENW" + QByteArray::number(i) +
         "</gml:identifier>\n";
    s += "<lebenszeitintervall><AA_Lebenszeitintervall><beginnt>2020-01-01T00:00:00Z</beginnt>"
         "</AA_Lebenszeitintervall></lebenszeitintervall>\n";
    s += "<modellart><AA_Modellart><advStandardModell>DLKM</advStandardModell></AA_Modellart></modellart>\n";
    s += "<funktion>" + QByteArray::number(1000 + i % 37) + "</funktion>\n";
    s += "<name>Objekt " + QByteArray::number(i) + "</name>\n";
    switch (type % 3) {
    case 0:
        s += "<position><gml:Surface><gml:patches><gml:PolygonPatch><gml:exterior>" + ring(x, y, 20, 32) +
             "</gml:exterior>";
        if (i % 4 == 0) s += "<gml:interior>" + ring(x, y, 5, 8) + "</gml:interior>";
        s += "</gml:PolygonPatch></gml:patches></gml:Surface></position>\n";
        break;
    case 1: {
        s += "<position><gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>";
        for (int v = 0; v < 16; ++v)
            s += num(x + v * 2.5) + ' ' + num(y + (v % 3) * 1.5) + ' ';
        s += "</gml:posList></gml:LineStringSegment><gml:Arc interpolation=\"circularArc3Points\"><gml:posList>" +
             num(x + 37.5) + ' ' + num(y) + ' ' + num(x + 40) + ' ' + num(y + 2.5) + ' ' + num(x + 42.5) + ' ' + num(y) +
             "</gml:posList></gml:Arc></gml:segments></gml:Curve></position>\n";
        break;
    }
    default:
        s += "<position><gml:Point><gml:pos>" + num(x) + ' ' + num(y) + "</gml:pos></gml:Point></position>\n";
        break;
    }
    return s + "</" + name + "></gml:featureMember>\n";
}

void generateNas(qint64 targetBytes)
{
    QFile f(g_nas);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(g_nas));
        std::exit(1);
    }
    QByteArray buffer =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<AX_Bestandsdatenauszug xmlns=\"http://www.adv-online.de/namespaces/adv/gid/6.0\" "
        "xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:wfs=\"http://www.adv-online.de/namespaces/adv/gid/wfs\" "
        "xsi:schemaLocation=\"http://www.adv-online.de/namespaces/adv/gid/6.0 NAS-Operationen.xsd\">\n"
        "<enthaelt><wfs:FeatureCollection gml:id=\"fc\">\n";
    qint64 written = 0;
    qint64 i = 0;
    while (written + buffer.size() < targetBytes) {
        buffer += feature(i++);
        if (buffer.size() > (1 << 20)) {
            written += f.write(buffer);
            buffer.truncate(0);
        }
    }
    buffer += "</wfs:FeatureCollection></enthaelt>\n</AX_Bestandsdatenauszug>\n";
    f.write(buffer);
    g_features = i;
}

void BM_AlkisLoad(benchmark::State& state)
{
    const double peak = bench_runInChildren(
        state,
        [] {
            TGeoSet geoSet;
            geoData_initGeoSet(geoSet);
            QElapsedTimer t;
            t.start();
            datasourceXmlAlkis_loadLayer(geoSet, -1, g_nas);
            const double ms = bench_elapsedMs(t);
            qint64 elements = 0;
            for (const TLayer& layer : geoSet.aLayers)
                elements += layer.elementCount;
            return elements == g_features && geoSet.aLayers.size() == size_t(kTypes) ? ms : -1.0;
        },
        fileMb(g_nas), "the load failed or gave another element or layer count");
    state.counters["features"] = double(g_features);
    if (peak >= 0) g_peakMb["BM_AlkisLoad"] = peak;
}
BENCHMARK(BM_AlkisLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

// GDAL on the same file: the NAS driver, or the GML driver when NAS does not read every feature.
void BM_AlkisGdal(benchmark::State& state)
{
    if (g_gdalDriver.isEmpty())
        for (const char* driver : {"NAS", "GML"})
            if (bench_inChild([driver] { return bench_gdalReadEveryFeature(g_nas, driver, false) == g_features ? 0.0 : -1.0; }).ok) {
                g_gdalDriver = QString::fromLatin1(driver);
                break;
            }
    if (g_gdalDriver.isEmpty()) {
        state.SkipWithError("neither GDAL's NAS nor its GML driver reads every feature of the file");
        return;
    }
    const QByteArray driver = g_gdalDriver.toLatin1();
    const double peak = bench_runInChildren(
        state,
        [&driver] {
            QElapsedTimer t;
            t.start();
            return bench_gdalReadEveryFeature(g_nas, driver.constData(), false) == g_features ? bench_elapsedMs(t) : -1.0;
        },
        fileMb(g_nas), "GDAL could not read every feature", false);
    state.SetLabel(g_gdalDriver.toStdString());
    if (peak >= 0) g_peakMb["BM_AlkisGdal"] = peak;
}
BENCHMARK(BM_AlkisGdal)->UseManualTime()->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const EngineStartup engine(xml_module, geodata_module);
    QTemporaryDir dir;
    g_nas = dir.path() + QStringLiteral("/bestand.xml");
    generateNas(bench_quick() ? 2 * 1024 * 1024 : 200LL * 1024 * 1024);
    std::printf("NAS %.1f MB, %lld features of %d types\n", fileMb(g_nas), static_cast<long long>(g_features), kTypes);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.median("BM_AlkisLoad"), gdal = reporter.median("BM_AlkisGdal");
    if (ours > 0 && gdal > 0) std::printf("NAS, GDAL (%s) / ours: %.2f\n", qPrintable(g_gdalDriver), gdal / ours);
    const double mb = fileMb(g_nas);
    for (const auto& [name, peak] : g_peakMb)
        if (mb > 0) std::printf("%s peak memory / file size: %.2f\n", name.c_str(), peak / mb);
    benchmark::Shutdown();
    return 0;
}
