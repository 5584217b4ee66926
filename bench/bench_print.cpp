// libs: importwizard_lib printout mapview
// Printing and image export of the map view's benchmark network (50000 pipes of 10 vertices, 50000
// labelled manholes, a tenth as many structures and other manholes):
//  - printing it on one A2 landscape page to a PDF at 600 dpi through the print engine (frame, cover,
//    title, the renderer in print mode), against the same polylines and circles drawn with bare
//    QPainter calls into the same PDF device;
//  - exporting it as a 4000 x 3000 PNG (render and encode), against the same primitives drawn with
//    bare QPainter calls into an image of that size and saved as PNG.
// Every run is a child process of its own: its time, and its peak memory above that of an idle child
// (which already holds the network). INSPEX_BENCH_QUICK=1 uses 500 pipes and manholes. The ratios are
// printed at the end.

#include "benchchild.h"
#include "benchmapview.h"
#include "benchnetwork.h"
#include "benchutil.h"
#include "geodata/postload.h"
#include "importwizard/engine/pipemap.h"
#include "mapview/layerdraw.h"
#include "mapview/mapview.h"
#include "mapview/navigation.h"
#include "platform/printer.h"
#include "platform/qtcanvas.h"
#include "printout/printengine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <map>
#include <vector>
#include <string>

namespace {

constexpr int kImageW = 4000;
constexpr int kImageH = 3000;
constexpr int kDpi = 600;

int pipeCount() { return bench_quick() ? 500 : 50000; }
int manholeCount() { return bench_quick() ? 500 : 50000; }
int minorCount() { return manholeCount() / 10; }

QString g_dir;
TGeoSet g_map;
int g_printScale = 0;
double g_baselineMb = 0;
std::map<std::string, double> g_peakMb;
std::map<std::string, std::vector<double>> g_runsMs;

double medianMs(const std::string& key)
{
    auto it = g_runsMs.find(key);
    if (it == g_runsMs.end() || it->second.empty()) return 0;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
}

using bench_network::buildNetwork;

// ---- the bare peer's primitives ------------------------------------------------------------------------

struct Primitives {
    std::vector<std::vector<QPoint>> polylines;
    std::vector<QRect> ellipses;
    CanvasPen linePen, ellipsePen;
    CanvasBrush ellipseBrush;
};

// What the renderer sends to a canvas of w x h for the view the render sets up (scale and centre kept
// from the map), in print mode at dpi.
Primitives record(double scalePixelToMeter, int w, int h, int dpi)
{
    double cx = g_map.screenMinX + g_map.drawScreenXH / g_map.scalePixelToMeter / 2;
    double cy = g_map.screenMinY + g_map.drawScreenYH / g_map.scalePixelToMeter / 2;
    TGeoSet& g = g_map;
    const double s0 = g.scalePixelToMeter, x0 = g.screenMinX, y0 = g.screenMinY;
    const int w0 = g.drawScreenXH, h0 = g.drawScreenYH;
    g.drawScreenXH = w;
    g.drawScreenYH = h;
    g.scalePixelToMeter = scalePixelToMeter;
    geoNavigation_centerAt(g, cx, cy);
    geoGraphics_setPrintMode(true, dpi);
    RecordingCanvas rec(QSize(w, h));
    geoGraphics_drawAll(g, rec, rec, TDrawOptions{0, true, true});
    geoGraphics_setPrintMode(false, 0);
    g.scalePixelToMeter = s0;
    g.screenMinX = x0;
    g.screenMinY = y0;
    g.drawScreenXH = w0;
    g.drawScreenYH = h0;
    Primitives p;
    for (const CanvasCall& c : rec.calls) {
        if (c.op == u"polyline") {
            std::vector<QPoint> pts;
            for (size_t i = 0; i + 1 < c.args.size(); i += 2) pts.emplace_back(c.args[i], c.args[i + 1]);
            p.polylines.push_back(std::move(pts));
            p.linePen = c.pen;
        } else if (c.op == u"ellipse") {
            p.ellipses.emplace_back(QPoint(c.args[0], c.args[1]), QPoint(c.args[2] - 1, c.args[3] - 1));
            p.ellipsePen = c.pen;
            p.ellipseBrush = c.brush;
        }
    }
    return p;
}

QPen qtPen(const CanvasPen& p)
{
    QPen pen(QColor::fromRgb(canvas_colorToRgb(p.color)));
    pen.setWidth(p.width <= 1 ? 0 : p.width);
    pen.setCapStyle(p.width <= 1 ? Qt::FlatCap : Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void paintBare(QPainter& p, const Primitives& r)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(qtPen(r.linePen));
    for (const auto& line : r.polylines) p.drawPolyline(line.data(), int(line.size()));
    p.setPen(qtPen(r.ellipsePen));
    p.setBrush(QColor::fromRgb(canvas_colorToRgb(r.ellipseBrush.color)));
    for (const QRect& e : r.ellipses) p.drawEllipse(e);
}

// The PDF printer of both print runs: A2 landscape, no margins, 600 dpi.
std::unique_ptr<QtPrinterDevice> pdfPrinter(const QString& file)
{
    auto printer = std::make_unique<QtPrinterDevice>(file, kDpi);
    printer->setPaperCode(66);
    printer->setOrientation(PrinterOrientation::Landscape);
    printer->setMarginsMm(QMarginsF(0, 0, 0, 0));
    return printer;
}

// Runs work in a child per iteration with manual time; the peak memory above the idle child.
void runInChild(benchmark::State& state, const char* key, const std::function<double()>& work)
{
    double peak = 0;
    for (auto _ : state) {
        const BenchChildResult r = bench_inChild(work);
        if (!r.ok) {
            state.SkipWithError("the run failed");
            return;
        }
        state.SetIterationTime(r.ms / 1000.0);
        peak = std::max(peak, r.peakMb);
        g_runsMs[key].push_back(r.ms);
    }
    state.counters["peak_mb"] = peak - g_baselineMb;
    g_peakMb[key] = peak - g_baselineMb;
}

double fileMb(const QString& file) { return double(QFileInfo(file).size()) / (1024.0 * 1024.0); }

// ---- 1. PDF at 600 dpi --------------------------------------------------------------------------------

// Arg 1: as the map shows it; 0: the manhole labels out of their scale range, which leaves the
// geometry that the bare peer draws.
void BM_PrintPdf(benchmark::State& state)
{
    const bool labels = state.range(0) != 0;
    const QString file = g_dir + QStringLiteral("/engine.pdf");
    runInChild(state, labels ? "BM_PrintPdf" : "BM_PrintPdfNoLabels", [&] {
        if (!labels) g_map.aLayers[0].labelMaxScale = 1;
        auto printer = pdfPrinter(file);
        ScopedPrinter scope(printer.get());
        PrintEngine engine(g_map);
        geoGraphics_fixedScaleNumber = g_printScale;
        QElapsedTimer t;
        t.start();
        const bool ok = engine.print();
        const double ms = bench_elapsedMs(t);
        return ok ? ms : -1.0;
    });
    state.counters["pdf_mb"] = fileMb(file);
}
BENCHMARK(BM_PrintPdf)->ArgName("labels")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_BareQPainterPdf(benchmark::State& state)
{
    const QString file = g_dir + QStringLiteral("/bare.pdf");
    auto probe = pdfPrinter(file);
    const QSize page = probe->pageSizePixels();
    const double printableW = page.width() * 0.0254000508 / kDpi;
    const Primitives r = record(page.width() / (g_printScale * printableW), page.width(), page.height(), kDpi);
    probe.reset();
    runInChild(state, "BM_BareQPainterPdf", [&] {
        auto printer = pdfPrinter(file);
        QElapsedTimer t;
        t.start();
        QPainter p;
        if (!p.begin(printer->paintDevice())) return -1.0;
        paintBare(p, r);
        p.end();
        return bench_elapsedMs(t);
    });
    state.counters["pdf_mb"] = fileMb(file);
}
BENCHMARK(BM_BareQPainterPdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// ---- 2. PNG of 4000 x 3000 ------------------------------------------------------------------------------

double viewXh() { return g_map.screenMinX + g_map.drawScreenXH / g_map.scalePixelToMeter; }
double viewYh() { return g_map.screenMinY + g_map.drawScreenYH / g_map.scalePixelToMeter; }

void BM_ExportPng(benchmark::State& state)
{
    const bool labels = state.range(0) != 0;
    const QString file = g_dir + QStringLiteral("/engine.png");
    runInChild(state, labels ? "BM_ExportPng" : "BM_ExportPngNoLabels", [&] {
        if (!labels) g_map.aLayers[0].labelMaxScale = 1;
        PrintEngine engine(g_map);
        QElapsedTimer t;
        t.start();
        const bool ok =
            engine.printToJpgEx2(file, g_map.screenMinX, g_map.screenMinY, viewXh(), viewYh(), kImageW, kImageH);
        const double ms = bench_elapsedMs(t);
        return ok ? ms : -1.0;
    });
}
BENCHMARK(BM_ExportPng)->ArgName("labels")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_BareQPainterPng(benchmark::State& state)
{
    const QString file = g_dir + QStringLiteral("/bare.png");
    const Primitives r = record(kImageW / (viewXh() - g_map.screenMinX), kImageW, kImageH, 96);
    runInChild(state, "BM_BareQPainterPng", [&] {
        QElapsedTimer t;
        t.start();
        QImage img(kImageW, kImageH, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        paintBare(p, r);
        p.end();
        const bool ok = img.save(file, "PNG");
        const double ms = bench_elapsedMs(t);
        return ok ? ms : -1.0;
    });
}
BENCHMARK(BM_BareQPainterPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void printRatio(const char* what, double numerator, double denominator)
{
    if (numerator > 0 && denominator > 0) std::printf("%-48s %8.2f\n", what, numerator / denominator);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const EngineStartup engine(mapview_module);
    QTemporaryDir dir;
    g_dir = dir.path();
    buildNetwork(g_map, pipeCount(), manholeCount(), minorCount(), minorCount());
    g_map.colorBackground = 0xFFFFFF;
    g_map.doShowFrame = true;
    g_map.frameWidthMM = 0.5;
    g_map.printReferenceScaleFactor = 1;
    // The scale at which the network's extent fills an A2 landscape page (0.594 m wide).
    g_printScale = int(std::ceil((viewXh() - g_map.screenMinX) / 0.594));
    int elements = 0;
    for (const TLayer& l : g_map.aLayers) elements += l.elementCount;
    std::printf("%d elements, print scale 1:%d, A2 landscape at %d dpi, image %dx%d\n", elements, g_printScale, kDpi,
                kImageW, kImageH);
    g_baselineMb = bench_inChild([] { return 0.0; }).peakMb;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nratios (medians)\n");
    printRatio("PDF at 600 dpi: engine / bare QPainter", medianMs("BM_PrintPdf"), medianMs("BM_BareQPainterPdf"));
    printRatio("PDF at 600 dpi without labels: engine / bare", medianMs("BM_PrintPdfNoLabels"),
               medianMs("BM_BareQPainterPdf"));
    printRatio("PNG 4000x3000: engine / bare QPainter", medianMs("BM_ExportPng"), medianMs("BM_BareQPainterPng"));
    printRatio("PNG 4000x3000 without labels: engine / bare", medianMs("BM_ExportPngNoLabels"),
               medianMs("BM_BareQPainterPng"));
    printRatio("PDF peak memory: engine / bare", g_peakMb["BM_PrintPdf"], g_peakMb["BM_BareQPainterPdf"]);
    printRatio("PNG peak memory: engine / bare", g_peakMb["BM_ExportPng"], g_peakMb["BM_BareQPainterPng"]);
    return 0;
}
