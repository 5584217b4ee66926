#include "formats/datasourcevxmcompressed.h"

#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

namespace {

const QString kModule = QString::fromLatin1(datasourceVxmCompressed_traceModule);

// Points added to the array when the header's count was short.
constexpr int kPointGrowBy = 5000;

struct Header {
    QString tableName;
    qint64 elements = 0;
    qint64 points = 0;
    int graphicType = gtAttr;
};

int graphicTypeOfLine(const QString& line, int current)
{
    static const struct {
        const char16_t* line;
        int type;
    } types[] = {{u"S:POINT", gtPoint}, {u"S:LINE", gtLine},  {u"S:SHAPE", gtShape},
                 {u"S:LABEL", gtLabel}, {u"S:MT", gtMt},      {u"S:ATTR", gtAttr}};
    for (const auto& t : types)
        if (line == QStringView(t.line)) return t.type;
    return current;
}

qint64 headerCount(QStringView value)
{
    int n = 0;
    return strings_tryStrToInt(value.trimmed(), n) ? std::max(n, 0) : 0;
}

// The header lines from the start up to and including the first R line; the last of a tag counts.
Header readHeader(const QStringList& lines)
{
    Header h;
    for (const QString& line : lines) {
        if (line.size() < 2 || line[1] != u':') continue;
        const QStringView value = QStringView(line).mid(2);
        switch (line[0].unicode()) {
        case u'T': h.tableName = value.toString(); break;
        case u'E': h.elements = headerCount(value); break;
        case u'V': h.points = headerCount(value); break;
        case u'S': h.graphicType = graphicTypeOfLine(line, h.graphicType); break;
        case u'R': return h;
        default: break;
        }
    }
    return h;
}

// A number with "." as the decimal separator (the foundation parser would also take ",").
bool parseNumber(QStringView text, double& value)
{
    const QStringView t = text.trimmed();
    return !t.isEmpty() && !t.contains(u',') && strings_tryStrToFloat(t, value) && std::isfinite(value);
}

// "x,y" or "x,y,z"; x and y at the missing-coordinate marker and z 0 when a number does not parse.
void parsePoint(QStringView value, TPnt& p)
{
    p.x = geoData_missingCoordinate;
    p.y = geoData_missingCoordinate;
    p.z = 0;
    const qsizetype c1 = value.indexOf(u',');
    if (c1 < 0) return;
    const QStringView rest = value.mid(c1 + 1);
    const qsizetype c2 = rest.indexOf(u',');
    double x = 0, y = 0, z = 0;
    if (!parseNumber(value.left(c1), x)) return;
    if (!parseNumber(c2 < 0 ? rest : rest.left(c2), y)) return;
    if (c2 >= 0 && !parseNumber(rest.mid(c2 + 1), z)) return;
    p.x = x;
    p.y = y;
    p.z = z;
}

// Splits "a,b" at its first comma; without a comma first is empty and second the whole value.
void splitPair(QStringView value, QString& first, QString& second)
{
    const qsizetype comma = value.indexOf(u',');
    if (comma < 0) {
        first.clear();
        second = value.toString();
    } else {
        first = value.left(comma).toString();
        second = value.mid(comma + 1).toString();
    }
}

TPnt freeSlot()
{
    TPnt p;
    p.elemIndex = -1;
    return p;
}

} // namespace

void datasourceVxmCompressed_readFileLines(TStringList& lines, const QString& fileName)
{
    QString path = fileName;
    const QString existing = fileFunc_findExistingFile(fileName);
    if (!existing.isEmpty()) path = existing;
    QString error;
    const QByteArray bytes = formatFiles_readTextBytes(path, &error);
    if (!error.isEmpty())
        debugMessage_write(kModule, 1, QStringLiteral("Exception load vxmc file=%1: %2").arg(fileName, error));
    lines.items() = text_splitLines(ansi_decode(bytes));
}

void datasourceVxmCompressed_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    DecimalSeparatorScope separator(u'.');
    if (!open.found()) return;
    const QString& name = open.dataFile();
    const QString& existing = open.existing();

    int layer = -1;
    qint64 pointsRead = 0;
    try {
        open.showFileText(true);
        const bool readOnly = open.readOnly();
        TStringList read;
        datasourceVxmCompressed_readFileLines(read, existing);
        const QStringList& lines = read.items();

        Header header = readHeader(lines);
        if (header.tableName.isEmpty()) return;
        // Every element and every point has a line of its own: a larger count is damaged.
        const qint64 lineCount = lines.size();
        if (header.elements > lineCount || header.points > lineCount) {
            debugMessage_writeError(kModule, QStringLiteral("vxmc file %1: header counts E:%2 V:%3 exceed the %4 lines "
                                                            "of the file; the arrays are sized by the lines.")
                                                 .arg(name)
                                                 .arg(header.elements)
                                                 .arg(header.points)
                                                 .arg(lineCount));
            header.elements = std::min(header.elements, lineCount);
            header.points = std::min(header.points, lineCount);
        }

        debugMessage_setProgressMax(int(std::min<qint64>(lineCount, INT_MAX)));
        if (layerIndex < 0) {
            layer = geoData_addLayer(geoSet);
            geoSet.aLayers[size_t(layer)].tableName = header.tableName;
            geoSet.aLayers[size_t(layer)].dataFilename = fileName;
        } else {
            layer = layerIndex;
        }
        TLayer& l = geoSet.aLayers[size_t(layer)];
        l.layerName = header.tableName;
        l.graphicType = header.graphicType;
        l.isReadOnlyUserSet = readOnly;
        l.isReadOnlyData = readOnly;
        if (layerIndex >= 0) l.isInvalidData = false;
        TElement spare;
        spare.isDeleted = true;
        l.aElements.assign(size_t(header.elements), spare);
        l.elementCount = 0;
        l.aPoints.assign(size_t(header.points), freeSlot());
        l.pointCount = 0;

        int currentColumn = -1;
        int element = -1;
        int part = 0;
        int progressThreshold = 1000;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            if (line.isEmpty()) continue;  // a blank line in the middle does not end the file
            const QStringView value = QStringView(line).mid(2);
            switch (line[0].unicode()) {
            case u'F': {
                l.aColumns.clear();
                for (const QStringView n : value.split(u',')) {
                    TColumn column;
                    column.name = n.trimmed().toString();
                    l.aColumns.push_back(column);
                }
                currentColumn = -1;
                break;
            }
            case u'C': {
                TColumn column;
                splitPair(value, column.name, column.colType);
                l.aColumns.push_back(column);
                currentColumn = int(l.aColumns.size()) - 1;
                break;
            }
            case u'D':
                if (currentColumn >= 0 && currentColumn < int(l.aColumns.size())) {
                    QString v, descr;
                    splitPair(value, v, descr);
                    geoData_addDomainValue(l.aColumns[size_t(currentColumn)], v, descr);
                }
                break;
            case u'R':
                element = geoData_addElement(geoSet, layer, false, 1000);
                if (element >= 0) l.aElements[size_t(element)].sColumnValues = value.toString();
                part = 0;
                if (element + 1 > progressThreshold) {
                    progressThreshold += 1000;
                    debugMessage_setProgressText(language_fmtLoadStr(608, {l.layerName, element + 1},
                                                                     QStringLiteral("Ebene %s: %d Objekte")));
                }
                break;
            case u'G': ++part; break;
            case u'P':
            case u'A': {
                if (element < 0) break;  // a point before the first element belongs to none
                if (pointsRead >= qint64(l.aPoints.size())) {
                    if (pointsRead >= INT_MAX - kPointGrowBy) throw std::length_error("too many points");
                    l.aPoints.resize(l.aPoints.size() + kPointGrowBy, freeSlot());
                }
                TPnt& p = l.aPoints[size_t(pointsRead)];
                parsePoint(value, p);
                p.isArcPnt = line[0] == u'A';
                p.elemIndex = element;
                p.seqIndex = part;
                TElement& e = l.aElements[size_t(element)];
                if (e.startPointIndex < 0) e.startPointIndex = int(pointsRead);
                e.endPointIndex = int(pointsRead);
                ++pointsRead;
                break;
            }
            default: break;
            }
            debugMessage_setProgressPosition(int(std::min<qsizetype>(i, INT_MAX)));
        }
    } catch (const std::exception& e) {
        debugMessage_writeError(kModule, QStringLiteral("Exception load vxmc file=%1: %2; the rest is not read.")
                                             .arg(name, QString::fromLocal8Bit(e.what())));
    }
    if (layer >= 0) {
        // The append position lies behind the points read (the spare slots after them are free).
        geoSet.aLayers[size_t(layer)].pointCount = int(pointsRead);
        try {
            geoData_processDataAfterLoad(geoSet, layer, -1, -1);
        } catch (const std::exception& e) {
            debugMessage_writeError(kModule, QStringLiteral("Exception load vxmc file=%1: %2")
                                                 .arg(name, QString::fromLocal8Bit(e.what())));
        }
    }
}
