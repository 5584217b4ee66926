// libs: mapview
// A turned picture at the closest zoom: a square picture drawn by name with a turn of 30 degrees into a
// target of 20000 and of 40000 pixels a side, centred on a 1920x1080 map image, so that most of the
// target lies off the image. Reports the time of one draw.
// Full size: targets of 20000 and 40000 pixels; INSPEX_BENCH_QUICK=1 uses a tenth of each.

#include "benchmapview.h"
#include "benchutil.h"
#include "geodata/geodata.h"
#include "mapview/picture.h"
#include "platform/qtcanvas.h"

#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kImageWidth = 1920;
constexpr int kImageHeight = 1080;
constexpr double kPictureSide = 8.0; // world units; the scale gives the target's pixels

// An 800 x 800 picture in four flat colour blocks.
QString writePicture(const QTemporaryDir& dir)
{
    QImage img(800, 800, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 40));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            img.setPixel(x, y, qRgb(20, 160, 60));
    const QString name = dir.filePath(QStringLiteral("turned.png"));
    if (!img.save(name, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        std::exit(1);
    }
    return name;
}

void BM_TurnedPicture(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString picture = writePicture(dir);
    const int target = bench_quick() ? int(state.range(0) / 10) : int(state.range(0));
    TGeoSet g;
    g.drawScreenXH = kImageWidth;
    g.drawScreenYH = kImageHeight;
    g.scalePixelToMeter = target / kPictureSide;
    g.doDrawPics = true;
    const double cx = 2600000, cy = 1200000;
    g.screenMinX = cx - kImageWidth / g.scalePixelToMeter / 2;
    g.screenMinY = cy - kImageHeight / g.scalePixelToMeter / 2;
    QImage img(kImageWidth, kImageHeight, QImage::Format_RGB32);
    QtImageCanvas canvas(&img);
    const double h = kPictureSide / 2;
    for (auto _ : state) {
        img.fill(Qt::white);
        geoPicture_drawPictureByName(g, canvas, picture, cx - h, cy - h, cx + h, cy + h, std::acos(-1.0) / 6);
        canvas.suspend();
    }
    // The image lies inside the picture: a draw that left it white drew nothing.
    QImage white(kImageWidth, kImageHeight, QImage::Format_RGB32);
    white.fill(Qt::white);
    if (img == white)
        state.SkipWithError("nothing drawn");
    state.counters["target_px"] = target;
}
BENCHMARK(BM_TurnedPicture)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return bench_runMapViewBenchmarks(argc, argv);
}
