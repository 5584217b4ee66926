#pragma once
// A simple line-network topology built from the geometry of a geo set: nodes at the ends of lines (or at
// points), merged where they coincide within 1/1000 of a world unit, and connections between them. A
// topology set is a plain record owned by its caller: clear it, add layers or nodes, build, then search.
//
// Each set remembers into which order its node array was last sorted; clearing, every add and building
// reset that, so a search never runs over an array that is not in the order it needs. Indexes returned
// by the find operations refer to the node array in its current order and stay valid only until an
// operation sorts the nodes into another order.

#include <vector>

#include <QString>

#include "geodata/geodata.h"

namespace topoLineNet {

// One network node.
struct TNode {
    int nodeId = 0;          // 1-based; the node's array position + 1 when it was added
    QString nodeName;        // may be empty
    double x = 0;
    double y = 0;
    int mainNodeId = -1;     // -1 for a main node; else the nodeId of the main node it was merged into
    int originLineLayerIndex = -1;
    int originLineElemIndex = -1;
    int connectionCount = 1; // after building: the nodes merged into this main node, itself included
    std::vector<int> aLineLayerIndecies;  // after building, for a main node: origins of itself and
    std::vector<int> aLineElemIndecies;   // of every node merged into it, in the same order
};

// One network edge.
struct TConnection {
    int layerIndex = -1;
    int elementIndex2 = -1;  // the element it was made from
    int startNodeId = -1;    // after building: ids of main nodes, -1 when the node is gone
    int endNodeId = -1;
};

enum class TNodeOrder { None, ByX, ById, ByName };

struct TTopoLineSet {
    QString topoName;  // a free label
    std::vector<TNode> aNodes;
    std::vector<TConnection> aConnections;
    TNodeOrder nodeOrder = TNodeOrder::None;  // the order the nodes were last sorted into
    bool connectionsSortedByStart = false;
};

} // namespace topoLineNet

using topoLineNet::TTopoLineSet;

// Progress display while a layer is added (a form with a status label and a bar). Implementations must
// not throw.
class TopoProgressSink {
public:
    virtual ~TopoProgressSink() = default;
    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    virtual void close() = 0;
    virtual void setStatusText(const QString& text) = 0;
    virtual void setRange(int minimum, int maximum) = 0;
    virtual void setPosition(int position) = 0;
};

// Options of topoLineNet_addLineLayer.
struct TTopoLineLayerOptions {
    bool withInnerVertices = false;  // a node for every inner point too (not connected)
    bool onlySelected = false;       // only selected elements
    TopoProgressSink* progress = nullptr;
};

// Options of topoLineNet_addPointLayer.
struct TTopoPointLayerOptions {
    bool allPoints = false;     // a node for every point; otherwise only elements of exactly one point
    bool onlySelected = false;  // only selected elements
    QString nameColName;        // column naming the nodes
    TopoProgressSink* progress = nullptr;
};

// Node merging distance and coordinate rounding step of the topology.
inline constexpr double topoLineNet_tolerance = 0.001;

// Empties the nodes and connections.
void topoLineNet_clear(TTopoLineSet& set);
// Adds a start and an end node (and with withInnerVertices a node per inner point) and one connection
// per line element of at least two points that is not deleted (and is selected, with onlySelected).
void topoLineNet_addLineLayer(TTopoLineSet& set, const TGeoSet& geoSet, int layerIndex,
                              const TTopoLineLayerOptions& options = {});
// Adds one node per point (named by the element's value of nameColName) and a connection from the
// element's first node to itself, for each element that is not deleted (and is selected, with
// onlySelected) and has one point, or any points with allPoints.
void topoLineNet_addPointLayer(TTopoLineSet& set, const TGeoSet& geoSet, int layerIndex,
                               const TTopoPointLayerOptions& options = {});
// Appends one node without origin; returns its index.
int topoLineNet_addNode(TTopoLineSet& set, const QString& name, double x, double y);
// Rounds node coordinates to 1/1000, merges each main node with the following nodes (in x order) within
// 0.001 (not transitively), and wires the connections to the main nodes. Leaves the nodes in id order
// and the connections in order of their start node.
void topoLineNet_buildTopology(TTopoLineSet& set);
// Index of the first main node in x order within tolerance of (x, y); -1 when none.
int topoLineNet_findNode(TTopoLineSet& set, double x, double y, double tolerance);
// Index of the first node with that id (ids below 1 give -1); -1 when none.
int topoLineNet_findNodeById(TTopoLineSet& set, int nodeId);
// Index of the first node with exactly that name; -1 when none and for an empty name (the nodes are
// sorted by name in either case).
int topoLineNet_findNodeByName(TTopoLineSet& set, const QString& name);
// Sort the nodes firstIndex..lastIndex by x, by nodeId or by nodeName (character codes), or the
// connections by startNodeId. Nodes with equal keys keep their order. Nothing happens for indexes
// outside the array.
void topoLineNet_sortNodesByX(TTopoLineSet& set, int firstIndex, int lastIndex);
void topoLineNet_sortNodesById(TTopoLineSet& set, int firstIndex, int lastIndex);
void topoLineNet_sortNodesByName(TTopoLineSet& set, int firstIndex, int lastIndex);
void topoLineNet_sortConnections(TTopoLineSet& set, int firstIndex, int lastIndex);
