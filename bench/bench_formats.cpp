// libs: formats GDAL::GDAL
// Loading vector files into layers: load time and peak memory of each reader on generated files,
// every load in a child process of its own (bench/benchchild.h) so that each peak is its own.
//   VXM text of N line elements of 10 points and 3 columns (N = 100000, about 40 MB): load, and save
//   of the loaded layer; the same layer as a binary layer file (.bdf): load and save;
//   XYZ height points, M lines "x y z" (M = 10000000);
//   GeoJSON, a FeatureCollection of line features of 10 positions and 3 properties (about 100 MB),
//   beside GDAL's GeoJSON driver reading every feature of the same file: the ratio GDAL / ours and
//   the peak memory against the file size are printed at the end.
// INSPEX_BENCH_QUICK: N = 2000, M = 100000, GeoJSON about 2 MB.
// Counters: "peak_mb" (the child's peak resident size less that of a child that does nothing, so
// what the load itself took), "file_mb", "peak_vs_file".

#include "bench/benchchild.h"
#include "bench/benchgdal.h"
#include "bench/benchutil.h"
#include "formats/datasourcebinary.h"
#include "formats/datasourcegeojson.h"
#include "formats/datasourcevxm.h"
#include "formats/datasourcexyz.h"
#include "geodata/geodata.h"
#include "geodata/init.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

QString g_dir;
QString g_vxm, g_bdf, g_xyz, g_geojson;
qint64 g_vxmElements = 0, g_xyzLines = 0, g_geojsonFeatures = 0;
std::map<std::string, double> g_peakMb;

double fileMb(const QString& path) { return double(QFileInfo(path).size()) / (1024.0 * 1024.0); }

// Writes the bytes that chunk(i) gives for i = 0 .. count-1 to path, buffered.
void writeFile(const QString& path, const QByteArray& head, qint64 count, const std::function<QByteArray(qint64)>& chunk,
               const QByteArray& tail)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    QByteArray buffer = head;
    for (qint64 i = 0; i < count; ++i) {
        buffer += chunk(i);
        if (buffer.size() > (1 << 20)) {
            f.write(buffer);
            buffer.truncate(0);
        }
    }
    buffer += tail;
    f.write(buffer);
}

// The points of element i: a line of 10 vertices in a 1 km grid cell.
template <typename F>
void forPoints(qint64 i, F&& point)
{
    const double x0 = 2600000.0 + double(i % 1000) * 1000.0, y0 = 1200000.0 + double(i / 1000) * 1000.0;
    for (int p = 0; p < 10; ++p)
        point(x0 + p * 17.25, y0 + (p % 3) * 11.5);
}

void generateVxm(qint64 n)
{
    g_vxmElements = n;
    writeFile(g_vxm, "TABLE = leitung;\r\nTYPE = LINE;\r\nCOLUMNS = id, name, material;\r\n", n,
              [](qint64 i) {
                  QByteArray s = "DATA = \"" + QByteArray::number(i) + "\", \"Leitung " + QByteArray::number(i) +
                                 "\", \"PVC\";\r\n";
                  forPoints(i, [&](double x, double y) {
                      s += "POINT = " + QByteArray::number(x, 'f', 3) + ", " + QByteArray::number(y, 'f', 3) + ";\r\n";
                  });
                  return s;
              },
              "\r\n");
}

void generateXyz(qint64 m)
{
    g_xyzLines = m;
    writeFile(g_xyz, {}, m,
              [](qint64 i) {
                  return QByteArray::number(2600000.0 + double(i % 5000) * 2.0, 'f', 2) + ' ' +
                         QByteArray::number(1200000.0 + double(i / 5000) * 2.0, 'f', 2) + ' ' +
                         QByteArray::number(400.0 + double(i % 97) * 0.25, 'f', 2) + '\n';
              },
              {});
}

void generateGeojson(qint64 features)
{
    g_geojsonFeatures = features;
    writeFile(g_geojson, "{\"type\": \"FeatureCollection\", \"features\": [\n", features,
              [](qint64 i) {
                  QByteArray s = i ? ",\n" : "";
                  s += "{\"type\": \"Feature\", \"properties\": {\"id\": " + QByteArray::number(i) +
                       ", \"name\": \"Leitung " + QByteArray::number(i) +
                       "\", \"material\": \"PVC\"}, \"geometry\": {\"type\": \"LineString\", \"coordinates\": [";
                  bool first = true;
                  forPoints(i, [&](double x, double y) {
                      s += (first ? "[" : ", [") + QByteArray::number(x, 'f', 3) + ", " + QByteArray::number(y, 'f', 3) + "]";
                      first = false;
                  });
                  return s + "]}}";
              },
              "\n]}\n");
}

// Runs load(geoSet) in a child per iteration; the child checks that expected elements arrived.
void runInChild(benchmark::State& state, const char* key, const QString& file, qint64 expected,
                const std::function<double(TGeoSet&)>& work)
{
    const double peak = bench_runInChildren(
        state,
        [&] {
            TGeoSet geoSet;
            const double ms = work(geoSet);
            qint64 elements = 0;
            for (const TLayer& layer : geoSet.aLayers)
                elements += layer.elementCount;
            return elements == expected ? ms : -1.0;
        },
        fileMb(file), "the load failed or gave another element count");
    if (peak >= 0) g_peakMb[key] = peak;
}

void BM_VxmLoad(benchmark::State& state)
{
    runInChild(state, "BM_VxmLoad", g_vxm, g_vxmElements, [](TGeoSet& geoSet) {
        QElapsedTimer t;
        t.start();
        datasourceVxm_loadLayer(geoSet, -1, g_vxm);
        return bench_elapsedMs(t);
    });
}
BENCHMARK(BM_VxmLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VxmSave(benchmark::State& state)
{
    runInChild(state, "BM_VxmSave", g_vxm, g_vxmElements, [](TGeoSet& geoSet) {
        datasourceVxm_loadLayer(geoSet, -1, g_vxm);
        // A new file each time: a save never writes over a file no load of it read.
        QFile::remove(g_dir + QStringLiteral("/saved.vxm"));
        QElapsedTimer t;
        t.start();
        datasourceVxm_saveGeoSet(geoSet, g_dir + QStringLiteral("/saved.vxm"), false, NAN, NAN, NAN, NAN);
        const double ms = bench_elapsedMs(t);
        return QFileInfo(g_dir + QStringLiteral("/saved.vxm")).size() > 0 ? ms : -1.0;
    });
}
BENCHMARK(BM_VxmSave)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BdfLoad(benchmark::State& state)
{
    runInChild(state, "BM_BdfLoad", g_bdf, g_vxmElements, [](TGeoSet& geoSet) {
        QElapsedTimer t;
        t.start();
        datasourceBinary_loadLayer(geoSet, -1, g_bdf);
        return bench_elapsedMs(t);
    });
}
BENCHMARK(BM_BdfLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BdfSave(benchmark::State& state)
{
    runInChild(state, "BM_BdfSave", g_bdf, g_vxmElements, [](TGeoSet& geoSet) {
        datasourceBinary_loadLayer(geoSet, -1, g_bdf);
        QFile::remove(g_dir + QStringLiteral("/saved.bdf"));
        QElapsedTimer t;
        t.start();
        const bool saved = datasourceBinary_saveLayer(geoSet, 0, g_dir + QStringLiteral("/saved.bdf"));
        const double ms = bench_elapsedMs(t);
        return saved ? ms : -1.0;
    });
}
BENCHMARK(BM_BdfSave)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_XyzLoad(benchmark::State& state)
{
    runInChild(state, "BM_XyzLoad", g_xyz, g_xyzLines, [](TGeoSet& geoSet) {
        QElapsedTimer t;
        t.start();
        datasourceXyz_loadLayer(geoSet, -1, g_xyz);
        return bench_elapsedMs(t);
    });
}
BENCHMARK(BM_XyzLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GeojsonLoad(benchmark::State& state)
{
    runInChild(state, "BM_GeojsonLoad", g_geojson, g_geojsonFeatures, [](TGeoSet& geoSet) {
        QElapsedTimer t;
        t.start();
        datasourceGeojson_loadLayer(geoSet, -1, g_geojson);
        return bench_elapsedMs(t);
    });
}
BENCHMARK(BM_GeojsonLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

// GDAL's GeoJSON driver on the same file: open and read every feature with its geometry.
void BM_GeojsonGdal(benchmark::State& state)
{
    const double peak = bench_runInChildren(
        state,
        [] {
            QElapsedTimer t;
            t.start();
            const qint64 n = bench_gdalReadEveryFeature(g_geojson, "GeoJSON", true);
            return n == g_geojsonFeatures ? bench_elapsedMs(t) : -1.0;
        },
        fileMb(g_geojson), "GDAL could not read every feature", false);
    if (peak >= 0) g_peakMb["BM_GeojsonGdal"] = peak;
}
BENCHMARK(BM_GeojsonGdal)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const EngineStartup engine(geodata_module);
    QTemporaryDir dir;
    g_dir = dir.path();
    g_vxm = g_dir + QStringLiteral("/net.vxm");
    g_xyz = g_dir + QStringLiteral("/dtm.xyz");
    g_geojson = g_dir + QStringLiteral("/net.geojson");
    const bool quick = bench_quick();
    generateVxm(quick ? 2000 : 100000);
    // The same layer as a binary file, made in a child so that the benchmark process stays small.
    g_bdf = g_dir + QStringLiteral("/net.bdf");
    const bool bdfMade = bench_inChild([] {
                             TGeoSet geoSet;
                             datasourceVxm_loadLayer(geoSet, -1, g_vxm);
                             return datasourceBinary_saveLayer(geoSet, 0, g_bdf) ? 0.0 : -1.0;
                         }).ok;
    if (!bdfMade) {
        std::fprintf(stderr, "the binary layer file was not written\n");
        return 1;
    }
    generateXyz(quick ? 100000 : 10000000);
    generateGeojson(quick ? 5000 : 250000);
    std::printf("VXM %.1f MB, .bdf %.1f MB, XYZ %.1f MB, GeoJSON %.1f MB\n", fileMb(g_vxm), fileMb(g_bdf), fileMb(g_xyz), fileMb(g_geojson));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double vxm = reporter.median("BM_VxmLoad"), bdf = reporter.median("BM_BdfLoad");
    if (vxm > 0 && bdf > 0) std::printf("load VXM / .bdf: %.2f\n", vxm / bdf);
    const double ours = reporter.median("BM_GeojsonLoad"), gdal = reporter.median("BM_GeojsonGdal");
    if (ours > 0 && gdal > 0) std::printf("GeoJSON, GDAL / ours: %.2f\n", gdal / ours);
    const double geojsonMb = fileMb(g_geojson);
    for (const auto& [name, peak] : g_peakMb)
        if (name.rfind("BM_Geojson", 0) == 0 && geojsonMb > 0)
            std::printf("%s peak memory / file size: %.2f\n", name.c_str(), peak / geojsonMb);
    benchmark::Shutdown();
    return 0;
}
