/*
 * Helpers for the print-out tests: a one-square map document built in code, the ".grf" extent of
 * an exported image and the mapping from world to image pixels through it. It also runs pdfinfo
 * and pdftoppm through QProcess to check written PDFs, and probes colours packed as 0x00BBGGRR. A
 * test builds a scene, prints or exports it, then reads the output back with these and compares
 * pixels with near().
 */
#include "tests/printout/printkit.h"

#include "foundation/strings.h"
#include "geodata/postload.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>

namespace printkit {

// The new layer is named "box" plus its index; the fill and line colours are both the given
// colour, with width 0.
int addFilledBox(TGeoSet& g, double xl, double yl, double xh, double yh, int color)
{
    const int l = geoData_addLayer(g);
    TLayer& L = g.aLayers[size_t(l)];
    L.tableName = L.layerName = QStringLiteral("box%1").arg(l);
    L.graphicType = gtShape;
    L.isDisplay = true;
    L.defaultSymbology.color = color;
    L.defaultSymbology.fillColor = color;
    L.defaultSymbology.width = 0;
    geoData_addColumn(L, QStringLiteral("id"), QStringLiteral("integer"));
    const int e = geoData_addElement(g, l, true, 10);
    g.aLayers[size_t(l)].aElements[size_t(e)].isDisplay = true;
    TPntArray ring;
    // The ring has five points, closed by repeating the first corner: (xl, yl), (xl, yh), (xh,
    // yh), (xh, yl), (xl, yl).
    for (auto [x, y] : {std::pair{xl, yl}, {xl, yh}, {xh, yh}, {xh, yl}, {xl, yl}}) {
        TPnt p;
        p.x = x;
        p.y = y;
        ring.push_back(p);
    }
    geoData_setElemPoints(g, l, e, ring, false);
    // Updates every element of the new layer, 0 to elementCount - 1, after its points are set.
    geoData_updateElements(g, l, 0, g.aLayers[size_t(l)].elementCount - 1, false);
    return l;
}

void buildSquareScene(TGeoSet& g, int viewW, int viewH, double scale)
{
    geoData_initGeoSet(g);
    g.colorBackground = white;
    addFilledBox(g, 950, 1950, 1050, 2050, red);
    g.drawScreenXH = viewW;
    g.drawScreenYH = viewH;
    // At the default 1:500 this is 6 pixels per metre. An 800 by 600 view is then 133.3 by 100 m,
    // so screenMinX = 1000 - 66.7 = 933.3 and screenMinY = 1950, and the square fills the view's
    // height exactly.
    g.scalePixelToMeter = 3000.0 / scale;
    g.screenMinX = 1000 - viewW / g.scalePixelToMeter / 2;
    g.screenMinY = 2000 - viewH / g.scalePixelToMeter / 2;
}

Grf readGrf(const QString& path)
{
    Grf r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return r;
    const QString text = QString::fromLatin1(f.readAll());
    r.lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Splitting on CRLF yields one line for a file with LF endings, so the file is split again on
    // LF.
    if (r.lines.size() == 1) r.lines = text.split(u'\n', Qt::SkipEmptyParts);
    int found = 0;
    for (const QString& line : r.lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // A value that does not parse becomes NaN but its key still counts towards the six.
        const double v = strings_strToFloatDef(value, std::nan(""));
        if (key == "xl") r.xl = v, ++found;
        else if (key == "yl") r.yl = v, ++found;
        else if (key == "xh") r.xh = v, ++found;
        else if (key == "yh") r.yh = v, ++found;
        else if (key == "pw") r.pw = int(v), ++found;
        else if (key == "ph") r.ph = int(v), ++found;
    }
    // ok requires all six keys counted; a missing key leaves ok false and that field at 0.
    r.ok = found == 6;
    return r;
}

QPoint worldToPixel(const Grf& grf, double x, double y)
{
    const double px = (x - grf.xl) / (grf.xh - grf.xl) * grf.pw;
    // y is flipped so that yh is row 0. For example, with yl = 0, yh = 100 and ph = 200, y = 75
    // gives row 50; floor puts a boundary point in the pixel to its right or below.
    const double py = (grf.yh - y) / (grf.yh - grf.yl) * grf.ph;
    return QPoint(int(std::floor(px)), int(std::floor(py)));
}

QMap<QString, QString> pdfInfo(const QString& pdf)
{
    QMap<QString, QString> info;
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    // Times out after 30 s; a timeout or a non-zero exit gives an empty map.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return info;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        // The key is the text before the first colon and the value is trimmed of pdfinfo's
        // padding; lines without a colon, or starting with one, are skipped.
        if (colon > 0) info.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return info;
}

QImage renderPdfPage(const QString& pdf, int page, int dpi)
{
    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/page");
    QProcess p;
    // -f and -l give the same page, so only that page is rendered, and -singlefile makes the
    // output file base.png with no page number.
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                         QString::number(page), QStringLiteral("-l"), QString::number(page),
                                         QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, base});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return QImage();
    // The image is loaded here, while the temporary folder still exists.
    return QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

QPoint mmToPixel(double xMm, double yMm, int dpi)
{
    // floor: 40 mm at 72 dpi is 113.4, so pixel 113.
    return QPoint(int(std::floor(xMm / 25.4 * dpi)), int(std::floor(yMm / 25.4 * dpi)));
}

int colorAt(const QImage& image, QPoint p)
{
    if (!image.valid(p)) return -1;
    const QRgb c = image.pixel(p);
    // Red goes in the low byte, matching the red constant 0x0000FF.
    return qRed(c) | (qGreen(c) << 8) | (qBlue(c) << 16);
}

bool near(int color, int expected, int tol)
{
    if (color < 0) return false;
    // Each of the three bytes is compared on its own; a -1 from colorAt is never near.
    for (int shift : {0, 8, 16})
        if (std::abs(((color >> shift) & 0xFF) - ((expected >> shift) & 0xFF)) > tol) return false;
    return true;
}

}  // namespace printkit
