/*
 * Keeps a global list of height data sets, each read from a text file of "x y z" points with an
 * optional key=value settings file beside it, and draws the visible ones as coloured points on the
 * map. geoZData_addHeightFile appends a set and, depending on its settings, reads the points at
 * once or leaves them until geoZData_drawHeights first needs the set. Loading fills the point
 * array and extents, then geoZData_computeStatistics derives the colour range and spacing, and
 * geoZData_buildQuadTree groups the points into at most 64 cells by a three-digit id, sorted by x
 * inside each cell. Sets are addressed by index, and any pointer into the list must be taken again
 * after something may have appended to it.
 */
#include "mapview/heightdata.h"

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geoqueries.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "platform/wholefile.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>

// The functions take an index into this list as their set number; dataSet turns a bad index into
// null.
std::vector<TZDataSet> geoZData_zDataSets;
// Raised by each geoZData_drawHeights call; a running draw compares it with its own number after
// pumping messages and stops once a newer draw has begun.
int geoZData_drawCounter = 0;
// Seeds the point sampling in geoZData_buildQuadTree, so the same file gives the same spacing
// estimate each time; geoZData_initialize sets it to kDefaultSeed.
std::uint32_t geoZData_randomSeed = 0;

namespace {

const QString kModule = QStringLiteral("UnitGeoZData");
constexpr std::uint32_t kDefaultSeed = 20240601u;
// Extra capacity added each time the point array fills during loading, so a reserve that is too
// small grows in steps of 100000 points.
constexpr int kGrowBy = 100000;

// Null for a negative or too large index; the pointer becomes invalid once the list grows.
TZDataSet* dataSet(int index)
{
    if (index < 0 || size_t(index) >= geoZData_zDataSets.size()) return nullptr;
    return &geoZData_zDataSets[size_t(index)];
}

// The settings file sits beside the height file with the suffix replaced by inf, so "dgm.xyz"
// gives "dgm.inf"; a name without a suffix or made only of one, such as "heights" or ".xyz", gets
// ".inf" appended.
QString infFileName(const QString& fileName)
{
    const QFileInfo fi(fileName);
    const QString suffix = fi.suffix();
    if (suffix.isEmpty() || fi.fileName() == "." + suffix) return fileName + ".inf";
    return fileName.left(fileName.size() - suffix.size()) + "inf";
}

// Quicksort with the middle element as pivot (not stable), on the key chosen.
template <typename Key>
void quickSort(std::vector<THPoint>& a, int first, int last, Key key)
{
    // Hoare partition: when the inner loop ends, j < i, positions first..j hold keys no greater
    // than the pivot and i..last keys no smaller.
    while (first < last) {
        int i = first, j = last;
        const double pivot = key(a[size_t(first + (last - first) / 2)]);
        while (i <= j) {
            while (key(a[size_t(i)]) < pivot) ++i;
            while (key(a[size_t(j)]) > pivot) --j;
            if (i <= j) {
                std::swap(a[size_t(i)], a[size_t(j)]);
                ++i;
                --j;
            }
        }
        // Recurse into the smaller side, loop on the larger one: bounded stack depth.
        if (j - first < last - i) {
            quickSort(a, first, j, key);
            first = i;
        } else {
            quickSort(a, i, last, key);
            last = j;
        }
    }
}

// Clamps first and last to the array bounds; false for a null or empty set and for ranges of fewer
// than two elements, which need no sorting.
bool sortRange(TZDataSet* set, int& first, int& last)
{
    if (!set || set->aHeights.empty()) return false;
    first = std::max(first, 0);
    last = std::min(last, int(set->aHeights.size()) - 1);
    return first < last;
}

// One 8-bit channel of a packed colour, e.g. channel(0x123456, 8) is 0x34.
int channel(int color, int shift) { return (color >> shift) & 0xFF; }

} // namespace

// Empties the list, restarts the draw counter and fixes the seed that the spacing estimate depends
// on.
void geoZData_initialize()
{
    geoZData_zDataSets.clear();
    geoZData_drawCounter = 0;
    geoZData_randomSeed = kDefaultSeed;
}

// Releases the list's memory as well as the sets themselves.
void geoZData_finalize()
{
    geoZData_zDataSets.clear();
    geoZData_zDataSets.shrink_to_fit();
}

// Splits at the first space and again after the following gap: "  100.5   200 12.3 " gives x
// 100.5, y 200, z 12.3. A line with fewer than three space-separated parts returns false, and
// everything after the second gap goes as one text to the z conversion.
bool geoZData_parseLine(QStringView line, double& x, double& y, double& z)
{
    // Only spaces separate the fields; a tab stays inside a field and makes it fail to parse.
    auto trimSpaces = [](QStringView s) {
        while (!s.isEmpty() && s.front() == u' ') s = s.mid(1);
        while (!s.isEmpty() && s.back() == u' ') s.chop(1);
        return s;
    };
    QStringView rest = trimSpaces(line);
    qsizetype p = rest.indexOf(u' ');
    if (p < 0) return false;
    const QStringView xs = rest.left(p);
    rest = trimSpaces(rest.mid(p + 1));
    p = rest.indexOf(u' ');
    if (p < 0) return false;
    const QStringView ys = rest.left(p);
    const QStringView zs = trimSpaces(rest.mid(p + 1));
    return strings_tryStrToFloat(xs, x) && strings_tryStrToFloat(ys, y) && strings_tryStrToFloat(zs, z);
}

// Puts a set back to unloaded. NaN show heights mark the show range as unset so
// geoZData_computeStatistics fills it from the data, and the colour ramp runs from 0 to 0xFFFFFF
// in every channel. name and downloadlink keep their values.
void geoZData_resetDataSet(int index)
{
    TZDataSet* s = dataSet(index);
    if (!s) return;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s->filename.clear();
    s->aHeights.clear();
    s->aQuadTreeIndex.clear();
    s->loadWhenUse = true;
    s->isDisplay = false;
    s->minZ = s->maxZ = s->minZShowColor = s->maxZShowColor = nan;
    s->minColor = 0;
    s->maxColor = 16777215;
    s->xl = s->yl = s->xh = s->yh = 0;
    s->gridSize = 0;
    s->pointCount = 0;
}

// Returns the new set's index, or -1 if the file does not exist or an exception is thrown; geoSet
// is not used.
int geoZData_addHeightFile(TGeoSet& geoSet, const QString& fileName)
{
    (void)geoSet;
    try {
        if (!fileFunc_fileExists(fileName)) return -1;
        debugMessage_setProgressText(language_fmtLoadStr(602, {fileName}, "Lade Daten...  (%s)"));
        geoZData_zDataSets.emplace_back();
        const int index = int(geoZData_zDataSets.size()) - 1;
        geoZData_resetDataSet(index);
        TZDataSet& s = geoZData_zDataSets[size_t(index)];
        s.name.clear();
        s.filename = fileName;
        s.aHeights.clear();
        // Cleared so that the points are read at once unless a settings file asks for loading on
        // use.
        s.loadWhenUse = false;
        s.pointCount = 0;
        const QString inf = infFileName(fileName);
        const bool hasInf = fileFunc_fileExists(inf);
        if (hasInf) geoZData_readInfFile(index, inf);
        // Without a settings file the flag is set before loading, so the settings file written
        // after loading records loadWhenUse=1 and later the points wait until the set is drawn.
        if (!s.loadWhenUse) {
            if (!hasInf) s.loadWhenUse = true;
            geoZData_loadHeights(index);
        }
        return index;
    } catch (...) {
        return -1;
    }
}

// Reads key=value lines; a missing key leaves its field unchanged, and a failure part way keeps
// what was read so far. Any flag value other than "0" counts as true; hcount becomes pointCount,
// which geoZData_loadHeights uses to reserve the point array.
void geoZData_readInfFile(int index, const QString& fileName)
{
    TZDataSet* s = dataSet(index);
    if (!s) return;
    try {
        TStringList lines;
        strings_loadAnsiTextFile(lines, fileName);
        auto has = [&](const char* key) { return lines.indexOfName(QString::fromLatin1(key)) >= 0; };
        auto text = [&](const char* key) { return lines.value(QString::fromLatin1(key)); };
        auto num = [&](const char* key, double& v) {
            if (has(key)) v = strings_strToFloatDef(text(key), 0);
        };
        auto integer = [&](const char* key, int& v) {
            if (has(key)) v = strings_strToInt(text(key));
        };
        if (has("name")) s->name = text("name");
        if (has("downloadlink")) s->downloadlink = text("downloadlink");
        if (has("loadWhenUse")) s->loadWhenUse = text("loadWhenUse") != "0";
        if (has("isDisplay")) s->isDisplay = text("isDisplay") != "0";
        num("minZ", s->minZ);
        num("maxZ", s->maxZ);
        num("minZShowColor", s->minZShowColor);
        num("maxZShowColor", s->maxZShowColor);
        num("gridSize", s->gridSize);
        num("xl", s->xl);
        num("yl", s->yl);
        num("xh", s->xh);
        num("yh", s->yh);
        integer("minColor", s->minColor);
        integer("maxColor", s->maxColor);
        integer("hcount", s->pointCount);
    } catch (...) {
    }
}

// Writes Latin-1 key=value lines ending in CR LF, real values with three decimals; hcount is the
// number of points now loaded, not pointCount.
void geoZData_writeInfFile(int index, const QString& fileName)
{
    const TZDataSet* s = dataSet(index);
    if (!s) return;
    try {
        QStringList lines;
        lines << (s->loadWhenUse ? "loadWhenUse=1" : "loadWhenUse=0");
        lines << (s->isDisplay ? "isDisplay=1" : "isDisplay=0");
        auto f = [&](const char* key, double v) { lines << QLatin1String(key) + "=" + Format(u"%1.3f", {v}); };
        auto d = [&](const char* key, int v) { lines << QLatin1String(key) + "=" + Format(u"%d", {v}); };
        f("minZ", s->minZ);
        f("maxZ", s->maxZ);
        f("minZShowColor", s->minZShowColor);
        f("maxZShowColor", s->maxZShowColor);
        d("minColor", s->minColor);
        d("maxColor", s->maxColor);
        f("gridSize", s->gridSize);
        f("xl", s->xl);
        f("yl", s->yl);
        f("xh", s->xh);
        f("yh", s->yh);
        d("hcount", int(s->aHeights.size()));
        // Replaced as a whole: a failure leaves the old file (errors are swallowed, with a trace line).
        QString error;
        if (!platform_replaceFile(fileName, (lines.join("\r\n") + "\r\n").toLatin1(), &error))
            debugMessage_write(kModule, 2, QStringLiteral("height data settings not written: ") + error);
    } catch (...) {
    }
}

// Does nothing when points are already loaded, so a set whose file gave no points is tried again
// at each call.
void geoZData_loadHeights(int index)
{
    TZDataSet* s = dataSet(index);
    if (!s || !s->aHeights.empty()) return;
    try {
        debugMessage_setProgressText(language_loadStr(601, "Lade Daten..."));
        if (fileFunc_fileExists(s->filename))
            debugMessage_setProgressText(language_fmtLoadStr(602, {s->filename}, "Lade Daten...  (%s)"));
        // Capacity guess: hcount from the settings file, else one point per 20 bytes of file, e.g.
        // 40,000,000 bytes reserve 2,000,000 points.
        qint64 reserve = s->pointCount;
        if (reserve < 1) reserve = std::max<qint64>(fileFunc_getFileSize(s->filename), 0) / 20;
        std::vector<THPoint> pts;
        try {
            pts.reserve(size_t(std::max<qint64>(reserve, 0)));
        } catch (const std::exception&) {
            windowsDialogs_showMessage("No enougth memory.");
            debugMessage_setProgressText(QString());
            return;
        }
        debugMessage_setProgressMax(int(std::min<qint64>(reserve, std::numeric_limits<int>::max())));
        // The extents start at the empty-extent bounds so that the first point sets them.
        double minZ = geoData_emptyExtentLow, maxZ = geoData_emptyExtentHigh;
        double xl = geoData_emptyExtentLow, yl = geoData_emptyExtentLow;
        double xh = geoData_emptyExtentHigh, yh = geoData_emptyExtentHigh;
        PlatformFileStream file(s->filename);
        if (file.open()) {
            int lineCount = 0;
            while (!file.atEnd()) {
                const QByteArray bytes = file.readLine();
                // A read error ends the reading (the stream is at its end after it).
                if (file.failed()) break;
                const QString line = QString::fromLatin1(bytes).remove(u'\n').remove(u'\r');
                debugMessage_setProgressPosition(++lineCount);
                double x = 0, y = 0, z = 0;
                if (!geoZData_parseLine(line, x, y, z)) continue;
                if (pts.size() == pts.capacity()) pts.reserve(pts.size() + kGrowBy);
                pts.push_back({x, y, z, 0});
                minZ = std::min(minZ, z);
                maxZ = std::max(maxZ, z);
                xl = std::min(xl, x);
                yl = std::min(yl, y);
                xh = std::max(xh, x);
                yh = std::max(yh, y);
                // Progress text each time the count is one short of a multiple of 10000; it shows
                // pts.size() + 1, so 10000, 20000 and so on.
                if ((pts.size() + 1) % 10000 == 0)
                    debugMessage_setProgressText(language_fmtLoadStr(
                        3501, {s->filename, int(pts.size() + 1)}, "Höhendaten %s: %d Punkte"));
            }
        }
        // A file that is missing is not handled as a read error: the code below then stores an
        // empty set.
        if (file.failed() && !file.missing()) {
            // The points before a read error are not the heights of the file: none are kept (the set is
            // read again at its next use), no settings file is written from them, and the log says why.
            debugMessage_write(kModule, 0,
                               QStringLiteral("Höhendaten '%1' können nicht ganz gelesen werden (%2); sie werden nicht "
                                              "geladen.")
                                   .arg(s->filename, file.failureText()));
            debugMessage_setProgressPosition(0);
            debugMessage_setProgressText(QString());
            return;
        }
        pts.shrink_to_fit();
        // The results replace the set's fields only after the whole file was read.
        s->aHeights = std::move(pts);
        s->minZ = minZ;
        s->maxZ = maxZ;
        s->xl = xl;
        s->yl = yl;
        s->xh = xh;
        s->yh = yh;
        // recompute false keeps the extents just found; the quad tree is built after this because
        // cell ids are taken from those extents.
        geoZData_computeStatistics(index, false);
        geoZData_buildQuadTree(index);
        const QString inf = infFileName(s->filename);
        // An existing settings file is never overwritten here, so its values stay for the next
        // start.
        if (!fileFunc_fileExists(inf)) geoZData_writeInfFile(index, inf);
    } catch (...) {
    }
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
}

// With recompute the extents are found again from the loaded points, skipping NaN heights. The
// colour ramp is reset to 0..0xFFFFFF whatever the settings file gave. The spacing assumes evenly
// spread points: 1,000,000 points over 1000 by 1000 units give sqrt(1,000,000 / 1,000,000) = 1; no
// points or non-finite extents give 0.
void geoZData_computeStatistics(int index, bool recompute)
{
    TZDataSet* s = dataSet(index);
    if (!s) return;
    if (recompute) {
        s->minZ = geoData_emptyExtentLow;
        s->maxZ = geoData_emptyExtentHigh;
        s->xl = s->yl = geoData_emptyExtentLow;
        s->xh = s->yh = geoData_emptyExtentHigh;
        for (const THPoint& p : s->aHeights) {
            if (std::isnan(p.z)) continue;
            s->minZ = std::min(s->minZ, p.z);
            s->maxZ = std::max(s->maxZ, p.z);
            s->xl = std::min(s->xl, p.x);
            s->yl = std::min(s->yl, p.y);
            s->xh = std::max(s->xh, p.x);
            s->yh = std::max(s->yh, p.y);
        }
    }
    if (std::isnan(s->minZShowColor)) s->minZShowColor = s->minZ;
    if (std::isnan(s->maxZShowColor)) s->maxZShowColor = s->maxZ;
    s->minColor = 0;
    s->maxColor = 16777215;
    const double n = double(s->aHeights.size());
    s->gridSize = n > 0 ? std::sqrt((s->xh - s->xl) * (s->yh - s->yl) / n) : 0.0;
    if (!std::isfinite(s->gridSize)) s->gridSize = 0;
}

// Cell id from three halvings of the set's extent, one digit per level: 1 lower-left, 2
// lower-right, 3 upper-left, 4 upper-right, a point on a midline counting as left or lower. For
// extent 0..100 in both axes, (80, 30) gives 2, then 4 within 50..100 by 0..50, then 1 within
// 75..100 by 25..50: id 241. Ids run from 111 to 444; a bad index gives 0.
int geoZData_getQuadTreeId(int index, double x, double y)
{
    const TZDataSet* s = dataSet(index);
    if (!s) return 0;
    double xl = s->xl, yl = s->yl, xh = s->xh, yh = s->yh;
    int id = 0;
    for (int level = 0; level < 3; ++level) {
        const double mx = (xl + xh) / 2, my = (yl + yh) / 2;
        const bool right = x > mx, upper = y > my;
        id = id * 10 + 1 + (right ? 1 : 0) + (upper ? 2 : 0);
        (right ? xl : xh) = mx;
        (upper ? yl : yh) = my;
    }
    return id;
}

// Inclusive position range of a cell after geoZData_buildQuadTree; both stay -1 for a bad index or
// a cell without points. Linear search over at most 64 entries.
void geoZData_findQuadTreeCell(int& startIndex, int& endIndex, int index, int cellNumber)
{
    startIndex = endIndex = -1;
    const TZDataSet* s = dataSet(index);
    if (!s) return;
    for (const TZDataQuadTreeInfo& q : s->aQuadTreeIndex) {
        if (q.quadTreeId == cellNumber) {
            startIndex = q.startposIndex;
            endIndex = q.endposIndex;
            return;
        }
    }
}

// Sorts positions first..last inclusive, clamped to the array; points with equal ids may change
// order.
void geoZData_sortByQuadTreeId(int index, int first, int last)
{
    TZDataSet* s = dataSet(index);
    if (!sortRange(s, first, last)) return;
    quickSort(s->aHeights, first, last, [](const THPoint& p) { return double(p.quadTreeId); });
}

void geoZData_sortByX(int index, int first, int last)
{
    TZDataSet* s = dataSet(index);
    if (!sortRange(s, first, last)) return;
    quickSort(s->aHeights, first, last, [](const THPoint& p) { return p.x; });
}

// Needs the extents set first. Afterwards the points are grouped by cell id and sorted by x inside
// each cell, and aQuadTreeIndex holds one inclusive position range per non-empty cell in ascending
// id order.
void geoZData_buildQuadTree(int index)
{
    TZDataSet* s = dataSet(index);
    if (!s) return;
    auto& pts = s->aHeights;
    const int n = int(pts.size());
    for (THPoint& p : pts) p.quadTreeId = geoZData_getQuadTreeId(index, p.x, p.y);
    geoZData_sortByQuadTreeId(index, 0, n - 1);
    s->aQuadTreeIndex.clear();
    s->aQuadTreeIndex.reserve(65);
    for (int i = 0; i < n; ++i) {
        if (i == 0 || pts[size_t(i)].quadTreeId != pts[size_t(i - 1)].quadTreeId)
            s->aQuadTreeIndex.push_back({pts[size_t(i)].quadTreeId, i, i});
        else
            s->aQuadTreeIndex.back().endposIndex = i;
    }
    s->aQuadTreeIndex.shrink_to_fit();
    for (const TZDataQuadTreeInfo& q : s->aQuadTreeIndex) geoZData_sortByX(index, q.startposIndex, q.endposIndex);

    // Below 1001 points the area-based spacing of geoZData_computeStatistics stays and the extents
    // are not widened.
    if (n < 1001) return;
    // Spacing from the nearest neighbours of 10 sampled points, each searched within its own cell.
    std::mt19937 rng(geoZData_randomSeed);
    std::uniform_int_distribution<int> pick(0, n - 1);
    const double g = s->gridSize;
    double sum = 0;
    int kept = 0;
    for (int k = 0; k < 10; ++k) {
        const int i = pick(rng);
        const THPoint& p = pts[size_t(i)];
        int first = -1, last = -1;
        geoZData_findQuadTreeCell(first, last, index, p.quadTreeId);
        // Starting at 2g, a sample with no other point in its cell ends above the 1.4g limit and
        // is dropped, as is one whose nearest neighbour is farther than 1.4 times the area-based
        // spacing.
        double best = 2 * g;
        for (int j = first; j >= 0 && j <= last; ++j) {
            if (j == i) continue;
            best = std::min(best, std::hypot(pts[size_t(j)].x - p.x, pts[size_t(j)].y - p.y));
        }
        if (best < 1.4 * g) {
            sum += best;
            ++kept;
        }
    }
    // The mean of the kept distances becomes the spacing, and the extents grow by half of it on
    // each side, e.g. spacing 2 moves xl from 0 to -1.
    if (kept > 0) {
        s->gridSize = sum / kept;
        s->xl -= s->gridSize / 2;
        s->yl -= s->gridSize / 2;
        s->xh += s->gridSize / 2;
        s->yh += s->gridSize / 2;
    }
}

// Draws each displayed set that overlaps the view, loading its points if needed, as one pixel or
// one filled square per point coloured along the set's ramp. Nothing is drawn on a rotated view or
// with a non-positive scale.
void geoZData_drawHeights(const TGeoSet& geoSet, Canvas& canvas)
{
    platform_beginBusyCursor();
    // Ends the busy cursor on every way out, early returns and exceptions included.
    struct CursorRestore {
        ~CursorRestore() { platform_endBusyCursor(); }
    } restore;
    const double sc = geoSet.scalePixelToMeter;
    if (geoSet.activeRotation != 0 || !(sc > 0)) return;
    const int myDraw = ++geoZData_drawCounter;
    const double vxl = geoSet.screenMinX, vyl = geoSet.screenMinY;
    // View extent in world units: screen size in pixels divided by the scale, measured from the
    // lower-left corner screenMinX, screenMinY.
    const double vxh = vxl + geoSet.drawScreenXH / sc, vyh = vyl + geoSet.drawScreenYH / sc;
    for (size_t k = 0; k < geoZData_zDataSets.size() && myDraw == geoZData_drawCounter; ++k) {
        try {
            {
                const TZDataSet& s = geoZData_zDataSets[k];
                // The reference lives only in this block, as it must not be used after loading
                // below.
                if (!s.isDisplay || s.xh < vxl || s.xl > vxh || s.yh < vyl || s.yl > vyh) continue;
            }
            geoZData_loadHeights(int(k));
            // The message pump may let a handler append sets; the set is looked up again after it.
            const TZDataSet* sp = &geoZData_zDataSets[k];
            // Equal show heights give no colour ramp: the set is not drawn.
            const double range = sp->maxZShowColor - sp->minZShowColor;
            if (!(range != 0) || !std::isfinite(range)) {
                debugMessage_write(kModule, 2, "height data " + sp->filename + ": no colour range, not drawn");
                continue;
            }
            // Half-width of a point's square in pixels: spacing 2 units at 3 pixels per unit gives
            // r = 6; below 1 single pixels are set.
            const int r = geoData_roundToInt(sc * sp->gridSize);
            CanvasPen pen = canvas.pen();
            pen.color = 0;
            pen.width = 0;
            pen.style = CanvasPenStyle::Solid;
            CanvasBrush brush = canvas.brush();
            brush.color = 0;
            brush.style = CanvasBrushStyle::Solid;
            canvas.setPen(pen);
            canvas.setBrush(brush);
            int painted = 0;
            for (size_t i = 0; i < sp->aHeights.size(); ++i) {
                const THPoint& p = sp->aHeights[i];
                if (p.x < vxl || p.x > vxh || p.y < vyl || p.y > vyh || std::isnan(p.z)) continue;
                const int px = geoData_roundToInt((p.x - vxl) * sc);
                // Screen y grows downward, so world y is counted up from the bottom row
                // drawScreenYH.
                const int py = geoSet.drawScreenYH - geoData_roundToInt((p.y - vyl) * sc);
                int color = 0;
                // Each channel runs linearly from minColor at minZShowColor to maxColor at
                // maxZShowColor and is clamped outside that range: with the default ramp and show
                // range 100..200, z 150 gives about 128 in every channel, a middle grey.
                for (int shift : {0, 8, 16}) {
                    const int lo = channel(sp->minColor, shift), hi = channel(sp->maxColor, shift);
                    const int c = lo + geoData_roundToInt((p.z - sp->minZShowColor) * (hi - lo) / range);
                    color |= std::clamp(c, 0, 255) << shift;
                }
                if (r < 1) {
                    canvas.setPixel(px, py, color);
                } else {
                    pen.color = color;
                    brush.color = color;
                    canvas.setPen(pen);
                    canvas.setBrush(brush);
                    canvas.fillRect(px - r, py - r, px + r, py + r);
                }
                // After every 100001 painted points the canvas is suspended and messages are
                // pumped; a newer draw ends this one, and the set is looked up again since the
                // list may have grown.
                if (++painted > 100000) {
                    painted = 0;
                    canvas.suspend();
                    platform_processMessages();
                    if (myDraw != geoZData_drawCounter) break;
                    sp = &geoZData_zDataSets[k];
                }
            }
        } catch (...) {
        }
    }
}
