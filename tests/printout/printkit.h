#pragma once
// The print-out tests' kit: a small map document in code, the ".grf" extent of an exported image and
// the world-to-pixel mapping through it, and PDF checks with poppler's tools (pdfinfo for the
// document's facts, pdftoppm to render a page for pixel probes).
#include "geodata/geodata.h"

#include <QImage>
#include <QMap>
#include <QPoint>
#include <QString>

namespace printkit {

// Colours 0x00BBGGRR.
inline constexpr int red = 0x0000FF;
inline constexpr int blue = 0xFF0000;
inline constexpr int white = 0xFFFFFF;

// A map document: a polygon layer with a red square of 100 x 100 m centred on (1000, 2000), a white
// background, and a view of viewW x viewH pixels at 1:scale centred on the square.
void buildSquareScene(TGeoSet& g, int viewW = 800, int viewH = 600, double scale = 500);
// Appends a filled polygon (closed ring through the corners) to a new shape layer; its index.
int addFilledBox(TGeoSet& g, double xl, double yl, double xh, double yh, int color);

struct Grf {
    bool ok = false;
    double xl = 0, yl = 0, xh = 0, yh = 0;
    int pw = 0, ph = 0;
    QStringList lines;
};
// Reads a ".grf" (either decimal separator).
Grf readGrf(const QString& path);
// The pixel of the image that shows world point (x, y).
QPoint worldToPixel(const Grf& grf, double x, double y);

// "Key: value" lines of pdfinfo; empty when pdfinfo fails.
QMap<QString, QString> pdfInfo(const QString& pdf);
// Page `page` (from 1) rendered at dpi; a null image when pdftoppm fails.
QImage renderPdfPage(const QString& pdf, int page, int dpi);
// The pixel of a page rendered at dpi at (xMm, yMm) from the paper's top left corner.
QPoint mmToPixel(double xMm, double yMm, int dpi);

// Colour of a pixel as 0x00BBGGRR; -1 outside.
int colorAt(const QImage& image, QPoint p);
// True when every channel is within tol of the colour.
bool near(int color, int expected, int tol = 0);

}  // namespace printkit
