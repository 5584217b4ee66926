/*
 * Builds a line-network topology from a geo set: the add functions append one node per line end,
 * inner vertex or point, together with connections that refer to those nodes by id. buildTopology
 * then rounds the coordinates, sorts the nodes by x, merges nearby nodes into main nodes, and
 * rewires every connection to main-node ids. The find functions are binary searches over the node
 * array. They rely on the set's recorded nodeOrder, which sortNodes keeps and resetOrder clears,
 * and ensureOrder re-sorts the whole array when that order differs from the one a search needs.
 */
#include "geodata/geotopolinenet.h"

#include <algorithm>
#include <cmath>

#include "foundation/language.h"
#include "foundation/textfold.h"
#include "geodata/geodata_internal.h"
#include "platform/system.h"

using topoLineNet::TConnection;
using topoLineNet::TNode;
using topoLineNet::TNodeOrder;

namespace {

constexpr int textBuildNetTopology = 3401;

// Coordinates without a value sort after all others.
bool lessX(const TNode& a, const TNode& b)
{
    // A NaN is never less than anything, and any number is less than a NaN, so NaN nodes form a
    // tail; findNode's partition_point and the merge loop's break both depend on that tail.
    if (std::isnan(a.x)) return false;
    return std::isnan(b.x) || a.x < b.x;
}

bool validRange(size_t count, int firstIndex, int lastIndex)
{
    // An empty range (lastIndex = firstIndex - 1) is rejected here, so an order is recorded
    // without sorting only for the whole of an empty array.
    return firstIndex >= 0 && lastIndex >= firstIndex && size_t(lastIndex) < count;
}

// Sorts a range of nodes; the set counts as sorted only when the whole array was sorted.
template <typename Less>
void sortNodes(TTopoLineSet& set, int firstIndex, int lastIndex, TNodeOrder order, Less less)
{
    const size_t n = set.aNodes.size();
    // The whole range of an empty array is 0..-1, which validRange rejects; such an array is
    // sorted in every order, so the order is still recorded and ensureOrder does not keep
    // retrying.
    if (n == 0 && firstIndex == 0 && lastIndex == -1) {
        set.nodeOrder = order;
        return;
    }
    // A bad range leaves both the array and the recorded order untouched.
    if (!validRange(n, firstIndex, lastIndex)) return;
    std::stable_sort(set.aNodes.begin() + firstIndex, set.aNodes.begin() + lastIndex + 1, less);
    const bool whole = firstIndex == 0 && size_t(lastIndex) + 1 == n;
    // After a partial sort the array is in no known order, so the next search sorts all the nodes
    // again.
    set.nodeOrder = whole ? order : TNodeOrder::None;
}

void ensureOrder(TTopoLineSet& set, TNodeOrder order)
{
    // This is only correct while nodeOrder matches the real order; every function that appends or
    // reorders nodes updates it.
    if (set.nodeOrder == order) return;
    const int last = int(set.aNodes.size()) - 1;
    switch (order) {
    case TNodeOrder::ByX: topoLineNet_sortNodesByX(set, 0, last); break;
    case TNodeOrder::ById: topoLineNet_sortNodesById(set, 0, last); break;
    case TNodeOrder::ByName: topoLineNet_sortNodesByName(set, 0, last); break;
    case TNodeOrder::None: break;
    }
}

void resetOrder(TTopoLineSet& set)
{
    set.nodeOrder = TNodeOrder::None;
    set.connectionsSortedByStart = false;
}

TNode makeNode(int nodeId, const QString& name, double x, double y, int layerIndex, int elemIndex)
{
    TNode node;
    node.nodeId = nodeId;
    node.nodeName = name;
    node.x = x;
    node.y = y;
    node.mainNodeId = -1;
    node.originLineLayerIndex = layerIndex;
    node.originLineElemIndex = elemIndex;
    node.connectionCount = 1;
    return node;
}

// Returns the nodeId, not the index. Ids are the array size + 1 at the time of appending, so they
// stay unique while nodes are only appended.
int appendNode(TTopoLineSet& set, const QString& name, const TPnt& p, int layerIndex, int elemIndex)
{
    const int id = int(set.aNodes.size()) + 1;
    set.aNodes.push_back(makeNode(id, name, p.x, p.y, layerIndex, elemIndex));
    return id;
}

// The frame around adding a layer: the progress form shown with its text while the layer is added,
// and closed again afterwards when it was hidden before.
class ProgressFrame {
public:
    ProgressFrame(TopoProgressSink* sink, int elementCount) : m_sink(sink)
    {
        if (!m_sink) return;
        m_wasVisible = m_sink->isVisible();
        m_sink->show();
        m_sink->setStatusText(language_loadStr(textBuildNetTopology, QStringLiteral("Build Net Topology...")));
        m_sink->setRange(0, elementCount);
        m_sink->setPosition(0);
        platform_processMessages();
    }
    ~ProgressFrame()
    {
        if (!m_sink) return;
        m_sink->setPosition(0);
        // A form the caller already had open stays open; only one opened here is closed.
        if (!m_wasVisible) m_sink->close();
    }
    ProgressFrame(const ProgressFrame&) = delete;
    ProgressFrame& operator=(const ProgressFrame&) = delete;

private:
    TopoProgressSink* m_sink;
    bool m_wasVisible = false;
};

bool takesElement(const TElement& el, bool onlySelected)
{
    return !el.isDeleted && (!onlySelected || el.isSelected);
}

// x or y in thousandths, as an integral double; NaN stays NaN.
double thousandths(double v) { return std::nearbyint(v * 1000.0); }

} // namespace

void topoLineNet_clear(TTopoLineSet& set)
{
    set.aNodes.clear();
    set.aConnections.clear();
    resetOrder(set);
}

void topoLineNet_addLineLayer(TTopoLineSet& set, const TGeoSet& geoSet, int layerIndex,
                              const TTopoLineLayerOptions& options)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    // elementCount may differ from aElements.size(); clamping keeps the indexing inside the
    // vector, and a negative count gives an empty loop.
    const int count = std::clamp(layer->elementCount, 0, int(layer->aElements.size()));
    ProgressFrame frame(options.progress, count);
    resetOrder(set);
    set.aNodes.reserve(set.aNodes.size() + size_t(2 * count));
    set.aConnections.reserve(set.aConnections.size() + size_t(count));
    for (int e = 0; e < count; ++e) {
        if (!takesElement(layer->aElements[size_t(e)], options.onlySelected)) continue;
        int s = 0, t = 0;
        // s and t are used as the indexes of the element's first and last point in aPoints; s >= t
        // skips elements of fewer than two points, which could not make a connection.
        if (!geodata_internal::elementRun(*layer, e, s, t) || s >= t) continue;
        const TPntArray& pts = layer->aPoints;
        TConnection c;
        c.layerIndex = layerIndex;
        c.elementIndex2 = e;
        c.startNodeId = appendNode(set, QString(), pts[size_t(s)], layerIndex, e);
        // Inner nodes are appended between the start and the end node, so the two ids of a
        // connection need not be consecutive, and inner nodes belong to no connection.
        if (options.withInnerVertices)
            for (int i = s + 1; i < t; ++i) appendNode(set, QString(), pts[size_t(i)], layerIndex, e);
        c.endNodeId = appendNode(set, QString(), pts[size_t(t)], layerIndex, e);
        set.aConnections.push_back(c);
    }
}

void topoLineNet_addPointLayer(TTopoLineSet& set, const TGeoSet& geoSet, int layerIndex,
                               const TTopoPointLayerOptions& options)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    const int count = std::clamp(layer->elementCount, 0, int(layer->aElements.size()));
    ProgressFrame frame(options.progress, count);
    resetOrder(set);
    // A negative column index leaves the nodes unnamed.
    const int nameCol = geoData_getColIndex(geoSet, layerIndex, options.nameColName);
    set.aNodes.reserve(set.aNodes.size() + size_t(count));
    set.aConnections.reserve(set.aConnections.size() + size_t(count));
    for (int e = 0; e < count; ++e) {
        const TElement& el = layer->aElements[size_t(e)];
        if (!takesElement(el, options.onlySelected)) continue;
        int s = 0, t = 0;
        if (!geodata_internal::elementRun(*layer, e, s, t)) continue;
        // Without allPoints, only elements of one point (s == t) are taken.
        if (!options.allPoints && s != t) continue;
        const QString name = nameCol >= 0 ? geoData_getValue(el, nameCol) : QString();
        for (int i = s; i <= t; ++i) {
            const int id = appendNode(set, name, layer->aPoints[size_t(i)], layerIndex, e);
            // Only the element's first node gets a connection, which runs from it to itself; the
            // element's other points become unconnected nodes with the same name.
            if (i == s) {
                TConnection c;
                c.layerIndex = layerIndex;
                c.elementIndex2 = e;
                c.startNodeId = c.endNodeId = id;
                set.aConnections.push_back(c);
            }
        }
    }
}

int topoLineNet_addNode(TTopoLineSet& set, const QString& name, double x, double y)
{
    const int id = int(set.aNodes.size()) + 1;
    set.aNodes.push_back(makeNode(id, name, x, y, -1, -1));
    // Only the node order is reset; the connections are unchanged and keep their sort flag.
    set.nodeOrder = TNodeOrder::None;
    // The new node is last, so its index is id - 1; that holds only until the next sort.
    return id - 1;
}

void topoLineNet_buildTopology(TTopoLineSet& set)
{
    // A build starts from unmerged nodes, so building again gives the same result.
    for (TNode& node : set.aNodes) {
        // For example, 2.0004 becomes 2000.4 thousandths, which rounds to 2000, giving 2.0. NaN
        // and infinite coordinates are kept as they are.
        if (std::isfinite(node.x)) node.x = thousandths(node.x) / 1000.0;
        if (std::isfinite(node.y)) node.y = thousandths(node.y) / 1000.0;
        node.mainNodeId = -1;
        node.connectionCount = 1;
        node.aLineLayerIndecies.clear();
        node.aLineElemIndecies.clear();
    }
    // The merge loop below needs x order so that it can stop scanning early.
    topoLineNet_sortNodesByX(set, 0, int(set.aNodes.size()) - 1);

    // On the 1/1000 grid, two nodes lie within 0.001 when their offsets in thousandths (dx, dy) have
    // dx^2 + dy^2 <= 1; comparing the integral offsets keeps rounding noise out of the test.
    const size_t n = set.aNodes.size();
    for (size_t i = 0; i < n; ++i) {
        TNode& main = set.aNodes[i];
        // A node already merged into an earlier main node does not become a main node itself.
        if (main.mainNodeId >= 0) continue;
        // Every main node lists its own origin first, even one that merges nothing.
        main.aLineLayerIndecies.assign(1, main.originLineLayerIndex);
        main.aLineElemIndecies.assign(1, main.originLineElemIndex);
        const double xi = thousandths(main.x), yi = thousandths(main.y);
        // A node with a non-finite coordinate merges with nothing and stays a main node of its
        // own.
        if (!std::isfinite(xi) || !std::isfinite(yi)) continue;
        for (size_t j = i + 1; j < n; ++j) {
            TNode& other = set.aNodes[j];
            const double dx = thousandths(other.x) - xi;
            // In x order dx is never negative, and the first node more than one thousandth to the
            // right, or with a NaN x, ends the scan. For example, (1.000, 2.000) and (1.001,
            // 2.000) give dx 1 and dy 0 and merge; (1.001, 2.001) gives 1 + 1 = 2 > 1 and does
            // not.
            if (!(dx <= 1)) break;
            const double dy = thousandths(other.y) - yi;
            if (!(dx * dx + dy * dy <= 1)) continue;
            other.mainNodeId = main.nodeId;
            if (other.nodeName.isEmpty()) other.nodeName = main.nodeName;
            // Whichever of the two has a name passes it on, so an unnamed main takes the name of
            // the first named node merged into it.
            if (main.nodeName.isEmpty()) main.nodeName = other.nodeName;
            ++main.connectionCount;
            main.aLineLayerIndecies.push_back(other.originLineLayerIndex);
            main.aLineElemIndecies.push_back(other.originLineElemIndex);
        }
    }

    // mainIdOf searches by id. Sorting the whole array records ById, so its lookups do not sort
    // again.
    topoLineNet_sortNodesById(set, 0, int(n) - 1);
    auto mainIdOf = [&](int id) {
        const int k = topoLineNet_findNodeById(set, id);
        // An id that matches no node, such as -1, gives -1.
        if (k < 0) return -1;
        const TNode& node = set.aNodes[size_t(k)];
        return node.mainNodeId >= 0 ? node.mainNodeId : node.nodeId;
    };
    for (TConnection& c : set.aConnections) {
        c.startNodeId = mainIdOf(c.startNodeId);
        c.endNodeId = mainIdOf(c.endNodeId);
    }
    topoLineNet_sortConnections(set, 0, int(set.aConnections.size()) - 1);
}

int topoLineNet_findNode(TTopoLineSet& set, double x, double y, double tolerance)
{
    // This may re-sort the nodes, which invalidates indexes returned earlier by the id or name
    // lookups.
    ensureOrder(set, TNodeOrder::ByX);
    const std::vector<TNode>& nodes = set.aNodes;
    // An empty set, a non-finite point, or a negative or NaN tolerance gives -1.
    if (nodes.empty() || !std::isfinite(x) || !std::isfinite(y) || !(tolerance >= 0)) return -1;
    // The first node in x order that can lie within the tolerance, then forward while x is in reach.
    const double from = x - tolerance;
    // The predicate is true only on a prefix, because NaN x values sort last. For example, x 5
    // with tolerance 0.5 scans from the first node with x >= 4.5 up to the last one with x <= 5.5.
    auto it = std::partition_point(nodes.begin(), nodes.end(),
                                   [from](const TNode& n) { return !std::isnan(n.x) && n.x < from; });
    for (; it != nodes.end(); ++it) {
        if (std::isnan(it->x) || it->x - x > tolerance) break;
        // Merged nodes are skipped, so a hit is a main node within the Euclidean distance.
        if (it->mainNodeId < 0 && std::hypot(it->x - x, it->y - y) <= tolerance) return int(it - nodes.begin());
    }
    return -1;
}

int topoLineNet_findNodeById(TTopoLineSet& set, int nodeId)
{
    // The sort runs before the id check, so even an invalid id can reorder the nodes.
    ensureOrder(set, TNodeOrder::ById);
    if (nodeId <= 0) return -1;
    const std::vector<TNode>& nodes = set.aNodes;
    // This is the lower bound: the first node whose id is not below nodeId; only an exact match is
    // returned.
    auto it = std::partition_point(nodes.begin(), nodes.end(), [nodeId](const TNode& n) { return n.nodeId < nodeId; });
    return (it != nodes.end() && it->nodeId == nodeId) ? int(it - nodes.begin()) : -1;
}

int topoLineNet_findNodeByName(TTopoLineSet& set, const QString& name)
{
    ensureOrder(set, TNodeOrder::ByName);
    if (name.isEmpty()) return -1;
    const std::vector<TNode>& nodes = set.aNodes;
    auto it = std::partition_point(nodes.begin(), nodes.end(),
                                   [&name](const TNode& n) { return text_compareOrdinal(n.nodeName, name) < 0; });
    return (it != nodes.end() && it->nodeName == name) ? int(it - nodes.begin()) : -1;
}

void topoLineNet_sortNodesByX(TTopoLineSet& set, int firstIndex, int lastIndex)
{
    sortNodes(set, firstIndex, lastIndex, TNodeOrder::ByX, lessX);
}

void topoLineNet_sortNodesById(TTopoLineSet& set, int firstIndex, int lastIndex)
{
    sortNodes(set, firstIndex, lastIndex, TNodeOrder::ById,
              [](const TNode& a, const TNode& b) { return a.nodeId < b.nodeId; });
}

void topoLineNet_sortNodesByName(TTopoLineSet& set, int firstIndex, int lastIndex)
{
    sortNodes(set, firstIndex, lastIndex, TNodeOrder::ByName,
              [](const TNode& a, const TNode& b) { return text_compareOrdinal(a.nodeName, b.nodeName) < 0; });
}

void topoLineNet_sortConnections(TTopoLineSet& set, int firstIndex, int lastIndex)
{
    const size_t n = set.aConnections.size();
    // As with the nodes, the whole range of an empty array is 0..-1, and an empty array counts as
    // sorted.
    if (n == 0 && firstIndex == 0 && lastIndex == -1) {
        set.connectionsSortedByStart = true;
        return;
    }
    if (!validRange(n, firstIndex, lastIndex)) return;
    std::stable_sort(set.aConnections.begin() + firstIndex, set.aConnections.begin() + lastIndex + 1,
                     [](const TConnection& a, const TConnection& b) { return a.startNodeId < b.startNodeId; });
    // Only a sort of the whole array marks the connections as sorted; a partial sort clears the
    // flag.
    set.connectionsSortedByStart = firstIndex == 0 && size_t(lastIndex) + 1 == n;
}
