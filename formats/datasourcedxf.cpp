// The DXF reader: load sequence, file cache, CAD layer, element creation, settings file, post-load steps.

#include "formats/datasourcedxf.h"

#include "formats/cadworldfile.h"
#include "formats/datasourcedxf_internal.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geotransform.h"
#include "geodata/layertransform.h"
#include "geodata/postload.h"
#include "platform/system.h"

#include <QFile>
#include <sys/mman.h>
#include <climits>
#include <charconv>
#include <cstring>
#include <cmath>
#include <numbers>

namespace dxf {

DxfUnit& unit()
{
    static DxfUnit u;
    return u;
}

qsizetype countLines(QByteArrayView bytes)
{
    const char* d = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype lines = 0;
    qsizetype i = 0;
    bool open = false;  // characters after the last break
    while (i < n) {
        const char c = d[i];
        if (c == '\n') {
            ++lines;
            open = false;
        } else if (c == '\r') {
            ++lines;
            open = false;
            if (i + 1 < n && d[i + 1] == '\n') ++i;
        } else {
            open = true;
        }
        ++i;
    }
    return lines + (open ? 1 : 0);
}

void adviseHugePages(const void* data, size_t bytes)
{
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

// The bytes of a file up to its first NUL byte; throws EFileError when it cannot be opened or read.
QByteArray readDrawingBytes(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, file.errorString()));
    QByteArray bytes;
    const qint64 size = std::max<qint64>(file.size(), 0);
    bytes.resize(qsizetype(size));
    adviseHugePages(bytes.constData(), size_t(size));
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(bytes.data() + got, size - got);
        if (n < 0) throw EFileError(file.errorString());
        if (n == 0) break;
        got += n;
    }
    bytes.truncate(qsizetype(got));
    // A NUL byte ends the text.
    if (const void* nul = std::memchr(bytes.constData(), 0, size_t(bytes.size())))
        bytes.truncate(static_cast<const char*>(nul) - bytes.constData());
    return bytes;
}

}  // namespace

bool readFileIntoCache(const QString& fileName, bool throughLocalCache)
{
    DxfUnit& u = unit();
    u.file.clear();
    const QString existing = fileFunc_findExistingFile(fileName);
    if (existing.isEmpty()) return false;
    try {
        QByteArray bytes = readDrawingBytes(throughLocalCache ? fileCacheLocal_getCachedFile(existing) : existing);
        ++u.fileReads;
        u.file.lineCount = countLines(bytes);
        // A UTF-8 byte-order mark is passed over; the texts of such a file are UTF-8.
        if (bytes.startsWith("\xEF\xBB\xBF")) u.file.start = 3;
        u.file.bytes = std::move(bytes);
        u.file.fileName = fileName;
        u.file.stamp = formatFiles_stamp(existing);
        return true;
    } catch (const std::exception&) {
        u.file.clear();
        datasourceDxf_log(0, QStringLiteral("Error reading file \"%1\". Check file permissions.").arg(fileName));
        return false;
    }
}

// Writes the points of a new element behind the layer's used points (the layer's free slots were cut
// off at the start of the load).
void storeElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pts)
{
    TLayer& l = geoSet.aLayers[size_t(layerIndex)];
    TElement& e = l.aElements[size_t(elemIndex)];
    if (pts.empty()) return;
    int part = 0;
    int previous = pts[0].seqIndex;
    const int start = int(l.aPoints.size());
    for (TPnt p : pts) {
        if (p.seqIndex != previous) {
            ++part;
            previous = p.seqIndex;
        }
        p.seqIndex = part;
        p.elemIndex = elemIndex;
        p.z = 0;
        l.aPoints.push_back(p);
    }
    e.startPointIndex = start;
    e.endPointIndex = int(l.aPoints.size()) - 1;
    l.pointCount = int(l.aPoints.size());
    geoData_cleanArcFlags(geoSet, layerIndex, elemIndex);
}

// The layer's append position behind its last used point, the free slots after it cut off, so that
// storeElementPoints can append.
void prepareLayerPoints(TGeoSet& geoSet, int layerIndex)
{
    TLayer* l = geoData_layer(geoSet, layerIndex);
    if (!l) return;
    geoData_growPoints(geoSet, layerIndex, 0);
    l->pointCount = std::clamp(l->pointCount, 0, int(l->aPoints.size()));
    l->aPoints.resize(size_t(l->pointCount));
}

QString fixed3(double v) { return Format(u"%1.3f", {v}); }

namespace {

bool needsEscape(QStringView v)
{
    for (QChar c : v)
        if (c == u'#' || c == u'&') return true;
    return false;
}

}  // namespace

void RowBuilder::add(const QString& value)
{
    if (needsEscape(value))
        m_row += geoData_encodeValue(value);
    else
        m_row += value;
    m_row += u'#';
}

void RowBuilder::addRaw(QByteArrayView bytes)
{
    bool plain = true;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '#' || c == '&') {
            plain = false;
            break;
        }
    if (plain) {
        m_row += QLatin1StringView(bytes.data(), bytes.size());
        m_row += u'#';
    } else {
        add(ansi_decode(bytes));
    }
}

void RowBuilder::addInt(qint64 value)
{
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_row += QLatin1StringView(buffer, r.ptr - buffer);
    m_row += u'#';
}

void RowBuilder::addLatin1(const char* text)
{
    m_row += QLatin1StringView(text);
    m_row += u'#';
}

void RowBuilder::addPrefixed(const char* prefix, const QString& value)
{
    m_row += QLatin1StringView(prefix);
    add(value);
}

void RowBuilder::addEmpty(int count)
{
    for (int i = 0; i < count; ++i) m_row += u'#';
}

}  // namespace dxf

using namespace dxf;

namespace {

QString& settingsFolder()
{
    static QString folder;
    return folder;
}

void loadLineStyleMap()
{
    TStringList& map = unit().lineStyleMap;
    map.clear();
    const QString folder = settingsFolder().isEmpty() ? platform_programFolder() : settingsFolder();
    const QString path = fileFunc_findExistingFile(folder + QStringLiteral("/dxfsettings.set"));
    if (path.isEmpty()) return;
    try {
        TStringList lines;
        strings_loadAnsiTextFile(lines, path);
        for (qsizetype i = 1; i <= lines.count(); ++i) {
            QString v = lines.value(QStringLiteral("dxflinestylemap%1").arg(i));
            if (v.isEmpty()) continue;
            const qsizetype eq = v.indexOf(u'=');
            if (eq >= 0) v = v.mid(eq + 1);
            v.replace(u':', u'=');
            map.add(v);
        }
    } catch (...) {
        // A settings file that cannot be read leaves the map as far as it got.
    }
}

bool isElementType(EType k)
{
    switch (k) {
    case EType::Line: case EType::Text: case EType::MText: case EType::Arc: case EType::Circle:
    case EType::Ellipse: case EType::Insert: case EType::Point: case EType::Polyline: case EType::Solid:
    case EType::Face3D: case EType::Spline: case EType::Hatch: case EType::LwPolyline:
        return true;
    default:
        return false;
    }
}

struct EntityLoad {
    TGeoSet& geoSet;
    int layer;
    bool filterOn;
    QString filterName;
    qsizetype progressThreshold = 1000;
    int lastElement = -1;
    QString scratch;

    void createElement(DxfEntity& r)
    {
        if (!isElementType(r.kind)) return;
        applyFinalPointRules(r, true);
        if (r.points.empty()) return;
        const int colour = r.colour == -1 ? getLayerColor(r.layerName) : r.colour;
        if (r.kind == EType::Insert) {
            expandInsert(geoSet, layer, r.name, insertOf(r), colour);
            return;
        }
        if (filterOn && !text_sameText(r.layerName, filterName)) return;
        placeInWorld(r);
        const int e = geoData_addElement(geoSet, layer, false, unit().elementGrowth);
        if (e < 0) return;
        lastElement = e;
        TElement& el = geoSet.aLayers[size_t(layer)].aElements[size_t(e)];

        const bool isText = r.kind == EType::Text || r.kind == EType::MText;
        QString label;
        if (isText) label = datasourceDxf_decodeMText(datasourceDxf_removeFontCodes(datasourceDxf_repairUtf8(r.text)));
        const bool filled = r.kind == EType::Solid || r.kind == EType::Hatch;
        RowBuilder row(scratch);
        row.add(r.layerName);
        row.addInt(colour);
        if (filled)
            row.addInt(colour);
        else
            row.addEmpty();
        if (r.kind == EType::LwPolyline && !std::isnan(r.width))
            row.add(strings_floatToStrPoint(r.width));
        else
            row.addLatin1("0.001");
        if (r.lineType.isEmpty())
            row.addEmpty();
        else
            row.add(lineStyleText(r.lineType));
        row.addEmpty();
        row.addLatin1("1.0");
        row.addLatin1("1.0");
        if (r.hasText)
            row.add(fixed3(r.rotation * 180 / std::numbers::pi));
        else
            row.addEmpty();
        row.add(label);
        if (label.isEmpty()) {
            row.addEmpty(2);
        } else {
            row.add(fixed3(r.textSize));
            row.add(r.kind == EType::MText ? r.attachment : r.textJust);
        }
        row.addEmpty(3);
        row.addInt(r.startLine);
        row.add(r.type);
        row.addEmpty();
        row.addRaw(r.handleRaw);
        el.sColumnValues = row.row();

        for (TPnt& p : r.points) p.elemIndex = e;
        datasourceDxf_cleanPoints(r.points);
        storeElementPoints(geoSet, layer, e, r.points);
    }
};

}  // namespace

void datasourceDxf_log(int level, const QString& text)
{
    if (level == 0) debugMessage_write(QString::fromLatin1(datasourceDxf_traceModule), 0, text);
}

void datasourceDxf_setSettingsFolder(const QString& folder) { settingsFolder() = folder; }

int datasourceDxf_fileReadCount() { return unit().fileReads; }

DxfExpansionBudget datasourceDxf_expansionBudget(qint64 fileBytes)
{
    // A block of a few hundred entities inserted a few thousand times gives a few elements per byte
    // of the file; arrays of inserts give more. Beyond the cap the layer would take gigabytes.
    constexpr qint64 kElementsPerByte = 32, kElementsFloor = 50'000, kElementsCap = 2'000'000;
    constexpr qint64 kPointsPerByte = 320, kPointsFloor = 500'000, kPointsCap = 32'000'000;
    const qint64 bytes = std::clamp<qint64>(fileBytes, 0, kPointsCap);
    DxfExpansionBudget b;
    b.elements = std::clamp(bytes * kElementsPerByte, kElementsFloor, kElementsCap);
    b.points = std::clamp(bytes * kPointsPerByte, kPointsFloor, kPointsCap);
    return b;
}

void datasourceDxf_clearFileCache()
{
    unit().file.clear();
    unit().blocks.clear();
    unit().blockContents.clear();
    unit().blocksChanged = true;
}

int datasourceDxf_getNextGroupId(const TGeoSet& geoSet)
{
    int largest = 0;
    for (int li = 0; li < int(geoSet.aLayers.size()); ++li) {
        const int col = geoData_getColIndex(geoSet, li, QStringLiteral("groupid"));
        if (col < 0) continue;
        const TLayer& l = geoSet.aLayers[size_t(li)];
        const int n = std::min(l.elementCount, int(l.aElements.size()));
        for (int e = 0; e < n; ++e) largest = std::max(largest, strings_strToInt(geoData_getValue(l.aElements[size_t(e)], col)));
    }
    return largest + 1;
}

void datasourceDxf_initCadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    TLayer* l = geoData_layer(geoSet, layerIndex);
    if (!l) return;
    static const char* const names[19] = {"cadlayer", "cadcolor", "cadfillcolor", "cadwidth", "cadstyle",
                                          "cadblockname", "cadblockxscale", "cadblockyscale", "cadrotate",
                                          "cadlabel", "cadtextsize", "cadjustification", "cadfontname",
                                          "cadpattern", "groupid", "dxfline", "dxftype", "dxfblock", "dxfref"};
    l->dataFilename = fileName;
    l->graphicType = gtMt;
    l->isReadOnlyUserSet = true;
    l->isReadOnlyData = true;
    l->aColumns.resize(19);
    for (int i = 0; i < 19; ++i) {
        TColumn c;
        c.name = QString::fromLatin1(names[i]);
        l->aColumns[size_t(i)] = c;
    }
    l->labelTextColName = QStringLiteral("cadlabel");
    l->labelJustColName = QStringLiteral("cadjustification");
    l->labelSizeColName = QStringLiteral("cadtextsize");
    l->pointRotColName = QStringLiteral("cadrotate");
    l->isCadLayer = true;
    l->cadBlockNameColIdx = 5;
    l->cadBlockXScaleColIdx = 6;
    l->cadBlockYScaleColIdx = 7;
    l->cadColorColIdx = 1;
    l->cadWidthColIdx = 3;
    l->cadFillColorColIdx = 2;
    l->cadStyleColIdx = 4;
}

void datasourceDxf_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileNameIn)
{
    LoadingScope loading;
    DecimalSeparatorScope separator(u'.');
    DxfUnit& u = unit();
    struct LoadState {
        DxfUnit& u;
        ~LoadState()
        {
            u.layerColours.clear();
            u.lineStyleMap.clear();
        }
    } loadState{u};
    u.layerColours.clear();
    u.limit.reset(0);
    loadLineStyleMap();

    if (layerIndex >= 0 && !geoData_layer(geoSet, layerIndex)) return;
    const int newLayersStart = int(geoSet.aLayers.size());
    u.groupCounter = datasourceDxf_getNextGroupId(geoSet);

    bool filterOn = false;
    QString filterName;
    if (layerIndex >= 0) {
        const QString table = geoSet.aLayers[size_t(layerIndex)].tableName;
        if (!text_lowerAZ(table).contains(u".dxf")) {
            filterOn = true;
            filterName = table;
        }
    }
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());

    QString fileName = fileNameIn;
    int target = layerIndex;
    qsizetype lineIndex = 0;
    try {
        const QString layerFile = layerIndex >= 0 ? geoSet.aLayers[size_t(layerIndex)].dataFilename : QString();
        bool reuse = layerIndex >= 0 && !u.file.fileName.isEmpty() && text_sameText(u.file.fileName, layerFile);
        // A file changed since it was cached is read again.
        if (reuse) reuse = formatFiles_stamp(fileFunc_findExistingFile(layerFile)) == u.file.stamp;
        if (!reuse) {
            u.file.clear();
            if (layerIndex >= 0) fileName = layerFile;
            readFileIntoCache(fileName, true);
            u.blocks.clear();
            u.blockContents.clear();
            u.blocksChanged = true;
            datasourceDxf_createBlocksFromDxfFile(u.file.fileName);
        }
        // The file as cached, or as named when it exists but could not be read (its layer stays empty).
        const QString dataFile = !u.file.fileName.isEmpty() ? u.file.fileName : fileName;
        const bool exists = !u.file.fileName.isEmpty() || !fileFunc_findExistingFile(fileName).isEmpty();
        if (layerIndex >= 0 && exists) geoSet.aLayers[size_t(layerIndex)].isInvalidData = false;
        debugMessage_setProgressMax(int(std::min<qsizetype>(u.file.lineCount, INT_MAX)));
        u.elementGrowth = int(std::clamp<qsizetype>(u.file.bytes.size() / 80, 100, 10000));
        u.limit.reset(u.file.bytes.size());

        if (layerIndex < 0) {
            // A missing file adds no layer.
            if (!exists) return;
            target = geoData_addLayer(geoSet);
            TLayer& l = geoSet.aLayers[size_t(target)];
            l.layerName = fileFunc_extractFileName(dataFile);
            l.tableName = l.layerName;
            l.defaultSymbology.symbPoint.pointSize = 0;
            datasourceDxf_initCadLayer(geoSet, target, dataFile);
        } else if (exists) {
            datasourceDxf_initCadLayer(geoSet, target, dataFile);
        }
        geoSet.aLayers[size_t(target)].doUseCadScales = false;
        prepareLayerPoints(geoSet, target);
        if (!filterOn) {
            // Room taken (not touched) for what a file of this size can hold at most, about one entity
            // per 80 bytes and one point per 20 bytes, so that the arrays do not grow by copying
            // themselves; inserts of blocks beyond that grow them as usual.
            TLayer& l = geoSet.aLayers[size_t(target)];
            const size_t bytes = size_t(u.file.bytes.size());
            // Memory is advised for huge pages: the arrays of a large drawing are filled from start to
            // end, and touching them page by page is a good part of the load time.
            l.aElements.reserve(size_t(std::max(l.elementCount, 0)) + bytes / 80 + size_t(u.elementGrowth));
            l.aPoints.reserve(l.aPoints.size() + bytes / 20 + 1000);
            adviseHugePages(l.aElements.data(), l.aElements.capacity() * sizeof(TElement));
            adviseHugePages(l.aPoints.data(), l.aPoints.capacity() * sizeof(TPnt));
        }

        if (!u.file.fileName.isEmpty()) {
            EntityLoad load{geoSet, target, filterOn, filterName, 1000, -1, QString()};
            DxfScanner scanner(u.file, Pass::Entities);
            try {
                scanner.walk([&](DxfEntity& r) {
                    lineIndex = scanner.lineIndex();
                    if (scanner.inEntities() && !r.points.empty()) load.createElement(r);
                    debugMessage_setProgressPosition(int(std::min<qsizetype>(lineIndex, INT_MAX)));
                    if (lineIndex > load.progressThreshold) {
                        load.progressThreshold += 1000;
                        debugMessage_setProgressText(
                            language_fmtLoadStr(608, {geoSet.aLayers[size_t(target)].layerName, load.lastElement},
                                                QStringLiteral("Ebene %s: %d Objekte")));
                    }
                    return true;
                });
            } catch (...) {
                lineIndex = std::max<qsizetype>(scanner.lineIndex() - 1, 0);
                throw;
            }
        }
    } catch (const DxfError& ex) {
        datasourceDxf_log(0, QStringLiteral("Error reading DXF file (line %1): %2").arg(lineIndex).arg(ex.message()));
    } catch (const std::exception& ex) {
        datasourceDxf_log(0, QStringLiteral("Error reading DXF file (line %1): %2").arg(lineIndex).arg(QString::fromLocal8Bit(ex.what())));
    }
    if (target < 0) return;
    if (u.limit.exceeded) {
        const ExpansionLimit& limit = u.limit;
        debugMessage_showUserMessage(
            QStringLiteral("Zeichnung \"%1\": Die Blockeinfügungen ergeben mehr als %2 Objekte oder %3 Punkte. "
                           "%4 Einfügungen wurden nicht oder nur zum Teil geladen; alle übrigen Objekte wurden gelesen.")
                .arg(u.file.fileName.isEmpty() ? fileName : u.file.fileName)
                .arg(limit.budget.elements)
                .arg(limit.budget.points)
                .arg(limit.insertsCut));
    }

    if (fileName.isEmpty() && layerIndex >= 0) fileName = geoSet.aLayers[size_t(layerIndex)].dataFilename;
    CadWorldTransform world = datasourceDxf_readCadWorldFile(fileName);
    const int first = layerIndex >= 0 ? layerIndex : newLayersStart;
    const int last = layerIndex >= 0 ? layerIndex : int(geoSet.aLayers.size()) - 1;
    for (int li = first; li <= last; ++li) {
        TLayer& l = geoSet.aLayers[size_t(li)];
        if (filterOn) {
            l.isReadOnlyUserSet = true;
            l.isReadOnlyData = true;
        }
        l.doUseCadScales = false;
        l.isDataUnsaved = false;
        geoData_processDataAfterLoad(geoSet, li, -1, -1);
        if (!std::isnan(world.pivotX)) {
            geoTransform_doTransformPositionColumns = true;
            transformLayer(geoSet, li, false, world.pivotX, world.pivotY, world.offsetX, world.offsetY, world.scale,
                           world.angle, false);
            geoTransform_doTransformPositionColumns = false;
        }
    }
    platform_processMessages();
}
