/*
 * Reads an SQD text file line by line into up to four layers (point, line, text, data) and then
 * saves each layer as a VXM file beside it. Reader::line sends each line to one handler. An "ETYP"
 * header line starts an element in the layer of its record type. A "SATZ" line starts an element
 * in the data layer. Other lines are value lines that fill columns of the current element, and
 * their X/Y pairs add points to the current group's elements. A header with STU=1 starts a group
 * and closes the gate for value lines until a point or line header opens it again. After all lines
 * are read, each layer is trimmed, post-processed and written out.
 */
#include "formats/datasourcesqd.h"

#include "formats/datasourcevxm.h"
#include "formats/formatcolumns.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "foundation/windowsfunc.h"
#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace {

// Tag for this loader's debug messages and for the column limit report.
const QString kModule = QStringLiteral("datasourceSqd");

// The point array grows by this many free slots past the index being written, so each point does
// not cost a resize; loadLayer cuts the spare slots off at the end.
constexpr int kPointGrowBy = 5000;
// Element room grows by at least this many entries, or by what the layer holds (doubling), so that a
// small file does not build a hundred thousand spare elements and a big one is not copied often.
constexpr int kElementGrowBy = 1000;

// A value line that cannot be used (value 2 is no number): the line is passed over.
struct SkipLine : std::runtime_error {
    // Thrown by valueLine's numberOfLine and caught for a single line in datasourceSqd_loadLayer,
    // so the rest of that line is not used, including its column value.
    SkipLine() : std::runtime_error("value is not a number") {}
};

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return 0;  // any other character counts as the digit 0
}

// Takes the digits most significant first, four bits each; only the last 16 digits survive the
// shifts. Example: "3FF0000000000000" gives the bits of the double 1.0.
quint64 hexBits(QStringView digits)
{
    quint64 bits = 0;
    for (QChar c : digits)
        bits = (bits << 4) | quint64(hexDigit(c));
    return bits;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

// Only space and tab separate words; any other character, a carriage return included, is part of a
// word.
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

qsizetype skipBlanks(QStringView s, qsizetype pos)
{
    while (pos < s.size() && isBlank(s[pos]))
        ++pos;
    return pos;
}

qsizetype wordEnd(QStringView s, qsizetype pos)
{
    while (pos < s.size() && !isBlank(s[pos]))
        ++pos;
    return pos;
}

// The value of "KEY=" in a header line: from after the key to the next blank; empty when the line
// lacks the key. The key counts at the start of the line or after a blank.
QString headerValue(QStringView line, QStringView key)
{
    // Example: line "ETYP=PG01 STU=1" with key "STU=" is found at 10 after a blank and gives "1";
    // a match inside "XSTU=" has no blank before it, so the search goes on from the next
    // character.
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text_indexOfFolded(line, key, from);
        if (at < 0) return QString();
        if (at == 0 || isBlank(line[at - 1])) {
            const qsizetype start = at + key.size();
            return line.sliced(start, wordEnd(line, start) - start).toString();
        }
        from = at + 1;
    }
}

struct ValueLine {
    QString key;
    QString value1;
    QString value2;
};

// The key is the first word, and it is empty when the line starts with a blank. A quoted first
// value may hold blanks and loses its quotes; a missing closing quote runs it to the line end.
// Example: "NAME 'Main St' 12" gives NAME, "Main St", "12".
ValueLine splitValueLine(QStringView line)
{
    ValueLine v;
    qsizetype pos = wordEnd(line, 0);
    v.key = line.first(pos).toString();
    pos = skipBlanks(line, pos);
    if (pos < line.size() && line[pos] == u'\'') {
        const qsizetype close = line.indexOf(u'\'', pos + 1);
        const qsizetype end = close < 0 ? line.size() : close;
        v.value1 = line.sliced(pos + 1, end - pos - 1).toString();
        pos = close < 0 ? line.size() : close + 1;
    } else {
        const qsizetype end = wordEnd(line, pos);
        v.value1 = line.sliced(pos, end - pos).toString();
        pos = end;
    }
    pos = skipBlanks(line, pos);
    v.value2 = line.sliced(pos, wordEnd(line, pos) - pos).toString();
    return v;
}

// Indexes the Reader's per-kind arrays; kKindCount also means "no kind".
enum LayerKind { kPoint, kLine, kText, kData, kKindCount };

// Decided by the first two characters upper-cased, e.g. "pg12" is kPoint and "BO3" is kLine; kData
// never comes from here, because data elements start only at SATZ lines.
LayerKind kindOfRecord(const QString& recordType)
{
    const QString two = text_upperAZ(recordType.left(2));
    if (two == u"PG" || two == u"SY") return kPoint;
    if (two == u"TA" || two == u"TX") return kText;
    if (two == u"LT" || two == u"LI" || two == u"BO" || two == u"RO") return kLine;
    return kKindCount;
}

// The running state of one load.
struct Reader {
    TGeoSet& geoSet;
    // Layer index of each kind, -1 until makeLayer made it.
    std::array<int, kKindCount> layers{-1, -1, -1, -1};
    std::array<int, kKindCount> elements{-1, -1, -1, -1};   // the current element of each layer
    // Element of the current group that receives the points of each kind; an STU=1 header sets all
    // four back to -1.
    std::array<int, kKindCount> references{-1, -1, -1, -1};  // point, line, text element of the group
    // Next free point index of each layer, which is also the number of points written.
    std::array<int, kKindCount> pointsWritten{0, 0, 0, 0};
    int currentLayer = -1;  // a LayerKind, or -1
    QString recordType;
    // ENUM of the last STU=1 header, copied as ENUM_HEADER into the group's later elements.
    QString groupEnum;
    // prevX/prevY keep the point before the last X, which is the start of an arc.
    double x = 0, y = 0, prevX = 0, prevY = 0;
    double pendingRadius = 0;
    // Y lines read since the last R line or group start; the arc is drawn at the second.
    int arcCounter = 0;
    // While false, value lines are ignored; header and SATZ lines are always handled.
    bool gateOpen = true;
    QString fileName;
    // Per layer kind: its column indexes by name upper-cased (A-Z), as the columns are added.
    std::array<QHash<QString, int>, kKindCount> columns;
    TColumnLimit& columnLimit;

    Reader(TGeoSet& g, TColumnLimit& limit) : geoSet(g), columnLimit(limit) {}

    // Table name is the file name from fileFunc_extractFileName, and the layer name adds the kind;
    // text layers get gtLine graphics and the data layer gtAttr.
    int makeLayer(LayerKind kind)
    {
        static const std::array<const char16_t*, kKindCount> suffix = {u" (Point)", u" (Line)", u" (Text)", u" (Data)"};
        static const std::array<int, kKindCount> type = {gtPoint, gtLine, gtLine, gtAttr};
        const int index = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(index)];
        const QString name = fileFunc_extractFileName(fileName);
        layer.tableName = name;
        layer.layerName = name + QString::fromUtf16(suffix[kind]);
        layer.graphicType = type[kind];
        layer.dataFilename = fileName;
        layers[kind] = index;
        return index;
    }

    // Nothing is stored until the kind has both a layer and a current element. Names are matched
    // upper-cased, so "x" and "X" share one column. A new column is added with an empty value in
    // every element, and the column limit may refuse it, which drops the value.
    void setColumn(LayerKind kind, const QString& name, const QString& value)
    {
        const int layer = layers[kind];
        const int elem = elements[kind];
        if (layer < 0 || elem < 0) return;
        const QString key = text_upperAZ(name);
        int col = columns[kind].value(key, -1);
        if (col < 0) {
            // A full layer stores no further names' values.
            if (!columnLimit.take(geoSet.aLayers[size_t(layer)], name)) return;
            col = datasourceSqd_addColumn(geoSet, layer, name, QString());
            columns[kind].insert(key, col);
        }
        geoData_setValue(geoSet.aLayers[size_t(layer)].aElements[size_t(elem)], col, value);
    }

    int newElement(LayerKind kind)
    {
        const int layer = layers[kind];
        // Room grows by max(1000, elements held), e.g. 1000 spare slots at first and about double
        // once the layer holds more than 1000.
        const int e = geoData_addElement(geoSet, layer, false,
                                         std::max(kElementGrowBy, geoSet.aLayers[size_t(layer)].elementCount));
        TElement& element = geoSet.aLayers[size_t(layer)].aElements[size_t(e)];
        // -1 lets the first datasourceSqd_addPoint mark the start point.
        element.startPointIndex = -1;
        element.endPointIndex = -1;
        elements[kind] = e;
        // Later value lines store their columns in this element.
        currentLayer = kind;
        return e;
    }

    void addPoint(LayerKind kind, double px, double py, bool isArc)
    {
        // pointsWritten advances only when the point was written; with no layer it stays.
        pointsWritten[kind] =
            datasourceSqd_addPoint(geoSet, layers[kind], references[kind], pointsWritten[kind], px, py, isArc);
    }

    bool hasReference(LayerKind kind) const { return layers[kind] >= 0 && references[kind] >= 0; }

    void header(QStringView line)
    {
        // Value lines after a header of unknown or unmade kind update coordinates but store no
        // columns.
        currentLayer = -1;
        recordType = headerValue(line, u"ETYP=");
        const QString stu = headerValue(line, u"STU=");
        const QString enumValue = headerValue(line, u"ENUM=");
        const QString eb = headerValue(line, u"EB=");
        // STU=1 starts a new group: earlier group elements get no more points.
        if (stu == u"1") {
            references = {-1, -1, -1, -1};
            groupEnum = enumValue;
            arcCounter = 0;
            pendingRadius = 0;
            gateOpen = false;
        }
        const LayerKind kind = kindOfRecord(recordType);
        // Files not ending in ".sqd" have only the data layer, so their headers make no elements.
        if (kind == kKindCount || layers[kind] < 0) return;
        newElement(kind);
        setColumn(kind, QStringLiteral("ETYP"), recordType);
        setColumn(kind, QStringLiteral("STU"), stu);
        setColumn(kind, QStringLiteral("ENUM"), enumValue);
        // Members of a group point back to the group head's ENUM.
        if (stu != u"1") setColumn(kind, QStringLiteral("ENUM_HEADER"), groupEnum);
        setColumn(kind, QStringLiteral("EB"), eb);
        // Later points of the group go to the latest header element of each kind.
        references[kind] = elements[kind];
        if (kind == kPoint || kind == kLine) gateOpen = true;
    }

    void dataSet(QStringView line)
    {
        // Cleared so that X/Y lines in a data set make no points; vertex and BO checks test this
        // type.
        recordType.clear();
        const qsizetype start = skipBlanks(line, wordEnd(line, 0));
        // The second word of the line becomes the TABLE value, e.g. "SATZ ROADS" gives ROADS.
        const QString value = line.sliced(start, wordEnd(line, start) - start).toString();
        if (layers[kData] < 0) makeLayer(kData);
        newElement(kData);
        setColumn(kData, QStringLiteral("TABLE"), value);
    }

    void valueLine(QStringView line)
    {
        const ValueLine v = splitValueLine(line);
        // BO records keep X and Y only as columns, never as coordinates.
        const bool isBo = text_startsWithFolded(recordType, u"BO");
        double number = 0;
        auto numberOfLine = [&] {
            if (!datasourceSqd_parseNumber(v.value1, v.value2, number)) throw SkipLine();
            return number;
        };
        // X only keeps its value; the point is made when Y follows.
        if (v.key == u"X") {
            if (!isBo) {
                const double nx = numberOfLine();
                prevX = x;
                prevY = y;
                x = nx;
            }
        } else if (v.key == u"Y") {
            if (!isBo) {
                const double ny = numberOfLine();
                // After an R line, the first Y is the arc start and the second, counted 2, its
                // end.
                ++arcCounter;
                y = ny;
                vertex();
            }
        } else if (v.key == u"R") {
            pendingRadius = numberOfLine();
            arcCounter = 0;
        } else if (v.key == u"PKZ") {
            // The code's second and third characters: "ABBC" marks an arc point, "ABCB" does not.
            if (v.value1.size() >= 3 && v.value1[1] == u'B' && v.value1[2] == u'B' && hasReference(kLine)
                && pointsWritten[kLine] > 0) {
                TLayer& layer = geoSet.aLayers[size_t(layers[kLine])];
                layer.aPoints[size_t(pointsWritten[kLine] - 1)].isArcPnt = true;
            }
        }
        if (currentLayer < 0) return;
        QString stored = v.value1;
        // A hex-coded value is stored as its second value when there is one, else as the decoded
        // number in text, e.g. "X3F800000" as the float 1.0.
        if (datasourceSqd_isHexNumber(v.value1)) {
            if (!v.value2.isEmpty()) {
                stored = v.value2;
            } else {
                double n = 0;
                datasourceSqd_parseNumber(v.value1, QString(), n);
                stored = floatToStr(n);
            }
        }
        setColumn(LayerKind(currentLayer), v.key, stored);
    }

    // The point (x, y) just read, for the elements of the group.
    void vertex()
    {
        // PG points go both to the group's point and line elements; SY points only to the point
        // element.
        const bool pg = text_startsWithFolded(recordType, u"PG");
        if ((pg || text_startsWithFolded(recordType, u"SY")) && hasReference(kPoint)) addPoint(kPoint, x, y, false);
        if (pg && hasReference(kLine)) {
            // The arc's middle point, flagged as arc point, goes in before the end point; the
            // radius is negated, which puts the bulge on the other side.
            if (pendingRadius != 0 && arcCounter == 2) {
                double mx = 0, my = 0;
                if (datasourceSqd_arcMiddlePoint(mx, my, prevX, prevY, x, y, -pendingRadius))
                    addPoint(kLine, mx, my, true);
                // Without a middle point the end point still ends the segment, as a plain point.
                addPoint(kLine, x, y, false);
                pendingRadius = 0;
            } else {
                addPoint(kLine, x, y, false);
            }
        }
        if ((text_startsWithFolded(recordType, u"TA") || text_startsWithFolded(recordType, u"TX"))
            && hasReference(kText))
            addPoint(kText, x, y, false);
    }

    void line(QStringView text)
    {
        // ETYP and SATZ are tested before the gate, so a closed gate never hides a header or data
        // set.
        if (text_startsWithFolded(text, u"ETYP"))
            header(text);
        else if (text_startsWithFolded(text, u"SATZ"))
            dataSet(text);
        else if (text.startsWith(u'*') || !gateOpen || text.trimmed().isEmpty())
            return;
        else
            valueLine(text);
    }
};

// The SQD file's path without its extension (a dot in a folder name is not an extension).
QString basePath(const QString& fileName) { return fileFunc_changeFileExt(fileName, QString()); }

} // namespace

// Returns the new column's index, or -1 when the layer index names no layer.
int datasourceSqd_addColumn(TGeoSet& geoSet, int layerIndex, const QString& name, const QString& value)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return -1;
    TColumn column;
    column.name = name;
    layer->aColumns.push_back(column);
    const int index = int(layer->aColumns.size()) - 1;
    // Every element gets the value in the new column, also one whose string lacks empty values at its
    // end (the missing ones are written empty first).
    for (int i = 0; i < layer->elementCount && i < int(layer->aElements.size()); ++i)
        geoData_setValue(layer->aElements[size_t(i)], index, value);
    return index;
}

int datasourceSqd_addPoint(TGeoSet& geoSet, int layerIndex, int elemIndex, int pointIndex, double x, double y,
                           bool isArc)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    // With no layer or a negative index nothing is written and the index comes back unchanged.
    if (!layer || pointIndex < 0) return pointIndex;
    // Writing index 0 into an empty array makes it 5000 slots; free slots carry elemIndex -1.
    if (size_t(pointIndex) >= layer->aPoints.size()) {
        TPnt freeSlot;
        freeSlot.elemIndex = -1;
        layer->aPoints.resize(size_t(pointIndex) + kPointGrowBy, freeSlot);
    }
    TPnt& p = layer->aPoints[size_t(pointIndex)];
    p.x = x;
    p.y = y;
    p.z = 0;
    p.isArcPnt = isArc;
    p.elemIndex = elemIndex;
    p.seqIndex = 0;
    if (TElement* e = geoData_element(geoSet, layerIndex, elemIndex)) {
        // The start is set only by the first point, and the end moves with each point.
        if (e->startPointIndex == -1) e->startPointIndex = pointIndex;
        e->endPointIndex = pointIndex;
    }
    return pointIndex + 1;
}

// A second value is parsed as text, and its result is returned. Otherwise "X" plus 16 hex digits
// is read as double bits and "X" plus 8 as float bits. Any other first value leaves 0 and still
// returns true.
bool datasourceSqd_parseNumber(const QString& value1, const QString& value2, double& number)
{
    number = 0;
    if (!value2.isEmpty()) return strings_tryStrToFloat(value2, number);
    if (value1.size() == 17 && value1.startsWith(u'X')) {
        number = std::bit_cast<double>(hexBits(QStringView(value1).sliced(1)));
    } else if (value1.size() == 9 && value1.startsWith(u'X')) {
        number = double(std::bit_cast<float>(quint32(hexBits(QStringView(value1).sliced(1)))));
    }
    return true;
}

bool datasourceSqd_isHexNumber(const QString& value)
{
    // Accepts 8 or 16 hex digits after an "X" or "Z" prefix.
    if (value.size() != 9 && value.size() != 17) return false;
    if (!value.startsWith(u'X') && !value.startsWith(u'Z')) return false;
    for (qsizetype i = 1; i < value.size(); ++i)
        if (!isHexDigit(value[i])) return false;
    return true;
}

// Offsets the chord middle along its normal by the sagitta |r| - sqrt(r² - (c/2)²). Example: (0,0)
// to (2,0) with radius 1 gives (1,1); radius -1 gives (1,-1). False when the ends are within
// 0.001, the radius is shorter than half the chord, or the result meets an end.
bool datasourceSqd_arcMiddlePoint(double& mx, double& my, double x1, double y1, double x2, double y2,
                                  double radius)
{
    mx = 0;
    my = 0;
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    if (std::fabs(dx) < 0.001 && std::fabs(dy) < 0.001) return false;
    const double c = std::sqrt(dx * dx + dy * dy);
    const double half = c / 2;
    if (radius * radius < half * half) return false;
    const double s = std::fabs(radius) - std::sqrt(radius * radius - half * half);
    // Unit normal to the left of the direction of travel (y up).
    const double nx = -dy / c;
    const double ny = dx / c;
    const double side = radius > 0 ? 1.0 : -1.0;
    mx = (x1 + x2) / 2 + side * s * nx;
    my = (y1 + y2) / 2 + side * s * ny;
    return (mx != x1 || my != y1) && (mx != x2 || my != y2);
}

void datasourceSqd_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    // The reader shows no progress of its own.
    ReaderOpening open(geoSet, layerIndex, fileName, ReaderOpening::Start::silent);
    windowsFunc_processMessages();
    // Filling an existing layer is refused with a message; only whole-file loads are made.
    if (layerIndex >= 0) {
        windowsDialogs_showMessage(
            language_loadStr(0, QString::fromUtf8("Sqd-Daten können nicht aus Legende geladen werden.")));
        windowsFunc_processMessages();
        return;
    }
    // One column limit for the whole file, reported once after reading.
    TColumnLimit columnLimit(fileName);
    Reader reader(geoSet, columnLimit);
    try {
        if (!open.found()) return;
        const QStringList lines = text_splitLines(text_readFileWithBom(open.existing()));
        reader.fileName = fileName;
        // Only a ".sqd" extension makes the line, point and text layers, in that order; other
        // files get only a data layer from SATZ lines.
        if (text_sameText(fileFunc_extractFileExt(fileName), u".sqd")) {
            reader.makeLayer(kLine);
            reader.makeLayer(kPoint);
            reader.makeLayer(kText);
        }
        // Every line is read, the last one too.
        for (const QString& text : lines) {
            // Any std::exception from one line skips just that line.
            try {
                reader.line(text);
            } catch (const std::exception&) {
                // A value line that cannot be used is passed over.
            }
        }
    } catch (const std::exception& ex) {
        // A failure in reading the file still lets the layers made so far be finished and saved.
        debugMessage_write(kModule, 1, QStringLiteral("SQD file %1: %2").arg(fileName, QString::fromLocal8Bit(ex.what())));
    }

    columnLimit.report(kModule);

    static const std::array<const char16_t*, kKindCount> suffix = {u"_point.vxm", u"_line.vxm", u"_text.vxm",
                                                                    u"_data.vxm"};
    for (LayerKind kind : {kPoint, kLine, kText, kData}) {
        const int index = reader.layers[kind];
        if (index < 0) continue;
        TLayer& layer = geoSet.aLayers[size_t(index)];
        // Cuts off the free slots left by kPointGrowBy and kElementGrowBy growth.
        layer.aPoints.resize(size_t(reader.pointsWritten[kind]));
        layer.pointCount = reader.pointsWritten[kind];
        layer.aElements.resize(size_t(layer.elementCount));
        geoData_processDataAfterLoad(geoSet, index, -1, -1);
        // E.g. "maps/a.sqd" gives "maps/a_point.vxm" for the point layer.
        const QString vxm = basePath(fileName) + QString::fromUtf16(suffix[kind]);
        bool saved = false;
        try {
            // The conversion of an earlier load stands in the file: its table is replaced.
            if (fileFunc_fileExists(vxm)) datasourceVxm_takeTableAccount(layer, vxm);
            saved = datasourceVxm_saveLayer(geoSet, index, vxm, false);
            if (!saved)
                debugMessage_write(kModule, 1, QStringLiteral("SQD file %1: %2 not written.").arg(fileName, vxm));
        } catch (const std::exception& ex) {
            debugMessage_write(kModule, 1,
                               QStringLiteral("SQD file %1: %2 not written: %3")
                                   .arg(fileName, vxm, QString::fromLocal8Bit(ex.what())));
        }
        // A layer whose file was not written keeps naming the SQD file: a file left there from an earlier
        // load does not hold this data.
        if (saved) geoSet.aLayers[size_t(index)].dataFilename = vxm;
    }
    windowsFunc_processMessages();
}
