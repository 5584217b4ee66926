#pragma once
// Georeferenced raster images (scanned plans, orthophotos) drawn under the vector layers: a
// process-wide list of images, each placed in world coordinates from its sidecar, a world file or,
// failing both, the current view; drawn for the view of a geo set, JPEGs decoded at 1/2, 1/4 or 1/8 of
// their size when shown that small, and released after 50 draws in which they were not visible.
// Trace category "geoRaster".
//
// Sidecar of an image: the image's name with the extension ".grf", key=value lines "xl", "yl", "xh",
// "yh" (extent), "angle", "pw", "ph" (pixel size) and "doLoadPermanent" ("1" = decode at once and never
// release). The picture cache shares the file name (its keys "pw", "ph", "transparentColor"); lines of
// other keys are kept when the sidecar is rewritten.
//
// World file (".tfw", ".tfwx", ".jgw", ".jgwx", ".pgwx", consulted in this order): six numbers, x pixel
// size, two rotation terms, y pixel size, x and y of the centre of the upper-left pixel. Only unrotated
// world files are used; the others leave the image to be fitted into the view.

#include "geodata/geodata.h"
#include "platform/canvas.h"

#include <QImage>
#include <QString>
#include <vector>

struct TRasterLayer {
    bool isDisplay = true;        // drawn when visible
    bool isLoaded = false;        // decoded by geoRaster_loadImage
    bool isInvalidData = false;   // the image file was missing when added
    QString filename;
    double xl, yl, xh, yh;        // world extent; NaN until placed
    double angle = 0;             // kept in the sidecar; not applied when drawing
    int minScale = 0;             // scale-number range (0 = no limit)
    int maxScale = 0;
    QImage Picture;               // decoded image of every format but ".jpg"
    int picturePixelWidth = 0;    // stored pixel size of the image; 0 = unknown
    int picturePixelHeight = 0;
    bool doLoadPermanent = false; // decode at once when added and never release
    QImage Jpg;                   // decoded ".jpg" image
    int JpgScale = 1;             // 0 full, 1 half, 2 quarter, 3 eighth of the stored size
    int notUsedDrawCounter = 0;   // consecutive draws in which the image was not visible

    TRasterLayer();
};

// Draws after which an image not visible releases its decoded JPEG.
inline constexpr int kRasterReleaseDraws = 50;
// Images whose screen corners lie beyond this many pixels are not drawn.
inline constexpr int kRasterMaxScreenCoord = 100000;
// Images placed into the view fill 1/1.6 of it.
inline constexpr double kRasterFitFactor = 1.6;

// ---- module state -----------------------------------------------------------------------------------
extern std::vector<TRasterLayer> geoRaster_rasterLayers;
// The print-out saves, changes and restores it; no cache image exists, so drawing does not depend on it.
extern bool geoRaster_doUseDrawCache;
// Set false whenever the list changes (an image added or the list emptied).
extern bool geoRaster_isDrawCacheValid;
// Raised by every geoRaster_drawRasters; a drawing loop stops when it changes.
extern int geoRaster_drawCounter;

void geoRaster_initialize();
void geoRaster_finalize();

// ---- placing ----------------------------------------------------------------------------------------
// Adds an image and places it (sidecar, world file, or fitted into the view); its index, -1 on failure.
// A missing file is kept in the list, unplaced and never drawn.
int geoRaster_addRasterFile(const TGeoSet& geoSet, const QString& fileName);
// Places the image from an unrotated world file, with the image's pixel size; false when the file
// cannot be read, is rotated, has a zero pixel size or the pixel size of the image is unknown.
bool geoRaster_readWorldFile(int index, const QString& worldFileName);
// Fits the image into the view of the geo set with its aspect kept and centred, then shrinks it about
// its centre to 1/factor (factor > 0). Nothing happens while the pixel size is unknown.
void geoRaster_fitToView(const TGeoSet& geoSet, int index, double factor);
// Sets the extent and writes the sidecar (next to an existing image only), keeping its other lines:
// the sidecar is read again, whole, and written only from a whole read. A sidecar that cannot be read
// whole, or written, keeps its bytes; the user is told (text 503) and the trace says why. The sidecar
// is replaced as a whole (platform_replaceFile): after a kill or a power cut it is the old file or the
// new one, whole, and another reader meanwhile reads one of them, never a part.
void geoRaster_writeGrf(int index, double xl, double yl, double xh, double yh, double angle);

// ---- decoding and drawing ---------------------------------------------------------------------------
// Decodes one image: ".jpg" at the raster's JpgScale, anything else through the general picture reader.
void geoRaster_loadImage(const TGeoSet& geoSet, int index);
// The JPEG decoding scale (0 to 3) for an image of the given pixel size drawn into w x h pixels: the
// coarsest at which the decoded image is still larger than the target in both directions.
int geoRaster_jpgScaleFor(int pixelWidth, int pixelHeight, int drawWidth, int drawHeight);
// Draws the visible images for the view of the geo set; nothing for a transformed or rotated view.
void geoRaster_drawRasters(const TGeoSet& geoSet, Canvas& canvas);
// Releases every decoded image and empties the list.
void geoRaster_freeRasters();
