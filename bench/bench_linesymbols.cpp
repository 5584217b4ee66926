// libs: mapview
// Symbols repeated along a line, one redraw of the line into a 1920x1080 image:
//  - a straight line of 100,000 vertices over 100 km with a symbol every metre (the default spacing);
//  - a straight line of 1,000 km (two vertices) with a symbol every millimetre;
// each once with the whole line in view and once zoomed in to 2 pixels per metre on the line's middle.
// Goal: a redraw in well under a second at any scale. INSPEX_BENCH_QUICK=1 uses lines of a hundredth
// of the length (and vertices).

#include "benchmapview.h"
#include "benchutil.h"
#include "geodata/geodata.h"
#include "mapview/elementdraw.h"
#include "mapview/geographics.h"
#include "platform/qtcanvas.h"

#include <QImage>
#include <memory>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kX0 = 2600000;
constexpr double kY0 = 1200000;

double lengthFactor()
{
    return bench_quick() ? 0.01 : 1.0;
}

// A line layer whose one element runs straight along x from (kX0, kY0) over length metres in the given
// number of segments; a symbol circle of 0.5 m every spacing thousandths of a metre.
std::unique_ptr<TGeoSet> lineScene(double length, int segments, int spacing)
{
    auto g = std::make_unique<TGeoSet>();
    geoData_initGeoSet(*g);
    g->drawScreenXH = kWidth;
    g->drawScreenYH = kHeight;
    g->doDrawLineTextPointSymbols = true;
    TLayer& l = g->aLayers[size_t(geoData_addLayer(*g))];
    l.graphicType = gtLine;
    l.defaultSymbology.color = 0x804000;
    l.defaultSymbology.width = 0;
    l.defaultSymbology.symbLinePoint.pointSize = 0.5;
    l.defaultSymbology.symbLinePoint.pointColor = 0x0000FF;
    l.defaultSymbology.symbLinePointDist = spacing;
    TElement el;
    el.isDisplay = true;
    el.startPointIndex = 0;
    for (int i = 0; i <= segments; ++i) {
        TPnt p;
        p.x = kX0 + length * i / segments;
        p.y = kY0;
        l.aPoints.push_back(p);
    }
    el.endPointIndex = segments;
    el.xl = kX0;
    el.xh = kX0 + length;
    el.yl = el.yh = kY0;
    l.aElements.push_back(el);
    l.elementCount = 1;
    l.pointCount = int(l.aPoints.size());
    return g;
}

// The view: the whole line (zoomed = 0) or 2 pixels per metre on its middle.
void setView(TGeoSet& g, double length, bool zoomed)
{
    g.scalePixelToMeter = zoomed ? 2.0 : kWidth / (length * 1.1);
    const double s = g.scalePixelToMeter;
    g.screenMinX = kX0 + length / 2 - kWidth / 2.0 / s;
    g.screenMinY = kY0 - kHeight / 2.0 / s;
}

void redraw(benchmark::State& state, double length, int segments, int spacing)
{
    const std::unique_ptr<TGeoSet> g = lineScene(length, segments, spacing);
    setView(*g, length, state.range(0) != 0);
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QtImageCanvas canvas(&img);
    for (auto _ : state) {
        img.fill(Qt::white);
        geoGraphicsDrawElement(*g, canvas, canvas, 0, 0, 0, -1);
        canvas.suspend();
    }
}

void BM_RepeatedSymbols100kVerticesEveryMetre(benchmark::State& state)
{
    const double f = lengthFactor();
    redraw(state, 100000 * f, int(100000 * f), 1000);
}
BENCHMARK(BM_RepeatedSymbols100kVerticesEveryMetre)->ArgName("zoomed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RepeatedSymbols1000kmEveryMillimetre(benchmark::State& state)
{
    redraw(state, 1000000 * lengthFactor(), 1, 1);
}
BENCHMARK(BM_RepeatedSymbols1000kmEveryMillimetre)->ArgName("zoomed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench_runMapViewBenchmarks(argc, argv);
}
