/*
 * Keeps the list of raster layers (georeferenced picture files) and draws them into the map. A
 * raster gets its world extent from a .grf sidecar, else from a world file, else by fitting it
 * into the current view, and the last two are written to a sidecar; a NaN extent marks a raster
 * without placement, which is never drawn. Images are decoded lazily: JPEGs at 1/1 to 1/8 of their
 * stored size as the drawn size asks, other formats once at full size. Each draw walks the layers
 * in list order, releases JPEG images of rasters left undrawn for a while and stops when a newer
 * draw starts.
 */
#include "mapview/rasterimages.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/stringlist.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geoqueries.h"
#include "mapview/geographics.h"
#include "mapview/picture.h"
#include "mapview/picturecodec.h"
#include "platform/clock.h"

#include <QFileInfo>
#include <cmath>
#include <limits>

std::vector<TRasterLayer> geoRaster_rasterLayers;
bool geoRaster_doUseDrawCache = true;
// Cleared when a raster is added and when the list is freed; nothing in this file sets it true.
bool geoRaster_isDrawCacheValid = false;
// Bumped at the start of each geoRaster_drawRasters call; a running draw stops once it no longer
// holds the latest value.
int geoRaster_drawCounter = 0;

// A NaN extent means no placement: geoRaster_drawRasters skips the raster and
// geoRaster_addRasterFile fits it into the view.
TRasterLayer::TRasterLayer()
    : xl(std::numeric_limits<double>::quiet_NaN()),
      yl(std::numeric_limits<double>::quiet_NaN()),
      xh(std::numeric_limits<double>::quiet_NaN()),
      yh(std::numeric_limits<double>::quiet_NaN())
{
}

namespace {

const QString kModule = QStringLiteral("geoRaster");

qint64 g_loadTimeTotal = 0;
qint64 g_drawTimeTotal = 0;
int g_drawCount = 0;

void trace(int level, const QString& text) { debugMessage_write(kModule, level, text); }

TRasterLayer* raster(int index)
{
    // A null pointer for any index out of range; the pointer stays valid only until the list grows
    // or is cleared.
    if (index < 0 || size_t(index) >= geoRaster_rasterLayers.size()) return nullptr;
    return &geoRaster_rasterLayers[size_t(index)];
}

QString sidecarName(const QString& fileName) { return fileFunc_changeFileExt(fileName, QStringLiteral(".grf")); }

// Only the extension .jpg, in any case, takes the scaled JPEG path; every other extension is read
// through QImageReader.
bool isJpg(const QString& fileName)
{
    return fileFunc_extractFileExt(fileName).toLower() == QLatin1String(".jpg");
}

qint64 nowMs() { return platform_clock().monotonicMs(); }

struct ViewExtent {
    double xl, yl, xh, yh;
};

// World extent of the drawn screen: pixels divided by scalePixelToMeter, e.g. 1000 pixels at 2
// give a view 500 wide from screenMinX.
ViewExtent viewExtent(const TGeoSet& geoSet)
{
    const double s = geoSet.scalePixelToMeter;
    return {geoSet.screenMinX, geoSet.screenMinY, geoSet.screenMinX + geoSet.drawScreenXH / s,
            geoSet.screenMinY + geoSet.drawScreenYH / s};
}

// Reads the sidecar into the raster; false when it cannot be read.
bool readSidecar(TRasterLayer& r, const QString& grf)
{
    try {
        TStringList lines;
        lines.setText(ansi_readFile(grf));
        r.xl = strings_strToFloatDef(lines.value(u"xl"), 0);
        r.yl = strings_strToFloatDef(lines.value(u"yl"), 0);
        r.xh = strings_strToFloatDef(lines.value(u"xh"), 0);
        r.yh = strings_strToFloatDef(lines.value(u"yh"), 0);
        r.angle = strings_strToFloatDef(lines.value(u"angle"), 0);
        // pw and ph only fill a size still unknown, so a size already taken from the image wins
        // over the sidecar.
        if (r.picturePixelWidth <= 0 || r.picturePixelHeight <= 0) {
            r.picturePixelWidth = strings_strToInt(lines.value(u"pw"));
            r.picturePixelHeight = strings_strToInt(lines.value(u"ph"));
        }
        r.doLoadPermanent = lines.value(u"doLoadPermanent") == QLatin1String("1");
        return true;
    } catch (const std::exception&) {
        // A failed read leaves the raster without placement, so geoRaster_addRasterFile fits it
        // into the view.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        r.xl = r.yl = r.xh = r.yh = nan;
        r.angle = 0;
        return false;
    }
}

// The pixel size stored in a JPEG's header (the full size, whatever scale the image is decoded at).
void takeJpegPixelSize(TRasterLayer& r)
{
    int w = 0;
    int h = 0;
    if (pictureCodec_jpegSize(r.filename, w, h) && w > 0 && h > 0) {
        r.picturePixelWidth = w;
        r.picturePixelHeight = h;
    }
}

QString sizeLine(const TRasterLayer& r, int imageWidth, int imageHeight, int sx1, int sy1, int sx2, int sy2)
{
    // sy1 belongs to the lower corner and so is the larger screen y: the height is sy1 - sy2 + 1,
    // computed in 64 bits.
    return Format(u"  Raster size: w=%d h=%d (w=%d h=%d)  Draw size: pos=%d/%d w=%d h=%d  Extent: xl=%1.3f "
                  u"yl=%1.3f xh=%1.3f yh=%1.3f",
                  {r.picturePixelWidth, r.picturePixelHeight, imageWidth, imageHeight, sx1, sy2,
                   qint64(sx2) - sx1 + 1, qint64(sy1) - sy2 + 1, r.xl, r.yl, r.xh, r.yh});
}

}  // namespace

// ---- module state -----------------------------------------------------------------------------------

void geoRaster_initialize()
{
    geoRaster_rasterLayers.clear();
    geoRaster_doUseDrawCache = true;
    geoRaster_isDrawCacheValid = false;
    geoRaster_drawCounter = 0;
    g_loadTimeTotal = 0;
    g_drawTimeTotal = 0;
    g_drawCount = 0;
}

void geoRaster_finalize()
{
    geoRaster_initialize();
    geoRaster_rasterLayers.shrink_to_fit();
}

// ---- placing ----------------------------------------------------------------------------------------

int geoRaster_addRasterFile(const TGeoSet& geoSet, const QString& fileName)
{
    int index = -1;
    try {
        geoRaster_rasterLayers.emplace_back();
        index = int(geoRaster_rasterLayers.size()) - 1;
        {
            TRasterLayer& r = geoRaster_rasterLayers.back();
            r.filename = fileName;
            // A missing file still gets an entry and its index, but no placement, so it is never
            // drawn.
            r.isInvalidData = !fileFunc_fileExists(fileName);
            if (r.isInvalidData) {
                geoRaster_isDrawCacheValid = false;
                return index;
            }
        }
        const QString grf = sidecarName(fileName);
        bool hasSidecar = false;
        if (fileFunc_fileExists(grf)) hasSidecar = readSidecar(geoRaster_rasterLayers[size_t(index)], grf);
        // Decoding here is needed only to learn a pixel size for a world file or a fit, or because
        // the raster is kept loaded; placed rasters decode on their first draw.
        if (!hasSidecar || geoRaster_rasterLayers[size_t(index)].doLoadPermanent) geoRaster_loadImage(geoSet, index);

        // JPEGs read their world files as well: their pixel size comes from the header.
        if (!hasSidecar && geoRaster_rasterLayers[size_t(index)].isLoaded) {
            // The first world file that reads wins and is copied into a new sidecar, so the next
            // run takes the sidecar path.
            for (const char* ext : {".tfw", ".tfwx", ".jgw", ".jgwx", ".pgwx"}) {
                const QString worldFile = fileFunc_changeFileExt(fileName, QString::fromLatin1(ext));
                if (!fileFunc_fileExists(worldFile) || !geoRaster_readWorldFile(index, worldFile)) continue;
                const TRasterLayer& r = geoRaster_rasterLayers[size_t(index)];
                geoRaster_writeGrf(index, r.xl, r.yl, r.xh, r.yh, r.angle);
                break;
            }
        }
        // Still without placement, for instance when no world file exists: the image is decoded if
        // needed for its pixel size and fitted into the view.
        if (std::isnan(geoRaster_rasterLayers[size_t(index)].xl)) {
            if (!geoRaster_rasterLayers[size_t(index)].isLoaded) geoRaster_loadImage(geoSet, index);
            geoRaster_fitToView(geoSet, index, kRasterFitFactor);
            // An image that cannot be decoded has no pixel size and stays unplaced: no sidecar, so
            // that a later run does not take a zero extent for a placement.
            const TRasterLayer& r = geoRaster_rasterLayers[size_t(index)];
            if (!std::isnan(r.xl)) geoRaster_writeGrf(index, r.xl, r.yl, r.xh, r.yh, r.angle);
        }
        geoRaster_isDrawCacheValid = false;
        return index;
    } catch (...) {
        windowsDialogs_showMessage(language_loadStr(3301, QStringLiteral("Rasterdatei kann nicht geladen werden!")));
        geoRaster_isDrawCacheValid = false;
        return -1;
    }
}

bool geoRaster_readWorldFile(int index, const QString& worldFileName)
{
    TRasterLayer* r = raster(index);
    if (!r) return false;
    try {
        TStringList lines;
        lines.setText(ansi_readFile(worldFileName));
        // Six numbers in the usual world file order: pixel width, two rotation terms, pixel
        // height, and the centre of the upper left pixel.
        if (lines.count() < 6) return false;
        double v[6];
        for (int i = 0; i < 6; ++i)
            if (!strings_tryStrToFloat(lines[i].trimmed(), v[i])) return false;
        const double a = v[0], d = v[1], b = v[2], e = v[3], c = v[4], f = v[5];
        // Rotated or sheared world files and zero pixel sizes are rejected.
        if (d != 0 || b != 0 || a == 0 || e == 0) return false;
        // A decoded Picture gives the size; a JPEG, whose decoded image may be scaled, uses the
        // stored pixel size.
        const int w = r->Picture.isNull() ? r->picturePixelWidth : r->Picture.width();
        const int h = r->Picture.isNull() ? r->picturePixelHeight : r->Picture.height();
        if (w <= 0 || h <= 0) return false;
        // The file names the centre of the first pixel, so half a pixel is taken off. Example: a =
        // 0.5, e = -0.5, c = 100.25, f = 200.75 and a 4 x 2 picture give xl 100, yl 201, xh 102,
        // yh 200, swapped into yl 200, yh 201.
        double xl = c - a / 2;
        double yl = f - e / 2;
        double xh = xl + a * w;
        double yh = yl + e * h;
        if (xl > xh) std::swap(xl, xh);
        if (yl > yh) std::swap(yl, yh);
        if (!std::isfinite(xl) || !std::isfinite(yl) || !std::isfinite(xh) || !std::isfinite(yh)) return false;
        r->xl = xl;
        r->yl = yl;
        r->xh = xh;
        r->yh = yh;
        return true;
    } catch (...) {
        return false;
    }
}

void geoRaster_fitToView(const TGeoSet& geoSet, int index, double factor)
{
    TRasterLayer* r = raster(index);
    // Needs a pixel size and a positive scale; the extent stays as it was otherwise.
    if (!r || r->picturePixelHeight <= 0 || r->picturePixelWidth <= 0 || !(geoSet.scalePixelToMeter > 0)) return;
    const ViewExtent v = viewExtent(geoSet);
    const double vw = v.xh - v.xl;
    const double vh = v.yh - v.yl;
    if (!(vw > 0) || !(vh > 0)) return;
    double xl, yl, xh, yh;
    // The picture fills the view's height when the view is relatively wider, else its width. A
    // 1000 x 500 view and a 2000 x 2000 picture give a 500 x 500 extent starting 250 in from the
    // left.
    if (vw / vh > double(r->picturePixelWidth) / r->picturePixelHeight) {
        const double w = r->picturePixelWidth * vh / r->picturePixelHeight;
        xl = v.xl + (vw - w) / 2;
        xh = xl + w;
        yl = v.yl;
        yh = v.yh;
    } else {
        const double h = r->picturePixelHeight * vw / r->picturePixelWidth;
        yl = v.yl + (vh - h) / 2;
        yh = yl + h;
        xl = v.xl;
        xh = v.xh;
    }
    // The extent shrinks about its centre by factor (grows when below 1); zero or negative factors
    // leave the fit as is.
    if (factor > 0) {
        const double cx = (xl + xh) / 2;
        const double cy = (yl + yh) / 2;
        const double hw = (xh - xl) / factor / 2;
        const double hh = (yh - yl) / factor / 2;
        xl = cx - hw;
        xh = cx + hw;
        yl = cy - hh;
        yh = cy + hh;
    }
    r->xl = xl;
    r->yl = yl;
    r->xh = xh;
    r->yh = yh;
}

void geoRaster_writeGrf(int index, double xl, double yl, double xh, double yh, double angle)
{
    TRasterLayer* r = raster(index);
    if (!r) return;
    // The extent in memory changes even when no sidecar can be written.
    r->xl = xl;
    r->yl = yl;
    r->xh = xh;
    r->yh = yh;
    r->angle = angle;
    // Only next to the image itself; the name comes from a legend file or a dropped file.
    if (!QFileInfo(r->filename).isFile()) return;
    const QString grf = sidecarName(r->filename);
    trace(1, QStringLiteral("Save raster prop file \"%1\".").arg(grf));
    try {
        // The one change of a file on a fresh whole read (text_rewriteLines): read again, whole, at
        // the moment of the write, under the file's lock, and replaced only while no other program
        // wrote it since: its other lines (a picture's keys, another program's) stay. A sidecar that
        // cannot be read whole (its open failing, a read error at any byte) is not written over: the
        // change throws, and the user is told below. Nothing at the path gives a new file.
        text_rewriteLines(grf, [&](TStringList& lines) {
            lines.setValue(QStringLiteral("xl"), Format(u"%1.3f", {xl}));
            lines.setValue(QStringLiteral("yl"), Format(u"%1.3f", {yl}));
            lines.setValue(QStringLiteral("xh"), Format(u"%1.3f", {xh}));
            lines.setValue(QStringLiteral("yh"), Format(u"%1.3f", {yh}));
            lines.setValue(QStringLiteral("angle"), Format(u"%1.6f", {angle}));
            lines.setValue(QStringLiteral("pw"), Format(u"%d", {r->picturePixelWidth}));
            lines.setValue(QStringLiteral("ph"), Format(u"%d", {r->picturePixelHeight}));
            lines.setValue(QStringLiteral("doLoadPermanent"),
                           r->doLoadPermanent ? QStringLiteral("1") : QStringLiteral("0"));
        });
    } catch (const std::exception& e) {
        // The sidecar keeps its old lines; the placement holds for this run.
        trace(1, QStringLiteral("Raster prop file \"%1\" not saved: %2").arg(grf, QString::fromUtf8(e.what())));
        windowsDialogs_showMessage(
            language_fmtLoadStr(503, {grf}, QStringLiteral("Datei '%s' kann nicht gespeichert werden.")));
    }
}

// ---- decoding and drawing ---------------------------------------------------------------------------

void geoRaster_loadImage(const TGeoSet& geoSet, int index)
{
    (void)geoSet;
    TRasterLayer* r = raster(index);
    if (!r || !fileFunc_fileExists(r->filename)) return;
    try {
        // Both images are dropped first, so a failed decode leaves the raster unloaded with no
        // stale image.
        r->Picture = QImage();
        r->Jpg = QImage();
        r->isLoaded = false;
        trace(4, QStringLiteral("Load \"%1\"...").arg(r->filename));
        QString error;
        if (isJpg(r->filename)) {
            QImage image;
            // JpgScale is an exponent: 0 to 3 give the denominators 1, 2, 4 and 8.
            if (pictureCodec_decodeJpeg(r->filename, 1 << std::clamp(r->JpgScale, 0, 3), image, &error)) {
                r->Jpg = image;
                r->isLoaded = true;
                // The size comes from the header, not the decoded image, which may be scaled.
                if (r->picturePixelWidth <= 0 || r->picturePixelHeight <= 0) takeJpegPixelSize(*r);
            } else {
                trace(4, QStringLiteral("  Can not load raster: %1").arg(r->filename));
            }
            return;
        }
        const qint64 start = nowMs();
        QImage image;
        if (pictureCodec_readImage(r->filename, image, &error)) {
            r->Picture = image;
            r->isLoaded = true;
            if (r->picturePixelWidth <= 0 || r->picturePixelHeight <= 0) {
                r->picturePixelWidth = image.width();
                r->picturePixelHeight = image.height();
            }
        } else {
            trace(4, QStringLiteral("  Can not load raster: %1").arg(r->filename));
        }
        const qint64 elapsed = nowMs() - start;
        g_loadTimeTotal += elapsed;
        trace(4, Format(u"  Load time: %d msecs", {elapsed}));
    } catch (...) {
    }
}

int geoRaster_jpgScaleFor(int pixelWidth, int pixelHeight, int drawWidth, int drawHeight)
{
    // Spans may be negative (screen y runs opposite to world y), so only their sizes count. The
    // result is the coarsest exponent at which both sides stay larger than drawn: 8000 x 6000
    // drawn at 900 x 700 gives 3, a 1000 x 750 decode.
    const qint64 w = std::abs(qint64(drawWidth));
    const qint64 h = std::abs(qint64(drawHeight));
    if (8 * w < pixelWidth && 8 * h < pixelHeight) return 3;
    if (4 * w < pixelWidth && 4 * h < pixelHeight) return 2;
    if (2 * w < pixelWidth && 2 * h < pixelHeight) return 1;
    return 0;
}

namespace {

// A raster's corners on the screen: (sx1, sy1) of its lower left, (sx2, sy2) of its upper right.
struct ScreenCorners {
    int sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
};

// Shown at this scale, within the view and with corners the screen can take.
bool isRasterVisible(const TRasterLayer& r, int scaleNumber, const ViewExtent& v, const ScreenCorners& c)
{
    // Corners beyond kRasterMaxScreenCoord in either direction make the raster count as not shown.
    const auto onScreen = [](int coord) { return coord >= -kRasterMaxScreenCoord && coord <= kRasterMaxScreenCoord; };
    // minScale and maxScale of 0 or less impose no limit; the extent test includes rasters
    // touching the view's edge.
    return r.isDisplay && !(r.maxScale > 0 && scaleNumber > r.maxScale) && !(r.minScale > 0 && scaleNumber < r.minScale)
           && r.xl <= v.xh && r.yl <= v.yh && r.xh >= v.xl && r.yh >= v.yl && onScreen(c.sx1) && onScreen(c.sy1)
           && onScreen(c.sx2) && onScreen(c.sy2);
}

// A raster not drawn for kRasterReleaseDraws draws in a row gives up its image, unless it is kept.
void noteNotDrawn(TRasterLayer& r)
{
    ++r.notUsedDrawCounter;
    // Only the JPEG image is released, and a Picture stays; a raster with doLoadPermanent keeps
    // its image.
    if (r.notUsedDrawCounter == kRasterReleaseDraws && !r.doLoadPermanent) {
        r.Jpg = QImage();
        r.notUsedDrawCounter = 0;
        trace(4, QStringLiteral("  Release raster %1").arg(r.filename));
    }
}

// Decodes the JPEG raster k at the scale its drawn size asks for, unless it is held at that detail.
void loadJpgDetail(TRasterLayer& r, size_t k, const ScreenCorners& c)
{
    const int s = geoRaster_jpgScaleFor(r.picturePixelWidth, r.picturePixelHeight, c.sx2 - c.sx1, c.sy2 - c.sy1);
    // A held image coarser than needed is dropped; a finer one is kept and drawn, with JpgScale
    // still naming its own scale.
    if (!r.Jpg.isNull() && r.JpgScale > s) r.Jpg = QImage();
    if (!r.Jpg.isNull()) return;
    r.JpgScale = s;
    trace(4, Format(u"  Raster detailed load: %d", {s}));
    const qint64 loadStart = nowMs();
    QImage image;
    QString error;
    if (pictureCodec_decodeJpeg(r.filename, 1 << s, image, &error)) r.Jpg = image;
    const qint64 elapsed = nowMs() - loadStart;
    g_loadTimeTotal += elapsed;
    trace(4, Format(u"  Load time: %d msecs", {elapsed}));
    // The first successful decode of a raster without pixel size takes it from the header and
    // saves it to the sidecar.
    if (!r.Jpg.isNull() && (r.picturePixelWidth <= 0 || r.picturePixelHeight <= 0)) {
        takeJpegPixelSize(r);
        trace(4, QStringLiteral("saveGeoReference \"%1\"...").arg(r.filename));
        geoRaster_writeGrf(int(k), r.xl, r.yl, r.xh, r.yh, r.angle);
    }
}

void noteDrawTime(qint64 drawStart)
{
    const qint64 elapsed = nowMs() - drawStart;
    g_drawTimeTotal += elapsed;
    trace(4, Format(u"  Draw time: %d msecs", {elapsed}));
}

// Draws raster k; false when it has no image to draw.
bool drawRaster(const TGeoSet& geoSet, Canvas& canvas, size_t k, const ScreenCorners& c, bool forceCopy)
{
    TRasterLayer& r = geoRaster_rasterLayers[k];
    if (isJpg(r.filename)) {
        loadJpgDetail(r, k, c);
        if (r.Jpg.isNull()) return false;
        trace(4, sizeLine(r, r.Jpg.width(), r.Jpg.height(), c.sx1, c.sy1, c.sx2, c.sy2));
        const qint64 drawStart = nowMs();
        // The upper corner's sy2 is passed as top; no transparent colour and no rotation.
        drawJpg(canvas, c.sx1, c.sy2, c.sx2, c.sy1, r.Jpg, -1, forceCopy, 0);
        noteDrawTime(drawStart);
        return true;
    }
    if (!r.isLoaded) geoRaster_loadImage(geoSet, int(k));
    TRasterLayer& loaded = geoRaster_rasterLayers[k];
    if (!loaded.isLoaded || loaded.Picture.isNull()) return false;
    trace(3, sizeLine(loaded, loaded.Picture.width(), loaded.Picture.height(), c.sx1, c.sy1, c.sx2, c.sy2));
    const qint64 drawStart = nowMs();
    drawPicture(canvas, c.sx1, c.sy2, c.sx2, c.sy1, loaded.Picture, -1, true, 0);
    noteDrawTime(drawStart);
    return true;
}

}  // namespace

void geoRaster_drawRasters(const TGeoSet& geoSet, Canvas& canvas)
{
    const int myDraw = ++geoRaster_drawCounter;
    // The counter is bumped before this return, so a transformed or rotated view still stops an
    // older draw; rasters are only drawn unrotated.
    if (geoSet.isTransformed || geoSet.activeRotation != 0 || !(geoSet.scalePixelToMeter > 0)) return;
    const qint64 start = nowMs();
    const int scaleNumber = geoData_getScaleNumber(geoSet);
    const ViewExtent v = viewExtent(geoSet);
    const bool printMode = geoGraphics_getDpi() > 96;
    int drawn = 0;
    // When another call starts while this one runs, the counter moves on and this loop stops
    // before the next raster.
    for (size_t k = 0; k < geoRaster_rasterLayers.size() && myDraw == geoRaster_drawCounter; ++k) {
        try {
            TRasterLayer& r = geoRaster_rasterLayers[k];
            if (std::isnan(r.xl)) continue;
            ScreenCorners c;
            geoGraphics_worldToScreen(geoSet, c.sx1, c.sy1, r.xl, r.yl);
            geoGraphics_worldToScreen(geoSet, c.sx2, c.sy2, r.xh, r.yh);
            if (!isRasterVisible(r, scaleNumber, v, c)) {
                noteNotDrawn(r);
                continue;
            }
            r.notUsedDrawCounter = 0;
            trace(4, QStringLiteral("Draw \"%1\"...").arg(r.filename));
            // Copying is forced when printing above 96 dpi or when the raster is wider than the
            // view.
            const bool forceCopy = printMode || (r.xh - r.xl) > (v.xh - v.xl);
            if (!drawRaster(geoSet, canvas, k, c, forceCopy)) continue;
            ++drawn;
            ++g_drawCount;
        } catch (...) {
        }
    }
    // Totals are traced only when something was drawn; the load and draw times are totals since
    // initialisation.
    if (drawn > 0)
        trace(3, Format(u"  raster totaltime=%d loadtime=%d drawtime=%d count=%d actScale=%d",
                        {nowMs() - start, g_loadTimeTotal, g_drawTimeTotal, drawn, scaleNumber}));
}

void geoRaster_freeRasters()
{
    try {
        for (TRasterLayer& r : geoRaster_rasterLayers) {
            r.Picture = QImage();
            r.Jpg = QImage();
        }
    } catch (...) {
    }
    geoRaster_rasterLayers.clear();
    geoRaster_isDrawCacheValid = false;
}
