#pragma once
// Pictures named in attribute values (photos, scans, symbols): the name is resolved to a file, and per
// picture name a process-wide cache keeps the file, its pixel size, its transparent colour and the
// decoded image. Pictures are drawn into pixel rectangles, scaled, optionally transparent and rotated,
// in tiles of at most 4000 pixels, or fitted into a whole image control. Trace category "geoPicture".
//
// A ".grf" sidecar next to a picture (same name, extension ".grf") holds key=value lines: "pw" and
// "ph" (pixel size) and "transparentColor" (0x00BBGGRR; absent or empty = none).

#include "foundation/datetime.h"
#include "geodata/geodata.h"
#include "mapview/picturecodec.h"
#include "platform/canvas.h"

#include <QImage>
#include <QString>
#include <vector>

// One cache entry per distinct (expanded) picture name.
struct TPicProp {
    QString picName;             // the name after variable expansion, compared exactly
    QString fullFilename;        // the resolved file
    int picWidth = 0;            // pixel size; 0 when unknown
    int picHeight = 0;
    int transparentColor = -1;   // -1 = none
    TDateTime fileDate = 0;      // modification time of the file when the entry was made; 0 = missing
    QImage jpg;                  // decoded images (null = absent); owned by the cache
    int jpgScale = 1;            // 1, 2, 4 or 8: the fraction of the stored size that jpg holds
    QImage png;
    QImage pPicture;
    TDateTime lastDrawTime = 0;
    int drawCounter = 0;               // draws of this entry
    qint64 overAllDrawCounter = 0;     // global draw counter at the last draw; 0 = images released
};

// Limits of picture drawing.
inline constexpr int kPictureTileSize = 4000;            // pixels per tile side at most
inline constexpr qint64 kPictureJpgTransparentArea = 1000000;  // a transparent colour is dropped above
inline constexpr qint64 kPictureTransparentArea = 500000;     //   these target areas (JPEG / others)
inline constexpr double kPictureMinAngle = 0.001745277;  // radians; smaller angles count as 0
inline constexpr int kPictureMaxImages = 50;             // decoded images kept
inline constexpr int kPictureRotatedKeyColor = 16777214; // transparent colour of rotated bitmaps

// ---- module state -----------------------------------------------------------------------------------
void geoPicture_initialize();
// Releases the cache.
void geoPicture_finalize();
const std::vector<TPicProp>& geoPicture_cache();
int geoPicture_heldImageCount();
qint64 geoPicture_heldImageSize();  // sum of picWidth * picHeight / 1000 over entries with images
qint64 geoPicture_drawCounter();
int geoPicture_jpgErrorCount();

// ---- lookup -----------------------------------------------------------------------------------------
// The cache index of the picture (a new entry when the name is new, also for a missing file), its file
// and its pixel size (0 when unknown). basePath: ";"-separated folders searched first.
int geoPicture_getPictureIndex(const TGeoSet& geoSet, const QString& picName, QString& fileName, int& width,
                               int& height, const QString& basePath);
void geoPicture_getPictureFileInfo(const TGeoSet& geoSet, const QString& picName, QString& fileName, int& width,
                                   int& height, const QString& basePath);
// Finds fileName along searchFolders also under its spelling variants: umlauts written "ae", "oe",
// "ue", and the lower-case name with every character but a-z, 0-9 and the folder separators written
// "_". result = fileName when nothing is found.
void geoPicture_resolvePictureFile(const QString& fileName, const QString& searchFolders, QString& result);

// ---- loaders ----------------------------------------------------------------------------------------
// The JPEG scale (1, 2, 4 or 8) for a pw x ph picture drawn into W x H pixels: the coarsest at which the
// picture stays larger than the target, adjusted by the "fixjpgScale" value.
int geoPicture_chooseJpgScale(int pw, int ph, int targetWidth, int targetHeight, const QString& fixjpgScale);
// The decoded image of a cache entry (null when it cannot be decoded), from the cache when still valid.
QImage geoPicture_getJpg(int index, int targetWidth, int targetHeight);
QImage geoPicture_getPng(int index);
QImage geoPicture_getPicture(int index);
// Releases the images of the least recently drawn entries once more than 50 are held.
void geoPicture_trimCache();

// ---- drawing ----------------------------------------------------------------------------------------
// The picture of picName drawn into the world rectangle, fitted with its aspect kept, turned by angle
// radians.
void drawPicture(TGeoSet& geoSet, Canvas& canvas, const QString& picName, double xl, double yl, double xh, double yh,
                 double angle);
// The same, drawn again (twice at most) after a JPEG drawing error.
void geoPicture_drawPictureByName(TGeoSet& geoSet, Canvas& canvas, const QString& picName, double xl, double yl,
                                  double xh, double yh, double angle);
// A decoded picture into the pixel rectangle (left, top, right, bottom).
void drawJpg(Canvas& canvas, int left, int top, int right, int bottom, const QImage& jpg, int transparentColor,
             bool forceCopy, double angle);
void drawPng(Canvas& canvas, int left, int top, int right, int bottom, const QImage& png, int transparentColor,
             bool forceCopy, double angle);
void geoPicture_drawBitmapTiled(Canvas& canvas, int left, int top, int right, int bottom,
                                const TPictureBitmap& bitmap, int transparentColor, bool forceCopy, double angle);
void drawPicture(Canvas& canvas, int left, int top, int right, int bottom, const QImage& picture,
                 int transparentColor, bool forceCopy, double angle);
// The bitmap stretched onto the rectangle (a transparent bitmap draws transparently).
void drawBitmap(Canvas& canvas, int left, int top, int right, int bottom, const TPictureBitmap& bitmap,
                int transparentColor, bool forceCopy);
// The bitmap turned by angle radians and drawn centred on (centreX, centreY); the uncovered corners and
// the pixels of transparentColor (16777214 when -1) stay transparent.
void drawRotatedBitmap(Canvas& canvas, int centreX, int centreY, int transparentColor, const TPictureBitmap& bitmap,
                       double angle);
bool geoPicture_isRotatedTransparent();

// Draws the bitmap into the whole image control (the canvas), fitted with its aspect kept and centred,
// then scaled about the centre by zoomFactor; with useHalftone it is first shrunk or grown smoothly.
void pictureDraw_fitBitmapToImage(Canvas& image, const QImage& bitmap, bool useHalftone, double zoomFactor);
