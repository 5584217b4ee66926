// libs: formats GDAL::GDAL
// Loading a DXF drawing into a CAD layer: load time and peak memory on a generated drawing of about
// 50 MB, a block of 100 entities (lines, polylines with bulges, circles, texts) inserted 1000 times and
// 250000 entities of its own (LWPOLYLINEs of 10 vertices and LINEs), every load in a child process
// (bench/benchchild.h); beside it GDAL's DXF driver reading every feature of the same file (blocks
// inlined, its default): the ratio GDAL / ours and the peak memory against the file size are printed.
// INSPEX_BENCH_QUICK: 20 inserts and 5000 entities.
// Counters: "peak_mb" (the child's peak resident size less that of a child that does nothing),
// "file_mb", "elements" (ours) or "features" (GDAL).

#include "bench/benchchild.h"
#include "bench/benchgdal.h"
#include "bench/benchutil.h"
#include "formats/datasourcedxf.h"
#include "geodata/geodata.h"
#include "geodata/init.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

QString g_dxf;
qint64 g_expectedElements = 0;
std::map<std::string, double> g_peakMb;

double fileMb(const QString& path) { return double(QFileInfo(path).size()) / (1024.0 * 1024.0); }

QByteArray num(double v) { return QByteArray::number(v, 'f', 3); }

// One pair: code line and value line.
void pair(QByteArray& s, int code, const QByteArray& value)
{
    s += QByteArray::number(code);
    s += "\r\n";
    s += value;
    s += "\r\n";
}

QByteArray handle(qint64& next) { return QByteArray::number(next++, 16).toUpper(); }

// The 100 entities of the block "PART": 60 lines, 20 polylines of 5 vertices with a bulge, 10 circles,
// 10 texts, none touching another so that no points are joined.
QByteArray blockEntities(qint64& h)
{
    QByteArray s;
    for (int i = 0; i < 60; ++i) {
        pair(s, 0, "LINE");
        pair(s, 5, handle(h));
        pair(s, 8, "Block");
        pair(s, 10, num(i * 3.0));
        pair(s, 20, num(0));
        pair(s, 30, "0.0");
        pair(s, 11, num(i * 3.0 + 1));
        pair(s, 21, num(1));
        pair(s, 31, "0.0");
    }
    for (int i = 0; i < 20; ++i) {
        pair(s, 0, "LWPOLYLINE");
        pair(s, 5, handle(h));
        pair(s, 8, "Block");
        pair(s, 90, "5");
        pair(s, 70, "0");
        for (int v = 0; v < 5; ++v) {
            pair(s, 10, num(i * 5.0 + v));
            pair(s, 20, num(10 + (v % 2)));
            if (v == 2) pair(s, 42, "0.5");
        }
    }
    for (int i = 0; i < 10; ++i) {
        pair(s, 0, "CIRCLE");
        pair(s, 5, handle(h));
        pair(s, 8, "Block");
        pair(s, 10, num(i * 10.0));
        pair(s, 20, num(20));
        pair(s, 30, "0.0");
        pair(s, 40, num(2));
    }
    for (int i = 0; i < 10; ++i) {
        pair(s, 0, "TEXT");
        pair(s, 5, handle(h));
        pair(s, 8, "Text");
        pair(s, 10, num(i * 10.0));
        pair(s, 20, num(30));
        pair(s, 30, "0.0");
        pair(s, 40, num(2.5));
        pair(s, 1, "Schacht " + QByteArray::number(i));
    }
    return s;
}

// The header, the tables with the three layers and the block PART with its entities.
QByteArray headerTablesAndBlocks(qint64& h)
{
    QByteArray s;
    pair(s, 0, "SECTION");
    pair(s, 2, "HEADER");
    pair(s, 9, "$ACADVER");
    pair(s, 1, "AC1015");
    pair(s, 0, "ENDSEC");
    pair(s, 0, "SECTION");
    pair(s, 2, "TABLES");
    pair(s, 0, "TABLE");
    pair(s, 2, "LAYER");
    pair(s, 70, "3");
    for (const char* name : {"Block", "Text", "Net"}) {
        pair(s, 0, "LAYER");
        pair(s, 2, name);
        pair(s, 70, "0");
        pair(s, 62, "3");
        pair(s, 6, "CONTINUOUS");
    }
    pair(s, 0, "ENDTAB");
    pair(s, 0, "ENDSEC");
    pair(s, 0, "SECTION");
    pair(s, 2, "BLOCKS");
    pair(s, 0, "BLOCK");
    pair(s, 8, "0");
    pair(s, 2, "PART");
    pair(s, 70, "0");
    pair(s, 10, "0.0");
    pair(s, 20, "0.0");
    pair(s, 30, "0.0");
    pair(s, 3, "PART");
    s += blockEntities(h);
    pair(s, 0, "ENDBLK");
    pair(s, 8, "0");
    pair(s, 0, "ENDSEC");
    return s;
}

void generateDxf(int inserts, qint64 polylines, qint64 lines)
{
    QFile f(g_dxf);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(g_dxf));
        std::exit(1);
    }
    qint64 h = 0x100;
    QByteArray s = headerTablesAndBlocks(h);
    pair(s, 0, "SECTION");
    pair(s, 2, "ENTITIES");
    for (int i = 0; i < inserts; ++i) {
        pair(s, 0, "INSERT");
        pair(s, 5, handle(h));
        pair(s, 8, "0");
        pair(s, 2, "PART");
        pair(s, 10, num(2600000.0 + (i % 40) * 400.0));
        pair(s, 20, num(1200000.0 + (i / 40) * 400.0));
        pair(s, 30, "0.0");
        pair(s, 41, "1.0");
        pair(s, 42, "1.0");
        pair(s, 50, QByteArray::number((i * 7) % 360));
    }
    auto flush = [&] {
        if (s.size() > (1 << 20)) {
            f.write(s);
            s.truncate(0);
        }
    };
    for (qint64 i = 0; i < polylines; ++i) {
        const double x0 = 2600000.0 + double(i % 1000) * 20.0, y0 = 1200000.0 + double(i / 1000) * 20.0;
        pair(s, 0, "LWPOLYLINE");
        pair(s, 5, handle(h));
        pair(s, 8, "Net");
        pair(s, 90, "10");
        pair(s, 70, "0");
        pair(s, 43, "0.0");
        for (int v = 0; v < 10; ++v) {
            pair(s, 10, num(x0 + v * 1.725));
            pair(s, 20, num(y0 + (v % 3) * 1.15));
        }
        flush();
    }
    for (qint64 i = 0; i < lines; ++i) {
        const double x0 = 2600000.0 + double(i % 1000) * 20.0, y0 = 1300000.0 + double(i / 1000) * 20.0;
        pair(s, 0, "LINE");
        pair(s, 5, handle(h));
        pair(s, 8, "Net");
        pair(s, 62, "1");
        pair(s, 10, num(x0));
        pair(s, 20, num(y0));
        pair(s, 30, "0.0");
        pair(s, 11, num(x0 + 10));
        pair(s, 21, num(y0 + 5));
        pair(s, 31, "0.0");
        flush();
    }
    pair(s, 0, "ENDSEC");
    pair(s, 0, "EOF");
    f.write(s);
    g_expectedElements = qint64(inserts) * 100 + polylines + lines;
}

void BM_DxfLoad(benchmark::State& state)
{
    const double peak = bench_runInChildren(
        state,
        [] {
            TGeoSet geoSet;
            geoData_initGeoSet(geoSet);
            QElapsedTimer t;
            t.start();
            datasourceDxf_loadLayer(geoSet, -1, g_dxf);
            const double ms = bench_elapsedMs(t);
            qint64 elements = 0;
            for (const TLayer& layer : geoSet.aLayers) elements += layer.elementCount;
            if (elements != g_expectedElements)
                std::fprintf(stderr, "DXF: %lld elements, %lld expected\n", (long long)elements, (long long)g_expectedElements);
            return elements == g_expectedElements ? ms : -1.0;
        },
        fileMb(g_dxf), "the load failed or gave another element count");
    state.counters["elements"] = double(g_expectedElements);
    if (peak >= 0) g_peakMb["BM_DxfLoad"] = peak;
}
BENCHMARK(BM_DxfLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

// GDAL's DXF driver on the same file: open and read every feature with its geometry, one feature per
// entity of a block, as our reader gives one element each.
void BM_DxfGdal(benchmark::State& state)
{
    CPLSetConfigOption("DXF_MERGE_BLOCK_GEOMETRIES", "FALSE");
    const double peak = bench_runInChildren(
        state,
        [] {
            QElapsedTimer t;
            t.start();
            const qint64 n = bench_gdalReadEveryFeature(g_dxf, "DXF", true);
            const double ms = bench_elapsedMs(t);
            if (n != g_expectedElements)
                std::fprintf(stderr, "GDAL: %lld features, %lld elements expected\n", (long long)n, (long long)g_expectedElements);
            return n >= g_expectedElements - g_expectedElements / 100 ? ms : -1.0;
        },
        fileMb(g_dxf), "GDAL could not read every feature", false);
    if (peak >= 0) g_peakMb["BM_DxfGdal"] = peak;
}
BENCHMARK(BM_DxfGdal)->UseManualTime()->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const EngineStartup engine(geodata_module);
    QTemporaryDir dir;
    g_dxf = dir.path() + QStringLiteral("/plan.dxf");
    const bool quick = bench_quick();
    if (quick)
        generateDxf(20, 2500, 2500);
    else
        generateDxf(1000, 100000, 150000);
    std::printf("DXF %.1f MB, %lld elements expected\n", fileMb(g_dxf), (long long)g_expectedElements);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.median("BM_DxfLoad"), gdal = reporter.median("BM_DxfGdal");
    if (ours > 0 && gdal > 0) std::printf("DXF, GDAL / ours: %.2f\n", gdal / ours);
    const double mb = fileMb(g_dxf);
    for (const auto& [name, peak] : g_peakMb)
        if (mb > 0) std::printf("%s peak memory / file size: %.2f\n", name.c_str(), peak / mb);
    benchmark::Shutdown();
    return 0;
}
