#include "formats/datasourcevxm.h"

#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <QHash>
#include <QSet>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

bool datasourceVxm_developerMode = false;

namespace {

const QString kModule = QStringLiteral("datasourceVxm");

// The line cache: the lines of the last file read, with one empty line appended, and the stamp of
// the file when it was read (size and full-resolution time, so that a rewrite within the same second
// is noticed). cutAt: the offset of the NUL byte at which the file's text ended early, -1 for none.
struct LineCache {
    QString fileName;
    PlatformFileStamp stamp;
    QStringList lines;
    qint64 cutAt = -1;
    // The reason the file could not be read to its end (a read error after part of it); empty when
    // it was read whole.
    QString readError;
    // The TABLE lines of the cached lines (index and table name), found at the first reload of a
    // layer from them, so that the reloads of the layers of a file of many tables do not each walk
    // every line to find their table.
    std::vector<std::pair<qsizetype, QString>> tableLines;
    bool tableLinesKnown = false;
    // The account of the read: what it read whole of the file, shared by the layers loaded from it.
    FormatFileAccountPtr account;
};
LineCache& lineCache()
{
    static LineCache cache;
    return cache;
}

QStringList& multiTableFiles()
{
    static QStringList list;
    return list;
}

bool startsWithAZ(QStringView line, QStringView prefix)
{
    return line.size() >= prefix.size() && strings_compareText(line.left(prefix.size()), prefix) == 0;
}

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

bool parseNumber(QStringView text, double& value)
{
    const QStringView t = text.trimmed();
    return !t.isEmpty() && strings_tryStrToFloat(t, value) && std::isfinite(value);
}

int graphicTypeOf(const QString& word, int current, bool isTile = false)
{
    // Tile files keep the type of the layer for DIM and LEGEND.
    if (isTile && (strings_compareText(word, u"DIM") == 0 || strings_compareText(word, u"LEGEND") == 0))
        return current;
    static const char* const names[] = {"POINT", "LINE", "SHAPE", "LABEL", "DIM", "MT", "LEGEND"};
    for (int i = 0; i < 7; ++i)
        if (strings_compareText(word, QString::fromLatin1(names[i])) == 0)
            return i + 1;
    return current;
}

}  // namespace

void datasourceVxm_resetLineCache()
{
    LineCache& cache = lineCache();
    cache.fileName.clear();
    cache.stamp = {};
    cache.lines.clear();
    cache.cutAt = -1;
    cache.readError.clear();
    cache.tableLines.clear();
    cache.tableLinesKnown = false;
    cache.account.reset();
}

void datasourceVxm_freeLineCache()
{
    LineCache& cache = lineCache();
    cache.fileName.clear();
    cache.stamp = {};
    cache.lines = QStringList();
    cache.cutAt = -1;
    cache.readError.clear();
    std::vector<std::pair<qsizetype, QString>>().swap(cache.tableLines);
    cache.tableLinesKnown = false;
    cache.account.reset();
}

QString datasourceVxm_cachedFileName() { return lineCache().fileName; }

namespace {
int g_fileReads = 0;
}

int datasourceVxm_fileReadCount() { return g_fileReads; }

QStringList datasourceVxm_multiTableFiles() { return multiTableFiles(); }

bool datasourceVxm_mayBeTableLine(QStringView line)
{
    // The keyword parser passes over spaces and tabs before the keyword.
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    return startsWithAZ(line.sliced(i), u"table");
}

bool datasourceVxm_parsePointLine(double& x, double& y, double& z, QStringView line, bool& isArc)
{
    x = geoData_missingCoordinate;
    y = geoData_missingCoordinate;
    z = 0;
    isArc = false;
    if (startsWithAZ(line, u"POINT"))
        isArc = false;
    else if (startsWithAZ(line, u"ARCPT"))
        isArc = true;
    else
        return false;
    const qsizetype n = line.size();
    qsizetype i = 5;
    while (i < n && (isBlank(line[i]) || line[i] == QLatin1Char('=')))
        ++i;
    const qsizetype comma = line.indexOf(QLatin1Char(','), i);
    if (comma < 0)
        return false;
    const QStringView xText = line.mid(i, comma - i);
    qsizetype j = comma + 1;
    while (j < n && isBlank(line[j]))
        ++j;
    qsizetype k = j;
    while (k < n && !isBlank(line[k]) && line[k] != QLatin1Char(';'))
        ++k;
    QStringView yText = line.mid(j, k - j);
    bool zExpected = false;
    const qsizetype yComma = yText.indexOf(QLatin1Char(','));
    if (yComma >= 0) {
        yText = yText.left(yComma);
        zExpected = true;
    }
    double px = 0, py = 0;
    if (!parseNumber(xText, px) || !parseNumber(yText, py))
        return false;
    x = px;
    y = py;
    // z only when a blank ended the y token: "1, 2, 3" has z = 3, "1, 2,3" has none.
    if (zExpected && k < n && isBlank(line[k])) {
        qsizetype m = k;
        while (m < n && isBlank(line[m]))
            ++m;
        qsizetype e = m;
        while (e < n && !isBlank(line[e]) && line[e] != QLatin1Char(';'))
            ++e;
        double pz = 0;
        if (parseNumber(line.mid(m, e - m), pz))
            z = pz;
    }
    return true;
}

void datasourceVxm_readFileLines(TStringList& lines, const QString& fileName, qint64* cutAt, QString* readError,
                                 FormatFileAccount* account)
{
    QString path = fileCacheLocal_getCachedFile(fileName);
    const QString existing = fileFunc_findExistingFile(path);
    if (!existing.isEmpty())
        path = existing;
    QString error;
    const QByteArray bytes = formatFiles_readTextBytes(path, &error, cutAt, account);
    if (!error.isEmpty())
        debugMessage_write(kModule, 1, QStringLiteral("Exception load vxm file=%1: %2").arg(fileName, error));
    if (readError)
        *readError = error;
    // A file that starts with a UTF-8 byte-order mark is UTF-8 text.
    const QByteArrayView bom(formatFiles_utf8Bom);
    if (bytes.startsWith(bom))
        lines.items() = text_splitLines(QString::fromUtf8(QByteArrayView(bytes).sliced(bom.size())));
    else
        lines.items() = text_splitLines(ansi_decode(bytes));
}

namespace {

// The keywords of a table's header with the items each takes (COLUMNS takes any number).
bool isHeaderKeyword(const QString& keyword)
{
    static const char16_t* const header[] = {u"tabproperty", u"type", u"columns", u"column", u"domainlistvalue"};
    for (const char16_t* k : header)
        if (strings_compareText(keyword, k) == 0)
            return true;
    return false;
}

// Whether a line is one of a table's (a TABLE line without a name, a header line, a DATA or a point
// line), which before the first table means that the TABLE line of its table was not found.
bool belongsInATable(const QString& line)
{
    if (startsWithAZ(line, u"POINT") || startsWithAZ(line, u"ARCPT") || startsWithAZ(line, u"SUBGEOM"))
        return true;
    QString keyword;
    TStringList values;
    strings_parseKeywordLine(line, keyword, values);
    return strings_compareText(keyword, u"table") == 0 || strings_compareText(keyword, u"data") == 0
        || isHeaderKeyword(keyword);
}

bool isKnownType(const QString& word)
{
    return strings_compareText(word, u"ATTR") == 0 || graphicTypeOf(word, -1) >= 0;
}

} // namespace

qsizetype datasourceVxm_firstUnreadLine(const QStringList& lines, qsizetype first, qsizetype end)
{
    // The walk of a load: keyword lines, and after a DATA line its point lines (SUBGEOM lines among
    // them) for as long as they parse. A line counts as read when the load takes each of its items
    // into the layer: the columns a DATA line has values for, one value for each name of a property,
    // a domain value of a column.
    bool inPoints = false;
    qsizetype columns = 0;
    bool inColumn = false;    // a COLUMN line stands before, which domain values join
    bool columnLines = false; // COLUMN lines gave columns (with types), which a COLUMNS line would replace
    QStringList columnNames;  // the names a COLUMNS line gave, which another COLUMNS line would replace
    int type = -1;            // the type a TYPE line gave
    // The properties given (A-Z folded name, value): a name given again with another value would
    // replace the first.
    QHash<QString, QString> properties;
    for (qsizetype i = std::max<qsizetype>(first, 0); i < std::min(end, lines.size()); ++i) {
        const QString& line = lines[i];
        if (startsWithAZ(line, u"SUBGEOM"))
            continue; // a part break, which the writer writes from the points
        if (inPoints) {
            double x, y, z;
            bool isArc;
            if (datasourceVxm_parsePointLine(x, y, z, line, isArc))
                continue;
            inPoints = false;
            if (startsWithAZ(line, u"POINT") || startsWithAZ(line, u"ARCPT"))
                return i; // a damaged point line ends the element's points
        }
        if (line.trimmed().isEmpty())
            continue;
        QString keyword;
        TStringList values;
        strings_parseKeywordLine(line, keyword, values);
        const qsizetype n = values.count();
        if (strings_compareText(keyword, u"table") == 0) {
            if (values.at(0).isEmpty() || n > 1)
                return i;     // starts no table (its lines would join the table before it), or more than a name
            inColumn = false; // a new block of the table: its domain values need a COLUMN line of their own
            continue;
        }
        if (strings_compareText(keyword, u"data") == 0) {
            // A layer without columns is written "DATA = ;": one empty item.
            if (n > columns && !(columns == 0 && n == 1 && values.at(0).isEmpty()))
                return i;
            inPoints = true;
            continue;
        }
        if (!isHeaderKeyword(keyword))
            return i;
        if (strings_compareText(keyword, u"tabproperty") == 0) {
            const QString name = text_lowerAZ(values.at(0));
            if (n != 2 || values.at(1).isEmpty() || name.contains(u'=')
                || (properties.contains(name) && properties.value(name) != values.at(1)))
                return i;
            properties.insert(name, values.at(1));
        } else if (strings_compareText(keyword, u"type") == 0) {
            if (n != 1 || !isKnownType(values.at(0)))
                return i;
            const int given = graphicTypeOf(values.at(0), 0);
            if (type >= 0 && type != given)
                return i; // would replace the type given before
            type = given;
        } else if (strings_compareText(keyword, u"columns") == 0) {
            if (columnLines || (columns > 0 && values.items() != columnNames))
                return i; // would replace the columns given before
            columns = n;
            columnNames = values.items();
            inColumn = false;
        } else if (strings_compareText(keyword, u"column") == 0) {
            if (n < 1 || n > 3)
                return i;
            ++columns;
            inColumn = true;
            columnLines = true;
        } else if (strings_compareText(keyword, u"domainlistvalue") == 0) {
            if (!inColumn || n < 1 || n > 2)
                return i;
        }
    }
    return -1;
}

namespace {

// One load in progress: the walk over the cached lines and the layer being filled.
struct VxmLoad {
    TGeoSet& geoSet;
    const QStringList& lines;
    const QString fileName;
    const int requestedLayer;
    const bool readOnly;
    FormatFileAccount* account = nullptr; // of the read the lines come from; none for a tile
    int layer = -1;       // layer being filled
    int pointsRead = 0;   // next free slot of the layer's aPoints
    bool layerSized = false;  // a block of this load was read into the layer already
    int currentColumn = -1;
    bool standaloneTraced = false;
    int tablesSeen = 0;
    int progressThreshold = 1000;
    qsizetype blockStart = -1; // the TABLE line of the current layer's first block
    qsizetype at = 0;          // the line being handled
    // Tile variant: one table block of a tile file appended to a layer of a tiled set. Every element
    // starts with the tile's name (the layer's first column "tilename") and carries the tile's id; the
    // header is read only into a layer without columns; the next TABLE line ends the walk.
    bool isTile = false;
    QString tileName = QString();
    int tileId = 0;
    bool readHeader = true;
    bool dataSeen = false;
    // Whole-file load: the layers the file may still make; a table beyond them is passed over.
    GeoLayerBudget* budget = nullptr;
    // Whole-file load: the names of the tables met and of those met more than once (A-Z folded), and
    // the latter as first written.
    QSet<QString> tableNames = {};
    QSet<QString> repeatedNames = {};
    QStringList repeatedTables = {};

    TLayer* current() { return layer >= 0 ? &geoSet.aLayers[size_t(layer)] : nullptr; }

    // Records in the current layer what its load did not account for of its table: the first line of
    // the table's lines (from its TABLE line up to end) that the load did not read whole.
    void noteUnread(qsizetype end)
    {
        TLayer* l = current();
        if (!l || blockStart < 0 || isTile || !account)
            return;
        const qsizetype unread = datasourceVxm_firstUnreadLine(lines, blockStart, end);
        account->noteTable(l->tableName, unread >= 0 ? formatFiles_unreadLine(unread, l->tableName) : QString());
    }

    // Cuts the arrays of the current layer to what was read and runs the post-load processing.
    void closeLayer()
    {
        TLayer* l = current();
        if (!l)
            return;
        if (l->aPoints.size() > size_t(pointsRead))
            l->aPoints.resize(size_t(pointsRead));
        // The append position lies behind the points read, so that what is appended later (an edit,
        // another load) never lands among them.
        l->pointCount = std::min(pointsRead, int(l->aPoints.size()));
        if (l->aElements.size() > size_t(std::max(l->elementCount, 0)))
            l->aElements.resize(size_t(std::max(l->elementCount, 0)));
        geoData_processDataAfterLoad(geoSet, layer, -1, -1);
    }

    // Sizes the arrays of a new block by counting its DATA and point lines up to the next TABLE line.
    void sizeArrays(qsizetype tableLine)
    {
        TLayer& l = *current();
        const qsizetype last = lines.size() - 1;
        qint64 elems = 0, pnts = 0;
        for (qsizetype i = tableLine + 1; i < last; ++i) {
            const QString& s = lines[i];
            if (startsWithAZ(s, u"TABLE"))
                break;
            if (startsWithAZ(s, u"DATA"))
                ++elems;
            else if (startsWithAZ(s, u"POINT") || startsWithAZ(s, u"ARCPT"))
                ++pnts;
        }
        const int baseElems = std::max(l.elementCount, 0);
        TElement spare;
        spare.isDeleted = true;
        l.aElements.resize(size_t(baseElems), spare);
        l.aElements.resize(size_t(baseElems + elems), spare);
        // The points go to the free slots behind the last used one: tiles come and go (unloading leaves
        // free slots at the end of the array), so that panning does not grow the array; a second
        // block of the same table in one load continues where the first one ended.
        if (layerSized)
            l.pointCount = std::min(pointsRead, int(l.aPoints.size()));
        geoData_growPoints(geoSet, layer, 0);
        pointsRead = std::clamp(l.pointCount, 0, int(l.aPoints.size()));
        const size_t needed = size_t(pointsRead + pnts + 2);
        if (l.aPoints.size() < needed) {
            TPnt freeSlot;
            freeSlot.elemIndex = -1;
            l.aPoints.resize(needed, freeSlot);
        }
        layerSized = true;
        currentColumn = -1;
    }

    void setProgressCount(int elemIndex)
    {
        if (elemIndex + 1 > progressThreshold) {
            progressThreshold = isTile ? elemIndex + 1000 : progressThreshold + 1000;
            debugMessage_setProgressText(language_fmtLoadStr(608, {current()->layerName, elemIndex + 1},
                                                             QStringLiteral("Ebene %s: %d Objekte")));
        }
    }

    // Reads one DATA line and its point lines; returns the index of the first line after them.
    qsizetype readElement(qsizetype i, const TStringList& values)
    {
        TLayer& l = *current();
        const int e = geoData_addElement(geoSet, layer, false, 1000);
        if (e < 0)
            return i + 1;
        TElement& elem = l.aElements[size_t(e)];
        setValues(l, elem, values);
        setProgressCount(e);

        const qsizetype last = lines.size() - 1;
        qsizetype k = i + 1;
        if (isTile) {
            // In a tile file the line after the DATA line is the first point line as it stands: a
            // SUBGEOM line there leaves the element without points.
            if (k < last && startsWithAZ(lines[k], u"SUBGEOM"))
                return k;
        } else {
            // SUBGEOM lines before the first point start no new part.
            while (k < last && startsWithAZ(lines[k], u"SUBGEOM"))
                ++k;
        }
        return readPoints(k, e, elem);
    }

    // The element's values from a DATA line; in a tile the tile's name goes first.
    void setValues(const TLayer& l, TElement& elem, const TStringList& values) const
    {
        size_t nValues = std::min(size_t(values.count()), l.aColumns.size());
        if (isTile) {
            // The first column holds the tile's name; the file's values fill the columns after it.
            elem.tileId = tileId;
            elem.sColumnValues.appendColumn(0, geoData_encodeValue(tileName));
            nValues = std::min(size_t(values.count()), l.aColumns.empty() ? 0 : l.aColumns.size() - 1);
        }
        for (size_t j = 0; j < nValues; ++j)
            elem.sColumnValues.appendColumn(0, geoData_encodeValue(strings_decodeXmlChars(values[qsizetype(j)])));
    }

    // The point lines of element e from line k on, each SUBGEOM line starting a new part; returns the
    // index of the first line after them.
    qsizetype readPoints(qsizetype k, int e, TElement& elem)
    {
        const TLayer& l = *current();
        const qsizetype last = lines.size() - 1;
        int seq = 0;
        int first = -1;
        for (; k < last; ++k) {
            const QString& s = lines[k];
            if (startsWithAZ(s, u"SUBGEOM")) {
                ++seq;
                continue;
            }
            double x, y, z;
            bool isArc;
            if (!datasourceVxm_parsePointLine(x, y, z, s, isArc)) {
                k = passDamagedPoints(k);
                break;
            }
            if (first < 0) {
                first = pointsRead;
                elem.labelX = x;
                elem.labelY = y;
            }
            appendPoint(TPnt{x, y, z, isArc, e, seq});
        }
        if (first >= 0) {
            elem.startPointIndex = first;
            elem.endPointIndex = pointsRead - 1;
            if (l.graphicType == gtAttr && !standaloneTraced) {
                standaloneTraced = true;
                debugMessage_write(kModule, 4,
                                   QStringLiteral("VXM-Layer \"%1\": standalone table with geometries.").arg(l.tableName));
            }
        }
        return k;
    }

    // At line k, which is no point line that parses: a damaged point line is reported and it and the
    // element's point lines after it are passed over. Returns the first line after them.
    qsizetype passDamagedPoints(qsizetype k) const
    {
        const qsizetype last = lines.size() - 1;
        if (!startsWithAZ(lines[k], u"POINT") && !startsWithAZ(lines[k], u"ARCPT"))
            return k;
        debugMessage_write(kModule, 1,
                           QStringLiteral("VXM file %1, line %2: damaged point line, the points of "
                                          "the element end here.")
                               .arg(fileName)
                               .arg(k + 1));
        while (k < last && (startsWithAZ(lines[k], u"POINT") || startsWithAZ(lines[k], u"ARCPT") ||
                            startsWithAZ(lines[k], u"SUBGEOM")))
            ++k;
        return k;
    }

    // Stores a point in the next free slot of the layer, growing its array when it is full.
    void appendPoint(const TPnt& point)
    {
        TLayer& l = *current();
        if (size_t(pointsRead) >= l.aPoints.size()) {
            TPnt freeSlot;
            freeSlot.elemIndex = -1;
            l.aPoints.resize(l.aPoints.size() + 5000, freeSlot);
        }
        l.aPoints[size_t(pointsRead)] = point;
        ++pointsRead;
    }

    // A line of a tile file's table block (the walk starts after its TABLE line).
    qsizetype handleTileLine(qsizetype i, const QString& keyword, const TStringList& values)
    {
        TLayer& l = *current();
        if (strings_compareText(keyword, u"table") == 0)
            return -1;  // a second block of the table, or the next table: the tile's block ends
        if (strings_compareText(keyword, u"data") == 0) {
            dataSeen = true;
            return readElement(i, values);
        }
        if (!readHeader || dataSeen)
            return i + 1;
        if (strings_compareText(keyword, u"type") == 0) {
            if (values.count() >= 1)
                l.graphicType = graphicTypeOf(values[0], l.graphicType, true);
        } else if (strings_compareText(keyword, u"columns") == 0) {
            l.aColumns.clear();
            TColumn tile;
            tile.name = QStringLiteral("tilename");
            l.aColumns.push_back(tile);
            for (const QString& name : values) {
                TColumn c;
                c.name = name;
                l.aColumns.push_back(c);
            }
            currentColumn = -1;
        } else if (strings_compareText(keyword, u"column") == 0) {
            if (values.count() < 2)
                throw std::runtime_error("COLUMN line without a type in line " + std::to_string(i + 1));
            if (l.aColumns.empty()) {
                TColumn tile;
                tile.name = QStringLiteral("tilename");
                l.aColumns.push_back(tile);
            }
            TColumn c;
            c.name = values[0];
            c.colType = values[1];
            c.colMetaInfo = values.at(2);
            l.aColumns.push_back(c);
            currentColumn = int(l.aColumns.size()) - 1;
        } else if (strings_compareText(keyword, u"domainlistvalue") == 0) {
            if (currentColumn >= 0 && currentColumn < int(l.aColumns.size()) && values.count() >= 1)
                geoData_addDomainValue(l.aColumns[size_t(currentColumn)], values[0],
                                       values.count() >= 2 ? values[1] : values[0]);
        }
        return i + 1;
    }

    // Handles the line at i; returns the next line index, or -1 when the walk ends.
    qsizetype handleLine(qsizetype i)
    {
        QString keyword;
        TStringList values;
        strings_parseKeywordLine(lines[i], keyword, values);
        if (isTile)
            return handleTileLine(i, keyword, values);
        if (strings_compareText(keyword, u"table") == 0) {
            ++tablesSeen;
            if (values.at(0).isEmpty())
                return i + 1;  // a TABLE line without a name starts no table
            const QString name = values[0];
            if (requestedLayer < 0) {
                noteUnread(i);
                closeLayer();
                layer = -1;
                blockStart = i;
                layerSized = false;
                const QString folded = text_lowerAZ(name);
                if (tableNames.contains(folded) && !repeatedNames.contains(folded)) {
                    repeatedNames.insert(folded);
                    repeatedTables.append(name);
                    // None of the table's layers holds all of it: a save of one would drop the others.
                    if (account)
                        account->noteTableRepeated(name);
                }
                tableNames.insert(folded);
                if (budget && !budget->take(name))
                    return i + 1;  // its lines belong to no layer
                layer = geoData_addLayer(geoSet);
                TLayer& l = *current();
                l.layerName = name;
                l.tableName = name;
                l.dataFilename = fileName;
            } else if (strings_compareText(name, current()->tableName) != 0) {
                return -1;
            } else if (blockStart < 0) {
                blockStart = i;
            }
            TLayer& l = *current();
            l.isReadOnlyUserSet = readOnly;
            l.isReadOnlyData = readOnly;
            if (requestedLayer >= 0)
                l.isInvalidData = false;
            standaloneTraced = false;
            sizeArrays(i);
            return i + 1;
        }
        TLayer* l = current();
        if (!l) {
            // Lines before the first TABLE line belong to no table, nor those of a table passed over.
            if (budget && tablesSeen > 0 && strings_compareText(keyword, u"data") == 0)
                budget->leaveOut();
            return i + 1;
        }
        if (strings_compareText(keyword, u"tabproperty") == 0) {
            if (values.count() >= 2)
                l->slProperties.setValue(values[0], strings_decodeXmlChars(values[1]));
        } else if (strings_compareText(keyword, u"type") == 0) {
            if (values.count() >= 1)
                l->graphicType = graphicTypeOf(values[0], l->graphicType);
        } else if (strings_compareText(keyword, u"columns") == 0) {
            l->aColumns.clear();
            for (const QString& name : values) {
                TColumn c;
                c.name = name;
                l->aColumns.push_back(c);
            }
            currentColumn = -1;
        } else if (strings_compareText(keyword, u"column") == 0) {
            if (values.count() >= 1) {
                TColumn c;
                c.name = values[0];
                c.colType = values.at(1);
                c.colMetaInfo = values.at(2);
                l->aColumns.push_back(c);
                currentColumn = int(l->aColumns.size()) - 1;
            }
        } else if (strings_compareText(keyword, u"domainlistvalue") == 0) {
            if (currentColumn >= 0 && currentColumn < int(l->aColumns.size()) && values.count() >= 1)
                geoData_addDomainValue(l->aColumns[size_t(currentColumn)], values[0],
                                       values.count() >= 2 ? values[1] : values[0]);
        } else if (strings_compareText(keyword, u"data") == 0) {
            return readElement(i, values);
        }
        return i + 1;
    }

    // The line of the TABLE line of the requested layer's table (the tables before it counted), or
    // the last line, with no layer to fill, when the lines have no such table. tableLines: the TABLE
    // lines of the lines (index and table name).
    qsizetype findRequestedTable(const std::vector<std::pair<qsizetype, QString>>& tableLines)
    {
        layer = requestedLayer;
        TLayer& requested = geoSet.aLayers[size_t(requestedLayer)];
        for (const auto& [i, name] : tableLines) {
            if (strings_compareText(name, requested.tableName) == 0)
                return i;
            ++tablesSeen;
        }
        // The layer is left as the caller prepared it. When the file was not read whole, the part not
        // read may hold the table: its account refuses a save that would write an empty table over it
        // or add it a second time.
        layer = -1;
        return lines.size() - 1;
    }

    // Handles the lines from i on until the walk ends, showing the progress.
    void walk(qsizetype i)
    {
        const qsizetype last = lines.size() - 1;
        while (i >= 0 && i < last) {
            at = i;
            const qsizetype next = handleLine(i);
            if (next < 0)
                break;
            i = std::max(next, i + 1);
            debugMessage_setProgressPosition(int(std::min<qsizetype>(i, INT_MAX)));
        }
        noteUnread(std::min(std::max<qsizetype>(i, 0), last));
        debugMessage_setProgressPosition(int(std::min<qsizetype>(last, INT_MAX)));
        if (TLayer* l = current())
            debugMessage_setProgressText(language_fmtLoadStr(608, {l->layerName, l->elementCount},
                                                             QStringLiteral("Ebene %s: %d Objekte")));
    }
};

}  // namespace

namespace {

// Reads the file into the line cache and makes the account of the read; false when it does not exist
// or cannot be opened (the account then says so). A file whose text ends early at a NUL byte, or that
// cannot be read to its end, is named to the user once, when it is read.
bool fillLineCache(LineCache& cache, ReaderOpening& open, const QString& name, const PlatformFileStamp& stamp)
{
    datasourceVxm_resetLineCache();
    cache.account = std::make_shared<FormatFileAccount>();
    cache.account->fileName = name;
    cache.account->identity = stamp;
    if (!stamp.exists)
        return false;
    open.showFileText(true);
    TStringList read;
    qint64 cutAt = -1;
    ++g_fileReads;
    QString readError;
    try {
        datasourceVxm_readFileLines(read, name, &cutAt, &readError, cache.account.get());
    } catch (const std::exception& e) {
        // The file could not be opened: nothing of it is known. The user is told unless the file is
        // gone (a missing file stays quiet, as an offline layer).
        const FormatFileAccountPtr account = cache.account;
        datasourceVxm_resetLineCache();
        cache.account = account;
        const auto* fileError = dynamic_cast<const EFileError*>(&e);
        cache.account->notRead = fileError ? fileError->message() : QString::fromLocal8Bit(e.what());
        debugMessage_write(kModule, 1, QStringLiteral("Exception load vxm file=%1: %2").arg(name, cache.account->notRead));
        if (!fileFunc_findExistingFile(name).isEmpty())
            formatFiles_reportOpenError(kModule, name, cache.account->notRead);
        return false;
    }
    cache.fileName = name;
    cache.lines = read.items();
    cache.stamp = stamp;
    cache.cutAt = cutAt;
    cache.readError = readError;
    cache.lines.append(QString());
    if (!readError.isEmpty()) {
        cache.account->notRead = readError;
        formatFiles_reportReadError(kModule, name, readError);
    } else if (cutAt >= 0) {
        cache.account->notRead = QStringLiteral("beschädigt ab Byte %1").arg(cutAt);
        formatFiles_reportCutText(kModule, name, cutAt);
    }
    return true;
}

// The TABLE lines of the cached lines, found once per reading of the file.
const std::vector<std::pair<qsizetype, QString>>& tableLinesOf(LineCache& cache)
{
    if (cache.tableLinesKnown)
        return cache.tableLines;
    const qsizetype last = cache.lines.size() - 1;
    for (qsizetype i = 0; i < last; ++i) {
        if (!datasourceVxm_mayBeTableLine(cache.lines[i]))
            continue;
        QString keyword;
        TStringList values;
        strings_parseKeywordLine(cache.lines[i], keyword, values);
        if (strings_compareText(keyword, u"table") == 0)
            cache.tableLines.emplace_back(i, values.at(0));
    }
    cache.tableLinesKnown = true;
    return cache.tableLines;
}

// Notes a file that held more than one table, once by its name.
void noteMultiTableFile(const QString& name)
{
    const QString shortName = fileFunc_extractFileName(name);
    bool listed = false;
    for (const QString& n : multiTableFiles())
        listed = listed || strings_compareText(n, shortName) == 0;
    if (!listed)
        multiTableFiles().append(shortName);
}

// A table that a file holds in more than one block gives a layer of each block in a whole-file load:
// none of them holds all of the table, and a save of one would replace the table's first blocks in the
// file by it. The account of the read records such a table (noteTableRepeated, as the walk meets its
// second block) and so refuses the save; the user is told at the load.
void tellRepeatedTables(const VxmLoad& load, const QString& fileName)
{
    const QString text = QStringLiteral("Datei '%1' enthält Tabellen mehrfach: %2; ihre Ebenen sind schreibgeschützt.")
                             .arg(fileName, load.repeatedTables.join(QStringLiteral(", ")));
    debugMessage_write(kModule, 1, text);
    debugMessage_showUserMessage(text);
}

// Records in the account of a new read the tables of the file, none of them loaded yet, and the first
// line before the first table that no load reads.
void noteFileLines(LineCache& cache)
{
    FormatFileAccount& account = *cache.account;
    const auto& tableLines = tableLinesOf(cache);
    qsizetype firstTable = cache.lines.size() - 1;
    for (const auto& [i, table] : tableLines) {
        if (table.isEmpty())
            continue; // a TABLE line without a name starts no table
        firstTable = std::min(firstTable, i);
        account.noteTableNotLoaded(table);
    }
    for (qsizetype i = 0; i < firstTable; ++i) {
        if (cache.lines[i].trimmed().isEmpty())
            continue;
        if (account.outside.isEmpty())
            account.outside = formatFiles_unreadOutsideLine(i);
        if (belongsInATable(cache.lines[i])) {
            account.strayTableLine = formatFiles_unreadOutsideLine(i);
            break;
        }
    }
}

// Records in the account the blocks of the requested layer's table that stand after the lines its
// load read (from the line where its walk stopped, at another table, on): a load of the table alone
// takes only its first block and those right after it.
void noteLaterBlocks(LineCache& cache, const VxmLoad& load, const QString& table)
{
    for (const auto& [i, name] : tableLinesOf(cache))
        if (i > load.at && strings_compareText(name, table) == 0) {
            cache.account->noteTableLaterBlocks(table);
            return;
        }
}

// The load of datasourceVxm_loadLayer; a whole-file load makes layers while the budget lasts (every
// table without one). Every layer it loads takes the account of the read; returns that account.
FormatFileAccountPtr loadVxmFile(TGeoSet& geoSet, int layerIndex, const QString& fileName, GeoLayerBudget* budget,
                                 bool tellRepeated = true)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    if (!open.hasLayer())
        return nullptr;
    const QString& name = open.dataFile();

    LineCache& cache = lineCache();
    const QString& existing = open.existing();
    const PlatformFileStamp stamp = platform_fileStamp(existing.isEmpty() ? name : existing);
    const bool reuse = layerIndex >= 0 && !cache.fileName.isEmpty() && strings_compareText(cache.fileName, name) == 0 &&
                       stamp.exists && stamp == cache.stamp && cache.account;
    bool readOnly = false;
    const int firstNewLayer = int(geoSet.aLayers.size());
    std::unique_ptr<VxmLoad> load;
    // A layer whose read fails has no account of its file: no save writes over what it did not read.
    if (layerIndex >= 0)
        geoSet.aLayers[size_t(layerIndex)].fileAccount.reset();
    if (!reuse) {
        const bool filled = fillLineCache(cache, open, name, stamp);
        if (filled)
            noteFileLines(cache);
        if (!filled) {
            const FormatFileAccountPtr account = cache.account;
            datasourceVxm_resetLineCache();
            if (layerIndex >= 0)
                geoSet.aLayers[size_t(layerIndex)].fileAccount = account;
            return account;
        }
    }
    const FormatFileAccountPtr account = cache.account;
    try {
        // The layers of a protected file are read-only. A file whose text ended early, or that could
        // not be read to its end, is the account's to refuse to a save (it was not read whole).
        readOnly = fileFunc_isReadOnly(existing.isEmpty() ? name : existing);
        const QStringList& lines = cache.lines;
        debugMessage_setProgressMax(int(std::min<qsizetype>(lines.size(), INT_MAX)));
        load = std::make_unique<VxmLoad>(VxmLoad{geoSet, lines, name, layerIndex, readOnly, account.get()});
        if (layerIndex < 0)
            load->budget = budget;
        load->walk(layerIndex >= 0 ? load->findRequestedTable(tableLinesOf(cache)) : 0);
        // A table the text read whole does not hold: a save of the layer adds it and drops nothing.
        if (layerIndex >= 0 && !load->current() && account->notRead.isEmpty())
            account->noteTable(geoSet.aLayers[size_t(layerIndex)].tableName, QString());
        if (layerIndex >= 0 && load->current())
            noteLaterBlocks(cache, *load, load->current()->tableName);
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("Exception load vxm file=%1: %2").arg(name, QString::fromLocal8Bit(e.what())));
        // The table's lines from the one that failed on were not read.
        if (TLayer* l = load ? load->current() : nullptr)
            account->noteTable(l->tableName, formatFiles_unreadLine(load->at, l->tableName));
    }
    if (load) {
        try {
            load->closeLayer();
        } catch (const std::exception& e) {
            debugMessage_write(kModule, 1, QStringLiteral("Exception load vxm file=%1: %2").arg(name, QString::fromLocal8Bit(e.what())));
        }
        if (load->tablesSeen > 1)
            noteMultiTableFile(name);
        if (!load->repeatedTables.isEmpty() && tellRepeated)
            tellRepeatedTables(*load, name);
    }
    if (layerIndex >= 0) {
        geoSet.aLayers[size_t(layerIndex)].fileAccount = account;
    } else {
        for (size_t i = size_t(firstNewLayer); i < geoSet.aLayers.size(); ++i)
            geoSet.aLayers[i].fileAccount = account;
    }
    return account;
}

}  // namespace

void datasourceVxm_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    if (layerIndex >= 0) {
        loadVxmFile(geoSet, layerIndex, fileName, nullptr);
        return;
    }
    GeoLayerBudget budget(fileName);
    loadVxmFile(geoSet, -1, fileName, &budget);
}

void datasourceVxm_loadTables(TGeoSet& geoSet, const QString& fileName, GeoLayerBudget* budget)
{
    loadVxmFile(geoSet, -1, fileName, budget);
}

void datasourceVxm_takeTableAccount(TLayer& layer, const QString& fileName)
{
    TGeoSet read;
    geoData_initGeoSet(read);
    const int r = geoData_addLayer(read);
    read.aLayers[size_t(r)].tableName = layer.tableName;
    read.aLayers[size_t(r)].dataFilename = fileName;
    loadVxmFile(read, r, fileName, nullptr);
    layer.fileAccount = read.aLayers[size_t(r)].fileAccount;
}

FormatFileAccountPtr datasourceVxm_loadFile(TGeoSet& geoSet, const QString& fileName)
{
    GeoLayerBudget budget(fileName);
    return loadVxmFile(geoSet, -1, fileName, &budget, false);
}

int datasourceVxm_loadTileTable(TGeoSet& geoSet, int layerIndex, const QString& fileName, const QString& tileName,
                                int tileId)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size()))
        return -1;
    TStringList read;
    qint64 cutAt = -1;
    datasourceVxm_readFileLines(read, fileName, &cutAt);
    // Tiles load while the map is drawn: a tile file whose text ends early is named in the trace only.
    if (cutAt >= 0)
        debugMessage_write(kModule, 0, formatFiles_cutTextMessage(fileName, cutAt));
    QStringList lines = read.items();
    // The empty line at the end lets the walks, which stop before the last line, reach a last DATA or
    // point line that has no line break after it.
    lines.append(QString());
    const qsizetype last = lines.size() - 1;
    debugMessage_setProgressMax(int(std::min<qsizetype>(lines.size(), INT_MAX)));

    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const int firstNew = std::max(layer.elementCount, 0);
    qsizetype i = 0;
    for (; i < last; ++i) {
        if (!datasourceVxm_mayBeTableLine(lines[i]))
            continue;
        QString keyword;
        TStringList values;
        strings_parseKeywordLine(lines[i], keyword, values);
        if (strings_compareText(keyword, u"table") == 0 && strings_compareText(values.at(0), layer.tableName) == 0)
            break;
    }
    if (i >= last)
        return firstNew;

    VxmLoad load{geoSet, lines, fileName, layerIndex, false};
    load.isTile = true;
    load.tileName = tileName;
    load.tileId = tileId;
    load.readHeader = layer.aColumns.empty();
    load.layer = layerIndex;
    load.sizeArrays(i);
    load.progressThreshold = 1000;
    // What was read stays in the layer when a line fails: the points behind the last one read are
    // marked free and the append position is set in every case.
    struct Finish {
        VxmLoad& load;
        ~Finish()
        {
            TLayer& l = *load.current();
            for (size_t p = size_t(std::max(load.pointsRead, 0)); p < l.aPoints.size(); ++p)
                l.aPoints[p].elemIndex = -1;
            l.pointCount = load.pointsRead;
        }
    } finish{load};

    ++i;
    while (i >= 0 && i < last) {
        const qsizetype next = load.handleLine(i);
        if (next < 0)
            break;
        i = std::max(next, i + 1);
        debugMessage_setProgressPosition(int(std::min<qsizetype>(i, INT_MAX)));
    }
    const TLayer& l = *load.current();
    debugMessage_setProgressText(
        language_fmtLoadStr(608, {l.layerName, l.elementCount}, QStringLiteral("Ebene %s: %d Objekte")));
    return firstNew;
}
