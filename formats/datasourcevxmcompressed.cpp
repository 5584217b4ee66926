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

// The lines of a vxmc file read into one layer: the header sizes the arrays, then each line adds a
// column, a domain value, an element or a point.
class VxmcLoad {
public:
    VxmcLoad(TGeoSet& geoSet, const QString& name) : m_geoSet(geoSet), m_name(name) {}

    void run(const QStringList& lines, int layerIndex, const QString& fileName, bool readOnly)
    {
        Header header = readHeader(lines);
        if (header.tableName.isEmpty()) return;
        boundByRecords(header, lines);
        debugMessage_setProgressMax(int(std::min<qint64>(lines.size(), INT_MAX)));
        prepareLayer(header, layerIndex, fileName, readOnly);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            if (line.isEmpty()) continue;  // a blank line in the middle does not end the file
            readLine(line);
            debugMessage_setProgressPosition(int(std::min<qsizetype>(i, INT_MAX)));
        }
    }

    // The layer's append position and its data after the load, as far as it went.
    void finish()
    {
        if (m_layer < 0) return;
        // The append position lies behind the points read (the spare slots after them are free).
        m_geoSet.aLayers[size_t(m_layer)].pointCount = int(m_pointsRead);
        try {
            geoData_processDataAfterLoad(m_geoSet, m_layer, -1, -1);
        } catch (const std::exception& e) {
            debugMessage_writeError(kModule, QStringLiteral("Exception load vxmc file=%1: %2")
                                                 .arg(m_name, QString::fromLocal8Bit(e.what())));
        }
    }

private:
    // The header's counts size the arrays, but never beyond the elements and points the file holds
    // (its R lines, and its P and A lines after the first R line): a larger count is damaged, and
    // blank lines and others make no room.
    void boundByRecords(Header& header, const QStringList& lines) const
    {
        qint64 elements = 0, points = 0;
        for (const QString& line : lines) {
            if (line.isEmpty()) continue;
            const QChar tag = line[0];
            if (tag == u'R') ++elements;
            else if ((tag == u'P' || tag == u'A') && elements > 0) ++points;
        }
        if (header.elements <= elements && header.points <= points) return;
        debugMessage_writeError(kModule, QStringLiteral("vxmc file %1: header counts E:%2 V:%3 exceed the %4 elements "
                                                        "and %5 points of the file; the arrays are sized by them.")
                                             .arg(m_name)
                                             .arg(header.elements)
                                             .arg(header.points)
                                             .arg(elements)
                                             .arg(points));
        header.elements = std::min(header.elements, elements);
        header.points = std::min(header.points, points);
    }

    // The layer to fill (a new one for the header's table when none is given) with the arrays sized
    // by the header and every slot free.
    void prepareLayer(const Header& header, int layerIndex, const QString& fileName, bool readOnly)
    {
        if (layerIndex < 0) {
            m_layer = geoData_addLayer(m_geoSet);
            m_geoSet.aLayers[size_t(m_layer)].tableName = header.tableName;
            m_geoSet.aLayers[size_t(m_layer)].dataFilename = fileName;
        } else {
            m_layer = layerIndex;
        }
        TLayer& l = m_geoSet.aLayers[size_t(m_layer)];
        m_l = &l;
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
    }

    void readLine(const QString& line)
    {
        const QStringView value = QStringView(line).mid(2);
        switch (line[0].unicode()) {
        case u'F': readColumnNames(value); break;
        case u'C': readColumn(value); break;
        case u'D': readDomainValue(value); break;
        case u'R': startElement(value); break;
        case u'G': ++m_part; break;
        case u'P':
        case u'A': readPoint(value, line[0] == u'A'); break;
        default: break;
        }
    }

    // "F:" names all columns at once.
    void readColumnNames(QStringView value)
    {
        TLayer& l = *m_l;
        l.aColumns.clear();
        for (const QStringView n : value.split(u',')) {
            TColumn column;
            column.name = n.trimmed().toString();
            l.aColumns.push_back(column);
        }
        m_currentColumn = -1;
    }

    // "C:name,type" adds a column; the domain values after it are its own.
    void readColumn(QStringView value)
    {
        TLayer& l = *m_l;
        TColumn column;
        splitPair(value, column.name, column.colType);
        l.aColumns.push_back(column);
        m_currentColumn = int(l.aColumns.size()) - 1;
    }

    void readDomainValue(QStringView value)
    {
        TLayer& l = *m_l;
        if (m_currentColumn < 0 || m_currentColumn >= int(l.aColumns.size())) return;
        QString v, descr;
        splitPair(value, v, descr);
        geoData_addDomainValue(l.aColumns[size_t(m_currentColumn)], v, descr);
    }

    // "R:values" starts an element; its points follow.
    void startElement(QStringView value)
    {
        TLayer& l = *m_l;
        m_element = geoData_addElement(m_geoSet, m_layer, false, 1000);
        if (m_element >= 0) l.aElements[size_t(m_element)].sColumnValues = value.toString();
        m_part = 0;
        if (m_element + 1 > m_progressThreshold) {
            m_progressThreshold += 1000;
            debugMessage_setProgressText(
                language_fmtLoadStr(608, {l.layerName, m_element + 1}, QStringLiteral("Ebene %s: %d Objekte")));
        }
    }

    // "P:x,y[,z]" or "A:..." (an arc point) of the current element and part.
    void readPoint(QStringView value, bool isArc)
    {
        if (m_element < 0) return;  // a point before the first element belongs to none
        TLayer& l = *m_l;
        if (m_pointsRead >= qint64(l.aPoints.size())) {
            if (m_pointsRead >= INT_MAX - kPointGrowBy) throw std::length_error("too many points");
            l.aPoints.resize(l.aPoints.size() + kPointGrowBy, freeSlot());
        }
        TPnt& p = l.aPoints[size_t(m_pointsRead)];
        parsePoint(value, p);
        p.isArcPnt = isArc;
        p.elemIndex = m_element;
        p.seqIndex = m_part;
        TElement& e = l.aElements[size_t(m_element)];
        if (e.startPointIndex < 0) e.startPointIndex = int(m_pointsRead);
        e.endPointIndex = int(m_pointsRead);
        ++m_pointsRead;
    }

    TGeoSet& m_geoSet;
    const QString& m_name;
    int m_layer = -1;
    TLayer* m_l = nullptr;
    qint64 m_pointsRead = 0;
    int m_currentColumn = -1;
    int m_element = -1;
    int m_part = 0;
    int m_progressThreshold = 1000;
};

} // namespace

void datasourceVxmCompressed_readFileLines(TStringList& lines, const QString& fileName, qint64* cutAt)
{
    QString path = fileName;
    const QString existing = fileFunc_findExistingFile(fileName);
    if (!existing.isEmpty()) path = existing;
    QString error;
    const QByteArray bytes = formatFiles_readTextBytes(path, &error, cutAt);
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
    VxmcLoad load(geoSet, name);
    try {
        open.showFileText(true);
        TStringList read;
        qint64 cutAt = -1;
        datasourceVxmCompressed_readFileLines(read, open.existing(), &cutAt);
        // A file whose text ended early is named to the user, and its layer is read-only.
        if (cutAt >= 0) formatFiles_reportCutText(kModule, name, cutAt);
        const bool readOnly = open.readOnly() || cutAt >= 0;
        load.run(read.items(), layerIndex, fileName, readOnly);
    } catch (const std::exception& e) {
        debugMessage_writeError(kModule, QStringLiteral("Exception load vxmc file=%1: %2; the rest is not read.")
                                             .arg(name, QString::fromLocal8Bit(e.what())));
    }
    load.finish();
}
