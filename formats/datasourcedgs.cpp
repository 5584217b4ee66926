/*
 * Turns a DGS export into a VXM file of the same name and loads the layers from that file. In the
 * export, a "$$" header line per table names its columns, semicolon-separated data lines follow,
 * and "*" lines are ignored. The VXM file is rebuilt only when it is missing or older than the
 * export: the whole export goes through datasourceDgs_firstPass into a temporary VXM text, is
 * loaded into a working set, gets its geometry and links from SecondPass, and is written back with
 * a marker property naming the export. A VXM file without that marker is neither overwritten nor
 * loaded. Loaded layers keep the export as their dataFilename.
 */
#include "formats/datasourcedgs.h"

#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/formatpoints.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/frmlog.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "geodata/geodatasort.h"
#include "geodata/geommultipart.h"
#include "geodata/geotopolinenet.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"
#include "platform/wholefile.h"

#include <QFile>
#include <QHash>
#include <QPair>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(datasourceDgs_traceModule);
const QString kMarker = QString::fromLatin1(datasourceDgs_markerProperty);

// Stands for a value that is missing or not a number; it is tested with std::isnan, because NaN
// compares unequal even to itself.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// An object placed by its GPS coordinates.
struct NodePF {
    QString table;
    QString id;
    // x holds the longitude (gpslon) and y the latitude (gpslat).
    double x = 0;
    double y = 0;
};

// Takes a lower-cased column name. Such columns get no VXM column; datasourceDgs_firstPass turns
// their values into points.
bool isCoordinateColumn(const QString& lowerName) { return lowerName.contains(u"gpscoords:"); }

// A name as a VXM item: in double quotes (inner quotes doubled) when it holds what the line syntax
// would split or strip.
QString nameItem(const QString& text)
{
    // Example: a;b becomes "a;b" and x"y becomes "x""y". A name without those characters and with
    // no space at either end stays as it is.
    bool needsQuotes = text.startsWith(u' ') || text.endsWith(u' ') || text.startsWith(u'=');
    for (QChar c : text)
        needsQuotes = needsQuotes || c == u',' || c == u';' || c == u'"' || c == u'\t';
    if (!needsQuotes) return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

double numberOrMissing(const QString& text)
{
    double v = 0;
    return strings_tryStrToFloat(text, v) ? v : kMissing;
}

TPntArray onePoint(double x, double y)
{
    TPntArray pnts;
    geom_appendPoint(pnts, false, x, y);
    return pnts;
}

// The working set of the second pass and the lists built over it.
class SecondPass {
public:
    explicit SecondPass(TGeoSet& ws) : m_ws(ws) {}

    // The order matters. Ids are renamed before any column is cached, and the node lists exist
    // before cubicles are connected. Graphic positions are set before line ends go into the
    // topology, and the obj_id_<table> columns and the topology both exist before drawCubicleLines
    // reads them.
    void run()
    {
        renameIdColumns();
        collectLists();
        // Filled from the last node to the first, so for a duplicate identifier the first node is
        // inserted last and wins.
        for (int i = int(m_nodes.size()) - 1; i >= 0; --i)
            m_firstNodeOf.insert(m_nodes[size_t(i)].id, i);
        reportIdentifiers();
        reportRelations();
        placeGraphicObjects();
        placeConnectionLines();
        connectCubicles();
        addReferenceColumns();
        positionsFromGraphic();
        buildTopology();
        addNodeColumns();
        drawCubicleLines();
    }

private:
    TGeoSet& m_ws;
    // identifier -> layer index, in element order (several entries for a duplicate identifier)
    std::vector<std::pair<QString, int>> m_identifiers;
    QHash<QString, int> m_identifierLayer;  // A-Z folded identifier -> layer of its first object
    // Every non-empty fold_id, obj_id and typ_id value, duplicates kept, for the report of unknown
    // references.
    std::vector<QString> m_references;
    // Each reference value with the layer it came from, one list per reference column.
    std::vector<std::pair<QString, int>> m_folders, m_objects, m_types;
    // The elements placed by GPS, in layer and element order.
    std::vector<NodePF> m_nodes;
    QHash<QString, int> m_firstNodeOf;  // identifier -> its first node in m_nodes
    // Column indexes by upper-cased (A-Z) name per layer, each looked up once (-1: none).
    mutable std::vector<QHash<QString, int>> m_columns;
    // Per layer and "id" or "fid" column: a value -> the first element not deleted that holds it.
    QHash<QPair<int, QString>, QHash<QString, int>> m_elementOfValue;
    // The nodes of the drawing: the ends of elmlne lines and the objects of point layers, named by
    // fid.
    TTopoLineSet m_topo;

    int layerCount() const { return int(m_ws.aLayers.size()); }
    const QString& tableOf(int layer) const { return m_ws.aLayers[size_t(layer)].tableName; }
    // Looks up through a per-layer cache keyed by the A-Z upper-cased name, so "fid" and "FID"
    // share an entry; a missing column is cached as -1 as well. The cache grows to the layer count
    // on first use; renameIdColumns clears it, and setValue records the columns it adds.
    int col(int layer, const QString& name) const
    {
        if (m_columns.size() != m_ws.aLayers.size()) m_columns.resize(m_ws.aLayers.size());
        QHash<QString, int>& cache = m_columns[size_t(layer)];
        const QString key = text_upperAZ(name);
        const auto it = cache.constFind(key);
        if (it != cache.cend()) return *it;
        const int c = geoData_getColIndex(m_ws, layer, name);
        cache.insert(key, c);
        return c;
    }
    int col(int layer, const char16_t* name) const { return col(layer, QString::fromUtf16(name)); }
    bool hasCol(int layer, const char16_t* name) const { return col(layer, name) >= 0; }
    QString value(int layer, int elem, const QString& name) const
    {
        const int c = col(layer, name);
        const TElement* e = geoData_element(m_ws, layer, elem);
        return c >= 0 && e ? geoData_getValue(*e, c) : QString();
    }
    QString value(int layer, int elem, const char16_t* name) const { return value(layer, elem, QString::fromUtf16(name)); }
    void setValue(int layer, int elem, const QString& name, const QString& v)
    {
        // A missing column is appended with an empty type, and its index, the last one, is
        // recorded in the cache that col has just sized.
        int c = col(layer, name);
        if (c < 0) {
            geoData_addColumn(m_ws.aLayers[size_t(layer)], name, QString());
            c = int(m_ws.aLayers[size_t(layer)].aColumns.size()) - 1;
            m_columns[size_t(layer)].insert(text_upperAZ(name), c);
        }
        if (TElement* e = geoData_element(m_ws, layer, elem)) geoData_setValue(*e, c, v);
    }
    // The first element not deleted whose value in the column is exactly v; -1 for none.
    int elementOfValue(int layer, const char16_t* column, const QString& v)
    {
        // Each (layer, column) index is built once on first use and is not refreshed, so later
        // changes to values or to element order are not seen.
        const int c = col(layer, column);
        if (c < 0) return -1;
        const QPair<int, QString> key(layer, QString::fromUtf16(column));
        auto it = m_elementOfValue.find(key);
        if (it == m_elementOfValue.end()) {
            QHash<QString, int> index;
            const TLayer& l = m_ws.aLayers[size_t(layer)];
            // From the last element to the first, so that the first of equal values is the one kept.
            for (int e = std::min(l.elementCount, int(l.aElements.size())) - 1; e >= 0; --e)
                if (!l.aElements[size_t(e)].isDeleted) index.insert(geoData_getValue(l.aElements[size_t(e)], c), e);
            it = m_elementOfValue.insert(key, std::move(index));
        }
        // An exact, case-sensitive match.
        return it->value(v, -1);
    }
    QString identifier(int layer, int elem) const
    {
        // The "id" value, or the "fid" value when id is empty or missing.
        const QString id = value(layer, elem, u"id");
        return id.isEmpty() ? value(layer, elem, u"fid") : id;
    }
    bool isDeleted(int layer, int elem) const { return m_ws.aLayers[size_t(layer)].aElements[size_t(elem)].isDeleted; }
    int pointCount(int layer, int elem) const
    {
        const TElement& e = m_ws.aLayers[size_t(layer)].aElements[size_t(elem)];
        // A negative start index means no points; otherwise both ends count, so start 10 and end
        // 14 give 5.
        return e.startPointIndex < 0 ? 0 : e.endPointIndex - e.startPointIndex + 1;
    }
    // Case-insensitive over A-Z; gives the layer of the first object with that identifier, or -1
    // for none.
    int layerOfIdentifier(const QString& id) const { return m_identifierLayer.value(text_upperAZ(id), -1); }
    int tableLayer(const char16_t* name) const { return geoData_getLayerIndex(m_ws, QString::fromUtf16(name), true); }

    static void log(const QString& line) { frmLog_showLine(line); }

    // A layer with an "id" column but no "fid" column gets its id column renamed to "FID", so the
    // later steps find identifiers under fid; a layer with both keeps both. The cache is cleared
    // because its entries for these names are stale.
    void renameIdColumns()
    {
        for (int l = 0; l < layerCount(); ++l) {
            if (hasCol(l, u"fid")) continue;
            const int c = geoData_getColIndex(m_ws, l, QStringLiteral("id"));
            if (c >= 0) m_ws.aLayers[size_t(l)].aColumns[size_t(c)].name = QStringLiteral("FID");
        }
        m_columns.clear();
    }

    void collectLists()
    {
        for (int l = 0; l < layerCount(); ++l) {
            TLayer& layer = m_ws.aLayers[size_t(l)];
            // A layer with gpslon and gpslat columns becomes a point layer even when none of its
            // rows has a position.
            const bool gps = hasCol(l, u"gpslon") && hasCol(l, u"gpslat");
            const bool hasFold = hasCol(l, u"fold_id");
            const bool hasObj = hasCol(l, u"obj_id");
            const bool hasTyp = hasCol(l, u"typ_id");
            if (gps) layer.graphicType = gtPoint;
            // Runs over all elementCount elements, deleted ones included.
            for (int e = 0; e < layer.elementCount; ++e) {
                const QString id = identifier(l, e);
                if (id.isEmpty()) {
                    log(QStringLiteral("Tabelle \"%1\": keine gültige Fid.").arg(layer.tableName));
                } else {
                    m_identifiers.emplace_back(id, l);
                    // Keeps the layer of the first object for each folded identifier; every
                    // occurrence still goes into m_identifiers for the duplicate check.
                    if (!m_identifierLayer.contains(text_upperAZ(id))) m_identifierLayer.insert(text_upperAZ(id), l);
                }
                if (hasFold) {
                    const QString v = value(l, e, u"fold_id");
                    if (v.isEmpty()) {
                        log(QStringLiteral("Tabelle \"%1\", Fid \"%2\": keine gültige Fold_Id.").arg(layer.tableName, id));
                    } else {
                        m_references.push_back(v);
                        m_folders.emplace_back(v, l);
                    }
                }
                // An empty obj_id is not reported, unlike an empty fold_id or typ_id.
                if (hasObj) {
                    const QString v = value(l, e, u"obj_id");
                    if (!v.isEmpty()) {
                        m_references.push_back(v);
                        m_objects.emplace_back(v, l);
                    }
                }
                if (hasTyp) {
                    const QString v = value(l, e, u"typ_id");
                    if (v.isEmpty()) {
                        log(QStringLiteral("Tabelle \"%1\", Fid \"%2\": keine gültige Typ_Id.").arg(layer.tableName, id));
                    } else {
                        m_references.push_back(v);
                        m_types.emplace_back(v, l);
                    }
                }
                if (gps) {
                    const QString lonText = value(l, e, u"gpslon");
                    const QString latText = value(l, e, u"gpslat");
                    if (lonText.isEmpty() || latText.isEmpty()) continue;
                    // Unreadable coordinates read as 0.
                    const double lon = strings_strToFloatDef(lonText, 0);
                    const double lat = strings_strToFloatDef(latText, 0);
                    // A longitude within 0.001 of zero, an unreadable one included, counts as no
                    // position: "0.0004" leaves the element without a point and without a node.
                    if (std::fabs(lon) <= 0.001) continue;
                    formatPoints_setElementPoints(m_ws, l, e, onePoint(lon, lat));
                    m_nodes.push_back({layer.tableName, id, lon, lat});
                }
            }
        }
    }

    // Sorted without regard to case; exactly equal texts stand together.
    static bool foldedLess(const QString& a, const QString& b)
    {
        const int c = text_compareText(a, b);
        // Texts equal without regard to case are ordered by their exact UTF-16 code units, so
        // exact duplicates stand next to each other: "b", "a", "A" sort as "A", "a", "b".
        return c != 0 ? c < 0 : a < b;
    }

    void reportIdentifiers()
    {
        std::vector<QString> ids;
        ids.reserve(m_identifiers.size());
        for (const auto& [id, layer] : m_identifiers)
            ids.push_back(id);
        std::stable_sort(ids.begin(), ids.end(), foldedLess);
        // Each adjacent exact pair gives one line, so an identifier present three times is logged
        // twice; ids that differ only in case are not reported.
        for (size_t i = 1; i < ids.size(); ++i)
            if (ids[i - 1] == ids[i]) log(QStringLiteral("Fid \"%1\" nicht eindeutig.").arg(ids[i]));

        std::vector<QString> refs = m_references;
        std::stable_sort(refs.begin(), refs.end(), foldedLess);
        for (size_t i = 0; i < refs.size(); ++i) {
            if (i > 0 && refs[i] == refs[i - 1]) continue;  // one line per distinct value
            // A reference is found when some layer has that identifier, compared without regard to
            // case.
            if (layerOfIdentifier(refs[i]) < 0) log(QStringLiteral("Fid \"%1\" nicht gefunden.").arg(refs[i]));
        }
    }

    // Logs each distinct link between tables once, such as "stacubic.obj_id>elmlne.fid": fold_id
    // links first, then obj_id, then typ_id. Duplicates are detected without regard to A-Z case,
    // and the first spelling is kept.
    void reportRelations()
    {
        QStringList collected;
        QSet<QString> known;  // the collected texts upper-cased (A-Z)
        auto collect = [&](const std::vector<std::pair<QString, int>>& list, const QString& link) {
            for (const auto& [ref, layer] : list) {
                const int target = layerOfIdentifier(ref);
                if (target < 0) continue;
                const QString text = tableOf(layer) + link + tableOf(target) + QStringLiteral(".fid");
                const QString key = text_upperAZ(text);
                if (known.contains(key)) continue;
                known.insert(key);
                collected.append(text);
            }
        };
        collect(m_folders, QStringLiteral(".fold_id>"));
        collect(m_objects, QStringLiteral(".obj_id>"));
        collect(m_types, QStringLiteral(".typ_id>"));
        for (const QString& line : collected)
            log(line);
    }

    // Graphic objects in intgrf get a point from rcenterx and rcentery; an element with either
    // value unreadable keeps its geometry. The layer becomes a point layer in any case.
    void placeGraphicObjects()
    {
        const int g = tableLayer(u"intgrf");
        if (g < 0) return;
        m_ws.aLayers[size_t(g)].graphicType = gtPoint;
        for (int e = 0; e < m_ws.aLayers[size_t(g)].elementCount; ++e) {
            const double x = numberOrMissing(value(g, e, u"rcenterx"));
            const double y = numberOrMissing(value(g, e, u"rcentery"));
            if (!std::isnan(x) && !std::isnan(y)) formatPoints_setElementPoints(m_ws, g, e, onePoint(x, y));
        }
    }

    // Each intgrfcon element gets a line from the column pairs rx:0/ry:0, rx:1/ry:1 and so on. It
    // stops at the first pair that is missing as a column or holds a value that is not a number.
    // Example: rx:0 to rx:3 with rx:2 empty give a two-point line.
    void placeConnectionLines()
    {
        const int c = tableLayer(u"intgrfcon");
        if (c < 0) return;
        m_ws.aLayers[size_t(c)].graphicType = gtLine;
        for (int e = 0; e < m_ws.aLayers[size_t(c)].elementCount; ++e) {
            TPntArray pnts;
            for (int i = 0;; ++i) {
                const QString n = QString::number(i);
                if (col(c, QStringLiteral("rx:") + n) < 0 || col(c, QStringLiteral("ry:") + n) < 0) break;
                const double x = numberOrMissing(value(c, e, QStringLiteral("rx:") + n));
                const double y = numberOrMissing(value(c, e, QStringLiteral("ry:") + n));
                if (std::isnan(x) || std::isnan(y)) break;
                geom_appendPoint(pnts, false, x, y);
            }
            if (!pnts.empty()) formatPoints_setElementPoints(m_ws, c, e, pnts);
        }
    }

    static double distance(double x1, double y1, double x2, double y2) { return std::hypot(x2 - x1, y2 - y1); }

    // For each stacubic record, the object named by obj_id is extended by the GPS position of the
    // first node whose identifier equals fold_id exactly, at the end nearer to that node.
    void connectCubicles()
    {
        const int s = tableLayer(u"stacubic");
        if (s < 0) return;
        for (int e = 0; e < m_ws.aLayers[size_t(s)].elementCount; ++e) {
            const QString obj = value(s, e, u"obj_id");
            const int objLayer = layerOfIdentifier(obj);
            // The object's layer is found without regard to case, but its element must then hold
            // obj_id exactly, under id or else fid.
            if (obj.isEmpty() || objLayer < 0) continue;
            int objElem = elementOfValue(objLayer, u"id", obj);
            if (objElem < 0) objElem = elementOfValue(objLayer, u"fid", obj);
            if (objElem < 0) continue;
            const auto found = m_firstNodeOf.constFind(value(s, e, u"fold_id"));
            if (found == m_firstNodeOf.cend()) continue;
            const NodePF* node = &m_nodes[size_t(*found)];
            TPntArray pnts = geoData_getElemPoints(m_ws, objLayer, objElem);
            bool append = true;
            if (!pnts.empty()) {
                const double d1 = distance(node->x, node->y, pnts.front().x, pnts.front().y);
                const double d2 = distance(node->x, node->y, pnts.back().x, pnts.back().y);
                // The node is appended when it lies at least as close to the last point as to the
                // first. Example: points (0,0) and (10,0) with the node at (12,0) give d1 = 12 and
                // d2 = 2, so the node is appended. An object without points gets the node as its
                // only point.
                append = d1 >= d2;
            }
            if (append)
                geom_appendPoint(pnts, false, node->x, node->y);
            else
                geom_insertPoint(pnts, 0, node->x, node->y);
            formatPoints_setElementPoints(m_ws, objLayer, objElem, pnts);
            TLayer& layer = m_ws.aLayers[size_t(objLayer)];
            // An attribute layer that gains points becomes a point layer, and a layer ranked below
            // gtLine becomes a line layer once an element has two or more points.
            if (layer.graphicType == gtAttr && !pnts.empty()) layer.graphicType = gtPoint;
            if (layer.graphicType < gtLine && pnts.size() > 1) layer.graphicType = gtLine;
        }
    }

    // Copies each fold_id and obj_id value that names a known identifier into a column
    // "<column>_<target table>", created when missing. Example: obj_id "K1" found in table elmlne
    // goes into "obj_id_elmlne", which drawCubicleLines uses to tell line objects apart.
    void addReferenceColumns()
    {
        for (int l = 0; l < layerCount(); ++l) {
            for (int e = 0; e < m_ws.aLayers[size_t(l)].elementCount; ++e) {
                for (const char16_t* col : {u"fold_id", u"obj_id"}) {
                    const QString v = value(l, e, col);
                    const int target = v.isEmpty() ? -1 : layerOfIdentifier(v);
                    if (target < 0) continue;
                    setValue(l, e, QString::fromUtf16(col) + u'_' + tableOf(target), v);
                }
            }
        }
    }

    void positionsFromGraphic()
    {
        const int g = tableLayer(u"intgrf");
        if (g < 0) return;
        // Sorts intgrf by pdataobj and intgrfcon by fold_id, the columns that the
        // geoDataSort_findElement lookups below search.
        geoDataSort_sortElements(m_ws, g, QStringLiteral("pdataobj"), QString(), QString(), false, false);
        const int c = tableLayer(u"intgrfcon");
        if (c >= 0) geoDataSort_sortElements(m_ws, c, QStringLiteral("fold_id"), QString(), QString(), false, false);
        for (int l = 0; l < layerCount(); ++l) {
            TLayer& layer = m_ws.aLayers[size_t(l)];
            // Tables whose lower-cased name contains "elmlne" take lines; all others take points.
            const bool isLine = text_lowerAZ(layer.tableName).contains(u"elmlne");
            for (int e = 0; e < layer.elementCount; ++e) {
                // Only elements that are not deleted and still have no points are placed.
                if (isDeleted(l, e) || pointCount(l, e) > 0) continue;
                // Here fid is tried before id, the reverse of identifier().
                QString key = value(l, e, u"fid");
                if (key.isEmpty()) key = value(l, e, u"id");
                if (key.isEmpty()) continue;
                const int ge = geoDataSort_findElement(m_ws, g, QStringLiteral("pdataobj"), key, true);
                if (ge < 0) continue;
                if (isLine) {
                    if (c < 0) continue;
                    QString gid = value(g, ge, u"fid");
                    if (gid.isEmpty()) gid = value(g, ge, u"id");
                    TPntArray pnts;
                    int ce = gid.isEmpty() ? -1 : geoDataSort_findElement(m_ws, c, QStringLiteral("fold_id"), gid, true);
                    // Collects, from the found record onward, every intgrfcon record whose fold_id
                    // equals the graphic object's fid (or id) exactly, each record as one part;
                    // the sort puts equal values next to each other.
                    while (ce >= 0 && ce < m_ws.aLayers[size_t(c)].elementCount && value(c, ce, u"fold_id") == gid) {
                        const TPntArray part = geoData_getElemPoints(m_ws, c, ce);
                        if (!part.empty()) geom_addPart(pnts, part);
                        ++ce;
                    }
                    // An element with no connection points stays without geometry.
                    if (pnts.empty()) continue;
                    geom_cleanGeometry(pnts, false, true, 0.001, 0.001);
                    formatPoints_setElementPoints(m_ws, l, e, pnts);
                    if (m_ws.aLayers[size_t(l)].graphicType == gtAttr) m_ws.aLayers[size_t(l)].graphicType = gtLine;
                } else {
                    const TPntArray pnts = geoData_getElemPoints(m_ws, g, ge);
                    if (pnts.empty()) continue;
                    formatPoints_setElementPoints(m_ws, l, e, pnts);
                    if (m_ws.aLayers[size_t(l)].graphicType == gtAttr) m_ws.aLayers[size_t(l)].graphicType = gtPoint;
                }
            }
        }
    }

    // Rebuilds the net, leaving out stacubic, intgrf and intgrfcon. Each elmlne element with two
    // or more points gives the nodes "<fid>-<start>" and "<fid>-<end>" at its first and last
    // point, and every other layer is added as a point layer named by its fid column.
    void buildTopology()
    {
        topoLineNet_clear(m_topo);
        for (int l = 0; l < layerCount(); ++l) {
            const QString table = text_lowerAZ(tableOf(l));
            if (table == u"stacubic" || table == u"intgrf" || table == u"intgrfcon") continue;
            if (table == u"elmlne") {
                for (int e = 0; e < m_ws.aLayers[size_t(l)].elementCount; ++e) {
                    if (isDeleted(l, e) || pointCount(l, e) < 2) continue;
                    const QString fid = value(l, e, u"fid");
                    const TPntArray pnts = geoData_getElemPoints(m_ws, l, e);
                    topoLineNet_addNode(m_topo, fid + QStringLiteral("-<start>"), pnts.front().x, pnts.front().y);
                    topoLineNet_addNode(m_topo, fid + QStringLiteral("-<end>"), pnts.back().x, pnts.back().y);
                }
            } else {
                TTopoPointLayerOptions options;
                options.nameColName = QStringLiteral("fid");
                topoLineNet_addPointLayer(m_topo, m_ws, l, options);
            }
        }
    }

    // Writes the terminals of each object into the columns node1, node2 and so on. From the
    // stacubic obj_id=fold_id pairs, each non-empty fold_id goes into the first empty nodeK of
    // every element whose fid equals the obj_id exactly.
    void addNodeColumns()
    {
        const int s = tableLayer(u"stacubic");
        if (s < 0) return;
        // object id -> the terminals of its cubicles, in sorted order
        std::vector<std::pair<QString, QString>> entries;
        const TStringList list =
            geoDataSort_getValueList(m_ws, s, QStringLiteral("obj_id"), QStringLiteral("fold_id"), QString(),
                                     QStringLiteral("="), true, false);
        for (const QString& entry : list) {
            QString name, val;
            strings_splitNameValue(entry, name, val);
            entries.emplace_back(name, val);
        }
        // Sorted stably by obj_id without regard to case; the multimap keeps the pairs of one
        // exact obj_id in that order. Example: records K1=F1 and K1=F2 give node1 = F1 and node2 =
        // F2 on an element whose node columns are empty.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return text_compareText(a.first, b.first) < 0; });
        std::multimap<QString, QString> byObject;
        for (const auto& [name, val] : entries)
            byObject.emplace(name, val);
        for (int l = 0; l < layerCount(); ++l) {
            for (int e = 0; e < m_ws.aLayers[size_t(l)].elementCount; ++e) {
                const QString fid = value(l, e, u"fid");
                if (fid.isEmpty()) continue;
                const auto [first, last] = byObject.equal_range(fid);
                for (auto it = first; it != last; ++it) {
                    if (it->second.isEmpty()) continue;
                    for (int k = 1;; ++k) {
                        const QString column = QStringLiteral("node%1").arg(k);
                        // A filled nodeK is skipped; a column not there yet reads as empty and is
                        // created by setValue.
                        if (!value(l, e, column).isEmpty()) continue;
                        setValue(l, e, column, it->second);
                        break;
                    }
                }
            }
        }
    }

    bool nodeAt(const QString& name, double& x, double& y)
    {
        // Finds the node by name in the topology; when it returns false, x and y are left
        // untouched.
        const int i = topoLineNet_findNodeByName(m_topo, name);
        if (i < 0) return false;
        x = m_topo.aNodes[size_t(i)].x;
        y = m_topo.aNodes[size_t(i)].y;
        return true;
    }

    // Draws each stacubic record as a line from its terminal, the node named by fold_id, to its
    // object. An object listed in obj_id_elmlne is reached at the nearer of its line's start and
    // end nodes, and any other object at its own node. When the terminal or the object node is
    // missing, the record is left as it is.
    void drawCubicleLines()
    {
        const int s = tableLayer(u"stacubic");
        if (s < 0) return;
        for (int e = 0; e < m_ws.aLayers[size_t(s)].elementCount; ++e) {
            if (isDeleted(s, e)) continue;
            const QString fold = value(s, e, u"fold_id");
            const QString obj = value(s, e, u"obj_id");
            const QString line = value(s, e, u"obj_id_elmlne");
            if (fold.isEmpty() || obj.isEmpty()) continue;
            double tx = 0, ty = 0, ox = 0, oy = 0, ex = 0, ey = 0;
            const bool hasT = nodeAt(fold, tx, ty);
            bool hasO = false;
            bool hasE = false;
            if (!line.isEmpty()) {
                hasO = nodeAt(obj + QStringLiteral("-<start>"), ox, oy);
                hasE = nodeAt(obj + QStringLiteral("-<end>"), ex, ey);
            } else {
                hasO = nodeAt(obj, ox, oy);
            }
            if (!hasT || !hasO) continue;
            const double j = distance(tx, ty, ox, oy);
            TPntArray pnts;
            // With an end node the line always gets two points. Without one, the line goes to the
            // object's node, and only when the two points are more than 0.001 apart.
            if (hasE) {
                geom_appendPoint(pnts, false, tx, ty);
                // The end is taken when it is at least as close as the start. Example: terminal
                // (0,0), start (5,0) and end (3,0) give j = 5 >= 3, so the line goes to (3,0).
                if (j >= distance(tx, ty, ex, ey))
                    geom_appendPoint(pnts, false, ex, ey);
                else
                    geom_appendPoint(pnts, false, ox, oy);
            } else if (j > 0.001) {
                geom_appendPoint(pnts, false, tx, ty);
                geom_appendPoint(pnts, false, ox, oy);
            }
            if (pnts.empty()) continue;
            formatPoints_setElementPoints(m_ws, s, e, pnts);
            // Any layer ranked below gtLine becomes a line layer once a record is drawn.
            if (m_ws.aLayers[size_t(s)].graphicType < gtLine) m_ws.aLayers[size_t(s)].graphicType = gtLine;
        }
    }
};

// True when the VXM file carries the conversion marker: a table property of that name in the header
// of its first table (the lines before the first DATA line). A header that cannot be read carries
// none; readError then says why.
bool hasConversionMarker(const QString& vxmFileName, QString& readError)
{
    PlatformFileStream file(vxmFileName);
    if (!file.open()) return false;
    // Reads at most 10000 lines of up to 64 KiB each and stops at the first DATA line.
    for (int n = 0; n < 10000 && !file.atEnd(); ++n) {
        const QByteArray bytes = file.readLine(64 * 1024);
        if (file.failed()) {
            readError = file.failureText();
            return false;
        }
        const QString t = ansi_decode(bytes).trimmed();
        // DATA and TABPROPERTY are matched as folded prefixes of the trimmed line.
        if (text_startsWithFolded(t, u"DATA")) break;
        if (!text_startsWithFolded(t, u"TABPROPERTY")) continue;
        TStringList params;
        QString keyword;
        strings_parseKeywordLine(t, keyword, params);
        // The first parameter of a TABPROPERTY line is the property name, compared with the marker
        // without regard to case.
        if (params.count() >= 1 && text_sameText(params[0], kMarker)) return true;
    }
    return false;
}

// Removes a file when the object ends.
struct RemoveOnExit {
    // Holds the temporary VXM file of datasourceDgs_convertToVxm, which is removed on every return
    // and on an exception; an empty name removes nothing.
    QString fileName;
    ~RemoveOnExit()
    {
        if (!fileName.isEmpty()) QFile::remove(fileName);
    }
};

} // namespace

// Rewrites the export as VXM text. A "$$Name;col;col(...)" header opens a table with TABLE, TYPE =
// ATTR and one COLUMN line per column, each name cut off from "(" on, so "Len(m)" becomes Len.
// Each data line becomes one DATA line of quoted values in column order, followed by POINT lines
// from its coordinate columns. With a budget, a table that the budget refuses is left out.
TStringList datasourceDgs_firstPass(const TStringList& dgsLines, GeoLayerBudget* budget)
{
    TStringList out;
    QStringList columns;  // lower-cased names of the current table's columns
    bool leftOut = false;  // the current table got no layer from the budget
    for (const QString& raw : dgsLines) {
        const QString line = raw.trimmed();
        // Empty lines and "*" lines are dropped before any table handling, so they never close a
        // table.
        if (line.isEmpty() || line.startsWith(u'*')) continue;
        const TStringList fields = strings_split(line, u';', QChar());
        if (line.startsWith(QStringLiteral("$$"))) {
            columns.clear();
            // Every header makes a layer when the VXM text is read, a table defined twice as well.
            leftOut = budget && !budget->take(fields[0].mid(2));
            if (leftOut) continue;
            // The "$$" is cut off the first field to give the table name.
            out.append(QStringLiteral("TABLE = ") + nameItem(fields[0].mid(2)) + u';');
            out.append(QStringLiteral("TYPE = ATTR;"));
            for (qsizetype p = 1; p < fields.count(); ++p) {
                QString name = fields[p];
                const qsizetype paren = name.indexOf(u'(');
                if (paren >= 0) name = name.left(paren);
                const QString lower = text_lowerAZ(name);
                if (!isCoordinateColumn(lower))
                    out.append(QStringLiteral("COLUMN = ") + nameItem(name) + QStringLiteral(", \"\";"));
                // Every column is remembered, coordinate columns included, so the data fields stay
                // aligned with them by position.
                columns.append(lower);
            }
            continue;
        }
        // Each data line of a refused table is counted with leaveOut and dropped.
        if (leftOut) {
            budget->leaveOut();
            continue;
        }
        if (columns.isEmpty()) continue;  // data before the first table header belongs to no table
        QString data = QStringLiteral("DATA = ");
        bool first = true;
        TPntArray points;
        double pendingY = kMissing;
        for (qsizetype p = 0; p < columns.size(); ++p) {
            const QString v = fields.at(p);
            const QString& col = columns[p];
            if (isCoordinateColumn(col)) {
                // Takes the text after "gpscoords:" (10 characters); what follows its next colon
                // names the axis. Axis 0 is kept as the pending y, and axis 1 gives x, which makes
                // a point with the y read before it. Example: "p gpscoords:1:0" = 48.1 followed by
                // "p gpscoords:1:1" = 11.5 gives POINT = 11.500, 48.100.
                const QString rest = col.mid(col.indexOf(u"gpscoords:") + 10);
                const qsizetype colon = rest.indexOf(u':');
                const QString axis = colon < 0 ? QString() : rest.mid(colon + 1);
                if (axis == u"0") {
                    pendingY = numberOrMissing(v);
                } else if (axis == u"1") {
                    const double x = numberOrMissing(v);
                    if (!std::isnan(x) && !std::isnan(pendingY)) geom_appendPoint(points, false, x, pendingY);
                }
                continue;
            }
            if (!first) data += QStringLiteral(", ");
            first = false;
            // Escaped as the VXM reader decodes values, so that quotes and commas stay in the value.
            data += u'"' + strings_encodeXmlChars(v) + u'"';
        }
        data += u';';
        out.append(data);
        // Points are written with three decimals, after the DATA line they belong to.
        for (const TPnt& p : points)
            out.append(QStringLiteral("POINT = ") + QString::number(p.x, 'f', 3) + QStringLiteral(", ")
                       + QString::number(p.y, 'f', 3) + u';');
    }
    return out;
}

bool datasourceDgs_convertToVxm(const QString& dgsFileName, const QString& vxmFileName)
{
    QString markerError;
    // An existing VXM file without the marker, or one whose header cannot be read, is never
    // overwritten; the reason is logged and the conversion fails.
    if (QFile::exists(vxmFileName) && !hasConversionMarker(vxmFileName, markerError)) {
        const QString msg =
            markerError.isEmpty()
                ? QStringLiteral("Datei \"%1\" ist keine Konvertierung von \"%2\" und wird nicht überschrieben.")
                      .arg(vxmFileName, dgsFileName)
                : QStringLiteral("Datei \"%1\" kann nicht ganz gelesen werden (%2); sie wird nicht überschrieben.")
                      .arg(vxmFileName, markerError);
        frmLog_showLine(msg);
        debugMessage_write(kModule, 0, msg);
        return false;
    }

    // First pass into a temporary file of this run, which the VXM reader then reads.
    // Every table of the export goes into the converted file: the layer budget is applied when the
    // file is loaded, each time.
    // Only an export read whole is converted: a conversion of its first part would be newer than the
    // export and so be loaded in its place at every later load.
    TStringList dgsLines;
    try {
        dgsLines.setText(text_readFileWithBom(dgsFileName));
    } catch (const EFileError& e) {
        const QString msg = QStringLiteral("Datei \"%1\" kann nicht ganz gelesen werden (%2); sie wird nicht "
                                           "konvertiert und nicht geladen.")
                                .arg(dgsFileName, e.message());
        frmLog_showLine(msg);
        debugMessage_write(kModule, 0, msg);
        return false;
    }
    const TStringList firstPass = datasourceDgs_firstPass(dgsLines);
    RemoveOnExit temp{fileFunc_getTempFileName(QStringLiteral(".vxm"))};
    QString error;
    // A missing temporary name or a failed write ends the conversion before the VXM file is
    // touched.
    if (temp.fileName.isEmpty() || !formatFiles_writeAtomic(temp.fileName, ansi_encodeLines(firstPass.items()), &error)) {
        debugMessage_write(kModule, 1, QStringLiteral("DGS file %1: temporary file not written: %2").arg(dgsFileName, error));
        return false;
    }

    TGeoSet ws;
    geoData_initGeoSet(ws);
    datasourceVxm_resetLineCache();
    datasourceVxm_loadTables(ws, temp.fileName, nullptr);
    datasourceVxm_freeLineCache();

    // Places geometry and adds the link columns in the working set before anything is written.
    SecondPass(ws).run();

    // Written as one file: the tables, each marked as converted from the export.
    QStringList lines;
    const QString source = fileFunc_extractFileName(dgsFileName);
    for (int i = 0; i < int(ws.aLayers.size()); ++i) {
        TLayer& layer = ws.aLayers[size_t(i)];
        // The property value is the export's file name without its folder; hasConversionMarker
        // checks only that the property is there.
        layer.slProperties.setValue(kMarker, source);
        datasourceVxm_writeTable(ws, i, [&lines](const QString& line) { lines.append(line); }, kMissing, kMissing,
                                 kMissing, kMissing);
        // A blank line follows each table.
        lines.append(QString());
    }
    geoData_clearGeoSet(ws);
    // A failed write is logged and shown, and the conversion fails.
    if (!formatFiles_writeAtomic(vxmFileName, ansi_encodeLines(lines), &error)) {
        const QString msg = QStringLiteral("Datei \"%1\" kann nicht gespeichert werden: %2").arg(vxmFileName, error);
        frmLog_showLine(msg);
        debugMessage_write(kModule, 1, msg);
        return false;
    }
    return true;
}

void datasourceDgs_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    // When there is no layer to load, or the opening is refused, nothing is read.
    ReaderOpening open(geoSet, layerIndex, fileName, ReaderOpening::Start::silent);
    if (!open.hasLayer() || open.refused())
        return;
    const QString& dgsFile = open.dataFile();
    const QString vxmFile = fileFunc_changeFileExt(dgsFile, QStringLiteral(".vxm"));
    try {
        const PlatformFileStamp dgs = platform_fileStamp(dgsFile);
        // A missing export loads nothing, even when a VXM file exists.
        if (!dgs.exists) return;
        const PlatformFileStamp vxm = platform_fileStamp(vxmFile);
        // The export is converted when the VXM file is missing or the export's modification time,
        // in nanoseconds, is later. The VXM line cache is freed before and after the conversion.
        if (!vxm.exists || dgs.mtimeNs > vxm.mtimeNs) {
            datasourceVxm_freeLineCache();
            const bool converted = datasourceDgs_convertToVxm(dgsFile, vxmFile);
            datasourceVxm_freeLineCache();
            // A VXM file left from before a failed conversion is older than the export: not loaded.
            if (!converted) return;
        }
        if (!QFile::exists(vxmFile)) return;
        // Checked after a fresh conversion as well; a foreign or unreadable VXM file is traced at
        // level 0 and nothing is loaded.
        if (QString markerError; !hasConversionMarker(vxmFile, markerError)) {
            // A VXM file of the same name that this reader did not write is no converted export.
            debugMessage_write(kModule, 0,
                               markerError.isEmpty()
                                   ? QStringLiteral("DGS file %1: \"%2\" is not its conversion; nothing loaded.")
                                         .arg(dgsFile, vxmFile)
                                   : QStringLiteral("DGS file %1: \"%2\" cannot be read: %3; nothing loaded.")
                                         .arg(dgsFile, vxmFile, markerError));
            return;
        }

        // The index of the first layer that a whole load adds.
        const int firstNew = int(geoSet.aLayers.size());
        // A reload reads its table from the VXM file; dataFilename points back to the export
        // afterwards, and also on an exception before it is rethrown.
        if (layerIndex >= 0) geoSet.aLayers[size_t(layerIndex)].dataFilename = vxmFile;
        // A whole load makes the layers the budget allows and names the export when it leaves tables
        // out; a reload reads its one table wherever it stands.
        GeoLayerBudget budget(dgsFile);
        try {
            // A whole load reads every table the budget allows; a reload fills only layerIndex.
            if (layerIndex < 0)
                datasourceVxm_loadTables(geoSet, vxmFile, &budget);
            else
                datasourceVxm_loadLayer(geoSet, layerIndex, vxmFile);
        } catch (...) {
            if (layerIndex >= 0) geoSet.aLayers[size_t(layerIndex)].dataFilename = dgsFile;
            throw;
        }
        budget.report(kModule);
        if (layerIndex < 0) {
            // Each added layer names the export, so a later reload of it comes back here and
            // rebuilds the VXM file when the export has changed.
            for (int i = firstNew; i < int(geoSet.aLayers.size()); ++i) {
                geoSet.aLayers[size_t(i)].dataFilename = dgsFile;
                geoData_processDataAfterLoad(geoSet, i, -1, -1);
            }
        } else {
            geoSet.aLayers[size_t(layerIndex)].dataFilename = dgsFile;
            geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
        }
    } catch (const std::exception& ex) {
        // Exceptions derived from std::exception, including those rethrown above, end in a level 1
        // trace; other exceptions propagate.
        debugMessage_write(kModule, 1,
                           QStringLiteral("DGS file %1: %2").arg(dgsFile, QString::fromLocal8Bit(ex.what())));
    }
}
