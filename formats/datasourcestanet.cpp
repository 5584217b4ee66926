#include "formats/datasourcestanet.h"

#include "formats/formatfiles.h"
#include "formats/formatpoints.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(datasourceStanet_traceModule);

// Definition lines are looked for in this many lines at the start of the file.
constexpr int kDefinitionLineLimit = 1000;
// Lines the content test looks at, and the number of FEL lines it needs more than.
constexpr int kTestLineLimit = 100;
constexpr int kTestFelLines = 7;
// Bytes the content test reads at most (100 long lines fit easily).
constexpr qint64 kTestByteLimit = 4 * 1024 * 1024;

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// The layer of a table that the layer budget of the load left out.
constexpr int kNoLayer = -1;

struct StanetNode {
    QString name;
    double x = 0;
    double y = 0;
    int lineNbr = 0;
};

struct BendPoint {
    int vertIdx = 0;
    double x = 0;
    double y = 0;
    int lineNbr = 0;
};

// The tables of the file read last. Bend points are held per exact CLIENTID and ordered by their
// number as an integer, so that neither letter case nor numbers of more than five digits change
// which bend points a line gets or their order.
struct NodeTables {
    QString fileName;
    PlatformFileStamp stamp;
    QHash<QString, int> columnIndex;  // "<table>_<COLUMN>" upper-cased -> position in the table
    std::vector<StanetNode> nodes;    // sorted by name, ordinal
    std::map<QString, std::vector<BendPoint>> bendPoints;
    int notFoundCount = 0;
};

NodeTables& tables()
{
    static NodeTables t;
    return t;
}

bool isDefinitionLine(const TStringList& fields) { return text_sameText(fields.at(0), u"FEL"); }

// The trimmed lines of a file; empty lines stay (line numbers count them), callers pass over them.
TStringList readLines(const QString& fileName)
{
    TStringList lines;
    const QStringList raw = text_splitLines(text_readFileWithBom(fileName));
    for (const QString& line : raw)
        lines.append(line.trimmed());
    return lines;
}

int columnPosition(const QString& table, const QString& column)
{
    return tables().columnIndex.value(text_upperAZ(table) + u'_' + column, -1);
}

// The field of a column (position from 0) of a data line, when the line has it.
bool fieldOf(const TStringList& fields, int position, QString& value)
{
    if (position < 0 || position + 1 >= fields.count()) return false;
    value = fields[position + 1];
    return true;
}

bool readNumber(const QString& text, double& value)
{
    double v = 0;
    if (!strings_tryStrToFloat(text, v)) return false;
    value = v;
    return true;
}

bool hasColumn(const TLayer& layer, QStringView upperName)
{
    return std::any_of(layer.aColumns.begin(), layer.aColumns.end(),
                       [&](const TColumn& c) { return text_upperAZ(c.name) == upperName; });
}

TPnt pointAt(double x, double y)
{
    TPnt p;
    p.x = x;
    p.y = y;
    p.z = 0;
    p.isArcPnt = false;
    p.elemIndex = -1;
    p.seqIndex = 0;
    return p;
}

// The columns of a layer that place its elements, by their meaning, each list in column order (a
// name may stand for several columns; the later one that gives a value counts).
struct PlaceColumns {
    std::vector<int> knam, xRechts, yHoch;
    std::vector<std::pair<int, bool>> ends;  // ANFNAM (true) and ENDNAM (false) columns in column order

    explicit PlaceColumns(const TLayer& layer)
    {
        for (int c = 0; c < int(layer.aColumns.size()); ++c) {
            const QString name = text_upperAZ(layer.aColumns[size_t(c)].name);
            if (name == u"KNAM") knam.push_back(c);
            else if (name == u"XRECHTS") xRechts.push_back(c);
            else if (name == u"YHOCH") yHoch.push_back(c);
            else if (name == u"ANFNAM") ends.emplace_back(c, true);
            else if (name == u"ENDNAM") ends.emplace_back(c, false);
        }
    }
};

// The own coordinates of a data line: the last XRECHTS and YHOCH values that are numbers.
void ownCoordinates(const PlaceColumns& columns, const TStringList& fields, double& x, double& y)
{
    QString value;
    for (int c : columns.xRechts)
        if (fieldOf(fields, c, value)) readNumber(value, x);
    for (int c : columns.yHoch)
        if (fieldOf(fields, c, value)) readNumber(value, y);
}

// The position of the node the columns name (the last column whose node is found counts), and
// whether one was found. Every column whose field exists is looked up, as each lookup may trace.
bool nodeOf(const std::vector<int>& columns, const TStringList& fields, double& x, double& y)
{
    bool found = false;
    QString value;
    for (int c : columns) {
        if (!fieldOf(fields, c, value)) continue;
        double nx = kMissing;
        double ny = kMissing;
        if (datasourceStanet_findNode(value, nx, ny)) {
            x = nx;
            y = ny;
            found = true;
        }
    }
    return found;
}

// The geometry of one element from its data line, by the layer's type.
void placeElement(TGeoSet& geoSet, int layerIndex, int elemIndex, const PlaceColumns& columns,
                  const TStringList& fields)
{
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    double ownX = kMissing;
    double ownY = kMissing;
    TPntArray pnts;
    if (layer.graphicType == gtPoint) {
        double nodeX = kMissing;
        double nodeY = kMissing;
        const bool found = nodeOf(columns.knam, fields, nodeX, nodeY);
        ownCoordinates(columns, fields, ownX, ownY);
        if (found)
            pnts.push_back(pointAt(nodeX, nodeY));
        else if (!std::isnan(ownX) && !std::isnan(ownY))
            pnts.push_back(pointAt(ownX, ownY));
    } else if (layer.graphicType == gtLine) {
        double sx = kMissing, sy = kMissing, ex = kMissing, ey = kMissing;
        // A start or end column whose node is not found leaves that end missing.
        bool haveStart = false;
        bool haveEnd = false;
        QString value;
        for (const auto& [c, isStart] : columns.ends) {
            if (!fieldOf(fields, c, value)) continue;
            if (isStart)
                haveStart = datasourceStanet_findNode(value, sx, sy);
            else
                haveEnd = datasourceStanet_findNode(value, ex, ey);
        }
        ownCoordinates(columns, fields, ownX, ownY);
        if (haveStart && haveEnd) {
            pnts.push_back(pointAt(sx, sy));
            pnts.push_back(pointAt(ex, ey));
        } else if (!std::isnan(ownX) && !std::isnan(ownY)) {
            pnts.push_back(pointAt(ownX, ownY));
        }
    }
    if (!pnts.empty()) formatPoints_appendElementPoints(geoSet, layerIndex, elemIndex, pnts);
}

// The column names of every table in its definition lines among the first lines of a file, by the
// table name upper-cased, in the order of the lines. A definition line without a column name adds no
// column (it has no position either).
QHash<QString, QStringList> definitionsOf(const TStringList& lines)
{
    QHash<QString, QStringList> definitions;
    for (int i = 0; i < lines.count() && i < kDefinitionLineLimit; ++i) {
        if (lines[i].isEmpty()) continue;
        const TStringList fields = strings_split(lines[i], u';', QChar());
        if (!isDefinitionLine(fields) || fields.count() <= 3) continue;
        definitions[text_upperAZ(fields[1])].append(fields[3]);
    }
    return definitions;
}

// Adds the columns of the layer's table and sets its graphicType from them.
void applyColumns(TLayer& layer, const QStringList& names)
{
    for (const QString& name : names) {
        TColumn column;
        column.name = name;
        layer.aColumns.push_back(column);
    }
    if (hasColumn(layer, u"XRECHTS") && hasColumn(layer, u"YHOCH")) layer.graphicType = gtPoint;
    if (hasColumn(layer, u"KNAM")) layer.graphicType = gtPoint;
    if (hasColumn(layer, u"ANFNAM") && hasColumn(layer, u"ENDNAM")) layer.graphicType = gtLine;
    const QString upperTable = text_upperAZ(layer.tableName);
    if (upperTable == u"KNI" || upperTable == u"HKX") layer.graphicType = gtPoint;
}

// Elements with points: fewer with several points than with one makes the layer a point layer.
void settleGraphicType(TLayer& layer)
{
    int onePoint = 0;
    int several = 0;
    for (int i = 0; i < layer.elementCount && i < int(layer.aElements.size()); ++i) {
        const TElement& e = layer.aElements[size_t(i)];
        if (e.startPointIndex < 0) continue;
        if (e.endPointIndex <= e.startPointIndex)
            ++onePoint;
        else
            ++several;
    }
    if (several < onePoint) layer.graphicType = gtPoint;
}

// A layer per table defined in the lines, in the order of the definitions, as far as the budget
// allows: the layer of each table upper-cased (kNoLayer: left out by the budget).
QHash<QString, int> addTableLayers(TGeoSet& geoSet, const TStringList& lines,
                                   const QHash<QString, QStringList>& definitions, const QString& dataFile,
                                   GeoLayerBudget& budget)
{
    QHash<QString, int> layerOfTable;
    for (int i = 0; i < lines.count(); ++i) {
        if (lines[i].isEmpty()) continue;
        const TStringList fields = strings_split(lines[i], u';', QChar());
        if (!isDefinitionLine(fields)) continue;
        const QString table = text_upperAZ(fields.at(1));
        if (table.isEmpty() || layerOfTable.contains(table)) continue;
        if (!budget.take(table)) {
            layerOfTable.insert(table, kNoLayer);
            continue;
        }
        const int index = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(index)];
        layer.layerName = table;
        layer.tableName = table;
        applyColumns(layer, definitions.value(table));
        layer.dataFilename = dataFile;
        layerOfTable.insert(table, index);
    }
    return layerOfTable;
}

// The existing layer emptied and given its table's columns again: the layer of its table.
QHash<QString, int> reuseLayer(TGeoSet& geoSet, int layerIndex, const QHash<QString, QStringList>& definitions)
{
    QHash<QString, int> layerOfTable;
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    layerOfTable.insert(text_upperAZ(layer.tableName), layerIndex);
    layer.aColumns.clear();
    layer.aElements.clear();
    layer.aPoints.clear();
    layer.elementCount = 0;
    layer.pointCount = 0;
    layer.isInvalidData = false;
    applyColumns(layer, definitions.value(layer.tableName));
    return layerOfTable;
}

// A new element of the layer holding the data line's values, one per column.
int addDataElement(TGeoSet& geoSet, int target, const TStringList& fields)
{
    // Room grows with the layer: as many entries as it holds, at least 1, at most 1000 at a time.
    const int e =
        geoData_addElement(geoSet, target, false, std::clamp(geoSet.aLayers[size_t(target)].elementCount, 1, 1000));
    TLayer& layer = geoSet.aLayers[size_t(target)];
    QString values;
    const int columns = int(layer.aColumns.size());
    for (int c = 0; c < columns && c + 1 < fields.count(); ++c) {
        values += geoData_encodeValue(fields[c + 1]);
        values += u'#';
    }
    // geoData_addElement made the element fresh (not deleted, not selected, without points); its
    // object id is its index, whatever kind of layer it is in.
    TElement& element = layer.aElements[size_t(e)];
    element.objectId = e;
    element.sColumnValues = values;
    return e;
}

// Each data line of a table being read as an element of its layer, placed.
void readDataLines(TGeoSet& geoSet, const TStringList& lines, const QHash<QString, int>& layerOfTable,
                   GeoLayerBudget& budget)
{
    QHash<int, PlaceColumns> placing;  // by layer, made when its first data line comes
    for (int i = 0; i < lines.count(); ++i) {
        if (lines[i].isEmpty()) continue;
        const TStringList fields = strings_split(lines[i], u';', QChar());
        const auto table = layerOfTable.constFind(text_upperAZ(fields.at(0)));
        if (table == layerOfTable.cend() || isDefinitionLine(fields)) continue;
        if (*table == kNoLayer) {
            budget.leaveOut();
            continue;
        }
        const int target = *table;
        const int e = addDataElement(geoSet, target, fields);
        auto place = placing.find(target);
        if (place == placing.end()) place = placing.insert(target, PlaceColumns(geoSet.aLayers[size_t(target)]));
        placeElement(geoSet, target, e, *place, fields);
    }
}

} // namespace

bool datasourceStanet_isStanetFile(const QString& fileName)
{
    return datasourceStanet_isStanetProbe(FileProbe::read(fileName));
}

bool datasourceStanet_isStanetProbe(const FileProbe& probe)
{
    try {
        if (probe.existing.isEmpty()) return false;
        QStringList lines = text_splitLines(text_decodeWithBom(probe.head));
        // The first lines all end within the head when it holds one line more (whole or cut); else
        // they are read from the file.
        if (!probe.whole && lines.size() <= kTestLineLimit) {
            QFile file(probe.existing);
            if (!file.open(QIODevice::ReadOnly)) return false;
            lines = text_splitLines(text_decodeWithBom(file.read(kTestByteLimit)));
        }
        int fel = 0;
        for (int i = 0; i < lines.size() && i < kTestLineLimit; ++i)
            if (text_startsWithFolded(lines[i], u"FEL")) ++fel;
        return fel > kTestFelLines;
    } catch (const std::exception&) {
        return false;
    }
}

void datasourceStanet_freeNodeTables() { tables() = NodeTables(); }

void datasourceStanet_buildNodeTables(const TStringList& lines)
{
    NodeTables& t = tables();
    t.columnIndex.clear();
    t.nodes.clear();
    t.bendPoints.clear();

    // Column index map from the definition lines.
    QString previousTable;
    int counter = 0;
    bool first = true;
    for (int i = 0; i < lines.count() && i < kDefinitionLineLimit; ++i) {
        if (lines[i].isEmpty()) continue;
        const TStringList fields = strings_split(lines[i], u';', QChar());
        if (!isDefinitionLine(fields) || fields.count() <= 3) continue;
        const QString& table = fields[1];
        if (first || table != previousTable) counter = 0;
        first = false;
        previousTable = table;
        const QString column = text_upperAZ(fields[3]);
        static const QStringList kKnown = {QStringLiteral("KNAM"),    QStringLiteral("STANETID"),
                                           QStringLiteral("XRECHTS"), QStringLiteral("YHOCH"),
                                           QStringLiteral("CLIENTID"), QStringLiteral("KNICKNO")};
        if (kKnown.contains(column)) {
            const QString key = text_upperAZ(table) + u'_' + column;
            if (!t.columnIndex.contains(key)) t.columnIndex.insert(key, counter);
        }
        ++counter;
    }

    // Nodes and bend points from the data lines.
    std::map<QString, std::vector<BendPoint>>& bends = t.bendPoints;
    for (int i = 0; i < lines.count(); ++i) {
        if (lines[i].isEmpty()) continue;
        const TStringList fields = strings_split(lines[i], u';', QChar());
        if (isDefinitionLine(fields)) continue;
        const QString& table = fields[0];
        const int knam = columnPosition(table, QStringLiteral("KNAM"));
        const int stanetId = columnPosition(table, QStringLiteral("STANETID"));
        const int xCol = columnPosition(table, QStringLiteral("XRECHTS"));
        const int yCol = columnPosition(table, QStringLiteral("YHOCH"));
        if ((knam < 0 && stanetId < 0) || xCol < 0 || yCol < 0) continue;
        QString name, id, xText, yText;
        if (knam >= 0 && !fieldOf(fields, knam, name)) continue;
        if (stanetId >= 0 && !fieldOf(fields, stanetId, id)) continue;
        if (!fieldOf(fields, xCol, xText) || !fieldOf(fields, yCol, yText)) continue;
        const double x = strings_strToFloatDef(xText, 0);
        const double y = strings_strToFloatDef(yText, 0);
        if (!name.isEmpty()) t.nodes.push_back({name, x, y, i});
        if (!id.isEmpty() && id != name) t.nodes.push_back({id, x, y, i});

        if (table == u"KNI" || table == u"HKX") {
            QString clientId;
            fieldOf(fields, columnPosition(table, QStringLiteral("CLIENTID")), clientId);
            if (!clientId.isEmpty()) {
                const int knickNo = columnPosition(table, QStringLiteral("KNICKNO"));
                int vertIdx = -1;
                if (knickNo >= 0) {
                    QString number;
                    fieldOf(fields, knickNo, number);
                    vertIdx = strings_strToInt(number);
                }
                bends[clientId].push_back({vertIdx, x, y, i});
            }
        }
    }

    std::stable_sort(t.nodes.begin(), t.nodes.end(),
                     [](const StanetNode& a, const StanetNode& b) { return a.name < b.name; });
    for (auto& [clientId, points] : bends)
        std::stable_sort(points.begin(), points.end(),
                         [](const BendPoint& a, const BendPoint& b) { return a.vertIdx < b.vertIdx; });

    for (size_t i = 1; i < t.nodes.size(); ++i)
        if (t.nodes[i - 1].name == t.nodes[i].name)
            debugMessage_write(kModule, 0,
                               Format(u"Warning: Stanet-Node name \"%s\" is not unique (line %d).",
                                      {t.nodes[i - 1].name, t.nodes[i - 1].lineNbr}));
}

bool datasourceStanet_findNode(const QString& name, double& x, double& y)
{
    x = kMissing;
    y = kMissing;
    NodeTables& t = tables();
    if (name.isEmpty() || t.nodes.empty()) return false;
    const auto it = std::lower_bound(t.nodes.begin(), t.nodes.end(), name,
                                     [](const StanetNode& n, const QString& key) { return n.name < key; });
    if (it != t.nodes.end() && it->name == name) {
        x = it->x;
        y = it->y;
        return true;
    }
    ++t.notFoundCount;
    if (t.notFoundCount <= datasourceStanet_maxNotFoundWarnings)
        debugMessage_write(kModule, 0, Format(u"Warning: Stanet-Node name \"%s\" not found.", {name}));
    return false;
}

void datasourceStanet_insertBendPoints(TGeoSet& geoSet, int layerIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || geoData_getColIndex(geoSet, layerIndex, QStringLiteral("stanetid")) < 0) return;
    const auto& bends = tables().bendPoints;
    if (bends.empty()) return;
    const int idColumn = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("stanetid"));
    for (int i = 0; i < layer->elementCount; ++i) {
        const QString id = geoData_getValue(layer->aElements[size_t(i)], idColumn);
        if (id.isEmpty()) continue;
        const auto found = bends.find(id);
        if (found == bends.end()) continue;
        TPntArray pnts = geoData_getElemPoints(geoSet, layerIndex, i);
        if (pnts.size() < 2) continue;
        const TPnt last = pnts.back();
        pnts.pop_back();
        for (const BendPoint& b : found->second) {
            TPnt p = last;
            p.x = b.x;
            p.y = b.y;
            pnts.push_back(p);
        }
        pnts.push_back(last);
        formatPoints_setElementPoints(geoSet, layerIndex, i, pnts);
    }
}

void datasourceStanet_buildColumns(TGeoSet& geoSet, int layerIndex, const TStringList& lines)
{
    if (TLayer* layer = geoData_layer(geoSet, layerIndex)) applyColumns(*layer, definitionsOf(lines).value(layer->tableName));
}

namespace {

// The bend points put in and the layers made ready, each new layer (from firstNew on) or the one read.
void finishLayers(TGeoSet& geoSet, int layerIndex, int firstNew)
{
    if (layerIndex < 0) {
        for (int index = firstNew; index < int(geoSet.aLayers.size()); ++index) {
            datasourceStanet_insertBendPoints(geoSet, index);
            settleGraphicType(geoSet.aLayers[size_t(index)]);
            geoData_processDataAfterLoad(geoSet, index, -1, -1);
        }
    } else {
        datasourceStanet_insertBendPoints(geoSet, layerIndex);
        geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
    }
}

} // namespace

void datasourceStanet_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName, ReaderOpening::Start::silent);
    NodeTables& t = tables();
    t.notFoundCount = 0;
    const int firstNew = int(geoSet.aLayers.size());
    if (!open.hasLayer()) return;
    const QString& dataFile = open.dataFile();
    GeoLayerBudget budget(dataFile);
    try {
        if (!open.found()) return;
        const QString& existing = open.existing();

        const TStringList lines = readLines(existing);
        const PlatformFileStamp stamp = platform_fileStamp(existing);
        if (dataFile != t.fileName || stamp != t.stamp) {
            datasourceStanet_buildNodeTables(lines);
            t.fileName = dataFile;
            t.stamp = stamp;
        }
        if (lines.count() < 2) return;

        // The tables to read (upper-cased) and the layer of each (kNoLayer: left out by the budget).
        const QHash<QString, QStringList> definitions = definitionsOf(lines);
        const QHash<QString, int> layerOfTable = layerIndex < 0
                                                     ? addTableLayers(geoSet, lines, definitions, dataFile, budget)
                                                     : reuseLayer(geoSet, layerIndex, definitions);
        readDataLines(geoSet, lines, layerOfTable, budget);
        finishLayers(geoSet, layerIndex, firstNew);
    } catch (const std::exception& ex) {
        debugMessage_write(kModule, 1,
                           QStringLiteral("Exception in datasourceStanet_loadLayer: %1")
                               .arg(QString::fromLocal8Bit(ex.what())));
    }
    budget.report(kModule);
}
