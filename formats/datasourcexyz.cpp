#include "formats/datasourcexyz.h"

#include "formats/formatfiles.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"
#include "platform/safefile.h"
#include "platform/wholefile.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <utility>

namespace {

const QString kModule = QString::fromLatin1(datasourceXyz_traceModule);

std::function<void(std::size_t)>& arraySizeHook()
{
    static std::function<void(std::size_t)> hook;
    return hook;
}

// Makes room for size entries in both arrays of the layer; throws std::bad_alloc when that fails.
// Only the room is taken: entries are made as points are read, so an estimate above the real count
// costs address space, not memory that is touched.
void sizeArrays(TLayer& layer, std::size_t size)
{
    if (arraySizeHook()) arraySizeHook()(size);
    layer.aElements.reserve(size);
    layer.aPoints.reserve(size);
}

// x, y and the height of one line: the text before the first blank, then the rest split again at its
// first blank. False when a blank is missing or a part is not a number (a remainder that holds a
// fourth value is not a number).
bool parseLine(QStringView line, double& x, double& y, double& h)
{
    const qsizetype first = line.indexOf(u' ');
    if (first < 0) return false;
    const QStringView rest = strings_trimControlView(line.sliced(first + 1));
    const qsizetype second = rest.indexOf(u' ');
    if (second < 0) return false;
    return strings_tryStrToFloat(strings_trimControlView(line.first(first)), x) && strings_tryStrToFloat(strings_trimControlView(rest.first(second)), y)
           && strings_tryStrToFloat(strings_trimControlView(rest.sliced(second + 1)), h);
}

// The element count is an int: the estimate and the growth stop below its limit.
constexpr qint64 kMaxCount = std::numeric_limits<int>::max() - 1;

// The layer to fill (a new point layer named by the file when none is given), emptied, with its two
// columns.
TLayer& prepareLayer(TGeoSet& geoSet, int& layerIndex, const ReaderOpening& open)
{
    const bool isNew = layerIndex < 0;
    layerIndex = open.fileLayer(geoSet, layerIndex);
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    if (isNew) {
        layer.isReadOnlyUserSet = false;
        layer.isReadOnlyData = false;
        layer.graphicType = gtPoint;
    }
    layer.aColumns.clear();
    layer.aColumns.resize(2);
    layer.aColumns[0].name = QStringLiteral("id");
    layer.aColumns[1].name = QStringLiteral("h");
    layer.elementCount = 0;
    layer.pointCount = 0;
    layer.aElements.clear();
    layer.aPoints.clear();
    return layer;
}

// Room for the estimated count; false when the memory for it cannot be had.
bool sizeForEstimate(TLayer& layer, qint64 estimate)
{
    try {
        sizeArrays(layer, std::size_t(estimate));
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return false;
}

// Room for the point after count ones; false when the count has reached its limit.
bool makeRoom(TLayer& layer, int count, const QString& dataFile)
{
    if (std::size_t(count) < layer.aElements.capacity() && std::size_t(count) < layer.aPoints.capacity()) return true;
    if (count >= kMaxCount) {
        debugMessage_writeError(kModule, QStringLiteral("XYZ file %1: more than %2 points; the rest is not read.")
                                             .arg(dataFile)
                                             .arg(count));
        return false;
    }
    // At least the fixed step, and half of what is held, so that a far too low estimate does not copy
    // the arrays once per step.
    const qint64 step = std::max<qint64>(datasourceXyz_growBy, count / 2);
    sizeArrays(layer, std::size_t(std::min<qint64>(qint64(count) + step, kMaxCount)));
    return true;
}

// The point element with the index count: its id and height as attributes, its point.
void addPointElement(TLayer& layer, int count, double x, double y, double h)
{
    TElement& element = layer.aElements.emplace_back();
    element.objectId = count;
    element.isDisplay = true;
    element.isDeleted = false;
    element.isSelected = false;
    element.startPointIndex = count;
    element.endPointIndex = count;
    QString values = QString::number(count + 1);
    values += u'#';
    values += Format(u"%1.3f", {h});
    values += u'#';
    element.sColumnValues = values;
    layer.aPoints.push_back(TPnt{x, y, h, false, count, 0});
}

// Reads the file's lines into point elements; returns their count. Lines that are no point are
// skipped; a read error or a failure to grow the arrays ends the reading with the points read so far
// (the line a read error cuts is not read; the caller tells the user).
int readPoints(PlatformFileStream& file, TLayer& layer, const QString& dataFile)
{
    int count = 0;
    try {
        while (!file.atEnd()) {
            const QByteArray bytes = file.readLine();
            if (file.failed()) {
                debugMessage_writeError(kModule, QStringLiteral("XYZ file %1: %2; %3 points read.")
                                                     .arg(dataFile, file.failureText())
                                                     .arg(count));
                break;
            }
            if (bytes.isEmpty()) break;
            const QString text = ansi_decode(bytes);
            const QStringView line = strings_trimControlView(text);
            if (line.isEmpty()) continue;
            double x = 0;
            double y = 0;
            double h = 0;
            if (!parseLine(line, x, y, h)) continue;
            if (!makeRoom(layer, count, dataFile)) break;
            addPointElement(layer, count, x, y, h);
            ++count;
            debugMessage_setProgressPosition(count);
            if ((count + 1) % 10000 == 0)
                debugMessage_setProgressText(
                    language_fmtLoadStr(608, {layer.layerName, count + 1}, QStringLiteral("Ebene %s: %d Objekte")));
        }
    } catch (const std::exception& ex) {
        // Growing the arrays failed: the points read so far stay.
        debugMessage_writeError(kModule, QStringLiteral("XYZ file %1: %2; %3 points read.")
                                             .arg(dataFile, QString::fromLocal8Bit(ex.what()))
                                             .arg(count));
    }
    return count;
}

} // namespace

void datasourceXyz_setArraySizeHook(std::function<void(std::size_t)> hook) { arraySizeHook() = std::move(hook); }

void datasourceXyz_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    if (!open.found()) return;
    const QString& dataFile = open.dataFile();

    const QString readName = fileCacheLocal_getCachedFile(open.existing());
    const qint64 fileSize = fileFunc_getFileSize(readName);
    PlatformFileStream file(readName);
    if (!file.open()) {
        debugMessage_writeError(kModule, QStringLiteral("XYZ file %1: %2").arg(dataFile, qt_error_string(file.error())));
        return;
    }
    open.showFileText();

    TLayer& layer = prepareLayer(geoSet, layerIndex, open);
    const qint64 estimate = std::min(fileSize / datasourceXyz_bytesPerPoint, kMaxCount);
    int count = 0;
    if (!sizeForEstimate(layer, estimate)) {
        layer.aElements = std::vector<TElement>();
        layer.aPoints = TPntArray();
        windowsDialogs_showMessage(QStringLiteral("No enougth memory."));
    } else {
        debugMessage_setProgressMax(int(estimate));
        count = readPoints(file, layer, dataFile);
    }
    file.close();
    // The points of the lines read whole before a read error are shown, read-only, and the user told.
    if (file.failed()) {
        formatFiles_reportReadError(kModule, dataFile, platform_errnoText(file.error()));
        layer.isReadOnlyData = true;
    }

    layer.elementCount = count;
    layer.pointCount = count;
    try {
        if (arraySizeHook()) arraySizeHook()(std::size_t(count));
    } catch (const std::exception&) {
        // Cutting needs no memory: a failure the seam reports does not stop it.
    }
    layer.aElements.resize(std::size_t(count));
    layer.aPoints.resize(std::size_t(count));
    geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
    layer.isInvalidData = false;
}
