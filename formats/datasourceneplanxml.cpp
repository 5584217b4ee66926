#include "formats/datasourceneplanxml.h"

#include "formats/datasourceneplan.h"
#include "formats/formatcolumns.h"
#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "foundation/windowsfunc.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"
#include "xml/xmlreader.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace {

// Lines of the file in which the content test looks for the root element.
constexpr int kTestLines = 20;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool holdsRootTag(const QByteArray& lowered)
{
    return lowered.contains("<listxmlcontainer") || lowered.contains("<importprojectcontainer");
}

// The search for a root tag in the first kTestLines lines of a file, given its bytes block by block.
// The current line is kept lower-cased; a long line keeps only its tail once it has been searched,
// long enough for a tag that runs on into the next block.
class RootTagSearch {
public:
    // Searches the next bytes; true once the answer is known (found() gives it).
    bool feed(QByteArrayView block)
    {
        constexpr qsizetype keepTail = 32;
        constexpr qsizetype searchFrom = 65536;
        for (char c : block) {
            if (c == '\n' && m_afterCr) {
                m_afterCr = false;
                continue;  // CR LF is one line break
            }
            m_afterCr = c == '\r';
            if (c == '\r' || c == '\n') {
                if (holdsRootTag(m_line)) return m_found = true;
                m_line.clear();
                if (++m_lineIndex >= kTestLines) return true;
                continue;
            }
            m_line.append(lowerAscii(c));
            if (m_line.size() >= searchFrom) {
                if (holdsRootTag(m_line)) return m_found = true;
                m_line = m_line.right(keepTail);
            }
        }
        return false;
    }
    // The answer, once feed said it is known, or at the end of the file.
    bool found() const { return m_found || (m_lineIndex < kTestLines && holdsRootTag(m_line)); }

private:
    QByteArray m_line;
    int m_lineIndex = 0;
    bool m_afterCr = false;
    bool m_found = false;
};

const QString kModule = QString::fromLatin1(datasourceNeplan_traceModule);

// Free point slots are added as a layer fills: as many as it holds, at least kPointGrowMin and at
// most kPointGrowBy at a time.
constexpr int kPointGrowMin = 8;
constexpr int kPointGrowBy = 10000;

// The file whose lines the sequential reader was given, and what they were.
struct ParsedFile {
    QString fileName;       // as the caller named it
    PlatformFileStamp stamp;  // of the file when it was read
    TStringList lines;      // the reader's lines (shared, not copied)
};

ParsedFile& parsed()
{
    static ParsedFile state;
    return state;
}

std::function<void(const QString&)>& readHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// True while the reader holds the lines parsed from this file and the file is unchanged.
bool readerHolds(const QString& fileName, const QString& existing)
{
    const ParsedFile& p = parsed();
    const TStringList* lines = xmlReader_lineList();
    return !p.fileName.isEmpty() && p.fileName == fileName && lines && lines->count() > 0 && *lines == p.lines &&
           platform_fileStamp(existing) == p.stamp;
}

// Removes a temporary file when it goes out of scope.
struct TempFile {
    QString name;
    ~TempFile()
    {
        if (!name.isEmpty()) QFile::remove(name);
    }
};

// Parses the file into the sequential reader. On failure the reader holds no lines and the user is
// told why: the lines of another file must not be read as this one's.
void parseFile(const QString& fileName, const QString& existing)
{
    datasourceNeplanXml_forgetFile();
    try {
        const PlatformFileStamp stamp = platform_fileStamp(existing);
        if (readHook()) readHook()(existing);
        const QByteArray bytes = text_readFileBytes(existing);

        // One character per byte both ways, so that the bytes reach the reader unchanged apart from
        // the rewrite (the reader decodes them).
        const QStringList lines = datasourceNeplanXml_rewriteTechData(text_splitLines(QString::fromLatin1(bytes)));
        QByteArray out;
        out.reserve(bytes.size() + 2 * lines.size() + 2);
        for (const QString& l : lines) {
            out += l.toLatin1();
            out += "\r\n";
        }

        TempFile temp{fileFunc_getTempFileName(QStringLiteral(".xml"))};
        QString error;
        if (!formatFiles_writeAtomic(temp.name, out, &error)) throw EFileError(error);
        xmlReader_loadLines(temp.name);

        ParsedFile& p = parsed();
        p.fileName = fileName;
        p.stamp = stamp;
        if (const TStringList* held = xmlReader_lineList()) p.lines = *held;
    } catch (const EFileError& e) {
        xmlReader_freeLines();
        windowsDialogs_showMessage(QStringLiteral("Can not read xml: ") + e.message());
    } catch (const std::exception& e) {
        xmlReader_freeLines();
        windowsDialogs_showMessage(QStringLiteral("Can not read xml: ") + QString::fromLocal8Bit(e.what()));
    }
}

// The element being filled by one record.
struct Record {
    TGeoSet& geoSet;
    int layerIndex;
    int elemIndex;
    TNeplanXmlReadState& state;
    double x = std::numeric_limits<double>::quiet_NaN();
    double y = std::numeric_limits<double>::quiet_NaN();
};

bool isCoordinateField(const QString& name)
{
    return text_sameText(name, u"coordinateslink1") || text_sameText(name, u"coordinatelist") ||
           text_sameText(name, u"busbarcoordinatelist");
}

int elementPointCount(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    const TElement* el = geoData_element(geoSet, layerIndex, elemIndex);
    if (!el || el->startPointIndex < 0 || el->endPointIndex < el->startPointIndex) return 0;
    return el->endPointIndex - el->startPointIndex + 1;
}

// Appends a point to the element. Free slots are added as the layer fills, as many as it holds (at
// least a few, at most kPointGrowBy), so that a layer of one point does not take room for a thousand.
void addPoint(Record& r, double x, double y)
{
    TLayer& layer = r.geoSet.aLayers[size_t(r.layerIndex)];
    if (layer.pointCount >= int(layer.aPoints.size()))
        geoData_growPoints(r.geoSet, r.layerIndex, std::clamp(int(layer.aPoints.size()), kPointGrowMin, kPointGrowBy));
    geoData_addPointToElem(r.geoSet, r.layerIndex, r.elemIndex, x, y, false, false);
}

// The number of a "double" child; NaN for any other child or text.
double coordinateOf(int line)
{
    if (line < 0) return std::numeric_limits<double>::quiet_NaN();
    QString name, text;
    TStringList attributes;
    xmlReader_readElement(line, name, text, attributes);
    double v = 0;
    if (!text_sameText(name, u"double") || !strings_tryStrToFloat(text.trimmed(), v))
        return std::numeric_limits<double>::quiet_NaN();
    return v;
}

// The column indexes of a layer by upper-cased name, made from its columns when first asked for.
QHash<QString, int>& columnIndex(TNeplanXmlReadState& state, const TLayer& layer, int layerIndex)
{
    auto it = state.columns.find(layerIndex);
    if (it != state.columns.end()) return *it;
    QHash<QString, int> index;
    int lastDefault = -1;
    for (int c = 0; c < int(layer.aColumns.size()); ++c) {
        const QString key = text_upperAZ(layer.aColumns[size_t(c)].name);
        if (!index.contains(key)) index.insert(key, c);
        if (!layer.aColumns[size_t(c)].defaultValue.isEmpty()) lastDefault = c;
    }
    state.lastDefaultColumn.insert(layerIndex, lastDefault);
    return *state.columns.insert(layerIndex, std::move(index));
}

// The column name the element gives a field: a name it used already gets the first number from 2 on
// that it has not used yet. The numbers a name has been given only grow within a record (names are
// only added), so the search goes on from the last one.
QString newColumnName(TNeplanXmlReadState& state, QString column)
{
    QString key = text_upperAZ(column);
    if (state.usedNames.contains(key)) {
        int& k = state.lastSuffix[key];
        k = std::max(k, 2);
        while (state.usedNames.contains(key + QString::number(k)))
            ++k;
        column += QString::number(k);
        key += QString::number(k);
    }
    state.usedNames.insert(key);
    return column;
}

// Reads one field; gives its tag name and whether it held coordinates.
QString readField(Record& r, int line, const QString& prefix, bool& isCoordinates)
{
    QString name, text;
    TStringList attributes;
    xmlReader_readElement(line, name, text, attributes);
    isCoordinates = isCoordinateField(name);
    if (isCoordinates) {
        for (int a = xmlReader_getFirstChild(line); a >= 0;) {
            const int b = xmlReader_getNextSibling(a);
            const double x = coordinateOf(a);
            const double y = coordinateOf(b);
            if (!std::isnan(x) && !std::isnan(y)) addPoint(r, x, y);
            a = b >= 0 ? xmlReader_getNextSibling(b) : -1;
        }
        TLayer& layer = r.geoSet.aLayers[size_t(r.layerIndex)];
        const int n = elementPointCount(r.geoSet, r.layerIndex, r.elemIndex);
        if (layer.graphicType == gtAttr && n > 0) layer.graphicType = n == 1 ? gtPoint : gtLine;
        return name;
    }
    text = xmlReader_decodeText(text);
    if (text.isEmpty()) return name;
    const QString column = newColumnName(r.state, prefix + name);
    TLayer& layer = r.geoSet.aLayers[size_t(r.layerIndex)];
    QHash<QString, int>& columns = columnIndex(r.state, layer, r.layerIndex);
    const QString key = text_upperAZ(column);
    double v = 0;
    const bool isNumber = strings_tryStrToFloat(text.trimmed(), v);
    if (text_sameText(name, u"x")) r.x = isNumber ? v : std::numeric_limits<double>::quiet_NaN();
    if (text_sameText(name, u"y")) r.y = isNumber ? v : std::numeric_limits<double>::quiet_NaN();
    int col = columns.value(key, -1);
    if (col < 0) {
        // A full layer stores no further fields' values.
        if (r.state.columnLimit && !r.state.columnLimit->take(layer, column)) return name;
        col = int(layer.aColumns.size());
        geoData_addColumn(layer, column, QString());
        columns.insert(key, col);
    }
    std::vector<QString>& values = r.state.values;
    if (size_t(col) >= values.size()) values.resize(size_t(col) + 1);
    values[size_t(col)] = text;
    return name;
}

// The attribute string of the record's element: its values, and the default values of the layer's
// columns that it did not set, up to the last column that holds either.
void writeValues(Record& r)
{
    TLayer& layer = r.geoSet.aLayers[size_t(r.layerIndex)];
    columnIndex(r.state, layer, r.layerIndex);
    std::vector<QString>& values = r.state.values;
    const int lastDefault = r.state.lastDefaultColumn.value(r.layerIndex, -1);
    const size_t count = std::max(values.size(), size_t(lastDefault + 1));
    QString text;
    for (size_t c = 0; c < count; ++c) {
        const QString& value = c < values.size() && !values[c].isEmpty() ? values[c] : layer.aColumns[c].defaultValue;
        text += geoData_encodeValue(value);
        text += u'#';
    }
    layer.aElements[size_t(r.elemIndex)].sColumnValues = text;
}

} // namespace

void datasourceNeplanXml_setReadHook(std::function<void(const QString&)> hook) { readHook() = std::move(hook); }

void datasourceNeplanXml_forgetFile() { parsed() = ParsedFile(); }

QStringList datasourceNeplanXml_rewriteTechData(QStringList lines)
{
    const qsizetype n = lines.size();
    qsizetype i = 0;
    while (i + 3 < n) {
        if (strings_trimControl(lines[i]) == u"<TechDataValue>" && lines[i + 1].contains(u"<VariableName>") &&
            lines[i + 2].contains(u"<Value>") && strings_trimControl(lines[i + 3]) == u"</TechDataValue>") {
            QString name = strings_trimControl(lines[i + 1]);
            name.remove(QStringLiteral("<VariableName>"));
            name.remove(QStringLiteral("</VariableName>"));
            QString value = strings_trimControl(lines[i + 2]);
            value.remove(QStringLiteral("<Value>"));
            value.remove(QStringLiteral("</Value>"));
            lines[i].clear();
            lines[i + 1] = u'<' + name + u'>' + value + QStringLiteral("</") + name + u'>';
            lines[i + 2].clear();
            lines[i + 3].clear();
            i += 4;
        } else {
            ++i;
        }
    }
    return lines;
}

void datasourceNeplanXml_readRecord(TGeoSet& geoSet, int recordLine, int layerIndex, TNeplanXmlReadState& state,
                                    const QString& tableFilter)
{
    QString type;
    for (int c = xmlReader_getFirstChild(recordLine); c >= 0; c = xmlReader_getNextSibling(c)) {
        QString name, text;
        TStringList attributes;
        xmlReader_readElement(c, name, text, attributes);
        if (text_sameText(name, u"elementtype")) {
            type = xmlReader_decodeText(text).trimmed();
            break;
        }
    }
    if (type.isEmpty() || (!tableFilter.isEmpty() && type != tableFilter)) return;

    int li = layerIndex;
    if (li < 0) {
        const QString key = text_upperAZ(type);
        li = state.layerOfType.value(key, -1);
        if (li == TNeplanXmlReadState::kNoLayer) {
            state.budget->leaveOut();
            return;
        }
        if (li < std::max(state.firstNewLayer, 0) || li >= int(geoSet.aLayers.size())) {
            if (state.budget && !state.budget->take(type)) {
                state.layerOfType.insert(key, TNeplanXmlReadState::kNoLayer);
                state.budget->leaveOut();
                return;
            }
            li = geoData_addLayer(geoSet);
            TLayer& layer = geoSet.aLayers[size_t(li)];
            layer.tableName = type;
            layer.layerName = type;
            layer.dataFilename = parsed().fileName;
            layer.graphicType = gtAttr;
            layer.isReadOnlyUserSet = true;
            layer.isReadOnlyData = true;
            state.layerOfType.insert(key, li);
        }
    }
    if (!geoData_layer(geoSet, li)) return;

    state.usedNames.clear();
    state.lastSuffix.clear();
    state.values.clear();
    const int e = geoData_addElement(geoSet, li, false, 1);
    if (e < 0) return;
    Record r{geoSet, li, e, state};
    // Children of a coordinate field are its coordinates, not fields.
    for (int c = xmlReader_getFirstChild(recordLine); c >= 0; c = xmlReader_getNextSibling(c)) {
        bool coords = false;
        const QString cName = readField(r, c, QString(), coords);
        if (coords) continue;
        for (int d = xmlReader_getFirstChild(c); d >= 0; d = xmlReader_getNextSibling(d)) {
            const QString dName = readField(r, d, cName + u'.', coords);
            if (coords) continue;
            for (int f = xmlReader_getFirstChild(d); f >= 0; f = xmlReader_getNextSibling(f))
                readField(r, f, dName + u'.', coords);
        }
    }
    writeValues(r);
    if (!std::isnan(r.x) && !std::isnan(r.y) && elementPointCount(geoSet, li, e) == 0) {
        addPoint(r, r.x, r.y);
        TLayer& layer = geoSet.aLayers[size_t(li)];
        if (layer.graphicType == gtAttr) layer.graphicType = gtPoint;
    }
}

void datasourceNeplanXml_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    const int firstNew = int(geoSet.aLayers.size());
    DecimalSeparatorScope separator(u'.');
    windowsFunc_processMessages();
    const QString& dataFile = open.dataFile();
    const QString& existing = open.existing();
    if (!open.found() || !QFileInfo(existing).isFile()) return;
    open.showFileText();

    if (layerIndex < 0 || !readerHolds(dataFile, existing)) parseFile(dataFile, existing);
    const bool haveLines = !parsed().fileName.isEmpty();

    const QString filter = layerIndex < 0 ? QString() : geoSet.aLayers[size_t(layerIndex)].tableName;
    debugMessage_setProgressMax(xmlReader_getLineCount());
    TColumnLimit columnLimit(dataFile);
    GeoLayerBudget budget(dataFile);
    TNeplanXmlReadState state;
    state.firstNewLayer = firstNew;
    state.columnLimit = &columnLimit;
    if (layerIndex < 0) state.budget = &budget;
    try {
        // Declaration > container > list > record.
        for (int c = haveLines ? xmlReader_getFirstChild(0) : -1; c >= 0; c = xmlReader_getNextSibling(c))
            for (int d = xmlReader_getFirstChild(c); d >= 0; d = xmlReader_getNextSibling(d))
                for (int f = xmlReader_getFirstChild(d); f >= 0; f = xmlReader_getNextSibling(f)) {
                    debugMessage_setProgressPosition(f);
                    datasourceNeplanXml_readRecord(geoSet, f, layerIndex, state, filter);
                }
    } catch (const std::exception& ex) {
        debugMessage_write(kModule, 0,
                           QStringLiteral("except: %1 (%2)").arg(QString::fromLocal8Bit(ex.what()), dataFile));
    }
    debugMessage_setProgressPosition(0);
    columnLimit.report(kModule);
    budget.report(kModule);

    for (int li = firstNew; li < int(geoSet.aLayers.size()); ++li) {
        datasourceNeplan_finishLayer(geoSet, li);
        geoData_processDataAfterLoad(geoSet, li, -1, -1);
    }
    if (layerIndex >= 0 && haveLines) {
        datasourceNeplan_finishLayer(geoSet, layerIndex);
        geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
        geoSet.aLayers[size_t(layerIndex)].isInvalidData = false;
    }
}

bool datasourceNeplanXml_isNeplanXmlFile(const QString& fileName)
{
    return datasourceNeplanXml_isNeplanXmlProbe(FileProbe::read(fileName));
}

bool datasourceNeplanXml_isNeplanXmlProbe(const FileProbe& probe)
{
    try {
        const QString ext = text_lowerAZ(fileFunc_extractFileExt(probe.fileName));
        if (ext != u".xml" && ext != u".neplst360") return false;
        if (probe.existing.isEmpty() || !QFileInfo(probe.existing).isFile()) return false;
        RootTagSearch search;
        if (search.feed(probe.head) || probe.whole) return search.found();
        // The head ends within the first lines: the search goes on in the file.
        QFile file(probe.existing);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(probe.head.size())) return false;
        for (;;) {
            const QByteArray block = file.read(65536);
            if (block.isEmpty() || search.feed(block)) return search.found();
        }
    } catch (const std::exception&) {
        return false;
    }
}
