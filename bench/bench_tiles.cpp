// libs: formats
// Tiled layers: a pan over a row of 10 tiles of 50000 line elements each (two points per element),
// with at most maxTileLoadCount 2 (+1) tiles standing, from VXM text tiles and from binary tiles.
// Reports "per_tile" (one pan step: the load of one tile and, from the fourth step on, the unload of
// the longest-unused one; from then on the layer's arrays are reused), and separately the time of one
// tile load into a fresh layer that holds two tiles ("per_load", which includes growing the arrays)
// and of one unload out of three loaded tiles ("per_unload").

#include "bench/benchutil.h"
#include "formats/datasourcebinary.h"
#include "formats/datasourcevxmtiling.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "mapview/init.h"
#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// The pan in BM_TilePan views tiles 0 through kTiles-1 in this order, and the grid file gets one
// shape per tile.
constexpr int kTiles = 10;
// Each element has two points, so a full tile holds 100000 points and a quick tile 2000.
int elementsPerTile() { return bench_quick() ? 1000 : 50000; }

// The parent folder is made first because the tile folders do not exist yet. A file that cannot be
// opened is skipped without a message. The text is written as Latin-1, which all the generated
// text here fits.
void writeText(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toLatin1());
}

// Tile k covers x 1000k .. 1000(k+1), y 0 .. 1000. Two tile folders side by side: VXM text and binary.
struct Fixture {
    // The folder and everything in it go when the Fixture is destroyed; fixture() keeps it in a
    // static pointer, so that happens at program exit.
    QTemporaryDir dir;
    QString vxmSchema, bdfSchema;

    Fixture()
    {
        const int n = elementsPerTile();
        // Each tile is one grid shape named t<k> with two corner points, e.g. tile 3 gives POINT =
        // 3000, 0 and POINT = 4000, 1000.
        QString grid = QStringLiteral("TABLE = grid;\r\nTYPE = SHAPE;\r\nCOLUMNS = gridname;\r\n");
        for (int k = 0; k < kTiles; ++k)
            grid += QStringLiteral("DATA = \"t%1\";\r\nPOINT = %2, 0;\r\nPOINT = %3, 1000;\r\n")
                        .arg(k)
                        .arg(1000 * k)
                        .arg(1000 * k + 1000);
        // Both folders get the same grid file and a schema that differs only in filetype, so the
        // two arguments of each benchmark read identical tiling.
        for (const char* kind : {"vxm", "bdf"}) {
            const QString folder = dir.filePath(QString::fromLatin1(kind));
            writeText(folder + QStringLiteral("/grid.vxm"), grid);
            writeText(folder + QStringLiteral("/schema.tvxm"),
                      QStringLiteral("tilerasterfile=grid.vxm\r\ntilerastertable=grid\r\nfiletype=%1\r\n"
                                     "maxScale=100000\r\nmaxTileLoadCount=2\r\n")
                          .arg(QString::fromLatin1(kind)));
        }
        vxmSchema = dir.filePath(QStringLiteral("vxm/schema.tvxm"));
        bdfSchema = dir.filePath(QStringLiteral("bdf/schema.tvxm"));

        // Each tile is written twice from the same values: once as VXM text and once as a geo set
        // saved in binary form, so both formats hold the same elements.
        for (int k = 0; k < kTiles; ++k) {
            TGeoSet src;
            geoData_initGeoSet(src);
            const int l = geoData_addLayer(src);
            TLayer& layer = src.aLayers[size_t(l)];
            layer.tableName = QStringLiteral("roads");
            layer.graphicType = gtLine;
            geoData_addColumn(layer, QStringLiteral("name"), QString());
            geoData_addColumn(layer, QStringLiteral("kind"), QString());
            QString text = QStringLiteral("TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name, kind;\r\n");
            text.reserve(n * 80);
            layer.aElements.reserve(size_t(n));
            for (int i = 0; i < n; ++i) {
                // Element i lies at x = 1000k + i%990 + 0.25 and y = (i/990)%1000 + 0.5. For
                // example, i = 1000 in tile 2 gives x = 2010.25 and y = 1.5, and its second point
                // is at x + 5 = 2015.25. The largest x is 1000k + 994.25, so every element stays
                // inside its own tile.
                const double x = 1000 * k + (i % 990) + 0.25;
                const double y = (i / 990) % 1000 + 0.5;
                // Both points reuse %4 for y, so each element is a horizontal segment 5 units
                // long.
                text += QStringLiteral("DATA = \"Strasse %1\", \"%2\";\r\nPOINT = %3, %4;\r\nPOINT = %5, %4;\r\n")
                            .arg(i)
                            .arg(i % 7)
                            .arg(strings_floatToStrPoint(x), strings_floatToStrPoint(y), strings_floatToStrPoint(x + 5));
                const int e = geoData_addElement(src, l, false, n);
                geoData_setValue(src.aLayers[size_t(l)].aElements[size_t(e)], 0, QStringLiteral("Strasse %1").arg(i));
                geoData_setValue(src.aLayers[size_t(l)].aElements[size_t(e)], 1, QString::number(i % 7));
                TPnt a, b;
                a.x = x;
                a.y = y;
                b.x = x + 5;
                b.y = y;
                geoData_setElemPoints(src, l, e, TPntArray{a, b}, true);
            }
            writeText(dir.filePath(QStringLiteral("vxm/t%1/roads.vxm").arg(k)), text + QStringLiteral("\r\n"));
            // The binary tile folder is made here because writeText, which makes folders, is not
            // used for the binary file.
            QDir().mkpath(dir.filePath(QStringLiteral("bdf/t%1").arg(k)));
            datasourceBinary_saveLayer(src, l, dir.filePath(QStringLiteral("bdf/t%1/roads.bdf").arg(k)));
        }
    }
};

// The files are written on the first call, which happens inside a benchmark after main has started
// the application. The same files then serve every benchmark and argument.
Fixture& fixture()
{
    static std::unique_ptr<Fixture> f;
    if (!f)
        f = std::make_unique<Fixture>();
    return *f;
}

// main registers this clock with platform_setClock before any run. viewTile is the only code here
// that advances it.
ManualClock& manualClock()
{
    static ManualClock clock;
    return clock;
}

// A fresh geo set with one tiled layer of the schema.
int setUp(TGeoSet& gs, const QString& schema)
{
    // This is called at the start of every set-up, and again in main after the runs, so each
    // iteration starts from a reset tiling module.
    datasourceVxmTiling_reset();
    geoData_initGeoSet(gs);
    const int l = geoData_addLayer(gs);
    gs.aLayers[size_t(l)].tableName = QStringLiteral("roads");
    // The table name "roads" matches the table in every tile file.
    gs.aLayers[size_t(l)].dataFilename = schema;
    datasourceVxmTiling_loadLayer(gs, l, schema);
    return l;
}

// The view over the middle of tile k at 1:1000; the clock moves on a second.
void viewTile(TGeoSet& gs, int k)
{
    manualClock().advanceMs(1000);
    // The world extent is pixels divided by scale: 2400 / 3 = 800 units. The view therefore covers
    // x from 1000k+100 to 1000k+900 and y from 100 to 900, which is inside tile k only.
    gs.scalePixelToMeter = 3.0;
    gs.screenMinX = 1000 * k + 100;
    gs.screenMinY = 100;
    gs.drawScreenXH = 2400;
    gs.drawScreenYH = 2400;
}

const QString& schemaOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? fixture().vxmSchema : fixture().bdfSchema;
}

void BM_TilePan(benchmark::State& state)
{
    const QString schema = schemaOf(state);
    TGeoSet gs;
    for (auto _ : state) {
        // The reset and layer load are left out of the timing, so only the ten pan steps are
        // measured.
        state.PauseTiming();
        setUp(gs, schema);
        state.ResumeTiming();
        for (int k = 0; k < kTiles; ++k) {
            viewTile(gs, k);
            datasourceVxmTiling_loadTilesForView(gs);
        }
        benchmark::DoNotOptimize(gs.aLayers[0].elementCount);
    }
    state.SetLabel(state.range(0) == 0 ? "vxm" : "bdf");
    // The inverted rate divides the iteration time by kTiles; e.g. a 300 ms pan reports 30 ms per
    // tile.
    state.counters["per_tile"] = benchmark::Counter(
        kTiles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // This comes from the last iteration's layer: the elements still standing after the pan.
    state.counters["elements_held"] = double(gs.aLayers[0].elementCount);
}
BENCHMARK(BM_TilePan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TileLoad(benchmark::State& state)
{
    const QString schema = schemaOf(state);
    TGeoSet gs;
    for (auto _ : state) {
        state.PauseTiming();
        setUp(gs, schema);
        // Tiles 0 and 1 are loaded through the view without timing. The view then moves to tile 2,
        // and only the direct load call below is timed.
        for (int k = 0; k < 2; ++k) {
            viewTile(gs, k);
            datasourceVxmTiling_loadTilesForView(gs);
        }
        viewTile(gs, 2);
        state.ResumeTiming();
        datasourceVxmTiling_loadTile(gs, 0, 2, false, 1000);
        benchmark::DoNotOptimize(gs.aLayers[0].elementCount);
    }
    state.SetLabel(state.range(0) == 0 ? "vxm" : "bdf");
    // bench_reportPerCall writes "per_call". It is copied to "per_load" and then removed, so the
    // output names the action.
    bench_reportPerCall(state);
    state.counters["per_load"] = state.counters["per_call"];
    state.counters.erase("per_call");
}
BENCHMARK(BM_TileLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TileUnload(benchmark::State& state)
{
    const QString schema = schemaOf(state);
    TGeoSet gs;
    for (auto _ : state) {
        state.PauseTiming();
        setUp(gs, schema);
        for (int k = 0; k < 3; ++k) {
            viewTile(gs, k);
            datasourceVxmTiling_loadTilesForView(gs);
        }
        // Viewing tile 2 again advances the clock, so tiles 0 and 1 have older use times than tile
        // 2.
        viewTile(gs, 2);
        state.ResumeTiming();
        unloadUnusedTile(gs, 0);
        benchmark::DoNotOptimize(gs.aLayers[0].elementCount);
    }
    state.SetLabel(state.range(0) == 0 ? "vxm" : "bdf");
    bench_reportPerCall(state);
    state.counters["per_unload"] = state.counters["per_call"];
    state.counters.erase("per_call");
}
BENCHMARK(BM_TileUnload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets QGuiApplication start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const EngineStartup engine(mapview_module);
    // The clock is set before any benchmark runs and cleared after the final reset, so no pointer
    // to it stays registered.
    platform_setClock(&manualClock());
    benchmark::Initialize(&argc, argv);
    // An unknown argument ends the program with exit code 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    datasourceVxmTiling_reset();
    platform_setClock(nullptr);
    return 0;
}
