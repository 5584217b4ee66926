/*
 * Reads a tab-separated network export into layers, one per element type. loadLayer splits the
 * file into lines keyed by their upper-cased first field. On a whole-file load addTypeLayers
 * creates a layer for each type met in the element part, within the limit of the layer budget; a
 * reload uses the given layer for the type named by its table. readElements passes each element
 * line to readElementLine, which writes the 16 column values and puts its points into the next
 * free slots of the layer's point array, tracked per layer in a Target. finish fixes point counts,
 * chooses point or line geometry by majority and reports what the budget left out.
 */
#include "formats/datasourceneplan.h"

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

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(datasourceNeplan_traceModule);

// Element arrays grow by what they hold (at least 1), at most this many entries at a time; point
// arrays likewise by what they hold (at least kPointGrowMin), at most kPointGrowBy slots. A layer
// thus takes room for what the file puts into it, and a big one is not copied for every element.
constexpr int kElementGrowBy = 1000;
constexpr int kPointGrowBy = 5000;
constexpr int kPointGrowMin = 8;
// Index of the "layer" column among the 16.
constexpr int kLayerColumn = 14;

// Types whose layer starts as lines; datasourceNeplan_finishLayer can still switch the layer to
// points. Whole names are compared, so DISCSWITCH here and DISCSWITCH_2 among point types never
// mix.
bool isLineType(const QString& type)
{
    static const QStringList types = {"STATION", "LINE", "NODE", "LOAD", "LOADSWITCH", "SHUNT", "CIRCBREAK_2",
                                      "PAR_RLC", "TR2", "DISCSWITCH", "SM", "ASM", "FEEDER", "G_VENTIL"};
    for (const QString& t : types)
        if (text_sameText(t, type)) return true;
    return false;
}

// Types whose layer starts as points; a type in neither list starts as attributes only.
bool isPointType(const QString& type)
{
    static const QStringList types = {"FUSE", "OVCURREL", "CIRCBREAK", "CURTRANS", "VOLTRANS", "DISCSWITCH_2",
                                      "LOADSWITCH_2", "EARTHSWITCH", "SURGE_ARRESTER", "G_UPUMPE", "G_KPUMPE",
                                      "G_RESERV", "G_SPEZLOAD", "G_FITTING", "G_HEATPLANT", "G_HEATLOAD",
                                      "G_HYDRANT", "G_SLIDER"};
    for (const QString& t : types)
        if (text_sameText(t, type)) return true;
    return false;
}

// One line of the export, split.
struct Line {
    QString key;  // field 0 upper-cased (A-Z)
    TStringList fields;
};

// A comment line is one whose first field starts with '#'.
bool isComment(const Line& l) { return l.key.startsWith(u'#'); }
bool isLayerName(const Line& l) { return l.key == u"NET_LAYER" || l.key == u"GRAPH_LAYER"; }

// Point slot after the last point of the layer's elements (0 for none).
int nextFreePoint(const TLayer& layer)
{
    // Elements ending at slots 4 and 9 give 10; a layer without elements gives -1 + 1 = 0.
    int highest = -1;
    const int n = std::min(layer.elementCount, int(layer.aElements.size()));
    for (int e = 0; e < n; ++e)
        highest = std::max(highest, layer.aElements[size_t(e)].endPointIndex);
    return highest + 1;
}

// Makes sure that slot index exists (free slots are added in steps).
void ensureSlot(TLayer& layer, int index)
{
    // Grows by the current size clamped to 8..5000: an empty array grows to 8, then 16 and 32, and
    // past 5000 by 5000 at a time. New slots carry element index -1, marking them free.
    while (int(layer.aPoints.size()) <= index) {
        const size_t step = std::clamp<size_t>(layer.aPoints.size(), kPointGrowMin, kPointGrowBy);
        layer.aPoints.resize(layer.aPoints.size() + step, TPnt{0, 0, 0, false, -1, 0});
    }
}

// Per layer being filled: its index and its next free point slot.
struct Target {
    // nextFree is the slot the next point of this layer goes into; only the dropping of a
    // duplicate second point moves it back.
    int layerIndex = -1;
    int nextFree = 0;
};

void readElementLine(TGeoSet& geoSet, Target& target, const Line& line, const QString& layerValue)
{
    const int li = target.layerIndex;
    // The last argument is the growth step described at kElementGrowBy: the current element count,
    // at least 1 and at most 1000.
    const int e = geoData_addElement(geoSet, li, false,
                                     std::clamp(geoSet.aLayers[size_t(li)].elementCount, 1, kElementGrowBy));
    if (e < 0) return;
    {
        TLayer& layer = geoSet.aLayers[size_t(li)];
        TElement& el = layer.aElements[size_t(e)];
        // objectId is simply the element's index; the element starts without points.
        el.objectId = e;
        el.isDeleted = false;
        el.isSelected = false;
        el.startPointIndex = -1;
        el.endPointIndex = -1;

        const TStringList& f = line.fields;
        const qsizetype count = f.count();
        QString values;
        // Fields 0-13 fill the first fourteen columns in order. Column 14 gets net and graph layer
        // joined by '/', e.g. "N1/G2", or "/" before any layer line. Column 15 gets the rotation
        // from field 18 when the line has at least 19 fields.
        for (int i = 0; i <= 13; ++i) {
            values += geoData_encodeValue(f.at(i));
            values += u'#';
        }
        values += geoData_encodeValue(layerValue);
        values += u'#';
        values += geoData_encodeValue(count >= 19 ? datasourceNeplan_rotationText(f.at(18)) : QString());
        values += u'#';
        el.sColumnValues = values;
    }

    const TStringList& f = line.fields;
    const qsizetype count = f.count();
    // Lines of 18 to 24 fields carry one point in fields 16 and 17. Longer lines carry triplets
    // from field 23, of which the first two values are read as x and y: with 29 fields, i = 23 and
    // 26 give two points and i = 29 ends the loop.
    if (count >= 18 && count <= 24) {
        datasourceNeplan_addPoint(geoSet, li, e, 16, f, target.nextFree);
    } else if (count >= 25) {
        for (int i = 23; i + 1 < count; i += 3)
            datasourceNeplan_addPoint(geoSet, li, e, i, f, target.nextFree);
    }
    // Lines under 25 fields skip the duplicate and station handling below.
    if (count < 25) return;

    TLayer& layer = geoSet.aLayers[size_t(li)];
    TElement& el = layer.aElements[size_t(e)];
    if (el.startPointIndex < 0) return;
    auto pointCountOf = [&el] { return el.endPointIndex - el.startPointIndex + 1; };
    if (pointCountOf() == 2) {
        const TPnt& a = layer.aPoints[size_t(el.startPointIndex)];
        const TPnt& b = layer.aPoints[size_t(el.endPointIndex)];
        // Two points closer than 0.001 make the element a single point, and nextFree returns to
        // the freed slot.
        if (std::hypot(b.x - a.x, b.y - a.y) < 0.001) {
            // The second point is dropped; its slot is free again.
            layer.aPoints[size_t(el.endPointIndex)].elemIndex = -1;
            el.endPointIndex = el.startPointIndex;
            target.nextFree = el.endPointIndex + 1;
        }
    }
    if (line.key == u"STATION" && pointCountOf() == 2) {
        // Two opposite corners (x0, y0) and (x1, y1) of the station: the closed rectangle (x0, y0),
        // (x1, y0), (x1, y1), (x0, y1), (x0, y0). The added points take the other fields of the first.
        const int s = el.startPointIndex;
        const TPnt first = layer.aPoints[size_t(s)];
        const TPnt second = layer.aPoints[size_t(s + 1)];
        // After this call slots s+1 to s+4 exist. With s = 10 the element ends at slot 14, and
        // nextFree becomes at least 15.
        ensureSlot(layer, s + 4);
        auto corner = [&first](double x, double y) {
            TPnt p = first;
            p.x = x;
            p.y = y;
            return p;
        };
        layer.aPoints[size_t(s + 1)] = corner(second.x, first.y);
        layer.aPoints[size_t(s + 2)] = corner(second.x, second.y);
        layer.aPoints[size_t(s + 3)] = corner(first.x, second.y);
        layer.aPoints[size_t(s + 4)] = first;
        el.endPointIndex = s + 4;
        target.nextFree = std::max(target.nextFree, s + 5);
    }
}

// Control characters are trimmed and empty lines dropped. Fields are split at tabs, and the key is
// field 0 with A-Z upper-cased, so "Node" and "NODE" share a key.
std::vector<Line> splitLines(const QStringList& raw)
{
    std::vector<Line> lines;
    lines.reserve(size_t(raw.size()));
    for (const QString& r : raw) {
        const QStringView t = strings_trimControlView(r);
        if (t.isEmpty()) continue;
        Line l;
        l.fields = strings_split(t, u'\t', QChar());
        l.key = text_upperAZ(l.fields.at(0));
        lines.push_back(std::move(l));
    }
    return lines;
}

// One load of an export: the layers it fills and the element types that go into them.
class NeplanLoad
{
public:
    // m_budget decides through take whether another layer may be added and counts the lines it
    // left out.
    NeplanLoad(TGeoSet& geoSet, const QString& dataFile) : m_geoSet(geoSet), m_dataFile(dataFile), m_budget(dataFile)
    {
    }

    // A layer per element type of the element part, in the order they are met.
    void addTypeLayers(const std::vector<Line>& lines);
    // The existing layer, filled with the elements of its table's type.
    void useLayer(int layerIndex);
    void readElements(const std::vector<Line>& lines);
    void finish();

private:
    void addTypeLayer(const QString& key);

    TGeoSet& m_geoSet;
    // A reference to the caller's string, which must outlive the load.
    const QString& m_dataFile;
    std::vector<Target> m_targets;  // the layers being filled, in the order of their types
    QHash<QString, int> m_types;    // their types upper-cased (A-Z) -> index into targets, -1: no layer
    GeoLayerBudget m_budget;
};

// The element part starts at the first NODE or LINE line, or after ROOT_NET at the first line
// whose key holds neither "_LAYER" nor "_NET". The ROOT_NET line is tested before afterRoot is
// set. From then on each new key other than the two layer-name lines gets a layer, in order of
// first appearance.
void NeplanLoad::addTypeLayers(const std::vector<Line>& lines)
{
    bool afterRoot = false;
    bool inElements = false;
    for (const Line& l : lines) {
        if (isComment(l)) continue;
        if (!inElements) {
            if (l.key == u"NODE" || l.key == u"LINE")
                inElements = true;
            else if (afterRoot && !l.key.contains(u"_LAYER") && !l.key.contains(u"_NET"))
                inElements = true;
            if (l.key == u"ROOT_NET") afterRoot = true;
        }
        if (!inElements || l.key.isEmpty() || isLayerName(l)) continue;
        if (m_types.contains(l.key)) continue;  // keys are upper-cased
        addTypeLayer(l.key);
    }
}

void NeplanLoad::addTypeLayer(const QString& key)
{
    // A type the budget refuses is kept with -1, so readElements counts its lines as left out
    // instead of treating them as unknown.
    if (!m_budget.take(key)) {
        m_types.insert(key, -1);  // its lines are counted as left out
        return;
    }
    const int li = geoData_addLayer(m_geoSet);
    TLayer& layer = m_geoSet.aLayers[size_t(li)];
    layer.layerName = key;
    layer.tableName = key;
    datasourceNeplan_prepareLayer(m_geoSet, li);
    m_geoSet.aLayers[size_t(li)].dataFilename = m_dataFile;
    // The type maps to its index in m_targets, not to the layer index.
    m_types.insert(key, int(m_targets.size()));
    m_targets.push_back({li, 0});
}

void NeplanLoad::useLayer(int layerIndex)
{
    // The layer's columns become the 16 standard ones. Its upper-cased table name maps to target
    // 0, the only one, and new points follow the last slot its elements already use.
    datasourceNeplan_prepareLayer(m_geoSet, layerIndex);
    TLayer& layer = m_geoSet.aLayers[size_t(layerIndex)];
    layer.isInvalidData = false;
    m_types.insert(text_upperAZ(layer.tableName), 0);
    m_targets.push_back({layerIndex, nextFreePoint(layer)});
}

void NeplanLoad::readElements(const std::vector<Line>& lines)
{
    QString netLayer;
    QString graphLayer;
    int done = 0;
    // Progress counts every line, comments and layer-name lines included, and is reported every
    // 1000.
    debugMessage_setProgressMax(int(lines.size()));
    for (const Line& l : lines) {
        ++done;
        if (done % 1000 == 0) debugMessage_setProgressPosition(done);
        // Layer-name lines are checked before comments, and each applies to all following element
        // lines until the next one of its kind.
        if (l.key == u"NET_LAYER") {
            netLayer = l.fields.at(1);
            continue;
        }
        if (l.key == u"GRAPH_LAYER") {
            graphLayer = l.fields.at(1);
            continue;
        }
        if (isComment(l)) continue;
        const auto t = m_types.constFind(l.key);
        // Keys without an entry are skipped, such as lines before the element part, or other types
        // on a reload.
        if (t == m_types.cend()) continue;
        if (*t < 0) {
            m_budget.leaveOut();
            continue;
        }
        readElementLine(m_geoSet, m_targets[size_t(*t)], l, netLayer + u'/' + graphLayer);
    }
}

void NeplanLoad::finish()
{
    // Each target's pointCount is raised to its nextFree, so every slot this load filled counts as
    // a point. The layer then gets its final geometry type and post-processing, and the budget
    // report comes last.
    for (const Target& t : m_targets) {
        TLayer* layer = geoData_layer(m_geoSet, t.layerIndex);
        if (!layer) continue;
        layer->pointCount = std::max(layer->pointCount, t.nextFree);
        datasourceNeplan_finishLayer(m_geoSet, t.layerIndex);
        geoData_processDataAfterLoad(m_geoSet, t.layerIndex, -1, -1);
        debugMessage_setProgressText(language_fmtLoadStr(608, {layer->layerName, layer->elementCount},
                                                         QStringLiteral("Ebene %s: %d Objekte")));
    }
    m_budget.report(kModule);
}

} // namespace

const QStringList& datasourceNeplan_columnNames()
{
    static const QStringList names = {"element", "name",   "descr",  "volt",   "node1", "state1", "node2", "state2",
                                      "node3",   "state3", "node4",  "state4", "type",  "value",  "layer", "rotation"};
    return names;
}

QString datasourceNeplan_rotationText(const QString& field)
{
    // 270 minus the field, brought into range by one correction step: 30 gives 240; 300 gives -30,
    // then 330; -100 gives 370, then 10. An empty or unreadable field counts as 0 and gives 270.
    double r = 270.0 - strings_strToFloatDef(field, 0);
    if (r > 360) r -= 360;
    if (r < 0) r += 360;
    return floatToStr(r);
}

// The starting graphic type comes from the table name. The columns are replaced by the 16 names,
// and the layer column for drawing is index 14, "layer".
void datasourceNeplan_prepareLayer(TGeoSet& geoSet, int layerIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    layer->isReadOnlyUserSet = true;
    layer->isReadOnlyData = true;
    if (isLineType(layer->tableName))
        layer->graphicType = gtLine;
    else if (isPointType(layer->tableName))
        layer->graphicType = gtPoint;
    else
        layer->graphicType = gtAttr;
    layer->aColumns.clear();
    for (const QString& name : datasourceNeplan_columnNames()) {
        TColumn column;
        column.name = name;
        layer->aColumns.push_back(column);
    }
    layer->cadLayerColIdx = kLayerColumn;
}

void datasourceNeplan_addPoint(TGeoSet& geoSet, int layerIndex, int elemIndex, int fieldIndex,
                               const TStringList& fields, int& nextFree)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    TElement* el = geoData_element(geoSet, layerIndex, elemIndex);
    // A missing layer or element, or a negative nextFree, adds nothing. An empty x or y field
    // skips the point, while other unreadable text becomes 0. The first point sets startPointIndex
    // and every point moves endPointIndex, so an element's points occupy consecutive slots.
    if (!layer || !el || nextFree < 0) return;
    const QString xs = fields.at(fieldIndex);
    const QString ys = fields.at(fieldIndex + 1);
    if (xs.isEmpty() || ys.isEmpty()) return;
    ensureSlot(*layer, nextFree);
    layer->aPoints[size_t(nextFree)] =
        TPnt{strings_strToFloatDef(xs, 0), strings_strToFloatDef(ys, 0), 0, false, elemIndex, 0};
    if (el->startPointIndex < 0) el->startPointIndex = nextFree;
    el->endPointIndex = nextFree;
    ++nextFree;
}

void datasourceNeplan_finishLayer(TGeoSet& geoSet, int layerIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    int single = 0;
    int several = 0;
    const int n = std::min(layer->elementCount, int(layer->aElements.size()));
    for (int e = 0; e < n; ++e) {
        const TElement& el = layer->aElements[size_t(e)];
        // Elements without points count toward neither side; a tie such as 3 to 3 keeps the type
        // prepareLayer chose.
        if (el.startPointIndex < 0) continue;
        if (el.startPointIndex == el.endPointIndex)
            ++single;
        else
            ++several;
    }
    if (single > several)
        layer->graphicType = gtPoint;
    else if (several > single)
        layer->graphicType = gtLine;
    // The "layer" column is looked up by name.
    const int col = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("layer"));
    if (col >= 0) layer->cadLayerColIdx = col;
}

void datasourceNeplan_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    if (!open.hasLayer()) return;
    const QString& dataFile = open.dataFile();

    NeplanLoad load(geoSet, dataFile);
    try {
        const QString& existing = open.existing();
        // A missing file, or one with fewer than two lines, returns before finish. Once reading
        // has started, an exception is logged and finish still runs on what was filled.
        if (existing.isEmpty() || !QFileInfo(existing).isFile()) return;
        const QStringList raw = text_splitLines(text_readFileWithBom(fileCacheLocal_getCachedFile(existing)));
        if (raw.size() < 2) return;
        open.showFileText();

        const std::vector<Line> lines = splitLines(raw);
        if (layerIndex < 0)
            load.addTypeLayers(lines);
        else
            load.useLayer(layerIndex);
        load.readElements(lines);
    } catch (const std::exception& ex) {
        debugMessage_write(kModule, 0,
                           QStringLiteral("except: %1 (%2)").arg(QString::fromLocal8Bit(ex.what()), dataFile));
    } catch (...) {
        debugMessage_write(kModule, 0, QStringLiteral("except (%1)").arg(dataFile));
    }
    load.finish();
}
