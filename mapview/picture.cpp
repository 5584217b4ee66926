/*
 * Keeps a process-wide cache of pictures keyed by their expanded names, finds each picture's file,
 * decodes it on demand and draws it into screen rectangles, cut into tiles and optionally turned.
 * drawPicture gets an entry index from geoPicture_getPictureIndex, maps the world rectangle to
 * pixels and loads the image through the loader for its extension. It then stamps the entry with
 * the global draw counter, trims the cache and hands the image to drawJpg, drawPng or
 * geoPicture_drawBitmapTiled. All three go through drawSourceTiled into drawBitmap or
 * drawRotatedBitmap. The cache and its counters are shared state; entries are only appended, so
 * indexes hold until geoPicture_initialize.
 */
#include "mapview/picture.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/stringlist.h"
#include "foundation/strings.h"
#include "geodata/geoqueries.h"
#include "mapview/geographics.h"
#include "platform/clock.h"
#include "platform/system.h"

#include <QFileInfo>
#include <QPainter>
#include <cmath>

namespace {

// Module name under which every trace line of this file is written.
const QString kModule = QStringLiteral("geoPicture");

// One entry per distinct expanded picture name, appended only, so an index returned by
// geoPicture_getPictureIndex stays valid until geoPicture_initialize clears the vector.
std::vector<TPicProp> g_cache;
// Raised once per drawPicture that reaches an image and copied into the entry's
// overAllDrawCounter, so a smaller nonzero value means an entry drawn longer ago; trimCache uses 0
// for released.
qint64 g_drawCounter = 0;
// Decoded images counted by noteLoaded and recounted by trimCache; g_heldSize adds picWidth *
// picHeight / 1000 for each.
int g_heldImages = 0;
qint64 g_heldSize = 0;
// Failed drawJpg calls since geoPicture_drawPictureByName last reset it; while above 0,
// geoPicture_getJpg will not reuse a cached image.
int g_jpgErrors = 0;
// True during drawPicture and drawRotatedBitmap; drawBitmap and drawRotatedBitmap then skip their
// own timing and size trace lines.
bool g_insideDraw = false;

void trace(int level, const QString& text) { debugMessage_write(kModule, level, text); }

bool validIndex(int index) { return index >= 0 && index < int(g_cache.size()); }

bool hasImage(const TPicProp& p) { return !p.jpg.isNull() || !p.png.isNull() || !p.pPicture.isNull(); }

// The entry keeps its name, file, size and date; only the three decoded images are dropped.
void releaseImages(TPicProp& p)
{
    p.jpg = QImage();
    p.png = QImage();
    p.pPicture = QImage();
}

// A missing file gives 0, so a file that vanishes after its date was stored counts as changed in
// fileChanged.
TDateTime fileDateOf(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists()) return 0;
    return dateTime_fromQDateTime(info.lastModified());
}

// Second resolution: fileChanged ignores differences below one second.
QString formatFileDate(TDateTime value)
{
    return dateTime_toQDateTime(value).toString(QStringLiteral("yyyyMMdd.HHmmss"));
}

// The picture's path with its extension changed to .grf; it holds lines such as pw, ph and
// transparentColor.
QString sidecarName(const QString& fileName) { return fileFunc_changeFileExt(fileName, QStringLiteral(".grf")); }

// Writes the pixel size into the sidecar, keeping its other lines. Only next to an existing regular
// file (the caller has just decoded it); no folder is made; a read-only place is no error.
void writeSizeToSidecar(const QString& fileName, int width, int height)
{
    const QFileInfo info(fileName);
    if (!info.isFile()) return;
    const QString grf = sidecarName(fileName);
    try {
        // The one change of a file on a fresh whole read: a sidecar that cannot be read whole (the
        // change throws) is not written over, and one another program writes meanwhile keeps its lines.
        text_rewriteLines(grf, [&](TStringList& lines) {
            // Keys pw and ph are the ones geoPicture_getPictureIndex reads back for a new entry.
            lines.setValue(QStringLiteral("pw"), QString::number(width));
            lines.setValue(QStringLiteral("ph"), QString::number(height));
        });
    } catch (const std::exception& e) {
        trace(2, QStringLiteral("  sidecar not written: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

// Stores a freshly decoded image's bookkeeping in the entry.
void noteLoaded(TPicProp& p, const QImage& image, bool fullSize)
{
    // Only a full-size decode shows the true pixel size; a JPEG decoded at scale 2 to 8 is smaller
    // and must not overwrite it. The sidecar is written only when the size differs from the stored
    // one.
    if (fullSize && (image.width() != p.picWidth || image.height() != p.picHeight)) {
        p.picWidth = image.width();
        p.picHeight = image.height();
        writeSizeToSidecar(p.fullFilename, p.picWidth, p.picHeight);
    }
    ++g_heldImages;
    // The full size is counted even for a scaled JPEG: a 4000 x 3000 picture adds 12000.
    g_heldSize += qint64(p.picWidth) * p.picHeight / 1000;
}

bool fileChanged(const TPicProp& p) { return formatFileDate(fileDateOf(p.fullFilename)) != formatFileDate(p.fileDate); }

// Searches the picture file (lookup step 4): the base folders, the program's folder, then the
// spelling variants in both.
QString searchPicture(const QString& fileName, const QString& basePath)
{
    // The order of the search: the name as given, the base folders, the program folder, then
    // spelling variants in the base folders and then in the program folder. Each later step runs
    // only while no file exists.
    QString found = fileName;
    if (!basePath.isEmpty() && !fileFunc_fileExists(found)) found = fileFunc_findFileInPaths(found, basePath, true);
    const QString programFolder = platform_programFolder();
    if (!fileFunc_fileExists(found)) found = fileFunc_findFileInPaths(found, programFolder, true);
    // The variants start from the name as given, not from a failed search result.
    if (!fileFunc_fileExists(found)) geoPicture_resolvePictureFile(fileName, basePath, found);
    if (!fileFunc_fileExists(found)) geoPicture_resolvePictureFile(fileName, programFolder, found);
    return found;
}

// Lower case with every character other than a-z, 0-9 and a folder separator written "_".
QString underscoreVariant(const QString& name)
{
    // Example: "Karte 1.JPG" becomes "karte_1_jpg", because the dot is replaced as well.
    QString out = name.toLower();
    for (QChar& ch : out) {
        const char16_t c = ch.unicode();
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'\\' || c == u'/';
        if (!keep) ch = u'_';
    }
    return out;
}

bool angleIsZero(double angle) { return std::abs(angle) <= kPictureMinAngle; }

// The pixels a turned tile can cover: the tw x th tile bitmap turned and centred on the destination
// tile (left, top, right, bottom) as drawRotatedBitmap places it (taken at least tw x th, the size it
// keeps when it is too large to turn).
QRect turnedTileBox(int left, int top, int right, int bottom, int tw, int th, double angle)
{
    // The turned size is taken at least as large as the tile itself, so a tile that cannot be
    // turned still gets a box it fits in.
    const QSize turned = pictureCodec_rotatedSize(tw, th, -angle);
    const int w = std::max(turned.width(), tw);
    const int h = std::max(turned.height(), th);
    return QRect((left + right) / 2 - w / 2, (top + bottom) / 2 - h / 2, w, h);
}

// The scheme shared by the four routines that draw a decoded picture into a rectangle.
void drawSourceTiled(Canvas& canvas, int left, int top, int right, int bottom, const QImage& source,
                     int transparentColor, bool forceCopy, double angle, qint64 areaLimit, bool transparentTemp)
{
    // Fast path: with no forced copy, no key colour and no turn, the whole source is stretched
    // onto the canvas in one call.
    if (!forceCopy && transparentColor < 0 && angleIsZero(angle)) {
        canvas.drawImage(left, top, right, bottom, source);
        return;
    }
    // The rectangle is inclusive, so width and height are one more than the differences.
    int w = right - left + 1;
    int h = bottom - top + 1;
    if (w <= 0 || h <= 0) return;
    // Above areaLimit destination pixels the key colour is dropped, so large pictures are drawn
    // without transparency.
    if (qint64(w) * h > areaLimit && transparentColor >= 0) transparentColor = -1;
    // A plain source narrower than the target is cut at its own size. Tiles are then copied 1:1
    // from the source and only stretched by drawBitmap; otherwise the source is first scaled to
    // the destination size.
    if (source.width() < w && transparentColor < 0 && angleIsZero(angle)) {
        w = source.width();
        h = source.height();
    }
    int nx = 1;
    int tw = w;
    int dw = right - left;
    // Example: with w at 2.6 times kPictureTileSize, nx = 3 and tw = w / 3 rounded. dw comes from
    // right - left, so the destination tile i starts at left + i * dw and tiles meet without gaps.
    if (w > kPictureTileSize) {
        nx = std::max(1, geoData_roundToInt(double(w) / kPictureTileSize));
        tw = geoData_roundToInt(double(w) / nx);
        dw = geoData_roundToInt(double(right - left) / nx);
    }
    int ny = 1;
    int th = h;
    int dh = bottom - top;
    if (h > kPictureTileSize) {
        ny = std::max(1, geoData_roundToInt(double(h) / kPictureTileSize));
        th = geoData_roundToInt(double(h) / ny);
        dh = geoData_roundToInt(double(bottom - top) / ny);
    }
    // A tile larger than pictureCodec_maxPixels draws nothing at all.
    if (tw <= 0 || th <= 0 || qint64(tw) * th > pictureCodec_maxPixels()) return;
    TPictureBitmap temp;
    temp.image = QImage(tw, th, QImage::Format_RGB32);
    if (temp.image.isNull()) return;
    // The temporary tile carries the key colour only when the caller asks for a keyed temporary
    // (transparentTemp) and a key is still set.
    temp.transparent = transparentTemp && transparentColor >= 0;
    temp.transparentColor = transparentColor;
    // A turned picture at a close zoom lies mostly off the surface: only the tiles whose turned bitmaps
    // meet it are made, turned and drawn. On a surface that gives no size every tile is.
    const QRect surface(QPoint(0, 0), canvas.size());
    const bool turned = !angleIsZero(angle);
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            const int l = left + i * dw;
            const int t = top + j * dh;
            const int r = l + dw;
            const int b = t + dh;
            if (turned && !surface.isEmpty() && !turnedTileBox(l, t, r, b, tw, th, angle).intersects(surface))
                continue;
            // Each tile is refilled, so pixels the source does not cover show white instead of the
            // previous tile.
            temp.image.fill(Qt::white);
            {
                QPainter painter(&temp.image);
                // The whole w x h image is drawn shifted so that tile (i, j) lands at the bitmap
                // origin; for example, i = 1 moves it tw pixels to the left.
                painter.drawImage(QRect(-i * tw, -j * th, w, h), source);
            }
            // A turned tile is placed by the centre of its destination tile; drawRotatedBitmap
            // derives the corners from the turned size.
            if (turned)
                drawRotatedBitmap(canvas, (l + r) / 2, (t + b) / 2, transparentColor, temp, angle);
            else
                drawBitmap(canvas, l, t, r, b, temp, transparentColor, forceCopy);
        }
    }
}

}  // namespace

// ---- module state -----------------------------------------------------------------------------------

void geoPicture_initialize()
{
    // Clears the cache with all its decoded images; every index handed out before is then invalid.
    g_cache.clear();
    g_drawCounter = 0;
    g_heldImages = 0;
    g_heldSize = 0;
    g_jpgErrors = 0;
    g_insideDraw = false;
}

// Also gives the cache's memory back.
void geoPicture_finalize() { geoPicture_initialize(); g_cache.shrink_to_fit(); }

// The reference stays valid, but entries are added by lookups and changed by loaders and drawing.
const std::vector<TPicProp>& geoPicture_cache() { return g_cache; }
int geoPicture_heldImageCount() { return g_heldImages; }
qint64 geoPicture_heldImageSize() { return g_heldSize; }
qint64 geoPicture_drawCounter() { return g_drawCounter; }
int geoPicture_jpgErrorCount() { return g_jpgErrors; }

// ---- lookup -----------------------------------------------------------------------------------------

int geoPicture_getPictureIndex(const TGeoSet& geoSet, const QString& picName, QString& fileName, int& width,
                               int& height, const QString& basePath)
{
    width = height = 0;
    // The cache key is the name after variable expansion, so one picName under different variable
    // values yields separate entries.
    const QString name = geoGraphics_expandVariables(picName, geoSet.slEnvVariables);
    // A variable may hold anything from the environment: the trace shows the name as written.
    const auto traceName = [&](const QString& file) {
        trace(3, QStringLiteral("  filename=%1").arg(name == picName ? file : picName));
    };
    // Linear search; the first entry with an equal expanded name wins.
    for (int i = 0; i < int(g_cache.size()); ++i) {
        TPicProp& p = g_cache[i];
        if (p.picName != name) continue;
        fileName = p.fullFilename;
        width = p.picWidth;
        height = p.picHeight;
        // When the cached file has vanished, the search runs again. The entry's path is replaced
        // only when the search finds a file; otherwise the caller gets the missing name and the
        // entry keeps its old one.
        if (!fileFunc_fileExists(fileName)) {
            fileName = searchPicture(fileName, basePath);
            traceName(fileName);
            if (fileFunc_fileExists(fileName)) p.fullFilename = fileName;
        }
        return i;
    }
    // The new entry is added even when no file is found, with size 0, so later lookups of the name
    // return it and search again.
    fileName = name;
    traceName(fileName);
    if (!fileFunc_fileExists(fileName)) {
        fileName = searchPicture(fileName, basePath);
        traceName(fileName);
    }
    TPicProp p;
    p.picName = name;
    p.fullFilename = fileName;
    if (fileFunc_fileExists(fileName)) {
        const QString grf = sidecarName(fileName);
        // Size and key colour come from the sidecar; an empty transparentColor means -1, no key. A
        // sidecar that cannot be read leaves the size at 0.
        if (fileFunc_fileExists(grf)) {
            try {
                TStringList lines;
                lines.setText(ansi_readFile(grf));
                width = strings_strToInt(lines.value(u"pw"));
                height = strings_strToInt(lines.value(u"ph"));
                const QString tc = lines.value(u"transparentColor");
                p.transparentColor = tc.isEmpty() ? -1 : strings_strToInt(tc);
            } catch (const std::exception&) {
                width = height = 0;
            }
        }
        // The file date is set only here; the loaders compare the file against it through
        // fileChanged.
        p.fileDate = fileDateOf(fileName);
    }
    p.picWidth = width;
    p.picHeight = height;
    g_cache.push_back(std::move(p));
    return int(g_cache.size()) - 1;
}

void geoPicture_getPictureFileInfo(const TGeoSet& geoSet, const QString& picName, QString& fileName, int& width,
                                   int& height, const QString& basePath)
{
    // The index is discarded, but a cache entry is still created for a new name.
    geoPicture_getPictureIndex(geoSet, picName, fileName, width, height, basePath);
}

void geoPicture_resolvePictureFile(const QString& fileName, const QString& searchFolders, QString& result)
{
    // The result is the given name unless a variant is found; an existing file or an empty folder
    // list returns at once.
    result = fileName;
    if (fileFunc_fileExists(fileName) || searchFolders.isEmpty()) return;
    QString v1 = fileName;
    // Replaces six non-ASCII letters with two-letter ASCII spellings.
    v1.replace(QChar(0xE4), QLatin1String("ae")).replace(QChar(0xF6), QLatin1String("oe")).replace(QChar(0xFC), QLatin1String("ue"));
    v1.replace(QChar(0xC4), QLatin1String("Ae")).replace(QChar(0xD6), QLatin1String("Oe")).replace(QChar(0xDC), QLatin1String("Ue"));
    // The three searches run one after another, and each one that finds a file overwrites the
    // result, so the last successful variant wins.
    const QString found1 = fileFunc_findFileInPaths(v1, searchFolders, true);
    if (fileFunc_fileExists(found1)) result = found1;
    const QString found2 = fileFunc_findFileInPaths(underscoreVariant(found1), searchFolders, true);
    if (fileFunc_fileExists(found2)) result = found2;
    const QString found3 = fileFunc_findFileInPaths(underscoreVariant(fileName), searchFolders, true);
    if (fileFunc_fileExists(found3)) result = found3;
}

// ---- loaders ----------------------------------------------------------------------------------------

int geoPicture_chooseJpgScale(int pw, int ph, int targetWidth, int targetHeight, const QString& fixjpgScale)
{
    // Absolute values, so a rectangle given right-to-left or bottom-to-top chooses the same scale.
    const qint64 w = std::abs(qint64(targetWidth));
    const qint64 h = std::abs(qint64(targetHeight));
    int scale = 1;
    // Picks the largest of 8, 4 and 2 by which the picture exceeds the target in both directions.
    // Example: 4000 x 3000 into 450 x 300 gives 8; into 600 x 400 it gives 4. An unknown size (0)
    // always gives 1, so the first decode is full size.
    if (8 * w < pw && 8 * h < ph)
        scale = 8;
    else if (4 * w < pw && 4 * h < ph)
        scale = 4;
    else if (2 * w < pw && 2 * h < ph)
        scale = 2;
    // The fixjpgScale override: a number above 1 raises 1 to 2, above 3 raises 2 to 4 (so "4"
    // turns 1 into 4 through both steps), and exactly "8" forces 8.
    const int fix = strings_strToInt(fixjpgScale);
    if (scale == 1 && fix > 1) scale = 2;
    if (scale == 2 && fix > 3) scale = 4;
    if (fixjpgScale == QLatin1String("8")) scale = 8;
    return scale;
}

QImage geoPicture_getJpg(int index, int targetWidth, int targetHeight)
{
    if (!validIndex(index)) return {};
    TPicProp& p = g_cache[index];
    const QString fix = strings_getEnvironmentVariable(u"fixjpgScale");
    const int scale = geoPicture_chooseJpgScale(p.picWidth, p.picHeight, targetWidth, targetHeight, fix);
    if (!p.jpg.isNull()) {
        // The cached JPEG is reused only when the file is unchanged, no drawJpg error is pending,
        // no positive fixjpgScale is set and it was decoded at least as sharp as now needed.
        if (!fileChanged(p) && g_jpgErrors <= 0 && strings_strToInt(fix) <= 0 && p.jpgScale <= scale) return p.jpg;
        p.jpg = QImage();
    }
    QString error;
    QImage image;
    // The cached image is already gone, so a failed decode leaves the entry without a JPEG;
    // drawJpg then counts the null image as an error.
    if (!pictureCodec_decodeJpeg(p.fullFilename, scale, image, &error)) {
        trace(1, QStringLiteral("  geoPicture_getJpg: %1").arg(error));
        return {};
    }
    p.jpg = image;
    p.jpgScale = scale;
    // Only a scale-1 decode updates the stored size and sidecar.
    noteLoaded(p, image, scale == 1);
    return p.jpg;
}

QImage geoPicture_getPng(int index)
{
    if (!validIndex(index)) return {};
    TPicProp& p = g_cache[index];
    if (!p.png.isNull()) {
        // Reused until the file's date changes; the PNG and other-format loaders keep separate
        // slots of one entry.
        if (!fileChanged(p)) return p.png;
        p.png = QImage();
    }
    QString error;
    QImage image;
    if (!pictureCodec_readImage(p.fullFilename, image, &error)) {
        trace(1, QStringLiteral("  geoPicture_getPng: %1").arg(error));
        return {};
    }
    p.png = image;
    noteLoaded(p, image, true);
    return p.png;
}

QImage geoPicture_getPicture(int index)
{
    if (!validIndex(index)) return {};
    TPicProp& p = g_cache[index];
    if (!p.pPicture.isNull()) {
        if (!fileChanged(p)) return p.pPicture;
        p.pPicture = QImage();
    }
    QString error;
    QImage image;
    if (!pictureCodec_readImage(p.fullFilename, image, &error)) {
        trace(1, QStringLiteral("  geoPicture_getPicture: %1").arg(error));
        return {};
    }
    p.pPicture = image;
    noteLoaded(p, image, true);
    return p.pPicture;
}

void geoPicture_trimCache()
{
    // noteLoaded counts every decode, but the recount below counts entries, so the two totals can
    // differ.
    if (g_heldImages <= kPictureMaxImages) return;
    qint64 smallest = 0;
    // Finds the oldest draw stamp. Stamps set by drawPicture are distinct, so one entry is
    // released per call; entries never drawn (stamp 0) are neither released nor counted.
    for (const TPicProp& p : g_cache)
        if (p.overAllDrawCounter > 0 && (smallest == 0 || p.overAllDrawCounter < smallest))
            smallest = p.overAllDrawCounter;
    for (TPicProp& p : g_cache) {
        if (smallest > 0 && p.overAllDrawCounter == smallest) {
            releaseImages(p);
            p.overAllDrawCounter = 0;
        }
    }
    g_heldImages = 0;
    g_heldSize = 0;
    for (const TPicProp& p : g_cache) {
        if (p.overAllDrawCounter > 0 && hasImage(p)) {
            ++g_heldImages;
            g_heldSize += qint64(p.picWidth) * p.picHeight / 1000;
        }
    }
}

// ---- drawing ----------------------------------------------------------------------------------------

void drawPicture(TGeoSet& geoSet, Canvas& canvas, const QString& picName, double xl, double yl, double xh, double yh,
                 double angle)
{
    trace(3, QStringLiteral("drawPicture picname=%1").arg(picName));
    // The guard clears the flag on every exit, including early returns and exceptions.
    g_insideDraw = true;
    struct ClearInside {
        ~ClearInside() { g_insideDraw = false; }
    } clearInside;
    QString fileName;
    try {
        int w = 0;
        int h = 0;
        // No base path: a new name is searched only in the program folder and its variants.
        const int index = geoPicture_getPictureIndex(geoSet, picName, fileName, w, h, QString());
        if (index < 0 || !fileFunc_fileExists(fileName)) return;
        trace(3, QStringLiteral("drawPicture picname=%1 filename=%2 picWidth=%3 picHeight=%4")
                     .arg(picName, fileFunc_extractFileName(fileName))
                     .arg(w)
                     .arg(h));
        int left = 0;
        int bottom = 0;
        int right = 0;
        int top = 0;
        // The lower-left world corner gives left and bottom, the upper-right corner gives right
        // and top; the rectangle must come out with bottom below top on screen, or nothing is
        // drawn.
        geoGraphics_worldToScreen(geoSet, left, bottom, xl, yl);
        geoGraphics_worldToScreen(geoSet, right, top, xh, yh);
        const qint64 width = qint64(right) - left;
        const qint64 height = qint64(bottom) - top;
        if (width <= 0 || height <= 0) return;
        // With picture drawing off, only the world rectangle's outline is drawn (pen colour 0,
        // width 1) and no file is decoded.
        if (!geoSet.doDrawPics) {
            CanvasStateSaver saver(canvas);
            CanvasPen pen;
            pen.color = 0;
            pen.width = 1;
            canvas.setPen(pen);
            geoGraphics_drawSegment(geoSet, canvas, xl, yl, xh, yl);
            geoGraphics_drawSegment(geoSet, canvas, xh, yl, xh, yh);
            geoGraphics_drawSegment(geoSet, canvas, xh, yh, xl, yh);
            geoGraphics_drawSegment(geoSet, canvas, xl, yh, xl, yl);
            return;
        }
        const qint64 loadStart = platform_clock().monotonicMs();
        const QString ext = fileFunc_extractFileExt(fileName).toLower();
        QImage image;
        enum class Kind { Jpg, Png, Other } kind = Kind::Other;
        if (ext == QLatin1String(".jpg")) {
            kind = Kind::Jpg;
            // The JPEG decode scale is chosen for the screen rectangle before it is fitted to the
            // picture's proportions.
            image = geoPicture_getJpg(index, int(width), int(height));
        } else if (ext == QLatin1String(".png")) {
            kind = Kind::Png;
            image = geoPicture_getPng(index);
        } else {
            image = geoPicture_getPicture(index);
        }
        trace(3, QStringLiteral("  pic load time=%1ms").arg(platform_clock().monotonicMs() - loadStart));
        TPicProp& p = g_cache[index];
        p.lastDrawTime = dateTime_fromQDateTime(platform_clock().currentDateTime());
        ++p.drawCounter;
        ++g_drawCounter;
        // Marks this entry as the most recently drawn one for trimCache.
        p.overAllDrawCounter = g_drawCounter;
        geoPicture_trimCache();
        // Read again from the cache, because the loader may have just set the size from a
        // full-size decode.
        const int pw = g_cache[index].picWidth;
        const int ph = g_cache[index].picHeight;
        const int transparentColor = g_cache[index].transparentColor;
        if (pw <= 0 || ph <= 0) return;  // size unknown: nothing could be decoded
        picture_fitRect(left, top, right, bottom, pw, ph);
        const qint64 drawStart = platform_clock().monotonicMs();
        if (kind == Kind::Jpg) {
            drawJpg(canvas, left, top, right, bottom, image, transparentColor, false, angle);
        } else if (kind == Kind::Png) {
            drawPng(canvas, left, top, right, bottom, image, transparentColor, false, angle);
        } else {
            // Formats other than .jpg and .png are drawn as a bitmap without a key of their own;
            // only the entry's transparentColor applies.
            TPictureBitmap bitmap;
            bitmap.image = image;
            geoPicture_drawBitmapTiled(canvas, left, top, right, bottom, bitmap, transparentColor, false, angle);
        }
        trace(3, QStringLiteral("  pic draw time2=%1ms").arg(platform_clock().monotonicMs() - drawStart));
    } catch (const std::exception& e) {
        trace(1, QStringLiteral("  geoPicture_drawPic exception drawing pic \"%1\": %2")
                     .arg(fileFunc_extractFileName(fileName), QString::fromLocal8Bit(e.what())));
    }
}

void geoPicture_drawPictureByName(TGeoSet& geoSet, Canvas& canvas, const QString& picName, double xl, double yl,
                                  double xh, double yh, double angle)
{
    // Up to three attempts: a retry follows only when drawJpg counted an error, and because of
    // that error count geoPicture_getJpg decodes afresh. The count is cleared at the end so no
    // later draw inherits it.
    g_jpgErrors = 0;
    drawPicture(geoSet, canvas, picName, xl, yl, xh, yh, angle);
    if (g_jpgErrors > 0) {
        g_jpgErrors = 0;
        drawPicture(geoSet, canvas, picName, xl, yl, xh, yh, angle);
        if (g_jpgErrors > 0) drawPicture(geoSet, canvas, picName, xl, yl, xh, yh, angle);
    }
    g_jpgErrors = 0;
}

void drawJpg(Canvas& canvas, int left, int top, int right, int bottom, const QImage& jpg, int transparentColor,
             bool forceCopy, double angle)
{
    trace(3, QStringLiteral("drawJpg jpgw=%1 jpgh=%2 rectw=%3 recth=%4")
                 .arg(jpg.width())
                 .arg(jpg.height())
                 .arg(right - left)
                 .arg(bottom - top));
    // A picture that could not be decoded counts as a drawing error: the caller tries again with a
    // freshly decoded image.
    if (jpg.isNull()) {
        trace(1, QStringLiteral("  geoPicture_drawJpg exception drawing pic: %1").arg(QStringLiteral("no image")));
        ++g_jpgErrors;
        return;
    }
    try {
        // JPEGs use their own area limit for dropping the key colour.
        drawSourceTiled(canvas, left, top, right, bottom, jpg, transparentColor, forceCopy, angle,
                        kPictureJpgTransparentArea, true);
    } catch (const std::exception& e) {
        trace(1, QStringLiteral("  geoPicture_drawJpg exception drawing pic: %1").arg(QString::fromLocal8Bit(e.what())));
        ++g_jpgErrors;
    }
}

void drawPng(Canvas& canvas, int left, int top, int right, int bottom, const QImage& png, int transparentColor,
             bool forceCopy, double angle)
{
    trace(3, QStringLiteral("drawPng w=%1 h=%2").arg(png.width()).arg(png.height()));
    // A null image or an exception draws nothing and counts no error, so PNGs are never retried.
    if (png.isNull()) return;
    try {
        drawSourceTiled(canvas, left, top, right, bottom, png, transparentColor, forceCopy, angle,
                        kPictureTransparentArea, true);
    } catch (const std::exception&) {
    }
}

void geoPicture_drawBitmapTiled(Canvas& canvas, int left, int top, int right, int bottom,
                                const TPictureBitmap& bitmap, int transparentColor, bool forceCopy, double angle)
{
    if (bitmap.image.isNull()) return;
    try {
        // The source is the keyed image made from the bitmap, and the tiles are keyed too.
        drawSourceTiled(canvas, left, top, right, bottom, pictureCodec_keyedImage(bitmap), transparentColor,
                        forceCopy, angle, kPictureTransparentArea, true);
    } catch (const std::exception&) {
    }
}

void drawPicture(Canvas& canvas, int left, int top, int right, int bottom, const QImage& picture,
                 int transparentColor, bool forceCopy, double angle)
{
    trace(3, QStringLiteral("drawPicture w=%1 h=%2").arg(picture.width()).arg(picture.height()));
    if (picture.isNull()) return;
    try {
        // Only this routine passes transparentTemp false: its temporary tiles carry no key of
        // their own, while the key colour is still passed on for drawing each tile.
        drawSourceTiled(canvas, left, top, right, bottom, picture, transparentColor, forceCopy, angle,
                        kPictureTransparentArea, false);
    } catch (const std::exception&) {
    }
}

void drawBitmap(Canvas& canvas, int left, int top, int right, int bottom, const TPictureBitmap& bitmap,
                int transparentColor, bool forceCopy)
{
    Q_UNUSED(transparentColor);
    Q_UNUSED(forceCopy);
    const qint64 start = platform_clock().monotonicMs();
    trace(3, QStringLiteral("drawBitmap w=%1 h=%2").arg(bitmap.image.width()).arg(bitmap.image.height()));
    trace(3, QStringLiteral("  drawMode=%1 (%2)").arg(1).arg(QStringLiteral("StretchDraw")));
    // Each call stretches the keyed image into the rectangle.
    canvas.drawImage(left, top, right, bottom, pictureCodec_keyedImage(bitmap));
    if (!g_insideDraw)
        trace(3, QStringLiteral("  pic draw time1=%1ms").arg(platform_clock().monotonicMs() - start));
}

void drawRotatedBitmap(Canvas& canvas, int centreX, int centreY, int transparentColor, const TPictureBitmap& bitmap,
                       double angle)
{
    if (!g_insideDraw)
        trace(3, QStringLiteral("drawRotatedBitmap w=%1 h=%2").arg(bitmap.image.width()).arg(bitmap.image.height()));
    g_insideDraw = true;
    try {
        // Without a key (-1), kPictureRotatedKeyColor is used both for turning and as the key when
        // drawing.
        const int color = transparentColor == -1 ? kPictureRotatedKeyColor : transparentColor;
        TPictureBitmap rotated;
        // The turn works on an RGB32 copy; the caller's bitmap stays unchanged.
        rotated.image = bitmap.image.convertToFormat(QImage::Format_RGB32);
        rotated.transparent = true;
        rotated.transparentColor = color;
        geoPicture_rotateBitmap(rotated, true, color, -angle);
        rotated.transparent = geoPicture_isRotatedTransparent();
        rotated.transparentColor = color;
        const int w = rotated.image.width();
        const int h = rotated.image.height();
        // The turned result is centred on the given point: 300 x 200 at (500, 400) spans 350..650
        // and 300..500.
        const int left = centreX - w / 2;
        const int top = centreY - h / 2;
        drawBitmap(canvas, left, top, left + w, top + h, rotated, color, false);
    } catch (const std::exception&) {
    }
    // Cleared after every call, also after an exception inside the try block.
    g_insideDraw = false;
}

bool geoPicture_isRotatedTransparent() { return true; }

void pictureDraw_fitBitmapToImage(Canvas& image, const QImage& bitmap, bool useHalftone, double zoomFactor)
{
    if (bitmap.isNull()) return;
    int left = 0;
    int top = 0;
    int right = image.size().width();
    int bottom = image.size().height();
    picture_fitRect(left, top, right, bottom, bitmap.width(), bitmap.height());
    // Zooms the fitted rectangle about its centre. Example: 0..800 x 100..500 at factor 1.5
    // becomes -200..1000 x 0..600.
    if (std::abs(zoomFactor - 1) > 0.001) {
        const int cx = (left + right) / 2;
        const int cy = (top + bottom) / 2;
        const int w = geoData_roundToInt(zoomFactor * (right - left));
        const int h = geoData_roundToInt(zoomFactor * (bottom - top));
        left = cx - w / 2;
        right = cx + w / 2;
        top = cy - h / 2;
        bottom = cy + h / 2;
    }
    TPictureBitmap source;
    source.image = bitmap;
    // With halftone, the picture is scaled smoothly to the target size beforehand, if that size
    // stays within pictureCodec_maxPixels. Drawn with no key and no turn, drawSourceTiled then
    // takes its single-call path.
    if (useHalftone && right > left && bottom > top
        && qint64(right - left) * (bottom - top) <= pictureCodec_maxPixels())
        source.image = bitmap.scaled(right - left, bottom - top, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    geoPicture_drawBitmapTiled(image, left, top, right, bottom, source, -1, false, 0);
}
