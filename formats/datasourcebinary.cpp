#include "formats/datasourcebinary.h"

#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"
#include "platform/safefile.h"
#include "platform/wholefile.h"

#include <QBuffer>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <climits>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(datasourceBinary_traceModule);

// Points read or written in one piece.
constexpr qint64 kPointChunk = 100000;
// Smallest block: blockLength, an empty name, graphicType, columnCount, elementCount, textLength and
// pointCount.
constexpr qint64 kMinBlockLength = 7 * 4;

// A count or length of the file that cannot be right (it runs past the block or the file); at: the
// offset in the stream of what could not be read, from where nothing more is read.
class DamagedData : public std::runtime_error {
public:
    DamagedData(const QString& what, qint64 offset) : std::runtime_error(what.toStdString()), text(what), at(offset) { }
    QString text;
    qint64 at;
};

// A read error of the file (a streamed read that failed): no end of the data and no damage. The
// stream keeps the reason; the load says that the file was read only in part.
class StreamReadError : public std::runtime_error {
public:
    explicit StreamReadError(const QString& what) : std::runtime_error(what.toStdString()) { }
};

qint64 streamEnd(QIODevice& dev)
{
    return dev.isSequential() ? dev.pos() + dev.bytesAvailable() : dev.size();
}

// Reads from the stream up to a limit (the end of the block or of the stream): nothing past it.
struct BoundedReader {
    QIODevice& dev;
    qint64 limit;

    qint64 remaining() const { return std::max<qint64>(limit - dev.pos(), 0); }

    QByteArray bytes(qint64 n, const char* what)
    {
        const qint64 at = dev.pos();
        if (n < 0 || n > remaining())
            throw DamagedData(QStringLiteral("%1 runs past the end of the data (%2 bytes needed, %3 left)")
                                  .arg(QLatin1String(what))
                                  .arg(n)
                                  .arg(remaining()),
                              at);
        QByteArray out = dev.read(n);
        if (out.size() != n) {
            if (const auto* file = dynamic_cast<const PlatformFileStream*>(&dev); file && file->failed())
                throw StreamReadError(file->failureText());
            throw DamagedData(QStringLiteral("%1: the file ends early").arg(QLatin1String(what)), at);
        }
        return out;
    }

    qint32 int32(const char* what)
    {
        const QByteArray b = bytes(4, what);
        return qFromLittleEndian<qint32>(b.constData());
    }

    // A count whose entries take at least bytesPerEntry bytes each of what is left after reserve bytes.
    qint32 count(const char* what, qint64 bytesPerEntry, qint64 reserve)
    {
        const qint32 n = int32(what);
        const qint64 room = std::max<qint64>(remaining() - reserve, 0);
        if (n < 0 || qint64(n) * bytesPerEntry > room)
            throw DamagedData(
                QStringLiteral("%1 %2 does not fit the %3 bytes left").arg(QLatin1String(what)).arg(n).arg(room),
                dev.pos() - 4);
        return n;
    }

    QString utf16(qint32 units, const char* what)
    {
        const QByteArray b = bytes(qint64(units) * 2, what);
        QString text(units, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        for (qint32 i = 0; i < units; ++i)
            out[i] = qFromLittleEndian<quint16>(b.constData() + 2 * qsizetype(i));
        return text;
    }

    // A NUL unit ends the text early; nulAt (when given) receives the stream offset of the count of a
    // text cut so, -1 otherwise.
    QString string(const char* what, qint64* nulAt = nullptr)
    {
        const qint64 start = dev.pos();
        if (nulAt)
            *nulAt = -1;
        const qint32 n = int32(what);
        if (n < 0 || n > datasourceBinary_maxStringUnits)
            throw DamagedData(QStringLiteral("%1: string length %2 out of range").arg(QLatin1String(what)).arg(n),
                              dev.pos() - 4);
        QString text = utf16(n, what);
        const qsizetype nul = text.indexOf(QChar(0));
        if (nul >= 0) {
            text.truncate(nul);
            if (nulAt)
                *nulAt = start;
        }
        return text;
    }
};

void writeRaw(QIODevice& dev, const char* data, qint64 n)
{
    if (dev.write(data, n) != n)
        throw EFileError(QStringLiteral("Cannot write: %1").arg(dev.errorString()));
}

void writeInt32(QIODevice& dev, qint32 value)
{
    char b[4];
    qToLittleEndian<qint32>(value, b);
    writeRaw(dev, b, 4);
}

QByteArray utf16Bytes(QStringView text)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text[i].unicode(), out.data() + 2 * i);
    return out;
}

// One block of a bdf stream read into a layer: its columns (when the layer has none yet), its
// elements after the layer's own, its points behind the append position, then the points linked to
// the elements. A block that runs past the end of the stream (a cut file) is read as far as it goes.
class BdfBlockRead {
public:
    BdfBlockRead(TGeoSet& geoSet, QIODevice& stream, int layerIndex, TLayer* layer)
        : m_geoSet(geoSet), m_layerIndex(layerIndex), m_layer(layer), m_start(stream.pos()),
          m_reader{stream, streamEnd(stream)}, m_elemOffset(std::max(layer->elementCount, 0))
    {
    }

    // False when the block was damaged (damagedAt then tells where) or could not be read.
    bool run()
    {
        bool ok = false;
        try {
            readHead();
            readElements();
            readPoints();
            if (m_declaredEnd > m_reader.limit)
                throw DamagedData(
                    QStringLiteral("the block of %1 bytes runs past the end of the file").arg(m_declaredEnd - m_start),
                    m_reader.limit);
            ok = true;
        } catch (const StreamReadError&) {
            // The caller tells the user: the rest of the block was not read.
        } catch (const DamagedData& e) {
            damagedAt = e.at;
            debugMessage_writeError(kModule, QStringLiteral("Damaged bdf block at byte %1 (layer \"%2\"): %3; the "
                                                            "rest of the block is not read.")
                                                 .arg(m_start)
                                                 .arg(m_layer->layerName, e.text));
        } catch (const std::exception& e) {
            debugMessage_showUserMessage(QStringLiteral("Error loading bdf data: ") + QString::fromLocal8Bit(e.what()));
        }
        try {
            linkPoints();
            finishLayer();
        } catch (const std::exception& e) {
            debugMessage_showUserMessage(QStringLiteral("Error loading bdf data: ") + QString::fromLocal8Bit(e.what()));
            ok = false;
        }
        return ok;
    }

    qint64 damagedAt = -1;
    // The first byte of the block whose content the layer does not hold as the file does (a value
    // the load passes over or cuts); -1 when the block was read whole.
    qint64 unreadAt = -1;

private:
    void noteUnread(qint64 offset)
    {
        if (unreadAt < 0 || offset < unreadAt)
            unreadAt = offset;
    }

    // The block's length, its table name, graphic type and columns.
    void readHead()
    {
        const qint32 blockLength = m_reader.int32("block length");
        if (blockLength < kMinBlockLength)
            throw DamagedData(QStringLiteral("block length %1 too small").arg(blockLength), m_start);
        m_declaredEnd = m_start + blockLength;
        m_reader.limit = std::min(m_reader.limit, m_declaredEnd);
        qint64 nulAt = -1;
        m_reader.string("table name", &nulAt);
        if (nulAt >= 0)
            noteUnread(nulAt);
        const qint32 graphicType = m_reader.int32("graphic type");
        if (graphicType >= gtAttr && graphicType <= gtLegend)
            m_layer->graphicType = graphicType;
        else {
            noteUnread(m_reader.dev.pos() - 4);
            debugMessage_writeError(kModule, QStringLiteral("bdf block at byte %1: unknown graphic type %2 ignored.")
                                                 .arg(m_start)
                                                 .arg(graphicType));
        }

        // Each column String takes at least its count.
        const qint32 columnCount = m_reader.count("column count", 4, 0);
        const bool takeColumns = m_layer->aColumns.empty();
        for (qint32 i = 0; i < columnCount; ++i) {
            const qint64 entryAt = m_reader.dev.pos();
            const QString entry = m_reader.string("column", &nulAt);
            // A column the layer does not take (it has its columns) is not held by it either.
            if (nulAt >= 0 || !takeColumns)
                noteUnread(entryAt);
            if (!takeColumns) continue;
            TColumn column;
            const qsizetype semicolon = entry.indexOf(u';');
            if (semicolon < 0) {
                column.name = entry;
            } else {
                column.name = entry.left(semicolon);
                column.colType = entry.mid(semicolon + 1);
            }
            m_layer->aColumns.push_back(column);
        }
    }

    // The elements with their attribute lines, after the layer's own.
    void readElements()
    {
        // The writer ends every element's line in the element text with CR LF (four bytes), so a count
        // without that much room after it (textLength and pointCount still follow) is damaged.
        const qint32 elementCount = m_reader.count("element count", 4, 8);
        const qint32 textLength = m_reader.count("text length", 2, 4);
        const qint64 textStart = m_reader.dev.pos();
        const QString text = m_reader.utf16(textLength, "element text");
        const QStringList lines = text_splitLines(text);
        // Each element's line ends with CR LF, as the writer writes them: lines past the elements, a
        // line break of another kind or a last line without one are not held by the elements as the
        // file holds them.
        qsizetype pos = 0;
        for (qint32 i = 0; i < elementCount && pos < text.size(); ++i) {
            const qsizetype end = text.indexOf(u'\n', pos);
            const qsizetype cr = text.indexOf(u'\r', pos);
            if (end < 0 || cr != end - 1 || (i < lines.size() && lines[i].size() != cr - pos)) {
                noteUnread(textStart + 2 * pos);
                pos = text.size();
                break;
            }
            pos = end + 1;
        }
        if (pos < text.size())
            noteUnread(textStart + 2 * pos);

        const size_t needed = size_t(m_elemOffset) + size_t(elementCount);
        if (m_layer->aElements.size() < needed) {
            TElement spare;
            spare.isDeleted = true;
            m_layer->aElements.resize(needed, spare);
        }
        for (qint32 i = 0; i < elementCount; ++i) {
            const int e = m_elemOffset + i;
            geoData_initElement(m_geoSet, m_layerIndex, e);
            if (i < lines.size()) m_layer->aElements[size_t(e)].sColumnValues = lines[i];
        }
        m_layer->elementCount = m_elemOffset + elementCount;
        m_newElements = elementCount;
    }

    // The point records, in chunks, from the append position on.
    void readPoints()
    {
        TLayer* layer = m_layer;
        const qint32 pointCount = m_reader.count("point count", geoData_storedPntSize, 0);
        if (qint64(std::max(layer->pointCount, 0)) + pointCount > INT_MAX)
            throw DamagedData(QStringLiteral("point count %1 too large for the layer").arg(pointCount),
                              m_reader.dev.pos() - 4);
        // Free slots already behind the append position are used first: a layer that is filled and
        // emptied again (tiles loaded and dropped while panning) must not grow by every block.
        geoData_growPoints(m_geoSet, m_layerIndex, 0);
        const qint64 missing = qint64(std::max(layer->pointCount, 0)) + pointCount - qint64(layer->aPoints.size());
        if (missing > 0) geoData_growPoints(m_geoSet, m_layerIndex, int(missing));
        m_pointBase = std::max(layer->pointCount, 0);
        m_pointsStart = m_reader.dev.pos();
        while (m_pointsRead < pointCount) {
            const qint64 n = std::min<qint64>(kPointChunk, pointCount - m_pointsRead);
            const QByteArray raw = m_reader.bytes(n * geoData_storedPntSize, "point records");
            for (qint64 k = 0; k < n; ++k)
                layer->aPoints[size_t(m_pointBase + m_pointsRead + k)] =
                    geoData_decodePnt(raw.constData() + k * geoData_storedPntSize);
            m_pointsRead += int(n);
            layer->pointCount = m_pointBase + m_pointsRead;
        }
        // Bytes of the block after its points are read by nobody.
        if (m_declaredEnd > m_reader.dev.pos() && m_reader.dev.pos() < m_reader.limit)
            noteUnread(m_reader.dev.pos());
    }

    // Links the points read to their elements. A point of no element of this block, or one that does
    // not stand together with the other points of its element, is left as a free slot.
    void linkPoints()
    {
        TLayer* layer = m_layer;
        int previous = -1;
        int ignored = 0;
        for (int k = 0; k < m_pointsRead; ++k) {
            const int slot = m_pointBase + k;
            TPnt& p = layer->aPoints[size_t(slot)];
            const int local = p.elemIndex;
            if (local < 0 || local >= m_newElements) {
                noteUnread(m_pointsStart + qint64(k) * geoData_storedPntSize);
                p.elemIndex = -1;
                previous = -1;
                ++ignored;
                continue;
            }
            const int e = m_elemOffset + local;
            TElement& element = layer->aElements[size_t(e)];
            if (e != previous) {
                if (element.startPointIndex >= 0) {
                    noteUnread(m_pointsStart + qint64(k) * geoData_storedPntSize);
                    p.elemIndex = -1;
                    previous = -1;
                    ++ignored;
                    continue;
                }
                element.startPointIndex = slot;
            }
            p.elemIndex = e;
            element.endPointIndex = slot;
            previous = e;
        }
        if (ignored > 0)
            debugMessage_writeError(kModule, QStringLiteral("bdf block of layer \"%1\": %2 points belong to no element "
                                                            "of the block and are ignored.")
                                                 .arg(layer->layerName)
                                                 .arg(ignored));
    }

    void finishLayer()
    {
        if (m_newElements > 0)
            geoData_processDataAfterLoad(m_geoSet, m_layerIndex, m_elemOffset, m_elemOffset + m_newElements - 1);
        else if (m_layer->elementCount <= 0)
            geoData_processDataAfterLoad(m_geoSet, m_layerIndex, -1, -1);
    }

    TGeoSet& m_geoSet;
    const int m_layerIndex;
    TLayer* const m_layer;
    const qint64 m_start;
    qint64 m_declaredEnd = 0; // where the block says it ends
    BoundedReader m_reader;
    const int m_elemOffset;
    int m_newElements = 0;
    int m_pointBase = -1;  // first slot of the block's points, once they are placed
    qint64 m_pointsStart = 0; // stream offset of the block's first point record
    int m_pointsRead = 0;
};

} // namespace

// ---- strings ----------------------------------------------------------------------------------------

bool datasourceBinary_readString(QIODevice& stream, QString& text)
{
    text.clear();
    try {
        BoundedReader reader{stream, streamEnd(stream)};
        text = reader.string("string");
        return true;
    } catch (const DamagedData&) {
        return false;
    }
}

void datasourceBinary_writeString(QIODevice& stream, const QString& text)
{
    if (text.size() > datasourceBinary_maxStringUnits)
        throw EFileError(QStringLiteral("Text of %1 characters is longer than %2: %3...")
                             .arg(text.size())
                             .arg(datasourceBinary_maxStringUnits)
                             .arg(text.left(40)));
    writeInt32(stream, qint32(text.size()));
    const QByteArray bytes = utf16Bytes(text);
    writeRaw(stream, bytes.constData(), bytes.size());
}

// ---- block ------------------------------------------------------------------------------------------

bool datasourceBinary_readBlock(TGeoSet& geoSet, QIODevice& stream, int layerIndex, qint64* damagedAt, qint64* unreadAt)
{
    if (damagedAt)
        *damagedAt = -1;
    if (unreadAt)
        *unreadAt = -1;
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return false;
    BdfBlockRead read(geoSet, stream, layerIndex, layer);
    const bool ok = read.run();
    if (damagedAt)
        *damagedAt = read.damagedAt;
    if (unreadAt)
        *unreadAt = read.unreadAt;
    return ok;
}

void datasourceBinary_writeBlock(TGeoSet& geoSet, QIODevice& stream, int layerIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) throw EFileError(QStringLiteral("No layer %1 to write").arg(layerIndex));
    if (geoData_getColIndex(geoSet, layerIndex, QStringLiteral("lasteditstate")) < 0)
        geoData_compactElements(geoSet, layerIndex, true);
    geoData_compactPoints(geoSet, layerIndex, true);

    const qint64 start = stream.pos();
    writeInt32(stream, 0);
    datasourceBinary_writeString(stream, layer->tableName);
    writeInt32(stream, layer->graphicType);
    writeInt32(stream, qint32(layer->aColumns.size()));
    for (const TColumn& column : layer->aColumns)
        datasourceBinary_writeString(stream, column.name + u';' + column.colType);

    const int elementCount = std::clamp(layer->elementCount, 0, int(layer->aElements.size()));
    writeInt32(stream, elementCount);
    QString text;
    int withBreaks = 0;
    for (int i = 0; i < elementCount; ++i) {
        const QString& values = layer->aElements[size_t(i)].sColumnValues.text();
        if (values.contains(u'\r') || values.contains(u'\n')) {
            // The element text ends each element with a line break: one inside a value would split it.
            QString clean = values;
            clean.replace(u'\r', u' ');
            clean.replace(u'\n', u' ');
            text += clean;
            ++withBreaks;
        } else {
            text += values;
        }
        text += QStringLiteral("\r\n");
        if (text.size() > INT_MAX / 2)
            throw EFileError(QStringLiteral("Element text of layer \"%1\" too long").arg(layer->tableName));
    }
    if (withBreaks > 0)
        debugMessage_write(kModule, 1,
                           QStringLiteral("Warning: layer \"%1\": line breaks in the values of %2 elements written as "
                                          "blanks.")
                               .arg(layer->tableName)
                               .arg(withBreaks));
    writeInt32(stream, qint32(text.size()));
    const QByteArray textBytes = utf16Bytes(text);
    writeRaw(stream, textBytes.constData(), textBytes.size());

    const TPntArray& points = layer->aPoints;
    if (points.size() > size_t(INT_MAX))
        throw EFileError(QStringLiteral("Too many points in layer \"%1\"").arg(layer->tableName));
    writeInt32(stream, qint32(points.size()));
    QByteArray chunk;
    for (size_t first = 0; first < points.size(); first += size_t(kPointChunk)) {
        const size_t n = std::min(points.size() - first, size_t(kPointChunk));
        chunk.resize(qsizetype(n) * geoData_storedPntSize);
        for (size_t k = 0; k < n; ++k)
            geoData_encodePnt(points[first + k], chunk.data() + qsizetype(k) * geoData_storedPntSize);
        writeRaw(stream, chunk.constData(), chunk.size());
    }

    const qint64 end = stream.pos();
    if (end - start > INT_MAX)
        throw EFileError(QStringLiteral("Block of layer \"%1\" longer than 2 GB").arg(layer->tableName));
    if (!stream.seek(start))
        throw EFileError(QStringLiteral("Cannot seek: %1").arg(stream.errorString()));
    writeInt32(stream, qint32(end - start));
    if (!stream.seek(end))
        throw EFileError(QStringLiteral("Cannot seek: %1").arg(stream.errorString()));
}

// ---- file -------------------------------------------------------------------------------------------

void datasourceBinary_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName, ReaderOpening::Start::fileText);
    windowsFunc_processMessages();
    if (!open.hasLayer()) return;
    const QString& name = open.dataFile();
    // The account of this read; a layer whose read fails keeps one that says so, so that no save writes
    // over what it did not read.
    auto account = std::make_shared<FormatFileAccount>();
    account->fileName = name;
    account->identity = platform_fileStamp(open.existing().isEmpty() ? name : open.existing());
    if (layerIndex >= 0) geoSet.aLayers[size_t(layerIndex)].fileAccount = account;
    if (!open.found()) return;
    const bool readOnly = open.readOnly();
    // The file (or the cache's copy of it) is read whole once: the load takes its blocks from those
    // bytes, and the account vouches for them.
    const QString readName = fileCacheLocal_getCachedFile(open.existing());
    PlatformFileRead whole = platform_readWholeFile(readName);
    const bool missing = whole.missing();
    if (whole.opened) account->noteBytesRead(whole.bytes);
    PlatformFileStream file(readName, std::move(whole));
    if (!file.open())
        account->notRead = qt_error_string(file.error());
    if (!account->notRead.isEmpty()) {
        debugMessage_write(kModule, 1, QStringLiteral("Cannot open bdf file %1: %2").arg(name, account->notRead));
        // A file that is there but cannot be opened leaves its layers empty: the user is told (a file
        // gone meanwhile stays quiet, as an offline layer).
        if (!missing) formatFiles_reportOpenError(kModule, name, account->notRead);
        return;
    }
    const qint64 size = file.size();
    if (size <= 0) {
        // An empty file holds no table: a save of the layer into it drops nothing.
        if (layerIndex >= 0) account->noteTable(geoSet.aLayers[size_t(layerIndex)].tableName, QString());
        return;
    }
    debugMessage_setProgressMax(int(std::min<qint64>(size, INT_MAX)));

    std::vector<int> layersRead;
    std::vector<std::pair<int, qint64>> unread; // layers with the first byte of their table not read whole
    GeoLayerBudget budget(name);
    const int firstNewLayer = int(geoSet.aLayers.size());
    int lastRead = -1;
    bool multiBlock = false;
    qint64 damagedAt = -1; // where the first damage was found; nothing after it is read
    try {
        BoundedReader reader{file, size};
        reader.string("version");
        qint32 blockLength = reader.int32("block length");
        int blocks = 0;
        QSet<QString> tablesTaken; // a whole-file load: the tables (A-Z folded) given a layer
        while (blockLength != 0) {
            const qint64 start = file.pos() - 4;
            if (++blocks > 1) multiBlock = true;
            if (blockLength < kMinBlockLength)
                throw DamagedData(QStringLiteral("block length %1 at byte %2 too small").arg(blockLength).arg(start),
                                  start);
            // A block that runs past the end of the file (a cut file) is read as far as it goes.
            const qint64 end = start + blockLength;
            reader.limit = std::min(end, size);
            const QString table = reader.string("table name");
            reader.limit = size;
            account->noteTableNotLoaded(table);
            if (!file.seek(start))
                throw DamagedData(QStringLiteral("cannot seek to byte %1").arg(start), start);
            int target = -1;
            if (layerIndex < 0 && !budget.take(table)) {
                // A table beyond the layers one load may make is passed over.
            } else if (layerIndex < 0) {
                target = geoData_addLayer(geoSet);
                TLayer& layer = geoSet.aLayers[size_t(target)];
                layer.layerName = table;
                layer.tableName = table;
                layer.dataFilename = fileName;
                layer.isReadOnlyUserSet = readOnly;
                layer.isReadOnlyData = readOnly;
                // A table of several blocks gives a layer of each, none holding all of it.
                if (const QString folded = text_lowerAZ(table); tablesTaken.contains(folded))
                    account->noteTableRepeated(table);
                else
                    tablesTaken.insert(folded);
            } else if (strings_compareText(table, geoSet.aLayers[size_t(layerIndex)].tableName) == 0) {
                target = layerIndex;
            }
            if (target >= 0) {
                qint64 unreadAt = -1;
                datasourceBinary_readBlock(geoSet, file, target, &damagedAt, &unreadAt);
                if (file.failed())
                    throw StreamReadError(file.failureText());
                if (unreadAt >= 0)
                    unread.emplace_back(target, unreadAt);
                if (std::find(layersRead.begin(), layersRead.end(), target) == layersRead.end())
                    layersRead.push_back(target);
                lastRead = target;
                if (damagedAt >= 0)
                    break;
            }
            if (end > size)
                throw DamagedData(
                    QStringLiteral("block at byte %1 runs past the end of the file of %2 bytes").arg(start).arg(size),
                    start);
            if (!file.seek(end))
                throw DamagedData(QStringLiteral("cannot seek to byte %1").arg(end), start);
            debugMessage_setProgressPosition(int(std::min<qint64>(end, INT_MAX)));
            blockLength = reader.int32("block length");
        }
        // Nothing follows the end mark in a file the writer wrote.
        if (damagedAt < 0 && file.pos() < size)
            throw DamagedData(
                QStringLiteral("%1 bytes after the end mark at byte %2").arg(size - file.pos()).arg(file.pos() - 4),
                file.pos());
    } catch (const StreamReadError&) {
        // A read error: the layers hold the part before it, read-only, and the user is told.
        account->notRead = platform_errnoText(file.error());
        formatFiles_reportReadError(kModule, name, account->notRead);
        if (layerIndex >= 0 && std::find(layersRead.begin(), layersRead.end(), layerIndex) == layersRead.end())
            layersRead.push_back(layerIndex);
        for (size_t i = size_t(firstNewLayer); i < geoSet.aLayers.size(); ++i)
            if (std::find(layersRead.begin(), layersRead.end(), int(i)) == layersRead.end())
                layersRead.push_back(int(i));
    } catch (const DamagedData& e) {
        damagedAt = e.at;
        debugMessage_writeError(kModule, QStringLiteral("Damaged bdf file %1: %2; the rest of the file is not read.")
                                             .arg(name, e.text));
    } catch (const std::exception& e) {
        account->notRead = QString::fromLocal8Bit(e.what());
        debugMessage_write(kModule, 1,
                           QStringLiteral("Exception load bdf file=%1: %2").arg(name, QString::fromLocal8Bit(e.what())));
    }
    // Saving writes one block per file: the account refuses a save that would lose the file's other
    // tables or another layer's block of the same table (it records both), and one of a damaged file,
    // whose rest (perhaps more of the layer's own data) was not read.
    if (damagedAt >= 0) {
        account->notRead = QStringLiteral("beschädigt ab Byte %1").arg(damagedAt);
        formatFiles_reportCutText(kModule, name, damagedAt);
        if (layerIndex >= 0 && std::find(layersRead.begin(), layersRead.end(), layerIndex) == layersRead.end())
            layersRead.push_back(layerIndex);
    }
    // The layers of a file of several blocks are read-only, as the format has it.
    if (multiBlock) {
        for (int i : layersRead) {
            geoSet.aLayers[size_t(i)].isReadOnlyUserSet = true;
            geoSet.aLayers[size_t(i)].isReadOnlyData = true;
        }
    }
    // A save rewrites the file from the layer: it must hold all of its table.
    for (int i : layersRead) {
        const TLayer& layer = geoSet.aLayers[size_t(i)];
        qint64 first = -1;
        for (const auto& [l, at] : unread)
            if (l == i && (first < 0 || at < first))
                first = at;
        account->noteTable(layer.tableName, first >= 0 ? formatFiles_unreadByte(first, layer.tableName) : QString());
    }
    if (layerIndex >= 0 && layersRead.empty() && damagedAt < 0 && account->notRead.isEmpty()) {
        // The file lacks the layer's table: a save would replace the file's tables by it.
        const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
        account->noteTable(layer.tableName, QStringLiteral("sie enthält die Tabelle '%1' nicht").arg(layer.tableName));
        const QString text = QStringLiteral("Datei '%1' enthält die Tabelle '%2' nicht.").arg(name, layer.tableName);
        debugMessage_write(kModule, 0, text);
        debugMessage_showUserMessage(text);
    }
    for (size_t i = size_t(firstNewLayer); i < geoSet.aLayers.size(); ++i)
        geoSet.aLayers[i].fileAccount = account;
    if (lastRead >= 0) geoSet.aLayers[size_t(lastRead)].isInvalidData = false;
}

bool datasourceBinary_saveLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return false;
    const QString format = QStringLiteral("Datei '%s' kann nicht gespeichert werden.");
    QString target = fileName;
    if (target.isEmpty()) {
        target = fileFunc_findExistingFile(layer->dataFilename);
        if (target.isEmpty()) {
            debugMessage_showUserMessage(language_fmtLoadStr(503, {layer->dataFilename}, format));
            return false;
        }
    }
    // The file is rewritten as a whole, one block: only over the file the layer was read from, when
    // its load read all of it into the layer.
    if (formatFiles_refuseLayerSave(kModule, *layer, target, true))
        return false;
    try {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        datasourceBinary_writeString(buffer, QString::fromUtf16(datasourceBinary_versionTag));
        datasourceBinary_writeBlock(geoSet, buffer, layerIndex);
        writeInt32(buffer, 0);
        QString error, refusal;
        layer = geoData_layer(geoSet, layerIndex);
        if (!formatFiles_writeAccounted(layer->fileAccount, target, buffer.data(),
                                        FormatFileDrop{QStringList{layer->tableName}, true, true}, &error, &refusal)) {
            if (refusal.isEmpty()) throw EFileError(error);
            formatFiles_reportRefusedWrite(kModule, target, refusal);
            return false;
        }
        fileCacheLocal_informFileSave(target);
        return true;
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1,
                           QStringLiteral("Exception save bdf file=%1: %2").arg(target, QString::fromLocal8Bit(e.what())));
        debugMessage_showUserMessage(formatFiles_saveFailedMessage(format, target, &e));
        return false;
    }
}
