// libs: mapview
// Variables in label texts: a label of 1 MB of "$" (no variable in it), as a drawing with label
// variables switched on expands it:
//  - the expansion alone;
//  - one draw of the labelled point into a 1920x1080 image (the label is expanded several times on the
//    way, and drawn).
// Goal: linear in the text; the draw about as fast as that of the same label without variable
// expansion (which is mostly the shaping of a megabyte of text by Qt). INSPEX_BENCH_QUICK=1 uses 10 KB.

#include "benchmapview.h"
#include "benchutil.h"
#include "geodata/geodata.h"
#include "geodata/geoqueries.h"
#include "mapview/elementdraw.h"
#include "mapview/geographics.h"
#include "platform/qtcanvas.h"

#include <QImage>
#include <memory>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

qsizetype textSize()
{
    return bench_quick() ? 10 * 1024 : 1024 * 1024;
}

QString dollars()
{
    return QString(textSize(), u'$');
}

void BM_ExpandDollars(benchmark::State& state)
{
    const QString text = dollars();
    const TStringList variables{QStringLiteral("a=1")};
    for (auto _ : state)
        benchmark::DoNotOptimize(geoGraphics_expandVariables(text, variables));
}
BENCHMARK(BM_ExpandDollars)->Unit(benchmark::kMillisecond);

// A point layer with one labelled point in the middle of the view, labels 5 px high.
std::unique_ptr<TGeoSet> labelScene(const QString& label)
{
    auto g = std::make_unique<TGeoSet>();
    geoData_initGeoSet(*g);
    g->drawScreenXH = kWidth;
    g->drawScreenYH = kHeight;
    g->scalePixelToMeter = 4;
    TLayer& l = g->aLayers[size_t(geoData_addLayer(*g))];
    l.graphicType = gtPoint;
    l.defaultSymbology.symbPoint.pointSize = 1;
    TElement el;
    el.isDisplay = true;
    el.startPointIndex = el.endPointIndex = 0;
    TPnt p;
    p.x = kWidth / 8.0;
    p.y = kHeight / 8.0;
    l.aPoints.push_back(p);
    el.xl = el.xh = p.x;
    el.yl = el.yh = p.y;
    el.labelString = label;
    el.labelSize = 1.25;
    el.labelX = p.x;
    el.labelY = p.y;
    l.aElements.push_back(el);
    l.elementCount = 1;
    l.pointCount = 1;
    return g;
}

void BM_DrawLabelOfDollars(benchmark::State& state)
{
    const std::unique_ptr<TGeoSet> g = labelScene(dollars());
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QtImageCanvas canvas(&img);
    geoGraphics_doExpandLabelVariables = state.range(0) != 0;
    const QString label = dollars();
    TElement& el = g->aLayers[0].aElements[0];
    // Once beforehand, so that the first run does not carry the set-up of the fonts and the memory.
    geoGraphicsDrawElement(*g, canvas, canvas, 0, 0, 0, -1);
    for (auto _ : state) {
        // A label text of its own each time: the text layout of Qt keeps the shaping of a text it has
        // seen, which an expanded text (a new one each draw) never is.
        el.labelString = QString(label.constData(), label.size());
        img.fill(Qt::white);
        geoGraphicsDrawElement(*g, canvas, canvas, 0, 0, 0, -1);
        canvas.suspend();
    }
    geoGraphics_doExpandLabelVariables = false;
}
BENCHMARK(BM_DrawLabelOfDollars)->ArgName("expand")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench_runMapViewBenchmarks(argc, argv);
}
