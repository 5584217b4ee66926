// libs: importwizard_lib mapview
// Drawing of the map view as the user waits for it:
//  - a full redraw of a synthetic sewer network in the four layers of the pipe-assignment map (manholes
//    with labels, pipes, linear structures, other manholes) into a 1920x1080 image through DrawGraphics,
//    against bare QPainter calls drawing the same polylines and circles with the same pen (no text, so
//    the redraw is also timed with the labels out of their scale range);
//    goal: a full redraw of 50000 pipes and 50000 labelled manholes in under 1 s on one core;
//  - the longest gap between two message pumps during that redraw (about 100 ms plus one element is
//    what the pump rules allow);
//  - 50000 labels with and without the cache of font cell heights of the Qt canvas;
//  - decoding an 8000x6000 JPEG at 1/8 and at full size.
// Full count: 50000 pipes of 10 vertices, 50000 manholes; INSPEX_BENCH_QUICK=1 uses 500 of each and a
// 800x600 JPEG. The ratios are printed at the end.

#include "benchmapview.h"
#include "benchnetwork.h"
#include "benchutil.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "importwizard/engine/pipemap.h"
#include "mapview/init.h"
#include "mapview/layerdraw.h"
#include "mapview/mapimage.h"
#include "mapview/navigation.h"
#include "mapview/picturecodec.h"
#include "platform/qtcanvas.h"
#include "platform/system.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

int pipeCount() { return bench_quick() ? 500 : 50000; }
int manholeCount() { return bench_quick() ? 500 : 50000; }
// The two smaller layers: a tenth of the manholes each.
int minorCount() { return manholeCount() / 10; }

// Time of one iteration of a benchmark, over all its runs (repetitions included), for the ratios
// printed at the end.
struct Timing {
    double ms = 0;
    double iterations = 0;
    void add(double runMs, benchmark::IterationCount n)
    {
        ms += runMs;
        iterations += double(n);
    }
    double mean() const { return iterations > 0 ? ms / iterations : 0; }
};
Timing g_redraw, g_redrawNoLabels, g_bare, g_labelsCached, g_labelsUncached, g_jpegFull, g_jpegEighth;

// ---- the synthetic network --------------------------------------------------------------------------

// The shared network, with the map's selection colour and width.
void buildNetwork(TGeoSet& g, int pipes, int manholes, int structures, int otherManholes)
{
    bench_network::buildNetwork(g, pipes, manholes, structures, otherManholes);
    g.selectedElemColor = rgb(0, 255, 255);
    g.selectedElemWidth = 300;
}

int elementTotal(const TGeoSet& g)
{
    int n = 0;
    for (const TLayer& l : g.aLayers) n += l.elementCount;
    return n;
}

// The primitives one draw of a geo set sends to the canvas, recorded once: a check that the scene
// draws what it should (all elements, the labels), and the input of the bare QPainter peer.
struct Recorded {
    std::vector<std::vector<QPoint>> polylines;
    std::vector<QRectF> ellipses;  // the boxes QtImageCanvas draws for the recorded calls
    int texts = 0;
    int other = 0;
    CanvasPen linePen, ellipsePen;
    CanvasBrush ellipseBrush;
};

Recorded record(TGeoSet& g)
{
    RecordingCanvas rec(QSize(kWidth, kHeight));
    geoGraphics_drawAll(g, rec, rec, TDrawOptions{0, true, true});
    Recorded r;
    for (const CanvasCall& c : rec.calls) {
        if (c.op == u"polyline") {
            std::vector<QPoint> pts;
            for (size_t i = 0; i + 1 < c.args.size(); i += 2) pts.emplace_back(c.args[i], c.args[i + 1]);
            r.polylines.push_back(std::move(pts));
            r.linePen = c.pen;
        } else if (c.op == u"ellipse") {
            const int left = c.args[0], top = c.args[1], right = c.args[2], bottom = c.args[3];
            r.ellipses.emplace_back(left, top, std::max(0, right - left - 1), std::max(0, bottom - top - 1));
            r.ellipsePen = c.pen;
            r.ellipseBrush = c.brush;
        } else if (c.op == u"textOut" || c.op == u"textOutHalo") {
            ++r.texts;
        } else {
            ++r.other;
        }
    }
    return r;
}

// The network, in the map document's geo set (what DrawGraphics draws), built once, and its recording.
struct Network {
    int elements = 0;
    Recorded recorded;
    QString problem;  // why the scene is unfit, empty when fine
};

const Network& network()
{
    static std::unique_ptr<Network> net;
    if (net) return *net;
    net = std::make_unique<Network>();
    TGeoSet& g = geoSetDB_mapGeoSet;
    buildNetwork(g, pipeCount(), manholeCount(), minorCount(), minorCount());
    net->elements = elementTotal(g);
    net->recorded = record(g);
    const Recorded& r = net->recorded;
    const int lines = pipeCount() + minorCount(), points = manholeCount() + minorCount();
    if (int(r.polylines.size()) != lines || int(r.ellipses.size()) != points || r.texts != manholeCount())
        net->problem = QStringLiteral("scene draws %1 polylines, %2 circles, %3 labels; expected %4, %5, %6 "
                                      "(view 1:%7)")
                           .arg(r.polylines.size())
                           .arg(r.ellipses.size())
                           .arg(r.texts)
                           .arg(lines)
                           .arg(points)
                           .arg(manholeCount())
                           .arg(geoNavigation_getScale(g));
    return *net;
}

// ---- 1. full redraw and its peer --------------------------------------------------------------------

// arg 1: as the map shows it; 0: the manhole labels out of their scale range, which leaves the
// geometry that the bare QPainter peer draws.
void BM_FullRedraw(benchmark::State& state)
{
    const Network& net = network();
    if (!net.problem.isEmpty()) {
        state.SkipWithError(qPrintable(net.problem));
        return;
    }
    const bool labels = state.range(0) != 0;
    TLayer& manholes = geoSetDB_mapGeoSet.aLayers[0];
    const int labelMaxScale = manholes.labelMaxScale;
    if (!labels) manholes.labelMaxScale = 1;
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QtImageCanvas canvas(&img);
    TMapImage image;
    image.canvas = &canvas;
    geoSetDB_setMapImage(&image);
    // The first draw of the program also loads the fonts and fills Qt's glyph cache; it is shown
    // apart and left out of the timing.
    const auto cold = Clock::now();
    geoSetDB_invalidateLastExtent();
    DrawGraphics();
    canvas.suspend();
    state.counters["first_draw_ms"] = msSince(cold);
    double ms = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        geoSetDB_invalidateLastExtent();
        DrawGraphics();
        canvas.suspend();  // the painter's end flushes the last drawing
        ms += msSince(t0);
    }
    geoSetDB_setMapImage(nullptr);
    manholes.labelMaxScale = labelMaxScale;
    (labels ? g_redraw : g_redrawNoLabels).add(ms, state.iterations());
    state.counters["elements"] = net.elements;
    state.counters["elements_per_s"] = benchmark::Counter(net.elements, benchmark::Counter::kIsIterationInvariantRate);
    bench_reportPerCall(state, net.elements);
}
BENCHMARK(BM_FullRedraw)->ArgName("labels")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

QPen qtPen(const CanvasPen& p)
{
    QPen pen(QColor::fromRgb(canvas_colorToRgb(p.color)));
    pen.setWidth(p.width <= 1 ? 0 : p.width);
    pen.setCapStyle(p.width <= 1 ? Qt::FlatCap : Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// The floor of the same picture: the recorded polylines and circles straight to QPainter, one pen for
// the lines, one pen and brush for the circles, no labels.
void BM_BareQPainterPeer(benchmark::State& state)
{
    const Network& net = network();
    if (!net.problem.isEmpty()) {
        state.SkipWithError(qPrintable(net.problem));
        return;
    }
    const Recorded& r = net.recorded;
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    double ms = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(qtPen(r.linePen));
        for (const auto& line : r.polylines) p.drawPolyline(line.data(), int(line.size()));
        p.setPen(qtPen(r.ellipsePen));
        p.setBrush(QColor::fromRgb(canvas_colorToRgb(r.ellipseBrush.color)));
        for (const QRectF& e : r.ellipses) p.drawEllipse(e);
        p.end();
        ms += msSince(t0);
    }
    g_bare.add(ms, state.iterations());
    const double primitives = double(r.polylines.size() + r.ellipses.size());
    state.counters["elements_per_s"] = benchmark::Counter(primitives, benchmark::Counter::kIsIterationInvariantRate);
    if (g_redrawNoLabels.mean() > 0)
        state.counters["ours_without_labels_vs_bare"] = g_redrawNoLabels.mean() / (ms / double(state.iterations()));
    bench_reportPerCall(state, primitives);
}
BENCHMARK(BM_BareQPainterPeer)->Unit(benchmark::kMillisecond);

// ---- 2. gaps between message pumps ------------------------------------------------------------------

Clock::time_point g_lastPump;
double g_maxGapMs = 0;
int g_pumps = 0;

// Records the time since the previous pump (or the start of the draw), then lets Qt handle its events
// as the default pump does; the next gap starts when that returns.
void recordingPump()
{
    g_maxGapMs = std::max(g_maxGapMs, msSince(g_lastPump));
    ++g_pumps;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    g_lastPump = Clock::now();
}

void BM_FullRedrawPumpGaps(benchmark::State& state)
{
    const Network& net = network();
    if (!net.problem.isEmpty()) {
        state.SkipWithError(qPrintable(net.problem));
        return;
    }
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QtImageCanvas canvas(&img);
    TMapImage image;
    image.canvas = &canvas;
    geoSetDB_setMapImage(&image);
    platform_setMessagePump(&recordingPump);
    g_maxGapMs = 0;
    g_pumps = 0;
    for (auto _ : state) {
        geoSetDB_invalidateLastExtent();
        g_lastPump = Clock::now();
        DrawGraphics();
        canvas.suspend();
        // The stretch after the last pump counts too.
        g_maxGapMs = std::max(g_maxGapMs, msSince(g_lastPump));
    }
    platform_setMessagePump(nullptr);
    geoSetDB_setMapImage(nullptr);
    state.counters["max_gap_ms"] = g_maxGapMs;
    state.counters["pumps_per_draw"] = double(g_pumps) / double(state.iterations());
}
BENCHMARK(BM_FullRedrawPumpGaps)->Unit(benchmark::kMillisecond);

// ---- 3. labels with and without the font cache ------------------------------------------------------

// One layer of labelled points whose symbol has no size (the canvas gets an empty circle per point,
// counted in other_calls): the labels make the cost.
TGeoSet& labelScene()
{
    static std::unique_ptr<TGeoSet> g;
    if (g) return *g;
    g = std::make_unique<TGeoSet>();
    buildNetwork(*g, 0, manholeCount(), 0, 0);
    TLayer& l = g->aLayers[0];
    l.defaultSymbology.symbPoint.pointSize = 0;
    // The three empty layers stay: they cost nothing per element.
    return *g;
}

// arg 1: the cell height per font family is cached (the default); 0: measured for every text.
void BM_Labels(benchmark::State& state)
{
    TGeoSet& g = labelScene();
    const bool cached = state.range(0) != 0;
    const Recorded r = record(g);
    if (r.texts != manholeCount()) {
        state.SkipWithError(qPrintable(QStringLiteral("%1 labels drawn, %2 expected").arg(r.texts).arg(manholeCount())));
        return;
    }
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QtImageCanvas canvas(&img);
    canvas_useFontCellCache = cached;
    double ms = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        img.fill(Qt::white);
        geoGraphics_drawAll(g, canvas, canvas, TDrawOptions{0, true, true});
        canvas.suspend();
        ms += msSince(t0);
    }
    canvas_useFontCellCache = true;
    (cached ? g_labelsCached : g_labelsUncached).add(ms, state.iterations());
    state.counters["labels_per_s"] = benchmark::Counter(r.texts, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["other_calls"] = double(r.polylines.size() + r.ellipses.size()) + r.other;
    bench_reportPerCall(state, r.texts);
}
BENCHMARK(BM_Labels)->ArgName("font_cache")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ---- 4. JPEG decoding -------------------------------------------------------------------------------

// An 8000x6000 JPEG (800x600 in quick mode) of smooth gradients with fine detail, written once into a
// temporary folder that lives as long as the program.
const QString& jpegFile()
{
    static QTemporaryDir dir;
    static QString file;
    if (!file.isEmpty() || !dir.isValid()) return file;
    const int w = bench_quick() ? 800 : 8000, h = bench_quick() ? 600 : 6000;
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            line[3 * x] = uchar(x * 255 / w);
            line[3 * x + 1] = uchar(y * 255 / h);
            line[3 * x + 2] = uchar(((x / 7) ^ (y / 5)) * 37);
        }
    }
    const QString path = dir.filePath(QStringLiteral("picture.jpg"));
    if (img.save(path, "JPEG", 85)) file = path;
    return file;
}

// arg: the DCT scale denominator (1 full size, 8 an eighth).
void BM_DecodeJpeg(benchmark::State& state)
{
    const QString& file = jpegFile();
    if (file.isEmpty()) {
        state.SkipWithError("JPEG not written");
        return;
    }
    const int denom = int(state.range(0));
    int w = 0, h = 0;
    pictureCodec_jpegSize(file, w, h);
    double ms = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QImage img;
        QString error;
        if (!pictureCodec_decodeJpeg(file, denom, img, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        benchmark::DoNotOptimize(img.constBits());
        ms += msSince(t0);
    }
    (denom == 1 ? g_jpegFull : g_jpegEighth).add(ms, state.iterations());
    state.counters["source_mpix_per_s"] =
        benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeJpeg)->ArgName("denom")->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);

void printRatio(const char* what, const Timing& numerator, const Timing& denominator)
{
    if (numerator.mean() > 0 && denominator.mean() > 0)
        std::printf("%-44s %8.2f\n", what, numerator.mean() / denominator.mean());
}

}  // namespace

int main(int argc, char** argv)
{
    return bench_runMapViewBenchmarks(argc, argv, [] {
        std::printf("\nratios\n");
        printRatio("full redraw: ours / bare QPainter", g_redraw, g_bare);
        printRatio("full redraw without labels: ours / bare", g_redrawNoLabels, g_bare);
        printRatio("labels: without / with font cell cache", g_labelsUncached, g_labelsCached);
        printRatio("JPEG decoding: full size / 1/8", g_jpegFull, g_jpegEighth);
        if (g_redraw.mean() > 0)
            std::printf("%-44s %8.1f ms (goal: under 1000 ms)\n", "full redraw", g_redraw.mean());
    });
}
