// libs: database GDAL::GDAL
// Loading a feature class of a file geodatabase into a layer of a geo set (columns, attribute
// strings, geometry with arcs, post-load processing), with and without projection by a .prj file
// beside the data, against a bare OGR loop that reads the same features, fields and geometries.
// Full count: 5000 polylines of 20 vertices, every tenth with an arc; INSPEX_BENCH_QUICK=1 uses 500.

#include "database/datasourceesri.h"
#include "database/init.h"
#include "geodata/geodata.h"
#include "platform/gdb/gdb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_api.h>
#include <cstdlib>
#include <memory>

namespace {

// Times two ways of reading one generated file geodatabase: the project's ESRI loader into a fresh
// geo set, once on a plain copy and once on a copy with a projection file, and a bare OGR loop
// over the same table. data() builds both copies once, on first use, and every benchmark after
// that shares them. Each benchmark adds up the rows it read over all its iterations and divides
// the elapsed time by that total. quick() sets the row count that both the schema text and the
// label use.
bool quick()
{
    const char* v = std::getenv("INSPEX_BENCH_QUICK");
    // Any non-empty value whose first character is not '0' counts: "1" or "yes" selects quick
    // mode, while "0", "01" or an empty value does not.
    return v && *v && *v != '0';
}

int rowCount() { return quick() ? 500 : 5000; }

void setNsPerRow(benchmark::State& state, qint64 ns, qint64 rows)
{
    // The timer covers every iteration, so rows is a running total: three iterations of 5000 rows
    // in 150 ms give 150e6 / 15000 = 10000 ns per row. Zero rows gives 0 instead of dividing by
    // zero.
    const double perRow = rows > 0 ? double(ns) / double(rows) : 0;
    state.counters["ns_per_row"] = perRow;
    // The label shows the rows of one iteration, not the running total.
    state.SetLabel(QStringLiteral("%1 ns/row, %2 rows").arg(perRow, 0, 'f', 0).arg(rowCount()).toStdString());
}

struct Data {
    QTemporaryDir dir;
    QString plain;      // pipes.gdb
    QString projected;  // pipes_wgs.gdb with pipes_wgs.prj beside it
};

// Rows lie on a grid 200 wide with a 50-unit step: row 201 starts at x0 = 2600050, y0 = 1200050.
QString schemaText(int rows)
{
    QString s = QStringLiteral("table pipes polyline epsg=2056\nfield name string 30\nfield material short\n"
                               "field length double\nfield note string 100\n");
    for (int r = 0; r < rows; ++r) {
        const double x0 = 2600000 + (r % 200) * 50.0;
        const double y0 = 1200000 + (r / 200) * 50.0;
        QString wkt;
        // Rows 0, 10, 20 and so on get an arc; every other row gets a 20-vertex zigzag line.
        if (r % 10 == 0) {
            // A straight piece from x0 to x0+10, then a circular string through (x0+15, y0+5) that
            // ends at (x0+20, y0).
            wkt = QStringLiteral("COMPOUNDCURVE((%1 %2,%3 %2),CIRCULARSTRING(%3 %2,%4 %5,%6 %2))")
                      .arg(x0, 0, 'f', 1).arg(y0, 0, 'f', 1).arg(x0 + 10, 0, 'f', 1).arg(x0 + 15, 0, 'f', 1)
                      .arg(y0 + 5, 0, 'f', 1).arg(x0 + 20, 0, 'f', 1);
        } else {
            QStringList pts;
            for (int v = 0; v < 20; ++v)
                pts << QStringLiteral("%1 %2").arg(x0 + v * 2.0, 0, 'f', 1).arg(y0 + (v % 2) * 1.5, 0, 'f', 1);
            wkt = QStringLiteral("LINESTRING(") + pts.join(u',') + u')';
        }
        // %1 is used twice, for both name and note; material runs from 1 to 3 and length from 38.5
        // to 44.5.
        s += QStringLiteral("row name=Haltung %1 | material=%2 | length=%3 | note=Bemerkung #%1 | shape=%4\n")
                 .arg(r).arg(r % 3 + 1).arg(38.5 + r % 7).arg(wkt);
    }
    return s;
}

Data& data()
{
    // The static holds the temporary directory, and with it both geodatabases, until the program
    // exits.
    static std::unique_ptr<Data> d;
    if (!d) {
        d = std::make_unique<Data>();
        d->plain = d->dir.filePath(QStringLiteral("pipes.gdb"));
        d->projected = d->dir.filePath(QStringLiteral("pipes_wgs.gdb"));
        const QString schema = schemaText(rowCount());
        gdb::fixture_build(d->plain, schema);
        // The projected copy holds the same files.
        QDir().mkpath(d->projected);
        // Only the top-level files are copied; subfolders are not.
        for (const QString& f : QDir(d->plain).entryList(QDir::Files))
            QFile::copy(d->plain + u'/' + f, d->projected + u'/' + f);
        // The .prj takes the base name of the projected geodatabase and sits beside it in the
        // temporary directory.
        QFile prj(d->dir.filePath(QStringLiteral("pipes_wgs.prj")));
        if (prj.open(QIODevice::WriteOnly))
            prj.write("GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
                      "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]");
    }
    return *d;
}

void loadLayer(benchmark::State& state, const QString& gdbPath)
{
    qint64 rows = 0;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        // A new geo set in each iteration means allocation and post-load processing are timed
        // every time.
        TGeoSet geoSet;
        geoData_initGeoSet(geoSet);
        const int li = geoData_addLayer(geoSet);
        geoSet.aLayers[0].tableName = QStringLiteral("pipes");
        geoSet.aLayers[0].dataFilename = gdbPath;
        datasourceEsri_loadLayer(geoSet, li, QString());
        rows += geoSet.aLayers[0].elementCount;
        benchmark::DoNotOptimize(geoSet.aLayers[0].aPoints.data());
    }
    setNsPerRow(state, timer.nsecsElapsed(), rows);
}

// data() runs before loadLayer starts its timer, so building the fixture is never counted.
void BM_LoadLayer(benchmark::State& state) { loadLayer(state, data().plain); }
void BM_LoadLayerProjected(benchmark::State& state) { loadLayer(state, data().projected); }

// The same features read with OGR alone: every field as text and the geometry as a linear line.
void BM_OgrReadRaw(benchmark::State& state)
{
    const QByteArray path = data().plain.toUtf8();
    qint64 rows = 0;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        // Only the OpenFileGDB driver may open the path.
        const char* drivers[] = {"OpenFileGDB", nullptr};
        GDALDatasetH ds = GDALOpenEx(path.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
        OGRLayerH layer = GDALDatasetGetLayerByName(ds, "pipes");
        OGR_L_ResetReading(layer);
        const int fields = OGR_FD_GetFieldCount(OGR_L_GetLayerDefn(layer));
        // The loop ends when OGR returns no more features; each feature is destroyed before the
        // next one is read.
        while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
            for (int i = 0; i < fields; ++i)
                benchmark::DoNotOptimize(OGR_F_GetFieldAsString(f, i));
            if (OGRGeometryH g = OGR_F_GetGeometryRef(f))
                benchmark::DoNotOptimize(OGR_G_GetPointCount(g));
            OGR_F_Destroy(f);
            ++rows;
        }
        GDALClose(ds);
    }
    setNsPerRow(state, timer.nsecsElapsed(), rows);
}

} // namespace

BENCHMARK(BM_LoadLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLayerProjected)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OgrReadRaw)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Module startup has to come before the benchmarks run, and the engine object must stay alive
    // for the whole run.
    const EngineStartup engine(database_module);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
